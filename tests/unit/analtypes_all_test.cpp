// The fourth analysis of type definitions: the kinds of instances,
// generics, generic cases, function types and dynamics.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analtypes_fixture.h"
#include "check/analtypes.h"
#include "core/StdCompare.h"

namespace ovc {
namespace {

using test::Arg;
using test::Def;

Kind kstar() { return KindConst{}; }
Kind karr(std::vector<Kind> args) { return KindArrow{std::move(args)}; }

// The list type in module 0, and a class F f of a constructor variable in
// the main module.
class AllKinds : public ::testing::Test, public test::Program {
 protected:
  Def list = declare("List", {"a"}, 0);
  ClassRef functor = add_class("F", {"f"});
  const std::string conflict = "conflicting kinds:  * -> * and *\n";

  void SetUp() override {
    algebraic(list, {{Arg{multi(tv(list.args[0]))}, Arg{multi(apply(list, {tv(list.args[0])}))}}, {}});
    add_member(functor, "m", symbol_type({multi(cv_app(functor.args[0], {Int()}))}, multi(Int())));
  }
  const Type* bare(const Def& d) { return type(TA{symb(def(d).td_name.id_name.view(), 0, d.module, d.index), {}}); }

  void add_instance(std::vector<const Type*> types, std::vector<TypeVar> vars = {},
                    std::vector<TypeContext> context = {}, int line = 1) {
    ClassInstance ins;
    ins.ins_class.glob_object = DefinedSymbol{class_def(functor).class_name, 1, functor.index};
    ins.ins_class.glob_module = functor.module;
    ins.ins_ident = arena.ident("F");
    ins.ins_type.it_vars() = std::move(vars);
    ins.ins_type.it_types = std::move(types);
    ins.ins_type.it_context = std::move(context);
    ins.ins_pos = LinePos{file_name(kMain), line};
    icl.com_instance_defs.push_back(std::move(ins));
  }
  // The cell of the generic's information.
  GenericInfoPtr add_generic(SymbolType type, std::vector<TypeVar> vars, int line = 1) {
    GenericDef g;
    g.gen_ident = arena.ident("gen");
    g.gen_pos() = LinePos{file_name(kMain), line};
    g.gen_type = std::move(type);
    g.gen_vars() = std::move(vars);
    g.gen_info_ptr() = generic_heap.newPtr(GenericInfo{});
    icl.com_generic_defs.push_back(g);
    return g.gen_info_ptr();
  }
  void add_generic_case(TypeCons cons) {
    icl.com_gencase_defs.emplace_back();
    icl.com_gencase_defs.back().gc_type_cons = std::move(cons);
  }
};

TEST_F(AllKinds, InstanceTypesMustHaveTheKindsOfTheClassVariables) {
  add_instance({bare(list)}, {}, {}, 2);
  add_instance({Int()}, {}, {}, 3);
  analyse_all();
  EXPECT_EQ(messages(), "Error [M1.ovi,3,F]: conflicting kinds:  * and * -> *\n");
}

TEST_F(AllKinds, TheContextOfAnInstanceIsCheckedToo) {
  // instance F (P a) | F a, with P a b of kind * -> * -> *.
  Def p = declare("P", {"a", "b"});
  algebraic(p, {{Arg{multi(tv(p.args[0]))}, Arg{multi(tv(p.args[1]))}}});
  TypeVar a = var("a");
  add_instance({apply(p, {tv(a)})}, {a}, {class_context(functor, {tv(a)})}, 4);
  analyse_all();
  EXPECT_EQ(messages(), "Error [M1.ovi,4,F]: conflicting kinds:  * and * -> *\n");
}

TEST_F(AllKinds, GenericVariablesMustShareOneKindAndTheirKindsAreStored) {
  // gen a b :: (a Int) b -> Int, and gen1 c :: c -> c.
  TypeVar a = var("a"), b = var("b"), c = var("c");
  SymbolType two = symbol_type({multi(cv_app(a, {Int()})), multi(tv(b))}, multi(Int()));
  two.st_vars = {a, b};
  GenericInfoPtr g = add_generic(two, {a, b}, 6);
  SymbolType one = symbol_type({multi(tv(c))}, multi(tv(c)));
  one.st_vars = {c};
  GenericInfoPtr g1 = add_generic(one, {c}, 7);
  analyse_all();
  EXPECT_EQ(messages(), "Error [M1.ovi,6,gen]: conflicting kinds:  generic variables must have the same kind\n");
  EXPECT_EQ(generic_heap.readPtr(g).gen_arg_kinds(), (std::vector<Kind>{karr({kstar()}), kstar()}));
  EXPECT_EQ(generic_heap.readPtr(g1).gen_arg_kinds(), std::vector<Kind>{kstar()});
}

TEST_F(AllKinds, GenericCasesOnlyForKindsUpToRankTwo) {
  // R3 h = R3 (h List): ((* -> *) -> *) -> *; R2 g = R2 (g Int): (* -> *) -> *.
  Def r3 = declare("R3", {"h"}), r2 = declare("R2", {"g"});
  algebraic(r3, {{Arg{multi(cv_app(r3.args[0], {bare(list)}))}}});
  algebraic(r2, {{Arg{multi(cv_app(r2.args[0], {Int()}))}}});
  Def p = declare("P", {"a", "b"});
  algebraic(p, {{}});
  Def plain = declare("Plain");
  algebraic(plain, {{}});
  for (const Def& d : {r3, r2, p, plain}) add_generic_case(TypeConsSymb{symb("x", 0, d.module, d.index)});
  add_generic_case(TypeConsArrow{});
  add_generic_case(TypeConsBasic{BT_Int{}});
  ClassesAnalysed r = analyse_all();
  EXPECT_EQ(info(r, r3).tdi_kinds, std::vector<Kind>{karr({karr({kstar()})})});
  EXPECT_EQ(messages(), "Error  {{{*->*}->*}->*} only kinds up to rank-2 supported by generics\n");
}

TEST_F(AllKinds, RanksOfKinds) {
  EXPECT_EQ(rank_of_kind(kstar()), 0);
  EXPECT_EQ(rank_of_kind(karr({kstar()})), 1);
  EXPECT_EQ(rank_of_kind(karr({kstar(), kstar()})), 1);
  EXPECT_EQ(rank_of_kind(karr({karr({kstar()})})), 2);
  EXPECT_EQ(rank_of_kind(karr({karr({karr({kstar()})})})), 3);
}

TEST_F(AllKinds, FunctionTypesAreCheckedAtTheFunctionAndDynamicsUnderTheCurrentContext) {
  // f :: List -> Int, with a dynamic of the type List inside;
  // g without a type but with the same dynamic.
  AType ill = multi(bare(list));
  DynamicType dt;
  dt.dt_type = ill;
  ExprInfoPtr dyn = expr_heap.newPtr(ExprInfo(EI_Dynamic{dt, {}}));
  add_function("f", symbol_type({ill}, multi(Int())), 3).fun_info.fi_dynamics = {dyn};
  add_function("g", No, 4).fun_info.fi_dynamics = {dyn};
  add_function("h", symbol_type({multi(apply(list, {Int()}))}, multi(Int())), 5);
  analyse_all();
  EXPECT_EQ(messages(), "Error  " + conflict + "Error [M1.ovi,3,f]: " + conflict + "Error  " + conflict);
  EXPECT_TRUE(error.ea_positions.empty());
}

// Function types whose every part is plainly of kind * (basic types,
// functions of them, full applications of analysed definitions) and the
// shapes that are not, side by side in one type and one after another:
// each function reports what its type's kinds conflict in, the result
// before the arguments, and a variable takes its kind from its first use.
TEST_F(AllKinds, FunctionTypesReportTheirConflictsInTheirOrderWhateverTheirShapes) {
  const TypeVar a = var("a");
  const TypeVar b = var("b");
  const Type* list_of_int = apply(list, {Int()});
  struct Case {
    std::vector<AType> args;
    AType result;
    std::vector<TypeVar> vars;
    std::string expected;  // after the function's position
  };
  const std::vector<Case> cases = {
      // Plain throughout: nothing to report.
      {{multi(list_of_int), multi(fun(list_of_int, apply(list, {list_of_int})))}, multi(Int()), {}, ""},
      // A bare List as the result, then as an argument beside plain ones.
      {{multi(Int())}, multi(bare(list)), {}, conflict},
      {{multi(list_of_int), multi(bare(list)), multi(fun(Int(), Int()))}, multi(list_of_int), {}, conflict},
      // List under a function type and under an application.
      {{multi(fun(Int(), bare(list)))}, multi(Int()), {}, conflict},
      {{multi(apply(list, {bare(list)}))}, multi(Int()), {}, conflict},
      // Too many arguments, inside a function type too.
      {{multi(apply(list, {Int(), Int()}))}, multi(Int()), {}, "List type constructor has too many arguments\n"},
      {{multi(fun(Int(), apply(list, {Int(), Int()})))},
       multi(Int()),
       {},
       "List type constructor has too many arguments\n"},
      // A variable of kind * once its first use makes it so, the result
      // being the first.
      {{multi(tv(a)), multi(apply(list, {tv(a)}))}, multi(tv(a)), {a}, ""},
      {{multi(tv(b))}, multi(apply(list, {tv(b)})), {b}, ""},
  };
  std::string expected;
  for (size_t i = 0; i < cases.size(); ++i) {
    const int line = static_cast<int>(i) + 1;
    const std::string name = "f" + std::to_string(line);
    SymbolType st = symbol_type(cases[i].args, cases[i].result);
    st.st_vars = cases[i].vars;
    add_function(name, st, line);
    if (!cases[i].expected.empty())
      expected += "Error [M1.ovi," + std::to_string(line) + "," + name + "]: " + cases[i].expected;
  }
  analyse_all();
  EXPECT_EQ(messages(), expected);
  EXPECT_TRUE(error.ea_positions.empty());
}

// The arguments of a function type's constraints against their classes'
// kinds: E wants a type, F a constructor of one argument.
TEST_F(AllKinds, TheConstraintsOfFunctionTypesGiveTheirArgumentsTheKindsOfTheirClasses) {
  const ClassRef e = add_class("E", {"e"});
  add_member(e, "em", symbol_type({multi(tv(e.args[0]))}, multi(Int())));
  const TypeVar a = var("a");
  const TypeVar b = var("b");
  const TypeVar c = var("c");
  struct Case {
    std::vector<AType> args;
    std::vector<TypeVar> vars;
    std::vector<TypeContext> context;
    std::string expected;  // after the function's position
  };
  const std::vector<Case> cases = {
      {{multi(tv(a))}, {a}, {class_context(e, {apply(list, {tv(a)})})}, ""},
      {{multi(Int())}, {}, {class_context(e, {bare(list)})}, "conflicting kinds:  * -> * and *\n"},
      // b is of kind * from its argument, so F's constraint on it conflicts.
      {{multi(tv(b))},
       {b},
       {class_context(e, {tv(b)}), class_context(functor, {tv(b)})},
       "conflicting kinds:  * and * -> *\n"},
      // c takes its kind from F first, so E's constraint on it conflicts.
      {{multi(Int())},
       {c},
       {class_context(functor, {tv(c)}), class_context(e, {tv(c)})},
       "conflicting kinds:  * -> * and *\n"},
  };
  std::string expected;
  for (size_t i = 0; i < cases.size(); ++i) {
    const int line = static_cast<int>(i) + 1;
    const std::string name = "f" + std::to_string(line);
    SymbolType st = symbol_type(cases[i].args, multi(Int()));
    st.st_vars = cases[i].vars;
    st.st_context = cases[i].context;
    add_function(name, st, line);
    if (!cases[i].expected.empty())
      expected += "Error [M1.ovi," + std::to_string(line) + "," + name + "]: " + cases[i].expected;
  }
  analyse_all();
  EXPECT_EQ(messages(), expected);
}

TEST_F(AllKinds, NestedDynamicsAndTheirVariablesAreChecked) {
  // A dynamic with variables whose nested dynamic holds List alone.
  TypeVar v = var("v");
  DynamicType inner;
  inner.dt_type = multi(bare(list));
  ExprInfoPtr nested = expr_heap.newPtr(ExprInfo(EI_Dynamic{inner, {}}));
  DynamicType outer;
  outer.dt_type = multi(cv_app(v, {Int()}));
  outer.dt_global_vars() = {v};
  ExprInfoPtr dyn = expr_heap.newPtr(ExprInfo(EI_DynamicTypeWithVars{{v}, outer, {nested}}));
  add_function("f", No).fun_info.fi_dynamics = {dyn};
  analyse_all();
  EXPECT_EQ(messages(), "Error  " + conflict);
}

TEST_F(AllKinds, FunctionsAreTakenInRangeOrder) {
  add_function("a", symbol_type({multi(bare(list))}, multi(Int())), 1);
  add_function("b", symbol_type({multi(bare(list))}, multi(Int())), 2);
  analyse_all(0, {IndexRange{1, 2}, IndexRange{0, 1}});
  EXPECT_EQ(messages(), "Error [M1.ovi,2,b]: " + conflict + "Error [M1.ovi,1,a]: " + conflict);
}

TEST_F(AllKinds, DefinitionModulesAreCheckedFromTheBoundOnAndOnlyWhenInUse) {
  for (int32_t m : {0, 2}) {
    FunType ft;
    ft.ft_symb = arena.ident("d" + std::to_string(m));
    ft.ft_type = symbol_type({multi(bare(list))}, multi(Int()));
    ft.ft_pos = LinePos{file_name(m), 8};
    ovd[static_cast<size_t>(m)].ovd_functions.push_back(ft);
  }
  analyse_all(0);
  EXPECT_EQ(messages(), "Error [M0.ovi,8,d0]: " + conflict + "Error [M2.ovi,8,d2]: " + conflict);
  test::Program::error = ErrorAdmin{File::memory(), {}, true};
  analyse_all(1);
  EXPECT_EQ(messages(), "Error [M2.ovi,8,d2]: " + conflict);
  test::Program::error = ErrorAdmin{File::memory(), {}, true};
  used = Numbers(0b011, Numbers());
  analyse_all(1);
  EXPECT_EQ(messages(), "");
}

}  // namespace
}  // namespace ovc
