// Overloading resolution over small typed components: the messages of the
// reduction and of the rewriting, and the bodies after resolution for
// members applied at known types, in polymorphic functions, through
// superclasses, through instances with contexts and through the special
// instances of unboxed arrays and lists.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "body_builders.h"
#include "overloading_fixture.h"
#include "type_builders.h"
#include "typing/overloading.h"

namespace ovc {
namespace {

using test::OverloadingModule;
using test::TypeBuilder;

// ---------------------------------------------------------------------------
// Messages

struct MessageCase {
  // Becomes the last part of the test's name, so it has to be unique in the table and usable as an
  // identifier.
  const char* name;
  // Fills an empty module with the functions of one component; resolution is left to the test
  // body.
  std::function<void(OverloadingModule&)> make;
  // The complete text of the messages, including the final newline, so an extra message fails the
  // case too.
  const char* expected;
};

class OverloadingMessage : public ::testing::TestWithParam<MessageCase> {};

// Both stages run, because some messages belong to the reduction of contexts and others to the
// rewriting of bodies. The error state must also be marked as failed, even for the message that
// calls itself a warning for now.
TEST_P(OverloadingMessage, AreWrittenWithThePositionOfTheFunction) {
  OverloadingModule m;
  GetParam().make(m);
  m.resolve_and_rewrite();
  EXPECT_EQ(test::written(m.error), GetParam().expected);
  EXPECT_FALSE(m.error.ea_ok);
}

// A type variable of inference that is still open, identified by its number. Two calls with the
// same number stand for the same variable: Eq on temp 0 in two functions becomes one context.
const Type* temp(OverloadingModule& m, int32_t n) { return m.t.type(TempV{n}); }

INSTANTIATE_TEST_SUITE_P(
    Overloading, OverloadingMessage,
    ::testing::Values(
        MessageCase{"missing_instance",
                    [](OverloadingModule& m) {
                      // The instances used elsewhere in these tests cover Int and Bool, but there
                      // is none for Real.
                      m.function("f", {}, m.member_app(m.kEq, {m.t.basic(BT_Real{})}, {}));
                    },
                    "Overloading error [M.ovi,5,f]: \"Eq\" no instance available of type Real\n"},
        MessageCase{"missing_instance_of_two_types",
                    [](OverloadingModule& m) {
                      // With a class of two arguments, the message lists both types after each
                      // other.
                      m.function("f", {}, m.member_app(m.kConv, {m.t.Int(), m.t.basic(BT_Char{})}, {}));
                    },
                    "Overloading error [M.ovi,5,f]: \"Conv\" no instance available of type Int Char\n"},
        MessageCase{"missing_instance_names_its_variables_afresh",
                    [](OverloadingModule& m) {
                      // The same two variables are applied in opposite orders. Each message starts
                      // naming at "a" again, so both read "a b"; if names were kept between
                      // messages, the second would read "b a". Both also carry the position of f,
                      // the component's first function, although the second application is in g.
                      const Type* x = m.t.tv(m.t.var("x"));
                      const Type* y = m.t.tv(m.t.var("y"));
                      m.function("f", {}, m.member_app(m.kConv, {x, y}, {}));
                      m.function("g", {}, m.member_app(m.kConv, {y, x}, {}));
                    },
                    "Overloading error [M.ovi,5,f]: \"Conv\" no instance available of type a b\n"
                    "Overloading error [M.ovi,5,f]: \"Conv\" no instance available of type a b\n"},
        MessageCase{"uniqueness_conflict",
                    [](OverloadingModule& m) {
                      // The argument of U is non-unique. An instance is found by type and then
                      // rejected on its attributes, which is why the message differs from that of
                      // a missing instance and prints the type with its attributes.
                      m.function("f", {}, m.member_app(m.kEq, {m.U(TypeBuilder::multi(m.t.Int()))}, {}));
                    },
                    "Overloading/Uniqueness error [M.ovi,5,f]: \"Eq\" uniqueness specification of instance "
                    "conflicts with current application (U Int)\n"},
        MessageCase{"unboxed_array_of_an_algebraic_type",
                    [](OverloadingModule& m) {
                      // L is algebraic, neither a basic type nor a record. The cases further down
                      // show that Int and the record R are accepted as elements at the same place.
                      m.function("f", {}, m.member_app(m.kSelect, {m.unboxed_array(), m.L(m.t.Int())}, {}));
                    },
                    "Overloading error of Array class [M.ovi,5,f]: L Int instance cannot be unboxed\n"},
        MessageCase{"unboxed_list_of_an_algebraic_type",
                    [](OverloadingModule& m) {
                      // The list class takes the element type alone, where the array class takes
                      // the array type and then the element.
                      m.function("f", {}, m.member_app(m.kUCons, {m.L(m.t.Int())}, {}));
                    },
                    "Overloading error of UList class [M.ovi,5,f]: L Int instance cannot be unboxed\n"},
        MessageCase{"generic_without_a_class_for_its_kind",
                    [](OverloadingModule& m) {
                      // No class was generated for gEq at any kind, so the lookup finds an empty
                      // set.
                      m.function("f", {}, m.generic_app("gEq", {m.t.Int()}));
                    },
                    "Error [M.ovi,5,f]: no generic instances of gEq for kind *\n"},
        MessageCase{"generic_with_classes_at_other_kinds_only",
                    [](OverloadingModule& m) {
                      // A class exists, but for a kind with one argument. Int has kind *, and the
                      // lookup wants that exact kind, so the result is the same message as with no
                      // class.
                      m.generated_class(KindArrow{{KindConst{}}}, m.kEq);
                      m.function("f", {}, m.generic_app("gEq", {m.t.Int()}));
                    },
                    "Error [M.ovi,5,f]: no generic instances of gEq for kind *\n"},
        MessageCase{"dictionary_that_nothing_prepared",
                    [](OverloadingModule& m) {
                      // The selection's dictionary variable was never made
                      // into a parameter.
                      m.function("f", {}, m.selection_app(m.kEq, m.b.vars.newPtr(VarInfo(VI_Empty{}))));
                    },
                    "Overloading error [M.ovi,5,f]: internal overloading of \"==\" could not be solved\n"},
        MessageCase{"dictionary_of_a_generated_function",
                    [](OverloadingModule& m) {
                      const VarInfoPtr p = m.b.vars.newPtr(VarInfo(VI_Empty{}));
                      m.function("f", {}, m.selection_app(m.kEq, p, "c;17;3"));
                    },
                    "Overloading error [M.ovi,5,f]: internal overloading of \"c [line 17]\" could not be solved\n"},
        MessageCase{"type_code_passed_inside_a_dynamic",
                    [](OverloadingModule& m) {
                      // This message has no space after the colon, and the expected text keeps it
                      // that way.
                      m.function("f", {}, m.dynamic_with_type_code_argument());
                    },
                    "Overloading error (warning for now) [M.ovi,5,f]:TC context not allowed in dynamic\n"}),
    [](const ::testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

// Reduction succeeds or fails for the component as a whole. One application at Real is enough to
// leave the valid one at Int unresolved.
TEST(OverloadingMessages, AnErrorOfTheReductionLeavesEveryApplicationOverloaded) {
  OverloadingModule m;
  const Expression* good = m.member_app(m.kEq, {m.t.Int()}, {});
  const Expression* bad = m.member_app(m.kEq, {m.t.basic(BT_Real{})}, {});
  m.function("f", {}, m.b.app(m.b.function("pair", 30), {good, bad}));
  // The rewriting is not run, so the application's information can be inspected exactly as the
  // reduction left it.
  const ResolvedOverloading r = m.resolve();
  EXPECT_TRUE(r.ro_contexts.empty());
  EXPECT_TRUE(r.ro_dictionary_pointers.empty());
  // Without the error this cell would hold the chosen instance. It must still say overloaded,
  // since a half-resolved component would mix two states.
  EXPECT_TRUE(std::holds_alternative<EI_Overloaded>(m.b.exprs.readPtr(std::get<App>(*good).app_info_ptr)));
}

// The application needs an instance that kCollect lacks at Int, and the reduction accepts this
// without a message.
TEST(OverloadingMessages, AMissingInstanceOfAClassWithoutMembersIsNeverReported) {
  OverloadingModule m;
  m.function("f", {}, m.member_app_of_class(m.kCollect, {m.t.Int()}));
  m.resolve();
  EXPECT_EQ(test::written(m.error), "");
}

// ---------------------------------------------------------------------------
// Bodies after resolution

struct BodyCase {
  // Used as the test's suffix, so it must be unique in the table.
  const char* name;
  // Builds the component. The function under test has to be added first, because the check looks
  // at index 0.
  std::function<void(OverloadingModule&)> make;
  const char* body;   // of the first function
  // Function numbers in the form "f10.0", separated by blanks. Empty when the rewriting adds no
  // call.
  const char* calls;  // recorded in the first function
};

class OverloadingBody : public ::testing::TestWithParam<BodyCase> {};

// Messages are compared before the body, so an unexpected error shows up as its text and not just
// as a strange body.
TEST_P(OverloadingBody, PassTheirDictionariesExplicitly) {
  OverloadingModule m;
  GetParam().make(m);
  m.resolve_and_rewrite();
  EXPECT_EQ(test::written(m.error), "");
  EXPECT_EQ(m.printed_body(0), GetParam().body);
  EXPECT_EQ(test::calls_text(m.fun_defs[0].fun_info.fi_calls), GetParam().calls);
}

// "{10}" after a name is a function number in this module, and "{2.4}" has a module number in
// front. "_vEq#1.==:0" selects the member at offset 0 of dictionary variable 1, and "@" applies
// the result. Argument counts cover dictionaries: x is shown with 0 even where the body uses it
// twice.
INSTANTIATE_TEST_SUITE_P(
    Overloading, OverloadingBody,
    ::testing::Values(
        BodyCase{"member_at_a_known_type",
                 [](OverloadingModule& m) {
                   // The type is known, so member == becomes the Int instance's own function,
                   // number 10. No dictionary is built, and the new dependency is recorded as a
                   // call.
                   m.function("f", {}, m.member_app(m.kEq, {m.t.Int()}, {m.b.integer(1), m.b.integer(2)}));
                 },
                 " = (=={10} 1 2)", "f10.0"},
        BodyCase{"member_of_another_module_records_no_call",
                 [](OverloadingModule& m) {
                   // The instance for Bool belongs to module 2. Calls are recorded for functions
                   // of this module, so the list stays empty although the body does call one.
                   m.function("f", {}, m.member_app(m.kEq, {m.t.basic(BT_Bool{})}, {m.b.integer(1)}));
                 },
                 " = (=={2.4} 1)", ""},
        BodyCase{"member_in_a_polymorphic_function",
                 [](OverloadingModule& m) {
                   // The type of x is open, so the context Eq 0 can't be solved and turns into a
                   // parameter. The dictionary comes before the function's own arguments.
                   const FreeVar x = m.b.var("x");
                   m.function("f", {x}, m.member_app(m.kEq, {temp(m, 0)}, {m.b.use(x), m.b.use(x)}));
                 },
                 "_vEq#1:1 x#2:0 = (_vEq#1.==:0 @ x#2 x#2)", ""},
        BodyCase{"member_through_a_superclass",
                 [](OverloadingModule& m) {
                   // Eq 0 is needed but Ord 0 is declared. No second parameter is made: the Eq
                   // dictionary is taken from the Ord one at offset 1, and == from that at offset
                   // 0. The path counts as a single use of _vOrd.
                   const FreeVar x = m.b.var("x");
                   m.declare_context(m.kOrd, {temp(m, 0)});
                   m.function("f", {x}, m.member_app(m.kEq, {temp(m, 0)}, {m.b.use(x)}));
                 },
                 "_vOrd#1:1 x#2:0 = (_vOrd#1.eq_super:1.==:0 @ x#2)", ""},
        BodyCase{"member_without_arguments_is_a_bare_selection",
                 [](OverloadingModule& m) { m.function("f", {}, m.member_app(m.kEq, {temp(m, 0)}, {})); },
                 "_vEq#1:1 = _vEq#1.==:0", ""},
        BodyCase{"instance_with_a_context",
                 [](OverloadingModule& m) {
                   // The instance for L asks for Eq on the element. At L Int that is the
                   // dictionary built from function 10, passed as the first argument of function
                   // 12, so both functions are recorded as called.
                   m.function("f", {}, m.member_app(m.kEq, {m.L(m.t.Int())}, {m.b.integer(1)}));
                 },
                 " = (=={12} (DictEq eqInt{10}) 1)", "f10.0 f12.0"},
        BodyCase{"instance_with_a_context_on_a_variable",
                 [](OverloadingModule& m) {
                   // The element type is open here, so Eq (L 0) reduces to Eq 0. The parameter is
                   // handed on as it is, and no dictionary is built.
                   m.function("f", {}, m.member_app(m.kEq, {m.L(temp(m, 0))}, {}));
                 },
                 "_vEq#1:1 = (=={12} _vEq#1)", "f12.0"},
        BodyCase{"dictionary_of_three_members_is_shared",
                 [](OverloadingModule& m) {
                   // show at L (L Int) needs the dictionary for L Int. Its three members each need
                   // the dictionary for Int, so that one is bound by a let and used three times
                   // instead of being built three times. All six instance functions involved
                   // appear among the calls.
                   m.function("f", {}, m.member_app(m.kShow, {m.L(m.L(m.t.Int()))}, {}));
                 },
                 " = (show{14} (let DictShow#1 = (DictShow showInt{16} readInt{17} sizeInt{18}) in "
                 "(DictShow (showList{14} DictShow#1) (readList{15} DictShow#1) (sizeList{19} DictShow#1))))",
                 "f14.0 f15.0 f16.0 f17.0 f18.0 f19.0"},
        BodyCase{"call_within_the_component_passes_the_dictionary",
                 [](OverloadingModule& m) {
                   // f applies nothing overloaded itself, but it calls g, which needs Eq 0. The
                   // contexts belong to the whole component, so f gets the dictionary parameter
                   // too and passes it to g ahead of x.
                   const FreeVar x = m.b.var("x");
                   m.function("f", {x}, m.b.app(m.b.function("g", 1), {m.b.use(x)}));
                   m.function("g", {}, m.member_app(m.kEq, {temp(m, 0)}, {}));
                 },
                 "_vEq#1:1 x#2:0 = (g{1} _vEq#1 x#2)", ""},
        BodyCase{"unboxed_array_of_a_basic_type_uses_the_library_instance",
                 [](OverloadingModule& m) {
                   // For a basic element type the member comes from module 1, so no special
                   // instance is made and no call is recorded.
                   m.function("f", {}, m.member_app(m.kSelect, {m.unboxed_array(), m.t.Int()}, {m.b.integer(0)}));
                 },
                 " = (select{1.7} 0)", ""},
        BodyCase{"unboxed_array_of_a_record_uses_a_special_instance",
                 [](OverloadingModule& m) {
                   // A record element has no library instance. One is made on demand, and its
                   // function takes number 40, the first free one in this module.
                   m.function("f", {}, m.member_app(m.kSelect, {m.unboxed_array(), m.R()}, {m.b.integer(0)}));
                 },
                 " = (select{40} 0)", ""},
        BodyCase{"unboxed_list_of_a_synonym_of_a_record",
                 [](OverloadingModule& m) { m.function("f", {}, m.member_app(m.kUCons, {m.S()}, {})); },
                 " = ucons{40}", ""},
        BodyCase{"specialised_instance_needs_no_dictionaries",
                 [](OverloadingModule& m) {
                   // The instance at L Bool has a specialised version, function 20. It is called
                   // in place of the general function 12, and the element's dictionary is left
                   // out.
                   m.function("f", {}, m.member_app(m.kEq, {m.L(m.t.basic(BT_Bool{}))}, {m.b.integer(1)}));
                 },
                 " = (=={20} 1)", "f20.0"},
        BodyCase{"generic_at_a_kind_is_the_member_of_its_class",
                 [](OverloadingModule& m) {
                   // Two classes are generated for different kinds, and the one that doesn't fit
                   // is added first. Int has kind *, so kEq is chosen; from there the application
                   // is resolved like an ordinary member and gives function 10.
                   m.generated_class(KindArrow{{KindConst{}}}, m.kShow);
                   m.generated_class(KindConst{}, m.kEq);
                   m.function("f", {}, m.generic_app("gEq", {m.t.Int()}));
                 },
                 " = =={10}", "f10.0"},
        BodyCase{"specialised_function_is_called_without_dictionaries",
                 [](OverloadingModule& m) {
                   // The application names function 25 as its specialised form, so that number
                   // replaces the usual 10 and no dictionary goes with it.
                   m.function("f", {}, m.specialised_member_app(m.kEq, {m.t.Int()}, 25));
                 },
                 " = (=={25} 1)", "f25.0"}),
    [](const ::testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

// A body that applies nothing overloaded is rewritten to itself, so type
// inference leaves it unwalked: the component's bodies, arities, calls and
// messages are the same either way, and such a body keeps its very
// right-hand side unless the component passes dictionaries.
struct PlainBodyCase {
  // The test's suffix; unique in the table.
  const char* name;
  // Runs twice per test on separate modules, so it must build the same component each time.
  std::function<void(OverloadingModule&)> make;
  std::vector<int32_t> plain;  // the functions without overloaded applications
  bool contexts;               // whether the component passes dictionaries
};

class OverloadingPlainBody : public ::testing::TestWithParam<PlainBodyCase> {};

// Runs one component through both routes. Two modules are built because the rewriting changes the
// function definitions in place.
TEST_P(OverloadingPlainBody, IsLeftAsTheRewritingWouldLeaveIt) {
  OverloadingModule walked, skipped;
  GetParam().make(walked);
  GetParam().make(skipped);
  // Asked before resolution, while the records still describe the bodies as they were typed.
  EXPECT_EQ(functions_without_overloading(skipped.records), GetParam().plain);
  // Keeps the right-hand sides by address, to tell an untouched expression from an equal copy
  // later. The vector is filled in member order and read by function number, which agree because
  // the members are numbered from 0.
  std::vector<const Expression*> before;
  for (int32_t i : skipped.members())
    before.push_back(std::get<TransformedBody>(skipped.fun_defs[static_cast<size_t>(i)].fun_body).tb_rhs);
  const ResolvedOverloading rw = walked.resolve_and_rewrite();
  // The argument true lets the rewriting pass over the plain bodies; the other module was walked
  // in full.
  const ResolvedOverloading rs = skipped.resolve_and_rewrite(true);
  // Confirms that the case describes itself correctly, since the address check at the end depends
  // on this flag.
  EXPECT_EQ(rs.ro_contexts.empty(), !GetParam().contexts);
  EXPECT_EQ(test::written(skipped.error), test::written(walked.error));
  for (int32_t i : skipped.members()) {
    const auto k = static_cast<size_t>(i);
    EXPECT_EQ(skipped.printed_body(i), walked.printed_body(i)) << i;
    EXPECT_EQ(skipped.fun_defs[k].fun_arity, walked.fun_defs[k].fun_arity) << i;
    EXPECT_EQ(test::calls_text(skipped.fun_defs[k].fun_info.fi_calls),
              test::calls_text(walked.fun_defs[k].fun_info.fi_calls))
        << i;
  }
  // Without contexts a plain body must be the same node as before. With contexts it must be a new
  // one, as its calls within the component gain dictionary arguments.
  for (int32_t i : GetParam().plain) {
    const Expression* rhs = std::get<TransformedBody>(skipped.fun_defs[static_cast<size_t>(i)].fun_body).tb_rhs;
    EXPECT_EQ(rhs == before[static_cast<size_t>(i)], !GetParam().contexts) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Overloading, OverloadingPlainBody,
    ::testing::Values(
        PlainBodyCase{"beside_a_member_at_a_known_type",
                      [](OverloadingModule& m) {
                        // g calls function 5, which is outside the component, so nothing in its
                        // body can change.
                        m.function("f", {}, m.member_app(m.kEq, {m.t.Int()}, {m.b.integer(1), m.b.integer(2)}));
                        m.function("g", {}, m.b.app(m.b.function("h", 5), {m.b.integer(3)}));
                      },
                      {1}, false},
        PlainBodyCase{"calling_a_member_that_takes_dictionaries",
                      [](OverloadingModule& m) {
                        // g is plain by its own record but calls f, which takes a dictionary.
                        // Leaving g alone would make its call to f one argument short, so contexts
                        // is true here.
                        const FreeVar x = m.b.var("x");
                        m.function("f", {x}, m.member_app(m.kEq, {temp(m, 0)}, {m.b.use(x), m.b.use(x)}));
                        m.function("g", {}, m.b.app(m.b.function("f", 0), {m.b.integer(3)}));
                      },
                      {1}, true},
        PlainBodyCase{"with_nothing_overloaded",
                      [](OverloadingModule& m) {
                        // Calls within the component do not make a body overloaded: g calls f, and
                        // both count as plain.
                        m.function("f", {}, m.b.integer(1));
                        m.function("g", {}, m.b.app(m.b.function("f", 0), {}));
                      },
                      {0, 1}, false}),
    [](const ::testing::TestParamInfo<PlainBodyCase>& info) { return std::string(info.param.name); });

// A component with no body to rewrite is left as the rewriting would leave
// it; any member that applies something overloaded, has a context or a
// dynamic, or has no record, sends the component to the rewriting.
struct UnwalkedCase {
  // The test's suffix, shared by the two tests below that run over this table.
  const char* name;
  // Builds the component, including any state set directly on the module, such as a failed error
  // or a removed record.
  std::function<void(OverloadingModule&)> make;
  bool left;  // whether the component is left without the rewriting
};

class OverloadingUnwalkedComponent : public ::testing::TestWithParam<UnwalkedCase> {};

// Compares the shortcut with the rewriting that already skips plain bodies. The shortcut has to
// refuse a component that it can't finish alone.
TEST_P(OverloadingUnwalkedComponent, IsLeftAsTheRewritingWouldLeaveIt) {
  OverloadingModule walked, left;
  GetParam().make(walked);
  GetParam().make(left);
  // No function has arity -1, so this value shows afterwards whether an arity was filled in or
  // left alone.
  for (OverloadingModule* m : {&walked, &left})
    for (int32_t i : m->members()) m->fun_defs[static_cast<size_t>(i)].fun_arity = -1;
  walked.resolve_and_rewrite(true);
  const ResolvedOverloading r = left.resolve();
  // The shortcut takes types as one of its inputs, so the resolved contexts are placed in them by
  // hand. An empty context list says that no dictionaries are passed.
  for (int32_t i : left.members()) {
    SymbolType st;
    st.st_context = r.ro_contexts;
    left.fun_types[static_cast<size_t>(i)] = CheckedType{st};
  }
  // Remembered so that the check after the call can show that no type code number was used up,
  // whatever the answer.
  const int32_t next_code = left.special_instances.spi_next_type_code_index;
  EXPECT_EQ(leave_plain_bodies_unwalked(left.members(), left.records, left.fun_defs, left.fun_types, left.error),
            GetParam().left);
  EXPECT_EQ(left.special_instances.spi_next_type_code_index, next_code);
  for (int32_t i : left.members()) {
    const auto k = static_cast<size_t>(i);
    // On refusal the arity must still be the marker, because the rewriting will process the
    // component from the start.
    if (!GetParam().left) {
      EXPECT_EQ(left.fun_defs[k].fun_arity, -1) << i;
      continue;
    }
    EXPECT_EQ(left.fun_defs[k].fun_arity, walked.fun_defs[k].fun_arity) << i;
    EXPECT_EQ(left.printed_body(i), walked.printed_body(i)) << i;
  }
  if (GetParam().left) {
    EXPECT_EQ(test::written(left.error), test::written(walked.error));
  }
}

// A component typed without records (one that applies nothing overloaded
// and declares no context, every member recorded) asks its members alone:
// it must leave them as the rewriting would, and touch nothing where the
// records' test sends the component to the rewriting.
TEST_P(OverloadingUnwalkedComponent, IsLeftByItsMembersAloneAsByItsRecords) {
  OverloadingModule probe;
  GetParam().make(probe);
  // Plain means one record per member, no applications in them, and a context list that is absent
  // or empty. The size comparison catches a member without a record, which the loop over records
  // could not notice.
  const bool recorded_plain =
      probe.records.size() == probe.members().size() &&
      std::all_of(probe.records.begin(), probe.records.end(), [](const OverloadingRecord& r) {
        return std::get<1>(r).empty() && (!std::get<0>(r) || std::get<0>(r)->empty());
      });
  // Cases with an applied member, a declared context or a missing record stop here. The case with
  // a dynamic goes on: its records are plain, so the refusal has to come from the function itself.
  if (!recorded_plain) GTEST_SKIP() << "a component with records to resolve keeps them";
  OverloadingModule walked, left;
  GetParam().make(walked);
  GetParam().make(left);
  for (OverloadingModule* m : {&walked, &left})
    for (int32_t i : m->members()) m->fun_defs[static_cast<size_t>(i)].fun_arity = -1;
  walked.resolve_and_rewrite(true);
  // Nothing was resolved for this module, so its functions get types without contexts.
  for (int32_t i : left.members()) left.fun_types[static_cast<size_t>(i)] = CheckedType{SymbolType()};
  EXPECT_EQ(leave_members_unwalked(left.members(), left.fun_defs, left.fun_types, left.error), GetParam().left);
  for (int32_t i : left.members()) {
    const auto k = static_cast<size_t>(i);
    // One check for both outcomes: the rewriting's arity if the component was left, otherwise the
    // untouched marker.
    EXPECT_EQ(left.fun_defs[k].fun_arity, GetParam().left ? walked.fun_defs[k].fun_arity : -1) << i;
    if (GetParam().left) {
      EXPECT_EQ(left.printed_body(i), walked.printed_body(i)) << i;
    }
  }
  if (GetParam().left) {
    EXPECT_EQ(test::written(left.error), test::written(walked.error));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Overloading, OverloadingUnwalkedComponent,
    ::testing::Values(
        UnwalkedCase{"with_nothing_overloaded",
                     [](OverloadingModule& m) {
                       // f has an argument and g has none, so the filled-in arities differ and a
                       // fixed value could not pass.
                       const FreeVar x = m.b.var("x");
                       m.function("f", {x}, m.b.use(x));
                       m.function("g", {}, m.b.app(m.b.function("f", 0), {m.b.integer(1)}));
                     },
                     true},
        UnwalkedCase{"after_an_error",
                     [](OverloadingModule& m) {
                       // The error state has failed before resolution starts. The component is
                       // still plain, so the shortcut applies, and it must do what the rewriting
                       // does after an error.
                       m.function("f", {m.b.var("x")}, m.b.integer(1));
                       m.error.ea_ok = false;
                     },
                     true},
        UnwalkedCase{"with_a_member_applied",
                     [](OverloadingModule& m) {
                       // One plain member does not help: the application in g sends the whole
                       // component to the rewriting.
                       m.function("f", {}, m.b.integer(1));
                       m.function("g", {}, m.member_app(m.kEq, {m.t.Int()}, {m.b.integer(1), m.b.integer(2)}));
                     },
                     false},
        UnwalkedCase{"with_a_declared_context",
                     [](OverloadingModule& m) {
                       // The body is plain, but the declared context makes a dictionary parameter,
                       // and adding that is work for the rewriting.
                       m.function("f", {}, m.b.integer(1));
                       m.declare_context(m.kEq, {temp(m, 0)});
                     },
                     false},
        UnwalkedCase{"with_a_dynamic",
                     [](OverloadingModule& m) {
                       // The record looks the same as in a plain case. The single entry in
                       // fi_dynamics makes the difference, so both shortcuts must look at the
                       // function as well.
                       m.function("f", {}, m.b.integer(1));
                       m.fun_defs[0].fun_info.fi_dynamics = {ExprInfoPtr()};
                     },
                     false},
        UnwalkedCase{"with_a_member_without_a_record",
                     [](OverloadingModule& m) {
                       // g's body is plain too, but without a record nothing says so, and the
                       // component is refused.
                       m.function("f", {}, m.b.integer(1));
                       m.function("g", {}, m.b.integer(2));
                       m.records.pop_back();
                     },
                     false}),
    [](const ::testing::TestParamInfo<UnwalkedCase>& info) { return std::string(info.param.name); });

// f and g select from unboxed arrays of the same record, and h builds an unboxed list of it. The
// arrays share function 40. The list needs its own instance, 41, although the record is the same,
// so the next free number ends at 42.
TEST(OverloadingSpecialInstances, AreSharedByRecordTypeAndKeptApartByClass) {
  OverloadingModule m;
  m.function("f", {}, m.member_app(m.kSelect, {m.unboxed_array(), m.R()}, {}));
  m.function("g", {}, m.member_app(m.kSelect, {m.unboxed_array(), m.R()}, {}));
  m.function("h", {}, m.member_app(m.kUCons, {m.R()}, {}));
  m.resolve_and_rewrite();
  // Fatal checks, because the entries are indexed right after.
  ASSERT_EQ(m.special_instances.spi_array_instances.size(), 1u);
  ASSERT_EQ(m.special_instances.spi_list_instances.size(), 1u);
  EXPECT_EQ(m.special_instances.spi_array_instances[0].arin_members[0].ds_index, 40);
  EXPECT_EQ(m.special_instances.spi_list_instances[0].arin_members[0].ds_index, 41);
  EXPECT_EQ(m.special_instances.spi_next_function_index, 42);
  // g is the second user of the array instance and must refer to the existing function, not to a
  // new one.
  EXPECT_EQ(m.printed_body(1), " = select{40}");
}

// Open Eq 0 arises in two functions and is kept once. Ord 1 is declared twice and kept once. Eq 1
// disappears because the dictionary of Ord 1 contains it. What remains is "Eq 0;Ord 1;", with the
// contexts from applications before the declared ones.
TEST(OverloadingContexts, DeclaredAndOpenContextsOnceWithoutSuperclasses) {
  OverloadingModule m;
  m.function("f", {}, m.member_app(m.kEq, {temp(m, 0)}, {}));
  m.function("g", {}, m.member_app(m.kEq, {temp(m, 0)}, {}));
  m.declare_context(m.kOrd, {temp(m, 1)});
  m.declare_context(m.kOrd, {temp(m, 1)});
  m.declare_context(m.kEq, {temp(m, 1)});
  const ResolvedOverloading r = m.resolve();
  std::string contexts;
  // The text gives the class and the number of the first type, which must be an open variable;
  // std::get throws for another kind of type.
  for (const TypeContext& tc : r.ro_contexts)
    contexts += type_context_class_name(tc.tc_class) + " " + std::to_string(std::get<TempV>(*tc.tc_types[0]).number) + ";";
  EXPECT_EQ(contexts, "Eq 0;Ord 1;");
}

// A component that applies nothing overloaded still has the contexts its
// members declare, and one that declares none either has none at all.
struct PlainComponentCase {
  const char* name;
  // Adds functions with constant bodies and, in some cases, declares contexts for them.
  std::function<void(OverloadingModule&)> make;
  // The contexts expected after resolution, as class and variable number with a semicolon after
  // each.
  const char* contexts;
};

class OverloadingPlainComponent : public ::testing::TestWithParam<PlainComponentCase> {};

// Applying nothing must not cut the work short too early: declared contexts still have to be
// collected and simplified, while the lists that come from applications stay empty.
TEST_P(OverloadingPlainComponent, KeepsTheDeclaredContextsOnly) {
  OverloadingModule m;
  GetParam().make(m);
  const ResolvedOverloading r = m.resolve();
  std::string contexts;
  for (const TypeContext& tc : r.ro_contexts)
    contexts += type_context_class_name(tc.tc_class) + " " + std::to_string(std::get<TempV>(*tc.tc_types[0]).number) + ";";
  EXPECT_EQ(contexts, GetParam().contexts);
  EXPECT_TRUE(r.ro_dictionary_pointers.empty());
  EXPECT_TRUE(r.ro_type_pattern_vars.empty());
  EXPECT_EQ(test::written(m.error), "");
}

INSTANTIATE_TEST_SUITE_P(
    Overloading, OverloadingPlainComponent,
    ::testing::Values(
        PlainComponentCase{"nothing_declared",
                           [](OverloadingModule& m) {
                             // The functions declare nothing at all, so their records hold no
                             // context list.
                             m.function("f", {}, m.b.integer(1));
                             m.function("g", {}, m.b.integer(2));
                           },
                           ""},
        PlainComponentCase{"an_empty_list_declared",
                           [](OverloadingModule& m) {
                             // A list that is present but empty must count the same as no list.
                             m.function("f", {}, m.b.integer(1));
                             std::get<0>(m.records.back()) = std::vector<TypeContext>{};
                           },
                           ""},
        PlainComponentCase{"a_context_declared_by_the_last_member",
                           [](OverloadingModule& m) {
                             // The first member has no context, so looking at the first record
                             // alone would miss the one that counts.
                             m.function("f", {}, m.b.integer(1));
                             m.function("g", {}, m.b.integer(2));
                             m.declare_context(m.kEq, {temp(m, 3)});
                           },
                           "Eq 3;"},
        PlainComponentCase{"a_superclass_declared_beside_its_subclass",
                           [](OverloadingModule& m) {
                             // The superclass is declared before its subclass, the reverse of the
                             // order in the test above. It must be dropped here as well.
                             m.function("f", {}, m.b.integer(1));
                             m.declare_context(m.kEq, {temp(m, 0)});
                             m.declare_context(m.kOrd, {temp(m, 0)});
                           },
                           "Ord 0;"}),
    [](const ::testing::TestParamInfo<PlainComponentCase>& info) { return std::string(info.param.name); });

// 7 is added first and 3 after it, so the starting list is already out of insertion order. The
// checks then add a number in the middle, one that is present, and one beyond the end.
TEST(OverloadingCalls, AreKeptSortedAndOnce) {
  auto text = [](std::vector<FunctionCall> calls) { return test::calls_text(calls); };
  std::vector<FunctionCall> calls = add_call(7, add_call(3, {}));
  EXPECT_EQ(text(add_call(5, calls)), "f3.0 f5.0 f7.0");
  EXPECT_EQ(text(add_call(3, add_call(5, calls))), "f3.0 f5.0 f7.0");
  EXPECT_EQ(text(add_call(9, add_call(5, calls))), "f3.0 f5.0 f7.0 f9.0");
}

// ---------------------------------------------------------------------------
// Matching

TEST(OverloadingMatch, BindsOnlyTheInstanceSide) {
  // In match the instance's type comes first and the actual type second. Variables on the instance
  // side are bound by writing to their cells in the heap, so the results are read from there.
  OverloadingModule m;
  const TypeVar a = m.t.var("a");
  const TypeVar b = m.t.var("b");
  // T a a against T Int Char: a ends bound to Char.
  EXPECT_TRUE(match(m.defs, m.P(m.t.tv(a), m.t.tv(a)), m.P(m.t.Int(), m.t.basic(BT_Char{})), m.t.heaps, m.t.arena));
  // Both occurrences of a were accepted with different types. The later binding replaces the
  // earlier one, and the two are not compared.
  EXPECT_TRUE(std::holds_alternative<TB>(*std::get<TVI_Type>(m.t.heaps.th_vars.readPtr(a.tv_info_ptr)).type));
  // Different basic types do not match.
  EXPECT_FALSE(match(m.defs, m.t.Int(), m.t.basic(BT_Real{}), m.t.heaps, m.t.arena));
  // The actual type is still open. It is not bound to L b to make the match succeed; the result is
  // false until inference knows more.
  EXPECT_FALSE(match(m.defs, m.L(m.t.tv(b)), temp(m, 3), m.t.heaps, m.t.arena));
  // An actual synonym application matches the instance of its expansion.
  EXPECT_TRUE(match(m.defs, m.R(), m.S(), m.t.heaps, m.t.arena));
}

// The pattern applies a constructor variable. Arguments are paired from the back, and those left
// over at the front go to the variable: m a against P Int Bool gives a = Bool and m = P Int.
TEST(OverloadingMatch, ConstructorVariablesTakeTheFrontArguments) {
  OverloadingModule m;
  const TypeVar v = m.t.var("m");
  const TypeVar a = m.t.var("a");
  // Builds the variable applied to the given types, each with a non-unique attribute.
  auto applied = [&](std::vector<const Type*> args) {
    std::vector<AType> as;
    for (const Type* x : args) as.push_back(TypeBuilder::multi(x));
    return m.t.type(TConsVarApp{ConsVariable(CV{v}), std::move(as)});
  };
  EXPECT_TRUE(match(m.defs, applied({m.t.tv(a)}), m.P(m.t.Int(), m.t.basic(BT_Bool{})), m.t.heaps, m.t.arena));
  // P takes two arguments and the pattern uses one, so the bound type has 2 - 1 = 1 argument, and
  // its symbol's arity is lowered to agree with that.
  const auto& bound = std::get<TA>(*std::get<TVI_Type>(m.t.heaps.th_vars.readPtr(v.tv_info_ptr)).type);
  EXPECT_EQ(bound.type_symb.type_arity, 1);
  EXPECT_EQ(bound.type_args.size(), 1u);
  // The pattern wants three arguments but P has two, so none can be split off for the variable and
  // the match fails.
  EXPECT_FALSE(match(m.defs, applied({m.t.tv(a), m.t.tv(a), m.t.tv(a)}), m.P(m.t.Int(), m.t.Int()), m.t.heaps,
                     m.t.arena));
}

// The application's attribute comes first and the instance's second. All calls share the coercions
// in c, so their order matters: a commitment made by one is seen by the next.
TEST(OverloadingMatch, InstanceAttributesFitOrCommitTheApplication) {
  Coercions c;
  // Attribute variables index these tables, so both must reach at least number 5, which is used
  // below.
  c.coer_demanded.assign(8, CoercionTree(CT_Empty{}));
  c.coer_offered.assign(8, CoercionTree(CT_Empty{}));
  const TypeAttribute unique(TA_Unique{});
  const TypeAttribute multi(TA_Multi{});
  // Fixed attributes have to be equal; neither unique nor non-unique is converted to the other.
  EXPECT_FALSE(check_instance_attribute(multi, unique, true, c));
  EXPECT_FALSE(check_instance_attribute(unique, multi, true, c));
  // Variable 5 is undecided, so it can meet the instance's demand, and the call records in c that
  // it is unique.
  EXPECT_TRUE(check_instance_attribute(TypeAttribute(TA_TempVar{5}), unique, true, c));
  // Attribute variable 5 is unique now: it cannot also be non-unique.
  EXPECT_FALSE(check_instance_attribute(TypeAttribute(TA_TempVar{5}), multi, true, c));
  // An attribute variable in the instance makes no demand that the unique application could break.
  EXPECT_TRUE(check_instance_attribute(unique, TypeAttribute(TA_Var{}), true, c));
}

// Lists and pairs are different constructors of module 1 but get the same number. Lists take 0,
// Int takes 1, and pairs find the existing entry and return 0 without advancing the counter.
TEST(OverloadingTypeCodes, ConstructorsOfThePredefinedModuleShareOneNumber) {
  OverloadingModule m;
  int32_t next = 0;
  std::vector<GlobalTCInstance> list;
  const TypeCodeConstructor lists(GTT_PredefTypeConstructor{Global<int32_t>{1, 1}});
  const TypeCodeConstructor pairs(GTT_PredefTypeConstructor{Global<int32_t>{8, 1}});
  const TypeCodeConstructor ints(GTT_Basic{BasicType(BT_Int{})});
  EXPECT_EQ(add_tc_instance(lists, next, list), 0);
  EXPECT_EQ(add_tc_instance(ints, next, list), 1);
  EXPECT_EQ(add_tc_instance(pairs, next, list), 0);
  ASSERT_EQ(list.size(), 2u);
  // Int was added second but stands first: the table is ordered by constructor, not by number, so
  // an entry's position is not its number.
  EXPECT_TRUE(std::holds_alternative<GTT_Basic>(list[0].gtci_constructor));
  EXPECT_EQ(next, 2);
}

// "C<number>(<arguments>)" for a constructor, "T<cell>" for a dictionary,
// "V<cell>" for a variable, cells numbered in order of appearance.
std::string code_text(const TypeCodeExpression& code, std::vector<uintptr_t>& cells) {
  // Gives a cell its position in the list plus one, adding it if it is new. The caller owns the
  // list, so numbers stay the same across several codes.
  auto cell = [&](VarInfoPtr p) {
    const uintptr_t key = ptrToInt(p);
    for (size_t i = 0; i < cells.size(); ++i)
      if (cells[i] == key) return std::to_string(i + 1);
    cells.push_back(key);
    return std::to_string(cells.size());
  };
  if (const auto* c = std::get_if<TCE_Constructor>(&code)) {
    std::string out = "C" + std::to_string(c->index);
    if (c->args.empty()) return out;
    out += "(";
    for (size_t i = 0; i < c->args.size(); ++i) out += (i == 0 ? "" : " ") + code_text(c->args[i], cells);
    return out + ")";
  }
  if (const auto* t = std::get_if<TCE_TypeTerm>(&code)) return "T" + cell(t->var);
  if (const auto* v = std::get_if<TCE_Var>(&code)) return "V" + cell(v->var);
  return std::string(constructorName(code));
}

// The three requests are a list of Int, an open variable, and a function from another open
// variable to Int. Known parts become numbered constructors, and open parts refer to the
// dictionary of their context.
TEST(OverloadingTypeCodes, ARequestGetsGlobalCodesOrTheDictionaryOfAnOpenContext) {
  OverloadingModule m;
  const Expression* known = m.type_code_app(m.list(m.t.Int()));
  const Expression* open = m.type_code_app(temp(m, 0));
  const Expression* function = m.type_code_app(m.t.fun(temp(m, 1), m.t.Int()));
  m.function("f", {}, m.b.app(m.b.function("triple", 29), {known, open, function}));
  const ResolvedOverloading r = m.resolve();
  // Fatal, since the contexts and type codes read below are there after a resolution without
  // errors.
  ASSERT_EQ(test::written(m.error), "");
  // Seeding the list with the two context variables fixes T1 as the first context and T2 as the
  // second, so the texts show which context a code refers to.
  std::vector<uintptr_t> cells{ptrToInt(r.ro_contexts.at(0).tc_var), ptrToInt(r.ro_contexts.at(1).tc_var)};
  // Reads the codes that resolution stored with the application. std::get throws if the request
  // was not resolved to type codes.
  auto codes = [&](const Expression* e) {
    const auto& tc = std::get<EI_TypeCodes>(m.b.exprs.readPtr(std::get<App>(*e).app_info_ptr));
    std::string out;
    for (const TypeCodeExpression& c : tc.type_codes) out += code_text(c, cells);
    return out;
  };
  // The list constructor is numbered before its argument; the arrow comes
  // after both.
  EXPECT_EQ(codes(known), "C0(C1)");
  EXPECT_EQ(codes(open), "T1");
  // Int reuses number 1 from the list's argument, so only the arrow takes a new number here.
  EXPECT_EQ(codes(function), "C2(T2 C1)");
  // The table's order differs from the numbering: the basic type has number 1 but comes before the
  // predefined constructor with 0.
  std::string order;
  for (const GlobalTCInstance& g : m.special_instances.spi_type_code_instances)
    order += std::string(constructorName(g.gtci_constructor)) + std::to_string(g.gtci_index) + " ";
  EXPECT_EQ(order, "GTT_Basic1 GTT_PredefTypeConstructor0 GTT_Function2 ");
  // The list of Int is fully known and leaves no context behind.
  EXPECT_EQ(r.ro_contexts.size(), 2u);
}

// The conversion ends the process, so it runs in a child process by way of EXPECT_EXIT. The test
// requires exit code 255; the empty pattern accepts any message.
TEST(OverloadingTypeCodes, ATypeOfAnotherModuleNeedsItsTypeCodeType) {
  OverloadingModule m;
  // L is not followed by the type TC;L.
  EXPECT_EXIT(toTypeCodeConstructor(Global<int32_t>{5, 3}, m.defs), ::testing::ExitedWithCode(255), "");
}

}  // namespace
}  // namespace ovc
