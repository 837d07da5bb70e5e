#include "transform/transform.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <type_traits>
#include <utility>

#include "core/arena_parts.h"
#include "transform/expression_rebuilder.h"
#include "transform/transform_copy_out.h"

namespace ovc {

namespace {

[[noreturn]] void bound_var_without_count() { internal_error("collectVariables [BoundVar] (transform, 1227)"); }

bool is_predefined_function(const SymbKind& kind, const PredefinedSymbol& symbol) {
  const auto* f = std::get_if<SK_Function>(&kind);
  return f != nullptr && f->global.glob_module == symbol.pds_module && f->global.glob_object == symbol.pds_def;
}

// ---------------------------------------------------------------------------
// collectVariables
//
// Note [The order of the lists of the count]
// The local variables are listed in the reverse order of their first use and
// the dynamics in the reverse order in which the walk meets them: each is
// put in front of its list. The collector keeps its lists the other way
// round, newest last, and turns them when it hands them out.
//
// Note [What a dynamic collects]
// A dynamic expression and the right-hand side of a dynamic alternative are
// walked with a list of dynamics of their own, and what they collect there
// is kept in their own expression information (the second field of
// EI_Dynamic, the third of EI_DynamicTypeWithVars): the dynamics nested
// inside them, which is what those fields hold everywhere else in the
// front end. Their local variables are counted and listed with the
// function's like any other, so that no binding inside a dynamic is lost for
// want of a count. The dynamic itself is put in front of the enclosing list.

// See Note [One rebuilding for the walks over bodies].
constexpr RebuildPolicy kCountPolicy{.shares_unchanged = true, .value_before_selections = false, .walks_decons = false};

class VariableCollector : public ExpressionRebuilder<VariableCollector, kCountPolicy> {
 public:
  // See Note [Room the walks keep from one body to the next] in transform.h.
  VariableCollector(CollectState& cos, WalkRoom& room)
      : ExpressionRebuilder(cos.cos_arena, room.wr_walked),
        cos_(cos),
        room_(room),
        local_vars_(room.wr_local_vars),
        local_vars_base_(room.wr_local_vars.size()),
        alias_path_(room.wr_alias_path),
        leaves_(cos.cos_type_arena != nullptr ? *cos.cos_type_arena : cos.cos_arena) {}

  const Expression* collect(const Expression* e) { return walk(e); }

  // Takes the lists collected so far out of the collector, in the order of
  // the results. See Note [The order of the lists of the count].
  CompactVector<FreeVar> take_local_vars() {
    const auto base = local_vars_.begin() + static_cast<std::ptrdiff_t>(local_vars_base_);
    CompactVector<FreeVar> out;
    out.assign(local_vars_.rbegin(), std::make_reverse_iterator(base));
    local_vars_.erase(base, local_vars_.end());
    return out;
  }
  CompactVector<ExprInfoPtr> take_dynamics() {
    CompactVector<ExprInfoPtr> out;
    out.assign(dynamics_.rbegin(), dynamics_.rend());
    dynamics_.clear();
    return out;
  }
  // The local variables listed so far let go of, for a count whose caller
  // reads only the body.
  void drop_local_vars() {
    local_vars_.erase(local_vars_.begin() + static_cast<std::ptrdiff_t>(local_vars_base_), local_vars_.end());
  }
  // See Note [The locals the consumer analysis finds, counted by the count].
  int32_t used_locals() const { return vouched_ ? used_locals_ : -1; }

  // See Note [The grouping's count settles what it keeps] in
  // transform_copy_out.cpp.
  void settle_out_of(const ArenaParts* checked, bool literals_outlive) {
    checked_ = checked;
    literals_outlive_ = literals_outlive;
  }
  bool settled_whole() const { return checked_ != nullptr && settled_whole_; }

  void clear_count(const FreeVar& v, bool registered) {
    // See Note [The ends of alias chains].
    VarInfo& info = cos_.cos_var_heap.editPtr(v.fv_info_ptr);
    if (std::holds_alternative<VI_Alias>(info)) forget_alias_ends();
    if (auto* count = std::get_if<VI_Count>(&info))
      *count = VI_Count{0, registered};
    else
      info.emplace<VI_Count>(VI_Count{0, registered});
  }
  FreeVar with_count(FreeVar v) const {
    v.fv_count = retrieve_ref_count(v.fv_info_ptr, cos_.cos_var_heap);
    return v;
  }

 private:
  friend ExpressionRebuilder;
  using ExpressionRebuilder::at;
  using ExpressionRebuilder::map_alternative;

  // A node other than the one walked was made by the count or handed back
  // by a walk below, so it lies outside the arena that goes; of the lists
  // of the old node its copy may keep, only a record update's and a
  // higher-order application's can lie there (a case the count makes
  // anew has new lists and a new box), and the deconstructor of an
  // overloaded list case, which the count does not walk. The leaves met most,
  // which hold nothing of the arena, are copied as settle_out_of copies
  // them; a variable without asking where it lies, which costs more
  // than the copy: the expansion makes few, and nearly every one kept lies
  // in the arena that goes (at 100,000 lines every one does), while many a
  // literal is a node the module's arena shares.
  const Expression* settled(const Expression* walked, const Expression* e) {
    if (checked_ == nullptr) return e;
    // The two nodes met most need no call: an application made anew is
    // settled already, and a variable kept is copied here.
    if (e != walked) {
      if (std::holds_alternative<App>(*e)) return e;
    } else if (const auto* v = std::get_if<Var>(e)) {
      return leaves().make<Expression>(Var(*v));
    }
    return settle(walked, e);
  }
  // Note [The leaves the count answers before the dispatch]
  // Variables and literals are more than half of the nodes the count walks,
  // and neither has children: each went through the check for stack room,
  // the dispatch on its kind and a call of its own to be counted, which
  // cost more than the count of the use. The walk answers them first, with
  // what at and settled give them.
  [[gnu::always_inline]] const Expression* walked_leaf(const Expression* e) {
    if (const auto* v = std::get_if<Var>(e)) {
      // As at(Var) and settled answer it: a use through aliases is made
      // anew, which settles it; any other is copied when the count settles.
      if (const BoundVar* end = counted_use(*v)) {
        BoundVar b = *end;
        b.var_expr_ptr = v->var_expr_ptr;
        return make(Var{b});
      }
      return checked_ == nullptr ? e : leaves().make<Expression>(Var(*v));
    }
    // A literal is kept unless it is to be settled and may lie in the arena
    // that goes: see settle.
    if (std::holds_alternative<BasicExpr>(*e) && (checked_ == nullptr || literals_outlive_)) return e;
    return nullptr;
  }
  // Note [Literals the count keeps without asking]
  // Whether a literal lies in the arena that goes took a search of its
  // chunks for each one kept, most of them nodes the module's arena shares
  // (Note [One checked node per small denotation] in
  // checkFunctionBodies_expressions.cpp). The body check makes every literal
  // of a body in the module's arena when the bodies have an arena of their
  // own, so the grouping, which is handed that arena, tells the count that
  // no literal lies there, and the count keeps each as it is.
  //
  // Out of line, so that the counts that settle nothing (fusion's) pay for
  // a test alone.
  [[gnu::noinline]] const Expression* settle(const Expression* walked, const Expression* e) {
    if (e != walked) {
      const Case* k = get_boxed_if<CaseExpr>(e);
      if (k != nullptr ? !std::holds_alternative<OverloadedListPatterns>(k->case_guards)
                       : !std::holds_alternative<RecordUpdate>(*e) && !std::holds_alternative<ExprApp>(*e))
        return e;
    } else if (std::holds_alternative<BasicExpr>(*e)) {
      // See Note [Literals the count keeps without asking].
      return literals_outlive_ ? e : settled_literal(e);
    }
    return ovc::settle_out_of(e, *checked_, node_arena(), leaves());
  }
  // Out of line, so that the settling of every other node does not pay for
  // the registers this one needs.
  [[gnu::noinline]] const Expression* settled_literal(const Expression* e) {
    return checked_->owns(e) ? leaves().make<Expression>(BasicExpr(std::get<BasicExpr>(*e))) : e;
  }
  // The leaves settled go where they outlive the bodies: see Note [The
  // leaves copied where they outlive the bodies] in transform_copy_out.cpp.
  Arena& leaves() { return leaves_; }

