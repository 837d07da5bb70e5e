// Macro expansion: the call marks of a body being expanded, the unfolding
// of macro applications, the expansion of one body, and the expansion of
// the macros of a range.

#include <algorithm>
#include <string>
#include <utility>

#include "transform/expression_rebuilder.h"
#include "transform/mergecases.h"
#include "transform/transform.h"

namespace ovc {

namespace {

const FunCall& expect_fun_call(const FunctionCall& call, const char* where) {
  const auto* f = std::get_if<FunCall>(&call);
  if (f == nullptr) internal_error(std::string(where) + ": a call that is no FunCall");
  return *f;
}

MergeState merge_state(ExpansionState& es) {
  return MergeState{es.es_var_heap,          es.es_symbol_heap, es.es_error,
                    es.es_predefined_idents, es.es_arena,       &es.es_room.wr_gathered};
}

FunDef& function_at(int32_t index, ExpansionState& es) {
  return definition_at(FunctionOrOviMacroIndex{index}, es.es_fun_defs, es.es_macro_defs);
}

}  // namespace

// ---------------------------------------------------------------------------
// Call marks

namespace {

// The function a call marks: a call of a function of this module that is
// no macro; null for every other call, which is neither marked nor kept.
const FunDef* marked_function(const FunctionCall& call, ExpansionState& es) {
  const auto* f = std::get_if<FunCall>(&call);
  if (f == nullptr) return nullptr;
  const FunDef& def = function_at(f->index, es);
  return std::holds_alternative<FK_Macro>(def.fun_kind) ? nullptr : &def;
}

// The calls that enter_function_call would mark, in the reverse of their
// order, in the list itself: the expanded body keeps its calls latest first,
// and a body that is not walked keeps just these. The list is written
// where it lies, so the body's calls cost no list of their own.
void keep_marked_calls_latest_first(CompactVector<FunctionCall>& calls, ExpansionState& es) {
  erase_if(calls, [&](const FunctionCall& call) { return marked_function(call, es) == nullptr; });
  std::reverse(calls.begin(), calls.end());
}

}  // namespace

void enter_function_call(const FunctionCall& call, ExpansionState& es) {
  const FunDef* def = marked_function(call, es);
  if (def == nullptr) return;
  const SymbolPtr id_info = def->fun_symb.id_info;
  const FunctionOrOviMacroIndex index{std::get<FunCall>(call).index};
  SymbolTableEntry old = es.es_symbol_table.readPtr(id_info);
  es.es_symbol_table.writePtr(id_info, SymbolTableEntry{STE_Called{{index}}, -1, -1, PreviousEntry(std::move(old))});
  es.es_calls.push_back(call);
}

void examineFunctionCall(SymbolPtr id_info, const FunctionCall& call, ExpansionState& es) {
  FunctionOrMacroIndex called = std::visit(
      overloaded{
          [](const FunCall& f) { return FunctionOrMacroIndex(FunctionOrOviMacroIndex{f.index}); },
          [](const MacroCall& m) {
            return FunctionOrMacroIndex(OvdMacroIndex{m.module, m.index});
          },
          [](const OvdFunCall&) -> FunctionOrMacroIndex { internal_error("examineFunctionCall: an OvdFunCall"); },
      },
      call);
  const SymbolTableEntry& entry = es.es_symbol_table.readPtr(id_info);
  if (const auto* mark = std::get_if<STE_Called>(&entry.ste_kind)) {
    const bool listed = std::visit(
        overloaded{
            [&](const FunctionOrOviMacroIndex& f) { return is_member_ovi_index(f.index, mark->calls); },
            [&](const OvdMacroIndex& m) { return is_member_ovd_macro_index(m.module, m.index, mark->calls); },
        },
        called);
    if (listed) return;
    SymbolTableEntry extended = entry;
    auto& calls = std::get<STE_Called>(extended.ste_kind).calls;
    calls.insert(calls.begin(), called);
    es.es_symbol_table.writePtr(id_info, std::move(extended));
  } else {
    SymbolTableEntry old = entry;
    es.es_symbol_table.writePtr(id_info, SymbolTableEntry{STE_Called{{called}}, -1, -1, PreviousEntry(std::move(old))});
  }
  es.es_calls.push_back(call);
}

void add_function_call(const FunctionCall& call, ExpansionState& es) {
  const FunCall& f = expect_fun_call(call, "add_function_call");
  examineFunctionCall(function_at(f.index, es).fun_symb.id_info, call, es);
}

void remove_function_call_from_symbol_table(const FunctionCall& call, ExpansionState& es) {
  const FunCall& f = expect_fun_call(call, "remove_function_call_from_symbol_table");
  const SymbolPtr id_info = function_at(f.index, es).fun_symb.id_info;
  const SymbolTableEntry& entry = es.es_symbol_table.readPtr(id_info);
  if (!std::holds_alternative<STE_Called>(entry.ste_kind)) return;
  SymbolTableEntry previous = *entry.ste_previous;
  es.es_symbol_table.writePtr(id_info, std::move(previous));
}

// ---------------------------------------------------------------------------
// Unfolding

namespace {

// See Note [One rebuilding for the walks over bodies].
constexpr RebuildPolicy kExpansionPolicy{
    .shares_unchanged = true, .value_before_selections = true, .walks_decons = false};

class Expander : public ExpressionRebuilder<Expander, kExpansionPolicy> {
 public:
  explicit Expander(ExpansionState& es) : ExpressionRebuilder(es.es_arena, es.es_room.wr_walked), es_(es) {}

