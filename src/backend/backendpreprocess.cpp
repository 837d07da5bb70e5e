#include "backend/backendpreprocess.h"

namespace ovc {

void preprocess_for_back_end(const std::vector<int32_t>&, const OviModule&, VarHeap&, const Ident&) {}

}  // namespace ovc
