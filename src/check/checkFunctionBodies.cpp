// Function body checking: the check of one function body, right-hand
// sides with their local definitions, node definitions before an expression
// or a guard, and guards turned into cases.

#include "check/checkFunctionBodies.h"

#include <string>
#include <utility>
#include <vector>

#include "check/checkFunctionBodies_private.h"
#include "check/check_definitions.h"

namespace ovc {

using namespace cfb;

namespace cfb {

void restore_pattern_variables(int32_t level, const std::vector<Ident>& vars, SymbolTable& symbols) {
  for (auto it = vars.rbegin(); it != vars.rend(); ++it) restore_symbol_entry(level, it->id_info, symbols);
}

namespace {

// ===========================================================================
// Node definitions before an expression or a guard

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
[[gnu::noinline]] std::pair<const Expression*, Position> build_nonempty_nested_lets(const std::vector<BindPair>& pairs,
                                                                                 const Expression* expr,
                                                                                 const Position& position,
                                                                                 BodyCheck& bc) {
  const Expression* e = expr;
  Position pos = position;
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
    if (it->first.empty() && it->second.empty()) continue;
    e = make_let_expression(it->first, it->second, e, pos, bc);
    pos = NoPos{};
  }
  return {e, pos};
}
// See Note [Scopes with nothing of their own].
std::pair<const Expression*, Position> build_nested_lets(const std::vector<BindPair>& pairs, const Expression* expr,
                                                         const Position& position, BodyCheck& bc) {
  if (pairs.empty()) return {expr, position};
  return build_nonempty_nested_lets(pairs, expr, position, bc);
}

struct CheckedNodeDef {
  const Expression* rhs = nullptr;
  CheckedPattern pattern;
  PatternAccu accu;
};

CheckedNodeDef check_node_def_with_locals(int32_t level, const NodeDefWithLocals& nd, FreeVars& free_vars,
                                          const ExpressionInput& ei, BodyCheck& bc) {
  // See Note [Error contexts made in place] in check_helpers.h.
  push_error_admin(error_context(bc.names.node_definition, nd.ndl_position), bc.cs);
  ExpressionInput at = ei;
  at.ei_expr_level = level;
  CheckedLocalLhss lhss = checkLhssOfLocalDefs(level, ei.ei_module, nd.ndl_locals, ei.ei_local_function_offset, bc);
  const Expression* rhs = checkExpression(free_vars, nd.ndl_bind.bind_src, at, bc);
  rhs = wrap_in_array_selections(lhss.accu.pa_array_patterns, rhs, free_vars, at, bc);
  rhs = check_local_node_defs(free_vars, lhss.node_defs, rhs, at, bc);
  checkLocalFunctions(nd.ndl_locals, level, ei.ei_module, ei.ei_local_function_offset, bc);
  removeLocalsFromSymbolTable(std::move(lhss), nd.ndl_locals, level, ei.ei_module, ei.ei_local_function_offset, bc);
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

[[gnu::noinline]] CheckedNodeDefs check_nonempty_node_defs_with_locals(FreeVars& free_vars,
                                                                       const ArenaList<NodeDefWithLocals>& defs,
                                                                       int32_t level,
                                                                       std::vector<std::vector<Ident>>& id_lists,
                                                                       const ExpressionInput& ei, BodyCheck& bc) {
  std::vector<CheckedNodeDef> checked;
  checked.reserve(defs.size());
  int32_t at = level;
  for (const NodeDefWithLocals& nd : defs) {
    ++at;
    checked.push_back(check_node_def_with_locals(at, nd, free_vars, ei, bc));
  }
  // Newest first, put in front at once: a long sequence is not moved along
  // for each of its definitions.
  std::vector<std::vector<Ident>> newest_first;
  newest_first.reserve(checked.size() + id_lists.size());
  for (size_t i = checked.size(); i-- > 0;) newest_first.push_back(std::move(checked[i].accu.pa_vars));
  for (std::vector<Ident>& l : id_lists) newest_first.push_back(std::move(l));
  id_lists = std::move(newest_first);
  // Each definition is turned into bindings after the definitions after it
  // were checked, the last first.
  std::vector<BindPair> pairs(2 * checked.size());
  for (size_t i = checked.size(); i-- > 0;) {
    const NodeDefWithLocals& nd = defs[i];
    const int32_t def_level = level + static_cast<int32_t>(i) + 1;
    std::vector<LetBind> binds;
    convertNodePattern(checked[i].pattern, checked[i].rhs, nd.ndl_position, def_level, ei.ei_module, binds, bc);
    pairs[2 * i] = split_strict_binds(nd.ndl_strict, std::move(binds));
    BindPair& arrays = pairs[2 * i + 1];
    for (const ArrayPattern& ap : checked[i].accu.pa_array_patterns)
      build_array_pattern_selections(ap, ei, arrays.first, arrays.second, free_vars, bc);
  }
  return CheckedNodeDefs{std::move(pairs), at};
}
CheckedNodeDefs check_node_defs_with_locals(FreeVars& free_vars, const ArenaList<NodeDefWithLocals>& defs,
                                            int32_t level, std::vector<std::vector<Ident>>& id_lists,
                                            const ExpressionInput& ei, BodyCheck& bc) {
  // Nearly every scope has none: nothing to check, put in front or bind.
  // See Note [Scopes with nothing of their own].
  if (defs.empty()) return CheckedNodeDefs{{}, level};
  return check_nonempty_node_defs_with_locals(free_vars, defs, level, id_lists, ei, bc);
}

// The identifier lists, newest first, restored one level lower each, and
// given back as spare lists.
void restore_scope_levels(int32_t level, std::vector<std::vector<Ident>>& id_lists, BodyCheck& bc) {
  // See Note [Scopes with nothing of their own].
  if (id_lists.empty()) return;
  for (std::vector<Ident>& ids : id_lists) {
    restore_pattern_variables(level--, ids, bc.cs.cs_symbol_table);
    give_back_pattern_variables(std::move(ids), bc);
  }
}

// ===========================================================================
// Right-hand sides

struct CheckedAlternatives {
  const Expression* expr = nullptr;
  Position position;
};

CheckedAlternatives check_rhs_alternatives(FreeVars& free_vars, const RhsAlts& alts, const ExpressionInput& ei,
                                           BodyCheck& bc);

// Whether a scope's collected definitions hold neither node definitions nor
// local functions. See Note [Scopes with nothing of their own].
bool defines_nothing(const LocalDefs& locals) {
  const CollectedLocalDefsFields* collected = locals.collected();
  if (collected == nullptr) return false;
  const IndexRange& range = collected->cld_functions();
  return collected->cld_node_defs().empty() && range.ir_from == range.ir_to;
}

// The general path of check_expr_with_local_defs, out of line: see there.
[[gnu::noinline]] CheckedAlternatives check_expr_with_its_local_defs(FreeVars& free_vars,
                                                                   const ExprWithLocalDefs& ewl,
                                                                   const ExpressionInput& ei, BodyCheck& bc) {
  const int32_t l = ei.ei_expr_level;
  CheckedLocalLhss lhss = checkLhssOfLocalDefs(l + 1, ei.ei_module, ewl.locals(), ei.ei_local_function_offset, bc);
  std::vector<std::vector<Ident>> id_lists;
  CheckedNodeDefs nodes = check_node_defs_with_locals(free_vars, ewl.node_defs(), l + 1, id_lists, ei, bc);
  pushErrorAdmin2(bc.names.no_name, ewl.ewd_position, bc);
  ExpressionInput inner = ei;
  inner.ei_expr_level = nodes.level;
  const Expression* e = checkExpression(free_vars, ewl.ewd_expr, inner, bc);
  popErrorAdmin(bc.cs);
  e = wrap_in_array_selections(lhss.accu.pa_array_patterns, e, free_vars, ei, bc);
  auto [with_lets, position] = build_nested_lets(nodes.pairs, e, ewl.ewd_position, bc);
  restore_scope_levels(nodes.level, id_lists, bc);
  e = check_local_node_defs(free_vars, lhss.node_defs, with_lets, ei, bc);
  checkLocalFunctions(ewl.locals(), nodes.level, ei.ei_module, ei.ei_local_function_offset, bc);
  removeLocalsFromSymbolTable(std::move(lhss), ewl.locals(), l + 1, ei.ei_module, ei.ei_local_function_offset, bc);
  return CheckedAlternatives{e, position};
}

CheckedAlternatives check_expr_with_local_defs(FreeVars& free_vars, const ExprWithLocalDefs& ewl,
                                               const ExpressionInput& ei, BodyCheck& bc) {
  // Nearly every one defines nothing: only the expression is checked, at
  // the level and under the context the general path gives it. See Note
  // [Scopes with nothing of their own]. The general path is a call of its
  // own, so that this one saves no more registers than it uses.
  if (!ewl.node_defs().empty() || !defines_nothing(ewl.locals()))
    return check_expr_with_its_local_defs(free_vars, ewl, ei, bc);
  pushErrorAdmin2(bc.names.no_name, ewl.ewd_position, bc);
  ExpressionInput inner = ei;
  inner.ei_expr_level = ei.ei_expr_level + 1;
  const Expression* e = checkExpression(free_vars, ewl.ewd_expr, inner, bc);
  popErrorAdmin(bc.cs);
  return CheckedAlternatives{e, ewl.ewd_position};
}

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
    const Expression* c = mk_case(
        bc, Case{it->guard,
                 BasicPatterns{BT_Bool{},
                               BasicAlternatives(bc.arena, {BasicPattern{BVB{true}, it->rhs, it->rhs_position}})},
                 current_default, Optional<Ident>(it->ident), new_expr_ptr(bc), false, current_position});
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
  // See Note [Lists the body checks hand on].
  std::vector<CheckedGuard> guards = bc.functions.fc_room.br_guards.take();
  guards.reserve(g.alts.size());
  int32_t level = ei.ei_expr_level;
  for (const GuardedExpr& ge : g.alts) {
    CheckedNodeDefs nodes = check_node_defs_with_locals(free_vars, ge.ge_node_defs, level, id_lists, ei, bc);
    level = nodes.level;
    ExpressionInput at = ei;
    at.ei_expr_level = level;
    pushErrorAdmin2(bc.names.guard, ge.ge_position, bc);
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
  bc.functions.fc_room.br_guards.give(std::move(guards));
  restore_scope_levels(ei.ei_expr_level, id_lists, bc);
  return CheckedAlternatives{e, position};
}

CheckedAlternatives check_rhs_alternatives(FreeVars& free_vars, const RhsAlts& alts, const ExpressionInput& ei,
                                           BodyCheck& bc) {
  if (const auto* u = alts.unguarded()) return check_expr_with_local_defs(free_vars, *u, ei, bc);
  return check_guarded_alternatives(free_vars, *alts.guarded(), ei, bc);
}

}  // namespace

const Expression* check_nonempty_local_node_defs(FreeVars& free_vars,
                                                 const std::vector<CheckedLocalNodeDef>& node_defs,
                                                 const Expression* expr, const ExpressionInput& ei, BodyCheck& bc) {
  // The bindings are gathered in a spare list (see Note [Lists the body
  // checks hand on]) and copied into the arena by the let made of them.
  std::vector<LetBind> lazy = bc.functions.fc_room.br_binds.take();
  // Most node definitions bind one variable each.
  lazy.reserve(node_defs.size());
  for (const CheckedLocalNodeDef& nd : node_defs) {
    push_error_admin(error_context(bc.names.node_definition, nd.parsed->nd_position), bc.cs);
    const Expression* rhs = check_right_hand_side(free_vars, nd.parsed->nd_alts, nd.parsed->nd_locals, ei, bc);
    convertNodePattern(nd.nd_dst, rhs, nd.parsed->nd_position, ei.ei_expr_level, ei.ei_module, lazy, bc);
    popErrorAdmin(bc.cs);
  }
  const Expression* e = make_let_expression({}, lazy, expr, NoPos{}, bc);
  bc.functions.fc_room.br_binds.give(std::move(lazy));
  return e;
}

void check_local_functions_of(const CollectedLocalDefsFields& collected, int32_t level, int32_t module, int32_t offset,
                              BodyCheck& bc) {
  const IndexRange& range = collected.cld_functions();
  if (collected.cld_in_function_table()) {
    check_local_functions_in_range(offset + range.ir_from, offset + range.ir_to, level, module, offset, bc.functions);
  } else {
    check_local_macro_functions_in_range(module, offset + range.ir_from, offset + range.ir_to, level, bc.functions);
  }
}

namespace {

[[gnu::noinline]] void remove_local_defs(CheckedLocalLhss& lhss, const CollectedLocalDefsFields& collected,
                                         int32_t level, int32_t module, int32_t offset, BodyCheck& bc) {
  restore_pattern_variables(level, lhss.accu.pa_vars, bc.cs.cs_symbol_table);
  give_back_pattern_variables(std::move(lhss.accu.pa_vars), bc);
  bc.functions.fc_room.br_node_defs.give(std::move(lhss.node_defs));
  const IndexRange& range = collected.cld_functions();
  if (range.ir_from == range.ir_to) return;
  if (collected.cld_in_function_table()) {
    for_fun_def_range(offset + range.ir_from, offset + range.ir_to, level, bc.es.es_functions, bc.cs.cs_symbol_table);
  } else if (bc.info.ef_macro_defs != nullptr) {
    for_module_fun_def_range(module, offset + range.ir_from, offset + range.ir_to, level, *bc.info.ef_macro_defs,
                             bc.cs.cs_symbol_table);
  }
}

}  // namespace

void removeLocalsFromSymbolTable(CheckedLocalLhss&& lhss, const LocalDefs& locals, int32_t level, int32_t module,
                                 int32_t offset, BodyCheck& bc) {
  const CollectedLocalDefsFields* collected = locals.collected();
  if (collected == nullptr) rule_does_not_match("removeLocalsFromSymbolTable", kModuleName);
  // See Note [Scopes with nothing of their own].
  const IndexRange& range = collected->cld_functions();
  if (lhss.accu.pa_vars.capacity() == 0 && lhss.node_defs.capacity() == 0 && range.ir_from == range.ir_to) return;
  remove_local_defs(lhss, *collected, level, module, offset, bc);
}

}  // namespace cfb

namespace {

// The general path of check_right_hand_side, out of line: see there.
[[gnu::noinline]] const Expression* check_right_hand_side_with_locals(FreeVars& free_vars, const RhsAlts& alts,
                                                                      const LocalDefs& locals,
                                                                      const ExpressionInput& ei, BodyCheck& bc) {
  const int32_t level = ei.ei_expr_level + 1;
  CheckedLocalLhss lhss = checkLhssOfLocalDefs(level, ei.ei_module, locals, ei.ei_local_function_offset, bc);
  checkLocalFunctions(locals, level, ei.ei_module, ei.ei_local_function_offset, bc);
  ExpressionInput inner = ei;
  inner.ei_expr_level = level;
  const Expression* e = check_rhs_alternatives(free_vars, alts, inner, bc).expr;
  e = wrap_in_array_selections(lhss.accu.pa_array_patterns, e, free_vars, ei, bc);
  e = check_local_node_defs(free_vars, lhss.node_defs, e, ei, bc);
  removeLocalsFromSymbolTable(std::move(lhss), locals, level, ei.ei_module, ei.ei_local_function_offset, bc);
  return e;
}

}  // namespace

const Expression* check_right_hand_side(FreeVars& free_vars, const RhsAlts& alts, const LocalDefs& locals,
                                        const ExpressionInput& ei, BodyCheck& bc) {
  // See Note [Scopes with nothing of their own]. The general path is a call
  // of its own, so that this one saves no more registers than it uses.
  if (!defines_nothing(locals)) return check_right_hand_side_with_locals(free_vars, alts, locals, ei, bc);
  ExpressionInput inner = ei;
  inner.ei_expr_level = ei.ei_expr_level + 1;
  return check_rhs_alternatives(free_vars, alts, inner, bc).expr;
}

// ===========================================================================
// The check of one function body

namespace {

struct CheckedArguments {
  std::vector<CheckedPattern> patterns;
  PatternAccu accu;
};

CheckedArguments check_argument_patterns(const ArenaList<const ParsedExpr*>& args, const ExpressionInput& ei,
                                         BodyCheck& bc) {
  // See Note [Lists the body checks hand on].
  CheckedArguments out{bc.functions.fc_room.br_patterns.take(), {}};
  const PatternInput pi{ei.ei_expr_level, ei.ei_module, false};
  out.patterns.reserve(args.size());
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
  // The patterns of a later alternative are reported at its own position.
  if (own_context) push_error_admin(error_context(fun_ident, alt.pb_position), bc.cs);
  // Made in its place: a move of the lists into a record made empty first
  // was three moves and three destructions for every alternative.
  CheckedAlternativeParts out{check_argument_patterns(alt.pb_args, ei, bc), nullptr};
  if (own_context) popErrorAdmin(bc.cs);
  out.expr = check_right_hand_side(free_vars, alt.pb_rhs.rhs_alts, alt.pb_rhs.rhs_locals, ei, bc);
  out.expr = wrap_in_array_selections(out.args.accu.pa_array_patterns, out.expr, free_vars, ei, bc);
  removeLocalIdentsFromSymbolTable(ei.ei_expr_level, out.args.accu.pa_vars, bc.cs.cs_symbol_table);
  give_back_pattern_variables(std::move(out.args.accu.pa_vars), bc);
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
  if (std::holds_alternative<GeneratedBody>(body)) return CheckedFunctionBody{{}, {}, true};
  const auto* parsed = std::get_if<ParsedBodies>(&body);
  if (parsed == nullptr || parsed->bodies.empty())
    internal_error("checkFunctionBodies " + fun_ident.id_name.str() + "\n");

  // See Note [The alternatives of a function stay apart].
  FreeVars free_vars;
  const ParsedBody& first = parsed->bodies.front();
  CheckedAlternativeParts first_checked = check_alternative(free_vars, first, fun_ident, false, ei, bc);
  if (parsed->bodies.size() == 1) {
    // Nearly every function has one alternative, whose dynamics are those of
    // the expression state from its check to the end: they stay there, and
    // no list of later alternatives or of their dynamics is made.
    std::vector<FreeVar> args = make_argument_variables(first_checked.args.patterns, bc);
    const CheckedAlternativeList alternatives = CheckedAlternativeList::build_from_last(bc.arena, 1, [&](size_t) {
      CasesOfAlternative c = transform_patterns_into_cases(first_checked.args.patterns, args, first_checked.expr,
                                                           first.pb_position, bc.es.es_dynamic_ptrs, bc);
      bc.functions.fc_room.br_patterns.give(std::move(first_checked.args.patterns));
      return CheckedAlternative{c.expr, c.position};
    });
    return CheckedFunctionBody{CheckedBody{std::move(args), alternatives}, std::move(free_vars)};
  }
  std::vector<ExprInfoPtr> first_dynamics = std::move(bc.es.es_dynamic_ptrs);
  std::vector<FreeVar> args = make_argument_variables(first_checked.args.patterns, bc);

  // See Note [Lists the body checks hand on].
  std::vector<LaterAlternative> later = bc.functions.fc_room.br_later.take();
  later.reserve(parsed->bodies.size() - 1);
  for (size_t i = 1; i < parsed->bodies.size(); ++i) {
    bc.es.es_dynamic_ptrs.clear();
    const ParsedBody& alt = parsed->bodies[i];
    CheckedAlternativeParts parts = check_alternative(free_vars, alt, fun_ident, true, ei, bc);
    later.push_back(LaterAlternative{std::move(parts.args.patterns), parts.expr, std::move(bc.es.es_dynamic_ptrs),
                                     alt.pb_position});
  }

  // The patterns become cases from the last alternative to the first, each
  // made in its place in the list.
  std::vector<ExprInfoPtr> dynamics;
  const CheckedAlternativeList alternatives =
      CheckedAlternativeList::build_from_last(bc.arena, parsed->bodies.size(), [&](size_t i) {
        if (i == 0) {
          CasesOfAlternative c = transform_patterns_into_cases(first_checked.args.patterns, args, first_checked.expr,
                                                               first.pb_position, first_dynamics, bc);
          bc.functions.fc_room.br_patterns.give(std::move(first_checked.args.patterns));
          return CheckedAlternative{c.expr, c.position};
        }
        LaterAlternative& l = later[i - 1];
        std::vector<ExprInfoPtr> d = std::move(l.dynamics);
        CasesOfAlternative c = transform_patterns_into_cases(l.patterns, args, l.expr, l.position, d, bc);
        bc.functions.fc_room.br_patterns.give(std::move(l.patterns));
        d.insert(d.end(), dynamics.begin(), dynamics.end());
        dynamics = std::move(d);
        return CheckedAlternative{c.expr, c.position};
      });
  bc.functions.fc_room.br_later.give(std::move(later));
  first_dynamics.insert(first_dynamics.end(), dynamics.begin(), dynamics.end());
  bc.es.es_dynamic_ptrs = std::move(first_dynamics);
  return CheckedFunctionBody{CheckedBody{std::move(args), alternatives}, std::move(free_vars)};
}

}  // namespace ovc
