#pragma once
// Consumer analysis: how every function consumes each of its arguments,
// which of its arguments and used local variables are referenced at most
// once, and which of its cases may take a fused producer.

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/kept_scratch.h"
#include "core/modules.h"
#include "core/predef.h"
#include "core/syntax.h"

namespace ovc {

// ---------------------------------------------------------------------------
// Consumer classes
//
// A class of 0 or more is a class variable, an index into the substitution
// of the group being analysed; the constants are negative, and where two
// demands on one variable meet the smaller wins.

inline constexpr int32_t ClassUnused = -1;
inline constexpr int32_t ClassPassive = -2;
inline constexpr int32_t ClassActive = -3;
inline constexpr int32_t ClassAccumulating = -4;
inline constexpr int32_t ClassUnsafeActive = -5;

// ClassAccumulating when either class is a class variable, else the smaller.
int32_t combine_classes(int32_t a, int32_t b);
// The variable at the end of c's chain of links (c itself when it is a
// constant). Links are not shortened.
int32_t class_representative(int32_t c, std::span<const int32_t> subst);
// Both classes made to stand for one class holding the smaller of their two
// values; two constants leave the substitution as it is.
void unify_classes(int32_t c1, int32_t c2, std::vector<int32_t>& subst);
// The constant a class stands for.
int32_t skip_indirections(std::span<const int32_t> subst, int32_t c);
// Every class variable's entry replaced by the constant it stands for, in
// time linear in the substitution. The links are gone afterwards, so nothing
// may be unified in it again.
void resolve_indirections(std::vector<int32_t>& subst);
// cc with every class of cc_args resolved and cc_arg_count their number.
ConsClasses determine_classification(const ConsClasses& cc, std::span<const int32_t> subst);

// ---------------------------------------------------------------------------
// Reference counts: 0, 1, or 2 for two uses and more.

// Two uses one after the other: the sum, at most 2.
int32_t unify_counts(int32_t a, int32_t b);
// Two uses of which only one runs: the larger.
int32_t unify_counts_of_alternatives(int32_t a, int32_t b);

// The counts of a whole case from those of its alternatives (one array per
// alternative, with whether the alternative may fail) and those of its
// default. A fresh array of the size of default_counts.
std::vector<int32_t> combine_alternative_ref_counts(bool has_default, const CasePatterns& patterns,
                                                    const std::vector<bool>& may_fail,
                                                    std::span<const std::vector<int32_t>> alternative_counts,
                                                    std::span<const int32_t> default_counts);

// An alternative's constructor key with its position and whether it may
// fail, sorted by key and then position.
struct AlternativeTriple {
  int32_t key = 0;
  int32_t position = 0;
  bool may_fail = false;
};
std::vector<AlternativeTriple> sort_alternative_flags(std::span<const int32_t> keys, const std::vector<bool>& may_fail);
// Whether every type key is matched by an alternative that cannot fail.
bool appearance_loop(std::span<const int32_t> type_keys, std::span<const AlternativeTriple> triples);
// Whether a failing alternative hands control on to another alternative or
// to the default.
bool alternatives_fall_through(bool has_default, std::span<const AlternativeTriple> triples);

// The number of used local variables bound in the expression, added to acc.
int32_t count_locals(const Expression* e, int32_t acc);

// ---------------------------------------------------------------------------
// The analysis

// What every group of one call reads. ro_imported_funs gives each module's
// function types (its ovd_functions).
struct ConsumerAnalysisRO {
  const std::vector<CommonDefs>& ro_common_defs;
  const std::vector<OvdModule>& ro_imported_funs;
  int32_t ro_main_module = -1;
  int32_t ro_strict_list_module = -1;
};

// What analyseGroups threads. The class array it makes has one entry per
// function less the functions of range (from, to); every group member's
// index must lie below that.
struct ConsumerAnalysisContext {
  const std::vector<CommonDefs>& ca_common_defs;
  const std::vector<OvdModule>& ca_imported_funs;
  IndexRange ca_range;
  int32_t ca_main_module = -1;
  int32_t ca_strict_list_module = -1;
  std::vector<Group>& ca_groups;
  std::vector<FunDef>& ca_fun_defs;
  VarHeap& ca_var_heap;
  ExpressionHeap& ca_expr_heap;
  // Whether the result is to say which marks each group made.
  bool ca_marks_of_groups = false;
  // Whether anything reads the marks of the active cases; where nothing
  // does, none is made. See Note [Cases marked only where fusion reads the
  // marks] in classify.cpp.
  bool ca_marks_read = true;
};

// Which of the marked cases each group marked, and the flag each mark was
// given: the marks are counted in the order they were made, the earliest
// first, which is marked_cases read from its end. See Note [A group left
// as the first analysis classified it] in transform/trans.cpp.
struct MarksOfGroups {
  // Per group, in the order of the groups: the marks made up to its end.
  std::vector<uint32_t> mg_ends;
  std::vector<bool> mg_safe;
};

// Whether every mark group g made still lies in its cell as it was made:
// the mark alone, none of fusion's information beside it, and the flag it
// was given. marked_cases is the analysis's list of marked cells, with
// whatever was added behind it since.
bool marks_of_group_hold(const MarksOfGroups& marks, size_t g, std::span<const ExprInfoPtr> marked_cases,
                         const ExpressionHeap& expr_heap);

// The cells of the cases marked active, the latest first, and one
// classification per function index; the marks of the groups when asked
// for.
struct ConsumerAnalysisResult {
  std::vector<ExprInfoPtr> marked_cases;
  std::vector<ConsClasses> cons_classes;
  MarksOfGroups marks_of_groups;
};

// Classifies the arguments of the module's functions, group by group, and
// marks the cases into which a producer may be fused, where the marks are
// read. Runs in every compilation, with or without fusion.
ConsumerAnalysisResult analyseGroups(ConsumerAnalysisContext& context);

// The first analysis of analyseGroups made one group at a time, for a
// caller that analyses each group only as it reaches it, in the order of
// the groups. The classes go into the result given, sized for every
// function when the analysis is made; the marked cases, the latest first,
// are handed back by finish. See Note [Each group analysed as the
// transformation reaches it] in transform/trans.cpp.
class GroupByGroupAnalysis {
 public:
  GroupByGroupAnalysis(ConsumerAnalysisContext& context, ConsumerAnalysisResult& result);
  ~GroupByGroupAnalysis();
  GroupByGroupAnalysis(const GroupByGroupAnalysis&) = delete;
  GroupByGroupAnalysis& operator=(const GroupByGroupAnalysis&) = delete;

