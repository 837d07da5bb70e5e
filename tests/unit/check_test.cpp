// The parts of module checking taken one by one: instances and generic
// cases as functions, declarations and sizes, definition-module records,
// the predefined symbols, the modules features need, the module graph,
// fresh variables, the walks of the per-function check, member counts,
// generic definitions and cases, contexts of specialisations, the bodies of
// specialised functions and the function types of generic cases.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check/check.h"
#include "child_process.h"

namespace ovc {
namespace {

// The shared ground of the tests below: a symbol table, the predefined identifiers and symbols,
// the heaps, and an error file kept in memory whose text is compared literally. A test usually
// makes identifiers with id, gives them a meaning with define, calls one part of the checker and
// then reads the table, the heaps or written(). The members are initialised in the order of
// declaration, so cs has to stay below the symbols, predefined and error it is built from.
class CheckParts : public ::testing::Test {
 protected:
  // The predefined identifiers must have their cells in the symbol table before a test can define
  // or look up idents[...].
  void SetUp() override { init_identifiers(idents, symbols); }

  PredefinedIdents idents;
  SymbolTable symbols;
  Arena arena;
  PredefinedSymbols predefined{};
  ErrorAdmin error{File::memory(), {}, true};
  CheckState cs{symbols, predefined, error, {}};
  Heaps heaps;

