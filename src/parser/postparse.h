#pragma once
// Definition collection: the first phase over the parsed main module and the
// definition modules it imports.

#include <cstdint>
#include <span>
#include <vector>

#include "core/hashtable.h"
#include "core/syntax.h"
#include "parser/scanner.h"
#include "platform/file.h"

namespace ovc {

// What definition collection hands to module checking.
struct ScanModuleResult {
  // False when an error was reported.
  bool ok = false;
  // The main module with its collected definitions.
  ScannedModule main_module;
  // The main module's own function definitions: {0, n}.
  IndexRange main_functions;
  // All function definitions of the main module: its own n first, then the
  // ones collection made.
  std::vector<FunDef> functions;
  // The main module's definition module, when it was read now.
  Optional<ScannedModule> main_ovd;
  // Where the main module's definition module stands among the cached
  // definition modules, or -1.
  int32_t main_ovd_cache_index = -1;
  // How many functions collection numbered.
  int32_t fun_counter = 0;
  // The definition modules read now, in reading order.
  std::vector<ScannedModule> ovd_modules;
};

// Collects the definitions of the parsed main module and reads, through
// read_module, every definition module it needs that is not among the cached
// ones (cached_ovd_names, in cache order). Nodes made for the main module go
// into main_arena; those of the definition modules read here into ovd_arena,
// which lives as long as the cache that keeps them. type_info tells whether
// the module's type-information file is written.
//
// Stand-in: until definition collection exists, the main module passes
// through with its name, time, kind, imports and imported objects and no
// definitions; no definition module is read, nothing is written, and the
// result is ok.
ScanModuleResult scan_module(const ParsedModule& main_module, const std::vector<Ident>& cached_ovd_names,
                             HashTable& hash_table, const SearchPaths& search_paths,
                             const FileTimeFunction& file_time, File& error_file, bool support_generics,
                             bool type_info, Arena& main_arena, Arena& ovd_arena,
                             std::span<const Ident> predefined_idents);

}  // namespace ovc
