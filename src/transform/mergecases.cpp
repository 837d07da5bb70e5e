#include "transform/mergecases.h"

#include <algorithm>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "core/StdCompare.h"
#include "core/containers.h"
#include "core/deepstack.h"
#include "transform/expression_rebuilder.h"
#include "transform/transform.h"

namespace ovc {

namespace {

// The module of the list types and constructors, and the places of the
// overloaded list constructors among its constructors (a constructor's
// index there is its predefined index less that of _Cons).
constexpr int32_t kPredefinedModule = 1;
constexpr int32_t kOverloadedConsIndex = PD_OverloadedConsSymbol - PD_ConsSymbol;
constexpr int32_t kOverloadedNilIndex = PD_OverloadedNilSymbol - PD_ConsSymbol;

struct ListConstructors {
  int32_t cons;
  int32_t nil;
};

// The cons and nil of the predefined list types that overloaded list
// alternatives can be merged with: lazy, head strict, tail strict, both.
Optional<ListConstructors> constructors_of_list_type(const Global<int32_t>& type) {
  if (type.glob_module != kPredefinedModule) return No;
  switch (type.glob_object) {
    case 1:
      return ListConstructors{PD_ConsSymbol, PD_NilSymbol};
    case 2:
      return ListConstructors{PD_StrictConsSymbol, PD_StrictNilSymbol};
    case 4:
      return ListConstructors{PD_TailStrictConsSymbol, PD_TailStrictNilSymbol};
    case 5:
      return ListConstructors{PD_StrictTailStrictConsSymbol, PD_StrictTailStrictNilSymbol};
    default:
      return No;
  }
}

constexpr ListConstructors kUnboxedList{PD_UnboxedConsSymbol, PD_UnboxedNilSymbol};
constexpr ListConstructors kUnboxedTailStrictList{PD_UnboxedTailStrictConsSymbol, PD_UnboxedTailStrictNilSymbol};

size_t alternative_count(const CasePatterns& alternatives) {
  return std::visit(overloaded{
                        [](const AlgebraicPatterns& p) { return p.patterns.size(); },
                        [](const BasicPatterns& p) { return p.patterns.size(); },
                        [](const OverloadedListPatterns& p) { return p.patterns.size(); },
                        [](const DynamicPatterns& p) { return p.patterns.size(); },
                        [](const NoPattern&) { return size_t{0}; },
                    },
                    alternatives);
}

// Each alternative's right-hand side given to the function to rewrite with
// its place among the alternatives. A case without alternatives has no
// place to push into.
template <class Rewrite>
CasePatterns map_rhss(CasePatterns alternatives, Arena& arena, Rewrite rewrite) {
  if (std::holds_alternative<NoPattern>(alternatives))
    internal_error("mergecases: a case without alternatives pushed into");
  const size_t n = alternative_count(alternatives);
  size_t i = 0;
  change_each_alternative(arena, alternatives, [&](auto& a) { rhs_of(a) = rewrite(rhs_of(a), i++, n); });
  return alternatives;
}

// The single right-hand side of a case of one algebraic, basic or
// overloaded list alternative; null for any other case.
const Expression* single_rhs(const Case& c) {
  if (c.case_default) return nullptr;
  if (const auto* p = std::get_if<AlgebraicPatterns>(&c.case_guards))
    return p->patterns.size() == 1 ? p->patterns[0].ap_expr : nullptr;
  if (const auto* p = std::get_if<BasicPatterns>(&c.case_guards))
    return p->patterns.size() == 1 ? p->patterns[0].bp_expr : nullptr;
  if (const auto* p = std::get_if<OverloadedListPatterns>(&c.case_guards))
    return p->patterns.size() == 1 ? p->patterns[0].ap_expr : nullptr;
  return nullptr;
}

// Note [Merging in place what the merge has made]
// Each merged alternative makes the case it merged into anew, and a function
// of n alternatives on one variable would make n cases of 1, 2, ..., n
// alternatives, each a copy of the one before: quadratic in time and
// memory (some 8 GB for 10,000 alternatives). The same holds one level down,
// where the alternatives of one constructor are merged one after the other.
// A node that this merge has made itself is held by nothing but the merge
// until the merge hands its result back, so it may be changed in place: the
// first merge into a case of the alternatives copies it, every later one
// adds to the copy, and a put-back let or case that the merge made is
// completed where it is. The alternatives of such a case are found by
// constructor or literal through an index of their own, kept beside the
// case, instead of a search along the list. The result is the one the
// copies would make, step for step: the same rules in the same order, only
// fewer nodes.

// The key under which an alternative is found: alternatives of one
// constructor (module and index) or of equal literals have one key.
std::string alternative_key(const AlgebraicPattern& p) {
  const int32_t parts[2] = {p.ap_symbol.glob_module, p.ap_symbol.glob_object.ds_index};
  return std::string(reinterpret_cast<const char*>(parts), sizeof parts);
}

// equal_basic_value: an integer written out and an integer value are equal
// when the text is the value's decimal form; other literals are equal when
// they are of one kind and of one text (or value).
std::string alternative_key(const BasicPattern& p) {
  return std::visit(overloaded{
                        [](const BVI& v) { return "I" + v.text.str(); },
                        [](const BVInt& v) { return "I" + std::to_string(v.value); },
                        [](const BVC& v) { return "C" + v.text.str(); },
                        [](const BVB& v) { return std::string(v.value ? "B1" : "B0"); },
                        [](const BVR& v) { return "R" + v.text.str(); },
                        [](const BVS& v) { return "S" + v.text.str(); },
                    },
                    p.bp_value);
}

// Two alternatives of one key; the same as comparing their keys, without
// making them.
bool same_key(const AlgebraicPattern& p, const AlgebraicPattern& q) {
  return p.ap_symbol.glob_module == q.ap_symbol.glob_module &&
         p.ap_symbol.glob_object.ds_index == q.ap_symbol.glob_object.ds_index;
}
// Literals have one key exactly when they are equal values.
bool same_key(const BasicPattern& p, const BasicPattern& q) { return equal_basic_value(p.bp_value, q.bp_value); }

// Note [Finding alternatives without an index while they are few]
// Nearly every merge is of a few alternatives, and for those an index by
// key, and a hash set of the nodes the merge made, cost more allocations
// than the searches they spare. So the alternatives of a case are searched
// along their list while the case and those merged into it are no more
// than kFewAlternatives together, and the nodes the merge made along a
// short list while they are no more than kFewNodes; past that the index and
// the set of Note [Merging in place what the merge has made] take over,
// made from what the lists hold. Both ways find the first alternative of a
// key and tell every node the merge made, so the merge is the same either
// way.
constexpr size_t kFewAlternatives = 8;
constexpr size_t kFewNodes = 8;

// No two of the n alternatives at(0), ..., at(n - 1) have one key, told
// apart as the merge tells them while they are few; false for more.
template <class At>
bool keys_apart(size_t n, At at) {
  if (n > kFewAlternatives) return false;
  for (size_t i = 1; i < n; ++i)
    for (size_t j = 0; j < i; ++j)
      if (same_key(at(j), at(i))) return false;
  return true;
}
template <class Alternatives>
bool keys_apart(const Alternatives& ps) {
  return keys_apart(ps.size(), [&](size_t i) -> const auto& { return ps[i]; });
}

// The nodes the merge made, or those whose alternatives it gathers, each
// numbered in the order it came: searched along a short list while they are
// few, through a hash index once they are not (see Note [Finding
// alternatives without an index while they are few]).
class NumberedNodes {
 public:
  // The number of the node, if it has one.
  Optional<size_t> find(const Expression* node) const {
    if (!index_) {
      for (size_t i = 0; i < nodes_.size(); ++i)
        if (nodes_[i] == node) return i;
      return No;
    }
    const auto at = index_->find(node);
    if (at == index_->end()) return No;
    return at->second;
  }
  // The number of a node it does not hold yet.
  size_t add(const Expression* node) {
    const size_t number = nodes_.size();
    if (index_ || number == kFewNodes) {
      if (!index_) {
        index_.emplace();
        for (size_t i = 0; i < number; ++i) index_->emplace(nodes_[i], i);
      }
      index_->emplace(node, number);
    }
    nodes_.push_back(node);
    return number;
  }
  size_t size() const { return nodes_.size(); }
  const Expression* operator[](size_t i) const { return nodes_[i]; }

