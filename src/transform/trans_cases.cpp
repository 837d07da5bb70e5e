// Cases under fusion: a case in root position reduced by what its scrutinee
// has become (a known constructor or literal, a let, another case, a call
// of the function unfolded around it), and alternatives that can never
// match taken out.

#include <algorithm>
#include <utility>
#include <vector>

#include "core/containers.h"
#include "core/general.h"
#include "transform/trans_private.h"
#include "transform/transform.h"

namespace ovc {

ReadOnlyTI set_root_case_mode(const ReadOnlyTI& ro, RootCaseMode mode) {
  ReadOnlyTI out = ro;
  out.ro_root_case_mode = mode;
  return out;
}

namespace {

const ActiveCaseInfo* active_case_info(const ExprInfo& info) {
  const auto* extended = std::get_if<EI_Extended>(&info);
  if (extended == nullptr) return nullptr;
  return std::get_if<EEI_ActiveCase>(&extended->fields->extension);
}

const Expression* var_of(const FreeVar& fv, Arena& arena) {
  return arena.make<Expression>(Var{BoundVar{fv.fv_name, fv.fv_info_ptr, ExprInfoPtr()}});
}

std::vector<const Expression*> free_vars_to_var_exprs(std::span<const FreeVar> vars, Arena& arena) {
  std::vector<const Expression*> out;
  out.reserve(vars.size());
  for (const FreeVar& fv : vars) out.push_back(var_of(fv, arena));
  return out;
}

const Expression* case_node_of(const Case& c, Arena& arena) { return case_node(arena, c); }

// The alternatives' right-hand sides, in order.
std::vector<const Expression*> rhs_list(const CasePatterns& guards) {
  std::vector<const Expression*> out;
  if (const auto* a = std::get_if<AlgebraicPatterns>(&guards)) {
    for (const AlgebraicPattern& p : a->patterns) out.push_back(p.ap_expr);
  } else if (const auto* b = std::get_if<BasicPatterns>(&guards)) {
    for (const BasicPattern& p : b->patterns) out.push_back(p.bp_expr);
  } else if (const auto* o = std::get_if<OverloadedListPatterns>(&guards)) {
    for (const AlgebraicPattern& p : o->patterns) out.push_back(p.ap_expr);
  }
  return out;
}

template <class Pattern>
ArenaList<Pattern> replaced_rhs(const ArenaList<Pattern>& alternatives, const std::vector<const Expression*>& rhs,
                                const Expression* Pattern::*member, Arena& arena) {
  std::vector<Pattern> out;
  const size_t n = std::min(alternatives.size(), rhs.size());
  for (size_t i = 0; i < n; ++i) {
    Pattern p = alternatives[i];
    p.*member = rhs[i];
    out.push_back(p);
  }
  return ArenaList<Pattern>(arena, out.data(), out.size());
}

// The alternatives with their right-hand sides replaced, the kind of
// alternatives and its type kept.
CasePatterns replace_rhs_list(const CasePatterns& guards, const std::vector<const Expression*>& rhs, Arena& arena) {
  if (const auto* a = std::get_if<AlgebraicPatterns>(&guards))
    return AlgebraicPatterns{a->type, replaced_rhs(a->patterns, rhs, &AlgebraicPattern::ap_expr, arena)};
  if (const auto* b = std::get_if<BasicPatterns>(&guards))
    return BasicPatterns{b->type, replaced_rhs(b->patterns, rhs, &BasicPattern::bp_expr, arena)};
  const auto& o = std::get<OverloadedListPatterns>(guards);
  return OverloadedListPatterns{o.type, o.decons, replaced_rhs(o.patterns, rhs, &AlgebraicPattern::ap_expr, arena)};
}

class CaseTransform {
 public:
  CaseTransform(const ReadOnlyTI& ro, TransformInfo& ti) : ro_(ro), ti_(ti), arena_(ti.ti_arena) {}

