#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "core/StdCompare.h"
#include "core/hashtable.h"

namespace ovc {
namespace {

Ident put(HashTable& t, std::string_view name, const IdentClass& c) {
  return putIdentInHashTable(name, c, t).boxed_ident;
}

bool same(const Ident& a, const Ident& b) { return a.id_info.sameCell(b.id_info); }

// The entries of a tree in search order, each as (name, class constructor).
void inOrder(const HTE_Ident* e, std::vector<std::pair<std::string, int>>& out) {
  if (e == nullptr) return;
  inOrder(e->hte_left(), out);
  out.emplace_back(e->hte_ident.id_name.str(), e->hte_class());
  inOrder(e->hte_right(), out);
}

// A tree's shape with the class constructors as labels: "(left label right)".
std::string shape(const HTE_Ident* e) {
  if (e == nullptr) return "-";
  return "(" + shape(e->hte_left()) + " " + std::to_string(e->hte_class()) + " " +
         shape(e->hte_right()) + ")";
}

TEST(HashTable, HashAndBucketOfTheExamples) {
  struct Case {
    std::string name;
    int32_t hash;
    int32_t bucket;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"abc", 2073, 27},
      {std::string(16, 'x'), -40, 983},  // not 987, the unsigned remainder
      {std::string(16, 'z'), identHash(std::string(16, 'z')), 981},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(identHash(c.name), c.hash) << c.name;
    EXPECT_EQ(identBucket(c.name), c.bucket) << c.name;
  }
  // Bytes count as unsigned.
  EXPECT_EQ(identHash("\xff"), 255);
  // From the seventeenth byte on a byte is shifted out of the 32 bits.
  EXPECT_EQ(identHash(std::string(16, 'q') + "anything"), identHash(std::string(16, 'q')));
}

TEST(HashTable, OneIdentifierPerNameAndNameSpace) {
  HashTable t = newHashTable(SymbolHeap());
  Ident e = put(t, "List", IC_Expression{});
  Ident ty = put(t, "List", IC_Type{});
  size_t cells = t.hte_symbol_heap.cellCount();
  Ident e2 = put(t, "List", IC_Expression{});
  EXPECT_TRUE(same(e, e2));
  EXPECT_FALSE(same(e, ty));
  EXPECT_EQ(t.hte_symbol_heap.cellCount(), cells);  // no new cell for a name that is there
  EXPECT_EQ(e.id_name.view(), "List");
  // A new name's cell holds the empty entry.
  const SymbolTableEntry& entry = t.hte_symbol_heap.readPtr(e.id_info);
  EXPECT_TRUE(std::holds_alternative<STE_Empty>(entry.ste_kind));
  EXPECT_EQ(entry.ste_index, -1);
  EXPECT_EQ(entry.ste_def_level, -1);
}

// Names are hashed and compared a word at a time, with the last bytes read
// as overlapping words: every length up to a few words, and a difference in
// any single byte, must still tell two names apart.
TEST(HashTable, NamesThatDifferInOneByteAreDifferentAtEveryLength) {
  HashTable t = newHashTable(SymbolHeap());
  for (size_t n = 0; n <= 20; ++n) {
    const std::string base(n, 'a');
    const Ident b = put(t, base, IC_Expression{});
    // Looked up again through a copy of the text at another address.
    const std::string copy = base;
    EXPECT_TRUE(same(b, put(t, copy, IC_Expression{}))) << n;
    EXPECT_EQ(b.id_name.view(), base);
    for (size_t i = 0; i < n; ++i) {
      std::string other = base;
      other[i] = 'b';
      const Ident o = put(t, other, IC_Expression{});
      EXPECT_FALSE(same(b, o)) << n << " " << i;
      EXPECT_TRUE(same(o, put(t, std::string(other), IC_Expression{}))) << n << " " << i;
      EXPECT_EQ(o.id_name.view(), other);
    }
  }
  // Every name above has its own entry: a prefix is not the longer name.
  EXPECT_FALSE(same(put(t, "aaaaaaaa", IC_Expression{}), put(t, "aaaaaaaaa", IC_Expression{})));
}

// A name of eight to sixteen bytes is hashed from two words of its own
// bytes: the same name read from texts whose bytes around it differ must
// find its entry again, also once the table has grown past the room it had
// (growth places every entry again by its hash), and only in its own name
// space.
TEST(HashTable, LongNamesAreFoundFromAnyTextAroundThemAfterGrowth) {
  HashTable t = newHashTable(SymbolHeap());
  const std::string names = "depthOfTree0movePoint12sumScaled345combine6789classify0123";
  std::vector<std::pair<std::string_view, Ident>> entered;
  const std::string first = "(" + names + ")";
  for (size_t n = 8; n <= 16; ++n)
    for (size_t at : {size_t{1}, size_t{5}, size_t{40}}) {
      const std::string_view name = std::string_view(first).substr(at, n);
      entered.emplace_back(name, put(t, name, IC_Expression{}));
    }
  for (int i = 0; i < 5000; ++i) put(t, "grownName" + std::to_string(i), IC_Expression{});
  const std::string second = "\xff\xfe\xfd" + names + "\x01\x02";
  for (const auto& [name, ident] : entered) {
    const size_t at = static_cast<size_t>(name.data() - first.data()) - 1 + 3;
    const std::string_view again = std::string_view(second).substr(at, name.size());
    ASSERT_EQ(again, name);
    EXPECT_TRUE(same(put(t, again, IC_Expression{}), ident)) << name;
    EXPECT_FALSE(same(put(t, again, IC_Type{}), ident)) << name;
    EXPECT_EQ(ident.id_name.view(), name);
  }
}

// A name of up to seven bytes in a plain name space is recognised by its
// hash alone, without a look at its bytes, and a little longer one is
// compared: every byte value in every place must still make another name,
// and the name looked up right after it must be itself.
TEST(HashTable, ShortNamesThatDifferInAnyByteValueAreDifferent) {
  HashTable t = newHashTable(SymbolHeap());
  for (size_t n = 1; n <= 9; ++n) {
    const std::string base(n, 'a');
    const Ident b = put(t, base, IC_Expression{});
    for (size_t i = 0; i < n; ++i) {
      for (int v = 0; v < 256; ++v) {
        if (v == 'a') continue;
        std::string other = base;
        other[i] = static_cast<char>(v);
        const Ident o = put(t, other, IC_Expression{});
        ASSERT_FALSE(same(b, o)) << n << " " << i << " " << v;
        ASSERT_EQ(o.id_name.view(), other);
        ASSERT_TRUE(same(o, put(t, std::string(other), IC_Expression{}))) << n << " " << i << " " << v;
        ASSERT_FALSE(same(o, put(t, std::string(other), IC_Type{}))) << n << " " << i << " " << v;
      }
      ASSERT_TRUE(same(b, put(t, std::string(base), IC_Expression{}))) << n << " " << i;
    }
  }
}

// A plain name space asked for by its tag and asked for as an IdentClass is
// one search: the same entry, whichever way it was made.
TEST(HashTable, PlainNameSpacesByTagAndByClassAreTheSame) {
  HashTable t = newHashTable(SymbolHeap());
  auto check = [&](auto tag) {
    const Ident by_class = put(t, "name", IdentClass(tag));
    const Ident by_tag = putIdentInHashTable("name", tag, t).boxed_ident;
    EXPECT_TRUE(same(by_class, by_tag));
    const Ident first_by_tag = putIdentInHashTable("other", tag, t).boxed_ident;
    EXPECT_TRUE(same(first_by_tag, put(t, "other", IdentClass(tag))));
    return by_tag;
  };
  const std::vector<Ident> idents{check(IC_Expression{}), check(IC_Type{}),   check(IC_TypeAttr{}),
                                  check(IC_Class{}),      check(IC_Module{}), check(IC_Selector{}),
                                  check(IC_Generic{})};
  for (size_t i = 0; i < idents.size(); ++i)
    for (size_t j = i + 1; j < idents.size(); ++j) EXPECT_FALSE(same(idents[i], idents[j])) << i << " " << j;
  // Marks and removal see the entries made by tag like any other.
  set_hash_table_mark(t, 1);
  const Ident marked = putIdentInHashTable("marked", IC_Type{}, t).boxed_ident;
  set_hash_table_mark(t, 0);
  remove_marked_identifiers(t);
  EXPECT_FALSE(same(marked, putIdentInHashTable("marked", IC_Type{}, t).boxed_ident));
  EXPECT_TRUE(same(idents[1], putIdentInHashTable("name", IC_Type{}, t).boxed_ident));
}

TEST(HashTable, NameSpacesWithArguments) {
  Arena types;
  auto basic = [&](BasicType b) { return types.make<Type>(TB{b}); };
  auto ta = [&](std::string_view name, std::vector<AType> args) {
    TypeSymbIdent s = newTypeSymbIdentCAF();
    s.type_ident = types.ident(name);
    return types.make<Type>(TA{s, std::move(args)});
  };
  const Type* Int = basic(BT_Int{});
  const Type* Bool = basic(BT_Bool{});
  HashTable t = newHashTable(SymbolHeap());

  Ident i1 = put(t, "C", IC_Instance{{Int}});
  Ident i2 = put(t, "C", IC_Instance{{Int, Bool}});
  Ident i3 = put(t, "C", IC_Instance{{basic(BT_Int{})}});
  EXPECT_FALSE(same(i1, i2));
  EXPECT_TRUE(same(i1, i3));  // equal keys, different type nodes
  EXPECT_TRUE(same(put(t, "C", IC_Instance{}), put(t, "C", IC_Instance{})));
  EXPECT_FALSE(same(put(t, "C", IC_Instance{}), i1));

  // Only the type name of a TA counts, not its arguments.
  Ident l1 = put(t, "C", IC_Instance{{ta("List", {AType{TA_None{}, Int}})}});
  Ident l2 = put(t, "C", IC_Instance{{ta("List", {AType{TA_None{}, Bool}})}});
  Ident l3 = put(t, "C", IC_Instance{{ta("Tree", {})}});
  EXPECT_TRUE(same(l1, l2));
  EXPECT_FALSE(same(l1, l3));

  // The record type of a field compares by name, not by cell.
  Ident r1 = types.ident("R", t.hte_symbol_heap.newPtr(SymbolTableEntry()));
  Ident r2 = types.ident("R", t.hte_symbol_heap.newPtr(SymbolTableEntry()));
  EXPECT_TRUE(same(put(t, "f", IC_Field{r1}), put(t, "f", IC_Field{r2})));
  EXPECT_FALSE(same(put(t, "f", IC_Field{r1}), put(t, "f", IC_Field{types.ident("S")})));

  EXPECT_TRUE(same(put(t, "g", IC_GenericCase{Int}), put(t, "g", IC_GenericCase{basic(BT_Int{})})));
  EXPECT_FALSE(same(put(t, "g", IC_GenericCase{Int}), put(t, "g", IC_GenericCase{Bool})));
}

TEST(HashTable, KeysOutliveTheTypesTheyWereMadeFrom) {
  HashTable t = newHashTable(SymbolHeap());
  Ident first;
  {
    Arena types;
    TypeSymbIdent s = newTypeSymbIdentCAF();
    s.type_ident = types.ident("List");
    first = put(t, "C", IC_Instance{{types.make<Type>(TA{s, {}})}});
  }
  Arena again;
  TypeSymbIdent s = newTypeSymbIdentCAF();
  s.type_ident = again.ident("List");
  EXPECT_TRUE(same(first, put(t, "C", IC_Instance{{again.make<Type>(TA{s, {}})}})));
}

TEST(HashTable, MarksDecideWhatRemovalKeeps) {
  HashTable t = newHashTable(SymbolHeap());
  Ident kept_predefined = put(t, "kept", IC_Expression{});  // mark 0
  set_hash_table_mark(t, 1);
  Ident impl_only = put(t, "implOnly", IC_Expression{});
  Ident met_again = put(t, "metAgain", IC_Expression{});
  EXPECT_TRUE(same(put(t, "kept", IC_Expression{}), kept_predefined));  // 0 stays 0 under mark 1
  set_hash_table_mark(t, 0);
  EXPECT_TRUE(same(put(t, "metAgain", IC_Expression{}), met_again));  // 1 becomes 0

  remove_marked_identifiers(t);
  EXPECT_EQ(t.hte_mark, 0);
  EXPECT_TRUE(same(put(t, "kept", IC_Expression{}), kept_predefined));
  EXPECT_TRUE(same(put(t, "metAgain", IC_Expression{}), met_again));
  Ident impl_again = put(t, "implOnly", IC_Expression{});
  EXPECT_FALSE(same(impl_again, impl_only));
  EXPECT_EQ(impl_only.id_name.view(), "implOnly");  // the removed identifier stays valid
}

// The entry of the name in the name space constructor; nullptr if none.
const HTE_Ident* entryOf(HashTable& t, std::string_view name, uint8_t constructor) {
  std::vector<const HTE_Ident*> stack{hash_table_buckets(t)[identBucket(name)]};
  while (!stack.empty()) {
    const HTE_Ident* e = stack.back();
    stack.pop_back();
    if (e == nullptr) continue;
    if (e->hte_ident.id_name.view() == name && e->hte_class() == constructor) return e;
    stack.push_back(e->hte_left());
    stack.push_back(e->hte_right());
  }
  return nullptr;
}

// A mark has 16 bits, kept in the word of a subtree: an entry keeps the bits
// of every mark it was made or met under, whatever its neighbours in the
// tree, and removal keeps exactly the entries whose mark came down to 0.
TEST(HashTable, MarksOfSixteenBitsBesideTheSubtrees) {
  struct Case {
    int32_t made;
    int32_t met;
    int32_t kept;
  };
  const Case cases[] = {
      {0xFFFF, 0x00FF, 0x00FF}, {0xFFFF, 0xFF00, 0xFF00}, {0x8000, 0x7FFF, 0}, {1, 0xFFFF, 1},
      {0xFFFF, 0xFFFF, 0xFFFF}, {0, 0xFFFF, 0},          {0x8001, 0x8000, 0x8000},
  };
  HashTable t = newHashTable(SymbolHeap());
  auto name = [](size_t i, int k) { return "k" + std::to_string(k) + "_" + std::to_string(i); };
  // Each key in ten copies of different names, in every plain name space, so
  // that the trees have both subtrees of entries with every mark.
  const uint8_t spaces[] = {ident_class_index<IC_Expression>, ident_class_index<IC_Type>,
                            ident_class_index<IC_Module>, ident_class_index<IC_Generic>};
  std::vector<std::vector<Ident>> made(std::size(cases));
  for (int k = 0; k < 10; ++k) {
    for (size_t i = 0; i < std::size(cases); ++i) {
      set_hash_table_mark(t, cases[i].made);
      made[i].push_back(putPlainIdentInHashTable(name(i, k), spaces[(i + k) % 4], t).boxed_ident);
    }
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    set_hash_table_mark(t, cases[i].met);
    for (int k = 0; k < 10; ++k)
      EXPECT_TRUE(same(putPlainIdentInHashTable(name(i, k), spaces[(i + k) % 4], t).boxed_ident, made[i][k]));
  }
  set_hash_table_mark(t, 0);
  for (const HTE_Ident* b : hash_table_buckets(t)) {
    std::vector<std::pair<std::string, int>> entries;
    inOrder(b, entries);
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end()));
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    for (int k = 0; k < 10; ++k) {
      const HTE_Ident* e = entryOf(t, name(i, k), spaces[(i + k) % 4]);
      ASSERT_NE(e, nullptr) << i << " " << k;
      EXPECT_EQ(e->hte_mark(), cases[i].kept) << i << " " << k;
      EXPECT_TRUE(same(e->hte_ident, made[i][k])) << i << " " << k;
    }
  }
  remove_marked_identifiers(t);
  for (size_t i = 0; i < std::size(cases); ++i) {
    for (int k = 0; k < 10; ++k) {
      const Ident now = putPlainIdentInHashTable(name(i, k), spaces[(i + k) % 4], t).boxed_ident;
      EXPECT_EQ(same(now, made[i][k]), cases[i].kept == 0) << i << " " << k;
    }
  }
}

