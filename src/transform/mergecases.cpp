#include "transform/mergecases.h"

#include <algorithm>
#include <utility>

#include "core/StdCompare.h"
#include "transform/expression_rebuilder.h"
#include "transform/transform.h"

namespace ovc {

namespace {

// The module of the list types and constructors, and the places of the
// overloaded list constructors among its constructors (a constructor's
// index there is its predefined index less that of _Cons).
constexpr int32_t kPredefinedModule = 1;
constexpr int32_t kOverloadedConsIndex = PD_OverloadedConsSymbol - PD_ConsSymbol;
constexpr int32_t kOverloadedNilIndex = PD_OverloadedNilSymbol - PD_ConsSymbol;

struct ListConstructors {
  int32_t cons;
  int32_t nil;
};

// The cons and nil of the predefined list types that overloaded list
// alternatives can be merged with: lazy, head strict, tail strict, both.
Optional<ListConstructors> constructors_of_list_type(const Global<int32_t>& type) {
  if (type.glob_module != kPredefinedModule) return No;
  switch (type.glob_object) {
    case 1:
      return ListConstructors{PD_ConsSymbol, PD_NilSymbol};
    case 2:
      return ListConstructors{PD_StrictConsSymbol, PD_StrictNilSymbol};
    case 4:
      return ListConstructors{PD_TailStrictConsSymbol, PD_TailStrictNilSymbol};
    case 5:
      return ListConstructors{PD_StrictTailStrictConsSymbol, PD_StrictTailStrictNilSymbol};
    default:
      return No;
  }
}

constexpr ListConstructors kUnboxedList{PD_UnboxedConsSymbol, PD_UnboxedNilSymbol};
constexpr ListConstructors kUnboxedTailStrictList{PD_UnboxedTailStrictConsSymbol, PD_UnboxedTailStrictNilSymbol};

size_t alternative_count(const CasePatterns& alternatives) {
  return std::visit(overloaded{
                        [](const AlgebraicPatterns& p) { return p.patterns.size(); },
                        [](const BasicPatterns& p) { return p.patterns.size(); },
                        [](const OverloadedListPatterns& p) { return p.patterns.size(); },
                        [](const DynamicPatterns& p) { return p.patterns.size(); },
                        [](const NoPattern&) { return size_t{0}; },
                    },
                    alternatives);
}

// Each alternative's right-hand side given to the function to rewrite with
// its place among the alternatives. A case without alternatives has no
// place to push into.
template <class Rewrite>
CasePatterns map_rhss(CasePatterns alternatives, Rewrite rewrite) {
  if (std::holds_alternative<NoPattern>(alternatives))
    internal_error("mergecases: a case without alternatives pushed into");
  const size_t n = alternative_count(alternatives);
  size_t i = 0;
  for_each_alternative(alternatives, [&](auto& a) { rhs_of(a) = rewrite(rhs_of(a), i++, n); });
  return alternatives;
}

// The single right-hand side of a case of one algebraic, basic or
// overloaded list alternative; null for any other case.
const Expression* single_rhs(const Case& c) {
  if (c.case_default) return nullptr;
  if (const auto* p = std::get_if<AlgebraicPatterns>(&c.case_guards))
    return p->patterns.size() == 1 ? p->patterns[0].ap_expr : nullptr;
  if (const auto* p = std::get_if<BasicPatterns>(&c.case_guards))
    return p->patterns.size() == 1 ? p->patterns[0].bp_expr : nullptr;
  if (const auto* p = std::get_if<OverloadedListPatterns>(&c.case_guards))
    return p->patterns.size() == 1 ? p->patterns[0].ap_expr : nullptr;
  return nullptr;
}

class Merger {
 public:
  explicit Merger(MergeState& ms) : ms_(ms) {}

