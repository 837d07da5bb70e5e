// The pieces fusion builds fused functions from: the copy of a dictionary's
// arguments with fresh variables, the trivial-body test, the instantiation
// of temporaries, the type, attribute and variable operations, and the
// extension of a body by extra arguments.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "body_builders.h"
#include "transform/trans.h"
#include "transform/trans_generate.h"
#include "typesupport/typesupport.h"

namespace ovc {
namespace {

using test::BodyBuilder;
using test::BodyPrinter;

// Base fixture for the tests below. GoogleTest makes a new object for each test, so heap cells,
// arena nodes and definitions never carry over from one test to the next. BodyBuilder supplies the
// heaps and the expression builders; the helpers here add variables with a type and small types
// built from arena nodes. Variables are compared through their cell pointers, because several
// tests have two variables of the same name.
class FusionPieces : public ::testing::Test, protected BodyBuilder {
 protected:
  // A variable whose cell carries fusion's extension with the type Int.
  FreeVar typed_var(std::string_view name) {
    // The cell that var() made is overwritten with an extension wrapped around an empty info. The
    // copying functions read the variable's type from that extension and stop with an error on a
    // cell that has none, so variables meant for copying are made here and not with plain var().
    FreeVar v = var(name);
    vars.writePtr(v.fv_info_ptr, VarInfo(VI_Extended{ExtendedVarInfo(EVI_VarType{int_type()}),
                                                     Shared<VarInfo>(VarInfo(VI_Empty{}))}));
    return v;
  }
  // Each call allocates a new node, so two results are equal in form but differ as pointers. A
  // test that compares type pointers has to keep one result and reuse it.
  AType int_type() { return AType{TypeAttribute(TA_Multi{}), arena.make<Type>(TB{BasicType(BT_Int{})})}; }
  AType attributed(TypeAttribute a, const Type* t) { return AType{a, t}; }
  AType arrow(AType a, AType r) { return AType{TypeAttribute(TA_Multi{}), arena.make<Type>(TFun{a, r})}; }
  // The cell is new on each call, so calling this twice with one name gives two distinct
  // variables. attr_var() does the same for attributes.
  TypeVar type_var(std::string_view name) {
    return TypeVar{ident(name), type_heaps.th_vars.newPtr(TypeVarInfo(TVI_Empty{}))};
  }
  AttributeVar attr_var(std::string_view name) {
    return AttributeVar{ident(name), type_heaps.th_attrs.newPtr(AttrVarInfo(AVI_Empty{}))};
  }
  // The attribute belongs to this occurrence and not to the variable, so one variable can appear
  // in a type under different attributes. It is multi unless the caller says otherwise.
  AType tv(const TypeVar& v, TypeAttribute a = TypeAttribute(TA_Multi{})) {
    return AType{a, arena.make<Type>(TV{v})};
  }

