// The specialisation of a generic to a representation structure, the
// classes generic contexts get, and the phase's entry.

#include <gtest/gtest.h>

#include <functional>

#include "generics_fixture.h"

namespace ovc::test {
namespace {

// KindArrow lists the argument kinds, with * as the result, so the three print as *, *->* and
// *->*->*. kStar comes first because the other two copy it during initialisation.
const Kind kStar = KindConst{};
const Kind kStarStar = KindArrow{{kStar}};
const Kind kBinary = KindArrow{{kStar, kStar}};

// Builds an application node. With kind * and no arguments it is a leaf, as used for "unit" below.
GenericTypeStruct app(Kind k, std::vector<GenericTypeStruct> args) { return GTSAppCons{std::move(k), std::move(args)}; }

// `structure` receives the variables a and f because it has to use the same cells as the
// environment the test passes.
struct SpecCase {
  const char* name;
  std::function<GenericTypeStruct(GenericsModule&, const TypeVar& a, const TypeVar& f)> structure;
  const char* expression;
};

class SpecialiseTest : public ::testing::TestWithParam<SpecCase> {};

// The variables a and f stand for the expressions "ea" and "ef".
TEST_P(SpecialiseTest, GenericAppliedAlongTheStructure) {
  GenericsModule m;
  const TypeVar a = m.var("a");
  const TypeVar f = m.var("f");
  const GenericTypeStruct s = GetParam().structure(m, a, f);
  // The builder supplies two expressions that stand for already specialised arguments, so the
  // cases need no real functions.
  ExprBuilder b{m.predefs, m.idents, m.heaps, m.arena};
  const Expression* ea = b.make_fresh_variable("ea").use;
  const Expression* ef = b.make_fresh_variable("ef").use;
  // The environment maps a to ea and f to ef for the duration of the call. Position 9 and the name
  // would appear in messages, and none are expected.
  const Expression* e =
      specialise_with_env(GlobalIndex{GenericsModule::kMain, 0}, s, {{a, ea}, {f, ef}}, m.arena.ident("show"), m.pos(9), m.gs);
  // The printer numbers variables as it meets them. Printing ea and ef first fixes them as 1 and 2
  // in each case, so "ef#2 @ ea#1" keeps these numbers although ef comes first. The same printer
  // must be used for the result.
  BodyPrinter p;
  p.expr(ea);
  p.expr(ef);
  EXPECT_EQ(p.expr(e), GetParam().expression);
  EXPECT_EQ(m.messages(), "");
  // The variables are free again.
  EXPECT_TRUE(std::holds_alternative<TVI_Empty>(m.heaps.hp_type_heaps.th_vars.readPtr(a.tv_info_ptr)));
  // The environment goes through the variables' cells, so they have to be empty again for the next
  // structure specialised.
  EXPECT_TRUE(std::holds_alternative<TVI_Empty>(m.heaps.hp_type_heaps.th_vars.readPtr(f.tv_info_ptr)));
}

// A reference to an info function with arity 0. The index need not belong to a function in the
// module, as the cases print the name.
DefinedSymbol info(GenericsModule& m, const char* name, int32_t index) {
  return DefinedSymbol{m.arena.ident(name), 0, index};
}

// At each application node the generic is taken at the node's kind and given an info argument,
// then the specialised parts. The info is NoGenericInfo except at constructors and fields, which
// pass their own gcdi or gfdi symbol.
const SpecCase kSpecCases[] = {
    {"variable", [](GenericsModule&, const TypeVar& a, const TypeVar&) { return GTSVar{a}; }, "ea#1"},
    {"unit", [](GenericsModule&, const TypeVar&, const TypeVar&) { return app(kStar, {}); },
     "show{*} NoGenericInfo"},
    {"sum_of_two", [](GenericsModule&, const TypeVar& a, const TypeVar&) { return app(kBinary, {GTSVar{a}, app(kStar, {})}); },
     "show{*->*->*} NoGenericInfo ea#1 (show{*} NoGenericInfo)"},
    {"constructor_without_fields",
     [](GenericsModule& m, const TypeVar&, const TypeVar&) {
       // A constructor node has one part, its arguments, so the generic is taken at *->*, whatever
       // the number of arguments.
       return GTSCons{info(m, "gcdi_C", 12), Shared<GenericTypeStruct>(app(kStar, {}))};
     },
     "show{*->*} gcdi_C (show{*} NoGenericInfo)"},
    {"field_of_a_variable_applied",
     [](GenericsModule& m, const TypeVar& a, const TypeVar& f) {
       // A variable applied to a structure does not call the generic: the expression for f is
       // applied to that for a, giving "ef @ ea". The field around it does call it, at *->*.
       return GTSField{info(m, "gfdi_x", 13), Shared<GenericTypeStruct>(GTSAppVar{f, {GTSVar{a}}})};
     },
     "show{*->*} gfdi_x (ef#2 @ ea#1)"},
    {"type_constructor_of_one_argument",
     [](GenericsModule&, const TypeVar& a, const TypeVar&) { return app(kStarStar, {GTSVar{a}}); },
     "show{*->*} NoGenericInfo ea#1"},
};

INSTANTIATE_TEST_SUITE_P(Structures, SpecialiseTest, ::testing::ValuesIn(kSpecCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The error structures are on different levels, at the left and deep in the right part. Two equal
// messages and two error expressions show that the first does not end the walk and the rest is
// still specialised.
TEST(Specialise, EveryErrorStructureIsReportedAndBecomesTheErrorExpression) {
  GenericsModule m;
  const GenericTypeStruct s = app(kBinary, {GTSE{}, app(kBinary, {app(kStar, {}), GTSE{}})});
  // No generic is declared in this module. The global index is carried into the symbols and the
  // kinds come from the structure.
  const Expression* e = specialize_structure(GlobalIndex{GenericsModule::kMain, 0}, s, m.arena.ident("show"), m.pos(9), m.gs);
  EXPECT_EQ(BodyPrinter().expr(e), "show{*->*->*} NoGenericInfo ** E ** (show{*->*->*} NoGenericInfo (show{*} NoGenericInfo) ** E **)");
  EXPECT_EQ(m.messages(), "Error [M.ovi,9,show]:cannot specialize \nError [M.ovi,9,show]:cannot specialize \n");
}

TEST(Specialise, EveryApplicationHasACellOfItsOwn) {
  GenericsModule m;
  // The two leaves are equal in content, which is where sharing one expression or cell would be
  // easiest to miss.
  const GenericTypeStruct s = app(kBinary, {app(kStar, {}), app(kStar, {})});
  const Expression* e = specialize_structure(GlobalIndex{GenericsModule::kMain, 0}, s, m.arena.ident("show"), m.pos(9), m.gs);
  const App& top = std::get<App>(*e);
  // Argument 0 is the generic info, so the two specialised parts are arguments 1 and 2.
  const App& left = std::get<App>(*top.app_args[1]);
  const App& right = std::get<App>(*top.app_args[2]);
  EXPECT_FALSE(left.app_info_ptr.sameCell(right.app_info_ptr));
  EXPECT_FALSE(top.app_info_ptr.sameCell(left.app_info_ptr));
  const auto& kind = std::get<SK_Generic>(top.app_symbol.symb_kind);
  EXPECT_EQ(kind->global.glob_module, GenericsModule::kMain);
  EXPECT_EQ(kind->global.glob_object, 0);
}

// ---------------------------------------------------------------------------
// Generic contexts

TypeContext generic_context(GenericsModule& m, int32_t generic, const Kind& kind, const TypeVar& v) {
  // Makes a context as it is before conversion: generic, kind and variable are set, while the
  // class and the dictionary are left for convert_generic_contexts to fill in.
  TCGeneric g;
  g.gtc_generic = Global<DefinedSymbol>{DefinedSymbol{m.arena.ident("eq"), 1, generic}, GenericsModule::kMain};
  g.gtc_kind = kind;
  return TypeContext{TypeContextClass(g), {m.type(TV{v})}, m.heaps.hp_var_heap.newPtr(VarInfo(VI_Empty{}))};
}

TEST(GenericContexts, GetTheClassOfTheirKindOrAreReported) {
  GenericsModule m;
  const int32_t g = m.generic("eq", {}, SymbolType{});
  GenericInfo info = m.heaps.hp_generic_heap.readPtr(m.main().com_generic_defs[0].gen_info_ptr());
  // Registers a class for kind * alone, with index 7, which the converted contexts must show. Kind
  // *->* stays without a class on purpose.
  info.gen_classes = add_generic_class_info(info.gen_classes, kStar, GenericsModule::kMain, 7, 9);
  // The info was read as a copy, so the change counts only once it is written back to the heap.
  m.heaps.hp_generic_heap.writePtr(m.main().com_generic_defs[0].gen_info_ptr(), std::move(info));
  const TypeVar a = m.var("a");
  FunDef f;
  f.fun_symb = m.arena.ident("f");
  f.fun_pos = m.pos(4);
  SymbolType st;
  TCClass plain;
  plain.glob_object = DefinedSymbol{m.arena.ident("Eq"), 1, 0};
  plain.glob_module = 2;
  // The context that fails is third, so the fourth shows that conversion goes on after an error.
  // The ordinary class context between the generic ones has to come through unchanged.
  st.st_context = {generic_context(m, g, kStar, a), TypeContext{TypeContextClass(plain), {m.type(TV{a})}, {}},
                   generic_context(m, g, kStarStar, a), generic_context(m, g, kStar, a)};
  f.fun_type = st;
  m.funs.push_back(f);
  // A function without a type has no contexts to convert and must be passed over; it adds no
  // message.
  FunDef untyped;
  untyped.fun_symb = m.arena.ident("g");
  m.funs.push_back(untyped);
  convert_generic_contexts(m.gs);
  EXPECT_EQ(m.messages(), "Error [M.ovi,4,f]:no generic cases for this kind\n");
  const std::vector<TypeContext>& cs = m.funs[0].fun_type->st_context;
  ASSERT_EQ(cs.size(), 4u);
  // Contexts 0 and 3 have kind * and get the same class. Its name adds a kind suffix to that of
  // the generic: "eq" becomes "eq_s".
  for (size_t i : {0u, 3u}) {
    const TCGeneric& c = std::get<TCGeneric>(cs[i].tc_class);
    EXPECT_EQ(c.gtc_class.glob_object.ds_ident.id_name.str(), "eq_s");
    EXPECT_EQ(c.gtc_class.glob_object.ds_arity, 1);
    EXPECT_EQ(c.gtc_class.glob_object.ds_index, 7);
    EXPECT_EQ(c.gtc_class.glob_module, GenericsModule::kMain);
    EXPECT_EQ(c.gtc_extra.glob_object.ds_ident.id_name.str(), "GenericDict");
    // The dictionary type comes from the predefined module, not from the module of the generic.
    EXPECT_EQ(c.gtc_extra.glob_object.ds_index, PD_GenericDictType);
    EXPECT_EQ(c.gtc_extra.glob_module, GenericsModule::kPredef);
    EXPECT_EQ(toString(c.gtc_kind), "*");
  }
  EXPECT_EQ(std::get<TCClass>(cs[1].tc_class).glob_object.ds_ident.id_name.str(), "Eq");
  // A context whose kind has no class keeps its place, with -1 as the class index.
  EXPECT_EQ(std::get<TCGeneric>(cs[2].tc_class).gtc_class.glob_object.ds_index, -1);
}

TEST(GenericContexts, OfClassesMembersInstancesAndDefinitionModuleFunctionsOfUsedModules) {
  GenericsModule m;
  const int32_t g = m.generic("eq", {}, SymbolType{});
  const TypeVar a = m.var("a");
  ClassDef c;
  c.class_name = m.arena.ident("C");
  c.class_pos = m.pos(2);
  c.class_list = {generic_context(m, g, kStar, a)};
  m.main().com_class_defs.push_back(c);
  MemberDef me;
  me.me_symb = m.arena.ident("mem");
  me.me_pos = m.pos(3);
  me.me_type.st_context = {generic_context(m, g, kStar, a)};
  m.main().com_member_defs.push_back(me);
  ClassInstance ci;
  ci.ins_ident = m.arena.ident("C");
  ci.ins_pos = m.pos(5);
  ci.ins_type.it_context = {generic_context(m, g, kStar, a)};
  m.main().com_instance_defs.push_back(ci);
  FunType ft;
  ft.ft_symb = m.arena.ident("h");
  // The position names the definition module's file, so this message starts with M.ovd where the
  // others have M.ovi.
  ft.ft_pos = LinePos{m.arena.ident("M.ovd").id_name, 6};
  ft.ft_type.st_context = {generic_context(m, g, kStar, a)};
  m.ovd_modules[GenericsModule::kMain].ovd_functions.push_back(ft);
  // The same in a module that is not used.
  m.modules[2] = m.main();
  m.ovd_modules[2] = m.ovd_modules[GenericsModule::kMain];
  // The set holds just the main module. Module 2 has the same faulty contexts, so visiting it
  // would double the four messages.
  m.used = addNr(GenericsModule::kMain, EndNumbers());
  convert_generic_contexts(m.gs);
  EXPECT_EQ(m.messages(),
            "Error [M.ovi,2,C]:no generic cases for this kind\n"
            "Error [M.ovi,3,mem]:no generic cases for this kind\n"
            "Error [M.ovi,5,C]:no generic cases for this kind\n"
            "Error [M.ovd,6,h]:no generic cases for this kind\n");
}

// Both contexts are built from the same variable and kind, yet each needs a tc_var cell of its
// own, or two uses would share one dictionary variable.
TEST(GenericContexts, BimapContextHasPlaceholdersAndADictionaryOfItsOwn) {
  GenericsModule m;
  const TypeVar b = m.var("b");
  const TypeContext c1 = build_bimap_context(b, kStarStar, m.predefs, m.idents, m.heaps.hp_var_heap, m.arena);
  const TypeContext c2 = build_bimap_context(b, kStarStar, m.predefs, m.idents, m.heaps.hp_var_heap, m.arena);
  EXPECT_FALSE(c1.tc_var.sameCell(c2.tc_var));
  const TCGeneric& g = std::get<TCGeneric>(c1.tc_class);
  EXPECT_EQ(g.gtc_generic.glob_object.ds_ident.id_name.str(), "bimap");
  EXPECT_EQ(g.gtc_generic.glob_object.ds_index, PD_bimap);
  EXPECT_EQ(g.gtc_class.glob_object.ds_ident.id_name.str(), "<no generic class>");
  EXPECT_EQ(g.gtc_extra.glob_object.ds_ident.id_name.str(), "<no generic dictionary>");
  // A module index of -1 marks the class as a placeholder that refers to no definition.
  EXPECT_EQ(g.gtc_class.glob_module, -1);
  EXPECT_EQ(toString(g.gtc_kind), "{*->*}");
}

// ---------------------------------------------------------------------------
// The entry

SpecialiseGenericsResult run(GenericsModule& m) {
  HashTable table;
  // The main module's definitions are handed over as a copy, so the tests read the new ones from
  // the result's main_common_defs. Functions, representations and messages are read from the
  // module itself after the run.
  CommonDefs main = m.modules[GenericsModule::kMain];
  // One range goes in, for function 0, and the first test below expects one range in the result.
  const std::vector<IndexRange> function_ranges{IndexRange{0, 1}};
  return specialise_generics(SpecialiseGenericsContext{.ovd_modules = m.ovd_modules,
                                                       .common_defs = m.modules,
                                                       .main_common_defs = std::move(main),
                                                       .fun_defs = m.funs,
                                                       .function_ranges = function_ranges,
                                                       .groups = m.groups,
                                                       .td_infos = m.td_infos,
                                                       .used_modules = m.used,
                                                       .hash_table = table,
                                                       .predef_symbols = m.predefs,
                                                       .predefined_idents = m.idents,
                                                       .heaps = m.heaps,
                                                       .main_module_index = GenericsModule::kMain,
                                                       .error = m.error,
                                                       .arena = m.arena});
}

// With nothing to generate, both ranges are still returned, empty and placed at 3, the number of
// functions already there.
TEST(SpecialiseGenerics, WithoutGenericsEveryStepRunsAndGivesTwoEmptyRanges) {
  GenericsModule m;
  m.funs.resize(3);
  const SpecialiseGenericsResult r = run(m);
  EXPECT_TRUE(r.ok);
  // Fatal, as both elements are read next.
  ASSERT_EQ(r.generated_ranges.size(), 2u);
  EXPECT_EQ(r.generated_ranges[0].ir_from, 3);
  EXPECT_EQ(r.generated_ranges[0].ir_to, 3);
  EXPECT_EQ(r.generated_ranges[1].ir_from, 3);
  EXPECT_EQ(r.generated_ranges[1].ir_to, 3);
  EXPECT_EQ(r.function_ranges.size(), 1u);
  EXPECT_EQ(r.common_defs.size(), 4u);
}

// The failed first step ends the phase: no range is returned, in contrast to the two empty ones of
// a successful run, and the class table stays empty because the classes were never made.
TEST(SpecialiseGenerics, AnErrorOfTheFirstStepStopsBeforeTheClasses) {
  GenericsModule m;
  const int32_t s = m.synonym("S", {}, m.Int());
  m.gencase(m.generic("show", {}, SymbolType{}), m.cons_of(s));
  const SpecialiseGenericsResult r = run(m);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.generated_ranges.empty());
  EXPECT_TRUE(r.main_common_defs.com_class_defs.empty());
  EXPECT_EQ(m.messages(), "Error [M.ovi,7,show]:cannot derive a generic instance for a synonym type S\n");
}

TEST(SpecialiseGenerics, StartsFromEmptyClassTablesAndNoRepresentations) {
  GenericsModule m;
  const int32_t t = m.algebraic("T", {}, {{"A", {}}});
  const TypeVar a = m.var("a");
  // The generic's type is a -> Int, with a as its one parameter.
  SymbolType st;
  st.st_vars = {a};
  st.st_args = {m.tv(a)};
  st.st_arity = 1;
  st.st_result = m.Int();
  const int32_t g = m.generic("show", {a}, st);
  GenericInfo info = m.heaps.hp_generic_heap.readPtr(m.main().com_generic_defs[0].gen_info_ptr());
  // Puts in a class entry as if from an earlier run, with indices 40 and 41 that no class in this
  // module has. If it survived, the class for kind * would not be made again.
  info.gen_classes = add_generic_class_info(info.gen_classes, kStar, 0, 40, 41);
  m.heaps.hp_generic_heap.writePtr(m.main().com_generic_defs[0].gen_info_ptr(), std::move(info));
  // A stale representation as well: kept, it would count as already derived, and its error
  // structure would be used in place of T's.
  m.td_infos[GenericsModule::kMain][static_cast<size_t>(t)].tdi_gen_rep = GenericTypeRep{GTSE{}, DefinedSymbol{}};
  m.gencase(g, m.cons_of(t));
  const SpecialiseGenericsResult r = run(m);
  EXPECT_TRUE(r.ok) << m.messages();
  // The class of kind * is made again, in the main module.
  const GenericInfo& after = m.heaps.hp_generic_heap.readPtr(r.main_common_defs.com_generic_defs[0].gen_info_ptr());
  // Index 0, not 40, shows that the old entry was dropped before the classes were made.
  EXPECT_EQ(lookupGenericClassInfo(kStar, after.gen_classes)->gci_class, 0);
  EXPECT_EQ(r.main_common_defs.com_class_defs.size(), 3u);
  // The type is represented again.
  EXPECT_EQ(structure_text(m.td_infos[GenericsModule::kMain][static_cast<size_t>(t)].tdi_gen_rep->gtr_first),
            "<gcdi_A (*)>");
  ASSERT_EQ(r.generated_ranges.size(), 2u);
  // The derived case is function 0, and T with its one constructor needs six functions, so the
  // first range is 1 to 7.
  EXPECT_EQ(r.generated_ranges[0].ir_from, 1);
  EXPECT_EQ(r.generated_ranges[0].ir_to, 7);
}

}  // namespace
}  // namespace ovc::test
