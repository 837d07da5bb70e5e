// Lifting of local functions, and the transformation of the members of a
// group.

#include <cstddef>
#include <string>
#include <utility>

#include "core/arena_parts.h"
#include "transform/counted_bodies.h"
#include "transform/expression_rebuilder.h"
#include "transform/transform.h"

namespace ovc {

namespace {

// v entered into a list kept in descending order of level: behind the
// variables of its level or above, unless the list holds it already.
bool newFreeVariable(const FreeVar& v, std::vector<FreeVar>& list) {
  size_t at = 0;
  for (; at < list.size(); ++at) {
    const FreeVar& w = list[at];
    if (w.fv_level() == v.fv_level() && w.fv_info_ptr.sameCell(v.fv_info_ptr)) return false;
    if (w.fv_level() < v.fv_level()) break;
  }
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), v);
  return true;
}

// The free variables of a callee that are bound outside a caller defined at
// level, added to the caller's; added tells whether one was new.
void add_free_global_variables(int32_t level, std::span<const FreeVar> callee, std::vector<FreeVar>& free_vars,
                               bool& added) {
  auto first = callee.begin();
  while (first != callee.end() && first->fv_level() > level) ++first;
  if (first == callee.end()) return;
  if (free_vars.empty()) {
    free_vars.assign(first, callee.end());
    added = true;
    return;
  }
  for (auto v = first; v != callee.end(); ++v) added = newFreeVariable(*v, free_vars) || added;
}

struct LiftStateX {
  std::vector<FunDef>& lsx_fun_defs;
  std::vector<std::vector<FunDef>>& lsx_macro_defs;
  int32_t lsx_main_module;
};

struct LiftState {
  VarHeap& lst_var_heap;
  LiftStateX lst_defs;
  ExpressionHeap& lst_expr_heap;
  Arena& lst_arena;
};

FunDef& at_index(const FunctionOrMacroIndex& index, LiftStateX& defs) {
  return definition_at(index, defs.lsx_fun_defs, defs.lsx_macro_defs);
}

// The callee of a call, or none for a call of another module's function.
FunDef* callee_of(const FunctionCall& call, LiftStateX& defs) {
  if (const auto* f = std::get_if<FunCall>(&call)) return &at_index(FunctionOrOviMacroIndex{f->index}, defs);
  if (const auto* m = std::get_if<MacroCall>(&call)) return &at_index(OvdMacroIndex{m->module, m->index}, defs);
  return nullptr;
}

// See Note [One rebuilding for the walks over bodies].
constexpr RebuildPolicy kLiftingPolicy{
    .shares_unchanged = false, .value_before_selections = false, .walks_decons = true};

class Lifter : public ExpressionRebuilder<Lifter, kLiftingPolicy> {
 public:
  explicit Lifter(LiftState& ls) : ExpressionRebuilder(ls.lst_arena), ls_(ls) {}

  const Expression* lift(const Expression* e) { return walk(e); }

 private:
  friend ExpressionRebuilder;
  using ExpressionRebuilder::at;

  // A use of a variable: the new argument while its function is lifted, the
  // variable itself otherwise.
  const Expression* use(const FreeVar& v) {
    VarInfoPtr p = v.fv_info_ptr;
    if (const auto* lifted = std::get_if<VI_LiftedVariable>(&ls_.lst_var_heap.readPtr(p))) p = lifted->var;
    return make(Var{BoundVar{v.fv_name, p, ls_.lst_expr_heap.newPtr(ExprInfo(EI_Empty{}))}});
  }

  const Expression* at(const Expression*, const FreeVar& v) { return use(v); }