 private:
  ShortList<const Expression*, kFewNodes> nodes_;
  // Made once the nodes are many: nearly every merge has a few, and an
  // empty table still costs its making and its undoing.
  Optional<std::unordered_map<const Expression*, size_t>> index_;
};

// The alternatives of the cases the merge made, of one kind (constructor or
// literal alternatives), gathered while the merge adds to them: see Note
// [Case alternatives made in an arena]. Each case's list is in the slot of
// its node's number. Nearly every merge gathers the alternatives of one
// case, whose list is kept without a list of lists around it.
template <class Pattern>
class Gathering {
 public:
  std::vector<Pattern>& list(size_t slot) { return slot == 0 ? first_ : more_[slot - 1]; }
  // The slot of node's list, its own alternatives the first time, with room
  // for the more alternatives about to be merged in.
  size_t slot_of(const Expression* node, const ArenaList<Pattern>& alternatives, size_t more) {
    if (const Optional<size_t> slot = nodes_.find(node)) return *slot;
    std::vector<Pattern>& ps = nodes_.size() == 0 ? first_ : more_.emplace_back();
    ps.reserve(alternatives.size() + more);
    ps.assign(alternatives.begin(), alternatives.end());
    return nodes_.add(node);
  }
  // Each node with the list gathered for it.
  template <class Store>
  void for_each(Store store) {
    for (size_t slot = 0; slot < nodes_.size(); ++slot) store(nodes_[slot], list(slot));
  }
  // The first slot's list, whose buffer a merge may take over from the one
  // before and hand on to the next.
  std::vector<Pattern>& first() { return first_; }

