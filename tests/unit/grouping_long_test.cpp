// Long bodies taken through grouping and macro expansion: a list of 50,000
// elements, 10,000 guarded alternatives, 10,000 alternatives on one
// variable, 10,000 alternatives of one literal and a chain of 20,000 lets
// (one "#" line after another). Each nests as deeply as it is long once
// checked (a chain of conses, of defaults, of lets), or merges into
// one case of as many alternatives; the walks must neither run out of stack
// nor copy what they have merged once per alternative. The results are read
// with loops of the test's own, since the printer recurses.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "body_builders.h"
#include "core/deepstack.h"
#include "transform/mergecases.h"
#include "transform/partition.h"
#include "transform/transform.h"

namespace ovc {
namespace {

using test::kPredefs;

constexpr int32_t kMain = test::BodyBuilder::kMainModule;

struct LongModule : test::ModuleBuilder {
  // Cons 0 (Cons 1 (... (Cons (n-1) Nil))), made from the end.
  const Expression* list(int32_t n) {
    const SymbIdent cons = constructor("Cons", 1), nil = constructor("Nil", 0);
    const Expression* tail = app(nil);
    for (int32_t i = n; i-- > 0;) tail = app(cons, {integer(i), tail});
    return tail;
  }
  const TransformedBody& body(int32_t f) {
    return std::get<TransformedBody>(fun_defs[static_cast<size_t>(f)].fun_body);
  }
};

// The elements of a chain of conses, or -1 when it is not one ending in Nil.
int64_t list_length(const Expression* e) {
  int64_t n = 0;
  for (;;) {
    const auto* a = std::get_if<App>(e);
    if (a == nullptr) return -1;
    if (a->app_args.empty()) return a->app_symbol.symb_name.id_name.str() == "Nil" ? n : -1;
    const auto* head = std::get_if<BasicExpr>(a->app_args[0]);
    if (a->app_args.size() != 2 || head == nullptr || !(std::get<BVInt>(head->value).value == n)) return -1;
    ++n;
    e = a->app_args[1];
  }
}

// The cases in a chain of defaults, the first right-hand side of each
// expected to be the number of its place.
int64_t default_chain(const Expression* e, const Expression** end) {
  int64_t n = 0;
  for (const auto* c = get_boxed_if<CaseExpr>(e); c != nullptr; c = get_boxed_if<CaseExpr>(e)) {
    const auto& alternatives = std::get<BasicPatterns>(c->case_guards).patterns;
    const auto* rhs = std::get_if<BasicExpr>(alternatives.at(0).bp_expr);
    if (alternatives.size() != 1 || rhs == nullptr || std::get<BVInt>(rhs->value).value != n) return -1;
    ++n;
    if (!c->case_default) return n;
    e = *c->case_default;
  }
  *end = e;
  return n;
}

// The literals of the alternatives of a case on integers, in order, checked
// to be 0, 1, 2, ... with the right-hand side given for each; -1 otherwise.
template <class Rhs>
int64_t counting_alternatives(const Expression* e, Rhs rhs_is) {
  const auto* c = get_boxed_if<CaseExpr>(e);
  if (c == nullptr || c->case_default) return -1;
  const auto& alternatives = std::get<BasicPatterns>(c->case_guards).patterns;
  for (size_t i = 0; i < alternatives.size(); ++i)
    if (!(std::get<BVInt>(alternatives[i].bp_value).value == static_cast<int32_t>(i)) ||
        !rhs_is(alternatives[i].bp_expr, static_cast<int32_t>(i)))
      return -1;
  return static_cast<int64_t>(alternatives.size());
}

bool is_integer(const Expression* e, int32_t value) {
  const auto* b = std::get_if<BasicExpr>(e);
  return b != nullptr && std::get<BVInt>(b->value).value == value;
}

// Processor time, not wall time: a loaded test run shares the machine.
double processor_seconds_since(std::clock_t started) {
  return static_cast<double>(std::clock() - started) / CLOCKS_PER_SEC;
}

// The sizes of the long module; scale 4 is the full one.
struct LongSizes {
  int32_t elements, alternatives, lets;
};
LongSizes long_sizes(int32_t scale) { return {12500 * scale, 2500 * scale, 5000 * scale}; }

// 0  Table = [0, 1, ..., elements - 1]         a simple macro
// 1  t = Table
// 2  u = [0, 1, ..., elements - 1]
// 3  g x | p x 0 = 0 | p x 1 = 1 ...           as many guarded alternatives, then one more
// 4  h 0 = 0; h 1 = 1; ...                     alternatives on one variable
// 5  k 0 0 = 0; k 0 1 = 1; ...                 alternatives of one literal
// 6  p a b = a                                the guard
// 7  c = let a0 = Inc 0 in let a1 = Inc a0 in ... in a(lets - 1)
void define_long_module(LongModule& m, const LongSizes& n) {
  m.define("Table", {}, {m.list(n.elements)}, {}, true);
  m.define("t", {}, {m.app(m.ovi_macro("Table", 0))}, {FunCall{0, 0}});
  m.define("u", {}, {m.list(n.elements)}, {});
  FreeVar x = m.var("x");
  std::vector<const Expression*> guarded;
  for (int32_t i = 0; i < n.alternatives; ++i)
    guarded.push_back(m.expr(
        m.case_of(m.app(m.function("p", 6), {m.use(x), m.integer(i)}),
                  BasicPatterns{BasicType(BT_Bool{}), BasicAlternatives(m.arena, {m.alt(BVB{true}, m.integer(i))})})));
  guarded.push_back(m.integer(n.alternatives));
  m.define("g", {x}, guarded, {FunCall{6, 0}});
  FreeVar v = m.var("n");
  std::vector<const Expression*> on_n;
  for (int32_t i = 0; i < n.alternatives; ++i) on_n.push_back(m.int_case(m.use(v), {m.alt(BVInt{i}, m.integer(i))}));
  m.define("h", {v}, on_n, {});
  FreeVar y = m.var("y"), z = m.var("z");
  std::vector<const Expression*> on_zero;
  for (int32_t i = 0; i < n.alternatives; ++i)
    on_zero.push_back(
        m.int_case(m.use(y), {m.alt(BVInt{0}, m.int_case(m.use(z), {m.alt(BVInt{i}, m.integer(i))}))}));
  m.define("k", {y, z}, on_zero, {});
  FreeVar a = m.var("a"), b = m.var("b");
  m.define("p", {a, b}, {m.use(a)}, {});
  std::vector<FreeVar> chain;
  for (int32_t i = 0; i < n.lets; ++i) chain.push_back(m.var("a"));
  const Expression* lets = m.use(chain.back());
  for (int32_t i = n.lets; i-- > 0;)
    lets = m.let({}, {m.bind(chain[static_cast<size_t>(i)],
                             m.app(m.constructor("Inc"), {i == 0 ? m.integer(0) : m.use(chain[static_cast<size_t>(i - 1)])}))},
                 lets);
  m.define("c", {}, {lets}, {});
}

void expect_long_module_grouped(LongModule& m, const std::vector<Group>& groups, const LongSizes& n) {
  EXPECT_EQ(test::written(m.error), "");
  EXPECT_EQ(groups.size(), 7u);

  EXPECT_EQ(list_length(m.body(0).tb_rhs), n.elements);
  EXPECT_EQ(list_length(m.body(1).tb_rhs), n.elements);
  EXPECT_EQ(list_length(m.body(2).tb_rhs), n.elements);
  const Expression* end = nullptr;
  EXPECT_EQ(default_chain(m.body(3).tb_rhs, &end), n.alternatives);
  EXPECT_TRUE(end != nullptr && is_integer(end, n.alternatives));
  EXPECT_EQ(m.body(3).tb_args.at(0).fv_count, n.alternatives);
  EXPECT_EQ(counting_alternatives(m.body(4).tb_rhs, is_integer), n.alternatives);
  const auto* on_y = get_boxed_if<CaseExpr>(m.body(5).tb_rhs);
  ASSERT_TRUE(on_y != nullptr);
  const auto& zero = std::get<BasicPatterns>(on_y->case_guards).patterns;
  ASSERT_EQ(zero.size(), 1u);
  EXPECT_EQ(counting_alternatives(zero[0].bp_expr, is_integer), n.alternatives);

  int64_t lets_kept = 0;
  const Expression* inner = m.body(7).tb_rhs;
  for (const auto* l = std::get_if<Let>(inner); l != nullptr; l = std::get_if<Let>(inner)) {
    if (l->let_lazy_binds.size() == 1 && l->let_lazy_binds[0].lb_dst.fv_count == 1) ++lets_kept;
    inner = l->let_expr;
  }
  EXPECT_EQ(lets_kept, n.lets);
  EXPECT_TRUE(std::holds_alternative<Var>(*inner));

  // The calls found in the bodies again: g calls p once per guard.
  const FindCallsInfo info{kMain, 0, 0};
  EXPECT_EQ(find_calls({}, m.fun_defs[3].fun_body, info).size(), static_cast<size_t>(n.alternatives));
  EXPECT_TRUE(find_calls({}, m.fun_defs[1].fun_body, info).empty());
}

// The processor time the expansion and the grouping of the long module of
// the scale take.
double seconds_to_group_the_long_module(int32_t scale) {
  const LongSizes n = long_sizes(scale);
  LongModule m;
  define_long_module(m, n);
  const std::clock_t started = std::clock();
  expand_group_macros(MacroRangeKind::ImplementationModule, 0, 1, kMain, kPredefs, m.fun_defs, m.macro_defs, m.vars,
                      m.exprs, m.symbols, m.error, m.idents, m.arena);
  std::vector<Group> groups = partition_macros({{1, 8}}, kMain, kPredefs, m.fun_defs, m.macro_defs, m.vars, m.exprs,
                                               m.symbols, m.error, m.idents, m.arena);
  const double seconds = processor_seconds_since(started);
  SCOPED_TRACE("scale " + std::to_string(scale));
  expect_long_module_grouped(m, groups, n);
  return seconds;
}

TEST(LongBodies, GoThroughExpansionGroupingLiftingAndTheCount) {
  // The least of three runs at each size, taken in turn, so that a moment
  // of a loaded machine does not count as growth.
  double at_n = std::numeric_limits<double>::max();
  double at_4n = std::numeric_limits<double>::max();
  for (int run = 0; run < 3; ++run) {
    at_n = std::min(at_n, seconds_to_group_the_long_module(1));
    at_4n = std::min(at_4n, seconds_to_group_the_long_module(4));
  }
  // A walk that copied what it had merged, or went down a chain once per
  // link, took sixteen times as long at four times the size.
  EXPECT_LT(at_4n, 8 * at_n + 0.5) << at_n << " s, then " << at_4n << " s at four times the size";
}

// f 0 0 = 0; f 1 0 = 1; f 0 1 = 2; f 1 1 = 3; ... alternately on 0 and 1,
// merged: the processor time the merge takes.
double seconds_to_merge_alternatives(int32_t alternatives) {
  LongModule m;
  PredefinedIdents idents;
  ErrorAdmin error = test::memory_error_admin();
  MergeState ms{m.vars, m.exprs, error, idents, m.arena};
  FreeVar v = m.var("v"), w = m.var("w");
  std::vector<AlternativeRhs> rest;
  const Expression* first = nullptr;
  for (int32_t i = 0; i < alternatives; ++i) {
    const Expression* e =
        m.int_case(m.use(v), {m.alt(BVInt{i % 2}, m.int_case(m.use(w), {m.alt(BVInt{i / 2}, m.integer(i))}))});
    if (i == 0)
      first = e;
    else
      rest.push_back(AlternativeRhs{e, NoPos{}});
  }
  const std::clock_t started = std::clock();
  const Expression* merged = merge_alternative_cases(AlternativeRhs{first, NoPos{}}, rest, ms).first;
  const double seconds = processor_seconds_since(started);
  EXPECT_EQ(test::written(error), "") << alternatives;
  const auto* c = get_boxed_if<CaseExpr>(merged);
  EXPECT_TRUE(c != nullptr) << alternatives;
  if (c == nullptr) return seconds;
  const auto& two = std::get<BasicPatterns>(c->case_guards).patterns;
  EXPECT_EQ(two.size(), 2u) << alternatives;
  for (int32_t literal = 0; literal < 2 && static_cast<size_t>(literal) < two.size(); ++literal)
    EXPECT_EQ(counting_alternatives(two[static_cast<size_t>(literal)].bp_expr,
                                    [&](const Expression* e, int32_t i) { return is_integer(e, 2 * i + literal); }),
              alternatives / 2)
        << alternatives << " alternatives, literal " << literal;
  return seconds;
}

// A chain of guarded alternatives, each on a literal of its own, merged:
// the cases of one variable join, the others become defaults, and the
// later alternatives of one literal join the first one's in turn.
TEST(LongBodies, MergingIsLinearInTheAlternatives) {
  constexpr int32_t kAlternatives = 10000;
  const double at_n = seconds_to_merge_alternatives(kAlternatives);
  const double at_4n = seconds_to_merge_alternatives(4 * kAlternatives);
  // Copying what was merged once per alternative took most of a minute and
  // some 30 GB at 40,000 alternatives; without the copies it takes
  // milliseconds.
  EXPECT_LT(at_4n, 8 * at_n + 0.5) << at_n << " s at " << kAlternatives << ", " << at_4n
                                    << " s at four times as many";
}

int64_t depth_of(int64_t n) {
  return with_stack_room([n]() -> int64_t { return n == 0 ? 0 : 1 + depth_of(n - 1); });
}

TEST(StackRoom, RecursionGoesOnOnNewSegments) {
  // More than the first thread's stack holds.
  EXPECT_EQ(depth_of(300000), 300000);
  int64_t seen = 0;
  std::function<void(int64_t)> count = [&](int64_t k) {
    with_stack_room([&] {
      ++seen;
      if (k > 0) count(k - 1);
    });
  };
  count(200000);
  EXPECT_EQ(seen, 200001);
}

}  // namespace
}  // namespace ovc
