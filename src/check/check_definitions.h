#pragma once
// Module checking, the checks of a module's definitions: its type-level
// definitions, the member types of instances, its functions and their
// specialisations, and its renumbering in the order of its definition
// module; and the services that type inference and the generic phase call
// back. It includes no header of the reader, so that the phases that use
// type support can include it; check.h adds the check of a whole module.

#include <cstdint>
#include <array>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "check/checkFunctionBodies.h"
#include "check/checksupport.h"
#include "core/modules.h"
#include "core/predef.h"
#include "core/syntax.h"

namespace ovc {

class ArenaParts;

// The definition kinds of the sizes table, of the conversion table (all ten)
// and of the index table (all but the macros).
inline constexpr int32_t cTypeDefs = 0;
inline constexpr int32_t cConstructors = 1;
inline constexpr int32_t cSelectors = 2;
inline constexpr int32_t cClasses = 3;
inline constexpr int32_t cMembers = 4;
inline constexpr int32_t cGenerics = 5;
inline constexpr int32_t cGenericCases = 6;
inline constexpr int32_t cInstances = 7;
inline constexpr int32_t cFunTypes = 8;
inline constexpr int32_t cMacros = 9;

// What module checking keeps in the definition-module cache beside the
// definition modules: per definition module, the macros it defines (its
// def_macros), by module number. The driver only carries it from one
// compilation to the next.
using CheckArray = std::vector<std::vector<FunDef>>;

// The names function body checking makes (checkFunctionBodies.h).
struct GeneratedNames;

// ---------------------------------------------------------------------------
// Fresh variables and special substitutions

// A fresh copy of each variable, each old one forwarded to its copy; the
// copies come in front of the accumulator, last variable first.
std::vector<TypeVar> fresh_type_vars(std::span<const TypeVar> vars, std::vector<TypeVar> acc, TypeVarHeap& th_vars,
                                     Arena& arena);
std::vector<AttributeVar> fresh_attribute_vars(std::span<const AttributeVar> vars, std::vector<AttributeVar> acc,
                                               AttrVarHeap& th_attrs);
// The environment with each variable replaced by the copy its cell forwards
// to.
TypeSubstitution rename_special_environment(const TypeSubstitution& environment, const TypeVarHeap& th_vars);
SpecialSubstitution rename_special_substitution(const SpecialSubstitution& s, const TypeVarHeap& th_vars);
std::vector<SpecialSubstitution> rename_special_substitutions(const std::vector<SpecialSubstitution>& ss,
                                                              const TypeVarHeap& th_vars);
// Each context with a dictionary variable of its own.
void add_fresh_context_vars(std::span<TypeContext> contexts, VarHeap& var_heap);

// ---------------------------------------------------------------------------
// The per-function check and its walks

// The declared type checked (with the CAF result check) and its contexts
// given fresh dictionary variables, where the type lies.
void check_function_type(SymbolType& type, bool is_caf, int32_t module, CommonDefs& common,
                         const std::vector<OvdModule>& modules, Heaps& heaps, CheckState& cs, Arena& arena);

// "result type of CAF must be non-unique " for any attribute but none and
// multi.
void check_caf_result_attribute(const TypeAttribute& attribute, ErrorAdmin& error);

// Drops the first call record of the callee's entry when it names the
// current function.
void remove_call(SymbolPtr callee, const FunctionOrMacroIndex& current, SymbolTable& symbols);

// The call records of a checked body, taken out of the entries of the
// functions and macros called at a level up to the bound.
void remove_calls_of_body(const std::vector<FunctionCall>& calls, int32_t level_bound,
                          const FunctionOrMacroIndex& current, const std::vector<FunDef>& fun_defs,
                          const CheckArray& macro_defs, SymbolTable& symbols);

// The four walks of the macro check over case alternatives: the step is
// applied to each right-hand side in order and the alternatives are rebuilt
// around what it gives back.
using RhsStep = std::function<const Expression*(const Expression*)>;
AlgebraicAlternatives walk_algebraic_alternatives(const AlgebraicAlternatives& alts, const RhsStep& step,
                                                  Arena& arena);
BasicAlternatives walk_basic_alternatives(const BasicAlternatives& alts, const RhsStep& step, Arena& arena);
std::vector<DynamicPattern> walk_dynamic_alternatives(const std::vector<DynamicPattern>& alts, const RhsStep& step);
CheckedAlternativeList walk_checked_alternatives(const CheckedAlternativeList& alts, const RhsStep& step,
                                                 Arena& arena);

// ---------------------------------------------------------------------------
// Instances, specialisations and generics

// The class of an instance as found through the symbol table.
const ClassDef& select_class_def(const std::vector<ClassDef>& classes, int32_t index);
const ClassDef& select_class_def_of_module(const std::vector<OvdModule>& modules, int32_t module, int32_t index);

// The class an instance names, by the entry of its identifier: the module's
// own or an imported class (the instance's position is pushed for the
// instance check), or "class undefined" at the instance's position, which is
// left on the context.
struct InstanceClass {
  bool found = false;
  Global<int32_t> class_index;
};
InstanceClass look_up_instance_class(const ClassInstance& instance, int32_t current_module,
                                     const std::vector<ClassDef>& own_classes, const std::vector<OvdModule>& modules,
                                     CheckState& cs);

// "different number of members specified" at the instance when its class
// has another number of members; True when the counts agree.
bool check_member_count(const ClassInstance& instance, int32_t current_module, const std::vector<ClassDef>& own_classes,
                        const std::vector<OvdModule>& modules, ErrorAdmin& error);

// "incorrect number of members specified" at every instance of the
// implementation module whose member count differs from the definition
// module's instance it implements; the pairs that agree are handed to pair.
void check_instance_member_counts(int32_t first, const std::vector<ClassInstance>& ovd_instances,
                                  const std::vector<int32_t>& conversion_row,
                                  const std::vector<ClassInstance>& ovi_instances,
                                  const std::function<void(const ClassInstance&, const ClassInstance&)>& pair,
                                  ErrorAdmin& error);

// Generic definition g with a cell of generic information of its own, its
// type checked under its position; the module needs StdGeneric.
void check_generic_def(int32_t g, int32_t module, CommonDefs& common, const std::vector<OvdModule>& modules,
                       Heaps& heaps, CheckState& cs, Arena& arena);

// The generic a case names: {module, index}, or {-1, -1} with "generic
// undefined".
GlobalIndex look_up_generic(const Ident& name, int32_t current_module, const SymbolTable& symbols, ErrorAdmin& error);

// Generic case i of the current module: its type argument resolved, its
// generic looked up, and the case registered with the generic.
void check_generic_case(int32_t module, int32_t i, std::vector<GenericCaseDef>& cases,
                        std::vector<GenericDef>& own_generics, const std::vector<OvdModule>& modules, Heaps& heaps,
                        CheckState& cs, Arena& arena);

// The case in front of the generic's list of cases.
// What checking cases changes of a generic's information, to be given back.
struct GenericInfoBefore {
  GenericInfoPtr ptr;
  NewestFirstList<GlobalIndex> cases;
  GlobalIndex star_case;
};
std::vector<GenericInfoBefore> generic_infos_of(const std::vector<OvdModule>& modules, const GenericHeap& heap);
void forget_generic_cases(const OvdModule& module, GenericHeap& heap);
void restore_generic_infos(std::vector<GenericInfoBefore> infos, GenericHeap& heap);
void add_case_to_generic_info(GenericInfoPtr info_ptr, const GlobalIndex& gencase, GenericHeap& generic_heap);
// A case for a type variable becomes the generic's general case for kind
// *; "general kind-* case is already defined" when it has one.
void note_general_kind_star_case(const TypeCons& type_cons, const Ident& generic, GenericInfoPtr info_ptr,
                                 const GlobalIndex& gencase, GenericHeap& generic_heap, ErrorAdmin& error);

struct GenericTypeArgument {
  const Type* type = nullptr;
  TypeCons type_cons;
};
GenericTypeArgument check_generic_type_argument(int32_t module, const Type* type, TypeVarHeap& th_vars, CheckState& cs,
                                                Arena& arena);

// Accepts a context of a specialised type without variables, or of the
// classes Array and List in their special forms; "illegal specialization"
// and "genenric specials are illegal" otherwise.
void check_special_context(const PredefinedSymbols& predefined, const TypeContext& context, ErrorAdmin& error);
bool context_types_without_variables(const std::vector<const Type*>& types);
bool is_array_class_special(const PredefinedSymbols& predefined, const std::vector<const Type*>& types);
bool is_list_class_special(const PredefinedSymbols& predefined, const std::vector<const Type*>& types);

// The forwarding body of a specialised function: the general function i of
// the module applied to fresh copies of its arguments.
struct SpecialisedFunction {
  FunctionBody fun_body;
  FunInfo fun_info;
  Optional<SymbolType> fun_type;
};
SpecialisedFunction build_function(int32_t i, int32_t module, SymbolType type, const FunctionBody& general_body,
                                   const Ident& general_ident, Heaps& heaps, Arena& arena);

// Functions first .. end - 1 are the specialisations the function types
// name (each SP_FunIndex of its general function): each gets the forwarding
// body of build_function and its specialised type.
void fill_specialised_functions(int32_t first, int32_t end, const std::vector<FunType>& fun_types,
                                std::vector<FunDef>& fun_defs, int32_t module, Heaps& heaps, Arena& arena);

// A function type per generic case of a definition module, numbered from k;
// each case's body becomes its function's number.
std::vector<FunType> create_gencase_fun_types(int32_t k, std::vector<GenericCaseDef>& cases, VarHeap& var_heap,
                                              Arena& arena);

// Per member definition of the module that defines the class Array (by
// me_offset), the predefined index of the Array member it is, -1 for none.
// Only the eight members registered in that module count, so a library
// module with other members cannot make the map read past its tables.
std::vector<int32_t> new_index_map(const PredefinedSymbols& predefined, const std::vector<MemberDef>& members);

// The type variable's cell emptied.
void clear_type_var_info(const TypeVar& var, TypeVarHeap& th_vars);

// ---------------------------------------------------------------------------
// Type-level definitions (check_typelevel.cpp)

// The definition a global reference names: from the current module's own
// array when the module is the current one, else from that definition
// module's.
const ClassDef& get_class_def(const DefinedSymbol& ds, int32_t module, int32_t current,
                              const std::vector<ClassDef>& own, const std::vector<OvdModule>& modules);
const CheckedTypeDef& get_type_def(int32_t index, int32_t module, int32_t current,
                                   const std::vector<CheckedTypeDef>& own, const std::vector<OvdModule>& modules);
const GenericDef& get_generic_def(int32_t index, int32_t module, int32_t current, const std::vector<GenericDef>& own,
                                  const std::vector<OvdModule>& modules);

// Whether a definition needs its check: not when it was copied from a
// definition module of the cache (checked in an earlier compilation).
bool class_must_be_checked(const Optional<CopiedDefinitionsInfo>& info, int32_t module, int32_t index);
bool member_must_be_checked(const Optional<CopiedDefinitionsInfo>& info, const MemberDef& member);
bool generic_def_must_be_checked(const Optional<CopiedDefinitionsInfo>& info, int32_t module, int32_t index);

// Every member of the class from position first on gets the class.
void set_member_classes(int32_t first, const std::vector<DefinedSymbol>& class_members,
                        const Global<int32_t>& class_global, std::vector<MemberDef>& members);

// The types that are type variables, in order.
std::vector<TypeVar> type_vars_of_types(const std::vector<const Type*>& types);

// Whether the instance's class was found.
bool instance_class_is_resolved(const ClassInstance& instance);

// The number of member functions the instances make: the members of each
// one's class.
int32_t count_instance_members(const std::vector<ClassInstance>& instances, const std::vector<ClassDef>& classes,
                               const std::vector<OvdModule>& modules, int32_t current);

// A generic's variables found among its type's variables (in the generic's
// order, "generic variable not used" for one that is not there), and its
// type's contexts kept free of them.
void check_generic_vars(GenericDef& def, TypeVarHeap& th_vars, ErrorAdmin& error);
// The first variable of the remaining ones named as the generic variable
// moves to the front of found; "generic variable not used" when there is
// none.
void take_generic_var(const TypeVar& generic_var, std::vector<TypeVar>& found, std::vector<TypeVar>& remaining,
                      ErrorAdmin& error);
// first, then the variables of second that are not in first.
std::vector<TypeVar> merge_type_var_lists(const std::vector<TypeVar>& first, const std::vector<TypeVar>& second);
// "context restrictions on generic variables are not allowed" at every
// occurrence of a generic variable in a context.
void mark_generic_vars_and_check_contexts(const std::vector<TypeVar>& all, const std::vector<TypeVar>& generic,
                                          const std::vector<TypeContext>& contexts, TypeVarHeap& th_vars,
                                          ErrorAdmin& error);
void check_no_generic_vars_in_contexts(const std::vector<TypeContext>& contexts, TypeVarHeap& th_vars,
                                       ErrorAdmin& error);

// Checks the type definitions, classes, members, instances, generics and
// generic cases of module `module`, in this order, each pass whatever the
// ones before reported; then, when no error was reported, makes the class
// dictionaries and appends their definitions to the arrays. The counts of
// those definitions (all 0 without dictionaries). New type nodes are made
// in the arena.
DictionaryInfo check_type_level_definitions(int32_t module, const Optional<CopiedDefinitionsInfo>& copied,
                                            CommonDefs& common, const std::vector<OvdModule>& modules, Heaps& heaps,
                                            CheckState& cs, Arena& arena);

// ---------------------------------------------------------------------------
// Member types of instances (check_members.cpp)

// One variable freshened: a copy with the same name and a new cell in front
// of the list, the old variable's cell forwarding to the copy. A type
// variable that is bound already (a class variable) is left alone; an
// attribute variable is always copied.
void fresh_type_var_if_unbound(const TypeVar& var, std::vector<TypeVar>& acc, TypeVarHeap& th_vars, Arena& arena);
void fresh_attribute_var(const AttributeVar& var, std::vector<AttributeVar>& acc, AttrVarHeap& th_attrs);
// The type variable always, and its attribute when it is a variable.
void fresh_atype_var(const TypeAttribute& attribute, const TypeVar& var, std::vector<ATypeVar>& acc, TypeHeaps& heaps,
                     Arena& arena);
// The steps above over a list in order: the copies come out last first, in
// front of the accumulator.
std::vector<ATypeVar> fresh_atype_vars(const std::vector<ATypeVar>& vars, std::vector<ATypeVar> acc, TypeHeaps& heaps,
                                       Arena& arena);
std::vector<TypeVar> fresh_unbound_type_vars(std::span<const TypeVar> vars, std::vector<TypeVar> acc,
                                             TypeVarHeap& th_vars, Arena& arena);
std::vector<AttributeVar> fresh_attribute_var_list(std::span<const AttributeVar> vars, std::vector<AttributeVar> acc,
                                                   AttrVarHeap& th_attrs);

// Every variable's cell emptied.
void clear_type_var_infos(std::span<const TypeVar> vars, TypeVarHeap& th_vars);
// The class variable bound to the type (its variables substituted); a
// variable without a cell binds nothing.
void bind_class_variable(const Type* src, const TypeVar& dst, TypeHeaps& heaps, Arena& arena);
void bind_class_variables(const TypeSubstitution& binds, TypeHeaps& heaps, Arena& arena);
// The bound variables substituted, a quantified argument's body included
// (its quantified variables get fresh copies); the flag is False when one
// substitution failed.
std::pair<bool, std::vector<AType>> substitute_member_arg_types(const std::vector<AType>& types, TypeHeaps& heaps,
                                                                Arena& arena);
// The substitution applied to the member's specialisations: their types and
// contexts, and their variables renamed to the fresh copies.
std::vector<SpecialSubstitution> substitute_special_substitutions(const std::vector<SpecialSubstitution>& specials,
                                                                  const TypeHeaps& heaps, Arena& arena);

// The parts of a member's type rewritten for an instance.
struct InstantiatedMemberType {
  std::vector<TypeVar> imt_vars;
  std::vector<AttributeVar> imt_attr_vars;
  std::vector<AType> imt_types;
  std::vector<TypeContext> imt_context;
  std::vector<AttrInequality> imt_attr_env;
  std::vector<SpecialSubstitution> imt_specials;
};

// The member's type under the substitution: each class variable replaced by
// its instance type, every other variable (and the instance's) by a fresh
// copy, the instance's context in front of the member's.
// "instance type incompatible with class type" when a substitution fails.
// The substitution is read where its parts lie: those of a member instance
// are the instance's own lists, which need no copy into a substitution.
struct SubstitutionParts {
  const TypeSubstitution& sp_environ;
  const std::vector<TypeContext>& sp_context;
  std::span<const TypeVar> sp_vars;
  std::span<const AttributeVar> sp_attrs;