  // Every call makes a new symbol table cell, even for a name used before. Two identifiers with
  // equal text are therefore different symbols here, and a test that defines a name must pass on
  // the same Ident it defined.
  Ident id(const std::string& name) { return arena.ident(name, symbols.newPtr(SymbolTableEntry{})); }
  Position pos(int32_t line, const char* file = "m.ovd") { return LinePos{arena.name(file), line}; }
  const SymbolTableEntry& entry(const Ident& i) { return symbols.readPtr(i.id_info); }
  std::string written() const { return error.ea_file.contents(); }
  FunDef fun(const std::string& name, int32_t arity = 0) {
    FunDef f;
    f.fun_symb = id(name);
    f.fun_arity = arity;
    return f;
  }
  const Type* type(Type t) { return arena.make<Type>(std::move(t)); }
  // The defaults of -1 stand for a type symbol that has not been bound yet; tests of binding start
  // from these and look for the real index and module afterwards.
  TypeSymbIdent symb(const Ident& name, int32_t index = -1, int32_t module = -1) {
    TypeSymbIdent s;
    s.type_ident = name;
    s.type_index = Global<int32_t>{index, module};
    return s;
  }
  // An imported symbol wraps its real kind together with the module it came from, so code that
  // handles just the plain kinds does not recognise it.
  static STE_Imported imported(STE_Kind k, int32_t module) { return STE_Imported{Shared<STE_Kind>(std::move(k)), module}; }
  // The new entry is put on top of the one the cell holds, which is kept as its previous entry. A
  // second define of the same identifier thus hides the first.
  void define(const Ident& i, STE_Kind k, int32_t index, int32_t level = 1) {
    symbols.writePtr(i.id_info, SymbolTableEntry{std::move(k), index, level, PreviousEntry(entry(i))});
  }
};

// ---------------------------------------------------------------------------
// Instances and generic cases turned into functions

TEST_F(CheckParts, InstanceMembersAreSortedAndNumbered) {
  // Members are sorted by name inside their instance, and the numbering from 10 runs on across
  // instances: eq 10, show 11, then f 12 and ff 13. The collected functions come out in that same
  // order, so the function at position k has number 10 + k. A change to the sorting has to keep
  // both sides in step.
  std::vector<CollectedInstance> instances(2);
  instances[0].pi_class = id("Show");
  instances[0].pi_ident = id("Show;Int");
  instances[0].pi_types = {type(TB{BT_Int{}}), type(TB{BT_Bool{}})};
  instances[0].pi_members = {fun("show", 1), fun("eq", 2)};
  instances[0].pi_pos = pos(3);
  instances[1].pi_class = id("C");
  instances[1].pi_members = {fun("ff"), fun("f")};
  ConvertedInstances c = convert_class_instances(instances, 10);
  ASSERT_EQ(c.instances.size(), 2u);
  const ClassInstance& first = c.instances[0];
  EXPECT_EQ(first.ins_class.glob_object.ds_ident.id_name.view(), "Show");
  EXPECT_EQ(first.ins_class.glob_object.ds_arity, 2);
  // The class is not looked up at this stage: its index and module stay -1, and its arity is
  // simply the number of instance types, 2.
  EXPECT_EQ(first.ins_class.glob_object.ds_index, -1);
  EXPECT_EQ(first.ins_class.glob_module, -1);
  EXPECT_EQ(first.ins_type.it_types.size(), 2u);
  EXPECT_TRUE(first.ins_type.it_vars().empty());
  ASSERT_EQ(first.ins_members.size(), 2u);
  EXPECT_EQ(first.ins_members[0].ds_ident.id_name.view(), "eq");
  EXPECT_EQ(first.ins_members[0].ds_arity, 2);
  EXPECT_EQ(first.ins_members[0].ds_index, 10);
  EXPECT_EQ(first.ins_members[1].ds_ident.id_name.view(), "show");
  EXPECT_EQ(first.ins_members[1].ds_index, 11);
  // A proper prefix sorts first.
  EXPECT_EQ(c.instances[1].ins_members[0].ds_ident.id_name.view(), "f");
  EXPECT_EQ(c.instances[1].ins_members[1].ds_index, 13);
  ASSERT_EQ(c.members.size(), 4u);
  const char* order[] = {"eq", "show", "f", "ff"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(c.members[i].fun_symb.id_name.view(), order[i]);

  // For a definition module the instance heads are converted in the same way, but the members are
  // dropped.
  std::vector<ClassInstance> ovd = convert_ovd_instances(instances);
  ASSERT_EQ(ovd.size(), 2u);
  EXPECT_TRUE(ovd[0].ins_members.empty());
  EXPECT_EQ(ovd[0].ins_class.glob_object.ds_arity, 2);
  EXPECT_TRUE(convert_class_instances({}, 4).members.empty());

  // Members in order already, one name written twice: they keep their order
  // and take consecutive numbers, unsorted ones around them sorted as above.
  std::vector<CollectedInstance> mixed(2);
  mixed[0].pi_members = {fun("a", 1), fun("a", 2), fun("b")};
  mixed[1].pi_members = {fun("d"), fun("c")};
  ConvertedInstances m = convert_class_instances(mixed, 0);
  // Sorting must be stable for the two members named a: arity 1 stays before arity 2, with numbers
  // 0 and 1. After b at 2, the unsorted second instance gives c 3 and d 4.
  ASSERT_EQ(m.instances[0].ins_members.size(), 3u);
  EXPECT_EQ(m.instances[0].ins_members[0].ds_arity, 1);
  EXPECT_EQ(m.instances[0].ins_members[1].ds_arity, 2);
  EXPECT_EQ(m.instances[0].ins_members[1].ds_index, 1);
  EXPECT_EQ(m.instances[1].ins_members[0].ds_ident.id_name.view(), "c");
  EXPECT_EQ(m.instances[1].ins_members[0].ds_index, 3);
  ASSERT_EQ(m.members.size(), 5u);
  EXPECT_EQ(m.members[1].fun_arity, 2);
  EXPECT_EQ(m.members[3].fun_symb.id_name.view(), "c");
}

TEST_F(CheckParts, GenericCasesBecomeFunctions) {
  // Every case yields one function, numbered from 7 in the order of the cases. A case without a
  // body gets a generated function, named from the generic and the type constructor as g_T, with
  // arity 0 and no symbol table cell. A case with a written function keeps that function and its
  // name.
  std::vector<GenericCaseDef> cases(2);
  cases[0].gc_name() = id("g");
  cases[0].gc_type_cons = TypeConsSymb{symb(id("T"))};
  cases[0].gc_body = GCB_None{};
  cases[0].gc_pos() = pos(5);
  FunDef written = fun("g_Int", 1);
  cases[1].gc_name() = id("g");
  cases[1].gc_body = GCB_FunDef{written};
  ConvertedGenericCases c = convert_generic_instances(cases, 7, arena);
  ASSERT_EQ(c.functions.size(), 2u);
  EXPECT_EQ(c.functions[0].fun_symb.id_name.view(), "g_T");
  EXPECT_TRUE(isNilPtr(c.functions[0].fun_symb.id_info));
  EXPECT_EQ(c.functions[0].fun_arity, 0);
  EXPECT_TRUE(std::holds_alternative<GeneratedBody>(c.functions[0].fun_body));
  EXPECT_TRUE(std::holds_alternative<FK_Unknown>(c.functions[0].fun_kind));
  EXPECT_EQ(c.functions[1].fun_symb.id_name.view(), "g_Int");
  EXPECT_EQ(std::get<GCB_FunIndex>(c.cases[0].gc_body).index, 7);
  EXPECT_EQ(std::get<GCB_FunIndex>(c.cases[1].gc_body).index, 8);

  std::vector<GenericCaseDef> parsed(1);
  // A case that already refers to a function index has no function to hand over, so the conversion
  // does not accept it and ends the run. Cases must be converted once.
  parsed[0].gc_body = GCB_FunIndex{3};
  test::ChildResult r = test::runInChild([&] { convert_generic_instances(parsed, 0, arena); });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Run time error, rule 'convert_generic_instances' in module 'check' does not match\n");
}

// ---------------------------------------------------------------------------
// Declarations and sizes

TEST_F(CheckParts, DeclarationsRunBackwards) {
  // Inside each kind the last definition comes first, while decl_index still gives the original
  // position, as in T1:0:1 before T0:0:0. The kinds themselves come out as generics, types, fields
  // and constructors. Code that uses these declarations must rely on decl_index and not on the
  // place in the list.
  ConvertedDefinitions d;
  for (const char* t : {"T0", "T1"}) {
    CheckedTypeDef td;
    td.td_name = id(t);
    d.def_types.push_back(td);
  }
  for (const char* c : {"C0", "C1", "C2"}) {
    ConsDef cd;
    cd.cons_symb = id(c);
    d.def_constructors.push_back(cd);
  }
  SelectorDef x, y;
  x.sd_field = id("x");
  x.sd_symb = id("x");
  y.sd_field = id("y");
  y.sd_symb = id("y");
  d.def_selectors = {x, y};
  // A generic has two identifiers and so gives two declarations, both with index 0, though it
  // counts once in the sizes.
  GenericDef g;
  g.gen_ident = id("g");
  g.gen_member_ident() = id("g");
  d.def_generics = {g};
  CommonDeclarations c = collect_common_declarations(d);
  EXPECT_EQ(c.sizes[0], 2);
  EXPECT_EQ(c.sizes[1], 3);
  EXPECT_EQ(c.sizes[2], 2);
  EXPECT_EQ(c.sizes[5], 1);
  // Sizes 8 and 9 stay 0 here; function types and macros are counted by the two calls of the next
  // test.
  EXPECT_EQ(c.sizes[8], 0);
  EXPECT_EQ(c.sizes[9], 0);
  std::vector<std::string> names;
  for (const Declaration& decl : c.declarations)
    names.push_back(std::string(decl.decl_ident.id_name.view()) + ":" + std::to_string(toInt(decl.decl_kind)) + ":" +
                    std::to_string(decl.decl_index));
  EXPECT_EQ(names, (std::vector<std::string>{"g:5:0", "g:5:0", "T1:0:1", "T0:0:0", "y:2:1", "x:2:0", "C2:1:2",
                                             "C1:1:1", "C0:1:0"}));
  // The generic's first identifier comes first.
  EXPECT_TRUE(c.declarations[0].decl_ident.id_info.sameCell(g.gen_ident.id_info));
  // sd_field and sd_symb have the same text but different cells, so comparing cells is what tells
  // which of the two the declaration carries.
  EXPECT_TRUE(std::get<STE_Field>(c.declarations[5].decl_kind).selector.id_info.sameCell(x.sd_symb.id_info));

  CommonDeclarations empty = collect_common_declarations(ConvertedDefinitions{});
  EXPECT_TRUE(empty.declarations.empty());
  for (int32_t s : empty.sizes) EXPECT_EQ(s, 0);
}

// Each step puts its declarations, last one first, in front of the list it is given. Because the
// macros are declared after the function types they end up before them: m1, m0, h, f and then the
// T that was there. The number of function types is returned for the caller to store, while the
// macro count is written into sizes directly.
TEST_F(CheckParts, MacrosAndFunctionTypesComeFirst) {
  std::vector<FunType> fun_types(2);
  fun_types[0].ft_symb = id("f");
  fun_types[1].ft_symb = id("h");
  std::vector<FunDef> macros{fun("m0"), fun("m1")};
  CommonDeclarations c;
  c.declarations.push_back(Declaration{{id("T"), pos(1), STE_Type{}, 0}});
  c.sizes[8] = declare_function_types(fun_types, c.declarations);
  declare_macros(IndexRange{0, 2}, macros, c.sizes, c.declarations);
  EXPECT_EQ(c.sizes[8], 2);
  EXPECT_EQ(c.sizes[9], 2);
  std::vector<std::string> names;
  for (const Declaration& d : c.declarations) names.push_back(std::string(d.decl_ident.id_name.view()));
  EXPECT_EQ(names, (std::vector<std::string>{"m1", "m0", "h", "f", "T"}));
  EXPECT_TRUE(std::holds_alternative<STE_OvdMacroOrLocalMacroFunction>(c.declarations[0].decl_kind));
  EXPECT_EQ(c.declarations[2].decl_index, 1);
  EXPECT_TRUE(std::holds_alternative<STE_OvdFunction>(c.declarations[3].decl_kind));
}

// Entering a module does two things: it converts and counts the definitions, and it opens the
// module's name in the symbol table with the module number 4. The converted module, sizes and
// declarations are then handed to new_ovd_module, which makes the record from them.
TEST_F(CheckParts, EnteringADefinitionModule) {
  ScannedModule m;
  m.mod_name = id("A");
  m.mod_modification_time = "20240101";
  CollectedInstance pi;
  pi.pi_class = id("C");
  pi.pi_ident = id("C;Int");
  pi.pi_members = {fun("c")};
  m.mod_defs.def_instances = {pi};
  FunType ft;
  ft.ft_symb = id("f");
  m.mod_defs.def_funtypes = {ft};
  EnteredOvdModule e = enter_ovd_module(m, 4, cs);
  EXPECT_EQ(e.sizes[7], 1);
  EXPECT_EQ(e.sizes[8], 1);
  EXPECT_TRUE(e.module.mod_defs.def_instances[0].ins_members.empty());
  const auto* open = std::get_if<STE_Module>(&entry(m.mod_name).ste_kind);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(entry(m.mod_name).ste_index, 4);
  EXPECT_EQ(entry(m.mod_name).ste_def_level, 1);
  EXPECT_EQ(open->module->mod_modification_time, "20240101");

  OvdModule record = new_ovd_module(e.module, e.sizes, e.declarations, 4);
  EXPECT_EQ(record.ovd_functions.size(), 1u);
  EXPECT_EQ(record.ovd_common.com_instance_defs.size(), 1u);
  ASSERT_EQ(record.ovd_declared.dcls_local_for_import.size(), record.ovd_declared.dcls_local.size());
  EXPECT_TRUE(record.ovd_declared.dcls_import.empty());
  // The function declaration is its own import form, the instance's is
  // imported from module 4.
  EXPECT_TRUE(std::holds_alternative<STE_OvdFunction>(record.ovd_declared.dcls_local_for_import[0].decl_kind) ||
              std::holds_alternative<STE_Imported>(record.ovd_declared.dcls_local_for_import[0].decl_kind));
  // An instance has to reach importers as an imported symbol of module 4, so its import form is
  // wrapped while the local declaration at the same position is not.
  const auto& instance_form = std::get<STE_Imported>(record.ovd_declared.dcls_local_for_import[1].decl_kind);
  EXPECT_EQ(instance_form.module, 4);
  EXPECT_FALSE(record.ovd_conversions.has_value());
  EXPECT_EQ(record.ovd_modification_time, "20240101");
  EXPECT_TRUE(record.ovd_number_set.isEndNumbers());

  // The same name again is already defined.
  enter_ovd_module(m, 5, cs);
  EXPECT_EQ(written(), "Error  A already defined\n");
  // The second attempt reports the clash and leaves the first entry standing: the index is still 4
  // and not 5.
  EXPECT_EQ(entry(m.mod_name).ste_index, 4);
}

// ---------------------------------------------------------------------------
// The predefined symbols

TEST_F(CheckParts, StandardModulesAreRegisteredWhileTheyAreRead) {
  // Registration goes by the state of the module's entry. StdBool is open and is recorded with the
  // caller's module number 2 and its own index 3; StdMisc is closed and SystemArray has no module
  // entry, so both stay at (-1, -1).
  define(idents[PD_StdBool], STE_Module{Shared<PreparedModule>(PreparedModule{})}, 3);
  define(idents[PD_StdMisc], STE_ClosedModule{}, 5);
  register_standard_modules(predefined, symbols, idents, 2);
  EXPECT_EQ(predefined[PD_StdBool], (PredefinedSymbol{2, 3}));
  EXPECT_EQ(predefined[PD_StdMisc], (PredefinedSymbol{-1, -1}));
  EXPECT_EQ(predefined[PD_SystemArray], (PredefinedSymbol{-1, -1}));
}

TEST_F(CheckParts, SymbolsOfAStandardModule) {
  // Symbols are registered when the module number passed equals the index recorded for a standard
  // module. With 3 recorded for StdBool, the call for module 3 looks for && and ||, and the later
  // call for module 7 finds no match and adds neither symbols nor messages.
  predefined[PD_StdBool] = {0, 3};
  // && is a class member, || a function: one message, || registered.
  define(idents[PD_AndOp], STE_Member{}, 0);
  define(idents[PD_OrOp], STE_FunctionOrMacro{}, 4);
  register_predefined_symbols_of_module(3, predefined, symbols, idents, error);
  EXPECT_EQ(written(), "Error  &&  function not defined\n");
  EXPECT_EQ(predefined[PD_AndOp], (PredefinedSymbol{-1, -1}));
  EXPECT_EQ(predefined[PD_OrOp], (PredefinedSymbol{3, 4}));
  // Another module changes nothing.
  register_predefined_symbols_of_module(7, predefined, symbols, idents, error);
  EXPECT_EQ(written(), "Error  &&  function not defined\n");
}

TEST_F(CheckParts, ImportedSymbolsAreNotLookedThrough) {
  predefined[PD_StdMisc] = {0, 2};
  // The wrapped kind is a function type, which would do if the symbol were defined in the module
  // itself. It is the import around it that makes abort count as undefined, while undef is
  // registered normally.
  define(idents[PD_abort], imported(STE_OvdFunction{}, 1), 0, 0);
  define(idents[PD_undef], STE_OvdFunction{}, 1);
  register_predefined_symbols_of_module(2, predefined, symbols, idents, error);
  EXPECT_EQ(written(), "Error  abort  function not defined\n");
  EXPECT_EQ(predefined[PD_undef], (PredefinedSymbol{2, 1}));
}

TEST_F(CheckParts, RequiredIndexes) {
  // The string type sits at 1 where 0 is required, so it is reported although it is defined. The
  // tuple types are checked against 8, 9, 10 and 11 in turn: the first two fit, the third was
  // moved to 30 and the fourth has no definition. The end of the range is inclusive, hence a
  // message for _Tuple5 too.
  define(idents[PD_StringType], STE_Type{}, 1);
  for (int32_t i = PD_Arity2TupleType; i <= PD_Arity2TupleType + 2; ++i) define(idents[i], STE_Type{}, i - 1);
  // The third tuple type is out of place; the required index still
  // advances for the next.
  define(idents[PD_Arity2TupleType + 2], STE_Type{}, 30);
  PredefinedRegistration pr{1, predefined, symbols, idents, error};
  register_predefined_symbol_at_index(PD_StringType, STE_Type{}, 0, pr);
  register_predefined_symbols_from_index(PD_Arity2TupleType, PD_Arity2TupleType + 3, STE_Type{}, 8, pr);
  // A range whose end lies before its start registers nothing and reports nothing.
  register_predefined_symbol_range(5, 4, STE_Type{}, pr);
  EXPECT_EQ(written(),
            "Error  _String  function not defined or wrong index in predef\n"
            "Error  _Tuple4  function not defined or wrong index in predef\n"
            "Error  _Tuple5  function not defined or wrong index in predef\n");
  EXPECT_EQ(predefined[PD_Arity2TupleType], (PredefinedSymbol{1, 8}));
  EXPECT_EQ(predefined[PD_Arity2TupleType + 1], (PredefinedSymbol{1, 9}));
  EXPECT_EQ(predefined[PD_Arity2TupleType + 2], (PredefinedSymbol{-1, -1}));
}

TEST_F(CheckParts, ThePredefinedModuleRegistersEverySymbol) {
  // The order of the calls matters. Entering opens the module, which register_standard_modules
  // needs in order to record it as module 1. Its definitions must then be in the symbol table
  // before the symbols are looked up, and the lookup itself depends on the recorded module number.
  ScannedModule pre = buildPredefinedModule(idents, arena);
  EnteredOvdModule e = enter_ovd_module(pre, 1, cs);
  register_standard_modules(predefined, symbols, idents, 0);
  EXPECT_EQ(predefined[PD_PredefinedModule], (PredefinedSymbol{0, 1}));
  addGlobalDefinitionsToSymbolTable(e.declarations, cs);
  register_predefined_symbols_of_module(1, predefined, symbols, idents, error);
  EXPECT_EQ(written(), "");
  // Type and constructor indexes follow from the predefined numbers, i - 1 and i - PD_ConsSymbol.
  // The order in which buildPredefinedModule lists its definitions is therefore fixed: moving one
  // would break these equations for those after it.
  for (int32_t i = PD_StringType; i <= PD_UnboxedArrayType; ++i)
    EXPECT_EQ(predefined[static_cast<size_t>(i)], (PredefinedSymbol{1, i - 1})) << i;
  for (int32_t i = PD_ConsSymbol; i <= PD_Arity32TupleSymbol; ++i)
    EXPECT_EQ(predefined[static_cast<size_t>(i)], (PredefinedSymbol{1, i - PD_ConsSymbol})) << i;
  EXPECT_EQ(predefined[PD_TCClass], (PredefinedSymbol{1, 0}));
  EXPECT_EQ(predefined[PD_type_code], (PredefinedSymbol{1, 0}));
  EXPECT_EQ(predefined[PD_dummyForStrictAlias], (PredefinedSymbol{1, 0}));
  EXPECT_EQ(predefined[PD_StdBool], (PredefinedSymbol{-1, -1}));
}

TEST_F(CheckParts, RequiredModulesInTheirOrder) {
  const Ident m = id("M");
  cs.cs_x.csx_needed_modules = 0;
  check_required_modules(m, ".ovi", cs, idents);
  EXPECT_EQ(written(), "");
  cs.cs_x.csx_needed_modules = 31;
  check_required_modules(m, ".ovi", cs, idents);
  EXPECT_EQ(written(),
            "Error [M.ovi,1,M]: StdGeneric not imported\n"
            "Error [M.ovi,1,M]: _SystemDynamic not imported\n"
            "Error [M.ovi,1,M]: _SystemArray not imported (needed for array denotations)\n"
            "Error [M.ovi,1,M]: StdEnum not imported (needed for [..] expressions)\n"
            "Error [M.ovi,1,M]: _SystemStrictLists not imported (needed for strict lists)\n");
  // The position pushed for these messages is removed again, so later errors are not placed at the
  // module head.
  EXPECT_TRUE(error.ea_positions.empty());
  // A closed module counts as imported, however it came in.
  ErrorAdmin second{File::memory(), {}, true};
  // A second state shares the symbol table but has its own error file. StdEnum has meanwhile been
  // defined as closed, so of the two modules needed just _SystemArray is reported.
  CheckState cs2{symbols, predefined, second, CheckStateX{kNeedsStdEnum | kNeedsSystemArray, 0}};
  define(idents[PD_StdEnum], STE_ClosedModule{}, 3);
  check_required_modules(id("D"), ".ovd", cs2, idents);
  EXPECT_EQ(second.ea_file.contents(), "Error [D.ovd,1,D]: _SystemArray not imported (needed for array denotations)\n");
}

// ---------------------------------------------------------------------------
// The module graph

TEST_F(CheckParts, ImportedModulesOnceEach) {
  auto import = [&](const Ident& m) { return Import{m, {}, pos(1)}; };
  const Ident a = id("A"), b = id("B");
  define(a, STE_ClosedModule{}, 3);
  define(b, STE_ClosedModule{}, 5);
  // The bit vector is indexed by module number, so it needs room for number 5, hence 6 bits. It is
  // updated by the call and shared between calls, which is how an import seen earlier is skipped
  // later.
  BitVector visited = bitvectCreate(6);
  EXPECT_EQ(collect_imported_modules({import(a), import(a), import(b)}, visited, symbols),
            (std::vector<int32_t>{3, 5}));
  EXPECT_TRUE(bitvect_select(3, visited));
  // B was marked by the call before, so it is not collected a second time even though this import
  // list is a new one.
  EXPECT_TRUE(collect_imported_modules({import(b)}, visited, symbols).empty());
}

TEST_F(CheckParts, GroupsAndComponents) {
  // A node gets the number of its group, counted from 0: nodes 2 and 0 get 0 and node 4 gets 1.
  // Nodes that are in no group keep the -1 they started with.
  std::vector<int32_t> numbers(5, -1);
  number_groups({{2, 0}, {4}}, numbers, 0);
  EXPECT_EQ(numbers, (std::vector<int32_t>{0, -1, 0, -1, 1}));

  // 0 -> 1, 1 -> 0, 1 -> 2, 1 -> 3, 3 -> 2
  std::vector<std::vector<int32_t>> successors{{1}, {0, 2, 3}, {}, {2}};
  DAG graph{4, [&](int32_t i) { return successors[static_cast<size_t>(i)]; }};
  // A predecessor found later is listed first: node 2 is reached from 1 and from 3 and has the row
  // {3, 1}.
  EXPECT_EQ(predecessor_lists(graph), (std::vector<std::vector<int32_t>>{{1}, {0}, {3, 1}, {1}}));
  std::vector<int32_t> table = new_component_table(4, {{0, 1}, {3}, {2}});
  // The table is indexed by node and gives the position of its component in the list, so node 3
  // has 1 and node 2 has 2. This makes it easy to confuse the two numberings in the rows that
  // follow: for node 1, the successors 2 and 3 lie in components 2 and 1.
  EXPECT_EQ(table, (std::vector<int32_t>{0, 0, 2, 1}));
  // Node 1's successors in its own component add nothing, and component 2
  // comes once for 3's.
  EXPECT_EQ(successor_components(graph, table, 3), (std::vector<std::vector<int32_t>>{{}, {1, 2}, {}, {2}}));
}

TEST_F(CheckParts, PairsFromTheEnd) {
  // The two lists are walked together from the last pair to the first. They must have the same
  // length; if not, the run ends with status 255 and a message that tells which list is longer.
  // That message goes to standard output, so it is read from out and not from err.
  std::vector<std::string> seen;
  fold_st2([&](int32_t a, const std::string& b) { seen.push_back(std::to_string(a) + b); }, std::vector<int32_t>{1, 2, 3},
           std::vector<std::string>{"a", "b", "c"});
  EXPECT_EQ(seen, (std::vector<std::string>{"3c", "2b", "1a"}));
  test::ChildResult r = test::runInChild(
      [] { fold_st2([](int32_t, int32_t) {}, std::vector<int32_t>{1}, std::vector<int32_t>{1, 2}); });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "fold_st2: second argument list contains more elements");
  r = test::runInChild([] { fold_st2([](int32_t, int32_t) {}, std::vector<int32_t>{1, 2}, std::vector<int32_t>{}); });
  EXPECT_EQ(r.out, "fold_st2: first argument list contains more elements");
}

TEST_F(CheckParts, SelfImportsLaterFirst) {
  const Ident import = import_ident(arena);
  std::vector<std::vector<ImportTriple>> triples{{{4, pos(2, "B.ovd"), {}}, {3, pos(3, "B.ovd"), {}}, {4, pos(5, "B.ovd"), {}}},
                                                 {{4, pos(7, "C.ovd"), {}}}};
  check_self_imports(triples, {4, 6}, import, error);
  EXPECT_EQ(written(),
            "Error [B.ovd,5,import]:a ovd module cannot import from itself\n"
            "Error [B.ovd,2,import]:a ovd module cannot import from itself\n");
}

// ---------------------------------------------------------------------------
// Fresh variables

TEST_F(CheckParts, FreshTypeAndAttributeVariables) {
  TypeVarHeap& vars = heaps.hp_type_heaps.th_vars;
  std::vector<TypeVar> tvs;
  for (const char* n : {"a", "b", "c"}) tvs.push_back(TypeVar{id(n), vars.newPtr(TypeVarInfo(TVI_Empty{}))});
  // The fresh variables come out in reverse order, c, b, a. At the same time each old cell is
  // overwritten with a type that refers to its fresh variable, so that later substitutions of the
  // old variable end at the new one. The fresh cells themselves are empty.
  std::vector<TypeVar> fresh = fresh_type_vars(tvs, {}, vars, arena);
  ASSERT_EQ(fresh.size(), 3u);
  EXPECT_EQ(fresh[0].tv_name.id_name.view(), "c");
  EXPECT_EQ(fresh[2].tv_name.id_name.view(), "a");
  const auto& forward = std::get<TVI_Type>(vars.readPtr(tvs[0].tv_info_ptr));
  EXPECT_TRUE(std::get<TV>(*forward.type).tv_info_ptr.sameCell(fresh[2].tv_info_ptr));
  EXPECT_TRUE(std::holds_alternative<TVI_Empty>(vars.readPtr(fresh[2].tv_info_ptr)));
  // The second argument collects the result: with no variables left to copy it is returned as it
  // is, with the same cell.
  EXPECT_TRUE(fresh_type_vars({}, {tvs[1]}, vars, arena)[0].tv_info_ptr.sameCell(tvs[1].tv_info_ptr));

  TypeSubstitution env{{type(TB{BT_Int{}}), tvs[1]}};
  // Renaming relies on the references that fresh_type_vars left in the old cells, so it must come
  // after it. The destination b becomes fresh[1], while the type on the source side is kept.
  TypeSubstitution renamed = rename_special_environment(env, vars);
  EXPECT_TRUE(renamed[0].bind_dst.tv_info_ptr.sameCell(fresh[1].tv_info_ptr));
  EXPECT_EQ(renamed[0].bind_src, env[0].bind_src);

  AttrVarHeap& attrs = heaps.hp_type_heaps.th_attrs;
  std::vector<AttributeVar> avs{AttributeVar{id("u"), attrs.newPtr(AttrVarInfo(AVI_Empty{}))}};
  // Attribute variables work the same way, with AVI_Attr in the old cell leading to the fresh
  // variable.
  std::vector<AttributeVar> fresh_attrs = fresh_attribute_vars(avs, {}, attrs);
  const auto& attr = std::get<AVI_Attr>(attrs.readPtr(avs[0].av_info_ptr));
  EXPECT_TRUE(std::get<TA_Var>(attr.attribute).var().av_info_ptr.sameCell(fresh_attrs[0].av_info_ptr));

  std::vector<TypeContext> contexts(2);
  // Each context needs a cell of its own, since a shared one would let information about one
  // context overwrite that of the other.
  add_fresh_context_vars(contexts, heaps.hp_var_heap);
  EXPECT_FALSE(contexts[0].tc_var.sameCell(contexts[1].tc_var));
  EXPECT_TRUE(std::holds_alternative<VI_Empty>(heaps.hp_var_heap.readPtr(contexts[1].tc_var)));
}

// ---------------------------------------------------------------------------
// The per-function check

TEST_F(CheckParts, FunctionTypesAndCafs) {
  std::vector<CheckedTypeDef> types;
  std::vector<ClassDef> classes(1);
  classes[0].class_arity = 1;
  const Ident c = id("C");
  define(c, STE_Class{}, 0);
  SymbolType st;
  const Type* a = type(TV{TypeVar{id("a"), {}}});
  // The same type, with a unique result, is checked twice: as an ordinary function, where it is
  // accepted, and as a CAF, where it is refused. The check changes the type it is given, so each
  // call works on its own copy of st.
  st.st_args = {AType{TypeAttribute(TA_None{}), a}};
  st.st_arity = 1;
  st.st_result = AType{TypeAttribute(TA_Unique{}), type(TB{BT_Int{}})};
  TCClass tc;
  tc.glob_object = DefinedSymbol{c, 1, -1};
  st.st_context = {TypeContext{TypeContextClass(tc), {a}, {}}};
  push_error_admin(IdentPos{id("c"), 4, "m.ovi"}, error);
  SymbolType checked = st;
  CommonDefs common;
  common.com_type_defs = types;
  common.com_class_defs = classes;
  check_function_type(checked, false, 0, common, {}, heaps, cs, arena);
  // A successful check also gives the context a variable in the heap; before it the context had
  // none.
  EXPECT_TRUE(heaps.hp_var_heap.owns(checked.st_context[0].tc_var));
  EXPECT_EQ(written(), "");
  SymbolType caf = st;
  check_function_type(caf, true, 0, common, {}, heaps, cs, arena);
  EXPECT_EQ(written(), "Error [m.ovi,4,c]:  result type of CAF must be non-unique \n");
  // A multi or absent attribute adds no message, so the text is still the one line from the call
  // above.
  check_caf_result_attribute(TypeAttribute(TA_Multi{}), error);
  check_caf_result_attribute(TypeAttribute(TA_None{}), error);
  EXPECT_EQ(written(), "Error [m.ovi,4,c]:  result type of CAF must be non-unique \n");
}

TEST_F(CheckParts, CallRecordsAreRemoved) {
  std::vector<FunDef> funs{fun("f"), fun("g")};
  // The body being cleaned up belongs to function 7. For each call in the list, the callee's entry
  // has 7 at the front of its calls removed once: f starts with two such records and keeps one.
  const FunctionOrMacroIndex current = FunctionOrOviMacroIndex{7};
  define(funs[0].fun_symb, STE_FunctionOrMacro{{FunctionOrOviMacroIndex{7}, FunctionOrOviMacroIndex{7}}}, 0);
  define(funs[1].fun_symb, STE_FunctionOrMacro{{FunctionOrOviMacroIndex{7}}}, 1);
  CheckArray macros(1);
  macros[0] = {fun("m")};
  define(macros[0][0].fun_symb, imported(STE_OvdMacroOrLocalMacroFunction{{OvdMacroIndex{0, 0}, current}}, 0), 0, 0);
  // The bound 2 is compared with the level of a call. The call of g has level 3 and is skipped,
  // although its entry does start with a record of function 7.
  remove_calls_of_body({FunCall{0, 1}, FunCall{1, 3}, MacroCall{0, 0, 1}}, 2, current, funs, macros, symbols);
  EXPECT_EQ(std::get<STE_FunctionOrMacro>(entry(funs[0].fun_symb).ste_kind).calls.size(), 1u);
  // Above the bound: untouched.
  EXPECT_EQ(std::get<STE_FunctionOrMacro>(entry(funs[1].fun_symb).ste_kind).calls.size(), 1u);
  // The first record names another function: untouched.
  const auto& m = std::get<STE_Imported>(entry(macros[0][0].fun_symb).ste_kind);
  EXPECT_EQ(std::get<STE_OvdMacroOrLocalMacroFunction>(*m.kind).calls.size(), 2u);
  // Just the list of callers changes; the rest of the entry, such as its index, is written back as
  // it was.
  EXPECT_EQ(entry(funs[0].fun_symb).ste_index, 0);

  test::ChildResult r = test::runInChild([&] {
    const Ident t = id("T");
    // A type has no list of callers, so finding one here means that the call list and the symbol
    // table disagree, and the run ends.
    define(t, STE_Type{}, 0);
    remove_call(t.id_info, current, symbols);
  });
  EXPECT_EQ(r.err, "Run time error, rule 'remove_call' in module 'check' does not match\n");
}

TEST_F(CheckParts, AlternativeWalksKeepTheOrder) {
  // Three separate expressions are needed because the tests compare addresses: e1 and e2 show the
  // order of the visits, and replaced shows that the result of the step is what ends up in the
  // alternative.
  const Expression* e1 = arena.make<Expression>(Var{});
  const Expression* e2 = arena.make<Expression>(Var{});
  const Expression* replaced = arena.make<Expression>(Var{});
  std::vector<const Expression*> seen;
  RhsStep step = [&](const Expression* e) {
    seen.push_back(e);
    return replaced;
  };
  std::vector<AlgebraicPattern> alg(2);
  alg[0].ap_expr = e1;
  alg[1].ap_expr = e2;
  alg[1].ap_position = pos(9);
  AlgebraicAlternatives walked = walk_algebraic_alternatives(AlgebraicAlternatives(arena, alg), step, arena);
  EXPECT_EQ(seen, (std::vector<const Expression*>{e1, e2}));
  ASSERT_EQ(walked.size(), 2u);
  EXPECT_EQ(walked[1].ap_expr, replaced);
  EXPECT_EQ(walked[1].ap_position.line_pos().value().line, 9);
  EXPECT_TRUE(walk_basic_alternatives({}, step, arena).empty());
  std::vector<DynamicPattern> dyn(1);
  dyn[0].dp_rhs = e1;
  EXPECT_EQ(walk_dynamic_alternatives(dyn, step)[0].dp_rhs, replaced);
  std::vector<CheckedAlternative> checked(1);
  checked[0].ca_first = e2;
  EXPECT_EQ(walk_checked_alternatives(CheckedAlternativeList(arena, checked), step, arena)[0].ca_first, replaced);
}

// ---------------------------------------------------------------------------
// Instances

class CheckInstances : public CheckParts {
 protected:
  // The two classes differ in place and size: Own is class 0 of the module itself with one member,
  // and the other is class 1 of module 2 with two. Class 0 of module 2 is left without members, so
  // that a wrong index shows up as a wrong count.
  void SetUp() override {
    CheckParts::SetUp();
    own.resize(1);
    own[0].class_name = id("Own");
    own[0].class_members = {DefinedSymbol{id("a"), 1, 0}};
    modules.resize(3);
    modules[2].ovd_common.com_class_defs.resize(2);
    modules[2].ovd_common.com_class_defs[1].class_members = {DefinedSymbol{id("x"), 1, 0}, DefinedSymbol{id("y"), 1, 1}};
  }
  // The member count is a parameter of its own and need not fit the class, which lets a test build
  // a faulty instance. The members are blank, as the checks here look at their number.
  ClassInstance instance(const Ident& class_ident, int32_t class_index, int32_t class_module, size_t members) {
    ClassInstance ci;
    ci.ins_class = Global<DefinedSymbol>{DefinedSymbol{class_ident, 1, class_index}, class_module};
    ci.ins_ident = id("inst");
    ci.ins_pos = pos(12, "m.ovi");
    ci.ins_members.resize(members);
    return ci;
  }
  std::vector<ClassDef> own;
  std::vector<OvdModule> modules;
};

TEST_F(CheckInstances, ClassesAreFoundThroughTheSymbolTable) {
  const Ident own_class = id("Own"), imported_class = id("Imp"), not_a_class = id("T");
  define(own_class, STE_Class{}, 0);
  define(imported_class, imported(STE_Class{}, 2), 1, 0);
  define(not_a_class, imported(STE_Type{}, 2), 0, 0);
  // The instances are passed with class index -1, so the result has to come from the symbol table.
  // A plain class entry belongs to the current module, 7; an imported one brings its own module,
  // 2. A type under the class name is reported and gives found = false.
  InstanceClass a = look_up_instance_class(instance(own_class, -1, -1, 0), 7, own, modules, cs);
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.class_index.glob_object, 0);
  EXPECT_EQ(a.class_index.glob_module, 7);
  InstanceClass b = look_up_instance_class(instance(imported_class, -1, -1, 0), 7, own, modules, cs);
  EXPECT_TRUE(b.found);
  EXPECT_EQ(b.class_index.glob_object, 1);
  EXPECT_EQ(b.class_index.glob_module, 2);
  EXPECT_EQ(written(), "");
  EXPECT_FALSE(look_up_instance_class(instance(not_a_class, -1, -1, 0), 7, own, modules, cs).found);
  EXPECT_EQ(written(), "Error [m.ovi,12,inst]: T class undefined\n");
  // Every look-up leaves the instance's position on the context.
  EXPECT_EQ(error.ea_positions.size(), 3u);
  // The addresses are compared to show that a reference into the module array is returned and not
  // a copy. Such a reference is invalid once that vector grows.
  EXPECT_EQ(&select_class_def_of_module(modules, 2, 1), &modules[2].ovd_common.com_class_defs[1]);
}

TEST_F(CheckInstances, MemberCounts) {
  // Module 7 is the current one, so its class comes from own; for other module numbers it comes
  // from modules. Mixing the two up would be an access out of range here, as modules has three
  // entries.
  EXPECT_TRUE(check_member_count(instance(id("Own"), 0, 7, 1), 7, own, modules, error));
  EXPECT_TRUE(check_member_count(instance(id("Imp"), 1, 2, 2), 7, own, modules, error));
  EXPECT_EQ(written(), "");
  EXPECT_FALSE(check_member_count(instance(id("Imp"), 1, 2, 1), 7, own, modules, error));
  EXPECT_EQ(written(), "Error [m.ovi,12,inst]:different number of members specified\n");

  std::vector<ClassInstance> ovd{instance(id("A"), 0, 0, 2), instance(id("B"), 0, 0, 1)};
  std::vector<ClassInstance> ovi{instance(id("B"), 0, 0, 1), instance(id("A"), 0, 0, 3)};
  int paired = 0;
  // The row {1, 0} pairs instance i of the definition module with its partner: A, with 2 members,
  // meets A with 3 and is reported, while B meets B with 1 each. The callback runs for pairs whose
  // counts agree, hence once.
  check_instance_member_counts(0, ovd, {1, 0}, ovi, [&](const ClassInstance&, const ClassInstance&) { ++paired; },
                               error);
  EXPECT_EQ(paired, 1);
  EXPECT_EQ(written(),
            "Error [m.ovi,12,inst]:different number of members specified\n"
            "Error [m.ovi,12,inst]:incorrect number of members specified\n");
  // The definition module's instances lead the walk. If it has none, the implementation module's
  // own instances are not counted or reported.
  check_instance_member_counts(0, {}, {}, ovi, [&](const ClassInstance&, const ClassInstance&) { ++paired; }, error);
  EXPECT_EQ(paired, 1);
}

// ---------------------------------------------------------------------------
// Generic definitions and cases

class CheckGenerics : public CheckParts {
 protected:
  void SetUp() override {
    CheckParts::SetUp();
    common.com_generic_defs.resize(2);
    for (int32_t g = 0; g < 2; ++g) {
      GenericDef& def = common.com_generic_defs[static_cast<size_t>(g)];
      def.gen_ident = id(g == 0 ? "g" : "h");
      def.gen_pos() = pos(2 + g);
    }
  }
  GenericCaseDef generic_case(const Ident& generic, const Type* t) {
    GenericCaseDef gc;
    gc.gc_name() = id("case");
    gc.gc_generic_name() = generic;
    gc.gc_pos() = pos(20);
    gc.gc_type() = t;
    return gc;
  }
  CommonDefs common;
};

TEST_F(CheckGenerics, DefinitionsGetACellOfTheirOwn) {
  // Checking a definition gives it a heap cell with room for 32 classes, no cases and no general
  // case, shown by module -1. It also sets the flag that StdGeneric is needed, which
  // check_required_modules reads later. Both definitions need separate cells, because the cases
  // are registered there.
  check_generic_def(0, 3, common, {}, heaps, cs, arena);
  check_generic_def(1, 3, common, {}, heaps, cs, arena);
  const GenericInfoPtr g = common.com_generic_defs[0].gen_ptr, h = common.com_generic_defs[1].gen_ptr;
  EXPECT_FALSE(g.sameCell(h));
  const GenericInfo& info = heaps.hp_generic_heap.readPtr(g);
  EXPECT_EQ(info.gen_classes.size(), 32u);
  EXPECT_TRUE(info.gen_cases().empty());
  EXPECT_EQ(info.gen_star_case().gi_module, -1);
  EXPECT_EQ(cs.cs_x.csx_needed_modules, kNeedsStdGeneric);
  EXPECT_TRUE(error.ea_positions.empty());
}

TEST_F(CheckGenerics, CasesAreRegisteredWithTheirGeneric) {
  // The definition has to be checked before its cases, since this creates the cell in which they
  // are registered.
  check_generic_def(0, 3, common, {}, heaps, cs, arena);
  const Ident g = common.com_generic_defs[0].gen_ident;
  define(g, STE_Generic{}, 0);
  const Ident own_type = id("T"), imported_type = id("U");
  define(own_type, STE_Type{}, 4);
  define(imported_type, imported(STE_Type{}, 1), 6, 0);
  std::vector<GenericCaseDef> cases{generic_case(g, type(TB{BT_Int{}})), generic_case(g, type(TA{symb(own_type), {}})),
                                    generic_case(g, type(TA{symb(imported_type), {}})),
                                    generic_case(g, type(TArrow{})),
                                    generic_case(g, type(TV{TypeVar{id("a"), {}}}))};
  for (int32_t i = 0; i < 5; ++i) check_generic_case(3, i, cases, common.com_generic_defs, {}, heaps, cs, arena);
  EXPECT_EQ(written(), "");
  // The type of a case is reduced to a type constructor. A symbol is bound on the way: the
  // module's own T gets index 4 in module 3, the imported U index 6 in module 1. A variable gets a
  // cell in the heap and makes the case the general one.
  EXPECT_TRUE(std::holds_alternative<TypeConsBasic>(cases[0].gc_type_cons));
  EXPECT_EQ(cases[0].gc_generic.gi_module, 3);
  EXPECT_EQ(cases[0].gc_generic.gi_index, 0);
  const auto& own_symb = std::get<TypeConsSymb>(cases[1].gc_type_cons).symb;
  EXPECT_EQ(own_symb.type_index.glob_object, 4);
  EXPECT_EQ(own_symb.type_index.glob_module, 3);
  const auto& imported_symb = std::get<TypeConsSymb>(cases[2].gc_type_cons).symb;
  EXPECT_EQ(imported_symb.type_index.glob_object, 6);
  EXPECT_EQ(imported_symb.type_index.glob_module, 1);
  EXPECT_TRUE(std::holds_alternative<TypeConsArrow>(cases[3].gc_type_cons));
  const auto& var = std::get<TypeConsVar>(cases[4].gc_type_cons).var;
  EXPECT_TRUE(heaps.hp_type_heaps.th_vars.owns(var.tv_info_ptr));
  const GenericInfo& info = heaps.hp_generic_heap.readPtr(common.com_generic_defs[0].gen_ptr);
  ASSERT_EQ(info.gen_cases().size(), 5u);
  // The list shows the newest case first, so case 4 is at position 0 and case 0 at position 4. The
  // general case is recorded a second time, outside the list, to find it without a search.
  EXPECT_EQ(info.gen_cases()[0].gi_index, 4);
  EXPECT_EQ(info.gen_cases()[4].gi_index, 0);
  EXPECT_EQ(info.gen_star_case().gi_index, 4);
  EXPECT_TRUE(error.ea_positions.empty());

  // A second general case.
  cases.push_back(generic_case(g, type(TV{TypeVar{id("b"), {}}})));
  check_generic_case(3, 5, cases, common.com_generic_defs, {}, heaps, cs, arena);
  EXPECT_EQ(written(), "Error [m.ovd,20,case]: g general kind-* case is already defined\n");
  // The case that came first stays the general one; the second is reported and does not replace
  // it.
  EXPECT_EQ(heaps.hp_generic_heap.readPtr(common.com_generic_defs[0].gen_ptr).gen_star_case().gi_index, 4);
}

TEST(NewestFirstList, ShowsTheNewestItemFirst) {
  // After pushing 0 to 4 the list reads 4, 3, 2, 1, 0. Index 1 is thus the item pushed second to
  // last, and writing 7 there replaces the 3. Indexing and iteration must agree on this order.
  NewestFirstList<int> list;
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(list.begin() == list.end());
  for (int i = 0; i < 5; ++i) list.push_front(i);
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0], 4);
  EXPECT_EQ(list[4], 0);
  list[1] = 7;
  EXPECT_EQ(std::vector<int>(list.begin(), list.end()), (std::vector<int>{4, 7, 2, 1, 0}));
  // A copy keeps its items when the list is cleared, as the saved cases of
  // a generic do.
  const NewestFirstList<int> saved = list;
  list.clear();
  EXPECT_TRUE(list.empty());
  list.push_front(9);
  EXPECT_EQ(std::vector<int>(list.begin(), list.end()), std::vector<int>{9});
  EXPECT_EQ(std::vector<int>(saved.begin(), saved.end()), (std::vector<int>{4, 7, 2, 1, 0}));
}

