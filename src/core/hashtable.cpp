#include "core/hashtable.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "core/StdCompare.h"
#include "platform/memory.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ovc {

namespace {

// Names and instance types are ordered as everywhere else: names by
// compare_strings, types by the shallow order `=<` (compare_order on Type),
// of which an entry keeps exactly the key. See Note [What an entry keeps of
// its name space].
int compareNames(std::string_view a, std::string_view b) { return compare_strings(a, b); }

ShallowTypeKey shallowKey(const TypeKey& key) { return ShallowTypeKey{key.constructor, key.basic, key.name}; }

int compareTypeWithKey(const Type* t, const TypeKey& key) {
  return compare_shallow_type_keys(shallow_type_key(t), shallowKey(key));
}

TypeKey makeTypeKey(const Type* t, Arena& arena) {
  ShallowTypeKey shallow = shallow_type_key(t);
  TypeKey key;
  key.constructor = static_cast<uint8_t>(shallow.constructor);
  key.basic = static_cast<uint8_t>(shallow.basic);
  if (!shallow.name.empty()) key.name = arena.name(shallow.name);
  return key;
}

// Three-way comparison of the searched name space with an entry's.
int compareClasses(const IdentClass& c, const HTE_Ident& e) {
  if (c.index() != e.hte_class()) return compare_int(static_cast<int32_t>(c.index()), e.hte_class());
  const IdentClassPayload* p = e.hte_class_payload();
  if (const auto* f = std::get_if<IC_Field>(&c)) return compareNames(f->record_type.id_name, p->record_type);
  if (const auto* in = std::get_if<IC_Instance>(&c)) {
    return compare_lists(compareTypeWithKey, in->types, std::span<const TypeKey>(p->types, p->count));
  }
  if (const auto* g = std::get_if<IC_GenericCase>(&c)) return compareTypeWithKey(g->type, p->types[0]);
  return 0;
}

// Two entries' kept name spaces in the order compareClasses gives.
int compareEntryClasses(const HTE_Ident& a, const HTE_Ident& b) {
  if (a.hte_class() != b.hte_class()) return compare_int(a.hte_class(), b.hte_class());
  if (!ident_class_has_payload(a.hte_class())) return 0;
  const IdentClassPayload& pa = *a.hte_class_payload();
  const IdentClassPayload& pb = *b.hte_class_payload();
  if (a.hte_class() == ident_class_index<IC_Field>) return compareNames(pa.record_type, pb.record_type);
  auto compareTypeKeys = [](const TypeKey& x, const TypeKey& y) {
    return compare_shallow_type_keys(shallowKey(x), shallowKey(y));
  };
  return compare_lists(compareTypeKeys, std::span<const TypeKey>(pa.types, pa.count),
                       std::span<const TypeKey>(pb.types, pb.count));
}

// ---------------------------------------------------------------------------
// Hashes of keys. Two keys that compare equal hash equally: the hash takes
// the name and exactly what the order looks at of the name space.

constexpr uint64_t kFnvBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

// Eight bytes at a time: names are short, and this is on the path of every
// identifier the parser reads. The last one to seven bytes are read as two
// overlapping words of fixed size instead of a copy of variable length (a
// library call); equal texts still give equal words, and the length is mixed
// in. An empty name may have no characters at all behind it.
inline uint64_t tailWord(const char* p, size_t n) {
  if (n >= 4) {
    uint32_t a;
    uint32_t b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    return static_cast<uint64_t>(a) | static_cast<uint64_t>(b) << 32;
  }
  if (n == 0) return 0;
  const auto byte = [p](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(p[i])); };
  return byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16;
}

// Whether the n bytes at a and at b are the same, read as the same words of
// fixed size that tailWord reads: a library call for a name of a few bytes
// costs more than the comparison.
inline bool sameBytes(const char* a, const char* b, size_t n) {
  const auto word8 = [](const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  };
  if (n >= 8) {
    for (size_t i = 0; i + 8 <= n; i += 8)
      if (word8(a + i) != word8(b + i)) return false;
    return word8(a + n - 8) == word8(b + n - 8);
  }
  // Below eight bytes, tailWord reads every byte.
  return tailWord(a, n) == tailWord(b, n);
}

inline uint64_t hashBytes(std::string_view s, uint64_t h) {
  constexpr uint64_t kMix = 0x9E3779B97F4A7C15ull;
  const char* p = s.data();
  size_t n = s.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * kMix;
    h ^= h >> 32;
  }
  h = (h ^ tailWord(p, n) ^ (static_cast<uint64_t>(s.size()) << 56)) * kMix;
  return h ^ (h >> 29);
}

inline uint64_t hashWord(uint64_t w, uint64_t h) { return (h ^ w) * kFnvPrime; }

uint64_t hashShallowKey(const ShallowTypeKey& k, uint64_t h) {
  h = hashWord(static_cast<uint64_t>(k.constructor) << 8 | static_cast<uint64_t>(k.basic), h);
  return hashBytes(k.name, hashWord(k.name.size(), h));
}

// The lowest bit cleared, as it is set only in the hashes of short plain
// keys (see Note [A short plain name is told by its hash]), and the next one
// set, so that no hash is 0, the hash of an empty recent entry.
inline uint64_t notShort(uint64_t h) { return (h & ~uint64_t{1}) | 2; }

// What comes in has nearly always just come out of hashBytes, which ends in
// a shift by 29: the same shift again would undo it, so this one is by 32.
inline uint64_t finish(uint64_t h) {
  h ^= h >> 32;
  h *= 0xbf58476d1ce4e5b9ull;
  return notShort(h ^ (h >> 32));
}

// Note [A short plain name is told by its hash]
// A key whose name space is plain and whose name has at most kShortName
// bytes is hashed apart from every other key, so that equal hashes prove
// equal keys:
// - its name's bytes, one word of 56 bits at most in which every byte has a
//   place of its own for each length (see shortNameWord in hashtable.h,
//   where this hash is worked out), the length above them (3 bits) and the
//   name-space constructor above that (4 bits) make a word of 63 bits from
//   which the key can be read back, so different keys give different words;
// - that word, shifted up one place with its lowest bit set, is an odd
//   number, and it is multiplied by an odd constant modulo 2^64: that maps
//   the odd numbers one to one onto themselves, so different words give
//   different hashes, and each of them has its lowest bit set, which every
//   other key's hash has clear (see notShort).
// So a recent entry whose whole 64-bit hash is the one searched
// for, where that hash has its lowest bit set, holds the searched key, and
// the search ends without comparing names or name spaces. Any other hash
// says only where to look, and the key is compared. Equal keys still hash
// equally (the hash is a function of the key), which is all the buckets and
// their trees need: they look at names alone.
//
// One multiplication mixes every bit of the word into the top bits of the
// product, and only into those, which is why the places in the index and
// among the recent entries are taken from the top bits of a hash (see
// HashTableIndex::home): nearly every name the parser reads is a short one,
// and the two rounds of mixing the low bits would need cost interning about
// a third of its instructions.
static_assert(std::variant_size_v<IdentClass::Base> <= 16, "a constructor takes four bits of a short key");
using hashtable_detail::kShortName;
using hashtable_detail::shortPlainHash;

// Whether a hash is one of a short plain key, which tells the key.
inline bool hashTellsKey(uint64_t hash) { return (hash & 1) != 0; }

// The hash of a name in a name space constructor, the constructor taken
// into the start value; the rest of a key with a payload continues from it.
inline uint64_t nameHash(std::string_view name, size_t constructor) {
  return hashBytes(name, kFnvBasis ^ (static_cast<uint64_t>(constructor) << 48));
}

// The whole hash of a key in a plain name space, which nearly every
// identifier the parser reads is in.
inline uint64_t plainHash(std::string_view name, size_t constructor) {
  if (name.size() <= kShortName) return shortPlainHash(name, constructor);
  // A name of eight to sixteen bytes, nearly every long name, is two words
  // that overlap below sixteen bytes, each mixed by a multiplication of its
  // own: the two need not wait for each other, as the rounds of hashBytes
  // do. Equal keys give equal words; the length and the constructor go
  // into the second word.
  if (name.size() <= 16) {
    const size_t n = name.size();
    uint64_t a;
    uint64_t b;
    std::memcpy(&a, name.data(), 8);
    std::memcpy(&b, name.data() + n - 8, 8);
    const uint64_t h = a * 0x9E3779B97F4A7C15ull ^ (b ^ (n | constructor << 8)) * 0xbf58476d1ce4e5b9ull;
    return notShort(h ^ (h >> 29));
  }
  // hashBytes ends in a multiplication, whose top bits, the ones a hash is
  // placed by, are mixed well enough for a plain key. A key with a payload
  // mixes more words in after the name, and finish mixes those once more.
  return notShort(nameHash(name, constructor));
}

