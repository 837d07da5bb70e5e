/*
 * Checks the equalities and orderings of core/StdCompare.h, mostly with tables of two operands and
 * the expected answer. A Builder supplies the identifiers, variables and types, and its heaps
 * supply the cells that identity rests on. The first half covers ==, which goes by cell, index or
 * constructor depending on the type; the second half covers orderings, which answer -1, 0 or 1.
 * Many tables are run with the operands swapped as well, so that an answer depending on one side
 * only is caught. The two notions differ on purpose in places: types can compare as 0 in an
 * ordering and still be unequal under ==.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child_process.h"
#include "core/StdCompare.h"

namespace ovc {
namespace {

// Types, variables and identifiers to compare, all built in one place.
class Builder {
 public:
  // Every call takes a fresh cell from the symbol heap, so two calls with the same name give
  // identifiers that are not equal. A test that needs the same identifier twice has to keep the
  // first one or reuse its cell.
  Ident ident(std::string_view name) {
    return arena.ident(name, symbols.newPtr(EmptySymbolTableEntryCAF().boxed_symbol_table_entry));
  }
  // The variable gets two cells, one for its identifier and one of its own. Tests that rename a
  // variable replace the first and keep the second.
  TypeVar typeVar(std::string_view name) { return TypeVar{ident(name), type_vars.newPtr(TypeVarInfo(TVI_Empty{}))}; }
  AttributeVar attrVar(std::string_view name) {
    return AttributeVar{ident(name), attr_vars.newPtr(AttrVarInfo(AVI_Empty{}))};
  }
  // The module comes before the index in the parameters but after it in Global, so symb("List", 0,
  // 3) is index 3 of module 0. Swapping the two would quietly change which symbols count as equal.
  TypeSymbIdent symb(std::string_view name, int32_t module, int32_t index, int32_t arity = 0) {
    TypeSymbIdent s = newTypeSymbIdentCAF();
    s.type_ident = ident(name);
    s.type_arity = arity;
    s.type_index = Global<int32_t>{index, module};
    return s;
  }

  // The type is placed in this Builder's arena and handed out by pointer, so types can share
  // parts. Each call makes a new node, even for equal contents.
  const Type* make(Type t) { return arena.make<Type>(std::move(t)); }
  AType at(const Type* t, TypeAttribute a = TA_None{}) { return AType{std::move(a), t}; }
  // The arguments are wrapped with TA_None; a test that needs other attributes on arguments builds
  // its TA by hand through make.
  const Type* ta(TypeSymbIdent s, std::vector<const Type*> args = {}) {
    return make(TA{std::move(s), atypes(args)});
  }
  const Type* tas(TypeSymbIdent s, std::vector<const Type*> args, StrictnessList strictness) {
    return make(TAS{std::move(s), atypes(args), std::move(strictness)});
  }
  const Type* fun(const Type* a, const Type* r) { return make(TFun{at(a), at(r)}); }
  const Type* tb(BasicType b) { return make(TB{std::move(b)}); }
  const Type* tv(const TypeVar& v) { return make(TV{v}); }
  const Type* consApp(ConsVariable head, std::vector<const Type*> args) {
    return make(TConsVarApp{std::move(head), atypes(args)});
  }

  std::vector<AType> atypes(const std::vector<const Type*>& ts) {
    std::vector<AType> out;
    for (const Type* t : ts) out.push_back(at(t));
    return out;
  }

  // Each Builder has heaps of its own. Operands that are compared by cell must therefore come from
  // one Builder, as cells of different heaps cannot be compared.
  Arena arena;
  SymbolHeap symbols;
  TypeVarHeap type_vars;
  AttrVarHeap attr_vars;
};

// ---------------------------------------------------------------------------
// Identifiers and variables

TEST(Compare, IdentifiersAreTheSameExactlyWhenTheirCellsAre) {
  Builder b;
  Ident x = b.ident("x");
  Ident x2 = b.ident("x");
  // Puts the existing cell under another name, which separates the two things an identifier
  // consists of: the cell agrees with x, the name does not.
  Ident renamed{b.arena.name("y"), x.id_info};
  EXPECT_TRUE(x == x);
  EXPECT_FALSE(x == x2);  // equal names, different cells
  EXPECT_TRUE(x == renamed);  // the name is not looked at
  EXPECT_TRUE(b.arena.ident("g") == b.arena.ident("h"));  // both the null cell
}

TEST(Compare, TypeAndAttributeVariablesByTheirCells) {
  Builder b;
  TypeVar a = b.typeVar("a");
  // Takes a new identifier but the old variable cell, so equality here can only come from
  // tv_info_ptr.
  TypeVar a_renamed{b.ident("b"), a.tv_info_ptr};
  EXPECT_TRUE(a == a_renamed);
  EXPECT_FALSE(a == b.typeVar("a"));
  AttributeVar u = b.attrVar("u");
  AttributeVar v = b.attrVar("v");
  AttributeVar u_renamed{b.ident("w"), u.av_info_ptr};
  EXPECT_TRUE(u == u_renamed);
  EXPECT_FALSE(u == v);
  // Both sides of the inequality count, and their order does too: u, v equals a renamed u, v but
  // neither v, u nor u, u.
  EXPECT_TRUE((AttrInequality{u, v} == AttrInequality{u_renamed, v}));
  EXPECT_FALSE((AttrInequality{u, v} == AttrInequality{v, u}));
  EXPECT_FALSE((AttrInequality{u, v} == AttrInequality{u, u}));
}

TEST(Compare, CellsOfDifferentHeapsCannotBeCompared) {
  // The comparison ends the process, so it runs in a child and the test reads the output and exit
  // status it leaves. Each Builder brings its own type variable heap, which is what makes the two
  // cells incomparable.
  auto r = test::runInChild([] {
    Builder one;
    Builder other;
    (void)(one.typeVar("a") == other.typeVar("a"));
  });
  EXPECT_EQ(r.out, "equal_pointer: Pointers to different heaps or a nilPtr");
  EXPECT_EQ(r.status, 255);
}

// ---------------------------------------------------------------------------
// Definitions and small unions

TEST(Compare, DefinitionsByTheirIndices) {
  Builder b;
  // The fields are identifier, arity and index, so 7 is the only number here that decides
  // equality.
  DefinedSymbol s{b.ident("f"), 2, 7};
  EXPECT_TRUE((s == DefinedSymbol{b.ident("g"), 3, 7}));  // names and arities are not compared
  EXPECT_FALSE((s == DefinedSymbol{b.ident("f"), 2, 8}));

  // For a Global the object comes first and the module second: index 7 in module 1 matches under
  // any name, while the same symbol in module 2 does not.
  EXPECT_TRUE((Global<DefinedSymbol>{s, 1} == Global<DefinedSymbol>{DefinedSymbol{b.ident("h"), 0, 7}, 1}));
  EXPECT_FALSE((Global<DefinedSymbol>{s, 1} == Global<DefinedSymbol>{s, 2}));
  EXPECT_TRUE((Global<int32_t>{4, 1} == Global<int32_t>{4, 1}));
  // With the objects' equality given, which the modules decide before.
  int calls = 0;
  auto anything = [&](int32_t, int32_t) {
    ++calls;
    return true;
  };
  EXPECT_TRUE(equal_global(anything, Global<int32_t>{4, 1}, Global<int32_t>{5, 1}));
  EXPECT_FALSE(equal_global(anything, Global<int32_t>{4, 1}, Global<int32_t>{4, 2}));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE((Global<int32_t>{4, 1} == Global<int32_t>{5, 1}));

  // Name and arity differ while module 0 and index 3 agree, and that is enough for equality.
  EXPECT_TRUE(b.symb("List", 0, 3, 1) == b.symb("Other", 0, 3, 2));
  EXPECT_FALSE(b.symb("List", 0, 3) == b.symb("List", 1, 3));
  EXPECT_FALSE(b.symb("List", 0, 3) == b.symb("List", 0, 4));

  EXPECT_TRUE((GlobalIndex{1, 2} == GlobalIndex{1, 2}));
  EXPECT_FALSE((GlobalIndex{1, 2} == GlobalIndex{2, 1}));
  EXPECT_TRUE(equal_int_pair(GlobalIndex{-1, -1}, GlobalIndex{-1, -1}));
}

TEST(Compare, MacroIndices) {
  struct Case {
    FunctionOrMacroIndex a, b;
    bool equal;
  };
  // The constructor counts as well as the numbers: index 3 as a FunctionOrOviMacroIndex never
  // matches an OvdMacroIndex that holds 3, whichever side it stands on.
  const Case cases[] = {
      {FunctionOrOviMacroIndex{3}, FunctionOrOviMacroIndex{3}, true},
      {FunctionOrOviMacroIndex{3}, FunctionOrOviMacroIndex{4}, false},
      {OvdMacroIndex{1, 3}, OvdMacroIndex{1, 3}, true},
      {OvdMacroIndex{1, 3}, OvdMacroIndex{2, 3}, false},
      {OvdMacroIndex{1, 3}, OvdMacroIndex{1, 4}, false},
      {FunctionOrOviMacroIndex{3}, OvdMacroIndex{0, 3}, false},
      {OvdMacroIndex{0, 3}, FunctionOrOviMacroIndex{3}, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].a == cases[i].b, cases[i].equal) << "case " << i;
  }
}

TEST(Compare, AttributesByConstructorOnly) {
  Builder b;
  AttributeVar u = b.attrVar("u");
  AttributeVar v = b.attrVar("v");
  struct Case {
    TypeAttribute a, b;
    bool equal;
  };
  // Whatever a constructor carries is ignored, so two different variables under TA_Var are equal
  // and TA_List{1, ...} equals TA_List{2, ...}. This equality cannot tell attribute variables
  // apart; for that the AttributeVar values themselves must be compared, which goes by cell.
  const Case cases[] = {
      {TA_Var{u}, TA_Var{v}, true},
      {TA_RootVar{u}, TA_RootVar{v}, true},
      {TA_TempVar{1}, TA_TempVar{2}, true},
      {TA_List{1, TypeAttribute(TA_Unique{})}, TA_List{2, TypeAttribute(TA_Multi{})}, true},
      {TA_Locked{TypeAttribute(TA_Unique{})}, TA_Locked{TypeAttribute(TA_None{})}, true},
      {TA_Unique{}, TA_Unique{}, true},
      {TA_Unique{}, TA_Multi{}, false},
      {TA_Var{u}, TA_RootVar{u}, false},
      {TA_None{}, TA_Anonymous{}, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].a == cases[i].b, cases[i].equal) << "case " << i;
  }
  // The annotations are plain constants, and here == and equal_constructor are both expected to
  // accept them.
  EXPECT_TRUE(AN_Strict == AN_Strict);
  EXPECT_TRUE(equal_constructor(AN_None, AN_None));
  EXPECT_FALSE(equal_constructor(AN_Strict, AN_None));
}

TEST(Compare, Kinds) {
  KindHeap heap;
  KindInfoPtr cell = heap.newPtr(KindInfo(KI_Const{}));
  Kind star = KindConst{};
  Kind var = KindVar{cell};
  struct Case {
    Kind a, b;
    bool equal;
  };
  // Arrows are compared element by element, with length and order both counting: an arrow kind
  // followed by star differs from star followed by that arrow. Since one unknown element makes the
  // whole arrow unequal to itself, this == is not reflexive and cannot serve a search for a kind
  // that may still hold variables.
  const Case cases[] = {
      {star, star, true},
      {KindArrow{{star}}, KindArrow{{star}}, true},
      {KindArrow{{star}}, KindArrow{{star, star}}, false},
      {KindArrow{{KindArrow{{star}}, star}}, KindArrow{{KindArrow{{star}}, star}}, true},
      {KindArrow{{KindArrow{{star}}, star}}, KindArrow{{star, KindArrow{{star}}}}, false},
      {KindArrow{{}}, KindArrow{{}}, true},
      {KindArrow{{}}, star, false},
      // A kind not yet known equals nothing, not even itself.
      {var, var, false},
      {KindCycle{}, KindCycle{}, false},
      {KindError{}, KindError{}, false},
      {KindArrow{{var}}, KindArrow{{var}}, false},
      {star, KindError{}, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].a == cases[i].b, cases[i].equal) << "case " << i;
  }
}

TEST(Compare, FunctionKindsAndListKindsByConstructor) {
  // The Bool inside FK_Function is ignored, so a generated function has the same kind as one that
  // is not.
  EXPECT_TRUE((FunKind(FK_Function{true}) == FunKind(FK_Function{false})));
  EXPECT_TRUE((FunKind(FK_Macro{}) == FunKind(FK_Macro{})));
  EXPECT_FALSE((FunKind(FK_Function{false}) == FunKind(FK_Caf{})));
  EXPECT_FALSE((FunKind(FK_NodeDefOrFunction{}) == FunKind(FK_Unknown{})));

  // The two infos differ in every field, which shows that only the list constructor is compared.
  // The last two checks turn this round: the same info under two constructors is unequal.
  OverloadedListInfo one{{1, 2}, 3, 4, 5};
  OverloadedListInfo other{{9, 9}, 9, 9, 9};
  EXPECT_TRUE((OverloadedListType(UnboxedList{one}) == OverloadedListType(UnboxedList{other})));
  EXPECT_TRUE((OverloadedListType(OverloadedList{one}) == OverloadedListType(OverloadedList{other})));
  EXPECT_FALSE((OverloadedListType(UnboxedList{one}) == OverloadedListType(UnboxedTailStrictList{one})));
  EXPECT_FALSE((OverloadedListType(OverloadedList{one}) == OverloadedListType(UnboxedList{one})));
}

TEST(Compare, TypeConstructorsOfGenerics) {
  Builder b;
  TypeVar a = b.typeVar("a");
  struct Case {
    TypeCons x, y;
    bool equal;
  };
  // Each constructor has its own rule: symbols go by module and index, basic types by which one
  // they are, variables by cell, and the arrow equals itself. Names and arities play no part, so
  // "List" and "Liste" at index 1 of module 0 are the same.
  const Case cases[] = {
      {TypeConsSymb{b.symb("List", 0, 1)}, TypeConsSymb{b.symb("Liste", 0, 1, 3)}, true},
      {TypeConsSymb{b.symb("List", 0, 1)}, TypeConsSymb{b.symb("List", 0, 2)}, false},
      {TypeConsSymb{b.symb("List", 0, 1)}, TypeConsSymb{b.symb("List", 1, 1)}, false},
      {TypeConsBasic{BT_Int{}}, TypeConsBasic{BT_Int{}}, true},
      {TypeConsBasic{BT_Int{}}, TypeConsBasic{BT_Real{}}, false},
      {TypeConsArrow{}, TypeConsArrow{}, true},
      {TypeConsVar{a}, TypeConsVar{TypeVar{b.ident("b"), a.tv_info_ptr}}, true},
      {TypeConsVar{a}, TypeConsVar{b.typeVar("a")}, false},
      {TypeConsArrow{}, TypeConsBasic{BT_Int{}}, false},
      {TypeConsVar{a}, TypeConsArrow{}, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].x == cases[i].y, cases[i].equal) << "case " << i;
    // The swapped run matters most for mixed constructors, where each side has to be rejected in
    // both positions.
    EXPECT_EQ(cases[i].y == cases[i].x, cases[i].equal) << "case " << i << " swapped";
  }
}

TEST(Compare, Priorities) {
  struct Case {
    Priority a, b;
    bool equal;
  };
  // Associativity and level must both agree. Having no priority differs from every explicit one
  // tried here, also from a non-associative 9.
  const Case cases[] = {
      {NoPrio{}, NoPrio{}, true},
      {Prio{Assoc::LeftAssoc, 6}, Prio{Assoc::LeftAssoc, 6}, true},
      {Prio{Assoc::LeftAssoc, 6}, Prio{Assoc::RightAssoc, 6}, false},
      {Prio{Assoc::LeftAssoc, 6}, Prio{Assoc::LeftAssoc, 7}, false},
      {Prio{Assoc::NoAssoc, 9}, NoPrio{}, false},
      {NoPrio{}, Prio{Assoc::NoAssoc, 9}, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].a == cases[i].b, cases[i].equal) << "case " << i;
  }
}

TEST(Compare, BasicValues) {
  Arena arena;
  const auto t = [&](std::string_view text) { return arena.name(text); };
  struct Case {
    BasicValue a, b;
    bool equal;
  };
  // An integer may be held as text or as a number, and a mixed pair is equal when the text is the
  // number's decimal form: 42 gives "42", which matches "42" but neither "042" nor "0x2A". Two
  // texts are compared as text, so "42" and "042" differ although they denote the same value.
  // Values of other constructors never match across, even with the same text.
  const Case cases[] = {
      {BVI{t("42")}, BVI{t("42")}, true},
      {BVI{t("42")}, BVI{t("042")}, false},
      {BVI{t("42")}, BVInt{42}, true},
      {BVInt{42}, BVI{t("42")}, true},
      {BVI{t("042")}, BVInt{42}, false},  // not the decimal form
      {BVI{t("-7")}, BVInt{-7}, true},
      {BVI{t("0x2A")}, BVInt{42}, false},
      {BVInt{42}, BVInt{42}, true},
      {BVInt{42}, BVInt{43}, false},
      {BVC{t("'a'")}, BVC{t("'a'")}, true},
      {BVC{t("'a'")}, BVC{t("'\\141'")}, false},  // compared as written
      {BVB{true}, BVB{true}, true},
      {BVB{true}, BVB{false}, false},
      {BVR{t("1.0")}, BVR{t("1.0")}, true},
      {BVR{t("1.0")}, BVR{t("1.00")}, false},  // reals by their text, not their value
      {BVS{t("\"s\"")}, BVS{t("\"s\"")}, true},
      {BVS{t("\"s\"")}, BVS{t("\"t\"")}, false},
      {BVS{t("1")}, BVI{t("1")}, false},
      {BVC{t("1")}, BVInt{1}, false},
      {BVR{t("1")}, BVI{t("1")}, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].a == cases[i].b, cases[i].equal) << "case " << i;
  }
}

// ---------------------------------------------------------------------------
// Types

TEST(Compare, TypesIgnoreNamesAttributesAndStrictness) {
  Builder b;
  TypeVar a = b.typeVar("a");
  TypeVar c = b.typeVar("c");
  const Type* Int = b.tb(BT_Int{});
  const Type* Bool = b.tb(BT_Bool{});
  // Fixes index 1 of module 0 and arity 1, leaving only the name and the argument to vary between
  // cases.
  auto list = [&](std::string_view name, const Type* arg) { return b.ta(b.symb(name, 0, 1, 1), {arg}); };
  StrictnessList strict = Strict(1);
  struct Case {
    const Type* x;
    const Type* y;
    bool equal;
  };
  // Variables are compared by cell and temporary ones by number, in both cases under the same
  // constructor, so TV and GTV of one variable differ. Applications need equal symbols and equal
  // argument lists; TAS also ignores its strictness but never equals a TA. TArrow1 and TFA are
  // settled by constructor alone, whatever they contain.
  const Case cases[] = {
      {b.tv(a), b.tv(a), true},
      {b.tv(a), b.tv(TypeVar{b.ident("renamed"), a.tv_info_ptr}), true},
      {b.tv(a), b.tv(c), false},
      {b.make(GTV{a}), b.make(GTV{a}), true},
      {b.make(GTV{a}), b.make(GTV{c}), false},
      {b.make(TLifted{a}), b.make(TLifted{c}), false},
      {b.make(TQV{a}), b.make(TQV{a}), true},
      {b.make(TempV{3}), b.make(TempV{3}), true},
      {b.make(TempV{3}), b.make(TempV{4}), false},
      {b.make(TempQV{3}), b.make(TempQV{3}), true},
      {b.make(TempV{3}), b.make(TempQV{3}), false},
      {b.tv(a), b.make(GTV{a}), false},  // different constructors
      // Type applications: the symbols by index, then the arguments.
      {list("List", Int), list("Liste", Int), true},
      {list("List", Int), list("List", Bool), false},
      {list("List", Int), b.ta(b.symb("List", 0, 1, 1), {Int, Int}), false},
      {list("List", Int), b.ta(b.symb("List", 0, 2, 1), {Int}), false},
      {b.tas(b.symb("L", 0, 1), {Int}, NotStrict()), b.tas(b.symb("L", 0, 1), {Int}, strict), true},
      {b.tas(b.symb("L", 0, 1), {Int}, NotStrict()), b.tas(b.symb("L", 0, 1), {Bool}, NotStrict()), false},
      {list("L", Int), b.tas(b.symb("L", 0, 1), {Int}, NotStrict()), false},
      {b.fun(Int, Bool), b.fun(Int, Bool), true},
      {b.fun(Int, Bool), b.fun(Bool, Bool), false},
      {b.fun(Int, Bool), b.fun(Int, Int), false},
      {Int, b.tb(BT_Int{}), true},
      {Int, Bool, false},
      {b.tb(BT_String{Int}), b.tb(BT_String{Bool}), true},  // the string type's term is not looked at
      {b.make(TArrow{}), b.make(TArrow{}), true},
      {b.make(TArrow1{b.at(Int)}), b.make(TArrow1{b.at(Bool)}), true},
      {b.make(TFA{{ATypeVar{TA_None{}, a}}, Int}), b.make(TFA{{}, Bool}), true},
      {b.make(TE{}), b.make(TE{}), true},
      {b.make(TArrow{}), b.make(TE{}), false},
      {b.consApp(CV{a}, {Int}), b.consApp(CV{a}, {Int}), true},
      {b.consApp(CV{a}, {Int}), b.consApp(CV{c}, {Int}), false},
      {b.consApp(CV{a}, {Int}), b.consApp(CV{a}, {Bool}), false},
      {b.consApp(TempCV{1}, {}), b.consApp(TempCV{1}, {}), true},
      {b.consApp(TempCV{1}, {}), b.consApp(TempCV{2}, {}), false},
      {b.consApp(TempQCV{1}, {}), b.consApp(TempQCV{1}, {}), true},
      {b.consApp(TempCV{1}, {}), b.consApp(TempQCV{1}, {}), false},
      {b.consApp(CV{a}, {}), b.consApp(TempCV{1}, {}), false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The pointers are followed on purpose: comparing them directly would only ask whether both
    // sides are the same node.
    EXPECT_EQ(*cases[i].x == *cases[i].y, cases[i].equal) << "case " << i;
    EXPECT_EQ(*cases[i].y == *cases[i].x, cases[i].equal) << "case " << i << " swapped";
  }

  // Attributes, also of arguments, are not looked at.
  EXPECT_TRUE((AType{TA_Unique{}, Int} == AType{TA_Multi{}, b.tb(BT_Int{})}));
  EXPECT_FALSE((AType{TA_Unique{}, Int} == AType{TA_Unique{}, Bool}));
  // Built by hand because ta gives its arguments no attribute. A unique and a variable attribute
  // on the argument leave the two applications equal.
  const Type* unique_arg = b.make(TA{b.symb("L", 0, 1), {AType{TA_Unique{}, Int}}});
  const Type* shared_arg = b.make(TA{b.symb("L", 0, 1), {AType{TA_Var{b.attrVar("u")}, Int}}});
  EXPECT_TRUE(*unique_arg == *shared_arg);
}

TEST(Compare, AMissingTypeReadsAsTheEmptyType) {
  // An AType may hold a null type pointer, and both the equality and the ordering must read it as
  // TE instead of following it. The last check puts the null once on the left and once on the
  // right, in the argument and the result of a function type.
  Builder b;
  const Type* te = b.make(TE{});
  EXPECT_TRUE((AType{TA_None{}, nullptr} == AType{TA_None{}, te}));
  EXPECT_FALSE((AType{TA_None{}, nullptr} == AType{TA_None{}, b.make(TArrow{})}));
  EXPECT_EQ(compare_by_constructor(*b.make(TFun{AType{TA_None{}, nullptr}, b.at(te)}),
                                   *b.make(TFun{b.at(te), AType{TA_None{}, nullptr}})),
            0);
}

// A list type nested n deep, with `innermost` inside.
const Type* nested(Builder& b, int n, const Type* innermost) {
  // Each round wraps the type so far as the only argument of a new application, so n = 2 gives
  // List (List innermost) and n = 0 gives innermost itself. The loop keeps the building free of
  // recursion too.
  const Type* t = innermost;
  TypeSymbIdent list = b.symb("List", 0, 1, 1);
  for (int i = 0; i < n; ++i) t = b.ta(list, {t});
  return t;
}

TEST(Compare, DeeplyNestedTypesCostNoStack) {
  Builder b;
  // A comparison that recursed once per level would need 200000 nested calls. The three types are
  // built separately, so x and y share no node and have to be walked; z differs from x only at the
  // innermost type, so nothing can be decided before the end is reached.
  const int depth = 200000;
  const Type* x = nested(b, depth, b.tb(BT_Int{}));
  const Type* y = nested(b, depth, b.tb(BT_Int{}));
  const Type* z = nested(b, depth, b.tb(BT_Char{}));
  EXPECT_TRUE(*x == *y);
  EXPECT_FALSE(*x == *z);
  EXPECT_EQ(compare_by_constructor(*x, *y), 0);
  EXPECT_EQ(compare_by_constructor(*x, *z), -1);  // BT_Int comes before BT_Char
  EXPECT_EQ(compare_by_constructor(*z, *x), 1);
}

TEST(Compare, Contexts) {
  Builder b;
  // The symbol's index and the module decide: eq and eq_renamed are both index 4 of module 2, ord
  // has index 5, and eq_elsewhere has the same index in module 3.
  Global<DefinedSymbol> eq{DefinedSymbol{b.ident("Eq"), 1, 4}, 2};
  Global<DefinedSymbol> eq_renamed{DefinedSymbol{b.ident("Eq2"), 0, 4}, 2};
  Global<DefinedSymbol> ord{DefinedSymbol{b.ident("Ord"), 1, 5}, 2};
  Global<DefinedSymbol> eq_elsewhere{DefinedSymbol{b.ident("Eq"), 1, 4}, 3};
  Global<DefinedSymbol> gen{DefinedSymbol{b.ident("gEq"), 1, 0}, 2};
  Global<DefinedSymbol> gen2{DefinedSymbol{b.ident("gEq"), 1, 1}, 2};
  Kind star = KindConst{};
  Kind arrow = KindArrow{{star}};
  // The arguments are the generic, its kind and the class generated for it. Which of them count
  // depends on what the context is compared with.
  auto generic = [&](Global<DefinedSymbol> g, Kind k, Global<DefinedSymbol> c) {
    return TypeContextClass(TCGeneric{GenericTypeContext{g, std::move(k), c, {}}});
  };
  auto cls = [](Global<DefinedSymbol> c) { return TypeContextClass(TCClass{c}); };
  struct Case {
    TypeContextClass a, b;
    bool equal;
  };
  // Against a plain class only the generated class counts; between two generics only the generic
  // and the kind do. Equality is therefore not transitive: the generic with eq equals the generic
  // with ord and also the class eq, yet the generic with ord does not equal the class eq. Code
  // that groups contexts by == must not rely on chains of equal pairs.
  const Case cases[] = {
      {cls(eq), cls(eq_renamed), true},
      {cls(eq), cls(ord), false},
      {cls(eq), cls(eq_elsewhere), false},
      // A generic's context equals that of the class generated for it.
      {cls(eq), generic(gen, star, eq_renamed), true},
      {generic(gen, star, eq), cls(eq), true},
      {generic(gen, star, ord), cls(eq), false},
      {generic(gen, star, eq), generic(gen, star, ord), true},  // two generics: generic and kind
      {generic(gen, star, eq), generic(gen2, star, eq), false},
      {generic(gen, star, eq), generic(gen, arrow, eq), false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].a == cases[i].b, cases[i].equal) << "case " << i;
  }

  VarHeap vars;
  const Type* Int = b.tb(BT_Int{});
  // c1 and c2 agree in class and types but hold different VarInfo cells. The contexts compared
  // with c1 below each change one thing, the type, the number of types or the class, and have no
  // cell at all.
  TypeContext c1{cls(eq), {Int}, vars.newPtr(VarInfo(VI_Empty{}))};
  TypeContext c2{cls(eq_renamed), {b.tb(BT_Int{})}, vars.newPtr(VarInfo(VI_Empty{}))};
  EXPECT_TRUE(c1 == c2);  // the dictionary cells are not compared
  EXPECT_FALSE((c1 == TypeContext{cls(eq), {b.tb(BT_Bool{})}, {}}));
  EXPECT_FALSE((c1 == TypeContext{cls(eq), {Int, Int}, {}}));
  EXPECT_FALSE((c1 == TypeContext{cls(ord), {Int}, {}}));
}

// ---------------------------------------------------------------------------
// Orderings

TEST(Compare, ConstructorOrder) {
  // The types are empty shells, since only their constructors are looked at; the contents of the
  // TA are never needed.
  const Type arrow{TArrow{}};
  const Type te{TE{}};
  const Type ta{TA{}};
  EXPECT_TRUE(equal_constructor(arrow, arrow));
  EXPECT_FALSE(equal_constructor(arrow, te));
  EXPECT_TRUE(constructor_less(ta, arrow));
  // The order is strict: a constructor is not less than itself, as sorting requires.
  EXPECT_FALSE(constructor_less(arrow, arrow));
  EXPECT_FALSE(constructor_less(te, ta));
  EXPECT_EQ(compare_constructor_order(ta, te), -1);
  EXPECT_EQ(compare_constructor_order(te, ta), 1);
  EXPECT_EQ(compare_constructor_order(te, te), 0);
  EXPECT_EQ(compare_constructor_order(Assoc::LeftAssoc, Assoc::NoAssoc), -1);
  // The payload of BT_String must not be followed, as one side here holds a null pointer.
  EXPECT_TRUE(equal_constructor(BasicType(BT_String{&ta}), BasicType(BT_String{nullptr})));
}

TEST(Compare, IntsAndNames) {
  EXPECT_EQ(compare_int(1, 2), -1);
  EXPECT_EQ(compare_int(2, 1), 1);
  EXPECT_EQ(compare_int(-5, -5), 0);
  // The extremes rule out an implementation by subtraction, because INT32_MIN - INT32_MAX does not
  // fit in 32 bits.
  EXPECT_EQ(compare_int(INT32_MIN, INT32_MAX), -1);
  EXPECT_EQ(compare_order(int32_t{3}, int32_t{-3}), 1);

  struct Case {
    std::string a, b;
    int order;
  };
  // The bytes decide from the left, and the length only when one string runs out. Reading them as
  // signed values would put "\xff" before "a". The strings with an embedded zero are given an
  // explicit length, because otherwise they would end at the zero and compare as equal.
  const Case cases[] = {
      {"", "", 0},
      {"", "a", -1},
      {"ab", "abc", -1},  // a proper prefix first
      {"abd", "abc", 1},
      {"Zebra", "apple", -1},  // upper case before lower case
      {"\x7f", "\x80", -1},    // bytes as unsigned values
      {"\xff", "a", 1},
      {std::string("a\0b", 3), std::string("a\0c", 3), -1},
      {"same", "same", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_strings(c.a, c.b), c.order) << c.a << " / " << c.b;
    // The reversed call must give the negated result, which leaves 0 unchanged.
    EXPECT_EQ(compare_strings(c.b, c.a), -c.order) << c.b << " / " << c.a;
  }
}

TEST(Compare, Lists) {
  struct Case {
    std::vector<int32_t> xs, ys;
    int order;
  };
  // Elements are compared in pairs until one differs, and the lengths decide only after that. For
  // {1, 3} and {1, 2, 9} the second pair gives 1, so the longer list still comes first.
  const Case cases[] = {
      {{}, {}, 0},
      {{}, {1}, -1},
      {{1}, {}, 1},
      {{1, 2}, {3}, -1},  // the first element decides before the lengths
      {{1, 2}, {1, 2}, 0},
      {{1, 2}, {1, 2, 0}, -1},
      {{1, 3}, {1, 2, 9}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_lists(compare_int, c.xs, c.ys), c.order);
  }
  // The comparison is called on pairs, first list's element first.
  std::vector<std::string> seen;
  // The callback answers 0 each time, so the walk runs to the end of the shorter list; "c" has no
  // partner and is never passed. The element types differ, so a call with its arguments exchanged
  // would not compile.
  compare_lists(
      [&](int32_t x, const std::string& y) {
        seen.push_back(std::to_string(x) + y);
        return 0;
      },
      std::vector<int32_t>{1, 2}, std::vector<std::string>{"a", "b", "c"});
  EXPECT_EQ(seen, (std::vector<std::string>{"1a", "2b"}));
}

TEST(Compare, ShallowOrderOfTypes) {
  Builder b;
  TypeVar a = b.typeVar("a");
  TypeVar c = b.typeVar("c");
  const Type* Int = b.tb(BT_Int{});
  const Type* Bool = b.tb(BT_Bool{});
  struct Case {
    const Type* x;
    const Type* y;
    int order;
  };
  // Only one level is examined: the constructor, then the name of a TA or TAS, or which basic type
  // a TB holds. Applications go by name here and not by index, the reverse of ==: "List" at index
  // 1 of module 0 and "List" at index 9 of module 5 compare as 0, though == tells them apart. A
  // result of 0 therefore does not mean that the types are equal.
  const Case cases[] = {
      // The same type name, different arguments: not told apart.
      {b.ta(b.symb("List", 0, 1), {Int}), b.ta(b.symb("List", 5, 9), {Bool}), 0},
      {b.ta(b.symb("Array", 0, 1)), b.ta(b.symb("List", 0, 1)), -1},
      {b.tas(b.symb("List", 0, 1), {}, NotStrict()), b.tas(b.symb("Lis", 0, 1), {}, NotStrict()), 1},
      {b.ta(b.symb("Z", 0, 1)), b.tas(b.symb("A", 0, 1), {}, NotStrict()), -1},  // TA before TAS
      {Int, Bool, -1},  // BT_Int before BT_Bool
      {Bool, b.tb(BT_Bool{}), 0},
      {b.tv(a), b.tv(c), 0},  // variables are not told apart
      {b.fun(Int, Int), b.fun(Bool, Bool), 0},
      {b.fun(Int, Int), Int, -1},  // --> before TB
      {b.make(TE{}), b.tv(a), 1},
      {b.ta(b.symb("Z", 0, 1)), b.make(TE{}), -1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(compare_order(*cases[i].x, *cases[i].y), cases[i].order) << "case " << i;
    EXPECT_EQ(compare_order(*cases[i].y, *cases[i].x), -cases[i].order) << "case " << i << " swapped";
  }
}

TEST(Compare, DeepOrderOfTypes) {
  Builder b;
  TypeVar a = b.typeVar("a");
  TypeVar c = b.typeVar("c");
  const Type* Int = b.tb(BT_Int{});
  const Type* Bool = b.tb(BT_Bool{});
  // Every list has the same symbol, so the cases that use it on both sides are decided by the
  // arguments alone.
  auto list = [&](std::vector<const Type*> args) { return b.ta(b.symb("List", 0, 1), std::move(args)); };
  struct Case {
    const Type* x;
    const Type* y;
    int order;
  };
  // This order continues into the parts where the shallow one stops. For applications the name
  // comes first, then the arguments in order, then their number: List Bool comes after List Int
  // Int, because Bool against Int already decides. Attributes, strictness, variables and the heads
  // of TConsVarApp are skipped, and TFA is not entered, so unequal types can still give 0.
  const Case cases[] = {
      {list({Int}), list({Bool}), -1},  // told apart by the arguments
      {list({Int}), list({Int}), 0},
      {list({}), list({Int}), -1},
      {list({Int, Bool}), list({Int}), 1},
      {list({Bool}), list({Int, Int}), 1},  // an element decides before the length
      {b.ta(b.symb("Array", 0, 9), {Bool}), list({Int}), -1},  // the name first
      {b.tas(b.symb("L", 0, 1), {Int}, NotStrict()), b.tas(b.symb("L", 0, 1), {Bool}, Strict(1)), -1},
      {list({list({Int})}), list({list({Bool})}), -1},
      {b.make(TA{b.symb("L", 0, 1), {AType{TA_Unique{}, Int}}}), b.make(TA{b.symb("L", 0, 1), {AType{TA_Multi{}, Int}}}),
       0},
      {b.fun(Int, Bool), b.fun(Bool, Int), -1},  // the argument first
      {b.fun(Int, Bool), b.fun(Int, Int), 1},    // then the result
      {b.consApp(CV{a}, {Int}), b.consApp(CV{c}, {Bool}), -1},  // the heads are not compared
      {b.consApp(CV{a}, {Int}), b.consApp(TempCV{4}, {Int}), 0},
      {Int, b.tb(BT_Char{}), -1},
      {b.tv(a), b.tv(c), 0},
      {b.make(TFA{{}, Int}), b.make(TFA{{}, Bool}), 0},
      {list({Int}), Int, -1},  // constructors first
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(compare_by_constructor(*cases[i].x, *cases[i].y), cases[i].order) << "case " << i;
    EXPECT_EQ(compare_by_constructor(*cases[i].y, *cases[i].x), -cases[i].order) << "case " << i << " swapped";
  }
}

TEST(Compare, MembersSortByName) {
  Builder b;
  std::vector<MemberDef> members;
  // The names include prefix pairs, both cases of "size" and a name with bytes above 127, and
  // start out of order. Only me_symb is set, as the order needs nothing else.
  for (std::string_view name : {"zip", "Zero", "z", "size", "sizeOf", "\xe9t\xe9", "Size"}) {
    MemberDef m;
    m.me_symb = b.ident(name);
    members.push_back(m);
  }
  std::stable_sort(members.begin(), members.end());
  std::vector<std::string> names;
  for (const MemberDef& m : members) names.push_back(m.me_symb.id_name.str());
  // Upper case before lower case, a proper prefix first, bytes above 127 last.
  EXPECT_EQ(names, (std::vector<std::string>{"Size", "Zero", "size", "sizeOf", "z", "zip", "\xe9t\xe9"}));
  // A member must not be less than itself; std::stable_sort depends on a strict order.
  EXPECT_FALSE(members[0] < members[0]);
}

TEST(Compare, SymbolKinds) {
  Arena arena;
  const Kind star = KindConst{};
  const Kind star_to_star = KindArrow{{star}};
  // The function info pointer is left null, so only the index can tell two generated functions
  // apart.
  const auto generated = [&](int32_t index) {
    return SK_GeneratedFunction(arena, SK_GeneratedFunctionFields{FunctionInfoPtr(), index});
  };
  struct Case {
    SymbKind a, b;
    int order;
  };
  // Within one kind the pairs hold index and module, and the module is compared first: {9, 1}
  // comes before {3, 2} although 9 is greater than 3. The kind stored in an SK_Generic is ignored,
  // so star and star_to_star give 0. Kinds without contents are equal to themselves.
  const Case cases[] = {
      {SK_Function{{3, 1}}, SK_Function{{3, 1}}, 0},
      {SK_Function{{9, 1}}, SK_Function{{3, 2}}, -1},  // the module first
      {SK_Function{{2, 1}}, SK_Function{{3, 1}}, -1},  // then the index
      {SK_Constructor{{4, 0}}, SK_Constructor{{3, 0}}, 1},
      {SK_OverloadedFunction{{1, 1}}, SK_OverloadedFunction{{1, 0}}, 1},
      {SK_LocalOvdMacroFunction{{1, 0}}, SK_LocalOvdMacroFunction{{2, 0}}, -1},
      {SK_LocalMacroFunction{5}, SK_LocalMacroFunction{6}, -1},
      {generated(7), generated(7), 0},
      {generated(8), generated(7), 1},
      {SK_OviMacro{2}, SK_OviMacro{1}, 1},
      {SK_OvdMacro{{1, 2}}, SK_OvdMacro{{1, 1}}, 1},
      {SK_Generic(arena, SK_GenericFields{{1, 0}, star}), SK_Generic(arena, SK_GenericFields{{1, 0}, star_to_star}), 0},
      {SK_Unknown{}, SK_Unknown{}, 0},
      {SK_TypeCode{}, SK_TypeCode{}, 0},
      // Different kinds by constructor order, whatever they name.
      {SK_Function{{9, 9}}, SK_Constructor{{0, 0}}, -1},
      {SK_Unknown{}, SK_TypeCode{}, -1},
      {generated(0), SK_OviMacro{99}, 1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(compare_indexes(cases[i].a, cases[i].b), cases[i].order) << "case " << i;
    // Swapping also covers pairs of different constructors, where the numbers must not influence
    // the result: a generated function 0 stays after macro 99 from either side.
    EXPECT_EQ(compare_indexes(cases[i].b, cases[i].a), -cases[i].order) << "case " << i << " swapped";
  }
}

}  // namespace
}  // namespace ovc
