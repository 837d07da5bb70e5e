// Type inference: the requirements of selections along a path of record
// fields and array elements, of updates through such a path, and of record
// updates, with the attribute rule of the unique array selection.

#include <utility>

#include "core/general.h"
#include "typing/type_records.h"

namespace ovc {

namespace {

const MemberDef& member_def_at(const std::vector<CommonDefs>& defs, int32_t module, int32_t index) {
  const auto& members = at(defs, module).com_member_defs;
  return at(members, index);
}

[[noreturn]] void wrong_uselect_type() { internal_error_on_stderr("type, change_uselect_attributes: wrong type for uselect"); }

// The element of a one-argument constructor-variable application, or the
// stop for a type that is not one.
const TConsVarApp& single_element_application(const Type* t) {
  const auto* app = t != nullptr ? std::get_if<TConsVarApp>(t) : nullptr;
  if (app == nullptr || app->type_args.size() != 1) wrong_uselect_type();
  return *app;
}

AType with_element_attribute(const AType& array, const TConsVarApp& app, const TypeAttribute& u, Arena& arena) {
  TConsVarApp changed = app;
  changed.type_args[0].at_attribute = u;
  return AType{array.at_attribute, arena.make<Type>(std::move(changed))};
}

}  // namespace

// ---------------------------------------------------------------------------
// The unique array selection

std::tuple<AType, AType, std::vector<AType>> array_and_index_type(const std::vector<AType>& args) {
  if (args.size() < 2) rule_does_not_match("array_and_index_type;124", "type");
  return {args[0], args[1], std::vector<AType>(args.begin() + 2, args.end())};
}

// See Note [The element of a unique selection shares one attribute].
UselectTypes change_uselect_attributes(const std::vector<AType>& args, const TypeAttribute& result_attr,
                                       const Type* result_type, TypeState& ts, Arena& arena) {
  // Note [The element of a unique selection shares one attribute]
  // A unique selection hands back the element together with the array it
  // came from. The element, and the element types of the array that goes
  // in and of the one that comes out, get one new attribute between them,
  // so that the element is as unique as the array allows and no more; the
  // arrays keep their own attributes.
  if (args.empty()) wrong_uselect_type();
  const TConsVarApp& in = single_element_application(args[0].at_type);
  if (args.size() != 2) wrong_uselect_type();
  const std::vector<AType>* components = nullptr;
  if (const auto* ta = result_type != nullptr ? std::get_if<TA>(result_type) : nullptr) {
    components = &ta->type_args;
  } else if (const auto* tas = result_type != nullptr ? std::get_if<TAS>(result_type) : nullptr) {
    components = &tas->type_args;
  } else {
    wrong_uselect_type();
  }
  if (components->size() != 2) wrong_uselect_type();
  const TConsVarApp& out = single_element_application((*components)[1].at_type);

  const TypeAttribute u(TA_TempVar{ts.ts_next_attr_var++});
  std::vector<AType> new_components{AType{u, (*components)[0].at_type},
                                    with_element_attribute((*components)[1], out, u, arena)};
  const Type* new_result = nullptr;
  if (const auto* ta = std::get_if<TA>(result_type)) {
    new_result = arena.make<Type>(TA{ta->type_symb, std::move(new_components)});
  } else {
    const auto& tas = std::get<TAS>(*result_type);
    new_result = arena.make<Type>(TAS{tas.type_symb, std::move(new_components), tas.type_strictness});
  }
  return UselectTypes{{with_element_attribute(args[0], in, u, arena), args[1]}, AType{result_attr, new_result}};
}

UselectTypes maybe_change_uselect_attributes(std::string_view name, bool unique_select, const std::vector<AType>& args,
                                             const AType& result, TypeState& ts, Arena& arena) {
  if (name == "uselect" && unique_select)
    return change_uselect_attributes(args, result.at_attribute, result.at_type, ts, arena);
  return UselectTypes{args, result};
}

// ---------------------------------------------------------------------------
// Selector paths

void requirements_of_update(RequirementsWalk& w, Optional<const Expression*> value, const std::vector<AType>& types) {
  if (!value) return;
  if (types.empty()) rule_does_not_match("requirements_of_update;125", "type");
  const AType& demanded = types.front();
  const RequirementsResult r = requirements(w.ti, w.idents, *value, w.reqs, w.ts, w.arena);
  store_attribute(r.rr_ptr, demanded.at_attribute, w.ts.ts_expr_heap);
  add_coercion(w.reqs, demanded, r.rr_type, CoercionPosition(CP_Expression{*value}), true);
}

SelectorResult requirementsOfSelector(RequirementsWalk& w, Optional<const Expression*> value, const Expression* whole,
                                      const Selection& selector, bool coercible, bool unique_select,
                                      const AType& selected_type, const Expression* selected) {
  const TypeInput& ti = w.ti;
  Requirements& reqs = w.reqs;
  TypeState& ts = w.ts;
  Arena& arena = w.arena;
  if (const auto* rs = std::get_if<RecordSelection>(&selector)) {
    const CoercionPosition pos(CP_Expression{selected});
    const TempSymbolType inst =
        fresh_selector_type(Global<int32_t>{rs->selector.glob_object.ds_index, rs->selector.glob_module}, pos,
                            ti.ti_common_defs, ts, arena);
    if (inst.tst_args.empty()) rule_does_not_match("requirementsOfSelector", "type");
    add_coercion(reqs, inst.tst_args[0], selected_type, pos, coercible);
    return SelectorResult{false, inst.tst_result};
  }
  if (const auto* as = std::get_if<ArraySelection>(&selector)) {
    const DefinedSymbol& ds = as->selector.glob_object;
    const int32_t m = as->selector.glob_module;
    const MemberDef& md = member_def_at(ti.ti_common_defs, m, ds.ds_index);
    const TempSymbolType inst =
        freshSymbolType(CoercionPosition(CP_Expression{whole}), true, md.me_type, ti.ti_common_defs, ts, arena);
    const UselectTypes adjusted =
        maybe_change_uselect_attributes(ds.ds_ident.id_name.view(), unique_select, inst.tst_args, inst.tst_result, ts,
                                        arena);
    const auto [array, index, rest] = array_and_index_type(adjusted.ut_args);
    prepend(reqs.req_attr_coercions, inst.tst_attr_env);
    const RequirementsResult r = requirements(ti, w.idents, as->index, reqs, ts, arena);
    store_attribute(r.rr_ptr, index.at_attribute, ts.ts_expr_heap);
    add_coercion(reqs, array, selected_type, CoercionPosition(CP_Expression{selected}), coercible);
    add_coercion(reqs, index, r.rr_type, CoercionPosition(CP_Expression{whole}), true);
    requirements_of_update(w, value, rest);
    if (!inst.tst_context.empty()) {
      OverloadedCall oc;
      oc.oc_symbol() = SymbIdent{ds.ds_ident, SymbKind(SK_OverloadedFunction{Global<int32_t>{ds.ds_index, m}})};
      oc.oc_context() = inst.tst_context;
      ts.ts_expr_heap.writePtr(as->info_ptr, ExprInfo(EI_Overloaded{std::move(oc)}));
      reqs.req_overloaded_calls.push_front(as->info_ptr);
    }
    return SelectorResult{true, adjusted.ut_result};
  }
  rule_does_not_match("requirementsOfSelector", "type");
}

// Only the last step of a path sees the update value and only the first
// may adjust a unique selection; every step's coercion carries the same
// flag and the position of the same selected expression.
SelectorResult requirementsOfSelectors(RequirementsWalk& w, Optional<const Expression*> value, const Expression* whole,
                                       const std::vector<Selection>& selectors, bool coercible, bool unique_select,
                                       const AType& selected_type, const Expression* selected) {
  if (selectors.empty()) rule_does_not_match("requirementsOfSelectors", "type");
  bool through_array = false;
  AType type = selected_type;
  for (size_t i = 0; i < selectors.size(); ++i) {
    const bool last = i + 1 == selectors.size();
    const SelectorResult r = requirementsOfSelector(w, last ? value : No, whole, selectors[i], coercible,
                                                    unique_select && i == 0, type, selected);
    through_array = through_array || r.sr_through_array;
    type = r.sr_type;
  }
  return SelectorResult{through_array, type};
}

// ---------------------------------------------------------------------------
// Selections, updates and record updates

RequirementsResult requirements_of_selection(RequirementsWalk& w, SelectionKind kind, const Expression* expr,
                                             const std::vector<Selection>& selectors) {
  Requirements& reqs = w.reqs;
  TypeState& ts = w.ts;
  Arena& arena = w.arena;
  const RequirementsResult structure = requirements(w.ti, w.idents, expr, reqs, ts, arena);
  if (kind == SelectionKind::UniqueSelector) {
    const AType s = fresh_attributed_variable(ts, arena);
    const SelectorResult sel = requirementsOfSelectors(w, No, expr, selectors, false, false, s, expr);
    const AType e = fresh_non_unique_variable(ts, arena);
    store_attribute(structure.rr_ptr, TypeAttribute(TA_Multi{}), ts.ts_expr_heap);
    const CoercionPosition pos(CP_Expression{expr});
    add_coercion(reqs, s, structure.rr_type, pos, true);
    add_coercion(reqs, e, sel.sr_type, pos, false);
    return {AType{TypeAttribute(TA_Unique{}), arena.make<Type>(TA{pair_type_symbol(w.idents), {e, s}})}, No};
  }
  const bool unique_element = kind == SelectionKind::NormalSelectorUniqueElementResult;
  const SelectorResult sel =
      requirementsOfSelectors(w, No, expr, selectors, true, unique_element, structure.rr_type, expr);
  return {sel.sr_type, structure.rr_ptr};
}

RequirementsResult requirements_of_element_update(RequirementsWalk& w, const Update& update) {
  const RequirementsResult x = requirements(w.ti, w.idents, update.expr, w.reqs, w.ts, w.arena);
  const SelectorResult sel =
      requirementsOfSelectors(w, update.value, update.expr, update.selections, true, false, x.rr_type, update.expr);
  if (sel.sr_through_array) {
    store_attribute(x.rr_ptr, TypeAttribute(TA_Unique{}), w.ts.ts_expr_heap);
    return {x.rr_type, No};
  }
  return x;
}

namespace {

// Note [A kept field of one type without arguments]
// A record update demands each field it keeps as the new record's field,
// offered as the old record's. Both are instances of the one constructor,
// and a field whose type is an application of a type without arguments (a
// String, an enumeration, another record) is, in both, the definition's
// own type node (an instance copies only what holds a variable), with the
// attribute the definition gives it. When
// that attribute is a plain unique or non-unique one, unification meets
// the same constructor twice and compares nothing more, and the coercion
// coerces the type to itself: a constant attribute to itself holds under
// any sign and records nothing. A synonym expanded by the coercion expands
// alike on both sides, to attributes of its definition, none of them an
// attribute variable of this body. So the coercion can never fail and
// fixes nothing: it is not filed, as in Note [An argument of the plain
// basic type it is demanded as] in type_records.h.
bool holds_as_one_constant_type(const AType& demanded, const AType& offered) {
  if (demanded.at_type == nullptr || demanded.at_type != offered.at_type ||
      demanded.at_attribute.index() != offered.at_attribute.index() ||
      !(std::holds_alternative<TA_Multi>(demanded.at_attribute) ||
        std::holds_alternative<TA_Unique>(demanded.at_attribute)))
    return false;
  const Application app = application_of(demanded.at_type);
  return app.symb != nullptr && app.args->empty();
}

}  // namespace

void requirements_of_field_assignment(RequirementsWalk& w, const Expression* record,
                                      const Bind<const Expression*, Global<FieldSymbol>>& field, const AType& demanded,
                                      const AType& offered) {
  if (const auto* kept = field.bind_src != nullptr ? std::get_if<NoBind>(field.bind_src) : nullptr) {
    w.ts.ts_expr_heap.writePtr(kept->info_ptr, ExprInfo(EI_Attribute{toInt(demanded.at_attribute)}));
    // See Note [An argument of the plain basic type it is demanded as] in
    // type_records.h and Note [A kept field of one type without arguments].
    if (holds_without_coercion(demanded, offered) || holds_as_one_constant_type(demanded, offered)) return;
    add_coercion(w.reqs, demanded, offered, CoercionPosition(CP_Expression{record}), true);
    return;
  }
  const RequirementsResult r = requirements(w.ti, w.idents, field.bind_src, w.reqs, w.ts, w.arena);
  store_attribute(r.rr_ptr, demanded.at_attribute, w.ts.ts_expr_heap);
  if (holds_without_coercion(demanded, r.rr_type) ||
      literal_holds_without_coercion(demanded, field.bind_src, r.rr_type))
    return;
  add_coercion(w.reqs, demanded, r.rr_type, CoercionPosition(CP_Expression{field.bind_src}), true);
}

void requirements_of_fields(RequirementsWalk& w, const Expression* record, const FieldUpdates& fields,
                            const std::vector<AType>& demanded, const std::vector<AType>& offered) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i >= demanded.size() || i >= offered.size()) rule_does_not_match("requirements_of_fields;261", "type");
    requirements_of_field_assignment(w, record, fields[i], demanded[i], offered[i]);
  }
}

