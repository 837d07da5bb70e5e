// The texts of derived instances of the alternative syntax, compared
// character for character: the bodies of the seven derivable classes, the
// head and context over the type's parameters, and the fresh names of the
// parameters.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "altsyntax/parse_derive.h"

namespace ovc {
namespace {

// Joins the pieces, so the expectations fix the characters of the text but not where it is split
// into pieces.
std::string text(const TextPieces& pieces) {
  std::string out;
  for (const std::string& p : pieces) out += p;
  return out;
}

// Each entry gives a constructor's name, its number of fields and whether it is written between
// its operands. Leaf_ without fields and Node_ with two cover both shapes of equation.
const std::vector<ConstructorDescription> kTree = {{"Leaf_", 0, false}, {"Node_", 2, false}};

// Each constructor is compared with itself field by field. Mixed pairs such as Leaf_ and Node_
// match neither equation and reach the catch-all, which must therefore come after them.
TEST(DerivedText, TheEqualityBodyOfLeafAndNode) {
  EXPECT_EQ(text(eq_body(kTree)),
            "Leaf_ ==. Leaf_ =True_;Node_ a1 a2 ==. Node_ b1 b2=a1==.b1&&a2==.b2;_==._=False_;x/=.y=not_(x==.y)");
}

// Values of one constructor are ordered by their first differing field. Mixed pairs fall to the
// equation with f, which numbers the constructors in order of declaration: Leaf_ <. Node_ becomes
// 0 <. 1, which holds. The remaining methods are then built on these and on ==. from the equality
// instance.
TEST(DerivedText, TheOrderingBodyOfLeafAndNode) {
  EXPECT_EQ(text(ord_body(kTree)),
            "Leaf_ <. Leaf_=False_;Node_ a1 a2 <. Node_ b1 b2=a1<.b1||a1==.b1&&(a2<.b2||a2==.b2&&(False_));"
            "a<.b=f a<.f b where{f(Leaf_)=0::Int_;f(Node_ _ _)=1::Int_};"
            "compare_ x y|x==.y=EQ_|x<.y=LT_|otherwise_=GT_;x<=.y=compare_ x y/=.GT_;"
            "x>=.y=compare_ x y/=.LT_;x>.y=compare_ x y==.GT_;max_ x y|x<=.y=y|otherwise_=x;"
            "min_ x y|x<=.y=x|otherwise_=y");
}

TEST(DerivedText, TheEquationsOfEachKindOfConstructor) {
  struct Case {
    ConstructorDescription c;
    const char* eq;
    const char* ord;
    const char* number;  // numbered 1
  };
  // The infix form names its operands a, b, c and d and ends the ordering with b<.d. The prefix
  // form numbers its fields and closes the chain with False_, even for a single field.
  const Case cases[] = {
      {{"Nil_", 0, false}, "Nil_ ==. Nil_ =True_;", "Nil_ <. Nil_=False_;", "f(Nil_)=1::Int_"},
      {{"C_", 1, false}, "C_ a1 ==. C_ b1=a1==.b1;", "C_ a1 <. C_ b1=a1<.b1||a1==.b1&&(False_);",
       "f(C_ _)=1::Int_"},
      {{":+.", 2, true}, "a :+. b==.c :+. d=a==.c&&b==.d;", "a :+. b<.c :+. d=a<.c||a==.c&&b<.d;",
       "f(_ :+. _)=1::Int_"},
      // Two fields written prefix take the general forms.
      {{"P_", 2, false}, "P_ a1 a2 ==. P_ b1 b2=a1==.b1&&a2==.b2;",
       "P_ a1 a2 <. P_ b1 b2=a1<.b1||a1==.b1&&(a2<.b2||a2==.b2&&(False_));", "f(P_ _ _)=1::Int_"},
      // A constructor declared between back quotes stands between its
      // operands like an operator.
      {{"Pair_", 2, true}, "a Pair_ b==.c Pair_ d=a==.c&&b==.d;", "a Pair_ b<.c Pair_ d=a<.c||a==.c&&b<.d;",
       "f(_ Pair_ _)=1::Int_"},
  };
  for (const Case& c : cases) {
    // The trace adds the constructor's name to a failure, since the expectations are shared by all
    // rows.
    SCOPED_TRACE(c.c.name);
    EXPECT_EQ(eq_equation(c.c), c.eq);
    EXPECT_EQ(ord_equation(c.c), c.ord);
    EXPECT_EQ(constructor_number_equation(1, c.c), c.number);
  }
}

// Eleven fields take the names past one digit, to a10 and a11, and the constructor number 10
// checks the same for the numbering equation.
TEST(DerivedText, ElevenFieldsCountOnInDecimal) {
  const ConstructorDescription c{"R_", 11, false};
  EXPECT_EQ(eq_equation(c),
            "R_ a1 a2 a3 a4 a5 a6 a7 a8 a9 a10 a11 ==. R_ b1 b2 b3 b4 b5 b6 b7 b8 b9 b10 b11="
            "a1==.b1&&a2==.b2&&a3==.b3&&a4==.b4&&a5==.b5&&a6==.b6&&a7==.b7&&a8==.b8&&a9==.b9&&a10==.b10&&a11==.b11;");
  std::string chain;
  for (int i = 1; i <= 11; ++i) {
    const std::string a = "a" + std::to_string(i), b = "b" + std::to_string(i);
    // Each pair opens a parenthesis that stays open around the rest of the chain, so eleven pairs
    // need the eleven closing ones added after False_.
    chain += a + "<." + b + "||" + a + "==." + b + "&&(";
  }
  chain += "False_" + std::string(11, ')');
  EXPECT_EQ(ord_equation(c),
            "R_ a1 a2 a3 a4 a5 a6 a7 a8 a9 a10 a11 <. R_ b1 b2 b3 b4 b5 b6 b7 b8 b9 b10 b11=" + chain + ";");
  EXPECT_EQ(constructor_number_equation(10, c), "f(R_ _ _ _ _ _ _ _ _ _ _ _)=10::Int_");
}

TEST(DerivedText, TheOrderingChainOfNoPairsIsItsBase) {
  // Without pairs the base stands bare; with one pair it is put in parentheses after the equality
  // test.
  EXPECT_EQ(text(ordering_chain({"False_"}, {})), "False_");
  EXPECT_EQ(text(ordering_chain({"B"}, {{"x", "y"}})), "x<.y||x==.y&&(B)");
}

TEST(DerivedText, TheHeadAndContextOverTheTypesParameters) {
  const std::vector<std::string> none;
  // A type without parameters gets no context and no arrow, but the space after its name stays.
  EXPECT_EQ(derived_instance_text("Eq_", none, "Colour_", {"B"}), "instance Eq_(Colour_ )where{B}");
  const std::vector<std::string> two = type_variable_names("a_3", 2);
  ASSERT_EQ(two, (std::vector<std::string>{"a_3a", "a_3b"}));
  EXPECT_EQ(text(derived_instance_context(two, "Eq_")), "(Eq_ a_3a,Eq_ a_3b)=>");
  EXPECT_EQ(derived_instance_text("Eq_", two, "Pair_", {"B"}),
            "instance (Eq_ a_3a,Eq_ a_3b)=>Eq_(Pair_ a_3a a_3b)where{B}");
  // A single parameter still has its context in parentheses, and an empty body still leaves the
  // braces.
  EXPECT_EQ(derived_instance_text("Ord_", {"a_0a"}, "List_", {}), "instance (Ord_ a_0a)=>Ord_(List_ a_0a)where{}");
}

// Indexes 0 to 25 take the letters a to z. From 26 on the name keeps the z and adds a number
// counted from 1, so 26 gives z1 and 27 gives z2.
TEST(DerivedText, TypeVariablesPastTheLettersStayIdentifiers) {
  const std::vector<std::string> names = type_variable_names("a_1", 28);
  EXPECT_EQ(names[0], "a_1a");
  EXPECT_EQ(names[25], "a_1z");
  EXPECT_EQ(names[26], "a_1z1");
  EXPECT_EQ(names[27], "a_1z2");
}

TEST(DerivedText, BoundedTakesTheFirstAndLastConstructor) {
  EXPECT_EQ(text(derived_instance_body("Bounded_", {{"Red_", 0, false}, {"Green_", 0, false}, {"Blue_", 0, false}}, "C_")),
            "minBound_=Red_;maxBound_=Blue_");
  // A lone constructor is both the first and the last, so it serves for both bounds.
  EXPECT_EQ(text(derived_instance_body("Bounded_", {{"U_", 0, false}}, "U_")), "minBound_=U_;maxBound_=U_");
  // The fields of a constructor take the same bound of their own types, between the operands for
  // an infix constructor and after the name for a prefix one. The doubled spaces are part of the
  // exact text.
  EXPECT_EQ(text(derived_instance_body("Bounded_", {{":+.", 2, true}}, "E_")),
            "minBound_= minBound_ :+. minBound_ ;maxBound_= maxBound_ :+. maxBound_ ");
  EXPECT_EQ(text(derived_instance_body("Bounded_", {{"P_", 2, false}}, "P_")),
            "minBound_=P_ minBound_  minBound_ ;maxBound_=P_ maxBound_  maxBound_ ");
}

TEST(DerivedText, EnumNumbersNullaryConstructorsWithGaps) {
  // The catch-all toEnum_ equation must follow the numbered ones, or it would match first. The 2
  // that closes enumFrom_ and enumFromThen_ is three constructors less one.
  EXPECT_EQ(text(derived_instance_body("Enum_", {{"A_", 0, false}, {"B_", 0, false}, {"C_", 0, false}}, "T_")),
            "fromEnum_ A_ =0::Int_;fromEnum_ B_ =1::Int_;fromEnum_ C_ =2::Int_;"
            "toEnum_ 0=A_;toEnum_ 1=B_;toEnum_ 2=C_;"
            "toEnum_ i=error_(\"fromEnum derived for T_ applied to \"++show_ i);"
            "succ_ x=toEnum_(1+.fromEnum_ x);pred_ x=toEnum_(fromEnum_ x-.1);"
            "enumFrom_ x=map_ toEnum_[fromEnum_ x..2];"
            "enumFromTo_ x y=map_ toEnum_[fromEnum_ x..fromEnum_ y];"
            "enumFromThen_ x y=map_ toEnum_[fromEnum_ x,fromEnum_ y..2];"
            "enumFromThenTo_ x y z=map_ toEnum_[fromEnum_ x,fromEnum_ y..fromEnum_ z]");
  // A constructor with fields keeps its number: the numbers have a gap, and
  // the last one of the sequences counts the kept constructors.
  const std::vector<ConstructorDescription> gap = {{"A_", 0, false}, {"B_", 1, false}, {"C_", 0, false}};
  // B_ is left out but still uses up number 1, so C_ stays at 2. Two constructors are kept, so the
  // sequences below end at 1.
  EXPECT_EQ(enum_constructor_numbers(gap), (std::vector<std::pair<std::string, int32_t>>{{"A_", 0}, {"C_", 2}}));
  const std::string gapped = text(derived_instance_body("Enum_", gap, "T_"));
  // The first 66 characters reach just into the second toEnum_ equation, enough to show that 2
  // follows 0 directly.
  EXPECT_EQ(gapped.substr(0, 66), "fromEnum_ A_ =0::Int_;fromEnum_ C_ =2::Int_;toEnum_ 0=A_;toEnum_ 2");
  EXPECT_NE(gapped.find("enumFrom_ x=map_ toEnum_[fromEnum_ x..1];"), std::string::npos);
  EXPECT_NE(gapped.find("[fromEnum_ x,fromEnum_ y..1];"), std::string::npos);
  // With no constructor kept there are no numbered equations, so the text starts at the catch-all.
  // The last number is 0 less 1, written as -.1 after a space.
  const std::string none = text(derived_instance_body("Enum_", {{"B_", 1, false}}, "T_"));
  EXPECT_EQ(none.substr(0, 18), "toEnum_ i=error_(\"");
  // See Note [The last number of a type without nullary constructors].
  EXPECT_NE(none.find("enumFrom_ x=map_ toEnum_[fromEnum_ x.. -.1];"), std::string::npos);
  EXPECT_NE(none.find("[fromEnum_ x,fromEnum_ y.. -.1];"), std::string::npos);
}

// These bodies hold no constructor names, just one error_ equation per method. The messages give
// the method without its trailing underscore, followed by the type's name as passed in.
TEST(DerivedText, ReadShowAndIxAreStubsNamingTheType) {
  const std::vector<ConstructorDescription> cs = {{"A_", 0, false}};
  EXPECT_EQ(text(derived_instance_body("Read_", cs, "T_")),
            "readsPrec_=error_\"readsPrec derived for T_\";readList_=error_\"readList derived for T_\"");
  EXPECT_EQ(text(derived_instance_body("Show_", cs, "T_")),
            "show_=error_\"show derived for T_\";showsPrec_=error_\"showsPrec derived for T_\";"
            "showList_=error_\"showList derived for T_\"");
  EXPECT_EQ(text(derived_instance_body("Ix_", cs, "T_")),
            "range_=error_\"range derived for T_\";index_=error_\"index derived for T_\";"
            "inRange_=error_\"inRange derived for T_\";rangeSize_=error_\"rangeSize derived for T_\"");
}

TEST(DerivedText, OnlyTheSevenClassesHaveABody) {
  // An empty body is the answer for an unknown class. "Eq" and "eq_" show that the name must match
  // exactly, with its capital and its underscore.
  for (const char* c : {"Functor_", "()", "<<dummy>>", "Eq", "eq_"}) {
    SCOPED_TRACE(c);
    EXPECT_TRUE(derived_instance_body(c, kTree, "T_").empty());
  }
  // The same constructors are used for both loops, so the class name alone decides between an
  // empty body and a filled one.
  for (const char* c : {"Eq_", "Ord_", "Bounded_", "Enum_", "Read_", "Show_", "Ix_"}) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(derived_instance_body(c, kTree, "T_").empty());
  }
}

}  // namespace
}  // namespace ovc
