// Function types with specialisations: a specialised type per substitution,
// the Specials that name them, the walk over a definition module's
// function types, and the functions of a module's own specialisations.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check/check_definitions.h"
#include "child_process.h"
#include "type_builders.h"

namespace ovc {
namespace {

class Specialisations : public ::testing::Test, public test::TypeBuilder {
 protected:
  std::string written() const { return error.ea_file.contents(); }

  // f :: a -> a | C a, function 2 of module 4.
  FunType general() {
    FunType ft;
    ft.ft_symb = arena.ident("f");
    ft.ft_arity = 1;
    ft.ft_pos = LinePos{arena.name("m.ovd"), 6};
    ft.ft_type = symbol_type({multi(tv(a))}, multi(tv(a)));
    ft.ft_type.st_vars = {a};
    ft.ft_type.st_context = {context("C", {tv(a)})};
    return ft;
  }
  SpecialSubstitution binding(const Type* t, std::vector<TypeVar> vars = {}) {
    SpecialSubstitution s;
    s.ss_environ = {Bind<const Type*, TypeVar>{t, a}};
    s.ss_vars = std::move(vars);
    return s;
  }

  TypeVar a = var("a");
  PredefinedSymbols predefined{};
  VarHeap var_heap;
  ErrorAdmin error{File::memory(), {}, true};
  std::vector<FunType> specialised;
  SpecialCounter counter{7};
};

TEST_F(Specialisations, EachSubstitutionGivesASpecialisedTypeWithoutContext) {
  const TypeVar x = var("x");
  const Specials s = check_specials(SP_Substitutions{{binding(Int()), binding(app("T", {tv(x)}), {x})}}, general(),
                                    2, counter, 4, specialised, predefined, heaps, var_heap, error, arena);
  EXPECT_EQ(written(), "");
  const auto& specials = std::get<SP_ContextTypes>(s).specials;
  ASSERT_EQ(specials.size(), 2u);
  // Numbered in the order written; the context's types under each.
  EXPECT_EQ(specials[0].spec_index.glob_object, 7);
  EXPECT_EQ(specials[1].spec_index.glob_object, 8);
  EXPECT_EQ(specials[1].spec_index.glob_module, 4);
  EXPECT_EQ(counter.next, 9);
  ASSERT_EQ(specials[0].spec_types.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<TB>(*specials[0].spec_types[0][0]));
  ASSERT_EQ(specials[1].spec_vars.size(), 1u);
  EXPECT_TRUE(specials[0].spec_vars.empty());

  // The specialised types, newest first: each of the function, without a
  // context, its arguments substituted.
  ASSERT_EQ(specialised.size(), 2u);
  for (const FunType& ft : specialised) {
    EXPECT_EQ(ft.ft_symb.id_name.view(), "f");
    EXPECT_EQ(ft.ft_arity, 1);
    EXPECT_EQ(std::get<SP_FunIndex>(ft.ft_specials).index, 2);
    EXPECT_TRUE(ft.ft_type.st_context.empty());
  }
  EXPECT_TRUE(std::holds_alternative<TA>(*specialised[0].ft_type.st_args[0].at_type));
  EXPECT_TRUE(std::holds_alternative<TB>(*specialised[1].ft_type.st_result.at_type));
  EXPECT_FALSE(specialised[0].ft_ptr.sameCell(specialised[1].ft_ptr));
}

TEST_F(Specialisations, AContextLeftWithAVariableIsIllegal) {
  const TypeVar x = var("x");
  push_error_admin(newPosition(arena.ident("f"), LinePos{arena.name("m.ovd"), 6}), error);
  check_specials(SP_Substitutions{{binding(tv(x), {x})}}, general(), 2, counter, 4, specialised, predefined, heaps,
                 var_heap, error, arena);
  EXPECT_EQ(written(), "Error [m.ovd,6,f]: C illegal specialization\n");
  // The specialised type is made all the same.
  EXPECT_EQ(specialised.size(), 1u);
}

TEST_F(Specialisations, WithoutSubstitutionsNothingIsMade) {
  EXPECT_TRUE(std::holds_alternative<SP_None>(
      check_specials(SP_None{}, general(), 2, counter, 4, specialised, predefined, heaps, var_heap, error, arena)));
  EXPECT_TRUE(specialised.empty());
  EXPECT_EQ(counter.next, 7);
  const test::ChildResult r = test::runInChild([&] {
    check_specials(SP_FunIndex{1}, general(), 2, counter, 4, specialised, predefined, heaps, var_heap, error, arena);
  });
  EXPECT_EQ(r.err, "Run time error, rule 'check_specials;115' in module 'check' does not match\n");
}

TEST_F(Specialisations, TheFunctionTypesOfADefinitionModule) {
  SymbolTable symbols;
  ErrorAdmin module_error{File::memory(), {}, true};
  CheckState cs{symbols, predefined, module_error, {}};
  // The variables made so far live in the builder's type heaps.
  Heaps module_heaps;
  module_heaps.hp_type_heaps = std::move(heaps);
  // As written: the names have cells of the module's symbol table, C is
  // the module's class 0 and the specialisation is still as parsed.
  auto named = [&](std::string_view name) { return arena.ident(name, symbols.newPtr(SymbolTableEntry{})); };
  const TypeVar x{named("a"), TypeVarInfoPtr()};
  const Ident c = named("C");
  symbols.writePtr(c.id_info, SymbolTableEntry{STE_Class{}, 0, cGlobalScope, {}});
  CommonDefs common;
  common.com_class_defs.resize(1);
  common.com_class_defs[0].class_arity = 1;
  auto written = [&] {
    FunType ft = general();
    ft.ft_type = symbol_type({multi(tv(x))}, multi(tv(x)));
    ft.ft_type.st_context = {context("C", {tv(x)})};
    std::get<TCClass>(ft.ft_type.st_context.items()[0].tc_class).glob_object.ds_ident = c;
    return ft;
  };
  FunType plain = written();
  plain.ft_symb = arena.ident("g");
  FunType special = written();
  special.ft_specials = SP_ParsedSubstitutions{{TypeSubstitution{Bind<const Type*, TypeVar>{Int(), x}}}};
  const std::vector<FunType> checked = check_ovd_function_types(4, {plain, special}, counter, specialised, common, {},
                                                                module_heaps, cs, arena);
  ASSERT_EQ(checked.size(), 2u);
  EXPECT_EQ(checked[0].ft_symb.id_name.view(), "g");
  EXPECT_TRUE(std::holds_alternative<SP_None>(checked[0].ft_specials));
  EXPECT_EQ(std::get<SP_ContextTypes>(checked[1].ft_specials).specials.size(), 1u);
  // The second function's index goes into its specialised type.
  ASSERT_EQ(specialised.size(), 1u);
  EXPECT_EQ(std::get<SP_FunIndex>(specialised[0].ft_specials).index, 1);
  EXPECT_FALSE(checked[0].ft_ptr.sameCell(checked[1].ft_ptr));
  EXPECT_EQ(module_error.ea_file.contents(), "");
  // The written types are bound: the variable has a cell of its own, the
  // context its class.
  ASSERT_EQ(checked[0].ft_type.st_vars.size(), 1u);
  EXPECT_TRUE(module_heaps.hp_type_heaps.th_vars.owns(checked[0].ft_type.st_vars[0].tv_info_ptr));
  EXPECT_EQ(std::get<TCClass>(checked[0].ft_type.st_context[0].tc_class).glob_module, 4);
  // The error context is the last function's.
  ASSERT_EQ(module_error.ea_positions.size(), 1u);
  EXPECT_EQ(module_error.ea_positions[0].ip_ident.id_name.view(), "f");
}

TEST_F(Specialisations, TheFunctionsOfTheOwnDefinitionModulesSpecialisations) {
  Heaps module_heaps;
  std::vector<FunDef> functions(3);
  std::vector<OvdModule> modules(1);
  modules[0].ovd_specials = IndexRange{3, 3};
  auto range = [&](ModuleKind kind) {
    const IndexRange r = make_specialised_functions(kind, modules, 0, functions, module_heaps, arena);
    return std::pair<int32_t, int32_t>{r.ir_from, r.ir_to};
  };
  modules[0].ovd_specials = IndexRange{5, 5};
  EXPECT_EQ(range(MK_Main), (std::pair<int32_t, int32_t>{3, 3}));
  EXPECT_EQ(range(MK_Module), (std::pair<int32_t, int32_t>{5, 5}));
  EXPECT_EQ(functions.size(), 3u);

  // Function 2 specialises function 0 (a checked body of one argument).
  modules[0].ovd_specials = IndexRange{2, 3};
  modules[0].ovd_functions.resize(3);
  modules[0].ovd_functions[2].ft_specials = SP_FunIndex{0};
  modules[0].ovd_functions[2].ft_type = symbol_type({multi(Int())}, multi(Int()));
  CheckedBody body;
  body.cb_first = {FreeVar{1, arena.ident("x"), module_heaps.hp_var_heap.newPtr(VarInfo(VI_Empty{})), 0}};
  functions[0].fun_symb = arena.ident("f");
  functions[0].fun_body = body;
  EXPECT_EQ(range(MK_Module), (std::pair<int32_t, int32_t>{2, 3}));
  ASSERT_TRUE(functions[2].fun_type.has_value());
  ASSERT_EQ(functions[2].fun_info.fi_calls.size(), 1u);
  EXPECT_EQ(std::get<TransformedBody>(functions[2].fun_body).tb_args.size(), 1u);
}

}  // namespace
}  // namespace ovc
