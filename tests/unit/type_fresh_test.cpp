// Fresh copies of written types and fresh instances of symbol types.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/small_blocks.h"
#include "type_builders.h"
#include "typing/type_records.h"

namespace ovc {
namespace {

using test::TypeBuilder;

// Checks how written types, whose variables are heap cells, are copied into types over numbered
// temporaries. A binding is written into a variable's cell, and the copy functions read it from
// there; a quantifier's own variables have empty cells again once its copy is made.
// freshSymbolType makes the bindings itself, drawing numbers from the state's two counters, so the
// expected numbers follow the order of st_vars and st_attr_vars. Results are compared as printed
// text where their structure matters and by address where sharing or ownership does.
class Fresh : public ::testing::Test {
 public:
  TypeBuilder t;
  TypeState ts;

  // The heaps move into ts, which freshSymbolType works on. The builder's own heaps are moved from
  // after this, so the tests make variables through the fixture's var and attr_var.
  Fresh() { ts.ts_type_heaps = std::move(t.heaps); }
  TypeHeaps& heaps() { return ts.ts_type_heaps; }
  TypeVar var(const char* name) {
    return TypeVar{t.arena.ident(name), heaps().th_vars.newPtr(TypeVarInfo(TVI_Empty{}))};
  }
  AttributeVar attr_var(const char* name) {
    return AttributeVar{t.arena.ident(name), heaps().th_attrs.newPtr(AttrVarInfo(AVI_Empty{}))};
  }
  // Stands in for the binding step of an instantiation. Writing again replaces the earlier
  // binding, which lets one test try several bindings of the same variable.
  void bind(const TypeVar& v, const Type* to) { heaps().th_vars.writePtr(v.tv_info_ptr, TypeVarInfo(TVI_Type{to})); }
  void bind(const AttributeVar& v, TypeAttribute to) {
    heaps().th_attrs.writePtr(v.av_info_ptr, AttrVarInfo(AVI_Attr{std::move(to)}));
  }
  static std::string text(const AType& a) {
    File f = File::memory();
    f << a;
    return f.contents();
  }
  // Prints the type without an outer attribute, for comparing two types whose attributes are meant
  // to differ.
  static std::string text(const Type* a) {
    File f = File::memory();
    f << a;
    return f.contents();
  }
  const Type* V(int32_t n) { return t.type(TempV{n}); }
};

TEST_F(Fresh, CopiesReplaceBoundVariables) {
  const Type* plain = t.app("L", {t.Int()});
  const AType copied = fresh_copy_atype(TypeBuilder::none(plain), heaps(), t.arena);
  EXPECT_EQ(text(copied.at_type), text(plain));
  EXPECT_TRUE(std::holds_alternative<TA_Multi>(copied.at_attribute));  // TA_None becomes TA_Multi
  EXPECT_TRUE(std::holds_alternative<TA_Multi>(
      std::get<TA>(*copied.at_type).type_args[0].at_attribute));  // also inside

  const TypeVar a = var("a");
  const AttributeVar u = attr_var("u");
  bind(a, V(4));
  bind(u, TypeAttribute(TA_TempVar{9}));
  // Both uses of u become temporary attribute 9 and both uses of a become V(4), while the
  // argument's neighbour, already the temporary attribute 2, passes through unchanged.
  const AType fun = fresh_copy_atype(TypeBuilder::with(u, t.fun(TypeBuilder::with(u, t.tv(a)), TypeBuilder::temp(2, t.tv(a)))),
                                     heaps(), t.arena);
  EXPECT_EQ(text(fun), text(TypeBuilder::temp(9, t.fun(TypeBuilder::temp(9, V(4)), TypeBuilder::temp(2, V(4))))));
  EXPECT_TRUE(std::holds_alternative<TA_Anonymous>(
      fresh_copy_attribute(TypeAttribute(TA_Anonymous{}), heaps().th_attrs)));
}

TEST_F(Fresh, ConstructorVariables) {
  const TypeVar f = var("f");
  bind(f, V(7));
  // Here f stands in constructor position, so its binding, a type, has to be turned into a
  // constructor variable: TempV 7 becomes TempCV 7 and, after the rebinding below, TempQV 3
  // becomes TempQCV 3.
  const Type* app = t.type(TConsVarApp{ConsVariable(CV{f}), {TypeBuilder::none(t.Int())}});
  const AType copied = fresh_copy_atype(TypeBuilder::multi(app), heaps(), t.arena);
  const auto& r = std::get<TConsVarApp>(*copied.at_type);
  EXPECT_EQ(std::get<TempCV>(r.cons_var).number, 7);
  EXPECT_TRUE(std::holds_alternative<TA_Multi>(r.type_args[0].at_attribute));
  bind(f, t.type(TempQV{3}));
  EXPECT_EQ(std::get<TempQCV>(to_constructor_variable(heaps().th_vars.readPtr(f.tv_info_ptr))).number, 3);
}

TEST_F(Fresh, QuantifiedTypesKeepTheirQuantifier) {
  const TypeVar a = var("a"), b = var("b");
  const AttributeVar ua = attr_var("ua"), ub = attr_var("ub");
  bind(ub, TypeAttribute(TA_TempVar{5}));  // bound by the surrounding instantiation
  const std::vector<ATypeVar> vars{ATypeVar{TypeAttribute(TA_Var{ua}), a}, ATypeVar{TypeAttribute(TA_Var{ub}), b}};
  const Type* body = t.fun(t.tv(a), t.tv(b));
  const Type* copied = fresh_copy_type(t.type(TFA{vars, body}), heaps(), t.arena);
  const auto& fa = std::get<TFA>(*copied);
  ASSERT_EQ(fa.vars.size(), 2u);
  // The copy lists the quantified variables in reverse, so vars[0] is b and vars[1] is a. The
  // attribute variable of b was already bound from outside and gives TA_Multi; that of a was
  // unbound and stays a variable.
  EXPECT_EQ(fa.vars[0].atv_variable.tv_info_ptr, b.tv_info_ptr);  // reverse order
  EXPECT_TRUE(std::holds_alternative<TA_Multi>(fa.vars[0].atv_attribute));
  EXPECT_TRUE(std::holds_alternative<TA_Var>(fa.vars[1].atv_attribute));
  // Inside its own quantifier a variable is copied as itself: the body still points at the cell of
  // a, not at a temporary.
  EXPECT_EQ(std::get<TV>(*std::get<TFun>(*fa.type).arg_type.at_type).tv_info_ptr, a.tv_info_ptr);
  // The cells are emptied again after the copy, so that a later copy of a type naming the same
  // variables does not pick up a stale binding.
  EXPECT_TRUE(std::holds_alternative<TVI_Empty>(heaps().th_vars.readPtr(a.tv_info_ptr)));
  EXPECT_TRUE(std::holds_alternative<TVI_Empty>(heaps().th_vars.readPtr(b.tv_info_ptr)));
  EXPECT_TRUE(std::holds_alternative<AVI_Empty>(heaps().th_attrs.readPtr(ua.av_info_ptr)));
}

TEST_F(Fresh, QuantifiedArgumentsAreInstantiatedAtAnApplication) {
  const TypeVar a = var("a"), c = var("c");
  const AttributeVar ua = attr_var("ua");
  const CoercionPosition p1(CP_Expression{}), p2(CP_Expression{});
  int32_t next_type = 10, next_attr = 20;
  std::vector<QuantificationCheck> checks;
  // The quantified variable has a plain attribute, so instantiating it draws type number 10 but no
  // attribute number, and there is nothing to check later.
  const AType arg1{TypeAttribute(TA_Multi{}), t.type(TFA{{ATypeVar{TypeAttribute(TA_Multi{}), c}}, t.tv(c)})};
  const AType r1 = instantiate_quantified_argument(p1, arg1, next_type, next_attr, checks, heaps(), t.arena);
  EXPECT_EQ(std::get<TempQV>(*r1.at_type).number, 10);
  EXPECT_EQ(next_type, 11);
  EXPECT_EQ(next_attr, 20);
  EXPECT_TRUE(checks.empty());
  // This quantifier has an attribute variable as well: it draws attribute 20, and that number is
  // entered in checks. The variables' cells are emptied afterwards, which lets the same argument
  // be instantiated once more below, with attribute 21.
  const AType arg2{TypeAttribute(TA_Multi{}), t.type(TFA{{ATypeVar{TypeAttribute(TA_Var{ua}), a}}, t.tv(a)})};
  const AType r2 = instantiate_quantified_argument(p2, arg2, next_type, next_attr, checks, heaps(), t.arena);
  EXPECT_EQ(std::get<TempQV>(*r2.at_type).number, 11);
  EXPECT_EQ(next_attr, 21);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].second, (std::vector<int32_t>{20}));
  EXPECT_TRUE(std::holds_alternative<AVI_Empty>(heaps().th_attrs.readPtr(ua.av_info_ptr)));
  EXPECT_TRUE(std::holds_alternative<TVI_Empty>(heaps().th_vars.readPtr(a.tv_info_ptr)));
  // A later argument's entry goes in front.
  instantiate_quantified_argument(p1, arg2, next_type, next_attr, checks, heaps(), t.arena);
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0].second, (std::vector<int32_t>{21}));
}

