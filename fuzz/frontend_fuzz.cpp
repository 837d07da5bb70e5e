// Fuzz target for the whole front end: the bytes are a main module, written
// into the folder of definition modules of fuzz_modules.h and compiled as
// the driver compiles it, through every phase that exists (reading,
// collection, module checking, the analyses of type definitions, generic
// specialisation, type inference with overloading and the typing of
// dynamics, grouping, the conversion of dynamics and the later phases).
//
// Whatever the input, the front end must end without an internal stop, its
// outcome must agree with the error file (a front end that failed wrote
// why, one that gave its tree wrote no error), and every module name must
// have left the symbol table again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "core/hashtable.h"
#include "core/predef.h"
#include "driver/compile.h"
#include "driver/frontend.h"
#include "fuzz_modules.h"

namespace {

using namespace ovc;

void check(bool ok) {
  if (!ok) std::abort();
}

bool has_error_heading(const std::string& text) {
  return text.find("Error") != std::string::npos || text.find("error [") != std::string::npos;
}

// The first byte's fourth bit asks for "-dynamics" (a type-information
// file, here in memory) and its fifth for the listing of inferred types.
void compileOnce(const std::string& text, bool dynamics, bool listing) {
  const std::string& folder = fuzz::module_folder();
  std::ofstream(folder + "M.ovi", std::ios::binary | std::ios::trunc) << text;
  const PredefinedIdents predefined;
  SymbolHeap heap;
  init_identifiers(predefined, heap);
  OvdCache cache = empty_cache(std::move(heap), predefined);
  // See Note [Attribute records live with the cells].
  const AttributeRecordsIn records_in(cache.oc_heaps.hp_attribute_records);
  SearchPaths search;
  search.sp_paths = fuzz::fuzz_search_folders();
  const FrontEndOptions options{.module_ident = putIdentInHashTable("M", IC_Module{}, cache.oc_hash_table).boxed_ident,
                                .search_paths = search,
                                .file_time = [](const std::string&) { return std::string(); },
                                .list_inferred_types = listing ? Optional<bool>(true) : No,
                                .fusion = false,
                                .generics = true,
                                .strip = false,
                                .predefined_idents = predefined};
  File errors = File::memory();
  File out = File::memory();
  std::optional<File> type_info;
  if (dynamics) type_info.emplace(File::memory());
  const FrontEndResult result =
      frontEndInterface(FrontEndPhaseAll, options, cache, FrontEndFiles{errors, out, type_info});
  const std::string& written = errors.contents();
  if (result.tree)
    check(!has_error_heading(written));
  else
    check(!written.empty());
  for (const OvdModule& m : result.ovd_modules)
    check(std::holds_alternative<STE_Empty>(cache.oc_hash_table.hte_symbol_heap.readPtr(m.ovd_name.id_info).ste_kind));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  compileOnce(fuzz::fuzz_main_module(data, size), (data[0] & 8) != 0, (data[0] & 16) != 0);
  return 0;
}
