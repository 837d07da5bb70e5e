// The member functions of the special instances of unboxed arrays and
// lists, made once every component of the module is typed.

#include "typing/type_special_instances.h"

#include <string>
#include <utility>

#include "check/check_definitions.h"
#include "core/general.h"
#include "core/utilities.h"
#include "typing/type_records.h"

namespace ovc {

namespace {

const PredefinedSymbol& predefined(const PredefinedSymbols& predef_symbols, int32_t index) {
  return at(predef_symbols, index);
}

// The record type applied to fresh variables, which the instance type
// binds.
const Type* fresh_record_type(const TypeSymbIdent& record, std::vector<TypeVar>& vars, TypeHeaps& heaps,
                              Arena& arena) {
  // Each variable gets its own heap cell and goes both into vars and into the argument list, so
  // the instance type and the record type refer to the same cells. An arity of 2 gives a1 and a2;
  // an arity of 0 leaves vars untouched and yields the bare record type.
  std::vector<AType> args;
  for (int32_t i = 0; i < record.type_arity; ++i) {
    const TypeVar v{arena.ident("a" + std::to_string(i + 1)), heaps.th_vars.newPtr(TypeVarInfo(TVI_Empty{}))};
    vars.push_back(v);
    args.push_back(AType{TypeAttribute(TA_Multi{}), arena.make<Type>(TV{v})});
  }
  return arena.make<Type>(TA{record, std::move(args)});
}

// The array type is built with arity 0 and no arguments because it stands by itself as one of the
// instance's types; the element type is a separate entry beside it.
const Type* unboxed_array_type(const PredefinedSymbols& predef_symbols, const PredefinedIdents& predefined_idents,
                               Arena& arena) {
  const PredefinedSymbol& p = predefined(predef_symbols, PD_UnboxedArrayType);
  TypeSymbIdent symb = newTypeSymbIdentCAF();
  symb.type_ident = predefined_idents[PD_UnboxedArrayType];
  symb.type_arity = 0;
  symb.type_index = Global<int32_t>{p.pds_def, p.pds_module};
  return arena.make<Type>(TA{symb, {}});
}

// Builds a function entry that has a type but no body. The arity is read from the type before the
// type is moved into the entry, so those two steps must keep their order.
FunDef member_function(const MemberDef& member, SymbolType type) {
  FunDef f;
  f.fun_symb = member.me_symb;
  f.fun_arity = type.st_arity;
  f.fun_priority = Priority(NoPrio{});
  f.fun_body = FunctionBody(NoBody{});
  f.fun_type = std::move(type);
  f.fun_pos = member.me_pos;
  f.fun_kind = FunKind(FK_Unknown{});
  f.fun_lifted_count() = 0;
  f.fun_info.fi_group_index = -1;
  f.fun_info.fi_def_level = -1;
  return f;
}

}  // namespace

// Returns one function per class member, with the function at position k belonging to class member
// k. convert_special_instances relies on that order when it pairs the functions with the
// instance's own member list.
std::vector<FunDef> special_instance_member_functions(int32_t predefined_class, const TypeSymbIdent& record,
                                                      SpecialMemberContext& sc) {
  const std::vector<CommonDefs>& common_defs = sc.common_defs;
  const PredefinedSymbols& predef_symbols = sc.predef_symbols;
  const PredefinedIdents& predefined_idents = sc.predefined_idents;
  TypeHeaps& heaps = sc.heaps;
  ErrorAdmin& error = sc.error;
  Arena& arena = sc.arena;
  const PredefinedSymbol& c = predefined(predef_symbols, predefined_class);
  const CommonDefs& module = at(common_defs, c.pds_module);
  const ClassDef& class_def = at(module.com_class_defs, c.pds_def);
  const bool is_array = predefined_class == PD_ArrayClass;

  // The instance has two types for the array class, the unboxed array and then the record, but
  // only the record for the list classes. One instance serves every member, so all member types
  // are made from the same record variables.
  InstanceType instance;
  const Type* record_type = fresh_record_type(record, instance.it_vars(), heaps, arena);
  if (is_array) instance.it_types.push_back(unboxed_array_type(predef_symbols, predefined_idents, arena));
  instance.it_types.push_back(record_type);
  // Only the array class needs the map, which is used below to make its types strict; for lists it
  // stays empty and is not consulted.
  const std::vector<int32_t> index_map =
      is_array ? new_index_map(predef_symbols, module.com_member_defs) : std::vector<int32_t>{};

  const auto n = static_cast<int32_t>(class_def.class_members.size());
  // Sized up front because the loop runs backwards and stores by position: with three members,
  // slots 2, 1 and 0 are filled in that order.
  std::vector<FunDef> functions(static_cast<size_t>(n));
  // The last member first, as the instances' member functions are typed.
  for (int32_t k = n - 1; k >= 0; --k) {
    const MemberDef& member = at(module.com_member_defs, class_def.class_members[static_cast<size_t>(k)].ds_index);
    MemberInstanceType t = determine_type_of_member_instance(member.me_type, member.me_list, instance, SP_None{}, No,
                                                             heaps, error, arena);
    // The elements of an unboxed array are always evaluated.
    if (is_array) t.type = strict_type_application(k, index_map, std::move(t.type), arena);
    functions[static_cast<size_t>(k)] = member_function(member, std::move(t.type));
  }
  return functions;
}

// Fills the slots of fun_defs that the instances' members already name by index, then returns the
// member indices for each kind of instance and the range of functions.
ArrayAndListInstances convert_special_instances(const SpecialInstances& special_instances, int32_t first_function,
                                                std::vector<FunDef>& fun_defs, SpecialMemberContext& sc) {
  // With 40 functions present and a next index of 46, the table is extended by 6. This has to come
  // before the conversion, whose bounds check uses the table's size. A zero or negative difference
  // leaves the table as it is.
  const int32_t grown = special_instances.spi_next_function_index - static_cast<int32_t>(fun_defs.size());
  if (grown > 0) extend_fun_defs(fun_defs, grown);
  auto convert = [&](const std::vector<ArrayInstance>& instances, int32_t predefined_class) {
    for (const ArrayInstance& ai : instances) {
      std::vector<FunDef> functions = special_instance_member_functions(predefined_class, ai.arin_type, sc);
      if (functions.size() != ai.arin_members.size())
        internal_error("convert_special_instances: the instance's members are not the class's");
      for (size_t k = 0; k < functions.size(); ++k) {
        const int32_t index = ai.arin_members[k].ds_index;
        // An index below first_function would overwrite a function that lies outside the range
        // returned at the end.
        if (index < first_function || static_cast<size_t>(index) >= fun_defs.size()) index_out_of_range();
        fun_defs[static_cast<size_t>(index)] = std::move(functions[k]);
      }
    }
  };
  convert(special_instances.spi_array_instances, PD_ArrayClass);
  convert(special_instances.spi_list_instances, PD_UListClass);
  convert(special_instances.spi_tail_strict_list_instances, PD_UTSListClass);

  ArrayAndListInstances result;
  result.ali_first_instances = first_member_indices(special_instances.spi_array_instances);
  result.ali_second_instances = first_member_indices(special_instances.spi_list_instances);
  result.ali_third_instances = first_member_indices(special_instances.spi_tail_strict_list_instances);
  // Taken after the table has grown, so the end is one past the last slot, including the new ones.
  result.ali_instance_range = IndexRange{first_function, static_cast<int32_t>(fun_defs.size())};
  return result;
}

}  // namespace ovc
