#pragma once
// The program representation, first stage: the building blocks of every
// later stage (shared values, boxed constructors, lists in an arena and the
// macro that makes the unions), identifiers and the arena that owns nodes and
// names, positions and priorities, references to definitions, and the
// handles of the cells whose contents later stages define. See Note [Order
// of the definitions] in syntax.h.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/Heap.h"
#include "core/general.h"

namespace ovc {

// ---------------------------------------------------------------------------
// Building blocks

// Note [Shared values with a plain count]
// A Shared<T> is an immutable value held behind one pointer: copying it
// copies the pointer, and because the value never changes a Shared<T>
// behaves as a T held by value. The node holds a count of the Shared values
// that point at it, which is not atomic, as SharedBox's is not (see Note
// [Values shared until they are changed] in general.h): copies cost an
// increment, and a Shared is one word. A value that is always the same (a
// symbol-table kind without data, say) need not be made at all: where a
// family has such values, shared_constant(value) finds a node made once
// for the whole run, with the count 0 that marks a node nobody frees and
// nobody counts, and the Shared points at that one (see the overloads beside
// the families; the fallback below finds none). The constant nodes are only
// read, so even threads that did run at once could share them.
// The count and the way to free a node come before the value, so that a
// Shared<T> can be copied and destroyed where T is still incomplete (as the
// heaps' cell contents destroy the values they hold).
// The node is counted as every counted handle's (Note [One counted handle]
// in general.h), and freed through the function it carries.
//
// Note [A Shared changed by its only holder]
// A pass that keeps a record behind a Shared in a heap cell and changes one
// field of it at a time (the counts of case conversion) would make a node
// and free the old one on every change. edit() changes the value in place
// when the Shared is its node's only holder, and otherwise (another Shared
// holds the node, or it is a constant) first gives it a copy of its own, as
// SharedBox::edit() does: every other holder still reads the value it had,
// so a Shared still behaves as a value.
struct SharedNodeHeader {
  uint32_t count;
  void (*free)(SharedNodeHeader*);
  static void release(SharedNodeHeader* node) { node->free(node); }
};
template <class T>
struct SharedNode : SharedNodeHeader {
  T value;
};

template <class T>
constexpr const SharedNode<T>* shared_constant(const T&) {
  return nullptr;
}

// The constant node of a union's I-th alternative where that holds no data
// (see Note [Shared values with a plain count]); an alternative with data
// has a node of Empty in its place, never handed out, so that the nodes'
// slots are the alternatives' indices.
template <class T, class Empty, size_t I>
SharedNode<T> constant_alternative_node() {
  using K = std::variant_alternative_t<I, typename T::Base>;
  if constexpr (std::is_empty_v<K>)
    return SharedNode<T>{{0, nullptr}, T(K{})};
  else
    return SharedNode<T>{{0, nullptr}, T(Empty{})};
}
// Which alternatives of a union hold no data, by index.
template <class T, size_t... I>
constexpr std::array<bool, sizeof...(I)> dataless_alternatives(std::index_sequence<I...>) {
  return {std::is_empty_v<std::variant_alternative_t<I, typename T::Base>>...};
}

template <class T>
class Shared : public CountedHandle<SharedNodeHeader> {
 public:
  // Deliberately not a template: the value's type may still be incomplete
  // where a Shared<T> member is declared, and conversions to T are asked for
  // by name (Shared<STE_Kind>(STE_Kind(STE_Type{}))).
  Shared(const T& value) : CountedHandle(constant_or_null(value)) {  // NOLINT(google-explicit-constructor): a value
    if (node_ == nullptr) node_ = new SharedNode<T>{{1, &free_node}, value};
  }
  Shared(T&& value) : CountedHandle(constant_or_null(value)) {  // NOLINT(google-explicit-constructor): a value
    if (node_ == nullptr) node_ = new SharedNode<T>{{1, &free_node}, std::move(value)};
  }

  const T& operator*() const { return static_cast<const SharedNode<T>*>(node_)->value; }
  const T* operator->() const { return &**this; }
  const T& get() const { return **this; }
  // The value for a change in place. See Note [A Shared changed by its only
  // holder].
  T& edit() {
    if (node_->count != 1) {
      SharedNodeHeader* own = new SharedNode<T>{{1, &free_node}, **this};
      if (node_->count != 0) --node_->count;
      node_ = own;
    }
    return static_cast<SharedNode<T>*>(node_)->value;
  }