TEST_F(Fresh, FreshSymbolTypes) {
  const TypeVar a = var("a"), b = var("b");
  const AttributeVar u = attr_var("u"), v = attr_var("v");
  std::vector<CommonDefs> modules(4);
  ClassDef cons_class;
  // The nonzero value marks the first class as one over a constructor variable; the second class
  // keeps the default. The last argument of t.context below picks between them: 0 for the contexts
  // of a, 1 for that of b.
  cons_class.class_cons_vars = 1;
  modules[3].com_class_defs = {cons_class, ClassDef{}};
  SymbolType st = t.symbol_type({TypeBuilder::with(u, t.tv(a))}, TypeBuilder::with(v, t.tv(b)));
  st.st_vars = {a, b};
  st.st_attr_vars = {u, v};
  st.st_attr_env = {AttrInequality{u, v}};
  st.st_context = {t.context("F", {t.tv(a)}, 0), t.context("F", {t.tv(a)}, 0), t.context("G", {t.tv(b)}, 1)};
  ts.ts_next_type_var = 5;
  ts.ts_next_attr_var = 7;
  // An entry from before the call shows that new variables are added behind it and that the list
  // is not started afresh.
  ts.ts_type_vars_to_check = {2};
  // Numbers are given in list order: a and b become 5 and 6, u and v become 7 and 8. The
  // inequality between u and v therefore comes out as demanded 7, offered 8.
  const TempSymbolType tst = freshSymbolType(No, true, st, modules, ts, t.arena);
  EXPECT_EQ(ts.ts_next_type_var, 7);
  EXPECT_EQ(ts.ts_next_attr_var, 9);
  EXPECT_EQ(text(tst.tst_args[0]), text(TypeBuilder::temp(7, V(5))));
  EXPECT_EQ(text(tst.tst_result), text(TypeBuilder::temp(8, V(6))));
  ASSERT_EQ(tst.tst_attr_env.size(), 1u);
  EXPECT_EQ(tst.tst_attr_env[0].ac_demanded, 7);
  EXPECT_EQ(tst.tst_attr_env[0].ac_offered, 8);
  EXPECT_EQ(tst.tst_arity, 1);
  // The repeated context of a is kept, so three remain; it is the list of variables to check that
  // holds number 5 once.
  ASSERT_EQ(tst.tst_context.size(), 3u);
  EXPECT_FALSE(isNilPtr(tst.tst_context[0].tc_var));  // a fresh dictionary
  // The constructor variable once, after what was noted before.
  EXPECT_EQ(ts.ts_type_vars_to_check, (std::vector<int32_t>{2, 5}));
}

