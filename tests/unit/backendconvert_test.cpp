// The conversion of declarations and types into calls of the code-generator
// library: the order of the calls and what each is given.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/backendconvert.h"
#include "codegen_log.h"
#include "ide_peer.h"
#include "type_builders.h"

namespace ovc {
namespace {

// Runs the conversion functions against a code-generator library that logs its calls, and compares
// the log, as text, with the calls expected in order. The fixture owns the library, the heaps and
// a mark in the log. SetUp starts the library and sets the mark, state() gives a conversion its
// working state over those heaps, and calls() returns what was logged after the mark. Handles are
// masked there, so most expectations fix order and plain arguments but not which handle goes
// where. Derived fixtures add a module's type definitions, and the last one compares generated
// files instead of logs.
class BackEndConvertTest : public ::testing::Test {
 protected:
  // Starts the library afresh; calls() shows what came after.
  void SetUp() override {
    backEnd_ = BackEnd{&library_, library_.BEInit(0)};
    // Taken after BEInit, so anything logged while starting up is left out. Tests that try several
    // inputs call SetUp again to move the mark, because the log is read from here to its end.
    start_ = library_.call_log().size();
  }

  // A new state counts attribute numbers from the beginning, but the numbers already given sit in
  // the attribute variables' heap cells. Those cells belong to the fixture, so they outlast the
  // state unless they are reset.
  BackEndState state() { return BackEndState{backEnd_, var_heap_, b_.heaps.th_attrs, 0}; }

  // The calls since the start, handles shown as "#".
  std::vector<std::string> calls() const { return test::calls_without_handles(library_.call_log(), start_); }
  // The calls since the start with their handles, as the log has them.
  std::vector<std::string> raw_calls() const {
    return std::vector<std::string>(library_.call_log().begin() + static_cast<std::ptrdiff_t>(start_),
                                    library_.call_log().end());
  }