  const Expression* expand(const Expression* e) { return walk(e); }

 private:
  friend ExpressionRebuilder;
  using ExpressionRebuilder::at;

  // See Note [Leaves that come back as they are] in expression_rebuilder.h.
  [[gnu::always_inline]] const Expression* walked_leaf(const Expression* e) {
    return is_variable_or_literal(e) ? e : nullptr;
  }

  // See Note [Walking without copying what comes back unchanged].
  const Expression* at(const Expression* node, const App& a) {
    Optional<FunctionOrMacroIndex> macro;
    if (const auto* k = std::get_if<SK_OviMacro>(&a.app_symbol.symb_kind)) macro = FunctionOrOviMacroIndex{k->index};
    if (const auto* k = std::get_if<SK_OvdMacro>(&a.app_symbol.symb_kind))
      macro = OvdMacroIndex{k->global.glob_module, k->global.glob_object};
    const Expression* walked = ExpressionRebuilder::at(node, a);
    if (macro) {
      const App& out = walked == node ? a : std::get<App>(*walked);
      const Expression* expanded = expand_macro_application(out, *macro, ExprArgsView(out.app_args));
      if (expanded != nullptr) return expanded;
    }
    return walked;
  }

  // See Note [A macro applied before it is transformed].
  const Expression* expand_macro_application(const App& a, const FunctionOrMacroIndex& index,
                                             ExprArgsView args) {
    FunDef& in_array = definition_at(index, es_.es_fun_defs, es_.es_macro_defs);
    if (!std::holds_alternative<TransformedBody>(in_array.fun_body)) return nullptr;
    if (static_cast<size_t>(in_array.fun_arity) == args.size()) {
      in_array.fun_info.fi_group_index = with_unfolding_mark(in_array.fun_info.fi_group_index);
      // See Note [A macro unfolded where it lies].
      return unfoldMacro(in_array, args, es_);
    }
    const SymbolPtr id_info = in_array.fun_symb.id_info;
    const int32_t copy = copy_curried_macro(index, es_);
    examineFunctionCall(id_info, FunCall{copy, -1}, es_);
    return make(App{SymbIdent{a.app_symbol.symb_name, SK_LocalMacroFunction{copy}}, this->args(args),
                     a.app_info_ptr});
  }

  const Expression* at(const Expression* node, const Case& c) {
    const auto* scrutinee = c.case_explicit() ? std::get_if<Var>(c.case_expr) : nullptr;
    // See Note [An explicit case whose alternatives do not combine].
    if (scrutinee != nullptr &&
        !explicit_alternatives_stay_apart(scrutinee->var_info_ptr, c.case_guards, es_.es_var_heap)) {
      Optional<CasePatterns> merged = merge_explicit_case(c);
      if (!merged) return rebuild(node, c, false);
      // The case's own alternatives are not copied only to be replaced.
      Case out{c.case_expr, std::move(*merged), c.case_default, c.case_ident,
               c.case_info_ptr, c.case_from_dynamic, c.case_position};
      return rebuild(node, std::move(out), true);
    }
    return walk_case_without_copy(node, c);
  }

  // A let is copied only when a child changed, as the rebuilder does: its
  // bindings are a list made anew then (see Note [Let bindings made in an
  // arena]), and the rest is a few words.
  const Expression* at(const Expression* node, const Let& let) { return rebuild(node, let, false); }