  // The case given its information: an active case on a variable is only
  // traversed; one below the root may become a function of its own; any
  // other case goes by its scrutinee.
  const Expression* with_info(const Expression* node, const ExprInfo& info, const Case& c) {
    if (const ActiveCaseInfo* aci = active_case_info(info)) {
      if (is_var_expr(c.case_expr)) return parts(node, c);
      // The mark is read where it lies, in the value info holds: a Shared
      // value never changes, and info keeps it alive while the case is
      // transformed, whatever is written to the case's cell meanwhile.
      if (ro_.ro_root_case_mode == RootCaseMode::NotRootCase)
        return transform_active_non_root_case(node, c, *aci, ro_, ti_);
      return on_scrutinee(aci, node, c);
    }
    return on_scrutinee(nullptr, node, c);
  }

 private:
  const Expression* parts(const Expression* node, const Case& c) { return transform_case_parts(node, c, ro_, ti_); }

  ReadOnlyTI below() const { return set_root_case_mode(ro_, RootCaseMode::NotRootCase); }
  const Expression* transform_below(const Expression* e) { return transform(e, below(), ti_); }

  // aci is null for a case that is not active; such a case is only ever
  // traversed.
  const Expression* on_scrutinee(const ActiveCaseInfo* aci, const Expression* node, const Case& c) {
    const Expression* e = c.case_expr;
    if (const auto* inner = std::get_if<CaseExpr>(e)) {
      if (aci == nullptr) return parts(node, c);
      return lift_outer_case(**inner, c);
    }
    if (const auto* a = std::get_if<App>(e)) return root_case_application(aci, node, c, *a);
    if (const auto* b = std::get_if<BasicExpr>(e)) {
      if (aci == nullptr) return parts(node, c);
      return select_basic_alternative(b->value, c);
    }
    if (const auto* l = std::get_if<Let>(e)) {
      if (aci == nullptr) return parts(node, c);
      return push_case_into_let(*l, c);
    }
    return parts(node, c);
  }

  // What a case that can never match reports: below the root its own
  // identifier, at the root the function being made.
  Optional<Ident> never_matching_case_ident(const Case& c) const {
    if (ro_.ro_root_case_mode == RootCaseMode::NotRootCase) return c.case_ident;
    return ro_.ro_fun_case.symb_name;
  }
  const Expression* never_matching(const Case& c) { return neverMatchingCase(never_matching_case_ident(c), arena_); }

  // -------------------------------------------------------------------------
  // A root case on an application

  const Expression* root_case_application(const ActiveCaseInfo* aci, const Expression* node, const Case& c,
                                          const App& a) {
    const SymbKind& kind = a.app_symbol.symb_kind;
    if (const auto* cons = std::get_if<SK_Constructor>(&kind)) {
      if (aci == nullptr) return parts(node, c);
      const ArenaList<AlgebraicPattern>& alternatives = getAlgebraicPatterns(c.case_guards);
      Optional<const Expression*> r =
          match_and_instantiate(aci->aci_alternative_linearity(), cons->global, a.app_args, alternatives, c);
      if (r) return *r;
      return never_matching(c);
    }
    if (aci == nullptr || !aci->aci_unfolded_symbol()) return parts(node, c);
    const SymbIdent& unfolded = *aci->aci_unfolded_symbol();
    if (!same_function_symbol(unfolded.symb_kind, kind)) return refold_into_consumer(node, c);
    return fold_recursive_call(*aci, a);
  }

  // The application of the unfolded function again: a call of the function
  // being made, its arguments in the places of the folded parameters.
  const Expression* fold_recursive_call(const ActiveCaseInfo& aci, const App& a) {
    std::vector<VarInfoPtr> params;
    for (const FreeVar& fv : aci.aci_fold_params()) params.push_back(fv.fv_info_ptr);
    const std::vector<const Expression*> formals = free_vars_to_var_exprs(ro_.ro_fun_args, arena_);
    std::vector<const Expression*> args =
        replace_arg(params, std::vector<const Expression*>(a.app_args.begin(), a.app_args.end()), formals);
    const SymbIdent called = root_case_fun_symbol();
    const ReadOnlyTI ro = below();
    for (const Expression*& arg : args) arg = transform(arg, ro, ti_);
    return arena_.make<Expression>(App{called, ExprArgs(arena_, args.data(), args.size()), ExprInfoPtr()});
  }

