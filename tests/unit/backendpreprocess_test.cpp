// The numbering of the variables of function bodies before the back end
// converts them, and the strict aliases it records.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/backendpreprocess.h"
#include "body_builders.h"

namespace ovc {
namespace {

using test::BodyBuilder;

class VariableNumbering : public ::testing::Test, public BodyBuilder {
 protected:
  Ident marker = ident("_dummyForStrictAlias");
  OviModule module;

  // The functions' bodies numbered in the order given.
  void number(std::vector<FunDef> functions, std::vector<int32_t> order) {
    module.ovi_functions = std::move(functions);
    preprocess_for_back_end(marker, order, module, vars);
  }
  void number(FunDef function) { number({std::move(function)}, {0}); }

  // "n" for VI_SequenceNumber n, "=x" for an alias of x, "-" for anything
  // else.
  std::string info(const FreeVar& v) {
    const VarInfo& i = vars.readPtr(v.fv_info_ptr);
    if (const auto* n = std::get_if<VI_SequenceNumber>(&i)) return std::to_string(n->number);
    if (const auto* a = std::get_if<VI_AliasSequenceNumber>(&i)) {
      for (const auto& [name, var] : named)
        if (var.fv_info_ptr == a->var_info_ptr) return "=" + name;
      return "=?";
    }
    return "-";
  }
  std::string infos(const std::vector<FreeVar>& vs) {
    std::string out;
    for (const FreeVar& v : vs) out += (out.empty() ? "" : " ") + info(v);
    return out;
  }

  FreeVar named_var(const std::string& name) {
    FreeVar v = var(name);
    named.emplace_back(name, v);
    return v;
  }
  // "let! v = 0 in 0": a place where the walk numbers v when it gets there.
  const Expression* probe(const FreeVar& v) { return let({bind(v, integer(0))}, {}, integer(0)); }
  SymbIdent marker_symbol() { return SymbIdent{marker, SK_Unknown{}}; }
  const Expression* alias_of(const Expression* e) { return app(marker_symbol(), {e}); }

