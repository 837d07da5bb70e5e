// The type pass over a module and the typing of one component: what the
// pass builds and hands back, the order and independence of components,
// the instance checks, and the finishing steps.

#include <gtest/gtest.h>

#include <optional>

#include <algorithm>
#include <string>
#include <vector>

#include "body_builders.h"
#include "type_builders.h"
#include "typing/attribute_store.h"
#include "typing/type_records.h"

namespace ovc {
namespace {

using test::BodyBuilder;
using test::TypeBuilder;

TEST(TypeComponent, StartFunctionIndex) {
  PredefinedSymbols predef{};
  EXPECT_EQ(start_function_index(predef, 3), -1);
  predef[PD_Start] = PredefinedSymbol{2, 7};
  EXPECT_EQ(start_function_index(predef, 3), -1);  // "Start" of another module
  predef[PD_Start] = PredefinedSymbol{3, 7};
  EXPECT_EQ(start_function_index(predef, 3), 7);
}

TEST(TypeComponent, FreshCoercionsAndBitSets) {
  const Coercions c = component_coercions(3);
  ASSERT_EQ(c.coer_demanded.size(), 3u);
  ASSERT_EQ(c.coer_offered.size(), 3u);
  EXPECT_TRUE(isUniqueCoercionAt(c.coer_demanded, 0));
  EXPECT_TRUE(isNonUniqueCoercionAt(c.coer_offered, 1));
  EXPECT_TRUE(ct_holds<CT_Empty>(c.coer_demanded[1]));
  EXPECT_TRUE(ct_holds<CT_Empty>(c.coer_offered[0]));
  EXPECT_TRUE(ct_holds<CT_Empty>(c.coer_demanded[2]));
  EXPECT_EQ(new_marking_bit_set(31).size(), 1u);
  EXPECT_EQ(new_marking_bit_set(32).size(), 2u);
  EXPECT_EQ(new_marking_bit_set(0).size(), 1u);
}

// A small component's store and bit set, emptied, are filled by the next
// component in their own room, with nothing left of what they held; a
// large component's are not kept.
TEST(TypeComponent, TablesOfASmallComponentServeTheNext) {
  SpareComponentTables spare;
  Coercions c = component_coercions(5, spare);
  c.coer_demanded[3] = ctNode(3, CoercionTree(CT_Empty{}), CoercionTree(CT_Empty{}));
  c.coer_offered[4] = CoercionTree(CT_NonUnique{});
  BitVector bits = new_marking_bit_set(40, spare);
  bits[1] = 5;
  const CT_Slot* demanded_room = c.coer_demanded.data();
  const CT_Slot* offered_room = c.coer_offered.data();
  const int32_t* bits_room = bits.data();
  keep_small_tables(c, bits, spare);
  EXPECT_TRUE(c.coer_demanded.empty());
  EXPECT_TRUE(bits.empty());
  EXPECT_TRUE(spare.sct_demanded.empty());
  EXPECT_EQ(spare.sct_demanded.data(), demanded_room);
  EXPECT_EQ(spare.sct_offered.data(), offered_room);
  EXPECT_EQ(spare.sct_coercible_vars.data(), bits_room);

  const Coercions d = component_coercions(4, spare);
  EXPECT_EQ(d.coer_demanded.data(), demanded_room);
  EXPECT_EQ(d.coer_offered.data(), offered_room);
  EXPECT_EQ(spare.sct_demanded.capacity(), 0u);
  ASSERT_EQ(d.coer_demanded.size(), 4u);
  ASSERT_EQ(d.coer_offered.size(), 4u);
  EXPECT_TRUE(isUniqueCoercionAt(d.coer_demanded, 0));
  EXPECT_TRUE(isNonUniqueCoercionAt(d.coer_offered, 1));
  for (size_t i = 1; i < 4; ++i) EXPECT_TRUE(ct_holds<CT_Empty>(d.coer_demanded[i])) << i;
  for (size_t i : {0u, 2u, 3u}) EXPECT_TRUE(ct_holds<CT_Empty>(d.coer_offered[i])) << i;
  const BitVector again = new_marking_bit_set(40, spare);
  EXPECT_EQ(again.data(), bits_room);
  EXPECT_EQ(again, BitVector(2, 0));

  Coercions large = component_coercions(5000, spare);
  BitVector large_bits = new_marking_bit_set(5000 * 32, spare);
  keep_small_tables(large, large_bits, spare);
  EXPECT_EQ(spare.sct_demanded.capacity(), 0u);
  EXPECT_EQ(spare.sct_offered.capacity(), 0u);
  EXPECT_EQ(spare.sct_coercible_vars.capacity(), 0u);
  EXPECT_EQ(large.coer_demanded.capacity(), 0u);
  EXPECT_EQ(large_bits.capacity(), 0u);
}

TEST(TypeComponent, FinalTypesOfAFailedComponent) {
  TypeBuilder t;
  Arena arena;
  TypeState ts;
  // 0: inferred, arity 2, whatever was found before the error; 1: written,
  // without lifted arguments; 2: already checked.
  TempSymbolType inferred;
  inferred.tst_arity = 2;
  inferred.tst_args = {TypeBuilder::multi(t.Int()), TypeBuilder::multi(t.Int())};
  inferred.tst_result = TypeBuilder::multi(t.Bool());
  const TypeVar a = t.var("a");
  SymbolType written = t.symbol_type({TypeBuilder::multi(t.tv(a))}, TypeBuilder::multi(t.tv(a)));
  written.st_vars = {a};
  const SymbolType checked = t.symbol_type({}, TypeBuilder::multi(t.Int()));
  ts.ts_fun_types = {UncheckedType{inferred}, SpecifiedType{written, {}, TempSymbolType{}}, CheckedType{checked}};
  ts.ts_type_heaps = std::move(t.heaps);

  store_final_function_types({}, ts, arena);
  EXPECT_TRUE(std::holds_alternative<UncheckedType>(ts.ts_fun_types[0]));
  // A function listed twice is converted once.
  store_final_function_types({0, 1, 2, 0}, ts, arena);
  const SymbolType& most_general = std::get<CheckedType>(ts.ts_fun_types[0]).symbol_type;
  EXPECT_EQ(test::printed(most_general, 0), "a b -> c");
  EXPECT_EQ(most_general.st_arity, 2);
  const SymbolType& kept = std::get<CheckedType>(ts.ts_fun_types[1]).symbol_type;
  EXPECT_EQ(kept.st_args[0].at_type, written.st_args[0].at_type);
  EXPECT_EQ(kept.st_result.at_type, written.st_result.at_type);
  EXPECT_EQ(std::get<CheckedType>(ts.ts_fun_types[2]).symbol_type.st_result.at_type, checked.st_result.at_type);
}

TEST(TypeComponent, MarkingTypeVariablesToCheck) {
  TypeBuilder t;
  const Substitution subst{nullptr, t.type(TempV{0}), t.Int(), nullptr, t.type(TempV{33})};
  BitVector bits = new_marking_bit_set(40);
  mark_type_vars_to_check({0, 1, 2, 3, 4}, bits, subst);
  EXPECT_EQ(bits[0], 0b1001);  // 0 and 3 unbound, 1 bound to TempV 0, 2 bound to Int
  EXPECT_EQ(bits[1], 0b10);    // 4 bound to TempV 33
}

TEST(TypeComponent, AttributeCoercionsOfTheRequirements) {
  FunctionRequirements f1, f2;
  f1.fr_requirements.req_attr_coercions = {AttrCoercion{3, 4}};
  f2.fr_requirements.req_attr_coercions = {AttrCoercion{4, 5}, AttrCoercion{3, 4}};
  Coercions c = component_coercions(6);
  add_requirement_attribute_coercions({f1, f2}, c);
  // 4 is offered where 3 is demanded: 3 among the demands of 4.
  EXPECT_EQ(c.coer_demanded[4].key(), 3);
  EXPECT_EQ(c.coer_offered[3].key(), 4);
  EXPECT_EQ(c.coer_demanded[5].key(), 4);
  EXPECT_TRUE(ct_holds<CT_Empty>(c.coer_demanded[3]));
}

// A set as the later steps read it: its kind, and its keys in pre-order,
// which tells its shape.
std::string pre_order(const CoercionTree& t) {
  if (const auto* n = ct_get_if<CT_Node>(&t))
    return "(" + std::to_string(n->key) + " " + pre_order(n->left.get()) + " " + pre_order(n->right.get()) + ")";
  return std::to_string(t.index());
}
std::string pre_order(const CT_Slot& s) { return pre_order(s.tree()); }

TEST(TypeComponent, AStoreMadeOneSideAtATimeEqualsOneMadeCoercionByCoercion) {
  // {demanded, offered} pairs, read in this order.
  const std::vector<std::vector<AttrCoercion>> table = {
      {},
      // Offered numbers that never rise, several into one set of either
      // side, whose shapes depend on the order of insertion, and a repeat.
      {{5, 9}, {3, 9}, {5, 9}, {7, 9}, {4, 8}, {5, 8}, {9, 8}, {5, 6}, {3, 4}, {2, 2}},
      // A list denotation's shape: pairs shifted by three.
      {{13, 11}, {12, 11}, {10, 8}, {9, 8}, {7, 5}, {6, 5}, {4, 2}, {3, 2}},
      // Rising offered numbers, whose sets would come out the other way
      // round: made coercion by coercion instead.
      {{5, 2}, {5, 3}, {5, 4}, {6, 3}, {9, 2}},
  };
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(i);
    FunctionRequirements f1, f2;
    const size_t half = table[i].size() / 2;
    for (size_t k = half; k-- > 0;) f1.fr_requirements.req_attr_coercions.push_front(table[i][k]);
    for (size_t k = table[i].size(); k-- > half;) f2.fr_requirements.req_attr_coercions.push_front(table[i][k]);
    std::vector<FunctionRequirements> reqs{f1, f2};
    Coercions one_by_one = component_coercions(14);
    add_requirement_attribute_coercions(reqs, one_by_one);
    SpareComponentTables spare;
    const Coercions by_sides = store_with_attribute_coercions(14, reqs, spare, 0);
    for (const FunctionRequirements& fr : reqs) EXPECT_EQ(fr.fr_requirements.req_attr_coercions.size(), 0u);
    ASSERT_EQ(by_sides.coer_demanded.size(), 14u);
    ASSERT_EQ(by_sides.coer_offered.size(), 14u);
    for (size_t a = 0; a < 14; ++a) {
      EXPECT_EQ(pre_order(by_sides.coer_demanded[a]), pre_order(one_by_one.coer_demanded[a])) << a;
      EXPECT_EQ(pre_order(by_sides.coer_offered[a]), pre_order(one_by_one.coer_offered[a])) << a;
    }
  }
}

TEST(TypeComponent, ASmallStoreIsMadeCoercionByCoercionInTheSpareRoom) {
  SpareComponentTables spare;
  spare.sct_demanded.reserve(64);
  const CT_Slot* room = spare.sct_demanded.data();
  std::vector<FunctionRequirements> reqs(1);
  reqs[0].fr_requirements.req_attr_coercions = {AttrCoercion{3, 4}};
  const Coercions c = store_with_attribute_coercions(6, reqs, spare);
  EXPECT_EQ(c.coer_demanded.data(), room);
  EXPECT_EQ(c.coer_demanded[4].key(), 3);
  EXPECT_EQ(c.coer_offered[3].key(), 4);
  EXPECT_TRUE(ct_holds<CT_Unique>(c.coer_demanded[0]));
  EXPECT_TRUE(ct_holds<CT_NonUnique>(c.coer_offered[1]));
  EXPECT_EQ(reqs[0].fr_requirements.req_attr_coercions.size(), 0u);
}

// ---------------------------------------------------------------------------
// Class instances

class InstanceChecks : public ::testing::Test {
 public:
  TypeBuilder t;
  BodyBuilder b;
  std::vector<CommonDefs> defs = std::vector<CommonDefs>(4);
  TypeDefInfos td_infos = TypeDefInfos(4);
  ErrorAdmin error = test::memory_error_admin();