// A mark that an entry has no room for is an internal error.
TEST(HashTable, MarksWiderThanSixteenBitsStop) {
  for (const int32_t mark : {-1, 0x10000, INT32_MAX}) {
    auto r = test::runInChild([mark] {
      HashTable t = newHashTable(SymbolHeap());
      set_hash_table_mark(t, mark);
    });
    EXPECT_EQ(r.out, "hash table: a mark wider than 16 bits") << mark;
    EXPECT_EQ(r.status, 255) << mark;
  }
}

TEST(HashTable, RemovalWithoutMarkedEntriesKeepsEveryShape) {
  HashTable t = newHashTable(SymbolHeap());
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) put(t, "n" + std::to_string(rng() % 5000), IC_Expression{});
  std::vector<std::string> before;
  for (HTE_Ident* b : hash_table_buckets(t)) before.push_back(shape(b));
  remove_marked_identifiers(t);
  for (int i = 0; i < kHashTableSize; ++i) EXPECT_EQ(shape(hash_table_buckets(t)[i]), before[i]);
}

// One name in many name spaces lands in one bucket, ordered by the name
// space's constructor: 0 IC_Expression, 1 IC_Type, 2 IC_TypeAttr, 3 IC_Class,
// 4 IC_Module, 5 IC_Field, 8 IC_Generic.
TEST(HashTable, RemovingAMarkedRootKeepsBothSubtreesInOrder) {
  HashTable t = newHashTable(SymbolHeap());
  set_hash_table_mark(t, 1);
  put(t, "x", IC_Class{});
  set_hash_table_mark(t, 0);
  put(t, "x", IC_Type{});
  put(t, "x", IC_Module{});
  put(t, "x", IC_Expression{});
  put(t, "x", IC_TypeAttr{});
  HTE_Ident* const& bucket = hash_table_buckets(t)[identBucket("x")];
  EXPECT_EQ(shape(bucket), "(((- 0 -) 1 (- 2 -)) 3 (- 4 -))");
  remove_marked_identifiers(t);
  EXPECT_EQ(shape(bucket), "((- 0 -) 1 ((- 2 -) 4 -))");
}