  // Looks beneath the extension that typed_var() adds. A direct vars.readPtr() on such a cell
  // would yield the VI_Extended wrapper and not the info under test.
  const VarInfo& inner_info(const FreeVar& v) { return read_var_info_under_extension(v.fv_info_ptr, vars); }
};

// ---------------------------------------------------------------------------
// Copying expressions with fresh variables

TEST_F(FusionPieces, CopyReplacesEachFreeVariableOnceAndListsItNewestFirst) {
  const FreeVar a = typed_var("a");
  const FreeVar b = typed_var("b");
  const SymbIdent f = function("f", 0);
  // The variable a occurs three times, twice in the first expression and once in the second. All
  // of these must end up at one fresh cell, which shows that the substitution lasts across the
  // whole list of expressions and not just within one of them.
  const std::vector<const Expression*> args{app(f, {use(a), use(b), use(a)}), use(a)};
  const CopiedExpressions copy = copy_expressions_with_fresh_variables(args, vars, arena);

  // The printer numbers a cell when it first meets it, and one printer is used throughout, so
  // equal numbers mean the same cell.
  BodyPrinter p(&vars);
  // Name the old cells first, so that the fresh ones come after them.
  EXPECT_EQ(p.expr(use(a)), "a#1");
  EXPECT_EQ(p.expr(use(b)), "b#2");
  ASSERT_EQ(copy.exprs.size(), 2u);
  EXPECT_EQ(p.expr(copy.exprs[0]), "f a#3 b#4 a#3");
  EXPECT_EQ(p.expr(copy.exprs[1]), "a#3");
  ASSERT_EQ(copy.new_vars.size(), 2u);
  ASSERT_EQ(copy.old_vars.size(), 2u);
  // The copy meets a first and b second, so b, the newest, is at index 0. old_vars and new_vars
  // run in the same order, and entry i of one belongs to entry i of the other.
  EXPECT_EQ(copy.old_vars[0].var_info_ptr, b.fv_info_ptr);
  EXPECT_EQ(copy.old_vars[1].var_info_ptr, a.fv_info_ptr);
  EXPECT_EQ(p.cell_name("b", copy.new_vars[0].first.var_info_ptr), "b#4");
  EXPECT_EQ(p.cell_name("a", copy.new_vars[1].first.var_info_ptr), "a#3");
  // The second half of the pair is the variable's type, here the Int that typed_var() stored in
  // the old cell.
  EXPECT_TRUE(std::holds_alternative<TB>(*copy.new_vars[0].second));
  EXPECT_TRUE(copy.new_vars[0].first.var_expr_ptr.isNil());
  // Every old and fresh cell holds its extension around VI_Empty afterwards.
  for (VarInfoPtr cell : {a.fv_info_ptr, b.fv_info_ptr, copy.new_vars[0].first.var_info_ptr}) {
    // No forward to the fresh variable may stay behind in an old cell, and the type must survive
    // in both old and fresh cells, since a further copy of the result needs the extension again.
    const auto* e = std::get_if<VI_Extended>(&vars.readPtr(cell));
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(std::holds_alternative<VI_Empty>(*e->info));
    EXPECT_TRUE(std::holds_alternative<EVI_VarType>(ExtendedVarInfo(e->extension)));
  }
}

TEST_F(FusionPieces, CopyRenewsLetVariablesWithoutListingThem) {
  const FreeVar a = typed_var("a");
  const FreeVar x = typed_var("x");
  const FreeVar y = typed_var("y");
  const SymbIdent f = function("f", 0);
  // let x = a, y = f x in f y x: x and y are renewed inside, a is listed.
  const Expression* e = let({}, {bind(x, use(a)), bind(y, app(f, {use(x)}))}, app(f, {use(y), use(x)}));
  const CopiedExpressions copy = copy_expressions_with_fresh_variables(std::vector{e}, vars, arena);
  BodyPrinter p(&vars);
  EXPECT_EQ(p.expr(use(a)), "a#1");
  EXPECT_EQ(p.expr(use(x)), "x#2");
  EXPECT_EQ(p.expr(use(y)), "y#3");
  // Numbers follow printing order: the binder x comes first as 4, then a as 5 and y as 6. The
  // later uses of x and y repeat 4 and 6, so the uses were renewed together with their binders.
  EXPECT_EQ(p.expr(copy.exprs[0]), "let x#4 = a#5, y#6 = f x#4 in f y#6 x#4");
  // Only a is free in the expression. Variables bound by the let stay private to the copy and must
  // not show up among the variables the caller has to supply.
  ASSERT_EQ(copy.old_vars.size(), 1u);
  EXPECT_EQ(copy.old_vars[0].var_info_ptr, a.fv_info_ptr);
  EXPECT_TRUE(std::holds_alternative<VI_Empty>(inner_info(x)));
}

TEST_F(FusionPieces, CopyLeavesLiteralsAndArrayIndicesAlone) {
  const FreeVar a = typed_var("a");
  const FreeVar i = typed_var("i");
  const Expression* literal = integer(7);
  ArraySelection select;
  select.index = use(i);
  const Expression* selection =
      expr(ExprSelection{SelectionKind::NormalSelector, use(a), {Selection(select)}});
  const CopiedExpressions copy = copy_expressions_with_fresh_variables(std::vector{literal, selection}, vars, arena);
  // The literal comes back as the very same node, so original and copy share it. Code that changes
  // a copied expression in place would change the original too.
  EXPECT_EQ(copy.exprs[0], literal);
  ASSERT_EQ(copy.old_vars.size(), 1u);
  EXPECT_EQ(copy.old_vars[0].var_info_ptr, a.fv_info_ptr);
  const auto& s = std::get<ExprSelection>(*copy.exprs[1]);
  // The index still points at the old cell of i, and i is missing from old_vars, although the
  // selected expression a was renewed and listed. The copy does not descend into array indices.
  EXPECT_EQ(std::get<Var>(*std::get<ArraySelection>(s.selections[0]).index).var_info_ptr, i.fv_info_ptr);
}

TEST_F(FusionPieces, CopyStopsOnFormsADictionaryDoesNotHold) {
  const FreeVar a = typed_var("a");
  const FreeVar plain = var("p");
  // The messages are regular expressions matched against the error output, which is why the
  // parentheses in the second one are escaped. EXPECT_EXIT runs each statement in a child process,
  // so a case that stops halfway leaves the heaps of this process as they were for the next case.
  const struct {
    const char* what;
    const Expression* e;
    const char* message;
  } cases[] = {
      {"a case", algebraic_case(use(a), {}), "trans: map_expr_st does not match !!!!!!!!!!!!"},
      {"an application with @", expr(ExprApp{use(a), ExprArgs(arena, {use(a)})}),
       "trans: map_expr_st \\(expr @ exprs\\) not implemented"},
      {"a variable without the extension", use(plain), "map_expr in module trans does not match"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(copy_expressions_with_fresh_variables(std::vector{c.e}, vars, arena), ::testing::ExitedWithCode(255),
                c.message)
        << c.what;
  }
}

// ---------------------------------------------------------------------------
// Trivial-body test and argument class test

class TrivialBody : public FusionPieces {
 protected:
  // Both callbacks ignore the symbol they are given: one answer serves for whether it may be a
  // producer, and one strictness for its type. The values are captured by copy, so the callbacks
  // stay valid after this function returns.
  TrivialBodyLookups lookups(bool producer = true, StrictnessList g_strictness = NotStrict()) {
    return TrivialBodyLookups{[producer](const SymbKind&) { return producer; },
                              [g_strictness](const SymbIdent&) {
                                SymbolType st;
                                st.st_args_strictness = g_strictness;
                                return st;
                              }};
  }
  Optional<SymbolType> f_type(int32_t arity, StrictnessList strictness = NotStrict()) {
    SymbolType st;
    st.st_arity = arity;
    st.st_args_strictness = strictness;
    return st;
  }
  // Without an explicit type the function gets one whose arity is the number of formals and whose
  // arguments are all lazy. The result is the printed replacement expression, or the text No when
  // the body is not trivial.
  std::string test(std::vector<FreeVar> formals, const Expression* rhs, std::vector<const Expression*> args,
                   const TrivialBodyLookups& l, Optional<SymbolType> type = No) {
    if (!type) type = f_type(static_cast<int32_t>(formals.size()));
    const Optional<const Expression*> r = trivial_body_test(formals, rhs, args, type, l, arena);
    if (!r) return "No";
    return BodyPrinter(&vars).expr(*r);
  }
};

TEST_F(TrivialBody, Cases) {
  const FreeVar x = var("x");
  const FreeVar y = var("y");
  const SymbIdent g = function("g", 1);
  const Expression* a = app(function("a", 5));
  const Expression* b = app(function("b", 6));
  EXPECT_EQ(test({x}, use(x), {a}, lookups()), "a") << "the identity";
  EXPECT_EQ(test({x}, use(x), {a, b}, lookups()), "No") << "the identity needs one argument";
  // With x standing for a and y for b, the body g y x becomes g b a: the actual arguments are put
  // in the order in which the body passes the formals.
  EXPECT_EQ(test({x, y}, app(g, {use(y), use(x)}), {a, b}, lookups()), "g b a") << "the arguments swapped";
  // Here y has no actual argument but is passed last, so it can be left off and g a remains as a
  // partial application. In the case below with one argument, y is passed first, and dropping it
  // would shift x into its place, so the answer is No.
  EXPECT_EQ(test({x, y}, app(g, {use(x), use(y)}), {a}, lookups()), "g a") << "fewer actual arguments";
  EXPECT_EQ(test({x, y}, app(g, {use(x)}), {a, b}, lookups()), "No") << "fewer inner arguments than formals";
  EXPECT_EQ(test({x}, app(g, {use(x), integer(1)}), {a}, lookups()), "No") << "a literal passed on";
  EXPECT_EQ(test({x}, app(g, {use(x)}), {a}, lookups(false)), "No") << "g no producer (a constructor)";
  EXPECT_EQ(test({x, y}, app(g, {use(y), use(x)}), {a}, lookups()), "No")
      << "a formal with no actual argument passed first";
  // The strictness of g's argument j must be that of f's argument at index j.
  EXPECT_EQ(test({x, y}, app(g, {use(y), use(x)}), {a, b}, lookups(true, Strict(1)), f_type(2, Strict(2))), "g b a");
  // Strict is a bit mask, so Strict(1) marks position 0 and Strict(2) position 1. The body passes
  // y, at index 1 of f, as argument 0 of g, which is strict. With Strict(2) f is strict in y as
  // well and the call may be replaced; with Strict(1) f is strict in x instead, and replacing it
  // would change what gets evaluated.
  EXPECT_EQ(test({x, y}, app(g, {use(y), use(x)}), {a, b}, lookups(true, Strict(1)), f_type(2, Strict(1))), "No");
}

TEST_F(TrivialBody, ArgumentClassesAndStrictness) {
  const FreeVar a = var("a");
  const Expression* literal = integer(1);
  const std::vector<int32_t> classes{-4, -3, -5};
  const std::vector<const Expression*> args{use(a), app(function("f", 0)), literal};
  // Only the argument paired with class -5 is returned; those paired with -4 and -3 are left out.
  // Classes and arguments are matched by position.
  EXPECT_EQ(non_variable_class_args(classes, args), std::vector<const Expression*>{literal});
  EXPECT_TRUE(non_variable_class_args(std::vector<int32_t>{-4}, {}).empty());
  // The first argument is the last position to compare, so -1 means there is nothing to compare
  // and the differing lists do not matter. In the next two lines the index list 1, 0 pairs
  // position 0 of one list with position 1 of the other: Strict(1) then agrees with Strict(2) but
  // not with itself.
  EXPECT_TRUE(strictness_agrees(-1, Strict(1), NotStrict(), {}));
  EXPECT_TRUE(strictness_agrees(1, Strict(1), Strict(2), std::vector<int32_t>{1, 0}));
  EXPECT_FALSE(strictness_agrees(1, Strict(1), Strict(1), std::vector<int32_t>{1, 0}));
}

// ---------------------------------------------------------------------------
// Instantiation of temporaries

TEST_F(FusionPieces, InstantiationReplacesTemporariesOnly) {
  const TypeVar v0 = type_var("p");
  const TypeVar v1 = type_var("q");
  const AttributeVar u = attr_var("u");
  const std::vector<TypeVar> type_vars{v0, v1};
  const std::vector<TypeAttribute> attributes{TypeAttribute(TA_Var(u)), TypeAttribute(TA_Unique{})};
  // An attribute temporary is looked up in two steps: its number selects an entry here, and that
  // entry selects the attribute. Temporaries 1 and 2 map to entry 0 and so become the variable u,
  // while temporary 0 maps to entry 1 and becomes unique. Type temporaries index type_vars
  // directly.
  const std::vector<int32_t> attr_map{1, 0, 0, 1};
  const InstantiationArrays arrays{type_vars, attributes, attr_map};
  std::vector<bool> used(2, false);
  // Set beforehand so that clearing is visible later. The first instantiation meets only u, at
  // entry 0, and turns false, true into true, true. The second meets the unique attribute at entry
  // 1 and leaves true, false.
  used[1] = true;
  const TypeVar old = type_var("old");
  // (TempV 1)^t1 -> (TempV 0)^t2, with an old TV inside untouched.
  const AType t = arrow(attributed(TypeAttribute(TA_TempVar{1}), arena.make<Type>(TempV{1})),
                        attributed(TypeAttribute(TA_TempVar{2}), arena.make<Type>(TFun{tv(old), tv(old)})));
  const AType r = instantiate_atype(t, arrays, used, arena);
  const auto& f = std::get<TFun>(*r.at_type);
  EXPECT_EQ(std::get<TV>(*f.arg_type.at_type).tv_info_ptr, v1.tv_info_ptr);
  EXPECT_EQ(std::get<TA_Var>(f.arg_type.at_attribute).var().av_info_ptr, u.av_info_ptr);
  EXPECT_EQ(std::get<TA_Var>(f.res_type.at_attribute).var().av_info_ptr, u.av_info_ptr);
  EXPECT_EQ(std::get<TV>(*std::get<TFun>(*f.res_type.at_type).arg_type.at_type).tv_info_ptr, old.tv_info_ptr);
  EXPECT_EQ(used, (std::vector<bool>{true, true}));
  // A temporary mapped to a unique attribute clears its usage entry.
  const AType unique = instantiate_atype(attributed(TypeAttribute(TA_TempVar{0}), arena.make<Type>(TempV{0})), arrays,
                                         used, arena);
  EXPECT_TRUE(std::holds_alternative<TA_Unique>(unique.at_attribute));
  EXPECT_EQ(used, (std::vector<bool>{true, false}));
  // A constructor-variable application takes its head from the array too.
  const Type* app = arena.make<Type>(TConsVarApp{ConsVariable(TempCV{0}), {int_type()}});
  const Type* ri = instantiate_type(app, arrays, used, arena);
  EXPECT_EQ(std::get<CV>(std::get<TConsVarApp>(*ri).cons_var).tv_info_ptr, v0.tv_info_ptr);
}

// ---------------------------------------------------------------------------
// Type operations

TEST_F(FusionPieces, StripUniversalQuantorPutsTheLastArgumentsVariablesFirst) {
  const TypeVar a = type_var("a");
  const TypeVar b = type_var("b");
  const TypeVar c = type_var("c");
  const TypeVar d = type_var("d");
  SymbolType st;
  st.st_vars = CompactVector<TypeVar>(std::vector{d});
  st.st_result = AType{TypeAttribute(TA_Multi{}),
                       arena.make<Type>(TFA{{ATypeVar{TypeAttribute(TA_Multi{}), a}, ATypeVar{TypeAttribute(TA_Multi{}), b}},
                                            tv(a).at_type})};
  st.st_args = {AType{TypeAttribute(TA_Unique{}),
                      arena.make<Type>(TFA{{ATypeVar{TypeAttribute(TA_Multi{}), c}}, tv(c).at_type})}};
  // The result type is handled first and puts a and b in front of d; the argument then puts c in
  // front of those, which gives c, a, b, d. Each quantified type is replaced by its body while the
  // attribute outside the quantifier stays, so the argument is still unique.
  const SymbolType out = strip_universal_quantor(st);
  std::string names;
  for (const TypeVar& v : out.st_vars) names += v.tv_name.id_name.str();
  EXPECT_EQ(names, "cabd");
  EXPECT_TRUE(std::holds_alternative<TV>(*out.st_result.at_type));
  EXPECT_TRUE(std::holds_alternative<TA_Unique>(out.st_args[0].at_attribute));
  SymbolType plain;
  plain.st_vars = CompactVector<TypeVar>(std::vector{d});
  plain.st_result = int_type();
  // A type without quantifiers keeps its variable list as it was.
  EXPECT_EQ(strip_universal_quantor(plain).st_vars.size(), 1u);
}

TEST_F(FusionPieces, ConsVariablesOfPropagatingAttributesAreCollectedOnce) {
  const TypeVar m = type_var("m");
  const TypeVar n = type_var("n");
  const TypeAttribute propagating(TA_MultiOfPropagatingConsVar{});
  const Type* t = arena.make<Type>(
      TFun{tv(m, propagating), AType{TypeAttribute(TA_Multi{}), arena.make<Type>(TFun{tv(m, propagating), tv(n)})}});
  // m occurs twice under the propagating attribute and is reported once; n occurs only under the
  // multi attribute and is not reported. The cell of m has to be empty afterwards, so that later
  // passes using the same heap find no leftover in it.
  const std::vector<TypeVar> found = cons_vars_of_type(t, type_heaps.th_vars);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].tv_info_ptr, m.tv_info_ptr);
  EXPECT_TRUE(std::holds_alternative<TVI_Empty>(type_heaps.th_vars.readPtr(m.tv_info_ptr)));
}

TEST_F(FusionPieces, TakeArgumentTypes) {
  const AType a = int_type();
  // Differs from a in its attribute alone, so the checks can tell the remaining result type from
  // an argument type.
  const AType c = AType{TypeAttribute(TA_Unique{}), a.at_type};
  const AType abc = arrow(a, arrow(a, c));
  const TakenArgumentTypes two = take_argument_types(2, abc);
  EXPECT_TRUE(two.tat_complete);
  EXPECT_EQ(two.tat_args.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<TA_Unique>(two.tat_rest.at_attribute));
  // Int to a unique Int has one arrow, so asking for two arguments gives one and marks the result
  // incomplete. A caller must look at tat_complete before relying on the number of arguments.
  // Asking for none is complete even when the type has no arrow at all.
  const TakenArgumentTypes short_of_one = take_argument_types(2, arrow(a, c));
  EXPECT_FALSE(short_of_one.tat_complete);
  EXPECT_EQ(short_of_one.tat_args.size(), 1u);
  const TakenArgumentTypes none = take_argument_types(0, c);
  EXPECT_TRUE(none.tat_complete);
  EXPECT_TRUE(none.tat_args.empty());
}

TEST_F(FusionPieces, StrictnessStepsAppendOnePositionEach) {
  StrictnessBuilder builder;
  strictness_step(3, Strict(5), builder);  // positions 0 and 2 strict
  strictness_step(2, Strict(2), builder);  // then not strict, strict
  const StrictnessList l = finish_strictness(builder);
  // The second step continues at position 3, so bit 1 of Strict(2) lands on position 4. Position 5
  // was never appended and reads as not strict.
  const std::vector<bool> expected{true, false, true, false, true, false};
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(arg_is_strict(i, l), expected[static_cast<size_t>(i)]) << i;
}

TEST_F(FusionPieces, FreshTypeAndAttributeVariables) {
  std::vector<TypeVar> slots(13);
  // The slot's index becomes part of the name, so names stay distinct as long as the slots do.
  // Slots 2 to 11 are skipped, which shows that one slot can be filled without its neighbours.
  for (int32_t i : {0, 1, 12}) fresh_type_variable(i, slots, type_heaps.th_vars, arena);
  EXPECT_EQ(slots[0].tv_name.id_name.str() + slots[1].tv_name.id_name.str() + slots[12].tv_name.id_name.str(),
            "a0a1a12");
  EXPECT_TRUE(slots[12].tv_name.id_info.isNil());
  CoercionTrees trees{CoercionTree(CT_Empty{}), CoercionTree(CT_Unique{}), CoercionTree(CT_NonUnique{})};
  std::vector<TypeAttribute> attrs(3);
  // The form of the coercion tree at an index decides the attribute: a tree marked unique or
  // non-unique gives that fixed attribute, and an empty tree leaves the attribute open, so it
  // becomes a fresh variable.
  for (int32_t i = 0; i < 3; ++i) attribute_from_coercion(i, trees, attrs, type_heaps.th_attrs, arena);
  EXPECT_EQ(std::get<TA_Var>(attrs[0]).var().av_name.id_name.str(), "u");
  EXPECT_TRUE(std::holds_alternative<TA_Unique>(attrs[1]));
  EXPECT_TRUE(std::holds_alternative<TA_Multi>(attrs[2]));
}

TEST_F(FusionPieces, FreshCopyOfASymbolTypeBindsTheOldVariables) {
  const TypeVar a = type_var("a");
  const AttributeVar u = attr_var("u");
  SymbolType st;
  st.st_vars = CompactVector<TypeVar>(std::vector{a});
  st.st_attr_vars = CompactVector<AttributeVar>(std::vector{u});
  st.st_args = {tv(a, TypeAttribute(TA_Var(u)))};
  st.st_result = tv(a);
  st.st_arity = 1;
  const Optional<SymbolType> copy = fresh_copy_of_symbol_type(st, type_heaps, arena);
  ASSERT_TRUE(copy);
  // The copy must rename consistently. The argument and the result both used a, so both must point
  // at this one fresh variable; two separate ones would lose the link between the argument type
  // and the result type. The attribute variable u is checked in the same way.
  const TypeVar fresh = copy->st_vars[0];
  EXPECT_NE(fresh.tv_info_ptr, a.tv_info_ptr);
  EXPECT_EQ(std::get<TV>(*copy->st_result.at_type).tv_info_ptr, fresh.tv_info_ptr);
  EXPECT_EQ(std::get<TV>(*copy->st_args[0].at_type).tv_info_ptr, fresh.tv_info_ptr);
  EXPECT_EQ(std::get<TA_Var>(copy->st_args[0].at_attribute).var().av_info_ptr, copy->st_attr_vars[0].av_info_ptr);
  EXPECT_FALSE(fresh_copy_of_symbol_type(No, type_heaps, arena));
}

TEST_F(FusionPieces, ClassProducerTypesComeLastFirst) {
  const Type* c1 = int_type().at_type;
  const Type* c2 = arena.make<Type>(TB{BasicType(BT_Char{})});
  PR_Class k1;
  k1.class_type = c1;
  PR_Class k2;
  k2.class_type = c2;
  // The function producer in the middle adds no type, so three producers give two types, and
  // walking to the end puts that of k2 before that of k1.
  const std::vector<Producer> producers{Producer(k1), Producer(PR_Function{}), Producer(k2)};
  const std::vector<AType> types = class_producer_types(0, 3, producers, {});
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(types[0].at_type, c2);
  EXPECT_EQ(types[1].at_type, c1);
  EXPECT_TRUE(std::holds_alternative<TA_Multi>(types[0].at_attribute));
}

TEST_F(FusionPieces, ProducerSymbolsAndSplitArguments) {
  const SymbIdent f = function("f", 7);
  PR_Function pf{f, 2, 7};
  const auto [symbol, arity] = get_producer_symbol(Producer(pf));
  EXPECT_EQ(symbol.symb_name.id_name.str(), "f");
  EXPECT_EQ(arity, 2);
  EXPECT_EXIT(get_producer_symbol(Producer(PR_Unused{})), ::testing::ExitedWithCode(255),
              "rule 'get_producer_symbol' in module 'trans' does not match");
  const AType m = int_type();
  const AType u{TypeAttribute(TA_Unique{}), m.at_type};
  // sa_unique looks only at the arguments that are split off. Splitting m, m, u after two leaves
  // the unique one in the rest and gives false; splitting m, u after two includes it and gives
  // true; splitting off none gives false. Asking for more arguments than there are stops the
  // program.
  const SplitArgs two_of_three = split_producer_args(2, std::vector{m, m, u});
  EXPECT_EQ(two_of_three.sa_first.size(), 2u);
  EXPECT_EQ(two_of_three.sa_rest.size(), 1u);
  EXPECT_FALSE(two_of_three.sa_unique);
  EXPECT_TRUE(split_producer_args(2, std::vector{m, u}).sa_unique);
  EXPECT_FALSE(split_producer_args(0, std::vector{u}).sa_unique);
  EXPECT_EXIT(split_producer_args(2, std::vector{m}), ::testing::ExitedWithCode(255), "split_args;203");
}

TEST_F(FusionPieces, NumberingAndFreshArgumentVariables) {
  std::vector<AttributeVar> avs{attr_var("u"), attr_var("v"), attr_var("w")};
  // The three variables get 5, 6 and 7, and the return value 8 is the next free number, to be
  // passed on to a further call. An empty list hands back the number it was given.
  EXPECT_EQ(number_attribute_variables(avs, 5, type_heaps.th_attrs), 8);
  EXPECT_EQ(std::get<TA_TempVar>(std::get<AVI_Attr>(type_heaps.th_attrs.readPtr(avs[2].av_info_ptr)).attribute).number,
            7);
  EXPECT_EQ(number_attribute_variables({}, 5, type_heaps.th_attrs), 5);
  AttrInequality ineq{avs[2], avs[0]};
  // The inequality names variables only; their numbers are read from the cells that
  // number_attribute_variables() filled above. The numbering therefore has to run before the
  // conversion.
  const std::vector<AttrCoercion> coercions = attr_inequalities_to_coercions(std::vector{ineq}, type_heaps.th_attrs);
  ASSERT_EQ(coercions.size(), 1u);
  EXPECT_EQ(coercions[0].ac_demanded, 7);
  EXPECT_EQ(coercions[0].ac_offered, 5);

  const FreeVar x = typed_var("x");
  // The link between old and new is kept in the old variable's cell, beneath its extension, and
  // ext() follows it. The new variable starts with a plain empty cell without an extension, so
  // ext() on it yields nil.
  const std::vector<FreeVar> fresh = new_argument_variables(std::vector{x}, vars);
  const auto& forward = std::get<VI_Variable>(inner_info(x));
  EXPECT_EQ(forward.var, fresh[0].fv_info_ptr);
  EXPECT_TRUE(std::holds_alternative<VI_Empty>(vars.readPtr(fresh[0].fv_info_ptr)));
  EXPECT_EQ(ext(x, vars), fresh[0].fv_info_ptr);
  EXPECT_TRUE(ext(fresh[0], vars).isNil());

  const FreshVarsForIdents made = fresh_vars_for_idents(std::vector{ident("p"), ident("q")}, vars, arena);
  // Both result lists are in reverse order of the identifiers and match each other index by index.
  EXPECT_EQ(made.fvi_free_vars[0].fv_name.id_name.str() + made.fvi_free_vars[1].fv_name.id_name.str(), "qp");
  EXPECT_EQ(std::get<Var>(*made.fvi_vars[0]).var_info_ptr, made.fvi_free_vars[0].fv_info_ptr);
}

// The consumer's formals beside the fused function's arguments: those
// replaced one for one, then the block the producer stands in for, then the
// replaced rest.
TEST_F(FusionPieces, WalksOverTheConsumersFormalsAndTheNewArguments) {
  auto names = [](const std::vector<FreeVar>& vs) {
    std::string out;
    for (const FreeVar& v : vs) out += v.fv_name.id_name.str();
    return out;
  };
  const FreeVar a = var("a");
  const FreeVar p = var("p");
  const FreeVar b = var("b");
  // The new variable has the same name as the old one and is reached through a forward left in the
  // old cell. The walks below recognise a replaced pair by that forward and not by the name, so
  // these calls must come before them.
  const FreeVar na = new_argument_variables(std::vector{a}, vars).front();
  const FreeVar nb = new_argument_variables(std::vector{b}, vars).front();
  const FreeVar q = var("q");
  const FreeVar r = var("r");
  const std::vector<FreeVar> old_vars{a, p, b};
  const std::vector<FreeVar> new_vars{na, q, r, nb};

  // Takes pairs from the front for as long as the old variable's forward leads to the new one.
  // That holds for a and its replacement; p has no forward, so the walk stops there and returns
  // both remainders.
  const ReplacedPrefix first = replaced_variables_prefix(old_vars, new_vars, vars);
  EXPECT_EQ(names(first.rp_taken), "a");
  EXPECT_EQ(names(first.rp_rest_old), "pb");
  EXPECT_EQ(names(first.rp_rest_new), "qrb");
  // The old block is the run of variables without a forward, here p. The new block runs until the
  // replacement of the next forwarded variable, b, so it holds q and r. The blocks may differ in
  // length, because a producer can bring any number of arguments of its own.
  const PointerFreeVariables second = fresh_pointer_free_variables(first.rp_rest_old, first.rp_rest_new, vars);
  EXPECT_EQ(names(second.pfv_old_block), "p");
  EXPECT_EQ(names(second.pfv_new_block), "qr");
  EXPECT_EQ(names(second.pfv_rest_old), "b");
  EXPECT_EQ(names(second.pfv_rest_new), "b");
  const ReplacedPrefix third = replaced_variables_prefix(second.pfv_rest_old, second.pfv_rest_new, vars);
  EXPECT_EQ(names(third.rp_taken), "b");
  EXPECT_TRUE(third.rp_rest_old.empty());
  EXPECT_TRUE(third.rp_rest_new.empty());

  // A second block behind the replaced rest is left over by the last walk.
  const FreeVar s2 = var("s");
  const std::vector<FreeVar> two_blocks_old{p, b, s2};
  const std::vector<FreeVar> two_blocks_new{q, nb, r};
  // Starts at p, which has no forward, so the prefix is empty. The block walk then pairs p with q,
  // and the last walk takes b and stops at s. The leftovers s and r show that three walks cover
  // one replaced block and no more.
  const ReplacedPrefix none = replaced_variables_prefix(two_blocks_old, two_blocks_new, vars);
  EXPECT_TRUE(none.rp_taken.empty());
  const PointerFreeVariables block = fresh_pointer_free_variables(none.rp_rest_old, none.rp_rest_new, vars);
  EXPECT_EQ(names(block.pfv_old_block) + "/" + names(block.pfv_new_block), "p/q");
  const ReplacedPrefix rest = replaced_variables_prefix(block.pfv_rest_old, block.pfv_rest_new, vars);
  EXPECT_EQ(names(rest.rp_rest_old) + "/" + names(rest.rp_rest_new), "s/r");

  // Without a producer every formal is taken over and the blocks are empty.
  const ReplacedPrefix all = replaced_variables_prefix(std::vector{a, b}, std::vector{na, nb}, vars);
  EXPECT_EQ(names(all.rp_taken), "ab");
  const PointerFreeVariables empty = fresh_pointer_free_variables(all.rp_rest_old, all.rp_rest_new, vars);
  EXPECT_TRUE(empty.pfv_old_block.empty() && empty.pfv_new_block.empty());
}

TEST_F(FusionPieces, ListedPointersAndInequalitiesFromCoercions) {
  const FreeVar x = var("x");
  const FreeVar y = var("y");
  // The nil pointer is put in the list on purpose: asking for nil must give false even though the
  // list contains one, so variables without a cell never count as listed.
  const std::vector<VarInfoPtr> ps{VarInfoPtr(), x.fv_info_ptr};
  EXPECT_TRUE(is_listed_ptr(ps, x.fv_info_ptr));
  EXPECT_FALSE(is_listed_ptr(ps, VarInfoPtr()));
  EXPECT_FALSE(is_listed_ptr(ps, y.fv_info_ptr));
  EXPECT_TRUE(var_ptr_not_in(ps, y));

  std::vector<TypeAttribute> as;
  for (const char* n : {"a", "b", "c", "d", "e", "f"}) as.push_back(TypeAttribute(TA_Var(attr_var(n))));
  CoercionTrees cs(6, CoercionTree(CT_Empty{}));
  // The tree at index 2 holds the numbers 5 and 3. Its index gives the demanded attribute c, and
  // its nodes give the offered ones, in ascending order: 3 is d and 5 is f. That order keeps the
  // resulting list the same for the same tree.
  cs[2] = ctNode(5, ctNode(3, CoercionTree(CT_Empty{}), CoercionTree(CT_Empty{})), CoercionTree(CT_Empty{}));
  const std::vector<AttrInequality> ineqs = coercions_to_attr_inequalities(cs, as);
  std::string text;
  for (const AttrInequality& i : ineqs) text += i.ai_demanded.av_name.id_name.str() + "<=" + i.ai_offered.av_name.id_name.str() + " ";
  EXPECT_EQ(text, "c<=d c<=f ");
  EXPECT_TRUE(coercions_to_attr_inequalities({}, as).empty());
}

// ---------------------------------------------------------------------------
// Extra arguments of a function body

class ExtraArguments : public FusionPieces {
 protected:
  std::vector<FunDef> fun_defs;
  std::vector<ConsClasses> cons_args;
  std::vector<OvdModule> imported;
  std::vector<CommonDefs> common_defs = std::vector<CommonDefs>(4);
  ErrorAdmin error = test::memory_error_admin();
  PredefinedSymbols predefs;

