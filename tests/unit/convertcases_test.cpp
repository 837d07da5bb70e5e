// Case conversion: the passes of one body over modules that the front end
// has brought up to case conversion, the whole module's conversion with its
// imported symbols, and the stops on constructed input.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "backend/backend_type_expansion.h"
#include "body_builders.h"
#include "core/deepstack.h"
#include "frontend_fixture.h"
#include "transform/convertcases.h"
#include "transform/convertcases_private.h"
#include "transform/transform_copy_out.h"

namespace ovc {
namespace {

std::string kind_text(const CaseKind& k) {
  if (std::holds_alternative<CaseKindGuard>(k)) return "guard";
  if (std::holds_alternative<CaseKindLeave>(k)) return "leave";
  if (std::holds_alternative<CaseKindTransform>(k)) return "transform";
  return "unknown";
}

// What the expression heap records of every case of a body, in the order
// of a walk that visits a case before its scrutinee, alternatives and
// default: "kind", then " next=<case>.<alternative>" and " splits=<positions>"
// when there are some. Cases are numbered in the order the walk meets them.
class CaseRecords {
 public:
  CaseRecords(const ExpressionHeap& heap, const ConvertLists& lists) : heap_(heap), lists_(lists) {}

  std::string of(const Expression* e) {
    walk(e);
    std::string out;
    for (const std::string& r : records_) out += (out.empty() ? "" : " | ") + r;
    return out;
  }

 private:
  int number(ExprInfoPtr p) {
    for (size_t i = 0; i < cells_.size(); ++i)
      if (cells_[i] == p) return static_cast<int>(i);
    cells_.push_back(p);
    records_.emplace_back();
    return static_cast<int>(cells_.size() - 1);
  }
  void walk(const Expression* e) {
    if (e == nullptr) return;
    if (const auto* l = std::get_if<Let>(e)) {
      for (const LetBind& b : l->let_strict_binds) walk(b.lb_src);
      for (const LetBind& b : l->let_lazy_binds) walk(b.lb_src);
      walk(l->let_expr);
    } else if (const auto* a = std::get_if<App>(e)) {
      for (const Expression* x : a->app_args) walk(x);
    } else if (const Case* k = get_boxed_if<CaseExpr>(e)) {
      const int n = number(k->case_info_ptr);
      std::string r = "?";
      if (const auto* s = std::get_if<EI_CaseTypeAndSplits>(&heap_.readPtr(k->case_info_ptr))) {
        const SplitsInCase& splits = splits_of(*s, lists_);
        r = kind_text(splits.sic_case_kind);
        if (splits.sic_next_alternative) {
          const NextAlt& na = *splits.sic_next_alternative;
          r += " next=" + std::to_string(number(na.na_case_info_ptr)) + "." + std::to_string(na.na_alternative);
        }
        if (!splits.sic_splits.empty()) {
          r += " splits=";
          for (const SplitCase& sc : splits.sic_splits) r += std::to_string(sc.sc_position);
        }
      }
      records_[static_cast<size_t>(n)] = r;
      walk(k->case_expr);
      if (const auto* ap = std::get_if<AlgebraicPatterns>(&k->case_guards))
        for (const AlgebraicPattern& p : ap->patterns) walk(p.ap_expr);
      if (const auto* bp = std::get_if<BasicPatterns>(&k->case_guards))
        for (const BasicPattern& p : bp->patterns) walk(p.bp_expr);
      if (k->case_default) walk(*k->case_default);
    }
  }

  const ExpressionHeap& heap_;
  const ConvertLists& lists_;
  std::vector<ExprInfoPtr> cells_;
  std::vector<std::string> records_;
};

class CaseConversion : public test::FrontEndTest {
 protected:
  // The module M up to case conversion.
  FrontEndResult& prepare(const std::string& text) {
    write("M.ovi", "module M\nimport StdBool, StdMisc\n" + text + "Start = 0\n");
    result_ = run("M", FrontEndPhaseConvertModules);
    EXPECT_TRUE(result_.tree) << errors_.contents();
    return result_;
  }
  std::vector<CommonDefs> common_defs() {
    std::vector<CommonDefs> defs;
    for (const OvdModule& m : result_.tree->fe_ovd_modules) defs.push_back(m.ovd_common);
    return defs;
  }
  int32_t function(const std::string& name) {
    const std::vector<FunDef>& fs = result_.tree->fe_ovi_module.ovi_functions;
    for (size_t i = 0; i < fs.size(); ++i)
      if (fs[i].fun_symb.id_name == name) return static_cast<int32_t>(i);
    ADD_FAILURE() << "no function " << name;
    return 0;
  }
  Heaps& heaps() { return cache_->oc_heaps; }

  // The code-sharing elimination of one function: its body and the records
  // of its cases.
  std::pair<std::string, std::string> eliminated(const std::string& name) {
    const std::vector<CommonDefs> defs = common_defs();
    const FunDef& fd = result_.tree->fe_ovi_module.ovi_functions[static_cast<size_t>(function(name))];
    ConvertLists lists;
    ConvertState cs{{},    FunctionHeap(), heaps().hp_var_heap, heaps().hp_expression_heap, 0, &result_.module_arena,
                    result_.module_arena, result_.module_arena, lists};
    const CheckImportedInfo check{result_.tree->fe_ovd_modules, defs, result_.main_module_index};
    std::vector<SymbKind> imports;
    const TransformedBody b = eliminate_code_sharing_in_function(check, fd.fun_body, imports, cs);
    test::BodyPrinter printer(&heaps().hp_var_heap);
    return {printer.body(FunctionBody(b)), CaseRecords(heaps().hp_expression_heap, lists).of(b.tb_rhs)};
  }

  // The whole module's conversion: the names of the imported functions and
  // of the constructors it added to the expansion's list, newest first.
  // The bodies read lie in bodies when it is given, an arena that goes once
  // they are converted.
  std::pair<std::string, std::string> imports(const Arena* bodies = nullptr, bool cells_die_with_function = false) {
    std::vector<CommonDefs> defs = common_defs();
    FrontEndSyntaxTree& tree = *result_.tree;
    ExpandTypeState expansion = initial_expand_type_state(defs, heaps());
    ConvertCasesContext context{tree.fe_groups,         tree.fe_ovd_modules,         defs,
                                tree.fe_ovi_module.ovi_functions, expansion, heaps().hp_var_heap,
                                heaps().hp_expression_heap, result_.main_module_index, result_.module_arena};
    context.bodies = bodies;
    context.cells_die_with_function = cells_die_with_function;
    const size_t constructors_before = expansion.ets_used_constructors.size();
    const std::vector<Global<int32_t>> functions = convert_function_cases(context);
    std::string fs;
    for (const Global<int32_t>& g : functions)
      fs += (fs.empty() ? "" : " ") +
            tree.fe_ovd_modules.at(static_cast<size_t>(g.glob_module)).ovd_functions.at(static_cast<size_t>(g.glob_object)).ft_symb.id_name.str();
    std::string cs;
    for (size_t i = expansion.ets_used_constructors.size(); i-- > constructors_before;) {
      const Global<int32_t>& g = expansion.ets_used_constructors[i];
      cs += (cs.empty() ? "" : " ") +
            defs.at(static_cast<size_t>(g.glob_module)).com_cons_defs.at(static_cast<size_t>(g.glob_object)).cons_symb.id_name.str();
    }
    return {fs, cs};
  }