uint64_t searchHash(std::string_view name, const IdentClass& c) {
  const size_t constructor = c.index();
  if (!ident_class_has_payload(constructor)) return plainHash(name, constructor);
  uint64_t h = nameHash(name, constructor);
  if (const auto* f = std::get_if<IC_Field>(&c)) h = hashBytes(f->record_type.id_name, h);
  if (const auto* in = std::get_if<IC_Instance>(&c)) {
    h = hashWord(in->types.size(), h);
    for (const Type* t : in->types) h = hashShallowKey(shallow_type_key(t), h);
  }
  if (const auto* g = std::get_if<IC_GenericCase>(&c)) h = hashShallowKey(shallow_type_key(g->type), h);
  return finish(h);
}

// The searched name space compared with an entry's kept one.
struct SameClass {
  const IdentClass& c;
  bool operator()(const HTE_Ident& e) const { return compareClasses(c, e) == 0; }
};
struct SamePlainClass {
  uint8_t constructor;
  bool operator()(const HTE_Ident& e) const { return e.hte_class() == constructor; }
};

uint64_t entryHash(const HTE_Ident& e) {
  const uint8_t constructor = e.hte_class();
  if (!ident_class_has_payload(constructor)) return plainHash(e.hte_ident.id_name, constructor);
  const IdentClassPayload& p = *e.hte_class_payload();
  uint64_t h = nameHash(e.hte_ident.id_name, constructor);
  if (constructor == ident_class_index<IC_Field>) h = hashBytes(p.record_type, h);
  if (constructor == ident_class_index<IC_Instance>) h = hashWord(p.count, h);
  if (constructor == ident_class_index<IC_Instance> || constructor == ident_class_index<IC_GenericCase>)
    for (uint32_t i = 0; i < p.count; ++i) h = hashShallowKey(shallowKey(p.types[i]), h);
  return finish(h);
}

}  // namespace

// Note [Finding entries without walking the buckets]
// The buckets are unbalanced search trees. Names that differ only in their
// last characters (x1, x2, ..., as large and generated modules have by the
// thousand) come in increasing order, so the trees grow into long chains,
// and walking them to find a name, or the place of a new one, costs a cache
// miss per node. So nothing walks them:
// - every entry is also in an open-addressing table under the hash of its
//   name and of what the key order looks at of its name space; a search is
//   one probe sequence and one comparison of the key;
// - a new entry is only listed as pending; the trees are brought up to date
//   when someone looks at them (hash_table_buckets, and removal), and then
//   come out exactly as entering the pending entries one by one would have
//   made them. A new entry belongs where a search for it would end: below
//   its in-order predecessor among the entries present when it was entered,
//   as the right child if that is free, and otherwise as the left child of
//   its successor, which then is free. Going through a bucket's pending
//   entries from the last entered to the first, and taking each out of the
//   sorted list of all the bucket's entries, leaves exactly those present
//   when it was entered as its neighbours; so one sort of the bucket finds
//   every place.
// Removal takes the dropped entries out of the hash table before they are
// reused.
//
// Note [Pending entries linked through their own right subtree]
// A pending entry is in no tree, so its subtrees are empty until it is
// placed, and its hte_right can hold the next pending entry instead. The
// list costs no memory of its own: a list of addresses beside the entries
// was a sixth of their size, grown by doubling through a compilation's
// highest memory (the end of collection, while the parsed program is still
// whole). The entries are taken off the list into a list of addresses only
// where they are placed (hash_table_buckets, and removal, which runs when
// collection is done and its memory has come down), and each is given its
// empty right subtree back before any is placed.
//
// Note [Slots with a tag of the hash]
// A large module has hundreds of thousands of names, and every name seen for
// the first time (and every search the recent entries do not answer) reads
// the open-addressing table at a random place: that read, a cache miss, is
// the largest single cost of interning, so it must be the only one a new
// name pays, and it should be to memory that stays in the caches as often
// as can be. The table is also a part of the compilation's highest memory
// (the end of collection), kept half empty. So the table is three arrays:
// - a slot is one word: the entry's address in its low 48 bits (all of an
//   address in the memory of a process) and 16 bits of a mix of the key's
//   hash, its tag, above them;
// - beside each slot is one bit, set when the slot is used. The bits are a
//   sixty-fourth of the slots' size (about 130 KB beside the 8 MB of
//   slots of a module of 25 MB), small enough to be found in a cache much
//   more often than any other part of the table. The table is kept about
//   half full (see Note [As many slots as the names need]), so most new
//   names find their home slot free by its bit alone and read no slot;
//   their new slot is written, not waited for;
// - and one control byte, the top eight bits of the tag, read only for a
//   used slot. A new name whose home is used (one in three) reads the
//   control bytes of the run, which tell it apart from all but one in 256
//   of the slots there, instead of the slots themselves: the bytes are an
//   eighth of the slots' size and more often in a cache, and the slots of
//   the run were a miss each into megabytes, at 1,000,000 lines the largest
//   cost of interning that grew with the size. The bits stay in front of
//   the bytes, as the bytes alone missed the caches for every new name.
// A name that is there costs its bit, its byte, its slot and its entry,
// which the search reads anyway for the identifier and the mark. The tag
// tells apart the keys of one run but for one in 65536, so only the entry
// whose key is searched for is nearly ever read, and its name and name
// space are compared; the entries stay in the table's arena right behind
// their names, so that this reads one place in memory (a plain name space is the
// constructor in the entry; only the rare name spaces with a payload read
// it elsewhere, see Note [What an entry keeps of its name space] in
// hashtable.h). The whole hash, which would spare the comparison where it
// tells the key (see Note [A short plain name is told by its hash]), is kept
// only among the recent entries, which answer most searches: in the slots it
// would double the table. A slot's home is worked out again from its entry
// where it is needed, by growth and by removal, which read every entry they
// move anyway. Entries dropped by removal are kept linked through their own
// right subtrees, and the next new entries take their places. A table of 2 MB
// and more is a block of its own backed by huge pages (see Note [Blocks
// backed by huge pages] in platform/memory.h).
//
// Note [A new slot is written past the caches]
// The slot a new name fills is at a random place among megabytes of slots,
// so its line is nearly never in a cache. An ordinary store would first
// fetch that line from memory, and until it is there the stores after it
// wait in the core's store queue: the parser writes its arena right behind
// every new name, so it would stall on a full queue for most of a memory
// round trip. A non-temporal store writes the slot without fetching its
// line. Nothing is lost by it: the next read of that slot, by a search for
// the name that the recent entries no longer answer, nearly always comes
// long after the line would have left the caches anyway, and the used bit,
// read by every search of the run, stays an ordinary, cached word. The
// thread that made the table reads its own stores in order, as with any
// store; the tables of the compiler are used by that thread alone (another
// thread would have to see a store fence first).
// It is named, not anonymous, as the index that holds it has linkage.
namespace hashtable_detail {

// The memory of the table's slots and their bits, one mapping, every slot
// free when made. See Note [Slots with a tag of the hash].
class SlotMemory {
 public:
  // The entry's address in the low 48 bits, which is all of an address in
  // the memory of a process, and a tag of its key's hash in the top 16. See
  // Note [Slots with a tag of the hash].
  struct Slot {
    static constexpr int kAddressBits = 48;
    static constexpr uint64_t kAddressMask = (uint64_t{1} << kAddressBits) - 1;
    uint64_t word = 0;

    static Slot of(uint16_t tag, HTE_Ident* entry) {
      const auto address = reinterpret_cast<uintptr_t>(entry);
      if ((address & ~kAddressMask) != 0) internal_error("hash table: an address wider than 48 bits");
      return Slot{static_cast<uint64_t>(tag) << kAddressBits | address};
    }
    HTE_Ident* entry() const { return reinterpret_cast<HTE_Ident*>(static_cast<uintptr_t>(word & kAddressMask)); }
    uint16_t tag() const { return static_cast<uint16_t>(word >> kAddressBits); }
  };

  // Slots come by whole words of their bits, which then also fill whole
  // slots.
  static constexpr size_t kSlotsPerWord = 64;
  // The control byte of a slot: the top eight bits of its tag. See Note
  // [Slots with a tag of the hash].
  static uint8_t controlOf(uint16_t tag) { return static_cast<uint8_t>(tag >> 8); }

