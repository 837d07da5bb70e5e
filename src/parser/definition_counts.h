#pragma once

// What a module's definitions make, counted so that collection makes each
// of its lists in its final size.

#include <cstddef>
#include <span>

#include "core/syntax.h"

namespace ovc {

// What a module's definitions make, counted by one look at each, so that
// every list of the reorganisation is made in its final size: a function
// for each run of alternatives of one name (a macro counts as one too),
// the types, their constructors and fields, the classes with the members
// they declare, the instances, generics and generic cases as written, and
// the imports. Where a count is off (alternatives of one name with both
// fixities, a class member with a body), the list grows as it would
// without it. The functions of the where blocks are counted too: they are
// most of the new functions collection adds behind the module's own, in
// the same list.
struct DefinitionCounts {
  size_t functions = 0;
  size_t local_functions = 0;
  size_t types = 0;
  size_t constructors = 0;
  size_t selectors = 0;
  size_t classes = 0;
  size_t members = 0;
  size_t instances = 0;
  size_t generics = 0;
  size_t generic_cases = 0;
  size_t imports = 0;
  size_t imported_objects = 0;

  friend bool operator==(const DefinitionCounts&, const DefinitionCounts&) = default;
};

// Note [Definitions counted as they are parsed]
// The counts were made by a walk over the module's parsed definitions
// right before collection. In a large module most of those were parsed
// long before and are out of the cache, so the walk fetched every one of
// them from memory, only to have collection fetch them again. The parser
// counts each global definition instead, right after it has made it; a
// reader that does not (the alternative syntax's) leaves the counts out,
// and collection counts as before. The counter takes the definitions in
// the order of the list, so it counts exactly what the walk counts.
class DefinitionCounter {
 public:
  // The next definition of the list.
  void add(const ParsedDefinition* d);
  const DefinitionCounts& counts() const { return counts_; }

 private:
  DefinitionCounts counts_;
  // The definition before, when it was a function's alternative.
  const PD_FunctionFields* previous_ = nullptr;
};

// The counts of a whole list of definitions.
DefinitionCounts count_definitions(std::span<const ParsedDefinition* const> defs);

}  // namespace ovc
