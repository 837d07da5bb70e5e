#pragma once
// The records and passes of case conversion that its files share, and that
// the unit tests call one by one.

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "core/Heap.h"
#include "core/containers.h"
#include "core/kept_lists.h"
#include "core/modules.h"
#include "core/syntax.h"
#include "transform/convertcases.h"

namespace ovc {

// ---------------------------------------------------------------------------
// Case kinds and splits

// How a case in root position is converted. CaseKindUnknown is what a piece
// cut off a case carries until it is lifted; its text is only shown by the
// stop on a case whose kind was never decided.
struct CaseKindUnknown {
  std::string text;
};
struct CaseKindGuard {};
struct CaseKindLeave {};
struct CaseKindTransform {};
OVC_UNION(CaseKind, CaseKindUnknown, CaseKindGuard, CaseKindLeave, CaseKindTransform);

// Kinds are equal by their constructor alone.
inline bool equal_case_kind(const CaseKind& a, const CaseKind& b) { return a.index() == b.index(); }

// An alternative of a case: evaluation continues with alternative
// na_alternative (the number of alternatives stands for the default) of the
// case whose info cell this is.
struct NextAlt {
  ExprInfoPtr na_case_info_ptr;
  int32_t na_alternative = 0;
};

// A position at which a case is to be cut: the number of alternatives that
// stay before the cut, and the call of the cut-off piece once it is made.
struct SplitCase {
  int32_t sc_position = 0;
  Optional<const Expression*> sc_expression;
};

// What case conversion knows of one case, from let distribution on. The
// splits are newest first. See Note [The splits of a function's cases in
// one list].
struct SplitsInCase {
  Optional<NextAlt> sic_next_alternative;
  std::vector<SplitCase> sic_splits;
  CaseKind sic_case_kind;
  // Whether the distribution took the case for one the conversion lifts,
  // and so left the nodes of the bodies read in its alternatives as they
  // were: see Note [Subtrees the distribution finishes] in convertcases.cpp.
  bool sic_read_alternatives = false;
};

// ---------------------------------------------------------------------------
// Weighted reference counts

// A plain record, without defaults, so that a ShortList can hold it.
struct PreviousLetVarInfo {
  int32_t pv_count;
  int32_t pv_level;
  bool pv_pending;
};

// The count of one lazily let-bound variable, the one VI_LetVar names (see
// Note [The records of a function's let bindings in two lists]). A null
// lvi_bound_expr stands for EE: the bound expression is being counted.
// lvi_saved is a stack, the newest at the back; a variable is counted at
// a level or two besides its own nearly always, so the first two are held
// in place.
struct LetVarInfo {
  int32_t lvi_count = 0;
  int32_t lvi_level = 0;
  bool lvi_pending = false;
  Ident lvi_ident;
  const Expression* lvi_bound_expr = nullptr;
  ShortList<PreviousLetVarInfo, 2> lvi_saved;
};

// A null LES_Updated expression stands for EE: the bound expression is being
// distributed.
struct LES_Untouched {};
struct LES_Moved {};
struct LES_Updated {
  const Expression* expr = nullptr;
};
OVC_UNION(LetExpressionStatus, LES_Untouched, LES_Moved, LES_Updated);

struct LetExpressionInfo {
  int32_t lei_count = 0;
  int32_t lei_level = 0;
  FreeVar lei_var;
  const Expression* lei_bound_expr = nullptr;
  LetExpressionStatus lei_status;
  AType lei_type;
};

struct CountedVariable {
  VarInfoPtr cvar_ptr;
  int32_t cvar_count = 0;
};

// A stretch of one of the lists of CountedCases: its first element and its
// length.
struct CountSpan {
  uint32_t span_first = 0;
  uint32_t span_size = 0;
};

// The let variables the alternatives of one case use, with their counts,
// each list in the order the counting gives: ric_all_vars and
// ric_default_vars in CountedCases::cc_vars, ric_alt_vars the stretch of
// CountedCases::cc_alternatives that holds one list per alternative.
struct RefCountsInCase {
  CountSpan ric_all_vars;
  CountSpan ric_default_vars;
  CountSpan ric_alt_vars;
};

// Note [The counts of a function's cases in one list]
// The count gave every case it counted a record of its own behind its
// cell, with a list of the let variables its alternatives use, one for its
// default and a list of lists, one per alternative: a handful of
// allocations for nearly every case of the module, all of them freed again
// once the function was converted, and read by nothing but the
// distribution of the same function. They are kept instead in the lists of
// the conversion (ConvertLists::cl_counts), every case's lists one after
// the other in the same few vectors, and the case's cell holds the number
// of its record there (EI_CaseTypeAndRefCounts::ref_counts). A case's own
// lists are each made in one go, once the walk of what they count is done,
// so a case counted inside an alternative puts its lists before the lists
// of the case around it, never among them; the lists of the alternatives
// of a case are gathered on a stack (cc_pending) while its alternatives are
// counted, since the cases inside them add theirs meanwhile. The records
// are dropped with the cells they belong to once the function is converted
// (see Note [The cells of a converted function emptied] in
// convertcases.cpp). The distribution reads the lists where they lie: it
// counts nothing, so they do not move under it.
struct CountedCases {
  std::vector<CountedVariable> cc_vars;
  std::vector<CountSpan> cc_alternatives;
  std::vector<RefCountsInCase> cc_cases;
  std::vector<CountSpan> cc_pending;

