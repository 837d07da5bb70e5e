// The conversion of function bodies into the rules of the code-generator
// library: the order of the calls and what each is given, the rules as the
// compiled module writes them, and the internal stops.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "backend/backendconvert.h"
#include "backend/backendpreprocess.h"
#include "body_builders.h"
#include "codegen_log.h"
#include "type_builders.h"

namespace ovc {
namespace {

// The expected calls below contain this index as the plain number 3, as in BEFunctionSymbol(4, 3)
// for function 4 of the main module.
constexpr int32_t kMain = test::BodyBuilder::kMainModule;

// The fixture builds bodies with the builder's arena and heaps, converts them into a library that
// logs its calls, and compares the part of the log that comes after start_. Tests that convert
// more than once call restart between the conversions, so that each expectation covers one
// conversion.
class RuleConversion : public ::testing::Test, public test::BodyBuilder {
 public:
  void SetUp() override {
    backEnd_ = BackEnd{&library_, library_.BEInit(0)};
    // The mark is set after BEInit, so the calls of the initialisation stay out of what calls
    // returns.
    start_ = library_.call_log().size();
  }
  // A new state counts attributes from 0 again but works on the fixture's heaps. Numbers written
  // to a variable before or after this call are therefore seen by the conversion.
  BackEndState state() { return BackEndState{backEnd_, vars, type_heaps.th_attrs, 0}; }
  // Forgets the calls made so far.
  void restart() { start_ = library_.call_log().size(); }

  // The calls since the start, handles shown as "#".
  std::vector<std::string> calls() const { return test::calls_without_handles(library_.call_log(), start_); }
  // The calls since the start whose names begin with one of the prefixes.
  std::vector<std::string> calls_of(std::initializer_list<std::string> prefixes) const {
    std::vector<std::string> out;
    // Prefixes are compared with the text of the call, so the opening bracket matters: "BENodeId("
    // leaves out BENodeIdNode and BENodeIdListElem, which "BENodeId" would take in as well.
    for (const std::string& c : calls())
      for (const std::string& p : prefixes)
        if (c.rfind(p, 0) == 0) {
          out.push_back(c);
          // A call may begin with more than one prefix: BERuleAlt(7, ...) begins with both BERule
          // and BERuleAlt. Leaving the inner loop at the first match lists such a call once.
          break;
        }
    return out;
  }

  // A variable carrying the sequence number n.
  FreeVar numbered(std::string_view name, int32_t n) {
    FreeVar v = var(name);
    // The number is written straight into the heap, where preprocess_for_back_end would otherwise
    // have put it. Tests can so convert a single expression without a function around it, and
    // choose numbers that are easy to tell apart in the log.
    vars.writePtr(v.fv_info_ptr, VarInfo(VI_SequenceNumber{n}));
    return v;
  }
  // The marker is recognised by the identifier in alias, so it has to be built from this member.
  // Another identifier with the same text is treated as an ordinary symbol.
  SymbIdent marker() { return SymbIdent{alias, SK_Unknown{}}; }
  const Expression* alias_of(const Expression* e) { return app(marker(), {e}); }
  const Expression* var_expr(const FreeVar& v) { return use(v); }
  const Expression* conditional(const Expression* c, const Expression* t, Optional<const Expression*> e) {
    return expr(Conditional{c, t, e});
  }
  // A case that fails when nothing matches, as an explicit case is.
  const Expression* failing_case(const Expression* scrutinee, std::vector<AlgebraicPattern> alts,
                                 Optional<Ident> ident = No) {
    Case c = case_of(scrutinee, AlgebraicPatterns{Global<int32_t>{0, kMain}, AlgebraicAlternatives(arena, alts)});
    // With this flag set, rootNode adds a default that fails when no alternative matches. Its
    // literal carries the text of case_ident, or _case_fail when there is no identifier.
    c.case_from_dynamic = true;
    c.case_ident = ident;
    return expr(std::move(c));
  }

