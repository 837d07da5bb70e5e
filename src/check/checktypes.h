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

}  // namespace ovc
