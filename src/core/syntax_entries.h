#pragma once
// The program representation, second stage: type variables, attribute
// variables and uniqueness attributes, and what an identifier denotes while a
// module is checked (symbol-table entries and declarations). The attributes
// come first because the entry of a bound type variable holds one. See Note
// [Order of the definitions] in syntax.h.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/containers.h"
#include "core/general.h"
#include "core/syntax_names.h"

namespace ovc {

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

// Note [Attributes in two words]
// Every type term carries an attribute beside it (AType), and every cell of
// an attribute variable holds one, so the largest constructor sets the size
// of them all. A variable (24 bytes) in place made every attribute 32 bytes
// and every AType 40, while nearly all attributes are a constructor alone or
// a number. The constructors with larger arguments keep them behind one
// plain pointer to a record that is never changed once made, so an
// attribute is two words. A variable's attribute reads the variable through
// var(), and converts to it where an AttributeVar is asked for; copying the
// attribute shares the variable's record. Each of these always holds its
// argument, and a default-made variable names one shared empty variable
// (syntax_heaps.h), where an empty cell can be named.
//
// Note [Attribute records live with the cells]
// The records are made in the arena of attribute records in use (see
// AttributeRecordsIn), and nothing counts or frees them one by one. So an
// attribute, and every type, cell content and symbol type that holds one,
// is copied as its bytes and destroyed by doing nothing: copies of types are
// the commonest thing the checks do, and a counted box cost an allocation,
// a count on every copy and a test on every destruction. A compilation makes
// its records in an arena of the heaps it makes its cells in (Heaps), which
// marks and releases them with the cells (release_heaps_since): a record
// names a variable by its cell, and what may still read an attribute made
// by a compilation may still read the cells it made, so the regions that go
// hold no record that is read again. Outside a compilation (tests, tools,
// what is made once at the start) records go to an arena that lasts as long
// as the process.
struct TA_Unique {};
struct TA_Multi {};
struct TA_Var {
  TA_Var();
  TA_Var(const AttributeVar& var);  // NOLINT(google-explicit-constructor): the variable's attribute
  const AttributeVar& var() const { return *var_; }
  operator const AttributeVar&() const { return *var_; }  // NOLINT(google-explicit-constructor)

 private:
  const AttributeVar* var_;
};
struct TA_RootVar {
  TA_RootVar();
  TA_RootVar(const AttributeVar& var);  // NOLINT(google-explicit-constructor)
  const AttributeVar& var() const { return *var_; }

 private:
  const AttributeVar* var_;
};
struct TA_TempVar {
  int32_t number = 0;
};
struct TA_Anonymous {};
struct TA_None {};
struct TA_ListFields;
// A number with the attribute it is entered before; read through number()
// and attribute().
struct TA_List {
  TA_List(int32_t number, const TypeAttribute& attribute);
  int32_t number() const;
  const TypeAttribute& attribute() const;

 private:
  const TA_ListFields* fields_;
};
// An attribute locked while the chain it stands in is searched; read
// through attribute().
struct TA_Locked {
  explicit TA_Locked(const TypeAttribute& attribute);
  const TypeAttribute& attribute() const { return *attribute_; }

