#include "typing/convertDynamics.h"

#include <utility>

#include "core/deepstack.h"
#include "core/general.h"
#include "transform/trans.h"
#include "typesupport/type_io.h"

namespace ovc {

namespace {

// What the conversion needs of the record type DynamicTemp, the run-time
// form of a dynamic: its constructor as an applied symbol, its type index,
// and its constructor as a definition. It is looked up when first used: a
// module that does not import the dynamics run-time module may have no
// dynamics at all.
struct DynamicRepresentation {
  SymbIdent dr_constructor_ident;
  Global<int32_t> dr_type_index;
  Global<DefinedSymbol> dr_constructor;
};

struct ConversionState {
  PredefinedSymbols& cs_predef_symbols;
  VarHeap& cs_var_heap;
  ExpressionHeap& cs_expr_heap;
  std::vector<FreeVar> cs_new_variables;
  int32_t cs_pattern_var_count = 0;
  int32_t cs_type_var_counter = -1;
  std::vector<bool> cs_type_code_flags;
};

struct ConversionInput {
  const std::vector<TypeCodeConstructor>& cin_type_code_constructors;
  const std::vector<CommonDefs>& cin_defs;
  const PredefinedIdents& cin_idents;
  Arena& cin_arena;
  mutable Optional<DynamicRepresentation> cin_representation_cache;
  BoundVar cin_environment_var;

  const DynamicRepresentation& representation(const PredefinedSymbols& ps) const {
    if (cin_representation_cache) return *cin_representation_cache;
    if (ps[PD_SystemDynamic].pds_module == -1) internal_error("Run-time error! Program evaluated undefined value?!");
    const PredefinedSymbol& dt = ps[PD_DynamicTempType];
    const CheckedTypeDef& def = type_def_of(cin_defs, dt.pds_module, dt.pds_def);
    const auto* rt = std::get_if<RecordType>(&def.td_rhs);
    if (rt == nullptr) rule_does_not_match("_match0", "convertDynamics");
    const DefinedSymbol& c = rt->rt_constructor;
    cin_representation_cache =
        DynamicRepresentation{SymbIdent{c.ds_ident, SymbKind(SK_Constructor{Global<int32_t>{c.ds_index, dt.pds_module}})},
                              Global<int32_t>{dt.pds_def, dt.pds_module}, Global<DefinedSymbol>{c, dt.pds_module}};
    return *cin_representation_cache;
  }