TEST(HashTable, MergeFollowsTheDepthEstimates) {
  HashTable t = newHashTable(SymbolHeap());
  set_hash_table_mark(t, 1);
  put(t, "x", IC_Module{});
  put(t, "x", IC_Type{});
  set_hash_table_mark(t, 0);
  put(t, "x", IC_Expression{});
  put(t, "x", IC_Class{});
  put(t, "x", IC_TypeAttr{});
  put(t, "x", IC_Generic{});
  put(t, "x", IC_Field{Ident{}});
  HTE_Ident* const& bucket = hash_table_buckets(t)[identBucket("x")];
  EXPECT_EQ(shape(bucket), "(((- 0 -) 1 ((- 2 -) 3 -)) 4 ((- 5 -) 8 -))");
  // Dropping 1 gives 0 over 3 with estimate 1; dropping 4 then merges that
  // with 8 (estimate 0), so 0 and 3 stay on top of 8.
  remove_marked_identifiers(t);
  EXPECT_EQ(shape(bucket), "(- 0 ((- 2 -) 3 ((- 5 -) 8 -)))");
}

// A tree's shape with names and class constructors as labels.
std::string namedShape(const HTE_Ident* e) {
  if (e == nullptr) return "-";
  return "(" + namedShape(e->hte_left()) + " " + e->hte_ident.id_name.str() + ":" + std::to_string(e->hte_class()) +
         " " + namedShape(e->hte_right()) + ")";
}

// Removal leaves the trees that placing every pending entry first and then
// removing leaves, although it places only the few marked entries that
// shape them: for kept entries few and many, with and without a tree
// already there (placed while some of its entries were still marked), and
// over two compilations. The names fall into four buckets, so that their
// trees are deep and the kept and marked entries lie among each other.
TEST(HashTable, RemovalLeavesTheTreesOfPlacingEverythingFirst) {
  std::vector<std::string> names;
  for (int i = 0; names.size() < 600; ++i) {
    const std::string name = "n" + std::to_string(i * 7919 % 100003);
    if (identBucket(name) < 4) names.push_back(name);
  }
  const IdentClass spaces[] = {IC_Expression{}, IC_Type{}, IC_Class{}};
  struct Case {
    unsigned seed;
    int kept_percent;   // of the new names, those entered under mark 0
    bool placed_between;  // the trees are looked at half way
  };
  const Case cases[] = {{1, 5, false}, {2, 5, true}, {3, 50, false}, {4, 50, true}, {5, 95, true}, {6, 30, true}};
  for (const Case& c : cases) {
    HashTable placed_first = newHashTable(SymbolHeap());
    HashTable removed_at_once = newHashTable(SymbolHeap());
    std::mt19937 rng(c.seed);
    for (int compilation = 0; compilation < 2; ++compilation) {
      for (int step = 0; step < 900; ++step) {
        const std::string& name = names[rng() % names.size()];
        const IdentClass& space = spaces[rng() % 3];
        const int32_t mark = static_cast<int32_t>(rng() % 100) < c.kept_percent ? 0 : 1;
        for (HashTable* t : {&placed_first, &removed_at_once}) {
          set_hash_table_mark(*t, mark);
          put(*t, name, space);
          if (c.placed_between && step == 450) hash_table_buckets(*t);
        }
      }
      set_hash_table_mark(placed_first, 0);
      set_hash_table_mark(removed_at_once, 0);
      hash_table_buckets(placed_first);
      remove_marked_identifiers(placed_first);
      remove_marked_identifiers(removed_at_once);
      for (int b = 0; b < 4; ++b)
        ASSERT_EQ(namedShape(hash_table_buckets(removed_at_once)[b]), namedShape(hash_table_buckets(placed_first)[b]))
            << "seed " << c.seed << ", compilation " << compilation << ", bucket " << b;
    }
    for (const std::string& name : names)
      EXPECT_EQ(put(removed_at_once, name, IC_Type{}).id_name.view(), name);
  }
}

