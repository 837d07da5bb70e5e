// Compiling modules through the front end: the front-end driver's stops and
// failures, the definition-module cache, and command lines compiled one
// after the other on one cache as the compile server does.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "collect_helpers.h"
#include "core/predef.h"
#include "core/syntax_print.h"
#include "driver/compile.h"
#include "driver/filesystem.h"
#include "driver/frontend.h"
#include "frontend_fixture.h"
#include "ide_peer.h"

namespace ovc {
namespace {

using Strings = std::vector<std::string>;

bool same(const Ident& a, const Ident& b) { return a.id_info.sameCell(b.id_info); }

// Whether the table has an entry of this name, in any name space.
bool has_name(HashTable& table, std::string_view name) {
  std::vector<const HTE_Ident*> todo{hash_table_buckets(table)[static_cast<size_t>(identBucket(name))]};
  while (!todo.empty()) {
    const HTE_Ident* e = todo.back();
    todo.pop_back();
    if (e == nullptr) continue;
    if (e->hte_ident.id_name == name) return true;
    todo.push_back(e->hte_left());
    todo.push_back(e->hte_right());
  }
  return false;
}

// A scratch folder with module files, and the predefined identifiers with
// the symbol heap that holds their cells, as the program start makes them.
class Compilation : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::make_scratch_folder();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { test::remove_tree(dir_); }

  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ + "/" + name) << text; }
  std::string folder() const { return dir_ + "/"; }

  SymbolHeap attached_heap() {
    SymbolHeap heap;
    init_identifiers(predefined_, heap);
    return heap;
  }

  PredefinedIdents predefined_;
  std::string dir_;
};

// ---------------------------------------------------------------------------
// The front-end driver

class FrontEnd : public Compilation {
 protected:
  void SetUp() override {
    Compilation::SetUp();
    cache_.emplace(empty_cache(attached_heap(), predefined_));
    search_.sp_paths = {folder()};
  }

  FrontEndResult run(const std::string& module, FrontEndPhase phase = FrontEndPhaseAll, CheckArray check = {}) {
    OvdCache& c = *cache_;
    c.oc_check_array = std::move(check);
    return test::run_front_end(c, search_, predefined_, module, phase, errors_);
  }

  std::optional<OvdCache> cache_;
  SearchPaths search_;
  File errors_ = File::memory();
};

TEST_F(FrontEnd, EveryPhaseStopsWithATreeOfTheModule) {
  write("M.ovi", "module M\n\nanswer = 42\nStart = 0\n");
  const FrontEndPhase phases[] = {FrontEndPhaseCheck,           FrontEndPhaseTypeCheck,
                                  FrontEndPhaseConvertDynamics, FrontEndPhaseTransformGroups,
                                  FrontEndPhaseConvertModules,  FrontEndPhaseAll};
  for (FrontEndPhase phase : phases) {
    SCOPED_TRACE(static_cast<int>(phase));
    // A cell in the generic heap: only the stop after the conversion of
    // dynamics hands back a new, empty generic heap.
    cache_->oc_heaps.hp_generic_heap.newPtr(GenericInfo{});
    // Nothing is cached: the program module's own entry comes first, the
    // predefined module second, and the check array has one element each.
    FrontEndResult r = run("M", phase, CheckArray(5));
    ASSERT_TRUE(r.tree.has_value());
    EXPECT_EQ(r.tree->fe_ovi_module.ovi_name.id_name.view(), "M");
    ASSERT_EQ(r.tree->fe_ovd_modules.size(), 2u);
    // The tree holds the definition modules; the cache's are made of them.
    EXPECT_TRUE(r.ovd_modules.empty());
    const std::vector<OvdModule> kept = ovd_modules_for_cache(r);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_TRUE(same(kept[0].ovd_name, r.tree->fe_ovi_module.ovi_name));
    EXPECT_EQ(kept[0].ovd_module_kind, MK_NoMainOvd);
    EXPECT_TRUE(same(kept[1].ovd_name, predefined_[PD_PredefinedModule]));
    EXPECT_EQ(r.main_module_index, 0);
    EXPECT_EQ(r.check_array.size(), 2u);
    const ArrayAndListInstances& i = r.tree->fe_array_list_instances;
    EXPECT_TRUE(i.ali_first_instances.empty() && i.ali_second_instances.empty() && i.ali_third_instances.empty());
    // Type inference makes no special instance here: its range is empty,
    // at the end of the module's two functions.
    const int32_t end = phase == FrontEndPhaseCheck ? 0 : 2;
    EXPECT_EQ(i.ali_instance_range.ir_from, end);
    EXPECT_EQ(i.ali_instance_range.ir_to, end);
    EXPECT_EQ(cache_->oc_heaps.hp_generic_heap.cellCount() == 0, phase == FrontEndPhaseConvertDynamics);
  }
  EXPECT_EQ(errors_.contents(), "");
  EXPECT_TRUE(equal_front_end_phase(FrontEndPhaseCheck, FrontEndPhaseCheck));
  EXPECT_FALSE(equal_front_end_phase(FrontEndPhaseCheck, FrontEndPhaseAll));
}

