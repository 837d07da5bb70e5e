// Coercion trees, final function types, equivalence with a specification,
// implication of attribute inequalities, and the tidy-up and check of
// derived function types.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "type_builders.h"
#include "typesupport/typesupport.h"

namespace ovc {
namespace {

using test::printed;
using Keys = std::vector<int32_t>;

CoercionTree tree_of(std::initializer_list<int32_t> keys) {
  CoercionTree t;
  for (int32_t k : keys) t = insert(k, t).second;
  return t;
}

const CT_Node& node(const CoercionTree& t) { return ct_get<CT_Node>(t); }

void expect_stop(const std::function<void()>& body, const std::string& err) {
  test::ChildResult r = test::runInChild(body);
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.status, 255);
}

std::string rule(const std::string& name, const std::string& module = "typesupport") {
  return "Run time error, rule '" + name + "' in module '" + module + "' does not match\n";
}

TEST(CoercionTrees, InsertRemoveAndFlatten) {
  CoercionTree t = tree_of({5, 3, 8, 2, 4, 9});
  EXPECT_EQ(flattenCoercionTree(t), (Keys{2, 3, 4, 5, 8, 9}));
  auto [again, same] = insert(4, t);
  EXPECT_FALSE(again);
  EXPECT_EQ(flattenCoercionTree(same), flattenCoercionTree(t));
  // Removing the root: its left subtree takes its place and the right
  // subtree hangs below the left subtree's largest key.
  CoercionTree r = removeNode(5, t);
  EXPECT_EQ(node(r).key, 3);
  EXPECT_EQ(node(node(r).right.get()).key, 4);
  EXPECT_EQ(node(node(node(r).right.get()).right.get()).key, 8);
  EXPECT_EQ(flattenCoercionTree(r), (Keys{2, 3, 4, 8, 9}));
  EXPECT_EQ(flattenCoercionTree(removeNode(7, t)), flattenCoercionTree(t));
  EXPECT_TRUE(ct_holds<CT_Empty>(removeNode(7, CoercionTree{})));
  EXPECT_EQ(flattenCoercionTree(removeNode(2, r)), (Keys{3, 4, 8, 9}));
  EXPECT_TRUE(flattenCoercionTree(CoercionTree{}).empty());
  EXPECT_TRUE(flattenCoercionTree(CoercionTree(CT_Unique{})).empty());
  CoercionTrees trees{CT_NonUnique{}, tree_of({1})};
  EXPECT_TRUE(flatten_coercion_tree_at(0, trees).empty());
  EXPECT_TRUE(ct_holds<CT_Empty>(trees[0]));
  EXPECT_EQ(flatten_coercion_tree_at(1, trees), (Keys{1}));
  Coercions none = new_coercions(0);
  EXPECT_TRUE(none.coer_demanded.empty() && none.coer_offered.empty());
  Coercions c = new_coercions(3);
  add_attribute_coercion(0, 2, c);
  add_attribute_coercion(0, 2, c);
  remove_inequality(0, 2, c);
  EXPECT_TRUE(flattenCoercionTree(c.coer_demanded[0]).empty());
  EXPECT_TRUE(flattenCoercionTree(c.coer_offered[2]).empty());
}

TEST(CoercionTrees, MarkersAndIndexesStop) {
  expect_stop([] { removeNode(1, CoercionTree(CT_Unique{})); }, rule("removeNode"));
  expect_stop([] { rightInsert(CoercionTree(CT_Existential{}), CoercionTree{}); }, rule("rightInsert;155"));
  expect_stop([] { insert(1, CoercionTree(CT_NonUnique{})); }, rule("insert;53", "unitype"));
  expect_stop(
      [] {
        Coercions c = new_coercions(2);
        add_attribute_coercion(0, 5, c);
      },
      "Run Time Error: index out of range\n");
  expect_stop([] { copy_coercions_eliminating_vars(CoercionTrees(2), {3}); }, "Run Time Error: index out of range\n");
}

TEST(CoercionTrees, CopyEliminatingVariables) {
  auto keys = [](const CoercionTrees& a) {
    std::vector<Keys> out;
    for (const CT_Slot& t : a) out.push_back(flattenCoercionTree(t));
    return out;
  };
  CoercionTrees relation{tree_of({2}), tree_of({0}), tree_of({1, 0}), CT_Unique{}};
  Coercions copy = copy_coercions_eliminating_vars(relation, {});
  EXPECT_EQ(keys(copy.coer_demanded), (std::vector<Keys>{{2}, {0}, {0, 1}, {}}));
  EXPECT_EQ(keys(copy.coer_offered), (std::vector<Keys>{{1, 2}, {2}, {0}, {}}));
  CoercionTrees chain{CoercionTree{}, tree_of({0}), tree_of({1})};
  Coercions eliminated = copy_coercions_eliminating_vars(chain, {1});
  EXPECT_EQ(keys(eliminated.coer_demanded), (std::vector<Keys>{{}, {}, {0}}));
  EXPECT_EQ(keys(eliminated.coer_offered), (std::vector<Keys>{{2}, {}, {}}));
  Coercions untouched = copy_coercions_eliminating_vars(chain, {});
  EXPECT_EQ(keys(copy_coercions_eliminating_vars(CoercionTrees{CoercionTree{}, tree_of({0}), CoercionTree{}}, {2})
                     .coer_demanded),
            (std::vector<Keys>{{}, {0}, {}}));
  // 0 demands 1 and 1 demands 0: eliminating 1 leaves 0 demanding itself.
  Coercions loop = copy_coercions_eliminating_vars(CoercionTrees{tree_of({1}), tree_of({0})}, {1});
  EXPECT_EQ(keys(loop.coer_demanded), (std::vector<Keys>{{0}, {}}));
  EXPECT_EQ(keys(loop.coer_offered), (std::vector<Keys>{{0}, {}}));
  EXPECT_EQ(keys(untouched.coer_demanded), keys(chain));
}

// An environment of a few slots is a vector stamped by rounds, a large one
// a hash table of the entries met; both must read the value between uses
// for every entry not written since the last assign, whatever an earlier
// round left in the room, and keep a reference valid while others are
// asked for.
TEST(NumberedEnvironments, EveryAssignClearsEveryEntryAtAnySize) {
  struct Case {
    size_t size;
    size_t regrown;
  };
  for (const Case c : {Case{8, 8}, Case{8, 40}, Case{1024, 1024}, Case{1025, 8}, Case{4000, 5000}}) {
    SCOPED_TRACE(c.size);
    AttributeEnv env(c.size, TypeAttribute(TA_None{}));
    const auto last = static_cast<int32_t>(c.size - 1);
    TypeAttribute& first = env.entry(0);
    first = TA_Multi{};
    env.entry(last) = TA_Unique{};
    // The first reference still names entry 0 after another was made.
    first = TA_TempVar{7};
    const AttributeEnv& read = env;
    EXPECT_TRUE(std::holds_alternative<TA_TempVar>(read.entry(0)));
    EXPECT_TRUE(std::holds_alternative<TA_Unique>(read.entry(last)));
    EXPECT_TRUE(std::holds_alternative<TA_None>(read.entry(last / 2)));

    env.forget();
    env.assign(c.regrown, TypeAttribute(TA_Multi{}));
    EXPECT_EQ(env.size(), c.regrown);
    size_t visited = 0;
    for (const TypeAttribute& a : read) {
      EXPECT_TRUE(std::holds_alternative<TA_Multi>(a));
      ++visited;
    }
    // A vector visits all its slots, a table only the entries met: none.
    EXPECT_TRUE(visited == c.regrown || visited == 0);
    for (int32_t n : {0, last, static_cast<int32_t>(c.regrown - 1)})
      if (static_cast<size_t>(n) < c.regrown) {
        EXPECT_TRUE(std::holds_alternative<TA_Multi>(read.entry(n)));
        EXPECT_TRUE(std::holds_alternative<TA_Multi>(env.entry(n)));
      }
  }
}

class FinalTypes : public ::testing::Test, public test::TypeBuilder {
 protected:
  SymbolType st_with(std::vector<AType> args, AType result, std::vector<AttributeVar> vars,
                     std::vector<AttrInequality> env) {
    SymbolType st = symbol_type(std::move(args), std::move(result));
    st.st_attr_vars = std::move(vars);
    st.st_attr_env = std::move(env);
    return st;
  }
  std::string final_text(const SymbolType& st) { return printed(make_final_symbol_type(st, heaps.th_attrs, arena), cAttributed); }
};

TEST_F(FinalTypes, ReductionOfTheAttributeEnvironment) {
  AttributeVar a = attr_var("a"), b = attr_var("b"), c = attr_var("c"), d = attr_var("d");
  auto three = [&](std::vector<AttrInequality> env) {
    return st_with({with(a, Int()), with(b, Int()), with(c, Int())}, multi(Int()), {a, b, c}, std::move(env));
  };
  const std::pair<std::string, std::string> cases[] = {
      // (a, c) follows from (a, b) and (b, c).
      {final_text(three({{a, b}, {b, c}, {a, c}})), "u:Int v:Int w:Int -> Int, [v <= u,w <= v]"},
      {final_text(three({{a, c}, {b, c}, {a, b}})), "u:Int v:Int w:Int -> Int, [v <= u,w <= v]"},
      // c then occurs once and in no inequality: it is anonymous.
      {final_text(three({{a, b}, {a, b}})), "u:Int v:Int .Int -> Int, [v <= u]"},
      {final_text(three({{a, b}, {b, a}})), "u:Int v:Int .Int -> Int, [v <= u,u <= v]"},
      // Ordered by the numbers of the demanded, then the offered variable.
      {final_text(three({{c, a}, {a, b}})), "u:Int v:Int w:Int -> Int, [v <= u,u <= w]"},
      {final_text(st_with({with(a, Int())}, multi(Int()), {a, d}, {})), ".Int -> Int"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST_F(FinalTypes, ImplicitInequalitiesAndAnonymousAttributes) {
  AttributeVar u = attr_var("u"), v = attr_var("v"), w = attr_var("w");
  TypeVar x = var("x");
  const Type* T_vx = type(TA{symb("T", 1, 3, 0, 1), {with(v, tv(x))}});
  // (v, u) is implied by the propagating T; u then occurs once and is
  // dropped, v occurs once on a variable and is anonymous.
  SymbolType implied = st_with({with(u, T_vx)}, multi(Int()), {u, v}, {{v, u}});
  EXPECT_EQ(final_text(implied), "(T .a) -> Int");
  EXPECT_EQ(implicit_attr_inequalities(implied.st_args, implied.st_result).size(), 1u);
  // A variable on two type variables only is anonymous at both places; on a
  // type variable and a non-variable type it keeps its name.
  EXPECT_EQ(final_text(st_with({with(w, tv(x))}, with(w, tv(x)), {w}, {})), ".a -> .a");
  EXPECT_EQ(final_text(st_with({with(w, tv(x))}, with(w, predef("_List", {tv(x)})), {w}, {})), "u:a -> u:[a]");
  // A variable named by a remaining inequality keeps its name.
  EXPECT_EQ(final_text(st_with({with(u, Int()), with(v, Int())}, multi(Int()), {u, v}, {{u, v}})),
            "u:Int v:Int -> Int, [v <= u]");
  // Other attributes are never changed.
  EXPECT_EQ(final_text(st_with({unique(Int()), AType{TA_RootVar{u}, Int()}}, multi(Int()), {}, {})),
            "*Int u:Int -> Int");
}

TEST_F(FinalTypes, AnInequalityOfAVariableThatOccursNowhereStops) {
  AttributeVar u = attr_var("u"), v = attr_var("v");
  SymbolType st = st_with({with(u, Int())}, multi(Int()), {u, v}, {{u, v}});
  expect_stop([&] { make_final_symbol_type(st, heaps.th_attrs, arena); },
              "sanity check nr 834 in module typesupport failed");
}

class Equivalence : public ::testing::Test, public test::TypeBuilder {
 protected:
  std::vector<CommonDefs> defs{4};
  AttributeEnv attr_env = AttributeEnv(8);

  TempSymbolType temp_type(std::vector<AType> args, AType result) {
    TempSymbolType t;
    t.tst_arity = static_cast<int32_t>(args.size());
    t.tst_args = std::move(args);
    t.tst_result = std::move(result);
    return t;
  }
  const Type* temp(int32_t n) { return type(TempV{n}); }
  using TypeBuilder::temp;
  bool equivalent(const SymbolType& d, const TempSymbolType& s, int32_t count = 0) {
    return equivalent_symbol_type(d, s, count, defs, attr_env, heaps);
  }
  bool env_is_clear() const {
    for (const TypeAttribute& a : attr_env)
      if (!std::holds_alternative<TA_None>(a)) return false;
    return true;
  }
};

TEST_F(Equivalence, TypesAndAttributes) {
  TypeVar a = var("a"), b = var("b");
  EXPECT_FALSE(equivalent(symbol_type({multi(tv(a))}, multi(tv(a))), temp_type({multi(temp(1))}, multi(temp(2)))));
  EXPECT_TRUE(equivalent(symbol_type({multi(tv(a))}, multi(tv(b))), temp_type({multi(temp(1))}, multi(temp(1)))));
  EXPECT_EQ(std::get<TVI_Forward>(heaps.th_vars.readPtr(b.tv_info_ptr)).number, 1);
  struct Case {
    AType derived;
    AType specified;
    bool equivalent;
  };
  TypeVar c = var("c");
  const Case cases[] = {
      {multi(app("T", {Int()}, 3, 4)), multi(type(TAS{symb("T", 1, 3, 4), {multi(Int())}, Strict(1)})), true},
      {multi(app("T", {Int()}, 3, 4)), multi(app("T", {Int()}, 3, 5)), false},
      {multi(app("T", {Int()}, 3, 4)), multi(app("T", {Int()}, 2, 4)), false},
      {multi(tv(c)), multi(app("T", {Int()})), false},
      {multi(app("T", {Int()})), multi(temp(3)), false},
      {multi(tv(c)), multi(tv(a)), true},
      {unique(Int()), multi(Int()), false},
      {unique(Int()), unique(Int()), true},
      {multi(Int()), multi(Bool()), false},
      {multi(fun(Int(), Bool())), multi(fun(Int(), Bool())), true},
      {multi(type(TArrow{})), multi(type(TArrow{})), true},
      {multi(type(TArrow1{multi(Int())})), multi(type(TArrow1{multi(Int())})), true},
      {multi(type(TFA{{}, Int()})), multi(type(TFA{{}, Int()})), true},
      {multi(type(TConsVarApp{CV{var("f")}, {multi(Int())}})), multi(type(TConsVarApp{TempCV{6}, {multi(Int())}})), true},
      {multi(type(TConsVarApp{TempCV{6}, {}})), multi(type(TConsVarApp{TempCV{6}, {}})), false},
      {multi(temp(1)), multi(temp(1)), false},
      {with(attr_var("u"), Int()), temp(4, Int()), true},
      {with(attr_var("u"), Int()), multi(Int()), false},
      {with(attr_var("u"), Int()), with(attr_var("v"), Int()), true},
      {temp(2, Int()), temp(3, Int()), true},
  };
  for (const Case& k : cases) EXPECT_EQ(equivalent_atypes(k.derived, k.specified, heaps), k.equivalent);
  // An attribute variable stands for one temporary attribute only.
  AttributeVar u = attr_var("u");
  EXPECT_TRUE(equivalent_attributes(TA_Var{u}, TA_TempVar{4}, heaps.th_attrs));
  EXPECT_FALSE(equivalent_attributes(TA_Var{u}, TA_TempVar{5}, heaps.th_attrs));
}

TEST_F(Equivalence, LiftedArgumentsAreLeftOutAndFailuresStopEarly) {
  SymbolType derived = symbol_type({multi(Int()), multi(Bool())}, multi(Int()));
  TempSymbolType specified = temp_type({multi(Bool()), multi(Int())}, multi(Int()));
  specified.tst_lifted = 2;
  EXPECT_TRUE(equivalent(derived, specified));
  // The arguments differ: the contexts (whose class does not even exist)
  // and the inequalities are not looked at.
  derived.st_context = {context("C", {Int()}, 99, 3)};
  derived.st_attr_env = {{attr_var("x"), attr_var("y")}};
  specified.tst_lifted = 0;
  EXPECT_FALSE(equivalent(derived, specified));
  EXPECT_TRUE(env_is_clear());
}

TEST_F(Equivalence, ClassContexts) {
  TypeVar a = var("a"), b = var("b"), cx = var("x");
  // Class 0 of module 3: C x; class 1: D x with superclass C x; class 2: E.
  defs[3].com_class_defs.resize(3);
  defs[3].com_class_defs[1].class_args = {cx};
  defs[3].com_class_defs[1].class_list = {context("C", {tv(cx)}, 0)};
  SymbolType derived = symbol_type({multi(tv(a))}, multi(tv(b)));
  TempSymbolType specified = temp_type({multi(temp(1))}, multi(temp(1)));
  auto with_contexts = [&](std::vector<TypeContext> d, std::vector<TypeContext> s, int32_t count = -1) {
    SymbolType dd = derived;
    dd.st_context = std::move(d);
    TempSymbolType ss = specified;
    ss.tst_context = std::move(s);
    return equivalent(dd, ss, count < 0 ? static_cast<int32_t>(ss.tst_context.size()) : count);
  };
  EXPECT_TRUE(with_contexts({context("C", {tv(a)}, 0)}, {context("C", {temp(1)}, 0)}));
  EXPECT_TRUE(equivalent_context_lists({context("C", {tv(a)}, 0), context("C", {tv(b)}, 0)},
                                       {context("C", {temp(1)}, 0)}, defs, heaps));
  // With more derived contexts than the specified type has, the first ones
  // (those of lifted arguments) are left out of both lists.
  EXPECT_FALSE(with_contexts({context("C", {tv(a)}, 0), context("E", {tv(b)}, 2)},
                             {context("L", {temp(1)}, 3), context("C", {temp(1)}, 0)}, 1));
  EXPECT_TRUE(with_contexts({context("E", {tv(b)}, 2), context("C", {tv(a)}, 0)},
                            {context("L", {temp(1)}, 3), context("C", {temp(1)}, 0)}, 1));
  EXPECT_FALSE(with_contexts({context("C", {tv(a)}, 0)}, {context("E", {temp(1)}, 2)}));
  EXPECT_TRUE(with_contexts({}, {context("E", {temp(1)}, 2)}));
  EXPECT_FALSE(with_contexts({context("C", {tv(a)}, 0)}, {context("C", {temp(2)}, 0)}));
  // Covered through the superclass of D.
  EXPECT_TRUE(with_contexts({context("C", {tv(a)}, 0)}, {context("D", {temp(1)}, 1)}));
  // A generic context compares as the class that stands for it.
  TCGeneric generic;
  generic.gtc_class.glob_object = DefinedSymbol{arena.ident("C"), 1, 0};
  generic.gtc_class.glob_module = 3;
  EXPECT_TRUE(with_contexts({TypeContext{TypeContextClass(generic), {tv(a)}, VarInfoPtr()}},
                            {context("C", {temp(1)}, 0)}));
  // More specified contexts than derived ones: nothing is dropped.
  EXPECT_TRUE(with_contexts({context("C", {tv(a)}, 0)}, {context("E", {temp(1)}, 2), context("C", {temp(1)}, 0)}));
  expect_stop([&] { bind_class_args({a}, {}, heaps.th_vars); }, rule("bind_class_args;104"));
  TypeVar unbound = var("y");
  expect_stop([&] { substitute_class_variables({Int(), tv(unbound)}, heaps.th_vars); }, rule("_match0"));
  expect_stop([&] { substitute_class_variables({tv(unbound)}, heaps.th_vars); }, rule("_match1"));
}

TEST_F(Equivalence, ImplicationOfInequalities) {
  AttributeVar p = attr_var("p"), q = attr_var("q"), n = attr_var("n");
  auto forward = [&](const AttributeVar& v, int32_t k) { heaps.th_attrs.writePtr(v.av_info_ptr, AVI_Forward{k}); };
  auto implied = [&](std::vector<AttrCoercion> coercions, std::vector<AttrInequality> inequalities) {
    enter_specified_coercions(coercions, attr_env);
    bool r = inequalities_implied(inequalities, attr_env, heaps.th_attrs);
    clear_specified_coercions(coercions, attr_env);
    EXPECT_TRUE(env_is_clear());
    return r;
  };
  const std::vector<AttrCoercion> chain{{2, 3}, {3, 4}};
  forward(p, 2);
  forward(q, 4);
  EXPECT_TRUE(implied(chain, {}));
  EXPECT_TRUE(implied(chain, {{p, q}}));
  EXPECT_FALSE(implied(chain, {{q, p}}));
  EXPECT_FALSE(implied(chain, {{p, p}}));
  EXPECT_TRUE(implied({{2, 3}, {3, 2}}, {{p, p}}));
  forward(q, 5);
  EXPECT_FALSE(implied({{2, 3}, {3, 2}}, {{p, q}}));
  EXPECT_TRUE(implied(chain, {{n, q}}));
  // Without a chain the offered side is never read.
  forward(n, 6);
  AttributeVar unmarked = attr_var("m");
  EXPECT_FALSE(implied(chain, {{n, unmarked}}));
  expect_stop([&] { implied(chain, {{p, unmarked}}); }, rule("_match6"));
  // The whole check with a specified type's coercions.
  TypeVar a = var("a");
  AttributeVar u = attr_var("u"), v = attr_var("v");
  SymbolType derived = symbol_type({with(u, tv(a))}, with(v, tv(a)));
  derived.st_attr_env = {{u, v}};
  TempSymbolType specified = temp_type({temp(2, temp(1))}, temp(3, temp(1)));
  specified.tst_attr_env = {{2, 3}};
  EXPECT_TRUE(equivalent(derived, specified));
  EXPECT_TRUE(env_is_clear());
  specified.tst_attr_env = {{3, 2}};
  heaps.th_attrs.writePtr(u.av_info_ptr, AVI_Empty{});
  heaps.th_attrs.writePtr(v.av_info_ptr, AVI_Empty{});
  heaps.th_vars.writePtr(a.tv_info_ptr, TVI_Empty{});
  EXPECT_FALSE(equivalent(derived, specified));
  EXPECT_TRUE(env_is_clear());
}

class TidyUp : public ::testing::Test, public test::TypeBuilder {
 protected:
  // Attribute numbers 0 (unique) and 1 (non-unique), then 2 to 7, each its
  // own group.
  CoercionTrees coercions = CoercionTrees(8);
  std::vector<int32_t> partition{0, 1, 2, 3, 4, 5, 6, 7};
  TypeVarEnv type_env = TypeVarEnv(6);
  AttributeEnv attr_env = AttributeEnv(8);
  VarHeap var_heap;
  ExpressionHeap expr_heap;
  ErrorAdmin error{File::memory(), {IdentPos{Ident{}, 4, "M.ovi"}}, true};

  void SetUp() override {
    coercions[0] = CT_Unique{};
    coercions[1] = CT_NonUnique{};
    error.ea_positions[0].ip_ident = arena.ident("f");
  }

  const Type* temp_var(int32_t n) { return type(TempV{n}); }
  TempSymbolType temp_type(std::vector<AType> args, AType result, int32_t lifted = 0) {
    TempSymbolType t;
    t.tst_arity = static_cast<int32_t>(args.size());
    t.tst_args = std::move(args);
    t.tst_result = std::move(result);
    t.tst_lifted = lifted;
    return t;
  }
  SymbolType check(const TempSymbolType& t, bool start = false, bool specified = false,
                   std::vector<TypeContext> derived = {}, std::vector<ExprInfoPtr> exprs = {},
                   const TidyUpBindings* bindings = nullptr) {
    return check_derived_symbol_type(start, specified, t, derived, exprs, coercions, partition, type_env, attr_env,
                                     heaps, var_heap, expr_heap, error, arena, bindings);
  }
  std::string messages() const { return error.ea_file.contents(); }
  bool environments_are_clear() const {
    for (const Type& t : type_env)
      if (!std::holds_alternative<TE>(t)) return false;
    for (const TypeAttribute& a : attr_env)
      if (!std::holds_alternative<TA_None>(a)) return false;
    return true;
  }
};

TEST_F(TidyUp, FreshVariablesForcedAttributesAndInequalities) {
  // Attribute 3 demands 2 (its group's tree holds 2); 4 is forced unique.
  coercions[3] = tree_of({2});
  coercions[4] = CT_Unique{};
  TempSymbolType t = temp_type({AType{TA_TempVar{2}, temp_var(3)}, AType{TA_TempVar{4}, temp_var(1)}},
                               AType{TA_TempVar{3}, temp_var(3)});
  SymbolType st = check(t);
  EXPECT_EQ(printed(st, cAttributed), "u:a *b -> v:a, [v <= u]");
  EXPECT_EQ(st.st_vars.size(), 2u);
  // Highest temporary number first: TempV 3 is a.
  EXPECT_EQ(st.st_vars[0].tv_name.id_name.str(), "a");
  EXPECT_EQ(st.st_attr_vars.size(), 2u);
  EXPECT_EQ(st.st_arity, 2);
  EXPECT_TRUE(st.st_args_strictness == NotStrict());
  EXPECT_EQ(messages(), "");
  EXPECT_TRUE(error.ea_ok);
  EXPECT_TRUE(environments_are_clear());
}

TEST_F(TidyUp, InequalitiesThroughGroupsWithoutVariables) {
  // 2 demands 5 (a group that does not occur), which demands 3; both paths
  // 2 -> 3 and 2 -> 5 -> 3 give one inequality.
  coercions[2] = tree_of({5, 3});
  coercions[5] = tree_of({3});
  TempSymbolType t = temp_type({AType{TA_TempVar{2}, Int()}}, AType{TA_TempVar{3}, Int()});
  SymbolType st = check(t);
  EXPECT_EQ(printed(st, cAttributed), "u:Int -> v:Int, [u <= v]");
  EXPECT_EQ(st.st_attr_env.size(), 1u);
  // A cycle through groups without variables ends.
  coercions[5] = tree_of({6});
  coercions[6] = tree_of({5});
  EXPECT_EQ(printed(check(t), cAttributed), "u:Int -> v:Int, [u <= v]");
}

TEST_F(TidyUp, StartRule) {
  const std::pair<TempSymbolType, std::string> cases[] = {
      {temp_type({AType{TA_TempVar{2}, basic(BT_World{})}}, multi(Int())), ""},
      {temp_type({}, multi(Int())), ""},
      {temp_type({multi(Int())}, multi(Int())), "Type error [M.ovi,4,f]:argument of Start rule should have type World.\n"},
      {temp_type({multi(app("World", {}))}, multi(Int())),
       "Type error [M.ovi,4,f]:argument of Start rule should have type World.\n"},
      {temp_type({multi(basic(BT_World{})), multi(Int())}, multi(Int())),
       "Type error [M.ovi,4,f]:Start rule has too many arguments.\n"},
  };
  for (const auto& [t, want] : cases) {
    error = ErrorAdmin{File::memory(), error.ea_positions, true};
    check(t, true);
    EXPECT_EQ(messages(), want);
    EXPECT_EQ(error.ea_ok, want.empty());
  }
  error = ErrorAdmin{File::memory(), error.ea_positions, true};
  TypeContext c = context("C", {temp_var(0)});
  check(temp_type({multi(temp_var(0)), multi(Int())}, multi(Int())), true, false, {c});
  EXPECT_EQ(messages(), "Type error [M.ovi,4,f]:Start rule cannot be overloaded.\n");
}

TEST_F(TidyUp, LiftedArguments) {
  // The variable of the lifted argument occurs twice more; its attribute
  // group once more (reported once).
  TempSymbolType t = temp_type({AType{TA_TempVar{2}, temp_var(0)}, AType{TA_TempVar{2}, temp_var(0)}},
                               AType{TA_TempVar{2}, app("T", {temp_var(0)})}, 1);
  SymbolType st = check(t);
  const std::string var = "a<" + test::cell(st.st_vars[0]) + ">";
  EXPECT_EQ(messages(), "Error [M.ovi,4,f]:  attribute variable of lifted argument appears in the specified type\n"
                        "Type error [M.ovi,4,f]:type variable of type of lifted argument " + var +
                            " appears in the specified type\n"
                            "Type error [M.ovi,4,f]:type variable of type of lifted argument " + var +
                            " appears in the specified type\n");
  EXPECT_FALSE(error.ea_ok);
  EXPECT_EQ(printed(st, cAttributed), "u:a u:a -> u:(T a)");
  EXPECT_EQ(st.st_vars.size(), 1u);
  EXPECT_TRUE(environments_are_clear());
}

TEST_F(TidyUp, LiftedAttributeInAnInequality) {
  coercions[3] = tree_of({2});
  TempSymbolType t = temp_type({AType{TA_TempVar{2}, Int()}}, AType{TA_TempVar{3}, Int()}, 1);
  check(t);
  EXPECT_EQ(messages(), "Error [M.ovi,4,f]:  attribute variable of lifted argument appears in derived attribute inequality\n");
}

TEST_F(TidyUp, ExistentialVariables) {
  // An argument with an existential variable becomes quantified; the same
  // variable in a later argument is an ordinary variable of its own.
  TempSymbolType t = temp_type({multi(app("T", {type(TempQV{2})})), multi(app("T", {type(TempQV{2})}))}, multi(Int()));
  SymbolType st = check(t);
  EXPECT_EQ(printed(st, cAttributed), "(A.a:T a) (T b) -> Int");
  EXPECT_EQ(st.st_vars.size(), 1u);
  EXPECT_EQ(messages(), "");
  // In the result: reported; with an existential attribute group also that.
  coercions[2] = CT_Existential{};
  error = ErrorAdmin{File::memory(), error.ea_positions, true};
  check(temp_type({}, AType{TA_TempVar{2}, type(TempQV{0})}));
  EXPECT_EQ(messages(),
            "Error [M.ovi,4,f]:  attribute variable could not be universally quantified\n"
            "Type error [M.ovi,4,f]:existential type variable appears in the derived type specification\n");
  // In a quantified argument.
  error = ErrorAdmin{File::memory(), error.ea_positions, true};
  SymbolType q = check(temp_type({multi(type(TFA{{}, app("T", {type(TempQV{1})})}))}, multi(Int())));
  EXPECT_EQ(messages(), "Type error [M.ovi,4,f]:existential type variable appears in the derived type specification\n");
  EXPECT_TRUE(environments_are_clear());
  (void)q;
}

TEST_F(TidyUp, ConstructorVariables) {
  TempSymbolType t = temp_type({multi(type(TConsVarApp{TempCV{0}, {multi(temp_var(1))}}))}, multi(temp_var(1)));
  SymbolType st = check(t);
  EXPECT_EQ(printed(st, 0), "(a b) -> b");
  EXPECT_TRUE(std::holds_alternative<CV>(std::get<TConsVarApp>(*st.st_args[0].at_type).cons_var));
  SymbolType qcv = check(temp_type({multi(type(TConsVarApp{TempQCV{0}, {}}))}, multi(Int())));
  EXPECT_EQ(printed(qcv, 0), "(a ) -> Int");
}

TEST_F(TidyUp, ContextsOfDerivedTypes) {
  TempSymbolType t = temp_type({multi(temp_var(0))}, multi(temp_var(0)));
  SymbolType st = check(t, false, false, {context("Eq", {temp_var(0)}), context("Show", {temp_var(4)})});
  EXPECT_EQ(printed(st, 0), "a -> a | Eq a");
  EXPECT_EQ(messages(), "");
}

TEST_F(TidyUp, ContextsOfSpecifiedTypes) {
  // Argument 0 is lifted (variable 0); variable 1 is ordinary.
  TempSymbolType t = temp_type({multi(temp_var(0)), multi(temp_var(1))}, multi(temp_var(1)), 1);
  VarInfoPtr derived_dict = var_heap.newPtr(VarInfo(VI_Empty{}));
  VarInfoPtr specified_dict = var_heap.newPtr(VarInfo(VI_Empty{}));
  TypeContext spec = context("Ord", {temp_var(1)});
  spec.tc_var = specified_dict;
  t.tst_context = {spec};
  TypeContext lifted_only = context("L", {temp_var(0)});
  TypeContext ordinary = context("Ord", {temp_var(1)});
  ordinary.tc_var = derived_dict;
  TypeContext mixed = context("M", {temp_var(0), temp_var(1)});
  SymbolType st = check(t, false, true, {lifted_only, ordinary, mixed});
  EXPECT_EQ(printed(st, 0), "a b -> b | L a & Ord b");
  EXPECT_EQ(messages(), "Overloading error [M.ovi,4,f]: type variable of type of lifted argument appears in class \"M\"\n");
  const auto* forward = std::get_if<VI_ForwardClassVar>(&var_heap.readPtr(specified_dict));
  ASSERT_NE(forward, nullptr);
  EXPECT_TRUE(forward->var == derived_dict);
}

TEST_F(TidyUp, ExpressionTypes) {
  ExprInfoPtr let = expr_heap.newPtr(ExprInfo(EI_LetType{{AType{TA_TempVar{0}, temp_var(0)}, AType{TA_TempVar{2}, temp_var(5)}}}));
  ExprInfoPtr dict = expr_heap.newPtr(ExprInfo(EI_DictionaryType{app("D", {temp_var(0)})}));
  ExprInfoPtr cas = expr_heap.newPtr(ExprInfo(EI_CaseType{CaseType{
      AType{TA_TempVar{2}, temp_var(0)}, multi(Int()), {{AType{TA_TempVar{3}, type(TFA{{}, temp_var(0)})}}}}}));
  TempSymbolType t = temp_type({AType{TA_TempVar{2}, temp_var(0)}}, multi(Int()));
  SymbolType st = check(t, false, false, {}, {let, dict, cas});
  EXPECT_EQ(printed(st, cAttributed), "u:a -> Int");
  // Attributes of expression types are non-unique, even forced-unique ones;
  // a variable met only here gets a fresh variable that is not in st_vars.
  EXPECT_EQ(printed(std::get<EI_LetType>(expr_heap.readPtr(let)).types, cAttributed), "a b");
  EXPECT_EQ(printed(*std::get<EI_DictionaryType>(expr_heap.readPtr(dict)).type, 0), "D a");
  const CaseType& ct = *std::get<EI_CaseType>(expr_heap.readPtr(cas)).type;
  EXPECT_TRUE(std::holds_alternative<TA_Multi>(ct.ct_pattern_type.at_attribute));
  EXPECT_EQ(printed(ct.ct_cons_types[0], cAttributed), "(A.:a)");
  EXPECT_EQ(st.st_vars.size(), 1u);
  ExprInfoPtr other = expr_heap.newPtr(ExprInfo(EI_Empty{}));
  expect_stop([&] { check(t, false, false, {}, {other}); }, rule("<case expression> [line: 0];50711;519"));
}

// The one walk over a written type's solved instance answers as making
// the derived type and comparing it does, for each way the two can differ,
// and where it answers yes it leaves what the two would: as many new
// cells, the same case and let types. Where it answers no it changes
// nothing, and where it does not know a term it answers no too.
TEST_F(TidyUp, WrittenTypeComparedWithoutItsDerivedType) {
  struct Case {
    const char* name;
    TempSymbolType solved;
    TempSymbolType written;
    std::vector<AttrCoercion> written_coercions;
    // Whether the walk takes it, and whether the two are equivalent.
    bool taken;
    bool equivalent;
  };
  const AType a2{TA_TempVar{2}, temp_var(0)};
  const AType b3{TA_TempVar{3}, temp_var(1)};
  const AType box_a{TA_TempVar{5}, app("Box", {a2})};
  const TypeVar v = var("v");
  const std::vector<Case> cases{
      {"same", temp_type({a2, b3}, a2), temp_type({a2, b3}, a2), {}, true, true},
      {"in a constructor", temp_type({box_a}, a2), temp_type({box_a}, a2), {}, true, true},
      {"a function", temp_type({multi(type(TFun{a2, b3}))}, b3), temp_type({multi(type(TFun{a2, b3}))}, b3), {}, true,
       true},
      {"bound to a type", temp_type({multi(Int())}, a2), temp_type({multi(temp_var(1))}, a2), {}, false, false},
      {"bound inside", temp_type({multi(app("Box", {multi(Int())}))}, a2), temp_type({box_a}, a2), {}, false, false},
      {"two made one", temp_type({a2, AType{TA_TempVar{3}, temp_var(0)}}, a2), temp_type({a2, b3}, a2), {}, false,
       false},
      {"made unique", temp_type({AType{TA_TempVar{4}, Int()}}, a2), temp_type({AType{TA_TempVar{4}, Int()}}, a2), {},
       false, false},
      {"an inequality written", temp_type({AType{TA_TempVar{6}, Int()}}, AType{TA_TempVar{7}, Int()}),
       temp_type({AType{TA_TempVar{6}, Int()}}, AType{TA_TempVar{7}, Int()}), {{6, 7}}, true, true},
      {"an inequality reversed", temp_type({AType{TA_TempVar{6}, Int()}}, AType{TA_TempVar{7}, Int()}),
       temp_type({AType{TA_TempVar{6}, Int()}}, AType{TA_TempVar{7}, Int()}), {{7, 6}}, false, false},
      {"an inequality missing", temp_type({AType{TA_TempVar{6}, Int()}}, AType{TA_TempVar{7}, Int()}),
       temp_type({AType{TA_TempVar{6}, Int()}}, AType{TA_TempVar{7}, Int()}), {}, false, false},
      {"more arguments", temp_type({a2, b3}, a2), temp_type({a2}, a2), {}, false, false},
      {"a variable of its own", temp_type({multi(type(TV{v}))}, a2), temp_type({multi(type(TV{v}))}, a2), {}, false,
       true},
      {"a lifted argument", temp_type({a2, b3}, b3, 1), temp_type({a2, b3}, b3, 1), {}, false, true},
  };
  coercions[4] = CT_Unique{};
  // 7 demands 6.
  coercions[7] = tree_of({6});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempSymbolType written = c.written;
    written.tst_attr_env = c.written_coercions;
    auto let_of_the_body = [&] {
      return expr_heap.newPtr(ExprInfo(EI_LetType{{multi(temp_var(0)), multi(temp_var(4))}}));
    };
    const ExprInfoPtr walked = let_of_the_body();
    const size_t vars_before = heaps.th_vars.cellCount();
    const size_t attrs_before = heaps.th_attrs.cellCount();
    const bool answer = check_written_symbol_type(c.solved, written, {walked}, coercions, partition, type_env, attr_env,
                                                  heaps, expr_heap, error, arena);
    EXPECT_EQ(answer, c.taken && c.equivalent);
    EXPECT_TRUE(environments_are_clear());
    EXPECT_EQ(messages(), "");
    const size_t vars_made = heaps.th_vars.cellCount() - vars_before;
    const size_t attrs_made = heaps.th_attrs.cellCount() - attrs_before;
    if (!answer) {
      EXPECT_EQ(vars_made, 0u);
      EXPECT_EQ(attrs_made, 0u);
      EXPECT_TRUE(std::holds_alternative<TempV>(*std::get<EI_LetType>(expr_heap.readPtr(walked)).types[0].at_type));
    }
    // What the derived type and its comparison say of the same instance.
    const ExprInfoPtr built = let_of_the_body();
    const size_t vars_then = heaps.th_vars.cellCount();
    const size_t attrs_then = heaps.th_attrs.cellCount();
    const SymbolType derived = check(c.solved, false, true, {}, {built});
    const bool equivalent = equivalent_symbol_type(derived, written, 0, {}, attr_env, heaps);
    EXPECT_EQ(equivalent, c.equivalent);
    if (answer) {
      EXPECT_EQ(vars_made, heaps.th_vars.cellCount() - vars_then);
      EXPECT_EQ(attrs_made, heaps.th_attrs.cellCount() - attrs_then);
      EXPECT_EQ(printed(std::get<EI_LetType>(expr_heap.readPtr(walked)).types, cAttributed),
                printed(std::get<EI_LetType>(expr_heap.readPtr(built)).types, cAttributed));
      // The variable of the body's let that the written type names is tied
      // to the written number, as the comparison ties the derived one.
      const auto* tied = std::get_if<TV>(std::get<EI_LetType>(expr_heap.readPtr(walked)).types[0].at_type);
      ASSERT_NE(tied, nullptr);
      const auto* forward = std::get_if<TVI_Forward>(&heaps.th_vars.readPtr(tied->tv_info_ptr));
      if (c.solved.tst_args[0].at_type == a2.at_type || c.solved.tst_args[0].at_type == box_a.at_type) {
        ASSERT_NE(forward, nullptr);
        EXPECT_EQ(forward->number, 0);
      }
    }
    EXPECT_TRUE(environments_are_clear());
  }
}

// Bindings given node by node, as a solved substitution would replace
// each node handed to them; every other node is left as it is.
class NodeBindings final : public TidyUpBindings {
 public:
  std::vector<std::pair<const Type*, const Type*>> bound;
  mutable int32_t asked = 0;

  const Type* substituted(const Type* type, Arena&) const override {
    ++asked;
    for (const auto& [from, to] : bound)
      if (from == type) return to;
    return type;
  }
};

// Types that were never substituted, read through the bindings, are tidied
// as their substituted forms are: the same types, with the same new
// variables in the same order, shared with the function's type, and made
// anew. The function's own type is not read through them.
TEST_F(TidyUp, ExpressionTypesReadThroughBindings) {
  const Type* bound_to_int = temp_var(4);
  const Type* bound_to_d = temp_var(5);
  const Type* d_of_a = app("D", {temp_var(1)});
  const Type* cons_app = type(TConsVarApp{TempCV{3}, {multi(temp_var(2))}});
  const Type* l_of_b = app("L", {temp_var(2)});
  NodeBindings bindings;
  bindings.bound = {{bound_to_int, Int()}, {bound_to_d, d_of_a}, {cons_app, l_of_b}};
  auto cells = [&](const Type* d, const Type* i, const Type* l) {
    ExprInfoPtr let = expr_heap.newPtr(ExprInfo(EI_LetType{{AType{TA_TempVar{2}, d}, AType{TA_TempVar{0}, i},
                                                          AType{TA_TempVar{3}, l}}}));
    ExprInfoPtr cas = expr_heap.newPtr(ExprInfo(EI_CaseType{CaseType{AType{TA_TempVar{2}, d}, multi(temp_var(1)),
                                                                   {{AType{TA_TempVar{3}, type(TFA{{}, i})}}}}}));
    return std::vector<ExprInfoPtr>{let, cas};
  };
  const TempSymbolType t = temp_type({AType{TA_TempVar{2}, temp_var(1)}}, multi(temp_var(2)));
  const std::vector<ExprInfoPtr> substituted = cells(d_of_a, Int(), l_of_b);
  const std::vector<ExprInfoPtr> through = cells(bound_to_d, bound_to_int, cons_app);
  const SymbolType want = check(t, false, false, {}, substituted);
  const SymbolType got = check(t, false, false, {}, through, &bindings);
  EXPECT_EQ(printed(got, cAttributed), printed(want, cAttributed));
  EXPECT_EQ(printed(got, cAttributed), "u:a -> b");
  EXPECT_GT(bindings.asked, 0);
  // The variable's cell of the function's argument, and that of the
  // argument of an application.
  auto var_of = [](const Type* t) { return std::get<TV>(*t).tv_info_ptr; };
  auto arg_var_of = [&](const AType& a) { return var_of(std::get<TA>(*a.at_type).type_args[0].at_type); };
  for (const bool read_through : {false, true}) {
    SCOPED_TRACE(read_through ? "read through the bindings" : "substituted");
    const SymbolType& st = read_through ? got : want;
    const std::vector<ExprInfoPtr>& ptrs = read_through ? through : substituted;
    const std::vector<AType>& let = std::get<EI_LetType>(expr_heap.readPtr(ptrs[0])).types;
    const CaseType& kase = *std::get<EI_CaseType>(expr_heap.readPtr(ptrs[1])).type;
    EXPECT_EQ(printed(let, cAttributed), "(D a) Int (L b)");
    EXPECT_EQ(printed(kase.ct_pattern_type, cAttributed), "D a");
    EXPECT_EQ(printed(kase.ct_result_type, cAttributed), "a");
    EXPECT_EQ(printed(kase.ct_cons_types[0], cAttributed), "(A.:Int)");
    // The expression types share the variables of the function's type.
    EXPECT_TRUE(arg_var_of(let[0]) == var_of(st.st_args[0].at_type));
    EXPECT_TRUE(arg_var_of(let[2]) == var_of(st.st_result.at_type));
    EXPECT_TRUE(arg_var_of(kase.ct_pattern_type) == var_of(st.st_args[0].at_type));
    // Made anew, not the bindings' nodes.
    EXPECT_NE(let[0].at_type, d_of_a);
    EXPECT_NE(let[2].at_type, l_of_b);
    EXPECT_NE(kase.ct_pattern_type.at_type, d_of_a);
  }
  EXPECT_EQ(messages(), "");
  EXPECT_TRUE(environments_are_clear());
  // The function's own type is read through them too, and reads the same
  // when it was substituted.
  const SymbolType own = check(temp_type({temp(2, bound_to_d), multi(cons_app)}, temp(3, bound_to_int)), false,
                               false, {}, {}, &bindings);
  EXPECT_EQ(printed(own, cAttributed), "u:(D a) (L b) -> v:Int");
  const SymbolType substituted_own =
      check(temp_type({temp(2, d_of_a), multi(l_of_b)}, temp(3, Int())), false, false, {}, {}, &bindings);
  EXPECT_EQ(printed(substituted_own, cAttributed), printed(own, cAttributed));
  EXPECT_EQ(own.st_vars.size(), 2u);
}

// The type pass drops the arena its instances were copied into once it
// ends, so a tidied type must hold none of the nodes it was made from, not
// even of a part that comes out as it went in.
TEST_F(TidyUp, MakesEveryApplicationAndFunctionTypeAnew) {
  struct Case {
    const char* name;
    const Type* type;
    const char* printed;
  };
  const Case cases[] = {
      {"an application without arguments", app("R", std::vector<AType>{}), "R -> Int"},
      {"an application of basic types", app("D", {multi(Int()), multi(Bool())}), "(D Int Bool) -> Int"},
      {"a function type of basic types", fun(Int(), Int()), "(Int -> Int) -> Int"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SymbolType st = check(temp_type({multi(c.type)}, multi(Int())));
    EXPECT_EQ(printed(st, 0), c.printed);
    ASSERT_EQ(st.st_args.size(), 1u);
    EXPECT_NE(st.st_args[0].at_type, c.type);
  }
}

// Within one tidy-up an application equal to one made before, and every
// occurrence of one variable, come out as one node; an argument of another
// attribute or another variable makes another node. Past the nodes it keeps,
// an equal application is made anew and still prints the same.
TEST_F(TidyUp, SharesEqualNodesWithinOneType) {
  auto d_of = [&](int32_t attr_group, int32_t n) {
    return multi(app("D", std::vector<AType>{AType{TA_TempVar{attr_group}, temp_var(n)}}));
  };
  SymbolType st = check(temp_type({d_of(0, 0), d_of(0, 0), d_of(1, 0), d_of(0, 1)}, multi(temp_var(0))));
  EXPECT_EQ(printed(st, cAttributed), "(D *a) (D *a) (D a) (D *b) -> a");
  ASSERT_EQ(st.st_args.size(), 4u);
  EXPECT_EQ(st.st_args[0].at_type, st.st_args[1].at_type);
  EXPECT_NE(st.st_args[0].at_type, st.st_args[2].at_type);
  EXPECT_NE(st.st_args[0].at_type, st.st_args[3].at_type);
  EXPECT_EQ(std::get<TA>(*st.st_args[2].at_type).type_args[0].at_type, st.st_result.at_type);

  // More distinct applications than are kept: R0 .. Rn, then R0 and Rn
  // again. A basic type is kept as it is, so the arguments are one node.
  const int32_t distinct = static_cast<int32_t>(TidiedNodes::kKept) + 1;
  const Type* integer = Int();
  std::vector<AType> args;
  for (int32_t i = 0; i < distinct; ++i) args.push_back(multi(app("R", {integer}, 3, i)));
  args.push_back(multi(app("R", {integer}, 3, 0)));
  args.push_back(multi(app("R", {integer}, 3, distinct - 1)));
  SymbolType many = check(temp_type(args, multi(Int())));
  ASSERT_EQ(many.st_args.size(), args.size());
  const size_t first_again = args.size() - 2, last_again = args.size() - 1;
  EXPECT_EQ(many.st_args[first_again].at_type, many.st_args[0].at_type);
  EXPECT_NE(many.st_args[last_again].at_type, many.st_args[static_cast<size_t>(distinct - 1)].at_type);
  EXPECT_EQ(printed(many.st_args[last_again], 0), printed(many.st_args[static_cast<size_t>(distinct - 1)], 0));
  EXPECT_TRUE(environments_are_clear());
}

TEST_F(TidyUp, InternalStops) {
  expect_stop([&] { check(temp_type({AType{TA_PA_BUG{}, Int()}}, multi(Int()))); }, "tidy_up cui (TA_PA_BUG)");
  expect_stop([&] { check(temp_type({AType{TA_Anonymous{}, Int()}}, multi(Int()))); }, rule("tidyUpTypeAttribute"));
  TypeVar q = var("q");
  expect_stop([&] { check(temp_type({multi(type(TQV{q}))}, multi(Int()))); },
              "(tidy_up Type, E.q<" + test::cell(q) + ">) \ntidy_up Type (typesupport): unknown type ");
}

}  // namespace
}  // namespace ovc
