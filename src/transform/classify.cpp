#include "transform/classify.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <climits>
#include <optional>
#include <string_view>

#include "core/containers.h"
#include "core/deepstack.h"
#include "core/syntax_print.h"
#include "core/utilities.h"
#include "transform/functions_ahead.h"

namespace ovc {

// ---------------------------------------------------------------------------
// Classes and their substitution

int32_t combine_classes(int32_t a, int32_t b) {
  if (a >= 0 || b >= 0) return ClassAccumulating;
  return std::min(a, b);
}

int32_t class_representative(int32_t c, std::span<const int32_t> subst) {
  if (c < 0) return c;
  int32_t v = c;
  while (at(subst, v) >= 0) v = at(subst, v);
  return v;
}

void unify_classes(int32_t c1, int32_t c2, std::vector<int32_t>& subst) {
  const int32_t r1 = class_representative(c1, subst);
  const int32_t r2 = class_representative(c2, subst);
  if (r1 == r2) return;
  if (r1 < 0 && r2 < 0) return;
  if (r1 < 0) {
    at(subst, r2) = std::min(at(subst, r2), r1);
  } else if (r2 < 0) {
    at(subst, r1) = std::min(at(subst, r1), r2);
  } else {
    const int32_t m = std::min(at(subst, r1), at(subst, r2));
    at(subst, r2) = r1;
    at(subst, r1) = m;
  }
}

int32_t skip_indirections(std::span<const int32_t> subst, int32_t c) {
  while (c >= 0) c = at(subst, c);
  return c;
}

// Each entry on a chain is set once and ends every later walk at once, so a
// chain as long as the group (a cycle of calls links each function's class to
// the next one's) costs its length once, not once for every class on it.
void resolve_indirections(std::vector<int32_t>& subst) {
  for (int32_t& entry : subst) {
    const int32_t end = skip_indirections(subst, entry);
    for (int32_t c = entry; c >= 0;) {
      const int32_t next = at(subst, c);
      at(subst, c) = end;
      c = next;
    }
    entry = end;
  }
}

ConsClasses determine_classification(const ConsClasses& cc, std::span<const int32_t> subst) {
  ConsClasses resolved = cc;
  for (int32_t& c : resolved.cc_args) c = skip_indirections(subst, c);
  resolved.cc_value = static_cast<int32_t>(resolved.cc_args.size());
  return resolved;
}

// ---------------------------------------------------------------------------
// Reference counts of case alternatives

int32_t unify_counts(int32_t a, int32_t b) {
  switch (b) {
    case 0:
      return a;
    case 1:
      return a == 2 ? 2 : a + 1;
    default:
      return 2;
  }
}

int32_t unify_counts_of_alternatives(int32_t a, int32_t b) {
  switch (b) {
    case 0:
      return a;
    case 1:
      return a == 0 ? 1 : a;
    default:
      return 2;
  }
}

namespace {

bool patterns_have_constructors(const CasePatterns& patterns) {
  if (std::holds_alternative<AlgebraicPatterns>(patterns) || std::holds_alternative<OverloadedListPatterns>(patterns))
    return true;
  if (const auto* basic = std::get_if<BasicPatterns>(&patterns))
    return std::holds_alternative<BT_Bool>(basic->type) || std::holds_alternative<BT_Int>(basic->type);
  return false;
}

// Note [The key of an Int alternative written as text]
// An Int alternative keys the merge of the counts by its value. A literal
// still held as its denotation is read as the number it denotes (decimal,
// octal or hexadecimal, with its sign); one that cannot be read, or does
// not fit, is keyed by a value no readable literal gives, so that such
// alternatives of one case fall together. That can only add uses (the
// counts of alternatives of one key add up), never lose one.
int32_t int_key_of_text(std::string_view text) {
  constexpr int32_t kUnreadable = INT32_MIN;
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    text.remove_prefix(1);
  }
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return kUnreadable;
  if (negative) value = -value;
  if (value <= INT32_MIN || value > INT32_MAX) return kUnreadable;
  return static_cast<int32_t>(value);
}

// The keys of the alternatives appended to keys. See Note [The key of an
// Int alternative written as text].
void basic_pattern_keys_into(const BasicPatterns& basic, std::vector<int32_t>& keys) {
  keys.reserve(keys.size() + basic.patterns.size());
  for (const BasicPattern& p : basic.patterns) {
    keys.push_back(std::visit(overloaded{
                                  [](const BVB& b) { return b.value ? 1 : 0; },
                                  [](const BVInt& i) { return i.value; },
                                  [](const BVI& i) { return int_key_of_text(i.text); },
                                  [](const auto&) { return static_cast<int32_t>(INT32_MIN); },
                              },
                              p.bp_value));
  }
}

// The keys of the alternatives into keys, which is emptied first.
void pattern_constructors_into(const CasePatterns& patterns, std::vector<int32_t>& keys) {
  keys.clear();
  const AlgebraicAlternatives* alts = nullptr;
  if (const auto* alg = std::get_if<AlgebraicPatterns>(&patterns)) alts = &alg->patterns;
  else if (const auto* ol = std::get_if<OverloadedListPatterns>(&patterns)) alts = &ol->patterns;
  if (alts != nullptr) {
    for (const AlgebraicPattern& p : *alts) keys.push_back(p.ap_symbol.glob_object.ds_index);
    return;
  }
  if (const auto* basic = std::get_if<BasicPatterns>(&patterns);
      basic != nullptr && (std::holds_alternative<BT_Bool>(basic->type) || std::holds_alternative<BT_Int>(basic->type))) {
    basic_pattern_keys_into(*basic, keys);
    return;
  }
  internal_error(trace_stderr(std::string_view("unsupported?!"),
                              std::pair<std::string_view, const CasePatterns&>("pattern_constructors", patterns)));
}

std::vector<int32_t> pattern_constructors(const CasePatterns& patterns) {
  std::vector<int32_t> keys;
  pattern_constructors_into(patterns, keys);
  return keys;
}

}  // namespace

namespace {

// Note [Reference counts kept sparse]
// Every alternative of a case counts its uses against counts of its own,
// all zero at its start, and the case merges them when its last
// alternative is done. Kept as arrays of one slot per variable of the
// function, a case of k alternatives in a function of n variables made k
// arrays of n slots: a case of 40,000 alternatives that each bind a
// variable took gigabytes and the square of its length in time. So the
// counts of one stretch of a body hold only the slots it raised, and a
// flag for the code block that raised every slot to 2; what the rules say
// of whole arrays is done on those slots alone:
// - a slot no alternative and no default raised merges to 0, so the merge
//   visits the raised slots only;
// - a group of alternatives that matches one constructor is summed on the
//   slots its members raised; elsewhere it gives the default's count,
//   which the merge starts from when there is a default and which is 0
//   when there is none;
// - where every slot of a member (or of a default the group falls through
//   to) is 2, every slot of the merge is 2, whatever the rest;
// - the counts of a case are added to those before it, and the smaller set
//   of slots is the one walked, so that a case nested in the only
//   alternative of the next costs what its own alternatives raised, not
//   what all the cases inside it did.
// The whole array is made once per function, when its linear bits are
// read off.
struct CountSlot {
  int32_t slot;
  int32_t count;
};

// Note [The first slots of a count held in place]
// Nearly every stretch of a body (a function's, an alternative's, a
// default's) raises a few slots only, and a vector of them allocated at its
// first slot and again as it grew. The first few slots are held in place;
// a list that outgrows them moves to the heap, where it keeps its room,
// emptied, for its next use.
using CountSlots = ShortList<CountSlot, 4>;

class RefCounts {
 public:
  RefCounts() = default;
  explicit RefCounts(int32_t size) : size_(size) {}

  int32_t size() const { return size_; }
  bool all_two() const { return all_two_; }
  // The counts of a fresh RefCounts(size), in the room this one has.
  void reset(int32_t size) {
    size_ = size;
    all_two_ = false;
    slots_.clear();
    table_.clear();
    table_shift_ = 32;
  }
  // The raised slots with their counts, 1 or 2, in no particular order;
  // meaningless when every slot is 2.
  using Slot = CountSlot;
  std::span<const Slot> slots() const { return {slots_.begin(), slots_.end()}; }

  // One more use of the slot; a slot outside the function is the run-time
  // system's index error, as it is for the array it stands for.
  void raise(int32_t slot) {
    if (slot < 0 || slot >= size_) index_out_of_range();
    if (!all_two_) add(slot, 1);
  }
  void set_all_two() {
    all_two_ = true;
    slots_.clear();
    table_.clear();
  }
  int32_t get(int32_t slot) const {
    if (all_two_) return 2;
    const int32_t i = find(slot);
    return i < 0 ? 0 : slots_[static_cast<size_t>(i)].count;
  }
  // The slot's count and c as two uses one after the other.
  void add(int32_t slot, int32_t c) {
    if (all_two_ || c == 0) return;
    Slot& s = slot_of(slot);
    s.count = unify_counts(s.count, c);
  }
  // The slot's count and c as two uses of which only one runs.
  void max_with(int32_t slot, int32_t c) {
    if (all_two_ || c == 0) return;
    Slot& s = slot_of(slot);
    s.count = unify_counts_of_alternatives(s.count, c);
  }
  // Every slot of other added to this one's (two uses one after the other).
  // other is used up: the larger set of slots is kept and the smaller one
  // walked, and other holds what is left of the two.
  void add_all(RefCounts&& other) {
    if (all_two_) return;
    if (other.all_two_) {
      set_all_two();
      return;
    }
    if (other.slots_.size() > slots_.size()) std::swap(*this, other);
    for (const Slot& s : other.slots_) add(s.slot, s.count);
  }
  void add_all(const RefCounts& other) {
    if (all_two_) return;
    if (other.all_two_) {
      set_all_two();
      return;
    }
    for (const Slot& s : other.slots_) add(s.slot, s.count);
  }
  std::vector<int32_t> dense() const {
    std::vector<int32_t> counts(static_cast<size_t>(std::max(size_, 0)), all_two_ ? 2 : 0);
    for (const Slot& s : slots_) counts[static_cast<size_t>(s.slot)] = s.count;
    return counts;
  }

 private:
  // A few slots are searched in a row; more get a table, open addressing
  // over the positions in slots_ (0 free, i + 1 for slots_[i]).
  static constexpr size_t kRowLimit = 8;