 private:
  NumberedNodes nodes_;
  std::vector<Pattern> first_;
  std::vector<std::vector<Pattern>> more_;
};

const Case* find_case_in_place(VarInfoPtr x, const Expression* expr, MergeState& ms, Optional<Case>& made);

class Merger {
 public:
  // The first gathered list is taken from the room, and given back, so
  // that its buffer serves the next merge; a merge nested in this one finds
  // the room empty and makes its own.
  explicit Merger(MergeState& ms) : ms_(ms) {
    if (ms_.ms_gathered_room != nullptr) algebraic_.first() = std::move(*ms_.ms_gathered_room);
  }
  ~Merger() {
    if (ms_.ms_gathered_room == nullptr) return;
    algebraic_.first().clear();
    *ms_.ms_gathered_room = std::move(algebraic_.first());
  }
  Merger(const Merger&) = delete;
  Merger& operator=(const Merger&) = delete;

  // first merged with the alternatives of rest from the one at from on.
  //
  // Note [Merging without a frame per alternative]
  // Each rule either gives the result, goes on with the merged case, or goes
  // on with an inner expression (a let's body, a case's default) whose
  // merge it then puts back in place. The merge goes on in a loop and keeps
  // the places to put back on a list of its own, filled in from the
  // innermost outwards at the end: alternatives that become each other's
  // defaults nest as deeply as there are alternatives, and a machine frame
  // for each would run out of stack for a function of some thousands of
  // guarded alternatives.
  AlternativeRhs merge(AlternativeRhs first, const std::vector<AlternativeRhs>& rest, size_t from) {
    struct PutBack {
      const Expression* outer;  // a Let or a Case
      Position position;
    };
    std::vector<PutBack> put_back;
    AlternativeRhs result = first;
    for (;;) {
      if (from == rest.size()) {
        result = first;
        break;
      }
      const Expression* e = first.first;
      if (const auto* let = std::get_if<Let>(e)) {
        put_back.push_back(PutBack{e, first.second});
        first = AlternativeRhs{let->let_expr, NoPos{}};
        continue;
      }
      const auto* c = get_boxed_if<CaseExpr>(e);
      if (c == nullptr || c->case_explicit()) {
        report_warning("", " alternative will never match", ms_.ms_error);
        result = first;
        break;
      }
      const auto* scrutinee = std::get_if<Var>(c->case_expr);
      if (scrutinee != nullptr && !c->case_default) {
        Optional<Case> made;
        const Case* found = find_case_in_place(scrutinee->var_info_ptr, rest[from].first, ms_, made);
        if (found != nullptr) {
          // See Note [Merging in place what the merge has made].
          const Expression* target = own_copy(e);
          Case& merged = mutable_case(target);
          merge_case_patterns(target, merged.case_guards, found->case_guards);
          merged.case_default = found->case_default;
          merged.case_ident = found->case_ident;
          merged.case_explicit() = found->case_explicit();
          first = AlternativeRhs{target, NoPos{}};
          ++from;
          continue;
        }
      }
      put_back.push_back(PutBack{e, first.second});
      if (c->case_default) {
        first = AlternativeRhs{*c->case_default, c->case_position};
      } else {
        first = rest[from++];
      }
    }
    for (auto at = put_back.rbegin(); at != put_back.rend(); ++at) {
      const Expression* outer = own_copy(at->outer);
      Expression& out = mutable_node(outer);
      if (auto* let = std::get_if<Let>(&out)) {
        let->let_expr = result.first;
      } else {
        Case& c = mutable_case(outer);
        c.case_default = result.first;
        c.case_position = result.second;
      }
      result = AlternativeRhs{outer, at->position};
    }
    return result;
  }

  // The alternatives b merged into a, the alternatives of the case node
  // (one the merge made); a keeps its own on an error.
  void merge_case_patterns(const Expression* node, CasePatterns& a, const CasePatterns& b) {
    if (auto* a_alg = std::get_if<AlgebraicPatterns>(&a)) {
      if (const auto* b_alg = std::get_if<AlgebraicPatterns>(&b)) {
        if (a_alg->type.glob_module == b_alg->type.glob_module && a_alg->type.glob_object == b_alg->type.glob_object) {
          merge_alternatives(node, algebraic_, a_alg->patterns, b_alg->patterns);
          return;
        }
      } else if (const auto* b_ol = std::get_if<OverloadedListPatterns>(&b)) {
        Optional<ListConstructors> list = constructors_of_list_type(a_alg->type);
        if (list && std::holds_alternative<OverloadedList>(b_ol->type)) {
          merge_alternatives(node, algebraic_, a_alg->patterns, replaced(b_ol->patterns, *list));
          return;
        }
      }
    } else if (auto* a_ol = std::get_if<OverloadedListPatterns>(&a)) {
      if (const auto* b_alg = std::get_if<AlgebraicPatterns>(&b)) {
        Optional<ListConstructors> list = constructors_of_list_type(b_alg->type);
        if (list && std::holds_alternative<OverloadedList>(a_ol->type)) {
          const size_t slot = algebraic_.slot_of(node, a_ol->patterns, b_alg->patterns.size());
          algebraic_.list(slot) = replaced(algebraic_.list(slot), *list);
          a = AlgebraicPatterns{b_alg->type, {}};
          forget_index(node);
          merge_alternatives(node, algebraic_, slot, b_alg->patterns);
          return;
        }
      } else if (const auto* b_ol = std::get_if<OverloadedListPatterns>(&b)) {
        if (merge_overloaded_lists(node, a, *b_ol)) return;
      }
    } else if (auto* a_basic = std::get_if<BasicPatterns>(&a)) {
      if (const auto* b_basic = std::get_if<BasicPatterns>(&b)) {
        if (equal_constructor(a_basic->type, b_basic->type)) {
          merge_alternatives(node, basic_, a_basic->patterns, b_basic->patterns);
          return;
        }
      }
    } else if (auto* a_dyn = std::get_if<DynamicPatterns>(&a)) {
      if (const auto* b_dyn = std::get_if<DynamicPatterns>(&b)) {
        a_dyn->patterns.insert(a_dyn->patterns.end(), b_dyn->patterns.begin(), b_dyn->patterns.end());
        return;
      }
    }
    report_error("", "incompatible patterns in case", ms_.ms_error);
  }

