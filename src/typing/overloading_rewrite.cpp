// Overloading resolution: the rewriting of the bodies of a component once
// its overloading is resolved. Every function gets a dictionary parameter
// per context of its type; member applications become calls of instance
// members or selections out of dictionaries; calls within the component
// pass the dictionaries on; dynamics get their type codes.

#include <algorithm>
#include <string>

#include "check/check_helpers.h"
#include "core/deepstack.h"
#include "core/general.h"
#include "typing/overloading.h"

namespace ovc {

namespace {

// The state of the rewriting of one body.
struct UpdateInfo {
  std::vector<FunctionCall> ui_calls;
  std::vector<FreeVar> ui_local_vars;
  ExpressionHeap& ui_expr_heap;
  VarHeap& ui_var_heap;
  const std::vector<FunDef>& ui_fun_defs;
  const FunctionTypes& ui_fun_types;
  ErrorAdmin& ui_error;
  bool ui_type_code_used = false;
  OverloadingTypeCodeInfo& uix_type_code_info;
  int32_t uix_main_module = 0;
  Arena& arena;
};


const std::vector<TypeContext>& checked_context(const FunctionTypes& fun_types, int32_t i) {
  if (i < 0) index_out_of_range();
  const SymbolType* st = fun_types.checked(static_cast<size_t>(i));
  if (st == nullptr) selector_does_not_match();
  return st->st_context;
}

// ---------------------------------------------------------------------------
// Dictionary variables

Ident dictionary_variable_name(const TypeContextClass& c, Arena& arena) {
  return arena.ident("_v" + type_context_class_name(c));
}

void determine_class_argument(const TypeContext& tc, std::vector<VarInfoPtr>& vars, VarHeap& heap, Arena& arena) {
  VarInfoPtr v = tc.tc_var;
  const VarInfo& info = heap.readPtr(v);
  if (const auto* fwd = std::get_if<VI_ForwardClassVar>(&info)) {
    v = fwd->var;
    if (!std::holds_alternative<VI_Empty>(heap.readPtr(v))) internal_error("determine_class_argument 1 (overloading)");
  } else if (!std::holds_alternative<VI_Empty>(info)) {
    internal_error("determine_class_argument 2 (overloading)");
  }
  const VarInfoPtr fresh = heap.newPtr(VarInfo(VI_Empty{}));
  heap.writePtr(v, VarInfo(VI_ClassVar{dictionary_variable_name(tc.tc_class, arena), fresh, 0}));
  vars.insert(vars.begin(), v);
}

FreeVar class_variable_parameter(VarInfoPtr p, VarHeap& heap) {
  const auto* cv = std::get_if<VI_ClassVar>(&heap.readPtr(p));
  if (cv == nullptr) rule_does_not_match("_match0", "overloading");
  FreeVar param{-1, cv->name, cv->replacement, cv->count};
  heap.writePtr(p, VarInfo(VI_Empty{}));
  return param;
}

std::pair<Ident, VarInfoPtr> use_class_variable(const Ident& symbol, VarInfoPtr p, UpdateInfo& ui) {
  if (const auto* cv = std::get_if<VI_ClassVar>(&ui.ui_var_heap.readPtr(p))) {
    VI_ClassVar used{cv->name, cv->replacement, cv->count + 1};
    ui.ui_var_heap.writePtr(p, VarInfo(used));
    return {used.name, used.replacement};
  }
  // See Note [A dictionary that cannot be found].
  const VarInfoPtr fresh = ui.ui_var_heap.newPtr(VarInfo(VI_Empty{}));
  ui.ui_var_heap.writePtr(p, VarInfo(VI_ClassVar{symbol, fresh, 1}));
  report_unsolved_overloading(symbol, ui.ui_error);
  return {symbol, fresh};
}

// Note [A dictionary that cannot be found]
// A dictionary whose variable nothing prepared is reported once, when it is
// first used; its cell then gets a variable named after the applied symbol,
// so that later uses count on without a second message and the body stays
// well formed until the front end stops on the cleared ok flag.
const Expression* build_context_arg(const Ident& symbol, const TypeContext& tc, UpdateInfo& ui) {
  const VarInfo& info = ui.ui_var_heap.readPtr(tc.tc_var);
  std::pair<Ident, VarInfoPtr> var;
  if (const auto* fwd = std::get_if<VI_ForwardClassVar>(&info)) {
    var = use_class_variable(symbol, fwd->var, ui);
  } else {
    var = use_class_variable(symbol, tc.tc_var, ui);
  }
  return make(ui.arena, Var{BoundVar{var.first, var.second, ExprInfoPtr()}});
}

// ---------------------------------------------------------------------------
// Type codes used as dictionaries

VarInfoPtr type_term_of_dictionary_variable(const Ident& symbol, VarInfoPtr p, UpdateInfo& ui) {
  if (const auto* cv = std::get_if<VI_ClassVar>(&ui.ui_var_heap.readPtr(p))) {
    VI_ClassVar used{cv->name, cv->replacement, cv->count + 1};
    ui.ui_var_heap.writePtr(p, VarInfo(used));
    return used.replacement;
  }
  report_unsolved_overloading(symbol, ui.ui_error);
  return p;
}

TypeCodeExpression adjust_dictionary_type_code(const Ident& symbol, const TypeCodeExpression& code, UpdateInfo& ui) {
  if (const auto* term = std::get_if<TCE_TypeTerm>(&code))
    return TypeCodeExpression(TCE_TypeTerm{type_term_of_dictionary_variable(symbol, term->var, ui)});
  if (const auto* c = std::get_if<TCE_Constructor>(&code)) {
    std::vector<int32_t>& in_patterns = ui.uix_type_code_info.tci_type_constructors_in_patterns;
    in_patterns.insert(in_patterns.begin(), c->index);
    std::vector<TypeCodeExpression> args;
    for (const TypeCodeExpression& a : c->args) args.push_back(adjust_dictionary_type_code(symbol, a, ui));
    return TypeCodeExpression(TCE_Constructor{c->index, c->constructor, std::move(args)});
  }
  if (const auto* u = std::get_if<TCE_UniType>(&code))
    return TypeCodeExpression(
        TCE_UniType{u->vars, Shared<TypeCodeExpression>(adjust_dictionary_type_code(symbol, *u->body, ui))});
  return code;
}

const Expression* adjustClassExpression(const Ident& symbol, const Expression* e, UpdateInfo& ui);

std::vector<const Expression*> adjust_class_arguments(const Ident& symbol, ExprArgsView es,
                                                      std::vector<const Expression*> tail, UpdateInfo& ui) {
  std::vector<const Expression*> out;
  out.reserve(es.size() + tail.size());
  for (const Expression* e : es) out.push_back(adjustClassExpression(symbol, e, ui));
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

const Expression* adjustClassExpression(const Ident& symbol, const Expression* e, UpdateInfo& ui) {
  if (const auto* a = std::get_if<App>(e))
    return make(ui.arena, App{a->app_symbol, ExprArgs(ui.arena, adjust_class_arguments(symbol, a->app_args, {}, ui)),
                              a->app_info_ptr});
  if (const auto* cv = std::get_if<ClassVariable>(e)) {
    auto [name, p] = use_class_variable(symbol, cv->var, ui);
    return make(ui.arena, Var{BoundVar{name, p, ExprInfoPtr()}});
  }
  if (const auto* s = std::get_if<ExprSelection>(e))
    return make(ui.arena, ExprSelection{s->kind, adjustClassExpression(symbol, s->expr, ui), s->selections});
  if (const auto* code = std::get_if<TypeCodeExpression>(e)) {
    TypeCodeExpression adjusted = adjust_dictionary_type_code(symbol, *code, ui);
    ui.ui_type_code_used = true;
    return make(ui.arena, Expression(std::move(adjusted)));
  }
  if (const auto* l = std::get_if<Let>(e)) {
    Let let = *l;
    auto adjust = [&](const Expression* s) { return adjustClassExpression(symbol, s, ui); };
    let.let_strict_binds = with_binding_sources(ui.arena, l->let_strict_binds, adjust);
    let.let_lazy_binds = with_binding_sources(ui.arena, l->let_lazy_binds, adjust);
    let.let_expr = adjustClassExpression(symbol, let.let_expr, ui);
    return make(ui.arena, std::move(let));
  }
  return e;
}

// ---------------------------------------------------------------------------
// Calls

void record_instance_call(const SymbKind& kind, UpdateInfo& ui) {
  const auto* f = std::get_if<SK_Function>(&kind);
  if (f == nullptr || f->global.glob_module != ui.uix_main_module) return;
  if (f->global.glob_object < 0 || static_cast<size_t>(f->global.glob_object) >= ui.ui_fun_defs.size()) return;
  ui.ui_calls = add_call(f->global.glob_object, std::move(ui.ui_calls));
}

void record_calls(ExprArgsView es, UpdateInfo& ui) {
  for (const Expression* e : es) {
    if (const auto* a = std::get_if<App>(e)) {
      record_instance_call(a->app_symbol.symb_kind, ui);
      record_calls(a->app_args, ui);
    } else if (const auto* l = std::get_if<Let>(e)) {
      record_calls(ExprArgsView(&l->let_expr, 1), ui);
      for (const LetBind& b : l->let_lazy_binds) record_calls(ExprArgsView(&b.lb_src, 1), ui);
    }
  }
}

int32_t group_member_index(int32_t group, const SymbKind& kind, const UpdateInfo& ui) {
  int32_t i = -1;
  if (const auto* f = std::get_if<SK_Function>(&kind)) {
    if (f->global.glob_module != ui.uix_main_module) return -1;
    i = f->global.glob_object;
  } else if (const auto* l = std::get_if<SK_LocalMacroFunction>(&kind)) {
    i = l->index;
  } else {
    return -1;
  }
  return at(ui.ui_fun_defs, i).fun_info.fi_group_index == group ? i : -1;
}

// ---------------------------------------------------------------------------
// The walk over a body

// Note [The rewriting shares what it does not change]
// Most of a body holds no overloading: a node is rebuilt only when one of
// its children changed, so the rewriting of a component makes new nodes in
// proportion to its overloaded applications and dynamics, not to its size.
const Expression* updateExpression(int32_t group, const Expression* e, UpdateInfo& ui);

bool update_list(int32_t group, std::vector<const Expression*>& es, UpdateInfo& ui) {
  bool changed = false;
  for (const Expression*& x : es) {
    const Expression* y = updateExpression(group, x, ui);
    changed = changed || y != x;
    x = y;
  }
  return changed;
}

bool update_optional(int32_t group, OptionalExpr& e, UpdateInfo& ui) {
  if (!e) return false;
  const Expression* y = updateExpression(group, *e, ui);
  const bool changed = y != *e;
  e = y;
  return changed;
}

bool update_binds(int32_t group, LetBinds& binds, UpdateInfo& ui) {
  const LetBinds y =
      with_binding_sources(ui.arena, binds, [&](const Expression* s) { return updateExpression(group, s, ui); });
  const bool changed = y.begin() != binds.begin();
  binds = y;
  return changed;
}

bool update_selections(int32_t group, std::vector<Selection>& sels, UpdateInfo& ui) {
  bool changed = false;
  for (Selection& s : sels) {
    auto* as = std::get_if<ArraySelection>(&s);
    if (as == nullptr) continue;
    const ExprInfo& info = ui.ui_expr_heap.readPtr(as->info_ptr);
    if (const auto* inst = std::get_if<EI_Instance>(&info); inst != nullptr && inst->context_args.empty()) {
      const Global<DefinedSymbol> member = *inst->member;
      s = Selection(ArraySelection{member, as->info_ptr, updateExpression(group, as->index, ui)});
      changed = true;
    } else if (const auto* sel = std::get_if<EI_Selection>(&info)) {
      const EI_Selection selection = *sel;
      auto [name, p] = use_class_variable(as->selector.glob_object.ds_ident, selection.dictionary, ui);
      s = Selection(DictionarySelection{BoundVar{name, p, ExprInfoPtr()}, *selection.selections, as->info_ptr,
                                        updateExpression(group, as->index, ui)});
      changed = true;
    }
  }
  return changed;
}

// A new list only when a right-hand side changes: see Note [Case
// alternatives made in an arena].
bool update_patterns(int32_t group, AlgebraicAlternatives& ps, UpdateInfo& ui) {
  const AlgebraicAlternatives out = with_changed_items(ui.arena, ps, [&](AlgebraicPattern& p) {
    const Expression* y = updateExpression(group, p.ap_expr, ui);
    const bool changed = y != p.ap_expr;
    p.ap_expr = y;
    return changed;
  });
  if (out.begin() == ps.begin()) return false;
  ps = out;
  return true;
}

bool update_case_patterns(int32_t group, CasePatterns& guards, UpdateInfo& ui) {
  if (auto* ap = std::get_if<AlgebraicPatterns>(&guards)) return update_patterns(group, ap->patterns, ui);
  if (auto* bp = std::get_if<BasicPatterns>(&guards)) {
    bool changed = false;
    bp->patterns = with_changed_items(ui.arena, bp->patterns, [&](BasicPattern& p) {
      const Expression* y = updateExpression(group, p.bp_expr, ui);
      const bool c = y != p.bp_expr;
      p.bp_expr = y;
      changed = changed || c;
      return c;
    });
    return changed;
  }
  if (auto* op = std::get_if<OverloadedListPatterns>(&guards)) {
    bool changed = update_patterns(group, op->patterns, ui);
    const Expression* d = updateExpression(group, op->decons, ui);
    changed = changed || d != op->decons;
    op->decons = d;
    return changed;
  }
  if (auto* dp = std::get_if<DynamicPatterns>(&guards)) {
    for (DynamicPattern& p : dp->patterns) {
      p.dp_rhs = updateExpression(group, p.dp_rhs, ui);
      const auto* t = std::get_if<EI_TypeOfDynamicPattern>(&ui.ui_expr_heap.readPtr(p.dp_type_info_ptr));
      if (t == nullptr) selector_does_not_match();
      p.dp_type_pattern_vars = t->fields->type_pattern_vars;
      p.dp_type_code = t->fields->type_code;
    }
    return true;
  }
  internal_error("updateExpression: NoPattern");
}

// The application with its arguments updated (`changed` when one of them
// differs), or nullptr when it stays as it is.
const Expression* updated_application(int32_t group, const App& a, std::vector<const Expression*> args, bool changed,
                                      UpdateInfo& ui) {
  auto same_or_new = [&](std::vector<const Expression*> new_args, bool differs) -> const Expression* {
    if (!differs) return nullptr;
    return make(ui.arena, App{a.app_symbol, ExprArgs(ui.arena, new_args), a.app_info_ptr});
  };
  const Ident& symbol = a.app_symbol.symb_name;
  const ExprInfo info = a.app_info_ptr.isNil() ? ExprInfo(EI_Empty{}) : ui.ui_expr_heap.readPtr(a.app_info_ptr);
  if (a.app_info_ptr.isNil() || std::holds_alternative<EI_Empty>(info)) {
    const int32_t i = a.app_info_ptr.isNil() ? -1 : group_member_index(group, a.app_symbol.symb_kind, ui);
    if (i == -1 || checked_context(ui.ui_fun_types, i).empty()) return same_or_new(std::move(args), changed);
    std::vector<const Expression*> full;
    for (const TypeContext& tc : checked_context(ui.ui_fun_types, i)) full.push_back(build_context_arg(symbol, tc, ui));
    full.insert(full.end(), args.begin(), args.end());
    return same_or_new(std::move(full), true);
  }
  if (const auto* ctx = std::get_if<EI_Context>(&info)) {
    std::vector<const Expression*> full = adjust_class_arguments(symbol, ctx->args, args, ui);
    const int32_t i = group_member_index(group, a.app_symbol.symb_kind, ui);
    if (i != -1) {
      const std::vector<TypeContext>& callee = checked_context(ui.ui_fun_types, i);
      const int32_t n = static_cast<int32_t>(callee.size()) - static_cast<int32_t>(ctx->args.size());
      std::vector<const Expression*> own;
      for (int32_t k = 0; k < n; ++k) own.push_back(build_context_arg(symbol, callee[static_cast<size_t>(k)], ui));
      full.insert(full.begin(), own.begin(), own.end());
    }
    record_calls(ctx->args, ui);
    const bool differs = changed || full.size() != a.app_args.size();
    return same_or_new(std::move(full), differs);
  }
  if (const auto* inst = std::get_if<EI_Instance>(&info)) {
    std::vector<const Expression*> full = adjust_class_arguments(symbol, inst->context_args, {}, ui);
    const Global<DefinedSymbol>& m = *inst->member;
    const SymbKind kind(SK_Function{Global<int32_t>{m.glob_object.ds_index, m.glob_module}});
    record_instance_call(kind, ui);
    record_calls(full, ui);
    full.insert(full.end(), args.begin(), args.end());
    return make(ui.arena, App{SymbIdent{m.glob_object.ds_ident, kind}, ExprArgs(ui.arena, full), a.app_info_ptr});
  }
  if (const auto* sel = std::get_if<EI_Selection>(&info)) {
    std::vector<const Expression*> full = adjust_class_arguments(symbol, sel->context_args, args, ui);
    auto [name, p] = use_class_variable(symbol, sel->dictionary, ui);
    const Expression* selection =
        make(ui.arena, ExprSelection{SelectionKind::NormalSelector,
                                     make(ui.arena, Var{BoundVar{name, p, ExprInfoPtr()}}), *sel->selections});
    if (full.empty()) return selection;
    return make(ui.arena, ExprApp{selection, ExprArgs(ui.arena, full)});
  }
  if (const auto* code = std::get_if<EI_TypeCode>(&info))
    return adjustClassExpression(symbol, make(ui.arena, Expression(*code->type_code)), ui);
  rule_does_not_match("updateExpression", "overloading");
}

// Note [A chain of applications updated in a loop]
// A list denotation is a chain of Cons applications, each the last argument
// of the one before, as deep as the list is long. An application's last
// argument is updated after all its others, and the application itself
// right after it, so where that argument is an application too the walk
// keeps the level's updated arguments and goes on with it in a loop rather
// than in a call; the kept levels are finished from the innermost outwards,
// as the returns of the recursion finished them, so everything is updated
// and recorded in the same order, on a few dozen bytes of heap a level
// instead of a frame of several hundred on the stack.
const Expression* update_application_chain(int32_t group, const Expression* e, UpdateInfo& ui) {
  struct Level {
    const Expression* e;
    std::vector<const Expression*> args;
    bool changed;
  };
  std::vector<Level> levels;
  const Expression* r = nullptr;
  for (;;) {
    const App& a = std::get<App>(*e);
    std::vector<const Expression*> args = a.app_args.vec();
    const bool chained = !args.empty() && std::holds_alternative<App>(*args.back());
    if (!chained) {
      const bool changed = update_list(group, args, ui);
      r = updated_application(group, a, std::move(args), changed, ui);
      if (r == nullptr) r = e;
      break;
    }
    bool changed = false;
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      const Expression* y = updateExpression(group, args[i], ui);
      changed = changed || y != args[i];
      args[i] = y;
    }
    const Expression* last = args.back();
    levels.push_back(Level{e, std::move(args), changed});
    e = last;
  }
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
    const bool changed = it->changed || r != it->args.back();
    it->args.back() = r;
    r = updated_application(group, std::get<App>(*it->e), std::move(it->args), changed, ui);
    if (r == nullptr) r = it->e;
  }
  return r;
}

const Expression* update_node(int32_t group, const Expression* e, UpdateInfo& ui) {
  // See Note [A chain of applications updated in a loop].
  if (std::holds_alternative<App>(*e)) return update_application_chain(group, e, ui);
  if (const auto* x = std::get_if<ExprApp>(e)) {
    ExprApp y = *x;
    y.fun = updateExpression(group, x->fun, ui);
    std::vector<const Expression*> args = x->args.vec();
    const bool changed = update_list(group, args, ui) || y.fun != x->fun;
    if (!changed) return e;
    y.args = ExprArgs(ui.arena, args);
    return make(ui.arena, std::move(y));
  }
  if (const auto* l = std::get_if<Let>(e)) {
    Let y = *l;
    bool changed = update_binds(group, y.let_lazy_binds, ui);
    changed = update_binds(group, y.let_strict_binds, ui) || changed;
    y.let_expr = updateExpression(group, l->let_expr, ui);
    changed = changed || y.let_expr != l->let_expr;
    return changed ? make(ui.arena, std::move(y)) : e;
  }
  if (const auto* c = get_boxed_if<CaseExpr>(e)) {
    Case y = *c;
    y.case_expr = updateExpression(group, c->case_expr, ui);
    bool changed = y.case_expr != c->case_expr;
    changed = update_case_patterns(group, y.case_guards, ui) || changed;
    changed = update_optional(group, y.case_default, ui) || changed;
    return changed ? make(ui.arena, std::move(y)) : e;
  }
  if (const auto* s = std::get_if<ExprSelection>(e)) {
    ExprSelection y = *s;
    y.expr = updateExpression(group, s->expr, ui);
    const bool changed = update_selections(group, y.selections, ui) || y.expr != s->expr;
    return changed ? make(ui.arena, std::move(y)) : e;
  }
  if (const auto* u = std::get_if<Update>(e)) {
    Update y = *u;
    y.expr = updateExpression(group, u->expr, ui);
    bool changed = update_selections(group, y.selections, ui) || y.expr != u->expr;
    y.value = updateExpression(group, u->value, ui);
    changed = changed || y.value != u->value;
    return changed ? make(ui.arena, std::move(y)) : e;
  }
  if (const auto* r = std::get_if<RecordUpdate>(e)) {
    RecordUpdate y = *r;
    y.expr = updateExpression(group, r->expr, ui);
    bool changed = y.expr != r->expr;
    y.fields = with_field_values(ui.arena, r->fields,
                                 [&](const Expression* v) { return updateExpression(group, v, ui); });
    changed = changed || y.fields.begin() != r->fields.begin();
    return changed ? make(ui.arena, std::move(y)) : e;
  }
  if (const auto* d = std::get_if<DynamicExpr>(e)) {
    // See Note [Type codes inside dynamics].
    const bool outer = ui.ui_type_code_used;
    ui.ui_type_code_used = false;
    DynamicExprFields y = *d->fields;
    y.dyn_expr = updateExpression(group, y.dyn_expr, ui);
    if (ui.ui_type_code_used) {
      errorHeading("Overloading error (warning for now)", ui.ui_error);
      ui.ui_error.ea_file << "TC context not allowed in dynamic\n";
    }
    const auto* t = std::get_if<EI_TypeOfDynamic>(&ui.ui_expr_heap.readPtr(y.dyn_info_ptr));
    if (t == nullptr) selector_does_not_match();
    y.dyn_type_code = t->fields->type_code;
    ui.ui_type_code_used = outer;
    return make(ui.arena, DynamicExpr{std::move(y)});
  }
  if (const auto* m = std::get_if<MatchExpr>(e)) {
    MatchExpr y = *m;
    y.expr = updateExpression(group, m->expr, ui);
    return y.expr != m->expr ? make(ui.arena, std::move(y)) : e;
  }
  if (const auto* t = std::get_if<TupleSelect>(e)) {
    TupleSelect y = *t;
    y.expr = updateExpression(group, t->expr, ui);
    return y.expr != t->expr ? make(ui.arena, std::move(y)) : e;
  }
  return e;
}

// Bodies nest as deeply as their data (a list of 50,000 elements, a run
// of 10,000 guards); see with_stack_room.
const Expression* updateExpression(int32_t group, const Expression* e, UpdateInfo& ui) {
  return with_stack_room([&] { return update_node(group, e, ui); });
}

// Note [Type codes inside dynamics]
// A type code passed as a dictionary inside a dynamic's value cannot be
// stored in the dynamic: it is reported, as a warning that still fails the
// module, by the innermost dynamic around it. A use outside every dynamic
// stays set and marks the function for the conversion of dynamics.

// ---------------------------------------------------------------------------
// The type codes of dynamics

struct DynamicCodes {
  TypeCodeContext tcc;
  ExpressionHeap& expr_heap;
  std::vector<LocalTypePatternVariable>& type_pattern_vars;
  VarHeap& var_heap;
  ErrorAdmin& error;
};

TypeCodeExpression update_stored_type_code(const Ident& symbol, const TypeCodeExpression& code, DynamicCodes& dc) {
  auto count_use = [&](VarInfoPtr p) {
    if (const auto* cv = std::get_if<VI_ClassVar>(&dc.var_heap.readPtr(p))) {
      VI_ClassVar used{cv->name, cv->replacement, cv->count + 1};
      dc.var_heap.writePtr(p, VarInfo(used));
      return used.replacement;
    }
    report_unsolved_overloading(symbol, dc.error);
    return p;
  };
  if (const auto* c = std::get_if<TCE_Constructor>(&code)) {
    std::vector<TypeCodeExpression> args;
    for (const TypeCodeExpression& a : c->args) args.push_back(update_stored_type_code(symbol, a, dc));
    return TypeCodeExpression(TCE_Constructor{c->index, c->constructor, std::move(args)});
  }
  if (const auto* t = std::get_if<TCE_TypeTerm>(&code)) return TypeCodeExpression(TCE_TypeTerm{count_use(t->var)});
  if (const auto* s = std::get_if<TCE_Selector>(&code))
    return TypeCodeExpression(TCE_Selector{s->selections, count_use(s->var)});
  return code;
}

void bind_global_type_vars(const Ident& symbol, const std::vector<TypeVar>& vars,
                           const std::vector<TypeCodeExpression>& codes, DynamicCodes& dc) {
  if (vars.size() > codes.size()) internal_error("fold_st2: first argument list contains more elements");
  if (codes.size() > vars.size()) internal_error("fold_st2: second argument list contains more elements");
  for (size_t i = 0; i < vars.size(); ++i)
    dc.tcc.tcc_type_heaps.th_vars.writePtr(vars[i].tv_info_ptr,
                                           TypeVarInfo(TVI_TypeCode{update_stored_type_code(symbol, codes[i], dc)}));
}

// The written type of a dynamic, over its quantified variables when it has
// any.
const Type* type_of_dynamic(const DynamicType& dt, Arena& arena) {
  if (dt.dt_quantified_vars.empty()) return dt.dt_type.at_type;
  return arena.make<Type>(TFA{dt.dt_quantified_vars, dt.dt_type.at_type});
}

std::vector<VarInfoPtr> fresh_type_code_variables(const std::vector<ATypeVar>& vars, DynamicCodes& dc) {
  std::vector<VarInfoPtr> out;
  for (const ATypeVar& v : vars) {
    const VarInfoPtr p = dc.var_heap.newPtr(VarInfo(VI_Empty{}));
    dc.tcc.tcc_type_heaps.th_vars.writePtr(v.atv_variable.tv_info_ptr,
                                           TypeVarInfo(TVI_TypeCode{TypeCodeExpression(TCE_Var{p})}));
    out.push_back(p);
  }
  return out;
}

void bind_request_codes(const Ident& symbol, const std::vector<TypeVar>& globals, ExprInfoPtr request,
                        const char* rule, DynamicCodes& dc) {
  const ExprInfo& info = dc.expr_heap.readPtr(request);
  if (const auto* codes = std::get_if<EI_TypeCodes>(&info)) {
    const std::vector<TypeCodeExpression> cs = codes->type_codes;
    bind_global_type_vars(symbol, globals, cs, dc);
  } else if (!std::holds_alternative<EI_Empty>(info)) {
    rule_does_not_match(rule, "overloading");
  }
}

void update_dynamic_type_codes(ExprInfoPtr p, DynamicCodes& dc) {
  const ExprInfo info = dc.expr_heap.readPtr(p);
  std::vector<ExprInfoPtr> nested;
  if (const auto* boxed = std::get_if<EI_TempDynamicType>(&info)) {
    const EI_TempDynamicTypeFields* d = &*boxed->fields;
    nested = d->nested;
    if (d->type) {
      bind_request_codes(d->type_code_symb.symb_name, d->type->dt_global_vars(), d->call_ptr,
                         "<case expression> [line: 0];119420;447", dc);
      std::vector<VarInfoPtr> u = fresh_type_code_variables(d->type->dt_quantified_vars, dc);
      TypeCodeExpression tce = toTypeCodeExpression(type_of_dynamic(*d->type, dc.tcc.tcc_arena), dc.tcc);
      dc.expr_heap.writePtr(p, ExprInfo(EI_TypeOfDynamic{EI_TypeOfDynamicFields{std::move(u), std::move(tce)}}));
    } else {
      const ExprInfo request = dc.expr_heap.readPtr(d->call_ptr);
      if (const auto* code = std::get_if<EI_TypeCode>(&request)) {
        TypeCodeExpression tce = update_stored_type_code(d->type_code_symb.symb_name, *code->type_code, dc);
        dc.expr_heap.writePtr(p, ExprInfo(EI_TypeOfDynamic{EI_TypeOfDynamicFields{{}, std::move(tce)}}));
      } else if (const auto* sel = std::get_if<EI_Selection>(&request)) {
        VarInfoPtr v = sel->dictionary;
        if (const auto* cv = std::get_if<VI_ClassVar>(&dc.var_heap.readPtr(v))) {
          VI_ClassVar used{cv->name, cv->replacement, cv->count + 1};
          dc.var_heap.writePtr(v, VarInfo(used));
          v = used.replacement;
        } else {
          const VarInfoPtr fresh = dc.var_heap.newPtr(VarInfo(VI_Empty{}));
          dc.var_heap.writePtr(v, VarInfo(VI_ClassVar{d->type_code_symb.symb_name, fresh, 1}));
          v = fresh;
        }
        const std::vector<Selection>& selections = *sel->selections;
        TypeCodeExpression tce = selections.size() == 1
                                     ? TypeCodeExpression(TCE_TypeTerm{v})
                                     : TypeCodeExpression(TCE_Selector{
                                           std::vector<Selection>(selections.begin(), selections.end() - 1),
                                           v});
        dc.expr_heap.writePtr(p, ExprInfo(EI_TypeOfDynamic{EI_TypeOfDynamicFields{{}, std::move(tce)}}));
      } else {
        rule_does_not_match("<case expression> [line: 0];121120;448", "overloading");
      }
    }
  } else if (const auto* boxed_pattern = std::get_if<EI_TempDynamicPattern>(&info)) {
    const EI_TempDynamicPatternFields* dp = &*boxed_pattern->fields;
    nested = dp->nested;
    bind_request_codes(dp->type_code_symb.symb_name, dp->type.dt_global_vars(), dp->call_ptr,
                       "<case expression> [line: 0];122220;449", dc);
    std::vector<VarInfoPtr> v;
    for (int32_t n : dp->temp_var_numbers) v.push_back(add_type_pattern_variable(n, dc.type_pattern_vars, dc.var_heap));
    if (dp->vars.size() > v.size()) internal_error("fold_st2: first argument list contains more elements");
    if (v.size() > dp->vars.size()) internal_error("fold_st2: second argument list contains more elements");
    for (size_t i = 0; i < v.size(); ++i)
      dc.tcc.tcc_type_heaps.th_vars.writePtr(dp->vars[i].tv_info_ptr,
                                             TypeVarInfo(TVI_TypeCode{TypeCodeExpression(TCE_Var{v[i]})}));
    fresh_type_code_variables(dp->type.dt_quantified_vars, dc);
    TypeCodeExpression tce = toTypeCodeExpression(type_of_dynamic(dp->type, dc.tcc.tcc_arena), dc.tcc);
    dc.expr_heap.writePtr(p, ExprInfo(EI_TypeOfDynamicPattern{EI_TypeOfDynamicPatternFields{std::move(v), std::move(tce)}}));
  } else {
    rule_does_not_match("<case expression> [line: 0];119111;450", "overloading");
  }
  for (ExprInfoPtr q : nested) update_dynamic_type_codes(q, dc);
}

// ---------------------------------------------------------------------------
// One function

struct RewriteContext {
  int32_t main_module;
  std::vector<FunDef>& fun_defs;
  const FunctionTypes& fun_types;
  VarHeap& var_heap;
  ExpressionHeap& expr_heap;
  TypeHeaps& type_heaps;
  const std::vector<CommonDefs>& defs;
  ErrorAdmin& error;
  OverloadingTypeCodeInfo& tci;
  const std::vector<LocalTypePatternVariable>& type_pattern_vars;
  Arena& arena;
};

TransformedBody& transformed_body_of(FunDef& def) {
  auto* tb = std::get_if<TransformedBody>(&def.fun_body);
  if (tb == nullptr) selector_does_not_match();
  return *tb;
}

void convert_dynamics_of_function(std::span<const ExprInfoPtr> dynamics, RewriteContext& rc) {
  std::vector<LocalTypePatternVariable> vars = rc.type_pattern_vars;
  DynamicCodes dc{TypeCodeContext{rc.tci, rc.type_heaps, rc.defs, rc.arena, rc.error}, rc.expr_heap, vars, rc.var_heap,
                  rc.error};
  for (ExprInfoPtr p : dynamics)
    if (!p.isNil()) update_dynamic_type_codes(p, dc);
}

// Note [A body with nothing to rewrite]
// Most bodies apply nothing overloaded, and the walk over one of them
// changes nothing: a node changes only at an application or an array
// selection whose cell resolution wrote (each an overloaded application
// that the requirements of that very body recorded), at an application of
// a member of a component whose members take dictionaries, or at a dynamic
// (each listed in the function's dynamics). Type inference knows from the
// records which bodies recorded none, and a body with none of the three
// keeps its right-hand side without the walk; its arity and the error
// position are set as the walk would have left them.

// Note [Dictionary parameters of a function]
// A function's dictionary variables exist only while its body is rewritten:
// each context of its type gets one before (named "_v" and the class), the
// rewriting counts their uses, and afterwards each becomes a parameter in
// front of the function's own, in the order of the contexts, carrying its
// count; its cell is empty again.
// See Note [A body with nothing to rewrite]: no dictionary parameters, no
// dynamics, and the body as it is.
bool leave_body_unwalked(FunDef& def, bool with_dictionaries, ErrorAdmin& error) {
  def.fun_arity = static_cast<int32_t>(transformed_body_of(def).tb_args.size());
  // See Note [Error contexts made in place].
  if (with_dictionaries) set_error_admin(error_context(def.fun_symb, def.fun_pos), error);
  return error.ea_ok;
}

bool update_function_body(int32_t fi, bool with_dictionaries, bool walk, RewriteContext& rc) {
  FunDef& def = at(rc.fun_defs, fi);
  if (!with_dictionaries && def.fun_info.fi_dynamics.empty()) return rc.error.ea_ok;
  if (!walk) return leave_body_unwalked(def, with_dictionaries, rc.error);
  TransformedBody body = transformed_body_of(def);
  std::vector<VarInfoPtr> class_vars;
  if (with_dictionaries)
    for (const TypeContext& tc : checked_context(rc.fun_types, fi))
      determine_class_argument(tc, class_vars, rc.var_heap, rc.arena);
  if (with_dictionaries) set_error_admin(error_context(def.fun_symb, def.fun_pos), rc.error);
  convert_dynamics_of_function(def.fun_info.fi_dynamics, rc);
  UpdateInfo ui{{},       def.fun_info.fi_local_vars.vec(), rc.expr_heap, rc.var_heap, rc.fun_defs, rc.fun_types,
                rc.error, false,                            rc.tci,       rc.main_module, rc.arena};
  const Expression* rhs = updateExpression(def.fun_info.fi_group_index, body.tb_rhs, ui);
  std::vector<FreeVar> args = body.tb_args;
  for (VarInfoPtr p : class_vars) args.insert(args.begin(), class_variable_parameter(p, rc.var_heap));
  if (!with_dictionaries) {
    def.fun_body = FunctionBody(TransformedBody{std::move(args), rhs});
    def.fun_info.fi_local_vars = std::move(ui.ui_local_vars);
    return rc.error.ea_ok;
  }
  if (ui.ui_type_code_used && def.fun_info.fi_dynamics.empty()) def.fun_info.fi_dynamics = {ExprInfoPtr()};
  def.fun_arity = static_cast<int32_t>(args.size());
  def.fun_body = FunctionBody(TransformedBody{std::move(args), rhs});
  def.fun_info.fi_calls.append(ui.ui_calls.begin(), ui.ui_calls.end());
  def.fun_info.fi_local_vars = std::move(ui.ui_local_vars);
  return rc.error.ea_ok;
}

OverloadingTypeCodeInfo type_code_info_of(const SpecialInstances& si) {
  return OverloadingTypeCodeInfo{si.spi_next_type_code_index, si.spi_type_code_instances,
                                 si.spi_type_constructors_in_patterns};
}

}  // namespace