  const Expression* at(const Expression* node, const ExprSelection& s) { return walk_selection_without_copy(node, s); }

  const Expression* walk_case_without_copy(const Expression* node, const Case& c) {
    return walk_without_copy(node, c, [this](auto& k, auto&& child) {
      child(k.case_expr);
      // The copy's alternatives are set in a list of its own: see Note [Case
      // alternatives made in an arena].
      if constexpr (std::is_const_v<std::remove_reference_t<decltype(k)>>)
        for_each_alternative(k.case_guards, [&](const auto& alternative) { child(rhs_of(alternative)); });
      else
        change_each_alternative(es_.es_arena, k.case_guards, [&](auto& alternative) { child(rhs_of(alternative)); });
      if (k.case_default) child(*k.case_default);
    });
  }

  // See Note [Merging the alternatives of an explicit case].
  Optional<CasePatterns> merge_explicit_case(const Case& c) {
    MergeState ms = merge_state(es_);
    return merge_explicit_case_alternatives(c, ms, es_.es_room.wr_alternatives);
  }

  ExpansionState& es_;
};

// Note [A macro applied before it is transformed]
// Macros are expanded callees first, so a macro that is applied has a
// transformed body by the time its caller is expanded; only the macros of a
// cycle, which the expansion of macros reports as recursive and leaves with
// their checked bodies, have none. Their applications are left as they are:
// the error stops the front end after module checking.

}  // namespace

// Note [A macro unfolded where it lies]
// An unfolded macro is read in its place in the function array, not
// copied for each application: a copy was its boxed type, its lists and its
// body. The copies of its local functions are appended to that array,
// which may move it, so everything unfoldMacro reads of the macro (its
// formal arguments, its right-hand side, its calls) is read before they are;
// the unfolding itself writes only the heaps, and the copying of the local
// functions marks those functions alone.

const Expression* expand(const Expression* expr, ExpansionState& es) { return Expander(es).expand(expr); }

const Expression* unfoldMacro(const FunDef& macro, ExprArgsView args, ExpansionState& es) {
  const auto* body = std::get_if<TransformedBody>(&macro.fun_body);
  if (body == nullptr) internal_error("unfoldMacro: a macro whose body is not transformed");
  // bind_macro_arguments: the later pairs first, each binding put in front,
  // so the bindings follow the arguments.
  const size_t n = std::min(body->tb_args.size(), args.size());
  std::vector<LetBind> bindings;
  for (size_t i = n; i-- > 0;) {
    const FreeVar& v = body->tb_args[i];
    const Expression* e = args[i];
    if (v.fv_count == 0) continue;
    if (const auto* var = std::get_if<Var>(e)) {
      es.es_var_heap.writePtr(v.fv_info_ptr, VarInfo(VI_Variable{var->var_ident, var->var_info_ptr}));
    } else if (v.fv_count == 1) {
      es.es_var_heap.writePtr(v.fv_info_ptr, VarInfo(VI_Expression{e}));
    } else {
      const FreeVar bound{-1, v.fv_name, es.es_var_heap.newPtr(VarInfo(VI_Empty{})), 0};
      es.es_var_heap.writePtr(v.fv_info_ptr, VarInfo(VI_Variable{v.fv_name, bound.fv_info_ptr}));
      bindings.insert(bindings.begin(), LetBind{bound, e, NoPos{}});
    }
  }
  UnfoldState us{es.es_var_heap,
                 es.es_symbol_heap,
                 nullptr,
                 {},
                 CopiedLocalFunctions{{}, {}, {}, static_cast<int32_t>(es.es_fun_defs.size())},
                 es.es_arena};
  const Expression* copied = unfold_expression(body->tb_rhs, UnfoldInfo{FreeVarMode::RemoveThem}, us);
  // See Note [A macro unfolded where it lies].
  const std::vector<FunctionCall> calls = calls_of_copy(us.us_local_functions, macro.fun_info.fi_calls);
  std::vector<std::pair<CopiedLocalFunction, FunDef>> copies =
      copy_registered_local_functions(us.us_local_functions, es);
  extend_fun_defs(static_cast<size_t>(us.us_local_functions->clf_next_index), std::move(copies), es);
  for (const FunctionCall& call : calls) add_function_call(call, es);
  if (bindings.empty()) return copied;
  return es.es_arena.make<Expression>(
      Let{{}, LetBinds(es.es_arena, bindings), copied, es.es_symbol_heap.newPtr(ExprInfo(EI_Empty{})), NoPos{}});
}

// ---------------------------------------------------------------------------
// Expansion of one body

ExpandedBody expand_macros_in_body(CompactVector<FunctionCall> calls, CheckedBody body,
                                   const PredefSymbolsForTransform& pst, ExpansionState& es, bool walk) {
  if (body.cb_second.empty()) internal_error("expand_macros_in_body: a checked body without alternatives");
  es.es_calls.clear();
  // The marks serve the walk alone, which adds the calls of what it
  // unfolds; without a walk the calls kept are those the marks would list,
  // kept in the list given. See Note [Bodies the expansion passes over].
  if (walk) {
    for (const FunctionCall& call : calls) enter_function_call(call, es);
  } else {
    keep_marked_calls_latest_first(calls, es);
  }
  // The first alternative and the others apart, as the merge takes them: a
  // body of one alternative, nearly every one, makes no list and is not
  // merged.
  Expander expander(es);
  auto expanded = [&](const Expression* e) { return walk ? expander.expand(e) : e; };
  const AlternativeRhs first{expanded(body.cb_second[0].ca_first), body.cb_second[0].ca_second};
  // See Note [Room the walks keep from one body to the next].
  std::vector<AlternativeRhs> rest = std::move(es.es_room.wr_alternatives);
  rest.clear();
  for (size_t i = 1; i < body.cb_second.size(); ++i)
    rest.push_back(AlternativeRhs{expanded(body.cb_second[i].ca_first), body.cb_second[i].ca_second});
  const Expression* merged = first.first;
  if (!rest.empty()) {
    MergeState ms = merge_state(es);
    merged = merge_alternative_cases(first, rest, ms).first;
  }
  es.es_room.wr_alternatives = std::move(rest);
  CollectState cos{es.es_var_heap,          es.es_symbol_heap, es.es_error, pst,
                   es.es_predefined_idents, es.es_arena,       es.es_type_arena};
  DetermineVariablesResult counted =
      determineVariablesAndRefCounts(std::move(body.cb_first), merged, cos, es.es_room, es.es_checked_parts,
                                     es.es_literals_outlive_checked);
  ExpandedBody out{.args = std::move(counted.args),
                   .rhs = counted.rhs,
                   .local_vars = std::move(counted.local_vars),
                   .calls = {},
                   .dynamics = std::move(counted.dynamics),
                   .used_locals = counted.used_locals,
                   .settled = counted.settled};
  if (walk) {
    out.calls.assign(es.es_calls.rbegin(), es.es_calls.rend());
    for (const FunctionCall& call : out.calls) remove_function_call_from_symbol_table(call, es);
  } else {
    out.calls = std::move(calls);
  }
  return out;
}

void store_expanded_body(FunDef& def, ExpandedBody&& expanded) {
  def.fun_body = TransformedBody{std::move(expanded.args), expanded.rhs};
  def.fun_info.fi_calls = std::move(expanded.calls);
  def.fun_info.fi_local_vars = std::move(expanded.local_vars);
  def.fun_info.fi_dynamics = std::move(expanded.dynamics);
}

FunDef expand_simple_macro(FunDef macro, const PredefSymbolsForTransform& pst, ExpansionState& es) {
  auto* body = std::get_if<CheckedBody>(&macro.fun_body);
  if (body == nullptr) internal_error("expand_simple_macro: a macro whose body is not checked");
  set_error_admin(newPosition(macro.fun_symb, macro.fun_pos), es.es_error);
  // The expanded body replaces the checked one, which is taken, not copied.
  store_expanded_body(macro, expand_macros_in_body({}, std::move(*body), pst, es));
  return macro;
}

// ---------------------------------------------------------------------------
// Expansion of the macros of a range

namespace {

// has_no_curried_macro: every macro the expression applies is applied to as
// many arguments as its arity.
class CurriedMacroTest {
 public:
  explicit CurriedMacroTest(ExpansionState& es) : es_(es) {}

