// The back end's expanded types as the front end stores them for a module
// and for a module compiled after it with its import in the cache.

#include <gtest/gtest.h>

#include <string>

#include "backend/backend_type_expansion.h"
#include "core/syntax_print.h"
#include "frontend_fixture.h"

namespace ovc {
namespace {


class BackEndTypesOfAModule : public test::FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    write("M.ovd",
          "definition module M\n"
          ":: T\n"
          ":: U = U T String\n"
          ":: R = { r :: T, s :: String }\n"
          ":: Syn a :== (a, T)\n"
          "f :: T -> U\n"
          "g :: (Syn Int) -> R\n");
    write("M.ovi",
          "implementation module M\n"
          ":: T :== Int\n"
          ":: U = U T String\n"
          ":: R = { r :: T, s :: String }\n"
          ":: Syn a :== (a, T)\n"
          "f :: T -> U\n"
          "f t = U t \"x\"\n"
          "g :: (Syn Int) -> R\n"
          "g (a, b) = { r = a, s = \"y\" }\n");
    write("N.ovi",
          "module N\n"
          "import M\n"
          ":: V = V U\n"
          "v :: U -> V\n"
          "v u = V u\n"
          "Start = 0\n");
  }

  static std::string text(const SymbolType& st) {
    File f = File::memory();
    for (const AType& t : st.st_args) f << t.at_type << " ";
    f << "-> " << st.st_result.at_type;
    return f.contents();
  }
  template <class Def>
  std::string stored(const Def& def) {
    return text(effective_symbol_type(def, cache_->oc_heaps.hp_var_heap));
  }
};

TEST_F(BackEndTypesOfAModule, ImplementationAndDefinitionModuleTypesAreStored) {
  FrontEndResult m = run("M", FrontEndPhaseAll);
  ASSERT_TRUE(m.tree) << errors_.contents();
  const CommonDefs& ovi = m.tree->fe_ovi_module.ovi_common;
  EXPECT_EQ(stored(ovi.com_cons_defs[0]), "Int _#Array.41M:1 [o Char]  -> U.1M:0 []");
  EXPECT_EQ(stored(ovi.com_selector_defs[1]), "R.2M:0 [] -> _#Array.41M:1 [o Char] ");
  // The definition module's functions are read with T abstract.
  const OvdModule& own = m.tree->fe_ovd_modules[static_cast<size_t>(m.main_module_index)];
  EXPECT_EQ(stored(own.ovd_functions[0]), "T.0M:0 [] -> U.1M:0 []");
  EXPECT_EQ(stored(own.ovd_functions[1]), "_Tuple2.8M:1 0 [o Int, o T.0M:0 []]  -> R.2M:0 []");
}

// The second compilation finds M in the cache, with the cells its
// compilation stored types in; it expands the types of M's constructors it
// meets itself, in its own nodes.
TEST_F(BackEndTypesOfAModule, AModuleCompiledAfterItsImportFromTheCache) {
  {
    FrontEndResult m = run("M", FrontEndPhaseAll);
    ASSERT_TRUE(m.tree) << errors_.contents();
    update_cache(true, ovd_modules_for_cache(m), m.main_module_index, std::move(m.check_array), *cache_);
  }
  FrontEndResult n = run("N", FrontEndPhaseAll);
  ASSERT_TRUE(n.tree) << errors_.contents();
  const OvdModule* m = nullptr;
  for (const OvdModule& d : n.tree->fe_ovd_modules)
    if (d.ovd_name.id_name.view() == "M") m = &d;
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(stored(m->ovd_common.com_cons_defs[0]), "T.0M:0 [] _#Array.41M:1 [o Char]  -> U.1M:0 []");
  EXPECT_EQ(stored(n.tree->fe_ovi_module.ovi_common.com_cons_defs[0]), "U.1M:0 [] -> V.0M:2 []");
}

}  // namespace
}  // namespace ovc
