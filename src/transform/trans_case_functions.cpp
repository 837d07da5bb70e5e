// Case functions: an active case that stands inside a larger expression is
// transformed as the root of a function of its own, and that function is
// kept when folding introduced a call of it, which makes the fused code a
// loop. Also the reset of variable infos and the collection of a case's
// free variables that decide the function's arguments.

#include "transform/trans_case_functions.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <deque>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/deepstack.h"
#include "core/general.h"
#include "transform/trans.h"
#include "transform/trans_generate.h"
#include "transform/transform.h"

namespace ovc {

// ---------------------------------------------------------------------------
// Reset of variable infos

namespace {

void clear_variable(VarInfoPtr p, VarHeap& var_heap) {
  const VarInfo& info = read_var_info_under_extension(p, var_heap);
  if (std::holds_alternative<VI_UsedVar>(info) || std::holds_alternative<VI_LocalVar>(info) ||
      std::holds_alternative<VI_Expression>(info) || std::holds_alternative<VI_Dictionary>(info) ||
      std::holds_alternative<VI_Variable>(info) || std::holds_alternative<VI_AccVar>(info)) {
    // Emptied in place, under fusion's extension when there is one: a
    // whole value assigned over the cell made and dropped one of its own.
    // The empty information under the extension is the one made for the
    // run (see Note [Variable infos under fusion's wrapper made once] in
    // core/syntax_heaps.h), not a copy of a constant it may have held.
    VarInfo& cell = var_heap.editPtr(p);
    if (auto* extended = std::get_if<VI_Extended>(&cell))
      extended->info = Shared<VarInfo>(VarInfo(VI_Empty{}));
    else
      cell.emplace<VI_Empty>();
    return;
  }
  if (std::holds_alternative<VI_Empty>(info)) return;
  if (std::holds_alternative<VI_Count>(info)) internal_error_on_stderr("VI_Count");
  if (std::holds_alternative<VI_Body>(info)) internal_error_on_stderr("VI_Body");
  if (std::holds_alternative<VI_Occurrence>(info)) internal_error_on_stderr("VI_Occurrence");
  if (std::holds_alternative<VI_Used>(info)) internal_error_on_stderr("VI_Used");
  if (std::holds_alternative<VI_ExpandedType>(info)) internal_error_on_stderr("VI_ExpandedType");
  internal_error_on_stderr("unexpected VI type in clearVariables\n");
}

// Each function below gives the number of variable occurrences it
// cleared: see Note [A case function tried that cannot fold].
size_t clear_selections(const std::vector<Selection>& selections, VarHeap& var_heap) {
  size_t n = 0;
  for (const Selection& s : selections) {
    if (const auto* array = std::get_if<ArraySelection>(&s)) {
      n += clearVariables(array->index, var_heap);
    } else if (const auto* dictionary = std::get_if<DictionarySelection>(&s)) {
      n += clearVariables(dictionary->index, var_heap);
      n += clear_selections(dictionary->selections, var_heap);
      clear_variable(dictionary->dictionary.var_info_ptr, var_heap);
      ++n;
    }
  }
  return n;
}

size_t clear_expression(const Expression* e, VarHeap& var_heap) {
  size_t n = 0;
  if (const auto* v = std::get_if<Var>(e)) {
    clear_variable(v->var_info_ptr, var_heap);
    ++n;
  } else if (const auto* a = std::get_if<App>(e)) {
    for (const Expression* arg : a->app_args) n += clearVariables(arg, var_heap);
  } else if (const auto* at = std::get_if<ExprApp>(e)) {
    n += clearVariables(at->fun, var_heap);
    for (const Expression* arg : at->args) n += clearVariables(arg, var_heap);
  } else if (const auto* l = std::get_if<Let>(e)) {
    for (const LetBind& b : l->let_strict_binds) n += clearVariables(b.lb_src, var_heap);
    for (const LetBind& b : l->let_lazy_binds) n += clearVariables(b.lb_src, var_heap);
    n += clearVariables(l->let_expr, var_heap);
  } else if (const auto* k = get_boxed_if<CaseExpr>(e)) {
    n += clearVariables(k->case_expr, var_heap);
    n += clearVariables(k->case_guards, var_heap);
    if (k->case_default) n += clearVariables(*k->case_default, var_heap);
  } else if (const auto* s = std::get_if<ExprSelection>(e)) {
    n += clear_selections(s->selections, var_heap);
    n += clearVariables(s->expr, var_heap);
  } else if (const auto* u = std::get_if<Update>(e)) {
    n += clearVariables(u->expr, var_heap);
    n += clear_selections(u->selections, var_heap);
    n += clearVariables(u->value, var_heap);
  } else if (const auto* r = std::get_if<RecordUpdate>(e)) {
    for (const FieldUpdate& f : r->fields) n += clearVariables(f.bind_src, var_heap);
    n += clearVariables(r->expr, var_heap);
  } else if (const auto* t = std::get_if<TupleSelect>(e)) {
    n += clearVariables(t->expr, var_heap);
  } else if (const auto* m = std::get_if<MatchExpr>(e)) {
    n += clearVariables(m->expr, var_heap);
  }
  return n;
}

}  // namespace

size_t clearVariables(const Expression* e, VarHeap& var_heap) {
  // A variable or a basic value, most of the nodes met, is cleared
  // without the stack room and the dispatch a node with parts takes.
  if (const auto* v = std::get_if<Var>(e)) {
    clear_variable(v->var_info_ptr, var_heap);
    return 1;
  }
  if (std::holds_alternative<BasicExpr>(*e)) return 0;
  size_t n = 0;
  with_stack_room([&] { n = clear_expression(e, var_heap); });
  return n;
}

size_t clearVariables(const CasePatterns& guards, VarHeap& var_heap) {
  size_t n = 0;
  if (const auto* a = std::get_if<AlgebraicPatterns>(&guards)) {
    for (const AlgebraicPattern& p : a->patterns) n += clearVariables(p.ap_expr, var_heap);
  } else if (const auto* b = std::get_if<BasicPatterns>(&guards)) {
    for (const BasicPattern& p : b->patterns) n += clearVariables(p.bp_expr, var_heap);
  } else if (const auto* o = std::get_if<OverloadedListPatterns>(&guards)) {
    for (const AlgebraicPattern& p : o->patterns) n += clearVariables(p.ap_expr, var_heap);
  } else {
    rule_does_not_match("clearVariables;419", "trans");
  }
  return n;
}

// ---------------------------------------------------------------------------
// Free variables of case expressions
//
// Note [Free variables by marks in the variable heap]
// A variable collected in the current scope carries VI_UsedVar, so that
// every later occurrence is passed over; a pattern or let variable of a
// scope being closed carries VI_LocalVar, so that it is dropped from the
// scope's list. Entering a let or a case sets the variables collected so
// far aside (VI_Empty, so that the inner scope collects them again when it
// uses them) and leaving it brings back those the inner scope did not find
// again, in front and in their former order. A case's own list is thus
// exactly what its alternatives and default use from outside; its
// scrutinee is collected afterwards, in the enclosing scope.

namespace {

// The newest first.
using VarList = std::deque<BoundVar>;

void add_var_occurrence(const BoundVar& v, VarList& list, VarHeap& var_heap) {
  if (std::holds_alternative<VI_UsedVar>(read_var_info_under_extension(v.var_info_ptr, var_heap))) return;
  write_var_info_keeping_extension(v.var_info_ptr, VarInfo(VI_UsedVar{v.var_ident}), var_heap);
  list.push_front(v);
}

// The variables of the list, reversed, each now VI_Empty.
std::vector<BoundVar> set_aside_vars(const VarList& list, VarHeap& var_heap) {
  std::vector<BoundVar> aside(list.rbegin(), list.rend());
  for (const BoundVar& v : aside) write_var_info_keeping_extension(v.var_info_ptr, VarInfo(VI_Empty{}), var_heap);
  return aside;
}

void restore_vars(const std::vector<BoundVar>& aside, VarList& list, VarHeap& var_heap) {
  for (const BoundVar& v : aside) {
    if (std::holds_alternative<VI_UsedVar>(read_var_info_under_extension(v.var_info_ptr, var_heap))) continue;
    write_var_info_keeping_extension(v.var_info_ptr, VarInfo(VI_UsedVar{v.var_ident}), var_heap);
    list.push_front(v);
  }
}

template <class Vars>
VarList drop_local_vars(const Vars& bound, const VarList& list, VarList acc, VarHeap& var_heap) {
  for (const FreeVar& v : bound) write_var_info_keeping_extension(v.fv_info_ptr, VarInfo(VI_LocalVar{}), var_heap);
  for (const BoundVar& v : list)
    if (!std::holds_alternative<VI_LocalVar>(read_var_info_under_extension(v.var_info_ptr, var_heap)))
      acc.push_front(v);
  return acc;
}

std::vector<BoundVar> rebuild_bound_vars(const VarList& list, const VarHeap& var_heap) {
  std::vector<BoundVar> out;
  out.reserve(list.size());
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const auto* used = std::get_if<VI_UsedVar>(&read_var_info_under_extension(it->var_info_ptr, var_heap));
    if (used == nullptr) rule_does_not_match("rebuild_bound_vars", "trans");
    out.push_back(BoundVar{used->ident, it->var_info_ptr, ExprInfoPtr()});
  }
  return out;
}

std::vector<FreeVar> let_bound_vars(const Let& l) {
  std::vector<FreeVar> out;
  for (const LetBind& b : l.let_strict_binds) out.push_back(b.lb_dst);
  for (const LetBind& b : l.let_lazy_binds) out.push_back(b.lb_dst);
  return out;
}

class FreeVarCollector {
 public:
  FreeVarCollector(FreeVarCollection& s) : s_(s) { list_.assign(s.fvc_collected.begin(), s.fvc_collected.end()); }
  ~FreeVarCollector() { s_.fvc_collected.assign(list_.begin(), list_.end()); }
  FreeVarCollector(const FreeVarCollector&) = delete;
  FreeVarCollector& operator=(const FreeVarCollector&) = delete;