TEST_F(CheckGenerics, WrongCasesAreReportedAndNotRegistered) {
  check_generic_def(0, 3, common, {}, heaps, cs, arena);
  const Ident g = common.com_generic_defs[0].gen_ident, f = id("f"), t = id("T");
  define(g, STE_Generic{}, 0);
  define(f, STE_FunctionOrMacro{}, 0);
  // The three ways to fail are a type name with no definition, a type constructor applied to an
  // argument where a bare one is needed, and a generic name that belongs to a function. Each gives
  // one message and the walk goes on.
  std::vector<GenericCaseDef> cases{generic_case(g, type(TA{symb(t), {}})),
                                    generic_case(g, type(TA{symb(t), {AType{{}, type(TB{BT_Int{}})}}})),
                                    generic_case(f, type(TB{BT_Int{}}))};
  for (int32_t i = 0; i < 3; ++i) check_generic_case(3, i, cases, common.com_generic_defs, {}, heaps, cs, arena);
  EXPECT_EQ(written(),
            "Error [m.ovd,20,case]: T generic argument type undefined\n"
            "Error [m.ovd,20,case]: <> invalid generic type argument\n"
            "Error [m.ovd,20,case]: f generic undefined\n");
  // A failed case keeps -1 as the module of its generic and is absent from the generic's cell, so
  // code that follows must test for -1 before using the index.
  for (const GenericCaseDef& gc : cases) EXPECT_EQ(gc.gc_generic.gi_module, -1);
  EXPECT_TRUE(heaps.hp_generic_heap.readPtr(common.com_generic_defs[0].gen_ptr).gen_cases().empty());
  EXPECT_TRUE(error.ea_positions.empty());
  // The lookup itself also signals failure with index -1, besides its message.
  EXPECT_EQ(look_up_generic(f, 3, symbols, error).gi_index, -1);
}

