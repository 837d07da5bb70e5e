// Overloading resolution: the reduction of class contexts by instances,
// the type-code contexts, the special instances of unboxed arrays and
// lists, and the messages of the reduction.

#include "core/StdCompare.h"
#include "core/deepstack.h"
#include "core/general.h"
#include "typing/overloading.h"

namespace ovc {

namespace {

const ClassDef& class_def_of(const std::vector<CommonDefs>& defs, const Global<DefinedSymbol>& c) {
  return at(at(defs, c.glob_module).com_class_defs, c.glob_object.ds_index);
}

bool is_variable_type(const Type* t) {
  return std::holds_alternative<TempV>(*t) || std::holds_alternative<TConsVarApp>(*t);
}

const TypeSymbIdent* ta_symbol(const Type* t) {
  if (const auto* ta = std::get_if<TA>(t)) return &ta->type_symb;
  return nullptr;
}

bool is_predefined_type(const Type* t, int32_t number, const PredefinedSymbols& predef_symbols) {
  const TypeSymbIdent* s = ta_symbol(t);
  return s != nullptr &&
         is_predefined_symbol(number, s->type_index.glob_module, s->type_index.glob_object, predef_symbols);
}

bool is_predefined_class(const Global<DefinedSymbol>& c, int32_t number, const PredefinedSymbols& predef_symbols) {
  return is_predefined_symbol(number, c.glob_module, c.glob_object.ds_index, predef_symbols);
}

// The class's type variables bound one to one to the types.
void bind_class_variables(const std::vector<TypeVar>& vars, const std::vector<const Type*>& types,
                          TypeHeaps& heaps) {
  if (types.size() > vars.size()) internal_error("fold_st2: second argument list contains more elements");
  if (vars.size() > types.size()) internal_error("fold_st2: first argument list contains more elements");
  for (size_t i = vars.size(); i-- > 0;)
    heaps.th_vars.writePtr(vars[i].tv_info_ptr, TypeVarInfo(TVI_Type{types[i]}));
}

std::vector<TypeContext> instantiate_contexts(const std::vector<TypeContext>& contexts, TypeHeaps& heaps,
                                              Arena& arena) {
  std::vector<TypeContext> out;
  out.reserve(contexts.size());
  for (const TypeContext& tc : contexts) {
    TypeContext c = tc;
    c.tc_types = substitute(tc.tc_types, heaps, arena).second;
    out.push_back(std::move(c));
  }
  return out;
}

bool context_in_list(const TypeContext& tc, const std::vector<TypeContext>& list) {
  for (const TypeContext& c : list)
    if (equal_type_contexts(tc, c)) return true;
  return false;
}

// The superclass contexts of a class, instantiated for the types and met
// by instances.
std::vector<ReducedContexts> reduce_superclass_constraints(const ClassDef& cd, const std::vector<const Type*>& types,
                                                           const ReductionInput& in, ReductionState& state) {
  if (cd.class_context().empty()) return {};
  bind_class_variables(cd.class_args, types, state.rs_type_heaps);
  const std::vector<TypeContext> supers = instantiate_contexts(cd.class_context(), state.rs_type_heaps, in.ri_arena);
  std::vector<ReducedContexts> out;
  out.reserve(supers.size());
  for (const TypeContext& s : supers) out.push_back(reduce_by_instance(class_of_context(s.tc_class), s.tc_types, in, state));
  return out;
}

// ---------------------------------------------------------------------------
// Special instances of unboxed arrays and lists

struct Unboxable {
  bool can = false;
  Optional<TypeSymbIdent> record;
};

Unboxable unboxable_element(const Type* element, const ReductionInput& in, ReductionState& state) {
  if (std::holds_alternative<TB>(*element)) return {true, No};
  const TypeSymbIdent* s = ta_symbol(element);
  if (s == nullptr) return {false, No};
  const CheckedTypeDef& def = type_def_of(in.ri_defs, s->type_index);
  if (std::holds_alternative<RecordType>(def.td_rhs)) return {true, Yes(*s)};
  if (std::holds_alternative<AbstractType>(def.td_rhs)) {
    for (int32_t array : {PD_LazyArrayType, PD_StrictArrayType, PD_UnboxedArrayType})
      if (is_predefined_type(element, array, state.rs_predef_symbols)) return {true, No};
    return {false, No};
  }
  if (std::holds_alternative<SynType>(def.td_rhs)) {
    auto [expanded, u] = expand_type_synonym_once(in.ri_defs, element, state.rs_type_heaps, in.ri_arena);
    if (expanded) return unboxable_element(u, in, state);
  }
  return {false, No};
}

// Note [One special instance per record type]
// A special instance is made by the first context that needs it and shared
// by every later one of the module: it is found by the record's type index
// alone, so two instantiations of one parameterised record share it. Its
// members are a block of new function indexes of the module.
std::vector<DefinedSymbol> find_or_create_special_instance(const TypeSymbIdent& record,
                                                           const std::vector<DefinedSymbol>& members,
                                                           std::vector<ArrayInstance>& instances,
                                                           int32_t& next_function) {
  for (const ArrayInstance& ai : instances)
    if (ai.arin_type.type_index.glob_module == record.type_index.glob_module &&
        ai.arin_type.type_index.glob_object == record.type_index.glob_object)
      return ai.arin_members;
  ArrayInstance ai;
  ai.arin_type = record;
  for (size_t k = 0; k < members.size(); ++k)
    ai.arin_members.push_back(
        DefinedSymbol{members[k].ds_ident, members[k].ds_arity, next_function + static_cast<int32_t>(k)});
  next_function += static_cast<int32_t>(members.size());
  instances.insert(instances.begin(), ai);
  return instances.front().arin_members;
}

enum class UnboxedClass { Array, UList, UTSList };

// See Note [One special instance per record type].
ReducedContext check_unboxed_type(UnboxedClass kind, const ClassInstance& ins, int32_t ins_module,
                                  const std::vector<const Type*>& types, const ReductionInput& in,
                                  ReductionState& state) {
  const char* word = kind == UnboxedClass::Array ? "Array" : kind == UnboxedClass::UList ? "UList" : "UTSList";
  const char* rule = kind == UnboxedClass::Array   ? "check_unboxed_array_type;340"
                     : kind == UnboxedClass::UList ? "check_unboxed_list_type;342"
                                                   : "check_unboxed_tail_strict_list_type;343";
  const size_t element_position = kind == UnboxedClass::Array ? 1 : 0;
  if (types.size() <= element_position) rule_does_not_match(rule, "overloading");
  const Type* element = types[element_position];
  ReducedContext rc{ins.ins_class, types, ins_module, ins.ins_members, {}};
  const Unboxable u = unboxable_element(element, in, state);
  if (!u.can) {
    report_unboxing_error(word, element, state.rs_error);
    return rc;
  }
  if (!u.record) return rc;
  SpecialInstances& si = state.rs_special_instances;
  std::vector<ArrayInstance>& list = kind == UnboxedClass::Array   ? si.spi_array_instances
                                     : kind == UnboxedClass::UList ? si.spi_list_instances
                                                                   : si.spi_tail_strict_list_instances;
  rc.rdc_inst_module = in.ri_main_module;
  rc.rdc_inst_members = find_or_create_special_instance(*u.record, ins.ins_members, list, si.spi_next_function_index);
  return rc;
}

}  // namespace

bool is_predefined_symbol(int32_t number, int32_t module, int32_t index, const PredefinedSymbols& predef_symbols) {
  if (number < 0 || static_cast<size_t>(number) >= predef_symbols.size()) return false;
  const PredefinedSymbol& p = predef_symbols[static_cast<size_t>(number)];
  return p.pds_module == module && p.pds_def == index;
}

Global<DefinedSymbol> class_of_context(const TypeContextClass& tc_class) {
  if (const auto* c = std::get_if<TCClass>(&tc_class)) return *c;
  return std::get<TCGeneric>(tc_class).gtc_class;
}

// ---------------------------------------------------------------------------
// Reduction

std::vector<ContextAnswer> reduce_context_list(const std::vector<TypeContext>& contexts, const ReductionInput& in,
                                               ReductionState& state) {
  std::vector<ContextAnswer> answers;
  answers.reserve(contexts.size());
  for (const TypeContext& tc : contexts) answers.push_back(reduce_one_context(tc, in, state));
  return answers;
}

// Note [Which contexts stay open]
// A context whose first type is still a variable of inference (or an
// applied constructor variable) cannot be reduced yet: it becomes a
// dictionary parameter of the component. Of a class of several arguments,
// the later arguments must be known too, except that Array on a lazy or
// strict array and List on any of the six list types are reduced whatever
// their element type is: their instances do not depend on it.
bool context_is_reducible(const TypeContext& context, const PredefinedSymbols& predef_symbols) {
  if (context.tc_types.empty()) rule_does_not_match("context_is_reducible;319", "overloading");
  const Global<DefinedSymbol> c = class_of_context(context.tc_class);
  const Type* t1 = context.tc_types[0];
  if (is_variable_type(t1)) return false;
  if (context.tc_types.size() == 1) return true;
  if (is_variable_type(context.tc_types[1])) {
    if (is_predefined_class(c, PD_ArrayClass, predef_symbols))
      return is_predefined_type(t1, PD_LazyArrayType, predef_symbols) ||
             is_predefined_type(t1, PD_StrictArrayType, predef_symbols);
    if (is_predefined_class(c, PD_ListClass, predef_symbols)) {
      for (int32_t list : {PD_ListType, PD_TailStrictListType, PD_StrictListType, PD_StrictTailStrictListType,
                           PD_UnboxedListType, PD_UnboxedTailStrictListType})
        if (is_predefined_type(t1, list, predef_symbols)) return true;
    }
    return false;
  }
  for (size_t i = 2; i < context.tc_types.size(); ++i)
    if (is_variable_type(context.tc_types[i])) return false;
  return true;
}

namespace {

ContextAnswer reduce_one_context_at_level(const TypeContext& context, const ReductionInput& in, ReductionState& state);

}  // namespace

// The instances that reduce a context are as deep as its type (a context of a
// list of lists ... 20,000 deep); see with_stack_room.
ContextAnswer reduce_one_context(const TypeContext& context, const ReductionInput& in, ReductionState& state) {
  return with_stack_room([&] { return reduce_one_context_at_level(context, in, state); });
}

namespace {

// See Note [Which contexts stay open].
ContextAnswer reduce_one_context_at_level(const TypeContext& context, const ReductionInput& in, ReductionState& state) {
  if (context_is_reducible(context, state.rs_predef_symbols)) {
    const Global<DefinedSymbol> c = class_of_context(context.tc_class);
    if (is_predefined_class(c, PD_TCClass, state.rs_predef_symbols))
      return reduce_tc_context(TypeContextClass(TCClass{c}), context.tc_types[0], in, state);
    return ContextAnswer(CA_Instance{reduce_by_instance(c, context.tc_types, in, state)});
  }
  if (context_in_list(context, state.rs_new_contexts)) return ContextAnswer(CA_Context{context});
  TypeContext fresh{context.tc_class, context.tc_types, state.rs_var_heap.newPtr(VarInfo(VI_Empty{}))};
  state.rs_new_contexts.push_back(fresh);
  return ContextAnswer(CA_Context{fresh});
}

}  // namespace

ReducedContexts reduce_by_instance(const Global<DefinedSymbol>& class_symbol, const std::vector<const Type*>& types,
                                   const ReductionInput& in, ReductionState& state) {
  const ClassDef& cd = class_def_of(in.ri_defs, class_symbol);
  const ReducedContext placeholder{class_symbol, types, -1, {}, {}};
  if (cd.class_members.empty())
    return ReducedContexts{placeholder, reduce_superclass_constraints(cd, types, in, state)};
  const InstanceTree& tree = at(at(in.ri_instances, class_symbol.glob_module),
                                        class_symbol.glob_object.ds_index);
  InstanceFound found =
      search_instance_tree(tree, types, in.ri_defs, state.rs_type_heaps, state.rs_coercions, in.ri_arena);
  if (found.if_instance.glob_module == -1) {
    report_missing_instance(cd.class_name.id_name.view(), types, state.rs_error);
    return ReducedContexts{placeholder, {}};
  }
  if (!found.if_fit) {
    report_instance_uniqueness_conflict(cd.class_name, types, state.rs_error);
    return ReducedContexts{placeholder, {}};
  }
  const ClassInstance& ins = at(at(in.ri_defs, found.if_instance.glob_module).com_instance_defs,
                                        found.if_instance.glob_object);
  const Global<DefinedSymbol>& ic = ins.ins_class;
  const PredefinedSymbols& ps = state.rs_predef_symbols;
  if (is_predefined_class(ic, PD_ArrayClass, ps) && !types.empty() &&
      is_predefined_type(types[0], PD_UnboxedArrayType, ps))
    return ReducedContexts{
        check_unboxed_type(UnboxedClass::Array, ins, found.if_instance.glob_module, types, in, state), {}};
  if (is_predefined_class(ic, PD_UListClass, ps))
    return ReducedContexts{
        check_unboxed_type(UnboxedClass::UList, ins, found.if_instance.glob_module, types, in, state), {}};
  if (is_predefined_class(ic, PD_UTSListClass, ps))
    return ReducedContexts{
        check_unboxed_type(UnboxedClass::UTSList, ins, found.if_instance.glob_module, types, in, state), {}};
  std::vector<ContextAnswer> applications = reduce_context_list(found.if_contexts, in, state);
  std::vector<ReducedContexts> supers = reduce_superclass_constraints(cd, types, in, state);
  return ReducedContexts{
      ReducedContext{class_symbol, types, found.if_instance.glob_module, ins.ins_members, std::move(applications)},
      std::move(supers)};
}

namespace {

ContextAnswer reduce_tc_context_at_level(const TypeContextClass& tc_class, const Type* type, const ReductionInput& in,
                                         ReductionState& state);

}  // namespace

// A type code is as deep as its type; see with_stack_room.
ContextAnswer reduce_tc_context(const TypeContextClass& tc_class, const Type* type, const ReductionInput& in,
                                ReductionState& state) {
  return with_stack_room([&] { return reduce_tc_context_at_level(tc_class, type, in, state); });
}

namespace {

// Note [Type-code contexts]
// TC is met without instances: a type built of a type constructor, a basic
// type or the arrow gets a numbered global type code applied to the codes
// of its arguments; a type-pattern variable of a dynamic pattern the local
// code the pattern binds; a type variable of inference a new TC context of
// the component, passed in by the caller. The number of a constructor is
// fixed before its arguments are looked at.
ContextAnswer reduce_tc_context_at_level(const TypeContextClass& tc_class, const Type* type, const ReductionInput& in,
                                         ReductionState& state) {
  SpecialInstances& si = state.rs_special_instances;
  auto global = [&](const TypeCodeConstructor& c, std::vector<const Type*> args) {
    const int32_t index = add_tc_instance(c, si.spi_next_type_code_index, si.spi_type_code_instances);
    std::vector<ContextAnswer> codes;
    for (const Type* a : args) codes.push_back(reduce_tc_context(tc_class, a, in, state));
    return ContextAnswer(CA_GlobalTypeCode{index, c, std::move(codes)});
  };
  auto arg_types = [](const std::vector<AType>& as) {
    std::vector<const Type*> ts;
    for (const AType& a : as) ts.push_back(a.at_type);
    return ts;
  };
  // See Note [A type without a type-code type].
  auto constructor = [&](const TypeSymbIdent& s, const std::vector<AType>& args) {
    if (!has_type_code_type(s.type_index, in.ri_defs)) {
      const Global<DefinedSymbol> c = class_of_context(tc_class);
      report_missing_instance(class_def_of(in.ri_defs, c).class_name.id_name.view(), {type}, state.rs_error);
      return ContextAnswer(CA_Instance{ReducedContexts{ReducedContext{c, {type}, -1, {}, {}}, {}}});
    }
    return global(toTypeCodeConstructor(s.type_index, in.ri_defs), arg_types(args));
  };
  if (const auto* ta = std::get_if<TA>(type)) return constructor(ta->type_symb, ta->type_args);
  if (const auto* tas = std::get_if<TAS>(type)) return constructor(tas->type_symb, tas->type_args);
  if (const auto* b = std::get_if<TB>(type)) return global(TypeCodeConstructor(GTT_Basic{b->basic_type}), {});
  if (const auto* f = std::get_if<TFun>(type))
    return global(TypeCodeConstructor(GTT_Function{}), {f->arg_type.at_type, f->res_type.at_type});
  if (const auto* q = std::get_if<TempQV>(type))
    return ContextAnswer(
        CA_LocalTypeCode{add_type_pattern_variable(q->number, state.rs_type_pattern_vars, state.rs_var_heap)});
  if (std::holds_alternative<TempV>(*type)) {
    TypeContext fresh{tc_class, {type}, state.rs_var_heap.newPtr(VarInfo(VI_Empty{}))};
    if (!context_in_list(fresh, state.rs_new_contexts)) state.rs_new_contexts.push_back(fresh);
    return ContextAnswer(CA_Context{fresh});
  }
  rule_does_not_match("reduce_tc_context;326", "overloading");
}

}  // namespace

// ---------------------------------------------------------------------------
// Messages

namespace {

template <class T>
void write_types(File& f, int32_t properties, const T& types) {
  OptionalBeautifulizer tvb = initialTypeVarBeautifulizer();
  writeType(f, tvb, Format{properties, No}, types);
}

}  // namespace

void report_missing_instance(std::string_view class_name, const std::vector<const Type*>& types, ErrorAdmin& error) {
  errorHeading("Overloading error", error);
  error.ea_file << " \"" << class_name << "\" no instance available of type ";
  write_types(error.ea_file, 0, types);
  error.ea_file << "\n";
}

void report_instance_uniqueness_conflict(const Ident& class_name, const std::vector<const Type*>& types,
                                         ErrorAdmin& error) {
  errorHeading("Overloading/Uniqueness error", error);
  error.ea_file << " \"" << class_name.id_name.view()
                << "\" uniqueness specification of instance conflicts with current application ";
  write_types(error.ea_file, 2, types);
  error.ea_file << "\n";
}

void report_unboxing_error(std::string_view class_word, const Type* element, ErrorAdmin& error) {
  errorHeading(std::string("Overloading error of ") + std::string(class_word) + " class", error);
  error.ea_file << " ";
  write_types(error.ea_file, 0, element);
  error.ea_file << " instance cannot be unboxed\n";
}

}  // namespace ovc