  // The high bits of a multiplicative hash: slots a power of two apart
  // still spread.
  size_t hash_start(int32_t slot) const { return (static_cast<uint32_t>(slot) * 2654435761u) >> table_shift_; }
  int32_t find(int32_t slot) const {
    if (table_.empty()) {
      for (size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i].slot == slot) return static_cast<int32_t>(i);
      return -1;
    }
    for (size_t h = hash_start(slot);; h = (h + 1) & (table_.size() - 1)) {
      const int32_t p = table_[h];
      if (p == 0) return -1;
      if (slots_[static_cast<size_t>(p - 1)].slot == slot) return p - 1;
    }
  }
  void place(size_t position) {
    size_t h = hash_start(slots_[position].slot);
    while (table_[h] != 0) h = (h + 1) & (table_.size() - 1);
    table_[h] = static_cast<int32_t>(position + 1);
  }
  Slot& slot_of(int32_t slot) {
    const int32_t i = find(slot);
    if (i >= 0) return slots_[static_cast<size_t>(i)];
    slots_.push_back(Slot{slot, 0});
    if (slots_.size() > kRowLimit) {
      if (table_.size() < 2 * slots_.size()) {
        table_.assign(std::bit_ceil(std::max<size_t>(32, 4 * slots_.size())), 0);
        table_shift_ = 32 - std::countr_zero(table_.size());
        for (size_t p = 0; p < slots_.size(); ++p) place(p);
      } else {
        place(slots_.size() - 1);
      }
    }
    return slots_.back();
  }

  int32_t size_ = 0;
  bool all_two_ = false;
  // See Note [The first slots of a count held in place].
  CountSlots slots_;
  std::vector<int32_t> table_;
  int table_shift_ = 32;
};

// The counts of a whole case from those of its alternatives, taken apart,
// and those of its default; triples are the alternatives' keys sorted as
// sort_alternative_flags sorts them, and keyed whether the alternatives
// have keys at all. alternative_counts is indexed by position, as a span
// of them is. See Note [Reference counts kept sparse].
template <class AlternativeCounts>
RefCounts merge_alternative_counts(bool has_default, bool keyed, std::span<const AlternativeTriple> triples,
                                   const AlternativeCounts& alternative_counts, const RefCounts& default_counts) {
  RefCounts result(default_counts.size());
  if (!keyed) {
    result.set_all_two();
    return result;
  }
  if (has_default) result = default_counts;
  // The members of one group of alternatives: nearly always a few.
  ShortList<RefCounts*, 8> members;
  size_t i = 0;
  while (i < triples.size() && !result.all_two()) {
    const AlternativeTriple& h = triples[i];
    size_t run_end = i + 1;
    while (run_end < triples.size() && triples[run_end].key == h.key) ++run_end;
    members.clear();
    members.push_back(&ovc::at(alternative_counts, h.position));
    bool falls_to_default = false;
    if (h.may_fail) {
      bool ended = false;
      for (size_t j = i + 1; j < run_end && !ended; ++j) {
        members.push_back(&ovc::at(alternative_counts, triples[j].position));
        ended = !triples[j].may_fail;
      }
      falls_to_default = !ended;
    }
    i = run_end;
    bool every_slot_two = falls_to_default && default_counts.all_two();
    for (const RefCounts* m : members) every_slot_two = every_slot_two || m->all_two();
    if (every_slot_two) {
      result.set_all_two();
      break;
    }
    // The alternatives' counts are used up by the merge: the group sums
    // into its first member's.
    RefCounts& group = *members[0];
    for (size_t k = 1; k < members.size(); ++k) group.add_all(std::move(*members[k]));
    if (falls_to_default && has_default) {
      // Only the slots the group raised: elsewhere the group gives the
      // default's count, which the merge started from.
      for (size_t k = 0; k < group.slots().size(); ++k) {
        const int32_t slot = group.slots()[k].slot;
        group.add(slot, default_counts.get(slot));
      }
    } else if (falls_to_default) {
      // Counts of a default the case does not have (none in the analysis).
      group.add_all(default_counts);
    }
    // Nothing raised yet (no default, the first group): the group's counts
    // are the merge's, as its larger of 0 and each count.
    if (result.slots().empty()) {
      result = std::move(group);
      continue;
    }
    if (group.slots().size() > result.slots().size()) std::swap(group, result);
    for (const RefCounts::Slot& s : group.slots()) result.max_with(s.slot, s.count);
  }
  return result;
}

RefCounts sparse_counts(std::span<const int32_t> counts, int32_t size) {
  RefCounts r(size);
  for (size_t i = 0; i < counts.size() && i < static_cast<size_t>(size); ++i)
    r.add(static_cast<int32_t>(i), counts[i]);
  return r;
}

}  // namespace

std::vector<int32_t> combine_alternative_ref_counts(bool has_default, const CasePatterns& patterns,
                                                    const std::vector<bool>& may_fail,
                                                    std::span<const std::vector<int32_t>> alternative_counts,
                                                    std::span<const int32_t> default_counts) {
  const int32_t size = static_cast<int32_t>(default_counts.size());
  const bool keyed = patterns_have_constructors(patterns);
  std::vector<AlternativeTriple> triples;
  if (keyed) {
    const std::vector<int32_t> keys = pattern_constructors(patterns);
    const size_t n = std::min({keys.size(), may_fail.size(), alternative_counts.size()});
    triples = sort_alternative_flags(std::span(keys).first(n), may_fail);
  }
  std::vector<RefCounts> alternatives;
  alternatives.reserve(alternative_counts.size());
  for (const std::vector<int32_t>& counts : alternative_counts) alternatives.push_back(sparse_counts(counts, size));
  return merge_alternative_counts(has_default, keyed, triples, std::span<RefCounts>(alternatives),
                                  sparse_counts(default_counts, size))
      .dense();
}

// ---------------------------------------------------------------------------
// Completeness and fall-through of alternatives

namespace {

// Note [The alternatives sorted in place]
// Nearly every case has a handful of alternatives, most already in the
// order of their keys; a stable insertion sort leaves those as they are
// and needs no buffer, where the library's stable sort asks for one every
// time. Long lists go to the library's.
// may_fail(i) tells whether alternative i may fail, of flags of them.
template <class MayFail>
void sort_alternative_flags_into(std::span<const int32_t> keys, size_t flags, MayFail may_fail,
                                 std::vector<AlternativeTriple>& triples) {
  triples.clear();
  const size_t n = std::min(keys.size(), flags);
  for (size_t i = 0; i < n; ++i) triples.push_back(AlternativeTriple{keys[i], static_cast<int32_t>(i), may_fail(i)});
  auto by_key = [](const AlternativeTriple& x, const AlternativeTriple& y) { return x.key < y.key; };
  constexpr size_t kInsertionLimit = 32;
  if (n > kInsertionLimit) {
    std::stable_sort(triples.begin(), triples.end(), by_key);
    return;
  }
  for (size_t i = 1; i < n; ++i) {
    const AlternativeTriple t = triples[i];
    size_t j = i;
    for (; j > 0 && by_key(t, triples[j - 1]); --j) triples[j] = triples[j - 1];
    triples[j] = t;
  }
}

}  // namespace

std::vector<AlternativeTriple> sort_alternative_flags(std::span<const int32_t> keys, const std::vector<bool>& may_fail) {
  std::vector<AlternativeTriple> triples;
  sort_alternative_flags_into(keys, may_fail.size(), [&](size_t i) { return static_cast<bool>(may_fail[i]); }, triples);
  return triples;
}

bool appearance_loop(std::span<const int32_t> type_keys, std::span<const AlternativeTriple> triples) {
  size_t k = 0;
  size_t t = 0;
  while (true) {
    if (k == type_keys.size()) return true;
    if (t == triples.size()) return false;
    const int32_t x = type_keys[k];
    const AlternativeTriple& tr = triples[t];
    if (tr.key > x) return false;
    // A key below every remaining type key matches no constructor of the
    // type; it covers nothing.
    if (tr.key < x) {
      ++t;
      continue;
    }
    ++t;
    if (tr.may_fail) continue;
    ++k;
    while (t < triples.size() && triples[t].key == tr.key) ++t;
  }
}

bool alternatives_fall_through(bool has_default, std::span<const AlternativeTriple> triples) {
  size_t i = 0;
  while (i < triples.size()) {
    const int32_t c = triples[i].key;
    const bool b = triples[i].may_fail;
    const size_t next = i + 1;
    if (next == triples.size()) return b && has_default;
    if (triples[next].key <= c) {
      if (b) return true;
      size_t j = next;
      while (j < triples.size() && triples[j].key == c) ++j;
      i = j;
      continue;
    }
    if (b && has_default) return true;
    i = next;
  }
  return false;
}

namespace {

const CheckedTypeDef* type_def_at(const std::vector<CommonDefs>& defs, const Global<int32_t>& type) {
  return &type_def_of(defs, type);
}

const Global<int32_t>& list_type_of(const OverloadedListType& kind) {
  return std::visit([](const auto& k) -> const Global<int32_t>& { return k.list_type; }, kind);
}

// The constructor keys of the type, ascending, in keys (emptied first, a
// list the caller keeps: nearly every case asks); false for a right-hand
// side without constructors.
//
// Note [Cases over a type whose constructors are not known]
// A case over constructors always examines an algebraic or a record type,
// but a case that macro expansion brought in from another module may
// examine a type that module's definition module exports abstractly, and
// the definitions read here are the definition module's. Such a case is
// taken as not complete: that only keeps a case from counting as safe.
bool type_keys_into(const CheckedTypeDef& td, std::vector<int32_t>& keys) {
  keys.clear();
  if (const auto* alg = std::get_if<AlgType>(&td.td_rhs)) {
    for (const DefinedSymbol& c : alg->constructors) keys.push_back(c.ds_index);
  } else if (const auto* record = std::get_if<RecordType>(&td.td_rhs)) {
    keys.push_back(record->rt_constructor.ds_index);
  } else {
    return false;
  }
  if (!std::is_sorted(keys.begin(), keys.end()) ||
      std::adjacent_find(keys.begin(), keys.end()) != keys.end())
    std::sort(keys.begin(), keys.end());
  return true;
}

// Whether no failing alternative hands control on (the activity of the
// case), and what is needed to tell, only when asked, whether every
// constructor of the type has an alternative that cannot fail: the type
// examined (null for a Bool case) and the sorted alternatives, which the
// caller keeps.
struct AlternativesProperties {
  bool no_fall_through = false;
  bool can_be_complete = false;
  const CheckedTypeDef* type = nullptr;
};

// triples are the alternatives' keys sorted by sort_alternative_flags
// (empty for alternatives without keys).
AlternativesProperties case_alternatives_properties(const std::vector<CommonDefs>& defs, bool has_default,
                                                    const CasePatterns& patterns,
                                                    std::span<const AlternativeTriple> triples) {
  auto for_type = [&](const CheckedTypeDef* td) {
    return AlternativesProperties{!alternatives_fall_through(has_default, triples), true, td};
  };
  if (const auto* alg = std::get_if<AlgebraicPatterns>(&patterns)) return for_type(type_def_at(defs, alg->type));
  if (const auto* ol = std::get_if<OverloadedListPatterns>(&patterns))
    return for_type(type_def_at(defs, list_type_of(ol->type)));
  if (const auto* basic = std::get_if<BasicPatterns>(&patterns); basic != nullptr && std::holds_alternative<BT_Bool>(basic->type))
    return for_type(nullptr);
  return AlternativesProperties{};
}

// type_keys is scratch for the type's keys.
bool alternatives_complete(const AlternativesProperties& properties, std::span<const AlternativeTriple> triples,
                           std::vector<int32_t>& type_keys) {
  if (!properties.can_be_complete) return false;
  if (properties.type == nullptr) {
    const int32_t bool_keys[] = {0, 1};
    return appearance_loop(bool_keys, triples);
  }
  // See Note [Cases over a type whose constructors are not known].
  return type_keys_into(*properties.type, type_keys) && appearance_loop(type_keys, triples);
}

}  // namespace

