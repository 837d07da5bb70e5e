#include "backend/backendinterface.h"

namespace ovc {

bool run_back_end(const std::vector<std::string>&, const std::string&, File&, const FrontEndSyntaxTree&, int32_t,
                  const PredefinedSymbols&, VarHeap&, AttrVarHeap&, bool, ListTypes, const std::string&) {
  return true;
}

}  // namespace ovc