  SubstitutionParts(const TypeSubstitution& environ, const std::vector<TypeContext>& context,
                    std::span<const TypeVar> vars, std::span<const AttributeVar> attrs)
      : sp_environ(environ), sp_context(context), sp_vars(vars), sp_attrs(attrs) {}
  SubstitutionParts(const SpecialSubstitution& s)  // NOLINT(google-explicit-constructor): its parts
      : SubstitutionParts(s.ss_environ, s.ss_context, s.ss_vars, s.ss_attrs) {}
};
InstantiatedMemberType instantiate_member_symbol_type(
    std::span<const TypeVar> st_vars, std::span<const AttributeVar> st_attr_vars, const std::vector<AType>& types,
    const std::vector<TypeContext>& context, const std::vector<AttrInequality>& attr_env,
    const SubstitutionParts& substitution, const std::vector<SpecialSubstitution>& specials, TypeHeaps& heaps,
    ErrorAdmin& error, Arena& arena);

// The state of the check that a class variable bound to a unique type is
// not used non-uniquely in a member type: where type definitions are found
// (the current module's own, or the definition modules'; module -1 looks
// every type up among the definition modules).
struct UniquenessCheckContext {
  const std::vector<CheckedTypeDef>* ucc_type_defs = nullptr;
  const std::vector<OvdModule>* ucc_modules = nullptr;
  int32_t ucc_module = -1;
};

// The member type of an instance, and its specialisations.
struct MemberInstanceType {
  SymbolType type;
  Specials specials;
};

// The class member's type for the instance: the class variables replaced by
// the instance types, the member's own class constraint dropped, the other
// variables fresh; with specialisations (SP_Substitutions) those follow the
// substitution. With a uniqueness-check context, "is unique but
// instanciates class variable " for a class variable bound to a unique type
// and used non-uniquely (once per member type).
MemberInstanceType determine_type_of_member_instance(const SymbolType& member_type,
                                                     const std::vector<TypeVar>& class_vars,
                                                     const InstanceType& instance, const Specials& specials,
                                                     const Optional<UniquenessCheckContext>& uniqueness,
                                                     TypeHeaps& heaps, ErrorAdmin& error, Arena& arena);

// The uniqueness check over the types, in order, with one flag for all.
void check_class_var_uniqueness(const std::vector<AType>& types, const UniquenessCheckContext& context,
                                const TypeVarHeap& th_vars, ErrorAdmin& error);

// ---------------------------------------------------------------------------
// Functions (check_functions.cpp)

// Note [Lists the body checks hand on]
// Every function's check fills lists that live only while the function is
// checked: the calls its body makes, the patterns of each alternative, the
// variables of each scope, the later alternatives of a function, the guards,
// node definitions and bindings of a scope and the fields of a record. Made
// anew each time they were most of what the body check allocated. Such a
// list is taken from a SpareLists instead and given back, emptied but with
// its room, when the check is done with it;
// the check of a local function, which runs while its enclosing function's
// lists are out, takes others, so nesting needs no care. A list that is
// not given back is merely freed.
template <class T>
class SpareLists {
 public:
  std::vector<T> take() {
    if (spare_.empty()) return {};
    std::vector<T> list = std::move(spare_.back());
    spare_.pop_back();
    return list;
  }
  void give(std::vector<T>&& list) {
    if (list.capacity() == 0) return;
    list.clear();
    spare_.push_back(std::move(list));
  }