  // A use of a variable. A use redirected through aliases keeps its own
  // expression cell: typing stores the attribute of each use there, and
  // uses sharing one cell would leave all but one of them unique however
  // often the variable is used.
  BoundVar use(const BoundVar& v, bool& replaced) {
    const BoundVar* at = counted_use(v);
    if (at == nullptr) return v;
    replaced = true;
    BoundVar out = *at;
    out.var_expr_ptr = v.var_expr_ptr;
    return out;
  }
  // The use counted; the variable it stands for when that is another one
  // (the end of its chain of aliases), null when it is the variable itself.
  // The variable's cell is read once for a use that is neither its first
  // nor through an alias, as nearly every one is.
  //
  // Note [A use counted where it is met]
  // Most uses are of a variable that is no alias and was used before (or is
  // an argument), whose use is one more in its count. Those are counted where
  // the walk meets them; only a first use, which lists the variable, and a
  // use through aliases take the call, whose listing and search need more
  // registers than the walk's leaves can spare.
  [[gnu::always_inline]] const BoundVar* counted_use(const BoundVar& v) {
    auto* count = std::get_if<VI_Count>(&cos_.cos_var_heap.editPtr(v.var_info_ptr));
    if (count != nullptr && (count->count != 0 || count->registered)) [[likely]] {
      ++count->count;
      return nullptr;
    }
    return counted_first_or_aliased_use(v);
  }
  [[gnu::noinline]] const BoundVar* counted_first_or_aliased_use(const BoundVar& v) {
    const BoundVar* end = nullptr;
    VarInfo* info = &cos_.cos_var_heap.editPtr(v.var_info_ptr);
    if (std::holds_alternative<VI_Alias>(*info)) {
      // A chain of aliases without an end would be a cycle, which the let
      // rule reports before any use of it is walked.
      end = alias_end(v.var_info_ptr);
      if (end == nullptr) bound_var_without_count();
      info = &cos_.cos_var_heap.editPtr(end->var_info_ptr);
    }
    // Only the count changes: the cell keeps its VI_Count.
    auto* count = std::get_if<VI_Count>(info);
    if (count == nullptr) bound_var_without_count();
    if (count->count == 0 && !count->registered) {
      const BoundVar& at = end != nullptr ? *end : v;
      local_vars_.push_back(FreeVar{-1, at.var_ident, at.var_info_ptr, 0});
      if (!room_.wr_let_cells.empty()) {
        auto [first, last] = room_.wr_let_cells.equal_range(at.var_info_ptr.raw());
        for (; first != last; ++first) room_.wr_let_uses[first->second].push_back(local_vars_.size() - 1);
      }
    }
    ++count->count;
    return end;
  }

  const Expression* at(const Expression* node, const Var& v) {
    const BoundVar* end = counted_use(v);
    if (end == nullptr) return node;
    BoundVar b = *end;
    b.var_expr_ptr = v.var_expr_ptr;
    return make(Var{b});
  }

  // Whether the application is a conjunction or a disjunction, which the
  // count makes a case of.
  bool is_and_or(const App& a) const {
    const PredefSymbolsForTransform& pst = cos_.cos_predef_symbols_for_transform;
    return a.app_args.size() == 2 && (is_predefined_function(a.app_symbol.symb_kind, pst.pst_and) ||
                                      is_predefined_function(a.app_symbol.symb_kind, pst.pst_or));
  }

  // Note [The children fetched before they are walked]
  // At a million lines the nodes of the checked bodies no longer stay in the
  // cache between the check and the grouping's count, and the count waited
  // for each child it met in turn: an application for its first and last
  // arguments, which it reads before it walks any, a case for what it tests
  // and then for each alternative, a let for each source and its body. A
  // node asks for all its children at once when it is met, so that they
  // arrive together while the first is walked; so does each level of a
  // chain of applications.
  //
  // Note [An application the count settles made in one go]
  // A count that settles what it keeps copies every variable, so an
  // application with a variable among its arguments is always made anew;
  // the shared walk still kept its walked arguments on a stack to compare
  // them before it copied them into a new list. An application whose first
  // argument is a variable has its list made at once and each argument
  // walked straight into its place there.
  const Expression* at(const Expression* node, const App& a) {
    // See Note [The children fetched before they are walked].
    for (const Expression* arg : a.app_args) fetch_record_ahead(arg);
    const PredefSymbolsForTransform& pst = cos_.cos_predef_symbols_for_transform;
    if (a.app_args.size() == 2) {
      if (is_predefined_function(a.app_symbol.symb_kind, pst.pst_and)) {
        const Expression* x = collect(a.app_args[0]);
        const Expression* y = collect(a.app_args[1]);
        return bool_case(x, y, make(BasicExpr{BasicValue(BVB{false})}));
      }
      if (is_predefined_function(a.app_symbol.symb_kind, pst.pst_or)) {
        const Expression* x = collect(a.app_args[0]);
        const Expression* y = collect(a.app_args[1]);
        return bool_case(x, make(BasicExpr{BasicValue(BVB{true})}), y);
      }
    }
    // See Note [A chain of applications walked in a loop] in
    // expression_rebuilder.h.
    if (!ends_in_application(a)) {
      // See Note [An application the count settles made in one go].
      if (checked_ != nullptr && !a.app_args.empty() && std::holds_alternative<Var>(*a.app_args[0]))
        return make_app(a.app_symbol, ExprArgs::build(node_arena(), a.app_args.size(),
                                                      [&](size_t i) { return collect(a.app_args[i]); }),
                        a.app_info_ptr);
      return ExpressionRebuilder::at(node, a);
    }
    return walk_application_chain(
        node, a,
        [&](const App& inner) {
          // See Note [The children fetched before they are walked].
          for (const Expression* arg : inner.app_args) fetch_record_ahead(arg);
          return !is_and_or(inner);
        },
        // A level kept lies below the chain's node, so it is settled here.
        [&](const Expression* unchanged, const App& out) {
          return unchanged != nullptr ? settled(unchanged, unchanged)
                                      : make_app(out.app_symbol, out.app_args, out.app_info_ptr);
        });
  }