std::vector<FunctionCall> add_call(int32_t index, std::vector<FunctionCall> calls) {
  auto it = calls.begin();
  for (; it != calls.end(); ++it) {
    const auto* f = std::get_if<FunCall>(&*it);
    if (f == nullptr) selector_does_not_match();
    if (f->index == index) return calls;
    if (f->index > index) break;
  }
  calls.insert(it, FunctionCall(FunCall{index, 0}));
  return calls;
}

void report_unsolved_overloading(const Ident& symbol, ErrorAdmin& error) {
  errorHeading("Overloading error", error);
  std::string name = symbol.id_name.str();
  if (const Optional<GeneratedName> g = split_generated_name(name))
    name = g->prefix + " [line " + std::to_string(g->line) + "]";
  error.ea_file << " internal overloading of \"" << name << "\" could not be solved\n";
}

namespace {

RewriteContext rewrite_context(const ResolvedOverloading& resolved, std::vector<FunDef>& fun_defs,
                               const FunctionTypes& fun_types, OverloadingContext& oc,
                               OverloadingTypeCodeInfo& tci) {
  return RewriteContext{oc.main_module_index,
                        fun_defs,
                        fun_types,
                        oc.var_heap,
                        oc.expr_heap,
                        oc.type_heaps,
                        oc.common_defs,
                        oc.error,
                        tci,
                        resolved.ro_type_pattern_vars,
                        oc.arena};
}

}  // namespace

