#include "core/general.h"

#include <cstdio>
#include <cstdlib>

namespace ovc {

void internal_error(std::string_view text) {
  std::fflush(stderr);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  std::_Exit(-1 & 0xff);
}

File& operator<<(File& f, bool b) { return f << (b ? "True" : "False"); }

}  // namespace ovc
