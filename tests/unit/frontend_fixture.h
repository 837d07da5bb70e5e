#pragma once
// The state in which the unit tests run the front end over small modules:
// a scratch folder searched before the standard modules, a fresh cache and
// an error file in memory.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "core/predef.h"
#include "driver/compile.h"
#include "driver/filesystem.h"
#include "driver/frontend.h"
#include "ide_peer.h"

namespace ovc::test {

// The front end over the named module up to the given phase, with the
// options every such test uses: no listing, no fusion unless asked for,
// generics on.
inline FrontEndResult run_front_end(OvdCache& cache, const SearchPaths& search, const PredefinedIdents& predefined,
                                    const std::string& module, FrontEndPhase phase, File& errors,
                                    bool fusion = false) {
  const FrontEndOptions options{.module_ident = putIdentInHashTable(module, IC_Module{}, cache.oc_hash_table).boxed_ident,
                                .search_paths = search,
                                .file_time = FileTimeFunction(fmodificationtime),
                                .list_inferred_types = No,
                                .fusion = fusion,
                                .generics = true,
                                .strip = false,
                                .predefined_idents = predefined};
  File out = File::memory();
  std::optional<File> type_info;
  return frontEndInterface(phase, options, cache, FrontEndFiles{errors, out, type_info});
}

class FrontEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_scratch_folder();
    ASSERT_FALSE(dir_.empty());
    SymbolHeap heap;
    init_identifiers(predefined_, heap);
    cache_.emplace(empty_cache(std::move(heap), predefined_));
    search_.sp_paths = {dir_ + "/", std::string(OVC_LIB_DIR) + "/"};
  }
  void TearDown() override { remove_tree(dir_); }

  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ + "/" + name) << text; }

  FrontEndResult run(const std::string& module, FrontEndPhase phase, bool fusion = false) {
    return run_front_end(*cache_, search_, predefined_, module, phase, errors_, fusion);
  }

  PredefinedIdents predefined_;
  std::string dir_;
  std::optional<OvdCache> cache_;
  SearchPaths search_;
  File errors_ = File::memory();
};

}  // namespace ovc::test
