#include "typing/refmark.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "check/check_helpers.h"
#include "core/deepstack.h"
#include "core/general.h"
#include "core/kept_lists.h"
#include "core/typeproperties.h"
#include "core/utilities.h"
#include "typing/unitype.h"

namespace ovc {

// ---------------------------------------------------------------------------
// Counts and their combination

namespace {

// A variable used in every guard of a long run has a list of uses as long
// as the run, joined and copied at each of its cases: the lists share their
// parts (see Note [Lists that join in constant time]).
// A list given as an rvalue is taken over, one given as an lvalue copied.
OccurrenceUses cat(OccurrenceUses a, OccurrenceUses b) { return OccurrenceUses::join(std::move(a), std::move(b)); }
OccurrenceUses cat(OccurrenceUses a, OccurrenceUses b, OccurrenceUses c) {
  return OccurrenceUses::join(OccurrenceUses::join(std::move(a), std::move(b)), std::move(c));
}

RefCount used(OccurrenceUses shared, Selections sels, OccurrenceUses unique) {
  return RefCount(RC_Used{std::move(shared), std::move(sels), std::move(unique)});
}

// A part of a count a combination may take over (the count dies with the
// combination) or must copy; see Note [Counts joined in place].
template <class T>
T&& give(T& part) {
  return std::move(part);
}
template <class T>
const T& give(const T& part) {
  return part;
}

// Note [Counts joined in place]
// Every join of two counts gives the other count itself when one of them
// is unused, and in a marking most joins are such: a variable used in one
// alternative of a case, or in none. The joins of counts taken from the
// variables' records and the stacks of saved counts, which die with the
// join, move that count instead of copying its lists; the join into a
// variable's own count changes it in place, and leaves it as it is when
// the other count is unused. When both are used, the combination is
// made in the lists of the first count, changed in place, and takes over
// those of the second when it dies with the join rather than copying
// them: a count made anew and moved over the old one cost as much again
// in moves of lists and in their destruction.
//
// A count is given to another by assign_count, which picks the way by the
// constructors the two hold: most counts are unused, and an assignment
// of the whole variant went through its table for the count given and
// again for the one it replaced.
// dst = src, src taken over when it dies with the assignment (see give).
template <class Count>
void assign_count(RefCount& dst, Count& src) {
  if (auto* u = std::get_if<RC_Used>(&src)) {
    if (auto* d = std::get_if<RC_Used>(&dst)) {
      *d = give(*u);
    } else {
      dst.emplace<RC_Used>(give(*u));
    }
  } else if (!std::holds_alternative<RC_Unused>(dst)) {
    dst.emplace<RC_Unused>();
  }
}

// acc = combine(acc, other), or combine(other, acc) when other comes first.
template <class Combine>
void join_into(RefCount& acc, RefCount&& other, bool other_first, Combine combine) {
  if (std::holds_alternative<RC_Unused>(other)) return;
  auto& o = std::get<RC_Used>(other);
  if (std::holds_alternative<RC_Unused>(acc)) {
    acc.emplace<RC_Used>(std::move(o));
    return;
  }
  auto& a = std::get<RC_Used>(acc);
  if (other_first) {
    combine(o, a);
    a = std::move(o);
  } else {
    combine(a, o);
  }
}

// The three merges of selection lists share this skeleton; combine makes
// the entry of a field both lists hold.
template <class Combine>
Selections merge_selections(const Selections& l1, const Selections& l2, Combine combine) {
  Selections r;
  r.reserve(l1.size() + l2.size());
  size_t i = 0;
  size_t j = 0;
  while (i < l1.size() && j < l2.size()) {
    if (l1[i].sel_field < l2[j].sel_field) {
      r.push_back(l1[i++]);
    } else if (l1[i].sel_field > l2[j].sel_field) {
      r.push_back(l2[j++]);
    } else {
      r.push_back(combine(l1[i], l2[j]));
      ++i;
      ++j;
    }
  }
  r.insert(r.end(), l1.begin() + static_cast<std::ptrdiff_t>(i), l1.end());
  r.insert(r.end(), l2.begin() + static_cast<std::ptrdiff_t>(j), l2.end());
  return r;
}

}  // namespace

Selections alt_combine_of_selections(const Selections& l1, const Selections& l2) {
  return merge_selections(l1, l2, [](const SelectiveUse& h1, const SelectiveUse& h2) {
    return SelectiveUse{h1.sel_field, cat(h2.sel_shared_uses, h1.sel_shared_uses),
                        cat(h2.sel_unique_uses, h1.sel_unique_uses)};
  });
}

Selections seq_combine_selections(const Selections& l1, const Selections& l2) {
  return merge_selections(l1, l2, [](const SelectiveUse& h1, const SelectiveUse& h2) {
    return SelectiveUse{h1.sel_field, cat(h2.sel_shared_uses, h2.sel_unique_uses, h1.sel_shared_uses),
                        h1.sel_unique_uses};
  });
}

Selections par_combine_selections(const Selections& l1, const Selections& l2) {
  return merge_selections(l1, l2, [](const SelectiveUse& h1, const SelectiveUse& h2) {
    return SelectiveUse{h1.sel_field,
                        cat(cat(h2.sel_shared_uses, h1.sel_shared_uses), h2.sel_unique_uses, h1.sel_unique_uses),
                        {}};
  });
}

OccurrenceUses collect_selection_uses(const Selections& sels, OccurrenceUses acc) {
  for (const SelectiveUse& s : sels) acc = cat(s.sel_unique_uses, s.sel_shared_uses, acc);
  return acc;
}

Selections make_selections_shared(const Selections& sels) {
  Selections r;
  r.reserve(sels.size());
  for (const SelectiveUse& s : sels) r.push_back(SelectiveUse{s.sel_field, cat(s.sel_unique_uses, s.sel_shared_uses), {}});
  return r;
}

namespace {

// acc followed by back, in acc; back is taken over or copied (see give).
template <class L>
void cat_into(OccurrenceUses& acc, L&& back) {
  acc.append(std::forward<L>(back));
}

// The combinations of two used counts, made in p, the first: see Note
// [Counts joined in place]. Q is RC_Used when q dies with the combination,
// const RC_Used where it must stay as it is: see give.
template <class Q>
void alt_combine_into(RC_Used& p, Q& q) {
  if (!q.rc_selections.empty()) {
    if (p.rc_selections.empty()) {
      p.rc_selections = give(q.rc_selections);
    } else {
      p.rc_selections = alt_combine_of_selections(p.rc_selections, q.rc_selections);
    }
  }
  cat_into(p.rc_shared_uses, give(q.rc_shared_uses));
  cat_into(p.rc_unique_uses, give(q.rc_unique_uses));
}

// p's unique uses survive the uses of q, which come after them.
template <class Q>
void seq_combine_into(RC_Used& p, Q& q) {
  if (!q.rc_unique_uses.empty() || !q.rc_shared_uses.empty() || !p.rc_shared_uses.empty()) {
    OccurrenceUses shared = cat(give(q.rc_unique_uses), give(q.rc_shared_uses), std::move(p.rc_shared_uses));
    p.rc_shared_uses = collect_selection_uses(q.rc_selections, std::move(shared));
    return;
  }
  // Neither count has a shared use, and q no use of the whole.
  if (p.rc_unique_uses.empty()) {
    p.rc_selections = seq_combine_selections(p.rc_selections, q.rc_selections);
  } else {
    p.rc_selections = seq_combine_selections(p.rc_selections, make_selections_shared(q.rc_selections));
  }
}

template <class Q>
void par_combine_into(RC_Used& p, Q& q) {
  if (!q.rc_unique_uses.empty() || !q.rc_shared_uses.empty() || !p.rc_unique_uses.empty() ||
      !p.rc_shared_uses.empty()) {
    OccurrenceUses all = cat(cat(give(q.rc_unique_uses), give(q.rc_shared_uses)), std::move(p.rc_unique_uses),
                             std::move(p.rc_shared_uses));
    p.rc_shared_uses =
        collect_selection_uses(q.rc_selections, collect_selection_uses(p.rc_selections, std::move(all)));
    p.rc_selections.clear();
    p.rc_unique_uses.clear();
    return;
  }
  p.rc_selections = par_combine_selections(p.rc_selections, q.rc_selections);
}

struct AltCombine {
  template <class Q>
  void operator()(RC_Used& p, Q& q) const {
    alt_combine_into(p, q);
  }
};
struct SeqCombine {
  template <class Q>
  void operator()(RC_Used& p, Q& q) const {
    seq_combine_into(p, q);
  }
};
struct ParCombine {
  template <class Q>
  void operator()(RC_Used& p, Q& q) const {
    par_combine_into(p, q);
  }
};

// combine(p, q) as a count of its own, p and q left as they are.
template <class Combine>
RefCount combined(const RefCount& p, const RefCount& q, Combine combine) {
  const auto* pu = std::get_if<RC_Used>(&p);
  if (pu == nullptr) return q;
  const auto* qu = std::get_if<RC_Used>(&q);
  if (qu == nullptr) return p;
  RC_Used r = *pu;
  combine(r, *qu);
  return RefCount(std::move(r));
}

}  // namespace

RefCount alt_combine_ref_count(const RefCount& p, const RefCount& q) { return combined(p, q, AltCombine{}); }

RefCount seqCombineRefCount(const RefCount& p, const RefCount& q) { return combined(p, q, SeqCombine{}); }

RefCount parCombineRefCount(const RefCount& p, const RefCount& q) { return combined(p, q, ParCombine{}); }

void alt_combine_ref_counts_in_place(int32_t n, RefCount& acc, std::vector<RefCount>& stack) {
  for (int32_t i = 0; i < n; ++i) {
    if (stack.empty()) rule_does_not_match("alt_combine_ref_counts", "refmark");
    // See Note [Counts joined in place].
    join_into(acc, std::move(stack.back()), false, AltCombine{});
    stack.pop_back();
  }
}

std::pair<RefCount, std::vector<RefCount>> alt_combine_ref_counts(int32_t n, RefCount acc,
                                                                  std::vector<RefCount> stack) {
  alt_combine_ref_counts_in_place(n, acc, stack);
  return {std::move(acc), std::move(stack)};
}

RefCount add_use_to_count(const RefCount& count, ExprInfoPtr p, int32_t sel) {
  const auto* u = std::get_if<RC_Used>(&count);
  if (u == nullptr) {
    if (sel == -1) return used({}, {}, {p});
    return used({}, {SelectiveUse{sel, {}, {p}}}, {});
  }
  if (sel == -1) return used(collect_selection_uses(u->rc_selections, cat(u->rc_unique_uses, {p}, u->rc_shared_uses)), {}, {});
  Selections sels = u->rc_selections;
  auto at = std::find_if(sels.begin(), sels.end(), [sel](const SelectiveUse& s) { return s.sel_field >= sel; });
  if (at != sels.end() && at->sel_field == sel) {
    at->sel_shared_uses = cat(at->sel_shared_uses, {p}, at->sel_unique_uses);
    at->sel_unique_uses.clear();
  } else {
    sels.insert(at, SelectiveUse{sel, {}, {p}});
  }
  return used(cat(u->rc_unique_uses, u->rc_shared_uses), std::move(sels), {});
}

// ---------------------------------------------------------------------------
// The liveness of a function's variables

// Note [Scope variables a case cannot touch]
// A case saves, resets and restores the count of every variable in scope,
// and a long list pattern nests as many cases as it has elements, each
// binding a variable or two more: marking it would take time and memory in
// the square of its length. But a variable whose count the case cannot
// change comes out of the save, the reset and the joins as it went in
// (Unused is the unit of every join), and is counted by no collection, so
// a case leaves it out. One walk over the body finds, per variable, the
// places of its occurrences, and per case the range of places it spans;
// a case keeps the variables of the scopes (in their order) that occur in
// its range, those the default it inherits sets, and the variables whose
// count changes elsewhere than at an occurrence: those used in a let
// binding (their counts are added where the let variable is closed, at the
// end of the marking of an alternative or a let body) and the pattern
// variables matched from a variable that is used otherwise than as the
// matched variable of a case (a use of it uses them). The right-hand side
// of a lazy binding is marked on its own in the same way; one that holds
// no case and no let closes nothing, so it keeps the variables that occur
// in it and the matched pattern variables only: the bindings of a long
// node pattern, each a selection of the one before, are marked in linear
// time too.
//
// Note [The liveness of a function in sorted tables]
// Every function of the program has its liveness found, and most are a
// few lines long: hash tables with a node per entry made the tables cost
// more than the marking they spare. The walk appends to plain vectors, one
// per kind of entry, and sorts each once at its end; a lookup is a binary
// search. A key met twice (a part shared by two places of the body) keeps
// its last entry, as an assignment to a table would.
struct ScopeLiveness {
  struct Span {
    int32_t from = 0;
    int32_t to = 0;
    // Whether a case or a let lies in it.
    bool closes = true;
  };
  struct BindingSpan {
    const Expression* rhs = nullptr;
    Span span;
    // When the right-hand side closes nothing, the range of plain_vars
    // that holds the variables occurring in it.
    size_t plain_from = 0;
    size_t plain_to = 0;
  };
  // The place of every occurrence, by variable and then by place.
  std::vector<std::pair<const CellHeader*, int32_t>> occurrences;
  // Sorted, each variable once.
  std::vector<const CellHeader*> used_in_bindings;
  std::vector<const CellHeader*> matched;
  // Sorted by case and by right-hand side, each once.
  std::vector<std::pair<const Case*, Span>> case_spans;
  std::vector<BindingSpan> binding_spans;
  // The variables occurring in each right-hand side, by the binding's
  // entry as the walk made it: one list for all the bindings, so that a
  // binding's list costs no block of its own.
  std::vector<std::pair<size_t, const CellHeader*>> plain_vars;
  // Per list of variables a let with lazy bindings binds, while the let is
  // marked, the place of each in the list, sorted by variable. Lets nest,
  // so the lists form a stack: the first let_depth entries are those of the
  // lets being marked, the others keep their room for the next ones.
  struct LetPlacesEntry {
    const std::vector<FreeVar>* vars = nullptr;
    std::vector<std::pair<const CellHeader*, size_t>> places;
  };
  std::vector<LetPlacesEntry> let_places;
  size_t let_depth = 0;

