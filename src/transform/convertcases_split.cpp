// Guard splitting, and the cutting of a case at an alternative: a case that
// can fail continues with the next alternative of an enclosing case, which
// must therefore be cut just before that alternative.

#include <algorithm>

#include "core/deepstack.h"
#include "core/utilities.h"
#include "transform/convertcases_private.h"

namespace ovc {

namespace {


// The info for the alternative after this one: {case, 1} becomes {case, 2}. An info that names no
// alternative to continue with comes back unchanged.
SplitInfo next_split_info(const SplitInfo& si) {
  SplitInfo next = si;
  if (next.si_next_alternative) ++next.si_next_alternative->na_alternative;
  return next;
}

// Walks the right-hand sides in order, handing each the place where a failure in it continues. Of
// three alternatives the first gets position 1 and the second 2, both in this case. The third gets
// last_si, the continuation of the enclosing case, or position 3 when last_si is No: the cut after
// all the alternatives, where only the default remains.
template <class Alternative, class Rhs>
bool split_alternatives(const SplitInfo& alts_si, const Optional<SplitInfo>& last_si, std::span<const Alternative> l,
                        Rhs rhs, SplitState& ss) {
  bool acc = false;
  SplitInfo si = alts_si;
  for (size_t i = 0; i < l.size(); ++i) {
    if (i + 1 == l.size() && last_si) {
      // The call stands left of || so that it runs even when acc is already true; the other way
      // round, later alternatives would be skipped and their splits not registered.
      acc = split_guards(*last_si, rhs(l[i]), ss) || acc;
    } else {
      acc = split_guards(si, rhs(l[i]), ss) || acc;
      si = next_split_info(si);
    }
  }
  return acc;
}

// Records a fall through on both sides: the case learns which alternative it continues with, and
// the case holding that alternative gets a split at its position. Returns whether it did so.
bool register_fall_through(const SplitInfo& si, const Case& k, SplitState& ss) {
  if (!si.si_next_alternative) return false;
  const NextAlt next = *si.si_next_alternative;
  const EI_CaseTypeAndSplits* own = case_splits(ss.ss_expr_heap.readPtr(k.case_info_ptr));
  if (own == nullptr) convertcases_rule_does_not_match("_match7");
  const bool transform = std::holds_alternative<CaseKindTransform>(splits_of(*own, ss.ss_lists).sic_case_kind);
  // A case with a default handles its own failure. Without one it falls through when a case nested
  // in its alternatives did, or when it is a transform case that is not explicit.
  const bool must_fall_through =
      !k.case_default && (si.si_alternatives_fall_through || (transform && !k.case_explicit()));
  if (!must_fall_through) return false;
  edit_case_splits(ss.ss_expr_heap, ss.ss_lists, k.case_info_ptr, "_match7").sic_next_alternative = next;
  std::vector<SplitCase>& enclosing =
      edit_case_splits(ss.ss_expr_heap, ss.ss_lists, next.na_case_info_ptr, "_match8").sic_splits;
  // The split has no expression yet, and next_alternative_default passes over it until one is
  // filled in. Newer splits go in front, and one position can be entered more than once;
  // sorted_splits relies on both.
  enclosing.insert(enclosing.begin(), SplitCase{next.na_alternative, No});
  return true;
}

}  // namespace

bool split_guards_of_case(const SplitInfo& si, const Case& k, SplitState& ss) {
  // Position 1 is the cut just before the second alternative, where a failure in the first one
  // continues.
  const SplitInfo alts_si{NextAlt{k.case_info_ptr, 1}, false};
  const Optional<SplitInfo> last_si = k.case_default ? Optional<SplitInfo>(No) : Optional<SplitInfo>(si);
  bool b_alts = false;
  auto algebraic_rhs = [](const AlgebraicPattern& p) { return p.ap_expr; };
  if (const auto* a = std::get_if<AlgebraicPatterns>(&k.case_guards)) {
    b_alts = split_alternatives<AlgebraicPattern>(alts_si, last_si, a->patterns, algebraic_rhs, ss);
  } else if (const auto* b = std::get_if<BasicPatterns>(&k.case_guards)) {
    b_alts = split_alternatives<BasicPattern>(alts_si, last_si, b->patterns,
                                              [](const BasicPattern& p) { return p.bp_expr; }, ss);
  } else if (const auto* o = std::get_if<OverloadedListPatterns>(&k.case_guards)) {
    b_alts = split_alternatives<AlgebraicPattern>(alts_si, last_si, o->patterns, algebraic_rhs, ss);
  } else {
    convertcases_rule_does_not_match("split_guards;110");
  }
  // The alternatives are walked first because their result decides whether this case falls through
  // too. The target is the enclosing one, si's, not a position in this case.
  const bool b_case = register_fall_through(SplitInfo{si.si_next_alternative, b_alts}, k, ss);
  // Nothing in this case follows the default, so a failure in it continues where the whole case
  // would.
  const bool b_def = k.case_default ? split_guards(si, *k.case_default, ss) : false;
  return b_case || b_def;
}

// Only let bodies and cases are followed; any other expression ends the walk with false. True
// means that some case reached from here registered a fall through.
bool split_guards(const SplitInfo& si, const Expression* e, SplitState& ss) {
  return with_stack_room([&]() -> bool {
    if (const auto* l = std::get_if<Let>(e)) return split_guards(si, l->let_expr, ss);
    if (const Case* k = get_boxed_if<CaseExpr>(e)) return split_guards_of_case(si, *k, ss);
    return false;
  });
}

// ---------------------------------------------------------------------------
// Cutting a case

const Expression* next_alternative_default(const NextAlt& next, const ExpressionHeap& expr_heap,
                                           const ConvertLists& lists) {
  const EI_CaseTypeAndSplits* info = case_splits(expr_heap.readPtr(next.na_case_info_ptr));
  if (info == nullptr) convertcases_rule_does_not_match("_match5");
  // Several splits may share the position, so those still without an expression are skipped.
  // Finding none that is filled is an internal error: the split must have been given its
  // expression before this is called.
  for (const SplitCase& sc : splits_of(*info, lists).sic_splits)
    if (sc.sc_position == next.na_alternative && sc.sc_expression) return *sc.sc_expression;
  internal_error_on_stderr("hd of []");
}

// Cuts by the same rule as cut_list, so for one n the constructor types divide as an equally long
// list of alternatives does. Both halves keep the pattern and result types.
std::pair<CaseType, CaseType> split_case_type(int32_t n, const CaseType& ct) {
  const size_t cut = std::min(static_cast<size_t>(std::max(n, 0)), ct.ct_cons_types.size());
  CaseType front{ct.ct_pattern_type, ct.ct_result_type, {}};
  CaseType rest{ct.ct_pattern_type, ct.ct_result_type, {}};
  front.ct_cons_types.assign(ct.ct_cons_types.begin(), ct.ct_cons_types.begin() + static_cast<std::ptrdiff_t>(cut));
  rest.ct_cons_types.assign(ct.ct_cons_types.begin() + static_cast<std::ptrdiff_t>(cut), ct.ct_cons_types.end());
  return {std::move(front), std::move(rest)};
}

namespace {

// The first n elements and the rest.
template <class T>
std::pair<ArenaList<T>, ArenaList<T>> cut_list(int32_t n, const ArenaList<T>& l, Arena& arena) {
  // A negative n is raised to 0 before the cast, which would otherwise make it huge. With three
  // elements, n = -1 gives 0 and 3, and n = 5 gives 3 and 0.
  const size_t cut = std::min(static_cast<size_t>(std::max(n, 0)), l.size());
  return {ArenaList<T>(arena, l.begin(), cut), ArenaList<T>(arena, l.begin() + cut, l.size() - cut)};
}

}  // namespace

// Both halves repeat the type, and for overloaded lists the decons expression as well. Any other
// kind of patterns ends in the rule mismatch.
std::pair<CasePatterns, CasePatterns> splitIt(int32_t n, const CasePatterns& p, Arena& arena) {
  if (const auto* a = std::get_if<AlgebraicPatterns>(&p)) {
    auto [front, rest] = cut_list(n, a->patterns, arena);
    return {CasePatterns(AlgebraicPatterns{a->type, front}), CasePatterns(AlgebraicPatterns{a->type, rest})};
  }
  if (const auto* b = std::get_if<BasicPatterns>(&p)) {
    auto [front, rest] = cut_list(n, b->patterns, arena);
    return {CasePatterns(BasicPatterns{b->type, front}), CasePatterns(BasicPatterns{b->type, rest})};
  }
  if (const auto* o = std::get_if<OverloadedListPatterns>(&p)) {
    auto [front, rest] = cut_list(n, o->patterns, arena);
    return {CasePatterns(OverloadedListPatterns{o->type, o->decons, front}),
            CasePatterns(OverloadedListPatterns{o->type, o->decons, rest})};
  }
  convertcases_rule_does_not_match("splitIt;159");
}

std::pair<Case, Case> split_case_alternatives(int32_t n, const Case& k, Arena& arena) {
  auto [front_guards, rest_guards] = splitIt(n, k.case_guards, arena);
  Case front = k;
  front.case_guards = std::move(front_guards);
  // The default comes after the last alternative, so only the rest keeps it. Both halves still
  // carry the same case_info_ptr.
  front.case_default = No;
  Case rest = k;
  rest.case_guards = std::move(rest_guards);
  return {std::move(front), std::move(rest)};
}

// The highest position comes first, so cutting in this order leaves the lower positions valid.
std::vector<SplitCase> sorted_splits(const std::vector<SplitCase>& splits) {
  std::vector<SplitCase> sorted = splits;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const SplitCase& a, const SplitCase& b) { return a.sc_position > b.sc_position; });
  std::vector<SplitCase> kept;
  // Of equal positions the last is kept, which after the stable sort is the one registered first.
  // Positions 1a, 2b, 1c sort to 2b, 1a, 1c and leave 2b, 1c.
  for (size_t i = 0; i < sorted.size(); ++i)
    if (i + 1 == sorted.size() || sorted[i + 1].sc_position != sorted[i].sc_position) kept.push_back(sorted[i]);
  return kept;
}

OptionalExpr default_with_next(const Optional<NextAlt>& next, const Case& k, const ExpressionHeap& expr_heap,
                               const ConvertLists& lists) {
  if (!next) return k.case_default;
  const Expression* e = next_alternative_default(*next, expr_heap, lists);
  // A case that continues with another alternative must have no default of its own, as
  // register_fall_through ensures when it sets one; replacing a default would lose code.
  if (k.case_default) {
    internal_error_on_stderr("trying to overwrite default of " + std::to_string(ptrToInt(k.case_info_ptr)) + " " +
                             (k.case_ident ? k.case_ident->id_name.str() : std::string()));
  }
  return e;
}

Case add_default_to_case(const Optional<NextAlt>& next, const Case& k, const ExpressionHeap& expr_heap,
                         const ConvertLists& lists) {
  if (!next) return k;
  const OptionalExpr e = default_with_next(next, k, expr_heap, lists);
  Case out = k;
  out.case_default = e;
  return out;
}

}  // namespace ovc