 private:
  static SharedNodeHeader* constant_or_null(const T& value) {
    // See Note [Shared values with a plain count]: a constant node is never
    // written, its count 0 says so.
    return const_cast<SharedNode<T>*>(shared_constant(value));
  }
  static void free_node(SharedNodeHeader* node) { delete static_cast<SharedNode<T>*>(node); }
};

// Note [Fields known under two names]
// A few fields are named differently by the phases that use them. The field
// has one name; the other names are accessors of the record, listed with
// it, so a phase can use the name it knows (fi.fi_properties() is fi.fi_aux).
#define OVC_FIELD_ALIAS(alias, field)         \
  auto& alias() { return field; }             \
  const auto& alias() const { return field; }

// Note [One macro per union]
// Every union of the representation whose constructors carry data is made by
// one macro from its name and its constructors in declaration order:
//   OVC_UNION(Selection, RecordSelection, ArraySelection, DictionarySelection);
// makes the struct Selection (a std::variant of the constructors, see Note
// [How the program representation is held] in syntax.h) with its
// constructors as written, Selection::constructor_list. From that text come
// the table of the constructors' names, constructor_names<Selection>, and
// constructorName(s), the name of the constructor a value holds; so the
// constructors are listed once, and the names cannot fall out of step with
// the variant. OVC_UNION_WITH_DEFAULT(Family, Default, constructors...) makes
// the same for a union whose default-made value is not its first
// constructor's. A constructor is named as it is written unless
// OVC_TEXT("text") follows it, for the few that the language's definition
// writes as operators:
//   TFun OVC_TEXT("-->")
//
// The table is split off the text at compile time, and only in a file that
// asks for it: making the tables of every union in every file that includes
// the representation would cost more than the few files that print a
// constructor's name. (The tables that go by a name of their own as well,
// ste_kind_names, type_kind_names and the like, are made wherever their
// stage is included.)
//
// A union without a default of its own declares no default constructor: the
// variant's makes its first constructor's value, and is only made where a
// value is default-made, so a file that never makes one does not need the
// contents of the cells the first constructor holds handles of (see Note
// [Order of the definitions] in syntax.h).
#define OVC_TEXT(text)
#define OVC_UNION(Family, ...) OVC_UNION_STRUCT(Family, #__VA_ARGS__, , __VA_ARGS__)
#define OVC_UNION_WITH_DEFAULT(Family, Default, ...) \
  OVC_UNION_STRUCT(Family, #__VA_ARGS__, Family() : Base(Default{}) {}, __VA_ARGS__)
// The text is made by the two macros above from their arguments as written:
// here OVC_TEXT has already been expanded away.
#define OVC_UNION_STRUCT(Family, constructors_as_written, default_constructor, ...) \
  struct Family : std::variant<__VA_ARGS__> {                                       \
    using Base = std::variant<__VA_ARGS__>;                                         \
    using Base::Base;                                                               \
    default_constructor                                                             \
    static constexpr std::string_view constructor_list = constructors_as_written;   \
  };                                                                                \
  static_assert(sizeof(Family) == sizeof(Family::Base), "a union is its variant and nothing more")

namespace syntax_detail {
// Not constexpr: reached while a table of constructor names is made, it stops
// the compilation at the union whose list of constructors it cannot read.
inline void unreadable_constructor_list() {}

// The names of the n constructors of a union from its list as OVC_UNION was
// given it: "A, B OVC_TEXT(\"b\"), C" gives "A", "b", "C".
template <size_t n>
constexpr std::array<std::string_view, n> constructorNames(std::string_view list) {
  constexpr std::string_view text_marker = "OVC_TEXT";
  std::array<std::string_view, n> names{};
  size_t count = 0;
  size_t i = 0;
  const auto skip_blanks = [&] {
    while (i < list.size() && list[i] == ' ') ++i;
  };
  const auto expect = [&](char c) {
    if (i == list.size() || list[i] != c) unreadable_constructor_list();
    ++i;
  };
  for (;;) {
    skip_blanks();
    size_t start = i;
    while (i < list.size() && list[i] != ',' && list[i] != ' ') ++i;
    std::string_view name = list.substr(start, i - start);
    if (name.empty() || count == n) unreadable_constructor_list();
    skip_blanks();
    if (list.substr(i, text_marker.size()) == text_marker) {
      i += text_marker.size();
      skip_blanks();
      expect('(');
      skip_blanks();
      expect('"');
      start = i;
      while (i < list.size() && list[i] != '"') ++i;
      name = list.substr(start, i - start);
      expect('"');
      skip_blanks();
      expect(')');
      skip_blanks();
    }
    names[count++] = name;
    if (i == list.size()) break;
    expect(',');
  }
  if (count != n) unreadable_constructor_list();
  return names;
}
}  // namespace syntax_detail

// The names of a union's constructors in declaration order. See Note [One
// macro per union].
template <class Family>
inline constexpr std::array<std::string_view, std::variant_size_v<typename Family::Base>> constructor_names =
    syntax_detail::constructorNames<std::variant_size_v<typename Family::Base>>(Family::constructor_list);

// The name of the constructor the value holds.
template <class Family>
  requires requires { Family::constructor_list; }
std::string_view constructorName(const Family& value) {
  return constructor_names<Family>[value.index()];
}

// What an identifier denotes: defined with the symbol-table entries
// (syntax_entries.h).
struct SymbolTableEntry;
using SymbolPtr = Ptr<SymbolTableEntry>;
using SymbolHeap = Heap<SymbolTableEntry>;
using SymbolTable = SymbolHeap;

// The text of an identifier: one pointer to characters that live in an Arena
// (or, for the empty name, in a constant), with their length stored just in
// front of them. Copying it never copies the characters.
class IdentName {
 public:
  // The empty name.
  IdentName() : chars_(kEmptyRep + sizeof(uint32_t)) {}

  size_t size() const {
    uint32_t n;
    std::memcpy(&n, chars_ - sizeof(uint32_t), sizeof n);
    return n;
  }
  bool empty() const { return size() == 0; }
  const char* data() const { return chars_; }
  // Where the length and the first characters lie, for a walk that asks the
  // cache for them ahead (see Note [Cells fetched ahead] in core/Heap.h).
  const void* stored() const { return chars_ - sizeof(uint32_t); }
  std::string_view view() const { return std::string_view(chars_, size()); }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }

  friend bool operator==(IdentName a, std::string_view b) { return a.view() == b; }

 private:
  friend class Arena;
  friend class Position;  // keeps a LinePos's file name as its characters
  friend class PositionFile;  // and so does an error-context position
  explicit IdentName(const char* chars) : chars_(chars) {}
  alignas(uint32_t) static constexpr char kEmptyRep[sizeof(uint32_t) + 1] = {};
  const char* chars_;
};

// ---------------------------------------------------------------------------
// Identifiers

// See Note [Identity of identifiers].
struct Ident {
  IdentName id_name;
  SymbolPtr id_info;
};

// Note [Identity of identifiers]
// Two identifiers are the same identifier exactly when their id_info cells
// are the same cell; the name alone decides nothing. The hash table hands out
// one Ident per name and name space, so identifiers read from source share
// their cell; an identifier made by a phase gets a cell of its own or the
// null cell. An Ident is two pointers: its name points into the arena that
// made it (the hash table's for interned names) and its cell into the symbol
// heap, so copying one copies neither.

// Arena: the owner of the nodes of the large recursive families and of the
// names of generated identifiers. Nodes are made in place and never freed one
// by one; the arena runs their destructors (last made, first destroyed) and
// releases its memory when it is destroyed. Addresses never change, also not
// when the arena is moved.
class Arena {
 public:
  Arena() = default;
  // An arena whose first chunk is the block of `bytes` at `block`, which
  // stays its caller's: the arena never frees it, and the caller frees it
  // only once the arena is gone. See Note [The checked bodies in blocks of
  // their own] in arena_parts.h.
  Arena(void* block, size_t bytes);
  // An arena whose chunks are blocks apart from the heap, of a huge page
  // each where the system makes them, given back to the system whole when
  // it is emptied. See Note [Reading a large module in huge pages] in
  // platform/memory.h.
  static Arena with_chunks_apart();
  // While on, a new chunk is a spare chunk of cells whose pages are still
  // backed, where one is large enough, given back as such when the arena
  // lets go. See Note [Spare chunks of cells taken by an arena] in
  // platform/memory.h.
  void take_spare_cells(bool on) { spare_cells_first_ = on; }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  Arena(Arena&& other) noexcept { steal(other); }
  Arena& operator=(Arena&& other) noexcept {
    if (this != &other) {
      release();
      steal(other);
    }
    return *this;
  }
  ~Arena() { release(); }

