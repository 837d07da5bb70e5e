// The fusion walk over a body: every expression rebuilt around its
// transformed parts, applications dispatched by the kind of their symbol,
// selections of fields from known constructor applications simplified.

#include <span>
#include <utility>
#include <vector>

#include "core/containers.h"
#include "transform/expression_rebuilder.h"
#include "transform/trans_generate.h"
#include "transform/trans_private.h"

namespace ovc {

namespace {

constexpr RebuildPolicy kFusionPolicy{.shares_unchanged = true, .value_before_selections = false,
                                      .walks_decons = false};

const FunType& imported_fun_type(const ReadOnlyTI& ro, int32_t module, int32_t index) {
  return at(at(ro.ro_imported_fun_types, module).ovd_functions, index);
}

bool is_own_function_symbol(const SymbKind& kind, const ReadOnlyTI& ro) {
  if (const auto* f = std::get_if<SK_Function>(&kind)) return f->global.glob_module == ro.ro_main_module;
  return std::holds_alternative<SK_LocalMacroFunction>(kind) || std::holds_alternative<SK_GeneratedFunction>(kind);
}

class Walk : public ExpressionRebuilder<Walk, kFusionPolicy> {
 public:
  Walk(const ReadOnlyTI& ro, TransformInfo& ti) : ExpressionRebuilder(ti.ti_arena), ro_(ro), ti_(ti) {}

  const Expression* run(const Expression* e) { return walk(e); }

 private:
  friend ExpressionRebuilder;
  using ExpressionRebuilder::at;
  using ExpressionRebuilder::map_alternative;

  // See Note [Leaves that come back as they are] in expression_rebuilder.h.
  [[gnu::always_inline]] const Expression* walked_leaf(const Expression* e) {
    return is_variable_or_literal(e) ? e : nullptr;
  }

  // Applications: the arguments first, then the application transform;
  // see Note [A chain of applications walked in a loop] in
  // expression_rebuilder.h.
  const Expression* at(const Expression* node, const App& a) {
    if (!ends_in_application(a)) {
      // The application is copied only when an argument came back as
      // another node: the transform reads the node's own otherwise.
      ExprArgs args = a.app_args;
      bool changed = false;
      map_all(args, changed);
      if (!changed) return transform_application(node, a, {});
      App out = a;
      out.app_args = args;
      return transform_application(nullptr, out, {});
    }
    return walk_application_chain(
        node, a, [](const App&) { return true; },
        [&](const Expression* unchanged, const App& out) { return transform_application(unchanged, out, {}); });
  }
  const Expression* at(const Expression* node, const ExprApp& a) {
    const Expression* fun = walk(a.fun);
    ExprArgs args = a.args;
    bool changed = fun != a.fun;
    map_all(args, changed);
    if (const auto* app = std::get_if<App>(fun)) return transform_application(nullptr, *app, args);
    if (!changed) return node;
    return make(ExprApp{fun, args});
  }
  // The variables a let binds get their types before anything below it is
  // transformed; then the strict bindings, the lazy ones and the body.
  const Expression* at(const Expression* node, const Let& l) {
    store_let_var_types(l, ti_);
    return rebuild(node, l, false);
  }
  // The variables of a case's constructor alternatives get their types
  // first, as a let's do.
  const Expression* at(const Expression* node, const Case& c) {
    store_case_var_types(c.case_guards, c.case_info_ptr, ti_);
    return transform_case(node, c, ro_, ti_);
  }

 public:
  const Expression* case_parts(const Expression* node, const Case& c) { return rebuild(node, c, node == nullptr); }
  const Expression* application(const App& a, ExprArgsView extra) { return transform_application(nullptr, a, extra); }

 private:
  // Only the array and dictionary selections of a path hold expressions to
  // walk: a path of field selections alone (nearly every one) is read where
  // it lies, not copied into a list of the walk's own for nothing.
  const Expression* at(const Expression* node, const ExprSelection& s) {
    const Expression* e = walk(s.expr);
    bool changed = e != s.expr;
    if (!holds_indices(s.selections))
      return simplify_selection(changed ? nullptr : node, s.kind, std::span<const Selection>(s.selections), e);
    std::vector<Selection> selections = s.selections;
    map_selections(selections, changed);
    return transform_selection(changed ? nullptr : node, s.kind, std::move(selections), e);
  }

