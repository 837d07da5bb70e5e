#pragma once
// The program's start: the argument file, the compile loop and the exit code.

#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace ovc {

// The whole program: takes the arguments without the program name and
// returns the process's exit status.
int ovcmain(std::vector<std::string> args);

// The argument file, in the current folder.
inline constexpr std::string_view argument_file_name = "ovcargs.txt";

// A first argument "--dump-args" records the remaining arguments in the
// argument file and yields them; "--restore-args" alone yields the file's
// lines; any other list is yielded unchanged. A failure to open or close the
// file stops the program.
std::vector<std::string> handle_argument_file(std::vector<std::string> arguments);

// The lines of an open text file, each without its line end.
std::vector<std::string> read_argument_lines(File& file);

// Writes each string followed by "\n".
void write_argument_lines(const std::vector<std::string>& lines, File& file);

}  // namespace ovc
