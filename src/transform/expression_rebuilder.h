#pragma once
// What the walks of grouping and macro expansion share: the set of lambdas
// std::visit dispatches to, the right-hand sides of the alternatives of a
// case, and the rebuilding of an expression from its rewritten children.
// Only the .cpp files of this folder include it.

#include <cstdint>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/containers.h"
#include "core/deepstack.h"
#include "core/syntax.h"
#include "core/utilities.h"

namespace ovc {

// ---------------------------------------------------------------------------
// The alternatives of a case

inline const Expression*& rhs_of(AlgebraicPattern& p) { return p.ap_expr; }
inline const Expression*& rhs_of(BasicPattern& p) { return p.bp_expr; }
inline const Expression*& rhs_of(DynamicPattern& p) { return p.dp_rhs; }
inline const Expression* rhs_of(const AlgebraicPattern& p) { return p.ap_expr; }
inline const Expression* rhs_of(const BasicPattern& p) { return p.bp_expr; }
inline const Expression* rhs_of(const DynamicPattern& p) { return p.dp_rhs; }

// f applied to every alternative of the case patterns in their order,
// whatever their kind; a case without alternatives (NoPattern) has none.
template <class Patterns, class F>
void for_each_alternative(Patterns& guards, F f) {
  std::visit(
      [&](auto& p) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(p)>, NoPattern>)
          for (auto& alternative : p.patterns) f(alternative);
      },
      guards);
}

// Whether the alternatives of the case patterns P lie in a list of the
// arena, which nodes share.
template <class P>
inline constexpr bool kAlternativesInArena =
    std::is_same_v<P, AlgebraicPatterns> || std::is_same_v<P, OverloadedListPatterns> ||
    std::is_same_v<P, BasicPatterns>;

// f applied to every alternative in their order to change it: the
// constructor and literal alternatives, which nodes share, are changed in a
// new list in the arena (see Note [Case alternatives made in an arena]), the
// others where they are.
template <class F>
void change_each_alternative(Arena& arena, CasePatterns& guards, F f) {
  std::visit(
      [&](auto& p) {
        using Patterns = std::decay_t<decltype(p)>;
        if constexpr (kAlternativesInArena<Patterns>) {
          const auto old = p.patterns;
          p.patterns = changed_copy(arena, old, [&](size_t, auto& alternative) { f(alternative); });
        } else if constexpr (!std::is_same_v<Patterns, NoPattern>) {
          for (auto& alternative : p.patterns) f(alternative);
        }
      },
      static_cast<CasePatterns::Base&>(guards));
}

// ---------------------------------------------------------------------------
// Rebuilding an expression from its rewritten children

// Note [Leaves that come back as they are]
// Variables and literals are most of the nodes of a body, and a walk that
// neither changes them nor settles them (the fusion walk, the expansion)
// hands each back as it is: the check for stack room and the dispatch on
// the node's kind cost more than the node. Such a walk's walked_leaf hands
// the node itself for those (as the default at answers them), null for any
// other. The search for calls passes over them the same way.
inline bool is_variable_or_literal(const Expression* e) {
  return std::holds_alternative<Var>(*e) || std::holds_alternative<BasicExpr>(*e);
}

// Note [One rebuilding for the walks over bodies]
// The count of the variables, the expansion of macros, lifting and the
// copier each rewrite a body node by node, and for most kinds of node they
// do the same thing: walk the children in a fixed order and make the node
// again from what came back. ExpressionRebuilder is that part. A walk
// derives from it (naming itself, so the calls are resolved at compile
// time), is friends with it, brings its `at` (and `map_alternative`, when it
// has one of its own) into scope, and declares only what it treats
// otherwise:
//   at(node, kind)                   the node rewritten; by default the
//                                    kinds with children are rebuilt and the
//                                    others come back as they are;
//   map_alternative(alternative, c)  one alternative of a case; by default
//                                    its right-hand side is walked;
//   map_selections(selections, c)    the steps of a selection or an update;
//                                    by default the indices of array
//                                    selections are walked;
//   walked_leaf(node)                a leaf answered before the check for
//                                    stack room and the dispatch, as at
//                                    and settled would answer it, null for
//                                    any other node; a walk without it
//                                    answers none so.
// c is set when a child came back as another node. What the four walks
// differ in besides their kinds is the policy, kept as each had it, because
// each difference can be seen in their results:
// - shares_unchanged: the count and the expansion keep a node whose
//   children all came back as they were, so a body without macros or
//   aliases is not copied; the copier makes every node anew, because a copy
//   must stand in another place beside the original, and lifting does too.
// - value_before_selections: the expansion and the copier walk an update's
//   new value before its selections, the count and lifting after them; the
//   order decides the order of the calls collected, of the local variables
//   listed and of the local functions copied.
// - walks_decons: lifting and the copier walk the deconstructing
//   application of an overloaded list case (after its alternatives); the
//   count and the expansion leave it as it is.
// A Conditional comes back as it is from every walk: no checked body holds
// one.
struct RebuildPolicy {
  bool shares_unchanged = true;
  bool value_before_selections = false;
  bool walks_decons = false;
};