 private:
  const Expression* make(Expression e) { return ms_.ms_arena.make<Expression>(std::move(e)); }

  // The node itself when the merge made it, else a copy that the merge has
  // made. See Note [Merging in place what the merge has made].
  const Expression* own_copy(const Expression* e) {
    if (is_own(e)) return e;
    // A case's copy gets fields of its own, to be changed in place.
    const Case* c = get_boxed_if<CaseExpr>(e);
    const Expression* copy = c != nullptr ? case_node(ms_.ms_arena, *c) : make(*e);
    own_.add(copy);
    return copy;
  }
  bool is_own(const Expression* e) const { return own_.find(e).has_value(); }
  // A node the merge made, to be changed in place.
  Expression& mutable_node(const Expression* own) { return *const_cast<Expression*>(own); }
  // The fields of a case node the merge made, to be changed in place: they
  // are the node's own (see own_copy).
  Case& mutable_case(const Expression* own) { return const_cast<Case&>(*std::get<CaseExpr>(*own)); }

  // Two overloaded list cases: of one list kind, or the overloaded one taken
  // as the unboxed kind of the other; no other pair merges.
  bool merge_overloaded_lists(const Expression* node, CasePatterns& a_patterns, const OverloadedListPatterns& b) {
    auto& a = std::get<OverloadedListPatterns>(a_patterns);
    const bool a_overloaded = std::holds_alternative<OverloadedList>(a.type);
    const bool b_overloaded = std::holds_alternative<OverloadedList>(b.type);
    if (equal_constructor(a.type, b.type)) {
      merge_alternatives(node, algebraic_, a.patterns, b.patterns);
      return true;
    }
    if (a_overloaded) {
      const ListConstructors list = std::holds_alternative<UnboxedList>(b.type) ? kUnboxedList : kUnboxedTailStrictList;
      const size_t slot = algebraic_.slot_of(node, a.patterns, b.patterns.size());
      algebraic_.list(slot) = replaced(algebraic_.list(slot), list);
      a = OverloadedListPatterns{b.type, b.decons, {}};
      forget_index(node);
      merge_alternatives(node, algebraic_, slot, b.patterns);
      return true;
    }
    if (b_overloaded) {
      const ListConstructors list = std::holds_alternative<UnboxedList>(a.type) ? kUnboxedList : kUnboxedTailStrictList;
      merge_alternatives(node, algebraic_, a.patterns, replaced(b.patterns, list));
      return true;
    }
    return false;
  }

  std::vector<AlgebraicPattern> replaced(AlgebraicAlternativesView ps, const ListConstructors& list) {
    std::vector<AlgebraicPattern> out;
    out.reserve(ps.size());
    for (const AlgebraicPattern& p : ps) out.push_back(replace_overloaded_symbol_in_pattern(p, list.cons, list.nil));
    return out;
  }

  AlgebraicPattern replace_overloaded_symbol_in_pattern(AlgebraicPattern p, int32_t cons, int32_t nil) {
    const Global<DefinedSymbol>& c = p.ap_symbol;
    int32_t index = -1;
    if (c.glob_module == kPredefinedModule && c.glob_object.ds_index == kOverloadedConsIndex) index = cons;
    if (c.glob_module == kPredefinedModule && c.glob_object.ds_index == kOverloadedNilIndex) index = nil;
    if (index == -1) internal_error("replace_overloaded_symbol_in_pattern: not an overloaded list constructor");
    p.ap_symbol = Global<DefinedSymbol>{
        DefinedSymbol{ms_.ms_predefined_idents[index], c.glob_object.ds_arity, index - PD_ConsSymbol},
        kPredefinedModule};
    return p;
  }

  // The merge of two right-hand sides of one constructor or literal, which
  // recurses along the nesting of the patterns.
  const Expression* merge_two(const Expression* earlier, const Expression* later) {
    return with_stack_room([&] {
      const std::vector<AlternativeRhs> rest{AlternativeRhs{later, NoPos{}}};
      return merge(AlternativeRhs{earlier, NoPos{}}, rest, 0).first;
    });
  }

  // The later right-hand side of an alternative of the constructor of p, to
  // be merged into p's: with its variables those of p.
  const Expression* later_rhs(const AlgebraicPattern& p, const AlgebraicPattern& q) {
    if (q.ap_vars.empty()) return q.ap_expr;
    return rename_pattern_variables(q.ap_vars, q.ap_expr, p.ap_vars, ms_);
  }
  const Expression* later_rhs(const BasicPattern&, const BasicPattern& q) { return q.bp_expr; }