  const LetPlacesEntry* let_places_of(const std::vector<FreeVar>* vars) const {
    for (size_t i = let_depth; i-- > 0;)
      if (let_places[i].vars == vars) return &let_places[i];
    return nullptr;
  }

  // The walk's own lists, kept with the tables: see Note [One set of
  // liveness tables for every function].
  enum class Step { Enter, LeaveCase, EnterBinding, LeaveBinding };
  struct Item {
    Step step;
    const Expression* e;
    // For LeaveCase, the case's entry.
    size_t entry = 0;
  };
  std::vector<Item> todo;
  // The scrutinee of every case on a variable, and the cases.
  std::vector<const CellHeader*> matched_uses;
  std::vector<const Case*> matching_cases;
  // Per binding entered and not left, its entry and the cases and lets met
  // before it; the variables occurring in it are gathered in its entry.
  std::vector<std::pair<size_t, int32_t>> open_bindings;
  // The body whose walk is still to be made; see Note [The liveness walked
  // at the first case or let].
  const Expression* unwalked = nullptr;

  void clear() {
    occurrences.clear();
    used_in_bindings.clear();
    matched.clear();
    case_spans.clear();
    binding_spans.clear();
    plain_vars.clear();
    todo.clear();
    matched_uses.clear();
    matching_cases.clear();
    open_bindings.clear();
  }
  size_t room() const {
    return occurrences.capacity() + binding_spans.capacity() + plain_vars.capacity() + todo.capacity() +
           let_places.capacity();
  }

  // The places of the occurrences of c, in order.
  std::span<const std::pair<const CellHeader*, int32_t>> places_of(const CellHeader* c) const {
    const auto first = std::lower_bound(occurrences.begin(), occurrences.end(), c,
                                        [](const auto& entry, const CellHeader* key) { return entry.first < key; });
    auto last = first;
    while (last != occurrences.end() && last->first == c) ++last;
    return {first, last};
  }
  // Whether c occurs at a place from from to to: one search for the first
  // occurrence at or after from.
  bool occurs_within(const CellHeader* c, int32_t from, int32_t to) const {
    const auto at = std::lower_bound(occurrences.begin(), occurrences.end(), std::pair(c, from));
    return at != occurrences.end() && at->first == c && at->second <= to;
  }
  std::span<const std::pair<size_t, const CellHeader*>> plain_vars_of(const BindingSpan& b) const {
    return std::span(plain_vars).subspan(b.plain_from, b.plain_to - b.plain_from);
  }
  bool is_used_in_binding(const CellHeader* c) const {
    return std::binary_search(used_in_bindings.begin(), used_in_bindings.end(), c);
  }
  bool is_matched(const CellHeader* c) const { return std::binary_search(matched.begin(), matched.end(), c); }
  const Span* case_span(const Case* c) const {
    const auto at = std::lower_bound(case_spans.begin(), case_spans.end(), c,
                                     [](const auto& entry, const Case* key) { return entry.first < key; });
    return at != case_spans.end() && at->first == c ? &at->second : nullptr;
  }
  const BindingSpan* binding_span(const Expression* rhs) const {
    const auto at = std::lower_bound(binding_spans.begin(), binding_spans.end(), rhs,
                                     [](const BindingSpan& entry, const Expression* key) { return entry.rhs < key; });
    return at != binding_spans.end() && at->rhs == rhs ? &*at : nullptr;
  }
};

// ---------------------------------------------------------------------------
// The scratch of a marking

namespace {

// Note [Lists of touchable variables lent by depth]
// Every case and every lazy binding whose liveness is known had a list of
// its own for the variables it can touch, most of them one to three long:
// an allocation for each. A list is read only while its part is marked,
// and the parts nest, so the lists are lent from a stack of lists, one per
// depth of nesting, that keep their room from one part to the next. A list
// deeper than an ordinary function nests, or one that a very long
// function's scopes made large, is let go of when it is given back. The
// let variables a full marking reaches are kept in lists lent the same way
// (see fullRefMark).
template <class List>
class LentLists {
 public:
  List& lend() {
    if (depth_ == lists_.size()) lists_.push_back(std::make_unique<List>());
    List& list = *lists_[depth_++];
    list.clear();
    return list;
  }
  void take_back() {
    List& list = *lists_[--depth_];
    if (depth_ >= kKeptDepth || list.capacity() > kKeptRoom) list = List();
  }

 private:
  static constexpr size_t kKeptDepth = 64;
  static constexpr size_t kKeptRoom = size_t{1} << 12;
  // Each list on its own, so that a list lent stays where it is while
  // deeper ones are added; a lend is an index and a load.
  std::vector<std::unique_ptr<List>> lists_;
  size_t depth_ = 0;
};

// A list lent for as long as a part is marked.
template <class List>
class Lent {
 public:
  explicit Lent(LentLists<List>& lists) : lists_(lists), list_(lists.lend()) {}
  ~Lent() { lists_.take_back(); }
  Lent(const Lent&) = delete;
  Lent& operator=(const Lent&) = delete;
  List& get() { return list_; }

 private:
  LentLists<List>& lists_;
  List& list_;
};

using LentVarLists = LentLists<std::vector<FreeVar>>;

// Note [What a full marking gives lent to its caller]
// Every alternative of every case is marked in full, and each marking
// gave two lists of let variables of its own, the closed and the
// unmarked, read by its caller and dropped at once; a case kept the
// closed lists of its alternatives in a list of lists till its end. The
// two lists are lent instead (see Note [Lists of touchable variables lent
// by depth]), and a case keeps the closed variables of all its
// alternatives in one lent list, in the order the lists came: locking a
// variable again changes nothing, so the lists need not stay apart.
// The list of the let variables the marking reaches, read only until they
// are closed, is lent with the two: one lend for the three.
struct MarkedLetLists {
  FullRefMarkResult lists;
  LetVars reached;
  void clear() {
    lists.closed.clear();
    lists.unmarked.clear();
    reached.clear();
  }
  size_t capacity() const { return lists.closed.capacity() + lists.unmarked.capacity() + reached.capacity(); }
};

// An alternative's marking and its scrutinee's are read together once
// both are made: they are lent together, one lend for the two.
struct AlternativeMarkings {
  MarkedLetLists alternative;
  MarkedLetLists scrutinee;
  void clear() {
    alternative.clear();
    scrutinee.clear();
  }
  size_t capacity() const { return alternative.capacity() + scrutinee.capacity(); }
};

// The variables a case can touch and the let variables closed in its
// alternatives are read while the case is marked: they are lent together,
// one lend for the two.
struct CaseVarLists {
  std::vector<FreeVar> touchable;
  std::vector<FreeVar> closed;
  void clear() {
    touchable.clear();
    closed.clear();
  }
  size_t capacity() const { return touchable.capacity() + closed.capacity(); }
};

// A list of variables lent for as long as a part is marked.
class LentVars {
 public:
  explicit LentVars(LentVarLists& lists) : lent_(lists) {}
  std::vector<FreeVar>& vars() { return lent_.get(); }

 private:
  Lent<std::vector<FreeVar>> lent_;
};

// Note [Stack blocks handed on between functions]
// Nearly every variable in scope of a case has its count saved there, and
// its stack of saved counts, empty until then, made a block at its first
// push and grew it at the next; so did the stack of pattern variables of a
// matched variable. The blocks went with the function (see Note [What a
// marked function's variables keep]), so every function made them anew.
// The blocks of a marked function's variables are kept instead, emptied,
// and given to the variables of the next functions at their first push,
// so that once the first functions are marked a save allocates nothing. A
// bounded number of blocks, each of bounded room, is kept; a stack that
// finds none makes a block of room for a few, as cases nest a few deep: a
// block of room for one, kept and lent again, grew at the second push of
// nearly every stack it was lent to.
template <class T>
class StackBlocks {
 public:
  // Gives stack, which has no room, a kept block if there is one, else a
  // block of its own of the first room.
  void lend(std::vector<T>& stack) {
    if (blocks_.empty()) {
      stack.reserve(kFirstRoom);
      return;
    }
    stack.swap(blocks_.back());
    blocks_.pop_back();
  }
  // Empties stack where it is, keeping a block of the room kept: see Note
  // [Occurrence boxes handed on between functions].
  void empty_in_place(std::vector<T>& stack) {
    if (stack.capacity() <= kKeptRoom) {
      stack.clear();
      return;
    }
    stack = {};
  }
  // Takes stack's block back, and leaves stack without room.
  void take_back(std::vector<T>& stack) {
    if (stack.capacity() == 0) return;
    if (blocks_.size() < kKeptBlocks && stack.capacity() <= kKeptRoom) {
      stack.clear();
      blocks_.emplace_back().swap(stack);
      return;
    }
    stack = {};
  }

 private:
  static constexpr size_t kKeptBlocks = 256;
  static constexpr size_t kKeptRoom = 8;
  static constexpr size_t kFirstRoom = 4;
  std::vector<std::vector<T>> blocks_;
};

// The emptied pattern-variable lists of Note [Stack blocks handed on
// between functions]: at most 256 of them, each of room for at most 16.
using PatternVarLists = SpareVectors<PatternVar, 256, 16>;

// A list of reached let variables being closed, read in place; see Note
// [Closing the reached let variables].
struct ClosingFrame {
  std::span<const FreeVar> vars;
  bool backwards = false;
  size_t next = 0;
  Optional<Shared<MarkedBinding>> owner;
};

// Note [The scratch of a marking kept by its caller]
// The marking's working lists keep their room from one function to the
// next, and most functions are a few lines long: made anew for each, they
// would cost more than the marking (see the notes each names). They are
// held in one scratch that the caller of the marking owns, one for the
// typing of a module, and handed by reference to the parts of the marking
// that use them, so that the marking keeps nothing of its own between
// calls. What a very long function made a list take is let go of after
// it, so that the scratch stays small while the rest of the module is
// typed.
struct RefMarkScratch final : KeptScratch::Kept {
  // See Note [One set of liveness tables for every function].
  ScopeLiveness liveness;
  // Whether the tables are those of the function being marked: a marking
  // begun elsewhere than at a whole function has none, and a case saves
  // every variable in scope.
  bool liveness_known = false;
  // See Note [Lists of touchable variables lent by depth].
  LentVarLists lent_lists;
  LentLists<CaseVarLists> case_lists;
  LentLists<AlternativeMarkings> alternative_markings;
  LentLists<LetVars> reached_lets;
  // See Note [What a full marking gives lent to its caller].
  LentLists<MarkedLetLists> marked_lets;
  // The lists of pattern variables that matched variables held while an
  // alternative was marked, emptied, for the next alternatives: see Note
  // [Stack blocks handed on between functions].
  PatternVarLists pattern_var_lists;
  // See Note [Stack blocks handed on between functions].
  StackBlocks<RefCount> saved_count_blocks;
  StackBlocks<std::vector<PatternVar>> matched_var_blocks;
  // See Note [Closing the reached let variables].
  std::vector<ClosingFrame> closing;
  // The lists of gather_touchable_vars and touchable_binding_vars, which
  // mark nothing while they hold them.
  std::vector<const CellHeader*> set_by_default;
  std::vector<size_t> let_places_used;
  // See Note [Only a strict let's variables asked whether they observe].
  std::vector<std::pair<const CellHeader*, const Type*>> local_types;
  bool local_types_sorted = false;
  const TypeDefInfos* td_infos = nullptr;
  const Substitution* subst = nullptr;
  // See Note [Occurrence boxes handed on between functions].
  std::vector<SharedBox<Occurrence>> spare_occurrences;

