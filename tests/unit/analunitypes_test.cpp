// Sign and propagation classification of type definitions, and the binding
// of type variables to their classes.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "type_builders.h"
#include "typesupport/analunitypes.h"
#include "typing/unitype.h"

namespace ovc {
namespace {

// A classification as a pair, which the test macros compare and print.
std::pair<int32_t, int32_t> pv(SignClassification c) { return {c.sc_pos_vect, c.sc_neg_vect}; }

// An arrow kind with n arguments of kind *: arrow(1) is * -> * and arrow(2) is * -> * -> *.
Kind arrow(int n) { return KindArrow{std::vector<Kind>(static_cast<size_t>(n), Kind(KindConst{}))}; }

// The type definitions of module 0, with the infos type-definition checking
// would give them: group-variable numbers are the argument positions.
class Classification : public ::testing::Test, public test::TypeBuilder {
 protected:
  // One module, number 0. Its type definitions and the entries of infos[0] run in parallel, and a
  // definition's index is used for both.
  std::vector<CommonDefs> defs{1};
  TypeDefInfos infos{1};

  struct Def {
    int32_t index;
    std::vector<TypeVar> args;
  };

  // A definition with the given argument names; its right-hand side is
  // filled in later, so that definitions can refer to each other.
  Def declare(std::string_view name, std::vector<std::string_view> arg_names, std::vector<Kind> kinds = {}) {
    CheckedTypeDef td;
    td.td_name = arena.ident(name);
    // The index is the size of the list before the definition is pushed, so it names the entry
    // about to be added.
    Def d{static_cast<int32_t>(defs[0].com_type_defs.size()), {}};
    for (std::string_view a : arg_names) {
      // The same variable goes into the definition and into the returned Def. Right-hand sides
      // built from d.args therefore share the heap infos of the parameters; a new variable of the
      // same name would not be recognised as one.
      d.args.push_back(var(a));
      td.td_args.push_back(ATypeVar{TA_Multi{}, d.args.back()});
    }
    td.td_arity = static_cast<int32_t>(arg_names.size());
    // A placeholder until algebraic or rhs sets the real right-hand side. Tests also put it back
    // later, to show that an answer came from a stored entry.
    td.td_rhs = UnknownType{};
    defs[0].com_type_defs.push_back(std::move(td));
    TypeDefInfo tdi;
    // Without explicit kinds each parameter is of kind *. A given list needs one kind per argument
    // name.
    if (kinds.empty()) kinds.assign(arg_names.size(), Kind(KindConst{}));
    tdi.tdi_kinds = kinds;
    for (size_t i = 0; i < arg_names.size(); ++i) tdi.tdi_group_var_numbers().push_back(static_cast<int32_t>(i));
    for (size_t i = 0; i < kinds.size(); ++i)
      if (std::holds_alternative<KindArrow>(kinds[i])) tdi.tdi_cons_var_numbers().push_back(static_cast<int32_t>(i));
    infos[0].push_back(std::move(tdi));
    // Each definition starts in a group of its own, numbered by its index. A test that calls group
    // again must choose a number that no other group here has.
    group({d}, d.index);
    return d;
  }

  void group(std::vector<Def> members, int32_t number) {
    std::vector<GlobalIndex> indexes;
    for (const Def& m : members) indexes.push_back(GlobalIndex{0, m.index});
    for (size_t i = 0; i < members.size(); ++i) {
      TypeDefInfo& tdi = infos[0][static_cast<size_t>(members[i].index)];
      // The members share one list, and each stores its own place in it, so number, list and
      // position have to be set together.
      tdi.tdi_group_members() = indexes;
      tdi.tdi_group_number() = number;
      tdi.tdi_group_position() = static_cast<int32_t>(i);
    }
  }

  // Constructors, each a list of argument types.
  void algebraic(const Def& d, std::vector<std::vector<const Type*>> constructors) {
    AlgType alg;
    for (auto& args : constructors) {
      ConsDef cd;
      cd.cons_symb = arena.ident("C");
      for (const Type* t : args) cd.cons_type.edit().st_args.push_back(multi(t));
      cd.cons_type.edit().st_arity = static_cast<int32_t>(args.size());
      // The constructor refers to its definition by index, again the list size before the push two
      // lines on. Calling algebraic twice for one type leaves the earlier constructors in place,
      // so indexes already handed out stay valid.
      alg.constructors.push_back(DefinedSymbol{cd.cons_symb, cd.cons_type->st_arity,
                                               static_cast<int32_t>(defs[0].com_cons_defs.size())});
      defs[0].com_cons_defs.push_back(std::move(cd));
    }
    defs[0].com_type_defs[static_cast<size_t>(d.index)].td_rhs = std::move(alg);
  }

  void rhs(const Def& d, TypeRhs r) { defs[0].com_type_defs[static_cast<size_t>(d.index)].td_rhs = std::move(r); }

