// Long bodies typed like short ones: a table, a long list pattern, a chain
// of node definitions and a long run of guards get their types listed, in
// a time linear in their length (the walks of reference marking, the
// requirements and unification touch each node a bounded number of times).

#include <gtest/gtest.h>

#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/predef.h"
#include "driver/compile.h"
#include "driver/filesystem.h"
#include "driver/frontend.h"

namespace ovc {
namespace {

// A module of four long functions; n sets their length.
std::string long_module(int32_t n) {
  std::string s = "module M\n\n:: T = A | B\n\n";
  s += "table = [A";
  for (int32_t i = 1; i < 4 * n; ++i) s += ",A";
  s += "]\n\nfirst [x";
  for (int32_t i = 1; i < n; ++i) s += ",_";
  s += "] = x\nfirst _ = B\n\nchain x\n  # y0 = x\n";
  for (int32_t i = 1; i < n; ++i) s += "  # y" + std::to_string(i) + " = y" + std::to_string(i - 1) + "\n";
  s += "  = y" + std::to_string(n - 1) + "\n\npick b\n";
  for (int32_t i = 0; i < n; ++i) s += "  | b = A\n";
  s += "pick b = B\n\nStart = (first table, chain A, pick True)\n";
  return s;
}

struct Typed {
  std::string listing;
  std::string errors;
  double seconds = 0;
};

// Types the module in a folder of its own and gives the listing of the
// inferred types with the time the front end took.
Typed type_module(const std::string& text) {
  namespace fs = std::filesystem;
  std::string name = (fs::temp_directory_path() / "ovc-long-XXXXXX").string();
  if (::mkdtemp(name.data()) == nullptr) {
    ADD_FAILURE() << "no scratch folder";
    return Typed{};
  }
  const fs::path folder = name;
  const std::string dir = name;
  std::ofstream(dir + "/M.ovi") << text;
  PredefinedIdents predefined;
  SymbolHeap heap;
  init_identifiers(predefined, heap);
  OvdCache cache = empty_cache(std::move(heap), predefined);
  SearchPaths search;
  search.sp_paths = {dir + "/"};
  const FrontEndOptions options{.module_ident = putIdentInHashTable("M", IC_Module{}, cache.oc_hash_table).boxed_ident,
                                .search_paths = search,
                                .file_time = FileTimeFunction(fmodificationtime),
                                .list_inferred_types = Optional<bool>(false),
                                .fusion = false,
                                .generics = true,
                                .strip = false,
                                .predefined_idents = predefined};
  File errors = File::memory();
  File out = File::memory();
  std::optional<File> type_info;
  // Processor time, not wall time: a loaded test run shares the machine.
  const std::clock_t started = std::clock();
  const FrontEndResult r = frontEndInterface(FrontEndPhaseTypeCheck, options, cache, FrontEndFiles{errors, out, type_info});
  const double took = static_cast<double>(std::clock() - started) / CLOCKS_PER_SEC;
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  EXPECT_TRUE(r.tree.has_value());
  return Typed{out.contents(), errors.contents(), took};
}

// Types the module of n and of 4n with the listing expected at both, and
// checks that the larger takes no more than about four times as long: a
// linear pass takes four times as long, one in the square of the length
// sixteen times. The margin is for a busy machine.
void expect_typed_in_linear_time(std::string (*module)(int32_t), int32_t n, const char* expected) {
  const Typed small = type_module(module(n));
  EXPECT_EQ(small.errors, "");
  EXPECT_EQ(small.listing, expected);
  const Typed large = type_module(module(4 * n));
  EXPECT_EQ(large.errors, "");
  EXPECT_EQ(large.listing, expected);
  EXPECT_LT(large.seconds, 8 * small.seconds + 0.5) << small.seconds << " s, then " << large.seconds << " s";
}

TEST(LongBodies, AreTypedInTimeLinearInTheirLength) {
  const char* const expected =
      "table :: [T]\n"
      "first :: [T] -> T\n"
      "chain :: a -> a\n"
      "pick :: Bool -> T\n"
      "Start :: (T,T,T)\n";
  expect_typed_in_linear_time(long_module, 2500, expected);
}

// A run of n guards that all use one variable: its uses are as many as the
// guards, and the counts of reference marking join them at every guard's
// case.
std::string guard_run(int32_t n) {
  std::string s = "module M\n\n:: T = A | B\n\npick b\n";
  for (int32_t i = 0; i < n; ++i) s += "  | b = A\n";
  return s + "pick b = B\n\nStart = pick True\n";
}

TEST(LongBodies, AVariableUsedByEveryGuardIsTypedInTimeLinearInTheRun) {
  expect_typed_in_linear_time(guard_run, 5000, "pick :: Bool -> T\nStart :: T\n");
}

// A run of n guards that each select one field of a record: the set of the
// argument's attribute in the coercion store grows with every guard, by
// attributes in ascending order.
std::string field_guard_run(int32_t n) {
  std::string s = "module M\n\n:: T = A | B\n:: R = { b :: Bool }\n\npick r\n";
  for (int32_t i = 0; i < n; ++i) s += "  | r.b = A\n";
  return s + "pick r = B\n\nStart = pick {b = True}\n";
}

TEST(LongBodies, GuardsOnARecordFieldAreTypedInTimeLinearInTheRun) {
  expect_typed_in_linear_time(field_guard_run, 4000, "pick :: R -> T\nStart :: T\n");
}

// A chain of n synonyms, each of the one before it: classifying a type asks
// for the classifications of the types it uses, so the analysis nests as
// deep as the chain is long.
std::string synonym_chain(int32_t n) {
  std::string s = "module M\n\n:: T0 :== Int\n";
  for (int32_t i = 1; i < n; ++i) s += ":: T" + std::to_string(i) + " :== T" + std::to_string(i - 1) + "\n";
  const std::string last = "T" + std::to_string(n - 1);
  return s + "\nf :: " + last + " -> " + last + "\nf x = x\n\nStart = f 1\n";
}

TEST(LongBodies, AChainOfTwentyThousandSynonymsIsTyped) {
  const Typed typed = type_module(synonym_chain(20000));
  EXPECT_EQ(typed.errors, "");
  EXPECT_EQ(typed.listing.rfind("Start :: T", 0), 0u) << typed.listing;
}

}  // namespace
}  // namespace ovc
