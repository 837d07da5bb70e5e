#include "driver/ovcmain.h"

#include <cstdio>

namespace ovc {

int ovcmain(std::vector<std::string> args) {
  (void)args;
  std::fputs("usage: ovc [options] module ...\n", stdout);
  return 0;
}

}  // namespace ovc