  // count is a multiple of kSlotsPerWord.
  explicit SlotMemory(size_t count) : count_(count) {
    const size_t bytes = mappedBytes(count);
    // See Note [Blocks backed by huge pages] in platform/memory.h.
    if (bytes >= kHugePageBytes) {
      if (void* block = map_huge_page_block(bytes)) {
        place(block);
        mapped_ = true;
        return;
      }
    }
    // Only the bits are cleared: a slot and its control byte are written
    // before its bit is set, and nothing reads a slot whose bit is clear.
    // Clearing the slots too wrote the whole table, eight times its bits,
    // before the first name, only for each slot to be written again when a
    // name takes it.
    place(::operator new(bytes));
    std::fill(used_, used_ + count / kSlotsPerWord, uint64_t{0});
  }
  SlotMemory(const SlotMemory&) = delete;
  SlotMemory& operator=(const SlotMemory&) = delete;
  SlotMemory(SlotMemory&& other) noexcept { swap(other); }
  SlotMemory& operator=(SlotMemory&& other) noexcept {
    SlotMemory gone(std::move(other));
    swap(gone);
    return *this;
  }
  ~SlotMemory() { release(); }

  size_t size() const { return count_; }
  const Slot& operator[](size_t i) const { return slots_[i]; }
  bool used(size_t i) const { return (used_[i / 64] >> (i % 64) & 1) != 0; }
  // Meaningful for a used slot only.
  uint8_t control(size_t i) const { return controls_[i]; }
  // Fills a free slot, past the caches; see Note [A new slot is written
  // past the caches].
  void fill(size_t i, Slot slot) {
#if defined(__x86_64__)
    _mm_stream_si64(reinterpret_cast<long long*>(&slots_[i]), static_cast<long long>(slot.word));
#else
    slots_[i] = slot;
#endif
    controls_[i] = controlOf(slot.tag());
    used_[i / 64] |= uint64_t{1} << (i % 64);
  }
  // The used slot `from` copied into the used slot `to`.
  void move(size_t to, size_t from) {
    slots_[to] = slots_[from];
    controls_[to] = controls_[from];
  }
  void clear(size_t i) {
    slots_[i] = Slot{};
    used_[i / 64] &= ~(uint64_t{1} << (i % 64));
  }
  // Asks for the slot and its bit to be fetched while other work goes on.
  void prefetch(size_t i) const {
    __builtin_prefetch(&slots_[i], 1);
    __builtin_prefetch(&used_[i / 64], 1);
  }

 private:
  // The slots, then their bits, then their control bytes.
  static size_t mappedBytes(size_t count) { return count * sizeof(Slot) + count / 8 + count; }
  void place(void* block) {
    slots_ = static_cast<Slot*>(block);
    used_ = reinterpret_cast<uint64_t*>(slots_ + count_);
    controls_ = reinterpret_cast<uint8_t*>(used_ + count_ / kSlotsPerWord);
  }
  void swap(SlotMemory& other) noexcept {
    std::swap(slots_, other.slots_);
    std::swap(used_, other.used_);
    std::swap(controls_, other.controls_);
    std::swap(count_, other.count_);
    std::swap(mapped_, other.mapped_);
  }
  void release() {
    if (slots_ == nullptr) return;
    if (mapped_) {
      unmap_huge_page_block(slots_, mappedBytes(count_));
      return;
    }
    ::operator delete(slots_);
  }

  Slot* slots_ = nullptr;
  uint64_t* used_ = nullptr;     // a bit per slot; see Note [Slots with a tag of the hash]
  uint8_t* controls_ = nullptr;  // a byte per slot
  size_t count_ = 0;
  bool mapped_ = false;
};

}  // namespace hashtable_detail

using hashtable_detail::SlotMemory;

struct HashTableIndex {
  using Slot = SlotMemory::Slot;
  // Entries dropped by removal, linked through their hte_right (they are in
  // no tree), the last dropped first. See Note [Removal in the memory it was
  // given].
  struct DroppedEntries {
    HTE_Ident* first = nullptr;
    HTE_Ident* last = nullptr;
    size_t count = 0;

    void add(HTE_Ident* e) {
      e->set_hte_right(first);
      if (first == nullptr) last = e;
      first = e;
      ++count;
    }
  };

  static constexpr size_t kFirstSlots = 1024;
  SlotMemory slots{kFirstSlots};
  size_t count = 0;
  // Entries not yet in their bucket's tree, in the order they were made,
  // linked through their hte_right; see Note [Pending entries linked through
  // their own right subtree].
  HTE_Ident* pending_first = nullptr;
  HTE_Ident* pending_last = nullptr;
  size_t pending_count = 0;
  // Released entries whose cells went to new names with a payload, to be
  // reused with their places, linked through their hte_right, the next to be
  // reused first. See Note [Removal in the memory it was given] and Note
  // [Cells of dropped entries reused once released].
  HTE_Ident* free_first = nullptr;
  // Entries dropped before the last release, whose cells nothing holds any
  // more, linked through their hte_right: a new name takes the cell and the
  // entry of the first. See Note [Cells of dropped entries reused once
  // released].
  HTE_Ident* released_first = nullptr;
  // Entries dropped since the last release, linked through their hte_right:
  // their cells may still be held, so they wait for the release.
  HTE_Ident* held_first = nullptr;
  // The payload of the field entered last; see Note [Fields of one record
  // share a payload].
  const IdentClassPayload* last_field_payload = nullptr;

  static constexpr size_t kSlotsPerWord = SlotMemory::kSlotsPerWord;
  static constexpr size_t kNoSlot = ~size_t{0};
  // The top 32 bits of a hash place it, the bits the hash of a short name
  // mixes best (see Note [A short plain name is told by its hash]), scaled
  // to the number of slots, which need not be a power of two: see Note [As
  // many slots as the names need].
  size_t home(uint64_t hash) const { return static_cast<size_t>((hash >> 32) * slots.size() >> 32); }
  size_t next(size_t i) const { return i + 1 == slots.size() ? 0 : i + 1; }
  // Whether the index has room for this many entries without growing.
  bool roomFor(size_t entries) const { return 8 * entries <= 5 * slots.size(); }
  // The tag a slot keeps of its hash: all of the hash's bits mixed into 16,
  // so that it tells apart the keys of one run, whose homes, the top bits,
  // are close.
  static uint16_t tagOf(uint64_t hash) { return static_cast<uint16_t>((hash * 0xff51afd7ed558ccdull) >> 48); }

  // The entries found or made last, by the top bits of their hashes: a
  // module names the same few identifiers many times in a row, and these
  // stay in the cache where the large table does not. A search they do not
  // answer for a name that is there reads a bit, a slot and an entry, three
  // misses one after the other, so there are enough of them to hold the
  // names of a whole stretch of definitions (in a generated large
  // module, one search in eighteen for a name already there went past
  // 256 of them and one in a hundred and twenty past 1024), and few enough
  // (16 KB) to stay in the nearest caches.
  // They are read where putPlainIdentInHashTable is called, through
  // HashTableStore::recent (see hashtable.h).
  using Recent = hashtable_detail::Recent;
  std::array<Recent, hashtable_detail::kRecentCount> recent{};
  static size_t recentPlace(uint64_t hash) { return hashtable_detail::recentPlace(hash); }

  // Whether the entry, whose hash is the searched one, holds the searched
  // key; same_class tells whether an entry's kept name space is the one
  // searched for. See Note [A short plain name is told by its hash].
  template <class SameClass>
  static bool holdsKey(const HTE_Ident& e, uint64_t hash, std::string_view name, const SameClass& same_class) {
    return hashTellsKey(hash) || isKey(e, name, same_class);
  }
  // Whether the entry holds the key, by comparing it.
  template <class SameClass>
  static bool isKey(const HTE_Ident& e, std::string_view name, const SameClass& same_class) {
    IdentName n = e.hte_ident.id_name;
    return n.size() == name.size() && sameBytes(n.data(), name.data(), name.size()) && same_class(e);
  }

  // The recent entries answer most searches; the probe sequence is kept out
  // of line so that this part is worked out where it is called.
  template <class SameClass>
  HTE_Ident* findRecent(uint64_t hash, std::string_view name, const SameClass& same_class) const {
    return findRecentIn(recent.data(), hash, name, same_class);
  }
  // The same for the recent entries as HashTableStore::recent shows them.
  template <class SameClass>
  static HTE_Ident* findRecentIn(const Recent* recent, uint64_t hash, std::string_view name,
                                 const SameClass& same_class) {
    const Recent& last = recent[recentPlace(hash)];
    // An empty one has the hash 0, which no key has.
    if (last.hash != hash) return nullptr;
    return holdsKey(*last.entry, hash, name, same_class) ? last.entry : nullptr;
  }
  template <class SameClass>
  HTE_Ident* find(uint64_t hash, std::string_view name, const SameClass& same_class) {
    if (HTE_Ident* e = findRecent(hash, name, same_class)) return e;
    return probe(hash, name, same_class);
  }