namespace {

// The field types a case with one alternative gave the variable, when the
// record expression is such a variable.
const std::vector<AType>* pattern_field_types(const Expression* e, const VarHeap& var_heap) {
  const auto* v = e != nullptr ? std::get_if<Var>(e) : nullptr;
  if (v == nullptr) return nullptr;
  const VarInfo& info = var_heap.readPtr(v->var_info_ptr);
  const VarTypeInfo* viti = nullptr;
  if (const auto* t = std::get_if<VI_Type>(&info)) {
    viti = &*t->type_info;
  } else if (const auto* fa = std::get_if<VI_FAType>(&info)) {
    viti = &fa->fields->type_info;
  } else {
    return nullptr;
  }
  const auto* p = std::get_if<VITI_PatternType>(viti);
  return p != nullptr ? &p->fields->types : nullptr;
}

}  // namespace

// Note [The old fields of a record update]
// The fields a record update keeps come from the old record. A variable
// that a case with one alternative took apart already has the types of
// that alternative's fields, and they are the old fields: nothing more is
// required of it. Any other record expression gets a fresh instance of the
// constructor whose result it must offer, and its arguments are the old
// fields.
std::vector<AType> requirements_of_record_expression(RequirementsWalk& w, const CoercionPosition& pos,
                                                     const RequirementsResult& record, int32_t module, int32_t index,
                                                     int32_t arity) {
  const TempSymbolType old = constructor_symbol_type(w.ti.ti_common_defs, module, index, pos, arity, w.ts, w.arena);
  store_attribute(record.rr_ptr, old.tst_result.at_attribute, w.ts.ts_expr_heap);
  add_coercion(w.reqs, old.tst_result, record.rr_type, pos, true);
  prepend(w.reqs.req_attr_coercions, old.tst_attr_env);
  return old.tst_args;
}

RequirementsResult requirements_of_record_update(RequirementsWalk& w, const RecordUpdate& update) {
  TypeState& ts = w.ts;
  const DefinedSymbol& cons = update.constructor.glob_object;
  const int32_t module = update.constructor.glob_module;
  const CoercionPosition pos(CP_Expression{update.expr});
  const TempSymbolType fresh =
      constructor_symbol_type(w.ti.ti_common_defs, module, cons.ds_index, pos, cons.ds_arity, ts, w.arena);
  const RequirementsResult record = requirements(w.ti, w.idents, update.expr, w.reqs, ts, w.arena);
  // See Note [The old fields of a record update].
  const std::vector<AType>* taken_apart = pattern_field_types(update.expr, ts.ts_var_heap);
  const std::vector<AType> old_fields =
      taken_apart != nullptr ? *taken_apart
                             : requirements_of_record_expression(w, pos, record, module, cons.ds_index, cons.ds_arity);
  requirements_of_fields(w, update.expr, update.fields, fresh.tst_args, old_fields);
  prepend(w.reqs.req_attr_coercions, fresh.tst_attr_env);
  return {fresh.tst_result, No};
}

}  // namespace ovc