  // A node of type T made from the arguments (a constructor call, or the
  // fields of an aggregate in order).
  template <class T, class... A>
  T* make(A&&... args) {
    void* place = allocate(sizeof(T), alignof(T));
    T* object = new (place) T(std::forward<A>(args)...);
    if constexpr (!std::is_trivially_destructible_v<T>) {
      // A family whose nodes are never changed once made may say that this
      // one owns nothing (see Note [Type nodes that own nothing] in
      // syntax_types.h); its destructor would do nothing.
      if constexpr (requires { node_owns_nothing(*object); }) {
        if (node_owns_nothing(*object)) return object;
      }
      addFinalizer(object, [](void* o) { static_cast<T*>(o)->~T(); });
    }
    return object;
  }
  // The same without a finalizer, for a node of a type with a destructor
  // whose maker knows that this node owns nothing, so that destroying it
  // would do nothing (see Note [Checked nodes that own nothing] in
  // checkFunctionBodies_private.h). The node must not come to own anything
  // later: nothing would free it.
  template <class T, class... A>
  T* make_without_finalizer(A&&... args) {
    return new (allocate(sizeof(T), alignof(T))) T(std::forward<A>(args)...);
  }

  // A copy of the text that lives as long as the arena. Inline for the
  // short names that are nearly all of them. See Note [Copying short names].
  IdentName name(std::string_view text) {
    const size_t n = text.size();
    if (n > kShortName) return longName(text);
    char* place = static_cast<char*>(allocate(sizeof(uint32_t) + n + 1, alignof(uint32_t)));
    const auto length = static_cast<uint32_t>(n);
    std::memcpy(place, &length, sizeof length);
    char* to = place + sizeof length;
    const char* from = text.data();
    if (n >= 8) {
      copyWord<uint64_t>(to, from);
      copyWord<uint64_t>(to + n - 8, from + n - 8);
    } else if (n >= 4) {
      copyWord<uint32_t>(to, from);
      copyWord<uint32_t>(to + n - 4, from + n - 4);
    } else if (n > 0) {
      to[0] = from[0];
      to[n / 2] = from[n / 2];
      to[n - 1] = from[n - 1];
    }
    to[n] = '\0';
    return IdentName(to);
  }
  // A generated identifier named by a copy of the text, with the given cell
  // or the null cell. The second is defined with the symbol-table entries
  // (syntax_entries.h): naming the null cell needs them.
  Ident ident(std::string_view text, SymbolPtr cell);
  Ident ident(std::string_view text);