  void collect(const Expression* e) {
    with_stack_room([&] { collect_expression(e); });
  }

  void guards(const CasePatterns& guards) {
    auto algebraic = [&](const AlgebraicAlternatives& alts) {
      for (const AlgebraicPattern& p : alts) {
        VarList acc = std::move(list_);
        list_.clear();
        collect(p.ap_expr);
        list_ = drop_local_vars(p.ap_vars, list_, std::move(acc), s_.fvc_var_heap);
      }
    };
    if (const auto* a = std::get_if<AlgebraicPatterns>(&guards)) {
      algebraic(a->patterns);
    } else if (const auto* o = std::get_if<OverloadedListPatterns>(&guards)) {
      algebraic(o->patterns);
    } else if (const auto* b = std::get_if<BasicPatterns>(&guards)) {
      for (const BasicPattern& p : b->patterns) collect(p.bp_expr);
    } else {
      rule_does_not_match("free_variables_of_guards;385", "trans");
    }
  }

 private:
  void collect_expression(const Expression* e) {
    VarHeap& var_heap = s_.fvc_var_heap;
    if (const auto* v = std::get_if<Var>(e)) {
      add_var_occurrence(*v, list_, var_heap);
    } else if (const auto* a = std::get_if<App>(e)) {
      for (const Expression* arg : a->app_args) collect(arg);
    } else if (const auto* at = std::get_if<ExprApp>(e)) {
      collect(at->fun);
      for (const Expression* arg : at->args) collect(arg);
    } else if (const auto* l = std::get_if<Let>(e)) {
      const std::vector<BoundVar> aside = set_aside_vars(list_, var_heap);
      list_.clear();
      for (const LetBind& b : l->let_strict_binds) collect(b.lb_src);
      for (const LetBind& b : l->let_lazy_binds) collect(b.lb_src);
      collect(l->let_expr);
      list_ = drop_local_vars(let_bound_vars(*l), list_, {}, var_heap);
      restore_vars(aside, list_, var_heap);
      s_.fvc_infos.push_back(l->let_info_ptr);
    } else if (const auto* k = get_boxed_if<CaseExpr>(e)) {
      const std::vector<BoundVar> aside = set_aside_vars(list_, var_heap);
      list_.clear();
      guards(k->case_guards);
      if (k->case_default) collect(*k->case_default);
      std::vector<BoundVar> free_vars = rebuild_bound_vars(list_, var_heap);
      update_active_case_info(k->case_info_ptr, s_.fvc_expr_heap, [&](ActiveCaseInfo aci) {
        aci.aci_free_variables() = std::move(free_vars);
        return aci;
      });
      restore_vars(aside, list_, var_heap);
      s_.fvc_infos.push_back(k->case_info_ptr);
      collect(k->case_expr);
    } else if (const auto* s = std::get_if<ExprSelection>(e)) {
      collect(s->expr);
      selections(s->selections);
    } else if (const auto* u = std::get_if<Update>(e)) {
      collect(u->expr);
      selections(u->selections);
      collect(u->value);
    } else if (const auto* r = std::get_if<RecordUpdate>(e)) {
      collect(r->expr);
      for (const FieldUpdate& f : r->fields) collect(f.bind_src);
    } else if (const auto* t = std::get_if<TupleSelect>(e)) {
      collect(t->expr);
    } else if (const auto* m = std::get_if<MatchExpr>(e)) {
      collect(m->expr);
    }
  }

