/*
 * Fixed indices drive everything here: each one yields a text, an identifier with its own cell and
 * perhaps a name space, and the built-in ones also yield definitions. Making the table creates the
 * identifiers, init_identifiers attaches their cells to a symbol heap, and init_predefined_symbols
 * then writes to those cells, so the three must run in that order. The module builder reads the
 * same table and pushes types and constructors in index order, so that positions follow by
 * subtraction. An index constant, a text list and a loop order therefore have to change together.
 */
#include "core/predef.h"

#include <string>

#include "core/syntax_definitions.h"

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
// This checks the count only, 260 - 120 = 140. Two swapped texts would still compile and leave
// both indices with the wrong name.
static_assert(std::size(kNamedIdents) == PD_NrOfPredefSymbols - PD_SystemArray);

// The list kinds in index order; the type, cons and nil texts are these
// with "List", "Cons" and "Nil" in place of the star.
constexpr std::string_view kListKinds[][2] = {
    {"_", ""}, {"_!", ""}, {"_#", ""}, {"_", "!"}, {"_!", "!"}, {"_#", "!"}, {"_|", ""},
};

// Works upwards through the index ranges. Each upper-bound test relies on the earlier returns
// having taken all smaller indices, so the tests cannot be reordered. The index must lie in 0 to
// 259, which the constructor's loop ensures.
std::string textOf(int32_t index) {
  // Here k is the offset within a group of seven, the same for types, cons and nil. Index 47 gives
  // k = 47 - 43 = 4, the pair "_!" and "!", and so the text "_!Cons!".
  auto list_kind = [](int32_t k, std::string_view word) {
    return std::string(kListKinds[k][0]) + std::string(word) + std::string(kListKinds[k][1]);
  };
  if (index == PD_PredefinedModule) return "_predefined";
  if (index == PD_StringType) return "_String";
  if (index <= PD_OverloadedListType) return list_kind(index - PD_ListType, "List");
  // The 7 undoes tupleTypeIndex: index 9 gives "_Tuple2" and index 39 gives "_Tuple32".
  if (index <= PD_Arity32TupleType) return "_Tuple" + std::to_string(index - 7);
  if (index == PD_LazyArrayType) return "_Array";
  if (index == PD_StrictArrayType) return "_!Array";
  if (index == PD_UnboxedArrayType) return "_#Array";
  if (index <= PD_OverloadedConsSymbol) return list_kind(index - PD_ConsSymbol, "Cons");
  if (index <= PD_OverloadedNilSymbol) return list_kind(index - PD_NilSymbol, "Nil");
  // The 55 undoes tupleConsIndex, so index 57 gives "_Tuple2", the same text as index 9. The two
  // identifiers differ in their cells, not their names.
  if (index <= PD_Arity32TupleSymbol) return "_Tuple" + std::to_string(index - 55);
  if (index <= PD_TypeVar_a31) return "a" + std::to_string(index - PD_TypeVar_a0);
  return std::string(kNamedIdents[index - PD_SystemArray]);
}

// The identifiers that source text can name, with the name space each is
// entered under. Every other identifier is reached through the table only.
Optional<IdentClass> nameSpaceOf(int32_t index, const PredefinedIdents& table) {
  // Leaves out indices 0 to 119 and two later ones, hence 260 - 120 - 2 = 138 entered identifiers.
  // Without this test they would fall to the default case and be entered as expressions.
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
      // A field's name space includes the type that owns the field, which is why this function
      // needs the table.
      return IdentClass(IC_Field{table[PD_BimapType]});
    default:
      // Constructors, functions and operators end up here, as does any new index without a case
      // above. The cases matter for equal texts: "UNIT" is entered as a type for index 198 and as
      // an expression for 199, so the two stay apart.
      return IdentClass(IC_Expression{});
  }
}

}  // namespace

PredefinedIdents::PredefinedIdents() {
  // One cell is made per index, not per text, so repeated names still give distinct identifiers.
  // The cells hold nothing until init_identifiers runs.
  for (int32_t i = 0; i < PD_NrOfPredefSymbols; ++i) {
    idents_[i] = Ident{names_.name(textOf(i)), cells_.makeUninitialised()};
  }
}

const Ident& PredefinedIdents::operator[](int32_t index) const {
  if (index < 0 || index >= PD_NrOfPredefSymbols) {
    internal_error("predefined identifiers: index out of range");
  }
  return idents_[index];
}

void init_identifiers(const PredefinedIdents& table, SymbolHeap& symbol_heap) {
  // Covers all 260 cells, including those that the hash table will hold, because later writes need
  // cells that already belong to this heap.
  for (const Ident& ident : table.idents()) {
    symbol_heap.initPtr(ident.id_info, EmptySymbolTableEntryCAF().boxed_symbol_table_entry);
  }
}

