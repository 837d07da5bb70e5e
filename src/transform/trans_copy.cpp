// The copy of a dictionary application's arguments with fresh variables.

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/deepstack.h"
#include "transform/trans.h"
#include "transform/trans_generate.h"

namespace ovc {

// Note [Fresh variables for a dictionary's arguments]
// A dictionary application that becomes a class producer keeps its
// arguments, copied, inside the producer, and the fused function takes the
// free variables of those arguments as parameters. So every free variable
// of the copy is replaced by a fresh one (the cell of the old one holds
// VI_Forward to it while the copy runs), and the consumer application
// passes the old ones instead. The variables a let inside the arguments
// binds are renewed too, but are no parameters. Every variable met carries
// fusion's extension with its type, which the fresh variable takes over;
// only the wrapped info is changed, so the type survives.

ExtendedVarInfo readExtendedVarInfo(VarInfoPtr ptr, const VarHeap& var_heap) {
  const auto* e = std::get_if<VI_Extended>(&var_heap.readPtr(ptr));
  if (e == nullptr) internal_error_on_stderr("sanity check 'readExtendedVarInfo' failed in module trans.\n");
  return e->extension;
}

namespace {

const Type* type_of_extension(const ExtendedVarInfo& extension) {
  return std::get<EVI_VarType>(extension).at_type;
}

// A fresh variable of the same identifier whose cell holds the old one's
// extension around VI_Empty; the old cell forwards to it.
BoundVar fresh_variable(const Ident& ident, VarInfoPtr old_ptr, const ExtendedVarInfo& extension,
                        MapExprState& state) {
  const VarInfoPtr new_ptr =
      state.ms_var_heap.newPtr(VarInfo(VI_Extended{extension, Shared<VarInfo>(VarInfo(VI_Empty{}))}));
  BoundVar fresh{Ident{ident.id_name, ident.id_info}, new_ptr, ExprInfoPtr()};
  write_var_info_keeping_extension(old_ptr, VarInfo(VI_Forward{fresh}), state.ms_var_heap);
  return fresh;
}

void reset_variable(VarInfoPtr ptr, VarHeap& var_heap) {
  write_var_info_keeping_extension(ptr, VarInfo(VI_Empty{}), var_heap);
}

const Expression* map_var(const Expression* e, const Var& v, MapExprState& state) {
  const auto* extended = std::get_if<VI_Extended>(&state.ms_var_heap.readPtr(v.var_info_ptr));
  if (extended == nullptr) internal_error_on_stderr("map_expr in module trans does not match\n");
  if (const auto* forward = std::get_if<VI_Forward>(&*extended->info))
    return state.ms_arena.make<Expression>(Var{BoundVar(*forward)});
  (void)e;
  const ExtendedVarInfo extension = extended->extension;
  const BoundVar fresh = fresh_variable(v.var_ident, v.var_info_ptr, extension, state);
  state.ms_new_vars.emplace_back(fresh, type_of_extension(extension));
  state.ms_old_vars.push_back(BoundVar(v));
  return state.ms_arena.make<Expression>(Var{fresh});
}

LetBinds copy_binds(const LetBinds& binds, const std::vector<FreeVar>& fresh, MapExprState& state) {
  std::vector<LetBind> out;
  out.reserve(binds.size());
  for (size_t i = 0; i < binds.size() && i < fresh.size(); ++i)
    out.push_back(LetBind{fresh[i], map_expr_st(binds[i].lb_src, state), binds[i].lb_position});
  return LetBinds(state.ms_arena, out);
}

std::vector<FreeVar> fresh_let_variables(const LetBinds& binds, MapExprState& state) {
  std::vector<FreeVar> fresh;
  fresh.reserve(binds.size());
  for (const LetBind& b : binds) {
    const ExtendedVarInfo extension = readExtendedVarInfo(b.lb_dst.fv_info_ptr, state.ms_var_heap);
    const BoundVar v = fresh_variable(b.lb_dst.fv_name, b.lb_dst.fv_info_ptr, extension, state);
    FreeVar fv = b.lb_dst;
    fv.fv_info_ptr = v.var_info_ptr;
    fresh.push_back(fv);
  }
  return fresh;
}

const Expression* map_let(const Let& l, MapExprState& state) {
  const std::vector<FreeVar> fresh_lazy = fresh_let_variables(l.let_lazy_binds, state);
  const std::vector<FreeVar> fresh_strict = fresh_let_variables(l.let_strict_binds, state);
  const LetBinds lazy = copy_binds(l.let_lazy_binds, fresh_lazy, state);
  const LetBinds strict = copy_binds(l.let_strict_binds, fresh_strict, state);
  const Expression* body = map_expr_st(l.let_expr, state);
  for (const LetBind& b : l.let_lazy_binds) reset_variable(b.lb_dst.fv_info_ptr, state.ms_var_heap);
  for (const LetBind& b : l.let_strict_binds) reset_variable(b.lb_dst.fv_info_ptr, state.ms_var_heap);
  return state.ms_arena.make<Expression>(Let{strict, lazy, body, l.let_info_ptr, l.let_position});
}

}  // namespace

const Expression* map_expr_st(const Expression* e, MapExprState& state) {
  return with_stack_room([&]() -> const Expression* {
    if (const auto* v = std::get_if<Var>(e)) return map_var(e, *v, state);
    if (const auto* a = std::get_if<App>(e)) {
      std::vector<const Expression*> args = map_expr_list_st(a->app_args, state);
      return state.ms_arena.make<Expression>(App{a->app_symbol, ExprArgs(state.ms_arena, args), a->app_info_ptr});
    }
    if (const auto* l = std::get_if<Let>(e)) return map_let(*l, state);
    if (const auto* s = std::get_if<ExprSelection>(e)) {
      const Expression* copied = map_expr_st(s->expr, state);
      return state.ms_arena.make<Expression>(ExprSelection{s->kind, copied, s->selections});
    }
    if (std::holds_alternative<BasicExpr>(*e)) return e;
    if (std::holds_alternative<ExprApp>(*e))
      internal_error_on_stderr("trans: map_expr_st (expr @ exprs) not implemented\n");
    if (std::holds_alternative<TupleSelect>(*e))
      internal_error_on_stderr("trans: map_expr_st (TupleSelect ds n expr) not implemented\n");
    if (std::holds_alternative<DynamicExpr>(*e))
      internal_error_on_stderr("trans: map_expr_st (DynamicExpr dyn_expr) not implemented\n");
    internal_error_on_stderr("trans: map_expr_st does not match !!!!!!!!!!!!\n");
  });
}

std::vector<const Expression*> map_expr_list_st(std::span<const Expression* const> es, MapExprState& state) {
  std::vector<const Expression*> out;
  out.reserve(es.size());
  for (const Expression* e : es) out.push_back(map_expr_st(e, state));
  return out;
}

CopiedExpressions copy_expressions_with_fresh_variables(std::span<const Expression* const> es, VarHeap& var_heap,
                                                        Arena& arena) {
  MapExprState state{{}, {}, var_heap, arena};
  CopiedExpressions out;
  out.exprs = map_expr_list_st(es, state);
  for (const BoundVar& v : state.ms_old_vars) reset_variable(v.var_info_ptr, var_heap);
  // The state keeps the newest at the back; the lists are read newest first.
  out.new_vars.assign(state.ms_new_vars.rbegin(), state.ms_new_vars.rend());
  out.old_vars.assign(state.ms_old_vars.rbegin(), state.ms_old_vars.rend());
  return out;
}

namespace {

// Whether every variable of the expressions carries its type, the forms
// the copy handles only. See Note [Dictionaries whose variables have no
// type].
bool all_variables_typed(const Expression* e, const VarHeap& var_heap) {
  return with_stack_room([&]() -> bool {
    if (const auto* v = std::get_if<Var>(e)) return std::holds_alternative<VI_Extended>(var_heap.readPtr(v->var_info_ptr));
    if (const auto* a = std::get_if<App>(e)) {
      for (const Expression* arg : a->app_args)
        if (!all_variables_typed(arg, var_heap)) return false;
      return true;
    }
    if (const auto* l = std::get_if<Let>(e)) {
      for (const LetBinds* binds : {&l->let_lazy_binds, &l->let_strict_binds})
        for (const LetBind& b : *binds)
          if (!std::holds_alternative<VI_Extended>(var_heap.readPtr(b.lb_dst.fv_info_ptr)) ||
              !all_variables_typed(b.lb_src, var_heap))
            return false;
      return all_variables_typed(l->let_expr, var_heap);
    }
    if (const auto* s = std::get_if<ExprSelection>(e)) return all_variables_typed(s->expr, var_heap);
    return std::holds_alternative<BasicExpr>(*e);
  });
}

}  // namespace

// Note [Dictionaries whose variables have no type]
// The fresh variables of a class producer become arguments of the fused
// function and need the types of the variables they replace. A dictionary
// application in which a variable has no type recorded, or which holds a
// form the copy does not handle, is no class producer: it stays an
// argument as it is.
std::optional<CopiedExpressions> copy_dictionary_arguments(ExprArgsView es, VarHeap& var_heap, Arena& arena) {
  for (const Expression* e : es)
    if (!all_variables_typed(e, var_heap)) return std::nullopt;
  return copy_expressions_with_fresh_variables(es, var_heap, arena);
}

}  // namespace ovc