TEST_F(FrontEnd, AModuleThatCannotBeFoundFailsAtOnce) {
  FrontEndResult r = run("Missing", FrontEndPhaseAll, CheckArray(3));
  EXPECT_FALSE(r.tree.has_value());
  EXPECT_TRUE(r.check_array.empty());
  EXPECT_TRUE(r.ovd_modules.empty());
  EXPECT_EQ(r.main_module_index, 0);
  EXPECT_EQ(r.fun_counter, 0);
  EXPECT_EQ(errors_.contents(), "Error : Missing.ovi could not be imported\n");
}

TEST_F(FrontEnd, AModuleWithASyntaxErrorFails) {
  write("M.ovi", "module M\n\nStart = =\n");
  FrontEndResult r = run("M");
  EXPECT_FALSE(r.tree.has_value());
  EXPECT_TRUE(r.ovd_modules.empty());
  EXPECT_EQ(errors_.contents(), "Parse error [M.ovi,3;7,RHS expression]: <expression> expected instead of =\n");
}

// The result owns the arena of the main module's nodes, so the tree's
// functions can be read after the call, also once the result has moved.
TEST_F(FrontEnd, TheTreesNodesLiveAsLongAsTheResult) {
  write("M.ovi", "module M\n\nanswer = 42\nStart = 0\n");
  FrontEndResult r = run("M");
  FrontEndResult moved = std::move(r);
  ASSERT_TRUE(moved.tree.has_value());
  const std::vector<FunDef>& functions = moved.tree->fe_ovi_module.ovi_functions;
  ASSERT_EQ(functions.size(), 2u);
  const char* const names[] = {"answer", "Start"};
  const char* const values[] = {"42", "0"};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(functions[i].fun_symb.id_name.view(), names[i]);
    const auto* body = std::get_if<TransformedBody>(&functions[i].fun_body);
    ASSERT_NE(body, nullptr) << names[i];
    File text = File::memory();
    text << body->tb_rhs;
    EXPECT_EQ(text.contents(), values[i]);
  }
}

// The types generic specialisation gives the functions of a definition
// module's generic cases are this compilation's (their nodes are in its
// arena, their variables among its cells): the tree has them, the cache's
// copy of the module keeps the types it was read with.
TEST_F(FrontEnd, TheCacheKeepsTheDefinitionModulesCasesAsTheyWereRead) {
  search_.sp_paths.push_back(std::string(OVC_LIB_DIR) + "/");
  write("M.ovi",
        "module M\n\nimport _SystemArray, StdEnum, StdBool, _SystemStrictLists, _SystemDynamic, StdGeneric, "
        "StdMisc\n\nStart = True\n");
  FrontEndResult r = run("M");
  ASSERT_TRUE(r.tree.has_value()) << errors_.contents();
  const std::vector<OvdModule> in_tree = r.tree->fe_ovd_modules;
  const std::vector<OvdModule> in_cache = ovd_modules_for_cache(r);
  ASSERT_EQ(in_cache.size(), in_tree.size());
  size_t cases = 0;
  for (size_t m = 0; m < in_cache.size(); ++m) {
    if (in_cache[m].ovd_name.id_name.view() != "StdGeneric") continue;
    for (const GenericCaseDef& gc : in_cache[m].ovd_common.com_gencase_defs) {
      const auto f = static_cast<size_t>(std::get<GCB_FunIndex>(gc.gc_body).index);
      const FunType& kept = in_cache[m].ovd_functions.at(f);
      const FunType& typed = in_tree[m].ovd_functions.at(f);
      EXPECT_TRUE(kept.ft_type.st_args.empty()) << kept.ft_symb.id_name.view();
      EXPECT_TRUE(std::holds_alternative<TE>(*kept.ft_type.st_result.at_type)) << kept.ft_symb.id_name.view();
      EXPECT_FALSE(typed.ft_type.st_args.empty()) << typed.ft_symb.id_name.view();
      ++cases;
    }
  }
  EXPECT_EQ(cases, 7u);
}