  ConversionInput with_environment(const BoundVar& env) const {
    ConversionInput in{cin_type_code_constructors, cin_defs, cin_idents, cin_arena, cin_representation_cache, env};
    return in;
  }
};


SymbIdent predefined_symbol_ident(int32_t number, bool constructor, const ConversionInput& in,
                                  const ConversionState& state) {
  const PredefinedSymbol& p = state.cs_predef_symbols[static_cast<size_t>(number)];
  const Global<int32_t> g{p.pds_def, p.pds_module};
  return SymbIdent{in.cin_idents[number], constructor ? SymbKind(SK_Constructor{g}) : SymbKind(SK_Function{g})};
}

const Expression* apply(const SymbIdent& s, std::vector<const Expression*> args, Arena& arena) {
  return make(arena, App{s, ExprArgs(arena, args), ExprInfoPtr()});
}

const Expression* int_expr(int32_t n, Arena& arena) { return make(arena, BasicExpr{BasicValue(BVInt{n})}); }

BoundVar new_variable(std::string_view name, const ConversionInput& in, ConversionState& state) {
  return BoundVar{in.cin_arena.ident(name), state.cs_var_heap.newPtr(VarInfo(VI_Empty{})), ExprInfoPtr()};
}

FreeVar bound_to_free_var(const BoundVar& v) { return FreeVar{-1, v.var_ident, v.var_info_ptr, 1}; }

const Expression* var_expr(const BoundVar& v, Arena& arena) { return make(arena, Var{v}); }

AType multi(const Type* t) { return AType{TypeAttribute(TA_Multi{}), t}; }

ExprInfoPtr let_type_info(size_t n, const ConversionInput& in, ConversionState& state) {
  const Type* te = in.cin_arena.make<Type>(TE{});
  return state.cs_expr_heap.newPtr(ExprInfo(EI_LetType{std::vector<AType>(n, multi(te))}));
}

void prepend_new_variables(std::vector<FreeVar> vars, ConversionState& state) {
  vars.insert(vars.end(), state.cs_new_variables.begin(), state.cs_new_variables.end());
  state.cs_new_variables = std::move(vars);
}

// ---------------------------------------------------------------------------
// Type codes

int32_t basic_type_constructor(const BasicType& b) {
  if (std::holds_alternative<BT_Int>(b)) return PD_TypeCodeConstructorInt;
  if (std::holds_alternative<BT_Char>(b)) return PD_TypeCodeConstructorChar;
  if (std::holds_alternative<BT_Real>(b)) return PD_TypeCodeConstructorReal;
  if (std::holds_alternative<BT_Bool>(b)) return PD_TypeCodeConstructorBool;
  if (std::holds_alternative<BT_Dynamic>(b)) return PD_TypeCodeConstructorDynamic;
  if (std::holds_alternative<BT_File>(b)) return PD_TypeCodeConstructorFile;
  if (std::holds_alternative<BT_World>(b)) return PD_TypeCodeConstructorWorld;
  rule_does_not_match("basicTypeConstructor;37", "convertDynamics");
}

int32_t predefined_type_code_symbol(int32_t number) {
  switch (number) {
    case PD_ListType: return PD_TypeCodeConstructor_List;
    case PD_StrictListType: return PD_TypeCodeConstructor_StrictList;
    case PD_UnboxedListType: return PD_TypeCodeConstructor_UnboxedList;
    case PD_TailStrictListType: return PD_TypeCodeConstructor_TailStrictList;
    case PD_StrictTailStrictListType: return PD_TypeCodeConstructor_StrictTailStrictList;
    case PD_UnboxedTailStrictListType: return PD_TypeCodeConstructor_UnboxedTailStrictList;
    case PD_LazyArrayType: return PD_TypeCodeConstructor_LazyArray;
    case PD_StrictArrayType: return PD_TypeCodeConstructor_StrictArray;
    case PD_UnboxedArrayType: return PD_TypeCodeConstructor_UnboxedArray;
    default: internal_error("convertDynamics, predefinedType: TC code from predef");
  }
}

const Expression* constructor_expression(const TypeCodeConstructor& c, const ConversionInput& in,
                                         ConversionState& state) {
  Arena& arena = in.cin_arena;
  if (const auto* b = std::get_if<GTT_Basic>(&c))
    return apply(predefined_symbol_ident(basic_type_constructor(b->basic_type), false, in, state), {}, arena);
  if (std::holds_alternative<GTT_Function>(c))
    return apply(predefined_symbol_ident(PD_TypeCodeConstructor_Arrow, false, in, state), {}, arena);
  if (const auto* s = std::get_if<GTT_Constructor>(&c)) return apply(s->symb, {}, arena);
  const int32_t d = std::get<GTT_PredefTypeConstructor>(c).glob_object;
  if (d >= PD_Arity2TupleType - 1 && d <= PD_Arity32TupleType - 1)
    return apply(predefined_symbol_ident(PD_TypeCodeConstructor_Tuple, false, in, state), {int_expr(d - 6, arena)},
                 arena);
  return apply(predefined_symbol_ident(predefined_type_code_symbol(d + 1), false, in, state), {}, arena);
}

// Note [Type codes in patterns and in expressions]
// A type code becomes code that builds the type at run time. A variable
// seen first becomes a new type-pattern variable of the function, numbered
// from 0, and keeps it through its cell for every later occurrence; the
// flag tells whether any occurs, so that the dynamic is normalised against
// the bindings of its environment. The quantified variables of a pattern's
// type are numbered from -1 downwards; those of a dynamic's type from the
// type-pattern counter upwards, under a TypeScheme that counts them.
const Expression* convert_type_code_node(const TypeCodeExpression& code, bool pattern, bool& flag,
                                         const ConversionInput& in, ConversionState& state);

const Expression* convertTypeCode(const TypeCodeExpression& code, bool pattern, bool& flag, const ConversionInput& in,
                                  ConversionState& state) {
  return with_stack_room([&] { return convert_type_code_node(code, pattern, flag, in, state); });
}

const Expression* convert_type_code_node(const TypeCodeExpression& code, bool pattern, bool& flag,
                                         const ConversionInput& in, ConversionState& state) {
  Arena& arena = in.cin_arena;
  VarInfoPtr var;
  if (const auto* v = std::get_if<TCE_Var>(&code)) var = v->var;
  if (const auto* t = std::get_if<TCE_TypeTerm>(&code)) var = t->var;
  if (!var.isNil()) {
    const VarInfo& info = state.cs_var_heap.readPtr(var);
    if (const auto* tcv = std::get_if<VI_TypeCodeVariable>(&info)) {
      if (const auto* tv = std::get_if<TCI_TypeVar>(&tcv->info)) return tv->expr;
      flag = true;
      return std::get<TCI_TypePatternVar>(tcv->info).expr;
    }
    const Expression* e = apply(predefined_symbol_ident(PD_TypePatternVarCons, true, in, state),
                                {int_expr(state.cs_pattern_var_count++, arena)}, arena);
    state.cs_var_heap.writePtr(var, VarInfo(VI_TypeCodeVariable{TypeCodeInfo(TCI_TypePatternVar{e})}));
    flag = true;
    return e;
  }
  if (const auto* a = std::get_if<TCE_App>(&code)) {
    const Expression* f = convertTypeCode(*a->fun, pattern, flag, in, state);
    const Expression* x = convertTypeCode(*a->arg, pattern, flag, in, state);
    return apply(predefined_symbol_ident(PD_TypeAppCons, true, in, state), {f, x}, arena);
  }
  if (const auto* c = std::get_if<TCE_Constructor>(&code)) {
    const Expression* e = apply(predefined_symbol_ident(PD_TypeConsCons, true, in, state),
                                {constructor_expression(*c->constructor, in, state)}, arena);
    for (const TypeCodeExpression& arg : c->args) {
      const Expression* x = convertTypeCode(arg, pattern, flag, in, state);
      e = apply(predefined_symbol_ident(PD_TypeAppCons, true, in, state), {e, x}, arena);
    }
    return e;
  }
  if (const auto* u = std::get_if<TCE_UniType>(&code)) {
    const SymbIdent type_var = predefined_symbol_ident(PD_TypeVarCons, true, in, state);
    int32_t& counter = pattern ? state.cs_type_var_counter : state.cs_pattern_var_count;
    const int32_t start = counter;
    int32_t k = start;
    for (VarInfoPtr p : u->vars) {
      state.cs_var_heap.writePtr(p, VarInfo(VI_TypeCodeVariable{TypeCodeInfo(TCI_TypeVar{apply(type_var, {int_expr(k, arena)}, arena)})}));
      k += pattern ? -1 : 1;
    }
    counter = k;
    bool f = false;
    const Expression* body = convertTypeCode(*u->body, pattern, f, in, state);
    if (start < k) {
      flag = flag || f || start != 0;
      return apply(predefined_symbol_ident(PD_TypeSchemeCons, true, in, state), {int_expr(k - start, arena), body},
                   arena);
    }
    flag = flag || f;
    return body;
  }
  if (const auto* s = std::get_if<TCE_Selector>(&code)) {
    const Expression* v = convertTypeCode(TypeCodeExpression(TCE_Var{s->var}), pattern, flag, in, state);
    return make(arena, ExprSelection{SelectionKind::NormalSelector, v, s->selections});
  }
  rule_does_not_match("convertTypeCode", "convertDynamics");
}

const Expression* dynamic_type_code(const TypeCodeExpression& code, const ConversionInput& in, ConversionState& state) {
  bool flag = false;
  const Expression* tc = convertTypeCode(code, false, flag, in, state);
  Arena& arena = in.cin_arena;
  return apply(predefined_symbol_ident(PD_normalise, false, in, state),
               {make(arena, BasicExpr{BasicValue(BVB{flag})}), var_expr(in.cin_environment_var, arena), tc}, arena);
}

// ---------------------------------------------------------------------------
// Expressions

const Expression* convert(const Expression* e, const ConversionInput& in, ConversionState& state);

std::vector<const Expression*> convert_list(ExprArgsView es, const ConversionInput& in,
                                            ConversionState& state) {
  std::vector<const Expression*> out;
  out.reserve(es.size());
  for (const Expression* e : es) out.push_back(convert(e, in, state));
  return out;
}

LetBinds convert_binds(const LetBinds& binds, const ConversionInput& in, ConversionState& state) {
  return with_binding_sources(in.cin_arena, binds, [&](const Expression* s) { return convert(s, in, state); });
}

void convert_selections(std::vector<Selection>& sels, const ConversionInput& in, ConversionState& state) {
  for (Selection& s : sels) {
    if (auto* a = std::get_if<ArraySelection>(&s)) a->index = convert(a->index, in, state);
    if (auto* d = std::get_if<DictionarySelection>(&s)) d->index = convert(d->index, in, state);
  }
}

AlgebraicAlternatives convert_algebraic(const AlgebraicAlternatives& ps, const ConversionInput& in,
                                        ConversionState& state) {
  return AlgebraicAlternatives::build(in.cin_arena, ps.size(), [&](size_t i) {
    AlgebraicPattern p = ps[i];
    p.ap_expr = convert(p.ap_expr, in, state);
    return p;
  });
}

// Note [A case over dynamic patterns]
// The dynamic is taken apart into its value and its type code; each
// alternative unifies the type code with its pattern's code in the
// environment in scope, and a Boolean case on the outcome takes its
// right-hand side, under the environment the match returned, or falls
// through to the next alternative, the last one to the case's default.
// The case over dynamic patterns being converted: the case, the variables
// of the dynamic's type code and value, the case's result type, what is
// taken when no pattern matches, and the patterns.
struct DynamicCase {
  const Case& c;
  const BoundVar& type;
  const BoundVar& value;
  const AType& result_type;
  const Optional<const Expression*>& fallback;
  const std::vector<DynamicPattern>& patterns;
};

Optional<const Expression*> convert_dynamic_alternatives(const DynamicCase& dynamic_case, size_t from,
                                                         const ConversionInput& in, ConversionState& state) {
  const Case& c = dynamic_case.c;
  const BoundVar& type = dynamic_case.type;
  const BoundVar& value = dynamic_case.value;
  const AType& result_type = dynamic_case.result_type;
  const Optional<const Expression*>& fallback = dynamic_case.fallback;
  const std::vector<DynamicPattern>& patterns = dynamic_case.patterns;
  if (from == patterns.size()) return fallback;
  const DynamicPattern& dp = patterns[from];
  Arena& arena = in.cin_arena;
  bool ignored = false;
  const Expression* tc = convertTypeCode(dp.dp_type_code, true, ignored, in, state);
  const SymbIdent unify = predefined_symbol_ident(PD_unify, false, in, state);
  const ExprInfoPtr let_cell = let_type_info(3, in, state);
  const BoundVar result = new_variable("result", in, state);
  const BoundVar unify_bool = new_variable("unify_bool", in, state);
  const BoundVar unify_subst = new_variable("unify_subst", in, state);
  state.cs_var_heap.writePtr(dp.dp_var.fv_info_ptr, VarInfo(VI_DynamicValueAlias{value}));
  const Expression* rhs = convert(dp.dp_rhs, in.with_environment(unify_subst), state);
  const Type* boolean = arena.make<Type>(TB{BasicType(BT_Bool{})});
  const ExprInfoPtr bool_cell = state.cs_expr_heap.newPtr(
      ExprInfo(EI_CaseType{CaseType{multi(boolean), result_type, {{multi(boolean)}}}}));
  // A case of thousands of alternatives becomes a chain as long.
  const Optional<const Expression*> rest =
      with_stack_room([&] { return convert_dynamic_alternatives(dynamic_case, from + 1, in, state); });
  const PredefinedSymbol& pair = state.cs_predef_symbols[PD_Arity2TupleSymbol];
  const DefinedSymbol pair_symbol{in.cin_idents[PD_Arity2TupleSymbol], 2, pair.pds_def};
  prepend_new_variables({bound_to_free_var(result), bound_to_free_var(unify_bool), bound_to_free_var(unify_subst)},
                        state);
  const Expression* unified =
      apply(unify, {var_expr(in.cin_environment_var, arena), var_expr(type, arena), tc}, arena);
  std::vector<LetBind> strict{
      LetBind{bound_to_free_var(result), unified, NoPos{}},
      LetBind{bound_to_free_var(unify_bool), make(arena, TupleSelect{pair_symbol, 0, var_expr(result, arena)}), NoPos{}}};
  std::vector<LetBind> lazy{
      LetBind{bound_to_free_var(unify_subst), make(arena, TupleSelect{pair_symbol, 1, var_expr(result, arena)}), NoPos{}}};
  const Expression* body =
      make(arena, Case{var_expr(unify_bool, arena),
                       CasePatterns(BasicPatterns{
                           BasicType(BT_Bool{}),
                           BasicAlternatives(arena, {BasicPattern{BasicValue(BVB{true}), rhs, dp.dp_position}})}),
                       rest, c.case_ident, bool_cell, false, c.case_position});
  return make(arena, Let{LetBinds(arena, strict), LetBinds(arena, lazy), body, let_cell, NoPos{}});
}

const Expression* convertDynamicCase(const Case& c, const ConversionInput& in, ConversionState& state) {
  const DynamicRepresentation& rep = in.representation(state.cs_predef_symbols);
  const BoundVar value = new_variable("value", in, state);
  const BoundVar type = new_variable("type", in, state);
  prepend_new_variables({bound_to_free_var(value), bound_to_free_var(type)}, state);
  const auto* ct = std::get_if<EI_CaseType>(&state.cs_expr_heap.readPtr(c.case_info_ptr));
  if (ct == nullptr) selector_does_not_match();
  const AType result_type = ct->type->ct_result_type;
  const auto& patterns = std::get<DynamicPatterns>(c.case_guards).patterns;
  const Optional<const Expression*> matching =
      convert_dynamic_alternatives(DynamicCase{c, type, value, result_type, c.case_default, patterns}, 0, in, state);
  if (!matching) internal_error("where are those converted dynamics?");
  const Type* te = in.cin_arena.make<Type>(TE{});
  const ExprInfoPtr cell =
      state.cs_expr_heap.newPtr(ExprInfo(EI_CaseType{CaseType{multi(te), result_type, {{multi(te), multi(te)}}}}));
  const Position pos = patterns.empty() ? Position(NoPos{}) : patterns.front().dp_position;
  AlgebraicPattern alt{rep.dr_constructor,
                       PatternVars(in.cin_arena, {bound_to_free_var(value), bound_to_free_var(type)}), *matching, pos};
  return make(in.cin_arena, Case{c.case_expr, CasePatterns(AlgebraicPatterns{rep.dr_type_index, AlgebraicAlternatives(in.cin_arena, &alt, 1)}), No,
                                 c.case_ident, cell, false, c.case_position});
}

const Expression* convert_node(const Expression* e, const ConversionInput& in, ConversionState& state);

// Bodies nest as deeply as their data (a list of 50,000 dynamics); see
// with_stack_room.
const Expression* convert(const Expression* e, const ConversionInput& in, ConversionState& state) {
  return with_stack_room([&] { return convert_node(e, in, state); });
}

const Expression* convert_node(const Expression* e, const ConversionInput& in, ConversionState& state) {
  Arena& arena = in.cin_arena;
  if (const auto* v = std::get_if<Var>(e)) {
    if (const auto* alias = std::get_if<VI_DynamicValueAlias>(&state.cs_var_heap.readPtr(v->var_info_ptr)))
      return make(arena, Var{*alias});
    return e;
  }
  if (const auto* a = std::get_if<App>(e))
    return make(arena, App{a->app_symbol, ExprArgs(arena, convert_list(a->app_args, in, state)), a->app_info_ptr});
  if (const auto* x = std::get_if<ExprApp>(e)) {
    const Expression* f = convert(x->fun, in, state);
    return make(arena, ExprApp{f, ExprArgs(arena, convert_list(x->args, in, state))});
  }
  if (const auto* l = std::get_if<Let>(e)) {
    Let y = *l;
    y.let_strict_binds = convert_binds(l->let_strict_binds, in, state);
    y.let_lazy_binds = convert_binds(l->let_lazy_binds, in, state);
    y.let_expr = convert(l->let_expr, in, state);
    return make(arena, std::move(y));
  }
  if (const auto* c = get_boxed_if<CaseExpr>(e)) {
    Case y = *c;
    y.case_expr = convert(c->case_expr, in, state);
    if (y.case_default) y.case_default = convert(*y.case_default, in, state);
    if (std::holds_alternative<DynamicPatterns>(y.case_guards)) return convertDynamicCase(y, in, state);
    if (auto* ap = std::get_if<AlgebraicPatterns>(&y.case_guards)) {
      ap->patterns = convert_algebraic(ap->patterns, in, state);
    } else if (auto* bp = std::get_if<BasicPatterns>(&y.case_guards)) {
      bp->patterns = changed_copy(in.cin_arena, bp->patterns,
                                  [&](size_t, BasicPattern& p) { p.bp_expr = convert(p.bp_expr, in, state); });
    } else if (auto* op = std::get_if<OverloadedListPatterns>(&y.case_guards)) {
      op->patterns = convert_algebraic(op->patterns, in, state);
    } else {
      rule_does_not_match("convertDynamics;56", "convertDynamics");
    }
    y.case_from_dynamic = false;
    return make(arena, std::move(y));
  }
  if (const auto* s = std::get_if<ExprSelection>(e)) {
    ExprSelection y = *s;
    y.expr = convert(s->expr, in, state);
    convert_selections(y.selections, in, state);
    return make(arena, std::move(y));
  }
  if (const auto* u = std::get_if<Update>(e)) {
    Update y = *u;
    y.expr = convert(u->expr, in, state);
    convert_selections(y.selections, in, state);
    y.value = convert(u->value, in, state);
    return make(arena, std::move(y));
  }
  if (const auto* r = std::get_if<RecordUpdate>(e)) {
    RecordUpdate y = *r;
    y.expr = convert(r->expr, in, state);
    y.fields = with_field_values(arena, r->fields, [&](const Expression* v) { return convert(v, in, state); });
    return make(arena, std::move(y));
  }
  if (const auto* t = std::get_if<TupleSelect>(e)) {
    TupleSelect y = *t;
    y.expr = convert(t->expr, in, state);
    return make(arena, std::move(y));
  }
  if (const auto* m = std::get_if<MatchExpr>(e)) {
    MatchExpr y = *m;
    y.expr = convert(m->expr, in, state);
    return make(arena, std::move(y));
  }
  if (const auto* d = std::get_if<DynamicExpr>(e)) {
    const Expression* v = convert(d->fields->dyn_expr, in, state);
    const Expression* t = dynamic_type_code(d->fields->dyn_type_code, in, state);
    return apply(in.representation(state.cs_predef_symbols).dr_constructor_ident, {v, t}, arena);
  }
  if (const auto* code = std::get_if<TypeCodeExpression>(e)) return dynamic_type_code(*code, in, state);
  if (std::holds_alternative<BasicExpr>(*e) || std::holds_alternative<AnyCodeExpr>(*e) ||
      std::holds_alternative<ABCCodeExpr>(*e) || std::holds_alternative<EE>(*e) || std::holds_alternative<NoBind>(*e))
    return e;
  rule_does_not_match("convertDynamics;52", "convertDynamics");
}

// Note [The unification environment of a function]
// Every converted function binds its "unify_subst" to the initial
// environment of the run-time module, sized by the type-pattern variables
// and the quantified pattern variables its conversion numbered; an argument
// that carries the type code of a type-pattern variable extends it, each
// through a "gtpv_subst" of its own.
const Expression* add_unification_environment(const std::vector<FreeVar>& args, const Expression* rhs,
                                              const ConversionInput& in, ConversionState& state) {
  Arena& arena = in.cin_arena;
  std::vector<LetBind> binds;
  BoundVar env = in.cin_environment_var;
  for (const FreeVar& a : args) {
    const auto* tcv = std::get_if<VI_TypeCodeVariable>(&state.cs_var_heap.readPtr(a.fv_info_ptr));
    const auto* tpv = tcv == nullptr ? nullptr : std::get_if<TCI_TypePatternVar>(&tcv->info);
    if (tpv == nullptr) continue;
    const BoundVar g = new_variable("gtpv_subst", in, state);
    const Expression* arg = make(arena, Var{BoundVar{arena.ident("a_ij"), a.fv_info_ptr, ExprInfoPtr()}});
    binds.insert(binds.begin(),
                 LetBind{bound_to_free_var(env),
                         apply(predefined_symbol_ident(PD_bind_global_type_pattern_var, false, in, state),
                               {tpv->expr, arg, var_expr(g, arena)}, arena),
                         NoPos{}});
    env = g;
  }
  binds.insert(binds.begin(),
               LetBind{bound_to_free_var(env),
                       apply(predefined_symbol_ident(PD_initial_unification_environment, false, in, state),
                             {int_expr(state.cs_pattern_var_count, arena), int_expr(-state.cs_type_var_counter - 1, arena)},
                             arena),
                       NoPos{}});
  const ExprInfoPtr cell = let_type_info(binds.size(), in, state);
  std::vector<FreeVar> bound;
  for (const LetBind& b : binds) bound.push_back(b.lb_dst);
  prepend_new_variables(std::move(bound), state);
  return make(arena, Let{{}, LetBinds(arena, binds), rhs, cell, NoPos{}});
}

void convert_function(FunDef& def, const ConversionInput& base, ConversionState& state) {
  if (def.fun_info.fi_dynamics.empty()) return;
  // Type inference has typed every function with dynamics, so its body is
  // transformed.
  const auto* tb = std::get_if<TransformedBody>(&def.fun_body);
  if (tb == nullptr) selector_does_not_match();
  const ConversionInput in = base.with_environment(new_variable("unify_subst", base, state));
  state.cs_pattern_var_count = 0;
  state.cs_type_var_counter = -1;
  const Expression* rhs = convert(tb->tb_rhs, in, state);
  rhs = add_unification_environment(tb->tb_args, rhs, in, state);
  base.cin_representation_cache = in.cin_representation_cache;
  def.fun_body = FunctionBody(TransformedBody{tb->tb_args, rhs});
  std::vector<FreeVar> locals = std::move(state.cs_new_variables);
  locals.insert(locals.end(), def.fun_info.fi_local_vars.begin(), def.fun_info.fi_local_vars.end());
  def.fun_info.fi_local_vars = std::move(locals);
  state.cs_new_variables.clear();
}

// Note [What the type-information file holds]
// Written once, after the bodies are converted: the implementation
// module's type, constructor and selector definitions, the driver's texts,
// an empty list, the names of the definition modules in module-number
// order, and the numbers of type and constructor definitions of the main
// module's own definition module.
// The constructor and field types are written with their type synonyms
// expanded, as the back end will see them.
void write_type_info_file(File& file, const std::vector<std::string>& strings, const ConvertDynamicsContext& context) {
  Heaps& heaps = context.heaps;
  const std::vector<OvdModule>& ovd_modules = context.ovd_modules;
  const std::vector<CommonDefs>& common_defs = context.common_defs;
  const int32_t module_number = context.module_number;
  Arena& arena = context.arena;
  const CommonDefsOfModules expansion_defs = common_defs_of_modules(common_defs);
  ExpandTypeState expansion{type_defs_of_modules(common_defs), {}, heaps.hp_type_heaps, heaps.hp_var_heap,
                            module_number, false};
  auto expand = [&](const SymbolType& st, TypeHeaps&) {
    return expandSymbolTypeSynonyms(module_number, false, expansion_defs, st, expansion, arena).second;
  };
  // The writer is told the predefined module's number; no byte depends on
  // it.
  WriteTypeInfoState state{0, context.predef_symbols[PD_PredefinedModule].pds_module, heaps.hp_type_heaps, expand,
                           module_number};
  write_common_defs_info(context.ovi_module.ovi_common, state, file);
  file.writeInt32(static_cast<int32_t>(strings.size()));
  for (const std::string& s : strings) write_type_info(std::string_view(s), state, file);
  file.writeInt32(0);
  file.writeInt32(static_cast<int32_t>(ovd_modules.size()));
  for (const OvdModule& m : ovd_modules) write_type_info(m.ovd_name.id_name.view(), state, file);
  const OvdModule* own =
      module_number >= 0 && static_cast<size_t>(module_number) < ovd_modules.size() ? &ovd_modules[static_cast<size_t>(module_number)] : nullptr;
  file.writeInt32(own == nullptr ? 0 : static_cast<int32_t>(own->ovd_common.com_type_defs.size()));
  file.writeInt32(own == nullptr ? 0 : static_cast<int32_t>(own->ovd_common.com_cons_defs.size()));
}

}  // namespace

// Note [The functions with dynamics found in one pass]
// Only a function with dynamics is converted, but the groups list the
// module's functions in their own order, not the order they lie in: the
// walk of every group read the dynamics of each function where it lay, a
// cache miss for nearly every one of the 175,000 functions at 1,000,000
// lines, where few or none have any. They are found instead in one pass over
// the functions as they lie, and the groups are walked, in their order, for
// those alone; a member outside the list is still looked up, to stop as
// before.
void convert_dynamics_of_module(const ConvertDynamicsContext& context, const std::vector<std::string>& strings) {
  const std::vector<TypeCodeConstructor>& type_code_constructors = context.type_code_constructors;
  ConversionState state{context.predef_symbols,
                        context.heaps.hp_var_heap,
                        context.heaps.hp_expression_heap,
                        {},
                        0,
                        -1,
                        std::vector<bool>(type_code_constructors.size(), false)};
  const ConversionInput in{
      type_code_constructors, context.common_defs, context.predefined_idents, context.arena, No, BoundVar{}};
  // See Note [The functions with dynamics found in one pass].
  const std::vector<FunDef>& fun_defs = context.fun_defs;
  std::vector<bool> with_dynamics(fun_defs.size(), false);
  bool any_dynamics = false;
  for (size_t i = 0; i < fun_defs.size(); ++i) {
    if (fun_defs[i].fun_info.fi_dynamics.empty()) continue;
    with_dynamics[i] = true;
    any_dynamics = true;
  }
  if (any_dynamics)
    for (const Group& g : context.groups)
      for (int32_t fi : g.gr_members)
        if (static_cast<size_t>(fi) >= with_dynamics.size() || with_dynamics[static_cast<size_t>(fi)])
          convert_function(at(context.fun_defs, fi), in, state);
  if (context.type_info_file) write_type_info_file(*context.type_info_file, strings, context);
}

void convertDynamicPatternsIntoUnifyAppls(const ConvertDynamicsContext& context) {
  convert_dynamics_of_module(context, {});
}

}  // namespace ovc
