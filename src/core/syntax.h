#pragma once
// The program representation at every stage of the front end.
//
// Note [How the program representation is held]
// Records are structs with public fields in their declared order. A union
// whose constructors carry data is a std::variant of one struct per
// constructor, named as the constructor; the variant is wrapped in a struct of
// the union's own name that inherits from it, so that it can be declared
// before it is defined and so that std::visit and std::get_if work on it
// directly. The alternatives stand in declaration order: index() is the
// constructor's place, which is what comparison and ordering use. A
// constructor that holds a single record inherits from that record, so the
// record's fields are read directly from the constructor. The unions are made
// by one macro (see Note [One macro per union]).
//
// Positional arguments of constructors get short names of their role (the
// constructor's type says whose they are); record fields keep their prefixes.
//
// The large recursive families (Type, ParsedExpr, Expression and the parsed
// definitions) are built in an Arena and referred to by `const T*`; the arena
// belongs to whatever lives as long as the data. Everything else is a value.
// Where a small union refers to itself (a kind inside a kind, an entry inside
// an entry), it does so through Shared<T>, an immutable shared value.
//
// Mutable per-node information lives in heap cells (Heap.h); nodes hold the
// handles.
//
// Note [Order of the definitions]
// A default-made Ptr<T> names T's null cell, which needs T complete. So a
// union whose first constructor holds a handle, or an identifier, can only be
// defined once the cell contents are: the symbol-table entries come right
// after the attributes, and each heap's contents before the first union that
// starts with one of its handles.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/Heap.h"
#include "core/containers.h"
#include "core/general.h"
#include "core/typeproperties.h"
#include "platform/file.h"

namespace ovc {

// ---------------------------------------------------------------------------
// Building blocks

// An immutable value held by a shared pointer: copying it copies the pointer.
// Because the value never changes, a Shared<T> behaves as a T held by value.
template <class T>
class Shared {
 public:
  // Deliberately not a template: the value's type may still be incomplete
  // where a Shared<T> member is declared, and conversions to T are asked for
  // by name (Shared<STE_Kind>(STE_Kind(STE_Type{}))).
  Shared(const T& value) : p_(std::make_shared<const T>(value)) {}
  Shared(T&& value) : p_(std::make_shared<const T>(std::move(value))) {}

  const T& operator*() const { return *p_; }
  const T* operator->() const { return p_.get(); }
  const T& get() const { return *p_; }

 private:
  std::shared_ptr<const T> p_;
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
// [How the program representation is held]) with its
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
// [Order of the definitions]).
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

// What an identifier denotes: defined with the symbol-table entries.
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
  std::string_view view() const { return std::string_view(chars_, size()); }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }

  friend bool operator==(IdentName a, std::string_view b) { return a.view() == b; }

