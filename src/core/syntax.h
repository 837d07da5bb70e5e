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
// record's fields are read directly from the constructor.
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

namespace syntax_detail {
// Builds std::variant<Ts...> from a list that ends in EndOfList, so that the
// constructor tables (*.def) can be expanded with a comma after every entry.
struct EndOfList {};
template <class... Ts>
struct TypeList {};
template <class Acc, class... Ts>
struct VariantBuilder;
template <class... Acc>
struct VariantBuilder<TypeList<Acc...>, EndOfList> {
  using type = std::variant<Acc...>;
};
template <class... Acc, class T, class... Ts>
struct VariantBuilder<TypeList<Acc...>, T, Ts...> {
  using type = typename VariantBuilder<TypeList<Acc..., T>, Ts...>::type;
};
template <class... Ts>
using VariantOf = typename VariantBuilder<TypeList<>, Ts...>::type;
}  // namespace syntax_detail

class Arena;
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

  // A copy of the text that lives as long as the arena.
  IdentName name(std::string_view text);
  // A generated identifier named by a copy of the text; its cell is the null
  // cell unless one is given.
  Ident ident(std::string_view text, SymbolPtr cell = SymbolPtr());

  // Raw storage; used by make and name.
  void* allocate(size_t size, size_t align);
  // Bytes handed out so far.
  size_t bytesUsed() const { return used_; }

 private:
  struct Chunk {
    Chunk* next;
    size_t size;
  };
  struct Finalizer {
    void (*destroy)(void*);
    void* object;
    Finalizer* next;
  };
  void addFinalizer(void* object, void (*destroy)(void*));
  void steal(Arena& other);
  void release();

  Chunk* chunks_ = nullptr;
  char* cursor_ = nullptr;
  char* limit_ = nullptr;
  Finalizer* finalizers_ = nullptr;
  size_t used_ = 0;
};

// ---------------------------------------------------------------------------
// Positions

struct FunPos {
  std::string file_name;
  int32_t line = 0;
  std::string fun_name;
};
struct LinePos {
  std::string file_name;
  int32_t line = 0;
};
// A predefined definition's origin; the identifier's name stands where the
// file name would.
struct PreDefPos {
  Ident ident;
};
struct NoPos {};

struct Position : std::variant<FunPos, LinePos, PreDefPos, NoPos> {
  using Base = std::variant<FunPos, LinePos, PreDefPos, NoPos>;
  using Base::Base;
  Position() : Base(NoPos{}) {}
};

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

struct Priority : std::variant<Prio, NoPrio> {
  using Base = std::variant<Prio, NoPrio>;
  using Base::Base;
  Priority() : Base(NoPrio{}) {}
};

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