  const Expression* at(const Expression*, const App& a) {
    App out = a;
    bool changed = false;
    map_all(out.app_args, changed);
    const FunDef* callee = nullptr;
    LiftStateX& defs = ls_.lst_defs;
    std::visit(overloaded{
                   [&](const SK_Function& k) {
                     if (k.global.glob_module == defs.lsx_main_module)
                       callee = &at_index(FunctionOrOviMacroIndex{k.global.glob_object}, defs);
                   },
                   [&](const SK_LocalMacroFunction& k) { callee = &at_index(FunctionOrOviMacroIndex{k.index}, defs); },
                   [&](const SK_LocalOvdMacroFunction& k) {
                     callee = &at_index(OvdMacroIndex{k.global.glob_module, k.global.glob_object}, defs);
                   },
                   [&](const auto&) {},
               },
               a.app_symbol.symb_kind);
    if (callee != nullptr && !callee->fun_info.fi_free_vars.empty()) {
      const auto& free_vars = callee->fun_info.fi_free_vars;
      std::vector<const Expression*> extra;
      for (auto v = free_vars.rbegin(); v != free_vars.rend(); ++v) extra.push_back(use(*v));
      extra.insert(extra.end(), out.app_args.begin(), out.app_args.end());
      out.app_args = args(extra);
    }
    return make(std::move(out));
  }

  LiftState& ls_;
};

PartitioningFunction& partitioning_body(FunDef& def, const char* where) {
  auto* body = std::get_if<PartitioningFunction>(&def.fun_body);
  if (body == nullptr) internal_error(std::string(where) + ": a member whose body is not being partitioned");
  return *body;
}

void lift_member(const FunctionOrMacroIndex& member, LiftState& ls) {
  FunDef& def = at_index(member, ls.lst_defs);
  PartitioningFunction body = partitioning_body(def, "lift_member");
  const std::vector<FreeVar> free_vars = def.fun_info.fi_free_vars.vec();
  std::vector<FreeVar> args;
  for (auto v = free_vars.rbegin(); v != free_vars.rend(); ++v) {
    const VarInfoPtr fresh = ls.lst_var_heap.newPtr(VarInfo(VI_Empty{}));
    ls.lst_var_heap.writePtr(v->fv_info_ptr, VarInfo(VI_LiftedVariable{fresh}));
    args.push_back(FreeVar{v->fv_def_level, v->fv_name, fresh, v->fv_count});
  }
  args.insert(args.end(), body.body.cb_first.begin(), body.body.cb_first.end());
  Lifter lifter(ls);
  body.body.cb_second = changed_copy(ls.lst_arena, body.body.cb_second,
                                     [&](size_t, CheckedAlternative& a) { a.ca_first = lifter.lift(a.ca_first); });
  for (const FreeVar& v : free_vars) ls.lst_var_heap.writePtr(v.fv_info_ptr, VarInfo(VI_Empty{}));
  body.body.cb_first = std::move(args);
  FunDef& stored = at_index(member, ls.lst_defs);
  stored.fun_body = std::move(body);
  stored.fun_lifted_count() = static_cast<int32_t>(free_vars.size());
}

int32_t group_of(const FunDef& def) { return without_unfolding_mark(def.fun_info.fi_group_index); }

}  // namespace