// Cons's argument and result are both the list of its element: the
// instance names one node for both, while an application that differs in
// an argument's attribute, and a copy outside an instance, are nodes of
// their own.
TEST_F(Fresh, EqualApplicationsOfAnInstanceAreOneNode) {
  const TypeVar a = var("a");
  const AttributeVar u = attr_var("u"), v = attr_var("v"), w = attr_var("w");
  // Each call builds a new written node. A shared node in the instance therefore comes from the
  // copying and not from sharing in the written type.
  auto list_of = [&](const AttributeVar& element) {
    return TypeBuilder::with(v, t.app("L", std::vector<AType>{TypeBuilder::with(element, t.tv(a))}));
  };
  SymbolType st = t.symbol_type({TypeBuilder::with(u, t.tv(a)), list_of(u), list_of(w)}, list_of(u));
  st.st_vars = {a};
  st.st_attr_vars = {u, v, w};
  std::vector<CommonDefs> modules(4);
  ts.ts_next_type_var = 5;
  ts.ts_next_attr_var = 7;
  const TempSymbolType tst = freshSymbolType(No, false, st, modules, ts, t.arena);
  // With u, v and w as 7, 8 and 9, the second argument and the result are both the list whose
  // element has attribute 7, hence one node. The third argument has element attribute 9, and that
  // difference alone gives it a node of its own.
  ASSERT_EQ(tst.tst_args.size(), 3u);
  EXPECT_EQ(tst.tst_args[1].at_type, tst.tst_result.at_type);
  EXPECT_NE(tst.tst_args[2].at_type, tst.tst_result.at_type);
  EXPECT_EQ(text(tst.tst_result), text(TypeBuilder::temp(8, t.app("L", std::vector<AType>{TypeBuilder::temp(7, V(5))}))));
  EXPECT_EQ(text(tst.tst_args[2]), text(TypeBuilder::temp(8, t.app("L", std::vector<AType>{TypeBuilder::temp(9, V(5))}))));

  const AType once = fresh_copy_atype(list_of(u), heaps(), t.arena);
  const AType again = fresh_copy_atype(list_of(u), heaps(), t.arena);
  EXPECT_NE(once.at_type, again.at_type);
  EXPECT_EQ(text(once), text(again));
}

