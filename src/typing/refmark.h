#pragma once
// Reference marking: counts the uses of every variable of the functions of
// a component, so that the attribute of a use that shares the variable is
// made non-unique in the attribute coercions, or reported where a unique
// object is demanded.
//
// The records (Occurrence, RefCount, SelectiveUse, OccurrenceBinding,
// CountedFreeVar, PatternVar) are declared with the data model. Two of
// their stacks keep their top at the back of the vector, so that a push
// and a pop cost no copy: occ_saved_counts and occ_matched_vars. Every
// other list keeps the order the operations describe, front first.

#include <cstdint>
#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/coercions.h"
#include "core/erroradmin.h"
#include "core/kept_scratch.h"
#include "core/modules.h"
#include "core/syntax.h"
#include "typing/variable_chains.h"

namespace ovc {

// ---------------------------------------------------------------------------
// Counts and their combination (pure)

using OccurrenceUses = JoinList<ExprInfoPtr>;
using Selections = RareVector<SelectiveUse>;

// Uses in parts that exclude each other (the alternatives of a case).
RefCount alt_combine_ref_count(const RefCount& p, const RefCount& q);
// Uses of p evaluated after those of q: p's unique uses survive.
RefCount seqCombineRefCount(const RefCount& p, const RefCount& q);
// Uses of parts evaluated in no fixed order.
RefCount parCombineRefCount(const RefCount& p, const RefCount& q);

Selections alt_combine_of_selections(const Selections& l1, const Selections& l2);
Selections seq_combine_selections(const Selections& l1, const Selections& l2);
Selections par_combine_selections(const Selections& l1, const Selections& l2);
// The uses of every selection, the last selection's first, in front of acc.
OccurrenceUses collect_selection_uses(const Selections& sels, OccurrenceUses acc);
Selections make_selections_shared(const Selections& sels);
// Joins n saved counts (top of the stack first) into acc as alternatives;
// gives acc and the stack without them.
std::pair<RefCount, std::vector<RefCount>> alt_combine_ref_counts(int32_t n, RefCount acc,
                                                                  std::vector<RefCount> stack);
// The same, in place: the count and the stack of a variable's record.
void alt_combine_ref_counts_in_place(int32_t n, RefCount& acc, std::vector<RefCount>& stack);

// The count after one more use through pointer p, as a whole (sel -1) or
// through field sel.
RefCount add_use_to_count(const RefCount& count, ExprInfoPtr p, int32_t sel);

// ---------------------------------------------------------------------------
// Operations on a variable's occurrence

// The scopes of a marking, innermost first: each a list of variables, the
// next one further out.
struct RefMarkScopes {
  const std::vector<FreeVar>& vars;
  const RefMarkScopes* outer = nullptr;
};

// The working lists a marking keeps from one function to the next, held by
// the caller of the marking, one for the typing of a module; see Note [The
// scratch of a marking kept by its caller] in refmark.cpp. While a whole
// function is marked it holds the liveness of the function's variables,
// which lets a case leave out those it cannot touch (Note [Scope variables
// a case cannot touch]); a marking begun at a part of a body has none.
// What the lists are is the marking's own business: see Note [A pass's
// scratch held by its caller] in core/kept_scratch.h.
class RefMarkState : public KeptScratch {
 public:
  RefMarkState();
  // A function with at most this many variables (arguments and locals) is
  // marked without the liveness of its variables: see Note [Few variables
  // marked without their liveness]. Tests set it lower to have small
  // functions marked with their liveness.
  size_t marked_without_liveness_up_to = 8;
  // Whether a marked function's variables keep their occurrences, the
  // final counts among them: see Note [What a marked function's variables
  // keep]. Tests that read the counts set it.
  bool marked_variables_keep_occurrences = false;
};

// Let variables in the order the marking keeps them, front first.
//
// Note [Let variables kept back to front]
// The marking puts let variables in front of its lists, one at a time or
// a list at a time, and makes such a list for every marked alternative,
// nearly always empty. A deque made a map and a block of 512 bytes for
// each even when it stayed empty (about 1.3 million allocations at
// 100,000 lines, a tenth of the whole command's); the list is therefore
// kept in a vector back to front, so that putting in front is pushing at
// the back and an empty list allocates nothing. Read front first through
// begin() and end().
class LetVars {
 public:
  using const_iterator = std::vector<FreeVar>::const_reverse_iterator;

  LetVars() = default;
  template <class It>
  LetVars(It first, It last) {
    for (; first != last; ++first) reversed_.push_back(*first);
    std::reverse(reversed_.begin(), reversed_.end());
  }

  const_iterator begin() const { return reversed_.rbegin(); }
  const_iterator end() const { return reversed_.rend(); }
  size_t size() const { return reversed_.size(); }
  bool empty() const { return reversed_.empty(); }
  // The room of the list, which clear() keeps.
  size_t capacity() const { return reversed_.capacity(); }
  void clear() { reversed_.clear(); }

  // The variables as they are kept, the last first.
  std::span<const FreeVar> back_to_front() const { return reversed_; }

  void push_front(const FreeVar& v) { reversed_.push_back(v); }
  // Puts the whole of front in front of this list, costing front's length.
  void prepend(const LetVars& front) { reversed_.insert(reversed_.end(), front.reversed_.begin(), front.reversed_.end()); }

