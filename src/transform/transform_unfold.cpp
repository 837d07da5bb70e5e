// The expression copier, and the bookkeeping of the local functions copied
// with a macro.

#include <utility>

#include "transform/expression_rebuilder.h"
#include "transform/transform.h"
#include "typesupport/typesupport.h"

namespace ovc {

namespace {

// The information of a variable, seen through an extension.
VarInfo read_plain_var_info(VarInfoPtr p, const VarHeap& heap) {
  // One layer of extension is peeled off, and the result is a copy, so it stays valid when the
  // caller later allocates cells or overwrites this one.
  const VarInfo& info = heap.readPtr(p);
  if (const auto* extended = std::get_if<VI_Extended>(&info)) return *extended->info;
  return info;
}

// Writes new information, keeping an extension the cell holds.
void write_var_info_keeping_extension(VarInfoPtr p, VarInfo info, VarHeap& heap) {
  // The pointer looks into the cell that is about to be overwritten, so the new extended
  // information is built in full before writePtr replaces the contents.
  if (const auto* extended = std::get_if<VI_Extended>(&heap.readPtr(p))) {
    VI_Extended kept{extended->extension, Shared<VarInfo>(std::move(info))};
    heap.writePtr(p, VarInfo(std::move(kept)));
    return;
  }
  heap.writePtr(p, std::move(info));
}

// The step applied to the pairs of equal positions of two lists, the last
// pair first; lists of unequal length are an inconsistency of the caller.
template <class A, class B, class Step>
void fold_st2(Step step, const std::vector<A>& as, const std::vector<B>& bs) {
  // Both lengths are compared before the first step, so a mismatch is reported with no pair
  // processed.
  if (as.size() < bs.size()) internal_error("fold_st2: second argument list contains more elements");
  if (bs.size() < as.size()) internal_error("fold_st2: first argument list contains more elements");
  // The test comes before the decrement, so the unsigned index visits 2, 1, 0 for three pairs and
  // the loop does nothing for empty lists.
  for (size_t i = as.size(); i-- > 0;) step(as[i], bs[i]);
}

// See Note [One rebuilding for the walks over bodies].
constexpr RebuildPolicy kCopyPolicy{.shares_unchanged = false, .value_before_selections = true, .walks_decons = true};

// The substitution lives in the variable heap, not in this class: binders write into the cell of
// the old variable what replaces it, and the variable rule reads that cell at each use. A binder
// must therefore be renewed before its scope is walked. The cells written by renew are not reset
// afterwards; copy_macro_or_local_macro_function relies on that to find the new local variables.
class Copier : public ExpressionRebuilder<Copier, kCopyPolicy> {
 public:
  // The unfold information and the state are held by reference, so both must outlive the copier.
  Copier(const UnfoldInfo& info, UnfoldState& us) : ExpressionRebuilder(us.us_arena), info_(info), us_(us) {}

  const Expression* copy(const Expression* e) { return walk(e); }

  // The new variable keeps the definition level and the count. The old cell is overwritten whole
  // with the name and cell of its replacement, so renewing the same variable again makes later
  // uses refer to the newest one.
  FreeVar renew(const FreeVar& v) {
    const VarInfoPtr fresh = us_.us_var_heap.newPtr(VarInfo(VI_Empty{}));
    us_.us_var_heap.writePtr(v.fv_info_ptr, VarInfo(VI_Variable{v.fv_name, fresh}));
    return FreeVar{v.fv_def_level, v.fv_name, fresh, v.fv_count};
  }

  // The patterns arrive by value, so the rebuilding replaces parts of this local value and hands
  // it back.
  CasePatterns copy_guards(CasePatterns guards) {
    bool changed = false;
    map_guards(guards, changed);
    return guards;
  }

 private:
  // The base class calls the private rules below, hence the friend declaration. The using
  // declarations keep the base overloads visible, which the overloads of the same names declared
  // here would otherwise hide.
  friend ExpressionRebuilder;
  using ExpressionRebuilder::at;
  using ExpressionRebuilder::map_alternative;

  ExprInfoPtr new_empty_cell() { return us_.us_symbol_heap.newPtr(ExprInfo(EI_Empty{})); }

