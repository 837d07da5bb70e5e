#pragma once
// Merging the right-hand sides of a function's alternatives, each a chain of
// lets and cases testing the function's variables, into the one expression
// of its transformed body.

#include <span>
#include <utility>
#include <vector>

#include "core/erroradmin.h"
#include "core/predef.h"
#include "core/syntax.h"

namespace ovc {

// What the merge threads and reads: the heaps and the error administration
// are the caller's; the predefined identifiers name the list constructors
// that replace overloaded ones, and the nodes the merge builds are made in
// the arena.
struct MergeState {
  VarHeap& ms_var_heap;
  ExpressionHeap& ms_symbol_heap;
  ErrorAdmin& ms_error;
  const PredefinedIdents& ms_predefined_idents;
  Arena& ms_arena;
  // Where the merge may keep the list it gathers a case's alternatives in
  // from one merge to the next; none when null.
  std::vector<AlgebraicPattern>* ms_gathered_room = nullptr;
};

// A right-hand side with its alternative's position (NoPos when it has
// none); the positions are carried, never used for messages.
using AlternativeRhs = std::pair<const Expression*, Position>;

// The alternatives merged in source order: where a later one tests the
// variable an earlier case tests, the two cases become one (alternatives of
// one constructor or literal merged in turn); otherwise the later ones
// become the earlier case's default. Reports " alternative will never match"
// (a warning) when alternatives follow one that always matches, and
// "incompatible patterns in case" when two cases on one variable test
// different kinds of values, under the position context the caller set.
// With first_made_for_the_merge, the caller made the node of the first
// right-hand side for this merge alone and holds it no more once the merge
// is done, so the merge may change it in place as it changes the nodes it
// made itself (see Note [Merging in place what the merge has made]).
AlternativeRhs merge_alternative_cases(const AlternativeRhs& first, const std::vector<AlternativeRhs>& rest,
                                       MergeState& ms, bool first_made_for_the_merge = false);

// The alternatives of the explicit case c, on a variable, merged as those
// of a function are: c split into cases of one alternative each (the last
// with c's default), merged, and the merged case's alternatives taken; none
// when c has no alternatives. The room holds the pieces from one call to
// the next. See Note [Merging the alternatives of an explicit case].
Optional<CasePatterns> merge_explicit_case_alternatives(const Case& c, MergeState& ms,
                                                        std::vector<AlternativeRhs>& room);

// Whether merge_explicit_case_alternatives would give the alternatives of
// a case on the variable x back as they stand, with no message and no
// change to the heaps, so that the case may be kept instead. See Note [An
// explicit case whose alternatives do not combine].
bool explicit_alternatives_stay_apart(VarInfoPtr x, const CasePatterns& alternatives, const VarHeap& var_heap);

// ---------------------------------------------------------------------------
// The rewrites that bring a later alternative's test to the top

// The variable a let made an alias of (one level), else the variable itself.
VarInfoPtr resolve_alias(VarInfoPtr var, const VarHeap& var_heap);

// The case on the variable x that the expression is, seen through lets
// without strict bindings and through cases on other variables that have one
// alternative and no default; those are pushed into every alternative and
// the default of the case found, so that it comes to the top. A case without
// alternatives is not found.
Optional<Case> find_case_on_variable(VarInfoPtr x, const Expression* expr, MergeState& ms);

// A copy of the later pattern's right-hand side in which its variables are
// those of the earlier pattern of the same constructor.
const Expression* rename_pattern_variables(std::span<const FreeVar> later_vars, const Expression* rhs,
                                           std::span<const FreeVar> earlier_vars, MergeState& ms);

// The let (which has no strict bindings) put around the right-hand side of
// every alternative; every alternative but the last gets a copy with new
// variables and a new information cell.
CasePatterns push_let_expression_into_guards(const Let& let, const CasePatterns& alternatives, MergeState& ms);

}  // namespace ovc
