#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "body_builders.h"
#include "child_process.h"
#include "transform/transform.h"

namespace ovc {
namespace {

using test::kPredefs;

// The calls as "f3" (FunCall 3) and "m2.7" (MacroCall of module 2, index 7).
std::string calls_text(const std::vector<FunctionCall>& calls) {
  std::string out;
  for (const FunctionCall& c : calls) {
    if (!out.empty()) out += " ";
    if (const auto* f = std::get_if<FunCall>(&c)) out += "f" + std::to_string(f->index);
    if (const auto* m = std::get_if<MacroCall>(&c))
      out += "m" + std::to_string(m->module) + "." + std::to_string(m->index);
    if (const auto* o = std::get_if<OvdFunCall>(&c))
      out += "o" + std::to_string(o->module) + "." + std::to_string(o->index);
  }
  return out;
}

// A mark as the list of what it names, "f2 m4.7", or "-" for no mark.
std::string mark_text(const SymbolTableEntry& e) {
  const auto* mark = std::get_if<STE_Called>(&e.ste_kind);
  if (mark == nullptr) return "-";
  std::string out;
  for (const FunctionOrMacroIndex& i : mark->calls) {
    if (!out.empty()) out += " ";
    if (const auto* f = std::get_if<FunctionOrOviMacroIndex>(&i)) out += "f" + std::to_string(f->index);
    if (const auto* m = std::get_if<OvdMacroIndex>(&i))
      out += "m" + std::to_string(m->module) + "." + std::to_string(m->index);
  }
  return out;
}

struct Expanding : test::ModuleBuilder {
  // The calls collected, the latest first, as the rules list them.
  std::string collected() const {
    return calls_text(std::vector<FunctionCall>(es.es_calls.rbegin(), es.es_calls.rend()));
  }
  const SymbolTableEntry& entry_of(size_t f) { return symbols.readPtr(fun_defs[f].fun_symb.id_info); }