void lift_group(const std::vector<FunctionOrMacroIndex>& members, int32_t group_number, int32_t main_module,
                std::vector<FunDef>& fun_defs, std::vector<std::vector<FunDef>>& macro_defs, VarHeap& var_heap,
                ExpressionHeap& expression_heap, Arena& arena) {
  LiftState ls{var_heap, LiftStateX{fun_defs, macro_defs, main_module}, expression_heap, arena};
  bool contains_free_vars = false;
  bool called_lifted = false;
  // The calls to other groups, whose free variables are final.
  for (const FunctionOrMacroIndex& member : members) {
    FunDef& def = at_index(member, ls.lst_defs);
    // Made when a callee brings free variables, which few do.
    Optional<std::vector<FreeVar>> free_vars;
    for (const FunctionCall& call : def.fun_info.fi_calls) {
      const FunDef* callee = callee_of(call, ls.lst_defs);
      if (callee == nullptr || group_of(*callee) == group_number || callee->fun_info.fi_free_vars.empty()) continue;
      if (!free_vars) free_vars = def.fun_info.fi_free_vars.vec();
      bool added = false;
      add_free_global_variables(def.fun_info.fi_def_level, callee->fun_info.fi_free_vars, *free_vars, added);
      called_lifted = true;
    }
    if (free_vars) def.fun_info.fi_free_vars = *free_vars;
    contains_free_vars = contains_free_vars || !def.fun_info.fi_free_vars.empty();
  }
  // The calls inside the group, until the free variables settle.
  if (contains_free_vars) {
    for (bool changed = true; changed;) {
      changed = false;
      for (const FunctionOrMacroIndex& member : members) {
        FunDef& def = at_index(member, ls.lst_defs);
        // A copy: the member may call itself, and then reads its own list.
        std::vector<FreeVar> free_vars = def.fun_info.fi_free_vars.vec();
        for (const FunctionCall& call : def.fun_info.fi_calls) {
          const FunDef* callee = callee_of(call, ls.lst_defs);
          if (callee == nullptr || group_of(*callee) != group_number) continue;
          add_free_global_variables(def.fun_info.fi_def_level, callee->fun_info.fi_free_vars, free_vars, changed);
        }
        def.fun_info.fi_free_vars = std::move(free_vars);
      }
    }
  }
  if (contains_free_vars || called_lifted)
    for (const FunctionOrMacroIndex& member : members) lift_member(member, ls);
}

void transform_group_member(const FunctionOrMacroIndex& member, const PredefSymbolsForTransform& pst,
                            ExpansionState& es) {
  FunDef& def = definition_at(member, es.es_fun_defs, es.es_macro_defs);
  set_error_admin(newPosition(def.fun_symb, def.fun_pos), es.es_error);
  // The body is taken, not copied: the expanded one replaces it below, and
  // the expansion reads only bodies already transformed, never one still
  // being partitioned.
  CheckedBody body = std::move(partitioning_body(def, "transform_group_member").body);
  // So are its calls: the expanded body brings its own, and no expansion
  // reads those of a member still being partitioned.
  CompactVector<FunctionCall> calls = std::move(def.fun_info.fi_calls);
  // See Note [Bodies the expansion passes over].
  const bool walk = (def.fun_info.fi_flags() & kFunBodyWithoutExpansion) == 0;
  def.fun_info.fi_flags() &= ~kFunBodyWithoutExpansion;
  ExpandedBody expanded = expand_macros_in_body(std::move(calls), std::move(body), pst, es, walk);
  // See Note [A body counted by the macro grouping, left as it was] in
  // partition.cpp.
  int32_t settled = -1;
  if (es.es_counted_bodies != nullptr) {
    if (const auto* f = std::get_if<FunctionOrOviMacroIndex>(&member)) {
      es.es_counted_bodies->record(static_cast<size_t>(f->index), expanded.args, expanded.rhs, expanded.used_locals);
      // See Note [The grouping's count settles what it keeps] in
      // transform_copy_out.cpp.
      if (expanded.settled) {
        es.es_counted_bodies->settle(static_cast<size_t>(f->index), expanded.rhs);
        settled = f->index;
      }
    }
  }
  // The expansion may have grown the function array.
  store_expanded_body(definition_at(member, es.es_fun_defs, es.es_macro_defs), std::move(expanded));
  // See Note [The checked bodies in parts that go one by one] in
  // core/arena_parts.h: nothing reads the checked body any more.
  if (settled >= 0 && es.es_checked_parts != nullptr) es.es_checked_parts->done(settled);
}

void transform_group_members(const std::vector<FunctionOrMacroIndex>& members, const PredefSymbolsForTransform& pst,
                             ExpansionState& es) {
  for (const FunctionOrMacroIndex& member : members) transform_group_member(member, pst, es);
}

}  // namespace ovc
