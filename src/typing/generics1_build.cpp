// The expressions of the code generic specialisation generates, the walk
// that counts their variables and collects their calls, and the
// registration of generated functions.

#include <algorithm>
#include <string>
#include <utility>

#include "core/deepstack.h"
#include "core/general.h"
#include "core/syntax_print.h"
#include "core/utilities.h"
#include "typing/generics1.h"
#include "typing/genericsupport.h"

namespace ovc {

// ===========================================================================
// Builders

ExprInfoPtr ExprBuilder::new_info() { return heaps.hp_expression_heap.newPtr(ExprInfo(EI_Empty{})); }

Global<int32_t> ExprBuilder::predefined_global(int32_t predef) const {
  const PredefinedSymbol& s = at(predefs, predef);
  return Global<int32_t>{s.pds_def, s.pds_module};
}

// The same predef number indexes both predefs, for the constructor's module and index, and idents,
// for its name. An empty args gives a constant such as the empty list.
const Expression* ExprBuilder::makePredefConsApp(int32_t predef, std::vector<const Expression*> args) {
  const Global<int32_t> g = predefined_global(predef);
  const ExprInfoPtr info = new_info();
  return expr(App{SymbIdent{idents[predef], SymbKind(SK_Constructor{g})}, ExprArgs(arena, args), info});
}

// The module is passed separately because a DefinedSymbol carries just the index. It must be the
// module that defines the function: collect_body_calls compares it with the main module to decide
// whether the call is recorded.
const Expression* ExprBuilder::makeFunApp(int32_t module, const DefinedSymbol& fun,
                                          std::vector<const Expression*> args) {
  const ExprInfoPtr info = new_info();
  return expr(App{SymbIdent{fun.ds_ident, SymbKind(SK_Function{Global<int32_t>{fun.ds_index, module}})},
                  ExprArgs(arena, args), info});
}

const Expression* ExprBuilder::makeListExpression(const std::vector<const Expression*>& elements) {
  // The empty list's cell first, the outermost cons's last.
  const Expression* list = makePredefConsApp(PD_NilSymbol, {});
  // Walking backwards lets each cell be built around a finished tail: for {a, b} the first round
  // makes cons b nil, the second cons a (cons b nil). With no elements the loop does nothing and
  // the nil is the result.
  for (auto it = elements.rbegin(); it != elements.rend(); ++it) list = makePredefConsApp(PD_ConsSymbol, {*it, list});
  return list;
}

// The literal is kept as decimal text in the arena, so -3 is stored as "-3".
const Expression* ExprBuilder::makeIntLiteral(int32_t n) {
  return expr(BasicExpr{BasicValue(BVI{arena.name(std::to_string(n))})});
}

// The stored text is the literal as it would be written in source, with its surrounding quotes.
// Each backslash is doubled so that it stands for itself: the three characters a\b are stored as
// "a\\b", six characters with the quotes.
const Expression* ExprBuilder::makeStringLiteral(std::string_view s) {
  std::string text = "\"";
  for (char c : s) {
    text += c;
    if (c == '\\') text += c;
  }
  text += '"';
  return expr(BasicExpr{BasicValue(BVS{arena.name(text)})});
}

// The arguments are taken as given, so the caller must supply the generic info argument first, as
// the shorthand instances do with their geninfo variable. Callers with no info to pass use
// generic_app_without_info.
const Expression* ExprBuilder::make_generic_app(const GlobalIndex& generic, const Ident& name, const Kind& kind,
                                                std::vector<const Expression*> args) {
  const ExprInfoPtr info = new_info();
  const SK_Generic symbol_kind(arena, SK_GenericFields{Global<int32_t>{generic.gi_index, generic.gi_module}, kind});
  return expr(App{SymbIdent{name, SymbKind(symbol_kind)}, ExprArgs(arena, args), info});
}

// Member types start with a GenericInfo argument, so an application without info still has to fill
// that place. The placeholder constructor is put in front and the given arguments move up by one.
// args is the function's own copy, so the insertion does not show in the caller's vector.
const Expression* ExprBuilder::generic_app_without_info(const GlobalIndex& generic, const Ident& name,
                                                        const Kind& kind, std::vector<const Expression*> args) {
  args.insert(args.begin(), makePredefConsApp(PD_NoGenericInfoCons, {}));
  return make_generic_app(generic, name, kind, std::move(args));
}

// The conversion of generic cases uses this to take the map_from function out of a specialised
// bimap record.
const Expression* ExprBuilder::select_predefined_field(const Expression* e, int32_t predef_field) {
  const Global<int32_t> g = predefined_global(predef_field);
  RecordSelection field{Global<DefinedSymbol>{DefinedSymbol{idents[predef_field], 1, g.glob_object}, g.glob_module},
                        1};
  return expr(ExprSelection{SelectionKind::NormalSelector, e, {Selection(field)}});
}

// The use and the FreeVar share one variable cell, and it is this cell, not the name, that ties a
// use to its binder. Two calls with the same name therefore give two distinct variables.
ExprBuilder::Variable ExprBuilder::make_fresh_variable(std::string_view name) {
  const Ident ident = makeIdent(name, arena);
  const VarInfoPtr var = heaps.hp_var_heap.newPtr(VarInfo(VI_Empty{}));
  const ExprInfoPtr info = new_info();
  const Expression* use = expr(Var{BoundVar{ident, var, info}});
  // The cell has to exist before the use, which holds its pointer, so it starts empty and is
  // filled with the use here.
  heaps.hp_var_heap.writePtr(var, VarInfo(VI_Expression{use}));
  return Variable{use, FreeVar{-1, ident, var, 1}};
}

// No default is set here, so the patterns passed in must cover what the scrutinee can be.
Case ExprBuilder::make_case(const Expression* scrutinee, CasePatterns patterns) {
  Case c;
  c.case_expr = scrutinee;
  c.case_guards = std::move(patterns);
  c.case_info_ptr = new_info();
  c.case_position = NoPos{};
  return c;
}

// The arity recorded for the constructor is the number of variables, so the caller passes one
// variable per constructor argument, including those that rhs does not use.
AlgebraicPattern ExprBuilder::build_predefined_pattern(int32_t predef_cons, std::vector<FreeVar> vars,
                                                       const Expression* rhs) {
  const Global<int32_t> g = predefined_global(predef_cons);
  const int32_t arity = static_cast<int32_t>(vars.size());
  return AlgebraicPattern{Global<DefinedSymbol>{DefinedSymbol{idents[predef_cons], arity, g.glob_object}, g.glob_module},
                          PatternVars(arena, vars), rhs, NoPos{}};
}

namespace {
// Names and indexes are paired by position, and each symbol gets the prefixed name and arity 0.
// With prefix "cdi_", a constructor Leaf paired with index 12 becomes cdi_Leaf at index 12.
template <class Name>
std::vector<DefinedSymbol> descriptor_symbols(std::string_view prefix, const std::vector<Name>& names,
                                              const std::vector<int32_t>& indexes, Arena& arena) {
  std::vector<DefinedSymbol> symbols;
  // The shorter list decides: three names with two indexes give two symbols.
  const size_t n = std::min(names.size(), indexes.size());
  symbols.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    std::string text(prefix);
    // The two name types keep their identifier in different members, so the choice must be made at
    // compile time; an ordinary if would not compile for either type.
    if constexpr (std::is_same_v<Name, DefinedSymbol>) {
      text += names[i].ds_ident.id_name.view();
    } else {
      text += names[i].fs_name.id_name.view();
    }
    symbols.push_back(DefinedSymbol{makeIdent(text, arena), 0, indexes[i]});
  }
  return symbols;
}
}  // namespace