  // merge_algebraic_alternatives and merge_basic_alternatives: each later
  // alternative merged into the first of ps of its constructor or literal,
  // or added at the end. ps are the alternatives of node, a case the merge
  // made, gathered in the slot given; see Note [Merging in place what the
  // merge has made].
  //
  // The list of ps is asked for again after each inner merge: that merge
  // may move the gathered lists (see Gathering).
  template <class Pattern>
  void merge_alternatives(const Expression* node, Gathering<Pattern>& gathering, size_t slot,
                          std::type_identity_t<std::span<const Pattern>> qs) {
    // See Note [Finding alternatives without an index while they are few].
    std::unordered_map<std::string, size_t>* index =
        gathering.list(slot).size() + qs.size() > kFewAlternatives ? &index_of(node, gathering.list(slot)) : nullptr;
    for (const Pattern& q : qs) {
      std::vector<Pattern>& ps = gathering.list(slot);
      size_t at = 0;
      if (index != nullptr) {
        const auto [found, added] = index->try_emplace(alternative_key(q), ps.size());
        at = added ? ps.size() : found->second;
      } else {
        while (at < ps.size() && !same_key(ps[at], q)) ++at;
      }
      if (at == ps.size()) {
        ps.push_back(q);
        continue;
      }
      const Expression* later = later_rhs(ps[at], q);
      const Expression* merged = merge_two(rhs_of(ps[at]), later);
      rhs_of(gathering.list(slot)[at]) = merged;
    }
    if (index != nullptr) index_kept_for(node, gathering.list(slot).size());
  }
  // The same with node's alternatives a gathered first, if they are not yet.
  template <class Pattern>
  void merge_alternatives(const Expression* node, Gathering<Pattern>& gathering, const ArenaList<Pattern>& a,
                          std::type_identity_t<std::span<const Pattern>> qs) {
    merge_alternatives(node, gathering, gathering.slot_of(node, a, qs.size()), qs);
  }

  // The alternatives of a case by key, with the number of alternatives it
  // was made or kept for.
  struct AlternativeIndex {
    std::unordered_map<std::string, size_t> at;
    size_t size = 0;
    bool valid = false;
  };

  // The index of the alternatives of node, made again when it is not kept
  // for them (the first merge into the node, or alternatives replaced by
  // those of another list kind).
  template <class Pattern>
  std::unordered_map<std::string, size_t>& index_of(const Expression* node, const std::vector<Pattern>& ps) {
    if (!indexes_) indexes_.emplace();
    AlternativeIndex& index = (*indexes_)[node];
    if (!index.valid || index.size != ps.size()) {
      index.at.clear();
      for (size_t i = 0; i < ps.size(); ++i) index.at.try_emplace(alternative_key(ps[i]), i);
      index.valid = true;
    }
    return index.at;
  }
  void index_kept_for(const Expression* node, size_t size) { (*indexes_)[node].size = size; }
  void forget_index(const Expression* node) {
    if (!indexes_) return;
    if (auto at = indexes_->find(node); at != indexes_->end()) at->second.valid = false;
  }

 public:
  // A node the caller made for this merge alone, taken as one the merge
  // made.
  void adopt(const Expression* node) {
    if (!is_own(node)) own_.add(node);
  }

  // The gathered alternatives made the lists of their cases, once the merge
  // is done with them.
  void finish() {
    algebraic_.for_each([&](const Expression* node, const std::vector<AlgebraicPattern>& ps) {
      std::visit(
          [&](auto& p) {
            using Patterns = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<Patterns, AlgebraicPatterns> ||
                          std::is_same_v<Patterns, OverloadedListPatterns>)
              p.patterns = AlgebraicAlternatives(ms_.ms_arena, ps);
            else
              internal_error("mergecases: gathered alternatives of a case of another kind");
          },
          static_cast<CasePatterns::Base&>(mutable_case(node).case_guards));
    });
    basic_.for_each([&](const Expression* node, const std::vector<BasicPattern>& ps) {
      auto* basic = std::get_if<BasicPatterns>(&mutable_case(node).case_guards);
      if (basic == nullptr) internal_error("mergecases: gathered alternatives of a case of another kind");
      basic->patterns = BasicAlternatives(ms_.ms_arena, ps);
    });
  }