  // case x of True -> on_true; _ -> otherwise
  const Expression* bool_case(const Expression* x, const Expression* on_true, const Expression* otherwise) {
    // See Note [The counted bodies in an arena of their own] in driver/frontend.cpp.
    Arena& types = cos_.cos_type_arena != nullptr ? *cos_.cos_type_arena : cos_.cos_arena;
    if (bool_type_ == nullptr) bool_type_ = types.make<Type>(TB{BasicType(BT_Bool{})});
    const AType bool_type{TypeAttribute(TA_None{}), bool_type_};
    CaseType case_type;
    case_type.ct_pattern_type = bool_type;
    case_type.ct_result_type = bool_type;
    case_type.ct_cons_types = {{bool_type}};
    Case c;
    c.case_expr = x;
    c.case_guards =
        BasicPatterns{BasicType(BT_Bool{}),
                      BasicAlternatives(cos_.cos_arena, {BasicPattern{BasicValue(BVB{true}), on_true, NoPos{}}})};
    c.case_default = otherwise;
    c.case_ident = No;
    c.case_info_ptr = cos_.cos_symbol_heap.newPtr(ExprInfo(EI_CaseType{std::move(case_type)}));
    c.case_explicit() = false;
    c.case_position = NoPos{};
    return make(std::move(c));
  }

  const Expression* at(const Expression* node, const Let& let);

  // Note [A case the count leaves as it was]
  // The pattern variables of a case get their counts, so the count made
  // every case anew; but a case whose variables already hold the counts it
  // finds (a case on a literal or on Bool has none, and the count of a body
  // counted before finds the same) and whose children come back as they
  // were is left as it is, as the other nodes are (Note [Walking without
  // copying what comes back unchanged] in expression_rebuilder.h). The
  // children are walked from the case itself and the counts of its
  // variables taken after each alternative, both kept on stacks; the case is
  // copied only when one of them differs. A case of dynamic alternatives,
  // which marks its dynamics as it goes, is always made anew.
  //
  // Note [A case made anew in its box]
  // A case the count makes anew was copied into a Case of its own, its
  // children set there, and then moved into the box its node holds in the
  // arena, which moved every field and the alternatives' variant once more
  // and destroyed the emptied copy. The count copies the case into its box
  // at once, with the finalizer the box would get, and sets the children
  // there, before any other code can see the box.
  const Expression* at(const Expression* node, const Case& c) {
    // See Note [The children fetched before they are walked].
    fetch_record_ahead(c.case_expr);
    for_each_alternative(c.case_guards, [&](const auto& alternative) { fetch_record_ahead(rhs_of(alternative)); });
    if (c.case_default) fetch_record_ahead(*c.case_default);
    if (std::holds_alternative<DynamicPatterns>(c.case_guards)) {
      vouched_ = false;
      return rebuild(node, c, true);
    }
    // See Note [A case the count settles made in its box at once].
    const Expression* tested = nullptr;
    if (checked_ != nullptr) {
      tested = collect(c.case_expr);
      if (tested != c.case_expr) return settled_case(c, tested);
    }
    std::vector<int32_t>& counts = room_.wr_counts;
    const size_t walked_base = walked_.size();
    const size_t counts_base = counts.size();
    bool changed = false;
    // Whether a child came back as another node is asked once all are
    // walked, so that each walk is a call and a push alone.
    auto child = [&](const Expression* e) { walked_.push_back(walk(e)); };
    if (tested != nullptr)
      walked_.push_back(tested);
    else
      child(c.case_expr);
    for_each_alternative(c.case_guards, [&](const auto& alternative) {
      if constexpr (std::is_same_v<std::decay_t<decltype(alternative)>, AlgebraicPattern>) {
        for (const FreeVar& v : alternative.ap_vars) clear_count(v, false);
        child(alternative.ap_expr);
        for (const FreeVar& v : alternative.ap_vars) {
          const int32_t count = retrieve_ref_count(v.fv_info_ptr, cos_.cos_var_heap);
          changed = changed || count != v.fv_count;
          if (count > 0) ++used_locals_;
          counts.push_back(count);
        }
      } else {
        child(rhs_of(alternative));
      }
    });
    if (c.case_default) child(*c.case_default);
    if (!changed) {
      size_t w = walked_base;
      changed = walked_[w++] != c.case_expr;
      for_each_alternative(c.case_guards,
                           [&](const auto& alternative) { changed = changed || walked_[w++] != rhs_of(alternative); });
      if (c.case_default) changed = changed || walked_[w] != *c.case_default;
    }
    const Expression* result = node;
    if (changed) {
      // See Note [A case made anew in its box].
      Case& out = *(c.owns_nothing() ? node_arena().make_without_finalizer<Case>(c) : node_arena().make<Case>(c));
      size_t w = walked_base;
      size_t k = counts_base;
      out.case_expr = walked_[w++];
      change_each_alternative(cos_.cos_arena, out.case_guards, [&](auto& alternative) {
        rhs_of(alternative) = walked_[w++];
        if constexpr (std::is_same_v<std::decay_t<decltype(alternative)>, AlgebraicPattern>) {
          // See Note [Pattern variables made in an arena] in syntax_checked.h.
          const PatternVars vars = alternative.ap_vars;
          alternative.ap_vars =
              changed_copy(cos_.cos_arena, vars, [&](size_t i, FreeVar& v) { v.fv_count = counts[k + i]; });
          k += vars.size();
        }
      });
      if (out.case_default) out.case_default = walked_[w++];
      result = node_arena().make_without_finalizer<Expression>(std::in_place_type<CaseExpr>,
                                                               CaseExpr::MadeInArena{&out});
    }
    cut_back(walked_, walked_base);
    cut_back(counts, counts_base);
    return result;
  }

