/*
 * Checks the table of predefined identifiers, their entry into the hash table, and the predefined
 * module built from them. The hash table tests need a fixed order: a `PredefinedIdents` is made,
 * `init_identifiers` attaches its cells to a `SymbolHeap`, `newHashTable` takes that heap over,
 * and `init_predefined_symbols` then enters the names. The module tests skip all of this and call
 * `buildPredefinedModule` with just a table and an arena. Identity is judged by symbol cell
 * throughout, since several predefined identifiers share a name. The index layout the tests rely
 * on is 0 for the module, 1 to 42 for types, 43 to 87 for constructors, 88 to 119 for type
 * variables and 120 to 259 for the rest.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "core/predef.h"
#include "core/syntax_definitions.h"

namespace ovc {
namespace {

// Compares the symbol cells and ignores the names. `PD_UNITType` and `PD_UNITCons` are both called
// "UNIT" yet are different identifiers, so a comparison of names would accept one for the other.
bool same(const Ident& a, const Ident& b) { return a.id_info.sameCell(b.id_info); }

// A symbol heap with the table's cells attached, turned into a fresh hash
// table with the predefined identifiers entered.
struct Prepared {
  // The order of these three members matters: they are initialised as declared, `hash_table` is
  // made from the cells of `table`, and `symbols` from both. Moving `table` down would hand
  // `attached` an unconstructed object.
  PredefinedIdents table;
  HashTable hash_table;
  PredefinedSymbols symbols;

  Prepared()
      : hash_table(newHashTable(attached(table))), symbols(init_predefined_symbols(table, hash_table)) {}

  // Static because it runs while `hash_table` is still being initialised, so it must work from its
  // argument alone. The heap is returned by value and ends up inside the hash table, which the
  // later writes to the cells require.
  static SymbolHeap attached(const PredefinedIdents& t) {
    SymbolHeap heap;
    init_identifiers(t, heap);
    return heap;
  }
};

// Walks the bucket's tree in order: left subtree, the entry itself, then the right subtree. A null
// pointer ends the recursion, so an empty bucket adds nothing. Entries are appended, which lets
// one vector gather several buckets.
void collect(const HTE_Ident* e, std::vector<const HTE_Ident*>& out) {
  if (e == nullptr) return;
  collect(e->hte_left(), out);
  out.push_back(e);
  collect(e->hte_right(), out);
}

// Flattens the buckets into one list. The pointers refer to entries still held by the table, so
// the result is meant for use before the table is changed again.
std::vector<const HTE_Ident*> entries(HashTable& t) {
  std::vector<const HTE_Ident*> out;
  for (const HTE_Ident* bucket : hash_table_buckets(t)) collect(bucket, out);
  return out;
}

// Looks up names by index and compares text. Rows may repeat a name, such as "_Tuple2" for both
// the type and its constructor; telling those apart is left to the tests that compare cells.
TEST(PredefinedIdents, IndicesCarryTheirNames) {
  struct Case {
    int32_t index;
    std::string name;
  };
  // The bare numbers pick places inside a run that has named constants at its ends: 10 follows the
  // pair type at 9, giving "_Tuple3", and 89 follows a0 at 88, giving "a1".
  const Case cases[] = {
      {PD_PredefinedModule, "_predefined"},
      {PD_StringType, "_String"},
      {PD_ListType, "_List"},
      {PD_StrictListType, "_!List"},
      {PD_UnboxedListType, "_#List"},
      {PD_TailStrictListType, "_List!"},
      {PD_StrictTailStrictListType, "_!List!"},
      {PD_UnboxedTailStrictListType, "_#List!"},
      {PD_OverloadedListType, "_|List"},
      {PD_Arity2TupleType, "_Tuple2"},
      {10, "_Tuple3"},
      {PD_Arity32TupleType, "_Tuple32"},
      {PD_LazyArrayType, "_Array"},
      {PD_StrictArrayType, "_!Array"},
      {PD_UnboxedArrayType, "_#Array"},
      {PD_ConsSymbol, "_Cons"},
      {PD_StrictConsSymbol, "_!Cons"},
      {PD_UnboxedConsSymbol, "_#Cons"},
      {PD_TailStrictConsSymbol, "_Cons!"},
      {PD_StrictTailStrictConsSymbol, "_!Cons!"},
      {PD_UnboxedTailStrictConsSymbol, "_#Cons!"},
      {PD_OverloadedConsSymbol, "_|Cons"},
      {PD_NilSymbol, "_Nil"},
      {PD_StrictNilSymbol, "_!Nil"},
      {PD_UnboxedNilSymbol, "_#Nil"},
      {PD_TailStrictNilSymbol, "_Nil!"},
      {PD_StrictTailStrictNilSymbol, "_!Nil!"},
      {PD_UnboxedTailStrictNilSymbol, "_#Nil!"},
      {PD_OverloadedNilSymbol, "_|Nil"},
      {PD_Arity2TupleSymbol, "_Tuple2"},
      {PD_Arity32TupleSymbol, "_Tuple32"},
      {PD_TypeVar_a0, "a0"},
      {89, "a1"},
      {PD_TypeVar_a31, "a31"},
      {PD_SystemArray, "_SystemArray"},
      {PD_StdEnum, "StdEnum"},
      {PD_StdBool, "StdBool"},
      {PD_AndOp, "&&"},
      {PD_OrOp, "||"},
      {PD_ArrayClass, "Array"},
      {PD_createArray, "createArray"},
      {PD_InternalCreateArray, "_createArray"},
      {PD_select, "select"},
      {PD_uselect, "uselect"},
      {PD_update, "update"},
      {PD_replace, "replace"},
      {PD_size, "size"},
      {PD_usize, "usize"},
      {PD_LessOp, "<"},
      {PD_LessOrEqualOp, "<="},
      {PD_inc, "inc"},
      {PD_MinusOp, "-"},
      {PD_from, "_from"},
      {PD_from_then, "_from_then"},
      {PD_from_to, "_from_to"},
      {PD_from_then_to, "_from_then_to"},
      {PD_StdMisc, "StdMisc"},
      {PD_abort, "abort"},
      {PD_undef, "undef"},
      {PD_Start, "Start"},
      {PD_dummyForStrictAlias, "_dummyForStrictAlias"},
      {PD_SystemStrictLists, "_SystemStrictLists"},
      {PD_cons, "_cons"},
      {PD_decons, "_decons"},
      {PD_cons_u, "_cons_u"},
      {PD_decons_u, "_decons_u"},
      {PD_cons_uts, "_cons_uts"},
      {PD_decons_uts, "_decons_uts"},
      {PD_nil, "_nil"},
      {PD_nil_u, "_nil_u"},
      {PD_nil_uts, "_nil_uts"},
      {PD_ListClass, "List"},
      {PD_UListClass, "UList"},
      {PD_UTSListClass, "UTSList"},
      {PD_type_code, "_type_code"},
      {PD_TCClass, "TC"},
      {PD_SystemDynamic, "_SystemDynamic"},
      {PD_DynamicTempType, "DynamicTemp"},
      {PD_TypeCodeType, "TypeCode"},
      {PD_TypeSchemeCons, "TypeScheme"},
      {PD_TypeAppCons, "TypeApp"},
      {PD_TypeVarCons, "TypeVar"},
      {PD_TypePatternVarCons, "_TypePatternVar"},
      {PD_TypeConsCons, "TypeCons"},
      {PD_UnificationEnvironmentType, "_UnificationEnvironment"},
      {PD_initial_unification_environment, "_initial_unification_environment"},
      {PD_bind_global_type_pattern_var, "_bind_global_type_pattern_var"},
      {PD_unify, "_unify"},
      {PD_normalise, "_normalise"},
      {PD_TypeCodeConstructorInt, "TypeCodeConstructorInt"},
      {PD_TypeCodeConstructorChar, "TypeCodeConstructorChar"},
      {PD_TypeCodeConstructorReal, "TypeCodeConstructorReal"},
      {PD_TypeCodeConstructorBool, "TypeCodeConstructorBool"},
      {PD_TypeCodeConstructorDynamic, "TypeCodeConstructorDynamic"},
      {PD_TypeCodeConstructorFile, "TypeCodeConstructorFile"},
      {PD_TypeCodeConstructorWorld, "TypeCodeConstructorWorld"},
      {PD_TypeCodeConstructor_Arrow, "TypeCodeConstructor_Arrow"},
      {PD_TypeCodeConstructor_List, "TypeCodeConstructor_List"},
      {PD_TypeCodeConstructor_StrictList, "TypeCodeConstructor_StrictList"},
      {PD_TypeCodeConstructor_UnboxedList, "TypeCodeConstructor_UnboxedList"},
      {PD_TypeCodeConstructor_TailStrictList, "TypeCodeConstructor_TailStrictList"},
      {PD_TypeCodeConstructor_StrictTailStrictList, "TypeCodeConstructor_StrictTailStrictList"},
      {PD_TypeCodeConstructor_UnboxedTailStrictList, "TypeCodeConstructor_UnboxedTailStrictList"},
      {PD_TypeCodeConstructor_Tuple, "TypeCodeConstructor_Tuple"},
      {PD_TypeCodeConstructor_LazyArray, "TypeCodeConstructor_LazyArray"},
      {PD_TypeCodeConstructor_StrictArray, "TypeCodeConstructor_StrictArray"},
      {PD_TypeCodeConstructor_UnboxedArray, "TypeCodeConstructor_UnboxedArray"},
      {PD_StdGeneric, "StdGeneric"},
      {PD_BimapType, "Bimap"},
      {PD_BimapCons, "_Bimap"},
      {PD_map_to, "map_to"},
      {PD_map_from, "map_from"},
      {PD_UNITType, "UNIT"},
      {PD_UNITCons, "UNIT"},
      {PD_EITHERType, "EITHER"},
      {PD_LEFTCons, "LEFT"},
      {PD_RIGHTCons, "RIGHT"},
      {PD_PAIRType, "PAIR"},
      {PD_PAIRCons, "PAIR"},
      {PD_CONSType, "CONS"},
      {PD_CONSCons, "CONS"},
      {PD_FIELDType, "FIELD"},
      {PD_FIELDCons, "FIELD"},
      {PD_RECType, "REC"},
      {PD_RECCons, "REC"},
      {PD_GenericInfoType, "GenericInfo"},
      {PD_NoGenericInfoCons, "NoGenericInfo"},
      {PD_GenericConsInfoCons, "GenericConsInfo"},
      {PD_GenericFieldInfoCons, "GenericFieldInfo"},
      {PD_GenericConsDescriptorType, "GenericConsDescriptor"},
      {PD_GenericConsDescriptorCons, "_GenericConsDescriptor"},
      {PD_GenericFieldDescriptorType, "GenericFieldDescriptor"},
      {PD_GenericFieldDescriptorCons, "_GenericFieldDescriptor"},
      {PD_GenericTypeDefDescriptorType, "GenericTypeDefDescriptor"},
      {PD_GenericTypeDefDescriptorCons, "_GenericTypeDefDescriptor"},
      {PD_GenConsPrioType, "GenConsPrio"},
      {PD_GenConsNoPrioCons, "GenConsNoPrio"},
      {PD_GenConsPrioCons, "GenConsPrio"},
      {PD_GenConsAssocType, "GenConsAssoc"},
      {PD_GenConsAssocNoneCons, "GenConsAssocNone"},
      {PD_GenConsAssocLeftCons, "GenConsAssocLeft"},
      {PD_GenConsAssocRightCons, "GenConsAssocRight"},
      {PD_GenTypeType, "GenType"},
      {PD_GenTypeConsCons, "GenTypeCons"},
      {PD_GenTypeVarCons, "GenTypeVar"},
      {PD_GenTypeArrowCons, "GenTypeArrow"},
      {PD_GenTypeAppCons, "GenTypeApp"},
      {PD_bimap, "bimap"},
      {PD_bimapId, "bimapId"},
      {PD_GenericDictType, "GenericDict"},
      {PD_from_s, "_from_s"},
      {PD_from_ts, "_from_ts"},
      {PD_from_sts, "_from_sts"},
      {PD_from_u, "_from_u"},
      {PD_from_uts, "_from_uts"},
      {PD_from_o, "_from_o"},
      {PD_from_then_s, "_from_then_s"},
      {PD_from_then_ts, "_from_then_ts"},
      {PD_from_then_sts, "_from_then_sts"},
      {PD_from_then_u, "_from_then_u"},
      {PD_from_then_uts, "_from_then_uts"},
      {PD_from_then_o, "_from_then_o"},
      {PD_from_to_s, "_from_to_s"},
      {PD_from_to_ts, "_from_to_ts"},
      {PD_from_to_sts, "_from_to_sts"},
      {PD_from_to_u, "_from_to_u"},
      {PD_from_to_uts, "_from_to_uts"},
      {PD_from_to_o, "_from_to_o"},
      {PD_from_then_to_s, "_from_then_to_s"},
      {PD_from_then_to_ts, "_from_then_to_ts"},
      {PD_from_then_to_sts, "_from_then_to_sts"},
      {PD_from_then_to_u, "_from_then_to_u"},
      {PD_from_then_to_uts, "_from_then_to_uts"},
      {PD_from_then_to_o, "_from_then_to_o"},
  };
  PredefinedIdents table;
  for (const Case& c : cases) EXPECT_EQ(table[c.index].id_name.str(), c.name) << c.index;
  // Every index from 120 on has a named constant in the table above.
  std::set<int32_t> named;
  for (const Case& c : cases) named.insert(c.index);
  // Guards the list of cases itself: a predefined index added at 120 or above without a row here
  // fails, with the missing index in the message. The upper bound is exclusive, so the last index
  // looked for is 259.
  for (int32_t i = PD_SystemArray; i < PD_NrOfPredefSymbols; ++i) EXPECT_TRUE(named.count(i)) << i;
}

TEST(PredefinedIdents, TuplesAndTypeVariablesFollowTheirArity) {
  PredefinedIdents table;
  // Tuples start at arity 2, so there are 31 of them up to arity 32. An arity has two identifiers
  // with the same text, one for the type and one for the constructor, and the last check in the
  // loop demands different cells for them.
  for (int32_t n = 2; n <= PD_MaxTupleArity; ++n) {
    std::string name = "_Tuple" + std::to_string(n);
    EXPECT_EQ(table[tupleTypeIndex(n)].id_name.str(), name);
    EXPECT_EQ(table[tupleConsIndex(n)].id_name.str(), name);
    EXPECT_FALSE(same(table[tupleTypeIndex(n)], table[tupleConsIndex(n)])) << n;
  }
  // There are 32 variables, a0 to a31, which is just enough for the widest tuple: its arguments
  // are numbered with them from a0 upwards.
  for (int32_t i = 0; i < 32; ++i) EXPECT_EQ(table[typeVarIndex(i)].id_name.str(), "a" + std::to_string(i));
}

TEST(PredefinedIdents, EveryIdentifierHasACellOfItsOwn) {
  PredefinedIdents table;
  // A set of raw cell addresses drops duplicates, so its final size equals the number of
  // identifiers only if no two of them share a cell.
  std::set<const void*> cells;
  for (const Ident& ident : predefined_idents_caf(table)) {
    // A new table has cells that no heap has taken yet. They stay so until `init_identifiers` is
    // called, which is also why that call can be made only once for a table.
    EXPECT_TRUE(ident.id_info.isUninitialised());
    cells.insert(ident.id_info.raw());
  }
  EXPECT_EQ(cells.size(), 260u);
  // The table gives the same identifiers every time.
  EXPECT_TRUE(same(predefined_idents_caf(table)[PD_UNITType], table[PD_UNITType]));
  // Compares addresses, not contents: both calls must return a reference to the same stored list,
  // and not to one built anew.
  EXPECT_EQ(&predefined_idents_caf(table), &predefined_idents_caf(table));
}

TEST(PredefinedIdents, MovingTheTableKeepsItsIdentifiers) {
  PredefinedIdents table;
  // The copy is taken before the move because `table` is not to be read afterwards. Copying an
  // `Ident` keeps its cell, so the copy can still be recognised in the moved table.
  Ident before = table[PD_StdEnum];
  PredefinedIdents moved = std::move(table);
  EXPECT_TRUE(same(moved[PD_StdEnum], before));
  EXPECT_EQ(moved[PD_StdEnum].id_name.str(), "StdEnum");
}

TEST(PredefinedIdents, InitIdentifiersAttachesEveryCellWithTheEmptyEntry) {
  PredefinedIdents table;
  SymbolHeap heap;
  init_identifiers(table, heap);
  for (const Ident& ident : table.idents()) {
    // Ownership is asserted before the read, so a cell that was not attached ends the test here
    // with its name and is never passed to `readPtr`.
    ASSERT_TRUE(heap.owns(ident.id_info)) << ident.id_name.str();
    const SymbolTableEntry& e = heap.readPtr(ident.id_info);
    EXPECT_TRUE(std::holds_alternative<STE_Empty>(e.ste_kind));
    // An empty entry holds -1 for both the index and the definition level, and has no previous
    // entry. A valid index can be 0, so 0 could not mark the absence of one.
    EXPECT_EQ(e.ste_index, -1);
    EXPECT_EQ(e.ste_def_level, -1);
    EXPECT_FALSE(e.ste_previous.present());
  }
}

// The cases here end the process they run in, so the body of a case is run in a child process. The
// parent then compares the whole output, which has no trailing newline, and the exit status 255.
TEST(PredefinedIdents, StopsWithTheirFixedTexts) {
  struct Case {
    const char* name;
    std::function<void()> body;
    std::string text;
  };
  const Case cases[] = {
      {"second init_identifiers",
       [] {
         PredefinedIdents table;
         SymbolHeap heap;
         init_identifiers(table, heap);
         // The first call has already attached the cells to this heap, so the second one stops at
         // a cell that is no longer uninitialised. Using the same heap again makes no difference.
         init_identifiers(table, heap);
       },
       "initPtr: Pointer already initialized"},
      {"hash table on another heap",
       [] {
         PredefinedIdents table;
         SymbolHeap heap;
         init_identifiers(table, heap);
         // The cells belong to `heap`, but the hash table is given a new, empty heap.
         // `init_predefined_symbols` writes to the cells through the table's own heap, which does
         // not own them, and stops.
         HashTable t = newHashTable(SymbolHeap());
         init_predefined_symbols(table, t);
       },
       "writePtr: Not a pointer of this heap"},
      {"index past the end", [] { PredefinedIdents table; (void)table[PD_NrOfPredefSymbols]; },
       "predefined identifiers: index out of range"},
      {"negative index", [] { PredefinedIdents table; (void)table[-1]; },
       "predefined identifiers: index out of range"},
  };
  for (const Case& c : cases) {
    // Running the body in a child also keeps the cases independent: a stop in one does not prevent
    // the next from being tried.
    test::ChildResult r = test::runInChild(c.body);
    EXPECT_EQ(r.out, c.text) << c.name;
    EXPECT_EQ(r.status, 255) << c.name;
  }
}

// An identifier is found by its name together with its class. "StdEnum" as a module gives the
// predefined identifier, while the same text as an expression gives a new one.
TEST(PredefinedSymbols, InterningAPredefinedNameGivesThePredefinedIdentifier) {
  Prepared p;
  // A field's class carries the type the field belongs to. With this identifier "map_to" finds the
  // predefined field; with the type "Other" the same name is a different field.
  const Ident bimap = p.table[PD_BimapType];
  struct Case {
    std::string name;
    IdentClass ident_class;
    // The rows share one hash table, so a row expecting -1 leaves its new identifier behind for
    // later rows. No pair of name and class occurs twice, so the rows do not disturb one another.
    int32_t expected;  // the predefined index, or -1 for a new identifier
  };
  // Needed just to make the identifier "Other" used as a foreign owner of the field "map_to".
  Arena arena;
  const Case cases[] = {
      {"StdEnum", IC_Module{}, PD_StdEnum},
      {"StdEnum", IC_Expression{}, -1},
      {"_SystemArray", IC_Module{}, PD_SystemArray},
      {"StdGeneric", IC_Module{}, PD_StdGeneric},
      {"UNIT", IC_Type{}, PD_UNITType},
      {"UNIT", IC_Expression{}, PD_UNITCons},
      {"GenConsPrio", IC_Type{}, PD_GenConsPrioType},
      {"GenConsPrio", IC_Expression{}, PD_GenConsPrioCons},
      {"map_to", IC_Field{bimap}, PD_map_to},
      {"map_from", IC_Field{bimap}, PD_map_from},
      {"map_to", IC_Field{arena.ident("Other")}, -1},
      {"map_to", IC_Expression{}, -1},
      {"map_to", IC_Selector{}, -1},
      {"Bimap", IC_Type{}, PD_BimapType},
      {"_Bimap", IC_Expression{}, PD_BimapCons},
      {"Array", IC_Class{}, PD_ArrayClass},
      {"Array", IC_Type{}, -1},
      {"TC", IC_Class{}, PD_TCClass},
      {"bimap", IC_Generic{}, PD_bimap},
      {"bimap", IC_Expression{}, -1},
      {"bimapId", IC_Expression{}, PD_bimapId},
      {"&&", IC_Expression{}, PD_AndOp},
      {"-", IC_Expression{}, PD_MinusOp},
      {"Start", IC_Expression{}, PD_Start},
      {"TypeCode", IC_Type{}, PD_TypeCodeType},
      {"TypeVar", IC_Expression{}, PD_TypeVarCons},
      {"_from_then_to_o", IC_Expression{}, PD_from_then_to_o},
      {"_predefined", IC_Module{}, -1},
      {"_String", IC_Type{}, -1},
      {"_List", IC_Type{}, -1},
      {"_Cons", IC_Expression{}, -1},
      {"_Tuple2", IC_Type{}, -1},
      {"_Tuple2", IC_Expression{}, -1},
      {"_Tuple32", IC_Expression{}, -1},
      {"a0", IC_Type{}, -1},
      {"a0", IC_Expression{}, -1},
      {"_dummyForStrictAlias", IC_Expression{}, -1},
      {"_type_code", IC_Expression{}, -1},
  };
  for (const Case& c : cases) {
    Ident found = putIdentInHashTable(c.name, c.ident_class, p.hash_table).boxed_ident;
    EXPECT_EQ(found.id_name.str(), c.name);
    bool predefined = false;
    // Looks through the whole table, not just the entered names. That matters for rows such as
    // "_List" and "a0": they exist in the table but are not entered in the hash table, so source
    // text with that name must get an identifier with another cell.
    for (const Ident& ident : p.table.idents()) predefined = predefined || same(found, ident);
    if (c.expected >= 0) {
      EXPECT_TRUE(same(found, p.table[c.expected])) << c.name << " " << c.ident_class.index();
    } else {
      EXPECT_FALSE(predefined) << c.name << " " << c.ident_class.index();
    }
  }
}

// Of the 140 identifiers from index 120 on, two are left out, `PD_dummyForStrictAlias` and
// `PD_type_code`, which gives the 138 entries expected below.
TEST(PredefinedSymbols, TheHashTableHoldsExactlyTheNamedIdentifiersWithMarkZero) {
  Prepared p;
  std::vector<const HTE_Ident*> all = entries(p.hash_table);
  EXPECT_EQ(all.size(), 138u);
  std::map<int, int> per_class;
  for (const HTE_Ident* e : all) {
    ++per_class[e->hte_class()];
    // Mark 0 is what lets these entries outlive `remove_marked_identifiers`, as a later test shows
    // by calling it.
    EXPECT_EQ(e->hte_mark(), 0) << e->hte_ident.id_name.str();
  }
  // The class index of an entry equals the index of the alternative held by `IdentClass`, so a
  // sample value of a class can serve as the key. A class without entries gives 0, because the map
  // creates a missing count.
  auto count = [&](const IdentClass& c) { return per_class[static_cast<int>(c.index())]; };
  EXPECT_EQ(count(IC_Module{}), 7);
  EXPECT_EQ(count(IC_Class{}), 5);
  EXPECT_EQ(count(IC_Type{}), 18);
  EXPECT_EQ(count(IC_Generic{}), 1);
  EXPECT_EQ(count(IC_Field{}), 2);
  // The six counts add up to the full number: 7 + 5 + 18 + 1 + 2 + 105 = 138. An entry filed under
  // some other class, such as `IC_Selector`, would therefore show up as a shortfall here.
  EXPECT_EQ(count(IC_Expression{}), 105);
  // Each entry is one of the predefined identifiers 120 to 259, never one of
  // those reached by index only.
  std::set<const void*> entered;
  for (const HTE_Ident* e : all) entered.insert(e->hte_ident.id_info.raw());
  for (int32_t i = 0; i < PD_NrOfPredefSymbols; ++i) {
    // The comparison below works both ways: an identifier that should be entered must be present,
    // and one below index 120, or either of the two exceptions, must be absent.
    bool expected = i >= PD_SystemArray && i != PD_dummyForStrictAlias && i != PD_type_code;
    EXPECT_EQ(entered.count(p.table[i].id_info.raw()) == 1, expected) << i;
  }
}

TEST(PredefinedSymbols, EveryEntryIsUnknownAndEveryCellEmpty) {
  PredefinedIdents table;
  SymbolHeap heap;
  init_identifiers(table, heap);
  // A checker may have left entries behind in the cells of an earlier run.
  SymbolTableEntry used{STE_Type{}, 3, 1, PreviousEntry()};
  // The sample covers cells that are entered in the hash table and cells that are not: 0, the pair
  // type and `PD_type_code` are never entered, yet their old contents must be cleared as well.
  for (int32_t i : {0, PD_Arity2TupleType, PD_StdEnum, PD_type_code, PD_from_then_to_o}) {
    heap.writePtr(table[i].id_info, used);
  }
  // The heap moves into the hash table here, so the cells are read further down through
  // `t.hte_symbol_heap` and no longer through `heap`.
  HashTable t = newHashTable(std::move(heap));
  PredefinedSymbols symbols = init_predefined_symbols(table, t);
  // The pair -1, -1 means that no definition has been recorded for the symbol. The loop visits the
  // whole result, including the identifiers that are not in the hash table.
  for (const PredefinedSymbol& s : symbols) EXPECT_EQ(s, (PredefinedSymbol{-1, -1}));
  for (const Ident& ident : table.idents()) {
    EXPECT_TRUE(std::holds_alternative<STE_Empty>(t.hte_symbol_heap.readPtr(ident.id_info).ste_kind))
        << ident.id_name.str();
  }
}

// Shows why the predefined entries need mark 0 whatever the current mark is: had they taken the
// table's mark 1, the removal below would have thrown them out together with "local".
TEST(PredefinedSymbols, EntriesSurviveTheRemovalOfMarkedIdentifiers) {
  PredefinedIdents table;
  SymbolHeap heap;
  init_identifiers(table, heap);
  HashTable t = newHashTable(std::move(heap));
  // Even when the table was left with mark 1, the predefined entries get 0
  // and the mark is given back.
  set_hash_table_mark(t, 1);
  init_predefined_symbols(table, t);
  EXPECT_EQ(t.hte_mark, 1);
  // Interned while the mark is 1, so this entry, unlike the predefined ones, is due for removal.
  Ident local = putIdentInHashTable("local", IC_Expression{}, t).boxed_ident;
  remove_marked_identifiers(t);
  set_hash_table_mark(t, 0);
  // The count must come before the lookups that follow, because asking for "local" again enters it
  // once more and would make it 139.
  EXPECT_EQ(entries(t).size(), 138u);
  EXPECT_TRUE(same(putIdentInHashTable("StdEnum", IC_Module{}, t).boxed_ident, table[PD_StdEnum]));
  // The name is the same but the old entry is gone, so a new identifier with another cell is made.
  // An identifier kept from before a removal no longer matches later lookups of its name.
  EXPECT_FALSE(same(putIdentInHashTable("local", IC_Expression{}, t).boxed_ident, local));
}

// The number i of the type variable ai that a type is, or -1.
int32_t typeVarOf(const PredefinedIdents& table, const Type* t) {
  // `get_if` on a null pointer gives null, so a missing type yields -1 just like a type that is
  // not a variable.
  const auto* v = std::get_if<TV>(t);
  // A variable whose info pointer is already set is refused too, so a result of 0 or more also
  // tells that the variable is untouched by later phases.
  if (v == nullptr || !v->tv_info_ptr.isNil()) return -1;
  for (int32_t i = 0; i < 32; ++i) {
    if (same(v->tv_name, table[typeVarIndex(i)])) return i;
  }
  return -1;
}

bool isNone(const TypeAttribute& a) { return std::holds_alternative<TA_None>(a); }

// The strictness word of a list of one cell at most; -1 for a longer one.
int32_t strictnessWord(const StrictnessList& l) {
  // Not strict counts as the word 0, so callers can compare one number without looking at the
  // constructor of the list first.
  if (l.constructor() == StrictnessList::Constructor::NotStrict) return 0;
  if (l.constructor() == StrictnessList::Constructor::Strict) return l.word();
  return -1;
}

// The module is built by its member initialiser, after `table` and `arena`, so it has to stay the
// last member. No symbol heap takes part: building the module works with cells that are still
// unattached.
struct Built {
  PredefinedIdents table;
  Arena arena;
  ScannedModule m = buildPredefinedModule(table, arena);
};

TEST(PredefinedModule, HeadAndListsOfDefinitions) {
  Built b;
  const ScannedModule& m = b.m;
  EXPECT_TRUE(same(m.mod_name, b.table[PD_PredefinedModule]));
  EXPECT_EQ(m.mod_name.id_name.str(), "_predefined");
  EXPECT_EQ(m.mod_modification_time, "");
  EXPECT_EQ(m.mod_kind, MK_System);
  EXPECT_TRUE(m.mod_imports.empty());
  EXPECT_TRUE(m.mod_imported_objects.empty());
  const auto& d = m.mod_defs;
  // One string type, 7 list types, 31 tuple types (arities 2 to 32) and 3 array types make 42.
  EXPECT_EQ(d.def_types.size(), 42u);
  // The 7 list types bring a cons and a nil each, and the 31 tuple types one constructor each: 14
  // + 31 = 45. The string and array types have none.
  EXPECT_EQ(d.def_constructors.size(), 45u);
  EXPECT_EQ(d.def_classes.size(), 1u);
  EXPECT_EQ(d.def_members.size(), 1u);
  EXPECT_EQ(d.def_funtypes.size(), 1u);
  EXPECT_TRUE(d.def_selectors.empty());
  EXPECT_TRUE(d.def_macros.empty());
  EXPECT_TRUE(d.def_instances.empty());
  EXPECT_TRUE(d.def_generics.empty());
  EXPECT_TRUE(d.def_generic_cases.empty());
  // Both ends are 0, an empty range, in line with the empty list of macros.
  EXPECT_EQ(d.def_macro_indices.ir_from, 0);
  EXPECT_EQ(d.def_macro_indices.ir_to, 0);
}

TEST(PredefinedModule, TypeDefinitionsStandAtTheirIndexMinusOne) {
  Built b;
  const auto& types = b.m.mod_defs.def_types;
  enum class Rhs { Syn, Alg, Abstract };
  struct Case {
    // The rows sample the ends and the joints of the list, where a shift by one would show; the
    // loop after them covers the whole list for what the definitions share.
    int32_t type_index;  // in def_types
    int32_t predefined;
    int32_t arity;
    Rhs rhs;
    std::vector<int32_t> constructors;  // predefined indices, for AlgType
    int32_t properties;                 // for AbstractType
  };
  const Case cases[] = {
      {0, PD_StringType, 0, Rhs::Syn, {}, 0},
      {1, PD_ListType, 1, Rhs::Alg, {PD_ConsSymbol, PD_NilSymbol}, 0},
      {2, PD_StrictListType, 1, Rhs::Alg, {PD_StrictConsSymbol, PD_StrictNilSymbol}, 0},
      {6, PD_UnboxedTailStrictListType, 1, Rhs::Alg,
       {PD_UnboxedTailStrictConsSymbol, PD_UnboxedTailStrictNilSymbol}, 0},
      {7, PD_OverloadedListType, 1, Rhs::Alg, {PD_OverloadedConsSymbol, PD_OverloadedNilSymbol}, 0},
      {8, tupleTypeIndex(2), 2, Rhs::Alg, {tupleConsIndex(2)}, 0},
      {9, tupleTypeIndex(3), 3, Rhs::Alg, {tupleConsIndex(3)}, 0},
      {38, PD_Arity32TupleType, 32, Rhs::Alg, {PD_Arity32TupleSymbol}, 0},
      {39, PD_LazyArrayType, 1, Rhs::Abstract, {}, 0},
      {40, PD_StrictArrayType, 1, Rhs::Abstract, {}, 1},
      {41, PD_UnboxedArrayType, 1, Rhs::Abstract, {}, 1},
  };
  for (const Case& c : cases) {
    const CheckedTypeDef& td = types.at(c.type_index);
    SCOPED_TRACE(td.td_name.id_name.str());
    EXPECT_TRUE(same(td.td_name, b.table[c.predefined]));
    EXPECT_EQ(td.td_arity, c.arity);
    switch (c.rhs) {
      case Rhs::Syn:
        EXPECT_TRUE(std::holds_alternative<SynType>(td.td_rhs));
        break;
      case Rhs::Alg: {
        const auto* alg = std::get_if<AlgType>(&td.td_rhs);
        ASSERT_NE(alg, nullptr);
        ASSERT_EQ(alg->constructors.size(), c.constructors.size());
        for (size_t k = 0; k < c.constructors.size(); ++k) {
          // Order counts as well as identity: a list type names its cons before its nil.
          EXPECT_TRUE(same(alg->constructors[k].ds_ident, b.table[c.constructors[k]]));
          // The index is the constructor's place in `def_constructors`, which begins at
          // `PD_ConsSymbol`, 43. For the plain list the nil is 50, so its index is 50 - 43 = 7,
          // after the seven cons constructors.
          EXPECT_EQ(alg->constructors[k].ds_index, c.constructors[k] - PD_ConsSymbol);
        }
        break;
      }
      case Rhs::Abstract: {
        const auto* abs = std::get_if<AbstractType>(&td.td_rhs);
        ASSERT_NE(abs, nullptr);
        EXPECT_EQ(abs->properties, c.properties);
        break;
      }
    }
  }
  // What every type definition has in common.
  for (size_t i = 0; i < types.size(); ++i) {
    const CheckedTypeDef& td = types[i];
    SCOPED_TRACE(td.td_name.id_name.str());
    // Place 0 holds index 1, because index 0 is the module's own identifier and defines no type.
    // The unboxed array at index 42 thus stands last, at place 41.
    EXPECT_TRUE(same(td.td_name, b.table[static_cast<int32_t>(i) + 1]));
    EXPECT_EQ(td.td_mark, -1);
    // Asserted, since the loop below indexes the arguments up to the arity and would run past the
    // end of a shorter list.
    ASSERT_EQ(td.td_args.size(), static_cast<size_t>(td.td_arity));
    for (int32_t k = 0; k < td.td_arity; ++k) {
      EXPECT_TRUE(isNone(td.td_args[k].atv_attribute));
      // Parameters are named from a0 upwards in order, so a triple has a0, a1 and a2. Definitions
      // share these variable identifiers instead of having variables of their own.
      EXPECT_TRUE(same(td.td_args[k].atv_variable.tv_name, b.table[typeVarIndex(k)]));
      EXPECT_TRUE(td.td_args[k].atv_variable.tv_info_ptr.isNil());
    }
    EXPECT_TRUE(td.td_attrs.empty());
    EXPECT_TRUE(td.td_aux.empty());
    EXPECT_TRUE(isNone(td.td_attribute));
    EXPECT_TRUE(td.td_pos.is_no_pos());
    EXPECT_TRUE(td.td_info_list.empty());
    // Each constructor named stands at its own index in def_constructors.
    if (const auto* alg = std::get_if<AlgType>(&td.td_rhs)) {
      for (const DefinedSymbol& ds : alg->constructors) {
        // Follows the stored index into the other list. `at` throws on an index past the end, so a
        // wrong one fails the test instead of reading stray memory.
        const ConsDef& cd = b.m.mod_defs.def_constructors.at(ds.ds_index);
        EXPECT_TRUE(same(cd.cons_symb, ds.ds_ident));
        EXPECT_EQ(cd.cons_type->st_arity, ds.ds_arity);
      }
    }
  }
}

TEST(PredefinedModule, TheStringIsASynonymOfTheUnboxedArrayOfCharacters) {
  Built b;
  // `std::get` throws if the definition is not a synonym, which ends the test here. The reference
  // points into `b`, which lives until the end of the test.
  const auto& rhs = std::get<SynType>(b.m.mod_defs.def_types[0].td_rhs);
  EXPECT_TRUE(isNone(rhs.at_attribute));
  const auto* ta = std::get_if<TA>(rhs.at_type);
  ASSERT_NE(ta, nullptr);
  EXPECT_TRUE(same(ta->type_symb.type_ident, b.table[PD_UnboxedArrayType]));
  EXPECT_EQ(ta->type_symb.type_arity, 1);
  // The array type is named by its identifier alone: module and object are both -1, although its
  // definition stands in this same module at place 41.
  EXPECT_EQ(ta->type_symb.type_index.glob_module, -1);
  EXPECT_EQ(ta->type_symb.type_index.glob_object, -1);
  ASSERT_EQ(ta->type_args.size(), 1u);
  EXPECT_TRUE(isNone(ta->type_args[0].at_attribute));
  const auto* tb = std::get_if<TB>(ta->type_args[0].at_type);
  ASSERT_NE(tb, nullptr);
  EXPECT_TRUE(std::holds_alternative<BT_Char>(tb->basic_type));
}

// The offset 43 is the value of `PD_ConsSymbol`. The run from there is 7 cons, 7 nil and 31 tuple
// constructors, so the pair stands at 57 - 43 = 14 and the tuple of 32 at 87 - 43 = 44.
TEST(PredefinedModule, ConstructorsStandAtTheirIndexMinus43) {
  Built b;
  const auto& conses = b.m.mod_defs.def_constructors;
  struct Case {
    int32_t cons_index;  // in def_constructors
    int32_t predefined;
    int32_t arity;
    // The word has one bit per argument: 1 for the head, 2 for the tail, 3 for both. Unboxed lists
    // have the same words as the strict ones; they are told apart by their identifiers.
    int32_t strictness;
    int32_t list_type;  // the list type of a cons constructor's tail, or -1
  };
  const Case cases[] = {
      {0, PD_ConsSymbol, 2, 0, PD_ListType},
      {1, PD_StrictConsSymbol, 2, 1, PD_StrictListType},
      {2, PD_UnboxedConsSymbol, 2, 1, PD_UnboxedListType},
      {3, PD_TailStrictConsSymbol, 2, 2, PD_TailStrictListType},
      {4, PD_StrictTailStrictConsSymbol, 2, 3, PD_StrictTailStrictListType},
      {5, PD_UnboxedTailStrictConsSymbol, 2, 3, PD_UnboxedTailStrictListType},
      {6, PD_OverloadedConsSymbol, 2, 0, PD_OverloadedListType},
      {7, PD_NilSymbol, 0, 0, -1},
      {13, PD_OverloadedNilSymbol, 0, 0, -1},
      {14, PD_Arity2TupleSymbol, 2, 0, -1},
      {44, PD_Arity32TupleSymbol, 32, 0, -1},
  };
  for (const Case& c : cases) {
    const ConsDef& cd = conses.at(c.cons_index);
    SCOPED_TRACE(cd.cons_symb.id_name.str());
    EXPECT_TRUE(same(cd.cons_symb, b.table[c.predefined]));
    EXPECT_EQ(cd.cons_type->st_arity, c.arity);
    ASSERT_EQ(cd.cons_type->st_args.size(), static_cast<size_t>(c.arity));
    EXPECT_EQ(strictnessWord(cd.cons_type->st_args_strictness), c.strictness);
    if (c.list_type >= 0) {
      // The head is a0, and the tail is the same kind of list applied to a0 again, so all elements
      // have one type and a strict cons cannot have a lazy list as its tail.
      EXPECT_EQ(typeVarOf(b.table, cd.cons_type->st_args[0].at_type), 0);
      const auto* tail = std::get_if<TA>(cd.cons_type->st_args[1].at_type);
      ASSERT_NE(tail, nullptr);
      EXPECT_TRUE(same(tail->type_symb.type_ident, b.table[c.list_type]));
      EXPECT_EQ(tail->type_symb.type_arity, 1);
      ASSERT_EQ(tail->type_args.size(), 1u);
      EXPECT_EQ(typeVarOf(b.table, tail->type_args[0].at_type), 0);
    } else {
      // A tuple takes a0, a1 and so on, a separate variable for each argument. For a nil the arity
      // is 0 and the loop does nothing.
      for (int32_t i = 0; i < c.arity; ++i) EXPECT_EQ(typeVarOf(b.table, cd.cons_type->st_args[i].at_type), i);
    }
  }
  // What every constructor definition has in common.
  for (size_t i = 0; i < conses.size(); ++i) {
    const ConsDef& cd = conses[i];
    SCOPED_TRACE(cd.cons_symb.id_name.str());
    EXPECT_TRUE(same(cd.cons_symb, b.table[static_cast<int32_t>(i) + PD_ConsSymbol]));
    for (const AType& a : cd.cons_type->st_args) EXPECT_TRUE(isNone(a.at_attribute));
    EXPECT_TRUE(cd.cons_type->st_vars.empty());
    EXPECT_TRUE(isNone(cd.cons_type->st_result.at_attribute));
    // The result type is left as `TE`, so code reading these definitions cannot take the type a
    // constructor belongs to from here.
    EXPECT_TRUE(std::holds_alternative<TE>(*cd.cons_type->st_result.at_type));
    EXPECT_TRUE(cd.cons_type->st_context.empty());
    EXPECT_TRUE(cd.cons_type->st_attr_vars.empty());
    EXPECT_TRUE(cd.cons_type->st_attr_env.empty());
    EXPECT_TRUE(cd.cons_arg_vars.empty());
    EXPECT_TRUE(std::holds_alternative<NoPrio>(cd.cons_priority));
    EXPECT_EQ(cd.cons_index, -1);
    EXPECT_EQ(cd.cons_aux_index, -1);
    EXPECT_TRUE(cd.cons_exi_vars.empty());
    EXPECT_TRUE(cd.cons_type_ptr.isNil());
    const auto pos = cd.cons_pos.predef_pos();
    // Asserted before `pos` is dereferenced below, since the position is optional. Constructors
    // carry a position naming the predefined module, whereas the type definitions have no position
    // at all.
    ASSERT_TRUE(pos.has_value());
    EXPECT_TRUE(same(pos->ident, b.table[PD_PredefinedModule]));
  }
}

TEST(PredefinedModule, TheTypeCodeClassAndItsMember) {
  Built b;
  const ClassDef& cd = b.m.mod_defs.def_classes.at(0);
  EXPECT_TRUE(same(cd.class_name, b.table[PD_TCClass]));
  EXPECT_EQ(cd.class_arity, 1);
  ASSERT_EQ(cd.class_args.size(), 1u);
  EXPECT_TRUE(same(cd.class_args[0].tv_name, b.table[PD_TypeVar_a0]));
  EXPECT_TRUE(cd.class_list.empty());
  ASSERT_EQ(cd.class_members.size(), 1u);
  EXPECT_TRUE(same(cd.class_members[0].ds_ident, b.table[PD_type_code]));
  EXPECT_EQ(cd.class_members[0].ds_arity, 0);
  // The place of the member in `def_members`, already filled in; the member's own reference back
  // to the class, checked below, is still -1.
  EXPECT_EQ(cd.class_members[0].ds_index, 0);
  // The dictionary is named like the class but is not the class's identifier.
  EXPECT_EQ(cd.class_dictionary.ds_ident.id_name.str(), "TC");
  // With a nil cell the dictionary's identifier cannot be matched by `same`, so it is compared by
  // its text.
  EXPECT_TRUE(cd.class_dictionary.ds_ident.id_info.isNil());
  EXPECT_EQ(cd.class_dictionary.ds_arity, 0);
  EXPECT_EQ(cd.class_dictionary.ds_index, -1);
  EXPECT_TRUE(cd.class_pos.is_no_pos());
  EXPECT_EQ(cd.class_cons_vars, 0);
  EXPECT_TRUE(cd.class_extra.empty());

  const MemberDef& md = b.m.mod_defs.def_members.at(0);
  EXPECT_TRUE(same(md.me_symb, b.table[PD_type_code]));
  EXPECT_EQ(md.me_class.glob_module, -1);
  EXPECT_EQ(md.me_class.glob_object, -1);
  EXPECT_EQ(md.me_offset, -1);
  EXPECT_TRUE(md.me_type.st_vars.empty());
  EXPECT_TRUE(md.me_type.st_args.empty());
  EXPECT_EQ(strictnessWord(md.me_type.st_args_strictness), 0);
  EXPECT_EQ(md.me_type.st_arity, 0);
  EXPECT_TRUE(isNone(md.me_type.st_result.at_attribute));
  // The member is a value without arguments whose type is the class variable a0 itself, under the
  // single condition that a0 belongs to the class.
  EXPECT_EQ(typeVarOf(b.table, md.me_type.st_result.at_type), 0);
  ASSERT_EQ(md.me_type.st_context.size(), 1u);
  const TypeContext& tc = md.me_type.st_context[0];
  const auto* cls = std::get_if<TCClass>(&tc.tc_class);
  // The context must hold the `TCClass` alternative; the pointer is used in the next lines, so a
  // null one has to end the test.
  ASSERT_NE(cls, nullptr);
  EXPECT_TRUE(same(cls->glob_object.ds_ident, b.table[PD_TCClass]));
  EXPECT_EQ(cls->glob_object.ds_arity, 1);
  // As with the type reference in the string synonym, the class is given by identifier and arity,
  // while its index and module remain -1.
  EXPECT_EQ(cls->glob_object.ds_index, -1);
  EXPECT_EQ(cls->glob_module, -1);
  ASSERT_EQ(tc.tc_types.size(), 1u);
  EXPECT_EQ(typeVarOf(b.table, tc.tc_types[0]), 0);
  EXPECT_TRUE(tc.tc_var.isNil());
  EXPECT_TRUE(md.me_type.st_attr_vars.empty());
  EXPECT_TRUE(md.me_type.st_attr_env.empty());
  EXPECT_TRUE(md.me_type_ptr.isNil());
  EXPECT_TRUE(md.me_list.empty());
  EXPECT_TRUE(md.me_pos.is_no_pos());
  EXPECT_TRUE(std::holds_alternative<NoPrio>(md.me_priority));
}

TEST(PredefinedModule, TheFunctionTypeOfTheStrictAlias) {
  Built b;
  const FunType& ft = b.m.mod_defs.def_funtypes.at(0);
  EXPECT_TRUE(same(ft.ft_symb, b.table[PD_dummyForStrictAlias]));
  EXPECT_EQ(ft.ft_arity, 1);
  EXPECT_TRUE(std::holds_alternative<NoPrio>(ft.ft_priority));
  EXPECT_TRUE(ft.ft_type.st_vars.empty());
  ASSERT_EQ(ft.ft_type.st_args.size(), 1u);
  // Argument and result both have an anonymous attribute and the same variable a0, so the function
  // gives back a value of the type it was given. This differs from the constructors, whose
  // arguments carry no attribute.
  EXPECT_TRUE(std::holds_alternative<TA_Anonymous>(ft.ft_type.st_args[0].at_attribute));
  EXPECT_EQ(typeVarOf(b.table, ft.ft_type.st_args[0].at_type), 0);
  // The word 1 marks the first and only argument as strict.
  EXPECT_EQ(strictnessWord(ft.ft_type.st_args_strictness), 1);
  EXPECT_EQ(ft.ft_type.st_arity, 1);
  EXPECT_TRUE(std::holds_alternative<TA_Anonymous>(ft.ft_type.st_result.at_attribute));
  EXPECT_EQ(typeVarOf(b.table, ft.ft_type.st_result.at_type), 0);
  EXPECT_TRUE(ft.ft_type.st_context.empty());
  EXPECT_TRUE(ft.ft_type.st_attr_vars.empty());
  EXPECT_TRUE(ft.ft_type.st_attr_env.empty());
  EXPECT_TRUE(ft.ft_pos.is_no_pos());
  EXPECT_TRUE(std::holds_alternative<SP_None>(ft.ft_specials));
  EXPECT_TRUE(ft.ft_ptr.isNil());
}

// The cells come from the table, so two modules built from one table name the very same
// identifiers, and building does not use the table up.
TEST(PredefinedModule, EveryCallBuildsTheModuleFromTheSameIdentifiers) {
  PredefinedIdents table;
  Arena arena;
  ScannedModule first = buildPredefinedModule(table, arena);
  ScannedModule second = buildPredefinedModule(table, arena);
  ASSERT_EQ(first.mod_defs.def_types.size(), second.mod_defs.def_types.size());
  for (size_t i = 0; i < first.mod_defs.def_types.size(); ++i) {
    EXPECT_TRUE(same(first.mod_defs.def_types[i].td_name, second.mod_defs.def_types[i].td_name));
    // Compares just which kind of right-hand side it is, synonym, algebraic or abstract, and not
    // its contents.
    EXPECT_EQ(first.mod_defs.def_types[i].td_rhs.index(), second.mod_defs.def_types[i].td_rhs.index());
  }
  // The sizes are asserted first because the loop indexes both lists with one counter.
  ASSERT_EQ(first.mod_defs.def_constructors.size(), second.mod_defs.def_constructors.size());
  for (size_t i = 0; i < first.mod_defs.def_constructors.size(); ++i) {
    const ConsDef& a = first.mod_defs.def_constructors[i];
    const ConsDef& c = second.mod_defs.def_constructors[i];
    EXPECT_TRUE(same(a.cons_symb, c.cons_symb));
    EXPECT_EQ(a.cons_type->st_arity, c.cons_type->st_arity);
    EXPECT_TRUE(a.cons_type->st_args_strictness == c.cons_type->st_args_strictness);
  }
  EXPECT_TRUE(same(first.mod_name, second.mod_name));
}

}  // namespace
}  // namespace ovc
