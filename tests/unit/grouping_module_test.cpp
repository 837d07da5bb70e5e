// A small module taken through what module checking will call: the
// expansion of its macros, then the grouping of its functions, which lifts
// and transforms them group by group.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "body_builders.h"
#include "transform/partition.h"
#include "transform/transform.h"

namespace ovc {
namespace {

using test::kPredefs;

constexpr int32_t kMain = test::BodyBuilder::kMainModule;

struct Module : test::ModuleBuilder {
  const Expression* call(std::string_view name, int32_t index, std::vector<const Expression*> args = {}) {
    return app(function(name, index), std::move(args));
  }
  const Expression* con(std::string_view name, std::vector<const Expression*> args = {}) {
    return app(constructor(name), std::move(args));
  }
};

TEST(GroupingAModule, MacrosLocalFunctionsAndAlternatives) {
  Module m;
  // 0  Twice x = Pair x x                       a macro simple enough to expand at once
  // 1  Partial = Twice                          a macro that applies Twice curried
  // 2  f a = Twice (g a)
  // 3  g b = b
  // 4  h = Partial
  // 5  k y = l 1   with the local function
  // 6  l z = Add y z                            (y is k's)
  // 7  len Nil = 0; len (Cons _ xs) = Inc (len xs)
  // 8  even n = case n of 0 -> True; _ -> odd n
  // 9  odd n = case n of 0 -> False; _ -> even n
  FreeVar x = m.var("x");
  m.define("Twice", {x}, {m.con("Pair", {m.use(x), m.use(x)})}, {}, true);
  m.define("Partial", {}, {m.app(m.ovi_macro("Twice", 0))}, {FunCall{0, 0}}, true);
  FreeVar a = m.var("a");
  m.define("f", {a}, {m.app(m.ovi_macro("Twice", 0), {m.call("g", 3, {m.use(a)})})}, {FunCall{0, 0}, FunCall{3, 0}});
  FreeVar b = m.var("b");
  m.define("g", {b}, {m.use(b)}, {});
  m.define("h", {}, {m.app(m.ovi_macro("Partial", 1))}, {FunCall{1, 0}});
  FreeVar y = m.var("y", 1), z = m.var("z");
  m.define("k", {y}, {m.call("l", 6, {m.integer(1)})}, {FunCall{6, 0}});
  const int32_t l = m.define("l", {z}, {m.con("Add", {m.expr(y), m.use(z)})}, {});
  m.fun_defs[static_cast<size_t>(l)].fun_info.fi_def_level = 1;
  m.fun_defs[static_cast<size_t>(l)].fun_info.fi_free_vars = {y};
  FreeVar xs1 = m.var("xs"), xs2 = m.var("xs"), any = m.var("_"), tail = m.var("tail");
  Global<DefinedSymbol> nil = m.cons("Nil", 0, 0), cons = m.cons("Cons", 2, 1);
  m.define("len", {xs1},
           {m.algebraic_case(m.use(xs1), {m.alt(nil, {}, m.integer(0))}),
            m.let({}, {m.bind(xs2, m.use(xs1))},
                  m.algebraic_case(m.use(xs2),
                                   {m.alt(cons, {any, tail}, m.con("Inc", {m.call("len", 7, {m.use(tail)})}))}))},
           {FunCall{7, 0}});
  FreeVar n1 = m.var("n"), n2 = m.var("n");
  m.define("even", {n1}, {m.int_case(m.use(n1), {m.alt(BVInt{0}, m.boolean(true))}, m.call("odd", 9, {m.use(n1)}))},
           {FunCall{9, 0}});
  m.define("odd", {n2}, {m.int_case(m.use(n2), {m.alt(BVInt{0}, m.boolean(false))}, m.call("even", 8, {m.use(n2)}))},
           {FunCall{8, 0}});

  expand_group_macros(MacroRangeKind::ImplementationModule, 0, 2, kMain, kPredefs, m.fun_defs, m.macro_defs, m.vars,
                      m.exprs, m.symbols, m.error, m.idents, m.arena);
  EXPECT_EQ(std::string(constructorName(m.fun_defs[0].fun_body)), "TransformedBody");
  EXPECT_EQ(std::string(constructorName(m.fun_defs[1].fun_body)), "CheckedBody");

  std::vector<Group> groups = partition_macros({{2, 10}}, kMain, kPredefs, m.fun_defs, m.macro_defs, m.vars, m.exprs,
                                               m.symbols, m.error, m.idents, m.arena);
  EXPECT_EQ(test::written(m.error), "");
  std::vector<std::string> texts;
  for (const FunDef& def : m.fun_defs)
    texts.push_back(def.fun_symb.id_name.str() + " " + test::BodyPrinter().body(def.fun_body));
  const std::vector<std::string> expected{
      "Twice x#1 = Pair x#1 x#1",
      "Partial  = Twice@10",
      "f a#1 = let x#2 = g a#1 in Pair x#2 x#2",
      "g b#1 = b#1",
      "h  = Twice@11",
      "k y#1 = l y#1 1",
      "l y#1 z#2 = Add y#1 z#2",
      "len xs#1 = case xs#1 of {Nil -> 0; Cons _#2 tail#3 -> Inc (len tail#3)}",
      "even n#1 = case n#1 of {0 -> True; _ -> odd n#1}",
      "odd n#1 = case n#1 of {0 -> False; _ -> even n#1}",
      // The copy of Twice that Partial applies, and the copy of that one
      // made when Partial was unfolded into h.
      "Twice x#1 = Pair x#1 x#1",
      "Twice x#1 = Pair x#1 x#1",
  };
  EXPECT_EQ(texts, expected);
  EXPECT_EQ(m.fun_defs[6].fun_lifted_count(), 1);
  EXPECT_EQ(m.fun_defs[6].fun_arity, 1);
  // Callees first; the macros are in none, nor is the copy of Twice that
  // Partial's unfolding copied again (it carries the unfolding mark now);
  // the copy h calls stands before h's group, whose transformation made it.
  std::vector<std::vector<int32_t>> members;
  for (const Group& g : groups) members.push_back(g.gr_members.vec());
  EXPECT_EQ(members, (std::vector<std::vector<int32_t>>{{3}, {2}, {11}, {4}, {6}, {5}, {7}, {8, 9}}));
}

}  // namespace
}  // namespace ovc