  // Note [A case the count settles made in its box at once]
  // A count that settles what it keeps copies every variable and nearly
  // every application, so a case whose tested expression comes back as
  // another node (a variable always does) is made anew, and the count's
  // way of keeping a case as it was (Note [A case the count leaves as it
  // was]) only kept its walked children and its variables' counts on
  // stacks to compare them before it copied them into the new box. Such a
  // count walks what the case tests first, as that way does; when it came
  // back as another node, the case is copied into its box at once (Note [A
  // case made anew in its box]) and each other child is walked straight
  // into its place there, in the order the stacks were filled: the
  // alternatives in their order, each with its variables cleared before
  // and their counts taken after, and the default.
  const Expression* settled_case(const Case& c, const Expression* tested) {
    Case& out = *(c.owns_nothing() ? node_arena().make_without_finalizer<Case>(c) : node_arena().make<Case>(c));
    out.case_expr = tested;
    change_each_alternative(cos_.cos_arena, out.case_guards, [&](auto& alternative) {
      if constexpr (std::is_same_v<std::decay_t<decltype(alternative)>, AlgebraicPattern>) {
        for (const FreeVar& v : alternative.ap_vars) clear_count(v, false);
        alternative.ap_expr = collect(alternative.ap_expr);
        // See Note [Pattern variables made in an arena] in syntax_checked.h.
        const PatternVars vars = alternative.ap_vars;
        alternative.ap_vars = changed_copy(cos_.cos_arena, vars, [&](size_t, FreeVar& v) {
          v.fv_count = retrieve_ref_count(v.fv_info_ptr, cos_.cos_var_heap);
          if (v.fv_count > 0) ++used_locals_;
        });
      } else {
        rhs_of(alternative) = collect(rhs_of(alternative));
      }
    });
    if (out.case_default) out.case_default = collect(*out.case_default);
    return node_arena().make_without_finalizer<Expression>(std::in_place_type<CaseExpr>, CaseExpr::MadeInArena{&out});
  }

  void map_alternative(DynamicPattern& d, bool& changed) {
    clear_count(d.dp_var, false);
    // See Note [What a dynamic collects].
    std::vector<ExprInfoPtr> outer = std::move(dynamics_);
    dynamics_.clear();
    map(d.dp_rhs, changed);
    std::vector<ExprInfoPtr> nested = take_dynamics();
    dynamics_ = std::move(outer);
    mark_used_dynamic_pattern(d.dp_type_info_ptr, std::move(nested));
    d.dp_var = with_count(d.dp_var);
    dynamics_.push_back(d.dp_type_info_ptr);
  }

  void mark_used_dynamic_pattern(ExprInfoPtr info_ptr, std::vector<ExprInfoPtr> nested) {
    const ExprInfo& info = cos_.cos_symbol_heap.readPtr(info_ptr);
    if (const auto* with_vars = std::get_if<EI_DynamicTypeWithVars>(&info)) {
      EI_DynamicTypeWithVars marked{with_vars->vars, with_vars->type, std::move(nested)};
      cos_.cos_symbol_heap.writePtr(info_ptr, ExprInfo(std::move(marked)));
    } else if (const auto* unchecked = std::get_if<EI_DynamicType>(&info)) {
      EI_DynamicType marked{unchecked->type, std::move(nested)};
      cos_.cos_symbol_heap.writePtr(info_ptr, ExprInfo(std::move(marked)));
    } else {
      internal_error("collectVariables: a dynamic pattern without the information of its type");
    }
  }

  void mark_used_dynamic(ExprInfoPtr info_ptr, std::vector<ExprInfoPtr> nested) {
    const ExprInfo& info = cos_.cos_symbol_heap.readPtr(info_ptr);
    OptionalBox<DynamicType> type;
    if (const auto* unmarked = std::get_if<EI_UnmarkedDynamic>(&info))
      type = unmarked->type;
    else if (const auto* marked = std::get_if<EI_Dynamic>(&info))
      type = marked->type;
    else
      internal_error("mark_used_dynamic: a dynamic without the information of its type");
    cos_.cos_symbol_heap.writePtr(info_ptr, ExprInfo(EI_Dynamic{std::move(type), std::move(nested)}));
  }

  // A selection through no dictionary, nearly every one, has no uses of its
  // own to count, and is kept without a copy when its children come back as
  // they were.
  const Expression* at(const Expression* node, const ExprSelection& s) {
    for (const Selection& step : s.selections)
      if (std::holds_alternative<DictionarySelection>(step)) return rebuild(node, s, false);
    return walk_selection_without_copy(node, s);
  }

  void map_selections(std::vector<Selection>& selections, bool& changed) {
    for (Selection& s : selections) {
      if (auto* array = std::get_if<ArraySelection>(&s)) {
        map(array->index, changed);
      } else if (auto* dictionary = std::get_if<DictionarySelection>(&s)) {
        // The dictionary is a use of its variable like any other.
        bool replaced = false;
        dictionary->dictionary = use(dictionary->dictionary, replaced);
        changed = changed || replaced;
        // The consumer analysis's walk does not look into the selections
        // of a dictionary.
        if (!dictionary->selections.empty()) vouched_ = false;
        map_selections(dictionary->selections, changed);
        map(dictionary->index, changed);
      }
    }
  }

  const Expression* at(const Expression* node, const DynamicExpr& dynamic) {
    // See Note [What a dynamic collects].
    const DynamicExprFields& d = *dynamic.fields;
    std::vector<ExprInfoPtr> outer = std::move(dynamics_);
    dynamics_.clear();
    const Expression* e = collect(d.dyn_expr);
    mark_used_dynamic(d.dyn_info_ptr, take_dynamics());
    dynamics_ = std::move(outer);
    dynamics_.push_back(d.dyn_info_ptr);
    if (e == d.dyn_expr) return node;
    return make(DynamicExpr{DynamicExprFields{e, d.dyn_opt_type, d.dyn_info_ptr, d.dyn_type_code}});
  }
  // The inputs of a code block are uses of their variables, so that a
  // variable that only a code block reads keeps its binding.
  const Expression* at(const Expression* node, const AnyCodeExpr& c) {
    bool replaced = false;
    AnyCodeExprFields out = *c;
    for (auto& input : out.inputs) input.bind_dst = use(input.bind_dst, replaced);
    if (!replaced) return rebuilt(node, c, false);
    return rebuilt(node, AnyCodeExpr(node_arena(), std::move(out)), true);
  }

