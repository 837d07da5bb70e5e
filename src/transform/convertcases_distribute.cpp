// Let distribution: every lazy let binding is moved to the innermost place
// that holds all its uses (an alternative, a default or the root), used once
// it is substituted, unused it is dropped; every case gets its kind.

#include <span>

#include "core/deepstack.h"
#include "core/utilities.h"
#include "transform/convertcases_private.h"

namespace ovc {

namespace {

// The node is made in its place from the record of its constructor, not
// moved there from an Expression made for the call.
template <class Node>
const Expression* make(DistributeState& ds, Node&& node) {
  return ds.ds_arena.make<Expression>(std::forward<Node>(node));
}

// The record the cell names: see Note [The records of a function's let
// bindings in two lists] in convertcases_private.h.
const LetExpressionInfo* let_expression_info(const VarInfo& info, const ConvertLists& lists) {
  const auto* v = std::get_if<VI_LetExpression>(&info);
  return v != nullptr ? &lists.cl_let_expressions[v->info] : nullptr;
}

// Note [A binding's info changed where it lies]
// The walks change a few fields of a binding's info at a time (its level,
// its count, its status) for every let variable a case or an alternative
// counted: each change read the whole info out (its variable, its type,
// its status), changed the copy and wrote it back over the cell. The info
// is changed where it lies instead (see Note [The records of a function's
// let bindings in two lists] in convertcases_private.h), and read where it
// lies: a record does not move, and a reader that goes on to walk the bound
// expression, which may write the same record, takes what it needs of it
// first.
LetExpressionInfo& edit_let_expression(DistributeState& ds, VarInfoPtr p) {
  const auto* held = std::get_if<VI_LetExpression>(&ds.ds_var_heap.readPtr(p));
  if (held == nullptr) selector_does_not_match();
  return ds.ds_lists.cl_let_expressions[held->info];
}

// A cell that already names a binding's record has the record changed in
// place; any other gets a record of its own.
void write_let_expression(DistributeState& ds, VarInfoPtr p, LetExpressionInfo lei) {
  std::vector<LetExpressionInfo>& records = ds.ds_lists.cl_let_expressions;
  if (const auto* held = std::get_if<VI_LetExpression>(&ds.ds_var_heap.readPtr(p))) {
    records[held->info] = std::move(lei);
    return;
  }
  const auto n = static_cast<uint32_t>(records.size());
  records.push_back(std::move(lei));
  ds.ds_var_heap.editPtr(p).emplace<VI_LetExpression>(VI_LetExpression{n});
}

const Expression* distribute(const DistributeInfo& di, const Expression* e, DistributeState& ds);
// Nearly every alternative places no binding: that is told where the
// question is asked, and only a place that builds bindings goes out of line.
// See Note [The bindings placed in an alternative above those around it].
const Expression* build_lets_above(const Expression* e, size_t outer, DistributeState& ds);
inline const Expression* place_lets_above(const Expression* e, size_t outer, DistributeState& ds) {
  if (ds.ds_let_vars.size() <= outer) return e;
  return build_lets_above(e, outer, ds);
}

// Places one binding at the current position: its bound expression is
// distributed here, and the next enclosing place builds it.
// The info is marked where it lies (see Note [A binding's info changed
// where it lies]) and, once the bound expression is distributed, written
// back whole as it was found, placed.
void distribute_lets_in_let_expression(const DistributeInfo& di, VarInfoPtr p, LetExpressionInfo& lei,
                                       DistributeState& ds) {
  if (!std::holds_alternative<LES_Untouched>(lei.lei_status)) return;
  LetExpressionInfo placing = lei;
  lei.lei_status = LetExpressionStatus(LES_Updated{nullptr});
  const Expression* e = distribute(di, placing.lei_bound_expr, ds);
  ds.ds_let_vars.push_back(p);
  placing.lei_status = LetExpressionStatus(LES_Updated{e});
  edit_let_expression(ds, p) = std::move(placing);
}

// See Note [Subtrees the distribution finishes] in convertcases.cpp.
// Where the distribution finishes nodes, a distributed node is finished
// when it lies outside the arena of the unfinished ones; a leaf always is,
// and goes where finished nodes go.
inline bool finishing(const DistributeState& ds) { return ds.ds_final != nullptr && ds.ds_finishing; }
inline bool finished(const Expression* e, const DistributeState& ds) {
  return finishing(ds) && !ds.ds_arena.owns(e);
}
[[gnu::always_inline]] inline Arena& arena_for(bool all_finished, DistributeState& ds) {
  return all_finished && finishing(ds) ? *ds.ds_final : ds.ds_arena;
}
// The arena of a node made of the n nodes at nodes: where finished nodes
// go when every one of them is finished. Whether the distribution finishes
// is asked once for all of them, not once a node.
inline Arena& arena_for_all(const Expression* const* nodes, size_t n, DistributeState& ds) {
  if (!finishing(ds)) return ds.ds_arena;
  for (size_t i = 0; i < n; ++i)
    if (ds.ds_arena.owns(nodes[i])) return ds.ds_arena;
  return *ds.ds_final;
}
inline Arena& leaf_arena(DistributeState& ds) { return arena_for(true, ds); }
template <class Node>
[[gnu::always_inline]] inline const Expression* make_leaf(DistributeState& ds, Node&& node) {
  return leaf_arena(ds).make<Expression>(std::forward<Node>(node));
}
template <class Node>
const Expression* make_placed(bool all_finished, DistributeState& ds, Node&& node) {
  return arena_for(all_finished, ds).make<Expression>(std::forward<Node>(node));
}
bool binds_finished(std::span<const LetBind> binds, const DistributeState& ds) {
  for (const LetBind& b : binds)
    if (!finished(b.lb_src, ds)) return false;
  return true;
}
bool selections_finished(const std::vector<Selection>& selections, const DistributeState& ds) {
  for (const Selection& sel : selections) {
    if (const auto* a = std::get_if<ArraySelection>(&sel)) {
      if (!finished(a->index, ds)) return false;
    } else if (const auto* d = std::get_if<DictionarySelection>(&sel)) {
      if (!finished(d->index, ds) || !selections_finished(d->selections, ds)) return false;
    }
  }
  return true;
}

// A node of the body the distribution keeps as it is, copied out of the
// arena of the bodies read where that arena goes before the converted body
// and the node is finished here.
inline bool kept_as_it_is(const Expression* e, const DistributeState& ds) {
  return ds.ds_dying == nullptr || !ds.ds_finishing || !ds.ds_dying->owns(e);
}
[[gnu::noinline]] const Expression* copied_leaf(const Expression* e, DistributeState& ds) {
  if (const auto* v = std::get_if<Var>(e)) return make_leaf(ds, Var{*v});
  if (const auto* b = std::get_if<BasicExpr>(e)) return make_leaf(ds, BasicExpr{*b});
  return leaf_arena(ds).make<Expression>(*e);
}
inline const Expression* kept_leaf(const Expression* e, DistributeState& ds) {
  return kept_as_it_is(e, ds) ? e : copied_leaf(e, ds);
}

BoundVar renamed(const BoundVar& v, VarInfoPtr p) { return BoundVar{v.var_ident, p, v.var_expr_ptr}; }

// Inline at its uses: most leaves and arguments are variables of no
// binding, whose cell is read and the leaf kept, and the call cost about as
// much.
[[gnu::always_inline]] inline const Expression* distribute_variable(const DistributeInfo& di, const Expression* e,
                                                                    const Var& v, DistributeState& ds) {
  const VarInfo& info = ds.ds_var_heap.readPtr(v.var_info_ptr);
  if (const auto* held = std::get_if<VI_LetExpression>(&info)) {
    // See Note [A binding's info changed where it lies]: a binding of
    // another level is only renamed, and the walk of a bound expression
    // may move the info, which is found again after it.
    LetExpressionInfo& lei = ds.ds_lists.cl_let_expressions[held->info];
    if (lei.lei_level != di.di_level) return make_leaf(ds, Var{renamed(v, lei.lei_var.fv_info_ptr)});
    // A binding used once is not used in its own bound expression, whose
    // walk so leaves its info as it was.
    if (lei.lei_count == 1 && !std::holds_alternative<LES_Updated>(lei.lei_status)) {
      const Expression* bound = distribute(di, lei.lei_bound_expr, ds);
      edit_let_expression(ds, v.var_info_ptr).lei_status = LetExpressionStatus(LES_Updated{bound});
      return bound;
    }
    const VarInfoPtr renamed_to = lei.lei_var.fv_info_ptr;
    distribute_lets_in_let_expression(di, v.var_info_ptr, lei, ds);
    return make_leaf(ds, Var{renamed(v, renamed_to)});
  }
  if (const auto* c = std::get_if<VI_CaseVar>(&info)) return make_leaf(ds, Var{renamed(v, c->var)});
  return kept_leaf(e, ds);
}

// The application of the distributed function to the arguments, each
// distributed in its order; see Note [The walked arguments kept on one
// stack].
const Expression* distribute_expr_app(const DistributeInfo& di, const ExprApp& a, DistributeState& ds) {
  const Expression* fun = distribute(di, a.fun, ds);
  std::vector<const Expression*>& stack = ds.ds_lists.cl_walked.wa_args;
  const size_t base = stack.size();
  for (const Expression* x : a.args) {
    const Expression* walked = distribute(di, x, ds);
    stack.push_back(walked);
  }
  Arena& arena = finished(fun, ds) ? arena_for_all(stack.data() + base, stack.size() - base, ds) : ds.ds_arena;
  const ExprArgs args(arena, stack.data() + base, stack.size() - base);
  cut_back(stack, base);
  return arena.make<Expression>(ExprApp{fun, args});
}

std::vector<Selection> distribute_selections(const DistributeInfo& di, const std::vector<Selection>& selections,
                                             DistributeState& ds) {
  std::vector<Selection> out;
  out.reserve(selections.size());
  for (const Selection& sel : selections) {
    if (const auto* a = std::get_if<ArraySelection>(&sel)) {
      ArraySelection copy = *a;
      copy.index = distribute(di, a->index, ds);
      out.emplace_back(std::move(copy));
    } else if (const auto* d = std::get_if<DictionarySelection>(&sel)) {
      DictionarySelection copy = *d;
      copy.selections = distribute_selections(di, d->selections, ds);
      copy.index = distribute(di, d->index, ds);
      out.emplace_back(std::move(copy));
    } else {
      out.push_back(sel);
    }
  }
  return out;
}

std::vector<LetBind> distribute_binds(const DistributeInfo& di, const LetBinds& binds, DistributeState& ds) {
  std::vector<LetBind> out;
  out.reserve(binds.size());
  for (const LetBind& b : binds) out.push_back(LetBind{b.lb_dst, distribute(di, b.lb_src, ds), b.lb_position});
  return out;
}

// Registers the lazy bindings of a let at its level.
void set_let_expr_info(int32_t level, const LetBinds& lazy, std::span<const int32_t> counts,
                       std::span<const AType> types, size_t first_type, DistributeState& ds) {
  VarHeap& heap = ds.ds_var_heap;
  size_t i = 0;
  for (const LetBind& b : lazy) {
    if (i >= counts.size() || first_type + i >= types.size()) convertcases_rule_does_not_match("set_let_expr_info;89");
    const VarInfoPtr p = heap.newPtr(VarInfo(VI_LocalLetVar{}));
    FreeVar var = b.lb_dst;
    var.fv_info_ptr = p;
    write_let_expression(ds, b.lb_dst.fv_info_ptr,
                         LetExpressionInfo{counts[i], level, var, b.lb_src, LetExpressionStatus(LES_Untouched{}),
                                           types[first_type + i]});
    ++i;
  }
}

const Expression* distribute_let(const DistributeInfo& di, const Expression* node, const Let& let,
                                 DistributeState& ds) {
  const size_t n = let.let_strict_binds.size();
  // The let's types and counts are read where its cell holds them: the
  // distribution of its body makes cells of its own but writes no cell of
  // a let that the counting made, and a heap's cells do not move.
  const EI_LetTypeAndRefCounts* counted = nullptr;
  if (n > 0 || !let.let_lazy_binds.empty()) {
    counted = std::get_if<EI_LetTypeAndRefCounts>(&ds.ds_expr_heap.readPtr(let.let_info_ptr));
    if (counted == nullptr) convertcases_rule_does_not_match(n == 0 ? "_match9" : "_match10");
  }
  const std::span<const AType> types =
      counted != nullptr ? std::span<const AType>(counted->types.data(), counted->types.size()) : std::span<const AType>();
  const std::span<const int32_t> counts =
      counted != nullptr ? std::span<const int32_t>(counted->counts.data(), counted->counts.size())
                         : std::span<const int32_t>();
  set_let_expr_info(di.di_level, let.let_lazy_binds, counts, types, n, ds);
  for (const LetBind& b : let.let_strict_binds)
    ds.ds_var_heap.editPtr(b.lb_dst.fv_info_ptr).emplace<VI_LocalLetVar>(VI_LocalLetVar{});
  // See Note [Subtrees the distribution finishes] in convertcases.cpp.
  if (ds.ds_root == node) ds.ds_root = let.let_expr;
  const Expression* body = distribute(di, let.let_expr, ds);
  std::vector<LetBind> strict = distribute_binds(di, let.let_strict_binds, ds);
  for (const LetBind& b : let.let_lazy_binds) {
    LetExpressionInfo& lei = edit_let_expression(ds, b.lb_dst.fv_info_ptr);
    if (lei.lei_count > 0) distribute_lets_in_let_expression(di, b.lb_dst.fv_info_ptr, lei, ds);
  }
  if (n == 0) return body;
  if (types.size() < n) convertcases_rule_does_not_match("_match10");
  const bool strict_finished = binds_finished(strict, ds);
  std::vector<AType> own_types(types.begin(), types.begin() + static_cast<std::ptrdiff_t>(n));
  if (const auto* inner = std::get_if<Let>(body); inner != nullptr && !inner->let_strict_binds.empty()) {
    const auto* inner_types = std::get_if<EI_LetType>(&ds.ds_expr_heap.readPtr(inner->let_info_ptr));
    if (inner_types == nullptr) convertcases_rule_does_not_match("_match11");
    own_types.insert(own_types.end(), inner_types->types.begin(), inner_types->types.end());
    strict.insert(strict.end(), inner->let_strict_binds.begin(), inner->let_strict_binds.end());
    const ExprInfoPtr q3 = new_distributed_cell(ExprInfo(EI_LetType{std::move(own_types)}), ds);
    // The inner let's lists are taken over: finished, it holds them
    // outside the arena of the unfinished nodes.
    Arena& arena = arena_for(strict_finished && finished(body, ds), ds);
    return arena.make<Expression>(
        Let{LetBinds(arena, strict), inner->let_lazy_binds, inner->let_expr, q3, inner->let_position});
  }
  const ExprInfoPtr q3 = new_distributed_cell(ExprInfo(EI_LetType{std::move(own_types)}), ds);
  Arena& arena = arena_for(strict_finished && finished(body, ds), ds);
  return arena.make<Expression>(Let{LetBinds(arena, strict), LetBinds(), body, q3, let.let_position});
}

// ---------------------------------------------------------------------------
// Cases

struct LocalBinding {
  VarInfoPtr ptr;
  int32_t count = 0;
  int32_t level = 0;
};

// The variable a binding only selects a field or tuple component of.
const Var* selected_variable(const Expression* bound) {
  if (const auto* t = std::get_if<TupleSelect>(bound)) return std::get_if<Var>(t->expr);
  if (const auto* s = std::get_if<ExprSelection>(bound)) {
    if (s->kind == SelectionKind::NormalSelector && s->selections.size() == 1 &&
        std::holds_alternative<RecordSelection>(s->selections[0]))
      return std::get_if<Var>(s->expr);
  }
  return nullptr;
}

// The bindings local to the case (all their uses inside it, bound at its
// level) move to its alternatives' level; the result tells what to restore.
std::vector<LocalBinding> mark_local_let_vars(bool is_explicit, int32_t level, std::span<const CountedVariable> cvs,
                                              DistributeState& ds) {
  const VarHeap& heap = ds.ds_var_heap;
  std::vector<LocalBinding> local;
  std::vector<std::pair<VarInfoPtr, int32_t>> pending;
  for (const CountedVariable& cv : cvs) {
    LetExpressionInfo& lei = edit_let_expression(ds, cv.cvar_ptr);
    if (lei.lei_count != cv.cvar_count || lei.lei_level != level - 1) continue;
    const int32_t old_level = lei.lei_level;
    const int32_t count = lei.lei_count;
    const Var* v = is_explicit ? selected_variable(lei.lei_bound_expr) : nullptr;
    lei.lei_level = level;
    if (v != nullptr && let_expression_info(heap.readPtr(v->var_info_ptr), ds.ds_lists) != nullptr) {
      pending.emplace_back(cv.cvar_ptr, old_level);
    } else {
      local.push_back(LocalBinding{cv.cvar_ptr, count, old_level});
    }
  }
  // See Note [Selections of let variables in an explicit case].
  for (size_t i = pending.size(); i-- > 0;) {
    const auto [p, old_level] = pending[i];
    LetExpressionInfo& lei = edit_let_expression(ds, p);
    const Var* v = selected_variable(lei.lei_bound_expr);
    if (v == nullptr) convertcases_rule_does_not_match("<case expression> [line: 0];79915;426");
    const LetExpressionInfo* lv = let_expression_info(heap.readPtr(v->var_info_ptr), ds.ds_lists);
    if (lv != nullptr && lv->lei_level < level) {
      lei.lei_level = old_level;
    } else {
      local.push_back(LocalBinding{p, lei.lei_count, old_level});
    }
  }
  return local;
}

// Note [Selections of let variables in an explicit case]
// In an explicit case a binding that only selects a field or a tuple
// component of another let variable moves into the alternatives only when
// that variable moves too; whether it does is known only when every binding
// of the case has been looked at, so such bindings wait for a second pass.

// Nothing reads the label: it only tells, in a debugger, which step made
// the cell. It is kept short enough to live in the string itself, since
// every pattern variable of a distributed case gets such a cell and a
// longer label was an allocation for each.
FreeVar refresh_variable(const FreeVar& fv, VarHeap& heap) {
  const VarInfoPtr p = heap.newPtr(VarInfo(VI_Labelled_Empty{"refreshed"}));
  heap.editPtr(fv.fv_info_ptr).emplace<VI_CaseVar>(VI_CaseVar{p});
  FreeVar fresh = fv;
  fresh.fv_info_ptr = p;
  return fresh;
}

// An alternative of a case kept in place (kept) lies where the conversion
// keeps a case in place.
const Expression* distribute_lets_in_alternative(const DistributeInfo& di, std::span<const CountedVariable> cs,
                                                 const Expression* e, bool kept, DistributeState& ds) {
  const int32_t level = di.di_level;
  for (const CountedVariable& cv : cs) {
    LetExpressionInfo& lei = edit_let_expression(ds, cv.cvar_ptr);
    if (lei.lei_level != level) continue;
    lei.lei_count = cv.cvar_count;
    lei.lei_status = LetExpressionStatus(LES_Untouched{});
  }
  // See Note [The bindings placed in an alternative above those around it].
  const size_t outer = ds.ds_let_vars.size();
  if (kept) ds.ds_root = e;
  const Expression* e1 = distribute(di, e, ds);
  for (const CountedVariable& cv : cs) {
    if (cv.cvar_count < 1) continue;
    LetExpressionInfo& lei = edit_let_expression(ds, cv.cvar_ptr);
    if (lei.lei_level == level) distribute_lets_in_let_expression(di, cv.cvar_ptr, lei, ds);
  }
  const Expression* e2 = place_lets_above(e1, outer, ds);
  ds.ds_let_vars.resize(outer);
  return e2;
}

AlgebraicAlternatives distribute_algebraic(const DistributeInfo& di, const RefCountsInCase& counts,
                                           const AlgebraicAlternatives& ps, bool kept, DistributeState& ds) {
  if (counts.ric_alt_vars.span_size != ps.size()) convertcases_rule_does_not_match("exactZip`");
  // The pattern variables of a case kept in place are taken over by the
  // conversion as they are: see Note [Subtrees the distribution finishes]
  // in convertcases.cpp.
  Arena& vars_arena = kept ? leaf_arena(ds) : ds.ds_arena;
  return AlgebraicAlternatives::build(ds.ds_arena, ps.size(), [&](size_t i) {
    const AlgebraicPattern& p = ps[i];
    const PatternVars vars = PatternVars::build(vars_arena, p.ap_vars.size(), [&](size_t j) {
      return refresh_variable(p.ap_vars[j], ds.ds_var_heap);
    });
    const Expression* rhs =
        distribute_lets_in_alternative(di, ds.ds_lists.cl_counts.alternative(counts, i), p.ap_expr, kept, ds);
    return AlgebraicPattern{p.ap_symbol, vars, rhs, p.ap_position};
  });
}

CasePatterns distribute_lets_in_patterns(const DistributeInfo& di, const RefCountsInCase& counts, const CasePatterns& g,
                                         bool kept, DistributeState& ds) {
  if (const auto* a = std::get_if<AlgebraicPatterns>(&g))
    return CasePatterns(AlgebraicPatterns{a->type, distribute_algebraic(di, counts, a->patterns, kept, ds)});
  if (const auto* o = std::get_if<OverloadedListPatterns>(&g))
    return CasePatterns(
        OverloadedListPatterns{o->type, o->decons, distribute_algebraic(di, counts, o->patterns, kept, ds)});
  if (const auto* b = std::get_if<BasicPatterns>(&g)) {
    if (counts.ric_alt_vars.span_size != b->patterns.size()) convertcases_rule_does_not_match("exactZip`");
    const BasicAlternatives out = BasicAlternatives::build(ds.ds_arena, b->patterns.size(), [&](size_t i) {
      const BasicPattern& p = b->patterns[i];
      return BasicPattern{
          p.bp_value, distribute_lets_in_alternative(di, ds.ds_lists.cl_counts.alternative(counts, i), p.bp_expr, kept, ds),
          p.bp_position};
    });
    return CasePatterns(BasicPatterns{b->type, out});
  }
  convertcases_rule_does_not_match("distribute_lets_in_patterns;98");
}

// Whether the case uses a binding of a place inside the innermost enclosing
// explicit case and not deeper than its own alternatives.
bool let_level_flag(const DistributeInfo& alternatives, std::span<const CountedVariable> cvs,
                    const DistributeState& ds) {
  for (const CountedVariable& cv : cvs) {
    const LetExpressionInfo* lei = let_expression_info(ds.ds_var_heap.readPtr(cv.cvar_ptr), ds.ds_lists);
    if (lei == nullptr) selector_does_not_match();
    if (alternatives.di_explicit_level < lei->lei_level && lei->lei_level <= alternatives.di_level) return true;
  }
  return false;
}

bool is_plain_variable_selector(const Expression* c, const VarHeap& heap) {
  const auto* v = std::get_if<Var>(c);
  if (v == nullptr) return false;
  const VarInfo& info = heap.readPtr(v->var_info_ptr);
  return !std::holds_alternative<VI_LocalLetVar>(info) && !std::holds_alternative<VI_LetExpression>(info);
}

const BasicPatterns* bool_patterns(const CasePatterns& g) {
  const auto* b = std::get_if<BasicPatterns>(&g);
  return b != nullptr && std::holds_alternative<BT_Bool>(b->type) ? b : nullptr;
}

const BVB* bool_value(const BasicPattern& p) { return std::get_if<BVB>(&p.bp_value); }

bool then_part_exists_and_has_no_rooted_case(const CasePatterns& g, const OptionalExpr& d, const Expression* c,
                                             bool is_explicit);

bool then_part_test(const Expression* t) {
  return with_stack_room([&]() -> bool {
    if (const Case* k = get_boxed_if<CaseExpr>(t)) {
      if (bool_patterns(k->case_guards) != nullptr)
        return then_part_exists_and_has_no_rooted_case(k->case_guards, k->case_default, k->case_expr,
                                                       k->case_explicit());
      return k->case_explicit();
    }
    if (const auto* l = std::get_if<Let>(t)) return then_part_test(l->let_expr);
    return true;
  });
}

bool then_part_exists_and_has_no_rooted_case(const CasePatterns& g, const OptionalExpr& d, const Expression* c,
                                             bool is_explicit) {
  const BasicPatterns* b = bool_patterns(g);
  if (b == nullptr || b->patterns.empty() || bool_value(b->patterns[0]) == nullptr) return false;
  const BasicAlternatives& ps = b->patterns;
  auto value = [&](size_t i) {
    const BVB* v = bool_value(ps[i]);
    return v != nullptr ? Optional<bool>(v->value) : Optional<bool>(No);
  };
  if (is_explicit) {
    const bool shape_b = ps.size() == 2 && value(0) == true && value(1) == false && !d;
    const bool shape_a = ps.size() == 1 && value(0) == true && d;
    if (!shape_a && !shape_b) return false;
    const Expression* t = ps[0].bp_expr;
    const Expression* e = shape_b ? ps[1].bp_expr : *d;
    return is_condition_tree(c) && is_condition_branch(t) && is_condition_branch(e);
  }
  if (ps.size() == 2 && d && value(0) == true && value(1) == false)
    return is_condition_branch(ps[0].bp_expr) && is_condition_branch(ps[1].bp_expr);
  if (ps.size() == 2 && d && value(0) == false && value(1) == true)
    return is_condition_branch(ps[0].bp_expr) && is_condition_branch(ps[1].bp_expr);
  for (const BasicPattern& p : ps) {
    const BVB* v = bool_value(p);
    if (v == nullptr) convertcases_rule_does_not_match("then_part_exists_and_has_no_rooted_case;62");
    if (v->value) return then_part_test(p.bp_expr);
  }
  return false;
}

CaseKind case_kind_after_distribution(bool flag, const Expression* c, const CasePatterns& g, const OptionalExpr& d,
                                      bool is_explicit, const VarHeap& heap) {
  if (then_part_exists_and_has_no_rooted_case(g, d, c, is_explicit)) return CaseKind(CaseKindGuard{});
  if (is_explicit || flag) return CaseKind(CaseKindTransform{});
  if (is_plain_variable_selector(c, heap)) return CaseKind(CaseKindLeave{});
  return CaseKind(CaseKindTransform{});
}

// Whether the conversion will keep the case where it is, judged from the
// case as it was read and its place: a case off the root is lifted, and
// one at the root is kept as its kind after the distribution tells, here
// from the alternatives before they are distributed. A wrong guess costs
// only memory or time: see Note [Subtrees the distribution finishes] in
// convertcases.cpp.
bool kept_in_place(const DistributeInfo& alternatives, const Expression* node, const Case& k,
                   const RefCountsInCase& rc, const DistributeState& ds) {
  if (ds.ds_root != node) return false;
  const bool is_explicit = k.case_explicit();
  if (then_part_exists_and_has_no_rooted_case(k.case_guards, k.case_default, k.case_expr, is_explicit)) return true;
  return !is_explicit && !let_level_flag(alternatives, ds.ds_lists.cl_counts.vars(rc.ric_all_vars), ds) &&
         is_plain_variable_selector(k.case_expr, ds.ds_var_heap);
}

const Expression* distribute_case(const DistributeInfo& di, const Expression* node, const Case& k,
                                  DistributeState& ds) {
  const auto* counted = std::get_if<EI_CaseTypeAndRefCounts>(&ds.ds_expr_heap.readPtr(k.case_info_ptr));
  if (counted == nullptr) selector_does_not_match();
  Shared<CaseType> ct = counted->case_type;
  // Read where they lie, as a let's counts are (see distribute_let): the
  // distribution writes no cell the counting made, and counts nothing. See
  // Note [The counts of a function's cases in one list] in
  // convertcases_private.h.
  const CountedCases& counts = ds.ds_lists.cl_counts;
  const RefCountsInCase* const rc = &counts.counts_of(counted->ref_counts);
  const bool is_explicit = k.case_explicit();
  const DistributeInfo alternatives{di.di_level + 1, is_explicit ? di.di_level + 1 : di.di_explicit_level};
  // See Note [Guards split only where a case can fall through] in
  // convertcases.cpp: the alternatives of a case are a level below it.
  if (di.di_level > 1 && !k.case_default) ds.ds_inner_case_without_default = true;
  const std::vector<LocalBinding> local =
      mark_local_let_vars(is_explicit, alternatives.di_level, counts.vars(rc->ric_all_vars), ds);
  // See Note [Subtrees the distribution finishes] in convertcases.cpp.
  const bool finishing = ds.ds_finishing;
  const bool kept = finishing && kept_in_place(alternatives, node, k, *rc, ds);
  if (!kept) ds.ds_finishing = false;
  // The new case is made from its new parts at the end, rather than copied
  // from the old one and its parts assigned over the copies.
  CasePatterns guards = distribute_lets_in_patterns(alternatives, *rc, k.case_guards, kept, ds);
  OptionalExpr fallback = k.case_default;
  if (k.case_default)
    fallback = distribute_lets_in_alternative(alternatives, counts.vars(rc->ric_default_vars), *k.case_default, kept, ds);
  ds.ds_finishing = finishing;
  const bool flag = let_level_flag(alternatives, counts.vars(rc->ric_all_vars), ds);
  for (const LocalBinding& b : local) {
    LetExpressionInfo& lei = edit_let_expression(ds, b.ptr);
    lei.lei_count = b.count;
    lei.lei_level = b.level;
    lei.lei_status = LetExpressionStatus(LES_Moved{});
  }
  const Expression* scrutinee = distribute(di, k.case_expr, ds);
  CaseKind kind = case_kind_after_distribution(flag, scrutinee, guards, fallback, is_explicit, ds.ds_var_heap);
  const ExprInfoPtr cell = new_distributed_cell(
      ExprInfo(EI_CaseTypeAndSplits{std::move(ct),
                                    new_case_splits(ds.ds_lists, SplitsInCase{No, {}, std::move(kind), !kept})}),
      ds);
  return case_node(ds.ds_arena, Case{scrutinee, std::move(guards), fallback, k.case_ident, cell, k.case_from_dynamic,
                                     k.case_position});
}

// Every expression but an application; out of line, see Note [A level of a
// chain of applications keeps a small frame] in convertcases_root.cpp.
[[gnu::noinline]] const Expression* distribute_other_expression(const DistributeInfo& di, const Expression* e,
                                                                 DistributeState& ds) {
  return std::visit(
      overloaded{
          [&](const Var& v) { return distribute_variable(di, e, v, ds); },
          [&](const CaseExpr& k) { return distribute_case(di, e, *k, ds); },
          [&](const ExprApp& a) { return distribute_expr_app(di, a, ds); },
          [&](const BasicExpr&) { return kept_leaf(e, ds); },
          [&](const TypeCodeExpression&) { return kept_leaf(e, ds); },
          [&](const ABCCodeExpr&) { return kept_leaf(e, ds); },
          [&](const MatchExpr& m) {
            const Expression* x = distribute(di, m.expr, ds);
            return make_placed(finished(x, ds), ds, MatchExpr{m.constructor, x});
          },
          [&](const ExprSelection& s) {
            const Expression* x = distribute(di, s.expr, ds);
            std::vector<Selection> selections = distribute_selections(di, s.selections, ds);
            const bool all_finished = finished(x, ds) && selections_finished(selections, ds);
            return make_placed(all_finished, ds, ExprSelection{s.kind, x, std::move(selections)});
          },
          [&](const Update& u) {
            const Expression* x = distribute(di, u.expr, ds);
            std::vector<Selection> selections = distribute_selections(di, u.selections, ds);
            const Expression* value = distribute(di, u.value, ds);
            const bool all_finished = finished(x, ds) && selections_finished(selections, ds) && finished(value, ds);
            return make_placed(all_finished, ds, Update{x, std::move(selections), value});
          },
          [&](const RecordUpdate& u) -> const Expression* {
            const Expression* x = distribute(di, u.expr, ds);
            std::vector<FieldUpdate> fields(u.fields.begin(), u.fields.end());
            bool all_finished = finished(x, ds);
            for (FieldUpdate& f : fields) {
              f.bind_src = distribute(di, f.bind_src, ds);
              all_finished = all_finished && finished(f.bind_src, ds);
            }
            Arena& arena = arena_for(all_finished, ds);
            return arena.make<Expression>(RecordUpdate{u.constructor, x, FieldUpdates(arena, fields)});
          },
          [&](const TupleSelect& t) {
            const Expression* x = distribute(di, t.expr, ds);
            return make_placed(finished(x, ds), ds, TupleSelect{t.tuple, t.index, x});
          },
          [&](const Let& l) { return distribute_let(di, e, l, ds); },
          [&](const AnyCodeExpr& a) {
            AnyCodeExprFields fields = *a;
            for (auto& input : fields.inputs) {
              if (const auto* c = std::get_if<VI_CaseVar>(&ds.ds_var_heap.readPtr(input.bind_dst.var_info_ptr)))
                input.bind_dst.var_info_ptr = c->var;
            }
            return make_leaf(ds, AnyCodeExpr(leaf_arena(ds), std::move(fields)));
          },
          [&](const EE&) { return kept_leaf(e, ds); },
          [&](const NoBind& n) { return make_leaf(ds, NoBind{n.info_ptr}); },
          [&](const FailExpr& f) { return make(ds, FailExpr{f.ident}); },
          [&](const auto&) -> const Expression* { convertcases_rule_does_not_match("distributeLets;135"); },
      },
      static_cast<const ExpressionBase&>(*e));
}

// See Note [A level of a chain of applications keeps a small frame] in
// convertcases_root.cpp.
// The nodes the distribution walks are the body's own, which outlive the
// distributed body: an application whose arguments did not change is kept
// (see Note [An application that did not change is kept] in
// convertcases_root.cpp), unless it lies in an arena that goes before the
// converted body it is part of.
const Expression* distribute_application_chain(const DistributeInfo& di, const Expression* outermost,
                                               DistributeState& ds) {
  // An argument that is a literal or a variable is distributed here rather
  // than through the walk's dispatch: most arguments are.
  auto walk = [&](const Expression* a) -> const Expression* {
    if (std::holds_alternative<BasicExpr>(*a)) return kept_leaf(a, ds);
    if (const auto* v = std::get_if<Var>(a)) return distribute_variable(di, a, *v, ds);
    return distribute(di, a, ds);
  };
  return rebuild_application_chain(
      outermost, ds.ds_lists.cl_walked, walk, [&](const Expression* node) { return kept_as_it_is(node, ds); },
      [&](const Expression* const* args, size_t n) -> Arena& { return arena_for_all(args, n, ds); },
      [](const Expression*) { return true; },
      [](const App& app, ExprArgs args, Arena& arena) {
        return arena.make<Expression>(App{app.app_symbol, args, app.app_info_ptr});
      });
}

const Expression* distribute_expression(const DistributeInfo& di, const Expression* e, DistributeState& ds) {
  if (std::holds_alternative<App>(*e)) return distribute_application_chain(di, e, ds);
  // A variable or a literal, the most common of the rest, without the
  // walk's dispatch.
  if (const auto* v = std::get_if<Var>(e)) return distribute_variable(di, e, *v, ds);
  if (std::holds_alternative<BasicExpr>(*e)) return kept_leaf(e, ds);
  return distribute_other_expression(di, e, ds);
}

const Expression* distribute(const DistributeInfo& di, const Expression* e, DistributeState& ds) {
  return with_stack_room([&] { return distribute_expression(di, e, ds); });
}

// The bindings of the pending variables, in their order (the newest first),
// with their types; each binding's variable gets a fresh cell for the next
// place that builds it.
void build_bind(std::span<const VarInfoPtr> pending, std::vector<LetBind>& binds, std::vector<AType>& types,
                DistributeState& ds) {
  VarHeap& heap = ds.ds_var_heap;
  binds.resize(pending.size());
  types.resize(pending.size());
  // The stack's bottom is the list's last element, whose binding is built
  // first.
  for (size_t i = 0; i < pending.size(); ++i) {
    const VarInfoPtr p = pending[i];
    LetExpressionInfo& lei = edit_let_expression(ds, p);
    const auto* updated = std::get_if<LES_Updated>(&lei.lei_status);
    if (updated == nullptr) convertcases_rule_does_not_match("build_bind");
    const VarInfoPtr q = heap.newPtr(VarInfo(VI_Labelled_Empty{"build_bind"}));
    const size_t at_place = pending.size() - 1 - i;
    binds[at_place] = LetBind{lei.lei_var, updated->expr, NoPos{}};
    types[at_place] = lei.lei_type;
    lei.lei_var.fv_info_ptr = q;
    lei.lei_status = LetExpressionStatus(LES_Untouched{});
  }
}

}  // namespace

Optional<IfThenElse> if_then_else_shape(const Case& k) {
  const BasicPatterns* b = bool_patterns(k.case_guards);
  if (b == nullptr) return No;
  const BasicAlternatives& ps = b->patterns;
  auto is = [&](size_t i, bool value) {
    const BVB* v = bool_value(ps[i]);
    return v != nullptr && v->value == value;
  };
  if (ps.size() == 1 && is(0, true) && k.case_default) return IfThenElse{k.case_expr, ps[0].bp_expr, *k.case_default};
  if (ps.size() == 2 && is(0, true) && is(1, false) && !k.case_default)
    return IfThenElse{k.case_expr, ps[0].bp_expr, ps[1].bp_expr};
  return No;
}

bool is_condition_tree(const Expression* e) {
  return with_stack_room([&]() -> bool {
    if (std::holds_alternative<Let>(*e)) return false;
    if (const Case* k = get_boxed_if<CaseExpr>(e)) {
      const Optional<IfThenElse> shape = if_then_else_shape(*k);
      return shape && is_condition_tree(shape->condition) && is_condition_branch(shape->then_part) &&
             is_condition_branch(shape->else_part);
    }
    return true;
  });
}

bool is_condition_branch(const Expression* e) {
  return with_stack_room([&]() -> bool {
    if (get_boxed_if<CaseExpr>(e) != nullptr) return is_condition_tree(e);
    if (const auto* l = std::get_if<Let>(e)) return is_condition_branch(l->let_expr);
    return true;
  });
}

const Expression* distributeLets(const DistributeInfo& di, const Expression* e, DistributeState& ds) {
  ds.ds_root = e;
  return distribute(di, e, ds);
}

ExprInfoPtr new_distributed_cell(ExprInfo value, DistributeState& ds) {
  const ExprInfoPtr p = ds.ds_expr_heap.newPtr(std::move(value));
  if (ds.ds_made_cells != nullptr) ds.ds_made_cells->push_back(p);
  return p;
}

namespace {

// Note [The bindings placed in an alternative above those around it]
// An alternative builds only the bindings placed while it was distributed.
// They were gathered in a list of the alternative's own, allocated at its
// first binding and dropped after it, with those of the enclosing places
// put aside meanwhile: an allocation for nearly every alternative that
// places a binding. They are pushed instead on the one stack of the
// function, above those of the places around it; the alternative builds
// those above the height it found and cuts the stack back to it, so the
// enclosing places find their own bindings as they left them.
[[gnu::noinline]] const Expression* build_lets_above(const Expression* e, size_t outer, DistributeState& ds) {
  // Gathered in a list of the conversion before they go into the arena: the
  // building walks nothing, so the list has one user at a time.
  std::vector<LetBind>& binds = ds.ds_lists.cl_placed_binds;
  std::vector<AType> types;
  build_bind(std::span<const VarInfoPtr>(ds.ds_let_vars).subspan(outer), binds, types, ds);
  if (const auto* l = std::get_if<Let>(e)) {
    auto* t = std::get_if<EI_LetType>(&ds.ds_expr_heap.editPtr(l->let_info_ptr));
    if (t == nullptr) selector_does_not_match();
    // The cell is written over right below: its types are moved, not copied.
    std::vector<AType> all = std::move(t->types);
    all.insert(all.end(), types.begin(), types.end());
    ds.ds_expr_heap.editPtr(l->let_info_ptr).emplace<EI_LetType>(EI_LetType{std::move(all)});
    // The let's strict bindings are taken over: finished, it holds them
    // outside the arena of the unfinished nodes.
    Arena& arena = arena_for(finished(e, ds) && binds_finished(binds, ds), ds);
    return arena.make<Expression>(
        Let{l->let_strict_binds, LetBinds(arena, binds), l->let_expr, l->let_info_ptr, l->let_position});
  }
  const ExprInfoPtr r = new_distributed_cell(ExprInfo(EI_LetType{std::move(types)}), ds);
  Arena& arena = arena_for(finished(e, ds) && binds_finished(binds, ds), ds);
  return arena.make<Expression>(Let{LetBinds(), LetBinds(arena, binds), e, r, NoPos{}});
}

}  // namespace

const Expression* place_remaining_lets(const Expression* e, DistributeState& ds) {
  return place_lets_above(e, 0, ds);
}

}  // namespace ovc