template <class Walk, RebuildPolicy kPolicy>
class ExpressionRebuilder {
 public:
  explicit ExpressionRebuilder(Arena& arena) : arena_(arena), walked_(own_walked_) {}
  // Keeping its stack of walked children in the room given. See Note [Room
  // the walks keep from one body to the next] in transform.h.
  ExpressionRebuilder(Arena& arena, std::vector<const Expression*>& walked) : arena_(arena), walked_(walked) {}
  ExpressionRebuilder(const ExpressionRebuilder&) = delete;
  ExpressionRebuilder& operator=(const ExpressionRebuilder&) = delete;

  // A walk that answers leaves itself (walked_leaf) answers them where they
  // are met, without a call; the other nodes it walks out of line.
  [[gnu::always_inline]] const Expression* walk(const Expression* e) {
    if constexpr (requires(Walk& w) { w.walked_leaf(e); }) {
      if (const Expression* leaf = self().walked_leaf(e)) return leaf;
      return walk_node_out_of_line(e);
    } else {
      return walk_node(e);
    }
  }

 private:
  [[gnu::noinline]] const Expression* walk_node_out_of_line(const Expression* e) { return walk_node(e); }
  // See Note [Recursion on stack segments of its own] in platform/stack.h.
  const Expression* walk_node(const Expression* e) {
    // A case is walked as its fields: see Note [Checked nodes of one small
    // size] in core/syntax_checked.h.
    return with_stack_room([&] {
      return self().settled(e, std::visit(
          [&](const auto& n) {
            if constexpr (std::is_same_v<std::decay_t<decltype(n)>, CaseExpr>)
              return self().at(e, *n);
            else
              return self().at(e, n);
          },
          *e));
    });
  }

 protected:
  // The node a walk hands back for `walked`, its children handed back
  // before it: as it is, but for the count that settles it (see Note [The
  // grouping's count settles what it keeps] in transform_copy_out.cpp).
  const Expression* settled(const Expression*, const Expression* e) { return e; }

  // The node made in the arena from its kind (or a whole expression), built
  // in its place there.
  template <class Node>
  const Expression* make(Node&& n) {
    if constexpr (std::is_same_v<std::remove_cvref_t<Node>, Case>)
      return case_node(arena_, std::forward<Node>(n));
    else
      return arena_.make<Expression>(std::forward<Node>(n));
  }
  // An application made with its fields in its place in the arena, so that
  // the symbol is copied once, straight into the node, not into an App that
  // is then moved there (see Note [Applications made in place] in
  // check/checkFunctionBodies_private.h). An App owns nothing, so the node
  // needs no finalizer.
  const Expression* make_app(const SymbIdent& symbol, ExprArgs args, ExprInfoPtr info) {
    return arena_.make_without_finalizer<Expression>(std::in_place_type<App>, symbol, args, info);
  }
  // An argument list made in the arena of the nodes.
  ExprArgs args(ExprArgsView es) { return ExprArgs(arena_, es.data(), es.size()); }
  // The arena of the nodes, for the other lists a walk makes.
  Arena& node_arena() { return arena_; }

  // The child in the slot walked and put back.
  void map(const Expression*& slot, bool& changed) {
    const Expression* e = walk(slot);
    changed = changed || e != slot;
    slot = e;
  }
  void map_all(std::vector<const Expression*>& es, bool& changed) {
    for (const Expression*& e : es) map(e, changed);
  }
  // An argument list is not changed in place: a list whose arguments came
  // back as other nodes is made anew. See Note [Arguments made in an arena].
  // The arguments before the first that comes back as another node are
  // the list's own, so they are gathered only once one does, as the
  // default at(node, App) gathers them.
  void map_all(ExprArgs& es, bool& changed) {
    const size_t n = es.size();
    size_t i = 0;
    const Expression* w = nullptr;
    for (; i < n; ++i) {
      w = walk(es[i]);
      if (w != es[i]) break;
    }
    if (i == n) return;
    ShortList<const Expression*, 8> out;
    for (size_t k = 0; k < i; ++k) out.push_back(es[k]);
    out.push_back(w);
    for (++i; i < n; ++i) out.push_back(walk(es[i]));
    es = ExprArgs(arena_, out.begin(), out.size());
    changed = true;
  }

