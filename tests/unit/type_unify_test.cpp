// Unification of attributed types under a component's substitution, of
// constructor-variable applications, and the substitution applied to types
// and to the types kept in the expression heap.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "body_builders.h"
#include "type_builders.h"
#include "typing/type_records.h"

namespace ovc {
namespace {

using test::TypeBuilder;

// Fixture whose tests work on a small set of types and one substitution. unify() gives both types
// the same top attribute and binds variables in subst, which keeps its bindings, even those made
// before a failure, until a test clears them; bindings() and text() show the result. Each test
// runs on a fixture of its own and so starts with nothing bound.
class Unify : public ::testing::Test {
 public:
  TypeBuilder t;
  TypeInput ti;
  // A variable's number is its index here, so numbers used with this substitution must stay below
  // 8. A null entry is an unbound variable.
  Substitution subst = Substitution(8, nullptr);
  // The synonym's parameter and its right-hand side both have to use this one variable, or an
  // expansion would have nothing to replace. It is made by t and so must be declared after it.
  TypeVar syn_arg = t.var("a");

  Unify() {
    // Module 3: type 0 "S a :== L a" (a synonym), type 1 "L a", type 2 "M a".
    ti.ti_common_defs.resize(4);
    // The places 0, 1 and 2 are the type indices that S, L and M pass along with module 3.
    auto& defs = ti.ti_common_defs[3].com_type_defs;
    defs.resize(3);
    defs[0].td_arity = 1;
    defs[0].td_args = {ATypeVar{TypeAttribute(TA_Multi{}), syn_arg}};
    defs[0].td_rhs = SynType{TypeBuilder::multi(L(t.tv(syn_arg)))};
    defs[1].td_arity = 1;
    defs[2].td_arity = 1;
    ti.ti_main_module_index = 3;
  }

