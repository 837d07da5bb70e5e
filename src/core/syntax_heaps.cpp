#include "core/syntax_heaps.h"

#include <algorithm>
#include <vector>
#include <utility>

namespace ovc {

// Never freed: what is made outside a compilation may be read until the
// process ends. See Note [Attribute records live with the cells].
Arena& attribute_records_detail::process_records() {
  static Arena* const records = new Arena;
  return *records;
}

// See Note [Variable infos under fusion's wrapper made once].
const std::vector<SharedNode<VarInfo>>* var_info_detail::make_constant_nodes() {
  constexpr size_t kAccVars = static_cast<size_t>(kConstantNumbers * kConstantNumbers);
  auto* made = new std::vector<SharedNode<VarInfo>>();
  made->reserve(kInfoKinds + kAccVars + 1);
  [&]<size_t... I>(std::index_sequence<I...>) {
    (made->push_back(constant_alternative_node<VarInfo, VI_Empty, I>()), ...);
  }(std::make_index_sequence<kInfoKinds>());
  for (int32_t c = 0; c < kConstantNumbers; ++c)
    for (int32_t p = 0; p < kConstantNumbers; ++p)
      made->push_back(SharedNode<VarInfo>{{0, nullptr}, VarInfo(VI_AccVar{c, p})});
  made->push_back(SharedNode<VarInfo>{{0, nullptr}, VarInfo(VI_Count{0, false})});
  return made;
}

// See Note [A hidden entry freed out of line].
void HiddenEntryNode::release(HiddenEntryNode* node) { delete node; }

AP_Algebraic::AP_Algebraic(Global<DefinedSymbol> c, int32_t t, std::vector<CheckedPattern> a, OptionalPatternVar v)
    : constructor(std::move(c)), type_index(t), args(std::move(a)), var(std::move(v)) {}
AP_Algebraic::AP_Algebraic(const AP_Algebraic&) = default;
AP_Algebraic::AP_Algebraic(AP_Algebraic&&) noexcept = default;
AP_Algebraic& AP_Algebraic::operator=(const AP_Algebraic&) = default;
AP_Algebraic& AP_Algebraic::operator=(AP_Algebraic&&) noexcept = default;

// Arguments that take nothing apart themselves (variables, literals,
// constructors without arguments: nearly every pattern written) are left to
// the list's own destructor, which then goes one level down only; the loop,
// which moves every pattern it meets, is for the nested ones.
AP_Algebraic::~AP_Algebraic() {
  const auto takes_apart = [](const CheckedPattern& p) {
    const auto* a = std::get_if<AP_Algebraic>(&p);
    return a != nullptr && !a->args.empty();
  };
  if (std::none_of(args.begin(), args.end(), takes_apart)) return;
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
