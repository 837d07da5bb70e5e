#pragma once
// The program representation, sixth stage: function definitions and their
// bodies, the definitions of types, constructors, record fields, classes,
// instances and generics, imports, the parsed definitions and the modules
// that hold them. See Note [Order of the definitions] in syntax.h.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/containers.h"
#include "core/general.h"
#include "core/syntax_parsed.h"
#include "core/typeproperties.h"

namespace ovc {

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
// definition collection gives. fi_aux is a bit set of properties. The lists
// are one pointer each: see Note [Lists held by one pointer] in
// containers.h.
struct FunInfo {
  CompactVector<FunctionCall> fi_calls;
  int32_t fi_group_index = -1;
  int32_t fi_def_level = -1;
  CompactVector<FreeVar> fi_free_vars;
  CompactVector<FreeVar> fi_local_vars;
  CompactVector<ExprInfoPtr> fi_dynamics;
  int32_t fi_aux = 0;

  OVC_FIELD_ALIAS(fi_flags, fi_aux)
  OVC_FIELD_ALIAS(fi_properties, fi_aux)
  OVC_FIELD_ALIAS(fi_property_bits, fi_aux)
};

// The pb_plain_nodes of an alternative whose right-hand side collection may
// rewrite, or whose maker did not count its nodes.
inline constexpr uint32_t kRewrittenBody = UINT32_MAX;

// One parsed alternative. The arguments are the parsed ones, in the arena of
// the module's nodes (see Note [Lists made in an arena]): there are about as
// many alternatives as definitions. The parser makes it as a node of its own
// in that arena, and collection keeps that node: see Note [Alternatives made
// in the form collection keeps].
struct ParsedBody {
  ArenaList<const ParsedExpr*> pb_args;
  Rhs pb_rhs;
  Position pb_position;
  // When collection leaves every expression of pb_rhs as it is: how many of
  // its nodes are neither identifiers nor denotations. See Note [Bodies
  // whose expressions collection leaves alone] in parser/postparse.cpp.
  uint32_t pb_plain_nodes = kRewrittenBody;
};
static_assert(std::is_trivially_copyable_v<ParsedBody> && std::is_trivially_destructible_v<ParsedBody>);

// Note [Alternatives made in the form collection keeps]
// A function alternative is parsed into a ParsedBody node in the arena of
// the module's nodes, and the parsed definition (PD_Function) points to it.
// Collection hands the alternatives of a function on by those pointers
// instead of copying the 128 bytes of each into a list of the function's
// own: the parsed definitions of a module and the functions made of them
// are alive together at the peak of collection, and a global definition
// goes when the reorganisation is done (see Note [Global definitions in an
// arena of their own] in parse_original.h), while its alternative stays for
// function body checking. Collection rewrites the right-hand side of an
// alternative it owns in place (see Note [Collection keeps what it does not
// change]); where the parsed definitions are its caller's to keep, it makes
// copies of the nodes and rewrites those. Once collected, an alternative does
// not change, so copies of a function share its alternatives.
//
// The alternatives of one function: pointers to their nodes, in the arena
// of the module's nodes, counted before they are made. Read like a const
// list of ParsedBody; collection, which rewrites them, reaches the nodes
// through at(). See Note [A function of one alternative without a list].
//
// Note [A function of one alternative without a list]
// Most functions have one alternative, and a list of one pointer took a
// word of the module's arena for each of them besides the word that points
// at the list. The list of one alternative is that word alone: the node's
// address with its lowest bit set (a node is at least 8-aligned, and the
// word of an ArenaList is a list's 8-aligned address with its count in the
// top bits, so its lowest bit is clear). An iterator carries the word and
// an index, not the address of a slot, so it does not point into the
// ParsedBodyList it came from.
class ParsedBodyList {
 public:
  class iterator {
   public:
    using value_type = ParsedBody;
    using difference_type = std::ptrdiff_t;
    using reference = const ParsedBody&;
    using pointer = const ParsedBody*;
    using iterator_category = std::forward_iterator_tag;
    iterator() = default;
    iterator(uintptr_t word, size_t i) : word_(word), i_(i) {}
    const ParsedBody& operator*() const { return *node(word_, i_); }
    const ParsedBody* operator->() const { return node(word_, i_); }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++i_;
      return before;
    }
    bool operator==(const iterator&) const = default;

