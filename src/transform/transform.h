#pragma once
// Macro expansion and the preparation of function bodies: the variables and
// reference counts of a body.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/erroradmin.h"
#include "core/syntax.h"
#include "core/transformstate.h"

namespace ovc {

class ArenaParts;
class CountedBodies;

// ---------------------------------------------------------------------------
// The expansion state

// Note [The expansion state]
// What macro expansion threads through the expansion of a body: the
// module's function array, which grows by the copies of macros and of
// their local functions, the macros of the definition modules (by module,
// then by index), the calls collected so far, the symbol table that holds
// the marks of those calls, the heaps and the error administration; the
// starts of the stretches appended to the function array; and, see Note
// [What the walks over bodies carry besides their state], the predefined
// identifiers and the arena. The collected calls are kept in the order of
// collection and the starts in the order of the appends (ascending); the
// rules put each in front of its list, so the lists they speak of are
// these read backwards.
// Note [Room the walks keep from one body to the next]
// The count and the expansion walk every body of a module, and the stacks
// they keep while they walk one (the children walked, the local variables
// listed, the bindings of the lets being counted) would be allocated again
// for every body, and grown again, if each walk had its own. The expansion
// state keeps them for all the bodies it expands. Each walk uses them as
// stacks: it works above what it found there and leaves them as it found
// them, so walks nested in one another (a count inside an expansion, a let
// inside a binding) share them safely.
struct CountedBinding {
  LetBind bind;
  size_t type_number = 0;
  bool strict = false;
  bool scheduled = false;
};
struct PendingBinding {
  size_t pass = 0;
  size_t index = 0;
};
struct WalkRoom {
  std::vector<const Expression*> wr_walked;
  std::vector<FreeVar> wr_local_vars;
  std::vector<CountedBinding> wr_bindings;
  std::vector<std::pair<const CellHeader*, size_t>> wr_binding_cells;
  std::vector<PendingBinding> wr_pending;
  std::vector<size_t> wr_kept;
  // The lets being counted, innermost last: the cells each binds, and for
  // each the local variables listed since its bindings came into view that
  // it binds. See Note [The first uses a let waits for].
  std::unordered_multimap<const CellHeader*, size_t> wr_let_cells;
  std::vector<std::vector<size_t>> wr_let_uses;
  size_t wr_let_frames = 0;
  std::vector<int32_t> wr_counts;
  // The cells of the alias chain the count is following.
  std::vector<VarInfoPtr> wr_alias_path;
  // The alternatives of a body after the first, as the expansion hands them
  // to the merge, and likewise the pieces of an explicit case; taken out
  // while in use, so a nested expansion makes its own.
  std::vector<std::pair<const Expression*, Position>> wr_alternatives;
  // The list the case merge gathers the alternatives of a case in.
  std::vector<AlgebraicPattern> wr_gathered;
};

struct ExpansionState {
  std::vector<FunDef>& es_fun_defs;
  std::vector<std::vector<FunDef>>& es_macro_defs;
  std::vector<FunctionCall> es_calls;
  SymbolTable& es_symbol_table;
  VarHeap& es_var_heap;
  ExpressionHeap& es_symbol_heap;
  ErrorAdmin& es_error;
  std::vector<int32_t> es_new_function_starts;
  const PredefinedIdents& es_predefined_idents;
  Arena& es_arena;
  // See Note [Room the walks keep from one body to the next].
  WalkRoom es_room{};
  // Where the count makes the types its cases need, which outlive the
  // bodies, when es_arena goes before them; null for es_arena.
  Arena* es_type_arena = nullptr;
  // Where each function's counted body is recorded, if anywhere. See Note
  // [A body counted by the macro grouping, left as it was] in partition.cpp.
  CountedBodies* es_counted_bodies = nullptr;
  // The parts the checked bodies lie in when they go during and after the
  // grouping, whose nodes the count settles; null for none. See Note [The
  // grouping's count settles what it keeps] in transform_copy_out.cpp and
  // Note [The checked bodies in parts that go one by one] in
  // core/arena_parts.h.
  ArenaParts* es_checked_parts = nullptr;
  // Whether no literal of the checked bodies lies there, so that the count
  // keeps the literals without asking. See Note [Literals the count keeps
  // without asking] in transform.cpp.
  bool es_literals_outlive_checked = false;
};

// The definition a FunctionOrMacroIndex names; one outside the arrays is an
// internal inconsistency. The walks and the grouping look a definition up
// at nearly every step, so a function of the array is found here, in the
// caller; a definition module's macro out of line.
[[noreturn]] void function_index_out_of_range();
FunDef& ovd_macro_definition_at(const OvdMacroIndex& index, std::vector<std::vector<FunDef>>& macro_defs);
[[gnu::always_inline]] inline FunDef& definition_at(const FunctionOrMacroIndex& index, std::vector<FunDef>& fun_defs,
                                                    std::vector<std::vector<FunDef>>& macro_defs) {
  if (const auto* f = std::get_if<FunctionOrOviMacroIndex>(&index)) {
    if (f->index < 0 || static_cast<size_t>(f->index) >= fun_defs.size()) function_index_out_of_range();
    return fun_defs[static_cast<size_t>(f->index)];
  }
  return ovd_macro_definition_at(*std::get_if<OvdMacroIndex>(&index), macro_defs);
}

// ---------------------------------------------------------------------------
// Call marks in the symbol table
//
// While a body is expanded, the entry behind the identifier of each called
// definition is a mark, STE_Called, listing the definitions of that
// identifier already collected (the latest first); it hides the entry it
// replaced, which the removal writes back.

// A call of the checked body: a function that is no macro is marked and
// collected, over whatever its identifier's entry was; other calls are
// skipped.
void enter_function_call(const FunctionCall& call, ExpansionState& es);
// A call (FunCall or MacroCall) collected unless the mark behind the
// identifier lists it.
void examineFunctionCall(SymbolPtr id_info, const FunctionCall& call, ExpansionState& es);
// examineFunctionCall of a FunCall under its function's identifier.
void add_function_call(const FunctionCall& call, ExpansionState& es);
// The entry a FunCall's mark hides written back; without a mark, nothing.
void remove_function_call_from_symbol_table(const FunctionCall& call, ExpansionState& es);

// ---------------------------------------------------------------------------
// Unfolding of macro applications

// The expression with every application of a macro unfolded: a macro
// applied to as many arguments as its arity is replaced by a copy of its
// body (the arguments bound as unfoldMacro says), any other application of a
// macro calls a copy of the macro made a function of the module. The calls
// of what is unfolded or copied are collected. An explicit case has its
// alternatives split and merged again. A macro whose body is not yet
// transformed (one of a cycle of macros) is left applied.
const Expression* expand(const Expression* expr, ExpansionState& es);

// The fully applied macro's body, copied with its formal arguments bound to
// the (expanded) arguments: an argument used once or a variable stands for
// its formal, an unused one is dropped, any other is bound by a lazy let.
// The macro may lie in the function array that the copies of its local
// functions extend: it is read before they are made.
const Expression* unfoldMacro(const FunDef& macro, ExprArgsView args, ExpansionState& es);

// ---------------------------------------------------------------------------
// Macro expansion of one body

// The lists go to the definition as they are: they are made in the form it
// keeps them.
struct ExpandedBody {
  std::vector<FreeVar> args;
  const Expression* rhs = nullptr;
  CompactVector<FreeVar> local_vars;
  // The calls of the new body, the latest collected first.
  CompactVector<FunctionCall> calls;
  CompactVector<ExprInfoPtr> dynamics;
  // The locals the count vouched for (see Note [The locals the consumer
  // analysis finds, counted by the count]), -1 for none.
  int32_t used_locals = -1;
  // Whether the count settled the whole body out of es_checked_parts.
  bool settled = false;
};

// Bit value of fi_flags: the per-function check made no application of a
// macro and no explicit case in the checked body. See Note [Bodies the
// expansion passes over].
inline constexpr int32_t kFunBodyWithoutExpansion = 8;

// Note [Bodies the expansion passes over]
// The expansion of a body rebuilds it only at an application of a macro
// (unfolded or copied) and at an explicit case on a variable (merged); every
// other node comes back as it was, and it adds calls only where it unfolds.
// Most bodies have neither, so the body check notes, as it makes the nodes,
// whether it made one of them (ExpressionState::es_needs_expansion, set by
// `mk`), and a checked body without any carries kFunBodyWithoutExpansion:
// its expansion skips the walk and goes straight to the merge of its
// alternatives and the count of its variables, with the same result. The
// bit is set by the per-function check alone and only on a checked body;
// bodies made otherwise (tests, generated functions, copies) do not carry
// it and are walked. The expansion clears it with the body it replaces.

// A checked body made the expression of a transformed body: the calls given
// (those of functions that are no macros) are marked, every alternative is
// expanded, the alternatives are merged, the variables and reference counts
// are determined, and the marks are removed. Messages are written under the
// position context the caller set. The body is taken: its formal arguments
// become those of the result, with their counts.
// Without `walk`, the alternatives are taken as they are (see Note [Bodies
// the expansion passes over]), and the list of calls given, taken too, is
// made the result's.
ExpandedBody expand_macros_in_body(CompactVector<FunctionCall> calls, CheckedBody body,
                                   const PredefSymbolsForTransform& pst, ExpansionState& es, bool walk = true);

// The definition with its checked body replaced by the transformed one and
// its calls, local variables and dynamics by those of the expansion.
void store_expanded_body(FunDef& def, ExpandedBody&& expanded);

// A macro whose checked body is expanded in place, without entering its own
// calls, its messages naming it.
FunDef expand_simple_macro(FunDef macro, const PredefSymbolsForTransform& pst, ExpansionState& es);

// ---------------------------------------------------------------------------
// Macro expansion per range

// Whose macros a range indexes: the module being compiled's (entries of the
// function array) or one definition module's (entries of its macro array).
enum class MacroRangeKind { ImplementationModule, DefinitionModule };

// The macros of the range [first, end) and, depth first, the macros they
// call are visited callees first: a simple macro (one that calls only
// expanded macros and functions of other modules and applies every macro to
// as many arguments as its arity) is expanded in place; any other keeps its
// checked body for the grouping. A macro reached again while it is visited
// is reported as a "recursive macro definition". module_index is the module
// being compiled, or the definition module whose macros the range indexes.
void expand_group_macros(MacroRangeKind kind, int32_t first, int32_t end, int32_t module_index,
                         const PredefSymbolsForTransform& pst, std::vector<FunDef>& fun_defs,
                         std::vector<std::vector<FunDef>>& macro_defs, VarHeap& var_heap,
                         ExpressionHeap& expression_heap, SymbolTable& symbol_table, ErrorAdmin& error,
                         const PredefinedIdents& predefined_idents, Arena& arena);

// ---------------------------------------------------------------------------
// Lifting of local functions

// The free variables of the members of group g (their fi_free_vars, in
// descending order of level) completed by those of the functions they call
// that are bound outside them, and, when a member has free variables or
// calls a function that has, every member's body rewritten: its free
// variables become leading arguments (fun_lifted_count of them, the
// outermost first) and every application of a function of the module with
// free variables passes them. The members hold PartitioningFunction bodies.
void lift_group(const std::vector<FunctionOrMacroIndex>& members, int32_t group_number, int32_t main_module,
                std::vector<FunDef>& fun_defs, std::vector<std::vector<FunDef>>& macro_defs, VarHeap& var_heap,
                ExpressionHeap& expression_heap, Arena& arena);

// The member's PartitioningFunction body expanded into a transformed body,
// its messages naming it.
void transform_group_member(const FunctionOrMacroIndex& member, const PredefSymbolsForTransform& pst,
                            ExpansionState& es);
void transform_group_members(const std::vector<FunctionOrMacroIndex>& members, const PredefSymbolsForTransform& pst,
                             ExpansionState& es);

// ---------------------------------------------------------------------------
// Local variables and reference counts

// The local variables and the dynamics in the form a definition keeps them.
struct DetermineVariablesResult {
  const Expression* rhs = nullptr;
  std::vector<FreeVar> args;
  CompactVector<FreeVar> local_vars;
  CompactVector<ExprInfoPtr> dynamics;
  // As RecountedBody's.
  int32_t used_locals = -1;
  // Whether the whole body was settled out of the arena given.
  bool settled = false;
};

// Counts the uses of every variable of the body (the counts go into the
// FreeVars returned and stay behind in the variable heap as VI_Count), lists
// the local variables (in the reverse order of their first use) and the
// dynamics, drops let bindings nobody uses and lazy aliases (their uses
// become uses of the aliased variable), rewrites strict aliases through
// _dummyForStrictAlias and applications of the boolean and- and or-operators
// to two arguments into cases on Bool, and reports "cyclic let definition"
// for a let whose aliases form a cycle. The arguments are taken and come
// back with their counts.
DetermineVariablesResult determineVariablesAndRefCounts(std::vector<FreeVar> args, const Expression* rhs,
                                                        CollectState& cos);
// The same in the room the caller keeps for its bodies. See Note [Room the
// walks keep from one body to the next]. Given an arena that goes, the count
// settles every node it hands back out of it (see Note [The grouping's count
// settles what it keeps] in transform_copy_out.cpp); told that no literal
// lies there, it keeps the literals as they are.
DetermineVariablesResult determineVariablesAndRefCounts(std::vector<FreeVar> args, const Expression* rhs,
                                                        CollectState& cos, WalkRoom& room,
                                                        const ArenaParts* checked = nullptr,
                                                        bool literals_outlive = false);

// The count of a body whose caller reads only the body and its arguments'
// counts, as the regrouping's and the last count of every body do: the
// arguments get their counts in place, no list of local variables or of
// dynamics is made, and the locals the consumer analysis's walk of the body
// would find are added up as the count goes, -1 where the count cannot
// vouch for them. See Note [The locals the consumer analysis finds, counted
// by the count] in transform.cpp.
struct RecountedBody {
  const Expression* rhs = nullptr;
  int32_t used_locals = -1;
};
RecountedBody recount_body(std::vector<FreeVar>& args, const Expression* rhs, CollectState& cos, WalkRoom& room);

// The count a variable's cell holds after the counting; a cell that holds no
// count is an internal inconsistency.
int32_t retrieve_ref_count(VarInfoPtr var, const VarHeap& var_heap);

// ---------------------------------------------------------------------------
// The expression copier

// A copy of an expression that can stand in another place: the variables
// it defines get new cells (the old cells hold VI_Variable naming the new
// ones), the uses of variables are replaced as their cells say
// (VI_Expression, VI_Variable, VI_Body, VI_Dictionary; anything else keeps
// the use), applications, lets, cases and selections get new information
// cells (their types substituted when the state has type heaps), and calls of
// local macro functions are renumbered when the state has the bookkeeping of
// a macro copy.
const Expression* unfold_expression(const Expression* expr, const UnfoldInfo& info, UnfoldState& us);
CasePatterns unfold(const CasePatterns& patterns, const UnfoldInfo& info, UnfoldState& us);
// A defining variable renewed: a new cell, which the old one names.
FreeVar unfold(const FreeVar& var, UnfoldState& us);

// The information of a copied let or case with its types substituted; with
// no type heaps, the information as it is.
ExprInfo substitute_let_or_case_type(const ExprInfo& info, const TypeHeaps* type_heaps, Arena& arena);

// ---------------------------------------------------------------------------
// Copying the local functions of macros

// The unfolding mark of a group number (-2 - g for a group g), and the
// number without it.
inline int32_t with_unfolding_mark(int32_t group) { return group > -1 ? -2 - group : group; }
inline int32_t without_unfolding_mark(int32_t group) { return group < -1 ? -2 - group : group; }

// A copy of a macro or a local macro function (a transformed body): new
// arguments and local variables, its body copied with the bookkeeping of
// the copy operation (which registers the local functions it calls) and its
// calls those of the copy.
FunDef copy_macro_or_local_macro_function(const FunDef& def, Optional<CopiedLocalFunctions>& copied,
                                          ExpansionState& es);

// Copies every local function registered in the bookkeeping, and those
// their copies register in turn, breadth first: the copies in the order of
// their new indices, each with what it copies.
std::vector<std::pair<CopiedLocalFunction, FunDef>> copy_registered_local_functions(
    Optional<CopiedLocalFunctions>& copied, ExpansionState& es);

// The calls of a copy: those of the copies of the local functions its body
// called (in the order of first use), then the definition's other calls.
std::vector<FunctionCall> calls_of_copy(const Optional<CopiedLocalFunctions>& copied,
                                        std::span<const FunctionCall> calls);

// The function array grown to new_size by the copies, which take the
// indices from its old size on; the old size becomes a new start.
void extend_fun_defs(size_t new_size, std::vector<std::pair<CopiedLocalFunction, FunDef>> copies, ExpansionState& es);

// A macro applied to the wrong number of arguments copied into a new
// function of the module, with the local functions it calls; the copy takes
// the array's size as its index, which is returned. The macro gets its
// unfolding mark, its copy the group number without it.
int32_t copy_curried_macro(const FunctionOrMacroIndex& macro, ExpansionState& es);

bool is_member_ovi_index(int32_t index, std::span<const FunctionOrMacroIndex> list);
bool is_member_ovd_macro_index(int32_t module, int32_t index, std::span<const FunctionOrMacroIndex> list);

// The index of the copy of a local function called by the code being copied:
// the one it already has in this copy operation, or a new one, under which
// it is registered to be copied.
int32_t lookup_or_register_local_function(const FunctionOrMacroIndex& function, CopiedLocalFunctions& copied);

}  // namespace ovc
