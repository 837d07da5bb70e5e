// The back end's types of constructors, fields and definition-module
// functions, stored with their synonyms expanded before the back end runs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/backend_type_expansion.h"
#include "type_builders.h"

namespace ovc {
namespace {

using test::printed;
using test::TypeBuilder;

// Module 0, a library:        Module 1, being compiled (its implementation):
//   S :== Int                    T :== Int
//   L = L S                      U = U T L
//   R0 = { g :: S }              R = { r :: T }
// The definition module of module 1 declares T abstract, U and R as above
// (with cells of its own), and f :: T -> U and h :: T; the library declares
// g0 :: R0 -> S.
class BackEndTypes : public ::testing::Test, public TypeBuilder {
 protected:
  static constexpr int32_t kMain = 1;
  // vars names the variable heap inside heap_set, and state is given the same heap, so a type that
  // the expansion writes into a definition's cell is what the helpers below read back. heap_set
  // has to be declared before both, since they are initialised from it.
  Heaps heap_set;
  VarHeap& vars = heap_set.hp_var_heap;
  std::vector<CommonDefs> modules = std::vector<CommonDefs>(2);
  std::vector<OvdModule> ovd_modules = std::vector<OvdModule>(2);
  ExpandTypeState state{{}, {}, heap_set.hp_type_heaps, heap_set.hp_var_heap, -1, false};

  // The last two arguments are the module number and the position in that module's com_type_defs,
  // so they must agree with the order in which the constructor below fills the lists: S, L and R0
  // are 0, 1 and 2 in module 0.
  const Type* S() { return app("S", {}, 0, 0); }
  const Type* L() { return app("L", {}, 0, 1); }
  const Type* R0() { return app("R0", {}, 0, 2); }
  const Type* T() { return app("T", {}, 1, 0); }
  const Type* U() { return app("U", {}, 1, 1); }
  const Type* R() { return app("R", {}, 1, 2); }

  BackEndTypes() {
    CommonDefs& lib = modules[0];
    // The numbers in a DefinedSymbol are the constructor's arity and its position in
    // com_cons_defs: L has one argument and is constructor 0, and _R0 is constructor 1.
    lib.com_type_defs = {type_def("S", SynType{multi(Int())}),
                         type_def("L", AlgType{{DefinedSymbol{arena.ident("L"), 1, 0}}}),
                         type_def("R0", record("_R0", 1, {field("g", 0)}))};
    // Here the number leads back from a constructor to its type: L belongs to type 1 and _R0 to
    // type 2.
    lib.com_cons_defs = {cons_def("L", 1, {S()}, L()), cons_def("_R0", 2, {S()}, R0())};
    lib.com_selector_defs = {selector_def("g", R0(), S())};
    CommonDefs& main = modules[kMain];
    main.com_type_defs = {type_def("T", SynType{multi(Int())}),
                          type_def("U", AlgType{{DefinedSymbol{arena.ident("U"), 2, 0}}}),
                          type_def("R", record("_R", 1, {field("r", 0)}))};
    main.com_cons_defs = {cons_def("U", 1, {T(), L()}, U()), cons_def("_R", 2, {T()}, R())};
    main.com_selector_defs = {selector_def("r", R(), T())};

    ovd_modules[0].ovd_functions = {fun_type("g0", {R0()}, S())};
    OvdModule& own = ovd_modules[kMain];
    // A table that is present, even an empty one, makes expand_ovd_module_types store types for
    // this module; with No it stores none.
    own.ovd_conversions = ConversionTable{};
    own.ovd_common.com_type_defs = main.com_type_defs;
    // The copied list differs from the implementation's in T alone. The 3 is looked for again
    // after clear_abstract_type_properties, to see that the properties are back.
    own.ovd_common.com_type_defs[0].td_rhs = TypeRhs(AbstractType{3});
    // These are built anew instead of copied from main, because a copied definition would keep the
    // same cell pointer, and a type stored for one module would then show up in the other.
    own.ovd_common.com_cons_defs = {cons_def("U", 1, {T(), L()}, U()), cons_def("_R", 2, {T()}, R())};
    own.ovd_common.com_selector_defs = {selector_def("r", R(), T())};
    own.ovd_functions = {fun_type("f", {T()}, U()), fun_type("h", {}, T())};
    // This comes last because the entries point into the com_type_defs vectors; assigning to one
    // of those vectors later could leave its entry pointing at freed storage.
    state.ets_module_type_defs = type_defs_of_modules(modules);
  }