  // The g-th of the groups. Each call is of the group after the one before
  // it, in one list of groups.
  void analyse(const std::vector<Group>& groups, size_t g);
  // The cells of the cases marked, the latest first; no group is analysed
  // after it.
  std::vector<ExprInfoPtr> finish();

  // What the analysis keeps from group to group is its own business.
  struct State {
    virtual ~State() = default;
  };

 private:
  std::unique_ptr<State> state_;
};

// The lists the analysis of a group fills and empties again (its outcome,
// its substitution, the lists of its cases), held by whoever analyses one
// group after another, so that each group reuses the room of the one
// before. See Note [The lists of a group's analysis kept from group to
// group] in classify.cpp.
//
// What the lists are is the analysis's own business: see Note [A pass's
// scratch held by its caller] in core/kept_scratch.h.
class ConsumerAnalysisLists : public KeptScratch {
 public:
  ConsumerAnalysisLists();
};

// What the re-analysis of rebuilt groups threads. A function index at or
// above the size of ra_cons_classes is a function fusion generated: its
// definition and classification are in ra_function_heap behind one of the
// pointers of ra_new_functions.
struct ReanalysisContext {
  const std::vector<CommonDefs>& ra_common_defs;
  const std::vector<OvdModule>& ra_imported_funs;
  int32_t ra_main_module = -1;
  int32_t ra_strict_list_module = -1;
  const std::vector<FunctionInfoPtr>& ra_new_functions;
  const std::vector<Group>& ra_groups;
  std::vector<FunDef>& ra_fun_defs;
  VarHeap& ra_var_heap;
  ExpressionHeap& ra_expr_heap;
  FunctionHeap& ra_function_heap;
  std::vector<ConsClasses>& ra_cons_classes;
  // Kept by the caller for all its re-analyses.
  ConsumerAnalysisLists& ra_lists;
  // The locals the regrouping's count vouched for, by function, in the
  // order of the functions; a function not listed, or listed with -1, has
  // its body walked for them. See Note [The locals the consumer analysis
  // finds, counted by the count] in transform/transform.cpp.
  std::span<const std::pair<int32_t, int32_t>> ra_used_locals{};
  // As ConsumerAnalysisContext::ca_marks_read.
  bool ra_marks_read = true;
};

// The cells of the cases marked active, the latest first, and whether no
// re-analysed function's argument classes or argument bits changed.
struct ReanalysisResult {
  std::vector<ExprInfoPtr> marked_cases;
  bool unchanged = true;
};

ReanalysisResult reanalyseGroups(ReanalysisContext& context);

}  // namespace ovc