// ---------------------------------------------------------------------------
// Contexts of specialisations

TEST_F(CheckParts, ContextsOfSpecialisations) {
  // A specialised context may not be left with a bare variable. Arrays and lists are the
  // exception: a variable element is accepted as long as the first type is not the unboxed one.
  // The numbers here tie the classes and types in the cases to the predefined ones, by module and
  // index.
  predefined[PD_ArrayClass] = {2, 0};
  predefined[PD_ListClass] = {3, 0};
  predefined[PD_LazyArrayType] = {1, 39};
  predefined[PD_UnboxedArrayType] = {1, 41};
  predefined[PD_ListType] = {1, 1};
  predefined[PD_UnboxedListType] = {1, 3};
  auto context = [&](const char* name, int32_t module, std::vector<const Type*> types) {
    return TypeContext{TypeContextClass(TCClass{{DefinedSymbol{id(name), 2, 0}, module}}), std::move(types), {}};
  };
  auto predef_type = [&](int32_t index) { return type(TA{symb(id("t"), index, 1), {}}); };
  const Type* a = type(TV{TypeVar{id("a"), {}}});
  // The variable inside a list is accepted, so the check looks at the outermost type of a context
  // and does not search deeper.
  const Type* list_of_a = type(TA{symb(id("_List"), 1, 1), {AType{{}, a}}});
  struct Case {
    TypeContext context;
    std::string message;
  };
  const Case cases[] = {
      {context("Eq", 5, {type(TB{BT_Int{}})}), ""},
      {context("Eq", 5, {list_of_a}), ""},
      {context("Array", 2, {predef_type(39), a}), ""},
      {context("Array", 2, {predef_type(41), a}), "Array illegal specialization"},
      {context("List", 3, {predef_type(1), a}), ""},
      {context("List", 3, {predef_type(3), a}), "List illegal specialization"},
      {context("Eq", 5, {a}), "Eq illegal specialization"},
  };
  for (const Case& c : cases) {
    // A new error file for each case keeps the expected text to one message and stops a failure in
    // one case from spreading to the next.
    ErrorAdmin e{File::memory(), {}, true};
    check_special_context(predefined, c.context, e);
    EXPECT_EQ(e.ea_file.contents(), c.message.empty() ? "" : "Error  " + c.message + "\n") << c.message;
  }
  // A generic context is refused whatever its types are; here it has none at all.
  TypeContext generic{TypeContextClass(TCGeneric{}), {}, {}};
  std::get<TCGeneric>(generic.tc_class).gtc_generic.glob_object.ds_ident = id("g");
  check_special_context(predefined, generic, error);
  EXPECT_EQ(written(), "Error  g genenric specials are illegal\n");
}

