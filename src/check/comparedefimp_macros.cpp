// The comparison of the macros that a definition module exports with the
// functions of the implementation module that define them: the
// correspondence of two bodies node by node, the correspondence of the
// symbols they apply, and the pairing of the macros met on the way.

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "check/checkFunctionBodies.h"
#include "check/check_helpers.h"
#include "check/comparedefimp.h"
#include "core/StdCompare.h"
#include "core/syntax_compare.h"
#include "core/utilities.h"

namespace ovc {

namespace {

constexpr const char* kConflict = "definition in the impl module conflicts with the def module";

// The arguments and the right-hand sides of a body, or nothing for a body
// of another kind.
struct BodyView {
  bool known = false;
  const std::vector<FreeVar>* args = nullptr;
  std::vector<const Expression*> rhss;
};

BodyView from_body(const FunctionBody& body) {
  BodyView view;
  if (const auto* t = std::get_if<TransformedBody>(&body)) {
    view.known = true;
    view.args = &t->tb_args;
    view.rhss.push_back(t->tb_rhs);
  } else if (const auto* c = std::get_if<CheckedBody>(&body)) {
    view.known = true;
    view.args = &c->cb_first;
    for (const CheckedAlternative& alt : c->cb_second) view.rhss.push_back(alt.ca_first);
  }
  return view;
}

// The type written for a dynamic pattern, in its cell of the expression
// heap: checked, or (should its type never have been checked) as written.
const DynamicType* dynamic_pattern_type(const ExprInfo& info) {
  if (const auto* w = std::get_if<EI_DynamicTypeWithVars>(&info)) return &*w->type;
  if (const auto* t = std::get_if<EI_DynamicType>(&info)) return &*t->type;
  return nullptr;
}

// Note [The cells of a comparison are given back]
// A definition module stays in the cache of a compile server, and with it
// the variables of its macros: numbers left in their cells by one
// compilation would pair, or refuse to pair, the variables of the next
// comparison of the same macros. The cells of the variables of the types
// written in dynamics hold what their check left there, which is no
// correspondence number at all. So the run keeps the old content of every
// cell it numbers or empties, and when all macros are compared every cell
// gets back what it held, the last one first. Within the run a number
// stays, so variables shared by two dynamics of a body are paired once.

// Empties the cells of the variables of a type written in a dynamic that
// hold neither nothing nor a number of this run, keeping their contents.
void empty_cells_of_type(const AType& type, ExpressionsCorrespondState& s) {
  TypeVarHeap& type_vars = s.ec_type_state.tcs_type_vars.hwn_cells;
  AttrVarHeap& attr_vars = s.ec_type_state.tcs_attr_vars.hwn_cells;
  OverwrittenCells& kept = s.ec_overwritten;
  const auto type_var = [&](const TypeVar& v) {
    if (!type_vars.owns(v.tv_info_ptr)) return;
    const TypeVarInfo& info = type_vars.readPtr(v.tv_info_ptr);
    if (std::holds_alternative<TVI_Empty>(info) || std::holds_alternative<TVI_CorrespondenceNumber>(info)) return;
    kept.oc_type_vars.emplace_back(v.tv_info_ptr, info);
    type_vars.writePtr(v.tv_info_ptr, TypeVarInfo(TVI_Empty{}));
  };
  const auto attribute = [&](const TypeAttribute& a) {
    const AttributeVar* v = nullptr;
    if (const auto* x = std::get_if<TA_Var>(&a)) v = &x->var();
    if (const auto* x = std::get_if<TA_RootVar>(&a)) v = &x->var();
    if (v == nullptr || !attr_vars.owns(v->av_info_ptr)) return;
    const AttrVarInfo& info = attr_vars.readPtr(v->av_info_ptr);
    if (std::holds_alternative<AVI_Empty>(info) || std::holds_alternative<AVI_CorrespondenceNumber>(info)) return;
    kept.oc_attr_vars.emplace_back(v->av_info_ptr, info);
    attr_vars.writePtr(v->av_info_ptr, AttrVarInfo(AVI_Empty{}));
  };
  std::vector<const AType*> todo{&type};
  while (!todo.empty()) {
    const AType& at = *todo.back();
    todo.pop_back();
    attribute(at.at_attribute);
    if (at.at_type == nullptr) continue;
    std::visit(overloaded{
                   [&](const TA& x) {
                     for (const AType& a : x.type_args) todo.push_back(&a);
                   },
                   [&](const TAS& x) {
                     for (const AType& a : x.type_args) todo.push_back(&a);
                   },
                   [&](const TFun& x) {
                     todo.push_back(&x.arg_type);
                     todo.push_back(&x.res_type);
                   },
                   [&](const TArrow1& x) { todo.push_back(&x); },
                   [&](const TConsVarApp& x) {
                     if (const auto* cv = std::get_if<CV>(&x.cons_var)) type_var(*cv);
                     for (const AType& a : x.type_args) todo.push_back(&a);
                   },
                   [&](const GTV& x) { type_var(x); },
                   [&](const TV& x) { type_var(x); },
                   [](const auto&) {},
               },
               static_cast<const TypeBase&>(*at.at_type));
  }
}

// Note [Comparing bodies without a frame per node]
// A macro's body may nest as deeply as a list denotation of thousands of
// elements, so the comparison keeps what is left to compare on a stack of
// its own instead of the machine's. A rule pushes the comparisons of its
// parts last first, so that they run in the order the rule names them,
// each part with all that is inside it before the next part: the order in
// which messages are written and variables numbered is that of a walk from
// left to right. A macro met in an application is compared the same way,
// its position pushed before its body and popped after it.
class Correspondence {
 public:
  explicit Correspondence(ExpressionsCorrespondState& s) : s_(s) {}