// See Note [Dictionary parameters of a function].
OverloadingTypeCodeInfo rewrite_overloaded_bodies(const std::vector<int32_t>& members,
                                                  const ResolvedOverloading& resolved, std::vector<FunDef>& fun_defs,
                                                  const FunctionTypes& fun_types, OverloadingContext& oc,
                                                  const std::vector<int32_t>& without_overloading) {
  OverloadingTypeCodeInfo tci = type_code_info_of(oc.special_instances);
  RewriteContext rc = rewrite_context(resolved, fun_defs, fun_types, oc, tci);
  bool ok = oc.error.ea_ok;
  // See Note [A body with nothing to rewrite].
  const bool with_contexts = std::any_of(members.begin(), members.end(),
                                         [&](int32_t fi) { return !checked_context(fun_types, fi).empty(); });
  for (int32_t fi : members) {
    if (!ok) break;
    const bool walk = with_contexts || !at(fun_defs, fi).fun_info.fi_dynamics.empty() ||
                      !std::binary_search(without_overloading.begin(), without_overloading.end(), fi);
    ok = update_function_body(fi, true, walk, rc);
  }
  return tci;
}

// Note [A component with no body to rewrite]
// Nearly every component applies nothing overloaded, has no member whose
// type has a context and no dynamic: then rewrite_overloaded_bodies would
// walk no body and leave the type-code state as it found it, and the
// records need not be searched for the bodies to skip. Such a component
// sets each member's arity and the error position as the rewriting would
// (see Note [A body with nothing to rewrite]), stopping at the first
// member after an error as it does.
bool leave_plain_bodies_unwalked(const std::vector<int32_t>& members, const std::vector<OverloadingRecord>& records,
                                 std::vector<FunDef>& fun_defs, const FunctionTypes& fun_types,
                                 ErrorAdmin& error) {
  for (const OverloadingRecord& r : records)
    if (!std::get<1>(r).empty()) return false;
  // Whether a member has a record: by a scan for the few records of a
  // common component, by a search in a large one, where a scan per member
  // would make the component's cost grow with the square of its size.
  constexpr size_t kRecordsScanned = 16;
  std::vector<int32_t> recorded;
  if (records.size() > kRecordsScanned) {
    recorded.reserve(records.size());
    for (const OverloadingRecord& r : records) recorded.push_back(std::get<3>(r));
    std::sort(recorded.begin(), recorded.end());
  }
  const auto has_record = [&](int32_t fi) {
    if (records.size() > kRecordsScanned) return std::binary_search(recorded.begin(), recorded.end(), fi);
    return std::any_of(records.begin(), records.end(), [&](const OverloadingRecord& r) { return std::get<3>(r) == fi; });
  };
  for (int32_t fi : members)
    if (!has_record(fi)) return false;
  return leave_members_unwalked(members, fun_defs, fun_types, error);
}

