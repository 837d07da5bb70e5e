// Definition collection: function definitions from alternatives, local
// definitions, types with their constructors and selectors, classes,
// instances and generic cases, and every message of the reorganisation.

#include <gtest/gtest.h>

#include "collect_helpers.h"
#include "parse_dump.h"

namespace ovc::test {
namespace {

// Keeps the order and the duplicates of the list, so one comparison checks which functions were
// made, how many and in what order: f, g and again f gives three names, not two.
std::vector<std::string> names(const std::vector<FunDef>& fs) {
  std::vector<std::string> out;
  for (const FunDef& f : fs) out.push_back(f.fun_symb.id_name.str());
  return out;
}

// Counts the bodies collected into one function. std::get throws std::bad_variant_access when
// fun_body holds something other than ParsedBodies, so call it for functions whose alternatives
// are still in parsed form.
size_t alternatives(const FunDef& f) { return std::get<ParsedBodies>(f.fun_body).bodies.size(); }

// ---------------------------------------------------------------------------
// The messages, each from a small module, in the order the error file gets
// them.

struct MessageCase {
  const char* what;
  const char* module;
  // The whole expected content of the error file, not a fragment of it. An extra message, a
  // missing one or another order makes the row fail; a row with two messages joins them in one
  // string.
  const char* errors;
};

const MessageCase kMessages[] = {
    {"priority declaration followed by another function",
     "module M\n(+++) infixl 6\nh x = x\nh y = y\n",
     "Error [M.ovi,2,+++]: function alternative for +++ expected.\n"},
    {"priority declaration followed by the other fixity",
     "module M\n(+++) infixl 6\n+++ x = x\n",
     "Error [M.ovi,2,+++]: infix of type specification and alternative should match.\n"},
    {"priority declaration at the end",
     "module M\nf x = x\n(###) infix 5\n",
     "Error [M.ovi,3,###]: function alternative expected (2).\n"},
    {"typed specification without a body in an implementation module",
     "module M\nf :: Int -> Int\ng x = x\n",
     "Error [M.ovi,2,f]: function body expected.\n"},
    {"alternative with more arguments",
     "module M\nf x y = x\nf x y z = x\n",
     "Error [M.ovi,3,f]: This alternative has 3 arguments instead of 2.\n"},
    {"alternative with one argument",
     "module M\nf x y = x\nf x = x\n",
     "Error [M.ovi,3,f]: This alternative has 1 argument instead of 2.\n"},
    {"function and macro alternatives mixed",
     "module M\nf x = 1\nf y :== 2\n",
     "Error [M.ovi,3,f]: illegal combination of function alternatives.\n"},
    {"member priority declaration followed by another member",
     "module M\nclass C a where\n  (+++) infix 5\n  h x = x\n",
     "Error [M.ovi,3,+++]: macro body expected.\n"},
    {"member priority declaration at the end",
     "module M\nclass C a where\n  g :: a -> a\n  (==.) infix 4\n",
     "Error [M.ovi,4,==.]: macro body expected.\n"},
    {"instance member specification without alternative",
     "module M\nclass C a where\n  g :: a -> a\ninstance C Int where\n  g :: Int -> Int\n",
     "Error [M.ovi,5,g]: function body expected.\n"},
    {"generic alternative of another arity",
     "module M\ngeneric gen a :: a -> Int\ngen{|Int|} x = 1\ngen{|Int|} x y = 2\ngen{|Int|} = 3\n",
     "Error [M.ovi,5]: This generic alternative has 1 argument instead of 2.\n"
     "Error [M.ovi,4]: This generic alternative has 3 arguments instead of 2.\n"},
    {"local specification followed by a graph definition",
     "module M\nf x = x\n  where\n    g :: Int\n    (g) =: 1\n",
     "Error [M.ovi,5,g]: No typespecification for local graph definitions allowed.\n"},
    {"local specification followed by another function",
     "module M\nf x = x\n  where\n    g :: Int -> Int\n    h y = y\n",
     "Error [M.ovi,5,h]: function body expected.\n"},
    {"local specification followed by a node definition of another name",
     "module M\nf x = x\n  where\n    g :: Int\n    k = 2\n",
     "Error [M.ovi,5,k]: function body expected.\n"},
    {"local specification with arguments followed by a node definition",
     "module M\nf x = x\n  where\n    p :: Int -> Int\n    p = 1\n",
     "Error [M.ovi,5,p]: this alternative has not enough arguments.\n"},
    {"local priority declaration followed by a node definition",
     "module M\nf x = x\n  where\n    (p) infix 4\n    p = 1\n",
     "Error [M.ovi,5,p]: function body expected.\n"},
    {"local specification followed by a pattern definition",
     "module M\nf x = x\n  where\n    h :: Int\n    (a, b) = (1, 2)\n",
     "Error [M.ovi,4,h]: function body expected.\n"},
    {"local specification at the end",
     "module M\nf x = x\n  where\n    k = 1\n    r :: Int\n",
     "Error [M.ovi,5,r]: function body expected.\n"},
};

// Adds nothing to the gtest base; it gives the parameterised suite its name and its parameter
// type. Copying a row copies pointers to string literals, which live as long as the program.
class Messages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(Messages, AreWrittenInTheCollectionFrame) {
  CollectFixture fx;
  ScanModuleResult r = fx.scanText(GetParam().module);
  // The result flag and the error text are checked separately: a message that is written without
  // making the scan fail breaks this line, and a failure with the wrong text breaks the next.
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(fx.errors(), GetParam().errors);
}

// A row added to kMessages becomes a test of its own without any change here. Each row runs with a
// new fixture, so its error text starts without messages of other rows.
INSTANTIATE_TEST_SUITE_P(Reorganisation, Messages, ::testing::ValuesIn(kMessages));

TEST(Reorganisation, MessagesComeInTheOrderOfTheRules) {
  // Priority declarations report at once; the arity messages of a function
  // come last alternative first; typed specifications report after all
  // later definitions, the last first; an instance reports after all later
  // definitions; local definitions report when the bodies are walked.
  CollectFixture fx;
  ScanModuleResult r = fx.scanText(
      "module M\n"
      "f :: Int -> Int\n"
      "class C a where\n"
      "  g :: a -> a\n"
      "instance C Int where\n"
      "  g :: Int -> Int\n"
      "(+++) infixl 6\n"
      "h x = x\n"
      "k :: Int\n"
      "f1 x y = x\n"
      "f1 x = x\n"
      "f1 x y z = x\n"
      "f2 x = x\n"
      "  where\n"
      "    r :: Int\n");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(fx.errors(),
            "Error [M.ovi,7,+++]: function alternative for +++ expected.\n"
            "Error [M.ovi,12,f1]: This alternative has 3 arguments instead of 2.\n"
            "Error [M.ovi,11,f1]: This alternative has 1 argument instead of 2.\n"
            "Error [M.ovi,9,k]: function body expected.\n"
            "Error [M.ovi,6,g]: function body expected.\n"
            "Error [M.ovi,2,f]: function body expected.\n"
            "Error [M.ovi,15,r]: function body expected.\n");
  // Shows what survives the errors. The specifications f and k have no body and give no function,
  // and h is lost together with the priority declaration it followed. f1 stays in spite of its two
  // arity messages.
  EXPECT_EQ(names(r.functions), (std::vector<std::string>{"f1", "f2"}));
}

// ---------------------------------------------------------------------------
// Function definitions

TEST(Reorganisation, AlternativesInARowAreOneFunction) {
  CollectFixture fx;
  ScanModuleResult r = fx.scanText("module M\nf 0 = 1\nf 1 = 2\nf n = n\ng x = x\nf y = y\n");
  ASSERT_TRUE(r.ok) << fx.errors();
  // The last f is not joined to the first three alternatives, because g stands between them. Only
  // neighbouring alternatives are grouped, so the name occurs twice without an error.
  EXPECT_EQ(names(r.functions), (std::vector<std::string>{"f", "g", "f"}));
  EXPECT_EQ(alternatives(r.functions[0]), 3u);
  EXPECT_EQ(r.functions[0].fun_arity, 1);
  EXPECT_EQ(r.functions[0].fun_pos.fun_pos().value().line, 2);
  EXPECT_EQ(alternatives(r.functions[2]), 1u);
  // The range excludes its upper end: 0 to 3 covers the functions with indices 0, 1 and 2.
  EXPECT_EQ(r.main_functions.ir_from, 0);
  EXPECT_EQ(r.main_functions.ir_to, 3);
}

// The alternatives of a function in a row share the names of their
// positions; a function met again after another gets names of its own, with
// the same text.
TEST(Reorganisation, AlternativesInARowShareTheirPositionsNames) {
  CollectFixture fx;
  ScanModuleResult r = fx.scanText("module M\nf 0 = 1\nf 1 = 2\ng x = x\nf y = y\n");
  ASSERT_TRUE(r.ok) << fx.errors();
  ASSERT_EQ(r.functions.size(), 3u);
  // Returns the position by value, so the table below holds copies. It captures r by reference,
  // and std::get throws if the function has no parsed bodies.
  auto body_pos = [&](size_t f, size_t i) { return std::get<ParsedBodies>(r.functions[f].fun_body).bodies[i].pb_position; };
  struct Case {
    Position pos;
    int32_t line;
    std::string_view fun;
  };
  const Case cases[] = {{body_pos(0, 0), 2, "f"}, {body_pos(0, 1), 3, "f"}, {body_pos(1, 0), 4, "g"},
                        {body_pos(2, 0), 5, "f"}, {r.functions[2].fun_pos, 5, "f"}};
  for (const Case& c : cases) {
    const auto p = c.pos.fun_pos();
    // Must stop the test before p is dereferenced. The line number streamed into the checks tells
    // which row of the table failed.
    ASSERT_TRUE(p.has_value()) << c.line;
    EXPECT_EQ(p->line, c.line);
    EXPECT_EQ(p->file_name.view(), "M.ovi") << c.line;
    EXPECT_EQ(p->fun_name.view(), c.fun) << c.line;
  }
  EXPECT_EQ(body_pos(0, 0).origin(), body_pos(0, 1).origin());
  EXPECT_NE(body_pos(0, 1).origin(), body_pos(1, 0).origin());
  EXPECT_NE(body_pos(1, 0).origin(), body_pos(2, 0).origin());
}

TEST(Reorganisation, InfixAndPrefixAlternativesAreTwoFunctions) {
  CollectFixture fx;
  ScanModuleResult r = fx.scanText("module M\n(+++) a b = a\n+++ a b = b\n");
  ASSERT_TRUE(r.ok) << fx.errors();
  // The names are equal and the definitions are neighbours, yet they are not joined: the
  // parenthesised form carries a priority and the bare form has none. Without a declaration, the
  // infix form gets level 9 and no associativity.
  ASSERT_EQ(r.functions.size(), 2u);
  const auto* prio = std::get_if<Prio>(&r.functions[0].fun_priority);
  // std::get_if gives null when the variant holds another alternative; the assertion ends the test
  // before the pointer is used.
  ASSERT_NE(prio, nullptr);
  EXPECT_EQ(prio->assoc, Assoc::NoAssoc);
  EXPECT_EQ(prio->level, 9);
  EXPECT_TRUE(std::holds_alternative<NoPrio>(r.functions[1].fun_priority));
}

TEST(Reorganisation, PriorityDeclarationGivesItsPriorityAndPosition) {
  CollectFixture fx;
  ScanModuleResult r = fx.scanText("module M\n(***) infixr 5\n(***) a b = a\n(***) a b = b\n");
  ASSERT_TRUE(r.ok) << fx.errors();
  ASSERT_EQ(r.functions.size(), 1u);
  // The declaration itself is not counted as an alternative; the two definitions below it are.
  EXPECT_EQ(alternatives(r.functions[0]), 2u);
  const auto* prio = std::get_if<Prio>(&r.functions[0].fun_priority);
  ASSERT_NE(prio, nullptr);
  EXPECT_EQ(prio->assoc, Assoc::RightAssoc);
  EXPECT_EQ(prio->level, 5);
  EXPECT_EQ(r.functions[0].fun_pos.fun_pos().value().line, 2);
}

TEST(Reorganisation, GlobalAlternativesWithoutArgumentsAreFunctions) {
  CollectFixture fx;
  ScanModuleResult r = fx.scanText("module M\nc = 1\nd =: 2\n");
  ASSERT_TRUE(r.ok) << fx.errors();
  // At module level a name without arguments becomes a function of arity 0, unlike the local "a =
  // 1" in the test of local definitions, which stays a node. Writing =: instead of = changes the
  // kind to FK_Caf.
  EXPECT_EQ(names(r.functions), (std::vector<std::string>{"c", "d"}));
  EXPECT_EQ(r.functions[0].fun_arity, 0);
  EXPECT_TRUE(std::holds_alternative<FK_Caf>(r.functions[1].fun_kind));
}

TEST(Reorganisation, MacrosGoToTheMacrosUnlessTyped) {
  CollectFixture fx;
  ScanModuleResult r = fx.scanText("module M\nm x :== x\nt :: Int -> Int\nt x :== x\nf x = m x\n");
  ASSERT_TRUE(r.ok) << fx.errors();
  const auto& d = r.main_module.mod_defs;
  // Both m and t are written with :==, but t has a type specification before it and therefore does
  // not appear among the macros.
  EXPECT_EQ(names(d.def_macros), (std::vector<std::string>{"m"}));
  // The typed macro stays a function; the macro is numbered after them.
  EXPECT_EQ(names(r.functions), (std::vector<std::string>{"t", "f", "m"}));
  EXPECT_TRUE(r.functions[0].fun_type.has_value());
  // t and f take the indices 0 and 1, so the one macro takes 2 and the range runs from 2 up to,
  // but not including, 3.
  EXPECT_EQ(d.def_macro_indices.ir_from, 2);
  EXPECT_EQ(d.def_macro_indices.ir_to, 3);
}

// ---------------------------------------------------------------------------
// Local definitions

TEST(LocalDefinitions, NodeDefinitionsFunctionsAndTypedFunctions) {
  CollectFixture fx;
  ScanModuleResult r = fx.scanText(
      "module M\n"
      "f x = x\n"
      "  where\n"
      "    a = 1\n"
      "    g y = y\n"
      "    g z = z\n"
      "    (+) infixl 6 :: Int Int -> Int\n"
      "    (+) u v = u\n"
      "    q :: Int\n"
      "    q = 3\n"
      "    (b, c) = (1, 2)\n");
  ASSERT_TRUE(r.ok) << fx.errors();
  EXPECT_EQ(dumpFunDefs(r.functions),
            "[0] f/1 FK_Function @M.ovi:2:f\n"
            "  f x\n"
            "    = x\n"
            "    where {1..4}\n"
            "      node a\n"
            "        = 1\n"
            "      node (tuple b c)\n"
            "        = (tuple 1 2)\n"
            "[1] g/1 FK_Function @M.ovi:5:g\n"
            "  g y\n"
            "    = y\n"
            "  g z\n"
            "    = z\n"
            "[2] +/2 FK_Function infix 6 typed @M.ovi:7:+\n"
            "  + u v\n"
            "    = u\n"
            "[3] q/0 FK_Function typed @M.ovi:9:q\n"
            "  q\n"
            "    = 3\n");
}

// ---------------------------------------------------------------------------
// Types, constructors and selectors

TEST(Types, ConstructorsSelectorsAndTypesAreNumberedModuleWide) {
  CollectFixture fx;
  ScanModuleResult r = fx.scanText(
      "module M\n"
      ":: T a = A a | B\n"
      ":: U = C | D Int | E\n"
      ":: S :== Int\n"
      ":: R = { rx :: Int, ry :: !Int, rz :: Int }\n"
      ":: Q = { qa :: Int }\n");
  ASSERT_TRUE(r.ok) << fx.errors();
  const auto& d = r.main_module.mod_defs;
  ASSERT_EQ(d.def_types.size(), 5u);
  const auto& u = std::get<AlgType>(d.def_types[1].td_rhs);
  ASSERT_EQ(u.constructors.size(), 3u);
  // T already uses 0 and 1 for A and B, so C starts at 2 and E ends at 4. Numbering does not begin
  // again for a new type.
  EXPECT_EQ(u.constructors[0].ds_index, 2);
  EXPECT_EQ(u.constructors[2].ds_index, 4);
  EXPECT_EQ(u.constructors[1].ds_arity, 1);
  EXPECT_TRUE(std::holds_alternative<SynType>(d.def_types[2].td_rhs));
  const auto& rec = std::get<RecordType>(d.def_types[3].td_rhs);
  // A record takes one constructor number. The synonym S takes none, so R follows E directly with
  // 5, and Q gets 6.
  EXPECT_EQ(rec.rt_constructor.ds_index, 5);
  EXPECT_EQ(rec.rt_constructor.ds_arity, 3);
  ASSERT_EQ(rec.rt_fields.size(), 3u);
  // Fields have a numbering separate from the constructors: rx, ry and rz are 0, 1 and 2, and qa
  // in the next record goes on with 3.
  EXPECT_EQ(rec.rt_fields[2].fs_index, 2);
  const auto& q = std::get<RecordType>(d.def_types[4].td_rhs);
  EXPECT_EQ(q.rt_constructor.ds_index, 6);
  EXPECT_EQ(q.rt_fields[0].fs_index, 3);

  ASSERT_EQ(d.def_constructors.size(), 7u);
  // A record's constructor is not written in the source; its name is the type's name with an
  // underscore in front.
  EXPECT_EQ(d.def_constructors[5].cons_symb.id_name.str(), "_R");
  // Only the second field is strict.
  EXPECT_EQ(d.def_constructors[5].cons_type->st_args_strictness, Strict(2));
  EXPECT_EQ(d.def_constructors[6].cons_type->st_args_strictness, NotStrict());
  // After collection the result type of the constructor is still the TE placeholder, and its own
  // cons_index is still -1. The number is found in the ds_index held by the type. Code that reads
  // these definitions at this stage must not expect either to be filled in.
  EXPECT_TRUE(std::holds_alternative<TE>(*d.def_constructors[0].cons_type->st_result.at_type));
  EXPECT_EQ(d.def_constructors[0].cons_index, -1);
  ASSERT_EQ(d.def_selectors.size(), 4u);
  // Type numbers do count the synonym: T, U, S, R and Q are 0 to 4, so R's selectors refer to 3
  // and Q's selector to 4.
  EXPECT_EQ(d.def_selectors[0].sd_type_index, 3);
  EXPECT_EQ(d.def_selectors[2].sd_type_index, 3);
  EXPECT_EQ(d.def_selectors[3].sd_type_index, 4);
  EXPECT_EQ(d.def_selectors[1].sd_symb.id_name.str(), "ry");
  // The types hold what was written: a constructor's arguments, a
  // selector's field.
  EXPECT_EQ(d.def_constructors[3].cons_type->st_arity, 1);
  ASSERT_EQ(d.def_constructors[3].cons_type->st_args.size(), 1u);
  EXPECT_EQ(dumpAType(d.def_constructors[3].cons_type->st_args[0]), "Int");
  EXPECT_EQ(d.def_constructors[5].cons_type->st_arity, 3);
  EXPECT_EQ(d.def_constructors[5].cons_type->st_args.size(), 3u);
  for (const SelectorDef& s : d.def_selectors) {
    // A selector's type is not a function from the record: it has no arguments, and its result is
    // the field's type.
    EXPECT_EQ(s.sd_type->st_arity, 0);
    EXPECT_EQ(dumpAType(s.sd_type->st_result), "Int");
  }
}

TEST(Types, TheTypeInformationFlagAddsACompanionAfterEveryType) {
  CollectFixture fx;
  // The last argument switches the companions on. The function between the two types checks that
  // each companion follows its own type and is not put at the end of the list: T, TC;T, U, TC;U.
  ScanModuleResult r = fx.scanText("module M\n:: T a b = A a b | B\nf x = x\n:: U = U Int\n", "M", true);
  ASSERT_TRUE(r.ok) << fx.errors();
  const auto& d = r.main_module.mod_defs;
  ASSERT_EQ(d.def_types.size(), 4u);
  EXPECT_EQ(d.def_types[1].td_name.id_name.str(), "TC;T");
  EXPECT_EQ(d.def_types[3].td_name.id_name.str(), "TC;U");
  // The companion's constructor follows T's constructors.
  const auto& tc = std::get<AlgType>(d.def_types[1].td_rhs);
  ASSERT_EQ(tc.constructors.size(), 1u);
  // A and B are 0 and 1, so the companion's constructor is 2. U's constructor is then 3 and the
  // second companion's is 4, which is the index used at the end of this test.
  EXPECT_EQ(tc.constructors[0].ds_index, 2);
  EXPECT_EQ(tc.constructors[0].ds_arity, 1);
  // Two identifiers of the same name: the constructor's and the type's.
  EXPECT_FALSE(tc.constructors[0].ds_ident.id_info.sameCell(d.def_types[1].td_name.id_info));
  EXPECT_EQ(d.def_types[1].td_mark, -1);
  // Its argument is T applied to T's variables.
  const ConsDef& cons = d.def_constructors[2];
  ASSERT_EQ(cons.cons_type->st_args.size(), 1u);
  EXPECT_EQ(dumpAType(cons.cons_type->st_args[0]), "(T a b)");
  // Entering the same name as a type again gives the cell the companion already has, so the
  // companion's name is registered in the table and a later use of the name finds it.
  EXPECT_TRUE(d.def_types[1].td_name.id_info.sameCell(
      putIdentInHashTable("TC;T", IC_Type{}, fx.table()).boxed_ident.id_info));
  // U has no variables, so its argument is printed as the bare name, while T above is printed as
  // an application to a and b.
  EXPECT_EQ(dumpAType(d.def_constructors[4].cons_type->st_args[0]), "U");
}

TEST(Types, WithoutTheFlagNoCompanionIsMade) {
  CollectFixture fx;
  ScanModuleResult r = fx.scanText("module M\n:: T = A\n");
  ASSERT_TRUE(r.ok) << fx.errors();
  // Leaving out the last argument of scanText means the flag is off, which the numbering tests
  // above also rely on.
  EXPECT_EQ(r.main_module.mod_defs.def_types.size(), 1u);
}

TEST(Types, ADeriveDeclarationTakesNoTypeNumber) {
  // See Note [Type numbers after a derive declaration]: the record's
  // selectors name the record's own place among the types.
  CollectFixture fx;
  ScanModuleResult r = fx.scanText(
      "module M\ngeneric gen a :: a -> Int\n:: T = A\nderive gen T\n:: R = { rx :: Int }\n");
  ASSERT_TRUE(r.ok) << fx.errors();
  const auto& d = r.main_module.mod_defs;
  ASSERT_EQ(d.def_types.size(), 2u);
  ASSERT_EQ(d.def_selectors.size(), 1u);
  // T is 0 and R is 1. If the derive declaration between them were counted as a type, the selector
  // would say 2 and point past the end of the two types.
  EXPECT_EQ(d.def_selectors[0].sd_type_index, 1);
  // The derive declaration is collected as a generic case, though it has no body in the source.
  EXPECT_EQ(d.def_generic_cases.size(), 1u);
}

// ---------------------------------------------------------------------------
// Classes, instances and generic cases

TEST(Classes, MembersAreSortedAndNumberedAcrossTheModule) {
  CollectFixture fx;
  ScanModuleResult r = fx.scanText(
      "module M\n"
      "class A a where\n  p :: a -> a\n  q :: a -> a\n  r :: a -> a\n"
      "class C a b where\n  g :: a -> b\n  f :: a b -> a\n  k x :== x\n  mm :: a -> Int\n  mm x = 1\n"
      "class D a where\n  e :: a\n");
  ASSERT_TRUE(r.ok) << fx.errors();
  const auto& d = r.main_module.mod_defs;
  ASSERT_EQ(d.def_classes.size(), 3u);
  const auto& c = d.def_classes[1].class_members;
  // C has four member names, but k and mm have bodies, which leaves f and g. They are sorted by
  // name, so f comes first although g is written first.
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].ds_ident.id_name.str(), "f");
  // The three members of class A take 0 to 2, so C starts at 3. Numbers are given after sorting: f
  // is 3 and g is 4. Class D goes on with 5, which shows that k and mm used up no numbers.
  EXPECT_EQ(c[0].ds_index, 3);
  EXPECT_EQ(c[0].ds_arity, 2);
  EXPECT_EQ(c[1].ds_ident.id_name.str(), "g");
  EXPECT_EQ(c[1].ds_index, 4);
  EXPECT_EQ(d.def_classes[2].class_members[0].ds_index, 5);
  ASSERT_EQ(d.def_members.size(), 6u);
  // The member list follows the same numbering, so ds_index 3 finds f here. me_offset instead
  // starts again at 0 in each class: f is 0 and g is 1 within C.
  EXPECT_EQ(d.def_members[3].me_symb.id_name.str(), "f");
  EXPECT_EQ(d.def_members[3].me_offset, 0);
  EXPECT_EQ(d.def_members[4].me_offset, 1);
  // The class comes first in the member's context, with the class variables.
  const SymbolType& ft = d.def_members[3].me_type;
  ASSERT_FALSE(ft.st_context.empty());
  const auto& cls = std::get<TCClass>(ft.st_context[0].tc_class);
  EXPECT_EQ(cls.glob_object.ds_ident.id_name.str(), "C");
  EXPECT_EQ(cls.glob_object.ds_arity, 2);
  // The context refers to the class by name and arity; the index is still -1, so it cannot be used
  // yet to look up the class.
  EXPECT_EQ(cls.glob_object.ds_index, -1);
  ASSERT_EQ(ft.st_context[0].tc_types.size(), 2u);
  EXPECT_EQ(dumpType(ft.st_context[0].tc_types[1]), "b");
  // Members with a body are macros and take no member number.
  EXPECT_EQ(names(d.def_macros), (std::vector<std::string>{"k", "mm"}));
  EXPECT_TRUE(std::holds_alternative<FK_Macro>(d.def_macros[1].fun_kind));
  // mm has a specification and a body, and the type is kept on the macro. This differs from module
  // level, where a typed :== definition stays among the functions.
  EXPECT_TRUE(d.def_macros[1].fun_type.has_value());
}