   private:
    uintptr_t word_ = 0;
    size_t i_ = 0;
  };

  ParsedBodyList() = default;
  ParsedBodyList(Arena& arena, const std::vector<ParsedBody*>& bodies)
      : ParsedBodyList(arena, bodies.data(), bodies.size()) {}
  ParsedBodyList(Arena& arena, ParsedBody* const* first, size_t n) {
    if (n == 1) {
      word_ = reinterpret_cast<uintptr_t>(*first) | kSingle;
    } else {
      const ArenaList<ParsedBody*> list(arena, first, n);
      std::memcpy(&word_, &list, sizeof word_);
    }
  }

  size_t size() const { return (word_ & kSingle) != 0 ? 1 : list(word_).size(); }
  bool empty() const { return word_ == 0; }
  iterator begin() const { return iterator(word_, 0); }
  iterator end() const { return iterator(word_, size()); }
  const ParsedBody& operator[](size_t i) const { return *node(word_, i); }
  const ParsedBody& front() const { return *node(word_, 0); }
  const ParsedBody& back() const { return *node(word_, size() - 1); }
  // The node itself, for collection.
  ParsedBody* at(size_t i) const { return node(word_, i); }

 private:
  static constexpr uintptr_t kSingle = 1;
  static_assert(alignof(ParsedBody) > kSingle && sizeof(ArenaList<ParsedBody*>) == sizeof(uintptr_t));
  static ArenaList<ParsedBody*> list(uintptr_t word) {
    ArenaList<ParsedBody*> list;
    std::memcpy(static_cast<void*>(&list), &word, sizeof word);
    return list;
  }
  static ParsedBody* node(uintptr_t word, size_t i) {
    if ((word & kSingle) != 0) return reinterpret_cast<ParsedBody*>(word & ~kSingle);
    return list(word)[i];
  }

  uintptr_t word_ = 0;
};

// One checked alternative: its right-hand side and its position (NoPos when
// the position went into a case alternative).
struct CheckedAlternative {
  const Expression* ca_first = nullptr;
  Position ca_second;
};
// The alternatives of a checked body, in the arena of its nodes: one list a
// function, made at its length once its last alternative is checked (see
// Note [Lists made in an arena]). A phase that changes one makes a new list.
using CheckedAlternativeList = ArenaList<CheckedAlternative>;

// The formal arguments and the checked alternatives (function body checking
// puts each one it checks in front).
struct CheckedBody {
  std::vector<FreeVar> cb_first;
  CheckedAlternativeList cb_second;
};

struct BackendBody {
  std::vector<FunctionPattern> bb_args;
  const Expression* bb_rhs = nullptr;
};

// The forms of a body. ParsedBodies is named "ParsedBody" and BackendBodies
// "BackendBody": those constructors hold lists of the records of that name.
struct ParsedBodies {
  ParsedBodyList bodies;  // See Note [Alternatives made in the form collection keeps]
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
  SymbolTypeBox fun_type;  // See Note [Written function types kept until they are read]
  Position fun_pos;
  FunKind fun_kind;
  int32_t fun_aux = 0;
  FunInfo fun_info;

  OVC_FIELD_ALIAS(fun_lifted_count, fun_aux)
};
// Every function of every phase is one, so its size is pinned: see Note
// [Lists held by one pointer] in containers.h.
static_assert(sizeof(FunInfo) <= 48 && sizeof(FunDef) <= 192);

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
//
// One per function lives from the consumer analysis to the end of fusion:
// the lists are held through one pointer and one word in place, and the
// count and flag share a word, which makes it 32 bytes where it was 80.
// See Note [Bits held in place up to a word] and Note [A list of one held
// in place] in core/containers.h.
struct ConsClasses {
  int32_t cc_value = 0;
  bool cc_flag = false;
  OneInPlaceVector<int32_t> cc_args;
  BitList cc_linear_bits;