// A compile server's table: the names of cached definition modules stay, and
// each command enters its module's names under a mark and removes them. A
// command whose names are all its own leaves every bucket's tree as it found
// it, whether its names were placed in the trees before removal or not, and
// the names that stay keep their identifiers.
TEST(HashTable, CommandsOfACompileServerLeaveTheCachedNamesTreesAsTheyWere) {
  HashTable t = newHashTable(SymbolHeap());
  std::map<std::string, Ident> cached;
  for (int i = 0; i < 5000; ++i) {
    const std::string name = "c" + std::to_string(i * 7919 % 100003);
    cached[name] = put(t, name, IC_Expression{});
  }
  auto shapes = [&] {
    std::vector<std::string> all;
    for (const HTE_Ident* b : hash_table_buckets(t)) all.push_back(namedShape(b));
    return all;
  };
  const std::vector<std::string> before = shapes();
  std::mt19937 rng(5);
  for (int command = 0; command < 6; ++command) {
    set_hash_table_mark(t, 1);
    std::vector<std::string> own;
    for (int i = 0; i < 300; ++i) {
      // Some of the module's names are cached ones, which stay.
      const std::string name = rng() % 4 == 0 ? "c" + std::to_string(rng() % 5000 * 7919 % 100003)
                                              : "m" + std::to_string(rng() % 2000);
      if (name[0] == 'm') own.push_back(name);
      put(t, name, IC_Expression{});
      if (command % 2 == 1 && i == 150) hash_table_buckets(t);
    }
    set_hash_table_mark(t, 0);
    remove_marked_identifiers(t);
    release_dropped_identifiers(t);
    ASSERT_EQ(shapes(), before) << "command " << command;
    for (const auto& [name, id] : cached) ASSERT_TRUE(same(put(t, name, IC_Expression{}), id)) << name;
    // The removed names are made anew.
    set_hash_table_mark(t, 1);
    for (const std::string& name : own) put(t, name, IC_Expression{});
    set_hash_table_mark(t, 0);
    remove_marked_identifiers(t);
    release_dropped_identifiers(t);
    ASSERT_EQ(shapes(), before) << "command " << command << ", again";
  }
}

TEST(HashTable, RandomMarksKeepSearchOrderAndIdentity) {
  HashTable t = newHashTable(SymbolHeap());
  std::mt19937 rng(11);
  std::map<std::string, Ident> kept, removed;
  for (int i = 0; i < 20000; ++i) {
    std::string name = "v" + std::to_string(rng() % 8000);
    int32_t mark = static_cast<int32_t>(rng() % 2);
    set_hash_table_mark(t, mark);
    Ident id = put(t, name, IC_Expression{});
    if (mark == 0 || kept.count(name) != 0) {
      kept[name] = id;
      removed.erase(name);
    } else {
      removed[name] = id;
    }
  }
  set_hash_table_mark(t, 0);
  remove_marked_identifiers(t);
  for (const HTE_Ident* b : hash_table_buckets(t)) {
    std::vector<std::pair<std::string, int>> entries;
    inOrder(b, entries);
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end()));
  }
  for (const auto& [name, id] : kept) EXPECT_TRUE(same(put(t, name, IC_Expression{}), id)) << name;
  for (const auto& [name, id] : removed) EXPECT_FALSE(same(put(t, name, IC_Expression{}), id)) << name;
}

// Enough names for the index to grow many times and to take memory of the
// large kind; removal in between, and the dropped entries reused by the
// names made after it.
TEST(HashTable, ManyNamesThroughGrowthRemovalAndReuse) {
  HashTable t = newHashTable(SymbolHeap());
  const int n = 300000;
  auto name = [](int i) { return "n" + std::to_string(i); };
  auto space = [](int i) { return i % 2 == 0 ? IdentClass(IC_Expression{}) : IdentClass(IC_Type{}); };
  std::vector<Ident> ids;
  for (int i = 0; i < n; ++i) {
    set_hash_table_mark(t, i % 4 == 0 ? 1 : 0);
    ids.push_back(put(t, name(i), space(i)));
  }
  // Met again under mark 0, these stay.
  set_hash_table_mark(t, 0);
  for (int i = 0; i < n; i += 7) EXPECT_TRUE(same(put(t, name(i), space(i)), ids[i])) << i;
  remove_marked_identifiers(t);
  auto removed = [](int i) { return i % 4 == 0 && i % 7 != 0; };

  std::vector<Ident> fresh;
  for (int i = 0; i < n / 2; ++i) fresh.push_back(put(t, "m" + std::to_string(i), IC_Expression{}));
  std::set<const void*> cells;
  for (int i = 0; i < n; ++i) {
    const Ident now = put(t, name(i), space(i));
    EXPECT_EQ(now.id_name.view(), name(i));
    EXPECT_EQ(same(now, ids[i]), !removed(i)) << i;
    cells.insert(now.id_info.raw());
  }
  for (int i = 0; i < n / 2; ++i) {
    const Ident now = put(t, "m" + std::to_string(i), IC_Expression{});
    EXPECT_TRUE(same(now, fresh[i])) << i;
    cells.insert(now.id_info.raw());
  }
  // No two keys share an entry, whatever their tags.
  EXPECT_EQ(cells.size(), static_cast<size_t>(n + n / 2));
}

