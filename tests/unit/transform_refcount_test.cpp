#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "body_builders.h"
#include "child_process.h"
#include "core/arena_parts.h"
#include "transform/classify.h"
#include "transform/transform.h"
#include "transform/transform_copy_out.h"

namespace ovc {
namespace {

using test::kPredefs;

struct Counting : test::BodyBuilder {
  PredefinedIdents idents;
  ErrorAdmin error = test::memory_error_admin();
  CollectState cos{vars, exprs, error, kPredefs, idents, arena};
  WalkRoom room;

  const Expression* call(std::string_view name, std::vector<const Expression*> args) {
    return app(function(name, 0), std::move(args));
  }
  // A variable that stands for x, as a pattern binding its alias leaves it.
  FreeVar alias_of(const FreeVar& x, std::string_view name) {
    FreeVar alias = var(name);
    vars.writePtr(alias.fv_info_ptr, VarInfo(VI_Alias{BoundVar{x.fv_name, x.fv_info_ptr, ExprInfoPtr()}}));
    return alias;
  }
  const Expression* and_op(std::vector<const Expression*> args) {
    return app(symbol("&&", SK_Function{Global<int32_t>{21, 1}}), std::move(args));
  }
  const Expression* or_op(std::vector<const Expression*> args) {
    return app(symbol("||", SK_Function{Global<int32_t>{22, 1}}), std::move(args));
  }

  // Every let made through this builder gets this many lazy bindings more,
  // after its own, that nothing uses: they change nothing the count keeps,
  // but make the let one of many bindings.
  size_t unused_bindings = 0;
  const Expression* let(std::vector<LetBind> strict, std::vector<LetBind> lazy, const Expression* body) {
    for (size_t i = 0; i < unused_bindings; ++i)
      lazy.push_back(bind(var("unused" + std::to_string(i)), integer(static_cast<int32_t>(i))));
    return BodyBuilder::let(std::move(strict), std::move(lazy), body);
  }

