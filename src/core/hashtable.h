#pragma once
// The identifier hash table: every identifier read from source is entered
// here, so that one name in one name space is one Ident with one
// symbol-table cell.

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/syntax_entries.h"

namespace ovc {

// The name space of an identifier, the second key beside the name. The order
// of the constructors is part of the key order.
struct IC_Expression {};
struct IC_Type {};
struct IC_TypeAttr {};
struct IC_Class {};
struct IC_Module {};
// A record field; the identifier of the record type it belongs to.
struct IC_Field {
  Ident record_type;
};
struct IC_Selector {};
// The types of an instance.
struct IC_Instance {
  std::vector<const Type*> types;
};
struct IC_Generic {};
// The type of a generic case.
struct IC_GenericCase {
  const Type* type = nullptr;
};

struct IdentClass
    : std::variant<IC_Expression, IC_Type, IC_TypeAttr, IC_Class, IC_Module, IC_Field, IC_Selector,
                   IC_Instance, IC_Generic, IC_GenericCase> {
  using Base = std::variant<IC_Expression, IC_Type, IC_TypeAttr, IC_Class, IC_Module, IC_Field,
                            IC_Selector, IC_Instance, IC_Generic, IC_GenericCase>;
  using Base::Base;
};

// The place of a name-space constructor in IdentClass.
template <class T, class V>
struct IdentClassIndex;
template <class T, class... Ts>
struct IdentClassIndex<T, std::variant<Ts...>> {
  static constexpr uint8_t value = [] {
    uint8_t i = 0;
    (void)((std::is_same_v<T, Ts> ? true : (++i, false)) || ...);
    return i;
  }();
};
template <class T>
inline constexpr uint8_t ident_class_index = IdentClassIndex<T, IdentClass::Base>::value;

// Whether the name-space constructor at this place in IdentClass carries a
// part of the key beside the name.
constexpr bool ident_class_has_payload(size_t constructor) {
  return constructor == ident_class_index<IC_Field> || constructor == ident_class_index<IC_Instance> ||
         constructor == ident_class_index<IC_GenericCase>;
}

// The name spaces that carry nothing beside the name. They are nearly every
// name space the parser asks for, and it asks without building an
// IdentClass (see putIdentInHashTable below).
template <class C>
concept PlainIdentClass =
    ident_class_index<C> < std::variant_size_v<IdentClass::Base> && !ident_class_has_payload(ident_class_index<C>);

// Note [What an entry keeps of its name space]
// The order of two keys with the same name and name-space constructor looks
// only at the record type's name (IC_Field) and, for the types of IC_Instance
// and IC_GenericCase, at each type's constructor, the basic type of a TB and
// the type name of a TA or TAS. An entry keeps exactly that: its constructor
// beside its mark, and the rest, which only those three name spaces have, in
// an IdentClassPayload in the table's own arena. The table outlives the
// modules whose types and identifiers were the keys, so a payload must not
// point into them: a type name is copied, and so is a record type's name
// unless it is one of the table's own names (see Note [A field keeps its
// record type's name] in hashtable.cpp). The order is the one StdCompare.h
// gives (compare_strings, and compare_order on Type, whose ShallowTypeKey a
// TypeKey holds with its name copied).
struct TypeKey {
  uint8_t constructor = 0;  // the type's place among the type terms
  uint8_t basic = 0;        // for TB: the basic type's place
  IdentName name;           // for TA and TAS: the type constructor's name
};
struct IdentClassPayload {
  IdentName record_type;           // IC_Field
  uint32_t count = 0;              // of types
  const TypeKey* types = nullptr;  // IC_Instance: count keys; IC_GenericCase: one
};

struct HTE_Ident;
// A binary search tree of entries, not balanced; nullptr is HTE_Empty.
using HashTableEntry = HTE_Ident*;

// One entry: its identifier, its name space (as kept, see Note [What an entry
// keeps of its name space]), its mark and the two subtrees. A table holds
// hundreds of thousands of entries, all in fresh memory, so an entry is four
// words: the subtrees' addresses take the low 48 bits of two of them (all of
// an address in the memory of a process), the constructor the top bits of
// the first and the mark those of the second (so a mark has 16 bits, see
// set_hash_table_mark); the rare rest of the name space is behind one
// pointer that only an entry of such a name space has, in the word right in
// front of it (see Note [The payload in front of its entry] in
// hashtable.cpp). So an entry is made by its table only and stays in its
// place; a copy has no payload.
struct HTE_Ident {
  static constexpr int kAddressBits = 48;
  static constexpr uint64_t kAddressMask = (uint64_t{1} << kAddressBits) - 1;

