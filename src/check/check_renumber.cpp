// Module checking, the renumbering of an implementation module in the order
// of its definition module: the index tables per definition kind, the
// definitions moved to their new places with the references among them,
// the function references of instances and generic cases, and the
// declarations of the macros its definition module declares too.

#include <algorithm>
#include <type_traits>
#include <utility>

#include "check/check_definitions.h"
#include "check/check_helpers.h"

namespace ovc {

namespace {

// The places the definition module's dictionaries take in a row, after
// its declared definitions; only types, constructors and fields have them.
int32_t extra_room(int32_t kind, const DictionaryInfo& dictionaries) {
  switch (kind) {
    case cTypeDefs:
      return dictionaries.dict_type_count;
    case cConstructors:
      return dictionaries.dict_cons_count;
    case cSelectors:
      return dictionaries.dict_selector_count;
    default:
      return 0;
  }
}

// Each element at the place its row gives it, in an array of `length`
// elements starting as `fill`.
//
// A row without extra places that names every place once is followed in
// place, cycle by cycle: the function array is the largest of them, and a
// second array of it with a filler in every place cost a copy of the
// filler per function and twice the array's memory.
template <class T>
std::vector<T> place_definitions_by_index_row(std::vector<T> old, const std::vector<int32_t>& row, int32_t extra,
                                              const T& fill) {
  const size_t n = old.size();
  if (extra == 0 && row.size() >= n) {
    // Bytes, not a vector<bool>, whose indexing GCC left out of line here:
    // every place of every array paid a call or two.
    std::vector<uint8_t> named(n, 0);
    bool permutation = true;
    for (size_t i = 0; i < n && permutation; ++i) {
      const int32_t to = row[i];
      permutation = to >= 0 && static_cast<size_t>(to) < n && !named[static_cast<size_t>(to)];
      if (permutation) named[static_cast<size_t>(to)] = 1;
    }
    if (permutation) {
      std::vector<uint8_t> placed(n, 0);
      for (size_t start = 0; start < n; ++start) {
        // An element that keeps its place is not touched.
        if (placed[start] || static_cast<size_t>(row[start]) == start) continue;
        // Carry the element of start along its cycle until it comes back.
        T carried = std::move(old[start]);
        size_t from = start;
        for (;;) {
          const auto to = static_cast<size_t>(row[from]);
          placed[from] = 1;
          if (to == start) {
            old[start] = std::move(carried);
            break;
          }
          std::swap(carried, old[to]);
          from = to;
        }
      }
      return old;
    }
  }
  std::vector<T> placed(n + static_cast<size_t>(extra), fill);
  for (int32_t i = 0; i < count(old); ++i) at(placed, at(row, i)) = std::move(at(old, i));
  return placed;
}

SymbolType placeholder_symbol_type(Arena& arena) {
  SymbolType st;
  st.st_args_strictness = NotStrict();
  st.st_result = AType{TypeAttribute(TA_None{}), arena.make<Type>(TE{})};
  return st;
}

}  // namespace

// ===========================================================================
// The index tables

std::vector<int32_t> build_index_row(int32_t kind, int32_t nr_of_definitions,
                                     const std::vector<int32_t>& conversion_row, const DictionaryInfo& dictionaries) {
  std::vector<int32_t> row(static_cast<size_t>(nr_of_definitions), -1);
  for (int32_t d = 0; d < count(conversion_row); ++d) at(row, at(conversion_row, d)) = d;
  int32_t next = nr_of_definitions - 1 + extra_room(kind, dictionaries);
  for (int32_t i = nr_of_definitions - 1; i >= 0; --i)
    if (at(row, i) == -1) at(row, i) = next--;
  return row;
}

Optional<IndexTable> build_ovi_to_ovd_index_table(ModuleKind kind, const std::array<int32_t, kNrOfDefinitionKinds>& sizes,
                                                  const Optional<ConversionTable>& conversions,
                                                  const OvdModule& own_ovd, int32_t nr_of_functions) {
  if (kind == MK_Main) return No;
  if (!conversions) selector_does_not_match();
  const int32_t last = std::min(cFunTypes, count(*conversions) - 1);
  IndexTable table;
  for (int32_t k = 0; k <= last; ++k) {
    const int32_t n = k == cFunTypes ? nr_of_functions : sizes[static_cast<size_t>(k)];
    table.push_back(build_index_row(k, n, at(*conversions, k), own_ovd.ovd_dictionary_counts()));
  }
  return Yes(std::move(table));
}

std::vector<FunDef> reserve_functions_for_specials(ModuleKind kind, const OvdModule& own_ovd,
                                                   std::vector<FunDef> fun_defs) {
  if (kind == MK_Main) return fun_defs;
  const int32_t n = own_ovd.ovd_specials.ir_to - own_ovd.ovd_specials.ir_from;
  for (int32_t i = 0; i < n; ++i) {
    FunDef placeholder;
    placeholder.fun_arity = -1;
    placeholder.fun_priority = NoPrio{};
    placeholder.fun_pos = NoPos{};
    fun_defs.push_back(std::move(placeholder));
  }
  return fun_defs;
}

Optional<IndexTable> recompute_ovi_to_ovd_index_table_for_functions(Optional<IndexTable> table,
                                                                    const Optional<std::vector<int32_t>>& function_row,
                                                                    int32_t nr_of_functions) {
  if (!table) return No;
  if (!function_row) selector_does_not_match();
  at(*table, cFunTypes) = build_index_row(cFunTypes, nr_of_functions, *function_row, DictionaryInfo{});
  return table;
}

void copy_int_array_range(const std::vector<int32_t>& source, std::vector<int32_t>& destination, int32_t first,
                          int32_t last) {
  for (int32_t i = first; i <= last; ++i) at(destination, i) = at(source, i);
}

void fill_consecutive_indices(std::vector<int32_t>& row, int32_t base, int32_t first, int32_t last) {
  for (int32_t i = first; i <= last; ++i) at(row, i) = base + i;
}

void pair_member_indices(const std::vector<DefinedSymbol>& ovd_members, const std::vector<DefinedSymbol>& ovi_members,
                         int32_t first, std::vector<int32_t>& row) {
  for (int32_t i = first; i < count(ovd_members); ++i)
    at(row, at(ovd_members, i).ds_index) = at(ovi_members, i).ds_index;
}

// ===========================================================================
// The definitions at their new places

void renumber_constructors_and_fields(TypeRhs& rhs, const IndexTable& table) {
  const std::vector<int32_t>& conses = at(table, cConstructors);
  if (auto* alg = std::get_if<AlgType>(&rhs)) {
    for (DefinedSymbol& c : alg->constructors) c.ds_index = at(conses, c.ds_index);
  } else if (auto* record = std::get_if<RecordType>(&rhs)) {
    record->rt_constructor.ds_index = at(conses, record->rt_constructor.ds_index);
    for (FieldSymbol& f : record->rt_fields) f.fs_index = at(at(table, cSelectors), f.fs_index);
  }
}

void renumber_declaration(const IndexTable& table, Declaration& declaration, CommonDefs& common) {
  const int32_t old = declaration.decl_index;
  auto row = [&](int32_t kind) { return at(at(table, kind), old); };
  std::visit(
      [&](const auto& kind) {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, STE_Type>) {
          renumber_constructors_and_fields(at(common.com_type_defs, old).td_rhs, table);
          declaration.decl_index = row(cTypeDefs);
        } else if constexpr (std::is_same_v<K, STE_Constructor>) {
          declaration.decl_index = row(cConstructors);
        } else if constexpr (std::is_same_v<K, STE_Field>) {
          declaration.decl_index = row(cSelectors);
        } else if constexpr (std::is_same_v<K, STE_Class>) {
          for (DefinedSymbol& m : at(common.com_class_defs, old).class_members)
            m.ds_index = at(at(table, cMembers), m.ds_index);
          declaration.decl_index = row(cClasses);
        } else if constexpr (std::is_same_v<K, STE_Member>) {
          declaration.decl_index = row(cMembers);
        } else if constexpr (std::is_same_v<K, STE_Generic>) {
          declaration.decl_index = row(cGenerics);
        } else if constexpr (std::is_same_v<K, STE_GenericCase>) {
          declaration.decl_index = row(cGenericCases);
        } else if constexpr (std::is_same_v<K, STE_Instance>) {
          declaration.decl_index = row(cInstances);
        } else if constexpr (std::is_same_v<K, STE_FunctionOrMacro>) {
          declaration.decl_index = row(cFunTypes);
        }
      },
      static_cast<const STE_Kind::Base&>(declaration.decl_kind));
}

