// Function body checking: the check of one function body, the per-function
// check module checking runs over the functions and macros, right-hand
// sides with their local definitions, node definitions before an expression
// or a guard, and guards turned into cases.

#include "check/checkFunctionBodies.h"

#include <string>
#include <utility>
#include <vector>

#include "check/check.h"
#include "check/checkFunctionBodies_private.h"
#include "transform/transform.h"

namespace ovc {

using namespace cfb;

namespace cfb {

void restore_pattern_variables(int32_t level, const std::vector<Ident>& vars, SymbolTable& symbols) {
  for (auto it = vars.rbegin(); it != vars.rend(); ++it) restore_symbol_entry(level, it->id_info, symbols);
}

namespace {

// ===========================================================================
// Node definitions before an expression or a guard

// A pair of strict and lazy bindings.
using BindPair = std::pair<std::vector<LetBind>, std::vector<LetBind>>;

// A strict node definition's last binding (the one of the whole value) is
// the strict one; the others stay lazy.
BindPair split_strict_binds(bool strict, std::vector<LetBind> binds) {
  if (!strict || binds.empty()) return {{}, std::move(binds)};
  std::vector<LetBind> last{binds.back()};
  binds.pop_back();
  return {std::move(last), std::move(binds)};
}

// The pairs as lets around the expression, the first outermost; only the
// innermost let made carries the position, which comes back otherwise.
std::pair<const Expression*, Position> build_nested_lets(const std::vector<BindPair>& pairs, const Expression* expr,
                                                         const Position& position, BodyCheck& bc) {
  const Expression* e = expr;
  Position pos = position;
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
    if (it->first.empty() && it->second.empty()) continue;
    e = make_let_expression(it->first, it->second, e, pos, bc);
    pos = NoPos{};
  }
  return {e, pos};
}

struct CheckedNodeDef {
  const Expression* rhs = nullptr;
  CheckedPattern pattern;
  PatternAccu accu;
};

CheckedNodeDef check_node_def_with_locals(int32_t level, const NodeDefWithLocals& nd, FreeVars& free_vars,
                                          const ExpressionInput& ei, BodyCheck& bc) {
  push_error_admin(newPosition(bc.arena.ident("node definition"), nd.ndl_position), bc.cs);
  ExpressionInput at = ei;
  at.ei_expr_level = level;
  CheckedLocalLhss lhss = checkLhssOfLocalDefs(level, ei.ei_module, nd.ndl_locals, ei.ei_local_function_offset, bc);
  const Expression* rhs = checkExpression(free_vars, nd.ndl_bind.bind_src, at, bc);
  rhs = wrap_in_array_selections(lhss.accu.pa_array_patterns, rhs, free_vars, at, bc);
  rhs = check_local_node_defs(free_vars, lhss.node_defs, rhs, at, bc);
  checkLocalFunctions(nd.ndl_locals, level, ei.ei_module, ei.ei_local_function_offset, bc);
  removeLocalsFromSymbolTable(lhss.accu.pa_vars, nd.ndl_locals, level, ei.ei_module, ei.ei_local_function_offset, bc);
  CheckedNodeDef out;
  out.rhs = rhs;
  out.pattern = checkPattern(nd.ndl_bind.bind_dst, No, PatternInput{level, ei.ei_module, true}, out.accu, bc);
  popErrorAdmin(bc.cs);
  return out;
}

// The node definitions of a sequence, the i-th at level + i: each sees the
// variables of those before it. Their bindings, two pairs per definition,
// in source order; each definition's identifiers put in front of the
// lists; the level reached.
struct CheckedNodeDefs {
  std::vector<BindPair> pairs;
  int32_t level = 0;
};

CheckedNodeDefs check_node_defs_with_locals(FreeVars& free_vars, const ArenaList<NodeDefWithLocals>& defs,
                                            int32_t level, std::vector<std::vector<Ident>>& id_lists,
                                            const ExpressionInput& ei, BodyCheck& bc) {
  std::vector<CheckedNodeDef> checked;
  int32_t at = level;
  for (const NodeDefWithLocals& nd : defs) {
    ++at;
    checked.push_back(check_node_def_with_locals(at, nd, free_vars, ei, bc));
  }
  // Newest first, put in front at once: a long sequence is not moved along
  // for each of its definitions.
  std::vector<std::vector<Ident>> newest_first;
  newest_first.reserve(checked.size() + id_lists.size());
  for (size_t i = checked.size(); i-- > 0;) newest_first.push_back(checked[i].accu.pa_vars);
  for (std::vector<Ident>& l : id_lists) newest_first.push_back(std::move(l));
  id_lists = std::move(newest_first);
  // Each definition is turned into bindings after the definitions after it
  // were checked, the last first.
  std::vector<BindPair> pairs(2 * checked.size());
  for (size_t i = checked.size(); i-- > 0;) {
    const NodeDefWithLocals& nd = defs[i];
    const int32_t def_level = level + static_cast<int32_t>(i) + 1;
    std::vector<LetBind> binds =
        convertNodePattern(checked[i].pattern, checked[i].rhs, nd.ndl_position, def_level, ei.ei_module, bc);
    pairs[2 * i] = split_strict_binds(nd.ndl_strict, std::move(binds));
    BindPair& arrays = pairs[2 * i + 1];
    for (const ArrayPattern& ap : checked[i].accu.pa_array_patterns)
      build_array_pattern_selections(ap, ei, arrays.first, arrays.second, free_vars, bc);
  }
  return CheckedNodeDefs{std::move(pairs), at};
}

// The identifier lists, newest first, restored one level lower each.
void restore_scope_levels(int32_t level, const std::vector<std::vector<Ident>>& id_lists, SymbolTable& symbols) {
  for (const std::vector<Ident>& ids : id_lists) restore_pattern_variables(level--, ids, symbols);
}

// ===========================================================================
// Right-hand sides

struct CheckedAlternatives {
  const Expression* expr = nullptr;
  Position position;
};

CheckedAlternatives check_rhs_alternatives(FreeVars& free_vars, const RhsAlts& alts, const ExpressionInput& ei,
                                           BodyCheck& bc);

CheckedAlternatives check_expr_with_local_defs(FreeVars& free_vars, const ExprWithLocalDefs& ewl,
                                               const ExpressionInput& ei, BodyCheck& bc) {
  const int32_t l = ei.ei_expr_level;
  CheckedLocalLhss lhss = checkLhssOfLocalDefs(l + 1, ei.ei_module, ewl.ewd_locals, ei.ei_local_function_offset, bc);
  std::vector<std::vector<Ident>> id_lists;
  CheckedNodeDefs nodes = check_node_defs_with_locals(free_vars, ewl.ewd_node_defs, l + 1, id_lists, ei, bc);
  pushErrorAdmin2("", ewl.ewd_position, bc);
  ExpressionInput inner = ei;
  inner.ei_expr_level = nodes.level;
  const Expression* e = checkExpression(free_vars, ewl.ewd_expr, inner, bc);
  popErrorAdmin(bc.cs);
  e = wrap_in_array_selections(lhss.accu.pa_array_patterns, e, free_vars, ei, bc);
  auto [with_lets, position] = build_nested_lets(nodes.pairs, e, ewl.ewd_position, bc);
  restore_scope_levels(nodes.level, id_lists, bc.cs.cs_symbol_table);
  e = check_local_node_defs(free_vars, lhss.node_defs, with_lets, ei, bc);
  checkLocalFunctions(ewl.ewd_locals, nodes.level, ei.ei_module, ei.ei_local_function_offset, bc);
  removeLocalsFromSymbolTable(lhss.accu.pa_vars, ewl.ewd_locals, l + 1, ei.ei_module, ei.ei_local_function_offset,
                              bc);
  return CheckedAlternatives{e, position};
}

// One checked guarded alternative.
struct CheckedGuard {
  std::vector<BindPair> lets;
  const Expression* guard = nullptr;
  const Expression* rhs = nullptr;
  Position rhs_position;
  Ident ident;
};

// The guards, the last first, as cases on Bool whose default is the next
// guard's case, and the default for the last one.
std::pair<const Expression*, Position> convert_guards_to_cases(const std::vector<CheckedGuard>& guards,
                                                               Optional<const Expression*> fallback,
                                                               const Position& position, BodyCheck& bc) {
  if (guards.empty()) rule_does_not_match("convert_guards_to_cases;51", kModuleName);
  Optional<const Expression*> current_default = fallback;
  Position current_position = position;
  const Expression* e = nullptr;
  for (auto it = guards.rbegin(); it != guards.rend(); ++it) {
    const Expression* c = mk(bc, Case{it->guard,
                                      BasicPatterns{BT_Bool{}, {BasicPattern{BVB{true}, it->rhs, it->rhs_position}}},
                                      current_default, Optional<Ident>(it->ident), new_expr_ptr(bc), false,
                                      current_position});
    auto [wrapped, p] = build_nested_lets(it->lets, c, NoPos{}, bc);
    e = wrapped;
    current_default = e;
    current_position = p;
  }
  return {e, current_position};
}

CheckedAlternatives check_guarded_alternatives(FreeVars& free_vars, const GuardedAltsFields& g,
                                               const ExpressionInput& ei, BodyCheck& bc) {
  std::vector<std::vector<Ident>> id_lists;
  std::vector<CheckedGuard> guards;
  int32_t level = ei.ei_expr_level;
  for (const GuardedExpr& ge : g.alts) {
    CheckedNodeDefs nodes = check_node_defs_with_locals(free_vars, ge.ge_node_defs, level, id_lists, ei, bc);
    level = nodes.level;
    ExpressionInput at = ei;
    at.ei_expr_level = level;
    pushErrorAdmin2("guard", ge.ge_position, bc);
    const Expression* guard = checkExpression(free_vars, ge.ge_guard, at, bc);
    popErrorAdmin(bc.cs);
    CheckedAlternatives rhs = check_rhs_alternatives(free_vars, ge.ge_alts, at, bc);
    guards.push_back(CheckedGuard{std::move(nodes.pairs), guard, rhs.expr, rhs.position, ge.ge_ident});
  }
  Optional<const Expression*> fallback;
  Position fallback_position = NoPos{};
  if (g.default_alt) {
    ExpressionInput at = ei;
    at.ei_expr_level = level;
    CheckedAlternatives d = check_expr_with_local_defs(free_vars, *g.default_alt, at, bc);
    fallback = d.expr;
    fallback_position = d.position;
  }
  auto [e, position] = convert_guards_to_cases(guards, fallback, fallback_position, bc);
  restore_scope_levels(ei.ei_expr_level, id_lists, bc.cs.cs_symbol_table);
  return CheckedAlternatives{e, position};
}

CheckedAlternatives check_rhs_alternatives(FreeVars& free_vars, const RhsAlts& alts, const ExpressionInput& ei,
                                           BodyCheck& bc) {
  if (const auto* u = std::get_if<UnGuardedExpr>(&alts)) return check_expr_with_local_defs(free_vars, *u, ei, bc);
  return check_guarded_alternatives(free_vars, *std::get<GuardedAlts>(alts), ei, bc);
}

}  // namespace

const Expression* check_local_node_defs(FreeVars& free_vars, const std::vector<CheckedLocalNodeDef>& node_defs,
                                        const Expression* expr, const ExpressionInput& ei, BodyCheck& bc) {
  if (node_defs.empty()) return expr;
  std::vector<LetBind> lazy;
  for (const CheckedLocalNodeDef& nd : node_defs) {
    push_error_admin(newPosition(bc.arena.ident("node definition"), nd.parsed->nd_position), bc.cs);
    const Expression* rhs = check_right_hand_side(free_vars, nd.parsed->nd_alts, nd.parsed->nd_locals, ei, bc);
    std::vector<LetBind> binds =
        convertNodePattern(nd.nd_dst, rhs, nd.parsed->nd_position, ei.ei_expr_level, ei.ei_module, bc);
    lazy.insert(lazy.end(), binds.begin(), binds.end());
    popErrorAdmin(bc.cs);
  }
  return make_let_expression({}, std::move(lazy), expr, NoPos{}, bc);
}

void checkLocalFunctions(const LocalDefs& locals, int32_t level, int32_t module, int32_t offset, BodyCheck& bc) {
  const auto* collected = std::get_if<CollectedLocalDefs>(&locals);
  if (collected == nullptr) rule_does_not_match("checkLocalFunctions", kModuleName);
  const IndexRange& range = (*collected)->cld_functions();
  if (range.ir_from == range.ir_to) return;
  FunctionCheckContext fc{bc.es.es_functions, bc.info, bc.es.es_heaps, bc.cs, bc.idents, bc.arena, bc.names};
  if ((*collected)->cld_in_function_table()) {
    check_local_functions_in_range(level, module, offset + range.ir_from, offset + range.ir_to, offset, fc);
  } else {
    check_local_macro_functions_in_range(level, module, offset + range.ir_from, offset + range.ir_to, fc);
  }
}

void removeLocalsFromSymbolTable(const std::vector<Ident>& vars, const LocalDefs& locals, int32_t level,
                                 int32_t module, int32_t offset, BodyCheck& bc) {
  const auto* collected = std::get_if<CollectedLocalDefs>(&locals);
  if (collected == nullptr) rule_does_not_match("removeLocalsFromSymbolTable", kModuleName);
  restore_pattern_variables(level, vars, bc.cs.cs_symbol_table);
  const IndexRange& range = (*collected)->cld_functions();
  if (range.ir_from == range.ir_to) return;
  if ((*collected)->cld_in_function_table()) {
    for_fun_def_range(offset + range.ir_from, offset + range.ir_to, level, bc.es.es_functions, bc.cs.cs_symbol_table);
  } else if (bc.info.ef_macro_defs != nullptr) {
    for_module_fun_def_range(module, offset + range.ir_from, offset + range.ir_to, level, *bc.info.ef_macro_defs,
                             bc.cs.cs_symbol_table);
  }
}

}  // namespace cfb

