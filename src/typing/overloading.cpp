// Overloading resolution: the solver that settles every overloaded
// application of a component at once.

#include "typing/overloading.h"

#include <algorithm>

#include "core/general.h"
#include "core/StdCompare.h"
#include "core/syntax_print.h"
#include "typing/generics1.h"

namespace ovc {

namespace {

bool context_is_member(const TypeContext& tc, const std::vector<TypeContext>& list) {
  for (const TypeContext& c : list)
    if (equal_type_contexts(tc, c)) return true;
  return false;
}

// One application: the specialisation that fits its contexts' types, or the
// answers for its contexts.
void reduce_application_contexts(int32_t function, ExprInfoPtr cell, const ReductionInput& in,
                                 ReductionState& state, ExpressionHeap& expr_heap,
                                 std::vector<ReducedApplication>& reduced) {
  const auto* oc = std::get_if<EI_Overloaded>(&expr_heap.readPtr(cell));
  if (oc == nullptr) selector_does_not_match();
  // The call stays alive with this handle whatever is written to its cell.
  const Shared<OverloadedCall> kept = oc->call;
  const OverloadedCall& call = *kept;
  if (!call.oc_specials().empty()) {
    std::vector<std::vector<const Type*>> types;
    for (const TypeContext& tc : call.oc_context()) types.push_back(tc.tc_types);
    const Global<int32_t> special =
        search_specialisations(types, call.oc_specials(), state.rs_type_heaps.th_vars);
    if (special.glob_module != -1) {
      const DefinedSymbol ds{call.oc_symbol().symb_name, 0, special.glob_object};
      expr_heap.writePtr(cell, ExprInfo(EI_Instance{Global<DefinedSymbol>{ds, special.glob_module}, {}}));
      return;
    }
  }
  std::vector<ContextAnswer> answers = reduce_context_list(call.oc_context(), in, state);
  reduced.push_back(ReducedApplication{call.oc_symbol(), function, cell, std::move(answers)});
}

// The superclass contexts of every context of the list, each once; a
// generic context stands for its generated class.
std::vector<TypeContext> superclass_contexts(const std::vector<CommonDefs>& defs,
                                             const std::vector<TypeContext>& contexts, TypeHeaps& heaps,
                                             Arena& arena) {
  std::vector<TypeContext> supers;
  std::vector<TypeContext> work(contexts.rbegin(), contexts.rend());
  while (!work.empty()) {
    const TypeContext tc = work.back();
    work.pop_back();
    const Global<DefinedSymbol> c = class_of_context(tc.tc_class);
    const ClassDef& cd = at(at(defs, c.glob_module).com_class_defs, c.glob_object.ds_index);
    if (cd.class_context().empty()) continue;
    if (tc.tc_types.size() > cd.class_args.size())
      internal_error_on_stderr("fold_st2: second argument list contains more elements");
    if (cd.class_args.size() > tc.tc_types.size())
      internal_error_on_stderr("fold_st2: first argument list contains more elements");
    for (size_t i = cd.class_args.size(); i-- > 0;)
      heaps.th_vars.writePtr(cd.class_args[i].tv_info_ptr, TypeVarInfo(TVI_Type{tc.tc_types[i]}));
    std::vector<TypeContext> direct;
    for (const TypeContext& s : cd.class_context()) {
      TypeContext inst = s;
      inst.tc_types = substitute(s.tc_types, heaps, arena).second;
      direct.push_back(std::move(inst));
    }
    for (auto it = direct.rbegin(); it != direct.rend(); ++it) {
      if (context_is_member(*it, supers)) continue;
      supers.push_back(*it);
      work.push_back(*it);
    }
  }
  return supers;
}

void add_dictionary_pointers(int32_t function, std::vector<ExprInfoPtr> cells, DictionaryPointers& pointers) {
  if (!pointers.empty() && pointers.front().first == function) {
    std::vector<ExprInfoPtr>& old = pointers.front().second;
    cells.insert(cells.end(), old.begin(), old.end());
    old = std::move(cells);
    return;
  }
  pointers.insert(pointers.begin(), {function, std::move(cells)});
}

void settle_reduced_application(const std::vector<CommonDefs>& defs, const std::vector<TypeContext>& contexts,
                                const ReducedApplication& ra, DictionaryPointers& pointers, DictionaryState& state,
                                ExpressionHeap& expr_heap, const GenericHeap& generic_heap, ErrorAdmin& error) {
  state.ds_new_cells.clear();
  auto member_application = [&](const Global<int32_t>& member) {
    if (ra.ra_answers.empty()) {
      expr_heap.writePtr(ra.ra_cell, ExprInfo(EI_Context{}));
      return;
    }
    const MemberDef& md = at(at(defs, member.glob_module).com_member_defs, member.glob_object);
    std::vector<ContextAnswer> rest(ra.ra_answers.begin() + 1, ra.ra_answers.end());
    std::vector<const Expression*> dictionaries = convert_class_applications(defs, contexts, rest, state);
    ExprInfo info = adjust_member_application(defs, contexts, md, ra.ra_answers.front(), std::move(dictionaries), state);
    expr_heap.writePtr(ra.ra_cell, std::move(info));
  };
  const SymbKind& kind = ra.ra_symbol.symb_kind;
  if (const auto* of = std::get_if<SK_OverloadedFunction>(&kind)) {
    member_application(of->global);
  } else if (const auto* g = get_boxed_if<SK_Generic>(&kind)) {
    const Optional<Global<int32_t>> member = generic_class_for_kind(g->global, g->kind, defs, generic_heap);
    if (member) {
      member_application(*member);
    } else {
      report_error("no generic instances of " + ra.ra_symbol.symb_name.id_name.str() + " for kind", g->kind, error);
    }
  } else if (std::holds_alternative<SK_TypeCode>(kind)) {
    std::vector<TypeCodeExpression> codes;
    for (const Expression* e : convert_class_applications(defs, contexts, ra.ra_answers, state))
      codes.push_back(expressionToTypeCodeExpression(e));
    expr_heap.writePtr(ra.ra_cell, ExprInfo(EI_TypeCodes{std::move(codes)}));
  } else {
    expr_heap.writePtr(ra.ra_cell, ExprInfo(EI_Context{convert_class_applications(defs, contexts, ra.ra_answers, state)}));
  }
  if (!state.ds_new_cells.empty()) add_dictionary_pointers(ra.ra_function, state.ds_new_cells, pointers);
}

}  // namespace

// Note [The contexts of a component]
// Every member of a component gets the same dictionary parameters: the
// contexts that reduction left open, in the order it first met them, then
// the contexts the members declare that are not among them, in declaration
// order, without every context that is a superclass of another. Only after
// that list is complete are the answers turned into dictionaries, since an
// open context is met by a selection out of the parameter that provides it.
// After a reported error nothing is converted and the cells of the
// applications keep EI_Overloaded.
//
// Note [A component with nothing overloaded]
// Nearly every component has no overloaded application and no member that
// declares a context: then nothing is reduced, no context is left open or
// declared, and nothing is settled, so its resolution is the empty one,
// handed back before the states of reduction and of the dictionaries are
// made and torn down.
ResolvedOverloading resolve_overloading(const std::vector<OverloadingRecord>& records, Coercions& coercions,
                                        OverloadingContext& oc) {
  // See Note [A component with nothing overloaded].
  if (std::all_of(records.begin(), records.end(), [](const OverloadingRecord& r) {
        return std::get<1>(r).empty() && (!std::get<0>(r) || std::get<0>(r)->empty());
      }))
    return ResolvedOverloading();
  const std::vector<CommonDefs>& common_defs = oc.common_defs;
  TypeHeaps& type_heaps = oc.type_heaps;
  VarHeap& var_heap = oc.var_heap;
  ExpressionHeap& expr_heap = oc.expr_heap;
  SpecialInstances& special_instances = oc.special_instances;
  PredefinedSymbols& predef_symbols = oc.predef_symbols;
  ErrorAdmin& error = oc.error;
  Arena& arena = oc.arena;
  const ReductionInput in{common_defs, oc.class_instances, oc.main_module_index, arena};
  ReductionState state{{}, special_instances, {}, var_heap, type_heaps, coercions, predef_symbols, error};
  std::vector<ReducedApplication> reduced;
  for (const OverloadingRecord& r : records)
    for (const ExprInfoPtr cell : std::get<1>(r))
      reduce_application_contexts(std::get<3>(r), cell, in, state, expr_heap, reduced);
  ResolvedOverloading result;
  result.ro_type_pattern_vars = std::move(state.rs_type_pattern_vars);
  if (!error.ea_ok) return result;

  // See Note [The contexts of a component].
  std::vector<TypeContext> contexts = std::move(state.rs_new_contexts);
  for (const OverloadingRecord& r : records) {
    if (!std::get<0>(r)) continue;
    for (const TypeContext& tc : *std::get<0>(r)) {
      if (context_is_member(tc, contexts)) continue;
      contexts.push_back(TypeContext{tc.tc_class, tc.tc_types, var_heap.newPtr(VarInfo(VI_Empty{}))});
    }
  }
  const std::vector<TypeContext> supers = superclass_contexts(common_defs, contexts, type_heaps, arena);
  for (const TypeContext& tc : contexts)
    if (!context_is_member(tc, supers)) result.ro_contexts.push_back(tc);

  DictionaryState ds{var_heap, expr_heap, type_heaps, {}, arena};
  // Reduction met the applications in order; they are settled last first.
  for (auto it = reduced.rbegin(); it != reduced.rend(); ++it)
    settle_reduced_application(common_defs, result.ro_contexts, *it, result.ro_dictionary_pointers, ds, expr_heap,
                               oc.generic_heap, error);
  return result;
}

}  // namespace ovc