  // Raw storage; used by make and name. Inline: the parser makes a node for
  // nearly every token, and the room left in the current chunk nearly
  // always suffices. Forced, since the compiler kept an out-of-line copy
  // for the large walks that make most nodes (about a million calls a
  // module of 100,000 lines), where the call cost as much as the bump.
  [[gnu::always_inline]] void* allocate(size_t size, size_t align) {
    if (cursor_ != nullptr) {
      const uintptr_t at = (reinterpret_cast<uintptr_t>(cursor_) + align - 1) & ~(uintptr_t(align) - 1);
      const auto limit = reinterpret_cast<uintptr_t>(limit_);
      if (at <= limit && size <= limit - at) {
        cursor_ = reinterpret_cast<char*>(at + size);
        used_ += size;
        return reinterpret_cast<char*>(at);
      }
    }
    return allocateInNewChunk(size, align);
  }
  // Bytes handed out so far.
  size_t bytesUsed() const { return used_; }
  // Gives the whole pages of the current chunk past the cursor back to the
  // system; they read as zeros and are backed again where they are written.
  // See Note [Reading a large module in huge pages] in platform/memory.h.
  void give_back_unwritten() const;
  // Whether the address lies in room this arena has handed out and not
  // taken back by a rewind: for a pass that builds in an arena of its own
  // and must copy out what its result keeps of it. Inline for the current
  // chunk; see Note [Chunks kept by address] for the others.
  bool owns(const void* p) const {
    if (chunks_ == nullptr) return false;
    const auto at = reinterpret_cast<uintptr_t>(p);
    if (at >= reinterpret_cast<uintptr_t>(chunks_ + 1) && at < reinterpret_cast<uintptr_t>(cursor_)) return true;
    return chunks_->next != nullptr && ownsInOlderChunk(at);
  }

  // Calls room(first, end) for the room of each chunk handed out so far:
  // for a record that answers owns() for several arenas with one search
  // (ArenaParts in arena_parts.h).
  template <class F>
  void forEachChunk(F&& room) const {
    for (const Chunk* c = chunks_; c != nullptr; c = c->next)
      room(reinterpret_cast<const char*>(c + 1), c == chunks_ ? cursor_ : reinterpret_cast<const char*>(c) + c->size);
  }

  // Whether destructors are to run when the arena goes: a chunk may go
  // before it (let_go_of_chunk) only where none are.
  bool holds_finalizers() const { return finalizers_ != nullptr; }
  // The chunk nodes are made in now, told apart from the others only by
  // its address.
  const void* current_chunk() const { return chunks_; }
  // Gives back now the chunk whose room begins at `room` (as forEachChunk
  // tells it), which is not the current one, in an arena that holds no
  // finalizers: nothing may read it any more. See Note [The parsed bodies
  // going while they are checked] in check/check_functions.cpp.
  void let_go_of_chunk(const void* room);

  // See Note [Arenas rewound to a mark].
  struct Mark;
  Mark mark() const;
  // Inline for the common case of nodes that all fitted the chunk current
  // at the mark and have no destructor to run.
  void rewind(const Mark& m);

 private:
  struct Chunk {
    Chunk* next;
    size_t size;
    // Where it came from, and so where it goes when the arena lets go.
    enum class From : uint8_t {
      kHeap,
      kApart,       // a block apart (with_chunks_apart), unmapped
      kSpareCells,  // a spare chunk of cells (take_spare_cells), given back as one
    };
    From from;
  };
  // Note [Finalizers in blocks]
  // Most nodes of the large families hold a vector or a string and so need
  // their destructor run; a module has about as many finalizers as nodes.
  // They are kept in blocks of their own (each block twice the size of the
  // one before, up to a bound), two words per node and in the order made,
  // instead of as a linked record beside each node.
  struct Finalizer {
    void (*destroy)(void*);
    void* object;
  };
  // A block's capacity entries follow it.
  struct FinalizerBlock {
    FinalizerBlock* next;  // the block filled before this one
    uint32_t count;
    uint32_t capacity;
    Finalizer* entries() { return reinterpret_cast<Finalizer*>(this + 1); }
  };
  void addFinalizer(void* object, void (*destroy)(void*)) {
    FinalizerBlock* b = finalizers_;
    if (b != nullptr && b->count < b->capacity) {
      b->entries()[b->count++] = Finalizer{destroy, object};
      return;
    }
    addFinalizerBlock(object, destroy);
  }
  void addFinalizerBlock(void* object, void (*destroy)(void*));

  // Note [Copying short names]
  // Nearly every name copied is a token's text of a few characters, and a
  // call of memcpy for it costs more than the copy. A name of up to
  // kShortName characters is copied with two loads and stores of eight
  // bytes that overlap in the middle (of four bytes below eight characters;
  // below four, the first, the middle and the last byte), so no byte outside
  // the text is read and none outside the name's room written, whatever
  // buffer the text is in. Longer names go through memcpy.
  static constexpr size_t kShortName = 16;
  template <class Word>
  static void copyWord(char* to, const char* from) {
    Word w;
    std::memcpy(&w, from, sizeof w);
    std::memcpy(to, &w, sizeof w);
  }
  IdentName longName(std::string_view text);
  void* allocateInNewChunk(size_t size, size_t align);
  void* startChunk(Chunk* chunk, size_t size, size_t align);
  void rewindPastChunksOrFinalizers(const Mark& m);
  bool ownsInOlderChunk(uintptr_t at) const;
  void forgetChunk(const Chunk* chunk);
  static void give_back_chunk(Chunk* chunk, const Chunk* borrowed);
  void steal(Arena& other);
  void release();