// ---------------------------------------------------------------------------
// Counting the used local variables of a body

namespace {

int32_t count_selections(const std::vector<Selection>& selections, int32_t acc) {
  for (const Selection& s : selections) {
    if (const auto* a = std::get_if<ArraySelection>(&s)) acc = count_locals(a->index, acc);
    else if (const auto* d = std::get_if<DictionarySelection>(&s)) acc = count_locals(d->index, acc);
  }
  return acc;
}

int32_t count_binds(LetBindsView binds, int32_t acc) {
  for (const LetBind& b : binds) {
    if (b.lb_dst.fv_count > 0) acc = count_locals(b.lb_src, acc + 1);
  }
  return acc;
}

int32_t count_expressions(ExprArgsView es, int32_t acc) {
  for (const Expression* e : es) acc = count_locals(e, acc);
  return acc;
}

int32_t count_algebraic_alternatives(const AlgebraicAlternatives& alts, int32_t acc) {
  for (const AlgebraicPattern& p : alts)
    for (const FreeVar& v : p.ap_vars)
      if (v.fv_count > 0) ++acc;
  for (const AlgebraicPattern& p : alts) acc = count_locals(p.ap_expr, acc);
  return acc;
}

int32_t count_case_locals(const CasePatterns& patterns, int32_t acc) {
  return std::visit(overloaded{
                        [&](const AlgebraicPatterns& p) { return count_algebraic_alternatives(p.patterns, acc); },
                        [&](const OverloadedListPatterns& p) { return count_algebraic_alternatives(p.patterns, acc); },
                        [&](const BasicPatterns& p) {
                          for (const BasicPattern& b : p.patterns) acc = count_locals(b.bp_expr, acc);
                          return acc;
                        },
                        [&](const NoPattern&) { return acc; },
                        [&](const DynamicPatterns&) -> int32_t {
                          rule_does_not_match("count_case_locals;310", "classify");
                        },
                    },
                    patterns);
}

int32_t count_locals_at(const Expression* e, int32_t acc) {
  // A list denotation is a chain of applications, each the last argument of
  // the one before: the count goes on along the last arguments in a loop,
  // and recurses into the others alone, so that the chain costs no stack.
  // The arguments are counted in the same order as before.
  while (const auto* a = std::get_if<App>(e)) {
    const ExprArgsView args = a->app_args;
    if (args.empty()) return acc;
    for (size_t i = 0; i + 1 < args.size(); ++i) acc = count_locals(args[i], acc);
    e = args[args.size() - 1];
  }
  return std::visit(
      overloaded{
          [&](const Var&) { return acc; },
          [&](const App& a) { return count_expressions(a.app_args, acc); },
          [&](const ExprApp& a) { return count_expressions(a.args, count_locals(a.fun, acc)); },
          [&](const Let& l) {
            return count_binds(l.let_lazy_binds, count_binds(l.let_strict_binds, count_locals(l.let_expr, acc)));
          },
          [&](const CaseExpr& ce) {
            const Case& c = *ce;
            const int32_t d = c.case_default ? count_locals(*c.case_default, acc) : acc;
            return count_case_locals(c.case_guards, count_locals(c.case_expr, d));
          },
          [&](const ExprSelection& s) { return count_selections(s.selections, count_locals(s.expr, acc)); },
          [&](const Update& u) {
            return count_selections(u.selections, count_locals(u.value, count_locals(u.expr, acc)));
          },
          [&](const RecordUpdate& r) {
            int32_t n = count_locals(r.expr, acc);
            for (const FieldUpdate& f : r.fields) n = count_locals(f.bind_src, n);
            return n;
          },
          [&](const TupleSelect& t) { return count_locals(t.expr, acc); },
          [&](const MatchExpr& m) { return count_locals(m.expr, acc); },
          [&](const DynamicExpr& d) { return count_locals(d.fields->dyn_expr, acc); },
          [&](const BasicExpr&) { return acc; },
          [&](const AnyCodeExpr&) { return acc; },
          [&](const ABCCodeExpr&) { return acc; },
          [&](const TypeCodeExpression&) { return acc; },
          [&](const EE&) { return acc; },
          [&](const FailExpr&) { return acc; },
          [&](const NoBind&) { return acc; },
          [&](const auto&) -> int32_t { rule_does_not_match("count_locals;303", "classify"); },
      },
      *e);
}

}  // namespace

int32_t count_locals(const Expression* e, int32_t acc) {
  return with_stack_room([&] { return count_locals_at(e, acc); });
}

// ---------------------------------------------------------------------------
// The requirements of a body

namespace {

// A level of a chain of applications whose walk waits for the class of the
// last argument it looks at: what is folded of the arguments before it and
// how that class finishes the level. See Note [A chain of applications
// walked for its requirements in a loop].
struct ChainLevel {
  int32_t cls = ClassPassive;
  // The formal class of that argument, where the callee's formals are
  // unified with the arguments' classes (by_formals); otherwise the level
  // is a list of classes combined from the right.
  int32_t formal = ClassPassive;
  bool by_formals = false;
  bool variable_seen = false;
};

// Note [The contexts of imported functions kept by number]
// An application of an imported function is walked by the number of class
// contexts of the function's type: its definition found by two indexings
// for every application of the module. The first analysis keeps, by the
// function's number, the count it last found (a slot per hash of the
// number, holding the last function that hashed there), and an application
// of a function found there takes the count from it; the types of the
// imported functions do not change while the module is analysed. A
// function not found is looked up as before, and so is one whose count is
// not nought, for the walk of its contexts.
using KnownContexts = RecentGlobals<uint32_t>;

// Note [The state of one group's analysis]
// One AnalyseInfo lives for the analysis of one group. The heaps and the
// class array are the caller's, threaded by reference; the reference
// counts, the substitution and the collected cases belong to the group.
// The cases of the function being analysed are kept with the oldest first
// (the list the rules describe reads them newest first).
struct AnalyseInfo {
  VarHeap& ai_var_heap;
  std::vector<ConsClasses>& ai_cons_class;
  // See Note [Reference counts kept sparse]; it lies on ai_counts, see
  // Note [The counts of a body walked where they lie].
  RefCounts* ai_cur_ref_counts = nullptr;
  std::vector<int32_t>& ai_class_subst;
  int32_t ai_next_class_var = 0;
  int32_t ai_next_local_index = 0;
  std::vector<std::pair<bool, const Case*>>& ai_cases_of_vars_for_function;
  FunctionHeap& ai_function_heap;
  // Scratch of one case at a time, filled after its alternatives are
  // walked and read before anything else is: the keys of its alternatives,
  // then those of the type it examines.
  std::vector<int32_t>& ai_keys;
  std::vector<AlternativeTriple>& ai_triples;
  // Note [The counts of alternatives on a stack]
  // The counts of a case's alternatives, and whether each may fail, are
  // pushed on these stacks as the alternatives are walked, above those of
  // the cases around it; a case nested in an alternative pushes its own
  // above and cuts the stacks back to where they were once it has merged
  // them, so a case finds its alternatives at the top when it merges, and
  // cuts them off in turn. One list per case was an allocation per case.
  //
  // Note [The counts of a body walked where they lie]
  // Every stretch of a body (a function's, a default's, an alternative's)
  // has its counts in a slot of ai_counts, from the bottom up to
  // ai_counts_top, and the walk raises the slot ai_cur_ref_counts points
  // at. A slot above the top is not destroyed when a case cuts the stack
  // back: it is emptied when it is taken again, and keeps the room its list
  // of slots had. Before, each alternative's counts were moved onto the
  // stack when it was done, moved back for the next, and destroyed with the
  // case, and the counts around a case were moved aside and back. Each
  // slot is a block of its own, which stays where it is as the stack grows,
  // so that the slots of the cases around the one being walked may be
  // pointed at.
  std::vector<std::unique_ptr<RefCounts>>& ai_counts;
  size_t ai_counts_top = 0;
  std::vector<uint8_t>& ai_alternative_unsafe;
  // The levels of the chains of applications being walked, the innermost
  // last: see Note [A chain of applications walked for its requirements in
  // a loop].
  std::vector<ChainLevel>& ai_chain_levels;
  // See Note [The contexts of imported functions kept by number]; null in a
  // re-analysis.
  KnownContexts* ai_known_contexts = nullptr;
};

// One more slot for the counts, out of the way of the walk: the stack
// grows to the depth of the deepest case once for all the groups.
[[gnu::noinline]] void grow_counts(AnalyseInfo& ai) { ai.ai_counts.push_back(std::make_unique<RefCounts>()); }

// The slot at the top of the counts, emptied for a stretch of size
// variables. See Note [The counts of a body walked where they lie].
RefCounts& take_counts(AnalyseInfo& ai, int32_t size) {
  if (ai.ai_counts_top == ai.ai_counts.size()) grow_counts(ai);
  RefCounts& r = *ai.ai_counts[ai.ai_counts_top++];
  r.reset(size);
  return r;
}

// The counts of n alternatives, from slot base up, indexed as a span of
// them is.
struct CountsOnStack {
  const std::vector<std::unique_ptr<RefCounts>>& stack;
  size_t base = 0;
  size_t count = 0;
  size_t size() const { return count; }
  RefCounts& operator[](size_t i) const { return *stack[base + i]; }
};

// The class of an expression and whether it may fail (a case that is not
// safe).
struct Requirement {
  int32_t cls = ClassPassive;
  bool unsafe = false;
};

// The counts and the unsafety of the alternatives lie on the stacks of the
// analysis (AnalyseInfo), from counts_base up.
struct AlternativesRequirements {
  int32_t cls = ClassPassive;
  size_t counts_base = 0;
  size_t unsafe_base = 0;
};

const FunType& imported_fun_type(const ConsumerAnalysisRO& ro, const Global<int32_t>& g) {
  return at(at(ro.ro_imported_funs, g.glob_module).ovd_functions, g.glob_object);
}

const GeneratedFunction& generated_function_at(const FunctionHeap& heap, FunctionInfoPtr p) {
  const auto* f = std::get_if<FI_Function>(&heap.readPtr(p));
  if (f == nullptr) selector_does_not_match();
  return *f;
}

class Requirements {
 public:
  Requirements(const ConsumerAnalysisRO& ro, AnalyseInfo& ai) : ro_(ro), ai_(ai) {}

