#pragma once
// Generic functions: generic definitions and their cases become classes,
// instances and functions, and every type a derived case names gets its
// generic representation (sums, products, constructor and field markers),
// its descriptors and its conversions to and from that representation.
//
// The module is split by area, all parts declared here:
//   generics1.cpp        the phase's entry and steps, generic contexts
//   generics1_build.cpp  expressions of generated code, their traversal,
//                        the registration of generated functions, messages
//   generics1_rep.cpp    descriptors, representation structures, synonym
//                        expansion and the conversion functions of a type
//   generics1_spec.cpp   specialisation to a structure, kinds of cases

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/containers.h"
#include "core/erroradmin.h"
#include "core/hashtable.h"
#include "core/modules.h"
#include "core/predef.h"
#include "core/syntax.h"

namespace ovc {

// ---------------------------------------------------------------------------
// The phase

// What the definition modules held before the phase changed them: the
// types of their functions that the phase writes, and the classes, members
// and instances of a module with a generic context. See Note [What the
// cache keeps of generic specialisation].
struct DefinitionsBeforeGenerics {
  struct Function {
    int32_t module = 0;
    int32_t index = 0;
    FunType type;
  };
  struct Module {
    int32_t module = 0;
    std::vector<ClassDef> classes;
    std::vector<MemberDef> members;
    std::vector<ClassInstance> instances;
  };
  std::vector<Function> functions;
  std::vector<Module> modules;
};

// Puts back into the definition modules (those the cache keeps) what they
// held before the phase.
void restore_definitions_before_generics(const DefinitionsBeforeGenerics& before, int32_t main_module_index,
                                         std::vector<OvdModule>& ovd_modules);

struct SpecialiseGenericsResult {
  bool ok = false;
  DefinitionsBeforeGenerics before;
  // One element per module.
  std::vector<CommonDefs> common_defs;
  // The ranges of the module's functions, followed in grouping by the
  // module's other ranges and by generated_ranges.
  std::vector<IndexRange> function_ranges;
  // The ranges of the functions made here: none when a step failed, else
  // those of the representations and of the generic cases.
  std::vector<IndexRange> generated_ranges;
  // The groups given, then one per function made here.
  std::vector<Group> groups;
  std::vector<OvdModule> ovd_modules;
  CommonDefs main_common_defs;
};

// What generic specialisation is given: the arrays it works on, which it
// owns (see Note [What generic specialisation copies]), and references to
// the state it threads and what it only reads. See Note [The front end's
// context] in driver/frontend.h.
struct SpecialiseGenericsContext {
  std::vector<OvdModule> ovd_modules;
  std::vector<CommonDefs> common_defs;
  CommonDefs main_common_defs;
  std::vector<FunDef>& fun_defs;
  const std::vector<IndexRange>& function_ranges;
  std::vector<Group> groups;
  TypeDefInfos& td_infos;
  const Numbers& used_modules;
  HashTable& hash_table;
  const PredefinedSymbols& predef_symbols;
  const PredefinedIdents& predefined_idents;
  Heaps& heaps;
  int32_t main_module_index;
  ErrorAdmin& error;
  Arena& arena;
};

// Specialises the generic functions of the module: resets what an earlier
// module left in the generics' class tables and the types' representations,
// then runs the four steps (representations of the types derived cases
// name, classes per generic and kind, instances of the generic cases, the
// classes of generic contexts), stopping after a step that reported an
// error. The main module's definitions come back in main_common_defs, and
// its entry of common_defs empty. New functions are appended to fun_defs;
// new nodes and identifiers are made in the arena. The table of predefined
// symbols is only read.
SpecialiseGenericsResult specialise_generics(SpecialiseGenericsContext context);

// The member of the class generated for a generic at a kind, when there is
// one: read from the generic's class table in the generic heap.
Optional<Global<int32_t>> generic_class_for_kind(const Global<int32_t>& generic, const Kind& kind,
                                                 const std::vector<CommonDefs>& common_defs,
                                                 const GenericHeap& generic_heap);

// What the steps share: references to the arrays and heaps the phase works
// on, and what it only reads.
struct GenericState {
  std::vector<CommonDefs>& gs_modules;
  Heaps& gs_heaps;
  ErrorAdmin& gs_error;
  std::vector<OvdModule>& gs_ovd_modules;
  TypeDefInfos& gs_td_infos;
  std::vector<FunDef>& gs_funs;
  std::vector<Group>& gs_groups;
  const PredefinedSymbols& gs_predefs;
  const PredefinedIdents& gs_idents;
  int32_t gs_main_module;
  const Numbers& gs_used_modules;
  Arena& gs_arena;
  // Where the dictionaries of the generated classes enter their names.
  SymbolTable& gs_symbol_table;
};

// Every generic's class table and every type's representation made empty.
void clear_generic_defs(std::vector<CommonDefs>& modules, GenericHeap& generic_heap);
void clear_type_def_representations(TypeDefInfos& td_infos);

// The four steps; the first and third give the range of the functions they
// appended.
IndexRange derive_generic_representations(GenericState& gs);
void build_generic_classes(GenericState& gs);
IndexRange convert_generic_cases(GenericState& gs);
void convert_generic_contexts(GenericState& gs);

// ---------------------------------------------------------------------------
// Generated functions (generics1_build.cpp)

// The functions made by a step, in the order made, each with a group of its
// own (a type's descriptors share one), and the indexes the next ones get.
struct GeneratedFunctions {
  int32_t gf_next_fun = 0;
  int32_t gf_next_group = 0;
  std::vector<FunDef> gf_funs;
  std::vector<Group> gf_groups;
};

GeneratedFunctions start_generated_functions(const GenericState& gs);
// Appends the functions and groups to the module's arrays.
void add_generated_functions(GeneratedFunctions generated, GenericState& gs);

// The function of a generated body: its variables counted, its calls of the
// main module's functions collected. A body with free variables stops with
// "makeFunction: free_vars is not empty\n".
FunDef makeFunction(const Ident& name, int32_t group, const std::vector<FreeVar>& args, const Expression* body,
                    Optional<SymbolType> type, int32_t main_module, const Position& pos);

// Registers a function with a group of its own under the next index.
DefinedSymbol add_generated_function(const Ident& name, const std::vector<FreeVar>& args, const Expression* body,
                                     Optional<SymbolType> type, int32_t main_module, const Position& pos,
                                     GeneratedFunctions& generated);

// The variables of a body: the arguments, the local variables (the last
// bound first) and the free variables, each with its number of uses.
struct BodyVariables {
  std::vector<FreeVar> bv_args;
  std::vector<FreeVar> bv_locals;
  std::vector<FreeVar> bv_free;
};
BodyVariables collectBodyVariables(const Expression* body, const std::vector<FreeVar>& args);

// The calls of the main module's functions in a body, each function once,
// at the place of its last occurrence in the order of a walk that visits
// an expression before its parts, the last found first.
std::vector<FunctionCall> collect_body_calls(const Expression* body, int32_t main_module);

// "Error " position ":" message "\n", the ok flag cleared.
template <class A>
void report_generic_error(const Ident& ident, const Position& pos, const A& message, ErrorAdmin& error) {
  report_error_at(message, newPosition(ident, pos), error);
}

// The builders of generated bodies. Every application gets a cell of its
// own in the expression heap holding EI_Empty; nodes go into the arena.
struct ExprBuilder {
  const PredefinedSymbols& predefs;
  const PredefinedIdents& idents;
  Heaps& heaps;
  Arena& arena;

