#pragma once
// The identifiers the compiler needs whatever the program says, at fixed
// indices, and the record of where each of them was found.
//
// Note [The table of predefined identifiers]
// The compiler refers to 260 identifiers by number: the built-in string,
// list, tuple and array types and their constructors, the names of type
// variables of the predefined definitions, and the standard modules with the
// classes, types, constructors and functions whose definitions generated code
// calls. The numbers are the vocabulary between the phases, so each has a
// named constant below (PD_...).
//
// The table is one PredefinedIdents object, made once at program start and
// read by index (`predefined_idents_caf`) by every phase that needs one of
// these identifiers; it must outlive every heap and hash table that holds
// its cells. Each identifier has a cell of its own, taken from a store that
// the table owns and attached to the symbol heap by init_identifiers, so two
// identifiers with the same name (the tuple type and its constructor, a
// generic representation type and its constructor) are still two
// identifiers. init_predefined_symbols enters 138 of them into the hash
// table under their name spaces, so that source text naming them gets the
// predefined identifier itself; the others are reachable only by index.

#include <array>
#include <cstdint>
#include <string_view>

#include "core/Heap.h"
#include "core/hashtable.h"
#include "core/syntax_entries.h"

namespace ovc {

inline constexpr int32_t PD_NrOfPredefSymbols = 260;

// ---------------------------------------------------------------------------
// The indices. Names of the built-in types say what they are; names from the
// standard modules are the identifier's text without a leading underscore,
// operators spelled out, with a Type, Cons or Class suffix where the name
// denotes a type, a constructor or a class (several texts name a type and its
// constructor at once).

inline constexpr int32_t PD_PredefinedModule = 0;  // "_predefined"
inline constexpr int32_t PD_StringType = 1;        // "_String"

// The seven list types, then their cons and nil constructors in the same
// order: lazy, head-strict, unboxed, tail-strict, head- and tail-strict,
// unboxed tail-strict, overloaded.
inline constexpr int32_t PD_ListType = 2;                   // "_List"
inline constexpr int32_t PD_StrictListType = 3;             // "_!List"
inline constexpr int32_t PD_UnboxedListType = 4;            // "_#List"
inline constexpr int32_t PD_TailStrictListType = 5;         // "_List!"
inline constexpr int32_t PD_StrictTailStrictListType = 6;   // "_!List!"
inline constexpr int32_t PD_UnboxedTailStrictListType = 7;  // "_#List!"
inline constexpr int32_t PD_OverloadedListType = 8;         // "_|List"

// "_Tuple2" ... "_Tuple32": the tuple type of arity n is at n + 7.
inline constexpr int32_t PD_Arity2TupleType = 9;
inline constexpr int32_t PD_Arity32TupleType = 39;

inline constexpr int32_t PD_LazyArrayType = 40;     // "_Array"
inline constexpr int32_t PD_StrictArrayType = 41;   // "_!Array"
inline constexpr int32_t PD_UnboxedArrayType = 42;  // "_#Array"

inline constexpr int32_t PD_ConsSymbol = 43;                   // "_Cons"
inline constexpr int32_t PD_StrictConsSymbol = 44;             // "_!Cons"
inline constexpr int32_t PD_UnboxedConsSymbol = 45;            // "_#Cons"
inline constexpr int32_t PD_TailStrictConsSymbol = 46;         // "_Cons!"
inline constexpr int32_t PD_StrictTailStrictConsSymbol = 47;   // "_!Cons!"
inline constexpr int32_t PD_UnboxedTailStrictConsSymbol = 48;  // "_#Cons!"
inline constexpr int32_t PD_OverloadedConsSymbol = 49;         // "_|Cons"

inline constexpr int32_t PD_NilSymbol = 50;                   // "_Nil"
inline constexpr int32_t PD_StrictNilSymbol = 51;             // "_!Nil"
inline constexpr int32_t PD_UnboxedNilSymbol = 52;            // "_#Nil"
inline constexpr int32_t PD_TailStrictNilSymbol = 53;         // "_Nil!"
inline constexpr int32_t PD_StrictTailStrictNilSymbol = 54;   // "_!Nil!"
inline constexpr int32_t PD_UnboxedTailStrictNilSymbol = 55;  // "_#Nil!"
inline constexpr int32_t PD_OverloadedNilSymbol = 56;         // "_|Nil"

// "_Tuple2" ... "_Tuple32" again: the tuple constructor of arity n is at
// n + 55.
inline constexpr int32_t PD_Arity2TupleSymbol = 57;
inline constexpr int32_t PD_Arity32TupleSymbol = 87;

// "a0" ... "a31": the type variables of the predefined definitions.
inline constexpr int32_t PD_TypeVar_a0 = 88;
inline constexpr int32_t PD_TypeVar_a31 = 119;

inline constexpr int32_t PD_MaxTupleArity = 32;

// The index of the tuple type, the tuple constructor and the type variable
// ai; n from 2 to 32, i from 0 to 31.
constexpr int32_t tupleTypeIndex(int32_t n) { return n + 7; }
constexpr int32_t tupleConsIndex(int32_t n) { return n + 55; }
constexpr int32_t typeVarIndex(int32_t i) { return PD_TypeVar_a0 + i; }

// The array module and the class whose members array code calls.
inline constexpr int32_t PD_SystemArray = 120;          // "_SystemArray"
inline constexpr int32_t PD_StdEnum = 121;              // "StdEnum"
inline constexpr int32_t PD_StdBool = 122;              // "StdBool"
inline constexpr int32_t PD_AndOp = 123;                // "&&"
inline constexpr int32_t PD_OrOp = 124;                 // "||"
inline constexpr int32_t PD_ArrayClass = 125;           // "Array"
inline constexpr int32_t PD_createArray = 126;          // "createArray"
inline constexpr int32_t PD_InternalCreateArray = 127;  // "_createArray"
inline constexpr int32_t PD_select = 128;               // "select"
inline constexpr int32_t PD_uselect = 129;              // "uselect"
inline constexpr int32_t PD_update = 130;               // "update"
inline constexpr int32_t PD_replace = 131;              // "replace"
inline constexpr int32_t PD_size = 132;                 // "size"
inline constexpr int32_t PD_usize = 133;                // "usize"

// The enumeration module's operations.
inline constexpr int32_t PD_LessOp = 134;         // "<"
inline constexpr int32_t PD_LessOrEqualOp = 135;  // "<="
inline constexpr int32_t PD_inc = 136;            // "inc"
inline constexpr int32_t PD_MinusOp = 137;        // "-"
inline constexpr int32_t PD_from = 138;           // "_from"
inline constexpr int32_t PD_from_then = 139;      // "_from_then"
inline constexpr int32_t PD_from_to = 140;        // "_from_to"
inline constexpr int32_t PD_from_then_to = 141;   // "_from_then_to"

inline constexpr int32_t PD_StdMisc = 142;              // "StdMisc"
inline constexpr int32_t PD_abort = 143;                // "abort"
inline constexpr int32_t PD_undef = 144;                // "undef"
inline constexpr int32_t PD_Start = 145;                // "Start"
inline constexpr int32_t PD_dummyForStrictAlias = 146;  // "_dummyForStrictAlias"

// The strict and overloaded list module.
inline constexpr int32_t PD_SystemStrictLists = 147;  // "_SystemStrictLists"
inline constexpr int32_t PD_cons = 148;               // "_cons"
inline constexpr int32_t PD_decons = 149;             // "_decons"
inline constexpr int32_t PD_cons_u = 150;             // "_cons_u"
inline constexpr int32_t PD_decons_u = 151;           // "_decons_u"
inline constexpr int32_t PD_cons_uts = 152;           // "_cons_uts"
inline constexpr int32_t PD_decons_uts = 153;         // "_decons_uts"
inline constexpr int32_t PD_nil = 154;                // "_nil"
inline constexpr int32_t PD_nil_u = 155;              // "_nil_u"
inline constexpr int32_t PD_nil_uts = 156;            // "_nil_uts"
inline constexpr int32_t PD_ListClass = 157;          // "List"
inline constexpr int32_t PD_UListClass = 158;         // "UList"
inline constexpr int32_t PD_UTSListClass = 159;       // "UTSList"

// The type-code class of the predefined module and its one member.
inline constexpr int32_t PD_type_code = 160;  // "_type_code"
inline constexpr int32_t PD_TCClass = 161;    // "TC"

// The dynamics module.
inline constexpr int32_t PD_SystemDynamic = 162;                  // "_SystemDynamic"
inline constexpr int32_t PD_DynamicTempType = 163;                // "DynamicTemp"
inline constexpr int32_t PD_TypeCodeType = 164;                   // "TypeCode"
inline constexpr int32_t PD_TypeSchemeCons = 165;                 // "TypeScheme"
inline constexpr int32_t PD_TypeAppCons = 166;                    // "TypeApp"
inline constexpr int32_t PD_TypeVarCons = 167;                    // "TypeVar"
inline constexpr int32_t PD_TypePatternVarCons = 168;             // "_TypePatternVar"
inline constexpr int32_t PD_TypeConsCons = 169;                   // "TypeCons"
inline constexpr int32_t PD_UnificationEnvironmentType = 170;     // "_UnificationEnvironment"
inline constexpr int32_t PD_initial_unification_environment = 171;
inline constexpr int32_t PD_bind_global_type_pattern_var = 172;
inline constexpr int32_t PD_unify = 173;      // "_unify"
inline constexpr int32_t PD_normalise = 174;  // "_normalise"
// The type-code constructor functions, each named after its text.
inline constexpr int32_t PD_TypeCodeConstructorInt = 175;
inline constexpr int32_t PD_TypeCodeConstructorChar = 176;
inline constexpr int32_t PD_TypeCodeConstructorReal = 177;
inline constexpr int32_t PD_TypeCodeConstructorBool = 178;
inline constexpr int32_t PD_TypeCodeConstructorDynamic = 179;
inline constexpr int32_t PD_TypeCodeConstructorFile = 180;
inline constexpr int32_t PD_TypeCodeConstructorWorld = 181;
inline constexpr int32_t PD_TypeCodeConstructor_Arrow = 182;
inline constexpr int32_t PD_TypeCodeConstructor_List = 183;
inline constexpr int32_t PD_TypeCodeConstructor_StrictList = 184;
inline constexpr int32_t PD_TypeCodeConstructor_UnboxedList = 185;
inline constexpr int32_t PD_TypeCodeConstructor_TailStrictList = 186;
inline constexpr int32_t PD_TypeCodeConstructor_StrictTailStrictList = 187;
inline constexpr int32_t PD_TypeCodeConstructor_UnboxedTailStrictList = 188;
inline constexpr int32_t PD_TypeCodeConstructor_Tuple = 189;
inline constexpr int32_t PD_TypeCodeConstructor_LazyArray = 190;
inline constexpr int32_t PD_TypeCodeConstructor_StrictArray = 191;
inline constexpr int32_t PD_TypeCodeConstructor_UnboxedArray = 192;

// The generic-functions module: the bidirectional map, the generic
// representation types and the descriptors of constructors, fields and
// types.
inline constexpr int32_t PD_StdGeneric = 193;                   // "StdGeneric"
inline constexpr int32_t PD_BimapType = 194;                    // "Bimap"
inline constexpr int32_t PD_BimapCons = 195;                    // "_Bimap"
inline constexpr int32_t PD_map_to = 196;                       // "map_to", a field of "Bimap"
inline constexpr int32_t PD_map_from = 197;                     // "map_from", a field of "Bimap"
inline constexpr int32_t PD_UNITType = 198;                     // "UNIT"
inline constexpr int32_t PD_UNITCons = 199;                     // "UNIT"
inline constexpr int32_t PD_EITHERType = 200;                   // "EITHER"
inline constexpr int32_t PD_LEFTCons = 201;                     // "LEFT"
inline constexpr int32_t PD_RIGHTCons = 202;                    // "RIGHT"
inline constexpr int32_t PD_PAIRType = 203;                     // "PAIR"
inline constexpr int32_t PD_PAIRCons = 204;                     // "PAIR"
inline constexpr int32_t PD_CONSType = 205;                     // "CONS"
inline constexpr int32_t PD_CONSCons = 206;                     // "CONS"
inline constexpr int32_t PD_FIELDType = 207;                    // "FIELD"
inline constexpr int32_t PD_FIELDCons = 208;                    // "FIELD"
inline constexpr int32_t PD_RECType = 209;                      // "REC"
inline constexpr int32_t PD_RECCons = 210;                      // "REC"
inline constexpr int32_t PD_GenericInfoType = 211;              // "GenericInfo"
inline constexpr int32_t PD_NoGenericInfoCons = 212;            // "NoGenericInfo"
inline constexpr int32_t PD_GenericConsInfoCons = 213;          // "GenericConsInfo"
inline constexpr int32_t PD_GenericFieldInfoCons = 214;         // "GenericFieldInfo"
inline constexpr int32_t PD_GenericConsDescriptorType = 215;    // "GenericConsDescriptor"
inline constexpr int32_t PD_GenericConsDescriptorCons = 216;    // "_GenericConsDescriptor"
inline constexpr int32_t PD_GenericFieldDescriptorType = 217;   // "GenericFieldDescriptor"
inline constexpr int32_t PD_GenericFieldDescriptorCons = 218;   // "_GenericFieldDescriptor"
inline constexpr int32_t PD_GenericTypeDefDescriptorType = 219; // "GenericTypeDefDescriptor"
inline constexpr int32_t PD_GenericTypeDefDescriptorCons = 220; // "_GenericTypeDefDescriptor"
inline constexpr int32_t PD_GenConsPrioType = 221;              // "GenConsPrio"
inline constexpr int32_t PD_GenConsNoPrioCons = 222;            // "GenConsNoPrio"
inline constexpr int32_t PD_GenConsPrioCons = 223;              // "GenConsPrio"
inline constexpr int32_t PD_GenConsAssocType = 224;             // "GenConsAssoc"
inline constexpr int32_t PD_GenConsAssocNoneCons = 225;         // "GenConsAssocNone"
inline constexpr int32_t PD_GenConsAssocLeftCons = 226;         // "GenConsAssocLeft"
inline constexpr int32_t PD_GenConsAssocRightCons = 227;        // "GenConsAssocRight"
inline constexpr int32_t PD_GenTypeType = 228;                  // "GenType"
inline constexpr int32_t PD_GenTypeConsCons = 229;              // "GenTypeCons"
inline constexpr int32_t PD_GenTypeVarCons = 230;               // "GenTypeVar"
inline constexpr int32_t PD_GenTypeArrowCons = 231;             // "GenTypeArrow"
inline constexpr int32_t PD_GenTypeAppCons = 232;               // "GenTypeApp"
inline constexpr int32_t PD_bimap = 233;                        // "bimap", the generic
inline constexpr int32_t PD_bimapId = 234;                      // "bimapId"
inline constexpr int32_t PD_GenericDictType = 235;              // "GenericDict"

// The enumeration functions of the strict, tail-strict, strict tail-strict,
// unboxed, unboxed tail-strict and overloaded lists, for each of the four
// dot-dot forms.
inline constexpr int32_t PD_from_s = 236;
inline constexpr int32_t PD_from_ts = 237;
inline constexpr int32_t PD_from_sts = 238;
inline constexpr int32_t PD_from_u = 239;
inline constexpr int32_t PD_from_uts = 240;
inline constexpr int32_t PD_from_o = 241;
inline constexpr int32_t PD_from_then_s = 242;
inline constexpr int32_t PD_from_then_ts = 243;
inline constexpr int32_t PD_from_then_sts = 244;
inline constexpr int32_t PD_from_then_u = 245;
inline constexpr int32_t PD_from_then_uts = 246;
inline constexpr int32_t PD_from_then_o = 247;
inline constexpr int32_t PD_from_to_s = 248;
inline constexpr int32_t PD_from_to_ts = 249;
inline constexpr int32_t PD_from_to_sts = 250;
inline constexpr int32_t PD_from_to_u = 251;
inline constexpr int32_t PD_from_to_uts = 252;
inline constexpr int32_t PD_from_to_o = 253;
inline constexpr int32_t PD_from_then_to_s = 254;
inline constexpr int32_t PD_from_then_to_ts = 255;
inline constexpr int32_t PD_from_then_to_sts = 256;
inline constexpr int32_t PD_from_then_to_u = 257;
inline constexpr int32_t PD_from_then_to_uts = 258;
inline constexpr int32_t PD_from_then_to_o = 259;

// ---------------------------------------------------------------------------
// The table of predefined identifiers. See Note [The table of predefined
// identifiers].

class PredefinedIdents {
 public:
  // All 260 identifiers, each with a new uninitialised cell.
  PredefinedIdents();
  PredefinedIdents(PredefinedIdents&&) noexcept = default;
  PredefinedIdents& operator=(PredefinedIdents&&) noexcept = default;