  static bool holds_indices(const std::vector<Selection>& selections) {
    for (const Selection& step : selections)
      if (!std::holds_alternative<RecordSelection>(step)) return true;
    return false;
  }

  // The index of an array selection; the index and the own path of a
  // dictionary selection.
  void map_selections(std::vector<Selection>& selections, bool& changed) {
    for (Selection& step : selections) {
      if (auto* array = std::get_if<ArraySelection>(&step)) {
        map(array->index, changed);
      } else if (auto* dictionary = std::get_if<DictionarySelection>(&step)) {
        map(dictionary->index, changed);
        map_selections(dictionary->selections, changed);
      }
    }
  }

  const Expression* app_node(const Expression* node, const App& a) { return node != nullptr ? node : make(App(a)); }

  // The application applied to the extra arguments with "@".
  const Expression* apply_with_at(const Expression* node, const App& a, ExprArgsView extra) {
    const Expression* app = app_node(node, a);
    if (extra.empty()) return app;
    return make(ExprApp{app, args(extra)});
  }

  // The extra arguments joined to the application while it has fewer
  // arguments than arity; the rest applied with "@".
  const Expression* join_up_to(const Expression* node, const App& a, ExprArgsView extra, int32_t arity) {
    if (extra.empty()) return app_node(node, a);
    std::vector<const Expression*> joined(a.app_args.begin(), a.app_args.end());
    size_t k = 0;
    while (k < extra.size() && static_cast<int32_t>(joined.size()) < arity) joined.push_back(extra[k++]);
    App out = a;
    out.app_args = args(joined);
    const Expression* app = make(std::move(out));
    if (k == extra.size()) return app;
    return make(ExprApp{app, args(extra.subspan(k))});
  }

  // node is the application itself when nothing of it changed, else null.
  const Expression* transform_application(const Expression* node, const App& a, ExprArgsView extra) {
    const SymbKind& kind = a.app_symbol.symb_kind;
    const int32_t classified = static_cast<int32_t>(ti_.ti_cons_args.size());
    if (std::holds_alternative<SK_Function>(kind) || std::holds_alternative<SK_LocalMacroFunction>(kind)) {
      int32_t index = 0;
      int32_t module = ro_.ro_main_module;
      if (const auto* f = std::get_if<SK_Function>(&kind)) {
        index = f->global.glob_object;
        module = f->global.glob_module;
      } else {
        index = std::get<SK_LocalMacroFunction>(kind).index;
      }
      if (module == ro_.ro_main_module) {
        if (index < classified) return transform_function_application(node, a, extra);
        if (extra.empty()) return app_node(node, a);
        std::vector<const Expression*> joined(a.app_args.begin(), a.app_args.end());
        joined.insert(joined.end(), extra.begin(), extra.end());
        App out = a;
        out.app_args = args(joined);
        return make(std::move(out));
      }
      const FunType& ft = imported_fun_type(ro_, module, index);
      if (module == ro_.ro_list_module && ft.ft_type.st_arity > 0 && !ft.ft_type.st_context.empty() &&
          !a.app_args.empty()) {
        if (const Expression* selected = select_class_member(a, ft, extra)) return selected;
      }
      return join_up_to(node, a, extra, ft.ft_arity + static_cast<int32_t>(ft.ft_type.st_context.size()));
    }
    if (const auto* g = std::get_if<SK_GeneratedFunction>(&kind)) {
      if ((*g)->index >= classified && !std::holds_alternative<FI_Function>(ti_.ti_fun_heap.readPtr((*g)->fun_ptr)))
        selector_does_not_match();
      return transform_function_application(node, a, extra);
    }
    if (extra.empty()) return app_node(node, a);
    if (const auto* c = std::get_if<SK_Constructor>(&kind)) {
      const ConsDef& cons = ovc::at(ovc::at(ro_.ro_common_defs, c->global.glob_module).com_cons_defs, c->global.glob_object);
      return join_up_to(node, a, extra, cons.cons_type->st_arity);
    }
    return apply_with_at(node, a, extra);
  }