  Chunk* chunks_ = nullptr;
  // Whether its chunks are blocks apart (with_chunks_apart); moves with
  // them.
  bool chunks_apart_ = false;
  // Whether new chunks are taken from the spare chunks of cells first
  // (take_spare_cells); moves with them.
  bool spare_cells_first_ = false;
  // The chunk that is its caller's, or null.
  const Chunk* borrowed_ = nullptr;
  char* cursor_ = nullptr;
  char* limit_ = nullptr;
  FinalizerBlock* finalizers_ = nullptr;
  size_t used_ = 0;
  // Chunks given up by rewind, taken again before new ones are asked for.
  Chunk* spare_ = nullptr;
  // The chunks of chunks_, by address. See Note [Chunks kept by address].
  std::vector<const Chunk*> by_address_;
  // The stretches of addresses around the last two searched for, the last
  // first, and whether each is owned. See Note [The stretch of the last
  // search kept].
  struct Stretch {
    uintptr_t from;
    uintptr_t to;
    bool owned;
  };
  mutable Stretch near_[2] = {{0, 0, false}, {0, 0, false}};
  void forgetNear() const { near_[0] = near_[1] = Stretch{0, 0, false}; }
  bool keepNear(uintptr_t from, uintptr_t to, bool owned) const {
    near_[1] = near_[0];
    near_[0] = Stretch{from, to, owned};
    return owned;
  }
};

// Note [Chunks kept by address]
// An arena that lasts as long as the bodies of a module is asked, for every
// leaf a later pass takes over, whether it made that leaf; walking its
// chunks for each answer would cost as many compares as the arena has
// megabytes. So the arena keeps its chunks sorted by address beside the
// list in which it made them, and answers with a binary search: the chunk
// that starts at or below the address is the only one that can hold it.
// The list changes only when a chunk is begun or given up by a rewind,
// which is rare next to the nodes made in between.

// Note [Arenas rewound to a mark]
// Some nodes are needed only while one construct is built from them, and
// the construct does not keep them: the symbols of an operand list stand in
// the list until it is rebuilt by priority, and each becomes an application
// (see Note [Operand symbols in an arena of their own] in
// check/check_definitions.h). Made in the arena of the nodes kept, they are
// a seventh of what the body check makes, and all of it fresh memory. They
// go into an arena of their own instead, which is marked before the
// construct is built and rewound to the mark afterwards: the nodes made
// since the mark are destroyed (last made first) and their room is used
// again by the next construct, so that arena stays as large as the deepest
// construct needs, in memory that is already backed. The chunks made since
// the mark are kept for the next ones. Marks are used as a stack: a
// construct nested in another is marked and rewound inside it.
struct Arena::Mark {
  Chunk* chunk;
  char* cursor;
  char* limit;
  FinalizerBlock* finalizers;
  uint32_t finalizer_count;
  size_t used;
};
inline Arena::Mark Arena::mark() const {
  return Mark{chunks_, cursor_, limit_, finalizers_, finalizers_ == nullptr ? 0 : finalizers_->count, used_};
}
inline void Arena::rewind(const Mark& m) {
  if (chunks_ != m.chunk || finalizers_ != m.finalizers ||
      (finalizers_ != nullptr && finalizers_->count != m.finalizer_count)) {
    rewindPastChunksOrFinalizers(m);
    return;
  }
  cursor_ = m.cursor;
  limit_ = m.limit;
  used_ = m.used;
}

inline Ident Arena::ident(std::string_view text, SymbolPtr cell) { return Ident{name(text), cell}; }

// Note [Large constructors held through one pointer]
// A variant node is as large as its largest alternative, so one rare, large
// constructor makes every node of its family pay for it: a parsed identifier
// (16 bytes of fields) would take a whole lambda's room, a function
// definition a generic case's. Such a constructor keeps its name and its
// fields, but the fields live in a record of their own (the constructor's
// name followed by "Fields") made in the same Arena as the node, and the
// constructor is a Boxed<Fields>: one pointer to that record. The fields are
// read through the pointer (lambda->args, gc->generic_case), and the node is
// made from the arena and the fields:
//   mk(PE_Lambda(arena, {name, args, body, pos}), ps)
// Nodes never change once made, so the record is const and may be shared by
// copies of the constructor. Which constructors are boxed is settled by size
// alone: those that would make their family's node larger than its common
// constructors need (see the static_asserts after each family).
template <class Fields>
class Boxed {
 public:
  using fields_type = Fields;

  Boxed(Arena& arena, Fields&& fields) : fields_(arena.make<Fields>(std::move(fields))) {}
  Boxed(Arena& arena, const Fields& fields) : fields_(arena.make<Fields>(fields)) {}
  // Fields that the arena made before and their maker filled in place, for
  // a record too large to be moved in cheaply; it must not change after.
  struct MadeInArena {
    const Fields* fields;
  };
  explicit Boxed(MadeInArena made) : fields_(made.fields) {}

  const Fields& operator*() const { return *fields_; }
  const Fields* operator->() const { return fields_; }
  const Fields& get() const { return *fields_; }

