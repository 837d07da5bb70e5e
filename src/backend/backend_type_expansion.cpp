#include "backend/backend_type_expansion.h"

#include <optional>
#include <span>
#include <utility>

namespace ovc {

// Note [Expanded types of an earlier compilation]
// The cells behind the type pointers of the definitions of a cached
// definition module outlive the compilation that expanded their types, but
// the expanded types are made in that compilation's arena, which goes with
// it. An expanded type left in such a cell would name freed nodes, and a
// mark VI_Used left there would keep the constructor from being collected,
// and so expanded, by the next compilation. So before the first expansion
// every such info of every module is forgotten: the expansion finds each
// definition as if no compilation had expanded it, and the back end only
// reads what this compilation stored. This also drops the marks that the
// writer of the type-information file left while it expanded the types it
// wrote.

namespace {

template <class T>
const T& element(const std::vector<T>& xs, int32_t i) {
  if (i < 0 || static_cast<size_t>(i) >= xs.size()) index_out_of_range();
  return xs[static_cast<size_t>(i)];
}

void forget_expanded_type(VarInfoPtr ptr, bool used_too, VarHeap& var_heap) {
  if (isNilPtr(ptr)) return;
  const VarInfo& info = read_var_info_under_extension(ptr, var_heap);
  if (std::holds_alternative<VI_ExpandedType>(info) || (used_too && std::holds_alternative<VI_Used>(info)))
    write_var_info_keeping_extension(ptr, VarInfo(VI_Empty{}), var_heap);
}

// The expansion of one definition's type, stored behind its pointer; see
// Note [Arrays the expansion reads by module] in transform/trans.h for the
// common definitions.
// Nearly every type of a constructor or selector holds no synonym: the
// mark then shares the declaration's box (a count, where a copy of the
// type cost its lists and their allocations, and kept them to the end of
// the back end), and a function's type is copied into it as it is, not
// rebuilt part by part.
void expand_and_store(const TypeExpansionInput& input, std::span<const CommonDefs* const> common_defs,
                      const SharedBox<SymbolType>& type, VarInfoPtr ptr, ExpandTypeState& state) {
  std::optional<SymbolType> expanded =
      expandSymbolTypeSynonymsIfChanged(input.main_module_index, common_defs, *type, state, input.arena);
  SharedBox<SymbolType> stored = expanded ? SharedBox<SymbolType>(std::move(*expanded)) : type;
  state.ets_variable_heap.writePtr(ptr, VarInfo(VI_ExpandedType{std::move(stored)}));
}

void expand_cons_def(const TypeExpansionInput& input, std::span<const CommonDefs* const> common_defs,
                     const ConsDef& def, ExpandTypeState& state) {
  expand_and_store(input, common_defs, def.cons_type, def.cons_type_ptr, state);
}

void expand_selector_def(const TypeExpansionInput& input, std::span<const CommonDefs* const> common_defs,
                         const SelectorDef& def, ExpandTypeState& state) {
  expand_and_store(input, common_defs, def.sd_type, def.sd_type_ptr, state);
}

void expand_fun_type(const TypeExpansionInput& input, std::span<const CommonDefs* const> common_defs,
                     const FunType& def, ExpandTypeState& state) {
  std::optional<SymbolType> expanded =
      expandSymbolTypeSynonymsIfChanged(input.main_module_index, common_defs, def.ft_type, state, input.arena);
  SharedBox<SymbolType> stored(expanded ? std::move(*expanded) : def.ft_type);
  state.ets_variable_heap.writePtr(def.ft_ptr, VarInfo(VI_ExpandedType{std::move(stored)}));
}

// A type-definition array with its AbstractType definitions at the given
// indices carrying property bits 0.
std::vector<CheckedTypeDef> with_cleared_abstract_types(std::span<const CheckedTypeDef> type_defs,
                                                        const std::vector<int32_t>& indices) {
  std::vector<CheckedTypeDef> copy(type_defs.begin(), type_defs.end());
  for (int32_t i : indices) {
    if (i < 0 || static_cast<size_t>(i) >= copy.size()) index_out_of_range();
    copy[static_cast<size_t>(i)].td_rhs = TypeRhs(AbstractType{0});
  }
  return copy;
}

// The entry of one module in the state's type definitions, replaced for as
// long as the value lives and given back afterwards.
class ReplacedTypeDefs {
 public:
  ReplacedTypeDefs(ExpandTypeState& state, int32_t module, std::span<const CheckedTypeDef> replacement)
      : state_(state), module_(static_cast<size_t>(module)) {
    if (module < 0 || module_ >= state.ets_module_type_defs.size()) index_out_of_range();
    kept_ = std::exchange(state.ets_module_type_defs[module_], replacement);
  }
  ReplacedTypeDefs(const ReplacedTypeDefs&) = delete;
  ReplacedTypeDefs& operator=(const ReplacedTypeDefs&) = delete;
  ~ReplacedTypeDefs() { state_.ets_module_type_defs[module_] = kept_; }