 private:
  const TypeAttribute* attribute_;
};
struct TA_MultiOfPropagatingConsVar {};
struct TA_PA_BUG {};

OVC_UNION_WITH_DEFAULT(TypeAttribute, TA_None, TA_Unique, TA_Multi, TA_Var, TA_RootVar, TA_TempVar,
                       TA_Anonymous, TA_None, TA_List, TA_Locked, TA_MultiOfPropagatingConsVar, TA_PA_BUG);
// See Note [Attributes in two words] and Note [Attribute records live with
// the cells].
static_assert(sizeof(TypeAttribute) == 16);
static_assert(std::is_trivially_copyable_v<TypeAttribute> && std::is_trivially_destructible_v<TypeAttribute>);

struct TA_ListFields {
  int32_t number = 0;
  TypeAttribute attribute;
};

// The arena attribute records are made in now; see Note [Attribute records
// live with the cells].
namespace attribute_records_detail {
Arena& process_records();
inline Arena* current_records = nullptr;
}  // namespace attribute_records_detail

// A record of the value, in the arena of attribute records in use.
template <class T>
const T* keep_attribute_record(const T& value) {
  static_assert(std::is_trivially_destructible_v<T>, "a record is never destroyed");
  Arena* records = attribute_records_detail::current_records;
  return (records != nullptr ? *records : attribute_records_detail::process_records())
      .make_without_finalizer<T>(value);
}

// While it lives, attribute records are made in the arena given (one of a
// compilation's heaps); then where they were made before.
class AttributeRecordsIn {
 public:
  explicit AttributeRecordsIn(Arena& records)
      : previous_(std::exchange(attribute_records_detail::current_records, &records)) {}
  AttributeRecordsIn(const AttributeRecordsIn&) = delete;
  AttributeRecordsIn& operator=(const AttributeRecordsIn&) = delete;
  ~AttributeRecordsIn() { attribute_records_detail::current_records = previous_; }

 private:
  Arena* previous_;
};

inline TA_Var::TA_Var(const AttributeVar& var) : var_(keep_attribute_record(var)) {}
inline TA_RootVar::TA_RootVar(const AttributeVar& var) : var_(keep_attribute_record(var)) {}
inline TA_List::TA_List(int32_t number, const TypeAttribute& attribute)
    : fields_(keep_attribute_record(TA_ListFields{number, attribute})) {}
inline int32_t TA_List::number() const { return fields_->number; }
inline const TypeAttribute& TA_List::attribute() const { return fields_->attribute; }
inline TA_Locked::TA_Locked(const TypeAttribute& attribute) : attribute_(keep_attribute_record(attribute)) {}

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
// of the symbol (function body checking puts them in front). The lists of
// the kinds are held by one pointer: see Note [Entry kinds held through one
// pointer].
using CallerList = CompactVector<FunctionOrMacroIndex>;
struct STE_FunctionOrMacro {
  CallerList calls;
};
struct STE_OvdMacroOrLocalMacroFunction {
  CallerList calls;
};
struct STE_Type {};
struct STE_Constructor {};
// Note [The fields of a selector, kept oldest first]
// A selector name lists the fields it selects, the newest first as its
// readers see them. The list is kept the other way round, oldest first from
// its first live place on: a field joins at the end, and when the fields of
// many records share a name, they leave in the order they came, from the
// front, so that neither moves the others (put in front and searched from
// the newest, they took time quadratic in their number). While the fields
// came in increasing or in decreasing order, as one module's declarations
// do, none is listed twice and the one that leaves is found by a binary
// search; otherwise the newest one equal to it leaves, found from the newest
// end. The dead places at the front are given back once they outnumber the
// live ones.
class SelectorFields {
 public:
  SelectorFields() = default;
  SelectorFields(std::initializer_list<Global<int32_t>> newest_first) {
    for (auto it = std::rbegin(newest_first); it != std::rend(newest_first); ++it) add_newest(*it);
  }

  size_t size() const { return fields_.size() - first_; }
  bool empty() const { return size() == 0; }
  // The i-th newest field.
  const Global<int32_t>& operator[](size_t i) const { return fields_[fields_.size() - 1 - i]; }
  // Where the fields are kept, the same for as long as the list is not
  // copied.
  const Global<int32_t>* begin() const { return fields_.begin(); }

  void add_newest(Global<int32_t> field);
  // Takes out the newest field equal to field; false when there is none.
  bool remove(Global<int32_t> field);

 private:
  enum class Order : uint8_t { Increasing, Decreasing, Mixed };
  size_t find(Global<int32_t> field) const;

