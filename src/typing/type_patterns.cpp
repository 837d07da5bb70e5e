// Type inference: fresh instances of the constructor types that the
// alternatives of a case match.

#include <span>
#include <algorithm>
#include <utility>

#include "core/general.h"
#include "typing/type_records.h"

namespace ovc {

bool attr_coercion_not_in(const std::vector<AttrCoercion>& list, int32_t x, int32_t y) {
  return std::none_of(list.begin(), list.end(),
                      [&](const AttrCoercion& c) { return c.ac_demanded == x && c.ac_offered == y; });
}

// See Note [Temporary type variables made once] in core/syntax_types.cpp:
// a case's fresh instance of its type's variables made a node of its own
// for each of them in the module's arena, kept to the end of the run.
void bind_fresh_type_vars(const std::vector<ATypeVar>& vars, int32_t& next_type_var, TypeVarHeap& th_vars) {
  for (const ATypeVar& v : vars)
    th_vars.writePtr(v.atv_variable.tv_info_ptr, TypeVarInfo(TVI_Type{temp_type_var(next_type_var++)}));
}

void bind_fresh_attr_vars(std::span<const AttributeVar> vars, int32_t& next_attr_var, AttrVarHeap& th_attrs) {
  for (const AttributeVar& v : vars)
    th_attrs.writePtr(v.av_info_ptr, AttrVarInfo(AVI_Attr{TypeAttribute(TA_TempVar{next_attr_var++})}));
}

void collect_attr_coercions(const std::vector<AttrInequality>& inequalities, std::vector<AttrCoercion>& coercions,
                            const AttrVarHeap& th_attrs) {
  // Both variables are bound by the fresh instance before its
  // inequalities are read; one that is not is an inconsistency.
  for (const AttrInequality& ai : inequalities) {
    const auto* a = std::get_if<AVI_Attr>(&th_attrs.readPtr(ai.ai_demanded.av_info_ptr));
    const auto* b = std::get_if<AVI_Attr>(&th_attrs.readPtr(ai.ai_offered.av_info_ptr));
    if (a == nullptr || b == nullptr) selector_does_not_match();
    const auto* d = std::get_if<TA_TempVar>(&a->attribute);
    const auto* o = std::get_if<TA_TempVar>(&b->attribute);
    if (d != nullptr && o != nullptr && attr_coercion_not_in(coercions, d->number, o->number))
      coercions.insert(coercions.begin(), AttrCoercion{d->number, o->number});
  }
}

void quantify_type_variable(const TypeVar& v, const TypeAttribute& attr, std::vector<int32_t>& new_attrs,
                            TypeHeaps& heaps, int32_t& next_type_var, int32_t& next_attr_var, Arena& arena) {
  if (const auto* av = std::get_if<TA_Var>(&attr)) {
    const int32_t a = next_attr_var++;
    heaps.th_attrs.writePtr(av->var().av_info_ptr, AttrVarInfo(AVI_Attr{TypeAttribute(TA_TempVar{a})}));
    new_attrs.insert(new_attrs.begin(), a);
  }
  heaps.th_vars.writePtr(v.tv_info_ptr, TypeVarInfo(TVI_Type{arena.make<Type>(TempQV{next_type_var++})}));
}

std::vector<int32_t> bind_fresh_quantified_vars(const std::vector<ATypeVar>& vars, int32_t& next_attr_var,
                                                int32_t& next_type_var, TypeHeaps& heaps, Arena& arena) {
  std::vector<int32_t> attrs;
  for (const ATypeVar& v : vars)
    quantify_type_variable(v.atv_variable, v.atv_attribute, attrs, heaps, next_type_var, next_attr_var, arena);
  return attrs;
}

// Note [The patterns' copies go with typing]
// A case instantiates the type of the constructor of every alternative, and
// the copies of its arguments' types and of its result were made in the
// module's arena, the largest part of what the requirements walk left there
// (at 100,000 lines about 1.5 of 2.1 MB), under every later phase. Only
// typing reads them: the pattern variables' cells, the requirements and the
// case's own cell, whose types the tidy-up makes anew (Note [The copies of
// an instance go with typing] in type_fresh.cpp). So they are made as an
// instance's copies are, equal applications shared, in typing's pool for
// them when it has one; the quantified types inside stay in the module's
// arena, as an instance's do.
//
// Note [The last alternative's constructor is instantiated first]
// The alternatives of a case are instantiated from the last to the first:
// the existential variables of a later alternative get the smaller
// numbers, the result type is the copy made for the last alternative, and
// the quantification entries of earlier alternatives end up in front.
FreshConsTypes fresh_symbol_types(AlgebraicAlternativesView patterns, const std::vector<ConsDef>& cons_defs,
                                  int32_t& next_type_var, int32_t& next_attr_var, TypeHeaps& heaps,
                                  std::vector<QuantificationCheck>& checks, Arena& arena,
                                  InstanceCopies* pool) {
  if (patterns.empty()) rule_does_not_match("fresh_symbol_types;506", "type");
  FreshConsTypes result;
  result.fct_arg_types.resize(patterns.size());
  for (size_t k = patterns.size(); k-- > 0;) {
    const AlgebraicPattern& p = patterns[k];
    const int32_t index = p.ap_symbol.glob_object.ds_index;
    const ConsDef& cons = at(cons_defs, index);
    const std::vector<int32_t> attrs =
        bind_fresh_quantified_vars(cons.cons_exi_vars, next_attr_var, next_type_var, heaps, arena);
    collect_attr_coercions(cons.cons_type->st_attr_env, result.fct_attr_env, heaps.th_attrs);
    // See Note [The patterns' copies go with typing].
    if (k + 1 == patterns.size())
      result.fct_result = fresh_copy_atype_apart(cons.cons_type->st_result, heaps, arena, pool);
    result.fct_arg_types[k] = fresh_copy_atypes_apart(cons.cons_type->st_args, heaps, arena, pool);
    record_quantified_attr_vars(CoercionPosition(CP_Expression{p.ap_expr}), attrs, checks);
  }
  return result;
}

}  // namespace ovc