  // An application, the level of a chain of them (a list denotation's
  // conses), is looked at apart from the other kinds of expression, so that
  // a level's frame holds only what an application needs: see Note [A level
  // of a chain of applications keeps a small frame] in convertcases_root.cpp.
  Requirement expression(const Expression* e) {
    return with_stack_room([&] {
      if (const auto* a = std::get_if<App>(e)) return application(*a);
      return other_expression(e);
    });
  }

 private:
  [[gnu::noinline]] Requirement other_expression(const Expression* e) {
    return std::visit([&](const auto& n) { return at(n, e); }, *e);
  }

  Requirement at(const Var& v, const Expression*) { return bound_var(v); }
  Requirement at(const App& a, const Expression*) { return application(a); }
  Requirement at(const ExprApp& a, const Expression*) {
    const Requirement f = expression(a.fun);
    unify(ClassActive, f.cls);
    return list(a.args);
  }
  Requirement at(const Let& l, const Expression*) { return let(l); }
  Requirement at(const CaseExpr& c, const Expression*) { return case_(*c); }
  Requirement at(const BasicExpr&, const Expression*) { return {}; }
  Requirement at(const MatchExpr& m, const Expression*) { return expression(m.expr); }
  Requirement at(const ExprSelection& s, const Expression*) {
    const Requirement r = expression(s.expr);
    unify(ClassActive, r.cls);
    selectors(s.selections);
    return {};
  }
  Requirement at(const Update& u, const Expression*) {
    expression(u.expr);
    selectors(u.selections);
    expression(u.value);
    return {};
  }
  Requirement at(const RecordUpdate& r, const Expression*) {
    expression(r.expr);
    // The class of the new values goes nowhere: each is walked, in order,
    // with no list of them made for the walk.
    for (const FieldUpdate& f : r.fields) expression(f.bind_src);
    return {};
  }
  Requirement at(const TupleSelect& t, const Expression*) { return expression(t.expr); }
  Requirement at(const AnyCodeExpr&, const Expression*) { return code_block(); }
  Requirement at(const ABCCodeExpr&, const Expression*) { return code_block(); }
  Requirement at(const DynamicExpr& d, const Expression*) { return expression(d.fields->dyn_expr); }
  Requirement at(const TypeCodeExpression&, const Expression*) { return {}; }
  Requirement at(const EE&, const Expression*) { return {}; }
  Requirement at(const NoBind&, const Expression*) { return {}; }
  Requirement at(const FailExpr&, const Expression*) { return {}; }
  template <class Other>
  Requirement at(const Other&, const Expression* e) {
    internal_error(trace_stderr(std::string_view("consumerRequirements [Expression]"), e));
  }

  // Two constants leave the substitution as it is, and most unifications
  // of a body are of a constant class with the class of a callee's
  // argument, which is a constant once its group is done: those are told
  // here, without the call.
  void unify(int32_t c1, int32_t c2) {
    if ((c1 & c2) < 0) return;
    unify_classes(c1, c2, ai_.ai_class_subst);
  }

  Requirement code_block() {
    ai_.ai_cur_ref_counts->set_all_two();
    return {};
  }

  Requirement bound_var(const BoundVar& v) {
    const auto* acc = std::get_if<VI_AccVar>(&ai_.ai_var_heap.readPtr(v.var_info_ptr));
    if (acc == nullptr) {
      internal_error(trace_stderr(std::string_view("consumerRequirements [BoundVar] "), v.var_ident));
    }
    ai_.ai_cur_ref_counts->raise(acc->position);
    return Requirement{acc->class_var, false};
  }

  // Note [A chain of applications walked for its requirements in a loop]
  // The class of an application is folded from the classes of the
  // arguments it looks at, in order, and the last of them is walked last:
  // a chain of applications, each that argument of the one before (a list
  // denotation's conses), took a frame of the recursion per level, at a
  // million elements some eighty megabytes of stack. So the walk of an
  // application is cut in two. The first part (start_list,
  // start_by_formals) walks and folds the arguments but that last one, and
  // hands it back with what is left to do of the level (a ChainLevel); the
  // second (finish) folds that argument's class into the level once it is
  // known. The walk of a chain goes down it in a loop, each level on a
  // stack of the analysis (ai_chain_levels), and finishes the levels from
  // the innermost outwards: the same walks, unifications and folds, in the
  // same order, as the recursion's. A chain met inside a level's other
  // arguments stacks its levels above and takes them off before it
  // returns, and so does one met inside the last argument of an
  // application that is not itself a level.

  // The first parts (start_list, start_by_formals, start_application) fill
  // in the level and hand back the last argument it looks at, or null when
  // it looks at none: the level's class is then the application's. They are
  // made part of their callers, which keep the level in registers.

  // The classes of the elements combined from the right; nothing unified.
  // Folded from the right, a class variable makes the class accumulating
  // and only the constants to its left can lower it further: the class is
  // the smallest of ClassPassive and the constants before the first class
  // variable, and at most ClassAccumulating once there is one. Found in the
  // one walk from the left that analyses the elements.
  [[gnu::always_inline]] const Expression* start_list(ExprArgsView es, ChainLevel& level) {
    if (es.empty()) return nullptr;
    for (const Expression* e : es.first(es.size() - 1)) fold_element(level, expression(e).cls);
    return es.back();
  }

  static void fold_element(ChainLevel& level, int32_t c) {
    if (level.variable_seen) return;
    if (c >= 0) {
      level.variable_seen = true;
      level.cls = std::min(level.cls, ClassAccumulating);
    } else {
      level.cls = std::min(level.cls, c);
    }
  }

  // The callee's formal classes against the arguments, the classes combined
  // from the left. Arguments beyond the formals are not looked at. The
  // formals do not change while the arguments are walked.
  [[gnu::always_inline]] const Expression* start_by_formals(std::span<const int32_t> formals, ExprArgsView args, ChainLevel& level) {
    level.by_formals = true;
    const size_t m = std::min(formals.size(), args.size());
    if (m == 0) return nullptr;
    for (size_t i = 0; i + 1 < m; ++i) {
      const int32_t c = expression(args[i]).cls;
      unify(formals[i], c);
      level.cls = combine_classes(c, level.cls);
    }
    level.formal = formals[m - 1];
    return args[m - 1];
  }

  // The level's requirement, given the class of the last argument it looks
  // at.
  [[gnu::always_inline]] Requirement finish(ChainLevel level, int32_t c) {
    if (level.by_formals) {
      unify(level.formal, c);
      return Requirement{combine_classes(c, level.cls), false};
    }
    fold_element(level, c);
    return Requirement{level.cls, false};
  }

  Requirement list(ExprArgsView es) {
    ChainLevel level;
    const Expression* last = start_list(es, level);
    if (last == nullptr) return Requirement{level.cls, false};
    return finish(level, expression(last).cls);
  }

  // The number of class contexts of the imported function's type. See Note
  // [The contexts of imported functions kept by number].
  size_t imported_contexts(const Global<int32_t>& g) const {
    if (const KnownContexts* known = ai_.ai_known_contexts)
      if (const uint32_t* n = known->find(g.glob_module, g.glob_object)) return *n;
    return look_up_contexts(g);
  }
  [[gnu::noinline]] size_t look_up_contexts(const Global<int32_t>& g) const {
    const size_t n = imported_fun_type(ro_, g).ft_type.st_context.size();
    KnownContexts* known = ai_.ai_known_contexts;
    if (known != nullptr && n <= UINT32_MAX) known->put(g.glob_module, g.glob_object, static_cast<uint32_t>(n));
    return n;
  }

  [[gnu::always_inline]] const Expression* start_application(const App& a, ChainLevel& level) {
    const ExprArgsView args = a.app_args;
    const int32_t classified = static_cast<int32_t>(ai_.ai_cons_class.size());
    if (const auto* f = std::get_if<SK_Function>(&a.app_symbol.symb_kind)) {
      const Global<int32_t>& g = f->global;
      if (g.glob_module == ro_.ro_main_module) {
        if (g.glob_object < classified)
          return start_by_formals(ovc::at(ai_.ai_cons_class, g.glob_object).cc_args, args, level);
        return start_list(args, level);
      }
      const size_t contexts = imported_contexts(g);
      if (g.glob_module == ro_.ro_strict_list_module && !args.empty() && contexts > 0) {
        const Requirement first = expression(args[0]);
        unify(ClassActive, first.cls);
        return start_list(args.subspan(1), level);
      }
      if (contexts > 0 && args.size() >= contexts)
        return start_overloaded_application(imported_fun_type(ro_, g), contexts, args, level);
      return start_list(args, level);
    }
    if (const auto* l = std::get_if<SK_LocalMacroFunction>(&a.app_symbol.symb_kind)) {
      if (l->index < classified)
        return start_by_formals(ovc::at(ai_.ai_cons_class, l->index).cc_args, args, level);
      return start_list(args, level);
    }
    if (const auto* g = std::get_if<SK_GeneratedFunction>(&a.app_symbol.symb_kind)) {
      const GeneratedFunction& gf = generated_function_at(ai_.ai_function_heap, (*g)->fun_ptr);
      return start_by_formals(gf.gf_cons_args.cc_args, args, level);
    }
    return start_list(args, level);
  }