  void run() {
    while (!todo_.empty()) {
      Step step = std::move(todo_.back());
      todo_.pop_back();
      step();
    }
  }

  void macro(int32_t m, int32_t i, int32_t j);
  void bodies(const FunctionBody& d, const FunctionBody& i);

 private:
  using Step = std::function<void()>;

  // Runs the steps one after the other, after whatever they push.
  void then(std::initializer_list<Step> steps) {
    const size_t at = todo_.size();
    todo_.insert(todo_.end(), steps.begin(), steps.end());
    std::reverse(todo_.begin() + static_cast<std::ptrdiff_t>(at), todo_.end());
  }

  void give_error() { report_error("", kConflict, s_.ec_error_admin); }
  void report_symbol_conflict(const Ident& ident) { report_error(ident, kConflict, s_.ec_error_admin); }
  void check(bool same) {
    if (!same) give_error();
  }

  // Two lists: their elements pairwise from the front, then one message
  // when one is longer.
  // Both are held by the nodes or by rhss_: the steps keep references.
  template <class List, class Each>
  void list(const List& d, const List& i, Each each) {
    const size_t n = std::min(d.size(), i.size());
    if (d.size() != i.size()) todo_.push_back([this] { give_error(); });
    for (size_t k = n; k-- > 0;) todo_.push_back([&d, &i, k, each] { each(d[k], i[k]); });
  }

  void var(const Ident& name, VarInfoPtr d, VarInfoPtr i);
  void free_var(const FreeVar& d, const FreeVar& i) { var(i.fv_name, d.fv_info_ptr, i.fv_info_ptr); }
  void bound_var(const BoundVar& d, const BoundVar& i) { var(i.var_ident, d.var_info_ptr, i.var_info_ptr); }