std::vector<DefinedSymbol> makeConsDescriptorSymbols(const std::vector<DefinedSymbol>& conses,
                                                     const std::vector<int32_t>& indexes, Arena& arena) {
  return descriptor_symbols("cdi_", conses, indexes, arena);
}

std::vector<DefinedSymbol> makeFieldDescriptorSymbols(const std::vector<FieldSymbol>& fields,
                                                      const std::vector<int32_t>& indexes, Arena& arena) {
  return descriptor_symbols("fdi_", fields, indexes, arena);
}

// ===========================================================================
// The walk over generated bodies

namespace {

// Note [The error expression in generated bodies]
// A conversion that could not be built (a type without constructors) gets
// the error expression as its body, and so does a derived case for a type
// constructor it cannot specialise to; the phase stops after the step, but
// the function is made first. The walk over generated bodies therefore
// takes the error expression as a leaf, like a literal.

// Visits the expression, then its parts from left to right. F is called as
// f(e) on every expression met. The list of a type's constructor
// descriptors nests as deep as the type has constructors, so the walk goes
// on on a new stack segment when this one runs low.
template <class F>
void fold_parts(F& f, const Expression* e);

// f runs before the parts are visited. CollectVars relies on this: the variables of a let or a
// case are bound before their uses in the parts are counted.
template <class F>
void foldExpr(F& f, const Expression* e) {
  f(*e);
  with_stack_room([&] { fold_parts(f, e); });
}

template <class F>
void fold_parts(F& f, const Expression* e) {
  std::visit(overloaded{
                 [](const Var&) {},
                 [](const BasicExpr&) {},
                 [](const WildCard&) {},
                 // See Note [The error expression in generated bodies].
                 [](const EE&) {},
                 [&](const App& a) {
                   for (const Expression* x : a.app_args) foldExpr(f, x);
                 },
                 [&](const ExprApp& a) {
                   foldExpr(f, a.fun);
                   for (const Expression* x : a.args) foldExpr(f, x);
                 },
                 [&](const Let& l) {
                   for (const LetBind& b : l.let_strict_binds) foldExpr(f, b.lb_src);
                   for (const LetBind& b : l.let_lazy_binds) foldExpr(f, b.lb_src);
                   foldExpr(f, l.let_expr);
                 },
                 [&](const CaseExpr& c_node) {
                   const Case& c = *c_node;
                   foldExpr(f, c.case_expr);
                   // Just the right-hand sides are walked. The pattern variables are not
                   // expressions, and CollectVars picks them up when it is called on the case
                   // itself.
                   std::visit(overloaded{
                                  [&](const AlgebraicPatterns& p) {
                                    for (const AlgebraicPattern& a : p.patterns) foldExpr(f, a.ap_expr);
                                  },
                                  [&](const BasicPatterns& p) {
                                    for (const BasicPattern& a : p.patterns) foldExpr(f, a.bp_expr);
                                  },
                                  [&](const DynamicPatterns& p) {
                                    for (const DynamicPattern& a : p.patterns) foldExpr(f, a.dp_rhs);
                                  },
                                  [](const NoPattern&) {},
                                  [](const OverloadedListPatterns&) { rule_does_not_match("fold_guards", "generics1"); },
                              },
                              static_cast<const CasePatterns::Base&>(c.case_guards));
                   if (c.case_default) foldExpr(f, *c.case_default);
                 },
                 [&](const ExprSelection& s) { foldExpr(f, s.expr); },
                 [&](const Update& u) {
                   foldExpr(f, u.expr);
                   // Array and dictionary selections carry an index expression, which may itself
                   // hold variables and calls; the other selections are passed over. The indexes
                   // come after the updated expression and before the new value.
                   for (const Selection& s : u.selections) {
                     if (const auto* a = std::get_if<ArraySelection>(&s)) foldExpr(f, a->index);
                     if (const auto* d = std::get_if<DictionarySelection>(&s)) foldExpr(f, d->index);
                   }
                   foldExpr(f, u.value);
                 },
                 [&](const RecordUpdate& r) {
                   foldExpr(f, r.expr);
                   for (const auto& b : r.fields) foldExpr(f, b.bind_src);
                 },
                 [&](const TupleSelect& t) { foldExpr(f, t.expr); },
                 [&](const Conditional& c) {
                   foldExpr(f, c.if_cond);
                   foldExpr(f, c.if_then);
                   if (c.if_else) foldExpr(f, *c.if_else);
                 },
                 [&](const MatchExpr& m) { foldExpr(f, m.expr); },
                 [&](const DynamicExpr& d) { foldExpr(f, d.fields->dyn_expr); },
                 [&](const auto&) {
                   // The expression is printed before the internal error, whose own message does
                   // not say which expression was met.
                   trace_stderr(0, std::pair<std::string, const Expression*>("foldExpr does not match", e));
                   internal_error("generic: foldExpr does not match\n");
                 },
             },
             static_cast<const ExpressionBase&>(*e));
}

// Counts one use in the first list holding the variable.
bool count_occurrence(VarInfoPtr p, std::vector<FreeVar>& vars) {
  // The info pointer is compared, not the name, since generated bodies reuse names such as x1. A
  // false result leaves the list unchanged, so the caller can try the next one.
  for (FreeVar& v : vars)
    if (v.fv_info_ptr == p) {
      ++v.fv_count;
      return true;
    }
  return false;
}

// Sorts the variables of a body into arguments, locals and free ones while foldExpr walks it. A
// use is counted in the list that already holds the variable, and an unknown variable is taken as
// free until a binder for it turns up.
struct CollectVars {
  BodyVariables& bv;

