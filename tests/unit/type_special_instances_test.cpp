// The member functions of the special instances of unboxed arrays and
// lists: made at the numbers overloading resolution gave them, with the
// class member's type at the record type and no body.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "body_builders.h"
#include "generics_fixture.h"
#include "typing/type_special_instances.h"

namespace ovc::test {
namespace {

// Module 0 defines the classes: Array a e with createArray, _createArray
// and select, and UList e with _cons_u; module 1 the record R a. The
// unboxed array type is type 42 of module 0.
struct SpecialModule {
  Arena arena;
  PredefinedIdents idents;
  PredefinedSymbols predefs{};
  std::vector<CommonDefs> defs = std::vector<CommonDefs>(2);
  TypeHeaps heaps;
  ErrorAdmin error = memory_error_admin();
  // Two entries occupy the numbers 0 and 1, so the first special function lands at 2, the start
  // number the tests pass to convert_special_instances.
  std::vector<FunDef> funs = std::vector<FunDef>(2);

  // Makes a new heap entry on each call, so two variables made from one name are still different
  // variables: the "e" of the list class is not the "e" of the array class.
  TypeVar var(const char* name) { return TypeVar{arena.ident(name), heaps.th_vars.newPtr(TypeVarInfo(TVI_Empty{}))}; }
  AType multi(Type t) { return AType{TypeAttribute(TA_Multi{}), arena.make<Type>(std::move(t))}; }
  AType Int() { return multi(TB{BT_Int{}}); }
  AType applied(const TypeVar& a, const TypeVar& e) { return multi(TConsVarApp{CV{a}, {multi(TV{e})}}); }

  // Builds the context that a member's type carries, the class applied to vars. The name and arity
  // are read from the class definition, so the class must be in defs[0] before a member of it is
  // added.
  TypeContext class_context(int32_t cls, std::vector<TypeVar> vars) {
    const ClassDef& cd = defs[0].com_class_defs[static_cast<size_t>(cls)];
    TCClass c;
    c.glob_object = DefinedSymbol{cd.class_name, cd.class_arity, cls};
    c.glob_module = 0;
    std::vector<const Type*> types;
    for (const TypeVar& v : vars) types.push_back(arena.make<Type>(TV{v}));
    return TypeContext{TypeContextClass(c), std::move(types), VarInfoPtr()};
  }

  void member(int32_t cls, const char* name, int32_t offset, std::vector<TypeVar> vars, std::vector<AType> args,
              int32_t strict, AType result) {
    MemberDef md;
    md.me_symb = arena.ident(name);
    md.me_class = Global<int32_t>{cls, 0};
    md.me_offset = offset;
    md.me_list = vars;
    md.me_pos = LinePos{arena.ident("_SystemArray.ovd").id_name, 10 + offset};
    md.me_type.st_vars = vars;
    md.me_type.st_arity = static_cast<int32_t>(args.size());
    md.me_type.st_args = std::move(args);
    md.me_type.st_args_strictness = first_n_strict(strict);
    md.me_type.st_result = std::move(result);
    md.me_type.st_context = {class_context(cls, vars)};
    // The index is the place md is about to take, so it is read before the push. The symbol copies
    // the name and arity before md is moved away.
    const auto index = static_cast<int32_t>(defs[0].com_member_defs.size());
    defs[0].com_class_defs[static_cast<size_t>(cls)].class_members.push_back(
        DefinedSymbol{md.me_symb, md.me_type.st_arity, index});
    defs[0].com_member_defs.push_back(std::move(md));
  }

  SpecialModule() {
    for (const char* name : {"Array", "UList"}) {
      ClassDef cd;
      cd.class_name = arena.ident(name);
      cd.class_arity = name[0] == 'A' ? 2 : 1;
      defs[0].com_class_defs.push_back(std::move(cd));
    }
    predefs[PD_ArrayClass] = {0, 0};
    predefs[PD_UListClass] = {0, 1};
    predefs[PD_UnboxedArrayType] = {0, 42};
    // These indices must follow the order of the member calls below, since a call appends to
    // com_member_defs: createArray gets 0, _createArray 1 and select 2.
    predefs[PD_createArray] = {0, 0};
    predefs[PD_createArray + 1] = {0, 1};
    predefs[PD_createArray + 2] = {0, 2};
    const TypeVar a = var("a");
    const TypeVar e = var("e");
    // Just the first argument is strict here, so an instance with both arguments strict shows that
    // the conversion changed it.
    member(0, "createArray", 0, {a, e}, {Int(), multi(TV{e})}, 1, applied(a, e));
    member(0, "_createArray", 1, {a, e}, {Int()}, 1, applied(a, e));
    member(0, "select", 2, {a, e}, {applied(a, e), Int()}, 2, multi(TV{e}));
    const TypeVar u = var("e");
    member(1, "_cons_u", 0, {u}, {multi(TV{u})}, 0, multi(TV{u}));
  }

