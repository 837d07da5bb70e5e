#include "altsyntax/parse.h"

namespace ovc {

namespace {

// A position as the messages of module reading print it: nothing for a
// position that names no file.
void write_import_position(File& f, const Position& pos) {
  if (const auto fp = pos.fun_pos())
    f << "[" << fp->file_name << "," << fp->line << "," << fp->fun_name << "]";
  else if (const auto lp = pos.line_pos())
    f << "[" << lp->file_name << "," << lp->line << "]";
}

// Note [Modules of the alternative syntax]
// A module whose name ends in '_' is written in the alternative syntax and
// has one source file, its name with ".ovd", for both its roles. Until the
// reader of that syntax exists, such a module is a module that cannot be
// read: it fails the way a missing module does (no definitions, kind
// MK_None, the hash table untouched) and says why on the error file, so that
// no such module is ever taken for one of the native syntax.
//
// Stand-in: the reader of the alternative syntax replaces read_alt_module.
ReadModuleResult read_alt_module(const Ident& module_ident, const Position& import_position, File& error_file) {
  error_file << "Error ";
  write_import_position(error_file, import_position);
  error_file << ": " << module_ident.id_name.view()
             << ".ovd could not be read: modules in the alternative syntax are not supported yet\n";
  ReadModuleResult result;
  result.ok = false;
  result.module.mod_name = module_ident;
  result.module.mod_kind = MK_None;
  return result;
}

}  // namespace

bool is_alternative_syntax_name(std::string_view name) { return name.size() >= 2 && name.back() == '_'; }

ReadModuleResult read_module(const Ident& module_ident, const Position& import_position, bool is_implementation,
                             HashTable& hash_table, const SearchPaths& search_paths,
                             const FileTimeFunction& file_time, bool support_generics, File& error_file,
                             Arena& arena, const PredefinedIdents& predefined_idents) {
  if (is_alternative_syntax_name(module_ident.id_name.view()))
    return read_alt_module(module_ident, import_position, error_file);
  return parse_module(module_ident, import_position, is_implementation, hash_table, search_paths, file_time,
                      support_generics, error_file, arena, predefined_idents);
}

}  // namespace ovc
