// Weighted reference counts of the lazily let-bound variables of a body,
// and the collection of the imported symbols the body uses.

#include <algorithm>

#include "core/deepstack.h"
#include "core/utilities.h"
#include "transform/convertcases_private.h"

namespace ovc {

namespace {

// See Note [The records of a function's let bindings in two lists] in
// convertcases_private.h.
const LetVarInfo* let_var_info(const VarInfo& info, const RCState& s) {
  const auto* v = std::get_if<VI_LetVar>(&info);
  return v != nullptr ? &s.rcs_lists.cl_let_vars[v->info] : nullptr;
}

void write_let_var(RCState& s, VarInfoPtr p, LetVarInfo v) {
  std::vector<LetVarInfo>& records = s.rcs_lists.cl_let_vars;
  const auto n = static_cast<uint32_t>(records.size());
  records.push_back(std::move(v));
  s.rcs_var_heap.editPtr(p).emplace<VI_LetVar>(VI_LetVar{n});
}

// The count the cell names, to change where it lies; null when the cell
// names none. The reference lasts only until the next walk, which may
// write the same count. Inline: the count asks for it at every use of a
// variable.
[[gnu::always_inline]] inline LetVarInfo* edit_let_var(RCState& s, VarInfoPtr p) {
  const auto* v = std::get_if<VI_LetVar>(&s.rcs_var_heap.readPtr(p));
  return v != nullptr ? &s.rcs_lists.cl_let_vars[v->info] : nullptr;
}

// Note [Type cells of the imported symbols]
// An imported function or constructor is collected once per module: its
// type cell (ft_ptr of its FunType, cons_type_ptr of its ConsDef) is marked
// VI_Used when it is. The expansion of the back end's types marks the same
// cells, and a cell that already holds an expanded type counts as collected
// too: writing the mark over it would lose that type.
// Nearly every symbol met has been collected before: the symbol is made
// only when it goes on the list, out of line, so that the test of the
// symbols met again keeps a small frame.
template <class Kind>
[[gnu::noinline]] void mark_collected(VarInfoPtr cell, Global<int32_t> g, RCState& s) {
  write_var_info_keeping_extension(cell, VarInfo(VI_Used{}), s.rcs_var_heap);
  s.rcs_imports.push_back(SymbKind(Kind{g}));
}
template <class Kind>
void collect_global(VarInfoPtr cell, Global<int32_t> g, RCState& s) {
  if (isNilPtr(cell)) return;
  const VarInfo& info = read_var_info_under_extension(cell, s.rcs_var_heap);
  if (std::holds_alternative<VI_Used>(info) || std::holds_alternative<VI_ExpandedType>(info)) return;
  mark_collected<Kind>(cell, g, s);
}

// Note [Imported symbols known collected]
// The count asks, for every application of an imported symbol, whether the
// symbol was collected: the definition found by two indexings, its type
// cell read under its extension. Once asked, the answer stays yes for the
// rest of the conversion: the cell is marked, or holds an expanded type,
// or there is none, and nothing before the expansion of the back end's
// types writes such a cell again. So the symbols last asked for are kept
// by number in a small table of the conversion (cl_collected of
// ConvertLists, indexed by a hash of the number, a slot holding the last
// symbol that hashed there), and a symbol found there is known collected
// without a look at its definition. A symbol the table does not hold is
// asked as before, so what is collected, and in what order, is the same.
template <int kind>
bool known_collected(Global<int32_t> g, RCState& s) {
  RecentGlobals<bool>& known = s.rcs_lists.cl_collected;
  if (known.find(g.glob_module, g.glob_object, kind) != nullptr) return true;
  known.put(g.glob_module, g.glob_object, true, kind);
  return false;
}

void collect_function(const CheckImportedInfo& cii, Global<int32_t> g, RCState& s) {
  if (g.glob_module == cii.cii_main_module) return;
  // See Note [Imported symbols known collected].
  if (known_collected<0>(g, s)) return;
  const FunType& ft = at(at(cii.cii_fun_types, g.glob_module).ovd_functions, g.glob_object);
  collect_global<SK_Function>(ft.ft_ptr, g, s);
}

void collect_constructor(const CheckImportedInfo& cii, Global<int32_t> g, RCState& s) {
  if (g.glob_module == cii.cii_main_module) return;
  if (known_collected<1>(g, s)) return;
  const ConsDef& cons = at(at(cii.cii_commons, g.glob_module).com_cons_defs, g.glob_object);
  collect_global<SK_Constructor>(cons.cons_type_ptr, g, s);
}

// The applied symbol, when it is a function or constructor of another module.
void collect_imported_symbol(const CheckImportedInfo& cii, const SymbKind& kind, RCState& s) {
  if (const auto* f = std::get_if<SK_Function>(&kind)) {
    // A function of the module itself, asked for here without a call.
    if (f->global.glob_module == cii.cii_main_module) return;
    collect_function(cii, f->global, s);
  } else if (const auto* c = std::get_if<SK_Constructor>(&kind)) {
    collect_constructor(cii, c->global, s);
  }
}

// The record constructor of the selector's record type.
void collect_record_constructor(const CheckImportedInfo& cii, const Global<DefinedSymbol>& selector, RCState& s) {
  const int32_t m = selector.glob_module;
  if (m == cii.cii_main_module) return;
  const CommonDefs& defs = at(cii.cii_commons, m);
  const SelectorDef& sd = at(defs.com_selector_defs, selector.glob_object.ds_index);
  const CheckedTypeDef& td = at(defs.com_type_defs, sd.sd_type_index);
  const auto* record = std::get_if<RecordType>(&td.td_rhs);
  if (record == nullptr) selector_does_not_match();
  collect_constructor(cii, Global<int32_t>{record->rt_constructor.ds_index, m}, s);
}

// (expression to count, the new info); F is rcs_free_vars.
bool count_let_variable(int32_t level, VarInfoPtr p, LetVarInfo& v, int32_t weight, std::vector<VarInfoPtr>& free) {
  if (v.lvi_level < level) {
    v.lvi_saved.push_back(PreviousLetVarInfo{v.lvi_count, v.lvi_level, v.lvi_pending});
    v.lvi_count = weight;
    v.lvi_level = level;
    v.lvi_pending = true;
    free.push_back(p);
    return true;
  }
  if (v.lvi_count == 0) {
    v.lvi_count = weight;
    free.push_back(p);
    return true;
  }
  v.lvi_count += weight;
  return v.lvi_pending;
}

// Inline at its uses: for a variable that is not let-bound the call cost
// about as much as the work.
[[gnu::always_inline]] inline void count_variable_use(const RCInfo& c, VarInfoPtr p, RCState& s) {
  // The cell is read once: most uses are of variables that are not let-bound.
  const VarInfo& info = s.rcs_var_heap.readPtr(p);
  const auto* counted = std::get_if<VI_LetVar>(&info);
  if (counted == nullptr) {
    // See Note [A body the distribution would give back as it is] in
    // convertcases.cpp.
    if (std::holds_alternative<VI_LetExpression>(info) || std::holds_alternative<VI_CaseVar>(info))
      s.rcs_distribution_needed = true;
    return;
  }
  LetVarInfo* v = &s.rcs_lists.cl_let_vars[counted->info];
  s.rcs_distribution_needed = true;
  if (!count_let_variable(c.rci_level, p, *v, 1, s.rcs_free_vars)) return;
  const Expression* e = v->lvi_bound_expr;
  v->lvi_bound_expr = nullptr;
  v->lvi_pending = false;
  weightedRefCount(c, e, s);
  LetVarInfo* again = edit_let_var(s, p);
  if (again == nullptr) selector_does_not_match();
  again->lvi_bound_expr = e;
}

// A list is counted from its last element to its first. Most elements
// are literals, which count nothing, and variables, which count only their
// own use: they are counted here rather than through the walk's dispatch.
// One element of a list, as count_list counts it.
void count_element(const RCInfo& c, const Expression* e, RCState& s) {
  if (e == nullptr || std::holds_alternative<BasicExpr>(*e)) return;
  if (const auto* v = std::get_if<Var>(e)) {
    count_variable_use(c, v->var_info_ptr, s);
    return;
  }
  weightedRefCount(c, e, s);
}

void count_list(const RCInfo& c, std::span<const Expression* const> es, RCState& s) {
  for (size_t i = es.size(); i-- > 0;) {
    const Expression* e = es[i];
    if (e != nullptr) {
      if (std::holds_alternative<BasicExpr>(*e)) continue;
      if (const auto* v = std::get_if<Var>(e)) {
        count_variable_use(c, v->var_info_ptr, s);
        continue;
      }
    }
    weightedRefCount(c, e, s);
  }
}

void count_selections(const RCInfo& c, const std::vector<Selection>& selections, RCState& s);

void count_selection(const RCInfo& c, const Selection& sel, RCState& s) {
  if (const auto* r = std::get_if<RecordSelection>(&sel)) {
    collect_record_constructor(c.rci_check_info, r->selector, s);
  } else if (const auto* a = std::get_if<ArraySelection>(&sel)) {
    weightedRefCount(c, a->index, s);
    collect_function(c.rci_check_info, Global<int32_t>{a->selector.glob_object.ds_index, a->selector.glob_module}, s);
  } else if (const auto* d = std::get_if<DictionarySelection>(&sel)) {
    weightedRefCount(c, d->index, s);
    count_selections(c, d->selections, s);
  }
}

void count_selections(const RCInfo& c, const std::vector<Selection>& selections, RCState& s) {
  for (size_t i = selections.size(); i-- > 0;) count_selection(c, selections[i], s);
}

// The variable taken off the free variables of the alternative being
// counted, those of free from base on.
void remove_bound_variable(std::vector<VarInfoPtr>& free, size_t base, const LetBind& b) {
  for (size_t i = free.size(); i-- > base;) {
    if (free[i] == b.lb_dst.fv_info_ptr) {
      free.erase(free.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

void count_let(const RCInfo& c, const Let& let, RCState& s) {
  for (const LetBind& b : let.let_lazy_binds) {
    write_let_var(s, b.lb_dst.fv_info_ptr,
                  LetVarInfo{0, c.rci_level, true, b.lb_dst.fv_name, b.lb_src, {}});
  }
  for (size_t i = let.let_strict_binds.size(); i-- > 0;) weightedRefCount(c, let.let_strict_binds[i].lb_src, s);
  weightedRefCount(c, let.let_expr, s);
  ExprInfo& cell = s.rcs_expr_heap.editPtr(let.let_info_ptr);
  if (auto* t = std::get_if<EI_LetType>(&cell)) {
    CompactVector<int32_t> counts;
    counts.reserve(let.let_lazy_binds.size());
    for (const LetBind& b : let.let_lazy_binds) {
      const LetVarInfo* v = let_var_info(s.rcs_var_heap.readPtr(b.lb_dst.fv_info_ptr), s);
      if (v == nullptr) convertcases_rule_does_not_match("let_variable_count");
      counts.push_back(v->lvi_count);
    }
    // The cell is written over with the counts right below, so its types
    // move into the new value rather than being copied.
    std::vector<AType> types = std::move(t->types);
    for (const LetBind& b : let.let_lazy_binds) remove_bound_variable(s.rcs_free_vars, s.rcs_free_base, b);
    s.rcs_expr_heap.editPtr(let.let_info_ptr)
        .emplace<EI_LetTypeAndRefCounts>(EI_LetTypeAndRefCounts{std::move(types), std::move(counts)});
    s.rcs_lists.cl_written_cells.push_back(let.let_info_ptr);
  } else {
    for (const LetBind& b : let.let_lazy_binds) remove_bound_variable(s.rcs_free_vars, s.rcs_free_base, b);
  }
}

// ---------------------------------------------------------------------------
// Cases

// What the alternatives of a case thread: the variables collected over the
// earlier alternatives (in list order) and the free variables of the
// enclosing scope, put aside while an alternative is counted.
struct Alternatives {
  std::vector<CountedVariable> collected;
};

CountedVariable read_counted_variable(VarInfoPtr p, const RCState& s) {
  const LetVarInfo* v = let_var_info(s.rcs_var_heap.readPtr(p), s);
  if (v == nullptr) convertcases_rule_does_not_match("read_counted_variable");
  return CountedVariable{p, v->lvi_count};
}

// Note [The free variables of the alternatives on one stack]
// Every alternative is counted with a list of free variables of its own,
// which was a new list, allocated at its first variable, for nearly every
// alternative of the module, and then a list taken from a pool and given
// back, with the enclosing list moved aside and back: a handful of moves
// of lists for every alternative. The lists lie instead on one stack
// (RCState::rcs_free_vars), as the walks nest: an alternative's list
// begins where the stack ended when its count began (rcs_free_base), the
// variables its count adds and the lets in it take off lie above that
// place, and once its list is read the stack is cut back to it, so the
// enclosing alternative finds its own list as it left it. The stack of a
// body comes from a pool of the conversion (cl_spare_free_vars of
// ConvertLists, with no bound: see Note [A pool of spare lists] in
// core/kept_lists.h) and goes back to it, as the distribution's stack of
// the bindings it places does; the list of the variables a case collects
// over its alternatives is kept in a pool as well (cl_spare_collected).

// The alternative's own counts, put behind the counted lists of the
// function (see Note [The counts of a function's cases in one list]). See
// the comments of each step for the order of the collected list.
CountSpan count_alternative(const RCInfo& c, const Expression* e, Alternatives& alts, RCState& s) {
  const int32_t level = c.rci_level;
  // See Note [The free variables of the alternatives on one stack].
  const size_t outer_base = s.rcs_free_base;
  const size_t base = s.rcs_free_vars.size();
  s.rcs_free_base = base;
  weightedRefCount(c, e, s);
  s.rcs_free_base = outer_base;
  // F, newest first, is the stack read from its top. Nothing below pushes
  // on the stack until it is cut back.
  const std::span<const VarInfoPtr> started(s.rcs_free_vars.data() + base, s.rcs_free_vars.size() - base);

  std::vector<CountedVariable>& counted = s.rcs_lists.cl_counts.cc_vars;
  const CountSpan own{static_cast<uint32_t>(counted.size()), static_cast<uint32_t>(started.size())};
  for (size_t i = started.size(); i-- > 0;) counted.push_back(read_counted_variable(started[i], s));

  // Each step puts in front of the list: front_first holds the list with its
  // first element at the back. It is read before the next alternative is
  // counted, so one list of the conversion serves them all.
  std::vector<CountedVariable>& front_first = s.rcs_lists.cl_front_first;
  front_first.clear();
  for (const CountedVariable& earlier : alts.collected) {
    LetVarInfo* v = edit_let_var(s, earlier.cvar_ptr);
    if (v == nullptr) selector_does_not_match();
    if (v->lvi_level == level && v->lvi_count > 0) {
      v->lvi_count = std::max(v->lvi_count, earlier.cvar_count);
    } else {
      front_first.push_back(earlier);
    }
  }
  for (size_t i = started.size(); i-- > 0;) {
    const VarInfoPtr p = started[i];
    LetVarInfo* v = edit_let_var(s, p);
    if (v == nullptr) selector_does_not_match();
    if (v->lvi_level != level) {
      front_first.push_back(CountedVariable{p, v->lvi_count});
    } else if (!v->lvi_saved.empty()) {
      front_first.push_back(CountedVariable{p, v->lvi_count});
      const PreviousLetVarInfo previous = v->lvi_saved.back();
      v->lvi_saved.pop_back();
      v->lvi_count = previous.pv_count;
      v->lvi_level = previous.pv_level;
      v->lvi_pending = previous.pv_pending;
    }
  }
  alts.collected.assign(front_first.rbegin(), front_first.rend());
  cut_back(s.rcs_free_vars, base);
  return own;
}

// The alternative's counts pushed on the stack of those of the case being
// counted: see Note [The counts of a function's cases in one list].
void count_case_alternative(const RCInfo& c, const Expression* e, Alternatives& alts, RCState& s) {
  const CountSpan own = count_alternative(c, e, alts, s);
  s.rcs_lists.cl_counts.cc_pending.push_back(own);
}

void count_algebraic_alternatives(const RCInfo& c, AlgebraicAlternativesView ps, Alternatives& alts, RCState& s) {
  for (const AlgebraicPattern& p : ps) {
    count_case_alternative(c, p.ap_expr, alts, s);
    collect_constructor(c.rci_check_info, Global<int32_t>{p.ap_symbol.glob_object.ds_index, p.ap_symbol.glob_module},
                        s);
  }
}

void add_case_variable(int32_t level, const CountedVariable& cv, RCState& s) {
  LetVarInfo* v = edit_let_var(s, cv.cvar_ptr);
  if (v == nullptr) return;
  count_let_variable(level, cv.cvar_ptr, *v, cv.cvar_count, s.rcs_free_vars);
}

void weightedRefCountOfCase(const RCInfo& c, const Case& k, const ExprInfo& info, RCState& s) {
  CountedCases& counts = s.rcs_lists.cl_counts;
  if (const auto* counted = std::get_if<EI_CaseTypeAndRefCounts>(&info)) {
    const uint32_t n = counted->ref_counts;
    weightedRefCount(c, k.case_expr, s);
    // Read by place: the count of the scrutinee may have added lists.
    const CountSpan all = counts.counts_of(n).ric_all_vars;
    for (uint32_t i = 0; i < all.span_size; ++i) add_case_variable(c.rci_level, counts.cc_vars[all.span_first + i], s);
    return;
  }
  const auto* typed = std::get_if<EI_CaseType>(&info);
  if (typed == nullptr) convertcases_rule_does_not_match("weightedRefCountOfCase");
  Shared<CaseType> ct = typed->type;
  const RCInfo inner{c.rci_check_info, c.rci_level + 1};
  // See Note [The free variables of the alternatives on one stack].
  Alternatives alts{s.rcs_lists.cl_spare_collected.take()};
  const size_t pending = counts.cc_pending.size();
  if (const auto* a = std::get_if<AlgebraicPatterns>(&k.case_guards)) {
    count_algebraic_alternatives(inner, a->patterns, alts, s);
  } else if (const auto* o = std::get_if<OverloadedListPatterns>(&k.case_guards)) {
    count_algebraic_alternatives(inner, o->patterns, alts, s);
  } else if (const auto* b = std::get_if<BasicPatterns>(&k.case_guards)) {
    for (const BasicPattern& p : b->patterns) count_case_alternative(inner, p.bp_expr, alts, s);
  } else if (const auto* d = std::get_if<DynamicPatterns>(&k.case_guards)) {
    for (const DynamicPattern& p : d->patterns) count_case_alternative(inner, p.dp_rhs, alts, s);
  } else {
    convertcases_rule_does_not_match("weighted_ref_count_in_case_patterns;53");
  }
  CountSpan dv;
  if (k.case_default) dv = count_alternative(inner, *k.case_default, alts, s);
  if (const auto* o = std::get_if<OverloadedListPatterns>(&k.case_guards)) weightedRefCount(c, o->decons, s);
  weightedRefCount(c, k.case_expr, s);
  for (const CountedVariable& cv : alts.collected) add_case_variable(c.rci_level, cv, s);
  // See Note [The counts of a function's cases in one list].
  const CountSpan per_alt{static_cast<uint32_t>(counts.cc_alternatives.size()),
                          static_cast<uint32_t>(counts.cc_pending.size() - pending)};
  counts.cc_alternatives.insert(counts.cc_alternatives.end(),
                                counts.cc_pending.begin() + static_cast<std::ptrdiff_t>(pending),
                                counts.cc_pending.end());
  cut_back(counts.cc_pending, pending);
  const CountSpan all{static_cast<uint32_t>(counts.cc_vars.size()), static_cast<uint32_t>(alts.collected.size())};
  counts.cc_vars.insert(counts.cc_vars.end(), alts.collected.begin(), alts.collected.end());
  s.rcs_lists.cl_spare_collected.give_back(std::move(alts.collected));
  const uint32_t n = static_cast<uint32_t>(counts.cc_cases.size());
  counts.cc_cases.push_back(RefCountsInCase{all, dv, per_alt});
  s.rcs_expr_heap.editPtr(k.case_info_ptr).emplace<EI_CaseTypeAndRefCounts>(EI_CaseTypeAndRefCounts{std::move(ct), n});
  s.rcs_lists.cl_written_cells.push_back(k.case_info_ptr);
}

// Every expression but an application; out of line, see Note [A level of a
// chain of applications keeps a small frame] in convertcases_root.cpp.
[[gnu::noinline]] void count_other_expression(const RCInfo& c, const Expression* e, RCState& s) {
  std::visit(overloaded{
                 [&](const Var& v) { count_variable_use(c, v.var_info_ptr, s); },
                 [&](const ExprApp& a) {
                   weightedRefCount(c, a.fun, s);
                   count_list(c, a.args, s);
                 },
                 [&](const Let& l) {
                   s.rcs_distribution_needed = true;
                   count_let(c, l, s);
                 },
                 [&](const CaseExpr& k) {
                   s.rcs_distribution_needed = true;
                   // Read where it lies: the count takes what it keeps of
                   // the cell before it walks the case, and writes the cell
                   // only once it has, and a heap's cells do not move.
                   weightedRefCountOfCase(c, *k, s.rcs_expr_heap.readPtr(k->case_info_ptr), s);
                 },
                 [&](const ExprSelection& sel) {
                   weightedRefCount(c, sel.expr, s);
                   count_selections(c, sel.selections, s);
                 },
                 [&](const Update& u) {
                   weightedRefCount(c, u.expr, s);
                   count_selections(c, u.selections, s);
                   weightedRefCount(c, u.value, s);
                 },
                 [&](const RecordUpdate& u) {
                   weightedRefCount(c, u.expr, s);
                   for (size_t i = u.fields.size(); i-- > 0;) weightedRefCount(c, u.fields[i].bind_src, s);
                 },
                 [&](const TupleSelect& t) { weightedRefCount(c, t.expr, s); },
                 [&](const MatchExpr& m) { weightedRefCount(c, m.expr, s); },
                 [&](const BasicExpr&) {},
                 [&](const AnyCodeExpr&) { s.rcs_distribution_needed = true; },
                 [&](const ABCCodeExpr&) {},
                 [&](const TypeCodeExpression&) {},
                 [&](const EE&) {},
                 [&](const NoBind&) {},
                 [&](const FailExpr&) {},
                 [&](const auto&) { internal_error_on_stderr("weightedRefCount [Expression] (convertcases, 864))"); },
             },
             static_cast<const ExpressionBase&>(*e));
}

// A chain of applications, each the last argument of the one before (a list
// denotation's conses), counted in a loop instead of a recursion: see Note
// [A level of a chain of applications keeps a small frame] in
// convertcases_root.cpp. An application counts its arguments from the last
// to the first and then collects its symbol, so its last argument, the next
// level, is counted before anything else of it: the levels are gone down
// first, each kept on the stack of levels of Note [The walked arguments kept
// on one stack], and the rest of each is counted on the way back, from the
// innermost outwards, the same steps in the same order as the recursion.
// A level is taken off the stack before its other arguments are counted, so
// a chain met in them (in a let-bound expression a use counts) stacks its
// levels above the ones still waiting. The outermost level comes here once
// its last argument is found to be an application.
[[gnu::noinline]] void count_application_chain(const RCInfo& c, const Expression* outermost, RCState& s) {
  std::vector<const Expression*>& levels = s.rcs_lists.cl_walked.wa_levels;
  const size_t base = levels.size();
  const Expression* level = outermost;
  for (;;) {
    levels.push_back(level);
    level = std::get<App>(*level).app_args.back();
    const App& app = std::get<App>(*level);
    const ExprArgsView args = app.app_args;
    if (args.empty()) {
      collect_imported_symbol(c.rci_check_info, app.app_symbol.symb_kind, s);
      break;
    }
    const Expression* last = args.back();
    if (last != nullptr && std::holds_alternative<App>(*last)) continue;
    count_element(c, last, s);
    count_list(c, args.first(args.size() - 1), s);
    collect_imported_symbol(c.rci_check_info, app.app_symbol.symb_kind, s);
    break;
  }
  while (levels.size() > base) {
    const App& app = std::get<App>(*levels.back());
    levels.pop_back();
    const ExprArgsView args = app.app_args;
    count_list(c, args.first(args.size() - 1), s);
    collect_imported_symbol(c.rci_check_info, app.app_symbol.symb_kind, s);
  }
}

// Out of line, as the other kinds of expression are: the walk's own level
// then only hands the node on.
[[gnu::noinline]] void count_application(const RCInfo& c, const Expression* e, const App& a, RCState& s) {
  const ExprArgsView args = a.app_args;
  if (!args.empty()) {
    // The last argument is counted first; an application there makes this
    // one the outermost level of a chain.
    const Expression* last = args.back();
    if (last != nullptr && std::holds_alternative<App>(*last)) {
      count_application_chain(c, e, s);
      return;
    }
    count_element(c, last, s);
    count_list(c, args.first(args.size() - 1), s);
  }
  collect_imported_symbol(c.rci_check_info, a.app_symbol.symb_kind, s);
}

void count_expression(const RCInfo& c, const Expression* e, RCState& s) {
  if (e == nullptr) return;
  if (const auto* a = std::get_if<App>(e)) {
    count_application(c, e, *a, s);
    return;
  }
  count_other_expression(c, e, s);
}

}  // namespace

void weightedRefCount(const RCInfo& info, const Expression* e, RCState& state) {
  with_stack_room([&] { count_expression(info, e, state); });
}

}  // namespace ovc
