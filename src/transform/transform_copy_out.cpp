// Bodies copied out of an arena that goes before them.

#include "transform/transform_copy_out.h"

#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/arena_parts.h"
#include "core/deepstack.h"
#include "core/utilities.h"
#include "transform/counted_bodies.h"

namespace ovc {

namespace {

// See Note [A body copied out of the arena it was checked in]. Going is an
// Arena or the ArenaParts of the checked bodies: what it owns goes.
template <class Going>
class CopyOut {
 public:
  // A shallow copy settles one node whose children are settled already
  // (see Note [The grouping's count settles what it keeps]). The leaves and
  // the lists of pattern variables go into leaves (Note [The leaves copied
  // where they outlive the bodies]).
  CopyOut(const Going& going, Arena& arena, Arena& leaves, bool shallow = false)
      : going_(going), arena_(arena), leaves_(leaves), shallow_(shallow) {}

  // See Note [Recursion on stack segments of its own] in platform/stack.h.
  const Expression* copy(const Expression* e) {
    return with_stack_room([&] {
      return std::visit([&](const auto& n) { return at(e, n); }, *e);
    });
  }

  // The node settled by a shallow copy.
  const Expression* settle(const Expression* e) {
    return std::visit([&](const auto& n) { return at(e, n); }, *e);
  }

  CheckedAlternativeList alternatives(const CheckedAlternativeList& list) {
    return items(list, [&](CheckedAlternative& a) { return slot(a.ca_first); });
  }

 private:
  bool going(const void* p) const { return p != nullptr && going_.owns(p); }

  // The child in the slot copied out and put back; whether it moved. A
  // shallow copy takes the child as it is.
  bool slot(const Expression*& e) {
    if (shallow_) return false;
    const Expression* c = copy(e);
    if (c == e) return false;
    e = c;
    return true;
  }
  // The same for a child that the count does not walk, which a shallow copy
  // copies out whole.
  bool unwalked_slot(const Expression*& e) {
    if (!shallow_) return slot(e);
    const Expression* c = CopyOut(going_, arena_, leaves_).copy(e);
    if (c == e) return false;
    e = c;
    return true;
  }

  // The node as it was when nothing of it moved and it stays, otherwise
  // made anew from out.
  template <class Kind>
  const Expression* node(const Expression* e, Kind&& out, bool changed) {
    if (!changed && !going(e)) return e;
    return arena_.make<Expression>(std::forward<Kind>(out));
  }

  // A list with change applied to a copy of each item (change says whether
  // that moved something): the list itself when nothing moved and it
  // stays, otherwise a new one.
  template <class T, class F>
  ArenaList<T> items(const ArenaList<T>& list, F&& change) {
    const ArenaList<T> out = with_changed_items(arena_, list, std::forward<F>(change));
    if (out.begin() != list.begin() || !going(list.begin())) return out;
    return ArenaList<T>(arena_, list.begin(), list.size());
  }
  template <class T, class F>
  ArenaList<T> items(const ArenaList<T>& list, bool& changed, F&& change) {
    const ArenaList<T> out = items(list, std::forward<F>(change));
    changed = changed || out.begin() != list.begin();
    return out;
  }

  ExprArgs args(const ExprArgs& list, bool& changed) {
    if (shallow_) {
      if (!going(list.begin())) return list;
      changed = true;
      return ExprArgs(arena_, list.begin(), list.size());
    }
    const size_t n = list.size();
    const size_t base = walked_.size();
    bool moved = false;
    for (size_t i = 0; i < n; ++i) {
      const Expression* c = copy(list[i]);
      moved = moved || c != list[i];
      walked_.push_back(c);
    }
    // See Note [Asked where it lies only when nothing below moved].
    moved = moved || going(list.begin());
    ExprArgs out = moved ? ExprArgs(arena_, walked_.data() + base, n) : list;
    walked_.resize(base);
    changed = changed || moved;
    return out;
  }