 private:
  std::vector<FreeVar> reversed_;  // the last variable first
};

const VarInfo& fresh_occurrence();
const VarInfo& fresh_observing_occurrence();

void save_and_reset_counts(const RefMarkScopes* scopes, VarHeap& heap, RefMarkState& state);
void restore_seq_par_counts(const RefMarkScopes* scopes, VarHeap& heap);
void seq_combine_counted_vars(const std::vector<CountedFreeVar>& cvs, VarHeap& heap);
void par_combine_counted_vars(const std::vector<CountedFreeVar>& cvs, VarHeap& heap);
// Installs the counts; the open let variables among them, last first, are
// put in front of acc.
LetVars set_counted_var_counts(const std::vector<CountedFreeVar>& cvs, LetVars acc, VarHeap& heap);
void open_let_bindings(const std::vector<LetBind>& binds, VarHeap& heap);
bool all_bindings_observing(LetBindsView binds, const VarHeap& heap);
// The pattern variables matched against v go on its stack, the list taken
// over, while an alternative is marked; pushed tells the pop whether any
// went on (an empty list is not pushed).
void push_matched_vars(const BoundVar& v, std::vector<PatternVar> pvs, VarHeap& heap, RefMarkState& state);
void pop_matched_vars(const BoundVar& v, bool pushed, VarHeap& heap, RefMarkState& state);
// The used variables of a constructor pattern with their argument
// positions, the last argument first.
std::vector<PatternVar> number_pattern_vars(std::span<const FreeVar> vars);
// The same, put at the end of into.
void number_pattern_vars_into(std::span<const FreeVar> vars, std::vector<PatternVar>& into);
std::vector<FreeVar> pattern_var_vars(const std::vector<PatternVar>& pvs);
std::vector<FreeVar> let_bound_vars(LetBindsView binds);

// ---------------------------------------------------------------------------
// Shared occurrences made non-unique

void make_shared_occurrence_non_unique(const FreeVar& v, ExprInfoPtr ptr, Coercions& coercions,
                                       const ExpressionHeap& expr_heap, ErrorAdmin& error);
void make_shared_uses_non_unique(const FreeVar& v, const OccurrenceUses& ptrs, Coercions& coercions,
                                 const ExpressionHeap& expr_heap, ErrorAdmin& error);
void make_shared_selections_non_unique(const FreeVar& v, const Selections& sels, Coercions& coercions,
                                       const ExpressionHeap& expr_heap, ErrorAdmin& error);
// Gives every let variable of the list the binding it had when it was
// locked.
void open_let_vars(const LetVars& vars, VarHeap& heap);

// ---------------------------------------------------------------------------
// Marking of expressions

// The counts of the default alternative an implicit case may fall through
// to; null when none is reachable.
using RefMarkDefault = const std::vector<CountedFreeVar>*;

void refMarkOfExpression(const RefMarkScopes* scopes, int32_t sel, RefMarkDefault def, const Expression* expr,
                         VarHeap& heap, LetVars& open_lets, RefMarkState& state);

struct FullRefMarkResult {
  LetVars closed;
  LetVars unmarked;
};
FullRefMarkResult fullRefMark(const RefMarkScopes* scopes, int32_t sel, RefMarkDefault def, const Expression* expr,
                              VarHeap& heap, RefMarkState& state);

struct PartialRefMarkResult {
  std::vector<CountedFreeVar> counted;
  LetVars open_lets;
};
PartialRefMarkResult partialRefMark(const RefMarkScopes* scopes, const Expression* expr, VarHeap& heap,
                                    RefMarkState& state);

// Collects the counts of the scopes' variables (those used, the last
// variable first) and gives each its saved count back.
std::vector<CountedFreeVar> collect_counted_vars(const RefMarkScopes* scopes, VarHeap& heap, RefMarkState& state);

// Adds the counts of the bindings of the reached let variables (in
// parallel, or sequentially for close_let_vars_seq) to the variables they
// use, closing them.
void close_let_vars(const LetVars& vars, FullRefMarkResult& result, VarHeap& heap, RefMarkState& state);
void close_let_vars_seq(const LetVars& vars, FullRefMarkResult& result, VarHeap& heap, RefMarkState& state);

void refMarkOfCase(const RefMarkScopes* scopes, int32_t sel, RefMarkDefault def, const Case& kase, VarHeap& heap,
                   LetVars& open_lets, RefMarkState& state);

// ---------------------------------------------------------------------------
// Marking of a component


bool is_observing_type(const Type* type, const TypeDefInfos& td_infos, const Substitution& subst);
bool has_observing_base_type(const VarInfo& info, const TypeDefInfos& td_infos, const Substitution& subst);

void make_shared_references_of_funcion_non_unique(const FunDef& fun_def, Coercions& coercions,
                                                  const Substitution& subst, const TypeDefInfos& td_infos,
                                                  VarHeap& var_heap, const ExpressionHeap& expr_heap,
                                                  ErrorAdmin& error, RefMarkState& state);

// Marks each function of the component, in list order, and enters the
// non-uniqueness of every shared use into the coercions.
void refmark_component(const std::vector<int32_t>& members, const std::vector<FunDef>& fun_defs,
                       Coercions& coercions, const Substitution& subst, const TypeDefInfos& td_infos,
                       VarHeap& var_heap, const ExpressionHeap& expr_heap, ErrorAdmin& error,
                       RefMarkState& state);

}  // namespace ovc