  void selections(const std::vector<Selection>& sels) {
    for (const Selection& s : sels) {
      if (const auto* array = std::get_if<ArraySelection>(&s)) {
        collect(array->index);
      } else if (const auto* dictionary = std::get_if<DictionarySelection>(&s)) {
        collect(dictionary->index);
        selections(dictionary->selections);
        add_var_occurrence(dictionary->dictionary, list_, s_.fvc_var_heap);
      }
    }
  }

  FreeVarCollection& s_;
  VarList list_;
};

}  // namespace

void collect_free_vars(const Expression* e, FreeVarCollection& s) {
  FreeVarCollector c(s);
  c.collect(e);
}

void free_variables_of_guards(const CasePatterns& guards, FreeVarCollection& s) {
  FreeVarCollector c(s);
  c.guards(guards);
}

std::vector<BoundVar> collect_free_variables(const Expression* e, VarHeap& var_heap, ExpressionHeap& expr_heap,
                                             std::vector<ExprInfoPtr>& infos) {
  FreeVarCollection s{var_heap, expr_heap, {}, infos};
  collect_free_vars(e, s);
  return std::move(s.fvc_collected);
}

// ---------------------------------------------------------------------------
// Generation of case functions

CaseFunctionArguments case_function_arguments(std::span<const BoundVar> free_vars, std::span<const FreeVar> formals) {
  auto is_formal = [&](VarInfoPtr p) {
    for (const FreeVar& f : formals)
      if (f.fv_info_ptr == p) return true;
    return false;
  };
  auto is_free = [&](VarInfoPtr p) {
    for (const BoundVar& v : free_vars)
      if (v.var_info_ptr == p) return true;
    return false;
  };
  CaseFunctionArguments out;
  for (const BoundVar& v : free_vars)
    if (!is_formal(v.var_info_ptr)) out.cfa_args.push_back(FreeVar{-1, v.var_ident, v.var_info_ptr, -1});
  out.cfa_used.reserve(formals.size());
  for (const FreeVar& f : formals) {
    const bool used = is_free(f.fv_info_ptr);
    out.cfa_used.push_back(used);
    if (used) out.cfa_args.push_back(f);
  }
  return out;
}

