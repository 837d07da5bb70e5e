// The member types of instances: fresh copies of variables, and a class
// member's type rewritten for one instance.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "check/check_definitions.h"
#include "child_process.h"
#include "type_builders.h"

namespace ovc {
namespace {

// Checks how a class member's type is turned into its type for one instance, from single fresh
// copies of variables up to the complete member type with its context, specialisations and
// uniqueness check. A test builds types over variables whose state lives in heap cells, makes the
// call, and then reads both the result and the cells, because replacing a variable means writing a
// forward to its copy into the old cell. Variables are therefore compared by cell and not by name.
// The derived fixture adds type definitions with known uniqueness for the later tests. GoogleTest
// constructs the fixture anew for each test, but the cases looped over inside one test share its
// heaps.
class MemberTypes : public ::testing::Test, public test::TypeBuilder {
 protected:
  ErrorAdmin error{File::memory(), {}, true};

  // Messages collect in a memory file, so a test compares the whole text at once and an empty
  // string means that nothing was reported.
  std::string written() const { return error.ea_file.contents(); }
  const TypeVarInfo& info(const TypeVar& v) { return heaps.th_vars.readPtr(v.tv_info_ptr); }
  // The variable a bound variable's cell forwards to.
  TypeVar forwarded(const TypeVar& v) {
    // Only a cell holding TVI_Type is a forward. ADD_FAILURE records the failure without stopping
    // the test, so v itself is returned to let the caller go on. A cell bound to something other
    // than a variable, such as Int, makes the std::get below throw.
    const auto* bound = std::get_if<TVI_Type>(&info(v));
    if (bound == nullptr) {
      ADD_FAILURE() << "not bound";
      return v;
    }
    return std::get<TV>(*bound->type);
  }
  // A copy keeps the name of its original, so equal names prove nothing; two variables are the
  // same one only when they share a heap cell.
  static bool same(const TypeVar& a, const TypeVar& b) { return a.tv_info_ptr.sameCell(b.tv_info_ptr); }
  static const TypeVar& var_of(const Type* t) { return std::get<TV>(*t); }
  // A constructor variable applied to arguments.
  const Type* capp(const TypeVar& v, std::vector<AType> args) { return type(TConsVarApp{CV{v}, std::move(args)}); }
};

TEST_F(MemberTypes, FreshCopiesForwardTheOldVariables) {
  const TypeVar a = var("a"), b = var("b"), c = var("c");
  // Binding b beforehand gives the call a variable to skip: three go in and two copies come out.
  heaps.th_vars.writePtr(b.tv_info_ptr, TypeVarInfo(TVI_Type{Int()}));
  std::vector<TypeVar> acc = fresh_unbound_type_vars(std::vector<TypeVar>{a, b, c}, {}, heaps.th_vars, arena);
  // b is bound already and keeps its binding; the copies come last first.
  ASSERT_EQ(acc.size(), 2u);
  // Each copy is put in front of the accumulator: a gives [a'], b adds nothing, and c gives [c',
  // a'].
  EXPECT_EQ(acc[0].tv_name.id_name.view(), "c");
  EXPECT_EQ(acc[1].tv_name.id_name.view(), "a");
  EXPECT_TRUE(same(forwarded(a), acc[1]));
  EXPECT_TRUE(same(forwarded(c), acc[0]));
  // The copy's own cell is empty, so a substitution that follows the forward from c ends at the
  // copy.
  EXPECT_TRUE(std::holds_alternative<TVI_Empty>(info(acc[0])));
  // Overwriting b's cell with a forward would have lost the Int it was bound to.
  EXPECT_TRUE(std::holds_alternative<TB>(*std::get<TVI_Type>(info(b)).type));
  // After freshening, substituting the old variable gives the new one.
  EXPECT_TRUE(same(var_of(substitute_type_vars(tv(a), heaps, arena).second), acc[1]));

  const AttributeVar u = attr_var("u"), v = attr_var("v");
  std::vector<AttributeVar> attrs = fresh_attribute_var_list(std::vector<AttributeVar>{u, v}, {}, heaps.th_attrs);
  ASSERT_EQ(attrs.size(), 2u);
  EXPECT_EQ(attrs[0].av_name.id_name.view(), "v");
  // Attribute variables forward in the same way, through AVI_Attr holding a TA_Var: [u, v] becomes
  // [v', u'], so u must lead to element 1.
  const auto& forward = std::get<AVI_Attr>(heaps.th_attrs.readPtr(u.av_info_ptr));
  EXPECT_TRUE(std::get<TA_Var>(forward.attribute).var().av_info_ptr.sameCell(attrs[1].av_info_ptr));
}

TEST_F(MemberTypes, AttributedVariablesKeepFixedAttributes) {
  const TypeVar a = var("a"), b = var("b");
  const AttributeVar u = attr_var("u");
  // The type variable is copied whatever its cell holds.
  heaps.th_vars.writePtr(a.tv_info_ptr, TypeVarInfo(TVI_Used{}));
  std::vector<ATypeVar> fresh = fresh_atype_vars(
      {ATypeVar{TypeAttribute(TA_Unique{}), a}, ATypeVar{TypeAttribute(TA_Var{u}), b}}, {}, heaps, arena);
  ASSERT_EQ(fresh.size(), 2u);
  // The result is reversed, so element 1 belongs to a. TA_Unique contains no variable and is
  // carried over as it is.
  EXPECT_TRUE(std::holds_alternative<TA_Unique>(fresh[1].atv_attribute));
  EXPECT_TRUE(same(forwarded(a), fresh[1].atv_variable));
  const auto& fresh_u = std::get<TA_Var>(fresh[0].atv_attribute);
  // TA_Var{u} does contain a variable, so b's copy gets a new attribute variable, and u's cell
  // must forward to that same one so that other uses of u can follow.
  EXPECT_FALSE(fresh_u.var().av_info_ptr.sameCell(u.av_info_ptr));
  EXPECT_TRUE(std::get<TA_Var>(std::get<AVI_Attr>(heaps.th_attrs.readPtr(u.av_info_ptr)).attribute)
                  .var().av_info_ptr.sameCell(fresh_u.var().av_info_ptr));
}

TEST_F(MemberTypes, ClassVariablesTakeTheInstanceTypes) {
  // class C a with member f :: a b -> [b] | D b, for instance C (T x) | E x.
  const TypeVar a = var("a"), b = var("b"), x = var("x");
  const AttributeVar u = attr_var("u");
  // The result type stands first and the arguments follow, so this list reads [b], a, u:b, and
  // imt_types comes back in the same order.
  const std::vector<AType> types{multi(app("List", {tv(b)})), multi(tv(a)), with(u, tv(b))};
  SpecialSubstitution s;
  // A bind carries the replacing type as its source and the class variable as its destination: a
  // becomes T x. The instance's own variable x is listed in ss_vars so that it is copied too.
  s.ss_environ = {Bind<const Type*, TypeVar>{app("T", {tv(x)}, 3, 4), a}};
  s.ss_context = {context("E", {tv(x)})};
  s.ss_vars = {x};
  const InstantiatedMemberType r =
      instantiate_member_symbol_type(std::vector<TypeVar>{a, b}, std::vector<AttributeVar>{u}, types, {context("D", {tv(b)})}, {}, s, {}, heaps, error, arena);
  EXPECT_EQ(written(), "");
  // The bound class variable is not among the new variables; b and x are,
  // each once and fresh.
  ASSERT_EQ(r.imt_vars.size(), 2u);
  // The member's variables come before the instance's here: b', then x'. The class variable a has
  // been replaced by T x', so listing it would name a variable that no longer occurs.
  EXPECT_EQ(r.imt_vars[0].tv_name.id_name.view(), "b");
  EXPECT_EQ(r.imt_vars[1].tv_name.id_name.view(), "x");
  EXPECT_FALSE(same(r.imt_vars[0], b));
  EXPECT_FALSE(same(r.imt_vars[1], x));
  ASSERT_EQ(r.imt_attr_vars.size(), 1u);
  ASSERT_EQ(r.imt_types.size(), 3u);
  // [b'], T x', u':b'
  const auto& list = std::get<TA>(*r.imt_types[0].at_type);
  EXPECT_TRUE(same(var_of(list.type_args[0].at_type), r.imt_vars[0]));
  const auto& t = std::get<TA>(*r.imt_types[1].at_type);
  // T keeps its definition index 4 through the substitution; only its argument changes, from x to
  // x'.
  EXPECT_EQ(t.type_symb.type_index.glob_object, 4);
  EXPECT_TRUE(same(var_of(t.type_args[0].at_type), r.imt_vars[1]));
  EXPECT_TRUE(same(var_of(r.imt_types[2].at_type), r.imt_vars[0]));
  // The attribute in the type and the entry in imt_attr_vars must share one cell, otherwise the
  // type would use an attribute variable that it does not list.
  EXPECT_TRUE(std::get<TA_Var>(r.imt_types[2].at_attribute).var().av_info_ptr.sameCell(r.imt_attr_vars[0].av_info_ptr));
  // The instance's context first, over the fresh x; then the member's.
  ASSERT_EQ(r.imt_context.size(), 2u);
  EXPECT_EQ(std::get<TCClass>(r.imt_context[0].tc_class).glob_object.ds_ident.id_name.view(), "E");
  EXPECT_TRUE(same(var_of(r.imt_context[0].tc_types[0]), r.imt_vars[1]));
  EXPECT_TRUE(same(var_of(r.imt_context[1].tc_types[0]), r.imt_vars[0]));
}

TEST_F(MemberTypes, SubstitutionEdgeCases) {
  const TypeVar a = var("a"), b = var("b"), x = var("x");
  // A bind without a cell binds nothing; two class variables of one
  // instance variable get one and the same copy of it.
  SpecialSubstitution s;
  s.ss_environ = {Bind<const Type*, TypeVar>{Int(), TypeVar{arena.ident("n"), {}}},
                  Bind<const Type*, TypeVar>{tv(x), a}, Bind<const Type*, TypeVar>{tv(x), b}};
  s.ss_vars = {x};
  const InstantiatedMemberType r =
      instantiate_member_symbol_type(std::vector<TypeVar>{a, b}, {}, {multi(tv(a)), multi(tv(b))}, {}, {}, s, {}, heaps, error, arena);
  // a and b are both bound to x and get no copies, so x' is the only new variable and the member
  // type becomes x' x'. Two separate copies would lose the fact that both arguments have the same
  // type.
  ASSERT_EQ(r.imt_vars.size(), 1u);
  EXPECT_TRUE(same(var_of(r.imt_types[0].at_type), r.imt_vars[0]));
  EXPECT_TRUE(same(var_of(r.imt_types[1].at_type), r.imt_vars[0]));
  EXPECT_TRUE(r.imt_context.empty());

  // Empty instance lists: only the member's own fresh variables.
  const TypeVar c = var("c");
  const InstantiatedMemberType plain = instantiate_member_symbol_type(
      std::vector<TypeVar>{c}, {}, {multi(tv(c))}, {context("D", {tv(c)})}, {}, SpecialSubstitution{}, {}, heaps, error, arena);
  // With no binds c stays unbound and is copied like any other variable, and the constraint D c
  // has to follow it to D c'.
  ASSERT_EQ(plain.imt_vars.size(), 1u);
  ASSERT_EQ(plain.imt_context.size(), 1u);
  EXPECT_TRUE(same(var_of(plain.imt_context[0].tc_types[0]), plain.imt_vars[0]));
  EXPECT_EQ(written(), "");
}

TEST_F(MemberTypes, AnInstanceTypeThatCannotTakeTheArgumentsIsReported) {
  // class C m with f :: (m Int) (m Bool) -> Int, for instance C Int.
  const TypeVar m = var("m");
  SpecialSubstitution s;
  // Int takes no arguments, so neither m Int nor m Bool can be formed once m is replaced by it.
  s.ss_environ = {Bind<const Type*, TypeVar>{Int(), m}};
  // The pushed position supplies the "[m.ovi,7,C]" of the message, so it has to be in place before
  // the call.
  push_error_admin(newPosition(arena.ident("C"), LinePos{arena.name("m.ovi"), 7}), error);
  const InstantiatedMemberType r = instantiate_member_symbol_type(
      std::vector<TypeVar>{m}, {}, {multi(Int()), multi(capp(m, {multi(Int())})), multi(capp(m, {multi(Bool())}))}, {}, {}, s, {}, heaps,
      error, arena);
  // One message, ending in the blank between its two items; the results
  // are still made.
  EXPECT_EQ(written(), "Error [m.ovi,7,C]: instance type incompatible with class type \n");
  // The returned type looks complete even after the error; the cleared flag is what tells the two
  // outcomes apart.
  EXPECT_FALSE(error.ea_ok);
  EXPECT_EQ(r.imt_types.size(), 3u);
}

TEST_F(MemberTypes, TheMembersSpecialisationsFollowTheSubstitution) {
  // A specialisation of the member over an instance variable names its
  // fresh copy afterwards.
  const TypeVar a = var("a"), x = var("x");
  SpecialSubstitution s;
  s.ss_environ = {Bind<const Type*, TypeVar>{app("T", {tv(x)}), a}};
  s.ss_vars = {x};
  SpecialSubstitution special;
  // This specialisation sets x to Int, while the instance itself sets a to T x.
  special.ss_environ = {Bind<const Type*, TypeVar>{Int(), x}};
  const InstantiatedMemberType r =
      instantiate_member_symbol_type(std::vector<TypeVar>{a}, {}, {multi(tv(a))}, {}, {}, s, {special}, heaps, error, arena);
  ASSERT_EQ(r.imt_specials.size(), 1u);
  ASSERT_EQ(r.imt_vars.size(), 1u);
  // The new type mentions x' and no longer x, so a destination still naming x would specialise a
  // variable the type does not have. The source Int has nothing to replace.
  EXPECT_TRUE(same(r.imt_specials[0].ss_environ[0].bind_dst, r.imt_vars[0]));
  EXPECT_TRUE(std::holds_alternative<TB>(*r.imt_specials[0].ss_environ[0].bind_src));
}

// ---------------------------------------------------------------------------
// The type of a member instance

class MemberInstances : public MemberTypes {
 protected:
  // A module's type definitions, the one at index 1 unique.
  std::vector<CheckedTypeDef> type_defs = std::vector<CheckedTypeDef>(2);
  // The index given to app selects the entry: U with index 1 is unique, P with index 0 is not.
  void SetUp() override {
    type_defs[0].td_attribute = TA_None{};
    type_defs[1].td_attribute = TA_Unique{};
  }
  // The context points into the fixture's own type_defs, so it must not outlive the test. The 3
  // equals the module number that the tests give to U and P.
  UniquenessCheckContext uniqueness() { return UniquenessCheckContext{&type_defs, nullptr, 3}; }
  // class C a with member type types -> result and context [C a].
  SymbolType member(const TypeVar& a, std::vector<TypeVar> vars, std::vector<AType> args, AType result) {
    SymbolType st = symbol_type(std::move(args), std::move(result));
    st.st_vars = std::move(vars);
    // The class's own constraint has to be the first of the context, since deriving the instance
    // type drops the head of that list. Tests append further constraints behind it.
    st.st_context = {context("C", {tv(a)})};
    return st;
  }
  InstanceType instance(std::vector<const Type*> types) {
    InstanceType it;
    it.it_types = std::move(types);
    return it;
  }
  void in_context() { push_error_admin(newPosition(arena.ident("C"), LinePos{arena.name("m.ovd"), 9}), error); }
};

TEST_F(MemberInstances, TheClassConstraintIsDroppedAndTheClassVariableReplaced) {
  const TypeVar a = var("a"), b = var("b");
  SymbolType st = member(a, {a, b}, {multi(tv(a)), multi(tv(b))}, multi(Int()));
  st.st_context.push_back(context("D", {tv(b)}));
  // Strictness is recorded by argument position. Substitution keeps the number and order of the
  // arguments, so position 0 must still be strict afterwards.
  st.st_args_strictness = add_strictness(0, NotStrict());
  const MemberInstanceType t =
      determine_type_of_member_instance(st, {a}, instance({Bool()}), SP_None{}, No, heaps, error, arena);
  EXPECT_TRUE(std::holds_alternative<SP_None>(t.specials));
  // The context [C a, D b] loses its head and becomes [D b'].
  ASSERT_EQ(t.type.st_context.size(), 1u);
  EXPECT_EQ(std::get<TCClass>(t.type.st_context[0].tc_class).glob_object.ds_ident.id_name.view(), "D");
  EXPECT_TRUE(std::holds_alternative<TB>(*t.type.st_result.at_type));
  ASSERT_EQ(t.type.st_args.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<BT_Bool>(std::get<TB>(*t.type.st_args[0].at_type).basic_type));
  // Of the variables [a, b] only b' is left, because a has been replaced by Bool.
  ASSERT_EQ(t.type.st_vars.size(), 1u);
  EXPECT_TRUE(same(var_of(t.type.st_args[1].at_type), t.type.st_vars[0]));
  EXPECT_EQ(t.type.st_arity, 2);
  EXPECT_TRUE(arg_is_strict(0, t.type.st_args_strictness));

  // Only its own class constraint: no context.
  const MemberInstanceType u = determine_type_of_member_instance(member(a, {a}, {multi(tv(a))}, multi(Int())), {a},
                                                                 instance({Int()}), SP_None{}, No, heaps, error, arena);
  EXPECT_TRUE(u.type.st_context.empty());
  EXPECT_EQ(written(), "");
}

TEST_F(MemberInstances, SpecialisationsComeBackSubstituted) {
  const TypeVar a = var("a"), x = var("x");
  InstanceType it = instance({app("T", {tv(x)})});
  // x has to be listed as a variable of the instance type to receive the fresh copy that the
  // specialisation is compared with below.
  it.it_vars() = {x};
  SpecialSubstitution special;
  special.ss_environ = {Bind<const Type*, TypeVar>{Int(), x}};
  const MemberInstanceType t = determine_type_of_member_instance(member(a, {a}, {multi(tv(a))}, multi(tv(a))), {a}, it,
                                                                 SP_Substitutions{{special}}, No, heaps, error, arena);
  const auto& ss = std::get<SP_Substitutions>(t.specials).substitutions;
  ASSERT_EQ(ss.size(), 1u);
  ASSERT_EQ(t.type.st_vars.size(), 1u);
  EXPECT_TRUE(same(ss[0].ss_environ[0].bind_dst, t.type.st_vars[0]));
}

TEST_F(MemberInstances, MalformedInputsAreInternalFailures) {
  const TypeVar a = var("a");
  const SymbolType st = member(a, {a}, {}, multi(tv(a)));
  struct Case {
    // Each body runs in a child process because the failure ends the process, which would
    // otherwise take the other tests with it.
    std::function<void()> body;
    // The two kinds of failure use different streams: taking the tail of an empty context prints
    // to standard output, a rule that does not match prints to standard error.
    std::string out, err;
  } cases[] = {
      {[&] {
         // Class variables and instance types are walked in pairs, so one variable against two
         // types leaves a type over and no rule matches.
         determine_type_of_member_instance(st, {a}, instance({Int(), Int()}), SP_None{}, No, heaps, error, arena);
       },
       "", "Run time error, rule 'foldl2;941' in module 'check' does not match\n"},
      {[&] { determine_type_of_member_instance(st, {a}, instance({Int()}), SP_FunIndex{1}, No, heaps, error, arena); },
       "", "Run time error, rule 'determine_type_of_member_instance;144' in module 'check' does not match\n"},
      {[&] { determine_type_of_member_instance(SymbolType{}, {}, instance({}), SP_None{}, No, heaps, error, arena); },
       "tl of []", ""},
  };
  for (const Case& c : cases) {
    test::ChildResult r = test::runInChild(c.body);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(MemberInstances, AUniqueInstanceTypeMayNotBeUsedNonUniquely) {
  const TypeVar a = var("a");
  const Type* unique_t = app("U", {}, 3, 1);
  const Type* plain_t = app("P", {}, 3, 0);
  struct Case {
    const char* name;
    std::vector<AType> args;
    AType result;
    const Type* instance_type;
    // True where the unique U replaces an a that is not marked unique at some place in the member
    // type. Places nested in a function result, a type argument or an application count as well.
    bool reported;
  } cases[] = {
      {"used uniquely", {unique(tv(a))}, unique(tv(a)), unique_t, false},
      {"twice, one message", {multi(tv(a)), multi(tv(a))}, multi(Int()), unique_t, true},
      {"a type that is not unique", {multi(tv(a))}, multi(Int()), plain_t, false},
      {"a basic type", {multi(tv(a))}, multi(Int()), Int(), false},
      {"in a function type's result", {multi(fun(unique(Int()), multi(tv(a))))}, multi(Int()), unique_t, true},
      {"in a type's argument", {multi(app("List", {tv(a)}))}, multi(Int()), unique_t, true},
      {"in the arguments of :@:", {multi(capp(var("m"), {multi(tv(a))}))}, multi(Int()), unique_t, true},
  };
  for (const Case& c : cases) {
    // Text, flag and position stack would otherwise carry over from the previous case, so the
    // position is pushed again afterwards. The heaps and the variable a are not renewed.
    error = ErrorAdmin{File::memory(), {}, true};
    in_context();
    std::vector<TypeVar> vars{a};
    // A constructor variable in an argument must also be among the member's variables: the last
    // case gets [a, m], the others just [a]. Only the top level of each argument is searched,
    // which is where that case has its m.
    for (const AType& t : c.args)
      if (const auto* app = std::get_if<TConsVarApp>(t.at_type)) vars.push_back(std::get<CV>(app->cons_var));
    determine_type_of_member_instance(member(a, vars, c.args, c.result), {a}, instance({c.instance_type}), SP_None{},
                                      Yes(uniqueness()), heaps, error, arena);
    EXPECT_EQ(written(), c.reported ? "Error [m.ovd,9,C]: U is unique but instanciates class variable a that is non "
                                      "uniquely used in a member type\n"
                                    : "")
        << c.name;
  }
}

TEST_F(MemberInstances, AConstructorVariableIsJudgedByItsApplication) {
  // class C m with f :: (m Int) -> Int, for instance C U with U unique.
  const TypeVar m = var("m");
  error = ErrorAdmin{File::memory(), {}, true};
  in_context();
  // U takes the place of m, so the attribute that matters is the one on the whole application m
  // Int, which is not unique here.
  determine_type_of_member_instance(member(m, {m}, {multi(capp(m, {multi(Int())}))}, multi(Int())), {m},
                                    instance({app("U", {}, 3, 1)}), SP_None{}, Yes(uniqueness()), heaps, error, arena);
  EXPECT_EQ(written(),
            "Error [m.ovd,9,C]: U is unique but instanciates class variable m that is non uniquely used in a member "
            "type\n");
  // The same application written unique passes.
  error = ErrorAdmin{File::memory(), {}, true};
  // Only the attribute of the application has changed; its argument Int is still not unique, which
  // shows that the argument plays no part in judging m.
  determine_type_of_member_instance(member(m, {m}, {unique(capp(m, {multi(Int())}))}, multi(Int())), {m},
                                    instance({app("U", {}, 3, 1)}), SP_None{}, Yes(uniqueness()), heaps, error, arena);
  EXPECT_EQ(written(), "");
}

}  // namespace
}  // namespace ovc