  const Type* V(int32_t n) { return t.type(TempV{n}); }
  const Type* QV(int32_t n) { return t.type(TempQV{n}); }
  const Type* S(const Type* a) { return t.app("S", {a}, 3, 0); }
  const Type* L(const Type* a) { return t.app("L", {a}, 3, 1); }
  const Type* M(const Type* a) { return t.app("M", {a}, 3, 2); }
  // L applied to fewer arguments than it takes.
  const Type* L0() { return t.type(TA{t.symb("L", 0, 3, 1), {}}); }
  // Applies constructor variable n to the arguments, which all get the multi attribute. With
  // quantified set the head is a TempQCV, which unification does not bind.
  const Type* CV(int32_t n, std::vector<const Type*> args, bool quantified = false) {
    std::vector<AType> as;
    for (const Type* a : args) as.push_back(TypeBuilder::multi(a));
    return t.type(TConsVarApp{quantified ? ConsVariable(TempQCV{n}) : ConsVariable(TempCV{n}), std::move(as)});
  }
  bool unify(const Type* a, const Type* b) {
    return unify_types(TypeBuilder::multi(a), TypeBuilder::multi(b), ti, subst, t.heaps, t.arena);
  }
  // The substitution in the data model's notation, "-" for unbound.
  std::string bindings() {
    // Entries are written as stored, without following them, and unbound ones are left out. An
    // empty result therefore means that nothing is bound.
    std::string s;
    for (size_t i = 0; i < subst.size(); ++i) {
      if (subst[i] == nullptr) continue;
      File f = File::memory();
      f << subst[i];
      s += (s.empty() ? "" : "; ") + std::to_string(i) + "=" + f.contents();
    }
    return s;
  }
  // Comparing written forms asks for equal structure; tests that need the very same node compare
  // pointers instead.
  static std::string text(const Type* type) {
    File f = File::memory();
    f << type;
    return f.contents();
  }
};

TEST_F(Unify, Variables) {
  EXPECT_TRUE(unify(V(0), V(0)));
  EXPECT_EQ(bindings(), "");
  // 1 is bound to 2 and 2 to 0, so V(1) resolves to V(0). Binding 0 to it would close a cycle, so
  // the call has to succeed and leave 0 unbound.
  subst[1] = V(2);
  subst[2] = V(0);
  EXPECT_TRUE(unify(V(0), V(1)));  // a chain ending in the variable itself
  subst[1] = subst[2] = nullptr;
  EXPECT_EQ(bindings(), "");
  EXPECT_FALSE(unify(V(0), L(V(0))));  // occurs check
  EXPECT_EQ(bindings(), "");
  // With 3 bound to 0, M(V(3)) contains variable 0, though the type as written does not show it.
  subst[3] = V(0);
  EXPECT_FALSE(unify(V(0), M(V(3))));  // through a bound variable
  subst[4] = L(V(0));
  EXPECT_FALSE(unify(V(0), CV(4, {t.Int()})));  // through a bound constructor variable
  // The failed occurs checks add no binding: the two entries set by hand are all there is.
  EXPECT_EQ(bindings(), "3=" + text(V(0)) + "; 4=" + text(L(V(0))));
}

// A walk along a chain leaves shortcuts in the substitution it walked and
// nowhere else: another substitution walks its own bindings, one made anew
// has none, and forgetting them leaves the walk's answer as it was.
TEST_F(Unify, AChainsShortcutsBelongToItsSubstitution) {
  const Type* const end = t.Int();
  // Slots 0 to 997 point to the next one, 998 holds Int and 999 stays unbound, so a walk from V(0)
  // passes 999 variables before it reaches Int.
  Substitution chain(1000, nullptr);
  for (int32_t n = 0; n + 1 < 999; ++n) chain[static_cast<size_t>(n)] = V(n + 1);
  chain[998] = end;
  EXPECT_EQ(follow_bound_variables(V(0), chain), end);
  ASSERT_GT(chain.sub_shortcuts.size(), 998u);
  // The walk from 0 has recorded the end for a variable in the middle of the chain too, not just
  // for the one it was asked about.
  EXPECT_EQ(chain.sub_shortcuts[0].end, end);
  EXPECT_EQ(chain.sub_shortcuts[500].end, end);
  EXPECT_EQ(follow_bound_variables(V(500), chain), end);

  // Holds the same type nodes as chain but leaves 998 unbound, so its walk must stop at V(998),
  // the node kept in chain[997]. Shortcuts kept with the types instead of with the substitution
  // would lead to Int here.
  Substitution open_end(1000, nullptr);
  for (int32_t n = 0; n + 1 < 999; ++n) open_end[static_cast<size_t>(n)] = chain[static_cast<size_t>(n)];
  EXPECT_TRUE(open_end.sub_shortcuts.empty());
  EXPECT_EQ(follow_bound_variables(V(0), open_end), chain[997]);
  EXPECT_EQ(follow_bound_variables(V(0), chain), end);

  forget_variable_chains(chain);
  EXPECT_TRUE(chain.sub_shortcuts.empty());
  // A capacity of 0 asks that the storage is given back, not just emptied.
  EXPECT_EQ(chain.sub_shortcuts.capacity(), 0u);
  EXPECT_EQ(follow_bound_variables(V(3), chain), end);
  // A walk of one step leaves none.
  Substitution one(4, nullptr);
  one[0] = end;
  EXPECT_EQ(follow_bound_variables(V(0), one), end);
  EXPECT_TRUE(one.sub_shortcuts.empty());
}

TEST_F(Unify, QuantifiedVariables) {
  // A quantified variable can be the value of an unbound one but is not bound itself: it unifies
  // with itself and fails against another quantified variable, and against Int from either side.
  EXPECT_TRUE(unify(V(0), QV(5)));
  EXPECT_EQ(bindings(), "0=" + text(QV(5)));
  EXPECT_TRUE(unify(QV(5), QV(5)));
  EXPECT_FALSE(unify(QV(5), QV(6)));
  EXPECT_FALSE(unify(QV(5), t.Int()));
  EXPECT_FALSE(unify(t.Int(), QV(5)));
}

TEST_F(Unify, ConstructorsBasicTypesAndFunctions) {
  // The type held inside BT_String plays no part in the comparison: one with Int and one with Bool
  // still unify.
  const Type* s1 = t.basic(BT_String{t.Int()});
  const Type* s2 = t.basic(BT_String{t.Bool()});
  EXPECT_TRUE(unify(s1, s2));
  EXPECT_FALSE(unify(t.Int(), t.Bool()));
  // The binding 0 = Int stays for the rest of the test, which is why it shows up again in the next
  // check of the bindings.
  EXPECT_TRUE(unify(L(V(0)), L(t.Int())));
  EXPECT_EQ(bindings(), "0=" + text(t.Int()));
  EXPECT_FALSE(unify(L(t.Int()), M(t.Int())));  // two constructors that are no synonyms
  // Result types first: the binding made there stays when the arguments fail.
  EXPECT_FALSE(unify(t.fun(t.Int(), V(1)), t.fun(t.Bool(), t.Bool())));
  // The results V(1) and Bool have bound 1 before the arguments Int and Bool fail. A false answer
  // therefore does not mean that the substitution is unchanged.
  EXPECT_EQ(bindings(), "0=" + text(t.Int()) + "; 1=" + text(t.Bool()));
  EXPECT_TRUE(unify(t.type(TArrow{}), t.type(TArrow{})));
  EXPECT_TRUE(unify(t.type(TArrow1{TypeBuilder::multi(V(2))}), t.type(TArrow1{TypeBuilder::multi(t.Int())})));
  // Lists of different lengths bind nothing.
  EXPECT_FALSE(unify_type_lists({TypeBuilder::multi(V(3)), TypeBuilder::multi(V(4))}, {TypeBuilder::multi(t.Int())},
                                ti, subst, t.heaps, t.arena));
  // Had the first pair been unified before the lengths were compared, 3 would be Int by now.
  EXPECT_EQ(subst[3], nullptr);
  EXPECT_EQ(subst[4], nullptr);
}

TEST_F(Unify, Synonyms) {
  // Two applications of one synonym meet argument by argument.
  EXPECT_FALSE(unify(S(t.Int()), S(t.Bool())));
  // A synonym against what it stands for, after one expansion.
  EXPECT_TRUE(unify(S(V(0)), L(t.Int())));
  // S applied to variable 0 expands to L applied to variable 0, which meets L Int and binds 0 to
  // Int.
  EXPECT_EQ(bindings(), "0=" + text(t.Int()));
  // A synonym against an unbound variable binds it unexpanded.
  EXPECT_TRUE(unify(V(1), S(t.Bool())));
  EXPECT_EQ(std::get<TA>(*subst[1]).type_symb.type_ident.id_name.str(), "S");
  // The first part of the answer tells whether the type was expanded: S Bool becomes L Bool, while
  // L, which is not defined as a synonym, gives false.
  const auto [expanded, type] = tryToExpand(S(t.Bool()), TypeAttribute(TA_Multi{}), ti.ti_common_defs, t.heaps, t.arena);
  EXPECT_TRUE(expanded);
  EXPECT_EQ(text(type), text(L(t.Bool())));
  EXPECT_FALSE(tryToExpand(L(t.Bool()), TypeAttribute(TA_Multi{}), ti.ti_common_defs, t.heaps, t.arena).first);
}

TEST_F(Unify, ConstructorVariableApplications) {
  // Both sides are functions rather than finished types, because some cases also bind a variable
  // while they build a side, and that must happen after the loop has cleared the substitution.
  struct Case {
    const char* what;
    std::function<const Type*(Unify&)> left;
    std::function<const Type*(Unify&)> right;
    bool ok;
    std::function<std::string(Unify&)> bindings;
  };
  // Arguments of an unbound variable are matched from the right, and what remains at the left of
  // the other type becomes the variable's binding. Variable 0 applied to 1, against variable 4
  // applied to 5 and 6, gives 1 = variable 6 and 0 = variable 4 applied to 5. Three arguments
  // against the two of T2 or of a function type fail and bind nothing.
  const std::vector<Case> cases = {
      {"against a partly applied constructor", [](Unify& u) { return u.CV(0, {u.V(1)}); },
       [](Unify& u) { return u.t.app("T2", {u.t.Int(), u.t.Bool()}, 3, 1); }, true,
       [](Unify& u) {
         // T2 Int Bool gives its last argument to 1 and leaves T2 Int for 0. The expected symbol
         // has arity 1, in step with the one argument that is left.
         return "0=" + text(u.t.type(TA{u.t.symb("T2", 1, 3, 1), {TypeBuilder::multi(u.t.Int())}})) +
                "; 1=" + text(u.t.Bool());
       }},
      {"more arguments than the constructor takes", [](Unify& u) { return u.CV(0, {u.V(1), u.V(2), u.V(3)}); },
       [](Unify& u) { return u.t.app("T2", {u.t.Int(), u.t.Bool()}, 3, 1); }, false, [](Unify&) { return ""; }},
      {"against a function type, two arguments", [](Unify& u) { return u.CV(0, {u.V(1), u.V(2)}); },
       [](Unify& u) { return u.t.fun(u.t.Int(), u.t.Bool()); }, true,
       [](Unify& u) {
         // A function type counts as the arrow applied to two arguments. With both of them taken,
         // the bare TArrow is left for 0.
         return "0=" + text(u.t.type(TArrow{})) + "; 1=" + text(u.t.Int()) + "; 2=" + text(u.t.Bool());
       }},
      {"against a function type, one argument", [](Unify& u) { return u.CV(0, {u.V(2)}); },
       [](Unify& u) { return u.t.fun(u.t.Int(), u.t.Bool()); }, true,
       [](Unify& u) {
         // One argument takes the result type Bool, and the argument type Int stays behind in a
         // TArrow1. With no argument, as in the next case, 0 takes the whole function type.
         return "0=" + text(u.t.type(TArrow1{TypeBuilder::multi(u.t.Int())})) + "; 2=" + text(u.t.Bool());
       }},
      {"against a function type, no argument", [](Unify& u) { return u.CV(0, {}); },
       [](Unify& u) { return u.t.fun(u.t.Int(), u.t.Bool()); }, true,
       [](Unify& u) { return "0=" + text(u.t.fun(u.t.Int(), u.t.Bool())); }},
      {"against a function type, three arguments", [](Unify& u) { return u.CV(0, {u.V(1), u.V(2), u.V(3)}); },
       [](Unify& u) { return u.t.fun(u.t.Int(), u.t.Bool()); }, false, [](Unify&) { return ""; }},
      {"against a longer application of another variable", [](Unify& u) { return u.CV(0, {u.V(1)}); },
       [](Unify& u) { return u.CV(4, {u.V(5), u.V(6)}); }, true,
       [](Unify& u) { return "0=" + text(u.CV(4, {u.V(5)})) + "; 1=" + text(u.V(6)); }},
      {"against an application of the same variable", [](Unify& u) { return u.CV(0, {u.V(1)}); },
       [](Unify& u) { return u.CV(0, {u.t.Int()}); }, true, [](Unify& u) { return "1=" + text(u.t.Int()); }},
      {"two different quantified variables", [](Unify& u) { return u.CV(0, {u.V(1)}, true); },
       [](Unify& u) { return u.CV(4, {u.V(2)}, true); }, false, [](Unify&) { return ""; }},
      {"a bound variable whose binding takes no arguments",
       [](Unify& u) {
         // The binding is made while the left side is built, before unify runs. Int takes no
         // argument, so the application fails and the binding stays as it was.
         u.subst[0] = u.t.Int();
         return u.CV(0, {u.V(1)});
       },
       [](Unify& u) { return u.L(u.t.Int()); }, false, [](Unify& u) { return "0=" + text(u.t.Int()); }},
      {"a bound variable applied", [](Unify& u) {
         // L without arguments is applied to V(1), and the result meets L Int, which binds 1 to
         // Int.
         u.subst[0] = u.L0();
         return u.CV(0, {u.V(1)});
       },
       [](Unify& u) { return u.L(u.t.Int()); }, true,
       [](Unify& u) { return "0=" + text(u.L0()) + "; 1=" + text(u.t.Int()); }},
  };
  for (const Case& c : cases) {
    // The cases run on one fixture, so the bindings of the case before have to go. This must come
    // before the sides are built, since building one may bind a variable.
    std::fill(subst.begin(), subst.end(), nullptr);
    const Type* l = c.left(*this);
    const Type* r = c.right(*this);
    EXPECT_EQ(unify(l, r), c.ok) << c.what;
    EXPECT_EQ(bindings(), c.bindings(*this)) << c.what;
  }
}

// Two types as a coercion holds them unify as the same types unpacked do:
// the same answer and the same bindings, from the same bindings before,
// whether the top is taken without the attributes or not.
TEST_F(Unify, HeldTypesUnifyAsTheirTypesDo) {
  const AttributeVar u = t.attr_var("u");
  struct Case {
    const char* what;
    // Variables and their bindings, entered in both substitutions ahead of the calls so that the
    // two runs start alike.
    std::vector<std::pair<int32_t, const Type*>> before;
    AType a;
    AType b;
  };
  const std::vector<Case> cases = {
      {"a variable with itself", {}, TypeBuilder::multi(V(0)), TypeBuilder::unique(V(0))},
      {"a variable with a basic type", {}, TypeBuilder::multi(V(0)), TypeBuilder::multi(t.Int())},
      {"a basic type with a variable", {}, TypeBuilder::unique(t.Int()), TypeBuilder::multi(V(1))},
      {"two variables", {}, TypeBuilder::multi(V(2)), TypeBuilder::multi(V(1))},
      {"a chain ending in a basic type", {{1, V(2)}, {2, t.Int()}}, TypeBuilder::multi(V(1)),
       TypeBuilder::multi(t.Int())},
      {"a chain ending in another basic type", {{1, V(2)}, {2, t.Bool()}}, TypeBuilder::multi(t.Int()),
       TypeBuilder::multi(V(1))},
      {"a chain ending in a variable", {{1, V(2)}}, TypeBuilder::multi(V(1)), TypeBuilder::multi(L(V(3)))},
      {"two chains", {{1, V(2)}, {3, V(4)}}, TypeBuilder::multi(V(3)), TypeBuilder::multi(V(1))},
      {"a chain ending in an application", {{1, L(V(2))}}, TypeBuilder::multi(V(1)), TypeBuilder::multi(L(t.Int()))},
      {"the occurs check", {}, TypeBuilder::multi(V(0)), TypeBuilder::multi(L(V(0)))},
      {"the occurs check through a chain", {{1, V(0)}}, TypeBuilder::multi(L(V(1))), TypeBuilder::multi(V(0))},
      {"two basic types", {}, TypeBuilder::multi(t.Int()), TypeBuilder::multi(t.Int())},
      {"two different basic types", {}, TypeBuilder::multi(t.Int()), TypeBuilder::multi(t.Bool())},
      {"a basic type and an application", {}, TypeBuilder::multi(t.Int()), TypeBuilder::multi(L(t.Int()))},
      {"two applications", {}, TypeBuilder::multi(L(V(0))), TypeBuilder::multi(L(t.Int()))},
      {"a synonym", {}, AType{TypeAttribute(TA_Var{u}), S(V(0))}, TypeBuilder::multi(L(t.Bool()))},
      {"a synonym through a chain", {{5, S(V(0))}}, TypeBuilder::multi(L(t.Bool())),
       AType{TypeAttribute(TA_Var{u}), V(5)}},
      {"quantified variables", {}, TypeBuilder::multi(QV(6)), TypeBuilder::multi(QV(7))},
      {"a variable with a quantified one", {}, TypeBuilder::multi(QV(6)), TypeBuilder::multi(V(7))},
      {"no type", {}, TypeBuilder::multi(V(0)), AType{TypeAttribute(TA_Multi{}), nullptr}},
  };
  for (const Case& c : cases) {
    // What unify_types does on a substitution of its own is the yardstick. No case writes down an
    // expected result, so a change in unify_types moves the expectation with it.
    Substitution unpacked(8, nullptr);
    for (const auto& [n, type] : c.before) unpacked[static_cast<size_t>(n)] = type;
    const bool expected = unify_types(c.a, c.b, ti, unpacked, t.heaps, t.arena);
    // A new substitution drops the shortcuts of earlier walks along with the bindings, so this run
    // starts as bare as the one it is compared with.
    subst = Substitution(8, nullptr);
    for (const auto& [n, type] : c.before) subst[static_cast<size_t>(n)] = type;
    EXPECT_EQ(unify_held_types(TypeCoercion(c.a, c.b, CoercionPosition(CP_Expression{}), true), ti, subst, t.heaps,
                               t.arena), expected) << c.what;
    // The entries are compared after a failure as well, so both ways must also agree on the
    // bindings made before the mismatch.
    for (size_t i = 0; i < subst.size(); ++i)
      EXPECT_EQ(subst[i] == nullptr ? std::string("-") : text(subst[i]),
                unpacked[i] == nullptr ? std::string("-") : text(unpacked[i]))
          << c.what << ", variable " << i;
  }
}

TEST_F(Unify, ApplyingATypeToArguments) {
  const std::vector<AType> x{TypeBuilder::multi(t.Int())};
  const std::vector<AType> xy{TypeBuilder::multi(t.Int()), TypeBuilder::multi(t.Bool())};
  EXPECT_EQ(text(apply_type_to_args(L0(), x, t.arena).second), text(L(t.Int())));
  // The arity in the symbol grows with the arguments, here from 0 to 1, and is checked beside the
  // written form.
  EXPECT_EQ(std::get<TA>(*apply_type_to_args(L0(), x, t.arena).second).type_symb.type_arity, 1);
  // An unbound variable becomes the head of a constructor-variable application.
  EXPECT_EQ(text(apply_type_to_args(V(2), x, t.arena).second), text(CV(2, {t.Int()})));
  EXPECT_EQ(text(apply_type_to_args(t.type(TArrow{}), xy, t.arena).second), text(t.fun(t.Int(), t.Bool())));
  // The flag is false where the type cannot take the arguments: the bare arrow with none, and Int
  // with one.
  EXPECT_FALSE(apply_type_to_args(t.type(TArrow{}), {}, t.arena).first);
  EXPECT_FALSE(apply_type_to_args(t.Int(), x, t.arena).first);
}

// ---------------------------------------------------------------------------
// Substitution

TEST_F(Unify, SubstitutionKeepsWhatDidNotChange) {
  // The pair holds a pointer, so this asks for the same node back and not for an equal copy.
  const Type* plain = L(t.Int());
  EXPECT_EQ(arraySubst(plain, subst, t.arena), std::make_pair(false, plain));
  // 0 leads to 1 and 1 to Int, and one substitution goes all the way. 2 leads to the unbound 3,
  // which still counts as a change, since V(3) takes the place of V(2).
  subst[0] = V(1);
  subst[1] = t.Int();
  subst[2] = V(3);
  EXPECT_EQ(text(arraySubst(V(0), subst, t.arena).second), text(t.Int()));
  EXPECT_EQ(arraySubst(V(2), subst, t.arena).first, true);
  EXPECT_EQ(text(arraySubst(V(2), subst, t.arena).second), text(V(3)));
  // A bound constructor variable is applied to its substituted arguments.
  subst[4] = t.type(TA{t.symb("T2", 1, 3, 1), {TypeBuilder::multi(t.Bool())}});
  // 4 holds T2 Bool and V(0) becomes Int, so the application yields T2 Bool Int, with arity 1 + 1
  // = 2.
  const auto [c, applied] = arraySubst(CV(4, {V(0)}), subst, t.arena);
  EXPECT_TRUE(c);
  EXPECT_EQ(text(applied), text(t.app("T2", {t.Bool(), t.Int()}, 3, 1)));
  EXPECT_EQ(std::get<TA>(*applied).type_symb.type_arity, 2);
  // One whose binding takes no arguments stays as it was.
  subst[5] = t.Int();
  // V(0) is bound to Int, yet the argument stays too: the answer is the same node with the flag
  // false.
  const Type* stuck = CV(5, {V(0)});
  EXPECT_EQ(arraySubst(stuck, subst, t.arena), std::make_pair(false, stuck));
  // Entry 4 is bound, but a quantified head is not looked up there, and the application comes back
  // whole with its argument as it was.
  const Type* quantified = CV(4, {V(0)}, true);
  EXPECT_EQ(arraySubst(quantified, subst, t.arena), std::make_pair(false, quantified));
}

// An instance is substituted part by part: what did not change keeps its
// nodes, and a list is rebuilt only from its first changed entry on.
TEST_F(Unify, SubstitutionOfAnInstanceInPlace) {
  // The first and last arguments hold no variable, the middle one holds 0, the result 1 and the
  // context 2. The steps below can so bind some parts and watch the others.
  TempSymbolType tst;
  tst.tst_args = {TypeBuilder::multi(L(t.Bool())), TypeBuilder::multi(V(0)), TypeBuilder::multi(t.Bool())};
  tst.tst_arity = 3;
  tst.tst_lifted = 1;
  tst.tst_result = TypeBuilder::multi(V(1));
  tst.tst_context = {t.context("C", {V(2)})};
  tst.tst_attr_env = {AttrCoercion{4, 5}};
  // The nodes are remembered before any substitution, because equal text would not reveal a
  // needless copy.
  const Type* first = tst.tst_args[0].at_type;
  const Type* middle = tst.tst_args[1].at_type;
  const Type* last = tst.tst_args[2].at_type;
  const Type* result = tst.tst_result.at_type;
  EXPECT_FALSE(subst_in_place(tst, subst, t.arena));
  EXPECT_EQ(tst.tst_args[1].at_type, middle);
  EXPECT_EQ(tst.tst_result.at_type, result);

  subst[0] = t.Int();
  // arraySubst answers with a changed copy and leaves tst alone, so the in-place call after it
  // still finds the middle argument to change and returns true.
  EXPECT_EQ(arraySubst(tst, subst, t.arena).first, true);
  EXPECT_TRUE(subst_in_place(tst, subst, t.arena));
  ASSERT_EQ(tst.tst_args.size(), 3u);
  EXPECT_EQ(tst.tst_args[0].at_type, first);
  EXPECT_EQ(text(tst.tst_args[1].at_type), text(t.Int()));
  // This argument comes after the changed one, in the rebuilt part of the list, and must still
  // hold the same type node.
  EXPECT_EQ(tst.tst_args[2].at_type, last);
  EXPECT_EQ(tst.tst_result.at_type, result);
  EXPECT_EQ(text(tst.tst_context[0].tc_types[0]), text(V(2)));
  EXPECT_EQ(tst.tst_arity, 3);
  EXPECT_EQ(tst.tst_lifted, 1);
  ASSERT_EQ(tst.tst_attr_env.size(), 1u);
  EXPECT_EQ(tst.tst_attr_env[0].ac_demanded, 4);
  EXPECT_EQ(tst.tst_attr_env[0].ac_offered, 5);

  // Only the result and the context are bound now.
  subst[1] = L(V(0));
  // The result goes by way of 1 to L applied to variable 0 and on to L Int, because 0 is still Int
  // from the step before.
  subst[2] = t.Bool();
  // The context's variable pointer has to survive when the types beside it are replaced.
  const VarInfoPtr dictionary = tst.tst_context[0].tc_var;
  EXPECT_TRUE(subst_in_place(tst, subst, t.arena));
  EXPECT_EQ(tst.tst_args[0].at_type, first);
  EXPECT_EQ(text(tst.tst_result.at_type), text(L(t.Int())));
  EXPECT_EQ(text(tst.tst_context[0].tc_types[0]), text(t.Bool()));
  EXPECT_EQ(tst.tst_context[0].tc_var, dictionary);
  // No bound variable is left in tst, so a second run reports no change.
  EXPECT_FALSE(subst_in_place(tst, subst, t.arena));
}

TEST_F(Unify, SubstitutionOfExpressionTypes) {
  ExpressionHeap heap;
  subst[0] = t.Int();
  const CaseType untouched{TypeBuilder::multi(t.Bool()), TypeBuilder::multi(t.Bool()), {{TypeBuilder::multi(t.Int())}}};
  const CaseType bound{TypeBuilder::multi(t.Bool()), TypeBuilder::multi(t.Bool()), {{TypeBuilder::multi(V(0))}}};
  const ExprInfoPtr p1 = heap.newPtr(ExprInfo(EI_CaseType{untouched}));
  const ExprInfoPtr p2 = heap.newPtr(ExprInfo(EI_CaseType{bound}));
  const ExprInfoPtr p3 = heap.newPtr(ExprInfo(EI_LetType{{TypeBuilder::multi(V(0))}}));
  const Type* before = std::get<EI_CaseType>(heap.readPtr(p1)).type->ct_cons_types[0][0].at_type;
  // The entries are updated in the heap behind their pointers, so whoever holds p1, p2 or p3 sees
  // the new types. Case and let entries may be mixed in one list.
  subst_case_and_let_types({p1, p2, p3}, subst, heap, t.arena);
  EXPECT_EQ(std::get<EI_CaseType>(heap.readPtr(p1)).type->ct_cons_types[0][0].at_type, before);
  EXPECT_EQ(text(std::get<EI_CaseType>(heap.readPtr(p2)).type->ct_cons_types[0][0].at_type), text(t.Int()));
  EXPECT_EQ(text(std::get<EI_LetType>(heap.readPtr(p3)).types[0].at_type), text(t.Int()));

  OverloadedCall oc;
  oc.oc_context() = {t.context("C", {V(0)})};
  const ExprInfoPtr p4 = heap.newPtr(ExprInfo(EI_Overloaded{oc}));
  // Overloaded calls have a function of their own, which works through the heap pointer in the
  // same way: C applied to variable 0 becomes C Int.
  subst_overloaded_call_contexts({p4}, subst, heap, t.arena);
  EXPECT_EQ(text(std::get<EI_Overloaded>(heap.readPtr(p4)).call->oc_context()[0].tc_types[0]), text(t.Int()));
}

}  // namespace
}  // namespace ovc