namespace {

// The elements whose flag is set, as far as both lists go.
template <class List>
auto select_flagged(const List& xs, const std::vector<bool>& flags) {
  std::vector<std::remove_cvref_t<decltype(xs[0])>> out;
  for (size_t i = 0; i < xs.size() && i < flags.size(); ++i)
    if (flags[i]) out.push_back(xs[i]);
  return out;
}

}  // namespace

const Expression* generate_case_function(int32_t fun_nr, ExprInfoPtr case_info_ptr, const Expression* case_expr,
                                         const FunDef& outer_fun_def, const ConsClasses& outer_cons_args,
                                         const std::vector<bool>& used_mask, const ReadOnlyTI& ro, TransformInfo& ti) {
  Arena& arena = ti.ti_arena;
  const auto* kind = std::get_if<SK_GeneratedFunction>(&ro.ro_fun_case.symb_kind);
  if (kind == nullptr) rule_does_not_match("generate_case_function", "trans");
  const FunctionInfoPtr fun_ptr = (*kind)->fun_ptr;
  const auto arity = static_cast<int32_t>(ro.ro_fun_args.size());
  const auto* case_type = std::get_if<EI_CaseType>(&read_extended_expr_info(case_info_ptr, ti.ti_symbol_heap));
  if (case_type == nullptr || !outer_fun_def.fun_type) selector_does_not_match();
  const AType result_type = case_type->type->ct_result_type;
  const std::vector<AType> outer_args(outer_fun_def.fun_type->st_args.begin(), outer_fun_def.fun_type->st_args.end());
  const std::vector<AType> types_from_outer = select_flagged(outer_args, used_mask);
  const auto n_lifted = static_cast<size_t>(arity) - types_from_outer.size();
  // The types of the lifted variables are read before the fresh variables
  // take their cells' infos.
  std::vector<AType> arg_types = variable_types(std::span(ro.ro_fun_args).first(n_lifted), ti.ti_var_heap);
  const std::vector<FreeVar> formals = fresh_variables_for_expression(ro.ro_fun_args, ti.ti_var_heap, arena);
  arg_types.insert(arg_types.end(), types_from_outer.begin(), types_from_outer.end());
  SymbolType type = case_function_type(result_type, arg_types, arity, ti.ti_type_heaps, arena);

  UnfoldState us{ti.ti_var_heap, ti.ti_symbol_heap, &ti.ti_type_heaps, {}, No, arena};
  const Expression* body = unfold_expression(case_expr, UnfoldInfo{FreeVarMode::SubstituteThem}, us);
  for (ExprInfoPtr p : us.us_extended_case_infos) ti.ti_tidyup_info.push_back(p);

  FunDef fd;
  fd.fun_symb = ro.ro_fun_case.symb_name;
  fd.fun_arity = arity;
  fd.fun_priority = Priority(NoPrio{});
  fd.fun_body = FunctionBody(TransformedBody{formals, body});
  fd.fun_type = SymbolTypeBox(std::move(type));
  fd.fun_pos = Position(NoPos{});
  fd.fun_kind = FunKind(FK_Function{false});
  fd.fun_aux = -1;
  fd.fun_info.fi_group_index = outer_fun_def.fun_info.fi_group_index;
  fd.fun_info.fi_def_level = -1;
  fd.fun_info.fi_property_bits() = outer_fun_def.fun_info.fi_property_bits();

  ConsClasses classes;
  classes.cc_arg_count() = arity;
  classes.cc_args.assign(n_lifted, -2);
  classes.cc_linear_bits.assign(n_lifted, false);
  for (int32_t c : select_flagged(outer_cons_args.cc_args, used_mask)) classes.cc_args.push_back(c);
  for (bool b : select_flagged(outer_cons_args.cc_linear_bits, used_mask)) classes.cc_linear_bits.push_back(b);
  classes.cc_can_produce() = false;

  ti.ti_fun_heap.writePtr(fun_ptr, FunctionInfo(FI_Function{GeneratedFunction{std::move(fd), InstanceInfo(II_Empty{}),
                                                                               std::move(classes), fun_nr}}));
  ti.ti_new_functions.insert(ti.ti_new_functions.begin(), fun_ptr);

  std::vector<const Expression*> args;
  args.reserve(ro.ro_fun_args.size());
  for (const FreeVar& v : ro.ro_fun_args)
    args.push_back(arena.make<Expression>(Var{BoundVar{v.fv_name, v.fv_info_ptr, ExprInfoPtr()}}));
  const SymbIdent call_symbol{ro.ro_fun_case.symb_name,
                              SymbKind(SK_GeneratedFunction(arena, SK_GeneratedFunctionFields{fun_ptr, fun_nr}))};
  return arena.make<Expression>(App{call_symbol, ExprArgs(arena, args), ExprInfoPtr()});
}

