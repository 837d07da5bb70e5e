#pragma once
// The parser of the native syntax: one module file becomes a Module of
// parsed definitions, with every syntax error written to the error file in
// the parse-error frame and parsing going on after it.

#include <span>
#include <string>

#include "core/hashtable.h"
#include "core/syntax.h"
#include "parser/scanner.h"
#include "platform/file.h"

namespace ovc {

struct ParseModuleResult {
  bool ok = false;
  ParsedModule module;
};

// Finds the module file of the module (".ovi" when is_implementation, else
// ".ovd") through the search folders, reads and checks its header and parses
// all its definitions. import_position is the position of the import that
// asks for the module (NoPos for the main module); it appears only in the
// message of a module that cannot be found. The parsed nodes are made in
// arena; the predefined identifiers are the table the list, array and tuple
// symbols are taken from.
ParseModuleResult parse_module(const Ident& module_ident, const Position& import_position,
                               bool is_implementation, HashTable& hash_table,
                               const SearchPaths& search_paths, const FileTimeFunction& file_time,
                               bool support_generics, File& error_file, Arena& arena,
                               std::span<const Ident> predefined_idents);

// The same for a module file that is already open (its scanner and the
// modification time that open_scanner reported); file_name is the name the
// scanner was opened with. Tests, the fuzz target and the benchmark read
// module text from memory through it.
ParseModuleResult parse_opened_module(OpenedScanner opened, const Ident& module_ident,
                                      bool is_implementation, HashTable& hash_table,
                                      bool support_generics, File& error_file, Arena& arena,
                                      std::span<const Ident> predefined_idents);

// Deeper nesting than this (brackets, guards, local definitions, types) is
// reported as a parse error instead of being followed, so that no input can
// exhaust the stack. See Note [Nesting depth].
inline constexpr int kMaxParseNesting = 400;

}  // namespace ovc
