/*
 * Prints arguments and right-hand side through one OverloadingModule, so the numbers given to the
 * arguments carry on into the body; other bodies give a fixed placeholder.
 */
#include "dynamics_printer.h"

#include "overloading_fixture.h"

namespace ovc::test {

std::string converted_body_text(const FunDef& def) {
  const auto* tb = std::get_if<TransformedBody>(&def.fun_body);
  if (tb == nullptr) return "<not transformed>";
  OverloadingModule printing;
  printing.show_indexes = false;
  std::string out;
  for (const FreeVar& v : tb->tb_args) out += (out.empty() ? "" : " ") + printing.printer.counted(v);
  return out + " = " + printing.expr(tb->tb_rhs);
}

}  // namespace ovc::test
