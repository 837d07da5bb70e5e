// The names and class tables of generics, the kinds a case needs, the
// classes made per generic and kind with their members' types, the
// specialisation of a generic to a structure, and the classes of generic
// contexts.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "generics_fixture.h"

namespace ovc::test {
namespace {

const Kind kStar = KindConst{};
// Takes the kinds of the arguments only; the result of an arrow is *, so arrow({kStar}) is * -> *.
Kind arrow(std::vector<Kind> args) { return KindArrow{std::move(args)}; }
const Kind kStarStar = arrow({kStar});

std::string kinds_text(const std::vector<Kind>& kinds) {
  std::string out;
  for (const Kind& k : kinds) out += (out.empty() ? "" : " ") + toString(k);
  return out;
}

TEST(GenericNames, KindTexts) {
  // * is written s, and an arrow writes its arguments and then an s for its result. An arrow as an
  // argument is enclosed in o and c, so (* -> *) -> * is o, ss, c, s. Without that enclosure it
  // would read sss, the text of * -> * -> *, and two classes would get one name.
  const struct {
    Kind kind;
    const char* text;
  } cases[] = {
      {kStar, "s"},
      {kStarStar, "ss"},
      {arrow({kStar, kStar}), "sss"},
      {arrow({kStarStar}), "osscs"},
      {arrow({kStarStar, kStar}), "osscss"},
      {arrow({kStar, kStarStar}), "sosscs"},
      {arrow({arrow({kStarStar})}), "oosscscs"},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_to_str(c.kind), c.text) << toString(c.kind);
}

TEST(GenericNames, ClassAndCaseFunctionNamesHaveNoCell) {
  Arena arena;
  const Ident eq = arena.ident("eq");
  const Ident c = genericIdentToClassIdent(eq, kStarStar, arena);
  EXPECT_EQ(c.id_name.str(), "eq_ss");
  EXPECT_TRUE(c.id_info.sameCell(SymbolPtr()));
  TypeSymbIdent list;
  list.type_ident = arena.ident("_List");
  // The joining underscore is added even when the type's name starts with one, hence the two in
  // eq__List.
  EXPECT_EQ(genericIdentToFunIdent(eq, TypeConsSymb{list}, arena).id_name.str(), "eq__List");
  EXPECT_EQ(genericIdentToFunIdent(eq, TypeConsArrow{}, arena).id_name.str(), "eq_ARROW");
  EXPECT_EQ(genericIdentToFunIdent(eq, TypeConsBasic{BT_Int{}}, arena).id_name.str(), "eq_Int");
}

TEST(GenericClassTable, FindsEachKindInItsListAndLeavesTheOldTable) {
  const auto empty = empty_generic_class_table();
  EXPECT_FALSE(lookupGenericClassInfo(kStar, empty));
  const Kind two = arrow({kStar, kStar});
  const Kind higher_two = arrow({kStarStar, kStar});
  // Adding returns a new table, so the result has to be kept. The numbers are the module, the
  // class and the member.
  auto table = add_generic_class_info(empty, two, 3, 10, 20);
  table = add_generic_class_info(table, higher_two, 3, 11, 21);
  // A kind is filed under its number of arguments, so both of these are in list 2 although one is
  // of a higher order.
  EXPECT_EQ(table[2].size(), 2u);
  EXPECT_EQ(lookupGenericClassInfo(two, table)->gci_class, 10);
  EXPECT_EQ(lookupGenericClassInfo(higher_two, table)->gci_member, 21);
  // This kind also has two arguments and belongs to the same list, so the lookup must compare
  // whole kinds and not only their length.
  EXPECT_FALSE(lookupGenericClassInfo(arrow({arrow({kStar, kStar}), kStar}), table));
  EXPECT_TRUE(empty[2].empty());
  // The entry added last is found first.
  table = add_generic_class_info(table, two, 3, 12, 22);
  EXPECT_EQ(lookupGenericClassInfo(two, table)->gci_class, 12);
  // A kind of 32 or more arguments is kept and found as any other.
  const Kind wide = KindArrow{std::vector<Kind>(40, kStar)};
  table = add_generic_class_info(table, wide, 3, 13, 23);
  EXPECT_EQ(lookupGenericClassInfo(wide, table)->gci_class, 13);
  // 41 arguments are not taken for the 40 just added: wide kinds are still told apart by their
  // arguments.
  EXPECT_FALSE(lookupGenericClassInfo(KindArrow{std::vector<Kind>(41, kStar)}, table));
}

TEST(GenericKinds, SubkindsOfACase) {
  // The kind itself comes first, then the subkinds of its first argument, then those of the arrow
  // left without that argument. For * -> * -> * that is the whole, *, and then {*->*} with its *
  // and *. Repeats are kept.
  const struct {
    Kind kind;
    const char* subkinds;
  } cases[] = {
      {kStar, "*"},
      {kStarStar, "{*->*} * *"},
      {arrow({kStar, kStar}), "{*->*->*} * {*->*} * *"},
      {arrow({kStarStar}), "{{*->*}->*} {*->*} * * *"},
  };
  for (const auto& c : cases) EXPECT_EQ(kinds_text(determine_subkinds(c.kind)), c.subkinds) << toString(c.kind);
}

TEST(GenericKinds, KindOfTheTypeConstructorOfACase) {
  GenericsModule m;
  const int32_t list = m.algebraic("L", {m.var("a")}, {{"N", {}}});
  const int32_t unit = m.algebraic("U", {}, {{"MkU", {}}});
  // The kind is built from the kinds noted for the type's parameters in td_infos: one parameter of
  // kind * gives {*->*}, none gives plain *.
  EXPECT_EQ(toString(type_cons_kind(m.cons_of(list), m.td_infos)), "{*->*}");
  EXPECT_EQ(toString(type_cons_kind(m.cons_of(unit), m.td_infos)), "*");
  EXPECT_EQ(toString(type_cons_kind(TypeConsBasic{BT_Int{}}, m.td_infos)), "*");
  EXPECT_EQ(toString(type_cons_kind(TypeConsArrow{}, m.td_infos)), "{*->*->*}");
  // A case for any type is a case of kind *, whatever the variable is called.
  EXPECT_EQ(toString(type_cons_kind(TypeConsVar{m.var("t")}, m.td_infos)), "*");
}

std::string text(const SymbolType& st) { return symbol_type_text(st); }

// One mark per argument, ! for strict and a dot for lazy, so that the flags can be compared as
// text next to the type.
std::string strictness(const SymbolType& st) {
  std::string out;
  for (int32_t i = 0; i < st.st_arity; ++i) out += arg_is_strict(i, st.st_args_strictness) ? "!" : ".";
  return out;
}

// The generic eq over a, of type a a -> Bool.
int32_t eq_generic(GenericsModule& m) {
  const TypeVar a = m.var("a");
  SymbolType st;
  // The order of this list matters: its first variable is taken as the generic's own.
  st.st_vars = {a};
  st.st_args = {m.tv(a), m.tv(a)};
  st.st_arity = 2;
  st.st_result = m.Bool();
  return m.generic("eq", {a}, st);
}

// Writes one line per class with its kind, the index and arity of its member, and then the
// member's name, strictness and type.
std::string classes_text(GenericsModule& m) {
  std::string out;
  for (const ClassDef& c : m.main().com_class_defs) {
    // A generated class has a single member. Its index leads into the module's member table, so
    // the printed type is the one stored there and not a copy in the class.
    const MemberDef& me = m.main().com_member_defs[static_cast<size_t>(c.class_members[0].ds_index)];
    out += c.class_name.id_name.str() + " " + toString(c.class_extra[0]) + " member " +
           std::to_string(c.class_members[0].ds_index) + "/" + std::to_string(c.class_members[0].ds_arity) + " " +
           me.me_symb.id_name.str() + " " + strictness(me.me_type) + " :: " + text(me.me_type) + "\n";
  }
  return out;
}

TEST(GenericClasses, ACaseOfKindStarGivesTheClassesOfNoOneAndTwoArguments) {
  GenericsModule m;
  // The module already has two classes and five members, so the generated ones must be appended:
  // the first class is 2 and its member 5.
  m.main().com_class_defs.resize(2);
  m.main().com_member_defs.resize(5);
  const int32_t g = eq_generic(m);
  // Two cases of the same kind must not lead to two sets of classes; the text below shows each
  // class once.
  m.gencase(g, TypeConsBasic{BT_Int{}});
  m.gencase(g, TypeConsBasic{BT_Bool{}});
  build_generic_classes(m.gs);
  EXPECT_EQ(m.messages(), "");
  // These two default-made classes have no member, and classes_text reads the first member of
  // each. They are removed only after the build, so the indices noted by it still count them.
  m.main().com_class_defs.erase(m.main().com_class_defs.begin(), m.main().com_class_defs.begin() + 2);
  // The member takes a strict GenericInfo first, then one function per argument of the kind, then
  // the generic's own arguments. For eq that makes 1 + 0 + 2 = 3 at kind *, then 4 and 5. For * ->
  // * the extra function compares two values of a1, and class_var is applied to a1.
  EXPECT_EQ(classes_text(m),
            "eq_s * member 5/3 eq_s !.. :: GenericInfo class_var class_var -> Bool | eq_s class_var [class_var]\n"
            "eq_ss {*->*} member 6/4 eq_ss !... :: GenericInfo (a1 -> cur111:(a1 -> Bool)) (class_var a1) (class_var a1) -> Bool | eq_ss class_var [class_var a1]\n"
            "eq_sss {*->*->*} member 7/5 eq_sss !.... :: GenericInfo (a1 -> cur111:(a1 -> Bool)) (a2 -> cur121:(a2 -> Bool)) (class_var a1 a2) (class_var a1 a2) -> Bool | eq_sss class_var [class_var a2 a1]\n");
  // The class table of the generic names each class and its member.
  const GenericInfo& info = m.heaps.hp_generic_heap.readPtr(m.main().com_generic_defs[0].gen_info_ptr());
  const Optional<GenericClassInfo> ss = lookupGenericClassInfo(kStarStar, info.gen_classes);
  ASSERT_TRUE(ss);
  // Two classes were there before and eq_s took number 2, so eq_ss is 3; in the same way its
  // member is 5 + 1 = 6.
  EXPECT_EQ(ss->gci_class, 3);
  EXPECT_EQ(ss->gci_member, 6);
  EXPECT_EQ(ss->gci_module, GenericsModule::kMain);
  // Building the classes also writes the kind it found into the case itself.
  EXPECT_EQ(toString(m.main().com_gencase_defs[0].gc_kind), "*");
  const Optional<Global<int32_t>> member =
      generic_class_for_kind(Global<int32_t>{g, GenericsModule::kMain}, kStarStar, m.modules, m.heaps.hp_generic_heap);
  ASSERT_TRUE(member);
  // The index given back is that of the member, 6, and not that of the class, 3.
  EXPECT_EQ(member->glob_object, 6);
}

// The generic variable is the first of the generic's variables, wherever
// it first occurs: in a b -> b the further variable b, met first, stays a
// variable of every argument with its bimap context, and a becomes the
// class variable and its copies.
TEST(GenericClasses, AFurtherVariableStaysAndTheGenericOneBecomesTheClassVariable) {
  GenericsModule m;
  const TypeVar a = m.var("a");
  const TypeVar b = m.var("b");
  SymbolType st;
  // a is listed first and so is the generic one.
  st.st_vars = {a, b};
  st.st_args = {m.tv(a), m.tv(b)};
  st.st_arity = 2;
  st.st_result = m.tv(b);
  // One kind for each variable of the type, in the order of st_vars.
  const int32_t g = m.generic("count", {a}, st, {kStar, kStar});
  m.gencase(g, TypeConsBasic{BT_Int{}});
  build_generic_classes(m.gs);
  EXPECT_EQ(m.messages(), "");
  // In count_ss the added function is a1 -> b -> b: the generic variable is replaced by its copy
  // a1, while b is the same b as in the rest of the type and is not copied for each argument.
  EXPECT_EQ(classes_text(m),
            "count_s * member 0/3 count_s !.. :: GenericInfo class_var b -> b | count_s class_var | bimap* b "
            "[b class_var]\n"
            "count_ss {*->*} member 1/4 count_ss !... :: GenericInfo (a1 -> cur111:(b -> b)) (class_var a1) "
            "b -> b | count_ss class_var | bimap* b [class_var b a1]\n"
            "count_sss {*->*->*} member 2/5 count_sss !.... :: GenericInfo (a1 -> cur111:(b -> b)) "
            "(a2 -> cur121:(b -> b)) (class_var a1 a2) b -> b | count_sss class_var | bimap* b "
            "[class_var a2 b a1]\n");
}

// "type name: constructor/arity@index, field@index ..." per dictionary type
// from the given one on.
std::string dictionaries_text(GenericsModule& m, size_t from) {
  std::string out;
  const CommonDefs& c = m.main();
  for (size_t i = from; i < c.com_type_defs.size(); ++i) {
    const CheckedTypeDef& td = c.com_type_defs[i];
    // From the given index on, the types must all be records, as std::get throws on another
    // right-hand side.
    const RecordType& rt = std::get<RecordType>(td.td_rhs);
    out += std::to_string(td.td_mark) + " " + td.td_name.id_name.str() + ": " +
           rt.rt_constructor.ds_ident.id_name.str() + "/" + std::to_string(rt.rt_constructor.ds_arity) + "@" +
           std::to_string(rt.rt_constructor.ds_index);
    for (const FieldSymbol& f : rt.rt_fields) {
      // The field leads to its selector, and the selector names the type it belongs to. Printing
      // both shows that the two tables point at each other.
      const SelectorDef& sd = c.com_selector_defs[static_cast<size_t>(f.fs_index)];
      out += ", " + sd.sd_symb.id_name.str() + "@" + std::to_string(f.fs_index) + " of " +
             std::to_string(sd.sd_type_index);
    }
    out += "\n";
  }
  return out;
}

TEST(GenericClasses, GeneratedClassesGetTheirDictionariesAfterTheModulesDefinitions) {
  GenericsModule m;
  // A written class whose dictionary was made when the module was checked,
  // and a record with its constructor and two fields.
  m.main().com_class_defs.resize(1);
  // The dictionary index 0 tells that this class has its dictionary. It must stay 0 and not be
  // given a new type along with the generated classes.
  m.main().com_class_defs[0].class_dictionary.ds_index = 0;
  m.record("R", {}, {{"x", m.Int()}, {"y", m.Int()}});
  // The two fields of R take selectors 0 and 1, so the first generated selector gets number 2.
  m.main().com_selector_defs.resize(2);
  const int32_t g = eq_generic(m);
  m.gencase(g, TypeConsBasic{BT_Int{}});
  build_generic_classes(m.gs);
  EXPECT_EQ(m.messages(), "");
  // Each table goes on from its own end: types and constructors from 1, behind R, and selectors
  // from 2. The numbers therefore drift apart, and one cannot be worked out from another table's.
  EXPECT_EQ(dictionaries_text(m, 1),
            "1 eq_s: eq_s/1@1, eq_s@2 of 1\n"
            "2 eq_ss: eq_ss/1@2, eq_ss@3 of 2\n"
            "3 eq_sss: eq_sss/1@3, eq_sss@4 of 3\n");
  std::vector<int32_t> dictionaries;
  for (const ClassDef& c : m.main().com_class_defs) dictionaries.push_back(c.class_dictionary.ds_index);
  EXPECT_EQ(dictionaries, (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(m.main().com_cons_defs.size(), 4u);
  // td_infos is indexed by type number, so it has to grow with the type table, one entry for R and
  // three for the dictionaries.
  EXPECT_EQ(m.td_infos[GenericsModule::kMain].size(), 4u);
  // The dictionary's constructor takes the member strictly and makes the
  // dictionary type.
  const ConsDef& cons = m.main().com_cons_defs[1];
  EXPECT_EQ(cons.cons_type->st_arity, 1);
  EXPECT_TRUE(arg_is_strict(0, cons.cons_type->st_args_strictness));
  // The constructor's result is type 1, the dictionary type of eq_s itself.
  EXPECT_EQ(std::get<TA>(*cons.cons_type->st_result.at_type).type_symb.type_index.glob_object, 1);
}

TEST(GenericClasses, ACaseOfAHigherKindAddsItsKindAndSubkinds) {
  GenericsModule m;
  const int32_t g = eq_generic(m);
  // :: App f = App (f Int), of kind (* -> *) -> *.
  const int32_t app = m.algebraic("App", {m.var("f")}, {{"App", {}}});
  // The constructor above is made without arguments, so nothing there shows the kind of f. It is
  // set by hand to * -> *, which makes App itself of kind (* -> *) -> *.
  m.td_infos[GenericsModule::kMain][static_cast<size_t>(app)].tdi_kinds = {kStarStar};
  m.gencase(g, m.cons_of(app));
  // A second generic, also named eq, with a plain case. It gets classes of its own and not the
  // higher kind of the first.
  m.gencase(eq_generic(m), TypeConsBasic{BT_Int{}});
  build_generic_classes(m.gs);
  EXPECT_EQ(m.messages(), "");
  // The first generic gets its three basic classes and one more; {*->*} and * are among the
  // subkinds of its case but are there already. In eq_osscs the added function is itself
  // polymorphic: from a comparison for a11 it gives one for a1 a11. The second generic's members
  // go on at 4.
  EXPECT_EQ(classes_text(m),
            "eq_s * member 0/3 eq_s !.. :: GenericInfo class_var class_var -> Bool | eq_s class_var [class_var]\n"
            "eq_ss {*->*} member 1/4 eq_ss !... :: GenericInfo (a1 -> cur111:(a1 -> Bool)) (class_var a1) (class_var a1) -> Bool | eq_ss class_var [class_var a1]\n"
            "eq_sss {*->*->*} member 2/5 eq_sss !.... :: GenericInfo (a1 -> cur111:(a1 -> Bool)) (a2 -> cur121:(a2 -> Bool)) (class_var a1 a2) (class_var a1 a2) -> Bool | eq_sss class_var [class_var a2 a1]\n"
            "eq_osscs {{*->*}->*} member 3/4 eq_osscs !... :: GenericInfo (A.a11: ((a11 -> cur211:(a11 -> Bool)) -> ((a1 a11) -> cur111:((a1 a11) -> Bool)))) (class_var a1) (class_var a1) -> Bool | eq_osscs class_var [class_var a1]\n"
            "eq_s * member 4/3 eq_s !.. :: GenericInfo class_var class_var -> Bool | eq_s class_var [class_var]\n"
            "eq_ss {*->*} member 5/4 eq_ss !... :: GenericInfo (a1 -> cur111:(a1 -> Bool)) (class_var a1) (class_var a1) -> Bool | eq_ss class_var [class_var a1]\n"
            "eq_sss {*->*->*} member 6/5 eq_sss !.... :: GenericInfo (a1 -> cur111:(a1 -> Bool)) (a2 -> cur121:(a2 -> Bool)) (class_var a1 a2) (class_var a1 a2) -> Bool | eq_sss class_var [class_var a2 a1]\n");
}

TEST(GenericClasses, KindsOfOrderThreeAreReportedOncePerMemberType) {
  GenericsModule m;
  const int32_t g = eq_generic(m);
  const int32_t t = m.algebraic("H", {m.var("h")}, {{"H", {}}});
  // The parameter h is of kind (* -> *) -> *, so H is one step higher, of order 3.
  m.td_infos[GenericsModule::kMain][static_cast<size_t>(t)].tdi_kinds = {arrow({kStarStar})};
  m.gencase(g, m.cons_of(t));
  build_generic_classes(m.gs);
  // One line is expected although other classes are made for the same case.
  EXPECT_EQ(m.messages(), "Error [M.ovi,1,eq]:kinds of order higher then 2 are not supported\n");
  // The classes are made all the same: those of no, one and two
  // arguments, the case's kind and (* -> *) -> *.
  EXPECT_EQ(m.main().com_class_defs.size(), 5u);
}

TEST(GenericClasses, WithoutCasesOrOutsideTheUsedModulesNoClassIsMade) {
  GenericsModule m;
  eq_generic(m);
  // Module 2 needs a generic of its own, since the case below refers to generic 0 of that module.
  m.modules[2].com_generic_defs = m.main().com_generic_defs;
  GenericCaseDef gc;
  gc.gc_generic = GlobalIndex{2, 0};
  gc.gc_type_cons = TypeConsBasic{BT_Int{}};
  m.modules[2].com_gencase_defs.push_back(gc);
  // Only the main module counts as used, so the case of module 2 is passed over.
  m.used = addNr(GenericsModule::kMain, EndNumbers());
  build_generic_classes(m.gs);
  EXPECT_TRUE(m.main().com_class_defs.empty());
  // No kind was worked out for the case that was passed over.
  EXPECT_TRUE(std::holds_alternative<KindError>(m.modules[2].com_gencase_defs[0].gc_kind));
}

}  // namespace
}  // namespace ovc::test

namespace ovc::test {
namespace {

// Writes one line per instance from the given index on: the class with its index, the type, the
// contexts, and the member's function with its index.
std::string instances_text(GenericsModule& m, size_t from) {
  std::string out;
  const std::vector<ClassInstance>& is = m.main().com_instance_defs;
  for (size_t i = from; i < is.size(); ++i) {
    out += is[i].ins_ident.id_name.str() + " " + std::to_string(is[i].ins_class.glob_object.ds_index) + " (" +
           type_text(*is[i].ins_type.it_types[0]) + ")";
    for (const TypeContext& tc : is[i].ins_type.it_context)
      out += " | " + std::get<TCClass>(tc.tc_class).glob_object.ds_ident.id_name.str() + " " + type_text(*tc.tc_types[0]);
    out += " member " + is[i].ins_members[0].ds_ident.id_name.str() + " " +
           std::to_string(is[i].ins_members[0].ds_index) + "\n";
  }
  return out;
}

// A single printer serves all functions, so variable numbers run on from one to the next: the last
// function below starts at #19. Equal numbers therefore mean the same cell.
std::string typed_functions_text(const std::vector<FunDef>& funs, size_t from) {
  BodyPrinter p;
  std::string out;
  for (size_t i = from; i < funs.size(); ++i) {
    out += std::to_string(i) + ": " + function_text(p, funs[i]) + "\n";
    if (funs[i].fun_type) out += "   :: " + symbol_type_text(*funs[i].fun_type) + "\n";
  }
  return out;
}

TEST(GenericCaseInstances, MainAndShorthandInstancesWithTheirFunctions) {
  GenericsModule m;
  const int32_t g = eq_generic(m);
  // A written case for Int of the member's arity, and a derived one for a
  // type of one parameter.
  FunDef written;
  written.fun_symb = m.arena.ident("eq_Int");
  // Three arguments: the GenericInfo that each member takes first, and the two of eq.
  written.fun_arity = 3;
  ExprBuilder b{m.predefs, m.idents, m.heaps, m.arena};
  std::vector<FreeVar> args;
  for (const char* n : {"i", "x", "y"}) args.push_back(b.make_fresh_variable(n).var);
  written.fun_body = TransformedBody{args, b.makeIntLiteral(1)};
  m.gencase(g, TypeConsBasic{BT_Int{}}, Yes(std::move(written)));
  const TypeVar a = m.var("a");
  const int32_t box = m.algebraic("Box", {a}, {{"Box", {m.tv(a)}}});
  m.gencase(g, m.cons_of(box));
  // The order of the three steps matters. The representations give the functions such as isoBox
  // that derived cases call, the classes give what instances belong to, and only then can the
  // cases be turned into instances.
  const IndexRange reps = derive_generic_representations(m.gs);
  build_generic_classes(m.gs);
  const IndexRange cases = convert_generic_cases(m.gs);
  EXPECT_EQ(m.messages(), "");
  // Functions 0 and 1 are the cases' own and 2 to 7 describe Box, so the conversion adds its
  // functions from 8 on, with no gap between the two ranges.
  EXPECT_EQ(cases.ir_from, reps.ir_to);
  // Int needs one instance. Box is of kind * -> * and gets two: eq_ss for Box itself, and the
  // shorthand eq_s for Box a1, which asks for eq_s on a1.
  EXPECT_EQ(instances_text(m, 0),
            "eq_s 0 (Int) member eq_s 8\n"
            "eq_ss 1 (Box) member eq_ss 9\n"
            "eq_s 0 ((Box a1)) | eq_s a1 member eq_s 10\n");
  // eq_Box is the eq of the representation carried over by map_from. The adaptor follows a a ->
  // Bool: isoBox at both arguments and the bimap of kind * at Bool. Function 10 makes the
  // shorthand by passing eq{*} for the element to eq{*->*}.
  EXPECT_EQ(typed_functions_text(m.funs, 0),
            "0: eq_Int i#1 x#2 y#3 = 1\n"
            "   :: GenericInfo Int Int -> Bool []\n"
            "1: eq_Box geninfo#4 eqa#5 x1#6 x2#7 = ((bimap{*->*->*} NoGenericInfo isoBox (bimap{*->*->*} NoGenericInfo isoBox (bimap{*} NoGenericInfo))).map_from @ (eq{*->*} gcdi_Box eqa#5)) @ x1#6 x2#7\n"
            "   :: GenericInfo (a1 -> cur111:(a1 -> Bool)) (Box a1) (Box a1) -> Bool [a1]\n"
            "2: tdi_Box = _GenericTypeDefDescriptor \"Box\" 1 1 (_Cons cdi_Box _Nil)\n"
            "3: cdi_Box = _GenericConsDescriptor \"Box\" 1 GenConsNoPrio tdi_Box (GenTypeArrow (GenTypeVar \"a\") (GenTypeApp (GenTypeCons \"Box\") (GenTypeVar \"a\"))) _Nil 0\n"
            "4: gcdi_Box = GenericConsInfo cdi_Box\n"
            "5: toGenericFromBox c#8 = case c#8 of {CONS x1#9 -> Box x1#9}\n"
            "6: fromGenericToBox x#10 = case x#10 of {Box x11#11 -> CONS x11#11}\n"
            "7: isoBox = _Bimap fromGenericToBox toGenericFromBox\n"
            "8: eq_s x1#12 x2#13 x3#14 = eq_Int x1#12 x2#13 x3#14\n"
            "   :: GenericInfo Int Int -> Bool []\n"
            "9: eq_ss x1#15 x2#16 x3#17 x4#18 = eq_Box x1#15 x2#16 x3#17 x4#18\n"
            "   :: GenericInfo (a1 -> cur111:(a1 -> Bool)) (Box a1) (Box a1) -> Bool [a1]\n"
            "10: eq_s geninfo#19 x1#20 x2#21 = eq{*->*} geninfo#19 (eq{*} NoGenericInfo) x1#20 x2#21\n"
            "   :: GenericInfo (Box a1) (Box a1) -> Bool | eq_s a1 [a1]\n");
  // Type inference copies the listed variables only: every typed function
  // lists each variable its type names, and the case's function has cells
  // of its own, apart from those of the member that calls it.
  for (size_t i = 0; i < m.funs.size(); ++i) {
    // The functions made for the representation have no type here, so there is nothing to compare.
    if (!m.funs[i].fun_type) continue;
    const SymbolType& st = *m.funs[i].fun_type;
    // Collects the variables that occur in the type, to be held against those it lists. They are
    // matched by cell, because different variables may have the same name.
    const auto [vars, attrs] = collect_symbol_type_vars(st);
    for (const TypeVar& v : vars)
      EXPECT_TRUE(std::any_of(st.st_vars.begin(), st.st_vars.end(),
                              [&](const TypeVar& w) { return w.tv_info_ptr.sameCell(v.tv_info_ptr); }))
          << i << ": " << v.tv_name.id_name.str();
    for (const AttributeVar& a : attrs)
      EXPECT_TRUE(std::any_of(st.st_attr_vars.begin(), st.st_attr_vars.end(),
                              [&](const AttributeVar& w) { return w.av_info_ptr.sameCell(a.av_info_ptr); }))
          << i << ": " << a.av_name.id_name.str();
  }
  // Stops the test before the types are read through below, which would be invalid without a type
  // or a variable.
  ASSERT_TRUE(m.funs[1].fun_type && m.funs[9].fun_type);
  ASSERT_FALSE(m.funs[1].fun_type->st_vars.empty());
  ASSERT_FALSE(m.funs[9].fun_type->st_vars.empty());
  EXPECT_FALSE(m.funs[1].fun_type->st_vars[0].tv_info_ptr.sameCell(m.funs[9].fun_type->st_vars[0].tv_info_ptr));
}

// The adaptor of a derived case by the generic's type: a type constructor
// applied without the generic's variable is bimapped as a type of kind *,
// whatever its arguments are and whatever further variables they hold; a
// part with the variable, and every function type, is taken apart along its
// constructors.
struct AdaptorCase {
  const char* name;
  // The generic's type over its variable a, a type L of one parameter and
  // a further variable b.
  std::function<SymbolType(GenericsModule&, const TypeVar& a, int32_t list, const TypeVar& b)> type;
  // b is listed among the generic's variables, with a kind, only when the type has it.
  bool uses_b;
  // The full text of the generated function; its variables are numbered from 1.
  const char* body;
};

class GenericAdaptorTest : public ::testing::TestWithParam<AdaptorCase> {};

TEST_P(GenericAdaptorTest, BimapsOnlyThePartsWithTheGenericsVariable) {
  GenericsModule m;
  const TypeVar a = m.var("a");
  const TypeVar b = m.var("b");
  const TypeVar e = m.var("e");
  // L names itself by index 0, because its real index is known only once algebraic returns. That
  // holds as long as L is the first type of the module.
  const int32_t list = m.algebraic("L", {e}, {{"N", {}}, {"C", {m.tv(e), m.app("L", 0, {m.tv(e)})}}});
  SymbolType st = GetParam().type(m, a, list, b);
  // The generic's own variable has to come first, before b is added.
  st.st_vars = {a};
  std::vector<Kind> kinds;
  if (GetParam().uses_b) {
    st.st_vars.push_back(b);
    kinds = {Kind(KindConst{}), Kind(KindConst{})};
  }
  // Set here from the arguments, so the cases of the table leave the arity out.
  st.st_arity = static_cast<int32_t>(st.st_args.size());
  const int32_t g = m.generic("g", {a}, st, kinds);
  const TypeVar p = m.var("p");
  const int32_t box = m.algebraic("Box", {p}, {{"Box", {m.tv(p)}}});
  m.gencase(g, m.cons_of(box));
  derive_generic_representations(m.gs);
  build_generic_classes(m.gs);
  convert_generic_cases(m.gs);
  EXPECT_EQ(m.messages(), "");
  BodyPrinter printer;
  // Function 0 is the one of the derived case, the only case given.
  EXPECT_EQ(function_text(printer, m.funs[0]), GetParam().body);
}

const AdaptorCase kAdaptorCases[] = {
    {"list_of_int_argument_and_result",
     [](GenericsModule& m, const TypeVar& a, int32_t list, const TypeVar&) {
       SymbolType st;
       // Of a -> L Int -> L Int only the first part is converted by isoBox. L Int gets the bimap
       // of kind * each time, and no bimap over L is built.
       st.st_args = {m.tv(a), m.app("L", list, {m.Int()})};
       st.st_result = m.app("L", list, {m.Int()});
       return st;
     },
     false,
     "g_Box geninfo#1 gp#2 x1#3 x2#4 = ((bimap{*->*->*} NoGenericInfo isoBox (bimap{*->*->*} NoGenericInfo "
     "(bimap{*} NoGenericInfo) (bimap{*} NoGenericInfo))).map_from @ (g{*->*} gcdi_Box gp#2)) @ x1#3 x2#4"},
    {"list_of_the_generics_variable",
     [](GenericsModule& m, const TypeVar& a, int32_t list, const TypeVar&) {
       SymbolType st;
       // Here the generic's variable is inside L, so the bimap of kind * -> * is applied to isoBox
       // to reach the elements.
       st.st_args = {m.tv(a), m.app("L", list, {m.tv(a)})};
       st.st_result = m.Bool();
       return st;
     },
     false,
     "g_Box geninfo#1 gp#2 x1#3 x2#4 = ((bimap{*->*->*} NoGenericInfo isoBox (bimap{*->*->*} NoGenericInfo "
     "(bimap{*->*} NoGenericInfo isoBox) (bimap{*} NoGenericInfo))).map_from @ (g{*->*} gcdi_Box gp#2)) @ x1#3 "
     "x2#4"},
    {"list_of_a_further_variable",
     [](GenericsModule& m, const TypeVar& a, int32_t list, const TypeVar& b) {
       SymbolType st;
       // b is not the generic's variable, so L b is treated like L Int, and the result b gets the
       // bimap of kind * as well.
       st.st_args = {m.tv(a), m.app("L", list, {m.tv(b)})};
       st.st_result = m.tv(b);
       return st;
     },
     true,
     "g_Box geninfo#1 gp#2 x1#3 x2#4 = ((bimap{*->*->*} NoGenericInfo isoBox (bimap{*->*->*} NoGenericInfo "
     "(bimap{*} NoGenericInfo) (bimap{*} NoGenericInfo))).map_from @ (g{*->*} gcdi_Box gp#2)) @ x1#3 x2#4"},
    {"function_without_the_generics_variable",
     [](GenericsModule& m, const TypeVar& a, int32_t, const TypeVar&) {
       SymbolType st;
       // Int -> Bool does not hold a, yet it is taken apart: the arrow's bimap over two of kind *.
       st.st_args = {m.fun(m.Int(), m.Bool()), m.tv(a)};
       st.st_result = m.Bool();
       return st;
     },
     false,
     "g_Box geninfo#1 gp#2 x1#3 x2#4 = ((bimap{*->*->*} NoGenericInfo (bimap{*->*->*} NoGenericInfo (bimap{*} "
     "NoGenericInfo) (bimap{*} NoGenericInfo)) (bimap{*->*->*} NoGenericInfo isoBox (bimap{*} "
     "NoGenericInfo))).map_from @ (g{*->*} gcdi_Box gp#2)) @ x1#3 x2#4"},
    {"list_of_functions_without_the_generics_variable",
     [](GenericsModule& m, const TypeVar& a, int32_t list, const TypeVar&) {
       SymbolType st;
       // The same function type inside L is not taken apart: L without a is bimapped as a whole,
       // so what is inside makes no difference.
       st.st_args = {m.tv(a), m.app("L", list, {m.fun(m.Int(), m.Bool())})};
       st.st_result = m.Bool();
       return st;
     },
     false,
     "g_Box geninfo#1 gp#2 x1#3 x2#4 = ((bimap{*->*->*} NoGenericInfo isoBox (bimap{*->*->*} NoGenericInfo "
     "(bimap{*} NoGenericInfo) (bimap{*} NoGenericInfo))).map_from @ (g{*->*} gcdi_Box gp#2)) @ x1#3 x2#4"},
};

INSTANTIATE_TEST_SUITE_P(Types, GenericAdaptorTest, ::testing::ValuesIn(kAdaptorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GenericCaseInstances, ACaseOfADefinitionModuleGivesItsFunctionTheMemberType) {
  GenericsModule m;
  eq_generic(m);
  GenericCaseDef gc;
  gc.gc_ident = m.arena.ident("eq");
  gc.gc_generic = GlobalIndex{GenericsModule::kMain, 0};
  gc.gc_type_cons = TypeConsBasic{BT_Char{}};
  // The case's function is number 1 of the functions of its own module, which is why that table
  // gets two entries below.
  gc.gc_body = GCB_FunIndex{1};
  gc.gc_fifth = m.pos(2);
  m.modules[2].com_gencase_defs.push_back(gc);
  m.ovd_modules[2].ovd_functions.resize(2);
  // Nothing is derived in this test, so the step that makes representations is left out.
  build_generic_classes(m.gs);
  convert_generic_cases(m.gs);
  EXPECT_EQ(m.messages(), "");
  // The entry was empty before; converting the case filled in its name, arity and type.
  const FunType& ft = m.ovd_modules[2].ovd_functions[1];
  EXPECT_EQ(ft.ft_symb.id_name.str(), "eq_Char");
  EXPECT_EQ(ft.ft_arity, 3);
  EXPECT_EQ(symbol_type_text(ft.ft_type), "GenericInfo Char Char -> Bool []");
  // The instance's member calls the function in its module.
  ASSERT_EQ(m.funs.size(), 1u);
  const auto& call = std::get<App>(*std::get<TransformedBody>(m.funs[0].fun_body).tb_rhs);
  // The call must name module 2, where the case's function is, although the member that calls it
  // is in the main module.
  EXPECT_EQ(std::get<SK_Function>(call.app_symbol.symb_kind).global.glob_module, 2);
  EXPECT_EQ(std::get<SK_Function>(call.app_symbol.symb_kind).global.glob_object, 1);
}

// The case for any type of a definition module: its variable's cell is
// the cached module's, so neither the instance nor any generated type may
// name it (a later phase binds what they name and leaves it bound).
TEST(GenericCaseInstances, ACaseForAnyTypeGetsAVariableOfItsOwn) {
  GenericsModule m;
  eq_generic(m);
  const TypeVar c = m.var("c");
  GenericCaseDef gc;
  gc.gc_ident = m.arena.ident("eq");
  gc.gc_generic = GlobalIndex{GenericsModule::kMain, 0};
  gc.gc_type_cons = TypeConsVar{c};
  gc.gc_body = GCB_FunIndex{1};
  gc.gc_fifth = m.pos(2);
  m.modules[2].com_gencase_defs.push_back(gc);
  m.ovd_modules[2].ovd_functions.resize(2);
  build_generic_classes(m.gs);
  // Taken between the two steps, so that what the conversion adds can be told from what was there
  // before.
  const size_t from = m.main().com_instance_defs.size();
  convert_generic_cases(m.gs);
  EXPECT_EQ(m.messages(), "");
  // A type of kind * needs no shorthand, so one instance is all that is added.
  ASSERT_EQ(m.main().com_instance_defs.size(), from + 1);
  const InstanceType& it = m.main().com_instance_defs[from].ins_type;
  ASSERT_EQ(it.it_types.size(), 1u);
  const auto* v = std::get_if<TV>(it.it_types[0]);
  ASSERT_NE(v, nullptr);
  // The new variable keeps the name c, so printed types look the same and only the cells can tell
  // the two apart.
  EXPECT_EQ(v->tv_name.id_name.str(), "c");
  EXPECT_FALSE(v->tv_info_ptr.sameCell(c.tv_info_ptr));
  ASSERT_EQ(it.it_vars().size(), 1u);
  // The instance's type and its list of variables must mean the same new cell, or the type would
  // hold a variable that is not listed.
  EXPECT_TRUE(it.it_vars()[0].tv_info_ptr.sameCell(v->tv_info_ptr));
  // The old variable's cell is still empty: making the replacement has left nothing behind in it.
  EXPECT_TRUE(std::holds_alternative<TVI_Empty>(m.heaps.hp_type_heaps.th_vars.readPtr(c.tv_info_ptr)));
  auto names_c = [&](const SymbolType& st) {
    // Collects the variables of the type and looks for the old cell, since the name would match
    // the new variable too.
    const std::vector<TypeVar> vars = collect_symbol_type_vars(st).first;
    return std::any_of(vars.begin(), vars.end(), [&](const TypeVar& w) { return w.tv_info_ptr.sameCell(c.tv_info_ptr); });
  };
  EXPECT_EQ(symbol_type_text(m.ovd_modules[2].ovd_functions[1].ft_type), "GenericInfo c c -> Bool [c]");
  EXPECT_FALSE(names_c(m.ovd_modules[2].ovd_functions[1].ft_type));
  ASSERT_EQ(m.funs.size(), 1u);
  ASSERT_TRUE(m.funs[0].fun_type);
  EXPECT_EQ(symbol_type_text(*m.funs[0].fun_type), "GenericInfo c c -> Bool [c]");
  EXPECT_FALSE(names_c(*m.funs[0].fun_type));
}

struct CaseMessage {
  const char* name;
  // Gets the index of the eq generic and adds the one case that is wrong.
  std::function<void(GenericsModule&, int32_t generic)> add_case;
  const char* messages;
};

class GenericCaseMessageTest : public ::testing::TestWithParam<CaseMessage> {};

TEST_P(GenericCaseMessageTest, WritesExactly) {
  GenericsModule m;
  GetParam().add_case(m, eq_generic(m));
  // All three steps run even though the case is wrong: the errors are gathered as text, and none
  // of them ends the process.
  derive_generic_representations(m.gs);
  build_generic_classes(m.gs);
  convert_generic_cases(m.gs);
  // The whole text is compared, so a second message caused by the first would fail the test.
  EXPECT_EQ(m.messages(), GetParam().messages);
}

// The last number given to gencase is the case's position and returns in the message. It differs
// from row to row, which shows that the message points at the case itself.
const CaseMessage kCaseMessages[] = {
    {"written_case_of_another_arity",
     [](GenericsModule& m, int32_t g) {
       FunDef written;
       written.fun_symb = m.arena.ident("eq_Int");
       // Counts only the two arguments of eq and leaves out the GenericInfo, hence the expected 3.
       written.fun_arity = 2;
       written.fun_body = TransformedBody{{}, m.arena.make<Expression>(EE{})};
       m.gencase(g, TypeConsBasic{BT_Int{}}, Yes(std::move(written)), 5);
     },
     "Error [M.ovi,5,eq]:incorrect arity 2, expected 3\n"},
    {"derived_case_of_the_arrow", [](GenericsModule& m, int32_t g) { m.gencase(g, TypeConsArrow{}, No, 6); },
     "Error [M.ovi,6,eq]:cannot specialize to this type\n"},
    {"derived_case_of_a_type_variable",
     [](GenericsModule& m, int32_t g) { m.gencase(g, TypeConsVar{m.var("t")}, No, 8); },
     "Error [M.ovi,8,eq]:cannot specialize to this type\n"},
};

INSTANTIATE_TEST_SUITE_P(Messages, GenericCaseMessageTest, ::testing::ValuesIn(kCaseMessages),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ovc::test