  CheckedTypeDef type_def(std::string_view name, TypeRhs rhs) {
    CheckedTypeDef td;
    td.td_name = arena.ident(name);
    td.td_rhs = std::move(rhs);
    return td;
  }
  FieldSymbol field(std::string_view name, int32_t index) {
    return FieldSymbol{arena.ident(name), arena.ident(name), index};
  }
  TypeRhs record(std::string_view cons, int32_t index, std::vector<FieldSymbol> fields) {
    RecordType r;
    r.rt_constructor = DefinedSymbol{arena.ident(cons), static_cast<int32_t>(fields.size()), index};
    r.rt_fields = std::move(fields);
    return r;
  }
  SymbolType symbol(std::vector<const Type*> args, const Type* result) {
    std::vector<AType> as;
    for (const Type* t : args) as.push_back(multi(t));
    return symbol_type(std::move(as), multi(result));
  }
  // Each definition gets a fresh cell holding VI_Empty, which means that no expanded type has been
  // stored yet.
  ConsDef cons_def(std::string_view name, int32_t type_index, std::vector<const Type*> args, const Type* result) {
    ConsDef cd;
    cd.cons_symb = arena.ident(name);
    cd.cons_type = symbol(std::move(args), result);
    cd.cons_aux_index = type_index;
    cd.cons_type_ptr = vars.newPtr(VarInfo(VI_Empty{}));
    return cd;
  }
  SelectorDef selector_def(std::string_view name, const Type* record_type, const Type* field_type) {
    SelectorDef sd;
    sd.sd_symb = arena.ident(name);
    sd.sd_type = symbol({record_type}, field_type);
    sd.sd_type_ptr = vars.newPtr(VarInfo(VI_Empty{}));
    return sd;
  }
  FunType fun_type(std::string_view name, std::vector<const Type*> args, const Type* result) {
    FunType ft;
    ft.ft_symb = arena.ident(name);
    ft.ft_type = symbol(std::move(args), result);
    ft.ft_ptr = vars.newPtr(VarInfo(VI_Empty{}));
    return ft;
  }

  // Made on each call, so that a change a test makes to ovd_modules beforehand is seen.
  TypeExpansionInput input() {
    return TypeExpansionInput{kMain, modules, ovd_modules, ovd_modules[kMain].ovd_common, arena};
  }