  InstanceChecks() {
    // Class 0 of module 3, of one constructor-variable argument.
    ClassDef cls;
    cls.class_arity = 1;
    cls.class_cons_vars = 1;
    defs[3].com_class_defs.push_back(cls);
    // Type 0 "T" (two parameters, the second negative), type 1 "U", type 2
    // "N" (not coercible).
    defs[3].com_type_defs.resize(3);
    defs[3].com_type_defs[0].td_arity = 2;
    defs[3].com_type_defs[1].td_arity = 0;
    defs[3].com_type_defs[2].td_arity = 0;
    td_infos[3].resize(3);
    td_infos[3][2].tdi_properties = 2;
  }

  Global<int32_t> instance(std::vector<const Type*> types, Position pos = NoPos{}) {
    ClassInstance ci;
    ci.ins_class = Global<DefinedSymbol>{DefinedSymbol{b.ident("C"), 1, 0}, 3};
    ci.ins_type.it_types = std::move(types);
    ci.ins_pos = std::move(pos);
    defs[3].com_instance_defs.push_back(std::move(ci));
    return Global<int32_t>{static_cast<int32_t>(defs[3].com_instance_defs.size()) - 1, 3};
  }
  const Type* T(const Type* a) { return t.app("T", {a}, 3, 0); }
  const Type* U() { return t.app("U", std::vector<AType>{}, 3, 1); }
  LinePos at(int32_t line) { return LinePos{b.arena.name("m.ovi"), line}; }
};

TEST_F(InstanceChecks, OverlappingInstancesCompareByTheirTypeConstructors) {
  const Global<int32_t> ta = instance({T(t.tv(t.var("a")))});
  const Global<int32_t> tb = instance({T(t.tv(t.var("b")))});
  const Global<int32_t> u = instance({U()});
  const Global<int32_t> tc = instance({T(t.Int())});
  error.ea_positions = {newPosition(b.ident("C"), at(3))};
  InstanceTree tree(IT_Empty{});
  for (const Global<int32_t>& i : {ta, tb, u, tc})
    tree = add_instance_to_tree(defs, defs[3].com_instance_defs[static_cast<size_t>(i.glob_object)].ins_type.it_types,
                                i, tree, error);
  // The types are written by the data model's own writer, the list with
  // its closing blank.
  const std::string text = test::written(error);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_EQ(text.substr(text.find('\n') + 1), "Error [m.ovi,3,C]: [T.0M:3 [o Int] ]   instance is overlapping\n");
  // The tree holds the first T and U: U's name is greater.
  const auto& root = std::get<IT_Node>(tree);
  EXPECT_EQ(root.instance.glob_object, ta.glob_object);
  EXPECT_TRUE(std::holds_alternative<IT_Empty>(root.smaller.get()));
  EXPECT_EQ(std::get<IT_Node>(root.greater.get()).instance.glob_object, u.glob_object);
}

// The shape of a tree, the instances' numbers in prefix order.
std::string tree_shape(const InstanceTree& tree) {
  const auto* node = std::get_if<IT_Node>(&tree);
  if (node == nullptr) return ".";
  return "(" + std::to_string(node->instance.glob_object) + " " + tree_shape(node->smaller.get()) + " " +
         tree_shape(node->greater.get()) + ")";
}

// Collecting a module's instances builds the trees another way than adding
// them one at a time; the trees and the messages must be the same.
TEST_F(InstanceChecks, CollectedInstancesGiveTheTreesAndErrorsOfAddingOneAtATime) {
  // Types whose coercibility the fixture's definitions can tell: two are
  // not coercible, and the second Int overlaps the first.
  instance({t.Int()}, at(1));
  instance({t.app("N", std::vector<AType>{}, 3, 2)}, at(2));
  instance({t.Bool()}, at(3));
  instance({t.fun(t.Int(), t.Int())}, at(4));
  instance({t.Int()}, at(5));
  instance({t.tv(t.var("b"))}, at(6));
  error.ea_positions = {newPosition(b.ident("C"), at(9))};
  const size_t count = defs[3].com_instance_defs.size();
  struct Case {
    const char* what;
    bool holds_first;  // the class's tree holds the first instance when the collection starts
  };
  for (const Case& c : {Case{"empty trees", false}, Case{"a tree that holds an instance already", true}}) {
    SCOPED_TRACE(c.what);
    auto start = [&](ErrorAdmin& e) {
      InstanceTable table = class_instance_trees(defs);
      if (c.holds_first)
        table[3][0] = add_instance_to_tree(defs, defs[3].com_instance_defs[0].ins_type.it_types,
                                           Global<int32_t>{0, 3}, table[3][0], e);
      return table;
    };
    ErrorAdmin one_by_one = test::memory_error_admin();
    one_by_one.ea_positions = error.ea_positions;
    InstanceTable expected = start(one_by_one);
    for (size_t i = 0; i < count; ++i) {
      const ClassInstance& ci = defs[3].com_instance_defs[i];
      expected[3][0] =
          add_instance_to_tree(defs, ci.ins_type.it_types, Global<int32_t>{static_cast<int32_t>(i), 3},
                               expected[3][0], one_by_one);
      check_instance_coercible(Global<int32_t>{0, 3}, defs, ci.ins_pos, ci.ins_type.it_types, one_by_one,
                               t.heaps.th_vars, td_infos);
    }
    ErrorAdmin collected = test::memory_error_admin();
    collected.ea_positions = error.ea_positions;
    InstanceTable trees = start(collected);
    collect_and_check_instances(defs, {}, 3, trees, collected, t.heaps.th_vars, td_infos);
    EXPECT_EQ(tree_shape(trees[3][0]), tree_shape(expected[3][0]));
    EXPECT_NE(tree_shape(trees[3][0]).find("(1 "), std::string::npos);
    EXPECT_EQ(tree_shape(trees[3][0]).find("(4 "), std::string::npos);
    EXPECT_EQ(test::written(collected), test::written(one_by_one));
    EXPECT_NE(test::written(collected).find("instance is overlapping"), std::string::npos);
    EXPECT_NE(test::written(collected).find("instance type should be coercible"), std::string::npos);
    EXPECT_EQ(collected.ea_ok, one_by_one.ea_ok);
  }
}

// The trees of the imported instances, kept from one collection, give the
// next collection of the same imported instances the trees and messages of
// entering them again, its own instances entered into them; they are given
// back only when entering the imported instances reported nothing and
// checked the coercibility of none.
TEST_F(InstanceChecks, KeptTreesOfTheImportedInstancesGiveTheTreesOfEnteringThem) {
  defs[3].com_class_defs[0].class_cons_vars = 0;
  for (const Type* type : {U(), t.Int(), T(t.Int()), t.Bool()}) instance({type}, at(1));
  // The main module's own: one of a type of its own, one that overlaps an
  // import.
  for (const Type* type : {t.app("V", std::vector<AType>{}, 2, 0), t.Int()}) {
    ClassInstance ci;
    ci.ins_class = Global<DefinedSymbol>{DefinedSymbol{b.ident("C"), 1, 0}, 3};
    ci.ins_type.it_types = {type};
    ci.ins_pos = at(7);
    defs[2].com_instance_defs.push_back(std::move(ci));
  }
  auto imports = [&](std::vector<int32_t> order) {
    std::vector<Declaration> ds;
    for (int32_t i : order)
      ds.push_back(Declaration{{b.ident("C"), NoPos{}, STE_Imported{Shared<STE_Kind>(STE_Instance{b.ident("C")}), 3}, i}});
    return ds;
  };
  struct Collected {
    std::string shape;
    std::string messages;
    std::optional<ImportedInstanceTrees> kept;
  };
  auto collect = [&](const std::vector<Declaration>& imported, const ImportedInstanceTrees* kept) {
    ErrorAdmin e = test::memory_error_admin();
    e.ea_positions = {newPosition(b.ident("C"), at(9))};
    InstanceTable trees = class_instance_trees(defs);
    std::optional<ImportedInstanceTrees> made =
        collect_and_check_instances(defs, imported, 2, trees, e, t.heaps.th_vars, td_infos, kept);
    return Collected{tree_shape(trees[3][0]), test::written(e), std::move(made)};
  };
  const Collected first = collect(imports({0, 1, 2, 3}), nullptr);
  ASSERT_TRUE(first.kept.has_value());
  EXPECT_NE(first.messages.find("instance is overlapping"), std::string::npos) << first.messages;
  const Collected again = collect(imports({0, 1, 2, 3}), &*first.kept);
  EXPECT_EQ(again.shape, first.shape);
  EXPECT_EQ(again.messages, first.messages);
  EXPECT_FALSE(again.kept.has_value()) << "the kept trees were taken";
  // Other imported instances, or the same in another order, are entered.
  const Collected fresh = collect(imports({3, 2, 1, 0}), nullptr);
  const Collected other = collect(imports({3, 2, 1, 0}), &*first.kept);
  EXPECT_NE(fresh.shape, first.shape);
  EXPECT_EQ(other.shape, fresh.shape);
  EXPECT_EQ(other.messages, fresh.messages);
  EXPECT_TRUE(other.kept.has_value());
  // Nothing is given back after an imported instance overlapped, or when
  // the coercibility of one was checked.
  EXPECT_FALSE(collect(imports({0, 1, 1}), nullptr).kept.has_value());
  defs[3].com_class_defs[0].class_cons_vars = 1;
  defs[2].com_instance_defs.clear();
  EXPECT_FALSE(collect(imports({1, 3}), nullptr).kept.has_value());
}

TEST_F(InstanceChecks, CoercibilityOfConstructorVariableArguments) {
  struct Case {
    const char* what;
    const Type* type;
    int32_t cons_vars;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"a function type", t.fun(t.Int(), t.Int()), 1, "Error [m.ovi,5,]: instance type should be coercible\n"},
      {"a type that is not coercible", t.app("N", std::vector<AType>{}, 3, 2), 1,
       "Error [m.ovi,5,]: instance type should be coercible\n"},
      {"an application of a type variable",
       t.type(TConsVarApp{ConsVariable(CV{t.var("f")}), {TypeBuilder::multi(t.Int())}}), 1,
       "Error  [m.ovi,5,]  instance type should be coercible\n"},
      {"a basic type", t.Int(), 1, ""},
      {"a type variable", t.tv(t.var("a")), 1, ""},
      {"no constructor variable in the class", t.fun(t.Int(), t.Int()), 0, ""},
  };
  for (const Case& c : cases) {
    ErrorAdmin e = test::memory_error_admin();
    defs[3].com_class_defs[0].class_cons_vars = c.cons_vars;
    check_instance_coercible(Global<int32_t>{0, 3}, defs, at(5), {c.type}, e, t.heaps.th_vars, td_infos);
    EXPECT_EQ(test::written(e), c.expected) << c.what;
  }
}

