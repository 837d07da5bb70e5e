// Substitution, instantiation of type definitions, removal of strictness,
// traversals of type and attribute variables and names of generated
// functions.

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

// Substitution takes its bindings from the heap cells of the variables and not from a separate
// map. The helpers below write these cells directly, so each test sets up its bindings first and
// then substitutes.
class Substitution : public ::testing::Test, public test::TypeBuilder {
 protected:
  // Writing replaces whatever the cell held, so binding a variable again drops the earlier
  // binding.
  void bind(const TypeVar& v, const Type* t) { heaps.th_vars.writePtr(v.tv_info_ptr, TVI_Type{t}); }
  void bind(const AttributeVar& v, TypeAttribute a) { heaps.th_attrs.writePtr(v.av_info_ptr, AVI_Attr{std::move(a)}); }
  // Returns the success flag with the printed result. Readable names are given by order of
  // printing, so "a" in an expected text means the first variable left in the result, not the
  // variable called a.
  std::pair<bool, std::string> subst(const Type* t) {
    auto [ok, r] = substitute_type_vars(t, heaps, arena);
    return {ok, printed(*r, cAttributed)};
  }
};

TEST_F(Substitution, TypeTerms) {
  TypeVar a = var("a"), b = var("b"), c = var("c"), x = var("x"), y = var("y");
  bind(a, tv(b));
  bind(b, Int());
  bind(c, type(TempV{7}));
  // y is bound to an application that already has one argument, so applying y to b, which is bound
  // to Int, appends to it and gives "T Bool Int".
  bind(y, app("T", {Bool()}));
  // Int cannot be applied, so a constructor variable bound to it yields TE, printed "__", and
  // false. The flag reaches the enclosing application, yet its other arguments are still
  // substituted: "T __ Int". The TFA row expects b as a second variable and not Int, which shows
  // that a quantified type is left as it is. The same holds for the argument under TempCV.
  const std::pair<std::pair<bool, std::string>, std::pair<bool, std::string>> cases[] = {
      // One step only: a is bound to b, which is bound too.
      {subst(tv(a)), {true, "a"}},
      {subst(tv(x)), {true, "a"}},
      {subst(app("T", {tv(a), tv(b), tv(x)})), {true, "T a Int b"}},
      {subst(fun(tv(b), tv(b))), {true, "Int -> Int"}},
      {subst(type(TArrow1{multi(tv(b))})), {true, "((->)Int)"}},
      // A constructor variable bound to an application gets the argument.
      {subst(type(TConsVarApp{CV{y}, {multi(tv(b))}})), {true, "T Bool Int"}},
      {subst(type(TConsVarApp{CV{b}, {multi(Int())}})), {false, "__"}},
      {subst(app("T", {type(TConsVarApp{CV{b}, {multi(Int())}}), Int()})), {false, "T __ Int"}},
      {subst(type(TConsVarApp{CV{c}, {multi(tv(b))}})), {true, "a Int"}},
      {subst(type(TConsVarApp{CV{x}, {multi(tv(b))}})), {true, "a Int"}},
      {subst(type(TConsVarApp{TempCV{2}, {multi(tv(b))}})), {true, "a b"}},
      {subst(type(TFA{{ATypeVar{TA_Multi{}, a}}, tv(b)})), {true, "(A.a:b)"}},
      {subst(type(TempV{3})), {true, "a"}},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  // The arity of the applied constructor grows with the arguments.
  auto [ok, applied] = substitute_type_vars(type(TConsVarApp{CV{y}, {multi(tv(b))}}), heaps, arena);
  EXPECT_TRUE(ok);
  // The binding of y has arity 1 and one argument is added, so the symbol must record 2 to agree
  // with its argument list.
  EXPECT_EQ(std::get<TA>(*applied).type_symb.type_arity, 2);
  // TempCV applications and unchanged forms are the very nodes given.
  const Type* kept = type(TConsVarApp{TempCV{2}, {multi(tv(b))}});
  // Comparing addresses, not text, shows that no copy is made. The bound b below TempCV is not
  // replaced either, or the node could not be the same.
  EXPECT_EQ(substitute_type_vars(kept, heaps, arena).second, kept);
  const Type* basic = Int();
  EXPECT_EQ(substitute_type_vars(basic, heaps, arena).second, basic);
}

TEST_F(Substitution, Attributes) {
  AttributeVar u = attr_var("u"), v = attr_var("v"), w = attr_var("w");
  bind(u, TA_Unique{});
  bind(v, TA_Var{w});
  // index tells only which alternative the variant holds. That is enough here, since the expected
  // attributes carry no data.
  auto attr = [&](TypeAttribute a) { return substitute(a, heaps, arena).second.index(); };
  EXPECT_EQ(attr(TA_Var{u}), TypeAttribute(TA_Unique{}).index());
  // An unbound attribute variable turns into TA_Multi, and so does TA_None. The other fixed
  // attributes pass through unchanged.
  EXPECT_EQ(attr(TA_Var{w}), TypeAttribute(TA_Multi{}).index());
  EXPECT_EQ(attr(TA_None{}), TypeAttribute(TA_Multi{}).index());
  EXPECT_EQ(attr(TA_Unique{}), TypeAttribute(TA_Unique{}).index());
  EXPECT_EQ(attr(TA_Multi{}), TypeAttribute(TA_Multi{}).index());
  EXPECT_EQ(attr(TA_Anonymous{}), TypeAttribute(TA_Anonymous{}).index());
  // Inside an inequality only a binding to another variable counts.
  auto [ok, ineq] = substitute(AttrInequality{u, v}, heaps, arena);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(ineq.ai_demanded.av_info_ptr == u.av_info_ptr);
  EXPECT_TRUE(ineq.ai_offered.av_info_ptr == w.av_info_ptr);
  // The type variable is unbound here; the check concerns the attribute beside it, which takes the
  // binding of u.
  auto [ok2, at] = substitute(with(u, tv(var("a"))), heaps, arena);
  EXPECT_TRUE(ok2);
  EXPECT_TRUE(std::holds_alternative<TA_Unique>(at.at_attribute));
}

TEST_F(Substitution, ListsContextsCaseTypesAndPairs) {
  TypeVar a = var("a"), b = var("b");
  bind(a, Int());
  bind(b, Bool());
  // An empty list succeeds and stays empty.
  auto [ok, none] = substitute(std::vector<AType>{}, heaps, arena);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(none.empty());
  // b is bound to Bool, which takes no argument, so the second element fails. The first one is
  // still replaced by Int, and the flag covers the list as a whole.
  auto [ok1, list] = substitute(std::vector<AType>{multi(tv(a)), multi(type(TConsVarApp{CV{b}, {multi(Int())}}))},
                                heaps, arena);
  EXPECT_FALSE(ok1);
  EXPECT_EQ(printed(list, 0), "Int __");
  TypeContext eq = context("Eq", {tv(a), tv(b)});
  auto [ok2, ctx] = substitute(eq, heaps, arena);
  EXPECT_TRUE(ok2);
  EXPECT_EQ(printed(ctx, 0), "Eq Int Bool");
  // The case type has two constructor entries, the second without arguments. Pattern, result and
  // constructor types are all substituted from the same bindings, which the joined text
  // "IntBoolInt" checks in that order.
  CaseType ct{multi(tv(a)), multi(tv(b)), {{multi(tv(a))}, {}}};
  auto [ok3, ct2] = substitute_case_type(ct, heaps, arena);
  EXPECT_TRUE(ok3);
  EXPECT_EQ(printed(ct2.ct_pattern_type, 0) + printed(ct2.ct_result_type, 0) + printed(ct2.ct_cons_types[0], 0),
            "IntBoolInt");
  // One flag stands for both the arguments and the result.
  auto [ok4, args, result] = substitute_with_type_heaps(std::vector<AType>{multi(tv(a))}, multi(tv(b)), heaps, arena);
  EXPECT_TRUE(ok4);
  EXPECT_EQ(printed(args, 0) + printed(result, 0), "IntBool");
}

TEST_F(Substitution, SimplifyTypeApplication) {
  TypeVar a = var("a");
  auto apply = [&](const Type* t, std::vector<AType> args) {
    auto [ok, r] = simplifyTypeApplication(t, args, arena);
    return std::make_pair(ok, printed(*r, 0));
  };
  const Type* T_x = app("T", {Int()});
  auto [ok, r] = simplifyTypeApplication(T_x, {multi(Bool()), multi(Bool())}, arena);
  EXPECT_TRUE(ok);
  // One argument was present and two are added, so the recorded arity is 3.
  EXPECT_EQ(std::get<TA>(*r).type_symb.type_arity, 3);
  // TArrow takes one argument to become TArrow1, or two to become a function type. TArrow1 takes
  // exactly one more: with none or two the answer is false with TE. Basic types and complete
  // function types cannot be applied and fail in the same way.
  const std::pair<std::pair<bool, std::string>, std::pair<bool, std::string>> cases[] = {
      {apply(T_x, {multi(Bool()), multi(Bool())}), {true, "T Int Bool Bool"}},
      {apply(type(TAS{symb("S", 1), {multi(Int())}, Strict(1)}), {multi(Bool())}), {true, "S Int Bool"}},
      {apply(type(TConsVarApp{CV{a}, {multi(Int())}}), {multi(Bool())}), {true, "a Int Bool"}},
      {apply(tv(a), {multi(Int())}), {true, "a Int"}},
      {apply(type(TArrow{}), {multi(Int())}), {true, "((->)Int)"}},
      {apply(type(TArrow{}), {multi(Int()), multi(Bool())}), {true, "Int -> Bool"}},
      {apply(type(TArrow1{multi(Int())}), {multi(Bool())}), {true, "Int -> Bool"}},
      {apply(type(TArrow1{multi(Int())}), {}), {false, "__"}},
      {apply(type(TArrow1{multi(Int())}), {multi(Int()), multi(Int())}), {false, "__"}},
      {apply(Int(), {multi(Int())}), {false, "__"}},
      {apply(fun(Int(), Int()), {multi(Int())}), {false, "__"}},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  // For these two an empty argument list has no matching rule, so the process stops, whereas
  // TArrow1 with an empty list reports false. The calls run in a child for that reason.
  for (const Type* t : {type(TArrow{}), type(TE{})}) {
    test::ChildResult child = test::runInChild([&] { simplifyTypeApplication(t, {}, arena); });
    EXPECT_EQ(child.err, "Run time error, rule 'simplifyTypeApplication' in module 'typesupport' does not match\n");
    EXPECT_EQ(child.status, 255);
  }
}

TEST_F(Substitution, InstantiationOfTypeDefinitions) {
  // A a :== [u:a] with root attribute u, instantiated at *Int.
  TypeVar a = var("a");
  AttributeVar u = attr_var("u"), r = attr_var("r");
  std::vector<ATypeVar> formal{ATypeVar{TA_Var{u}, a}};
  const Type* rhs = predef("_List", {});
  // The element types carry different attribute variables so that one printed text shows both
  // bindings: u comes from the formal argument and r from the root attribute.
  rhs = type(TA{symb("_List", 1, 1), {with(u, tv(a)), with(r, tv(a))}});
  // r is matched with TA_Multi and the formal u:a with *Int. The first element becomes *Int
  // through u, the second plain Int through r. The three checks after the print show that all of
  // these cells are emptied again before the call returns.
  auto [ok, t] = substituteType(TA_Var{r}, TA_Multi{}, formal, {unique(Int())}, rhs, heaps, arena);
  EXPECT_TRUE(ok);
  EXPECT_EQ(printed(*t, cAttributed), "[*Int,Int]");
  EXPECT_TRUE(std::holds_alternative<AVI_Empty>(heaps.th_attrs.readPtr(u.av_info_ptr)));
  EXPECT_TRUE(std::holds_alternative<AVI_Empty>(heaps.th_attrs.readPtr(r.av_info_ptr)));
  EXPECT_TRUE(std::holds_alternative<TVI_Empty>(heaps.th_vars.readPtr(a.tv_info_ptr)));
  // No arguments and a fixed root attribute: whatever is bound already holds.
  TypeVar b = var("b");
  bind(b, Bool());
  // With no formal arguments and TA_Unique as the root there is nothing to bind. The binding of b
  // made just above is used for the right-hand side and is still there afterwards, so this call
  // does not clear it.
  auto [ok2, t2] = substituteType(TA_Unique{}, TA_Multi{}, {}, {}, app("T", {tv(b)}), heaps, arena);
  EXPECT_TRUE(ok2);
  EXPECT_EQ(printed(*t2, 0), "T Bool");
  EXPECT_TRUE(std::holds_alternative<TVI_Type>(heaps.th_vars.readPtr(b.tv_info_ptr)));
  // The first pair wins when a variable is bound twice.
  fold_st2(TA_Multi{}, TA_Multi{}, {ATypeVar{TA_Multi{}, a}, ATypeVar{TA_Multi{}, a}}, {multi(Int()), multi(Bool())},
           heaps);
  EXPECT_TRUE(std::holds_alternative<TB>(*std::get<TVI_Type>(heaps.th_vars.readPtr(a.tv_info_ptr)).type));
  EXPECT_EQ(printed(*std::get<TVI_Type>(heaps.th_vars.readPtr(a.tv_info_ptr)).type, 0), "Int");
  // fold_st2 leaves its bindings in the heap, so a caller has to follow it with this call, giving
  // the same root attribute and formal arguments.
  clear_type_def_arg_infos(TA_Multi{}, {ATypeVar{TA_Multi{}, a}}, heaps);
  EXPECT_TRUE(std::holds_alternative<TVI_Empty>(heaps.th_vars.readPtr(a.tv_info_ptr)));
}

TEST_F(Substitution, ArgumentListsOfDifferentLengthStop) {
  TypeVar a = var("a"), b = var("b");
  std::vector<ATypeVar> two{ATypeVar{TA_Multi{}, a}, ATypeVar{TA_Multi{}, b}};
  // "First" in the messages refers to the formal list and "second" to the actual one. Three actual
  // types for two variables give the second message, and a single one gives the first. Both stop
  // the process, so callers must pass lists of equal length.
  test::ChildResult more_actual = test::runInChild(
      [&] { fold_st2(TA_Multi{}, TA_Multi{}, two, {multi(Int()), multi(Int()), multi(Int())}, heaps); });
  EXPECT_EQ(more_actual.err, "fold_st2: second argument list contains more elements");
  EXPECT_EQ(more_actual.status, 255);
  test::ChildResult more_formal =
      test::runInChild([&] { fold_st2(TA_Multi{}, TA_Multi{}, two, {multi(Int())}, heaps); });
  EXPECT_EQ(more_formal.err, "fold_st2: first argument list contains more elements");
  EXPECT_EQ(more_formal.status, 255);
}

TEST_F(Substitution, BindInstances) {
  TypeVar a = var("a"), f = var("f"), g = var("g");
  bindInstances(tv(a), Int(), heaps.th_vars, arena);
  // a is already bound to Int. Binding it to Bool neither stops nor overwrites, so the first
  // instance is kept and a conflict goes unreported.
  bindInstances(tv(a), Bool(), heaps.th_vars, arena);
  EXPECT_EQ(printed(*std::get<TVI_Type>(heaps.th_vars.readPtr(a.tv_info_ptr)).type, 0), "Int");
  TypeVar b = var("b");
  // The symbols T and U differ and one side is a TAS, yet the arguments are matched and b is bound
  // to Bool. The function compares shapes and not symbol names, so the caller must know that the
  // two types belong together.
  bindInstances(app("T", {tv(b)}), type(TAS{symb("U", 1), {multi(Bool())}, Strict(1)}), heaps.th_vars, arena);
  EXPECT_EQ(printed(*std::get<TVI_Type>(heaps.th_vars.readPtr(b.tv_info_ptr)).type, 0), "Bool");
  // A constructor variable is bound to the other one as an ordinary TV type, which is why the
  // binding can be read back with std::get<TV>.
  bindInstances(type(TConsVarApp{CV{f}, {}}), type(TConsVarApp{CV{g}, {}}), heaps.th_vars, arena);
  EXPECT_TRUE(std::get<TV>(*std::get<TVI_Type>(heaps.th_vars.readPtr(f.tv_info_ptr)).type).tv_info_ptr ==
              g.tv_info_ptr);
  struct Case {
    const Type* pattern;
    const Type* instance;
    const char* rule;
  };
  // Argument lists of unequal length, one against two, reach a different rule from types whose
  // forms do not fit. A TFA or a TempV as the pattern has no rule, not even against a plain
  // variable or a basic type.
  const Case cases[] = {
      {app("T", {tv(a)}), Int(), "bindInstances;224"},
      {app("T", {tv(a)}), app("T", {Int(), Int()}), "bindInstances;424"},
      {type(TFA{{}, tv(a)}), tv(a), "bindInstances;224"},
      {type(TempV{1}), Int(), "bindInstances;224"},
  };
  for (const Case& c : cases) {
    // The child isolates the stop, so the loop can go on to the next pattern.
    test::ChildResult r = test::runInChild([&] { bindInstances(c.pattern, c.instance, heaps.th_vars, arena); });
    EXPECT_EQ(r.err, std::string("Run time error, rule '") + c.rule + "' in module 'typesupport' does not match\n");
    EXPECT_EQ(r.status, 255);
  }
}

TEST_F(Substitution, BindTypeVarsAndInstances) {
  // id :: a -> a matched against Int -> Int rewrites the recorded types.
  TypeVar a = var("a");
  AttributeVar u = attr_var("u");
  SymbolType pattern = symbol_type({with(u, tv(a))}, multi(tv(a)));
  // The pattern has to list its variables here, besides using them in its argument and result
  // types.
  pattern.st_vars = {a};
  pattern.st_attr_vars = {u};
  SymbolType instance = symbol_type({multi(Int())}, multi(Int()));
  // The cell starts with TVI_Used, not empty. The check for TVI_Type after the call shows that
  // this content does not keep a from being bound.
  heaps.th_vars.writePtr(a.tv_info_ptr, TVI_Used{});
  ExpressionHeap expr_heap;
  // One cell for each of the three kinds of recorded type, all of them mentioning a, so each must
  // come back with Int in its place.
  ExprInfoPtr let = expr_heap.newPtr(ExprInfo(EI_LetType{{multi(tv(a))}}));
  ExprInfoPtr dict = expr_heap.newPtr(ExprInfo(EI_DictionaryType{app("T", {tv(a)})}));
  ExprInfoPtr cas = expr_heap.newPtr(ExprInfo(EI_CaseType{CaseType{multi(tv(a)), multi(tv(a)), {{multi(tv(a))}}}}));
  // The argument pair binds a to Int, and the types held in the given expression cells are
  // rewritten where they stand. That is why the results are read back through the same pointers.
  bind_type_vars_and_instances(pattern, instance, {let, dict, cas}, heaps, expr_heap, arena);
  EXPECT_EQ(printed(std::get<EI_LetType>(expr_heap.readPtr(let)).types, 0), "Int");
  EXPECT_EQ(printed(*std::get<EI_DictionaryType>(expr_heap.readPtr(dict)).type, 0), "T Int");
  EXPECT_EQ(printed(std::get<EI_CaseType>(expr_heap.readPtr(cas)).type->ct_cons_types[0], 0), "Int");
  // The bindings stay.
  EXPECT_TRUE(std::holds_alternative<TVI_Type>(heaps.th_vars.readPtr(a.tv_info_ptr)));
  // A cell without a recorded type matches no case, so the list passed in may hold only pointers
  // to the three kinds used above.
  ExprInfoPtr other = expr_heap.newPtr(ExprInfo(EI_Empty{}));
  test::ChildResult r =
      test::runInChild([&] { bind_type_vars_and_instances(pattern, instance, {other}, heaps, expr_heap, arena); });
  EXPECT_EQ(r.err,
            "Run time error, rule '<case expression> [line: 0];58711;554' in module 'typesupport' does not match\n");
  EXPECT_EQ(r.status, 255);
}

TEST_F(Substitution, RemovalOfStrictness) {
  TypeVar a = var("a");
  const Type* plain = app("T", {tv(a)});
  SymbolType lazy = symbol_type({multi(plain)}, multi(tv(a)));
  // With nothing to remove the flag is false and the argument keeps its node.
  auto [c1, s1] = strip_symbol_type_strictness(lazy, arena);
  EXPECT_FALSE(c1);
  EXPECT_EQ(s1.st_args[0].at_type, plain);

  SymbolType strict_arg = lazy;
  // Strictness sits on the symbol type alone here. The flag becomes true and the strictness is
  // cleared, but the argument types need no copy.
  strict_arg.st_args_strictness = Strict(1);
  auto [c2, s2] = strip_symbol_type_strictness(strict_arg, arena);
  EXPECT_TRUE(c2);
  EXPECT_TRUE(s2.st_args_strictness == NotStrict());
  EXPECT_EQ(s2.st_args[0].at_type, plain);

  // A strict zero word counts as no strict position.
  SymbolType zero = lazy;
  zero.st_args_strictness = Strict(0);
  EXPECT_FALSE(strip_symbol_type_strictness(zero, arena).first);

  const Type* strict_inner = type(TAS{symb("S", 1), {unique(tv(a))}, Strict(1)});
  // The strict S lies below a plain T, so removal has to rebuild both levels. The inner TAS
  // becomes a TA, and cAnnotated prints no "!". The unique attribute of its argument survives, and
  // the result type, which has nothing strict in it, keeps its node.
  SymbolType nested = symbol_type({multi(app("T", {strict_inner}))}, multi(tv(a)));
  auto [c3, s3] = strip_symbol_type_strictness(nested, arena);
  EXPECT_TRUE(c3);
  EXPECT_EQ(printed(s3, cAnnotated | cAttributed), "(T (S *a)) -> a");
  EXPECT_TRUE(std::holds_alternative<TA>(*std::get<TA>(*s3.st_args[0].at_type).type_args[0].at_type));
  EXPECT_EQ(s3.st_result.at_type, nested.st_result.at_type);

  const Type* quantified = type(TFA{{}, strict_inner});
  // The body below the quantifier contains a strict argument, but a TFA is not entered and counts
  // as unchanged.
  EXPECT_FALSE(strip_type_strictness(quantified, arena).first);
  // The arguments of a constructor variable are rebuilt without strictness, and its head remains a
  // CV.
  auto [c4, t4] = strip_type_strictness(type(TConsVarApp{CV{a}, {multi(strict_inner)}}), arena);
  EXPECT_TRUE(c4);
  EXPECT_TRUE(std::holds_alternative<CV>(std::get<TConsVarApp>(*t4).cons_var));
  // A TAS with no strict position still counts as a change, because the node itself is replaced by
  // a TA. A zero word on a symbol type, by contrast, gave false above.
  auto [c5, t5] = strip_type_strictness(type(TAS{symb("S", 1), {multi(Int())}, NotStrict()}), arena);
  EXPECT_TRUE(c5);
  EXPECT_TRUE(std::holds_alternative<TA>(*t5));
}

// Only the builder is needed here; the traversals take their action as a function argument.
class Traversal : public ::testing::Test, public test::TypeBuilder {};

TEST_F(Traversal, TypeVariablesInOrder) {
  TypeVar a = var("a"), b = var("b"), c = var("c"), f = var("f"), q = var("q");
  AttributeVar u = attr_var("u");
  // (T u:a [b]) -> (f c a) -> (A.q: q -> Int)
  const Type* t = fun(multi(app("T", {with(u, tv(a)), multi(predef("_List", {tv(b)}))})),
                      multi(fun(type(TConsVarApp{CV{f}, {multi(tv(c)), multi(tv(a))}}),
                                type(TFA{{ATypeVar{TA_Multi{}, q}}, fun(tv(q), Int())}))));
  std::string seen;
  // The function receives the attribute together with the variable, and the text notes "u" only
  // when that attribute is a TA_Var. Types are walked from left to right, but the arguments of a
  // constructor variable come before its head: c and a are seen before f. q appears once, from the
  // body and not from the quantifier list.
  performOnTypeVars(
      [&](const TypeAttribute& attr, const TypeVar& v) {
        seen += v.tv_name.id_name.str();
        seen += std::holds_alternative<TA_Var>(attr) ? "u " : " ";
      },
      multi(t));
  EXPECT_EQ(seen, "au b c a f q ");
  std::string none;
  // A variable that is the whole body of a TFA is not passed on, though q inside the function type
  // above was. Basic types contribute nothing.
  performOnTypeVars([&](const TypeAttribute&, const TypeVar& v) { none += v.tv_name.id_name.str(); },
                    std::vector<AType>{multi(Int()), multi(type(TFA{{ATypeVar{TA_Multi{}, q}}, tv(q)}))});
  EXPECT_EQ(none, "");
  std::string pair;
  // For a pair the list is walked first and the single type after it.
  performOnTypeVars([&](const TypeAttribute&, const TypeVar& v) { pair += v.tv_name.id_name.str(); },
                    std::make_pair(std::vector<AType>{multi(tv(a)), multi(tv(b))}, multi(tv(c))));
  EXPECT_EQ(pair, "abc");
  // A TempCV as the head has no rule, even with no arguments, and ends the process.
  test::ChildResult r = test::runInChild([&] {
    performOnTypeVars([](const TypeAttribute&, const TypeVar&) {}, multi(type(TConsVarApp{TempCV{1}, {}})));
  });
  EXPECT_EQ(r.err, "Run time error, rule 'performOnTypeVars;39' in module 'typesupport' does not match\n");
  EXPECT_EQ(r.status, 255);
}

TEST_F(Traversal, AttributeVariablesAndTheirNumbering) {
  AttributeVar u = attr_var("u"), v = attr_var("v"), w = attr_var("w"), x = attr_var("x");
  TypeVar f = var("f"), q = var("q");
  // u:(v:a -> w:b), then x on a TFA body; the head of :@: and the quantifier
  // list are not visited.
  std::vector<AType> args{with(u, fun(with(v, tv(var("a"))), with(w, tv(var("b"))))),
                          multi(type(TFA{{ATypeVar{TA_Var{u}, q}}, type(TConsVarApp{CV{f}, {with(x, tv(q))}})}))};
  AttrVarNumbering numbering;
  // The walk meets u before the v and w inside it, then x, and finally v again in the result. v
  // already has its number by then, so the four variables take 0 to 3 and next stands at 4.
  performOnAttrVars([&](const AttributeVar& av) { assign_number_to_unencountered_attr_var(av, numbering, heaps.th_attrs); },
                    std::make_pair(args, with(v, Int())));
  EXPECT_EQ(numbering.next, 4);
  ASSERT_EQ(numbering.numbered.size(), 4u);
  // New variables are put at the front of the list, so the last one found, x, is first.
  EXPECT_TRUE(numbering.numbered[0].av_info_ptr == x.av_info_ptr);
  auto number = [&](const AttributeVar& av) {
    // The number lives in the heap cell as a TA_TempVar. Reading a cell that holds anything else
    // makes std::get throw.
    return std::get<TA_TempVar>(std::get<AVI_Attr>(heaps.th_attrs.readPtr(av.av_info_ptr)).attribute).number;
  };
  EXPECT_EQ(number(u), 0);
  EXPECT_EQ(number(v), 1);
  EXPECT_EQ(number(w), 2);
  EXPECT_EQ(number(x), 3);
  // The third argument is the answer so far: once true it stays true, as the third check shows
  // with two numbered variables. Otherwise one variable without a number, like fresh, is enough.
  EXPECT_FALSE(inequality_has_unnumbered_var(u, v, false, heaps.th_attrs));
  AttributeVar fresh = attr_var("y");
  EXPECT_TRUE(inequality_has_unnumbered_var(u, fresh, false, heaps.th_attrs));
  EXPECT_TRUE(inequality_has_unnumbered_var(u, v, true, heaps.th_attrs));
  // The cells must be emptied after use, since a number left in them makes a later numbering treat
  // the variable as already seen.
  for (const AttributeVar& av : numbering.numbered) initializeToAVI_Empty(av, heaps.th_attrs);
  EXPECT_TRUE(std::holds_alternative<AVI_Empty>(heaps.th_attrs.readPtr(u.av_info_ptr)));
  // No attribute variables: nothing numbered.
  AttrVarNumbering empty;
  performOnAttrVars([&](const AttributeVar& av) { assign_number_to_unencountered_attr_var(av, empty, heaps.th_attrs); },
                    multi(app("T", {Int()})));
  EXPECT_EQ(empty.next, 0);
  // A root variable counts as a variable.
  std::string roots;
  // This overload takes a single AType, and its own attribute is visited even though Int contains
  // none.
  performOnAttrVars([&](const AttributeVar& av) { roots += av.av_name.id_name.str(); }, AType{TA_RootVar{w}, Int()});
  EXPECT_EQ(roots, "w");
}

TEST_F(Traversal, CollectionOfUnencounteredVariables) {
  TypeVar a = var("a"), b = var("b");
  // A leftover TVI_Type must not hide the variable: a still counts as not encountered, and its
  // cell is then overwritten with TVI_Used.
  heaps.th_vars.writePtr(a.tv_info_ptr, TVI_Type{Int()});
  // a -> b -> a
  AType t = multi(fun(tv(a), fun(tv(b), tv(a))));
  // Variables are added at the front, so b, found second, precedes a. The second a finds TVI_Used
  // in its cell and is skipped. The marks stay after the call, so another collection over these
  // variables would not find them until the cells are reset.
  std::vector<TypeVar> found = collect_unencountered_type_vars(t, heaps.th_vars);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_TRUE(found[0].tv_info_ptr == b.tv_info_ptr);
  EXPECT_TRUE(found[1].tv_info_ptr == a.tv_info_ptr);
  EXPECT_TRUE(std::holds_alternative<TVI_Used>(heaps.th_vars.readPtr(a.tv_info_ptr)));
  EXPECT_TRUE(collect_unencountered_type_vars(multi(Int()), heaps.th_vars).empty());
  AttributeVar u = attr_var("u");
  // The same attribute variable on two elements gives one entry.
  std::vector<AttributeVar> attrs =
      collect_unencountered_attr_vars(std::vector<AType>{with(u, Int()), with(u, Bool())}, heaps.th_attrs);
  ASSERT_EQ(attrs.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<AVI_Used>(heaps.th_attrs.readPtr(u.av_info_ptr)));
  test::ChildResult r = test::runInChild([&] {
    std::vector<TypeVar> acc;
    // TVI_Forward is not among the contents the function accepts, so it stops without deciding
    // whether a is new.
    heaps.th_vars.writePtr(a.tv_info_ptr, TVI_Forward{1});
    accum_unencountered_type_var(a, acc, heaps.th_vars);
  });
  EXPECT_EQ(r.err, "Run time error, rule '<case expression> [line: 0];196211;557' in module 'typesupport' does not match\n");
}

TEST(GeneratedNames, Split) {
  struct Case {
    const char* name;
    const char* kind;
    int32_t line;
  };
  // The text before the first ";" gives the kind, the text after it, up to a further ";" or the
  // end, the line. "_c" is a case while a bare "c" is a comprehension, and "cxy" still counts as
  // one. A line field that is empty or not a number, as in "_g;;4" and "_f;x2", gives 0; a leading
  // sign is accepted, so "-3" gives -3 and "+8" gives 8.
  const Case cases[] = {
      {"_c;12;7", "case", 12}, {"\\;7", "lambda", 7},   {"c;40;3", "comprehension", 40},
      {"g;5", "generator", 5}, {"_if;9;1", "if", 9},    {"_g;;4", "guard", 0},
      {"_f;x2", "filter", 0},  {"cxy;-3", "comprehension", -3}, {"_c;+8", "case", 8},
  };
  for (const Case& c : cases) {
    Optional<GeneratedName> split = split_generated_name(c.name);
    // ASSERT_TRUE ends the test before an empty optional is dereferenced, and the streamed name
    // tells which case it was.
    ASSERT_TRUE(split.has_value()) << c.name;
    EXPECT_EQ(split->kind(), c.kind) << c.name;
    EXPECT_EQ(split->line, c.line) << c.name;
  }
  // Without a ";" the name is not a generated one and no value is returned.
  EXPECT_FALSE(split_generated_name("plain").has_value());
  // An unknown prefix stops only when its kind is asked for.
  Optional<GeneratedName> odd = split_generated_name("_x;3");
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->line, 3);
  test::ChildResult r = test::runInChild([&] { (void)odd->kind(); });
  EXPECT_EQ(r.err, "fatal error 21 in typesupport");
  EXPECT_EQ(r.status, 255);
  // An empty prefix is treated like an unknown one.
  test::ChildResult empty = test::runInChild([] { (void)generated_function_kind(""); });
  EXPECT_EQ(empty.err, "fatal error 21 in typesupport");
}

// The attribute mapping: every AType of a type passes the function, parts
// that do not change are shared, and the strictness of argument types goes
// when one of them changes.
TEST_F(Substitution, AttributeMappings) {
  TypeVar a = var("a");
  // The types carry one unique attribute, on Int, and otherwise multi ones, so the mapping share
  // below changes exactly one place.
  const Type* t = app("T", {multi(tv(a)), AType{TypeAttribute(TA_Unique{}), Int()}});
  const Type* f = type(TFun{multi(t), multi(Bool())});
  // An empty optional means "leave this attribute". A mapping reports a change by returning a
  // value, as share does for TA_Unique.
  const AttributeMapping keep = [](const TypeAttribute&) { return std::optional<TypeAttribute>(); };
  const AttributeMapping share = [](const TypeAttribute& attr) {
    return std::holds_alternative<TA_Unique>(attr) ? std::optional<TypeAttribute>(TA_Multi{})
                                                   : std::optional<TypeAttribute>();
  };
  // An unchanged type comes back as the node that went in, with false.
  EXPECT_EQ(map_type_attributes(keep, f, arena), std::make_pair(false, f));
  auto [changed, mapped] = map_type_attributes(share, f, arena);
  EXPECT_TRUE(changed);
  EXPECT_EQ(printed(*mapped, cAttributed), "T a Int -> Bool");
  // The change lies in the argument half, so the result half keeps its node.
  EXPECT_EQ(std::get<TFun>(*mapped).res_type.at_type, std::get<TFun>(*f).res_type.at_type);

  const std::vector<AType> args{multi(Int()), multi(t)};
  const StrictnessList strict = first_n_strict(2);
  const MappedArgTypes kept = map_atypes_with_strictness(keep, args, strict, arena);
  EXPECT_FALSE(kept.changed);
  EXPECT_TRUE(arg_is_strict(1, kept.strictness));
  // Only the second argument changes, by way of the unique Int inside t. The first keeps its type
  // node, yet it loses its strictness as well, because the strictness of the whole list is
  // dropped.
  const MappedArgTypes changed_args = map_atypes_with_strictness(share, args, strict, arena);
  EXPECT_TRUE(changed_args.changed);
  EXPECT_EQ(changed_args.args[0].at_type, args[0].at_type);
  EXPECT_FALSE(arg_is_strict(0, changed_args.strictness));
}

TEST(CoercionTrees, FromAttributeInequalities) {
  // Each demanded number is recorded with its offered one and back.
  const Coercions c = coercions_from_attr_inequalities(5, {AttrCoercion{2, 3}, AttrCoercion{4, 3}});
  ASSERT_EQ(c.coer_demanded.size(), 5u);
  EXPECT_EQ(flattenCoercionTree(c.coer_demanded[3]).size(), 2u);
  EXPECT_EQ(flattenCoercionTree(c.coer_offered[2]), std::vector<int32_t>{3});
  EXPECT_EQ(flattenCoercionTree(c.coer_offered[4]), std::vector<int32_t>{3});
  EXPECT_TRUE(flattenCoercionTree(c.coer_demanded[2]).empty());
}

}  // namespace
}  // namespace ovc