TEST(Instances, MembersBecomeFunctionsOfTheInstance) {
  CollectFixture fx;
  ScanModuleResult r = fx.scanText(
      "module M\n"
      "class Eq a where\n  (==) infix 4 :: a a -> Bool\n  (<) infix 4 :: a a -> Bool\n"
      "instance Eq Int where\n  (==) 0 0 = True\n  (==) a b = False\n  (<) a b = True\n");
  ASSERT_TRUE(r.ok) << fx.errors();
  const auto& inst = r.main_module.mod_defs.def_instances;
  ASSERT_EQ(inst.size(), 1u);
  // Instance members keep the order in which they are written. Sorted like class members, "<"
  // would come before "==".
  EXPECT_EQ(names(inst[0].pi_members), (std::vector<std::string>{"==", "<"}));
  // Neighbouring alternatives are joined inside an instance just as at module level, so the three
  // lines written give two members.
  EXPECT_EQ(alternatives(inst[0].pi_members[0]), 2u);
}

TEST(GenericCases, CasesInARowForOneTypeAreOneFunction) {
  CollectFixture fx;
  ScanModuleResult r = fx.scanText(
      "module M\n"
      "generic gen a :: a -> Int\n"
      "gen{|Int|} x = 1\ngen{|Int|} y = 2\ngen{|Int|} z = 3\ngen{|Bool|} x = 4\n");
  ASSERT_TRUE(r.ok) << fx.errors();
  const auto& cases = r.main_module.mod_defs.def_generic_cases;
  // Four cases are written, but the three for Int are neighbours and form one, so Int and Bool are
  // left.
  ASSERT_EQ(cases.size(), 2u);
  const auto& f = std::get<GCB_FunDef>(cases[0].gc_body);
  // The function's name is made from the generic's name, an underscore and the type's name. The
  // nil id_info below shows that this identifier has no symbol table cell, so it must not be
  // looked up through one.
  EXPECT_EQ(f.fun_symb.id_name.str(), "gen_Int");
  EXPECT_TRUE(f.fun_symb.id_info.isNil());
  EXPECT_EQ(alternatives(f), 3u);
  // The case and the function made from it must agree on the arity.
  EXPECT_EQ(f.fun_arity, cases[0].gc_arity);
  EXPECT_TRUE(std::holds_alternative<FK_Function>(f.fun_kind));
  EXPECT_EQ(std::get<GCB_FunDef>(cases[1].gc_body).fun_symb.id_name.str(), "gen_Bool");
}