  // Note [The number of a case function under construction]
  // A root case of a case function under construction calls that function
  // under the number it takes when the first such call is made; a second
  // call in the same body takes the same number, which the marker holds
  // since the attempt began with it cleared. A root case of any other
  // function calls that function and leaves the marker alone: it may stand
  // in a function generated inside the body of a case function under
  // construction, whose marker must survive it.
  SymbIdent root_case_fun_symbol() {
    switch (ro_.ro_root_case_mode) {
      case RootCaseMode::RootCase:
        return ro_.ro_fun_root;
      case RootCaseMode::RootCaseOfZombie: {
        const auto* g = std::get_if<SK_GeneratedFunction>(&ro_.ro_fun_case.symb_kind);
        if (g == nullptr) rule_does_not_match("root_case_fun_symbol", "trans");
        int32_t n = 0;
        if (ti_.ti_case_recursion) {
          n = *ti_.ti_case_recursion;
        } else {
          n = ti_.ti_next_fun_nr++;
          ti_.ti_case_recursion = n;
        }
        return SymbIdent{ro_.ro_fun_case.symb_name,
                         SymbKind(SK_GeneratedFunction(arena_, SK_GeneratedFunctionFields{(*g)->fun_ptr, n}))};
      }
      case RootCaseMode::NotRootCase:
        break;
    }
    rule_does_not_match("root_case_fun_symbol", "trans");
  }

  // From the position of the first folded parameter on, each formal that is
  // a folded parameter takes the next argument; a formal that is none
  // drops the argument at its step. The formals before stay.
  static std::vector<const Expression*> replace_arg(const std::vector<VarInfoPtr>& params,
                                                    const std::vector<const Expression*>& xs,
                                                    const std::vector<const Expression*>& ys) {
    if (params.empty()) return ys;
    std::vector<const Expression*> out;
    size_t k = 0;
    for (; k < ys.size(); ++k) {
      const auto* v = std::get_if<Var>(ys[k]);
      if (v == nullptr) rule_does_not_match("replace_arg;116", "trans");
      if (v->var_info_ptr.sameCell(params.front())) break;
      out.push_back(ys[k]);
    }
    if (k == ys.size()) rule_does_not_match("replace_arg;116", "trans");
    size_t x = 0;
    for (; x < xs.size() && k < ys.size(); ++x, ++k) {
      const auto* v = std::get_if<Var>(ys[k]);
      if (v == nullptr) rule_does_not_match("replacement;111", "trans");
      bool member = false;
      for (VarInfoPtr p : params) member = member || v->var_info_ptr.sameCell(p);
      if (member) out.push_back(xs[x]);
    }
    if (x == xs.size()) out.insert(out.end(), ys.begin() + static_cast<std::ptrdiff_t>(k), ys.end());
    return out;
  }

  // The arguments of the function being generated with g in the place of
  // the producer's block.
  std::vector<const Expression*> consumer_call_args(const Expression* g) {
    const auto start = static_cast<size_t>(ro_.ro_fold_start);
    const size_t skip = start + static_cast<size_t>(ro_.ro_fold_count);
    std::vector<const Expression*> args;
    for (size_t i = 0; i < start && i < ro_.ro_fun_args.size(); ++i) args.push_back(var_of(ro_.ro_fun_args[i], arena_));
    args.push_back(g);
    for (size_t i = skip; i < ro_.ro_fun_args.size(); ++i) args.push_back(var_of(ro_.ro_fun_args[i], arena_));
    return args;
  }
  bool folds_into_consumer() const { return ro_.ro_fold_start >= 0 && ro_.ro_fold_count >= 0; }
  const Expression* consumer_call(const Expression* g) {
    const std::vector<const Expression*> args = consumer_call_args(g);
    return transform_application(App{ro_.ro_consumer, ExprArgs(arena_, args.data(), args.size()), ExprInfoPtr()},
                                 {}, ro_, ti_);
  }