  void expr(const Expression* d, const Expression* i);
  template <class List>
  void exprs(const List& d, const List& i) {
    list(d, i, [this](const Expression* x, const Expression* y) { expr(x, y); });
  }
  template <class Vars>
  void free_vars(const Vars& d, const Vars& i) {
    list(d, i, [this](const FreeVar& x, const FreeVar& y) { free_var(x, y); });
  }
  void optional_expr(const Optional<const Expression*>& d, const Optional<const Expression*>& i) {
    if (d && i)
      expr(*d, *i);
    else if (d || i)
      give_error();
  }
  void let_binds(const LetBinds& d, const LetBinds& i) {
    // The bound expression before the variable bound to it.
    list(d, i, [this](const LetBind& x, const LetBind& y) {
      then({[this, &x, &y] { expr(x.lb_src, y.lb_src); }, [this, &x, &y] { free_var(x.lb_dst, y.lb_dst); }});
    });
  }
  void patterns(const CasePatterns& d, const CasePatterns& i);
  void algebraic_patterns(const AlgebraicAlternatives& d, const AlgebraicAlternatives& i) {
    list(d, i, [this](const AlgebraicPattern& x, const AlgebraicPattern& y) {
      then({[this, &x, &y] { global_symbol(x.ap_symbol, y.ap_symbol); },
            [this, &x, &y] { free_vars(x.ap_vars, y.ap_vars); }, [this, &x, &y] { expr(x.ap_expr, y.ap_expr); }});
    });
  }
  void dynamic_pattern(const DynamicPattern& d, const DynamicPattern& i);
  void selections(const std::vector<Selection>& d, const std::vector<Selection>& i) {
    list(d, i, [this](const Selection& x, const Selection& y) { selection(x, y); });
  }
  void selection(const Selection& d, const Selection& i);
  void dynamic_types(const Optional<DynamicType>& d, const Optional<DynamicType>& i) {
    if (d && i)
      check(types_correspond(d->dt_type, i->dt_type));
    else if (d || i)
      give_error();
  }
  bool types_correspond(const AType& d, const AType& i) {
    empty_cells_of_type(d, s_);
    empty_cells_of_type(i, s_);
    return t_corresponds(d, i, s_.ec_type_state);
  }

  // The same module, then the same identifier; each reported on its own.
  void global_symbol(const Global<DefinedSymbol>& d, const Global<DefinedSymbol>& i) {
    check(d.glob_module == i.glob_module);
    check(same_ident(d.glob_object.ds_ident, i.glob_object.ds_ident));
  }
  void global_field(const Global<FieldSymbol>& d, const Global<FieldSymbol>& i) {
    check(d.glob_module == i.glob_module);
    check(same_ident(d.glob_object.fs_name, i.glob_object.fs_name));
  }

  void applied_symbols(const SymbIdent& d, const SymbIdent& i);
  void pair_macros(int32_t m, int32_t i, int32_t j, const SymbIdent& b);
  bool same_function_kind_and_name(int32_t m, int32_t i, int32_t j) const;
  void record_pair(int32_t i, int32_t j) {
    s_.ec_ovi_partners[static_cast<size_t>(j)] = i;
    s_.ec_ovd_partners[static_cast<size_t>(i)] = j;
  }
  const FunDef* ovd_macro(int32_t m, int32_t i) const {
    if (m < 0 || static_cast<size_t>(m) >= s_.ec_ovd_macro_defs.size()) return nullptr;
    const std::vector<FunDef>& macros = s_.ec_ovd_macro_defs[static_cast<size_t>(m)];
    return i < 0 || static_cast<size_t>(i) >= macros.size() ? nullptr : &macros[static_cast<size_t>(i)];
  }
  const FunDef* ovi_function(int32_t j) const {
    return j < 0 || static_cast<size_t>(j) >= s_.ec_ovi_fun_defs.size() ? nullptr
                                                                         : &s_.ec_ovi_fun_defs[static_cast<size_t>(j)];
  }

