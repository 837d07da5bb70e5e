#include "check/checkFunctionBodies.h"

#include <utility>

namespace ovc {

CheckedFunctionBody check_body_of_function(const FunctionBody& body, const Ident&, const ExpressionInput& input,
                                           ExpressionState state, ExpressionInfo&, Heaps&, CheckState&) {
  return CheckedFunctionBody{body, {}, std::move(state), input.ei_macro_flag};
}

}  // namespace ovc