// Module checking takes the cached definition modules and the check array
// out of the cache into the result, which the caller puts back.
TEST_F(FrontEnd, ModuleCheckingTakesTheCachesModulesAndCheckArray) {
  write("M.ovi", "module M\n\nanswer = 42\nStart = 0\n");
  OvdModule cached;
  cached.ovd_name = putIdentInHashTable("A", IC_Module{}, cache_->oc_hash_table).boxed_ident;
  cache_->oc_ovd_modules.push_back(cached);
  FrontEndResult r = run("M", FrontEndPhaseAll, CheckArray(2));
  ASSERT_TRUE(r.tree.has_value());
  EXPECT_TRUE(cache_->oc_ovd_modules.empty());
  EXPECT_TRUE(cache_->oc_check_array.empty());
  const std::vector<OvdModule> kept = ovd_modules_for_cache(r);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_TRUE(same(kept[0].ovd_name, cached.ovd_name));
  EXPECT_EQ(kept[1].ovd_name.id_name.view(), "M");
  EXPECT_EQ(r.main_module_index, 1);
  EXPECT_EQ(r.check_array.size(), 2u);
}

TEST_F(FrontEnd, TheImplementationModulesOwnIdentifiersLeaveTheTable) {
  write("M.ovi", "module M\n\nanswer = 42\nStart = 0\n");
  ASSERT_TRUE(run("M").tree.has_value());
  HashTable& table = cache_->oc_hash_table;
  EXPECT_FALSE(has_name(table, "answer"));
  // The module name was entered by the caller, not by the reader, and stays;
  // so do the predefined identifiers.
  EXPECT_TRUE(has_name(table, "M"));
  EXPECT_TRUE(has_name(table, "StdMisc"));
  EXPECT_EQ(table.hte_mark, 0);
}

// ---------------------------------------------------------------------------
// The definition-module cache

TEST_F(Compilation, ANewCacheHoldsOnlyThePredefinedIdentifiers) {
  DeferredOvdCache deferred(attached_heap());
  EXPECT_FALSE(deferred.is_built());
  OvdCache& cache = deferred.get(predefined_);
  EXPECT_TRUE(deferred.is_built());
  EXPECT_EQ(&deferred.get(predefined_), &cache);
  EXPECT_TRUE(cache.oc_ovd_modules.empty());
  EXPECT_TRUE(cache.oc_check_array.empty());
  for (const PredefinedSymbol& s : cache.oc_predef_symbols) EXPECT_EQ(s, (PredefinedSymbol{-1, -1}));
  EXPECT_EQ(cache.oc_hash_table.hte_mark, 0);
  // A predefined module name found through the table is the predefined
  // identifier itself.
  const Ident std_misc = putIdentInHashTable("StdMisc", IC_Module{}, cache.oc_hash_table).boxed_ident;
  EXPECT_TRUE(same(std_misc, predefined_[PD_StdMisc]));
}