  // Turning fusion off here is how a test checks that a step is refused under that setting.
  ReadOnlyTI read_only(bool fusion = true) {
    return ReadOnlyTI{imported, common_defs, RootCaseMode::NotRootCase, {}, {}, {}, -1, -1, {}, kMainModule, fusion, -1};
  }
  TransformInfo state() {
    return TransformInfo{fun_defs, {}, cons_args, {}, FunctionHeap(), vars, exprs, type_heaps, 0, {}, No, error, predefs,
                         arena};
  }
  // Builds a new state for each call on top of the fixture's heaps, so changes to expression cells
  // can be read back through exprs afterwards. A new printer starts numbering variables at 1
  // again.
  std::string add(const Expression* body, std::vector<const Expression*> extra) {
    const ReadOnlyTI ro = read_only();
    TransformInfo ti = state();
    return BodyPrinter(&vars).expr(add_arguments(body, extra, int_type(), ro, ti));
  }
  // Returns the index of the new definition, which function() takes to refer to it.
  int32_t define(std::string_view name, int32_t arity) {
    FunDef d;
    d.fun_symb = ident(name);
    d.fun_arity = arity;
    fun_defs.push_back(d);
    return static_cast<int32_t>(fun_defs.size()) - 1;
  }
};

TEST_F(ExtraArguments, JoinedUpToTheArityAndTheRestAppliedWithAt) {
  const SymbIdent f = function("f", define("f", 3));
  const FreeVar x = var("x");
  const FreeVar v = var("v");
  const Expression* a1 = app(function("a1", define("a1", 0)));
  const Expression* a2 = app(function("a2", define("a2", 0)));
  const Expression* a3 = app(function("a3", define("a3", 0)));
  EXPECT_EQ(add(app(f, {use(x)}), {a1, a2}), "f x#1 a1 a2");
  // f takes three arguments and has x already, so a1 and a2 fill it up and a3 is applied to the
  // result with @. A variable has no known arity, so everything goes through @, and an application
  // that already uses @ gets a longer argument list instead of a second @.
  EXPECT_EQ(add(app(f, {use(x)}), {a1, a2, a3}), "(f x#1 a1 a2) @ a3");
  EXPECT_EQ(add(use(v), {a1, a2}), "v#1 @ a1 a2");
  EXPECT_EQ(add(expr(ExprApp{use(v), ExprArgs(arena, {use(x)})}), {a1}), "v#1 @ x#2 a1");
  // The arguments go to the body of the let and leave the bindings alone.
  EXPECT_EQ(add(let({}, {bind(x, a1)}, use(x)), {a2}), "let x#1 = a1 in x#1 @ a2");
}

TEST_F(ExtraArguments, EveryAlternativeOfACaseGetsThemAndTheCaseItsNewType) {
  const SymbIdent f = function("f", define("f", 1));
  const FreeVar v = var("v");
  const Global<DefinedSymbol> c = cons("C", 0);
  const Expression* a1 = app(function("a1", define("a1", 0)));
  const Expression* e = algebraic_case(use(v), {alt(c, {}, app(f))}, app(f));
  const auto* k = get_boxed_if<CaseExpr>(e);
  // The case needs a type in its cell, because adding an argument changes the type of its result.
  // The empty type placed here is updated with the Int passed by add(), which is checked below.
  exprs.writePtr(k->case_info_ptr, ExprInfo(EI_CaseType{Shared<CaseType>(CaseType{})}));
  EXPECT_EQ(add(e, {a1}), "case v#1 of {C -> f a1; _ -> f a1}");
  const auto& type = std::get<EI_CaseType>(exprs.readPtr(k->case_info_ptr)).type;
  EXPECT_TRUE(std::holds_alternative<TB>(*type->ct_result_type.at_type));
  // A case whose cell holds no case type is an internal inconsistency.
  const Expression* untyped = algebraic_case(use(v), {alt(c, {}, app(f))});
  EXPECT_EXIT(add(untyped, {a1}), ::testing::ExitedWithCode(255), "selector does not match");
}

TEST_F(ExtraArguments, NewExtraArgumentsAreFreshUnderscoreAs) {
  const NewExtraArguments none = new_extra_arguments(0, vars, arena);
  EXPECT_TRUE(none.nea_free_vars.empty() && none.nea_vars.empty());
  const NewExtraArguments two = new_extra_arguments(2, vars, arena);
  ASSERT_EQ(two.nea_free_vars.size(), 2u);
  EXPECT_EQ(two.nea_free_vars[1].fv_name.id_name.str(), "_a");
  EXPECT_TRUE(two.nea_free_vars[1].fv_name.id_info.isNil());
  // Both variables are called _a, so only their cells tell them apart. The expression at index i
  // refers to the free variable at index i.
  EXPECT_NE(two.nea_free_vars[0].fv_info_ptr, two.nea_free_vars[1].fv_info_ptr);
  EXPECT_EQ(std::get<Var>(*two.nea_vars[1]).var_info_ptr, two.nea_free_vars[1].fv_info_ptr);
}

TEST_F(ExtraArguments, AConsumerIsExtendedByArgumentsItsResultTypeTakes) {
  const int32_t g = define("g", 0);
  const SymbIdent gs = function("g", g);
  const FreeVar x = var("x");
  const FreeVar y = var("y");
  const FreeVar z = var("z");
  const AType a = int_type();
  SymbolType st;
  st.st_args = {a, a, a};
  st.st_arity = 3;
  // The result type still takes two arguments, which sets the limit: two extra arguments can be
  // moved into the consumer, three cannot.
  st.st_result = arrow(a, arrow(a, a));
  FunDef consumer = transformed_function("f", {x, y, z}, app(gs));
  consumer.fun_type = SymbolTypeBox(st);
  const std::vector<const Expression*> args{use(x), use(y), use(z)};
  const std::vector<const Expression*> extra{integer(1), integer(2)};
  const std::vector<Producer> producers(3, Producer(PR_Empty{}));
  const std::vector<int32_t> classes{-3, -3, -3};
  const std::vector<bool> linear{false, false, false};
  TransformInfo ti = state();
  // An extension is refused when there is nothing to add, when fusion is off, when the flag in
  // third place is false, or when the result type takes too few arguments. Callers must check
  // ec_extended first.
  EXPECT_FALSE(extend_consumer_by_args(args, {}, true, producers, classes, linear, consumer, read_only(), ti).ec_extended);
  EXPECT_FALSE(extend_consumer_by_args(args, extra, true, producers, classes, linear, consumer, read_only(false), ti)
                   .ec_extended);
  EXPECT_FALSE(extend_consumer_by_args(args, extra, false, producers, classes, linear, consumer, read_only(), ti)
                   .ec_extended);
  const std::vector<const Expression*> three{integer(1), integer(2), integer(3)};
  EXPECT_FALSE(extend_consumer_by_args(args, three, true, producers, classes, linear, consumer, read_only(), ti)
                   .ec_extended)
      << "the result type takes two arguments only";

  const ExtendedConsumer e = extend_consumer_by_args(args, extra, true, producers, classes, linear, consumer, read_only(), ti);
  ASSERT_TRUE(e.ec_extended);
  // Arguments, producers, classes and linear bits are indexed together, so all of them must grow
  // from 3 to 5. The added positions get no producer, class -2 and a set linear bit.
  EXPECT_EQ(e.ec_args.size(), 5u);
  EXPECT_TRUE(e.ec_extra.empty());
  EXPECT_EQ(e.ec_producers.size(), 5u);
  EXPECT_TRUE(std::holds_alternative<PR_Empty>(e.ec_producers[4]));
  EXPECT_EQ(e.ec_classes, (std::vector<int32_t>{-3, -3, -3, -2, -2}));
  EXPECT_EQ(e.ec_linear_bits, (std::vector<bool>{false, false, false, true, true}));
  // fun_arity keeps its old value 3 while the type and the formals of the body count 5. Code that
  // handles an extended consumer has to take the number of arguments from the type or the body.
  EXPECT_EQ(e.ec_fun_def.fun_arity, 3);
  EXPECT_EQ(e.ec_fun_def.fun_type->st_arity, 5);
  EXPECT_EQ(e.ec_fun_def.fun_type->st_args.size(), 5u);
  EXPECT_TRUE(std::holds_alternative<TB>(*e.ec_fun_def.fun_type->st_result.at_type));
  const auto& body = std::get<TransformedBody>(e.ec_fun_def.fun_body);
  BodyPrinter p(&vars);
  const std::string args_text = p.vars(body.tb_args);
  // The new formals 4 and 5 are the same cells the body uses. g has arity 0, so they are applied
  // with @.
  EXPECT_EQ(args_text + " = " + p.expr(body.tb_rhs), "x#1 y#2 z#3 _a#4 _a#5 = g @ _a#4 _a#5");
}

TEST_F(FusionPieces, MembersProducersAndStrictnessOfArgumentGroups) {
  const std::vector<DefinedSymbol> members{DefinedSymbol{ident("plus"), 2, 0}, DefinedSymbol{ident("p"), 2, 1},
                                           DefinedSymbol{ident("minus"), 2, 2}};
  // The search compares beginnings of names and takes the first match, so asking for p finds plus
  // at 0 and not the member named exactly p at 1. The order of the members therefore matters.
  EXPECT_EQ(find_member_n(members, "p", 0), 0) << "the first name that begins with it";
  EXPECT_EQ(find_member_n(members, "min", 0), 2);
  EXPECT_EXIT(find_member_n(members, "plusplus", 0), ::testing::ExitedWithCode(255), "find_member_n");
  const std::vector<Producer> producers{Producer(PR_Unused{}), Producer(PR_Empty{})};
  EXPECT_FALSE(contains_producer(producers, 0));
  // The number says how many leading entries are looked at, so 0 is false for any list. An unused
  // producer counts as a producer; an empty one does not.
  EXPECT_TRUE(contains_producer(producers, 2));
  EXPECT_FALSE(contains_producer(std::span(producers).subspan(1), 1));
  const AType a = int_type();
  const std::vector<ATypesWithStrictness> groups{{{a, a}, Strict(2)}, {{}, NotStrict()}, {{a}, Strict(1)}};
  // Positions are counted across the groups: the first covers 0 and 1, the empty one adds none,
  // and the third starts at 2.
  const StrictnessList l = strictness_of_arg_groups(groups);
  EXPECT_FALSE(arg_is_strict(0, l));
  EXPECT_TRUE(arg_is_strict(1, l));
  EXPECT_TRUE(arg_is_strict(2, l));
  // Here each argument becomes a group of its own, so its strictness moves to position 0 of that
  // group.
  const std::vector<ATypesWithStrictness> initial = new_argument_types(std::vector{a, a}, Strict(2));
  EXPECT_FALSE(arg_is_strict(0, initial[0].atws_strictness));
  EXPECT_TRUE(arg_is_strict(0, initial[1].atws_strictness));
}

// ---------------------------------------------------------------------------
// Types of fused functions

class FusedType : public FusionPieces {
 protected:
  TypeDefInfos td_infos;
  std::vector<CommonDefs> common_defs;

