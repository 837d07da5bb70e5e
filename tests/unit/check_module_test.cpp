// The check of whole modules through the front end: the predefined symbols
// that the real standard modules register, the function array of an
// implementation module, the definitions a module takes over from its own
// definition module, and the definition modules the cache keeps from one
// command to the next.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "altsyntax/parse.h"
#include "check/check.h"
#include "core/arena_parts.h"
#include "core/predef.h"
#include "core/syntax_print.h"
#include "driver/compile.h"
#include "driver/filesystem.h"
#include "driver/frontend.h"
#include "frontend_fixture.h"
#include "ide_peer.h"
#include "parser/postparse.h"
#include "transform/counted_bodies.h"
#include "transform/transform_copy_out.h"

namespace ovc {
namespace {

class ModuleCheck : public test::FrontEndTest {
 protected:
  // The front end up to module checking; the cache gives its definition
  // modules to the check, and the result holds them.
  FrontEndResult check(const std::string& module) { return run(module, FrontEndPhaseCheck); }

  int32_t number_of(const std::vector<OvdModule>& modules, std::string_view name) {
    for (size_t i = 0; i < modules.size(); ++i)
      if (modules[i].ovd_name.id_name.view() == name) return static_cast<int32_t>(i);
    ADD_FAILURE() << name << " is not among the modules";
    return -2;
  }

  const PredefinedSymbol& symbol(int32_t i) { return cache_->oc_predef_symbols[static_cast<size_t>(i)]; }

  // Module M read, collected and checked in the driver's order, its parsed
  // bodies in `parsed` and its checked bodies in `bodies` when they are
  // given; no value, and a failure, when a step fails.
  std::optional<CheckModuleResult> read_and_check(Arena& module_arena, Arena& cache_arena, Arena* parsed,
                                                  ArenaParts* bodies, CountedBodies* counted = nullptr,
                                                  Arena* grouping = nullptr) {
    OvdCache& cache = *cache_;
    const Ident name = putIdentInHashTable("M", IC_Module{}, cache.oc_hash_table).boxed_ident;
    ReaderContext reader{.hash_table = cache.oc_hash_table,
                         .search_paths = search_,
                         .file_time = file_time_,
                         .support_generics = true,
                         .error_file = errors_,
                         .arena = module_arena,
                         .predefined_idents = predefined_,
                         .body_arena = parsed};
    ReadModuleResult read = read_module(name, NoPos{}, true, reader);
    if (!read.ok) {
      ADD_FAILURE() << errors_.contents();
      return std::nullopt;
    }
    ScanModuleResult scanned = scan_module(std::move(read.module),
                                           CollectContext{.cached_ovd_names = {},
                                                          .hash_table = cache.oc_hash_table,
                                                          .search_paths = search_,
                                                          .file_time = file_time_,
                                                          .error_file = errors_,
                                                          .support_generics = true,
                                                          .type_info = false,
                                                          .main_arena = module_arena,
                                                          .ovd_arena = cache_arena,
                                                          .predefined_idents = predefined_,
                                                          .read_module = read_module,
                                                          .main_global_definitions = read.global_definitions,
                                                          .main_definition_counts = read.counts});
    remove_marked_identifiers(cache.oc_hash_table);
    if (!scanned.ok) {
      ADD_FAILURE() << errors_.contents();
      return std::nullopt;
    }
    if (on_scanned_) on_scanned_(scanned);
    CheckModuleResult checked = check_module(CheckContext{.scanned = std::move(scanned),
                                                          .cached_modules = {},
                                                          .check_array = check_array_,
                                                          .predef_symbols = cache.oc_predef_symbols,
                                                          .predefined_idents = predefined_,
                                                          .symbol_heap = cache.oc_hash_table.hte_symbol_heap,
                                                          .heaps = cache.oc_heaps,
                                                          .error = error_,
                                                          .module_arena = module_arena,
                                                          .cache_arena = cache_arena,
                                                          .body_parts = bodies,
                                                          .grouping_arena = grouping,
                                                          .counted_bodies = counted});
    if (!checked.ok) {
      ADD_FAILURE() << error_.ea_file.contents();
      return std::nullopt;
    }
    return checked;
  }