bool leave_members_unwalked(const std::vector<int32_t>& members, std::vector<FunDef>& fun_defs,
                            const FunctionTypes& fun_types, ErrorAdmin& error) {
  for (int32_t fi : members)
    if (!checked_context(fun_types, fi).empty() || !at(fun_defs, fi).fun_info.fi_dynamics.empty()) return false;
  bool ok = error.ea_ok;
  for (int32_t fi : members) {
    if (!ok) break;
    ok = leave_body_unwalked(at(fun_defs, fi), true, error);
  }
  return true;
}

std::vector<int32_t> functions_without_overloading(const std::vector<OverloadingRecord>& records) {
  std::vector<int32_t> out;
  for (const OverloadingRecord& r : records)
    if (std::get<1>(r).empty()) out.push_back(std::get<3>(r));
  std::sort(out.begin(), out.end());
  return out;
}

OverloadingTypeCodeInfo rewrite_dynamic_function_list(bool flag, const std::vector<int32_t>& members,
                                                      const ResolvedOverloading& resolved,
                                                      std::vector<FunDef>& fun_defs,
                                                      const FunctionTypes& fun_types,
                                                      OverloadingContext& oc) {
  OverloadingTypeCodeInfo tci = type_code_info_of(oc.special_instances);
  if (!flag) return tci;
  RewriteContext rc = rewrite_context(resolved, fun_defs, fun_types, oc, tci);
  for (int32_t fi : members) update_function_body(fi, false, true, rc);
  return tci;
}

}  // namespace ovc
