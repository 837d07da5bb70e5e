#include "core/syntax_types.h"

#include <variant>

namespace ovc {

TypeSymbIdent newTypeSymbIdentCAF() { return TypeSymbIdent{}; }

int32_t toInt(const TypeAttribute& attribute) {
  if (std::holds_alternative<TA_Unique>(attribute)) return 0;
  if (std::holds_alternative<TA_Multi>(attribute) || std::holds_alternative<TA_None>(attribute)) return 1;
  if (const auto* t = std::get_if<TA_TempVar>(&attribute)) return t->number;
  if (std::holds_alternative<TA_PA_BUG>(attribute)) internal_error("toInt TA_PA_BUG");
  internal_error("Run time error, rule 'toInt' in module 'syntax' does not match\n");
}

}  // namespace ovc