  Ident alias = ident("_dummyForStrictAlias");
  test::TypeBuilder types;
  // Logging has to be switched on here, since what the tests compare is this log. The library is
  // declared before backEnd_, which holds a pointer to it, and so it is also destroyed after it.
  CodeGenerator library_{CodegenOptions{.log_calls = true}};
  BackEnd backEnd_;
  size_t start_ = 0;
};

using Calls = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Node ids, node definitions, literals

TEST_F(RuleConversion, AnAliasOfAnAliasHasTheNumberOfTheLastVariableOfTheChain) {
  const FreeVar x = numbered("x", 4);
  const FreeVar y = var("y");
  const FreeVar z = var("z");
  // Neither y nor z gets a number of its own. The lookup goes from z to y and from y to x, and
  // ends at the 4 stored for x.
  vars.writePtr(y.fv_info_ptr, VarInfo(VI_AliasSequenceNumber{bound(x)}));
  vars.writePtr(z.fv_info_ptr, VarInfo(VI_AliasSequenceNumber{bound(y)}));
  EXPECT_EQ(variableSequenceNumber(z.fv_info_ptr, vars), 4);
  BackEndState bes = state();
  // Making a node id follows the same chain, so an alias is written to the library under the
  // number of the variable it leads to.
  variableNodeId(z.fv_info_ptr, bes);
  EXPECT_EQ(calls(), (Calls{"BENodeId(4)"}));
}

TEST_F(RuleConversion, PatternNodeIdsAreMadeFirstToLastThenConsedFromTheLast) {
  BackEndState bes = state();
  // An empty list still makes a call, because the library needs a handle for the end of the list.
  // Longer lists end with the same BENoNodeIds.
  patternNodeIds({}, bes);
  EXPECT_EQ(calls(), (Calls{"BENoNodeIds()"}));
  restart();
  const std::vector<FreeVar> xy{numbered("x", 0), numbered("y", 1)};
  // The handles are hidden, so the last two calls look alike. The first of them puts y's element
  // in front of the empty list and the second puts x's element in front of that, so the finished
  // list is in the order x, y.
  patternNodeIds(xy, bes);
  EXPECT_EQ(calls(), (Calls{"BENodeId(0)", "BENodeIdListElem(#)", "BENodeId(1)", "BENodeIdListElem(#)",
                            "BENoNodeIds()", "BENodeIds(#, #)", "BENodeIds(#, #)"}));
}

TEST_F(RuleConversion, LiteralsPassTheirTextsAndBooleansTheirValue) {
  // An integer held as a number is turned into decimal text, while the other literals are passed
  // on as the source text they hold, quotes and escapes included. The string row shows doubled
  // quotes because the log puts its own around a text that already has them.
  const std::vector<std::pair<BasicValue, std::string>> table{
      {BasicValue(BVInt{0}), "BELiteralSymbol(10, \"0\")"},
      {BasicValue(BVInt{-5}), "BELiteralSymbol(10, \"-5\")"},
      {BasicValue(BVI{arena.name("0x1F")}), "BELiteralSymbol(10, \"0x1F\")"},
      {BasicValue(BVC{arena.name("'\\n'")}), "BELiteralSymbol(12, \"'\\n'\")"},
      {BasicValue(BVR{arena.name("1.5E3")}), "BELiteralSymbol(13, \"1.5E3\")"},
      {BasicValue(BVS{arena.name("\"ab\"")}), "BELiteralSymbol(15, \"\"ab\"\")"},
      {BasicValue(BVB{true}), "BEBoolSymbol(1)"},
      {BasicValue(BVB{false}), "BEBoolSymbol(0)"},
  };
  for (const auto& [value, call] : table) {
    restart();
    BackEndState bes = state();
    literalSymbol(value, bes);
    EXPECT_EQ(calls(), (Calls{call}));
  }
}

TEST_F(RuleConversion, StrictAliasBindingsAreDroppedOrReplacedByTheirArgument) {
  const FreeVar x1 = numbered("x1", 0);
  const FreeVar x2 = numbered("x2", 1);
  const FreeVar x3 = numbered("x3", 2);
  const FreeVar x4 = numbered("x4", 3);
  const FreeVar y = numbered("y", 4);
  const FreeVar z = numbered("z", 5);
  // An identifier of the same text but another entry is no marker.
  const SymbIdent lookalike{ident("_dummyForStrictAlias"), SK_Function{Global<int32_t>{7, kMain}}};
  const Expression* f_y = app(function("f", 1), {var_expr(y)});
  // The five bindings cover the cases: a marker around a variable, a marker around an application,
  // the lookalike, an ordinary application, and a lazy binding of z. Only the two that use the
  // real marker are treated differently.
  const Expression* rhs = let({bind(x1, alias_of(var_expr(y))), bind(x2, alias_of(f_y)),
                               bind(x3, app(lookalike, {var_expr(y)})), bind(x4, app(function("g", 2), {var_expr(y)}))},
                              {bind(z, integer(1))}, var_expr(z));
  // Five bindings give four. The one of x1 is dropped because its argument is just the variable y;
  // x2 stays, bound to f y without the marker; x3, x4 and z stay as they are, with the lazy
  // binding last.
  const std::vector<LetBind> binds = rhsBindings(alias, rhs);
  ASSERT_EQ(binds.size(), 4u);
  EXPECT_EQ(binds[0].lb_dst.fv_info_ptr, x2.fv_info_ptr);
  // Pointers are compared here: the source is the argument node that was already under the marker,
  // not a rebuilt copy of it.
  EXPECT_EQ(binds[0].lb_src, f_y);
  EXPECT_EQ(binds[1].lb_dst.fv_info_ptr, x3.fv_info_ptr);
  EXPECT_EQ(binds[2].lb_dst.fv_info_ptr, x4.fv_info_ptr);
  EXPECT_EQ(binds[3].lb_dst.fv_info_ptr, z.fv_info_ptr);
  EXPECT_TRUE(rhsBindings(alias, var_expr(z)).empty());

  // Every strict binding is a strict node id, the dropped alias too.
  BackEndState bes = state();
  // The numbers 0 to 3 are those of x1 to x4. The lazy z, number 5, is missing because strictness
  // concerns the first list of the let only.
  convertStrictNodeIds(rhs, bes);
  EXPECT_EQ(calls(), (Calls{"BENodeId(0)", "BEStrictNodeId(#)", "BENodeId(1)", "BEStrictNodeId(#)", "BENodeId(2)",
                            "BEStrictNodeId(#)", "BENodeId(3)", "BEStrictNodeId(#)", "BENoStrictNodeIds()",
                            "BEStrictNodeIds(#, #)", "BEStrictNodeIds(#, #)", "BEStrictNodeIds(#, #)",
                            "BEStrictNodeIds(#, #)"}));
  restart();
  // The node definitions follow rhsBindings, so number 0, the dropped x1, has none although it was
  // listed as a strict node id above. Number 4 is y, which the let does not bind.
  rhsNodeDefs(alias, rhs, kMain, bes);
  EXPECT_EQ(calls_of({"BENodeDef(", "BENoNodeDefs"}),
            (Calls{"BENodeDef(1, #)", "BENodeDef(2, #)", "BENodeDef(3, #)", "BENodeDef(5, #)", "BENoNodeDefs()"}));
  restart();
  // An expression that is no let has no strict bindings, yet the call for the empty list is made,
  // because a rule alternative takes a handle for it.
  convertStrictNodeIds(var_expr(z), bes);
  EXPECT_EQ(calls(), (Calls{"BENoStrictNodeIds()"}));
}

// ---------------------------------------------------------------------------
// Expressions

TEST_F(RuleConversion, AnApplicationConvertsItsSymbolThenItsArgumentsFirstToLast) {
  const FreeVar x = numbered("x", 0);
  const FreeVar y = numbered("y", 1);
  BackEndState bes = state();
  // A variable becomes a node id node with an empty argument list of its own. BENoArgs therefore
  // comes three times: once for x, once for y, and once as the end of the argument list of f.
  convertExpression(app(function("f", 4), {var_expr(x), var_expr(y)}), kMain, bes);
  EXPECT_EQ(calls(), (Calls{"BEFunctionSymbol(4, 3)", "BENodeId(0)", "BENoArgs()", "BENodeIdNode(#, #)", "BENodeId(1)",
                            "BENoArgs()", "BENodeIdNode(#, #)", "BENoArgs()", "BEArgs(#, #)", "BEArgs(#, #)",
                            "BENormalNode(#, #)"}));
}

TEST_F(RuleConversion, SymbolsOfTheMainModuleAreNamedByIndexAndMainModule) {
  // A local macro function holds an index and no module, so the module passed to the conversion is
  // put in: index 5 gives BEFunctionSymbol(5, 3). The rows with module 0 show that a symbol that
  // names its module keeps it.
  const std::vector<std::pair<SymbKind, std::string>> table{
      {SK_Function{Global<int32_t>{5, kMain}}, "BEFunctionSymbol(5, 3)"},
      {SK_LocalMacroFunction{5}, "BEFunctionSymbol(5, 3)"},
      {SK_Function{Global<int32_t>{2, 0}}, "BEFunctionSymbol(2, 0)"},
      {SK_Constructor{Global<int32_t>{1, 0}}, "BEConstructorSymbol(1, 0)"},
  };
  for (const auto& [kind, call] : table) {
    restart();
    BackEndState bes = state();
    convertExpression(app(symbol("s", kind)), kMain, bes);
    EXPECT_EQ(calls(), (Calls{call, "BENoArgs()", "BENormalNode(#, #)"}));
  }
  SK_GeneratedFunctionFields generated{FunctionInfoPtr{}, 9};
  restart();
  BackEndState bes = state();
  // A generated function is likewise named by its own index, 9, and the main module. The symbol is
  // converted alone here, so no calls for arguments or a node come into the log.
  convertSymbol(symbol("g", SK_GeneratedFunction(arena, generated)), kMain, bes);
  EXPECT_EQ(calls(), (Calls{"BEFunctionSymbol(9, 3)"}));
}

TEST_F(RuleConversion, AnExpressionAppliedToArgumentsIsOneApplicationPerArgumentOutermostFirst) {
  const FreeVar f = numbered("f", 0);
  BackEndState bes = state();
  // One argument takes one application symbol, here BEBasicSymbol(28), whose two arguments are the
  // function and the argument. The symbol is requested before either of them is converted.
  convertExpression(expr(ExprApp{var_expr(f), ExprArgs(arena, {integer(1)})}), kMain, bes);
  EXPECT_EQ(calls(), (Calls{"BEBasicSymbol(28)", "BENodeId(0)", "BENoArgs()", "BENodeIdNode(#, #)",
                            "BELiteralSymbol(10, \"1\")", "BENoArgs()", "BENormalNode(#, #)", "BENoArgs()",
                            "BEArgs(#, #)", "BEArgs(#, #)", "BENormalNode(#, #)"}));
  restart();
  // Three arguments nest as ((f 1) 2) 3. The symbols of the three applications are requested on
  // the way in, before f is reached, and the literals follow on the way out in the order 1, 2, 3.
  convertExpression(expr(ExprApp{var_expr(f), ExprArgs(arena, {integer(1), integer(2), integer(3)})}), kMain, bes);
  EXPECT_EQ(calls_of({"BEBasicSymbol", "BELiteralSymbol", "BENodeId("}),
            (Calls{"BEBasicSymbol(28)", "BEBasicSymbol(28)", "BEBasicSymbol(28)", "BENodeId(0)",
                   "BELiteralSymbol(10, \"1\")", "BELiteralSymbol(10, \"2\")", "BELiteralSymbol(10, \"3\")"}));
}

TEST_F(RuleConversion, MatchesOnTheUnboxedAndOverloadedConsTakeTheDeconstructorsArgument) {
  const FreeVar l = numbered("l", 0);
  // The deconstructor is function 6 of module 2, applied to l. Those two numbers come back as the
  // last two arguments of BEOverloadedConsSymbol, while l itself becomes the matched node.
  const Expression* decons = app(function("_decons", 6, 2), {var_expr(l)});
  struct Row {
    int32_t entry;
    const Expression* matched;
    Calls expected;
  };
  const std::vector<Row> table{
      {PD_UnboxedConsSymbol, decons,
       {"BEOverloadedConsSymbol(2, 1, 6, 2)", "BENodeId(0)", "BENoArgs()", "BENodeIdNode(#, #)", "BEMatchNode(2, #, #)"}},
      {PD_OverloadedConsSymbol, decons,
       {"BEOverloadedConsSymbol(6, 1, 6, 2)", "BENodeId(0)", "BENoArgs()", "BENodeIdNode(#, #)", "BEMatchNode(2, #, #)"}},
      // Not a deconstructor's application: no match at all.
      {PD_UnboxedTailStrictConsSymbol, var_expr(l), {"BENodeId(0)", "BENoArgs()", "BENodeIdNode(#, #)"}},
      {PD_ConsSymbol, var_expr(l),
       {"BEConstructorSymbol(0, 1)", "BENodeId(0)", "BENoArgs()", "BENodeIdNode(#, #)", "BEMatchNode(2, #, #)"}},
  };
  for (const Row& row : table) {
    restart();
    BackEndState bes = state();
    // The index of the constructor is the distance of its entry from PD_ConsSymbol, in module 1.
    // The plain cons thus has index 0, the unboxed one 2 and the overloaded one 6, which are the
    // first numbers in the expected symbol calls.
    convertExpression(expr(MatchExpr{cons("c", 2, row.entry - PD_ConsSymbol, 1), row.matched}), kMain, bes);
    EXPECT_EQ(calls(), row.expected) << row.entry;
  }
}

TEST_F(RuleConversion, TupleSelectionsAndConditionals) {
  const FreeVar t = numbered("t", 0);
  BackEndState bes = state();
  // The 2 in BETupleSelectNode(2, 1, #) is the arity of the tuple symbol and the 1 is the position
  // selected. The symbol's index, 8, is not passed on.
  convertExpression(expr(TupleSelect{DefinedSymbol{ident("_Tuple2"), 2, 8}, 1, var_expr(t)}), kMain, bes);
  EXPECT_EQ(calls(), (Calls{"BENodeId(0)", "BENoArgs()", "BENodeIdNode(#, #)", "BETupleSelectNode(2, 1, #)"}));
  restart();
  // Inside an expression a conditional becomes one if node with three operands. At the root of a
  // body the same construct becomes a guard node, and without an else part it is accepted only
  // there.
  convertExpression(conditional(boolean(true), integer(1), integer(2)), kMain, bes);
  EXPECT_EQ(calls_of({"BEBool", "BELiteral", "BEIf"}),
            (Calls{"BEBoolSymbol(1)", "BELiteralSymbol(10, \"1\")", "BELiteralSymbol(10, \"2\")", "BEIfNode(#, #, #)"}));
}

// ---------------------------------------------------------------------------
// Selections and updates

TEST_F(RuleConversion, SelectorCodesOfPaths) {
  // The steps are left empty, because selectionKinds chooses the codes from the kind of selection
  // and from the place of a step in its path.
  const std::vector<Selection> path(4, Selection(RecordSelection{}));
  const auto codes = [](const std::vector<SelectorStep>& steps) {
    std::string out;
    for (const SelectorStep& s : steps) out += std::to_string(s.ss_code);
    return out;
  };
  const std::span<const Selection> all(path);
  EXPECT_EQ(codes(selectionKinds(SelectionKind::NormalSelector, all)), "1111");
  EXPECT_EQ(codes(selectionKinds(SelectionKind::NormalSelectorUniqueElementResult, all)), "1111");
  // In a unique path the first step gets 3, the steps between get 5 and the last gets 4. A path of
  // one step is first and last at once and has a code of its own, 2.
  EXPECT_EQ(codes(selectionKinds(SelectionKind::UniqueSelector, all)), "3554");
  EXPECT_EQ(codes(selectionKinds(SelectionKind::UniqueSelector, all.first(2))), "34");
  EXPECT_EQ(codes(selectionKinds(SelectionKind::UniqueSelector, all.first(1))), "2");
  EXPECT_EQ(codes(selectionKinds(SelectionKind::UniqueSelector, all.first(0))), "");
  // In an update no step of the path counts as the last one, so the codes end in 5 and not in 4.
  // Three steps give 3, 5, 5.
  EXPECT_EQ(codes(updatePathKinds(all.first(3))), "355");
  // Codes 1 to 5 are mapped to the codes of the array functions: a normal selection keeps 1, a
  // single or first unique step gives 8, a later unique step gives 10. Anything else stops, as the
  // test of the internal stops checks with 6.
  const std::vector<std::pair<int32_t, int32_t>> array_codes{{1, 1}, {2, 8}, {3, 8}, {4, 10}, {5, 10}};
  for (const auto& [code, array] : array_codes) EXPECT_EQ(selectionKindToArrayFunKind(code), array);
}

// A record field f (index 0) and g (index 1) of the main module, and an
// array element selected by the function at index 4 of module 0.
Selection field(test::BodyBuilder& b, int32_t index) {
  return RecordSelection{Global<DefinedSymbol>{DefinedSymbol{b.ident(index == 0 ? "f" : "g"), 0, index}, kMain}, index};
}
Selection element(test::BodyBuilder& b, const Expression* index) {
  ArraySelection s;
  // These two numbers, 4 and then 0, end the expected calls of BESpecialArrayFunctionSymbol; the
  // number in front of them is the array code worked out from the path.
  s.selector = Global<DefinedSymbol>{DefinedSymbol{b.ident("select"), 2, 4}, 0};
  s.index = index;
  return s;
}

TEST_F(RuleConversion, TheOuterSelectionsSymbolIsRequestedFirst) {
  const FreeVar r = numbered("r", 0);
  BackEndState bes = state();
  // The path f, g means that f is taken from r and g from the result. Field 1 is the outer step,
  // so its symbol is requested first, but its node with code 4 is finished after the inner node
  // with code 3.
  convertExpression(expr(ExprSelection{SelectionKind::UniqueSelector, var_expr(r), {field(*this, 0), field(*this, 1)}}),
                    kMain, bes);
  EXPECT_EQ(calls(), (Calls{"BEFieldSymbol(1, 3)", "BEFieldSymbol(0, 3)", "BENodeId(0)", "BENoArgs()",
                            "BENodeIdNode(#, #)", "BENoArgs()", "BEArgs(#, #)", "BESelectorNode(3, #, #)",
                            "BENoArgs()", "BEArgs(#, #)", "BESelectorNode(4, #, #)"}));
  // Array selections of a unique path: codes 8, 10, 10.
  restart();
  // The path codes are 3, 5, 4, which become the array codes 8, 10, 10 from the first step to the
  // last. The log has them the other way round, 10, 10, 8, since the outermost symbol comes first.
  convertExpression(expr(ExprSelection{SelectionKind::UniqueSelector, var_expr(r),
                                       {element(*this, integer(0)), element(*this, integer(1)), element(*this, integer(2))}}),
                    kMain, bes);
  EXPECT_EQ(calls_of({"BESpecialArrayFunctionSymbol"}),
            (Calls{"BESpecialArrayFunctionSymbol(10, 4, 0)", "BESpecialArrayFunctionSymbol(10, 4, 0)",
                   "BESpecialArrayFunctionSymbol(8, 4, 0)"}));
  restart();
  // An array selection makes no selector node. It is an ordinary application of the special array
  // function to the array and the index, in that order.
  convertExpression(expr(ExprSelection{SelectionKind::NormalSelector, var_expr(r), {element(*this, integer(0))}}), kMain,
                    bes);
  EXPECT_EQ(calls(), (Calls{"BESpecialArrayFunctionSymbol(1, 4, 0)", "BENodeId(0)", "BENoArgs()", "BENodeIdNode(#, #)",
                            "BELiteralSymbol(10, \"0\")", "BENoArgs()", "BENormalNode(#, #)", "BENoArgs()",
                            "BEArgs(#, #)", "BEArgs(#, #)", "BENormalNode(#, #)"}));
}

TEST_F(RuleConversion, DictionarySelectionsApplyTheDictionaryOrCallTheSelectFunction) {
  const FreeVar r = numbered("r", 0);
  const FreeVar d = numbered("d", 1);
  DictionarySelection s;
  s.dictionary = bound(d);
  // The selections inside a dictionary selection are applied to the dictionary d, not to r. They
  // produce the select function that is then given r and the index.
  s.selections = {field(*this, 0)};
  s.index = integer(7);
  BackEndState bes = state();
  // The result is ((d.f) r) 7. That takes two application symbols, and the field is selected from
  // d with code 1, before r and the index are converted.
  convertExpression(expr(ExprSelection{SelectionKind::NormalSelector, var_expr(r), {Selection(s)}}), kMain, bes);
  EXPECT_EQ(calls(), (Calls{"BEBasicSymbol(28)", "BEBasicSymbol(28)", "BEFieldSymbol(0, 3)", "BENodeId(1)", "BENoArgs()",
                            "BENodeIdNode(#, #)", "BENoArgs()", "BEArgs(#, #)", "BESelectorNode(1, #, #)", "BENodeId(0)",
                            "BENoArgs()", "BENodeIdNode(#, #)", "BENoArgs()", "BEArgs(#, #)", "BEArgs(#, #)",
                            "BENormalNode(#, #)", "BELiteralSymbol(10, \"7\")", "BENoArgs()", "BENormalNode(#, #)",
                            "BENoArgs()", "BEArgs(#, #)", "BEArgs(#, #)", "BENormalNode(#, #)"}));
  restart();
  // For a unique selection one call of the dictionary select function takes the place of the two
  // applications. It gets the function selected from d, then r, then the index. One of the two
  // BENormalNode calls belongs to the literal 7.
  convertExpression(expr(ExprSelection{SelectionKind::UniqueSelector, var_expr(r), {Selection(s)}}), kMain, bes);
  EXPECT_EQ(calls_of({"BEBasicSymbol", "BEDictionary", "BENormalNode"}),
            (Calls{"BEDictionarySelectFunSymbol()", "BENormalNode(#, #)", "BENormalNode(#, #)"}));
}

TEST_F(RuleConversion, UpdatesOfRecordsAndArrays) {
  const FreeVar r = numbered("r", 0);
  const FreeVar v = numbered("v", 1);
  const Calls record_update{"BENodeId(0)",  "BENoArgs()",   "BENodeIdNode(#, #)",      "BEFieldSymbol(0, 3)",
                            "BENodeId(1)",  "BENoArgs()",   "BENodeIdNode(#, #)",      "BENoArgs()",
                            "BEArgs(#, #)", "BESelectorNode(1, #, #)", "BENoArgs()",  "BEArgs(#, #)",
                            "BEArgs(#, #)", "BEUpdateNode(#)"};
  BackEndState bes = state();
  // The new value is wrapped in a selector node for the field it replaces, so the update node gets
  // a list of the old record and BESelectorNode(1, field 0, v). The record is converted before the
  // value.
  convertExpression(expr(Update{var_expr(r), {field(*this, 0)}, var_expr(v)}), kMain, bes);
  EXPECT_EQ(calls(), record_update);
  // The same field update as a record update makes the same calls.
  restart();
  FieldUpdate f;
  f.bind_src = var_expr(v);
  f.bind_dst = Global<FieldSymbol>{FieldSymbol{ident("f"), ident("f"), 0}, kMain};
  FieldUpdate kept;
  // A NoBind as source means that the field keeps its value. Such entries add nothing to the
  // update, wherever they stand in the list, so the field f between two of them gives the same
  // calls as the single field update above.
  kept.bind_src = expr(NoBind{});
  convertExpression(expr(RecordUpdate{cons("R", 2), var_expr(r), FieldUpdates(arena, {kept, f, kept})}), kMain, bes);
  EXPECT_EQ(calls(), record_update);
  restart();
  // When no field changes, the update node is still made, with the record as its one argument.
  convertExpression(expr(RecordUpdate{cons("R", 1), var_expr(r), FieldUpdates(arena, {kept})}), kMain, bes);
  EXPECT_EQ(calls(), (Calls{"BENodeId(0)", "BENoArgs()", "BENodeIdNode(#, #)", "BENoArgs()", "BEArgs(#, #)",
                            "BEUpdateNode(#)"}));
  // One array element: code 3 and [array, index, value].
  restart();
  convertExpression(expr(Update{var_expr(r), {element(*this, integer(2))}, var_expr(v)}), kMain, bes);
  EXPECT_EQ(calls_of({"BESpecial", "BENodeId(", "BELiteral", "BENormalNode"}),
            (Calls{"BESpecialArrayFunctionSymbol(3, 4, 0)", "BENodeId(0)", "BELiteralSymbol(10, \"2\")",
                   "BENormalNode(#, #)", "BENodeId(1)", "BENormalNode(#, #)"}));
  // A field, then an element: the field selected with code 3, code 11.
  restart();
  // The path before the last step is selected first, and the array update is applied to what it
  // yields. The code changes from 3 to 11 because the array now sits inside another structure.
  convertExpression(expr(Update{var_expr(r), {field(*this, 0), element(*this, integer(2))}, var_expr(v)}), kMain, bes);
  EXPECT_EQ(calls_of({"BESpecial", "BEField", "BESelector", "BENormalNode"}),
            (Calls{"BESpecialArrayFunctionSymbol(11, 4, 0)", "BEFieldSymbol(0, 3)", "BESelectorNode(3, #, #)",
                   "BENormalNode(#, #)", "BENormalNode(#, #)"}));
}

// ---------------------------------------------------------------------------
// Roots: switches and guards

TEST_F(RuleConversion, ACaseOfOneAlternativeAndNoDefaultHasNoScope) {
  const FreeVar x = numbered("x", 0);
  const FreeVar h = numbered("h", 1);
  const FreeVar t = numbered("t", 2);
  // The scrutinee is the variable x and the alternative binds h and t, numbered 1 and 2. The body
  // is h itself, so its node id is easy to find between the pushed ids and the end of the push.
  const Expression* rhs = algebraic_case(var_expr(x), {alt(cons("Cons", 2, 1), {h, t}, var_expr(h))});
  BackEndState bes = state();
  // The constructor symbol is requested twice, since the case node and the push node each take
  // one. The push node gets the pushed ids and a list of two nodes, the scrutinee x and the body
  // h, so the body hangs under the push and not directly under the case.
  rootNode(alias, rhs, kMain, bes);
  EXPECT_EQ(calls(),
            (Calls{"BENodeId(0)", "BEConstructorSymbol(1, 3)", "BEConstructorSymbol(1, 3)", "BENodeId(1)",
                   "BENodeIdListElem(#)", "BENodeId(2)", "BENodeIdListElem(#)", "BENoNodeIds()", "BENodeIds(#, #)",
                   "BENodeIds(#, #)", "BENodeId(0)", "BEAddNodeIdsRefCounts(#, #, #)", "BENodeId(0)", "BENoArgs()",
                   "BENodeIdNode(#, #)", "BENodeId(1)", "BENoArgs()", "BENodeIdNode(#, #)", "BENoArgs()",
                   "BEArgs(#, #)", "BEArgs(#, #)", "BEPushNode(2, #, #, #)", "BENoNodeDefs()", "BENoStrictNodeIds()",
                   "BECaseNode(2, #, #, #, #)", "BENoArgs()", "BEArgs(#, #)", "BESwitchNode(#, #)"}));
  // Failing, it has a default node in a scope of its own.
  restart();
  // The constructor has no arguments, so there is no push node and the case node has arity 0. The
  // alternative is still without a scope; the Enter and Leave calls surround just the failing
  // default.
  rootNode(alias, failing_case(var_expr(x), {alt(cons("Nil", 0, 0), {}, integer(0))}), kMain, bes);
  EXPECT_EQ(calls(), (Calls{"BENodeId(0)", "BEConstructorSymbol(0, 3)", "BELiteralSymbol(10, \"0\")", "BENoArgs()",
                            "BENormalNode(#, #)", "BENoNodeDefs()", "BENoStrictNodeIds()", "BECaseNode(0, #, #, #, #)",
                            "BEEnterLocalScope()", "BENoNodeDefs()", "BENoStrictNodeIds()",
                            "BELiteralSymbol(30, \"_case_fail\")", "BENoArgs()", "BENormalNode(#, #)",
                            "BEDefaultNode(#, #, #)", "BELeaveLocalScope(#)", "BENoArgs()", "BEArgs(#, #)",
                            "BEArgs(#, #)", "BESwitchNode(#, #)"}));
  restart();
  rootNode(alias, failing_case(var_expr(x), {alt(cons("Nil", 0, 0), {}, integer(0))}, ident("case_x")), kMain, bes);
  EXPECT_EQ(calls_of({"BELiteralSymbol(30"}), (Calls{"BELiteralSymbol(30, \"case_x\")"}));
}

TEST_F(RuleConversion, CasesOfTwoAlternativesAreScopedEachAndTheDefaultComesBeforeTheConses) {
  const FreeVar n = numbered("n", 0);
  const Expression* rhs =
      int_case(var_expr(n), {alt(BasicValue(BVInt{1}), integer(10)), alt(BasicValue(BVInt{2}), integer(20))}, integer(0));
  BackEndState bes = state();
  // The three scoped nodes are finished first, then the list is put together from its end by
  // BENoArgs and three BEArgs calls. The default is converted like a body, with its own node
  // definitions and strict node ids, and goes last in the list.
  rootNode(alias, rhs, kMain, bes);
  EXPECT_EQ(calls(), (Calls{"BENodeId(0)",
                            "BEEnterLocalScope()", "BELiteralSymbol(10, \"1\")", "BELiteralSymbol(10, \"10\")",
                            "BENoArgs()", "BENormalNode(#, #)", "BENoNodeDefs()", "BENoStrictNodeIds()",
                            "BECaseNode(0, #, #, #, #)", "BELeaveLocalScope(#)",
                            "BEEnterLocalScope()", "BELiteralSymbol(10, \"2\")", "BELiteralSymbol(10, \"20\")",
                            "BENoArgs()", "BENormalNode(#, #)", "BENoNodeDefs()", "BENoStrictNodeIds()",
                            "BECaseNode(0, #, #, #, #)", "BELeaveLocalScope(#)",
                            "BEEnterLocalScope()", "BENoNodeDefs()", "BENoStrictNodeIds()",
                            "BELiteralSymbol(10, \"0\")", "BENoArgs()", "BENormalNode(#, #)",
                            "BEDefaultNode(#, #, #)", "BELeaveLocalScope(#)", "BENoArgs()", "BEArgs(#, #)",
                            "BEArgs(#, #)", "BEArgs(#, #)", "BESwitchNode(#, #)"}));
  // No alternatives, no default: the list is empty.
  restart();
  rootNode(alias, algebraic_case(var_expr(n), {}), kMain, bes);
  EXPECT_EQ(calls(), (Calls{"BENodeId(0)", "BENoArgs()", "BESwitchNode(#, #)"}));
}

TEST_F(RuleConversion, OverloadedListAlternativesPushWithTheirDeconstructor) {
  const FreeVar l = numbered("l", 0);
  const FreeVar h = numbered("h", 1);
  const FreeVar t = numbered("t", 2);
  // The cons has index 6 and the nil index 13, both in module 1. The deconstructor is the one
  // thing that differs between the two conversions below, so a difference in the calls comes from
  // it.
  const auto list_case = [&](const Expression* decons) {
    return expr(case_of(var_expr(l), OverloadedListPatterns{OverloadedListType(OverloadedList{}), decons,
                                                            AlgebraicAlternatives(arena, {alt(cons("_|Cons", 2, 6, 1), {h, t}, var_expr(h)),
                                                                                          alt(cons("_|Nil", 0, 13, 1), {}, integer(0))})}));
  };
  BackEndState bes = state();
  // A deconstructor without arguments fits into the symbol: constructor 6 of module 1 and function
  // 6 of module 2 make one overloaded cons symbol. It is asked for twice, for the case and for the
  // push.
  rootNode(alias, list_case(app(function("_decons", 6, 2))), kMain, bes);
  EXPECT_EQ(calls_of({"BEOverloadedConsSymbol", "BEConstructorSymbol", "BEPushNode", "BEOverloadedPushNode"}),
            (Calls{"BEOverloadedConsSymbol(6, 1, 6, 2)", "BEOverloadedConsSymbol(6, 1, 6, 2)", "BEPushNode(2, #, #, #)",
                   "BEConstructorSymbol(13, 1)"}));
  // A deconstructor that is more than a function symbol is a node of the
  // push.
  restart();
  const FreeVar dict = numbered("dict", 3);
  // With the argument dict the deconstructor can no longer be named by two indices. The cons is
  // then an ordinary constructor symbol, and the application becomes the additional last handle of
  // BEOverloadedPushNode.
  rootNode(alias, list_case(app(function("_decons", 6, 2), {var_expr(dict)})), kMain, bes);
  EXPECT_EQ(calls_of({"BEOverloadedConsSymbol", "BEConstructorSymbol", "BEFunctionSymbol", "BEPushNode",
                      "BEOverloadedPushNode"}),
            (Calls{"BEConstructorSymbol(6, 1)", "BEConstructorSymbol(6, 1)", "BEFunctionSymbol(6, 2)",
                   "BEOverloadedPushNode(2, #, #, #, #)", "BEConstructorSymbol(13, 1)"}));
}

TEST_F(RuleConversion, GuardsMakeTheirBranchesInOrderAndFailWithoutElse) {
  const FreeVar c = numbered("c", 0);
  BackEndState bes = state();
  // The guard node takes seven handles: the condition, then node definitions, strict node ids and
  // the node itself for the then part, and the same three for the else part. They are made in that
  // order.
  rootNode(alias, conditional(var_expr(c), integer(1), integer(2)), kMain, bes);
  EXPECT_EQ(calls(), (Calls{"BENodeId(0)", "BENoArgs()", "BENodeIdNode(#, #)", "BENoNodeDefs()", "BENoStrictNodeIds()",
                            "BELiteralSymbol(10, \"1\")", "BENoArgs()", "BENormalNode(#, #)", "BENoNodeDefs()",
                            "BENoStrictNodeIds()", "BELiteralSymbol(10, \"2\")", "BENoArgs()", "BENormalNode(#, #)",
                            "BEGuardNode(#, #, #, #, #, #, #)"}));
  restart();
  // A missing else part gets the basic symbol 30 without a text. That differs from a failing case
  // or a FailExpr, which use a literal symbol with the same number and the text of an identifier.
  rootNode(alias, conditional(var_expr(c), integer(1), No), kMain, bes);
  EXPECT_EQ(calls(), (Calls{"BENodeId(0)", "BENoArgs()", "BENodeIdNode(#, #)", "BENoNodeDefs()", "BENoStrictNodeIds()",
                            "BELiteralSymbol(10, \"1\")", "BENoArgs()", "BENormalNode(#, #)", "BENoNodeDefs()",
                            "BENoStrictNodeIds()", "BEBasicSymbol(30)", "BENoArgs()", "BENormalNode(#, #)",
                            "BEGuardNode(#, #, #, #, #, #, #)"}));
  // A root let is looked through; a failing alternative is a fail node.
  restart();
  // The literal 5 does not appear in the log: rootNode converts just the root below the let. The
  // bindings are left to rhsNodeDefs and convertStrictNodeIds, which must be called on the same
  // right-hand side.
  rootNode(alias, let({}, {bind(numbered("z", 1), integer(5))}, expr(FailExpr{ident("case_y")})), kMain, bes);
  EXPECT_EQ(calls(), (Calls{"BELiteralSymbol(30, \"case_y\")", "BENoArgs()", "BENormalNode(#, #)"}));
}

// ---------------------------------------------------------------------------
// Declarations, bodies and rules

TEST_F(RuleConversion, VariablesAreDeclaredInTheOrderOfTheWalk) {
  const FreeVar a = var("a");
  const FreeVar b = var("b");
  const FreeVar s = var("s");
  const FreeVar c = var("c");
  const FreeVar d = var("d");
  const FreeVar y = var("y");
  const FreeVar w = var("w");
  const FreeVar inner = var("inner");
  // let! s = 1; y = alias a in let c = (let inner = 2 in inner) in case c of D d -> d
  const Expression* scrutinee_let = let({}, {bind(inner, integer(2))}, use(inner));
  // With a at 0 and b at 1, the walk gives s number 2. The alias y gets no number, w keeps one
  // because its argument is a literal, and then come c with 4 and d with 5. The binding inside the
  // right-hand side of c is not declared at all.
  const Expression* rhs =
      let({bind(s, integer(1)), bind(y, alias_of(use(a))), bind(w, alias_of(integer(3)))}, {bind(c, scrutinee_let)},
          algebraic_case(use(c), {alt(cons("D", 1), {d}, use(d))}));
  FunDef f = transformed_function("f", {a, b}, rhs);
  OviModule module;
  module.ovi_functions.push_back(std::move(f));
  const std::vector<int32_t> order{0};
  // This has to run before declareVars, which in this state reads the numbers from the heap and
  // does not assign them. The function was moved into the module, but rhs still points to the same
  // nodes and variables.
  preprocess_for_back_end(alias, order, module, vars);
  BackEndState bes = state();
  declareVars(rhs, alias, bes);
  // The middle number is 1 for the variables that a let binds and 0 for d, which comes from a
  // pattern. The arguments a and b are absent, as declareVars was given the right-hand side alone.
  EXPECT_EQ(calls_of({"BEDeclareNodeId"}),
            (Calls{"BEDeclareNodeId(2, 1, \"s\")",
                   "BEDeclareNodeId(3, 1, \"w\")", "BEDeclareNodeId(4, 1, \"c\")", "BEDeclareNodeId(5, 0, \"d\")"}));
}

// The conversion of a whole module numbers each rule's variables as it
// declares them, where the walk before it numbered them: the calls of every
// body are those of the body numbered by the walk first, numbers included.
TEST_F(RuleConversion, VariablesNumberedAsTheyAreDeclaredHaveTheNumbersOfTheWalkBefore) {
  // The pieces of a function are kept apart from a finished definition, because the two
  // conversions below wrap them differently: one as a function of a module for the walk, the other
  // directly as a body.
  struct Body {
    std::vector<FreeVar> args;
    const Expression* rhs;
  };
  // The rows hold functions that build a body, not bodies. Numbering leaves its results in the
  // heap, so a body used twice would already hold the numbers of the first conversion in the
  // second.
  const std::vector<std::pair<std::string, std::function<Body()>>> table{
      {"arguments",
       [&] {
         const FreeVar a = var("a");
         const FreeVar b = var("b");
         // The body uses b before a. If numbers were given at the first use, b would get 0;
         // expecting the order of the argument list shows that the declarations decide.
         return Body{{a, b}, app(function("f", 1), {use(b), use(a)})};
       }},
      {"an argument that holds a number keeps it",
       [&] {
         const FreeVar a = numbered("a", 7);
         const FreeVar b = var("b");
         return Body{{a, b}, app(function("f", 1), {use(a), use(b)})};
       }},
      {"lets and strict aliases",
       [&] {
         // The alias w leads to a variable that is bound further on, so that variable has no
         // number yet when w is met. The alias y reaches a through x, and z is numbered itself
         // since its marker holds an application.
         const FreeVar a = var("a");
         const FreeVar s = var("s");
         const FreeVar x = var("x");
         const FreeVar y = var("y");
         const FreeVar w = var("w");
         const FreeVar later = var("later");
         const FreeVar z = var("z");
         // let! s = 1; x = alias a; y = alias x; w = alias later; z = alias (f s)
         // in let later = 2 in g x y w z later
         const Expression* rhs = let(
             {bind(s, integer(1)), bind(x, alias_of(use(a))), bind(y, alias_of(use(x))),
              bind(w, alias_of(use(later))), bind(z, alias_of(app(function("f", 1), {use(s)})))},
             {bind(later, integer(2))},
             app(function("g", 2), {use(x), use(y), use(w), use(z), use(later)}));
         return Body{{a}, rhs};
       }},
      {"cases, a default and a guard",
       [&] {
         const FreeVar a = var("a");
         const FreeVar p = var("p");
         const FreeVar q = var("q");
         const FreeVar r = var("r");
         const FreeVar t = var("t");
         const FreeVar u = var("u");
         const FreeVar e = var("e");
         // New variables sit in a nested pattern, in a default and in both branches of a guard.
         // The numbers agree only if the declarations enter these places in the same order as the
         // walk does.
         const Expression* inner = algebraic_case(use(p), {alt(cons("D", 1, 1), {r}, use(r))},
                                                  let({}, {bind(t, integer(3))}, use(t)));
         const Expression* guarded = conditional(use(q), let({}, {bind(u, use(q))}, use(u)),
                                                 let({}, {bind(e, integer(0))}, use(e)));
         const Expression* rhs =
             algebraic_case(use(a), {alt(cons("C", 2, 0), {p, q}, inner), alt(cons("E", 0, 2), {}, guarded)});
         return Body{{a}, rhs};
       }},
      {"a literal case",
       [&] {
         const FreeVar a = var("a");
         const FreeVar b = var("b");
         return Body{{a}, int_case(use(a), {alt(BasicValue(BVInt{1}), let({}, {bind(b, use(a))}, use(b)))})};
       }},
      {"the outputs of a code block",
       [&] {
         const FreeVar a = var("a");
         // The output r is bound by the code block itself, not by a let, a pattern or the argument
         // list, and needs a number and a declaration all the same.
         const FreeVar r = var("r");
         AnyCodeExprFields fields;
         fields.inputs = {Bind<std::string, BoundVar>{"A", bound(a)}};
         fields.outputs = {Bind<std::string, FreeVar>{"B", r}};
         fields.lines = {"mov"};
         return Body{{a}, expr(AnyCodeExpr(arena, std::move(fields)))};
       }},
      {"a chain of cases ending in code",
       [&] {
         const FreeVar x = var("x");
         const FreeVar y = var("y");
         const FreeVar p = var("p");
         const FreeVar z = var("z");
         // With code at the end of the chain, the patterns move into the left-hand side. That side
         // refers to z by its number, so the declarations must have reached the innermost pattern
         // before it is made.
         const Expression* code = expr(ABCCodeExpr{{"pushI 1"}, false});
         return Body{{x, y},
                     algebraic_case(use(x), {alt(cons("C", 2, 0), {p, z}, algebraic_case(use(p), {alt(cons("D", 0, 1), {}, code)}))})};
       }},
  };
  // One state for every body, as for the rules of a module: each rule's
  // numbers start from 0.
  BackEndState as_declared = state();
  // With this flag the declarations write the numbers into the heap themselves, which is why the
  // second half of the loop has no call of preprocess_for_back_end.
  as_declared.bes_numbering = true;
  for (const auto& [name, make] : table) {
    // Numbered by the walk, then converted.
    const Body walked = make();
    OviModule module;
    module.ovi_functions.push_back(transformed_function("f", walked.args, walked.rhs));
    const std::vector<int32_t> order{0};
    preprocess_for_back_end(alias, order, module, vars);
    restart();
    BackEndState by_walk = state();
    // The calls are stored at once as the expectation for this row. The restart further down then
    // moves the mark, so the same log serves the second conversion.
    convertFunctionBody(0, 1, alias, module.ovi_functions[0].fun_body, kMain, by_walk);
    const Calls expected = calls();
    // Numbered as declared: the same body made again, of fresh variables.
    const Body declared = make();
    restart();
    // The state is shared by the rows, so a count that went on from the previous body would show
    // as higher numbers than the walk gave. The variables must be new ones, hence the second call
    // of make.
    convertFunctionBody(0, 1, alias, FunctionBody(TransformedBody{declared.args, declared.rhs}), kMain, as_declared);
    EXPECT_EQ(calls(), expected) << name;
    // Equal logs could also both lack declarations. This check makes sure that the expected calls
    // contain at least one, so that the comparison says something about the numbers.
    EXPECT_NE(std::find_if(expected.begin(), expected.end(),
                           [](const std::string& c) { return c.rfind("BEDeclareNodeId(", 0) == 0; }),
              expected.end())
        << name;
  }
}

TEST_F(RuleConversion, AnOrdinaryBodyIsOneRuleAlternative) {
  const FreeVar a = numbered("a", 0);
  const FreeVar b = numbered("b", 1);
  BackEndState bes = state();
  // The first two arguments are the function's index and its line. The line comes back in
  // BERuleAlt(12, ...), whose five handles are the left-hand side's node definitions, the
  // left-hand side, the node definitions, the strict node ids and the root.
  convertFunctionBody(2, 12, alias, FunctionBody(TransformedBody{{a, b}, use(a)}), kMain, bes);
  EXPECT_EQ(calls(), (Calls{"BEDeclareNodeId(0, 0, \"a\")", "BEDeclareNodeId(1, 0, \"b\")", "BENoNodeDefs()",
                            "BEFunctionSymbol(2, 3)", "BENodeId(0)", "BENoArgs()", "BENodeIdNode(#, #)", "BENodeId(1)",
                            "BENoArgs()", "BENodeIdNode(#, #)", "BENoArgs()", "BEArgs(#, #)", "BEArgs(#, #)",
                            "BENormalNode(#, #)", "BESetNodeDefRefCounts(#)", "BENoNodeDefs()", "BENoStrictNodeIds()",
                            "BENodeId(0)", "BENoArgs()", "BENodeIdNode(#, #)", "BERuleAlt(12, #, #, #, #, #)"}));
}

TEST_F(RuleConversion, AChainOfOneAlternativeCasesEndingInCodeIsACodeAlternative) {
  const FreeVar x = numbered("x", 0);
  const FreeVar y = numbered("y", 1);
  const FreeVar p = numbered("p", 2);
  const FreeVar q = numbered("q", 3);
  const FreeVar z = numbered("z", 4);
  const Expression* code = expr(ABCCodeExpr{{"pushI 1", "addI"}, true});
  // case x of C p q -> case p of D z -> code; the link on y's variable is
  // passed over, as the chain never takes y apart.
  const Expression* rhs = algebraic_case(
      use(x), {alt(cons("C", 2, 0), {p, q}, algebraic_case(use(p), {alt(cons("D", 1, 1), {z}, code)}))});
  EXPECT_TRUE(endsInCodeBlock(rhs));
  // The code block is returned as the same node that was put in, found by going down through the
  // single alternatives of both cases.
  EXPECT_EQ(innermostCodeBlock(rhs), code);
  BackEndState bes = state();
  // The left-hand side becomes f (C (D z) q) y. The numbers 0 for x and 2 for p are declared but
  // have no node id, because their patterns stand in their places. The alternative is made by
  // BECodeAlt, without the reference counts and root node of an ordinary rule.
  convertFunctionBody(0, 3, alias, FunctionBody(TransformedBody{{x, y}, rhs}), kMain, bes);
  EXPECT_EQ(calls(), (Calls{"BEDeclareNodeId(0, 0, \"x\")", "BEDeclareNodeId(1, 0, \"y\")",
                            "BEDeclareNodeId(2, 0, \"p\")", "BEDeclareNodeId(3, 0, \"q\")",
                            "BEDeclareNodeId(4, 0, \"z\")", "BENoNodeDefs()", "BEFunctionSymbol(0, 3)",
                            "BEConstructorSymbol(0, 3)", "BEConstructorSymbol(1, 3)", "BENodeId(4)", "BENoArgs()",
                            "BENodeIdNode(#, #)", "BENoArgs()", "BEArgs(#, #)", "BENormalNode(#, #)", "BENodeId(3)",
                            "BENoArgs()", "BENodeIdNode(#, #)", "BENoArgs()", "BEArgs(#, #)", "BEArgs(#, #)",
                            "BENormalNode(#, #)", "BENodeId(1)", "BENoArgs()", "BENodeIdNode(#, #)", "BENoArgs()",
                            "BEArgs(#, #)", "BEArgs(#, #)", "BENormalNode(#, #)", "BEString(\"pushI 1\")",
                            "BEString(\"addI\")", "BENoStrings()", "BEStrings(#, #)", "BEStrings(#, #)",
                            "BEAbcCodeBlock(1, #)", "BECodeAlt(3, #, #, #)"}));
  // Two alternatives make no chain: the arguments stay variables.
  const Expression* two = algebraic_case(use(x), {alt(cons("C", 0, 0), {}, code), alt(cons("E", 0, 2), {}, code)});
  EXPECT_FALSE(endsInCodeBlock(two));
  // lookUpVar gives what stands for an argument in the left-hand side. FP_Variable means that x is
  // written there as itself, since two alternatives cannot be expressed by a single pattern.
  EXPECT_TRUE(std::holds_alternative<FP_Variable>(lookUpVar(two, x)));
}

TEST_F(RuleConversion, AnAnyCodeBlockMakesItsInputsThenItsOutputsThenItsLines) {
  const FreeVar a = numbered("a", 0);
  const FreeVar r = numbered("r", 1);
  AnyCodeExprFields fields;
  fields.inputs = {Bind<std::string, BoundVar>{"A", bound(a)}};
  // The output r appears neither among the arguments nor in a let. It is declared with a 1 as the
  // middle number, as a let variable is, whereas the argument a has 0.
  fields.outputs = {Bind<std::string, FreeVar>{"B", r}};
  fields.lines = {"mov"};
  BackEndState bes = state();
  // The block follows the left-hand side. A parameter pairs the name used in the code with a node
  // id, and inputs and outputs are two lists that each end in BENoCodeParameters. The line -1 is
  // passed through to BECodeAlt unchanged.
  convertFunctionBody(1, -1, alias, FunctionBody(TransformedBody{{a}, expr(AnyCodeExpr(arena, std::move(fields)))}), kMain,
                      bes);
  EXPECT_EQ(calls(), (Calls{"BEDeclareNodeId(0, 0, \"a\")", "BEDeclareNodeId(1, 1, \"r\")", "BENoNodeDefs()",
                            "BEFunctionSymbol(1, 3)", "BENodeId(0)", "BENoArgs()", "BENodeIdNode(#, #)", "BENoArgs()",
                            "BEArgs(#, #)", "BENormalNode(#, #)", "BENodeId(0)", "BECodeParameter(\"A\", #)",
                            "BENoCodeParameters()", "BECodeParameters(#, #)", "BENodeId(1)",
                            "BECodeParameter(\"B\", #)", "BENoCodeParameters()", "BECodeParameters(#, #)",
                            "BEString(\"mov\")", "BENoStrings()", "BEStrings(#, #)", "BEAnyCodeBlock(#, #, #)",
                            "BECodeAlt(-1, #, #, #)"}));
}

TEST_F(RuleConversion, RulesComeInListOrderWithTheirCafFlagsAndLines) {
  const auto function_of = [&](FunKind kind, Position pos) {
    FunDef def = transformed_function("f", {}, integer(1));
    def.fun_kind = kind;
    def.fun_pos = pos;
    // The type has to be filled in by hand: transformed_function leaves it out, and convertRule
    // stops for a definition without one.
    def.fun_type = types.symbol_type({}, test::TypeBuilder::multi(types.Int()));
    return def;
  };
  const std::vector<FunDef> defs{function_of(FK_Caf{}, LinePos{arena.name("m.ovi"), 7}),
                                 function_of(FK_Function{}, NoPos{}), function_of(FK_NodeDefOrFunction{}, NoPos{})};
  // The entries hold pointers into defs, so defs must outlive them and may not grow. The indices
  // 5, 3, 8 are out of order on purpose of the comparison: a conversion that sorted them would
  // give another log.
  const std::vector<FunctionEntry> entries{{5, 1, &defs[0]}, {3, 1, &defs[1]}, {8, 2, &defs[2]}};
  BackEndState bes = state();
  // Each rule makes its type, then its alternative, then the rule, and is put in front of the list
  // at once. FK_Caf gives the flag 1 and the other two kinds give 0; a position without a line
  // gives -1.
  convertRules(entries, kMain, alias, bes);
  EXPECT_EQ(calls_of({"BENoRules", "BERule", "BETypeAlt", "BERuleAlt"}),
            (Calls{"BENoRules()", "BETypeAlt(#, #, #)", "BERuleAlt(7, #, #, #, #, #)", "BERule(5, 1, #, #)",
                   "BERules(#, #)", "BETypeAlt(#, #, #)", "BERuleAlt(-1, #, #, #, #, #)", "BERule(3, 0, #, #)",
                   "BERules(#, #)", "BETypeAlt(#, #, #)", "BERuleAlt(-1, #, #, #, #, #)", "BERule(8, 0, #, #)",
                   "BERules(#, #)"}));
  restart();
  convertRules({}, kMain, alias, bes);
  EXPECT_EQ(calls(), (Calls{"BENoRules()"}));
  EXPECT_EQ(cafFlag(FunKind(FK_Macro{})), 0);
  // A predefined position has no line either, so it gets the same -1 as NoPos.
  EXPECT_EQ(positionLineNumber(Position(arena, PreDefPos{ident("p")})), -1);
}

// Rules of a type met before may have their type's calls made again by
// the library rather than converted (the rules of one type), their
// attributes numbered as the conversion would have numbered them. Seen
// from outside, that is converting every rule's type afresh: the same
// calls, handles and all, and every attribute variable, the numbering's
// count, the variables numbered and a kept module's spoiling left as
// typeAlt leaves them. The types: variables of the rule's own and others
// met afresh, an anonymous and a unique attribute, an inequality, a
// variable met twice that a kept module numbered too, and one shared by
// rules that keeps its number.
TEST_F(RuleConversion, RulesOfOneTypeMakeTheCallsAndNumbersOfConvertingEachAfresh) {
  const auto attr = [&](std::string_view name) {
    return AttributeVar{ident(name), type_heaps.th_attrs.newPtr(AttrVarInfo(AVI_Empty{}))};
  };
  // The attribute variables made by fresh are collected in the order of their making. Their places
  // in this list identify them later in the text that is compared, and the list also serves to
  // clear them before a conversion.
  std::vector<AttributeVar> all;
  const auto fresh = [&](std::string_view name) {
    all.push_back(attr(name));
    return all.back();
  };
  const AttributeVar shared = fresh("shared");
  // A variable of rule 8's type, which the kept module numbered 5 too.
  AttributeVar numbered_by_module;
  const auto type_of = [&](char kind, size_t rule) {
    const AType int_multi = test::TypeBuilder::multi(types.Int());
    SymbolType st;
    switch (kind) {
      case 'a': {  // u:[v:Int] w:Int -> x:Int, [v <= u], all its own
        const AttributeVar u = fresh("u"), v = fresh("v"), w = fresh("w"), x = fresh("x");
        // The variable is picked out while the type of rule 8 is built. That works because the
        // character at index 8 of kinds is an a; with another letter there, numbered_by_module
        // would stay a default value.
        if (rule == 8) numbered_by_module = u;
        const Type* list = types.predef("_List", {});
        st = types.symbol_type(
            {AType{TypeAttribute(TA_Var{u}),
                   types.type(TA{std::get<TA>(*list).type_symb, {test::TypeBuilder::with(v, types.Int())}})},
             test::TypeBuilder::with(w, types.Int())},
            test::TypeBuilder::with(x, types.Int()));
        st.st_attr_vars = CompactVector<AttributeVar>{u, v, w, x};
        // The inequality refers to u and v again, which are also in the argument type. Their
        // numbers must agree in both places, whether the calls are converted or made again.
        st.st_attr_env = CompactVector<AttrInequality>{{u, v}};
        break;
      }
      case 'b': {  // !*Int .Int -> y:Int, y its own
        const AttributeVar y = fresh("y");
        st = types.symbol_type(
            {test::TypeBuilder::unique(types.Int()), AType{TypeAttribute(TA_Anonymous{}), types.Int()}},
            test::TypeBuilder::with(y, types.Int()));
        st.st_args_strictness = Strict(1);
        st.st_attr_vars = CompactVector<AttributeVar>{y};
        break;
      }
      case 'c': {  // a:Int -> a:Int, a not listed as its own
        // The variable stands in the argument and in the result and is missing from st_attr_vars.
        // The type still has to come out with one number for both places.
        const AttributeVar a = fresh("a");
        st = types.symbol_type({test::TypeBuilder::with(a, types.Int())}, test::TypeBuilder::with(a, types.Int()));
        break;
      }
      default:  // shared:Int -> Int
        // Kind d is the only one that uses shared. The first of the three d rules, rule 10, meets
        // it without a number, and the two after it find the number already there.
        st = types.symbol_type({test::TypeBuilder::with(shared, types.Int())}, int_multi);
        break;
    }
    return st;
  };
  // One letter for each rule, from rule 0 to rule 13. Types of one kind come both next to each
  // other and with other kinds between them, so a type is met again after the count of attributes
  // has moved on.
  const std::string kinds = "abaacbbcacddda";
  std::vector<FunDef> defs;
  defs.reserve(kinds.size());
  for (size_t r = 0; r < kinds.size(); ++r) {
    defs.push_back(transformed_function("f", {}, integer(static_cast<int32_t>(r))));
    defs.back().fun_type = type_of(kinds[r], r);
  }
  std::vector<FunctionEntry> entries;
  // The pointers are taken after defs has reached its final size, since a vector that grows may
  // move its elements.
  for (size_t r = 0; r < defs.size(); ++r) entries.push_back({static_cast<int32_t>(r), 1, &defs[r]});

  // The outcome of a conversion is kept as text: the complete log, and one line for what is left
  // in the heap and the state. Comparing the two needs no more than string equality, and a failure
  // prints both sides.
  struct Converted {
    std::vector<std::string> log;
    std::string numbers;  // of every variable, then the count, the variables numbered and the spoiling
  };
  const auto convert = [&](bool afresh) {
    // Both conversions use the same variables. Without this reset the second one would find the
    // numbers of the first in the heap and could agree with it for that reason alone.
    for (const AttributeVar& v : all) type_heaps.th_attrs.writePtr(v.av_info_ptr, AVI_Empty{});
    // Each conversion gets a library of its own, so its handles start from the same point. The
    // logs are compared with their handles, unlike in most tests above, and a shared library would
    // make them differ.
    CodeGenerator library(CodegenOptions{.log_calls = true});
    BackEndState bes{BackEnd{&library, library.BEInit(0)}, vars, type_heaps.th_attrs, 0};
    // A kept module that numbered rule 8's u with 5, as its types were
    // written.
    bes.bes_writing = 0;
    bes.bes_written_attributes.push_back({0});
    convertAttributeVar(numbered_by_module, bes);
    // From here on the numbering no longer belongs to the kept module. The lines below then take
    // back what it left in the heap, the count and the list of variables, so that just the
    // module's own record of having numbered the variable remains.
    bes.bes_writing = -1;
    type_heaps.th_attrs.writePtr(numbered_by_module.av_info_ptr, AVI_Empty{});
    bes.bes_next_attribute = 0;
    bes.bes_numbered_attr_vars.clear();
    if (afresh) {
      CGHandle rules = BENoRules(bes.bes_backEnd);
      for (const FunctionEntry& f : entries) {
        // The type and the alternative are made in statements of their own. C++ does not fix the
        // order in which the arguments of a call are evaluated, and the log depends on the type
        // coming first.
        const CGHandle type = typeAlt(f.fe_index, kMain, *f.fe_def->fun_type, bes);
        const CGHandle alt = convertFunctionBody(f.fe_index, positionLineNumber(f.fe_def->fun_pos), alias,
                                                 f.fe_def->fun_body, kMain, bes);
        rules = BERules(BERule(f.fe_index, cafFlag(f.fe_def->fun_kind), type, alt, bes.bes_backEnd), rules,
                        bes.bes_backEnd);
      }
    } else {
      convertRules(entries, kMain, alias, bes);
    }
    Converted c{library.call_log(), ""};
    // Each variable adds its number, or a dash if it has none. A text such as "0 - 1 " therefore
    // shows which place in the list of variables holds which number.
    for (const AttributeVar& v : all) {
      const auto* n = std::get_if<AVI_SequenceNumber>(&type_heaps.th_attrs.readPtr(v.av_info_ptr));
      c.numbers += (n != nullptr ? std::to_string(n->number) : "-") + " ";
    }
    c.numbers += "| " + std::to_string(bes.bes_next_attribute) + " |";
    // Heap pointers mean nothing to a reader, so each variable numbered is shown by its place in
    // the list. The order of the list is kept and is part of the comparison.
    for (const AttrVarInfoPtr p : bes.bes_numbered_attr_vars)
      for (size_t k = 0; k < all.size(); ++k)
        if (all[k].av_info_ptr == p) c.numbers += " " + std::to_string(k);
    c.numbers += bes.bes_written_attributes[0].na_spoilt ? " | spoilt" : " | kept";
    return c;
  };
  const Converted afresh = convert(true);
  const Converted converted = convert(false);
  EXPECT_EQ(converted.log, afresh.log);
  // Equal logs alone would not be enough: a replay could make the right calls and still leave
  // other numbers in the heap, which the types converted afterwards would pick up.
  EXPECT_EQ(converted.numbers, afresh.numbers);
  // The module's u met again in rule 8's type spoils it.
  EXPECT_NE(afresh.numbers.find("spoilt"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Internal stops

using RuleStops = RuleConversion;

TEST_F(RuleStops, InconsistentBodiesStopWithTheirRulesText) {
  // In this style the child runs the test program anew up to the statement under test. It does not
  // carry on from a copy of a process that may have several threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const FreeVar x = numbered("x", 0);
  const FreeVar unnumbered = var("u");
  // The lambda takes a fresh state for each body. The stop ends the child process, so nothing a
  // failed conversion has written reaches the expectations that follow.
  const auto run = [&](const Expression* rhs) {
    BackEndState bes = state();
    rootNode(alias, rhs, kMain, bes);
  };
  // The variable was made by var and not by numbered, so the lookup of its number finds neither a
  // number nor an alias. The expected text is a regular expression, hence the escaped brackets.
  EXPECT_EXIT(run(use(unnumbered)), ::testing::ExitedWithCode(255),
              "Run time error, rule '<case expression> \\[line: 0\\];21717;4117' in module 'backendconvert' does not match");
  // The scrutinee of a switch has to be a variable, because the switch names it by its node id. A
  // literal in that place has none.
  EXPECT_EXIT(run(algebraic_case(integer(1), {})), ::testing::ExitedWithCode(255),
              "Run-time error! Program evaluated undefined value\\?!");
  EXPECT_EXIT(run(expr(case_of(use(x), CasePatterns(DynamicPatterns{})))), ::testing::ExitedWithCode(255),
              "rule 'convertCases;401' in module 'backendconvert'");
  // A conditional without an else part is accepted at the root, where failing is possible, but not
  // as an argument. The same holds for the let below: its bindings are collected at the root, and
  // inside an argument nobody would define them.
  EXPECT_EXIT(run(app(function("f", 0), {conditional(use(x), integer(1), No)})), ::testing::ExitedWithCode(255),
              "undefined value");
  // An application without arguments has no step to convert, so an empty list is a stop and not
  // another way of writing x.
  EXPECT_EXIT(run(expr(ExprApp{use(x), ExprArgs(arena, {})})), ::testing::ExitedWithCode(255), "undefined value");
  EXPECT_EXIT(run(app(symbol("o", SK_OverloadedFunction{}))), ::testing::ExitedWithCode(255), "undefined value");
  EXPECT_EXIT(run(app(function("f", 0), {let({}, {}, integer(1))})), ::testing::ExitedWithCode(255), "undefined value");
  // The update looks at the last step of its path to decide between a field and an array element,
  // so the path needs at least one step.
  EXPECT_EXIT(run(expr(Update{use(x), {}, integer(1)})), ::testing::ExitedWithCode(255), "last of \\[\\]");
  EXPECT_EXIT(
      {
        BackEndState bes = state();
        rhsNodeDefs(alias, let({bind(numbered("y", 1), app(marker(), {}))}, {}, integer(1)), kMain, bes);
      },
      ::testing::ExitedWithCode(255), "hd of \\[\\]");
  // The valid codes are 1 to 5, so 6 is the first value past the end.
  EXPECT_EXIT(selectionKindToArrayFunKind(6), ::testing::ExitedWithCode(255),
              "rule 'selectionKindToArrayFunKind' in module 'backendconvert'");
  EXPECT_EXIT(
      {
        BackEndState bes = state();
        declareVars(expr(case_of(use(x), CasePatterns(NoPattern{}))), alias, bes);
      },
      ::testing::ExitedWithCode(255), "rule 'declareVars;393' in module 'backendconvert'");
  // Where the declarations number the variables, the stop is the walk's
  // that numbered them before.
  EXPECT_EXIT(
      {
        BackEndState bes = state();
        bes.bes_numbering = true;
        declareVars(expr(case_of(use(x), CasePatterns(NoPattern{}))), alias, bes);
      },
      ::testing::ExitedWithCode(255), "rule 'sequence;20' in module 'backendpreprocess'");
  EXPECT_EXIT(
      {
        BackEndState bes = state();
        convertFunctionBody(0, 1, alias, FunctionBody(NoBody{}), kMain, bes);
      },
      ::testing::ExitedWithCode(255), "rule 'convertFunctionBody' in module 'backendconvert'");
  EXPECT_EXIT(
      {
        BackEndState bes = state();
        const FunDef def = transformed_function("f", {}, integer(1));
        convertRule(alias, 0, def, kMain, bes);
      },
      ::testing::ExitedWithCode(255), "rule 'convertRule' in module 'backendconvert'");
}

// ---------------------------------------------------------------------------
// Instances and the adjustment of array and strict-list functions

class InstanceDeclarations : public RuleConversion {
 protected:
  // The predefined module at 1, _SystemArray at 0 with its class Array of
  // the eight members, _SystemStrictLists at 2 with UList of two members
  // and UTSList of three; the module compiled is 3.
  void SetUp() override {
    // The base class opens the library and sets the mark in the log. The tables built after it
    // make no library calls, so the log of a test still starts empty.
    RuleConversion::SetUp();
    predefs[PD_SystemArray].pds_def = 0;
    predefs[PD_ArrayClass].pds_def = 0;
    predefs[PD_SystemStrictLists].pds_def = 2;
    predefs[PD_UListClass].pds_def = 0;
    predefs[PD_UTSListClass].pds_def = 1;
    // The entries of the array operations name the members by index,
    // createArray at 0 up to _createArray at 7, out of the order of the
    // codes.
    const std::array<int32_t, 8> entries{PD_createArray, PD_InternalCreateArray, PD_select,  PD_uselect,
                                         PD_update,      PD_replace,             PD_size,    PD_usize};
    // Member i of the class is tied to the i-th entry of the list. Since that list is not in the
    // order of the library's codes, a member's index and its code differ: member 1 has code 7 and
    // member 2 has code 1.
    for (int32_t i = 0; i < 8; ++i) predefs[static_cast<size_t>(entries[static_cast<size_t>(i)])].pds_def = i;
    // Four places cover the modules 0 to 3. The last one, for the module compiled, stays empty, as
    // its definitions are passed separately as own.
    modules.resize(4);
    ClassDef array;
    for (int32_t i = 0; i < 8; ++i) array.class_members.push_back(DefinedSymbol{ident("m"), 1, i});
    modules[0].ovd_common.com_class_defs.push_back(array);
    ClassDef ulist;
    // The members are left as default values, because the declaration of list instances needs
    // their number: an instance covers as many functions in a row as its class has members.
    ulist.class_members.resize(2);
    ClassDef utslist;
    utslist.class_members.resize(3);
    modules[2].ovd_common.com_class_defs = {ulist, utslist};
    // Twenty functions with indices 0 to 19 are enough for the instances used below, and make 19
    // the last valid index.
    for (int32_t i = 0; i < 20; ++i) {
      FunDef def = transformed_function("inst", {}, integer(0));
      def.fun_type = types.symbol_type({}, test::TypeBuilder::multi(types.Int()));
      functions.push_back(std::move(def));
    }
  }

  PredefinedSymbols predefs{};
  std::vector<OvdModule> modules;
  std::vector<FunDef> functions;
};

TEST_F(InstanceDeclarations, EachGroupDeclaresItsMembersUnderNameAndIndex) {
  const CommonDefs own;
  const InstanceTables tables{predefs, modules, own, functions};
  BackEndState bes = state();
  declareArrayInstances({}, tables, kMain, bes);
  EXPECT_TRUE(calls().empty());
  // An instance is given by the index of its first function. With three members, 4 stands for the
  // functions 4, 5, 6 and 12 for 12, 13, 14. The index is added to the name, so functions that are
  // all called inst get different names.
  declareListInstances({4, 12}, PD_UTSListClass, tables, kMain, bes);
  EXPECT_EQ(calls_of({"BEDeclareRuleType", "BEDefineRuleType", "BETypeAlt"}),
            (Calls{"BEDeclareRuleType(4, 3, \"inst;4\")",    "BETypeAlt(#, #, #)", "BEDefineRuleType(4, 3, #)",
                   "BEDeclareRuleType(5, 3, \"inst;5\")",    "BETypeAlt(#, #, #)", "BEDefineRuleType(5, 3, #)",
                   "BEDeclareRuleType(6, 3, \"inst;6\")",    "BETypeAlt(#, #, #)", "BEDefineRuleType(6, 3, #)",
                   "BEDeclareRuleType(12, 3, \"inst;12\")",  "BETypeAlt(#, #, #)", "BEDefineRuleType(12, 3, #)",
                   "BEDeclareRuleType(13, 3, \"inst;13\")",  "BETypeAlt(#, #, #)", "BEDefineRuleType(13, 3, #)",
                   "BEDeclareRuleType(14, 3, \"inst;14\")",  "BETypeAlt(#, #, #)", "BEDefineRuleType(14, 3, #)"}));
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The tables refer to this vector and do not copy it, so the missing type is seen by the calls
  // below. The array instance at 0 gets past its first function and stops at the second.
  functions[1].fun_type.reset();
  EXPECT_EXIT(declareArrayInstances({0}, tables, kMain, bes), ::testing::ExitedWithCode(255),
              "rule 'declareArrayInstance;115' in module 'backendconvert'");
  EXPECT_EXIT(declareListInstances({1}, PD_UListClass, tables, kMain, bes), ::testing::ExitedWithCode(255),
              "rule 'declareListInstance;117' in module 'backendconvert'");
  // An instance of two members that starts at 19 also needs function 20, which is one past the
  // end. The first function is still there, so the stop comes at the second.
  EXPECT_EXIT(declareListInstances({19}, PD_UListClass, tables, kMain, bes), ::testing::ExitedWithCode(255),
              "Run Time Error: index out of range");
}

TEST_F(InstanceDeclarations, ArrayFunctionsAreAdjustedByTheMappingOfTheMembers) {
  const Numbers used = addNr(0, addNr(2, Numbers()));
  // One instance of Array in _SystemArray whose members 0, 1 and 2 have
  // expanded types.
  ClassInstance instance;
  instance.ins_class = Global<DefinedSymbol>{DefinedSymbol{ident("Array"), 2, 0}, 0};
  for (int32_t i = 0; i < 8; ++i) {
    instance.ins_members.push_back(DefinedSymbol{ident("m"), 1, i});
    FunType f;
    // The first three functions hold an expanded type and the other five are empty. For an
    // imported instance the former are adjusted and the latter passed over.
    f.ft_ptr = vars.newPtr(i < 3 ? VarInfo(VI_ExpandedType{SharedBox<SymbolType>(SymbolType{})}) : VarInfo(VI_Empty{}));
    modules[0].ovd_functions.push_back(f);
  }
  modules[0].ovd_common.com_instance_defs.push_back(instance);
  const CommonDefs own;
  const AdjustTables tables{predefs, modules, own, used};
  BackEndState bes = state();
  // The arguments are the code, the function and its module. The imported members 0, 1, 2 give the
  // codes 0, 7, 1. The module's own instance at 40 covers the functions 40 to 47 with the codes of
  // all eight members, without a look at expanded types.
  adjustArrayFunctions(tables, {40}, kMain, bes);
  EXPECT_EQ(calls(), (Calls{"BEAdjustArrayFunction(0, 0, 0)", "BEAdjustArrayFunction(7, 1, 0)",
                            "BEAdjustArrayFunction(1, 2, 0)", "BEAdjustArrayFunction(0, 40, 3)",
                            "BEAdjustArrayFunction(7, 41, 3)", "BEAdjustArrayFunction(1, 42, 3)",
                            "BEAdjustArrayFunction(2, 43, 3)", "BEAdjustArrayFunction(3, 44, 3)",
                            "BEAdjustArrayFunction(4, 45, 3)", "BEAdjustArrayFunction(5, 46, 3)",
                            "BEAdjustArrayFunction(6, 47, 3)"}));
  // Not imported and no instances of its own: no call, and the class is
  // not looked at.
  restart();
  // The class now has seven members. That goes unnoticed while module 0 is not among the modules
  // used and there are no own instances, but the last call of this test needs the mapping and
  // stops.
  modules[0].ovd_common.com_class_defs[0].class_members.pop_back();
  adjustArrayFunctions(AdjustTables{predefs, modules, own, Numbers{}}, {}, kMain, bes);
  EXPECT_TRUE(calls().empty());
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(adjustArrayFunctions(tables, {40}, kMain, bes), ::testing::ExitedWithCode(255),
              "backendconvert, arrayMemberMapping: incorrect number of members");
}

TEST_F(InstanceDeclarations, TheModuleCompiledReadsItsClassesAndInstancesFromItsOwnDefinitions) {
  // _SystemArray itself is compiled: its entry among the definition modules
  // is left empty, and the class and its instance are the implementation
  // module's.
  CommonDefs own;
  // The class is moved away and the rest of the entry is cleared in the next line. A lookup that
  // still went to the definition modules would find no class at all.
  own.com_class_defs = std::move(modules[0].ovd_common.com_class_defs);
  modules[0].ovd_common = CommonDefs{};
  ClassInstance instance;
  instance.ins_class = Global<DefinedSymbol>{DefinedSymbol{ident("Array"), 2, 0}, 0};
  for (int32_t i = 0; i < 8; ++i) instance.ins_members.push_back(DefinedSymbol{ident("m"), 1, i});
  own.com_instance_defs.push_back(instance);
  BackEndState bes = state();
  // The main module is 0 here, the index of the array module itself, so the class is taken from
  // own. Its eight members give eight declarations, for the functions 8 to 15.
  declareArrayInstances({8}, InstanceTables{predefs, modules, own, functions}, 0, bes);
  EXPECT_EQ(calls_of({"BEDeclareRuleType"}).size(), 8u);
  restart();
  // The instance in own gives calls for all eight members, although none has an expanded type.
  // That condition concerns an imported module; here the functions are those of the module
  // compiled. The instance at 40 follows with the same eight codes.
  adjustArrayFunctions(AdjustTables{predefs, modules, own, addNr(0, Numbers())}, {40}, 0, bes);
  EXPECT_EQ(calls(), (Calls{"BEAdjustArrayFunction(0, 0, 0)",  "BEAdjustArrayFunction(7, 1, 0)",
                            "BEAdjustArrayFunction(1, 2, 0)",  "BEAdjustArrayFunction(2, 3, 0)",
                            "BEAdjustArrayFunction(3, 4, 0)",  "BEAdjustArrayFunction(4, 5, 0)",
                            "BEAdjustArrayFunction(5, 6, 0)",  "BEAdjustArrayFunction(6, 7, 0)",
                            "BEAdjustArrayFunction(0, 40, 0)", "BEAdjustArrayFunction(7, 41, 0)",
                            "BEAdjustArrayFunction(1, 42, 0)", "BEAdjustArrayFunction(2, 43, 0)",
                            "BEAdjustArrayFunction(3, 44, 0)", "BEAdjustArrayFunction(4, 45, 0)",
                            "BEAdjustArrayFunction(5, 46, 0)", "BEAdjustArrayFunction(6, 47, 0)"}));
}

TEST_F(InstanceDeclarations, StrictListFunctionsAreAdjustedOnlyWhenTheModuleIsImported) {
  const Numbers used = addNr(2, Numbers());
  OvdModule& lists = modules[2];
  // The range begins at 3, after the three functions added first. Those functions, 0 to 2, each
  // give a call of BEAdjustOverloadedNilFunction.
  lists.ovd_instances = IndexRange{3, 5};
  const auto member = [&](std::string_view name, bool expanded) {
    FunType f;
    f.ft_ptr = vars.newPtr(expanded ? VarInfo(VI_ExpandedType{SharedBox<SymbolType>(SymbolType{})}) : VarInfo(VI_Empty{}));
    lists.ovd_functions.push_back(f);
    // The function is appended before the result is made, so its index is the new size less one.
    // The first member made for the instance plain gets index 3.
    return DefinedSymbol{ident(name), 2, count(lists.ovd_functions) - 1};
  };
  for (int i = 0; i < 3; ++i) member("_nil", false);
  ClassInstance plain;
  plain.ins_members = {member("_cons_u", true), member("_cons", false), member("_nil", true)};
  ClassInstance with_context;
  // One entry of context is enough to have this instance passed over, although its member is
  // called _cons and has an expanded type.
  with_context.ins_type.it_context.resize(1);
  with_context.ins_members = {member("_cons", true)};
  lists.ovd_common.com_instance_defs = {plain, with_context};
  const CommonDefs own;
  BackEndState bes = state();
  // From the instance plain only function 3 qualifies: 4 has no expanded type and 5 is no cons.
  // The module's own instances at 12 and 20 have two functions each, the cons first and the
  // deconstructor right after it.
  adjustStrictListFunctions(AdjustTables{predefs, modules, own, used}, {12}, {20}, kMain, bes);
  EXPECT_EQ(calls(), (Calls{"BEAdjustStrictListConsInstance(3, 2)", "BEAdjustOverloadedNilFunction(0, 2)",
                            "BEAdjustOverloadedNilFunction(1, 2)", "BEAdjustOverloadedNilFunction(2, 2)",
                            "BEAdjustStrictListConsInstance(12, 3)", "BEAdjustUnboxedListDeconsInstance(13, 3)",
                            "BEAdjustStrictListConsInstance(20, 3)", "BEAdjustUnboxedListDeconsInstance(21, 3)"}));
  restart();
  // Two reasons for making no calls are tested together: here the list module is not among the
  // modules used, and in the next line it is itself the module compiled.
  adjustStrictListFunctions(AdjustTables{predefs, modules, own, Numbers{}}, {12}, {20}, kMain, bes);
  adjustStrictListFunctions(AdjustTables{predefs, modules, own, used}, {12}, {20}, 2, bes);
  EXPECT_TRUE(calls().empty());
}

// ---------------------------------------------------------------------------
// The rules as the compiled module writes them

class RulesWritten : public RuleConversion {
 public:
  // The rules section of the module file of these functions, each
  // declared under its name, with the constructors and fields named.
  std::string rules(const std::vector<FunDef>& defs) {
    // The process id in the name keeps test processes that run side by side from writing into the
    // same folder.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("ovc_rules_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // The path ends in M without an extension; the file read back further down is M.ovb in that
    // folder.
    BEArg((folder.string() + "/M").c_str(), backEnd_);
    BESetMainOvdModuleN(kMain, backEnd_);
    BEDeclareModules(4, backEnd_);
    BEDeclareOviModule("M", "", count(defs), 0, 0, 0, backEnd_);
    std::vector<FunctionEntry> entries;
    for (int32_t i = 0; i < count(defs); ++i) {
      BEDeclareFunction(defs[static_cast<size_t>(i)].fun_symb.id_name.view(), defs[static_cast<size_t>(i)].fun_arity, i,
                        1, backEnd_);
      entries.push_back({i, 1, &defs[static_cast<size_t>(i)]});
    }
    // The place in this list is the constructor's index in the main module, so the rows below must
    // use 0 for Nil, 1 for Cons, 2 for C and 3 for D.
    const std::vector<std::string> constructors{"Nil", "Cons", "C", "D"};
    for (int32_t i = 0; i < count(constructors); ++i)
      BEDeclareConstructor(i, kMain, constructors[static_cast<size_t>(i)], backEnd_);
    BEDeclareField(0, kMain, "f", backEnd_);
    BEDeclareField(1, kMain, "g", backEnd_);
    // The first two arguments are the index and the module of a list constructor. The rows refer
    // to the same pairs, for instance 6 in module 1 for _|Cons and 13 in module 1 for _|Nil.
    BEPredefineListConstructorSymbol(2, 1, 26, 3, 0, backEnd_);
    BEPredefineListConstructorSymbol(5, 1, 26, 3, 1, backEnd_);
    BEPredefineListConstructorSymbol(6, 1, 26, 1, 0, backEnd_);
    BEPredefineListConstructorSymbol(13, 1, 27, 1, 0, backEnd_);
    std::vector<int32_t> order;
    OviModule module;
    for (int32_t i = 0; i < count(defs); ++i) order.push_back(i);
    // The module gets copies of the definitions, while the entries above point to the originals.
    // Both share the same variables in the heap, so the numbers given to the copies hold for the
    // rules converted from the originals.
    module.ovi_functions = defs;
    preprocess_for_back_end(alias, order, module, vars);
    BackEndState bes = state();
    const CGHandle list = convertRules(entries, kMain, alias, bes);
    BEDefineRules(list, bes.bes_backEnd);
    // A failure is recorded without leaving the function, so the folder is still removed.
    EXPECT_EQ(BEGenerateCode("M", bes.bes_backEnd), 1);
    std::ifstream in(folder / "M.ovb");
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove_all(folder);
    const std::string file = text.str();
    const size_t from = file.find("rules\n");
    const size_t to = file.find("imported objects\n");
    // If one of the two headings is missing, the whole file is returned, so the failed comparison
    // shows what was written.
    return from == std::string::npos || to == std::string::npos ? file : file.substr(from, to - from);
  }
  FunDef function(std::string_view name, std::vector<FreeVar> args, const Expression* rhs, int32_t line) {
    FunDef def = transformed_function(name, std::move(args), rhs);
    // Every argument and the result are given the type Int, whatever the body does with them. That
    // is why the expected type lines have nothing but Int.
    std::vector<AType> arg_types(def.fun_arity, test::TypeBuilder::multi(types.Int()));
    def.fun_type = types.symbol_type(std::move(arg_types), test::TypeBuilder::multi(types.Int()));
    // A negative line stands for no position at all, which is written as line -1.
    def.fun_pos = line < 0 ? Position(NoPos{}) : Position(LinePos{arena.name("M.ovi"), line});
    return def;
  }
  // The name of the base class is needed here, since the member function of this class hides the
  // one of the builder.
  SymbIdent fun(std::string_view name, int32_t index) { return BodyBuilder::function(name, index, kMain); }
  const Expression* conses(const Expression* h, const Expression* t) {
    return app(constructor("Cons", 1, kMain), {h, t});
  }
};

// The body is made by a function that is given the fixture, because its nodes and variables have
// to live in the arena and heaps of the running test.
struct WrittenRow {
  const char* name;
  std::function<FunDef(RulesWritten&)> make;
  const char* expected;
};

const std::vector<WrittenRow>& written_rows() {
  static const std::vector<WrittenRow> rows{
      {"variables and an application",
       [](RulesWritten& t) {
         const FreeVar x = t.var("x");
         const FreeVar y = t.var("y");
         // In the text a variable is its name, a # and its number. The arguments get 0 and 1 in
         // the order of the list, so the swapped use prints as y#1 before x#0.
         return t.function("f", {x, y}, t.app(t.fun("f", 0), {t.use(y), t.conses(t.use(x), t.app(t.constructor("Nil", 0)))}), 4);
       },
       "rules\n"
       "  f :: Int Int -> Int\n"
       "    line 4: f x#0 y#1\n"
       "      = f y#1 (Cons x#0 Nil)\n"},
      {"a switch with pushes and a default",
       [](RulesWritten& t) {
         const FreeVar l = t.var("l");
         const FreeVar h = t.var("h");
         const FreeVar r = t.var("r");
         // The pattern variables are numbered after the argument, so h is 1 and r is 2. With a
         // default present, the single alternative is scoped too.
         return t.function("f", {l},
                           t.algebraic_case(t.use(l), {t.alt(t.cons("Cons", 2, 1), {h, r}, t.use(h))}, t.integer(0)), 7);
       },
       "rules\n"
       "  f :: Int -> Int\n"
       "    line 7: f l#0\n"
       "      switch l#0\n"
       "        scoped case/2 Cons\n"
       "          push/2 Cons l#0 [h#1 r#2]\n"
       "          = h#1\n"
       "        scoped default\n"
       "          = 0\n"},
      {"a failing case of two alternatives",
       [](RulesWritten& t) {
         const FreeVar l = t.var("l");
         const FreeVar h = t.var("h");
         const FreeVar r = t.var("r");
         // There is no default in the body. The last scope comes from failing_case, and its text
         // is the identifier given here.
         return t.function("f", {l},
                           t.failing_case(t.use(l), {t.alt(t.cons("Nil", 0, 0), {}, t.integer(0)),
                                                     t.alt(t.cons("Cons", 2, 1), {h, r}, t.app(t.fun("f", 0), {t.use(r)}))},
                                          t.ident("case_l")),
                           2);
       },
       "rules\n"
       "  f :: Int -> Int\n"
       "    line 2: f l#0\n"
       "      switch l#0\n"
       "        scoped case Nil\n"
       "          = 0\n"
       "        scoped case/2 Cons\n"
       "          push/2 Cons l#0 [h#1 r#2]\n"
       "          = f r#2\n"
       "        scoped default\n"
       "          = fail case_l\n"},
      {"literal cases",
       [](RulesWritten& t) {
         const FreeVar n = t.var("n");
         // Without a default and without the failing flag, the switch ends after its alternatives.
         // The negative literal is written with its sign.
         return t.function(
             "g", {n}, t.int_case(t.use(n), {t.alt(BasicValue(BVInt{1}), t.integer(10)), t.alt(BasicValue(BVInt{-2}), t.integer(20))}),
             3);
       },
       "rules\n"
       "  g :: Int -> Int\n"
       "    line 3: g n#0\n"
       "      switch n#0\n"
       "        scoped case 1\n"
       "          = 10\n"
       "        scoped case -2\n"
       "          = 20\n"},
      {"guards with and without an else part",
       [](RulesWritten& t) {
         const FreeVar b = t.var("b");
         const FreeVar z = t.var("z");
         // The conditional in the else part is at a root as well, so it becomes a nested guard and
         // not an if node. Its own missing else part is written as a plain fail, and the binding
         // of z stays inside the then part that uses it.
         return t.function("h", {b},
                           t.conditional(t.use(b), t.let({}, {t.bind(z, t.integer(1))}, t.use(z)),
                                         t.conditional(t.boolean(false), t.integer(2), No)),
                           9);
       },
       "rules\n"
       "  h :: Int -> Int\n"
       "    line 9: h b#0\n"
       "      if b#0\n"
       "        then\n"
       "          let z#1 = 1\n"
       "          = z#1\n"
       "        else\n"
       "          if False\n"
       "            then\n"
       "              = 2\n"
       "            else\n"
       "              = fail\n"},
      {"lets with strict node ids and a dropped alias",
       [](RulesWritten& t) {
         const FreeVar x = t.var("x");
         const FreeVar s = t.var("s");
         const FreeVar a = t.var("a");
         const FreeVar l = t.var("l");
         // The alias a has neither a let line nor a number of its own, so l gets 2 right after s.
         // Where a is used, and in the strict line, x#0 is written.
         return t.function("k", {x},
                           t.let({t.bind(s, t.app(t.fun("k", 0), {t.use(x)})), t.bind(a, t.alias_of(t.use(x)))},
                                 {t.bind(l, t.use(a))}, t.app(t.fun("k", 0), {t.use(s), t.use(l)})),
                           5);
       },
       "rules\n"
       "  k :: Int -> Int\n"
       "    line 5: k x#0\n"
       "      let s#1 = k x#0\n"
       "      let l#2 = x#0\n"
       "      strict s#1 x#0\n"
       "      = k s#1 l#2\n"},
      {"selections, updates and tuples",
       [](RulesWritten& t) {
         const FreeVar r = t.var("r");
         const FreeVar a = t.var("a");
         Selection f = RecordSelection{Global<DefinedSymbol>{DefinedSymbol{t.ident("f"), 0, 0}, kMain}, 0};
         ArraySelection e;
         e.selector = Global<DefinedSymbol>{DefinedSymbol{t.ident("select"), 2, 0}, kMain};
         e.index = t.integer(1);
         const Expression* sel = t.expr(ExprSelection{SelectionKind::NormalSelector, t.use(r), {f}});
         const Expression* elem = t.expr(ExprSelection{SelectionKind::UniqueSelector, t.use(a), {Selection(e)}});
         const Expression* upd = t.expr(Update{t.use(r), {f}, t.integer(3)});
         const Expression* tup = t.expr(TupleSelect{DefinedSymbol{t.ident("_Tuple2"), 2, 8}, 0, t.use(a)});
         // The single unique element has path code 2, which gives array8. The selector is function
         // 0 of the main module, which is s itself here, so s also appears next to array8. In
         // tuple/2.0 the 2 is the arity and the 0 the position.
         return t.function("s", {r, a}, t.app(t.fun("s", 0), {sel, elem, upd, tup}), 6);
       },
       "rules\n"
       "  s :: Int Int -> Int\n"
       "    line 6: s r#0 a#1\n"
       "      = s (select/1 f r#0) ((array8 s) a#1 1) (update r#0 (select/1 f 3)) (tuple/2.0 a#1)\n"},
      {"matches on the strict and overloaded list constructors",
       [](RulesWritten& t) {
         const FreeVar l = t.var("l");
         // The deconstructor refers to function 0, which is the function m being defined. It ends
         // up inside the overloaded symbol, and its argument l becomes the matched node.
         const Expression* decons = t.app(t.fun("m", 0), {t.use(l)});
         const Expression* unboxed = t.expr(MatchExpr{t.cons("_#Cons", 2, 2, 1), decons});
         // This constructor has index 5 of module 1 and is matched against a plain variable, not a
         // deconstructor's application. The match disappears and the variable itself is written.
         const Expression* strict = t.expr(MatchExpr{t.cons("_#Cons!", 2, 5, 1), t.use(l)});
         const Expression* plain = t.expr(MatchExpr{t.cons("C", 1, 2), t.use(l)});
         return t.function("m", {l}, t.app(t.fun("m", 0), {unboxed, strict, plain}), 8);
       },
       "rules\n"
       "  m :: Int -> Int\n"
       "    line 8: m l#0\n"
       "      = m (match/2 (overloaded _#Cons m) l#0) l#0 (match/1 C l#0)\n"},
      {"applications with @",
       [](RulesWritten& t) {
         const FreeVar g = t.var("g");
         // Each argument adds one application around what is there so far, which gives (g 1) 2.
         return t.function("ap", {g}, t.expr(ExprApp{t.use(g), ExprArgs(t.arena, {t.integer(1), t.integer(2)})}), 1);
       },
       "rules\n"
       "  ap :: Int -> Int\n"
       "    line 1: ap g#0\n"
       "      = @ (@ g#0 1) 2\n"},
      {"a code block and a constructor left-hand side",
       [](RulesWritten& t) {
         const FreeVar x = t.var("x");
         const FreeVar y = t.var("y");
         const FreeVar p = t.var("p");
         const Expression* code = t.expr(ABCCodeExpr{{"pushI 1", "addI"}, true});
         // The pattern of x takes its place in the left-hand side, so x#0 is not written at all.
         // The variable p still has number 2, after both arguments.
         return t.function("c", {x, y}, t.algebraic_case(t.use(x), {t.alt(t.cons("D", 1, 3), {p}, code)}), 11);
       },
       "rules\n"
       "  c :: Int Int -> Int\n"
       "    line 11: c (D p#2) y#1\n"
       "      code inline\n"
       "        pushI 1\n"
       "        addI\n"},
      {"record, array and dictionary updates, dictionary selections and a conditional node",
       [](RulesWritten& t) {
         const FreeVar r = t.var("r");
         const FreeVar a = t.var("a");
         const FreeVar d = t.var("d");
         const Selection f = RecordSelection{Global<DefinedSymbol>{DefinedSymbol{t.ident("f"), 0, 0}, kMain}, 0};
         ArraySelection e;
         e.selector = Global<DefinedSymbol>{DefinedSymbol{t.ident("update"), 3, 0}, kMain};
         e.index = t.integer(1);
         DictionarySelection ds;
         ds.dictionary = t.bound(d);
         ds.selections = {f};
         ds.index = t.integer(7);
         const auto field_update = [&](int32_t index, std::string_view name, const Expression* value) {
           FieldUpdate u;
           u.bind_src = value;
           u.bind_dst = Global<FieldSymbol>{FieldSymbol{t.ident(name), t.ident(name), index}, kMain};
           return u;
         };
         FieldUpdate kept;
         kept.bind_src = t.expr(NoBind{});
         // Two of three fields change, with a kept one between them. The update lists the record
         // and then the two new values, each wrapped in the selection of its field.
         const Expression* record = t.expr(RecordUpdate{
             t.cons("R", 3), t.use(r),
             FieldUpdates(t.arena, {field_update(0, "f", t.integer(1)), kept, field_update(1, "g", t.integer(2))})});
         const Expression* array = t.expr(Update{t.use(a), {Selection(e)}, t.integer(3)});
         const Expression* lazy = t.expr(ExprSelection{SelectionKind::NormalSelector, t.use(r), {Selection(ds)}});
         const Expression* unique = t.expr(ExprSelection{SelectionKind::UniqueSelector, t.use(r), {Selection(ds)}});
         // An update through a dictionary becomes one more application: the selected function is
         // given the record, the index 7 and then the new value 4.
         const Expression* dictionary = t.expr(Update{t.use(r), {Selection(ds)}, t.integer(4)});
         // The conditional is an argument of u here, so it is written as an if node in line and
         // needs both of its branches.
         const Expression* node = t.conditional(t.use(d), t.integer(5), t.integer(6));
         return t.function("u", {r, a, d}, t.app(t.fun("u", 0), {record, array, lazy, unique, dictionary, node}), 12);
       },
       "rules\n"
       "  u :: Int Int Int -> Int\n"
       "    line 12: u r#0 a#1 d#2\n"
       "      = u (update r#0 (select/1 f 1) (select/1 g 2)) ((array3 u) a#1 1 3) (@ (@ (select/1 f d#2) r#0) 7)"
       " (_dictionary_select (select/1 f d#2) r#0 7) (@ (@ (@ (select/1 f d#2) r#0) 7) 4) (if d#2 5 6)\n"},
      {"an overloaded list switch whose deconstructor is a function",
       [](RulesWritten& t) {
         const FreeVar l = t.var("l");
         const FreeVar h = t.var("h");
         const FreeVar r = t.var("r");
         // The deconstructor is the function alone, so it is part of the constructor's symbol and
         // there is no decons part on the push line. Two alternatives make both of them scoped.
         return t.function(
             "o", {l},
             t.expr(t.case_of(t.use(l), OverloadedListPatterns{
                                            OverloadedListType(OverloadedList{}), t.app(t.fun("o", 0)),
                                            AlgebraicAlternatives(t.arena, {t.alt(t.cons("_|Cons", 2, 6, 1), {h, r}, t.use(h)),
                                                                            t.alt(t.cons("_|Nil", 0, 13, 1), {}, t.integer(0))})})),
             14);
       },
       "rules\n"
       "  o :: Int -> Int\n"
       "    line 14: o l#0\n"
       "      switch l#0\n"
       "        scoped case/2 (overloaded _|Cons o)\n"
       "          push/2 (overloaded _|Cons o) l#0 [h#1 r#2]\n"
       "          = h#1\n"
       "        scoped case _|Nil\n"
       "          = 0\n"},
      {"an overloaded list switch whose deconstructor is a node",
       [](RulesWritten& t) {
         const FreeVar l = t.var("l");
         const FreeVar d = t.var("d");
         const FreeVar h = t.var("h");
         const FreeVar r = t.var("r");
         // The deconstructor has the argument d and is therefore written after the push as a node.
         // With one alternative and no default the case is not scoped.
         return t.function(
             "o", {l, d},
             t.expr(t.case_of(t.use(l), OverloadedListPatterns{
                                            OverloadedListType(OverloadedList{}), t.app(t.fun("o", 0), {t.use(d)}),
                                            AlgebraicAlternatives(t.arena, {t.alt(t.cons("_|Cons", 2, 6, 1), {h, r}, t.use(r))})})),
             15);
       },
       "rules\n"
       "  o :: Int Int -> Int\n"
       "    line 15: o l#0 d#1\n"
       "      switch l#0\n"
       "        case/2 _|Cons\n"
       "          push/2 _|Cons l#0 [h#2 r#3] decons (o d#1)\n"
       "          = r#3\n"},
      {"a code block with inputs and outputs",
       [](RulesWritten& t) {
         const FreeVar a = t.var("a");
         const FreeVar r = t.var("r");
         AnyCodeExprFields fields;
         fields.inputs = {Bind<std::string, BoundVar>{"A", t.bound(a)}};
         fields.outputs = {Bind<std::string, FreeVar>{"B", r}};
         fields.lines = {"mov"};
         // The output r is numbered after the argument a and is defined by the block alone, so it
         // appears in the out list and has no let line.
         return t.function("any", {a}, t.expr(AnyCodeExpr(t.arena, std::move(fields))), 16);
       },
       "rules\n"
       "  any :: Int -> Int\n"
       "    line 16: any a#0\n"
       "      code in A=a#0 out B=r#1\n"
       "        mov\n"},
      {"a constant applicative form without a line",
       [](RulesWritten& t) {
         // The line -1 asks function for no position. The kind set below is what adds the word caf
         // to the type line.
         FunDef def = t.function("start", {}, t.integer(42), -1);
         def.fun_kind = FK_Caf{};
         return def;
       },
       "rules\n"
       "  start caf :: Int\n"
       "    line -1: start\n"
       "      = 42\n"},
  };
  return rows;
}

TEST_F(RulesWritten, EachBodyShapeIsWrittenAsDocumented) {
  for (const WrittenRow& row : written_rows()) {
    // The test framework has run SetUp once already. It is run again for each row so that BEInit
    // gives a new state, without the functions and constructors declared for the row before.
    SetUp();
    const std::vector<FunDef> defs{row.make(*this)};
    EXPECT_EQ(rules(defs), row.expected) << row.name;
  }
}

}  // namespace
}  // namespace ovc
