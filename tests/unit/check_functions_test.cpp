// The check of one function and the loops over the function ranges: the
// name a function's errors carry, its FunInfo (and the order and cost of its
// calls), the rule of macro bodies, the order of the ranges and the Start
// rule.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "check/checkFunctionBodies.h"
#include "check/check_definitions.h"
#include "transform/transform.h"
#include "child_process.h"
#include "core/predef.h"

namespace ovc {
namespace {

class Functions : public ::testing::Test {
 protected:
  void SetUp() override { init_identifiers(idents, symbols); }

  PredefinedIdents idents;
  SymbolTable symbols;
  Arena arena;
  PredefinedSymbols predefined{};
  ErrorAdmin error{File::memory(), {}, true};
  CheckState cs{symbols, predefined, error, {}};
  Heaps heaps;
  std::vector<FunDef> fun_defs;
  CheckArray macro_defs;
  CommonDefs common;
  std::vector<OvdModule> modules;
  ExpressionInfo info;
  GeneratedNames names{arena};
  FunctionCheck fc{fun_defs, macro_defs, common, modules, info, heaps, cs, arena, idents, names};

  Ident id(const std::string& name) { return arena.ident(name, symbols.newPtr(SymbolTableEntry{})); }
  Position pos(int32_t line) { return LinePos{arena.name("m.ovi"), line}; }
  std::string written() const { return error.ea_file.contents(); }
  FunDef fun(const std::string& name, FunKind kind = FK_Function{}) {
    FunDef f;
    f.fun_symb = id(name);
    f.fun_kind = kind;
    f.fun_pos = pos(static_cast<int32_t>(fun_defs.size()) + 3);
    // A macro's body becomes a checked one (its rule needs that): "m = 1";
    // the others' bodies are generated ones, which the body check keeps.
    if (std::holds_alternative<FK_Macro>(kind)) {
      UnGuardedExpr rhs;
      rhs.ewd_expr = arena.make<ParsedExpr>(PE_Basic(BVI{arena.name("1")}));
      rhs.set_locals(arena, CollectedLocalDefs(arena, {IndexRange{0, 0}, {}, true}));
      ParsedBody alt;
      alt.pb_rhs = Rhs{rhs, CollectedLocalDefs(arena, {IndexRange{0, 0}, {}, true})};
      alt.pb_position = f.fun_pos;
      ParsedBody* node = arena.make<ParsedBody>(alt);
      f.fun_body = ParsedBodies{ParsedBodyList(arena, &node, 1)};
    } else {
      f.fun_body = GeneratedBody{};
    }
    return f;
  }
  void define(const Ident& i, STE_Kind k, int32_t index, int32_t level = 1) {
    symbols.writePtr(i.id_info,
                     SymbolTableEntry{std::move(k), index, level, PreviousEntry(symbols.readPtr(i.id_info))});
  }
  const Expression* expr(Expression e) { return arena.make<Expression>(std::move(e)); }
  const Expression* expr(Case c) { return case_node(arena, std::move(c)); }
  const Expression* let(bool strict, const Expression* body) {
    Let l;
    if (strict) l.let_strict_binds = LetBinds(arena, {LetBind{}});
    l.let_lazy_binds = LetBinds(arena, {LetBind{}});
    l.let_expr = body;
    return expr(std::move(l));
  }
  const Expression* leaf() { return expr(BasicExpr{BVI{arena.name("1")}}); }
  // The processor seconds to check "g = n0 n1 ...", a body naming the given
  // symbols in that order, checked as function index; its calls are left
  // in calls.
  // "g = n0 n1 ...", unchecked: one alternative naming the symbols given.
  FunDef body_naming(const std::vector<Ident>& named) {
    std::vector<const ParsedExpr*> names;
    for (const Ident& i : named) names.push_back(arena.make<ParsedExpr>(PE_Ident{i}));
    FunDef g = fun("g");
    UnGuardedExpr rhs;
    rhs.ewd_expr = arena.make<ParsedExpr>(PE_List{ArenaList<const ParsedExpr*>(arena, names)});
    rhs.set_locals(arena, CollectedLocalDefs(arena, {IndexRange{0, 0}, {}, true}));
    ParsedBody alt;
    alt.pb_rhs = Rhs{rhs, CollectedLocalDefs(arena, {IndexRange{0, 0}, {}, true})};
    alt.pb_position = g.fun_pos;
    ParsedBody* node = arena.make<ParsedBody>(alt);
    g.fun_body = ParsedBodies{ParsedBodyList(arena, &node, 1)};
    return g;
  }
  double seconds_to_check_a_body_naming(const std::vector<Ident>& named, int32_t index,
                                        std::vector<FunctionCall>& calls) {
    FunDef g = body_naming(named);
    // Processor time, not wall time: a loaded test run shares the machine.
    const std::clock_t started = std::clock();
    check_function(g, 2, FunctionOrOviMacroIndex{index}, 0, 0, fc);
    const double seconds = static_cast<double>(std::clock() - started) / CLOCKS_PER_SEC;
    calls = g.fun_info.fi_calls;
    return seconds;
  }
  // "g = f0 f1 ... f(n-1)", a body naming n new functions once each, with
  // the functions made anew.
  double seconds_to_check_a_body_of_calls(int32_t n, std::vector<FunctionCall>& calls) {
    fun_defs.clear();
    std::vector<Ident> named;
    for (int32_t i = 0; i < n; ++i) {
      fun_defs.push_back(fun("f" + std::to_string(i)));
      define(fun_defs.back().fun_symb, STE_FunctionOrMacro{}, i);
      named.push_back(fun_defs.back().fun_symb);
    }
    return seconds_to_check_a_body_naming(named, n, calls);
  }
  // The same body as a macro function.
  double seconds_to_check_a_macro_function(const std::vector<Ident>& named, std::vector<FunctionCall>& calls) {
    info.ef_is_macro_fun = true;
    info.ef_modules = &modules;
    return seconds_to_check_a_body_naming(named, static_cast<int32_t>(fun_defs.size()), calls);
  }
  // The best of two rounds of run(n, round) and run(4 n, round), each
  // giving processor seconds.
  template <class Run>
  static std::pair<double, double> best_seconds_at_n_and_4n(int32_t n, Run run) {
    double at_n = 1e9, at_4n = 1e9;
    for (int round = 0; round < 2; ++round) {
      at_n = std::min(at_n, run(n, round));
      at_4n = std::min(at_4n, run(4 * n, round));
    }
    return {at_n, at_4n};
  }
  // The calls as "fun index/level", "macro module.index/level" and
  // "ovd module.index", one a line.
  static std::string shown(const std::vector<FunctionCall>& calls) {
    std::string text;
    for (const FunctionCall& c : calls) {
      if (const auto* f = std::get_if<FunCall>(&c))
        text += "fun " + std::to_string(f->index) + "/" + std::to_string(f->level) + "\n";
      else if (const auto* m = std::get_if<MacroCall>(&c))
        text += "macro " + std::to_string(m->module) + "." + std::to_string(m->index) + "/" +
                std::to_string(m->level) + "\n";
      else if (const auto* o = std::get_if<OvdFunCall>(&c))
        text += "ovd " + std::to_string(o->module) + "." + std::to_string(o->index) + "\n";
    }
    return text;
  }
  // n functions of definition module m, each named by a fresh identifier,
  // own ones (of the module checked, 2) or imported ones.
  std::vector<Ident> ovd_functions(int32_t m, int32_t n, const std::string& prefix) {
    if (modules.size() <= static_cast<size_t>(m)) modules.resize(static_cast<size_t>(m) + 1);
    modules[static_cast<size_t>(m)].ovd_functions.resize(static_cast<size_t>(n));
    std::vector<Ident> named;
    for (int32_t i = 0; i < n; ++i) {
      named.push_back(id(prefix + std::to_string(i)));
      if (m == 2)
        define(named.back(), STE_OvdFunction{}, i);
      else
        define(named.back(), STE_Imported{Shared<STE_Kind>(STE_Kind(STE_OvdFunction{})), m}, i);
    }
    return named;
  }
};

TEST_F(Functions, GeneratedFunctionsReportUnderWhatTheyWereMadeFor) {
  struct Case {
    std::string name;
    FunKind kind;
    std::string reported;
  } cases[] = {
      {"\\;3;1", FK_Function{true}, "lambda"},
      {"c;4;2", FK_Function{true}, "comprehension"},
      {"", FK_Function{true}, ""},
      {"f", FK_Function{false}, "f"},
      {"\\m", FK_Macro{}, "\\m"},
  };
  for (const Case& c : cases) {
    const Ident f = id(c.name);
    const Ident e = ident_for_errors(f, c.kind, arena);
    EXPECT_EQ(e.id_name.view(), c.reported) << c.name;
    if (c.reported != c.name) {
      EXPECT_TRUE(isNilPtr(e.id_info));
    }
  }
}

// See Note [Bodies the expansion passes over].
TEST_F(Functions, ABodyWithoutMacrosIsMarkedForTheExpansionToPassOver) {
  struct Case {
    const char* what;
    std::vector<FunKind> named;  // "g = f0 f1 ...", fi of the kinds given
    bool marked;
  } cases[] = {
      {"functions only", {FK_Function{}, FK_Function{}}, true},
      {"a macro among them", {FK_Function{}, FK_Macro{}}, false},
      {"a macro alone", {FK_Macro{}}, false},
  };
  for (const Case& c : cases) {
    fun_defs.clear();
    std::vector<Ident> named;
    for (size_t i = 0; i < c.named.size(); ++i) {
      fun_defs.push_back(fun("f" + std::to_string(i), c.named[i]));
      define(fun_defs.back().fun_symb, STE_FunctionOrMacro{}, static_cast<int32_t>(i));
      named.push_back(fun_defs.back().fun_symb);
    }
    FunDef g = body_naming(named);
    check_function(g, 2, FunctionOrOviMacroIndex{static_cast<int32_t>(c.named.size())}, 0, 0, fc);
    ASSERT_TRUE(std::holds_alternative<CheckedBody>(g.fun_body)) << c.what;
    EXPECT_EQ((g.fun_info.fi_properties() & kFunBodyWithoutExpansion) != 0, c.marked) << c.what;
    EXPECT_EQ(g.fun_info.fi_properties() & ~kFunBodyWithoutExpansion, 0) << c.what;
  }
  EXPECT_EQ(written(), "");
}

TEST_F(Functions, TheFunInfoRecordsTheMacroFlagAndAWrittenType) {
  struct Case {
    bool typed;
    bool macro;
    int32_t properties;
  } cases[] = {{false, false, 0}, {true, false, 2}, {false, true, 1}, {true, true, 3}};
  for (const Case& c : cases) {
    FunDef f = fun("f");
    if (c.typed) f.fun_type = Yes(SymbolType{});
    f.fun_info.fi_group_index = 7;
    f.fun_info.fi_calls = {FunCall{0, 1}};
    info.ef_is_macro_fun = c.macro;
    check_function(f, 2, FunctionOrOviMacroIndex{0}, 4, 0, fc);
    EXPECT_EQ(f.fun_info.fi_properties(), c.properties);
    EXPECT_EQ(f.fun_info.fi_def_level, 4);
    EXPECT_EQ(f.fun_info.fi_group_index, 7);
    EXPECT_TRUE(f.fun_info.fi_calls.empty());
    EXPECT_EQ(f.fun_type.has_value(), c.typed);
  }
  // The function's position is popped again.
  EXPECT_TRUE(error.ea_positions.empty());
}

// Each callee is listed once, the last one met first, as grouping and
// expansion read them (the names of an application are met from the last
// to the first, so f0 stands first); collecting them takes time linear in
// their number.
TEST_F(Functions, ABodyOfManyCallsListsThemNewestFirstInLinearTime) {
  constexpr int32_t kCalls = 40000;
  const auto [at_n, at_4n] = best_seconds_at_n_and_4n(kCalls, [&](int32_t n, int) {
    std::vector<FunctionCall> calls;
    const double seconds = seconds_to_check_a_body_of_calls(n, calls);
    EXPECT_EQ(calls.size(), static_cast<size_t>(n));
    for (int32_t k = 0; k < n && static_cast<size_t>(k) < calls.size(); ++k) {
      const auto* call = std::get_if<FunCall>(&calls[static_cast<size_t>(k)]);
      if (call == nullptr || call->index != k || call->level != 1) {
        ADD_FAILURE() << "call " << k << " is not fun " << k << "/1";
        break;
      }
    }
    return seconds;
  });
  EXPECT_EQ(written(), "");
  // Each call put in front of the list made this sixteen times slower at
  // four times the calls (seconds at 160,000).
  EXPECT_LT(at_4n, 8 * at_n + 0.5) << at_n << " s at " << kCalls << ", " << at_4n << " s at four times as many";
}

// A macro function also lists each definition-module function it names
// once, in with its other calls, the last one met first; a function of
// another module with the same index is another callee.
TEST_F(Functions, AMacroFunctionListsEachDefinitionModuleFunctionOnce) {
  fun_defs.push_back(fun("f"));
  define(fun_defs.back().fun_symb, STE_FunctionOrMacro{}, 0);
  const Ident f = fun_defs.back().fun_symb;
  const std::vector<Ident> own = ovd_functions(2, 2, "d");
  const std::vector<Ident> imported = ovd_functions(1, 2, "e");
  // Met from the last name to the first (own[1] first), listed the other
  // way round.
  const std::vector<Ident> body = {own[1], imported[1], f, own[0], imported[1], own[1], f, imported[0], own[1]};
  std::vector<FunctionCall> calls;
  seconds_to_check_a_macro_function(body, calls);
  EXPECT_EQ(written(), "");
  EXPECT_EQ(shown(calls), "ovd 2.0\novd 1.1\nfun 0/1\novd 1.0\novd 2.1\n");
  // A function that is not a macro function lists only its own module's.
  info.ef_is_macro_fun = false;
  seconds_to_check_a_body_naming({own[0], f}, 5, calls);
  EXPECT_EQ(shown(calls), "fun 0/1\n");
}

// Telling whether a definition-module function is listed already takes the
// same time however many are listed.
TEST_F(Functions, AMacroFunctionOfManyDefinitionModuleCallsIsCheckedInLinearTime) {
  constexpr int32_t kCalls = 20000;
  const auto [at_n, at_4n] = best_seconds_at_n_and_4n(kCalls, [&](int32_t n, int round) {
    const std::vector<Ident> named = ovd_functions(1, n, "e" + std::to_string(round) + "_" + std::to_string(n) + "_");
    std::vector<FunctionCall> calls;
    const double seconds = seconds_to_check_a_macro_function(named, calls);
    EXPECT_EQ(calls.size(), static_cast<size_t>(n));
    for (int32_t k = 0; k < n && static_cast<size_t>(k) < calls.size(); ++k) {
      const auto* call = std::get_if<OvdFunCall>(&calls[static_cast<size_t>(k)]);
      if (call == nullptr || call->module != 1 || call->index != k) {
        ADD_FAILURE() << "call " << k << " is not ovd 1." << k;
        break;
      }
    }
    return seconds;
  });
  EXPECT_EQ(written(), "");
  // A scan of the calls listed so far for each new one made this sixteen
  // times slower at four times the calls.
  EXPECT_LT(at_4n, 8 * at_n + 0.5) << at_n << " s at " << kCalls << ", " << at_4n << " s at four times as many";
}

TEST_F(Functions, AUniqueResultOfACafIsReportedUnderItsName) {
  FunDef caf = fun("cache", FK_Caf{});
  SymbolType st;
  st.st_result = AType{TypeAttribute(TA_Unique{}), arena.make<Type>(TB{BT_Int{}})};
  caf.fun_type = Yes(st);
  check_function(caf, 2, FunctionOrOviMacroIndex{0}, 1, 0, fc);
  EXPECT_EQ(written(), "Error [m.ovi,3,cache]:  result type of CAF must be non-unique \n");
  // A function that is not a CAF may have a unique result.
  error = ErrorAdmin{File::memory(), {}, true};
  FunDef f = fun("f");
  f.fun_type = Yes(st);
  check_function(f, 2, FunctionOrOviMacroIndex{0}, 1, 0, fc);
  EXPECT_EQ(written(), "");
  // Multi and no attribute pass.
  for (TypeAttribute a : {TypeAttribute(TA_Multi{}), TypeAttribute(TA_None{})}) {
    check_caf_result_attribute(a, error);
    EXPECT_TRUE(error.ea_ok);
  }
}

TEST_F(Functions, MacrosMayNotHaveStrictLocalDefinitions) {
  push_error_admin(newPosition(id("m"), pos(8)), error);
  // A strict let at the top, one under a lazy let, one in a case
  // alternative, and one in an application's argument (not searched).
  AlgebraicPattern alt;
  alt.ap_expr = let(true, leaf());
  Case c;
  c.case_guards = AlgebraicPatterns{{}, AlgebraicAlternatives(arena, {alt})};
  App app;
  app.app_args = ExprArgs(arena, {let(true, leaf())});
  CheckedBody body;
  body.cb_second = CheckedAlternativeList(
      arena, {CheckedAlternative{let(true, leaf()), NoPos{}},
              CheckedAlternative{let(false, let(true, leaf())), NoPos{}},
              CheckedAlternative{expr(std::move(c)), NoPos{}}, CheckedAlternative{expr(std::move(app)), NoPos{}},
              CheckedAlternative{let(false, leaf()), NoPos{}}});
  const FunctionBody walked = check_no_strict_lets_in_macro(body, error, arena);
  EXPECT_EQ(written(),
            "Error [m.ovi,8,m]:  #! not allowed in macros\n"
            "Error [m.ovi,8,m]:  #! not allowed in macros\n"
            "Error [m.ovi,8,m]:  #! not allowed in macros\n");
  EXPECT_EQ(std::get<CheckedBody>(walked).cb_second.size(), 5u);
  test::ChildResult r = test::runInChild([&] { check_no_strict_lets_in_macro(ParsedBodies{}, error, arena); });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Run time error, rule 'checkMacro;397' in module 'check' does not match\n");
}

// See Note [A checked body goes into its function's body once].
TEST_F(Functions, AGeneratedBodyStaysAsItIsAndIsNotMarkedForThePassOver) {
  fun_defs.push_back(fun("f0"));
  define(fun_defs[0].fun_symb, STE_FunctionOrMacro{}, 0);
  check_function(fun_defs[0], 2, FunctionOrOviMacroIndex{0}, 0, 0, fc);
  EXPECT_TRUE(std::holds_alternative<GeneratedBody>(fun_defs[0].fun_body));
  EXPECT_EQ(fun_defs[0].fun_info.fi_properties(), 0);
  EXPECT_EQ(fun_defs[0].fun_info.fi_def_level, 0);
  // A parsed body checked next, with the lists handed on, becomes checked.
  FunDef parsed = body_naming({fun_defs[0].fun_symb});
  check_function(parsed, 2, FunctionOrOviMacroIndex{1}, 0, 0, fc);
  ASSERT_TRUE(std::holds_alternative<CheckedBody>(parsed.fun_body));
  EXPECT_EQ(std::get<CheckedBody>(parsed.fun_body).cb_second.size(), 1u);
  EXPECT_EQ(parsed.fun_info.fi_properties(), kFunBodyWithoutExpansion);
  EXPECT_EQ(written(), "");
}

TEST_F(Functions, RangesAreCheckedInListOrderAndIndexOrder) {
  for (int32_t i = 0; i < 6; ++i) fun_defs.push_back(fun("f" + std::to_string(i)));
  // Each function's check names it in the context first; the level tells
  // which loop checked it.
  check_functions_in_ranges({IndexRange{4, 6}, IndexRange{1, 1}, IndexRange{0, 2}}, 3, 0, fc);
  const int32_t levels[] = {1, 1, -1, -1, 1, 1};
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(fun_defs[static_cast<size_t>(i)].fun_info.fi_def_level, levels[i]) << i;
  EXPECT_TRUE(in_ranges(5, {IndexRange{0, 2}, IndexRange{4, 6}}));
  EXPECT_FALSE(in_ranges(2, {IndexRange{0, 2}, IndexRange{4, 6}}));
  EXPECT_FALSE(in_ranges(0, {}));
  EXPECT_FALSE(in_ranges(3, {IndexRange{3, 3}}));

  // The macros of a definition module, in their module's array.
  macro_defs.resize(2);
  macro_defs[1] = {fun("m0", FK_Macro{}), fun("m1", FK_Macro{})};
  info.ef_is_macro_fun = true;
  check_local_macro_functions_in_range(1, 1, 2, 1, fc);
  // "m1 = 1" applies no macro and has no explicit case: its expansion need
  // not walk it.
  EXPECT_EQ(macro_defs[1][1].fun_info.fi_properties(), kFunIsMacroFun | kFunBodyWithoutExpansion);
  EXPECT_EQ(macro_defs[1][0].fun_info.fi_def_level, -1);
}

TEST_F(Functions, TheStartRule) {
  const Ident module = id("M");
  const Ident& start = idents[PD_Start];
  struct Case {
    const char* what;
    STE_Kind kind;
    int32_t index;
    ModuleKind module_kind;
    PredefinedSymbol recorded;
    std::string message;
  } cases[] = {
      {"a global function", STE_FunctionOrMacro{}, 2, MK_Main, {0, 2}, ""},
      {"imported from a definition module",
       STE_Imported{Shared<STE_Kind>(STE_Kind(STE_OvdFunction{})), 4},
       6,
       MK_Main,
       {4, 6},
       ""},
      {"outside the global ranges",
       STE_FunctionOrMacro{},
       9,
       MK_Main,
       {-1, -1},
       "Error [M.ovi,1,Start]: has not been declared\n"},
      {"a type", STE_Type{}, 0, MK_Main, {-1, -1}, "Error [M.ovi,1,Start]: has not been declared\n"},
      {"missing from a module with a definition module", STE_Empty{}, 0, MK_Module, {-1, -1}, ""},
  };
  for (const Case& c : cases) {
    error = ErrorAdmin{File::memory(), {}, true};
    predefined[PD_Start] = PredefinedSymbol{};
    if (!std::holds_alternative<STE_Empty>(c.kind)) define(start, c.kind, c.index);
    check_start_rule(module, c.module_kind, {IndexRange{0, 3}, IndexRange{5, 7}}, 0, idents, cs);
    EXPECT_EQ(predefined[PD_Start], c.recorded) << c.what;
    EXPECT_EQ(written(), c.message) << c.what;
    if (!std::holds_alternative<STE_Empty>(c.kind))
      symbols.writePtr(start.id_info, *symbols.readPtr(start.id_info).ste_previous);
  }
}

}  // namespace
}  // namespace ovc