const Expression* check_right_hand_side(FreeVars& free_vars, const RhsAlts& alts, const LocalDefs& locals,
                                        const ExpressionInput& ei, BodyCheck& bc) {
  const int32_t level = ei.ei_expr_level + 1;
  CheckedLocalLhss lhss = checkLhssOfLocalDefs(level, ei.ei_module, locals, ei.ei_local_function_offset, bc);
  checkLocalFunctions(locals, level, ei.ei_module, ei.ei_local_function_offset, bc);
  ExpressionInput inner = ei;
  inner.ei_expr_level = level;
  const Expression* e = check_rhs_alternatives(free_vars, alts, inner, bc).expr;
  e = wrap_in_array_selections(lhss.accu.pa_array_patterns, e, free_vars, ei, bc);
  e = check_local_node_defs(free_vars, lhss.node_defs, e, ei, bc);
  removeLocalsFromSymbolTable(lhss.accu.pa_vars, locals, level, ei.ei_module, ei.ei_local_function_offset, bc);
  return e;
}

// ===========================================================================
// The check of one function body

namespace {

struct CheckedArguments {
  std::vector<CheckedPattern> patterns;
  PatternAccu accu;
};

CheckedArguments check_argument_patterns(const std::vector<const ParsedExpr*>& args, const ExpressionInput& ei,
                                         BodyCheck& bc) {
  CheckedArguments out;
  const PatternInput pi{ei.ei_expr_level, ei.ei_module, false};
  for (const ParsedExpr* a : args) out.patterns.push_back(checkPattern(a, No, pi, out.accu, bc));
  return out;
}

// One alternative's patterns and right-hand side checked, its array
// selections added and its pattern variables taken out of the symbol table
// again; its dynamics are those of the expression state afterwards.
struct CheckedAlternativeParts {
  CheckedArguments args;
  const Expression* expr = nullptr;
};

CheckedAlternativeParts check_alternative(FreeVars& free_vars, const ParsedBody& alt, const Ident& fun_ident,
                                          bool own_context, const ExpressionInput& ei, BodyCheck& bc) {
  CheckedAlternativeParts out;
  // The patterns of a later alternative are reported at its own position.
  if (own_context) push_error_admin(newPosition(fun_ident, alt.pb_position), bc.cs);
  out.args = check_argument_patterns(alt.pb_args, ei, bc);
  if (own_context) popErrorAdmin(bc.cs);
  out.expr = check_right_hand_side(free_vars, alt.pb_rhs.rhs_alts, alt.pb_rhs.rhs_locals, ei, bc);
  out.expr = wrap_in_array_selections(out.args.accu.pa_array_patterns, out.expr, free_vars, ei, bc);
  removeLocalIdentsFromSymbolTable(ei.ei_expr_level, out.args.accu.pa_vars, bc.cs.cs_symbol_table);
  return out;
}

}  // namespace