  void selections(std::vector<Selection>& steps, bool& changed) {
    for (Selection& s : steps) {
      if (auto* array = std::get_if<ArraySelection>(&s)) {
        if (array->index != nullptr) changed = slot(array->index) || changed;
      } else if (auto* dictionary = std::get_if<DictionarySelection>(&s)) {
        selections(dictionary->selections, changed);
        if (dictionary->index != nullptr) changed = slot(dictionary->index) || changed;
      }
    }
  }

  // See Note [A chain of applications walked in a loop] in
  // transform/expression_rebuilder.h: a list denotation is a chain of
  // applications as deep as it is long, so the chain of last arguments is
  // followed in a loop and its levels finished from the innermost out.
  const Expression* at(const Expression* e, const App& a) {
    if (shallow_) {
      bool changed = false;
      App out = a;
      out.app_args = args(a.app_args, changed);
      return node(e, std::move(out), changed);
    }
    const size_t levels_base = levels_.size();
    const Expression* level = e;
    bool changed = false;
    for (;;) {
      const App& app = std::get<App>(*level);
      const ExprArgs& list = app.app_args;
      const size_t n = list.size();
      changed = false;
      for (size_t i = 0; i + 1 < n; ++i) {
        const Expression* c = copy(list[i]);
        changed = changed || c != list[i];
        walked_.push_back(c);
      }
      // See Note [Asked where it lies only when nothing below moved].
      changed = changed || going(level) || going(list.begin());
      if (n == 0 || !std::holds_alternative<App>(*list[n - 1])) break;
      levels_.push_back(Level{level, changed});
      level = list[n - 1];
    }
    const ExprArgs& innermost = std::get<App>(*level).app_args;
    const Expression* result =
        finish(level, innermost.empty() ? nullptr : copy(innermost[innermost.size() - 1]), changed);
    while (levels_.size() > levels_base) {
      const Level outer = levels_.back();
      levels_.pop_back();
      result = finish(outer.node, result, outer.changed);
    }
    return result;
  }
  // A level of a chain with its last argument copied out (null when it has
  // none) and its others on top of walked_.
  const Expression* finish(const Expression* level, const Expression* last, bool changed) {
    const App& app = std::get<App>(*level);
    const size_t n = app.app_args.size();
    const size_t base = walked_.size() - (n > 0 ? n - 1 : 0);
    if (n > 0) {
      walked_.push_back(last);
      changed = changed || last != app.app_args[n - 1];
    }
    if (!changed) {
      walked_.resize(base);
      return level;
    }
    App out = app;
    out.app_args = n > 0 ? ExprArgs(arena_, walked_.data() + base, n) : ExprArgs{};
    walked_.resize(base);
    return arena_.make<Expression>(std::move(out));
  }

  const Expression* at(const Expression* e, const ExprApp& a) {
    ExprApp out = a;
    bool changed = slot(out.fun);
    out.args = args(a.args, changed);
    return node(e, std::move(out), changed);
  }

  const Expression* at(const Expression* e, const Let& let) {
    Let out = let;
    bool changed = false;
    auto source = [&](LetBind& b) { return slot(b.lb_src); };
    out.let_strict_binds = items(let.let_strict_binds, changed, source);
    out.let_lazy_binds = items(let.let_lazy_binds, changed, source);
    changed = slot(out.let_expr) || changed;
    return node(e, std::move(out), changed);
  }

  const Expression* at(const Expression* e, const CaseExpr& k) {
    const Case& c = *k;
    Case out = c;
    bool changed = slot(out.case_expr);
    auto algebraic = [&](AlgebraicPattern& p) {
      bool moved = false;
      if (going(p.ap_vars.begin())) {
        p.ap_vars = PatternVars(leaves_, p.ap_vars.begin(), p.ap_vars.size());
        moved = true;
      }
      return slot(p.ap_expr) || moved;
    };
    std::visit(overloaded{
                   [&](AlgebraicPatterns& p) { p.patterns = items(p.patterns, changed, algebraic); },
                   [&](BasicPatterns& p) {
                     p.patterns = items(p.patterns, changed, [&](BasicPattern& b) { return slot(b.bp_expr); });
                   },
                   [&](OverloadedListPatterns& p) {
                     if (p.decons != nullptr) changed = unwalked_slot(p.decons) || changed;
                     p.patterns = items(p.patterns, changed, algebraic);
                   },
                   [&](DynamicPatterns& p) {
                     for (DynamicPattern& d : p.patterns) changed = slot(d.dp_rhs) || changed;
                   },
                   [](NoPattern&) {},
               },
               static_cast<CasePatterns::Base&>(out.case_guards));
    if (out.case_default) changed = slot(*out.case_default) || changed;
    // See Note [Asked where it lies only when nothing below moved].
    if (!changed && !going(&c) && !going(e)) return e;
    return case_node(arena_, std::move(out));
  }

