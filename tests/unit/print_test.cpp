/*
 * Pins down the exact text that syntax tree values produce when written, including trailing
 * blanks, missing separators and parts that are left out. Most tests build values from the arena
 * and heaps of a Fixture, write them to an in-memory File and compare its contents with a literal.
 * Heap handles print as numbers not known in advance, so the wanted strings are put together at
 * run time from the same handles. The larger tests are tables of value and text walked by one
 * loop, so a new node form usually means one more row. Parsed syntax has its own derived fixture
 * and follows the checked syntax.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "core/syntax.h"

namespace ovc {
namespace {

// Goes through operator<<, so it checks the stream form and not toString, which some tests compare
// separately. T is deduced as a pointer when a node pointer is passed, and the pointer form of the
// operator is then the one under test.
template <class T>
std::string text(const T& value) {
  File f = File::memory();
  f << value;
  return f.contents();
}

// Gives the decimal number a handle is expected to print as. Using it in the wanted strings keeps
// the tables independent of the order in which cells are allocated.
template <class T>
std::string num(Ptr<T> p) {
  return std::to_string(ptrToInt(p));
}

// The values the tables below are built from: identifiers, variables with
// cells of their own heaps, and nodes in one arena.
struct Fixture {
  // Nodes returned by ty and ex live here, so their pointers must not be used after the fixture is
  // gone. A test therefore keeps one fixture alive until its last comparison.
  Arena arena;
  SymbolHeap symbols;
  TypeVarHeap type_vars;
  AttrVarHeap attr_vars;
  VarHeap vars;
  ExpressionHeap exprs;
  KindHeap kinds;

  // Passes only a name and no symbol table entry; PrintIdent calls the arena directly where it
  // wants identifiers with entries.
  Ident id(std::string_view name) { return arena.ident(name); }
  const Type* ty(Type t) { return arena.make<Type>(std::move(t)); }
  const Expression* ex(Expression e) { return arena.make<Expression>(std::move(e)); }

  // Allocates a fresh cell on each call, so two variables made with the same name print with
  // different numbers. Make a variable once and copy it when several nodes must refer to the same
  // one.
  TypeVar typeVar(std::string_view name) { return TypeVar{id(name), type_vars.newPtr(TypeVarInfo(TVI_Empty{}))}; }
  // Like typeVar, the printed number belongs to the new cell, so the wanted text has to be derived
  // from the variable returned here.
  AttributeVar attrVar(std::string_view name) {
    return AttributeVar{id(name), attr_vars.newPtr(AttrVarInfo(AVI_Empty{}))};
  }
  VarInfoPtr varPtr() { return vars.newPtr(VarInfo(VI_Empty{})); }
  ExprInfoPtr exprPtr() { return exprs.newPtr(ExprInfo(EI_Empty{})); }
  BoundVar boundVar(std::string_view name) { return BoundVar{id(name), varPtr(), exprPtr()}; }
  // The count is the number after the dot: freeVar("y", 2) prints as "y.2<cell>". The leading 1
  // appears in none of the wanted texts.
  FreeVar freeVar(std::string_view name, int32_t count = 0) { return FreeVar{1, id(name), varPtr(), count}; }
  // Only name and module normally reach the text, so global("Eq", 3, 7) prints "EqM:3". The index
  // matters for array selections, which print it in place of the name.
  Global<DefinedSymbol> global(std::string_view name, int32_t module, int32_t index = 0) {
    return Global<DefinedSymbol>{DefinedSymbol{id(name), 0, index}, module};
  }
  // The type comes first here although AType holds the attribute first, so that the attribute can
  // be left out by the callers that need none.
  AType atype(Type t, TypeAttribute a = TA_None{}) { return AType{std::move(a), ty(std::move(t))}; }
};

// Both strings are finished while the table is being built, so all the texts of a table exist
// before its first comparison runs.
struct TextCase {
  std::string got;
  std::string want;
};

// EXPECT_EQ does not stop the loop, so one run reports all differing rows. The index is zero-based
// and counts rows in the table at the call.
void expectAll(const std::vector<TextCase>& cases) {
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

// ---------------------------------------------------------------------------
// Identifiers, handles and positions

TEST(PrintIdent, NameOnly) {
  Fixture x;
  // The two identifiers share a name but get separate symbol table cells. Equal texts show that
  // the cell does not leak into the output.
  Ident a = x.arena.ident("x", x.symbols.newPtr(EmptySymbolTableEntryCAF().boxed_symbol_table_entry));
  Ident b = x.arena.ident("x", x.symbols.newPtr(EmptySymbolTableEntryCAF().boxed_symbol_table_entry));
  expectAll({
      {text(a), "x"},
      {text(b), "x"},
      {toString(a), "x"},
      {text(x.id("")), ""},
      {toString(Ident{}), ""},
  });
}

TEST(PrintPtr, NilIsZeroAndCellsDiffer) {
  Fixture x;
  // Two cells are allocated because the test needs handles that are both non-nil and distinct; a
  // printer writing a constant would pass with one cell alone.
  VarInfoPtr p = x.varPtr();
  VarInfoPtr q = x.varPtr();
  EXPECT_EQ(text(nilPtr<VarInfo>()), "0");
  EXPECT_EQ(text(p), num(p));
  EXPECT_NE(text(p), text(q));
  EXPECT_NE(text(p), "0");
}

TEST(PrintPosition, WritePosition) {
  Fixture x;
  // The parameter type is Position, so the plain LinePos, PreDefPos and NoPos values below are
  // converted on the call, while the FunPos and one PreDefPos are wrapped explicitly with the
  // arena.
  auto written = [](const Position& pos) {
    File f = File::memory();
    write_position(f, pos);
    return f.contents();
  };
  // A function position gives file, line and function, a line position only file and line. The
  // line -1 is written as it stands and not suppressed, whereas predefined and absent positions
  // write nothing, not even brackets.
  expectAll({
      {written(Position(x.arena, FunPos{x.arena.name("M.ovi"), 12, x.arena.name("f")})), "[M.ovi,12,f]"},
      {written(LinePos{x.arena.name("M.ovd"), 3}), "[M.ovd,3]"},
      {written(LinePos{x.arena.name("M.ovd"), -1}), "[M.ovd,-1]"},
      {written(Position(x.arena, PreDefPos{x.id("_predefined")})), ""},
      {written(NoPos{}), ""},
  });
}

TEST(PrintReadableNames, ListConstructorsAndUnderscores) {
  // Marks keep their side of the name: "_#Cons!" loses the underscore, "#" goes in front and "!"
  // behind, giving "# list constructor !". Matching is case sensitive and starts at the front, so
  // "_cons" merely loses its underscore and "a_Cons" is untouched. A lone "_" becomes empty.
  const std::pair<std::string, std::string> cases[] = {
      {"_Cons", "list constructor"},     {"_Nil", "list constructor"},
      {"_!Cons", "! list constructor"},  {"_!Nil", "! list constructor"},
      {"_#Cons", "# list constructor"},  {"_#Nil", "# list constructor"},
      {"_Cons!", "list constructor !"},  {"_Nil!", "list constructor !"},
      {"_!Cons!", "! list constructor !"}, {"_!Nil!", "! list constructor !"},
      {"_#Cons!", "# list constructor !"}, {"_#Nil!", "# list constructor !"},
      {"_Tuple", "Tuple"},               {"_", ""},
      {"_cons", "cons"},                 {"Cons", "Cons"},
      {"", ""},                          {"a_Cons", "a_Cons"},
  };
  for (const auto& [name, readable] : cases) EXPECT_EQ(readable_list_constructor_name(name), readable) << name;
}

TEST(PrintArgPosition, FunctionArgumentsAndShortForms) {
  Fixture x;
  // Both argument positions and the expression positions built by cp pass through this one helper,
  // since the writer takes a File and returns no string.
  auto written = [](const CoercionPosition& pos) {
    File f = File::memory();
    write_arg_position(f, pos);
    return f.contents();
  };
  // Moves the expression into the arena first, because the position holds a pointer to it and not
  // the value.
  auto cp = [&](Expression e) { return CoercionPosition(CP_Expression{x.ex(std::move(e))}); };
  BoundVar v = x.boundVar("v");
  const Expression* one = x.ex(BasicExpr{BVInt{1}});
  const Expression* var = x.ex(Var{v});
  // An application of this name is transparent: the position of its first argument is written
  // instead, here "v" for the arguments v and 1. The next variant has no first argument and must
  // yield empty text.
  App alias{SymbIdent{x.id("_dummyForStrictAlias"), SK_Function{}}, ExprArgs(x.arena, {var, one}), {}};
  App aliasWithoutArgs{SymbIdent{x.id("_dummyForStrictAlias"), SK_Function{}}, {}, {}};
  App cons{SymbIdent{x.id("_Cons"), SK_Constructor{}}, ExprArgs(x.arena, {one}), {}};
  App plain{SymbIdent{x.id("f"), SK_Function{}}, {}, {}};
  // The two case expressions differ only in the optional identifier. Without one the short form
  // "(case ... )" is wanted, with one the text is empty.
  Expression unnamed = CaseExpr(x.arena, Case{var, NoPattern{}, No, No, {}, false, {}});
  Expression named = CaseExpr(x.arena, Case{var, NoPattern{}, No, Yes(x.id("c")), {}, false, {}});
  // Function argument numbers are written unchanged, so 2 stays 2 and 0 stays 0, but a tuple
  // selection adds one to its zero-based index: index 1 with arity 2 reads "argument 2 of
  // 2-tuple". Names pass through the readable form, which turns "_Nil!" into "list constructor !"
  // and "_g" into "g". Forms without a short description, such as let or wildcard, write nothing.
  expectAll({
      {written(CP_FunArg{x.id("_Nil!"), 2}), "argument 2 of list constructor !"},
      {written(CP_FunArg{x.id("f"), 0}), "argument 0 of f"},
      {written(CP_LiftedFunArg{x.id("_g"), x.id("a")}), "lifted argument a of g"},
      {written(cp(Var{v})), "v"},
      {written(cp(x.freeVar("w", 3))), "w"},
      {written(cp(alias)), "v"},
      {written(cp(aliasWithoutArgs)), ""},
      {written(cp(cons)), "list constructor"},
      {written(cp(plain)), "f"},
      {written(cp(ExprApp{x.ex(plain), ExprArgs(x.arena, {one})})), "f"},
      {written(cp(unnamed)), "(case ... )"},
      {written(cp(named)), ""},
      {written(cp(ExprSelection{SelectionKind::NormalSelector, var, {}})), "selection"},
      {written(cp(Update{var, {}, one})), "update"},
      {written(cp(TupleSelect{DefinedSymbol{x.id("_Tuple2"), 2, 0}, 1, var})), "argument 2 of 2-tuple"},
      {written(cp(BasicExpr{BVC{x.arena.name("'c'")}})), "'c'"},
      {written(cp(MatchExpr{x.global("C", 0), var})), "match expression"},
      {written(cp(Let{{}, {}, var, {}, {}})), ""},
      {written(cp(EE{})), ""},
      {written(cp(WildCard{})), ""},
  });
}

// ---------------------------------------------------------------------------
// Type variables, attributes and types

TEST(PrintAttribute, EveryAttribute) {
  Fixture x;
  AttributeVar u = x.attrVar("u");
  std::string uText = "u[" + num(u.av_info_ptr) + "]";
  // The separator is part of the attribute's own text, which is why "o " ends in a blank and "u3:"
  // in a colon. A type can then follow directly, and no attribute leaves no stray blank. Plain and
  // root variables print alike.
  const std::pair<TypeAttribute, std::string> cases[] = {
      {TA_Unique{}, "*"},
      {TA_Multi{}, "o "},
      {TA_Var{u}, uText + ":"},
      {TA_RootVar{u}, uText + ":"},
      {TA_TempVar{3}, "u3:"},
      {TA_Anonymous{}, "."},
      {TA_None{}, ""},
      {TA_List{2, TypeAttribute(TA_Unique{})}, "??? "},
      {TA_MultiOfPropagatingConsVar{}, "@@ "},
  };
  // Each attribute is converted by both routes, so a change to toString or to the stream operator
  // alone makes a row fail.
  for (const auto& [attribute, want] : cases) {
    EXPECT_EQ(toString(attribute), want);
    EXPECT_EQ(text(attribute), want);
  }
  EXPECT_EQ(text(u), uText);
  // A variable whose handle was never set still prints, with 0 as its cell number.
  EXPECT_EQ(text(AttributeVar{x.id("w"), {}}), "w[0]");
}

TEST(PrintAttribute, ThePaBugStops) {
  // Converting this attribute ends the process, so it runs in a child and the test process
  // survives to check the message and exit status.
  auto r = test::runInChild([] { (void)toString(TypeAttribute(TA_PA_BUG{})); });
  EXPECT_EQ(r.out, "toString TA_PA_BUG");
  EXPECT_EQ(r.status, 255);
  Fixture x;
  // Repeats the stop from inside an annotated type that is being written to a memory File. The
  // child's output holds the message alone, with no part of the type text.
  auto written = test::runInChild([&x] { (void)text(x.atype(TB{BT_Int{}}, TA_PA_BUG{})); });
  EXPECT_EQ(written.out, "toString TA_PA_BUG");
  EXPECT_EQ(written.status, 255);
}

TEST(PrintType, EveryTypeTerm) {
  Fixture x;
  TypeVar a = x.typeVar("a");
  std::string aText = "a<" + num(a.tv_info_ptr) + ">";
  AttributeVar u = x.attrVar("u");
  std::string uText = "u[" + num(u.av_info_ptr) + "]";
  TypeSymbIdent list;
  list.type_ident = x.id("List");
  // The arity is not printed and need not agree with the arguments: the rows below use this symbol
  // with one argument and with none. The index pair {3, 2} shows as ".3M:2".
  list.type_arity = 1;
  list.type_index = {3, 2};
  AType aArg = x.atype(TV{a});
  AType intArg = x.atype(TB{BT_Int{}}, TA_Unique{});
  // A filled list ends in "] " with a blank, an empty one is just "[]". Strictness is written
  // number by number, so StrictList(0, StrictList(4, NotStrict())) gives "0 4 0 " and the closing
  // 0 stands for NotStrict. Temporary variables bring their own trailing blank, which explains the
  // two blanks in "v4  @[]": one from "v4 " and one from " @".
  const std::pair<Type, std::string> cases[] = {
      {TA{list, {aArg}}, "List.3M:2 [" + aText + "] "},
      {TA{list, {}}, "List.3M:2 []"},
      {TA{TypeSymbIdent{}, {}}, ".-1M:-1 []"},
      {TAS{list, {intArg}, Strict(5)}, "List.3M:2 5 [*Int] "},
      {TAS{list, {}, NotStrict()}, "List.3M:2 0 []"},
      {TAS{list, {}, StrictList(1, Strict(2))}, "List.3M:2 1 2 []"},
      {TAS{list, {}, StrictList(3, NotStrict())}, "List.3M:2 3 0 []"},
      {TAS{list, {}, StrictList(0, StrictList(4, NotStrict()))}, "List.3M:2 0 4 0 []"},
      {TFun{intArg, x.atype(TV{a}, TA_Multi{})}, "*Int -> o " + aText},
      {TArrow{}, "(->)"},
      {TArrow1{x.atype(TB{BT_Bool{}})}, "(->) Bool"},
      {TConsVarApp{CV{a}, {x.atype(TB{BT_Char{}})}}, aText + " @[Char] "},
      {TConsVarApp{TempCV{4}, {}}, "v4  @[]"},
      {TConsVarApp{TempQCV{5}, {}}, "E.5  @[]"},
      {TB{BT_Real{}}, "Real"},
      {TB{BT_String{x.ty(TA{list, {}})}}, "String"},
      {TFA{{ATypeVar{TA_None{}, a}}, x.ty(TV{a})}, "A.[" + aText + "] :" + aText},
      {TFA{{ATypeVar{TA_Var{u}, a}, ATypeVar{TA_Anonymous{}, a}}, x.ty(TB{BT_Int{}})},
       "A.[" + uText + ":" + aText + ", ." + aText + "] :Int"},
      {TV{a}, aText},
      {TV{TypeVar{x.id("b"), {}}}, "b<0>"},
      {TempV{7}, "v7 "},
      {TQV{a}, "E." + aText},
      {TempQV{2}, "E.2 "},
      {TE{}, "### EMPTY ###"},
  };
  // The constructor name is added to the failure message because a differing text alone may not
  // tell which row produced it.
  for (const auto& [type, want] : cases) EXPECT_EQ(text(type), want) << constructorName(type);
  // Passing the pointer returned by ty must print the node it points to, not an address.
  EXPECT_EQ(text(x.ty(TE{})), "### EMPTY ###");
}

TEST(PrintType, ATypesAndATypeVars) {
  Fixture x;
  TypeVar a = x.typeVar("a");
  std::string aText = "a<" + num(a.tv_info_ptr) + ">";
  AttributeVar u = x.attrVar("u");
  // The attribute text stands directly before the type or variable, with no separator added
  // between them. A temporary variable keeps its trailing blank even at the end of the text, as
  // "v1 " shows.
  expectAll({
      {text(x.atype(TV{a})), aText},
      {text(x.atype(TV{a}, TA_Multi{})), "o " + aText},
      {text(x.atype(TV{a}, TA_Var{u})), "u[" + num(u.av_info_ptr) + "]:" + aText},
      {text(x.atype(TB{BT_World{}}, TA_TempVar{9})), "u9:World"},
      {text(ATypeVar{TA_Unique{}, a}), "*" + aText},
      {text(ATypeVar{TA_None{}, a}), aText},
      {text(ConsVariable(TempCV{1})), "v1 "},
      {text(ConsVariable(CV{a})), aText},
  });
  // Calls the named writer instead of the operator used above; the trailing blank is expected here
  // too.
  File f = File::memory();
  write_cons_variable(f, ConsVariable(TempQCV{8}));
  EXPECT_EQ(f.contents(), "E.8 ");
}

TEST(PrintType, BasicTypesAndAnnotations) {
  Fixture x;
  const std::pair<BasicType, std::string> cases[] = {
      {BT_Int{}, "Int"},         {BT_Char{}, "Char"}, {BT_Real{}, "Real"},   {BT_Bool{}, "Bool"},
      {BT_String{x.ty(TE{})}, "String"}, {BT_Dynamic{}, "Dynamic"}, {BT_File{}, "File"},
      {BT_World{}, "World"},
  };
  // Each basic type is checked through toString and through its named writer. The string type
  // carries a type pointer, which must not show up in either text.
  for (const auto& [type, want] : cases) {
    EXPECT_EQ(toString(type), want);
    File f = File::memory();
    write_basic_type(f, type);
    EXPECT_EQ(f.contents(), want);
  }
  EXPECT_EQ(annotation_to_string(AN_Strict), "!");
  EXPECT_EQ(annotation_to_string(AN_None), "");
  // All three marks go into one File, so the result "!!" shows both that AN_None writes nothing
  // and that marks are appended without separators.
  File f = File::memory();
  write_strictness_mark(f, AN_Strict);
  write_strictness_mark(f, AN_None);
  write_strictness_mark(f, AN_Strict);
  EXPECT_EQ(f.contents(), "!!");
}

TEST(PrintSymbolType, WithoutArguments) {
  Fixture x;
  SymbolType st;
  // With only a result set, the text still has the fixed parts: two empty lists for type and
  // attribute variables, then strictness 0, a blank and the result.
  st.st_result = x.atype(TB{BT_Int{}});
  EXPECT_EQ(text(st), "[[],[]]0 Int");
  // The arity decides whether arguments are written.
  st.st_args = {x.atype(TB{BT_Bool{}})};
  // One argument is present but the arity is still 0, so the text must not change.
  EXPECT_EQ(text(st), "[[],[]]0 Int");
  st.st_args = {};
  // The opposite mismatch: arity 1 with an empty vector writes "[] -> " before the result, so the
  // arity and not the vector's size makes the choice.
  st.st_arity = 1;
  EXPECT_EQ(text(st), "[[],[]]0 [] -> Int");
}

TEST(PrintSymbolType, ArgumentsContextsAndInequalities) {
  Fixture x;
  TypeVar a = x.typeVar("a");
  std::string aText = "a<" + num(a.tv_info_ptr) + ">";
  AttributeVar u = x.attrVar("u");
  AttributeVar v = x.attrVar("v");
  // Left out of st_attr_vars on purpose of the comparison: w appears in an inequality below
  // without being listed, and still prints normally.
  AttributeVar w = x.attrVar("w");
  std::string uText = "u[" + num(u.av_info_ptr) + "]";
  std::string vText = "v[" + num(v.av_info_ptr) + "]";
  std::string wText = "w[" + num(w.av_info_ptr) + "]";
  VarInfoPtr d1 = x.varPtr();
  VarInfoPtr d2 = x.varPtr();
  SymbolType st;
  st.st_vars = {a};
  st.st_attr_vars = {u, v};
  st.st_args = {x.atype(TV{a}, TA_Var{u}), x.atype(TB{BT_Int{}})};
  // Contributes the "1 " between the variable lists and the arguments.
  st.st_args_strictness = Strict(1);
  st.st_arity = 2;
  st.st_result = x.atype(TV{a}, TA_Unique{});
  // Contexts are joined by " & ", and each one ends in the cell number of its own variable, so d1
  // and d2 must be separate cells for a mix-up to be noticed.
  st.st_context = {
      TypeContext{TCClass{x.global("Eq", 0)}, {x.ty(TV{a})}, d1},
      TypeContext{TCClass{x.global("Ord", 1)}, {x.ty(TV{a}), x.ty(TB{BT_Int{}})}, d2},
  };
  // The second member is written on the left: AttrInequality{v, u} reads "u <= v". The whole group
  // follows a comma, and its entries are separated by a blank alone.
  st.st_attr_env = {AttrInequality{v, u}, AttrInequality{w, v}};
  // The pieces follow the order of output. The two blanks before the arrow come from the filled
  // argument list, which ends in "] ", and from " -> " itself; the lists of variables close with
  // the same blank.
  EXPECT_EQ(text(st), "[[" + aText + "] ,[" + uText + ", " + vText + "] ]" + "1 " + "[" + uText + ":" + aText +
                          ", Int]  -> *" + aText + " | EqM:0 [" + aText + "]  <" + num(d1) + ">" +
                          " & OrdM:1 [" + aText + ", Int]  <" + num(d2) + ">" + "," + uText + " <= " + vText +
                          " " + vText + " <= " + wText);
}

TEST(PrintDynamicType, WithAndWithoutQuantifiedVariables) {
  Fixture x;
  TypeVar a = x.typeVar("a");
  std::string aText = "a<" + num(a.tv_info_ptr) + ">";
  // The variable sits in the second list here, and that list is not printed. Only the first list,
  // used by the next value, produces the "A.[..] :" prefix.
  DynamicType plain{{}, {a}, x.atype(TB{BT_Int{}})};
  DynamicType quantified{{ATypeVar{TA_None{}, a}}, {}, x.atype(TV{a}, TA_Multi{})};
  expectAll({
      {text(plain), "DynamicTypeInt"},
      {text(quantified), "DynamicTypeA.[" + aText + "] :o " + aText},
  });
}

// ---------------------------------------------------------------------------
// Classes, qualified objects and kinds

TEST(PrintClass, ClassesAndGenericsQualified) {
  Fixture x;
  // Lists argument kinds only. The result kind is implied and added by the printer, so a single
  // entry reads "*->*".
  KindArrow starToStar{{KindConst{}}};
  TypeContextClass eq = TCClass{x.global("Eq", 3, 7)};
  TypeContextClass generic = TCGeneric{GenericTypeContext{x.global("gEq", 2), starToStar, {}, {}}};
  // The class name form leaves out the module that the stream form adds, but both keep the kind of
  // a generic class. Without it, uses of one generic class at different kinds would read the same.
  expectAll({
      {text(eq), "EqM:3"},
      {type_context_class_name(eq), "Eq"},
      {text(generic), "gEqM:2{*->*}"},
      {type_context_class_name(generic), "gEq{*->*}"},
      {text(Global<int32_t>{5, 1}), "5M:1"},
      {text(Global<DefinedSymbol>{DefinedSymbol{x.id("d"), 4, 9}, -1}), "dM:-1"},
      {text(Global<FieldSymbol>{FieldSymbol{x.id("fld"), x.id("v"), 2}, 0}), "fldM:0"},
  });
}

TEST(PrintKind, KindsAndKindInfos) {
  Fixture x;
  KindInfoPtr p = x.kinds.newPtr(KindInfo(KI_Const{}));
  Kind star = KindConst{};
  // Takes KindInfo values, so calls can be nested to build arrows on either side.
  auto arrow = [](KindInfo a, KindInfo b) { return KindInfo(KI_Arrow{a, b}); };
  const std::pair<Kind, std::string> kinds[] = {
      {KindVar{p}, "**"},
      {KindConst{}, "*"},
      {KindArrow{{star, star}}, "{*->*->*}"},
      {KindArrow{{}}, "{??????" "->*}"},
      {KindArrow{{KindArrow{{star}}, star}}, "{{*->*}->*->*}"},
  };
  for (const auto& [kind, want] : kinds) {
    EXPECT_EQ(toString(kind), want);
    EXPECT_EQ(text(kind), want);
  }
  // Unlike Kind, KindInfo prints the cell number of a variable, with 0 for nil, and uses
  // parentheses instead of braces. They appear only around an arrow on the left: (* -> *) -> *
  // needs them, while * -> * -> * does not because arrows group to the right.
  expectAll({
      {toString(KindInfo(KI_Var{p})), "*" + num(p)},
      {toString(KindInfo(KI_Var{})), "*0"},
      {toString(KindInfo(KI_Const{})), "*"},
      {toString(arrow(KI_Const{}, KI_Var{p})), "* -> *" + num(p)},
      {toString(arrow(arrow(KI_Const{}, KI_Const{}), KI_Const{})), "(* -> *) -> *"},
      {toString(arrow(KI_Const{}, arrow(KI_Const{}, KI_Const{}))), "* -> * -> *"},
  });
}

// ---------------------------------------------------------------------------
// Heap information and literals

TEST(PrintHeapInfo, TypeVarInfos) {
  Fixture x;
  TypeVarInfoPtr tp = x.type_vars.newPtr(TypeVarInfo(TVI_Empty{}));
  KindInfoPtr kp = x.kinds.newPtr(KindInfo(KI_Const{}));
  // Several entries print just their constructor name and drop the payload, and the variable link
  // prints just its number with no name. In "TVI_AttrAndRefCount o  3" one blank belongs to the
  // attribute "o " and one precedes the count; with no attribute the same two blanks stand side by
  // side before -1.
  const std::pair<TypeVarInfo, std::string> cases[] = {
      {TVI_Empty{}, "TVI_Empty"},
      {TVI_Type{x.ty(TB{BT_Int{}})}, "TVI_Type"},
      {TVI_TypeVar{tp}, num(tp)},
      {TVI_Forward{3}, "TVI_Forward"},
      {TVI_TypeKind{kp}, "TVI_TypeKind " + num(kp)},
      {TVI_SignClass{1, {}, TypeVarInfo(TVI_Empty{})}, "TVI_SignClass"},
      {TVI_PropClass{1, 2, TypeVarInfo(TVI_Empty{})}, "TVI_PropClass"},
      {TVI_AttrAndRefCount{TA_Multi{}, 3}, "TVI_AttrAndRefCount o  3"},
      {TVI_AttrAndRefCount{TA_None{}, -1}, "TVI_AttrAndRefCount  -1"},
      {TVI_CorrespondenceNumber{12}, "TVI_CorrespondenceNumber 12"},
      {TVI_AType{x.atype(TB{BT_Int{}}, TA_Unique{})}, "TVI_AType *Int"},
      {TVI_Used{}, "TVI_Used"},
      {TVI_TypeCode{}, "TVI_TypeCode"},
      {TVI_CPSLocalTypeVar{4}, "TVI_CPSLocalTypeVar"},
      {TVI_Kinds{{KindConst{}}}, "TVI_Kinds"},
      {TVI_Kind{KindArrow{{KindConst{}}}}, "TVI_Kind{*->*}"},
      {TVI_Expr{x.ex(EE{})}, "TVI_Expr ** E **"},
  };
  for (const auto& [info, want] : cases) EXPECT_EQ(text(info), want) << constructorName(info);
}

TEST(PrintHeapInfo, AttrVarInfos) {
  Fixture x;
  AttrVarInfoPtr ap = x.attr_vars.newPtr(AttrVarInfo(AVI_Empty{}));
  // Numbers follow the name here even for AVI_Forward, whose type variable counterpart prints no
  // number. Negative and zero counts are written as they are.
  const std::pair<AttrVarInfo, std::string> cases[] = {
      {AVI_Empty{}, "AVI_Empty"},
      {AVI_Attr{TA_Unique{}}, "AVI_Attr *"},
      {AVI_Attr{TA_TempVar{2}}, "AVI_Attr u2:"},
      {AVI_AttrVar{ap}, "AVI_AttrVar " + num(ap)},
      {AVI_Forward{5}, "AVI_Forward 5"},
      {AVI_CorrespondenceNumber{6}, "AVI_CorrespondenceNumber 6"},
      {AVI_Used{}, "AVI_Used"},
      {AVI_Count{-2}, "AVI_Count -2"},
      {AVI_SequenceNumber{0}, "AVI_SequenceNumber 0"},
      {AVI_Collected{}, "AVI_Collected"},
  };
  for (const auto& [info, want] : cases) EXPECT_EQ(text(info), want);
}

TEST(PrintBasicValue, TextsAsWritten) {
  Arena arena;
  const auto t = [&](std::string_view text) { return arena.name(text); };
  // Values holding text come out exactly as given: "0x1F" is not turned into decimal, and quotes
  // stay. The string row contains a backslash followed by n, two characters, so it also shows that
  // escapes are not expanded.
  const std::pair<BasicValue, std::string> cases[] = {
      {BVI{t("0x1F")}, "0x1F"}, {BVInt{-5}, "-5"},          {BVC{t("'a'")}, "'a'"},           {BVB{true}, "True"},
      {BVB{false}, "False"},    {BVR{t("1.5E3")}, "1.5E3"}, {BVS{t("\"s\\n\"")}, "\"s\\n\""},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(text(value), want);
}

// ---------------------------------------------------------------------------
// Expressions

TEST(PrintExpression, VariablesAndAppliedSymbols) {
  Fixture x;
  BoundVar v = x.boundVar("v");
  // The nil variant in the table reads "n<I0, E0>", so both cells are always written, set or not.
  std::string vText = "v<I" + num(v.var_info_ptr) + ", E" + num(v.var_expr_ptr) + ">";
  FreeVar y = x.freeVar("y", 2);
  std::string yText = "y.2<" + num(y.fv_info_ptr) + ">";
  const Expression* one = x.ex(BasicExpr{BVInt{1}});
  // Copies the arguments into the arena and gives the application a fresh expression cell. That
  // cell appears in none of the wanted texts.
  auto app = [&](std::string_view name, SymbKind kind, std::vector<const Expression*> args = {}) {
    return Expression(App{SymbIdent{x.id(name), std::move(kind)}, ExprArgs(x.arena, args), x.exprPtr()});
  };
  // The symbol kind decides what follows the name. Plain functions give "@7M:0"; local macros,
  // overloaded and generated functions put a tag such as [lm] or [o] before the number;
  // constructors, unknown symbols, type codes and the two non-local macro kinds print the bare
  // name. A local macro function has a single number and so no module part.
  const std::pair<Expression, std::string> cases[] = {
      {Var{v}, vText},
      {Var{BoundVar{x.id("n"), {}, {}}}, "n<I0, E0>"},
      {y, "y"},
      {app("f", SK_Function{{7, 0}}, {x.ex(Var{v}), one}), "f@7M:0 [" + vText + ", 1] "},
      {app("Nil", SK_Constructor{{2, 1}}), "Nil []"},
      {app("m", SK_LocalMacroFunction{3}), "m[lm]@3 []"},
      {app("d", SK_LocalOvdMacroFunction{{4, 1}}), "d[ldm]@4M:1 []"},
      {app("==", SK_OverloadedFunction{{2, 5}}), "==[o]@2M:5 []"},
      {app("gEq", SK_Generic(x.arena, SK_GenericFields{{1, 1}, KindArrow{{KindConst{}}}}), {one}), "gEq{*->*} [1] "},
      {app("g", SK_GeneratedFunction(x.arena, SK_GeneratedFunctionFields{{}, 9})), "g[g]@9 []"},
      {app("u", SK_Unknown{}), "u []"},
      {app("o", SK_OviMacro{2}), "o []"},
      {app("o", SK_OvdMacro{{2, 3}}), "o []"},
      {app("tc", SK_TypeCode{}), "tc []"},
      {ExprApp{x.ex(Var{v}), ExprArgs(x.arena, {one, one})}, "(" + vText + ") @ ([1, 1] )"},
      {Constant{SymbIdent{x.id("f"), SK_Function{{7, 0}}}, 2, NoPrio{}}, "** Constant **f@7M:0"},
      {Constant{SymbIdent{x.id("C"), SK_Constructor{{1, 0}}}, 0, NoPrio{}}, "** Constant **C"},
  };
  for (const auto& [expr, want] : cases) EXPECT_EQ(text(expr), want) << constructorName(expr);
  EXPECT_EQ(text(v), vText);
  // As an expression in the table this variable is only "y"; written directly, it adds count and
  // cell number.
  EXPECT_EQ(text(y), yText);
  // A default variable has an empty name, count 0 and a nil cell, and each part still shows.
  EXPECT_EQ(text(FreeVar{}), ".0<0>");
}

TEST(PrintExpression, EveryOtherExpression) {
  Fixture x;
  BoundVar v = x.boundVar("v");
  std::string vText = "v<I" + num(v.var_info_ptr) + ", E" + num(v.var_expr_ptr) + ">";
  FreeVar y = x.freeVar("y", 2);
  std::string yText = "y.2<" + num(y.fv_info_ptr) + ">";
  FreeVar z = x.freeVar("z");
  std::string zText = "z.0<" + num(z.fv_info_ptr) + ">";
  const Expression* var = x.ex(Var{v});
  const Expression* one = x.ex(BasicExpr{BVInt{1}});
  const Expression* two = x.ex(BasicExpr{BVInt{2}});
  Selection field = RecordSelection{x.global("fld", 0, 1), 3};
  // Prints as "<128>[1]": the index 128 given to global replaces the name "select", which does not
  // appear.
  Selection element = ArraySelection{x.global("select", 0, 128), x.exprPtr(), one};
  // Holds a selection of its own, so it exercises nesting: the inner selection is put in
  // parentheses after v, and the index expression 2 follows in brackets.
  Selection dictionary = DictionarySelection{v, {field}, x.exprPtr(), two};
  VarInfoPtr cv = x.varPtr();
  // In a let, the first group of bindings is marked "! " and the second is indented by one blank.
  // The selector kind chooses between ".", "!*" and "!" before the list. A tuple selection prints
  // its raw index, so index 1 is ".1" here although an argument position calls it argument 2. In
  // code blocks the pair {"r0", v} is turned round and reads "v = r0".
  const std::pair<Expression, std::string> cases[] = {
      {Let{LetBinds(x.arena, {LetBind{y, one, {}}}), LetBinds(x.arena, {LetBind{z, var, {}}}), var, {}, {}},
       "let\n! " + yText + " = 1\n " + zText + " = " + vText + "\nin\n" + vText},
      {Let{{}, {}, one, {}, {}}, "let\nin\n1"},
      {ExprSelection{SelectionKind::NormalSelector, var, {field}}, vText + ".[fldM:0] "},
      {ExprSelection{SelectionKind::NormalSelectorUniqueElementResult, var, {element}}, vText + "!*[<128>[1]] "},
      {ExprSelection{SelectionKind::UniqueSelector, var, {dictionary, field}},
       vText + "![(" + vText + ".[fldM:0] )[2], fldM:0] "},
      {Update{var, {field}, one}, "{" + vText + " & [fldM:0]  = 1}"},
      {RecordUpdate{x.global("R", 2), var,
                    FieldUpdates(x.arena, {{one, Global<FieldSymbol>{FieldSymbol{x.id("f"), {}, 0}, 2}},
                                           {two, Global<FieldSymbol>{FieldSymbol{x.id("g"), {}, 1}, 2}}})},
       "{RM:2 " + vText + " & [fM:2 = 1, gM:2 = 2] }"},
      {RecordUpdate{x.global("R", 2), var, {}}, "{RM:2 " + vText + " & []}"},
      {TupleSelect{DefinedSymbol{x.id("_Tuple2"), 2, 0}, 1, var}, vText + ".1"},
      {BasicExpr{BVB{false}}, "False"},
      {WildCard{}, "_"},
      {Conditional{var, one, No}, "IF " + vText + "\nTHEN\n1\n"},
      {Conditional{var, one, Yes(two)}, "IF " + vText + "\nTHEN\n1\nELSE\n2\n"},
      {AnyCodeExpr(x.arena, AnyCodeExprFields{{{"r0", v}}, {{"r1", y}}, {"push 1", "pop"}}),
       "code\n[" + vText + " = r0] \n[" + yText + " = r1] \n[push 1, pop] "},
      {AnyCodeExpr(x.arena, AnyCodeExprFields{}), "code\n[]\n[]\n[]"},
      {ABCCodeExpr{{"a"}, true}, "code inline\n[a] "},
      {ABCCodeExpr{{}, false}, "code\n[]"},
      {MatchExpr{x.global("Cons", 1), var}, "ConsM:1 =: " + vText},
      {ClassVariable{cv}, "ClassVariable " + num(cv)},
      {DynamicExpr{DynamicExprFields{var, No, x.exprPtr(), TCE_Var{cv}}}, "dynamic " + vText + " :: TCE_Var " + num(cv)},
      {DynamicExpr{DynamicExprFields{var, No, x.exprPtr(), TCE_Empty{}}}, "dynamic " + vText + " :: "},
      {TypeCodeExpression(TCE_TypeTerm{cv}), "TCE_TypeTerm " + num(cv)},
      {EE{}, "** E **"},
      {NoBind{x.exprPtr()}, "** NB **"},
      {FailExpr{x.id("c")}, "** FAIL **"},
  };
  for (const auto& [expr, want] : cases) EXPECT_EQ(text(expr), want) << constructorName(expr);
}

TEST(PrintExpression, CasesAndTheirPatterns) {
  Fixture x;
  BoundVar v = x.boundVar("v");
  std::string vText = "v<I" + num(v.var_info_ptr) + ", E" + num(v.var_expr_ptr) + ">";
  FreeVar h = x.freeVar("h");
  FreeVar t = x.freeVar("t", 1);
  std::string hText = "h.0<" + num(h.fv_info_ptr) + ">";
  std::string tText = "t.1<" + num(t.fv_info_ptr) + ">";
  const Expression* var = x.ex(Var{v});
  const Expression* one = x.ex(BasicExpr{BVInt{1}});
  const Expression* wild = x.ex(WildCard{});
  AlgebraicPattern cons{x.global("Cons", 0), PatternVars(x.arena, {h, t}), one, {}};
  AlgebraicPattern nil{x.global("Nil", 0), {}, var, {}};
  VarInfoPtr p1 = x.varPtr();
  VarInfoPtr p2 = x.varPtr();
  VarInfoPtr code = x.varPtr();
  // The two cells in braces are written as "<p1.p2>" directly before the type code; the next
  // pattern has none and loses the angle brackets as well.
  DynamicPattern typed{h, x.exprPtr(), {p1, p2}, TCE_Var{code}, one, {}};
  DynamicPattern untyped{t, x.exprPtr(), {}, TCE_Var{code}, var, {}};
  // The deconstructor is an application without arguments, so it contributes "_decons[o]@149M:0
  // []" to the text of the overloaded list row.
  const Expression* decons = x.ex(App{SymbIdent{x.id("_decons"), SK_OverloadedFunction{{149, 0}}}, {}, {}});
  // Fixes the parts of a case that the rows do not vary, leaving patterns and an optional default.
  // The No before the cell is the case identifier.
  auto caseOf = [&](CasePatterns patterns, Optional<const Expression*> deflt = No) {
    return Expression(CaseExpr(x.arena, Case{var, std::move(patterns), deflt, No, x.exprPtr(), false, {}}));
  };
  // Each alternative starts with its own newline, so the list separator ", " ends the previous
  // line. This piece is reused with nilText to check the separator.
  std::string consText = "\nConsM:0[" + hText + ", " + tText + "] \n\t-> 1";
  std::string nilText = "\nNilM:0[]\n\t-> " + vText;
  // Spacing after "of" differs by pattern kind: algebraic gives "of[", basic gives "of [", and the
  // deconstructor of an overloaded list follows "of" with no blank. A default is appended as a
  // newline, a tab and "->" with no blank after the arrow, and it is written even when there are
  // no patterns.
  const std::pair<Expression, std::string> cases[] = {
      {caseOf(AlgebraicPatterns{{3, 0}, AlgebraicAlternatives(x.arena, {cons, nil})}),
       "case " + vText + " of[" + consText + ", " + nilText + "] "},
      {caseOf(AlgebraicPatterns{{3, 0}, AlgebraicAlternatives(x.arena, {nil})}, Yes(wild)),
       "case " + vText + " of[" + nilText + "] \n\t->_"},
      {caseOf(BasicPatterns{
           BT_Int{}, BasicAlternatives(x.arena, {BasicPattern{BVInt{1}, var, {}}, BasicPattern{BVInt{2}, one, {}}})}),
       "case " + vText + " of [\n1\n\t-> " + vText + ", \n2\n\t-> 1] "},
      {caseOf(DynamicPatterns{{typed, untyped}}), "case " + vText + " of[" + hText + " :: <" + num(p1) + "." + num(p2) +
                                                      ">TCE_Var " + num(code) + " = 1, " + tText + " :: TCE_Var " +
                                                      num(code) + " = " + vText + "] "},
      {caseOf(OverloadedListPatterns{OverloadedList{}, decons, AlgebraicAlternatives(x.arena, {nil})}),
       "case " + vText + " of_decons[o]@149M:0 [] [" + nilText + "] "},
      {caseOf(NoPattern{}), "case " + vText + " of"},
      {caseOf(NoPattern{}, Yes(one)), "case " + vText + " of\n\t->1"},
  };
  for (const auto& [expr, want] : cases) EXPECT_EQ(text(expr), want);
  // Writing the patterns alone shows where the blank comes from: it is part of the basic pattern
  // text and not of the case around it.
  EXPECT_EQ(text(CasePatterns(AlgebraicPatterns{{3, 0}, {}})), "[]");
  EXPECT_EQ(text(CasePatterns(BasicPatterns{BT_Char{}, {}})), " []");
}

TEST(PrintExpression, TypeCodesAndHandleLists) {
  Fixture x;
  VarInfoPtr p = x.varPtr();
  VarInfoPtr q = x.varPtr();
  Selection field = RecordSelection{x.global("fld", 0), 0};
  // An empty type code writes nothing but keeps its place in a list, so the arguments {TCE_Var,
  // TCE_Empty} end in ", ] ". The blank before VAR in a selector is the one that closes a filled
  // list; with no selections the text is "[]VAR". The constructor row prints the number and
  // arguments but not the symbol between them.
  const std::pair<TypeCodeExpression, std::string> cases[] = {
      {TCE_Empty{}, ""},
      {TCE_Var{p}, "TCE_Var " + num(p)},
      {TCE_TypeTerm{p}, "TCE_TypeTerm " + num(p)},
      {TCE_Constructor{3, TypeCodeConstructor(GTT_Function{}), {TCE_Var{p}, TCE_Empty{}}}, "TCE_Constructor 3 [TCE_Var " + num(p) + ", ] "},
      {TCE_Constructor{0, TypeCodeConstructor(GTT_Basic{BT_Int{}}), {}}, "TCE_Constructor 0 []"},
      {TCE_Selector{{field}, q}, "TCE_Selector [fldM:0] VAR " + num(q)},
      {TCE_Selector{{}, q}, "TCE_Selector []VAR " + num(q)},
      {TCE_UniType{{p, q}, TypeCodeExpression(TCE_Var{q})},
       "TCE_UniType [" + num(p) + ", " + num(q) + "]  TCE_Var " + num(q)},
  };
  for (const auto& [code, want] : cases) EXPECT_EQ(text(code), want);
  auto ptrs = [](const std::vector<VarInfoPtr>& handles) {
    File f = File::memory();
    write_var_ptrs(f, handles);
    return f.contents();
  };
  // An empty list writes nothing at all rather than "<>". The handle p appears twice in the last
  // row because repeats must be kept and their order preserved.
  expectAll({
      {ptrs({}), ""},
      {ptrs({p}), "<" + num(p) + ">"},
      {ptrs({p, q, p}), "<" + num(p) + "." + num(q) + "." + num(p) + ">"},
  });
}

// ---------------------------------------------------------------------------
// Parsed expressions, right-hand sides and parsed definitions

struct ParsedFixture : Fixture {
  // The two node makers put values into the same arena as the base fixture, so parsed and checked
  // nodes can be mixed in one tree.
  const ParsedExpr* pe(ParsedExpr e) { return arena.make<ParsedExpr>(std::move(e)); }
  const ParsedExpr* name(std::string_view n) { return pe(PE_Ident{id(n)}); }
  const ParsedDefinition* pd(ParsedDefinition d) { return arena.make<ParsedDefinition>(std::move(d)); }
  // A right-hand side without guards or local definitions.
  Rhs rhs(const ParsedExpr* e) { return Rhs{UnGuardedExpr{ExprWithLocalDefs{e, LocalParsedDefs{}, {}}}, LocalParsedDefs{}}; }
};

TEST(PrintParsedExpr, EveryParsedExpression) {
  ParsedFixture x;
  const ParsedExpr* a = x.name("a");
  const ParsedExpr* b = x.name("b");
  const ParsedExpr* c = x.name("c");
  const ParsedExpr* one = x.pe(PE_Basic{BVInt{1}});
  // Used as the record expression below: both this node and a null pointer mean that the "a & "
  // part is left out.
  const ParsedExpr* empty = x.pe(PE_Empty{});
  Ident fld = x.id("fld");
  // The generator kind shows only in the arrow: "<-" for a list, "<|-" for an overloaded list and
  // "<-:" for an array.
  Generator fromList{GeneratorKind::IsListGenerator, a, b, {}};
  Generator fromOverloaded{GeneratorKind::IsOverloadedListGenerator, a, b, {}};
  Generator fromArray{GeneratorKind::IsArrayGenerator, b, c, {}};
  using Generators = ArenaList<Generator>;
  using Qualifiers = ArenaList<Qualifier>;
  Qualifier plain{Generators(x.arena, {fromList}), No, {}, IdentName()};
  // The generators come first in one bracketed list and the filter follows after a bar, giving
  // "[a<|-b, b<-:c] | c".
  Qualifier filtered{Generators(x.arena, {fromOverloaded, fromArray}), Yes(c), {}, IdentName()};
  DynamicType intType{{}, {}, x.atype(TB{BT_Int{}})};
  // Prints as "a =: 1[][]" and a newline. The two empty brackets are the local definitions of the
  // expression and of the right-hand side around it, in that order.
  const ParsedDefinition* local = x.pd(PD_NodeDef(x.arena, {{}, a, x.rhs(one)}));
  using Field = Bind<const ParsedExpr*, Ident>;
  using Fields = ArenaList<Field>;
  using Selections = ArenaList<ParsedSelection>;
  using Exprs = ArenaList<const ParsedExpr*>;
  // Names kept only for later use stay out of the text: the lambda's and the case's identifiers,
  // the record type R, and the type given with a field selection. The let flag does not show
  // either. A collected group starts with its range, so {2, 4} reads "2---4[]". The last rows
  // share one fixed text, "some expression", whatever they contain.
  const std::pair<ParsedExpr, std::string> cases[] = {
      {PE_List{ArenaList<const ParsedExpr*>(x.arena, {a, b})}, "[a, b] "},
      {PE_List{}, "[]"},
      {PE_Ident{x.id("x")}, "x"},
      {PE_Basic(BVS{x.arena.name("\"s\"")}), "\"s\""},
      {PE_Bound(x.arena, {{x.pe(PE_Tuple{Exprs(x.arena, {a, b})}), x.id("t")}}), "t = ([a, b] )"},
      {PE_Lambda(x.arena, {x.id("\\;1"), {a, b}, c, {}}), "\\[a, b]  -> c"},
      {PE_Tuple{Exprs(x.arena, {a})}, "([a] )"},
      {PE_Record(x.arena, {empty, No, Fields(x.arena, {Field{one, fld}})}), "{[fld = 1] }"},
      {PE_Record(x.arena, {nullptr, No, {}}), "{[]}"},
      {PE_Record(x.arena, {a, Yes(x.id("R")), Fields(x.arena, {Field{one, fld}, Field{b, x.id("g")}})}),
       "{a & [fld = 1, g = b] }"},
      {PE_Selection(x.arena, {ParsedNormalSelector{}, a, Selections(x.arena, {PS_Record{fld, {}}, PS_Array{one}})}),
       "a.[fld, [1]] "},
      {PE_Selection(x.arena, {ParsedUniqueSelector{true}, a, Selections(x.arena, {PS_Record{fld, OptionalIdentInArena(x.arena, Yes(x.id("R")))}})}),
       "a!*[fld] "},
      {PE_Selection(x.arena, {ParsedUniqueSelector{false}, a, Selections(x.arena, {PS_Erroneous{}})}),
       "a![Erroneous selector] "},
      {PE_Update(x.arena, {a, Selections(x.arena, {PS_Array{one}}), b}), "{a & [[1]]  = b}"},
      {PE_Case(x.arena,
               {x.id("_c"), a,
                ArenaList<CaseAlt>(x.arena, {CaseAlt{one, x.rhs(b)}, CaseAlt{x.pe(PE_WildCard{}), x.rhs(c)}})}),
       "case a of\n[1 -> b[][]\n, _ -> c[][]\n] "},
      {PE_Let(x.arena, {false, LocalParsedDefs{ArenaList<const ParsedDefinition*>(x.arena, {local})}, b}),
       "let [a =: 1[][]\n]  in\nb"},
      {PE_Let(x.arena, {true, CollectedLocalDefs(x.arena, {{2, 4}, {}, true}), b}), "let 2---4[] in\nb"},
      {PE_ListCompr(x.arena, {0, 0, a, Qualifiers(x.arena, {plain})}), "[a \\ [[a<-b] ] ]"},
      {PE_ListCompr(x.arena, {0, 0, a, Qualifiers(x.arena, {filtered})}), "[a \\ [[a<|-b, b<-:c] | c] ]"},
      {PE_ArrayCompr{a, Qualifiers(x.arena, {plain})}, "{a \\ [[a<-b] ] }"},
      {PE_Sequ(x.arena, {SQ_From{0, a}}), "[a]"},
      {PE_Sequ(x.arena, {SQ_FromTo{0, a, b}}), "[a..b]"},
      {PE_Sequ(x.arena, {SQ_FromThen{0, a, b}}), "[a,b..]"},
      {PE_Sequ(x.arena, {SQ_FromThenTo{0, a, b, c}}), "[a,b..c]"},
      {PE_WildCard{}, "_"},
      {PE_DynamicPattern(x.arena, {a, intType}), "a::DynamicTypeInt"},
      {PE_Dynamic(x.arena, {a, No}), "dynamic a"},
      {PE_Dynamic(x.arena, {a, Yes(intType)}), "dynamic a::DynamicTypeInt"},
      {PE_Empty{}, "** E **"},
      {PE_ArrayPattern(x.arena, {}), "some expression"},
      {PE_UpdateComprehension(x.arena, {a, b, c, Qualifiers(x.arena, {plain})}), "some expression"},
      {PE_ArrayDenot(x.arena, {{a}}), "some expression"},
      {PE_If(x.arena, {x.id("if"), a, b, c}), "some expression"},
      {PE_ABC_Code(x.arena, {{"line"}, true}), "some expression"},
      {PE_Any_Code(x.arena, {}), "some expression"},
      {PE_Generic(x.arena, {x.id("g"), KindConst{}}), "some expression"},
  };
  for (const auto& [expr, want] : cases) EXPECT_EQ(text(expr), want) << constructorName(expr);
}

// A string of characters is parsed into a spine of lists as deep as the
// text is long: written in a loop, a spine of 200,000 cells ends as the
// short one does, where a writer calling itself per cell ran out of stack.
TEST(PrintParsedExpr, ALongSpineOfListsAsAShortOne) {
  ParsedFixture x;
  const ParsedExpr* a = x.name("a");
  const ParsedExpr* b = x.name("b");
  using Exprs = ArenaList<const ParsedExpr*>;
  // Puts a list that is empty and a null pointer at the end of a list. The null element writes
  // nothing, but its separator stays, which gives "[b, [], ] ".
  const ParsedExpr* inner = x.pe(PE_List{Exprs(x.arena, {b, x.pe(PE_List{}), nullptr})});
  EXPECT_EQ(text(PE_List{Exprs(x.arena, {a, inner})}), "[a, [b, [], ] ] ");
  // An innermost empty list has no trailing blank, unlike the filled one around it.
  EXPECT_EQ(text(PE_List{Exprs(x.arena, {a, x.pe(PE_List{})})}), "[a, []] ");

  constexpr size_t kCells = 200000;
  const ParsedExpr* spine = x.pe(PE_List{});
  // Builds from the inside out: each step makes the list so far the last element of a new one, so
  // the empty list ends up deepest.
  for (size_t i = 0; i < kCells; ++i) spine = x.pe(PE_List{Exprs(x.arena, {a, spine})});
  std::string want;
  // The wanted text mirrors the nesting: one "[a, " per cell, the empty list, then one "] " per
  // cell. With two cells it would be "[a, [a, []] ] ".
  for (size_t i = 0; i < kCells; ++i) want += "[a, ";
  want += "[]";
  for (size_t i = 0; i < kCells; ++i) want += "] ";
  EXPECT_EQ(text(*spine), want);
}

TEST(PrintParsedExpr, GuardsAndLocalDefinitions) {
  ParsedFixture x;
  const ParsedExpr* a = x.name("a");
  const ParsedExpr* g = x.name("g");
  const ParsedExpr* one = x.pe(PE_Basic{BVInt{1}});
  const ParsedExpr* two = x.pe(PE_Basic{BVInt{2}});
  RhsAlts unguarded = UnGuardedExpr{ExprWithLocalDefs{one, LocalParsedDefs{}, {}}};
  // The identifier "_g" is not printed; the text is the bar, the guard, the guarded result and
  // that result's local definitions, "|g1[]".
  GuardedExpr guarded{{}, g, unguarded, x.id("_g"), {}};
  NodeDef node{a, unguarded, LocalParsedDefs{}, {}};
  // Stores the address of the local variable node, so node must stay in scope until the last text
  // has been taken.
  CollectedLocalDefs collected(x.arena, {{3, 5}, ArenaList<const NodeDef*>(x.arena, {&node}), false});
  ExprWithLocalDefs otherwise{two, collected, {}};
  // Read "23---5" in the wanted text as the otherwise expression 2 followed by the range 3---5 of
  // its local definitions. The outer group has the range {0, 0} and no definitions, and for it
  // only "[]" is written, with no range.
  Rhs withGuards{GuardedAlts(x.arena, {ArenaList<GuardedExpr>(x.arena, {guarded, guarded}), Yes(otherwise)}),
                 CollectedLocalDefs(x.arena, {{0, 0}, {}, true})};
  // Without an otherwise part, the guard list is followed directly by the outer local definitions.
  Rhs onlyGuards{GuardedAlts(x.arena, {ArenaList<GuardedExpr>(x.arena, {guarded}), No}), LocalParsedDefs{}};
  expectAll({
      {text(guarded), "|g1[]"},
      {text(node), "a1[][]"},
      {text(CaseAlt{a, withGuards}), "a -> [|g1[], |g1[]] 23---5[a1[][]] []\n"},
      {text(CaseAlt{a, onlyGuards}), "a -> [|g1[]] []\n"},
      {text(ParsedSelection(PS_Array{a})), "[a]"},
      {text(Generator{GeneratorKind::IsArrayGenerator, a, g, {}}), "a<-:g"},
      {text(Qualifier{{}, Yes(g), {}, IdentName()}), "[]| g"},
  });
}

TEST(PrintParsedDefinition, EveryDefinition) {
  ParsedFixture x;
  const ParsedExpr* a = x.name("a");
  const ParsedExpr* one = x.pe(PE_Basic{BVInt{1}});
  TypeVar v = x.typeVar("v");
  std::string vText = "v<" + num(v.tv_info_ptr) + ">";
  // Derives the arity from the argument list so the two cannot disagree. Arguments and right-hand
  // side are moved, since the rows pass temporaries.
  auto typeDef = [&](std::string_view name, std::vector<ATypeVar> args, ParsedTypeRhs rhs) {
    ParsedTypeDef td;
    td.td_name = x.id(name);
    td.td_arity = static_cast<int32_t>(args.size());
    td.td_args = std::move(args);
    td.td_rhs = std::move(rhs);
    return ParsedDefinition(PD_Type(x.arena, {std::move(td)}));
  };
  // Arity and strictness are set to values other than zero but do not appear: only the name and
  // the argument types are written.
  ParsedConstructor cons{x.id("C"), 2, {}, {x.atype(TV{v}), x.atype(TB{BT_Int{}}, TA_Unique{})}, Strict(2), NoPrio{}, {}};
  ParsedConstructor nil{x.id("N"), 0, {}, {}, NotStrict(), NoPrio{}, {}};
  // The strict annotation is likewise missing from the text, and the type follows the field name
  // without a separator, giving "fldReal".
  ParsedSelector field{x.id("fld"), x.id("fld"), AN_Strict, x.atype(TB{BT_Real{}}), {}, {}};
  SymbolType st;
  st.st_result = x.atype(TB{BT_Int{}});
  TypeSymbIdent list;
  list.type_ident = x.id("List");
  list.type_index = {3, 2};
  // Varies only the type constructor, which is what appears between "{|" and "|}".
  auto genericCase = [&](TypeCons cons) {
    GenericCaseDef gc;
    gc.gc_ident = x.id("gEq");
    gc.gc_type_cons = std::move(cons);
    return ParsedDefinition(PD_GenericCase(x.arena, {std::move(gc)}));
  };
  GenericDef generic;
  generic.gen_ident = x.id("gEq");
  // The rows differ in what they leave out. Function kind and operator priority are not printed, a
  // type specification without a type is only its name, and empty and abstract type bodies write
  // nothing after the argument list. Classes, instances, imports, derivations and erroneous
  // definitions give empty text, so in a larger listing they leave no trace.
  const std::pair<ParsedDefinition, std::string> cases[] = {
      {PD_Function(x.arena, {x.arena.make<ParsedBody>(ParsedBody{ArenaList<const ParsedExpr*>(x.arena, {a, one}),
                                                                  x.rhs(a), {}}),
                             x.id("f"), FK_Function{false}, false}),
       "f[a, 1]  = a[][]\n"},
      {PD_Function(x.arena, {x.arena.make<ParsedBody>(ParsedBody{{}, x.rhs(one), {}}), x.id("f"), FK_Unknown{}, false}),
       "f[] = 1[][]\n"},
      {PD_NodeDef(x.arena, {{}, a, x.rhs(one)}), "a =: 1[][]\n"},
      {typeDef("T", {ATypeVar{TA_None{}, v}}, ConsList{{cons, nil}}),
       ":: T [" + vText + "] [C[" + vText + ", *Int] , N[]] "},
      {typeDef("R", {}, SelectorList{x.id("R"), {}, false, {field}}), ":: R [][fldReal] "},
      {typeDef("S", {ATypeVar{TA_Anonymous{}, v}}, TypeSpec{x.atype(TV{v}, TA_Unique{})}),
       ":: S [." + vText + "] *" + vText},
      {typeDef("A", {}, EmptyRhs{1}), ":: A []"},
      {typeDef("B", {}, AbstractTypeSpec{0, x.atype(TB{BT_Int{}})}), ":: B []"},
      {PD_TypeSpec(x.arena, {{}, x.id("f"), NoPrio{}, No, SP_None{}}), "f"},
      {PD_TypeSpec(x.arena, {{}, x.id("+"), Prio{Assoc::LeftAssoc, 6}, Yes(st), SP_None{}}), "+[[],[]]0 Int"},
      {PD_Generic(x.arena, {generic}), "generic gEq"},
      {genericCase(TypeConsSymb{list}), "gEq{|List.3M:2|}"},
      {genericCase(TypeConsBasic{BT_Char{}}), "gEq{|Char|}"},
      {genericCase(TypeConsArrow{}), "gEq{|(->)|}"},
      {genericCase(TypeConsVar{v}), "gEq{|" + vText + "|}"},
      {PD_Class(x.arena, {ClassDef{}, {}}), ""},
      {PD_Instance(x.arena, {}), ""},
      {PD_Instances(x.arena, {}), ""},
      {PD_Import(x.arena, {}), ""},
      {PD_ImportedObjects(x.arena, {}), ""},
      {PD_Derive(x.arena, {}), ""},
      {PD_Erroneous{}, ""},
  };
  // The failure message shows the position of the alternative in the ParsedDefinition variant, not
  // the row number, so two function rows report the same number.
  for (const auto& [def, want] : cases) EXPECT_EQ(text(def), want) << def.index();
  EXPECT_EQ(text(x.pd(PD_Erroneous{})), "");
  // Writes the constructor and the field on their own, so a fault in them can be told apart from
  // one in the type definitions that contain them.
  EXPECT_EQ(text(cons), "C[" + vText + ", *Int] ");
  EXPECT_EQ(text(field), "fldReal");
}

}  // namespace
}  // namespace ovc
