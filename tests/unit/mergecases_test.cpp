/*
 * Builds small case expressions in memory, runs the merging functions on them, and compares the
 * printed tree and the written messages with literal text. A fixture owns the variable and
 * expression heaps, the error state and the printer, and hands the merge a state built over them,
 * so a result has to be printed while its fixture is alive. The tables hold functions rather than
 * trees, because each run needs a fresh fixture: variables print with numbers given in the order
 * they are first met, and messages gather in the error state. Later tests go below the text and
 * check which nodes and info cells are reused and which are copied.
 */
#include "transform/mergecases.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "body_builders.h"

namespace ovc {
namespace {

// The order of the members matters: ms is built from error and idents, and members are initialised
// in the order they are declared, so ms has to come after both. Messages raised through ms are
// read back from error.
struct Merging : test::BodyBuilder {
  PredefinedIdents idents;
  ErrorAdmin error = test::memory_error_admin();
  MergeState ms{vars, exprs, error, idents, arena};
  test::BodyPrinter printer;

  // This one position is where the "[m.ovi,3,f]" in the expected messages comes from; changing it
  // means changing both message constants.
  Merging() { error.ea_positions = {IdentPos{ident("f"), 3, "m.ovi"}}; }

  // Takes a list in order of priority, first to last, which must not be empty because element 0 is
  // read unconditionally. That element is passed on its own and the others as the rest, so a list
  // of one gives an empty rest. The fourth argument of the merge is left at its default, and only
  // the expression of the returned pair is kept.
  const Expression* merged(const std::vector<const Expression*>& alternatives) {
    std::vector<AlternativeRhs> rest;
    for (size_t i = 1; i < alternatives.size(); ++i) rest.push_back(AlternativeRhs{alternatives[i], NoPos{}});
    return merge_alternative_cases(AlternativeRhs{alternatives[0], NoPos{}}, rest, ms).first;
  }
  std::string text(const Expression* e) { return printer.expr(e); }
  // The function symbol gets arity 0 whatever the number of arguments. That is enough here, since
  // a call serves as a right-hand side recognised by its name, and being no case it matches
  // unconditionally.
  const Expression* call(std::string_view name, std::vector<const Expression*> args = {}) {
    return app(function(name, 0), std::move(args));
  }
  // Predefined list constructors and types.
  Global<DefinedSymbol> list_cons(int32_t predefined, int32_t arity) {
    // The constructor's index is its distance from PD_ConsSymbol: PD_ConsSymbol itself gets 0, and
    // different predefined constants get different indices, so two list constructors are never
    // confused by index.
    return Global<DefinedSymbol>{DefinedSymbol{idents[predefined], arity, predefined - PD_ConsSymbol}, 1};
  }
  // Has no default, so a list that none of the alternatives covers falls through to whatever the
  // merge adds later.
  const Expression* list_case(const Expression* scrutinee, std::vector<AlgebraicPattern> alts, int32_t type) {
    return algebraic_case(scrutinee, std::move(alts), No, type, 1);
  }
  const Expression* overloaded_case(const Expression* scrutinee, OverloadedListType kind,
                                    std::vector<AlgebraicPattern> alts) {
    // The "decons" call only fills the field for that expression; it does not show in the printed
    // text, so no expected result mentions it. The alternatives are copied into the arena and the
    // case has no default.
    return expr(case_of(scrutinee, OverloadedListPatterns{std::move(kind), call("decons"), AlgebraicAlternatives(arena, alts)}));
  }
};

// Both constants are compared with the whole written output, spaces and newline included. A row
// that expects one of them therefore also asserts that exactly one message was given.
const char* const kNeverMatches = "Warning [m.ovi,3,f]:   alternative will never match\n";
const char* const kIncompatible = "Error [m.ovi,3,f]:  incompatible patterns in case\n";

struct MergeCase {
  const char* name;
  // Builds the alternatives and merges them in the fixture it is given. The returned tree uses
  // that fixture's storage and must not outlive it.
  std::function<const Expression*(Merging&)> merge;
  const char* expected;
  const char* messages;
};

// Each row is a name, a merge to run, the printed result and the messages; an empty message text
// asserts that the merge was silent.
TEST(MergeAlternativeCases, Merges) {
  const MergeCase cases[] = {
      {"one alternative stays as it is", [](Merging& m) { return m.merged({m.call("a")}); }, "a", ""},
      {"a later alternative that is no case on the variable becomes the default",
       [](Merging& m) {
         FreeVar n = m.var("n");
         return m.merged({m.int_case(m.use(n), {m.alt(BVInt{0}, m.call("a"))}), m.call("b")});
       },
       "case n#1 of {0 -> a; _ -> b}", ""},
      {"cases on one variable become one case",
       [](Merging& m) {
         FreeVar xs = m.var("xs"), y = m.var("y"), ys = m.var("ys");
         // The last argument is the constructor's index. Nil has 0 and Cons has 1, so the second
         // case brings a new constructor and is appended instead of being merged into the first
         // alternative.
         Global<DefinedSymbol> nil = m.cons("Nil", 0, 0), cons = m.cons("Cons", 2, 1);
         return m.merged({m.algebraic_case(m.use(xs), {m.alt(nil, {}, m.call("a"))}),
                          m.algebraic_case(m.use(xs), {m.alt(cons, {y, ys}, m.call("b", {m.use(ys)}))})});
       },
       "case xs#1 of {Nil -> a; Cons y#2 ys#3 -> b ys#3}", ""},
      {"alternatives of one constructor merge, the later one's variables renamed",
       [](Merging& m) {
         // Both alternatives match Just, so the result keeps x and y has to disappear. The later
         // body is no case on x, so it becomes the default of the inner case, and both uses of y,
         // in the binding of z and in the call, must now read x#2.
         FreeVar v = m.var("v"), x = m.var("x"), y = m.var("y"), z = m.var("z");
         Global<DefinedSymbol> just = m.cons("Just", 1);
         return m.merged(
             {m.algebraic_case(m.use(v), {m.alt(just, {x}, m.int_case(m.use(x), {m.alt(BVInt{1}, m.call("a"))}))}),
              m.algebraic_case(
                  m.use(v), {m.alt(just, {y}, m.let({}, {m.bind(z, m.use(y))}, m.call("b", {m.use(z), m.use(y)})))})});
       },
       "case v#1 of {Just x#2 -> case x#2 of {1 -> a; _ -> let z#3 = x#2 in b z#3 x#2}}", ""},
      {"more cases gathered than are searched along a list: each still found by its constructor",
       [](Merging& m) {
         FreeVar v = m.var("v"), w = m.var("w");
         Global<DefinedSymbol> a = m.cons("A", 0, 0), b = m.cons("B", 0, 1);
         std::vector<const Expression*> alternatives;
         // The first round adds C0 to C9, each with an inner case on A. The second round repeats
         // the ten names with an inner case on B, so each lookup has ten gathered alternatives to
         // search. A wrong hit would show at once, because the digit in a0 or b0 must agree with
         // that of its constructor.
         for (const bool second : {false, true})
           for (int32_t i = 0; i < 10; ++i) {
             const std::string name = "C" + std::to_string(i);
             const Expression* inner = m.algebraic_case(
                 m.use(w), {m.alt(second ? b : a, {}, m.call((second ? "b" : "a") + std::to_string(i)))});
             alternatives.push_back(m.algebraic_case(m.use(v), {m.alt(m.cons(name, 0, i), {}, inner)}));
           }
         return m.merged(alternatives);
       },
       "case v#1 of {C0 -> case w#2 of {A -> a0; B -> b0}; C1 -> case w#2 of {A -> a1; B -> b1}; "
       "C2 -> case w#2 of {A -> a2; B -> b2}; C3 -> case w#2 of {A -> a3; B -> b3}; "
       "C4 -> case w#2 of {A -> a4; B -> b4}; C5 -> case w#2 of {A -> a5; B -> b5}; "
       "C6 -> case w#2 of {A -> a6; B -> b6}; C7 -> case w#2 of {A -> a7; B -> b7}; "
       "C8 -> case w#2 of {A -> a8; B -> b8}; C9 -> case w#2 of {A -> a9; B -> b9}}",
       ""},
      {"literal cases gathered at two levels of one merge: each keeps its own alternatives",
       [](Merging& m) {
         // The second alternative meets literal 0 again and starts a merge on k while the one on n
         // is still under way. Literal 3 comes after that and must land in the outer list: the
         // outer level ends with 0 and 3, the inner one with 1 and 2.
         FreeVar n = m.var("n"), k = m.var("k");
         return m.merged({m.int_case(m.use(n), {m.alt(BVInt{0}, m.int_case(m.use(k), {m.alt(BVInt{1}, m.call("a"))}))}),
                          m.int_case(m.use(n), {m.alt(BVInt{0}, m.int_case(m.use(k), {m.alt(BVInt{2}, m.call("b"))}))}),
                          m.int_case(m.use(n), {m.alt(BVInt{3}, m.call("c"))})});
       },
       "case n#1 of {0 -> case k#2 of {1 -> a; 2 -> b}; 3 -> c}", ""},
      {"an inner merge into an expression that always matches warns and keeps it",
       [](Merging& m) {
         // Here the first body is a plain call, so nothing can fall through it. The later body is
         // dropped with a warning, unlike a first body that is itself a case and can take the
         // later one as its default.
         FreeVar v = m.var("v"), x = m.var("x"), y = m.var("y");
         Global<DefinedSymbol> just = m.cons("Just", 1);
         return m.merged({m.algebraic_case(m.use(v), {m.alt(just, {x}, m.call("a", {m.use(x)}))}),
                          m.algebraic_case(m.use(v), {m.alt(just, {y}, m.call("b", {m.use(y)}))})});
       },
       "case v#1 of {Just x#2 -> a x#2}", kNeverMatches},
      {"alternatives after one that always matches: one warning, whatever their number",
       [](Merging& m) {
         return m.merged({m.call("a"), m.call("b"), m.call("c")});
       },
       "a", kNeverMatches},
      {"an explicit case is never merged into",
       [](Merging& m) {
         FreeVar n = m.var("n");
         Case c = m.case_of(
             m.use(n), BasicPatterns{BasicType(BT_Int{}), BasicAlternatives(m.arena, {m.alt(BVInt{0}, m.call("a"))})},
             m.call("d"));
         // The flag is set on the local Case before it is wrapped into an expression, and it shows
         // as "case!" in the text. The case keeps its own default d, and b is reported as
         // unreachable.
         c.case_explicit() = true;
         return m.merged({m.expr(c), m.call("b")});
       },
       "case! n#1 of {0 -> a; _ -> d}", kNeverMatches},
      {"the later alternatives go into an existing default",
       [](Merging& m) {
         // The default is itself a case on n without a default, so values other than 0 and 1 fall
         // through it. Literal 2 is added to that inner case and not to the outer one, which
         // already ends in a default.
         FreeVar n = m.var("n");
         return m.merged({m.int_case(m.use(n), {m.alt(BVInt{0}, m.call("a"))},
                                     m.int_case(m.use(n), {m.alt(BVInt{1}, m.call("d"))})),
                          m.int_case(m.use(n), {m.alt(BVInt{2}, m.call("b"))})});
       },
       "case n#1 of {0 -> a; _ -> case n#1 of {1 -> d; 2 -> b}}", ""},
      {"basic and algebraic alternatives on one variable: an error; the later default survives",
       [](Merging& m) {
         // The pattern C cannot stand beside the literal 0, so b is lost with the error. The
         // default d depends on no pattern and is still usable for the values left over.
         FreeVar n = m.var("n");
         return m.merged({m.int_case(m.use(n), {m.alt(BVInt{0}, m.call("a"))}),
                          m.algebraic_case(m.use(n), {m.alt(m.cons("C", 0), {}, m.call("b"))}, m.call("d"))});
       },
       "case n#1 of {0 -> a; _ -> d}", kIncompatible},
      {"overloaded list alternatives become those of the lazy list",
       [](Merging& m) {
         // The first case fixes the kind of list, so the overloaded constructors are replaced by
         // the lazy ones. Cons is already there: h2 and t2 are renamed to h and t, and the later
         // body becomes the default of the case on h. Nil is new and is appended, which is why it
         // comes after Cons although the later case lists it first.
         FreeVar l = m.var("l"), h = m.var("h"), t = m.var("t"), h2 = m.var("h2"), t2 = m.var("t2");
         return m.merged(
             {m.list_case(
                  m.use(l),
                  {m.alt(m.list_cons(PD_ConsSymbol, 2), {h, t}, m.int_case(m.use(h), {m.alt(BVInt{0}, m.call("a"))}))},
                  1),
              m.overloaded_case(m.use(l), OverloadedListType(OverloadedList{}),
                                {m.alt(m.list_cons(PD_OverloadedNilSymbol, 0), {}, m.call("n")),
                                 m.alt(m.list_cons(PD_OverloadedConsSymbol, 2), {h2, t2}, m.call("c", {m.use(t2)}))})});
       },
       "case l#1 of {_Cons h#2 t#3 -> case h#2 of {0 -> a; _ -> c t#3}; _Nil -> n}", ""},
      {"unboxed and unboxed tail-strict list alternatives do not merge",
       [](Merging& m) {
         // Two definite kinds of list cannot be turned into each other, so the later alternatives
         // are dropped. No default appears, because the later case has none to keep.
         FreeVar l = m.var("l");
         return m.merged({m.overloaded_case(m.use(l), OverloadedListType(UnboxedList{}),
                                            {m.alt(m.list_cons(PD_UnboxedNilSymbol, 0), {}, m.call("a"))}),
                          m.overloaded_case(m.use(l), OverloadedListType(UnboxedTailStrictList{}),
                                            {m.alt(m.list_cons(PD_UnboxedTailStrictNilSymbol, 0), {}, m.call("b"))})});
       },
       "case l#1 of |{_#Nil -> a}", kIncompatible},
      {"overloaded alternatives taken as unboxed ones",
       [](Merging& m) {
         // The overloaded Nil is taken as the unboxed Nil, which is already matched by a plain
         // call, so b is dropped and gives the one warning. Cons has no earlier counterpart and is
         // appended as the unboxed Cons.
         FreeVar l = m.var("l");
         return m.merged({m.overloaded_case(m.use(l), OverloadedListType(UnboxedList{}),
                                            {m.alt(m.list_cons(PD_UnboxedNilSymbol, 0), {}, m.call("a"))}),
                          m.overloaded_case(m.use(l), OverloadedListType(OverloadedList{}),
                                            {m.alt(m.list_cons(PD_OverloadedNilSymbol, 0), {}, m.call("b")),
                                             m.alt(m.list_cons(PD_OverloadedConsSymbol, 2), {m.var("h"), m.var("t")},
                                                   m.call("c"))})});
       },
       "case l#1 of |{_#Nil -> a; _#Cons h#2 t#3 -> c}", kNeverMatches},
      {"dynamic alternatives are appended, never combined",
       [](Merging& m) {
         // The two patterns differ only in variable and right-hand side, and still neither
         // replaces the other nor causes a warning: dynamic alternatives are not compared. Their
         // order must be kept, as the earlier one is tried first.
         FreeVar d = m.var("d"), a = m.var("a"), b = m.var("b");
         DynamicPattern p1, p2;
         p1.dp_var = a;
         p1.dp_rhs = m.call("x");
         p2.dp_var = b;
         p2.dp_rhs = m.call("y");
         return m.merged(
             {m.expr(m.case_of(m.use(d), DynamicPatterns{{p1}})), m.expr(m.case_of(m.use(d), DynamicPatterns{{p2}}))});
       },
       "case d#1 of {a#2 :: -> x; b#3 :: -> y}", ""},
      {"a test below a let that makes an alias of the variable is found, and the let pushed down",
       [](Merging& m) {
         // The second argument of let holds the lazy bindings. As x merely names n, the case on x
         // counts as one on n; the let moves inside alternative 1 because the body there still
         // uses x.
         FreeVar n = m.var("n"), x = m.var("x");
         return m.merged(
             {m.int_case(m.use(n), {m.alt(BVInt{0}, m.call("a"))}),
              m.let({}, {m.bind(x, m.use(n))}, m.int_case(m.use(x), {m.alt(BVInt{1}, m.call("b", {m.use(x)}))}))});
       },
       "case n#1 of {0 -> a; 1 -> let x#2 = n#1 in b x#2}", ""},
      {"a let with strict bindings hides the test",
       [](Merging& m) {
         // The same alias, but passed in the first list, which holds the strict bindings and
         // prints with "!". The case below it is not looked at, so the whole let becomes the
         // default.
         FreeVar n = m.var("n"), x = m.var("x");
         return m.merged({m.int_case(m.use(n), {m.alt(BVInt{0}, m.call("a"))}),
                          m.let({m.bind(x, m.use(n))}, {}, m.int_case(m.use(x), {m.alt(BVInt{1}, m.call("b"))}))});
       },
       "case n#1 of {0 -> a; _ -> let !x#2 = n#1 in case x#2 of {1 -> b}}", ""},
      {"a test below a case of one alternative on another variable is found, and that case pushed down",
       [](Merging& m) {
         // Swapping the two tests is sound because the case on k has one alternative and no
         // default: b is reached only when k is 5 and n is 1, and any other values fall through,
         // whichever test comes first.
         FreeVar n = m.var("n"), k = m.var("k");
         return m.merged(
             {m.int_case(m.use(n), {m.alt(BVInt{0}, m.call("a"))}),
              m.int_case(m.use(k), {m.alt(BVInt{5}, m.int_case(m.use(n), {m.alt(BVInt{1}, m.call("b"))}))})});
       },
       "case n#1 of {0 -> a; 1 -> case k#2 of {5 -> b}}", ""},
      {"a case of two alternatives on another variable hides the test",
       [](Merging& m) {
         // With a second alternative for k the case on n covers only part of the outer case; c
         // must be reached whatever n is. So the case stays whole and becomes the default.
         FreeVar n = m.var("n"), k = m.var("k");
         return m.merged({m.int_case(m.use(n), {m.alt(BVInt{0}, m.call("a"))}),
                          m.int_case(m.use(k), {m.alt(BVInt{5}, m.int_case(m.use(n), {m.alt(BVInt{1}, m.call("b"))})),
                                                m.alt(BVInt{6}, m.call("c"))})});
       },
       "case n#1 of {0 -> a; _ -> case k#2 of {5 -> case n#1 of {1 -> b}; 6 -> c}}", ""},
      {"a literal written out and an integer value of one number merge",
       [](Merging& m) {
         // BVI carries the digits as text and BVInt a number. "7" and 7 must compare equal here,
         // or the inner cases on k would stay in two separate alternatives, the second out of
         // reach.
         FreeVar n = m.var("n"), k = m.var("k");
         return m.merged(
             {m.int_case(m.use(n),
                         {m.alt(BVI{m.arena.name("7")}, m.int_case(m.use(k), {m.alt(BVInt{1}, m.call("a"))}))}),
              m.int_case(m.use(n), {m.alt(BVInt{7}, m.int_case(m.use(k), {m.alt(BVInt{2}, m.call("b"))}))})});
       },
       "case n#1 of {7 -> case k#2 of {1 -> a; 2 -> b}}", ""},
      {"more alternatives than are searched along their list: those of one literal still merge",
       [](Merging& m) {
         // After ten alternatives, three more try the three outcomes. Literal 3 is found and its
         // inner case gains 2; literal 10 is not found and is appended; literal 0 is found but
         // already holds the plain call c0, so e is dropped with the single warning.
         FreeVar n = m.var("n"), k = m.var("k");
         std::vector<const Expression*> alternatives;
         for (int32_t i = 0; i < 10; ++i)
           alternatives.push_back(m.int_case(
               m.use(n), {m.alt(BVInt{i}, i == 3 ? m.int_case(m.use(k), {m.alt(BVInt{1}, m.call("a"))})
                                                 : m.call("c" + std::to_string(i)))}));
         alternatives.push_back(m.int_case(m.use(n), {m.alt(BVInt{3}, m.int_case(m.use(k), {m.alt(BVInt{2}, m.call("b"))}))}));
         alternatives.push_back(m.int_case(m.use(n), {m.alt(BVInt{10}, m.call("d"))}));
         alternatives.push_back(m.int_case(m.use(n), {m.alt(BVInt{0}, m.call("e"))}));
         return m.merged(alternatives);
       },
       "case n#1 of {0 -> c0; 1 -> c1; 2 -> c2; 3 -> case k#2 of {1 -> a; 2 -> b}; 4 -> c4; 5 -> c5; 6 -> c6; 7 -> c7; "
       "8 -> c8; 9 -> c9; 10 -> d}",
       kNeverMatches},
      {"more nodes made than are kept on a short list: every later merge still goes into the one made",
       [](Merging& m) {
         FreeVar n = m.var("n"), k = m.var("k");
         std::vector<const Expression*> alternatives;
         // The round for "a" puts an inner case on k under each of the ten literals, and the round
         // for "b" merges into each of them. The test on the first letter picks the inner literal,
         // 1 in the first round and 2 in the second, so each inner case ends with both.
         for (const char* rhs : {"a", "b"})
           for (int32_t i = 0; i < 10; ++i)
             alternatives.push_back(m.int_case(
                 m.use(n), {m.alt(BVInt{i}, m.int_case(m.use(k), {m.alt(BVInt{*rhs == 'a' ? 1 : 2},
                                                                          m.call(rhs + std::to_string(i)))}))}));
         return m.merged(alternatives);
       },
       "case n#1 of {0 -> case k#2 of {1 -> a0; 2 -> b0}; 1 -> case k#2 of {1 -> a1; 2 -> b1}; 2 -> case k#2 of {1 -> "
       "a2; 2 -> b2}; 3 -> case k#2 of {1 -> a3; 2 -> b3}; 4 -> case k#2 of {1 -> a4; 2 -> b4}; 5 -> case k#2 of {1 -> "
       "a5; 2 -> b5}; 6 -> case k#2 of {1 -> a6; 2 -> b6}; 7 -> case k#2 of {1 -> a7; 2 -> b7}; 8 -> case k#2 of {1 -> "
       "a8; 2 -> b8}; 9 -> case k#2 of {1 -> a9; 2 -> b9}}",
       ""},
  };
  for (const MergeCase& c : cases) {
    // A new fixture for each row starts the variable numbers at #1 again and keeps one row's
    // messages out of the next. The merge runs in the first check, so the two checks on the error
    // state have to follow it.
    Merging m;
    EXPECT_EQ(m.text(c.merge(m)), c.expected) << c.name;
    EXPECT_EQ(test::written(m.error), c.messages) << c.name;
    // rfind with position 0 can match only at the start, so it returns 0 exactly when the expected
    // text begins with "Error". A warning or no message must leave ea_ok true.
    EXPECT_EQ(m.error.ea_ok, std::string(c.messages).rfind("Error", 0) != 0) << c.name;
  }
}

// Two alternatives merged as a function's are, and merged the long way (the
// first taken as made for the merge, which never joins two cases at once):
// the same result and the same messages, whether or not the two cases
// could be joined at once.
struct TwoAlternatives {
  const char* name;
  // Returns the earlier alternative first and the later one second. It is called once for each way
  // of merging, so it must build its trees anew in the fixture it is given.
  std::function<std::pair<const Expression*, const Expression*>(Merging&)> make;
  const char* merged;
  const char* messages;
};

TEST(MergeAlternativeCases, TwoCasesJoinedAtOnceAsTheMergeJoinsThem) {
  const TwoAlternatives cases[] = {
      {"constructors of one type each once",
       [](Merging& m) {
         FreeVar v = m.var("v"), y = m.var("y"), ys = m.var("ys");
         // The constructors differ, so the two lists can simply be put one after the other. The
         // later case's default d becomes that of the result, since the earlier case has none.
         return std::pair{m.algebraic_case(m.use(v), {m.alt(m.cons("Nil", 0, 0), {}, m.call("a"))}),
                          m.algebraic_case(m.use(v), {m.alt(m.cons("Cons", 2, 1), {y, ys}, m.call("b", {m.use(ys)}))},
                                           m.call("d"))};
       },
       "case v#1 of {Nil -> a; Cons y#2 ys#3 -> b ys#3; _ -> d}", ""},
      {"the later case tests an alias of the variable",
       [](Merging& m) {
         FreeVar v = m.var("v"), w = m.var("w");
         // Records that w stands for v before either case is examined. The later case is written
         // on w but counts as a case on v, and the result names only v.
         m.vars.writePtr(w.fv_info_ptr, VarInfo(VI_Alias{m.bound(v)}));
         return std::pair{m.algebraic_case(m.use(v), {m.alt(m.cons("A", 0, 0), {}, m.call("a"))}),
                          m.algebraic_case(m.use(w), {m.alt(m.cons("B", 0, 1), {}, m.call("b"))})};
       },
       "case v#1 of {A -> a; B -> b}", ""},
      {"the later case is explicit",
       [](Merging& m) {
         FreeVar v = m.var("v");
         const Expression* later = m.algebraic_case(m.use(v), {m.alt(m.cons("B", 0, 1), {}, m.call("b"))});
         // Copies the Case out of the expression, so the flag is set on the copy and the node
         // behind later stays unchanged. The result prints as "case!" although the earlier case
         // was not explicit: the flag is taken over from the later one.
         Case c = (*std::get<CaseExpr>(*later));
         c.case_explicit() = true;
         return std::pair{m.algebraic_case(m.use(v), {m.alt(m.cons("A", 0, 0), {}, m.call("a"))}), m.expr(c)};
       },
       "case! v#1 of {A -> a; B -> b}", ""},
      {"a constructor of both",
       [](Merging& m) {
         // Just occurs in both cases, so putting the lists together would leave the second Just
         // unreachable. The bodies have to be merged instead, with y renamed to x.
         FreeVar v = m.var("v"), x = m.var("x"), y = m.var("y");
         Global<DefinedSymbol> just = m.cons("Just", 1);
         return std::pair{
             m.algebraic_case(m.use(v), {m.alt(just, {x}, m.int_case(m.use(x), {m.alt(BVInt{1}, m.call("a"))}))}),
             m.algebraic_case(m.use(v), {m.alt(just, {y}, m.call("b", {m.use(y)}))})};
       },
       "case v#1 of {Just x#2 -> case x#2 of {1 -> a; _ -> b x#2}}", ""},
      {"the earlier case has a default",
       [](Merging& m) {
         // The default d is a plain call and catches whatever is not A. The later case is
         // therefore never reached, even for B, which the earlier case does not list.
         FreeVar v = m.var("v");
         return std::pair{m.algebraic_case(m.use(v), {m.alt(m.cons("A", 0, 0), {}, m.call("a"))}, m.call("d")),
                          m.algebraic_case(m.use(v), {m.alt(m.cons("B", 0, 1), {}, m.call("b"))})};
       },
       "case v#1 of {A -> a; _ -> d}", kNeverMatches},
      {"cases of two types",
       [](Merging& m) {
         // The two cases have the type indices 0 and 1. B belongs to another type and is dropped
         // with an error, while the default d is kept.
         FreeVar v = m.var("v");
         return std::pair{m.algebraic_case(m.use(v), {m.alt(m.cons("A", 0, 0), {}, m.call("a"))}, No, 0),
                          m.algebraic_case(m.use(v), {m.alt(m.cons("B", 0, 1), {}, m.call("b"))}, m.call("d"), 1)};
       },
       "case v#1 of {A -> a; _ -> d}", kIncompatible},
      {"the later test below a let",
       [](Merging& m) {
         FreeVar v = m.var("v"), x = m.var("x");
         return std::pair{
             m.algebraic_case(m.use(v), {m.alt(m.cons("A", 0, 0), {}, m.call("a"))}),
             m.let({}, {m.bind(x, m.use(v))}, m.algebraic_case(m.use(x), {m.alt(m.cons("B", 0, 1), {}, m.call("b"))}))};
       },
       "case v#1 of {A -> a; B -> let x#2 = v#1 in b}", ""},
      {"more alternatives than are searched along a list",
       [](Merging& m) {
         // Five alternatives on each side give ten together. The B constructors take the indices 5
         // to 9, so they differ from A0 to A4 in index as well as in name.
         FreeVar v = m.var("v");
         std::vector<AlgebraicPattern> earlier, later;
         for (int32_t i = 0; i < 5; ++i) {
           earlier.push_back(m.alt(m.cons("A" + std::to_string(i), 0, i), {}, m.call("a")));
           later.push_back(m.alt(m.cons("B" + std::to_string(i), 0, 5 + i), {}, m.call("b")));
         }
         return std::pair{m.algebraic_case(m.use(v), earlier), m.algebraic_case(m.use(v), later)};
       },
       "case v#1 of {A0 -> a; A1 -> a; A2 -> a; A3 -> a; A4 -> a; B0 -> b; B1 -> b; B2 -> b; B3 -> b; B4 -> b}", ""},
  };
  for (const TwoAlternatives& t : cases) {
    std::string texts[2];
    // The flag also serves as the index into texts: false fills element 0 and true element 1. Each
    // way gets its own fixture and newly built trees, because merging the long way may write into
    // the first alternative.
    for (const bool long_way : {false, true}) {
      Merging m;
      const auto [first, second] = t.make(m);
      const std::vector<AlternativeRhs> rest{AlternativeRhs{second, NoPos{}}};
      texts[long_way] = m.text(merge_alternative_cases(AlternativeRhs{first, NoPos{}}, rest, m.ms, long_way).first);
      EXPECT_EQ(test::written(m.error), t.messages) << t.name;
    }
    // Both texts are compared with the same expected result, so a failure tells which of the two
    // ways went wrong.
    EXPECT_EQ(texts[0], t.merged) << t.name;
    EXPECT_EQ(texts[1], t.merged) << t.name;
  }
}

// An explicit case (on the variable n or v, of the alternatives given),
// whether its alternatives stay apart, and what the merge of its pieces
// gives; those that stay apart must come back from the merge as they were.
struct ExplicitCase {
  const char* name;
  // Returns the Case itself and not an expression, as that is what the merge of an explicit case
  // takes. The flag is left to the test, which sets it for each row.
  std::function<Case(Merging&)> make;
  // What the quick check must answer. True promises that the merge changes nothing; false promises
  // nothing, as the row with nine different literals shows.
  bool stays_apart;
  const char* merged;
  const char* messages;
};

TEST(ExplicitCaseAlternatives, KeptAsTheyStandOnlyWhereTheMergeGivesThemBack) {
  const ExplicitCase cases[] = {
      {"literals each once, with a default",
       [](Merging& m) {
         FreeVar n = m.var("n");
         return m.case_of(
             m.use(n),
             BasicPatterns{BasicType(BT_Int{}),
                           BasicAlternatives(m.arena, {m.alt(BVInt{0}, m.call("a")), m.alt(BVInt{1}, m.call("b"))})},
             m.call("d"));
       },
       true, "case! n#1 of {0 -> a; 1 -> b; _ -> d}", ""},
      {"one alternative",
       [](Merging& m) {
         FreeVar n = m.var("n");
         return m.case_of(
             m.use(n), BasicPatterns{BasicType(BT_Int{}), BasicAlternatives(m.arena, {m.alt(BVInt{0}, m.call("a"))})});
       },
       true, "case! n#1 of {0 -> a}", ""},
      {"a literal repeated",
       [](Merging& m) {
         // Literal 1 comes back as the third alternative after a plain call has taken it, so c is
         // dropped with a warning and {1, 2, 1} becomes {1, 2}. The check has to say false, or c
         // would be kept in silence.
         FreeVar n = m.var("n");
         return m.case_of(
             m.use(n),
             BasicPatterns{BasicType(BT_Int{}),
                           BasicAlternatives(m.arena, {m.alt(BVInt{1}, m.call("a")), m.alt(BVInt{2}, m.call("b")),
                                                       m.alt(BVInt{1}, m.call("c"))})},
             m.call("d"));
       },
       false, "case! n#1 of {1 -> a; 2 -> b; _ -> d}", kNeverMatches},
      {"an integer written out and its value are one literal",
       [](Merging& m) {
         FreeVar n = m.var("n");
         return m.case_of(
             m.use(n),
             BasicPatterns{BasicType(BT_Int{}), BasicAlternatives(m.arena, {m.alt(BVI{m.arena.name("7")}, m.call("a")),
                                                                            m.alt(BVInt{7}, m.call("b"))})});
       },
       false, "case! n#1 of {7 -> a}", kNeverMatches},
      {"an integer written with a leading zero is not its value",
       [](Merging& m) {
         // Literals written out are compared by their digits: "07" is not the text of the number
         // 7, so both alternatives stay and no warning is given.
         FreeVar n = m.var("n");
         return m.case_of(
             m.use(n),
             BasicPatterns{BasicType(BT_Int{}), BasicAlternatives(m.arena, {m.alt(BVI{m.arena.name("07")}, m.call("a")),
                                                                            m.alt(BVInt{7}, m.call("b"))})});
       },
       true, "case! n#1 of {07 -> a; 7 -> b}", ""},
      {"constructors each once",
       [](Merging& m) {
         FreeVar v = m.var("v"), y = m.var("y"), ys = m.var("ys");
         return *std::get<CaseExpr>(*m.algebraic_case(
             m.use(v), {m.alt(m.cons("Nil", 0, 0), {}, m.call("a")),
                        m.alt(m.cons("Cons", 2, 1), {y, ys}, m.call("b", {m.use(ys)}))}));
       },
       true, "case! v#1 of {Nil -> a; Cons y#2 ys#3 -> b ys#3}", ""},
      {"a constructor repeated, its nested patterns merged",
       [](Merging& m) {
         // No message is given here, yet the alternatives change: the two bodies are merged under
         // one Just. The check must therefore look for repeated constructors and not just for
         // alternatives that would be dropped.
         FreeVar v = m.var("v"), x = m.var("x"), y = m.var("y");
         Global<DefinedSymbol> just = m.cons("Just", 1);
         return *std::get<CaseExpr>(*m.algebraic_case(
             m.use(v), {m.alt(just, {x}, m.int_case(m.use(x), {m.alt(BVInt{1}, m.call("a"))})),
                        m.alt(just, {y}, m.call("b", {m.use(y)}))}));
       },
       false, "case! v#1 of {Just x#2 -> case x#2 of {1 -> a; _ -> b x#2}}", ""},
      {"dynamic alternatives",
       [](Merging& m) {
         FreeVar v = m.var("v"), a = m.var("a"), b = m.var("b");
         DynamicPattern p1, p2;
         p1.dp_var = a;
         p1.dp_rhs = m.call("x");
         p2.dp_var = b;
         p2.dp_rhs = m.call("y");
         return m.case_of(m.use(v), DynamicPatterns{{p1, p2}});
       },
       true, "case! v#1 of {a#2 :: -> x; b#3 :: -> y}", ""},
      {"a variable that is an alias: the later pieces become defaults the case does not keep",
       [](Merging& m) {
         FreeVar n = m.var("n"), k = m.var("k");
         // With n recorded as standing for k, a later piece is no longer recognised as a test on n
         // and is taken as a default. The merge hands back patterns only, so the result shows the
         // first alternative alone.
         m.vars.writePtr(n.fv_info_ptr, VarInfo(VI_Alias{m.bound(k)}));
         return m.case_of(
             m.use(n), BasicPatterns{BasicType(BT_Int{}), BasicAlternatives(m.arena, {m.alt(BVInt{0}, m.call("a")),
                                                                                      m.alt(BVInt{1}, m.call("b"))})});
       },
       false, "case! n#1 of {0 -> a}", ""},
      {"more literals than are told apart along a list go the long way",
       [](Merging& m) {
         FreeVar n = m.var("n");
         std::vector<BasicPattern> alternatives;
         // Nine different literals come back unchanged, yet the check answers false: past its
         // limit it does not compare them and leaves the work to the merge. That costs time but
         // never changes the result.
         for (int32_t i = 0; i < 9; ++i) alternatives.push_back(m.alt(BVInt{i}, m.call("a")));
         return m.case_of(m.use(n), BasicPatterns{BasicType(BT_Int{}), BasicAlternatives(m.arena, alternatives)});
       },
       false, "case! n#1 of {0 -> a; 1 -> a; 2 -> a; 3 -> a; 4 -> a; 5 -> a; 6 -> a; 7 -> a; 8 -> a}", ""},
  };
  for (const ExplicitCase& t : cases) {
    Merging m;
    Case c = t.make(m);
    c.case_explicit() = true;
    // Printed before the merge, to be compared with the text after it. Both go through one
    // printer, which keeps the number of a variable it has met, so equal trees give equal text.
    const std::string as_written = m.text(m.expr(c));
    // The scrutinee has to be a plain variable, since std::get throws for any other expression.
    const bool apart =
        explicit_alternatives_stay_apart(std::get<Var>(*c.case_expr).var_info_ptr, c.case_guards, m.vars);
    std::vector<AlternativeRhs> room;
    Optional<CasePatterns> merged = merge_explicit_case_alternatives(c, m.ms, room);
    // An assertion and not an expectation, because the optional is dereferenced just below; a
    // failure ends the whole test, with the remaining rows not run.
    ASSERT_TRUE(merged.has_value()) << t.name;
    // The merge gives back only the patterns, so the explicit flag, the scrutinee and the default
    // are taken from the case as it was made.
    Case out = c;
    out.case_guards = std::move(*merged);
    const std::string merged_text = m.text(m.expr(out));
    EXPECT_EQ(apart, t.stays_apart) << t.name;
    EXPECT_EQ(merged_text, t.merged) << t.name;
    EXPECT_EQ(test::written(m.error), t.messages) << t.name;
    // Checked in one direction only: alternatives said to stay apart must come back exactly as
    // written, while a false answer may go with a changed or an unchanged case.
    if (apart) {
      EXPECT_EQ(merged_text, as_written) << t.name;
    }
  }
}

// See Note [Merging in place what the merge has made]: a first alternative
// that the caller made for the merge is merged into where it lies; any
// other is copied and left as it was.
TEST(MergeAlternativeCases, AFirstAlternativeMadeForTheMergeIsMergedWhereItLies) {
  for (const bool made_for_the_merge : {false, true}) {
    Merging m;
    FreeVar n = m.var("n");
    const Expression* first = m.int_case(m.use(n), {m.alt(BVInt{0}, m.call("a"))});
    const std::vector<AlternativeRhs> rest{
        AlternativeRhs{m.int_case(m.use(n), {m.alt(BVInt{1}, m.call("b"))}, m.call("d")), NoPos{}}};
    const Expression* merged =
        merge_alternative_cases(AlternativeRhs{first, NoPos{}}, rest, m.ms, made_for_the_merge).first;
    EXPECT_EQ(m.text(merged), "case n#1 of {0 -> a; 1 -> b; _ -> d}") << made_for_the_merge;
    // Compares addresses, not contents: the result is the very node passed in when the merge may
    // write to it, and another node otherwise.
    EXPECT_EQ(merged == first, made_for_the_merge);
    if (!made_for_the_merge) {
      // Only the copying run can check this, since in the other run first is the merged node
      // itself and would print all three alternatives.
      EXPECT_EQ(m.text(first), "case n#1 of {0 -> a}");
    }
    EXPECT_EQ(test::written(m.error), "") << made_for_the_merge;
  }
}

// A let moved into several alternatives has to be duplicated, and each copy needs its own variable
// and info cell, so that what is later recorded for one does not show in another.
TEST(PushIntoGuards, ALetIntoThreeAlternatives) {
  Merging m;
  FreeVar n = m.var("n"), x = m.var("x");
  const Expression* inner = m.int_case(m.use(n), {m.alt(BVInt{1}, m.call("b", {m.use(x)})), m.alt(BVInt{2}, m.use(x)),
                                                  m.alt(BVInt{3}, m.call("c", {m.use(x)}))});
  const Expression* let = m.let({}, {m.bind(x, m.call("g", {m.use(n)}))}, inner);
  Optional<Case> found = find_case_on_variable(n.fv_info_ptr, let, m.ms);
  ASSERT_TRUE(found.has_value());
  // Numbers n and x before the result is printed, as #1 and #2. The copies then get #3 and #4, and
  // the x#2 in the last alternative shows that the original let went there.
  m.printer.var(n);
  m.printer.var(x);
  EXPECT_EQ(m.text(m.expr(*found)),
            "case n#1 of {1 -> let x#3 = g n#1 in b x#3; 2 -> let x#4 = g n#1 in x#4; 3 -> let x#2 = g n#1 in c x#2}");
  const auto& alts = std::get<BasicPatterns>(found->case_guards).patterns;
  const ExprInfoPtr own = std::get<Let>(*let).let_info_ptr;
  // The info cells tell the same story as the numbers: the first two lets have new cells,
  // different from each other, and the third keeps the cell of the original let.
  EXPECT_FALSE(std::get<Let>(*alts[0].bp_expr).let_info_ptr.sameCell(own));
  EXPECT_FALSE(std::get<Let>(*alts[1].bp_expr).let_info_ptr.sameCell(std::get<Let>(*alts[0].bp_expr).let_info_ptr));
  EXPECT_TRUE(std::get<Let>(*alts[2].bp_expr).let_info_ptr.sameCell(own));

  // Into one alternative the let goes as it is.
  Merging o;
  // With a single alternative there is nothing to duplicate, so the let must arrive with its own
  // info cell and not with a new one.
  FreeVar n1 = o.var("n"), x1 = o.var("x");
  const Expression* let1 = o.let({}, {o.bind(x1, o.integer(7))}, o.int_case(o.use(n1), {o.alt(BVInt{1}, o.use(x1))}));
  Optional<Case> one = find_case_on_variable(n1.fv_info_ptr, let1, o.ms);
  ASSERT_TRUE(one.has_value());
  EXPECT_TRUE(std::get<Let>(*std::get<BasicPatterns>(one->case_guards).patterns[0].bp_expr)
                  .let_info_ptr.sameCell(std::get<Let>(*let1).let_info_ptr));
}

TEST(PushIntoGuards, ACaseIntoTwoAlternativesAndADefault) {
  Merging m;
  FreeVar n = m.var("n"), k = m.var("k");
  const Expression* found_case =
      m.int_case(m.use(n), {m.alt(BVInt{1}, m.call("a")), m.alt(BVInt{2}, m.call("b"))}, m.call("d"));
  const Expression* outer = m.int_case(m.use(k), {m.alt(BVInt{5}, found_case)});
  const ExprInfoPtr outer_info = (*std::get<CaseExpr>(*outer)).case_info_ptr;
  // Stores a recognisable attribute in the outer case's cell before the push, so that the test can
  // tell a copied cell from an empty new one.
  m.exprs.writePtr(outer_info, ExprInfo(EI_Attribute{9}));
  Optional<Case> found = find_case_on_variable(n.fv_info_ptr, outer, m.ms);
  ASSERT_TRUE(found.has_value());
  m.printer.var(n);
  EXPECT_EQ(m.text(m.expr(*found)),
            "case n#1 of {1 -> case k#2 of {5 -> a}; 2 -> case k#2 of {5 -> b}; _ -> case k#2 of {5 -> d}}");
  const auto& alts = std::get<BasicPatterns>(found->case_guards).patterns;
  // Here the original cell stays with the first alternative, whereas a let that is pushed down
  // keeps it in the last.
  EXPECT_TRUE((*std::get<CaseExpr>(*alts[0].bp_expr)).case_info_ptr.sameCell(outer_info));
  // The second alternative and the default hold copies. Each must have a cell of its own that
  // starts with the contents of the original, here the attribute 9; std::get throws if the new
  // cell holds some other kind of info.
  for (const Expression* copy : {alts[1].bp_expr, *found->case_default}) {
    const ExprInfoPtr info = (*std::get<CaseExpr>(*copy)).case_info_ptr;
    EXPECT_FALSE(info.sameCell(outer_info));
    EXPECT_EQ(std::get<EI_Attribute>(m.exprs.readPtr(info)).number, 9);
  }
}

TEST(PushIntoGuards, RenamingMakesTheLaterVariablesTheEarlierOnes) {
  Merging m;
  FreeVar x = m.var("x"), xs = m.var("xs"), y = m.var("y"), ys = m.var("ys"), z = m.var("z");
  // Gives the numbers 1 to 5 in advance, so a y or ys left unrenamed would show as #3 or #4.
  m.printer.vars({x, xs, y, ys, z});
  const Expression* later = m.let({}, {m.bind(z, m.call("f", {m.use(y)}))}, m.call("g", {m.use(z), m.use(ys)}));
  // The lists are paired by position: y becomes x and ys becomes xs. The variable bound by the let
  // is replaced by a new one as well, hence z#6 and not z#5, and its use in the body follows.
  EXPECT_EQ(m.text(rename_pattern_variables(std::vector<FreeVar>{y, ys}, later, std::vector<FreeVar>{x, xs}, m.ms)), "let z#6 = f x#1 in g z#6 xs#2");
}

}  // namespace
}  // namespace ovc
