#include "parser/postparse.h"

namespace ovc {

ScanModuleResult scan_module(const ParsedModule& main_module, const std::vector<Ident>&, HashTable&,
                             const SearchPaths&, const FileTimeFunction&, File&, bool, bool, Arena&, Arena&,
                             std::span<const Ident>) {
  ScanModuleResult result;
  result.ok = true;
  result.main_module.mod_name = main_module.mod_name;
  result.main_module.mod_modification_time = main_module.mod_modification_time;
  result.main_module.mod_kind = main_module.mod_kind;
  result.main_module.mod_imports = main_module.mod_imports;
  result.main_module.mod_imported_objects = main_module.mod_imported_objects;
  return result;
}

}  // namespace ovc