 private:
  const Fields* fields_;
};

// std::get_if for a boxed constructor: the fields of the constructor C if the
// variant holds one, otherwise null.
template <class C, class Variant>
const typename C::fields_type* get_boxed_if(const Variant* v) {
  const C* c = std::get_if<C>(v);
  return c != nullptr ? &c->get() : nullptr;
}

// Note [Lists made in an arena]
// A parsed expression written side by side (an application, an infix use)
// is a list of nodes, and there are about as many such lists as there are
// definitions and lines. Held as a std::vector, each would cost an
// allocation of its own, a destructor for the arena to run and the slack of
// the vector's growth. An ArenaList is a copy of the finished elements in the
// node's arena, exactly as many as there are, read like a const vector; a
// phase that wants to change one copies it out (vec()) and makes a new one.
// A list is one word in the node that holds it (zero for an empty list):
// nodes hold lists by the million (arguments, node definitions, local
// definitions), and a second word each would make every right-hand side
// larger (see Note [Compact right-hand sides]). See Note [The count of a
// list in the word that points at it].
//
// Note [The count of a list in the word that points at it]
// Most lists have a few elements, and a count in the arena in front of them
// took a word of its own for each (a quarter of the lists' memory in a
// parsed module). An address in the memory of a process takes the low 48
// bits of a word, so the count of a list shorter than kLongList is kept in
// the top 16 bits of the word that points at its first element; only a
// longer one keeps its count in front of its elements, as an IdentName keeps
// its length, and has kLongList in the top bits. An address that does not
// fit is an internal error, not a wrong list.
template <class T>
class ArenaList {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
  static_assert(sizeof(uintptr_t) == 8, "the count shares a 64-bit word with the address");
  static constexpr int kAddressBits = 48;
  static constexpr uintptr_t kAddressMask = (uintptr_t{1} << kAddressBits) - 1;
  // Where the elements of a long list start in their block: the count fits
  // in front of them and they keep their alignment.
  static constexpr size_t kOffset = (sizeof(size_t) + alignof(T) - 1) / alignof(T) * alignof(T);

 public:
  // The shortest list whose count is kept in front of its elements.
  static constexpr size_t kLongList = (size_t{1} << (64 - kAddressBits)) - 1;

  ArenaList() = default;
  ArenaList(Arena& arena, const std::vector<T>& items) : ArenaList(arena, items.data(), items.size()) {}
  ArenaList(Arena& arena, std::initializer_list<T> items) : ArenaList(arena, items.begin(), items.size()) {}
  // The n elements from first on, as from a list being built elsewhere.
  ArenaList(Arena& arena, const T* first, size_t n) {
    if (n == 0) return;
    T* items = allocate(arena, n);
    std::memcpy(static_cast<void*>(items), first, n * sizeof(T));
    word_ = word(items, n);
  }
  // A list of n elements made in its place, the i-th element(i), asked for
  // in order: for a list whose length is known before its elements are, so
  // that they are not gathered elsewhere first.
  template <class F>
  static ArenaList build(Arena& arena, size_t n, F&& element) {
    ArenaList list;
    if (n == 0) return list;
    T* items = allocate(arena, n);
    for (size_t i = 0; i < n; ++i) new (static_cast<void*>(items + i)) T(element(i));
    list.word_ = word(items, n);
    return list;
  }
  // The same with the elements asked for from the last to the first, for a
  // list whose elements are made in that order.
  template <class F>
  static ArenaList build_from_last(Arena& arena, size_t n, F&& element) {
    ArenaList list;
    if (n == 0) return list;
    T* items = allocate(arena, n);
    for (size_t i = n; i-- > 0;) new (static_cast<void*>(items + i)) T(element(i));
    list.word_ = word(items, n);
    return list;
  }

  // The n elements at items as a list, without a copy: for elements that
  // their maker has put in the arena already, where they stay unchanged
  // (see Note [The last expression of a list in its node] in
  // syntax_parsed.h). n is below kLongList: a longer list needs its count
  // in front of it.
  static ArenaList in_place(const T* items, size_t n) {
    ArenaList list;
    if (n == 0) return list;
    if (n >= kLongList) internal_error("ArenaList: a list in place too long for its word");
    list.word_ = word(items, n);
    return list;
  }

  size_t size() const {
    const size_t n = word_ >> kAddressBits;
    if (n != kLongList) return n;
    size_t long_count;
    std::memcpy(&long_count, reinterpret_cast<const char*>(data()) - sizeof(size_t), sizeof(size_t));
    return long_count;
  }
  bool empty() const { return word_ == 0; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }
  const T& operator[](size_t i) const { return data()[i]; }
  // Checked as std::vector::at is, for tests that read an element they expect.
  const T& at(size_t i) const {
    if (i >= size()) throw std::out_of_range("ArenaList::at");
    return data()[i];
  }
  const T& front() const { return data()[0]; }
  const T& back() const { return data()[size() - 1]; }
  std::vector<T> vec() const { return std::vector<T>(begin(), end()); }

 private:
  const T* data() const { return reinterpret_cast<const T*>(word_ & kAddressMask); }
  // Room for n elements, with their count in front for a long list.
  static T* allocate(Arena& arena, size_t n) {
    if (n < kLongList) return static_cast<T*>(arena.allocate(n * sizeof(T), alignof(T)));
    char* block =
        static_cast<char*>(arena.allocate(kOffset + n * sizeof(T), std::max(alignof(T), alignof(size_t))));
    std::memcpy(block + kOffset - sizeof(size_t), &n, sizeof(size_t));
    return reinterpret_cast<T*>(block + kOffset);
  }
  // The word of the n elements at items. See Note [The count of a list in
  // the word that points at it].
  static uintptr_t word(const T* items, size_t n) {
    const auto address = reinterpret_cast<uintptr_t>(items);
    if ((address & ~kAddressMask) != 0) internal_error("ArenaList: an address wider than 48 bits");
    return address | static_cast<uintptr_t>(std::min(n, kLongList)) << kAddressBits;
  }

