// The reference evaluator: its laziness, sharing and bounds, and a table of
// small programs whose Start is known by hand, reduced at every stop of the
// front end.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "evaluator_fixture.h"

namespace ovc::test {
namespace {

// Both functions recurse on their first argument, and that fixes the call counts expected below:
// mul k m is entered k + 1 times, the last time on Z. The fields of S carry no strictness mark, so
// add gives its outer S before the rest of the sum is reduced.
const char* const kPeano = R"(
:: N = Z | S N

add Z m = m
add (S n) m = S (add n m)

mul Z _ = Z
mul (S n) m = add m (mul n m)
)";

// The text lands after the Peano definitions, so a test's import line follows them, and the text
// must not define N, Z, S, add or mul again. A test that needs no Peano numbers passes a whole
// module with its own header instead.
std::string module_with(const std::string& text) { return "module M\n" + std::string(kPeano) + text; }

// --- Laziness, sharing and the bounds --------------------------------------

class Evaluator : public EvaluatorTest {};

TEST_F(Evaluator, AnArgumentThatIsNotUsedIsNeverReduced) {
  const EvalResult r = after_typing(module_with(R"(
import StdMisc
first x y = x
Start = first (S Z) (abort "the second argument was reduced")
)"));
  EXPECT_EQ(describe(r), "value: S Z");
}

// Matching P in left needs the constructor only; its fields stay unreduced until something asks
// for them.
TEST_F(Evaluator, AFieldThatIsNotSelectedIsNeverReduced) {
  const EvalResult r = after_typing(module_with(R"(
import StdMisc
:: P = P N N
left (P a _) = a
Start = left (P Z (abort "the field was reduced"))
)"));
  EXPECT_EQ(describe(r), "value: Z");
}

// The body of first is the same as in the lazy case above; the ! in its type alone changes the
// outcome from a value to an abort.
TEST_F(Evaluator, AStrictArgumentIsReducedEvenWhenItIsNotUsed) {
  const EvalResult r = after_typing(module_with(R"(
import StdMisc
first :: N !N -> N
first x y = x
Start = first (S Z) (abort "the strict argument was reduced")
)"));
  EXPECT_EQ(describe(r), "aborted: \"the strict argument was reduced\"");
}

// Since first still ignores x, nothing but the #! binding can cause this abort.
TEST_F(Evaluator, AStrictLetIsReducedBeforeItsBody) {
  const EvalResult r = after_typing(module_with(R"(
import StdMisc
first x y = x
Start
    #! x = abort "the strict binding was reduced"
    = first Z x
)"));
  EXPECT_EQ(describe(r), "aborted: \"the strict binding was reduced\"");
}

// Start has its outer S at once, and the abort is met only when the field is reduced for the
// normal form. The whole result is then the abort, without a partly printed S.
TEST_F(Evaluator, AnAbortThatIsReducedStopsTheReduction) {
  const EvalResult r = after_typing(module_with(R"(
import StdMisc
Start = S (abort "reached")
)"));
  EXPECT_EQ(describe(r), "aborted: \"reached\"");
}

TEST_F(Evaluator, ASharedArgumentIsReducedOnce) {
  const EvalResult r = after_typing(module_with(R"(
:: P = P N N
expensive n = mul n n
both x = P x x
Start = both (expensive (S (S Z)))
)"));
  EXPECT_EQ(describe(r), "value: P (S (S (S (S Z)))) (S (S (S (S Z))))");
  // Calls are counted under the function's name. Both fields of P refer to one argument, so a
  // reduction for each field would show here as 2.
  EXPECT_EQ(r.calls.at("expensive"), 1);
  // mul 2 2 is mul twice more and add four times: once, not twice.
  EXPECT_EQ(r.calls.at("mul"), 3);
}

TEST_F(Evaluator, ALetBindingUsedTwiceIsReducedOnce) {
  const EvalResult r = after_typing(module_with(R"(
:: P = P N N
Start = let x = mul (S (S Z)) (S Z) in P x x
)"));
  EXPECT_EQ(describe(r), "value: P (S (S Z)) (S (S Z))");
  // mul 2 1 calls mul on 2, on 1 and on 0, which makes 3; reducing x once for each field would
  // make 6.
  EXPECT_EQ(r.calls.at("mul"), 3);
}

// Here the sharing is between two mentions of a function, not between uses of a bound variable:
// the second four finds the result of the first.
TEST_F(Evaluator, AFunctionWithoutArgumentsIsReducedOnce) {
  const EvalResult r = after_typing(module_with(R"(
:: P = P N N
four = mul (S (S Z)) (S (S Z))
Start = P four four
)"));
  EXPECT_EQ(describe(r), "value: P (S (S (S (S Z)))) (S (S (S (S Z))))");
  EXPECT_EQ(r.calls.at("four"), 1);
}

TEST_F(Evaluator, AnEndlessReductionStopsAtTheStepLimit) {
  EvalLimits limits;
  limits.steps = 10'000;
  const EvalResult r = after_typing(module_with(R"(
loop n = loop (S n)
Start = loop Z
)"),
                                    limits);
  EXPECT_EQ(describe(r), "step limit: more than 10000 steps");
  // The step that goes over the limit is itself counted, hence the limit plus one.
  EXPECT_EQ(r.steps, 10'001);
}

TEST_F(Evaluator, AnEndlessNormalFormStopsAtALimit) {
  EvalLimits limits;
  limits.steps = 100'000;
  // The print limit is set high so that the steps run out first, though the printed numbers grow
  // with every element.
  limits.printed = 10'000'000;
  const EvalResult r = after_typing(module_with(R"(
upward n = [n : upward (S n)]
Start = upward Z
)"),
                                    limits);
  EXPECT_EQ(r.status, EvalStatus::StepLimit) << describe(r);
}

// The tail of ones is ones itself, which is reduced once, so the endless text comes from a list
// that soon needs no further reduction. The bound on printing is what ends it.
TEST_F(Evaluator, ALongNormalFormStopsAtThePrintLimit) {
  EvalLimits limits;
  limits.printed = 50;
  const EvalResult r = after_typing(module_with(R"(
ones = [S Z : ones]
Start = ones
)"),
                                    limits);
  EXPECT_EQ(describe(r), "print limit: a normal form of more than 50 characters");
}

TEST_F(Evaluator, ATailRecursionRunsInBoundedRoom) {
  // A hundred thousand calls, each in the tail of the one before, over a
  // number as deep: the stack of the machine stays a few frames deep.
  EvalLimits limits;
  limits.steps = 50'000'000;
  const EvalResult r = after_typing(module_with(R"(
count Z a = a
count (S n) a = count n a
build Z a = a
build (S n) a = build n (S (S (S (S (S (S (S (S (S (S a))))))))))
ten = S (S (S (S (S (S (S (S (S (S Z)))))))))
Start = count (build (mul ten (mul ten (mul ten ten))) Z) True
)"),
                                    limits);
  EXPECT_EQ(describe(r), "value: True");
  // The product is 10 * 10 * 10 * 10 = 10,000, and build puts ten S on its accumulator for each of
  // these, giving 100,000. count is called once for each S and once more for the final Z.
  EXPECT_EQ(r.calls.at("count"), 100'001);
  EXPECT_LT(r.deepest, 20);
}

// The product is 1000, so its normal form alone has 1000 applications of S, and the calls that
// lead to it need nodes as well.
TEST_F(Evaluator, AReductionThatMakesTooManyNodesStopsAtTheNodeLimit) {
  EvalLimits limits;
  limits.nodes = 1'000;
  const EvalResult r = after_typing(module_with(R"(
ten = S (S (S (S (S (S (S (S (S (S Z)))))))))
Start = mul ten (mul ten ten)
)"),
                                    limits);
  EXPECT_EQ(describe(r), "node limit: more than 1000 nodes");
}

// add matches on its first argument, which is x itself, so x is asked for while its own reduction
// is still under way.
TEST_F(Evaluator, AValueNeededWhileItIsReducedIsALoop) {
  const EvalResult r = after_typing(module_with(R"(
Start = let x = add x Z in x
)"));
  EXPECT_EQ(r.status, EvalStatus::Loop) << describe(r);
}

TEST_F(Evaluator, AFunctionWhoseAlternativesMatchNothingIsNoMatch) {
  const EvalResult r = after_typing(module_with(R"(
pred (S n) = n
Start = pred Z
)"));
  EXPECT_EQ(describe(r), "no match: no alternative of pred matches");
}

// Unsupported is a status apart from aborts and failed matches: the comparison over the program
// cases passes over a stop that gives it while no earlier stop has given a value.
TEST_F(Evaluator, ACodeBlockIsUnsupported) {
  const EvalResult r = after_typing(R"(module M
inc :: !Int -> Int
inc x = code inline {
    incI
}
Start = inc 1
)");
  EXPECT_EQ(describe(r), "unsupported: a code block");
}

TEST_F(Evaluator, AnArrayIsUnsupported) {
  const EvalResult r = after_typing(R"(module M
import _SystemArray
two :: {Int}
two = {1, 2}
Start = two
)");
  EXPECT_EQ(r.status, EvalStatus::Unsupported) << describe(r);
}

// Integers print in decimal whatever base they were written in: 0x10 gives 16 and the octal 017
// gives 15. Characters and strings keep their quotes.
TEST_F(Evaluator, LiteralsPrintAsWritten) {
  const EvalResult r = after_typing(R"(module M
Start = (1, 0x10, 'c', True, "text", 1.5, [017])
)");
  EXPECT_EQ(describe(r), "value: (1,16,'c',True,\"text\",1.5,[15])");
}

// --- Programs whose Start is known by hand, at every stop ------------------

struct KnownCase {
  // Also becomes the test's name, so it must be unique in the table and hold only letters, digits,
  // underscores and spaces.
  const char* name;
  const char* text;  // after the Peano numbers
  // The complete text that describe gives, with its "value: " prefix.
  const char* value;
};

// No row imports a library, so map, filter and the like are written out in each row that uses
// them. In the guards row, pick [S (S (S (S Z))), Z] reaches the third alternative with n = S (S
// Z); small n is False, so matching goes on to the next alternative, whose guard fails too, and
// the last one gives 4.
const KnownCase kKnown[] = {
    {"peano arithmetic", "Start = mul (S (S Z)) (S (S (S Z)))\n", "value: S (S (S (S (S (S Z)))))"},
    {"list functions written in the program", R"(
map f [] = []
map f [x:xs] = [f x : map f xs]

foldr f e [] = e
foldr f e [x:xs] = f x (foldr f e xs)

filter p [] = []
filter p [x:xs]
  | p x = [x : filter p xs]
filter p [x:xs] = filter p xs

isS Z = False
isS (S _) = True

Start = (map S [Z, S Z], foldr add Z [S Z, S (S Z)], filter isS [Z, S Z, Z, S (S Z)], map S [])
)",
     "value: ([S Z,S (S Z)],S (S (S Z)),[S Z,S (S Z)],[])"},
    {"records", R"(
:: R = { count :: N, flag :: Bool }

inc r = { r & count = S r.count }

Start = let r = inc (inc { count = Z, flag = True }) in (r.count, r.flag, { r & flag = False }, { r & count = Z }.count)
)",
     "value: (S (S Z),True,_R (S (S Z)) False,Z)"},
    {"a class with two instances", R"(
class size a :: a -> N

instance size N where
    size n = n

instance size Bool where
    size True = S Z
    size False = Z

total x y = add (size x) (size y)

Start = (size True, size (S (S Z)), total False (S Z), total True True)
)",
     "value: (S Z,S (S Z),S Z,S (S Z))"},
    {"guards and nested patterns", R"(
small Z = True
small (S Z) = True
small _ = False

pick [] = 0
pick [Z : _] = 1
pick [S (S n) : [_ : _]]
  | small n = 2
pick [x : _]
  | small x = 3
pick _ = 4

Start = [pick [], pick [Z], pick [S (S Z), Z], pick [S (S (S (S Z))), Z], pick [S Z], pick [S (S (S Z))]]
)",
     "value: [0,1,2,4,3,4]"},
    {"local functions capturing variables", R"(
map f [] = []
map f [x:xs] = [f x : map f xs]

scale k xs = map times xs
where
    times x = mul k x

shift k xs = let plus x = add x k in map plus xs

adder k = \x -> add k x

Start = (scale (S (S Z)) [Z, S Z], shift (S Z) [Z, S Z], map (adder (S (S Z))) [Z])
)",
     "value: ([Z,S (S Z)],[S Z,S (S Z)],[S (S Z)])"},
    {"tuples and node patterns", R"(
swap (a, b) = (b, a)

firsts [(x, _) : rest] = [x : firsts rest]
firsts [] = []

:: P = P N N
:: One = One N

Start = let (p, q) = swap (Z, S Z); (P a b) = P p (S q); (One c) = One a in (q, p, firsts [(Z, True), (S Z, False)], b, c)
)",
     "value: (Z,S Z,[Z,S Z],S Z,S Z)"},
    {"a lazy infinite list cut by a consumer", R"(
upward n = [n : upward (S n)]

take Z _ = []
take (S k) [x:xs] = [x : take k xs]
take _ [] = []

Start = (take (S (S (S Z))) (upward Z), take (S (S Z)) zs)
where
    zs = [Z : zs]
)",
     "value: ([Z,S Z,S (S Z)],[Z,Z])"},
    // What the fusion step rewrites without "-fusion": fields selected
    // from constructor applications and from the body of a nullary
    // function, a strict field holding a variable and a constant
    // applicative form kept, extra arguments joined to a constructor and
    // applied to a function that returns one.
    {"selections and extra arguments the fusion step rewrites", R"(
:: R = { a :: N, b :: N }
:: T = { s :: !N, t :: N }
:: P = P N N
:: Q = { q :: R }

r = { a = S Z, b = Z }
c =: { a = Z, b = S (S Z) }

pick x = { a = x, b = Z }.a
strict x = { s = x, t = S Z }.t
partial x = \y -> P x y
chain x = { q = { a = Z, b = x } }.q.b

Start = (pick (S Z), r.a, c.b, strict Z, (P Z) (S Z), (partial Z) (S Z), chain (S Z))
)",
     "value: (S Z,S Z,S (S Z),S Z,P Z (S Z),P Z (S Z),S Z)"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// KnownCase. Without it a failure would show the parameter as raw bytes.
void PrintTo(const KnownCase& c, std::ostream* os) { *os << c.name; }

// EvaluatorTest already brings in the GoogleTest fixture base, so the parameter comes from
// WithParamInterface; TestWithParam would add that base a second time.
class KnownValues : public EvaluatorTest, public ::testing::WithParamInterface<KnownCase> {};

// Every stop is held against the value worked out by hand, not against another stop, so an
// unsupported form at one of them is a failure here and not a skip.
TEST_P(KnownValues, AreTheSameAtEveryStop) {
  const KnownCase& c = GetParam();
  for (const PhaseStop& stop : phase_stops()) {
    const StopOutcome outcome = at(module_with(c.text), stop);
    // A front end that fails leaves no result worth comparing, so the test ends there; a wrong
    // value below lets the loop go on and show each later stop that differs.
    ASSERT_TRUE(outcome.front_end_ok) << stop.name << ":\n" << outcome.messages;
    EXPECT_EQ(describe(outcome.result), c.value) << "at the stop after " << stop.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, KnownValues, ::testing::ValuesIn(kKnown),
                         [](const ::testing::TestParamInfo<KnownCase>& info) {
                           std::string name;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, and only spaces are replaced: "peano arithmetic" becomes
                           // peano_arithmetic, but a comma or hyphen would pass through and be
                           // refused.
                           for (const char* p = info.param.name; *p != '\0'; ++p)
                             name += (*p == ' ') ? '_' : *p;
                           return name;
                         });

}  // namespace
}  // namespace ovc::test