  CompactVector<Global<int32_t>> fields_;  // oldest first, live from first_ on
  uint32_t first_ = 0;
  Order order_ = Order::Increasing;  // of the live fields, oldest to newest
};
struct STE_Selector {
  SelectorFields selectors;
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
  SharedBox<STE_BoundTypeVariableFields> fields;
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
// A class dictionary's type, constructor and fields: the entries only mark
// the names, see Note [Dictionary entries hold no definitions].
struct STE_DictType {};
struct STE_DictCons {};
struct STE_DictField {};
struct STE_Called {
  CallerList calls;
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

// The kinds without data are made once for the whole run, so marking a name
// (a type as used, say) allocates no kind. See Note [Shared values with a
// plain count].
namespace ste_detail {
template <size_t... I>
const SharedNode<STE_Kind>* constant_kind_nodes(std::index_sequence<I...>) {
  // Never freed: a Shared destroyed at exit may still point at one.
  static const auto* nodes =
      new std::array<SharedNode<STE_Kind>, sizeof...(I)>{constant_alternative_node<STE_Kind, STE_Empty, I>()...};
  return nodes->data();
}
}  // namespace ste_detail

inline const SharedNode<STE_Kind>* shared_constant(const STE_Kind& kind) {
  constexpr auto kinds = std::make_index_sequence<std::variant_size_v<STE_KindBase>>();
  static constexpr std::array<bool, std::variant_size_v<STE_KindBase>> kDataless = dataless_alternatives<STE_Kind>(kinds);
  const size_t i = kind.index();
  return kDataless[i] ? ste_detail::constant_kind_nodes(kinds) + i : nullptr;
}

// Note [The entry an entry hides]
// Entering a name into a scope builds a new entry whose ste_previous is the
// identifier's current entry, kept whole, and writes it into id_info; leaving
// the scope writes ste_previous back. The previous entry is shared, not
// copied, so entering is one allocation whatever the entry holds: a node with
// a plain count, counted as every counted handle's (Note [One counted
// handle] in general.h), so a previous entry is one word. The empty entry has no previous entry at
// all: reading it is an internal inconsistency. Most names entered hide the
// empty entry (a name the module meets for the first time at that level),
// and that entry is always the same value, so it is not allocated: the
// pointer then points at one constant empty entry, whose count 0 says that
// nobody counts or frees it. Leaving a scope moves the hidden entry back out
// of its node when the cell held the only count (give_back_hidden), and
// entering moves the cell's entry straight into the new node (taken_from).
//
// Note [A hidden entry freed out of line]
// An entry holds the entry it hides, so freeing a node destroys an entry
// that may free a node in turn: a handle's destructor that freed the node in
// place would call itself, and the compiler then keeps it out of line, a
// call at every handle that goes, nearly all of them moved from and null
// (leaving a scope moves the hidden entry out, entering moves the cell's
// into a node). The node is therefore freed by a function of its own
// (HiddenEntryNode::release, not inline), and the handle's destructor is a
// test on the pointer and the count, inline where a handle goes; a moved-from
// handle costs nothing.
struct HiddenEntryNode;
class PreviousEntry : public CountedHandle<HiddenEntryNode> {
 public:
  // No previous entry: the one of the empty entry.
  PreviousEntry() = default;
  PreviousEntry(SymbolTableEntry entry);  // NOLINT(google-explicit-constructor): a value
  // The entry the cell holds, for a new entry that hides it: moved straight
  // into its node, or, when it is the empty entry, not touched at all (the
  // constant stands for it). Either way the cell is then written over whole.
  static PreviousEntry taken_from(SymbolTableEntry& cell);

  // The entry this one hides; stops with "empty SymbolTableEntry" when there
  // is none.
  const SymbolTableEntry& operator*() const;
  const SymbolTableEntry* operator->() const { return &**this; }
  bool present() const { return node_ != nullptr; }