TEST_F(InstanceChecks, OnlyTheArgumentsMarkedAsConstructorVariablesAreChecked) {
  ClassDef& cls = defs[3].com_class_defs[0];
  cls.class_arity = 2;
  // The first argument's type gives the first frame, the second's the
  // second frame; bit 1 stands for the first class variable.
  const Type* fun = t.fun(t.Int(), t.Int());
  const Type* app = t.type(TConsVarApp{ConsVariable(CV{t.var("f")}), {TypeBuilder::multi(t.Int())}});
  const std::string first = "Error [m.ovi,5,]: instance type should be coercible\n";
  const std::string second = "Error  [m.ovi,5,]  instance type should be coercible\n";
  for (const auto& [cons_vars, expected] : std::vector<std::pair<int32_t, std::string>>{
           {2, first}, {1, second}, {3, first + second}, {0, ""}}) {
    ErrorAdmin e = test::memory_error_admin();
    cls.class_cons_vars = cons_vars;
    check_instance_coercible(Global<int32_t>{0, 3}, defs, at(5), {fun, app}, e, t.heaps.th_vars, td_infos);
    EXPECT_EQ(test::written(e), expected) << cons_vars;
  }
}

TEST_F(InstanceChecks, NegativeSignsOfUnappliedParameters) {
  const Type* t0 = t.app("T", std::vector<AType>{}, 3, 0);
  struct Case {
    int32_t neg;
    int32_t td_arity;
    int32_t type_arity;
    bool reported;
  };
  for (const Case& c : std::vector<Case>{{0b1, 2, 0, true}, {0b10, 2, 0, true}, {0b11, 2, 0, true},
                                         {0b100, 2, 0, false}, {0b1, 2, 2, false}, {0, 2, 0, false}}) {
    ErrorAdmin e = test::memory_error_admin();
    check_non_negative_signs(t0, c.neg, c.td_arity, c.type_arity, e);
    EXPECT_EQ(test::written(e),
              c.reported ? "Error  T.0M:3 []  all arguments of an instance type should have a non-negative sign\n" : "")
        << c.neg << " " << c.td_arity << " " << c.type_arity;
  }
}