  template <class SameClass>
  HTE_Ident* probe(uint64_t hash, std::string_view name, const SameClass& same_class) {
    size_t free_slot;
    return probe(hash, name, same_class, free_slot);
  }
  // The same, giving where the search ended when the key is not there: the
  // free slot a new entry under the hash takes as long as the slots do not
  // change in between (see add).
  // Most new names find their home free (see Note [Slots with a tag of
  // the hash]): that look is made where the probe is called, the run of used
  // slots out of line.
  template <class SameClass>
  HTE_Ident* probe(uint64_t hash, std::string_view name, const SameClass& same_class, size_t& free_slot) {
    const size_t i = home(hash);
    if (!slots.used(i)) {
      free_slot = i;
      return nullptr;
    }
    return probeRun(i, hash, name, same_class, free_slot);
  }
  template <class SameClass>
  [[gnu::noinline]] HTE_Ident* probeRun(size_t i, uint64_t hash, std::string_view name, const SameClass& same_class,
                                        size_t& free_slot) {
    const uint16_t tag = tagOf(hash);
    const uint8_t control = SlotMemory::controlOf(tag);
    for (;; i = next(i)) {
      if (!slots.used(i)) {
        free_slot = i;
        return nullptr;
      }
      if (slots.control(i) != control) continue;
      const Slot slot = slots[i];
      if (slot.tag() == tag && isKey(*slot.entry(), name, same_class)) {
        recent[recentPlace(hash)] = Recent{hash, slot.entry()};
        return slot.entry();
      }
    }
  }

  // A new entry for the identifier in the name space of the constructor and
  // the payload (nullptr for a plain one), with the mark: in the place of a
  // dropped one if there is one and the name space is plain, and otherwise
  // in the arena, behind its payload (see Note [The payload in front of its
  // entry]); listed in the table under the hash. free_slot, where given, is
  // the slot a probe for the key just found free. Inline, as enterNew is,
  // and the entry is made in its place.
  [[gnu::always_inline]] HTE_Ident* add(uint64_t hash, Ident ident, uint8_t constructor, int32_t mark,
                                        const IdentClassPayload* payload, Arena& arena,
                                        size_t free_slot = kNoSlot) {
    HTE_Ident* e;
    // An entry that had a payload has the word in front of it for another;
    // see Note [The payload in front of its entry].
    if (free_first != nullptr && (payload == nullptr || ident_class_has_payload(free_first->hte_class()))) {
      e = free_first;
      free_first = e->hte_right();
      if (payload != nullptr) std::memcpy(reinterpret_cast<char*>(e) - sizeof payload, &payload, sizeof payload);
      *e = HTE_Ident::make(ident, constructor, mark);
    } else {
      const size_t front = payload != nullptr ? sizeof payload : 0;
      char* place = static_cast<char*>(arena.allocate(front + sizeof(HTE_Ident), alignof(HTE_Ident)));
      if (payload != nullptr) std::memcpy(place, &payload, sizeof payload);
      e = new (place + front) HTE_Ident(HTE_Ident::make(ident, constructor, mark));
    }
    recent[recentPlace(hash)] = Recent{hash, e};
    if (!roomFor(count + 1)) {
      grow();
      free_slot = kNoSlot;
    }
    size_t i = free_slot;
    if (i == kNoSlot) {
      i = home(hash);
      while (slots.used(i)) i = next(i);
    }
    slots.fill(i, Slot::of(tagOf(hash), e));
    ++count;
    return e;
  }

  // Linear probing without tombstones: the entries after the removed one
  // that could no longer be reached move back into the gap. The caller
  // keeps the entry for reuse.
  template <class EntryHash>
  void remove(uint64_t hash, HTE_Ident* e, EntryHash entry_hash) {
    size_t i = home(hash);
    for (;; i = next(i)) {
      if (!slots.used(i)) internal_error("hash table: a removed entry is not in the index");
      if (slots[i].entry() == e) break;
    }
    size_t gap = i;
    for (size_t j = next(gap); slots.used(j); j = next(j)) {
      const size_t h = home(entry_hash(*slots[j].entry()));
      const bool reached_without_gap = gap <= j ? (gap < h && h <= j) : (gap < h || h <= j);
      if (!reached_without_gap) {
        slots.move(gap, j);
        gap = j;
      }
    }
    slots.clear(gap);
    --count;
    if (recent[recentPlace(hash)].entry == e) recent[recentPlace(hash)] = Recent{};
  }

  // Removes the entries, each of which is in the table, and keeps them
  // among the held ones, the last dropped first and before those held
  // already;
  // for_each_kept calls its argument on every entry that stays. See Note
  // [Removal by entering what stays].
  template <class EntryHash, class ForEachKept>
  void removeAll(DroppedEntries entries, EntryHash entry_hash, ForEachKept for_each_kept) {
    if (entries.first == nullptr) return;
    if (2 * entries.count >= count)
      enterOnly(count - entries.count, entry_hash, for_each_kept);
    else
      removeEach(entries.first, entry_hash);
    // See Note [Cells of dropped entries reused once released].
    entries.last->set_hte_right(held_first);
    held_first = entries.first;
  }

  // The entries dropped so far to the released ones, in the order they
  // were made as far as removal dropped them in that order: the module
  // compiled again enters its names in the same order, and a name that
  // takes the entry of the same name takes its name too.
  void release() {
    HTE_Ident* e = std::exchange(held_first, nullptr);
    while (e != nullptr) {
      HTE_Ident* next = e->hte_right();
      e->set_hte_right(released_first);
      released_first = e;
      e = next;
    }
  }

  // Note [Removal gives back the slots of the names it drops]
  // Removal drops the main module's names, nearly all of a large module's
  // table, at the end of collection, and the slots made for them (7 MB at
  // 1,000,000 lines) stayed, nearly all free, under every later phase and
  // at the compilation's highest memory. So where it drops most of the
  // entries, the entries that stay are entered into a new index with as
  // many slots as they need (see Note [As many slots as the names need]),
  // and the old slots go back. The next module read into the table makes
  // room for its names again as the first one did.
  //
  // The index made anew for the `kept` entries that stay, and those entered
  // again.
  template <class EntryHash, class ForEachKept>
  void enterOnly(size_t kept, EntryHash entry_hash, ForEachKept for_each_kept) {
    slots = SlotMemory(std::max(slotsFor(kept), kFirstSlots));
    recent.fill(Recent{});
    count = 0;
    for_each_kept([&](HTE_Ident* e) {
      const uint64_t hash = entry_hash(*e);
      size_t i = home(hash);
      while (slots.used(i)) i = next(i);
      slots.fill(i, Slot::of(tagOf(hash), e));
      ++count;
    });
  }

  // The entries taken out one by one. Their slots lie at random among
  // megabytes of slots, so the home slot of an entry a few places ahead is
  // fetched while one is removed; the hashes of those ahead are kept in a
  // ring, not in a list as long as the entries. See Note [Removal in the
  // memory it was given].
  // The entries are those linked from first through their hte_right.
  template <class EntryHash>
  void removeEach(HTE_Ident* first, EntryHash entry_hash) {
    constexpr size_t kAhead = 16;
    std::array<uint64_t, kAhead> ahead;
    HTE_Ident* front = first;  // the entry kAhead places ahead
    for (size_t k = 0; k < kAhead && front != nullptr; ++k, front = front->hte_right()) ahead[k] = entry_hash(*front);
    size_t k = 0;
    for (HTE_Ident* e = first; e != nullptr; ++k) {
      HTE_Ident* const next = e->hte_right();
      const uint64_t hash = ahead[k % kAhead];
      if (front != nullptr) {
        ahead[k % kAhead] = entry_hash(*front);
        slots.prefetch(home(ahead[k % kAhead]));
        front = front->hte_right();
      }
      remove(hash, e, entry_hash);
      e = next;
    }
  }