 private:
  std::vector<std::vector<T>> spare_;
};

// The spare lists of the checks of one module's functions. See Note [Lists
// the body checks hand on].
struct BodyCheckRoom {
  SpareLists<FunctionCall> br_calls;
  SpareLists<CheckedPattern> br_patterns;
  SpareLists<Ident> br_idents;
  SpareLists<AlgebraicPattern> br_alternatives;
  SpareLists<LetBind> br_binds;
  SpareLists<CheckedLocalNodeDef> br_node_defs;
  SpareLists<CheckedGuard> br_guards;
  SpareLists<LaterAlternative> br_later;
  SpareLists<Bind<const ParsedExpr*, Global<FieldSymbol>>> br_fields;
  // See Note [Operand symbols in an arena of their own].
  Arena br_operand_symbols;
  // The one node of each small integer and boolean denotation met in the
  // module's bodies, in fc_arena: see Note [One checked node per small
  // denotation] in checkFunctionBodies_expressions.cpp.
  std::array<const Expression*, 256> br_small_ints{};
  std::array<const Expression*, 2> br_bools{};
  // The one wildcard that stands for every field a record leaves out, in
  // fc_arena: see Note [One wildcard for the fields left out] in
  // checkFunctionBodies_expressions.cpp.
  const ParsedExpr* br_wildcard = nullptr;
};

// Note [Operand symbols in an arena of their own]
// A symbol met in an operand list is checked as a Constant, which stands in
// the list only until the list is rebuilt by priority: every Constant then
// becomes an application, or an application's head, made with a copy of
// its symbol, or is dropped with a message. A Constant is the size of every
// node, and there are as many as applications. So they are made in an
// arena of their own, marked before a list's operands are checked and
// rewound once the list is rebuilt (see Note [Arenas rewound to a mark] in
// core/syntax_names.h): a list nested in an operand is marked and rewound
// inside, and the room of one list's symbols is the next one's.

// The chunks of the parsed bodies' arena that go while the global
// functions are checked. See Note [The parsed bodies going while they are
// checked] in check_functions.cpp.
class ParsedChunksGoing {
 public:
  // For the global functions in `ranges`, whose parsed bodies lie in
  // `bodies`; where it cannot tell what lies where, no chunk goes.
  ParsedChunksGoing(Arena& bodies, const std::vector<FunDef>& fun_defs, const std::vector<IndexRange>& ranges);
  // Function `function` (any function) has been checked at the top level.
  void done(int32_t function);