 private:
  MergeState& ms_;
  Gathering<AlgebraicPattern> algebraic_;
  Gathering<BasicPattern> basic_;
  // The nodes the merge made.
  NumberedNodes own_;
  // Made with the first index; see NumberedNodes.
  Optional<std::unordered_map<const Expression*, AlternativeIndex>> indexes_;
};

// ---------------------------------------------------------------------------
// Pushing expressions into the alternatives of a case found below them

// The outer case O of one alternative with x as that alternative's
// right-hand side.
Case rebuild_with_rhs(const Case& outer, const Expression* x, Arena& arena) {
  Case c = outer;
  c.case_guards = map_rhss(outer.case_guards, arena, [&](const Expression*, size_t, size_t) { return x; });
  return c;
}

const Expression* copy_case_with_fresh_info(const Case& outer, const Expression* x, MergeState& ms) {
  Case c = rebuild_with_rhs(outer, x, ms.ms_arena);
  const ExprInfo info = ms.ms_symbol_heap.readPtr(c.case_info_ptr);
  c.case_info_ptr = ms.ms_symbol_heap.newPtr(info);
  return case_node(ms.ms_arena, std::move(c));
}

// The outer case put around the right-hand side of every alternative and
// the default of the found case; only the first alternative's keeps the
// outer case's own information cell.
void push_expression_into_guards(const Case& outer, Case& found, MergeState& ms) {
  if (found.case_default) found.case_default = copy_case_with_fresh_info(outer, *found.case_default, ms);
  found.case_guards = map_rhss(found.case_guards, ms.ms_arena, [&](const Expression* r, size_t i, size_t) {
    if (i == 0)
      return case_node(ms.ms_arena, rebuild_with_rhs(outer, r, ms.ms_arena));
    return copy_case_with_fresh_info(outer, r, ms);
  });
}

UnfoldState copier_state(MergeState& ms) {
  return UnfoldState{ms.ms_var_heap, ms.ms_symbol_heap, nullptr, {}, No, ms.ms_arena};
}

// A copy of the let with body e, with new variables and a new information
// cell.
const Expression* copy_let(const Let& let, const Expression* e, MergeState& ms) {
  Let out;
  out.let_strict_binds = let.let_strict_binds;
  std::vector<LetBind> lazy;
  lazy.reserve(let.let_lazy_binds.size());
  for (const LetBind& b : let.let_lazy_binds) {
    FreeVar v = b.lb_dst;
    v.fv_info_ptr = ms.ms_var_heap.newPtr(VarInfo(VI_Empty{}));
    ms.ms_var_heap.writePtr(b.lb_dst.fv_info_ptr, VarInfo(VI_Variable{v.fv_name, v.fv_info_ptr}));
    lazy.push_back(LetBind{v, nullptr, b.lb_position});
  }
  UnfoldState us = copier_state(ms);
  const UnfoldInfo info{FreeVarMode::RemoveThem};
  for (size_t i = 0; i < lazy.size(); ++i) lazy[i].lb_src = unfold_expression(let.let_lazy_binds[i].lb_src, info, us);
  out.let_lazy_binds = LetBinds(ms.ms_arena, lazy);
  out.let_expr = unfold_expression(e, info, us);
  out.let_info_ptr = ms.ms_symbol_heap.newPtr(ExprInfo(EI_Empty{}));
  out.let_position = let.let_position;
  return ms.ms_arena.make<Expression>(std::move(out));
}

bool has_alternatives(const Case& c) { return alternative_count(c.case_guards) > 0; }

}  // namespace

namespace {
const Case* find_case_below(VarInfoPtr x, const Expression* expr, MergeState& ms, Optional<Case>& made);

// find_case_on_variable without a copy of a case found where it lies: the
// case itself, or the one made in `made` when cases or lets above it were
// pushed into it. The merge only reads what it finds, and nearly every case
// it looks for is the alternative's own.
const Case* find_case_in_place(VarInfoPtr x, const Expression* expr, MergeState& ms, Optional<Case>& made) {
  // A later alternative may hide its test below a long chain of lets.
  return with_stack_room([&]() -> const Case* { return find_case_below(x, expr, ms, made); });
}

// The case found, as the one to push into: a copy of it when it is the
// expression's own.
Case& case_to_push_into(const Case& found, Optional<Case>& made) {
  if (!made || &found != &*made) made = found;
  return *made;
}
}  // namespace

namespace {

// Note [Two cases whose constructors do not combine]
// Of a function of two alternatives, the second is nearly always a case on
// the variable the first one's case tests, of other constructors of the
// same type: a Leaf and a Node, a nil and a cons. The merge then copies
// the first case (a node it did not make), gathers the alternatives of both
// in its list, finds none of one key, and makes the copy's list of the
// gathered ones, with the second case's default, name and explicitness;
// nothing is renamed, pushed or reported, and no heap is written. That
// result is made here at once, without the merge's lists and tables, when
// the first case is no explicit one and has no default, the second tests
// the same variable (seen through one alias, as the merge sees it) with
// alternatives of its own, both are of the one algebraic type, and their
// alternatives together are few (Note [Finding alternatives without an
// index while they are few]) with no two of one key. Any other pair goes
// to the merge.
const Expression* join_cases_apart(const Expression* earlier, const Expression* later, MergeState& ms) {
  const auto* a = get_boxed_if<CaseExpr>(earlier);
  const auto* b = get_boxed_if<CaseExpr>(later);
  if (a == nullptr || b == nullptr || a->case_explicit() || a->case_default) return nullptr;
  const auto* x = std::get_if<Var>(a->case_expr);
  const auto* w = std::get_if<Var>(b->case_expr);
  if (x == nullptr || w == nullptr || !resolve_alias(w->var_info_ptr, ms.ms_var_heap).sameCell(x->var_info_ptr))
    return nullptr;
  const auto* pa = std::get_if<AlgebraicPatterns>(&a->case_guards);
  const auto* pb = std::get_if<AlgebraicPatterns>(&b->case_guards);
  if (pa == nullptr || pb == nullptr || pb->patterns.empty() || pa->type.glob_module != pb->type.glob_module ||
      pa->type.glob_object != pb->type.glob_object)
    return nullptr;
  const size_t na = pa->patterns.size();
  const auto joined = [&](size_t i) -> const AlgebraicPattern& {
    return i < na ? pa->patterns[i] : pb->patterns[i - na];
  };
  const size_t n = na + pb->patterns.size();
  if (!keys_apart(n, joined)) return nullptr;
  Case out = *a;
  out.case_guards = AlgebraicPatterns{pa->type, AlgebraicAlternatives::build(ms.ms_arena, n, joined)};
  out.case_default = b->case_default;
  out.case_ident = b->case_ident;
  out.case_explicit() = b->case_explicit();
  return case_node(ms.ms_arena, std::move(out));
}

}  // namespace

