// The shared lists of imported declarations: a list reads back as the
// declarations it was made from, and the lists of modules that see the
// same declarations keep each of them once.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/modules.h"

namespace ovc {
namespace {

class SharedImports : public ::testing::Test {
 protected:
  Arena arena;
  SymbolTable symbols;

  Ident id(const std::string& name) { return arena.ident(name, symbols.newPtr(SymbolTableEntry{})); }
  // A declaration of function `name` of module m, as its importers see it.
  Declaration imported_function(const std::string& name, int32_t m) {
    return Declaration{{id(name), LinePos{arena.name("m.ovd"), m + 1},
                        STE_Imported{Shared<STE_Kind>(STE_Kind(STE_OvdFunction{})), m}, 0}};
  }
  // The identifiers of a list, in the order it reads.
  static std::vector<std::string> names(const SharedDeclarations& list) {
    std::vector<std::string> out;
    for (const Declaration& d : list) out.emplace_back(d.decl_ident.id_name.data());
    return out;
  }
  static std::vector<std::string> names(const std::vector<Declaration>& list) {
    std::vector<std::string> out;
    for (const Declaration& d : list) out.emplace_back(d.decl_ident.id_name.data());
    return out;
  }
  // The declarations the lists keep, each block counted once.
  static size_t kept(const std::vector<SharedDeclarations>& lists) {
    std::set<const std::vector<Declaration>*> blocks;
    size_t n = 0;
    for (const SharedDeclarations& list : lists)
      for (const SharedDeclarations::Run& r : list.runs())
        if (blocks.insert(&r.run_block.get()).second) n += r.run_block.get().size();
    return n;
  }
};

// A cycle of modules: each sees the declarations of all the others,
// starting at the next one, so the lists are rotations of one another.
TEST_F(SharedImports, ACycleKeepsEveryDeclarationOnce) {
  constexpr int32_t n = 6;
  std::vector<Declaration> own;
  for (int32_t m = 0; m < n; ++m) own.push_back(imported_function("f" + std::to_string(m), m));
  DeclarationSharing sharing;
  std::vector<SharedDeclarations> lists;
  for (int32_t m = 0; m < n; ++m) {
    std::vector<Declaration> entered;
    for (int32_t k = 1; k < n; ++k) entered.push_back(own[static_cast<size_t>((m + k) % n)]);
    lists.push_back(sharing.share(entered));
    EXPECT_EQ(names(lists.back()), names(entered)) << m;
    EXPECT_EQ(lists.back().size(), entered.size());
    EXPECT_LE(lists.back().runs().size(), 3u) << m;
  }
  EXPECT_EQ(kept(lists), static_cast<size_t>(n));
}

// Only copies of one declaration are shared: a declaration that is equal
// but made apart, and one that is not imported, stay in the list's own
// block, and the list still reads as entered.
TEST_F(SharedImports, OnlyCopiesAreShared) {
  const Declaration a = imported_function("a", 1);
  const Declaration b = imported_function("b", 2);
  Declaration a_apart = a;
  a_apart.decl_kind = STE_Imported{Shared<STE_Kind>(STE_Kind(STE_Field{id("x")})), 1};
  Declaration local = a;
  local.decl_kind = STE_FunctionOrMacro{};
  DeclarationSharing sharing;
  const SharedDeclarations first = sharing.share({a, b});
  const SharedDeclarations second = sharing.share({local, a_apart, a, b, a});
  EXPECT_EQ(names(second), (std::vector<std::string>{"a", "a", "a", "b", "a"}));
  ASSERT_EQ(second.runs().size(), 3u);
  // local and a_apart in the second list's own block, then a and b in the
  // first list's block, then a again.
  EXPECT_NE(&second.runs()[0].run_block.get(), &first.runs()[0].run_block.get());
  EXPECT_EQ(second.runs()[0].run_to - second.runs()[0].run_from, 2);
  EXPECT_EQ(&second.runs()[1].run_block.get(), &first.runs()[0].run_block.get());
  EXPECT_EQ(second.runs()[1].run_to - second.runs()[1].run_from, 2);
  EXPECT_EQ(&second.runs()[2].run_block.get(), &first.runs()[0].run_block.get());
  EXPECT_TRUE(std::holds_alternative<STE_FunctionOrMacro>(second.runs()[0].run_block.get()[0].decl_kind));
  EXPECT_EQ(second.runs()[2].run_to - second.runs()[2].run_from, 1);
  EXPECT_EQ(kept({first, second}), 4u);
}

TEST_F(SharedImports, ListsOfTheirOwn) {
  const Declaration a = imported_function("a", 1);
  const SharedDeclarations none = DeclarationSharing().share({});
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(none.begin() == none.end());
  const SharedDeclarations written{a, a};
  EXPECT_EQ(names(written), (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(names(written.to_vector()), names(std::vector<Declaration>{a, a}));
  const SharedDeclarations empty_vector(std::vector<Declaration>{});
  EXPECT_TRUE(empty_vector.runs().empty());
}

}  // namespace
}  // namespace ovc
