// Type inference: the temporary types of a function's dynamics, with the
// type-code contexts that make the packed value's type known at run time,
// and the quantified variables and class contexts they are built from.

#include <utility>
#include <vector>

#include "core/general.h"
#include "typing/type_records.h"

namespace ovc {

// Rewrites each dynamic's record in the expression heap into a temporary form that holds its fresh
// type, its class contexts, a new call pointer and a symbol. Type variables are first bound in the
// shared type-variable heap, then the written type is copied under those bindings, and the
// contexts are built from the same bindings. Nested dynamics follow their enclosing one, so they
// see the global variables it bound. A separate walk empties the global variables' bindings, and
// it has to run while the records still have their original form.
std::vector<int32_t> fresh_quantified_type_vars(const std::vector<TypeVar>& vars, TypeVarHeap& th_vars,
                                                int32_t& next_type_var, Arena& arena) {
  std::vector<int32_t> numbers;
  numbers.reserve(vars.size());
  for (const TypeVar& v : vars) {
    const int32_t n = next_type_var++;
    th_vars.writePtr(v.tv_info_ptr, TypeVarInfo(TVI_Type{arena.make<Type>(TempQV{n})}));
    numbers.push_back(n);
  }
  return numbers;
}

// The variable must already be bound to a type, otherwise this stops. The context refers to that
// same type node, so it speaks of the very variable used in the copied type, and it gets an empty
// dictionary variable of its own.
TypeContext class_context_of_type_var(const Global<DefinedSymbol>& type_class, const TypeVar& v, VarHeap& var_heap,
                                      const TypeVarHeap& th_vars) {
  const auto* bound = std::get_if<TVI_Type>(&th_vars.readPtr(v.tv_info_ptr));
  if (bound == nullptr) rule_does_not_match("_match1", "type");
  TCClass c;
  static_cast<Global<DefinedSymbol>&>(c) = type_class;
  return TypeContext{TypeContextClass(c), {bound->type}, var_heap.newPtr(VarInfo(VI_Empty{}))};
}

// Contexts come out in the order of `vars`, one for each entry; an empty list gives no contexts.
std::vector<TypeContext> class_contexts_of_type_vars(const Global<DefinedSymbol>& type_class,
                                                     const std::vector<TypeVar>& vars, VarHeap& var_heap,
                                                     const TypeVarHeap& th_vars) {
  std::vector<TypeContext> contexts;
  contexts.reserve(vars.size());
  for (const TypeVar& v : vars) contexts.push_back(class_context_of_type_var(type_class, v, var_heap, th_vars));
  return contexts;
}

namespace {

// A global variable already bound (by the function's written type, or by
// an earlier dynamic of the same function) keeps its binding, so that all
// of them agree on it.
void bind_dynamic_global_variables(const std::vector<TypeVar>& vars, TypeState& ts, Arena& arena) {
  for (const TypeVar& v : vars) {
    // Overwriting an existing binding would split one variable into two unrelated temporaries.
    // With the counter at 5 and variables a (bound) and b (empty), a stays as it is, b becomes
    // TempV 5 and the counter moves to 6.
    if (!std::holds_alternative<TVI_Empty>(ts.ts_type_heaps.th_vars.readPtr(v.tv_info_ptr))) continue;
    const int32_t n = ts.ts_next_type_var++;
    ts.ts_type_heaps.th_vars.writePtr(v.tv_info_ptr, TypeVarInfo(TVI_Type{arena.make<Type>(TempV{n})}));
  }
}

Global<DefinedSymbol> type_code_class(const PredefinedSymbols& predef_symbols, const PredefinedIdents& idents) {
  const PredefinedSymbol& tc = predef_symbols[PD_TCClass];
  return Global<DefinedSymbol>{DefinedSymbol{idents[PD_TCClass], 1, tc.pds_def}, tc.pds_module};
}

struct DynamicContext {
  std::vector<TypeContext> contexts;
  ExprInfoPtr call_ptr;
  SymbIdent symbol;
};

// Reads the bindings of `globals`, so bind_dynamic_global_variables must have run on them first.
DynamicContext type_code_context_of_dynamic(const std::vector<TypeVar>& globals, TypeState& ts,
                                            const PredefinedSymbols& predef_symbols, const PredefinedIdents& idents) {
  DynamicContext dc;
  dc.contexts = class_contexts_of_type_vars(type_code_class(predef_symbols, idents), globals, ts.ts_var_heap,
                                            ts.ts_type_heaps.th_vars);
  dc.call_ptr = ts.ts_expr_heap.newPtr(ExprInfo(EI_Empty{}));
  dc.symbol = SymbIdent{idents[PD_type_code], SymbKind(SK_TypeCode{})};
  return dc;
}

}  // namespace

void type_dynamic(ExprInfoPtr handle, TypeState& ts, const PredefinedSymbols& predef_symbols,
                  const PredefinedIdents& idents, Arena& arena) {
  // A copy, not a reference: the handle is overwritten below while `d` and `p` still point into
  // this value.
  const ExprInfo info = ts.ts_expr_heap.readPtr(handle);
  std::vector<ExprInfoPtr> nested;
  if (const auto* d = std::get_if<EI_Dynamic>(&info)) {
    nested = d->nested;
    if (d->type) {
      const DynamicType& dt = *d->type;
      std::vector<TypeVar> quantified;
      for (const ATypeVar& q : dt.dt_quantified_vars) quantified.push_back(q.atv_variable);
      // Unlike the globals, these are rebound whatever they held before. The numbers are dropped
      // here; only a pattern's record keeps them.
      fresh_quantified_type_vars(quantified, ts.ts_type_heaps.th_vars, ts.ts_next_type_var, arena);
      bind_dynamic_global_variables(dt.dt_global_vars(), ts, arena);
      // Both kinds of variables must be bound by now, because copying a type variable without a
      // type binding stops.
      const AType temp = fresh_copy_atype(dt.dt_type, ts.ts_type_heaps, arena);
      DynamicContext dc = type_code_context_of_dynamic(dt.dt_global_vars(), ts, predef_symbols, idents);
      ts.ts_expr_heap.writePtr(handle, ExprInfo(EI_TempDynamicType{EI_TempDynamicTypeFields{
                                                    d->type, nested, temp, std::move(dc.contexts), dc.call_ptr,
                                                    std::move(dc.symbol)}}));
    } else {
      // A dynamic without a written type packs its value at the value's own
      // type, found by overloading resolution of the type-code member.
      const Type* v = arena.make<Type>(TempV{ts.ts_next_type_var++});
      TCClass c;
      static_cast<Global<DefinedSymbol>&>(c) = type_code_class(predef_symbols, idents);
      // The single context is on the fresh variable that also serves as the packed type, so
      // resolving the context settles the type code for that value.
      std::vector<TypeContext> contexts{
          TypeContext{TypeContextClass(c), {v}, ts.ts_var_heap.newPtr(VarInfo(VI_Empty{}))}};
      const ExprInfoPtr call_ptr = ts.ts_expr_heap.newPtr(ExprInfo(EI_Empty{}));
      const PredefinedSymbol& member = predef_symbols[PD_type_code];
      // Here the symbol is the overloaded member itself, whereas a dynamic with a written type
      // gets SK_TypeCode.
      SymbIdent symbol{idents[PD_type_code],
                       SymbKind(SK_OverloadedFunction{Global<int32_t>{member.pds_def, member.pds_module}})};
      ts.ts_expr_heap.writePtr(handle, ExprInfo(EI_TempDynamicType{EI_TempDynamicTypeFields{
                                                    No, nested, AType{TypeAttribute(TA_Multi{}), v},
                                                    std::move(contexts), call_ptr, std::move(symbol)}}));
    }
  } else if (const auto* p = std::get_if<EI_DynamicTypeWithVars>(&info)) {
    nested = p->nested;
    const DynamicType& dt = *p->type;
    // These are the pattern's own variables, separate from the type's quantified ones. With the
    // counter at 7, two of them get TempQV 7 and 8, and the record keeps both numbers in that
    // order.
    std::vector<int32_t> numbers =
        fresh_quantified_type_vars(p->vars, ts.ts_type_heaps.th_vars, ts.ts_next_type_var, arena);
    bind_dynamic_global_variables(dt.dt_global_vars(), ts, arena);
    // The quantifier of a pattern's type stays: the copy quantifies its own
    // variables.
    AType written = dt.dt_type;
    // Copying the TFA node binds its variables to themselves and empties them afterwards; without
    // the wrapper they would reach the copy unbound.
    if (!dt.dt_quantified_vars.empty())
      written.at_type = arena.make<Type>(TFA{dt.dt_quantified_vars, dt.dt_type.at_type});
    const AType temp = fresh_copy_atype(written, ts.ts_type_heaps, arena);
    DynamicContext dc = type_code_context_of_dynamic(dt.dt_global_vars(), ts, predef_symbols, idents);
    ts.ts_expr_heap.writePtr(handle, ExprInfo(EI_TempDynamicPattern{EI_TempDynamicPatternFields{
                                                    p->vars, dt, nested, std::move(numbers), temp,
                                                    std::move(dc.contexts), dc.call_ptr, std::move(dc.symbol)}}));
  } else if (std::holds_alternative<EI_UnmarkedDynamic>(info)) {
    // The record stays as it is, and there is nothing nested to visit.
    return;
  } else {
    rule_does_not_match("type_dynamic", "type");
  }
  type_dynamics(nested, ts, predef_symbols, idents, arena);
}

void type_dynamics(std::span<const ExprInfoPtr> handles, TypeState& ts, const PredefinedSymbols& predef_symbols,
                   const PredefinedIdents& idents, Arena& arena) {
  for (ExprInfoPtr h : handles) type_dynamic(h, ts, predef_symbols, idents, arena);
}

// Accepts only the forms type_dynamic reads, so it stops on a record that type_dynamic has already
// rewritten.
void reset_dynamic_global_variables(std::span<const ExprInfoPtr> handles, TypeVarHeap& th_vars,
                                    const ExpressionHeap& expr_heap) {
  auto reset = [&](const DynamicType& dt) {
    // Quantified variables are left out, since typing a dynamic binds them anew regardless. A
    // variable shared with the function's written type loses that binding too, so the reset
    // belongs before such bindings are made.
    for (const TypeVar& v : dt.dt_global_vars()) th_vars.writePtr(v.tv_info_ptr, TypeVarInfo(TVI_Empty{}));
  };
  for (ExprInfoPtr h : handles) {
    // A reference is enough here, as only the type-variable heap is written during the walk.
    const ExprInfo& info = expr_heap.readPtr(h);
    if (const auto* d = std::get_if<EI_Dynamic>(&info)) {
      if (d->type) reset(*d->type);
      reset_dynamic_global_variables(d->nested, th_vars, expr_heap);
    } else if (const auto* p = std::get_if<EI_DynamicTypeWithVars>(&info)) {
      reset(*p->type);
      reset_dynamic_global_variables(p->nested, th_vars, expr_heap);
    } else if (!std::holds_alternative<EI_UnmarkedDynamic>(info)) {
      rule_does_not_match("reset_dynamic_global_variables", "type");
    }
  }
}

}  // namespace ovc