  OVC_FIELD_ALIAS(cc_arg_count, cc_value)
  OVC_FIELD_ALIAS(cc_safe_producer, cc_flag)
  OVC_FIELD_ALIAS(cc_can_produce, cc_flag)
};
static_assert(sizeof(ConsClasses) <= 32);

// ---------------------------------------------------------------------------
// Definitions of types, constructors, classes, instances and generics

// A record type's right-hand side; rt_flag is taken over from the parsed
// SelectorList.
struct RecordType {
  DefinedSymbol rt_constructor;
  CompactVector<FieldSymbol> rt_fields;
  bool rt_flag = false;
};

// The right-hand side of a type definition after definition collection.
struct AlgType {
  CompactVector<DefinedSymbol> constructors;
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
  CompactVector<AttributeVar> td_attrs;
  RareList<TypeContext> td_aux;  // See Note [Rare lists held through one pointer] in containers.h
  Rhs td_rhs;
  TypeAttribute td_attribute;
  Position td_pos;
  CompactVector<GlobalIndex> td_info_list;

  OVC_FIELD_ALIAS(td_number, td_mark)
  OVC_FIELD_ALIAS(td_context, td_aux)
  OVC_FIELD_ALIAS(td_root_attribute, td_attribute)
  OVC_FIELD_ALIAS(td_lhs_attribute, td_attribute)
  OVC_FIELD_ALIAS(td_referenced_types, td_info_list)
  OVC_FIELD_ALIAS(td_used_type_defs, td_info_list)
};

// Note [The variables of a constructor's arguments in one block]
// A constructor keeps, per argument, the variables of its type's left-hand
// side that the argument uses. Only the writer of the type-information file
// reads them, and of each variable only its cell, where that writer put the
// variable's number. A list of lists of whole variables took a list for
// every constructor with arguments and one more for every argument that
// uses a variable, 40 bytes a variable, all living to the end of the run:
// 7.6 MB at 1,000,000 lines. So a constructor keeps the number of
// its arguments and the cells in one block, each argument's end in front
// of them; none when no argument uses a variable, as in most records.
class ArgVarCells {
 public:
  ArgVarCells() = default;
  // The cells of the variables each argument uses, argument by argument.
  explicit ArgVarCells(std::span<const std::vector<TypeVarInfoPtr>> per_arg)
      : args_(static_cast<uint32_t>(per_arg.size())) {
    size_t cells = 0;
    for (const std::vector<TypeVarInfoPtr>& arg : per_arg) cells += arg.size();
    if (cells == 0) return;
    block_ = new_block(args_, cells);
    uint32_t end = 0;
    for (size_t k = 0; k < per_arg.size(); ++k) {
      // An empty list may have no address, which memcpy must not be given.
      if (!per_arg[k].empty())
        std::memcpy(static_cast<void*>(first_cell() + end), per_arg[k].data(),
                    per_arg[k].size() * sizeof(TypeVarInfoPtr));
      end += static_cast<uint32_t>(per_arg[k].size());
      ends()[k] = end;
    }
  }
  ArgVarCells(const ArgVarCells& other) : args_(other.args_) {
    if (other.block_ == nullptr) return;
    block_ = new_block(args_, other.cell_count());
    std::memcpy(block_, other.block_, block_bytes(args_, other.cell_count()));
  }
  ArgVarCells(ArgVarCells&& other) noexcept
      : block_(std::exchange(other.block_, nullptr)), args_(std::exchange(other.args_, 0)) {}
  ArgVarCells& operator=(ArgVarCells other) noexcept {
    std::swap(block_, other.block_);
    std::swap(args_, other.args_);
    return *this;
  }
  ~ArgVarCells() {
    if (block_ != nullptr) ::operator delete(block_);
  }

