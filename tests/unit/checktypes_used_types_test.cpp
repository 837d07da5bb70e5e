// The types a type definition uses: each type name it applies is listed
// once, in the order of its first use, and the names' entries are left as
// they were.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "check/checktypes.h"
#include "checktypes_fixture.h"

namespace ovc {
namespace {

class UsedTypes : public test::CheckTypesTest {
 protected:
  // A type name of the module, entered at the global scope over an entry of
  // the module scope (as an imported name would be hidden).
  Ident own_type(const std::string& name, int32_t index) {
    const Ident ident = named(name);
    const SymbolTableEntry hidden{STE_Called{}, 7, cModuleScope, {}};
    symbols.writePtr(ident.id_info, SymbolTableEntry{STE_Type{}, index, cGlobalScope, PreviousEntry(hidden)});
    return ident;
  }

  AType applied(const Ident& name, int32_t arity, std::vector<AType> args = {}) {
    TypeSymbIdent symb = newTypeSymbIdentCAF();
    symb.type_ident = name;
    symb.type_arity = arity;
    return AType{TA_None{}, arena.make<Type>(TA{symb, std::move(args)})};
  }

  ConsDef constructor(const std::string& name, std::vector<AType> args) {
    ConsDef k;
    k.cons_symb = named(name);
    k.cons_type.edit().st_arity = static_cast<int32_t>(args.size());
    k.cons_type.edit().st_args = std::move(args);
    return k;
  }

  CheckedTypeDef algebraic(const Ident& name, int32_t line, std::vector<int32_t> conses) {
    CheckedTypeDef t;
    t.td_name = name;
    t.td_attribute = TA_None{};
    t.td_pos = LinePos{arena.name("m.ovi"), line};
    AlgType rhs;
    for (int32_t k : conses)
      rhs.constructors.push_back(DefinedSymbol{common.com_cons_defs.at(static_cast<size_t>(k)).cons_symb, 0, k});
    t.td_rhs = std::move(rhs);
    return t;
  }

  // Checks the module's type definitions, with module 1 defining one
  // algebraic type named name, and expects no message.
  void check_with_imported_type(const Ident& name) {
    std::vector<OvdModule> modules(2);
    CheckedTypeDef imported;
    imported.td_name = name;
    imported.td_attribute = TA_None{};
    imported.td_rhs = AlgType{};
    modules[1].ovd_common.com_type_defs = {imported};
    check_all_type_definitions(0, No, common, modules, heaps, cs, arena);
    EXPECT_EQ(error.ea_file.contents(), "");
  }

  CommonDefs common;
};

// :: L = N | C L      (0)
// :: P = K L L Q X    (1, X imported from module 1)
// :: Q = Q1           (2)
TEST_F(UsedTypes, EachUsedTypeIsListedOnceAndItsEntryIsGivenBack) {
  const Ident l = own_type("L", 0);
  const Ident p = own_type("P", 1);
  const Ident q = own_type("Q", 2);
  const Ident x = named("X");
  symbols.writePtr(x.id_info, SymbolTableEntry{STE_Imported{Shared<STE_Kind>(STE_Type{}), 1}, 0, cModuleScope, {}});

  common.com_cons_defs = {constructor("N", {}), constructor("C", {applied(l, 0)}),
                          constructor("K", {applied(l, 0), applied(l, 0), applied(q, 0), applied(x, 0)}),
                          constructor("Q1", {})};
  common.com_type_defs = {algebraic(l, 1, {0, 1}), algebraic(p, 2, {2}), algebraic(q, 3, {3})};
  check_with_imported_type(x);

  // The arguments are bound from the last to the first.
  const auto used = [&](int32_t i) {
    std::vector<std::pair<int32_t, int32_t>> list;
    for (const GlobalIndex& g : common.com_type_defs.at(static_cast<size_t>(i)).td_info_list)
      list.emplace_back(g.gi_module, g.gi_index);
    return list;
  };
  using Used = std::vector<std::pair<int32_t, int32_t>>;
  EXPECT_EQ(used(0), (Used{{0, 0}}));
  EXPECT_EQ(used(1), (Used{{1, 0}, {0, 2}, {0, 0}}));
  EXPECT_EQ(used(2), Used{});

  // Each argument is bound to the definition it names.
  const std::vector<AType>& k_args = common.com_cons_defs.at(2).cons_type->st_args;
  ASSERT_EQ(k_args.size(), 4u);
  const int32_t expected[][2] = {{0, 0}, {0, 0}, {2, 0}, {0, 1}};
  for (size_t a = 0; a < k_args.size(); ++a) {
    SCOPED_TRACE(a);
    const auto* ta = std::get_if<TA>(k_args[a].at_type);
    ASSERT_NE(ta, nullptr);
    EXPECT_EQ(ta->type_symb.type_index.glob_object, expected[a][0]);
    EXPECT_EQ(ta->type_symb.type_index.glob_module, expected[a][1]);
  }

  for (const auto& [ident, index] : {std::pair{l, 0}, std::pair{p, 1}, std::pair{q, 2}}) {
    SCOPED_TRACE(ident.id_name.str());
    const SymbolTableEntry& e = symbols.readPtr(ident.id_info);
    EXPECT_TRUE(std::holds_alternative<STE_Type>(e.ste_kind));
    EXPECT_EQ(e.ste_index, index);
    EXPECT_EQ(e.ste_def_level, cGlobalScope);
    ASSERT_TRUE(e.ste_previous.present());
    EXPECT_TRUE(std::holds_alternative<STE_Called>(e.ste_previous->ste_kind));
    EXPECT_EQ(e.ste_previous->ste_index, 7);
  }
  const SymbolTableEntry& ex = symbols.readPtr(x.id_info);
  const auto* still_imported = std::get_if<STE_Imported>(&ex.ste_kind);
  ASSERT_NE(still_imported, nullptr);
  EXPECT_TRUE(std::holds_alternative<STE_Type>(*still_imported->kind));
  EXPECT_EQ(still_imported->module, 1);
  EXPECT_EQ(ex.ste_def_level, cModuleScope);
}

// :: R = R1 X Y X     (0; X and Y both name definition 0 of module 1)
// A list per name: the definition reached through two names is listed
// twice, once per name.
TEST_F(UsedTypes, EachNameOfADefinitionIsListedOnce) {
  const Ident r = own_type("R", 0);
  const Ident x = named("X");
  const Ident y = named("Y");
  for (const Ident& name : {x, y})
    symbols.writePtr(name.id_info, SymbolTableEntry{STE_Imported{Shared<STE_Kind>(STE_Type{}), 1}, 0, cModuleScope, {}});
  common.com_cons_defs = {constructor("R1", {applied(x, 0), applied(y, 0), applied(x, 0)})};
  common.com_type_defs = {algebraic(r, 1, {0})};
  check_with_imported_type(x);
  const std::vector<GlobalIndex>& used = common.com_type_defs.at(0).td_info_list;
  ASSERT_EQ(used.size(), 2u);
  for (const GlobalIndex& g : used) {
    EXPECT_EQ(g.gi_module, 1);
    EXPECT_EQ(g.gi_index, 0);
  }
}

}  // namespace
}  // namespace ovc
