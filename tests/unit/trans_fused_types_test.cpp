// The types fusion gives the producers of a fused function: a curried
// producer's arrows and the attribute temporaries and coercions they take.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transform/trans_generate.h"

namespace ovc {
namespace {

class FusedProducerTypes : public ::testing::Test {
 protected:
  Arena arena;
  AType int_with(TypeAttribute a) { return AType{a, arena.make<Type>(TB{BasicType(BT_Int{})})}; }
  static std::string attr_text(const TypeAttribute& a) {
    if (std::holds_alternative<TA_Unique>(a)) return "*";
    if (std::holds_alternative<TA_Multi>(a)) return ".";
    if (const auto* t = std::get_if<TA_TempVar>(&a)) return "t" + std::to_string(t->number);
    return "?";
  }
  // "attr:(arg -> attr:(arg -> res))" with each arrow's attribute.
  static std::string arrows_text(const AType& a) {
    const auto* f = std::get_if<TFun>(a.at_type);
    if (f == nullptr) return attr_text(a.at_attribute) + "Int";
    return attr_text(a.at_attribute) + ":(" + attr_text(f->arg_type.at_attribute) + "Int -> " +
           arrows_text(f->res_type) + ")";
  }
  static std::string coercions_text(const std::vector<AttrCoercion>& cs) {
    std::string out;
    for (const AttrCoercion& c : cs)
      out += (out.empty() ? "" : " ") + std::to_string(c.ac_demanded) + "<" + std::to_string(c.ac_offered);
    return out;
  }
};

// The closure's attribute is unique when an applied argument is, otherwise a
// new temporary that every applied temporary is coerced to; the arrows
// inside carry the closure's attribute once it holds the next argument.
TEST_F(FusedProducerTypes, CurriedProducersGetAttributeTemporaries) {
  const TypeAttribute t3 = TypeAttribute(TA_TempVar{3});
  const TypeAttribute t4 = TypeAttribute(TA_TempVar{4});
  const TypeAttribute unique = TypeAttribute(TA_Unique{});
  const TypeAttribute multi = TypeAttribute(TA_Multi{});
  const struct {
    const char* what;
    std::vector<TypeAttribute> args;
    int32_t applied;
    const char* type;
    const char* coercions;
    int32_t next;
  } cases[] = {
      {"non-unique arguments applied", {t3, multi, t4}, 1, "t10:(.Int -> t11:(t4Int -> .Int))", "11<12 4<12 10<11 3<10",
       13},
      {"no argument applied", {multi, unique}, 0, "t10:(.Int -> t11:(*Int -> .Int))", "10<11", 12},
      {"a unique argument applied", {unique, t3, multi}, 1, "*:(t3Int -> *:(.Int -> .Int))", "", 10},
      {"every argument applied", {t3}, 1, ".Int", "3<10", 11},
  };
  for (const auto& c : cases) {
    std::vector<AType> args;
    for (const TypeAttribute& a : c.args) args.push_back(int_with(a));
    int32_t next = 10;
    std::vector<AttrCoercion> coercions;
    const AType t = curried_producer_type(c.applied, int_with(multi), args, next, coercions, arena);
    EXPECT_EQ(arrows_text(t), c.type) << c.what;
    EXPECT_EQ(coercions_text(coercions), c.coercions) << c.what;
    EXPECT_EQ(next, c.next) << c.what;
  }
}

// The walks of the propagation keep a type whose definition has no
// analysis (a class's dictionary type) as it is, take the result type first
// and the arguments after it, and keep the arity, strictness and context.
TEST_F(FusedProducerTypes, PropagationKeepsTypesWithoutAnalysisAndTheOrder) {
  TypeHeaps heaps;
  TypeDefInfos td_infos(1);  // module 0 has no analysed definitions
  const std::vector<CommonDefs> defs(1);
  TypeSymbIdent dict_symb;
  dict_symb.type_index = Global<int32_t>{0, 0};
  const AType dict{TypeAttribute(TA_Multi{}), arena.make<Type>(TA{dict_symb, {}})};
  const AType n = int_with(TypeAttribute(TA_Unique{}));
  SymbolType st;
  st.st_args = {dict, n};
  st.st_result = int_with(TypeAttribute(TA_Multi{}));
  st.st_arity = 2;
  st.st_args_strictness = Strict(1);
  const SymbolType out = add_propagation_to_symbol_type(st, defs, heaps, td_infos, arena);
  ASSERT_EQ(out.st_args.size(), 2u);
  EXPECT_EQ(out.st_args[0].at_type, dict.at_type);
  EXPECT_EQ(out.st_args[1].at_type, n.at_type);
  EXPECT_TRUE(std::holds_alternative<TA_Unique>(out.st_args[1].at_attribute));
  EXPECT_EQ(out.st_result.at_type, st.st_result.at_type);
  EXPECT_EQ(out.st_arity, 2);
  EXPECT_TRUE(arg_is_strict(0, out.st_args_strictness));
  EXPECT_FALSE(arg_is_strict(1, out.st_args_strictness));
  EXPECT_TRUE(out.st_attr_vars.empty());
  PropState ps{heaps, td_infos, {}, {}, nullptr};
  EXPECT_EXIT(propagate_new_function_type({}, defs, ps, arena), ::testing::ExitedWithCode(255),
              "");
}

}  // namespace
}  // namespace ovc
