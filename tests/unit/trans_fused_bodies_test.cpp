// Bodies of fused functions after the fusion step with "-fusion": what is
// fused while a fused function's own body is being made.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/frontend.h"
#include "dynamics_printer.h"
#include "frontend_fixture.h"

namespace ovc {
namespace {

class FusedBodies : public test::FrontEndTest {
 protected:
  // The functions fusion made, behind the module's own, "name body" one per
  // line; then the body of the function named.
  std::string after_fusion(const std::string& definitions, std::string_view name) {
    write("M.ovi", "module M\n\n" + definitions + "\n\nStart = 1\n");
    errors_ = File::memory();
    const FrontEndResult before = run("M", FrontEndPhaseConvertDynamics);
    if (!before.tree) return "not checked: " + errors_.contents();
    const size_t own = before.tree->fe_ovi_module.ovi_functions.size();
    errors_ = File::memory();
    // Kept: the bodies live in its arena.
    after_ = run("M", FrontEndPhaseTransformGroups, true);
    if (!after_.tree) return "not fused: " + errors_.contents();
    own_ = own;
    functions_ = after_.tree->fe_ovi_module.ovi_functions;
    std::string out;
    const std::vector<FunDef>& fs = functions_;
    for (size_t i = own; i < fs.size(); ++i)
      out += fs[i].fun_symb.id_name.str() + " " + test::converted_body_text(fs[i]) + "\n";
    for (const FunDef& d : fs)
      if (d.fun_symb.id_name.view() == name) out += std::string(name) + " " + test::converted_body_text(d);
    return out;
  }
  FrontEndResult after_;
  size_t own_ = 0;
  std::vector<FunDef> functions_;
};

// The producer's body calls the consumer with the producer again: in the
// fused function's body that call finds the fused function in the memo
// and becomes its call, which is left as it is while its body is being
// made, although its argument is a producer. The case on the known
// constructor around it is reduced to that call.
TEST_F(FusedBodies, AConsumerWhoseBodyIsStillBeingMadeIsNotFused) {
  const std::string definitions =
      ":: L = N | K Int L\n"
      "hd :: L -> Int\nhd N = 0\nhd (K x r) = x\n"
      "inc :: Int -> Int\ninc 0 = 1\ninc x = x\n"
      "up :: Int -> L\nup n = K (hd (up (inc n))) N\n"
      "use :: Int -> Int\nuse x = hd (up x)\n";
  EXPECT_EQ(after_fusion(definitions, "use"),
            "hd n#1:1 = (hd (inc n#1))\n"
            "use x#1:1 = (hd x#1)");
  // The inner hd is the fused function itself.
  ASSERT_EQ(functions_.size(), own_ + 1);
  const auto& rhs = std::get<TransformedBody>(functions_[own_].fun_body).tb_rhs;
  const SymbKind& inner = std::get<App>(*rhs).app_symbol.symb_kind;
  int32_t number = -1;
  if (const auto* f = std::get_if<SK_Function>(&inner)) number = f->global.glob_object;
  if (const auto* g = std::get_if<SK_GeneratedFunction>(&inner)) number = (*g)->index;
  EXPECT_EQ(number, static_cast<int32_t>(own_));
}

}  // namespace
}  // namespace ovc