  // Note [As many slots as the names need]
  // The slots are a part of the compilation's highest memory, so there are
  // as many as the names need, not the next power of two above that, which
  // could be twice as many: a slot's home scales the top bits of its hash to
  // the number of slots. Room made ahead is for half of the slots to be
  // used by the names estimated, where the slots there have no room for
  // them; the estimate is rough (it is made from the size of a source text),
  // so the table grows only when five eighths of its slots are used, and
  // then to twice its size. Growth works every home out again from its entry
  // (see Note [Slots with a tag of the hash]), so it should be rare: room is
  // not made again for a few more names that fit.
  //
  // Room for `more` entries beside those there in the index, without
  // growing while they are made. It is a hint: past kMostReserved the table
  // grows as it fills, so that a wild estimate cannot ask for memory no
  // module needs.
  static constexpr size_t kMostReserved = size_t{1} << 22;
  void reserve(size_t more) {
    more = std::min(more, kMostReserved);
    if (roomFor(count + more)) return;
    growTo(slotsFor(count + more));
  }
  // The slots made ahead for this many entries: twice as many, in whole
  // words of their bits.
  static size_t slotsFor(size_t entries) { return (2 * entries + kSlotsPerWord - 1) / kSlotsPerWord * kSlotsPerWord; }

  // Lists a new entry, whose subtrees are empty, as pending.
  void addPending(HTE_Ident* e) {
    if (pending_last != nullptr)
      pending_last->set_hte_right(e);
    else
      pending_first = e;
    pending_last = e;
    ++pending_count;
  }
  // The pending entries in the order they were made, each with its subtrees
  // empty again; the pending list is left empty.
  std::vector<HTE_Ident*> takePending() {
    std::vector<HTE_Ident*> taken;
    taken.reserve(pending_count);
    for (HTE_Ident* e = pending_first; e != nullptr;) {
      HTE_Ident* next = e->hte_right();
      e->set_hte_right(nullptr);
      taken.push_back(e);
      e = next;
    }
    pending_first = pending_last = nullptr;
    pending_count = 0;
    return taken;
  }

  void grow() { growTo(slots.size() * 2); }

  void growTo(size_t size) {
    SlotMemory old = std::move(slots);
    slots = SlotMemory(size);
    // A slot keeps only a tag of its hash, so the home is worked out from
    // the entry again; the entries lie at random in the arena, so those a
    // few slots ahead are fetched while one is moved.
    constexpr size_t kAhead = 16;
    for (size_t k = 0; k < old.size(); ++k) {
      if (k + kAhead < old.size() && old.used(k + kAhead)) __builtin_prefetch(old[k + kAhead].entry());
      if (!old.used(k)) continue;
      const Slot slot = old[k];
      size_t i = home(entryHash(*slot.entry()));
      while (slots.used(i)) i = next(i);
      slots.fill(i, slot);
    }
  }
};

namespace {

[[gnu::noinline]] HashTableIndex& makeIndex(HashTable& table) {
  table.hte_store.index = std::make_unique<HashTableIndex>();
  table.hte_store.recent = table.hte_store.index->recent.data();
  return *table.hte_store.index;
}

inline HashTableIndex& indexOf(HashTable& table) {
  if (HashTableIndex* index = table.hte_store.index.get()) return *index;
  return makeIndex(table);
}

// The first sixteen bytes of a name, big-endian and padded with zeros:
// comparing two of them as numbers orders the names as compare_strings does
// wherever they differ.
struct NamePrefix {
  uint64_t high = 0;
  uint64_t low = 0;
};

NamePrefix namePrefix(std::string_view name) {
  unsigned char bytes[16] = {};
  if (!name.empty()) std::memcpy(bytes, name.data(), std::min<size_t>(name.size(), 16));
  NamePrefix p;
  for (int i = 0; i < 8; ++i) p.high = p.high << 8 | bytes[i];
  for (int i = 8; i < 16; ++i) p.low = p.low << 8 | bytes[i];
  return p;
}

struct SortedEntry {
  NamePrefix prefix;
  HTE_Ident* entry;
  int32_t seq;  // its place among the bucket's pending entries; -1 for one in the tree
};

bool entryBefore(const SortedEntry& a, const SortedEntry& b) {
  if (a.prefix.high != b.prefix.high) return a.prefix.high < b.prefix.high;
  if (a.prefix.low != b.prefix.low) return a.prefix.low < b.prefix.low;
  int r = compareNames(a.entry->hte_ident.id_name, b.entry->hte_ident.id_name);
  return (r != 0 ? r : compareEntryClasses(*a.entry, *b.entry)) < 0;
}

// Where a subtree hangs: a bucket's root, or one side of an entry, whose word
// it shares with the constructor or the mark.
class SubtreePlace {
 public:
  explicit SubtreePlace(HashTableEntry& root) : root_(&root) {}
  SubtreePlace(HTE_Ident* parent, bool right) : parent_(parent), right_(right) {}
  HashTableEntry get() const {
    if (parent_ == nullptr) return *root_;
    return right_ ? parent_->hte_right() : parent_->hte_left();
  }
  void set(HashTableEntry e) const {
    if (parent_ == nullptr)
      *root_ = e;
    else if (right_)
      parent_->set_hte_right(e);
    else
      parent_->set_hte_left(e);
  }

 private:
  HashTableEntry* root_ = nullptr;
  HTE_Ident* parent_ = nullptr;
  bool right_ = false;
};

// The bucket's tree in order, without recursion.
void treeInOrder(HashTableEntry root, std::vector<SortedEntry>& out) {
  std::vector<HTE_Ident*> stack;
  HTE_Ident* n = root;
  while (n != nullptr || !stack.empty()) {
    while (n != nullptr) {
      stack.push_back(n);
      n = n->hte_left();
    }
    n = stack.back();
    stack.pop_back();
    out.push_back(SortedEntry{namePrefix(n->hte_ident.id_name), n, -1});
    n = n->hte_right();
  }
}

// Puts the bucket's pending entries (in the order they were made) into its
// tree. See Note [Finding entries without walking the buckets].
void placePending(HashTableEntry& root, std::span<HTE_Ident* const> pending) {
  std::vector<SortedEntry> all;
  treeInOrder(root, all);
  std::vector<SortedEntry> fresh;
  fresh.reserve(pending.size());
  for (size_t i = 0; i < pending.size(); ++i)
    fresh.push_back(SortedEntry{namePrefix(pending[i]->hte_ident.id_name), pending[i], static_cast<int32_t>(i)});
  std::sort(fresh.begin(), fresh.end(), entryBefore);
  std::vector<SortedEntry> merged(all.size() + fresh.size());
  std::merge(all.begin(), all.end(), fresh.begin(), fresh.end(), merged.begin(), entryBefore);
  const int32_t n = static_cast<int32_t>(merged.size());
  std::vector<int32_t> prev(n), next(n), place(pending.size());
  for (int32_t i = 0; i < n; ++i) {
    prev[i] = i - 1;
    next[i] = i + 1 < n ? i + 1 : -1;
    if (merged[i].seq >= 0) place[merged[i].seq] = i;
  }
  std::vector<std::pair<int32_t, int32_t>> neighbours(pending.size());
  for (size_t k = pending.size(); k-- > 0;) {
    const int32_t i = place[k];
    neighbours[k] = {prev[i], next[i]};
    if (prev[i] >= 0) next[prev[i]] = next[i];
    if (next[i] >= 0) prev[next[i]] = prev[i];
  }
  for (size_t k = 0; k < pending.size(); ++k) {
    auto [p, s] = neighbours[k];
    SubtreePlace place(root);
    if (p >= 0 && merged[p].entry->hte_right() == nullptr)
      place = SubtreePlace(merged[p].entry, true);
    else if (s >= 0)
      place = SubtreePlace(merged[s].entry, false);
    if (place.get() != nullptr) internal_error("hash table: a pending entry has no free place");
    place.set(pending[k]);
  }
}

// The pending entries sorted by bucket, each bucket's in the order they were
// made: one list, and where each bucket's part of it begins.
struct PendingByBucket {
  std::vector<HTE_Ident*> entries;
  std::array<uint32_t, kHashTableSize + 1> start{};