  // The identifier of a predefined index; an index outside 0..259 is an
  // internal inconsistency.
  const Ident& operator[](int32_t index) const;
  const std::array<Ident, PD_NrOfPredefSymbols>& idents() const { return idents_; }
  static constexpr int32_t size() { return PD_NrOfPredefSymbols; }

 private:
  CellStore<SymbolTableEntry> cells_;
  Arena names_;
  std::array<Ident, PD_NrOfPredefSymbols> idents_;
};

// The table by its usual name; the same table, and so the same identifiers,
// every time.
inline const std::array<Ident, PD_NrOfPredefSymbols>& predefined_idents_caf(const PredefinedIdents& table) {
  return table.idents();
}

// Attaches every predefined identifier's cell to the symbol heap, holding the
// empty entry. A second call stops with "initPtr: Pointer already
// initialized".
void init_identifiers(const PredefinedIdents& table, SymbolHeap& symbol_heap);

// ---------------------------------------------------------------------------
// Where each predefined symbol was found.

struct PredefinedSymbol {
  int32_t pds_module = -1;
  int32_t pds_def = -1;

  friend bool operator==(const PredefinedSymbol&, const PredefinedSymbol&) = default;
};

using PredefinedSymbols = std::array<PredefinedSymbol, PD_NrOfPredefSymbols>;

// Resets the cells of the identifiers the hash table does not hold, enters
// the other 138 under their name spaces with mark 0, and gives the table of
// predefined symbols with every entry {-1, -1}. The hash table's symbol heap
// must be the one init_identifiers was given; any other stops with
// "writePtr: Not a pointer of this heap".
PredefinedSymbols init_predefined_symbols(const PredefinedIdents& table, HashTable& hash_table);

// ---------------------------------------------------------------------------
// The predefined module "_predefined".
//
// Note [The predefined module]
// The built-in types are defined in a module of their own, which module
// checking enters like a definition module: the string type (a synonym of the
// unboxed array of characters), the seven list types with their cons and nil
// constructors, the tuple types of arity 2 to 32 with their constructors, the
// three abstract array types, the type-code class "TC" with its member
// "_type_code", and the function type "_dummyForStrictAlias". The
// definitions stand in index order, so a type's definition index is its
// predefined index minus 1 and a constructor's its predefined index minus 43;
// module checking relies on that when it finds them. Their type variables are
// the identifiers a0 ... a31 with no cell behind them.
//
// The module's type nodes and the class's dictionary identifier are made in
// the given arena, which must live as long as the module; every call builds
// an equal module from the same predefined identifiers. The table of
// predefined symbols that module checking threads past this call is neither
// read nor changed, so it is not passed.
ScannedModule buildPredefinedModule(const PredefinedIdents& table, Arena& arena);

}  // namespace ovc
