#pragma once

#include <string>
#include <vector>

namespace ovc {

// The whole program: takes the arguments without the program name and
// returns the process's exit status.
int ovcmain(std::vector<std::string> args);

}  // namespace ovc
