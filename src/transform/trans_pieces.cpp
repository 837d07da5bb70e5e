// Pieces the steps of fusion share: the definitions and classes of
// consumers, predicates on symbols, expressions and variables, the
// alternatives of cases, the types fusion keeps on the variables it meets,
// applications and dictionary types, lets of bindings, extra arguments
// and specialisations.

#include <algorithm>
#include <utility>

#include "core/StdCompare.h"
#include "transform/trans.h"
#include "transform/trans_private.h"

namespace ovc {

// ---------------------------------------------------------------------------
// Consumer definitions and symbol predicates

FunDefAndConsArgs get_fun_def_and_cons_args(const SymbKind& kind, const std::vector<ConsClasses>& cons_args,
                                            const std::vector<FunDef>& fun_defs, const FunctionHeap& fun_heap) {
  // Definitions and consumer classes lie in two vectors under one function index, so both are
  // looked up with the same i. The result points into the vectors, or further down into the heap,
  // and holds only until that storage changes.
  auto of_index = [&](int32_t i) { return FunDefAndConsArgs{&at(fun_defs, i), &at(cons_args, i)}; };
  if (const auto* f = std::get_if<SK_Function>(&kind)) return of_index(f->global.glob_object);
  if (const auto* l = std::get_if<SK_LocalMacroFunction>(&kind)) return of_index(l->index);
  if (const auto* g = std::get_if<SK_GeneratedFunction>(&kind)) {
    // A generated function is read from the vectors once its index lies within them, and from its
    // heap cell otherwise. With 10 definitions, index 9 comes from the vectors and index 10 from
    // the heap.
    if ((*g)->index < static_cast<int32_t>(fun_defs.size())) return of_index((*g)->index);
    const auto* gf = std::get_if<FI_Function>(&fun_heap.readPtr((*g)->fun_ptr));
    if (gf == nullptr) selector_does_not_match();
    return FunDefAndConsArgs{&gf->gf_fun_def, &gf->gf_cons_args};
  }
  rule_does_not_match("get_fun_def_and_cons_args", "trans");
}

// Both kinds must be of the same form: a global function and a local macro function with equal
// indexes are different symbols. A symbol of any further form, such as a constructor, gives false
// even when compared with itself.
bool same_function_symbol(const SymbKind& k1, const SymbKind& k2) {
  if (const auto* f = std::get_if<SK_Function>(&k1)) {
    const auto* g = std::get_if<SK_Function>(&k2);
    return g != nullptr && equal_global_index(f->global, g->global);
  }
  if (const auto* l = std::get_if<SK_LocalMacroFunction>(&k1)) {
    const auto* m = std::get_if<SK_LocalMacroFunction>(&k2);
    return m != nullptr && l->index == m->index;
  }
  if (const auto* g1 = std::get_if<SK_GeneratedFunction>(&k1)) {
    const auto* g2 = std::get_if<SK_GeneratedFunction>(&k2);
    // Generated functions are told apart by index; their heap pointers take no part.
    return g2 != nullptr && (*g1)->index == (*g2)->index;
  }
  return false;
}

bool is_var_expr(const Expression* e) { return std::holds_alternative<Var>(*e); }

// Looks at the outermost node alone. An application of a constructor gives false, whatever its
// arguments are.
bool is_function_call_or_var(const Expression* e) {
  if (std::holds_alternative<Var>(*e)) return true;
  const auto* a = std::get_if<App>(e);
  if (a == nullptr) return false;
  const SymbKind& kind = a->app_symbol.symb_kind;
  return std::holds_alternative<SK_Function>(kind) || std::holds_alternative<SK_LocalMacroFunction>(kind) ||
         std::holds_alternative<SK_GeneratedFunction>(kind);
}

// Asks for the very same heap cell, so two variables with equal contents in different cells do not
// count as one.
bool is_replaced_by(const VarInfo& info, VarInfoPtr v) {
  const auto* replaced = std::get_if<VI_Variable>(&info);
  return replaced != nullptr && replaced->var.sameCell(v);
}

// An unset number is -1, so 0 counts as set: (-1, 0) gives true and (-1, -1) false.
bool either_is_set(int32_t a, int32_t b) { return a != -1 || b != -1; }

// ---------------------------------------------------------------------------
// Case alternatives and never-matching cases

const ArenaList<BasicPattern>& getBasicPatterns(const CasePatterns& guards) {
  if (const auto* b = std::get_if<BasicPatterns>(&guards)) return b->patterns;
  rule_does_not_match("getBasicPatterns;120", "trans");
}

const ArenaList<AlgebraicPattern>& getAlgebraicPatterns(const CasePatterns& guards) {
  if (const auto* a = std::get_if<AlgebraicPatterns>(&guards)) return a->patterns;
  // List patterns of overloaded lists are algebraic patterns too, so both forms give their list.
  // The reference leads into guards, which must outlive its use.
  if (const auto* o = std::get_if<OverloadedListPatterns>(&guards)) return o->patterns;
  rule_does_not_match("getAlgebraicPatterns;117", "trans");
}

// The fail expression needs an identifier to name the case it leaves. Without one it gets a fixed
// name and a default symbol pointer, so it carries no symbol of its own.
const Expression* neverMatchingCase(const Optional<Ident>& ident, Arena& arena) {
  if (ident) return arena.make<Expression>(FailExpr{*ident});
  return arena.make<Expression>(FailExpr{Ident{arena.name("neverMatchingCase"), SymbolPtr()}});
}

bool differs_from_basic_value(const BasicValue& v, const BasicPattern& bp) { return !equal_basic_value(bp.bp_value, v); }

// ---------------------------------------------------------------------------
// Variable types and active-case information

void store_var_type(VarInfoPtr ptr, const AType& type, VarHeap& var_heap) {
  set_extended_var_info(ptr, type.at_attribute, type.at_type, var_heap);
}

// Takes off one layer of extension, if there is one, so that callers find the plain information
// either way. The reference leads into the heap: copy what is needed before writing to the cell.
const ExprInfo& read_extended_expr_info(ExprInfoPtr ptr, const ExpressionHeap& expr_heap) {
  const ExprInfo& info = expr_heap.readPtr(ptr);
  if (const auto* e = std::get_if<EI_Extended>(&info)) return *e->fields->info;
  return info;
}

namespace {

// Alternative i takes the list types[i], and its variable j the type at place j of that list. For
// the alternatives Nil and Cons x xs with the lists [] and [a, [a]], Nil stores nothing, x gets a
// and xs gets [a].
template <class Alternatives>
void store_pattern_var_types(const Alternatives& alternatives, ExprInfoPtr case_info, TransformInfo& ti) {
  // See Note [The records of the cases to come fetched ahead] in
  // functions_ahead.h.
  CaseRecordsAhead& ahead = ti.ti_cases_ahead;
  // Each address fetched here is found by reading the record before it, so each fetch stands where
  // its address first becomes known: cell, extension, inner information, case type, lists of
  // types.
  ahead.cells.fetch(case_info.raw());
  const ExprInfo* info = &ti.ti_symbol_heap.readPtr(case_info);
  if (const auto* e = std::get_if<EI_Extended>(info)) {
    ahead.extensions.fetch(&*e->fields);
    info = &*e->fields->info;
    ahead.extended_infos.fetch(info);
  }
  const auto* ct = std::get_if<EI_CaseType>(info);
  if (ct == nullptr) selector_does_not_match();
  ahead.case_types.fetch(&*ct->type);
  ahead.cons_types.fetch(ct->type->ct_cons_types.data());
  const std::vector<std::vector<AType>>& types = ct->type->ct_cons_types;
  const size_t n = std::min(types.size(), alternatives.size());
  // With no constructor types there is no types[0] to take an address from.
  if (n > 0) ahead.alternative_types.fetch(types[0].data());
  for (size_t i = 0; i < n; ++i) {
    const PatternVars& vars = alternatives[i].ap_vars;
    // Where the lengths differ the shorter one decides, and the variables left over keep the
    // information they had.
    const size_t m = std::min(vars.size(), types[i].size());
    for (size_t j = 0; j < m; ++j) store_var_type(vars[j].fv_info_ptr, types[i][j], ti.ti_var_heap);
  }
}

}  // namespace

void store_case_var_types(const CasePatterns& guards, ExprInfoPtr case_info, TransformInfo& ti) {
  if (const auto* a = std::get_if<AlgebraicPatterns>(&guards)) {
    store_pattern_var_types(a->patterns, case_info, ti);
  } else if (const auto* o = std::get_if<OverloadedListPatterns>(&guards)) {
    store_pattern_var_types(o->patterns, case_info, ti);
  } else if (std::holds_alternative<DynamicPatterns>(guards)) {
    // Dynamic patterns must not reach this function. Basic patterns pass through all three tests
    // and store nothing, as they hold values and bind no variables.
    rule_does_not_match("store_case_var_types", "trans");
  }
}

void store_let_var_types(const Let& let, TransformInfo& ti) {
  const auto* lt = std::get_if<EI_LetType>(&read_extended_expr_info(let.let_info_ptr, ti.ti_symbol_heap));
  if (lt == nullptr) selector_does_not_match();
  size_t k = 0;
  // The types of a let form one flat list, strict bindings first and lazy ones after. With one
  // strict binding s, lazy bindings a and b, and types [t0, t1, t2], s gets t0, a gets t1 and b
  // gets t2. Turning the two groups round would give variables each other's types.
  for (const LetBinds* binds : {&let.let_strict_binds, &let.let_lazy_binds})
    for (const LetBind& b : *binds) {
      // When the types run out, the bindings that remain are left untouched.
      if (k == lt->types.size()) return;
      store_var_type(b.lb_dst.fv_info_ptr, lt->types[k++], ti.ti_var_heap);
    }
}

// Rewrites the mark of an active case through f and keeps the information beneath it. A cell
// without an extension, or with an extension of another form, is left alone.
void update_active_case_info(ExprInfoPtr case_info, ExpressionHeap& expr_heap,
                             const std::function<ActiveCaseInfo(ActiveCaseInfo)>& f) {
  const auto* e = std::get_if<EI_Extended>(&expr_heap.readPtr(case_info));
  if (e == nullptr) return;
  const auto* active = std::get_if<EEI_ActiveCase>(&e->fields->extension);
  if (active == nullptr) return;
  // The new mark and the inner information are taken out before the write, because e and active
  // point into the cell that is about to be overwritten.
  EEI_ActiveCase updated{f(*active)};
  Shared<ExprInfo> inner = e->fields->info;
  expr_heap.writePtr(case_info,
                     ExprInfo(EI_Extended{Shared<EI_ExtendedFields>(
                         EI_ExtendedFields{ExtendedExprInfo(std::move(updated)), std::move(inner)})}));
}

// A mark that records no free variables holds what taking them off would
// give it, and is left as it is: the walk takes them off every active case
// it meets, and nearly every such mark has none, so each was copied whole
// into a new node only to be written back the same.
void update_active_case_info(ExprInfoPtr case_info, ExpressionHeap& expr_heap) {
  const auto* e = std::get_if<EI_Extended>(&expr_heap.readPtr(case_info));
  if (e == nullptr) return;
  const auto* active = std::get_if<EEI_ActiveCase>(&e->fields->extension);
  if (active == nullptr || !active->aci_free_variables()) return;
  update_active_case_info(case_info, expr_heap, clear_case_free_vars);
}

// Works on its own copy, so the record passed in keeps its free variables until the caller writes
// the result back.
ActiveCaseInfo clear_case_free_vars(ActiveCaseInfo aci) {
  aci.aci_free_variables() = No;
  return aci;
}

void set_case_result_type(const TypeAttribute& attribute, ExprInfoPtr case_info, const Type* type,
                          ExpressionHeap& expr_heap) {
  const ExprInfo& info = expr_heap.readPtr(case_info);
  const auto* extended = std::get_if<EI_Extended>(&info);
  const ExprInfo& inner = extended != nullptr ? *extended->fields->info : info;
  const auto* ct = std::get_if<EI_CaseType>(&inner);
  if (ct == nullptr) selector_does_not_match();
  // The case type is held through a shared pointer, so a copy is changed and put in a new node.
  // Other holders of the old node still see the old result type.
  CaseType changed = *ct->type;
  changed.ct_result_type = AType{attribute, type};
  ExprInfo new_info(EI_CaseType{Shared<CaseType>(std::move(changed))});
  if (extended == nullptr) {
    expr_heap.writePtr(case_info, std::move(new_info));
    return;
  }
  // The extension is copied out before the write, since extended points into the cell being
  // replaced. Dropping it here would lose marks such as that of an active case.
  ExtendedExprInfo extension = extended->fields->extension;
  expr_heap.writePtr(case_info, ExprInfo(EI_Extended{Shared<EI_ExtendedFields>(EI_ExtendedFields{
                                    std::move(extension), Shared<ExprInfo>(std::move(new_info))})}));
}

// ---------------------------------------------------------------------------
// Applications and dictionary arguments

const Expression* build_application(const SymbIdent& symbol, ExprArgsView args, ExprInfoPtr info,
                                    ExprArgsView extra, Arena& arena) {
  // The information pointer belongs to the inner application. Extra arguments go in a node around
  // it: f with arguments a b and extra c becomes (f a b) c.
  const Expression* app = arena.make<Expression>(App{symbol, ExprArgs(arena, args.data(), args.size()), info});
  if (extra.empty()) return app;
  return arena.make<Expression>(ExprApp{app, ExprArgs(arena, extra.data(), extra.size())});
}

std::vector<std::vector<const Type*>> dictionary_class_types(std::span<const TypeContext> contexts,
                                                             std::span<const ExprInfo> infos) {
  std::vector<std::vector<const Type*>> out;
  const size_t n = std::min(contexts.size(), infos.size());
  for (size_t i = 0; i < n; ++i) {
    const auto* dictionary = std::get_if<EI_DictionaryType>(&infos[i]);
    // An information that is no dictionary type ends the walk, whereas a context that does not fit
    // its dictionary is merely skipped. The result can thus be shorter than contexts, and its
    // places need not line up with them.
    if (dictionary == nullptr) break;
    const auto* c = std::get_if<TCClass>(&contexts[i].tc_class);
    const auto* ta = std::get_if<TA>(dictionary->type);
    if (c == nullptr || ta == nullptr) continue;
    // The class and the dictionary's type must agree in both index and module, as an index alone
    // says nothing across modules.
    if (c->glob_object.ds_index != ta->type_symb.type_index.glob_object ||
        c->glob_module != ta->type_symb.type_index.glob_module)
      continue;
    std::vector<const Type*> types;
    types.reserve(ta->type_args.size());
    // The attributes are dropped; comparisons of these lists go by the types alone.
    for (const AType& a : ta->type_args) types.push_back(a.at_type);
    out.push_back(std::move(types));
  }
  return out;
}

// Order counts at both levels, and types are compared by content, not by address. The length tests
// come first and keep the indexing within both lists. Two empty lists are equal.
bool equal_type_list_lists(const std::vector<std::vector<const Type*>>& l1,
                           const std::vector<std::vector<const Type*>>& l2) {
  if (l1.size() != l2.size()) return false;
  for (size_t i = 0; i < l1.size(); ++i) {
    if (l1[i].size() != l2[i].size()) return false;
    for (size_t j = 0; j < l1[i].size(); ++j)
      if (!(*l1[i][j] == *l2[i][j])) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Lets of bindings, extra arguments and specialisations

std::vector<AType> select_by_flags(const std::vector<bool>& flags, const std::vector<AType>& xs) {
  std::vector<AType> out;
  // Flags [true, false, true] over [a, b, c] give [a, c]. Elements beyond the shorter list are
  // dropped.
  const size_t n = std::min(flags.size(), xs.size());
  for (size_t i = 0; i < n; ++i)
    if (flags[i]) out.push_back(xs[i]);
  return out;
}

std::vector<LetBind> pairs_to_let_binds(const std::vector<std::pair<FreeVar, const Expression*>>& pairs) {
  std::vector<LetBind> out;
  out.reserve(pairs.size());
  for (const auto& [v, e] : pairs) out.push_back(LetBind{v, e, Position(NoPos{})});
  return out;
}

const Expression* let_of_bindings(const std::vector<std::pair<FreeVar, const Expression*>>& pairs,
                                  const Expression* body, const std::vector<bool>& flags, const SymbolType& st,
                                  ExpressionHeap& expr_heap, Arena& arena) {
  // Without bindings the body itself is the answer, and no information cell is made.
  if (pairs.empty()) return body;
  // The selected types must come in the order of the pairs, since store_let_var_types matches them
  // by position. With flags [false, true, true] and argument types [a, b, c], the first pair's
  // variable has type b and the second's c. All bindings are lazy, so no strict ones shift the
  // count.
  const ExprInfoPtr info = expr_heap.newPtr(ExprInfo(EI_LetType{select_by_flags(flags, st.st_args)}));
  const std::vector<LetBind> lazy = pairs_to_let_binds(pairs);
  Let let;
  let.let_lazy_binds = LetBinds(arena, lazy.data(), lazy.size());
  let.let_expr = body;
  let.let_info_ptr = info;
  let.let_position = Position(NoPos{});
  return arena.make<Expression>(std::move(let));
}

AbsorbedArgs absorb_extra_args(ExprArgsView args, ExprArgsView extra, int32_t arity) {
  AbsorbedArgs out;
  out.args.assign(args.begin(), args.end());
  // Signed arithmetic matters here: with more arguments than the arity the room is negative and
  // nothing is absorbed, where an unsigned difference would wrap to a huge number.
  const int64_t room = static_cast<int64_t>(arity) - static_cast<int64_t>(args.size());
  // With arity 3, one argument and four extra ones, the room is 2: the first two extra arguments
  // join the argument, and the last two stay extra, in their order.
  const size_t k = room <= 0 ? 0 : std::min(static_cast<size_t>(room), extra.size());
  out.args.insert(out.args.end(), extra.begin(), extra.begin() + static_cast<std::ptrdiff_t>(k));
  out.extra.assign(extra.begin() + static_cast<std::ptrdiff_t>(k), extra.end());
  return out;
}

const Expression* apply_imported_function(const SymbIdent& symbol, ExprArgsView args, ExprInfoPtr info,
                                          ExprArgsView extra, const FunType& ft, Arena& arena) {
  if (extra.empty()) return build_application(symbol, args, info, {}, arena);
  // Each class context of the type takes one argument place on top of the arity. With arity 2, one
  // context and two arguments given, one place is left: of three extra arguments one joins and two
  // are applied to the result.
  const int64_t room = static_cast<int64_t>(ft.ft_arity) + static_cast<int64_t>(ft.ft_type.st_context.size()) -
                       static_cast<int64_t>(args.size());
  std::vector<const Expression*> joined(args.begin(), args.end());
  if (room < static_cast<int64_t>(extra.size())) {
    // A negative room is cut to 0 before the cast. In this branch k is below extra.size(), so the
    // subspan stays in range and is not empty.
    const size_t k = room <= 0 ? 0 : static_cast<size_t>(room);
    joined.insert(joined.end(), extra.begin(), extra.begin() + static_cast<std::ptrdiff_t>(k));
    return build_application(symbol, joined, info, extra.subspan(k), arena);
  }
  // Everything fits, so a single application is built with no node around it.
  joined.insert(joined.end(), extra.begin(), extra.end());
  return build_application(symbol, joined, info, {}, arena);
}

// The first entry whose type lists all equal the wanted ones wins, so the order of specials
// decides between duplicates. The last field of the answer is the number of type lists matched.
// Without a match the default value is returned, which callers must tell apart from a find.
Specialisation find_specialisation(const std::vector<Special>& specials,
                                   const std::vector<std::vector<const Type*>>& types) {
  for (const Special& s : specials)
    if (equal_type_list_lists(s.spec_types, types))
      return Specialisation{s.spec_index.glob_object, s.spec_index.glob_module,
                            static_cast<int32_t>(s.spec_types.size())};
  return Specialisation{};
}

}  // namespace ovc