// An instance's copies lie in the type pass's pool for them when it has
// one, so that they go when typing ends; without it, in the caller's. A
// basic type is not copied, and a written type copied outside an instance
// stays in the caller's arena either way.
TEST_F(Fresh, AnInstanceIsCopiedIntoTheArenaForInstancesWhenThereIsOne) {
  const TypeVar a = var("a");
  const AttributeVar u = attr_var("u"), v = attr_var("v");
  // One written node serves as the function's result, as the third argument and as the result of
  // the symbol type, so its copy should be met at all three places.
  const AType list = TypeBuilder::with(v, t.app("L", std::vector<AType>{TypeBuilder::with(u, t.tv(a))}));
  SymbolType st = t.symbol_type(
      {TypeBuilder::with(u, t.fun(TypeBuilder::with(u, t.tv(a)), list)), TypeBuilder::multi(t.Int()), list}, list);
  st.st_vars = {a};
  st.st_attr_vars = {u, v};
  std::vector<CommonDefs> modules(4);
  for (const bool apart : {false, true}) {
    SCOPED_TRACE(apart ? "an arena for instances" : "none");
    InstanceCopies instances;
    ts.use_instance_copies(apart ? &instances : nullptr);
    const TempSymbolType tst = freshSymbolType(No, false, st, modules, ts, t.arena);
    ASSERT_EQ(tst.tst_args.size(), 3u);
    const Type* function = tst.tst_args[0].at_type;
    const Type* element_list = tst.tst_result.at_type;
    ASSERT_TRUE(std::holds_alternative<TFun>(*function));
    EXPECT_EQ(std::get<TFun>(*function).res_type.at_type, element_list);
    EXPECT_EQ(tst.tst_args[2].at_type, element_list);
    for (const Type* made : {function, element_list}) {
      // Exactly one of the two owns the node: the pool when ts was given one, otherwise the arena
      // passed in the call.
      EXPECT_EQ(instances.owns(made), apart);
      EXPECT_EQ(t.arena.owns(made), !apart);
    }
    EXPECT_EQ(tst.tst_args[1].at_type, st.st_args[1].at_type);
    // The counters run on from one round of the loop to the next, so the expected numbers are
    // reckoned back from them: u took the last attribute number but one, v the last, and a the
    // last type number.
    EXPECT_EQ(text(tst.tst_args[0]), text(TypeBuilder::temp(ts.ts_next_attr_var - 2,
                                                            t.fun(TypeBuilder::temp(ts.ts_next_attr_var - 2,
                                                                                    V(ts.ts_next_type_var - 1)),
                                                                  tst.tst_result))));
    EXPECT_TRUE(t.arena.owns(fresh_copy_atype(list, heaps(), t.arena).at_type));
  }
  // The pool ended with its round of the loop but ts lives on, so the pointer to it is dropped
  // here.
  ts.use_instance_copies(nullptr);
}