// Note [The alternatives of a function stay apart]
// A function's alternatives are checked one by one, each with its own
// pattern variables in scope, and each becomes its own expression: its
// argument patterns turn into cases with one alternative and no default
// over the formal arguments made from the first alternative. Joining them
// into one case per argument, with the later alternatives as defaults, is
// left to grouping (mergecases), which also reports alternatives that never
// match. Only the alternatives of a case expression are merged here, since
// a case expression has no formal arguments and its alternatives' patterns
// test one value.

CheckedFunctionBody check_body_of_function(const FunctionBody& body, const Ident& fun_ident,
                                           const ExpressionInput& ei, BodyCheck& bc) {
  if (std::holds_alternative<GeneratedBody>(body)) return CheckedFunctionBody{body, {}};
  const auto* parsed = std::get_if<ParsedBodies>(&body);
  if (parsed == nullptr || parsed->bodies.empty())
    internal_error("checkFunctionBodies " + fun_ident.id_name.str() + "\n");

  // See Note [The alternatives of a function stay apart].
  FreeVars free_vars;
  const ParsedBody& first = parsed->bodies.front();
  CheckedAlternativeParts first_checked = check_alternative(free_vars, first, fun_ident, false, ei, bc);
  std::vector<ExprInfoPtr> first_dynamics = std::move(bc.es.es_dynamic_ptrs);
  const std::vector<FreeVar> args = make_argument_variables(first_checked.args.patterns, bc);

  struct Later {
    CheckedAlternativeParts parts;
    std::vector<ExprInfoPtr> dynamics;
    Position position;
  };
  std::vector<Later> later;
  for (size_t i = 1; i < parsed->bodies.size(); ++i) {
    bc.es.es_dynamic_ptrs.clear();
    const ParsedBody& alt = parsed->bodies[i];
    CheckedAlternativeParts parts = check_alternative(free_vars, alt, fun_ident, true, ei, bc);
    later.push_back(Later{std::move(parts), std::move(bc.es.es_dynamic_ptrs), alt.pb_position});
  }

  // The patterns become cases from the last alternative to the first.
  std::vector<CheckedAlternative> alternatives(parsed->bodies.size());
  std::vector<ExprInfoPtr> dynamics;
  for (size_t i = later.size(); i-- > 0;) {
    std::vector<ExprInfoPtr> d = std::move(later[i].dynamics);
    CasesOfAlternative c =
        transform_patterns_into_cases(later[i].parts.args.patterns, args, later[i].parts.expr, later[i].position, d, bc);
    alternatives[i + 1] = CheckedAlternative{c.expr, c.position};
    d.insert(d.end(), dynamics.begin(), dynamics.end());
    dynamics = std::move(d);
  }
  CasesOfAlternative c = transform_patterns_into_cases(first_checked.args.patterns, args, first_checked.expr,
                                                       first.pb_position, first_dynamics, bc);
  alternatives[0] = CheckedAlternative{c.expr, c.position};
  first_dynamics.insert(first_dynamics.end(), dynamics.begin(), dynamics.end());
  bc.es.es_dynamic_ptrs = std::move(first_dynamics);
  return CheckedFunctionBody{CheckedBody{args, std::move(alternatives)}, std::move(free_vars)};
}