  const Expression* at(const Expression* e, const ExprSelection& s) {
    ExprSelection out = s;
    bool changed = slot(out.expr);
    selections(out.selections, changed);
    return node(e, std::move(out), changed);
  }

  const Expression* at(const Expression* e, const Update& u) {
    Update out = u;
    bool changed = slot(out.expr);
    selections(out.selections, changed);
    changed = slot(out.value) || changed;
    return node(e, std::move(out), changed);
  }

  const Expression* at(const Expression* e, const RecordUpdate& u) {
    RecordUpdate out = u;
    bool changed = slot(out.expr);
    out.fields = items(u.fields, changed, [&](FieldUpdate& f) { return slot(f.bind_src); });
    return node(e, std::move(out), changed);
  }

  const Expression* at(const Expression* e, const TupleSelect& t) {
    TupleSelect out = t;
    const bool changed = slot(out.expr);
    return node(e, std::move(out), changed);
  }

  const Expression* at(const Expression* e, const MatchExpr& m) {
    MatchExpr out = m;
    const bool changed = slot(out.expr);
    return node(e, std::move(out), changed);
  }

  const Expression* at(const Expression* e, const Conditional& c) {
    Conditional out = c;
    bool changed = unwalked_slot(out.if_cond);
    changed = unwalked_slot(out.if_then) || changed;
    if (out.if_else) changed = unwalked_slot(*out.if_else) || changed;
    return node(e, std::move(out), changed);
  }

  // A dynamic's fields are shared by its copies; they are made again when
  // the wrapped expression moves.
  const Expression* at(const Expression* e, const DynamicExpr& d) {
    const Expression* wrapped = d.fields->dyn_expr;
    const bool changed = wrapped != nullptr && slot(wrapped);
    if (!changed) return node(e, DynamicExpr(d), false);
    DynamicExprFields fields = *d.fields;
    fields.dyn_expr = wrapped;
    return arena_.make<Expression>(DynamicExpr{std::move(fields)});
  }

  const Expression* at(const Expression* e, const AnyCodeExpr& a) {
    if (!going(e) && !going(&*a)) return e;
    return arena_.make<Expression>(AnyCodeExpr(arena_, AnyCodeExprFields(*a)));
  }

  // The leaves hold nothing in the arena of the nodes.
  template <class Leaf>
  const Expression* at(const Expression* e, const Leaf& leaf) {
    if (!going(e)) return e;
    return leaves_.make<Expression>(Leaf(leaf));
  }

  struct Level {
    const Expression* node;
    bool changed;
  };