  ScopeLiveness* known_liveness() { return liveness_known ? &liveness : nullptr; }
};

RefMarkScratch& scratch_of(RefMarkState& state) { return state.as<RefMarkScratch>(); }

}  // namespace

RefMarkState::RefMarkState() : KeptScratch(std::make_unique<RefMarkScratch>()) {}

namespace {

const CellHeader* cell_of(VarInfoPtr p) { return p.raw(); }

void scope_liveness(const Expression* body, ScopeLiveness& l);

// Note [The liveness walked at the first case or let]
// Only a case and a lazy let look the liveness up, and many functions have
// neither: a walk over every body, with its sorts, made them pay for tables
// they never read. The tables are therefore filled by the first look-up in
// a function's marking, from the body the marking was given (the marking
// changes no expression, so the walk finds what it would have found before
// the marking began). The tables are the one set the marking's scratch
// keeps for every function (see Note [One set of liveness tables for every
// function]); the look-up fills them through the scratch, which the marking
// holds to change.
const ScopeLiveness* walked_liveness_of(RefMarkScratch& scratch) {
  ScopeLiveness* l = scratch.known_liveness();
  if (l == nullptr || l->unwalked == nullptr) return l;
  const Expression* body = l->unwalked;
  l->unwalked = nullptr;
  scope_liveness(body, *l);
  return l;
}

// Sorts entries by key and keeps, of the entries of one key, the last
// appended: the one that starts at the greatest place (places grow as the
// walk goes on). A sort that is not stable needs no buffer of its own.
template <class T, class Key, class From>
void sort_keeping_last(std::vector<T>& entries, Key key, From from) {
  std::sort(entries.begin(), entries.end(), [&](const T& a, const T& b) {
    return key(a) != key(b) ? key(a) < key(b) : from(a) < from(b);
  });
  size_t kept = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i + 1 < entries.size() && key(entries[i + 1]) == key(entries[i])) continue;
    if (kept != i) entries[kept] = std::move(entries[i]);
    ++kept;
  }
  entries.resize(kept);
}