namespace ovc {
namespace {

// ---------------------------------------------------------------------------
// The coercion loops and the unification error

class UnificationErrors : public Unify {
 public:
  test::BodyBuilder b;
  ErrorAdmin error = test::memory_error_admin();
  Ident f = b.ident("f");

  UnificationErrors() { error.ea_positions = {newPosition(f, Position(b.arena, FunPos{b.arena.name("m.ovi"), 4, f.id_name}))}; }
  const Expression* lifted() { return b.app(b.function("_c;17;3", 2)); }
};

TEST_F(UnificationErrors, Reports) {
  // One type is unique and the other multi, but the expected messages write neither attribute.
  const AType i = TypeBuilder::unique(t.Int());
  const AType bo = TypeBuilder::multi(t.Bool());
  struct Case {
    const char* what;
    CoercionPosition position;
    bool with_context;
    const char* expected;
  };
  // An ordinary expression adds "near g". A generated function replaces the context's line and
  // function name instead, so "_c;17;3" gives 17 and _c while the file still comes from the
  // context; nested ExprApp nodes are looked through to reach it. Without a context there is no
  // file to name, and the message falls back on "near".
  const std::vector<Case> cases = {
      {"an argument", CoercionPosition(CP_FunArg{f, 2}), true,
       "Type error [m.ovi,4,f]:\"argument 2 of f\" cannot unify Int with Bool\n"},
      {"an expression", CoercionPosition(CP_Expression{b.app(b.function("g", 1))}), true,
       "Type error [m.ovi,4,f]: cannot unify Int with Bool near g\n"},
      {"an application of a generated function", CoercionPosition(CP_Expression{lifted()}), true,
       "Type error [m.ovi,17,_c]: cannot unify Int with Bool\n"},
      {"through @", CoercionPosition(CP_Expression{b.expr(ExprApp{b.expr(ExprApp{lifted(), {}}), {}})}), true,
       "Type error [m.ovi,17,_c]: cannot unify Int with Bool\n"},
      {"a generated function without a context", CoercionPosition(CP_Expression{lifted()}), false,
       "Type error: cannot unify Int with Bool near c;17;3\n"},
  };
  for (const Case& c : cases) {
    ErrorAdmin e = test::memory_error_admin();
    if (c.with_context) e.ea_positions = error.ea_positions;
    report_unification_error(i, bo, c.position, e);
    EXPECT_EQ(test::written(e), c.expected) << c.what;
    EXPECT_FALSE(e.ea_ok) << c.what;
    // Reporting at another position must leave the stack of contexts as deep as it was, also when
    // it was empty.
    EXPECT_EQ(e.ea_positions.size(), c.with_context ? 1u : 0u) << c.what;
  }
  File q = File::memory();
  write_quoted_position(CoercionPosition(CP_FunArg{f, 1}), q);
  write_quoted_position(CoercionPosition(CP_Expression{lifted()}), q);
  // The expression position writes nothing, so the argument's text with its closing space is all
  // there is.
  EXPECT_EQ(q.contents(), "\"argument 1 of f\" ");
}

TEST_F(UnificationErrors, GeneratedOrigins) {
  // An integer, a function with a plain name and a case without a name of its own have no origin
  // to give.
  EXPECT_FALSE(generated_origin_of_expression(b.integer(1)).has_value());
  EXPECT_FALSE(generated_origin_of_expression(b.app(b.function("g", 1))).has_value());
  EXPECT_FALSE(generated_origin_of_expression(b.int_case(b.integer(1), {})).has_value());
  Case named = b.case_of(b.integer(1), BasicPatterns{BasicType(BT_Int{}), {}});
  named.case_ident = b.ident("_case;9;1");
  const Optional<GeneratedName> origin = generated_origin_of_expression(b.expr(named));
  ASSERT_TRUE(origin.has_value());
  EXPECT_EQ(origin->prefix, "_case");
  EXPECT_EQ(origin->line, 9);
}

TEST_F(UnificationErrors, EveryCoercionOfEveryGroupIsUnifiedAndReported) {
  auto coercion = [&](const Type* demanded, const Type* offered, int32_t arg) {
    return TypeCoercion{TypeBuilder::multi(demanded), TypeBuilder::multi(offered),
                        CoercionPosition(CP_FunArg{f, arg}), true};
  };
  // The groups of both functions share one substitution. 0 becomes Int, so Bool for 0 fails; the
  // next group still runs and binds 1 to L applied to variable 0; then f2 demands Bool of 1 and
  // fails as well.
  FunctionRequirements f1, f2;
  f1.fr_location = error.ea_positions[0];
  f1.fr_requirements.req_type_coercion_groups = {
      TypeCoercionGroup{{coercion(V(0), t.Int(), 1), coercion(V(0), t.Bool(), 2)}, NoPos{}},
      TypeCoercionGroup{{coercion(V(1), L(V(0)), 3)}, NoPos{}}};
  f2.fr_location = error.ea_positions[0];
  f2.fr_requirements.req_type_coercion_groups = {TypeCoercionGroup{{coercion(t.Bool(), V(1), 4)}, NoPos{}}};
  unify_requirements(ti, {f1, f2}, subst, t.heaps, error, t.arena);
  // The failed coercion's types are written substituted.
  EXPECT_EQ(test::written(error),
            "Type error [m.ovi,4,f]:\"argument 2 of f\" cannot unify Int with Bool\n"
            "Type error [m.ovi,4,f]:\"argument 4 of f\" cannot unify Bool with L Int\n");
  // The binding of 1 still holds variable 0, so the "L Int" in the message comes from substituting
  // for the report and not from the stored type.
  EXPECT_EQ(bindings(), "0=" + text(t.Int()) + "; 1=" + text(L(V(0))));
}

TEST_F(UnificationErrors, AGroupStopsAtItsFirstFailureAndNamesItsPosition) {
  auto coercion = [&](const Type* demanded, const Type* offered, int32_t arg) {
    return TypeCoercion{TypeBuilder::multi(demanded), TypeBuilder::multi(offered),
                        CoercionPosition(CP_FunArg{f, arg}), true};
  };
  // The group of line 9 fails twice and is reported once; the group after
  // it, without a position, is reported at line 9 too.
  const std::vector<TypeCoercionGroup> groups{
      TypeCoercionGroup{{coercion(t.Int(), t.Bool(), 1), coercion(t.Int(), t.Bool(), 2)},
                        LinePos{b.arena.name("m.ovi"), 9}},
      TypeCoercionGroup{{coercion(t.Bool(), t.Int(), 3)}, NoPos{}}};
  // Argument 2 does not appear in the output, because the first failure ends its group but not the
  // groups after it.
  unify_coercion_groups(ti, f, groups, subst, t.heaps, error, t.arena);
  EXPECT_EQ(test::written(error),
            "Type error [m.ovi,9,f]:\"argument 1 of f\" cannot unify Int with Bool\n"
            "Type error [m.ovi,9,f]:\"argument 3 of f\" cannot unify Bool with Int\n");
}

// Both walks leave the context of the last group that names one, whether a
// group before it failed or not: unification skips a group without a
// position, the coercions name the function alone for it.
TEST_F(UnificationErrors, TheWalksLeaveTheContextOfTheirLastGroup) {
  auto coercion = [&](const AType& demanded, const AType& offered, int32_t arg) {
    return TypeCoercion{demanded, offered, CoercionPosition(CP_FunArg{f, arg}), true};
  };
  const AType unique_int = TypeBuilder::unique(t.Int()), multi_int = TypeBuilder::multi(t.Int());
  const AType multi_bool = TypeBuilder::multi(t.Bool());
  const Position line9 = LinePos{b.arena.name("m.ovi"), 9}, line12 = LinePos{b.arena.name("m.ovi"), 12};
  struct Case {
    const char* what;
    std::vector<TypeCoercionGroup> groups;
    // The line of the context after the unification walk, and below it the one after the coercion
    // walk. There -1 is what a context shows that names the function without a position.
    int32_t unified_line;
    const char* unify_errors;
    int32_t coerced_line;
    const char* coerce_errors;
  };
  // In the second case unification stops at argument 1 and does not reach argument 2. The coercion
  // walk passes argument 1, whose attributes agree, and fails at argument 2, where unique is
  // demanded and multi offered.
  const std::vector<Case> cases{
      {"no failure, the last group without a position",
       {TypeCoercionGroup{{coercion(multi_int, multi_int, 1)}, line9},
        TypeCoercionGroup{{coercion(multi_int, multi_int, 2)}, NoPos{}}},
       9, "", -1, ""},
      {"a failure in the first of two groups",
       {TypeCoercionGroup{{coercion(multi_int, multi_bool, 1), coercion(unique_int, multi_int, 2)}, line9},
        TypeCoercionGroup{{coercion(multi_int, multi_int, 3)}, line12}},
       12, "Type error [m.ovi,9,f]:\"argument 1 of f\" cannot unify Int with Bool\n", 12,
       "Uniqueness error [m.ovi,9,f]:\"argument 2 of f\" attribute at indicated position could not be coerced "
       "^ Int\n"},
  };
  for (const Case& c : cases) {
    error.ea_positions = {newPosition(f, Position(b.arena, FunPos{b.arena.name("m.ovi"), 4, f.id_name}))};
    FunctionRequirements fr;
    fr.fr_location = error.ea_positions[0];
    fr.fr_requirements.req_type_coercion_groups = c.groups;
    std::vector<FunctionRequirements> reqs{fr};
    Substitution fresh(subst.size(), nullptr);
    unify_requirements(ti, reqs, fresh, t.heaps, error, t.arena);
    EXPECT_EQ(test::written(error), c.unify_errors) << c.what;
    ASSERT_EQ(error.ea_positions.size(), 1u) << c.what;
    EXPECT_EQ(error.ea_positions[0].ip_line, c.unified_line) << c.what;
    // The output starts empty again, so the next check sees the messages of the coercion walk
    // alone.
    error.ea_file = File::memory();
    Coercions coercions = component_coercions(3);
    TypeDefInfos td_infos;
    const BitVector coercible_vars(1, 0);
    // The coercions are given the substitution that unification has filled, so this walk has to
    // come second.
    AttributeCoercionContext cc{fresh, coercions, ti.ti_common_defs, coercible_vars, td_infos, t.heaps, t.arena};
    coerce_requirement_groups(reqs, cc, error);
    EXPECT_EQ(test::written(error), c.coerce_errors) << c.what;
    ASSERT_EQ(error.ea_positions.size(), 1u) << c.what;
    EXPECT_EQ(error.ea_positions[0].ip_line, c.coerced_line) << c.what;
    error.ea_file = File::memory();
  }
}

TEST_F(UnificationErrors, TheCoercionWalkReportsEveryFailure) {
  auto coercion = [&](const AType& demanded, const AType& offered, int32_t arg) {
    return TypeCoercion{demanded, offered, CoercionPosition(CP_FunArg{f, arg}), true};
  };
  const AType unique_int = TypeBuilder::unique(t.Int()), multi_int = TypeBuilder::multi(t.Int());
  // Both coercions of the first group fail; the second group has no
  // position and names the function alone.
  const std::vector<TypeCoercionGroup> groups{
      TypeCoercionGroup{{coercion(unique_int, multi_int, 1), coercion(unique_int, multi_int, 2)},
                        LinePos{b.arena.name("m.ovi"), 9}},
      TypeCoercionGroup{{coercion(unique_int, multi_int, 3)}, NoPos{}}};
  FunctionRequirements fr;
  fr.fr_location = error.ea_positions[0];
  fr.fr_requirements.req_type_coercion_groups = groups;
  Coercions coercions = component_coercions(3);
  TypeDefInfos td_infos;
  const BitVector coercible_vars(1, 0);
  AttributeCoercionContext cc{subst, coercions, ti.ti_common_defs, coercible_vars, td_infos, t.heaps, t.arena};
  std::vector<FunctionRequirements> reqs{fr};
  coerce_requirement_groups(reqs, cc, error);
  EXPECT_EQ(test::written(error),
            "Uniqueness error [m.ovi,9,f]:\"argument 1 of f\" attribute at indicated position could not be coerced "
            "^ Int\n"
            "Uniqueness error [m.ovi,9,f]:\"argument 2 of f\" attribute at indicated position could not be coerced "
            "^ Int\n"
            "Uniqueness error [???,f]:\"argument 3 of f\" attribute at indicated position could not be coerced ^ Int\n");
}

// The types a coercion rebuilds through the substitution are given back
// once it is done: a body of n coercions leaves the arena as it found it,
// and what the coercions decided stays in the store.
TEST_F(UnificationErrors, TheTypesRebuiltForACoercionAreGivenBack) {
  // The binding makes work for the coercion: the function type holds V(0) twice and has to be
  // rebuilt with Int in both places.
  subst[0] = t.Int();
  const Type* fun = t.type(TFun{TypeBuilder::multi(V(0)), TypeBuilder::multi(V(0))});
  const TypeCoercion c{TypeBuilder::temp(3, fun), TypeBuilder::temp(4, fun), CoercionPosition(CP_FunArg{f, 1}), true};
  FunctionRequirements fr;
  fr.fr_location = error.ea_positions[0];
  // Fifty copies of one coercion, so that anything kept per coercion would add up in the arena.
  fr.fr_requirements.req_type_coercion_groups = {TypeCoercionGroup{std::vector<TypeCoercion>(50, c), NoPos{}}};
  // The attribute numbers 3 and 4 are used as indices into the store below, so it is made with
  // five entries.
  Coercions coercions = component_coercions(5);
  TypeDefInfos td_infos;
  const BitVector coercible_vars(1, 0);
  AttributeCoercionContext cc{subst, coercions, ti.ti_common_defs, coercible_vars, td_infos, t.heaps, t.arena};
  // Measured once the types of the setup are made; making another type in t.arena between here and
  // the check would break the equality.
  const size_t before = t.arena.bytesUsed();
  std::vector<FunctionRequirements> reqs{fr};
  coerce_requirement_groups(reqs, cc, error);
  EXPECT_EQ(t.arena.bytesUsed(), before);
  EXPECT_EQ(test::written(error), "");
  // At least one of the two entries must have recorded the coercion between attributes 3 and 4;
  // the check leaves open which.
  EXPECT_FALSE(ct_holds<CT_Empty>(coercions.coer_offered[3]) &&
               ct_holds<CT_Empty>(coercions.coer_offered[4]));
}

TEST_F(UnificationErrors, OverloadingRequestsComeLastFunctionFirst) {
  subst[0] = t.Int();
  ExpressionHeap heap;
  std::vector<FunctionRequirements> reqs(3);
  // A function's index equals its place, so the order of the records can be read from their last
  // element.
  for (int32_t i = 0; i < 3; ++i) reqs[static_cast<size_t>(i)].fr_fun_index = i;
  reqs[1].fr_context = std::vector<TypeContext>{t.context("C", {V(0)})};
  reqs[2].fr_requirements.req_case_and_let_infos = {heap.newPtr(ExprInfo(EI_LetType{{TypeBuilder::multi(V(0))}}))};
  // The call returns the records in reverse order and also substitutes, in the heap, the case and
  // let types that the requirements point to.
  const std::vector<OverloadingRecord> records = prepare_overloading_records(reqs, subst, heap, t.arena);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(std::get<3>(records[0]), 2);
  EXPECT_EQ(std::get<3>(records[2]), 0);
  EXPECT_FALSE(std::get<0>(records[0]).has_value());
  // records[1] belongs to function 1, the one with a context, whose variable 0 has become Int.
  // Function 2 comes first and has no context, so its optional is empty.
  ASSERT_TRUE(std::get<0>(records[1]).has_value());
  EXPECT_EQ(text((*std::get<0>(records[1]))[0].tc_types[0]), text(t.Int()));
  EXPECT_EQ(text(std::get<EI_LetType>(heap.readPtr(reqs[2].fr_requirements.req_case_and_let_infos[0])).types[0].at_type),
            text(t.Int()));
}

}  // namespace
}  // namespace ovc
