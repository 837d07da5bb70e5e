// The types file's view of the library's strictness bits, and the class
// contexts given back to dictionary arguments.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/backendinterface.h"
#include "type_builders.h"

namespace ovc {
namespace {

// Character i of the text becomes bit i % 32 of word i / 32, lowest bit first, so "101" gives the
// word 5. The word count is rounded up: 12 characters need one word and 33 need two. An empty text
// gives no words and counts as absent.
StrictnessInfo bits(const std::string& text) {
  StrictnessInfo info;
  info.si_bit_count = static_cast<int32_t>(text.size());
  info.si_bits.assign((text.size() + 31) / 32, 0);
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '1') info.si_bits[i / 32] |= static_cast<int32_t>(1u << (i % 32));
  info.si_present = !text.empty();
  return info;
}

class StrictnessWalkTest : public ::testing::Test {
 protected:
  // (!Int, Int) Int -> Int, the first argument a strict pair.
  SymbolType type() {
    const AType i = test::TypeBuilder::multi(b_.Int());
    const AType pair = test::TypeBuilder::multi(b_.type(TA{b_.symb("_Tuple2", 2, 1, PD_Arity2TupleType - 1), {i, i}}));
    SymbolType st = b_.symbol_type({pair, i}, i);
    st.st_args_strictness = Strict(1);
    return st;
  }
  std::string shown(const SymbolType& st) { return test::printed(st, cAnnotated); }

  test::TypeBuilder b_;
};

TEST_F(StrictnessWalkTest, TheReportedStrictnessIsAddedToTheType) {
  struct Case {
    std::string bits;
    std::string type;
  };
  // The walk reads three bits for each type, in the order pair, first element, second element,
  // last Int, which makes twelve in all. In the second "010" the middle bit belongs to the last
  // Int and turns it into !Int; in the third it belongs to the pair's first element.
  const std::vector<Case> cases{
      // No bits: the type as written.
      {"", "!(Int,Int) Int -> Int"},
      // Per argument: strict as written, made strict, a tuple; the pair's
      // elements follow it.
      {"101" "000" "000" "000", "!(Int,Int) Int -> Int"},
      {"101" "000" "000" "010", "!(Int,Int) !Int -> Int"},
      {"101" "010" "000" "000", "!(!Int,Int) Int -> Int"},
  };
  for (const Case& c : cases) {
    Arena arena;
    EXPECT_EQ(shown(add_library_strictness(type(), bits(c.bits), arena)), c.type) << c.bits;
  }
}

TEST_F(StrictnessWalkTest, BitsThatDisagreeWithTheTypeStop) {
  struct Case {
    std::string bits;
    std::string message;
  };
  // In order: the pair is strict but its first bit is 0; it is strict and also marked as made
  // strict; its tuple bit is 0; eleven bits run out within the last group; a thirteenth bit is
  // left over.
  const std::vector<Case> cases{
      {"001" "000", "backendinterface, checkStrictness: wrong info for strictness annotation"},
      {"111" "000" "000" "000", "backendinterface, addStrictness: already strict"},
      {"100" "000", "backendinterface, checkType: wrong type"},
      {"101" "000" "000" "00", "backendinterface, nextBit: bit vector too small"},
      {"101" "000" "000" "000" "1", "backendinterface, checkFinalOffset: wrong offset"},
  };
  for (const Case& c : cases) {
    Arena arena;
    // The call ends the process with status 255, so it runs in a child process, and the anchors
    // make the pattern cover the whole error output.
    EXPECT_EXIT(add_library_strictness(type(), bits(c.bits), arena), ::testing::ExitedWithCode(255),
                "^" + c.message + "$")
        << c.bits;
  }
}

TEST_F(StrictnessWalkTest, WithoutBitsExtraBitsAreAnErrorToo) {
  StrictnessInfo info = bits("000000");
  // bits() marks a non-empty text as present, so this is undone by hand. The walk then reads none
  // of the six bits, and the check at the end finds them left over.
  info.si_present = false;
  Arena arena;
  EXPECT_EXIT(add_library_strictness(type(), info, arena), ::testing::ExitedWithCode(255),
              "^backendinterface, checkFinalOffset: wrong offset$");
}

TEST_F(StrictnessWalkTest, LeadingDictionariesBecomeTheClassContextAgain) {
  // Class 1 of module 0 (the main module) has type 4 as its dictionary.
  OviModule ovi;
  ovi.ovi_common.com_class_defs.resize(2);
  ovi.ovi_common.com_class_defs[1].class_name = b_.arena.ident("Size");
  ovi.ovi_common.com_class_defs[1].class_arity = 1;
  ovi.ovi_common.com_class_defs[1].class_dictionary = DefinedSymbol{b_.arena.ident("dictSize"), 1, 4};
  // Class 0 has another dictionary type, so the class has to be found by type index 4 and not by
  // taking the first one.
  ovi.ovi_common.com_class_defs[0].class_dictionary = DefinedSymbol{b_.arena.ident("dictOther"), 1, 3};
  const std::vector<OvdModule> modules(2);
  const DictionaryToClassInfo info{0, ovi, modules};
  const TypeVar a = b_.var("a");
  const AType dictionary = test::TypeBuilder::multi(b_.app("dictSize", {b_.tv(a)}, 0, 4));
  const AType arg = test::TypeBuilder::multi(b_.tv(a));
  SymbolType st = b_.symbol_type({dictionary, arg, arg}, test::TypeBuilder::multi(b_.Int()));
  // Bits 0 and 2 make the dictionary and the last argument strict. Once the dictionary is gone the
  // remaining bits move down by one place, so the strict argument is now the second of two,
  // printed as "a !a".
  st.st_args_strictness = Strict(0b101);
  Arena arena;
  const SymbolType listed = dictionariesToClasses(info, st, b_.heaps.th_attrs, arena);
  EXPECT_EQ(listed.st_arity, 2);
  EXPECT_EQ(test::printed(listed, cAnnotated), "a !a -> Int | Size a");

  SymbolType with_context = st;
  // A type that still has a class context must not have dictionary arguments as well; the two
  // together end the run.
  with_context.st_context = std::vector<TypeContext>{b_.context("Size", {b_.tv(a)})};
  EXPECT_EXIT(dictionariesToClasses(info, with_context, b_.heaps.th_attrs, arena), ::testing::ExitedWithCode(255),
              "^Run time error, rule 'dictionariesToClasses' in module 'backendinterface' does not match\n$");
}

}  // namespace
}  // namespace ovc