  // The variables an alternative defines are renewed before its right-hand
  // side is copied.
  void map_alternative(AlgebraicPattern& p, bool& changed) {
    // The reference still reads the old list while the new one is built, because the assignment
    // takes place only after build has returned.
    const PatternVars& vars = p.ap_vars;
    p.ap_vars = PatternVars::build(us_.us_arena, vars.size(), [&](size_t i) { return renew(vars[i]); });
    map(p.ap_expr, changed);
  }
  void map_alternative(DynamicPattern& d, bool& changed) {
    // As in a let, the binder comes first: the right-hand side then finds the new variable in the
    // old cell.
    d.dp_var = renew(d.dp_var);
    map(d.dp_rhs, changed);
  }

  // The variable rule.
  const Expression* at(const Expression* node, const Var& v) {
    // The information decides what a use turns into: an expression, a renamed variable, a call, a
    // dictionary application, or the node as it was. It is copied out because the branches
    // allocate cells. If x's cell holds VI_Variable{y, q}, the use of x becomes a variable y with
    // cell q and an empty expression cell of its own.
    VarInfo info = read_plain_var_info(v.var_info_ptr, us_.us_var_heap);
    // The replacement goes in as it is and is not walked again, so variables inside it are not
    // substituted a second time.
    if (const auto* e = std::get_if<VI_Expression>(&info)) return e->expr;
    if (const auto* w = std::get_if<VI_Variable>(&info)) return make(Var{BoundVar{w->ident, w->var, new_empty_cell()}});
    // In this rule a variable that stands for a function body becomes a call of that function on
    // the recorded variables. Only copy_case_expr puts the body itself in place.
    if (const auto* boxed = std::get_if<VI_Body>(&info)) {
      const VI_BodyFields* body = &*boxed->fields;
      std::vector<const Expression*> args;
      for (const FreeVar& p : body->vars) args.push_back(make(Var{BoundVar{p.fv_name, p.fv_info_ptr, ExprInfoPtr()}}));
      return make(App{body->symb, this->args(args), ExprInfoPtr()});
    }
    if (const auto* boxed = std::get_if<VI_Dictionary>(&info)) {
      const VI_DictionaryFields* dictionary = &*boxed->fields;
      const Type* type = dictionary->type;
      // Without type heaps there is no type substitution to apply, and the dictionary keeps the
      // type it was recorded with.
      if (us_.us_type_heaps != nullptr) type = substitute_type_vars(type, *us_.us_type_heaps, us_.us_arena).second;
      const ExprInfoPtr cell = us_.us_symbol_heap.newPtr(ExprInfo(EI_DictionaryType{type}));
      // Going through the application rule also copies the stored arguments, so variables inside
      // the dictionary are replaced as well.
      return copy_app(App{dictionary->symb, args(dictionary->args), cell});
    }
    // A variable with no replacement comes back as the very node passed in.
    // copy_dictionary_selection depends on this: it passes null and reads a null result as "not
    // replaced".
    return node;
  }

  const Expression* at(const Expression*, const App& a) { return copy_app(a); }