  // See Note [A chain of applications walked for its requirements in a loop].
  // An application whose last argument is none is walked as it always was;
  // only a chain takes the stack. Out of line, so that the walk's level for
  // the other kinds of node keeps a small frame.
  [[gnu::noinline]] Requirement application(const App& a) {
    ChainLevel level;
    const Expression* last = start_application(a, level);
    if (last == nullptr) return Requirement{level.cls, false};
    if (const auto* inner = std::get_if<App>(last)) return application_chain(level, *inner);
    return finish(level, expression(last).cls);
  }

  [[gnu::noinline]] Requirement application_chain(const ChainLevel& outermost, const App& next) {
    std::vector<ChainLevel>& levels = ai_.ai_chain_levels;
    const size_t base = levels.size();
    levels.push_back(outermost);
    const App* app = &next;
    Requirement r;
    for (;;) {
      ChainLevel level;
      const Expression* last = start_application(*app, level);
      if (last == nullptr) {
        r = Requirement{level.cls, false};
        break;
      }
      const auto* inner = std::get_if<App>(last);
      if (inner == nullptr) {
        r = finish(level, expression(last).cls);
        break;
      }
      levels.push_back(level);
      app = inner;
    }
    while (levels.size() > base) {
      const ChainLevel level = levels.back();
      levels.pop_back();
      r = finish(level, r.cls);
    }
    return r;
  }

  // An imported overloaded function: its dictionaries active, its other
  // arguments passive.
  [[gnu::noinline]] const Expression* start_overloaded_application(const FunType& ft, size_t contexts,
                                                                   ExprArgsView args, ChainLevel& level) {
    std::vector<int32_t> formals(contexts, ClassActive);
    formals.insert(formals.end(), static_cast<size_t>(std::max(ft.ft_arity, 0)), ClassPassive);
    return start_by_formals(formals, args, level);
  }

  void selectors(const std::vector<Selection>& path) {
    for (const Selection& s : path) {
      if (const auto* a = std::get_if<ArraySelection>(&s)) {
        expression(a->index);
      } else if (const auto* d = std::get_if<DictionarySelection>(&s)) {
        expression(d->index);
        const Requirement r = bound_var(d->dictionary);
        unify(ClassActive, r.cls);
      }
    }
  }

  // Every used variable of the list gets the next class variable and the
  // next position; an unused one gets unused_info when there is one.
  void number_variables(const FreeVar& v, bool pattern) {
    if (v.fv_count > 0) {
      ai_.ai_var_heap.editPtr(v.fv_info_ptr)
          .emplace<VI_AccVar>(VI_AccVar{ai_.ai_next_class_var, ai_.ai_next_local_index});
      ++ai_.ai_next_class_var;
      ++ai_.ai_next_local_index;
    } else if (pattern) {
      ai_.ai_var_heap.editPtr(v.fv_info_ptr).emplace<VI_Count>(VI_Count{0, false});
    }
  }

  Requirement let(const Let& l) {
    const int32_t c0 = ai_.ai_next_class_var;
    for (const LetBind& b : l.let_strict_binds) number_variables(b.lb_dst, false);
    for (const LetBind& b : l.let_lazy_binds) number_variables(b.lb_dst, false);
    int32_t k = c0;
    auto requirements_of_let_binds = [&](LetBindsView binds) {
      for (const LetBind& b : binds) {
        if (b.lb_dst.fv_count <= 0) continue;
        const Requirement r = expression(b.lb_src);
        unify(k, r.cls);
        ++k;
      }
    };
    requirements_of_let_binds(l.let_strict_binds);
    requirements_of_let_binds(l.let_lazy_binds);
    return expression(l.let_expr);
  }

  // The right-hand sides of the alternatives, rhs_of(a) of each a in turn.
  template <class Alternatives, class Rhs>
  AlternativesRequirements requirements_of_alternatives(const Alternatives& alternatives, Rhs rhs_of) {
    AlternativesRequirements result;
    // See Note [The counts of alternatives on a stack].
    // See Note [The counts of a body walked where they lie].
    result.counts_base = ai_.ai_counts_top;
    result.unsafe_base = ai_.ai_alternative_unsafe.size();
    RefCounts* const r0 = ai_.ai_cur_ref_counts;
    const int32_t n = r0->size();
    for (const auto& a : alternatives) {
      ai_.ai_cur_ref_counts = &take_counts(ai_, n);
      const Requirement r = expression(rhs_of(a));
      ai_.ai_alternative_unsafe.push_back(r.unsafe ? 1 : 0);
      result.cls = combine_classes(r.cls, result.cls);
    }
    ai_.ai_cur_ref_counts = r0;
    return result;
  }

  AlternativesRequirements algebraic_guards(const AlgebraicAlternatives& alts) {
    for (const AlgebraicPattern& p : alts)
      for (const FreeVar& v : p.ap_vars) number_variables(v, true);
    return requirements_of_alternatives(alts, [](const AlgebraicPattern& p) { return p.ap_expr; });
  }

  AlternativesRequirements consumer_requirements_of_guards(const CasePatterns& guards) {
    return std::visit(overloaded{
                          [&](const AlgebraicPatterns& p) { return algebraic_guards(p.patterns); },
                          [&](const OverloadedListPatterns& p) { return algebraic_guards(p.patterns); },
                          [&](const BasicPatterns& p) {
                            return requirements_of_alternatives(p.patterns,
                                                                [](const BasicPattern& b) { return b.bp_expr; });
                          },
                          [&](const NoPattern&) {
                            return requirements_of_alternatives(std::span<const Expression* const>(),
                                                                [](const Expression* e) { return e; });
                          },
                          [&](const DynamicPatterns&) -> AlternativesRequirements {
                            rule_does_not_match("consumer_requirements_of_guards", "classify");
                          },
                      },
                      guards);
  }

  void requirements_of_list_decons(const CasePatterns& guards) {
    const auto* ol = std::get_if<OverloadedListPatterns>(&guards);
    if (ol == nullptr) return;
    if (std::holds_alternative<OverloadedList>(ol->type)) {
      if (const auto* app = std::get_if<App>(ol->decons);
          app != nullptr && std::holds_alternative<SK_Function>(app->app_symbol.symb_kind) && app->app_args.size() == 1) {
        const Requirement r = expression(app->app_args[0]);
        unify(ClassActive, r.cls);
        return;
      }
    }
    expression(ol->decons);
  }

  // Note [The types of a case's alternatives asked for ahead]
  // Fusion's walk gives the variables of a case's constructor alternatives
  // their types as it comes to the case: it reads the case's expression
  // cell, the case type the cell holds and the lists of the alternatives'
  // types, each read behind the one before, of records typing made long
  // before. At a million lines none of them is in the cache, and the walk
  // waited for memory at each step. Without fusion the analysis walks the
  // same body just before the walk does (see Note [Each group analysed as
  // the transformation reaches it] in trans.cpp), so it asks for the cell
  // as it comes to the case and, as it leaves the case, when the cell has
  // come in, for the case type the cell holds. Nothing is written and
  // nothing is decided on what is read: a cell of no heap, or one holding
  // anything but a case type, is left alone. With fusion every group is
  // analysed before the first is transformed, and the fetches, a few
  // instructions a case, come too early to matter. At a million lines the
  // wait of the walk's stores fell from about 280 samples (of 20 kHz) to
  // about 80, and the analysis and the walk together by about 150.
  static void fetch_case_info_ahead(const Case& c) {
    fetch_record_ahead(static_cast<const Cell<ExprInfo>*>(c.case_info_ptr.raw()));
  }
  static void fetch_case_type_ahead(const Case& c) {
    const auto* cell = static_cast<const Cell<ExprInfo>*>(c.case_info_ptr.raw());
    if (cell->owner <= heap_detail::uninitialised_marker) return;
    if (const auto* ct = std::get_if<EI_CaseType>(&cell->value)) fetch_record_ahead(&*ct->type);
  }

  // Note [A case of one alternative walked in place]
  // A case without a default whose only alternative matches a constructor
  // (a record's, a tuple's, a pattern of one constructor) runs that
  // alternative whenever it runs: the merge of its counts gives the
  // alternative's own, which are then added to those before the case. The
  // sum does not depend on the order of the uses, so the alternative is
  // walked on the counts before the case, with no counts of its own to
  // push, merge and add; the alternative can hand control on to nothing,
  // so the case is active, and it is safe where its type has that one
  // constructor. What the walk unifies, and in what order, is as in the
  // walk of a case of many alternatives.
  static const AlgebraicAlternatives* sole_alternative(const Case& c) {
    if (c.case_default) return nullptr;
    const AlgebraicAlternatives* alts = nullptr;
    if (const auto* alg = std::get_if<AlgebraicPatterns>(&c.case_guards)) alts = &alg->patterns;
    else if (const auto* ol = std::get_if<OverloadedListPatterns>(&c.case_guards)) alts = &ol->patterns;
    return alts != nullptr && alts->size() == 1 ? alts : nullptr;
  }

  Requirement case_of_one_alternative(const Case& c, const AlgebraicPattern& p, int32_t scrutinee_class) {
    for (const FreeVar& v : p.ap_vars) number_variables(v, true);
    const Requirement r = expression(p.ap_expr);
    std::vector<AlternativeTriple>& triples = ai_.ai_triples;
    triples.clear();
    triples.push_back(AlternativeTriple{p.ap_symbol.glob_object.ds_index, 0, r.unsafe});
    const AlternativesProperties properties =
        case_alternatives_properties(ro_.ro_common_defs, false, c.case_guards, triples);
    const bool safe = c.case_from_dynamic || alternatives_complete(properties, triples, ai_.ai_keys);
    const bool active = properties.no_fall_through;
    unify(active ? ClassActive : ClassUnsafeActive, scrutinee_class);
    if (active) ai_.ai_cases_of_vars_for_function.emplace_back(safe, &c);
    requirements_of_list_decons(c.case_guards);
    return Requirement{combine_classes(combine_classes(r.cls, ClassPassive), ClassPassive), !safe};
  }