// ---------------------------------------------------------------------------
// Case functions for active cases

// Note [A case function tried that cannot fold]
// A case function is kept only when transforming the case as its root
// made a call of it, and that call is made at one place alone: a root case
// whose scrutinee applies the function the case's information records as
// unfolded. Root position reaches no further than the alternatives and the
// default of a case on a case (the outer case is pushed into them, under
// the same information) and the body of a let (the case is moved there);
// everything else is transformed below the root, where a case function
// tried there keeps its own marker. So where may_fold_at_root says no
// (nearly every try: most marks record no unfolded function at all) the
// try can only end as the case transformed as a root, and what was
// gathered for the function's arguments goes unused: the free variables
// are not collected, nor is a cell of the function heap taken. Two things
// stay as they were. The variables are still cleared, so that the
// transform meets them with the infos it met them with before; and the
// arity check still runs, since a refused case gives a warning and clears
// its flag: the case's free variables are at most its occurrences of
// variables, which the clearing counts, so only a case of more than 32
// occurrences has them collected to be counted. The marks of the cases
// inside are left without the free variables the collection would have
// written into them; nothing reads those but the copy of a mark and the
// test of Note [A group left as the first analysis classified it] in
// trans.cpp, which takes a mark without them as unchanged, as the
// re-analysis would have made it.