  // Nodes no checked body holds, which the consumer analysis's walk
  // stops at: they come back as they are.
  const Expression* at(const Expression* node, const WildCard&) { return unvouched(node); }
  const Expression* at(const Expression* node, const Conditional&) { return unvouched(node); }
  const Expression* at(const Expression* node, const FreeVar&) { return unvouched(node); }
  const Expression* at(const Expression* node, const Constant&) { return unvouched(node); }
  const Expression* at(const Expression* node, const ClassVariable&) { return unvouched(node); }
  const Expression* unvouched(const Expression* node) {
    vouched_ = false;
    return node;
  }

  // See Note [A few bindings collected in passes]. The bindings of the let
  // lie in the room from base on; the ones collected are listed in kept in
  // the order the queue would have popped them.
  void collect_in_passes(size_t base, size_t n, std::vector<size_t>& kept) {
    std::vector<CountedBinding>& binds = room_.wr_bindings;
    for (bool collected = true; collected;) {
      collected = false;
      for (size_t i = n; i-- > 0;) {
        if (binds[base + i].scheduled) continue;
        // A cell that holds no count (a binder of the same cell made it an
        // alias) is not in use: the queue never reads one it did not list.
        const auto* c = std::get_if<VI_Count>(&cos_.cos_var_heap.readPtr(binds[base + i].bind.lb_dst.fv_info_ptr));
        if (c == nullptr || c->count <= 0) continue;
        const int32_t count = c->count;
        // The walk of the source may grow the room, so the binding is read
        // before and written after it.
        LetBind b = binds[base + i].bind;
        b.lb_src = collect(b.lb_src);
        b.lb_dst.fv_count = count;
        binds[base + i].bind = std::move(b);
        binds[base + i].scheduled = true;
        kept.push_back(i);
        collected = true;
      }
    }
  }

  bool alias_chain_is_cyclic(VarInfoPtr start) {
    return std::holds_alternative<VI_Alias>(cos_.cos_var_heap.readPtr(start)) && alias_end(start) == nullptr;
  }
  void forget_alias_ends() {
    if (!known_ends_) return;
    known_ends_->ends.clear();
    known_ends_->end_cells.clear();
  }
  const BoundVar* alias_end(VarInfoPtr start);
  void write_alias(VarInfoPtr var, const BoundVar& to);

  CollectState& cos_;
  WalkRoom& room_;
  std::vector<FreeVar>& local_vars_;  // newest last, from local_vars_base_ on
  size_t local_vars_base_;
  std::vector<ExprInfoPtr> dynamics_;  // newest last
  const Type* bool_type_ = nullptr;
  // See Note [The locals the consumer analysis finds, counted by the count].
  int32_t used_locals_ = 0;
  bool vouched_ = true;
  // See Note [The grouping's count settles what it keeps] in
  // transform_copy_out.cpp.
  const ArenaParts* checked_ = nullptr;
  bool literals_outlive_ = false;
  bool settled_whole_ = true;
  // See Note [The ends of alias chains].
  // Made when the first end is kept: nearly every body has no chain long
  // enough to keep one, and its count then neither makes nor empties them.
  struct KnownEnds {
    std::unordered_map<const CellHeader*, BoundVar> ends;
    std::unordered_set<const CellHeader*> end_cells;
  };
  std::optional<KnownEnds> known_ends_;
  // Emptied by each search for an end, which runs to its end without
  // another search inside it.
  std::vector<VarInfoPtr>& alias_path_;
  // See leaves.
  Arena& leaves_;
};

// Note [The ends of alias chains]
// A lazy binding of a variable to a variable makes the one an alias of the
// other, and a use of it stands for the variable at the end of its chain of
// aliases; a chain without an end is a cyclic let. Each let of a chain of
// lets (one "#" line after another) aliases the variable of the let around
// it, so following every chain to its end each time would take time
// quadratic in the length of the chain. The collector keeps, for each alias
// cell it has followed, the last alias of its chain (known_ends_), and
// stops a later walk at the first cell it knows. What is kept stays right
// while no cell on a chain changes between alias and not: a cell that was
// an alias gets a count only when a strict alias binding keeps its own
// evaluation or a variable of a shared cell is bound again, and the end of
// a chain becomes an alias only when a let rebinds it; either empties what
// is kept, so the ends found are always those of the chains as they stand.

// The last alias on the chain from the alias cell, or null when the chain
// does not end: it comes back to a cell it passed, or runs longer than
// there are cells, circling among other variables of the let.
const BoundVar* VariableCollector::alias_end(VarInfoPtr start) {
  // Nearly every chain is one alias long and met with nothing kept: its end
  // is the alias itself, which the search below would find without keeping
  // it. (A heap without cells of its own, whose every chain the search
  // takes for a cycle, is left to it.)
  if ((!known_ends_ || known_ends_->ends.empty()) && cos_.cos_var_heap.cellCount() != 0) {
    if (const auto* alias = std::get_if<VI_Alias>(&cos_.cos_var_heap.readPtr(start));
        alias != nullptr && !alias->var_info_ptr.sameCell(start) &&
        !std::holds_alternative<VI_Alias>(cos_.cos_var_heap.readPtr(alias->var_info_ptr)))
      return alias;
  }
  VarInfoPtr at = start;
  const BoundVar* end = nullptr;
  alias_path_.clear();
  for (;;) {
    // Nearly every chain is met with nothing kept: no search then.
    if (known_ends_ && !known_ends_->ends.empty()) {
      if (auto known = known_ends_->ends.find(at.raw()); known != known_ends_->ends.end()) {
        end = &known->second;
        break;
      }
    }
    const auto* alias = std::get_if<VI_Alias>(&cos_.cos_var_heap.readPtr(at));
    if (alias == nullptr) break;
    alias_path_.push_back(at);
    end = alias;
    at = alias->var_info_ptr;
    if (at.sameCell(start) || alias_path_.size() > cos_.cos_var_heap.cellCount()) return nullptr;
  }
  if (end == nullptr) return nullptr;
  // A chain of one alias is not kept: its end is one step away, and a walk
  // that meets it takes that one step more, so every walk stays within two
  // steps of an end or of a kept cell.
  if (alias_path_.size() < 2) return end;
  const BoundVar found = *end;
  if (!known_ends_) known_ends_.emplace();
  known_ends_->end_cells.insert(found.var_info_ptr.raw());
  for (VarInfoPtr p : alias_path_) known_ends_->ends.insert_or_assign(p.raw(), found);
  return &known_ends_->ends.find(start.raw())->second;
}

void VariableCollector::write_alias(VarInfoPtr var, const BoundVar& to) {
  // See Note [The ends of alias chains].
  if (known_ends_ && !known_ends_->ends.empty() &&
      (known_ends_->end_cells.count(var.raw()) != 0 || std::holds_alternative<VI_Alias>(cos_.cos_var_heap.readPtr(var))))
    forget_alias_ends();
  cos_.cos_var_heap.writePtr(var, VarInfo(VI_Alias{to}));
}

// Note [Collecting the bindings of a let without passes]
// The bindings of a let are collected in passes: each pass looks at the
// bindings not collected yet from the last to the first and collects those
// whose variable is in use by then, walking their sources; the passes end
// when one collects nothing, and the latest pass's bindings stand first,
// each pass's in the let's order. Run as passes, a let whose every binding
// is used only by the one before it takes a pass per binding. So the order
// is worked out from the moment each binding comes into use instead: one
// that the body uses is collected in the first pass; one that comes into
// use while the pass p walks the binding at position j is collected in pass
// p when it stands before j (the pass has yet to reach it) and in pass p + 1
// otherwise. A binding comes into use when its variable is first used, which
// is when the walk lists it among the local variables, so the newly listed
// variables after each walk name the bindings to schedule. The bindings are
// then walked from a queue in the order of the passes (by pass, then from
// the last to the first), so every walk and every count read comes in the
// order the passes would have made them, in time linear in the body and
// logarithmic in the bindings at each step.

// Note [The first uses a let waits for]
// After each walk a let looks for its own bindings among the variables the
// walk listed. Those include every variable listed by the lets inside the
// walked expression, so with each let scanning them a nest of n lets took
// time in the square of n. Instead each let being counted enters its cells
// in one table for as long as it is counted, and a variable listed is handed
// at once to the lets that bind its cell (to each of them where nested lets
// bind one cell). Each let then reads only its own, in the order they were
// listed, which are the variables its scan would have found.
class LetFrame {
 public:
  LetFrame(WalkRoom& room, const std::vector<std::pair<const CellHeader*, size_t>>& cells, size_t base, size_t n)
      : room_(room), cells_(cells), base_(base), n_(n), index(room.wr_let_frames++) {
    if (room_.wr_let_uses.size() <= index) room_.wr_let_uses.resize(index + 1);
    room_.wr_let_uses[index].clear();
    for_each_cell([&](const CellHeader* c) { room_.wr_let_cells.emplace(c, index); });
  }
  ~LetFrame() { close(); }
  LetFrame(const LetFrame&) = delete;
  LetFrame& operator=(const LetFrame&) = delete;