PredefinedSymbols init_predefined_symbols(const PredefinedIdents& table, HashTable& hash_table) {
  // Both loops ask nameSpaceOf, so each identifier is handled by exactly one of them: 122 are
  // reset here and 138 are entered below.
  for (int32_t i = 0; i < PD_NrOfPredefSymbols; ++i) {
    if (!nameSpaceOf(i, table)) {
      hash_table.hte_symbol_heap.writePtr(table[i].id_info,
                                          EmptySymbolTableEntryCAF().boxed_symbol_table_entry);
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
  // Identifiers entered after this call again get the mark that was in force before it.
  set_hash_table_mark(hash_table, mark);
  PredefinedSymbols symbols;
  // No symbol has been located yet; -1 cannot be confused with module 0 or definition 0, which are
  // possible positions.
  symbols.fill(PredefinedSymbol{-1, -1});
  return symbols;
}

}  // namespace ovc

namespace ovc {

namespace {

// The strictness of the cons constructors, by list kind in index order: the
// bit of argument 0 (the head) and of argument 1 (the tail).
constexpr int32_t kConsStrictness[] = {0, 1, 1, 2, 3, 3, 0};
// One entry per list kind, since consDefs indexes this array with the same k that it adds to
// PD_ConsSymbol.
static_assert(std::size(kConsStrictness) == PD_OverloadedListType - PD_ListType + 1);

// A word without bits becomes NotStrict() rather than Strict(0), so that constructors with no
// strict argument, such as nil and the tuples, share one form.
StrictnessList strictnessOf(int32_t word) { return word == 0 ? NotStrict() : Strict(word); }

// Builds the definitions of the predefined module. See Note [The predefined
// module].
class PredefinedModuleBuilder {
 public:
  // Keeps references only, so the table and the arena must outlive the builder.
  PredefinedModuleBuilder(const PredefinedIdents& table, Arena& arena) : table_(table), arena_(arena) {}

  ScannedModule build() {
    ScannedModule m;
    m.mod_name = table_[PD_PredefinedModule];
    m.mod_modification_time = "";
    m.mod_kind = MK_System;
    auto& defs = m.mod_defs;
    defs.def_macro_indices = IndexRange{0, 0};
    defs.def_types = typeDefs();
    defs.def_constructors = consDefs();
    // The class and its member are each the sole entry of their list, so both have position 0;
    // typeCodeClass relies on that when it refers to the member.
    defs.def_classes.push_back(typeCodeClass());
    defs.def_members.push_back(typeCodeMember());
    defs.def_funtypes.push_back(dummyForStrictAlias());
    return m;
  }

 private:
  // Variables are shared between definitions by identifier: a0 in a type's parameters and a0 in
  // its constructor's arguments are the same table entry. The index i must be 0 to 31, just enough
  // for a tuple of arity 32.
  TypeVar var(int32_t i) const { return TypeVar{table_[typeVarIndex(i)], TypeVarInfoPtr()}; }
  const Type* tv(int32_t i) { return arena_.make<Type>(TV{var(i)}); }
  AType plain(const Type* t) { return AType{TA_None{}, t}; }

  // The type constructor of predefined type index, applied to arity
  // arguments; everything else is the template's.
  TypeSymbIdent typeSymb(int32_t index, int32_t arity) {
    TypeSymbIdent symb = newTypeSymbIdentCAF();
    symb.type_ident = table_[index];
    symb.type_arity = arity;
    return symb;
  }

  // The parameters are a0 up to a(arity-1), in order. The constructor definitions use the same
  // numbering, and the two must agree.
  CheckedTypeDef typeDef(int32_t index, int32_t arity, TypeRhs rhs) {
    CheckedTypeDef td;
    td.td_name = table_[index];
    td.td_mark = -1;
    td.td_arity = arity;
    for (int32_t i = 0; i < arity; ++i) td.td_args.push_back(ATypeVar{TA_None{}, var(i)});
    td.td_rhs = std::move(rhs);
    td.td_attribute = TA_None{};
    td.td_pos = NoPos{};
    return td;
  }

  // The last field is the constructor's position in consDefs. For the unboxed nil, 52 - 43 = 9:
  // seven cons come first, then two other nils. For the triple, 58 - 43 = 15.
  DefinedSymbol constructor(int32_t index, int32_t arity) {
    return DefinedSymbol{table_[index], arity, index - PD_ConsSymbol};
  }

  std::vector<CheckedTypeDef> typeDefs() {
    std::vector<CheckedTypeDef> types;
    const Type* chars = arena_.make<Type>(TB{BasicType(BT_Char{})});
    const Type* string = arena_.make<Type>(TA{typeSymb(PD_UnboxedArrayType, 1), {plain(chars)}});
    // The string type has to be pushed first: its index is 1, so its position must be 0.
    types.push_back(typeDef(PD_StringType, 0, SynType{plain(string)}));
    for (int32_t k = 0; k <= PD_OverloadedListType - PD_ListType; ++k) {
      AlgType alg{{constructor(PD_ConsSymbol + k, 2), constructor(PD_NilSymbol + k, 0)}};
      types.push_back(typeDef(PD_ListType + k, 1, alg));
    }
    // Eight types precede the tuples, so arity n lands at position 8 + (n - 2) = n + 6, which is
    // tupleTypeIndex(n) - 1.
    for (int32_t n = 2; n <= PD_MaxTupleArity; ++n) {
      types.push_back(typeDef(tupleTypeIndex(n), n, AlgType{{constructor(tupleConsIndex(n), n)}}));
    }
    types.push_back(typeDef(PD_LazyArrayType, 1, AbstractType{0}));
    types.push_back(typeDef(PD_StrictArrayType, 1, AbstractType{1}));
    types.push_back(typeDef(PD_UnboxedArrayType, 1, AbstractType{1}));
    return types;
  }

  ConsDef consDef(int32_t index, std::vector<AType> args, int32_t strictness) {
    ConsDef cd;
    cd.cons_symb = table_[index];
    // The arity is taken before the next line moves args away; afterwards the vector's size could
    // no longer be relied on.
    cd.cons_type.edit().st_arity = static_cast<int32_t>(args.size());
    cd.cons_type.edit().st_args = std::move(args);
    cd.cons_type.edit().st_args_strictness = strictnessOf(strictness);
    // Module checking fills in the result type.
    cd.cons_type.edit().st_result = plain(arena_.make<Type>(TE{}));
    cd.cons_priority = NoPrio{};
    cd.cons_index = -1;
    cd.cons_aux_index = -1;
    cd.cons_pos = Position(arena_, PreDefPos{table_[PD_PredefinedModule]});
    return cd;
  }

  std::vector<ConsDef> consDefs() {
    std::vector<ConsDef> conses;
    for (int32_t k = 0; k <= PD_OverloadedListType - PD_ListType; ++k) {
      // The tail has the same list kind as the cons itself, so each kind is recursive only in
      // itself.
      const Type* list = arena_.make<Type>(TA{typeSymb(PD_ListType + k, 1), {plain(tv(0))}});
      conses.push_back(consDef(PD_ConsSymbol + k, {plain(tv(0)), plain(list)}, kConsStrictness[k]));
    }
    // A separate loop, because all seven cons must stand before the first nil. Pushing them in
    // pairs would break the positions that constructor computes.
    for (int32_t k = 0; k <= PD_OverloadedListType - PD_ListType; ++k) {
      conses.push_back(consDef(PD_NilSymbol + k, {}, 0));
    }
    for (int32_t n = 2; n <= PD_MaxTupleArity; ++n) {
      std::vector<AType> args;
      for (int32_t i = 0; i < n; ++i) args.push_back(plain(tv(i)));
      conses.push_back(consDef(tupleConsIndex(n), std::move(args), 0));
    }
    return conses;
  }

  ClassDef typeCodeClass() {
    ClassDef cd;
    cd.class_name = table_[PD_TCClass];
    cd.class_arity = 1;
    cd.class_args = {var(0)};
    // The final 0 is the member's position in def_members, and the 0 before it is its arity.
    cd.class_members = {DefinedSymbol{table_[PD_type_code], 0, 0}};
    // The dictionary's name is made anew; it is no predefined identifier.
    cd.class_dictionary = DefinedSymbol{arena_.ident("TC"), 0, -1};
    cd.class_pos = NoPos{};
    cd.class_cons_vars = 0;
    return cd;
  }

  MemberDef typeCodeMember() {
    MemberDef md;
    md.me_symb = table_[PD_type_code];
    md.me_class = Global<int32_t>{-1, -1};
    md.me_offset = -1;
    md.me_type.st_arity = 0;
    md.me_type.st_args_strictness = NotStrict();
    md.me_type.st_result = plain(tv(0));
    TCClass tc;
    tc.glob_object = DefinedSymbol{table_[PD_TCClass], 1, -1};
    tc.glob_module = -1;
    // Gives the member the type a0 under the constraint that a0 is in "TC". The class is named by
    // its identifier, with -1 for its module and index.
    md.me_type.st_context.push_back(TypeContext{TypeContextClass(tc), {tv(0)}, VarInfoPtr()});
    md.me_pos = NoPos{};
    md.me_priority = NoPrio{};
    return md;
  }

  FunType dummyForStrictAlias() {
    FunType ft;
    ft.ft_symb = table_[PD_dummyForStrictAlias];
    ft.ft_arity = 1;
    ft.ft_priority = NoPrio{};
    ft.ft_type.st_args = {AType{TA_Anonymous{}, tv(0)}};
    // Bit 0 marks the single argument as strict, the same coding as in kConsStrictness. Argument
    // and result are both a0, so the type is that of a strict identity function.
    ft.ft_type.st_args_strictness = Strict(1);
    ft.ft_type.st_arity = 1;
    ft.ft_type.st_result = AType{TA_Anonymous{}, tv(0)};
    ft.ft_pos = NoPos{};
    ft.ft_specials = SP_None{};
    return ft;
  }

  const PredefinedIdents& table_;
  Arena& arena_;
};

}  // namespace

ScannedModule buildPredefinedModule(const PredefinedIdents& table, Arena& arena) {
  // The builder ends with this expression; the type nodes it made stay in the arena, where the
  // returned module points to them.
  return PredefinedModuleBuilder(table, arena).build();
}

}  // namespace ovc