// Note [The layout of a renumbered implementation module]
// After the reordering the implementation module's arrays have its
// definition module's layout: what the definition module declares at the
// definition module's indexes, the places of the definition module's class
// dictionaries (types, constructors and fields, right after those) filled
// with placeholders that no row names, and the module's own other
// definitions above, in their old order. Declarations, the constructors
// and fields of type definitions and the members of classes are renumbered
// with them; every other reference (instance members, generic-case
// functions) is left to the operations that follow.
void reorder_ovi_definitions_by_index_table(const Optional<IndexTable>& table, const OvdModule& own_ovd,
                                            std::vector<Declaration>& declarations, CommonDefs& common,
                                            std::vector<FunDef>& fun_defs, Arena& arena) {
  if (!table) return;
  for (Declaration& d : declarations) renumber_declaration(*table, d, common);
  const DictionaryInfo& dictionaries = own_ovd.ovd_dictionary_counts();
  const IndexTable& t = *table;
  fun_defs = place_definitions_by_index_row(std::move(fun_defs), at(t, cFunTypes), 0, FunDef{});
  common.com_gencase_defs =
      place_definitions_by_index_row(std::move(common.com_gencase_defs), at(t, cGenericCases), 0, {});
  common.com_generic_defs =
      place_definitions_by_index_row(std::move(common.com_generic_defs), at(t, cGenerics), 0, {});
  common.com_instance_defs =
      place_definitions_by_index_row(std::move(common.com_instance_defs), at(t, cInstances), 0, {});
  common.com_member_defs =
      place_definitions_by_index_row(std::move(common.com_member_defs), at(t, cMembers), 0, {});
  common.com_class_defs = place_definitions_by_index_row(std::move(common.com_class_defs), at(t, cClasses), 0, {});

  const Ident nameless = arena.ident("");
  SelectorDef selector;
  selector.sd_symb = nameless;
  selector.sd_field = nameless;
  selector.sd_type = placeholder_symbol_type(arena);
  selector.sd_number = 0;
  selector.sd_type_index = 0;
  selector.sd_pos = NoPos{};
  common.com_selector_defs = place_definitions_by_index_row(
      std::move(common.com_selector_defs), at(t, cSelectors), dictionaries.dict_selector_count, selector);
  ConsDef cons;
  cons.cons_symb = nameless;
  cons.cons_type = placeholder_symbol_type(arena);
  cons.cons_priority = NoPrio{};
  cons.cons_pos = NoPos{};
  common.com_cons_defs = place_definitions_by_index_row(std::move(common.com_cons_defs), at(t, cConstructors),
                                                        dictionaries.dict_cons_count, cons);
  CheckedTypeDef type;
  type.td_name = nameless;
  type.td_rhs = UnknownType{};
  type.td_attribute = TA_None{};
  type.td_pos = NoPos{};
  common.com_type_defs = place_definitions_by_index_row(std::move(common.com_type_defs), at(t, cTypeDefs),
                                                        dictionaries.dict_type_count, type);
}