TEST(GenericCases, CasesOfTwoTypesInARowStayApart) {
  // See Note [Type constructors of generic cases].
  CollectFixture fx;
  ScanModuleResult r = fx.scanText(
      "module M\n"
      ":: T = T\n:: U = U\n"
      "generic gen a :: a -> Int\n"
      "gen{|T|} x = 1\ngen{|U|} x = 2\n");
  ASSERT_TRUE(r.ok) << fx.errors();
  const auto& cases = r.main_module.mod_defs.def_generic_cases;
  // T and U are both types defined in the module, so telling them apart takes a comparison of the
  // constructors themselves. Were the two joined, there would be one case with two alternatives.
  ASSERT_EQ(cases.size(), 2u);
  EXPECT_EQ(std::get<GCB_FunDef>(cases[0].gc_body).fun_symb.id_name.str(), "gen_T");
  EXPECT_EQ(std::get<GCB_FunDef>(cases[1].gc_body).fun_symb.id_name.str(), "gen_U");
}

// ---------------------------------------------------------------------------
// Definitions the parser does not give

TEST(Reorganisation, AGlobalNodeDefinitionIsReported) {
  CollectFixture fx;
  Arena& arena = fx.arena();
  Ident x = arena.ident("x");
  const ParsedExpr* one = arena.make<ParsedExpr>(PE_Basic(BVInt{1}));
  // The simplest right-hand side: one expression without guards and without local definitions at
  // either level.
  Rhs rhs{RhsAlts(UnGuardedExpr{ExprWithLocalDefs{one, LocalParsedDefs{}, NoPos{}}}), LocalParsedDefs{}};
  const ParsedDefinition* node =
      arena.make<ParsedDefinition>(PD_NodeDef(arena, {LinePos{arena.name("M.ovi"), 3}, arena.make<ParsedExpr>(PE_Ident{x}), rhs}));
  const ParsedDefinition* erroneous = arena.make<ParsedDefinition>(PD_Erroneous{});
  // The admin starts with its ok flag set to true, so finding it false after the call shows that
  // the reorganisation cleared it.
  CollectAdmin admin{ParseErrorAdmin{fx.errorFile(), true}, 0, {}, fx.table(), &arena, &fx.predefined()};
  // The node definition must be reported and left out of the functions. The erroneous definition
  // after it adds no message, since the expected text has one line.
  ReorganisedDefinitions r = reorganiseDefinitions(true, false, {node, erroneous}, admin);
  EXPECT_FALSE(admin.cadm_error_admin.pea_ok);
  EXPECT_TRUE(r.functions.empty());
  // The position was built from a file and a line alone, so the brackets hold no function name,
  // unlike most messages in the table at the top.
  EXPECT_EQ(fx.errors(), "Error [M.ovi,3]: node definitions are only allowed as local definitions.\n");
}

TEST(Reorganisation, AnEmptyModuleGivesEmptyLists) {
  CollectFixture fx;
  ScanModuleResult r = fx.scanText("module M\n");
  ASSERT_TRUE(r.ok) << fx.errors();
  EXPECT_TRUE(r.functions.empty());
  EXPECT_TRUE(r.main_module.mod_defs.def_types.empty());
  // With no functions before them and no macros, the range starts and ends at 0. An empty range is
  // thus written as two equal bounds.
  EXPECT_EQ(r.main_module.mod_defs.def_macro_indices.ir_from, 0);
  EXPECT_EQ(r.main_module.mod_defs.def_macro_indices.ir_to, 0);
}

}  // namespace
}  // namespace ovc::test