  // See Note [Recursion on stack segments of its own] in platform/stack.h.
  bool passes(const Expression* e) {
    return with_stack_room([&] { return std::visit([&](const auto& n) { return at(n); }, *e); });
  }

 private:
  bool all(ExprArgsView es) {
    for (const Expression* e : es)
      if (!passes(e)) return false;
    return true;
  }
  bool arity_matches(const FunctionOrMacroIndex& index, size_t args) {
    return static_cast<size_t>(definition_at(index, es_.es_fun_defs, es_.es_macro_defs).fun_arity) == args;
  }
  bool array_indices(const std::vector<Selection>& selections) {
    for (const Selection& s : selections)
      if (const auto* a = std::get_if<ArraySelection>(&s); a != nullptr && !passes(a->index)) return false;
    return true;
  }

  bool at(const App& a) {
    if (const auto* k = std::get_if<SK_OviMacro>(&a.app_symbol.symb_kind);
        k != nullptr && !arity_matches(FunctionOrOviMacroIndex{k->index}, a.app_args.size()))
      return false;
    if (const auto* k = std::get_if<SK_OvdMacro>(&a.app_symbol.symb_kind);
        k != nullptr && !arity_matches(OvdMacroIndex{k->global.glob_module, k->global.glob_object}, a.app_args.size()))
      return false;
    return all(a.app_args);
  }
  bool at(const ExprApp& a) { return passes(a.fun) && all(a.args); }
  bool at(const Let& let) {
    for (const auto* binds : {&let.let_strict_binds, &let.let_lazy_binds})
      for (const LetBind& b : *binds)
        if (!passes(b.lb_src)) return false;
    return passes(let.let_expr);
  }
  bool at(const CaseExpr& c_node) {
    const Case& c = *c_node;
    if (!passes(c.case_expr)) return false;
    // See Note [Overloaded list alternatives in the test for simple macros].
    bool guards = true;
    for_each_alternative(c.case_guards, [&](const auto& a) { guards = guards && passes(rhs_of(a)); });
    return guards && (!c.case_default || passes(*c.case_default));
  }
  bool at(const ExprSelection& s) { return passes(s.expr) && array_indices(s.selections); }
  bool at(const Update& u) { return passes(u.expr) && passes(u.value) && array_indices(u.selections); }
  bool at(const RecordUpdate& u) {
    if (!passes(u.expr)) return false;
    for (const auto& field : u.fields)
      if (!passes(field.bind_src)) return false;
    return true;
  }
  bool at(const TupleSelect& t) { return passes(t.expr); }
  bool at(const MatchExpr& m) { return passes(m.expr); }
  bool at(const Var&) { return true; }
  bool at(const BasicExpr&) { return true; }
  bool at(const WildCard&) { return true; }
  bool at(const Conditional&) { return true; }
  bool at(const AnyCodeExpr&) { return true; }
  bool at(const ABCCodeExpr&) { return true; }
  bool at(const FreeVar&) { return true; }
  bool at(const Constant&) { return true; }
  bool at(const ClassVariable&) { return true; }
  bool at(const DynamicExpr&) { return true; }
  bool at(const TypeCodeExpression&) { return true; }
  bool at(const EE&) { return true; }
  bool at(const NoBind&) { return true; }
  bool at(const FailExpr&) { return true; }

