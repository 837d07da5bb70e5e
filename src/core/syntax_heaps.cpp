#include "core/syntax_heaps.h"

#include <utility>

namespace ovc {

AP_Algebraic::AP_Algebraic(Global<DefinedSymbol> c, int32_t t, std::vector<CheckedPattern> a, OptionalPatternVar v)
    : constructor(std::move(c)), type_index(t), args(std::move(a)), var(std::move(v)) {}
AP_Algebraic::AP_Algebraic(const AP_Algebraic&) = default;
AP_Algebraic::AP_Algebraic(AP_Algebraic&&) noexcept = default;
AP_Algebraic& AP_Algebraic::operator=(const AP_Algebraic&) = default;
AP_Algebraic& AP_Algebraic::operator=(AP_Algebraic&&) noexcept = default;

AP_Algebraic::~AP_Algebraic() {
  if (args.empty()) return;
  std::vector<CheckedPattern> pending = std::move(args);
  while (!pending.empty()) {
    CheckedPattern p = std::move(pending.back());
    pending.pop_back();
    if (auto* a = std::get_if<AP_Algebraic>(&p)) {
      for (CheckedPattern& c : a->args) pending.push_back(std::move(c));
      a->args.clear();
    }
  }
}

}  // namespace ovc