  uintptr_t word_ = 0;
};

// A new list in the arena of the items, each a copy that change(i, item)
// was given to change in place, asked for in order; the given list stays as
// it was for whoever still holds it.
template <class T, class F>
ArenaList<T> changed_copy(Arena& arena, const ArenaList<T>& items, F&& change) {
  return ArenaList<T>::build(arena, items.size(), [&](size_t i) {
    T item = items[i];
    change(i, item);
    return item;
  });
}

// The items with change applied to a copy of each, asked for in order;
// change says whether it changed its copy. The same list when none
// changes, otherwise a new one in the arena (see changed_copy).
template <class T, class F>
ArenaList<T> with_changed_items(Arena& arena, const ArenaList<T>& items, F&& change) {
  const size_t n = items.size();
  for (size_t i = 0; i < n; ++i) {
    T first_changed = items[i];
    if (!change(first_changed)) continue;
    return changed_copy(arena, items, [&](size_t j, T& item) {
      if (j == i)
        item = first_changed;
      else if (j > i)
        change(item);
    });
  }
  return items;
}

// ---------------------------------------------------------------------------
// Positions

// Note [Names in positions]
// Every definition, alternative and local expression carries a position, so
// positions are copied millions of times per module. Their names are
// IdentNames: the file name made once per module in the module's arena, the
// function name the defining identifier's own. A position therefore lives no
// longer than the arena of the nodes that hold it, exactly as the
// identifiers in those nodes do.
//
// Note [A position in two words]
// A position is one of four kinds: a line of a function (FunPos: file, line,
// function name), a line of a file (LinePos), a predefined definition's
// origin (PreDefPos) or none (NoPos). Held as a variant of the four records
// it took four words, and positions sit in nearly every parsed and checked
// record. It is two words instead: one pointer and the line, with the kind
// in the spare bytes beside the line. The pointer is the file name's
// characters for a LinePos, an arena-made Ident for a PreDefPos and, for a
// FunPos, an arena-made PositionOrigin holding the file and function names.
// An origin is made once per definition (the parser shares it between the
// alternatives of one function) and every copy of the position shares it,
// so a FunPos costs its two words plus a share of one origin. The line is
// the scanner's own 32-bit counter, kept whole.
//
// FunPos, LinePos, PreDefPos and NoPos stay the records a position is made
// from and read as: fun_pos(), line_pos() and predef_pos() give the record
// back by value when the position is of that kind.
struct FunPos {
  IdentName file_name;
  int32_t line = 0;
  IdentName fun_name;
};
struct LinePos {
  IdentName file_name;
  int32_t line = 0;
};
// A predefined definition's origin; the identifier's name stands where the
// file name would.
struct PreDefPos {
  Ident ident;
};
struct NoPos {};

// The names of a FunPos, shared by the positions of one definition. See
// Note [A position in two words].
struct PositionOrigin {
  IdentName po_file_name;
  IdentName po_fun_name;
};

class Position {
 public:
  enum class Kind : uint8_t { FunPos, LinePos, PreDefPos, NoPos };

  Position() = default;
  Position(NoPos) {}  // NOLINT(google-explicit-constructor)
  Position(const LinePos& p)  // NOLINT(google-explicit-constructor)
      : ref_(p.file_name.data()), line_(p.line), kind_(Kind::LinePos) {}
  // A FunPos makes its origin in the arena; positions of the same function
  // share one origin through the constructor below.
  Position(Arena& arena, const FunPos& p)
      : Position(arena.make<PositionOrigin>(PositionOrigin{p.file_name, p.fun_name}), p.line) {}
  Position(const PositionOrigin* origin, int32_t line) : ref_(origin), line_(line), kind_(Kind::FunPos) {}
  Position(Arena& arena, const PreDefPos& p) : ref_(arena.make<Ident>(p.ident)), kind_(Kind::PreDefPos) {}

  Kind kind() const { return kind_; }
  bool is_no_pos() const { return kind_ == Kind::NoPos; }
  std::optional<FunPos> fun_pos() const {
    if (kind_ != Kind::FunPos) return std::nullopt;
    const auto* origin = static_cast<const PositionOrigin*>(ref_);
    return FunPos{origin->po_file_name, line_, origin->po_fun_name};
  }
  std::optional<LinePos> line_pos() const {
    if (kind_ != Kind::LinePos) return std::nullopt;
    return LinePos{IdentName(static_cast<const char*>(ref_)), line_};
  }
  std::optional<PreDefPos> predef_pos() const {
    if (kind_ != Kind::PreDefPos) return std::nullopt;
    return PreDefPos{*static_cast<const Ident*>(ref_)};
  }
  // The origin of a FunPos, for another position in the same function;
  // null for the other kinds.
  const PositionOrigin* origin() const {
    return kind_ == Kind::FunPos ? static_cast<const PositionOrigin*>(ref_) : nullptr;
  }
  // The line of a FunPos or a LinePos, read without touching what the
  // position refers to.
  int32_t line() const { return line_; }

