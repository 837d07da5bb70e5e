// The type-constructor applications of written types: an application
// checked into the same value as one before it, in the same arena, is that
// one's node; the attribute of the whole stays the occurrence's own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/checktypes.h"
#include "checktypes_fixture.h"

namespace ovc {
namespace {

// Passes hand-built type nodes through check_written_atype and compares the at_type pointers of
// the results, since sharing shows only in node identity. The constructor pushes an error position
// and binds T and L; after that a test builds its input with written, runs it through check and
// reads the result or the text collected in error. The calls of one test share symbols, heaps and
// cs, so what an earlier call left there can affect a later one. The last test sets up a type of
// its own and goes through check_all_type_definitions instead.
class Applications : public test::CheckTypesTest {
 protected:
  // :: T, :: L a, at indices 0 and 1 of module kModule.
  Applications() {
    // The name, file and line pushed here come back as the [m.ovi,4,f] of the expected messages.
    push_error_admin(newPosition(named("f"), LinePos{arena.name("m.ovi"), 4}), error);
    CheckedTypeDef t;
    t.td_name = type_t;
    t.td_rhs = AlgType{};
    CheckedTypeDef l;
    l.td_name = type_l;
    l.td_arity = 1;
    l.td_args = {ATypeVar{TA_None{}, TypeVar{named("a"), TypeVarInfoPtr()}}};
    l.td_rhs = AlgType{};
    // This order has to agree with the indices given to define below: with the two swapped, the
    // name T would lead to the definition that takes one argument.
    type_defs = {t, l};
    define(type_t, 0);
    define(type_l, 1);
  }

  void define(const Ident& i, int32_t index) {
    symbols.writePtr(i.id_info, SymbolTableEntry{STE_Type{}, index, cGlobalScope, PreviousEntry()});
  }
  // A fresh written node each time, as written types of different places
  // have.
  AType written(const Ident& name, std::vector<AType> args, TypeAttribute attribute = TA_None{}) {
    TypeSymbIdent symb = newTypeSymbIdentCAF();
    symb.type_ident = name;
    // Taken from the list while args is still whole, as the return moves it away. An empty list
    // gives arity 0, as T needs, and one element gives 1, as L needs.
    symb.type_arity = static_cast<int32_t>(args.size());
    return AType{std::move(attribute), arena.make<Type>(TA{symb, std::move(args)})};
  }
  AType check(const AType& type, Arena& in) {
    // The state is new for each call, so a node found again by a second call must be remembered in
    // something that outlasts s.
    WrittenTypeState s{kModule, OpenTypeSymbols{type_defs, modules}, class_defs, heaps.hp_type_heaps, cs, in, {}};
    return check_written_atype(cGlobalScope, DemandedAttrKind::DAK_None, type, s);
  }
  AType check(const AType& type) { return check(type, arena); }

