// Fuzz target for module checking: the bytes are a main module, read,
// collected and checked with the definition modules it imports from a small
// folder made once per run (its own definition module M.ovd and a module A
// with one definition of every kind, which imports a third).
//
// Whatever the input, the check must end without an internal stop, its ok
// flag must agree with the error file (a check that failed wrote why, one
// that succeeded wrote no error), and every module name must have left the
// symbol table again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "altsyntax/parse.h"
#include "check/check.h"
#include "core/hashtable.h"
#include "core/predef.h"
#include "core/syntax.h"
#include "fuzz_modules.h"
#include "parser/parse_original.h"
#include "parser/postparse.h"

namespace {

using namespace ovc;

void check(bool ok) {
  if (!ok) std::abort();
}

void checkOnce(const std::string& text) {
  // The run's attributes go with it, not into the process's arena, which
  // would grow run after run. See Note [Attribute records live with the
  // cells].
  Arena attribute_records;
  const AttributeRecordsIn records_in(attribute_records);
  const PredefinedIdents predefined;
  SymbolHeap heap;
  init_identifiers(predefined, heap);
  HashTable table = newHashTable(std::move(heap));
  PredefinedSymbols symbols = init_predefined_symbols(predefined, table);
  Arena module_arena, cache_arena;
  File errors = File::memory();
  SearchPaths search;
  search.sp_paths = fuzz::fuzz_search_folders();
  const Ident module = putIdentInHashTable("M", IC_Module{}, table).boxed_ident;
  OpenedScanner opened{scanner_from_text("M.ovi", text), std::string()};
  ParseModuleResult parsed =
      parse_opened_module(std::move(opened), module, true, table, true, errors, module_arena, predefined);
  if (!parsed.ok) return;
  const FileTimeFunction no_time = [](const std::string&) { return std::string(); };
  ScanModuleResult scanned = scan_module(std::move(parsed.module), CollectContext{.cached_ovd_names = {},
                                                                                  .hash_table = table,
                                                                                  .search_paths = search,
                                                                                  .file_time = no_time,
                                                                                  .error_file = errors,
                                                                                  .support_generics = true,
                                                                                  .type_info = false,
                                                                                  .main_arena = module_arena,
                                                                                  .ovd_arena = cache_arena,
                                                                                  .predefined_idents = predefined,
                                                                                  .read_module = read_module});
  remove_marked_identifiers(table);
  if (!scanned.ok) return;

  const size_t before = errors.contents().size();
  ErrorAdmin error{std::move(errors), {}, true};
  Heaps heaps;
  CheckArray check_array;
  CheckModuleResult checked = check_module(CheckContext{.scanned = std::move(scanned),
                                                        .cached_modules = {},
                                                        .check_array = check_array,
                                                        .predef_symbols = symbols,
                                                        .predefined_idents = predefined,
                                                        .symbol_heap = table.hte_symbol_heap,
                                                        .heaps = heaps,
                                                        .error = error,
                                                        .module_arena = module_arena,
                                                        .cache_arena = cache_arena});
  const std::string& written = error.ea_file.contents();
  check(checked.ok == error.ea_ok);
  if (checked.ok) {
    check(written.find("Error", before) == std::string::npos);
    check(checked.ovd_modules.size() == check_array.size());
  } else {
    check(written.size() > before);
  }
  for (const OvdModule& m : checked.ovd_modules)
    check(std::holds_alternative<STE_Empty>(table.hte_symbol_heap.readPtr(m.ovd_name.id_info).ste_kind));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // See fuzz_main_module for what the first byte chooses.
  checkOnce(fuzz::fuzz_main_module(data, size));
  return 0;
}
