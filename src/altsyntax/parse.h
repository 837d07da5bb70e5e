#pragma once
// The module reader: every module, the main module and each definition
// module, is read through read_module, which decides by the module's name in
// which syntax it is written.

#include <span>

#include "core/hashtable.h"
#include "core/predef.h"
#include "core/syntax.h"
#include "parser/parse_original.h"
#include "parser/scanner.h"
#include "platform/file.h"

namespace ovc {

// Both readers give the same result: whether the module was read without
// error, and the module.
using ReadModuleResult = ParseModuleResult;

// True for a name of the alternative syntax: two or more characters, the
// last one '_'.
bool is_alternative_syntax_name(std::string_view name);

// Reads the module named by the identifier: its implementation module when
// is_implementation, else its definition module. import_position is where
// the module is imported (NoPos for the main module and its own definition
// module). A module of the native syntax is read by parse_module with these
// arguments unchanged; see Note [Modules of the alternative syntax].
ReadModuleResult read_module(const Ident& module_ident, const Position& import_position, bool is_implementation,
                             HashTable& hash_table, const SearchPaths& search_paths,
                             const FileTimeFunction& file_time, bool support_generics, File& error_file,
                             Arena& arena, const PredefinedIdents& predefined_idents);

}  // namespace ovc