  // A consumer's application: fused with its producers, the call of the
  // fused function transformed again.
  const Expression* transform_function_application(const Expression* node, const App& a, ExprArgsView extra) {
    const FunDefAndConsArgs found =
        get_fun_def_and_cons_args(a.app_symbol.symb_kind, ti_.ti_cons_args, ti_.ti_fun_defs, ti_.ti_fun_heap);
    // Note [A consumer of the array read in place]
    // The fusion of a consumer generates and transforms functions, and a
    // generated function's definition and classes lie in a cell of the
    // function heap, which changes in place whenever the function does:
    // those are copied first. The array of the module's functions and that of
    // their classes are neither grown nor written while a body is walked (a
    // transformed body is stored when its walk is done, the classes when
    // the group's walk is), so a consumer of the array is read where it
    // lies; copying it cost a copy of a definition for every call of it.
    if (!read_from_function_heap(a.app_symbol.symb_kind, ti_.ti_fun_defs))
      return fused_call(transform_consumer_application(*found.fun_def, *found.cons_args, a, extra, ro_, ti_, node));
    const FunDef consumer = *found.fun_def;
    const ConsClasses classes = *found.cons_args;
    return fused_call(transform_consumer_application(consumer, classes, a, extra, ro_, ti_, node));
  }

  // The fused call, transformed again, or the expression it became.
  const Expression* fused_call(const ConsumerApplication& r) {
    if (!r.ca_call) return r.ca_expr;
    App call{r.ca_call->fc_symbol, args(r.ca_call->fc_args), ExprInfoPtr()};
    return transform_application(nullptr, call, r.ca_call->fc_extra);
  }

  // A class-constrained function of the list module applied to its
  // dictionary: the member of the same name selected from the dictionary.
  // Null when the class has no member of that name; the application is
  // then treated as any imported one's.
  const Expression* select_class_member(const App& a, const FunType& ft, ExprArgsView extra) {
    const TypeContext& context = ft.ft_type.st_context.front();
    const auto* tc = std::get_if<TCClass>(&context.tc_class);
    if (tc == nullptr) rule_does_not_match("transform_application", "trans");
    const CommonDefs& defs = ovc::at(ro_.ro_common_defs, tc->glob_module);
    const ClassDef& class_def = ovc::at(defs.com_class_defs, tc->glob_object.ds_index);
    const DefinedSymbol* member = nullptr;
    for (const DefinedSymbol& m : class_def.class_members)
      if (m.ds_ident.id_name.view() == a.app_symbol.symb_name.id_name.view()) {
        member = &m;
        break;
      }
    if (member == nullptr) return nullptr;
    const MemberDef& member_def = ovc::at(defs.com_member_defs, member->ds_index);
    RecordSelection selector;
    selector.selector = Global<DefinedSymbol>{DefinedSymbol{member->ds_ident, 1, member->ds_index}, tc->glob_module};
    selector.field_number = member_def.me_offset;
    const Expression* dictionary = a.app_args[0];
    const Expression* selected = select_dictionary_member(dictionary, selector);
    std::vector<const Expression*> rest(a.app_args.begin() + 1, a.app_args.end());
    rest.insert(rest.end(), extra.begin(), extra.end());
    if (rest.empty()) return selected;
    if (const auto* app = std::get_if<App>(selected)) return transform_application(nullptr, *app, rest);
    return make(ExprApp{selected, args(rest)});
  }

  const Expression* select_dictionary_member(const Expression* dictionary, const RecordSelection& selector) {
    if (const auto* app = std::get_if<App>(dictionary);
        app != nullptr && std::holds_alternative<SK_Constructor>(app->app_symbol.symb_kind) &&
        !app->app_info_ptr.isNil())
      return ovc::at(app->app_args, selector.field_number);
    return make(ExprSelection{SelectionKind::NormalSelector, dictionary, {Selection(selector)}});
  }

  // Note [Selections of fields from known constructor applications]
  // A field selected from an application of its constructor is the
  // constructor's argument, provided the application is known to be
  // evaluated: every strict argument a literal or again such an
  // application (a variable there may still be unevaluated). A member
  // selected from a dictionary needs no such test. A nullary function of
  // the module that is not a constant applicative form stands for its body.
  const Expression* transform_selection(const Expression* node, SelectionKind kind, std::vector<Selection> sels,
                                        const Expression* e) {
    return simplify_selection(node, kind, std::span<const Selection>(sels), e);
  }