// ---------------------------------------------------------------------------
// The pass

class TypePass : public ::testing::Test {
 public:
  BodyBuilder b;
  TypeBuilder t;
  Heaps heaps;
  std::vector<OvdModule> ovd_modules = std::vector<OvdModule>(4);
  TypeDefInfos td_infos = TypeDefInfos(4);
  PredefinedSymbols predef{};
  PredefinedIdents idents;
  Arena arena;
  static constexpr int32_t kMain = 3;

  TypePass() { ovd_modules[kMain].ovd_name = b.ident("m"); }

  FreeVar var(const char* name) {
    FreeVar v{-1, b.arena.ident(name), heaps.hp_var_heap.newPtr(VarInfo(VI_Type{TypeBuilder::multi(t.Int()), {}})), 1};
    return v;
  }
  // A use whose attribute must be unique.
  const Expression* unique_use(const FreeVar& v) {
    return b.expr(Var{BoundVar{v.fv_name, v.fv_info_ptr, heaps.hp_expression_heap.newPtr(ExprInfo(EI_Attribute{0}))}});
  }
  FunDef function(const char* name, std::vector<FreeVar> args, const Expression* rhs, int32_t line) {
    FunDef def = b.transformed_function(name, std::move(args), rhs);
    def.fun_pos = Position(b.arena, FunPos{b.arena.name("m.ovi"), line, def.fun_symb.id_name});
    return def;
  }
  // g :: *Int *Int -> Int, whose arguments demand unique attributes of the
  // expressions handed to it; appended to defs, its index is returned.
  int32_t add_g(std::vector<FunDef>& defs) {
    FunDef g = function("g", {var("a"), var("b")}, b.integer(1), 1);
    g.fun_type = t.symbol_type({TypeBuilder::unique(t.Int()), TypeBuilder::unique(t.Int())}, TypeBuilder::multi(t.Int()));
    defs.push_back(std::move(g));
    g_index = static_cast<int32_t>(defs.size()) - 1;
    return g_index;
  }
  int32_t g_index = -1;
  const Expression* twice(const FreeVar& x) {
    return b.app(b.function("g", g_index), {unique_use(x), unique_use(x)});
  }

