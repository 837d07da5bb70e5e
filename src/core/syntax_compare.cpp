#include "core/syntax_compare.h"

#include <utility>
#include <variant>
#include <vector>

namespace ovc {

bool operator==(const Kind& a, const Kind& b) {
  // Kinds nest through their argument lists; the pairs still to compare wait
  // on a stack, so no nesting depth costs stack.
  std::vector<std::pair<const Kind*, const Kind*>> pending{{&a, &b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    if (std::holds_alternative<KindConst>(*x) && std::holds_alternative<KindConst>(*y)) continue;
    const auto* ax = std::get_if<KindArrow>(x);
    const auto* ay = std::get_if<KindArrow>(y);
    if (ax == nullptr || ay == nullptr || ax->args.size() != ay->args.size()) return false;
    for (size_t i = 0; i < ax->args.size(); ++i) pending.emplace_back(&ax->args[i], &ay->args[i]);
  }
  return true;
}

bool equal_macro_index(const FunctionOrMacroIndex& a, const FunctionOrMacroIndex& b) {
  if (const auto* x = std::get_if<FunctionOrOviMacroIndex>(&a)) {
    const auto* y = std::get_if<FunctionOrOviMacroIndex>(&b);
    return y != nullptr && x->index == y->index;
  }
  const auto& x = std::get<OvdMacroIndex>(a);
  const auto* y = std::get_if<OvdMacroIndex>(&b);
  return y != nullptr && x.module == y->module && x.index == y->index;
}

}  // namespace ovc
