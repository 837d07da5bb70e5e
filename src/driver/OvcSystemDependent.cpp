#include "driver/OvcSystemDependent.h"

#include <cstdio>
#include <cstdlib>

namespace ovc {
namespace {

[[noreturn]] void stop(std::FILE* stream, std::string_view message) {
  // See Note [Fatal stops and the exit code].
  std::fflush(nullptr);
  std::fwrite(message.data(), 1, message.size(), stream);
  std::fflush(stream);
  std::_Exit(-1 & 0xff);
}

}  // namespace

void fatal_stop(std::string_view message) { stop(stdout, message); }

void fatal_stop_on_stderr(std::string_view message) { stop(stderr, message); }

}  // namespace ovc