  Ident hte_ident;
  uint64_t hte_left_and_class = 0;
  uint64_t hte_right_and_mark = 0;

  static HTE_Ident make(Ident ident, uint8_t constructor, int32_t mark) {
    return HTE_Ident{ident, static_cast<uint64_t>(constructor) << kAddressBits, markBits(mark)};
  }

  // The IdentClass constructor's place.
  uint8_t hte_class() const { return static_cast<uint8_t>(hte_left_and_class >> kAddressBits); }
  int32_t hte_mark() const { return static_cast<int32_t>(hte_right_and_mark >> kAddressBits); }
  HashTableEntry hte_left() const { return address(hte_left_and_class); }
  HashTableEntry hte_right() const { return address(hte_right_and_mark); }
  void set_hte_left(HashTableEntry e) { hte_left_and_class = withAddress(hte_left_and_class, e); }
  void set_hte_right(HashTableEntry e) { hte_right_and_mark = withAddress(hte_right_and_mark, e); }
  // The mark and the table's, bit by bit: an entry met under mark 0 stays.
  void keep_mark(int32_t table_mark) { hte_right_and_mark &= markBits(table_mark) | kAddressMask; }

  // What the entry keeps of its name space beside the constructor; nullptr
  // for a plain name space.
  const IdentClassPayload* hte_class_payload() const {
    if (!ident_class_has_payload(hte_class())) return nullptr;
    const IdentClassPayload* payload;
    std::memcpy(&payload, reinterpret_cast<const char*>(this) - sizeof payload, sizeof payload);
    return payload;
  }

 private:
  static uint64_t markBits(int32_t mark) { return static_cast<uint64_t>(static_cast<uint16_t>(mark)) << kAddressBits; }
  static HashTableEntry address(uint64_t word) {
    return reinterpret_cast<HashTableEntry>(static_cast<uintptr_t>(word & kAddressMask));
  }
  static uint64_t withAddress(uint64_t word, HashTableEntry e) {
    return (word & ~kAddressMask) | static_cast<uint64_t>(reinterpret_cast<uintptr_t>(e));
  }
};
static_assert(sizeof(HTE_Ident) == 32, "an entry is four words");

inline constexpr int32_t kHashTableSize = 1023;

// What putPlainIdentInHashTable works out where it is called: the hash of a
// short name in a plain name space and the look at the recent entries, which
// answer nearly every search. See Note [A short plain name is told by its
// hash] in hashtable.cpp.
namespace hashtable_detail {

inline constexpr size_t kShortName = 7;

// The n bytes at p, n <= kShortName, as one word in which each byte has a
// place of its own for each n (the key must be readable back from the word
// and its length): read as two overlapping words of fixed size instead of a
// copy of variable length (a library call). An empty name may have no
// characters at all behind it.
inline uint64_t shortNameWord(const char* p, size_t n) {
  const auto byte = [p](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(p[i])); };
  // Most names have one to three bytes, so they are told first, by one
  // comparison. The first, the middle and the last byte are every byte.
  if (n - 1 < 3) return byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16;
  if (n == 0) return 0;
  uint32_t a;
  uint32_t b;
  std::memcpy(&a, p, 4);
  std::memcpy(&b, p + n - 4, 4);
  return static_cast<uint64_t>(a) | static_cast<uint64_t>(b) << (8 * (n - 4));
}

inline uint64_t shortPlainHash(std::string_view name, size_t constructor) {
  const uint64_t m = shortNameWord(name.data(), name.size()) | static_cast<uint64_t>(name.size()) << 56 |
                     static_cast<uint64_t>(constructor) << 59;
  return (m << 1 | 1) * 0x9E3779B97F4A7C15ull;
}

// An entry found or made lately, in its place by the top bits of its hash;
// an empty one has the hash 0, which no key has.
struct Recent {
  uint64_t hash = 0;
  HTE_Ident* entry = nullptr;
};
inline constexpr int kRecentBits = 10;
inline constexpr size_t kRecentCount = size_t{1} << kRecentBits;
// The best mixed bits of the hash.
inline size_t recentPlace(uint64_t hash) { return static_cast<size_t>(hash >> (64 - kRecentBits)); }
// What a table without an index shows as its recent entries: all empty, so
// that a search need not ask first whether there are any.
inline constexpr std::array<Recent, kRecentCount> kNoRecentEntries{};

}  // namespace hashtable_detail

// The index through which entries are found and new ones placed; see Note
// [Finding entries without walking the buckets] in hashtable.cpp.
struct HashTableIndex;