  // A null entry in subst leaves the temporary with that index unbound. Each entry also gets a
  // numbered variable whose cell points at its temporary, as the consumer's own type variables
  // would.
  FusedTypeInput input(std::vector<const Type*> subst, std::vector<ATypesWithStrictness> args, AType result) {
    // Has to be read before subst is moved into the input, since the moved-from vector no longer
    // has a dependable size.
    const auto n = static_cast<int32_t>(subst.size());
    FusedTypeInput in{std::move(subst), std::move(args), result, {}, 4, {}, n, {}, {}, type_heaps, td_infos,
                      common_defs, arena};
    for (int32_t i = 0; i < n; ++i) {
      in.fti_numbered_type_vars.push_back(type_var("v"));
      type_heaps.th_vars.writePtr(in.fti_numbered_type_vars.back().tv_info_ptr,
                                  TypeVarInfo(TVI_Type{arena.make<Type>(TempV{i})}));
    }
    return in;
  }
  const Type* temp(int32_t i) { return arena.make<Type>(TempV{i}); }
  AType tv_temp(int32_t i) { return AType{TypeAttribute(TA_Multi{}), temp(i)}; }
  AType at_temp(int32_t attr, const Type* t) { return AType{TypeAttribute(TA_TempVar{attr}), t}; }
};

TEST_F(FusedType, AnUnboundTemporaryBecomesOneFreshVariable) {
  // Int -> t0 -> t0, t0 never bound.
  FusedTypeInput in = input({nullptr}, {{{int_type()}, Strict(1)}, {{tv_temp(0)}, NotStrict()}}, tv_temp(0));
  // Copied before the call, so that the last check can find the cell whatever becomes of the
  // input.
  const TypeVar numbered = in.fti_numbered_type_vars[0];
  const SymbolType st = fused_function_type(in);
  ASSERT_EQ(st.st_args.size(), 2u);
  EXPECT_EQ(st.st_arity, 2);
  EXPECT_TRUE(std::holds_alternative<TB>(*st.st_args[0].at_type));
  ASSERT_EQ(st.st_vars.size(), 1u);
  EXPECT_EQ(st.st_vars[0].tv_name.id_name.str(), "a0");
  // Argument and result share one temporary, so both must refer to the single variable a0 listed
  // in st_vars.
  EXPECT_EQ(std::get<TV>(*st.st_args[1].at_type).tv_info_ptr, st.st_vars[0].tv_info_ptr);
  EXPECT_EQ(std::get<TV>(*st.st_result.at_type).tv_info_ptr, st.st_vars[0].tv_info_ptr);
  EXPECT_TRUE(st.st_context.empty());
  EXPECT_TRUE(arg_is_strict(0, st.st_args_strictness));
  EXPECT_FALSE(arg_is_strict(1, st.st_args_strictness));
  // The consumer's variable now stands for the new one, for the copy of its
  // body.
  const auto& bound = std::get<TVI_Type>(type_heaps.th_vars.readPtr(numbered.tv_info_ptr));
  EXPECT_EQ(std::get<TV>(*bound.type).tv_info_ptr, st.st_vars[0].tv_info_ptr);
}

TEST_F(FusedType, AConsumerDemandingUniquenessMakesTheProducersAttributeUnique) {
  // t0 bound to Int; the producer's argument and result carry the
  // attribute temporary 4, and the consumer demands a unique Int of it.
  const Type* int_t = int_type().at_type;
  FusedTypeInput in = input({int_t}, {{{at_temp(4, temp(0))}, NotStrict()}}, int_type());
  // Temporary 4 is in use, so the next free number is 5.
  in.fti_next_attr_nr = 5;
  in.fti_requirements.push_back(
      UniquenessRequirement{at_temp(4, temp(0)), AType{TypeAttribute(TA_Unique{}), int_t}, {}});
  const TypeVar numbered = in.fti_numbered_type_vars[0];
  const SymbolType st = fused_function_type(in);
  ASSERT_EQ(st.st_args.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<TB>(*st.st_args[0].at_type));
  // The requirement offers attribute 4 where unique is demanded, which forces 4 to unique. The
  // argument carries the same temporary, so it becomes unique too, and no attribute variable or
  // inequality is left for the final type.
  EXPECT_TRUE(std::holds_alternative<TA_Unique>(st.st_args[0].at_attribute));
  EXPECT_TRUE(st.st_vars.empty());
  EXPECT_TRUE(st.st_attr_vars.empty());
  EXPECT_TRUE(st.st_attr_env.empty());
  EXPECT_TRUE(std::holds_alternative<TB>(*std::get<TVI_Type>(type_heaps.th_vars.readPtr(numbered.tv_info_ptr)).type));
}

TEST_F(FusedType, AnUnsatisfiableRequirementIsAnInternalInconsistency) {
  // A non-unique Int offered where a unique one is demanded.
  const Type* int_t = int_type().at_type;
  FusedTypeInput in = input({int_t}, {{{int_type()}, NotStrict()}}, int_type());
  // The offered attribute is already fixed as multi. Unlike a temporary, it cannot be raised to
  // unique, so the requirement has no solution.
  in.fti_requirements.push_back(UniquenessRequirement{int_type(), AType{TypeAttribute(TA_Unique{}), int_t}, {}});
  EXPECT_EXIT(fused_function_type(in), ::testing::ExitedWithCode(255), "");
}

TEST_F(FusedType, AnAttributeTemporaryWithoutCoercionsBecomesAVariable) {
  FusedTypeInput in = input({nullptr}, {{{at_temp(3, temp(0))}, NotStrict()}}, at_temp(3, temp(0)));
  const SymbolType st = fused_function_type(in);
  const auto* u = std::get_if<TA_Var>(&st.st_args[0].at_attribute);
  ASSERT_NE(u, nullptr);
  // Temporary 3 occurs in the argument and in the result. Both must become the same variable,
  // listed once, or the type would lose the link between their uniqueness.
  EXPECT_EQ(std::get<TA_Var>(st.st_result.at_attribute).var().av_info_ptr, u->var().av_info_ptr);
  ASSERT_EQ(st.st_attr_vars.size(), 1u);
  EXPECT_EQ(st.st_attr_vars[0].av_info_ptr, u->var().av_info_ptr);
}

}  // namespace
}  // namespace ovc