AlternativeRhs merge_alternative_cases(const AlternativeRhs& first, const std::vector<AlternativeRhs>& rest,
                                       MergeState& ms, bool first_made_for_the_merge) {
  // Nearly every function has one alternative, and nothing then merges.
  if (rest.empty()) return first;
  // See Note [Two cases whose constructors do not combine].
  if (rest.size() == 1 && !first_made_for_the_merge)
    if (const Expression* joined = join_cases_apart(first.first, rest[0].first, ms))
      return AlternativeRhs{joined, NoPos{}};
  Merger merger(ms);
  if (first_made_for_the_merge) merger.adopt(first.first);
  const AlternativeRhs merged = merger.merge(first, rest, 0);
  merger.finish();
  return merged;
}

namespace {

// A case of one of the alternatives, without default or information.
Case make_case(const Expression* case_expr, CasePatterns alternatives) {
  Case c;
  c.case_expr = case_expr;
  c.case_guards = std::move(alternatives);
  c.case_default = No;
  c.case_ident = No;
  c.case_info_ptr = ExprInfoPtr();
  c.case_explicit() = false;
  c.case_position = NoPos{};
  return c;
}

// The alternatives of whole with only the alternative a: a list of the
// arena for the constructor alternatives (see Note [Case alternatives made
// in an arena]). The other alternatives are not copied on the way.
AlgebraicPatterns with_only(const AlgebraicPatterns& whole, const AlgebraicPattern& a, Arena& arena) {
  return AlgebraicPatterns{whole.type, AlgebraicAlternatives(arena, &a, 1)};
}
OverloadedListPatterns with_only(const OverloadedListPatterns& whole, const AlgebraicPattern& a, Arena& arena) {
  return OverloadedListPatterns{whole.type, whole.decons, AlgebraicAlternatives(arena, &a, 1)};
}
BasicPatterns with_only(const BasicPatterns& whole, const BasicPattern& a, Arena& arena) {
  return BasicPatterns{whole.type, BasicAlternatives(arena, &a, 1)};
}
DynamicPatterns with_only(const DynamicPatterns&, const DynamicPattern& a, Arena&) { return DynamicPatterns{{a}}; }

}  // namespace

// Note [Merging the alternatives of an explicit case]
// The alternatives of an explicit case, which the body check keeps as the
// programmer wrote them, are split into cases of one alternative each and
// merged like the alternatives of a function, so that alternatives of one
// constructor become one. Only a case on a variable with alternatives is
// split: the merge combines cases on a variable only, and of a case on
// another expression it would keep the first alternative alone, the others
// going to a default that the case does not keep.
//
// The merged alternatives are taken out of the merge's result: that case
// is a node the merge made (a piece, or its own copy of one; see Note
// [Merging in place what the merge has made]), which nothing else holds.
Optional<CasePatterns> merge_explicit_case_alternatives(const Case& c, MergeState& ms,
                                                        std::vector<AlternativeRhs>& room) {
  if (!std::holds_alternative<Var>(*c.case_expr)) return No;
  // The first piece and the others apart, as the merge takes them.
  AlternativeRhs first;
  // See Note [Room the walks keep from one body to the next].
  std::vector<AlternativeRhs> rest = std::move(room);
  rest.clear();
  size_t pieces = 0;
  std::visit(
      [&](const auto& p) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(p)>, NoPattern>) {
          pieces = p.patterns.size();
          if (pieces > 1) rest.reserve(pieces - 1);
          size_t i = 0;
          for (const auto& alternative : p.patterns) {
            Case piece = make_case(c.case_expr, with_only(p, alternative, ms.ms_arena));
            if (++i == pieces) piece.case_default = c.case_default;
            const AlternativeRhs made{case_node(ms.ms_arena, std::move(piece)), NoPos{}};
            if (i == 1)
              first = made;
            else
              rest.push_back(made);
          }
        }
      },
      static_cast<const CasePatterns::Base&>(c.case_guards));
  if (pieces == 0) {
    room = std::move(rest);
    return No;
  }
  // The pieces are made for the merge alone: the first is merged into
  // where it lies, not copied first.
  const AlternativeRhs merged = merge_alternative_cases(first, rest, ms, true);
  room = std::move(rest);
  const auto* merged_case = get_boxed_if<CaseExpr>(merged.first);
  if (merged_case == nullptr) internal_error("mergecases: the merge of an explicit case is no case");
  return std::move(const_cast<Case*>(merged_case)->case_guards);
}

