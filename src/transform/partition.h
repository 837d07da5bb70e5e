#pragma once
// Grouping of a module's functions into groups of mutually recursive
// functions: after type inference from the calls each function records, and
// after fusion from the calls found afresh in the bodies.

#include <cstdint>
#include <vector>

#include "core/erroradmin.h"
#include "core/modules.h"
#include "core/syntax.h"

namespace ovc {

// Bit value of fi_flags: the function forms a group of its own and does not
// call itself.
inline constexpr int32_t kNonRecursiveFunction = 4;

// The groups of mutually recursive functions of the given ranges, callees
// before callers: a group's number is its place in the result. Every
// function reached, through a range or through a call, gets its group
// number in fi_group_index and its non-recursive bit in fi_flags; nothing
// else of the function array changes. A MacroCall among the calls of a
// reached function is an internal inconsistency.
std::vector<Group> partition_functions(std::vector<FunDef>& fun_defs, const std::vector<IndexRange>& ranges);

// The context of the collection of a body's calls: the module being
// compiled, a stretch of its function indices (fci_range_begin included,
// fci_range_end excluded) whose calls count as calls of definition-module
// functions, and the function whose body is walked (for the stop texts).
struct FindCallsInfo {
  int32_t fci_main_module = -1;
  int32_t fci_range_end = 0;
  int32_t fci_range_begin = 0;
  int32_t fci_fun_index = -1;
};

// The calls of a transformed body's right-hand side put in front of calls,
// each as it is met: the result holds them in the reverse of the walk's
// order, a function applied twice twice. Only FunCall and OvdFunCall are
// made. A body of another form, and the expression forms and applied symbol
// kinds that cannot remain after fusion, stop the program.
std::vector<FunctionCall> find_calls(std::vector<FunctionCall> calls, const FunctionBody& body,
                                     const FindCallsInfo& info);

// The regrouping after fusion, starting from the functions of the root
// ranges; False when it reported an error.
//
// Stand-in: until the regrouping exists, the groups and the functions are
// left as they are and the result is True.
bool partition_functions_and_macros(const std::vector<IndexRange>& roots, std::vector<Group>& groups,
                                    std::vector<FunDef>& fun_defs, Heaps& heaps, ErrorAdmin& error);

// The regrouping after fusion without roots: every function keeps its group.
//
// Stand-in: as above.
bool partition_functions_and_macros(std::vector<Group>& groups, std::vector<FunDef>& fun_defs, Heaps& heaps,
                                    ErrorAdmin& error);

}  // namespace ovc