  const FileTimeFunction file_time_{fmodificationtime};
  ErrorAdmin error_{File::memory(), {}, true};
  CheckArray check_array_;
  // Called by read_and_check with what collection hands to the check.
  std::function<void(const ScanModuleResult&)> on_scanned_;
};

TEST_F(ModuleCheck, TheStandardModulesRegisterTheirPredefinedSymbols) {
  write("All.ovi",
        "module All\n\nimport _SystemArray, StdEnum, StdBool, _SystemStrictLists, _SystemDynamic, StdGeneric, "
        "StdMisc\n\nStart = 1\n");
  FrontEndResult r = check("All");
  ASSERT_TRUE(r.tree.has_value()) << errors_.contents();
  EXPECT_EQ(errors_.contents(), "");
  // What the cache keeps of the definition modules.
  const std::vector<OvdModule> modules = ovd_modules_for_cache(r);
  EXPECT_EQ(r.main_module_index, 0);
  EXPECT_EQ(number_of(modules, "_predefined"), 1);

  // The modules themselves: the main module's own definition module's
  // number, then the module's number.
  const std::pair<int32_t, std::string_view> standard[] = {
      {PD_SystemArray, "_SystemArray"},     {PD_StdEnum, "StdEnum"},
      {PD_StdBool, "StdBool"},              {PD_SystemStrictLists, "_SystemStrictLists"},
      {PD_SystemDynamic, "_SystemDynamic"}, {PD_StdGeneric, "StdGeneric"},
      {PD_StdMisc, "StdMisc"},              {PD_PredefinedModule, "_predefined"},
  };
  for (const auto& [index, name] : standard) EXPECT_EQ(symbol(index), (PredefinedSymbol{0, number_of(modules, name)})) << name;

  // The rows of the standard modules' registration, as their author listed
  // them: predefined index, module, definition index.
  struct Row {
    int32_t index;
    std::string_view module;
    int32_t def;
  };
  std::vector<Row> rows = {
      {PD_ArrayClass, "_SystemArray", 0}, {PD_AndOp, "StdBool", 0}, {PD_OrOp, "StdBool", 1},
      {PD_abort, "StdMisc", 0},           {PD_undef, "StdMisc", 1},
      {PD_DynamicTempType, "_SystemDynamic", 0},  {PD_TypeCodeType, "_SystemDynamic", 1},
      {PD_UnificationEnvironmentType, "_SystemDynamic", 3},
      {PD_TypeSchemeCons, "_SystemDynamic", 1},   {PD_TypeAppCons, "_SystemDynamic", 2},
      {PD_TypeVarCons, "_SystemDynamic", 3},      {PD_TypePatternVarCons, "_SystemDynamic", 4},
      {PD_TypeConsCons, "_SystemDynamic", 5},
      {PD_BimapType, "StdGeneric", 0},    {PD_UNITType, "StdGeneric", 1},    {PD_EITHERType, "StdGeneric", 2},
      {PD_PAIRType, "StdGeneric", 3},     {PD_CONSType, "StdGeneric", 4},    {PD_FIELDType, "StdGeneric", 5},
      {PD_RECType, "StdGeneric", 6},      {PD_GenericInfoType, "StdGeneric", 7},
      {PD_GenericConsDescriptorType, "StdGeneric", 8}, {PD_GenericFieldDescriptorType, "StdGeneric", 9},
      {PD_GenericTypeDefDescriptorType, "StdGeneric", 10}, {PD_GenConsPrioType, "StdGeneric", 11},
      {PD_GenConsAssocType, "StdGeneric", 12}, {PD_GenTypeType, "StdGeneric", 13},
      {PD_GenericDictType, "StdGeneric", 14},
      {PD_BimapCons, "StdGeneric", 0},    {PD_UNITCons, "StdGeneric", 1},    {PD_LEFTCons, "StdGeneric", 2},
      {PD_RIGHTCons, "StdGeneric", 3},    {PD_PAIRCons, "StdGeneric", 4},    {PD_CONSCons, "StdGeneric", 5},
      {PD_FIELDCons, "StdGeneric", 6},    {PD_RECCons, "StdGeneric", 7},
      {PD_GenericConsDescriptorCons, "StdGeneric", 11}, {PD_GenericFieldDescriptorCons, "StdGeneric", 12},
      {PD_GenericTypeDefDescriptorCons, "StdGeneric", 13}, {PD_GenConsNoPrioCons, "StdGeneric", 14},
      {PD_GenConsPrioCons, "StdGeneric", 15},
      {PD_map_to, "StdGeneric", 0},       {PD_map_from, "StdGeneric", 1},
      {PD_bimap, "StdGeneric", 0},        {PD_bimapId, "StdGeneric", 0},
  };
  // Class members are numbered by name: _createArray, createArray, replace,
  // select, size, update, uselect, usize.
  const int32_t array_members[] = {1, 0, 3, 6, 5, 2, 4, 7};
  for (int32_t k = 0; k < 8; ++k) rows.push_back({PD_createArray + k, "_SystemArray", array_members[k]});
  for (int32_t k = 0; k < 6; ++k) rows.push_back({PD_cons + k, "_SystemStrictLists", k});
  for (int32_t k = 0; k < 3; ++k) {
    rows.push_back({PD_nil + k, "_SystemStrictLists", k});
    rows.push_back({PD_ListClass + k, "_SystemStrictLists", k});
    rows.push_back({PD_NoGenericInfoCons + k, "StdGeneric", 8 + k});
    rows.push_back({PD_GenConsAssocNoneCons + k, "StdGeneric", 16 + k});
  }
  for (int32_t k = 0; k < 4; ++k) rows.push_back({PD_GenTypeConsCons + k, "StdGeneric", 19 + k});
  for (int32_t k = 0; k <= PD_TypeCodeConstructor_UnboxedArray - PD_initial_unification_environment; ++k)
    rows.push_back({PD_initial_unification_environment + k, "_SystemDynamic", k});
  // The predefined module: its types and constructors in index order.
  for (int32_t i = PD_StringType; i <= PD_UnboxedArrayType; ++i) rows.push_back({i, "_predefined", i - 1});
  for (int32_t i = PD_ConsSymbol; i <= PD_Arity32TupleSymbol; ++i) rows.push_back({i, "_predefined", i - PD_ConsSymbol});
  rows.push_back({PD_TCClass, "_predefined", 0});
  rows.push_back({PD_type_code, "_predefined", 0});
  rows.push_back({PD_dummyForStrictAlias, "_predefined", 0});
  for (const Row& row : rows)
    EXPECT_EQ(symbol(row.index), (PredefinedSymbol{number_of(modules, row.module), row.def}))
        << row.index << " " << predefined_[row.index].id_name.view();
  // StdEnum's operations are looked up where they are used.
  for (int32_t i = PD_LessOp; i <= PD_from_then_to; ++i) EXPECT_EQ(symbol(i), (PredefinedSymbol{-1, -1})) << i;
}

TEST_F(ModuleCheck, AModuleWithoutStandardModulesRegistersOnlyThePredefinedOnes) {
  write("M.ovi", "module M\n\nStart = 1\n");
  ASSERT_TRUE(check("M").tree.has_value());
  EXPECT_EQ(symbol(PD_PredefinedModule), (PredefinedSymbol{0, 1}));
  EXPECT_EQ(symbol(PD_ListType), (PredefinedSymbol{1, 1}));
  for (int32_t i : {PD_SystemArray, PD_StdBool, PD_AndOp, PD_abort, PD_ArrayClass, PD_bimap})
    EXPECT_EQ(symbol(i), (PredefinedSymbol{-1, -1})) << i;
}

TEST_F(ModuleCheck, TheFunctionArrayHoldsInstanceMembersAndGenericCases) {
  write("M.ovi",
        "module M\n\nimport StdGeneric\n\nclass C a where\n    show :: a -> Int\n    eq :: a a -> Bool\n\n"
        "instance C Int where\n    show x = 1\n    eq x y = True\n\n"
        "generic g a :: a -> Int\ng{|Int|} x = 1\n\nf x = x\nh = 2\nStart = 3\n");
  FrontEndResult r = check("M");
  ASSERT_TRUE(r.tree.has_value()) << errors_.contents();
  const OviModule& ovi = r.tree->fe_ovi_module;
  ASSERT_EQ(ovi.ovi_functions.size(), 6u);
  ASSERT_EQ(ovi.ovi_global_function_ranges.size(), 1u);
  EXPECT_EQ(ovi.ovi_global_function_ranges[0].ir_to, 3);
  ASSERT_EQ(ovi.ovi_instance_function_ranges.size(), 1u);
  EXPECT_EQ(ovi.ovi_instance_function_ranges[0].ir_from, 3);
  EXPECT_EQ(ovi.ovi_instance_function_ranges[0].ir_to, 5);
  ASSERT_EQ(ovi.ovi_gencase_function_ranges.size(), 1u);
  EXPECT_EQ(ovi.ovi_gencase_function_ranges[0].ir_from, 5);
  EXPECT_EQ(ovi.ovi_gencase_function_ranges[0].ir_to, 6);
  EXPECT_EQ(ovi.ovi_specials_range.ir_from, 6);
  EXPECT_EQ(ovi.ovi_specials_range.ir_to, 6);
  // The members by name.
  EXPECT_EQ(ovi.ovi_functions[3].fun_symb.id_name.view(), "eq");
  EXPECT_EQ(ovi.ovi_functions[4].fun_symb.id_name.view(), "show");
  const ClassInstance& instance = ovi.ovi_common.com_instance_defs.at(0);
  ASSERT_EQ(instance.ins_members.size(), 2u);
  EXPECT_EQ(instance.ins_members[0].ds_index, 3);
  EXPECT_EQ(instance.ins_members[1].ds_index, 4);
  const GenericCaseDef& gc = ovi.ovi_common.com_gencase_defs.at(0);
  EXPECT_EQ(std::get<GCB_FunIndex>(gc.gc_body).index, 5);
  // The generic has its cell; the module needs StdGeneric and imports it.
  EXPECT_TRUE(cache_->oc_heaps.hp_generic_heap.owns(ovi.ovi_common.com_generic_defs.at(0).gen_ptr));
  EXPECT_TRUE(in_number_set(number_of(r.tree->fe_ovd_modules, "StdGeneric"), ovi.ovi_used_modules));
  EXPECT_TRUE(in_number_set(1, ovi.ovi_used_modules));
}

TEST_F(ModuleCheck, WhatOnlyTheDefinitionModuleGivesIsCopied) {
  write("A.ovd",
        "definition module A\n\n:: Tree a = Leaf | Node (Tree a) a (Tree a)\n:: Point = { x :: Int, y :: Int }\n"
        "class Size c where\n    size :: c -> Int\n    empty :: c\n\ndepth :: (Tree a) -> Int\n");
  write("A.ovi", "implementation module A\n\n:: Own = Own\n\ndepth :: (Tree a) -> Int\ndepth t = 0\n");
  FrontEndResult r = check("A");
  ASSERT_TRUE(r.tree.has_value()) << errors_.contents();
  const CommonDefs& c = r.tree->fe_ovi_module.ovi_common;
  const std::vector<OvdModule> kept = ovd_modules_for_cache(r);
  const OvdModule& own = kept.at(static_cast<size_t>(r.main_module_index));
  const CommonDefs& d = own.ovd_common;
  // Renumbered in the order of the definition module: the copied types at
  // its indexes, the dictionary of the copied class at the place the
  // definition module gave it, then the module's own type.
  ASSERT_EQ(c.com_type_defs.size(), 4u);
  EXPECT_EQ(c.com_type_defs[0].td_name.id_name.view(), "Tree");
  EXPECT_EQ(c.com_type_defs[1].td_name.id_name.view(), "Point");
  EXPECT_EQ(c.com_type_defs[2].td_name.id_name.view(), "Size");
  EXPECT_EQ(c.com_type_defs[3].td_name.id_name.view(), "Own");
  ASSERT_EQ(c.com_class_defs.size(), 1u);
  ASSERT_EQ(d.com_class_defs.size(), 1u);
  EXPECT_EQ(c.com_class_defs[0].class_dictionary.ds_index, 2);
  EXPECT_EQ(d.com_class_defs[0].class_dictionary.ds_index, 2);
  EXPECT_EQ(c.com_type_defs[2].td_number(), 2);
  // The dictionary's constructor and fields stand where the definition
  // module has its dictionary's, after its own constructors and fields.
  const auto* dictionary = std::get_if<RecordType>(&c.com_type_defs[2].td_rhs);
  const auto* declared = std::get_if<RecordType>(&d.com_type_defs.at(2).td_rhs);
  ASSERT_TRUE(dictionary != nullptr && declared != nullptr);
  EXPECT_EQ(dictionary->rt_constructor.ds_index, 3);
  EXPECT_EQ(declared->rt_constructor.ds_index, 3);
  ASSERT_EQ(dictionary->rt_fields.size(), 2u);
  ASSERT_EQ(declared->rt_fields.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(dictionary->rt_fields[k].fs_index, static_cast<int32_t>(2 + k));
    EXPECT_EQ(declared->rt_fields[k].fs_index, static_cast<int32_t>(2 + k));
  }
  // The constructors stand at the definition module's indexes too, the
  // dictionary's after them, then Own.
  ASSERT_EQ(c.com_cons_defs.size(), 5u);
  const auto& tree = std::get<AlgType>(c.com_type_defs[0].td_rhs);
  ASSERT_EQ(tree.constructors.size(), 2u);
  for (const DefinedSymbol& ds : tree.constructors)
    EXPECT_TRUE(c.com_cons_defs.at(static_cast<size_t>(ds.ds_index)).cons_symb.id_info.sameCell(ds.ds_ident.id_info));
  EXPECT_TRUE(c.com_cons_defs[3].cons_symb.id_info.sameCell(dictionary->rt_constructor.ds_ident.id_info));
  EXPECT_EQ(c.com_cons_defs[3].cons_symb.id_name.view(), "Size");
  EXPECT_EQ(c.com_cons_defs[4].cons_symb.id_name.view(), "Own");
  const auto& point = std::get<RecordType>(c.com_type_defs[1].td_rhs);
  EXPECT_TRUE(c.com_cons_defs.at(static_cast<size_t>(point.rt_constructor.ds_index))
                  .cons_symb.id_info.sameCell(point.rt_constructor.ds_ident.id_info));
  // Point's fields, then the dictionary's, one per member.
  ASSERT_EQ(c.com_selector_defs.size(), 4u);
  ASSERT_EQ(point.rt_fields.size(), 2u);
  for (const FieldSymbol& f : point.rt_fields)
    EXPECT_TRUE(c.com_selector_defs.at(static_cast<size_t>(f.fs_index)).sd_field.id_info.sameCell(f.fs_name.id_info));
  for (const FieldSymbol& f : dictionary->rt_fields) {
    const SelectorDef& sd = c.com_selector_defs.at(static_cast<size_t>(f.fs_index));
    EXPECT_TRUE(sd.sd_symb.id_info.sameCell(f.fs_name.id_info));
    EXPECT_EQ(sd.sd_type_index, 2);
  }
  // Named as the definition module's, field by field.
  ASSERT_EQ(d.com_selector_defs.size(), 4u);
  for (size_t k = 2; k < 4; ++k)
    EXPECT_EQ(c.com_selector_defs[k].sd_symb.id_name.view(), d.com_selector_defs[k].sd_symb.id_name.view()) << k;
  EXPECT_NE(c.com_selector_defs[2].sd_symb.id_name.view(), c.com_selector_defs[3].sd_symb.id_name.view());
  ASSERT_EQ(c.com_member_defs.size(), 2u);
  for (const DefinedSymbol& ds : c.com_class_defs[0].class_members)
    EXPECT_TRUE(c.com_member_defs.at(static_cast<size_t>(ds.ds_index)).me_symb.id_info.sameCell(ds.ds_ident.id_info));

  const CopiedDefinitions& copied = r.tree->fe_ovi_module.ovi_copied_definitions;
  EXPECT_EQ(copied.copied_type_defs, (std::vector<bool>{true, true}));
  EXPECT_EQ(copied.copied_class_defs, (std::vector<bool>{true}));
  EXPECT_TRUE(copied.copied_generic_defs.empty());
  ASSERT_TRUE(own.ovd_conversions.has_value());
  // After the renumbering every definition the definition module declares
  // is paired with the one at its own index.
  EXPECT_EQ((*own.ovd_conversions)[0], (std::vector<int32_t>{0, 1}));
  EXPECT_EQ((*own.ovd_conversions)[8], (std::vector<int32_t>{0}));
}

// See Note [Renumbering the implementation module].
TEST_F(ModuleCheck, AnImplementationModuleIsRenumberedInTheOrderOfItsDefinitionModule) {
  write("A.ovd",
        "definition module A\n\nimport StdGeneric\n\nclass C a where\n    c :: a -> Int\n    d :: a -> Int\n\n"
        "instance C Int\n\ngeneric g a :: a -> Int\n\nderive g Int\n\n"
        "f :: a -> a | C a special a = Int\n\nh :: Int -> Int\n");
  write("A.ovi",
        "implementation module A\n\nimport StdGeneric\n\nclass C a where\n    c :: a -> Int\n    d :: a -> Int\n\n"
        "helper :: Int -> Int\nhelper x = x\n\ngeneric g a :: a -> Int\n\ng{|Int|} x = 1\n\n"
        "h :: Int -> Int\nh x = helper x\n\ninstance C Int where\n    d x = 2\n    c x = 1\n\n"
        "f :: a -> a | C a\nf x = x\n");
  FrontEndResult r = check("A");
  ASSERT_TRUE(r.tree.has_value()) << errors_.contents();
  const OviModule& ovi = r.tree->fe_ovi_module;
  const std::vector<OvdModule> kept = ovd_modules_for_cache(r);
  const OvdModule& own = kept.at(static_cast<size_t>(r.main_module_index));
  auto name = [&](int32_t i) { return std::string(ovi.ovi_functions.at(static_cast<size_t>(i)).fun_symb.id_name.view()); };
  // The definition module's numbers: f, h, the instance's members in the
  // order of the class, f's specialised function, the generic case's
  // function; the module's own helper above them.
  ASSERT_EQ(own.ovd_functions.size(), 6u);
  ASSERT_EQ(ovi.ovi_functions.size(), 7u);
  EXPECT_EQ(name(0), "f");
  EXPECT_EQ(name(1), "h");
  EXPECT_EQ(name(2), "c");
  EXPECT_EQ(name(3), "d");
  // The placeholder of the specialised function, made once bodies are
  // checked.
  EXPECT_EQ(own.ovd_specials.ir_from, 4);
  EXPECT_EQ(own.ovd_specials.ir_to, 5);
  EXPECT_EQ(name(4), "");
  EXPECT_EQ(name(5), "g_Int");
  EXPECT_EQ(name(6), "helper");
  // The ranges are the runs of the new numbers.
  ASSERT_EQ(ovi.ovi_global_function_ranges.size(), 2u);
  EXPECT_EQ(ovi.ovi_global_function_ranges[0].ir_from, 0);
  EXPECT_EQ(ovi.ovi_global_function_ranges[0].ir_to, 2);
  EXPECT_EQ(ovi.ovi_global_function_ranges[1].ir_from, 6);
  EXPECT_EQ(ovi.ovi_global_function_ranges[1].ir_to, 7);
  ASSERT_EQ(ovi.ovi_instance_function_ranges.size(), 1u);
  EXPECT_EQ(ovi.ovi_instance_function_ranges[0].ir_from, 2);
  EXPECT_EQ(ovi.ovi_instance_function_ranges[0].ir_to, 4);
  ASSERT_EQ(ovi.ovi_gencase_function_ranges.size(), 1u);
  EXPECT_EQ(ovi.ovi_gencase_function_ranges[0].ir_from, 5);
  EXPECT_EQ(ovi.ovi_gencase_function_ranges[0].ir_to, 6);
  // The instance's members and the generic case name their functions by
  // the new numbers.
  ASSERT_EQ(ovi.ovi_common.com_instance_defs.size(), 1u);
  for (const DefinedSymbol& m : ovi.ovi_common.com_instance_defs[0].ins_members)
    EXPECT_EQ(name(m.ds_index), m.ds_ident.id_name.view());
  ASSERT_EQ(ovi.ovi_common.com_gencase_defs.size(), 1u);
  EXPECT_EQ(std::get<GCB_FunIndex>(ovi.ovi_common.com_gencase_defs[0].gc_body).index, 5);
  ASSERT_TRUE(own.ovd_conversions.has_value());
  EXPECT_EQ((*own.ovd_conversions)[8], (std::vector<int32_t>{0, 1}));
}

// Macros that definition modules export: every such macro leaves the check
// with a checked or transformed body, and is unfolded into its callers.
TEST_F(ModuleCheck, MacrosOfDefinitionModulesAreCheckedForTheirCallers) {
  const std::string a_macros =
      ":: T = L | N T\n\nTwice x :== N (N x)\nFour x :== Twice (Twice x)\nLocal x :== f x\nwhere\n    f y = N y\n\n"
      "g :: T -> T\n";
  write("A.ovd", "definition module A\n\n" + a_macros);
  write("A.ovi", "implementation module A\n\n" + a_macros + "g x = Four (Local x)\n");
  write("B.ovd", "definition module B\n\nimport A\n\nEight x :== Four (Four x)\n");
  write("B.ovi", "implementation module B\n\nimport A\n\nEight x :== Four (Four x)\n");
  write("M.ovi", "module M\n\nimport A, B\n\nStart = Eight (Local (g L))\n");
  for (const char* module : {"A", "M"}) {
    FrontEndResult r = check(module);
    ASSERT_TRUE(r.tree.has_value()) << module << ": " << errors_.contents();
    EXPECT_EQ(errors_.contents(), "");
    const std::vector<OvdModule>& modules = r.tree->fe_ovd_modules;
    const int32_t a = number_of(modules, "A");
    ASSERT_LT(static_cast<size_t>(a), r.check_array.size());
    ASSERT_EQ(r.check_array[static_cast<size_t>(a)].size(), 4u) << module;  // three macros and f
    for (const FunDef& macro : r.check_array[static_cast<size_t>(a)])
      EXPECT_TRUE(std::holds_alternative<CheckedBody>(macro.fun_body) ||
                  std::holds_alternative<TransformedBody>(macro.fun_body))
          << module << " " << macro.fun_symb.id_name.view() << " " << constructorName(macro.fun_body);
    // The caller leaves the check transformed, with the macros of both
    // definition modules unfolded into its body: no call of a macro is left.
    const OviModule& ovi = r.tree->fe_ovi_module;
    const std::string_view caller = std::string_view(module) == "A" ? "g" : "Start";
    const FunDef* f = nullptr;
    for (const FunDef& d : ovi.ovi_functions)
      if (d.fun_symb.id_name.view() == caller) f = &d;
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(std::holds_alternative<TransformedBody>(f->fun_body)) << module << " " << constructorName(f->fun_body);
    for (const FunctionCall& call : f->fun_info.fi_calls)
      EXPECT_FALSE(std::holds_alternative<MacroCall>(call)) << module;
  }
}

TEST_F(ModuleCheck, ClassDictionariesFollowTheTypesOfTheirModule) {
  write("A.ovd",
        "definition module A\n\n:: T = T\n:: U = U\nclass C a where\n    c :: a -> Int\n"
        "class D a where\n    d :: a -> Int\n");
  write("M.ovi", "module M\n\nimport A\n\nStart = 1\n");
  FrontEndResult r = check("M");
  ASSERT_TRUE(r.tree.has_value()) << errors_.contents();
  const std::vector<OvdModule> kept = ovd_modules_for_cache(r);
  const std::vector<ClassDef>& classes = kept.at(static_cast<size_t>(number_of(kept, "A"))).ovd_common.com_class_defs;
  ASSERT_EQ(classes.size(), 2u);
  EXPECT_EQ(classes[0].class_dictionary.ds_index, 2);
  EXPECT_EQ(classes[1].class_dictionary.ds_index, 3);
  std::vector<ClassDef> none;
  number_class_dictionaries(0, 5, none);
  EXPECT_TRUE(none.empty());
}

struct DictionaryRoomCase {
  const char* name;
  const char* module;
  const char* dictionaries;  // the names of the types behind the module's own
  bool fields_in_place;      // whether the list of fields had room for them
};

// See Note [Room for the class dictionaries] in parser/postparse.cpp: the
// dictionaries go behind the module's own types, constructors and fields,
// into the room collection made the lists with; classes of more contexts
// than there are classes move the list of fields, and get theirs all the
// same.
const DictionaryRoomCase kDictionaryRoomCases[] = {
    {"IntoTheRoomOfTheLists",
     "module M\n\n:: T = T\n:: R = { f :: Int, g :: Int }\n\nclass C a where\n    c :: a -> Int\n\n"
     "class D a | C a where\n    d :: a -> Int\n\nStart = 1\n",
     "C D", true},
    {"FieldsPastTheirRoom",
     "module M\n\n:: R = { f :: Int }\n\nclass C a where\n    c :: a -> Int\n\nclass D a where\n    d :: a -> Int\n\n"
     "class E a | C a & D a where\n    e :: a -> Int\n\n"
     "class F a | C a & D a & E a where\n    h :: a -> Int\n\nStart = 1\n",
     "C D E F", false},
};

class DictionaryRoom : public ModuleCheck, public ::testing::WithParamInterface<DictionaryRoomCase> {};

TEST_P(DictionaryRoom, TheDictionariesFollowTheModulesOwnDefinitions) {
  write("M.ovi", GetParam().module);
  const void* types = nullptr;
  const void* conses = nullptr;
  const void* fields = nullptr;
  size_t own_types = 0;
  size_t own_conses = 0;
  size_t own_fields = 0;
  on_scanned_ = [&](const ScanModuleResult& scanned) {
    const auto& defs = scanned.main_module.mod_defs;
    types = defs.def_types.data();
    conses = defs.def_constructors.data();
    fields = defs.def_selectors.data();
    own_types = defs.def_types.size();
    own_conses = defs.def_constructors.size();
    own_fields = defs.def_selectors.size();
  };
  Arena module_arena;
  Arena cache_arena;
  std::optional<CheckModuleResult> result = read_and_check(module_arena, cache_arena, nullptr, nullptr);
  ASSERT_TRUE(result.has_value());
  const CommonDefs& common = result->ovi_module.ovi_common;
  std::string dictionaries;
  for (size_t i = own_types; i < common.com_type_defs.size(); ++i)
    dictionaries += (dictionaries.empty() ? "" : " ") + common.com_type_defs[i].td_name.id_name.str();
  EXPECT_EQ(dictionaries, GetParam().dictionaries);
  // A constructor per dictionary, a field per member and context.
  size_t dictionary_fields = 0;
  for (const ClassDef& c : common.com_class_defs) dictionary_fields += c.class_members.size() + c.class_list.size();
  EXPECT_EQ(common.com_cons_defs.size(), own_conses + common.com_class_defs.size());
  EXPECT_EQ(common.com_selector_defs.size(), own_fields + dictionary_fields);
  EXPECT_EQ(common.com_type_defs.data(), types);
  EXPECT_EQ(common.com_cons_defs.data(), conses);
  EXPECT_EQ(common.com_selector_defs.data() == fields, GetParam().fields_in_place);
}

INSTANTIATE_TEST_SUITE_P(ModuleCheck, DictionaryRoom, ::testing::ValuesIn(kDictionaryRoomCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The cache between commands

TEST_F(ModuleCheck, CachedDefinitionModulesAreNotReadOrCheckedAgain) {
  write("A.ovd", "definition module A\n\nimport StdMisc\n\nf :: Int -> Int\n");
  write("M.ovi", "module M\n\nimport A, StdBool, StdMisc\n\nStart = 1\n");
  // The program start's table, apart from the fixture's.
  PredefinedIdents idents;
  DeferredOvdCache deferred([&] {
    SymbolHeap heap;
    init_identifiers(idents, heap);
    return heap;
  }());
  const std::vector<std::string> command = {"-P", dir_ + ";" + std::string(OVC_LIB_DIR), "-RE", dir_ + "/e.txt", "M"};
  ASSERT_TRUE(compile(command, deferred, idents));
  OvdCache& cache = deferred.get(idents);
  const size_t modules = cache.oc_ovd_modules.size();
  EXPECT_EQ(modules, 5u);
  EXPECT_EQ(cache.oc_check_array.size(), modules);
  const PredefinedSymbols registered = cache.oc_predef_symbols;
  EXPECT_EQ(registered[PD_abort].pds_module, number_of(cache.oc_ovd_modules, "StdMisc"));

  ASSERT_TRUE(compile(command, deferred, idents));
  const size_t arena = cache.oc_arena.bytesUsed();
  const size_t cells = cache.oc_hash_table.hte_symbol_heap.cellCount();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(compile(command, deferred, idents));
  // Nothing is read again, and the symbol table, the modules and the
  // predefined symbols stay as they were.
  EXPECT_EQ(cache.oc_arena.bytesUsed(), arena);
  EXPECT_EQ(cache.oc_hash_table.hte_symbol_heap.cellCount(), cells);
  EXPECT_EQ(cache.oc_ovd_modules.size(), modules);
  EXPECT_EQ(cache.oc_predef_symbols, registered);
  EXPECT_EQ(test::read_file(dir_ + "/e.txt"), "");
}

// The phases take the cached modules' definitions over while they run, and
// a command that does not import a cached module does not use it: the module
// comes back into the cache whole, and a later command that imports it
// compiles to the same bytes as before. (The first command that compiles T
// adds T's own entry to the cache, which the compiled M counts.)
TEST_F(ModuleCheck, ACommandThatDoesNotImportACachedModuleGivesItBackWhole) {
  write("A.ovd",
        "definition module A\n\n:: T a = L | N (T a) a (T a)\n:: R = { rx :: Int, ry :: Int }\n"
        "class C a where\n    c :: a -> Int\ninstance C R\nf :: (T a) -> Int\n");
  write("A.ovi",
        "implementation module A\n\n:: T a = L | N (T a) a (T a)\n:: R = { rx :: Int, ry :: Int }\n"
        "class C a where\n    c :: a -> Int\ninstance C R where\n    c r = r.rx\nf :: (T a) -> Int\nf t = 0\n");
  write("M.ovi", "module M\n\nimport A\n\nStart = f (N L (c {rx = 1, ry = 2}) L)\n");
  write("T.ovi", "module T\n\nStart = 1\n");
  PredefinedIdents idents;
  DeferredOvdCache deferred([&] {
    SymbolHeap heap;
    init_identifiers(idents, heap);
    return heap;
  }());
  const std::string path = dir_ + ";" + std::string(OVC_LIB_DIR);
  auto command = [&](const char* module) {
    return std::vector<std::string>{"-P", path, "-RE", dir_ + "/e.txt", dir_ + "/" + module};
  };
  for (const char* module : {"M", "T", "M"})
    ASSERT_TRUE(compile(command(module), deferred, idents)) << module << ": " << test::read_file(dir_ + "/e.txt");
  const std::string first = test::read_file(dir_ + "/M.ovb");
  ASSERT_FALSE(first.empty());
  OvdCache& cache = deferred.get(idents);
  auto definitions_of_a = [&] {
    const OvdModule& a = cache.oc_ovd_modules.at(static_cast<size_t>(number_of(cache.oc_ovd_modules, "A")));
    const CommonDefs& d = a.ovd_common;
    return std::vector<size_t>{d.com_type_defs.size(),  d.com_cons_defs.size(),     d.com_selector_defs.size(),
                               d.com_class_defs.size(), d.com_member_defs.size(),   d.com_instance_defs.size(),
                               a.ovd_functions.size()};
  };
  const std::vector<size_t> counts = definitions_of_a();
  EXPECT_EQ(counts, (std::vector<size_t>{3, 4, 3, 1, 1, 1, 2}));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(compile(command("T"), deferred, idents)) << test::read_file(dir_ + "/e.txt");
    EXPECT_EQ(definitions_of_a(), counts);
  }
  ASSERT_TRUE(compile(command("M"), deferred, idents)) << test::read_file(dir_ + "/e.txt");
  EXPECT_EQ(test::read_file(dir_ + "/M.ovb"), first);
  EXPECT_EQ(definitions_of_a(), counts);
  EXPECT_EQ(test::read_file(dir_ + "/e.txt"), "");
}

TEST_F(ModuleCheck, AFailedCheckLeavesTheCacheClean) {
  write("A.ovd", "definition module A\n\nimport A\n");
  write("B.ovd", "definition module B\n\ng :: Int\n");
  write("M.ovi", "module M\n\nimport A\n\nStart = 1\n");
  write("N.ovi", "module N\n\nimport B\n\nStart = 1\n");
  // The program start's table, apart from the fixture's.
  PredefinedIdents idents;
  DeferredOvdCache deferred([&] {
    SymbolHeap heap;
    init_identifiers(idents, heap);
    return heap;
  }());
  const std::string path = dir_ + ";" + std::string(OVC_LIB_DIR);
  EXPECT_FALSE(compile({"-P", path, "-RE", dir_ + "/e.txt", "M"}, deferred, idents));
  EXPECT_EQ(test::read_file(dir_ + "/e.txt"),
            "Error [A.ovd,3,import]:a ovd module cannot import from itself\n");
  OvdCache& cache = deferred.get(idents);
  EXPECT_TRUE(cache.oc_ovd_modules.empty());
  // The next command starts from an empty cache and a clean symbol table:
  // no module name is still bound.
  EXPECT_TRUE(compile({"-P", path, "-RE", dir_ + "/e.txt", "N"}, deferred, idents));
  EXPECT_EQ(test::read_file(dir_ + "/e.txt"), "");
  EXPECT_EQ(cache.oc_predef_symbols[PD_PredefinedModule], (PredefinedSymbol{0, 1}));
  for (const OvdModule& m : cache.oc_ovd_modules)
    EXPECT_TRUE(std::holds_alternative<STE_Empty>(cache.oc_hash_table.hte_symbol_heap.readPtr(m.ovd_name.id_info).ste_kind))
        << m.ovd_name.id_name.view();
}

TEST_F(ModuleCheck, ALateFailureKeepsTheCheckedModulesWithTheirMacros) {
  write("A.ovd", "definition module A\n\n:: P a = P a a\n\ntwice x :== P x x\n");
  // The program's own generic needs StdGeneric, which is found only after
  // the definition modules are checked.
  write("M.ovi", "module M\n\nimport A\n\ngeneric g a :: a -> Int\n\nStart = 1\n");
  write("N.ovi", "module N\n\nimport A\n\nStart = 1\n");
  PredefinedIdents idents;
  DeferredOvdCache deferred([&] {
    SymbolHeap heap;
    init_identifiers(idents, heap);
    return heap;
  }());
  const std::string path = dir_ + ";" + std::string(OVC_LIB_DIR);
  EXPECT_FALSE(compile({"-P", path, "-RE", dir_ + "/e.txt", "M"}, deferred, idents));
  EXPECT_EQ(test::read_file(dir_ + "/e.txt"), "Error [M.ovi,1,M]: StdGeneric not imported\n");
  OvdCache& cache = deferred.get(idents);
  ASSERT_EQ(cache.oc_ovd_modules.size(), 3u);
  ASSERT_EQ(cache.oc_check_array.size(), 3u);
  const int32_t a = number_of(cache.oc_ovd_modules, "A");
  ASSERT_EQ(cache.oc_check_array[static_cast<size_t>(a)].size(), 1u);
  EXPECT_EQ(cache.oc_check_array[static_cast<size_t>(a)][0].fun_symb.id_name.view(), "twice");
  // A is not read again for the next module.
  const size_t arena = cache.oc_arena.bytesUsed();
  EXPECT_TRUE(compile({"-P", path, "-RE", dir_ + "/e.txt", "N"}, deferred, idents));
  EXPECT_EQ(cache.oc_arena.bytesUsed(), arena);
  EXPECT_EQ(cache.oc_check_array.size(), cache.oc_ovd_modules.size());
}

// Every node of a checked body, each handed to visit before its parts:
// the arguments of applications, the bindings and body of lets, the
// expression, alternatives and default of cases.
template <class Visit>
void for_each_checked_node(const Expression* e, Visit&& visit) {
  if (e == nullptr) return;
  visit(e);
  const auto walk = [&](const Expression* part) { for_each_checked_node(part, visit); };
  if (const auto* a = std::get_if<App>(e))
    for (const Expression* arg : a->app_args) walk(arg);
  if (const auto* l = std::get_if<Let>(e)) {
    for (const LetBind& b : l->let_strict_binds) walk(b.lb_src);
    for (const LetBind& b : l->let_lazy_binds) walk(b.lb_src);
    walk(l->let_expr);
  }
  if (const Case* k = get_boxed_if<CaseExpr>(e)) {
    walk(k->case_expr);
    if (const auto* b = std::get_if<BasicPatterns>(&k->case_guards))
      for (const BasicPattern& p : b->patterns) walk(p.bp_expr);
    if (const auto* a = std::get_if<AlgebraicPatterns>(&k->case_guards))
      for (const AlgebraicPattern& p : a->patterns) walk(p.ap_expr);
    if (k->case_default) walk(*k->case_default);
  }
}

// What a test reads of a body: the names of its cases, the types of its
// String patterns and its literals.
struct BodyParts {
  std::vector<const char*> case_names;
  std::vector<const Type*> string_types;
  std::vector<const Expression*> literals;

  void walk(const Expression* body) {
    for_each_checked_node(body, [&](const Expression* e) {
      if (std::holds_alternative<BasicExpr>(*e)) literals.push_back(e);
      if (const Case* k = get_boxed_if<CaseExpr>(e)) {
        if (k->case_ident) case_names.push_back(k->case_ident->id_name.view().data());
        if (const auto* b = std::get_if<BasicPatterns>(&k->case_guards))
          if (const auto* t = std::get_if<BT_String>(&b->type)) string_types.push_back(t->type);
      }
    });
  }
};

// The bodies of the module's functions checked in an arena of their own,
// which the driver drops before the back end: what a rebuilt node holds by
// value lies outside it, in the module's arena, which stays. Here that is
// the name of the case the variable s splits, which would name the
// function case conversion lifts it into, the String type of the literal
// patterns, and the one node of the small literal 1, shared by f and g.
TEST_F(ModuleCheck, WhatOutlivesTheCheckedBodiesLiesInTheModulesArena) {
  write("M.ovi",
        "module M\n\nf x = case x of\n  \"ab\" -> 1\n  s -> 2\n  \"cd\" -> 3\n\ng = 1\n\nStart = (f \"x\", g)\n");
  Arena module_arena;
  ArenaParts bodies;
  Arena cache_arena;
  std::optional<CheckModuleResult> result = read_and_check(module_arena, cache_arena, nullptr, &bodies);
  ASSERT_TRUE(result.has_value());
  const CheckModuleResult& checked = *result;
  const auto body_of = [&](std::string_view f) -> const Expression* {
    for (const FunDef& d : checked.ovi_module.ovi_functions)
      if (d.fun_symb.id_name.view() == f)
        if (const auto* b = std::get_if<TransformedBody>(&d.fun_body)) return b->tb_rhs;
    ADD_FAILURE() << f << " has no transformed body";
    return nullptr;
  };
  const Expression* g = body_of("g");
  ASSERT_NE(g, nullptr);
  BodyParts f;
  f.walk(body_of("f"));
  ASSERT_FALSE(f.case_names.empty());
  for (const char* name : f.case_names) EXPECT_FALSE(bodies.owns(name));
  ASSERT_FALSE(f.string_types.empty());
  for (const Type* t : f.string_types) {
    EXPECT_TRUE(module_arena.owns(t));
    EXPECT_FALSE(bodies.owns(t));
  }
  // The literal 1 of f's first alternative is g's whole body.
  EXPECT_NE(std::find(f.literals.begin(), f.literals.end(), g), f.literals.end());
  EXPECT_TRUE(module_arena.owns(g));
}


// Every node of a checked body, and the texts of its denotations, for the
// parsed bodies' arena to be asked about.
struct CheckedParts {
  std::vector<const void*> parts;
  void walk(const Expression* body) {
    for_each_checked_node(body, [&](const Expression* e) {
      parts.push_back(e);
      if (const auto* b = std::get_if<BasicExpr>(e)) {
        const BasicValue& v = b->value;
        if (const auto* i = std::get_if<BVI>(&v)) parts.push_back(i->text.data());
        if (const auto* c = std::get_if<BVC>(&v)) parts.push_back(c->text.data());
        if (const auto* r = std::get_if<BVR>(&v)) parts.push_back(r->text.data());
        if (const auto* s = std::get_if<BVS>(&v)) parts.push_back(s->text.data());
      }
      if (const auto* a = std::get_if<App>(e))
        if (a->app_args.size() > 0) parts.push_back(&a->app_args[0]);
      if (const Case* k = get_boxed_if<CaseExpr>(e)) parts.push_back(k);
    });
  }
};

// The main module's parsed bodies read into an arena of their own, which the
// driver drops once the module is checked: nothing of the checked module
// lies in it. Here that is every node of the checked bodies, the texts of
// the denotations (a large integer, a string, a character, a real), the
// positions of the functions, the lambda's among them, and the written type
// of a local function.
TEST_F(ModuleCheck, WhatOutlivesTheParsedBodiesLiesInTheModulesArena) {
  write("M.ovi",
        "module M\n\nf x = h x\nwhere\n  h :: Int -> Int\n  h y = (\\z -> z) y\n\n"
        "g = (\"ab\", 123456789012345678901234567890, 'c', 1.5, [1, 2, 3])\n\n"
        "k x = case x of\n  \"ab\" -> 1\n  s -> 2\n\nStart = (f 1, g, k \"x\")\n");
  Arena module_arena;
  Arena parsed;
  Arena cache_arena;
  std::optional<CheckModuleResult> result = read_and_check(module_arena, cache_arena, &parsed, nullptr);
  ASSERT_TRUE(result.has_value());
  const CheckModuleResult& checked = *result;
  ASSERT_GT(parsed.bytesUsed(), 0u);
  CheckedParts body;
  std::vector<const void*> lasting;
  size_t functions_with_origin = 0;
  for (const FunDef& d : checked.ovi_module.ovi_functions) {
    lasting.push_back(d.fun_symb.id_name.data());
    if (const PositionOrigin* origin = d.fun_pos.origin()) {
      ++functions_with_origin;
      lasting.push_back(origin);
      lasting.push_back(origin->po_file_name.data());
      lasting.push_back(origin->po_fun_name.data());
    }
    if (const auto* b = std::get_if<TransformedBody>(&d.fun_body)) body.walk(b->tb_rhs);
    if (d.fun_type.has_value()) {
      for (const AType& a : d.fun_type->st_args) lasting.push_back(a.at_type);
      lasting.push_back(d.fun_type->st_result.at_type);
    }
  }
  // f, h, the lambda, g, k and Start.
  EXPECT_GE(functions_with_origin, 6u);
  EXPECT_GT(body.parts.size(), 20u);
  for (const void* p : body.parts) EXPECT_FALSE(parsed.owns(p));
  for (const void* p : lasting) EXPECT_FALSE(parsed.owns(p));
}

// Every place of a body that an arena may hold: its nodes, the boxes of its
// cases and the lists of its arguments, bindings, alternatives, pattern
// variables and record fields.
// Every function's transformed body as it prints, empty for the others.
std::vector<std::string> printed_bodies(const std::vector<FunDef>& functions) {
  std::vector<std::string> out;
  for (const FunDef& d : functions) {
    File f = File::memory();
    if (const auto* b = std::get_if<TransformedBody>(&d.fun_body)) f << b->tb_rhs;
    out.push_back(f.contents());
  }
  return out;
}

struct BodyPlaces {
  std::vector<const void*> places;
  size_t nodes = 0;
  void list(const void* first) {
    if (first != nullptr) places.push_back(first);
  }
  void walk(const Expression* e) {
    if (e == nullptr) return;
    ++nodes;
    places.push_back(e);
    if (const auto* a = std::get_if<App>(e)) {
      list(a->app_args.begin());
      for (const Expression* arg : a->app_args) walk(arg);
    }
    if (const auto* l = std::get_if<Let>(e)) {
      list(l->let_strict_binds.begin());
      list(l->let_lazy_binds.begin());
      for (const LetBind& b : l->let_strict_binds) walk(b.lb_src);
      for (const LetBind& b : l->let_lazy_binds) walk(b.lb_src);
      walk(l->let_expr);
    }
    if (const Case* k = get_boxed_if<CaseExpr>(e)) {
      places.push_back(k);
      walk(k->case_expr);
      if (const auto* b = std::get_if<BasicPatterns>(&k->case_guards)) {
        list(b->patterns.begin());
        for (const BasicPattern& p : b->patterns) walk(p.bp_expr);
      }
      if (const auto* a = std::get_if<AlgebraicPatterns>(&k->case_guards)) {
        list(a->patterns.begin());
        for (const AlgebraicPattern& p : a->patterns) {
          list(p.ap_vars.begin());
          walk(p.ap_expr);
        }
      }
      if (k->case_default) walk(*k->case_default);
    }
    if (const auto* s = std::get_if<ExprSelection>(e)) walk(s->expr);
    if (const auto* u = std::get_if<RecordUpdate>(e)) {
      walk(u->expr);
      list(u->fields.begin());
      for (const FieldUpdate& f : u->fields) walk(f.bind_src);
    }
  }
};

// The bodies the macro grouping leaves are copied out of the arena they
// were checked in, which then goes: nothing of a copied body lies in it,
// every body prints as it did, and a body that held nothing of it (g's
// literal, the shared node of the module's arena) is not copied. The
// grouping's record of counted bodies vouches for each copy as it did for
// the body copied, and no longer for the body the arena held.
TEST_F(ModuleCheck, BodiesCopiedOutOfTheirCheckedArenaHoldNothingOfItAndReadTheSame) {
  write("M.ovi",
        "module M\n\n:: R = { a :: Int, b :: Int }\n\n"
        "f [x:xs] y = let z = (x, y) in [z : f xs y]\nf [] y = []\n\n"
        "h r = { r & a = r.b }\n\n"
        "k x = case x of\n  [] -> \"none\"\n  [y:_] -> (\\v -> v) \"some\"\n\n"
        "g = 1\n\nStart = (f [1, 2, 3] g, h { a = 1, b = 2 }, k [4], g)\n");
  Arena module_arena;
  ArenaParts bodies;
  Arena cache_arena;
  CountedBodies counted;
  std::optional<CheckModuleResult> result = read_and_check(module_arena, cache_arena, nullptr, &bodies, &counted);
  ASSERT_TRUE(result.has_value());
  std::vector<FunDef>& functions = result->ovi_module.ovi_functions;
  const auto vouched = [&](std::span<const Expression* const> rhs) {
    std::vector<int32_t> out;
    for (size_t f = 0; f < functions.size(); ++f)
      if (const auto* b = std::get_if<TransformedBody>(&functions[f].fun_body))
        out.push_back(counted.vouched_locals(f, b->tb_args, rhs[f]));
    return out;
  };
  const auto rhs_now = [&] {
    std::vector<const Expression*> out;
    for (const FunDef& d : functions) {
      const auto* b = std::get_if<TransformedBody>(&d.fun_body);
      out.push_back(b != nullptr ? b->tb_rhs : nullptr);
    }
    return out;
  };
  const std::vector<const Expression*> checked_rhs = rhs_now();
  const std::vector<int32_t> vouched_before = vouched(checked_rhs);
  ASSERT_GT(std::count_if(vouched_before.begin(), vouched_before.end(), [](int32_t v) { return v >= 0; }), 1);
  const auto body_of = [&](std::string_view name) -> const Expression* {
    for (const FunDef& d : functions)
      if (d.fun_symb.id_name.view() == name)
        if (const auto* b = std::get_if<TransformedBody>(&d.fun_body)) return b->tb_rhs;
    ADD_FAILURE() << name << " has no transformed body";
    return nullptr;
  };
  BodyPlaces before;
  for (const FunDef& d : functions)
    if (const auto* b = std::get_if<TransformedBody>(&d.fun_body)) before.walk(b->tb_rhs);
  const size_t held = static_cast<size_t>(
      std::count_if(before.places.begin(), before.places.end(), [&](const void* p) { return bodies.owns(p); }));
  ASSERT_GT(held, 10u);
  const std::vector<std::string> text = printed_bodies(functions);
  const Expression* g = body_of("g");
  ASSERT_NE(g, nullptr);
  ASSERT_FALSE(bodies.owns(g));

  Arena copies;
  copy_bodies_out_of(functions, bodies, copies, &counted);
  const std::vector<const Expression*> copied_rhs = rhs_now();
  EXPECT_EQ(vouched(copied_rhs), vouched_before);
  size_t moved = 0;
  for (size_t f = 0; f < functions.size(); ++f) {
    const auto* b = std::get_if<TransformedBody>(&functions[f].fun_body);
    if (b == nullptr || checked_rhs[f] == b->tb_rhs) continue;
    ++moved;
    EXPECT_EQ(counted.vouched_locals(f, b->tb_args, checked_rhs[f]), -1) << functions[f].fun_symb.id_name.view();
  }
  EXPECT_GT(moved, 0u);
  BodyPlaces after;
  for (const FunDef& d : functions)
    if (const auto* b = std::get_if<TransformedBody>(&d.fun_body)) after.walk(b->tb_rhs);
  EXPECT_EQ(after.nodes, before.nodes);
  for (const void* p : after.places) EXPECT_FALSE(bodies.owns(p));
  EXPECT_GT(copies.bytesUsed(), 0u);
  EXPECT_EQ(printed_bodies(functions), text);
  EXPECT_EQ(body_of("g"), g);
}

// The leaves, the lists of pattern variables and the inner nodes of a body.
struct BodyKinds {
  std::vector<const void*> leaves, pattern_vars, inner;
  void walk(const Expression* e) {
    if (e == nullptr) return;
    if (std::holds_alternative<Var>(*e) || std::holds_alternative<BasicExpr>(*e)) {
      leaves.push_back(e);
      return;
    }
    if (const auto* a = std::get_if<App>(e)) {
      inner.push_back(e);
      for (const Expression* arg : a->app_args) walk(arg);
    } else if (const auto* l = std::get_if<Let>(e)) {
      inner.push_back(e);
      for (const LetBind& b : l->let_strict_binds) walk(b.lb_src);
      for (const LetBind& b : l->let_lazy_binds) walk(b.lb_src);
      walk(l->let_expr);
    } else if (const Case* k = get_boxed_if<CaseExpr>(e)) {
      inner.push_back(e);
      walk(k->case_expr);
      if (const auto* b = std::get_if<BasicPatterns>(&k->case_guards))
        for (const BasicPattern& p : b->patterns) walk(p.bp_expr);
      if (const auto* a = std::get_if<AlgebraicPatterns>(&k->case_guards))
        for (const AlgebraicPattern& p : a->patterns) {
          if (!p.ap_vars.empty()) pattern_vars.push_back(p.ap_vars.begin());
          walk(p.ap_expr);
        }
      if (k->case_default) walk(*k->case_default);
    }
  }
};

// With the grouping's nodes in an arena of their own, the grouping's count
// settles every body out of the arena it was checked in as it counts it:
// nothing of a transformed body lies there, so the copy passes over every
// one of them (no body moves, nothing is made) and forgets them, and the
// record of counted bodies vouches for the bodies as the count left them.
TEST_F(ModuleCheck, BodiesTheGroupingSettledHoldNothingOfTheCheckedArenaAndAreNotCopied) {
  write("M.ovi",
        "module M\n\n:: R = { a :: Int, b :: Int }\n\n"
        "f [x:xs] y = let z = (x, y) in [z : f xs y]\nf [] y = []\n\n"
        "h r = { r & a = r.b }\n\n"
        "k x = case x of\n  [] -> \"none\"\n  [y:_] -> (\\v -> v) \"some\"\n\n"
        "s x\n    #! y = (x, x)\n    = [y]\n\n"
        "g = 1\n\nStart = (f [1, 2, 3] g, h { a = 1, b = 2 }, k [4], s g, g)\n");
  Arena module_arena;
  ArenaParts checked(ArenaParts::kPartBytes, true);
  Arena grouping;
  Arena cache_arena;
  CountedBodies counted;
  std::optional<CheckModuleResult> result =
      read_and_check(module_arena, cache_arena, nullptr, &checked, &counted, &grouping);
  ASSERT_TRUE(result.has_value());
  std::vector<FunDef>& functions = result->ovi_module.ovi_functions;
  std::vector<const Expression*> rhs;
  BodyPlaces places;
  size_t vouched = 0;
  for (size_t f = 0; f < functions.size(); ++f) {
    const auto* b = std::get_if<TransformedBody>(&functions[f].fun_body);
    rhs.push_back(b != nullptr ? b->tb_rhs : nullptr);
    if (b == nullptr) continue;
    places.walk(b->tb_rhs);
    EXPECT_TRUE(counted.settled(f, b->tb_rhs)) << functions[f].fun_symb.id_name.view();
    if (counted.vouched_locals(f, b->tb_args, b->tb_rhs) >= 0) ++vouched;
  }
  // f, h, the lambda, k, s, g and Start.
  EXPECT_GE(places.nodes, 40u);
  EXPECT_GE(vouched, 6u);
  for (const void* p : places.places) EXPECT_FALSE(checked.owns(p) || checked.goneOwns(p));
  // Every body it checked was settled, so its part went.
  EXPECT_EQ(checked.parts(), 1u);
  EXPECT_EQ(checked.partsGone(), 1u);
  // The leaves it settles lie where they outlive the bodies, in the module's
  // arena.
  BodyKinds kinds;
  for (const FunDef& d : functions)
    if (const auto* b = std::get_if<TransformedBody>(&d.fun_body)) kinds.walk(b->tb_rhs);
  EXPECT_GT(std::count_if(kinds.leaves.begin(), kinds.leaves.end(), [&](const void* p) { return module_arena.owns(p); }),
            10);
  EXPECT_GT(std::count_if(places.places.begin(), places.places.end(), [&](const void* p) { return grouping.owns(p); }),
            20);

  Arena copies;
  copy_bodies_out_of(functions, checked, copies, &counted);
  EXPECT_EQ(copies.bytesUsed(), 0u);
  size_t still_vouched = 0;
  for (size_t f = 0; f < functions.size(); ++f) {
    const auto* b = std::get_if<TransformedBody>(&functions[f].fun_body);
    ASSERT_EQ(b != nullptr ? b->tb_rhs : nullptr, rhs[f]);
    if (b == nullptr) continue;
    EXPECT_FALSE(counted.settled(f, b->tb_rhs));
    if (counted.vouched_locals(f, b->tb_args, b->tb_rhs) >= 0) ++still_vouched;
  }
  EXPECT_EQ(still_vouched, vouched);
}

// With a part of its own for each function the check meets at the top
// level, the parts go one by one while the grouping settles their bodies,
// and nothing a settled body holds lies in a part that went; each local
// function (the lambda, the comprehension) is counted with the function it
// lies in.
TEST_F(ModuleCheck, CheckedPartsGoWhileTheGroupingSettlesTheirBodies) {
  write("M.ovi",
        "module M\n\n"
        "f [x:xs] y = let z = (x, y) in [z : f xs y]\nf [] y = []\n\n"
        "k x = case x of\n  [] -> \"none\"\n  [y:_] -> (\\v -> v) \"some\"\n\n"
        "l xs = [(x, x) \\\\ x <- xs]\n\n"
        "g = 1\n\nStart = (f [1, 2, 3] g, k [4], l [g], g)\n");
  Arena module_arena;
  ArenaParts checked(1, true);
  Arena grouping;
  Arena cache_arena;
  CountedBodies counted;
  std::optional<CheckModuleResult> result =
      read_and_check(module_arena, cache_arena, nullptr, &checked, &counted, &grouping);
  ASSERT_TRUE(result.has_value());
  std::vector<FunDef>& functions = result->ovi_module.ovi_functions;
  // f, k, l, g and Start; the lambda and the comprehension go with theirs.
  EXPECT_EQ(checked.parts(), 5u);
  EXPECT_EQ(checked.partsGone(), checked.parts());
  EXPECT_EQ(checked.bytesUsed(), 0u);
  BodyPlaces places;
  size_t bodies = 0;
  for (size_t f = 0; f < functions.size(); ++f) {
    const auto* b = std::get_if<TransformedBody>(&functions[f].fun_body);
    if (b == nullptr) continue;
    ++bodies;
    places.walk(b->tb_rhs);
    EXPECT_TRUE(counted.settled(f, b->tb_rhs)) << functions[f].fun_symb.id_name.view();
  }
  EXPECT_GE(bodies, 7u);
  EXPECT_GE(places.nodes, 40u);
  for (const void* p : places.places) EXPECT_FALSE(checked.owns(p) || checked.goneOwns(p));
}

// Where the copy is given an arena for the leaves, the leaves and the lists
// of pattern variables it copies lie there, and every other node it makes
// lies in the arena of the copies; the bodies print as they did.
TEST_F(ModuleCheck, BodiesCopiedOutWithAnArenaForTheLeavesMakeTheirLeavesThere) {
  write("M.ovi",
        "module M\n\n"
        "f [x:xs] y = let z = (x, y) in [z : f xs y]\nf [] y = []\n\n"
        "k x = case x of\n  [] -> \"none\"\n  [y:_] -> (\\v -> v) \"some\"\n\n"
        "Start = (f [1, 2, 3] 4, k [4])\n");
  Arena module_arena;
  ArenaParts bodies;
  Arena cache_arena;
  std::optional<CheckModuleResult> result = read_and_check(module_arena, cache_arena, nullptr, &bodies, nullptr);
  ASSERT_TRUE(result.has_value());
  std::vector<FunDef>& functions = result->ovi_module.ovi_functions;
  BodyKinds before;
  for (const FunDef& d : functions)
    if (const auto* b = std::get_if<TransformedBody>(&d.fun_body)) before.walk(b->tb_rhs);
  const auto held = [&](const std::vector<const void*>& places) {
    return std::count_if(places.begin(), places.end(), [&](const void* p) { return bodies.owns(p); });
  };
  ASSERT_GT(held(before.leaves), 5);
  ASSERT_GT(held(before.pattern_vars), 0);
  ASSERT_GT(held(before.inner), 5);
  const std::vector<std::string> text = printed_bodies(functions);

  Arena copies;
  Arena leaves;
  copy_bodies_out_of(functions, bodies, copies, nullptr, &leaves);
  BodyKinds after;
  for (const FunDef& d : functions)
    if (const auto* b = std::get_if<TransformedBody>(&d.fun_body)) after.walk(b->tb_rhs);
  EXPECT_EQ(after.leaves.size(), before.leaves.size());
  for (const void* p : after.leaves) EXPECT_FALSE(bodies.owns(p) || copies.owns(p));
  for (const void* p : after.pattern_vars) EXPECT_FALSE(bodies.owns(p) || copies.owns(p));
  for (const void* p : after.inner) EXPECT_FALSE(bodies.owns(p) || leaves.owns(p));
  const auto in_leaves = [&](const std::vector<const void*>& places) {
    return std::count_if(places.begin(), places.end(), [&](const void* p) { return leaves.owns(p); });
  };
  EXPECT_EQ(in_leaves(after.leaves), held(before.leaves));
  EXPECT_EQ(in_leaves(after.pattern_vars), held(before.pattern_vars));
  EXPECT_EQ(printed_bodies(functions), text);
}

}  // namespace
}  // namespace ovc