  struct Run {
    TypeModuleResult result;
    std::string errors;
    // What the pass gave back of the definitions it took over.
    std::vector<CommonDefs> common_defs;
  };
  Run run(const std::vector<Group>& components, std::vector<FunDef>& defs, const CommonDefs& icl = {},
          IndexRange specials = {}) {
    ErrorAdmin error = test::memory_error_admin();
    File out = File::memory();
    const std::vector<Declaration> imported;
    const std::vector<IndexRange> generic_ranges;
    // Every module's definitions, the main module's own at its index.
    std::vector<CommonDefs> common_defs;
    for (const OvdModule& m : ovd_modules) common_defs.push_back(m.ovd_common);
    common_defs.at(kMain) = icl;
    TypeModuleResult r = type_module(components, TypePassContext{.fun_defs = defs,
                                                                 .list_option = No,
                                                                 .common_defs = common_defs,
                                                                 .imported = imported,
                                                                 .ovd_modules = ovd_modules,
                                                                 .td_infos = td_infos,
                                                                 .heaps = heaps,
                                                                 .predef_symbols = predef,
                                                                 .main_module_index = kMain,
                                                                 .special_functions = specials,
                                                                 .generic_ranges = generic_ranges,
                                                                 .error = error,
                                                                 .out_file = out,
                                                                 .predefined_idents = idents,
                                                                 .arena = arena});
    return Run{std::move(r), test::written(error), std::move(common_defs)};
  }
};

