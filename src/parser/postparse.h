#pragma once
// Definition collection: the first phase over the parsed main module and the
// definition modules it imports. Function alternatives become function
// definitions, local definitions are organised, lambdas and local blocks
// become numbered functions, and list, array and update comprehensions,
// array denotations and dot-dot expressions become ordinary expressions and
// generated local functions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/hashtable.h"
#include "core/predef.h"
#include "core/syntax.h"
#include "parser/parse_original.h"
#include "parser/scanner.h"
#include "platform/file.h"

namespace ovc {

// The state threaded through definition collection. Its error record is the
// parser's (the error file and the ok flag).
//
// Note [The list of new functions]
// The new function definitions are kept in index order (the oldest first):
// cadm_new_functions[i] has the index cadm_fun_counter - size + i. Every
// step that numbers functions appends, so the indices, and the order in
// which the driver puts the new functions behind the module's own, are
// those of a list kept newest first and reversed at the end.
//
// Beside the four fields of the phase, the admin carries what building new
// nodes needs: the arena the nodes are made in (the one that owns the module
// being collected: the compilation's for the main module, the cache's for a
// definition module), the table of predefined identifiers and the one node
// of the empty type made in that arena.
struct CollectAdmin {
  ParseErrorAdmin cadm_error_admin;
  int32_t cadm_fun_counter = 0;
  std::vector<FunDef> cadm_new_functions;  // See Note [The list of new functions].
  HashTable& cadm_hash_table;
  Arena* cadm_arena = nullptr;
  const PredefinedIdents* cadm_predefined = nullptr;
  // The empty type every collected constructor has for its result, one
  // node for all in the arena it was made in (type nodes are values that
  // every phase may share).
  const Type* cadm_empty_type = nullptr;
  Arena* cadm_empty_type_arena = nullptr;
};

// "Error [file,line,name]: message.\n" for a FunPos, "Error [file,line]:
// message.\n" for a LinePos; clears the ok flag.
void postparse_error(const Position& pos, std::string_view message, CollectAdmin& admin);

// A module's definitions after reorganisation.
struct ReorganisedDefinitions {
  std::vector<FunDef> functions;
  CollectedDefinitions<CollectedInstance> collected;
  std::vector<Import> imports;
  std::vector<ImportedObject> imported_objects;
};

// The global definitions of one module, in source order, reorganised:
// alternatives into function definitions, types into numbered constructor and
// selector definitions (with their companion types when type_info is set),
// classes, instances and generic cases collected.
ReorganisedDefinitions reorganiseDefinitions(bool is_implementation, bool type_info,
                                             const std::vector<const ParsedDefinition*>& defs,
                                             CollectAdmin& admin);

// The local functions and node definitions of one scope.
struct ReorganisedLocalDefinitions {
  std::vector<FunDef> functions;
  std::vector<NodeDef> node_defs;
};
ReorganisedLocalDefinitions reorganiseLocalDefinitions(const std::vector<const ParsedDefinition*>& defs,
                                                       CollectAdmin& admin);

// The walk that turns lambdas, local blocks, ifs and comprehensions of
// function bodies into new function definitions (appended to the admin's new
// functions, numbered from its counter). is_main is the flag every
// CollectedLocalDefs made by the walk carries. The functions are collected
// where they are and handed back; the nodes the walk leaves as they were
// are shared with the bodies given (see Note [Collection keeps what it does
// not change] in postparse.cpp).
std::vector<FunDef> collectFunctions(std::vector<FunDef> fun_defs, bool is_main, CollectAdmin& admin);
const ParsedExpr* collectFunctions(const ParsedExpr* expr, bool is_main, CollectAdmin& admin);

// The identifier prefix;line;column in the expression name space.
Ident fresh_ident(std::string_view prefix, const LineAndColumn& pos, CollectAdmin& admin);

// Note [Definition collection is handed the module reader]
// Definition modules are read through the module reader (read_module of
// the alternative syntax's layer), which decides by a module's name whether
// the native or the alternative syntax reads it. That reader stands on both
// syntaxes, so definition collection, which belongs to the native one, does
// not name it: its caller hands it in (the driver passes read_module), and
// the dependency between the two syntaxes runs one way, from the
// alternative one to the native one.
using ModuleReader = ParseModuleResult(const Ident& module_ident, const Position& import_position,
                                       bool is_implementation, ReaderContext& rc);

// What definition collection hands on for one main module.
struct ScanModuleResult {
  bool ok = false;
  // The main module: its name, stamp and kind as read, its imports and
  // imported objects, its collected definitions.
  ScannedModule main_module;
  // {0, n}: the main module's own function definitions.
  IndexRange main_functions;
  // The n own definitions, then every new function in index order.
  std::vector<FunDef> functions;
  // The main module's definition module: read here (Yes), a placeholder of
  // kind MK_None when it has none or it could not be read (Yes), or No when
  // it is in the cache.
  Optional<ScannedModule> main_ovd;
  // The cache index of the main module's definition module, or -1.
  int32_t main_ovd_cache_index = -1;
  // The function counter after the main module's definition module was
  // finished (for a module read here: the number of its def_macros).
  int32_t fun_counter = 0;
  // The definition modules read, in reading order.
  std::vector<ScannedModule> ovd_modules;
};

// What definition collection reads and the state it threads, besides the
// parsed main module. See Note [The front end's context] in
// driver/frontend.h.
struct CollectContext {
  const std::vector<Ident>& cached_ovd_names;
  HashTable& hash_table;
  const SearchPaths& search_paths;
  const FileTimeFunction& file_time;
  File& error_file;
  bool support_generics;
  bool type_info;
  Arena& main_arena;
  Arena& ovd_arena;
  const PredefinedIdents& predefined_idents;
  ModuleReader& read_module;
  Arena* main_global_definitions = nullptr;
  // What the reader counted of the main module's definitions, if it did;
  // see Note [Definitions counted as they are parsed] in definition_counts.h.
  std::optional<DefinitionCounts> main_definition_counts = std::nullopt;
};

// The phase, which takes the parsed main module: what its definitions hold
// is moved into the collected ones (see Note [Collection takes what the
// parsed module holds] in postparse.cpp), and its nodes stay in main_arena
// for the collected ones to share. cached_ovd_names are the names of the definition modules in the
// front end's cache, in cache order; they are not read again. The others are
// read through read_module, with the position of the import (see Note
// [Definition collection is handed the module reader]). The parsed
// nodes of the definition modules read here, and every node made for them,
// go into ovd_arena; the nodes made for the main module go into main_arena.
// The hash table's mark is 0 when the phase returns; the identifiers made
// while the main module's local functions are collected carry mark 1.
// main_global_definitions, when given, is the arena of the main module's
// global definitions that its reader made (see Note [Global definitions in
// an arena of their own] in parse_original.h): the phase empties it once it
// has taken them, and main_module's list of definitions is not read again.
ScanModuleResult scan_module(ParsedModule&& main_module, const CollectContext& context);

}  // namespace ovc
