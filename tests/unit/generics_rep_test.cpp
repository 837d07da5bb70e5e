// The representations generic specialisation derives for the types its
// derived cases name: the structures, the descriptors, the conversions and
// the iso function, printed; and the messages of the first step.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "generics_fixture.h"

namespace ovc::test {
namespace {

// A newline follows each line, the last one too, so the expected texts below end in "\n"; an empty
// list gives the empty string.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// One derived type. `make` adds the type to the main module and returns its index in
// com_type_defs; `structure` and `functions` are compared with the printed result character by
// character.
struct RepCase {
  const char* name;
  std::function<int32_t(GenericsModule&)> make;
  const char* structure;
  const char* functions;
};

class RepresentationTest : public ::testing::TestWithParam<RepCase> {};

// Runs the whole first step on one type and compares both outcomes: the representation stored with
// the type, and the functions appended to m.funs.
TEST_P(RepresentationTest, DerivedCaseGetsTheTypesFunctions) {
  GenericsModule m;
  const int32_t t = GetParam().make(m);
  const int32_t g = m.generic("show", {}, SymbolType{});
  // The derived case itself takes function 0, which is why the generated functions start at 1 here
  // and in the expected texts.
  m.gencase(g, m.cons_of(t));
  const IndexRange range = derive_generic_representations(m.gs);
  EXPECT_EQ(m.messages(), "");
  EXPECT_EQ(range.ir_from, 1);
  // The range is half open: ir_to is the index after the last generated function, so nothing may
  // be appended behind them.
  EXPECT_EQ(range.ir_to, static_cast<int32_t>(m.funs.size()));
  const OptionalBox<GenericTypeRep>& rep = m.td_infos[GenericsModule::kMain][static_cast<size_t>(t)].tdi_gen_rep;
  // A fatal check, because the lines below dereference the representation.
  ASSERT_TRUE(rep.has_value());
  EXPECT_EQ(structure_text(rep->gtr_first), GetParam().structure);
  EXPECT_EQ(rep->gtr_second.ds_ident.id_name.str(), "iso" + m.main().com_type_defs[static_cast<size_t>(t)].td_name.id_name.str());
  // The iso function must be generated last. For U the functions are 1 to 6 and ir_to is 7, so iso
  // stands at 6.
  EXPECT_EQ(rep->gtr_second.ds_index, range.ir_to - 1);
  // Printing starts at function 1, which leaves out the derived case's own function 0.
  EXPECT_EQ(joined(functions_text(m.funs, 1)), GetParam().functions);
}

// Each group becomes a bracketed list of function indices: members 1, 2 and 3 print as "[1 2 3]",
// and a group without members as "[]".
std::string groups_text(const std::vector<Group>& groups) {
  std::string out;
  for (const Group& g : groups) {
    out += "[";
    for (size_t i = 0; i < g.gr_members.size(); ++i) out += (i ? " " : "") + std::to_string(g.gr_members[i]);
    out += "]";
  }
  return out;
}

// Descriptors refer to each other in a cycle, tdi_T to cdi_A and cdi_A back to tdi_T, so they have
// to be in one group. The functions after them refer to earlier ones and can stand alone.
TEST(Representation, DescriptorsShareAGroupAndEveryOtherFunctionHasItsOwn) {
  GenericsModule m;
  // Two empty groups exist beforehand, so that new groups must be appended and numbered from 2.
  // Group numbers and function indices thereby differ: function 4 is in group 3 and function 8 in
  // group 7.
  m.groups.resize(2);
  const int32_t t = m.algebraic("T", {}, {{"A", {}}, {"B", {}}});
  m.gencase(m.generic("show", {}, SymbolType{}), m.cons_of(t));
  derive_generic_representations(m.gs);
  // tdi_T, cdi_A, cdi_B; gcdi_A, gcdi_B; the two conversions and the iso.
  EXPECT_EQ(groups_text(m.groups), "[][][1 2 3][4][5][6][7][8]");
  // Checks the link in the other direction: the group number stored in a function has to lead to a
  // group that lists this function. Function 0 belongs to the derived case and is left out.
  for (size_t f = 1; f < m.funs.size(); ++f) {
    const int32_t group = m.funs[f].fun_info.fi_group_index;
    // Fatal, since a negative number cast to size_t would index far outside the groups.
    ASSERT_GE(group, 0);
    EXPECT_NE(std::find(m.groups[static_cast<size_t>(group)].gr_members.begin(),
                        m.groups[static_cast<size_t>(group)].gr_members.end(), static_cast<int32_t>(f)),
              m.groups[static_cast<size_t>(group)].gr_members.end());
  }
  // The calls of the main module's functions, for grouping.
  EXPECT_EQ(calls_text(m.funs[1].fun_info.fi_calls), "f3.-1 f2.-1");
  // Function 8 is isoT, which calls the conversions 6 and 7. The list runs against the order in
  // the body: isoT names 7 before 6, just as tdi_T names 2 before 3 and is listed with f3 first.
  EXPECT_EQ(calls_text(m.funs[8].fun_info.fi_calls), "f6.-1 f7.-1");
}

// The two cases belong to different generics but name the same type, so the second has to find the
// representation made for the first.
TEST(Representation, TwoDerivedCasesOfOneTypeShareItsRepresentation) {
  GenericsModule m;
  const int32_t t = m.algebraic("T", {}, {{"A", {}}});
  m.gencase(m.generic("show", {}, SymbolType{}), m.cons_of(t));
  m.gencase(m.generic("eq", {}, SymbolType{}), m.cons_of(t));
  const IndexRange range = derive_generic_representations(m.gs);
  // The cases take functions 0 and 1. T with one constructor needs six functions: tdi_T, cdi_A,
  // gcdi_A, two conversions and isoT. That gives 2 to 8; a second representation would end at 14.
  EXPECT_EQ(range.ir_from, 2);
  EXPECT_EQ(range.ir_to, 8);
  EXPECT_EQ(m.funs.size(), 8u);
}

// Four cases, each for another reason without a type to represent: one has a function written out,
// the others stand for a basic type, the arrow and a type variable.
TEST(Representation, CasesWithoutADerivedTypeAddNothing) {
  GenericsModule m;
  const int32_t t = m.algebraic("T", {}, {{"A", {}}});
  const int32_t g = m.generic("show", {}, SymbolType{});
  FunDef written;
  written.fun_symb = m.arena.ident("show_T");
  // A body already in transformed form marks the case as written out. Its expression is of no
  // interest here and is not printed.
  written.fun_body = TransformedBody{{}, m.arena.make<Expression>(EE{})};
  // T is an algebraic type that could be represented; the function passed along is what keeps the
  // step from doing so.
  m.gencase(g, m.cons_of(t), Yes(std::move(written)));
  m.gencase(g, TypeConsBasic{BT_Int{}});
  m.gencase(g, TypeConsArrow{});
  m.gencase(g, TypeConsVar{m.var("c")});
  const IndexRange range = derive_generic_representations(m.gs);
  // The cases occupy functions 0 to 3, so the empty range begins and ends at 4, the size of
  // m.funs, and not at 0.
  EXPECT_EQ(range.ir_from, 4);
  EXPECT_EQ(range.ir_to, 4);
  EXPECT_EQ(m.funs.size(), 4u);
  // Index 0 is T. An empty range could still go with a stored structure, so the absence of one is
  // checked separately.
  EXPECT_FALSE(m.td_infos[GenericsModule::kMain][0].tdi_gen_rep.has_value());
  EXPECT_EQ(m.messages(), "");
}

// One refusal. `run` does whatever leads to the error, and `messages` is the complete text
// written, so an additional or repeated message fails the test as well.
struct MessageCase {
  const char* name;
  std::function<void(GenericsModule&)> run;
  const char* messages;
};

class RepresentationMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(RepresentationMessageTest, WritesExactly) {
  GenericsModule m;
  GetParam().run(m);
  EXPECT_EQ(m.messages(), GetParam().messages);
  // Writing a message is not enough: the error state has to be marked as failed too, as later
  // steps can then be stopped by it.
  EXPECT_FALSE(m.error.ea_ok);
}

// Adds a derived case of `show` for the type and runs the first step. The range is dropped, as the
// callers look at the messages or at the stored structure.
void derive(GenericsModule& m, int32_t type) {
  m.gencase(m.generic("show", {}, SymbolType{}), m.cons_of(type));
  derive_generic_representations(m.gs);
}

const MessageCase kMessageCases[] = {
    {"derived_case_of_a_synonym",
     [](GenericsModule& m) { derive(m, m.synonym("S", {}, m.Int())); },
     "Error [M.ovi,7,show]:cannot derive a generic instance for a synonym type S\n"},
    {"derived_case_of_an_abstract_type", [](GenericsModule& m) { derive(m, m.abstract("A")); },
     "Error [M.ovi,7,show]:cannot derive a generic instance for an abstract type A\n"},
    {"derived_case_of_an_abstract_synonym",
     [](GenericsModule& m) { derive(m, m.add_type("AS", {}, TypeRhs(AbstractSynType{0, m.Int()}))); },
     "Error [M.ovi,7,show]:cannot derive a generic instance for an abstract type AS\n"},
    // The builders of a representation refuse what the step does not hand
    // them, each at the type.
    {"builders_on_a_synonym",
     [](GenericsModule& m) {
       // The 4 is the line of the type. It differs from the 7 of the case, so the messages show
       // which position was used.
       const int32_t s = m.synonym("S", {}, m.Int(), 4);
       m.gencase(m.generic("show", {}, SymbolType{}), m.cons_of(s));
       // The state that collects generated functions has to be started before a builder is called
       // directly.
       GeneratedFunctions generated = start_generated_functions(m.gs);
       // Calling this directly goes around the check that refuses a synonym at the derived case. A
       // failed builder does not stop the ones after it, hence four messages: one from the
       // descriptors, one from the structure and two from the isomorphisms.
       derive_type_representation(GlobalIndex{GenericsModule::kMain, s}, m.main().com_gencase_defs[0], m.gs,
                                  generated);
     },
     "Error [M.ovi,4,S]:cannot build constructor uinformation for a synonym type\n"
     "Error [M.ovi,4,S]:cannot build a generic representation of a synonym type\n"
     "Error [M.ovi,4,S]:cannot build isomorphisms for a synonym type\n"
     "Error [M.ovi,4,S]:cannot build isomorphisms for a synonym type\n"},
    {"builders_on_an_abstract_type",
     [](GenericsModule& m) {
       // No derived case is added here, as the two builders called below take the type itself and
       // not a case.
       const int32_t a = m.abstract("A", 4);
       GeneratedFunctions generated = start_generated_functions(m.gs);
       buildTypeDefInfo(GenericsModule::kMain, m.main().com_type_defs[static_cast<size_t>(a)], m.gs, generated);
       // Each of the two calls adds one message, in the order of the calls.
       build_type(GlobalIndex{GenericsModule::kMain, a}, {}, m.gs);
     },
     "Error [M.ovi,4,A]:cannot build constructor uinformation for an abstract type\n"
     "Error [M.ovi,4,A]:cannot build a generic representation of an abstract type\n"},
    // Types the structure cannot hold, each reported with the type, the
    // rest of the type represented.
    {"fields_the_structure_cannot_hold",
     [](GenericsModule& m) {
       // An arrow with one argument given, printed as "(->) o Int" in the message. The bare arrow
       // in the third place prints as "(->)".
       const AType arrow1 = m.multi(m.type(TArrow1{m.Int()}));
       // The good field stands between two bad ones: the first failure must not end the walk, so
       // the third argument is reported too, in the order of the arguments.
       derive(m, m.algebraic("T", {}, {{"C", {arrow1, m.Int(), m.multi(m.type(TArrow{}))}}}, 3));
     },
     "Error [M.ovi,3,T]:(can not build generic representation for this type, (->) o Int) \n"
     "Error [M.ovi,3,T]:(can not build generic representation for this type, (->)) \n"},
};

// The case name becomes part of the test name, so gtest needs it to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Messages, RepresentationMessageTest, ::testing::ValuesIn(kMessageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One bad field does not discard the type's structure. Int keeps its place as "(*)", the arrow
// becomes E beside it, and the constructor around them stays, so the specialisation meets E
// exactly where the field was.
TEST(Representation, AFailedFieldLeavesTheErrorStructureInItsPlace) {
  GenericsModule m;
  const int32_t t = m.algebraic("T", {}, {{"C", {m.Int(), m.multi(m.type(TArrow{}))}}});
  derive(m, t);
  EXPECT_EQ(structure_text(m.td_infos[GenericsModule::kMain][static_cast<size_t>(t)].tdi_gen_rep->gtr_first),
            "<gcdi_C ({*->*->*} (*) E)>");
}

// In a structure "<gcdi_X ...>" wraps the arguments of a constructor, and an application prints as
// its kind followed by its parts. Names are not shown there: Int and a constructor without
// arguments both give "(*)", a sum and a pair both "{*->*->*}". The conversions tell them apart by
// UNIT, LEFT, RIGHT and PAIR. Variable numbers run on through the whole text: U's first conversion
// uses 1 and 2, the second begins at 3.
const RepCase kRepCases[] = {
    {"one_constructor_without_arguments",
     [](GenericsModule& m) { return m.algebraic("U", {}, {{"MkU", {}}}); },
     "<gcdi_MkU (*)>", "1: tdi_U = _GenericTypeDefDescriptor \"U\" 0 1 (_Cons cdi_MkU _Nil)\n"
     "2: cdi_MkU = _GenericConsDescriptor \"MkU\" 0 GenConsNoPrio tdi_U (GenTypeCons \"U\") _Nil 0\n"
     "3: gcdi_MkU = GenericConsInfo cdi_MkU\n"
     "4: toGenericFromU c#1 = case c#1 of {CONS c#2 -> case c#2 of {UNIT -> MkU}}\n"
     "5: fromGenericToU x#3 = case x#3 of {MkU -> CONS UNIT}\n"
     "6: isoU = _Bimap fromGenericToU toGenericFromU\n"},
    // Three constructors: the first on the left, the other two on the right.
    {"three_constructors_with_arguments",
     [](GenericsModule& m) {
       // The type parameter is shared by the declaration and the fields below, so that they refer
       // to the same variable.
       const TypeVar a = m.var("a");
       // Tree is recursive, so its index is needed before it exists. The next type added gets the
       // current size as its index; a type added in between would make the fields name the wrong
       // one.
       const int32_t t = static_cast<int32_t>(m.main().com_type_defs.size());
       const AType tree = m.app("Tree", t, {m.tv(a)});
       // Node's three arguments are halved like the constructors: one on the left, two on the
       // right, giving PAIR x1 (PAIR x2 x3). A recursive field stays an application "({*->*} a)"
       // and is not unfolded. In the conversion to the generic form, names combine constructor and
       // argument number: x32 is the second argument of the third constructor.
       return m.algebraic("Tree", {a}, {{"Leaf", {}}, {"One", {m.tv(a)}}, {"Node", {tree, m.tv(a), tree}}});
     },
     "({*->*->*} <gcdi_Leaf (*)> ({*->*->*} <gcdi_One a> <gcdi_Node ({*->*->*} ({*->*} a) ({*->*->*} a ({*->*} a)))>))", "1: tdi_Tree = _GenericTypeDefDescriptor \"Tree\" 1 3 (_Cons cdi_Leaf (_Cons cdi_One (_Cons cdi_Node _Nil)))\n"
     "2: cdi_Leaf = _GenericConsDescriptor \"Leaf\" 0 GenConsNoPrio tdi_Tree (GenTypeApp (GenTypeCons \"Tree\") (GenTypeVar \"a\")) _Nil 0\n"
     "3: cdi_One = _GenericConsDescriptor \"One\" 1 GenConsNoPrio tdi_Tree (GenTypeArrow (GenTypeVar \"a\") (GenTypeApp (GenTypeCons \"Tree\") (GenTypeVar \"a\"))) _Nil 1\n"
     "4: cdi_Node = _GenericConsDescriptor \"Node\" 3 GenConsNoPrio tdi_Tree (GenTypeArrow (GenTypeApp (GenTypeCons \"Tree\") (GenTypeVar \"a\")) (GenTypeArrow (GenTypeVar \"a\") (GenTypeArrow (GenTypeApp (GenTypeCons \"Tree\") (GenTypeVar \"a\")) (GenTypeApp (GenTypeCons \"Tree\") (GenTypeVar \"a\"))))) _Nil 2\n"
     "5: gcdi_Leaf = GenericConsInfo cdi_Leaf\n"
     "6: gcdi_One = GenericConsInfo cdi_One\n"
     "7: gcdi_Node = GenericConsInfo cdi_Node\n"
     "8: toGenericFromTree c#1 = case c#1 of {LEFT c#2 -> case c#2 of {CONS c#3 -> case c#3 of {UNIT -> Leaf}}; RIGHT c#4 -> case c#4 of {LEFT c#5 -> case c#5 of {CONS x1#6 -> One x1#6}; RIGHT c#7 -> case c#7 of {CONS c#8 -> case c#8 of {PAIR x1#9 c#10 -> case c#10 of {PAIR x2#11 x3#12 -> Node x1#9 x2#11 x3#12}}}}}\n"
     "9: fromGenericToTree x#13 = case x#13 of {Leaf -> LEFT (CONS UNIT); One x21#14 -> RIGHT (LEFT (CONS x21#14)); Node x31#15 x32#16 x33#17 -> RIGHT (RIGHT (CONS (PAIR x31#15 (PAIR x32#16 x33#17))))}\n"
     "10: isoTree = _Bimap fromGenericToTree toGenericFromTree\n"},
    {"record_of_two_fields",
     [](GenericsModule& m) { return m.record("R", {}, {{"rx", m.Int()}, {"ry", m.Bool()}}); }, "<gcdi__R ({*->*->*} <gfdi_rx (*)> <gfdi_ry (*)>)>", "1: tdi_R = _GenericTypeDefDescriptor \"R\" 0 1 (_Cons cdi__R _Nil)\n"
     "2: cdi__R = _GenericConsDescriptor \"_R\" 2 GenConsNoPrio tdi_R (GenTypeArrow (GenTypeCons \"Int\") (GenTypeArrow (GenTypeCons \"Bool\") (GenTypeCons \"R\"))) (_Cons fdi_rx (_Cons fdi_ry _Nil)) 0\n"
     "3: fdi_rx = _GenericFieldDescriptor \"rx\" 0 cdi__R\n"
     "4: fdi_ry = _GenericFieldDescriptor \"ry\" 1 cdi__R\n"
     "5: gcdi__R = GenericConsInfo cdi__R\n"
     "6: gfdi_rx = GenericFieldInfo fdi_rx\n"
     "7: gfdi_ry = GenericFieldInfo fdi_ry\n"
     "8: toGenericFromR c#1 = case c#1 of {CONS c#2 -> case c#2 of {PAIR c#3 c#4 -> case c#3 of {FIELD x1#5 -> case c#4 of {FIELD x2#6 -> _R x1#5 x2#6}}}}\n"
     "9: fromGenericToR x#7 = case x#7 of {_R x11#8 x12#9 -> CONS (PAIR (FIELD x11#8) (FIELD x12#9))}\n"
     "10: isoR = _Bimap fromGenericToR toGenericFromR\n"},
    {"record_of_one_field",
     [](GenericsModule& m) {
       const TypeVar a = m.var("a");
       // With a single field there is no PAIR: CONS directly holds FIELD. The function type counts
       // as a binary application in the structure, while the conversions pass the field through
       // whole as x1 or x11, without looking inside.
       return m.record("Box", {a}, {{"unbox", m.fun(m.tv(a), m.Int())}});
     },
     "<gcdi__Box <gfdi_unbox ({*->*->*} a (*))>>", "1: tdi_Box = _GenericTypeDefDescriptor \"Box\" 1 1 (_Cons cdi__Box _Nil)\n"
     "2: cdi__Box = _GenericConsDescriptor \"_Box\" 1 GenConsNoPrio tdi_Box (GenTypeArrow (GenTypeArrow (GenTypeVar \"a\") (GenTypeCons \"Int\")) (GenTypeApp (GenTypeCons \"Box\") (GenTypeVar \"a\"))) (_Cons fdi_unbox _Nil) 0\n"
     "3: fdi_unbox = _GenericFieldDescriptor \"unbox\" 0 cdi__Box\n"
     "4: gcdi__Box = GenericConsInfo cdi__Box\n"
     "5: gfdi_unbox = GenericFieldInfo fdi_unbox\n"
     "6: toGenericFromBox c#1 = case c#1 of {CONS c#2 -> case c#2 of {FIELD x1#3 -> _Box x1#3}}\n"
     "7: fromGenericToBox x#4 = case x#4 of {_Box x11#5 -> CONS (FIELD x11#5)}\n"
     "8: isoBox = _Bimap fromGenericToBox toGenericFromBox\n"},
    // A field of a synonym type is represented as its expansion; the
    // constructor's own type names the synonym.
    {"field_of_a_synonym_type_and_an_infix_constructor",
     [](GenericsModule& m) {
       const TypeVar b = m.var("b");
       // P gets no derived case, so no functions are generated for it and T's descriptor is still
       // function 1.
       const int32_t pair = m.algebraic("P", {}, {{"MkP", {}}});
       // S b stands for b -> P, so S Int is expanded to Int -> P and gives "({*->*->*} (*) (*))"
       // in the structure.
       const int32_t syn = m.synonym("S", {b}, m.fun(m.tv(b), m.app("P", pair, {})));
       // T is the third type of the module, and its own index must be returned, not that of P or
       // S. The priority makes the descriptor hold (GenConsPrio GenConsAssocRight 5), where the
       // other cases have GenConsNoPrio.
       return m.algebraic("T", {}, {{":+", {m.app("S", syn, {m.Int()}), m.Bool()}, Prio{Assoc::RightAssoc, 5}}});
     },
     "<gcdi_:+ ({*->*->*} ({*->*->*} (*) (*)) (*))>", "1: tdi_T = _GenericTypeDefDescriptor \"T\" 0 1 (_Cons cdi_:+ _Nil)\n"
     "2: cdi_:+ = _GenericConsDescriptor \":+\" 2 (GenConsPrio GenConsAssocRight 5) tdi_T (GenTypeArrow (GenTypeApp (GenTypeCons \"S\") (GenTypeCons \"Int\")) (GenTypeArrow (GenTypeCons \"Bool\") (GenTypeCons \"T\"))) _Nil 0\n"
     "3: gcdi_:+ = GenericConsInfo cdi_:+\n"
     "4: toGenericFromT c#1 = case c#1 of {CONS c#2 -> case c#2 of {PAIR x1#3 x2#4 -> :+ x1#3 x2#4}}\n"
     "5: fromGenericToT x#5 = case x#5 of {:+ x11#6 x12#7 -> CONS (PAIR x11#6 x12#7)}\n"
     "6: isoT = _Bimap fromGenericToT toGenericFromT\n"},
};

INSTANTIATE_TEST_SUITE_P(Types, RepresentationTest, ::testing::ValuesIn(kRepCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ovc::test

namespace ovc::test {
namespace {

// :: S f b :== f b -> b, expanded for the arguments given.
struct SynonymCase {
  const char* name;
  // Gives the arguments in the order of the parameters: the first for f, the second for b. It
  // receives the module, as types are made through it.
  std::function<std::vector<AType>(GenericsModule&)> args;
  const char* expanded;
};

class SynonymExpansionTest : public ::testing::TestWithParam<SynonymCase> {};

TEST_P(SynonymExpansionTest, ReplacesTheParametersAndFreesTheirCells) {
  GenericsModule m;
  const TypeVar f = m.var("f");
  const TypeVar b = m.var("b");
  // The parameter f is the head of an application. What replaces it decides the form of the
  // result, since a type put in this place has to take b as one more argument.
  const AType fb = m.multi(m.type(TConsVarApp{ConsVariable(CV{f}), {m.tv(b)}}));
  const int32_t s = m.synonym("S", {f, b}, m.fun(fb, m.tv(b)));
  const CheckedTypeDef& def = m.main().com_type_defs[static_cast<size_t>(s)];
  const Type* t =
      expand_synonym_application(def, TypeAttribute(TA_Multi{}), GetParam().args(m), m.heaps.hp_type_heaps, m.arena);
  EXPECT_EQ(type_text(*t), GetParam().expanded);
  // Expansion goes through the cells of the parameters, which belong to the definition and are
  // shared by its uses. A substitution left behind would show up in a later expansion.
  EXPECT_TRUE(std::holds_alternative<TVI_Empty>(m.heaps.hp_type_heaps.th_vars.readPtr(f.tv_info_ptr)));
  EXPECT_TRUE(std::holds_alternative<TVI_Empty>(m.heaps.hp_type_heaps.th_vars.readPtr(b.tv_info_ptr)));
}

// b is Int in each case, so the results differ just by what f becomes.
const SynonymCase kSynonymCases[] = {
    {"constructor_applied_to_one_more_argument",
     [](GenericsModule& m) {
       // P Bool takes Int as an additional last argument and becomes P Bool Int. No type P is
       // declared; the name and the arguments are what the printed result shows.
       return std::vector<AType>{m.app("P", 0, {m.Bool()}), m.Int()};
     },
     "((P Bool Int) -> Int)"},
    {"variable_becomes_an_application",
     [](GenericsModule& m) { return std::vector<AType>{m.tv(m.var("w")), m.Int()}; }, "((w Int) -> Int)"},
    {"arrow_applied_to_one_argument",
     [](GenericsModule& m) { return std::vector<AType>{m.multi(m.type(TArrow{})), m.Int()}; }, "(((->) Int) -> Int)"},
    {"arrow_partly_applied_gets_its_result",
     [](GenericsModule& m) { return std::vector<AType>{m.multi(m.type(TArrow1{m.Bool()})), m.Int()}; },
     "((Bool -> Int) -> Int)"},
    {"basic_type_applied_is_an_error_type",
     [](GenericsModule& m) { return std::vector<AType>{m.Bool(), m.Int()}; }, "(TE -> Int)"},
};

INSTANTIATE_TEST_SUITE_P(Synonyms, SynonymExpansionTest, ::testing::ValuesIn(kSynonymCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The variable u stands for the attribute of the synonym itself. Applying S as unique has to make
// each u in the right-hand side unique: the result Int prints as *Int, while the argument Int,
// which does not carry u, stays plain.
TEST(SynonymExpansion, TheApplicationsAttributeReplacesTheSynonymsOwn) {
  GenericsModule m;
  const AttributeVar u = m.attr_var("u");
  const int32_t s = m.synonym("S", {}, AType{TypeAttribute(TA_Var{u}), m.type(TFun{m.Int(), AType{TypeAttribute(TA_Var{u}), m.Int().at_type}})});
  // Set after the synonym is made. This ties u to the attribute of the application; u in the
  // right-hand side alone does not say which attribute it stands for.
  m.main().com_type_defs[static_cast<size_t>(s)].td_attribute = TA_Var{u};
  const Type* t = expand_synonym_application(m.main().com_type_defs[static_cast<size_t>(s)], TypeAttribute(TA_Unique{}),
                                             {}, m.heaps.hp_type_heaps, m.arena);
  EXPECT_EQ(type_text(*t), "(Int -> *Int)");
  // Attribute cells have to be emptied after the expansion, just like those of type variables.
  EXPECT_TRUE(std::holds_alternative<AVI_Empty>(m.heaps.hp_type_heaps.th_attrs.readPtr(u.av_info_ptr)));
}

}  // namespace
}  // namespace ovc::test

namespace ovc::test {
namespace {

// A substitution into a symbol type reaches under a quantifier, whose
// variables become new ones: two copies of a member type of a kind of
// order two never share the cells of what they quantify.
TEST(SymbolTypeSubstitution, ReachesUnderAQuantifierAndGivesItVariablesOfItsOwn) {
  // The type is (A.u:a: a -> u:(f a)) -> f. Replacing f by g must give the same shape with g, but
  // with a new a and a new u under the quantifier.
  GenericsModule m;
  const TypeVar a = m.var("a");
  const TypeVar f = m.var("f");
  const TypeVar g = m.var("g");
  const AttributeVar u = m.attr_var("u");
  const AType fa{TypeAttribute(TA_Var{u}), m.type(TConsVarApp{ConsVariable(CV{f}), {m.tv(a)}})};
  SymbolType st;
  // u is used both at the quantified variable and in the body, so the copy has to keep the two
  // uses linked while renewing the attribute.
  st.st_args = {m.multi(m.type(TFA{{ATypeVar{TypeAttribute(TA_Var{u}), a}}, m.type(TFun{m.tv(a), fa})}))};
  st.st_result = m.tv(f);
  st.st_arity = 1;
  TypeHeaps& heaps = m.heaps.hp_type_heaps;
  // The substitution is handed over through the cell of f, not as an argument, so it must be
  // written before the call.
  heaps.th_vars.writePtr(f.tv_info_ptr, TypeVarInfo(TVI_Type{m.type(TV{g})}));
  const SymbolType copy = apply_subst_in_symbol_type(st, heaps, m.arena);
  // The test wrote this entry and takes it away itself, after the copy is made.
  heaps.th_vars.writePtr(f.tv_info_ptr, TypeVarInfo(TVI_Empty{}));

  const auto& q = std::get<TFA>(*copy.st_args[0].at_type);
  ASSERT_EQ(q.vars.size(), 1u);
  const TypeVar& fresh = q.vars[0].atv_variable;
  EXPECT_FALSE(fresh.tv_info_ptr.sameCell(a.tv_info_ptr));
  // Just the cell is new; the name stays, so names cannot be used to tell the two variables apart.
  EXPECT_EQ(fresh.tv_name.id_name.str(), "a");
  const auto& body = std::get<TFun>(*q.type);
  // The occurrence in the body has to point to the new cell. Renewing the quantifier alone would
  // leave this a free.
  EXPECT_TRUE(std::get<TV>(*body.arg_type.at_type).tv_info_ptr.sameCell(fresh.tv_info_ptr));
  const auto& app = std::get<TConsVarApp>(*body.res_type.at_type);
  EXPECT_TRUE(std::get<CV>(app.cons_var).tv_info_ptr.sameCell(g.tv_info_ptr));
  EXPECT_TRUE(std::get<TV>(*app.type_args[0].at_type).tv_info_ptr.sameCell(fresh.tv_info_ptr));
  const auto& attr = std::get<TA_Var>(q.vars[0].atv_attribute);
  EXPECT_FALSE(attr.var().av_info_ptr.sameCell(u.av_info_ptr));
  // Both uses of u must lead to one and the same new attribute variable; two separate new ones
  // would lose the link.
  EXPECT_TRUE(std::get<TA_Var>(body.res_type.at_attribute).var().av_info_ptr.sameCell(attr.var().av_info_ptr));
  // Only g is free; the old cells are empty again.
  ASSERT_EQ(copy.st_vars.size(), 1u);
  // The source's st_vars were never filled, so the copy's list is collected from the copied type.
  // g occurs in the argument and in the result but is listed once.
  EXPECT_TRUE(copy.st_vars[0].tv_info_ptr.sameCell(g.tv_info_ptr));
  // The attribute is bound by the quantifier and therefore does not count as free.
  EXPECT_TRUE(copy.st_attr_vars.empty());
  // The old cells hold the new variables during the copy. If they stayed filled, a second copy
  // could pick up the variables of the first.
  EXPECT_TRUE(std::holds_alternative<TVI_Empty>(heaps.th_vars.readPtr(a.tv_info_ptr)));
  EXPECT_TRUE(std::holds_alternative<AVI_Empty>(heaps.th_attrs.readPtr(u.av_info_ptr)));
}

}  // namespace
}  // namespace ovc::test