  // first merged with the alternatives of rest from the one at from on.
  //
  // Note [Merging without a frame per alternative]
  // Each rule either gives the result, goes on with the merged case, or goes
  // on with an inner expression (a let's body, a case's default) whose
  // merge it then puts back in place. The merge goes on in a loop and keeps
  // the places to put back on a list of its own, filled in from the
  // innermost outwards at the end: alternatives that become each other's
  // defaults nest as deeply as there are alternatives, and a machine frame
  // for each would run out of stack for a function of some thousands of
  // guarded alternatives.
  AlternativeRhs merge(AlternativeRhs first, const std::vector<AlternativeRhs>& rest, size_t from) {
    struct PutBack {
      const Expression* outer;  // a Let or a Case
      Position position;
    };
    std::vector<PutBack> put_back;
    AlternativeRhs result = first;
    for (;;) {
      if (from == rest.size()) {
        result = first;
        break;
      }
      const Expression* e = first.first;
      if (const auto* let = std::get_if<Let>(e)) {
        put_back.push_back(PutBack{e, first.second});
        first = AlternativeRhs{let->let_expr, NoPos{}};
        continue;
      }
      const auto* c = std::get_if<Case>(e);
      if (c == nullptr || c->case_explicit()) {
        report_warning("", " alternative will never match", ms_.ms_error);
        result = first;
        break;
      }
      const auto* scrutinee = std::get_if<Var>(c->case_expr);
      if (scrutinee != nullptr && !c->case_default) {
        Optional<Case> found = find_case_on_variable(scrutinee->var_info_ptr, rest[from].first, ms_);
        if (found) {
          Case merged = *c;
          merged.case_guards = merge_case_patterns(c->case_guards, found->case_guards);
          merged.case_default = found->case_default;
          merged.case_ident = found->case_ident;
          merged.case_explicit() = found->case_explicit();
          first = AlternativeRhs{make(std::move(merged)), NoPos{}};
          ++from;
          continue;
        }
      }
      put_back.push_back(PutBack{e, first.second});
      if (c->case_default) {
        first = AlternativeRhs{*c->case_default, c->case_position};
      } else {
        first = rest[from++];
      }
    }
    for (auto at = put_back.rbegin(); at != put_back.rend(); ++at) {
      if (const auto* let = std::get_if<Let>(at->outer)) {
        Let out = *let;
        out.let_expr = result.first;
        result = AlternativeRhs{make(std::move(out)), at->position};
      } else {
        Case out = std::get<Case>(*at->outer);
        out.case_default = result.first;
        out.case_position = result.second;
        result = AlternativeRhs{make(std::move(out)), at->position};
      }
    }
    return result;
  }

  CasePatterns merge_case_patterns(const CasePatterns& a, const CasePatterns& b) {
    if (const auto* a_alg = std::get_if<AlgebraicPatterns>(&a)) {
      if (const auto* b_alg = std::get_if<AlgebraicPatterns>(&b)) {
        if (a_alg->type.glob_module == b_alg->type.glob_module && a_alg->type.glob_object == b_alg->type.glob_object)
          return AlgebraicPatterns{a_alg->type, merge_algebraic_alternatives(a_alg->patterns, b_alg->patterns)};
      } else if (const auto* b_ol = std::get_if<OverloadedListPatterns>(&b)) {
        Optional<ListConstructors> list = constructors_of_list_type(a_alg->type);
        if (list && std::holds_alternative<OverloadedList>(b_ol->type))
          return AlgebraicPatterns{a_alg->type,
                                   merge_algebraic_alternatives(a_alg->patterns, replaced(b_ol->patterns, *list))};
      }
    } else if (const auto* a_ol = std::get_if<OverloadedListPatterns>(&a)) {
      if (const auto* b_alg = std::get_if<AlgebraicPatterns>(&b)) {
        Optional<ListConstructors> list = constructors_of_list_type(b_alg->type);
        if (list && std::holds_alternative<OverloadedList>(a_ol->type))
          return AlgebraicPatterns{b_alg->type,
                                   merge_algebraic_alternatives(replaced(a_ol->patterns, *list), b_alg->patterns)};
      } else if (const auto* b_ol = std::get_if<OverloadedListPatterns>(&b)) {
        Optional<CasePatterns> merged = merge_overloaded_lists(*a_ol, *b_ol);
        if (merged) return std::move(*merged);
      }
    } else if (const auto* a_basic = std::get_if<BasicPatterns>(&a)) {
      if (const auto* b_basic = std::get_if<BasicPatterns>(&b)) {
        if (equal_constructor(a_basic->type, b_basic->type))
          return BasicPatterns{a_basic->type, merge_basic_alternatives(a_basic->patterns, b_basic->patterns)};
      }
    } else if (const auto* a_dyn = std::get_if<DynamicPatterns>(&a)) {
      if (const auto* b_dyn = std::get_if<DynamicPatterns>(&b)) {
        DynamicPatterns out = *a_dyn;
        out.patterns.insert(out.patterns.end(), b_dyn->patterns.begin(), b_dyn->patterns.end());
        return out;
      }
    }
    report_error("", "incompatible patterns in case", ms_.ms_error);
    return a;
  }

 private:
  const Expression* make(Expression e) { return ms_.ms_arena.make<Expression>(std::move(e)); }