TEST_F(Compilation, AfterASuccessOnlyTheCompiledModuleForgetsItsConversions) {
  auto modules = [] {
    std::vector<OvdModule> d(3);
    for (OvdModule& m : d) m.ovd_conversions = ConversionTable{{1, 2}};
    d[1].ovd_modification_time = "20040305070809";
    return d;
  };
  OvdCache cache = empty_cache(attached_heap(), predefined_);

  update_cache(true, modules(), 1, CheckArray(4), cache);
  ASSERT_EQ(cache.oc_ovd_modules.size(), 3u);
  EXPECT_TRUE(cache.oc_ovd_modules[0].ovd_conversions.has_value());
  EXPECT_FALSE(cache.oc_ovd_modules[1].ovd_conversions.has_value());
  EXPECT_TRUE(cache.oc_ovd_modules[2].ovd_conversions.has_value());
  EXPECT_EQ(cache.oc_ovd_modules[1].ovd_modification_time, "20040305070809");
  EXPECT_EQ(cache.oc_check_array.size(), 4u);

  // After a failure the modules are kept as the front end gave them.
  update_cache(false, modules(), 1, CheckArray(1), cache);
  for (const OvdModule& m : cache.oc_ovd_modules) EXPECT_TRUE(m.ovd_conversions.has_value());
  EXPECT_EQ(cache.oc_check_array.size(), 1u);

  update_cache(false, {}, 0, {}, cache);
  EXPECT_TRUE(cache.oc_ovd_modules.empty());
}

// See Note [Who owns the nodes of cached definition modules].
TEST_F(Compilation, TheArenaOfACompilationIsKeptWhileTheCacheHoldsModulesAndOnlyIfItHoldsNodes) {
  OvdCache cache = empty_cache(attached_heap(), predefined_);
  auto module = [&](const char* name) {
    OvdModule m;
    m.ovd_name = putIdentInHashTable(name, IC_Module{}, cache.oc_hash_table).boxed_ident;
    return m;
  };
  // One compilation after another, each over the cache the one before left.
  struct Step {
    const char* what;
    bool makes_nodes;                  // whether it made a node in oc_arena
    std::vector<const char*> cached;   // the modules the cache holds after it
    size_t check_array;                // the size of the check array after it
    size_t kept;                       // the arenas kept after it
  };
  const Step steps[] = {
      {"reads A and B", true, {"A", "B"}, 2, 1},
      {"finds all in the cache", false, {"A", "B"}, 2, 1},
      {"makes nodes for the cached modules", true, {"A", "B"}, 2, 2},
      {"reads C", true, {"A", "B", "C"}, 3, 3},
      {"fails and forgets every module", true, {}, 0, 0},
      {"reads A and fails in checking, which keeps it", true, {"A"}, 1, 1},
      {"finds a file changed: the cache forgets A, and reads nothing", false, {}, 0, 0},
      {"leaves macros without their modules", true, {}, 1, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.makes_nodes) cache.oc_arena.name("a node of a definition module");
    std::vector<OvdModule> modules;
    for (const char* name : step.cached) modules.push_back(module(name));
    update_cache(false, std::move(modules), 0, CheckArray(step.check_array), cache);
    keep_or_release_ovd_arenas(cache);
    EXPECT_EQ(cache.oc_kept_arenas.size(), step.kept);
    for (const Arena& kept : cache.oc_kept_arenas) EXPECT_GT(kept.bytesUsed(), 0u);
    // The next compilation starts with an arena of its own.
    EXPECT_EQ(cache.oc_arena.bytesUsed(), 0u);
  }
}