  // "args | locals | body": the counted arguments and local variables and
  // the rewritten body, all named by one printer.
  std::string counted(const std::vector<FreeVar>& args, const Expression* rhs) {
    DetermineVariablesResult r = determineVariablesAndRefCounts(args, rhs, cos);
    test::BodyPrinter p;
    std::string a = p.counted(r.args);
    std::string l = p.counted(r.local_vars);
    return a + " | " + l + " | " + p.expr(r.rhs);
  }
};

struct CountCase {
  const char* name;
  std::function<std::string(Counting&)> run;
  const char* expected;
};

TEST(DetermineVariablesAndRefCounts, CountsAndRewrites) {
  const CountCase cases[] = {
      {"no local variables; an unused argument counts 0",
       [](Counting& c) {
         FreeVar x = c.var("x"), y = c.var("y");
         return c.counted({x, y}, c.use(x));
       },
       "x#1:1 y#2:0 |  | x#1"},
      {"three uses; local variables listed once, latest first use first",
       [](Counting& c) {
         FreeVar x = c.var("x"), a = c.var("a"), b = c.var("b");
         Global<DefinedSymbol> pair = c.cons("P", 2);
         return c.counted(
             {x},
             c.algebraic_case(c.use(x), {c.alt(pair, {a, b}, c.call("h", {c.use(b), c.use(a), c.use(a), c.use(a)}))}));
       },
       "x#1:1 | a#2:3 b#3:1 | case x#1 of {P a#2 b#3 -> h b#3 a#2 a#2 a#2}"},
      {"a lazy alias is dropped and its uses count for the aliased variable",
       [](Counting& c) {
         FreeVar x = c.var("x"), y = c.var("y");
         return c.counted({y}, c.let({}, {c.bind(x, c.use(y))}, c.call("add", {c.use(x), c.use(x)})));
       },
       "y#1:2 |  | add y#1 y#1"},
      {"an application whose arguments change from the middle on is made anew, the others kept in their places",
       [](Counting& c) {
         FreeVar a = c.var("a"), b = c.var("b"), x = c.var("x"), y = c.var("y");
         return c.counted({a, b, y}, c.let({}, {c.bind(x, c.use(y))},
                                           c.call("f", {c.use(a), c.use(a), c.use(x), c.use(b), c.use(x)})));
       },
       "a#1:2 b#2:1 y#3:2 |  | f a#1 a#1 y#3 b#2 y#3"},
      {"an unused binding is dropped, and a let without bindings with it",
       [](Counting& c) {
         FreeVar x = c.var("x"), z = c.var("z");
         return c.counted({}, c.let({c.bind(z, c.integer(2))}, {c.bind(x, c.integer(1))}, c.integer(3)));
       },
       " |  | 3"},
      {"a let of one binding that the body uses keeps it with its count",
       [](Counting& c) {
         FreeVar x = c.var("x"), a = c.var("a");
         return c.counted({x}, c.let({}, {c.bind(a, c.call("f", {c.use(x)}))}, c.call("add", {c.use(a), c.use(a)})));
       },
       "x#1:1 | a#2:2 | let a#2 = f x#1 in add a#2 a#2"},
      {"a let of one binding that the body does not use goes, its source not counted",
       [](Counting& c) {
         FreeVar x = c.var("x"), a = c.var("a");
         return c.counted({x}, c.let({}, {c.bind(a, c.call("f", {c.use(x)}))}, c.use(x)));
       },
       "x#1:1 |  | x#1"},
      {"a binding used only by another one is collected in a later pass and stands first",
       [](Counting& c) {
         FreeVar a = c.var("a"), b = c.var("b");
         return c.counted(
             {}, c.let({}, {c.bind(a, c.call("f", {c.use(b)})), c.bind(b, c.call("g", {c.integer(1)}))}, c.use(a)));
       },
       " | b#1:1 a#2:1 | let b#1 = g 1, a#2 = f b#1 in a#2"},
      {"a used strict alias goes through _dummyForStrictAlias",
       [](Counting& c) {
         FreeVar x = c.var("x"), y = c.var("y");
         return c.counted({y}, c.let({c.bind(x, c.use(y))}, {}, c.use(x)));
       },
       "y#1:1 | x#2:1 | let !x#2 = _dummyForStrictAlias y#1 in x#2"},
      {"a lazy alias of a used strict alias counts for the strict one",
       [](Counting& c) {
         FreeVar x = c.var("x"), y = c.var("y"), z = c.var("z");
         return c.counted({y}, c.let({c.bind(x, c.use(y))}, {c.bind(z, c.use(x))}, c.call("add", {c.use(z), c.use(z)})));
       },
       "y#1:1 | x#2:2 | let !x#2 = _dummyForStrictAlias y#1 in add x#2 x#2"},
      {"an alias of an alias of a strict alias, used before and inside it",
       [](Counting& c) {
         FreeVar x = c.var("x"), y = c.var("y"), z = c.var("z"), w = c.var("w");
         const Expression* inner = c.let({c.bind(x, c.use(z))}, {}, c.call("add", {c.use(x), c.use(w)}));
         return c.counted({y}, c.let({}, {c.bind(z, c.use(y)), c.bind(w, c.use(z))}, c.call("pair", {c.use(w), inner})));
       },
       "y#1:3 | x#2:1 | pair y#1 (let !x#2 = _dummyForStrictAlias y#1 in add x#2 y#1)"},
      {"an unused strict alias is dropped",
       [](Counting& c) {
         FreeVar x = c.var("x"), y = c.var("y");
         return c.counted({y}, c.let({c.bind(x, c.use(y))}, {}, c.integer(0)));
       },
       "y#1:0 |  | 0"},
      {"and and or of two arguments become cases on Bool",
       [](Counting& c) {
         FreeVar x = c.var("x"), y = c.var("y");
         return c.counted({x, y}, c.or_op({c.and_op({c.use(x), c.use(y)}), c.use(y)}));
       },
       "x#1:1 y#2:2 |  | case (case x#1 of {True -> y#2; _ -> False}) of {True -> True; _ -> y#2}"},
      {"and of three arguments stays an application",
       [](Counting& c) {
         FreeVar x = c.var("x");
         return c.counted({x}, c.and_op({c.use(x), c.use(x), c.use(x)}));
       },
       "x#1:3 |  | && x#1 x#1 x#1"},
  };
  for (const CountCase& c : cases) {
    Counting counting;
    EXPECT_EQ(c.run(counting), c.expected) << c.name;
    EXPECT_EQ(test::written(counting.error), "") << c.name;
  }
}

// Typing keeps the attribute of each use of a variable in the use's
// expression cell; a use redirected through a chain of aliases must keep its
// own cell, or the uses would share one and all but one stay unique.
TEST(DetermineVariablesAndRefCounts, AUseThroughAnAliasKeepsItsOwnExpressionCell) {
  Counting c;
  FreeVar x = c.var("x"), y = c.var("y"), z = c.var("z");
  const Expression* first = c.use(z);
  const Expression* second = c.use(y);
  const Expression* rhs =
      c.let({}, {c.bind(y, c.use(x)), c.bind(z, c.use(y))}, c.call("add", {first, second}));
  DetermineVariablesResult r = determineVariablesAndRefCounts({x}, rhs, c.cos);
  ASSERT_EQ(test::BodyPrinter().expr(r.rhs), "add x#1 x#1");
  const auto& args = std::get<App>(*r.rhs).app_args;
  ASSERT_EQ(args.size(), 2u);
  EXPECT_TRUE(std::get<Var>(*args[0]).var_expr_ptr.sameCell(std::get<Var>(*first).var_expr_ptr));
  EXPECT_TRUE(std::get<Var>(*args[1]).var_expr_ptr.sameCell(std::get<Var>(*second).var_expr_ptr));
  EXPECT_FALSE(std::get<Var>(*args[0]).var_expr_ptr.sameCell(std::get<Var>(*args[1]).var_expr_ptr));
  EXPECT_EQ(r.args[0].fv_count, 2);
}

// A chain of applications, each the last argument of the one before, is
// walked in a loop: a level whose arguments before the last came back
// changed (an alias followed to its variable) is made anew, whether or not
// the levels inside it changed, and a level none of whose arguments changed
// is kept as it was.
TEST(DetermineVariablesAndRefCounts, AChainOfApplicationsRebuildsTheLevelsWhoseArgumentsChanged) {
  struct ChainCase {
    const char* name;
    int aliased;  // bit i: the first argument of level i (0 outermost) is the alias
    const char* expected;
  };
  const ChainCase cases[] = {
      {"no level changed", 0, "f x#1 (g x#1 (h x#1 1))"},
      {"the outermost level alone", 1, "f x#1 (g x#1 (h x#1 1))"},
      {"the middle level alone", 2, "f x#1 (g x#1 (h x#1 1))"},
      {"the innermost level alone", 4, "f x#1 (g x#1 (h x#1 1))"},
      {"the outermost and the innermost", 5, "f x#1 (g x#1 (h x#1 1))"},
  };
  for (const ChainCase& k : cases) {
    Counting c;
    FreeVar x = c.var("x"), y = c.var("y");
    auto first = [&](int level) { return (k.aliased >> level & 1) != 0 ? c.use(y) : c.use(x); };
    const Expression* inner = c.call("h", {first(2), c.integer(1)});
    const Expression* middle = c.call("g", {first(1), inner});
    const Expression* outer = c.call("f", {first(0), middle});
    const Expression* rhs = c.let({}, {c.bind(y, c.use(x))}, outer);
    DetermineVariablesResult r = determineVariablesAndRefCounts({x}, rhs, c.cos);
    EXPECT_EQ(test::BodyPrinter().expr(r.rhs), k.expected) << k.name;
    // The levels are shared where nothing in them changed and made anew
    // where something did, inside them or in their own first argument.
    const auto& f_args = std::get<App>(*r.rhs).app_args;
    const Expression* g_node = f_args[1];
    const Expression* h_node = std::get<App>(*g_node).app_args[1];
    EXPECT_EQ(h_node == inner, (k.aliased & 4) == 0) << k.name;
    EXPECT_EQ(g_node == middle, (k.aliased & 6) == 0) << k.name;
    EXPECT_EQ(r.rhs == outer, k.aliased == 0) << k.name;
    EXPECT_EQ(test::written(c.error), "") << k.name;
  }
}

// The counts the kept bindings of the let at the top of a body carry, in
// their order: "x:1 y:2".
std::string binding_counts(const Expression* e) {
  const auto* let = std::get_if<Let>(e);
  if (let == nullptr) return "no let";
  std::string out;
  for (const auto* binds : {&let->let_strict_binds, &let->let_lazy_binds})
    for (const LetBind& b : *binds)
      out += (out.empty() ? "" : " ") + b.lb_dst.fv_name.id_name.str() + ":" + std::to_string(b.lb_dst.fv_count);
  return out;
}

// Which bindings of a let are kept and in which order they stand, when they
// come into use from the body, from bindings before them and from bindings
// after them; each binding carries the count its variable had when it was
// collected.
struct LetCase {
  const char* name;
  std::function<const Expression*(Counting&)> make;
  const char* expected;
  const char* counts;
};
std::vector<LetCase> let_cases() {
  return {
      {"each binding used by the one before it: every one comes a step later and stands first",
       [](Counting& c) {
         FreeVar a = c.var("a"), b = c.var("b"), d = c.var("d"), e = c.var("e");
         return c.let({},
                      {c.bind(a, c.call("f", {c.use(b)})), c.bind(b, c.call("f", {c.use(d)})),
                       c.bind(d, c.call("f", {c.use(e)})), c.bind(e, c.integer(1))},
                      c.use(a));
       },
       " | e#1:1 d#2:1 b#3:1 a#4:1 | let e#1 = 1, d#2 = f e#1, b#3 = f d#2, a#4 = f b#3 in a#4", "e:1 d:1 b:1 a:1"},
      {"each binding used by the one after it: all at once, in the let's order",
       [](Counting& c) {
         FreeVar a = c.var("a"), b = c.var("b"), d = c.var("d");
         return c.let({}, {c.bind(a, c.integer(1)), c.bind(b, c.call("f", {c.use(a)})), c.bind(d, c.call("f", {c.use(b)}))},
                      c.use(d));
       },
       " | a#1:1 b#2:1 d#3:1 | let a#1 = 1, b#2 = f a#1, d#3 = f b#2 in d#3", "a:1 b:1 d:1"},
      {"uses from both sides, an unused binding among them",
       // a and e from the body; e uses b and d, a uses c; c then uses e.
       [](Counting& c) {
         FreeVar a = c.var("a"), b = c.var("b"), cc = c.var("c"), d = c.var("d"), e = c.var("e"), u = c.var("u");
         return c.let({},
                      {c.bind(a, c.call("f", {c.use(cc)})), c.bind(b, c.integer(2)), c.bind(u, c.integer(9)),
                       c.bind(cc, c.call("g", {c.use(e)})), c.bind(d, c.integer(4)),
                       c.bind(e, c.call("g", {c.use(b), c.use(d)}))},
                      c.call("h", {c.use(a), c.use(e)}));
       },
       " | c#1:1 d#2:1 b#3:1 e#4:2 a#5:1 | let c#1 = g e#4, a#5 = f c#1, b#3 = 2, d#2 = 4, e#4 = g b#3 d#2 in h a#5 e#4",
       "c:1 a:1 b:1 d:1 e:1"},
      {"strict and lazy bindings in one let, each kind in its own list",
       [](Counting& c) {
         FreeVar s = c.var("s"), t = c.var("t"), a = c.var("a"), b = c.var("b");
         return c.let({c.bind(s, c.call("f", {c.use(b)})), c.bind(t, c.integer(0))},
                      {c.bind(a, c.call("f", {c.use(s)})), c.bind(b, c.integer(1))}, c.use(a));
       },
       " | b#1:1 s#2:1 a#3:1 | let !s#2 = f b#1, b#1 = 1, a#3 = f s#2 in a#3", "s:1 b:1 a:1"},
      {"a recursive pair: the first carries the count it had when it was collected",
       [](Counting& c) {
         FreeVar a = c.var("a"), b = c.var("b");
         return c.let({}, {c.bind(a, c.call("f", {c.use(b)})), c.bind(b, c.call("g", {c.use(a), c.use(a)}))},
                      c.use(a));
       },
       " | b#1:1 a#2:3 | let b#1 = g a#2 a#2, a#2 = f b#1 in a#2", "b:1 a:1"},
      {"two bindings of one cell: both come into use with it, the later collected first",
       [](Counting& c) {
         FreeVar a = c.var("a");
         return c.let({}, {c.bind(a, c.integer(1)), c.bind(a, c.call("f", {c.use(a)}))}, c.use(a));
       },
       " | a#1:2 | let a#1 = 1, a#1 = f a#1 in a#1", "a:2 a:1"},
      {"lets inside a binding and inside the body, each with bindings of its own",
       [](Counting& c) {
         FreeVar a = c.var("a"), b = c.var("b"), x = c.var("x"), y = c.var("y"), d = c.var("d"), e = c.var("e");
         const Expression* inner = c.let({}, {c.bind(x, c.call("g", {c.use(b)})), c.bind(y, c.integer(3))},
                                         c.call("f", {c.use(x), c.use(x)}));
         const Expression* body = c.let({}, {c.bind(d, c.call("f", {c.use(a)})), c.bind(e, c.call("g", {c.use(d)}))},
                                        c.call("h", {c.use(e), c.use(b)}));
         return c.let({}, {c.bind(a, inner), c.bind(b, c.integer(2))}, body);
       },
       " | x#1:2 a#2:1 d#3:1 b#4:2 e#5:1 | let a#2 = let x#1 = g b#4 in f x#1 x#1, b#4 = 2 in let d#3 = f a#2, e#5 = g "
       "d#3 in h e#5 b#4",
       "a:1 b:1"},
      {"one cell bound by a let and again by a let inside its body: each let collects its binding",
       [](Counting& c) {
         FreeVar a = c.var("a"), b = c.var("b");
         const Expression* inner = c.let({}, {c.bind(a, c.call("f", {c.use(b)}))}, c.call("g", {c.use(a)}));
         return c.let({}, {c.bind(a, c.integer(1)), c.bind(b, c.integer(2))}, c.call("h", {inner, c.use(a)}));
       },
       " | b#1:1 a#2:2 | let a#2 = 1, b#1 = 2 in h (let a#2 = f b#1 in g a#2) a#2", "a:2 b:1"},
  };
}

// Each let of the cases counted as it is and again with unused bindings
// enough to make it a let of many: the count keeps the same bindings in the
// same order either way.
void expect_let_cases_counted(size_t unused_bindings) {
  for (const LetCase& c : let_cases()) {
    Counting counting;
    counting.unused_bindings = unused_bindings;
    const Expression* let = c.make(counting);
    std::string text = counting.counted({}, let);
    EXPECT_EQ(text, c.expected) << c.name;
    EXPECT_EQ(binding_counts(determineVariablesAndRefCounts({}, c.make(counting), counting.cos).rhs), c.counts)
        << c.name;
    EXPECT_EQ(test::written(counting.error), "") << c.name;
  }
}

TEST(DetermineVariablesAndRefCounts, CollectsTheBindingsOfALetInTheirOrder) { expect_let_cases_counted(0); }

// A let of a few bindings is collected in passes and a longer one through a
// queue; the two keep the same order.
TEST(DetermineVariablesAndRefCounts, CollectsTheBindingsOfALongLetInTheOrderOfAShortOne) {
  expect_let_cases_counted(9);
}

// Lets of up to eight lazy bindings that use one another at random, each
// compared with the passes worked out on the uses alone: the passes look at
// the bindings not collected yet from the last to the first, collect each
// whose variable is used by then, and count the uses of its source; the
// latest pass stands first, each in the let's order.
void expect_random_lets_in_the_order_of_the_passes(size_t unused_bindings) {
  std::mt19937 random(2026);
  for (int round = 0; round < 300; ++round) {
    const size_t n = 1 + random() % 8;
    std::vector<std::vector<size_t>> uses(n);
    for (auto& u : uses)
      for (size_t k = random() % 3; k-- > 0;) u.push_back(random() % n);
    std::vector<size_t> body_uses{random() % n};
    if (random() % 2 == 0) body_uses.push_back(random() % n);

    std::vector<int32_t> count(n, 0);
    for (size_t u : body_uses) ++count[u];
    std::vector<bool> collected(n, false);
    std::vector<std::string> passes;
    for (;;) {
      std::vector<std::string> pass;
      for (size_t i = n; i-- > 0;) {
        if (collected[i] || count[i] == 0) continue;
        collected[i] = true;
        pass.insert(pass.begin(), "b" + std::to_string(i) + ":" + std::to_string(count[i]));
        for (size_t u : uses[i]) ++count[u];
      }
      if (pass.empty()) break;
      std::string text;
      for (const std::string& b : pass) text += (text.empty() ? "" : " ") + b;
      passes.insert(passes.begin(), text);
    }
    std::string expected;
    for (const std::string& p : passes) expected += (expected.empty() ? "" : " ") + p;

    Counting c;
    c.unused_bindings = unused_bindings;
    std::vector<FreeVar> vars;
    for (size_t i = 0; i < n; ++i) vars.push_back(c.var("b" + std::to_string(i)));
    auto uses_of = [&](const std::vector<size_t>& u) {
      std::vector<const Expression*> args;
      for (size_t v : u) args.push_back(c.use(vars[v]));
      return args;
    };
    std::vector<LetBind> binds;
    for (size_t i = 0; i < n; ++i)
      binds.push_back(
          c.bind(vars[i], uses[i].empty() ? c.integer(static_cast<int32_t>(i)) : c.call("f", uses_of(uses[i]))));
    const Expression* let = c.let({}, std::move(binds), c.call("h", uses_of(body_uses)));
    ASSERT_EQ(binding_counts(determineVariablesAndRefCounts({}, let, c.cos).rhs), expected) << "round " << round;
  }
}

TEST(DetermineVariablesAndRefCounts, KeepsTheBindingsInTheOrderOfThePasses) {
  expect_random_lets_in_the_order_of_the_passes(0);
}

// The same lets, each with unused bindings enough to be collected through
// the queue instead of in passes.
TEST(DetermineVariablesAndRefCounts, KeepsTheBindingsOfALongLetInTheOrderOfThePasses) {
  expect_random_lets_in_the_order_of_the_passes(9);
}

// let b0 = f b1, b1 = f b2, ..., b(n-1) = 1 in b0: each binding comes into
// use only once the one before it is collected.
double seconds_to_count_an_ascending_chain(int32_t n, std::string* order) {
  Counting c;
  std::vector<FreeVar> vars;
  for (int32_t i = 0; i < n; ++i) vars.push_back(c.var("b" + std::to_string(i)));
  std::vector<LetBind> binds;
  for (int32_t i = 0; i < n; ++i)
    binds.push_back(c.bind(vars[static_cast<size_t>(i)],
                           i + 1 < n ? c.call("f", {c.use(vars[static_cast<size_t>(i) + 1])}) : c.integer(1)));
  const Expression* let = c.let({}, std::move(binds), c.use(vars[0]));
  // Processor time, not wall time: under a loaded test run the wall clock
  // counts the time other processes had.
  const std::clock_t started = std::clock();
  DetermineVariablesResult r = determineVariablesAndRefCounts({}, let, c.cos);
  const double seconds = static_cast<double>(std::clock() - started) / CLOCKS_PER_SEC;
  const auto* kept = std::get_if<Let>(r.rhs);
  if (kept != nullptr)
    for (const LetBind& b : kept->let_lazy_binds) *order += b.lb_dst.fv_name.id_name.str() + " ";
  return seconds;
}

TEST(DetermineVariablesAndRefCounts, ALetIsCountedInTimeLinearInItsBindings) {
  constexpr int32_t kBindings = 5000;
  double at_n = 1e9, at_4n = 1e9;
  for (int round = 0; round < 3; ++round) {
    std::string small, large;
    at_n = std::min(at_n, seconds_to_count_an_ascending_chain(kBindings, &small));
    at_4n = std::min(at_4n, seconds_to_count_an_ascending_chain(4 * kBindings, &large));
    std::string expected;
    for (int32_t i = 4 * kBindings; i-- > 0;) expected += "b" + std::to_string(i) + " ";
    ASSERT_EQ(large, expected);
  }
  // One pass over the bindings per binding made this sixteen times slower
  // at four times the bindings (some seconds at 20,000).
  EXPECT_LT(at_4n, 8 * at_n + 0.5) << at_n << " s at " << kBindings << ", " << at_4n << " s at four times as many";
}

// let b0 = 0 in let b1 = 1 in ... let b(n-1) = n-1 in f b0 ... b(n-1): the
// innermost body lists every variable, and each let must find its own.
double seconds_to_count_nested_lets(int32_t n, int32_t* kept) {
  Counting c;
  std::vector<FreeVar> vars;
  std::vector<const Expression*> uses;
  for (int32_t i = 0; i < n; ++i) {
    vars.push_back(c.var("b" + std::to_string(i)));
    uses.push_back(c.use(vars.back()));
  }
  const Expression* rhs = c.call("f", std::move(uses));
  for (int32_t i = n; i-- > 0;) rhs = c.let({}, {c.bind(vars[static_cast<size_t>(i)], c.integer(i))}, rhs);
  const std::clock_t started = std::clock();
  DetermineVariablesResult r = determineVariablesAndRefCounts({}, rhs, c.cos);
  const double seconds = static_cast<double>(std::clock() - started) / CLOCKS_PER_SEC;
  *kept = 0;
  for (const auto* l = std::get_if<Let>(r.rhs); l != nullptr; l = std::get_if<Let>(l->let_expr))
    if (l->let_lazy_binds.size() == 1 && l->let_lazy_binds[0].lb_dst.fv_count == 1) ++*kept;
  return seconds;
}

TEST(DetermineVariablesAndRefCounts, NestedLetsAreCountedInTimeLinearInTheirDepth) {
  constexpr int32_t kLets = 4000;
  double at_n = 1e9, at_4n = 1e9;
  for (int round = 0; round < 3; ++round) {
    int32_t kept_small = 0, kept_large = 0;
    at_n = std::min(at_n, seconds_to_count_nested_lets(kLets, &kept_small));
    at_4n = std::min(at_4n, seconds_to_count_nested_lets(4 * kLets, &kept_large));
    ASSERT_EQ(kept_small, kLets);
    ASSERT_EQ(kept_large, 4 * kLets);
  }
  // Each let looking for its bindings among every variable listed inside it
  // made this sixteen times slower at four times the lets.
  EXPECT_LT(at_4n, 8 * at_n + 0.1) << at_n << " s at " << kLets << ", " << at_4n << " s at four times as many";
}

// A chain of n aliases of an argument x, each of the one before it: either
// n nested lets (one "#" line after another) or one let of n bindings. The
// body uses the last one twice; the count must come to x used twice.
double seconds_to_count_an_alias_chain(int32_t n, bool nested, std::string* counted) {
  Counting c;
  FreeVar x = c.var("x");
  std::vector<FreeVar> vars;
  for (int32_t i = 0; i < n; ++i) vars.push_back(c.var("a" + std::to_string(i)));
  auto source = [&](int32_t i) { return c.use(i == 0 ? x : vars[static_cast<size_t>(i) - 1]); };
  const Expression* rhs = c.call("add", {c.use(vars.back()), c.use(vars.back())});
  if (nested) {
    for (int32_t i = n; i-- > 0;) rhs = c.let({}, {c.bind(vars[static_cast<size_t>(i)], source(i))}, rhs);
  } else {
    std::vector<LetBind> binds;
    for (int32_t i = 0; i < n; ++i) binds.push_back(c.bind(vars[static_cast<size_t>(i)], source(i)));
    rhs = c.let({}, std::move(binds), rhs);
  }
  const std::clock_t started = std::clock();  // processor time, as above
  DetermineVariablesResult r = determineVariablesAndRefCounts({x}, rhs, c.cos);
  const double seconds = static_cast<double>(std::clock() - started) / CLOCKS_PER_SEC;
  test::BodyPrinter p;
  *counted = p.counted(r.args) + " | " + p.counted(r.local_vars) + " | " + p.expr(r.rhs) + " | " +
             test::written(c.error);
  return seconds;
}

TEST(DetermineVariablesAndRefCounts, AChainOfAliasesIsCountedInTimeLinearInItsLength) {
  constexpr int32_t kAliases = 5000;
  for (const bool nested : {true, false}) {
    double at_n = 1e9, at_4n = 1e9;
    for (int round = 0; round < 3; ++round) {
      std::string small, large;
      at_n = std::min(at_n, seconds_to_count_an_alias_chain(kAliases, nested, &small));
      at_4n = std::min(at_4n, seconds_to_count_an_alias_chain(4 * kAliases, nested, &large));
      ASSERT_EQ(small, "x#1:2 |  | add x#1 x#1 | ") << (nested ? "nested lets" : "one let");
      ASSERT_EQ(large, small) << (nested ? "nested lets" : "one let");
    }
    // Following each chain to its end at every binding made this sixteen
    // times slower at four times the aliases (seconds at 40,000 lets).
    EXPECT_LT(at_4n, 8 * at_n + 0.5) << (nested ? "nested lets: " : "one let: ") << at_n << " s at " << kAliases
                                      << ", " << at_4n << " s at four times as many";
  }
}

// A body counted once and then counted again, as fusion's regrouping and
// the count after it do: a let the first count left in the shape it gives
// is kept as it is, node and all, and the nodes above it with it; one whose
// bindings stand in another order or carry other counts is made anew. The
// second count gives the text of the first either way.
TEST(DetermineVariablesAndRefCounts, ALetCountedAgainIsKeptWhereNothingInItChanged) {
  struct RecountCase {
    const char* name;
    // The body to count first, and the let made from the counted one that
    // is counted again (the counted body itself when null).
    std::function<const Expression*(Counting&, const FreeVar&)> make;
    std::function<const Expression*(Counting&, const Expression*)> change;
    bool kept;
  };
  auto lazy_binds = [](const Expression* e) {
    const Let& l = std::get<Let>(*e);
    return std::vector<LetBind>(l.let_lazy_binds.begin(), l.let_lazy_binds.end());
  };
  const RecountCase cases[] = {
      {"bindings the body uses",
       [](Counting& c, const FreeVar& x) {
         FreeVar a = c.var("a"), b = c.var("b");
         return c.let({}, {c.bind(a, c.call("f", {c.use(x)})), c.bind(b, c.call("g", {c.use(x)}))},
                      c.call("h", {c.use(a), c.use(b), c.use(a)}));
       },
       nullptr, true},
      {"a strict binding beside a lazy one",
       [](Counting& c, const FreeVar& x) {
         FreeVar s = c.var("s"), a = c.var("a");
         return c.let({c.bind(s, c.call("f", {c.use(x)}))}, {c.bind(a, c.call("g", {c.use(x)}))},
                      c.call("h", {c.use(s), c.use(a)}));
       },
       nullptr, true},
      {"a binding used by the one before it",
       [](Counting& c, const FreeVar& x) {
         FreeVar a = c.var("a"), b = c.var("b");
         return c.let({}, {c.bind(a, c.call("f", {c.use(b)})), c.bind(b, c.call("g", {c.use(x)}))}, c.use(a));
       },
       nullptr, true},
      {"the let inside an application",
       [](Counting& c, const FreeVar& x) {
         FreeVar a = c.var("a");
         return c.call("k", {c.let({}, {c.bind(a, c.call("f", {c.use(x)}))}, c.use(a)), c.use(x)});
       },
       nullptr, true},
      {"the bindings in the other order",
       [](Counting& c, const FreeVar& x) {
         FreeVar a = c.var("a"), b = c.var("b");
         return c.let({}, {c.bind(a, c.call("f", {c.use(b)})), c.bind(b, c.call("g", {c.use(x)}))}, c.use(a));
       },
       [&](Counting& c, const Expression* counted) {
         std::vector<LetBind> binds = lazy_binds(counted);
         std::reverse(binds.begin(), binds.end());
         return c.let({}, std::move(binds), std::get<Let>(*counted).let_expr);
       },
       false},
      {"a binding with a count its uses do not give",
       [](Counting& c, const FreeVar& x) {
         FreeVar a = c.var("a"), b = c.var("b");
         return c.let({}, {c.bind(a, c.call("f", {c.use(x)})), c.bind(b, c.call("g", {c.use(x)}))},
                      c.call("h", {c.use(a), c.use(b)}));
       },
       [&](Counting& c, const Expression* counted) {
         std::vector<LetBind> binds = lazy_binds(counted);
         binds[0].lb_dst.fv_count = 7;
         return c.let({}, std::move(binds), std::get<Let>(*counted).let_expr);
       },
       false},
  };
  for (const RecountCase& k : cases) {
    Counting c;
    const FreeVar x = c.var("x");
    const Expression* raw = k.make(c, x);
    const DetermineVariablesResult first = determineVariablesAndRefCounts({x}, raw, c.cos);
    // The first count gives every binding its count: nothing is kept then.
    EXPECT_NE(first.rhs, raw) << k.name;
    const Expression* again = k.change ? k.change(c, first.rhs) : first.rhs;
    const DetermineVariablesResult second = determineVariablesAndRefCounts({x}, again, c.cos);
    EXPECT_EQ(second.rhs == again, k.kept) << k.name;
    test::BodyPrinter p;
    EXPECT_EQ(p.expr(second.rhs), test::BodyPrinter().expr(first.rhs)) << k.name;
    EXPECT_EQ(test::BodyPrinter().counted(second.local_vars), test::BodyPrinter().counted(first.local_vars))
        << k.name;
    EXPECT_EQ(test::written(c.error), "") << k.name;
  }
}

TEST(DetermineVariablesAndRefCounts, KeepsTheTypesOfTheBindingsThatStay) {
  Counting c;
  FreeVar a = c.var("a"), b = c.var("b"), s = c.var("s");
  const Type* int_type = c.arena.make<Type>(TB{BasicType(BT_Int{})});
  const Type* bool_type = c.arena.make<Type>(TB{BasicType(BT_Bool{})});
  const Type* real_type = c.arena.make<Type>(TB{BasicType(BT_Real{})});
  const Expression* let =
      c.let({c.bind(s, c.integer(0))}, {c.bind(a, c.integer(1)), c.bind(b, c.integer(2))}, c.use(b));
  const Let& l = std::get<Let>(*let);
  auto none = [](const Type* t) { return AType{TypeAttribute(TA_None{}), t}; };
  c.exprs.writePtr(l.let_info_ptr, ExprInfo(EI_LetType{{none(int_type), none(bool_type), none(real_type)}}));
  DetermineVariablesResult r = determineVariablesAndRefCounts({}, let, c.cos);
  const auto& kept = std::get<Let>(*r.rhs);
  ASSERT_EQ(kept.let_lazy_binds.size(), 1u);
  EXPECT_EQ(kept.let_lazy_binds[0].lb_dst.fv_count, 1);
  EXPECT_TRUE(kept.let_strict_binds.empty());
  const auto& types = std::get<EI_LetType>(c.exprs.readPtr(l.let_info_ptr)).types;
  ASSERT_EQ(types.size(), 1u);
  EXPECT_EQ(types[0].at_type, real_type);
}

// A let whose bindings all stay in their places is made anew with what its
// children came back as, and its cell keeps the types it holds; one whose
// bindings move gets their types in their new order.
TEST(DetermineVariablesAndRefCounts, KeepsTheTypesOfTheBindingsInTheirNewOrder) {
  struct TypesCase {
    const char* name;
    std::function<const Expression*(Counting&, FreeVar x)> make;
    const char* expected;
    const char* types;  // the basic type of each binding, as the cell holds them after the count
  };
  const TypesCase cases[] = {
      {"all kept in place, a child made anew",
       [](Counting& c, FreeVar x) {
         FreeVar s = c.var("s"), a = c.var("a");
         return c.let({c.bind(s, c.and_op({c.use(x), c.use(x)}))}, {c.bind(a, c.call("f", {c.use(s)}))}, c.use(a));
       },
       "x#1:2 | s#2:1 a#3:1 | let !s#2 = case x#1 of {True -> x#1; _ -> False}, a#3 = f s#2 in a#3", "Int Bool"},
      {"a strict alias kept through its evaluation, in place",
       [](Counting& c, FreeVar x) {
         FreeVar s = c.var("s"), a = c.var("a");
         return c.let({c.bind(s, c.use(x))}, {c.bind(a, c.call("f", {c.use(s)}))}, c.use(a));
       },
       "x#1:1 | s#2:1 a#3:1 | let !s#2 = _dummyForStrictAlias x#1, a#3 = f s#2 in a#3", "Int Bool"},
      {"two lazy bindings that change places",
       [](Counting& c, FreeVar) {
         FreeVar a = c.var("a"), b = c.var("b");
         return c.let({}, {c.bind(a, c.call("f", {c.use(b)})), c.bind(b, c.integer(1))}, c.use(a));
       },
       "x#1:0 | b#2:1 a#3:1 | let b#2 = 1, a#3 = f b#2 in a#3", "Bool Int"},
  };
  for (const TypesCase& k : cases) {
    Counting c;
    FreeVar x = c.var("x");
    const Expression* let = k.make(c, x);
    const Let& l = std::get<Let>(*let);
    const Type* int_type = c.arena.make<Type>(TB{BasicType(BT_Int{})});
    const Type* bool_type = c.arena.make<Type>(TB{BasicType(BT_Bool{})});
    auto none = [](const Type* t) { return AType{TypeAttribute(TA_None{}), t}; };
    c.exprs.writePtr(l.let_info_ptr, ExprInfo(EI_LetType{{none(int_type), none(bool_type)}}));
    EXPECT_EQ(c.counted({x}, let), k.expected) << k.name;
    std::string types;
    for (const AType& t : std::get<EI_LetType>(c.exprs.readPtr(l.let_info_ptr)).types)
      types += std::string(types.empty() ? "" : " ") + (t.at_type == int_type ? "Int" : "Bool");
    EXPECT_EQ(types, k.types) << k.name;
  }
}

// The room a caller keeps for its bodies is left as the count found it,
// whatever lies in it already, and gives the count the same result as a
// room of its own.
TEST(DetermineVariablesAndRefCounts, LeavesTheRoomItIsGivenAsItFoundIt) {
  auto body = [](Counting& c) {
    FreeVar a = c.var("a"), b = c.var("b"), x = c.var("x"), y = c.var("y");
    const Expression* inner =
        c.let({}, {c.bind(x, c.call("g", {c.use(b)})), c.bind(y, c.integer(3))}, c.call("f", {c.use(x)}));
    return c.let({}, {c.bind(a, inner), c.bind(b, c.integer(2))}, c.call("h", {c.use(a), c.use(b)}));
  };
  Counting own;
  const std::string expected = own.counted({}, body(own));

  Counting c;
  const Expression* rhs = body(c);
  WalkRoom room;
  const FreeVar outer = c.var("outer");
  const Expression* walked = c.integer(7);
  room.wr_walked.push_back(walked);
  room.wr_local_vars.push_back(outer);
  DetermineVariablesResult r = determineVariablesAndRefCounts({}, rhs, c.cos, room);
  test::BodyPrinter p;
  const std::string locals = p.counted(r.local_vars);
  EXPECT_EQ(" | " + locals + " | " + p.expr(r.rhs), expected);
  ASSERT_EQ(room.wr_walked.size(), 1u);
  EXPECT_EQ(room.wr_walked[0], walked);
  ASSERT_EQ(room.wr_local_vars.size(), 1u);
  EXPECT_TRUE(room.wr_local_vars[0].fv_info_ptr.sameCell(outer.fv_info_ptr));
  EXPECT_TRUE(room.wr_bindings.empty());
  EXPECT_TRUE(room.wr_binding_cells.empty());
  EXPECT_TRUE(room.wr_pending.empty());
  EXPECT_TRUE(room.wr_kept.empty());
}

TEST(DetermineVariablesAndRefCounts, CyclicLet) {
  Counting c;
  c.error.ea_positions = {IdentPos{c.ident("f"), 12, "m.ovi"}};
  FreeVar x = c.var("x"), y = c.var("y");
  const Expression* let = c.let({}, {c.bind(x, c.use(y)), c.bind(y, c.use(x))}, c.use(x));
  DetermineVariablesResult r = determineVariablesAndRefCounts({}, let, c.cos);
  EXPECT_EQ(test::written(c.error), "Error [m.ovi,12,f]:  cyclic let definition\n");
  EXPECT_FALSE(c.error.ea_ok);
  EXPECT_EQ(test::print(r.rhs), "let x#1 = y#2, y#2 = x#1 in x#1");
  // A chain that circles without its start is a cycle too, and once per let.
  Counting d;
  FreeVar p = d.var("p"), q = d.var("q"), s = d.var("s");
  determineVariablesAndRefCounts(
      {}, d.let({}, {d.bind(p, d.use(q)), d.bind(q, d.use(s)), d.bind(s, d.use(q))}, d.use(p)), d.cos);
  EXPECT_EQ(test::written(d.error), "Error   cyclic let definition\n");
}

TEST(DetermineVariablesAndRefCounts, Dynamics) {
  Counting c;
  FreeVar x = c.var("x"), v = c.var("v");
  ExprInfoPtr inner = c.exprs.newPtr(ExprInfo(EI_UnmarkedDynamic{No, {}}));
  ExprInfoPtr outer = c.exprs.newPtr(ExprInfo(EI_UnmarkedDynamic{No, {}}));
  ExprInfoPtr pattern = c.exprs.newPtr(ExprInfo(EI_DynamicTypeWithVars{{}, DynamicType{}, {}}));
  ExprInfoPtr in_pattern = c.exprs.newPtr(ExprInfo(EI_UnmarkedDynamic{No, {}}));
  const Expression* nested = c.expr(DynamicExpr{DynamicExprFields{c.use(x), No, inner, {}}});
  const Expression* dynamic = c.expr(DynamicExpr{DynamicExprFields{c.call("f", {nested, c.use(x)}), No, outer, {}}});
  DynamicPattern dp;
  dp.dp_var = v;
  dp.dp_type_info_ptr = pattern;
  dp.dp_rhs = c.expr(DynamicExpr{DynamicExprFields{c.use(v), No, in_pattern, {}}});
  const Expression* rhs = c.call("g", {dynamic, c.expr(c.case_of(c.use(x), DynamicPatterns{{dp}}))});
  DetermineVariablesResult r = determineVariablesAndRefCounts({x}, rhs, c.cos);
  EXPECT_EQ(r.args[0].fv_count, 3);
  // The dynamics met at the top, latest first; each keeps those nested in it.
  ASSERT_EQ(r.dynamics.size(), 2u);
  EXPECT_TRUE(r.dynamics[0].sameCell(pattern));
  EXPECT_TRUE(r.dynamics[1].sameCell(outer));
  const auto& marked = std::get<EI_Dynamic>(c.exprs.readPtr(outer));
  ASSERT_EQ(marked.nested.size(), 1u);
  EXPECT_TRUE(marked.nested[0].sameCell(inner));
  EXPECT_TRUE(std::get<EI_Dynamic>(c.exprs.readPtr(inner)).nested.empty());
  const auto& with_vars = std::get<EI_DynamicTypeWithVars>(c.exprs.readPtr(pattern));
  ASSERT_EQ(with_vars.nested.size(), 1u);
  EXPECT_TRUE(with_vars.nested[0].sameCell(in_pattern));
  // The pattern variable is counted and listed like any local variable.
  ASSERT_EQ(r.local_vars.size(), 1u);
  EXPECT_EQ(r.local_vars[0].fv_count, 1);
}

// The order in which the count reaches the children of every kind of node,
// as the order of the first uses of the local variables the children use,
// and that a node is kept when nothing in it changes. The children are
// reached in the order of their fields, and the node kept, but for these.
TEST(DetermineVariablesAndRefCounts, ReachesEveryChildInOrder) {
  const std::map<std::string, std::string> other_order{
      // Both bindings are aliases nobody uses: they go unwalked, and the let
      // with them.
      {"Let", "2"},
      // The deconstructor (child 1) is not counted.
      {"OverloadedListCase", "0 2"},
  };
  // The let gives way to its body; a case without pattern variables is kept
  // like any node whose children come back as they were.
  const std::set<std::string> made_anew{"Let"};
  for (const test::NodeWithChildren& node : test::nodes_with_children()) {
    Counting c;
    std::vector<const Expression*> uses;
    for (size_t k = 0; k < node.children; ++k) {
      FreeVar v = c.var(std::to_string(k));
      c.vars.writePtr(v.fv_info_ptr, VarInfo(VI_Count{0, false}));
      uses.push_back(c.use(v));
    }
    const Expression* built = node.make(c, uses);
    DetermineVariablesResult r = determineVariablesAndRefCounts({}, built, c.cos);
    std::string order;
    for (auto v = r.local_vars.rbegin(); v != r.local_vars.rend(); ++v)
      order += (order.empty() ? "" : " ") + v->fv_name.id_name.str();
    EXPECT_EQ(order, other_order.count(node.kind) ? other_order.at(node.kind) : node.field_order()) << node.kind;
    EXPECT_EQ(r.rhs == built, made_anew.count(node.kind) == 0) << node.kind;
  }
}

// The nodes made so far in the arena, as the one part of checked bodies
// that goes.
ArenaParts parts_of(Arena& arena) {
  ArenaParts parts;
  parts.adopt(std::move(arena));
  parts.seal();
  return parts;
}

// Given the arena a body lies in, which goes, the count settles every node
// of every kind out of it (the deconstructor of an overloaded list case,
// which it does not walk, copied whole): the full copy out of that arena
// finds nothing left to copy in what the count hands back, which reads as
// the plain count's; given another arena, the count keeps a node over
// literals as the plain count does (a variable's node it copies without
// asking). A cyclic let, whose body the count does not walk, is not
// settled.
TEST(DetermineVariablesAndRefCounts, SettlesEveryNodeOutOfTheArenaThatGoes) {
  for (const test::NodeWithChildren& node : test::nodes_with_children()) {
    auto built = [&](Counting& c) {
      std::vector<const Expression*> uses;
      for (size_t k = 0; k < node.children; ++k) {
        FreeVar v = c.var(std::to_string(k));
        c.vars.writePtr(v.fv_info_ptr, VarInfo(VI_Count{0, false}));
        uses.push_back(c.use(v));
      }
      return node.make(c, uses);
    };
    Counting plain;
    const std::string expected = test::print(determineVariablesAndRefCounts({}, built(plain), plain.cos).rhs);

    Counting c;
    Arena into;
    CollectState cos{c.vars, c.exprs, c.error, kPredefs, c.idents, into};
    const Expression* body = built(c);
    const ArenaParts going = parts_of(c.arena);
    DetermineVariablesResult r = determineVariablesAndRefCounts({}, body, cos, c.room, &going);
    EXPECT_TRUE(r.settled) << node.kind;
    EXPECT_NE(r.rhs, body) << node.kind;
    EXPECT_TRUE(going.owns(body)) << node.kind;
    EXPECT_FALSE(going.owns(r.rhs)) << node.kind;
    Arena scratch;
    EXPECT_EQ(copy_out_of(r.rhs, going, scratch), r.rhs) << node.kind;
    EXPECT_EQ(scratch.bytesUsed(), 0u) << node.kind;
    EXPECT_EQ(test::print(r.rhs), expected) << node.kind;

    Counting elsewhere;
    const ArenaParts other;
    std::vector<const Expression*> literals;
    for (size_t k = 0; k < node.children; ++k) literals.push_back(elsewhere.integer(static_cast<int32_t>(k)));
    const Expression* kept = node.make(elsewhere, literals);
    DetermineVariablesResult k = determineVariablesAndRefCounts({}, kept, elsewhere.cos, elsewhere.room, &other);
    EXPECT_TRUE(k.settled) << node.kind;
    // As the plain count, the let gives way to its body.
    EXPECT_EQ(k.rhs == kept, node.kind != std::string("Let")) << node.kind;
  }
  Counting c;
  Arena into;
  CollectState cos{c.vars, c.exprs, c.error, kPredefs, c.idents, into};
  FreeVar x = c.var("x"), y = c.var("y");
  const Expression* let = c.let({}, {c.bind(x, c.use(y)), c.bind(y, c.use(x))}, c.use(x));
  const ArenaParts going = parts_of(c.arena);
  EXPECT_FALSE(determineVariablesAndRefCounts({}, let, cos, c.room, &going).settled);
}

// A body that is a leaf alone (the count answers variables and literals
// before it dispatches on a node's kind) is counted as one inside a node:
// a use counts its variable, or the variable at the end of its aliases in a
// node of its own; kept as it is by the plain count, each is copied out of
// the arena that goes, a literal only when it may lie there.
TEST(DetermineVariablesAndRefCounts, ALeafAloneIsCountedAndSettledAsInsideANode) {
  enum class Leaf { Use, UseThroughAlias, Literal };
  enum class Settling { None, Going, GoingButLiteralsOutlive };
  struct LeafCase {
    Leaf leaf;
    Settling settling;
    bool kept;
    const char* printed;
  };
  const LeafCase cases[] = {
      {Leaf::Use, Settling::None, true, "x#1"},
      {Leaf::Use, Settling::Going, false, "x#1"},
      {Leaf::Use, Settling::GoingButLiteralsOutlive, false, "x#1"},
      {Leaf::UseThroughAlias, Settling::None, false, "x#1"},
      {Leaf::UseThroughAlias, Settling::Going, false, "x#1"},
      {Leaf::Literal, Settling::None, true, "7"},
      {Leaf::Literal, Settling::Going, false, "7"},
      {Leaf::Literal, Settling::GoingButLiteralsOutlive, true, "7"},
  };
  for (const LeafCase& lc : cases) {
    const std::string name = std::to_string(static_cast<int>(lc.leaf)) + "/" +
                             std::to_string(static_cast<int>(lc.settling));
    Counting c;
    Arena into;
    CollectState cos{c.vars, c.exprs, c.error, kPredefs, c.idents, into};
    const FreeVar x = c.var("x"), y = c.alias_of(x, "y");
    const Expression* body = lc.leaf == Leaf::Use               ? c.use(x)
                             : lc.leaf == Leaf::UseThroughAlias ? c.use(y)
                                                                : c.integer(7);
    const ArenaParts going = parts_of(c.arena);
    DetermineVariablesResult r =
        lc.settling == Settling::None
            ? determineVariablesAndRefCounts({x}, body, c.cos)
            : determineVariablesAndRefCounts({x}, body, cos, c.room, &going,
                                             lc.settling == Settling::GoingButLiteralsOutlive);
    EXPECT_EQ(test::print(r.rhs), lc.printed) << name;
    EXPECT_EQ(r.rhs == body, lc.kept) << name;
    if (lc.settling != Settling::None) {
      EXPECT_EQ(going.owns(r.rhs), lc.kept) << name;
    }
    ASSERT_EQ(r.args.size(), 1u) << name;
    EXPECT_EQ(r.args[0].fv_count, lc.leaf == Leaf::Literal ? 0 : 1) << name;
    EXPECT_TRUE(r.local_vars.empty()) << name;
    if (lc.leaf == Leaf::UseThroughAlias) {
      EXPECT_TRUE(std::get<Var>(*r.rhs).var_expr_ptr.sameCell(std::get<Var>(*body).var_expr_ptr)) << name;
    }
  }
}

// Settled, an application is made anew from its walked arguments, whatever
// they are (none, literals alone, the levels of a chain, one that becomes a
// case): the new list holds what the count made of each argument (a literal
// kept, a use copied or followed to the end of its aliases, an inner
// application made anew, each level of a chain too), the node keeps its
// symbol and its information, and the counts are the plain count's.
TEST(DetermineVariablesAndRefCounts, AnApplicationSettledHoldsItsWalkedArguments) {
  struct AppCase {
    const char* name;
    std::function<const Expression*(Counting&, const FreeVar& x, const FreeVar& alias)> make;
    const char* printed;
    int32_t x_count;
  };
  const AppCase cases[] = {
      {"variable first", [](Counting& c, const FreeVar& x, const FreeVar&) { return c.call("f", {c.use(x), c.integer(7)}); },
       "f x#1 7", 1},
      {"alias first",
       [](Counting& c, const FreeVar&, const FreeVar& alias) { return c.call("f", {c.use(alias), c.integer(7)}); },
       "f x#1 7", 1},
      {"variable first, an application inside",
       [](Counting& c, const FreeVar& x, const FreeVar& alias) {
         return c.call("f", {c.use(x), c.call("g", {c.use(alias), c.integer(7)}), c.integer(8)});
       },
       "f x#1 (g x#1 7) 8", 2},
      {"literal first",
       [](Counting& c, const FreeVar& x, const FreeVar& alias) {
         return c.call("f", {c.integer(7), c.use(alias), c.use(x), c.integer(8)});
       },
       "f 7 x#1 x#1 8", 2},
      {"no arguments", [](Counting& c, const FreeVar&, const FreeVar&) { return c.call("f", {}); }, "f", 0},
      {"literals alone",
       [](Counting& c, const FreeVar&, const FreeVar&) { return c.call("f", {c.integer(7), c.integer(8)}); },
       "f 7 8", 0},
      {"a chain, each level's last argument the next",
       [](Counting& c, const FreeVar& x, const FreeVar& alias) {
         return c.call("f", {c.use(x), c.call("g", {c.integer(7), c.call("h", {c.use(alias), c.use(x)})})});
       },
       "f x#1 (g 7 (h x#1 x#1))", 3},
      {"a chain ending in literals alone",
       [](Counting& c, const FreeVar& x, const FreeVar&) {
         return c.call("f", {c.use(x), c.call("g", {c.integer(7), c.call("h", {c.integer(8), c.integer(9)})})});
       },
       "f x#1 (g 7 (h 8 9))", 1},
      {"a chain with a conjunction inside",
       [](Counting& c, const FreeVar& x, const FreeVar& alias) {
         return c.call("f", {c.use(x), c.and_op({c.use(alias), c.call("g", {c.use(x)})})});
       },
       "f x#1 (case x#1 of {True -> g x#1; _ -> False})", 3},
  };
  for (const AppCase& ac : cases) {
    auto counted = [&](bool settle) {
      Counting c;
      Arena into;
      CollectState cos{c.vars, c.exprs, c.error, kPredefs, c.idents, into};
      const FreeVar x = c.var("x"), alias = c.alias_of(x, "y");
      const Expression* body = ac.make(c, x, alias);
      const App& before = std::get<App>(*body);
      const ArenaParts going = parts_of(c.arena);
      DetermineVariablesResult r = settle ? determineVariablesAndRefCounts({x}, body, cos, c.room, &going, true)
                                          : determineVariablesAndRefCounts({x}, body, c.cos);
      EXPECT_EQ(test::print(r.rhs), ac.printed) << ac.name << (settle ? ", settled" : "");
      EXPECT_EQ(r.args.at(0).fv_count, ac.x_count) << ac.name << (settle ? ", settled" : "");
      if (!settle) return;
      EXPECT_TRUE(r.settled) << ac.name;
      // Every application, at the top and inside, level by level.
      std::function<void(const App&, const Expression*, const std::string&)> check = [&](const App& before_app,
                                                                                          const Expression* out,
                                                                                          const std::string& at) {
        EXPECT_FALSE(going.owns(out)) << ac.name << at;
        const App* after_app = std::get_if<App>(out);
        if (after_app == nullptr) return;
        const App& after = *after_app;
        EXPECT_TRUE(after.app_info_ptr.sameCell(before_app.app_info_ptr)) << ac.name << at;
        EXPECT_EQ(after.app_symbol.symb_name.id_name.str(), before_app.app_symbol.symb_name.id_name.str())
            << ac.name << at;
        ASSERT_EQ(after.app_args.size(), before_app.app_args.size()) << ac.name << at;
        EXPECT_FALSE(going.owns(after.app_args.begin())) << ac.name << at;
        for (size_t i = 0; i < after.app_args.size(); ++i) {
          const std::string arg = at + ", argument " + std::to_string(i);
          const bool literal = std::holds_alternative<BasicExpr>(*before_app.app_args[i]);
          EXPECT_EQ(after.app_args[i] == before_app.app_args[i], literal) << ac.name << arg;
          if (literal) continue;
          EXPECT_FALSE(going.owns(after.app_args[i])) << ac.name << arg;
          if (const auto* inner = std::get_if<App>(before_app.app_args[i])) check(*inner, after.app_args[i], arg);
        }
      };
      check(before, r.rhs, "");
    };
    counted(false);
    counted(true);
  }
}

// Told that no literal lies in the arena that goes, the count keeps the
// literals as they are and settles everything else; not told, it copies
// the literals that lie there too.
TEST(DetermineVariablesAndRefCounts, KeepsTheLiteralsItIsToldLieElsewhere) {
  for (const bool literals_outlive : {false, true}) {
    Counting c;
    Arena into;
    CollectState cos{c.vars, c.exprs, c.error, kPredefs, c.idents, into};
    FreeVar x = c.var("x");
    const Expression* seven = c.integer(7);
    const Expression* body = c.call("f", {seven, c.use(x)});
    const ArenaParts going = parts_of(c.arena);
    DetermineVariablesResult r = determineVariablesAndRefCounts({x}, body, cos, c.room, &going, literals_outlive);
    EXPECT_TRUE(r.settled) << literals_outlive;
    const auto& app = std::get<App>(*r.rhs);
    ASSERT_EQ(app.app_args.size(), 2u);
    EXPECT_EQ(app.app_args[0] == seven, literals_outlive);
    EXPECT_EQ(going.owns(app.app_args[0]), literals_outlive);
    EXPECT_FALSE(going.owns(app.app_args[1])) << literals_outlive;
    EXPECT_FALSE(going.owns(r.rhs)) << literals_outlive;
    EXPECT_EQ(test::print(r.rhs), "f 7 x#1") << literals_outlive;
  }
}

// A node whose children are uses through aliases is made anew with the uses
// of the variables at the ends, and the node it was made from keeps its own
// children for whoever still holds it.
TEST(DetermineVariablesAndRefCounts, MakesANodeAnewWhenAChildChanges) {
  // The let's bindings are aliases themselves, and the deconstructor of an
  // overloaded list case is not counted.
  const std::set<std::string> other{"Let", "OverloadedListCase"};
  for (const test::NodeWithChildren& node : test::nodes_with_children()) {
    if (other.count(node.kind) != 0) continue;
    Counting c;
    std::vector<const Expression*> uses;
    for (size_t k = 0; k < node.children; ++k) {
      FreeVar alias = c.var("old" + std::to_string(k)), end = c.var("new" + std::to_string(k));
      c.vars.writePtr(end.fv_info_ptr, VarInfo(VI_Count{0, false}));
      c.vars.writePtr(alias.fv_info_ptr, VarInfo(VI_Alias{BoundVar{end.fv_name, end.fv_info_ptr, ExprInfoPtr()}}));
      uses.push_back(c.use(alias));
    }
    const Expression* built = node.make(c, uses);
    const std::string before = test::BodyPrinter().expr(built);
    DetermineVariablesResult r = determineVariablesAndRefCounts({}, built, c.cos);
    EXPECT_NE(r.rhs, built) << node.kind;
    const std::string after = test::BodyPrinter().expr(r.rhs);
    EXPECT_EQ(after.find("old"), std::string::npos) << node.kind << ": " << after;
    // Every child the text shows (a selection shows none of its indices).
    for (size_t k = 0; k < node.children; ++k) {
      if (before.find("old" + std::to_string(k)) != std::string::npos) {
        EXPECT_NE(after.find("new" + std::to_string(k)), std::string::npos) << node.kind << ": " << after;
      }
    }
    EXPECT_EQ(test::BodyPrinter().expr(built), before) << node.kind;
  }
}

// A case is made anew when its pattern variables get other counts than they
// hold, and kept when they hold the counts the count finds: counted again,
// the new case is the result itself.
TEST(DetermineVariablesAndRefCounts, AKeptCaseIsOneWhoseVariablesHoldTheirCounts) {
  Counting c;
  FreeVar xs = c.var("xs"), y = c.var("y"), ys = c.var("ys");
  const Expression* built = c.algebraic_case(
      c.use(xs), {c.alt(c.cons("Nil", 0, 0), {}, c.integer(0)),
                  c.alt(c.cons("Cons", 2, 1), {y, ys}, c.call("f", {c.use(y), c.use(y)}))});
  DetermineVariablesResult first = determineVariablesAndRefCounts({xs}, built, c.cos);
  ASSERT_NE(first.rhs, built);
  const auto& counted = std::get<AlgebraicPatterns>((*std::get<CaseExpr>(*first.rhs)).case_guards).patterns;
  ASSERT_EQ(counted.size(), 2u);
  ASSERT_EQ(counted[1].ap_vars.size(), 2u);
  EXPECT_EQ(counted[1].ap_vars[0].fv_count, 2);
  EXPECT_EQ(counted[1].ap_vars[1].fv_count, 0);
  const auto& original = std::get<AlgebraicPatterns>((*std::get<CaseExpr>(*built)).case_guards).patterns;
  EXPECT_EQ(original[1].ap_vars[0].fv_count, 0) << "the case counted is left as it was";
  DetermineVariablesResult again = determineVariablesAndRefCounts({xs}, first.rhs, c.cos);
  EXPECT_EQ(again.rhs, first.rhs);
  test::BodyPrinter p;
  EXPECT_EQ(p.expr(again.rhs), p.expr(first.rhs));
}

// The counts the pattern variables of every case of the body carry, the
// outer case's first, each case's in the order of its alternatives, and
// whether each case, its box, its alternatives and its lists of variables
// lie outside the arena that goes.
void case_counts(const Expression* e, const ArenaParts* going, std::string& out, bool& outside) {
  const auto* node = std::get_if<CaseExpr>(e);
  if (node == nullptr) return;
  const Case& c = **node;
  if (going != nullptr) outside = outside && !going->owns(e) && !going->owns(&c);
  std::visit(
      [&](const auto& p) {
        using Patterns = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<Patterns, AlgebraicPatterns>) {
          for (const AlgebraicPattern& alternative : p.patterns) {
            if (going != nullptr)
              outside = outside && !going->owns(&alternative) && !going->owns(alternative.ap_vars.begin());
            for (const FreeVar& v : alternative.ap_vars)
              out += (out.empty() ? "" : " ") + v.fv_name.id_name.str() + ":" + std::to_string(v.fv_count);
            case_counts(alternative.ap_expr, going, out, outside);
          }
        } else if constexpr (std::is_same_v<Patterns, BasicPatterns>) {
          for (const BasicPattern& alternative : p.patterns) {
            if (going != nullptr) outside = outside && !going->owns(&alternative);
            case_counts(alternative.bp_expr, going, out, outside);
          }
        }
      },
      c.case_guards);
  if (c.case_default) case_counts(*c.case_default, going, out, outside);
}

// A case whose tested expression comes back as another node (a variable or
// an application), which the count settling out of an arena then makes
// anew, is made in its box with every other child walked into its place,
// and a case on a literal is walked as before: counted plain and settled,
// each gives the same body, the same counts of its
// pattern variables (each alternative's taken after that alternative, so a
// variable two alternatives bind gets each its own), the same local
// variables in the same order and the same sum of locals in use, and the
// settled case holds nothing of the arena that goes.
TEST(DetermineVariablesAndRefCounts, ACaseSettledIsMadeInItsBoxOnceWhatItTestsIsWalked) {
  struct SettledCase {
    const char* name;
    std::function<const Expression*(Counting&, const FreeVar& x, const FreeVar& alias)> make;
    const char* counts;
  };
  const SettledCase cases[] = {
      {"two alternatives and a default",
       [](Counting& c, const FreeVar& x, const FreeVar&) {
         FreeVar a = c.var("a"), b = c.var("b");
         return c.algebraic_case(c.use(x),
                                 {c.alt(c.cons("Nil", 0, 0), {}, c.integer(0)),
                                  c.alt(c.cons("Cons", 2, 1), {a, b}, c.call("f", {c.use(a), c.use(a)}))},
                                 c.use(x));
       },
       "a:2 b:0"},
      {"one variable bound by two alternatives",
       [](Counting& c, const FreeVar& x, const FreeVar&) {
         FreeVar a = c.var("a");
         return c.algebraic_case(c.use(x), {c.alt(c.cons("L", 1, 0), {a}, c.call("f", {c.use(a), c.use(a)})),
                                            c.alt(c.cons("R", 1, 1), {a}, c.use(a))});
       },
       "a:2 a:1"},
      {"a case inside an alternative, on an alias",
       [](Counting& c, const FreeVar& x, const FreeVar& alias) {
         FreeVar a = c.var("a"), b = c.var("b");
         const Expression* inner =
             c.algebraic_case(c.use(alias), {c.alt(c.cons("J", 1, 0), {b}, c.call("g", {c.use(b), c.use(a)}))});
         return c.algebraic_case(c.use(x), {c.alt(c.cons("K", 1, 0), {a}, inner)});
       },
       "a:1 b:1"},
      {"a case on a literal's kind",
       [](Counting& c, const FreeVar& x, const FreeVar&) {
         return c.int_case(c.use(x), {c.alt(BasicValue(BVInt{1}), c.use(x))}, c.integer(2));
       },
       ""},
      {"a case on an application",
       [](Counting& c, const FreeVar& x, const FreeVar& alias) {
         FreeVar a = c.var("a"), b = c.var("b");
         return c.algebraic_case(c.call("f", {c.use(alias)}),
                                 {c.alt(c.cons("Cons", 2, 1), {a, b}, c.call("g", {c.use(b), c.use(x)}))});
       },
       "a:0 b:1"},
      {"a case on a literal",
       [](Counting& c, const FreeVar& x, const FreeVar&) {
         FreeVar a = c.var("a");
         const Expression* inner = c.algebraic_case(c.use(x), {c.alt(c.cons("K", 1, 0), {a}, c.use(a))});
         return c.int_case(c.integer(3), {c.alt(BasicValue(BVInt{1}), inner)}, c.use(x));
       },
       "a:1"},
  };
  for (const SettledCase& k : cases) {
    auto counted = [&](bool settle, std::string& printed, std::string& counts, std::string& locals,
                       int32_t& used_locals) {
      Counting c;
      Arena into;
      CollectState cos{c.vars, c.exprs, c.error, kPredefs, c.idents, into};
      const FreeVar x = c.var("x"), alias = c.alias_of(x, "y");
      const Expression* body = k.make(c, x, alias);
      const std::string before = test::print(body);
      std::string original_counts;
      bool unused = true;
      case_counts(body, nullptr, original_counts, unused);
      const ArenaParts going = parts_of(c.arena);
      DetermineVariablesResult r = settle ? determineVariablesAndRefCounts({x}, body, cos, c.room, &going, true)
                                          : determineVariablesAndRefCounts({x}, body, c.cos);
      test::BodyPrinter p;
      printed = p.counted(r.args) + " | " + p.expr(r.rhs);
      locals = p.counted(r.local_vars);
      used_locals = r.used_locals;
      bool outside = true;
      case_counts(r.rhs, settle ? &going : nullptr, counts, outside);
      EXPECT_TRUE(outside) << k.name;
      EXPECT_EQ(test::print(body), before) << k.name;
      std::string after_counts;
      case_counts(body, nullptr, after_counts, unused);
      EXPECT_EQ(after_counts, original_counts) << k.name << ": the case counted is left as it was";
      if (settle) {
        EXPECT_TRUE(r.settled) << k.name;
        EXPECT_FALSE(going.owns(r.rhs)) << k.name;
      }
    };
    std::string plain_printed, plain_counts, plain_locals, printed, counts, locals;
    int32_t plain_used = 0, used = 0;
    counted(false, plain_printed, plain_counts, plain_locals, plain_used);
    counted(true, printed, counts, locals, used);
    EXPECT_EQ(plain_counts, k.counts) << k.name;
    EXPECT_EQ(counts, plain_counts) << k.name;
    EXPECT_EQ(printed, plain_printed) << k.name;
    EXPECT_EQ(locals, plain_locals) << k.name;
    EXPECT_EQ(used, plain_used) << k.name;
  }
}

// The dictionary a selection goes through is a use of its variable, counted
// like any other and redirected through aliases, which makes the selection
// anew; a selection through no dictionary whose children come back as they
// were is kept.
TEST(DetermineVariablesAndRefCounts, CountsTheDictionaryOfASelection) {
  struct SelectionCase {
    const char* name;
    bool through_alias;
    bool with_dictionary;
  };
  const SelectionCase cases[] = {
      {"through the dictionary itself", false, true},
      {"through an alias of the dictionary", true, true},
      {"through no dictionary", false, false},
  };
  for (const SelectionCase& k : cases) {
    Counting c;
    FreeVar x = c.var("x"), d = c.var("d"), i = c.var("i"), alias = c.var("a");
    std::vector<Selection> steps;
    if (k.with_dictionary)
      steps.push_back(
          DictionarySelection{c.bound(k.through_alias ? alias : d), {}, ExprInfoPtr(), c.use(i)});
    else
      steps.push_back(ArraySelection{Global<DefinedSymbol>{}, ExprInfoPtr(), c.use(i)});
    const Expression* selection = c.expr(ExprSelection{SelectionKind::NormalSelector, c.use(x), steps});
    const Expression* rhs =
        k.through_alias ? c.let({}, {c.bind(alias, c.use(d))}, selection) : selection;
    DetermineVariablesResult r = determineVariablesAndRefCounts({x, d, i}, rhs, c.cos);
    ASSERT_EQ(r.args.size(), 3u) << k.name;
    EXPECT_EQ(r.args[0].fv_count, 1) << k.name;
    EXPECT_EQ(r.args[1].fv_count, k.with_dictionary ? 1 : 0) << k.name;
    EXPECT_EQ(r.args[2].fv_count, 1) << k.name;
    EXPECT_EQ(r.rhs == selection, !k.through_alias) << k.name;
    const auto* out = std::get_if<ExprSelection>(r.rhs);
    ASSERT_NE(out, nullptr) << k.name;
    if (k.with_dictionary) {
      const auto& dictionary = std::get<DictionarySelection>(out->selections[0]).dictionary;
      EXPECT_TRUE(dictionary.var_info_ptr.sameCell(d.fv_info_ptr)) << k.name;
    }
  }
}

// The count that hands back only the body adds up the locals the consumer
// analysis's walk of what it made would find, or says it cannot vouch for
// them; the body and the arguments' counts are those of the full count.
TEST(RecountBody, AddsUpTheLocalsTheConsumerAnalysisFinds) {
  struct RecountCase {
    const char* name;
    std::function<const Expression*(Counting&, std::vector<FreeVar>&)> make;
    int32_t used_locals;  // -1: not vouched for
  };
  const RecountCase cases[] = {
      {"no local variables",
       [](Counting& c, std::vector<FreeVar>& args) {
         args = {c.var("x")};
         return c.call("f", {c.use(args[0]), c.integer(1)});
       },
       0},
      {"a used binding, an unused one, and a binding used only by another",
       [](Counting& c, std::vector<FreeVar>& args) {
         FreeVar a = c.var("a"), b = c.var("b"), u = c.var("u");
         args = {c.var("x")};
         return c.let({}, {c.bind(a, c.call("f", {c.use(b)})), c.bind(b, c.use(args[0])), c.bind(u, c.integer(1))},
                      c.call("g", {c.use(a), c.use(a)}));
       },
       1},
      {"a binding used only by another, neither an alias",
       [](Counting& c, std::vector<FreeVar>& args) {
         FreeVar a = c.var("a"), b = c.var("b");
         args = {};
         return c.let({}, {c.bind(a, c.call("f", {c.use(b)})), c.bind(b, c.call("g", {c.integer(1)}))}, c.use(a));
       },
       2},
      {"a lazy alias goes, a used strict alias stays",
       [](Counting& c, std::vector<FreeVar>& args) {
         FreeVar s = c.var("s"), l = c.var("l");
         args = {c.var("y")};
         return c.let({c.bind(s, c.use(args[0]))}, {c.bind(l, c.use(args[0]))}, c.call("add", {c.use(s), c.use(l)}));
       },
       1},
      {"pattern variables in use and not, in a case inside a binding and in the body",
       [](Counting& c, std::vector<FreeVar>& args) {
         FreeVar p = c.var("p"), q = c.var("q"), r = c.var("r"), a = c.var("a");
         Global<DefinedSymbol> pair = c.cons("P", 2);
         args = {c.var("x")};
         const Expression* inner = c.algebraic_case(c.use(args[0]), {c.alt(pair, {p, q}, c.use(q))});
         return c.let({}, {c.bind(a, inner)},
                      c.algebraic_case(c.use(args[0]), {c.alt(pair, {r, c.var("z")}, c.call("h", {c.use(a), c.use(r)}))}));
       },
       3},
      {"and and or made cases, a let in each argument",
       [](Counting& c, std::vector<FreeVar>& args) {
         FreeVar a = c.var("a"), b = c.var("b");
         args = {c.var("x")};
         return c.or_op({c.let({}, {c.bind(a, c.call("f", {c.use(args[0])}))}, c.use(a)),
                         c.and_op({c.use(args[0]), c.let({}, {c.bind(b, c.integer(2))}, c.use(b))})});
       },
       2},
      {"a cyclic let, whose body is left unwalked",
       [](Counting& c, std::vector<FreeVar>& args) {
         FreeVar x = c.var("x"), y = c.var("y");
         args = {};
         return c.let({}, {c.bind(x, c.use(y)), c.bind(y, c.use(x))}, c.use(x));
       },
       -1},
      {"a case of dynamic alternatives",
       [](Counting& c, std::vector<FreeVar>& args) {
         DynamicPattern dp;
         dp.dp_var = c.var("v");
         dp.dp_type_info_ptr = c.exprs.newPtr(ExprInfo(EI_DynamicTypeWithVars{{}, DynamicType{}, {}}));
         dp.dp_rhs = c.use(dp.dp_var);
         args = {c.var("x")};
         return c.expr(c.case_of(c.use(args[0]), DynamicPatterns{{dp}}));
       },
       -1},
      {"a dictionary selection with selections of its own, a let in their index",
       [](Counting& c, std::vector<FreeVar>& args) {
         FreeVar a = c.var("a");
         args = {c.var("x"), c.var("d")};
         const Expression* index = c.let({}, {c.bind(a, c.integer(1))}, c.use(a));
         std::vector<Selection> inner{ArraySelection{Global<DefinedSymbol>{}, ExprInfoPtr(), index}};
         std::vector<Selection> steps{DictionarySelection{c.bound(args[1]), inner, ExprInfoPtr(), c.integer(0)}};
         return c.expr(ExprSelection{SelectionKind::NormalSelector, c.use(args[0]), steps});
       },
       -1},
      {"a node no checked body holds",
       [](Counting& c, std::vector<FreeVar>& args) {
         args = {};
         return c.call("f", {c.expr(WildCard{})});
       },
       -1},
  };
  for (const RecountCase& k : cases) {
    Counting full;
    std::vector<FreeVar> full_args;
    const Expression* full_body = k.make(full, full_args);
    const DetermineVariablesResult expected = determineVariablesAndRefCounts(full_args, full_body, full.cos);
    Counting c;
    std::vector<FreeVar> args;
    const Expression* body = k.make(c, args);
    const RecountedBody r = recount_body(args, body, c.cos, c.room);
    test::BodyPrinter p, q;
    EXPECT_EQ(p.counted(args) + " | " + p.expr(r.rhs), q.counted(expected.args) + " | " + q.expr(expected.rhs))
        << k.name;
    EXPECT_EQ(r.used_locals, k.used_locals) << k.name;
    if (r.used_locals >= 0) {
      EXPECT_EQ(r.used_locals, count_locals(r.rhs, 0)) << k.name;
    }
    // The room is left as it was found: no local variable stays listed.
    EXPECT_TRUE(c.room.wr_local_vars.empty()) << k.name;
  }
}

// Every child of every kind of node that the count walks is one the
// consumer analysis's walk reads too: a let and a case in each child add
// up alike.
TEST(RecountBody, AddsUpTheLocalsOfEveryChildOfEveryKindOfNode) {
  for (const test::NodeWithChildren& node : test::nodes_with_children()) {
    Counting c;
    Global<DefinedSymbol> box = c.cons("K", 1);
    std::vector<const Expression*> children;
    for (size_t k = 0; k < node.children; ++k) {
      FreeVar a = c.var("a" + std::to_string(k)), p = c.var("p" + std::to_string(k));
      children.push_back(
          c.let({}, {c.bind(a, c.integer(1))}, c.algebraic_case(c.use(a), {c.alt(box, {p}, c.use(p))})));
    }
    std::vector<FreeVar> args;
    const RecountedBody r = recount_body(args, node.make(c, children), c.cos, c.room);
    ASSERT_GE(r.used_locals, 0) << node.kind;
    EXPECT_EQ(r.used_locals, count_locals(r.rhs, 0)) << node.kind;
  }
}

TEST(DetermineVariablesAndRefCounts, UseOfAnUncountedVariableStops) {
  test::ChildResult r = test::runInChild([] {
    Counting c;
    determineVariablesAndRefCounts({}, c.use(c.var("y")), c.cos);
  });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "collectVariables [BoundVar] (transform, 1227)");
}

}  // namespace
}  // namespace ovc