 private:
  const void* ref_ = nullptr;
  int32_t line_ = 0;
  Kind kind_ = Kind::NoPos;
};
// Positions sit in nearly every record; see Note [A position in two words].
static_assert(sizeof(Position) == 16 && std::is_trivially_copyable_v<Position>);

// The name of a position's kind, as a union's constructor is named.
std::string_view constructorName(const Position& pos);

// Note [The file of an error-context position]
// Every check of a definition pushes a position for its messages and pops
// it again, so a module pushes about as many positions as it has lines. A
// position names its file without holding a copy of the name: the name of
// a Position lives in an arena, which outlives the front end's error
// administration, and the other names are literals. A name made on the spot
// ("M" plus ".ovi") is kept by its maker for as long as the position is
// pushed, and is handed over explicitly; a temporary string does not
// convert, so it cannot be left behind by mistake.
class PositionFile {
 public:
  PositionFile() = default;
  PositionFile(IdentName name) : ref_(name.data()), size_(kName) {}  // NOLINT(google-explicit-constructor)
  template <size_t N>
  PositionFile(const char (&literal)[N]) : ref_(literal), size_(N - 1) {}  // NOLINT(google-explicit-constructor)
  // A name the caller keeps alive while the position is in use.
  explicit PositionFile(std::string_view kept) : ref_(kept.data()), size_(kept.size()) {}
  // The file of a function's positions. See Note [The file read when the
  // message is written].
  explicit PositionFile(const PositionOrigin& origin) : ref_(&origin), size_(kOrigin) {}

  std::string_view view() const {
    if (size_ == kName) return IdentName(static_cast<const char*>(ref_)).view();
    if (size_ == kOrigin) return static_cast<const PositionOrigin*>(ref_)->po_file_name.view();
    return std::string_view(static_cast<const char*>(ref_), size_);
  }

 private:
  // Sizes no text has: the reference is an arena name or an origin.
  static constexpr size_t kName = ~size_t{0};
  static constexpr size_t kOrigin = kName - 1;
  const void* ref_ = "";
  size_t size_ = 0;
};

// Note [The file read when the message is written]
// A pushed position is nearly always popped again without a message, and
// the records a position refers to (a function's origin, a name's length
// before its characters) were made by the parser long before and are far
// from anything the check reads at that moment: at 1,000,000 lines reading
// them on each push was a miss to main memory per definition, a tenth of
// the type definitions' analysis. So the file keeps the reference and reads
// the name only when a message is written. The arena that holds them lives
// as long as the position does (Note [The file of an error-context
// position]).

// An error-context position. See Note [The file of an error-context
// position].
struct IdentPos {
  Ident ip_ident;
  int32_t ip_line = -1;
  PositionFile ip_file;
};

IdentPos newPosition(Ident ident, const Position& pos);

// Operator priorities, as the scanner reads them and the definitions keep them.
enum class Assoc { LeftAssoc, RightAssoc, NoAssoc };

struct Prio {
  Assoc assoc = Assoc::NoAssoc;
  int32_t level = 9;  // 0 to 9
};
struct NoPrio {};

OVC_UNION_WITH_DEFAULT(Priority, NoPrio, Prio, NoPrio);

// A file name with the folder that holds it.
struct FileLocation {
  std::string file_name;
  std::string folder;
};

// Where module files are looked up: first the locations that fix the folder
// of one file, then the folders in order. "-P" fills the folders; each
// folder name ends in the path separator.
struct SearchPaths {
  std::vector<FileLocation> sp_locations;
  std::vector<std::string> sp_paths;
};

// ---------------------------------------------------------------------------
// References to definitions

namespace syntax_detail {
// The "not yet known" value of an object: -1 for an index, else the default.
template <class Object>
Object unknownObject() {
  if constexpr (std::is_integral_v<Object>) {
    return Object(-1);
  } else {
    return Object{};
  }
}
}  // namespace syntax_detail

// A reference to something in a given module; the object is most often a
// definition index, sometimes a DefinedSymbol or another record.
template <class Object>
struct Global {
  Object glob_object = syntax_detail::unknownObject<Object>();
  int32_t glob_module = -1;
};

// A definition index qualified by its module, both unboxed.
struct GlobalIndex {
  int32_t gi_module = -1;
  int32_t gi_index = -1;
};

// A named definition with its arity and index (-1 until known).
struct DefinedSymbol {
  Ident ds_ident;
  int32_t ds_arity = 0;
  int32_t ds_index = -1;
};

struct ComponentNrAndIndex {
  int32_t cai_component_nr = 0;
  int32_t cai_index = 0;

  OVC_FIELD_ALIAS(cni_component, cai_component_nr)
  OVC_FIELD_ALIAS(cni_index, cai_index)
};

// Which function or macro macro expansion means.
struct FunctionOrOviMacroIndex {
  int32_t index = 0;
};
struct OvdMacroIndex {
  int32_t module = 0;
  int32_t index = 0;
};
OVC_UNION(FunctionOrMacroIndex, FunctionOrOviMacroIndex, OvdMacroIndex);

// ---------------------------------------------------------------------------
// Declared here, defined by later stages

// The nodes of the large recursive families, which earlier stages and the
// layers below the phases (the hash table's name spaces) refer to by pointer.
struct Type;
struct ParsedExpr;
struct ParsedDefinition;
struct Expression;

// What the heap cells hold. A default-made handle names the null cell of its
// content's type, which needs that type complete: see Note [Order of the
// definitions] in syntax.h.
struct VarInfo;
struct ExprInfo;
struct TypeVarInfo;
struct AttrVarInfo;
struct KindInfo;
struct GenericInfo;
struct FunctionInfo;

using VarInfoPtr = Ptr<VarInfo>;
using ExprInfoPtr = Ptr<ExprInfo>;
using TypeVarInfoPtr = Ptr<TypeVarInfo>;
using AttrVarInfoPtr = Ptr<AttrVarInfo>;
using KindInfoPtr = Ptr<KindInfo>;
using GenericInfoPtr = Ptr<GenericInfo>;
using FunctionInfoPtr = Ptr<FunctionInfo>;

}  // namespace ovc