  Requirement case_(const Case& c) {
    // See Note [The types of a case's alternatives asked for ahead].
    fetch_case_info_ahead(c);
    const Requirement e = expression(c.case_expr);
    // See Note [A case of one alternative walked in place].
    if (const AlgebraicAlternatives* only = sole_alternative(c)) {
      const Requirement r = case_of_one_alternative(c, only->front(), e.cls);
      fetch_case_type_ahead(c);
      return r;
    }
    // See Note [The counts of a body walked where they lie].
    RefCounts* const environment = ai_.ai_cur_ref_counts;
    const size_t default_slot = ai_.ai_counts_top;
    RefCounts& default_counts = take_counts(ai_, environment->size());
    ai_.ai_cur_ref_counts = &default_counts;
    const Requirement d = c.case_default ? expression(*c.case_default) : Requirement{};
    const AlternativesRequirements g = consumer_requirements_of_guards(c.case_guards);
    const CountsOnStack alternative_counts{ai_.ai_counts, g.counts_base, ai_.ai_counts_top - g.counts_base};
    const std::span<const uint8_t> alternative_unsafe = std::span(ai_.ai_alternative_unsafe).subspan(g.unsafe_base);
    const bool has_default = static_cast<bool>(c.case_default);
    // The alternatives sorted by their keys, once for both the properties
    // and the merge of the counts.
    const bool keyed = patterns_have_constructors(c.case_guards);
    std::vector<AlternativeTriple>& triples = ai_.ai_triples;
    triples.clear();
    if (keyed) {
      std::vector<int32_t>& keys = ai_.ai_keys;
      pattern_constructors_into(c.case_guards, keys);
      sort_alternative_flags_into(std::span(keys).first(std::min(keys.size(), alternative_counts.size())),
                                  alternative_unsafe.size(),
                                  [&](size_t i) { return alternative_unsafe[i] != 0; }, triples);
    }
    RefCounts counts = merge_alternative_counts(has_default, keyed, triples, alternative_counts, default_counts);
    ai_.ai_counts_top = default_slot;
    ai_.ai_alternative_unsafe.resize(g.unsafe_base);
    const AlternativesProperties properties =
        case_alternatives_properties(ro_.ro_common_defs, has_default, c.case_guards, triples);
    const bool safe =
        c.case_from_dynamic || (has_default && !d.unsafe) || alternatives_complete(properties, triples, ai_.ai_keys);
    // The sum does not depend on which of the two is added to the other.
    environment->add_all(std::move(counts));
    ai_.ai_cur_ref_counts = environment;
    const bool active = properties.no_fall_through;
    unify(active ? ClassActive : ClassUnsafeActive, e.cls);
    if (active) ai_.ai_cases_of_vars_for_function.emplace_back(safe, &c);
    requirements_of_list_decons(c.case_guards);
    fetch_case_type_ahead(c);
    return Requirement{combine_classes(g.cls, d.cls), !safe};
  }

  const ConsumerAnalysisRO& ro_;
  AnalyseInfo& ai_;
};

// ---------------------------------------------------------------------------
// Marking the active cases

// A recorded case: its safety, the case, and the function whose body holds
// it.
struct RecordedCase {
  bool safe = false;
  const Case* kase = nullptr;
  int32_t fun = -1;
};

// The old info is moved into the mark, not copied: the cell is its only
// holder and is overwritten at once.
void set_extended_expr_info(ExprInfoPtr p, ExtendedExprInfo x, ExpressionHeap& heap) {
  ExprInfo& cell = heap.editPtr(p);
  if (const auto* e = std::get_if<EI_Extended>(&cell)) {
    Shared<ExprInfo> inner = e->fields->info;
    cell = ExprInfo(EI_Extended{Shared<EI_ExtendedFields>(EI_ExtendedFields{std::move(x), std::move(inner)})});
    return;
  }
  Shared<ExprInfo> inner{std::move(cell)};
  cell = ExprInfo(EI_Extended{Shared<EI_ExtendedFields>(EI_ExtendedFields{std::move(x), std::move(inner)})});
}

int32_t pattern_variable_index(const VarInfo& info, std::string_view rule) {
  if (const auto* acc = std::get_if<VI_AccVar>(&info)) return acc->position;
  if (const auto* count = std::get_if<VI_Count>(&info); count != nullptr && count->count == 0 && !count->registered)
    return -1;
  rule_does_not_match(rule, "classify");
}

// The constructor alternatives of the patterns, null for any other kind.
const AlgebraicAlternatives* constructor_alternatives(const CasePatterns& patterns) {
  if (const auto* alg = std::get_if<AlgebraicPatterns>(&patterns)) return &alg->patterns;
  if (const auto* ol = std::get_if<OverloadedListPatterns>(&patterns)) return &ol->patterns;
  return nullptr;
}

// The linearity of a pattern variable: its argument's or local's bit, true
// for a variable the body does not use. Inline: the lists of linearity
// and their comparison ask for it at every pattern variable.
[[gnu::always_inline]] inline bool pattern_variable_linearity(const BitList& bits, const FreeVar& v, const VarHeap& var_heap,
                                std::string_view rule) {
  const int32_t i = pattern_variable_index(var_heap.readPtr(v.fv_info_ptr), rule);
  return i == -1 ? true : static_cast<bool>(at(bits, i));
}

std::vector<BitList> linearity_of_patterns(const BitList& bits, const CasePatterns& patterns,
                                          const VarHeap& var_heap, std::string_view rule) {
  const AlgebraicAlternatives* alts = constructor_alternatives(patterns);
  std::vector<BitList> result;
  if (alts == nullptr) return result;
  result.reserve(alts->size());
  for (const AlgebraicPattern& p : *alts) {
    BitList& alternative = result.emplace_back();
    for (const FreeVar& v : p.ap_vars) alternative.push_back(pattern_variable_linearity(bits, v, var_heap, rule));
  }
  return result;
}

// Note [A case marked again as it was]
// Fusion re-analyses every group it transforms, and the re-analysis marks
// the active cases of its members again, nearly all of them with the mark
// the last analysis gave them: each mark was a new record in a new node,
// and the old one was freed. A cell that already holds the very mark the
// analysis makes (no fusion information, the same linearity and the same
// flag) over its information is left as it is: it holds the value a new
// mark would give it. The linearity is compared with the one held as it
// is read off the patterns, and its lists are made only for a mark that
// differs: the comparison reads the variables in the order the lists are
// made in, so a variable that stops the analysis stops it either way.
const EEI_ActiveCase* plain_mark_held(const ExprInfo& cell) {
  const auto* e = std::get_if<EI_Extended>(&cell);
  if (e == nullptr) return nullptr;
  const auto* held = std::get_if<EEI_ActiveCase>(&e->fields->extension);
  if (held == nullptr || !held->aci_holds_no_fold()) return nullptr;
  return held;
}

// Whether linearity_of_patterns would give `held`.
bool linearity_of_patterns_is(const std::vector<BitList>& held, const BitList& bits,
                              const CasePatterns& patterns, const VarHeap& var_heap, std::string_view rule) {
  const AlgebraicAlternatives* alts = constructor_alternatives(patterns);
  if (alts == nullptr) return held.empty();
  if (held.size() != alts->size()) return false;
  size_t k = 0;
  for (const AlgebraicPattern& p : *alts) {
    const BitList& alternative = held[k++];
    if (alternative.size() != p.ap_vars.size()) return false;
    size_t j = 0;
    for (const FreeVar& v : p.ap_vars)
      if (alternative[j++] != pattern_variable_linearity(bits, v, var_heap, rule)) return false;
  }
  return true;
}

// Note [Cases marked only where fusion reads the marks]
// The mark of an active case is read by fusion alone. Without it the walk
// of the groups hands every case on through its parts without a look at
// its cell (transform_case); the copy of a consumer's body that a
// specialisation makes (Copier in transform_unfold.cpp) gives a copied
// case the information its cell holds under the mark, as it would an
// unmarked cell's; and once the groups are done the tidy-up takes every
// mark off again, leaving the cell's information as it was. So without
// fusion each mark, its node and its lists of linearity were made, copied
// and freed for nothing (10,000 marks at 100,000 lines, 6.4 M instructions,
// and 1.8 MB of the run's peak): the analyses make none and list no cell to
// be tidied up. They still read the pattern variables as a mark's linearity
// would, in the same order, so that a variable that stops the analysis
// stops it either way.
void mark_case(const RecordedCase& r, const ConsClasses& cc, const VarHeap& var_heap, ExpressionHeap& expr_heap,
               std::string_view rule, bool marks_read, std::vector<ExprInfoPtr>& marked) {
  if (!marks_read) {
    if (const AlgebraicAlternatives* alts = constructor_alternatives(r.kase->case_guards))
      for (const AlgebraicPattern& p : *alts)
        for (const FreeVar& v : p.ap_vars)
          static_cast<void>(pattern_variable_linearity(cc.cc_linear_bits, v, var_heap, rule));
    return;
  }
  marked.push_back(r.kase->case_info_ptr);
  // See Note [A case marked again as it was].
  const EEI_ActiveCase* held = plain_mark_held(expr_heap.readPtr(r.kase->case_info_ptr));
  if (held != nullptr && held->aci_flag == r.safe &&
      linearity_of_patterns_is(held->aci_fourth, cc.cc_linear_bits, r.kase->case_guards, var_heap, rule))
    return;
  EEI_ActiveCase mark;
  mark.aci_fourth = linearity_of_patterns(cc.cc_linear_bits, r.kase->case_guards, var_heap, rule);
  mark.aci_flag = r.safe;
  set_extended_expr_info(r.kase->case_info_ptr, ExtendedExprInfo(std::move(mark)), expr_heap);
}

const VI_AccVar& scrutinee_info(const BoundVar& v, const VarHeap& var_heap) {
  const auto* acc = std::get_if<VI_AccVar>(&var_heap.readPtr(v.var_info_ptr));
  if (acc == nullptr) selector_does_not_match();
  return *acc;
}

// The first analysis: a local variable is judged by its class variable.
void mark_active_cases(std::span<const RecordedCase> cases, std::span<const int32_t> subst,
                       const std::vector<ConsClasses>& cons_classes, const VarHeap& var_heap,
                       ExpressionHeap& expr_heap, bool marks_read, std::vector<ExprInfoPtr>& marked) {
  constexpr std::string_view kRule = "<case expression> [line: 0];90923;412";
  for (const RecordedCase& r : cases) {
    const Expression* e = r.kase->case_expr;
    if (const auto* v = std::get_if<Var>(e)) {
      const VI_AccVar& acc = scrutinee_info(*v, var_heap);
      const ConsClasses& cc = at(cons_classes, r.fun);
      const int32_t p = acc.position;
      const bool active = p < cc.cc_value ? at(cc.cc_args, p) == ClassActive
                                              : skip_indirections(subst, acc.class_var) == ClassActive;
      if (active && at(cc.cc_linear_bits, p)) mark_case(r, cc, var_heap, expr_heap, kRule, marks_read, marked);
    } else if (std::holds_alternative<App>(*e) || std::holds_alternative<ExprApp>(*e)) {
      mark_case(r, at(cons_classes, r.fun), var_heap, expr_heap, kRule, marks_read, marked);
    }
  }
}

// ---------------------------------------------------------------------------
// Functions by index, generated ones included

struct FunctionAccess {
  std::vector<FunDef>& fun_defs;
  std::vector<ConsClasses>& cons_classes;
  FunctionHeap& function_heap;
  const std::vector<FunctionInfoPtr>* new_functions = nullptr;  // null in the first analysis