 private:
  friend class Arena;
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
      addFinalizer(object, [](void* o) { static_cast<T*>(o)->~T(); });
    }
    return object;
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
  // or the null cell. The second is defined with the symbol-table entries:
  // naming the null cell needs them.
  Ident ident(std::string_view text, SymbolPtr cell);
  Ident ident(std::string_view text);

  // Raw storage; used by make and name. Inline: the parser makes a node for
  // nearly every token, and the room left in the current chunk nearly
  // always suffices.
  void* allocate(size_t size, size_t align) {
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

 private:
  struct Chunk {
    Chunk* next;
    size_t size;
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
  void steal(Arena& other);
  void release();

  Chunk* chunks_ = nullptr;
  char* cursor_ = nullptr;
  char* limit_ = nullptr;
  FinalizerBlock* finalizers_ = nullptr;
  size_t used_ = 0;
};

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
// The count is kept in the arena in front of the elements, as an IdentName
// keeps its length, so that a list is one pointer in the node that holds it
// (null for an empty list): nodes hold lists by the million (arguments,
// node definitions, local definitions), and a second word each would make
// every right-hand side larger (see Note [Compact right-hand sides]).
template <class T>
class ArenaList {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
  // Where the elements start in their block: the count fits in front of
  // them and they keep their alignment.
  static constexpr size_t kOffset = (sizeof(size_t) + alignof(T) - 1) / alignof(T) * alignof(T);

 public:
  ArenaList() = default;
  ArenaList(Arena& arena, const std::vector<T>& items) : ArenaList(arena, items.data(), items.size()) {}
  // The n elements from first on, as from a list being built elsewhere.
  ArenaList(Arena& arena, const T* first, size_t n) {
    if (n == 0) return;
    char* block =
        static_cast<char*>(arena.allocate(kOffset + n * sizeof(T), std::max(alignof(T), alignof(size_t))));
    std::memcpy(block + kOffset - sizeof(size_t), &n, sizeof(size_t));
    std::memcpy(static_cast<void*>(block + kOffset), first, n * sizeof(T));
    data_ = reinterpret_cast<const T*>(block + kOffset);
  }

  size_t size() const {
    if (data_ == nullptr) return 0;
    size_t n;
    std::memcpy(&n, reinterpret_cast<const char*>(data_) - sizeof(size_t), sizeof(size_t));
    return n;
  }
  bool empty() const { return data_ == nullptr; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size(); }
  const T& operator[](size_t i) const { return data_[i]; }
  const T& front() const { return data_[0]; }
  const T& back() const { return data_[size() - 1]; }
  std::vector<T> vec() const { return std::vector<T>(begin(), end()); }

 private:
  const T* data_ = nullptr;
};

// ---------------------------------------------------------------------------
// Positions

// Note [Names in positions]
// Every definition, alternative and local expression carries a position, so
// positions are copied millions of times per module. Their names are
// IdentNames: the file name made once per module in the module's arena, the
// function name the defining identifier's own. A position therefore lives no
// longer than the arena of the nodes that hold it, exactly as the
// identifiers in those nodes do.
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

OVC_UNION_WITH_DEFAULT(Position, NoPos, FunPos, LinePos, PreDefPos, NoPos);

// An error-context position.
struct IdentPos {
  Ident ip_ident;
  int32_t ip_line = -1;
  std::string ip_file;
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
// definitions].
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

// ---------------------------------------------------------------------------
// Type variables, attribute variables and attributes

struct TypeVar {
  Ident tv_name;
  TypeVarInfoPtr tv_info_ptr;
};

struct AttributeVar {
  Ident av_name;
  AttrVarInfoPtr av_info_ptr;
};

struct TypeAttribute;

struct TA_Unique {};
struct TA_Multi {};
struct TA_Var : AttributeVar {};
struct TA_RootVar {
  AttributeVar var;
};
struct TA_TempVar {
  int32_t number = 0;
};
struct TA_Anonymous {};
struct TA_None {};
struct TA_List {
  int32_t number = 0;
  Shared<TypeAttribute> attribute;
};
struct TA_Locked {
  Shared<TypeAttribute> attribute;
};
struct TA_MultiOfPropagatingConsVar {};
struct TA_PA_BUG {};

OVC_UNION_WITH_DEFAULT(TypeAttribute, TA_None, TA_Unique, TA_Multi, TA_Var, TA_RootVar, TA_TempVar,
                       TA_Anonymous, TA_None, TA_List, TA_Locked, TA_MultiOfPropagatingConsVar, TA_PA_BUG);

// ---------------------------------------------------------------------------
// Symbol-table entries

template <class Defs>
struct Module;
template <class Instance>
struct CollectedDefinitions;
struct ClassInstance;
template <class Rhs>
struct TypeDef;
struct TypeRhs;
struct ConsDef;
struct SelectorDef;
struct STE_Kind;
struct Declaration;

// The module as module checking keeps it while it checks it: collected, with
// its instances converted.
using PreparedModule = Module<CollectedDefinitions<ClassInstance>>;
using CheckedTypeDef = TypeDef<TypeRhs>;

// The module as definition collection delivers it, with its instances as
// collected; declared here for the layers below the phases, which name it
// before the definitions are known (the predefined module is one).
template <class Member>
struct ParsedInstance;
struct FunDef;
using CollectedInstance = ParsedInstance<FunDef>;
using ScannedModule = Module<CollectedDefinitions<CollectedInstance>>;

// The elements of the call lists are the functions that have recorded a call
// of the symbol (function body checking puts them in front).
struct STE_FunctionOrMacro {
  std::vector<FunctionOrMacroIndex> calls;
};
struct STE_OvdMacroOrLocalMacroFunction {
  std::vector<FunctionOrMacroIndex> calls;
};
struct STE_Type {};
struct STE_Constructor {};
struct STE_Selector {
  std::vector<Global<int32_t>> selectors;
};
// A record field; the identifier is the field's selector.
struct STE_Field {
  Ident selector;
};
struct STE_Class {};
struct STE_Member {};
struct STE_Generic {};
struct STE_GenericCase {};
// An instance; the identifier is its class's.
struct STE_Instance {
  Ident class_ident;
};
struct STE_Variable {
  VarInfoPtr var_info;
};
struct STE_TypeVariable {
  TypeVarInfoPtr type_var_info;
};
struct STE_TypeAttribute {
  AttrVarInfoPtr attr_var_info;
};
// Held through one pointer: see Note [Entry kinds held through one pointer].
struct STE_BoundTypeVariableFields {
  int32_t btv_occurrences = 0;
  TypeAttribute btv_attr;
  TypeVarInfoPtr btv_var_cell;
};
struct STE_BoundTypeVariable {
  Shared<STE_BoundTypeVariableFields> fields;
};
struct STE_Imported {
  Shared<STE_Kind> kind;
  int32_t module = -1;
};
struct STE_OvdFunction {};
struct STE_Module {
  Shared<PreparedModule> module;
};
struct STE_ClosedModule {};
struct STE_Empty {};
struct STE_DictType {
  Shared<CheckedTypeDef> type_def;
};
struct STE_DictCons {
  Shared<ConsDef> cons_def;
};
struct STE_DictField {
  Shared<SelectorDef> selector_def;
};
struct STE_Called {
  std::vector<FunctionOrMacroIndex> calls;
};
struct STE_ExplImpSymbol {
  int32_t number = 0;
};
// Held through one pointer: see Note [Entry kinds held through one pointer].
struct STE_ExplImpComponentNrsFields {
  std::vector<ComponentNrAndIndex> component_nrs;
  std::vector<Declaration> declarations;
};
struct STE_ExplImpComponentNrs {
  Shared<STE_ExplImpComponentNrsFields> fields;
};
struct STE_BelongingSymbol {
  int32_t number = 0;
};
// An imported type marked as used: the module number and the kind it
// replaces, which is written back afterwards.
struct STE_UsedType {
  int32_t module = -1;
  Shared<STE_Kind> replaced_kind;
};
struct STE_BelongingSymbolExported {};
struct STE_BelongingSymbolForExportedSymbol {};

// The kinds of a symbol-table entry, in declaration order (comparison and
// ordering use this order).
OVC_UNION_WITH_DEFAULT(STE_Kind, STE_Empty, STE_FunctionOrMacro, STE_OvdMacroOrLocalMacroFunction, STE_Type,
                       STE_Constructor, STE_Selector, STE_Field, STE_Class, STE_Member, STE_Generic,
                       STE_GenericCase, STE_Instance, STE_Variable, STE_TypeVariable, STE_TypeAttribute,
                       STE_BoundTypeVariable, STE_Imported, STE_OvdFunction, STE_Module, STE_ClosedModule,
                       STE_Empty, STE_DictType, STE_DictCons, STE_DictField, STE_Called, STE_ExplImpSymbol,
                       STE_ExplImpComponentNrs, STE_BelongingSymbol, STE_UsedType,
                       STE_BelongingSymbolExported, STE_BelongingSymbolForExportedSymbol);
using STE_KindBase = STE_Kind::Base;
inline constexpr const auto& ste_kind_names = constructor_names<STE_Kind>;

// Note [The entry an entry hides]
// Entering a name into a scope builds a new entry whose ste_previous is the
// identifier's current entry, kept whole, and writes it into id_info; leaving
// the scope writes ste_previous back. The previous entry is shared, not
// copied, so entering is one allocation whatever the entry holds. The empty
// entry has no previous entry at all: reading it is an internal inconsistency.
class PreviousEntry {
 public:
  // No previous entry: the one of the empty entry.
  PreviousEntry() = default;
  PreviousEntry(SymbolTableEntry entry);

  // The entry this one hides; stops with "empty SymbolTableEntry" when there
  // is none.
  const SymbolTableEntry& operator*() const;
  const SymbolTableEntry* operator->() const { return &**this; }
  bool present() const { return p_ != nullptr; }

 private:
  std::shared_ptr<const SymbolTableEntry> p_;
};

// What an identifier currently denotes while one module is being checked.
// See Note [The entry an entry hides].
struct SymbolTableEntry {
  STE_Kind ste_kind;
  int32_t ste_index = -1;
  int32_t ste_def_level = -1;
  PreviousEntry ste_previous;
};

// Note [Entry kinds held through one pointer]
// Every name a module reads gets a cell with an entry, so a module of some
// hundred thousand names keeps as many entries. Two kinds, a bound type
// variable and the component numbers of an explicit import, have fields
// that would make every entry larger by half; they keep them in a record of
// their own behind a Shared pointer, as STE_Imported keeps the kind it
// replaces. Their fields are read through it (btv.fields->btv_occurrences)
// and changed by writing a new kind. With the pointer, a cell is 64 bytes.
static_assert(sizeof(STE_Kind) <= 32 && sizeof(SymbolTableEntry) <= 56);

// One symbol a module declares.
struct DeclarationRecord {
  Ident decl_ident;
  Position decl_pos;
  STE_Kind decl_kind;
  int32_t decl_index = -1;

  OVC_FIELD_ALIAS(decl_symbol, decl_ident)
  OVC_FIELD_ALIAS(decl_position, decl_pos)
  OVC_FIELD_ALIAS(decl_ste_kind, decl_kind)
};
struct Declaration : DeclarationRecord {};

inline PreviousEntry::PreviousEntry(SymbolTableEntry entry)
    : p_(std::make_shared<const SymbolTableEntry>(std::move(entry))) {}

inline const SymbolTableEntry& PreviousEntry::operator*() const {
  if (p_ == nullptr) internal_error("empty SymbolTableEntry");
  return *p_;
}

inline Ident Arena::ident(std::string_view text) { return ident(text, SymbolPtr()); }

struct BoxedSymbolTableEntry {
  SymbolTableEntry boxed_symbol_table_entry;
};

// The empty symbol-table entry: STE_Empty, index -1, level -1, and no entry
// behind it. Every call gives the same value.
inline BoxedSymbolTableEntry EmptySymbolTableEntryCAF() {
  return BoxedSymbolTableEntry{SymbolTableEntry{STE_Empty{}, -1, -1, PreviousEntry()}};
}

// ---------------------------------------------------------------------------
// Types, kinds and contexts

struct ATypeVar {
  TypeAttribute atv_attribute;
  TypeVar atv_variable;
};

// A type with its uniqueness attribute. at_type always names a node.
struct AType {
  TypeAttribute at_attribute;
  const Type* at_type = nullptr;
};

// Properties of a type constructor for uniqueness typing: its sign
// classification, its propagation bits (bit i: the uniqueness of argument i
// propagates to the application) and whether it is coercible.
struct TypeSymbProperties {
  SignClassification tsp_sign;
  int32_t tsp_int = 0;
  bool tsp_flag = true;

  OVC_FIELD_ALIAS(tsp_propagation, tsp_int)
  OVC_FIELD_ALIAS(tsp_coercible, tsp_flag)
};

// A type constructor used in a type. A default-made one is the template
// newTypeSymbIdentCAF.
struct TypeSymbIdent {
  Ident type_ident;
  int32_t type_arity = 0;
  Global<int32_t> type_index;
  TypeSymbProperties type_prop;
};

// The shared template from which type-constructor references are made by
// replacing type_ident and type_arity: the name "" with the null cell,
// arity 0, index {-1, -1}, properties {{0, 0}, 0, True}.
TypeSymbIdent newTypeSymbIdentCAF();

// The built-in types.
struct BT_Int {};
struct BT_Char {};
struct BT_Real {};
struct BT_Bool {};
struct BT_Dynamic {};
struct BT_File {};
struct BT_World {};
// The type term of a string denotation (a TA).
struct BT_String {
  const Type* type = nullptr;
};
OVC_UNION(BasicType, BT_Int, BT_Char, BT_Real, BT_Bool, BT_Dynamic, BT_File, BT_World, BT_String);

// The variable at the head of a :@: application.
struct CV : TypeVar {};
struct TempCV {
  int32_t number = 0;
};
struct TempQCV {
  int32_t number = 0;
};
OVC_UNION(ConsVariable, CV, TempCV, TempQCV);

// The type terms; see Type below for their order and names.
struct TA {
  TypeSymbIdent type_symb;
  std::vector<AType> type_args;
};
struct TAS {
  TypeSymbIdent type_symb;
  std::vector<AType> type_args;
  StrictnessList type_strictness;
};
// "-->": a function type.
struct TFun {
  AType arg_type;
  AType res_type;
};
struct TArrow {};
struct TArrow1 : AType {};
// ":@:": a type variable applied to arguments.
struct TConsVarApp {
  ConsVariable cons_var;
  std::vector<AType> type_args;
};
struct TB {
  BasicType basic_type;
};
// A universally quantified type: the variables, then the body.
struct TFA {
  std::vector<ATypeVar> vars;
  const Type* type = nullptr;
};
struct GTV : TypeVar {};
struct TV : TypeVar {};
struct TempV {
  int32_t number = 0;
};
struct TQV {
  TypeVar var;
};
struct TempQV {
  int32_t number = 0;
};
struct TLifted : TypeVar {};
struct TE {};

// The type terms, in declaration order (comparison and ordering use this
// order). Two constructors are operators in the language's definition, and
// named so: TFun is "-->" (a function type) and TConsVarApp is ":@:" (a type
// variable applied to arguments). A default-made type is TE.
OVC_UNION_WITH_DEFAULT(Type, TE, TA, TAS, TFun OVC_TEXT("-->"), TArrow, TArrow1, TConsVarApp OVC_TEXT(":@:"),
                       TB, TFA, GTV, TV, TempV, TQV, TempQV, TLifted, TE);
using TypeBase = Type::Base;
inline constexpr const auto& type_kind_names = constructor_names<Type>;

// The number of an attribute in the attribute coercions: TA_Unique 0,
// TA_Multi and TA_None 1, TA_TempVar n n. TA_PA_BUG stops with
// "toInt TA_PA_BUG"; any other attribute has no number and stops too.
int32_t toInt(const TypeAttribute& attribute);

// One inequality between two attribute variables of a type.
struct AttrInequality {
  AttributeVar ai_demanded;
  AttributeVar ai_offered;

  OVC_FIELD_ALIAS(ai_bound, ai_offered)
};

// A kind while kinds are inferred.
struct KindInfo;
struct KI_Var {
  KindInfoPtr info;
};
struct KI_Arrow {
  Shared<KindInfo> arg;
  Shared<KindInfo> res;
};
struct KI_Const {};
struct KI_VarBind {
  KindInfoPtr info;
};
struct KI_NormVar {
  int32_t number = 0;
};
OVC_UNION_WITH_DEFAULT(KindInfo, KI_Const, KI_Var, KI_Arrow, KI_Const, KI_VarBind, KI_NormVar);
using KindHeap = Heap<KindInfo>;

// A set of attribute-variable numbers as type inference keeps its coercions:
// a search tree without duplicates, or one of the markers that stand for the
// whole set of an attribute that is fixed unique, fixed non-unique or
// existential. The operations on it belong to type inference and type
// support.
struct CoercionTree;
struct CT_Node {
  int32_t key = 0;
  Shared<CoercionTree> left;
  Shared<CoercionTree> right;
};
struct CT_Empty {};
struct CT_Unique {};
struct CT_NonUnique {};
struct CT_Existential {};
OVC_UNION_WITH_DEFAULT(CoercionTree, CT_Empty, CT_Node, CT_Empty, CT_Unique, CT_NonUnique, CT_Existential);

// Kinds.
struct Kind;
struct KindVar {
  KindInfoPtr info;
};
struct KindConst {};
// k1 -> ... -> kn -> *: the argument kinds; the result is always a type.
struct KindArrow {
  std::vector<Kind> args;
};
struct KindCycle {};
struct KindError {};
OVC_UNION_WITH_DEFAULT(Kind, KindError, KindVar, KindConst, KindArrow, KindCycle, KindError);


// A generic function used as a constraint: the generic, the kind at which it
// is used, the class that stands for it at that kind, and the dictionary.
struct GenericTypeContext {
  Global<DefinedSymbol> gtc_generic;
  Kind gtc_kind;
  Global<DefinedSymbol> gtc_class;
  Global<DefinedSymbol> gtc_extra;

  OVC_FIELD_ALIAS(gtc_generic_symbol, gtc_generic)
  OVC_FIELD_ALIAS(gtc_generic_kind, gtc_kind)
  OVC_FIELD_ALIAS(gtc_class_symbol, gtc_class)
  OVC_FIELD_ALIAS(gtc_dictionary, gtc_extra)
};

struct TCClass : Global<DefinedSymbol> {};
struct TCGeneric : GenericTypeContext {};
OVC_UNION(TypeContextClass, TCClass, TCGeneric);

// One class constraint: the class, its arguments, and the cell of the
// dictionary variable that will pass the instance.
struct TypeContext {
  TypeContextClass tc_class;
  std::vector<const Type*> tc_types;
  VarInfoPtr tc_var;

  OVC_FIELD_ALIAS(tc_arg_types, tc_types)
  OVC_FIELD_ALIAS(tc_dict_var, tc_var)
};

// The type of a function, constructor, selector or class member.
struct SymbolType {
  std::vector<TypeVar> st_vars;
  std::vector<AType> st_args;
  StrictnessList st_args_strictness;
  int32_t st_arity = 0;
  AType st_result;
  std::vector<TypeContext> st_context;
  std::vector<AttributeVar> st_attr_vars;
  std::vector<AttrInequality> st_attr_env;

  OVC_FIELD_ALIAS(st_attr_inequalities, st_attr_env)
};

// Specialisation information of a function type, class member or instance.
// A substitution binds types to type variables.
using TypeSubstitution = std::vector<Bind<const Type*, TypeVar>>;

// A checked specialisation: the specialised function (its number and module),
// and the types of the contexts, the type variables and the attribute
// variables of the substituted type.
struct Special {
  Global<int32_t> spec_index;
  std::vector<std::vector<const Type*>> spec_types;
  std::vector<TypeVar> spec_vars;
  std::vector<AttributeVar> spec_attrs;
};

// One substitution of an instance's specialisation: the bindings of the class
// variables, and the instance's context, type variables and attribute
// variables under it.
struct SpecialSubstitution {
  TypeSubstitution ss_environ;
  std::vector<TypeContext> ss_context;
  std::vector<TypeVar> ss_vars;
  std::vector<AttributeVar> ss_attrs;
};

struct SP_ParsedSubstitutions {
  std::vector<TypeSubstitution> substitutions;
};
struct SP_Substitutions {
  std::vector<SpecialSubstitution> substitutions;
};
struct SP_ContextTypes {
  std::vector<Special> specials;
};
struct SP_FunIndex {
  int32_t index = 0;
};
struct SP_TypeOffset {
  int32_t offset = 0;
};
struct SP_None {};
OVC_UNION_WITH_DEFAULT(Specials, SP_None, SP_ParsedSubstitutions, SP_Substitutions, SP_ContextTypes,
                       SP_FunIndex, SP_TypeOffset, SP_None);

// The type written in a dynamic. dt_checked_vars, the global type
// variables (those of the type not quantified in it), is empty when parsed.
struct DynamicType {
  std::vector<ATypeVar> dt_quantified_vars;
  std::vector<TypeVar> dt_checked_vars;
  AType dt_type;

  OVC_FIELD_ALIAS(dt_circumflexed_vars, dt_checked_vars)
  OVC_FIELD_ALIAS(dt_global_vars, dt_checked_vars)
};

// ---------------------------------------------------------------------------
// Variables and applied symbols


// One use of a variable.
struct BoundVar {
  Ident var_ident;
  VarInfoPtr var_info_ptr;
  ExprInfoPtr var_expr_ptr;
};

// A variable in defining position.
struct FreeVar {
  int32_t fv_def_level = -1;
  Ident fv_name;
  VarInfoPtr fv_info_ptr;
  int32_t fv_count = 0;

  OVC_FIELD_ALIAS(fv_level, fv_def_level)
  OVC_FIELD_ALIAS(fv_use_count, fv_count)
};

// What an applied symbol is.
struct SK_Unknown {};
struct SK_Function {
  Global<int32_t> global;
};
struct SK_OviMacro {
  int32_t index = -1;
};
struct SK_LocalMacroFunction {
  int32_t index = -1;
};
struct SK_OvdMacro {
  Global<int32_t> global;
};
struct SK_LocalOvdMacroFunction {
  Global<int32_t> global;
};
// A class member applied before overloading is resolved.
struct SK_OverloadedFunction {
  Global<int32_t> global;
};
// A function generated by fusion: its cell in fusion's function heap and its
// index (-1 while it has none).
struct SK_GeneratedFunction {
  FunctionInfoPtr fun_ptr;
  int32_t index = -1;
};
struct SK_Constructor {
  Global<int32_t> global;
};
struct SK_Generic {
  Global<int32_t> global;
  Kind kind;
};
struct SK_TypeCode {};
OVC_UNION(SymbKind, SK_Unknown, SK_Function, SK_OviMacro, SK_LocalMacroFunction, SK_OvdMacro,
          SK_LocalOvdMacroFunction, SK_OverloadedFunction, SK_GeneratedFunction, SK_Constructor, SK_Generic,
          SK_TypeCode);

// The symbol of an application or of a constant.
struct SymbIdent {
  Ident symb_name;
  SymbKind symb_kind;
};

// ---------------------------------------------------------------------------
// Selections and type codes

// One field of a record type: its name, the identifier that stands for the
// field's value where a field is written without one, and the index of the
// field's SelectorDef.
struct FieldSymbol {
  Ident fs_name;
  Ident fs_extra;
  int32_t fs_index = -1;

  OVC_FIELD_ALIAS(fs_field_var, fs_extra)
  OVC_FIELD_ALIAS(fs_value_ident, fs_extra)
  OVC_FIELD_ALIAS(fs_variable, fs_extra)
};

struct Selection;
// A record field: the field selector and the field's number.
struct RecordSelection {
  Global<DefinedSymbol> selector;
  int32_t field_number = 0;
};
// An array element: the function that selects it, the cell for its
// overloading, and the index.
struct ArraySelection {
  Global<DefinedSymbol> selector;
  ExprInfoPtr info_ptr;
  const Expression* index = nullptr;
};
// An element selected through a class dictionary: the dictionary variable,
// the path into it, the cell, and the index.
struct DictionarySelection {
  BoundVar dictionary;
  std::vector<Selection> selections;
  ExprInfoPtr info_ptr;
  const Expression* index = nullptr;
};
OVC_UNION(Selection, RecordSelection, ArraySelection, DictionarySelection);

// The global constructor of a type code. The Bool of GTT_Constructor is
// False when overloading makes it and True when type inference does.
struct GTT_Basic {
  BasicType basic_type;
};
struct GTT_Constructor {
  SymbIdent symb;
  bool flag = false;
};
struct GTT_PredefTypeConstructor : Global<int32_t> {};
struct GTT_Function {};
OVC_UNION(TypeCodeConstructor, GTT_Basic, GTT_Constructor, GTT_PredefTypeConstructor, GTT_Function);

// The code that stands for a type at run time.
struct TypeCodeExpression;
struct TCE_Empty {};
struct TCE_Var {
  VarInfoPtr var;
};
struct TCE_TypeTerm {
  VarInfoPtr var;
};
struct TCE_Constructor {
  int32_t index = 0;
  TypeCodeConstructor constructor;
  std::vector<TypeCodeExpression> args;
};
struct TCE_App {
  Shared<TypeCodeExpression> fun;
  Shared<TypeCodeExpression> arg;
};
struct TCE_Selector {
  std::vector<Selection> selections;
  VarInfoPtr var;
};
struct TCE_UniType {
  std::vector<VarInfoPtr> vars;
  Shared<TypeCodeExpression> body;
};
OVC_UNION(TypeCodeExpression, TCE_Empty, TCE_Var, TCE_TypeTerm, TCE_Constructor, TCE_App, TCE_Selector,
          TCE_UniType);

// ---------------------------------------------------------------------------
// Type-variable and attribute-variable information

struct TVI_Empty {};
// The variable is bound to this type.
struct TVI_Type {
  const Type* type = nullptr;
};
// The variable corresponds to the variable with this cell.
struct TVI_TypeVar {
  TypeVarInfoPtr var;
};
// A traversal with number n treats the variable as new unless its cell holds
// TVI_Forward n.
struct TVI_Forward {
  int32_t number = 0;
};
struct TVI_TypeKind {
  KindInfoPtr kind;
};
// During sign classification: the argument position, its sign, and what the
// cell held before.
struct TVI_SignClass {
  int32_t position = 0;
  SignClassification sign;
  Shared<TypeVarInfo> previous;
};
// During propagation classification: the argument position, the propagation
// bits, and what the cell held before.
struct TVI_PropClass {
  int32_t position = 0;
  int32_t prop = 0;
  Shared<TypeVarInfo> previous;
};
struct TVI_AttrAndRefCount {
  TypeAttribute attribute;
  int32_t count = 0;
};
struct TVI_CorrespondenceNumber {
  int32_t number = 0;
};
struct TVI_AType {
  AType type;
};
struct TVI_Used {};
struct TVI_TypeCode {
  TypeCodeExpression code;
};
struct TVI_CPSLocalTypeVar {
  int32_t number = 0;
};
struct TVI_Kinds {
  std::vector<Kind> kinds;
};
struct TVI_Kind {
  Kind kind;
};
// The variable's number in the type-information file.
struct TVI_Normalized {
  int32_t number = 0;
};
struct TVI_Expr {
  const Expression* expr = nullptr;
};

// The information in a type variable's cell, in declaration order.
OVC_UNION(TypeVarInfo, TVI_Empty, TVI_Type, TVI_TypeVar, TVI_Forward, TVI_TypeKind, TVI_SignClass,
          TVI_PropClass, TVI_AttrAndRefCount, TVI_CorrespondenceNumber, TVI_AType, TVI_Used, TVI_TypeCode,
          TVI_CPSLocalTypeVar, TVI_Kinds, TVI_Kind, TVI_Normalized, TVI_Expr);
using TypeVarInfoBase = TypeVarInfo::Base;
inline constexpr const auto& type_var_info_kind_names = constructor_names<TypeVarInfo>;

struct AVI_Empty {};
struct AVI_Attr {
  TypeAttribute attribute;
};
struct AVI_AttrVar {
  AttrVarInfoPtr var;
};
struct AVI_Forward {
  int32_t number = 0;
};
struct AVI_CorrespondenceNumber {
  int32_t number = 0;
};
struct AVI_Used {};
struct AVI_Count {
  int32_t count = 0;
};
struct AVI_SequenceNumber {
  int32_t number = 0;
};
struct AVI_Collected {};
OVC_UNION(AttrVarInfo, AVI_Empty, AVI_Attr, AVI_AttrVar, AVI_Forward, AVI_CorrespondenceNumber, AVI_Used,
          AVI_Count, AVI_SequenceNumber, AVI_Collected);

using TypeVarHeap = Heap<TypeVarInfo>;
using AttrVarHeap = Heap<AttrVarInfo>;

// The two heaps of type information.
struct TypeHeaps {
  TypeVarHeap th_vars;
  AttrVarHeap th_attrs;
};

// ---------------------------------------------------------------------------
// Literal values

// Integers, characters, reals and strings keep the text of their denotation;
// only BVInt and BVB hold a value.
struct BVI {
  std::string text;
};
struct BVInt {
  int32_t value = 0;
};
struct BVC {
  std::string text;
};
struct BVB {
  bool value = false;
};
struct BVR {
  std::string text;
};
struct BVS {
  std::string text;
};
OVC_UNION(BasicValue, BVI, BVInt, BVC, BVB, BVR, BVS);

// ---------------------------------------------------------------------------
// Argument patterns, while function body checking works on them and as the
// code generator is handed them

// The variable a pattern is bound to, when it has one: its name and cell.
using OptionalPatternVar = Optional<Bind<Ident, VarInfoPtr>>;

// APK_Constructor holds the constructor's type index; APK_Macro is True when
// the macro lies in the macro tables, False when in the module's functions.
struct APK_Constructor {
  int32_t type_index = -1;
};
struct APK_Macro {
  bool in_macro_tables = false;
};
OVC_UNION(ConstantPatternKind, APK_Constructor, APK_Macro);

struct CheckedPattern;
struct AP_Algebraic {
  Global<DefinedSymbol> constructor;
  int32_t type_index = -1;
  std::vector<CheckedPattern> args;
  OptionalPatternVar var;
};
struct AP_Variable {
  Ident ident;
  VarInfoPtr var_info;
  OptionalPatternVar var;
};
struct AP_Basic {
  BasicValue value;
  OptionalPatternVar var;
};
struct AP_Dynamic {
  Shared<CheckedPattern> pattern;
  DynamicType type;
  OptionalPatternVar var;
};
struct AP_Constant {
  ConstantPatternKind kind;
  Global<DefinedSymbol> constant;
  Priority priority;
};
struct AP_WildCard {
  OptionalPatternVar var;
};
struct AP_Empty {
  Ident ident;
};
OVC_UNION(CheckedPattern, AP_Algebraic, AP_Variable, AP_Basic, AP_Dynamic, AP_Constant, AP_WildCard,
          AP_Empty);

// Argument patterns handed to the code generator (back-end interface only).
struct FunctionPattern;
struct FP_Basic {
  BasicValue value;
  Optional<FreeVar> var;
};
struct FP_Algebraic {
  Global<DefinedSymbol> constructor;
  std::vector<FunctionPattern> args;
  Optional<FreeVar> var;
};
struct FP_Variable : FreeVar {};
// The type-pattern variables, the variable bound, the type code, and the
// variable of the whole pattern.
struct FP_Dynamic {
  std::vector<VarInfoPtr> type_pattern_vars;
  FreeVar var;
  TypeCodeExpression type_code;
  Optional<FreeVar> pattern_var;
};
struct FP_Empty {};
OVC_UNION(FunctionPattern, FP_Basic, FP_Algebraic, FP_Variable, FP_Dynamic, FP_Empty);

// ---------------------------------------------------------------------------
// Records of reference marking (type inference alone builds and reads them)

// A use through a field selection: the field's number and the occurrence
// cells of its non-unique and of its possibly unique uses.
struct SelectiveUse {
  int32_t sel_field = 0;
  std::vector<ExprInfoPtr> sel_shared_uses;
  std::vector<ExprInfoPtr> sel_unique_uses;
};

struct RC_Used {
  std::vector<ExprInfoPtr> rc_shared_uses;
  std::vector<SelectiveUse> rc_selections;
  std::vector<ExprInfoPtr> rc_unique_uses;
};
struct RC_Unused {};
OVC_UNION_WITH_DEFAULT(RefCount, RC_Unused, RC_Used, RC_Unused);

struct CountedFreeVar {
  FreeVar cv_var;
  bool cv_open_let = false;
  RefCount cv_count;
};

struct PatternVar {
  FreeVar pvar_var;
  int32_t pvar_arg_index = 0;
};

struct OccurrenceBinding;
struct OB_Empty {};
// A lazily bound let variable, and once its bound expression has been marked
// the counts collected from it and the let variables it used.
struct OB_OpenLet {
  FreeVar var;
  Optional<std::pair<std::vector<CountedFreeVar>, std::vector<FreeVar>>> marked;
};
// The binding the variable had when it was locked.
struct OB_LockedLet {
  Shared<OccurrenceBinding> previous;
};
OVC_UNION(OccurrenceBinding, OB_Empty, OB_OpenLet, OB_LockedLet);

struct Occurrence {
  RefCount occ_ref_count;
  OccurrenceBinding occ_bind;
  std::vector<std::vector<PatternVar>> occ_matched_vars;
  bool occ_observing = false;
  std::vector<RefCount> occ_saved_counts;

  OVC_FIELD_ALIAS(occ_count, occ_ref_count)
  OVC_FIELD_ALIAS(occ_binding, occ_bind)
};

// Where a uniqueness coercion was required, for the messages.
struct CP_Expression {
  const Expression* expr = nullptr;
};
struct CP_FunArg {
  Ident fun;
  int32_t arg_number = 0;
};
struct CP_LiftedFunArg {
  Ident fun;
  Ident var;
};
OVC_UNION(CoercionPosition, CP_Expression, CP_FunArg, CP_LiftedFunArg);

// ---------------------------------------------------------------------------
// Function bodies as the heap contents refer to them (the other body forms
// are with the function definitions)

struct TransformedBody {
  std::vector<FreeVar> tb_args;
  const Expression* tb_rhs = nullptr;
};

// ---------------------------------------------------------------------------
// What the variable heap holds

// Records that case conversion alone builds and reads; it defines them.
struct LetVarInfo;
struct LetExpressionInfo;
struct RefCountsInCase;
struct SplitsInCase;

struct VarTypeInfo;
struct VITI_Empty {};
struct VITI_Coercion {
  CoercionPosition position;
};
// The argument types a case on the variable recorded, and what was recorded
// before.
struct VITI_PatternType {
  std::vector<AType> types;
  Shared<VarTypeInfo> previous;
};
OVC_UNION(VarTypeInfo, VITI_Empty, VITI_Coercion, VITI_PatternType);

struct EVI_VarType : AType {};
OVC_UNION(ExtendedVarInfo, EVI_VarType);

// The type code that stands for a variable in the conversion of dynamics:
// the code of a quantified or ordinary type variable, or the run-time
// variable of a type-pattern variable.
struct TCI_TypeVar {
  const Expression* expr = nullptr;
};
struct TCI_TypePatternVar {
  const Expression* expr = nullptr;
};
OVC_UNION(TypeCodeInfo, TCI_TypeVar, TCI_TypePatternVar);

struct VI_Empty {};
struct VI_Type {
  AType type;
  VarTypeInfo type_info;
};
struct VI_FAType {
  std::vector<ATypeVar> vars;
  AType type;
  VarTypeInfo type_info;
};
struct VI_Occurrence : Occurrence {};
struct VI_UsedVar {
  Ident ident;
};
struct VI_Expression {
  const Expression* expr = nullptr;
};
struct VI_Variable {
  Ident ident;
  VarInfoPtr var;
};
struct VI_LiftedVariable {
  VarInfoPtr var;
};
struct VI_Count {
  int32_t count = 0;
  bool registered = false;
};
struct VI_AccVar {
  int32_t class_var = 0;
  int32_t position = 0;
};
struct VI_Alias : BoundVar {};
// A free variable already met while an expression is copied: its name at the
// first use, the fresh cell that replaces its own, the uses so far, its type.
struct VI_FreeVar {
  Ident name;
  VarInfoPtr new_ptr;
  int32_t count = 0;
  AType type;
};
// Bound outside the expression being copied, with this type.
struct VI_BoundVar : AType {};
struct VI_LocalVar {};
struct VI_ClassVar {
  Ident name;
  VarInfoPtr replacement;
  int32_t count = 0;
};
struct VI_ForwardClassVar {
  VarInfoPtr var;
};
struct VI_Forward : BoundVar {};
struct VI_LetVar {
  Shared<LetVarInfo> info;
};
struct VI_LetExpression {
  Shared<LetExpressionInfo> info;
};
struct VI_CaseVar {
  VarInfoPtr var;
};
struct VI_CorrespondenceNumber {
  int32_t number = 0;
};
struct VI_SequenceNumber {
  int32_t number = 0;
};
// The variable this one is an alias of.
struct VI_AliasSequenceNumber : BoundVar {};
struct VI_Used {};
struct VI_PropagationType : SymbolType {};
struct VI_ExpandedType : SymbolType {};
// The field patterns of a record pattern bound to the variable.
struct VI_Record {
  std::vector<CheckedPattern> patterns;
};
// The pattern bound to a pattern macro's formal argument.
struct VI_Pattern {
  CheckedPattern pattern;
};
struct VI_TypeCodeVariable {
  TypeCodeInfo info;
};
struct VI_DynamicValueAlias : BoundVar {};
struct VI_Body {
  SymbIdent symb;
  TransformedBody body;
  std::vector<FreeVar> vars;
};
struct VI_Dictionary {
  SymbIdent symb;
  std::vector<const Expression*> args;
  const Type* type = nullptr;
};
struct VI_Extended {
  ExtendedVarInfo extension;
  Shared<VarInfo> info;
};
// An empty information with a label naming the code that made the cell.
struct VI_Labelled_Empty {
  std::string label;
};
struct VI_LocalLetVar {};

// The information in a variable's cell, in declaration order.
OVC_UNION(VarInfo, VI_Empty, VI_Type, VI_FAType, VI_Occurrence, VI_UsedVar, VI_Expression, VI_Variable,
          VI_LiftedVariable, VI_Count, VI_AccVar, VI_Alias, VI_FreeVar, VI_BoundVar, VI_LocalVar,
          VI_ClassVar, VI_ForwardClassVar, VI_Forward, VI_LetVar, VI_LetExpression, VI_CaseVar,
          VI_CorrespondenceNumber, VI_SequenceNumber, VI_AliasSequenceNumber, VI_Used, VI_PropagationType,
          VI_ExpandedType, VI_Record, VI_Pattern, VI_TypeCodeVariable, VI_DynamicValueAlias, VI_Body,
          VI_Dictionary, VI_Extended, VI_Labelled_Empty, VI_LocalLetVar);
using VarInfoBase = VarInfo::Base;
inline constexpr const auto& var_info_kind_names = constructor_names<VarInfo>;

using VarHeap = Heap<VarInfo>;

// ---------------------------------------------------------------------------
// What the expression heap holds

// An overloaded application found by type inference: the applied symbol, the
// class constraints of its instantiated type, and its specials. The fields
// are also read as oc_symbol, oc_context and oc_specials.
struct OverloadedCall {
  SymbIdent oc_first;
  std::vector<TypeContext> oc_second;
  std::vector<Special> oc_third;

  OVC_FIELD_ALIAS(oc_symbol, oc_first)
  OVC_FIELD_ALIAS(oc_context, oc_second)
  OVC_FIELD_ALIAS(oc_specials, oc_third)
};

// The types of a case: of the expression examined, of the case, and the
// argument types of each alternative's constructor.
struct CaseType {
  AType ct_pattern_type;
  AType ct_result_type;
  std::vector<std::vector<AType>> ct_cons_types;
};

// A case in active position during fusion: the parameters of the function it
// may be folded into, the function whose unfolded body holds it, the free
// variables, one list of linearity flags per algebraic alternative (one per
// constructor argument), and whether it may be lifted into a function.
struct ActiveCaseInfo {
  std::vector<FreeVar> aci_first;
  Optional<SymbIdent> aci_second;
  Optional<std::vector<BoundVar>> aci_third;
  std::vector<std::vector<bool>> aci_fourth;
  bool aci_flag = false;

  OVC_FIELD_ALIAS(aci_fold_params, aci_first)
  OVC_FIELD_ALIAS(aci_fold_symbol, aci_second)
  OVC_FIELD_ALIAS(aci_unfolded_symbol, aci_second)
  OVC_FIELD_ALIAS(aci_free_variables, aci_third)
  OVC_FIELD_ALIAS(aci_alternative_flags, aci_fourth)
  OVC_FIELD_ALIAS(aci_alternative_linearity, aci_fourth)
  OVC_FIELD_ALIAS(aci_liftable, aci_flag)
  OVC_FIELD_ALIAS(aci_case_function_allowed, aci_flag)
};

struct EEI_ActiveCase : ActiveCaseInfo {};
OVC_UNION(ExtendedExprInfo, EEI_ActiveCase);

struct EI_Empty {};
struct EI_Overloaded : OverloadedCall {};
// The instance member function and its context arguments.
struct EI_Instance {
  Global<DefinedSymbol> member;
  std::vector<const Expression*> context_args;
};
// The path of the member inside the dictionary, the dictionary's class
// variable, and context arguments.
struct EI_Selection {
  std::vector<Selection> selections;
  VarInfoPtr dictionary;
  std::vector<const Expression*> context_args;
};
struct EI_Context {
  std::vector<const Expression*> args;
};
// The type written in a dynamic (No when none is), and the cells of the
// dynamics nested in its value.
struct EI_UnmarkedDynamic {
  Optional<DynamicType> type;
  std::vector<ExprInfoPtr> nested;
};
struct EI_Dynamic {
  Optional<DynamicType> type;
  std::vector<ExprInfoPtr> nested;
};
struct EI_DynamicType {
  DynamicType type;
  std::vector<ExprInfoPtr> nested;
};
struct EI_DynamicTypeWithVars {
  std::vector<TypeVar> vars;
  DynamicType type;
  std::vector<ExprInfoPtr> nested;
};
// A dynamic expression while it is typed: the written type, the nested
// dynamics, the temporary type demanded of the wrapped expression, its
// context, a cell for the overloaded call, and the type-code symbol.
struct EI_TempDynamicType {
  Optional<DynamicType> type;
  std::vector<ExprInfoPtr> nested;
  AType temp_type;
  std::vector<TypeContext> context;
  ExprInfoPtr call_ptr;
  SymbIdent type_code_symb;
};
// A dynamic pattern while it is typed: its type variables, the written type,
// the nested dynamics, the numbers of the temporary variables given to the
// type variables, the temporary type, the context, a cell and the type-code
// symbol.
struct EI_TempDynamicPattern {
  std::vector<TypeVar> vars;
  DynamicType type;
  std::vector<ExprInfoPtr> nested;
  std::vector<int32_t> temp_var_numbers;
  AType temp_type;
  std::vector<TypeContext> context;
  ExprInfoPtr call_ptr;
  SymbIdent type_code_symb;
};
struct EI_TypeOfDynamic {
  std::vector<VarInfoPtr> type_pattern_vars;
  TypeCodeExpression type_code;
};
struct EI_TypeOfDynamicPattern {
  std::vector<VarInfoPtr> type_pattern_vars;
  TypeCodeExpression type_code;
};
struct EI_TypeCode {
  TypeCodeExpression type_code;
};
struct EI_TypeCodes {
  std::vector<TypeCodeExpression> type_codes;
};
struct EI_Attribute {
  int32_t number = 0;
};
struct EI_DictionaryType {
  const Type* type = nullptr;
};
struct EI_CaseType : CaseType {};
struct EI_LetType {
  std::vector<AType> types;
};
struct EI_CaseTypeAndRefCounts {
  CaseType case_type;
  Shared<RefCountsInCase> ref_counts;
};
struct EI_CaseTypeAndSplits {
  CaseType case_type;
  Shared<SplitsInCase> splits;
};
// The types EI_LetType held, and the counts of the lazy bindings.
struct EI_LetTypeAndRefCounts {
  std::vector<AType> types;
  std::vector<int32_t> counts;
};
struct EI_Extended {
  ExtendedExprInfo extension;
  Shared<ExprInfo> info;
};

// The information in an expression's cell, in declaration order.
OVC_UNION(ExprInfo, EI_Empty, EI_Overloaded, EI_Instance, EI_Selection, EI_Context, EI_UnmarkedDynamic,
          EI_Dynamic, EI_DynamicType, EI_DynamicTypeWithVars, EI_TempDynamicType, EI_TempDynamicPattern,
          EI_TypeOfDynamic, EI_TypeOfDynamicPattern, EI_TypeCode, EI_TypeCodes, EI_Attribute,
          EI_DictionaryType, EI_CaseType, EI_LetType, EI_CaseTypeAndRefCounts, EI_CaseTypeAndSplits,
          EI_LetTypeAndRefCounts, EI_Extended);
using ExprInfoBase = ExprInfo::Base;
inline constexpr const auto& expr_info_kind_names = constructor_names<ExprInfo>;

using ExpressionHeap = Heap<ExprInfo>;

// ---------------------------------------------------------------------------
// What the generic heap holds

// One class generated for a generic at one kind: the kind, and the module,
// class index and member index of the class.
struct GenericClassInfo {
  Kind gci_kind;
  int32_t gci_module = -1;
  int32_t gci_class = -1;
  int32_t gci_member = -1;

  OVC_FIELD_ALIAS(class_info_kind, gci_kind)
  OVC_FIELD_ALIAS(class_info_module, gci_module)
  OVC_FIELD_ALIAS(class_info_class, gci_class)
  OVC_FIELD_ALIAS(class_info_member, gci_member)
};

inline constexpr size_t kGenericClassTableSize = 32;

// Information on a generic, behind gen_ptr: the classes generated for it in
// 32 lists indexed by the kind's hash, its cases, the kinds of the type
// variables of its type, and its general case of kind * ({-1, -1} while it
// has none).
struct GenericInfo {
  std::vector<std::vector<GenericClassInfo>> gen_classes;
  std::vector<GlobalIndex> gen_info_list;
  std::vector<Kind> gen_info_value;
  GlobalIndex gen_info_index;

  OVC_FIELD_ALIAS(gen_cases, gen_info_list)
  OVC_FIELD_ALIAS(gen_arg_kinds, gen_info_value)
  OVC_FIELD_ALIAS(gen_star_case, gen_info_index)
};
using GenericHeap = Heap<GenericInfo>;

// ---------------------------------------------------------------------------
// The heaps all phases share

struct Heaps {
  VarHeap hp_var_heap;
  ExpressionHeap hp_expression_heap;
  TypeHeaps hp_type_heaps;
  GenericHeap hp_generic_heap;
};

// ---------------------------------------------------------------------------
// Parsed expressions, right-hand sides and local definitions


// A stretch of an array of definitions: ir_to is one past the last index.
struct IndexRange {
  int32_t ir_from = 0;
  int32_t ir_to = 0;
};

// A position inside a line.
struct LineAndColumn {
  int32_t lc_line = 0;
  int32_t lc_column = 0;
};

struct NodeDef;

// Note [Compact right-hand sides]
// Every function alternative holds a right-hand side, and there are about as
// many of them as there are definitions, so their size is most of the size
// of a parsed definition. The common right-hand side is one expression,
// with or without local definitions; guards and collected local definitions
// are rare. So the lists these nodes keep are ArenaLists (see Note [Lists
// made in an arena]), copied once into the module's arena at their final
// size, and the rare, large alternatives (GuardedAlts, CollectedLocalDefs,
// PD_Type) are boxed (see Note [Large constructors held through one
// pointer]). A pass that rewrites them (postparse) builds new lists and new
// boxes in its own arena. The static_asserts below hold the sizes.

// The local definitions of a right-hand side after definition collection: the
// range of the local functions in the function array, the node definitions,
// and a flag that function body checking branches on (True when the local
// functions lie in the module's function table, False when they are local
// functions of a macro). Boxed: see Note [Compact right-hand sides].
struct CollectedLocalDefsFields;
struct CollectedLocalDefs : Boxed<CollectedLocalDefsFields> {
  using Boxed::Boxed;
};
struct LocalParsedDefs {
  ArenaList<const ParsedDefinition*> defs;
};
OVC_UNION(LocalDefs, LocalParsedDefs, CollectedLocalDefs);

// A node definition written before a guard or an expression: True for "#!",
// False for "#"; the bind holds the defining expression as bind_src and the
// pattern as bind_dst.
struct NodeDefWithLocals {
  bool ndl_strict = false;
  Bind<const ParsedExpr*, const ParsedExpr*> ndl_bind{};
  LocalDefs ndl_locals;
  Position ndl_position;

  OVC_FIELD_ALIAS(ndl_is_strict, ndl_strict)
  OVC_FIELD_ALIAS(ndl_local_defs, ndl_locals)
};

// An expression with the definitions local to it.
struct ExprWithLocalDefs {
  ArenaList<NodeDefWithLocals> ewd_node_defs;
  const ParsedExpr* ewd_expr = nullptr;
  LocalDefs ewd_locals;
  Position ewd_position;

  OVC_FIELD_ALIAS(ewld_node_defs, ewd_node_defs)
  OVC_FIELD_ALIAS(ewld_expr, ewd_expr)
  OVC_FIELD_ALIAS(ewld_local_defs, ewd_locals)
  OVC_FIELD_ALIAS(ewld_position, ewd_position)
};

// The alternatives of a right-hand side: guarded alternatives in source order
// and the alternative without a guard that follows them, or no guards.
// GuardedAlts is boxed: see Note [Compact right-hand sides].
struct GuardedAltsFields;
struct GuardedAlts : Boxed<GuardedAltsFields> {
  using Boxed::Boxed;
};
struct UnGuardedExpr : ExprWithLocalDefs {};
// A right-hand side not yet filled in is an unguarded expression, since
// guarded alternatives cannot be made without an arena.
OVC_UNION_WITH_DEFAULT(RhsAlts, UnGuardedExpr, GuardedAlts, UnGuardedExpr);

struct GuardedExpr {
  ArenaList<NodeDefWithLocals> ge_node_defs;
  const ParsedExpr* ge_guard = nullptr;
  RhsAlts ge_alts;
  Ident ge_ident;
  Position ge_position;
};

struct GuardedAltsFields {
  ArenaList<GuardedExpr> alts;
  Optional<ExprWithLocalDefs> default_alt;
};

// One local node definition after collection.
struct NodeDef {
  const ParsedExpr* nd_dst = nullptr;
  RhsAlts nd_alts;
  LocalDefs nd_locals;
  Position nd_position;

  OVC_FIELD_ALIAS(nd_rhs_alts, nd_alts)
  OVC_FIELD_ALIAS(nd_rhs_locals, nd_locals)
  OVC_FIELD_ALIAS(nd_pos, nd_position)
};

struct CollectedLocalDefsFields {
  IndexRange loc_functions;
  ArenaList<NodeDef> loc_nodes;
  bool loc_flag = false;

  OVC_FIELD_ALIAS(cld_functions, loc_functions)
  OVC_FIELD_ALIAS(cld_node_defs, loc_nodes)
  OVC_FIELD_ALIAS(cld_in_function_table, loc_flag)
};

struct Rhs {
  RhsAlts rhs_alts;
  LocalDefs rhs_locals;
};
// See Note [Compact right-hand sides].
static_assert(std::is_trivially_copyable_v<Rhs> && std::is_trivially_destructible_v<Rhs>);
static_assert(sizeof(LocalDefs) <= 16 && sizeof(ExprWithLocalDefs) <= 64 && sizeof(Rhs) <= 88);

// One alternative of a parsed case; PE_WildCard is the default's pattern.
struct CaseAlt {
  const ParsedExpr* case_alt_pattern = nullptr;
  Rhs case_alt_rhs;
};

enum class GeneratorKind { IsListGenerator, IsOverloadedListGenerator, IsArrayGenerator };

struct Generator {
  GeneratorKind generator_kind = GeneratorKind::IsListGenerator;
  const ParsedExpr* generator_pattern = nullptr;
  const ParsedExpr* generator_source = nullptr;
  LineAndColumn generator_position;
};

// The generators of a qualifier, and the qualifiers of the comprehensions
// below: see Note [Lists made in an arena].
struct Qualifier {
  ArenaList<Generator> qual_generators;
  Optional<const ParsedExpr*> qual_filter;
  LineAndColumn qual_position;
  IdentName qual_filename;  // See Note [Names in positions]
};

// A dot-dot expression; index is the predefined index of the enumeration
// function that computes it.
struct SQ_FromThen {
  int32_t index = 0;
  const ParsedExpr* first = nullptr;
  const ParsedExpr* second = nullptr;
};
struct SQ_FromThenTo {
  int32_t index = 0;
  const ParsedExpr* first = nullptr;
  const ParsedExpr* second = nullptr;
  const ParsedExpr* last = nullptr;
};
struct SQ_From {
  int32_t index = 0;
  const ParsedExpr* first = nullptr;
};
struct SQ_FromTo {
  int32_t index = 0;
  const ParsedExpr* first = nullptr;
  const ParsedExpr* last = nullptr;
};
OVC_UNION(Sequence, SQ_FromThen, SQ_FromThenTo, SQ_From, SQ_FromTo);

// "." selects; "!" (False) and "!*" (True) select uniquely.
struct ParsedNormalSelector {};
struct ParsedUniqueSelector {
  bool unique_element = false;
};
OVC_UNION(ParsedSelectorKind, ParsedNormalSelector, ParsedUniqueSelector);

// A record field (the record type when the source names it), an array
// element, or a selection that did not parse.
struct PS_Record {
  Ident field;
  Optional<Ident> type_name;
};
struct PS_Array {
  const ParsedExpr* index = nullptr;
};
struct PS_Erroneous {};
OVC_UNION(ParsedSelection, PS_Record, PS_Array, PS_Erroneous);

// Expressions written side by side, whose grouping function body checking
// settles by the operators' priorities.
// See Note [Lists made in an arena].
struct PE_List {
  ArenaList<const ParsedExpr*> exprs;
};
struct PE_Ident : Ident {};
struct PE_Basic {
  BasicValue value;
};
// A pattern (bind_src) whose value is also bound to the identifier.
struct PE_Bound : Bind<const ParsedExpr*, Ident> {};
struct PE_LambdaFields {
  Ident name;
  std::vector<const ParsedExpr*> args;
  const ParsedExpr* body = nullptr;
  Position pos;
};
struct PE_Lambda : Boxed<PE_LambdaFields> {
  using Boxed::Boxed;
};
struct PE_Tuple {
  std::vector<const ParsedExpr*> elems;
};
// The record copied (PE_Empty for a new one), the record type when named, and
// the field assignments (value or pattern, field).
struct PE_RecordFields {
  const ParsedExpr* record = nullptr;
  Optional<Ident> type_name;
  ArenaList<Bind<const ParsedExpr*, Ident>> fields;  // See Note [Lists made in an arena]
};
struct PE_Record : Boxed<PE_RecordFields> {
  using Boxed::Boxed;
};
// The element patterns, each with its index expressions.
struct PE_ArrayPattern {
  std::vector<Bind<const ParsedExpr*, std::vector<const ParsedExpr*>>> elems;
};
// The array updated, the update of the comprehension's variable, the
// variable, and the qualifiers (at least one).
struct PE_UpdateComprehensionFields {
  const ParsedExpr* array = nullptr;
  const ParsedExpr* update = nullptr;
  const ParsedExpr* var = nullptr;
  ArenaList<Qualifier> qualifiers;
};
struct PE_UpdateComprehension : Boxed<PE_UpdateComprehensionFields> {
  using Boxed::Boxed;
};
struct PE_ArrayDenot {
  std::vector<const ParsedExpr*> elems;
};
// The selections of a selection and an update: see Note [Lists made in an
// arena].
struct PE_Selection {
  ParsedSelectorKind kind;
  const ParsedExpr* expr = nullptr;
  ArenaList<ParsedSelection> selections;
};
struct PE_Update {
  const ParsedExpr* expr = nullptr;
  ArenaList<ParsedSelection> selections;
  const ParsedExpr* value = nullptr;
};
struct PE_CaseFields {
  Ident name;
  const ParsedExpr* expr = nullptr;
  ArenaList<CaseAlt> alts;
};
struct PE_Case : Boxed<PE_CaseFields> {
  using Boxed::Boxed;
};
struct PE_If {
  Ident name;
  const ParsedExpr* cond = nullptr;
  const ParsedExpr* then_expr = nullptr;
  const ParsedExpr* else_expr = nullptr;
};
// False in the lets the parser builds for updates of a named record, True in
// those definition collection builds around a generated local function.
struct PE_LetFields {
  bool flag = false;
  LocalDefs defs;
  const ParsedExpr* body = nullptr;
};
struct PE_Let : Boxed<PE_LetFields> {
  using Boxed::Boxed;
};
// The predefined indexes of the cons and nil of the list kind built.
struct PE_ListCompr {
  int32_t cons_index = 0;
  int32_t nil_index = 0;
  const ParsedExpr* elem = nullptr;
  ArenaList<Qualifier> qualifiers;
};
struct PE_ArrayCompr {
  const ParsedExpr* elem = nullptr;
  ArenaList<Qualifier> qualifiers;
};
struct PE_Sequ {
  Sequence sequence;
};
struct PE_WildCard {};
struct PE_ABC_Code {
  std::vector<std::string> lines;
  bool inline_flag = false;
};
// Input and output bindings (code-side name, variable) and the lines.
struct PE_Any_CodeFields {
  std::vector<Bind<std::string, Ident>> inputs;
  std::vector<Bind<std::string, Ident>> outputs;
  std::vector<std::string> lines;
};
struct PE_Any_Code : Boxed<PE_Any_CodeFields> {
  using Boxed::Boxed;
};
struct PE_DynamicPatternFields {
  const ParsedExpr* pattern = nullptr;
  DynamicType type;
};
struct PE_DynamicPattern : Boxed<PE_DynamicPatternFields> {
  using Boxed::Boxed;
};
struct PE_DynamicFields {
  const ParsedExpr* expr = nullptr;
  Optional<DynamicType> type;
};
struct PE_Dynamic : Boxed<PE_DynamicFields> {
  using Boxed::Boxed;
};
struct PE_GenericFields {
  Ident ident;
  Kind kind;
};
struct PE_Generic : Boxed<PE_GenericFields> {
  using Boxed::Boxed;
};
struct PE_Empty {};

// A parsed expression or pattern, the constructors in declaration order;
// nodes live in an Arena.
OVC_UNION(ParsedExpr, PE_List, PE_Ident, PE_Basic, PE_Bound, PE_Lambda, PE_Tuple, PE_Record, PE_ArrayPattern,
          PE_UpdateComprehension, PE_ArrayDenot, PE_Selection, PE_Update, PE_Case, PE_If, PE_Let,
          PE_ListCompr, PE_ArrayCompr, PE_Sequ, PE_WildCard, PE_ABC_Code, PE_Any_Code, PE_DynamicPattern,
          PE_Dynamic, PE_Generic, PE_Empty);
using ParsedExprBase = ParsedExpr::Base;
inline constexpr const auto& parsed_expr_kind_names = constructor_names<ParsedExpr>;

// The constructors larger than a PE_Basic are boxed, so that a node takes 48
// bytes: see Note [Large constructors held through one pointer].
static_assert(sizeof(ParsedExpr) <= sizeof(PE_Basic) + alignof(ParsedExpr));

// ---------------------------------------------------------------------------
// Function definitions and their bodies

// What kind of function definition. The Bool of FK_Function is True for the
// functions definition collection generates for lambdas and comprehensions.
struct FK_Function {
  bool generated = false;
};
struct FK_Macro {};
struct FK_Caf {};
struct FK_NodeDefOrFunction {};
struct FK_Unknown {};
OVC_UNION_WITH_DEFAULT(FunKind, FK_Unknown, FK_Function, FK_Macro, FK_Caf, FK_NodeDefOrFunction, FK_Unknown);

// A call of a function of the module being compiled (and a level), of a
// macro (module, index, level), or of a function of a definition module.
struct FunCall {
  int32_t index = 0;
  int32_t level = 0;
};
struct MacroCall {
  int32_t module = 0;
  int32_t index = 0;
  int32_t level = 0;
};
struct OvdFunCall {
  int32_t module = 0;
  int32_t index = 0;
};
OVC_UNION(FunctionCall, FunCall, MacroCall, OvdFunCall);

// What the phases learn about a function; a default-made FunInfo is the one
// definition collection gives. fi_aux is a bit set of properties.
struct FunInfo {
  std::vector<FunctionCall> fi_calls;
  int32_t fi_group_index = -1;
  int32_t fi_def_level = -1;
  std::vector<FreeVar> fi_free_vars;
  std::vector<FreeVar> fi_local_vars;
  std::vector<ExprInfoPtr> fi_dynamics;
  int32_t fi_aux = 0;

  OVC_FIELD_ALIAS(fi_flags, fi_aux)
  OVC_FIELD_ALIAS(fi_properties, fi_aux)
  OVC_FIELD_ALIAS(fi_property_bits, fi_aux)
};

// One parsed alternative.
struct ParsedBody {
  std::vector<const ParsedExpr*> pb_args;
  Rhs pb_rhs;
  Position pb_position;
};

// One checked alternative: its right-hand side and its position (NoPos when
// the position went into a case alternative).
struct CheckedAlternative {
  const Expression* ca_first = nullptr;
  Position ca_second;
};

// The formal arguments and the checked alternatives (function body checking
// puts each one it checks in front).
struct CheckedBody {
  std::vector<FreeVar> cb_first;
  std::vector<CheckedAlternative> cb_second;
};

struct BackendBody {
  std::vector<FunctionPattern> bb_args;
  const Expression* bb_rhs = nullptr;
};

// The forms of a body. ParsedBodies is named "ParsedBody" and BackendBodies
// "BackendBody": those constructors hold lists of the records of that name.
struct ParsedBodies {
  std::vector<ParsedBody> bodies;
};
struct PartitioningMacro {};
struct PartitioningFunction {
  CheckedBody body;
  int32_t number = 0;
};
// A macro's checked body kept for expansion.
struct RhsMacroBody : CheckedBody {};
// A function whose body fusion is expanding.
struct Expanding : TransformedBody {};
struct BackendBodies {
  std::vector<BackendBody> bodies;
};
struct GeneratedBody {};
struct NoBody {};
OVC_UNION_WITH_DEFAULT(FunctionBody, NoBody, ParsedBodies OVC_TEXT("ParsedBody"), CheckedBody,
                       PartitioningMacro, PartitioningFunction, RhsMacroBody, TransformedBody, Expanding,
                       BackendBodies OVC_TEXT("BackendBody"), GeneratedBody, NoBody);
inline constexpr const auto& function_body_kind_names = constructor_names<FunctionBody>;

// One function or macro. fun_aux is the number of arguments that lifting
// put in front of the function's own (0 when made, -1 from fusion).
struct FunDef {
  Ident fun_symb;
  int32_t fun_arity = 0;
  Priority fun_priority;
  FunctionBody fun_body;
  Optional<SymbolType> fun_type;
  Position fun_pos;
  FunKind fun_kind;
  int32_t fun_aux = 0;
  FunInfo fun_info;

  OVC_FIELD_ALIAS(fun_lifted_count, fun_aux)
};

// A declared function type; ft_ptr is a variable-heap cell kept with it.
struct FunType {
  Ident ft_symb;
  int32_t ft_arity = 0;
  Priority ft_priority;
  SymbolType ft_type;
  Position ft_pos;
  Specials ft_specials;
  VarInfoPtr ft_ptr;

  OVC_FIELD_ALIAS(ft_type_ptr, ft_ptr)
};

// How a function consumes its arguments: the number of positions
// classified, the consumer class and the linearity of each, and whether the
// function may serve as a producer (False when made).
struct ConsClasses {
  int32_t cc_value = 0;
  std::vector<int32_t> cc_args;
  std::vector<bool> cc_linear_bits;
  bool cc_flag = false;

  OVC_FIELD_ALIAS(cc_arg_count, cc_value)
  OVC_FIELD_ALIAS(cc_safe_producer, cc_flag)
  OVC_FIELD_ALIAS(cc_can_produce, cc_flag)
};

// ---------------------------------------------------------------------------
// Definitions of types, constructors, classes, instances and generics

// A record type's right-hand side; rt_flag is taken over from the parsed
// SelectorList.
struct RecordType {
  DefinedSymbol rt_constructor;
  std::vector<FieldSymbol> rt_fields;
  bool rt_flag = false;
};

// The right-hand side of a type definition after definition collection.
struct AlgType {
  std::vector<DefinedSymbol> constructors;
};
struct SynType : AType {};
struct AbstractType {
  int32_t properties = 0;
};
struct AbstractSynType {
  int32_t properties = 0;
  AType type;
};
struct UnknownType {};
OVC_UNION(TypeRhs, AlgType, SynType, RecordType, AbstractType, AbstractSynType, UnknownType);

// One type definition; Rhs is ParsedTypeRhs as parsed and TypeRhs from
// definition collection on. td_mark is -1 until the definition is checked
// (then its index), td_aux the class context of the left-hand side,
// td_attribute the attribute written in the head, td_info_list the type
// definitions the right-hand side uses.
template <class Rhs>
struct TypeDef {
  Ident td_name;
  int32_t td_mark = -1;
  int32_t td_arity = 0;
  std::vector<ATypeVar> td_args;
  std::vector<AttributeVar> td_attrs;
  std::vector<TypeContext> td_aux;
  Rhs td_rhs;
  TypeAttribute td_attribute;
  Position td_pos;
  std::vector<GlobalIndex> td_info_list;

  OVC_FIELD_ALIAS(td_number, td_mark)
  OVC_FIELD_ALIAS(td_context, td_aux)
  OVC_FIELD_ALIAS(td_root_attribute, td_attribute)
  OVC_FIELD_ALIAS(td_lhs_attribute, td_attribute)
  OVC_FIELD_ALIAS(td_referenced_types, td_info_list)
  OVC_FIELD_ALIAS(td_used_type_defs, td_info_list)
};

// One data constructor. cons_arg_vars holds per argument the type variables
// of the left-hand side it uses; cons_aux_index is the index of the
// constructor's type definition (-1 when made).
struct ConsDef {
  Ident cons_symb;
  SymbolType cons_type;
  std::vector<std::vector<ATypeVar>> cons_arg_vars;
  Priority cons_priority;
  int32_t cons_index = -1;
  int32_t cons_aux_index = -1;
  std::vector<ATypeVar> cons_exi_vars;
  VarInfoPtr cons_type_ptr;
  Position cons_pos;

  OVC_FIELD_ALIAS(cons_vars_per_arg, cons_arg_vars)
  OVC_FIELD_ALIAS(cons_type_number, cons_aux_index)
};

// One record field as a definition: the selector, the field, the selector's
// type, its existential variables, the field's number in its record, the
// record's type definition, a variable-heap cell for the expanded type.
struct SelectorDef {
  Ident sd_symb;
  Ident sd_field;
  SymbolType sd_type;
  std::vector<ATypeVar> sd_list;
  int32_t sd_number = -1;
  int32_t sd_type_index = -1;
  VarInfoPtr sd_type_ptr;
  Position sd_pos;

  OVC_FIELD_ALIAS(sd_symbol_type, sd_type)
  OVC_FIELD_ALIAS(sd_existential_vars, sd_list)
  OVC_FIELD_ALIAS(sd_field_number, sd_number)
  OVC_FIELD_ALIAS(sd_type_info_ptr, sd_type_ptr)
};

// One type class. class_list is its context (its superclasses), class_extra
// the kinds of its arguments.
struct ClassDef {
  Ident class_name;
  int32_t class_arity = 0;
  std::vector<TypeVar> class_args;
  std::vector<TypeContext> class_list;
  std::vector<DefinedSymbol> class_members;
  DefinedSymbol class_dictionary;
  Position class_pos;
  int32_t class_cons_vars = 0;
  std::vector<Kind> class_extra;

  OVC_FIELD_ALIAS(class_context, class_list)
};

// One class member; me_type_ptr is a variable-heap cell used as a cache of
// its type, me_list the class variables.
struct MemberDef {
  Ident me_symb;
  Global<int32_t> me_class;
  int32_t me_offset = -1;
  SymbolType me_type;
  VarInfoPtr me_type_ptr;
  std::vector<TypeVar> me_list;
  Position me_pos;
  Priority me_priority;
};

// The instance types with their context, and the type and attribute
// variables filled in when the instance type is checked.
struct InstanceType {
  std::vector<TypeVar> it_first_list;
  std::vector<const Type*> it_types;
  std::vector<AttributeVar> it_second_list;
  std::vector<TypeContext> it_context;

  OVC_FIELD_ALIAS(it_vars, it_first_list)
  OVC_FIELD_ALIAS(it_attr_vars, it_second_list)
};

struct ClassInstance {
  Global<DefinedSymbol> ins_class;
  Ident ins_ident;
  InstanceType ins_type;
  std::vector<DefinedSymbol> ins_members;
  Specials ins_specials;
  Position ins_pos;
};

// One generic function: its name (generic name space), the same name in the
// expression name space, its position, its type, its generic variables, and
// the cell of its information (nilPtr when parsed).
struct GenericDef {
  Ident gen_ident;
  Ident gen_second;
  Position gen_third;
  SymbolType gen_type;
  std::vector<TypeVar> gen_fifth;
  GenericInfoPtr gen_ptr;

  OVC_FIELD_ALIAS(gen_member_ident, gen_second)
  OVC_FIELD_ALIAS(gen_pos, gen_third)
  OVC_FIELD_ALIAS(gen_vars, gen_fifth)
  OVC_FIELD_ALIAS(gen_info_ptr, gen_ptr)
};

// A type constructor as generic functions name it.
struct TypeConsSymb {
  TypeSymbIdent symb;
};
struct TypeConsBasic {
  BasicType basic_type;
};
struct TypeConsArrow {};
struct TypeConsVar {
  TypeVar var;
};
OVC_UNION(TypeCons, TypeConsSymb, TypeConsBasic, TypeConsArrow, TypeConsVar);

struct GCB_None {};
struct GCB_FunIndex {
  int32_t index = -1;
};
struct GCB_FunDef : FunDef {};
struct GCB_ParsedBody {
  std::vector<const ParsedExpr*> args;
  Rhs rhs;
};
OVC_UNION(GenericCaseBody, GCB_None, GCB_FunIndex, GCB_FunDef, GCB_ParsedBody);

// One case of a generic for one type constructor: the case's name (the
// generic's name in the case name space), the generic's identifier, the
// generic ({-1, -1} until bound), the number of argument patterns, the
// position, the type argument as written, its type constructor, the body and
// the kind (KindError until kinds are inferred).
struct GenericCaseDef {
  Ident gc_ident;
  Ident gc_second;
  GlobalIndex gc_generic;
  int32_t gc_arity = 0;
  Position gc_fifth;
  const Type* gc_sixth = nullptr;
  TypeCons gc_type_cons;
  GenericCaseBody gc_body;
  Kind gc_kind;

  OVC_FIELD_ALIAS(gc_name, gc_ident)
  OVC_FIELD_ALIAS(gc_generic_name, gc_second)
  OVC_FIELD_ALIAS(gc_pos, gc_fifth)
  OVC_FIELD_ALIAS(gc_type, gc_sixth)
};

// The structure of a generic representation.
struct GenericTypeStruct;
struct GTSAppCons {
  Kind kind;
  std::vector<GenericTypeStruct> args;
};
struct GTSAppVar {
  TypeVar var;
  std::vector<GenericTypeStruct> args;
};
struct GTSVar {
  TypeVar var;
};
struct GTSCons {
  DefinedSymbol info;
  Shared<GenericTypeStruct> arg;
};
struct GTSField {
  DefinedSymbol info;
  Shared<GenericTypeStruct> arg;
};
struct GTSE {};
OVC_UNION(GenericTypeStruct, GTSAppCons, GTSAppVar, GTSVar, GTSCons, GTSField, GTSE);
using GenericTypeStructure = GenericTypeStruct;

// A type definition's generic representation: the structure and the
// conversion function.
struct GenericTypeRep {
  GenericTypeStruct gtr_first;
  DefinedSymbol gtr_second;
};

// What type definition analysis computes for one type definition; a
// default-made one is the value the arrays are made with.
struct TypeDefInfo {
  std::vector<Kind> tdi_kinds;
  int32_t tdi_properties = 0;
  std::vector<GlobalIndex> tdi_first_list;
  int32_t tdi_second_int = -1;
  std::vector<int32_t> tdi_second_list;
  std::vector<int32_t> tdi_third_list;
  int32_t tdi_third_int = -1;
  TypeClassification tdi_classification;
  bool tdi_flag = false;
  Optional<GenericTypeRep> tdi_gen_rep;

  OVC_FIELD_ALIAS(tdi_prop_bits, tdi_properties)
  OVC_FIELD_ALIAS(tdi_property_bits, tdi_properties)
  OVC_FIELD_ALIAS(tdi_group_members, tdi_first_list)
  OVC_FIELD_ALIAS(tdi_group_number, tdi_second_int)
  OVC_FIELD_ALIAS(tdi_arg_var_numbers, tdi_second_list)
  OVC_FIELD_ALIAS(tdi_group_var_numbers, tdi_second_list)
  OVC_FIELD_ALIAS(tdi_cons_var_numbers, tdi_third_list)
  OVC_FIELD_ALIAS(tdi_position_in_group, tdi_third_int)
  OVC_FIELD_ALIAS(tdi_group_position, tdi_third_int)
  OVC_FIELD_ALIAS(tdi_classifications, tdi_classification)
  OVC_FIELD_ALIAS(tdi_marked, tdi_flag)
  OVC_FIELD_ALIAS(tdi_generic_info, tdi_gen_rep)
};

// ---------------------------------------------------------------------------
// Modules and parsed definitions

enum ModuleKind { MK_Main, MK_Module, MK_System, MK_None, MK_NoMainOvd };

// ii_flag is True when ".." followed the name.
struct ImportedIdent {
  Ident ii_ident;
  bool ii_flag = false;
};

// One explicitly imported item.
struct ID_Function : ImportedIdent {};
struct ID_Class {
  ImportedIdent ident;
  Optional<std::vector<ImportedIdent>> symbols;
};
struct ID_Type {
  ImportedIdent ident;
  Optional<std::vector<ImportedIdent>> symbols;
};
struct ID_Record {
  ImportedIdent ident;
  Optional<std::vector<ImportedIdent>> symbols;
};
// The class, the instance's identifier, the instance types and the context.
struct ID_Instance {
  ImportedIdent class_ident;
  Ident instance_ident;
  std::vector<const Type*> types;
  std::vector<TypeContext> context;
};
struct ID_OldSyntax {
  std::vector<Ident> idents;
};
OVC_UNION(ImportDeclaration, ID_Function, ID_Class, ID_Type, ID_Record, ID_Instance, ID_OldSyntax);

// One import declaration; no symbols imports the whole module.
struct Import {
  Ident import_module;
  std::vector<ImportDeclaration> import_symbols;
  Position import_pos;

  OVC_FIELD_ALIAS(imp_module, import_module)
  OVC_FIELD_ALIAS(imp_symbols, import_symbols)
  OVC_FIELD_ALIAS(imp_position, import_pos)
};

// One object file (io_flag False) or library (True) to link.
struct ImportedObject {
  bool io_flag = false;
  std::string io_name;
};

struct ParsedConstructor {
  Ident pc_cons_name;
  int32_t pc_cons_arity = 0;
  std::vector<ATypeVar> pc_exi_vars;
  std::vector<AType> pc_arg_types;
  StrictnessList pc_args_strictness;
  Priority pc_cons_prio;
  Position pc_cons_pos;
};

// One record field as parsed: the field (IC_Field of the record type), the
// selector (IC_Selector), its strictness, its type, the field's name in the
// expression name space, its position.
struct ParsedSelector {
  Ident ps_field_ident;
  Ident ps_selector_ident;
  Annotation ps_annotation = AN_None;
  AType ps_field_type;
  Ident ps_extra;
  Position ps_pos;
};

// The right-hand side of a parsed type definition. The property bits of an
// abstract type: 1 strict, 2 an attribute other than anonymous.
struct ConsList {
  std::vector<ParsedConstructor> constructors;
};
struct SelectorList {
  Ident cons_name;
  std::vector<ATypeVar> exi_vars;
  bool flag = false;
  std::vector<ParsedSelector> fields;
};
struct TypeSpec : AType {};
struct EmptyRhs {
  int32_t properties = 0;
};
struct AbstractTypeSpec {
  int32_t properties = 0;
  AType type;
};
OVC_UNION(ParsedTypeRhs, ConsList, SelectorList, TypeSpec, EmptyRhs, AbstractTypeSpec);

using ParsedTypeDef = TypeDef<ParsedTypeRhs>;

// One instance declaration; its members are parsed definitions as read and
// function definitions once collected.
template <class Member>
struct ParsedInstance {
  Ident pi_class;
  Ident pi_ident;
  std::vector<const Type*> pi_types;
  std::vector<TypeContext> pi_context;
  Position pi_pos;
  std::vector<Member> pi_members;
  Specials pi_specials;
};
using ParsedInstanceAndMembers = ParsedInstance<const ParsedDefinition*>;

// The parsers' output per definition.
struct PD_Function {
  Position pos;
  Ident name;
  bool is_infix = false;
  ArenaList<const ParsedExpr*> args;
  Rhs rhs;
  FunKind kind;
};
struct PD_NodeDef {
  Position pos;
  const ParsedExpr* pattern = nullptr;
  Rhs rhs;
};
// Boxed: see Note [Compact right-hand sides].
struct PD_TypeFields {
  ParsedTypeDef type_def;
};
struct PD_Type : Boxed<PD_TypeFields> {
  using Boxed::Boxed;
};
// No type when only the priority is declared. Boxed: see Note [Large
// constructors held through one pointer].
struct PD_TypeSpecFields {
  Position pos;
  Ident name;
  Priority priority;
  Optional<SymbolType> type;
  Specials specials;
};
struct PD_TypeSpec : Boxed<PD_TypeSpecFields> {
  using Boxed::Boxed;
};
// PD_Class and PD_Instance are boxed: see Note [Large constructors held
// through one pointer].
struct PD_ClassFields {
  ClassDef class_def;
  std::vector<const ParsedDefinition*> members;
};
struct PD_Class : Boxed<PD_ClassFields> {
  using Boxed::Boxed;
};
struct PD_InstanceFields {
  ParsedInstanceAndMembers instance;
};
struct PD_Instance : Boxed<PD_InstanceFields> {
  using Boxed::Boxed;
};
struct PD_Instances {
  std::vector<ParsedInstanceAndMembers> instances;
};
struct PD_Import {
  std::vector<Import> imports;
};
struct PD_ImportedObjects {
  std::vector<ImportedObject> objects;
};
// PD_Generic and PD_GenericCase are boxed: see Note [Large constructors held
// through one pointer].
struct PD_GenericFields {
  GenericDef generic;
};
struct PD_Generic : Boxed<PD_GenericFields> {
  using Boxed::Boxed;
};
struct PD_GenericCaseFields {
  GenericCaseDef generic_case;
};
struct PD_GenericCase : Boxed<PD_GenericCaseFields> {
  using Boxed::Boxed;
};
// The cases a derive declaration names.
struct PD_Derive {
  std::vector<GenericCaseDef> cases;
};
struct PD_Erroneous {};

OVC_UNION(ParsedDefinition, PD_Function, PD_NodeDef, PD_Type, PD_TypeSpec, PD_Class, PD_Instance,
          PD_Instances, PD_Import, PD_ImportedObjects, PD_Generic, PD_GenericCase, PD_Derive, PD_Erroneous);
// See Note [Large constructors held through one pointer] and Note [Compact
// right-hand sides].
static_assert(sizeof(ParsedDefinition) <= sizeof(PD_Function) + alignof(ParsedDefinition));
static_assert(sizeof(PD_Function) <= 160 && sizeof(ParsedDefinition) <= 168);

// The non-function definitions of one module, and where its macros stand in
// the function array. Instance is the collected instance form before module
// checking converts it and ClassInstance afterwards.
template <class Instance>
struct CollectedDefinitions {
  std::vector<CheckedTypeDef> def_types;
  std::vector<ConsDef> def_constructors;
  std::vector<SelectorDef> def_selectors;
  std::vector<FunDef> def_macros;
  IndexRange def_macro_indices;
  std::vector<ClassDef> def_classes;
  std::vector<MemberDef> def_members;
  std::vector<FunType> def_funtypes;
  std::vector<Instance> def_instances;
  std::vector<GenericDef> def_generics;
  std::vector<GenericCaseDef> def_generic_cases;

  OVC_FIELD_ALIAS(def_type_defs, def_types)
  OVC_FIELD_ALIAS(def_cons_defs, def_constructors)
  OVC_FIELD_ALIAS(def_selector_defs, def_selectors)
  OVC_FIELD_ALIAS(def_class_defs, def_classes)
  OVC_FIELD_ALIAS(def_member_defs, def_members)
  OVC_FIELD_ALIAS(def_instance_defs, def_instances)
  OVC_FIELD_ALIAS(def_generic_defs, def_generics)
  OVC_FIELD_ALIAS(def_generic_case_defs, def_generic_cases)
  OVC_FIELD_ALIAS(def_gencase_defs, def_generic_cases)
};

// One module. Defs is the list of parsed definitions as the readers deliver
// it and the collected definitions afterwards.
template <class Defs>
struct Module {
  Ident mod_name;
  std::string mod_modification_time;
  ModuleKind mod_kind = MK_Module;
  std::vector<Import> mod_imports;
  std::vector<ImportedObject> mod_imported_objects;
  Defs mod_defs{};

  OVC_FIELD_ALIAS(mod_stamp, mod_modification_time)
  OVC_FIELD_ALIAS(mod_import_list, mod_imports)
  OVC_FIELD_ALIAS(mod_definitions, mod_defs)
};

using ParsedModule = Module<std::vector<const ParsedDefinition*>>;

// What type inference found of the special array and list instances.
struct ArrayAndListInstances {
  std::vector<int32_t> ali_first_instances;
  std::vector<int32_t> ali_second_instances;
  std::vector<int32_t> ali_third_instances;
  IndexRange ali_instance_range;
};

// ---------------------------------------------------------------------------
// Expressions and case patterns


// How a Selection expression selects: ".", "!*" and "!".
enum class SelectionKind { NormalSelector, NormalSelectorUniqueElementResult, UniqueSelector };

struct LetBind {
  FreeVar lb_dst;
  const Expression* lb_src = nullptr;
  Position lb_position;
};

struct AlgebraicPattern {
  Global<DefinedSymbol> ap_symbol;
  std::vector<FreeVar> ap_vars;
  const Expression* ap_expr = nullptr;
  Position ap_position;
};

struct BasicPattern {
  BasicValue bp_value;
  const Expression* bp_expr = nullptr;
  Position bp_position;
};

struct DynamicPattern {
  FreeVar dp_var;
  ExprInfoPtr dp_type_info_ptr;
  std::vector<VarInfoPtr> dp_type_pattern_vars;
  TypeCodeExpression dp_type_code;
  const Expression* dp_rhs = nullptr;
  Position dp_position;
};

// The kind of list of an OverloadedListPatterns case, each with the list
// type, the module number of the strict-lists module, and the indexes of the
// list kind's decons and nil members there.
struct OverloadedListInfo {
  Global<int32_t> list_type;
  int32_t strict_lists_module = -1;
  int32_t decons_index = -1;
  int32_t nil_index = -1;
};
struct UnboxedList : OverloadedListInfo {};
struct UnboxedTailStrictList : OverloadedListInfo {};
struct OverloadedList : OverloadedListInfo {};
OVC_UNION(OverloadedListType, UnboxedList, UnboxedTailStrictList, OverloadedList);

struct AlgebraicPatterns {
  Global<int32_t> type;
  std::vector<AlgebraicPattern> patterns;
};
struct BasicPatterns {
  BasicType type;
  std::vector<BasicPattern> patterns;
};
struct DynamicPatterns {
  std::vector<DynamicPattern> patterns;
};
// The list kind, the expression that deconstructs (an application of an
// overloaded function), and the alternatives.
struct OverloadedListPatterns {
  OverloadedListType type;
  const Expression* decons = nullptr;
  std::vector<AlgebraicPattern> patterns;
};
struct NoPattern {};
OVC_UNION_WITH_DEFAULT(CasePatterns, NoPattern, AlgebraicPatterns, BasicPatterns, DynamicPatterns,
                       OverloadedListPatterns, NoPattern);

struct Var : BoundVar {};
struct App {
  SymbIdent app_symbol;
  std::vector<const Expression*> app_args;
  ExprInfoPtr app_info_ptr;
};
// "@": an expression applied to arguments.
struct ExprApp {
  const Expression* fun = nullptr;
  std::vector<const Expression*> args;
};
struct Let {
  std::vector<LetBind> let_strict_binds;
  std::vector<LetBind> let_lazy_binds;
  const Expression* let_expr = nullptr;
  ExprInfoPtr let_info_ptr;
  Position let_position;
};
// case_from_dynamic is True for the cases over dynamic patterns that function
// body checking builds; macro expansion reads it as the explicit-case flag.
struct Case {
  const Expression* case_expr = nullptr;
  CasePatterns case_guards;
  Optional<const Expression*> case_default;
  Optional<Ident> case_ident;
  ExprInfoPtr case_info_ptr;
  bool case_from_dynamic = false;
  Position case_position;

  OVC_FIELD_ALIAS(case_explicit, case_from_dynamic)
};
// "Selection": a chain of selections from an expression.
struct ExprSelection {
  SelectionKind kind = SelectionKind::NormalSelector;
  const Expression* expr = nullptr;
  std::vector<Selection> selections;
};
struct Update {
  const Expression* expr = nullptr;
  std::vector<Selection> selections;
  const Expression* value = nullptr;
};
// The record constructor, the record, and per replaced field the new value
// and the field.
struct RecordUpdate {
  Global<DefinedSymbol> constructor;
  const Expression* expr = nullptr;
  std::vector<Bind<const Expression*, Global<FieldSymbol>>> fields;
};
// The element at index (0 for the first) of a tuple of tuple.ds_arity.
struct TupleSelect {
  DefinedSymbol tuple;
  int32_t index = 0;
  const Expression* expr = nullptr;
};
struct BasicExpr {
  BasicValue value;
};
struct WildCard {};
struct Conditional {
  const Expression* if_cond = nullptr;
  const Expression* if_then = nullptr;
  Optional<const Expression*> if_else;
};
struct AnyCodeExpr {
  std::vector<Bind<std::string, BoundVar>> inputs;
  std::vector<Bind<std::string, FreeVar>> outputs;
  std::vector<std::string> lines;
};
struct ABCCodeExpr {
  std::vector<std::string> lines;
  bool inline_flag = false;
};
// The expression's value matched against the constructor (" =: ").
struct MatchExpr {
  Global<DefinedSymbol> constructor;
  const Expression* expr = nullptr;
};
// A symbol in an operand list until the list is rebuilt: its formal arity,
// its priority, and True for a function, False for a data constructor.
struct Constant {
  SymbIdent symb;
  int32_t arity = 0;
  Priority priority;
  bool is_function = false;
};
struct ClassVariable {
  VarInfoPtr var;
};
struct DynamicExpr {
  const Expression* dyn_expr = nullptr;
  Optional<DynamicType> dyn_opt_type;
  ExprInfoPtr dyn_info_ptr;
  TypeCodeExpression dyn_type_code;
};
struct EE {};
struct NoBind {
  ExprInfoPtr info_ptr;
};
// A failing alternative of the case the identifier names.
struct FailExpr {
  Ident ident;
};

// An expression of a checked or transformed body, the constructors in
// declaration order (comparison and ordering use this order); nodes live in
// an Arena. Two are named as the language's definition writes them: ExprApp
// is "@" (an expression applied to arguments), and ExprSelection is
// "Selection", whose name the steps of a selection path (struct Selection)
// carry here.
OVC_UNION(Expression, Var, App, ExprApp OVC_TEXT("@"), Let, Case, ExprSelection OVC_TEXT("Selection"),
          Update, RecordUpdate, TupleSelect, BasicExpr, WildCard, Conditional, AnyCodeExpr, ABCCodeExpr,
          MatchExpr, FreeVar, Constant, ClassVariable, DynamicExpr, TypeCodeExpression, EE, NoBind, FailExpr);
using ExpressionBase = Expression::Base;
inline constexpr const auto& expression_kind_names = constructor_names<Expression>;

// ---------------------------------------------------------------------------
// Records private to fusion

// What stands at one argument position of a consumer application.
struct PR_Empty {};
// The symbol, the number of arguments of the producer application, the
// function index.
struct PR_Function {
  SymbIdent symb;
  int32_t arity = 0;
  int32_t index = -1;
};
// The class application, the bound variables with their types, the class
// type.
struct PR_Class {
  App app;
  std::vector<std::pair<BoundVar, const Type*>> vars;
  const Type* class_type = nullptr;
};
struct PR_Constructor {
  SymbIdent symb;
  int32_t arity = 0;
  std::vector<const Expression*> args;
};
struct PR_GeneratedFunction {
  SymbIdent symb;
  int32_t arity = 0;
  int32_t index = -1;
};
struct PR_Curried {
  SymbIdent symb;
  int32_t arity = 0;
};
struct PR_Unused {};
OVC_UNION(Producer, PR_Empty, PR_Function, PR_Class, PR_Constructor, PR_GeneratedFunction, PR_Curried,
          PR_Unused);
using ProducerKind = Producer;

// The instances fusion has generated from one consumer: an unbalanced search
// tree keyed by producer vectors, each node with the cell of its function.
struct InstanceInfo;
struct II_Empty {};
struct II_Node {
  std::vector<Producer> producers;
  FunctionInfoPtr fun_ptr;
  Shared<InstanceInfo> left;
  Shared<InstanceInfo> right;
};
OVC_UNION(InstanceInfo, II_Empty, II_Node);

struct GeneratedFunction {
  FunDef gf_fun_def;
  InstanceInfo gf_instance_tree;
  ConsClasses gf_cons_args;
  int32_t gf_number = -1;

  OVC_FIELD_ALIAS(gf_instances, gf_instance_tree)
  OVC_FIELD_ALIAS(gf_fun_number, gf_number)
};

struct FI_Empty {};
struct FI_Function : GeneratedFunction {};
OVC_UNION(FunctionInfo, FI_Empty, FI_Function);
using FunctionHeap = Heap<FunctionInfo>;

// ---------------------------------------------------------------------------
// Printing
//
// The textual forms of the representation: `f << x` appends the text of x to
// the file f and returns f, and toString gives the same text as a string.
// The texts are those the messages, internal-error texts and the phases'
// dumps rely on, byte for byte. A handle is written as its ptrToInt number.
// Lists are written by the list writer of general.h ("[]", or "[", the
// elements separated by ", ", and "] "), each element by its own writer, so
// every type that appears as a list element has a writer here.

// Written as the vector of the same elements would be.
template <class T>
File& operator<<(File& f, const ArenaList<T>& xs) {
  return f << xs.vec();
}

// Identifiers, handles and positions.
File& operator<<(File& f, const Ident& ident);
std::string toString(const Ident& ident);
template <class T>
File& operator<<(File& f, Ptr<T> p) {
  return f << ptrToInt(p);
}
// "[file,line,name]" for FunPos, "[file,line]" for LinePos, nothing otherwise.
File& write_position(File& f, const Position& pos);

// "_Cons" and its kin become "list constructor" and its kin; any other name
// that begins with '_' loses that character; other names stay as they are.
std::string readable_list_constructor_name(std::string_view name);
// Where a uniqueness coercion was demanded, as the messages name it.
File& write_arg_position(File& f, const CoercionPosition& pos);

// A definition qualified by its module: the object, "M:", the module. A
// DefinedSymbol and a FieldSymbol are written by name.
File& operator<<(File& f, const DefinedSymbol& symbol);
File& operator<<(File& f, const FieldSymbol& symbol);
template <class Object>
File& operator<<(File& f, const Global<Object>& g) {
  f << g.glob_object;
  f << "M:";
  return f << g.glob_module;
}

// Types, attributes and kinds.
File& operator<<(File& f, const TypeVar& var);
File& operator<<(File& f, const AttributeVar& var);
// Stops with "toString TA_PA_BUG" for TA_PA_BUG.
std::string toString(const TypeAttribute& attribute);
File& operator<<(File& f, const TypeAttribute& attribute);
File& operator<<(File& f, const ATypeVar& var);
File& operator<<(File& f, const AType& type);
File& operator<<(File& f, const Type& type);
File& operator<<(File& f, const Type* type);
File& operator<<(File& f, const ConsVariable& var);
File& write_cons_variable(File& f, const ConsVariable& var);
std::string toString(const BasicType& type);
File& write_basic_type(File& f, const BasicType& type);
std::string annotation_to_string(Annotation annotation);
File& write_strictness_mark(File& f, Annotation annotation);
File& operator<<(File& f, const SymbolType& type);
File& operator<<(File& f, const DynamicType& type);
// The class's name; a generic's name is followed by the kind it is used at.
std::string type_context_class_name(const TypeContextClass& tc_class);
File& operator<<(File& f, const TypeContextClass& tc_class);
std::string toString(const Kind& kind);
File& operator<<(File& f, const Kind& kind);
std::string toString(const KindInfo& info);

// Heap information and literal values.
File& operator<<(File& f, const TypeVarInfo& info);
File& operator<<(File& f, const AttrVarInfo& info);
File& operator<<(File& f, const BasicValue& value);

// Expressions, case patterns, selections and type codes.
File& operator<<(File& f, const BoundVar& var);
File& operator<<(File& f, const FreeVar& var);
File& operator<<(File& f, const Expression& expr);
File& operator<<(File& f, const Expression* expr);
File& operator<<(File& f, const Selection& selection);
File& operator<<(File& f, const CasePatterns& patterns);
File& operator<<(File& f, const AlgebraicPattern& pattern);
File& operator<<(File& f, const BasicPattern& pattern);
File& operator<<(File& f, const DynamicPattern& pattern);
// Nothing for no handles, otherwise "<", the numbers separated by ".", ">".
File& write_var_ptrs(File& f, const std::vector<VarInfoPtr>& ptrs);
File& operator<<(File& f, const TypeCodeExpression& code);
// A field of a record update: the field, " = ", the new value.
File& operator<<(File& f, const Bind<const Expression*, Global<FieldSymbol>>& field);
// The input and output bindings of a code block: the variable, " = ", the
// code's name for it.
File& operator<<(File& f, const Bind<std::string, BoundVar>& input);
File& operator<<(File& f, const Bind<std::string, FreeVar>& output);

// Parsed expressions, right-hand sides and parsed definitions.
File& operator<<(File& f, const ParsedExpr& expr);
File& operator<<(File& f, const ParsedExpr* expr);
File& operator<<(File& f, const ParsedSelection& selection);
// A field of a parsed record: the field, " = ", the value.
File& operator<<(File& f, const Bind<const ParsedExpr*, Ident>& field);
File& operator<<(File& f, const Generator& generator);
File& operator<<(File& f, const Qualifier& qualifier);
File& operator<<(File& f, const CaseAlt& alt);
File& operator<<(File& f, const GuardedExpr& guarded);
File& operator<<(File& f, const NodeDef& node);
File& operator<<(File& f, const TypeCons& type_cons);
File& operator<<(File& f, const ParsedConstructor& constructor);
File& operator<<(File& f, const ParsedSelector& selector);
File& operator<<(File& f, const ParsedDefinition& def);
File& operator<<(File& f, const ParsedDefinition* def);

// ---------------------------------------------------------------------------
// Comparison
//
// The equalities of the data model's own small types; the others, and the
// orderings, are in StdCompare.h (see Note [What an equality looks at]
// there).

// See Note [Identity of identifiers]: one identity test of the two cells,
// the names are never looked at.
inline bool operator==(const Ident& a, const Ident& b) { return a.id_info == b.id_info; }

// Attributes are equal when their constructors are: the variables and the
// arguments of TA_List and TA_Locked are not looked at. Annotation is a plain
// enum, whose built-in == already compares constructors.
inline bool operator==(const TypeAttribute& a, const TypeAttribute& b) { return a.index() == b.index(); }

// Both KindConst, or both KindArrow with pairwise equal argument kinds.
// Nothing else is equal, not even a KindVar, KindCycle or KindError to
// itself: a kind not yet known tells nothing.
bool operator==(const Kind& a, const Kind& b);
inline bool equal_kind(const Kind& a, const Kind& b) { return a == b; }

bool equal_macro_index(const FunctionOrMacroIndex& a, const FunctionOrMacroIndex& b);
inline bool operator==(const FunctionOrMacroIndex& a, const FunctionOrMacroIndex& b) {
  return equal_macro_index(a, b);
}

inline bool equal_int_pair(const GlobalIndex& a, const GlobalIndex& b) {
  return a.gi_module == b.gi_module && a.gi_index == b.gi_index;
}
inline bool operator==(const GlobalIndex& a, const GlobalIndex& b) { return equal_int_pair(a, b); }

// The same kind of list; the list type and the member indexes are not
// looked at.
inline bool operator==(const OverloadedListType& a, const OverloadedListType& b) {
  return a.index() == b.index();
}

}  // namespace ovc
