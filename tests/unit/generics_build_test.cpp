// The builders of the bodies generic specialisation generates, and the walk
// over such bodies that counts their variables and collects their calls.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "body_builders.h"
#include "generics_fixture.h"

namespace ovc::test {
namespace {

// ---------------------------------------------------------------------------
// Builders

const App& app_of(const Expression* e) { return std::get<App>(*e); }

// std::get throws when the symbol is not a constructor, so a wrong kind of application fails the
// test instead of being misread.
Global<int32_t> constructor_of(const App& a) { return std::get<SK_Constructor>(a.app_symbol.symb_kind).global; }

TEST(GeneratedExpressions, AListIsNestedConsesEndingInNilEachWithACellOfItsOwn) {
  GenericsModule m;
  // The builder makes its cells in the fixture's heaps, which is why the test can read them back
  // through m.heaps further down.
  ExprBuilder b{m.predefs, m.idents, m.heaps, m.arena};
  const Expression* empty = b.makeListExpression({});
  EXPECT_EQ(app_of(empty).app_symbol.symb_name.id_name.str(), "_Nil");
  EXPECT_TRUE(app_of(empty).app_args.empty());
  // In the fixture the object index of Nil, and of Cons below, equals its predefined number, so
  // the constants can be compared directly.
  EXPECT_EQ(constructor_of(app_of(empty)).glob_object, PD_NilSymbol);
  EXPECT_EQ(constructor_of(app_of(empty)).glob_module, GenericsModule::kPredef);

  const Expression* a = b.makeIntLiteral(1);
  const Expression* c = b.makeIntLiteral(2);
  // [1, 2] becomes _Cons 1 (_Cons 2 _Nil): two conses and the closing nil.
  const Expression* list = b.makeListExpression({a, c});
  const App& outer = app_of(list);
  ASSERT_EQ(outer.app_args.size(), 2u);
  EXPECT_EQ(outer.app_symbol.symb_name.id_name.str(), "_Cons");
  EXPECT_EQ(constructor_of(outer).glob_object, PD_ConsSymbol);
  // Comparing pointers shows that the element is linked in as given and not copied.
  EXPECT_EQ(outer.app_args[0], a);
  const App& inner = app_of(outer.app_args[1]);
  ASSERT_EQ(inner.app_args.size(), 2u);
  EXPECT_EQ(inner.app_args[0], c);
  const App& nil = app_of(inner.app_args[1]);
  EXPECT_EQ(nil.app_symbol.symb_name.id_name.str(), "_Nil");
  EXPECT_TRUE(nil.app_args.empty());
  // Three applications, three cells, each still empty.
  const std::vector<ExprInfoPtr> cells{outer.app_info_ptr, inner.app_info_ptr, nil.app_info_ptr,
                                        app_of(empty).app_info_ptr};
  // Each cell is held against the later ones, six pairs for four cells. Were two applications to
  // share a cell, what is written for one would be read at the other.
  for (size_t i = 0; i < cells.size(); ++i)
    for (size_t j = i + 1; j < cells.size(); ++j) EXPECT_FALSE(cells[i].sameCell(cells[j])) << i << " " << j;
  for (const App* x : {&outer, &inner, &nil})
    EXPECT_TRUE(std::holds_alternative<EI_Empty>(m.heaps.hp_expression_heap.readPtr(x->app_info_ptr)));
}

TEST(GeneratedExpressions, AnUnboundPredefinedEntryIsCopiedAsItIs) {
  GenericsModule m;
  // The entry is overwritten before the builder is made, so the builder sees it however it holds
  // the table. Only the index into the table is checked, not the entry found there.
  m.predefs[static_cast<size_t>(PD_NilSymbol)] = {-1, -1};
  ExprBuilder b{m.predefs, m.idents, m.heaps, m.arena};
  const Global<int32_t> g = constructor_of(app_of(b.makePredefConsApp(PD_NilSymbol, {})));
  EXPECT_EQ(g.glob_module, -1);
  EXPECT_EQ(g.glob_object, -1);
}

TEST(GeneratedExpressions, APredefinedIndexOutsideTheTableStops) {
  GenericsModule m;
  ExprBuilder b{m.predefs, m.idents, m.heaps, m.arena};
  // One index lies past the upper end and one before the lower. EXPECT_EXIT runs the call in a
  // child process, so the exit does not end the test, and the empty pattern accepts whatever is
  // written to standard error.
  EXPECT_EXIT(b.makePredefConsApp(PD_NrOfPredefSymbols, {}), ::testing::ExitedWithCode(255), "");
  EXPECT_EXIT(b.makePredefConsApp(-1, {}), ::testing::ExitedWithCode(255), "");
}

TEST(GeneratedExpressions, AFunctionApplicationTakesTheModuleGivenAndTheArgumentsAsTheyCome) {
  GenericsModule m;
  ExprBuilder b{m.predefs, m.idents, m.heaps, m.arena};
  // The symbol has arity 2 but is applied to nothing: the builder neither checks the number of
  // arguments nor fills them up.
  const DefinedSymbol f{m.arena.ident("toT"), 2, 17};
  const Expression* first = b.makeFunApp(GenericsModule::kMain, f);
  const Expression* second = b.makeFunApp(GenericsModule::kMain, f);
  const App& a = app_of(first);
  EXPECT_TRUE(a.app_args.empty());
  EXPECT_EQ(a.app_symbol.symb_name.id_name.str(), "toT");
  const Global<int32_t> g = std::get<SK_Function>(a.app_symbol.symb_kind).global;
  // The module comes from the call and the index 17 from the symbol, which itself names no module.
  EXPECT_EQ(g.glob_module, GenericsModule::kMain);
  EXPECT_EQ(g.glob_object, 17);
  // Even two applications of one symbol get separate cells.
  EXPECT_FALSE(a.app_info_ptr.sameCell(app_of(second).app_info_ptr));
}

struct LiteralCase {
  int32_t number;
  const char* text;
};

TEST(GeneratedExpressions, IntegerLiteralsAreTheirDecimalText) {
  // The sign belongs to the literal's text, so -12 is one literal and not a negation applied to
  // 12. The last row is the largest 32-bit value.
  const LiteralCase cases[] = {{0, "0"}, {7, "7"}, {-12, "-12"}, {2147483647, "2147483647"}};
  GenericsModule m;
  ExprBuilder b{m.predefs, m.idents, m.heaps, m.arena};
  for (const LiteralCase& c : cases) {
    const auto& value = std::get<BasicExpr>(*b.makeIntLiteral(c.number)).value;
    EXPECT_EQ(std::get<BVI>(value).text.view(), c.text) << c.number;
  }
}

TEST(GeneratedExpressions, StringLiteralsAreQuotedWithTheirBackslashesDoubled) {
  // The expected texts include the surrounding quotes, since the literal is kept the way it is
  // written in source. Without C++ escapes the second row turns :\: into ":\\:".
  const std::map<std::string, std::string> cases{
      {"", "\"\""},
      {":\\:", "\":\\\\:\""},
      // A double quote inside is copied as it is.
      {"a\"b", "\"a\"b\""},
      {"Tree", "\"Tree\""},
  };
  GenericsModule m;
  ExprBuilder b{m.predefs, m.idents, m.heaps, m.arena};
  for (const auto& [in, out] : cases) {
    const auto& value = std::get<BasicExpr>(*b.makeStringLiteral(in)).value;
    EXPECT_EQ(std::get<BVS>(value).text.view(), out) << in;
  }
  // Three characters come in, the backslash is doubled and two quotes are added: 3 + 1 + 2 = 6.
  EXPECT_EQ(std::get<BVS>(std::get<BasicExpr>(*b.makeStringLiteral(":\\:")).value).text.size(), 6u);
}

TEST(GeneratedExpressions, DescriptorSymbolsAreNamedWithoutACellUpToTheShorterList) {
  Arena arena;
  const std::vector<DefinedSymbol> conses{{arena.ident("A"), 2, 0}, {arena.ident("B"), 0, 1}};
  // The list {5, 6} gives the descriptors their indices in order. The constructors' own arities
  // and indices are not carried over: a descriptor is a constant, so A with arity 2 still gets 0.
  const std::vector<DefinedSymbol> cs = makeConsDescriptorSymbols(conses, {5, 6}, arena);
  ASSERT_EQ(cs.size(), 2u);
  EXPECT_EQ(cs[0].ds_ident.id_name.str(), "cdi_A");
  EXPECT_EQ(cs[1].ds_ident.id_name.str(), "cdi_B");
  for (size_t i = 0; i < cs.size(); ++i) {
    EXPECT_EQ(cs[i].ds_arity, 0);
    EXPECT_EQ(cs[i].ds_index, static_cast<int32_t>(5 + i));
    // A default-made SymbolPtr is how an identifier without a cell looks, so being the same as it
    // means that no cell was made.
    EXPECT_TRUE(cs[i].ds_ident.id_info.sameCell(SymbolPtr()));
  }
  EXPECT_EQ(makeConsDescriptorSymbols(conses, {9}, arena).size(), 1u);

  FieldSymbol x;
  x.fs_name = arena.ident("x");
  x.fs_index = 0;
  // Two fields but one index give one symbol; the pairing ends without touching the second field.
  const std::vector<DefinedSymbol> fs = makeFieldDescriptorSymbols({x, x}, {3}, arena);
  ASSERT_EQ(fs.size(), 1u);
  EXPECT_EQ(fs[0].ds_ident.id_name.str(), "fdi_x");
  EXPECT_EQ(fs[0].ds_index, 3);
  EXPECT_EQ(fs[0].ds_arity, 0);
}

// ---------------------------------------------------------------------------
// The walk over generated bodies

TEST(GeneratedBodies, AnArgumentUsedOnceAndOneUnused) {
  BodyBuilder b;
  const FreeVar a = b.var("a");
  const FreeVar c = b.var("c");
  BodyPrinter p;
  // The second argument does not occur in the body and is still reported, with count 0, so a
  // caller gets its arguments back complete and in order.
  const BodyVariables bv = collectBodyVariables(b.use(a), {a, c});
  // The printed form is the name, the number the printer gave the cell, and the count of uses.
  EXPECT_EQ(p.counted(bv.bv_args), "a#1:1 c#2:0");
  EXPECT_TRUE(bv.bv_locals.empty());
  EXPECT_TRUE(bv.bv_free.empty());
}

TEST(GeneratedBodies, AFreeVariableIsCountedApartAndStopsTheFunction) {
  BodyBuilder b;
  const FreeVar a = b.var("a");
  const FreeVar v = b.var("v", 4);
  // The argument stands on both sides of the free variable, so its two uses are counted across it.
  const Expression* body = b.app(b.function("f", 0), {b.use(a), b.use(v), b.use(a)});
  const BodyVariables bv = collectBodyVariables(body, {a});
  BodyPrinter p;
  EXPECT_EQ(p.counted(bv.bv_args), "a#1:2");
  ASSERT_EQ(bv.bv_free.size(), 1u);
  EXPECT_EQ(p.counted(bv.bv_free), "v#2:1");
  EXPECT_EQ(bv.bv_free[0].fv_def_level, -1);
  // The walk alone accepts this body and merely lists v as free. It is makeFunction that refuses
  // it, because no argument, let or case would give v a value.
  EXPECT_EXIT(makeFunction(b.ident("g"), 0, {a}, body, No, BodyBuilder::kMainModule, NoPos{}),
              ::testing::ExitedWithCode(255), "");
}

// The arguments' counts start from 0 whatever they came with; a let's and a
// case's variables are locals, the last bound first; a variable met before
// the construct that binds it moves from the free ones to the locals with
// its count.
TEST(GeneratedBodies, LetsAndCasesBindLocalsTheLastBoundFirst) {
  BodyBuilder b;
  FreeVar a = b.var("a");
  // A leftover count on purpose: were it added to instead of reset, the result below would be 6
  // and not 1.
  a.fv_count = 5;
  const FreeVar s = b.var("s");
  const FreeVar l = b.var("l");
  const FreeVar x = b.var("x");
  const FreeVar y = b.var("y");
  const FreeVar z = b.var("z");
  // f s (let! s = a; l = s in case l of C x y -> x; D z -> l)
  const Expression* alts = b.algebraic_case(
      b.use(l), {b.alt(b.cons("C", 2), {x, y}, b.use(x)), b.alt(b.cons("D", 1, 1), {z}, b.use(l))});
  const Expression* let = b.let({b.bind(s, b.use(a))}, {b.bind(l, b.use(s))}, alts);
  // s is used here ahead of its let, so it first counts as free with 1. The use in l = s makes it
  // 2, and it reaches the locals with both.
  const Expression* body = b.app(b.function("f", 0), {b.use(s), let});
  const BodyVariables bv = collectBodyVariables(body, {a});
  BodyPrinter p;
  // The printer numbers the cells in the order it first meets them.
  p.vars({a, s, l, x, y, z});
  EXPECT_EQ(p.counted(bv.bv_args), "a#1:1");
  // z of the second alternative stands before x and y of the first, and the let's variables come
  // last. The unused y and z are kept with 0; l has 2, from the case's subject and from the right
  // side of D.
  EXPECT_EQ(p.counted(bv.bv_locals), "z#6:0 y#5:0 x#4:1 s#2:2 l#3:2");
  EXPECT_TRUE(bv.bv_free.empty());
  // The function made of it keeps the locals and has the arguments' arity.
  const FunDef f = makeFunction(b.ident("g"), 7, {a}, body, No, BodyBuilder::kMainModule, NoPos{});
  // The arity is the number of arguments passed in; the five locals do not count towards it.
  EXPECT_EQ(f.fun_arity, 1);
  EXPECT_EQ(p.counted(f.fun_info.fi_local_vars), "z#6:0 y#5:0 x#4:1 s#2:2 l#3:2");
  EXPECT_EQ(f.fun_info.fi_group_index, 7);
}

TEST(GeneratedBodies, DynamicAlternativesBindTheirVariable) {
  BodyBuilder b;
  const FreeVar d = b.var("d");
  const FreeVar n = b.var("n");
  DynamicPattern alt;
  // This binding makes n a local. Without it, the use in dp_rhs would leave n among the free
  // variables.
  alt.dp_var = n;
  alt.dp_rhs = b.use(n);
  const Expression* body = b.expr(b.case_of(b.use(d), DynamicPatterns{{alt}}));
  const BodyVariables bv = collectBodyVariables(body, {d});
  BodyPrinter p;
  EXPECT_EQ(p.counted(bv.bv_args), "d#1:1");
  EXPECT_EQ(p.counted(bv.bv_locals), "n#2:1");
}

// Throws when the call is of another form than FunCall, which fails the test.
int32_t index_of(const FunctionCall& call) { return std::get<FunCall>(call).index; }

// Keeps the order of the list, as that order is what the tests check; no calls give the empty
// text.
std::string calls_text(const std::vector<FunctionCall>& calls) {
  std::string out;
  for (const FunctionCall& c : calls) out += (out.empty() ? "" : " ") + std::to_string(index_of(c));
  return out;
}

// Only functions of the main module count; each once, where it was last
// met, the last met first.
TEST(GeneratedBodies, CallsOfTheMainModuleEachOnceTheLastMetFirst) {
  BodyBuilder b;
  const int32_t main = BodyBuilder::kMainModule;
  // f1 (f0 (g2 C)) (f1 f2 @ x) where g2 is of another module
  const Expression* other = b.app(b.function("g", 2, 1), {b.app(b.constructor("C", 2))});
  // Here f2 is the head of a general application rather than of an App node, so the walk has to
  // look into the head as well.
  const Expression* applied = b.expr(ExprApp{b.app(b.function("f", 2)), ExprArgs(b.arena, {b.integer(1)})});
  const Expression* body =
      b.app(b.function("f", 1), {b.app(b.function("f", 0), {other}), b.app(b.function("f", 1), {applied})});
  // The main module's functions are met in the order 1 0 1 2, a function before its arguments. f1
  // counts at its second place, so reading backwards gives 2 1 0.
  EXPECT_EQ(calls_text(collect_body_calls(body, main)), "2 1 0");
  EXPECT_EQ(calls_text(makeFunction(b.ident("h"), 0, {}, body, No, main, NoPos{}).fun_info.fi_calls), "2 1 0");
  // The same body with module 1 taken as the main one: now only g counts, by its index 2.
  EXPECT_EQ(calls_text(collect_body_calls(body, 1)), "2");
  EXPECT_EQ(calls_text(collect_body_calls(b.integer(3), main)), "");
}

// The walk reaches every child of every node in the order of its fields;
// of a selection only the selected expression. An overloaded list case has
// no rule.
TEST(GeneratedBodies, TheWalkReachesEveryChildInOrder) {
  const std::map<std::string, std::string> other_order{
      {"ExprSelection", "0"},
  };
  for (const NodeWithChildren& node : nodes_with_children()) {
    BodyBuilder b;
    std::vector<const Expression*> children;
    // Child k calls function 10 + k, so the index tells which child was reached. Calls below 10
    // are left out of the order further down, which keeps those numbers free for the node's own
    // functions.
    for (size_t k = 0; k < node.children; ++k)
      children.push_back(b.app(b.function("f", 10 + static_cast<int32_t>(k))));
    const Expression* e = node.make(b, children);
    if (std::string(node.kind) == "OverloadedListCase") {
      // The pattern ties the exit to the message about fold_guards, since other stops end with 255
      // as well.
      EXPECT_EXIT(collect_body_calls(e, BodyBuilder::kMainModule), ::testing::ExitedWithCode(255), "fold_guards");
      continue;
    }
    std::vector<FunctionCall> calls = collect_body_calls(e, BodyBuilder::kMainModule);
    // Holds the children's numbers in the order the walk met them, rebuilt from the back of the
    // list with the 10 taken off again.
    std::string order;
    // The calls come last met first.
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (index_of(*it) >= 10) order += (order.empty() ? "" : " ") + std::to_string(index_of(*it) - 10);
    EXPECT_EQ(order, other_order.count(node.kind) ? other_order.at(node.kind) : node.field_order()) << node.kind;
  }
}

// A type's list of constructor descriptors nests as deep as it has
// constructors.
TEST(GeneratedBodies, AVeryLongListIsWalkedWithoutRunningOutOfStack) {
  GenericsModule m;
  ExprBuilder b{m.predefs, m.idents, m.heaps, m.arena};
  const DefinedSymbol d{m.arena.ident("cdi_C"), 0, 4};
  // All elements are one shared node, so the list costs little besides its conses. It is the
  // 200000 levels of nesting that a recursive walk could not stand.
  std::vector<const Expression*> elements(200000, b.makeFunApp(GenericsModule::kMain, d));
  // The last element calls another function. Its index 5 in front of 4 shows that the walk got to
  // the very end of the list.
  elements.back() = b.makeFunApp(GenericsModule::kMain, DefinedSymbol{m.arena.ident("cdi_D"), 0, 5});
  const Expression* list = b.makeListExpression(elements);
  EXPECT_EQ(calls_text(collect_body_calls(list, GenericsModule::kMain)), "5 4");
  const ExprBuilder::Variable x = b.make_fresh_variable("x");
  // The walk that counts variables gets the same depth: the deep list is the second element here,
  // behind the single use of x.
  const BodyVariables bv = collectBodyVariables(b.makeListExpression({x.use, list}), {x.var});
  ASSERT_EQ(bv.bv_args.size(), 1u);
  EXPECT_EQ(bv.bv_args[0].fv_count, 1);
}

TEST(GeneratedBodies, AFormOutsideTheWalkStops) {
  BodyBuilder b;
  const Expression* e = b.expr(NoBind{});
  // The last argument is a pattern for the child's error text, which tells this stop from others
  // with the same status.
  EXPECT_EXIT(collectBodyVariables(e, {}), ::testing::ExitedWithCode(255), "foldExpr does not match");
}

}  // namespace
}  // namespace ovc::test