  const Expression* expr(Expression e) { return arena.make<Expression>(std::move(e)); }
  const Expression* expr(Case c) { return case_node(arena, std::move(c)); }
  ExprInfoPtr new_info();
  const Expression* makePredefConsApp(int32_t predef, std::vector<const Expression*> args);
  const Expression* makeFunApp(int32_t module, const DefinedSymbol& fun, std::vector<const Expression*> args = {});
  const Expression* makeListExpression(const std::vector<const Expression*>& elements);
  const Expression* makeIntLiteral(int32_t n);
  const Expression* makeStringLiteral(std::string_view s);
  // An application of a generic at a kind.
  const Expression* make_generic_app(const GlobalIndex& generic, const Ident& name, const Kind& kind,
                                     std::vector<const Expression*> args);
  // The generic at the kind applied to NoGenericInfo and the arguments.
  const Expression* generic_app_without_info(const GlobalIndex& generic, const Ident& name, const Kind& kind,
                                             std::vector<const Expression*> args);
  // The record field of a predefined selector taken from the expression.
  const Expression* select_predefined_field(const Expression* e, int32_t predef_field);

  // A variable and a use of it; its cell holds VI_Expression of the use.
  struct Variable {
    const Expression* use;
    FreeVar var;
  };
  Variable make_fresh_variable(std::string_view name);
  Case make_case(const Expression* scrutinee, CasePatterns patterns);
  AlgebraicPattern build_predefined_pattern(int32_t predef_cons, std::vector<FreeVar> vars, const Expression* rhs);
  Global<int32_t> predefined_global(int32_t predef) const;
};

// The descriptor symbols "cdi_" and "fdi_" of constructors and fields at
// the indexes given, up to the end of the shorter list.
std::vector<DefinedSymbol> makeConsDescriptorSymbols(const std::vector<DefinedSymbol>& conses,
                                                     const std::vector<int32_t>& indexes, Arena& arena);
std::vector<DefinedSymbol> makeFieldDescriptorSymbols(const std::vector<FieldSymbol>& fields,
                                                      const std::vector<int32_t>& indexes, Arena& arena);

// ---------------------------------------------------------------------------
// Representations of types (generics1_rep.cpp)

// Per constructor: its information function and those of its fields.
struct ConsInfo {
  DefinedSymbol ci_cons;
  std::vector<DefinedSymbol> ci_fields;
};

// The type, constructor and field descriptors of a type and the
// information functions of its constructors and fields.
std::vector<ConsInfo> buildTypeDefInfo(int32_t type_module, const CheckedTypeDef& type_def, GenericState& gs,
                                       GeneratedFunctions& generated);

// The representation structure of a type definition.
GenericTypeStruct build_type(const GlobalIndex& type, const std::vector<ConsInfo>& cons_infos, GenericState& gs);

// The structure of an attributed type; what it cannot represent becomes
// GTSE and is reported at the identifier and position.
GenericTypeStruct atype_to_structure(const Ident& ident, const Position& pos, const AType& type, GenericState& gs);
// The same for the adaptor of a derived case: a type constructor applied
// without the generic's variables is the constant node. See Note [Parts of
// a generic's type without its variables] in generics1_rep.cpp.
GenericTypeStruct adaptor_type_structure(const Ident& ident, const Position& pos, const AType& type,
                                         const std::vector<TypeVar>& generic_vars, GenericState& gs);

// The synonym's right-hand side with its parameters replaced by the
// arguments and its own attribute by the application's.
const Type* expand_synonym_application(const CheckedTypeDef& synonym, const TypeAttribute& attribute,
                                       const std::vector<AType>& args, TypeHeaps& heaps, Arena& arena);

// The type and attribute variables that occur in a symbol type (its
// arguments, result and contexts), each once, the one met last first;
// variables a quantifier binds are left out.
std::pair<std::vector<TypeVar>, std::vector<AttributeVar>> collect_symbol_type_vars(const SymbolType& st);

// The symbol type with the TVI_Type and AVI_Attr bindings of the cells
// applied, its variables collected again. The cells are left as they are.
SymbolType apply_subst_in_symbol_type(const SymbolType& st, TypeHeaps& heaps, Arena& arena);

// Everything a type needs once a derived case names it: descriptors,
// structure, the two conversions and the iso function; the representation
// is stored in the type's TypeDefInfo.
void derive_type_representation(const GlobalIndex& type, const GenericCaseDef& gc, GenericState& gs,
                                GeneratedFunctions& generated);

// ---------------------------------------------------------------------------
// Specialisation and kinds (generics1_spec.cpp)

// The generic applied along the structure; every type variable of the
// structure must hold TVI_Expr of its expression.
const Expression* specialize_structure(const GlobalIndex& generic, const GenericTypeStruct& structure,
                                       const Ident& name, const Position& pos, GenericState& gs);

// The same with the variables bound to their expressions for the walk.
const Expression* specialise_with_env(const GlobalIndex& generic, const GenericTypeStruct& structure,
                                      const std::vector<std::pair<TypeVar, const Expression*>>& env,
                                      const Ident& name, const Position& pos, GenericState& gs);

// The kind itself, the kinds left as its arguments are supplied, and after
// each the subkinds of the argument just consumed.
std::vector<Kind> determine_subkinds(const Kind& kind);

// The kind of the type constructor of a generic case.
Kind type_cons_kind(const TypeCons& type_cons, const TypeDefInfos& td_infos);

// The generic bimap at the kind on the variable; its class and dictionary
// are placeholders until generic contexts get their classes.
TypeContext build_bimap_context(const TypeVar& var, const Kind& kind, const PredefinedSymbols& predefs,
                                const PredefinedIdents& idents, VarHeap& var_heap, Arena& arena);

// A TCGeneric context with its class and dictionary set from the generic's
// class table; a kind without a class is reported at the identifier and
// position and the context kept. TCClass contexts are kept.
TypeContext convert_generic_context(const Ident& ident, const Position& pos, const TypeContext& context,
                                    GenericState& gs);

}  // namespace ovc