// ===========================================================================
// The per-function check

namespace {

FunDef& definition_at(const FunctionOrMacroIndex& index, FunctionCheckContext& fc) {
  if (const auto* f = std::get_if<FunctionOrOviMacroIndex>(&index)) return at(fc.fun_defs, f->index);
  const auto& m = std::get<OvdMacroIndex>(index);
  if (fc.info.ef_macro_defs == nullptr) internal_error("checkFunctionBodies: no macro tables");
  return at(at(*fc.info.ef_macro_defs, m.module), m.index);
}

// The identifier a function's messages name: "lambda" or "comprehension"
// for the functions made of those, the function's own otherwise.
Ident ident_for_errors(const FunDef& def, FunctionCheckContext& fc) {
  const auto* f = std::get_if<FK_Function>(&def.fun_kind);
  if (f == nullptr || !f->generated || def.fun_symb.id_name.empty()) return def.fun_symb;
  return fc.arena.ident(def.fun_symb.id_name.view().front() == '\\' ? "lambda" : "comprehension");
}

// A macro is expanded in place, so its lets cannot be strict.
void check_macro_lets(const Expression* e, FunctionCheckContext& fc) {
  std::vector<const Expression*> todo{e};
  while (!todo.empty()) {
    const Expression* x = todo.back();
    todo.pop_back();
    if (const auto* let = std::get_if<Let>(x)) {
      if (!let->let_strict_binds.empty()) report_error("", "#! not allowed in macros", fc.cs.cs_error);
      todo.push_back(let->let_expr);
      for (const LetBind& b : let->let_lazy_binds) todo.push_back(b.lb_src);
      for (const LetBind& b : let->let_strict_binds) todo.push_back(b.lb_src);
    } else if (const auto* c = std::get_if<Case>(x)) {
      std::visit(overloaded{
                     [&](const AlgebraicPatterns& p) {
                       for (const AlgebraicPattern& a : p.patterns) todo.push_back(a.ap_expr);
                     },
                     [&](const OverloadedListPatterns& p) {
                       for (const AlgebraicPattern& a : p.patterns) todo.push_back(a.ap_expr);
                     },
                     [&](const BasicPatterns& p) {
                       for (const BasicPattern& a : p.patterns) todo.push_back(a.bp_expr);
                     },
                     [&](const DynamicPatterns& p) {
                       for (const DynamicPattern& a : p.patterns) todo.push_back(a.dp_rhs);
                     },
                     [](const NoPattern&) {},
                 },
                 c->case_guards);
    }
  }
}

void checkMacro(const FunDef& def, FunctionCheckContext& fc) {
  if (!std::holds_alternative<FK_Macro>(def.fun_kind)) return;
  const auto* body = std::get_if<CheckedBody>(&def.fun_body);
  if (body == nullptr) rule_does_not_match("checkMacro;397", kModuleName);
  for (const CheckedAlternative& a : body->cb_second) check_macro_lets(a.ca_first, fc);
}

void check_function(const FunctionOrMacroIndex& index, int32_t level, int32_t module, int32_t offset,
                    FunctionCheckContext& fc) {
  FunDef def = definition_at(index, fc);
  push_error_admin(newPosition(ident_for_errors(def, fc), def.fun_pos), fc.cs);
  if (fc.info.ef_type_defs != nullptr && fc.info.ef_class_defs != nullptr && fc.info.ef_modules != nullptr) {
    def.fun_type = check_function_type(def.fun_type, std::holds_alternative<FK_Caf>(def.fun_kind), module,
                                       *fc.info.ef_type_defs, *fc.info.ef_class_defs, *fc.info.ef_modules, fc.heaps,
                                       fc.cs);
  }
  ExpressionState es(fc.heaps, fc.fun_defs);
  BodyCheck bc{es, fc.info, fc.cs, fc.idents, fc.arena, fc.names};
  const ExpressionInput ei{level + 1, index, level + 1, module, offset};
  CheckedFunctionBody checked = check_body_of_function(def.fun_body, def.fun_symb, ei, bc);
  def.fun_body = std::move(checked.body);
  FunInfo& info = def.fun_info;
  info.fi_calls = es.es_function_calls;
  info.fi_def_level = level;
  info.fi_free_vars = std::move(checked.free_vars);
  info.fi_dynamics = es.es_dynamic_ptrs;
  if (fc.info.ef_is_macro_fun) info.fi_flags() |= kFunIsMacroFun;
  if (def.fun_type) info.fi_flags() |= kFunHasTypeSpec;
  checkMacro(def, fc);
  popErrorAdmin(fc.cs);
  // The calls go out of the callees' entries again, so that the next
  // function records its own; the entries of deeper local functions leave
  // the table with their scope.
  const std::vector<FunctionCall> calls = info.fi_calls;
  definition_at(index, fc) = std::move(def);
  static const std::vector<std::vector<FunDef>> no_macros;
  remove_calls_of_body(calls, level, index, fc.fun_defs, fc.info.ef_macro_defs ? *fc.info.ef_macro_defs : no_macros,
                       fc.cs.cs_symbol_table);
}

}  // namespace