  ExpansionState& es_;
};

// Note [Overloaded list alternatives in the test for simple macros]
// A macro's body may test an overloaded list, as any body may; its
// alternatives are searched for curried macro applications like the
// others, and a case without alternatives holds none.

bool is_expanded_macro(const FunDef& def) {
  return std::holds_alternative<FK_Macro>(def.fun_kind) && std::holds_alternative<TransformedBody>(def.fun_body);
}

// Note [Visiting the macros of a range]
// The depth-first visit keeps its macros on a stack of its own: a macro is
// marked PartitioningMacro when it is entered, its calls are visited in
// order, and when the last one is done the macro is tested and either
// expanded or set aside as RhsMacroBody, so every macro is decided after the
// macros it calls. A macro met again while it is still PartitioningMacro is
// on the path being visited: a cycle.
class RangeExpansion {
 public:
  RangeExpansion(ExpansionState& es, const PredefSymbolsForTransform& pst, int32_t module_index)
      : es_(es), pst_(pst), module_index_(module_index) {}

  void visit(const FunctionOrMacroIndex& root) {
    enter(root);
    while (!visits_.empty()) {
      Visit& at = visits_.back();
      const auto& calls = at.checked.fun_info.fi_calls;
      if (at.next_call < calls.size()) {
        const FunctionCall& call = calls[at.next_call++];
        if (const auto* f = std::get_if<FunCall>(&call)) enter(FunctionOrOviMacroIndex{f->index});
        if (const auto* m = std::get_if<MacroCall>(&call)) enter(OvdMacroIndex{m->module, m->index});
        continue;
      }
      Visit done = std::move(at);
      visits_.pop_back();
      decide(done);
    }
  }