  // The count that comes with the binder is discarded, as make_fresh_variable sets it to 1
  // whatever the real number of uses. If uses were met before the binder, the entry moves here
  // from the free list with its count: after two such uses the local starts at 2, not 0.
  void bind(FreeVar x) {
    x.fv_count = 0;
    auto it = std::find_if(bv.bv_free.begin(), bv.bv_free.end(),
                           [&](const FreeVar& v) { return v.fv_info_ptr == x.fv_info_ptr; });
    if (it != bv.bv_free.end()) {
      // The entry is copied out before the erase, which invalidates the iterator.
      x = *it;
      bv.bv_free.erase(it);
    }
    bv.bv_locals.insert(bv.bv_locals.begin(), x);
  }

  void operator()(const Expression& e) {
    if (const auto* v = std::get_if<Var>(&e)) {
      // The || stops at the first list that holds the variable, so one use is never counted twice.
      if (count_occurrence(v->var_info_ptr, bv.bv_args) || count_occurrence(v->var_info_ptr, bv.bv_locals) ||
          count_occurrence(v->var_info_ptr, bv.bv_free))
        return;
      bv.bv_free.insert(bv.bv_free.begin(), FreeVar{-1, v->var_ident, v->var_info_ptr, 1});
    } else if (const auto* l = std::get_if<Let>(&e)) {
      // All binders are entered before any source is walked, so a lazy binding that refers to
      // itself or to a later one finds a local. Insertion is at the front, so a let with lazy a
      // and strict s leaves s before a in bv_locals.
      for (const LetBind& b : l->let_lazy_binds) bind(b.lb_dst);
      for (const LetBind& b : l->let_strict_binds) bind(b.lb_dst);
    } else if (const auto* c = get_boxed_if<CaseExpr>(&e)) {
      // Basic patterns compare with literals and bind nothing, so they add no locals.
      std::visit(overloaded{
                     [&](const AlgebraicPatterns& p) {
                       for (const AlgebraicPattern& a : p.patterns)
                         for (const FreeVar& v : a.ap_vars) bind(v);
                     },
                     [&](const DynamicPatterns& p) {
                       for (const DynamicPattern& a : p.patterns) bind(a.dp_var);
                     },
                     [](const BasicPatterns&) {},
                     [](const NoPattern&) {},
                     [](const OverloadedListPatterns&) { rule_does_not_match("collect", "generics1"); },
                 },
                 static_cast<const CasePatterns::Base&>(c->case_guards));
    }
  }
};

}  // namespace