TEST_F(TypePass, EmptyModule) {
  std::vector<FunDef> defs;
  const Run r = run({}, defs);
  EXPECT_TRUE(r.result.ok);
  EXPECT_EQ(r.errors, "");
  EXPECT_TRUE(defs.empty());
  EXPECT_EQ(r.result.array_and_list_instances.ali_instance_range.ir_from, 0);
  EXPECT_EQ(r.result.array_and_list_instances.ali_instance_range.ir_to, 0);
  EXPECT_EQ(r.result.type_input.ti_main_module_index, kMain);
  // The definitions the pass took over came back.
  EXPECT_TRUE(r.result.type_input.ti_common_defs.empty());
  EXPECT_EQ(r.common_defs.size(), 4u);
}

TEST_F(TypePass, EveryComponentIsTypedAndReportsItsOwnErrors) {
  const FreeVar x = var("x"), y = var("y"), z = var("z");
  std::vector<FunDef> defs;
  g_index = 3;
  defs = {function("f", {x}, twice(x), 3), function("h", {y}, twice(y), 8), function("k", {z}, unique_use(z), 11)};
  add_g(defs);
  const Run r = run({Group{{3}}, Group{{0}}, Group{{1}}, Group{{2}}}, defs);
  EXPECT_FALSE(r.result.ok);
  EXPECT_EQ(r.errors,
            "Uniqueness error [m.ovi,3,f]: \"x\" demanded attribute cannot be offered by shared object\n"
            "Uniqueness error [m.ovi,3,f]: \"x\" demanded attribute cannot be offered by shared object\n"
            "Uniqueness error [m.ovi,8,h]: \"y\" demanded attribute cannot be offered by shared object\n"
            "Uniqueness error [m.ovi,8,h]: \"y\" demanded attribute cannot be offered by shared object\n");
  // Every function gets a stored type, the failed ones too.
  for (const FunDef& d : defs) {
    ASSERT_TRUE(d.fun_type.has_value()) << d.fun_symb.id_name.str();
    EXPECT_EQ(d.fun_type->st_arity, d.fun_arity);
  }
  // The heaps come back to the caller.
  EXPECT_TRUE(std::holds_alternative<VI_Occurrence>(heaps.hp_var_heap.readPtr(z.fv_info_ptr)));
}

