/*
 * Runs ovcmain on the command line's arguments.
 */
#include <string>
#include <vector>

#include "driver/ovcmain.h"

int main(int argc, char** argv) {
  // An argc of 0 has no name to skip.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return ovc::ovcmain(std::move(args));
}