  const Expression* simplify_selection(const Expression* node, SelectionKind kind, std::span<const Selection> sels,
                                       const Expression* e) {
    auto unchanged = [&] {
      if (node != nullptr) return node;
      return make(ExprSelection{kind, e, std::vector<Selection>(sels.begin(), sels.end())});
    };
    if (kind != SelectionKind::NormalSelector) return unchanged();
    if (sels.empty()) return e;
    const auto* record = std::get_if<RecordSelection>(&sels.front());
    if (record == nullptr) return unchanged();
    const auto* app = std::get_if<App>(e);
    if (app == nullptr) return unchanged();
    const int32_t i = record->field_number;
    if (std::holds_alternative<SK_Constructor>(app->app_symbol.symb_kind)) {
      bool known = false;
      if (app->app_info_ptr.isNil()) {
        known = is_evaluated_constructor_app(*app);
      } else {
        known = std::holds_alternative<EI_DictionaryType>(ti_.ti_symbol_heap.readPtr(app->app_info_ptr)) ||
                is_evaluated_constructor_app(*app);
      }
      if (!known) return unchanged();
      return simplify_selection(nullptr, SelectionKind::NormalSelector, sels.subspan(1), ovc::at(app->app_args, i));
    }
    if (!is_own_function_symbol(app->app_symbol.symb_kind, ro_) || !app->app_args.empty()) return unchanged();
    const FunDef& fd = fun_def_of(app->app_symbol.symb_kind);
    if (std::holds_alternative<FK_Caf>(fd.fun_kind)) return unchanged();
    const auto* body = std::get_if<TransformedBody>(&fd.fun_body);
    if (body == nullptr || !std::holds_alternative<App>(*body->tb_rhs)) return unchanged();
    return simplify_selection(nullptr, SelectionKind::NormalSelector, sels, body->tb_rhs);
  }

  const FunDef& fun_def_of(const SymbKind& kind) {
    if (const auto* f = std::get_if<SK_Function>(&kind)) return ovc::at(ti_.ti_fun_defs, f->global.glob_object);
    if (const auto* l = std::get_if<SK_LocalMacroFunction>(&kind)) return ovc::at(ti_.ti_fun_defs, l->index);
    const auto& g = std::get<SK_GeneratedFunction>(kind);
    if (g->index >= 0 && g->index < static_cast<int32_t>(ti_.ti_fun_defs.size())) return ovc::at(ti_.ti_fun_defs, g->index);
    const auto* gf = std::get_if<FI_Function>(&ti_.ti_fun_heap.readPtr(g->fun_ptr));
    if (gf == nullptr) selector_does_not_match();
    return gf->gf_fun_def;
  }

  bool is_evaluated_constructor_app(const App& a) const {
    const auto* c = std::get_if<SK_Constructor>(&a.app_symbol.symb_kind);
    if (c == nullptr) return false;
    const ConsDef& cons = ovc::at(ovc::at(ro_.ro_common_defs, c->global.glob_module).com_cons_defs, c->global.glob_object);
    const StrictnessList& strictness = cons.cons_type->st_args_strictness;
    for (int32_t k = 0; k < static_cast<int32_t>(a.app_args.size()); ++k) {
      if (!arg_is_strict(k, strictness)) continue;
      const Expression* arg = a.app_args[k];
      if (std::holds_alternative<BasicExpr>(*arg)) continue;
      if (const auto* inner = std::get_if<App>(arg)) return is_evaluated_constructor_app(*inner);
      return false;
    }
    return true;
  }

  const ReadOnlyTI& ro_;
  TransformInfo& ti_;
};

}  // namespace

const Expression* transform(const Expression* e, const ReadOnlyTI& ro, TransformInfo& ti) {
  return Walk(ro, ti).run(e);
}

const Expression* transform_case_parts(const Expression* node, const Case& c, const ReadOnlyTI& ro,
                                       TransformInfo& ti) {
  if (ro.ro_root_case_mode == RootCaseMode::NotRootCase) return Walk(ro, ti).case_parts(node, c);
  const ReadOnlyTI below = set_root_case_mode(ro, RootCaseMode::NotRootCase);
  return Walk(below, ti).case_parts(node, c);
}

const Expression* transform_application(const App& a, ExprArgsView extra, const ReadOnlyTI& ro, TransformInfo& ti) {
  return Walk(ro, ti).application(a, extra);
}

}  // namespace ovc