BodyVariables collectBodyVariables(const Expression* body, const std::vector<FreeVar>& args) {
  BodyVariables bv;
  bv.bv_args = args;
  // The counts have to start at zero because the walk adds one per use; an argument the body
  // ignores ends with 0.
  for (FreeVar& a : bv.bv_args) a.fv_count = 0;
  CollectVars collect{bv};
  foldExpr(collect, body);
  return bv;
}

// A recorded call holds a bare function index, which has meaning within the main module alone, so
// calls into other modules are left out. Applications of generics are not recorded either, since
// their symbol is not a function.
std::vector<FunctionCall> collect_body_calls(const Expression* body, int32_t main_module) {
  std::vector<int32_t> found;
  auto get_call = [&](const Expression& e) {
    if (const auto* a = std::get_if<App>(&e))
      if (const auto* f = std::get_if<SK_Function>(&a->app_symbol.symb_kind))
        if (f->global.glob_module == main_module) found.push_back(f->global.glob_object);
  };
  foldExpr(get_call, body);
  // The calls were put in front as found: the last found comes first, and of
  // equal ones the first kept is the last found.
  std::vector<FunctionCall> calls;
  // For calls found in the order 4, 7, 9, 7 the backward walk sees 7, 9, 7, 4 and keeps 7, 9, 4.
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    const int32_t index = *it;
    const bool seen = std::any_of(calls.begin(), calls.end(), [&](const FunctionCall& c) {
      return std::get<FunCall>(c).index == index;
    });
    if (!seen) calls.push_back(FunctionCall(FunCall{index, -1}));
  }
  return calls;
}