  std::span<HTE_Ident* const> of(int32_t bucket) const {
    return std::span<HTE_Ident* const>(entries.data() + start[bucket], start[bucket + 1] - start[bucket]);
  }
};

// Takes the pending entries by bucket; the pending list is left empty.
PendingByBucket takePendingByBucket(HashTable& table) {
  const std::vector<HTE_Ident*> pending = table.hte_store.index->takePending();
  std::vector<uint16_t> buckets(pending.size());
  PendingByBucket by_bucket;
  for (size_t i = 0; i < pending.size(); ++i) {
    buckets[i] = static_cast<uint16_t>(identBucket(pending[i]->hte_ident.id_name));
    ++by_bucket.start[buckets[i] + 1];
  }
  for (int32_t b = 0; b < kHashTableSize; ++b) by_bucket.start[b + 1] += by_bucket.start[b];
  by_bucket.entries.resize(pending.size());
  std::array<uint32_t, kHashTableSize> next;
  std::copy(by_bucket.start.begin(), by_bucket.start.end() - 1, next.begin());
  for (size_t i = 0; i < pending.size(); ++i) by_bucket.entries[next[buckets[i]]++] = pending[i];
  return by_bucket;
}

using DroppedEntries = HashTableIndex::DroppedEntries;

// The same for removal, which leaves out of the buckets' lists the marked
// entries of the buckets with fewer than two kept pending entries: those go
// straight to dropped. The pending list is read where it is, twice, so that
// removal lists only the entries it places: see Note [Removal in the memory
// it was given] and Note [Removal without placing what it removes]. A
// pending entry's left subtree is empty, so its address bits hold the
// entry's bucket from the first reading to the second.
PendingByBucket takePendingForRemoval(HashTable& table, DroppedEntries& dropped) {
  HashTableIndex& index = *table.hte_store.index;
  std::array<uint32_t, kHashTableSize> kept{};
  std::array<uint32_t, kHashTableSize> all{};
  for (HTE_Ident* e = index.pending_first; e != nullptr; e = e->hte_right()) {
    const int32_t b = identBucket(e->hte_ident.id_name);
    e->hte_left_and_class |= static_cast<uint64_t>(b);
    ++all[b];
    if (e->hte_mark() == 0) ++kept[b];
  }
  PendingByBucket by_bucket;
  for (int32_t b = 0; b < kHashTableSize; ++b)
    by_bucket.start[b + 1] = by_bucket.start[b] + (kept[b] < 2 ? kept[b] : all[b]);
  by_bucket.entries.resize(by_bucket.start[kHashTableSize]);
  std::array<uint32_t, kHashTableSize> next;
  std::copy(by_bucket.start.begin(), by_bucket.start.end() - 1, next.begin());
  // Each entry is given its empty right subtree back, or is linked into
  // dropped, once the next one is known.
  for (HTE_Ident* e = index.pending_first; e != nullptr;) {
    HTE_Ident* const after = e->hte_right();
    const auto b = static_cast<int32_t>(e->hte_left_and_class & HTE_Ident::kAddressMask);
    e->hte_left_and_class &= ~HTE_Ident::kAddressMask;
    if (e->hte_mark() != 0 && kept[b] < 2) {
      dropped.add(e);
    } else {
      e->set_hte_right(nullptr);
      by_bucket.entries[next[b]++] = e;
    }
    e = after;
  }
  index.pending_first = index.pending_last = nullptr;
  index.pending_count = 0;
  return by_bucket;
}

bool hasPending(const HashTable& table) {
  return table.hte_store.index && table.hte_store.index->pending_first != nullptr;
}

// Hands each bucket that has pending entries to place, and notes the
// buckets that receive a marked one (see Note [Removal rebuilds only the
// buckets with marked entries]).
template <typename Place>
void placeByBucket(HashTable& table, const PendingByBucket& by_bucket, Place place) {
  for (int32_t b = 0; b < kHashTableSize; ++b) {
    const std::span<HTE_Ident* const> pending = by_bucket.of(b);
    if (pending.empty()) continue;
    if (std::any_of(pending.begin(), pending.end(), [](const HTE_Ident* e) { return e->hte_mark() != 0; }))
      table.hte_marked_buckets.set(static_cast<size_t>(b));
    place(table.hte_entries[b], pending);
  }
}

// Brings every bucket's tree up to date.
void placeAllPending(HashTable& table) {
  if (!hasPending(table)) return;
  placeByBucket(table, takePendingByBucket(table), placePending);
}

// Note [Removal without placing what it removes]
// Removal drops the marked entries, and most of a compilation's pending
// entries are marked: the names only the implementation module has. The
// trees it leaves must be those that placing every pending entry and then
// dropping the marked ones gives (see Note [Finding entries without walking
// the buckets] and Note [Rebuilding a bucket without deep recursion]), but
// nearly all the marked pending entries can be dropped without being placed:
// - the pending entries that land below one gap of a bucket's tree (between
//   two neighbours in the tree) make a search tree of their own there, in
//   which each entry lies below those made before it: a treap ordered by
//   key and by the order in which they were made, the earliest on top;
// - a dropped entry with nothing kept on one side of it in that tree leaves
//   the other side in its place, with the same depth estimate (the merge of
//   one tree with an empty one is that tree), so it is as if it had never
//   been there: the entries left form the treap of those made without it;
// - an entry with something kept on both sides must lie between two kept
//   entries next to each other in the order of keys, with no entry of the
//   tree in between, be made before both, and be the earliest made of all
//   pending entries between them.
// So per bucket the kept pending entries are sorted in with the tree's, each
// marked pending entry is looked up among them, and only the earliest one
// between two neighbours that are both kept and made later than it is
// placed, to be dropped by the rebuild like any placed entry; the others
// are dropped at once. A bucket with fewer than two kept pending entries
// places no marked one at all.

// Places the kept pending entries of a bucket and those marked ones whose
// place shapes the tree that removal leaves; the other marked ones are
// added to dropped. See Note [Removal without placing what it removes].
void placePendingForRemoval(HashTableEntry& root, std::span<HTE_Ident* const> pending, DroppedEntries& dropped) {
  auto is_kept = [](const HTE_Ident* e) { return e->hte_mark() == 0; };
  // Mostly every pending entry of a bucket is dropped, or all but one.
  if (std::count_if(pending.begin(), pending.end(), is_kept) < 2) {
    for (HTE_Ident* const& e : pending) {
      if (is_kept(e))
        placePending(root, std::span<HTE_Ident* const>(&e, 1));
      else
        dropped.add(e);
    }
    return;
  }
  // The kept and the marked entries in the order they were made, each with
  // its place among the pending entries.
  std::vector<SortedEntry> kept;
  std::vector<SortedEntry> marked;
  for (size_t i = 0; i < pending.size(); ++i) {
    HTE_Ident* e = pending[i];
    const SortedEntry sorted{namePrefix(e->hte_ident.id_name), e, static_cast<int32_t>(i)};
    (is_kept(e) ? kept : marked).push_back(sorted);
  }
  // The tree's entries and the kept pending ones in the order of keys.
  std::vector<SortedEntry> neighbours;
  treeInOrder(root, neighbours);
  const auto in_tree = static_cast<std::ptrdiff_t>(neighbours.size());
  neighbours.insert(neighbours.end(), kept.begin(), kept.end());
  std::sort(neighbours.begin() + in_tree, neighbours.end(), entryBefore);
  std::inplace_merge(neighbours.begin(), neighbours.begin() + in_tree, neighbours.end(), entryBefore);
  // For the gap in front of neighbours[g] when both its ends are kept
  // pending entries: the earliest marked entry in it, by its place in marked.
  std::vector<int32_t> earliest(neighbours.size(), -1);
  for (size_t m = 0; m < marked.size(); ++m) {
    const auto g = static_cast<size_t>(
        std::lower_bound(neighbours.begin(), neighbours.end(), marked[m], entryBefore) - neighbours.begin());
    const bool between_kept = g > 0 && g < neighbours.size() && neighbours[g - 1].seq >= 0 && neighbours[g].seq >= 0;
    if (between_kept && earliest[g] < 0) earliest[g] = static_cast<int32_t>(m);
  }
  std::vector<bool> shapes(marked.size(), false);
  for (size_t g = 1; g < neighbours.size(); ++g) {
    if (earliest[g] < 0) continue;
    const int32_t seq = marked[static_cast<size_t>(earliest[g])].seq;
    if (seq < neighbours[g - 1].seq && seq < neighbours[g].seq) shapes[static_cast<size_t>(earliest[g])] = true;
  }
  // The kept entries and the marked ones that shape the tree are placed in
  // the order they were made; the other marked ones are dropped.
  std::vector<HTE_Ident*> placed;
  placed.reserve(pending.size());
  size_t k = 0;
  for (size_t m = 0; m < marked.size(); ++m) {
    if (!shapes[m]) {
      dropped.add(marked[m].entry);
      continue;
    }
    for (; k < kept.size() && kept[k].seq < marked[m].seq; ++k) placed.push_back(kept[k].entry);
    placed.push_back(marked[m].entry);
  }
  for (; k < kept.size(); ++k) placed.push_back(kept[k].entry);
  placePending(root, placed);
}

// A new entry for the identifier in the name space of the constructor and
// the payload, found through the index from now on and placed in its
// bucket's tree later.
// Inline: a module's new names are a sixth of the names it reads.
[[gnu::always_inline]] inline void enterNew(HashTable& table, HashTableIndex& index, uint64_t hash, Ident ident,
                                            uint8_t constructor, const IdentClassPayload* payload,
                                            size_t free_slot = HashTableIndex::kNoSlot) {
  index.addPending(index.add(hash, ident, constructor, table.hte_mark, payload, table.hte_store.arena, free_slot));
}

// Note [A field keeps its record type's name]
// A field's entry needs its record type's name as long as the entry lives,
// and the identifier it was given may be gone long before (an identifier
// made by some phase, in an arena of its own). But nearly always it is the
// record type as this table interned it: then its name is in the table's
// arena, which never gives a name back (also not when removal drops the
// entry that made it) and lives as long as the table, so as long as any
// entry. The name is one of the table's own when an entry of the table has
// that very name, the same characters at the same address: the record type
// is looked up as a type, and only a name found there is kept without a
// copy. Any other name is copied.
IdentName keptRecordTypeName(IdentName record_type, HashTable& table, HashTableIndex& index) {
  const auto type = ident_class_index<IC_Type>;
  const HTE_Ident* e = index.find(plainHash(record_type, type), record_type, SamePlainClass{type});
  if (e != nullptr && e->hte_ident.id_name.data() == record_type.data()) return record_type;
  return table.hte_store.arena.name(record_type);
}

// Note [The payload in front of its entry]
// Only the entries of fields, instances and generic cases have a payload
// (see Note [What an entry keeps of its name space] in hashtable.h), a few
// in a hundred, so the pointer to it is not a field of every entry: such an
// entry is made with one word more in front of it, which holds the pointer,
// and its constructor tells that the word is there. An entry dropped by
// removal is reused for a plain name space, which leaves the word of one
// that had it unused, or for a name space with a payload where its
// constructor, still the one it was made with, tells that it has the word;
// otherwise an entry with a payload is made anew.
//
// Note [Fields of one record share a payload]
// The fields of a record type come one after the other, all with the same
// record type, nearly always the very identifier the table gave for it. A
// payload is never changed and lives as long as the table (removal leaves
// the arena alone), and the name it keeps is in the table's arena (see Note
// [A field keeps its record type's name]), which never gives memory back: a
// name at that address is that name. So a field whose record type's name is
// at the address the last field's payload keeps takes that payload: it holds
// what the field's own would (one of the table's own names, or the table's
// copy of it, which lives as long), and the second look-up of the record
// type and the new payload are saved.

// What the entry of a new key keeps of its name space beside the
// constructor; nullptr for a plain one.
const IdentClassPayload* makePayload(const IdentClass& c, HashTable& table, HashTableIndex& index) {
  if (!ident_class_has_payload(c.index())) return nullptr;
  Arena& arena = table.hte_store.arena;
  IdentClassPayload payload;
  if (const auto* f = std::get_if<IC_Field>(&c)) {
    // See Note [Fields of one record share a payload].
    const IdentName record_type = f->record_type.id_name;
    const IdentClassPayload* last = index.last_field_payload;
    if (last != nullptr && last->record_type.data() == record_type.data()) return last;
    payload.record_type = keptRecordTypeName(record_type, table, index);
    index.last_field_payload = arena.make<IdentClassPayload>(payload);
    return index.last_field_payload;
  }
  if (const auto* in = std::get_if<IC_Instance>(&c)) {
    auto* keys = static_cast<TypeKey*>(arena.allocate(sizeof(TypeKey) * std::max<size_t>(in->types.size(), 1),
                                                      alignof(TypeKey)));
    for (size_t i = 0; i < in->types.size(); ++i) new (&keys[i]) TypeKey(makeTypeKey(in->types[i], arena));
    payload.types = keys;
    payload.count = static_cast<uint32_t>(in->types.size());
  }
  if (const auto* g = std::get_if<IC_GenericCase>(&c)) {
    payload.types = arena.make<TypeKey>(makeTypeKey(g->type, arena));
    payload.count = 1;
  }
  return arena.make<IdentClassPayload>(payload);
}

// Note [Rebuilding a bucket without deep recursion]
// Buckets are unbalanced trees, and a crafted module can make one as deep as
// it has names, so the rebuild walks with explicit stacks instead of
// recursion. The merge of two trees only ever descends along one spine; it
// links the nodes top-down and works out the depth estimates bottom-up.
struct Rebuilt {
  HashTableEntry tree;
  int32_t estimate;
};

Rebuilt mergeTrees(HashTableEntry l, int32_t dl, HashTableEntry r, int32_t dr) {
  // The estimate of each tree whose root stays on the way down: dl where l's
  // root stays, dr where r's does; either way the merge's estimate is the
  // larger of it and one more than the estimate of the merge below.
  std::vector<int32_t> path;
  HashTableEntry result = nullptr;
  SubtreePlace slot(result);
  int32_t dm;
  for (;;) {
    if (l == nullptr) {
      slot.set(r);
      dm = dr;
      break;
    }
    if (r == nullptr) {
      slot.set(l);
      dm = dl;
      break;
    }
    if (dl >= dr) {
      slot.set(l);
      path.push_back(dl);
      HashTableEntry next = l->hte_right();
      slot = SubtreePlace(l, true);
      l = next;
      dl = dl - 1;
    } else {
      slot.set(r);
      path.push_back(dr);
      HashTableEntry next = r->hte_left();
      slot = SubtreePlace(r, false);
      r = next;
      dr = dr - 1;
    }
  }
  for (auto it = path.rbegin(); it != path.rend(); ++it) dm = std::max(*it, dm + 1);
  return Rebuilt{result, dm};
}

Rebuilt rebuildTree(HashTableEntry root, DroppedEntries& dropped) {
  struct Frame {
    HTE_Ident* node;
    int stage;
    Rebuilt left;
  };
  std::vector<Frame> stack;
  Rebuilt ret{nullptr, 0};
  auto call = [&](HashTableEntry n) {
    if (n == nullptr) {
      ret = Rebuilt{nullptr, 0};
      return false;
    }
    stack.push_back(Frame{n, 0, Rebuilt{nullptr, 0}});
    return true;
  };
  if (!call(root)) return ret;
  while (!stack.empty()) {
    size_t top = stack.size() - 1;
    if (stack[top].stage == 0) {
      stack[top].stage = 1;
      if (call(stack[top].node->hte_left())) continue;
    }
    if (stack[top].stage == 1) {
      stack[top].left = ret;
      stack[top].stage = 2;
      if (call(stack[top].node->hte_right())) continue;
    }
    Frame f = stack[top];
    stack.pop_back();
    Rebuilt right = ret;
    if (f.node->hte_mark() == 0) {
      f.node->set_hte_left(f.left.tree);
      f.node->set_hte_right(right.tree);
      ret = Rebuilt{f.node, std::max(f.left.estimate, right.estimate)};
    } else {
      dropped.add(f.node);
      ret = mergeTrees(f.left.tree, f.left.estimate, right.tree, right.estimate);
    }
  }
  return ret;
}

}  // namespace