 private:
  ExpandTypeState& state_;
  size_t module_;
  std::span<const CheckedTypeDef> kept_;
};

}  // namespace

ExpandTypeState initial_expand_type_state(const std::vector<CommonDefs>& common_defs, Heaps& heaps) {
  return expand_type_state(common_defs, heaps, -1);
}

void forget_expanded_types(const TypeExpansionInput& input, VarHeap& var_heap) {
  auto forget = [&](const CommonDefs& defs) {
    for (const ConsDef& cons : defs.com_cons_defs) forget_expanded_type(cons.cons_type_ptr, true, var_heap);
    for (const SelectorDef& sd : defs.com_selector_defs) forget_expanded_type(sd.sd_type_ptr, true, var_heap);
  };
  for (const CommonDefs& defs : input.common_defs) forget(defs);
  forget(input.own_ovd_common);
  // The cells of function types hold what type inference leaves there too;
  // only an expanded type goes.
  for (const OvdModule& m : input.ovd_modules)
    for (const FunType& ft : m.ovd_functions) forget_expanded_type(ft.ft_ptr, false, var_heap);
}

void expand_common_def_types(const TypeExpansionInput& input, ExpandTypeState& state) {
  const CommonDefsOfModules common_defs = common_defs_of_modules(input.common_defs);
  const CommonDefs& main = element(input.common_defs, input.main_module_index);
  for (const ConsDef& cons : main.com_cons_defs) expand_cons_def(input, common_defs, cons, state);
  for (const SelectorDef& sd : main.com_selector_defs) expand_selector_def(input, common_defs, sd, state);
}

void expand_ovd_module_types(const TypeExpansionInput& input, ExpandTypeState& state) {
  const OvdModule& ovd = element(input.ovd_modules, input.main_module_index);
  if (!ovd.ovd_conversions) return;
  const CommonDefs& own = input.own_ovd_common;
  CommonDefsOfModules common_defs = common_defs_of_modules(input.common_defs);
  element(common_defs, input.main_module_index);
  common_defs[static_cast<size_t>(input.main_module_index)] = &own;
  ReplacedTypeDefs replaced(state, input.main_module_index, own.com_type_defs);
  for (const FunType& ft : ovd.ovd_functions) expand_fun_type(input, common_defs, ft, state);
  for (const ConsDef& cons : own.com_cons_defs) expand_cons_def(input, common_defs, cons, state);
  for (const SelectorDef& sd : own.com_selector_defs) expand_selector_def(input, common_defs, sd, state);
}

void clear_abstract_type_properties(const TypeExpansionInput& input, ExpandTypeState& state,
                                    const std::vector<Global<int32_t>>& functions) {
  const OvdModule& ovd = element(input.ovd_modules, input.main_module_index);
  std::vector<int32_t> abstract_types;
  if (ovd.ovd_conversions) {
    const std::vector<CheckedTypeDef>& own_types = input.own_ovd_common.com_type_defs;
    for (size_t i = 0; i < own_types.size(); ++i)
      if (std::holds_alternative<AbstractType>(own_types[i].td_rhs)) abstract_types.push_back(static_cast<int32_t>(i));
  }
  // Only while the listed functions and the collected constructors are
  // expanded do the abstract types carry no properties.
  std::vector<CheckedTypeDef> cleared;
  std::optional<ReplacedTypeDefs> replaced;
  if (!abstract_types.empty()) {
    if (static_cast<size_t>(input.main_module_index) >= state.ets_module_type_defs.size()) index_out_of_range();
    cleared = with_cleared_abstract_types(
        state.ets_module_type_defs[static_cast<size_t>(input.main_module_index)], abstract_types);
    replaced.emplace(state, input.main_module_index, cleared);
  }

  const CommonDefsOfModules common_defs = common_defs_of_modules(input.common_defs);
  for (const Global<int32_t>& f : functions) {
    const OvdModule& m = element(input.ovd_modules, f.glob_module);
    expand_fun_type(input, common_defs, element(m.ovd_functions, f.glob_object), state);
  }
  // The list's first element is the vector's last; an expansion may put
  // further constructors there.
  while (!state.ets_used_constructors.empty()) {
    const Global<int32_t> c = state.ets_used_constructors.back();
    state.ets_used_constructors.pop_back();
    const CommonDefs& defs = element(input.common_defs, c.glob_module);
    const ConsDef& cons = element(defs.com_cons_defs, c.glob_object);
    expand_cons_def(input, common_defs, cons, state);
    const auto& type_defs = state.ets_module_type_defs;
    if (static_cast<size_t>(c.glob_module) >= type_defs.size()) index_out_of_range();
    const std::span<const CheckedTypeDef> module_types = type_defs[static_cast<size_t>(c.glob_module)];
    if (cons.cons_aux_index < 0 || static_cast<size_t>(cons.cons_aux_index) >= module_types.size())
      index_out_of_range();
    if (const auto* record = std::get_if<RecordType>(&module_types[static_cast<size_t>(cons.cons_aux_index)].td_rhs))
      for (const FieldSymbol& field : record->rt_fields)
        expand_selector_def(input, common_defs, element(defs.com_selector_defs, field.fs_index), state);
  }
}

namespace {

const SymbolType& effective(VarInfoPtr ptr, const SymbolType& declared, const VarHeap& var_heap) {
  if (isNilPtr(ptr)) return declared;
  if (const auto* e = std::get_if<VI_ExpandedType>(&read_var_info_under_extension(ptr, var_heap))) return *e->type;
  return declared;
}

}  // namespace

const SymbolType& effective_symbol_type(const ConsDef& def, const VarHeap& var_heap) {
  return effective(def.cons_type_ptr, *def.cons_type, var_heap);
}

const SymbolType& effective_symbol_type(const SelectorDef& def, const VarHeap& var_heap) {
  return effective(def.sd_type_ptr, *def.sd_type, var_heap);
}

const SymbolType& effective_symbol_type(const FunType& def, const VarHeap& var_heap) {
  return effective(def.ft_ptr, def.ft_type, var_heap);
}

bool has_expanded_type(const FunType& def, const VarHeap& var_heap) {
  return !isNilPtr(def.ft_ptr) &&
         std::holds_alternative<VI_ExpandedType>(read_var_info_under_extension(def.ft_ptr, var_heap));
}

}  // namespace ovc