namespace {

bool scrutinee_may_fold(const Expression* e, const SymbKind& unfolded);

bool scrutinee_may_fold_here(const Expression* e, const SymbKind& unfolded) {
  if (const auto* a = std::get_if<App>(e)) return same_function_symbol(unfolded, a->app_symbol.symb_kind);
  if (const auto* l = std::get_if<Let>(e)) return scrutinee_may_fold(l->let_expr, unfolded);
  if (const auto* k = get_boxed_if<CaseExpr>(e)) {
    if (k->case_info_ptr.isNil()) return false;
    bool may = k->case_default && scrutinee_may_fold(*k->case_default, unfolded);
    auto alternatives = [&](const auto& patterns, auto member) {
      for (const auto& p : patterns) may = may || scrutinee_may_fold(p.*member, unfolded);
    };
    if (const auto* a = std::get_if<AlgebraicPatterns>(&k->case_guards)) {
      alternatives(a->patterns, &AlgebraicPattern::ap_expr);
    } else if (const auto* b = std::get_if<BasicPatterns>(&k->case_guards)) {
      alternatives(b->patterns, &BasicPattern::bp_expr);
    } else if (const auto* o = std::get_if<OverloadedListPatterns>(&k->case_guards)) {
      alternatives(o->patterns, &AlgebraicPattern::ap_expr);
    } else if (!std::holds_alternative<NoPattern>(k->case_guards)) {
      // Any other kind stops the transform; the try is made as it was.
      return true;
    }
    return may;
  }
  return false;
}

bool scrutinee_may_fold(const Expression* e, const SymbKind& unfolded) {
  bool may = false;
  with_stack_room([&] { may = scrutinee_may_fold_here(e, unfolded); });
  return may;
}

}  // namespace

bool may_fold_at_root(const Case& c, const ActiveCaseInfo& aci) {
  return aci.aci_unfolded_symbol() && scrutinee_may_fold(c.case_expr, aci.aci_unfolded_symbol()->symb_kind);
}