  template <class Kind>
  const Expression* at(const Expression* node, const Kind& kind) {
    if constexpr (kHasChildren<Kind>)
      return rebuild(node, kind, false);
    else
      return node;
  }
  // See Note [Walking without copying what comes back unchanged].
  const Expression* at(const Expression* node, const App& a) {
    if constexpr (!kPolicy.shares_unchanged) return rebuild(node, a, false);
    // The arguments before the first that comes back as another node are
    // the node's own, so nothing is kept for them until one does, and
    // nothing at all for an application that is kept.
    const ExprArgs& args = a.app_args;
    const size_t n = args.size();
    size_t i = 0;
    const Expression* w = nullptr;
    for (; i < n; ++i) {
      w = walk(args[i]);
      if (w != args[i]) break;
    }
    if (i == n) return node;
    const size_t base = walked_.size();
    walked_.insert(walked_.end(), args.begin(), args.begin() + i);
    walked_.push_back(w);
    for (++i; i < n; ++i) walked_.push_back(walk(args[i]));
    // The copy gets a list of its own: the node's list is shared, never
    // written. See Note [Arguments made in an arena].
    const Expression* out = make_app(a.app_symbol, ExprArgs(arena_, walked_.data() + base, n), a.app_info_ptr);
    cut_back(walked_, base);
    return out;
  }

  // Note [A chain of applications walked in a loop]
  // A list denotation is a chain of Cons applications, each the last
  // argument of the one before, and a walk that recursed through every
  // level of it took a few hundred bytes of stack a level: at a million
  // elements the highest memory of the whole run. An application's last
  // argument is walked last and the application is made (or transformed)
  // right after it, so a level whose last argument is an application that
  // the walk treats as it treats this one (continues says which) keeps its
  // application (its node is the last argument of the level around it) and
  // its other arguments' results (on walked_), and the walk goes on with
  // that application in a loop; the kept levels are then finished from the
  // innermost outwards, the same calls in the same order as the recursion
  // made them, on a word of heap a level and its arguments.
  // finish(node, app) gets a level's node when none of its arguments came
  // back as another node (null otherwise) and its application with the
  // walked arguments.
  // Whether the application's last argument is an application: the rest
  // are walked as any node is, which costs less than keeping a level.
  static bool ends_in_application(const App& a) {
    return !a.app_args.empty() && std::holds_alternative<App>(*a.app_args[a.app_args.size() - 1]);
  }
  template <class Continues, class Finish>
  const Expression* walk_application_chain(const Expression* node, const App& a, Continues continues,
                                           Finish finish) {
    const size_t levels_base = chain_levels_.size();
    const Expression* level_node = node;
    const App* app = &a;
    bool changed = false;
    for (;;) {
      const ExprArgs& args = app->app_args;
      const size_t n = args.size();
      changed = false;
      for (size_t i = 0; i + 1 < n; ++i) {
        const Expression* walked = walk(args[i]);
        changed |= walked != args[i];
        walked_.push_back(walked);
      }
      if (n == 0) break;
      const auto* inner = std::get_if<App>(args[n - 1]);
      if (inner == nullptr || !continues(*inner)) break;
      chain_levels_.push_back(ChainLevel(app, changed));
      level_node = args[n - 1];
      app = inner;
    }
    const ExprArgs& args = app->app_args;
    const Expression* result =
        finish_chain_level(level_node, *app, args.empty() ? nullptr : walk(args.back()), changed, finish);
    while (chain_levels_.size() > levels_base) {
      const ChainLevel outer = chain_levels_.back();
      chain_levels_.pop_back();
      // A kept level's node is the last argument of the level around it.
      const Expression* outer_node =
          chain_levels_.size() > levels_base ? chain_levels_.back().app()->app_args.back() : node;
      result = finish_chain_level(outer_node, *outer.app(), result, outer.changed(), finish);
    }
    return result;
  }