  ExpressionsCorrespondState& s_;
  std::vector<Step> todo_;
  // The right-hand sides of the bodies being compared, kept while their
  // steps refer to them.
  std::vector<std::unique_ptr<std::vector<const Expression*>>> rhss_;
};

// Note [Variables paired by their first meeting]
// Two variables of the two bodies correspond when their cells carry the
// same number. The first meeting of two variables not yet numbered, in a
// defining or an applied occurrence, gives both the next number; a
// variable that later meets another partner is reported by the
// implementation module's name. A cell holding anything but a number
// counts as not yet numbered.
// See Note [The cells of a comparison are given back].
void Correspondence::var(const Ident& name, VarInfoPtr d, VarInfoPtr i) {
  VarHeap& heap = s_.ec_variables.hwn_cells;
  const auto number = [&](VarInfoPtr p) {
    const auto* n = std::get_if<VI_CorrespondenceNumber>(&heap.readPtr(p));
    return n != nullptr ? n->number : -1;
  };
  const int32_t dn = number(d), in = number(i);
  if (dn >= 0 && in >= 0) {
    if (dn != in) report_symbol_conflict(name);
    return;
  }
  if (dn >= 0 || in >= 0) {
    report_symbol_conflict(name);
    return;
  }
  const int32_t k = s_.ec_variables.hwn_next_number++;
  for (VarInfoPtr p : {d, i}) {
    s_.ec_overwritten.oc_vars.emplace_back(p, heap.readPtr(p));
    heap.writePtr(p, VarInfo(VI_CorrespondenceNumber{k}));
  }
}

void Correspondence::expr(const Expression* d, const Expression* i) {
  if (d == nullptr || i == nullptr) {
    check(d == i);
    return;
  }
  if (d->index() != i->index()) {
    give_error();
    return;
  }
  const ExpressionBase& other = static_cast<const ExpressionBase&>(*i);
  std::visit(
      overloaded{
          [&](const Var& x) { bound_var(x, std::get<Var>(other)); },
          [&](const App& x) {
            const App& y = std::get<App>(other);
            then({[this, &x, &y] { applied_symbols(x.app_symbol, y.app_symbol); },
                  [this, &x, &y] { exprs(x.app_args, y.app_args); }});
          },
          [&](const ExprApp& x) {
            const ExprApp& y = std::get<ExprApp>(other);
            then({[this, &x, &y] { expr(x.fun, y.fun); }, [this, &x, &y] { exprs(x.args, y.args); }});
          },
          [&](const Let& x) {
            const Let& y = std::get<Let>(other);
            then({[this, &x, &y] { let_binds(x.let_strict_binds, y.let_strict_binds); },
                  [this, &x, &y] { let_binds(x.let_lazy_binds, y.let_lazy_binds); },
                  [this, &x, &y] { expr(x.let_expr, y.let_expr); }});
          },
          [&](const CaseExpr& x_node) {
            const Case& x = *x_node;
            const Case& y = (*std::get<CaseExpr>(other));
            then({[this, &x, &y] { expr(x.case_expr, y.case_expr); },
                  [this, &x, &y] { patterns(x.case_guards, y.case_guards); },
                  [this, &x, &y] { optional_expr(x.case_default, y.case_default); }});
          },
          [&](const ExprSelection& x) {
            const ExprSelection& y = std::get<ExprSelection>(other);
            if (x.kind != y.kind) {
              give_error();
              return;
            }
            then({[this, &x, &y] { expr(x.expr, y.expr); }, [this, &x, &y] { selections(x.selections, y.selections); }});
          },
          [&](const Update& x) {
            const Update& y = std::get<Update>(other);
            then({[this, &x, &y] { expr(x.expr, y.expr); },
                  [this, &x, &y] { selections(x.selections, y.selections); },
                  [this, &x, &y] { expr(x.value, y.value); }});
          },
          [&](const RecordUpdate& x) {
            const RecordUpdate& y = std::get<RecordUpdate>(other);
            then({[this, &x, &y] { global_symbol(x.constructor, y.constructor); },
                  [this, &x, &y] { expr(x.expr, y.expr); },
                  [this, &x, &y] {
                    list(x.fields, y.fields,
                         [this](const Bind<const Expression*, Global<FieldSymbol>>& a,
                                const Bind<const Expression*, Global<FieldSymbol>>& b) {
                           then({[this, &a, &b] { expr(a.bind_src, b.bind_src); },
                                 [this, &a, &b] { global_field(a.bind_dst, b.bind_dst); }});
                         });
                  }});
          },
          [&](const TupleSelect& x) {
            const TupleSelect& y = std::get<TupleSelect>(other);
            check(same_ident(x.tuple.ds_ident, y.tuple.ds_ident));
            check(x.index == y.index);
            expr(x.expr, y.expr);
          },
          [&](const BasicExpr& x) { check(equal_basic_value(x.value, std::get<BasicExpr>(other).value)); },
          [&](const AnyCodeExpr& x_node) {
            const AnyCodeExprFields& x = *x_node;
            const AnyCodeExprFields& y = *std::get<AnyCodeExpr>(other);
            then({[this, &x, &y] {
                    list(x.inputs, y.inputs, [this](const Bind<std::string, BoundVar>& a, const Bind<std::string, BoundVar>& b) {
                      check(a.bind_src == b.bind_src);
                      bound_var(a.bind_dst, b.bind_dst);
                    });
                  },
                  [this, &x, &y] {
                    list(x.outputs, y.outputs, [this](const Bind<std::string, FreeVar>& a, const Bind<std::string, FreeVar>& b) {
                      check(a.bind_src == b.bind_src);
                      free_var(a.bind_dst, b.bind_dst);
                    });
                  },
                  [this, &x, &y] { check(x.lines == y.lines); }});
          },
          [&](const ABCCodeExpr& x) {
            const ABCCodeExpr& y = std::get<ABCCodeExpr>(other);
            check(x.lines == y.lines);
            check(x.inline_flag == y.inline_flag);
          },
          [&](const MatchExpr& x) {
            const MatchExpr& y = std::get<MatchExpr>(other);
            then({[this, &x, &y] { global_symbol(x.constructor, y.constructor); },
                  [this, &x, &y] { expr(x.expr, y.expr); }});
          },
          [&](const FreeVar& x) { free_var(x, std::get<FreeVar>(other)); },
          [&](const DynamicExpr& x) {
            const DynamicExpr& y = std::get<DynamicExpr>(other);
            then({[this, &x, &y] { dynamic_types(x.fields->dyn_opt_type, y.fields->dyn_opt_type); },
                  [this, &x, &y] { expr(x.fields->dyn_expr, y.fields->dyn_expr); }});
          },
          [&](const TypeCodeExpression& x) {
            // Type codes are made by later phases only.
            if (!std::holds_alternative<TCE_Empty>(x) || !std::holds_alternative<TCE_Empty>(std::get<TypeCodeExpression>(other)))
              internal_error_on_stderr(
                  "comparedefimp:e_corresponds (TypeCodeExpression): currently only TCE_Empty can appear");
          },
          [](const EE&) {},
          [](const NoBind&) {},
          // These forms do not stay in a checked body; meeting them is a
          // difference whatever they hold.
          [&](const WildCard&) { give_error(); },
          [&](const Conditional&) { give_error(); },
          [&](const Constant&) { give_error(); },
          [&](const ClassVariable&) { give_error(); },
          [&](const FailExpr&) { give_error(); },
      },
      static_cast<const ExpressionBase&>(*d));
}

void Correspondence::patterns(const CasePatterns& d, const CasePatterns& i) {
  if (d.index() != i.index()) {
    give_error();
    return;
  }
  if (const auto* x = std::get_if<AlgebraicPatterns>(&d)) {
    algebraic_patterns(x->patterns, std::get<AlgebraicPatterns>(i).patterns);
  } else if (const auto* x = std::get_if<BasicPatterns>(&d)) {
    const BasicPatterns& y = std::get<BasicPatterns>(i);
    check(x->type.index() == y.type.index());
    list(x->patterns, y.patterns, [this](const BasicPattern& a, const BasicPattern& b) {
      check(equal_basic_value(a.bp_value, b.bp_value));
      expr(a.bp_expr, b.bp_expr);
    });
  } else if (const auto* x = std::get_if<OverloadedListPatterns>(&d)) {
    algebraic_patterns(x->patterns, std::get<OverloadedListPatterns>(i).patterns);
  } else if (const auto* x = std::get_if<DynamicPatterns>(&d)) {
    list(x->patterns, std::get<DynamicPatterns>(i).patterns,
         [this](const DynamicPattern& a, const DynamicPattern& b) { dynamic_pattern(a, b); });
  }
}

// The pattern variable, the right-hand side, then the types written in the
// two patterns.
void Correspondence::dynamic_pattern(const DynamicPattern& d, const DynamicPattern& i) {
  free_var(d.dp_var, i.dp_var);
  then({[this, &d, &i] { expr(d.dp_rhs, i.dp_rhs); },
        [this, &d, &i] {
          const DynamicType* x = dynamic_pattern_type(s_.ec_expr_infos.readPtr(d.dp_type_info_ptr));
          const DynamicType* y = dynamic_pattern_type(s_.ec_expr_infos.readPtr(i.dp_type_info_ptr));
          check(x != nullptr && y != nullptr && types_correspond(x->dt_type, y->dt_type));
        }});
}

void Correspondence::selection(const Selection& d, const Selection& i) {
  if (d.index() != i.index()) {
    give_error();
    return;
  }
  if (const auto* x = std::get_if<RecordSelection>(&d)) {
    const RecordSelection& y = std::get<RecordSelection>(i);
    global_symbol(x->selector, y.selector);
    check(x->field_number == y.field_number);
  } else if (const auto* x = std::get_if<ArraySelection>(&d)) {
    const ArraySelection& y = std::get<ArraySelection>(i);
    global_symbol(x->selector, y.selector);
    expr(x->index, y.index);
  } else {
    const DictionarySelection& a = std::get<DictionarySelection>(d);
    const DictionarySelection& b = std::get<DictionarySelection>(i);
    bound_var(a.dictionary, b.dictionary);
    then({[this, &a, &b] { selections(a.selections, b.selections); }, [this, &a, &b] { expr(a.index, b.index); }});
  }
}

// Note [Symbols of the two bodies]
// Functions, overloaded functions, generics and constructors applied in
// the two bodies must be the same definitions (a constructor: the same
// module and name, whatever its number). A macro of the definition module
// must meet the implementation module's macro that defines it, which is
// paired with it and compared at the first meeting; the same macro of a
// definition module on both sides corresponds too. Any other meeting is
// reported by the definition module's name.
void Correspondence::applied_symbols(const SymbIdent& d, const SymbIdent& i) {
  const SymbKind& b = i.symb_kind;
  const auto same = [](const Global<int32_t>& x, const Global<int32_t>& y) {
    return x.glob_module == y.glob_module && x.glob_object == y.glob_object;
  };
  bool ok = false;
  if (const auto* x = std::get_if<SK_Function>(&d.symb_kind)) {
    const auto* y = std::get_if<SK_Function>(&b);
    ok = y != nullptr && same(x->global, y->global);
  } else if (const auto* x = std::get_if<SK_OverloadedFunction>(&d.symb_kind)) {
    const auto* y = std::get_if<SK_OverloadedFunction>(&b);
    ok = y != nullptr && same(x->global, y->global);
  } else if (const auto* x = get_boxed_if<SK_Generic>(&d.symb_kind)) {
    const auto* y = get_boxed_if<SK_Generic>(&b);
    ok = y != nullptr && same(x->global, y->global) && equal_kind(x->kind, y->kind);
  } else if (const auto* x = std::get_if<SK_OvdMacro>(&d.symb_kind)) {
    if (const auto* y = std::get_if<SK_OviMacro>(&b)) {
      pair_macros(x->global.glob_module, x->global.glob_object, y->index, i);
      return;
    }
    const auto* y = std::get_if<SK_OvdMacro>(&b);
    ok = y != nullptr && same(x->global, y->global);
  } else if (const auto* x = std::get_if<SK_LocalOvdMacroFunction>(&d.symb_kind)) {
    if (const auto* y = std::get_if<SK_LocalMacroFunction>(&b)) {
      pair_macros(x->global.glob_module, x->global.glob_object, y->index, i);
      return;
    }
  } else if (const auto* x = std::get_if<SK_Constructor>(&d.symb_kind)) {
    const auto* y = std::get_if<SK_Constructor>(&b);
    ok = y != nullptr && x->global.glob_module == y->global.glob_module &&
         d.symb_name.id_name.view() == i.symb_name.id_name.view();
  }
  if (!ok) report_symbol_conflict(d.symb_name);
}

// A generated function (a lambda's, a comprehension's) corresponds to any
// other generated one; the others must have the same name.
bool Correspondence::same_function_kind_and_name(int32_t m, int32_t i, int32_t j) const {
  const FunDef* d = ovd_macro(m, i);
  const FunDef* o = ovi_function(j);
  if (d == nullptr || o == nullptr) return false;
  const auto generated = [](const FunDef& f) {
    const auto* k = std::get_if<FK_Function>(&f.fun_kind);
    return k != nullptr && k->generated;
  };
  if (generated(*d) != generated(*o)) return false;
  return generated(*d) || d->fun_symb.id_name.view() == o->fun_symb.id_name.view();
}

// Reported by the implementation module's name.
void Correspondence::pair_macros(int32_t m, int32_t i, int32_t j, const SymbIdent& b) {
  if (j == -1) return;
  if (!same_function_kind_and_name(m, i, j) || m != s_.ec_ovd_module_index) {
    report_symbol_conflict(b.symb_name);
    return;
  }
  const int32_t ovd_partner = s_.ec_ovd_partners[static_cast<size_t>(i)];
  const int32_t ovi_partner = s_.ec_ovi_partners[static_cast<size_t>(j)];
  if (ovd_partner == j && ovi_partner == i) return;
  if (ovd_partner == -1 && ovi_partner == -1) {
    macro(m, i, j);
    return;
  }
  report_symbol_conflict(b.symb_name);
}

// Note [A pair of macros is recorded before it is compared]
// So a macro that applies itself, or two that apply each other, meet a
// known pair the second time and are not compared again.
void Correspondence::macro(int32_t m, int32_t i, int32_t j) {
  const FunDef* d = ovd_macro(m, i);
  if (d == nullptr) return;
  const IdentPos position = newPosition(d->fun_symb, d->fun_pos);
  if (m != s_.ec_ovd_module_index) {
    report_error_at(kConflict, position, s_.ec_error_admin);
    return;
  }
  const FunDef* o = ovi_function(j);
  if (o == nullptr || static_cast<size_t>(i) >= s_.ec_ovd_partners.size()) return;
  // A macro the definition module has expanded already against one still
  // waiting for its expansion: the two bodies cannot be compared.
  if (std::holds_alternative<TransformedBody>(d->fun_body) && std::holds_alternative<CheckedBody>(o->fun_body)) {
    record_pair(i, j);
    return;
  }
  record_pair(i, j);
  push_error_admin(position, s_.ec_error_admin);
  if ((d->fun_info.fi_flags() & kFunIsMacroFun) != (o->fun_info.fi_flags() & kFunIsMacroFun) ||
      !equal_priority(d->fun_priority, o->fun_priority)) {
    report_symbol_conflict(d->fun_symb);
    popErrorAdmin(s_.ec_error_admin);
    return;
  }
  then({[this, d, o] { bodies(d->fun_body, o->fun_body); }, [this] { popErrorAdmin(s_.ec_error_admin); }});
}

// A body of another kind than checked or transformed cannot be compared,
// and counts as a difference.
void Correspondence::bodies(const FunctionBody& d, const FunctionBody& i) {
  BodyView x = from_body(d);
  BodyView y = from_body(i);
  if (!x.known || !y.known) {
    give_error();
    return;
  }
  rhss_.push_back(std::make_unique<std::vector<const Expression*>>(std::move(x.rhss)));
  const std::vector<const Expression*>& xr = *rhss_.back();
  rhss_.push_back(std::make_unique<std::vector<const Expression*>>(std::move(y.rhss)));
  const std::vector<const Expression*>& yr = *rhss_.back();
  const std::vector<FreeVar>& xa = *x.args;
  const std::vector<FreeVar>& ya = *y.args;
  then({[this, &xa, &ya] { free_vars(xa, ya); }, [this, &xr, &yr] { exprs(xr, yr); }});
}

}  // namespace

void give_back_overwritten_cells(ExpressionsCorrespondState& s) {
  OverwrittenCells& kept = s.ec_overwritten;
  for (auto p = kept.oc_vars.rbegin(); p != kept.oc_vars.rend(); ++p) s.ec_variables.hwn_cells.writePtr(p->first, p->second);
  for (auto p = kept.oc_type_vars.rbegin(); p != kept.oc_type_vars.rend(); ++p)
    s.ec_type_state.tcs_type_vars.hwn_cells.writePtr(p->first, p->second);
  for (auto p = kept.oc_attr_vars.rbegin(); p != kept.oc_attr_vars.rend(); ++p)
    s.ec_type_state.tcs_attr_vars.hwn_cells.writePtr(p->first, p->second);
  kept = OverwrittenCells{};
}

void compare_macro(int32_t m, int32_t i, int32_t j, ExpressionsCorrespondState& s) {
  Correspondence c(s);
  c.macro(m, i, j);
  c.run();
}

void compare_bodies(const FunctionBody& d, const FunctionBody& i, ExpressionsCorrespondState& s) {
  Correspondence c(s);
  c.bodies(d, i);
  c.run();
}

}  // namespace ovc