  const Type* of(const Def& d, std::initializer_list<const Type*> args) {
    std::vector<AType> as;
    // Arguments carry the multi attribute. The symbol gets as many arguments as are passed, module
    // 0 and the index of d, so a definition can be applied before its right-hand side is known.
    for (const Type* t : args) as.push_back(multi(t));
    return type(TA{symb(defs[0].com_type_defs[static_cast<size_t>(d.index)].td_name.id_name.view(),
                        static_cast<int32_t>(as.size()), 0, d.index),
                   std::move(as)});
  }
  const Type* v(const Def& d, size_t i) { return tv(d.args[i]); }
  const Type* fn(const Type* a, const Type* r) { return fun(a, r); }
  // Applies parameter number f of d, which should be of arrow kind, to the arguments; in H f a,
  // ap(H, 0, {v(H, 1)}) is f a.
  const Type* ap(const Def& d, size_t f, std::initializer_list<const Type*> args) {
    std::vector<AType> as;
    for (const Type* t : args) as.push_back(multi(t));
    return type(TConsVarApp{CV{d.args[f]}, std::move(as)});
  }

  // The list hio has one class for each higher-kinded argument, saying how that argument uses its
  // own arguments. It is part of the key under which the result is stored.
  SignClassification sign(const Def& d, std::vector<SignClassification> hio = {}) {
    return signClassification(d.index, 0, hio, defs, heaps.th_vars, infos);
  }
  int32_t prop(const Def& d, std::vector<int32_t> hio = {}) {
    return propClassification(d.index, 0, hio, defs, heaps.th_vars, infos);
  }
};

using SC = SignClassification;

TEST_F(Classification, SignsOfSimpleAndRecursiveDefinitions) {
  Def T = declare("T", {"a", "b"});
  // Bit i of a vector stands for argument i. The first argument is left of the arrow and sets bit
  // 0 of the negative vector, the second is right of it and sets bit 1 of the positive one: {2,
  // 1}.
  algebraic(T, {{fn(v(T, 0), v(T, 1))}});
  Def L = declare("L", {"a"});
  algebraic(L, {{}, {v(L, 0), of(L, {v(L, 0)})}});
  Def S = declare("S", {"a"});
  // The plain a gives the positive bit. The recursive S a stands left of an arrow, which turns the
  // sign round and adds the negative bit, so a second pass over the recursion is needed to reach
  // {1, 1}.
  algebraic(S, {{v(S, 0), fn(of(S, {v(S, 0)}), Int())}});
  Def R = declare("R", {"a"});
  // The parameter occurs in the recursive application alone, never in a place that has a sign of
  // its own, so it ends with neither: {0, 0}.
  algebraic(R, {{fn(of(R, {v(R, 0)}), Int())}});
  Def P = declare("P", {"a", "b"});
  // Here a is positive directly, and b is positive because the recursive use passes it to a's
  // place: bits 1 + 2 = 3. Q does the same with the negative sign.
  algebraic(P, {{v(P, 0), of(P, {v(P, 1), v(P, 0)})}});
  Def Q = declare("Q", {"a", "b"});
  algebraic(Q, {{fn(v(Q, 0), Int()), of(Q, {v(Q, 1), v(Q, 0)})}});
  Def W = declare("W", {"a", "b", "c"});
  // Argument a starts negative, b and c positive. The recursive use rotates them, c to the first
  // place, a to the second and b to the third, until each has both signs: 1 + 2 + 4 = 7 on either
  // side.
  algebraic(W, {{fn(v(W, 0), Int()), v(W, 1), v(W, 2), of(W, {v(W, 2), v(W, 0), v(W, 1)})}});
  Def X = declare("X", {"a", "b"});
  // Plain b is positive, bit 1. In X a a under the arrow, a stands in b's place and becomes
  // negative; that negative a, met again in the first place under the arrow, turns positive. The
  // result is {3, 1}.
  algebraic(X, {{v(X, 1), fn(of(X, {v(X, 0), v(X, 0)}), Int())}});
  Def R2 = declare("R2", {"a", "b"});
  algebraic(R2, {{fn(v(R2, 0), Int())}, {of(R2, {of(R2, {Int(), v(R2, 0)}), Int()})}});
  const std::pair<SC, SC> cases[] = {
      {sign(T), {2, 1}}, {sign(L), {1, 0}}, {sign(S), {1, 1}}, {sign(R), {0, 0}}, {sign(P), {3, 0}},
      {sign(Q), {0, 3}}, {sign(W), {7, 7}}, {sign(X), {3, 1}}, {sign(R2), {1, 1}},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(pv(got), pv(want));
  // The argument infos are back as they were.
  EXPECT_TRUE(std::holds_alternative<TVI_Empty>(heaps.th_vars.readPtr(T.args[0].tv_info_ptr)));
}

// A definition marked alone in its group is its own member list: it is
// classified as from a list that holds it alone, and the list, left empty
// here, is not read.
TEST_F(Classification, ADefinitionAloneInItsGroupIsClassifiedWithoutItsList) {
  std::vector<Def> listed, alone;
  // The same four definitions are made twice under separate indexes, so that results stored for
  // one set cannot answer for the other.
  for (std::vector<Def>* set : {&listed, &alone}) {
    Def L = declare("L", {"a"});
    algebraic(L, {{}, {v(L, 0), of(L, {v(L, 0)})}});
    Def S = declare("S", {"a"});
    algebraic(S, {{v(S, 0), fn(of(S, {v(S, 0)}), Int())}});
    Def Q = declare("Q", {"a", "b"});
    algebraic(Q, {{fn(v(Q, 0), Int()), of(Q, {v(Q, 1), v(Q, 0)})}});
    Def U = declare("U", {"a", "b"});
    // U applies L, a definition of another group, beside its own recursion, so both ways of
    // treating an applied type are covered.
    algebraic(U, {{of(L, {v(U, 1)}), fn(v(U, 0), of(U, {v(U, 0), v(U, 1)}))}});
    *set = {L, S, Q, U};
  }
  for (const Def& d : alone) {
    TypeDefInfo& tdi = infos[0][static_cast<size_t>(d.index)];
    // The mark replaces the member list, while number and position stay as declare set them. The
    // list is emptied so that reading it could not go unnoticed.
    tdi.tdi_alone_in_group = true;
    tdi.tdi_group_members() = std::vector<GlobalIndex>{};
  }
  for (size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pv(sign(alone[i])), pv(sign(listed[i])));
    EXPECT_EQ(prop(alone[i]), prop(listed[i]));
  }
}

TEST_F(Classification, MutuallyRecursiveDefinitionsShareTheirAnalysis) {
  Def E = declare("E", {"a"});
  Def F = declare("F", {"b"});
  // The number 7 differs from 0 and 1, the numbers that declare gave these two, and from the 8 of
  // the second pair below.
  group({E, F}, 7);
  algebraic(E, {{fn(v(E, 0), Int())}, {of(F, {v(E, 0)})}});
  algebraic(F, {{of(E, {v(F, 0)})}});
  EXPECT_EQ(pv(sign(E)), pv(SC{0, 1}));
  // F has its entry now: a memo hit does not touch the definitions.
  defs[0].com_type_defs[static_cast<size_t>(F.index)].td_rhs = UnknownType{};
  EXPECT_EQ(pv(sign(F)), pv(SC{0, 1}));
  // Signs and propagation are stored separately. F has no propagation entry yet, so it needs its
  // real right-hand side back before prop walks the group.
  algebraic(F, {{of(E, {v(F, 0)})}});
  // Nothing propagates: a stands only under a function type.
  EXPECT_EQ(prop(E), 0);
  Def E2 = declare("E2", {"a"});
  Def F2 = declare("F2", {"b"});
  group({E2, F2}, 8);
  algebraic(E2, {{v(E2, 0)}, {of(F2, {v(E2, 0)})}});
  algebraic(F2, {{of(E2, {v(F2, 0)})}});
  EXPECT_EQ(prop(E2), 1);
  defs[0].com_type_defs[static_cast<size_t>(F2.index)].td_rhs = UnknownType{};
  EXPECT_EQ(prop(F2), 1);
}

TEST_F(Classification, ALoneDefinitionKeepsItsEntries) {
  Def S = declare("S", {"a"});
  algebraic(S, {{v(S, 0), fn(of(S, {v(S, 0)}), Int())}});
  Def H = declare("H", {"f", "a"}, {arrow(1), KindConst{}});
  algebraic(H, {{ap(H, 0, {v(H, 1)})}});
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(pv(sign(S)), pv(SC{1, 1}));
    EXPECT_EQ(prop(S), 1);
    // With f positive in its argument, a is positive too: bit 0 for f and bit 1 for a make 3. The
    // key {0, 1} below turns a negative and gives {1, 2}.
    EXPECT_EQ(pv(sign(H, {{1, 0}})), pv(SC{3, 0}));
    EXPECT_EQ(prop(H, {1}), 3);
    // A second key's entry goes into a tree that has one already.
    EXPECT_EQ(pv(sign(H, {{0, 1}})), pv(SC{1, 2}));
    EXPECT_EQ(prop(H, {0}), 1);
    // The second round is answered from the entries: classified again,
    // neither definition would get past its right-hand side.
    rhs(S, UnknownType{});
    rhs(H, UnknownType{});
  }
}

TEST_F(Classification, OtherGroupsSynonymsRecordsAndAbstractTypes) {
  Def T1 = declare("T1", {"a", "b"});
  algebraic(T1, {{fn(v(T1, 0), v(T1, 1))}});
  Def T2 = declare("T2", {"c", "d"});
  // T1 has signs {2, 1}. T2 passes d to its negative place and c to its positive one, so c sets
  // bit 0 of the positive vector and d bit 1 of the negative one: {1, 2}.
  algebraic(T2, {{of(T1, {v(T2, 1), v(T2, 0)})}});
  Def T1b = declare("T1b", {"a", "b", "c"});
  algebraic(T1b, {{fn(v(T1b, 0), v(T1b, 1)), v(T1b, 2)}});
  Def T3 = declare("T3", {"x", "y", "z"});
  algebraic(T3, {{of(T1b, {v(T3, 0), v(T3, 1), v(T3, 2)})}});
  Def Syn = declare("Syn", {"a"});
  rhs(Syn, SynType{multi(fn(v(Syn, 0), Int()))});
  Def Rec = declare("Rec", {"a", "b"});
  algebraic(Rec, {{fn(v(Rec, 0), Int()), v(Rec, 1)}});
  {
    // The record takes over the constructor that algebraic has just stored. The right-hand side is
    // copied first, because rhs then replaces it.
    TypeRhs alg = defs[0].com_type_defs[static_cast<size_t>(Rec.index)].td_rhs;
    RecordType rt;
    rt.rt_constructor = std::get<AlgType>(alg).constructors[0];
    rhs(Rec, rt);
  }
  Def Abs0 = declare("Abs0", {"a"});
  rhs(Abs0, AbstractType{1});
  Def Abs2 = declare("Abs2", {"a"});
  rhs(Abs2, AbstractType{2});
  Def AbsSyn = declare("AbsSyn", {"a"});
  // The type behind the abstract synonym uses a negatively, yet the expected class is the positive
  // one: the declared bits decide, not the hidden type. A declared 2 gives the class with both
  // signs.
  rhs(AbsSyn, AbstractSynType{0, multi(fn(v(AbsSyn, 0), Int()))});
  const std::pair<SC, SC> cases[] = {
      {sign(T2), {1, 2}},       {sign(T3), {6, 1}},        {sign(Syn), {0, 1}},  {sign(Rec), {2, 1}},
      {sign(Abs0), PosSignClass}, {sign(Abs2), AllSignClass}, {sign(AbsSyn), PosSignClass},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(pv(got), pv(want));
  EXPECT_EQ(prop(Syn), 0);
  EXPECT_EQ(prop(Rec), 2);
  // All bits set, so that each argument of an abstract type counts as propagating, whatever its
  // position.
  EXPECT_EQ(prop(Abs0), -1);
  EXPECT_EQ(prop(AbsSyn), -1);
}

TEST_F(Classification, HigherKindedArguments) {
  Def H = declare("H", {"f", "a"}, {arrow(1), KindConst{}});
  algebraic(H, {{ap(H, 0, {v(H, 1)})}});
  Def HN = declare("HN", {"f", "a"}, {arrow(1), KindConst{}});
  // The application f a stands left of an arrow. With f positive in its argument, a becomes
  // negative, while f itself still counts as positive: {1, 2}.
  algebraic(HN, {{fn(ap(HN, 0, {v(HN, 1)}), Int())}});
  Def K = declare("K", {"f", "a", "b"}, {arrow(2), KindConst{}, KindConst{}});
  // The key for f is a vector over f's own arguments. {1, 0} makes the first of them positive, so
  // a counts and b does not: bits 1 + 2 = 3.
  algebraic(K, {{ap(K, 0, {v(K, 1), v(K, 2)})}});
  const std::pair<SC, SC> cases[] = {
      {sign(H, {{1, 0}}), {3, 0}}, {sign(H, {{0, 1}}), {1, 2}}, {sign(H, {{0, 0}}), {1, 0}},
      {sign(HN, {{1, 0}}), {1, 2}}, {sign(K, {{1, 0}}), {3, 0}},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(pv(got), pv(want));
  EXPECT_EQ(prop(H, {1}), 3);
  EXPECT_EQ(prop(H, {0}), 1);
  // The key 2 is bit 1, the second argument of f, which is b. With bit 0 for f and bit 2 for b the
  // result is 1 + 4 = 5, and a is left out.
  EXPECT_EQ(prop(K, {2}), 5);
}

TEST_F(Classification, TopConstructorVariables) {
  Def J = declare("J", {"f", "g", "a"}, {arrow(1), arrow(1), KindConst{}});
  // The stored -1 marks f as a top constructor variable, and g keeps its plain number 1. The value
  // is written over what declare put there.
  infos[0][static_cast<size_t>(J.index)].tdi_cons_var_numbers() = {-1, 1};
  algebraic(J, {{ap(J, 1, {v(J, 2)})}});
  Def J2 = declare("J2", {"f", "g", "a"}, {arrow(1), arrow(1), KindConst{}});
  infos[0][static_cast<size_t>(J2.index)].tdi_cons_var_numbers() = {-1, 1};
  algebraic(J2, {{ap(J2, 0, {v(J2, 2)})}});
  Def H = declare("Htop", {"f", "a"}, {arrow(1), KindConst{}});
  infos[0][static_cast<size_t>(H.index)].tdi_cons_var_numbers() = {-1};
  algebraic(H, {{ap(H, 0, {v(H, 1)})}});
  // The first class belongs to f and the second to g. J applies g, whose class is negative, to a:
  // g sets bit 1 of the positive vector and a bit 2 of the negative one, {2, 4}.
  EXPECT_EQ(pv(sign(J, {{0, 0}, {0, 1}})), pv(SC{2, 4}));
  // A top constructor variable keeps the group from being answered from the
  // memo; the analysis runs again with the same result.
  EXPECT_EQ(pv(sign(J, {{0, 0}, {0, 1}})), pv(SC{2, 4}));
  // J2 applies f, the top variable. The class {0, 0} given for it does not take the signs from a,
  // which comes out with both: bit 2 is set in 5 and in 4.
  EXPECT_EQ(pv(sign(J2, {{0, 0}, {0, 1}})), pv(SC{5, 4}));
  EXPECT_EQ(pv(sign(H, {{1, 0}})), pv(SC{1, 0}));
  // J uses g, whose key 1 says that it propagates its argument, so g and a count: 2 + 4 = 6.
  EXPECT_EQ(prop(J, {0, 1}), 6);
  EXPECT_EQ(prop(J2, {0, 0}), 5);
  EXPECT_EQ(prop(H, {0}), 1);
}

TEST_F(Classification, PropagationOfArguments) {
  Def T = declare("T", {"a"});
  algebraic(T, {{v(T, 0)}});
  Def F = declare("F", {"a", "b"});
  // A function type propagates nothing, neither from its argument nor from its result, so F gives
  // 0 although b is used positively.
  algebraic(F, {{fn(v(F, 0), v(F, 1))}});
  Def G = declare("G", {"a", "b"});
  algebraic(G, {{v(G, 1), fn(v(G, 0), Int())}});
  Def L = declare("L", {"a"});
  algebraic(L, {{}, {v(L, 0), of(L, {v(L, 0)})}});
  Def P = declare("P", {"a", "b"});
  algebraic(P, {{v(P, 0), of(P, {v(P, 1), v(P, 0)})}});
  Def X = declare("X", {"a", "b"});
  // Here a is passed to its own place, which has no direct use, so b alone propagates: 2. In Z
  // below, a is passed to the place of b, which does propagate, and the result grows to 3.
  algebraic(X, {{v(X, 1), of(X, {v(X, 0), Int()})}});
  Def Z = declare("Z", {"a", "b"});
  algebraic(Z, {{v(Z, 1), of(Z, {v(Z, 1), v(Z, 0)})}});
  Def S = declare("S", {"a"});
  rhs(S, SynType{multi(v(S, 0))});
  const std::pair<int32_t, int32_t> cases[] = {
      {prop(T), 1}, {prop(F), 0}, {prop(G), 2}, {prop(L), 1}, {prop(P), 3}, {prop(X), 2}, {prop(Z), 3}, {prop(S), 1},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST_F(Classification, PropagationThroughOtherGroups) {
  Def T1 = declare("T1", {"a", "b", "c"});
  algebraic(T1, {{v(T1, 0), fn(v(T1, 1), Int()), v(T1, 2)}});
  Def T2 = declare("T2", {"x", "y", "z"});
  // T1 propagates its first and third place, 1 + 4 = 5. T2 puts y and z there, so its vector is 2
  // + 4 = 6; T3 puts z and x there and gets 4 + 1 = 5.
  algebraic(T2, {{of(T1, {v(T2, 1), v(T2, 0), v(T2, 2)})}});
  Def T3 = declare("T3", {"x", "y", "z"});
  algebraic(T3, {{of(T1, {v(T3, 2), v(T3, 1), v(T3, 0)})}});
  Def U = declare("U", {"a", "b"});
  algebraic(U, {{v(U, 0), fn(v(U, 1), Int())}});
  Def Y = declare("Y", {"c", "d"});
  // If the inner Y d c counted, c would stand in the propagating place of d and the result would
  // be 3. The second place of U drops it, and 2 remains.
  algebraic(Y, {{v(Y, 1)}, {of(U, {Int(), of(Y, {v(Y, 1), v(Y, 0)})})}});
  EXPECT_EQ(prop(T1), 5);
  EXPECT_EQ(prop(T2), 6);
  EXPECT_EQ(prop(T3), 5);
  // The recursive application stands at a position that does not propagate
  // and is not recorded.
  EXPECT_EQ(prop(Y), 2);
}

TEST_F(Classification, CombinedClassificationOfAnApplication) {
  Def T = declare("T", {"a", "b"});
  algebraic(T, {{fn(v(T, 0), v(T, 1))}});
  infos[0][static_cast<size_t>(T.index)].tdi_group_number() = -1;
  EXPECT_EQ(prop(T), 0);
  TypeSymbProperties p = typeApplicationClassification(T.index, 0, {}, {}, defs, heaps.th_vars, infos);
  EXPECT_EQ(pv(p.tsp_sign), pv(SC{2, 1}));
  EXPECT_EQ(p.tsp_int, 0);
  EXPECT_TRUE(p.tsp_flag);
  // Bit 2 of the property bits means not coercible, and tsp_flag is its opposite. The bit is read
  // on each call, so setting it between two calls changes the answer while the stored sign and
  // propagation stay.
  infos[0][static_cast<size_t>(T.index)].tdi_property_bits() = 2;
  EXPECT_FALSE(typeApplicationClassification(T.index, 0, {}, {}, defs, heaps.th_vars, infos).tsp_flag);
  Def H = declare("H", {"f", "x"}, {arrow(1), KindConst{}});
  algebraic(H, {{ap(H, 0, {v(H, 1)})}});
  // Signs and propagation take separate keys: {0, 1} makes x negative, for {1, 2}, while 1 lets x
  // propagate, for 3.
  TypeSymbProperties h = typeApplicationClassification(H.index, 0, {{0, 1}}, {1}, defs, heaps.th_vars, infos);
  EXPECT_EQ(pv(h.tsp_sign), pv(SC{1, 2}));
  EXPECT_EQ(h.tsp_int, 3);
  EXPECT_TRUE(h.tsp_flag);
  // An index past the module's infos.
  EXPECT_EQ(propClassification(99, 0, {}, defs, heaps.th_vars, infos), 0);
}

// Asked for both at once, a definition's sign and propagation are made in
// one walk: they, and every entry left in the definitions' tables, are what
// the two classifications give one after the other. The cases put recursive
// applications where the propagation does not look (under a function type,
// in an argument the applied type or constructor variable drops), a group of
// two, keys for higher-kinded arguments, and inner definitions of which one
// of the two classifications is already known.
TEST_F(Classification, BothAtOnceAgreeWithEachAlone) {
  // One question: a definition with its sign key and its propagation key, each holding one entry
  // per higher-kinded argument.
  struct Asked {
    Def d;
    std::vector<SignClassification> signs;
    std::vector<int32_t> props;
  };
  // Builds the whole set of definitions anew on each call. The first set is asked one
  // classification at a time and the second for both at once, so neither finds the other's
  // entries.
  auto make = [&] {
    Def U = declare("U", {"a", "b"});
    algebraic(U, {{v(U, 0), fn(v(U, 1), Int())}});
    Def Y = declare("Y", {"c", "d"});
    algebraic(Y, {{v(Y, 1)}, {of(U, {Int(), of(Y, {v(Y, 1), v(Y, 0)})})}});
    Def L = declare("L", {"a"});
    algebraic(L, {{}, {v(L, 0), of(L, {v(L, 0)})}});
    Def Fn = declare("Fn", {"a"});
    algebraic(Fn, {{fn(of(Fn, {v(Fn, 0)}), v(Fn, 0))}, {of(L, {of(Fn, {v(Fn, 0)})})}});
    Def E = declare("E", {"a"});
    Def F = declare("F", {"b"});
    // The number is built from E's index, so the two sets get different groups, and 100 keeps it
    // clear of the indexes that declare uses.
    group({E, F}, 100 + E.index);
    algebraic(E, {{v(E, 0)}, {fn(of(F, {v(E, 0)}), Int())}});
    algebraic(F, {{of(E, {v(F, 0)}), of(U, {v(F, 0), of(F, {v(F, 0)})})}});
    Def HR = declare("HR", {"f", "a"}, {arrow(1), KindConst{}});
    // The recursive use of HR is an argument of f. Whether it is looked at for propagation depends
    // on the key of f, which is why HR is asked once with key 1 and once with key 0.
    algebraic(HR, {{v(HR, 1), ap(HR, 0, {of(HR, {tv(HR.args[0]), v(HR, 1)})})}});
    Def Syn = declare("Syn", {"a"});
    rhs(Syn, SynType{multi(of(U, {v(Syn, 0), of(L, {v(Syn, 0)})}))});
    Def Abs = declare("Abs", {"a"});
    rhs(Abs, AbstractType{0});
    Def M1 = declare("M1", {"a"});
    algebraic(M1, {{v(M1, 0), fn(v(M1, 0), Int())}});
    Def M2 = declare("M2", {"a"});
    algebraic(M2, {{fn(v(M2, 0), Int())}});
    Def N = declare("N", {"a", "b"});
    algebraic(N, {{of(M1, {v(N, 0)}), of(M2, {v(N, 1)}), of(Abs, {v(N, 0)})}});
    // The positions in this list are used further down: 1 is Y, 2 is Fn and 7 is N. Additions
    // belong at the end, or those numbers have to change with them.
    return std::vector<Asked>{{U, {}, {}},   {Y, {}, {}},  {Fn, {}, {}},        {F, {}, {}},
                              {HR, {{1, 0}}, {1}}, {HR, {{0, 1}}, {0}}, {Syn, {}, {}}, {N, {}, {}}};
  };
  const std::vector<Asked> alone = make();
  const std::vector<Asked> together = make();
  // Of N's inner definitions, one has its sign and the other its
  // propagation already.
  const int32_t n = together[7].d.index;
  // M1, M2 and N are declared directly after one another, so n - 2 is M1 and n - 1 is M2. An index
  // is enough for these calls; the empty args are not used.
  sign(Def{n - 2, {}});
  prop(Def{n - 1, {}});
  for (size_t i = 0; i < alone.size(); ++i) {
    SCOPED_TRACE(i);
    const Asked& a = alone[i];
    const Asked& t = together[i];
    const SignClassification s = signClassification(a.d.index, 0, a.signs, defs, heaps.th_vars, infos);
    const int32_t p = propClassification(a.d.index, 0, a.props, defs, heaps.th_vars, infos);
    // The walk meets M1 with a sign but no propagation, and M2 the other way round. Each missing
    // half has to be made without losing the stored one.
    const TypeSymbProperties both =
        typeApplicationClassification(t.d.index, 0, t.signs, t.props, defs, heaps.th_vars, infos);
    EXPECT_EQ(pv(both.tsp_sign), pv(s));
    EXPECT_EQ(both.tsp_int, p);
  }
  // The entries left behind for every definition and key asked.
  const size_t per_set = infos[0].size() / 2;
  for (size_t k = 0; k < per_set; ++k) {
    SCOPED_TRACE(k);
    const TypeClassification& a = infos[0][k].tdi_classification;
    const TypeClassification& t = infos[0][k + per_set].tdi_classification;
    for (const std::vector<SignClassification>& key : {std::vector<SignClassification>{}, {SC{1, 0}}, {SC{0, 1}}}) {
      const Optional<TypeSign> sa = retrieve_sign_classification(key, a), st = retrieve_sign_classification(key, t);
      // Presence is compared first: an entry made by one way and not the other is already a
      // difference. The assertion also stops the test before st is read without a value.
      ASSERT_EQ(sa.has_value(), st.has_value());
      if (sa) {
        EXPECT_EQ(pv(sa->ts_sign), pv(st->ts_sign));
      }
    }
    for (const std::vector<int32_t>& key : {std::vector<int32_t>{}, {1}, {0}}) {
      const Optional<TypeProp> pa = retrieve_prop_classification(key, a), pt = retrieve_prop_classification(key, t);
      ASSERT_EQ(pa.has_value(), pt.has_value());
      if (pa) {
        EXPECT_EQ(pa->tp_prop, pt->tp_prop);
      }
    }
  }
  // A few answers, so that the two ways cannot agree on a wrong one.
  EXPECT_EQ(prop(together[1].d), 2);
  // In Fn, a is positive as a function's result, and negative through the recursive Fn a left of
  // the arrow. Both uses that mention a directly lie under a function type, so propagation is 0.
  EXPECT_EQ(pv(sign(together[2].d)), pv(SC{1, 1}));
  EXPECT_EQ(prop(together[2].d), 0);
}

TEST_F(Classification, BindingToSignAndPropagationClasses) {
  TypeVar a = var("a"), f = var("f");
  // An earlier info is put on a, to show that binding saves it and that restoring brings back this
  // very value, not an empty one.
  heaps.th_vars.writePtr(a.tv_info_ptr, TVI_Forward{5});
  std::vector<ATypeVar> args{ATypeVar{TA_Multi{}, a}, ATypeVar{TA_Multi{}, f}};
  std::vector<SignClassification> key =
      bind_type_vars_to_signs(args, {0, 1}, {KindConst{}, arrow(1)}, {{1, SC{4, 8}}}, {}, heaps.th_vars);
  ASSERT_EQ(key.size(), 1u);
  EXPECT_EQ(pv(key[0]), pv(SC{4, 8}));
  const auto& sa = std::get<TVI_SignClass>(heaps.th_vars.readPtr(a.tv_info_ptr));
  EXPECT_EQ(sa.position, 0);
  EXPECT_EQ(pv(sa.sign), pv(AllSignClass));
  EXPECT_EQ(std::get<TVI_Forward>(sa.previous.get()).number, 5);
  restore_type_var_infos(args, heaps.th_vars);
  EXPECT_EQ(std::get<TVI_Forward>(heaps.th_vars.readPtr(a.tv_info_ptr)).number, 5);
  // Two higher-kinded arguments come back in reverse order.
  std::vector<int32_t> props =
      bind_type_vars_to_props(args, {0, 1}, {arrow(1), arrow(1)}, {{0, 3}, {1, 6}}, {}, heaps.th_vars);
  EXPECT_EQ(props, (std::vector<int32_t>{6, 3}));
  // Signs and propagation bindings each have their own restore. It has to run before the variables
  // are bound again, or the saved info would be the binding itself.
  restore_type_var_prop_infos(args, heaps.th_vars);
  EXPECT_TRUE(bind_type_vars_to_signs({}, {}, {}, {}, {}, heaps.th_vars).empty());
  // A variable number without an entry in the list gets the class with both signs. If a number
  // occurs twice, as below, the first entry wins: 9 and not 7.
  EXPECT_EQ(pv(sign_class_of_arg(3, {{1, SC{1, 1}}})), pv(AllSignClass));
  EXPECT_EQ(prop_class_of_arg(1, {{1, 9}, {1, 7}}), 9);

  // The sign step stores the higher-order classes in argument order.
  Def D = declare("D", {"f", "g"}, {arrow(1), arrow(1)});
  algebraic(D, {{}});
  std::vector<SignRequirements> requirements(1);
  // D is alone in its group, so one element of requirements is enough. Unlike the list that
  // binding returns, the key stored here runs in argument order, {1, 0} before {2, 0}.
  sign_step_of_type_def(D.index, 0, {{0, SC{1, 0}}, {1, SC{2, 0}}}, defs, requirements, heaps.th_vars, infos);
  ASSERT_EQ(requirements[0].sr_key.size(), 2u);
  EXPECT_EQ(pv(requirements[0].sr_key[0]), pv(SC{1, 0}));
  EXPECT_EQ(pv(requirements[0].sr_key[1]), pv(SC{2, 0}));

  struct Case {
    std::function<void()> body;
    std::string err;
  };
  // A list of numbers or kinds shorter than the arguments is fatal, and so is restoring variables
  // that hold no binding. The last case relies on args having been restored above.
  const Case cases[] = {
      {[&] { bind_type_vars_to_signs(args, {0}, {KindConst{}, KindConst{}}, {}, {}, heaps.th_vars); },
       "Run time error, rule 'bind_type_vars_to_signs;32' in module 'analunitypes' does not match\n"},
      {[&] { bind_type_vars_to_props(args, {0, 1}, {KindConst{}}, {}, {}, heaps.th_vars); },
       "Run time error, rule 'bind_type_vars_to_props;55' in module 'analunitypes' does not match\n"},
      {[&] { restore_type_var_infos(args, heaps.th_vars); }, "Run time error, selector does not match\n"},
  };
  for (const Case& c : cases) {
    // Each body ends its process with status 255 and a message on the error output, so it runs in
    // a child.
    test::ChildResult r = test::runInChild(c.body);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 255);
  }
}

TEST(SignAlgebra, Operations) {
  // A negative sign swaps the two vectors. Both signs together give each side the union, 1 | 2 =
  // 3, and no sign at all empties the class.
  EXPECT_EQ(pv(sign_times_class(NegSign, SC{1, 2})), pv(SC{2, 1}));
  EXPECT_EQ(pv(sign_times_class(BothSigns, SC{1, 2})), pv(SC{3, 3}));
  EXPECT_EQ(pv(sign_times_class(Sign{false, false}, SC{1, 2})), pv(NoSignClass));
  // The shift keeps the sign: -4 by 2 is -1 and 8 by 2 is 2. A distance of 40 is past the width of
  // the vector, where a plain C++ shift is undefined, so the result has to settle at -1 and 0.
  EXPECT_EQ(pv(sign_class_shift(SC{-4, 8}, 2)), pv(SC{-1, 2}));
  EXPECT_EQ(pv(sign_class_shift(SC{-4, 8}, 40)), pv(SC{-1, 0}));
  // Reads one argument's signs out of the two vectors: in {1, 2}, position 0 is positive alone,
  // and position 1 has its bit in the negative vector.
  EXPECT_TRUE(sign_at(SC{1, 2}, 0).sign_positive);
  EXPECT_FALSE(sign_at(SC{1, 2}, 0).sign_negative);
  EXPECT_TRUE(sign_at(SC{1, 2}, 1).sign_negative);
}

// The table of first-order classifications answers what the definition's
// own classification gives, whatever the order it is asked in, again when
// asked twice, and for a definition made after its row was first filled.
TEST_F(Classification, FirstOrderTableAnswersAsTheDefinitions) {
  Def T1 = declare("T1", {"a", "b"});
  algebraic(T1, {{fn(v(T1, 0), v(T1, 1))}});
  Def T2 = declare("T2", {"c", "d"});
  algebraic(T2, {{of(T1, {v(T2, 1), v(T2, 0)})}});
  Def Abs2 = declare("Abs2", {"a"});
  rhs(Abs2, AbstractType{2});
  Def L = declare("L", {"a"});
  algebraic(L, {{}, {v(L, 0), of(L, {v(L, 0)})}});
  // Makes L not coercible, so that the table is tested with a false tsp_flag as well. It is set
  // before the table is first asked.
  infos[0][static_cast<size_t>(L.index)].tdi_property_bits() = 2;
  FirstOrderClassifications table;
  auto expect_as_definition = [&](const Def& d) {
    SCOPED_TRACE(d.index);
    const TypeSymbProperties& got = table.of(Global<int32_t>{d.index, 0}, defs, heaps.th_vars, infos);
    const TypeSymbProperties want = typeApplicationClassification(d.index, 0, {}, {}, defs, heaps.th_vars, infos);
    EXPECT_EQ(pv(got.tsp_sign), pv(want.tsp_sign));
    EXPECT_EQ(got.tsp_int, want.tsp_int);
    EXPECT_EQ(got.tsp_flag, want.tsp_flag);
  };
  // L has the highest index so far and is asked first, then lower ones follow, and L and T1 come
  // again at the end. The table may not depend on being filled from index 0 upward.
  for (const Def& d : {L, T1, Abs2, T2, L, T1}) expect_as_definition(d);
  // The new definition has an index past those known when the table was first used, so the row has
  // to take it in and still answer for T2 as before.
  Def Later = declare("Later", {"a"});
  algebraic(Later, {{fn(v(Later, 0), Int())}});
  expect_as_definition(Later);
  expect_as_definition(T2);
  const TypeSymbProperties& later = table.of(Global<int32_t>{Later.index, 0}, defs, heaps.th_vars, infos);
  EXPECT_EQ(pv(later.tsp_sign), pv(SC{0, 1}));
  EXPECT_FALSE(table.of(Global<int32_t>{L.index, 0}, defs, heaps.th_vars, infos).tsp_flag);
}

}  // namespace
}  // namespace ovc