// The entries and names of a table: the names and kept name spaces in the
// arena, the entries in the index. Entries dropped by
// remove_marked_identifiers keep their cells and names while the identifiers
// may still be held, and are reused for new names, cells and names with
// them, once release_dropped_identifiers says that nothing holds them.
struct HashTableStore {
  Arena arena;
  std::unique_ptr<HashTableIndex> index;  // made with the first entry
  // The index's recent entries, for putPlainIdentInHashTable; the empty
  // ones of kNoRecentEntries without an index.
  const hashtable_detail::Recent* recent = hashtable_detail::kNoRecentEntries.data();

  HashTableStore();
  HashTableStore(HashTableStore&&) noexcept;
  HashTableStore& operator=(HashTableStore&&) noexcept;
  ~HashTableStore();
};

struct HashTable {
  SymbolHeap hte_symbol_heap;
  // Read them through hash_table_buckets.
  std::array<HashTableEntry, kHashTableSize> hte_entries{};
  int32_t hte_mark = 0;
  HashTableStore hte_store;
  // The buckets whose trees may hold a marked entry. See Note [Removal
  // rebuilds only the buckets with marked entries] in hashtable.cpp.
  std::bitset<kHashTableSize> hte_marked_buckets;
};

struct BoxedIdent {
  Ident boxed_ident;
};

// All buckets empty, mark 0.
HashTable newHashTable(SymbolHeap symbol_heap);

// The identifier of the name in the name space, entered under the table's
// mark when it is new. Finding an entry allocates nothing.
BoxedIdent putIdentInHashTable(std::string_view name, const IdentClass& ident_class,
                               HashTable& table);
namespace hashtable_detail {
BoxedIdent putPlainIdentAfterRecent(std::string_view name, uint8_t constructor, uint64_t hash, HashTable& table);
BoxedIdent putLongPlainIdent(std::string_view name, uint8_t constructor, HashTable& table);
}  // namespace hashtable_detail

// The same for a name space that carries nothing beside the name, given by
// its place in IdentClass. Inline: it is on the path of nearly every
// identifier the parser reads, and the hash of a short name and the look at
// the recent entries cost less than a call.
inline BoxedIdent putPlainIdentInHashTable(std::string_view name, uint8_t constructor, HashTable& table) {
  using namespace hashtable_detail;
  if (name.size() > kShortName) return putLongPlainIdent(name, constructor, table);
  const uint64_t hash = shortPlainHash(name, constructor);
  // The hash of a short plain key tells the key.
  const Recent& last = table.hte_store.recent[recentPlace(hash)];
  if (last.hash == hash) {
    last.entry->keep_mark(table.hte_mark);
    return BoxedIdent{last.entry->hte_ident};
  }
  return putPlainIdentAfterRecent(name, constructor, hash, table);
}
template <PlainIdentClass C>
BoxedIdent putIdentInHashTable(std::string_view name, C, HashTable& table) {
  return putPlainIdentInHashTable(name, ident_class_index<C>, table);
}

// Makes room for count more entries, so that entering them does not grow the
// table on the way (each growth moves every entry and takes fresh memory).
// For a caller that can estimate how many new names are coming, such as the
// parser from the size of a source text; the entries are the same with or
// without it.
void reserveIdentsInHashTable(HashTable& table, size_t count);

// Entries made from now on get the mark; entries already there keep theirs.
// A mark is a number of 16 bits (0 to 65535): an entry has room for no more.
void set_hash_table_mark(HashTable& table, int32_t mark);

// Removes every entry whose mark is not 0.
void remove_marked_identifiers(HashTable& table);

// Tells the table that nothing holds the identifiers of the entries removal
// has dropped so far (the module that held them is gone): new names may take
// their cells from now on. See Note [Cells of dropped entries reused once
// released] in hashtable.cpp.
void release_dropped_identifiers(HashTable& table);

// The buckets' trees with every entry in its place. hte_entries itself may
// lag behind the entries made since the trees were last looked at; see Note
// [Finding entries without walking the buckets] in hashtable.cpp.
const std::array<HashTableEntry, kHashTableSize>& hash_table_buckets(HashTable& table);

// Enters a predefined identifier whose cell already exists: a new entry
// takes the name and the cell, and the cell is given the empty entry. An
// entry that is there already only gets the mark rule.
void putPredefinedIdentInHashTable(std::string_view name, SymbolPtr cell,
                                   const IdentClass& ident_class, HashTable& table);

// The hash of a name (bytes from the last to the first, h := h * 4 + byte,
// in 32 bits) and its bucket (the signed remainder by 1023, made positive).
int32_t identHash(std::string_view name);
int32_t identBucket(std::string_view name);

}  // namespace ovc