  // Differs from the indices 0 and 1, so a result with index and module mixed up fails the tests.
  static constexpr int32_t kModule = 3;
  std::vector<CheckedTypeDef> type_defs;
  std::vector<OvdModule> modules;
  std::vector<ClassDef> class_defs;
  Ident type_t = named("T"), type_l = named("L");
  const Type* int_node = arena.make<Type>(TB{BT_Int{}});
  const Type* bool_node = arena.make<Type>(TB{BT_Bool{}});
};

TEST_F(Applications, EqualApplicationsShareTheirNodeAndOthersDoNot) {
  const AType t1 = check(written(type_t, {}));
  const AType t2 = check(written(type_t, {}, TA_Unique{}));
  const AType ints1 = check(written(type_l, {AType{TA_None{}, int_node}}));
  const AType ints2 = check(written(type_l, {AType{TA_None{}, int_node}}));
  const AType bools = check(written(type_l, {AType{TA_None{}, bool_node}}));
  // Here the uniqueness is on the argument and so belongs to the value of the application. In t2
  // it is on the whole, which leaves the node shared.
  const AType unique_ints = check(written(type_l, {AType{TA_Unique{}, int_node}}));
  EXPECT_EQ(error.ea_file.contents(), "");

  EXPECT_EQ(t1.at_type, t2.at_type);
  // The attribute of the whole is each occurrence's.
  EXPECT_TRUE(std::holds_alternative<TA_Multi>(t1.at_attribute));
  EXPECT_TRUE(std::holds_alternative<TA_Unique>(t2.at_attribute));
  const auto& t = std::get<TA>(*t1.at_type);
  EXPECT_EQ(t.type_symb.type_index.glob_object, 0);
  EXPECT_EQ(t.type_symb.type_index.glob_module, kModule);

  EXPECT_EQ(ints1.at_type, ints2.at_type);
  EXPECT_NE(ints1.at_type, bools.at_type);
  EXPECT_NE(ints1.at_type, unique_ints.at_type);
  const auto& u = std::get<TA>(*unique_ints.at_type);
  ASSERT_EQ(u.type_args.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<TA_Unique>(u.type_args[0].at_attribute));
  EXPECT_EQ(std::get<TA>(*bools.at_type).type_args.at(0).at_type, bool_node);
}

TEST_F(Applications, AnotherArenaGetsANodeOfItsOwn) {
  Arena other;
  const AType here = check(written(type_t, {}));
  const AType there = check(written(type_t, {}), other);
  EXPECT_NE(here.at_type, there.at_type);
  EXPECT_EQ(std::get<TA>(*there.at_type).type_symb.type_index.glob_object, 0);
  // The node made last for that value is now the other arena's; the next
  // occurrence here gets one in this arena again.
  const AType again = check(written(type_t, {}));
  // Asks only that the other arena's node is not handed out here; whether the node of the first
  // check is found again is left open.
  EXPECT_NE(again.at_type, there.at_type);
}

TEST_F(Applications, AnUndefinedTypeIsReportedAtEachOccurrence) {
  const Ident undefined = named("U");
  check(written(undefined, {}));
  check(written(undefined, {}));
  EXPECT_EQ(error.ea_file.contents(), "Error [m.ovi,4,f]: U undefined\nError [m.ovi,4,f]: U undefined\n");
}

TEST_F(Applications, ATypesOccurrencesInItsConstructorsAreTheirResult) {
  // :: R a = K (R a) (R a), each occurrence written apart.
  const Ident r = named("R");
  const Ident a = named("a");
  // Index 0 is R's place in common.com_type_defs. The fixture's type_defs, where 0 is T, takes no
  // part in this test.
  define(r, 0);
  auto occurrence = [&] {
    TypeSymbIdent symb = newTypeSymbIdentCAF();
    symb.type_ident = r;
    symb.type_arity = 1;
    // The occurrences have just the name a in common, with separate nodes and empty cells, so they
    // can become one node only once the check has resolved both names to the same variable.
    const Type* arg = arena.make<Type>(TV{TypeVar{a, TypeVarInfoPtr()}});
    return AType{TA_None{}, arena.make<Type>(TA{symb, {AType{TA_None{}, arg}}})};
  };
  ConsDef k;
  k.cons_symb = named("K");
  k.cons_type.edit().st_args = {occurrence(), occurrence()};
  k.cons_type.edit().st_arity = 2;
  CheckedTypeDef t;
  t.td_name = r;
  t.td_arity = 1;
  t.td_args = {ATypeVar{TA_None{}, TypeVar{a, TypeVarInfoPtr()}}};
  t.td_pos = LinePos{arena.name("m.ovi"), 5};
  // The 2 must match st_arity and the two arguments above, and the 0 is K's place in
  // com_cons_defs.
  t.td_rhs = AlgType{{DefinedSymbol{k.cons_symb, 2, 0}}};
  CommonDefs common;
  common.com_type_defs = {t};
  common.com_cons_defs = {k};
  check_all_type_definitions(0, No, common, {}, heaps, cs, arena);
  EXPECT_EQ(error.ea_file.contents(), "");
  // Read from common, which holds its own copies: the local k is not what the check worked on.
  const SymbolType& type = *common.com_cons_defs.at(0).cons_type;
  ASSERT_EQ(type.st_args.size(), 2u);
  EXPECT_EQ(type.st_args[0].at_type, type.st_result.at_type);
  EXPECT_EQ(type.st_args[1].at_type, type.st_result.at_type);
  const auto& result = std::get<TA>(*type.st_result.at_type);
  EXPECT_EQ(result.type_symb.type_index.glob_object, 0);
  ASSERT_EQ(result.type_args.size(), 1u);
  ASSERT_EQ(type.st_vars.size(), 1u);
  EXPECT_TRUE(std::get<TV>(*result.type_args[0].at_type).tv_info_ptr.sameCell(type.st_vars[0].tv_info_ptr));
}

}  // namespace
}  // namespace ovc
