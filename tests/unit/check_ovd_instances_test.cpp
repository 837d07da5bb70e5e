// The instances of a definition module: their member functions, numbered
// after the declared functions, the specialised instances with their
// functions, and the generic cases' functions after those.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "check/check_definitions.h"
#include "type_builders.h"

namespace ovc {
namespace {

class OvdInstances : public ::testing::Test, public test::TypeBuilder {
 protected:
  // Module 0 declares two functions and class C a with members x, y, z,
  // each of type a -> Int with the class constraint C a.
  void SetUp() override {
    modules.resize(1);
    OvdModule& m = modules[0];
    m.ovd_functions.resize(2);
    ClassDef c;
    c.class_name = arena.ident("C");
    c.class_args = {a};
    for (int32_t k = 0; k < 3; ++k) {
      const Ident name = arena.ident(std::string(1, static_cast<char>('x' + k)));
      c.class_members.push_back(DefinedSymbol{name, 1, k});
      MemberDef member;
      member.me_symb = name;
      member.me_type = symbol_type({multi(tv(a))}, multi(Int()));
      member.me_type.st_vars = {a};
      member.me_type.st_context = {context("C", {tv(a)}, 0, 0)};
      member.me_list = {a};
      m.ovd_common.com_member_defs.push_back(member);
    }
    m.ovd_common.com_class_defs = {c};
    // Type T of the module, definition 0, for the uniqueness check.
    CheckedTypeDef t;
    t.td_name = arena.ident("T");
    t.td_attribute = TA_None{};
    m.ovd_common.com_type_defs = {t};
  }
  ClassInstance instance(const Type* t, std::vector<TypeVar> vars = {}, Specials specials = SP_None{}) {
    ClassInstance ci;
    ci.ins_class = Global<DefinedSymbol>{DefinedSymbol{arena.ident("C"), 1, 0}, 0};
    ci.ins_ident = arena.ident("C");
    ci.ins_type.it_types = {t};
    ci.ins_type.it_vars() = std::move(vars);
    ci.ins_specials = std::move(specials);
    ci.ins_pos = LinePos{arena.name("m.ovd"), 4};
    return ci;
  }
  void run(int32_t first_special) {
    // The variables made so far live in the builder's type heaps.
    Heaps module_heaps;
    module_heaps.hp_type_heaps = std::move(heaps);
    determine_types_of_ovd_instances(0, OwnSpecials{{}, first_special, first_special}, modules, predefined,
                                     module_heaps, error, arena);
    heaps = std::move(module_heaps.hp_type_heaps);
  }
  static std::vector<int32_t> indexes(const std::vector<DefinedSymbol>& ds) {
    std::vector<int32_t> out;
    for (const DefinedSymbol& d : ds) out.push_back(d.ds_index);
    return out;
  }
  const OvdModule& module() const { return modules[0]; }