void check_local_functions_in_range(int32_t level, int32_t module, int32_t first, int32_t end,
                                    int32_t local_function_offset, FunctionCheckContext& fc) {
  for (int32_t i = first; i < end; ++i) check_function(FunctionOrOviMacroIndex{i}, level, module, local_function_offset, fc);
}

void check_local_macro_functions_in_range(int32_t level, int32_t module, int32_t first, int32_t end,
                                          FunctionCheckContext& fc) {
  for (int32_t i = first; i < end; ++i) check_function(OvdMacroIndex{module, i}, level, module, 0, fc);
}

namespace {

ExpressionInfo expression_info(CommonDefs& common, const std::vector<OvdModule>& modules,
                               std::vector<std::vector<FunDef>>& macro_defs) {
  ExpressionInfo info;
  info.ef_type_defs = &common.com_type_defs;
  info.ef_selector_defs = &common.com_selector_defs;
  info.ef_cons_defs = &common.com_cons_defs;
  info.ef_member_defs = &common.com_member_defs;
  info.ef_class_defs = &common.com_class_defs;
  info.ef_modules = &modules;
  info.ef_generic_defs = &common.com_generic_defs;
  info.ef_gencase_defs = &common.com_gencase_defs;
  info.ef_macro_defs = &macro_defs;
  return info;
}

// Stand-in: see kImportedDeclarationsAreEntered. Until the declarations
// of imported modules are entered, nothing enters those of the predefined
// module either, which every module sees; they are entered here for the
// check of the bodies alone, as imported ones, and leave the symbol table
// with it. A module that is the predefined module itself enters nothing.
class PredefinedDeclarations {
 public:
  PredefinedDeclarations(int32_t module, const std::vector<OvdModule>& modules, CheckState& cs) : cs_(cs) {
    const int32_t predefined = cs.cs_predefined[PD_PredefinedModule].pds_def;
    if (kImportedDeclarationsAreEntered || predefined == module || predefined < 0 || predefined >= count(modules))
      return;
    declarations_ = &at(modules, predefined).ovd_declared.dcls_local_for_import;
    add_declaration_arrays_to_symbol_table(*declarations_, {}, cs.cs_symbol_table, cs.cs_error);
  }
  ~PredefinedDeclarations() {
    if (declarations_ != nullptr) remove_declaration_arrays_from_symbol_table(*declarations_, {}, cs_.cs_symbol_table);
  }
  PredefinedDeclarations(const PredefinedDeclarations&) = delete;
  PredefinedDeclarations& operator=(const PredefinedDeclarations&) = delete;