template <class T>
void sort_unique(std::vector<T>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

bool is_matching_case(const Case& c) {
  return c.case_expr != nullptr && std::holds_alternative<Var>(*c.case_expr) && (std::holds_alternative<AlgebraicPatterns>(c.case_guards) ||
                                                       std::holds_alternative<OverloadedListPatterns>(c.case_guards));
}

// Walks what the marking walks, with a stack of its own: bodies nest as
// deeply as their data.
// Fills l, emptied first.
void scope_liveness(const Expression* body, ScopeLiveness& l) {
  using Step = ScopeLiveness::Step;
  using Item = ScopeLiveness::Item;
  l.clear();
  std::vector<Item>& todo = l.todo;
  std::vector<const CellHeader*>& matched_uses = l.matched_uses;
  std::vector<const Case*>& matching_cases = l.matching_cases;
  std::vector<std::pair<size_t, int32_t>>& open_bindings = l.open_bindings;
  todo.push_back({Step::Enter, body});
  int32_t place = 0;
  int32_t cases_and_lets = 0;
  auto push = [&](const Expression* e) {
    if (e != nullptr) todo.push_back({Step::Enter, e});
  };
  auto occur = [&](const Var& v) {
    l.occurrences.emplace_back(cell_of(v.var_info_ptr), place);
    if (!open_bindings.empty()) {
      l.used_in_bindings.push_back(cell_of(v.var_info_ptr));
      l.plain_vars.emplace_back(open_bindings.back().first, cell_of(v.var_info_ptr));
    }
  };
  // The part of a node met first, when it is a variable, is recorded at
  // once rather than through the stack: it would come off the stack next,
  // at the same place, and it has no parts of its own.
  auto push_first = [&](const Expression* e) {
    if (e == nullptr) return;
    if (const auto* v = std::get_if<Var>(e)) {
      ++place;
      occur(*v);
      return;
    }
    todo.push_back({Step::Enter, e});
  };
  auto push_binding = [&](const Expression* e) {
    if (e == nullptr) return;
    todo.push_back({Step::LeaveBinding, e});
    todo.push_back({Step::Enter, e});
    todo.push_back({Step::EnterBinding, e});
  };
  while (!todo.empty()) {
    const Item item = todo.back();
    todo.pop_back();
    if (item.step == Step::LeaveCase) {
      l.case_spans[item.entry].second.to = place;
      continue;
    }
    if (item.step == Step::EnterBinding) {
      open_bindings.emplace_back(l.binding_spans.size(), cases_and_lets);
      l.binding_spans.push_back(ScopeLiveness::BindingSpan{item.e, ScopeLiveness::Span{place + 1, 0, true}, {}});
      continue;
    }
    if (item.step == Step::LeaveBinding) {
      ScopeLiveness::BindingSpan& entry = l.binding_spans[open_bindings.back().first];
      entry.span.to = place;
      entry.span.closes = cases_and_lets != open_bindings.back().second;
      open_bindings.pop_back();
      continue;
    }
    const Expression* e = item.e;
    ++place;
    // The children go on the stack last first, so that they are met in
    // their order. See Note [The parts of an expression told apart by
    // their frequency].
    if (const auto* v = std::get_if<Var>(e)) {
      occur(*v);
    } else if (const auto* a = std::get_if<App>(e)) {
      // The variables an application's arguments begin with are met here
      // rather than through the stack, as a part met first is (see
      // push_first): they take the places they would have taken there.
      const size_t n = a->app_args.size();
      size_t first_pushed = 0;
      for (; first_pushed < n; ++first_pushed) {
        const Expression* arg = a->app_args[first_pushed];
        if (arg == nullptr) continue;
        const auto* arg_var = std::get_if<Var>(arg);
        if (arg_var == nullptr) break;
        ++place;
        occur(*arg_var);
      }
      for (size_t i = n; i-- > first_pushed;) push(a->app_args[i]);
    } else if (const auto* c_node = std::get_if<CaseExpr>(e)) {
      ++cases_and_lets;
      const Case& c = **c_node;
      todo.push_back({Step::LeaveCase, e, l.case_spans.size()});
      l.case_spans.emplace_back(&c, ScopeLiveness::Span{place, 0, true});
      if (c.case_default) push(*c.case_default);
      auto algebraic = [&](AlgebraicAlternativesView alts) {
        for (auto it = alts.rbegin(); it != alts.rend(); ++it) push(it->ap_expr);
      };
      std::visit(overloaded{
                     [&](const AlgebraicPatterns& p) { algebraic(p.patterns); },
                     [&](const OverloadedListPatterns& p) { algebraic(p.patterns); },
                     [&](const BasicPatterns& p) {
                       const std::span<const BasicPattern> alts(p.patterns);
                       for (auto it = alts.rbegin(); it != alts.rend(); ++it) push(it->bp_expr);
                     },
                     [&](const DynamicPatterns& p) {
                       for (auto it = p.patterns.rbegin(); it != p.patterns.rend(); ++it) push(it->dp_rhs);
                     },
                     [](const NoPattern&) {},
                 },
                 c.case_guards);
      push_first(c.case_expr);
      if (is_matching_case(c)) {
        matched_uses.push_back(cell_of(std::get<Var>(*c.case_expr).var_info_ptr));
        matching_cases.push_back(&c);
      }
    } else if (const auto* let = std::get_if<Let>(e)) {
      ++cases_and_lets;
      push(let->let_expr);
      for (size_t i = let->let_lazy_binds.size(); i-- > 0;) push_binding(let->let_lazy_binds[i].lb_src);
      for (size_t i = let->let_strict_binds.size(); i-- > 0;) push_binding(let->let_strict_binds[i].lb_src);
    } else if (const auto* sel = std::get_if<ExprSelection>(e)) {
      for (auto it = sel->selections.rbegin(); it != sel->selections.rend(); ++it)
        if (const auto* ai = std::get_if<ArraySelection>(&*it)) push(ai->index);
      push_first(sel->expr);
    } else if (const auto* ru = std::get_if<RecordUpdate>(e)) {
      const std::span<const FieldUpdate> fields(ru->fields);
      for (auto it = fields.rbegin(); it != fields.rend(); ++it) push(it->bind_src);
      push_first(ru->expr);
    } else if (const auto* x = std::get_if<ExprApp>(e)) {
      for (size_t i = x->args.size(); i-- > 0;) push(x->args[i]);
      push_first(x->fun);
    } else if (const auto* u = std::get_if<Update>(e)) {
      push(u->value);
      for (auto it = u->selections.rbegin(); it != u->selections.rend(); ++it)
        if (const auto* ai = std::get_if<ArraySelection>(&*it)) push(ai->index);
      push_first(u->expr);
    } else if (const auto* t = std::get_if<TupleSelect>(e)) {
      push_first(t->expr);
    } else if (const auto* me = std::get_if<MatchExpr>(e)) {
      push_first(me->expr);
    }
  }
  std::sort(l.occurrences.begin(), l.occurrences.end());
  sort_unique(l.used_in_bindings);
  // Each binding's variables are found in one range; the order within it
  // is of no account.
  std::sort(l.plain_vars.begin(), l.plain_vars.end());
  for (size_t i = 0, at = 0; i < l.binding_spans.size(); ++i) {
    ScopeLiveness::BindingSpan& b = l.binding_spans[i];
    while (at < l.plain_vars.size() && l.plain_vars[at].first < i) ++at;
    b.plain_from = at;
    while (at < l.plain_vars.size() && l.plain_vars[at].first == i) ++at;
    b.plain_to = b.span.closes ? b.plain_from : at;
  }
  sort_keeping_last(
      l.case_spans, [](const auto& entry) { return entry.first; }, [](const auto& entry) { return entry.second.from; });
  sort_keeping_last(
      l.binding_spans, [](const ScopeLiveness::BindingSpan& entry) { return entry.rhs; },
      [](const ScopeLiveness::BindingSpan& entry) { return entry.span.from; });
  std::sort(matched_uses.begin(), matched_uses.end());
  for (const Case* c : matching_cases) {
    const CellHeader* x = cell_of(std::get<Var>(*c->case_expr).var_info_ptr);
    const auto uses = std::equal_range(matched_uses.begin(), matched_uses.end(), x);
    if (l.places_of(x).size() <= static_cast<size_t>(uses.second - uses.first)) continue;
    auto mark = [&](AlgebraicAlternativesView alts) {
      for (const AlgebraicPattern& alt : alts)
        for (const FreeVar& v : alt.ap_vars) l.matched.push_back(cell_of(v.fv_info_ptr));
    };
    if (const auto* p = std::get_if<AlgebraicPatterns>(&c->case_guards)) mark(p->patterns);
    if (const auto* p = std::get_if<OverloadedListPatterns>(&c->case_guards)) mark(p->patterns);
  }
  sort_unique(l.matched);
}

// The variables of the scopes, in the order the scopes are walked, that
// the marking of a part spanning the places given can touch (see Note
// [Scope variables a case cannot touch]), put at the end of kept.
//
// The variables are gathered in a list lent to the case (see Note [Lists
// of touchable variables lent by depth]).
void gather_touchable_vars(const RefMarkScopes* scopes, const ScopeLiveness& l, const ScopeLiveness::Span& span,
                           RefMarkDefault def, std::vector<FreeVar>& kept, RefMarkState& state) {
  std::vector<const CellHeader*>& set_by_default = scratch_of(state).set_by_default;
  set_by_default.clear();
  if (def != nullptr)
    for (const CountedFreeVar& cv : *def) set_by_default.push_back(cell_of(cv.cv_var.fv_info_ptr));
  sort_unique(set_by_default);
  for (const RefMarkScopes* s = scopes; s != nullptr; s = s->outer)
    for (const FreeVar& v : s->vars) {
      const CellHeader* c = cell_of(v.fv_info_ptr);
      if (l.occurs_within(c, span.from, span.to) || l.is_matched(c) ||
          std::binary_search(set_by_default.begin(), set_by_default.end(), c) ||
          (span.closes && l.is_used_in_binding(c)))
        kept.push_back(v);
    }
  // What a very long function's scopes made the list take is let go of.
  constexpr size_t kKeptScratch = size_t{1} << 12;
  if (set_by_default.capacity() > kKeptScratch) set_by_default = {};
}

// False when the liveness or the case is not known; the variables go into
// into, empty.
bool touchable_scope_vars(const RefMarkScopes* scopes, const Case& kase, RefMarkDefault def,
                          std::vector<FreeVar>& into, RefMarkState& state) {
  const ScopeLiveness* l = walked_liveness_of(scratch_of(state));
  if (l == nullptr) return false;
  const ScopeLiveness::Span* span = l->case_span(&kase);
  if (span == nullptr) return false;
  gather_touchable_vars(scopes, *l, *span, def, into, state);
  return true;
}

// The innermost scope of a lazy binding is the list of the let's variables,
// as long as the let; a right-hand side that closes nothing picks its own
// from that list by their places, the scopes further out are looked over.
bool touchable_binding_vars(const RefMarkScopes* scopes, const Expression* rhs, std::vector<FreeVar>& into,
                            RefMarkState& state) {
  const ScopeLiveness* l = walked_liveness_of(scratch_of(state));
  if (l == nullptr) return false;
  const ScopeLiveness::BindingSpan* binding = l->binding_span(rhs);
  if (binding == nullptr) return false;
  const ScopeLiveness::LetPlacesEntry* places = l->let_places_of(&scopes->vars);
  if (binding->span.closes || places == nullptr) {
    gather_touchable_vars(scopes, *l, binding->span, nullptr, into, state);
    return true;
  }
  std::vector<size_t>& at = scratch_of(state).let_places_used;
  at.clear();
  for (const auto& plain : l->plain_vars_of(*binding)) {
    const CellHeader* c = plain.second;
    const auto p = std::lower_bound(places->places.begin(), places->places.end(), c,
                                    [](const auto& entry, const CellHeader* key) { return entry.first < key; });
    if (p != places->places.end() && p->first == c) at.push_back(p->second);
  }
  sort_unique(at);
  for (size_t i : at) into.push_back(scopes->vars[i]);
  gather_touchable_vars(scopes->outer, *l, binding->span, nullptr, into, state);
  constexpr size_t kKeptScratch = size_t{1} << 12;
  if (at.capacity() > kKeptScratch) at = {};
  return true;
}

// Registers the places of a let's variables while the let is marked.
class LetPlaces {
 public:
  // A variable bound twice in the list keeps its first place, as an
  // insertion into a table that holds it already would.
  LetPlaces(ScopeLiveness* l, const std::vector<FreeVar>& vars) : l_(l) {
    if (l_ == nullptr) return;
    if (l_->let_depth == l_->let_places.size()) l_->let_places.emplace_back();
    ScopeLiveness::LetPlacesEntry& entry = l_->let_places[l_->let_depth++];
    entry.vars = &vars;
    entry.places.clear();
    for (size_t i = 0; i < vars.size(); ++i) entry.places.emplace_back(cell_of(vars[i].fv_info_ptr), i);
    std::sort(entry.places.begin(), entry.places.end());
    entry.places.erase(std::unique(entry.places.begin(), entry.places.end(),
                                   [](const auto& a, const auto& b) { return a.first == b.first; }),
                       entry.places.end());
  }
  ~LetPlaces() {
    if (l_ != nullptr) --l_->let_depth;
  }
  LetPlaces(const LetPlaces&) = delete;
  LetPlaces& operator=(const LetPlaces&) = delete;

 private:
  ScopeLiveness* l_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Operations on a variable's occurrence

namespace {

// Where a cell that must hold an occurrence holds something else, the stop
// names the rule that read it, or is the selector stop.
const Occurrence& occurrence_at(const VarHeap& heap, VarInfoPtr p, const char* rule = nullptr) {
  const auto* o = std::get_if<VI_Occurrence>(&heap.readPtr(p));
  if (o == nullptr) {
    if (rule != nullptr) rule_does_not_match(rule, "refmark");
    selector_does_not_match();
  }
  return *o->occurrence;
}

// Lets f change the occurrence in its cell, in place: a copy written back
// would copy the stack of saved counts, as deep as the cases around the
// variable, at every save and restore. f reads no other part of the cell
// through the heap.
template <class F>
void update_occurrence(VarHeap& heap, VarInfoPtr p, F&& f) {
  auto* o = std::get_if<VI_Occurrence>(&heap.editPtr(p));
  if (o == nullptr) selector_does_not_match();
  f(o->occurrence.edit());
}

// Note [Bindings locked and opened in place]
// A let variable is locked at every use and opened again after it, so its
// binding changes constructor twice per use. The new binding is made in
// the binding's place (emplace) from the parts taken out of the old one,
// rather than made whole and assigned: an assignment between constructors
// goes through the variant's table twice, once for the value given and
// once for the one it replaces.

// Locks binding b: it becomes the binding of a let variable locked while
// it had b.
void lock(OccurrenceBinding& b) {
  if (auto* open = std::get_if<OB_OpenLet>(&b)) {
    // The open binding is moved twice, into the locked one and that into
    // the place: once more cost a move and a destruction at every use.
    OB_LockedLet locked{std::move(*open), No};
    b.emplace<OB_LockedLet>(std::move(locked));
    return;
  }
  Shared<OccurrenceBinding> previous(std::move(b));
  b.emplace<OB_LockedLet>(OB_LockedLet{{}, std::move(previous)});
}

// Opens binding b, which is l, locked: it becomes the binding the variable
// had when it was locked, the open binding held in place taken over.
void unlock(OccurrenceBinding& b, OB_LockedLet& l) {
  if (l.previous_other) {
    OccurrenceBinding previous = (*l.previous_other).get();
    b = std::move(previous);
    return;
  }
  OB_OpenLet previous = std::move(l.previous_open);
  b.emplace<OB_OpenLet>(std::move(previous));
}

template <class F>
void for_each_scope_var(const RefMarkScopes* scopes, F&& f) {
  for (const RefMarkScopes* s = scopes; s != nullptr; s = s->outer)
    for (const FreeVar& v : s->vars) f(v);
}

// Whether a variable in scope satisfies p, the scopes looked over only as
// far as the first that does.
template <class P>
bool any_scope_var(const RefMarkScopes* scopes, P&& p) {
  for (const RefMarkScopes* s = scopes; s != nullptr; s = s->outer)
    if (std::any_of(s->vars.begin(), s->vars.end(), p)) return true;
  return false;
}

// See Note [Stack blocks handed on between functions].
template <class T>
void push_onto(std::vector<T>& stack, T&& x, StackBlocks<T>& blocks) {
  if (stack.capacity() == 0) blocks.lend(stack);
  stack.push_back(std::move(x));
}
// Pushes a value made in place from args.
template <class T, class... Args>
void push_onto(std::vector<T>& stack, StackBlocks<T>& blocks, Args&&... args) {
  if (stack.capacity() == 0) blocks.lend(stack);
  stack.emplace_back(std::forward<Args>(args)...);
}

// The count saved last, read or taken over where it lies and then popped:
// a count moved out first cost a move and the destruction of what it left
// for every variable of every case.
RefCount& last_saved_count(Occurrence& o, const char* text) {
  if (o.occ_saved_counts.empty()) internal_error_on_stderr(text);
  return o.occ_saved_counts.back();
}

VarInfo make_fresh_occurrence(bool observing) {
  // The fresh occurrence that is not observing is a default-made box.
  VI_Occurrence o;
  if (observing) o.occurrence.edit().occ_observing = true;
  return VarInfo(std::move(o));
}

}  // namespace

const VarInfo& fresh_occurrence() {
  static const VarInfo fresh = make_fresh_occurrence(false);
  return fresh;
}

const VarInfo& fresh_observing_occurrence() {
  static const VarInfo fresh = make_fresh_occurrence(true);
  return fresh;
}

void save_and_reset_counts(const RefMarkScopes* scopes, VarHeap& heap, RefMarkState& state) {
  StackBlocks<RefCount>& blocks = scratch_of(state).saved_count_blocks;
  for_each_scope_var(scopes, [&](const FreeVar& v) {
    update_occurrence(heap, v.fv_info_ptr, [&](Occurrence& o) {
      // Most counts saved are unused: such a count is saved as made anew
      // and left as it is.
      auto* u = std::get_if<RC_Used>(&o.occ_ref_count);
      if (u == nullptr) {
        push_onto(o.occ_saved_counts, blocks);
        return;
      }
      // Made from the used count itself, which the test found, rather than
      // from the whole count, which would ask again which it holds.
      push_onto(o.occ_saved_counts, blocks, std::in_place_type<RC_Used>, std::move(*u));
      o.occ_ref_count.emplace<RC_Unused>();
    });
  });
}

void restore_seq_par_counts(const RefMarkScopes* scopes, VarHeap& heap) {
  for_each_scope_var(scopes, [&](const FreeVar& v) {
    update_occurrence(heap, v.fv_info_ptr, [](Occurrence& o) {
      const size_t n = o.occ_saved_counts.size();
      if (n < 2) internal_error_on_stderr("restore_seq_par_counts (refmark)");
      // See Note [Counts joined in place].
      join_into(o.occ_ref_count, std::move(o.occ_saved_counts[n - 1]), false, SeqCombine{});
      join_into(o.occ_ref_count, std::move(o.occ_saved_counts[n - 2]), false, ParCombine{});
      o.occ_saved_counts.pop_back();
      o.occ_saved_counts.pop_back();
    });
  });
}

namespace {

// acc = combine(acc, other) where other, a marked binding's count, stays
// as it is; see Note [Counts joined in place].
template <class Combine>
void join_copy_into(RefCount& acc, const RefCount& other, Combine combine) {
  const auto* o = std::get_if<RC_Used>(&other);
  if (o == nullptr) return;
  auto* a = std::get_if<RC_Used>(&acc);
  if (a == nullptr) {
    acc.emplace<RC_Used>(*o);
    return;
  }
  combine(*a, *o);
}

}  // namespace

void seq_combine_counted_vars(const std::vector<CountedFreeVar>& cvs, VarHeap& heap) {
  for (const CountedFreeVar& cv : cvs)
    update_occurrence(heap, cv.cv_var.fv_info_ptr,
                      [&](Occurrence& o) { join_copy_into(o.occ_ref_count, cv.cv_count, SeqCombine{}); });
}

void par_combine_counted_vars(const std::vector<CountedFreeVar>& cvs, VarHeap& heap) {
  for (const CountedFreeVar& cv : cvs)
    update_occurrence(heap, cv.cv_var.fv_info_ptr,
                      [&](Occurrence& o) { join_copy_into(o.occ_ref_count, cv.cv_count, ParCombine{}); });
}

namespace {

// set_counted_var_counts, the counts taken over when cvs dies with the
// call (see give).
template <class CountedVars>
LetVars set_counts_of(CountedVars& cvs, LetVars acc, VarHeap& heap) {
  for (auto& cv : cvs) {
    update_occurrence(heap, cv.cv_var.fv_info_ptr, [&](Occurrence& o) { assign_count(o.occ_ref_count, cv.cv_count); });
    if (cv.cv_open_let) acc.push_front(cv.cv_var);
  }
  return acc;
}

}  // namespace

LetVars set_counted_var_counts(const std::vector<CountedFreeVar>& cvs, LetVars acc, VarHeap& heap) {
  return set_counts_of(cvs, std::move(acc), heap);
}

namespace {

void open_let_binds(LetBindsView binds, VarHeap& heap) {
  for (const LetBind& b : binds)
    update_occurrence(heap, b.lb_dst.fv_info_ptr, [&](Occurrence& o) {
      // See Note [Bindings locked and opened in place].
      if (!std::holds_alternative<RC_Unused>(o.occ_ref_count)) o.occ_ref_count.emplace<RC_Unused>();
      o.occ_bind.emplace<OB_OpenLet>(OB_OpenLet{b.lb_dst, No});
    });
}

}  // namespace

void open_let_bindings(const std::vector<LetBind>& binds, VarHeap& heap) { open_let_binds(binds, heap); }

bool all_bindings_observing(LetBindsView binds, const VarHeap& heap) {
  return std::all_of(binds.begin(), binds.end(),
                     [&](const LetBind& b) { return occurrence_at(heap, b.lb_dst.fv_info_ptr).occ_observing; });
}

void push_matched_vars(const BoundVar& v, std::vector<PatternVar> pvs, VarHeap& heap, RefMarkState& state) {
  if (pvs.empty()) return;
  update_occurrence(heap, v.var_info_ptr, [&](Occurrence& o) {
    push_onto(o.occ_matched_vars, std::move(pvs), scratch_of(state).matched_var_blocks);
  });
}

void pop_matched_vars(const BoundVar& v, bool pushed, VarHeap& heap, RefMarkState& state) {
  if (!pushed) return;
  PatternVarLists& kept = scratch_of(state).pattern_var_lists;
  update_occurrence(heap, v.var_info_ptr, [&](Occurrence& o) {
    if (o.occ_matched_vars.empty()) internal_error_on_stderr("pop_matched_vars (refmark)");
    // See Note [Stack blocks handed on between functions].
    kept.give_back(std::move(o.occ_matched_vars.back()));
    o.occ_matched_vars.pop_back();
  });
}

namespace {

size_t used_count(std::span<const FreeVar> vars) {
  return static_cast<size_t>(std::count_if(vars.begin(), vars.end(), [](const FreeVar& v) { return v.fv_count > 0; }));
}

}  // namespace

std::vector<PatternVar> number_pattern_vars(std::span<const FreeVar> vars) {
  std::vector<PatternVar> r;
  r.reserve(used_count(vars));
  number_pattern_vars_into(vars, r);
  return r;
}

void number_pattern_vars_into(std::span<const FreeVar> vars, std::vector<PatternVar>& into) {
  for (size_t i = vars.size(); i-- > 0;)
    if (vars[i].fv_count > 0) into.push_back(PatternVar{vars[i], static_cast<int32_t>(i)});
}

std::vector<FreeVar> pattern_var_vars(const std::vector<PatternVar>& pvs) {
  std::vector<FreeVar> r;
  r.reserve(pvs.size());
  for (const PatternVar& pv : pvs) r.push_back(pv.pvar_var);
  return r;
}

std::vector<FreeVar> let_bound_vars(LetBindsView binds) {
  std::vector<FreeVar> r;
  r.reserve(binds.size());
  for (const LetBind& b : binds) r.push_back(b.lb_dst);
  return r;
}

// ---------------------------------------------------------------------------
// Shared occurrences made non-unique

void make_shared_occurrence_non_unique(const FreeVar& v, ExprInfoPtr ptr, Coercions& coercions,
                                       const ExpressionHeap& expr_heap, ErrorAdmin& error) {
  if (isNilPtr(ptr)) return;
  const auto* attr = std::get_if<EI_Attribute>(&expr_heap.readPtr(ptr));
  if (attr == nullptr) internal_error_on_stderr("make_shared_occurrence_non_unique");
  if (tryToMakeNonUnique(attr->number, coercions)) return;
  // The report prints the position at once, so the variable's expression
  // need live no longer than the call.
  const Expression var_expr{v};
  uniquenessError(CoercionPosition(CP_Expression{&var_expr}), " demanded attribute cannot be offered by shared object",
                  error);
}

void make_shared_uses_non_unique(const FreeVar& v, const OccurrenceUses& ptrs, Coercions& coercions,
                                 const ExpressionHeap& expr_heap, ErrorAdmin& error) {
  ptrs.for_each([&](ExprInfoPtr p) { make_shared_occurrence_non_unique(v, p, coercions, expr_heap, error); });
}

void make_shared_selections_non_unique(const FreeVar& v, const Selections& sels, Coercions& coercions,
                                       const ExpressionHeap& expr_heap, ErrorAdmin& error) {
  for (const SelectiveUse& s : sels) make_shared_uses_non_unique(v, s.sel_shared_uses, coercions, expr_heap, error);
}

void open_let_vars(const LetVars& vars, VarHeap& heap) {
  for (const FreeVar& v : vars)
    update_occurrence(heap, v.fv_info_ptr, [](Occurrence& o) {
      auto* locked = std::get_if<OB_LockedLet>(&o.occ_bind);
      if (locked == nullptr) internal_error_on_stderr("open_let_vars (refmark))");
      unlock(o.occ_bind, *locked);
    });
}

// ---------------------------------------------------------------------------
// Marking of expressions

namespace {

// See Note [Pattern variables matched from a used variable].
void mark_pattern_var(const FreeVar& w, VarHeap& heap) {
  update_occurrence(heap, w.fv_info_ptr, [](Occurrence& o) {
    if (auto* u = std::get_if<RC_Used>(&o.occ_ref_count)) {
      RC_Used all{collect_selection_uses(u->rc_selections, cat(u->rc_unique_uses, u->rc_shared_uses)), {}, {}};
      *u = std::move(all);
    } else {
      o.occ_ref_count.emplace<RC_Used>().rc_unique_uses.push_front(nilPtr<ExprInfo>());
    }
  });
}

// Note [Pattern variables matched from a used variable]
// While an alternative of a case on variable x is marked, x's record holds
// the used pattern variables that the alternative binds from it. A use of
// x inside the alternative then uses those parts of x's value too: a use of
// the whole of x marks every one of them, a selection of field k the one
// bound at argument position k. A pattern variable used nowhere else thus
// gets one unique use without an attribute; one used already becomes
// shared.
void mark_matched_pattern_vars(const std::vector<std::vector<PatternVar>>& stack, int32_t sel, VarHeap& heap) {
  for (auto entry = stack.rbegin(); entry != stack.rend(); ++entry) {
    if (sel == -1) {
      for (const PatternVar& pv : *entry) mark_pattern_var(pv.pvar_var, heap);
    } else {
      for (const PatternVar& pv : *entry)
        if (pv.pvar_arg_index == sel) {
          mark_pattern_var(pv.pvar_var, heap);
          break;
        }
    }
  }
}

// A use of a variable through selection sel: its matched pattern variables
// are marked, add_use gives its count the use, and a let variable still open
// is locked and reached.
template <class AddUse>
void mark_variable_use(int32_t sel, VarInfoPtr var_ptr, VarHeap& heap, LetVars& open_lets, AddUse&& add_use) {
  auto* cell = std::get_if<VI_Occurrence>(&heap.editPtr(var_ptr));
  if (cell == nullptr) rule_does_not_match("refMarkOfVariable", "refmark");
  // The matched pattern variables are other cells: the reference stays
  // valid while they change.
  Occurrence& o = cell->occurrence.edit();
  // Nearly every variable used lends no pattern variables.
  if (!o.occ_matched_vars.empty()) mark_matched_pattern_vars(o.occ_matched_vars, sel, heap);
  add_use(o.occ_ref_count);
  if (const auto* open = std::get_if<OB_OpenLet>(&o.occ_bind)) {
    const FreeVar v = open->var;
    lock(o.occ_bind);
    open_lets.push_front(v);
  }
}

// add_use_to_count in place, so that the count's lists are changed, not
// copied, at every use. A use through a field is a kept field's use: see
// Note [Kept fields of a record update].
void add_use_in_place(RefCount& count, ExprInfoPtr p, int32_t sel);

void refMarkOfVariable(int32_t sel, ExprInfoPtr p, VarInfoPtr var_ptr, VarHeap& heap, LetVars& open_lets) {
  mark_variable_use(sel, var_ptr, heap, open_lets, [&](RefCount& count) { add_use_in_place(count, p, sel); });
}

// Note [Kept fields of a record update]
// An update of a record variable uses the variable once through each field
// it keeps, in increasing order of the fields: an update of one field of a
// record of n fields makes n - 1 selections of it. Each selection goes into
// the variable's count in place, found by halving the sorted list, and a
// field above all the selections so far goes at its end: copying the list
// for every field, as add_use_to_count does, took time in the square of the
// fields. The count that results is add_use_to_count's.
void add_field_use_in_place(RefCount& count, ExprInfoPtr p, int32_t field) {
  auto* u = std::get_if<RC_Used>(&count);
  if (u == nullptr) {
    count.emplace<RC_Used>(RC_Used{{}, {SelectiveUse{field, {}, {p}}}, {}});
    return;
  }
  Selections& sels = u->rc_selections;
  auto at = sels.end();
  if (!sels.empty() && sels.back().sel_field >= field)
    at = std::lower_bound(sels.begin(), sels.end(), field,
                          [](const SelectiveUse& s, int32_t f) { return s.sel_field < f; });
  if (at != sels.end() && at->sel_field == field) {
    at->sel_shared_uses = cat(at->sel_shared_uses, {p}, at->sel_unique_uses);
    at->sel_unique_uses.clear();
  } else {
    sels.insert(at, SelectiveUse{field, {}, {p}});
  }
  if (!u->rc_unique_uses.empty()) {
    u->rc_shared_uses = cat(u->rc_unique_uses, u->rc_shared_uses);
    u->rc_unique_uses.clear();
  }
}

void add_use_in_place(RefCount& count, ExprInfoPtr p, int32_t sel) {
  if (sel != -1) return add_field_use_in_place(count, p, sel);
  auto* u = std::get_if<RC_Used>(&count);
  if (u == nullptr) {
    // The count is made with its first use in place: a list made apart and
    // moved into the count's empty one took a call at the first use of
    // every variable.
    count.emplace<RC_Used>(RC_Used{{}, {}, OccurrenceUses{p}});
    return;
  }
  // The count's own lists are taken over, as they are cleared or replaced.
  OccurrenceUses uses = std::move(u->rc_unique_uses);
  uses.append(OccurrenceUses{p});
  uses.append(std::move(u->rc_shared_uses));
  u->rc_shared_uses = collect_selection_uses(u->rc_selections, std::move(uses));
  u->rc_selections.clear();
  u->rc_unique_uses.clear();
}

// refMarkOfVariable for the use of a kept field: see Note [Kept fields of
// a record update].
void refMarkOfKeptField(int32_t field, ExprInfoPtr p, VarInfoPtr var_ptr, VarHeap& heap, LetVars& open_lets) {
  mark_variable_use(field, var_ptr, heap, open_lets,
                    [&](RefCount& count) { add_field_use_in_place(count, p, field); });
}

// What the parts of one expression are marked with: the scopes, the cells,
// the let variables reached and the scratch. The marking of a part takes
// them as one, so that the walk down a body passes four arguments, all in
// registers, rather than seven.
struct ExpressionMarking {
  const RefMarkScopes* scopes;
  VarHeap& heap;
  LetVars& open_lets;
  RefMarkState& state;
};

void mark_case(const ExpressionMarking& m, int32_t sel, RefMarkDefault def, const Case& kase);

void refMarkOfRecordUpdate(const RefMarkScopes* scopes, const RecordUpdate& update, VarHeap& heap,
                           LetVars& open_lets, RefMarkState& state) {
  if (const auto* record = std::get_if<Var>(update.expr)) {
    int32_t field = 0;
    for (const auto& bind : update.fields) {
      if (const auto* keep = std::get_if<NoBind>(bind.bind_src)) {
        refMarkOfKeptField(field, keep->info_ptr, record->var_info_ptr, heap, open_lets);
      } else {
        refMarkOfExpression(scopes, -1, nullptr, bind.bind_src, heap, open_lets, state);
      }
      ++field;
    }
    return;
  }
  refMarkOfExpression(scopes, -1, nullptr, update.expr, heap, open_lets, state);
  for (const auto& bind : update.fields) refMarkOfExpression(scopes, -1, nullptr, bind.bind_src, heap, open_lets, state);
}

// fullRefMark into result, empty, as a lent result is; lets, empty, takes
// the let variables reached.
void full_ref_mark_into(const RefMarkScopes* scopes, int32_t sel, RefMarkDefault def, const Expression* expr,
                        VarHeap& heap, RefMarkState& state, FullRefMarkResult& result, LetVars& lets) {
  refMarkOfExpression(scopes, sel, def, expr, heap, lets, state);
  // Most markings reach no let variable: nothing to open or close.
  if (lets.empty()) return;
  open_let_vars(lets, heap);
  close_let_vars(lets, result, heap, state);
}

void full_ref_mark_into(const RefMarkScopes* scopes, int32_t sel, RefMarkDefault def, const Expression* expr,
                        VarHeap& heap, RefMarkState& state, FullRefMarkResult& result) {
  // The let variables reached are read only until they are closed: the
  // list is lent (see Note [Lists of touchable variables lent by depth]).
  Lent<LetVars> lent(scratch_of(state).reached_lets);
  full_ref_mark_into(scopes, sel, def, expr, heap, state, result, lent.get());
}

// The result of a full marking, lent for as long as the caller reads it:
// see Note [What a full marking gives lent to its caller].
class LentMarking {
 public:
  LentMarking(const RefMarkScopes* scopes, int32_t sel, RefMarkDefault def, const Expression* expr, VarHeap& heap,
              RefMarkState& state)
      : lent_(scratch_of(state).marked_lets) {
    full_ref_mark_into(scopes, sel, def, expr, heap, state, lent_.get().lists, lent_.get().reached);
  }
  FullRefMarkResult& get() { return lent_.get().lists; }

 private:
  Lent<MarkedLetLists> lent_;
};

// One lazy binding: uses of the bound variable inside its own right-hand
// side count only themselves, and the counts of the right-hand side are
// kept with the variable until it is reached.
//
// Note [A lazy binding's variable comes out of its marking as it went in]
// The variable is locked while its right-hand side is marked, and the
// marking saves and resets the count of every variable it can change,
// this one among them, and gives each its saved count back at its end (see
// Note [Scope variables a case cannot touch]); its stacks are pushed and
// popped in pairs. So the variable's record is the one from before but for
// its binding, and only the binding is written: a copy of the whole record
// kept across the marking, to be written back, cost a copy of its count
// and its stacks and their blocks for every lazy binding.
void refMarkOfLazyBinding(const RefMarkScopes* scopes, const LetBind& bind, VarHeap& heap, RefMarkState& state) {
  update_occurrence(heap, bind.lb_dst.fv_info_ptr,
                    [&](Occurrence& r) { lock(r.occ_bind); });
  PartialRefMarkResult part = partialRefMark(scopes, bind.lb_src, heap, state);
  OB_OpenLet marked{bind.lb_dst, Shared<MarkedBinding>(MarkedBinding{std::move(part.counted),
                                                                      std::vector<FreeVar>(part.open_lets.begin(),
                                                                                           part.open_lets.end())})};
  // See Note [Bindings locked and opened in place].
  update_occurrence(heap, bind.lb_dst.fv_info_ptr,
                    [&](Occurrence& r) { r.occ_bind.emplace<OB_OpenLet>(std::move(marked)); });
}

// Puts unmarked in front of open_lets, costing the length of unmarked
// alone (open_lets may hold every let variable reached so far); nearly
// every marking leaves none unmarked.
void prepend_open_lets(LetVars& open_lets, const LetVars& unmarked) {
  if (!unmarked.empty()) open_lets.prepend(unmarked);
}

// Note [Only a strict let's variables asked whether they observe]
// Whether a variable observes is asked only of the variables a strict let
// binds, and few functions have such a let: the type of every variable of
// every function was looked into as its cell was made an occurrence. The
// cell's type goes, so the types of the function's local variables are
// kept aside instead (a strict let binds local variables only), sorted by
// cell at the first strict let, and looked into there. A marking begun
// elsewhere than at a whole function reads what the occurrences were made
// with.
bool strict_bindings_observing(LetBindsView binds, const VarHeap& heap, RefMarkState& state) {
  RefMarkScratch& scratch = scratch_of(state);
  if (scratch.td_infos == nullptr) return all_bindings_observing(binds, heap);
  auto& types = scratch.local_types;
  if (!scratch.local_types_sorted) {
    std::sort(types.begin(), types.end());
    scratch.local_types_sorted = true;
  }
  return std::all_of(binds.begin(), binds.end(), [&](const LetBind& b) {
    const CellHeader* c = cell_of(b.lb_dst.fv_info_ptr);
    const auto at = std::lower_bound(types.begin(), types.end(), c,
                                     [](const auto& entry, const CellHeader* key) { return entry.first < key; });
    if (at == types.end() || at->first != c) return occurrence_at(heap, b.lb_dst.fv_info_ptr).occ_observing;
    return is_observing_type(at->second, *scratch.td_infos, *scratch.subst);
  });
}

// Note [Strict lets of observing variables]
// The right-hand sides of a strict let without lazy bindings are evaluated
// before its body. When every variable they bind is observing (it keeps
// nothing of what it was computed from, like the size of an array), the
// uses in the right-hand sides are observations made before the body, and
// a unique use in the body may follow them: the body's counts and theirs
// are joined sequentially, the body first. Otherwise all uses just
// accumulate.
void refMarkOfLet(const ExpressionMarking& m, int32_t sel, RefMarkDefault def, const Let& let) {
  const RefMarkScopes* scopes = m.scopes;
  VarHeap& heap = m.heap;
  LetVars& open_lets = m.open_lets;
  RefMarkState& state = m.state;
  // The let's variables are a scope only while the let is marked: the
  // list is lent (see Note [Lists of touchable variables lent by depth]).
  LentVars lent(scratch_of(state).lent_lists);
  std::vector<FreeVar>& bound = lent.vars();
  if (let.let_lazy_binds.empty()) {
    for (const LetBind& b : let.let_strict_binds) bound.push_back(b.lb_dst);
    const RefMarkScopes inner{bound, scopes};
    if (strict_bindings_observing(let.let_strict_binds, heap, state)) {
      save_and_reset_counts(scopes, heap, state);
      for (const LetBind& b : let.let_strict_binds) refMarkOfExpression(&inner, -1, nullptr, b.lb_src, heap, open_lets, state);
      save_and_reset_counts(&inner, heap, state);
      LentMarking body(&inner, sel, def, let.let_expr, heap, state);
      prepend_open_lets(open_lets, body.get().unmarked);
      restore_seq_par_counts(scopes, heap);
    } else {
      for (const LetBind& b : let.let_strict_binds) refMarkOfExpression(&inner, -1, nullptr, b.lb_src, heap, open_lets, state);
      refMarkOfExpression(&inner, sel, def, let.let_expr, heap, open_lets, state);
    }
    return;
  }
  // The strict bindings, then the lazy ones, read where they are.
  const LetBindsView parts[] = {let.let_strict_binds, let.let_lazy_binds};
  for (LetBindsView part : parts)
    for (const LetBind& b : part) bound.push_back(b.lb_dst);
  const RefMarkScopes inner{bound, scopes};
  const LetPlaces places(scratch_of(state).known_liveness(), bound);
  for (LetBindsView part : parts) open_let_binds(part, heap);
  for (LetBindsView part : parts)
    for (const LetBind& b : part) refMarkOfLazyBinding(&inner, b, heap, state);
  LentMarking body(&inner, sel, def, let.let_expr, heap, state);
  prepend_open_lets(open_lets, body.get().unmarked);
}

int32_t first_record_field(const std::vector<Selection>& selections) {
  if (selections.empty()) return -1;
  if (const auto* r = std::get_if<RecordSelection>(&selections.front())) return r->field_number;
  return -1;
}

// Note [Closing the reached let variables]
// A let variable reached in a marking gets its binding's counts added to
// the variables that binding uses, once per marking; the let variables the
// binding itself reached are closed in turn, depth first, before the next
// one of the list. The walk keeps its own stack of lists, so a long chain
// of bindings that use each other costs no machine stack.
// The frames read the lists of reached variables in place: each frame
// holds the marked binding its list belongs to, so the list lives as long
// as the frame whatever happens to the variable's cell.
// The frames live in one stack kept for every marking (the walk calls no
// marking), and a list of let variables is read in place, back to front,
// so that closing takes no allocation once the stack has grown.
template <class Combine>
void close_reached_let_vars(std::span<const FreeVar> first, bool backwards, FullRefMarkResult& result,
                            VarHeap& heap, Combine combine, RefMarkState& state) {
  if (first.empty()) return;
  std::vector<ClosingFrame>& stack = scratch_of(state).closing;
  const size_t base = stack.size();
  stack.push_back(ClosingFrame{first, backwards, 0, No});
  while (stack.size() > base) {
    ClosingFrame& top = stack.back();
    if (top.next == top.vars.size()) {
      stack.pop_back();
      continue;
    }
    const size_t i = top.next++;
    const FreeVar v = top.backwards ? top.vars[top.vars.size() - 1 - i] : top.vars[i];
    Optional<Shared<MarkedBinding>> marked;
    bool was_open = false;
    bool was_empty = false;
    update_occurrence(heap, v.fv_info_ptr, [&](Occurrence& r) {
      if (const auto* open = std::get_if<OB_OpenLet>(&r.occ_bind)) {
        was_open = true;
        marked = open->marked;
        lock(r.occ_bind);
      } else {
        was_empty = std::holds_alternative<OB_Empty>(r.occ_bind);
      }
    });
    if (was_empty) rule_does_not_match("close_let_vars", "refmark");
    if (!was_open) continue;
    if (marked) {
      combine((*marked)->counts, heap);
      result.closed.push_front(v);
      // Nearly every binding reached no let variable: it takes no frame.
      if ((*marked)->reached.empty()) continue;
      const std::span<const FreeVar> reached((*marked)->reached);
      stack.push_back(ClosingFrame{reached, false, 0, std::move(marked)});
    } else {
      result.unmarked.push_front(v);
    }
  }
}

template <class Combine>
void close_reached_let_vars(std::span<const FreeVar> first, FullRefMarkResult& result, VarHeap& heap,
                            Combine combine, RefMarkState& state) {
  close_reached_let_vars(first, false, result, heap, combine, state);
}

// See Note [Closing the reached let variables].
template <class Combine>
void close_let_vars_with(const LetVars& vars, FullRefMarkResult& result, VarHeap& heap, Combine combine,
                         RefMarkState& state) {
  close_reached_let_vars(vars.back_to_front(), true, result, heap, combine, state);
}

}  // namespace

void close_let_vars(const LetVars& vars, FullRefMarkResult& result, VarHeap& heap, RefMarkState& state) {
  close_let_vars_with(vars, result, heap, par_combine_counted_vars, state);
}

void close_let_vars_seq(const LetVars& vars, FullRefMarkResult& result, VarHeap& heap, RefMarkState& state) {
  close_let_vars_with(vars, result, heap, seq_combine_counted_vars, state);
}

// Note [The parts of an expression told apart by their frequency]
// Every node of every body is walked by the liveness and marked, and a
// dispatch through the variant's table of calls cost more than the marking
// of a variable: the kinds the two walks look into are tested one by one
// instead, the most frequent first (variables, applications, cases, lets),
// and the others have no parts the walks read.
//
// Note [The last argument of an application marked in a loop]
// An application's last argument is the last thing its marking does, and
// in a list denotation it is the next application of a chain as deep as
// the list is long: it is marked by the next round of a loop, not by a
// call, so that such a chain takes no stack.
namespace {

void mark_expression(const ExpressionMarking& m, int32_t sel, RefMarkDefault def, const Expression* expr) {
  const RefMarkScopes* scopes = m.scopes;
  VarHeap& heap = m.heap;
  LetVars& open_lets = m.open_lets;
  RefMarkState& state = m.state;
  // Bodies nest as deeply as their data; see with_stack_room.
  auto mark = [&](const Expression* e) { with_stack_room([&] { mark_expression(m, -1, nullptr, e); }); };
  // See Note [The parts of an expression told apart by their frequency].
  for (; expr != nullptr; sel = -1, def = nullptr) {
    const Expression* last_argument = nullptr;
    if (const auto* v = std::get_if<Var>(expr)) {
      refMarkOfVariable(sel, v->var_expr_ptr, v->var_info_ptr, heap, open_lets);
    } else if (const auto* a = std::get_if<App>(expr)) {
      // See Note [The last argument of an application marked in a loop].
      const size_t n = a->app_args.size();
      for (size_t i = 0; i + 1 < n; ++i) mark(a->app_args[i]);
      if (n > 0) last_argument = a->app_args[n - 1];
    } else if (const auto* c = std::get_if<CaseExpr>(expr)) {
      // A run of guards nests its cases in each other's defaults, a chain
      // of node definitions its lets in each other.
      with_stack_room([&] { mark_case(m, sel, def, **c); });
    } else if (const auto* l = std::get_if<Let>(expr)) {
      with_stack_room([&] { refMarkOfLet(m, sel, def, *l); });
    } else if (const auto* s = std::get_if<ExprSelection>(expr)) {
      mark_expression(m, first_record_field(s->selections), nullptr, s->expr);
    } else if (const auto* u = std::get_if<RecordUpdate>(expr)) {
      refMarkOfRecordUpdate(scopes, *u, heap, open_lets, state);
    } else if (const auto* x = std::get_if<ExprApp>(expr)) {
      mark(x->fun);
      for (const Expression* arg : x->args) mark(arg);
    } else if (const auto* up = std::get_if<Update>(expr)) {
      mark(up->expr);
      for (const Selection& sl : up->selections)
        if (const auto* ai = std::get_if<ArraySelection>(&sl)) mark(ai->index);
      mark(up->value);
    } else if (const auto* t = std::get_if<TupleSelect>(expr)) {
      mark_expression(m, t->index, nullptr, t->expr);
    } else if (const auto* me = std::get_if<MatchExpr>(expr)) {
      mark_expression(m, sel, nullptr, me->expr);
    }
    expr = last_argument;
  }
}

}  // namespace

void refMarkOfExpression(const RefMarkScopes* scopes, int32_t sel, RefMarkDefault def, const Expression* expr,
                         VarHeap& heap, LetVars& open_lets, RefMarkState& state) {
  mark_expression(ExpressionMarking{scopes, heap, open_lets, state}, sel, def, expr);
}

FullRefMarkResult fullRefMark(const RefMarkScopes* scopes, int32_t sel, RefMarkDefault def, const Expression* expr,
                              VarHeap& heap, RefMarkState& state) {
  FullRefMarkResult result;
  full_ref_mark_into(scopes, sel, def, expr, heap, state, result);
  return result;
}

PartialRefMarkResult partialRefMark(const RefMarkScopes* all_scopes, const Expression* expr, VarHeap& heap,
                                    RefMarkState& state) {
  // See Note [Scope variables a case cannot touch].
  LentVars lent(scratch_of(state).lent_lists);
  const bool touchable = touchable_binding_vars(all_scopes, expr, lent.vars(), state);
  const RefMarkScopes touchable_scopes{lent.vars(), nullptr};
  const RefMarkScopes* scopes = touchable ? &touchable_scopes : all_scopes;
  save_and_reset_counts(scopes, heap, state);
  PartialRefMarkResult result;
  refMarkOfExpression(scopes, -1, nullptr, expr, heap, result.open_lets, state);
  // Most right-hand sides reach no let variable.
  if (!result.open_lets.empty()) open_let_vars(result.open_lets, heap);
  result.counted = collect_counted_vars(scopes, heap, state);
  return result;
}

std::vector<CountedFreeVar> collect_counted_vars(const RefMarkScopes* scopes, VarHeap& heap, RefMarkState&) {
  // The result is made at its final length and filled last first (each
  // count was put in front of the ones before it), so that each count is
  // moved once, from its variable into its place: the used variables are
  // counted first.
  size_t n = 0;
  for_each_scope_var(scopes, [&](const FreeVar& v) {
    if (std::holds_alternative<RC_Used>(occurrence_at(heap, v.fv_info_ptr).occ_ref_count)) ++n;
  });
  std::vector<CountedFreeVar> counted(n);
  for_each_scope_var(scopes, [&](const FreeVar& v) {
    update_occurrence(heap, v.fv_info_ptr, [&](Occurrence& o) {
      RefCount& saved = last_saved_count(o, "restoreOccurrences");
      if (std::holds_alternative<RC_Used>(o.occ_ref_count)) {
        CountedFreeVar& cv = counted[--n];
        cv.cv_var = v;
        cv.cv_open_let = std::holds_alternative<OB_OpenLet>(o.occ_bind);
        assign_count(cv.cv_count, o.occ_ref_count);
      }
      assign_count(o.occ_ref_count, saved);
      o.occ_saved_counts.pop_back();
    });
  });
  return counted;
}

// ---------------------------------------------------------------------------
// Marking of case expressions

namespace {

struct CaseMarking {
  const RefMarkScopes* scopes;
  int32_t sel;
  VarHeap& heap;
  RefMarkState& state;
  LetVars& open_lets;
  // The let variables closed in the marked alternatives and the default,
  // one list after the other: see Note [What a full marking gives lent to
  // its caller].
  std::vector<FreeVar>& closed;
  int32_t n = 0;
};


// The let variables closed in an alternative are locked again once the
// case is marked.
// They are opened meanwhile; nearly every alternative closes none.
void reopen_closed(CaseMarking& m, const LetVars& closed) {
  if (closed.empty()) return;
  open_let_vars(closed, m.heap);
  m.closed.insert(m.closed.end(), closed.begin(), closed.end());
}

// The scrutinee variable gains the inspection of the case, a unique use;
// when it is a let variable, its binding's counts are added (sequentially
// when the alternative keeps nothing of the value).
void add_let_variable(bool seq, const BoundVar& v, FullRefMarkResult& result, VarHeap& heap, RefMarkState& state) {
  // Of an open binding, the variable and what its marking collected (held
  // here, as the binding is locked in place) are read on.
  bool was_open = false;
  FreeVar var;
  Optional<Shared<MarkedBinding>> marked_binding;
  update_occurrence(heap, v.var_info_ptr, [&](Occurrence& r) {
    if (auto* u = std::get_if<RC_Used>(&r.occ_ref_count)) {
      u->rc_unique_uses.push_front(v.var_expr_ptr);
    } else {
      r.occ_ref_count.emplace<RC_Used>().rc_unique_uses.push_front(v.var_expr_ptr);
    }
    if (const auto* open = std::get_if<OB_OpenLet>(&r.occ_bind)) {
      was_open = true;
      var = open->var;
      marked_binding = open->marked;
      lock(r.occ_bind);
    }
  });
  if (!was_open) return;
  if (!marked_binding) {
    result.unmarked.push_front(var);
    return;
  }
  result.closed.push_front(var);
  const MarkedBinding& marked = **marked_binding;
  if (seq) {
    seq_combine_counted_vars(marked.counts, heap);
    close_reached_let_vars(marked.reached, result, heap, seq_combine_counted_vars, state);
  } else {
    par_combine_counted_vars(marked.counts, heap);
    close_reached_let_vars(marked.reached, result, heap, par_combine_counted_vars, state);
  }
}

void restore_after_alternative(const RefMarkScopes* scopes, bool seq, VarHeap& heap) {
  for_each_scope_var(scopes, [&](const FreeVar& v) {
    update_occurrence(heap, v.fv_info_ptr, [&](Occurrence& o) {
      RefCount& saved = last_saved_count(o, "inconsistent reference count administration");
      // See Note [Counts joined in place].
      if (seq) {
        join_into(o.occ_ref_count, std::move(saved), true, SeqCombine{});
      } else {
        join_into(o.occ_ref_count, std::move(saved), false, ParCombine{});
      }
      o.occ_saved_counts.pop_back();
    });
  });
}

// Note [Scopes of no variables left out]
// An alternative that binds no used variable adds no scope to the chain.
// Without the liveness (see Note [Few variables marked without their
// liveness]) a case keeps the whole chain, and a run of guards nests each
// case in the default of the one before: a chain grown by an empty scope
// at each was walked whole at every case below it, in the square of the
// run.
const RefMarkScopes* with_scope(const RefMarkScopes& inner) { return inner.vars.empty() ? inner.outer : &inner; }

// Note [A scrutinee variable that lends nothing inspected in place]
// A scrutinee is marked again after each alternative, every variable in
// scope saved and reset around it (see Note [The scrutinee of a case is
// marked once per alternative]). Most scrutinees of cases on basic values
// are a variable in scope that is not an open let variable and lends no
// pattern variables: its marking gives that variable one unique use and
// leaves every other count unused, and a join with an unused count gives
// the other count. So only that variable's count changes: the use is
// joined with the alternative's count in place, as the restore would
// join it, and the other variables are neither saved nor restored.
// Whether the scrutinee is such a variable; when it is, its count has
// taken the inspection.
bool inspected_in_place(const CaseMarking& m, const Expression* scrutinee, bool seq) {
  const auto* x = std::get_if<Var>(scrutinee);
  if (x == nullptr || m.sel != -1) return false;
  const auto* cell = std::get_if<VI_Occurrence>(&m.heap.readPtr(x->var_info_ptr));
  if (cell == nullptr) return false;
  const Occurrence& seen = *cell->occurrence;
  if (!seen.occ_matched_vars.empty() || std::holds_alternative<OB_OpenLet>(seen.occ_bind)) return false;
  if (!any_scope_var(m.scopes, [&](const FreeVar& v) { return v.fv_info_ptr == x->var_info_ptr; })) return false;
  update_occurrence(m.heap, x->var_info_ptr, [&](Occurrence& o) {
    // An alternative that does not use the variable leaves the inspection
    // as the whole count, as a join with an unused count gives.
    if (std::holds_alternative<RC_Unused>(o.occ_ref_count)) {
      o.occ_ref_count.emplace<RC_Used>().rc_unique_uses.push_front(x->var_expr_ptr);
      return;
    }
    // The scrutinee's count goes in place, the alternative's is joined
    // to it: see restore_after_alternative.
    RefCount alternative(RC_Used{{}, {}, OccurrenceUses{x->var_expr_ptr}});
    std::swap(alternative, o.occ_ref_count);
    if (seq) {
      join_into(o.occ_ref_count, std::move(alternative), true, SeqCombine{});
    } else {
      join_into(o.occ_ref_count, std::move(alternative), false, ParCombine{});
    }
  });
  return true;
}

// See Note [The scrutinee of a case is marked once per alternative].
void mark_alternative(CaseMarking& m, const std::vector<FreeVar>& pvars, RefMarkDefault def,
                      const Expression* scrutinee, const Expression* rhs, bool is_alternative) {
  const RefMarkScopes with_pattern{pvars, m.scopes};
  Lent<AlternativeMarkings> lent(scratch_of(m.state).alternative_markings);
  MarkedLetLists& alt_marking = lent.get().alternative;
  MarkedLetLists& scrut_marking = lent.get().scrutinee;
  save_and_reset_counts(with_scope(with_pattern), m.heap, m.state);
  full_ref_mark_into(with_scope(with_pattern), m.sel, def, rhs, m.heap, m.state, alt_marking.lists,
                     alt_marking.reached);
  const FullRefMarkResult& alt = alt_marking.lists;
  // See Note [A scrutinee variable that lends nothing inspected in place].
  if (inspected_in_place(m, scrutinee, pvars.empty())) {
    prepend_open_lets(m.open_lets, alt.unmarked);
    reopen_closed(m, alt.closed);
    if (is_alternative) ++m.n;
    return;
  }
  save_and_reset_counts(m.scopes, m.heap, m.state);
  full_ref_mark_into(m.scopes, m.sel, def, scrutinee, m.heap, m.state, scrut_marking.lists, scrut_marking.reached);
  const FullRefMarkResult& scrut = scrut_marking.lists;
  // The scrutinee's unmarked variables, then the alternative's, in front.
  prepend_open_lets(m.open_lets, alt.unmarked);
  prepend_open_lets(m.open_lets, scrut.unmarked);
  restore_after_alternative(m.scopes, pvars.empty(), m.heap);
  reopen_closed(m, alt.closed);
  reopen_closed(m, scrut.closed);
  if (is_alternative) ++m.n;
}

// pattern_var_vars (number_pattern_vars vars), put into a lent list (see
// Note [Lists of touchable variables lent by depth]): an alternative's
// pattern variables are read only while it is marked.
void used_pattern_vars(std::span<const FreeVar> vars, std::vector<FreeVar>& into) {
  for (size_t i = vars.size(); i-- > 0;)
    if (vars[i].fv_count > 0) into.push_back(vars[i]);
}

// An alternative of a case on the matched variable v.
void mark_matched_alternative(CaseMarking& m, const BoundVar& v, const AlgebraicPattern& alt, RefMarkDefault def) {
  // What follows the marking of the alternative.
  auto close = [&](FullRefMarkResult& r, bool binds_none) {
    add_let_variable(binds_none, v, r, m.heap, m.state);
    reopen_closed(m, r.closed);
    prepend_open_lets(m.open_lets, r.unmarked);
    ++m.n;
  };
  // An alternative that binds no used variable (a constructor without
  // arguments, nearly always) lends v nothing and adds no scope: it takes
  // no list of pattern variables.
  if (used_count(alt.ap_vars) == 0) {
    save_and_reset_counts(m.scopes, m.heap, m.state);
    LentMarking marking(m.scopes, m.sel, def, alt.ap_expr, m.heap, m.state);
    close(marking.get(), true);
    return;
  }
  // The list is one a matched variable held before, if one is kept: see
  // pop_matched_vars.
  std::vector<PatternVar> pvs = scratch_of(m.state).pattern_var_lists.take();
  number_pattern_vars_into(alt.ap_vars, pvs);
  save_and_reset_counts(m.scopes, m.heap, m.state);
  LentVars lent(scratch_of(m.state).lent_lists);
  std::vector<FreeVar>& pattern_vars = lent.vars();
  for (const PatternVar& pv : pvs) pattern_vars.push_back(pv.pvar_var);
  push_matched_vars(v, std::move(pvs), m.heap, m.state);
  const RefMarkScopes with_pattern{pattern_vars, m.scopes};
  LentMarking marking(&with_pattern, m.sel, def, alt.ap_expr, m.heap, m.state);
  pop_matched_vars(v, true, m.heap, m.state);
  close(marking.get(), false);
}

Optional<std::vector<CountedFreeVar>> refMarkOfDefault(CaseMarking& m, bool explicit_case, RefMarkDefault def,
                                                       const Expression* scrutinee,
                                                       const Optional<const Expression*>& d) {
  if (!d) {
    if (explicit_case || def == nullptr) return No;
    return *def;
  }
  mark_alternative(m, {}, def, scrutinee, *d, false);
  return collect_counted_vars(m.scopes, m.heap, m.state);
}

Optional<std::vector<CountedFreeVar>> ref_mark_of_default(CaseMarking& m, bool explicit_case, RefMarkDefault def,
                                                          const BoundVar& v, const Optional<const Expression*>& d) {
  if (!d) {
    if (explicit_case || def == nullptr) return No;
    return *def;
  }
  save_and_reset_counts(m.scopes, m.heap, m.state);
  LentMarking marking(m.scopes, m.sel, nullptr, *d, m.heap, m.state);
  FullRefMarkResult& r = marking.get();
  add_let_variable(true, v, r, m.heap, m.state);
  reopen_closed(m, r.closed);
  std::vector<CountedFreeVar> cvs = collect_counted_vars(m.scopes, m.heap, m.state);
  prepend_open_lets(m.open_lets, r.unmarked);
  return cvs;
}

// Note [The alternatives joined and the case closed in one walk]
// Once its alternatives are marked, a case joins the counts of every
// variable in scope as alternatives and then joins that with the count
// saved before the case, in parallel. Both read and change nothing but the
// variable's own count and stack of saved counts, and locking the let
// variables opened meanwhile changes their bindings only, so the two are
// made in one walk over the scopes, each variable's cell looked up once:
// as two walks, every case paid for a second look-up of each variable in
// scope.
// Gives the default's counts to the variables, their counts from before
// saved; the open let variables among them, to be locked once the case is
// marked, are given back. The default's counts are read no more once its
// alternatives are marked: they are taken over, not copied.
LetVars set_default_counts(const RefMarkScopes* scopes, std::vector<CountedFreeVar>& def, VarHeap& heap,
                           RefMarkState& state) {
  save_and_reset_counts(scopes, heap, state);
  return set_counts_of(def, {}, heap);
}

// See Note [The alternatives joined and the case closed in one walk].
void join_alternatives_and_close(const RefMarkScopes* scopes, int32_t joined, VarHeap& heap) {
  for_each_scope_var(scopes, [&](const FreeVar& v) {
    update_occurrence(heap, v.fv_info_ptr, [&](Occurrence& o) {
      alt_combine_ref_counts_in_place(joined, o.occ_ref_count, o.occ_saved_counts);
      RefCount& saved = last_saved_count(o, "inconsistent reference count administration");
      join_into(o.occ_ref_count, std::move(saved), false, ParCombine{});
      o.occ_saved_counts.pop_back();
    });
  });
}

template <class Vars>
void lock_open_lets(const Vars& vars, VarHeap& heap) {
  for (const FreeVar& v : vars)
    update_occurrence(heap, v.fv_info_ptr, [](Occurrence& o) {
      if (std::holds_alternative<OB_OpenLet>(o.occ_bind))
        lock(o.occ_bind);
    });
}

// Note [The scrutinee of a case is marked once per alternative]
// The alternatives of a case exclude each other, so each is counted from
// scratch and their counts are joined as alternatives, the default's counts
// as one more; the join is then parallel to the counts from before the
// case. The scrutinee is evaluated before the chosen alternative: a
// scrutinee that is an expression is marked again inside every
// alternative, joined sequentially before it when the alternative keeps no
// part of the value (it binds no used pattern variable) and in parallel
// otherwise; a scrutinee variable gets one unique inspection per
// alternative instead, and lends the pattern variables an alternative
// binds from it to the uses of itself inside that alternative.
void mark_case(const ExpressionMarking& em, int32_t sel, RefMarkDefault def, const Case& kase) {
  const RefMarkScopes* all_scopes = em.scopes;
  VarHeap& heap = em.heap;
  LetVars& open_lets = em.open_lets;
  RefMarkState& state = em.state;
  // See Note [Scope variables a case cannot touch].
  Lent<CaseVarLists> lent(scratch_of(state).case_lists);
  std::vector<FreeVar>& touchable_vars = lent.get().touchable;
  const bool touchable = touchable_scope_vars(all_scopes, kase, def, touchable_vars, state);
  const RefMarkScopes touchable_scopes{touchable_vars, nullptr};
  const RefMarkScopes* scopes = touchable ? &touchable_scopes : all_scopes;
  CaseMarking m{scopes, sel, heap, state, open_lets, lent.get().closed, 0};
  const auto* matched = std::get_if<Var>(kase.case_expr);
  const bool on_variable = matched != nullptr && (std::holds_alternative<AlgebraicPatterns>(kase.case_guards) ||
                                                  std::holds_alternative<OverloadedListPatterns>(kase.case_guards));
  Optional<std::vector<CountedFreeVar>> new_default =
      on_variable ? ref_mark_of_default(m, kase.case_explicit(), def, *matched, kase.case_default)
                  : refMarkOfDefault(m, kase.case_explicit(), def, kase.case_expr, kase.case_default);
  const RefMarkDefault alt_default = new_default ? &*new_default : nullptr;
  auto algebraic = [&](AlgebraicAlternativesView alts) {
    for (const AlgebraicPattern& alt : alts) {
      if (on_variable) {
        mark_matched_alternative(m, *matched, alt, alt_default);
      } else {
        LentVars pattern_vars(scratch_of(state).lent_lists);
        used_pattern_vars(alt.ap_vars, pattern_vars.vars());
        mark_alternative(m, pattern_vars.vars(), alt_default, kase.case_expr, alt.ap_expr, true);
      }
    }
  };
  std::visit(overloaded{
                 [&](const AlgebraicPatterns& p) { algebraic(p.patterns); },
                 [&](const OverloadedListPatterns& p) { algebraic(p.patterns); },
                 [&](const BasicPatterns& p) {
                   for (const BasicPattern& alt : p.patterns)
                     mark_alternative(m, {}, alt_default, kase.case_expr, alt.bp_expr, true);
                 },
                 [&](const DynamicPatterns& p) {
                   for (const DynamicPattern& alt : p.patterns) {
                     LentVars pattern_vars(scratch_of(state).lent_lists);
                     used_pattern_vars(std::span<const FreeVar>(&alt.dp_var, 1), pattern_vars.vars());
                     mark_alternative(m, pattern_vars.vars(), alt_default, kase.case_expr, alt.dp_rhs, true);
                   }
                 },
                 [](const NoPattern&) { rule_does_not_match("refMarkOfCase", "refmark"); },
             },
             kase.case_guards);
  // The default's counts count as one alternative more.
  const LetVars opened = new_default ? set_default_counts(scopes, *new_default, heap, state) : LetVars();
  // See Note [The alternatives joined and the case closed in one walk].
  join_alternatives_and_close(scopes, new_default ? m.n : m.n - 1, heap);
  lock_open_lets(opened, heap);
  lock_open_lets(m.closed, heap);
}

}  // namespace

void refMarkOfCase(const RefMarkScopes* scopes, int32_t sel, RefMarkDefault def, const Case& kase, VarHeap& heap,
                   LetVars& open_lets, RefMarkState& state) {
  mark_case(ExpressionMarking{scopes, heap, open_lets, state}, sel, def, kase);
}

// ---------------------------------------------------------------------------
// Marking of a component

bool is_observing_type(const Type* type, const TypeDefInfos& td_infos, const Substitution& subst) {
  for (;;) {
    if (type == nullptr) return false;
    if (std::holds_alternative<TB>(*type)) return true;
    if (const auto* tv = std::get_if<TempV>(type)) {
      const Type* bound = at(subst, tv->number);
      if (bound == nullptr || std::holds_alternative<TE>(*bound)) return true;
      type = bound;
      continue;
    }
    const TypeSymbIdent* symb = nullptr;
    const std::vector<AType>* args = nullptr;
    if (const auto* ta = std::get_if<TA>(type)) {
      symb = &ta->type_symb;
      args = &ta->type_args;
    } else if (const auto* tas = std::get_if<TAS>(type)) {
      symb = &tas->type_symb;
      args = &tas->type_args;
    } else {
      return false;
    }
    const Global<int32_t>& index = symb->type_index;
    const auto& infos = at(td_infos, index.glob_module);
    bool b = (at(infos, index.glob_object).tdi_properties & cIsHyperStrict) != 0;
    for (const AType& arg : *args) {
      if (!b) break;
      b = is_observing_type(arg.at_type, td_infos, subst);
    }
    return b;
  }
}

namespace {

// The type a variable's cell holds before the marking: a node of typing's
// arena, which outlives the cell's contents.
const Type* base_type_of(const VarInfo& info) {
  if (const auto* t = std::get_if<VI_Type>(&info)) return t->type.at_type;
  if (const auto* t = std::get_if<VI_FAType>(&info)) return t->fields->type.at_type;
  internal_error_on_stderr("has_observing_base_type (refmark)");
}

}  // namespace

bool has_observing_base_type(const VarInfo& info, const TypeDefInfos& td_infos, const Substitution& subst) {
  return is_observing_type(base_type_of(info), td_infos, subst);
}

namespace {

// Note [Occurrence boxes handed on between functions]
// Every argument and local variable of every function is made an
// occurrence, and its box took a block and a fresh occurrence at its first
// change, let go of once the function was marked (see Note [What a marked
// function's variables keep]): an allocation and a release for nearly
// every variable of the program. The box of a marked function's variable
// is kept instead, its occurrence made fresh again, and given to a
// variable of the next functions as its cell is made an occurrence. Only a
// box that holds an occurrence of its own, shared with no other box, is
// kept, and a bounded number of them; the others go as before. A kept box
// keeps the blocks of its stacks too, emptied (see Note [Stack blocks
// handed on between functions]): handed back to the kept blocks and lent
// again at the first push of the variable the box goes to, they cost two
// exchanges for nearly every variable of the program.
constexpr size_t kKeptOccurrences = 32;

// Whether the box holds an occurrence of its own, which no other box
// shares: a default-made box reads as the one fresh occurrence of them all,
// whose place is looked up once rather than for every variable.
bool holds_own_occurrence(const SharedBox<Occurrence>& box) {
  static const Occurrence* const fresh = &SharedBox<Occurrence>().get();
  return !box.shared() && &box.get() != fresh;
}

// Makes cell an occurrence, in a kept box if there is one.
void make_occurrence_cell(VarInfo& cell, RefMarkScratch& scratch) {
  std::vector<SharedBox<Occurrence>>& spare = scratch.spare_occurrences;
  if (spare.empty()) {
    cell.emplace<VI_Occurrence>();
    return;
  }
  cell.emplace<VI_Occurrence>(VI_Occurrence{std::move(spare.back())});
  spare.pop_back();
}

// Whether the pass over a marked function's variables keeps box for a later
// variable.
bool keeps_occurrence(const SharedBox<Occurrence>& box, const RefMarkScratch& scratch) {
  return scratch.spare_occurrences.size() < kKeptOccurrences && holds_own_occurrence(box);
}

// Keeps box, which keeps_occurrence chose, for a later variable, and leaves
// it default-made. The binding and the stacks are empty by now (see the
// pass that lets go of them), so only the count and the flag are made
// fresh.
void keep_occurrence(SharedBox<Occurrence>& box, RefMarkScratch& scratch) {
  Occurrence& o = box.edit();
  if (!std::holds_alternative<RC_Unused>(o.occ_ref_count)) o.occ_ref_count.emplace<RC_Unused>();
  o.occ_observing = false;
  scratch.spare_occurrences.push_back(std::move(box));
}

}  // namespace

void make_shared_references_of_funcion_non_unique(const FunDef& fun_def, Coercions& coercions,
                                                  const Substitution& subst, const TypeDefInfos& td_infos,
                                                  VarHeap& var_heap, const ExpressionHeap& expr_heap,
                                                  ErrorAdmin& error, RefMarkState& state) {
  const auto* body = std::get_if<TransformedBody>(&fun_def.fun_body);
  if (body == nullptr) rule_does_not_match("make_shared_references_of_funcion_non_unique", "refmark");
  // The fresh occurrence is made in the cell, not assigned to it. Whether
  // a variable observes is asked later, of a strict let's variables alone:
  // see Note [Only a strict let's variables asked whether they observe].
  RefMarkScratch& scratch = scratch_of(state);
  scratch.local_types.clear();
  scratch.local_types_sorted = false;
  scratch.td_infos = &td_infos;
  scratch.subst = &subst;
  for (const FreeVar& v : body->tb_args) {
    VarInfo& cell = var_heap.editPtr(v.fv_info_ptr);
    // An argument is never asked whether it observes; its cell is still
    // checked to hold a type, as a local's is.
    base_type_of(cell);
    // See Note [Occurrence boxes handed on between functions].
    make_occurrence_cell(cell, scratch);
  }
  for (const FreeVar& v : fun_def.fun_info.fi_local_vars) {
    VarInfo& cell = var_heap.editPtr(v.fv_info_ptr);
    scratch.local_types.emplace_back(cell_of(v.fv_info_ptr), base_type_of(cell));
    make_occurrence_cell(cell, scratch);
  }
  set_error_admin(error_context(fun_def.fun_symb, fun_def.fun_pos), error);
  // Note [One set of liveness tables for every function]
  // The tables of the liveness and the lists of its walk are a dozen
  // vectors, made and grown for every function of the program and most of
  // them short: one set is kept in the marking's scratch and emptied for
  // each function, so that their room is reused (see Note [The scratch of
  // a marking kept by its caller]). What a very long function made them
  // take is let go of after it, so that the set holds no more than an
  // ordinary function needs while the rest of the program is typed.
  ScopeLiveness& liveness = scratch.liveness;
  // See Note [The liveness walked at the first case or let].
  liveness.unwalked = body->tb_rhs;
  // Note [Few variables marked without their liveness]
  // The liveness lets a case leave out the variables it cannot touch (see
  // Note [Scope variables a case cannot touch]), which pays where many
  // variables are in scope: a long function, a long list pattern. A
  // function of a few variables pays more for the walk and the sorts of
  // its tables than for saving, resetting and joining every one of them at
  // each case, and a variable left out comes out as it went in: nearly
  // every function of a program has a handful of variables, and is marked
  // with every variable in scope kept at every case.
  scratch.liveness_known =
      body->tb_args.size() + fun_def.fun_info.fi_local_vars.size() > state.marked_without_liveness_up_to;
  const RefMarkScopes args{body->tb_args, nullptr};
  {
    // The marking leaves the counts in the variables' records; its lists
    // of let variables are of no further use.
    const LentMarking marking(&args, -1, nullptr, body->tb_rhs, var_heap, state);
  }
  scratch.liveness_known = false;
  scratch.td_infos = nullptr;
  scratch.subst = nullptr;
  constexpr size_t kKeptRoom = size_t{1} << 14;
  if (scratch.local_types.capacity() > kKeptRoom) scratch.local_types = {};
  if (liveness.room() > kKeptRoom) liveness = ScopeLiveness();
  // Note [What a marked function's variables keep]
  // Once a function is marked, only the final count of each of its
  // variables is still of use (to tell what was shared). The marked
  // bindings of its let variables, which copy the counts of what their
  // right-hand sides use, and the stacks of saved counts are let go of, so
  // that they do not stay with the variables through the later phases.
  // Both are done in one pass over the variables. That pass also tells
  // what was shared, and nothing reads an occurrence after it (the later
  // phases write the cells anew), so it lets go of the occurrence itself,
  // its count's lists of uses with it: kept, the occurrences of every
  // function stayed to the end of typing, its highest memory (about 10 MB
  // at 100,000 lines). The cell keeps its constructor, with the fresh
  // occurrence a default-made box reads as. A test that reads the final
  // counts has them kept (marked_variables_keep_occurrences).
  //
  // The arguments, then the local variables, in one loop: a body called
  // from a loop over each made a call, and the reload of what it reads,
  // for every variable.
  for (std::span<const FreeVar> vars : {std::span<const FreeVar>(body->tb_args),
                                        std::span<const FreeVar>(fun_def.fun_info.fi_local_vars)}) {
    for (const FreeVar& v : vars) {
      // The cell is looked up once for the reads and the changes: telling
      // what was shared changes no cell.
      auto* cell = std::get_if<VI_Occurrence>(&var_heap.editPtr(v.fv_info_ptr));
      if (cell == nullptr) selector_does_not_match();
      SharedBox<Occurrence>& box = cell->occurrence;
      const Occurrence& o = *box;
      if (const auto* u = std::get_if<RC_Used>(&o.occ_ref_count)) {
        // Most variables are used once, or only in alternatives of one case.
        if (!u->rc_shared_uses.empty()) make_shared_uses_non_unique(v, u->rc_shared_uses, coercions, expr_heap, error);
        if (!u->rc_selections.empty())
          make_shared_selections_non_unique(v, u->rc_selections, coercions, expr_heap, error);
      }
      // See Note [Occurrence boxes handed on between functions]. A kept box
      // holds an occurrence of its own, changed where it is.
      if (!state.marked_variables_keep_occurrences && keeps_occurrence(box, scratch)) {
        Occurrence& r = box.edit();
        // See Note [Bindings locked and opened in place].
        if (!std::holds_alternative<OB_Empty>(r.occ_bind)) r.occ_bind.emplace<OB_Empty>();
        // See Note [Stack blocks handed on between functions].
        scratch.saved_count_blocks.empty_in_place(r.occ_saved_counts);
        scratch.matched_var_blocks.empty_in_place(r.occ_matched_vars);
        keep_occurrence(box, scratch);
        continue;
      }
      if (!std::holds_alternative<OB_Empty>(o.occ_bind) || o.occ_saved_counts.capacity() != 0 ||
          o.occ_matched_vars.capacity() != 0) {
        Occurrence& r = box.edit();
        // See Note [Bindings locked and opened in place].
        if (!std::holds_alternative<OB_Empty>(r.occ_bind)) r.occ_bind.emplace<OB_Empty>();
        // See Note [Stack blocks handed on between functions].
        scratch.saved_count_blocks.take_back(r.occ_saved_counts);
        scratch.matched_var_blocks.take_back(r.occ_matched_vars);
      }
      if (!state.marked_variables_keep_occurrences) box = SharedBox<Occurrence>();
    }
  }
}

void refmark_component(const std::vector<int32_t>& members, const std::vector<FunDef>& fun_defs,
                       Coercions& coercions, const Substitution& subst, const TypeDefInfos& td_infos,
                       VarHeap& var_heap, const ExpressionHeap& expr_heap, ErrorAdmin& error,
                       RefMarkState& state) {
  for (int32_t fi : members) {
    make_shared_references_of_funcion_non_unique(at(fun_defs, fi), coercions, subst, td_infos,
                                                 var_heap, expr_heap, error, state);
  }
}

}  // namespace ovc