  // The number of arguments.
  size_t size() const { return args_; }
  bool empty() const { return args_ == 0; }
  // The cells of the variables argument k uses.
  std::span<const TypeVarInfoPtr> operator[](size_t k) const {
    if (block_ == nullptr) return {};
    const uint32_t begin = k == 0 ? 0 : ends()[k - 1];
    return std::span<const TypeVarInfoPtr>(first_cell() + begin, ends()[k] - begin);
  }

 private:
  // The ends, then the cells from the first 8-aligned byte after them.
  static size_t cells_offset(uint32_t args) {
    return (args * sizeof(uint32_t) + alignof(TypeVarInfoPtr) - 1) / alignof(TypeVarInfoPtr) * alignof(TypeVarInfoPtr);
  }
  static size_t block_bytes(uint32_t args, size_t cells) { return cells_offset(args) + cells * sizeof(TypeVarInfoPtr); }
  static char* new_block(uint32_t args, size_t cells) {
    return static_cast<char*>(::operator new(block_bytes(args, cells)));
  }
  uint32_t* ends() const { return reinterpret_cast<uint32_t*>(block_); }
  TypeVarInfoPtr* first_cell() const { return reinterpret_cast<TypeVarInfoPtr*>(block_ + cells_offset(args_)); }
  size_t cell_count() const { return args_ == 0 ? 0 : ends()[args_ - 1]; }

  char* block_ = nullptr;
  uint32_t args_ = 0;
};
static_assert(std::is_trivially_copyable_v<TypeVarInfoPtr> && alignof(TypeVarInfoPtr) >= alignof(uint32_t));

// One data constructor. cons_arg_vars holds per argument the cells of the
// type variables of the left-hand side it uses (see Note [The variables of
// a constructor's arguments in one block]); cons_aux_index is the index of
// the constructor's type definition (-1 when made). The types of
// constructors and selectors are shared by the copies of their records: see
// Note [Values shared until they are changed]; read them through ->, change
// them through edit().
struct ConsDef {
  Ident cons_symb;
  SharedBox<SymbolType> cons_type;
  ArgVarCells cons_arg_vars;
  Priority cons_priority;
  int32_t cons_index = -1;
  int32_t cons_aux_index = -1;
  RareList<ATypeVar> cons_exi_vars;  // See Note [Rare lists held through one pointer] in containers.h
  VarInfoPtr cons_type_ptr;
  Position cons_pos;

  OVC_FIELD_ALIAS(cons_vars_per_arg, cons_arg_vars)
  OVC_FIELD_ALIAS(cons_type_number, cons_aux_index)
};
// A module's constructors are copied with its definition arrays; the type in
// place made each record 312 bytes.
static_assert(sizeof(ConsDef) <= 96);

// One record field as a definition: the selector, the field, the selector's
// type, its existential variables, the field's number in its record, the
// record's type definition, a variable-heap cell for the expanded type.
struct SelectorDef {
  Ident sd_symb;
  Ident sd_field;
  SharedBox<SymbolType> sd_type;
  RareList<ATypeVar> sd_list;  // See Note [Rare lists held through one pointer] in containers.h
  int32_t sd_number = -1;
  int32_t sd_type_index = -1;
  VarInfoPtr sd_type_ptr;
  Position sd_pos;