 private:
  // The level finished with its walked last argument (null when it has no
  // arguments), its other arguments' results on top of walked_ and whether
  // one of those came back as another node; its arguments are made anew
  // only when one of them did.
  template <class Finish>
  const Expression* finish_chain_level(const Expression* node, const App& app, const Expression* last,
                                       bool changed_before_last, Finish& finish) {
    const ExprArgs& args = app.app_args;
    const size_t n = args.size();
    bool changed = false;
    size_t base = walked_.size();
    if (n > 0) {
      base -= n - 1;
      walked_.push_back(last);
      changed = changed_before_last || last != args[n - 1];
    }
    // A level none of whose arguments changed is finished with its own
    // application, which is not copied.
    if (!changed) {
      cut_back(walked_, base);
      return finish(node, app);
    }
    App out = app;
    out.app_args = ExprArgs(arena_, walked_.data() + base, n);
    cut_back(walked_, base);
    return finish(nullptr, out);
  }

  // A kept level of a chain: its application, and in the address's lowest
  // bit (an App is aligned to more than a byte) whether one of its
  // arguments before the last came back as another node, known when they
  // are walked, so that finishing the level need not compare them again;
  // a level stays one word.
  class ChainLevel {
   public:
    ChainLevel(const App* app, bool changed) : word_(reinterpret_cast<uintptr_t>(app) | uintptr_t{changed}) {
      static_assert(alignof(App) > 1);
    }
    const App* app() const { return reinterpret_cast<const App*>(word_ & ~uintptr_t{1}); }
    bool changed() const { return (word_ & 1) != 0; }

   private:
    uintptr_t word_;
  };

  // The levels of the chains being walked, the outermost first: a level's
  // walked arguments lie on walked_ in the same order. See Note [A chain
  // of applications walked in a loop].
  std::vector<ChainLevel> chain_levels_;

 protected:
  // Note [Walking without copying what comes back unchanged]
  // A walk that shares unchanged nodes keeps a node whose children all come
  // back as they were, and nearly every node of a body without macros or
  // aliases does. Its children are walked from the node itself, in the
  // rebuilder's order, and what comes back is kept on walked_ (a stack that
  // the nested walks use above the part of the caller); the node is copied
  // only when a child changed. A copy first and a comparison after cost an
  // allocation for each application and a deep copy of each case's
  // alternatives. children(n, child) calls child on every child of n in
  // that order, once on the node to walk them and once on its copy to set
  // them.
  template <class Node, class Children>
  const Expression* walk_without_copy(const Expression* node, const Node& n, Children children) {
    const size_t base = walked_.size();
    bool changed = false;
    children(n, [&](const Expression* const& e) {
      const Expression* w = walk(e);
      changed = changed || w != e;
      walked_.push_back(w);
    });
    if (!changed) {
      cut_back(walked_, base);
      return node;
    }
    Node out = n;
    size_t k = base;
    children(out, [&](const Expression*& e) { e = walked_[k++]; });
    cut_back(walked_, base);
    return make(std::move(out));
  }

  // A selection walked as walk_without_copy walks a node: its children are
  // the selected expression and the indices of its array selections.
  const Expression* walk_selection_without_copy(const Expression* node, const ExprSelection& s) {
    return walk_without_copy(node, s, [](auto& sel, auto&& child) {
      child(sel.expr);
      for (auto& step : sel.selections)
        if (auto* array = std::get_if<ArraySelection>(&step)) child(array->index);
    });
  }

  // The node made again from out with its children walked; changed says
  // whether out already differs from the node.
  template <class Kind>
  const Expression* rebuild(const Expression* node, Kind out, bool changed) {
    map_children(out, changed);
    return rebuilt(node, std::move(out), changed);
  }
  template <class Kind>
  const Expression* rebuilt(const Expression* node, Kind&& out, bool changed) {
    if (kPolicy.shares_unchanged && !changed) return node;
    return make(std::forward<Kind>(out));
  }