TEST_F(TypePass, InstanceErrorsFailTheFirstComponentOnly) {
  CommonDefs icl;
  ClassDef cls;
  cls.class_arity = 1;
  icl.com_class_defs.push_back(cls);
  for (int i = 0; i < 2; ++i) {
    ClassInstance ci;
    ci.ins_class = Global<DefinedSymbol>{DefinedSymbol{b.ident("C"), 1, 0}, kMain};
    ci.ins_type.it_types = {t.Int()};
    icl.com_instance_defs.push_back(ci);
  }
  const FreeVar x = var("x"), y = var("y");
  g_index = 2;
  std::vector<FunDef> defs{function("f", {x}, twice(x), 3), function("h", {y}, twice(y), 8)};
  add_g(defs);
  const Run r = run({Group{{0, 2}}, Group{{1}}}, defs, icl);
  EXPECT_FALSE(r.result.ok);
  // The first component stops after its initial types; the second is
  // marked and reports.
  EXPECT_EQ(r.errors,
            "Error  [Int]   instance is overlapping\n"
            "Uniqueness error [m.ovi,8,h]: \"y\" demanded attribute cannot be offered by shared object\n"
            "Uniqueness error [m.ovi,8,h]: \"y\" demanded attribute cannot be offered by shared object\n");
}