// Making room ahead changes nothing of what the table holds: wherever it is
// asked for (before the first name, between names, more than a table may
// take), every key is one identifier, found again, and the buckets' trees
// come out as without it.
TEST(HashTable, RoomMadeAheadKeepsEveryKeyAndTree) {
  const int n = 40000;
  auto name = [](int i) { return "r" + std::to_string(i * 7919 % n); };
  auto space = [](int i) { return i % 3 == 0 ? IdentClass(IC_Type{}) : IdentClass(IC_Expression{}); };
  auto fill = [&](HashTable& t, int reserve_at, size_t count) {
    std::vector<Ident> ids;
    for (int i = 0; i < n; ++i) {
      if (i == reserve_at) reserveIdentsInHashTable(t, count);
      ids.push_back(put(t, name(i), space(i)));
      if (i % 5 == 0) {
        EXPECT_TRUE(same(put(t, name(i / 2), space(i / 2)), ids[i / 2])) << i;
      }
    }
    return ids;
  };
  auto shapes = [](HashTable& t) {
    std::vector<std::string> out;
    for (const HTE_Ident* root : hash_table_buckets(t)) out.push_back(shape(root));
    return out;
  };
  HashTable plain = newHashTable(SymbolHeap());
  fill(plain, -1, 0);
  const std::vector<std::string> expected = shapes(plain);

  struct Case {
    int reserve_at;
    size_t count;
  };
  const Case cases[] = {{0, n}, {0, 10}, {n / 2, n}, {n / 2, 0}, {n - 1, SIZE_MAX}};
  for (const Case& c : cases) {
    HashTable t = newHashTable(SymbolHeap());
    const std::vector<Ident> ids = fill(t, c.reserve_at, c.count);
    const size_t cells = t.hte_symbol_heap.cellCount();
    EXPECT_EQ(cells, plain.hte_symbol_heap.cellCount()) << c.reserve_at;
    for (int i = 0; i < n; ++i) {
      const Ident again = put(t, name(i), space(i));
      ASSERT_TRUE(same(again, ids[i])) << c.reserve_at << " " << i;
      ASSERT_EQ(again.id_name.view(), name(i));
    }
    EXPECT_EQ(t.hte_symbol_heap.cellCount(), cells);
    EXPECT_EQ(shapes(t), expected) << c.reserve_at << " " << c.count;
  }
}

// Short plain names are told apart by their hashes alone, so the length and
// the name space must be part of what the hash tells: names that are one
// another's prefixes padded with zero bytes, in every plain name space, and
// the same names in a name space with a payload, are all different keys,
// found again both right away and after enough other names that the search
// must go past the recent entries.
TEST(HashTable, ShortNamesThatDifferOnlyInLengthOrNameSpace) {
  HashTable t = newHashTable(SymbolHeap());
  const std::vector<IdentClass> spaces{IC_Expression{}, IC_Type{},     IC_TypeAttr{}, IC_Class{},
                                       IC_Module{},     IC_Selector{}, IC_Generic{},  IC_Field{Ident{}}};
  std::vector<std::string> names;
  for (char c : {'\0', 'a', '\xff'})
    for (size_t n = c == '\0' ? 0 : 1; n <= 9; ++n) names.push_back(n == 0 ? "" : c + std::string(n - 1, '\0'));
  std::vector<std::pair<std::string, size_t>> keys;
  std::vector<Ident> ids;
  std::set<const void*> cells;
  for (const std::string& name : names) {
    for (size_t s = 0; s < spaces.size(); ++s) {
      keys.emplace_back(name, s);
      ids.push_back(put(t, name, spaces[s]));
      cells.insert(ids.back().id_info.raw());
      EXPECT_TRUE(same(ids.back(), put(t, std::string(name), spaces[s])));
    }
  }
  EXPECT_EQ(cells.size(), keys.size());
  for (int i = 0; i < 20000; ++i) put(t, "o" + std::to_string(i), IC_Expression{});
  for (size_t k = 0; k < keys.size(); ++k) {
    const Ident again = put(t, std::string(keys[k].first), spaces[keys[k].second]);
    EXPECT_TRUE(same(again, ids[k])) << k;
    EXPECT_EQ(again.id_name.view(), keys[k].first) << k;
  }
}

// A short name's bytes are each given a place of their own for its length,
// so names with the same bytes in another order, or with a byte repeated in
// another place, must be other keys: every name of up to four bytes over a
// few byte values, and each found again after the recent entries have
// forgotten it.
TEST(HashTable, ShortNamesWithTheSameBytesInAnotherOrderAreDifferent) {
  HashTable t = newHashTable(SymbolHeap());
  const std::string alphabet{'a', 'b', '\0', '\xff'};
  std::vector<std::string> names{""};
  for (size_t from = 0, n = 1; n <= 4; ++n) {
    const size_t to = names.size();
    for (size_t i = from; i < to; ++i)
      for (char c : alphabet) names.push_back(names[i] + c);
    from = to;
  }
  std::vector<Ident> ids;
  std::set<const void*> cells;
  for (const std::string& n : names) {
    ids.push_back(put(t, n, IC_Expression{}));
    cells.insert(ids.back().id_info.raw());
  }
  EXPECT_EQ(cells.size(), names.size());
  for (int i = 0; i < 5000; ++i) put(t, "o" + std::to_string(i), IC_Type{});
  for (size_t i = 0; i < names.size(); ++i) {
    const Ident again = put(t, std::string(names[i]), IC_Expression{});
    ASSERT_TRUE(same(again, ids[i])) << i;
    ASSERT_EQ(again.id_name.view(), names[i]) << i;
  }
}

// A table moved elsewhere, by construction and by assignment, finds every
// name it had, recent or not, as the same identifier, and makes new ones.
TEST(HashTable, AMovedTableKeepsItsEntries) {
  HashTable t = newHashTable(SymbolHeap());
  std::vector<std::string> names{"a", "bc", "name", "a_long_name", "x7"};
  std::vector<Ident> ids;
  for (const std::string& n : names) ids.push_back(put(t, n, IC_Expression{}));
  for (int i = 0; i < 3000; ++i) put(t, "o" + std::to_string(i), IC_Type{});
  ids.push_back(put(t, "o1", IC_Type{}));
  names.push_back("o1");
  HashTable moved(std::move(t));
  HashTable assigned = newHashTable(SymbolHeap());
  put(assigned, "other", IC_Expression{});
  assigned = std::move(moved);
  for (size_t i = 0; i < names.size(); ++i) {
    const IdentClass c = i + 1 == names.size() ? IdentClass(IC_Type{}) : IdentClass(IC_Expression{});
    EXPECT_TRUE(same(put(assigned, std::string(names[i]), c), ids[i])) << names[i];
  }
  const Ident fresh = put(assigned, "fresh", IC_Expression{});
  EXPECT_TRUE(same(fresh, put(assigned, "fresh", IC_Expression{})));
  EXPECT_EQ(fresh.id_name.view(), "fresh");
}

// Every name of one and two bytes in two name spaces, entered while the
// index grows from its first size, and every one found again as itself.
TEST(HashTable, EveryShortNameThroughGrowth) {
  HashTable t = newHashTable(SymbolHeap());
  std::vector<std::string> names;
  for (int a = 0; a < 256; ++a) {
    names.push_back(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) names.push_back(std::string{static_cast<char>(a), static_cast<char>(b)});
  }
  std::vector<Ident> exprs, types;
  for (const std::string& n : names) {
    exprs.push_back(put(t, n, IC_Expression{}));
    types.push_back(put(t, n, IC_Type{}));
  }
  const size_t cells = t.hte_symbol_heap.cellCount();
  std::set<const void*> distinct;
  for (size_t i = 0; i < names.size(); ++i) {
    const Ident e = put(t, std::string(names[i]), IC_Expression{});
    const Ident ty = put(t, std::string(names[i]), IC_Type{});
    ASSERT_TRUE(same(e, exprs[i])) << i;
    ASSERT_TRUE(same(ty, types[i])) << i;
    ASSERT_EQ(e.id_name.view(), names[i]);
    distinct.insert(e.id_info.raw());
    distinct.insert(ty.id_info.raw());
  }
  EXPECT_EQ(distinct.size(), 2 * names.size());
  EXPECT_EQ(t.hte_symbol_heap.cellCount(), cells);
}

