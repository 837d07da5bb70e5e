// Type inference of whole components: the derived types of small functions
// as the "-lt" listing prints them, and the unification errors of functions
// whose parts do not fit.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "body_builders.h"
#include "typing/type_records.h"

namespace ovc {
namespace {

class Inference : public ::testing::Test {
 public:
  test::BodyBuilder b;
  std::vector<FunDef> defs;
  std::vector<OvdModule> ovd_modules = std::vector<OvdModule>(4);
  PredefinedIdents idents;
  Arena arena;
  static constexpr int32_t kMain = test::BodyBuilder::kMainModule;

  Inference() { ovd_modules[kMain].ovd_name = b.ident("m"); }

  // A new function of the module with the variables its body binds; its
  // index is its place in defs.
  int32_t define(const char* name, std::vector<FreeVar> args, const Expression* rhs, int32_t line = 1,
                 std::vector<FreeVar> locals = {}) {
    FunDef def = b.transformed_function(name, std::move(args), rhs);
    def.fun_info.fi_local_vars = std::move(locals);
    def.fun_pos = FunPos{b.arena.name("m.ovi"), line, def.fun_symb.id_name};
    defs.push_back(std::move(def));
    return static_cast<int32_t>(defs.size()) - 1;
  }
  // A call of the function that define gives (or will give) index i.
  const Expression* call(const char* name, int32_t i, std::vector<const Expression*> args) {
    return b.app(b.function(name, i), std::move(args));
  }
  const Expression* at(const Expression* f, std::vector<const Expression*> args) {
    return b.expr(ExprApp{f, std::move(args)});
  }

  struct Run {
    bool ok;
    std::string listing;
    std::string errors;
  };
  // Types the components in order, listing the derived types without
  // attributes.
  Run run(const std::vector<Group>& components, const CommonDefs& icl = {}) {
    Heaps heaps{std::move(b.vars), std::move(b.exprs), std::move(b.type_heaps), GenericHeap{}};
    TypeDefInfos td_infos(4);
    PredefinedSymbols predef{};
    ErrorAdmin error = test::memory_error_admin();
    File out = File::memory();
    const TypeModuleResult r = type_module(components, defs, Optional<bool>(false), icl, {}, ovd_modules, td_infos,
                                           heaps, predef, kMain, {}, error, out, idents, arena);
    return Run{r.ok, out.contents(), test::written(error)};
  }
};

TEST_F(Inference, DerivedTypesOfSmallFunctions) {
  // Each function is a component of its own, typed in the order of defs,
  // so that later ones use the checked types of earlier ones.
  const FreeVar x1 = b.var("x");
  define("id", {x1}, b.use(x1));
  const FreeVar x2 = b.var("x"), y2 = b.var("y");
  define("const", {x2, y2}, b.use(x2));
  const FreeVar f3 = b.var("f"), x3 = b.var("x");
  define("apply", {f3, x3}, at(b.use(f3), {b.use(x3)}));
  const FreeVar f4 = b.var("f"), g4 = b.var("g"), x4 = b.var("x");
  define("compose", {f4, g4, x4}, at(b.use(f4), {at(b.use(g4), {b.use(x4)})}));
  const FreeVar x5 = b.var("x");
  define("is_one", {x5},
         b.int_case(b.use(x5), {b.alt(BasicValue(BVInt{1}), b.boolean(true))}, b.boolean(false)));
  const FreeVar x6 = b.var("x"), y6 = b.var("y");
  define("via_let", {x6}, b.let({}, {b.bind(y6, b.use(x6))}, b.use(y6)), 1, {y6});
  // The polymorphic functions used at two types in one body.
  const FreeVar x7 = b.var("x");
  define("both", {x7}, call("const", 1, {call("id", 0, {b.integer(1)}), call("id", 0, {b.boolean(true)})}));
  // A function used with fewer arguments than its arity.
  const FreeVar x8 = b.var("x");
  define("partial", {x8}, at(call("const", 1, {b.use(x8)}), {b.boolean(false)}));

  std::vector<Group> components;
  for (int32_t i = 0; i < static_cast<int32_t>(defs.size()); ++i) components.push_back(Group{{i}});
  const Run r = run(components);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.errors, "");
  EXPECT_EQ(r.listing,
            "id :: a -> a\n"
            "const :: a b -> a\n"
            "apply :: (a -> b) a -> b\n"
            "compose :: (a -> b) (c -> a) c -> b\n"
            "is_one :: Int -> Bool\n"
            "via_let :: a -> a\n"
            "both :: a -> Int\n"
            "partial :: a -> a\n");
}

TEST_F(Inference, MutuallyRecursiveFunctionsShareTheirTypes) {
  // ping x = pong x 1; pong x n = case n of 1 -> x; _ -> ping x
  const FreeVar x1 = b.var("x");
  define("ping", {x1}, call("pong", 1, {b.use(x1), b.integer(1)}));
  const FreeVar x2 = b.var("x"), n2 = b.var("n");
  define("pong", {x2, n2},
         b.int_case(b.use(n2), {b.alt(BasicValue(BVInt{1}), b.use(x2))}, call("ping", 0, {b.use(x2)})));
  const Run r = run({Group{{0, 1}}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.errors, "");
  EXPECT_EQ(r.listing,
            "ping :: a -> a\n"
            "pong :: a Int -> a\n");
}

TEST_F(Inference, UnificationErrorsNameBothTypes) {
  // bad1 x = case x of 1 -> True; _ -> 2
  const FreeVar x1 = b.var("x");
  define("bad1", {x1}, b.int_case(b.use(x1), {b.alt(BasicValue(BVInt{1}), b.boolean(true))}, b.integer(2)), 4);
  // bad2 f = f @ f, which no finite type fits
  const FreeVar f2 = b.var("f");
  define("bad2", {f2}, at(b.use(f2), {b.use(f2)}), 7);
  // good x = x, to show that a failed component does not stop the next
  const FreeVar x3 = b.var("x");
  define("good", {x3}, b.use(x3), 9);
  const Run r = run({Group{{0}}, Group{{1}}, Group{{2}}});
  EXPECT_FALSE(r.ok);
  // The alternatives are unified last first, so the default's Int is
  // demanded of the first alternative's Bool.
  EXPECT_EQ(r.errors,
            "Type error [m.ovi,4,bad1]: cannot unify Int with Bool near True\n"
            "Type error [m.ovi,7,bad2]: cannot unify v3 with v3 -> v2 near f\n");
  EXPECT_EQ(r.listing, "good :: a -> a\n");
}

}  // namespace
}  // namespace ovc