 private:
  CheckState& cs_;
  const std::vector<Declaration>* declarations_ = nullptr;
};

}  // namespace

void check_implementation_module_functions(int32_t module, IndexRange macros, IndexRange globals,
                                           IndexRange instances, IndexRange gencases, std::vector<FunDef>& fun_defs,
                                           CommonDefs& common, const std::vector<OvdModule>& modules,
                                           std::vector<std::vector<FunDef>>& macro_defs, Heaps& heaps,
                                           CheckState& cs, const PredefinedIdents& idents, Arena& arena) {
  const PredefinedDeclarations predefined(module, modules, cs);
  ExpressionInfo info = expression_info(common, modules, macro_defs);
  const GeneratedNames names(arena);
  FunctionCheckContext fc{fun_defs, info, heaps, cs, idents, arena, names};
  info.ef_is_macro_fun = true;
  check_local_functions_in_range(cGlobalScope, module, macros.ir_from, macros.ir_to, 0, fc);
  info.ef_is_macro_fun = false;
  // The simple macros are expanded before the functions are checked, so
  // that a pattern can unfold them.
  expand_group_macros(MacroRangeKind::ImplementationModule, macros.ir_from, macros.ir_to, module,
                      predefSymbolsForTransform(cs.cs_predefined), fun_defs, macro_defs, heaps.hp_var_heap,
                      heaps.hp_expression_heap, cs.cs_symbol_table, cs.cs_error, idents, arena);
  for (const IndexRange& range : {globals, gencases, instances})
    check_local_functions_in_range(cGlobalScope, module, range.ir_from, range.ir_to, 0, fc);
}

void check_definition_module_macros(int32_t module, IndexRange macros, std::vector<OvdModule>& modules,
                                    std::vector<std::vector<FunDef>>& macro_defs, Heaps& heaps, CheckState& cs,
                                    const PredefinedIdents& idents, Arena& arena) {
  if (macros.ir_from == macros.ir_to) return;
  const PredefinedDeclarations predefined(module, modules, cs);
  ExpressionInfo info = expression_info(at(modules, module).ovd_common, modules, macro_defs);
  info.ef_is_macro_fun = true;
  const GeneratedNames names(arena);
  std::vector<FunDef> no_functions;
  FunctionCheckContext fc{no_functions, info, heaps, cs, idents, arena, names};
  check_local_macro_functions_in_range(cGlobalScope, module, macros.ir_from, macros.ir_to, fc);
}

}  // namespace ovc