// See Note [Who owns the cells of a compilation]. Every compilation makes
// cells across the edges of the heaps' chunks; those of the compilations
// that keep their arena stay readable.
TEST_F(Compilation, TheCellsOfACompilationAreKeptWithItsArenaAndReleasedWhenItEndsOtherwise) {
  OvdCache cache = empty_cache(attached_heap(), predefined_);
  auto module = [&](const char* name) {
    OvdModule m;
    m.ovd_name = putIdentInHashTable(name, IC_Module{}, cache.oc_hash_table).boxed_ident;
    return m;
  };
  constexpr int32_t kVarCells = 1500;
  constexpr int32_t kExprCells = 700;
  struct Step {
    const char* what;
    bool makes_nodes;                 // whether it made a node in oc_arena
    std::vector<const char*> cached;  // the modules the cache holds after it
    size_t check_array;               // the size of the check array after it
    size_t kept;                      // the compilations whose cells are kept after it
  };
  const Step steps[] = {
      {"reads A and B", true, {"A", "B"}, 2, 1},
      {"finds all in the cache", false, {"A", "B"}, 2, 1},
      {"finds all in the cache again", false, {"A", "B"}, 2, 1},
      {"makes nodes for the cached modules", true, {"A", "B"}, 2, 2},
      {"reads C", true, {"A", "B", "C"}, 3, 3},
      {"fails and forgets every module", true, {}, 0, 0},
      {"reads A and fails in checking, which keeps it", true, {"A"}, 1, 1},
      {"finds a file changed: the cache forgets A, and reads nothing", false, {}, 0, 0},
      {"leaves macros without their modules", true, {}, 1, 1},
  };
  std::vector<VarInfoPtr> kept_vars;
  std::vector<ExprInfoPtr> kept_exprs;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    keep_or_release_ovd_arenas(cache);
    std::vector<VarInfoPtr> vars;
    std::vector<ExprInfoPtr> exprs;
    Heaps& heaps = cache.oc_heaps;
    for (int32_t i = 0; i < kVarCells; ++i) vars.push_back(heaps.hp_var_heap.newPtr(VarInfo(VI_Count{i, false})));
    for (int32_t i = 0; i < kExprCells; ++i) exprs.push_back(heaps.hp_expression_heap.newPtr(ExprInfo(EI_Empty{})));
    if (step.makes_nodes) cache.oc_arena.name("a node of a definition module");
    std::vector<OvdModule> modules;
    for (const char* name : step.cached) modules.push_back(module(name));
    update_cache(false, std::move(modules), 0, CheckArray(step.check_array), cache);
    keep_or_release_ovd_arenas(cache);
    if (step.kept == 0) {
      kept_vars.clear();
      kept_exprs.clear();
    } else if (step.kept * kVarCells > kept_vars.size()) {
      kept_vars.insert(kept_vars.end(), vars.begin(), vars.end());
      kept_exprs.insert(kept_exprs.end(), exprs.begin(), exprs.end());
    }
    EXPECT_EQ(cache.oc_heaps.hp_var_heap.cellCount(), step.kept * kVarCells);
    EXPECT_EQ(cache.oc_heaps.hp_expression_heap.cellCount(), step.kept * kExprCells);
    ASSERT_EQ(kept_vars.size(), step.kept * kVarCells);
    for (size_t i = 0; i < kept_vars.size(); ++i) {
      const auto* count = std::get_if<VI_Count>(&cache.oc_heaps.hp_var_heap.readPtr(kept_vars[i]));
      ASSERT_NE(count, nullptr);
      ASSERT_EQ(count->count, static_cast<int32_t>(i % kVarCells));
    }
    for (ExprInfoPtr p : kept_exprs)
      ASSERT_TRUE(std::holds_alternative<EI_Empty>(cache.oc_heaps.hp_expression_heap.readPtr(p)));
  }
}