  // See Note [A generated function found by its number].
  FunctionInfoPtr find_generated_function(int32_t f) const {
    if (new_functions != nullptr) {
      const FunctionInfoPtr p = generated_function_numbered(*new_functions, f, function_heap);
      if (!p.isNil()) return p;
    }
    internal_error("drat");
  }
  const FunDef& function_definition_of(int32_t f) const {
    if (f < static_cast<int32_t>(fun_defs.size())) return at(fun_defs, f);
    return generated_function_at(function_heap, find_generated_function(f)).gf_fun_def;
  }
  const ConsClasses& classification_of(int32_t f) const {
    if (f < static_cast<int32_t>(cons_classes.size())) return at(cons_classes, f);
    return generated_function_at(function_heap, find_generated_function(f)).gf_cons_args;
  }
  // The classification of a function of the array, where it lies; null for
  // a generated function.
  ConsClasses* classification_in_array(int32_t f) {
    if (f < static_cast<int32_t>(cons_classes.size())) return &at(cons_classes, f);
    return nullptr;
  }
  // The classification of a generated function, where it lies.
  ConsClasses& classification_in_cell(int32_t f) {
    return generated_function_in_place(function_heap, find_generated_function(f)).gf_cons_args;
  }
  // The classification replaced.
  ConsClasses store_classification(int32_t f, ConsClasses c) {
    if (f < static_cast<int32_t>(cons_classes.size())) return std::exchange(at(cons_classes, f), std::move(c));
    return std::exchange(generated_function_in_place(function_heap, find_generated_function(f)).gf_cons_args,
                         std::move(c));
  }
};

const TransformedBody& transformed_body_of(const FunDef& fd) {
  const auto* body = std::get_if<TransformedBody>(&fd.fun_body);
  if (body == nullptr) selector_does_not_match();
  return *body;
}

// The linear bits of a function's variables, and its unused arguments,
// from the counts of its body: those of size slots, read where they are
// raised rather than from a whole array of them.
void read_off_counts(const RefCounts& counts, size_t size, ConsClasses& cc) {
  if (counts.all_two()) {
    cc.cc_linear_bits.assign(size, false);
    return;
  }
  cc.cc_linear_bits.assign(size, true);
  // An argument no slot holds was never used (a raised slot counts 1 or 2).
  // The arguments raised are noted in the one pass over the slots, rather
  // than each sought among them; a function of more than 64 arguments
  // seeks them.
  const size_t args = std::min(cc.cc_args.size(), size);
  uint64_t raised = 0;
  for (const RefCounts::Slot& s : counts.slots()) {
    const auto slot = static_cast<size_t>(s.slot);
    if (s.count >= 2) cc.cc_linear_bits[slot] = false;
    if (slot < args && slot < 64) raised |= uint64_t{1} << slot;
  }
  for (size_t i = 0; i < args; ++i) {
    const bool used = i < 64 ? (raised >> i & 1) != 0 : counts.get(static_cast<int32_t>(i)) != 0;
    if (!used) cc.cc_args[i] = ClassUnused;
  }
}

// What the analysis of a group hands out.
struct GroupOutcome {
  std::vector<RecordedCase> cases;  // in the order they are to be marked
  std::vector<int32_t> subst;
  std::vector<ConsClasses> old_classes;  // in member order, re-analysis only
};

}  // namespace

// Note [The lists of a group's analysis kept from group to group]
// Fusion re-analyses every group it transforms on its own, and each
// analysis of a group made its outcome, its substitution and the lists
// of its cases afresh: a handful of allocations for a group of one small
// function. The caller keeps them from one group to the next instead, in
// a ConsumerAnalysisLists it hands to every analysis (the first analysis
// keeps one for all its groups, the transformation of the groups one for
// all its re-analyses); an analysis empties each list before it fills it,
// and what it hands out is read before the next group is analysed.
namespace {

struct KeptLists final : KeptScratch::Kept {
  GroupOutcome outcome;
  std::vector<int32_t> member_locals;
  std::vector<const TransformedBody*> member_bodies;
  std::vector<std::pair<bool, const Case*>> cases_of_function;
  std::vector<int32_t> keys;
  std::vector<AlternativeTriple> triples;
  // See Note [The counts of a body walked where they lie].
  std::vector<std::unique_ptr<RefCounts>> counts;
  std::vector<uint8_t> alternative_unsafe;
  std::vector<ChainLevel> chain_levels;
  // See Note [The contexts of imported functions kept by number].
  KnownContexts known_contexts;
  std::vector<ExprInfoPtr> marked;
  // See Note [The replaced classifications of a re-analysis used again].
  std::vector<ConsClasses> spare_classes;
};

KeptLists& kept_lists(ConsumerAnalysisLists& lists) { return lists.as<KeptLists>(); }

}  // namespace

ConsumerAnalysisLists::ConsumerAnalysisLists() : KeptScratch(std::make_unique<KeptLists>()) {}

namespace {

// The group step, shared by the first analysis and the re-analysis.
struct GroupAnalysis {
  const ConsumerAnalysisRO& ro;
  FunctionAccess& functions;
  VarHeap& var_heap;
  bool reanalysis = false;

  int32_t local_count(int32_t f, const FunDef& fd) const {
    if (!reanalysis) return static_cast<int32_t>(fd.fun_info.fi_local_vars.size());
    // See Note [The locals the consumer analysis finds, counted by the
    // count] in transform.cpp.
    const auto counted = std::lower_bound(used_locals.begin(), used_locals.end(), std::pair<int32_t, int32_t>{f, -1});
    if (counted != used_locals.end() && counted->first == f && counted->second >= 0) return counted->second;
    return count_locals(transformed_body_of(fd).tb_rhs, 0);
  }

  using Outcome = GroupOutcome;
  KeptLists& lists;
  std::span<const std::pair<int32_t, int32_t>> used_locals{};
  // The first analysis walks every function in the order of the groups, so
  // it asks for the next one's body ahead; the re-analysis, which walks the
  // groups fusion rebuilt, does not. See Note [The functions walked fetched
  // ahead] in functions_ahead.h.
  FunctionsAhead* ahead = nullptr;

  // Note [The replaced classifications of a re-analysis used again]
  // Each member starts a run with a classification of its own, which
  // replaces the one it had; the re-analysis keeps the replaced ones to
  // compare with until its next run. That run gives their lists, emptied,
  // to the members' new classifications instead of letting them go and
  // making new ones: a classification made so is the empty one, lists and
  // all, as one made anew is.
  ConsClasses fresh_classification(std::vector<ConsClasses>& spare) const {
    ConsClasses c;
    if (spare.empty()) return c;
    c.cc_args = std::move(spare.back().cc_args);
    c.cc_linear_bits = std::move(spare.back().cc_linear_bits);
    spare.pop_back();
    c.cc_args.clear();
    c.cc_linear_bits.clear();
    return c;
  }