  const Going& going_;
  Arena& arena_;
  Arena& leaves_;
  bool shallow_;
  std::vector<const Expression*> walked_;
  std::vector<Level> levels_;
};

}  // namespace

// Note [Asked where it lies only when nothing below moved]
// Whether an address lies in the arena that goes is a search over its
// chunks, and the copy would ask it of every node, list and box it walks.
// A node one of whose children moved is made anew with its lists and box
// whatever arena they lie in, so the copy walks the children first and
// asks about the node, its list or its box only when none of them moved.
// Where the leaves below a node moved, as those of a body checked in the
// arena that goes do, the nodes above them are asked nothing.

// Note [A body copied out of the arena it was checked in]
// The macro grouping rebuilds the nodes of a checked body whose counts or
// macros change and keeps the others, so after it a body is a mix of its
// own new nodes and the checked ones; the checked bodies' arena could then
// go only once the last phase that reads a body was done. copy_out_of
// makes every node, list and box that lies in that arena anew in another,
// together with every node above one that moved; what lies elsewhere and
// holds nothing of it stays shared. The copies hold the same symbols,
// cells, names and positions (none of which the body check makes in the
// arena of its nodes: see Note [What outlives a checked body] in
// check/check_functions.cpp), so the copied body reads as the body did.
const Expression* copy_out_of(const Expression* e, const Arena& going, Arena& arena) {
  return CopyOut<Arena>(going, arena, arena).copy(e);
}
const Expression* copy_out_of(const Expression* e, const ArenaParts& going, Arena& arena) {
  return CopyOut<ArenaParts>(going, arena, arena).copy(e);
}

// Note [The grouping's count settles what it keeps]
// The count at the end of the macro grouping walks every part of a body
// but an overloaded list case's deconstructing application (and the body
// of a cyclic let, which stops the module, and the parts of a conditional,
// which no checked body holds), and hands back the nodes it
// need not change as they are: most of them lie in the checked bodies'
// arena, so the copy out of it walked every body again and made nearly
// every node anew. Given that arena, the count settles each node it hands
// back, its children settled before it: the node, its lists and its box
// are made anew in the count's arena where they lie in the arena that
// goes (settle_out_of, the copy's rule for one node with its children
// taken as they are), and the deconstructing application and a
// conditional's parts are copied out whole. The grouping does so only
// where it makes its nodes in an arena of their own, the one the checked
// bodies are copied into. A settled body holds nothing of the arena that goes, so the copy
// passes over it (CountedBodies::settled names it by its address, which the
// copy reads at once, before any arena goes, and then forgets); every other
// body is copied as before.
const Expression* settle_out_of(const Expression* e, const ArenaParts& going, Arena& arena, Arena& leaves) {
  return CopyOut<ArenaParts>(going, arena, leaves, true).settle(e);
}

// Note [The leaves copied where they outlive the bodies]
// The bodies copied out of the checked arena go into the counted bodies'
// arena, which goes after case conversion; the conversion rebuilds every
// node but the leaves and the lists of pattern variables, and copies those
// that lie in that arena into the module's (kept_node and kept_vars in
// convertcases_root.cpp). So every leaf the check made was copied twice and
// lay in both arenas at the end of the conversion, the run's highest
// memory. The driver has the copy make the leaves and those lists in the
// module's arena at once instead, where the conversion takes them over as
// they are; a leaf that a later phase replaces is left there unread. The
// grouping's count, which settles most bodies before the copy, makes the
// leaves it settles in the module's arena too (the arena it makes its
// types in).
void copy_bodies_out_of(std::vector<FunDef>& fun_defs, const ArenaParts& going, Arena& arena, CountedBodies* counted,
                        Arena* leaves) {
  CopyOut<ArenaParts> copy(going, arena, leaves != nullptr ? *leaves : arena);
  for (size_t f = 0; f < fun_defs.size(); ++f) {
    FunDef& def = fun_defs[f];
    if (auto* transformed = std::get_if<TransformedBody>(&def.fun_body)) {
      const Expression* before = transformed->tb_rhs;
      // See Note [The grouping's count settles what it keeps].
      if (counted != nullptr && counted->settled(f, before)) {
        counted->follow_copy(f, before, before);
        continue;
      }
      transformed->tb_rhs = copy.copy(before);
      if (counted != nullptr) counted->follow_copy(f, before, transformed->tb_rhs);
      continue;
    }
    if (counted != nullptr) counted->follow_copy(f, nullptr, nullptr);
    if (auto* checked = std::get_if<CheckedBody>(&def.fun_body)) {
      checked->cb_second = copy.alternatives(checked->cb_second);
    } else if (auto* macro = std::get_if<RhsMacroBody>(&def.fun_body)) {
      macro->cb_second = copy.alternatives(macro->cb_second);
    }
  }
  if (counted != nullptr) counted->forget_settled();
}

}  // namespace ovc
