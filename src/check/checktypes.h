#pragma once
// The binder and checker of the types written in a program: function,
// member, instance and generic types with their contexts and
// specialisations, and the contexts of classes.

#include <cstdint>
#include <vector>

#include "check/checksupport.h"
#include "core/modules.h"
#include "core/syntax.h"

namespace ovc {

// Stand-in: until the types written in a program are bound to their
// definitions, no phase after module checking may read a module's types as
// bound; the front end hands the analyses of type definitions no module while
// this is false.
inline constexpr bool kWrittenTypesAreBound = false;

// A type with its specialisations, as checked.
struct CheckedTypeWithSpecials {
  SymbolType type;
  Specials specials;
};

// Checks a function type of module `module` (or a generic's type) with its
// specialisations against the module's type and class definitions and the
// definition modules.
//
// Stand-in: until written types are checked, the type and the
// specialisations come back as they were written, and nothing is reported.
CheckedTypeWithSpecials check_type_with_specials(int32_t module, SymbolType type, Specials specials,
                                                 std::vector<CheckedTypeDef>& type_defs,
                                                 std::vector<ClassDef>& class_defs,
                                                 const std::vector<OvdModule>& modules, Heaps& heaps,
                                                 CheckState& cs);

// Checks the type variables of a class's context.
//
// Stand-in: until written types are checked, the class stays as it is and
// nothing is reported.
void check_context_type_variables(ClassDef& class_def, CheckState& cs);

// Checks a class member's type with its class variables and context.
//
// Stand-in: until written types are checked, the type comes back as it was
// written, and nothing is reported.
SymbolType check_type_of_member(int32_t module, SymbolType type, std::vector<CheckedTypeDef>& type_defs,
                                std::vector<ClassDef>& class_defs, const std::vector<OvdModule>& modules,
                                Heaps& heaps, CheckState& cs);

// Checks every type definition of a module; with copied-definitions
// information, those the implementation module took over from a cached
// definition module are not checked again.
//
// Stand-in: until type definitions are checked, they stay as collected and
// nothing is reported.
void check_all_type_definitions(int32_t module, const Optional<CopiedDefinitionsInfo>& copied, CommonDefs& common,
                                const std::vector<OvdModule>& modules, Heaps& heaps, CheckState& cs);

// Checks an instance's types and context against its class (ins_class
// resolved) and fills in their type and attribute variables.
//
// Stand-in: until written types are checked, the instance type comes back
// as it was written, and nothing is reported.
InstanceType check_type_of_instance(int32_t module, const ClassInstance& instance, CommonDefs& common,
                                    const std::vector<OvdModule>& modules, Heaps& heaps, CheckState& cs);

// The dictionaries of the classes of a module, as new type definitions,
// constructors and record fields, with their numbers. is_ovd tells that no
// copied-definitions information was given (a definition module).
struct ClassDictionaries {
  std::vector<CheckedTypeDef> cd_types;
  std::vector<ConsDef> cd_conses;
  std::vector<SelectorDef> cd_selectors;
  DictionaryInfo cd_counts;
};

// Stand-in: until class dictionaries are made, a module's classes get none.
ClassDictionaries check_classes_and_create_dictionaries(int32_t module, bool is_ovd, CommonDefs& common,
                                                        const std::vector<OvdModule>& modules, Heaps& heaps,
                                                        CheckState& cs);

// Checks the types written in the dynamics of a checked function body.
//
// Stand-in: until the types of dynamics are checked, nothing is checked or
// reported.
void check_type_of_function(const std::vector<ExprInfoPtr>& dynamics, int32_t module, CommonDefs& common,
                            const std::vector<OvdModule>& modules, Heaps& heaps, CheckState& cs);

}  // namespace ovc