  // The application rule.
  const Expression* copy_app(const App& a) {
    // The copy starts blank instead of as a copy of the application, so a symbol kind that sets no
    // information below leaves the pointer at its default and never shares the cell of the
    // original.
    App out;
    out.app_symbol = a.app_symbol;
    std::visit(overloaded{
                   [&](const SK_Function&) { out.app_info_ptr = new_empty_cell(); },
                   [&](const SK_OviMacro&) { out.app_info_ptr = new_empty_cell(); },
                   [&](const SK_OvdMacro&) { out.app_info_ptr = new_empty_cell(); },
                   [&](const SK_OverloadedFunction&) { out.app_info_ptr = new_empty_cell(); },
                   [&](const SK_Generic&) { out.app_info_ptr = new_empty_cell(); },
                   [&](const SK_LocalMacroFunction& k) { renumber(FunctionOrOviMacroIndex{k.index}, out); },
                   [&](const SK_LocalOvdMacroFunction& k) {
                     // The pair of module and index names the old definition; after renumbering,
                     // the call carries a single index, since the copy goes into the function
                     // array.
                     renumber(OvdMacroIndex{k.global.glob_module, k.global.glob_object}, out);
                   },
                   [&](const SK_Constructor&) {
                     // A constructor may have no information, and then its copy has none either;
                     // the cell must not be read in that case.
                     if (isNilPtr(a.app_info_ptr)) return;
                     ExprInfo info = us_.us_symbol_heap.readPtr(a.app_info_ptr);
                     // Only a dictionary type is substituted, and only when type heaps are
                     // present. Other information is copied unchanged into a new cell.
                     if (const auto* d = std::get_if<EI_DictionaryType>(&info); d != nullptr && us_.us_type_heaps)
                       info = EI_DictionaryType{substitute_type_vars(d->type, *us_.us_type_heaps, us_.us_arena).second};
                     out.app_info_ptr = us_.us_symbol_heap.newPtr(std::move(info));
                   },
                   [&](const SK_Unknown&) {},
                   [&](const SK_GeneratedFunction&) {},
                   [&](const SK_TypeCode&) {},
               },
               a.app_symbol.symb_kind);
    out.app_args = a.app_args;
    bool changed = false;
    // The arguments come after the symbol, so an outer call is numbered before the calls inside
    // it: for f (g x), both unregistered and the next index 10, f gets 10 and g gets 11.
    map_all(out.app_args, changed);
    return make(std::move(out));
  }

  // A call of a local macro function, renumbered to its copy while a macro is
  // being copied.
  void renumber(const FunctionOrMacroIndex& function, App& out) {
    // Without the bookkeeping the call keeps its symbol and gets just a new information cell. With
    // it, both kinds of local macro function end as SK_LocalMacroFunction.
    if (us_.us_local_functions) {
      const int32_t copy_index = lookup_or_register_local_function(function, *us_.us_local_functions);
      out.app_symbol = SymbIdent{out.app_symbol.symb_name, SK_LocalMacroFunction{copy_index}};
    }
    out.app_info_ptr = new_empty_cell();
  }

  // The let rule: every bound variable is renewed before any right-hand side
  // is copied, so the bindings of a recursive let refer to the new variables.
  const Expression* at(const Expression*, const Let& let) {
    Let out = let;
    auto renewed = [&](const LetBinds& binds) {
      return changed_copy(us_.us_arena, binds, [&](size_t, LetBind& b) { b.lb_dst = renew(b.lb_dst); });
    };
    // Strict and lazy bindings are both renewed before map_children, since a right-hand side in
    // one list may mention a variable bound in the other.
    out.let_strict_binds = renewed(let.let_strict_binds);
    out.let_lazy_binds = renewed(let.let_lazy_binds);
    bool changed = false;
    map_children(out, changed);
    // This reference into the symbol heap is used up by the substitution, whose result is complete
    // before newPtr adds a cell.
    const ExprInfo& old = us_.us_symbol_heap.readPtr(let.let_info_ptr);
    out.let_info_ptr = us_.us_symbol_heap.newPtr(substitute_let_or_case_type(old, us_.us_type_heaps, us_.us_arena));
    return make(std::move(out));
  }

  // The new information cell is made first, because copy_case_expr reads it and may rewrite it.
  // The guards and the default are copied in between, and the examined expression last.
  const Expression* at(const Expression*, const Case& c) {
    Case out = c;
    // A copy, since the old information is looked at again after the heap has been given a new
    // cell.
    const ExprInfo old = us_.us_symbol_heap.readPtr(c.case_info_ptr);
    out.case_info_ptr = us_.us_symbol_heap.newPtr(substitute_let_or_case_type(old, us_.us_type_heaps, us_.us_arena));
    // Entries go in at the front, and before the alternatives are copied, so the cells of nested
    // cases stand ahead of the cell of the case around them.
    if (std::holds_alternative<EI_Extended>(old))
      us_.us_extended_case_infos.insert(us_.us_extended_case_infos.begin(), out.case_info_ptr);
    bool changed = false;
    map_guards(out.case_guards, changed);
    if (c.case_default) out.case_default = copy(*c.case_default);
    out.case_expr = copy_case_expr(c.case_expr, out.case_info_ptr);
    return make(std::move(out));
  }