  // The macros set aside get their checked bodies back.
  void finish() {
    for (auto index = pending_.rbegin(); index != pending_.rend(); ++index) {
      FunDef& def = definition_at(*index, es_.es_fun_defs, es_.es_macro_defs);
      if (auto* rhs = std::get_if<RhsMacroBody>(&def.fun_body)) {
        CheckedBody body = *rhs;
        def.fun_body = std::move(body);
      }
    }
  }

 private:
  struct Visit {
    FunctionOrMacroIndex index;
    FunDef checked;
    size_t next_call;
  };

  void enter(const FunctionOrMacroIndex& index) {
    FunDef& def = definition_at(index, es_.es_fun_defs, es_.es_macro_defs);
    if (!std::holds_alternative<FK_Macro>(def.fun_kind)) return;
    if (std::holds_alternative<CheckedBody>(def.fun_body)) {
      FunDef checked = def;
      def.fun_body = PartitioningMacro{};
      visits_.push_back(Visit{index, std::move(checked), 0});
    } else if (std::holds_alternative<PartitioningMacro>(def.fun_body)) {
      set_error_admin(newPosition(def.fun_symb, def.fun_pos), es_.es_error);
      report_error(def.fun_symb, "recursive macro definition", es_.es_error);
    }
  }

  // The module whose functions a macro may not call to be simple.
  int32_t own_module(const FunctionOrMacroIndex& index) const {
    if (const auto* m = std::get_if<OvdMacroIndex>(&index)) return m->module;
    return module_index_;
  }

  bool macro_calls_are_simple(const FunDef& def, int32_t module) {
    for (const FunctionCall& call : def.fun_info.fi_calls) {
      const bool simple = std::visit(overloaded{
                                         [&](const FunCall& f) {
                                           return is_expanded_macro(definition_at(FunctionOrOviMacroIndex{f.index},
                                                                                  es_.es_fun_defs, es_.es_macro_defs));
                                         },
                                         [&](const MacroCall& m) {
                                           return is_expanded_macro(definition_at(OvdMacroIndex{m.module, m.index},
                                                                                  es_.es_fun_defs, es_.es_macro_defs));
                                         },
                                         [&](const OvdFunCall& o) { return o.module != module; },
                                     },
                                     call);
      if (!simple) return false;
    }
    return true;
  }

  void decide(Visit& done) {
    const CheckedBody& body = std::get<CheckedBody>(done.checked.fun_body);
    bool simple = macro_calls_are_simple(done.checked, own_module(done.index));
    CurriedMacroTest test(es_);
    for (size_t i = 0; simple && i < body.cb_second.size(); ++i) simple = test.passes(body.cb_second[i].ca_first);
    if (simple) {
      FunDef expanded = expand_simple_macro(std::move(done.checked), pst_, es_);
      definition_at(done.index, es_.es_fun_defs, es_.es_macro_defs) = std::move(expanded);
      return;
    }
    FunDef& def = definition_at(done.index, es_.es_fun_defs, es_.es_macro_defs);
    FunDef set_aside = std::move(done.checked);
    set_aside.fun_body = RhsMacroBody{std::get<CheckedBody>(set_aside.fun_body)};
    def = std::move(set_aside);
    pending_.push_back(done.index);
  }

  ExpansionState& es_;
  const PredefSymbolsForTransform& pst_;
  int32_t module_index_;
  std::vector<Visit> visits_;
  std::vector<FunctionOrMacroIndex> pending_;  // the latest last
};

}  // namespace

void expand_group_macros(MacroRangeKind kind, int32_t first, int32_t end, int32_t module_index,
                         const PredefSymbolsForTransform& pst, std::vector<FunDef>& fun_defs,
                         std::vector<std::vector<FunDef>>& macro_defs, VarHeap& var_heap,
                         ExpressionHeap& expression_heap, SymbolTable& symbol_table, ErrorAdmin& error,
                         const PredefinedIdents& predefined_idents, Arena& arena) {
  ExpansionState es{fun_defs,        macro_defs, {}, symbol_table,      var_heap,
                    expression_heap, error,      {}, predefined_idents, arena};
  RangeExpansion expansion(es, pst, module_index);
  for (int32_t i = first; i < end; ++i) {
    if (kind == MacroRangeKind::ImplementationModule)
      expansion.visit(FunctionOrOviMacroIndex{i});
    else
      expansion.visit(OvdMacroIndex{module_index, i});
  }
  expansion.finish();
}

}  // namespace ovc