  void map_children(App& a, bool& changed) { map_all(a.app_args, changed); }
  void map_children(ExprApp& a, bool& changed) {
    map(a.fun, changed);
    map_all(a.args, changed);
  }
  void map_children(Let& let, bool& changed) {
    map_list(let.let_strict_binds, &LetBind::lb_src, changed);
    map_list(let.let_lazy_binds, &LetBind::lb_src, changed);
    map(let.let_expr, changed);
  }
  // Nor are a let's bindings or a record update's fields: the list is made
  // anew when an expression it holds at member came back as another node.
  // See Note [Let bindings made in an arena] and Note [Record update fields
  // made in an arena].
  template <class T>
  void map_list(ArenaList<T>& items, const Expression* T::*member, bool& changed) {
    const ArenaList<T> out =
        with_changed_expressions(arena_, items, member, [&](const Expression* e) { return walk(e); });
    if (out.begin() == items.begin()) return;
    items = out;
    changed = true;
  }
  void map_children(Case& c, bool& changed) {
    map(c.case_expr, changed);
    map_guards(c.case_guards, changed);
    if (c.case_default) map(*c.case_default, changed);
  }
  void map_children(ExprSelection& s, bool& changed) {
    map(s.expr, changed);
    self().map_selections(s.selections, changed);
  }
  void map_children(Update& u, bool& changed) {
    map(u.expr, changed);
    if (kPolicy.value_before_selections) map(u.value, changed);
    self().map_selections(u.selections, changed);
    if (!kPolicy.value_before_selections) map(u.value, changed);
  }
  void map_children(RecordUpdate& u, bool& changed) {
    map(u.expr, changed);
    map_list(u.fields, &FieldUpdate::bind_src, changed);
  }
  void map_children(TupleSelect& t, bool& changed) { map(t.expr, changed); }
  void map_children(MatchExpr& m, bool& changed) { map(m.expr, changed); }
  // A dynamic's fields are shared by its copies: they are made again when
  // the wrapped expression came back as another node.
  void map_children(DynamicExpr& d, bool& changed) {
    const Expression* e = d.fields->dyn_expr;
    bool moved = false;
    map(e, moved);
    if (!moved) return;
    DynamicExprFields fields = *d.fields;
    fields.dyn_expr = e;
    d = DynamicExpr{std::move(fields)};
    changed = true;
  }

  void map_guards(CasePatterns& guards, bool& changed) {
    std::visit(
        [&](auto& p) {
          using Patterns = std::decay_t<decltype(p)>;
          if constexpr (kAlternativesInArena<Patterns>) {
            p.patterns = map_alternatives(p.patterns, changed);
          } else if constexpr (!std::is_same_v<Patterns, NoPattern>) {
            for (auto& alternative : p.patterns) self().map_alternative(alternative, changed);
          }
          if constexpr (std::is_same_v<Patterns, OverloadedListPatterns>)
            if (kPolicy.walks_decons) map(p.decons, changed);
        },
        guards);
  }
  // A walk that shares what comes back unchanged keeps the list when no
  // alternative changes; the others make every list anew, as they make
  // every node. See Note [Case alternatives made in an arena].
  template <class Pattern>
  ArenaList<Pattern> map_alternatives(const ArenaList<Pattern>& alternatives, bool& changed) {
    if (kPolicy.shares_unchanged)
      return with_changed_items(arena_, alternatives, [&](Pattern& alternative) {
        bool c = false;
        self().map_alternative(alternative, c);
        changed = changed || c;
        return c;
      });
    return changed_copy(arena_, alternatives,
                        [&](size_t, Pattern& alternative) { self().map_alternative(alternative, changed); });
  }
  template <class Alternative>
  void map_alternative(Alternative& alternative, bool& changed) {
    map(rhs_of(alternative), changed);
  }

  void map_selections(std::vector<Selection>& selections, bool& changed) {
    for (Selection& s : selections)
      if (auto* array = std::get_if<ArraySelection>(&s)) map(array->index, changed);
  }

 private:
  template <class Kind>
  static constexpr bool kHasChildren =
      std::is_same_v<Kind, App> || std::is_same_v<Kind, ExprApp> || std::is_same_v<Kind, Let> ||
      std::is_same_v<Kind, Case> || std::is_same_v<Kind, ExprSelection> || std::is_same_v<Kind, Update> ||
      std::is_same_v<Kind, RecordUpdate> || std::is_same_v<Kind, TupleSelect> || std::is_same_v<Kind, MatchExpr> ||
      std::is_same_v<Kind, DynamicExpr>;

  Walk& self() { return static_cast<Walk&>(*this); }

  Arena& arena_;
  std::vector<const Expression*> own_walked_;

 protected:
  // See Note [Walking without copying what comes back unchanged].
  std::vector<const Expression*>& walked_;
};

}  // namespace ovc