  // The outcome lies in the kept lists until the next run.
  const Outcome& run(const GroupMembers& members) {
    KeptLists& kept = lists;
    Outcome& out = kept.outcome;
    out.cases.clear();
    // See Note [The replaced classifications of a re-analysis used again].
    std::vector<ConsClasses>& spare = kept.spare_classes;
    if (reanalysis) {
      for (ConsClasses& old : out.old_classes) spare.push_back(std::move(old));
      out.old_classes.clear();
    }
    int32_t next_class = 0;
    int32_t locals = 0;
    // Each member's count of locals, which the re-analysis finds by a walk
    // of its body: walked once.
    std::vector<int32_t>& member_locals = kept.member_locals;
    member_locals.clear();
    // Each member's body, found once for both walks over the members: the
    // analysis changes a definition only in its classification.
    std::vector<const TransformedBody*>& member_bodies = kept.member_bodies;
    member_bodies.clear();
    for (int32_t f : members) {
      const FunDef& fd = functions.function_definition_of(f);
      const TransformedBody& body = transformed_body_of(fd);
      member_bodies.push_back(&body);
      auto number_arguments = [&](OneInPlaceVector<int32_t>& classes) {
        classes.reserve(body.tb_args.size());
        for (size_t i = 0; i < body.tb_args.size(); ++i) {
          var_heap.editPtr(body.tb_args[i].fv_info_ptr)
              .emplace<VI_AccVar>(VI_AccVar{next_class, static_cast<int32_t>(i)});
          classes.push_back(next_class++);
        }
      };
      // The first analysis meets only functions of the array, each with the
      // empty classification the array was made with: it is filled where it
      // lies rather than replaced by an empty one filled aside.
      ConsClasses* in_array = reanalysis ? nullptr : functions.classification_in_array(f);
      if (in_array != nullptr) {
        number_arguments(in_array->cc_args);
      } else {
        ConsClasses initial = reanalysis ? fresh_classification(spare) : ConsClasses{};
        number_arguments(initial.cc_args);
        ConsClasses old = functions.store_classification(f, std::move(initial));
        if (reanalysis) out.old_classes.push_back(std::move(old));
      }
      member_locals.push_back(local_count(f, fd));
      locals += member_locals.back();
    }
    out.subst.assign(static_cast<size_t>(next_class) + static_cast<size_t>(locals), ClassPassive);
    kept.cases_of_function.clear();
    AnalyseInfo ai{var_heap,
                   functions.cons_classes,
                   nullptr,
                   out.subst,
                   next_class,
                   0,
                   kept.cases_of_function,
                   functions.function_heap,
                   kept.keys,
                   kept.triples,
                   kept.counts,
                   0,
                   kept.alternative_unsafe,
                   kept.chain_levels,
                   reanalysis ? nullptr : &kept.known_contexts};
    // The cases of every member in the order each member's walk recorded
    // them, the members in order; turned round at the end. See below.
    size_t m = 0;
    for (int32_t f : members) {
      const TransformedBody& body = *member_bodies[m];
      const int32_t a = static_cast<int32_t>(body.tb_args.size());
      const size_t size = static_cast<size_t>(a) + static_cast<size_t>(member_locals[m++]);
      ai.ai_counts_top = 0;
      ai.ai_cur_ref_counts = &take_counts(ai, static_cast<int32_t>(size));
      ai.ai_next_local_index = a;
      if (ahead != nullptr) {
        ahead->fetch();
        ahead->advance();
      }
      Requirements(ro, ai).expression(body.tb_rhs);
      // A function of the array is classified where it lies; a generated
      // one through a copy stored back.
      if (ConsClasses* in_array = functions.classification_in_array(f)) {
        read_off_counts(*ai.ai_cur_ref_counts, size, *in_array);
      } else {
        read_off_counts(*ai.ai_cur_ref_counts, size, functions.classification_in_cell(f));
      }
      for (const auto& [safe, kase] : ai.ai_cases_of_vars_for_function) out.cases.push_back(RecordedCase{safe, kase, f});
      ai.ai_cur_ref_counts = nullptr;
      ai.ai_cases_of_vars_for_function.clear();
    }
    // The cases of the latest member come first, each member's last
    // recorded first: the whole list turned round, without a list per
    // member.
    std::reverse(out.cases.begin(), out.cases.end());
    // Nothing is unified once the members are walked; what follows only asks
    // for the constant each class stands for. A small group's chains are too
    // short to be worth the pass.
    if (out.subst.size() > 64) resolve_indirections(out.subst);
    return out;
  }
};

bool equal_classifications(const ConsClasses& now, const ConsClasses& old) {
  if (now.cc_args.size() != old.cc_args.size()) {
    if (now.cc_args.empty() || old.cc_args.empty()) rule_does_not_match("equalCCArgs;325", "classify");
  }
  const size_t common = std::min(now.cc_args.size(), old.cc_args.size());
  for (size_t i = 0; i < common; ++i)
    if (now.cc_args[i] != old.cc_args[i]) return false;
  if (now.cc_args.size() != old.cc_args.size()) rule_does_not_match("equalCCArgs;325", "classify");
  for (int32_t i = 0; i < now.cc_value; ++i) {
    if (static_cast<size_t>(i) >= now.cc_linear_bits.size() || static_cast<size_t>(i) >= old.cc_linear_bits.size())
      rule_does_not_match("equalCCBits;327", "classify");
    if (now.cc_linear_bits[i] != old.cc_linear_bits[i]) return false;
  }
  return true;
}

}  // namespace

bool marks_of_group_hold(const MarksOfGroups& marks, size_t g, std::span<const ExprInfoPtr> marked_cases,
                         const ExpressionHeap& expr_heap) {
  if (g >= marks.mg_ends.size()) return false;
  const size_t made = marks.mg_safe.size();
  const size_t begin = g == 0 ? 0 : marks.mg_ends[g - 1];
  const size_t end = marks.mg_ends[g];
  if (end > made || made > marked_cases.size()) return false;
  for (size_t k = begin; k < end; ++k) {
    const EEI_ActiveCase* held = plain_mark_held(expr_heap.readPtr(marked_cases[made - 1 - k]));
    if (held == nullptr || held->aci_flag != marks.mg_safe[k]) return false;
  }
  return true;
}

namespace {

struct FirstAnalysisState final : GroupByGroupAnalysis::State {
  ConsumerAnalysisContext& context;
  ConsumerAnalysisResult& result;
  const ConsumerAnalysisRO ro;
  // The first analysis meets no generated function.
  FunctionHeap function_heap;
  FunctionAccess functions;
  ConsumerAnalysisLists lists;
  GroupAnalysis analysis;
  std::vector<ExprInfoPtr> marked;
  // The groups analysed and the functions of those to come, fetched ahead;
  // see GroupAnalysis::ahead.
  const std::vector<Group>* groups = nullptr;
  std::optional<FunctionsAhead> ahead;

  FirstAnalysisState(ConsumerAnalysisContext& c, ConsumerAnalysisResult& r)
      : context(c),
        result(r),
        ro{c.ca_common_defs, c.ca_imported_funs, c.ca_main_module, c.ca_strict_list_module},
        functions{c.ca_fun_defs, r.cons_classes, function_heap, nullptr},
        analysis{ro, functions, c.ca_var_heap, false, kept_lists(lists)} {}

  // The caller's list of groups, from group g on, is the one fetched ahead.
  void follow(const std::vector<Group>& followed, size_t g) {
    if (groups == &followed) return;
    groups = &followed;
    ahead.emplace(followed, context.ca_fun_defs, g);
    analysis.ahead = &*ahead;
  }
};

}  // namespace

GroupByGroupAnalysis::GroupByGroupAnalysis(ConsumerAnalysisContext& context, ConsumerAnalysisResult& result) {
  const int32_t n = static_cast<int32_t>(context.ca_fun_defs.size()) + context.ca_range.ir_from - context.ca_range.ir_to;
  // Made empty in place, not copied from an empty one.
  result.cons_classes.resize(static_cast<size_t>(std::max(n, 0)));
  state_ = std::make_unique<FirstAnalysisState>(context, result);
}

GroupByGroupAnalysis::~GroupByGroupAnalysis() = default;

void GroupByGroupAnalysis::analyse(const std::vector<Group>& groups, size_t g) {
  FirstAnalysisState& s = static_cast<FirstAnalysisState&>(*state_);
  s.follow(groups, g);
  const GroupMembers& members = groups[g].gr_members;
  ConsumerAnalysisContext& context = s.context;
  ConsumerAnalysisResult& result = s.result;
  const GroupAnalysis::Outcome& out = s.analysis.run(members);
  // determine_classification, in place.
  for (int32_t f : members) {
    ConsClasses& cc = at(result.cons_classes, f);
    for (int32_t& c : cc.cc_args) c = skip_indirections(out.subst, c);
    cc.cc_value = static_cast<int32_t>(cc.cc_args.size());
  }
  std::vector<ExprInfoPtr>& marked = s.marked;
  const size_t before = marked.size();
  mark_active_cases(out.cases, out.subst, result.cons_classes, context.ca_var_heap, context.ca_expr_heap,
                    context.ca_marks_read, marked);
  if (context.ca_marks_of_groups) {
    // The flag each cell holds now is the one its mark was given.
    MarksOfGroups& marks = result.marks_of_groups;
    for (size_t k = before; k < marked.size(); ++k)
      marks.mg_safe.push_back(plain_mark_held(context.ca_expr_heap.readPtr(marked[k]))->aci_flag);
    marks.mg_ends.push_back(static_cast<uint32_t>(marked.size()));
  }
}

std::vector<ExprInfoPtr> GroupByGroupAnalysis::finish() {
  const std::vector<ExprInfoPtr>& marked = static_cast<const FirstAnalysisState&>(*state_).marked;
  return std::vector<ExprInfoPtr>(marked.rbegin(), marked.rend());
}

ConsumerAnalysisResult analyseGroups(ConsumerAnalysisContext& context) {
  ConsumerAnalysisResult result;
  GroupByGroupAnalysis analysis(context, result);
  for (size_t g = 0; g < context.ca_groups.size(); ++g) analysis.analyse(context.ca_groups, g);
  result.marked_cases = analysis.finish();
  return result;
}

ReanalysisResult reanalyseGroups(ReanalysisContext& context) {
  const ConsumerAnalysisRO ro{context.ra_common_defs, context.ra_imported_funs, context.ra_main_module,
                              context.ra_strict_list_module};
  FunctionAccess functions{context.ra_fun_defs, context.ra_cons_classes, context.ra_function_heap,
                           &context.ra_new_functions};
  GroupAnalysis analysis{ro, functions, context.ra_var_heap, true, kept_lists(context.ra_lists),
                         context.ra_used_locals};
  ReanalysisResult result;
  std::vector<ExprInfoPtr>& marked = kept_lists(context.ra_lists).marked;
  marked.clear();
  constexpr std::string_view kRule = "<case expression> [line: 0];113523;432";
  for (const Group& group : context.ra_groups) {
    const GroupAnalysis::Outcome& out = analysis.run(group.gr_members);
    size_t k = 0;
    for (int32_t f : group.gr_members) {
      if (k >= out.old_classes.size()) rule_does_not_match("collect_classifications;84", "classify");
      if (ConsClasses* in_array = functions.classification_in_array(f)) {
        // determine_classification, in place.
        for (int32_t& c : in_array->cc_args) c = skip_indirections(out.subst, c);
        in_array->cc_value = static_cast<int32_t>(in_array->cc_args.size());
        if (result.unchanged) result.unchanged = equal_classifications(*in_array, out.old_classes[k]);
      } else {
        ConsClasses resolved = determine_classification(functions.classification_of(f), out.subst);
        if (result.unchanged) result.unchanged = equal_classifications(resolved, out.old_classes[k]);
        functions.store_classification(f, std::move(resolved));
      }
      ++k;
    }
    // Only arguments are judged, by their resolved class; only a variable
    // or an application of a function is a scrutinee worth marking.
    for (const RecordedCase& r : out.cases) {
      const Expression* e = r.kase->case_expr;
      if (const auto* v = std::get_if<Var>(e)) {
        const VI_AccVar& acc = scrutinee_info(*v, context.ra_var_heap);
        const ConsClasses& cc = functions.classification_of(r.fun);
        const int32_t p = acc.position;
        if (p < cc.cc_value && at(cc.cc_args, p) == ClassActive && at(cc.cc_linear_bits, p))
          mark_case(r, cc, context.ra_var_heap, context.ra_expr_heap, kRule, context.ra_marks_read, marked);
      } else if (std::holds_alternative<App>(*e)) {
        mark_case(r, functions.classification_of(r.fun), context.ra_var_heap, context.ra_expr_heap, kRule,
                  context.ra_marks_read, marked);
      }
    }
  }
  result.marked_cases.assign(marked.rbegin(), marked.rend());
  return result;
}

}  // namespace ovc