// ---------------------------------------------------------------------------
// Specialised functions, generic-case function types, member instances

TEST_F(CheckParts, SpecialisedFunctionsForwardToTheGeneralOne) {
  // The body of the general function is used for its arguments alone. Each is copied with its name
  // but a new cell, level 0 and count -1, and the new body is a single application of function 4
  // of module 2 to these copies. Sharing the old cells would mix up the variable information of
  // two functions.
  CheckedBody body;
  for (const char* n : {"x", "y", "z"})
    body.cb_first.push_back(FreeVar{1, id(n), heaps.hp_var_heap.newPtr(VarInfo(VI_Empty{})), 2});
  const Ident general = id("f");
  SpecialisedFunction s = build_function(4, 2, SymbolType{}, FunctionBody(body), general, heaps, arena);
  const auto& tb = std::get<TransformedBody>(s.fun_body);
  ASSERT_EQ(tb.tb_args.size(), 3u);
  EXPECT_EQ(tb.tb_args[1].fv_name.id_name.view(), "y");
  EXPECT_FALSE(tb.tb_args[1].fv_info_ptr.sameCell(body.cb_first[1].fv_info_ptr));
  EXPECT_EQ(tb.tb_args[0].fv_def_level, 0);
  EXPECT_EQ(tb.tb_args[0].fv_count, -1);
  const auto& app = std::get<App>(*tb.tb_rhs);
  EXPECT_EQ(std::get<SK_Function>(app.app_symbol.symb_kind).global.glob_object, 4);
  EXPECT_EQ(std::get<SK_Function>(app.app_symbol.symb_kind).global.glob_module, 2);
  ASSERT_EQ(app.app_args.size(), 3u);
  EXPECT_TRUE(std::get<Var>(*app.app_args[2]).var_info_ptr.sameCell(tb.tb_args[2].fv_info_ptr));
  // The call of the general function must be recorded as well, because the new body was not
  // checked and nothing else would make the dependency known.
  ASSERT_EQ(s.fun_info.fi_calls.size(), 1u);
  EXPECT_EQ(std::get<FunCall>(s.fun_info.fi_calls[0]).index, 4);
  EXPECT_EQ(std::get<FunCall>(s.fun_info.fi_calls[0]).level, 1);
  EXPECT_TRUE(s.fun_type.has_value());
  // A function without arguments still forwards, as an application with an empty argument list.
  EXPECT_TRUE(std::get<App>(*std::get<TransformedBody>(
                                 build_function(0, 0, SymbolType{}, FunctionBody(CheckedBody{}), general, heaps, arena)
                                     .fun_body)
                                 .tb_rhs)
                  .app_args.empty());
  test::ChildResult r =
      test::runInChild([&] { build_function(0, 0, SymbolType{}, FunctionBody(NoBody{}), general, heaps, arena); });
  // The arguments come from a checked body; a function that has none cannot be specialised, and
  // the run ends.
  EXPECT_EQ(r.err, "Run time error, rule 'build_function' in module 'check' does not match\n");
}