// Removal frees entries whose hashes told their keys; the names made next
// take their places. A removed name is then a new entry, a kept one is
// itself, and each reused entry holds its new key only.
TEST(HashTable, ReusedEntriesHoldOnlyTheirNewKeys) {
  HashTable t = newHashTable(SymbolHeap());
  auto short_name = [](int i) { return "s" + std::to_string(i); };
  auto long_name = [](int i) { return "a_long_name_" + std::to_string(i); };
  const int n = 5000;
  std::vector<Ident> shorts, longs;
  for (int i = 0; i < n; ++i) {
    set_hash_table_mark(t, i % 2);
    shorts.push_back(put(t, short_name(i), IC_Expression{}));
    longs.push_back(put(t, long_name(i), IC_Type{}));
  }
  set_hash_table_mark(t, 0);
  remove_marked_identifiers(t);
  // The new names: the removed short names in another name space.
  std::vector<Ident> reused;
  for (int i = 1; i < n; i += 2) reused.push_back(put(t, short_name(i), IC_Type{}));
  for (int i = 0; i < n; ++i) {
    const Ident s = put(t, short_name(i), IC_Expression{});
    const Ident l = put(t, long_name(i), IC_Type{});
    EXPECT_EQ(same(s, shorts[i]), i % 2 == 0) << i;
    EXPECT_EQ(same(l, longs[i]), i % 2 == 0) << i;
    EXPECT_EQ(s.id_name.view(), short_name(i));
    EXPECT_EQ(l.id_name.view(), long_name(i));
    if (i % 2 == 1) {
      EXPECT_TRUE(same(put(t, short_name(i), IC_Type{}), reused[i / 2])) << i;
      EXPECT_FALSE(same(s, reused[i / 2])) << i;
    }
  }
}

// A second removal while entries dropped by the first still wait to be
// reused, as in a compile server's next compilation: the entries of both
// are reused, each by one key, and the kept keys keep their identifiers.
TEST(HashTable, RemovalWhileDroppedEntriesWaitForReuse) {
  HashTable t = newHashTable(SymbolHeap());
  auto name = [](char prefix, int i) { return prefix + std::to_string(i); };
  std::vector<Ident> first;
  for (int i = 0; i < 1000; ++i) {
    set_hash_table_mark(t, i % 2);
    first.push_back(put(t, name('a', i), IC_Expression{}));
  }
  set_hash_table_mark(t, 0);
  remove_marked_identifiers(t);
  // A hundred of the 500 dropped entries are taken again; the rest wait.
  set_hash_table_mark(t, 1);
  std::vector<Ident> second;
  for (int i = 0; i < 100; ++i) second.push_back(put(t, name('b', i), IC_Expression{}));
  set_hash_table_mark(t, 0);
  for (int i = 100; i < 2000; ++i) second.push_back(put(t, name('b', i), IC_Type{}));
  set_hash_table_mark(t, 0);
  remove_marked_identifiers(t);

  std::set<const void*> cells;
  for (int i = 0; i < 1000; ++i) {
    const Ident now = put(t, name('a', i), IC_Expression{});
    EXPECT_EQ(same(now, first[i]), i % 2 == 0) << i;
    EXPECT_EQ(now.id_name.view(), name('a', i));
    cells.insert(now.id_info.raw());
  }
  for (int i = 0; i < 2000; ++i) {
    const Ident now = i < 100 ? put(t, name('b', i), IC_Expression{}) : put(t, name('b', i), IC_Type{});
    EXPECT_EQ(same(now, second[i]), i >= 100) << i;
    EXPECT_EQ(now.id_name.view(), name('b', i));
    cells.insert(now.id_info.raw());
  }
  EXPECT_EQ(cells.size(), size_t{3000});
}

// Removal of a large module's names, nearly all of the table, leaves an
// index made for the few that stay: those are found as they were, the
// dropped names come back as new ones, and the next module's names fill the
// table again, with room made ahead for them or through growth alone.
TEST(HashTable, AfterALargeModuleIsDroppedTheTableFillsAgain) {
  const int kept = 2000;
  const int module = 100000;
  auto kept_name = [](int i) { return "k" + std::to_string(i); };
  auto module_name = [](int i) { return i % 3 == 0 ? "a_longer_name_" + std::to_string(i) : "m" + std::to_string(i); };
  for (const bool room_ahead : {true, false}) {
    SCOPED_TRACE(room_ahead);
    HashTable t = newHashTable(SymbolHeap());
    std::vector<Ident> kept_ids;
    for (int i = 0; i < kept; ++i) kept_ids.push_back(put(t, kept_name(i), IC_Type{}));
    set_hash_table_mark(t, 1);
    reserveIdentsInHashTable(t, module);
    std::vector<Ident> first;
    for (int i = 0; i < module; ++i) first.push_back(put(t, module_name(i), IC_Expression{}));
    set_hash_table_mark(t, 0);
    remove_marked_identifiers(t);
    for (int i = 0; i < kept; ++i) ASSERT_TRUE(same(put(t, kept_name(i), IC_Type{}), kept_ids[i])) << i;

    set_hash_table_mark(t, 1);
    if (room_ahead) reserveIdentsInHashTable(t, module);
    std::vector<Ident> second;
    for (int i = 0; i < module; ++i) {
      second.push_back(put(t, module_name(i), IC_Expression{}));
      ASSERT_FALSE(same(second.back(), first[i])) << i;
    }
    set_hash_table_mark(t, 0);
    for (int i = 0; i < module; ++i) {
      const Ident again = put(t, module_name(i), IC_Expression{});
      ASSERT_TRUE(same(again, second[i])) << i;
      ASSERT_EQ(again.id_name.view(), module_name(i));
    }
    for (int i = 0; i < kept; ++i) ASSERT_TRUE(same(put(t, kept_name(i), IC_Type{}), kept_ids[i])) << i;
  }
}

