#pragma once
// The binder and checker of the types written in a program: function,
// member, instance and generic types with their contexts and
// specialisations, the contexts of classes, the type definitions with
// their constructors and selectors, and the dictionary types of classes.
// The types written in dynamics wait for the function bodies that hold
// them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "check/checksupport.h"
#include "core/modules.h"
#include "core/syntax.h"

namespace ovc {

// ---------------------------------------------------------------------------
// The check of written types

// What a position demands of the attribute written there: nothing allowed
// (every node becomes TA_Multi), uniqueness, or nothing (the written
// attribute decides).
enum class DemandedAttrKind { DAK_Ignore, DAK_Unique, DAK_None };

// The variables one check of written types has met. Each list is in the
// order made, the most recent last (see Note [Lists built at the front] in
// check.cpp). The variables and attribute variables become the lists of a
// symbol type as they are, without a copy.
struct OpenTypeInfo {
  CompactVector<TypeVar> oti_all_vars;
  CompactVector<AttributeVar> oti_all_attrs;
  std::vector<TypeVar> oti_gtv_vars;
};

// Where the type constructors and classes of one check are looked up: the
// definitions of the module being checked, and the definition modules.
struct OpenTypeSymbols {
  const std::vector<CheckedTypeDef>& ots_type_defs;
  const std::vector<OvdModule>& ots_modules;
};

// Note [One node for each variable of a checked type]
// Binding a type definition made a new node for every occurrence of a
// variable in its constructors' arguments, and one more for each variable
// of the constructors' result type, and the check of a written type one
// for every occurrence of a variable, though a variable's node (TV of the
// variable with its cell) is the same at every one of them: the attribute
// of an occurrence is kept beside the node, not in it. Nodes are never
// changed once made and types share nodes already (every selector of a
// record shares its constructor's result; see also Note [One node per
// identifier] in parser/parse_expressions.cpp), so one check of a
// definition or of a written type makes a variable's node once and hands
// it out again. The first few variables are kept in place: a type has few,
// and one with more makes nodes for the others as before. A variable is
// the same one when its name and its cell are; the variables of a nested
// quantifier and the existential ones have cells of their own.
class VariableNodes {
 public:
  static constexpr size_t kKept = 4;
  // Provided, not defaulted, so that making one (once for every written
  // type) leaves the room as it is instead of zeroing it.
  VariableNodes() {}  // NOLINT(modernize-use-equals-default)
  const Type* node(const TypeVar& v, Arena& arena) {
    const Kept key{v.tv_info_ptr.raw(), v.tv_name.id_info.raw(), v.tv_name.id_name.data(), v.tv_name.id_name.size(),
                   nullptr};
    for (size_t i = 0; i < count_; ++i)
      if (kept_[i].same(key)) return kept_[i].node;
    const Type* made = arena.make<Type>(TV{v});
    if (count_ < kKept) {
      kept_[count_] = key;
      kept_[count_++].node = made;
    }
    return made;
  }