TEST_F(CheckParts, SpecialisedFunctionsOfARange) {
  std::vector<FunDef> funs{fun("f", 1), fun("f;Int"), fun("f;Bool")};
  CheckedBody body;
  body.cb_first.push_back(FreeVar{1, id("x"), heaps.hp_var_heap.newPtr(VarInfo(VI_Empty{})), 0});
  funs[0].fun_body = body;
  std::vector<FunType> types(3);
  // SP_FunIndex names the general function whose arguments are used, here 0. That function must
  // have its checked body before the range is filled.
  types[1].ft_specials = SP_FunIndex{0};
  types[1].ft_type.st_arity = 1;
  types[2].ft_specials = SP_FunIndex{0};
  // The upper bound is exclusive: 1 to 2 fills function 1 alone and 2 to 2 fills nothing. The name
  // already in the array stays, while type and body are set.
  fill_specialised_functions(1, 2, types, funs, 3, heaps, arena);
  ASSERT_TRUE(std::holds_alternative<TransformedBody>(funs[1].fun_body));
  EXPECT_EQ(funs[1].fun_type->st_arity, 1);
  EXPECT_EQ(funs[1].fun_symb.id_name.view(), "f;Int");
  // Outside the range: untouched.
  EXPECT_TRUE(std::holds_alternative<NoBody>(funs[2].fun_body));
  fill_specialised_functions(2, 2, types, funs, 3, heaps, arena);
  EXPECT_TRUE(std::holds_alternative<NoBody>(funs[2].fun_body));
  types[2].ft_specials = SP_None{};
  // A function type in the range must say which function it specialises. With SP_None that index
  // cannot be selected and the run ends.
  test::ChildResult r = test::runInChild([&] { fill_specialised_functions(2, 3, types, funs, 3, heaps, arena); });
  EXPECT_EQ(r.err, "Run time error, selector does not match\n");
}