// Note [An explicit case whose alternatives do not combine]
// Of the merge of an explicit case's pieces (Note [Merging the alternatives
// of an explicit case]) the alternatives change only where two have one
// key: the later is then merged into the earlier's right-hand side, which
// renames, copies and may warn. Otherwise each piece after the first is
// found at once as a case on the merged variable, since it is one, and its
// single alternative is added at the end of those gathered; the pieces'
// defaults are those of cases the caller does not keep. The merge then
// gives back the alternatives it was given, in their order, having written
// no heap and reported nothing, and the case is kept as it stands instead:
// nearly every explicit case is of a few literals or constructors, each
// once. The case goes the long way, to be merged, when
// - two alternatives have one key;
// - the variable is an alias a let made for an earlier merge: the pieces
//   are not cases on the variable the merge looks for then, and they nest
//   as each other's defaults;
// - it has more than kFewAlternatives alternatives: the merge tells those
//   apart through an index by alternative_key, and the short way keeps to
//   the comparison it makes along a list (same_key).
// Alternatives of a dynamic case have no key and are always added at the
// end.
bool explicit_alternatives_stay_apart(VarInfoPtr x, const CasePatterns& alternatives, const VarHeap& var_heap) {
  if (!resolve_alias(x, var_heap).sameCell(x)) return false;
  return std::visit(overloaded{
                        [](const AlgebraicPatterns& p) { return keys_apart(p.patterns); },
                        [](const OverloadedListPatterns& p) { return keys_apart(p.patterns); },
                        [](const BasicPatterns& p) { return keys_apart(p.patterns); },
                        [](const DynamicPatterns&) { return true; },
                        [](const NoPattern&) { return false; },
                    },
                    alternatives);
}

VarInfoPtr resolve_alias(VarInfoPtr var, const VarHeap& var_heap) {
  if (const auto* alias = std::get_if<VI_Alias>(&var_heap.readPtr(var))) return alias->var_info_ptr;
  return var;
}

Optional<Case> find_case_on_variable(VarInfoPtr x, const Expression* expr, MergeState& ms) {
  Optional<Case> made;
  const Case* found = find_case_in_place(x, expr, ms, made);
  if (found == nullptr) return No;
  if (made) return made;
  return *found;
}

namespace {

const Case* find_case_below(VarInfoPtr x, const Expression* expr, MergeState& ms, Optional<Case>& made) {
  if (const auto* c = get_boxed_if<CaseExpr>(expr)) {
    const auto* w = std::get_if<Var>(c->case_expr);
    if (w == nullptr) return nullptr;
    if (resolve_alias(w->var_info_ptr, ms.ms_var_heap).sameCell(x)) {
      if (!has_alternatives(*c)) return nullptr;
      return c;
    }
    const Expression* rhs = single_rhs(*c);
    if (rhs == nullptr) return nullptr;
    const Case* found = find_case_in_place(x, rhs, ms, made);
    if (found == nullptr) return nullptr;
    Case& pushed = case_to_push_into(*found, made);
    push_expression_into_guards(*c, pushed, ms);
    return &pushed;
  }
  if (const auto* let = std::get_if<Let>(expr)) {
    if (!let->let_strict_binds.empty()) return nullptr;
    for (const LetBind& b : let->let_lazy_binds)
      if (const auto* v = std::get_if<Var>(b.lb_src))
        ms.ms_var_heap.writePtr(b.lb_dst.fv_info_ptr, VarInfo(VI_Alias{static_cast<const BoundVar&>(*v)}));
    const Case* found = find_case_in_place(x, let->let_expr, ms, made);
    if (found == nullptr) return nullptr;
    Case& pushed = case_to_push_into(*found, made);
    pushed.case_guards = push_let_expression_into_guards(*let, pushed.case_guards, ms);
    return &pushed;
  }
  return nullptr;
}

}  // namespace

const Expression* rename_pattern_variables(std::span<const FreeVar> later_vars, const Expression* rhs,
                                           std::span<const FreeVar> earlier_vars, MergeState& ms) {
  // build_aliases: both lists have the arity of the one constructor.
  const size_t n = std::min(later_vars.size(), earlier_vars.size());
  for (size_t i = 0; i < n; ++i)
    ms.ms_var_heap.writePtr(later_vars[i].fv_info_ptr,
                            VarInfo(VI_Variable{earlier_vars[i].fv_name, earlier_vars[i].fv_info_ptr}));
  UnfoldState us = copier_state(ms);
  return unfold_expression(rhs, UnfoldInfo{FreeVarMode::RemoveThem}, us);
}

CasePatterns push_let_expression_into_guards(const Let& let, const CasePatterns& alternatives, MergeState& ms) {
  return map_rhss(alternatives, ms.ms_arena, [&](const Expression* r, size_t i, size_t n) -> const Expression* {
    if (i + 1 < n) return copy_let(let, r, ms);
    Let last = let;
    last.let_expr = r;
    return ms.ms_arena.make<Expression>(std::move(last));
  });
}

}  // namespace ovc
