#include "core/predef.h"

#include <string>

namespace ovc {

namespace {

// The texts of indices 120 to 259, in index order.
constexpr std::string_view kNamedIdents[] = {
    "_SystemArray", "StdEnum", "StdBool", "&&", "||", "Array", "createArray", "_createArray", "select",
    "uselect", "update", "replace", "size", "usize", "<", "<=", "inc", "-", "_from", "_from_then",
    "_from_to", "_from_then_to", "StdMisc", "abort", "undef", "Start", "_dummyForStrictAlias",
    "_SystemStrictLists", "_cons", "_decons", "_cons_u", "_decons_u", "_cons_uts", "_decons_uts", "_nil",
    "_nil_u", "_nil_uts", "List", "UList", "UTSList", "_type_code", "TC", "_SystemDynamic", "DynamicTemp",
    "TypeCode", "TypeScheme", "TypeApp", "TypeVar", "_TypePatternVar", "TypeCons",
    "_UnificationEnvironment", "_initial_unification_environment", "_bind_global_type_pattern_var",
    "_unify", "_normalise", "TypeCodeConstructorInt", "TypeCodeConstructorChar",
    "TypeCodeConstructorReal", "TypeCodeConstructorBool", "TypeCodeConstructorDynamic",
    "TypeCodeConstructorFile", "TypeCodeConstructorWorld", "TypeCodeConstructor_Arrow",
    "TypeCodeConstructor_List", "TypeCodeConstructor_StrictList", "TypeCodeConstructor_UnboxedList",
    "TypeCodeConstructor_TailStrictList", "TypeCodeConstructor_StrictTailStrictList",
    "TypeCodeConstructor_UnboxedTailStrictList", "TypeCodeConstructor_Tuple",
    "TypeCodeConstructor_LazyArray", "TypeCodeConstructor_StrictArray", "TypeCodeConstructor_UnboxedArray",
    "StdGeneric", "Bimap", "_Bimap", "map_to", "map_from", "UNIT", "UNIT", "EITHER", "LEFT", "RIGHT", "PAIR",
    "PAIR", "CONS", "CONS", "FIELD", "FIELD", "REC", "REC", "GenericInfo", "NoGenericInfo", "GenericConsInfo",
    "GenericFieldInfo", "GenericConsDescriptor", "_GenericConsDescriptor", "GenericFieldDescriptor",
    "_GenericFieldDescriptor", "GenericTypeDefDescriptor", "_GenericTypeDefDescriptor", "GenConsPrio",
    "GenConsNoPrio", "GenConsPrio", "GenConsAssoc", "GenConsAssocNone", "GenConsAssocLeft",
    "GenConsAssocRight", "GenType", "GenTypeCons", "GenTypeVar", "GenTypeArrow", "GenTypeApp", "bimap",
    "bimapId", "GenericDict", "_from_s", "_from_ts", "_from_sts", "_from_u", "_from_uts", "_from_o",
    "_from_then_s", "_from_then_ts", "_from_then_sts", "_from_then_u", "_from_then_uts", "_from_then_o",
    "_from_to_s", "_from_to_ts", "_from_to_sts", "_from_to_u", "_from_to_uts", "_from_to_o",
    "_from_then_to_s", "_from_then_to_ts", "_from_then_to_sts", "_from_then_to_u", "_from_then_to_uts",
    "_from_then_to_o",
};
static_assert(std::size(kNamedIdents) == PD_NrOfPredefSymbols - PD_SystemArray);

// The list kinds in index order; the type, cons and nil texts are these
// with "List", "Cons" and "Nil" in place of the star.
constexpr std::string_view kListKinds[][2] = {
    {"_", ""}, {"_!", ""}, {"_#", ""}, {"_", "!"}, {"_!", "!"}, {"_#", "!"}, {"_|", ""},
};

std::string textOf(int32_t index) {
  auto list_kind = [](int32_t k, std::string_view word) {
    return std::string(kListKinds[k][0]) + std::string(word) + std::string(kListKinds[k][1]);
  };
  if (index == PD_PredefinedModule) return "_predefined";
  if (index == PD_StringType) return "_String";
  if (index <= PD_OverloadedListType) return list_kind(index - PD_ListType, "List");
  if (index <= PD_Arity32TupleType) return "_Tuple" + std::to_string(index - 7);
  if (index == PD_LazyArrayType) return "_Array";
  if (index == PD_StrictArrayType) return "_!Array";
  if (index == PD_UnboxedArrayType) return "_#Array";
  if (index <= PD_OverloadedConsSymbol) return list_kind(index - PD_ConsSymbol, "Cons");
  if (index <= PD_OverloadedNilSymbol) return list_kind(index - PD_NilSymbol, "Nil");
  if (index <= PD_Arity32TupleSymbol) return "_Tuple" + std::to_string(index - 55);
  if (index <= PD_TypeVar_a31) return "a" + std::to_string(index - PD_TypeVar_a0);
  return std::string(kNamedIdents[index - PD_SystemArray]);
}

// The identifiers that source text can name, with the name space each is
// entered under. Every other identifier is reached through the table only.
Optional<IdentClass> nameSpaceOf(int32_t index, const PredefinedIdents& table) {
  if (index < PD_SystemArray || index == PD_dummyForStrictAlias || index == PD_type_code) return No;
  switch (index) {
    case PD_SystemArray:
    case PD_StdEnum:
    case PD_StdBool:
    case PD_StdMisc:
    case PD_SystemStrictLists:
    case PD_SystemDynamic:
    case PD_StdGeneric:
      return IdentClass(IC_Module{});
    case PD_ArrayClass:
    case PD_ListClass:
    case PD_UListClass:
    case PD_UTSListClass:
    case PD_TCClass:
      return IdentClass(IC_Class{});
    case PD_DynamicTempType:
    case PD_TypeCodeType:
    case PD_UnificationEnvironmentType:
    case PD_BimapType:
    case PD_UNITType:
    case PD_EITHERType:
    case PD_PAIRType:
    case PD_CONSType:
    case PD_FIELDType:
    case PD_RECType:
    case PD_GenericInfoType:
    case PD_GenericConsDescriptorType:
    case PD_GenericFieldDescriptorType:
    case PD_GenericTypeDefDescriptorType:
    case PD_GenConsPrioType:
    case PD_GenConsAssocType:
    case PD_GenTypeType:
    case PD_GenericDictType:
      return IdentClass(IC_Type{});
    case PD_bimap:
      return IdentClass(IC_Generic{});
    case PD_map_to:
    case PD_map_from:
      return IdentClass(IC_Field{table[PD_BimapType]});
    default:
      return IdentClass(IC_Expression{});
  }
}

}  // namespace

PredefinedIdents::PredefinedIdents() {
  for (int32_t i = 0; i < PD_NrOfPredefSymbols; ++i) {
    idents_[i] = Ident{names_.name(textOf(i)), cells_.makeUninitialised()};
  }
}

const Ident& PredefinedIdents::operator[](int32_t index) const {
  if (index < 0 || index >= PD_NrOfPredefSymbols) internal_error("predefined identifiers: index out of range");
  return idents_[index];
}

void init_identifiers(const PredefinedIdents& table, SymbolHeap& symbol_heap) {
  for (const Ident& ident : table.idents()) {
    symbol_heap.initPtr(ident.id_info, EmptySymbolTableEntryCAF().boxed_symbol_table_entry);
  }
}

PredefinedSymbols init_predefined_symbols(const PredefinedIdents& table, HashTable& hash_table) {
  for (int32_t i = 0; i < PD_NrOfPredefSymbols; ++i) {
    if (!nameSpaceOf(i, table)) {
      hash_table.hte_symbol_heap.writePtr(table[i].id_info, EmptySymbolTableEntryCAF().boxed_symbol_table_entry);
    }
  }
  // The predefined entries must carry mark 0 to survive every removal of
  // marked identifiers, whatever mark the table was left with.
  int32_t mark = hash_table.hte_mark;
  set_hash_table_mark(hash_table, 0);
  for (int32_t i = 0; i < PD_NrOfPredefSymbols; ++i) {
    if (Optional<IdentClass> name_space = nameSpaceOf(i, table)) {
      putPredefinedIdentInHashTable(table[i].id_name, table[i].id_info, *name_space, hash_table);
    }
  }
  set_hash_table_mark(hash_table, mark);
  PredefinedSymbols symbols;
  symbols.fill(PredefinedSymbol{-1, -1});
  return symbols;
}

}  // namespace ovc