  std::vector<std::pair<std::string, FreeVar>> named;
};

TEST_F(VariableNumbering, ArgumentsThenBindingsInWalkOrderRestartingPerFunction) {
  FreeVar a = var("a"), b = var("b"), c = var("c"), d = var("d");
  const Expression* body =
      let({bind(c, integer(1))}, {}, algebraic_case(use(c), {alt(cons("C", 1), {d}, use(d))}));
  FreeVar x = var("x"), y = var("y");
  number({transformed_function("f", {a, b}, body), transformed_function("g", {x, y}, use(x))}, {0, 1});
  EXPECT_EQ(infos({a, b, c, d}), "0 1 2 3");
  EXPECT_EQ(infos({x, y}), "0 1");
}

TEST_F(VariableNumbering, FunctionsOnlyAsListedAndNoneForAnEmptyList) {
  FreeVar a = var("a"), b = var("b");
  std::vector<FunDef> fs{transformed_function("f", {a}, use(a)), transformed_function("g", {b}, use(b))};
  number(fs, {});
  EXPECT_EQ(infos({a, b}), "- -");
  number(fs, {1});
  EXPECT_EQ(infos({a, b}), "- 0");
}

// Every child of a node is a probe; the walk numbers the probes of the
// children it enters, in the order it enters them. The bindings a let
// makes itself come first, and what they are bound to is never entered.
TEST_F(VariableNumbering, WhichChildrenAreEnteredAndInWhichOrder) {
  const std::vector<std::pair<std::string, std::string>> expected{
      {"App", "0 1"},           {"ExprApp", "0 1 2"},         {"Let", "- - 2"},
      {"Case", "0 1 2"},        {"OverloadedListCase", "0 - 1"}, {"ExprSelection", "0 1"},
      {"Update", "- - -"},      {"RecordUpdate", "- - -"},    {"TupleSelect", "-"},
      {"MatchExpr", "-"},       {"DynamicExpr", "-"},
  };
  ASSERT_EQ(expected.size(), test::nodes_with_children().size());
  for (size_t k = 0; k < expected.size(); ++k) {
    const test::NodeWithChildren& node = test::nodes_with_children()[k];
    ASSERT_EQ(node.kind, expected[k].first);
    std::vector<FreeVar> probes;
    std::vector<const Expression*> children;
    for (size_t i = 0; i < node.children; ++i) {
      probes.push_back(var("p"));
      children.push_back(probe(probes.back()));
    }
    number(transformed_function("f", {}, node.make(*this, children)));
    EXPECT_EQ(infos(probes), expected[k].second) << node.kind;
  }
}

TEST_F(VariableNumbering, ConditionalsLiteralCasesDictionariesAndCodeOutputs) {
  FreeVar p0 = var("p"), p1 = var("p"), p2 = var("p"), p3 = var("p"), p4 = var("p"), p5 = var("p");
  FreeVar out1 = var("o"), out2 = var("o");
  DictionarySelection dictionary;
  dictionary.index = probe(p4);
  AnyCodeExprFields code;
  code.outputs = {{"a", out1}, {"b", out2}};
  const Expression* body = app(function("h", 0), {
      expr(Conditional{probe(p0), probe(p1), probe(p2)}),
      int_case(integer(0), {alt(BasicValue(BVInt{1}), probe(p3))}),
      expr(ExprSelection{SelectionKind::NormalSelector, integer(0), {RecordSelection{}, Selection(dictionary)}}),
      expr(AnyCodeExpr(arena, std::move(code))),
      expr(Conditional{integer(0), probe(p5), No}),
  });
  number(transformed_function("f", {}, body));
  EXPECT_EQ(infos({p0, p1, p2, p3, p4, out1, out2, p5}), "0 1 2 3 4 5 6 7");
}

TEST_F(VariableNumbering, StrictAliasesNameTheVariableTheyRename) {
  FreeVar x = named_var("x"), y = named_var("y"), z = named_var("z"), w = named_var("w");
  // let! y = alias x, z = alias y in let! w = 0 in 0: y and z both rename x,
  // and neither takes a number.
  const Expression* body =
      let({bind(y, alias_of(use(x))), bind(z, alias_of(use(y)))}, {}, probe(w));
  number(transformed_function("f", {x}, body));
  EXPECT_EQ(infos({x, y, z, w}), "0 =x =x 1");
}

TEST_F(VariableNumbering, AnAliasedVariableMetFirstAtItsAliasKeepsThatNumber) {
  FreeVar a = named_var("a"), v = named_var("v"), d = named_var("d");
  // let! a = alias v in case 0 of C v d -> 0.
  const Expression* body =
      let({bind(a, alias_of(use(v)))}, {}, algebraic_case(integer(0), {alt(cons("C", 2), {v, d}, integer(0))}));
  number(transformed_function("f", {}, body));
  EXPECT_EQ(infos({a, v, d}), "=v 0 1");
}

TEST_F(VariableNumbering, NoAliasWithoutTheMarkerAppliedToAVariable) {
  FreeVar x = var("x");
  struct Case {
    const char* what;
    const Expression* src;
  };
  const Case cases[] = {
      {"the marker applied to a constant", alias_of(integer(3))},
      {"another symbol", app(function("_dummyForStrictAlias", 0), {use(x)})},
      {"a symbol of the marker's name without a cell",
       app(SymbIdent{Ident{marker.id_name, nilPtr<SymbolTableEntry>()}, SK_Unknown{}}, {use(x)})},
      {"the marker without arguments", app(marker_symbol(), {})},
  };
  for (const Case& c : cases) {
    FreeVar y = var("y");
    number(transformed_function("f", {}, let({bind(y, c.src)}, {}, integer(0))));
    EXPECT_EQ(infos({y}), "0") << c.what;
  }
  EXPECT_EQ(info(x), "-");
}

TEST_F(VariableNumbering, NumbersAndAliasesAlreadyThereStay) {
  FreeVar a = named_var("a"), n = named_var("n"), m = named_var("m"), b = named_var("b");
  vars.writePtr(n.fv_info_ptr, VarInfo(VI_SequenceNumber{7}));
  vars.writePtr(m.fv_info_ptr, VarInfo(VI_AliasSequenceNumber{bound(a)}));
  vars.writePtr(b.fv_info_ptr, VarInfo(VI_SequenceNumber{9}));
  // An argument already numbered, a case variable already an alias, and a
  // numbered variable bound to an alias: only the last is overwritten.
  const Expression* body =
      let({bind(b, alias_of(use(a)))}, {}, algebraic_case(integer(0), {alt(cons("C", 1), {m}, integer(0))}));
  number(transformed_function("f", {n, a}, body));
  EXPECT_EQ(infos({n, a, m, b}), "7 0 =a =a");
}

TEST_F(VariableNumbering, InternalStops) {
  FunDef checked = checked_function("f", {}, {integer(0)});
  EXPECT_EXIT(number(checked), ::testing::ExitedWithCode(255), "^preprocess \\(FunctionBody\\): unknown body$");
  const Expression* dynamic_case = expr(case_of(integer(0), DynamicPatterns{}));
  EXPECT_EXIT(number(transformed_function("f", {}, dynamic_case)), ::testing::ExitedWithCode(255),
              "Run time error, rule 'sequence;20' in module 'backendpreprocess' does not match");
  const Expression* no_pattern = expr(case_of(integer(0), NoPattern{}));
  EXPECT_EXIT(number(transformed_function("f", {}, no_pattern)), ::testing::ExitedWithCode(255), "sequence;20");
  EXPECT_EXIT(number({}, {0}), ::testing::ExitedWithCode(255), "index out of range");
}

// The back end stops where the walk stopped before it walked a body, and
// leaves the variables alone.
TEST_F(VariableNumbering, TheBodiesAreCheckedAsTheWalkChecksThem) {
  const FreeVar a = var("a");
  module.ovi_functions.push_back(transformed_function("f", {a}, let({}, {bind(a, integer(1))}, use(a))));
  module.ovi_functions.push_back(checked_function("g", {}, {integer(0)}));
  check_bodies_for_back_end(std::vector<int32_t>{0}, module);
  EXPECT_EQ(info(a), "-");
  EXPECT_EXIT(check_bodies_for_back_end(std::vector<int32_t>{0, 1}, module), ::testing::ExitedWithCode(255),
              "^preprocess \\(FunctionBody\\): unknown body$");
  EXPECT_EXIT(check_bodies_for_back_end(std::vector<int32_t>{0, 2}, module), ::testing::ExitedWithCode(255),
              "index out of range");
  // The first stop of the order is the one met.
  EXPECT_EXIT(check_bodies_for_back_end(std::vector<int32_t>{-1, 1}, module), ::testing::ExitedWithCode(255),
              "index out of range");
}

}  // namespace
}  // namespace ovc