// A compile server's commands: each enters the same module names under
// mark 1 (short and long plain names and fields, which carry a payload),
// removal drops them, and the module is released after it. Until the
// release the dropped cells may be held, so a name made in between gets a
// cell of its own; from the next command on the dropped names take the
// dropped cells back, emptied, and the heap stops growing.
TEST(HashTable, DroppedCellsComeBackOnlyOnceTheirModuleIsReleased) {
  HashTable t = newHashTable(SymbolHeap());
  const Ident record = put(t, "R", IC_Type{});
  std::vector<std::pair<std::string, IdentClass>> module;
  for (int i = 0; i < 600; ++i) {
    module.emplace_back("s" + std::to_string(i), IC_Expression{});
    module.emplace_back("a_long_module_name_" + std::to_string(i), IC_Type{});
    if (i % 6 == 0) module.emplace_back("field" + std::to_string(i), IC_Field{record});
  }
  const auto enter_module = [&] {
    set_hash_table_mark(t, 1);
    std::vector<Ident> idents;
    for (const auto& [name, c] : module) idents.push_back(put(t, name, c));
    set_hash_table_mark(t, 0);
    return idents;
  };
  const SymbolTableEntry written(STE_Type{}, 7);
  const int32_t empty_index = EmptySymbolTableEntryCAF().boxed_symbol_table_entry.ste_index;
  size_t cells_after_first = 0;
  size_t arena_after_second = 0;
  std::set<const void*> dropped;
  for (int command = 0; command < 4; ++command) {
    SCOPED_TRACE("command " + std::to_string(command));
    const size_t cells_before = t.hte_symbol_heap.cellCount();
    const std::vector<Ident> idents = enter_module();
    std::set<const void*> cells;
    for (size_t i = 0; i < idents.size(); ++i) {
      ASSERT_EQ(idents[i].id_name.view(), module[i].first);
      cells.insert(idents[i].id_info.raw());
      // A reused cell is empty again, whatever the last command left in it.
      EXPECT_EQ(t.hte_symbol_heap.readPtr(idents[i].id_info).ste_index, empty_index) << i;
      if (command > 0) {
        EXPECT_EQ(dropped.count(idents[i].id_info.raw()), 1u) << i;
      }
    }
    ASSERT_EQ(cells.size(), module.size());
    EXPECT_FALSE(cells.count(record.id_info.raw()));
    if (command == 0) cells_after_first = t.hte_symbol_heap.cellCount();
    // The same module again takes its names' room and entries back: only
    // the names made after removal add to the arena.
    if (command == 1) arena_after_second = t.hte_store.arena.bytesUsed();
    if (command > 1) {
      EXPECT_LE(t.hte_store.arena.bytesUsed(), arena_after_second + (command - 1) * 50 * 64);
    }
    if (command > 0) {
      EXPECT_EQ(t.hte_symbol_heap.cellCount(), cells_before);
    }
    for (const Ident& i : idents) t.hte_symbol_heap.writePtr(i.id_info, written);
    remove_marked_identifiers(t);
    // Within the command the dropped cells are still held: names made now,
    // which stay, get cells of their own.
    for (int i = 0; i < 50; ++i) {
      const Ident late = put(t, "late" + std::to_string(command) + "_" + std::to_string(i), IC_Expression{});
      EXPECT_FALSE(cells.count(late.id_info.raw())) << i;
    }
    for (const Ident& i : idents) EXPECT_EQ(t.hte_symbol_heap.readPtr(i.id_info).ste_index, 7);
    release_dropped_identifiers(t);
    dropped = cells;
  }
  EXPECT_EQ(t.hte_symbol_heap.cellCount(), cells_after_first + 4 * 50);
  EXPECT_TRUE(same(put(t, "R", IC_Type{}), record));
}

// A release with nothing dropped, or before the table has any entry, changes
// nothing; a dropped entry that is not released is never reused with its cell.
TEST(HashTable, ReleaseWithoutDroppedEntriesKeepsEveryIdentifier) {
  HashTable t = newHashTable(SymbolHeap());
  release_dropped_identifiers(t);
  const Ident a = put(t, "a", IC_Expression{});
  release_dropped_identifiers(t);
  remove_marked_identifiers(t);
  release_dropped_identifiers(t);
  EXPECT_TRUE(same(put(t, "a", IC_Expression{}), a));
  set_hash_table_mark(t, 1);
  const Ident b = put(t, "b", IC_Expression{});
  set_hash_table_mark(t, 0);
  remove_marked_identifiers(t);
  const Ident b_again = put(t, "b", IC_Expression{});
  EXPECT_FALSE(same(b_again, b));
  EXPECT_TRUE(same(put(t, "a", IC_Expression{}), a));
  EXPECT_EQ(t.hte_symbol_heap.cellCount(), 3u);
}

TEST(HashTable, DeepBucketsAreRebuiltWithoutRecursion) {
  // From the seventeenth byte on a byte does not change the hash, so these
  // names share one bucket, and in sorted order they make one long chain.
  HashTable t = newHashTable(SymbolHeap());
  const std::string prefix(16, 'p');
  const int n = 12000;
  std::vector<Ident> ids;
  for (int i = 0; i < n; ++i) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%06d", i);
    set_hash_table_mark(t, i % 3 == 0 ? 0 : 1);
    ids.push_back(put(t, prefix + suffix, IC_Expression{}));
  }
  set_hash_table_mark(t, 0);
  remove_marked_identifiers(t);
  std::vector<std::pair<std::string, int>> entries;
  // The remaining chain is too deep for a recursive walk in a test as well.
  std::vector<const HTE_Ident*> todo{hash_table_buckets(t)[identBucket(prefix)]};
  size_t count = 0;
  while (!todo.empty()) {
    const HTE_Ident* e = todo.back();
    todo.pop_back();
    if (e == nullptr) continue;
    ++count;
    todo.push_back(e->hte_left());
    todo.push_back(e->hte_right());
  }
  EXPECT_EQ(count, static_cast<size_t>((n + 2) / 3));
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%06d", 3);
  EXPECT_TRUE(same(put(t, prefix + suffix, IC_Expression{}), ids[3]));
}

TEST(HashTable, PredefinedIdentifiersBringTheirCells) {
  SymbolHeap heap;
  CellStore<SymbolTableEntry> predefined;
  SymbolPtr cell = predefined.makeUninitialised();
  heap.initPtr(cell, SymbolTableEntry{STE_Type{}, 4, 0, PreviousEntry()});
  HashTable t = newHashTable(std::move(heap));

  putPredefinedIdentInHashTable("StdEnum", cell, IC_Module{}, t);
  EXPECT_TRUE(std::holds_alternative<STE_Empty>(t.hte_symbol_heap.readPtr(cell).ste_kind));
  Ident found = put(t, "StdEnum", IC_Module{});
  EXPECT_TRUE(found.id_info.sameCell(cell));
  EXPECT_FALSE(put(t, "StdEnum", IC_Expression{}).id_info.sameCell(cell));

  // An entry that is there already keeps its own cell, and the given one is
  // not written.
  SymbolPtr other = t.hte_symbol_heap.newPtr(SymbolTableEntry{STE_Class{}, 1, 0, PreviousEntry()});
  putPredefinedIdentInHashTable("StdEnum", other, IC_Module{}, t);
  EXPECT_TRUE(std::holds_alternative<STE_Class>(t.hte_symbol_heap.readPtr(other).ste_kind));
  EXPECT_TRUE(put(t, "StdEnum", IC_Module{}).id_info.sameCell(cell));
}

TEST(HashTable, PredefinedCellOfAnotherHeapStops) {
  auto r = test::runInChild([] {
    SymbolHeap elsewhere;
    SymbolPtr cell = elsewhere.newPtr(SymbolTableEntry());
    HashTable t = newHashTable(SymbolHeap());
    putPredefinedIdentInHashTable("Start", cell, IC_Expression{}, t);
  });
  EXPECT_EQ(r.out, "writePtr: Not a pointer of this heap");
  EXPECT_EQ(r.status, 255);
}

