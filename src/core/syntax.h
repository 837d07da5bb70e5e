#pragma once
// The program representation at every stage of the front end.

#include <cstdint>
#include <string>
#include <vector>

namespace ovc {

// Operator priorities, as the scanner reads them and the definitions keep them.
enum class Assoc { LeftAssoc, RightAssoc, NoAssoc };

struct Priority {
  enum Kind { Prio, NoPrio };
  Kind kind = NoPrio;
  Assoc assoc = Assoc::NoAssoc;  // only for Prio
  int32_t level = 9;             // 0 to 9, only for Prio

  static Priority prio(Assoc a, int32_t lvl) { return Priority{Prio, a, lvl}; }
  static Priority noPrio() { return Priority{}; }
};

// A file name with the folder that holds it.
struct FileLocation {
  std::string file_name;
  std::string folder;
};

// Where module files are looked up: first the locations that fix the folder
// of one file, then the folders in order. "-P" fills the folders; each
// folder name ends in the path separator.
struct SearchPaths {
  std::vector<FileLocation> sp_locations;
  std::vector<std::string> sp_paths;
};

}  // namespace ovc