TEST_F(CheckParts, GenericCasesOfADefinitionModuleGetFunctionTypes) {
  std::vector<GenericCaseDef> cases(2);
  cases[0].gc_name() = id("show");
  cases[0].gc_type_cons = TypeConsBasic{BT_Int{}};
  cases[1].gc_name() = id("show");
  cases[1].gc_type_cons = TypeConsSymb{symb(id("Tree"))};
  cases[1].gc_pos() = pos(8);
  // One function type is made per case, with no arguments and a placeholder result type, since the
  // real type is not known yet. The name joins the generic and the type constructor, as in
  // show_Int and show_Tree. The cases are changed as well: they receive the indexes 5 and 6,
  // counted from the first argument, so the types must be appended to the functions exactly there.
  std::vector<FunType> types = create_gencase_fun_types(5, cases, heaps.hp_var_heap, arena);
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(types[0].ft_symb.id_name.view(), "show_Int");
  EXPECT_EQ(types[1].ft_symb.id_name.view(), "show_Tree");
  EXPECT_EQ(types[1].ft_arity, 0);
  EXPECT_TRUE(types[1].ft_type.st_args.empty());
  EXPECT_TRUE(std::holds_alternative<TE>(*types[1].ft_type.st_result.at_type));
  EXPECT_TRUE(std::holds_alternative<TA_Multi>(types[1].ft_type.st_result.at_attribute));
  EXPECT_EQ(types[1].ft_pos.line_pos().value().line, 8);
  EXPECT_EQ(std::get<GCB_FunIndex>(cases[0].gc_body).index, 5);
  EXPECT_EQ(std::get<GCB_FunIndex>(cases[1].gc_body).index, 6);
  std::vector<GenericCaseDef> none;
  EXPECT_TRUE(create_gencase_fun_types(5, none, heaps.hp_var_heap, arena).empty());
}