// The name spaces with a payload keep it apart from the entry: through the
// index's growth, two removals and the reuse of dropped entries by keys with
// and without a payload, every key finds its own entry, and the trees stay
// in search order among fields of one name.
TEST(HashTable, PayloadNameSpacesThroughGrowthRemovalAndReuse) {
  Arena types;
  auto ta = [&](std::string_view name) {
    TypeSymbIdent s = newTypeSymbIdentCAF();
    s.type_ident = types.ident(name);
    return types.make<Type>(TA{s, {}});
  };
  const Type* Int = types.make<Type>(TB{BT_Int{}});
  // Few names, so that one name has many payloads in one tree.
  auto key = [&](const std::string& tag, int i) -> std::pair<std::string, IdentClass> {
    const std::string name = "k" + std::to_string(i % 97);
    const std::string arg = tag + std::to_string(i);
    switch (i % 4) {
      case 0:
        return {name, IC_Field{types.ident(arg)}};
      case 1:
        return {name, IC_Instance{{ta(arg), Int}}};
      case 2:
        return {name, IC_GenericCase{ta(arg)}};
      default:
        return {name + arg, IC_Expression{}};
    }
  };
  HashTable t = newHashTable(SymbolHeap());
  const int n = 20000;
  std::vector<Ident> first;
  for (int i = 0; i < n; ++i) {
    set_hash_table_mark(t, i % 3 == 0 ? 1 : 0);
    auto [name, c] = key("A", i);
    first.push_back(put(t, name, c));
  }
  set_hash_table_mark(t, 0);
  remove_marked_identifiers(t);
  // The new keys take the dropped entries; half of them are dropped again.
  std::vector<Ident> second;
  for (int i = 0; i < n; ++i) {
    set_hash_table_mark(t, i % 2);
    auto [name, c] = key("B", i + 1);
    second.push_back(put(t, name, c));
  }
  set_hash_table_mark(t, 0);
  remove_marked_identifiers(t);

  std::set<const void*> cells;
  for (int i = 0; i < n; ++i) {
    auto [name, c] = key("A", i);
    const Ident now = put(t, name, c);
    EXPECT_EQ(same(now, first[i]), i % 3 != 0) << i;
    EXPECT_EQ(now.id_name.view(), name);
    cells.insert(now.id_info.raw());
    auto [name2, c2] = key("B", i + 1);
    const Ident again = put(t, name2, c2);
    EXPECT_EQ(same(again, second[i]), i % 2 == 0) << i;
    cells.insert(again.id_info.raw());
  }
  EXPECT_EQ(cells.size(), static_cast<size_t>(2 * n));

  // In order, fields of one name come by their record types' names.
  for (HTE_Ident* b : hash_table_buckets(t)) {
    std::vector<const HTE_Ident*> stack;
    const HTE_Ident* e = b;
    const HTE_Ident* prev = nullptr;
    while (e != nullptr || !stack.empty()) {
      for (; e != nullptr; e = e->hte_left()) stack.push_back(e);
      e = stack.back();
      stack.pop_back();
      const bool fields_of_one_name = prev != nullptr && prev->hte_class() == ident_class_index<IC_Field> &&
                                      e->hte_class() == ident_class_index<IC_Field> &&
                                      prev->hte_ident.id_name.view() == e->hte_ident.id_name.view();
      if (fields_of_one_name) {
        EXPECT_LT(compare_strings(prev->hte_class_payload()->record_type, e->hte_class_payload()->record_type), 0);
      }
      prev = e;
      e = e->hte_right();
    }
  }
}

// A field keeps its record type's name without a copy only when it is the
// very name of one of the table's entries, which lives as long as the table:
// also after that entry is dropped and its place reused. A name of another
// arena is copied, even where it equals one of the table's names.
TEST(HashTable, FieldsKeepTheirRecordTypesNames) {
  HashTable t = newHashTable(SymbolHeap());
  const auto field = ident_class_index<IC_Field>;
  set_hash_table_mark(t, 1);
  const Ident record = put(t, "Record", IC_Type{});
  set_hash_table_mark(t, 0);
  const Ident f = put(t, "f", IC_Field{record});
  EXPECT_EQ(entryOf(t, "f", field)->hte_class_payload()->record_type.data(), record.id_name.data());

  Ident g;
  Ident h;
  {
    Arena gone;
    g = put(t, "g", IC_Field{gone.ident("Record")});
    h = put(t, "h", IC_Field{gone.ident("Elsewhere")});
  }
  EXPECT_NE(entryOf(t, "g", field)->hte_class_payload()->record_type.data(), record.id_name.data());

  remove_marked_identifiers(t);
  EXPECT_EQ(entryOf(t, "Record", ident_class_index<IC_Type>), nullptr);
  put(t, "Taker", IC_Type{});  // takes the dropped entry
  Arena again;
  EXPECT_TRUE(same(put(t, "f", IC_Field{again.ident("Record")}), f));
  EXPECT_TRUE(same(put(t, "g", IC_Field{again.ident("Record")}), g));
  EXPECT_TRUE(same(put(t, "h", IC_Field{again.ident("Elsewhere")}), h));
  EXPECT_FALSE(same(put(t, "f", IC_Field{again.ident("Taker")}), f));
  EXPECT_EQ(entryOf(t, "f", field)->hte_class_payload()->record_type.view(), "Record");
  EXPECT_EQ(entryOf(t, "h", field)->hte_class_payload()->record_type.view(), "Elsewhere");
}

// Fields of one record type keep one payload; a record type whose name is
// not one of the table's own never takes another field's, also where its
// arena took the place of one gone before.
TEST(HashTable, FieldsOfOneRecordShareTheirRecordType) {
  HashTable t = newHashTable(SymbolHeap());
  const auto field = ident_class_index<IC_Field>;
  const Ident record = put(t, "R", IC_Type{});
  const Ident a = put(t, "a", IC_Field{record});
  const Ident b = put(t, "b", IC_Field{record});
  EXPECT_FALSE(same(a, b));
  EXPECT_EQ(entryOf(t, "a", field)->hte_class_payload(), entryOf(t, "b", field)->hte_class_payload());
  EXPECT_EQ(entryOf(t, "b", field)->hte_class_payload()->record_type.data(), record.id_name.data());

  Ident x;
  Ident y;
  {
    Arena one;
    x = put(t, "x", IC_Field{one.ident("P")});
  }
  {
    Arena two;
    y = put(t, "y", IC_Field{two.ident("Q")});
    EXPECT_FALSE(same(put(t, "x", IC_Field{two.ident("Q")}), x));
  }
  EXPECT_EQ(entryOf(t, "x", field)->hte_class_payload()->record_type.view(), "P");
  EXPECT_EQ(entryOf(t, "y", field)->hte_class_payload()->record_type.view(), "Q");
  Arena again;
  EXPECT_TRUE(same(put(t, "x", IC_Field{again.ident("P")}), x));
  EXPECT_TRUE(same(put(t, "y", IC_Field{again.ident("Q")}), y));
  EXPECT_TRUE(same(put(t, "a", IC_Field{record}), a));
}

TEST(HashTable, SurvivesAMove) {
  HashTable t = newHashTable(SymbolHeap());
  Ident a = put(t, "a", IC_Expression{});
  HashTable moved = std::move(t);
  EXPECT_TRUE(same(put(moved, "a", IC_Expression{}), a));
  EXPECT_EQ(moved.hte_symbol_heap.readPtr(a.id_info).ste_index, -1);
}

}  // namespace
}  // namespace ovc
