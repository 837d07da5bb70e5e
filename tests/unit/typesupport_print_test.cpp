// Printing of types, attributes, function types, contexts and inequalities,
// readable names and error headings.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "type_builders.h"
#include "typesupport/typesupport.h"

namespace ovc {
namespace {

using test::printed;

// The builder base supplies var, app, multi, fun and the arena and heaps used below. GoogleTest
// builds a new fixture object for each test, so a variable made in one test must not be used in
// another.
class Printing : public ::testing::Test, public test::TypeBuilder {};

TEST_F(Printing, TypeTerms) {
  TypeVar a = var("a"), b = var("b"), c = var("c");
  const Type* A = tv(a);
  const Type* B = tv(b);
  const Type* C = tv(c);
  const Type* maybe_a = app("Maybe", {A});
  // Strict(1) marks the first of the two arguments. The mark shows only under cAnnotated: the same
  // type prints as "T !a b" there and as "T a b" with no properties.
  TAS strict_t{symb("T", 2), {multi(A), multi(B)}, Strict(1)};
  // The printed calls run while the array is being filled, before the first comparison. Names
  // start over in each call: TempV{5} in a late row is "a" again although earlier rows have used
  // that name. A row therefore says nothing about the variable's own name, only about its place in
  // the order of printing.
  const std::pair<std::string, std::string> cases[] = {
      {printed(*app("T", {A, B, A}), 0), "T a b a"},
      {printed(*predef("_List", {maybe_a}), 0), "[Maybe a]"},
      {printed(*app("T", {predef("_List", {maybe_a})}), 0), "T [(Maybe a)]"},
      {printed(*predef("_Tuple2", {Int(), Bool()}), 0), "(Int,Bool)"},
      {printed(*predef("_Tuple2", {Int()}, 1), 0), "_Tuple2 Int"},
      {printed(*predef("_List", {}), 0), "[]"},
      {printed(*predef("_List", {Int(), Bool()}), 0), "[Int,Bool]"},
      {printed(*predef("_String", {Int()}), 0), "String"},
      {printed(*predef("_!List", {Int()}), 0), "[!Int]"},
      {printed(*predef("_#List", {Int()}), 0), "[#Int]"},
      {printed(*predef("_List!", {Int()}), 0), "[Int!]"},
      {printed(*predef("_!List!", {Int()}), 0), "[!Int!]"},
      {printed(*predef("_#List!", {Int()}), 0), "[#Int!]"},
      {printed(*predef("_Array", {Int()}), 0), "{Int}"},
      {printed(*predef("_!Array", {Int()}), 0), "{!Int}"},
      {printed(*predef("_#Array", {Int()}), 0), "{#Int}"},
      // The special names count only in the predefined module.
      {printed(*app("_List", {Int()}), 0), "_List Int"},
      {printed(*app("T", {app("U", std::vector<AType>{})}), 0), "T U"},
      {printed(*app("U", std::vector<AType>{}), cBrackets), "U"},
      {printed(Type(strict_t), cAnnotated), "T !a b"},
      {printed(Type(strict_t), 0), "T a b"},
      {printed(*fun(fun(A, B), C), 0), "(a -> b) -> c"},
      {printed(*fun(A, fun(B, C)), 0), "a -> b -> c"},
      {printed(*app("T", {fun(A, B)}), 0), "T (a -> b)"},
      {printed(*fun(A, B), cBrackets), "(a -> b)"},
      {printed(*app("T", {A}), cBrackets), "(T a)"},
      {printed(*type(TArrow1{multi(Int())}), 0), "((->)Int)"},
      {printed(*type(TArrow{}), 0), "(->)"},
      {printed(*type(TFA{{ATypeVar{TA_Multi{}, a}, ATypeVar{TA_Multi{}, b}}, fun(A, B)}), 0), "(A.a b:a -> b)"},
      {printed(*type(TFA{{ATypeVar{TA_Unique{}, a}}, A}), cAttributed), "(A.*a:a)"},
      {printed(*type(TConsVarApp{CV{a}, {}}), 0), "a "},
      {printed(*type(TConsVarApp{CV{a}, {multi(B), multi(app("T", {C}))}}), 0), "a b (T c)"},
      {printed(*app("T", {type(TConsVarApp{CV{a}, {multi(B)}})}), 0), "T (a b)"},
      {printed(*type(TConsVarApp{TempCV{3}, {multi(B)}}), 0), "a b"},
      {printed(*type(TE{}), 0), "__"},
      {printed(*basic(BT_Char{}), 0), "Char"},
      {printed(*basic(BT_Real{}), 0), "Real"},
      {printed(*basic(BT_Dynamic{}), 0), "Dynamic"},
      {printed(*basic(BT_File{}), 0), "File"},
      {printed(*basic(BT_World{}), 0), "World"},
      {printed(*basic(BT_String{app("T", {})}), 0), "String"},
      {printed(*type(TempV{5}), 0), "a"},
      {printed(*type(TempQV{5}), 0), "E.5 "},
  };
  // EXPECT_EQ does not leave the test, so one wrong row still lets the remaining rows be compared.
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST_F(Printing, VariablesWithoutReadableNames) {
  TypeVar a = var("a");
  // With readable names switched off a variable shows its source name and heap cell, and a TempV
  // its number. A TQV prints its cell in both modes, so the two TQV rows expect the same text. The
  // blanks at the end of the constructor variable rows stay although the argument lists are empty;
  // they belong to the expected output and must not be trimmed.
  const std::pair<std::string, std::string> cases[] = {
      {printed(*tv(a), 0, false), "a<" + test::cell(a) + ">"},
      {printed(*type(TempV{5}), 0, false), "v5"},
      {printed(*type(TempQV{5}), 0, false), "E.5 "},
      {printed(*type(TQV{a}), 0, false), "E.a<" + test::cell(a) + ">"},
      {printed(*type(TQV{a}), 0, true), "E.a<" + test::cell(a) + ">"},
      {printed(*type(TConsVarApp{CV{a}, {}}), 0, false), "a<" + test::cell(a) + "> "},
      {printed(*type(TConsVarApp{TempCV{4}, {}}), 0, false), "v4  "},
      {printed(*type(TConsVarApp{TempQCV{4}, {}}), 0, true), "E.4  "},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST_F(Printing, ReadableNamesFollowTheOrderOfPrinting) {
  std::vector<TypeVar> vs;
  std::vector<AType> args;
  for (int i = 0; i < 10; ++i) {
    // All ten variables carry the source name "x". Distinct output names can thus come only from
    // the identity of each variable, not from its spelling.
    vs.push_back(var("x"));
    args.push_back(multi(tv(vs.back())));
  }
  // Eight letters, a to h, serve the first eight variables; the ninth and tenth start the next
  // round as a0 and b0.
  EXPECT_EQ(printed(*app("T", args), 0), "T a b c d e f g h a0 b0");
  // The same variable keeps its name, a TempV has names of its own, and a
  // GTV and a constructor variable of a TypeVar share its name.
  TypeVar a = var("p"), b = var("q");
  // b is printed first and takes "a", and TempV{1} takes "b". GTV{b} refers to b again and shows
  // "a". The constructor variable a is new and takes "c", which its own argument repeats, and the
  // last TempV{1} finds its "b" again.
  EXPECT_EQ(printed(*app("T", {tv(b), type(TempV{1}), type(GTV{b}), type(TConsVarApp{CV{a}, {multi(tv(a))}}),
                               type(TempV{1})}),
                    0),
            "T a b a (c c) b");
  // The beautifulizer comes back with the new names.
  File f = File::memory();
  OptionalBeautifulizer tvb = initialTypeVarBeautifulizer();
  // writeType gets tvb by reference and adds to it. The three arguments hold two distinct
  // variables, so two names are recorded and "c" is the next one to be handed out.
  writeType(f, tvb, Format{}, *app("T", {tv(a), tv(b), tv(a)}));
  EXPECT_EQ(tvb->tvb_named_type_vars.size(), 2u);
  EXPECT_EQ(tvb->tvb_fresh_type_names.front(), "c");
}

TEST(FreshNames, Sequences) {
  // Both ends of the range belong to the sequence: h and z appear in the expected text.
  FreshNames types('a', 'h'), attrs('u', 'z');
  std::string t, a;
  // front only reads the current name; rest yields the sequence after it and must be assigned back
  // to advance. Eighteen steps over eight letters give eight plain names, eight with 0 and two
  // with 1, ending in b1. The attribute line takes thirteen steps over six letters, 6 + 6 + 1, and
  // ends in u1.
  for (int i = 0; i < 18; ++i, types = types.rest()) t += types.front() + " ";
  for (int i = 0; i < 13; ++i, attrs = attrs.rest()) a += attrs.front() + " ";
  EXPECT_EQ(t, "a b c d e f g h a0 b0 c0 d0 e0 f0 g0 h0 a1 b1 ");
  EXPECT_EQ(a, "u v w x y z u0 v0 w0 x0 y0 z0 u1 ");
}

TEST_F(Printing, Attributes) {
  TypeVar a = var("a");
  const Type* T_a = app("T", {tv(a)});
  AttributeVar u = attr_var("u");
  // Brackets depend on the attribute as well as on the type: under cAttributed a multi application
  // stands bare, while a TA_None one is bracketed though no attribute is written. The rows that
  // pass false show raw forms, where temp(3, ...) keeps its number as u3 and a named variable adds
  // its cell. A TA_RootVar prints like a TA_Var of the same variable in both modes.
  const std::pair<std::string, std::string> cases[] = {
      {printed(unique(T_a), cAttributed), "*(T a)"},
      {printed(multi(T_a), cAttributed), "T a"},
      {printed(none(T_a), cAttributed), "(T a)"},
      {printed(unique(T_a), 0), "T a"},
      {printed(with(u, T_a), cAttributed), "u:(T a)"},
      {printed(AType{TA_RootVar{u}, T_a}, cAttributed), "u:(T a)"},
      {printed(AType{TA_Anonymous{}, tv(a)}, cAttributed), ".a"},
      {printed(AType{TA_MultiOfPropagatingConsVar{}, tv(a)}, cAttributed), "@@ a"},
      {printed(AType{TA_List{2, TA_None{}}, tv(a)}, cAttributed), "??? a"},
      {printed(temp(3, tv(a)), cAttributed), "u:a"},
      {printed(temp(3, tv(a)), cAttributed, false), "u3:a<" + test::cell(a) + ">"},
      {printed(with(u, tv(a)), cAttributed, false), "u[" + test::cell(u) + "]:a<" + test::cell(a) + ">"},
      {printed(AType{TA_RootVar{u}, tv(a)}, cAttributed, false), "u[" + test::cell(u) + "]:a<" + test::cell(a) + ">"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  // The general writer's forms of the multi attribute.
  for (bool readable : {true, false}) {
    File f = File::memory();
    OptionalBeautifulizer tvb;
    // An empty optional selects the raw form, so tvb is filled only for the readable round. The
    // multi attribute is then written as nothing, and as "o " in the raw round.
    if (readable) tvb = initialTypeVarBeautifulizer();
    write_attribute(f, tvb, TA_Multi{});
    EXPECT_EQ(f.contents(), readable ? "" : "o ");
  }
}

TEST_F(Printing, AttributeVariableNames) {
  // Seven distinct variables, the first one twice; a TA_TempVar never shares
  // a TA_Var's name.
  std::vector<AttributeVar> us;
  std::vector<AType> args;
  for (int i = 0; i < 7; ++i) {
    us.push_back(attr_var("x"));
    args.push_back(with(us.back(), Int()));
  }
  args.push_back(with(us[0], Int()));
  // The letters u to z cover six variables and the seventh takes u0. Going back to us[0] uses up
  // no name, so the temporary attribute is next with v0, and its second use finds v0 again.
  args.push_back(temp(9, Int()));
  args.push_back(temp(9, Int()));
  EXPECT_EQ(printed(*app("T", args), cAttributed), "T u:Int v:Int w:Int x:Int y:Int z:Int u0:Int u:Int v0:Int v0:Int");
}

TEST_F(Printing, MarkedAttribute) {
  TypeVar a = var("a"), b = var("b");
  Coercions coercions;
  // Slots 0 to 5 must exist in both vectors, because the cases below use the attribute numbers 3,
  // 4 and 5 as indexes.
  coercions.coer_demanded.resize(6);
  coercions.coer_offered.resize(6);
  // Number 4 is demanded unique and prints as "*". Number 5 is offered as non-unique and prints
  // like multi: nothing in readable form, "o " in raw form. Number 3 is left without an entry and
  // keeps its variable, "u:".
  coercions.coer_demanded[4] = CT_Unique{};
  coercions.coer_offered[5] = CT_NonUnique{};
  // The mark stores the address of coercions, so that object has to outlive the formats made here.
  auto at = [&](std::vector<int32_t> path) { return Yes(FormMark(std::move(path), &coercions)); };
  const Type* T_ab = app("T", {unique(tv(a)), unique(tv(b))});
  // The path picks the position that gets the "^": an empty path means the whole type, {0} the
  // first argument and {1} the second. The path {2} goes past the two arguments of T and {-1}
  // matches no position, so neither row shows a mark.
  const std::pair<std::string, std::string> cases[] = {
      {printed(unique(app("T", {tv(a)})), cMarkAttribute, true, at({})), "^ *(T a)"},
      {printed(unique(app("T", {tv(a)})), cMarkAttribute, true, at({-1})), "*(T a)"},
      {printed(multi(T_ab), cMarkAttribute, true, at({1})), "T *a ^ *b"},
      {printed(multi(T_ab), cMarkAttribute, true, at({0})), "T ^ *a *b"},
      {printed(multi(T_ab), cMarkAttribute, true, at({2})), "T *a *b"},
      {printed(multi(T_ab), cMarkAttribute, true, at({})), "^ T *a *b"},
      {printed(temp(4, app("T", {tv(a)})), cMarkAttribute, true, at({})), "^ *(T a)"},
      {printed(temp(5, app("T", {tv(a)})), cMarkAttribute, true, at({})), "^ (T a)"},
      {printed(temp(5, app("T", {tv(a)})), cMarkAttribute, false, at({})), "^ o (T o a<" + test::cell(a) + ">)"},
      {printed(temp(3, app("T", {tv(a)})), cMarkAttribute, true, at({})), "^ u:(T a)"},
      // With attributes shown, only a multi attribute can be marked.
      {printed(unique(app("T", {tv(a)})), cMarkAttribute | cAttributed, true, at({})), "*(T a)"},
      {printed(multi(app("T", {tv(a)})), cMarkAttribute | cAttributed, true, at({})), "^ T a"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST_F(Printing, FunctionTypes) {
  TypeVar a = var("a"), b = var("b"), c = var("c");
  const Type *A = tv(a), *B = tv(b), *C = tv(c);
  SymbolType two = symbol_type({multi(A), multi(B)}, multi(C));
  two.st_args_strictness = Strict(1);
  SymbolType fun_arg = symbol_type({multi(fun(A, B))}, multi(C));
  // A function as the result stays without brackets after an arrow, giving "a -> b -> c". The same
  // kind of result with no arguments before it, in no_args, is bracketed as "(a -> b)".
  SymbolType fun_result = symbol_type({multi(A)}, multi(fun(B, C)));
  SymbolType no_args = symbol_type({}, multi(fun(A, B)));
  SymbolType constant = symbol_type({}, multi(Int()));
  SymbolType overloaded = symbol_type({multi(A), multi(B)}, multi(C));
  // The contexts come out in the order of the vector, joined by "&". The class name is followed by
  // a blank even when it has no arguments, hence the blank at the end of the expected "Z ".
  overloaded.st_context = {context("Eq", {A}), context("C", {A, app("T", {B})}), context("Z", {})};
  TCGeneric generic;
  // The two identifiers differ on purpose of the check: the expected text "gEq_s a" shows that the
  // name is taken from gtc_class and not from gtc_generic.
  generic.gtc_generic.glob_object.ds_ident = arena.ident("gEq");
  generic.gtc_class.glob_object.ds_ident = arena.ident("gEq_s");
  SymbolType generic_type = symbol_type({multi(A)}, multi(Bool()));
  generic_type.st_context = {TypeContext{TypeContextClass(generic), {A}, VarInfoPtr()}};
  const std::pair<std::string, std::string> cases[] = {
      {printed(two, 0), "a b -> c"},
      {printed(two, cAnnotated), "!a b -> c"},
      {printed(fun_arg, 0), "(a -> b) -> c"},
      {printed(fun_result, 0), "a -> b -> c"},
      {printed(no_args, 0), "(a -> b)"},
      {printed(constant, 0), "Int"},
      {printed(overloaded, 0), "a b -> c | Eq a & C a (T b) & Z "},
      {printed(generic_type, 0), "a -> Bool | gEq_s a"},
      {printed(symbol_type({multi(app("T", {A}))}, unique(app("T", {A}))), cAttributed), "(T a) -> *(T a)"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST_F(Printing, AttributeInequalities) {
  AttributeVar w = attr_var("w"), x = attr_var("x"), pa = attr_var("a"), pb = attr_var("b"), pc = attr_var("c"),
               pd = attr_var("d");
  SymbolType st = symbol_type({}, multi(Int()));
  // The first member of each pair is the demanded variable, the second the offered one.
  // Neighbouring pairs with the same demanded variable print as one group, so the first two join,
  // while {w, pd} comes after the pair for x and forms a group of its own.
  st.st_attr_env = {{w, pa}, {w, pb}, {x, pc}, {w, pd}};
  // Within a group the offered variables come in reverse order, pb before pa. Named as they are
  // printed, pb is u, pa is v, w is w, pc is x, x is y and pd is z; the last group then repeats
  // the name w.
  EXPECT_EQ(printed(st, cAttributed), "Int, [u v <= w,x <= y,z <= w]");
  EXPECT_EQ(printed(st, 0), "Int");
  // The raw form pairs the source name with the heap cell, which lets the next check tell pb and
  // pa apart and so confirm their order.
  auto raw = [](const AttributeVar& v) { return v.av_name.id_name.str() + "[" + test::cell(v) + "]"; };
  EXPECT_EQ(printed(st, cAttributed, false),
            "Int, [" + raw(pb) + " " + raw(pa) + " <= " + raw(w) + "," + raw(pc) + " <= " + raw(x) + "," + raw(pd) +
                " <= " + raw(w) + "]");
  // Names given in the type part hold in the inequalities.
  SymbolType used = symbol_type({with(x, Int())}, with(w, Int()));
  // The argument has already named x as u and the result has named w as v, so the pair with
  // demanded w and offered x reads "u <= v".
  used.st_attr_env = {{w, x}};
  EXPECT_EQ(printed(used, cAttributed), "u:Int -> v:Int, [u <= v]");
  // Grouping starts from an empty collection and the demanded variable of the first pair, which
  // requires a non-empty st_attr_env here.
  std::vector<InequalityGroup> groups = group_inequalities({}, st.st_attr_env.front().ai_demanded, st.st_attr_env);
  // ASSERT_EQ leaves the test on a wrong count; the index groups[2] below would otherwise read
  // past the end.
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_TRUE(groups[0].ig_vars[0].av_info_ptr == pb.av_info_ptr);
  EXPECT_TRUE(groups[2].ig_demanded.av_info_ptr == w.av_info_ptr);
}

TEST_F(Printing, SeparatedLists) {
  const Type* A = tv(var("a"));
  std::vector<const Type*> types{A, app("T", {A}), fun(A, A)};
  // When several separators are set, comma wins over arrow and arrow over "&". Without a separator
  // the elements are bracketed, with comma or "&" they are bare unless cBrackets is set. The arrow
  // brackets all elements but the last, which stays bare even under cBrackets, as the single
  // function in the last row shows.
  const std::pair<std::string, std::string> cases[] = {
      {printed(std::vector<const Type*>{}, 0), ""},
      {printed(types, 0), "a (T a) (a -> a)"},
      {printed(types, cCommaSeparator), "a,T a,a -> a"},
      {printed(types, cCommaSeparator | cBrackets), "a,(T a),(a -> a)"},
      {printed(types, cCommaSeparator | cArrowSeparator), "a,T a,a -> a"},
      {printed(types, cArrowSeparator | cAndSeparator), "a -> (T a) -> a -> a"},
      {printed(types, cAndSeparator), "a & T a & a -> a"},
      {printed(std::vector<const Type*>{fun(A, A)}, cArrowSeparator | cBrackets), "a -> a"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  File f = File::memory();
  OptionalBeautifulizer tvb;
  // The lambda fixes which writeType is meant, since a writer passed as an argument needs one
  // exact signature. An empty list still gets both of its brackets.
  write_bracketed_list("[", "]", [](File& g, OptionalBeautifulizer& b, const Format& e, const Type* t) { writeType(g, b, e, t); },
                       f, tvb, Format{}, std::vector<const Type*>{});
  EXPECT_EQ(f.contents(), "[]");
}

TEST(FormatSteps, MarkedPositionOfElements) {
  Coercions c;
  auto mark = [&](std::vector<int32_t> p) { return Format{0, Yes(FormMark(std::move(p), &c))}; };
  // This reads the optional without testing it, so it may be used only on formats that carry a
  // mark.
  auto path = [](const Format& f) { return f.form_mark->first; };
  // Stepping to an element consumes the head of the path if it equals the element's index: {1, 0}
  // at index 1 leaves {0}. At index 0 the head differs and the result is {-1}, which stays {-1} on
  // further steps. An empty path marks the current type itself, so its elements get {-1} too.
  EXPECT_EQ(path(element_format(mark({1, 0}), 0, 1)), (std::vector<int32_t>{0}));
  EXPECT_EQ(path(element_format(mark({1, 0}), 0, 0)), (std::vector<int32_t>{-1}));
  EXPECT_EQ(path(element_format(mark({-1}), 0, 3)), (std::vector<int32_t>{-1}));
  EXPECT_EQ(path(element_format(mark({}), 0, 0)), (std::vector<int32_t>{-1}));
  EXPECT_FALSE(element_format(Format{}, 0, 0).form_mark.has_value());
  // 0x30 and 0x60 share the bit 0x20. Adding 0x10 gives the comma, adding 0x40 leaves the arrow,
  // which is the precedence the printed lists rely on.
  EXPECT_EQ(list_separator(0x30), ",");
  EXPECT_EQ(list_separator(0x60), " -> ");
  // With 0x20 alone a non-last element gains 0x08. The last element loses 0x08 when 0x20 is set,
  // 0x28 to 0, but keeps it when 0x10 is set, 0x18 to 0x08.
  EXPECT_EQ(non_last_element_properties(0x20), 0x08);
  EXPECT_EQ(last_element_properties(0x28), 0);
  EXPECT_EQ(last_element_properties(0x18), 0x08);
}

TEST_F(Printing, FormattedTypesNameEachTypeAfresh) {
  TypeVar p = var("p"), q = var("q");
  File f = File::memory();
  write_formatted_type(f, Format{}, *app("T", {tv(p)}), initialTypeVarBeautifulizer());
  f << " with ";
  // This call gets a new set of names, so p, which was "a" in the first type, becomes "b" here
  // because q is printed before it. Passing No in the third call gives the raw form. The three
  // calls append to the same file.
  write_formatted_type(f, Format{}, *app("T", {tv(q), tv(p)}), initialTypeVarBeautifulizer());
  f << " and ";
  write_formatted_type(f, Format{}, *tv(p), No);
  EXPECT_EQ(f.contents(), "T a with T a b and p<" + test::cell(p) + ">");
}

TEST(ErrorHeading, Frames) {
  Arena arena;
  auto heading = [&](std::vector<IdentPos> positions) {
    // ea_ok starts as true so that the check below proves that errorHeading cleared it.
    ErrorAdmin error{File::memory(), std::move(positions), true};
    errorHeading("Type error", error);
    EXPECT_FALSE(error.ea_ok);
    // The number of positions is returned along with the text to show that writing a heading
    // leaves the stack as it was.
    return std::make_pair(error.ea_file.contents(), error.ea_positions.size());
  };
  IdentPos f12{arena.ident("f"), 12, "F"};
  // A line of -1 is left out of the heading together with its comma, giving "[G,g]".
  IdentPos g_no_line{arena.ident("g"), -1, "G"};
  EXPECT_EQ(heading({}), std::make_pair(std::string("Type error:"), size_t(0)));
  EXPECT_EQ(heading({f12}), std::make_pair(std::string("Type error [F,12,f]:"), size_t(1)));
  EXPECT_EQ(heading({g_no_line}), std::make_pair(std::string("Type error [G,g]:"), size_t(1)));
  // The head of the context, the last position pushed, is written.
  EXPECT_EQ(heading({g_no_line, f12}), std::make_pair(std::string("Type error [F,12,f]:"), size_t(2)));
}

TEST(ReportError, Frame) {
  Arena arena;
  ErrorAdmin error{File::memory(), {IdentPos{arena.ident("f"), 3, "M.ovi"}}, true};
  // The name stands between two blanks, so an empty one leaves both of them before the message.
  report_error("", "attribute variable could not be universally quantified", error);
  ErrorAdmin bare{File::memory(), {}, true};
  // With no position the bracketed part and its colon are missing, but the blank before the name
  // stays, which gives "Error  x". errorHeading differs here: it writes the colon even without a
  // position.
  report_error(arena.ident("x"), "undefined", bare);
  EXPECT_EQ(error.ea_file.contents(), "Error [M.ovi,3,f]:  attribute variable could not be universally quantified\n");
  EXPECT_EQ(bare.ea_file.contents(), "Error  x undefined\n");
  EXPECT_FALSE(error.ea_ok);
}

TEST_F(Printing, InternalStops) {
  TypeVar a = var("a");
  // Each body ends its process, so it runs in a child, and the text on the error stream and the
  // exit status are compared. The bodies capture by reference and must run before this test
  // returns.
  struct Case {
    std::function<void()> body;
    std::string err;
  };
  const Type* lifted = type(TLifted{a});
  const Type* generic = type(GTV{a});
  // TLifted stops even in readable mode, whereas GTV stops only in raw mode and otherwise shares
  // the name of its variable. The fourth case sets cMarkAttribute without passing a mark, a
  // combination for which the writer has no rule.
  std::vector<Case> cases = {
      {[&] { printed(*lifted, 0); }, "TLifted a<" + test::cell(a) + ">\n<:: (Type) (typesupport)"},
      {[&] { printed(*generic, 0, false); }, "GTV a<" + test::cell(a) + ">\n<:: (Type) (typesupport)"},
      {[&] { printed(AType{TA_PA_BUG{}, tv(a)}, cAttributed); }, "writeType (TypeAttribute) TA_PA_BUG"},
      {[&] { printed(unique(tv(a)), cMarkAttribute); },
       "Run time error, rule 'show_marked_attribute;212' in module 'typesupport' does not match\n"},
      {[&] {
         File f = File::memory();
         TypeVarBeautifulizer tvb = initialTypeVarBeautifulizer();
         // Only attributes that stand for a variable can be named; a TA_Unique ends in the stop
         // expected below.
         name_attribute_variable(f, tvb, TA_Unique{});
       },
       "bug nr 123456 in module typesupport"},
  };
  for (const Case& c : cases) {
    test::ChildResult r = test::runInChild(c.body);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 255);
  }
}

TEST(NewVarIds, Tables) {
  Arena arena;
  // The letters run from a to j for types and from u to z for attributes. Beyond them the index
  // itself is appended, so 10 gives v10 and 6 gives u6, unlike FreshNames, which restarts its
  // count at 0 for each round.
  const std::pair<std::string, std::string> cases[] = {
      {NewTypeVarId(0, arena).id_name.str(), "a"}, {NewTypeVarId(9, arena).id_name.str(), "j"},
      {NewTypeVarId(10, arena).id_name.str(), "v10"}, {NewAttrVarId(0, arena).id_name.str(), "u"},
      {NewAttrVarId(5, arena).id_name.str(), "z"}, {NewAttrVarId(6, arena).id_name.str(), "u6"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  EXPECT_TRUE(NewTypeVarId(3, arena).id_info.isNil());
}

TEST_F(Printing, NamingOfFreshArguments) {
  SymbolType st = symbol_type({multi(Int())}, multi(Bool()));
  SymbolType same = st;
  // The type is changed in place, hence the copy. A count of 0 leaves the arity and the arguments
  // alone.
  name_type_variables(same, heaps, 0, arena);
  EXPECT_EQ(same.st_arity, 1);
  EXPECT_EQ(same.st_args.size(), 1u);
  // Two fresh arguments go in front of the existing Int, taking the arity from 1 to 3. Their names
  // begin with the second entry of each table, b with v and then c with w.
  name_type_variables(st, heaps, 2, arena);
  EXPECT_EQ(st.st_arity, 3);
  EXPECT_EQ(printed(st, cAttributed, false),
            "v[" + test::cell(st.st_attr_vars[0]) + "]:b<" + test::cell(st.st_vars[0]) + "> w[" +
                test::cell(st.st_attr_vars[1]) + "]:c<" + test::cell(st.st_vars[1]) + "> Int -> Bool");
  EXPECT_TRUE(std::holds_alternative<TVI_Empty>(heaps.th_vars.readPtr(st.st_vars[0].tv_info_ptr)));
  EXPECT_TRUE(std::holds_alternative<AVI_Empty>(heaps.th_attrs.readPtr(st.st_attr_vars[1].av_info_ptr)));

  SymbolType general = name_symbol_type_variables(2, heaps, arena);
  EXPECT_EQ(general.st_arity, 2);
  ASSERT_EQ(general.st_vars.size(), 3u);
  // The variables of the arguments come first and the result's comes last, yet the result holds
  // the first table entry, a with u. That gives the order b, c, a.
  EXPECT_EQ(general.st_vars[0].tv_name.id_name.str() + general.st_vars[1].tv_name.id_name.str() +
                general.st_vars[2].tv_name.id_name.str(),
            "bca");
  EXPECT_EQ(general.st_attr_vars[2].av_name.id_name.str(), "u");
  // Readable printing ignores the stored names b, c and a and names the variables as they appear,
  // so the result shows as w:c.
  EXPECT_EQ(printed(general, cAttributed), "u:a v:b -> w:c");
  // With no arguments only the result variable remains, and the raw form shows its stored names u
  // and a.
  SymbolType nullary = name_symbol_type_variables(0, heaps, arena);
  EXPECT_EQ(printed(nullary, cAttributed, false),
            "u[" + test::cell(nullary.st_attr_vars[0]) + "]:a<" + test::cell(nullary.st_vars[0]) + ">");
}

}  // namespace
}  // namespace ovc