  // Note [Copying a case in active position]
  // The information of a case that fusion put in active position records
  // the free variables of the case and, once fusion has folded it, the
  // function whose parameters the case examines. When the examined variable
  // stands for that function's body (VI_Body), the copied case examines a
  // copy of the body instead, in which the formal arguments are the
  // parameters recorded; the formal arguments get their own information
  // back afterwards.
  const Expression* copy_case_expr(const Expression* case_expr, ExprInfoPtr new_info_ptr) {
    // The special treatment needs a variable as the examined expression and information that marks
    // an active case. Where one of these is lacking, the expression is copied by the ordinary
    // rules.
    const auto* var = std::get_if<Var>(case_expr);
    const auto* boxed = std::get_if<EI_Extended>(&us_.us_symbol_heap.readPtr(new_info_ptr));
    if (var == nullptr || boxed == nullptr) return copy(case_expr);
    const EI_ExtendedFields* extended = &*boxed->fields;
    const auto* active = std::get_if<EEI_ActiveCase>(&extended->extension);
    if (active == nullptr) return copy(case_expr);
    // The active case information and the inner information are taken out of the cell by value,
    // because copying the body allocates further cells and the cell itself is overwritten below.
    ActiveCaseInfo a = *active;
    const Shared<ExprInfo> inner = extended->info;
    a.aci_free_variables() = free_variables(a.aci_free_variables());
    VarInfo info = read_plain_var_info(var->var_info_ptr, us_.us_var_heap);
    if (const auto* boxed = std::get_if<VI_Body>(&info)) {
      const VI_BodyFields* body = &*boxed->fields;
      std::vector<VarInfoPtr> formals;
      std::vector<VarInfo> saved;
      // The complete contents of the cells are saved, extensions included, before any formal
      // argument is redirected. That is why the restoring step can use a plain writePtr.
      for (const FreeVar& f : body->body.tb_args) {
        formals.push_back(f.fv_info_ptr);
        saved.push_back(us_.us_var_heap.readPtr(f.fv_info_ptr));
      }
      // The formal arguments and the recorded variables are paired by position, so their numbers
      // must agree; otherwise fold_st2 stops with an internal error. With formals a, b and
      // variables x, y, a use of a in the body becomes x and a use of b becomes y.
      fold_st2(
          [&](VarInfoPtr formal, const FreeVar& parameter) {
            const Expression* use = make(Var{BoundVar{parameter.fv_name, parameter.fv_info_ptr, ExprInfoPtr()}});
            write_var_info_keeping_extension(formal, VarInfo(VI_Expression{use}), us_.us_var_heap);
          },
          formals, body->vars);
      // This must lie between redirecting and restoring the formal arguments: the body is the
      // function's own, and its uses of them are replaced only while their cells hold the
      // VI_Expression entries.
      const Expression* copied_body = copy(body->body.tb_rhs);
      // The copied case now examines the function's body in place, so the function and the
      // variables standing for its parameters are recorded with it. The value read from the
      // variable's cell is a local copy, so it is still intact after the recursive copying.
      a.aci_fold_params() = body->vars;
      a.aci_fold_symbol() = body->symb;
      us_.us_symbol_heap.writePtr(new_info_ptr, ExprInfo(EI_Extended{EI_ExtendedFields{ExtendedExprInfo(EEI_ActiveCase{a}), inner}}));
      fold_st2([&](VarInfoPtr formal, const VarInfo& old) { us_.us_var_heap.writePtr(formal, old); }, formals, saved);
      return copied_body;
    }
    // The variable stands for no body, so only the recorded free variables change, and the
    // variable itself follows the variable rule.
    us_.us_symbol_heap.writePtr(new_info_ptr, ExprInfo(EI_Extended{EI_ExtendedFields{ExtendedExprInfo(EEI_ActiveCase{a}), inner}}));
    return copy(case_expr);
  }