TEST_F(Compilation, AChangedDefinitionModuleFileMakesTheCacheForgetItsModules) {
  // A was read from the second search folder; P is an entry without a file.
  std::filesystem::create_directory(dir_ + "/lib");
  const std::string a = dir_ + "/lib/A.ovd";
  const long read_at = 1100000000;
  SearchPaths search;
  search.sp_paths = {folder(), folder() + "lib/"};
  OvdCache cache = empty_cache(attached_heap(), predefined_);
  struct Case {
    const char* what;
    std::function<void()> change;
    bool forgets;
  };
  const Case cases[] = {
      {"nothing changed", [] {}, false},
      {"A written since", [&] { ASSERT_TRUE(test::set_file_time(a, read_at + 1)); }, true},
      {"A gone", [&] { std::filesystem::remove(a); }, true},
      {"A now found in the first folder", [&] { write("A.ovd", "definition module A\n"); }, true},
      {"P has a file now", [&] { write("lib/P.ovd", "definition module P\n"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir_ + "/A.ovd");
    std::filesystem::remove(dir_ + "/lib/P.ovd");
    write("lib/A.ovd", "definition module A\n");
    ASSERT_TRUE(test::set_file_time(a, read_at));
    std::vector<OvdModule> modules(2);
    modules[0].ovd_name = putIdentInHashTable("A", IC_Module{}, cache.oc_hash_table).boxed_ident;
    modules[0].ovd_modification_time = fmodificationtime(a);
    ASSERT_EQ(modules[0].ovd_modification_time.size(), 14u);
    modules[1].ovd_name = putIdentInHashTable("P", IC_Module{}, cache.oc_hash_table).boxed_ident;
    modules[1].ovd_module_kind = MK_NoMainOvd;
    update_cache(false, std::move(modules), 0, CheckArray(3), cache);

    c.change();
    forget_changed_ovd_modules(search, FileTimeFunction(fmodificationtime), cache);
    EXPECT_EQ(cache.oc_ovd_modules.size(), c.forgets ? 0u : 2u);
    EXPECT_EQ(cache.oc_check_array.size(), c.forgets ? 0u : 3u);
  }
}

TEST_F(Compilation, ASuccessWithoutTheModulesOwnEntryIsAnInternalError) {
  test::ChildResult r = test::runInChild([this] {
    OvdCache cache = empty_cache(attached_heap(), predefined_);
    update_cache(true, std::vector<OvdModule>(2), 2, {}, cache);
  });
  EXPECT_EQ(r.out, "compile, update_cache: main module index out of range");
  EXPECT_EQ(r.status, 255);
}

// ---------------------------------------------------------------------------
// Command lines on one cache

TEST_F(Compilation, ACommandLineWithoutModulesBuildsTheCacheAndCompilesNothing) {
  DeferredOvdCache deferred(attached_heap());
  EXPECT_TRUE(compile({"-RE", dir_ + "/e.txt", "-dynamics"}, deferred, predefined_));
  EXPECT_TRUE(deferred.is_built());
  EXPECT_TRUE(deferred.get(predefined_).oc_ovd_modules.empty());
  EXPECT_FALSE(std::ifstream(dir_ + "/e.txt").good());
}

TEST_F(Compilation, ALaterCommandLineReusesTheCache) {
  write("M.ovi", "module M\n\nanswer = 42\nStart = 0\n");
  write("N.ovi", "module N\n\nanswer = 43\nStart = 0\n");
  DeferredOvdCache deferred(attached_heap());
  const Strings m = {"-P", dir_, "-RE", dir_ + "/e.txt", "M"};

  ASSERT_TRUE(compile(m, deferred, predefined_));
  OvdCache& cache = deferred.get(predefined_);
  // The module's own entry and the predefined module.
  ASSERT_EQ(cache.oc_ovd_modules.size(), 2u);
  const Ident own = cache.oc_ovd_modules[0].ovd_name;
  EXPECT_EQ(own.id_name.view(), "M");
  EXPECT_FALSE(cache.oc_ovd_modules[0].ovd_conversions.has_value());
  EXPECT_FALSE(has_name(cache.oc_hash_table, "answer"));

  // The same module again: the module keeps its identifier and its entry.
  ASSERT_TRUE(compile(m, deferred, predefined_));
  ASSERT_EQ(cache.oc_ovd_modules.size(), 2u);
  EXPECT_TRUE(same(cache.oc_ovd_modules[0].ovd_name, own));
  EXPECT_TRUE(same(putIdentInHashTable("M", IC_Module{}, cache.oc_hash_table).boxed_ident, own));

  // Another module is numbered after the cached one.
  ASSERT_TRUE(compile({"-P", dir_, "N"}, deferred, predefined_));
  ASSERT_EQ(cache.oc_ovd_modules.size(), 3u);
  EXPECT_TRUE(same(cache.oc_ovd_modules[0].ovd_name, own));
  EXPECT_EQ(cache.oc_ovd_modules[2].ovd_name.id_name.view(), "N");

  // A module that cannot be read makes the cache forget its modules.
  EXPECT_FALSE(compile({"-P", dir_, "-RE", dir_ + "/e.txt", "Missing", "M"}, deferred, predefined_));
  EXPECT_TRUE(cache.oc_ovd_modules.empty());
  EXPECT_EQ(test::read_file(dir_ + "/e.txt"), "Error : Missing.ovi could not be imported\n");
  EXPECT_TRUE(same(putIdentInHashTable("M", IC_Module{}, cache.oc_hash_table).boxed_ident, own));
}

}  // namespace
}  // namespace ovc
