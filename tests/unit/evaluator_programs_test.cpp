// Every end-to-end program case that compiles: the Start of each module its
// command line names is reduced at every stop of the front end, and every
// stop whose bodies the evaluator supports gives the same value. A case
// whose Start no stop supports is skipped with the reason, so that the run
// says which cases the comparison does not cover.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "evaluator_fixture.h"

namespace ovc::test {
namespace {

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The cases that expect ovc to succeed, by name.
std::vector<std::string> successful_cases() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(OVC_PROGRAM_CASES_DIR, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory(ec) && name.rfind("error_", 0) != 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What a case's command line asks of the front end: the search folders and
// the modules, in order.
struct CaseCommand {
  SearchPaths search;
  std::vector<std::string> modules;
  StopOptions how;
};

// The command line of the case in source, its folders taken as folders of
// dir, where its input was copied.
CaseCommand command_of(const std::string& source, const std::string& dir) {
  std::vector<std::string> args = lines_of(source + "/args");
  if (!args.empty() && args.front() == "--restore-args") {
    std::vector<std::string> restored = lines_of(source + "/ovcargs.txt");
    if (args.size() == 1) args = restored;
  } else if (!args.empty() && args.front() == "--dump-args") {
    args.erase(args.begin());
  }
  CaseCommand command;
  const std::vector<std::string> with_value{"-P", "-RO", "-RAO", "-RE", "-RAE", "-o", "-id"};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (std::find(with_value.begin(), with_value.end(), a) != with_value.end()) {
      if (i + 1 >= args.size()) break;
      const std::string value = args[++i];
      if (a != "-P") continue;
      command.search.sp_paths.clear();
      std::string folders = value;
      if (folders.size() >= 2 && folders.front() == '"' && folders.back() == '"')
        folders = folders.substr(1, folders.size() - 2);
      size_t start = 0;
      while (start <= folders.size()) {
        size_t end = folders.find(';', start);
        if (end == std::string::npos) end = folders.size();
        std::string folder = folders.substr(start, end - start);
        if (const size_t lib = folder.find("{lib}"); lib != std::string::npos) {
          folder.replace(lib, 5, OVC_LIB_DIR);
        } else if (folder.empty() || folder.front() != '/') {
          folder = dir + "/" + folder;
        }
        command.search.sp_paths.push_back(folder + "/");
        start = end + 1;
      }
    } else if (a == "-fusion") {
      command.how.fusion = true;
    } else if (a == "-dynamics") {
      command.how.dynamics = true;
    } else if (a.empty() || a.front() != '-') {
      std::string module = a;
      if (module.size() > 4 && module.ends_with(".ovi")) module.resize(module.size() - 4);
      command.modules.push_back(module);
    }
  }
  return command;
}

class ProgramCases : public ::testing::TestWithParam<std::string> {};

// The case's input (what is neither its arguments nor its expected output)
// copied into a scratch folder, as the program cases' runner does: the front
// end may write beside the modules (the empty implementation file of a
// module of the alternative syntax).
bool copy_case_input(const std::string& from, const std::string& to) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(from, ec)) {
    const std::string name = entry.path().filename().string();
    if (name == "args" || name == "expected") continue;
    std::filesystem::copy(entry.path(), to + "/" + name,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks, ec);
    if (ec) return false;
  }
  return !ec;
}

TEST_P(ProgramCases, StartIsTheSameAtEveryStop) {
  const std::string source = std::string(OVC_PROGRAM_CASES_DIR) + "/" + GetParam();
  const std::string dir = make_scratch_folder();
  ASSERT_FALSE(dir.empty());
  struct Removal {
    std::string dir;
    ~Removal() { remove_tree(dir); }
  } removal{dir};
  ASSERT_TRUE(copy_case_input(source, dir)) << source;
  const CaseCommand command = command_of(source, dir);
  std::vector<std::string> compared;
  std::vector<std::string> unsupported;
  for (const std::string& module : command.modules) {
    std::string value;
    const char* value_stop = nullptr;
    for (const PhaseStop& stop : phase_stops()) {
      const StopOutcome outcome = evaluate_at_stop(
          command.search, module, stop.phase, {},
          StopOptions{.fusion = command.how.fusion || stop.fusion, .dynamics = command.how.dynamics});
      if (!outcome.front_end_ok) {
        // The module the case compiles may be found only as the case's
        // own command line finds it; a front end that fails here at one
        // stop fails at all of them.
        unsupported.push_back(module + ": the front end stops at " + stop.name);
        break;
      }
      const std::string described = describe(outcome.result);
      EXPECT_NE(outcome.result.status, EvalStatus::Malformed) << module << " at the stop after " << stop.name;
      if (outcome.result.status == EvalStatus::Unsupported && value_stop == nullptr) {
        if (&stop == &phase_stops().back()) unsupported.push_back(module + ": " + described);
        continue;
      }
      if (value_stop == nullptr) {
        value = described;
        value_stop = stop.name;
        continue;
      }
      EXPECT_EQ(described, value) << module << " at the stop after " << stop.name << ", where the stop after "
                                  << value_stop << " gave the value";
    }
    if (value_stop != nullptr) compared.push_back(module + ": " + value);
  }
  if (std::getenv("OVC_EVALUATOR_VALUES") != nullptr)
    for (const std::string& c : compared) std::cout << GetParam() << " " << c << "\n";
  if (compared.empty()) {
    std::string reasons;
    for (const std::string& u : unsupported) reasons += "\n  " + u;
    GTEST_SKIP() << "no module of the case is reduced" << reasons;
  }
}

INSTANTIATE_TEST_SUITE_P(AtEveryStop, ProgramCases, ::testing::ValuesIn(successful_cases()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace ovc::test