  FrontEndResult result_;
};

struct EliminationCase {
  const char* name;
  const char* module;
  const char* function;
  const char* body;
  const char* cases;
};

// The bodies after counting, distribution, placing and guard splitting.
const EliminationCase kEliminationCases[] = {
    // A binding used once is substituted, an unused one dropped.
    {"UsedOnceSubstituted", "g :: Int -> Int\ng x = x\nf :: Int -> Int\nf x = g y\nwhere\n  y = g x\n", "f",
     "x#1 = g (g x#1)", ""},
    {"UnusedDropped", "g :: Int -> Int\ng x = x\nf :: Int -> Int\nf x = x\nwhere\n  y = g x\n", "f", "x#1 = x#1", ""},
    // Used twice in one alternative only: bound in that alternative.
    {"MovedIntoTheAlternativeThatUsesIt",
     "g :: Int Int -> Int\ng x y = x\nf :: [Int] Int -> Int\nf [] x = 0\nf [a:as] x = g y y\nwhere\n  y = g x x\n",
     "f", "_x#1 x#2 = case _x#1 of {_Nil -> 0; _Cons a#3 as#4 -> let y#5 = g x#2 x#2 in g y#5 y#5}", "leave"},
    // Used once in each of two alternatives: each gets its own copy.
    {"UsedOnceInEachAlternative",
     "g :: Int Int -> Int\ng x y = x\nf :: [Int] Int -> Int\nf l x = case l of [] -> y; [a:_] -> g a y\nwhere\n  y = g x x\n",
     "f", "l#1 x#2 = case! l#1 of {_Nil -> g x#2 x#2; _Cons a#3 _x#4 -> g a#3 (g x#2 x#2)}", "transform"},
    // A binding used inside and outside the case stays at the root.
    {"UsedInAndOutsideTheCase",
     "g :: Int Int -> Int\ng x y = x\nf :: [Int] Int -> Int\nf l x = g y (case l of [] -> y; _ -> 0)\nwhere\n  y = g x x\n",
     "f", "l#1 x#2 = let y#3 = g x#2 x#2 in g y#3 (case! l#1 of {_Nil -> y#3; _ -> 0})", "transform"},
    // Kinds: an if-then-else is a guard; an explicit case that is not an
    // if-then-else is lifted, and so is an if-then-else whose else part is
    // such a case.
    {"AnIfThenElseIsAGuard", "f :: Bool Int -> Int\nf b x = if b x 0\n", "f",
     "b#1 x#2 = case! b#1 of {True -> x#2; _ -> 0}", "guard"},
    {"KindsOfCases",
     "f :: Bool [Int] -> Int\nf b l = if b 1 (case l of [] -> 2; [x:_] -> x)\n", "f",
     "b#1 l#2 = case! b#1 of {True -> 1; _ -> case! l#2 of {_Nil -> 2; _Cons x#3 _x#4 -> x#3}}", "transform | transform"},
    // Cases inside alternatives, each alternative with bindings of its own:
    // the counts of the inner case are made while the outer case's
    // alternatives are counted, and every binding still goes to the
    // alternative that uses it.
    {"NestedCasesEachWithTheirOwnBindings",
     "g :: Int Int -> Int\ng x y = x\nf :: [Int] [Int] Int -> Int\nf l m x = case l of\n    [] -> case m of\n"
     "              [] -> y\n              [b:_] -> g z (g b z)\n    [a:_] -> g w (g a w)\nwhere\n"
     "    y = g x x\n    z = g x 0\n    w = g x 1\n",
     "f",
     "l#1 m#2 x#3 = case! l#1 of {_Nil -> case! m#2 of {_Nil -> g x#3 x#3; _Cons b#4 _x#5 -> let z#6 = g x#3 0 in "
     "g z#6 (g b#4 z#6)}; _Cons a#7 _x#8 -> let w#9 = g x#3 1 in g w#9 (g a#7 w#9)}",
     "transform | transform"},
    // A guard that can fail inside a kept case records nothing: the back
    // end's alternatives fall through to the next one.
    {"AGuardInAKeptCase",
     "f :: [Int] Bool -> Int\nf [a:_] b\n  | b = a\nf _ _ = 0\n", "f",
     "_x#1 b#2 = case _x#1 of {_Cons a#3 _x#4 -> case b#2 of {True -> a#3}; _ -> 0}", "leave | guard"},
};

class Elimination : public CaseConversion, public ::testing::WithParamInterface<EliminationCase> {};

TEST_P(Elimination, OfOneBody) {
  const EliminationCase& c = GetParam();
  prepare(c.module);
  ASSERT_TRUE(result_.tree);
  const auto [body, cases] = eliminated(c.function);
  EXPECT_EQ(body, c.body);
  EXPECT_EQ(cases, c.cases);
}

INSTANTIATE_TEST_SUITE_P(CaseConversion, Elimination, ::testing::ValuesIn(kEliminationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The imported functions in the order collected; the constructors newest
// first, as they stand in front of the expansion's list.
TEST_F(CaseConversion, TheImportsOfAModuleThatUsesOrAndAbort) {
  prepare("f :: Bool Bool -> Bool\nf a b = a || b\ng :: Int -> Int\ng x = abort \"no\"\n");
  ASSERT_TRUE(result_.tree);
  const auto [functions, constructors] = imports();
  // "||" was expanded into a conditional before; abort is applied.
  EXPECT_EQ(functions, "abort");
  EXPECT_EQ(constructors, "");
}

// Imported symbols used many times over, by several functions and in
// several orders, are each collected once, where first met.
struct ImportsCase {
  const char* name;
  const char* module;
  const char* functions;
  const char* constructors;
};

const ImportsCase kImportsCases[] = {
    {"EachFunctionOnce",
     "f :: Int -> Int\nf x = undef\ng :: Int -> Int\ng x = abort \"g\"\nh :: Int -> Int\nh x = undef\n",
     "undef abort", ""},
    {"AgainInLaterFunctionsAndAlternatives",
     "f :: [Int] -> Int\nf [] = abort \"f\"\nf [x:_] = undef\n"
     "g :: [Int] -> Int\ng [_:_] = abort \"g\"\ng [] = abort \"h\"\n"
     "h :: [Int] -> Int\nh [] = undef\nh _ = undef\n",
     "abort undef", "_Nil _Cons"},
    {"UsedWithinOneBodyOnly", "f :: Int -> Int\nf x = abort (abort (abort \"x\"))\n", "abort", ""},
};

class Imports : public CaseConversion, public ::testing::WithParamInterface<ImportsCase> {};

TEST_P(Imports, AreCollectedOnceEachInTheOrderFirstMet) {
  const ImportsCase& c = GetParam();
  prepare(c.module);
  ASSERT_TRUE(result_.tree);
  const auto [functions, constructors] = imports();
  EXPECT_EQ(functions, c.functions);
  EXPECT_EQ(constructors, c.constructors);
}

INSTANTIATE_TEST_SUITE_P(CaseConversion, Imports, ::testing::ValuesIn(kImportsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every module of the library, compiled on its own, passes case conversion.
TEST_F(CaseConversion, EveryLibraryModuleIsConverted) {
  for (const auto& entry : std::filesystem::directory_iterator(OVC_LIB_DIR)) {
    if (entry.path().extension() != ".ovi") continue;
    const std::string name = entry.path().stem().string();
    FrontEndResult r = run(name, FrontEndPhaseAll);
    EXPECT_TRUE(r.tree) << name << ": " << errors_.contents();
  }
}

// ---------------------------------------------------------------------------
// Constructed input

struct Constructed : test::BodyBuilder {
  std::vector<OvdModule> ovd_modules;
  std::vector<CommonDefs> commons;
  CheckImportedInfo check{ovd_modules, commons, kMainModule};
  ConvertLists lists;
  ConvertState cs{{}, FunctionHeap(), vars, exprs, 0, &arena, arena, arena, lists};

  TransformedBody eliminate(const Expression* rhs) {
    std::vector<SymbKind> imports;
    return eliminate_code_sharing_in_function(check, FunctionBody(TransformedBody{{}, rhs}), imports, cs);
  }
};

TEST(CaseConversionStops, ACaseWhoseCellWasNeverTypedIsARuleMismatch) {
  Constructed c;
  const FreeVar x = c.var("x");
  const Expression* body = c.int_case(c.use(x), {c.alt(BasicValue(BVInt{1}), c.integer(2))});
  EXPECT_EXIT(c.eliminate(body), ::testing::ExitedWithCode(255),
              "^Run time error, rule 'weightedRefCountOfCase' in module 'convertcases' does not match\n$");
}

TEST(CaseConversionStops, ANextAlternativeOfACaseWithoutSplitsIsASelectorMismatch) {
  Constructed c;
  const ExprInfoPtr p = c.exprs.newPtr(ExprInfo(EI_Empty{}));
  EXPECT_EXIT(next_alternative_default(NextAlt{p, 1}, c.exprs, c.lists), ::testing::ExitedWithCode(255),
              "^Run time error, rule '_match5' in module 'convertcases' does not match\n$");
}

TEST(CaseConversionStops, DistributingACaseThatWasNotCountedIsASelectorMismatch) {
  Constructed c;
  const FreeVar x = c.var("x");
  const Expression* body = c.int_case(c.use(x), {c.alt(BasicValue(BVInt{1}), c.integer(2))});
  DistributeState ds{{}, c.vars, c.exprs, c.arena, c.lists};
  EXPECT_EXIT(distributeLets(DistributeInfo{1, 0}, body, ds), ::testing::ExitedWithCode(255),
              "^Run time error, selector does not match\n$");
}

// ---------------------------------------------------------------------------
// Guard splitting on constructed cases

struct Splitting : Constructed {
  const FreeVar x = var("x");

  ExprInfoPtr cell(CaseKind kind) {
    return exprs.newPtr(
        ExprInfo(EI_CaseTypeAndSplits{Shared<CaseType>(CaseType{}), new_case_splits(lists, SplitsInCase{No, {}, std::move(kind)})}));
  }
  // A case on x over the literals 0.. n-1 with the given right-hand sides.
  const Expression* int_case_in(ExprInfoPtr info, std::vector<const Expression*> rhss, bool is_explicit = false,
                                Optional<const Expression*> fallback = No) {
    std::vector<BasicPattern> alts;
    for (size_t i = 0; i < rhss.size(); ++i) alts.push_back(alt(BasicValue(BVInt{static_cast<int32_t>(i)}), rhss[i]));
    Case k = case_of(use(x), BasicPatterns{BT_Int{}, BasicAlternatives(arena, alts)}, fallback);
    k.case_info_ptr = info;
    k.case_from_dynamic = is_explicit;
    return expr(std::move(k));
  }
  std::string record(ExprInfoPtr p, ExprInfoPtr enclosing) {
    const SplitsInCase& s = splits_of(std::get<EI_CaseTypeAndSplits>(exprs.readPtr(p)), lists);
    std::string out;
    if (s.sic_next_alternative)
      out += std::string(s.sic_next_alternative->na_case_info_ptr == enclosing ? "A" : "?") + "." +
             std::to_string(s.sic_next_alternative->na_alternative);
    out += "[";
    for (const SplitCase& sc : s.sic_splits) out += std::to_string(sc.sc_position);
    return out + "]";
  }
};

struct SplitCaseTable {
  const char* name;
  int inner_alternative;  // where the inner case stands among A's three
  bool inner_explicit;
  bool outer_default;
  const char* outer;  // A's record afterwards
  const char* inner;  // B's record afterwards
};

const SplitCaseTable kSplitCases[] = {
    // A failing lifted case continues with the next alternative.
    {"FirstAlternative", 0, false, false, "[1]", "A.1[]"},
    {"SecondAlternative", 1, false, false, "[2]", "A.2[]"},
    // The last alternative of a case without a default continues where
    // the case does: at the root, nowhere.
    {"LastAlternative", 2, false, false, "[]", "[]"},
    // With a default, the last alternative continues with the default.
    {"LastAlternativeWithADefault", 2, false, true, "[3]", "A.3[]"},
    // An explicit case whose alternatives cannot fail never fails.
    {"AnExplicitInnerCase", 0, true, false, "[]", "[]"},
};

class GuardSplits : public ::testing::TestWithParam<SplitCaseTable> {};

TEST_P(GuardSplits, OfAnInnerCaseWithoutADefault) {
  const SplitCaseTable& t = GetParam();
  Splitting c;
  const ExprInfoPtr a = c.cell(CaseKind(CaseKindLeave{}));
  const ExprInfoPtr b = c.cell(CaseKind(CaseKindTransform{}));
  const Expression* inner = c.int_case_in(b, {c.integer(7)}, t.inner_explicit);
  std::vector<const Expression*> rhss{c.integer(1), c.integer(2), c.integer(3)};
  rhss[static_cast<size_t>(t.inner_alternative)] = inner;
  const Expression* outer = c.int_case_in(a, rhss, false, t.outer_default ? Optional<const Expression*>(c.integer(0)) : No);
  SplitState ss{c.exprs, c.vars, c.lists};
  EXPECT_FALSE(split_guards(SplitInfo{No, false}, outer, ss));
  EXPECT_EQ(c.record(a, a), t.outer);
  EXPECT_EQ(c.record(b, a), t.inner);
}

INSTANTIATE_TEST_SUITE_P(CaseConversion, GuardSplits, ::testing::ValuesIn(kSplitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A case whose last alternative holds a failing case registers the same
// position again, in front of the inner one's entry.
TEST(GuardSplitsOfNestedCases, AFallingThroughCaseRegistersAfterItsInnerCase) {
  Splitting c;
  const ExprInfoPtr a = c.cell(CaseKind(CaseKindLeave{}));
  const ExprInfoPtr b = c.cell(CaseKind(CaseKindLeave{}));
  const ExprInfoPtr k = c.cell(CaseKind(CaseKindTransform{}));
  const Expression* innermost = c.int_case_in(k, {c.integer(7)});
  const Expression* middle = c.int_case_in(b, {c.integer(5), innermost});
  const Expression* outer = c.int_case_in(a, {middle, c.integer(2)});
  SplitState ss{c.exprs, c.vars, c.lists};
  split_guards(SplitInfo{No, false}, outer, ss);
  EXPECT_EQ(c.record(a, a), "[11]");
  EXPECT_EQ(c.record(b, a), "A.1[]");
  EXPECT_EQ(c.record(k, a), "A.1[]");
}

// ---------------------------------------------------------------------------
// Cutting cases and ordering splits

TEST(CaseConversionSplits, AreOrderedByDescendingPositionKeepingTheLastOfEqualOnes) {
  Constructed c;
  const Expression* e1 = c.integer(1);
  const Expression* e2 = c.integer(2);
  const std::vector<SplitCase> sorted =
      sorted_splits({SplitCase{2, e1}, SplitCase{5, No}, SplitCase{2, e2}, SplitCase{7, No}});
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0].sc_position, 7);
  EXPECT_EQ(sorted[1].sc_position, 5);
  EXPECT_EQ(sorted[2].sc_position, 2);
  EXPECT_EQ(*sorted[2].sc_expression, e2);
  EXPECT_TRUE(sorted_splits({}).empty());
}

TEST(CaseConversionSplits, ANextAlternativeTakesTheFirstMadeEntryOfItsPosition) {
  Constructed c;
  const Expression* e1 = c.integer(1);
  const Expression* e2 = c.integer(2);
  const ExprInfoPtr p = c.exprs.newPtr(ExprInfo(EI_CaseTypeAndSplits{
      Shared<CaseType>(CaseType{}),
      new_case_splits(c.lists, SplitsInCase{No, {SplitCase{2, No}, SplitCase{2, e1}, SplitCase{2, e2}},
                                            CaseKind(CaseKindLeave{})})}));
  EXPECT_EQ(next_alternative_default(NextAlt{p, 2}, c.exprs, c.lists), e1);
}

TEST(CaseConversionSplits, CuttingACaseKeepsItsDefaultWithTheRest) {
  Constructed c;
  const FreeVar x = c.var("x");
  const Case k = c.case_of(c.use(x),
                           BasicPatterns{BT_Int{}, BasicAlternatives(c.arena, {c.alt(BasicValue(BVInt{1}), c.integer(1)),
                                                                              c.alt(BasicValue(BVInt{2}), c.integer(2))})},
                           c.integer(0));
  test::BodyPrinter printer;
  for (int32_t n : {0, 1, 2, 3}) {
    const auto [front, rest] = split_case_alternatives(n, k, c.arena);
    EXPECT_FALSE(front.case_default) << n;
    EXPECT_TRUE(rest.case_default) << n;
    const auto [front_type, rest_type] =
        split_case_type(n, CaseType{AType{}, AType{}, {{}, {}}});
    EXPECT_EQ(front_type.ct_cons_types.size(), std::get<BasicPatterns>(front.case_guards).patterns.size()) << n;
    EXPECT_EQ(rest_type.ct_cons_types.size(), std::get<BasicPatterns>(rest.case_guards).patterns.size()) << n;
  }
  const auto [front, rest] = split_case_alternatives(1, k, c.arena);
  EXPECT_EQ(printer.expr(c.expr(Case(front))), "case x#1 of {1 -> 1}");
  EXPECT_EQ(printer.expr(c.expr(Case(rest))), "case x#1 of {2 -> 2; _ -> 0}");
}

TEST(CaseConversionSplits, AnInstalledDefaultMayNotReplaceOneThatIsThere) {
  Constructed c;
  const FreeVar x = c.var("x");
  const Expression* call = c.integer(9);
  const ExprInfoPtr enclosing = c.exprs.newPtr(ExprInfo(EI_CaseTypeAndSplits{
      Shared<CaseType>(CaseType{}),
      new_case_splits(c.lists, SplitsInCase{No, {SplitCase{1, call}}, CaseKind(CaseKindLeave{})})}));
  Case k = c.case_of(c.use(x), BasicPatterns{BT_Int{}, BasicAlternatives(c.arena, {c.alt(BasicValue(BVInt{1}), c.integer(1))})});
  const Case with = add_default_to_case(NextAlt{enclosing, 1}, k, c.exprs, c.lists);
  ASSERT_TRUE(with.case_default);
  EXPECT_EQ(*with.case_default, call);
  EXPECT_EQ(*add_default_to_case(No, with, c.exprs, c.lists).case_default, *with.case_default);
  EXPECT_EXIT(add_default_to_case(NextAlt{enclosing, 1}, with, c.exprs, c.lists), ::testing::ExitedWithCode(255),
              "^trying to overwrite default of [0-9]+ $");
}

// ---------------------------------------------------------------------------
// Root conversion

// What a whole module's conversion makes: every function's body, the
// generated ones after the module's own, and the groups.
class WholeConversion : public CaseConversion {
 protected:
  std::string converted(const std::string& text, bool cells_die_with_function = false) {
    prepare(text);
    if (!result_.tree) return "";
    imports(nullptr, cells_die_with_function);
    const std::vector<FunDef>& fs = result_.tree->fe_ovi_module.ovi_functions;
    test::BodyPrinter printer(&heaps().hp_var_heap);
    std::string out;
    for (size_t i = first_; i < fs.size(); ++i) {
      if (fs[i].fun_symb.id_name == "Start") continue;
      out += fs[i].fun_symb.id_name.str() + " " + printer.body(fs[i].fun_body) + "\n";
    }
    return out;
  }
  // The members of the group that holds the function, in order.
  std::string group_of(const std::string& name) {
    const int32_t f = function(name);
    for (const Group& g : result_.tree->fe_groups) {
      bool in = false;
      for (int32_t m : g.gr_members) in = in || m == f;
      if (!in) continue;
      std::string out;
      for (int32_t m : g.gr_members)
        out += (out.empty() ? "" : " ") +
               result_.tree->fe_ovi_module.ovi_functions[static_cast<size_t>(m)].fun_symb.id_name.str();
      return out;
    }
    return "";
  }
  size_t first_ = 0;
};

// Every cell of a variable of the module's bodies, binders and uses alike.
// A kind of node the fixtures below do not use is a failure, so that no
// variable goes unseen.
void collect_variable_cells(const Expression* e, std::vector<VarInfoPtr>& cells) {
  auto binder = [&](const FreeVar& v) { cells.push_back(v.fv_info_ptr); };
  auto alternatives = [&](const Case& k) {
    std::visit(
        [&](const auto& guards) {
          if constexpr (requires { guards.decons; }) collect_variable_cells(guards.decons, cells);
          if constexpr (requires { guards.patterns; }) {
            for (const auto& a : guards.patterns) {
              if constexpr (requires { a.ap_vars; })
                for (const FreeVar& v : a.ap_vars) binder(v);
              if constexpr (requires { a.ap_expr; }) collect_variable_cells(a.ap_expr, cells);
              if constexpr (requires { a.bp_expr; }) collect_variable_cells(a.bp_expr, cells);
              if constexpr (requires { a.dp_rhs; }) ADD_FAILURE() << "a dynamic alternative";
            }
          }
        },
        k.case_guards);
  };
  std::visit(overloaded{
                 [&](const Var& v) { cells.push_back(v.var_info_ptr); },
                 [&](const App& a) {
                   for (const Expression* x : a.app_args) collect_variable_cells(x, cells);
                 },
                 [&](const ExprApp& a) {
                   collect_variable_cells(a.fun, cells);
                   for (const Expression* x : a.args) collect_variable_cells(x, cells);
                 },
                 [&](const Let& l) {
                   for (const auto* binds : {&l.let_strict_binds, &l.let_lazy_binds}) {
                     for (const LetBind& b : *binds) {
                       binder(b.lb_dst);
                       collect_variable_cells(b.lb_src, cells);
                     }
                   }
                   collect_variable_cells(l.let_expr, cells);
                 },
                 [&](const CaseExpr& c) {
                   const Case& k = *c;
                   collect_variable_cells(k.case_expr, cells);
                   if (k.case_default) collect_variable_cells(*k.case_default, cells);
                   alternatives(k);
                 },
                 [&](const BasicExpr&) {},
                 [&](const FailExpr&) {},
                 [&](const auto&) { ADD_FAILURE() << "a kind of node the fixture does not use"; },
             },
             static_cast<const ExpressionBase&>(*e));
}

// Note [The poisoned cells of a converted body]
// Fusion's copies of a producer write its variables' cells after the last
// count of its body, and that count is not made again (see Note [A body
// counted since it last changed] in transform/partition.cpp): case
// conversion must not act on what a cell of a body's variable holds
// before the conversion writes it, but for the states only it makes. So
// the module is converted once as it is and once with every such cell
// holding one of the marks fusion leaves; the converted bodies must be the
// same. (A cell holding a state of the conversion's own, a case
// variable's, does change them.)
struct Poison {
  const char* name;
  VarInfo (*mark)(VarHeap& heap);
};

const Poison kPoisons[] = {
    {"ALocalMark", [](VarHeap&) { return VarInfo(VI_LocalVar{}); }},
    {"AnEmptyCell", [](VarHeap&) { return VarInfo(VI_Empty{}); }},
    {"AUsedMark", [](VarHeap&) { return VarInfo(VI_UsedVar{Ident()}); }},
    {"AVariable", [](VarHeap& heap) { return VarInfo(VI_Variable{Ident(), heap.newPtr(VarInfo(VI_Empty{}))}); }},
};

const char* const kPoisonedModule =
    "g :: Int -> Int\ng x = x\n"
    "f :: [Int] Int -> Int\nf l y = g (case l of [] -> y; [a:_] -> a)\n"
    "h :: [Int] Bool -> Int\nh [a:_] b\n  | b = a\nh _ _ = 0\n"
    "k :: [Int] Int -> Int\nk l a = let c = g a; d = g c in case l of [] -> c; [x:_] -> g d\n"
    "m :: [Int] [Int] Int -> Int\n"
    "m l r y = g (case l of [] -> y; [a:_] -> g (case r of [] -> a; [b:_] -> g (case l of [] -> b; _ -> y)))\n";

class PoisonedConversion : public WholeConversion, public ::testing::WithParamInterface<Poison> {
 protected:
  // The module read as N this time, in the same cache as M.
  std::string converted_poisoned(const std::string& text, const Poison& poison) {
    write("N.ovi", "module N\nimport StdBool, StdMisc\n" + text + "Start = 0\n");
    result_ = run("N", FrontEndPhaseConvertModules);
    EXPECT_TRUE(result_.tree) << errors_.contents();
    if (!result_.tree) return "";
    std::vector<VarInfoPtr> cells;
    for (const FunDef& fd : result_.tree->fe_ovi_module.ovi_functions) {
      const auto* body = std::get_if<TransformedBody>(&fd.fun_body);
      if (body == nullptr) continue;
      for (const FreeVar& a : body->tb_args) cells.push_back(a.fv_info_ptr);
      collect_variable_cells(body->tb_rhs, cells);
    }
    EXPECT_FALSE(cells.empty());
    for (VarInfoPtr c : cells) heaps().hp_var_heap.writePtr(c, poison.mark(heaps().hp_var_heap));
    imports();
    const std::vector<FunDef>& fs = result_.tree->fe_ovi_module.ovi_functions;
    test::BodyPrinter printer(&heaps().hp_var_heap);
    std::string out;
    for (const FunDef& fd : fs) {
      if (fd.fun_symb.id_name == "Start") continue;
      out += fd.fun_symb.id_name.str() + " " + printer.body(fd.fun_body) + "\n";
    }
    return out;
  }
};

// See Note [The poisoned cells of a converted body].
TEST_P(PoisonedConversion, ActsOnNoMarkFusionLeavesInTheCellsOfABodysVariables) {
  const std::string plain = converted(kPoisonedModule);
  EXPECT_NE(plain.find("_c;"), std::string::npos) << "no case was lifted:\n" << plain;
  EXPECT_EQ(converted_poisoned(kPoisonedModule, GetParam()), plain);
}

INSTANTIATE_TEST_SUITE_P(CaseConversion, PoisonedConversion, ::testing::ValuesIn(kPoisons),
                         [](const auto& info) { return std::string(info.param.name); });

struct RootCase {
  const char* name;
  const char* module;
  const char* bodies;
};

const RootCase kRootCases[] = {
    {"AnIfThenElseBecomesAConditional", "f :: Bool Int -> Int\nf b x = if b x 0\n", "f b#1 x#2 = if b#1 x#2 0\n"},
    {"ACaseInAnArgumentIsLifted", "g :: Int -> Int\ng x = x\nf :: [Int] Int -> Int\nf l y = g (case l of [] -> y; [a:_] -> a)\n",
     "g x#1 = x#1\nf l#2 y#3 = g (_c;6;12@g3 l#2 y#3)\n_c;6;12 _x#4 y#5 = case _x#4 of {_Nil -> y#5; _Cons a#6 _x#7 -> a#6}\n"},
    {"AGuardThatFailsContinuesWithTheNextAlternative", "f :: [Int] Bool -> Int\nf [a:_] b\n  | b = a\nf _ _ = 0\n",
     "f _x#1 b#2 = case _x#1 of {_Cons a#3 _x#4 -> if b#2 a#3; _ -> 0}\n"},
};

class RootConversion : public WholeConversion, public ::testing::WithParamInterface<RootCase> {};

TEST_P(RootConversion, OfAModule) {
  EXPECT_EQ(converted(GetParam().module), GetParam().bodies);
}

INSTANTIATE_TEST_SUITE_P(CaseConversion, RootConversion, ::testing::ValuesIn(kRootCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Root conversion of constructed bodies

struct Rooting : Constructed {
  const FreeVar x = var("x");
  const FreeVar y = var("y");
  const FreeVar z = var("z");
  test::BodyPrinter printer;

  ExprInfoPtr cell(CaseKind kind, std::vector<std::vector<AType>> cons_types = {}) {
    return exprs.newPtr(ExprInfo(EI_CaseTypeAndSplits{Shared<CaseType>(CaseType{AType{}, AType{}, std::move(cons_types)}),
                                                      new_case_splits(lists, SplitsInCase{No, {}, std::move(kind)})}));
  }
  const Expression* basic_case(const Expression* scrutinee, BasicType type, std::vector<BasicPattern> alts,
                               CaseKind kind, Optional<const Expression*> fallback = No) {
    Case k = case_of(scrutinee, BasicPatterns{type, BasicAlternatives(arena, alts)}, fallback);
    k.case_info_ptr = cell(std::move(kind));
    return expr(std::move(k));
  }
  BasicPattern when(bool b, const Expression* rhs) { return alt(BasicValue(BVB{b}), rhs); }
  BasicPattern when(int32_t i, const Expression* rhs) { return alt(BasicValue(BVInt{i}), rhs); }
  const Expression* call(std::string_view f, std::vector<const Expression*> args = {}) {
    return app(function(f, 0), std::move(args));
  }
  const BoundVarNode* scope(std::vector<FreeVar> vs) {
    const BoundVarNode* s = nullptr;
    for (size_t i = vs.size(); i-- > 0;) s = arena.make<BoundVarNode>(BoundVarNode{vs[i], AType{}, s});
    return s;
  }
  std::string root(const Expression* e, std::vector<FreeVar> in_scope = {}) {
    const ConvertInfo ci{scope(std::move(in_scope)), 0, commons};
    return printer.expr(convertRootCases(ci, e, cs));
  }
  // The generated functions, oldest first: "name args = body".
  std::string generated() {
    std::string out;
    for (const FunctionInfoPtr p : cs.cs_generated_funs) {
      const FunDef& fd = std::get<FI_Function>(cs.cs_function_heap.sreadPtr(p)).gf_fun_def;
      out += (out.empty() ? "" : "\n") + fd.fun_symb.id_name.str() + " " + printer.body(fd.fun_body);
    }
    return out;
  }
};

struct BoolRootCase {
  const char* name;
  std::vector<bool> values;
  bool with_default;
  const char* converted;
};

// The alternatives are 1, 2, 3 in order; the default is 0.
const BoolRootCase kBoolRootCases[] = {
    {"TrueFalse", {true, false}, false, "if x#1 1 2"},
    {"FalseTrue", {false, true}, false, "if x#1 2 1"},
    {"FalseFalseTrue", {false, false, true}, false, "if x#1 3 1"},
    {"TrueTrueFalseIgnoresTheDefault", {true, true, false}, true, "if x#1 1 3"},
    {"TrueTrueWithADefault", {true, true}, true, "if x#1 1 0"},
    {"FalseAloneNegatesTheGuard", {false}, false, "if (if x#1 False True) 1"},
};

class BooleanRootCases : public ::testing::TestWithParam<BoolRootCase> {};

TEST_P(BooleanRootCases, BecomeConditionals) {
  const BoolRootCase& t = GetParam();
  Rooting c;
  std::vector<BasicPattern> alts;
  for (size_t i = 0; i < t.values.size(); ++i) alts.push_back(c.when(static_cast<bool>(t.values[i]), c.integer(static_cast<int32_t>(i + 1))));
  const Expression* k = c.basic_case(c.use(c.x), BT_Bool{}, alts, CaseKind(CaseKindGuard{}),
                                     t.with_default ? Optional<const Expression*>(c.integer(0)) : No);
  EXPECT_EQ(c.root(k, {c.x}), t.converted);
  EXPECT_EQ(c.generated(), "");
}

INSTANTIATE_TEST_SUITE_P(CaseConversion, BooleanRootCases, ::testing::ValuesIn(kBoolRootCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A guard that is an if-then-else of variables is a conditional itself; a
// guard that is a case of another shape is lifted.
TEST(CaseConversionGuards, OfTheIfThenElseShapesAreNotLifted) {
  Rooting c;
  const Expression* guard = c.basic_case(c.use(c.x), BT_Bool{}, {c.when(true, c.use(c.y))}, CaseKind(CaseKindGuard{}),
                                         c.use(c.z));
  const Expression* k = c.basic_case(guard, BT_Bool{}, {c.when(true, c.integer(1)), c.when(false, c.integer(2))},
                                     CaseKind(CaseKindGuard{}));
  EXPECT_EQ(c.root(k, {c.x, c.y, c.z}), "if (if x#1 y#2 z#3) 1 2");
  EXPECT_EQ(c.generated(), "");

  Rooting d;
  const Expression* other = d.basic_case(d.use(d.x), BT_Bool{}, {d.when(false, d.use(d.y))}, CaseKind(CaseKindGuard{}),
                                         d.use(d.z));
  const Expression* k2 = d.basic_case(other, BT_Bool{}, {d.when(true, d.integer(1)), d.when(false, d.integer(2))},
                                      CaseKind(CaseKindGuard{}));
  // Lifted, the case is kept in its function.
  EXPECT_EQ(d.root(k2, {d.x, d.y, d.z}), "if (_f0@g0 x#1 y#2 z#3) 1 2");
  EXPECT_EQ(d.generated(), "_f0 _x#4 y#5 z#6 = case _x#4 of {False -> y#5; _ -> z#6}");
}

// Generated functions are numbered from the module's number of functions
// on; a FailExpr becomes a call of a function named after it.
TEST(CaseConversionLifting, NumbersGeneratedFunctionsAfterTheModulesOwn) {
  Rooting c;
  c.cs.cs_next_fun_index = 40;
  const Expression* k1 = c.basic_case(c.use(c.x), BT_Int{}, {c.when(1, c.integer(1))}, CaseKind(CaseKindLeave{}), c.integer(0));
  const Expression* k2 = c.basic_case(c.use(c.x), BT_Int{}, {c.when(2, c.integer(2))}, CaseKind(CaseKindLeave{}), c.integer(0));
  const Expression* fail = c.expr(FailExpr{c.ident("alt_fails")});
  EXPECT_EQ(c.root(c.call("g", {k1, k2, fail}), {c.x}), "g (_f40@g40 x#1) (_f41@g41 x#1) alt_fails@g42");
  EXPECT_EQ(c.generated(),
            "_f40 _x#2 = case _x#2 of {1 -> 1; _ -> 0}\n"
            "_f41 _x#3 = case _x#3 of {2 -> 2; _ -> 0}\n"
            "alt_fails  = ** FAIL **");
  EXPECT_EQ(c.cs.cs_next_fun_index, 43);
}

// The scrutinee is the first argument; then the variables from outside in
// the order of their first use.
TEST(CaseConversionLifting, PassesTheScrutineeAndTheOutsideVariablesInTheOrderOfFirstUse) {
  Rooting c;
  const Expression* k = c.basic_case(c.use(c.z), BT_Int{}, {c.when(1, c.use(c.y))}, CaseKind(CaseKindLeave{}),
                                     c.call("g", {c.use(c.x), c.use(c.y)}));
  EXPECT_EQ(c.root(c.call("h", {k}), {c.x, c.y, c.z}), "h (_f0@g0 z#1 y#2 x#3)");
  EXPECT_EQ(c.generated(), "_f0 _x#4 y#5 x#6 = case _x#4 of {1 -> y#5; _ -> g x#6 y#5}");
  // The cells of the variables in scope are as they were.
  EXPECT_TRUE(std::holds_alternative<VI_Empty>(c.vars.readPtr(c.x.fv_info_ptr)));
}

TEST(CaseConversionLifting, ACaseWithoutAlternativesLiftsItsDefaultAlone) {
  Rooting c;
  const Expression* k = c.basic_case(c.use(c.z), BT_Int{}, {}, CaseKind(CaseKindTransform{}), c.call("g", {c.use(c.y)}));
  EXPECT_EQ(c.root(k, {c.y, c.z}), "_f0@g0 y#1");
  EXPECT_EQ(c.generated(), "_f0 y#2 = g y#2");
}

TEST(CaseConversionLifting, ARootCaseWhosePositionsAreRecordedIsCut) {
  Rooting c;
  const Expression* k = c.basic_case(c.use(c.x), BT_Int{}, {c.when(1, c.integer(1)), c.when(2, c.integer(2)), c.when(3, c.integer(3))},
                                     CaseKind(CaseKindLeave{}), c.integer(0));
  const ExprInfoPtr p = get_boxed_if<CaseExpr>(k)->case_info_ptr;
  SplitsInCase s = splits_of(std::get<EI_CaseTypeAndSplits>(c.exprs.readPtr(p)), c.lists);
  s.sic_splits = {SplitCase{2, No}, SplitCase{1, No}, SplitCase{2, No}};
  c.exprs.writePtr(p, ExprInfo(EI_CaseTypeAndSplits{Shared<CaseType>(CaseType{AType{}, AType{}, {{}, {}, {}}}),
                                                     new_case_splits(c.lists, std::move(s))}));
  // Cut at 2 first, then at 1: each piece's call passes the scrutinee,
  // and the piece that continues with the next one passes it on.
  EXPECT_EQ(c.root(k, {c.x}), "case x#1 of {1 -> 1; _ -> _f1@g1 x#1 x#1}");
  EXPECT_EQ(c.generated(),
            "_f0 _x#2 = case _x#2 of {3 -> 3; _ -> 0}\n_f1 _x#3 x#4 = case _x#3 of {2 -> 2; _ -> _f0@g0 x#4}");
  const SplitsInCase& after = splits_of(std::get<EI_CaseTypeAndSplits>(c.exprs.readPtr(p)), c.lists);
  ASSERT_EQ(after.sic_splits.size(), 2u);
  EXPECT_EQ(after.sic_splits[0].sc_position, 1);
  EXPECT_EQ(after.sic_splits[1].sc_position, 2);
}

// ---------------------------------------------------------------------------
// Applications kept as they are (see Note [An application that did not
// change is kept] in transform/convertcases_root.cpp)

TEST(CaseConversionKeeping, AChainOfApplicationsWhoseArgumentsDidNotChangeIsHandedBackItself) {
  Rooting c;
  const Expression* e = c.call("f", {c.integer(1), c.call("f", {c.integer(2), c.call("g", {c.integer(3)})})});
  const ConvertInfo ci{nullptr, 0, c.commons};
  EXPECT_EQ(convertRootCases(ci, e, c.cs), e);
}

// The distribution builds in an arena that is rewound after each function:
// a level it made is copied out, a level of the body's own is kept, and the
// levels around a copy are new.
TEST(CaseConversionKeeping, AnApplicationTheDistributionMadeIsCopiedAndTheBodysOwnKept) {
  Rooting c;
  Arena distributed;
  ConvertState apart{{}, FunctionHeap(), c.vars, c.exprs, 0, &c.arena, distributed, c.arena, c.lists};
  const Expression* own = c.call("g", {c.integer(3)});
  const Expression* made = distributed.make<Expression>(Expression(*c.call("f", {c.integer(2), own})));
  const Expression* e = c.call("f", {c.integer(1), made});
  const ConvertInfo ci{nullptr, 0, c.commons};
  const Expression* converted = convertRootCases(ci, e, apart);
  ASSERT_NE(converted, e);
  const Expression* level = std::get<App>(*converted).app_args[1];
  EXPECT_NE(level, made);
  EXPECT_FALSE(distributed.owns(level));
  EXPECT_EQ(std::get<App>(*level).app_args[1], own);
  EXPECT_EQ(c.printer.expr(converted), c.printer.expr(e));
}

// ---------------------------------------------------------------------------
// Bodies the distribution would give back as they are (see Note [A body
// the distribution would give back as it is] in transform/convertcases.cpp)

TEST(CaseConversionDistribution, ABodyWithoutLetsCasesOrMarkedVariablesComesBackItself) {
  Rooting c;
  const Expression* body = c.call("f", {c.use(c.x), c.expr(MatchExpr{c.cons("C", 1), c.use(c.y)}), c.integer(1)});
  EXPECT_EQ(c.eliminate(body).tb_rhs, body);
}

// A variable whose cell renames it is renamed though the body holds no
// let and no case.
TEST(CaseConversionDistribution, AVariableItsCellRenamesIsRenamedInABodyWithoutLetsOrCases) {
  Rooting c;
  c.vars.writePtr(c.x.fv_info_ptr, VarInfo(VI_CaseVar{c.z.fv_info_ptr}));
  const Expression* out = c.eliminate(c.call("f", {c.use(c.y), c.use(c.x)})).tb_rhs;
  const App& app = std::get<App>(*out);
  ASSERT_EQ(app.app_args.size(), 2u);
  EXPECT_TRUE(std::get<Var>(*app.app_args[0]).var_info_ptr.sameCell(c.y.fv_info_ptr));
  EXPECT_TRUE(std::get<Var>(*app.app_args[1]).var_info_ptr.sameCell(c.z.fv_info_ptr));
}

TEST(CaseConversionStops, OfRootConversion) {
  {
    Rooting c;
    const Expression* k = c.basic_case(c.use(c.x), BT_Int{}, {c.when(1, c.integer(1))}, CaseKind(CaseKindUnknown{"2"}));
    EXPECT_EXIT(c.root(k, {c.x}), ::testing::ExitedWithCode(255), "^convertRootCases, unknown casekind 2$");
  }
  {
    Rooting c;
    const Expression* k = c.basic_case(c.use(c.x), BT_Int{}, {c.when(1, c.integer(1))}, CaseKind(CaseKindGuard{}));
    EXPECT_EXIT(c.root(k, {c.x}), ::testing::ExitedWithCode(255),
                "^convertcases, convertRootCases: bool patterns expected$");
  }
  {
    Rooting c;
    const Expression* k = c.basic_case(c.use(c.x), BT_Int{}, {c.when(1, c.use(c.y))}, CaseKind(CaseKindTransform{}));
    EXPECT_EXIT(c.root(k, {c.x}), ::testing::ExitedWithCode(255), "^copy \\[BoundVar\\] \\(convertcases, 612\\)$");
  }
  {
    Rooting c;
    Case k = c.case_of(c.use(c.x), AlgebraicPatterns{Global<int32_t>{0, Constructed::kMainModule},
                                                     AlgebraicAlternatives(c.arena, {c.alt(c.cons("C", 0), {}, c.integer(1))})});
    k.case_info_ptr = c.cell(CaseKind(CaseKindLeave{}));
    EXPECT_EXIT(c.root(c.expr(std::move(k)), {c.x}), ::testing::ExitedWithCode(255),
                "^convertRootCasesCasePatterns error number of cases 1 <> 0$");
  }
}

// A generated function joins the group of the function it was lifted
// from, ahead of the group's members.
TEST_F(WholeConversion, AGeneratedFunctionJoinsItsGroup) {
  converted("g :: Int Int -> Int\ng x z = x\nf :: [Int] Int -> Int\nf l y = g (case l of [] -> y; [a:_] -> a) (case l of [] -> 1; _ -> y)\n");
  ASSERT_TRUE(result_.tree);
  EXPECT_EQ(group_of("f"), "_c;6;12 _c;6;44 f");
}

struct AppendedCase {
  const char* name;
  const char* module;
  const char* appended;  // the names behind the module's own functions
  bool in_place;         // whether the list had room for them
};

// See Note [Room for the functions case conversion makes] in
// parser/postparse.cpp: a module of many functions and one lifted case
// takes it into the room its list was made with; one that lifts more
// cases than it has functions moves the list, and gets them all the same,
// in the order they were made.
const AppendedCase kAppendedCases[] = {
    {"IntoTheRoomOfTheList",
     "g :: Int Int -> Int\ng x z = x\nh1 :: Int -> Int\nh1 x = x\nh2 :: Int -> Int\nh2 x = x\n"
     "h3 :: Int -> Int\nh3 x = x\nh4 :: Int -> Int\nh4 x = x\nh5 :: Int -> Int\nh5 x = x\n"
     "f :: [Int] Int -> Int\nf l y = g (case l of [] -> y; [a:_] -> a) 1\n",
     "_c;16;12", true},
    {"PastItsRoom",
     "g :: Int Int -> Int\ng x z = x\n"
     "f :: [Int] Int -> Int\nf l y = g (case l of [] -> y; [a:_] -> a) (g (case l of [] -> 1; _ -> y) "
     "(case l of [_:_] -> 2; _ -> y))\n",
     "_c;6;12 _c;6;47 _c;6;75", false},
};

class AppendedFunctions : public WholeConversion, public ::testing::WithParamInterface<AppendedCase> {};

TEST_P(AppendedFunctions, FollowTheModulesOwn) {
  prepare(GetParam().module);
  ASSERT_TRUE(result_.tree);
  const std::vector<FunDef>& fs = result_.tree->fe_ovi_module.ovi_functions;
  const size_t own = fs.size();
  const FunDef* block = fs.data();
  imports();
  std::string appended;
  for (size_t i = own; i < fs.size(); ++i) appended += (appended.empty() ? "" : " ") + fs[i].fun_symb.id_name.str();
  EXPECT_EQ(appended, GetParam().appended);
  if (GetParam().in_place) {
    EXPECT_EQ(fs.data(), block);
  }
}

INSTANTIATE_TEST_SUITE_P(CaseConversion, AppendedFunctions, ::testing::ValuesIn(kAppendedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether any node of the body lies in the arena; a kind of node the
// fixture below does not use is a failure, so that no node goes unseen.
bool holds_node_of(const Expression* e, const Arena& arena) {
  if (arena.owns(e)) return true;
  return std::visit(overloaded{
                        [&](const App& a) {
                          bool in = false;
                          for (const Expression* x : a.app_args) in = holds_node_of(x, arena) || in;
                          return in;
                        },
                        [&](const Let& l) {
                          bool in = holds_node_of(l.let_expr, arena);
                          for (const auto* binds : {&l.let_strict_binds, &l.let_lazy_binds})
                            for (const LetBind& b : *binds) in = holds_node_of(b.lb_src, arena) || in;
                          return in;
                        },
                        [&](const Var&) { return false; },
                        [&](const BasicExpr&) { return false; },
                        [&](const auto&) {
                          ADD_FAILURE() << "a kind of node the fixture does not use";
                          return false;
                        },
                    },
                    static_cast<const ExpressionBase&>(*e));
}

// A body with lets and no case is distributed into the module's arena and
// not converted again (see Note [Subtrees the distribution finishes] in
// transform/convertcases.cpp): a binding used twice stays at
// the root, one used once takes its place, and nothing of the body is left
// in the arena of the bodies read, which goes: neither its literals and
// variables nor its applications whose arguments did not change (k).
TEST_F(WholeConversion, ABodyWithLetsAndNoCaseOutlivesTheBodiesItWasReadFrom) {
  prepare("g :: Int -> Int\ng x = x\nh :: Int Int -> Int\nh x y = x\nk :: Int\nk = 1\n"
          "f :: Int Int -> Int\nf a b = let c = g a; d = h c c in h d (h b k)\n");
  ASSERT_TRUE(result_.tree);
  std::vector<FunDef>& fs = result_.tree->fe_ovi_module.ovi_functions;
  Arena bodies;
  for (FunDef& fd : fs)
    if (auto* tb = std::get_if<TransformedBody>(&fd.fun_body)) tb->tb_rhs = copy_out_of(tb->tb_rhs, result_.module_arena, bodies);
  const FunDef& f = fs[static_cast<size_t>(function("f"))];
  ASSERT_TRUE(holds_node_of(std::get<TransformedBody>(f.fun_body).tb_rhs, bodies));
  imports(&bodies);
  const Expression* rhs = std::get<TransformedBody>(f.fun_body).tb_rhs;
  EXPECT_FALSE(holds_node_of(rhs, bodies));
  test::BodyPrinter printer(&heaps().hp_var_heap);
  EXPECT_EQ(printer.body(f.fun_body), "a#1 b#2 = let c#3 = g a#1 in h (h c#3 c#3) (h b#2 k)");
}

// Whether every node of the body lies in the arena; a kind of node the
// fixtures below do not use is a failure, so that no node goes unseen.
bool every_node_in(const Expression* e, const Arena& arena) {
  if (!arena.owns(e)) return false;
  auto all = [&](auto&& exprs) {
    bool in = true;
    for (const Expression* x : exprs) in = every_node_in(x, arena) && in;
    return in;
  };
  return std::visit(
      overloaded{
          [&](const App& a) { return all(a.app_args); },
          [&](const Let& l) {
            bool in = every_node_in(l.let_expr, arena);
            for (const auto* binds : {&l.let_strict_binds, &l.let_lazy_binds})
              for (const LetBind& b : *binds) in = every_node_in(b.lb_src, arena) && in;
            return in;
          },
          [&](const CaseExpr& c) {
            const Case& k = *c;
            bool in = every_node_in(k.case_expr, arena);
            if (k.case_default) in = every_node_in(*k.case_default, arena) && in;
            if (const auto* a = std::get_if<AlgebraicPatterns>(&k.case_guards))
              for (const AlgebraicPattern& p : a->patterns) in = every_node_in(p.ap_expr, arena) && in;
            if (const auto* b = std::get_if<BasicPatterns>(&k.case_guards))
              for (const BasicPattern& p : b->patterns) in = every_node_in(p.bp_expr, arena) && in;
            return in;
          },
          [&](const Conditional& c) {
            bool in = every_node_in(c.if_cond, arena) && every_node_in(c.if_then, arena);
            if (c.if_else) in = every_node_in(*c.if_else, arena) && in;
            return in;
          },
          [&](const Var&) { return true; },
          [&](const BasicExpr&) { return true; },
          [&](const auto&) {
            ADD_FAILURE() << "a kind of node the fixture does not use";
            return false;
          },
      },
      static_cast<const ExpressionBase&>(*e));
}

// The distribution builds in the module's arena what the conversion would
// give back as it is, and the conversion hands it back at once (see Note
// [Subtrees the distribution finishes] in transform/convertcases.cpp):
// under a case kept in place, under one lifted at the root or off it, under
// guards, in a let of an alternative, under the conditional a guard's
// condition becomes (a case the distribution takes for a lifted one), and
// where a failing guard falls through. Every converted body, the generated
// ones too, must come out as the conversion node by node made it, with
// every node in the module's arena: none left in the arena of the bodies
// read, which goes, nor in the arena the distribution rewinds after each
// function.
struct FinishedCase {
  const char* name;
  const char* module;
  const char* bodies;
};

const FinishedCase kFinishedCases[] = {
    {"UnderACaseKeptInPlace", "f :: [Int] Int -> Int\nf [] y = g y y\nf [a:_] y = g (g a y) a\n",
     "f _x#1 y#2 = case _x#1 of {_Nil -> g y#2 y#2; _Cons a#3 _x#4 -> g (g a#3 y#2) a#3}\n"},
    {"UnderAnExplicitCaseLiftedAtTheRoot", "f :: [Int] Int -> Int\nf l y = case l of [] -> g y y; [a:_] -> g (g a y) y\n",
     "f l#1 y#2 = _c;6;9@g3 l#1 y#2\n"
     "_c;6;9 _x#3 y#4 = case _x#3 of {_Nil -> g y#4 y#4; _Cons a#5 _x#6 -> g (g a#5 y#4) y#4}\n"},
    {"UnderACaseLiftedOffTheRoot",
     "f :: [Int] Int -> Int\nf l y = g (case l of [] -> g y y; [a:_] -> g a y) (g y y)\n",
     "f l#1 y#2 = g (_c;6;12@g3 l#1 y#2) (g y#2 y#2)\n"
     "_c;6;12 _x#3 y#4 = case _x#3 of {_Nil -> g y#4 y#4; _Cons a#5 _x#6 -> g a#5 y#4}\n"},
    {"UnderGuards", "f :: Bool Int -> Int\nf b y\n  | b = g y (g y y)\n  | otherwise = g y y\n",
     "f b#1 y#2 = if b#1 (g y#2 (g y#2 y#2)) (g y#2 y#2)\n"},
    {"UnderALetInAKeptAlternative", "f :: [Int] Int -> Int\nf [] y = y\nf [a:_] y = g z z\nwhere\n  z = g a (g y y)\n",
     "f _x#1 y#2 = case _x#1 of {_Nil -> y#2; _Cons a#3 _x#4 -> let z#5 = g a#3 (g y#2 y#2) in g z#5 z#5}\n"},
    {"UnderAConditionInAGuard", "f :: Bool Bool Int -> Int\nf b c y\n  | if b c False = g y (g y y)\n  | otherwise = y\n",
     "f b#1 c#2 y#3 = if (if b#1 c#2 False) (g y#3 (g y#3 y#3)) y#3\n"},
    {"WhereAFailingGuardFallsThrough",
     "f :: [Int] Bool Int -> Int\nf [a:_] b y\n  | b = g a (g y y)\nf _ b y = g y y\n",
     "f _x#1 b#2 y#3 = case _x#1 of {_Cons a#4 _x#5 -> if b#2 (g a#4 (g y#3 y#3)); _ -> g y#3 y#3}\n"},
};

class FinishedSubtrees : public WholeConversion, public ::testing::WithParamInterface<FinishedCase> {};

TEST_P(FinishedSubtrees, AreTheConvertedOnesInTheResultsArena) {
  prepare(std::string("g :: Int Int -> Int\ng x z = x\n") + GetParam().module);
  ASSERT_TRUE(result_.tree);
  std::vector<FunDef>& fs = result_.tree->fe_ovi_module.ovi_functions;
  Arena bodies;
  for (FunDef& fd : fs)
    if (auto* tb = std::get_if<TransformedBody>(&fd.fun_body)) tb->tb_rhs = copy_out_of(tb->tb_rhs, result_.module_arena, bodies);
  imports(&bodies);
  test::BodyPrinter printer(&heaps().hp_var_heap);
  std::string out;
  for (const FunDef& fd : fs) {
    if (fd.fun_symb.id_name == "Start" || fd.fun_symb.id_name == "g") continue;
    out += fd.fun_symb.id_name.str() + " " + printer.body(fd.fun_body) + "\n";
    EXPECT_TRUE(every_node_in(std::get<TransformedBody>(fd.fun_body).tb_rhs, result_.module_arena))
        << fd.fun_symb.id_name.str();
  }
  EXPECT_EQ(out, GetParam().bodies);
}

INSTANTIATE_TEST_SUITE_P(CaseConversion, FinishedSubtrees, ::testing::ValuesIn(kFinishedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Where nothing reads a converted function's expression cells, those its
// conversion made go once it is done: the heap ends as large as it began,
// and every function, the later ones reading cells made before the
// conversion, comes out as it does when they stay.
TEST_F(WholeConversion, TheCellsAFunctionsConversionMadeGoWithIt) {
  const std::string module =
      "g :: Int Int -> Int\ng x z = x\n"
      "f :: [Int] Int -> Int\nf l y = g (case l of [] -> y; [a:_] -> a) (case l of [] -> 1; _ -> y)\n"
      "h :: [Int] Int -> Int\nh [] x = 0\nh [a:as] x = g y (h as y)\nwhere\n  y = g x a\n"
      "k :: Bool [Int] Int -> Int\nk b l x = if b (f l x) (case l of [] -> h l x; [_:_] -> y)\nwhere\n  y = g x x\n";
  // The bodies, and the cells the conversion left beyond those it found.
  auto conversion = [&](bool cells_die_with_function) -> std::pair<std::string, size_t> {
    prepare(module);
    if (!result_.tree) return {"", 0};
    const size_t before = heaps().hp_expression_heap.cellCount();
    imports(nullptr, cells_die_with_function);
    test::BodyPrinter printer(&heaps().hp_var_heap);
    std::string out;
    for (const FunDef& fd : result_.tree->fe_ovi_module.ovi_functions)
      if (fd.fun_symb.id_name != "Start") out += fd.fun_symb.id_name.str() + " " + printer.body(fd.fun_body) + "\n";
    return {out, heaps().hp_expression_heap.cellCount() - before};
  };
  const auto [kept, kept_cells] = conversion(false);
  const auto [released, released_cells] = conversion(true);
  EXPECT_GT(kept_cells, 0u);
  EXPECT_EQ(released_cells, 0u);
  EXPECT_NE(kept.find("_c;"), std::string::npos) << kept;
  EXPECT_EQ(released, kept);
}

// After the whole front end every case stands at a root and examines a
// variable: a function's right-hand side, an alternative or default of a
// kept case, a then or else part of a guard, the body of a let at a root.
void expect_cases_only_at_roots_at_level(const Expression* e, bool at_root, const std::string& where);

// The long bodies of the end-to-end cases nest deeper than a test's stack.
void expect_cases_only_at_roots(const Expression* e, bool at_root, const std::string& where) {
  with_stack_room([&] { expect_cases_only_at_roots_at_level(e, at_root, where); });
}

void expect_cases_only_at_roots_at_level(const Expression* e, bool at_root, const std::string& where) {
  if (e == nullptr) return;
  if (const auto* l = std::get_if<Let>(e)) {
    for (const LetBind& b : l->let_strict_binds) expect_cases_only_at_roots(b.lb_src, false, where);
    for (const LetBind& b : l->let_lazy_binds) expect_cases_only_at_roots(b.lb_src, false, where);
    expect_cases_only_at_roots(l->let_expr, at_root, where);
  } else if (const Case* k = get_boxed_if<CaseExpr>(e)) {
    EXPECT_TRUE(at_root) << where << ": a case outside root position";
    EXPECT_TRUE(std::holds_alternative<Var>(*k->case_expr)) << where << ": a root case on an expression";
    if (const auto* ap = std::get_if<AlgebraicPatterns>(&k->case_guards))
      for (const AlgebraicPattern& p : ap->patterns) expect_cases_only_at_roots(p.ap_expr, true, where);
    if (const auto* op = std::get_if<OverloadedListPatterns>(&k->case_guards))
      for (const AlgebraicPattern& p : op->patterns) expect_cases_only_at_roots(p.ap_expr, true, where);
    if (const auto* bp = std::get_if<BasicPatterns>(&k->case_guards))
      for (const BasicPattern& p : bp->patterns) expect_cases_only_at_roots(p.bp_expr, true, where);
    if (k->case_default) expect_cases_only_at_roots(*k->case_default, true, where);
  } else if (const auto* c = std::get_if<Conditional>(e)) {
    expect_cases_only_at_roots(c->if_cond, false, where);
    expect_cases_only_at_roots(c->if_then, at_root, where);
    if (c->if_else) expect_cases_only_at_roots(*c->if_else, at_root, where);
  } else if (const auto* a = std::get_if<App>(e)) {
    for (const Expression* x : a->app_args) expect_cases_only_at_roots(x, false, where);
  } else if (const auto* x = std::get_if<ExprApp>(e)) {
    expect_cases_only_at_roots(x->fun, false, where);
    for (const Expression* y : x->args) expect_cases_only_at_roots(y, false, where);
  } else if (const auto* s = std::get_if<ExprSelection>(e)) {
    expect_cases_only_at_roots(s->expr, false, where);
  } else if (const auto* u = std::get_if<Update>(e)) {
    expect_cases_only_at_roots(u->expr, false, where);
    expect_cases_only_at_roots(u->value, false, where);
  } else if (const auto* r = std::get_if<RecordUpdate>(e)) {
    expect_cases_only_at_roots(r->expr, false, where);
    for (const FieldUpdate& f : r->fields) expect_cases_only_at_roots(f.bind_src, false, where);
  } else if (const auto* t = std::get_if<TupleSelect>(e)) {
    expect_cases_only_at_roots(t->expr, false, where);
  } else if (const auto* m = std::get_if<MatchExpr>(e)) {
    expect_cases_only_at_roots(m->expr, false, where);
  }
}

void expect_converted_bodies(const FrontEndResult& r, const std::string& where) {
  for (const FunDef& fd : r.tree->fe_ovi_module.ovi_functions)
    if (const auto* tb = std::get_if<TransformedBody>(&fd.fun_body))
      expect_cases_only_at_roots(tb->tb_rhs, true, where + " " + fd.fun_symb.id_name.str());
}

// Every module of the library and every module of the end-to-end cases
// that passes the front end.
TEST_F(CaseConversion, LeavesCasesOnlyAtRootsInEveryLibraryAndProgramModule) {
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(OVC_LIB_DIR)) {
    if (entry.path().extension() != ".ovi") continue;
    FrontEndResult r = run(entry.path().stem().string(), FrontEndPhaseAll);
    ASSERT_TRUE(r.tree) << entry.path();
    expect_converted_bodies(r, entry.path().string());
    ++checked;
  }
  const std::filesystem::path programs = std::filesystem::path(OVC_LIB_DIR).parent_path() / "tests" / "programs";
  for (const auto& program : std::filesystem::directory_iterator(programs)) {
    if (!program.is_directory()) continue;
    for (const auto& entry : std::filesystem::directory_iterator(program.path())) {
      if (entry.path().extension() != ".ovi") continue;
      SymbolHeap heap;
      PredefinedIdents predefined;
      init_identifiers(predefined, heap);
      OvdCache cache = empty_cache(std::move(heap), predefined);
      SearchPaths search;
      search.sp_paths = {program.path().string() + "/", std::string(OVC_LIB_DIR) + "/"};
      File errors = File::memory();
      FrontEndResult r = test::run_front_end(cache, search, predefined, entry.path().stem().string(), FrontEndPhaseAll,
                                             errors);
      if (!r.tree) continue;
      expect_converted_bodies(r, entry.path().string());
      ++checked;
    }
  }
  EXPECT_GT(checked, 90);
}

}  // namespace
}  // namespace ovc
