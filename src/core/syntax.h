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

// The folders in which module files are looked up. "-P" fills the second
// list; each folder name ends in the path separator.
struct SearchPaths {
  std::vector<std::string> sp_first;
  std::vector<std::string> sp_paths;
};

}  // namespace ovc
