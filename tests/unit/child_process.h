#pragma once
// Runs a piece of code in a child process and reports what it wrote and how
// it ended, so that tests can check the fixed texts and exit status of the
// program's internal stops.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace ovc::test {

struct ChildResult {
  std::string out;   // standard output
  std::string err;   // standard error
  int status = -1;   // exit status, or -1 when killed by a signal
};

ChildResult runInChild(const std::function<void()>& body);

// Runs a program with arguments in a working folder, feeding it no input;
// a stack limit other than 0 replaces the machine's own (whatever the
// machine gives, the program must not depend on it).
ChildResult runProgram(const std::string& program, const std::vector<std::string>& args,
                       const std::string& workdir = ".", size_t stack_limit_bytes = 0);

}  // namespace ovc::test