  // Writes the entry this one hides into the cell and lets the handle go.
  // When the handle is the node's only holder nobody else can read the node
  // any more, so the entry is moved out of it and the node freed: a kind
  // with lists is neither copied nor destroyed, and the entry it hides in
  // turn changes hands without a count. A shared node (or the constant
  // empty entry) is copied. Stops as reading does when there is no entry.
  // The cell must not be part of the entry it gets back (a heap cell never
  // is).
  void give_back_into(SymbolTableEntry& cell) &&;
  // The same for the entry the cell's own entry hides, taken from the cell
  // with no handle of its own: the way out of a scope.
  static void give_back_hidden(SymbolTableEntry& cell);

 private:
  static bool is_empty_entry(const SymbolTableEntry& entry);
  static HiddenEntryNode* empty_entry_node();
  // The entry of the node written into the cell, whose previous entry is
  // none; the node's count goes with it.
  static void write_back(HiddenEntryNode* node, SymbolTableEntry& cell);
};

// What an identifier currently denotes while one module is being checked.
// See Note [The entry an entry hides].
// The kind's variant leaves the bytes after its index unused; the level and
// the index are kept there: see Note [An entry of four words].
struct SymbolTableEntry {
  SymbolTableEntry() = default;
  // The kind is made in its place from what the caller names (a kind of
  // one alternative, most often), not made apart and moved in.
  template <class Kind = STE_Kind>
    requires std::is_constructible_v<STE_Kind, Kind&&>
  SymbolTableEntry(Kind&& kind, int32_t index = -1, int32_t level = -1, PreviousEntry previous = PreviousEntry())
      : ste_kind(std::forward<Kind>(kind)), ste_def_level(scope_level(level)), ste_index(index),
        ste_previous(std::move(previous)) {}

  // The levels an entry can keep: see Note [An entry of four words].
  static constexpr int32_t kMaxScopeLevel = (int32_t{1} << 23) - 1;
  static constexpr int32_t kMinScopeLevel = -(int32_t{1} << 23);

  // A level as the entry keeps it. See Note [An entry of four words].
  static int32_t scope_level(int32_t level) {
    if (level < kMinScopeLevel || level > kMaxScopeLevel) internal_error("scope level out of range");
    return level;
  }