  OVC_FIELD_ALIAS(sd_symbol_type, sd_type)
  OVC_FIELD_ALIAS(sd_existential_vars, sd_list)
  OVC_FIELD_ALIAS(sd_field_number, sd_number)
  OVC_FIELD_ALIAS(sd_type_info_ptr, sd_type_ptr)
};
// As ConsDef: the type in place made each record 288 bytes.
static_assert(sizeof(SelectorDef) <= 80);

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
// default-made one is the value the arrays are made with. The members of a
// group are one list that every member's record shares: a copy per member
// made a cycle of n types take n * n entries.
//
// Note [The fields a classification reads lie first]
// Typing asks for the classification of a definition at every application
// of it in a written type, and the first ask of each definition finds its
// record out of the cache at 1,000,000 lines (a module's records are one
// array, 26 MB there at 248 bytes a record). An ask reads the group
// number, the constructor variables and the memo's entry of the empty key;
// in the order of the fields as given they spread over four cache lines of
// a 352-byte record. They come first here, the fields of the kind analysis
// and of generics after them, and the generic representation, made only
// for the types a generic function is specialised to, is held through one
// pointer, as are the memo's trees (Note [The entries of the empty key
// kept inline] in core/typeproperties.h): 128 bytes, the fields of an ask
// in the first 64, which the record's alignment keeps in one cache line (a
// large array starts 16 bytes into a page).
// tdi_alone_in_group, in what was padding, says that the
// member list is this definition alone, as nearly every group's is, so that
// a classification need not fetch the list (a node and its elements, two
// waits for main memory in a row) to learn it.
struct alignas(64) TypeDefInfo {
  int32_t tdi_second_int = -1;
  int32_t tdi_third_int = -1;
  int32_t tdi_properties = 0;
  bool tdi_flag = false;
  bool tdi_alone_in_group = false;
  std::vector<int32_t> tdi_third_list;
  TypeClassification tdi_classification;
  std::vector<Kind> tdi_kinds;
  std::vector<int32_t> tdi_second_list;
  SharedBox<std::vector<GlobalIndex>> tdi_first_list;
  OptionalBox<GenericTypeRep> tdi_gen_rep;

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
// See Note [The fields a classification reads lie first].
static_assert(sizeof(TypeDefInfo) <= 128);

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

// The parsers' output per definition. Every constructor that holds more
// than a list is boxed, functions and node definitions too: a module has
// about as many type specifications and other definitions as function
// alternatives, and a node as large as a function's would cost each of them
// the size of a right-hand side. See Note [Large constructors held through
// one pointer].
// The alternative (its arguments, right-hand side and position) is a node of
// its own in the arena of the module's nodes, which collection keeps: see
// Note [Alternatives made in the form collection keeps].
struct PD_FunctionFields {
  PD_FunctionFields() = default;
  PD_FunctionFields(const ParsedBody* body, const Ident& name, const FunKind& kind, bool is_infix)
      : body(body), name(name), kind(kind), is_infix(is_infix),
        arg_count(body != nullptr ? static_cast<uint32_t>(body->pb_args.size()) : 0) {}

  const ParsedBody* body = nullptr;
  Ident name;
  FunKind kind;
  bool is_infix = false;
  // body->pb_args.size(): see Note [Arities kept with the global definitions].
  uint32_t arg_count = 0;
};
static_assert(sizeof(PD_FunctionFields) <= 32);
struct PD_Function : Boxed<PD_FunctionFields> {
  using Boxed::Boxed;
};
// The fields are those of the node definition collection makes of it, so
// that collection keeps this record as that node: see Note [Node
// definitions collected where they were parsed] in syntax_parsed.h.
struct PD_NodeDefFields : NodeDef {
  PD_NodeDefFields(const Position& pos, const ParsedExpr* pattern, const Rhs& rhs)
      : NodeDef{pattern, rhs.rhs_alts, rhs.rhs_locals, pos} {}
  Rhs rhs() const { return Rhs{nd_alts, nd_locals}; }
};
struct PD_NodeDef : Boxed<PD_NodeDefFields> {
  using Boxed::Boxed;
};
// Boxed: see Note [Compact right-hand sides].
struct PD_TypeFields {
  ParsedTypeDef type_def;
};
struct PD_Type : Boxed<PD_TypeFields> {
  using Boxed::Boxed;
};
// Note [Specials of a type specification held through one pointer]
// Every function's type specification is parsed into a global definition,
// and only one in a definition module can say which specialisations it
// has; the others hold SP_None. So the parsed specification keeps its
// specials behind one pointer, null for SP_None, instead of the four words
// of a Specials in each: at 100,000 lines 0.3 MB of the global definitions,
// which are still alive at the peak of collection (the end of their
// reorganisation).
class TypeSpecSpecials {
 public:
  TypeSpecSpecials() = default;
  TypeSpecSpecials(SP_None) {}  // NOLINT(google-explicit-constructor): reads like a Specials
  TypeSpecSpecials(Specials specials) {  // NOLINT(google-explicit-constructor)
    if (!std::holds_alternative<SP_None>(specials)) box_.emplace(std::move(specials));
  }
  Specials value() const& { return box_ ? *box_ : Specials(SP_None{}); }
  Specials value() && { return box_ ? std::move(*box_) : Specials(SP_None{}); }