  // A root case on a call of another function than the one unfolded: in a
  // fused function, a call of its consumer with that call in the
  // producer's place.
  const Expression* refold_into_consumer(const Expression* node, const Case& c) {
    if (!folds_into_consumer()) return parts(node, c);
    return consumer_call(c.case_expr);
  }

  // -------------------------------------------------------------------------
  // Known constructors and literals

  // The first alternative of the constructor, its pattern variables bound
  // to the arguments: substituted where the argument is a variable or a
  // literal, or where the variable is linear and the position lazy; bound
  // by a let elsewhere. Then the default; No when there is none.
  Optional<const Expression*> match_and_instantiate(const std::vector<BitList>& linearity,
                                                    const Global<int32_t>& cons, ExprArgsView args,
                                                    const ArenaList<AlgebraicPattern>& alternatives, const Case& c) {
    for (size_t i = 0; i < alternatives.size(); ++i) {
      if (i >= linearity.size()) rule_does_not_match("match_and_instantiate;118", "trans");
      const AlgebraicPattern& p = alternatives[i];
      if (p.ap_symbol.glob_module != cons.glob_module || p.ap_symbol.glob_object.ds_index != cons.glob_object)
        continue;
      return instantiate(linearity[i], cons, args, p);
    }
    if (c.case_default) return transform_below(*c.case_default);
    return No;
  }

  const Expression* instantiate(const BitList& linearity, const Global<int32_t>& cons, ExprArgsView args,
                                const AlgebraicPattern& p) {
    const ConsDef& def = at(at(ro_.ro_common_defs, cons.glob_module).com_cons_defs, cons.glob_object);
    const SymbolType& st = *def.cons_type;
    const size_t n = std::min({linearity.size(), args.size(), p.ap_vars.size()});
    std::vector<bool> substituted;
    std::vector<bool> let_bound;
    std::vector<std::pair<FreeVar, const Expression*>> let_pairs;
    for (size_t i = 0; i < n; ++i) {
      const Expression* arg = args[i];
      const bool flag = (linearity[i] && !arg_is_strict(static_cast<int32_t>(i), st.st_args_strictness)) ||
                        std::holds_alternative<Var>(*arg) || std::holds_alternative<BasicExpr>(*arg);
      substituted.push_back(flag);
      let_bound.push_back(!flag);
      if (flag) {
        write_expression_var_info(p.ap_vars[i].fv_info_ptr, arg, ti_.ti_var_heap);
      } else {
        let_pairs.emplace_back(p.ap_vars[i], arg);
      }
    }
    const Expression* rhs = let_of_bindings(let_pairs, p.ap_expr, let_bound, st, ti_.ti_symbol_heap, arena_);
    UnfoldState us{ti_.ti_var_heap, ti_.ti_symbol_heap, nullptr, {}, No, arena_};
    const Expression* copied = unfold_expression(rhs, UnfoldInfo{FreeVarMode::LeaveThem}, us);
    for (ExprInfoPtr ptr : us.us_extended_case_infos) ti_.ti_tidyup_info.push_back(ptr);
    return transform_below(copied);
  }

  // The first alternative of the literal; then the default; a case that
  // can never match without one.
  const Expression* select_basic_alternative(const BasicValue& v, const Case& c) {
    for (const BasicPattern& bp : getBasicPatterns(c.case_guards))
      if (!differs_from_basic_value(v, bp)) return transform_below(bp.bp_expr);
    if (c.case_default) return transform_below(*c.case_default);
    return never_matching(c);
  }