  [[no_unique_address]] STE_Kind ste_kind;
  int32_t ste_def_level : 24 = -1;
  int32_t ste_index = -1;
  PreviousEntry ste_previous;
};

// Note [Entry kinds held through one pointer]
// Every name a module reads gets a cell with an entry, so a module of some
// hundred thousand names keeps as many entries. Two kinds, a bound type
// variable and the component numbers of an explicit import, have fields
// that would make every entry larger by half; they keep them in a record of
// their own behind one pointer, as STE_Imported keeps the kind it replaces.
// Their fields are read through it (btv.fields->btv_occurrences). The
// component numbers are changed by writing a new kind; a bound type
// variable's count changes at every occurrence of the variable, so its
// fields are a SharedBox, changed in the cell (fields.edit()), which copies
// them only while another entry still shares them. The lists of callers and
// of a selector's fields are CompactVectors for the same reason: one pointer,
// null while the list is empty, where a std::vector is three words. The
// largest kinds are then two words (an identifier, or a pointer and a
// number), and the variant's index makes the kind three words.
//
// Note [An entry of four words]
// The kind's variant ends in its one-byte index, so the last word of the
// kind has seven bytes nobody reads. The entry's own members are placed in
// them ([[no_unique_address]] lets the compiler put the members that follow
// into the kind's tail padding): the level as 24 bits and the index as 32,
// so kind, level and index take three words and with the previous entry an
// entry is four, a cell 40 bytes. A level grows by one for every node
// definition of a sequence and every alternative of a case, not only with
// the nesting the reader bounds, so a function of 40,000 node definitions
// before a guard needs levels past 16 bits; 24 bits hold 8 million, more
// definitions and alternatives than one function can have in the memory
// its checking takes. The entry's constructor and the one place that
// writes a level in a cell go through scope_level, which stops on a level
// out of range rather than cut it.
static_assert(sizeof(STE_Kind) == 24 && sizeof(SymbolTableEntry) == 32);  // a kind of three words, its tail shared

// The node of a PreviousEntry: the count and the hidden entry. See Note [A
// hidden entry freed out of line].
struct HiddenEntryNode {
  uint32_t count;
  SymbolTableEntry value;
  static void release(HiddenEntryNode* node);
};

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

inline bool PreviousEntry::is_empty_entry(const SymbolTableEntry& entry) {
  return std::holds_alternative<STE_Empty>(entry.ste_kind) && entry.ste_index == -1 && entry.ste_def_level == -1 &&
         !entry.ste_previous.present();
}

inline HiddenEntryNode* PreviousEntry::empty_entry_node() {
  // See Note [The entry an entry hides].
  static auto* const kEmptyEntry = new HiddenEntryNode{0, SymbolTableEntry{STE_Empty{}, -1, -1, PreviousEntry()}};
  return kEmptyEntry;
}

inline PreviousEntry::PreviousEntry(SymbolTableEntry entry) {
  node_ = is_empty_entry(entry) ? empty_entry_node() : new HiddenEntryNode{1, std::move(entry)};
}

inline PreviousEntry PreviousEntry::taken_from(SymbolTableEntry& cell) {
  PreviousEntry taken;
  taken.node_ = is_empty_entry(cell) ? empty_entry_node() : new HiddenEntryNode{1, std::move(cell)};
  return taken;
}

inline void PreviousEntry::give_back_into(SymbolTableEntry& cell) && {
  const PreviousEntry cells_own = std::move(cell.ste_previous);
  write_back(std::exchange(node_, nullptr), cell);
}

inline void PreviousEntry::give_back_hidden(SymbolTableEntry& cell) {
  write_back(std::exchange(cell.ste_previous.node_, nullptr), cell);
}

// The pointers change hands directly rather than through the handles'
// assignments, which would each let go of a handle known to be null. See
// Note [A hidden entry freed out of line].
inline void PreviousEntry::write_back(HiddenEntryNode* node, SymbolTableEntry& cell) {
  if (node == nullptr) internal_error("empty SymbolTableEntry");
  SymbolTableEntry& hidden = node->value;
  if (node->count == 1) {
    // Nobody else reads the node: its kind is moved out, and the node goes
    // with the moved-from kind.
    cell.ste_kind = std::move(hidden.ste_kind);
    cell.ste_def_level = hidden.ste_def_level;
    cell.ste_index = hidden.ste_index;
    cell.ste_previous.node_ = std::exchange(hidden.ste_previous.node_, nullptr);
    HiddenEntryNode::release(node);
    return;
  }
  if (node->count == 0) {
    // The constant empty entry, uncounted: written as itself, so that the
    // kind's assignment does not first ask which kind it copies.
    static_cast<STE_KindBase&>(cell.ste_kind).emplace<STE_Empty>();
    cell.ste_def_level = -1;
    cell.ste_index = -1;
    return;
  }
  // Shared: copied, and the count the handle held goes; another holder
  // remains.
  cell.ste_kind = hidden.ste_kind;
  cell.ste_def_level = hidden.ste_def_level;
  cell.ste_index = hidden.ste_index;
  HiddenEntryNode* const behind = hidden.ste_previous.node_;
  if (behind != nullptr && behind->count != 0) ++behind->count;
  cell.ste_previous.node_ = behind;
  --node->count;
}

inline const SymbolTableEntry& PreviousEntry::operator*() const {
  if (node_ == nullptr) internal_error("empty SymbolTableEntry");
  return node_->value;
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

}  // namespace ovc