// A reference to something in a given module; the object is most often a
// definition index, sometimes a DefinedSymbol or another record.
template <class Object>
struct Global {
  Object glob_object{};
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

// Also read as cni_component and cni_index.
struct ComponentNrAndIndex {
  int32_t cai_component_nr = 0;
  int32_t cai_index = 0;
};

// Which function or macro macro expansion means.
struct FunctionOrOviMacroIndex {
  int32_t index = 0;
};
struct OvdMacroIndex {
  int32_t module = 0;
  int32_t index = 0;
};
struct FunctionOrMacroIndex : std::variant<FunctionOrOviMacroIndex, OvdMacroIndex> {
  using Base = std::variant<FunctionOrOviMacroIndex, OvdMacroIndex>;
  using Base::Base;
};

// ---------------------------------------------------------------------------
// Heap contents declared here, defined with their families below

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
// Types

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

struct TypeAttribute
    : std::variant<TA_Unique, TA_Multi, TA_Var, TA_RootVar, TA_TempVar, TA_Anonymous, TA_None,
                   TA_List, TA_Locked, TA_MultiOfPropagatingConsVar, TA_PA_BUG> {
  using Base = std::variant<TA_Unique, TA_Multi, TA_Var, TA_RootVar, TA_TempVar, TA_Anonymous,
                            TA_None, TA_List, TA_Locked, TA_MultiOfPropagatingConsVar, TA_PA_BUG>;
  using Base::Base;
  TypeAttribute() : Base(TA_None{}) {}
};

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
struct STE_BoundTypeVariable {
  int32_t btv_occurrences = 0;
  TypeAttribute btv_attr;
  TypeVarInfoPtr btv_var_cell;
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
struct STE_ExplImpComponentNrs {
  std::vector<ComponentNrAndIndex> component_nrs;
  std::vector<Declaration> declarations;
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

using STE_KindBase = syntax_detail::VariantOf<
#define OVC_STE_KIND(name) name,
#include "core/ste_kinds.def"
#undef OVC_STE_KIND
    syntax_detail::EndOfList>;

struct STE_Kind : STE_KindBase {
  using Base = STE_KindBase;
  using Base::Base;
  STE_Kind() : Base(STE_Empty{}) {}
};

inline constexpr std::string_view ste_kind_names[] = {
#define OVC_STE_KIND(name) #name,
#include "core/ste_kinds.def"
#undef OVC_STE_KIND
};
static_assert(std::size(ste_kind_names) == std::variant_size_v<STE_KindBase>);

inline std::string_view constructorName(const STE_Kind& k) { return ste_kind_names[k.index()]; }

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

inline PreviousEntry::PreviousEntry(SymbolTableEntry entry)
    : p_(std::make_shared<const SymbolTableEntry>(std::move(entry))) {}

inline const SymbolTableEntry& PreviousEntry::operator*() const {
  if (p_ == nullptr) internal_error("empty SymbolTableEntry");
  return *p_;
}

struct BoxedSymbolTableEntry {
  SymbolTableEntry boxed_symbol_table_entry;
};

// The empty symbol-table entry: STE_Empty, index -1, level -1, and no entry
// behind it. Every call gives the same value.
inline BoxedSymbolTableEntry EmptySymbolTableEntryCAF() {
  return BoxedSymbolTableEntry{SymbolTableEntry{STE_Empty{}, -1, -1, PreviousEntry()}};
}

// One symbol a module declares. Also read as decl_symbol, decl_position and
// decl_ste_kind.
struct DeclarationRecord {
  Ident decl_ident;
  Position decl_pos;
  STE_Kind decl_kind;
  int32_t decl_index = -1;
};
struct Declaration : DeclarationRecord {};

struct ATypeVar {
  TypeAttribute atv_attribute;
  TypeVar atv_variable;
};

struct Type;

// A type with its uniqueness attribute. at_type always names a node.
struct AType {
  TypeAttribute at_attribute;
  const Type* at_type = nullptr;
};

// Properties of a type constructor for uniqueness typing. tsp_int is also
// read as tsp_propagation (bit i: the uniqueness of argument i propagates to
// the application), tsp_flag as the coercible flag.
struct TypeSymbProperties {
  SignClassification tsp_sign;
  int32_t tsp_int = 0;
  bool tsp_flag = true;
};

// A type constructor used in a type. A default-made one is the template
// newTypeSymbIdentCAF.
struct TypeSymbIdent {
  Ident type_ident;
  int32_t type_arity = 0;
  Global<int32_t> type_index{-1, -1};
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
struct BasicType
    : std::variant<BT_Int, BT_Char, BT_Real, BT_Bool, BT_Dynamic, BT_File, BT_World, BT_String> {
  using Base =
      std::variant<BT_Int, BT_Char, BT_Real, BT_Bool, BT_Dynamic, BT_File, BT_World, BT_String>;
  using Base::Base;
};

// The variable at the head of a :@: application.
struct CV : TypeVar {};
struct TempCV {
  int32_t number = 0;
};
struct TempQCV {
  int32_t number = 0;
};
struct ConsVariable : std::variant<CV, TempCV, TempQCV> {
  using Base = std::variant<CV, TempCV, TempQCV>;
  using Base::Base;
};

// The type terms; see type_kinds.def for the order and the printed names.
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

using TypeBase = syntax_detail::VariantOf<
#define OVC_TYPE_KIND(name, text) name,
#include "core/type_kinds.def"
#undef OVC_TYPE_KIND
    syntax_detail::EndOfList>;

struct Type : TypeBase {
  using Base = TypeBase;
  using Base::Base;
  Type() : Base(TE{}) {}
};

inline constexpr std::string_view type_kind_names[] = {
#define OVC_TYPE_KIND(name, text) text,
#include "core/type_kinds.def"
#undef OVC_TYPE_KIND
};
static_assert(std::size(type_kind_names) == std::variant_size_v<TypeBase>);

inline std::string_view constructorName(const Type& t) { return type_kind_names[t.index()]; }

// The number of an attribute in the attribute coercions: TA_Unique 0,
// TA_Multi and TA_None 1, TA_TempVar n n. TA_PA_BUG stops with
// "toInt TA_PA_BUG"; any other attribute has no number and stops too.
int32_t toInt(const TypeAttribute& attribute);

// One inequality between two attribute variables of a type. ai_offered is
// also read as ai_bound.
struct AttrInequality {
  AttributeVar ai_demanded;
  AttributeVar ai_offered;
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
struct KindInfo : std::variant<KI_Var, KI_Arrow, KI_Const, KI_VarBind, KI_NormVar> {
  using Base = std::variant<KI_Var, KI_Arrow, KI_Const, KI_VarBind, KI_NormVar>;
  using Base::Base;
  KindInfo() : Base(KI_Const{}) {}
};
using KindHeap = Heap<KindInfo>;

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
struct Kind : std::variant<KindVar, KindConst, KindArrow, KindCycle, KindError> {
  using Base = std::variant<KindVar, KindConst, KindArrow, KindCycle, KindError>;
  using Base::Base;
  Kind() : Base(KindError{}) {}
};


// A generic function used as a constraint. Also read as gtc_generic_symbol,
// gtc_generic_kind and gtc_class_symbol; gtc_extra is the dictionary.
struct GenericTypeContext {
  Global<DefinedSymbol> gtc_generic;
  Kind gtc_kind;
  Global<DefinedSymbol> gtc_class;
  Global<DefinedSymbol> gtc_extra;
};

struct TCClass : Global<DefinedSymbol> {};
struct TCGeneric : GenericTypeContext {};
struct TypeContextClass : std::variant<TCClass, TCGeneric> {
  using Base = std::variant<TCClass, TCGeneric>;
  using Base::Base;
};

// One class constraint. tc_types is also read as tc_arg_types, tc_var as
// tc_dict_var (the dictionary variable's cell).
struct TypeContext {
  TypeContextClass tc_class;
  std::vector<const Type*> tc_types;
  VarInfoPtr tc_var;
};

// The type of a function, constructor, selector or class member.
// st_attr_env is also read as st_attr_inequalities.
struct SymbolType {
  std::vector<TypeVar> st_vars;
  std::vector<AType> st_args;
  StrictnessList st_args_strictness;
  int32_t st_arity = 0;
  AType st_result;
  std::vector<TypeContext> st_context;
  std::vector<AttributeVar> st_attr_vars;
  std::vector<AttrInequality> st_attr_env;
};

// The type written in a dynamic. dt_checked_vars, the global type
// variables (those of the type not quantified in it), is empty when parsed;
// also read as dt_circumflexed_vars.
struct DynamicType {
  std::vector<ATypeVar> dt_quantified_vars;
  std::vector<TypeVar> dt_checked_vars;
  AType dt_type;
};

// ---------------------------------------------------------------------------
// Variables and applied symbols

struct Expression;

// One use of a variable.
struct BoundVar {
  Ident var_ident;
  VarInfoPtr var_info_ptr;
  ExprInfoPtr var_expr_ptr;
};

// A variable in defining position. fv_def_level is also read as fv_level.
struct FreeVar {
  int32_t fv_def_level = -1;
  Ident fv_name;
  VarInfoPtr fv_info_ptr;
  int32_t fv_count = 0;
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
struct SymbKind
    : std::variant<SK_Unknown, SK_Function, SK_OviMacro, SK_LocalMacroFunction, SK_OvdMacro,
                   SK_LocalOvdMacroFunction, SK_OverloadedFunction, SK_GeneratedFunction,
                   SK_Constructor, SK_Generic, SK_TypeCode> {
  using Base = std::variant<SK_Unknown, SK_Function, SK_OviMacro, SK_LocalMacroFunction, SK_OvdMacro,
                            SK_LocalOvdMacroFunction, SK_OverloadedFunction, SK_GeneratedFunction,
                            SK_Constructor, SK_Generic, SK_TypeCode>;
  using Base::Base;
};

// The symbol of an application or of a constant.
struct SymbIdent {
  Ident symb_name;
  SymbKind symb_kind;
};

// ---------------------------------------------------------------------------
// Selections and type codes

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
struct Selection : std::variant<RecordSelection, ArraySelection, DictionarySelection> {
  using Base = std::variant<RecordSelection, ArraySelection, DictionarySelection>;
  using Base::Base;
};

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
struct TypeCodeConstructor
    : std::variant<GTT_Basic, GTT_Constructor, GTT_PredefTypeConstructor, GTT_Function> {
  using Base = std::variant<GTT_Basic, GTT_Constructor, GTT_PredefTypeConstructor, GTT_Function>;
  using Base::Base;
};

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
struct TypeCodeExpression : std::variant<TCE_Empty, TCE_Var, TCE_TypeTerm, TCE_Constructor, TCE_App,
                                         TCE_Selector, TCE_UniType> {
  using Base = std::variant<TCE_Empty, TCE_Var, TCE_TypeTerm, TCE_Constructor, TCE_App, TCE_Selector,
                            TCE_UniType>;
  using Base::Base;
};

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

using TypeVarInfoBase = syntax_detail::VariantOf<
#define OVC_TYPE_VAR_INFO_KIND(name) name,
#include "core/type_var_info_kinds.def"
#undef OVC_TYPE_VAR_INFO_KIND
    syntax_detail::EndOfList>;

struct TypeVarInfo : TypeVarInfoBase {
  using Base = TypeVarInfoBase;
  using Base::Base;
};

inline constexpr std::string_view type_var_info_kind_names[] = {
#define OVC_TYPE_VAR_INFO_KIND(name) #name,
#include "core/type_var_info_kinds.def"
#undef OVC_TYPE_VAR_INFO_KIND
};
static_assert(std::size(type_var_info_kind_names) == std::variant_size_v<TypeVarInfoBase>);

inline std::string_view constructorName(const TypeVarInfo& i) { return type_var_info_kind_names[i.index()]; }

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
struct AttrVarInfo : std::variant<AVI_Empty, AVI_Attr, AVI_AttrVar, AVI_Forward, AVI_CorrespondenceNumber,
                                  AVI_Used, AVI_Count, AVI_SequenceNumber, AVI_Collected> {
  using Base = std::variant<AVI_Empty, AVI_Attr, AVI_AttrVar, AVI_Forward, AVI_CorrespondenceNumber,
                            AVI_Used, AVI_Count, AVI_SequenceNumber, AVI_Collected>;
  using Base::Base;
};

using TypeVarHeap = Heap<TypeVarInfo>;
using AttrVarHeap = Heap<AttrVarInfo>;

// The two heaps of type information.
struct TypeHeaps {
  TypeVarHeap th_vars;
  AttrVarHeap th_attrs;
};

// ---------------------------------------------------------------------------
// Arena members that need Ident

inline Ident Arena::ident(std::string_view text, SymbolPtr cell) { return Ident{name(text), cell}; }

}  // namespace ovc
