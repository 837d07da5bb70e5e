// Fusion's producers: the memo of generated functions keyed by producer
// vectors, the group index a vector refers to, the writers of producers,
// the classification of a consumer application's arguments, the lookups of
// function definitions and the variable infos under fusion's extension.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "body_builders.h"
#include "core/StdCompare.h"
#include "transform/partition.h"
#include "transform/trans.h"
#include "transform/trans_private.h"

namespace ovc {
namespace {

using test::BodyBuilder;

// The module tables of the fixture end at this number, and main module functions carry it as their
// module. Expected texts such as "(F:p@0M:3)" spell the number out, so changing it means changing
// those strings too.
constexpr int32_t kMain = BodyBuilder::kMainModule;

// A function array, its classes and the state of the pass over a body
// builder's heaps.
struct FusionFixture : BodyBuilder {
  // One index serves fun_defs, cons_args and ti.ti_fun_instances: entry i of each belongs to the
  // same function. A function must therefore be added through define, which extends the three
  // together.
  std::vector<FunDef> fun_defs;
  std::vector<ConsClasses> cons_args;
  // Sized kMain + 1 so that a module number can be used directly as an index, from 0 up to and
  // including kMain. The tests put imported functions and classes into slots 1 and 2.
  std::vector<OvdModule> imported = std::vector<OvdModule>(kMain + 1);
  std::vector<CommonDefs> common_defs = std::vector<CommonDefs>(kMain + 1);
  ErrorAdmin error = test::memory_error_admin();
  PredefinedSymbols predefs;
  // Members are initialised in the order of their declaration, so ti has to stay below fun_defs,
  // cons_args, error and predefs, which its initialiser uses. The pass works on the fixture's own
  // arrays: what define adds later is seen through ti, and flags the pass sets are read back from
  // cons_args.
  TransformInfo ti{fun_defs, {}, cons_args, {}, FunctionHeap(), vars, exprs, type_heaps, 0, {}, No, error, predefs,
                   arena};

  // Fusion is the one setting a caller chooses here. A test that needs another one changes the
  // returned object, as the list module test does with ro_list_module.
  ReadOnlyTI read_only(bool fusion) const {
    return ReadOnlyTI{imported, common_defs, RootCaseMode::NotRootCase, {}, {}, {}, -1, -1, {}, kMain, fusion, -1};
  }

  // A function of the main module: its arity, body, group and classes.
  int32_t define(std::string_view name, int32_t arity, const Expression* rhs, bool can_produce = true,
                 int32_t group = 0) {
    std::vector<FreeVar> args;
    // An arity of 2 gives the parameters a0 and a1. They are made here, after the caller has built
    // rhs, so no body passed in refers to them.
    for (int32_t i = 0; i < arity; ++i) args.push_back(var("a" + std::to_string(i)));
    FunDef fd = transformed_function(name, args, rhs);
    fd.fun_info.fi_group_index = group;
    fun_defs.push_back(std::move(fd));
    // The argument classes and linear bits stay empty here; a test whose function has to consume
    // something fills them in afterwards.
    ConsClasses cc;
    cc.cc_can_produce() = can_produce;
    cons_args.push_back(cc);
    ti.ti_fun_instances.emplace_back(II_Empty{});
    // The index is taken after the push, so the first function defined gets 0. The tests rely on
    // this when they write fun(0) or expect "p@0".
    return static_cast<int32_t>(fun_defs.size() - 1);
  }

  // A generated function numbered n in a cell of its own.
  SymbIdent generated(std::string_view name, int32_t n, int32_t arity, FunctionBody body, int32_t group = 0,
                      bool can_produce = true) {
    // Definition, classes and number are all set before the record is moved into its heap cell.
    // After that move gf must not be used again; a later change goes through the cell's pointer.
    FI_Function gf;
    gf.gf_fun_def.fun_symb = ident(name);
    gf.gf_fun_def.fun_arity = arity;
    gf.gf_fun_def.fun_body = std::move(body);
    gf.gf_fun_def.fun_info.fi_group_index = group;
    gf.gf_cons_args.cc_can_produce() = can_produce;
    // The number is the caller's choice and is not checked against fun_defs. Tests that look a
    // function up by number must pick it to fit: with one function defined, the first generated
    // one has to be number 1.
    gf.gf_fun_number() = n;
    const FunctionInfoPtr p = ti.ti_fun_heap.newPtr(FunctionInfo(std::move(gf)));
    // The list and the returned symbol hold the same pointer, so a change made through
    // ti_new_functions shows when the function is read through its symbol.
    ti.ti_new_functions.push_back(p);
    return symbol(name, SymbKind(SK_GeneratedFunction(arena, SK_GeneratedFunctionFields{p, n})));
  }