// The copies of instances that own their argument lists are destroyed
// with the pool for instances, over several chunks of it: the lists'
// blocks go back to the allocator, whole slabs of them.
TEST_F(Fresh, TheCopiesThatOwnTheirListsGoWithTheArenaForInstances) {
  const TypeVar a = var("a");
  const AttributeVar u = attr_var("u"), v = attr_var("v");
  const AType list = TypeBuilder::with(v, t.app("L", std::vector<AType>{TypeBuilder::with(u, t.tv(a))}));
  SymbolType st = t.symbol_type({TypeBuilder::multi(t.Int()), list}, list);
  st.st_vars = {a};
  st.st_attr_vars = {u, v};
  std::vector<CommonDefs> modules(4);
  // Three chunks and a few nodes of a fourth; a list of one argument
  // takes a block of 32 bytes, 512 of them a slab.
  constexpr int kInstances = 3 * 1024 + 10;
  size_t empty_while_held = 0;
  {
    InstanceCopies instances;
    ts.use_instance_copies(&instances);
    for (int i = 0; i < kInstances; ++i) {
      const TempSymbolType tst = freshSymbolType(No, false, st, modules, ts, t.arena);
      const auto* copy = std::get_if<TA>(tst.tst_result.at_type);
      ASSERT_NE(copy, nullptr);
      ASSERT_EQ(copy->type_args.size(), 1u);
      // The instance has a single type variable, so its number is the last one drawn. A list left
      // over from an earlier instance would show an older number.
      EXPECT_EQ(std::get<TempV>(*copy->type_args[0].at_type).number, ts.ts_next_type_var - 1);
      EXPECT_EQ(tst.tst_args[1].at_type, tst.tst_result.at_type);
      EXPECT_TRUE(instances.owns(copy));
    }
    // Must be read before the pool goes out of scope: the growth measured after the block is then
    // due to the pool's destructor, which ends the copies and their lists.
    empty_while_held = process_small_blocks().empty_slabs();
  }
  ts.use_instance_copies(nullptr);
#if defined(OVC_SMALL_BLOCKS_NEW)
  // The 3,082 lists at 512 blocks a slab fill a little over six slabs. Asking for four leaves room
  // for slabs that still hold blocks of other owners.
  EXPECT_GE(process_small_blocks().empty_slabs(), empty_while_held + 4);
#else
  // The sanitizer builds keep the standard library's operator new: there a
  // list never destroyed is the leak checker's to report.
  (void)empty_while_held;
#endif
}

// An argument list given back is filled again by the next instance, in its
// own room and with nothing of the instance before it; a long one is not
// kept, nor more than a few.
TEST_F(Fresh, AnInstanceFillsAnArgumentListGivenBack) {
  const TypeVar a = var("a"), b = var("b");
  SymbolType two = t.symbol_type({TypeBuilder::multi(t.tv(a)), TypeBuilder::multi(t.tv(b))}, TypeBuilder::multi(t.tv(a)));
  two.st_vars = {a, b};
  const SymbolType one = t.symbol_type({TypeBuilder::multi(t.Int())}, TypeBuilder::multi(t.Bool()));
  std::vector<CommonDefs> modules(4);
  TempSymbolType first = freshSymbolType(No, false, two, modules, ts, t.arena);
  // Moving a vector hands on its storage, so this address still identifies the list after it is
  // given back. Finding it in the second instance shows that the room was reused, and the size of
  // 1 there that neither of the two old entries remained.
  const AType* room = first.tst_args.data();
  give_back_arg_list(std::move(first.tst_args), ts);
  const TempSymbolType second = freshSymbolType(No, false, one, modules, ts, t.arena);
  EXPECT_EQ(second.tst_args.data(), room);
  ASSERT_EQ(second.tst_args.size(), 1u);
  EXPECT_EQ(text(second.tst_args[0]), text(TypeBuilder::multi(t.Int())));
  // The instance took the list out of the spares, so no other instance can be handed the same room
  // while this one uses it.
  EXPECT_TRUE(ts.ts_spare_arg_lists.empty());

  std::vector<AType> long_list(100, TypeBuilder::multi(t.Int()));
  give_back_arg_list(std::move(long_list), ts);
  EXPECT_TRUE(ts.ts_spare_arg_lists.empty());
  for (int i = 0; i < 10; ++i) give_back_arg_list(std::vector<AType>(2, TypeBuilder::multi(t.Int())), ts);
  // Ten lists were offered and four kept. The loop below takes them out again and finds each
  // without its two entries.
  EXPECT_EQ(ts.ts_spare_arg_lists.size(), 4u);
  while (!ts.ts_spare_arg_lists.empty()) EXPECT_TRUE(ts.ts_spare_arg_lists.take().empty());
}

