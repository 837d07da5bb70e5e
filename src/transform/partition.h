#pragma once
// Grouping of a module's functions into groups of mutually recursive
// functions: after type inference from the calls each function records, and
// after fusion from the calls found afresh in the bodies.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/erroradmin.h"
#include "core/modules.h"
#include "core/predef.h"
#include "core/syntax.h"
#include "core/transformstate.h"

namespace ovc {

struct WalkRoom;
class ArenaParts;
class CountedBodies;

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

// What the two regroupings after fusion thread and read. See Note [The front
// end's context] in driver/frontend.h.
struct RegroupContext {
  std::vector<FunDef>& fun_defs;
  const PredefinedSymbols& predef_symbols;
  VarHeap& var_heap;
  ExpressionHeap& expression_heap;
  ErrorAdmin& error;
  const PredefinedIdents& predefined_idents;
  // Where the counted bodies are made, and the types they need when that
  // is not the same arena (null otherwise). See Note [The counted bodies in
  // an arena of their own] in driver/frontend.cpp.
  Arena& arena;
  Arena* type_arena = nullptr;
  // The bodies the regroupings of the transformation counted last, by
  // function (see TransformGroupsContext::tg_counted_bodies); empty when
  // there are none.
  std::span<const Expression* const> counted_bodies{};
};

// The regrouping after fusion: partition_functions over the functions of
// the ranges, but each function's calls are found afresh in its body (which
// must be a transformed body) when it is first reached, after its variables
// and reference counts were determined again (ref_null); the calls found
// become its fi_calls. main_module, upper_bound and lower_bound are the
// context of find_calls. Messages go to the error administration.
std::vector<Group> partition_functions_and_macros(const std::vector<IndexRange>& ranges, int32_t main_module,
                                                  int32_t upper_bound, int32_t lower_bound,
                                                  const RegroupContext& context);

// The other regrouping after fusion: the groups stay, and only the variables
// and reference counts of every function are determined again, in index
// order, but for a function whose body is the one counted_bodies holds for
// it: see Note [A body counted since it last changed] in partition.cpp.
void determine_variables_of_all_functions(const RegroupContext& context);

// Note [The room of the search kept from one regrouping to the next]
// Fusion regroups every group it transforms, nearly always a function or
// two, and each regrouping's search made its stack of functions, its
// stack of visits and the list of the calls found in a body afresh, and
// each visit a list of the calls it follows: a handful of allocations for
// every function of the module. A caller that regroups many times keeps a
// SearchRoom for all of them instead; a search empties each list before it
// fills it and leaves it empty, and a visit reads the calls where its
// function keeps them (fi_calls, which no step of the search changes once
// they are stored). A regrouping of one function of the array hands out
// its one group in the list sr_groups holds, emptied first: a caller that
// puts the list it was handed back there when it is done with it (as
// fusion's groups' loop does) spares a list for each regrouping.
struct SearchVisit {
  int32_t sv_fun = 0;
  int32_t sv_number = 0;
  int32_t sv_lowest = 0;
  std::span<const FunctionCall> sv_calls;
  size_t sv_next_call = 0;
};
struct SearchRoom {
  std::vector<int32_t> sr_stack;
  std::vector<SearchVisit> sr_visits;
  std::vector<FunctionCall> sr_found;
  std::vector<Group> sr_groups;
  // Where sr_found holds the calls try_calls_into found in the body
  // sr_found_in of function sr_found_of, a regrouping of that function
  // alone, with that body and no producer test, takes them rather than
  // walking the body again; any regrouping forgets them. See Note [Each
  // group analysed as the transformation reaches it] in trans.cpp.
  int32_t sr_found_of = -1;
  const Expression* sr_found_in = nullptr;
  // The function a regrouping of it alone last stored the calls of, which
  // sr_found still holds (in the reverse order of its list), -1 when none.
  // See Note [The calls of a function regrouped alone read where they were
  // found] in partition.cpp.
  int32_t sr_stored_of = -1;
};

// The calls walk_calls_into would find in the body's right-hand side, in
// found (emptied first) in the order it meets them, for a caller that
// looks before the body is handed on; false, and found incomplete, where
// that walk would stop the program.
bool try_calls_into(std::vector<FunctionCall>& found, const FunctionBody& body, const FindCallsInfo& info);

struct PartitionNewFunctionsResult {
  // In the order in which they were closed, callees first.
  std::vector<Group> groups;
  // The first group number plus the number of groups made.
  int32_t next_group_number = 0;
};

// Fusion's grouping of the listed functions, some of which it generated: a
// function index of fun_defs.size() or more is a generated function, found
// among new_functions by its number. As partition_functions_and_macros,
// but only calls of listed functions are followed, group numbers start at
// first_group_number, and every reached function, wherever it lives, is
// stored back with its new calls, counts and group. closed_mark must not be
// below the number of listed functions. A listed generated function that
// new_functions does not hold stops the program with "drat". When
// used_locals is given, it is filled with each counted function and the
// locals its count vouches the consumer analysis would find in its body
// (see recount_body in transform/transform.h), in the order of the
// functions. A search room, when given, serves the search: see Note [The
// room of the search kept from one regrouping to the next]. A function of
// the array whose body counted_before holds, unchanged, is not counted
// again: see Note [A body counted by the macro grouping, left as it was] in
// partition.cpp. producer_stops, when given, is filled with each reached
// function whose body holds a place the producer test may stop at (a code
// block, an EE, alternatives that are neither constructors nor literals, a
// call of this module's with an argument that is itself one); see Note
// [The producer test passed over for a body calling out of its group] in
// trans_producers.cpp.
PartitionNewFunctionsResult partition_new_functions(std::vector<FunDef>& fun_defs,
                                                    const std::vector<FunctionInfoPtr>& new_functions,
                                                    const std::vector<int32_t>& indices, FunctionHeap& fun_heap,
                                                    const PredefinedSymbols& predef_symbols, VarHeap& var_heap,
                                                    ExpressionHeap& expression_heap, ErrorAdmin& error,
                                                    int32_t first_group_number, int32_t closed_mark,
                                                    int32_t main_module, int32_t stretch_end, int32_t stretch_begin,
                                                    const PredefinedIdents& predefined_idents, Arena& arena,
                                                    WalkRoom* room = nullptr, Arena* type_arena = nullptr,
                                                    std::vector<std::pair<int32_t, int32_t>>* used_locals = nullptr,
                                                    SearchRoom* search_room = nullptr,
                                                    const CountedBodies* counted_before = nullptr,
                                                    std::vector<int32_t>* producer_stops = nullptr);

// ---------------------------------------------------------------------------
// Grouping of functions and macros during module checking

// The groups made while functions and macros are grouped: each a list of
// the definitions of one group, the groups in the order in which they were
// closed (the rules put each closed group in front of their list, so theirs
// is this one read backwards).
using ClosedGroups = std::vector<std::vector<FunctionOrMacroIndex>>;

bool is_macro(const FunKind& kind);

// The transformed functions that the calls name and that belong to no
// group yet, each made a group of its own after the ones it calls.
void add_called_macros(std::span<const FunctionCall> calls, std::vector<FunDef>& fun_defs, ClosedGroups& groups,
                       int32_t& next_group_number);

// The functions of [first, end) that carry group number g put in front of
// members, the others in front of others. A function of no group is an
// internal inconsistency.
void add_macros_to_current_group(int32_t first, int32_t end, int32_t group_number, const std::vector<FunDef>& fun_defs,
                                 std::vector<FunctionOrMacroIndex>& members, std::vector<int32_t>& others);

// The functions appended to the array while group g was transformed, in the
// stretches from each start (ascending) to the next and the last to end:
// those of group g join its members, the others make one new group per
// group number they carry, counted from g; the count is returned.
int32_t add_macro_ranges_to_groups(const std::vector<int32_t>& starts, int32_t end, int32_t group_number,
                                   std::vector<FunctionOrMacroIndex>& members, ClosedGroups& groups,
                                   const std::vector<FunDef>& fun_defs);

// The functions of the ranges and the macros they reach grouped, group by
// group as each closes (callees first): the members' local functions are
// lifted and their bodies transformed, and the functions the transformation
// appends are placed. Every reached function leaves with a transformed
// body; the macros of the definition modules leave with the definitions
// they had. The groups returned hold the functions of the array only.
// The nodes it makes are made in arena, the types its counts make in
// type_arena when that is given. When counted is given, each function's
// counted body is recorded there for fusion's regroupings, and when checked
// is given too, the counts settle the bodies out of those parts, record
// the ones they settled (see Note [The grouping's count settles what it
// keeps] in transform_copy_out.cpp) and tell the parts, which go once
// every body they hold is settled (Note [The checked bodies in parts that
// go one by one] in core/arena_parts.h); no literal of the bodies may lie
// in them (Note [Literals the count keeps without asking] in
// transform.cpp).
std::vector<Group> partition_macros(const std::vector<IndexRange>& ranges, int32_t main_module,
                                    const PredefSymbolsForTransform& pst, std::vector<FunDef>& fun_defs,
                                    std::vector<std::vector<FunDef>>& macro_defs, VarHeap& var_heap,
                                    ExpressionHeap& expression_heap, SymbolTable& symbol_table, ErrorAdmin& error,
                                    const PredefinedIdents& predefined_idents, Arena& arena,
                                    Arena* type_arena = nullptr, CountedBodies* counted = nullptr,
                                    ArenaParts* checked = nullptr);

// The variables and reference counts of a transformed body determined
// again; any other body stays as it is. The count works in the room given,
// kept from one body to the next (see Note [Room the walks keep from one
// body to the next] in transform/transform.h), or in a room of its own.
// The second gives back the locals the count vouches for, -1 when it
// vouches for none or the body is not a transformed one.
void ref_null(FunDef& fun_def, CollectState& cos);
int32_t ref_null(FunDef& fun_def, CollectState& cos, WalkRoom& room);

}  // namespace ovc