  // Two overloaded list cases: of one list kind, or the overloaded one taken
  // as the unboxed kind of the other; no other pair merges.
  Optional<CasePatterns> merge_overloaded_lists(const OverloadedListPatterns& a, const OverloadedListPatterns& b) {
    const bool a_overloaded = std::holds_alternative<OverloadedList>(a.type);
    const bool b_overloaded = std::holds_alternative<OverloadedList>(b.type);
    if (equal_constructor(a.type, b.type))
      return CasePatterns(
          OverloadedListPatterns{a.type, a.decons, merge_algebraic_alternatives(a.patterns, b.patterns)});
    if (a_overloaded) {
      const ListConstructors list = std::holds_alternative<UnboxedList>(b.type) ? kUnboxedList : kUnboxedTailStrictList;
      return CasePatterns(OverloadedListPatterns{b.type, b.decons,
                                                 merge_algebraic_alternatives(replaced(a.patterns, list), b.patterns)});
    }
    if (b_overloaded) {
      const ListConstructors list = std::holds_alternative<UnboxedList>(a.type) ? kUnboxedList : kUnboxedTailStrictList;
      return CasePatterns(OverloadedListPatterns{a.type, a.decons,
                                                 merge_algebraic_alternatives(a.patterns, replaced(b.patterns, list))});
    }
    return No;
  }

  std::vector<AlgebraicPattern> replaced(const std::vector<AlgebraicPattern>& ps, const ListConstructors& list) {
    std::vector<AlgebraicPattern> out;
    out.reserve(ps.size());
    for (const AlgebraicPattern& p : ps) out.push_back(replace_overloaded_symbol_in_pattern(p, list.cons, list.nil));
    return out;
  }

  AlgebraicPattern replace_overloaded_symbol_in_pattern(AlgebraicPattern p, int32_t cons, int32_t nil) {
    const Global<DefinedSymbol>& c = p.ap_symbol;
    int32_t index = -1;
    if (c.glob_module == kPredefinedModule && c.glob_object.ds_index == kOverloadedConsIndex) index = cons;
    if (c.glob_module == kPredefinedModule && c.glob_object.ds_index == kOverloadedNilIndex) index = nil;
    if (index == -1) internal_error("replace_overloaded_symbol_in_pattern: not an overloaded list constructor");
    p.ap_symbol = Global<DefinedSymbol>{
        DefinedSymbol{ms_.ms_predefined_idents[index], c.glob_object.ds_arity, index - PD_ConsSymbol},
        kPredefinedModule};
    return p;
  }

  const Expression* merge_two(const Expression* earlier, const Expression* later) {
    const std::vector<AlternativeRhs> rest{AlternativeRhs{later, NoPos{}}};
    return merge(AlternativeRhs{earlier, NoPos{}}, rest, 0).first;
  }

  std::vector<AlgebraicPattern> merge_algebraic_alternatives(std::vector<AlgebraicPattern> ps,
                                                             const std::vector<AlgebraicPattern>& qs) {
    for (const AlgebraicPattern& q : qs) {
      auto p = ps.begin();
      while (p != ps.end() && !(p->ap_symbol.glob_module == q.ap_symbol.glob_module &&
                                p->ap_symbol.glob_object.ds_index == q.ap_symbol.glob_object.ds_index))
        ++p;
      if (p == ps.end()) {
        ps.push_back(q);
        continue;
      }
      const Expression* later = q.ap_expr;
      if (!q.ap_vars.empty()) later = rename_pattern_variables(q.ap_vars, q.ap_expr, p->ap_vars, ms_);
      p->ap_expr = merge_two(p->ap_expr, later);
    }
    return ps;
  }

  std::vector<BasicPattern> merge_basic_alternatives(std::vector<BasicPattern> ps,
                                                     const std::vector<BasicPattern>& qs) {
    for (const BasicPattern& q : qs) {
      auto p = ps.begin();
      while (p != ps.end() && !equal_basic_value(p->bp_value, q.bp_value)) ++p;
      if (p == ps.end()) {
        ps.push_back(q);
        continue;
      }
      p->bp_expr = merge_two(p->bp_expr, q.bp_expr);
    }
    return ps;
  }

