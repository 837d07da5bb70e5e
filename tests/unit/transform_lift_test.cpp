#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "body_builders.h"
#include "transform/transform.h"

namespace ovc {
namespace {

constexpr int32_t kMain = test::BodyBuilder::kMainModule;

struct Lifting : test::BodyBuilder {
  std::vector<FunDef> fun_defs;
  std::vector<std::vector<FunDef>> macro_defs;
  test::BodyPrinter printer;

  // A function being partitioned, defined at level, in group, with the free
  // variables given (descending levels) and the calls given.
  int32_t define(std::string_view name, int32_t level, int32_t group, std::vector<FreeVar> args, const Expression* rhs,
                 std::vector<FreeVar> free_vars = {}, std::vector<FunctionCall> calls = {}) {
    FunDef def = checked_function(name, std::move(args), {rhs}, std::move(calls));
    def.fun_body = PartitioningFunction{std::get<CheckedBody>(def.fun_body), 0};
    def.fun_info.fi_def_level = level;
    def.fun_info.fi_group_index = group;
    def.fun_info.fi_free_vars = std::move(free_vars);
    fun_defs.push_back(std::move(def));
    return static_cast<int32_t>(fun_defs.size()) - 1;
  }
  const Expression* free(const FreeVar& v) { return expr(v); }
  const Expression* call(int32_t f, std::vector<const Expression*> args = {}) {
    return app(
        function(fun_defs.size() > static_cast<size_t>(f) ? fun_defs[static_cast<size_t>(f)].fun_symb.id_name.view()
                                                          : std::string_view("f"),
                 f),
        std::move(args));
  }
  void lift(std::vector<int32_t> members, int32_t group) {
    std::vector<FunctionOrMacroIndex> m;
    for (int32_t i : members) m.push_back(FunctionOrOviMacroIndex{i});
    lift_group(m, group, kMain, fun_defs, macro_defs, vars, exprs, arena);
  }
  std::string body(int32_t f) { return printer.body(fun_defs[static_cast<size_t>(f)].fun_body); }
  std::string free_vars(int32_t f) { return printer.vars(fun_defs[static_cast<size_t>(f)].fun_info.fi_free_vars); }
};

TEST(LiftGroup, FreeVariablesBecomeLeadingArguments) {
  Lifting l;
  FreeVar x = l.var("x", 1), y = l.var("y", 2), a = l.var("a"), b = l.var("b");
  l.printer.vars({x, y});
  // g a = h y x a, inside f where x and y are bound; f applies g.
  const int32_t g = l.define("g", 2, 0, {a}, l.app(l.function("h", 9, 7), {l.free(y), l.free(x), l.use(a)}), {y, x});
  const Expression* applies_g = l.call(g, {l.use(b)});
  const int32_t f = l.define("f", 0, 1, {b}, applies_g, {}, {FunCall{g, 0}});
  l.lift({g}, 0);
  EXPECT_EQ(l.body(g), "PartitioningFunction x#3 y#4 a#5 = | h y#4 x#3 a#5");
  EXPECT_EQ(l.fun_defs[static_cast<size_t>(g)].fun_lifted_count(), 2);
  EXPECT_EQ(l.fun_defs[static_cast<size_t>(g)].fun_arity, 1);
  EXPECT_TRUE(std::holds_alternative<VI_Empty>(l.vars.readPtr(x.fv_info_ptr)));
  // The caller, which binds x and y itself, passes them.
  l.lift({f}, 1);
  EXPECT_EQ(l.body(f), "PartitioningFunction b#6 = | g x#1 y#2 b#6");
  // The arguments are a new list: the application lifted from keeps its own.
  EXPECT_EQ(std::get<App>(*applies_g).app_args.size(), 1u);
  EXPECT_EQ(l.fun_defs[static_cast<size_t>(f)].fun_lifted_count(), 0);
  EXPECT_EQ(l.free_vars(f), "");
}

TEST(LiftGroup, SiblingsTakeTheVariablesBoundOutsideThem) {
  Lifting l;
  FreeVar x = l.var("x", 1), y = l.var("y", 3);
  l.printer.vars({x, y});
  // g uses y (level 3) and x (level 1); its sibling f, at level 2, calls g.
  const int32_t g = l.define("g", 3, 0, {}, l.app(l.function("h", 9, 7), {l.free(y), l.free(x)}), {y, x});
  const int32_t f = l.define("f", 2, 1, {}, l.call(g), {}, {FunCall{g, 0}});
  l.lift({g}, 0);
  l.lift({f}, 1);
  EXPECT_EQ(l.free_vars(f), "x#1");
  EXPECT_EQ(l.body(f), "PartitioningFunction x#3 = | g x#3 y#2");
}

TEST(LiftGroup, MutuallyRecursiveLocalFunctionsShareTheirVariables) {
  Lifting l;
  FreeVar z = l.var("z", 1);
  l.printer.var(z);
  const int32_t f = l.define("f", 2, 0, {}, l.app(l.function("g", 1)), {}, {FunCall{1, 0}});
  const int32_t g = l.define("g", 2, 0, {}, l.app(l.function("k", 9, 7), {l.call(f), l.free(z)}), {z}, {FunCall{f, 0}});
  l.lift({f, g}, 0);
  EXPECT_EQ(l.free_vars(f), "z#1");
  EXPECT_EQ(l.body(f), "PartitioningFunction z#2 = | g z#2");
  EXPECT_EQ(l.body(g), "PartitioningFunction z#3 = | k (f z#3) z#3");
}

TEST(LiftGroup, GroupsWithoutFreeVariablesStayAsTheyAre) {
  Lifting l;
  const int32_t f = l.define("f", 0, 0, {}, l.call(0), {}, {FunCall{0, 0}, OvdFunCall{7, 1}});
  const Expression* before = std::get<PartitioningFunction>(l.fun_defs[0].fun_body).body.cb_second[0].ca_first;
  l.lift({f}, 0);
  EXPECT_EQ(std::get<PartitioningFunction>(l.fun_defs[0].fun_body).body.cb_second[0].ca_first, before);
  EXPECT_EQ(l.fun_defs[0].fun_lifted_count(), 0);

  // A function of another module is never given extra arguments, even one
  // with the index of a lifted function.
  Lifting m;
  FreeVar x = m.var("x", 1);
  const int32_t g = m.define("g", 2, 0, {}, m.free(x), {x});
  const int32_t h = m.define("h", 0, 1, {}, m.app(m.function("g", g, 7)), {}, {FunCall{g, 0}});
  m.lift({g}, 0);
  m.lift({h}, 1);
  EXPECT_EQ(m.body(h), "PartitioningFunction = | g");
}

// The children of a node in the order in which nodes_with_children takes
// them.
std::vector<const Expression*> children_of(const Expression* e) {
  std::vector<const Expression*> out;
  auto indices = [&](const std::vector<Selection>& selections) {
    for (const Selection& s : selections)
      if (const auto* array = std::get_if<ArraySelection>(&s)) out.push_back(array->index);
  };
  if (const auto* a = std::get_if<App>(e)) {
    out = a->app_args.vec();
  } else if (const auto* x = std::get_if<ExprApp>(e)) {
    out.push_back(x->fun);
    out.insert(out.end(), x->args.begin(), x->args.end());
  } else if (const auto* l = std::get_if<Let>(e)) {
    for (const auto* binds : {&l->let_strict_binds, &l->let_lazy_binds})
      for (const LetBind& b : *binds) out.push_back(b.lb_src);
    out.push_back(l->let_expr);
  } else if (const auto* c = get_boxed_if<CaseExpr>(e)) {
    out.push_back(c->case_expr);
    if (const auto* p = std::get_if<AlgebraicPatterns>(&c->case_guards))
      for (const AlgebraicPattern& a : p->patterns) out.push_back(a.ap_expr);
    if (const auto* p = std::get_if<OverloadedListPatterns>(&c->case_guards)) {
      out.push_back(p->decons);
      for (const AlgebraicPattern& a : p->patterns) out.push_back(a.ap_expr);
    }
    if (c->case_default) out.push_back(*c->case_default);
  } else if (const auto* s = std::get_if<ExprSelection>(e)) {
    out.push_back(s->expr);
    indices(s->selections);
  } else if (const auto* u = std::get_if<Update>(e)) {
    out.push_back(u->expr);
    indices(u->selections);
    out.push_back(u->value);
  } else if (const auto* r = std::get_if<RecordUpdate>(e)) {
    out.push_back(r->expr);
    for (const auto& field : r->fields) out.push_back(field.bind_src);
  } else if (const auto* t = std::get_if<TupleSelect>(e)) {
    out.push_back(t->expr);
  } else if (const auto* m = std::get_if<MatchExpr>(e)) {
    out.push_back(m->expr);
  } else if (const auto* d = std::get_if<DynamicExpr>(e)) {
    out.push_back(d->fields->dyn_expr);
  }
  return out;
}

// Lifting reaches every child of every kind of node: a free variable there
// becomes a use of the new argument that stands for it.
TEST(LiftGroup, ReachesEveryChild) {
  for (const test::NodeWithChildren& node : test::nodes_with_children()) {
    Lifting l;
    // The function the application calls, which has no free variables.
    l.define("f", 0, 1, {}, l.integer(0));
    std::vector<FreeVar> free_vars;
    std::vector<const Expression*> children;
    for (size_t k = 0; k < node.children; ++k) {
      free_vars.push_back(l.var("x" + std::to_string(k), 1));
      children.push_back(l.free(free_vars.back()));
    }
    const int32_t g = l.define("g", 2, 0, {}, node.make(l, children), free_vars);
    l.lift({g}, 0);
    const CheckedBody& body = std::get<PartitioningFunction>(l.fun_defs[static_cast<size_t>(g)].fun_body).body;
    const std::vector<const Expression*> lifted = children_of(body.cb_second[0].ca_first);
    ASSERT_EQ(lifted.size(), node.children) << node.kind;
    ASSERT_EQ(body.cb_first.size(), node.children) << node.kind;
    for (size_t k = 0; k < node.children; ++k) {
      const auto* use = std::get_if<Var>(lifted[k]);
      ASSERT_NE(use, nullptr) << node.kind << " " << k;
      // The new arguments stand in the reverse order of the free variables.
      EXPECT_TRUE(use->var_info_ptr.sameCell(body.cb_first[node.children - 1 - k].fv_info_ptr))
          << node.kind << " " << k;
    }
  }
}

}  // namespace
}  // namespace ovc