 private:
  // The variable by its parts, which are plain words, so that a check
  // that meets no variable spends nothing on the room.
  struct Kept {
    const void* cell;
    const void* symbol;
    const char* name;
    size_t length;
    const Type* node;
    bool same(const Kept& k) const {
      return cell == k.cell && symbol == k.symbol && name == k.name && length == k.length;
    }
  };
  size_t count_ = 0;
  Kept kept_[kKept];  // the first count_ of them
};

// What one check of written types threads: the module whose types are
// checked, where it looks things up, the variables met, the heaps and the
// check state, and the arena in which the checked type nodes are made.
struct WrittenTypeState {
  int32_t wt_module;
  OpenTypeSymbols ots;
  const std::vector<ClassDef>& wt_class_defs;
  TypeHeaps& wt_heaps;
  CheckState& cs;
  Arena& wt_arena;
  OpenTypeInfo oti;
  // See Note [One node for each variable of a checked type].
  VariableNodes wt_variable_nodes{};
};

// Scope levels of the checks of written types: 0 counts as no binding of a
// variable, 1 is the global scope (attribute variables are always entered
// there), 2 the scope of a universally quantified type.
inline constexpr int32_t cRankTwoScope = 2;

AType check_written_atype(int32_t scope, DemandedAttrKind demand, const AType& type, WrittenTypeState& s);
const Type* check_written_type(int32_t scope, DemandedAttrKind demand, const Type* type, WrittenTypeState& s);

// Each variable's entry back as it was before the variable was bound (when
// it is of the level or deeper), the last variable first.
void removeVariablesFromSymbolTable(int32_t level, std::span<const TypeVar> vars, SymbolTable& symbols);
void remove_attributes_from_symbol_table(std::span<const AttributeVar> attrs, SymbolTable& symbols);
void restore_entry_at_level(SymbolPtr p, int32_t level, SymbolTable& symbols);

// One class constraint: its class bound, its arguments checked without
// attributes. After any earlier error the arguments come back empty.
TypeContext check_type_context(const TypeContext& context, WrittenTypeState& s);
std::vector<TypeContext> check_context_list(std::span<const TypeContext> contexts, WrittenTypeState& s);
// check_context_list, then every type variable and attribute variable that
// the contexts introduced is reported and released.
std::vector<TypeContext> check_contexts_and_report(std::span<const TypeContext> contexts, WrittenTypeState& s);

// ---------------------------------------------------------------------------
// Function, member, class, instance and dynamic types

// Checks a function type of module `module` (or a generic's type) with its
// specialisations against the module's type and class definitions and the
// definition modules, and returns the checked specialisations. The type is
// checked where it lies; checked type nodes are made in `arena`.
Specials check_type_with_specials(int32_t module, SymbolType& type, const Specials& specials, CommonDefs& common,
                                  const std::vector<OvdModule>& modules, Heaps& heaps, CheckState& cs, Arena& arena);
// The same for a type without specialisations.
void check_type_without_specials(int32_t module, SymbolType& type, CommonDefs& common,
                                 const std::vector<OvdModule>& modules, Heaps& heaps, CheckState& cs, Arena& arena);

// Checks a class member's type where it lies; its first context is the
// member's own class constraint.
void check_type_of_member(int32_t module, SymbolType& type, std::vector<CheckedTypeDef>& type_defs,
                          std::vector<ClassDef>& class_defs, const std::vector<OvdModule>& modules, Heaps& heaps,
                          CheckState& cs, Arena& arena);

// Binds the class's variables (fresh cells; a name given twice is reported)
// and checks its context (its superclasses) under them.
void check_context_type_variables(int32_t module, ClassDef& class_def, const std::vector<CheckedTypeDef>& type_defs,
                                  const std::vector<ClassDef>& class_defs, const std::vector<OvdModule>& modules,
                                  Heaps& heaps, CheckState& cs, Arena& arena);

// Checks an instance's types (each variable only once), its context and its
// specialisations against its class (ins_class resolved), and rejects a
// context that restricts a fully polymorphic instance or that equals the
// instance.
void check_type_of_instance(int32_t module, ClassInstance& instance, const CommonDefs& common,
                            const std::vector<OvdModule>& modules, Heaps& heaps, CheckState& cs, Arena& arena);

// ---------------------------------------------------------------------------
// Type definitions

// Checks every type definition of the module not yet checked: binds its
// right-hand side and gives its constructors and selectors their types.
// With copied-definitions information, those the implementation module
// took over from a cached definition module are not checked again.
void check_all_type_definitions(int32_t module, const Optional<CopiedDefinitionsInfo>& copied, CommonDefs& common,
                                const std::vector<OvdModule>& modules, Heaps& heaps, CheckState& cs, Arena& arena);

// ---------------------------------------------------------------------------
// Class dictionaries

// The index the next dictionary type definition, constructor and field get.
struct Indexes {
  int32_t next_type_index = 0;
  int32_t next_cons_index = 0;
  int32_t next_field_index = 0;
};

// The dictionaries of the classes of a module, as new type definitions,
// constructors and record fields, with their numbers.
struct ClassDictionaries {
  std::vector<CheckedTypeDef> cd_types;
  std::vector<ConsDef> cd_conses;
  std::vector<SelectorDef> cd_selectors;
  DictionaryInfo cd_counts;
};

// Makes the dictionary record type of every class of the module, numbered
// after the module's definitions: each class's dictionary type, its
// constructor and one field per member and per superclass, and the class
// records its dictionary's type index. is_ovd tells that no
// copied-definitions information was given (a definition module). The
// dictionaries numbered after the module's definitions are put at the end
// of its arrays as they are made (see Note [Dictionaries made in the
// module's arrays] in checktypes.cpp); the counts of those.
DictionaryInfo check_classes_and_append_dictionaries(int32_t module, bool is_ovd, CommonDefs& common,
                                                     const std::vector<OvdModule>& modules, Heaps& heaps,
                                                     CheckState& cs, Arena& arena);

// The dictionaries of the classes that have none yet (their dictionary
// index is -1, as for the classes generic specialisation makes), in class
// order and numbered after the module's type, constructor and field
// definitions; the classes that have one keep it. The definitions are given
// in the order made, to be appended to the module's arrays.
ClassDictionaries create_dictionaries_of_new_classes(int32_t module, CommonDefs& common,
                                                     const std::vector<OvdModule>& modules, VarHeap& var_heap,
                                                     SymbolTable& symbols, Arena& arena);

// ---------------------------------------------------------------------------
// Types of dynamics

// The written types of a function's outermost dynamics (cells of the
// expression heap, see Note [The cells of dynamics] in checktypes.cpp) and
// of the dynamics nested in them, checked from the level on, each nested
// dynamic one level deeper; the cells are rewritten with the checked types.
void check_dynamic_types(const std::vector<ExprInfoPtr>& dynamics, int32_t level, int32_t module,
                         const CommonDefs& common, const std::vector<OvdModule>& modules, Heaps& heaps,
                         CheckState& cs, Arena& arena);

// The types of the dynamics of a checked function body, the function's
// written type (checked already) given: its variables are what circumflexed
// variables of the dynamics may name, and one of another name is reported.
// Without a written type (nullptr) the circumflexed variables are only
// released.
void check_type_of_function(const SymbolType* fun_type, const std::vector<ExprInfoPtr>& dynamics,
                            int32_t module, const CommonDefs& common, const std::vector<OvdModule>& modules,
                            Heaps& heaps, CheckState& cs, Arena& arena);

}  // namespace ovc