TEST_F(CheckParts, TheMembersOfArrayByOffset) {
  std::vector<MemberDef> members(9);
  // The offsets are rotated by three so that a member's offset differs from its index; a map built
  // by index instead of by offset would fail. Member 0 lands at map[3], member 7 at (7 + 3) mod 9
  // = 1 and member 8 at 2.
  for (int32_t i = 0; i < 9; ++i) members[static_cast<size_t>(i)].me_offset = (i + 3) % 9;
  predefined[PD_ArrayClass] = {4, 0};
  for (int32_t k = 0; k < 8; ++k) predefined[static_cast<size_t>(PD_createArray + k)] = {4, k};
  std::vector<int32_t> map = new_index_map(predefined, members);
  ASSERT_EQ(map.size(), 9u);
  // Member k (offset k + 3 mod 9) is predefined index 126 + k; the ninth
  // member is none of them, and no entry past usize is read.
  EXPECT_EQ(map[3], PD_createArray);
  EXPECT_EQ(map[1], PD_usize);
  EXPECT_EQ(map[2], -1);
  // An entry of another module, or out of the members' range, is skipped.
  predefined[PD_select] = {5, 2};
  predefined[PD_size] = {4, 40};
  map = new_index_map(predefined, members);
  EXPECT_EQ(map[5], -1);
  // Three offsets are now without a predefined symbol: that of the ninth member and those of the
  // two entries changed above.
  EXPECT_EQ(std::count(map.begin(), map.end(), -1), 3);
}

TEST_F(CheckParts, ATypeVariablesCellIsEmptied) {
  // The cell starts with a leftover substitution. It has to be emptied before the variable is used
  // again, or a later substitution would still replace it.
  TypeVar v{id("a"), heaps.hp_type_heaps.th_vars.newPtr(TypeVarInfo(TVI_Type{}))};
  clear_type_var_info(v, heaps.hp_type_heaps.th_vars);
  EXPECT_TRUE(std::holds_alternative<TVI_Empty>(heaps.hp_type_heaps.th_vars.readPtr(v.tv_info_ptr)));
}

}  // namespace
}  // namespace ovc
