#pragma once
// The member functions of the special instances that overloading
// resolution asked for while the module's components were typed: the
// instances of the classes Array, UList and UTSList for unboxed arrays and
// lists of record types.

#include <cstdint>
#include <vector>

#include "core/erroradmin.h"
#include "core/predef.h"
#include "core/syntax.h"
#include "typing/overloading.h"

namespace ovc {

// What the member functions of the special instances are made from (the
// definitions, the predefined symbols and identifiers) and what their
// making threads (the type heaps, the error administration); new types go
// into the arena.
struct SpecialMemberContext {
  const std::vector<CommonDefs>& common_defs;
  const PredefinedSymbols& predef_symbols;
  const PredefinedIdents& predefined_idents;
  TypeHeaps& heaps;
  ErrorAdmin& error;
  Arena& arena;
};

// The member functions of a special instance of the predefined class (an
// index of the table of predefined symbols: Array, UList or UTSList) for
// the record type, one per member of the class in member order. Each has
// the member's name and position, no body (the code generator makes it),
// no group yet, and as its type the member's at the instance types: the
// unboxed array type and the record for Array, whose members are then
// strict in the element, the record alone for the list classes. The
// record type's arguments are fresh variables.
std::vector<FunDef> special_instance_member_functions(int32_t predefined_class, const TypeSymbIdent& record,
                                                      SpecialMemberContext& sc);

// The function array grown to the functions the special instances were
// numbered to have (from first_function on), each instance's member
// functions stored at their numbers; gives the first member numbers of the
// array, list and tail-strict list instances and the range of the new
// functions.
ArrayAndListInstances convert_special_instances(const SpecialInstances& special_instances, int32_t first_function,
                                                std::vector<FunDef>& fun_defs, SpecialMemberContext& sc);

}  // namespace ovc
