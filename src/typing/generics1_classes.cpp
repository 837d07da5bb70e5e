// The classes made for each generic and kind, and the instances and
// functions of the generic cases.

#include "typing/generics1.h"

namespace ovc {

void build_generic_classes(GenericState&) {}

IndexRange convert_generic_cases(GenericState& gs) {
  const int32_t size = static_cast<int32_t>(gs.gs_funs.size());
  return IndexRange{size, size};
}

}  // namespace ovc