// ===========================================================================
// Generated functions

FunDef makeFunction(const Ident& name, int32_t group, const std::vector<FreeVar>& args, const Expression* body,
                    Optional<SymbolType> type, int32_t main_module, const Position& pos) {
  BodyVariables bv = collectBodyVariables(body, args);
  // A variable left free has neither an argument nor a binder to give it a value, so the body was
  // built wrongly.
  if (!bv.bv_free.empty()) internal_error("makeFunction: free_vars is not empty\n");
  FunDef f;
  f.fun_symb = name;
  // The arity is read before the arguments are moved into the body below; afterwards the vector
  // could no longer be relied on for its size.
  f.fun_arity = static_cast<int32_t>(bv.bv_args.size());
  f.fun_priority = NoPrio{};
  f.fun_body = TransformedBody{std::move(bv.bv_args), body};
  f.fun_type = std::move(type);
  f.fun_pos = pos;
  f.fun_kind = FK_Function{false};
  f.fun_aux = 0;
  f.fun_info.fi_calls = collect_body_calls(body, main_module);
  f.fun_info.fi_group_index = group;
  f.fun_info.fi_def_level = -1;
  f.fun_info.fi_local_vars = std::move(bv.bv_locals);
  return f;
}

// The returned index is where the function will stand in gs_funs once add_generated_functions has
// run; until then it must not be looked up there. If gs_funs held 100 functions at the start, the
// first one added gets 100 and the next 101.
DefinedSymbol add_generated_function(const Ident& name, const std::vector<FreeVar>& args, const Expression* body,
                                     Optional<SymbolType> type, int32_t main_module, const Position& pos,
                                     GeneratedFunctions& generated) {
  const int32_t index = generated.gf_next_fun;
  FunDef f = makeFunction(name, generated.gf_next_group, args, body, std::move(type), main_module, pos);
  // Read before f is moved into the list.
  const int32_t arity = f.fun_arity;
  generated.gf_funs.push_back(std::move(f));
  // The function forms a group of its own. Its number was given to makeFunction above, so both
  // counters may advance only after the function is made. They need not advance together: a case's
  // existing function takes a new group without a new function index.
  generated.gf_groups.push_back(Group{{index}});
  ++generated.gf_next_fun;
  ++generated.gf_next_group;
  return DefinedSymbol{name, arity, index};
}

// Numbering continues from the current sizes, so nothing else may append to gs_funs or gs_groups
// between this call and add_generated_functions, or the indexes already handed out would point at
// other entries.
GeneratedFunctions start_generated_functions(const GenericState& gs) {
  GeneratedFunctions g;
  g.gf_next_fun = static_cast<int32_t>(gs.gs_funs.size());
  g.gf_next_group = static_cast<int32_t>(gs.gs_groups.size());
  return g;
}

// Functions and groups are appended in the order they were made, which is what makes their
// precomputed indexes come true. The collection is taken by value and emptied by moves, so a
// caller reads what it needs, such as gf_next_fun, beforehand.
void add_generated_functions(GeneratedFunctions generated, GenericState& gs) {
  gs.gs_funs.reserve(gs.gs_funs.size() + generated.gf_funs.size());
  for (FunDef& f : generated.gf_funs) gs.gs_funs.push_back(std::move(f));
  for (Group& g : generated.gf_groups) gs.gs_groups.push_back(std::move(g));
}

}  // namespace ovc