 private:
  OptionalBox<Specials> box_;
};

// Note [Arities kept with the global definitions]
// The reorganisation of a module's global definitions reads the arity of
// every type specification and the number of arguments of every
// alternative. A written type and an alternative lie with the parsed bodies
// (see Note [Written function types go with the parsed bodies] in
// parser/parse_types.cpp), a body apart from the next, so in a large module
// each of those reads missed the caches, once or twice per function, where
// the global definitions themselves lie in the order the reorganisation
// walks them. So a specification keeps its type's arity, and an
// alternative's definition its number of arguments, beside the rest of its
// record, in room the record had free: both are read where they were made,
// while the type or body is still in the cache. The records do not change
// once made, so the copies stay true.

// No type when only the priority is declared. Boxed: see Note [Large
// constructors held through one pointer].
struct PD_TypeSpecFields {
  PD_TypeSpecFields() = default;
  PD_TypeSpecFields(const Position& pos, const Ident& name, const Priority& priority, SymbolTypeBox type,
                    TypeSpecSpecials specials)
      : pos(pos), name(name), priority(priority), arity(type ? type.arity() : 0), type(std::move(type)),
        specials(std::move(specials)) {}

  Position pos;
  Ident name;
  Priority priority;
  int32_t arity = 0;  // type's, when there is one: see Note [Arities kept with the global definitions]
  SymbolTypeBox type;     // See Note [Written function types kept until they are read]
  TypeSpecSpecials specials;     // See Note [Specials of a type specification held through one pointer]
};
static_assert(sizeof(PD_TypeSpecFields) <= 64);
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
// The lists of PD_Instances, PD_Import, PD_ImportedObjects and PD_Derive are
// boxed too, so that a definition node is one pointer and its tag: a
// module has a handful of these and as many definition nodes as lines.
struct PD_InstancesFields {
  std::vector<ParsedInstanceAndMembers> instances;
};
struct PD_Instances : Boxed<PD_InstancesFields> {
  using Boxed::Boxed;
};
struct PD_ImportFields {
  std::vector<Import> imports;
};
struct PD_Import : Boxed<PD_ImportFields> {
  using Boxed::Boxed;
};
struct PD_ImportedObjectsFields {
  std::vector<ImportedObject> objects;
};
struct PD_ImportedObjects : Boxed<PD_ImportedObjectsFields> {
  using Boxed::Boxed;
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
struct PD_DeriveFields {
  std::vector<GenericCaseDef> cases;
};
struct PD_Derive : Boxed<PD_DeriveFields> {
  using Boxed::Boxed;
};
struct PD_Erroneous {};

// A boxed constructor cannot be made without an arena, so a default-made
// definition is PD_Erroneous.
OVC_UNION_WITH_DEFAULT(ParsedDefinition, PD_Erroneous, PD_Function, PD_NodeDef, PD_Type, PD_TypeSpec, PD_Class,
                       PD_Instance, PD_Instances, PD_Import, PD_ImportedObjects, PD_Generic, PD_GenericCase,
                       PD_Derive, PD_Erroneous);
// See Note [Large constructors held through one pointer] and Note [Compact
// right-hand sides]: every constructor is one pointer or nothing.
static_assert(sizeof(ParsedDefinition) <= sizeof(PD_Function) + alignof(ParsedDefinition));
static_assert(sizeof(PD_FunctionFields) <= 32 && sizeof(ParsedDefinition) <= 32);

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

}  // namespace ovc