// ===========================================================================
// Function references

void renumber_instance_member_functions(const Optional<IndexTable>& table, std::vector<ClassInstance>& instances) {
  if (!table) return;
  const std::vector<int32_t>& functions = at(*table, cFunTypes);
  for (ClassInstance& instance : instances)
    for (DefinedSymbol& m : instance.ins_members) m.ds_index = at(functions, m.ds_index);
}

void renumber_generic_case_functions(const Optional<IndexTable>& table, std::vector<GenericCaseDef>& cases) {
  if (!table) return;
  const std::vector<int32_t>& functions = at(*table, cFunTypes);
  for (GenericCaseDef& gc : cases) {
    auto* body = std::get_if<GCB_FunIndex>(&gc.gc_body);
    if (body == nullptr) rule_does_not_match("renumber_generic_case_functions", "check");
    body->index = at(functions, body->index);
  }
}

Optional<std::vector<int32_t>> shift_index_row(int32_t offset, const Optional<std::vector<int32_t>>& row) {
  if (!row) return No;
  std::vector<int32_t> shifted = *row;
  for (int32_t& i : shifted)
    if (i != -1) i += offset;
  return Yes(std::move(shifted));
}

// ===========================================================================
// Macros the definition module declares too

std::vector<int32_t> inverse_macro_index_map(const std::vector<int32_t>& macro_row, int32_t first, int32_t end) {
  std::vector<int32_t> inverse(static_cast<size_t>(std::max(end - first, 0)), -1);
  for (int32_t k = 0; k < count(macro_row); ++k) {
    const int32_t v = at(macro_row, k);
    if (first <= v && v < end) at(inverse, v - first) = k;
  }
  return inverse;
}

void redirect_ovd_macro_declarations(ModuleKind kind, IndexRange macros, const OvdModule& own_ovd,
                                     std::vector<Declaration>& declarations) {
  if (kind == MK_Main || !own_ovd.ovd_conversions || count(*own_ovd.ovd_conversions) <= cMacros) return;
  const std::vector<int32_t> inverse =
      inverse_macro_index_map(at(*own_ovd.ovd_conversions, cMacros), macros.ir_from, macros.ir_to);
  const int32_t base = own_ovd.ovd_macro_range().ir_from;
  for (Declaration& d : declarations) {
    if (!std::holds_alternative<STE_FunctionOrMacro>(d.decl_kind)) continue;
    const int32_t i = d.decl_index;
    if (i < macros.ir_from || i >= macros.ir_to || at(inverse, i - macros.ir_from) == -1) continue;
    d.decl_kind = STE_OvdMacroOrLocalMacroFunction{};
    d.decl_index = base + at(inverse, i - macros.ir_from);
  }
}

}  // namespace ovc