const Expression* try_case_function(const Case& c, const ActiveCaseInfo& aci, const ReadOnlyTI& ro,
                                    TransformInfo& ti, const CaseTransforms& transforms, const Expression* node) {
  if (!aci.aci_case_function_allowed()) return transforms.ct_in_place();
  // The walks below only read the case: its own node serves, where a new
  // one was made in the module's arena for every case tried.
  const Expression* whole = node != nullptr ? node : case_node(ti.ti_arena, c);
  const size_t occurrences = clearVariables(whole, ti.ti_var_heap);
  const std::string_view root_name = ro.ro_fun_root.symb_name.id_name.view();
  // The context of the case transformed as the root of its function, over
  // the arguments given.
  // The arguments are the caller's, kept until the walk is done: see
  // Note [The arguments of the context are a view] in trans_private.h.
  auto as_root_context = [&](FunctionInfoPtr fun_ptr, std::span<const FreeVar> args) {
    ReadOnlyTI body_ro = ro;
    body_ro.ro_root_case_mode = RootCaseMode::RootCaseOfZombie;
    // The name is put together where it fits on the stack: a string made
    // for every case tried went to the heap for any name of more than ten
    // characters, only for the arena to copy it.
    constexpr std::string_view suffix = "_case";
    std::array<char, 64> room;
    std::string long_name;
    std::string_view name;
    if (root_name.size() + suffix.size() <= room.size()) {
      std::copy(root_name.begin(), root_name.end(), room.begin());
      std::copy(suffix.begin(), suffix.end(), room.begin() + static_cast<std::ptrdiff_t>(root_name.size()));
      name = std::string_view(room.data(), root_name.size() + suffix.size());
    } else {
      long_name = std::string(root_name) + std::string(suffix);
      name = long_name;
    }
    body_ro.ro_fun_case =
        SymbIdent{ti.ti_arena.ident(name, nilPtr<SymbolTableEntry>()),
                  SymbKind(SK_GeneratedFunction(ti.ti_arena, SK_GeneratedFunctionFields{fun_ptr, -1}))};
    body_ro.ro_fun_args = args;
    body_ro.ro_fold_start = -1;
    body_ro.ro_fold_count = -1;
    return body_ro;
  };
  // See Note [A case function tried that cannot fold].
  if (occurrences <= 32 && !may_fold_at_root(c, aci)) {
    const Optional<int32_t> outer_recursion = ti.ti_case_recursion;
    ti.ti_case_recursion = No;
    const Expression* transformed = transforms.ct_as_root(as_root_context(FunctionInfoPtr(), {}));
    assert(!ti.ti_case_recursion && "a case that cannot fold made a call of its function");
    ti.ti_case_recursion = outer_recursion;
    return transformed;
  }
  const std::vector<BoundVar> free_vars =
      collect_free_variables(whole, ti.ti_var_heap, ti.ti_symbol_heap, ti.ti_tidyup_info);
  // A generated root is copied: the transformation below may change the
  // cell it lies in. A root of the array is read where it lies, as a
  // consumer of the array is: see Note [A consumer of the array read in
  // place] in trans_walk.cpp. Nearly every case tried stays where it is,
  // and the copy was made for it only to be dropped.
  const FunDefAndConsArgs root = get_fun_def_and_cons_args(ro.ro_fun_root.symb_kind, ti.ti_cons_args,
                                                           ti.ti_fun_defs, ti.ti_fun_heap);
  std::optional<FunDef> root_fun_def_copy;
  std::optional<ConsClasses> root_cons_args_copy;
  if (read_from_function_heap(ro.ro_fun_root.symb_kind, ti.ti_fun_defs)) {
    root_fun_def_copy = *root.fun_def;
    root_cons_args_copy = *root.cons_args;
  }
  const FunDef& root_fun_def = root_fun_def_copy ? *root_fun_def_copy : *root.fun_def;
  const ConsClasses& root_cons_args = root_cons_args_copy ? *root_cons_args_copy : *root.cons_args;
  const TransformedBody* root_body = nullptr;
  if (const auto* tb = std::get_if<TransformedBody>(&root_fun_def.fun_body)) {
    root_body = tb;
  } else if (const auto* expanding = std::get_if<Expanding>(&root_fun_def.fun_body)) {
    root_body = expanding;
  } else {
    rule_does_not_match("try_case_function", "trans");
  }
  CaseFunctionArguments arguments = case_function_arguments(free_vars, root_body->tb_args);
  if (arguments.cfa_args.size() > 32) {
    if (ro.ro_fusion_enabled)
      ti.ti_error_file.ea_file << "Possibly missed fusion oppurtunity: Case Arity > 32 " << root_name << "\n";
    // The body of a generated function is transformed again when its group
    // is; the case is not tried, and the warning not given, a second time.
    update_active_case_info(c.case_info_ptr, ti.ti_symbol_heap, [](ActiveCaseInfo refused) {
      refused.aci_case_function_allowed() = false;
      return refused;
    });
    return transforms.ct_in_place();
  }
  const FunctionInfoPtr fun_ptr = ti.ti_fun_heap.newPtr(FunctionInfo(FI_Empty{}));
  const ReadOnlyTI body_ro = as_root_context(fun_ptr, arguments.cfa_args);
  const Optional<int32_t> outer_recursion = ti.ti_case_recursion;
  ti.ti_case_recursion = No;
  const Expression* transformed = transforms.ct_as_root(body_ro);
  const Optional<int32_t> recursion = ti.ti_case_recursion;
  ti.ti_case_recursion = outer_recursion;
  if (!recursion) return transformed;
  return generate_case_function(*recursion, c.case_info_ptr, transformed, root_fun_def, root_cons_args,
                                arguments.cfa_used, body_ro, ti);
}

const Expression* transform_active_non_root_case(const Expression* node, const Case& c, const ActiveCaseInfo& aci,
                                                 const ReadOnlyTI& ro, TransformInfo& ti) {
  // Each transform captures the one record of what it needs: capturing
  // its four parts one by one made each std::function take a block of the
  // heap, for every case tried.
  const struct {
    const Expression* node;
    const Case& c;
    const ReadOnlyTI& ro;
    TransformInfo& ti;
  } parts{node, c, ro, ti};
  const CaseTransforms transforms{
      [&parts] { return transform_case_parts(parts.node, parts.c, parts.ro, parts.ti); },
      [&parts](const ReadOnlyTI& body_ro) { return transform_case(parts.node, parts.c, body_ro, parts.ti); }};
  return try_case_function(c, aci, ro, ti, transforms, node);
}

}  // namespace ovc