  std::span<const CountedVariable> vars(CountSpan s) const {
    return std::span<const CountedVariable>(cc_vars).subspan(s.span_first, s.span_size);
  }
  // The list of alternative i of the case.
  std::span<const CountedVariable> alternative(const RefCountsInCase& rc, size_t i) const {
    return vars(cc_alternatives[rc.ric_alt_vars.span_first + i]);
  }
  const RefCountsInCase& counts_of(uint32_t n) const {
    if (n >= cc_cases.size()) selector_does_not_match();
    return cc_cases[n];
  }
  void clear() {
    cc_vars.clear();
    cc_alternatives.clear();
    cc_cases.clear();
  }
};

// The function types of every module (ovd_functions of each), the common
// definitions of every module and the main module's number.
struct CheckImportedInfo {
  const std::vector<OvdModule>& cii_fun_types;
  const std::vector<CommonDefs>& cii_commons;
  int32_t cii_main_module = -1;
};

// Note [The walked arguments kept on one stack]
// Every application the walks rebuild had its walked arguments gathered in
// a vector of its own before they were copied into the arena, and every
// level of a chain of applications kept one too: an allocation and a free
// for nearly every application of the module. They are gathered instead on
// one stack of the conversion, as the walks nest: an application pushes its
// walked arguments above what it found there and, once they are in the
// arena, cuts the stack back to where it found it, so the walks nested in
// its arguments use the stack above it and leave it as it was. The stack is
// read only after the last argument is walked, since a nested walk may move
// it as it grows.
struct WalkedArguments {
  std::vector<const Expression*> wa_args;
  std::vector<const Expression*> wa_levels;
};

// Note [The records of a function's let bindings in two lists]
// The count of a lazy binding (LetVarInfo) and the distribution's record of
// it (LetExpressionInfo) are too large for a variable's cell, and each was
// a node of its own behind a Shared in the cell of the bound variable: two
// allocations for every lazy binding of the module, freed again once its
// function was converted. They lie instead in two lists of the conversion
// (ConvertLists::cl_let_vars and cl_let_expressions), and the cell holds
// the record's number there (VI_LetVar, VI_LetExpression). A record is
// written where it lies, as the node was: the walks read or change a few
// fields of it at a time, and one that goes on to walk the bound
// expression takes what it needs of the record first (see Note [A
// binding's info changed where it lies] in convertcases_distribute.cpp).
// The lists only grow while a function is converted, and a record may move
// when a new one is made, which a walk does at every let it meets: so a
// reference to a record is held only until the next walk or the next
// record made, never across either. Only the count and the distribution of
// the function's body read the records, and the lists are emptied for the
// next function with the cells (see Note [The cells of a converted
// function emptied] in convertcases.cpp); a cell of a variable of the
// function that still names one is read after that only for its
// constructor.

// The lists case conversion keeps from one function of the module to the
// next, reused rather than allocated anew: the stacks of Note [The walked
// arguments kept on one stack], and the free-variable lists and the list of
// the collected variables of Note [The free variables of the alternatives
// on one stack] in convertcases_refcount.cpp, and the cells of
// Note [The cells of a converted function emptied]. The conversion of the
// module holds them and every pass state refers to them.
struct ConvertLists {
  WalkedArguments cl_walked;
  SpareVectors<VarInfoPtr, std::numeric_limits<size_t>::max()> cl_spare_free_vars;
  std::vector<CountedVariable> cl_front_first;
  // See Note [The counts of a function's cases in one list].
  CountedCases cl_counts;
  // See Note [The records of a function's let bindings in two lists].
  std::vector<LetVarInfo> cl_let_vars;
  std::vector<LetExpressionInfo> cl_let_expressions;
  SpareVectors<CountedVariable, std::numeric_limits<size_t>::max()> cl_spare_collected;
  std::vector<ExprInfoPtr> cl_written_cells;
  // See Note [Imported symbols known collected] in convertcases_refcount.cpp.
  RecentGlobals<bool> cl_collected;
  // See Note [The splits of a function's cases in one list].
  std::vector<SplitsInCase> cl_splits;
  // The bindings build_lets_above places, before they go into the arena.
  std::vector<LetBind> cl_placed_binds;
};

// Note [The splits of a function's cases in one list]
// The distribution gave every case it rebuilt, and the cutting every piece
// it cut off, a record of the case's splits behind a node of its own in the
// case's cell: an allocation for nearly every case of the module, freed
// again once its function was converted, and read by nothing but the
// splitting of guards and the conversion of the same function. The records
// lie instead in a list of the conversion (ConvertLists::cl_splits), and
// the cell holds the record's number there (EI_CaseTypeAndSplits::splits).
// No two cells share a record: a case's cell is made with its record and
// never copied. The list only grows while a function is converted, and a
// record may move when the cutting of a case makes a new one: so a
// reference to a record is held only until the next case is cut, and what
// a cut needs of the record of the case it cuts is taken out before. The
// list is emptied for the next function with the cells (see Note [The
// cells of a converted function emptied] in convertcases.cpp).
inline uint32_t new_case_splits(ConvertLists& lists, SplitsInCase splits) {
  const auto n = static_cast<uint32_t>(lists.cl_splits.size());
  lists.cl_splits.push_back(std::move(splits));
  return n;
}
inline const SplitsInCase& splits_of(const EI_CaseTypeAndSplits& info, const ConvertLists& lists) {
  if (info.splits >= lists.cl_splits.size()) selector_does_not_match();
  return lists.cl_splits[info.splits];
}

struct RCInfo {
  const CheckImportedInfo& rci_check_info;
  int32_t rci_level = 1;
};

// rcs_free_vars and rcs_imports are stacks: the newest at the back. The
// free variables of the alternative being counted lie in rcs_free_vars from
// rcs_free_base on: see Note [The free variables of the alternatives on one
// stack] in convertcases_refcount.cpp.
struct RCState {
  std::vector<VarInfoPtr> rcs_free_vars;
  std::vector<SymbKind>& rcs_imports;
  VarHeap& rcs_var_heap;
  ExpressionHeap& rcs_expr_heap;
  ConvertLists& rcs_lists;
  // Whether the count met what the distribution of lets changes: see Note
  // [A body the distribution would give back as it is] in convertcases.cpp.
  bool rcs_distribution_needed = false;
  size_t rcs_free_base = 0;
};

void weightedRefCount(const RCInfo& info, const Expression* e, RCState& state);

// ---------------------------------------------------------------------------
// Let distribution

struct DistributeInfo {
  int32_t di_level = 1;
  int32_t di_explicit_level = 0;
};

// ds_let_vars is a stack, the newest at the back.
struct DistributeState {
  std::vector<VarInfoPtr> ds_let_vars;
  VarHeap& ds_var_heap;
  ExpressionHeap& ds_expr_heap;
  Arena& ds_arena;
  ConvertLists& ds_lists;
  // The cells the distribution makes, for ConvertLists::cl_written_cells;
  // none are listed where it is null.
  std::vector<ExprInfoPtr>* ds_made_cells = nullptr;
  // The arena of the result, where the distribution builds the nodes whose
  // subtrees the conversion of root cases would give back as they are, or
  // null: then every node goes into ds_arena. See Note [Subtrees the
  // distribution finishes] in convertcases.cpp.
  Arena* ds_final = nullptr;
  // With ds_final, the arena of the bodies read where that one goes: the
  // leaves and applications of the body that the distribution keeps as they
  // are are copied out of it where it finishes them. Null otherwise.
  const Arena* ds_dying = nullptr;
  // The node that lies where the conversion keeps a case in place: the
  // root of the body, of a let there or of an alternative of a case kept
  // there.
  const Expression* ds_root = nullptr;
  // Whether the nodes made here are kept by the conversion, outside the
  // alternatives of a case it will lift into a function of its own, so far
  // as the distribution can tell.
  bool ds_finishing = true;
  // Whether a case without a default lies in an alternative or the default
  // of another: see Note [Guards split only where a case can fall
  // through] in convertcases.cpp.
  bool ds_inner_case_without_default = false;
};

const Expression* distributeLets(const DistributeInfo& di, const Expression* e, DistributeState& ds);
// A new cell of the expression heap holding the value, listed among the
// distribution's cells.
ExprInfoPtr new_distributed_cell(ExprInfo value, DistributeState& ds);
// The bindings of ds_let_vars built around the expression.
const Expression* place_remaining_lets(const Expression* e, DistributeState& ds);

// The if-then-else shapes of a boolean case: its condition, then and else
// parts.
struct IfThenElse {
  const Expression* condition = nullptr;
  const Expression* then_part = nullptr;
  const Expression* else_part = nullptr;
};
Optional<IfThenElse> if_then_else_shape(const Case& k);
bool is_condition_tree(const Expression* e);
bool is_condition_branch(const Expression* e);

// ---------------------------------------------------------------------------
// Guard splitting

struct SplitInfo {
  Optional<NextAlt> si_next_alternative;
  bool si_alternatives_fall_through = false;
};

struct SplitState {
  ExpressionHeap& ss_expr_heap;
  VarHeap& ss_var_heap;
  ConvertLists& ss_lists;
};

bool split_guards(const SplitInfo& si, const Expression* e, SplitState& ss);
bool split_guards_of_case(const SplitInfo& si, const Case& k, SplitState& ss);

// ---------------------------------------------------------------------------
// Cutting cases

// The expression the failing case that continues at the alternative uses as
// its default, from the splits of the enclosing case.
const Expression* next_alternative_default(const NextAlt& next, const ExpressionHeap& expr_heap,
                                           const ConvertLists& lists);
std::pair<CaseType, CaseType> split_case_type(int32_t n, const CaseType& ct);
std::pair<Case, Case> split_case_alternatives(int32_t n, const Case& k, Arena& arena);
std::pair<CasePatterns, CasePatterns> splitIt(int32_t n, const CasePatterns& p, Arena& arena);

// The split entries in descending position, the last of equal positions
// kept.
std::vector<SplitCase> sorted_splits(const std::vector<SplitCase>& splits);
Case add_default_to_case(const Optional<NextAlt>& next, const Case& k, const ExpressionHeap& expr_heap,
                         const ConvertLists& lists);
// The default add_default_to_case gives the case, without the copy of it.
OptionalExpr default_with_next(const Optional<NextAlt>& next, const Case& k, const ExpressionHeap& expr_heap,
                               const ConvertLists& lists);

// ---------------------------------------------------------------------------
// Conversion of one module

// A variable in scope with its type, and the bv_more variables that follow
// it in scope where they lie in lists (the variables of a pattern, with
// their types): a node for the lot, not one for each. The innermost first,
// shared by the scopes inside it.
struct BoundVarNode {
  FreeVar bv_var;
  AType bv_type;
  const BoundVarNode* bv_next = nullptr;
  const FreeVar* bv_more_vars = nullptr;
  const AType* bv_more_types = nullptr;
  size_t bv_more = 0;
};

// The arguments of the function being converted with their types, the
// outermost part of every scope in it. See Note [The arguments of a
// function in scope as they lie].
struct ArgumentScope {
  std::span<const FreeVar> as_vars;
  std::span<const AType> as_types;
};

// Note [The arguments of a function in scope as they lie]
// Every function's conversion put its arguments in scope as nodes of their
// own (a BoundVarNode each, in the distribution's arena) before it began,
// though only the lift of a case reads a scope to its end: 17,500 lists at
// 100,000 lines, nearly all of them never read. The arguments stay instead
// in the lists the function keeps, which ci_arguments names, below the
// nodes the conversion puts in front of them (ci_bound_vars, which ends
// where the arguments begin); for_each_in_scope reads both, innermost
// first, as the whole list of nodes was read.
struct ConvertInfo {
  const BoundVarNode* ci_bound_vars = nullptr;
  int32_t ci_group_nr = 0;
  const std::vector<CommonDefs>& ci_commons;
  const ArgumentScope* ci_arguments = nullptr;
};

// Calls f(variable, type) for every variable in scope, innermost first.
template <class F>
void for_each_in_scope(const ConvertInfo& ci, F f) {
  for (const BoundVarNode* b = ci.ci_bound_vars; b != nullptr; b = b->bv_next) {
    f(b->bv_var, b->bv_type);
    for (size_t i = 0; i < b->bv_more; ++i) f(b->bv_more_vars[i], b->bv_more_types[i]);
  }
  if (ci.ci_arguments == nullptr) return;
  for (size_t i = 0; i < ci.ci_arguments->as_vars.size(); ++i)
    f(ci.ci_arguments->as_vars[i], ci.ci_arguments->as_types[i]);
}

// cs_generated_funs is a stack, the newest at the back.
struct ConvertState {
  std::vector<FunctionInfoPtr> cs_generated_funs;
  FunctionHeap cs_function_heap;
  VarHeap& cs_var_heap;
  ExpressionHeap& cs_expr_heap;
  int32_t cs_next_fun_index = 0;
  // The arena the conversion builds in: the module's, or the distribution's
  // while the body of a lifted case is converted (see Note [The body of a
  // lifted case converted apart] in convertcases_root.cpp).
  Arena* cs_arena;
  // See Note [The distributed body in an arena of its own] in convertcases.cpp.
  Arena& cs_distribute_arena;
  // The arena of the result, which keeps what the module's functions hold.
  Arena& cs_module_arena;
  ConvertLists& cs_lists;
  // ConvertCasesContext::bodies.
  const Arena* cs_bodies = nullptr;
  // While a body the distribution finished in part is converted, the arena
  // of its unfinished nodes: a node outside it is already converted. Null
  // while any other body is. See Note [Subtrees the distribution finishes]
  // in convertcases.cpp.
  const Arena* cs_unfinished = nullptr;
  // Whether a node of the bodies read counts as unfinished too: while the
  // alternatives of a case are converted in place that the distribution
  // took for one the conversion lifts (SplitsInCase::sic_read_alternatives).
  bool cs_read_unfinished = false;
};

// The code-sharing elimination of one body: counting, distribution, placing
// and guard splitting. imports is a stack, the newest at the back.
TransformedBody eliminate_code_sharing_in_function(const CheckImportedInfo& check, const FunctionBody& body,
                                                   std::vector<SymbKind>& imports, ConvertState& cs);
const Expression* convertRootCases(const ConvertInfo& ci, const Expression* e, ConvertState& cs);

// Writes "Run time error, rule '<rule>' in module 'convertcases' does not
// match" and stops.
[[noreturn]] void convertcases_rule_does_not_match(std::string_view rule);

inline const EI_CaseTypeAndSplits* case_splits(const ExprInfo& info) { return std::get_if<EI_CaseTypeAndSplits>(&info); }

// The splits of the case whose cell this is, changed where they lie (see
// Note [The splits of a function's cases in one list]); a cell that holds
// none stops with the rule.
inline SplitsInCase& edit_case_splits(ExpressionHeap& heap, ConvertLists& lists, ExprInfoPtr p,
                                      std::string_view rule) {
  const EI_CaseTypeAndSplits* info = case_splits(heap.editPtr(p));
  if (info == nullptr) convertcases_rule_does_not_match(rule);
  if (info->splits >= lists.cl_splits.size()) selector_does_not_match();
  return lists.cl_splits[info->splits];
}

// The arguments walked one by one, in their order, into a list of the arena.
template <class Walk>
ExprArgs walk_args(const ExprArgs& args, Arena& arena, WalkedArguments& walked, Walk walk) {
  // See Note [The walked arguments kept on one stack].
  std::vector<const Expression*>& stack = walked.wa_args;
  const size_t base = stack.size();
  for (const Expression* a : args) {
    const Expression* walked = walk(a);
    stack.push_back(walked);
  }
  ExprArgs out(arena, stack.data() + base, stack.size() - base);
  cut_back(stack, base);
  return out;
}

// A chain of applications, each the last argument of the one before, walked
// with walk and rebuilt with make_app (an application and its new
// arguments) in a loop instead of a recursion; see Note [A level of a chain
// of applications keeps a small frame] in convertcases_root.cpp. Each level
// keeps its node and its other arguments' results on the stacks of Note
// [The walked arguments kept on one stack]. A level whose arguments all came
// back as they were is handed back itself when keep(node) allows it; see
// Note [An application that did not change is kept]. A new level's list and
// node go into the arena place(arguments, count) names; a last argument that
// is an application is a level of the chain where descend(argument) allows
// it, and walked as any other argument where not.
template <class Walk, class Keep, class Place, class Descend, class MakeApp>
const Expression* rebuild_application_chain(const Expression* outermost, WalkedArguments& walked, Walk walk,
                                            Keep keep, Place place, Descend descend, MakeApp make_app) {
  const size_t levels_base = walked.wa_levels.size();
  // The level's node, its application and its walked arguments (from start
  // on the stack): the level itself when they are all the same and it may
  // be kept, otherwise a new application.
  // Inline at both of its uses: a call per level cost more than the
  // comparison of its arguments.
  auto finish = [&](const Expression* level_node, const App& level, size_t start) __attribute__((always_inline)) {
    const size_t n = walked.wa_args.size() - start;
    bool same = true;
    for (size_t i = 0; same && i < n; ++i) same = walked.wa_args[start + i] == level.app_args[i];
    same = same && keep(level_node);
    const Expression* made = level_node;
    if (!same) {
      Arena& arena = place(walked.wa_args.data() + start, n);
      made = make_app(level, ExprArgs(arena, walked.wa_args.data() + start, n), arena);
    }
    cut_back(walked.wa_args, start);
    return made;
  };
  const Expression* level_node = outermost;
  const Expression* node = nullptr;
  for (;;) {
    const App& app = std::get<App>(*level_node);
    const ExprArgs& args = app.app_args;
    const size_t n = args.size();
    if (n == 0 || !std::holds_alternative<App>(*args[n - 1]) || !descend(args[n - 1])) {
      const size_t start = walked.wa_args.size();
      for (const Expression* a : args) {
        const Expression* w = walk(a);
        walked.wa_args.push_back(w);
      }
      node = finish(level_node, app, start);
      break;
    }
    for (size_t i = 0; i + 1 < n; ++i) {
      const Expression* a = walk(args[i]);
      walked.wa_args.push_back(a);
    }
    walked.wa_levels.push_back(level_node);
    level_node = args[n - 1];
  }
  while (walked.wa_levels.size() > levels_base) {
    const Expression* outer = walked.wa_levels.back();
    walked.wa_levels.pop_back();
    const App& level = std::get<App>(*outer);
    const size_t start = walked.wa_args.size() - (level.app_args.size() - 1);
    walked.wa_args.push_back(node);
    node = finish(outer, level, start);
  }
  return node;
}

}  // namespace ovc