  // A macro of the module with a transformed body whose arguments are used
  // as often as counts says.
  int32_t macro(std::string_view name, std::vector<FreeVar> args, std::vector<int32_t> counts, const Expression* rhs,
                std::vector<FunctionCall> calls = {}) {
    for (size_t i = 0; i < args.size(); ++i) args[i].fv_count = counts[i];
    FunDef def = transformed_function(name, std::move(args), rhs, std::move(calls));
    def.fun_kind = FK_Macro{};
    fun_defs.push_back(std::move(def));
    return static_cast<int32_t>(fun_defs.size()) - 1;
  }
  const Expression* apply(int32_t macro, std::vector<const Expression*> args) {
    return app(ovi_macro(fun_defs[static_cast<size_t>(macro)].fun_symb.id_name.view(), macro), std::move(args));
  }
  const Expression* call(std::string_view name, std::vector<const Expression*> args = {}) {
    return app(function(name, 0), std::move(args));
  }
};

TEST(CallMarks, CollectEachCallOnce) {
  Expanding x;
  for (int i = 0; i < 2; ++i) x.fun_defs.push_back(x.transformed_function("f" + std::to_string(i), {}, x.integer(0)));
  x.symbols.writePtr(x.fun_defs[0].fun_symb.id_info, SymbolTableEntry{STE_Type{}, 8, 1, PreviousEntry()});
  for (int32_t f : {0, 0, 1}) add_function_call(FunCall{f, 0}, x.es);
  EXPECT_EQ(x.collected(), "f1 f0");
  EXPECT_EQ(mark_text(x.entry_of(0)), "f0");
  EXPECT_EQ(x.entry_of(0).ste_index, -1);
  EXPECT_EQ(x.entry_of(0).ste_def_level, -1);
  EXPECT_TRUE(std::holds_alternative<STE_Type>(x.entry_of(0).ste_previous->ste_kind));
  for (auto call = x.es.es_calls.rbegin(); call != x.es.es_calls.rend(); ++call)
    remove_function_call_from_symbol_table(*call, x.es);
  EXPECT_TRUE(std::holds_alternative<STE_Type>(x.entry_of(0).ste_kind));
  EXPECT_EQ(x.entry_of(0).ste_index, 8);
  EXPECT_TRUE(std::holds_alternative<STE_Empty>(x.entry_of(1).ste_kind));
}

TEST(CallMarks, DefinitionsSharingAnIdentifier) {
  Expanding x;
  for (int i = 0; i < 3; ++i) x.fun_defs.push_back(x.transformed_function("f" + std::to_string(i), {}, x.integer(0)));
  x.fun_defs[2].fun_symb = x.fun_defs[0].fun_symb;
  for (int32_t f : {0, 2, 2, 1}) add_function_call(FunCall{f, 0}, x.es);
  EXPECT_EQ(x.collected(), "f1 f2 f0");
  EXPECT_EQ(mark_text(x.entry_of(0)), "f2 f0");
  for (auto call = x.es.es_calls.rbegin(); call != x.es.es_calls.rend(); ++call)
    remove_function_call_from_symbol_table(*call, x.es);
  EXPECT_TRUE(std::holds_alternative<STE_Empty>(x.entry_of(0).ste_kind));
  EXPECT_FALSE(x.entry_of(0).ste_previous.present());

  // A macro call under an identifier without a mark.
  Expanding y;
  Ident m = y.ident("m");
  examineFunctionCall(m.id_info, MacroCall{4, 7, 0}, y.es);
  EXPECT_EQ(mark_text(y.symbols.readPtr(m.id_info)), "m4.7");
  EXPECT_EQ(y.collected(), "m4.7");
}

TEST(CallMarks, EnteringTheCallsOfACheckedBody) {
  Expanding x;
  for (int i = 0; i < 2; ++i) x.fun_defs.push_back(x.transformed_function("f" + std::to_string(i), {}, x.integer(0)));
  x.fun_defs[1].fun_kind = FK_Macro{};
  // Entering marks over an existing mark; the removal unwinds both.
  add_function_call(FunCall{0, 0}, x.es);
  for (const FunctionCall& c :
       std::vector<FunctionCall>{FunCall{0, 0}, FunCall{1, 0}, MacroCall{2, 3, 0}, OvdFunCall{2, 5}})
    enter_function_call(c, x.es);
  EXPECT_EQ(x.collected(), "f0 f0");
  EXPECT_EQ(mark_text(x.entry_of(1)), "-");
  EXPECT_EQ(mark_text(*x.entry_of(0).ste_previous), "f0");
  for (auto call = x.es.es_calls.rbegin(); call != x.es.es_calls.rend(); ++call)
    remove_function_call_from_symbol_table(*call, x.es);
  EXPECT_TRUE(std::holds_alternative<STE_Empty>(x.entry_of(0).ste_kind));
}

// ---------------------------------------------------------------------------
// Unfolding of macro applications

TEST(Expand, UnfoldsFullyAppliedMacros) {
  struct UnfoldCase {
    const char* name;
    std::vector<int32_t> counts;  // of the formals a and b
    const char* expected;
  };
  // M a b = f a b a b, and M is applied to g 1 and h 2.
  const UnfoldCase cases[] = {
      {"formals used twice are bound by a lazy let, in argument order",
       {2, 2},
       "let a#1 = g 1, b#2 = h 2 in f a#1 b#2 a#1 b#2"},
      {"a formal used once is replaced by its argument", {1, 2}, "let b#1 = h 2 in f (g 1) b#1 (g 1) b#1"},
      {"a formal never used drops its argument", {0, 1}, "f a#1 (h 2) a#1 (h 2)"},
  };
  for (const UnfoldCase& c : cases) {
    Expanding x;
    FreeVar a = x.var("a"), b = x.var("b");
    const int32_t m =
        x.macro("M", {a, b}, c.counts, x.call("f", {x.use(a), x.use(b), x.use(a), x.use(b)}), {FunCall{5, -1}});
    x.fun_defs.resize(6, x.transformed_function("other", {}, x.integer(0)));
    const Expression* unfolded = expand(x.apply(m, {x.call("g", {x.integer(1)}), x.call("h", {x.integer(2)})}), x.es);
    EXPECT_EQ(test::print(unfolded), c.expected) << c.name;
    if (const auto* let = std::get_if<Let>(unfolded)) {
      EXPECT_TRUE(let->let_strict_binds.empty()) << c.name;
    }
    EXPECT_EQ(x.collected(), "f5") << c.name;
    EXPECT_EQ(x.fun_defs.size(), 6u) << c.name;
  }
}

// A dynamic whose wrapped value is expanded is made again with its written
// type, its cell and its type code; the dynamic it came from keeps its value.
TEST(Expand, ADynamicRebuiltKeepsItsOtherFields) {
  Expanding x;
  const int32_t zero = x.macro("Zero", {}, {}, x.call("z"));
  const ExprInfoPtr cell = x.exprs.newPtr(ExprInfo(EI_UnmarkedDynamic{No, {}}));
  const VarInfoPtr code_var = x.var("t").fv_info_ptr;
  const Expression* value = x.apply(zero, {});
  const Expression* dynamic = x.expr(DynamicExpr{DynamicExprFields{value, DynamicType{}, cell, TCE_Var{code_var}}});
  const auto* expanded = std::get_if<DynamicExpr>(expand(dynamic, x.es));
  ASSERT_NE(expanded, nullptr);
  EXPECT_EQ(test::print(expanded->fields->dyn_expr), "z");
  EXPECT_TRUE(expanded->fields->dyn_opt_type.has_value());
  EXPECT_TRUE(expanded->fields->dyn_info_ptr.sameCell(cell));
  const auto* code = std::get_if<TCE_Var>(&expanded->fields->dyn_type_code);
  ASSERT_NE(code, nullptr);
  EXPECT_TRUE(code->var.sameCell(code_var));
  EXPECT_EQ(std::get<DynamicExpr>(*dynamic).fields->dyn_expr, value);
}

TEST(Expand, VariablesNoArgumentsAndNesting) {
  Expanding x;
  FreeVar a = x.var("a"), y = x.var("y");
  const int32_t twice = x.macro("Twice", {a}, {2}, x.call("f", {x.use(a), x.use(a)}));
  const int32_t zero = x.macro("Zero", {}, {}, x.call("z"));
  // A variable passed stands for the formal itself.
  test::BodyPrinter p;
  p.var(y);
  EXPECT_EQ(p.expr(expand(x.apply(twice, {x.use(y)}), x.es)), "f y#1 y#1");
  EXPECT_EQ(test::print(expand(x.apply(zero, {}), x.es)), "z");
  // The arguments are expanded first.
  EXPECT_EQ(test::print(expand(x.apply(twice, {x.apply(zero, {})}), x.es)), "let a#1 = z in f a#1 a#1");
  EXPECT_EQ(x.fun_defs[0].fun_info.fi_group_index, -1);
  // The unfolding mark.
  x.fun_defs[1].fun_info.fi_group_index = 3;
  expand(x.apply(zero, {}), x.es);
  EXPECT_EQ(x.fun_defs[1].fun_info.fi_group_index, -5);
}

TEST(Expand, MacrosAppliedToTheWrongNumberOfArguments) {
  for (size_t given : {size_t{1}, size_t{3}}) {
    Expanding x;
    FreeVar a = x.var("a"), b = x.var("b");
    const int32_t local = static_cast<int32_t>(x.fun_defs.size());
    x.fun_defs.push_back(x.transformed_function("l", {}, x.integer(0)));
    const int32_t m =
        x.macro("M", {a, b}, {1, 1}, x.call("f", {x.use(a), x.use(b), x.app(x.local_macro_function("l", local))}),
                {FunCall{local, 0}});
    std::vector<const Expression*> args(given, x.integer(7));
    EXPECT_EQ(test::print(expand(x.apply(m, args), x.es)), given == 1 ? "M@2 7" : "M@2 7 7 7");
    // The macro's copy and the copy of its local function.
    ASSERT_EQ(x.fun_defs.size(), 4u);
    EXPECT_EQ(test::BodyPrinter().body(x.fun_defs[2].fun_body), "a#1 b#2 = f a#1 b#2 l@3");
    EXPECT_EQ(x.collected(), "f2");
    EXPECT_EQ(x.es.es_new_function_starts, std::vector<int32_t>{2});
  }
}

// A fully applied macro is unfolded from its place in the function array,
// and the copy of its local function is appended to that array: with the
// array full the macro moves, and what the unfolding takes of it (the body,
// the formal arguments, the calls) must have been read before.
TEST(Expand, AMacroWhoseLocalFunctionIsCopiedMovesWithTheArray) {
  Expanding x;
  FreeVar a = x.var("a");
  const int32_t local = static_cast<int32_t>(x.fun_defs.size());
  x.fun_defs.push_back(x.transformed_function("l", {}, x.integer(0)));
  const int32_t m = x.macro("M", {a}, {2}, x.call("f", {x.use(a), x.use(a), x.app(x.local_macro_function("l", local))}),
                            {FunCall{local, 0}, FunCall{5, -1}});
  x.fun_defs.resize(6, x.transformed_function("other", {}, x.integer(0)));
  x.fun_defs.shrink_to_fit();
  const Expression* unfolded = expand(x.apply(m, {x.call("g")}), x.es);
  EXPECT_EQ(test::print(unfolded), "let a#1 = g in f a#1 a#1 l@6");
  ASSERT_EQ(x.fun_defs.size(), 7u);
  EXPECT_EQ(test::BodyPrinter().body(x.fun_defs[6].fun_body), " = 0");
  // The latest first: the macro's other call, collected after the copy that
  // stands for its local function.
  EXPECT_EQ(x.collected(), "f5 f6");
  EXPECT_EQ(x.es.es_new_function_starts, std::vector<int32_t>{6});
}

TEST(Expand, LeavesConditionalsAndDictionarySelectionsAlone) {
  Expanding x;
  const int32_t zero = x.macro("Zero", {}, {}, x.call("z"));
  const Expression* conditional = x.expr(Conditional{x.apply(zero, {}), x.integer(1), No});
  EXPECT_EQ(expand(conditional, x.es), conditional);
  DictionarySelection d{x.bound(x.var("dict")), {}, ExprInfoPtr(), x.apply(zero, {})};
  const Expression* selection = x.expr(ExprSelection{SelectionKind::NormalSelector, x.integer(0), {Selection(d)}});
  EXPECT_EQ(expand(selection, x.es), selection);
  EXPECT_EQ(x.fun_defs[0].fun_info.fi_group_index, -1);
}

// The order in which the expansion reaches the children of every kind of
// node, as the order of the calls that the macros unfolded there collect,
// and that a node none of whose children changes is kept. The children are
// reached in the order of their fields but for these.
TEST(Expand, ReachesEveryChildInOrderAndKeepsWhatIsUnchanged) {
  const std::map<std::string, std::string> other_order{
      // The deconstructor (child 1) is left as it is.
      {"OverloadedListCase", "0 2"},
      // The new value before the selection.
      {"Update", "0 2 1"},
  };
  for (const test::NodeWithChildren& node : test::nodes_with_children()) {
    Expanding x;
    // Macro k calls function 3 + k.
    for (int32_t k = 0; k < 3; ++k)
      x.macro("M" + std::to_string(k), {}, {}, x.call("g" + std::to_string(k)), {FunCall{3 + k, -1}});
    for (int32_t k = 0; k < 3; ++k)
      x.fun_defs.push_back(x.transformed_function("g" + std::to_string(k), {}, x.integer(0)));
    std::vector<const Expression*> applications;
    std::vector<const Expression*> constants;
    for (size_t k = 0; k < node.children; ++k) {
      applications.push_back(x.apply(static_cast<int32_t>(k), {}));
      constants.push_back(x.integer(static_cast<int32_t>(k)));
    }
    const Expression* unchanged = node.make(x, constants);
    EXPECT_EQ(expand(unchanged, x.es), unchanged) << node.kind;
    const Expression* with_macros = node.make(x, applications);
    const std::string written = test::print(with_macros);
    const Expression* expanded = expand(with_macros, x.es);
    EXPECT_NE(expanded, with_macros) << node.kind;
    // Children lists are shared between a node and its copies: the copy
    // gets lists of its own, and the node walked keeps its children.
    EXPECT_EQ(test::print(with_macros), written) << node.kind;
    EXPECT_NE(test::print(expanded), written) << node.kind;
    EXPECT_EQ(expanded->index(), with_macros->index()) << node.kind;
    std::string order;
    for (const FunctionCall& call : x.es.es_calls)
      order += (order.empty() ? "" : " ") + std::to_string(std::get<FunCall>(call).index - 3);
    EXPECT_EQ(order, other_order.count(node.kind) ? other_order.at(node.kind) : node.field_order()) << node.kind;
  }
}

TEST(Expand, ExplicitCasesAreSplitAndMergedAgain) {
  Expanding x;
  x.error.ea_positions = {IdentPos{x.ident("f"), 4, "m.ovi"}};
  FreeVar n = x.var("n");
  Case c = x.case_of(x.use(n),
                     BasicPatterns{BasicType(BT_Int{}), BasicAlternatives(x.arena, {x.alt(BVInt{1}, x.call("a")),
                                                                                    x.alt(BVInt{2}, x.call("b")),
                                                                                    x.alt(BVInt{1}, x.call("c"))})},
                     x.call("d"));
  c.case_explicit() = true;
  EXPECT_EQ(test::print(expand(x.expr(c), x.es)), "case! n#1 of {1 -> a; 2 -> b; _ -> d}");
  EXPECT_EQ(test::written(x.error), "Warning [m.ovi,4,f]:   alternative will never match\n");
}

// An explicit case whose alternatives do not combine is kept as it stands,
// and its alternatives are still expanded.
TEST(Expand, ExplicitCasesWhoseAlternativesDoNotCombineAreKept) {
  Expanding x;
  FreeVar n = x.var("n"), a = x.var("a");
  const int32_t m = x.macro("M", {a}, {1}, x.call("f", {x.use(a)}));
  const BasicPattern plain[] = {x.alt(BVInt{1}, x.call("a")), x.alt(BVInt{2}, x.call("b"))};
  Case c = x.case_of(x.use(n), BasicPatterns{BasicType(BT_Int{}), BasicAlternatives(x.arena, plain, 2)}, x.call("d"));
  c.case_explicit() = true;
  const Expression* kept = x.expr(c);
  EXPECT_EQ(expand(kept, x.es), kept);
  const BasicPattern with_macro[] = {plain[0],
                                     BasicPattern{plain[1].bp_value, x.apply(m, {x.integer(3)}), plain[1].bp_position}};
  std::get<BasicPatterns>(c.case_guards).patterns = BasicAlternatives(x.arena, with_macro, 2);
  EXPECT_EQ(test::print(expand(x.expr(c), x.es)), "case! n#1 of {1 -> a; 2 -> f 3; _ -> d}");
  EXPECT_EQ(test::written(x.error), "");
}

// ---------------------------------------------------------------------------
// Macro expansion of one body

TEST(ExpandMacrosInBody, MergesCountsAndCollectsTheCallsOfTheNewBody) {
  Expanding x;
  x.error.ea_positions = {IdentPos{x.ident("g"), 2, "m.ovi"}};
  for (int i = 0; i < 3; ++i) x.fun_defs.push_back(x.transformed_function("f" + std::to_string(i), {}, x.integer(0)));
  FreeVar a = x.var("a");
  const int32_t m = x.macro("M", {a}, {1}, x.app(x.function("f2", 2), {x.use(a)}), {FunCall{2, -1}});
  FreeVar n = x.var("n"), k = x.var("k");
  // g n = case n of 0 -> f0 ; g n = case n of 1 -> M n
  CheckedBody body{
      {n},
      CheckedAlternativeList(
          x.arena,
          {CheckedAlternative{x.int_case(x.use(n), {x.alt(BVInt{0}, x.app(x.function("f0", 0)))}), NoPos{}},
           CheckedAlternative{
               x.int_case(x.use(n), {x.alt(BVInt{1}, x.let({}, {x.bind(k, x.use(n))}, x.apply(m, {x.use(k)})))}),
               NoPos{}}})};
  const std::vector<FunctionCall> calls{FunCall{0, 0}, FunCall{m, 0}, MacroCall{4, 1, 0}, OvdFunCall{4, 2}};
  ExpandedBody e = expand_macros_in_body(calls, body, kPredefs, x.es);
  test::BodyPrinter p;
  EXPECT_EQ(p.counted(e.args), "n#1:2");
  EXPECT_EQ(p.expr(e.rhs), "case n#1 of {0 -> f0; 1 -> f2 n#1}");
  EXPECT_TRUE(e.local_vars.empty());
  // The calls entered (not the macro, not those of other modules) and those
  // the unfolding collected, the latest first.
  EXPECT_EQ(calls_text(e.calls), "f2 f0");
  EXPECT_EQ(test::written(x.error), "");
  // Every mark is gone.
  for (size_t f = 0; f < 3; ++f) EXPECT_EQ(mark_text(x.entry_of(f)), "-") << f;
}

// See Note [Bodies the expansion passes over]: without the walk the
// alternatives are merged and counted as they stand, and the calls kept are
// those a walk would have marked.
TEST(ExpandMacrosInBody, WithoutTheWalkTheAlternativesAreTakenAsTheyStand) {
  Expanding x;
  for (int i = 0; i < 2; ++i) x.fun_defs.push_back(x.transformed_function("f" + std::to_string(i), {}, x.integer(0)));
  FreeVar a = x.var("a");
  const int32_t m = x.macro("M", {a}, {1}, x.app(x.function("f1", 1), {x.use(a)}), {FunCall{1, -1}});
  FreeVar n = x.var("n");
  // g n = case n of 0 -> f0 ; g n = case n of 1 -> M n
  CheckedBody body{
      {n},
      CheckedAlternativeList(
          x.arena, {CheckedAlternative{x.int_case(x.use(n), {x.alt(BVInt{0}, x.app(x.function("f0", 0)))}), NoPos{}},
                    CheckedAlternative{x.int_case(x.use(n), {x.alt(BVInt{1}, x.apply(m, {x.use(n)}))}), NoPos{}}})};
  // The calls kept come latest first, whatever stood between them.
  const std::vector<FunctionCall> calls{FunCall{0, 0}, FunCall{m, 0}, MacroCall{4, 1, 0}, OvdFunCall{4, 2},
                                        FunCall{1, 0}};
  ExpandedBody e = expand_macros_in_body(calls, body, kPredefs, x.es, false);
  test::BodyPrinter p;
  EXPECT_EQ(p.counted(e.args), "n#1:2");
  EXPECT_EQ(p.expr(e.rhs), "case n#1 of {0 -> f0; 1 -> M@macro2 n#1}");
  EXPECT_EQ(calls_text(e.calls), "f1 f0");
  EXPECT_EQ(test::written(x.error), "");
  for (size_t f = 0; f < 2; ++f) EXPECT_EQ(mark_text(x.entry_of(f)), "-") << f;
}

TEST(ExpandMacrosInBody, OneAlternativeAndItsMessages) {
  Expanding x;
  x.error.ea_positions = {IdentPos{x.ident("g"), 2, "m.ovi"}};
  FreeVar y = x.var("y"), z = x.var("z");
  CheckedBody body{
      {}, CheckedAlternativeList(
              x.arena, {CheckedAlternative{x.let({}, {x.bind(y, x.use(z)), x.bind(z, x.use(y))}, x.use(y)), NoPos{}}})};
  ExpandedBody e = expand_macros_in_body({}, body, kPredefs, x.es);
  EXPECT_EQ(test::written(x.error), "Error [m.ovi,2,g]:  cyclic let definition\n");
  EXPECT_TRUE(e.calls.empty());
}

TEST(ExpandSimpleMacro, ExpandsInPlaceWithoutItsOwnCalls) {
  Expanding x;
  x.fun_defs.push_back(x.transformed_function("f0", {}, x.integer(0)));
  FreeVar a = x.var("a");
  const int32_t inner = x.macro("Inner", {a}, {1}, x.app(x.function("f0", 0), {x.use(a)}), {FunCall{0, -1}});
  FreeVar b = x.var("b");
  FunDef outer = x.checked_function("Outer", {b}, {x.apply(inner, {x.use(b)})}, {FunCall{inner, 0}, FunCall{0, 0}});
  outer.fun_kind = FK_Macro{};
  outer.fun_info.fi_group_index = 4;
  outer.fun_info.fi_def_level = 2;
  outer.fun_pos = Position(x.arena, FunPos{x.arena.name("m.ovi"), 9, x.arena.name("Outer")});
  FunDef expanded = expand_simple_macro(outer, kPredefs, x.es);
  EXPECT_EQ(test::BodyPrinter().body(expanded.fun_body), "b#1 = f0 b#1");
  EXPECT_EQ(calls_text(expanded.fun_info.fi_calls), "f0");
  EXPECT_EQ(expanded.fun_info.fi_group_index, 4);
  EXPECT_EQ(expanded.fun_info.fi_def_level, 2);
  ASSERT_EQ(x.error.ea_positions.size(), 1u);
  EXPECT_EQ(x.error.ea_positions[0].ip_line, 9);
  EXPECT_EQ(x.error.ea_positions[0].ip_ident.id_name.view(), "Outer");

  // Without applications of macros nothing is collected.
  FunDef plain = x.checked_function("Plain", {}, {x.app(x.function("f0", 0))}, {FunCall{0, 0}});
  plain.fun_kind = FK_Macro{};
  EXPECT_TRUE(expand_simple_macro(plain, kPredefs, x.es).fun_info.fi_calls.empty());
}

// ---------------------------------------------------------------------------
// Macro expansion per range

struct RangeOfMacros : Expanding {
  // A macro of the module with a checked body.
  int32_t checked_macro(std::string_view name, std::vector<FreeVar> args, const Expression* rhs,
                        std::vector<FunctionCall> calls) {
    FunDef def = checked_function(name, std::move(args), {rhs}, std::move(calls));
    def.fun_kind = FK_Macro{};
    def.fun_pos = Position(arena, FunPos{arena.name("m.ovi"), static_cast<int32_t>(10 + fun_defs.size()), def.fun_symb.id_name});
    fun_defs.push_back(std::move(def));
    return static_cast<int32_t>(fun_defs.size()) - 1;
  }
  void expand_range(int32_t first, int32_t end, int32_t module = 3) {
    expand_group_macros(MacroRangeKind::ImplementationModule, first, end, module, kPredefs, fun_defs, macro_defs, vars,
                        exprs, symbols, error, idents, arena);
  }
  std::string body_kind(size_t i) const { return std::string(constructorName(fun_defs[i].fun_body)); }
};

TEST(ExpandGroupMacros, ExpandsSimpleMacrosCalleesFirst) {
  RangeOfMacros r;
  FreeVar a = r.var("a"), b = r.var("b");
  // 0: Outer b = Inner b (visited first, decided after Inner); 1: an
  // ordinary function; 2: Inner a = Pair a a.
  const int32_t outer = r.checked_macro("Outer", {b}, r.integer(0), {FunCall{2, 0}});
  r.fun_defs.push_back(r.checked_function("f", {}, {r.integer(0)}));
  const int32_t inner = r.checked_macro("Inner", {a}, r.app(r.constructor("Pair"), {r.use(a), r.use(a)}), {});
  r.fun_defs[static_cast<size_t>(outer)].fun_body =
      CheckedBody{{b}, CheckedAlternativeList(r.arena, {CheckedAlternative{r.apply(inner, {r.use(b)}), NoPos{}}})};
  r.expand_range(0, 3);
  EXPECT_EQ(test::BodyPrinter().body(r.fun_defs[0].fun_body), "b#1 = Pair b#1 b#1");
  EXPECT_EQ(test::BodyPrinter().body(r.fun_defs[2].fun_body), "a#1 = Pair a#1 a#1");
  EXPECT_EQ(r.body_kind(1), "CheckedBody");
  EXPECT_EQ(test::written(r.error), "");

  // An empty range changes nothing.
  RangeOfMacros e;
  e.checked_macro("M", {}, e.integer(1), {});
  e.expand_range(0, 0);
  EXPECT_EQ(e.body_kind(0), "CheckedBody");
}

TEST(ExpandGroupMacros, MacrosThatAreNotSimpleKeepTheirCheckedBodies) {
  struct NotSimpleCase {
    const char* name;
    std::function<void(RangeOfMacros&)> define;  // macro 0 is the one tested
  };
  const NotSimpleCase cases[] = {
      {"applies a macro to fewer arguments than its arity",
       [](RangeOfMacros& r) {
         r.checked_macro("M", {}, r.app(r.ovi_macro("Id", 1)), {FunCall{1, 0}});
         FreeVar a = r.var("a");
         r.macro("Id", {a}, {1}, r.use(a));
       }},
      {"applies a macro to more arguments than its arity",
       [](RangeOfMacros& r) {
         r.checked_macro("M", {}, r.app(r.ovi_macro("Id", 1), {r.integer(1), r.integer(2)}), {FunCall{1, 0}});
         FreeVar a = r.var("a");
         r.macro("Id", {a}, {1}, r.use(a));
       }},
      {"calls an ordinary function of the module",
       [](RangeOfMacros& r) {
         r.checked_macro("M", {}, r.app(r.function("f", 1)), {FunCall{1, 0}});
         r.fun_defs.push_back(r.checked_function("f", {}, {r.integer(0)}));
       }},
      {"calls a macro of a definition module that is not simple",
       [](RangeOfMacros& r) {
         r.macro_defs.resize(5);
         FunDef d = r.checked_function("D", {}, {r.integer(0)}, {OvdFunCall{4, 0}});
         d.fun_kind = FK_Macro{};
         r.macro_defs[4].push_back(d);
         r.checked_macro("M", {}, r.app(r.ovd_macro("D", 4, 0)), {MacroCall{4, 0, 0}});
       }},
  };
  for (const NotSimpleCase& c : cases) {
    RangeOfMacros r;
    c.define(r);
    r.expand_range(0, 1);
    EXPECT_EQ(r.body_kind(0), "CheckedBody") << c.name;
    EXPECT_EQ(test::written(r.error), "") << c.name;
  }
}

TEST(ExpandGroupMacros, DefinitionModuleMacrosAndTheirModule) {
  for (const int32_t called_module : {4, 6}) {
    RangeOfMacros r;
    r.macro_defs.resize(5);
    FunDef d = r.checked_function("D", {}, {r.app(r.function("g", 0, called_module))}, {OvdFunCall{called_module, 0}});
    d.fun_kind = FK_Macro{};
    r.macro_defs[4].push_back(d);
    expand_group_macros(MacroRangeKind::DefinitionModule, 0, 1, 4, kPredefs, r.fun_defs, r.macro_defs, r.vars, r.exprs,
                        r.symbols, r.error, r.idents, r.arena);
    EXPECT_EQ(std::string(constructorName(r.macro_defs[4][0].fun_body)),
              called_module == 4 ? "CheckedBody" : "TransformedBody")
        << called_module;
  }
}

TEST(ExpandGroupMacros, ALongChainOfMacrosNeedsNoDeepStack) {
  RangeOfMacros r;
  const int32_t n = 20000;
  for (int32_t i = 0; i < n; ++i) {
    if (i + 1 < n)
      r.checked_macro("M" + std::to_string(i), {}, r.app(r.ovi_macro("M", i + 1)), {FunCall{i + 1, 0}});
    else
      r.checked_macro("M" + std::to_string(i), {}, r.integer(7), {});
  }
  r.expand_range(0, n);
  EXPECT_EQ(test::BodyPrinter().body(r.fun_defs[0].fun_body), " = 7");
  EXPECT_EQ(test::written(r.error), "");
}

TEST(ExpandGroupMacros, RecursiveMacros) {
  RangeOfMacros r;
  r.checked_macro("Loop", {}, r.app(r.ovi_macro("Loop", 0)), {FunCall{0, 0}});
  r.expand_range(0, 1);
  EXPECT_EQ(test::written(r.error), "Error [m.ovi,10,Loop]: Loop recursive macro definition\n");
  EXPECT_FALSE(r.error.ea_ok);
  EXPECT_EQ(r.body_kind(0), "CheckedBody");

  RangeOfMacros s;
  s.checked_macro("A", {}, s.app(s.ovi_macro("B", 1)), {FunCall{1, 0}});
  s.checked_macro("B", {}, s.app(s.ovi_macro("A", 0)), {FunCall{0, 0}});
  s.expand_range(0, 2);
  EXPECT_EQ(test::written(s.error), "Error [m.ovi,10,A]: A recursive macro definition\n");
  EXPECT_EQ(s.body_kind(0), "CheckedBody");
  EXPECT_EQ(s.body_kind(1), "CheckedBody");
}

}  // namespace
}  // namespace ovc
