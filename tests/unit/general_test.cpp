/*
 * Checks the small building blocks the rest of the program leans on: text writers, optional and
 * boxed values, the collection tree, list helpers and character tests. Many tests are tables of an
 * input's result and the expected value, compared in one loop. Text is gathered in a memory file
 * and compared whole, so every blank counts. Calls that end the process run through
 * test::runInChild, and the test reads the child's output, error text and exit status, since the
 * exit would otherwise take the test program with it. The boxes are checked by address and by a
 * count of live values, because equal contents cannot tell sharing from copying.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "child_process.h"
#include "core/StdListExtensions.h"
#include "core/StdMaybe.h"
#include "core/general.h"
#include "core/utilities.h"

namespace ovc {
namespace {

using Ints = std::vector<int>;

// Goes through the same operator<< as any other output, but into memory, so a test can compare the
// exact characters. A fresh file per call keeps one value's text out of the next.
template <class T>
std::string written(const T& v) {
  File f = File::memory();
  f << v;
  return f.contents();
}

// ---------------------------------------------------------------------------
// Writers

TEST(Writers, ListsPairsTriplesAndBooleans) {
  // A non-empty list, a pair and a triple end in a blank; the empty list and a boolean do not.
  // Nesting keeps the inner blank: for {{1}, {}} the element [1] brings its own blank, then comes
  // the separator, then [] without one, which gives "[[1] , []] ".
  const std::pair<std::string, std::string> cases[] = {
      {written(Ints{}), "[]"},
      {written(Ints{7}), "[7] "},
      {written(Ints{1, 2, 3}), "[1, 2, 3] "},
      {written(std::vector<std::string>{"a", "b"}), "[a, b] "},
      {written(std::make_pair(1, 2)), "(1, 2) "},
      {written(std::make_tuple(1, 2, 3)), "(1, 2, 3) "},
      {written(true), "True"},
      {written(false), "False"},
      // Every element with its own writer, trailing blanks included.
      {written(std::vector<std::pair<int, bool>>{{1, true}, {2, false}}), "[(1, True) , (2, False) ] "},
      {written(std::vector<Ints>{{1}, {}}), "[[1] , []] "},
      {written(std::make_pair(Ints{}, std::string("x"))), "([], x) "},
      {written(std::make_tuple(std::string("s"), Ints{4, 5}, 'c')), "(s, [4, 5] , c) "},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(Writers, WritersChainOnTheFile) {
  File f = File::memory();
  // Chaining puts nothing between the values: the blank after [1] comes from the list's own
  // writer, so True is followed directly by the pair.
  f << Ints{1} << true << std::make_pair(3, 4);
  EXPECT_EQ(f.contents(), "[1] True(3, 4) ");
}

TEST(TraceStderr, DataToStandardErrorResultUnchanged) {
  // The child's standard error and standard output are captured apart, which lets the test tell
  // the traced data from the value handed back.
  test::ChildResult r = test::runInChild([] {
    int got = trace_stderr(5, std::make_tuple(1, std::string("a"), Ints{2}));
    std::printf("%d", got);
  });
  // The triple ends in its own blank and the trace adds the newline. The blank before the closing
  // parenthesis belongs to the list [2].
  EXPECT_EQ(r.err, "(1, a, [2] ) \n");
  EXPECT_EQ(r.out, "5");
  EXPECT_EQ(r.status, 0);
}

TEST(TraceStderr, AsTheFirstHalfOfAnInternalError) {
  test::ChildResult r = test::runInChild([] {
    // The trace runs while the argument is evaluated, so its data is written before internal_error
    // ends the process with the message that trace_stderr passed through.
    internal_error(trace_stderr(std::string("check, lookup: no entry"), std::make_pair(3, 4)));
  });
  EXPECT_EQ(r.err, "(3, 4) \n");
  EXPECT_EQ(r.out, "check, lookup: no entry");
  // internal_error writes its message to standard output without a newline and ends with status
  // 255, which the other stopping calls in these tests share.
  EXPECT_EQ(r.status, 255);
}

// ---------------------------------------------------------------------------
// Optional, Maybe, Bind, Collection, strings

TEST(Optional, YesAndNo) {
  // No carries no element type and takes that of the Optional it initialises, while Yes takes it
  // from its value.
  Optional<int> y = Yes(3), n = No;
  EXPECT_EQ(y, Optional<int>(3));
  EXPECT_FALSE(n.has_value());
  EXPECT_NE(y, n);
  // A present value becomes the new head, 3 before [1, 2] giving [3, 1, 2]; an absent one leaves
  // the list as it is.
  EXPECT_EQ(prepend_optional(y, Ints{1, 2}), (Ints{3, 1, 2}));
  EXPECT_EQ(prepend_optional(n, Ints{1, 2}), (Ints{1, 2}));
  EXPECT_EQ(prepend_optional(y, Ints{}), (Ints{3}));
}

// A function's type is held through one pointer; copies must not share it,
// and a move hands it over and leaves No behind.
TEST(OptionalBox, CopiesOwnTheirValueAndMovesHandItOver) {
  OptionalBox<std::vector<int>> none = No;
  EXPECT_FALSE(none.has_value());
  // The conversion has to keep absence: an empty box becomes an empty Optional, not one that holds
  // an empty vector.
  EXPECT_FALSE(static_cast<Optional<std::vector<int>>>(none).has_value());

  OptionalBox<std::vector<int>> a = Yes(Ints{1, 2});
  OptionalBox<std::vector<int>> copy = a;
  // If the two boxes held the same pointer, this 3 would show up in a as well.
  copy->push_back(3);
  EXPECT_EQ(*a, (Ints{1, 2}));
  EXPECT_EQ(*copy, (Ints{1, 2, 3}));
  // Assigning to a box that already holds a value replaces it, here [1, 2, 3] by [1, 2].
  copy = a;
  EXPECT_EQ(*copy, (Ints{1, 2}));
  // The address is taken before the move. Finding it again in the new box shows that the vector
  // itself changed hands and was not copied.
  const std::vector<int>* held = &*a;
  OptionalBox<std::vector<int>> moved = std::move(a);
  EXPECT_EQ(&*moved, held);
  EXPECT_FALSE(a.has_value());  // NOLINT(bugprone-use-after-move): a moved-from box is No

  // To and from an Optional, as code written for one uses it.
  const Optional<std::vector<int>> back = moved;
  EXPECT_EQ(back, Optional<std::vector<int>>(Ints{1, 2}));
  // An emptied box stays usable: after No it takes a value by assignment, and after reset by
  // emplace, which returns the value it has made.
  moved = No;
  EXPECT_FALSE(moved);
  moved = Ints{4};
  EXPECT_EQ(moved.value(), (Ints{4}));
  moved.reset();
  EXPECT_EQ(moved.emplace(Ints{5, 6}), (Ints{5, 6}));
}


// Counts its live copies, so a test sees when a box copies or frees one.
struct Counted {
  // The counter belongs to the test and must outlive the values that point at it. Null marks a
  // default-made value, which is not counted.
  int* live = nullptr;
  std::vector<int> items;
  Counted() = default;
  // The counter given must not be null, as it is raised without a check.
  Counted(int* l, Ints i) : live(l), items(std::move(i)) { ++*live; }
  // Declaring this constructor leaves the type without a move constructor, so moving a Counted
  // copies it and is counted too. A box made from a temporary may therefore see 2 for a moment;
  // the count is back at 1 once the temporary dies.
  Counted(const Counted& o) : live(o.live), items(o.items) {
    if (live != nullptr) ++*live;
  }
  // With no assignment, a value's counter pointer never changes under it, so each counted
  // construction is matched by one destruction.
  Counted& operator=(const Counted&) = delete;
  ~Counted() {
    if (live != nullptr) --*live;
  }
};

// Copies share one value until one of them is changed; the change is the
// changer's alone, and the value goes with the last box that holds it.
// The copy assignment is not inlined into the test: GCC 12 then follows the
// node it lets go of into the box's own destructor and warns of a use after
// free that the counts rule out (the live count below shows each value freed
// once, when its last box goes).
[[gnu::noinline]] void assign(SharedBox<Counted>& to, const SharedBox<Counted>& from) { to = from; }

TEST(SharedBox, CopiesShareUntilOneIsChanged) {
  // Declared outside the inner block so that it is still there when the last box frees its value,
  // and can be checked for 0 afterwards.
  int live = 0;
  {
    SharedBox<Counted> a = Counted(&live, Ints{1, 2});
    EXPECT_EQ(live, 1);
    SharedBox<Counted> b = a;
    // The same address, with the count still at 1, shows that copying the box made no second
    // value.
    EXPECT_EQ(&*a, &*b);
    EXPECT_TRUE(a.shared());
    EXPECT_EQ(live, 1);

    // The value is held by a as well, so edit first gives b a copy, which raises the count to 2,
    // and the push reaches only that copy.
    b.edit().items.push_back(3);
    EXPECT_EQ(live, 2);
    EXPECT_EQ(a->items, (Ints{1, 2}));
    EXPECT_EQ(b->items, (Ints{1, 2, 3}));
    EXPECT_FALSE(a.shared());
    // A box that holds its value alone changes it in place.
    const Counted* own = &*b;
    b.edit().items.push_back(4);
    EXPECT_EQ(&*b, own);
    EXPECT_EQ(live, 2);

    // No other box holds [1, 2, 3, 4], so b's letting go frees it and the count falls from 2 to 1,
    // while b joins the value of a.
    assign(b, a);
    EXPECT_EQ(live, 1);
    EXPECT_EQ(b->items, (Ints{1, 2}));
    // The move hands over a's share: no value is made or freed, and moved and b now hold the same
    // one.
    SharedBox<Counted> moved = std::move(a);
    EXPECT_EQ(&*moved, &*b);
    EXPECT_EQ(live, 1);
  }
  // A value still held would leave the count above 0, and one freed twice would take it below.
  EXPECT_EQ(live, 0);
}

// A default-made or moved-from box reads as a default-made value and holds
// nothing; its first change makes a value of its own.
TEST(SharedBox, EmptyBoxReadsAsTheDefault) {
  SharedBox<Ints> none;
  // Reading through a box that holds nothing is allowed and reaches a default-made value instead
  // of failing.
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(none.shared());
  SharedBox<Ints> other;
  // Both empty boxes read one and the same default. A change must therefore never land in it: edit
  // gives none a vector of its own, and other still reads as empty below.
  EXPECT_EQ(&*none, &*other);
  none.edit().push_back(7);
  EXPECT_EQ(*none, (Ints{7}));
  EXPECT_TRUE(other->empty());

  SharedBox<Ints> moved = std::move(none);
  EXPECT_TRUE(none->empty());  // NOLINT(bugprone-use-after-move): a moved-from box is empty
  EXPECT_EQ(*moved, (Ints{7}));
}
TEST(Maybe, JustAndNothing) {
  Maybe<std::string> j = Just(std::string("x"));
  Maybe<std::string> n = Nothing;
  EXPECT_TRUE(is_just(j));
  EXPECT_FALSE(is_nothing(j));
  EXPECT_TRUE(is_nothing(n));
  EXPECT_FALSE(is_just(n));
  EXPECT_EQ(j.fromJust(), "x");
  EXPECT_EQ(j, Just(std::string("x")));
  EXPECT_FALSE(j == n);
  // A default-made Maybe is Nothing, and fromJust has no value to return for it, so it stops the
  // process.
  test::ChildResult r = test::runInChild([] { (void)Maybe<int>().fromJust(); });
  EXPECT_EQ(r.out, "StdMaybe, fromJust: Nothing");
  EXPECT_EQ(r.status, 255);
}

TEST(Bind, SourceThenDestination) {
  // The two halves differ in type and value, so a mix-up of source and destination would show.
  Bind<std::string, int> b{"src", 2};
  EXPECT_EQ(b.bind_src, "src");
  EXPECT_EQ(b.bind_dst, 2);
  EXPECT_EQ(b, (Bind<std::string, int>{"src", 2}));
}

using C = Collection<int>;

TEST(Collection, ReadLeftToRight) {
  // Emptiness is decided by the outermost node alone: a Pair of two Empties lists as [] and yet is
  // not an empty collection.
  const std::tuple<const char*, C, Ints, bool> cases[] = {
      {"empty", C::Empty(), {}, true},
      {"single", C::Single(1), {1}, false},
      {"pair of empties", C::Pair(C::Empty(), C::Empty()), {}, false},
      {"nested", C::Pair(C::Pair(C::Single(1), C::Empty()), C::Single(2)), {1, 2}, false},
      {"right heavy", C::Pair(C::Single(1), C::Pair(C::Single(2), C::Pair(C::Single(3), C::Single(4)))),
       {1, 2, 3, 4}, false},
  };
  for (const auto& [name, c, list, empty] : cases) {
    EXPECT_EQ(collection_to_list(c), list) << name;
    EXPECT_EQ(is_empty_collection(c), empty) << name;
  }
}

TEST(Collection, DeepTreesAndSharedParts) {
  C shared = C::Pair(C::Single(1), C::Single(2));
  C both = C::Pair(shared, shared);
  // The same part hangs in both places and is read once for each, so 1 and 2 appear twice.
  EXPECT_EQ(collection_to_list(both), (Ints{1, 2, 1, 2}));
  // Deep on either side: reading and dropping must not recurse per level.
  for (bool left_deep : {true, false}) {
    C deep = C::Empty();
    // The tree so far is moved into a new pair, one level deeper each turn. Left deep, i goes to
    // the right and the list runs from 0 to 199999; right deep, -i goes in front and it runs from
    // -199999 to 0.
    for (int i = 0; i < 200000; ++i)
      deep = left_deep ? C::Pair(std::move(deep), C::Single(i)) : C::Pair(C::Single(-i), std::move(deep));
    Ints all = collection_to_list(deep);
    // The Empty at the bottom adds no element, so the size is the number of leaves. The check has
    // to stop the test on failure, since front and back need a list that is not empty.
    ASSERT_EQ(all.size(), 200000u);
    EXPECT_EQ(all.front(), left_deep ? 0 : -199999);
    EXPECT_EQ(all.back(), left_deep ? 199999 : 0);
  }
}

TEST(Strings, PlusLeavesItsArguments) {
  // The explicit length 3 keeps the zero byte and the d after it; made from the bare literal, the
  // string would end at the c.
  const std::string a = "ab", b = std::string("c\0d", 3);
  std::string s = a + b;
  EXPECT_EQ(s, std::string("abc\0d", 5));
  EXPECT_EQ(s.size(), a.size() + b.size());
  EXPECT_EQ(a, "ab");
}

// ---------------------------------------------------------------------------
// List extensions

TEST(ListExtensions, GroupBy) {
  auto eq = [](int x, int y) { return x == y; };
  auto le = [](int x, int y) { return x <= y; };
  auto succ = [](int x, int y) { return y == x + 1; };
  // Each candidate is compared with the first element of the current group. With le, 4 stays with
  // 3 although 5 <= 4 fails, and 1 opens a new group as 3 <= 1 fails. With succ, 3 follows 2 but
  // not 1, so [1, 2] ends there.
  const std::tuple<const char*, std::vector<Ints>, std::vector<Ints>> cases[] = {
      {"empty", groupBy(eq, Ints{}), {}},
      {"neighbours only", groupBy(eq, Ints{1, 1, 2, 1}), {{1, 1}, {2}, {1}}},
      {"first element decides", groupBy(le, Ints{3, 5, 4, 1, 2}), {{3, 5, 4}, {1, 2}}},
      {"never the previous element", groupBy(succ, Ints{1, 2, 3}), {{1, 2}, {3}}},
      {"one", groupBy(eq, Ints{9}), {{9}}},
  };
  for (const auto& [name, got, want] : cases) EXPECT_EQ(got, want) << name;
}

TEST(ListExtensions, PartitionKeepsOrder) {
  // Comparing with 0 rather than 1 keeps the test right for negative odd numbers, whose remainder
  // is -1.
  auto odd = [](int x) { return x % 2 != 0; };
  const std::tuple<Ints, Ints, Ints> cases[] = {
      {{}, {}, {}},
      {{1, 2, 3, 4, 5}, {1, 3, 5}, {2, 4}},
      {{2, 4}, {}, {2, 4}},
  };
  for (const auto& [xs, yes, no] : cases) {
    auto [a, b] = partition(odd, xs);
    EXPECT_EQ(a, yes);
    EXPECT_EQ(b, no);
  }
}

TEST(ListExtensions, Intersperse) {
  // The separator goes between elements only: three elements take two zeros, one or none takes no
  // zero.
  const std::pair<Ints, Ints> cases[] = {
      {intersperse(0, Ints{}), {}},
      {intersperse(0, Ints{1}), {1}},
      {intersperse(0, Ints{1, 2, 3}), {1, 0, 2, 0, 3}},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// ---------------------------------------------------------------------------
// Utilities on lists and arrays

TEST(Utilities, MapAppendAndMapWithState) {
  auto twice = [](int x) { return 2 * x; };
  // The function is applied to the first list only; the second is a ready tail, so 7 stays 7 and
  // does not become 14.
  EXPECT_EQ(mapAppend(twice, Ints{}, Ints{7, 8}), (Ints{7, 8}));
  EXPECT_EQ(mapAppend(twice, Ints{1, 2}, Ints{7}), (Ints{2, 4, 7}));

  // The state numbers the elements from left to right.
  auto number = [](int x, int& s) { return std::to_string(x) + "#" + std::to_string(s++); };
  int s = 10;
  EXPECT_EQ(map_with_state(number, Ints{}, std::vector<std::string>{"t"}, s),
            (std::vector<std::string>{"t"}));
  EXPECT_EQ(s, 10);
  // The state is passed by reference and lives on between the calls. The empty list left it at 10,
  // and two elements take it to 12; the tail "t" uses up no number.
  EXPECT_EQ(map_with_state(number, Ints{5, 6}, std::vector<std::string>{"t"}, s),
            (std::vector<std::string>{"5#10", "6#11", "t"}));
  EXPECT_EQ(s, 12);
}

// The even elements are negated; odd ones are reported unchanged.
TEST(Utilities, MapChangedOnlyAndMapCopiedOnChange) {
  struct Case {
    Ints in;
    bool changed;
    Ints image;
  };
  // The first change falls at the front, in the middle or at the end, because the elements ahead
  // of it must be in the new list as well: {1, 3, 4} has to keep 1 and 3 before -4.
  const std::vector<Case> cases = {
      {{}, false, {}},
      {{1, 3}, false, {1, 3}},
      {{2}, true, {-2}},
      {{1, 2, 3}, true, {1, -2, 3}},
      {{1, 3, 4}, true, {1, 3, -4}},
      {{2, 5, 6}, true, {-2, 5, -6}},
  };
  for (const Case& c : cases) {
    size_t calls = 0;
    auto negate_even = [&](int x) {
      ++calls;
      return x % 2 == 0 ? std::pair<bool, int>{true, -x} : std::pair<bool, int>{false, x};
    };
    auto [only_changed, only] = map_changed_only(c.in, negate_even);
    EXPECT_EQ(only_changed, c.changed);
    // Nothing changed: the caller keeps its own list and is handed none.
    EXPECT_EQ(only, c.changed ? c.image : Ints{});
    // This variant hands back the full list either way, so its caller can use the list without
    // looking at the flag.
    auto [copied_changed, copied] = map_copied_on_change(c.in, negate_even);
    EXPECT_EQ(copied_changed, c.changed);
    EXPECT_EQ(copied, c.image);
    // Each of the two functions asks about each element exactly once, without stopping at the
    // first change: {1, 2, 3} gives 6 calls.
    EXPECT_EQ(calls, 2 * c.in.size());
  }
}

TEST(Utilities, MapPairWithStateThreadsFirstThenSecond) {
  std::string trail;
  auto f = [](int a, std::string& t) { t += "f"; return a + 1; };
  auto g = [](const std::string& b, std::string& t) { t += "g"; return b + t; };
  // The trail shows the order. f runs first and leaves "f"; g then makes it "fg" and returns its
  // argument with that text behind it, "b:fg".
  auto [a, b] = map_pair_with_state(f, g, 1, std::string("b:"), trail);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, "b:fg");
  EXPECT_EQ(trail, "fg");
}

TEST(Utilities, UpdateArrayOfArrays) {
  std::vector<Ints> a{{1, 2}, {3, 4, 5}};
  // The result is the value that was there before, 5, while 9 is written in place at row 1, column
  // 2.
  EXPECT_EQ(update_array_of_arrays(a, 1, 2, 9), 5);
  EXPECT_EQ(a, (std::vector<Ints>{{1, 2}, {3, 4, 9}}));
  EXPECT_EQ(update_array_of_arrays(a, 0, 0, 0), 1);
  EXPECT_EQ(a, (std::vector<Ints>{{0, 2}, {3, 4, 9}}));
  // Row 0 has one element, so column 1 lies outside it and the call stops instead of writing past
  // the row.
  test::ChildResult r = test::runInChild([] {
    std::vector<Ints> b{{1}};
    (void)update_array_of_arrays(b, 0, 1, 2);
  });
  EXPECT_EQ(r.out, "utilities, update_array_of_arrays: index out of range");
  EXPECT_EQ(r.status, 255);
}

TEST(Utilities, SmallPredicates) {
  EXPECT_FALSE(bool_not(true));
  EXPECT_TRUE(bool_not(false));
  EXPECT_TRUE(is_non_empty_list(Ints{0}));
  EXPECT_FALSE(is_non_empty_list(Ints{}));
}

// ---------------------------------------------------------------------------
// Characters and token texts

TEST(Characters, SpecialCharactersAreExactlyTheTwenty) {
  const std::string special = "~@#$%^?!+-*<>\\/|&=:.";
  ASSERT_EQ(special.size(), 20u);
  // The counter is an int because a signed char cannot reach 128 and the loop would not end. The
  // range covers all 256 bytes, whether char is signed or not.
  for (int c = -128; c < 128; ++c) {
    char ch = static_cast<char>(c);
    EXPECT_EQ(is_special_char(ch), special.find(ch) != std::string::npos) << c;
  }
  // The zero byte is named apart because a search through zero-terminated text would find it at
  // the end.
  EXPECT_FALSE(is_special_char('\0'));
}

TEST(Characters, StartsWithSpecialChar) {
  EXPECT_TRUE(starts_with_special_char("+a"));
  EXPECT_FALSE(starts_with_special_char("a+"));
  EXPECT_TRUE(starts_with_special_char("."));
  test::ChildResult r = test::runInChild([] { (void)starts_with_special_char(""); });
  EXPECT_EQ(r.out, "utilities, starts_with_special_char: empty string");
  EXPECT_EQ(r.status, 255);
}

TEST(Characters, CaseOfNames) {
  // Leading underscores are skipped and the next character decides, so underscores alone are
  // neither case. The characters right beside the letter ranges, @ [ ` and {, would expose a bound
  // that is off by one, and \xe4 is a byte outside ASCII.
  const std::tuple<std::string, bool, bool> cases[] = {
      {"", false, false},     {"_", false, false},     {"___", false, false}, {"__a", true, false},
      {"_A", false, true},    {"abc", true, false},    {"Abc", false, true},  {"1a", false, false},
      {"`a", false, false},   {"z", true, false},      {"Z", false, true},    {"\xe4", false, false},
      {"{", false, false},    {"@", false, false},     {"[", false, false},   {"__{", false, false},
  };
  for (const auto& [name, lower, upper] : cases) {
    EXPECT_EQ(is_lower_case_name(name), lower) << name;
    EXPECT_EQ(is_upper_case_name(name), upper) << name;
  }
}

TEST(Characters, FillStringReverses) {
  // The number is the last index, not the length: 2 goes with three characters, which come last
  // one first.
  EXPECT_EQ(fill_string(2, std::vector<char>{'c', 'b', 'a'}), "abc");
  EXPECT_EQ(fill_string(0, std::vector<char>{'x'}), "x");
  EXPECT_EQ(fill_string(3, std::string_view("dcba")), "abcd");
  // n calls for n + 1 characters: 2 with "ab" is one short and 1 with "abc" is one over. -1 is
  // refused too, although no characters would fit the sum.
  const std::pair<int32_t, std::string> wrong[] = {{2, "ab"}, {0, ""}, {-1, ""}, {1, "abc"}};
  for (const auto& [n, cs] : wrong) {
    // The captures make copies under the same names, because structured bindings cannot be
    // captured directly before C++20.
    test::ChildResult r = test::runInChild([n = n, cs = cs] { (void)fill_string(n, cs); });
    EXPECT_EQ(r.out, "utilities, fill_string: wrong number of characters") << n << " " << cs;
    EXPECT_EQ(r.status, 255);
  }
}

}  // namespace
}  // namespace ovc