TEST_F(Fresh, TemporaryFunctionTypes) {
  ts.ts_next_type_var = 0;
  ts.ts_next_attr_var = 3;
  // Two arguments and one lifted one make three. Numbers are drawn from the last argument to the
  // first, and the result comes after them: the last argument has type 0 and attribute 3, the
  // first type 2 and attribute 5, the result type 3 and attribute 6.
  const TempSymbolType lifted = fresh_temporary_function_type(false, false, 2, 1, ts, t.arena);
  ASSERT_EQ(lifted.tst_args.size(), 3u);
  EXPECT_EQ(text(lifted.tst_args[0]), text(TypeBuilder::temp(5, V(2))));
  EXPECT_EQ(text(lifted.tst_args[1]), text(TypeBuilder::temp(4, V(1))));
  EXPECT_EQ(text(lifted.tst_args[2]), text(TypeBuilder::temp(3, V(0))));
  EXPECT_EQ(text(lifted.tst_result), text(TypeBuilder::temp(6, V(3))));
  EXPECT_EQ(lifted.tst_arity, 3);

  // The first flag makes the last argument unique and sets the arity to 1, though three arguments
  // are listed. With no arguments, as in the call further down, there is none to mark and the list
  // stays empty.
  const TempSymbolType world = fresh_temporary_function_type(true, false, 3, 0, ts, t.arena);
  ASSERT_EQ(world.tst_args.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<TA_Unique>(world.tst_args[2].at_attribute));
  EXPECT_EQ(world.tst_arity, 1);
  EXPECT_TRUE(fresh_temporary_function_type(true, false, 0, 0, ts, t.arena).tst_args.empty());

  // Read before the call to show that the second flag draws no attribute number: the result is
  // plainly TA_Multi instead of a temporary attribute.
  const int32_t attrs = ts.ts_next_attr_var;
  const TempSymbolType caf = fresh_temporary_function_type(false, true, 0, 0, ts, t.arena);
  EXPECT_TRUE(std::holds_alternative<TA_Multi>(caf.tst_result.at_attribute));
  EXPECT_EQ(ts.ts_next_attr_var, attrs);

  const FunctionType unchecked = UncheckedType{lifted};
  // The address shows that type_of refers to the temporary type inside the variant and makes no
  // copy. For a specified type it picks the temporary type, here the one with arity 1, and not the
  // written one.
  EXPECT_EQ(&type_of(unchecked), &std::get<UncheckedType>(unchecked).temp_type);
  const FunctionType specified = SpecifiedType{SymbolType{}, {}, world};
  EXPECT_EQ(type_of(specified).tst_arity, 1);
  const Type* body = t.Int();
  // Without variables the body comes back as the same node, so no empty quantifier is wrapped
  // round it; one variable is enough to get a TFA.
  EXPECT_EQ(add_quantifier({}, TypeAttribute(TA_Multi{}), body, t.arena).second, body);
  EXPECT_TRUE(std::holds_alternative<TFA>(
      *add_quantifier({ATypeVar{TypeAttribute(TA_Multi{}), var("q")}}, TypeAttribute(TA_Multi{}), body, t.arena).second));
}

}  // namespace
}  // namespace ovc