  // -------------------------------------------------------------------------
  // A root case on a let: the case moved into the let's body, still at the
  // root there.
  const Expression* push_case_into_let(const Let& l, const Case& c) {
    store_let_var_types(l, ti_);
    const ReadOnlyTI ro = below();
    Let out = l;
    out.let_strict_binds = with_binding_sources(arena_, l.let_strict_binds,
                                                [&](const Expression* e) { return transform(e, ro, ti_); });
    out.let_lazy_binds = with_binding_sources(arena_, l.let_lazy_binds,
                                              [&](const Expression* e) { return transform(e, ro, ti_); });
    Case moved = c;
    moved.case_expr = l.let_expr;
    out.let_expr = transform(case_node_of(moved, arena_), ro_, ti_);
    return arena_.make<Expression>(std::move(out));
  }

  // -------------------------------------------------------------------------
  // A case on a case: the outer case pushed into every alternative and the
  // default of the inner one, which then yields what the outer yielded.
  const Expression* lift_outer_case(const Case& inner, const Case& outer) {
    if (inner.case_info_ptr.isNil()) return parts(nullptr, outer);
    const bool has_default = static_cast<bool>(inner.case_default);
    if (!std::holds_alternative<AlgebraicPatterns>(inner.case_guards) &&
        !std::holds_alternative<BasicPatterns>(inner.case_guards) &&
        !std::holds_alternative<OverloadedListPatterns>(inner.case_guards))
      internal_error_on_stderr("lift_patterns does not match");
    std::vector<const Expression*> rhs = rhs_list(inner.case_guards);
    for (size_t i = 0; i < rhs.size(); ++i)
      rhs[i] = lift_into_alternative(!has_default && i + 1 == rhs.size(), rhs[i], outer);
    Case lifted = inner;
    lifted.case_guards = replace_rhs_list(inner.case_guards, rhs, arena_);
    if (has_default) lifted.case_default = lift_into_alternative(true, *inner.case_default, outer);
    const auto* ct = std::get_if<EI_CaseType>(&read_extended_expr_info(outer.case_info_ptr, ti_.ti_symbol_heap));
    if (ct == nullptr) selector_does_not_match();
    const AType result = ct->type->ct_result_type;
    set_case_result_type(result.at_attribute, inner.case_info_ptr, result.at_type, ti_.ti_symbol_heap);
    update_active_case_info(inner.case_info_ptr, ti_.ti_symbol_heap);
    return case_node_of(lifted, arena_);
  }

  // The outer case on one right-hand side e of the inner case: in a fused
  // function a call of its consumer where e is a call or a variable; else
  // the outer case itself once, and a copy with fresh variables and a cell
  // of its own everywhere else, its default copied too.
  const Expression* lift_into_alternative(bool in_place, const Expression* e, const Case& outer) {
    if (is_function_call_or_var(e) && folds_into_consumer()) return consumer_call(e);
    Case o = outer;
    o.case_expr = e;
    if (!in_place) {
      UnfoldState us{ti_.ti_var_heap, ti_.ti_symbol_heap, nullptr, {}, No, arena_};
      o.case_guards = unfold(outer.case_guards, UnfoldInfo{FreeVarMode::LeaveThem}, us);
      // The default is copied as well: shared, the variables it binds would
      // be bound in every alternative that holds a copy.
      if (outer.case_default)
        o.case_default = unfold_expression(*outer.case_default, UnfoldInfo{FreeVarMode::LeaveThem}, us);
      for (ExprInfoPtr ptr : us.us_extended_case_infos) ti_.ti_tidyup_info.push_back(ptr);
      const ExprInfo info = ti_.ti_symbol_heap.readPtr(outer.case_info_ptr);
      o.case_info_ptr = ti_.ti_symbol_heap.newPtr(ExprInfo(info));
      if (std::holds_alternative<EI_Extended>(info)) ti_.ti_tidyup_info.push_back(o.case_info_ptr);
      // The copy's pattern variables are new: they get their types as the
      // walk gives the original's theirs.
      store_case_var_types(o.case_guards, o.case_info_ptr, ti_);
    }
    return transform_case(nullptr, o, ro_, ti_);
  }