  MergeState& ms_;
};

// ---------------------------------------------------------------------------
// Pushing expressions into the alternatives of a case found below them

// The outer case O of one alternative with x as that alternative's
// right-hand side.
Case rebuild_with_rhs(const Case& outer, const Expression* x) {
  Case c = outer;
  c.case_guards = map_rhss(outer.case_guards, [&](const Expression*, size_t, size_t) { return x; });
  return c;
}

const Expression* copy_case_with_fresh_info(const Case& outer, const Expression* x, MergeState& ms) {
  Case c = rebuild_with_rhs(outer, x);
  const ExprInfo info = ms.ms_symbol_heap.readPtr(c.case_info_ptr);
  c.case_info_ptr = ms.ms_symbol_heap.newPtr(info);
  return ms.ms_arena.make<Expression>(std::move(c));
}

// The outer case put around the right-hand side of every alternative and
// the default of the found case; only the first alternative's keeps the
// outer case's own information cell.
void push_expression_into_guards(const Case& outer, Case& found, MergeState& ms) {
  if (found.case_default) found.case_default = copy_case_with_fresh_info(outer, *found.case_default, ms);
  found.case_guards = map_rhss(found.case_guards, [&](const Expression* r, size_t i, size_t) {
    if (i == 0) return static_cast<const Expression*>(ms.ms_arena.make<Expression>(rebuild_with_rhs(outer, r)));
    return copy_case_with_fresh_info(outer, r, ms);
  });
}

UnfoldState copier_state(MergeState& ms) {
  return UnfoldState{ms.ms_var_heap, ms.ms_symbol_heap, nullptr, {}, No, ms.ms_arena};
}

// A copy of the let with body e, with new variables and a new information
// cell.
const Expression* copy_let(const Let& let, const Expression* e, MergeState& ms) {
  Let out;
  out.let_strict_binds = let.let_strict_binds;
  for (const LetBind& b : let.let_lazy_binds) {
    FreeVar v = b.lb_dst;
    v.fv_info_ptr = ms.ms_var_heap.newPtr(VarInfo(VI_Empty{}));
    ms.ms_var_heap.writePtr(b.lb_dst.fv_info_ptr, VarInfo(VI_Variable{v.fv_name, v.fv_info_ptr}));
    out.let_lazy_binds.push_back(LetBind{v, nullptr, b.lb_position});
  }
  UnfoldState us = copier_state(ms);
  const UnfoldInfo info{FreeVarMode::RemoveThem};
  for (size_t i = 0; i < let.let_lazy_binds.size(); ++i)
    out.let_lazy_binds[i].lb_src = unfold_expression(let.let_lazy_binds[i].lb_src, info, us);
  out.let_expr = unfold_expression(e, info, us);
  out.let_info_ptr = ms.ms_symbol_heap.newPtr(ExprInfo(EI_Empty{}));
  out.let_position = let.let_position;
  return ms.ms_arena.make<Expression>(std::move(out));
}

bool has_alternatives(const Case& c) { return alternative_count(c.case_guards) > 0; }

}  // namespace

AlternativeRhs merge_alternative_cases(const AlternativeRhs& first, const std::vector<AlternativeRhs>& rest,
                                       MergeState& ms) {
  return Merger(ms).merge(first, rest, 0);
}

VarInfoPtr resolve_alias(VarInfoPtr var, const VarHeap& var_heap) {
  if (const auto* alias = std::get_if<VI_Alias>(&var_heap.readPtr(var))) return alias->var_info_ptr;
  return var;
}

Optional<Case> find_case_on_variable(VarInfoPtr x, const Expression* expr, MergeState& ms) {
  if (const auto* c = std::get_if<Case>(expr)) {
    const auto* w = std::get_if<Var>(c->case_expr);
    if (w == nullptr) return No;
    if (resolve_alias(w->var_info_ptr, ms.ms_var_heap).sameCell(x)) {
      if (!has_alternatives(*c)) return No;
      return *c;
    }
    const Expression* rhs = single_rhs(*c);
    if (rhs == nullptr) return No;
    Optional<Case> found = find_case_on_variable(x, rhs, ms);
    if (!found) return No;
    push_expression_into_guards(*c, *found, ms);
    return found;
  }
  if (const auto* let = std::get_if<Let>(expr)) {
    if (!let->let_strict_binds.empty()) return No;
    for (const LetBind& b : let->let_lazy_binds)
      if (const auto* v = std::get_if<Var>(b.lb_src))
        ms.ms_var_heap.writePtr(b.lb_dst.fv_info_ptr, VarInfo(VI_Alias{static_cast<const BoundVar&>(*v)}));
    Optional<Case> found = find_case_on_variable(x, let->let_expr, ms);
    if (!found) return No;
    found->case_guards = push_let_expression_into_guards(*let, found->case_guards, ms);
    return found;
  }
  return No;
}

const Expression* rename_pattern_variables(const std::vector<FreeVar>& later_vars, const Expression* rhs,
                                           const std::vector<FreeVar>& earlier_vars, MergeState& ms) {
  // build_aliases: both lists have the arity of the one constructor.
  const size_t n = std::min(later_vars.size(), earlier_vars.size());
  for (size_t i = 0; i < n; ++i)
    ms.ms_var_heap.writePtr(later_vars[i].fv_info_ptr,
                            VarInfo(VI_Variable{earlier_vars[i].fv_name, earlier_vars[i].fv_info_ptr}));
  UnfoldState us = copier_state(ms);
  return unfold_expression(rhs, UnfoldInfo{FreeVarMode::RemoveThem}, us);
}

CasePatterns push_let_expression_into_guards(const Let& let, const CasePatterns& alternatives, MergeState& ms) {
  return map_rhss(alternatives, [&](const Expression* r, size_t i, size_t n) -> const Expression* {
    if (i + 1 < n) return copy_let(let, r, ms);
    Let last = let;
    last.let_expr = r;
    return ms.ms_arena.make<Expression>(std::move(last));
  });
}

}  // namespace ovc