  test::TypeBuilder b_;
  VarHeap var_heap_;
  // Logging has to be switched on here, since calls() and raw_calls() read nothing but the log.
  CodeGenerator library_{CodegenOptions{.log_calls = true}};
  BackEnd backEnd_;
  size_t start_ = 0;
};

TEST_F(BackEndConvertTest, LibraryListsAreBuiltElementsFirstThenConsedFromTheLast) {
  BackEndState bes = state();
  const std::vector<std::string> strings{"s1", "s2", "s3"};
  // The three functions convert one element, make the empty list, and put an element before a
  // rest. The state is passed through all of them, so the order in which sfoldr runs them is the
  // order of the library calls.
  sfoldr(
      strings, [](const std::string& s, BackEndState& st) { return BEString(s, st.bes_backEnd); },
      [](BackEndState& st) { return BENoStrings(st.bes_backEnd); },
      [](CGHandle s, CGHandle rest, BackEndState& st) { return BEStrings(s, rest, st.bes_backEnd); }, bes);
  // Handles are compared here because the masked form could not show which element joins which
  // rest. The strings get 1 to 3 and the empty list 4. Then 3 before 4 gives 5, 2 before 5 gives
  // 6, and 1 before 6 ends the list.
  EXPECT_EQ(raw_calls(), (std::vector<std::string>{"BEString(\"s1\")", "BEString(\"s2\")", "BEString(\"s3\")",
                                                   "BENoStrings()", "BEStrings(#3, #4)", "BEStrings(#2, #5)",
                                                   "BEStrings(#1, #6)"}));
}

TEST_F(BackEndConvertTest, AttributeVariablesAreNumberedFromFiveInTheOrderMet) {
  BackEndState bes = state();
  const AttributeVar u = b_.attr_var("u");
  const AttributeVar v = b_.attr_var("v");
  // An anonymous attribute takes a new number whenever it is met, hence 5 and later 7. A variable
  // takes one at its first meeting and keeps it, so u is 6 three times, also as a root variable.
  // Unique and the attributes coded 0 use up no number, which is why v gets 8.
  const std::vector<std::pair<TypeAttribute, int32_t>> sequence{
      {TypeAttribute(TA_Anonymous{}), 5}, {TypeAttribute(TA_Var{u}), 6},   {TypeAttribute(TA_Unique{}), 2},
      {TypeAttribute(TA_RootVar{u}), 6},  {TypeAttribute(TA_Anonymous{}), 7}, {TypeAttribute(TA_Multi{}), 0},
      {TypeAttribute(TA_None{}), 0},      {TypeAttribute(TA_MultiOfPropagatingConsVar{}), 0},
      {TypeAttribute(TA_Var{v}), 8},      {TypeAttribute(TA_Var{u}), 6}};
  for (const auto& [attribute, code] : sequence) EXPECT_EQ(convertTypeAttribute(attribute, bes), code);
  // A reset takes the numbers of the listed variables only.
  resetAttributeVarNumbers(CompactVector<AttributeVar>{u}, bes);
  // The reset also sets the count back to its start: u had 6 and the next free number was 9, yet u
  // now gets 5. Since v was not listed, its 8 is still in its cell.
  EXPECT_EQ(convertTypeAttribute(TypeAttribute(TA_Var{u}), bes), 5);
  EXPECT_EQ(convertTypeAttribute(TypeAttribute(TA_Var{v}), bes), 8);
  // Numbering is bookkeeping in the state and the heap; the library hears of a number when a node
  // or an equation is made with it.
  EXPECT_TRUE(calls().empty());
}

// The equations of a type's inequalities: neighbours of one demanded
// variable make one equation, apart they make one each, and each equation
// numbers its demanded variable first and its offered ones last first.
// Shown as "{offered numbers : demanded number}" per equation, in the order
// of the calls.
TEST_F(BackEndConvertTest, AnEquationIsARunOfNeighboursOfOneDemandedVariable) {
  const AttributeVar a = b_.attr_var("a");
  const AttributeVar b = b_.attr_var("b");
  const AttributeVar x = b_.attr_var("x");
  const AttributeVar y = b_.attr_var("y");
  const AttributeVar z = b_.attr_var("z");
  struct Case {
    // The demanded variable stands first in the pair and the offered one second.
    CompactVector<AttrInequality> inequalities;
    const char* expected;
  };
  // In the first case a gets 5, then y 6 and x 7 because the offered ones are numbered from the
  // last, then b 8 and z 9. In the second, a returns after b and still has 5, so z gets 9 in an
  // equation of its own. In the last, x already has 8 from b's equation when a gets 9, which gives
  // "{8 : 9}".
  const std::vector<Case> cases{
      {{{a, x}, {a, y}, {b, z}}, "{6 7 : 5}{9 : 8}."},
      {{{a, x}, {b, y}, {a, z}}, "{6 : 5}{8 : 7}{9 : 5}."},
      {{}, "."},
      {{{a, x}}, "{6 : 5}."},
      {{{b, x}, {b, y}, {b, z}, {a, x}}, "{6 7 8 : 5}{8 : 9}."},
  };
  const auto shown = [](const std::vector<std::string>& calls) {
    std::string s;
    std::string kinds;
    for (const std::string& c : calls) {
      // Cuts out the first argument, the text between the opening bracket and the first comma or
      // closing bracket: "BEUniVarEquation(5, #)" gives "5". A call without arguments gives an
      // empty string, which is not used.
      const std::string number = c.substr(c.find('(') + 1, c.find_first_of(",)") - c.find('(') - 1);
      // The bracket belongs to the prefix: without it BEAttributeKinds, which joins list cells,
      // would be counted as a kind as well. The same holds for BEUniVarEquation and
      // BEUniVarEquationsList below.
      if (c.rfind("BEAttributeKind(", 0) == 0) kinds += (kinds.empty() ? "" : " ") + number;
      if (c.rfind("BEUniVarEquation(", 0) == 0) {
        s += "{" + kinds + " : " + number + "}";
        // The kinds of an equation are logged before the equation itself, so what has gathered
        // here belongs to the one just shown, and the next starts with none.
        kinds.clear();
      }
      // The full stop shows where the empty list is made. It comes after the last equation, as the
      // list is closed once its elements exist.
      if (c == "BENoUniVarEquations()") s += ".";
    }
    return s;
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(c);
    // The library is not restarted between the cases, so each case is compared with the part of
    // the log that it added.
    const size_t before = calls().size();
    BackEndState bes = state();
    convertAttributeInequalities(cases[c].inequalities, bes);
    const std::vector<std::string> all = calls();
    EXPECT_EQ(shown(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end())),
              cases[c].expected);
    // Without this the next case would find its variables numbered already, because the cells
    // outlive the state made for this case, and its numbers would not start from 5.
    resetAttributeVarNumbers(CompactVector<AttributeVar>{a, b, x, y, z}, bes);
  }
}

TEST_F(BackEndConvertTest, AnEquationIsMadeOfItsKindsThenListed) {
  BackEndState bes = state();
  const AttributeVar a = b_.attr_var("a");
  const AttributeVar x = b_.attr_var("x");
  const AttributeVar y = b_.attr_var("y");
  convertAttributeInequalities(CompactVector<AttrInequality>{{a, x}, {a, y}}, bes);
  // a gets 5, then y (the last offered) 6 and x 7.
  EXPECT_EQ(calls(), (std::vector<std::string>{"BEAttributeKind(6)", "BEAttributeKind(7)", "BENoAttributeKinds()",
                                               "BEAttributeKinds(#, #)", "BEAttributeKinds(#, #)",
                                               "BEUniVarEquation(5, #)", "BENoUniVarEquations()",
                                               "BEUniVarEquationsList(#, #)"}));
}

// One type term with the complete list of calls it must lead to; the text names the case when the
// comparison fails.
struct TypeCase {
  const char* what;
  const Type* type;
  std::vector<std::string> expected;
};

TEST_F(BackEndConvertTest, EachTypeTermHasItsCalls) {
  const TypeVar a = b_.var("a");
  // An attributed type is its plain node wrapped twice, first with the annotation and then with
  // the attribute. Arguments of a type are attributed types, so they show all five calls, while a
  // type converted by itself stops at the third.
  const std::vector<std::string> attributed_int{"BEBasicSymbol(0)", "BENoTypeArgs()", "BENormalTypeNode(#, #)",
                                                "BEAnnotateTypeNode(0, #)", "BEAttributeTypeNode(0, #)"};
  auto with = [](std::vector<std::string> head, const std::vector<std::string>& middle,
                 std::vector<std::string> tail) {
    head.insert(head.end(), middle.begin(), middle.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // The common shape is the symbol, the arguments in order, the end of the argument list, the list
  // cells from the last argument back, and then the node. Type variables and temporaries skip all
  // this and become a single node by name. The last two numbers given to app reach BETypeSymbol in
  // reverse order, 4 and 2 as (2, 4).
  const std::vector<TypeCase> cases{
      {"Bool", b_.Bool(), {"BEBasicSymbol(1)", "BENoTypeArgs()", "BENormalTypeNode(#, #)"}},
      {"World", b_.basic(BT_World{}), {"BEBasicSymbol(6)", "BENoTypeArgs()", "BENormalTypeNode(#, #)"}},
      {"File", b_.basic(BT_File{}), {"BEBasicSymbol(4)", "BENoTypeArgs()", "BENormalTypeNode(#, #)"}},
      {"Dynamic", b_.basic(BT_Dynamic{}), {"BEDynamicTempTypeSymbol()", "BENoTypeArgs()", "BENormalTypeNode(#, #)"}},
      {"a string is the type it holds", b_.basic(BT_String{b_.Bool()}),
       {"BEBasicSymbol(1)", "BENoTypeArgs()", "BENormalTypeNode(#, #)"}},
      {"TempV", b_.type(TempV{7}), {"BEVarTypeNode(\"_tv7\")"}},
      {"TempQV", b_.type(TempQV{0}), {"BEVarTypeNode(\"_tqv0\")"}},
      {"TV", b_.tv(a), {"BEVarTypeNode(\"a\")"}},
      {"TE", b_.type(TE{}), {"BEDontCareDefinitionSymbol()", "BENoTypeArgs()", "BENormalTypeNode(#, #)"}},
      {"TArrow", b_.type(TArrow{}), {"BEBasicSymbol(16)", "BENoTypeArgs()", "BENormalTypeNode(#, #)"}},
      {"TA without arguments", b_.app("T", std::vector<AType>{}, 4, 2),
       {"BETypeSymbol(2, 4)", "BENoTypeArgs()", "BENormalTypeNode(#, #)"}},
      {"the function type's symbol comes before its arguments", b_.fun(b_.Int(), b_.tv(a)),
       with({"BEBasicSymbol(16)"}, attributed_int,
            {"BEVarTypeNode(\"a\")", "BEAnnotateTypeNode(0, #)", "BEAttributeTypeNode(0, #)", "BENoTypeArgs()",
             "BETypeArgs(#, #)", "BETypeArgs(#, #)", "BENormalTypeNode(#, #)"})},
      {"TArrow1", b_.type(TArrow1{test::TypeBuilder::multi(b_.Int())}),
       with({"BEBasicSymbol(16)"}, attributed_int, {"BENoTypeArgs()", "BETypeArgs(#, #)", "BENormalTypeNode(#, #)"})},
      {"the variable of :@: is its first argument",
       b_.type(TConsVarApp{ConsVariable(CV{a}), {test::TypeBuilder::multi(b_.Int())}}),
       with({"BEBasicSymbol(28)", "BEVarTypeNode(\"a\")", "BEAnnotateTypeNode(0, #)", "BEAttributeTypeNode(0, #)"},
            attributed_int, {"BENoTypeArgs()", "BETypeArgs(#, #)", "BETypeArgs(#, #)", "BENormalTypeNode(#, #)"})},
      {"TFA without variables", b_.type(TFA{{}, b_.tv(a)}),
       {"BENoTypeVars()", "BEVarTypeNode(\"a\")", "BEAddForAllTypeVariables(#, #)"}},
  };
  for (const TypeCase& c : cases) {
    // Restarting moves the mark in the log, so calls() below holds this term's calls alone.
    SetUp();
    BackEndState bes = state();
    convertTypeNode(*c.type, bes);
    EXPECT_EQ(calls(), c.expected) << c.what;
  }
}

TEST_F(BackEndConvertTest, AttributesAreNumberedOutermostFirstAndWrapEveryNode) {
  BackEndState bes = state();
  const AttributeVar u = b_.attr_var("u");
  const AType t{TypeAttribute(TA_Unique{}), b_.app("S", {test::TypeBuilder::with(u, b_.tv(b_.var("a")))}, 3, 4)};
  convertAttributedTypeNode(t, AN_None, bes);
  // The argument is wrapped completely before the argument list is closed, and the outer type is
  // wrapped at the very end. Unique has the fixed code 2 and takes no number, so u gets the first
  // free one, 5.
  EXPECT_EQ(calls(), (std::vector<std::string>{"BETypeSymbol(4, 3)", "BEVarTypeNode(\"a\")",
                                               "BEAnnotateTypeNode(0, #)", "BEAttributeTypeNode(5, #)",
                                               "BENoTypeArgs()", "BETypeArgs(#, #)", "BENormalTypeNode(#, #)",
                                               "BEAnnotateTypeNode(0, #)", "BEAttributeTypeNode(2, #)"}));
}

TEST_F(BackEndConvertTest, TheThirtyThirdArgumentTakesItsStrictnessFromTheContinuation) {
  std::vector<AType> args(33, test::TypeBuilder::multi(b_.Int()));
  // Gives one character per argument, its annotation digit, in argument order.
  const auto annotations = [&](const StrictnessList& strictness) {
    SetUp();
    BackEndState bes = state();
    convertTypeNode(TAS{b_.symb("T", 33), args, strictness}, bes);
    std::string s;
    // The prefix with its bracket is 19 characters long, so the character at index 19 is the
    // annotation digit.
    for (const std::string& c : calls())
      if (c.rfind("BEAnnotateTypeNode(", 0) == 0) s += c[19];
    return s;
  };
  // One word of strictness covers 32 arguments, the lowest bit being the first. Here bit 0 of the
  // first word marks argument 1 and bit 0 of the continuation marks argument 33, with 31 lazy ones
  // between them.
  EXPECT_EQ(annotations(StrictList(1, Strict(1))), "1" + std::string(31, '0') + "1");
  // With every bit set and no continuation, the first 32 arguments are strict and the 33rd is not.
  EXPECT_EQ(annotations(Strict(-1)), std::string(32, '1') + "0");
}

TEST_F(BackEndConvertTest, ATypeTermTheLibraryHasNoNodeForStops) {
  BackEndState bes = state();
  const Type gtv = GTV{b_.var("g")};
  // The statement runs in a child process, so the exit with status 255 ends that process and the
  // test goes on to the next term.
  EXPECT_EXIT(convertTypeNode(gtv, bes), ::testing::ExitedWithCode(255), "^convertTypeNode$");
  const Type lifted = TLifted{b_.var("l")};
  EXPECT_EXIT(convertTypeNode(lifted, bes), ::testing::ExitedWithCode(255), "^convertTypeNode$");
}

TEST(BackEndConvert, OnlySystemAndOrdinaryModulesHaveASystemFlag) {
  EXPECT_EQ(isSystem(MK_System), 1);
  EXPECT_EQ(isSystem(MK_Module), 0);
  // Asking for the flag of these kinds ends the program. Callers must therefore sort such modules
  // out beforehand, and a test further down uses a module of kind MK_Main to show that it is never
  // looked at.
  for (ModuleKind k : {MK_Main, MK_None, MK_NoMainOvd})
    EXPECT_EXIT(isSystem(k), ::testing::ExitedWithCode(255), "^backendconvert:isSystem, unknown module kind$");
}

// A table of predefined symbols in which every entry the back end reads is
// bound, entry n to definition n + 1000.
PredefinedSymbols bound_predefs() {
  PredefinedSymbols p;
  // The offset lets a number in the log be traced back to its entry: 1042 is entry 42. It also
  // keeps definitions apart from the arities and codes in the same call.
  for (int32_t n = 0; n < PD_NrOfPredefSymbols; ++n) p[static_cast<size_t>(n)] = {1, n + 1000};
  return p;
}

TEST_F(BackEndConvertTest, ThePredefinedModuleIsDeclaredThenItsListArrayAndTupleSymbols) {
  BackEndState bes = state();
  OvdModule predefined;
  // The two sizes differ so that the declaration shows which count comes first: 3 types, then 4
  // constructors.
  predefined.ovd_common.com_type_defs.resize(3);
  predefined.ovd_common.com_cons_defs.resize(4);
  predefineSymbols(predefined, bound_predefs(), bes);
  const std::vector<std::string> c = calls();
  // One declaration, 6 list types, 3 array types, 31 tuple types for arities 2 to 32, 14 list
  // constructors and 31 tuple constructors. The groups therefore start at 0, 1, 7, 10, 41 and 55,
  // which the indices below rely on.
  ASSERT_EQ(c.size(), 1u + 6 + 3 + 31 + 14 + 31);
  EXPECT_EQ(c[0], "BEDeclarePredefinedModule(3, 4)");
  EXPECT_EQ(c[1], "BEPredefineListTypeSymbol(1002, 1, 20, 0, 0)");
  EXPECT_EQ(c[6], "BEPredefineListTypeSymbol(1007, 1, 20, 3, 1)");
  EXPECT_EQ(c[7], "BEPredefineTypeSymbol(1, 1040, 1, 17)");
  EXPECT_EQ(c[9], "BEPredefineTypeSymbol(1, 1042, 1, 19)");
  EXPECT_EQ(c[10], "BEPredefineTypeSymbol(2, 1009, 1, 21)");
  EXPECT_EQ(c[40], "BEPredefineTypeSymbol(32, 1039, 1, 21)");
  // Nil constructors first; the unboxed nils carry 4, the unboxed conses 3.
  EXPECT_EQ(c[41], "BEPredefineListConstructorSymbol(1050, 1, 27, 0, 0)");
  EXPECT_EQ(c[43], "BEPredefineListConstructorSymbol(1052, 1, 27, 4, 0)");
  EXPECT_EQ(c[50], "BEPredefineListConstructorSymbol(1045, 1, 26, 3, 0)");
  EXPECT_EQ(c[54], "BEPredefineListConstructorSymbol(1049, 1, 26, 1, 0)");
  EXPECT_EQ(c[55], "BEPredefineConstructorSymbol(2, 1057, 1, 25)");
  EXPECT_EQ(c.back(), "BEPredefineConstructorSymbol(32, 1087, 1, 25)");
  for (const std::string& call : c) EXPECT_EQ(call.find("1008"), std::string::npos) << "_|List is not predefined";
}

TEST_F(BackEndConvertTest, AnUnboundPredefinedSymbolStopsBeforeAnyCall) {
  BackEndState bes = state();
  OvdModule predefined;
  PredefinedSymbols p = bound_predefs();
  // A definition of -1 marks the entry as unbound; the rest of the table stays bound, so the
  // message can come from this entry alone.
  p[PD_LazyArrayType].pds_def = -1;
  EXPECT_EXIT(predefineSymbols(predefined, p, bes), ::testing::ExitedWithCode(255),
              "^backendconvert, predefineSymbols predef is not a type$");
  // The tuple constructors are checked first.
  p[PD_Arity2TupleSymbol].pds_def = -1;
  // The array type is still unbound at this point, so two checks could fail, and the message shows
  // which one runs first.
  EXPECT_EXIT(predefineSymbols(predefined, p, bes), ::testing::ExitedWithCode(255),
              "^backendconvert, predefineSymbols predef is not a constructor$");
  EXPECT_TRUE(calls().empty());
}

TEST_F(BackEndConvertTest, FunctionsOutsideTheNameRangesGetTheirIndexInTheirName) {
  BackEndState bes = state();
  FunDef f;
  f.fun_symb = b_.arena.ident("g");
  f.fun_arity = 2;
  // A range includes its first index and excludes its last: with 3 to 5, function 3 keeps the
  // plain name, but 5 becomes "g;5", as do 7 and 12 in their way. The calls follow the order of
  // the list and not that of the indices.
  declareFunctions({{7, 1, &f}, {3, 2, &f}, {5, 2, &f}, {12, 3, &f}}, {{0, 2}, {3, 5}}, bes);
  EXPECT_EQ(calls(), (std::vector<std::string>{"BEDeclareFunction(\"g;7\", 2, 7, 1)",
                                               "BEDeclareFunction(\"g\", 2, 3, 2)",
                                               "BEDeclareFunction(\"g;5\", 2, 5, 2)",
                                               "BEDeclareFunction(\"g;12\", 2, 12, 3)"}));
}

TEST_F(BackEndConvertTest, OnlyFunctionsWithAnExpandedTypeGetARuleType) {
  BackEndState bes = state();
  std::vector<FunType> functions(2);
  functions[0].ft_symb = b_.arena.ident("plain");
  functions[0].ft_type = b_.symbol_type({test::TypeBuilder::multi(b_.Int())}, test::TypeBuilder::multi(b_.Int()));
  // An empty cell means there is no expanded type, so this function gets no calls. It still counts
  // as a position, and the next function is declared with index 1.
  functions[0].ft_ptr = var_heap_.newPtr(VarInfo(VI_Empty{}));
  functions[1].ft_symb = b_.arena.ident("expanded");
  // The written type takes and returns an Int, so using it by mistake would put an argument and
  // BEBasicSymbol(0) in the log.
  functions[1].ft_type = functions[0].ft_type;
  // The expanded type has no arguments: that is the one the library gets.
  functions[1].ft_ptr = var_heap_.newPtr(
      VarInfo(VI_ExpandedType{SharedBox<SymbolType>(b_.symbol_type({}, test::TypeBuilder::multi(b_.Bool())))}));
  declareFunctionTypes(4, functions, bes);
  EXPECT_EQ(calls(), (std::vector<std::string>{"BEDeclareRuleType(1, 4, \"expanded\")", "BEFunctionSymbol(1, 4)",
                                               "BENoTypeArgs()", "BENormalTypeNode(#, #)", "BEBasicSymbol(1)",
                                               "BENoTypeArgs()", "BENormalTypeNode(#, #)",
                                               "BEAnnotateTypeNode(0, #)", "BEAttributeTypeNode(0, #)",
                                               "BENoUniVarEquations()", "BETypeAlt(#, #, #)",
                                               "BEDefineRuleType(1, 4, #)"}));
}

TEST_F(BackEndConvertTest, DefinitionModulesAreDeclaredInOrderOfTheirNumbers) {
  BackEndState bes = state();
  std::vector<OvdModule> modules(5);
  for (size_t i = 0; i < modules.size(); ++i) {
    modules[i].ovd_name = b_.arena.ident("D" + std::to_string(i));
    modules[i].ovd_modification_time = "t" + std::to_string(i);
    // The number of functions equals the module's number, which makes that count easy to recognise
    // in the calls.
    modules[i].ovd_functions.resize(i);
  }
  modules[3].ovd_module_kind = MK_System;
  // Module 4 is not used: its kind would stop the program if it were read.
  modules[4].ovd_module_kind = MK_Main;
  OviModule ovi;
  // The main module's counts are the implementation module's, whatever its
  // entry among the definition modules holds.
  ovi.ovi_common.com_type_defs.resize(5);
  ovi.ovi_common.com_cons_defs.resize(1);
  modules[2].ovd_common.com_cons_defs.resize(3);
  modules[2].ovd_common.com_selector_defs.resize(2);
  // The set holds 0 to 3 and leaves out 4. Numbers 1 and 2 are in it but get no call from
  // declareOvdModules: 2 is the main module, declared separately, and 1 is the module number that
  // the predefined symbols carry.
  const Numbers used = addNr(0, addNr(1, addNr(2, addNr(3, EndNumbers()))));
  declareCurrentOvdModule(2, modules[2], ovi, bes);
  declareOvdModules(modules, 2, used, bes);
  // For D2 the function count 2 is its own, while 5, 1 and 0 come from ovi, although the module
  // itself holds 3 constructors and 2 selectors. D3 shows the system flag as 1.
  EXPECT_EQ(calls(), (std::vector<std::string>{"BEDeclareOvdModule(2, \"D2\", \"t2\", 0, 2, 5, 1, 0)",
                                               "BEDeclareOvdModule(0, \"D0\", \"t0\", 0, 0, 0, 0, 0)",
                                               "BEDeclareOvdModule(3, \"D3\", \"t3\", 1, 3, 0, 0, 0)"}));
  // A program module's own definition module is not declared.
  SetUp();
  BackEndState fresh = state();
  // isSystem stops on this kind, so declareCurrentOvdModule has to leave the module alone before
  // it asks for the flag.
  modules[2].ovd_module_kind = MK_NoMainOvd;
  declareCurrentOvdModule(2, modules[2], ovi, fresh);
  EXPECT_TRUE(calls().empty());
}

// Types A (algebraic, two constructors) and B (a record whose constructor
// writes only its second field strict), and a synonym S.
class TypeDefinitionsTest : public BackEndConvertTest {
 protected:
  CommonDefs common() {
    CommonDefs c;
    CheckedTypeDef a;
    a.td_name = b_.arena.ident("A");
    a.td_args = {ATypeVar{TypeAttribute(TA_None{}), b_.var("x")}, ATypeVar{TypeAttribute(TA_None{}), b_.var("y")}};
    a.td_rhs = AlgType{{DefinedSymbol{b_.arena.ident("C0"), 0, 0}, DefinedSymbol{b_.arena.ident("C1"), 1, 1}}};
    CheckedTypeDef r;
    r.td_name = b_.arena.ident("B");
    r.td_rhs = RecordType{DefinedSymbol{b_.arena.ident("B"), 2, 2},
                          {FieldSymbol{b_.arena.ident("f"), {}, 0}, FieldSymbol{b_.arena.ident("g"), {}, 1}}, false};
    CheckedTypeDef s;
    s.td_name = b_.arena.ident("S");
    // A synonym is declared by name and gets no definition, so the expected calls end with the
    // record.
    s.td_rhs = SynType{test::TypeBuilder::multi(b_.Int())};
    c.com_type_defs = {a, r, s};
    const AType i = test::TypeBuilder::multi(b_.Int());
    // The last number of a DefinedSymbol is its place in this table: C0, C1 and the record
    // constructor B are 0, 1 and 2.
    c.com_cons_defs.resize(3);
    c.com_cons_defs[0].cons_type = b_.symbol_type({}, i);
    c.com_cons_defs[1].cons_type = b_.symbol_type({i}, i);
    SymbolType record = b_.symbol_type({i, i}, i);
    // The value 2 has the second bit set, so g is strict and f is not. That appears as annotation
    // 1 on g's field node.
    record.st_args_strictness = Strict(2);
    c.com_cons_defs[2].cons_type = record;
    // The record's constructor carries an expanded type of Bools.
    const AType bo = test::TypeBuilder::multi(b_.Bool());
    // The two types of the constructor serve different ends. Its node is built from this expanded
    // type, hence the Bools, while the strictness of the fields is read from the written one
    // above.
    c.com_cons_defs[2].cons_type_ptr =
        var_heap_.newPtr(VarInfo(VI_ExpandedType{SharedBox<SymbolType>(b_.symbol_type({bo, bo}, bo))}));
    c.com_selector_defs.resize(2);
    for (size_t k = 0; k < 2; ++k) {
      c.com_selector_defs[k].sd_symb = b_.arena.ident(k == 0 ? "f" : "g");
      c.com_selector_defs[k].sd_type = b_.symbol_type({}, i);
    }
    return c;
  }
};

TEST_F(TypeDefinitionsTest, AllTypesAreDeclaredBeforeTheFirstIsDefined) {
  BackEndState bes = state();
  declareModuleTypes(6, common(), bes);
  // Kept without the two wrapping calls, because the annotation differs by place: 0 for C1's
  // argument and for field f, but 1 for field g.
  const std::vector<std::string> int_node{"BEBasicSymbol(0)", "BENoTypeArgs()", "BENormalTypeNode(#, #)"};
  const std::vector<std::string> bool_arg{"BEBasicSymbol(1)", "BENoTypeArgs()", "BENormalTypeNode(#, #)",
                                          "BEAnnotateTypeNode(0, #)", "BEAttributeTypeNode(0, #)"};
  // The three names are declared in one pass before any right-hand side is converted, so a
  // definition can refer to a type that stands later in the list.
  std::vector<std::string> expected{"BEDeclareType(0, 6, \"A\")", "BEDeclareType(1, 6, \"B\")",
                                    "BEDeclareType(2, 6, \"S\")",
                                    // A
                                    "BETypeSymbol(0, 6)", "BETypeVar(\"x\")", "BETypeVarListElem(#, 0)",
                                    "BETypeVar(\"y\")", "BETypeVarListElem(#, 0)", "BENoTypeVars()",
                                    "BETypeVars(#, #)", "BETypeVars(#, #)", "BEFlatType(#, #)",
                                    "BEDeclareConstructor(0, 6, \"C0\")", "BEConstructorSymbol(0, 6)",
                                    "BENoTypeArgs()", "BENormalTypeNode(#, #)", "BEConstructor(#)",
                                    "BEDeclareConstructor(1, 6, \"C1\")", "BEConstructorSymbol(1, 6)"};
  expected.insert(expected.end(), int_node.begin(), int_node.end());
  for (const char* c : {"BEAnnotateTypeNode(0, #)", "BEAttributeTypeNode(0, #)", "BENoTypeArgs()",
                        "BETypeArgs(#, #)", "BENormalTypeNode(#, #)", "BEConstructor(#)", "BENoConstructors()",
                        "BEConstructors(#, #)", "BEConstructors(#, #)", "BEAlgebraicType(#, #)",
                        // B: its fields, strict where the written constructor says
                        "BETypeSymbol(1, 6)", "BENoTypeVars()", "BEFlatType(#, #)", "BEDeclareField(0, 6, \"f\")"})
    expected.push_back(c);
  expected.insert(expected.end(), int_node.begin(), int_node.end());
  for (const char* c : {"BEAnnotateTypeNode(0, #)", "BEAttributeTypeNode(0, #)", "BEField(0, 6, #)",
                        "BEDeclareField(1, 6, \"g\")"})
    expected.push_back(c);
  expected.insert(expected.end(), int_node.begin(), int_node.end());
  // A field is declared, its type converted and the field made before the next one is declared.
  // The list of fields is then closed and joined from the last, before the constructor's node is
  // begun.
  for (const char* c : {"BEAnnotateTypeNode(1, #)", "BEAttributeTypeNode(0, #)", "BEField(1, 6, #)", "BENoFields()",
                        "BEFields(#, #)", "BEFields(#, #)",
                        // the constructor's node, from its expanded type
                        "BEConstructorSymbol(2, 6)"})
    expected.push_back(c);
  // (the expanded type writes nothing strict)
  expected.insert(expected.end(), bool_arg.begin(), bool_arg.end());
  expected.insert(expected.end(), bool_arg.begin(), bool_arg.end());
  for (const char* c : {"BENoTypeArgs()", "BETypeArgs(#, #)", "BETypeArgs(#, #)", "BENormalTypeNode(#, #)",
                        "BERecordType(6, #, #, #)"})
    expected.push_back(c);
  EXPECT_EQ(calls(), expected);
}


// A module's types declared twice, as the module compiled's are, with
// something done between the two declarations that may change what the
// second one converts to.
class TypesDeclaredTwiceTest : public BackEndConvertTest {
 protected:
  void SetUp() override {
    BackEndConvertTest::SetUp();
    dir_ = test::make_scratch_folder();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { test::remove_tree(dir_); }

  // T u:a = C u:a x, where x is an Int whose attribute is anonymous or
  // none.
  CommonDefs common(const AttributeVar& u, bool anonymous) {
    CommonDefs c;
    CheckedTypeDef t;
    t.td_name = b_.arena.ident("T");
    const TypeVar a = b_.var("a");
    // The argument's attribute is a variable, so the calls for this type depend on the number u
    // holds at the time of the conversion.
    t.td_args = {ATypeVar{TypeAttribute(TA_Var{u}), a}};
    t.td_rhs = AlgType{{DefinedSymbol{b_.arena.ident("C"), 2, 0}}};
    c.com_type_defs = {t};
    c.com_cons_defs.resize(1);
    // An anonymous attribute draws a new number at every conversion, so a second conversion of
    // this type cannot give the same calls as the first.
    const AType x = anonymous ? AType{TypeAttribute(TA_Anonymous{}), b_.Int()} : test::TypeBuilder::multi(b_.Int());
    c.com_cons_defs[0].cons_type = b_.symbol_type({test::TypeBuilder::with(u, b_.tv(a)), x}, x);
    return c;
  }

 public:
  enum class Between {
    Nothing,
    // A rule type's conversion starts its own variables afresh, u among
    // them, and numbers u after another.
    RuleTypeNumbersAfresh,
    // A definition module's types, converted to be kept, number u afresh
    // to the number it had.
    KeptModuleNumbersAgain,
  };

 protected:
  struct Outcome {
    std::string file;
    bool repeated = false;
    bool spoilt = false;  // the definition module's kept lines
  };
  // Declared with declareModuleTypes both times, or numbered the first
  // time and declared again the second.
  Outcome declare_twice(bool anonymous, Between between, bool numbered) {
    // A library of its own for each run, without the log: here the generated file is what counts,
    // and a second run must not see anything the first one declared.
    CodeGenerator library;
    BackEndState bes{BackEnd{&library, library.BEInit(1)}, var_heap_, b_.heaps.th_attrs, 0};
    BEArg(dir_ + "/M", bes.bes_backEnd);
    BESetMainOvdModuleN(2, bes.bes_backEnd);
    BEDeclareModules(4, bes.bes_backEnd);
    // Module 3 is declared with one type and one constructor, the sizes of what common() builds,
    // since its types may be declared below.
    BEDeclareOvdModule(3, "D", "a file time", 0, 0, 1, 1, 0, bes.bes_backEnd);
    const AttributeVar u = b_.attr_var("u");
    const CommonDefs main = common(u, anonymous);
    const CommonDefs other = common(u, false);
    TypesNumbered first;
    if (numbered)
      first = declareNumberedModuleTypes(2, main, bes);
    else
      declareModuleTypes(2, main, bes);
    if (between == Between::RuleTypeNumbersAfresh) {
      const AttributeVar w = b_.attr_var("w");
      // The argument is converted before the result, so w gets 5 and u gets 6. The module's first
      // declaration gave u 5, so converting its types again would now give different calls.
      SymbolType st = b_.symbol_type({test::TypeBuilder::with(w, b_.Int())}, test::TypeBuilder::with(u, b_.Int()));
      st.st_attr_vars = {w, u};
      typeAlt(0, 2, st, bes);
    } else if (between == Between::KeptModuleNumbersAgain) {
      // Sets the count back as well, so that u gets 5 again, the number it had in the first
      // declaration.
      resetAttributeVarNumbers({u}, bes);
      bes.bes_writing = 0;
      // The entry records where the numbering stands after the reset. bes_writing is its index, 0,
      // and the entry must be there before the types are declared; -1 afterwards ends the keeping.
      bes.bes_written_attributes.push_back({bes.bes_next_attribute});
      declareModuleTypes(3, other, bes);
      bes.bes_writing = -1;
    }
    BEDeclareOviModule("M", "a file time", 0, 1, 1, 0, bes.bes_backEnd);
    Outcome outcome;
    if (numbered)
      outcome.repeated = declareModuleTypesAgain(2, main, first, bes);
    else
      declareModuleTypes(2, main, bes);
    // Only the run with a kept module adds an entry in this function, so the list is tested for
    // being empty before its first entry is read.
    outcome.spoilt = !bes.bes_written_attributes.empty() && bes.bes_written_attributes[0].na_spoilt;
    EXPECT_EQ(BEGenerateCode("M", bes.bes_backEnd), 1);
    // Both runs of a case write to this same path, so the text is taken into the outcome before
    // the next run replaces it.
    outcome.file = test::read_file(dir_ + "/M.ovb");
    // The attribute heap is the fixture's and outlives this state, so the cells numbered here are
    // emptied again before another run starts.
    for (AttrVarInfoPtr p : bes.bes_numbered_attr_vars) b_.heaps.th_attrs.writePtr(p, AVI_Empty{});
    return outcome;
  }

  std::string dir_;
};

TEST_F(TypesDeclaredTwiceTest, DeclaredAgainTheTypesAreRepeatedOnlyWhenConvertingThemAgainGivesTheSameCalls) {
  struct Case {
    const char* name;
    bool anonymous;
    Between between;
    bool repeated;
    bool spoilt;
  };
  // Repeating depends on the numbers: in the plain case u still has its 5, so the calls would be
  // the same. An anonymous attribute rules that out whatever happens in between, and so does a u
  // that has moved to 6. A kept module that gives u its old number leaves repeating possible.
  const std::vector<Case> cases{
      {"plain", false, Between::Nothing, true, false},
      {"anonymous", true, Between::Nothing, false, false},
      {"numbered afresh", false, Between::RuleTypeNumbersAfresh, false, false},
      {"numbered again alike", false, Between::KeptModuleNumbersAgain, true, true},
      {"anonymous, numbered again alike", true, Between::KeptModuleNumbersAgain, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome twice = declare_twice(c.anonymous, c.between, false);
    const Outcome again = declare_twice(c.anonymous, c.between, true);
    // This must hold in every case: whether the types were repeated or converted again, the
    // generated file equals the one from two full declarations. The flag below tells which of the
    // two ways was taken.
    EXPECT_EQ(again.file, twice.file);
    EXPECT_EQ(again.repeated, c.repeated);
    EXPECT_EQ(twice.spoilt, c.spoilt);
    EXPECT_EQ(again.spoilt, twice.spoilt);
  }
}

}  // namespace
}  // namespace ovc