  const ReadOnlyTI& ro_;
  TransformInfo& ti_;
  Arena& arena_;
};

// A case's alternative or default that is a case without alternatives and
// without default can never yield a value.
bool is_never_matching_case(const Expression* e) {
  const auto* k = std::get_if<CaseExpr>(e);
  return k != nullptr && std::holds_alternative<NoPattern>((*k)->case_guards) && !(*k)->case_default;
}

// Read where the alternatives lie: nearly every case has none to remove,
// and a list of their right-hand sides was made for each only to be read.
template <class Pattern>
bool any_never_matching(const ArenaList<Pattern>& alternatives, const Expression* Pattern::*member) {
  for (const Pattern& p : alternatives)
    if (is_never_matching_case(p.*member)) return true;
  return false;
}

bool has_never_matching_alternative(const CasePatterns& guards) {
  if (const auto* a = std::get_if<AlgebraicPatterns>(&guards))
    return any_never_matching(a->patterns, &AlgebraicPattern::ap_expr);
  if (const auto* b = std::get_if<BasicPatterns>(&guards))
    return any_never_matching(b->patterns, &BasicPattern::bp_expr);
  if (const auto* o = std::get_if<OverloadedListPatterns>(&guards))
    return any_never_matching(o->patterns, &AlgebraicPattern::ap_expr);
  return false;
}

template <class Pattern>
ArenaList<Pattern> live_alternatives(const ArenaList<Pattern>& alternatives, const Expression* Pattern::*member,
                                     Arena& arena) {
  std::vector<Pattern> out;
  for (const Pattern& p : alternatives)
    if (!is_never_matching_case(p.*member)) out.push_back(p);
  return ArenaList<Pattern>(arena, out.data(), out.size());
}

}  // namespace

const Expression* removeNeverMatchingSubcases(const Expression* e, const ReadOnlyTI& ro, Arena& arena) {
  const auto* k = std::get_if<CaseExpr>(e);
  if (k == nullptr) return e;
  const Case& c = **k;
  if (std::holds_alternative<DynamicPatterns>(c.case_guards))
    internal_error_on_stderr("removeNeverMatchingSubcases does not match");
  // A case without alternatives but with a default has nothing to remove
  // but its default.
  if (std::holds_alternative<NoPattern>(c.case_guards)) return e;
  if (!(c.case_default && is_never_matching_case(*c.case_default)) && !has_never_matching_alternative(c.case_guards))
    return e;
  Case out = c;
  if (out.case_default && is_never_matching_case(*out.case_default)) out.case_default = OptionalExpr();
  size_t live = 0;
  if (auto* a = std::get_if<AlgebraicPatterns>(&out.case_guards)) {
    a->patterns = live_alternatives(a->patterns, &AlgebraicPattern::ap_expr, arena);
    live = a->patterns.size();
  } else if (auto* b = std::get_if<BasicPatterns>(&out.case_guards)) {
    b->patterns = live_alternatives(b->patterns, &BasicPattern::bp_expr, arena);
    live = b->patterns.size();
  } else if (auto* o = std::get_if<OverloadedListPatterns>(&out.case_guards)) {
    o->patterns = live_alternatives(o->patterns, &AlgebraicPattern::ap_expr, arena);
    live = o->patterns.size();
  }
  if (live == 0) {
    if (out.case_default) return *c.case_default;
    Optional<Ident> ident = c.case_ident;
    if (ro.ro_root_case_mode != RootCaseMode::NotRootCase) ident = ro.ro_fun_case.symb_name;
    return neverMatchingCase(ident, arena);
  }
  return case_node(arena, std::move(out));
}

const Expression* transform_case(const Expression* node, const Case& c, const ReadOnlyTI& ro, TransformInfo& ti) {
  if (!ro.ro_fusion() || c.case_info_ptr.isNil()) return transform_case_parts(node, c, ro, ti);
  // A copy: the heap may grow while the case is transformed.
  const ExprInfo info = ti.ti_symbol_heap.readPtr(c.case_info_ptr);
  const Expression* result = CaseTransform(ro, ti).with_info(node, info, c);
  update_active_case_info(c.case_info_ptr, ti.ti_symbol_heap);
  return removeNeverMatchingSubcases(result, ro, ti.ti_arena);
}

}  // namespace ovc
