#pragma once
// The front end of one module: its phases in their fixed order, the tests
// of the ok flags between them, and the early stops.

#include <cstdint>
#include <optional>
#include <vector>

#include "check/check.h"
#include "core/hashtable.h"
#include "core/modules.h"
#include "core/predef.h"
#include "core/syntax.h"
#include "parser/scanner.h"
#include "platform/file.h"

namespace ovc {

// The phase after which the front end stops.
enum FrontEndPhase {
  FrontEndPhaseCheck,            // module checking
  FrontEndPhaseTypeCheck,        // type inference and the grouping of the functions
  FrontEndPhaseConvertDynamics,  // the conversion of dynamics
  FrontEndPhaseTransformGroups,  // fusion and the regrouping of old and generated functions
  FrontEndPhaseConvertModules,   // the type expansion for the back end
  FrontEndPhaseAll,              // everything, case conversion included
};

bool equal_front_end_phase(FrontEndPhase a, FrontEndPhase b);

// What the front end gives back besides what it changed in place (the
// predefined symbols, the hash table, the heaps, the type-information file
// and the three message files).
struct FrontEndResult {
  Optional<FrontEndSyntaxTree> tree;
  CheckArray check_array;
  // See Note [What a failed front end keeps].
  std::vector<OvdModule> ovd_modules;
  // The index of the implementation module's own definition module among
  // ovd_modules; 0 when the module was not checked.
  int32_t main_module_index = 0;
  // What definition collection counted; 0 when it did not run to its end.
  int32_t fun_counter = 0;
};

// Note [What a failed front end keeps]
// When a phase fails the front end returns no tree, an empty check array and
// an empty array of definition modules, so that the cache forgets the
// definition modules and the next compilation reads them again; only after a
// failure of module checking does it return the definition modules that
// checking gave, which are sound as far as checking went, and the check
// array that goes with them. The predefined
// symbols, the hash table and the heaps are as the last phase that ran left
// them. Whatever the outcome, the identifiers that only the implementation
// module introduced have left the hash table once definition collection ran.

// Runs the front end on the module up to the phase. The main module's nodes
// are made in module_arena, which lives while the module is compiled; those
// of the definition modules read now in cache_arena, which lives as long as
// the cache that keeps them.
FrontEndResult frontEndInterface(FrontEndPhase phase, const Ident& mod_ident, const SearchPaths& search_paths,
                                 const std::vector<OvdModule>& cached_ovd_modules, CheckArray check_array,
                                 Optional<bool> list_inferred_types, PredefinedSymbols& predef_symbols,
                                 HashTable& hash_table, const FileTimeFunction& modification_time,
                                 std::optional<File>& type_info_file, Heaps& heaps, bool fusion, bool generics,
                                 bool dump, bool strip, File& error_file, File& console_file, File& out_file,
                                 const PredefinedIdents& predefined_idents, Arena& module_arena,
                                 Arena& cache_arena);

}  // namespace ovc