  TypeVar a = var("a");
  std::vector<OvdModule> modules;
  PredefinedSymbols predefined{};
  ErrorAdmin error{File::memory(), {}, true};
};

TEST_F(OvdInstances, MemberFunctionsFollowTheDeclaredFunctionsInstanceByInstance) {
  modules[0].ovd_common.com_instance_defs = {instance(Int()), instance(Bool())};
  GenericCaseDef gc;
  gc.gc_name() = arena.ident("g");
  gc.gc_type_cons = TypeConsVar{};
  modules[0].ovd_common.com_gencase_defs = {gc, gc};
  run(8);
  EXPECT_EQ(error.ea_file.contents(), "");
  const std::vector<ClassInstance>& instances = module().ovd_common.com_instance_defs;
  EXPECT_EQ(indexes(instances[0].ins_members), (std::vector<int32_t>{2, 3, 4}));
  EXPECT_EQ(indexes(instances[1].ins_members), (std::vector<int32_t>{5, 6, 7}));
  EXPECT_EQ(instances[1].ins_members[2].ds_ident.id_name.view(), "z");
  // Functions: 2 declared, 6 members, no specialised one, 2 generic cases.
  ASSERT_EQ(module().ovd_functions.size(), 10u);
  EXPECT_EQ(module().ovd_instances.ir_from, 2);
  EXPECT_EQ(module().ovd_instances.ir_to, 8);
  EXPECT_EQ(module().ovd_specials.ir_from, 8);
  EXPECT_EQ(module().ovd_specials.ir_to, 8);
  EXPECT_EQ(module().ovd_gencases.ir_from, 8);
  EXPECT_EQ(module().ovd_gencases.ir_to, 10);
  EXPECT_EQ(std::get<GCB_FunIndex>(module().ovd_common.com_gencase_defs[1].gc_body).index, 9);
  // A member function has the member's name, the instance's position and
  // the type the instance gives it.
  const FunType& y_of_bool = module().ovd_functions[6];
  EXPECT_EQ(y_of_bool.ft_symb.id_name.view(), "y");
  EXPECT_EQ(y_of_bool.ft_arity, 1);
  EXPECT_TRUE(std::holds_alternative<BT_Bool>(std::get<TB>(*y_of_bool.ft_type.st_args[0].at_type).basic_type));
  EXPECT_TRUE(y_of_bool.ft_type.st_context.empty());
  EXPECT_TRUE(std::holds_alternative<SP_None>(y_of_bool.ft_specials));
}

TEST_F(OvdInstances, SpecialisedInstancesGetSpecialisedFunctions) {
  // instance C (T x) specialised for x = Int and x = Bool, after an
  // instance without specialisations; the special counter starts at 8.
  const TypeVar x = var("x");
  SpecialSubstitution for_int, for_bool;
  for_int.ss_environ = {Bind<const Type*, TypeVar>{Int(), x}};
  for_bool.ss_environ = {Bind<const Type*, TypeVar>{Bool(), x}};
  modules[0].ovd_common.com_instance_defs = {
      instance(Int()), instance(app("T", {tv(x)}, 0, 0), {x}, SP_Substitutions{{for_int, for_bool}})};
  run(8);
  EXPECT_EQ(error.ea_file.contents(), "");
  const std::vector<ClassInstance>& instances = module().ovd_common.com_instance_defs;
  ASSERT_EQ(instances.size(), 4u);
  // The instance's Specials name the specialised instances 2 and 3, which
  // are appended in the order of the substitutions.
  const auto& specials = std::get<SP_ContextTypes>(instances[1].ins_specials).specials;
  ASSERT_EQ(specials.size(), 2u);
  EXPECT_EQ(specials[0].spec_index.glob_object, 2);
  EXPECT_EQ(specials[1].spec_index.glob_object, 3);
  EXPECT_EQ(std::get<SP_TypeOffset>(instances[2].ins_specials).offset, 0);
  EXPECT_EQ(std::get<SP_TypeOffset>(instances[3].ins_specials).offset, 1);
  const auto& t_of_int = std::get<TA>(*instances[2].ins_type.it_types[0]);
  EXPECT_TRUE(std::holds_alternative<BT_Int>(std::get<TB>(*t_of_int.type_args[0].at_type).basic_type));
  // The one made last is handled first: substitution 1 takes 8..10, 0 takes
  // 11..13.
  EXPECT_EQ(indexes(instances[3].ins_members), (std::vector<int32_t>{8, 9, 10}));
  EXPECT_EQ(indexes(instances[2].ins_members), (std::vector<int32_t>{11, 12, 13}));
  EXPECT_EQ(module().ovd_specials.ir_from, 8);
  EXPECT_EQ(module().ovd_specials.ir_to, 14);
  ASSERT_EQ(module().ovd_functions.size(), 14u);
  // Member function 6 (y of the general instance) lists the Special of
  // substitution 0 first; its specialised functions forward to it.
  const auto& y_specials = std::get<SP_ContextTypes>(module().ovd_functions[6].ft_specials).specials;
  ASSERT_EQ(y_specials.size(), 2u);
  EXPECT_EQ(y_specials[0].spec_index.glob_object, 12);
  EXPECT_EQ(y_specials[1].spec_index.glob_object, 9);
  EXPECT_EQ(std::get<SP_FunIndex>(module().ovd_functions[9].ft_specials).index, 6);
  EXPECT_EQ(std::get<SP_FunIndex>(module().ovd_functions[12].ft_specials).index, 6);
  EXPECT_TRUE(std::holds_alternative<SP_None>(module().ovd_functions[2].ft_specials));
}

TEST_F(OvdInstances, AfterAnErrorNoMemberFunctionIsMade) {
  modules[0].ovd_common.com_instance_defs = {instance(Int())};
  error.ea_ok = false;
  run(2);
  EXPECT_EQ(module().ovd_functions.size(), 2u);
  EXPECT_TRUE(module().ovd_common.com_instance_defs[0].ins_members.empty());
  EXPECT_EQ(module().ovd_instances.ir_to, 2);
}

}  // namespace
}  // namespace ovc
