// The consumer analysis: its class algebra and count merges as pure
// functions, and its classifications of small modules run through the
// front end up to the conversion of dynamics.

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/predef.h"
#include "driver/frontend.h"
#include "frontend_fixture.h"
#include "fusion_printer.h"
#include "transform/classify.h"
#include "transform/trans.h"

namespace ovc {
namespace {

// ---------------------------------------------------------------------------
// Classes and the substitution

TEST(ConsumerClasses, UnificationLowersAndLinks) {
  std::vector<int32_t> subst(4, ClassPassive);
  unify_classes(ClassActive, 0, subst);
  EXPECT_EQ(subst[0], ClassActive);
  unify_classes(ClassPassive, 0, subst);  // a constant never raises a class
  EXPECT_EQ(subst[0], ClassActive);
  // u (passive) and w (active): w links to u, u takes the smaller class.
  subst[2] = ClassActive;
  unify_classes(1, 2, subst);
  EXPECT_EQ(subst[2], 1);
  EXPECT_EQ(subst[1], ClassActive);
  EXPECT_EQ(class_representative(2, subst), 1);
  const std::vector<int32_t> before = subst;
  unify_classes(2, 1, subst);  // already one class
  unify_classes(ClassActive, ClassPassive, subst);  // two constants
  EXPECT_EQ(subst, before);
  EXPECT_EQ(skip_indirections(subst, 2), ClassActive);
  EXPECT_EQ(skip_indirections(subst, 3), ClassPassive);
  EXPECT_EQ(skip_indirections(subst, ClassUnused), ClassUnused);
}

TEST(ConsumerClasses, ResolvedIndirectionsStandForTheirConstants) {
  // Two chains, one ending in each constant and entered at its middle, and a
  // class that was never linked.
  std::vector<int32_t> subst = {1, 2, ClassActive, ClassPassive, 5, 0, 3};
  std::vector<int32_t> expected;
  for (int32_t c = 0; c < static_cast<int32_t>(subst.size()); ++c) expected.push_back(skip_indirections(subst, c));
  resolve_indirections(subst);
  EXPECT_EQ(subst, expected);
  EXPECT_EQ(expected, (std::vector<int32_t>{ClassActive, ClassActive, ClassActive, ClassPassive, ClassActive,
                                            ClassActive, ClassPassive}));
}

TEST(ConsumerClasses, Combination) {
  EXPECT_EQ(combine_classes(ClassActive, ClassUnsafeActive), ClassUnsafeActive);
  EXPECT_EQ(combine_classes(ClassActive, 7), ClassAccumulating);
  EXPECT_EQ(combine_classes(0, 0), ClassAccumulating);
  EXPECT_EQ(combine_classes(ClassPassive, ClassUnused), ClassPassive);
}

TEST(ConsumerClasses, ResolvedClassification) {
  std::vector<int32_t> subst = {ClassAccumulating};
  ConsClasses cc;
  cc.cc_args = {ClassUnused, 0};
  cc.cc_linear_bits = {true, false, true};
  const ConsClasses resolved = determine_classification(cc, subst);
  EXPECT_EQ(resolved.cc_args, (std::vector<int32_t>{ClassUnused, ClassAccumulating}));
  EXPECT_EQ(resolved.cc_value, 2);
  EXPECT_EQ(resolved.cc_linear_bits, cc.cc_linear_bits);
  EXPECT_EQ(determine_classification(ConsClasses{}, subst).cc_value, 0);
}

// ---------------------------------------------------------------------------
// Counts of alternatives

TEST(ReferenceCounts, BothForms) {
  for (int a = 0; a <= 2; ++a) {
    for (int b = 0; b <= 2; ++b) {
      EXPECT_EQ(unify_counts(a, b), std::min(a + b, 2)) << a << " " << b;
      EXPECT_EQ(unify_counts_of_alternatives(a, b), std::max(a, b)) << a << " " << b;
    }
  }
}

// Alternatives over constructors 0, 1, 2 of a type nobody reads here.
CasePatterns algebraic(Arena& arena, const std::vector<int32_t>& keys) {
  std::vector<AlgebraicPattern> alts;
  for (int32_t k : keys) {
    AlgebraicPattern p;
    p.ap_symbol.glob_object.ds_index = k;
    alts.push_back(p);
  }
  return AlgebraicPatterns{Global<int32_t>{}, AlgebraicAlternatives(arena, alts)};
}

TEST(ReferenceCounts, CombinedAlternatives) {
  Arena arena;
  struct Row {
    const char* what;
    std::vector<int32_t> keys;
    std::vector<bool> may_fail;
    std::vector<std::vector<int32_t>> counts;
    bool has_default;
    std::vector<int32_t> default_counts;
    std::vector<int32_t> expected;
  };
  const Row rows[] = {
      {"different constructors", {0, 1}, {false, false}, {{1, 0, 2}, {0, 1, 1}}, false, {0, 0, 0}, {1, 1, 2}},
      {"with the default", {0, 1}, {false, false}, {{1, 0, 2}, {0, 1, 1}}, true, {0, 2, 0}, {1, 2, 2}},
      {"a failing alternative then the default", {0}, {true}, {{1, 0}}, false, {1, 1}, {2, 1}},
      {"fall-through within one constructor", {0, 0, 0}, {true, false, false}, {{1, 0}, {0, 1}, {2, 2}}, false,
       {0, 0}, {1, 1}},
      {"an infallible first hides the rest", {0, 0}, {false, true}, {{1, 0}, {2, 2}}, false, {0, 0}, {1, 0}},
      {"no alternatives, a default", {}, {}, {}, true, {1, 2}, {1, 2}},
      {"no alternatives, no default", {}, {}, {}, false, {1, 2}, {0, 0}},
      {"grouped by key, textual order kept", {2, 0, 2}, {true, false, false}, {{1, 0}, {0, 1}, {1, 1}}, false,
       {0, 0}, {2, 1}},
  };
  for (const Row& r : rows) {
    const CasePatterns p = algebraic(arena, r.keys);
    EXPECT_EQ(combine_alternative_ref_counts(r.has_default, p, r.may_fail, r.counts, r.default_counts), r.expected)
        << r.what;
  }
  // Alternatives without constructor keys count every variable twice.
  const CasePatterns chars = BasicPatterns{BT_Char{}, BasicAlternatives()};
  EXPECT_EQ(combine_alternative_ref_counts(false, chars, {}, {}, std::vector<int32_t>{0, 1, 0}),
            (std::vector<int32_t>{2, 2, 2}));
  EXPECT_EQ(combine_alternative_ref_counts(true, CasePatterns(NoPattern{}), {}, {}, std::vector<int32_t>{0}),
            (std::vector<int32_t>{2}));
}

TEST(CaseCompleteness, CoverAndFallThrough) {
  using T = std::vector<AlternativeTriple>;
  const std::vector<int32_t> three = {0, 1, 2};
  const std::vector<int32_t> two = {0, 1};
  EXPECT_TRUE(appearance_loop(three, T{{0, 0, false}, {1, 1, false}, {2, 2, false}}));
  EXPECT_FALSE(appearance_loop(three, T{{0, 0, false}, {2, 1, false}}));
  EXPECT_TRUE(appearance_loop(two, T{{0, 0, true}, {0, 1, false}, {1, 2, false}}));
  EXPECT_FALSE(appearance_loop(two, T{{0, 0, true}, {1, 1, false}}));
  EXPECT_TRUE(alternatives_fall_through(true, T{{0, 0, true}, {1, 1, false}}));
  EXPECT_FALSE(alternatives_fall_through(false, T{{0, 0, true}, {1, 1, false}}));
  EXPECT_TRUE(alternatives_fall_through(false, T{{0, 0, true}, {0, 1, false}}));
  EXPECT_FALSE(alternatives_fall_through(true, T{{0, 0, false}, {1, 1, false}}));
  EXPECT_FALSE(alternatives_fall_through(true, T{}));
  const std::vector<int32_t> keys = {2, 0, 2};
  const T sorted = sort_alternative_flags(keys, std::vector<bool>{false, true, false});
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0].position, 1);
  EXPECT_EQ(sorted[1].position, 0);
  EXPECT_EQ(sorted[2].position, 2);
}