 private:
  // The chunk, oldest first, whose room holds the place; -1 for none.
  int64_t chunk_of(const void* p) const;
  bool spans_of(const std::vector<FunDef>& fun_defs, const std::vector<IndexRange>& ranges);

  Arena& bodies_;
  // The rooms of the chunks, oldest first, and their numbers by address.
  std::vector<std::pair<uintptr_t, uintptr_t>> rooms_;
  std::vector<uint32_t> by_address_;
  mutable uint32_t last_found_ = 0;
  // By chunk: the functions that may hold something there and are not done.
  std::vector<int32_t> pending_;
  // By function from first_: the first and the last chunk it may hold
  // something in, or -1.
  int32_t first_ = 0;
  std::vector<std::pair<int32_t, int32_t>> spans_;
};

// What the check of functions threads: the function array, the macros of
// the definition modules by module number, the definitions of the module
// whose functions they are (for their written types), the definition
// modules, the body checker's context (whose ef_is_macro_fun tells whether
// macros, or local functions of macros, are checked), the heaps, the check
// state, the arena for rebuilt and checked nodes, and the table of
// predefined identifiers and the names the body check makes, and the lists
// the body checks hand on.
struct FunctionCheck {
  std::vector<FunDef>& fc_fun_defs;
  CheckArray& fc_macro_defs;
  CommonDefs& fc_common;
  const std::vector<OvdModule>& fc_modules;
  ExpressionInfo& fc_info;
  Heaps& fc_heaps;
  CheckState& fc_cs;
  Arena& fc_arena;
  const PredefinedIdents& fc_idents;
  const GeneratedNames& fc_names;
  // The arena of the checked bodies when they have one of their own, or
  // null for fc_arena: see Note [What outlives a checked body].
  Arena* fc_bodies = nullptr;
  // The parts the checked bodies are made in when they are, each function's
  // part made fc_bodies as its check begins: see Note [The checked bodies in
  // parts that go one by one] in core/arena_parts.h.
  ArenaParts* fc_parts = nullptr;
  // The chunks of the parsed bodies that go as the global functions are
  // checked, or null. See Note [The parsed bodies going while they are
  // checked] in check_functions.cpp.
  ParsedChunksGoing* fc_parsed_going = nullptr;
  // See Note [Lists the body checks hand on].
  BodyCheckRoom fc_room{};
};

// The name a function's errors carry: "lambda" or "comprehension" for the
// functions made for those, the function's own otherwise.
Ident ident_for_errors(const Ident& fun_symb, const FunKind& fun_kind, Arena& arena);

// "#! not allowed in macros" for every let with strict definitions on the
// right-hand side of an alternative (through lets and case alternatives).
FunctionBody check_no_strict_lets_in_macro(const FunctionBody& body, ErrorAdmin& error, Arena& arena);

// One function (or macro) checked at the definition level: its written
// type, its body (local functions through this check again), the types of
// its dynamics and, for a macro, its strict lets; its calls are taken out
// of the symbol table again and its FunInfo made anew with the calls, free
// variables and dynamics its body check found.
void check_function(FunDef& fun_def, int32_t module, const FunctionOrMacroIndex& index, int32_t level,
                    int32_t local_functions_index_offset, FunctionCheck& fc);

// The functions first .. end - 1 of the array, and macros first .. end - 1
// of definition module `module`, in order.
void check_local_functions_in_range(int32_t first, int32_t end, int32_t level, int32_t module,
                                    int32_t local_functions_index_offset, FunctionCheck& fc);
void check_local_macro_functions_in_range(int32_t module, int32_t first, int32_t end, int32_t level,
                                          FunctionCheck& fc);
// Every range in list order at level 1.
void check_functions_in_ranges(const std::vector<IndexRange>& ranges, int32_t module,
                               int32_t local_functions_index_offset, FunctionCheck& fc);

bool in_ranges(int32_t i, const std::vector<IndexRange>& ranges);

// Records where Start is: a global function of the module, or a function of
// a definition module; a program module without one gets " has not been
// declared" at line 1 of its file.
void check_start_rule(const Ident& module, ModuleKind kind, const std::vector<IndexRange>& global_ranges,
                      int32_t main_module_index, const PredefinedIdents& idents, CheckState& cs);

// ---------------------------------------------------------------------------
// Instances of the implementation module (check_instances.cpp)

// True when the first instance type (there must be one) is the strict or the
// unboxed array type of the predefined module.
bool elemTypeIsStrict(const PredefinedSymbols& predefined, const std::vector<const Type*>& types);

// The member type at dictionary offset `offset` of a strict or unboxed array
// instance, given by the member index map (new_index_map) which Array member
// it is: the element argument of createArray, update and replace strict,
// and the element in the results of uselect and replace. See Note [The
// element strictness of array members].
SymbolType strict_type_application(int32_t offset, const std::vector<int32_t>& index_map, SymbolType type,
                                   Arena& arena);

// The instances from .. to - 1 of the class Array (class_module,
// class_index) for strict or unboxed arrays: the types of their member
// functions made strict in the element, in the function types of a
// definition module or in the written types of the implementation module's
// member functions (each must have one).
void add_strictness_to_array_instances(IndexRange instance_range, int32_t class_module, int32_t class_index,
                                       const std::vector<ClassInstance>& instances,
                                       const std::vector<int32_t>& index_map, const PredefinedSymbols& predefined,
                                       std::vector<FunType>& fun_types, Arena& arena);
void add_strictness_to_ovi_array_instances(IndexRange instance_range, int32_t class_module, int32_t class_index,
                                           const std::vector<ClassInstance>& instances,
                                           const std::vector<int32_t>& index_map, const PredefinedSymbols& predefined,
                                           std::vector<FunDef>& fun_defs, Arena& arena);

// The member definition of a class of module class_module: from the current
// module's own array, else from that definition module's.
const MemberDef& get_member_def(int32_t class_module, int32_t member, int32_t current,
                                const std::vector<MemberDef>& own, const std::vector<OvdModule>& modules);

// A member function's index with the type its instance gives it.
using DerivedMemberType = std::pair<int32_t, SymbolType>;
// Newest first: the last member of the last instance leads.
using DerivedMemberTypes = std::vector<DerivedMemberType>;

// The members of one instance against its class's, position by position
// under the class's name and the instance's position: "instance of class
// member expected" for another name, "used with wrong arity" for another
// arity, and otherwise the member function's derived type appended to the
// list (see Note [Derived member types in their order] in
// check_instances.cpp).
void check_ovi_instance_members(const ClassDef& class_def, int32_t class_module, const ClassInstance& instance,
                                int32_t main_module, const CommonDefs& common, const std::vector<OvdModule>& modules,
                                DerivedMemberTypes& derived, TypeHeaps& heaps, VarHeap& var_heap, CheckState& cs,
                                Arena& arena);
// Every instance of the implementation module whose class was found, when
// no error was reported before: its member count against the class's, then
// its members.
DerivedMemberTypes check_ovi_instances(int32_t main_module, const CommonDefs& common,
                                       const std::vector<OvdModule>& modules, TypeHeaps& heaps, VarHeap& var_heap,
                                       CheckState& cs, Arena& arena);

// Where a written type differs from the derived one: -1 nowhere, -2 in the
// number of arguments, 0 in the result, n >= 1 in argument n, -3 in the
// context, -4 in the attribute environment.
using SymbolTypeComparison = std::function<int32_t(const SymbolType&, const SymbolType&, TypeHeaps&)>;

// The text naming the part a comparison code points at.
std::string member_type_part_text(int32_t code);

// "the specified member type is incorrect (" under the member function's
// position when the type written for it differs from the derived one; a
// member function without a written type passes. The list loop gives the ok
// flag.
void check_specified_member_type(const DerivedMemberType& pair, std::vector<FunDef>& fun_defs, TypeHeaps& heaps,
                                 ErrorAdmin& error, const SymbolTypeComparison& compare);
bool check_specified_member_types(const DerivedMemberTypes& derived, std::vector<FunDef>& fun_defs,
                                  TypeHeaps& heaps, ErrorAdmin& error, const SymbolTypeComparison& compare);

// Each member function gets its derived type, in list order; the types are
// moved out of the list, which is not read again.
void set_derived_member_types(std::vector<FunDef>& fun_defs, DerivedMemberTypes&& derived);

// ---------------------------------------------------------------------------
// Renumbering in definition-module order (check_renumber.cpp)

// Per definition kind (cTypeDefs .. cFunTypes), per implementation-module
// index, the new index.
using IndexTable = std::vector<std::vector<int32_t>>;

// The row of one kind: the definitions the conversion row names at the
// definition module's indexes (of two for one definition the later wins),
// the others after them and after the places of the definition module's
// dictionaries (types, constructors and fields only), in their order.
std::vector<int32_t> build_index_row(int32_t kind, int32_t nr_of_definitions,
                                     const std::vector<int32_t>& conversion_row, const DictionaryInfo& dictionaries);
// No for a program module; otherwise a row per kind from the module's
// definition counts (the functions counted by the function array).
Optional<IndexTable> build_ovi_to_ovd_index_table(ModuleKind kind, const std::array<int32_t, kNrOfDefinitionKinds>& sizes,
                                                  const Optional<ConversionTable>& conversions,
                                                  const OvdModule& own_ovd, int32_t nr_of_functions);
// A nameless placeholder function at the end per specialised function of
// the module's own definition module (none for a program module).
std::vector<FunDef> reserve_functions_for_specials(ModuleKind kind, const OvdModule& own_ovd,
                                                   std::vector<FunDef> fun_defs);
// The function row made anew from the completed function conversion row.
Optional<IndexTable> recompute_ovi_to_ovd_index_table_for_functions(Optional<IndexTable> table,
                                                                    const Optional<std::vector<int32_t>>& function_row,
                                                                    int32_t nr_of_functions);
// Positions first .. last (inclusive; none when first > last).
void copy_int_array_range(const std::vector<int32_t>& source, std::vector<int32_t>& destination, int32_t first,
                          int32_t last);
void fill_consecutive_indices(std::vector<int32_t>& row, int32_t base, int32_t first, int32_t last);
// row[ovd member i] := ovi member i, from position first on.
void pair_member_indices(const std::vector<DefinedSymbol>& ovd_members, const std::vector<DefinedSymbol>& ovi_members,
                         int32_t first, std::vector<int32_t>& row);

// The constructors and fields of a type's right-hand side given their new
// indexes, in place.
void renumber_constructors_and_fields(TypeRhs& rhs, const IndexTable& table);
// The declaration given the new index of its kind, in place; a type's
// constructors and fields and a class's members renumbered in place too (at
// the old index).
void renumber_declaration(const IndexTable& table, Declaration& declaration, CommonDefs& common);
// See Note [The layout of a renumbered implementation module].
void reorder_ovi_definitions_by_index_table(const Optional<IndexTable>& table, const OvdModule& own_ovd,
                                            std::vector<Declaration>& declarations, CommonDefs& common,
                                            std::vector<FunDef>& fun_defs, Arena& arena);

// The member functions of instances and the functions of generic cases by
// their new numbers.
void renumber_instance_member_functions(const Optional<IndexTable>& table, std::vector<ClassInstance>& instances);
void renumber_generic_case_functions(const Optional<IndexTable>& table, std::vector<GenericCaseDef>& cases);
// Every index but -1 moved by the offset.
Optional<std::vector<int32_t>> shift_index_row(int32_t offset, const Optional<std::vector<int32_t>>& row);

// Per function of the macro range first .. end - 1, the definition
// module's macro (by position in the macro row) it implements, or -1.
std::vector<int32_t> inverse_macro_index_map(const std::vector<int32_t>& macro_row, int32_t first, int32_t end);
// The declarations of the implementation module's macros that its
// definition module declares too name the definition module's macros.
void redirect_ovd_macro_declarations(ModuleKind kind, IndexRange macros, const OvdModule& own_ovd,
                                     std::vector<Declaration>& declarations);

// ---------------------------------------------------------------------------
// Specialisations (check_specials.cpp)

// The number the next specialised function of a definition module gets.
struct SpecialCounter {
  int32_t next = 0;
};

// One substitution of function fun_index's specialisation clause: the
// function's type under it, its class contexts tested (check_special_context),
// the specialised type (without a context, SP_FunIndex of the function) in
// front of the specialised list, and the Special that names it by the
// counter and the module.
Special check_special(const SpecialSubstitution& substitution, const FunType& general, int32_t fun_index,
                      SpecialCounter& counter, int32_t module, std::vector<FunType>& specialised,
                      const PredefinedSymbols& predefined, TypeHeaps& heaps, VarHeap& var_heap, ErrorAdmin& error,
                      Arena& arena);
// SP_None stays; SP_Substitutions becomes SP_ContextTypes with a Special per
// substitution, in their order.
Specials check_specials(const Specials& specials, const FunType& general, int32_t fun_index, SpecialCounter& counter,
                        int32_t module, std::vector<FunType>& specialised, const PredefinedSymbols& predefined,
                        TypeHeaps& heaps, VarHeap& var_heap, ErrorAdmin& error, Arena& arena);
// The function types of a definition module, each under its own position:
// its written type with its specialisations checked, and a fresh cell. In
// index order; the specialised types come newest first.
std::vector<FunType> check_ovd_function_types(int32_t module, std::vector<FunType> fun_types, SpecialCounter& counter,
                                              std::vector<FunType>& specialised, CommonDefs& common,
                                              const std::vector<OvdModule>& modules, Heaps& heaps, CheckState& cs,
                                              Arena& arena);
// The functions of the specialisations of a module's own definition module
// (fill_specialised_functions over its range), and their range; the empty
// range after the functions for a program module.
IndexRange make_specialised_functions(ModuleKind kind, const std::vector<OvdModule>& modules, int32_t main_module,
                                      std::vector<FunDef>& fun_defs, Heaps& heaps, Arena& arena);

// ---------------------------------------------------------------------------
// Instances of definition modules (check_ovd_instances.cpp)

// The member functions of one instance: their types, and the instance's
// members naming them.
struct MemberFunctions {
  std::vector<FunType> mf_types;
  std::vector<DefinedSymbol> mf_members;
};

// What the typing and specialisation of the instances of definition
// module `module` read and thread.
struct OvdInstancesCheck {
  int32_t module = -1;
  const std::vector<OvdModule>& modules;
  const PredefinedSymbols& predefined;
  Heaps& heaps;
  ErrorAdmin& error;
  Arena& arena;
};

// A function type per member of the instance's class (in dictionary-offset
// order, numbered from first_function), each the member's type for the
// instance under the class's name and the instance's position, with the
// uniqueness check of class variables. The class is that of the instance.
MemberFunctions determine_types_of_member_instances(const ClassInstance& instance, const ClassDef& class_def,
                                                    int32_t first_function, const CommonDefs& common,
                                                    OvdInstancesCheck& oc);

// An instance's specialisations checked: SP_None stays; each substitution
// (at position k) becomes a Special naming the specialised instance made
// for it (numbered by the counter, in front of the list, SP_TypeOffset k).
Specials check_instance_specials(const Specials& specials, const ClassInstance& instance,
                                 const std::vector<DefinedSymbol>& members, std::vector<ClassInstance>& specialised,
                                 int32_t& instance_counter, OvdInstancesCheck& oc);

// What the specialisation of a definition module's instances threads: the
// number of the first member function and the member functions' types, a
// list of Specials per member function, the counter of specialised
// functions and their types (newest first).
struct SpecialisationState {
  int32_t ss_first_member_function = 0;
  std::vector<FunType> ss_member_types;
  std::vector<std::vector<Special>> ss_specials_table;
  SpecialCounter ss_counter;
  std::vector<FunType> ss_special_types;
};

// Member i of a specialised instance for substitution k: the specialised
// version of member function i (check_special), recorded as a Special of
// that function.
std::vector<DefinedSymbol> specialise_instance_members(const std::vector<DefinedSymbol>& members, int32_t k,
                                                       SpecialisationState& st, OvdInstancesCheck& oc);
// The specialised instances in list order, each (SP_TypeOffset) with its
// specialised members, put in front of the result.
std::vector<ClassInstance> specialise_instances(const std::vector<ClassInstance>& instances, SpecialisationState& st,
                                                OvdInstancesCheck& oc);
// Each member function's specials: SP_None without Specials, else
// SP_ContextTypes of its list.
void set_member_function_specials(std::vector<FunType>& member_types,
                                  const std::vector<std::vector<Special>>& specials_table);

// What the check of a definition module's own function types left: the
// types of the specialised functions of its functions (newest first), the
// next specialised function's number, and the first one's.
struct OwnSpecials {
  std::vector<FunType> os_types;
  int32_t os_next = 0;
  int32_t os_first = 0;
};

// The member functions of definition module m's instances, the
// specialisations of its instances and the functions of its generic cases,
// after its declared functions (see Note [The function numbers of a
// definition module]); the array class's module gives its array instances
// their element strictness. No member function is made after an error.
void determine_types_of_ovd_instances(int32_t m, OwnSpecials own_specials, std::vector<OvdModule>& modules,
                                      const PredefinedSymbols& predefined, Heaps& heaps, ErrorAdmin& error,
                                      Arena& arena);

}  // namespace ovc
