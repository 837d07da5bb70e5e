#pragma once
// The front end of one module: its phases in their fixed order, the tests
// of the ok flags between them, and the early stops.

#include <cstdint>
#include <optional>
#include <vector>

#include "check/check.h"
#include "core/modules.h"
#include "core/predef.h"
#include "core/syntax.h"
#include "driver/compile.h"
#include "parser/scanner.h"
#include "platform/file.h"
#include "typing/generics1.h"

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

// The modules whose type definitions the analyses of type definitions read:
// those the module uses, and every module they depend on, whose types
// theirs name.
Numbers analysed_modules_of(const OviModule& ovi, const std::vector<OvdModule>& ovd_modules);

// Note [The front end's context]
// The front end of one module is given three things beside the phase: what
// it only reads (FrontEndOptions), the state that outlives the module and
// that it changes in place (the OvdCache: the hash table, the predefined
// symbols, the heaps, the cache's arena, the definition modules and the
// check array), and the files it writes (FrontEndFiles). Every step takes
// what it needs from these three, so a phase added later needs no new
// parameter on the way down. The "-dump" flag and the console file reach no
// phase, so they are not part of it.

// What the front end reads and never changes. See Note [The front end's
// context].
struct FrontEndOptions {
  // The main module's name, entered as a module identifier by the caller.
  Ident module_ident;
  SearchPaths search_paths;
  // The modification time of a module file; the module readers record it.
  FileTimeFunction file_time;
  // With "-lt": Yes, and whether the listing shows attributes.
  Optional<bool> list_inferred_types;
  bool fusion = false;
  bool generics = true;
  bool strip = false;
  // The table whose cells the cache's symbol heap holds.
  const PredefinedIdents& predefined_idents;
};

// The caller's files that the front end writes, open when it is called and
// left open. The record only refers to them, so it is passed by value.
struct FrontEndFiles {
  File& error_file;
  // The listing of inferred types.
  File& out_file;
  // With "-dynamics", the module's type-information file.
  std::optional<File>& type_info_file;
};

// What the front end gives back besides what it changed in place (the
// cache's predefined symbols, hash table and heaps, and the files).
struct FrontEndResult {
  // The nodes of the main module and of everything made for it, which the
  // tree refers to; declared first, so that it goes last. See Note [Who
  // owns the nodes of cached definition modules].
  Arena module_arena;
  Optional<FrontEndSyntaxTree> tree;
  CheckArray check_array;
  // Without a tree, what the cache keeps; see Note [What a failed front end
  // keeps]. With one the tree holds the definition modules, and
  // ovd_modules_for_cache makes the cache's of them.
  std::vector<OvdModule> ovd_modules;
  // With a tree: the main module's definition module's own definitions, and
  // what generic specialisation changed in the definition modules. See Note
  // [The tree's definition modules go to the cache].
  CommonDefs main_ovd_common;
  DefinitionsBeforeGenerics before_generics;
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

// Note [The tree's definition modules go to the cache]
// The tree hands the definition modules to the back end and the cache keeps
// them for the next compilation; the two differ only in the main module's
// definitions, which the cache gets as the definition module's own were
// before the analyses (see Note [The cache keeps the main module's own
// definitions] in frontend.cpp), and in what generic specialisation wrote
// into them for this compilation (Note [What the cache keeps of generic
// specialisation] in typing/generics1.cpp). A copy of all of them for the cache cost a
// compile server's command as much as the analyses of its module, so the
// result keeps those two things apart and the caller, once the back end is
// done with the tree, moves the tree's modules into the cache with them put
// back (ovd_modules_for_cache).

// Runs the front end on the module up to the phase. The definition modules
// read now are made in the cache's arena, which lives as long as the cache
// that keeps them; the main module's nodes in the result's module_arena.
// Module checking moves the cache's definition modules and check array into
// what it gives back, so the caller puts those of the result back into the
// cache (update_cache), whatever the outcome.
FrontEndResult frontEndInterface(FrontEndPhase phase, const FrontEndOptions& options, OvdCache& cache,
                                 FrontEndFiles files);

// The definition modules for the cache: those the result gives back without
// a tree, else the tree's, moved out of it, with the main module's own
// definitions and what they held before generic specialisation put back.
// See Note [The tree's definition modules go to the cache].
std::vector<OvdModule> ovd_modules_for_cache(FrontEndResult& result);

}  // namespace ovc