  // The mode decides about the recorded list: it is kept, dropped, or renamed variable by
  // variable. When substituting, x and y whose cells hold the expressions a and b turn the list x,
  // y into a, b, in the same order; a missing list stays missing.
  Optional<std::vector<BoundVar>> free_variables(const Optional<std::vector<BoundVar>>& vars) {
    switch (info_.ui_free_var_mode) {
      case FreeVarMode::LeaveThem:
        return vars;
      case FreeVarMode::RemoveThem:
        return No;
      case FreeVarMode::SubstituteThem:
        break;
    }
    if (!vars) return No;
    std::vector<BoundVar> out;
    for (const BoundVar& b : *vars) {
      // Fusion's variables carry their type around the info.
      const VarInfo info = read_plain_var_info(b.var_info_ptr, us_.us_var_heap);
      // Only a VI_Expression that holds a plain variable will do here, since the list can name
      // variables but not larger expressions.
      const auto* e = std::get_if<VI_Expression>(&info);
      const auto* v = e == nullptr ? nullptr : std::get_if<Var>(e->expr);
      if (v == nullptr) internal_error("unfold: a free variable of an active case that is not replaced by a variable");
      out.push_back(*v);
    }
    return out;
  }

  // The selection rule.
  void map_selections(std::vector<Selection>& selections, bool& changed) {
    // The list is changed in place. Array and dictionary selections get a new cell and a copied
    // index; a record selection holds nothing to renew and stays.
    for (Selection& s : selections) {
      if (auto* array = std::get_if<ArraySelection>(&s)) {
        array->info_ptr = new_empty_cell();
        map(array->index, changed);
      } else if (const auto* dictionary = std::get_if<DictionarySelection>(&s)) {
        // The argument refers into s itself, which is fine because the result is complete before
        // it is assigned.
        s = copy_dictionary_selection(*dictionary);
      }
    }
  }

  // A selection from a dictionary that the copy knows stays a selection if
  // the dictionary is still a variable; a dictionary built by its
  // constructor names the member function itself, which selects as an
  // array selection.
  Selection copy_dictionary_selection(const DictionarySelection& d) {
    const ExprInfoPtr cell = new_empty_cell();
    const Expression* index = copy(d.index);
    // The variable rule is asked directly, with null as the node, to learn what the dictionary
    // variable has become.
    const Expression* dictionary = at(nullptr, Var{d.dictionary});
    if (dictionary == nullptr) return DictionarySelection{d.dictionary, d.selections, cell, index};
    if (const auto* v = std::get_if<Var>(dictionary)) return DictionarySelection{*v, d.selections, cell, index};
    const auto* known = std::get_if<App>(dictionary);
    const RecordSelection* field = d.selections.empty() ? nullptr : std::get_if<RecordSelection>(&d.selections[0]);
    // The field number picks an argument of the dictionary's constructor, so it is checked against
    // both ends of the argument list first. With the members f and g, field 1 yields g.
    if (known != nullptr && std::holds_alternative<SK_Constructor>(known->app_symbol.symb_kind) && field != nullptr &&
        field->field_number >= 0 && static_cast<size_t>(field->field_number) < known->app_args.size()) {
      const auto* member = std::get_if<App>(known->app_args[static_cast<size_t>(field->field_number)]);
      const auto* function = member == nullptr ? nullptr : std::get_if<SK_Function>(&member->app_symbol.symb_kind);
      if (function != nullptr) {
        Global<DefinedSymbol> selector{DefinedSymbol{member->app_symbol.symb_name, 2, function->global.glob_object},
                                       function->global.glob_module};
        return ArraySelection{selector, cell, index};
      }
    }
    internal_error("unfold: a selection from a dictionary that is neither a variable nor a known dictionary");
  }