TEST_F(TypePass, SpecialFunctionsAreTypedOneByOne) {
  const FreeVar x = var("x"), y = var("y");
  g_index = 2;
  std::vector<FunDef> defs{function("f", {x}, unique_use(x), 3), function("s", {y}, twice(y), 6)};
  add_g(defs);
  const Run r = run({Group{{2}}, Group{{0}}}, defs, {}, IndexRange{1, 2});
  EXPECT_FALSE(r.result.ok);
  EXPECT_EQ(r.errors,
            "Uniqueness error [m.ovi,6,s]: \"y\" demanded attribute cannot be offered by shared object\n"
            "Uniqueness error [m.ovi,6,s]: \"y\" demanded attribute cannot be offered by shared object\n");
  // A special function's type is not stored into its definition.
  EXPECT_TRUE(defs[0].fun_type.has_value());
  EXPECT_FALSE(defs[1].fun_type.has_value());
}

TEST_F(TypePass, FinishingSteps) {
  std::vector<FunDef> defs(2);
  extend_fun_defs(defs, 0);
  EXPECT_EQ(defs.size(), 2u);
  extend_fun_defs(defs, 2);
  ASSERT_EQ(defs.size(), 4u);
  EXPECT_EQ(defs[3].fun_arity, 0);
  EXPECT_TRUE(std::holds_alternative<NoBody>(defs[3].fun_body));
  EXPECT_TRUE(std::holds_alternative<FK_Unknown>(defs[3].fun_kind));
  EXPECT_TRUE(std::holds_alternative<NoPrio>(defs[3].fun_priority));
  EXPECT_EQ(defs[3].fun_info.fi_group_index, 0);
  EXPECT_FALSE(defs[3].fun_type.has_value());

  FunType with_cell, without_cell;
  with_cell.ft_ptr = heaps.hp_var_heap.newPtr(VarInfo(VI_Type{}));
  ovd_modules[1].ovd_functions = {without_cell, with_cell};
  clear_declared_type_infos(ovd_modules, heaps.hp_var_heap);
  EXPECT_TRUE(std::holds_alternative<VI_Empty>(heaps.hp_var_heap.readPtr(with_cell.ft_ptr)));

  ArrayInstance a, c;
  a.arin_members = {DefinedSymbol{b.ident("m1"), 1, 12}, DefinedSymbol{b.ident("m2"), 1, 13}};
  c.arin_members = {DefinedSymbol{b.ident("m1"), 1, 20}};
  EXPECT_EQ(first_member_indices({a, c}), (std::vector<int32_t>{12, 20}));
}

}  // namespace
}  // namespace ovc
