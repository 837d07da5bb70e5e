// Replays the stored inputs of the fuzz targets through the targets' own
// entry functions, outside libFuzzer: built in the ordinary build and run by
// ctest, so that an input that once made a target fail (a crash, a hang, a
// broken check) fails the ordinary test run, not only the fuzz step.
//
//   ovc_fuzz_replay --scanner <folder or file>... --parser <folder or file>...
//                   --check <folder or file>... --frontend <folder or file>...
//
// Every regular file of a folder is one input, replayed in name order. A
// folder without inputs is an error: a corpus that went missing must not
// pass as replayed.

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

// The fuzz targets' LLVMFuzzerTestOneInput, each built under its own name.
extern "C" int ovc_scanner_fuzz_one_input(const uint8_t* data, size_t size);
extern "C" int ovc_parser_fuzz_one_input(const uint8_t* data, size_t size);
extern "C" int ovc_check_fuzz_one_input(const uint8_t* data, size_t size);
extern "C" int ovc_frontend_fuzz_one_input(const uint8_t* data, size_t size);

namespace {

using Target = int (*)(const uint8_t*, size_t);

// The input being replayed, for the report of a target that stops the
// process. A signal handler has no other way to reach it.
char current_input[4096];

void report_stop(int signal) {
  const char* before = "ovc_fuzz_replay: stopped while replaying ";
  (void)!write(STDERR_FILENO, before, std::strlen(before));
  (void)!write(STDERR_FILENO, current_input, std::strlen(current_input));
  (void)!write(STDERR_FILENO, "\n", 1);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

std::vector<std::filesystem::path> inputs_of(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::is_regular_file(path, error)) return {path};
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(path, error))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

bool replay(Target target, const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::snprintf(current_input, sizeof current_input, "%s", file.c_str());
  target(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  for (int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(signal, report_stop);
  Target target = nullptr;
  const char* target_name = "";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--scanner" || arg == "--parser" || arg == "--check" || arg == "--frontend") {
      target = arg == "--scanner"  ? ovc_scanner_fuzz_one_input
               : arg == "--parser" ? ovc_parser_fuzz_one_input
               : arg == "--check"  ? ovc_check_fuzz_one_input
                                   : ovc_frontend_fuzz_one_input;
      target_name = argv[i] + 2;
      continue;
    }
    if (target == nullptr) {
      std::fprintf(stderr, "ovc_fuzz_replay: %s: --scanner, --parser, --check or --frontend first\n", argv[i]);
      return 2;
    }
    const std::vector<std::filesystem::path> files = inputs_of(arg);
    if (files.empty()) {
      std::fprintf(stderr, "ovc_fuzz_replay: %s: no inputs\n", argv[i]);
      return 2;
    }
    for (const std::filesystem::path& file : files) {
      if (!replay(target, file)) {
        std::fprintf(stderr, "ovc_fuzz_replay: %s: cannot be read\n", file.c_str());
        return 2;
      }
    }
    std::printf("%zu inputs of %s replayed through the %s target\n", files.size(), argv[i], target_name);
  }
  return 0;
}