int32_t identHash(std::string_view name) {
  uint32_t h = 0;
  for (size_t i = name.size(); i-- > 0;) h = (h << 2) + static_cast<unsigned char>(name[i]);
  return static_cast<int32_t>(h);
}

int32_t identBucket(std::string_view name) {
  int32_t r = identHash(name) % kHashTableSize;
  return r < 0 ? r + kHashTableSize : r;
}

HashTable newHashTable(SymbolHeap symbol_heap) {
  HashTable table;
  table.hte_symbol_heap = std::move(symbol_heap);
  return table;
}

namespace {

// The cell of a new name, holding the empty entry. The empty entry is the
// default-made one (see EmptySymbolTableEntryCAF), so it is made in its
// place instead of being built, moved in and destroyed for every new name.
// The identifier of a new name: its name in the arena and a cell holding the
// empty entry. A dropped entry whose cell was released gives its cell,
// emptied, and its name too where that is the same text; its entry goes to
// the front of the free ones, so that a new plain name, whose entry is made
// next, takes it. See Note [Cells of dropped entries reused once released].
[[gnu::always_inline]] inline Ident newIdent(HashTable& table, HashTableIndex& index, std::string_view name) {
  HTE_Ident* e = index.released_first;
  if (e == nullptr) [[likely]]
    return Ident{table.hte_store.arena.name(name), table.hte_symbol_heap.newPtr()};
  index.released_first = e->hte_right();
  const Ident old = e->hte_ident;
  // The cell is given away: the entry, reused with another cell, never
  // gives it again.
  e->hte_ident.id_info = SymbolPtr();
  e->set_hte_right(index.free_first);
  index.free_first = e;
  table.hte_symbol_heap.writePtr(old.id_info, EmptySymbolTableEntryCAF().boxed_symbol_table_entry);
  const bool same_name = old.id_name.size() == name.size() && sameBytes(old.id_name.data(), name.data(), name.size());
  return Ident{same_name ? old.id_name : table.hte_store.arena.name(name), old.id_info};
}

}  // namespace

