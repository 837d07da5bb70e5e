// A type specification without quantifier, context or coercions is kept as
// written in the module's arena; its box reads as the SymbolType it stands
// for, made at the first look, and the other specifications are boxed as
// SymbolTypes from the start.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kept_parse.h"
#include "parse_dump.h"

namespace ovc::test {
namespace {

std::string many_ints(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "Int ";
  return s;
}

struct WrittenCase {
  std::string spec;
  bool written;
  int32_t arity;
  std::vector<std::string> args;  // empty: not looked at
  std::string strict;             // one letter per argument, '!' strict
  std::string result;
};

TEST(SymbolTypeBox, PlainSpecificationsAreKeptAsWrittenAndReadAsParsed) {
  const std::vector<WrittenCase> cases = {
      {"f :: Int a -> Real\n", true, 2, {"Int", "a"}, "..", "Real"},
      {"f :: !Int Int !(T a) -> Int\n", true, 3, {"Int", "Int", "(T a)"}, "!.!", "Int"},
      {"f :: [Int]\n", true, 0, {}, "", "(_List Int)"},
      {"f :: T a b\n", true, 0, {}, "", "(T a b)"},
      {"f :: a -> b | C a\n", false, 1, {"a"}, ".", "b"},
      {"f :: u:a -> v:a, [v <= u]\n", false, 1, {}, ".", ""},
      {"f :: " + many_ints(32) + "-> Int\n", true, 32, {}, "", "Int"},
      {"f :: " + many_ints(33) + "-> Int\n", false, 33, {}, "", "Int"},
      {"f :: !" + many_ints(33) + "-> Int\n", false, 33, {}, "", "Int"},
  };
  for (const WrittenCase& c : cases) {
    SCOPED_TRACE(c.spec);
    KeptParse p(c.spec);
    ASSERT_TRUE(p.result.ok) << p.errors.contents();
    const SymbolTypeBox& box = p.specBox(0);
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box.written() != nullptr, c.written);
    EXPECT_EQ(box.arity(), c.arity);
    const SymbolType& st = *box;
    EXPECT_EQ(box.written(), nullptr);
    EXPECT_EQ(&*box, &st);
    EXPECT_EQ(st.st_arity, c.arity);
    ASSERT_EQ(st.st_args.size(), static_cast<size_t>(c.arity));
    for (size_t i = 0; i < c.args.size(); ++i) EXPECT_EQ(dumpType(st.st_args[i].at_type), c.args[i]) << i;
    for (size_t i = 0; i < c.strict.size(); ++i)
      EXPECT_EQ(arg_is_strict(static_cast<int32_t>(i), st.st_args_strictness), c.strict[i] == '!') << i;
    if (!c.result.empty()) {
      EXPECT_EQ(dumpType(st.st_result.at_type), c.result);
    }
  }
}

TEST(SymbolTypeBox, CopiesShareTheRecordUntilReadAndThenOwnTheirValue) {
  KeptParse p("f :: !Int a -> a\n");
  ASSERT_TRUE(p.result.ok) << p.errors.contents();
  const WrittenSymbolType* record = p.specBox(0).written();
  ASSERT_NE(record, nullptr);

  SymbolTypeBox a(record);
  SymbolTypeBox b = a;
  EXPECT_EQ(b.written(), record);
  SymbolType& read = *b;
  EXPECT_EQ(a.written(), record);  // reading one copy leaves the other as it was
  read.st_arity = 7;               // a value read from a copy is that copy's own
  EXPECT_EQ(a.arity(), 2);
  EXPECT_EQ(b.arity(), 7);

  SymbolTypeBox c = b;  // a copy of a read box copies its value
  EXPECT_EQ(c.written(), nullptr);
  EXPECT_NE(&*c, &*b);
  EXPECT_EQ(c->st_arity, 7);

  SymbolTypeBox moved = std::move(a);
  EXPECT_FALSE(a.has_value());  // NOLINT(bugprone-use-after-move): a moved box is empty
  EXPECT_EQ(moved.written(), record);
  const Optional<SymbolType> optional = moved;
  ASSERT_TRUE(optional.has_value());
  EXPECT_EQ(optional->st_arity, 2);
  moved = No;
  EXPECT_FALSE(moved.has_value());
}

}  // namespace
}  // namespace ovc::test