  // Valid for an index that define returned, because the name is read out of the array. A
  // generated function has no entry there and is named by the symbol that generated returns.
  SymbIdent fun(int32_t index) { return function(fun_defs[index].fun_symb.id_name.view(), index); }
};

// Producers are written to a File, so a file in memory collects the text and gives it back for
// comparison.
std::string text(const Producer& p) {
  File f = File::memory();
  f << p;
  return f.contents();
}

// No separator is added, since each producer's text has its own parentheses: two empty producers
// read "(E)(E)", and a position can be counted off in the string.
std::string texts(const ProducerVector& ps) {
  std::string out;
  for (const Producer& p : ps) out += text(p);
  return out;
}

// ---------------------------------------------------------------------------
// The memo

TEST(TransMemo, LookupInsertsOnceAndFindsTheSameCell) {
  FunctionHeap heap;
  const ProducerVector v{Producer(PR_Empty{}), Producer(PR_Function{{}, 1, 4})};
  // The result carries the tree to go on with, and every lookup below is given the tree that the
  // one before it returned. An entry exists for later lookups once that returned tree is used.
  InstanceLookup first = lookup_instance(InstanceInfo(II_Empty{}), v, heap);
  EXPECT_TRUE(first.is_new);
  // A new entry's cell starts as FI_Empty. The lookup reserves the cell and leaves its contents to
  // whoever asked for it.
  EXPECT_TRUE(std::holds_alternative<FI_Empty>(heap.readPtr(first.fun_ptr)));
  InstanceLookup again = lookup_instance(first.tree, v, heap);
  EXPECT_FALSE(again.is_new);
  EXPECT_TRUE(again.fun_ptr.sameCell(first.fun_ptr));

  // Another function at the same position, or the same producers in a
  // longer vector, are other entries.
  const ProducerVector other{Producer(PR_Empty{}), Producer(PR_Function{{}, 1, 5})};
  const ProducerVector longer{Producer(PR_Empty{}), Producer(PR_Function{{}, 1, 4}), Producer(PR_Empty{})};
  InstanceLookup second = lookup_instance(again.tree, other, heap);
  EXPECT_TRUE(second.is_new);
  InstanceLookup third = lookup_instance(second.tree, longer, heap);
  EXPECT_TRUE(third.is_new);
  EXPECT_FALSE(third.fun_ptr.sameCell(second.fun_ptr));
  // Both earlier vectors are looked up again in the final tree, because an insertion may rearrange
  // nodes but must not change which cell a key leads to.
  EXPECT_TRUE(lookup_instance(third.tree, v, heap).fun_ptr.sameCell(first.fun_ptr));
  EXPECT_TRUE(lookup_instance(third.tree, other, heap).fun_ptr.sameCell(second.fun_ptr));
}

// Keys added in increasing order, as a consumer fused at one call site
// after another adds them, keep the tree balanced: its height stays within
// the bound of a balanced tree, it holds the keys in order from left to
// right, and every key finds the cell it was given.
TEST(TransMemo, IncreasingKeysKeepTheTreeBalanced) {
  FunctionHeap heap;
  InstanceInfo tree(II_Empty{});
  constexpr int32_t kKeys = 1000;
  std::vector<FunctionInfoPtr> cells;
  for (int32_t i = 0; i < kKeys; ++i) {
    // The symbol and position are the same for all keys, so the function index i is what tells
    // them apart and orders them.
    InstanceLookup added = lookup_instance(tree, {Producer(PR_Function{{}, 0, i})}, heap);
    ASSERT_TRUE(added.is_new);
    cells.push_back(added.fun_ptr);
    tree = std::move(added.tree);
  }
  // The height of each subtree, checked against its node's, and the keys
  // in order.
  std::vector<int32_t> keys;
  // A std::function is needed here because the lambda calls itself by name, which a variable
  // declared with auto could not do inside its own initialiser.
  std::function<int32_t(const InstanceInfo&)> walk = [&](const InstanceInfo& t) -> int32_t {
    const auto* node = std::get_if<II_Node>(&t);
    // An empty tree counts as height 0, so a node without children must record height 1.
    if (node == nullptr) return 0;
    const int32_t left = walk(*node->left);
    // Pushing the key between the two subtree walks lists the keys from left to right. The list
    // comes out increasing exactly when the search order holds at every node.
    keys.push_back(std::get<PR_Function>(node->producers[0]).index);
    const int32_t right = walk(*node->right);
    EXPECT_LE(std::abs(left - right), 1);
    EXPECT_EQ(node->height, 1 + std::max(left, right));
    return node->height;
  };
  // The smallest balanced tree of height h has one node more than those of heights h - 1 and h - 2
  // together: 1, 2, 4, 7, 12 and so on, 986 for height 14 and 1,596 for height 15. With 1,000 keys
  // a height of 15 is therefore impossible, and 14 is the tight limit.
  const int32_t height = walk(tree);
  // A balanced tree of 1,000 keys is at most 14 high; the spine was 1,000.
  EXPECT_LE(height, 14);
  // An assertion that ends the test, because the loop after it indexes keys up to kKeys - 1 and
  // would read past the end of a shorter vector.
  ASSERT_EQ(keys.size(), static_cast<size_t>(kKeys));
  for (int32_t i = 0; i < kKeys; ++i) EXPECT_EQ(keys[static_cast<size_t>(i)], i);
  for (int32_t i = 0; i < kKeys; ++i) {
    const InstanceLookup found = lookup_instance(tree, {Producer(PR_Function{{}, 0, i})}, heap);
    EXPECT_FALSE(found.is_new);
    EXPECT_TRUE(found.fun_ptr.sameCell(cells[static_cast<size_t>(i)]));
  }
  // Keys added in decreasing order and in no order at all balance too.
  InstanceInfo down(II_Empty{});
  // The keys run from 1,000 down to 1. This tree is judged by the height its root records; the
  // full walk is done for the increasing and the mixed order.
  for (int32_t i = kKeys; i > 0; --i) down = lookup_instance(down, {Producer(PR_Function{{}, 0, i})}, heap).tree;
  EXPECT_LE(std::get<II_Node>(down).height, 14);
  InstanceInfo mixed(II_Empty{});
  // 389 has no factor in common with 1,000, so the products modulo 1,000 run through 0, 389, 778,
  // 167 and on, meeting each key exactly once. The largest product is 388,611, well within 32
  // bits.
  for (int32_t i = 0; i < kKeys; ++i)
    mixed = lookup_instance(mixed, {Producer(PR_Function{{}, 0, (i * 389) % kKeys})}, heap).tree;
  // The walk appends to keys, so the 1,000 entries of the first tree have to go before the second
  // tree is listed.
  keys.clear();
  walk(mixed);
  ASSERT_EQ(keys.size(), static_cast<size_t>(kKeys));
  for (int32_t i = 0; i < kKeys; ++i) EXPECT_EQ(keys[static_cast<size_t>(i)], i);
}

TEST(TransMemo, OrderOfProducers) {
  BodyBuilder b;
  // Int comes before Bool among the basic types.
  const Type* int_type = b.arena.make<Type>(TB{BasicType(BT_Int{})});
  const Type* bool_type = b.arena.make<Type>(TB{BasicType(BT_Bool{})});
  // The class variable cases below depend on this order of the two types. If it were reversed
  // their expected signs would flip, so the test ends here instead of reporting misleading
  // differences.
  ASSERT_EQ(compare_by_constructor(*int_type, *bool_type), -1);
  const FreeVar x = b.var("x");
  const FreeVar y = b.var("y");
  // The application and the last type are equal in all dictionaries made here, which leaves the
  // variable and its type as the possible differences.
  auto dictionary = [&](const FreeVar& v, const Type* t) {
    return Producer(PR_Class{App{}, {{b.bound(v), t}}, int_type});
  };
  // Both symbols are named "f" and differ in their index, so a difference found between them
  // cannot come from the name.
  const SymbIdent f2 = b.function("f", 2);
  const SymbIdent f3 = b.function("f", 3);
  struct Case {
    const char* what;
    Producer node;
    Producer fresh;
    // The sign is seen from the second producer: 1 when node comes before fresh, -1 when it comes
    // after, 0 when the two are the same key. Function 2 against function 3 gives 1, whereas
    // compare_by_constructor gives -1 for an earlier first operand.
    int expected;
  };
  const Case cases[] = {
      {"constructors in declaration order", Producer(PR_Empty{}), Producer(PR_Unused{}), 1},
      {"and the other way", Producer(PR_Curried{f2, 1}), Producer(PR_Function{f2, 1, 2}), -1},
      {"function indexes", Producer(PR_Function{f2, 1, 2}), Producer(PR_Function{f3, 1, 3}), 1},
      {"curried by the symbol alone", Producer(PR_Curried{f2, 1}), Producer(PR_Curried{f2, 3}), 0},
      {"curried symbols", Producer(PR_Curried{f3, 1}), Producer(PR_Curried{f2, 1}), -1},
      {"class variables do not count", dictionary(x, int_type), dictionary(y, int_type), 0},
      {"the types of class variables do", dictionary(x, bool_type), dictionary(x, int_type), -1},
      {"fewer class variables first", Producer(PR_Class{App{}, {}, int_type}), dictionary(x, int_type), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(compare_producers(c.node, c.fresh), c.expected) << c.what;
}

TEST(TransMemo, UpdateStoresTheTreeWhereTheConsumerKeepsIt) {
  FusionFixture fx;
  fx.define("f", 1, fx.integer(1));
  const SymbIdent g = fx.generated("g", 7, 1, FunctionBody(TransformedBody{{}, fx.integer(2)}));
  const ProducerVector v{Producer(PR_Unused{})};

  // Looking up does not store anything with the consumer. The grown tree becomes the consumer's
  // when update_instance_info is called with it, and the lookup after that starts from
  // ti_fun_instances to show it arrived.
  InstanceLookup in_f = lookup_instance(fx.ti.ti_fun_instances[0], v, fx.ti.ti_fun_heap);
  update_instance_info(fx.fun(0).symb_kind, in_f.tree, fx.ti.ti_fun_instances, fx.ti.ti_fun_heap);
  EXPECT_FALSE(lookup_instance(fx.ti.ti_fun_instances[0], v, fx.ti.ti_fun_heap).is_new);

  // A generated consumer beyond the array keeps its tree in its cell.
  const auto& fields = *get_boxed_if<SK_GeneratedFunction>(&g.symb_kind);
  InstanceLookup in_g =
      lookup_instance(std::get<FI_Function>(fx.ti.ti_fun_heap.readPtr(fields.fun_ptr)).gf_instance_tree, v,
                      fx.ti.ti_fun_heap);
  update_instance_info(g.symb_kind, in_g.tree, fx.ti.ti_fun_instances, fx.ti.ti_fun_heap);
  // The cell is read afresh instead of reusing in_g.tree, so that the hit proves the tree was
  // written to the cell.
  const InstanceLookup found = lookup_instance(
      std::get<FI_Function>(fx.ti.ti_fun_heap.readPtr(fields.fun_ptr)).gf_instance_tree, v, fx.ti.ti_fun_heap);
  EXPECT_FALSE(found.is_new);
  EXPECT_TRUE(found.fun_ptr.sameCell(in_g.fun_ptr));
}

TEST(TransMemo, ListsOfAddedPositions) {
  // Both ends of the range count: 2 to 4 makes three entries, 3 to 3 one, 0 to 1 two. A range
  // whose end lies before its start, as 5 to 4, makes none.
  EXPECT_EQ(added_cons_classes(2, 4), (std::vector<int32_t>{-2, -2, -2}));
  EXPECT_EQ(added_linear_bits(3, 3), (std::vector<bool>{true}));
  EXPECT_TRUE(added_producers(5, 4).empty());
  EXPECT_EQ(texts(added_producers(0, 1)), "(E)(E)");
}

TEST(TransMemoDeathTest, OtherConsumersAndMixedConstructorsStop) {
  // A constructor has neither a slot in the instance array nor a cell of its own, so there is
  // nowhere to store a tree and the run ends. EXPECT_EXIT runs the statement in a child process,
  // so these variables stay unchanged in the test itself.
  InstanceInfo tree(II_Empty{});
  std::vector<InstanceInfo> instances;
  FunctionHeap heap;
  EXPECT_EXIT(update_instance_info(SymbKind(SK_Constructor{}), tree, instances, heap),
              testing::ExitedWithCode(255), "rule 'update_instance_info;216' in module 'trans' does not match");
  // Arguments can be compared between producers of the same constructor. A caller has to settle a
  // difference in constructors first, since a mixed pair ends the run.
  EXPECT_EXIT(compare_constructor_arguments(Producer(PR_Empty{}), Producer(PR_Unused{})),
              testing::ExitedWithCode(255), "compare_constructor_arguments;378");
}

// ---------------------------------------------------------------------------
// Writers and group indexes

TEST(TransProducerText, ProducersAndSymbols) {
  BodyBuilder b;
  const SymbIdent local = b.local_macro_function("f", 7);
  const SymbIdent global = b.function("g", 2, 5);
  const SymbIdent overloaded = b.symbol("h", SymbKind(SK_OverloadedFunction{Global<int32_t>{4, 1}}));
  const SymbIdent constructor = b.constructor("C", 1);
  struct Case {
    Producer p;
    const char* expected;
  };
  // The number after the @ comes from the symbol, not from the producer: the generated case holds
  // 9 and prints 4, the index in its symbol. A global adds M: and its module, a local macro
  // function has no module part, and a constructor is written by its name alone.
  const Case cases[] = {
      {Producer(PR_Empty{}), "(E)"},
      {Producer(PR_Unused{}), "(U)"},
      {Producer(PR_Function{local, 1, 7}), "(F:f@7)"},
      {Producer(PR_Curried{global, 1}), "(P:g@2M:5)"},
      {Producer(PR_GeneratedFunction{overloaded, 1, 9}), "(G:h[o]@4M:1)"},
      {Producer(PR_Constructor{constructor, 0, {}}), "(C:C)"},
      {Producer(PR_Class{App{global, {}}, {}, nullptr}), "(O::g@2M:5)"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.p), c.expected);
}

TEST(TransGroupIndex, HighestGroupOfTheProducers) {
  FusionFixture fx;
  fx.define("f", 0, fx.integer(1), true, 1);
  fx.define("g", 0, fx.integer(1), true, 4);
  fx.define("h", 0, fx.integer(1), true, 6);
  // Number 9 and group 8 differ on purpose, so that an answer of 8 can only come from the group
  // stored in the cell.
  const SymbIdent later = fx.generated("later", 9, 0, FunctionBody(TransformedBody{{}, fx.integer(1)}), 8);
  // The state starts at 2 and producers may raise it but not lower it. The function of group 4
  // therefore gives 4, and the one of group 1 leaves 2.
  auto max_of = [&](ProducerVector ps, int32_t start = 2) {
    GroupIndexState state{start, fx.cons_args, fx.fun_defs, fx.ti.ti_fun_heap};
    max_group_index_of_producers(ps, kMain, state);
    return state.gis_max;
  };
  EXPECT_EQ(max_of({Producer(PR_Empty{}), Producer(PR_Unused{}), Producer(PR_Constructor{fx.constructor("C"), 0, {}})}), 2);
  EXPECT_EQ(max_of({Producer(PR_Function{fx.fun(1), 0, 1})}), 4);
  EXPECT_EQ(max_of({Producer(PR_Function{fx.fun(0), 0, 0})}), 2);
  EXPECT_EQ(max_of({Producer(PR_GeneratedFunction{later, 0, 9})}), 8);
  // A curried function of another module raises nothing, whatever its index.
  EXPECT_EQ(max_of({Producer(PR_Curried{fx.function("g", 1, kMain + 1), 0})}), 2);
  // Index 2 is h, the third function defined, in group 6. A local macro function has no module of
  // its own and counts as one of the main module.
  EXPECT_EQ(max_of({Producer(PR_Curried{fx.local_macro_function("h", 2), 0})}), 6);
  // A dictionary whose arguments call a function of a later group; a
  // function beyond the classified ones is not looked at.
  const Expression* dictionary_args = fx.app(fx.constructor("D"), {fx.app(fx.fun(2)), fx.app(fx.function("x", 40))});
  // The dictionary's own symbol is a constructor and has no group, so the 6 must come from the
  // call of h inside its argument. Index 40 lies beyond the three classified functions, and
  // reading an entry for it would run off the array.
  EXPECT_EQ(max_of({Producer(PR_Class{std::get<App>(*dictionary_args), {}, nullptr})}), 6);
}

TEST(TransGroupIndexDeathTest, ACurriedConstructorStops) {
  FusionFixture fx;
  // Empty arrays are enough, because the run ends before a definition or a class would be read.
  GroupIndexState state{0, fx.cons_args, fx.fun_defs, fx.ti.ti_fun_heap};
  // The expected output is a regular expression, hence the escaped parentheses. The producer's
  // text is written on a line of its own before the message, which tells which producer was not
  // handled.
  EXPECT_EXIT(max_group_index_of_producer(Producer(PR_Curried{fx.constructor("C"), 0}), kMain, state),
              testing::ExitedWithCode(255), "\\(P:C\\)\ntrans: max_group_index_of_producer");
  EXPECT_EXIT(foldr_expr_st([](const Expression*) {}, fx.expr(FailExpr{})), testing::ExitedWithCode(255),
              "foldr_expr_st;753");
}

// ---------------------------------------------------------------------------
// Definitions and classes of producers

TEST(TransProducerTypes, DefinitionsByNumberAndKind) {
  // With one function in the array, number 0 is found there and number 1 is the first entry of
  // ti_new_functions. A symbol needs no such arithmetic: a generated one leads straight to its
  // cell.
  FusionFixture fx;
  fx.define("f", 0, fx.integer(1));
  const SymbIdent g = fx.generated("g", 1, 2, FunctionBody(TransformedBody{{}, fx.integer(2)}));
  EXPECT_EQ(fun_def_of_number(0, fx.fun_defs, fx.ti.ti_new_functions, fx.ti.ti_fun_heap).fun_symb.id_name.view(), "f");
  EXPECT_EQ(fun_def_of_number(1, fx.fun_defs, fx.ti.ti_new_functions, fx.ti.ti_fun_heap).fun_symb.id_name.view(), "g");
  EXPECT_EQ(get_fun_def(g.symb_kind, kMain, fx.fun_defs, fx.ti.ti_fun_heap).fun_arity, 2);
  EXPECT_EQ(get_fun_def(fx.local_macro_function("f", 0).symb_kind, kMain, fx.fun_defs, fx.ti.ti_fun_heap)
                .fun_symb.id_name.view(),
            "f");

  // A number equal to the array's size goes to the function heap.
  set_group_index_of_function(1, 5, fx.fun_defs, fx.ti.ti_new_functions, fx.ti.ti_fun_heap);
  set_group_index_of_function(0, 3, fx.fun_defs, fx.ti.ti_new_functions, fx.ti.ti_fun_heap);
  // The group was set by number and is read back through g's symbol. Both ways must reach the same
  // cell, or the symbol would still show the old group 0.
  EXPECT_EQ(get_fun_def(g.symb_kind, kMain, fx.fun_defs, fx.ti.ti_fun_heap).fun_info.fi_group_index, 5);
  EXPECT_EQ(fx.fun_defs[0].fun_info.fi_group_index, 3);

  // The kind of symbol handed back follows from where the number was found: a generated function's
  // beyond the array, a global function of the given module inside it.
  const FunDefAndSymbol of_g =
      fun_def_and_symbol_of_index(1, fx.fun_defs, fx.ti.ti_new_functions, fx.ti.ti_fun_heap, kMain, fx.arena);
  EXPECT_EQ(get_boxed_if<SK_GeneratedFunction>(&of_g.kind)->index, 1);
  const FunDefAndSymbol of_f =
      fun_def_and_symbol_of_index(0, fx.fun_defs, fx.ti.ti_new_functions, fx.ti.ti_fun_heap, kMain, fx.arena);
  EXPECT_EQ(std::get<SK_Function>(of_f.kind).global.glob_module, kMain);
}

TEST(TransProducerTypes, ClassesOfProducers) {
  FusionFixture fx;
  fx.define("f", 0, fx.integer(1), true);
  const SymbIdent g = fx.generated("g", 1, 0, FunctionBody(TransformedBody{{}, fx.integer(2)}), 0, true);
  // Fusion is off and the answers are still true for functions that can produce. The class is
  // reported on its own; determineProducers is where the fusion switch takes effect, as the
  // classification tests below show.
  const ReadOnlyTI ro = fx.read_only(false);
  EXPECT_TRUE(get_producer_class(fx.fun(0).symb_kind, ro, fx.cons_args, fx.ti.ti_fun_heap));
  EXPECT_TRUE(get_producer_class(g.symb_kind, ro, fx.cons_args, fx.ti.ti_fun_heap));
  EXPECT_FALSE(get_producer_class(fx.constructor("C").symb_kind, ro, fx.cons_args, fx.ti.ti_fun_heap));
  // Another module's function never, whatever its own classification.
  EXPECT_FALSE(get_producer_class(fx.function("f", 0, kMain + 1).symb_kind, ro, fx.cons_args, fx.ti.ti_fun_heap));
}

TEST(TransProducerTypes, ImportedContextsBecomeLeadingStrictDictionaries) {
  FusionFixture fx;
  ClassDef eq;
  eq.class_dictionary = DefinedSymbol{fx.ident("dictEq"), 1, 0};
  eq.class_arity = 1;
  // This count decides the attribute of the dictionary's type argument: with 0, as here, it
  // becomes TA_Multi, and with 1, as for the second class, TA_MultiOfPropagatingConsVar.
  eq.class_cons_vars = 0;
  fx.common_defs[1].com_class_defs.push_back(eq);
  ClassDef functor = eq;
  functor.class_dictionary = DefinedSymbol{fx.ident("dictFunctor"), 1, 1};
  functor.class_cons_vars = 1;
  fx.common_defs[1].com_class_defs.push_back(functor);
  const Type* a = fx.arena.make<Type>(TB{BasicType(BT_Int{})});
  FunType ft;
  ft.ft_arity = 1;
  ft.ft_type.st_args = {AType{TypeAttribute(TA_Multi{}), a}};
  ft.ft_type.st_arity = 1;
  ft.ft_type.st_result = AType{TypeAttribute(TA_Multi{}), a};
  std::vector<TypeContext> contexts(2);
  // The context names class 0 of module 1, while the function is put into module 2. The class must
  // be looked up in the module the context gives, not in the function's own.
  contexts[0].tc_class = TypeContextClass(TCClass{Global<DefinedSymbol>{DefinedSymbol{fx.ident("Eq"), 1, 0}, 1}});
  contexts[0].tc_types = {a};
  contexts[1].tc_class = TypeContextClass(TCClass{Global<DefinedSymbol>{DefinedSymbol{fx.ident("Functor"), 1, 1}, 1}});
  contexts[1].tc_types = {a};
  ft.ft_type.st_context = RareList<TypeContext>(contexts);
  fx.imported[2].ovd_functions.push_back(ft);

  const SymbolType st = get_producer_type(fx.function("f", 0, 2), fx.read_only(false), fx.fun_defs,
                                          fx.ti.ti_fun_heap, fx.arena);
  // One argument of its own plus two contexts make three. The context list is empty afterwards
  // because the dictionaries now stand among the arguments, and keeping both would count them
  // twice.
  ASSERT_EQ(st.st_arity, 3);
  EXPECT_TRUE(st.st_context.empty());
  EXPECT_EQ(std::get<TA>(*st.st_args[0].at_type).type_symb.type_ident.id_name.view(), "dictEq");
  EXPECT_EQ(std::get<TA>(*st.st_args[1].at_type).type_symb.type_ident.id_name.view(), "dictFunctor");
  EXPECT_TRUE(std::holds_alternative<TA_Multi>(std::get<TA>(*st.st_args[0].at_type).type_args[0].at_attribute));
  EXPECT_TRUE(std::holds_alternative<TA_MultiOfPropagatingConsVar>(
      std::get<TA>(*st.st_args[1].at_type).type_args[0].at_attribute));
  EXPECT_TRUE(arg_is_strict(0, st.st_args_strictness));
  EXPECT_TRUE(arg_is_strict(1, st.st_args_strictness));
  // The function's own argument moves from position 0 to position 2. It stays lazy: the strict
  // positions added for the dictionaries must not spill over to it.
  EXPECT_FALSE(arg_is_strict(2, st.st_args_strictness));
}

TEST(TransProducerTypesDeathTest, MissingFunctionsStop) {
  FusionFixture fx;
  EXPECT_EXIT(fun_def_of_number(3, fx.fun_defs, fx.ti.ti_new_functions, fx.ti.ti_fun_heap),
              testing::ExitedWithCode(255), "drat");
  EXPECT_EXIT(get_fun_def(fx.function("f", 0, kMain + 1).symb_kind, kMain, fx.fun_defs, fx.ti.ti_fun_heap),
              testing::ExitedWithCode(255), "sanity check 2 failed in module trans");
}

// ---------------------------------------------------------------------------
// The classification of a consumer application

struct Classified {
  // The producers have one parenthesised entry for each class of the consumer. The arguments are
  // those left after the classification, so their number can differ from the number of producers.
  std::string producers;
  std::string args;
};

Classified classify(FusionFixture& fx, bool fusion, std::vector<int32_t> classes, std::vector<const Expression*> args,
                    ConsumerFlags flags = {}, Optional<SymbolType> type = No) {
  ConsClasses cc;
  cc.cc_arg_count() = static_cast<int32_t>(classes.size());
  cc.cc_args = classes;
  // Every position is linear and every producer starts out empty, so a refused argument in these
  // tests was not refused for being used more than once.
  cc.cc_linear_bits = std::vector<bool>(classes.size(), true);
  const ReadOnlyTI ro = fx.read_only(fusion);
  DeterminedProducers d = determineProducers(flags, type, cc, args, ProducerVector(classes.size(), Producer(PR_Empty{})),
                                             ro, fx.ti);
  Classified out{texts(d.producers), ""};
  // One printer serves all the arguments of the result, so that a variable occurring in several of
  // them is written the same way.
  test::BodyPrinter printer;
  for (const Expression* e : d.args) out.args += (out.args.empty() ? "" : ", ") + printer.expr(e);
  return out;
}

TEST(TransDetermineProducers, ArgumentsOfAConsumerApplication) {
  FusionFixture fx;
  const FreeVar x = fx.var("x");
  const int32_t p = fx.define("p", 1, fx.integer(1));
  const int32_t q = fx.define("q", 1, fx.integer(1), /*can_produce=*/false);
  const Expression* p_of_x = fx.app(fx.fun(p), {fx.use(x)});

  // Only the first producer is taken; what follows stays as it is.
  Classified two = classify(fx, true, {-3, -3}, {p_of_x, fx.app(fx.fun(p), {fx.integer(2)})});
  // The application p x at position 0 becomes the producer and its own argument x takes its place
  // in the list. The second application of p would qualify just as well, but it is left whole with
  // an empty producer.
  EXPECT_EQ(two.producers, "(F:p@0M:3)(E)");
  EXPECT_EQ(two.args, "x#1, p 2");

  // Fewer arguments than classes: the rest stays empty.
  EXPECT_EQ(classify(fx, true, {0, -3, -3}, {fx.integer(1)}).producers, "(E)(E)(E)");

  // Without fusion no function is a producer; one that may not produce
  // never is.
  EXPECT_EQ(classify(fx, false, {-3}, {p_of_x}).producers, "(E)");
  EXPECT_EQ(classify(fx, true, {-3}, {fx.app(fx.fun(q), {fx.use(x)})}).producers, "(E)");

  // An unsaturated application is curried with fusion or property bit 1.
  const Expression* p_unsaturated = fx.app(fx.fun(p));
  // p takes one argument and gets none, so the application is a function value and is recorded as
  // PR_Curried, printed with P instead of F.
  EXPECT_EQ(classify(fx, true, {-3}, {p_unsaturated}).producers, "(P:p@0M:3)");
  EXPECT_EQ(classify(fx, false, {-3}, {p_unsaturated}).producers, "(E)");
  EXPECT_EQ(classify(fx, false, {-3}, {p_unsaturated}, ConsumerFlags{true, false, false}).producers, "(P:p@0M:3)");

  // A saturated application of an imported function is never a producer.
  FunType imported;
  // An imported function is measured by its type's arity. With 1, the application to one argument
  // is saturated and refused, and the one without arguments is unsaturated and becomes a curried
  // producer.
  imported.ft_type.st_arity = 1;
  fx.imported[1].ovd_functions.push_back(imported);
  EXPECT_EQ(classify(fx, true, {-3}, {fx.app(fx.function("i", 0, 1), {fx.integer(1)})}).producers, "(E)");
  EXPECT_EQ(classify(fx, true, {-3}, {fx.app(fx.function("i", 0, 1))}).producers, "(P:i@0M:1)");

  // A constructor application without a dictionary's info is no producer.
  EXPECT_EQ(classify(fx, true, {-3}, {fx.app(fx.constructor("C"), {fx.integer(1)})}).producers, "(E)");
}

// An argument the consumer does not use is dropped with fusion, where the
// position after it is lazy or the type is unknown.
TEST(TransDetermineProducers, UnusedArguments) {
  FusionFixture fx;
  SymbolType st;
  st.st_arity = 3;
  st.st_args_strictness = StrictnessList();
  SymbolType own_strict = st;  // positions 0 and 1
  // Positions 0 and 1 are strict and position 2 is lazy. The unused argument is at 1, so this type
  // separates its own strictness, which does not matter, from that of the position after it, which
  // does.
  own_strict.st_args_strictness = first_n_strict(2);
  SymbolType next_strict = st;  // positions 0, 1 and 2
  next_strict.st_args_strictness = first_n_strict(3);
  struct Case {
    const char* what;
    bool fusion;
    Optional<SymbolType> type;
    const char* producers;
    const char* args;
  };
  const Case cases[] = {
      {"unknown type", true, No, "(E)(U)(E)", "1, 3"},
      {"lazy next position", true, st, "(E)(U)(E)", "1, 3"},
      {"its own strictness is not looked at", true, own_strict, "(E)(U)(E)", "1, 3"},
      {"strict next position", true, next_strict, "(E)(E)(E)", "1, 2, 3"},
      {"without fusion", false, No, "(E)(E)(E)", "1, 2, 3"},
  };
  for (const Case& c : cases) {
    // The unused argument sits at position 1.
    Classified r = classify(fx, c.fusion, {0, -1, 0}, {fx.integer(1), fx.integer(2), fx.integer(3)}, {}, c.type);
    // A dropped argument leaves a (U) behind: there are still three producers while the arguments
    // shrink to two. Code that pairs producers with arguments has to allow for that.
    EXPECT_EQ(r.producers, c.producers) << c.what;
    EXPECT_EQ(r.args, c.args) << c.what;
  }
}

TEST(TransDetermineProducers, GeneratedFunctions) {
  FusionFixture fx;
  const SymbIdent done = fx.generated("done", 4, 1, FunctionBody(TransformedBody{{}, fx.integer(1)}));
  // The body is the same as that of done except for the Expanding around it. A function still
  // being expanded has no finished body to fuse with, so its saturated application is refused.
  const SymbIdent expanding = fx.generated("expanding", 5, 1, FunctionBody(Expanding{TransformedBody{{}, fx.integer(1)}}));
  EXPECT_EQ(classify(fx, true, {-3}, {fx.app(done, {fx.integer(1)})}).producers, "(G:done@4)");
  EXPECT_EQ(classify(fx, true, {-3}, {fx.app(expanding, {fx.integer(1)})}).producers, "(E)");
  EXPECT_EQ(classify(fx, true, {-3}, {fx.app(done)}).producers, "(P:done@4)");
}

TEST(TransDetermineProducers, BodiesThatCanBeProduced) {
  BodyBuilder b;
  const FreeVar x = b.var("x");
  EXPECT_TRUE(producer_body_ok(b.integer(1)));
  // The builder takes strict bindings first and lazy ones second. The same let is accepted with a
  // lazy binding and refused, on the next line, with a strict one.
  EXPECT_TRUE(producer_body_ok(b.let({}, {b.bind(x, b.integer(1))}, b.use(x))));
  EXPECT_FALSE(producer_body_ok(b.let({b.bind(x, b.integer(1))}, {}, b.use(x))));
  EXPECT_FALSE(producer_body_ok(b.expr(ABCCodeExpr{})));
}

// The producer test of a group of one function, after the regrouping that
// stores its calls, answers as the walk of the whole body does, whether it
// walks the body or passes it by its calls.
TEST(TransSafeProducers, TheTestAfterTheRegroupingAnswersAsTheWalk) {
  constexpr int32_t kGroup = 5;
  const struct {
    const char* what;
    // The body is given as a function because its expressions belong to the heaps of a fixture,
    // and each run below makes a fixture of its own.
    std::function<const Expression*(FusionFixture&, const SymbIdent& other, const SymbIdent& later,
                                    const SymbIdent& self, const SymbIdent& generated)>
        body;
    bool safe;
  } cases[] = {
      {"a call out of the group", [](FusionFixture& fx, auto& other, auto&, auto&, auto&) {
         return fx.app(other, {fx.integer(1)});
       }, true},
      {"code below a call out of the group", [](FusionFixture& fx, auto& other, auto&, auto&, auto&) {
         return fx.app(other, {fx.expr(ABCCodeExpr{})});
       }, false},
      {"an EE below a constructor", [](FusionFixture& fx, auto&, auto&, auto&, auto&) {
         return fx.app(fx.constructor("C"), {fx.expr(EE{})});
       }, false},
      {"a call of itself", [](FusionFixture& fx, auto&, auto&, auto& self, auto&) {
         return fx.app(self, {fx.integer(1)});
       }, true},
      // A later function still holds its first group number, the one
      // tested; its linear argument is a call of it again.
      {"a function of the tested group number consuming itself", [](FusionFixture& fx, auto&, auto& later, auto&, auto&) {
         // The outer call consumes its argument at a linear position of class -3, and that
         // argument is again a call into the tested group. This pairing is what makes the body
         // unsafe; the same call on a literal would not.
         return fx.app(later, {fx.app(later, {fx.integer(1)})});
       }, false},
      {"a generated function of the group consuming itself", [](FusionFixture& fx, auto&, auto&, auto&, auto& gen) {
         return fx.app(gen, {fx.app(gen, {fx.integer(1)})});
       }, false},
      {"a generated function of the group on a literal", [](FusionFixture& fx, auto&, auto&, auto&, auto& gen) {
         return fx.app(gen, {fx.integer(1)});
       }, true},
      {"a function of the group consuming itself in a let", [](FusionFixture& fx, auto&, auto& later, auto&, auto&) {
         const FreeVar x = fx.var("x");
         return fx.let({}, {fx.bind(x, fx.app(later, {fx.app(later, {fx.integer(1)})}))}, fx.use(x));
       }, false},
      // The call of the group is the argument's let, not the argument.
      {"a function of the group on a let calling it", [](FusionFixture& fx, auto&, auto& later, auto&, auto&) {
         const FreeVar x = fx.var("x");
         return fx.app(later, {fx.let({}, {fx.bind(x, fx.app(later, {fx.integer(1)}))}, fx.use(x))});
       }, true},
      {"a function of the group on a call out of the group", [](FusionFixture& fx, auto& other, auto& later, auto&, auto&) {
         return fx.app(later, {fx.app(other, {fx.integer(1)})});
       }, true},
  };
  for (const auto& c : cases) {
    // Each body is tested twice: once with the list of stops from the regrouping, which lets the
    // test rely on the stored calls, and once without it, which makes it walk the body. The
    // expected answer is the same.
    for (const bool by_calls : {true, false}) {
      // The regrouping and the test change definitions, classes and heaps, so the two runs may not
      // share a fixture.
      FusionFixture fx;
      PredefinedIdents idents;
      // Group 7 lies outside the tested group 5, so calls of this function count as leaving the
      // group.
      const SymbIdent other = fx.fun(fx.define("other", 1, fx.integer(0), true, 7));
      const int32_t later = fx.define("later", 1, fx.integer(0), true, kGroup);
      fx.cons_args[static_cast<size_t>(later)].cc_args = {-3};
      fx.cons_args[static_cast<size_t>(later)].cc_linear_bits = {true};
      // f starts with a placeholder body because some cases call f itself, and its symbol does not
      // exist until it is defined. The real body is put in further down, once all four symbols are
      // known.
      const int32_t f = fx.define("f", 0, fx.integer(0));
      const SymbIdent gen = fx.generated("gen", 10, 1, FunctionBody(TransformedBody{{}, fx.integer(1)}), kGroup);
      // The cell just pushed by generated is the last in the list. It gets the same class and
      // linear bit as later, so the two kinds of function are tested under equal conditions.
      FI_Function& gf = std::get<FI_Function>(fx.ti.ti_fun_heap.editPtr(fx.ti.ti_new_functions.back()));
      gf.gf_cons_args.cc_args = {-3};
      gf.gf_cons_args.cc_linear_bits = {true};
      std::get<TransformedBody>(fx.fun_defs[static_cast<size_t>(f)].fun_body).tb_rhs =
          c.body(fx, other, fx.fun(later), fx.fun(f), gen);
      // Cleared first, so that a true flag afterwards can only have been set by
      // determine_safe_producers.
      fx.cons_args[static_cast<size_t>(f)].cc_flag = false;
      std::vector<int32_t> stops;
      // This has to run before the test of producers: it stores the calls of f and fills stops,
      // both of which the variant by calls reads.
      partition_new_functions(fx.fun_defs, fx.ti.ti_new_functions, {f}, fx.ti.ti_fun_heap, fx.predefs, fx.vars,
                              fx.exprs, fx.error, kGroup, 100, kMain, 0, 0, idents, fx.arena, nullptr, nullptr,
                              nullptr, nullptr, nullptr, &stops);
      // A null pointer means that no list is available, which is not the same as an empty list: an
      // empty one says that no regrouped body holds a stop.
      determine_safe_producers({f}, kMain, kGroup, fx.ti, by_calls ? &stops : nullptr);
      EXPECT_EQ(fx.cons_args[static_cast<size_t>(f)].cc_flag, c.safe) << c.what << (by_calls ? ", by calls" : "");
    }
  }
}

TEST(TransSafeProducers, EveryRegroupingListsTheBodiesHoldingAStop) {
  FusionFixture fx;
  PredefinedIdents idents;
  const int32_t plain = fx.define("plain", 0, fx.integer(0));
  const int32_t code = fx.define("code", 0, fx.expr(ABCCodeExpr{}));
  Case overloaded;
  overloaded.case_expr = fx.integer(1);
  // A case over overloaded list patterns is a stop by itself, even with no alternatives, as the
  // expected list for this function shows.
  overloaded.case_guards = OverloadedListPatterns{OverloadedListType(OverloadedList{}), fx.integer(2), {}};
  overloaded.case_info_ptr = fx.exprs.newPtr(ExprInfo(EI_Empty{}));
  const int32_t list = fx.define("list", 0, fx.expr(std::move(overloaded)));
  const SymbIdent other = fx.fun(fx.define("other", 1, fx.integer(0)));
  // A call standing as the argument of another call makes the body a stop, although it has neither
  // code nor an overloaded list in it. The next function shows that a constructor application in
  // the same place does not.
  const int32_t nested = fx.define("nested", 0, fx.app(other, {fx.app(other, {fx.integer(1)})}));
  const int32_t on_constructor = fx.define("on_constructor", 0, fx.app(other, {fx.app(fx.constructor("C"), {})}));
  const struct {
    std::vector<int32_t> regrouped;
    std::vector<int32_t> stops;
  } cases[] = {{{plain}, {}},
               {{code}, {code}},
               {{list}, {list}},
               {{plain, code, list}, {code, list}},
               {{nested}, {nested}},
               {{on_constructor}, {}}};
  for (const auto& c : cases) {
    // The 99 is no function of this test. It has to be gone afterwards, which shows that the
    // regrouping replaces the list instead of adding to it. The fixture is shared by the cases, so
    // code and list are also regrouped a second time and must be listed again.
    std::vector<int32_t> stops{99};
    partition_new_functions(fx.fun_defs, fx.ti.ti_new_functions, c.regrouped, fx.ti.ti_fun_heap, fx.predefs, fx.vars,
                            fx.exprs, fx.error, 0, 100, kMain, 0, 0, idents, fx.arena, nullptr, nullptr, nullptr,
                            nullptr, nullptr, &stops);
    // Sorted because the order in which bodies are listed is not part of what is expected.
    std::sort(stops.begin(), stops.end());
    EXPECT_EQ(stops, c.stops) << c.regrouped.size() << " regrouped";
  }
}

TEST(TransDetermineProducersDeathTest, MoreArgumentsThanClassesStop) {
  FusionFixture fx;
  // The consumer has no classes at all, so the single argument has nothing to be matched with.
  // Fewer arguments than classes are accepted, as tested above, but not more.
  ConsClasses cc;
  const ReadOnlyTI ro = fx.read_only(true);
  const std::vector<const Expression*> args{fx.integer(1)};
  EXPECT_EXIT(determineProducers({}, No, cc, args, {}, ro, fx.ti), testing::ExitedWithCode(255),
              "rule 'determineProducers' in module 'trans' does not match");
}

// ---------------------------------------------------------------------------
// Variable infos under the extension

TEST(TransVarInfo, ExtensionsSurviveWrites) {
  BodyBuilder b;
  const FreeVar x = b.var("x");
  const Type* t1 = b.arena.make<Type>(TB{BasicType(BT_Int{})});
  const Type* t2 = b.arena.make<Type>(TB{BasicType(BT_Bool{})});
  // The count of 3 is the info that has to survive: the extension is put around it, and a read
  // under the extension must still find it.
  b.vars.writePtr(x.fv_info_ptr, VarInfo(VI_Count{3, false}));
  set_extended_var_info(x.fv_info_ptr, TypeAttribute(TA_Multi{}), t1, b.vars);
  {
    // The reference points into the heap, so it is confined to this block and not used after the
    // next write to the same variable.
    const auto& first = std::get<VI_Extended>(b.vars.readPtr(x.fv_info_ptr));
    EXPECT_EQ(first.extension.get().at_type, t1);
    EXPECT_TRUE(std::holds_alternative<TA_Multi>(first.extension.get().at_attribute));
  }
  set_extended_var_info(x.fv_info_ptr, TypeAttribute(TA_Unique{}), t2, b.vars);
  const auto& extended = std::get<VI_Extended>(b.vars.readPtr(x.fv_info_ptr));
  EXPECT_EQ(extended.extension.get().at_type, t2);
  EXPECT_TRUE(std::holds_alternative<TA_Unique>(extended.extension.get().at_attribute));
  // The second extension replaced the first instead of wrapping it. Had the two been nested, one
  // step under the extension would give another VI_Extended and std::get would throw.
  EXPECT_EQ(std::get<VI_Count>(read_var_info_under_extension(x.fv_info_ptr, b.vars)).count, 3);

  const Expression* e = b.integer(4);
  write_expression_var_info(x.fv_info_ptr, e, b.vars);
  EXPECT_EQ(std::get<VI_Expression>(read_var_info_under_extension(x.fv_info_ptr, b.vars)).expr, e);
  // Writing the expression replaced the count but left the extension, so the type t2 is still
  // there.
  EXPECT_EQ(std::get<VI_Extended>(b.vars.readPtr(x.fv_info_ptr)).extension.get().at_type, t2);

  // Without an extension the info is replaced whole.
  const FreeVar y = b.var("y");
  write_var_info_keeping_extension(y.fv_info_ptr, VarInfo(VI_Used{}), b.vars);
  EXPECT_TRUE(std::holds_alternative<VI_Used>(b.vars.readPtr(y.fv_info_ptr)));
  EXPECT_TRUE(is_used_or_expanded(b.vars.readPtr(y.fv_info_ptr)));
}

TEST(TransVarInfo, RootCaseModeAndKinds) {
  BodyBuilder b;
  EXPECT_EQ(root_case_mode_of(b.int_case(b.integer(1), {b.alt(BasicValue(BVInt{1}), b.integer(2))})),
            RootCaseMode::RootCase);
  EXPECT_EQ(root_case_mode_of(b.integer(1)), RootCaseMode::NotRootCase);
  EXPECT_FALSE(is_not_caf(FunKind(FK_Caf{})));
  EXPECT_TRUE(is_not_caf(FunKind(FK_Function{})));
}

// ---------------------------------------------------------------------------
// The walk: types of bound variables, member selections

const Type* basic(BodyBuilder& b, BasicType t) { return b.arena.make<Type>(TB{t}); }

// Null stands for a variable without an extension, which lets a test state that the walk left a
// variable alone.
const Type* extended_type(const VarHeap& vars, const FreeVar& v) {
  const auto* e = std::get_if<VI_Extended>(&vars.readPtr(v.fv_info_ptr));
  return e == nullptr ? nullptr : e->extension.get().at_type;
}

TEST(TransWalk, VariablesOfLetsAndAlternativesGetTheirTypes) {
  FusionFixture fx;
  const Type* i = basic(fx, BasicType(BT_Int{}));
  const Type* c = basic(fx, BasicType(BT_Char{}));
  const FreeVar s = fx.var("s"), l1 = fx.var("l1"), l2 = fx.var("l2");
  const Expression* let = fx.let({fx.bind(s, fx.integer(1))}, {fx.bind(l1, fx.integer(2)), fx.bind(l2, fx.integer(3))},
                                 fx.use(l1));
  // Strict bindings first, then the lazy ones; a type too few leaves the
  // last variable as it was.
  fx.exprs.writePtr(std::get<Let>(*let).let_info_ptr,
                    ExprInfo(EI_LetType{{AType{TypeAttribute(TA_Multi{}), i}, AType{TypeAttribute(TA_Multi{}), c}}}));

  const FreeVar p = fx.var("p"), q = fx.var("q");
  const Global<DefinedSymbol> pair = fx.cons("P", 2);
  const Expression* kase = fx.algebraic_case(fx.integer(0), {fx.alt(pair, {p, q}, fx.use(q))});
  const Case& k = *get_boxed_if<CaseExpr>(kase);
  CaseType ct;
  // The outer list has one entry for each alternative and the inner one a type for each variable
  // of its pattern, in order: p gets Char and q gets Int.
  ct.ct_cons_types = {{AType{TypeAttribute(TA_Multi{}), c}, AType{TypeAttribute(TA_Multi{}), i}}};
  fx.exprs.writePtr(k.case_info_ptr, ExprInfo(EI_CaseType{Shared<CaseType>(std::move(ct))}));

  const ReadOnlyTI ro = fx.read_only(false);
  // The let and the case are put under one constructor application so that a single walk has to
  // reach both.
  const Expression* body = fx.expr(App{fx.constructor("T"), ExprArgs(fx.arena, std::vector<const Expression*>{let, kase}), {}});
  // The comparison is of pointers: a body in which nothing is rewritten comes back as the same
  // node. What the walk leaves behind here are the types in the variable infos.
  EXPECT_EQ(transform(body, ro, fx.ti), body);
  EXPECT_EQ(extended_type(fx.vars, s), i);
  EXPECT_EQ(extended_type(fx.vars, l1), c);
  EXPECT_EQ(extended_type(fx.vars, l2), nullptr);
  EXPECT_EQ(extended_type(fx.vars, p), c);
  EXPECT_EQ(extended_type(fx.vars, q), i);
}

TEST(TransWalkDeathTest, LetsAndCasesWithoutTheirTypesStop) {
  FusionFixture fx;
  const FreeVar x = fx.var("x");
  const ReadOnlyTI ro = fx.read_only(false);
  // Here the info of the let is left as the builder made it, without the types the walk needs. The
  // missing types end the run instead of leaving the variables untyped.
  EXPECT_EXIT(transform(fx.let({}, {fx.bind(x, fx.integer(1))}, fx.use(x)), ro, fx.ti), testing::ExitedWithCode(255),
              "Run time error, selector does not match");
  EXPECT_EXIT(transform(fx.algebraic_case(fx.integer(0), {fx.alt(fx.cons("P", 1), {x}, fx.use(x))}), ro, fx.ti),
              testing::ExitedWithCode(255), "Run time error, selector does not match");
}

// A class-constrained function of the list module applied to a known
// dictionary becomes the dictionary's member of its name, applied to the
// other arguments.
TEST(TransWalk, ListFunctionOfAContextAppliedToItsDictionary) {
  FusionFixture fx;
  constexpr int32_t kList = 1;
  ClassDef list;
  list.class_name = fx.ident("List");
  list.class_arity = 2;
  // The member is found by its name, which has to equal that of the function applied, and its
  // offset 0 says which argument of the dictionary holds it.
  list.class_members = {DefinedSymbol{fx.ident("_cons"), 2, 0}};
  fx.common_defs[kList].com_class_defs.push_back(list);
  MemberDef member;
  member.me_symb = fx.ident("_cons");
  member.me_offset = 0;
  fx.common_defs[kList].com_member_defs.push_back(member);
  FunType cons;
  cons.ft_symb = fx.ident("_cons");
  // The arity of 2 leaves out the dictionary. With the one context added below, a full application
  // has three arguments, dictionary first.
  cons.ft_arity = 2;
  cons.ft_type.st_arity = 2;
  TypeContext context;
  context.tc_class = TypeContextClass(TCClass{Global<DefinedSymbol>{DefinedSymbol{fx.ident("List"), 2, 0}, kList}});
  cons.ft_type.st_context = RareList<TypeContext>(std::vector<TypeContext>{context});
  fx.imported[kList].ovd_functions.push_back(cons);
  ReadOnlyTI ro = fx.read_only(false);
  ro.ro_list_module = kList;

  // The instance's member, a function of another module.
  FunType instance_cons;
  instance_cons.ft_arity = 2;
  fx.imported[2].ovd_functions.push_back(instance_cons);
  const FreeVar x = fx.var("x"), xs = fx.var("xs"), d = fx.var("d");
  // The dictionary an instance gives: a constructor application with its
  // information.
  const Expression* dictionary = fx.expr(App{fx.constructor("dictList"),
                                             ExprArgs(fx.arena, std::vector<const Expression*>{fx.app(fx.function("cons_instance", 0, 2))}),
                                             fx.exprs.newPtr(ExprInfo(EI_DictionaryType{}))});
  // Index 0 in module kList leads to the function type pushed above, and the module equal to
  // ro_list_module is what sets this application apart from others.
  const SymbIdent list_cons = fx.function("_cons", 0, kList);
  test::BodyPrinter printer;
  // The member at offset 0 of the dictionary is cons_instance. The dictionary argument disappears
  // and x and xs are applied to the member, so no selection remains at run time.
  EXPECT_EQ(printer.expr(transform(fx.app(list_cons, {dictionary, fx.use(x), fx.use(xs)}), ro, fx.ti)),
            "cons_instance x#1 xs#2");
  // A dictionary held by a variable is selected from.
  EXPECT_EQ(printer.expr(transform(fx.app(list_cons, {fx.use(d), fx.use(x), fx.use(xs)}), ro, fx.ti)),
            "d#3._cons @ x#1 xs#2");
}

// ---------------------------------------------------------------------------
// Pieces

TEST(TransPieces, ExtraArgumentsAndImportedFunctions) {
  BodyBuilder b;
  const Expression* a1 = b.integer(1);
  const Expression* a2 = b.integer(2);
  const Expression* a3 = b.integer(3);
  const std::vector<const Expression*> one{a1};
  const std::vector<const Expression*> two{a2, a3};
  struct Case {
    int32_t arity;
    size_t args;
    size_t extra;
  };
  // More room than extra arguments, exactly enough, less, none, negative.
  const Case cases[] = {{5, 3, 0}, {3, 3, 0}, {2, 2, 1}, {1, 1, 2}, {0, 1, 2}};
  for (const Case& c : cases) {
    // The room is the arity less the arguments already there. For arity 2 that is 2 - 1 = 1: a2
    // joins the arguments and a3 is left over. For arity 0 the room is -1, which is treated as
    // none, and nothing is taken away from the first list.
    const AbsorbedArgs r = absorb_extra_args(one, two, c.arity);
    EXPECT_EQ(r.args.size(), c.args) << c.arity;
    EXPECT_EQ(r.extra.size(), c.extra) << c.arity;
  }
  EXPECT_TRUE(absorb_extra_args(one, {}, 0).extra.empty());

  // Each context counts one argument on top of the arity.
  FunType ft;
  ft.ft_arity = 1;
  ft.ft_type.st_context = RareList<TypeContext>(std::vector<TypeContext>(1));
  test::BodyPrinter printer;
  const SymbIdent f = b.function("f", 0, 1);
  // The arity of 1 and the one context make room for two arguments, so f takes 1 and 2 and its
  // result is applied to 3. With an arity of 2 there is room for all three.
  EXPECT_EQ(printer.expr(apply_imported_function(f, one, {}, two, ft, b.arena)), "(f 1 2) @ 3");
  ft.ft_arity = 2;
  EXPECT_EQ(printer.expr(apply_imported_function(f, one, {}, two, ft, b.arena)), "f 1 2 3");
  EXPECT_EQ(printer.expr(build_application(f, one, {}, {}, b.arena)), "f 1");
}

TEST(TransPieces, DictionaryTypesAndSpecialisations) {
  BodyBuilder b;
  const Type* i = basic(b, BasicType(BT_Int{}));
  const Type* c = basic(b, BasicType(BT_Char{}));
  auto dictionary_of = [&](int32_t cls, const Type* arg) {
    TypeSymbIdent symb;
    symb.type_index = Global<int32_t>{cls, 1};
    return ExprInfo(EI_DictionaryType{b.arena.make<Type>(TA{symb, {AType{TypeAttribute(TA_Multi{}), arg}}})});
  };
  auto context_of = [&](int32_t cls) {
    TypeContext tc;
    tc.tc_class = TypeContextClass(TCClass{Global<DefinedSymbol>{DefinedSymbol{b.ident("C"), 1, cls}, 1}});
    return tc;
  };
  const std::vector<TypeContext> contexts{context_of(0), context_of(1), context_of(2)};
  // The second dictionary is of another class; the walk stops at the
  // first info that is not a dictionary's.
  const std::vector<ExprInfo> infos{dictionary_of(0, i), dictionary_of(5, c), ExprInfo(EI_Empty{}),
                                    dictionary_of(2, c)};
  const auto types = dictionary_class_types(contexts, infos);
  // The first info matches its context and gives Int. The second is of class 5 where class 1 is
  // asked for, and the empty info ends the walk, so the last dictionary is not reached although
  // its class would match.
  ASSERT_EQ(types.size(), 1u);
  EXPECT_EQ(types[0], std::vector<const Type*>{i});

  // The number of lists counts, not just their contents: no list at all differs from one empty
  // list.
  EXPECT_FALSE(equal_type_list_lists({}, {{}}));
  EXPECT_TRUE(equal_type_list_lists({{}}, {{}}));
  EXPECT_FALSE(equal_type_list_lists({{i}}, {{c}}));

  const std::vector<Special> specials{Special{Global<int32_t>{7, 2}, {{c}}, {}, {}},
                                      Special{Global<int32_t>{8, 2}, {{i}}, {}, {}}};
  // Int equals the type list of the second entry, whose index 8 and module 2 are returned. Where
  // no entry has equal lists, as with two lists further down, the index is -1, so a caller has to
  // test it before use.
  const Specialisation found = find_specialisation(specials, {{i}});
  EXPECT_EQ(found.index, 8);
  EXPECT_EQ(found.module, 2);
  EXPECT_EQ(found.type_lists, 1);
  EXPECT_EQ(find_specialisation(specials, {{i}, {c}}).index, -1);
}

TEST(TransPieces, SymbolsAndNeverMatchingCases) {
  BodyBuilder b;
  FunctionHeap heap;
  // Two separate cells that are given the same number 4. The comparison goes by number, so the
  // symbols count as the same function.
  const FunctionInfoPtr p1 = heap.newPtr(FunctionInfo(FI_Empty{}));
  const FunctionInfoPtr p2 = heap.newPtr(FunctionInfo(FI_Empty{}));
  const SymbKind g1(SK_GeneratedFunction(b.arena, SK_GeneratedFunctionFields{p1, 4}));
  const SymbKind g2(SK_GeneratedFunction(b.arena, SK_GeneratedFunctionFields{p2, 4}));
  EXPECT_TRUE(same_function_symbol(g1, g2));
  // The same index under different kinds is not the same function, even when the global's module
  // is the main one.
  EXPECT_FALSE(same_function_symbol(SymbKind(SK_Function{Global<int32_t>{4, 3}}), SymbKind(SK_LocalMacroFunction{4})));
  EXPECT_TRUE(same_function_symbol(SymbKind(SK_Function{Global<int32_t>{4, 3}}), SymbKind(SK_Function{Global<int32_t>{4, 3}})));
  EXPECT_FALSE(is_function_call_or_var(b.app(b.constructor("C"))));
  EXPECT_TRUE(is_function_call_or_var(b.app(b.function("f", 0))));
  // -1 stands for not set, so 0 is a valid set value here and must not be mistaken for an absent
  // one.
  EXPECT_TRUE(either_is_set(-1, 0));
  EXPECT_FALSE(either_is_set(-1, -1));

  const auto* fail = std::get_if<FailExpr>(neverMatchingCase(No, b.arena));
  // Ends the test if the result is not a FailExpr, since the lines after it go through the
  // pointer.
  ASSERT_NE(fail, nullptr);
  EXPECT_EQ(fail->ident.id_name.view(), "neverMatchingCase");
  EXPECT_TRUE(fail->ident.id_info.isNil());
  const Ident own = b.ident("c");
  EXPECT_TRUE(std::get<FailExpr>(*neverMatchingCase(own, b.arena)).ident.id_info.sameCell(own.id_info));
}

TEST(TransPieces, CaseInformation) {
  BodyBuilder b;
  const Type* i = basic(b, BasicType(BT_Int{}));
  ActiveCaseInfo aci;
  // Present but empty is different from absent. The update has to turn this into no value at all,
  // which is why has_value is tested and not the length.
  aci.aci_free_variables() = std::vector<BoundVar>{};
  const ExprInfoPtr marked = b.exprs.newPtr(ExprInfo(EI_Extended{Shared<EI_ExtendedFields>(EI_ExtendedFields{
      ExtendedExprInfo(EEI_ActiveCase{aci}), Shared<ExprInfo>(ExprInfo(EI_CaseType{Shared<CaseType>(CaseType{})}))})}));
  set_case_result_type(TypeAttribute(TA_Multi{}), marked, i, b.exprs);
  update_active_case_info(marked, b.exprs);
  const auto& e = std::get<EI_Extended>(b.exprs.readPtr(marked));
  EXPECT_FALSE(std::get<EEI_ActiveCase>(e.fields->extension).aci_free_variables().has_value());
  // The result type was written through the mark into the case type beneath it, and clearing the
  // free variables afterwards did not lose it.
  EXPECT_EQ(std::get<EI_CaseType>(*e.fields->info).type->ct_result_type.at_type, i);

  // A mark without free variables keeps what it holds, and its information.
  ActiveCaseInfo held;
  held.aci_fourth = {{true, false}};
  held.aci_flag = true;
  const ExprInfoPtr bare = b.exprs.newPtr(ExprInfo(EI_Extended{Shared<EI_ExtendedFields>(EI_ExtendedFields{
      ExtendedExprInfo(EEI_ActiveCase{held}), Shared<ExprInfo>(ExprInfo(EI_CaseType{Shared<CaseType>(CaseType{})}))})}));
  update_active_case_info(bare, b.exprs);
  const auto& kept = std::get<EI_Extended>(b.exprs.readPtr(bare));
  const auto& kept_mark = std::get<EEI_ActiveCase>(kept.fields->extension);
  EXPECT_FALSE(kept_mark.aci_free_variables().has_value());
  EXPECT_EQ(kept_mark.aci_fourth, held.aci_fourth);
  EXPECT_TRUE(kept_mark.aci_flag);
  EXPECT_TRUE(std::holds_alternative<EI_CaseType>(*kept.fields->info));

  // A case without the mark keeps its information.
  const ExprInfoPtr plain = b.exprs.newPtr(ExprInfo(EI_CaseType{Shared<CaseType>(CaseType{})}));
  update_active_case_info(plain, b.exprs);
  EXPECT_TRUE(std::holds_alternative<EI_CaseType>(b.exprs.readPtr(plain)));

  const FreeVar x = b.var("x");
  const Expression* body = b.integer(1);
  // Without bindings no let is made and the body itself comes back, the same node.
  EXPECT_EQ(let_of_bindings({}, body, {}, SymbolType{}, b.exprs, b.arena), body);
  SymbolType st;
  st.st_args = {AType{TypeAttribute(TA_Multi{}), i}, AType{TypeAttribute(TA_Multi{}), i}};
  // The strictness goes by position: the one binding takes the false at position 0 and becomes
  // lazy, and the true at position 1 goes unused.
  const Expression* let = let_of_bindings({{x, b.integer(2)}}, body, {false, true}, st, b.exprs, b.arena);
  const auto& l = std::get<Let>(*let);
  EXPECT_EQ(l.let_lazy_binds.size(), 1u);
  EXPECT_TRUE(l.let_strict_binds.empty());
  // The let records one type for its one binding, although st lists two argument types. The walk
  // pairs these types with the bindings by position, so the two lists must agree.
  EXPECT_EQ(std::get<EI_LetType>(b.exprs.readPtr(l.let_info_ptr)).types.size(), 1u);
}

}  // namespace
}  // namespace ovc