namespace hashtable_detail {

// The search of putPlainIdentInHashTable after the recent entries, and a new
// entry when the name is not there.
BoxedIdent putPlainIdentAfterRecent(std::string_view name, uint8_t constructor, uint64_t hash, HashTable& table) {
  HashTableIndex& index = indexOf(table);
  size_t free_slot;
  if (HTE_Ident* e = index.probe(hash, name, SamePlainClass{constructor}, free_slot)) {
    e->keep_mark(table.hte_mark);
    return BoxedIdent{e->hte_ident};
  }
  // Making the name and the cell leaves the slots alone, so the new entry
  // takes the slot where the probe ended.
  const Ident ident = newIdent(table, index, name);
  enterNew(table, index, hash, ident, constructor, nullptr, free_slot);
  return BoxedIdent{ident};
}

BoxedIdent putLongPlainIdent(std::string_view name, uint8_t constructor, HashTable& table) {
  // See Note [Finding entries without walking the buckets].
  const uint64_t hash = plainHash(name, constructor);
  if (HTE_Ident* e = HashTableIndex::findRecentIn(table.hte_store.recent, hash, name, SamePlainClass{constructor})) {
    e->keep_mark(table.hte_mark);
    return BoxedIdent{e->hte_ident};
  }
  return putPlainIdentAfterRecent(name, constructor, hash, table);
}

}  // namespace hashtable_detail

BoxedIdent putIdentInHashTable(std::string_view name, const IdentClass& ident_class, HashTable& table) {
  const auto constructor = static_cast<uint8_t>(ident_class.index());
  if (!ident_class_has_payload(constructor)) return putPlainIdentInHashTable(name, constructor, table);
  HashTableIndex& index = indexOf(table);
  const uint64_t hash = searchHash(name, ident_class);
  if (HTE_Ident* e = index.find(hash, name, SameClass{ident_class})) {
    e->keep_mark(table.hte_mark);
    return BoxedIdent{e->hte_ident};
  }
  const Ident ident = newIdent(table, index, name);
  enterNew(table, index, hash, ident, constructor, makePayload(ident_class, table, index));
  return BoxedIdent{ident};
}

void putPredefinedIdentInHashTable(std::string_view name, SymbolPtr cell, const IdentClass& ident_class,
                                   HashTable& table) {
  HashTableIndex& index = indexOf(table);
  const uint64_t hash = searchHash(name, ident_class);
  if (HTE_Ident* e = index.find(hash, name, SameClass{ident_class})) {
    e->keep_mark(table.hte_mark);
    return;
  }
  table.hte_symbol_heap.writePtr(cell, EmptySymbolTableEntryCAF().boxed_symbol_table_entry);
  enterNew(table, index, hash, Ident{table.hte_store.arena.name(name), cell},
           static_cast<uint8_t>(ident_class.index()), makePayload(ident_class, table, index));
}

void reserveIdentsInHashTable(HashTable& table, size_t count) { indexOf(table).reserve(count); }

void set_hash_table_mark(HashTable& table, int32_t mark) {
  if (mark < 0 || mark > UINT16_MAX) internal_error("hash table: a mark wider than 16 bits");
  table.hte_mark = mark;
}

const std::array<HashTableEntry, kHashTableSize>& hash_table_buckets(HashTable& table) {
  placeAllPending(table);
  return table.hte_entries;
}

// Every entry of the tree, without recursion.
template <class F>
void forEachInTree(HashTableEntry root, F f) {
  std::vector<HTE_Ident*> stack;
  if (root != nullptr) stack.push_back(root);
  while (!stack.empty()) {
    HTE_Ident* e = stack.back();
    stack.pop_back();
    f(e);
    if (e->hte_left() != nullptr) stack.push_back(e->hte_left());
    if (e->hte_right() != nullptr) stack.push_back(e->hte_right());
  }
}

// Note [Removal by entering what stays]
// A compilation's removal nearly always drops most of the entries (the
// implementation module's own names) and keeps few (the definition modules'
// and the predefined ones). Taking a dropped entry out of the index reads,
// for every slot of its run, that slot's entry to find its home (see Note
// [Slots with a tag of the hash]): a miss each. So where at least half of
// the entries go, the index is emptied instead, which only clears its bits,
// and the entries that stay, by then exactly those of the buckets' trees,
// are entered again; where fewer go, they are taken out one by one.
//
// Note [Removal in the memory it was given]
// Removal runs at the end of collection, where the memory of the
// compilation is high, so what it makes is kept to what it must keep. A
// dropped entry is in no tree, so, as a pending one (see Note [Pending
// entries linked through their own right subtree]), it is linked to the
// next through its hte_right: the dropped entries, and those kept for reuse
// after them, are a list that costs no memory of its own. A list of their
// addresses grew by doubling there, and the memory given back just before
// (see Note [Free memory given back in the middle of collection] in
// platform/memory.h) was taken again for it. The pending list is read where
// it is, only the entries that are placed are listed, and the index looks
// the hashes of the dropped entries up a few ahead of their removal instead
// of listing them all first. The entry dropped last is reused first.
//
// Note [Removal rebuilds only the buckets with marked entries]
// A compile server's table holds the names of every cached definition
// module, and each command adds and removes only its own module's; a
// rebuild of every bucket walked all the cached names each command. An
// entry is marked only when it is made (a mark is only ever lowered after),
// and it enters a bucket's tree only when pending entries are placed, so the
// table notes the buckets that placing gave a marked entry, and removal
// rebuilds those alone: the tree of any other bucket holds no marked entry,
// and its rebuild would give it back as it is. After removal no bucket
// holds one.
void remove_marked_identifiers(HashTable& table) {
  // See Note [Removal in the memory it was given].
  DroppedEntries dropped;
  // See Note [Removal without placing what it removes].
  if (hasPending(table)) {
    placeByBucket(table, takePendingForRemoval(table, dropped),
                  [&dropped](HashTableEntry& root, std::span<HTE_Ident* const> pending) {
                    placePendingForRemoval(root, pending, dropped);
                  });
  }
  // See Note [Removal rebuilds only the buckets with marked entries].
  for (size_t b = 0; b < table.hte_entries.size(); ++b)
    if (table.hte_marked_buckets.test(b)) table.hte_entries[b] = rebuildTree(table.hte_entries[b], dropped).tree;
  table.hte_marked_buckets.reset();
  // See Note [Finding entries without walking the buckets].
  if (!table.hte_store.index) return;
  table.hte_store.index->removeAll(dropped, entryHash, [&table](auto enter) {
    for (HashTableEntry root : table.hte_entries) forEachInTree(root, enter);
  });
}

// Note [Cells of dropped entries reused once released]
// A compile server enters the main module's names anew in every command, and
// removal drops them again: were every new name given a new cell, the symbol
// heap would grow by the module's names each command. Within the compilation
// that dropped an entry, its cell stays in use wherever the parsed and
// checked program holds the identifier, so a dropped entry waits, with its
// cell, among the held ones; reusing only its place there would lose the
// cell for good. Once the compile loop has let go of that module
// (release_dropped_identifiers), nothing holds those cells any more: the
// held entries move to the released ones, and a new name takes such a cell,
// emptied, and the entry that had it (a name with a payload takes the entry
// only where it had a payload too, see Note [The payload in front of its
// entry]; otherwise the entry waits among the free ones for a plain name).
// The arena never gives a name's room back, because fields and their
// payloads tell a name by its address; but a name that is the released
// entry's own text takes that name, the same text at the same address, so
// for a module compiled again unchanged, whose names come in the order they
// were dropped in (see HashTableIndex::release), the names' room stays the
// same too. A table that is never released (a single compile)
// keeps every dropped entry where removal left it.
void release_dropped_identifiers(HashTable& table) {
  if (HashTableIndex* index = table.hte_store.index.get()) index->release();
}

HashTableStore::HashTableStore() = default;
// The recent entries go with the index they are in; the store left behind
// has neither (its recent entries are the empty ones).
HashTableStore::HashTableStore(HashTableStore&& other) noexcept
    : arena(std::move(other.arena)),
      index(std::move(other.index)),
      recent(std::exchange(other.recent, hashtable_detail::kNoRecentEntries.data())) {}
HashTableStore& HashTableStore::operator=(HashTableStore&& other) noexcept {
  if (this == &other) return *this;
  arena = std::move(other.arena);
  index = std::move(other.index);
  recent = std::exchange(other.recent, hashtable_detail::kNoRecentEntries.data());
  return *this;
}
HashTableStore::~HashTableStore() = default;

}  // namespace ovc