  // Before the let's room is given back, which holds its cells.
  void close() {
    if (closed_) return;
    closed_ = true;
    for_each_cell([&](const CellHeader* c) {
      auto [first, last] = room_.wr_let_cells.equal_range(c);
      for (; first != last; ++first)
        if (first->second == index) {
          room_.wr_let_cells.erase(first);
          break;
        }
    });
    room_.wr_let_uses[index].clear();
    --room_.wr_let_frames;
  }

 private:
  // Each cell once: the sorted cells of one let may name a cell twice.
  template <class F>
  void for_each_cell(F&& f) const {
    for (size_t i = base_; i < base_ + n_; ++i)
      if (i == base_ || cells_[i].first != cells_[i - 1].first) f(cells_[i].first);
  }
  WalkRoom& room_;
  const std::vector<std::pair<const CellHeader*, size_t>>& cells_;
  size_t base_;
  size_t n_;
  bool closed_ = false;

 public:
  const size_t index;
};

// Note [A few bindings collected in passes]
// The queue of Note [Collecting the bindings of a let without passes] is
// there for lets of many bindings; nearly every let has one or two, and for
// them its set-up (the sorted cells, the let's entries in the table of
// Note [The first uses a let waits for], a heap) costs more than the passes
// it replaces. So a let of at most kBindingsCollectedInPasses bindings is
// collected in the passes themselves: each looks at the bindings not
// collected yet from the last to the first and collects those whose count is
// above zero by then, until one collects nothing. That is the order the
// queue works out, each binding with the count the queue reads for it: a
// binding comes into use when its count leaves zero, which the pass then
// sees; one cleared again by a binder of the same cell is passed over as the
// queue passes it over. The passes read the counts of bindings the queue
// never looks at too, which changes nothing. They look at no more than the
// square of that bound, and such a let enters nothing in the table, so the
// uses inside it are not looked up there either unless a larger let around
// it is counted.
constexpr size_t kBindingsCollectedInPasses = 8;

// Note [A let the count leaves as it was]
// A body counted before (as every body is again when fusion regroups it,
// and once more when every group is done) has its lets in the shape the
// count gives them: no alias binding is left, and the bindings stand in
// the order in which the count keeps them. Counting such a let again keeps
// every binding, in the let's order, with the count it had, and its body
// and bound expressions come back as they were. The let is then left as it
// is, like a case (Note [A case the count leaves as it was]), instead of
// being made anew with a copy of its types written back into its cell,
// which holds those very types: the let is the only node that cell
// belongs to. When anything differs (a binding dropped, moved or counted
// differently, an alias kept as a strict evaluation, a changed child) the
// let is made anew as before.
//
// Note [A let kept in its order keeps its cell]
// A let whose bindings are all kept, each in its place (no alias binding
// dropped, none moved), differs from the one walked only in its children and
// counts: the grouping's count, which settles every node out of the checked
// arena, makes every such let anew. Its bindings are then copied as they
// stand, and its cell is left as it is: the types it holds, one per
// binding in the let's order, are the ones a write would put back.
//
// Note [The bindings of a let and their types]
// A let's information holds one type per binding once types are inferred,
// those of the strict bindings first; before that (while the module is being
// checked) it holds none, and then the bindings are kept and dropped without
// types and the information is left as it is. Each binding travels with the
// number of its type, so the types of the bindings that stay can be written
// back in their order.
const Expression* VariableCollector::at(const Expression* node, const Let& let) {
  // See Note [The children fetched before they are walked].
  fetch_record_ahead(let.let_expr);
  for (const auto* binds : {&let.let_strict_binds, &let.let_lazy_binds})
    for (const LetBind& b : *binds) fetch_record_ahead(b.lb_src);
  for (const auto* binds : {&let.let_strict_binds, &let.let_lazy_binds}) {
    for (const LetBind& b : *binds) {
      if (const auto* v = std::get_if<Var>(b.lb_src))
        write_alias(b.lb_dst.fv_info_ptr, static_cast<const BoundVar&>(*v));
      else
        clear_count(b.lb_dst, false);
    }
  }

  // The let's bindings, the table of their cells, the queue and the list of
  // those kept lie in the room above those of the lets around it. See Note
  // [Room the walks keep from one body to the next] in transform.h.
  std::vector<CountedBinding>& binds = room_.wr_bindings;
  std::vector<std::pair<const CellHeader*, size_t>>& cells = room_.wr_binding_cells;
  std::vector<PendingBinding>& pending = room_.wr_pending;
  std::vector<size_t>& kept = room_.wr_kept;
  const size_t binds_base = binds.size();
  const size_t cells_base = cells.size();
  const size_t pending_base = pending.size();
  const size_t kept_base = kept.size();
  auto binding = [&](size_t i) -> CountedBinding& { return binds[binds_base + i]; };

  // Alias bindings: lazy ones go (their uses are redirected), strict ones
  // keep their evaluation through _dummyForStrictAlias. A cycle stops the
  // handling of its list; what was not handled stays as it was.
  bool cyclic = false;
  size_t type_number = 0;
  const PredefSymbolsForTransform& pst = cos_.cos_predef_symbols_for_transform;
  for (const auto* list : {&let.let_strict_binds, &let.let_lazy_binds}) {
    const bool strict = list == &let.let_strict_binds;
    bool stopped = false;
    for (const LetBind& b : *list) {
      const size_t number = type_number++;
      const auto* source = std::get_if<Var>(b.lb_src);
      if (stopped || source == nullptr) {
        binds.push_back(CountedBinding{b, number, strict, false});
        continue;
      }
      if (alias_chain_is_cyclic(b.lb_dst.fv_info_ptr)) {
        cyclic = stopped = true;
        binds.push_back(CountedBinding{b, number, strict, false});
        continue;
      }
      if (!strict) continue;
      LetBind kept_bind = b;
      SymbIdent dummy{cos_.cos_predefined_idents[PD_dummyForStrictAlias],
                      SK_Function{Global<int32_t>{pst.pst_alias_dummy.pds_def, pst.pst_alias_dummy.pds_module}}};
      kept_bind.lb_src =
          make(App{dummy, args(ExprArgsView(&b.lb_src, 1)), cos_.cos_symbol_heap.newPtr(ExprInfo(EI_Empty{}))});
      clear_count(b.lb_dst, false);
      binds.push_back(CountedBinding{std::move(kept_bind), number, true, false});
    }
  }
  const size_t n = binds.size() - binds_base;

  // See Note [The bindings of a let and their types].
  // The types are read where the cell holds them: only the let's own finish
  // writes the cell, and nearly every let keeps its node or goes without
  // reading them.
  const auto* let_type = std::get_if<EI_LetType>(&cos_.cos_symbol_heap.readPtr(let.let_info_ptr));
  if (let_type != nullptr && let_type->types.size() != type_number)
    internal_error("collectVariables: a let without one type per binding");
  // The let of the bindings listed in kept from kept_base on, in that order,
  // each kind in its own list.
  auto finish = [&](const Expression* body) -> const Expression* {
    Let out;
    out.let_expr = body;
    out.let_info_ptr = let.let_info_ptr;
    out.let_position = let.let_position;
    // See Note [A let kept in its order keeps its cell].
    const size_t strict_n = let.let_strict_binds.size();
    bool in_order = kept.size() - kept_base == n && n == type_number;
    for (size_t k = 0; in_order && k < n; ++k) in_order = kept[kept_base + k] == k;
    if (in_order) {
      out.let_strict_binds = LetBinds::build(node_arena(), strict_n, [&](size_t i) { return binding(i).bind; });
      out.let_lazy_binds =
          LetBinds::build(node_arena(), n - strict_n, [&](size_t i) { return binding(strict_n + i).bind; });
      return make(std::move(out));
    }
    size_t strict_kept = 0;
    for (size_t k = kept_base; k < kept.size(); ++k) strict_kept += binding(kept[k]).strict ? 1 : 0;
    std::vector<AType> kept_types;
    if (let_type != nullptr) kept_types.reserve(kept.size() - kept_base);
    // The count kept bindings of one kind in the order of kept, the strict
    // ones first so that their types come first.
    auto kept_of_kind = [&](bool strict, size_t count) {
      size_t k = kept_base;
      return LetBinds::build(node_arena(), count, [&](size_t) {
        while (binding(kept[k]).strict != strict) ++k;
        const CountedBinding& b = binding(kept[k++]);
        if (let_type != nullptr) kept_types.push_back(let_type->types[b.type_number]);
        return b.bind;
      });
    };
    out.let_strict_binds = kept_of_kind(true, strict_kept);
    out.let_lazy_binds = kept_of_kind(false, kept.size() - kept_base - strict_kept);
    if (let_type != nullptr)
      cos_.cos_symbol_heap.writePtr(let.let_info_ptr, ExprInfo(EI_LetType{std::move(kept_types)}));
    return make(std::move(out));
  };
  // The room given back as it was found.
  auto done = [&](const Expression* result) {
    cut_back(binds, binds_base);
    cut_back(cells, cells_base);
    cut_back(pending, pending_base);
    cut_back(kept, kept_base);
    return result;
  };

  if (cyclic) {
    // The body of the let is not walked, nor settled.
    vouched_ = false;
    settled_whole_ = false;
    report_error("", "cyclic let definition", cos_.cos_error);
    for (size_t i = 0; i < n; ++i) kept.push_back(i);
    return done(finish(let.let_expr));
  }
  // A let of lazy aliases alone (the binding of a case's default to what
  // the case tests, most often) keeps no binding: only its body is counted.
  if (n == 0) return done(collect(let.let_expr));

  // See Note [A few bindings collected in passes].
  const Expression* body = nullptr;
  if (n <= kBindingsCollectedInPasses) {
    body = collect(let.let_expr);
    collect_in_passes(binds_base, n, kept);
  } else {
    // See Note [Collecting the bindings of a let without passes]. The cells
    // of the bindings are sorted, so that the bindings a variable names are
    // found by a binary search and lie side by side.
    for (size_t i = 0; i < n; ++i) cells.emplace_back(binding(i).bind.lb_dst.fv_info_ptr.raw(), i);
    using Cell = std::pair<const CellHeader*, size_t>;
    const auto by_cell = [](const Cell& x, const Cell& y) {
      return std::less<const CellHeader*>()(x.first, y.first) || (x.first == y.first && x.second < y.second);
    };
    std::sort(cells.begin() + static_cast<std::ptrdiff_t>(cells_base), cells.end(), by_cell);
    // The queue is a heap over the room from pending_base on, whose first
    // element is the next binding to collect: of the earliest pass, and in it
    // the last.
    const auto comes_later = [](const PendingBinding& x, const PendingBinding& y) {
      return x.pass != y.pass ? x.pass > y.pass : x.index < y.index;
    };
    const auto queue_begin = [&] { return pending.begin() + static_cast<std::ptrdiff_t>(pending_base); };
    // See Note [The first uses a let waits for].
    LetFrame frame(room_, cells, cells_base, n);
    size_t uses_read = 0;
    // The bindings whose variables came into use since the local variables
    // numbered `since`, while the pass `pass` stood at `position`.
    auto schedule_new_uses = [&](size_t since, size_t pass, size_t position) {
      const auto first = cells.begin() + static_cast<std::ptrdiff_t>(cells_base);
      const auto last = first + static_cast<std::ptrdiff_t>(n);
      const std::vector<size_t>& uses = room_.wr_let_uses[frame.index];
      for (; uses_read < uses.size(); ++uses_read) {
        const size_t k = uses[uses_read];
        if (k < since) internal_error("collectVariables: a use listed before the walk that made it");
        const Cell key{local_vars_[k].fv_info_ptr.raw(), 0};
        for (auto at = std::lower_bound(first, last, key, by_cell); at != last && at->first == key.first; ++at) {
          CountedBinding& b = binding(at->second);
          if (b.scheduled) continue;
          b.scheduled = true;
          pending.push_back(PendingBinding{at->second < position ? pass : pass + 1, at->second});
          std::push_heap(queue_begin(), pending.end(), comes_later);
        }
      }
    };

    size_t since = local_vars_.size();
    body = collect(let.let_expr);
    schedule_new_uses(since, 1, n);
    while (pending.size() > pending_base) {
      std::pop_heap(queue_begin(), pending.end(), comes_later);
      const PendingBinding next = pending.back();
      pending.pop_back();
      const int32_t count = retrieve_ref_count(binding(next.index).bind.lb_dst.fv_info_ptr, cos_.cos_var_heap);
      if (count <= 0) {
        // Cleared again by a binder of the same cell: left until it is used.
        binding(next.index).scheduled = false;
        continue;
      }
      // The walk of the source may grow the room, so the binding is read
      // before and written after it.
      LetBind b = binding(next.index).bind;
      since = local_vars_.size();
      b.lb_src = collect(b.lb_src);
      b.lb_dst.fv_count = count;
      binding(next.index).bind = std::move(b);
      schedule_new_uses(since, next.pass, next.index);
      kept.push_back(next.index);
    }
    frame.close();
  }
  // Collected pass by pass, each from its last binding to its first; the
  // latest pass stands first, each in the let's order.
  std::reverse(kept.begin() + static_cast<std::ptrdiff_t>(kept_base), kept.end());
  if (kept.size() == kept_base) return done(body);
  // Each binding kept has a count of at least one.
  used_locals_ += static_cast<int32_t>(kept.size() - kept_base);
  // See Note [A let the count leaves as it was].
  auto kept_as_it_was = [&] {
    const size_t strict_n = let.let_strict_binds.size();
    if (body != let.let_expr || n != strict_n + let.let_lazy_binds.size() || kept.size() - kept_base != n)
      return false;
    size_t next_strict = 0;
    size_t next_lazy = strict_n;
    for (size_t k = kept_base; k < kept.size(); ++k) {
      const size_t i = kept[k];
      const CountedBinding& b = binding(i);
      if (i != (b.strict ? next_strict++ : next_lazy++)) return false;
      const LetBind& old = b.strict ? let.let_strict_binds[i] : let.let_lazy_binds[i - strict_n];
      if (b.bind.lb_src != old.lb_src || b.bind.lb_dst.fv_count != old.lb_dst.fv_count) return false;
    }
    return true;
  };
  if (kept_as_it_was()) return done(node);
  return done(finish(body));
}

}  // namespace

int32_t retrieve_ref_count(VarInfoPtr var, const VarHeap& var_heap) {
  const auto* count = std::get_if<VI_Count>(&var_heap.readPtr(var));
  if (count == nullptr) bound_var_without_count();
  return count->count;
}

DetermineVariablesResult determineVariablesAndRefCounts(std::vector<FreeVar> args, const Expression* rhs,
                                                        CollectState& cos) {
  WalkRoom room;
  return determineVariablesAndRefCounts(std::move(args), rhs, cos, room);
}

DetermineVariablesResult determineVariablesAndRefCounts(std::vector<FreeVar> args, const Expression* rhs,
                                                        CollectState& cos, WalkRoom& room, const ArenaParts* checked,
                                                        bool literals_outlive) {
  VariableCollector collector(cos, room);
  collector.settle_out_of(checked, literals_outlive);
  for (const FreeVar& a : args) collector.clear_count(a, true);
  const Expression* counted = collector.collect(rhs);
  for (FreeVar& a : args) a = collector.with_count(a);
  DetermineVariablesResult result{.rhs = counted,
                                  .args = std::move(args),
                                  .local_vars = collector.take_local_vars(),
                                  .dynamics = collector.take_dynamics(),
                                  .used_locals = collector.used_locals(),
                                  .settled = collector.settled_whole()};
  for (FreeVar& v : result.local_vars) v = collector.with_count(v);
  return result;
}

// Note [The locals the consumer analysis finds, counted by the count]
// The consumer analysis gives a slot to each local variable its walk of a
// body meets in use: each let binding whose count is above zero and each
// pattern variable of an algebraic or overloaded-list alternative whose
// count is above zero (count_locals). After the regrouping's count of a body
// those are exactly the bindings each let kept (every one kept was found in
// use) and the pattern variables each case found in use, and the count
// walks every part of the body the analysis's walk reads; so it adds them
// up as it makes the lets and cases, and the re-analysis that follows reads
// the sum instead of walking the body once more. Where the count cannot
// vouch for that, it gives no sum and the analysis walks as before: a
// cyclic let (whose body the count leaves unwalked), a case of dynamic
// alternatives and a node no checked body holds (which the analysis's walk
// refuses), and the selections of a dictionary (which it does not look
// into).
RecountedBody recount_body(std::vector<FreeVar>& args, const Expression* rhs, CollectState& cos, WalkRoom& room) {
  VariableCollector collector(cos, room);
  for (const FreeVar& a : args) collector.clear_count(a, true);
  RecountedBody result;
  result.rhs = collector.collect(rhs);
  for (FreeVar& a : args) a = collector.with_count(a);
  collector.drop_local_vars();
  result.used_locals = collector.used_locals();
  return result;
}

}  // namespace ovc