  // Names the record as type 0 of module 1. defs[1] holds no definition for it, so the tests rest
  // on this symbol alone.
  TypeSymbIdent R() {
    TypeSymbIdent r = newTypeSymbIdentCAF();
    r.type_ident = arena.ident("R");
    r.type_arity = 1;
    r.type_index = Global<int32_t>{0, 1};
    return r;
  }
};

std::string strictness(const SymbolType& st) {
  std::string out;
  for (int32_t i = 0; i < st.st_arity; ++i) out += arg_is_strict(i, st.st_args_strictness) ? "!" : ".";
  return out;
}

// Writes a line per function from the given number on, which leaves out the entries in front. The
// strictness and type follow just for a function that has a type.
std::string functions_text(const std::vector<FunDef>& funs, size_t from) {
  std::string out;
  for (size_t i = from; i < funs.size(); ++i) {
    const FunDef& f = funs[i];
    out += std::to_string(i) + " " + f.fun_symb.id_name.str() + "/" + std::to_string(f.fun_arity) + " <" +
           std::string(function_body_kind_names[f.fun_body.index()]) + "> group " +
           std::to_string(f.fun_info.fi_group_index);
    if (f.fun_type) out += " " + strictness(*f.fun_type) + " :: " + symbol_type_text(*f.fun_type);
    out += "\n";
  }
  return out;
}

std::string numbers(const std::vector<int32_t>& xs) {
  std::string out;
  for (int32_t x : xs) out += (out.empty() ? "" : " ") + std::to_string(x);
  return out;
}

TEST(SpecialInstanceFunctions, AreMadeAtTheirNumbersWithTheMemberTypesAtTheRecord) {
  SpecialModule m;
  SpecialInstances si;
  // One past the highest number handed out below: 2, 3 and 4 go to the array members and 5 to the
  // list member.
  si.spi_next_function_index = 6;
  si.spi_array_instances = {ArrayInstance{m.R(), {DefinedSymbol{m.arena.ident("createArray"), 2, 2},
                                                  DefinedSymbol{m.arena.ident("_createArray"), 1, 3},
                                                  DefinedSymbol{m.arena.ident("select"), 2, 4}}}};
  si.spi_list_instances = {ArrayInstance{m.R(), {DefinedSymbol{m.arena.ident("_cons_u"), 1, 5}}}};
  SpecialMemberContext sc{m.defs, m.predefs, m.idents, m.heaps, m.error, m.arena};
  const ArrayAndListInstances ali = convert_special_instances(si, 2, m.funs, sc);
  EXPECT_EQ(written(m.error), "");
  // The element argument of createArray is made strict; select keeps its
  // type. The list instance's member is not an array member and keeps its
  // strictness.
  EXPECT_EQ(functions_text(m.funs, 2),
            "2 createArray/2 <NoBody> group -1 !! :: Int (R a1) -> (_#Array (R a1)) [a1]\n"
            "3 _createArray/1 <NoBody> group -1 ! :: Int -> (_#Array (R a1)) [a1]\n"
            "4 select/2 <NoBody> group -1 !! :: (_#Array (R a1)) Int -> (R a1) [a1]\n"
            "5 _cons_u/1 <NoBody> group -1 . :: (R a1) -> (R a1) [a1]\n");
  // An instance is noted by the number of its first member, so the three array functions yield the
  // single entry 2.
  EXPECT_EQ(numbers(ali.ali_first_instances), "2");
  EXPECT_EQ(numbers(ali.ali_second_instances), "5");
  EXPECT_EQ(numbers(ali.ali_third_instances), "");
  // The range is half-open: from 2 up to but not including 6 covers the four functions 2 to 5.
  EXPECT_EQ(ali.ali_instance_range.ir_from, 2);
  EXPECT_EQ(ali.ali_instance_range.ir_to, 6);
  // The functions carry the members' positions.
  EXPECT_EQ(m.funs[4].fun_pos.line_pos().value().line, 12);
}

TEST(SpecialInstanceFunctions, WithoutSpecialInstancesTheArrayStaysAsItIs) {
  SpecialModule m;
  SpecialInstances si;
  // The next free number equals the start number, so there is nothing to make and the range from 2
  // to 2 is empty.
  si.spi_next_function_index = 2;
  SpecialMemberContext sc{m.defs, m.predefs, m.idents, m.heaps, m.error, m.arena};
  const ArrayAndListInstances ali = convert_special_instances(si, 2, m.funs, sc);
  EXPECT_EQ(m.funs.size(), 2u);
  EXPECT_TRUE(ali.ali_first_instances.empty());
  EXPECT_EQ(ali.ali_instance_range.ir_from, 2);
  EXPECT_EQ(ali.ali_instance_range.ir_to, 2);
}

}  // namespace
}  // namespace ovc::test
