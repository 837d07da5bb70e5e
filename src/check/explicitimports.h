#pragma once
// Explicit imports: the records of their solving, the solving of the items
// a module imports explicitly, and the check that what they bring in is
// complete.

#include <cstdint>
#include <utility>
#include <vector>

#include "check/checksupport.h"
#include "core/modules.h"
#include "core/syntax.h"

namespace ovc {

// Stand-in: until the declarations of imported modules are entered into
// the symbol table (with the solving of imports), a name without an entry
// may be an imported one; the checks that look names up take such a name
// as not yet known instead of undefined while this is false (see Note
// [Names that cannot be found yet] in check_typelevel.cpp).
inline constexpr bool kImportedDeclarationsAreEntered = false;

// One item of an explicit import: its number among the explicitly imported
// symbols of its component, and the item as written.
struct ImportNrAndIdents {
  int32_t ini_number = -1;
  ImportDeclaration ini_declaration;
};

// One import of a module: the imported module's number, the position of the
// import, and its items (none for an import of the whole module).
struct ImportTriple {
  int32_t it_module = -1;
  Position it_position;
  std::vector<ImportNrAndIdents> it_items;
};

// What the imports of one module make visible: per explicit import the
// declarations it names with the import's position, and per import of a
// whole module that module's number with the position.
struct SolvedImports {
  std::vector<std::pair<std::vector<Declaration>, Position>> si_declarations;
  std::vector<std::pair<int32_t, Position>> si_whole_modules;
};

// Solves the explicit imports of module `module` (the implementation module
// has the number of definition modules): finds, through the imported
// modules, the declaration of each item and reports the items that are not
// exported.
//
// Stand-in: until explicit imports are solved, no declaration is found and
// nothing is reported; the result is empty.
SolvedImports solve_explicit_imports(int32_t module, const std::vector<ImportTriple>& imports,
                                     const std::vector<OvdModule>& modules, CheckState& cs);

// Reports what the explicitly imported declarations use but the module does
// not import.
//
// Stand-in: until explicit imports are solved, nothing is checked or
// reported.
void check_explicit_import_completeness(int32_t module, const SolvedImports& solved,
                                        const std::vector<OvdModule>& modules, CheckState& cs);

}  // namespace ovc
