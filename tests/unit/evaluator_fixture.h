#pragma once
// The front end run to each of its stops over one module, and Start reduced
// by the reference evaluator from the bodies of that stop.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "evaluator/evaluator.h"
#include "frontend_fixture.h"

namespace ovc::test {

// A stop of the front end at which the bodies can be reduced, with the
// name a test prints, and whether the front end runs with "-fusion". After
// module checking the bodies are checked and grouped; after typing the
// dictionaries are explicit; the later stops have the dynamics converted,
// the functions fused and regrouped, the types expanded for the back end
// and the cases converted.
struct PhaseStop {
  FrontEndPhase phase;
  const char* name;
  bool fusion = false;
};

inline const std::vector<PhaseStop>& phase_stops() {
  static const std::vector<PhaseStop> stops{{FrontEndPhaseCheck, "check"},
                                            {FrontEndPhaseTypeCheck, "type"},
                                            {FrontEndPhaseConvertDynamics, "dynamics"},
                                            {FrontEndPhaseTransformGroups, "fusion"},
                                            {FrontEndPhaseTransformGroups, "fusion with -fusion", true},
                                            {FrontEndPhaseConvertModules, "types for the back end"},
                                            {FrontEndPhaseAll, "case conversion"},
                                            {FrontEndPhaseAll, "case conversion with -fusion", true}};
  return stops;
}

// What one stop gave: the front end's messages when it failed, else the
// reduction of Start.
struct StopOutcome {
  bool front_end_ok = false;
  std::string messages;
  EvalResult result;
};

// A module run through the front end up to a stop, with everything its
// bodies refer to kept alive: the predefined identifiers, the cache (its
// heaps, its arena, the predefined symbols) and the front end's result.
// A test may change the bodies in the module's arena before it reduces.
struct LoadedModule {
  PredefinedIdents predefined;
  std::optional<OvdCache> cache;
  FrontEndResult front;
  std::string messages;

  bool ok() const { return front.tree.has_value(); }
  OviModule& ovi() { return front.tree->fe_ovi_module; }
  EvalResult evaluate(const EvalLimits& limits = {}) {
    const EvalProgram program{front.tree->fe_ovi_module, front.tree->fe_ovd_modules, front.main_module_index,
                              cache->oc_predef_symbols};
    return evaluate_start(program, limits);
  }
};

// How the front end is run besides the stop: with "-fusion", and with
// "-dynamics" (a type-information file in memory), as a case's command line
// may ask.
struct StopOptions {
  bool fusion = false;
  bool dynamics = false;
};

// The front end over the module up to the stop, in a cache of its own.
inline std::unique_ptr<LoadedModule> load_at_stop(const SearchPaths& search, const std::string& module,
                                                  FrontEndPhase phase, const StopOptions& how = {}) {
  auto loaded = std::make_unique<LoadedModule>();
  SymbolHeap heap;
  init_identifiers(loaded->predefined, heap);
  loaded->cache.emplace(empty_cache(std::move(heap), loaded->predefined));
  OvdCache& cache = *loaded->cache;
  const FrontEndOptions options{
      .module_ident = putIdentInHashTable(module, IC_Module{}, cache.oc_hash_table).boxed_ident,
      .search_paths = search,
      .file_time = FileTimeFunction(fmodificationtime),
      .list_inferred_types = No,
      .fusion = how.fusion,
      .generics = true,
      .strip = false,
      .predefined_idents = loaded->predefined};
  File errors = File::memory();
  File out = File::memory();
  std::optional<File> type_info;
  if (how.dynamics) type_info.emplace(File::memory());
  loaded->front = frontEndInterface(phase, options, cache, FrontEndFiles{errors, out, type_info});
  loaded->messages = errors.contents();
  return loaded;
}

// The front end over the module up to the stop, then Start reduced from
// what it left.
inline StopOutcome evaluate_at_stop(const SearchPaths& search, const std::string& module, FrontEndPhase phase,
                                    const EvalLimits& limits = {}, const StopOptions& how = {}) {
  const std::unique_ptr<LoadedModule> loaded = load_at_stop(search, module, phase, how);
  StopOutcome outcome;
  outcome.messages = loaded->messages;
  if (!loaded->ok()) return outcome;
  outcome.front_end_ok = true;
  outcome.result = loaded->evaluate(limits);
  return outcome;
}

// A module given as text, written into a scratch folder searched before the
// standard modules, reduced at every stop.
class EvaluatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_scratch_folder();
    ASSERT_FALSE(dir_.empty());
    search_.sp_paths = {dir_ + "/", std::string(OVC_LIB_DIR) + "/"};
  }
  void TearDown() override { remove_tree(dir_); }

  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ + "/" + name) << text; }

  // The module M with the text, reduced at the stop.
  StopOutcome at(const std::string& text, const PhaseStop& stop, const EvalLimits& limits = {}) {
    write("M.ovi", text);
    return evaluate_at_stop(search_, "M", stop.phase, limits, StopOptions{.fusion = stop.fusion});
  }
  EvalResult after_typing(const std::string& text, const EvalLimits& limits = {}) {
    StopOutcome outcome = at(text, PhaseStop{FrontEndPhaseTypeCheck, "type"}, limits);
    EXPECT_TRUE(outcome.front_end_ok) << outcome.messages;
    return outcome.result;
  }

  std::string dir_;
  SearchPaths search_;
};

}  // namespace ovc::test
