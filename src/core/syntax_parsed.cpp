/*
 * Packs a BasicValue into a PE_Basic and rebuilds it, the stored constructor index telling whether
 * the integer or the text field holds the value.
 */
#include "core/syntax_parsed.h"

#include <cstdint>
#include <string>
#include <variant>

#include "core/utilities.h"

namespace ovc {

// See Note [Denotations in sixteen bytes].
PE_Basic::PE_Basic(const BasicValue& v) : constructor_(static_cast<uint8_t>(v.index())) {
  // BVInt and BVB leave text_ empty; the generic lambda takes the constructors with a text member
  // and leaves int_value_ 0.
  std::visit(overloaded{
                 [&](const BVInt& i) { int_value_ = i.value; },
                 [&](const BVB& b) { int_value_ = b.value ? 1 : 0; },
                 [&](const auto& text) { text_ = text.text; },
             },
             v);
}

BasicValue PE_Basic::value_of_other() const {
  switch (constructor_) {
    case index_of<BVI>: return BVI{text_};
    case index_of<BVInt>: return BVInt{int_value_};
    case index_of<BVC>: return BVC{text_};
    case index_of<BVB>: return BVB{int_value_ != 0};
    case index_of<BVR>: return BVR{text_};
    // BVS has no case of its own, so a text constructor added to BasicValue without a case here
    // would come back as BVS.
    default: return BVS{text_};
  }
}

}  // namespace ovc