// Alternatives of one key keep their order, whether the list is short or
// long, sorted already or turned round.
TEST(CaseCompleteness, AlternativesSortedByKeyKeepTheirOrder) {
  auto descending_with_repeats = [](size_t n) {
    std::vector<int32_t> keys;
    for (size_t i = 0; i < n; ++i) keys.push_back(static_cast<int32_t>((n - i) / 3));
    return keys;
  };
  std::vector<int32_t> ascending(40);
  for (size_t i = 0; i < ascending.size(); ++i) ascending[i] = static_cast<int32_t>(i);
  const std::vector<std::vector<int32_t>> cases = {
      {}, {7}, {3, 1, 2, 1, 3, 0}, descending_with_repeats(32), descending_with_repeats(33),
      descending_with_repeats(100), ascending};
  for (const std::vector<int32_t>& keys : cases) {
    std::vector<bool> may_fail(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) may_fail[i] = i % 2 == 0;
    const std::vector<AlternativeTriple> sorted = sort_alternative_flags(keys, may_fail);
    ASSERT_EQ(sorted.size(), keys.size());
    for (size_t i = 0; i < sorted.size(); ++i) {
      const auto p = static_cast<size_t>(sorted[i].position);
      EXPECT_EQ(sorted[i].key, keys[p]);
      EXPECT_EQ(sorted[i].may_fail, may_fail[p]);
      if (i > 0) {
        EXPECT_LE(sorted[i - 1].key, sorted[i].key) << keys.size() << " keys, at " << i;
        if (sorted[i - 1].key == sorted[i].key) {
          EXPECT_LT(sorted[i - 1].position, sorted[i].position);
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Whole modules

class ConsumerAnalysis : public test::FrontEndTest {
 protected:
  // The module M with the definitions, analysed after the conversion of
  // dynamics.
  bool analyse(const std::string& definitions) {
    write("M.ovi", "module M\n\n" + definitions + "\n\nStart = 1\n");
    errors_ = File::memory();
    result_ = run("M", FrontEndPhaseConvertDynamics);
    if (!result_.tree) {
      ADD_FAILURE() << "front end failed on:\n" << definitions << "\n" << errors_.contents();
      return false;
    }
    common_defs_.clear();
    // The main module's definitions are the implementation module's, as the
    // driver's array holds them.
    for (const OvdModule& m : result_.tree->fe_ovd_modules) common_defs_.push_back(m.ovd_common);
    common_defs_.at(static_cast<size_t>(result_.main_module_index)) = result_.tree->fe_ovi_module.ovi_common;
    Heaps& heaps = cache_->oc_heaps;
    ConsumerAnalysisContext context{common_defs_,
                                    result_.tree->fe_ovd_modules,
                                    IndexRange{0, 0},
                                    result_.main_module_index,
                                    cache_->oc_predef_symbols[PD_SystemStrictLists].pds_def,
                                    result_.tree->fe_groups,
                                    result_.tree->fe_ovi_module.ovi_functions,
                                    heaps.hp_var_heap,
                                    heaps.hp_expression_heap};
    context.ca_marks_of_groups = marks_of_groups_;
    context.ca_marks_read = marks_read_;
    const std::clock_t started = std::clock();
    analysed_ = analyseGroups(context);
    analysis_seconds_ = static_cast<double>(std::clock() - started) / CLOCKS_PER_SEC;
    return true;
  }

  int32_t index_of(std::string_view name) const {
    const std::vector<FunDef>& funs = result_.tree->fe_ovi_module.ovi_functions;
    for (size_t i = 0; i < funs.size(); ++i)
      if (funs[i].fun_symb.id_name.view() == name) return static_cast<int32_t>(i);
    return -1;
  }

  std::string text(std::string_view name) const {
    const int32_t i = index_of(name);
    if (i < 0) return std::string(name) + " is not a function of the module";
    const Heaps& heaps = cache_->oc_heaps;
    return test::classification_text(result_.tree->fe_ovi_module.ovi_functions[i], analysed_.cons_classes[i],
                                     heaps.hp_var_heap, heaps.hp_expression_heap);
  }

  FrontEndResult result_;
  std::vector<CommonDefs> common_defs_;
  ConsumerAnalysisResult analysed_;
  double analysis_seconds_ = 0;  // processor time of the last analyseGroups
  bool marks_of_groups_ = false;  // whether analyse asks for the marks of the groups
  bool marks_read_ = true;        // whether the analyses are told that the marks are read
};

struct ClassifiedModule {
  const char* what;
  const char* definitions;
  const char* function;
  const char* expected;
};

TEST_F(ConsumerAnalysis, Classifications) {
  const ClassifiedModule cases[] = {
      {"an argument never used", "f :: Int Int -> Int\nf x y = x", "f", "passive unused vars 0 1 bits 11|"},
      {"an argument used twice", ":: P = P Int Int\nf :: Int -> P\nf x = P x x", "f", "passive vars 0 bits 0|"},
      {"used but unconstrained", ":: T = T Int\nf :: Int -> T\nf x = T x", "f", "passive vars 0 bits 1|"},
      {"a case on an argument is marked", ":: T = A Int | B\nf :: T -> Int\nf (A n) = n\nf B = 0", "f",
       "active vars 0 bits 1|1 case _x safe [1][]"},
      {"not marked when the argument's bit is off",
       ":: T = A | B\ng :: T T -> Int\ng _ _ = 0\nf :: T -> Int\nf x = case x of\n  A -> g x x\n  B -> 1", "f",
       "active vars 0 bits 0|"},
      {"a selection makes a variable active", ":: R = {a :: Int}\nf :: R -> Int\nf r = r.a", "f",
       "active vars 0 bits 1|"},
      {"an update does not", ":: R = {a :: Int}\nf :: R -> R\nf r = {r & a = 1}", "f", "passive vars 0 bits 1|"},
      {"a case over Int literals", "f :: Int -> Int\nf 0 = 1\nf n = 2", "f", "unsafe vars 0 bits 1|"},
      {"a case over characters counts every variable twice", "f :: Char Int -> Int\nf 'a' n = n\nf c n = 0", "f",
       "unsafe passive vars 0 1 bits 00|"},
      {"a callee's active argument passed on", ":: T = A | B\ng :: T -> Int\ng A = 1\ng B = 2\nf :: T -> Int\nf x = g x",
       "f", "active vars 0 bits 1|"},
      {"mutual recursion shares the classes",
       ":: T = A T | B\nf :: T -> Int\nf (A t) = g t\nf B = 0\ng :: T -> Int\ng t = f t", "g",
       "active vars 1 bits 1|"},
      {"the second group numbers from 0 again",
       ":: T = A T | B\nf :: T -> Int\nf (A t) = g t\nf B = 0\ng :: T -> Int\ng t = f t\nh :: Int Int -> Int\nh x y = y",
       "h", "unused passive vars 0 1 bits 11|"},
      // A chain of applications, each the last argument of the one before,
      // is walked in a loop (see Note [A chain of applications walked for
      // its requirements in a loop] in transform/classify.cpp): the levels
      // must fold and unify as a recursion would, whatever kind each is.
      {"an active argument at the end of a chain of calls",
       ":: T = A | B\ng :: T -> Int\ng A = 1\ng B = 2\nh :: Int Int -> Int\nh a b = b\nf :: T -> Int\n"
       "f x = h 1 (h 2 (h 3 (g x)))",
       "f", "active vars 0 bits 1|"},
      {"active arguments in the other arguments of a chain's levels",
       ":: T = A | B\ng :: T -> Int\ng A = 1\ng B = 2\nh :: Int Int -> Int\nh a b = b\nf :: T T -> Int\n"
       "f x y = h (g x) (h 2 (h (g y) 3))",
       "f", "active active vars 0 1 bits 11|"},
      {"a chain of constructors ending in an argument",
       ":: L = C Int L | N\nf :: Int L -> L\nf n l = C 1 (C n (C 2 l))", "f", "passive passive vars 0 1 bits 11|"},
      {"a list denotation whose tail is a chain of calls",
       ":: T = A | B\ng :: T -> [Int]\ng A = [1]\ng B = []\nk :: Int [Int] -> [Int]\nk a b = b\n"
       "f :: T Int -> [Int]\nf x n = [n, 1 : k n (k 2 (g x))]", "f", "active passive vars 0 1 bits 10|"},
      {"a chain whose last level takes no arguments",
       "c :: Int\nc = 3\nh :: Int Int -> Int\nh a b = b\nf :: Int -> Int\nf x = h x (h 2 c)", "f", "passive vars 0 bits 1|"},
      // Imported functions with class contexts, applied to the function's
      // own dictionaries, each several times and among others of other
      // numbers of contexts.
      {"imported functions of one and of two contexts",
       "import StdEnum\nf :: a a -> [a] | <, inc a\nf x y = if (x <= y) [x..y] (if (y <= x) [y..x] [x..y])", "f",
       "active active passive passive vars 0 1 2 3 bits 0100|11"},
      {"an imported function of two contexts applied again in a later group, the first",
       "import StdEnum\nf :: a a -> [a] | <, inc a\nf x y = [x..y]\ng :: a a -> [a] | <, inc a\ng x y = [y..x]", "f",
       "active active passive passive vars 0 1 2 3 bits 1111|"},
      {"an imported function of two contexts applied again in a later group, the second",
       "import StdEnum\nf :: a a -> [a] | <, inc a\nf x y = [x..y]\ng :: a a -> [a] | <, inc a\ng x y = [y..x]", "g",
       "active active passive passive vars 0 1 2 3 bits 1111|"},
  };
  for (const ClassifiedModule& c : cases) {
    if (!analyse(c.definitions)) continue;
    EXPECT_EQ(text(c.function), c.expected) << c.what;
  }
}

// The unused arguments of a function of more arguments than a word has
// bits: the first, the 64th and the last used, the others not.
TEST_F(ConsumerAnalysis, UnusedArgumentsBeyondTheSixtyFourth) {
  constexpr int kArgs = 66;
  const auto used = [](int i) { return i == 0 || i == 63 || i == 64 || i == kArgs - 1; };
  std::string definitions = ":: P = P Int Int Int Int\nf ::";
  std::string lhs = "f";
  std::string classes;
  std::string vars;
  for (int i = 0; i < kArgs; ++i) {
    definitions += " Int";
    lhs += " x" + std::to_string(i);
    classes += used(i) ? "passive " : "unused ";
    vars += " " + std::to_string(i);
  }
  definitions += " -> P\n" + lhs + " = P x0 x63 x64 x" + std::to_string(kArgs - 1);
  if (!analyse(definitions)) return;
  EXPECT_EQ(text("f"), classes + "vars" + vars + " bits " + std::string(kArgs, '1') + "|");
}

// A case of n Int alternatives, each binding a variable of its own, used
// twice, and using y once; y is used once before the case if used_before.
std::string alternatives_binding_variables(int n, bool used_before) {
  std::string s = "k :: Int Int -> Int\nk a b = a\nf :: Int Int -> Int\nf x y = ";
  s += used_before ? "k y (case x of\n" : "case x of\n";
  for (int i = 0; i < n; ++i) s += "  " + std::to_string(i) + " -> let z = k y " + std::to_string(i) + " in k z z\n";
  s += "  _ -> 0";
  return used_before ? s + ")" : s;
}

std::string repeated_bits(int n, char bit) { return std::string(static_cast<size_t>(n), bit); }

// How the uses in the alternatives of a case, its default and the code
// around it add up to the linear bits.
TEST_F(ConsumerAnalysis, UsesInTheAlternativesOfCases) {
  const std::string preamble =
      ":: T = A Int | B | C\np :: Int -> Bool\np n = True\nk :: Int Int -> Int\nk a b = a\n";
  struct Row {
    const char* what;
    std::string definitions;
    std::string expected;
  };
  const Row rows[] = {
      {"one use in each of two alternatives is one use", "f :: T Int -> Int\nf (A n) y = y\nf B y = y\nf C y = 0",
       "active passive vars 0 1 bits 11| case _x safe [1][][]"},
      {"a use before the case and one in an alternative are two",
       "f :: T Int -> Int\nf x y = k y (case x of\n  A n -> y\n  _ -> 0)",
       "active passive vars 0 1 bits 10| case x safe [1]"},
      {"a use in the default and one in an alternative are one",
       "f :: T Int -> Int\nf x y = case x of\n  A n -> y\n  _ -> y",
       "active passive vars 0 1 bits 11| case x safe [1]"},
      {"a failing guard falls through to the default, whose uses add up",
       "f :: T Int -> Int\nf x y = case x of\n  A n | p n -> y\n  _ -> y",
       "unsafe passive vars 0 1 bits 10|1 case (p ..) unsafe "},
      {"a case nested in the only alternative of another",
       "f :: T T Int -> Int\nf s t y = case s of\n  A n -> case t of\n    A m -> k m y\n    _ -> k n y\n  _ -> y",
       "active active passive vars 0 1 2 bits 111|11 case s safe [1] case t safe [1]"},
      {"a variable bound in an alternative and used in a nested case",
       "f :: T T -> Int\nf s t = case s of\n  A n -> case t of\n    A m -> k n n\n    _ -> n\n  _ -> 0",
       "active active vars 0 1 bits 11|0 case s safe [0] case t safe [1]"},
      {"a code block counts every variable twice", "f :: Int -> Int\nf x = code inline {\n  pop_a 0\n}",
       "passive vars 0 bits 0|"},
      // A case of one alternative and no default.
      {"the uses in the only alternative add to those before the case",
       ":: R = R Int\nf :: R Int -> Int\nf x y = k y (case x of\n  R n -> k n y)", "active passive vars 0 1 bits 10|1 case x safe [1]"},
      {"one alternative over a type of three constructors",
       "f :: T Int -> Int\nf x y = case x of\n  A n -> k n y", "active passive vars 0 1 bits 11|1 case x safe [1]"},
      {"the only alternative may fail",
       ":: R = R Int\nf :: R Int -> Int\nf x y = case x of\n  R n | p n -> k y y", "active passive vars 0 1 bits 10|1 case x safe [1] case (p ..) unsafe "},
      {"a case of one alternative nested in another",
       ":: R = R Int\nf :: R R Int -> Int\nf s t y = case s of\n  R n -> case t of\n    R m -> k m (k n n)", "active active unused vars 0 1 2 bits 111|01 case s safe [0] case t safe [1]"},
      // The counts of a case's alternatives are emptied before the next
      // case, or the next function, counts in their room again.
      {"the default of a later case starts from no uses",
       "f :: T T Int Int -> Int\nf s t y z = k (case s of\n  A n -> y\n  _ -> y) (case t of\n  A m -> z\n  _ -> 0)",
       "active active passive passive vars 0 1 2 3 bits 1111| case s safe [1] case t safe [1]"},
      {"a code block in an alternative of the function called before",
       "g :: T -> Int\ng (A n) = code inline {\n  pop_a 0\n}\ng _ = 0\n"
       "f :: T Int -> Int\nf x y = k (g x) (case x of\n  A n -> y\n  _ -> 0)",
       "active passive vars 0 1 bits 01|"},
      {"a case over characters in the only alternative counts every variable twice",
       ":: R = R Char\nf :: R Int -> Int\nf x y = case x of\n  R c -> case c of\n    'a' -> y\n    _ -> 0", "active passive vars 0 1 bits 00|0"},
  };
  for (const Row& r : rows) {
    if (!analyse(preamble + r.definitions)) continue;
    EXPECT_EQ(text("f"), r.expected) << r.what;
  }
  // Many alternatives, each with a variable of its own used twice: y is
  // used once by the case as a whole, every local variable twice.
  for (const int n : {3, 40}) {
    if (!analyse(alternatives_binding_variables(n, false))) continue;
    EXPECT_EQ(text("f"), "unsafe passive vars 0 1 bits 11|" + repeated_bits(n, '0')) << n;
    if (!analyse(alternatives_binding_variables(n, true))) continue;
    EXPECT_EQ(text("f"), "unsafe passive vars 0 1 bits 10|" + repeated_bits(n, '0')) << n;
  }
}

// Each alternative once counted against an array of a slot per variable of
// the function: at 40,000 alternatives that took gigabytes and most of the
// compilation's time.
TEST_F(ConsumerAnalysis, ACaseOfManyAlternativesIsAnalysedInTimeLinearInThem) {
  constexpr int kAlternatives = 3000;
  ASSERT_TRUE(analyse(alternatives_binding_variables(kAlternatives, true)));
  const double at_n = analysis_seconds_;
  ASSERT_TRUE(analyse(alternatives_binding_variables(4 * kAlternatives, true)));
  const double at_4n = analysis_seconds_;
  EXPECT_EQ(text("f"), "unsafe passive vars 0 1 bits 10|" + repeated_bits(4 * kAlternatives, '0'));
  EXPECT_LT(at_4n, 8 * at_n + 0.02) << at_n << " s at " << kAlternatives << ", " << at_4n
                                    << " s at four times as many";
}

// An overloaded nil applied to its dictionary: the dictionary argument of
// the function is consumed actively.
TEST_F(ConsumerAnalysis, StrictListFunctionWithAContext) {
  ASSERT_TRUE(analyse("import _SystemStrictLists\n\nf :: l e | List l e\nf = [|]"));
  EXPECT_EQ(text("f"), "active vars 0 bits 1|");
}

class ConsumerReanalysis : public ConsumerAnalysis {
 protected:
  ReanalysisResult reanalyse(const std::vector<Group>& groups, const std::vector<FunctionInfoPtr>& new_functions,
                             FunctionHeap& function_heap,
                             std::span<const std::pair<int32_t, int32_t>> used_locals = {}) {
    Heaps& heaps = cache_->oc_heaps;
    ReanalysisContext context{common_defs_,
                              result_.tree->fe_ovd_modules,
                              result_.main_module_index,
                              cache_->oc_predef_symbols[PD_SystemStrictLists].pds_def,
                              new_functions,
                              groups,
                              result_.tree->fe_ovi_module.ovi_functions,
                              heaps.hp_var_heap,
                              heaps.hp_expression_heap,
                              function_heap,
                              analysed_.cons_classes,
                              lists_,
                              used_locals};
    context.ra_marks_read = marks_read_;
    return reanalyseGroups(context);
  }

  ConsumerAnalysisLists lists_;

  static constexpr const char* kModule =
      ":: T = A T | B\nf :: T -> Int\nf (A t) = g t\nf B = 0\ng :: T -> Int\ng t = f t\n"
      "h :: T Int -> Int\nh B y = y\nh x y = 0";
};

TEST_F(ConsumerReanalysis, UnchangedClassificationsAndChangedOnes) {
  ASSERT_TRUE(analyse(kModule));
  FunctionHeap function_heap;
  const std::string h = text("h");
  ReanalysisResult same = reanalyse(result_.tree->fe_groups, {}, function_heap);
  EXPECT_TRUE(same.unchanged);
  EXPECT_EQ(text("h"), h);
  // Marked again: the re-analysis marks the case of h on its argument.
  EXPECT_EQ(same.marked_cases.size(), analysed_.marked_cases.size());

  // A changed argument class, or a changed argument bit, is a change; a
  // changed bit of a local variable or a producer flag is not.
  const int32_t hi = index_of("h");
  const std::vector<Group> only_h = {Group{GroupMembers{hi}}};
  analysed_.cons_classes[hi].cc_args[1] = ClassActive;
  EXPECT_FALSE(reanalyse(only_h, {}, function_heap).unchanged);
  analysed_.cons_classes[hi].cc_linear_bits[0] = !analysed_.cons_classes[hi].cc_linear_bits[0];
  EXPECT_FALSE(reanalyse(only_h, {}, function_heap).unchanged);
  analysed_.cons_classes[hi].cc_flag = true;
  analysed_.cons_classes[hi].cc_linear_bits.push_back(false);
  EXPECT_TRUE(reanalyse(only_h, {}, function_heap).unchanged);
  EXPECT_TRUE(reanalyse({}, {}, function_heap).unchanged);
}

// The locals the regrouping's count vouched for are read instead of
// walking the body for them; a function listed with -1, or not listed,
// has its body walked. A number too small for the body shows that it was
// read: its one local falls outside the counts, the run-time index error.
TEST_F(ConsumerReanalysis, TakesTheLocalsTheRegroupingVouchedFor) {
  ASSERT_TRUE(analyse(kModule));
  FunctionHeap function_heap;
  const int32_t fi = index_of("f");
  const std::string f = text("f");
  const std::vector<Group> only_f = {Group{GroupMembers{fi}}};
  const Expression* body = std::get<TransformedBody>(result_.tree->fe_ovi_module.ovi_functions[fi].fun_body).tb_rhs;
  const int32_t locals = count_locals(body, 0);
  ASSERT_EQ(locals, 1);
  for (const auto& listed : std::vector<std::vector<std::pair<int32_t, int32_t>>>{
           {{fi, locals}}, {{fi - 1, 0}, {fi, -1}, {fi + 1, 0}}, {{fi + 1, 0}}}) {
    EXPECT_TRUE(reanalyse(only_f, {}, function_heap, listed).unchanged);
    EXPECT_EQ(text("f"), f);
  }
  const std::vector<std::pair<int32_t, int32_t>> too_few{{fi, 0}};
  EXPECT_EXIT(reanalyse(only_f, {}, function_heap, too_few), ::testing::ExitedWithCode(255), "");
}

// A function at or above the size of the class array lives in the
// function heap; its classification is read from and written there.
TEST_F(ConsumerReanalysis, GeneratedFunctions) {
  ASSERT_TRUE(analyse(kModule));
  const int32_t hi = index_of("h");
  const int32_t number = static_cast<int32_t>(analysed_.cons_classes.size());
  FunctionHeap function_heap;
  FI_Function generated;
  generated.gf_fun_def = result_.tree->fe_ovi_module.ovi_functions[hi];
  generated.gf_cons_args = analysed_.cons_classes[hi];
  generated.gf_number = number;
  const std::vector<FunctionInfoPtr> new_functions = {function_heap.newPtr(FunctionInfo(generated))};
  const std::vector<ConsClasses> before = analysed_.cons_classes;
  ReanalysisResult r = reanalyse({Group{GroupMembers{number}}}, new_functions, function_heap);
  EXPECT_TRUE(r.unchanged);
  const auto& stored = std::get<FI_Function>(function_heap.readPtr(new_functions[0]));
  EXPECT_EQ(stored.gf_cons_args.cc_args, before[hi].cc_args);
  EXPECT_EQ(analysed_.cons_classes.size(), before.size());

  EXPECT_EXIT(reanalyse({Group{GroupMembers{number + 1}}}, new_functions, function_heap),
              ::testing::ExitedWithCode(255), "");
}

// Where nothing reads the marks (a run without fusion), neither the
// analysis nor the re-analysis makes one or lists a cell to be tidied up,
// and the classes come out as they do with the marks made.
TEST_F(ConsumerReanalysis, NoCaseIsMarkedWhereNothingReadsTheMarks) {
  const char* const functions[] = {"f", "g", "h"};
  ASSERT_TRUE(analyse(kModule));
  // The classes, and after them the marked cases of the function.
  std::vector<std::string> unmarked_texts;
  for (const char* name : functions) {
    const std::string marked = text(name);
    unmarked_texts.push_back(marked.substr(0, marked.find(" case")));
  }
  ASSERT_EQ(analysed_.marked_cases.size(), 2u);

  marks_read_ = false;
  ASSERT_TRUE(analyse(kModule));
  EXPECT_TRUE(analysed_.marked_cases.empty());
  for (size_t i = 0; i < std::size(functions); ++i) {
    EXPECT_EQ(text(functions[i]), unmarked_texts[i]) << functions[i];
    EXPECT_EQ(test::extended_case_count(result_.tree->fe_ovi_module.ovi_functions[index_of(functions[i])],
                                        cache_->oc_heaps.hp_expression_heap),
              0)
        << functions[i];
  }
  FunctionHeap function_heap;
  const ReanalysisResult again = reanalyse(result_.tree->fe_groups, {}, function_heap);
  EXPECT_TRUE(again.unchanged);
  EXPECT_TRUE(again.marked_cases.empty());
  for (size_t i = 0; i < std::size(functions); ++i) EXPECT_EQ(text(functions[i]), unmarked_texts[i]) << functions[i];
}

// No phase after fusion sees the marks of the analysis.
TEST_F(ConsumerAnalysis, FusionTakesTheMarksAway) {
  ASSERT_TRUE(analyse(":: T = A Int | B\nf :: T -> Int\nf (A n) = n\nf B = 0"));
  EXPECT_EQ(test::extended_case_count(result_.tree->fe_ovi_module.ovi_functions[index_of("f")],
                                      cache_->oc_heaps.hp_expression_heap),
            1);
  errors_ = File::memory();
  FrontEndResult fused = run("M", FrontEndPhaseTransformGroups);
  ASSERT_TRUE(fused.tree);
  int marked = 0;
  for (const FunDef& d : fused.tree->fe_ovi_module.ovi_functions)
    marked += test::extended_case_count(d, cache_->oc_heaps.hp_expression_heap);
  EXPECT_EQ(marked, 0);
}

// The marks each group made, which the transformation of the groups reads
// to keep a group's first classification: they hold until a walk changes
// one of them, in the group that made it alone.
TEST_F(ConsumerAnalysis, TheMarksOfAGroupHoldUntilOneOfThemChanges) {
  marks_of_groups_ = true;
  ASSERT_TRUE(analyse(":: T = A Int | B\nf :: T -> Int\nf (A n) = n\nf B = 0\ng :: Int -> Int\ng x = x\n"
                      "h :: T -> Int\nh (A n) = n"));
  const MarksOfGroups& marks = analysed_.marks_of_groups;
  const std::vector<Group>& groups = result_.tree->fe_groups;
  ExpressionHeap& exprs = cache_->oc_heaps.hp_expression_heap;
  auto group_of = [&](std::string_view name) {
    for (size_t g = 0; g < groups.size(); ++g)
      for (int32_t f : groups[g].gr_members)
        if (f == index_of(name)) return g;
    return groups.size();
  };
  ASSERT_EQ(marks.mg_ends.size(), groups.size());
  ASSERT_EQ(marks.mg_safe.size(), analysed_.marked_cases.size());
  const size_t f = group_of("f");
  const size_t h = group_of("h");
  ASSERT_LT(f, groups.size());
  ASSERT_LT(h, groups.size());
  // Each of the two made one mark, f's safe and h's not; the marks are
  // counted from the end of the list.
  auto cell_of = [&](size_t g) {
    EXPECT_EQ(marks.mg_ends[g] - (g == 0 ? 0 : marks.mg_ends[g - 1]), 1u);
    return analysed_.marked_cases[marks.mg_safe.size() - marks.mg_ends[g]];
  };
  const ExprInfoPtr f_cell = cell_of(f);
  const ExprInfoPtr h_cell = cell_of(h);
  EXPECT_EQ(text("f"), "active vars 0 bits 1|1 case _x safe [1][]");
  EXPECT_EQ(text("h"), "active vars 0 bits 1|1 case _x unsafe [1]");
  auto holding = [&](std::span<const ExprInfoPtr> cells) {
    std::string out;
    for (size_t g = 0; g <= groups.size(); ++g) out += marks_of_group_hold(marks, g, cells, exprs) ? '1' : '0';
    return out;
  };
  // Every group but the one past the last; a cell added behind the list
  // moves none of the marks.
  const std::string all(groups.size(), '1');
  EXPECT_EQ(holding(analysed_.marked_cases), all + "0");
  std::vector<ExprInfoPtr> grown = analysed_.marked_cases;
  grown.push_back(exprs.newPtr(ExprInfo(EI_Empty{})));
  EXPECT_EQ(holding(grown), all + "0");

  auto rewritten = [&](ExprInfoPtr cell, const std::function<void(ActiveCaseInfo&)>& change) {
    const auto& extended = std::get<EI_Extended>(exprs.readPtr(cell));
    ActiveCaseInfo aci = std::get<EEI_ActiveCase>(extended.fields->extension);
    const Shared<ExprInfo> inner = extended.fields->info;
    change(aci);
    exprs.writePtr(cell, ExprInfo(EI_Extended{EI_ExtendedFields{ExtendedExprInfo(EEI_ActiveCase{aci}), inner}}));
  };
  const struct {
    const char* what;
    ExprInfoPtr cell;
    size_t group;
    std::function<void(ExprInfoPtr)> change;
  } rows[] = {
      {"a case function refused", f_cell, f,
       [&](ExprInfoPtr c) { rewritten(c, [](ActiveCaseInfo& a) { a.aci_case_function_allowed() = false; }); }},
      {"an unsafe mark given the flag", h_cell, h,
       [&](ExprInfoPtr c) { rewritten(c, [](ActiveCaseInfo& a) { a.aci_case_function_allowed() = true; }); }},
      {"the free variables recorded", f_cell, f,
       [&](ExprInfoPtr c) { rewritten(c, [](ActiveCaseInfo& a) { a.aci_free_variables() = std::vector<BoundVar>{}; }); }},
      {"the function it was unfolded from recorded", h_cell, h,
       [&](ExprInfoPtr c) { rewritten(c, [](ActiveCaseInfo& a) { a.aci_unfolded_symbol() = SymbIdent{}; }); }},
      {"the mark taken off", f_cell, f,
       [&](ExprInfoPtr c) {
         const Shared<ExprInfo> inner = std::get<EI_Extended>(exprs.readPtr(c)).fields->info;
         exprs.writePtr(c, ExprInfo(*inner));
       }},
      {"the mark written again as it was", f_cell, groups.size(),
       [&](ExprInfoPtr c) { rewritten(c, [](ActiveCaseInfo&) {}); }},
  };
  for (const auto& row : rows) {
    const ExprInfo kept = exprs.readPtr(row.cell);
    row.change(row.cell);
    std::string expected = all + "0";
    if (row.group < groups.size()) expected[row.group] = '0';
    EXPECT_EQ(holding(analysed_.marked_cases), expected) << row.what;
    exprs.writePtr(row.cell, kept);
  }
}

}  // namespace
}  // namespace ovc