  const UnfoldInfo& info_;
  UnfoldState& us_;
};

}  // namespace

// The caller must have written the replacements into the variable cells beforehand; variables
// whose cells hold none are left as they are.
const Expression* unfold_expression(const Expression* expr, const UnfoldInfo& info, UnfoldState& us) {
  return Copier(info, us).copy(expr);
}

CasePatterns unfold(const CasePatterns& patterns, const UnfoldInfo& info, UnfoldState& us) {
  return Copier(info, us).copy_guards(patterns);
}

// The temporary UnfoldInfo lives until the end of the full expression, longer than the copier that
// refers to it, and renew does not consult it.
FreeVar unfold(const FreeVar& var, UnfoldState& us) { return Copier(UnfoldInfo{}, us).renew(var); }

// Null type heaps return the information unchanged, whatever it holds. Otherwise an extension is
// kept and the substitution goes on inside it: an extension around a case type t becomes the same
// extension around the substituted t.
ExprInfo substitute_let_or_case_type(const ExprInfo& info, const TypeHeaps* type_heaps, Arena& arena) {
  if (type_heaps == nullptr) return info;
  if (const auto* extended = std::get_if<EI_Extended>(&info))
    return EI_Extended{EI_ExtendedFields{
        extended->fields->extension,
        Shared<ExprInfo>(substitute_let_or_case_type(*extended->fields->info, type_heaps, arena))}};
  if (const auto* case_type = std::get_if<EI_CaseType>(&info))
    return EI_CaseType{substitute_case_type(*case_type->type, *type_heaps, arena).second};
  if (const auto* let_type = std::get_if<EI_LetType>(&info))
    return EI_LetType{substitute(let_type->types, *type_heaps, arena).second};
  internal_error("substitute_let_or_case_type: the information of a let or case holds no type");
}

// ---------------------------------------------------------------------------
// The local functions copied with a macro

namespace {

// The result points into the list, so it must not be used after that list has grown.
const CopiedLocalFunction* find_copied(const std::vector<CopiedLocalFunction>& list, const FunctionOrMacroIndex& f) {
  for (const CopiedLocalFunction& c : list)
    if (equal_macro_index(c.cf_old_index, f)) return &c;
  return nullptr;
}

// The definition to copy, taken from its array: the array's entry gets the
// unfolding mark, the copy is made from the definition without it.
FunDef take_function_to_copy(const FunctionOrMacroIndex& index, ExpansionState& es) {
  FunDef& in_array = definition_at(index, es.es_fun_defs, es.es_macro_defs);
  // The copy is taken before the array's entry is marked, and is then independent of the array,
  // which may grow while the definition is in use.
  FunDef def = in_array;
  in_array.fun_info.fi_group_index = with_unfolding_mark(in_array.fun_info.fi_group_index);
  def.fun_info.fi_group_index = without_unfolding_mark(def.fun_info.fi_group_index);
  return def;
}

// New arguments: each a fresh cell that the old one names.
std::vector<FreeVar> copy_formal_arguments(const std::vector<FreeVar>& args, VarHeap& var_heap) {
  // Must run before the body is copied, because the uses in the body find their new variables
  // through these cells. Unlike renew, it gives the new arguments level -1 and count 0. Cells are
  // allocated from the last argument to the first, but the result keeps the original order.
  std::vector<FreeVar> out(args.size());
  for (size_t i = args.size(); i-- > 0;) {
    const FreeVar& v = args[i];
    const VarInfoPtr fresh = var_heap.newPtr(VarInfo(VI_Empty{}));
    var_heap.writePtr(v.fv_info_ptr, VarInfo(VI_Variable{v.fv_name, fresh}));
    out[i] = FreeVar{-1, v.fv_name, fresh, 0};
  }
  return out;
}

}  // namespace

void function_index_out_of_range() { internal_error("transform: function index out of range"); }

FunDef& ovd_macro_definition_at(const OvdMacroIndex& m, std::vector<std::vector<FunDef>>& macro_defs) {
  // The negative tests come before the casts, which would turn a negative index into a huge
  // unsigned one.
  if (m.module < 0 || static_cast<size_t>(m.module) >= macro_defs.size() || m.index < 0 ||
      static_cast<size_t>(m.index) >= macro_defs[static_cast<size_t>(m.module)].size())
    internal_error("transform: macro index out of range");
  return macro_defs[static_cast<size_t>(m.module)][static_cast<size_t>(m.index)];
}

// The arguments are renewed, then the right-hand side is copied, then the local variables and the
// calls are brought in line with it. The list clf_used must be empty on entry when there is
// bookkeeping, since it tells calls_of_copy which functions this one body called.
FunDef copy_macro_or_local_macro_function(const FunDef& def, Optional<CopiedLocalFunctions>& copied,
                                          ExpansionState& es) {
  const auto* body = std::get_if<TransformedBody>(&def.fun_body);
  if (body == nullptr) internal_error("copy_macro_or_local_macro_function: a body that is not transformed");
  std::vector<FreeVar> args = copy_formal_arguments(body->tb_args, es.es_var_heap);
  // The bookkeeping is moved into the state for the duration of the copy and moved back right
  // after, so the caller's object sees what the body registered. No type heaps are given, so types
  // are left alone.
  UnfoldState us{es.es_var_heap, es.es_symbol_heap, nullptr, {}, std::move(copied), es.es_arena};
  const Expression* rhs = unfold_expression(body->tb_rhs, UnfoldInfo{FreeVarMode::RemoveThem}, us);
  copied = std::move(us.us_local_functions);
  FunDef copy = def;
  copy.fun_body = TransformedBody{std::move(args), rhs};
  // The local variables were renewed while the body was copied, so their old cells name the new
  // ones. A cell that holds no VI_Variable means the list and the body disagree.
  for (FreeVar& v : copy.fun_info.fi_local_vars) {
    const auto* renewed = std::get_if<VI_Variable>(&es.es_var_heap.readPtr(v.fv_info_ptr));
    if (renewed == nullptr)
      internal_error("copy_macro_or_local_macro_function: a local variable the copy did not renew");
    v.fv_info_ptr = renewed->var;
  }
  copy.fun_info.fi_calls = calls_of_copy(copied, def.fun_info.fi_calls);
  return copy;
}

// A work list: copying one function may register others, which are picked up on the next round
// until none is left. The results come in the order of registration, which is also the order of
// the new indices, and extend_fun_defs depends on it.
std::vector<std::pair<CopiedLocalFunction, FunDef>> copy_registered_local_functions(
    Optional<CopiedLocalFunctions>& copied, ExpansionState& es) {
  if (!copied) internal_error("add_new_local_functions_to_be_copied: no bookkeeping of copied functions");
  std::vector<std::pair<CopiedLocalFunction, FunDef>> copies;
  std::vector<CopiedLocalFunction> pending;
  size_t next_pending = 0;
  for (;;) {
    // add_new_local_functions_to_be_copied: what was registered moves to
    // the copied ones and to the end of the pending list.
    CopiedLocalFunctions& c = *copied;
    // A function joins the copied ones before its own body is copied, so a call to itself finds
    // its number and does not register it again.
    c.clf_copied.insert(c.clf_copied.end(), c.clf_to_copy.begin(), c.clf_to_copy.end());
    pending.insert(pending.end(), c.clf_to_copy.begin(), c.clf_to_copy.end());
    c.clf_to_copy.clear();
    // Emptied before each body, so that the list names just the functions called by the next copy.
    c.clf_used.clear();
    if (next_pending == pending.size()) return copies;
    const CopiedLocalFunction e = pending[next_pending++];
    FunDef def = take_function_to_copy(e.cf_old_index, es);
    FunDef copy = copy_macro_or_local_macro_function(def, copied, es);
    copies.emplace_back(e, std::move(copy));
  }
}

std::vector<FunctionCall> calls_of_copy(const Optional<CopiedLocalFunctions>& copied,
                                        std::span<const FunctionCall> calls) {
  // With no local function used, no call was renumbered and the old list holds as it is.
  if (!copied || copied->clf_used.empty()) return {calls.begin(), calls.end()};
  const std::vector<CopiedLocalFunction>& used = copied->clf_used;
  std::vector<FunctionCall> out;
  // New entries are put at the front of clf_used, so walking it backwards gives the order of first
  // use. If f and g became 101 and 102, the calls f, h, g turn into 101, 102, h.
  for (auto u = used.rbegin(); u != used.rend(); ++u) out.push_back(FunCall{u->cf_new_index, -1});
  std::vector<FunctionOrMacroIndex> used_indices;
  for (const CopiedLocalFunction& u : used) used_indices.push_back(u.cf_old_index);
  for (const FunctionCall& call : calls) {
    if (const auto* f = std::get_if<FunCall>(&call); f != nullptr && is_member_ovi_index(f->index, used_indices))
      continue;
    if (const auto* m = std::get_if<MacroCall>(&call);
        m != nullptr && is_member_ovd_macro_index(m->module, m->index, used_indices))
      continue;
    out.push_back(call);
  }
  return out;
}

void extend_fun_defs(size_t new_size, std::vector<std::pair<CopiedLocalFunction, FunDef>> copies, ExpansionState& es) {
  if (copies.empty()) return;
  const size_t old_size = es.es_fun_defs.size();
  // The indices were handed out before the entries existed. Only if the copies fill the range
  // exactly does each land at its number: 40 old entries and 3 copies need a new size of 43.
  if (new_size != old_size + copies.size()) internal_error("extend_fun_defs: the copies do not fill the new entries");
  es.es_fun_defs.reserve(new_size);
  for (auto& [entry, def] : copies) es.es_fun_defs.push_back(std::move(def));
  // Records where this batch begins, so an empty batch, which returned above, leaves no start
  // behind.
  es.es_new_function_starts.push_back(static_cast<int32_t>(old_size));
}

// The index of the copy is the present size of the function array, and its local functions are
// numbered from the next one. With 40 entries and two local functions they get 40, 41 and 42. The
// array must not grow until extend_fun_defs appends them, or the numbers would no longer fit.
int32_t copy_curried_macro(const FunctionOrMacroIndex& macro, ExpansionState& es) {
  const int32_t s = static_cast<int32_t>(es.es_fun_defs.size());
  FunDef def = take_function_to_copy(macro, es);
  Optional<CopiedLocalFunctions> copied = CopiedLocalFunctions{{}, {}, {}, s + 1};
  FunDef copy = copy_macro_or_local_macro_function(def, copied, es);
  std::vector<std::pair<CopiedLocalFunction, FunDef>> copies;
  copies.emplace_back(CopiedLocalFunction{macro, s}, std::move(copy));
  for (auto& local : copy_registered_local_functions(copied, es)) copies.push_back(std::move(local));
  extend_fun_defs(static_cast<size_t>(copied->clf_next_index), std::move(copies), es);
  return s;
}

bool is_member_ovi_index(int32_t index, std::span<const FunctionOrMacroIndex> list) {
  for (const FunctionOrMacroIndex& i : list)
    if (const auto* f = std::get_if<FunctionOrOviMacroIndex>(&i); f != nullptr && f->index == index) return true;
  return false;
}

// Module and index must both match, as the same index can occur in several modules.
bool is_member_ovd_macro_index(int32_t module, int32_t index, std::span<const FunctionOrMacroIndex> list) {
  for (const FunctionOrMacroIndex& i : list)
    if (const auto* m = std::get_if<OvdMacroIndex>(&i); m != nullptr && m->module == module && m->index == index)
      return true;
  return false;
}

// A function is looked up first among those used by the present body, then among those known from
// earlier bodies, and only then gets a new number. Whichever way it is found, it ends up in
// clf_used once, so repeated calls share one copy and one entry.
int32_t lookup_or_register_local_function(const FunctionOrMacroIndex& function, CopiedLocalFunctions& copied) {
  if (const CopiedLocalFunction* used = find_copied(copied.clf_used, function)) return used->cf_new_index;
  for (const auto* list : {&copied.clf_copied, &copied.clf_to_copy}) {
    if (const CopiedLocalFunction* found = find_copied(*list, function)) {
      const CopiedLocalFunction entry = *found;
      copied.clf_used.insert(copied.clf_used.begin(), entry);
      return entry.cf_new_index;
    }
  }
  // The index is handed out here, before the copy exists; the entry in clf_to_copy makes
  // copy_registered_local_functions produce it later.
  const CopiedLocalFunction entry{function, copied.clf_next_index++};
  copied.clf_used.insert(copied.clf_used.begin(), entry);
  copied.clf_to_copy.push_back(entry);
  return entry.cf_new_index;
}

}  // namespace ovc