  // Each argument is followed by a space, so a type without arguments prints as "-> T".
  static std::string text(const SymbolType& st) {
    std::string out;
    for (const AType& t : st.st_args) out += printed(*t.at_type, 0) + " ";
    return out + "-> " + printed(*st.st_result.at_type, 0);
  }
  // The stored type, or "-" when none is stored.
  template <class Def>
  std::string stored(const Def& def, VarInfoPtr ptr) {
    // The cell is looked at first because effective_symbol_type falls back to the declared type.
    // Where expansion changes nothing, as in "T L -> U" for the definition module, the text alone
    // could not tell stored from missing.
    if (!std::holds_alternative<VI_ExpandedType>(vars.readPtr(ptr))) return "-";
    return text(effective_symbol_type(def, vars));
  }
  std::string cons(const CommonDefs& defs, int k) {
    const ConsDef& c = defs.com_cons_defs[static_cast<size_t>(k)];
    return stored(c, c.cons_type_ptr);
  }
  std::string selector(const CommonDefs& defs, int k) {
    const SelectorDef& s = defs.com_selector_defs[static_cast<size_t>(k)];
    return stored(s, s.sd_type_ptr);
  }
  std::string function(int module, int k) {
    const FunType& f = ovd_modules[static_cast<size_t>(module)].ovd_functions[static_cast<size_t>(k)];
    return stored(f, f.ft_ptr);
  }
  // Expanding against the definition module needs its type definitions in place of the
  // implementation's. This checks that state's entry for the main module points at the
  // implementation's list afterwards, and that T is still a synonym there.
  bool main_entry_is_the_implementations() const {
    return state.ets_module_type_defs[kMain].data() == modules[kMain].com_type_defs.data() &&
           std::holds_alternative<SynType>(modules[kMain].com_type_defs[0].td_rhs);
  }
};

TEST_F(BackEndTypes, TheMainModulesConstructorsAndFieldsAreStoredExpanded) {
  expand_common_def_types(input(), state);
  // T is a synonym and becomes Int, while L is an algebraic type and stays, although its own
  // constructor mentions the synonym S.
  EXPECT_EQ(cons(modules[kMain], 0), "Int L -> U");
  EXPECT_EQ(cons(modules[kMain], 1), "Int -> R");
  EXPECT_EQ(selector(modules[kMain], 0), "R -> Int");
  // The declared types stay, and the library's constructor met on the way
  // waits to be expanded.
  EXPECT_EQ(text(*modules[kMain].com_cons_defs[0].cons_type), "T L -> U");
  // The one entry is L's constructor, given by its position 0 in com_cons_defs and not by L's type
  // position 1. U and R are met too, but they belong to the main module and are not listed.
  ASSERT_EQ(state.ets_used_constructors.size(), 1u);
  EXPECT_EQ(state.ets_used_constructors[0].glob_module, 0);
  EXPECT_EQ(state.ets_used_constructors[0].glob_object, 0);
  EXPECT_EQ(cons(modules[0], 0), "-");
}

TEST_F(BackEndTypes, TheDefinitionModuleIsReadAgainstItsOwnDefinitions) {
  expand_ovd_module_types(input(), state);
  const CommonDefs& own = ovd_modules[kMain].ovd_common;
  // T is abstract in the definition module.
  EXPECT_EQ(function(kMain, 0), "T -> U");
  // A type that expansion leaves as it was is stored all the same, so this is "-> T" and not "-".
  EXPECT_EQ(function(kMain, 1), "-> T");
  EXPECT_EQ(cons(own, 0), "T L -> U");
  EXPECT_EQ(selector(own, 0), "R -> T");
  // The implementation's U has a cell of its own, and the library's g0 is not a function of the
  // main module, so neither gets a type here.
  EXPECT_EQ(cons(modules[kMain], 0), "-");
  EXPECT_EQ(function(0, 0), "-");
  EXPECT_TRUE(main_entry_is_the_implementations());

}

TEST_F(BackEndTypes, AfterCaseConversionTheListedFunctionsAndCollectedConstructors) {
  expand_common_def_types(input(), state);  // collects L
  // g0 :: R0 -> S collects R0's constructor; h :: T is read with T abstract
  // while the abstract types carry no properties, and T :== Int afterwards.
  clear_abstract_type_properties(input(), state, {Global<int32_t>{0, 0}, Global<int32_t>{1, kMain}});
  EXPECT_EQ(function(0, 0), "R0 -> Int");
  EXPECT_EQ(function(kMain, 1), "-> T");
  EXPECT_EQ(cons(modules[0], 1), "Int -> R0");
  // Expanding the constructor of a record also stores the types of its fields.
  EXPECT_EQ(selector(modules[0], 0), "R0 -> Int");
  EXPECT_EQ(cons(modules[0], 0), "Int -> L");
  EXPECT_TRUE(state.ets_used_constructors.empty());
  EXPECT_TRUE(main_entry_is_the_implementations());
  EXPECT_TRUE(std::holds_alternative<AbstractType>(ovd_modules[kMain].ovd_common.com_type_defs[0].td_rhs));
  EXPECT_EQ(std::get<AbstractType>(ovd_modules[kMain].ovd_common.com_type_defs[0].td_rhs).properties, 3);

  // h's cell keeps "-> T", but expanding its declared type once more with the same state now gives
  // Int, because state reads T from the implementation again.
  auto [changed, later] = expandSymbolTypeSynonyms(kMain, false, common_defs_of_modules(modules),
                                                   ovd_modules[kMain].ovd_functions[1].ft_type, state, arena);
  EXPECT_TRUE(changed);
  EXPECT_EQ(text(later), "-> Int");
}

TEST_F(BackEndTypes, WithoutACombinedDefinitionModuleTheTypesStayAsTheyAre) {
  ovd_modules[kMain].ovd_conversions = No;
  expand_common_def_types(input(), state);
  expand_ovd_module_types(input(), state);
  EXPECT_EQ(function(kMain, 0), "-");
  EXPECT_EQ(cons(ovd_modules[kMain].ovd_common, 0), "-");
  // The pair is the function's position followed by its module, so this names h alone.
  clear_abstract_type_properties(input(), state, {Global<int32_t>{1, kMain}});
  // No abstract type hides T, and the collected constructor is still
  // expanded.
  EXPECT_EQ(function(kMain, 1), "-> Int");
  EXPECT_EQ(cons(modules[0], 0), "Int -> L");
  EXPECT_TRUE(state.ets_used_constructors.empty());
  EXPECT_TRUE(main_entry_is_the_implementations());
}

TEST_F(BackEndTypes, TheEffectiveTypeIsTheDeclaredOneUntilOneIsStored) {
  const ConsDef& u = modules[kMain].com_cons_defs[0];
  // Addresses are compared to show that the declared type itself is returned and not an equal
  // copy.
  EXPECT_EQ(&effective_symbol_type(u, vars), &*u.cons_type);
  // The copied ConsDef still refers to the same cons_type object, so u's address is the expected
  // one here too.
  ConsDef without_cell = u;
  without_cell.cons_type_ptr = nilPtr<VarInfo>();
  EXPECT_EQ(&effective_symbol_type(without_cell, vars), &*u.cons_type);
  const FunType& f = ovd_modules[kMain].ovd_functions[0];
  // A cell may hold something other than an expanded type, and that must also lead back to the
  // declared type.
  vars.writePtr(f.ft_ptr, VarInfo(VI_Count{}));
  EXPECT_EQ(&effective_symbol_type(f, vars), &f.ft_type);
  expand_common_def_types(input(), state);
  EXPECT_EQ(text(effective_symbol_type(u, vars)), "Int L -> U");
}

TEST_F(BackEndTypes, TheExpandedTypesOfAnEarlierCompilationAreForgotten) {
  expand_common_def_types(input(), state);
  expand_ovd_module_types(input(), state);
  const FunType& f = ovd_modules[kMain].ovd_functions[0];
  const FunType& h = ovd_modules[kMain].ovd_functions[1];
  // This replaces the type just stored for h, so that the call below meets a cell it has to leave
  // alone.
  vars.writePtr(h.ft_ptr, VarInfo(VI_Count{}));
  const VarInfoPtr extended = modules[0].com_selector_defs[0].sd_type_ptr;
  // An expanded type can also sit inside a VI_Extended. Forgetting has to reach into the wrapper
  // and empty the inner info while the wrapper itself stays, as the last checks show.
  vars.writePtr(extended, VarInfo(VI_Extended{ExtendedVarInfo(EVI_VarType{multi(Int())}),
                                              Shared<VarInfo>(VarInfo(VI_ExpandedType{SharedBox<SymbolType>(SymbolType{})}))}));
  forget_expanded_types(input(), vars);
  EXPECT_EQ(cons(modules[kMain], 0), "-");
  EXPECT_EQ(selector(modules[kMain], 0), "-");
  EXPECT_EQ(function(kMain, 0), "-");
  EXPECT_EQ(cons(ovd_modules[kMain].ovd_common, 0), "-");
  // The library's constructor that was only met loses its mark, and what
  // type inference keeps behind a function stays.
  EXPECT_TRUE(std::holds_alternative<VI_Empty>(vars.readPtr(modules[0].com_cons_defs[0].cons_type_ptr)));
  EXPECT_TRUE(std::holds_alternative<VI_Count>(vars.readPtr(h.ft_ptr)));
  // stored() gives "-" for whatever is not an expanded type, so the cell is read directly to see
  // that it is really empty.
  EXPECT_TRUE(std::holds_alternative<VI_Empty>(vars.readPtr(f.ft_ptr)));
  const auto* e = std::get_if<VI_Extended>(&vars.readPtr(extended));
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(std::holds_alternative<VI_Empty>(*e->info));
}

}  // namespace
}  // namespace ovc
