// The names and class tables of generics, the kinds a case needs, the
// classes made per generic and kind with their members' types, the
// specialisation of a generic to a structure, and the classes of generic
// contexts.

#include <gtest/gtest.h>

#include <functional>

#include "generics_fixture.h"

namespace ovc::test {
namespace {

const Kind kStar = KindConst{};
Kind arrow(std::vector<Kind> args) { return KindArrow{std::move(args)}; }
const Kind kStarStar = arrow({kStar});

std::string kinds_text(const std::vector<Kind>& kinds) {
  std::string out;
  for (const Kind& k : kinds) out += (out.empty() ? "" : " ") + toString(k);
  return out;
}

TEST(GenericNames, KindTexts) {
  const struct {
    Kind kind;
    const char* text;
  } cases[] = {
      {kStar, "s"},
      {kStarStar, "ss"},
      {arrow({kStar, kStar}), "sss"},
      {arrow({kStarStar}), "osscs"},
      {arrow({kStarStar, kStar}), "osscss"},
      {arrow({kStar, kStarStar}), "sosscs"},
      {arrow({arrow({kStarStar})}), "oosscscs"},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_to_str(c.kind), c.text) << toString(c.kind);
}

TEST(GenericNames, ClassAndCaseFunctionNamesHaveNoCell) {
  Arena arena;
  const Ident eq = arena.ident("eq");
  const Ident c = genericIdentToClassIdent(eq, kStarStar, arena);
  EXPECT_EQ(c.id_name.str(), "eq_ss");
  EXPECT_TRUE(c.id_info.sameCell(SymbolPtr()));
  TypeSymbIdent list;
  list.type_ident = arena.ident("_List");
  EXPECT_EQ(genericIdentToFunIdent(eq, TypeConsSymb{list}, arena).id_name.str(), "eq__List");
  EXPECT_EQ(genericIdentToFunIdent(eq, TypeConsArrow{}, arena).id_name.str(), "eq_ARROW");
  EXPECT_EQ(genericIdentToFunIdent(eq, TypeConsBasic{BT_Int{}}, arena).id_name.str(), "eq_Int");
}

TEST(GenericClassTable, FindsEachKindInItsListAndLeavesTheOldTable) {
  const auto empty = empty_generic_class_table();
  EXPECT_FALSE(lookupGenericClassInfo(kStar, empty));
  const Kind two = arrow({kStar, kStar});
  const Kind higher_two = arrow({kStarStar, kStar});
  auto table = add_generic_class_info(empty, two, 3, 10, 20);
  table = add_generic_class_info(table, higher_two, 3, 11, 21);
  EXPECT_EQ(table[2].size(), 2u);
  EXPECT_EQ(lookupGenericClassInfo(two, table)->gci_class, 10);
  EXPECT_EQ(lookupGenericClassInfo(higher_two, table)->gci_member, 21);
  EXPECT_FALSE(lookupGenericClassInfo(arrow({arrow({kStar, kStar}), kStar}), table));
  EXPECT_TRUE(empty[2].empty());
  // The entry added last is found first.
  table = add_generic_class_info(table, two, 3, 12, 22);
  EXPECT_EQ(lookupGenericClassInfo(two, table)->gci_class, 12);
  // A kind of 32 or more arguments is kept and found as any other.
  const Kind wide = KindArrow{std::vector<Kind>(40, kStar)};
  table = add_generic_class_info(table, wide, 3, 13, 23);
  EXPECT_EQ(lookupGenericClassInfo(wide, table)->gci_class, 13);
  EXPECT_FALSE(lookupGenericClassInfo(KindArrow{std::vector<Kind>(41, kStar)}, table));
}

TEST(GenericKinds, SubkindsOfACase) {
  const struct {
    Kind kind;
    const char* subkinds;
  } cases[] = {
      {kStar, "*"},
      {kStarStar, "{*->*} * *"},
      {arrow({kStar, kStar}), "{*->*->*} * {*->*} * *"},
      {arrow({kStarStar}), "{{*->*}->*} {*->*} * * *"},
  };
  for (const auto& c : cases) EXPECT_EQ(kinds_text(determine_subkinds(c.kind)), c.subkinds) << toString(c.kind);
}

TEST(GenericKinds, KindOfTheTypeConstructorOfACase) {
  GenericsModule m;
  const int32_t list = m.algebraic("L", {m.var("a")}, {{"N", {}}});
  const int32_t unit = m.algebraic("U", {}, {{"MkU", {}}});
  EXPECT_EQ(toString(type_cons_kind(m.cons_of(list), m.td_infos)), "{*->*}");
  EXPECT_EQ(toString(type_cons_kind(m.cons_of(unit), m.td_infos)), "*");
  EXPECT_EQ(toString(type_cons_kind(TypeConsBasic{BT_Int{}}, m.td_infos)), "*");
  EXPECT_EQ(toString(type_cons_kind(TypeConsArrow{}, m.td_infos)), "{*->*->*}");
  EXPECT_EQ(toString(type_cons_kind(TypeConsVar{m.var("t")}, m.td_infos)), "*");
}

}  // namespace
}  // namespace ovc::test
