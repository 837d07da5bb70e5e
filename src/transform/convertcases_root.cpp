// Root conversion: a case stays a case only at a root, a boolean root case
// becomes a conditional, and every other case (and every FailExpr inside an
// expression) becomes a call of a function generated for it.

#include <string>
#include <utility>

#include "core/deepstack.h"
#include "core/utilities.h"
#include "transform/convertcases_private.h"
#include "typesupport/typesupport.h"

namespace ovc {

namespace {

// The node is made in its place from the record of its constructor, not
// moved there from an Expression made for the call.
template <class Node>
const Expression* make(ConvertState& cs, Node&& node) {
  return cs.cs_arena->make<Expression>(std::forward<Node>(node));
}

// The arenas whose nodes go before the result: the distribution's, and
// that of the bodies read when a caller drops it once they are converted
// (see Note [The counted bodies in an arena of their own] in
// driver/frontend.cpp); either may be null.
struct DyingArenas {
  const Arena* distributed;
  const Arena* bodies;
  // Whether p lies in one of them and so must be copied into arena.
  bool hold(const void* p, const Arena& arena) const {
    return (distributed != nullptr && distributed != &arena && distributed->owns(p)) ||
           (bodies != nullptr && bodies != &arena && bodies->owns(p));
  }
};
DyingArenas dying(const ConvertState& cs) { return DyingArenas{&cs.cs_distribute_arena, cs.cs_bodies}; }

// Note [What a body converted apart need not copy]
// A body converted apart (Note [The body of a lifted case converted
// apart]) is copied node by node into the module's arena before its room
// is taken back, leaves and pattern variables included, each out of
// whichever arena goes: so while it is converted, a leaf or an unchanged
// application of the bodies read is as good as a copy of it in the
// distribution's arena, which the conversion made only for the copy to
// make again. So the conversion copies nothing out while it builds apart,
// and the copy still copies out of every arena that goes.
bool converting_apart(const ConvertState& cs) {
  return cs.cs_arena == &cs.cs_distribute_arena && &cs.cs_distribute_arena != &cs.cs_module_arena;
}
DyingArenas dying_for_conversion(const ConvertState& cs) {
  if (converting_apart(cs)) return DyingArenas{nullptr, nullptr};
  return dying(cs);
}

// A leaf the conversion takes over as it is, copied into the arena of the
// result when the distribution made it or the bodies read lie in an arena
// that goes. See Note [The distributed body in an arena of its own] in
// convertcases.cpp. A caller may have the distribution build in the arena
// of the result, and then nothing moves.
const Expression* kept_node(const Expression* e, const DyingArenas& dies, Arena& arena) {
  if (!dies.hold(e, arena)) return e;
  if (const auto* a = std::get_if<AnyCodeExpr>(e))
    return arena.make<Expression>(AnyCodeExpr(arena, AnyCodeExprFields(**a)));
  // The leaves that reach the conversion hold nothing in an arena.
  if (std::holds_alternative<Var>(*e) || std::holds_alternative<NoBind>(*e) || std::holds_alternative<FailExpr>(*e) ||
      std::holds_alternative<BasicExpr>(*e) || std::holds_alternative<EE>(*e) ||
      std::holds_alternative<ABCCodeExpr>(*e) || std::holds_alternative<TypeCodeExpression>(*e))
    return arena.make<Expression>(*e);
  // No other node reaches the conversion as a leaf.
  convertcases_rule_does_not_match("kept_node");
}
// A literal or a variable, which the walks of applications meet as nearly
// every argument: kept as kept_node keeps it, made from its constructor
// rather than through the copy of a whole node.
const Expression* kept_leaf(const Expression* e, const DyingArenas& dies, Arena& arena) {
  if (!dies.hold(e, arena)) return e;
  if (const auto* v = std::get_if<Var>(e)) return arena.make<Expression>(*v);
  return arena.make<Expression>(std::get<BasicExpr>(*e));
}
const Expression* kept_node(const Expression* e, ConvertState& cs) {
  return kept_node(e, dying_for_conversion(cs), *cs.cs_arena);
}
PatternVars kept_vars(const PatternVars& vars, const DyingArenas& dies, Arena& arena) {
  if (vars.empty() || !dies.hold(vars.begin(), arena)) return vars;
  return PatternVars(arena, vars.begin(), vars.size());
}

// Whether the node came finished from the distribution, and so is its own
// conversion: see Note [Subtrees the distribution finishes] in
// convertcases.cpp.
inline bool finished(const Expression* e, const ConvertState& cs) {
  if (cs.cs_unfinished == nullptr || cs.cs_unfinished->owns(e)) return false;
  return !cs.cs_read_unfinished || cs.cs_bodies == nullptr || cs.cs_bodies == &cs.cs_module_arena ||
         !cs.cs_bodies->owns(e);
}

// While the alternatives of a case are converted in place that the
// distribution took for one the conversion lifts, and so left as they were
// read: a node of the bodies read among them counts as unfinished. A body
// converted apart is copied out of every arena that goes, so the marking
// is not needed there. See Note [Subtrees the distribution finishes] in
// convertcases.cpp.
struct ReadAlternatives {
  ConvertState& cs;
  bool was;
  ReadAlternatives(const Case& k, ConvertState& state) : cs(state), was(state.cs_read_unfinished) {
    const EI_CaseTypeAndSplits* info = case_splits(cs.cs_expr_heap.readPtr(k.case_info_ptr));
    if (info != nullptr && splits_of(*info, cs.cs_lists).sic_read_alternatives && !converting_apart(cs))
      cs.cs_read_unfinished = true;
  }
  ReadAlternatives(const ReadAlternatives&) = delete;
  ReadAlternatives& operator=(const ReadAlternatives&) = delete;
  ~ReadAlternatives() { cs.cs_read_unfinished = was; }
};

const BoundVarNode* in_front(const FreeVar& v, const AType& t, const BoundVarNode* scope, ConvertState& cs) {
  return cs.cs_distribute_arena.make<BoundVarNode>(BoundVarNode{v, t, scope});
}

ConvertInfo with_scope(const ConvertInfo& ci, const BoundVarNode* scope) {
  return ConvertInfo{scope, ci.ci_group_nr, ci.ci_commons, ci.ci_arguments};
}

const Expression* convert(const ConvertInfo& ci, const Expression* e, ConvertState& cs);
const Expression* convert_root(const ConvertInfo& ci, const Expression* e, ConvertState& cs);
const Expression* lift_case_into_function(const ConvertInfo& ci, const Case& k, ConvertState& cs);

// ---------------------------------------------------------------------------
// Generated functions

std::string generated_function_name(int32_t n) { return "_f" + std::to_string(n); }

struct FormalArgument {
  FreeVar var;
  AType type;
};

// A new function of the module with the next free index, kept in the
// function heap until the driver appends it; the symbol that calls it. The
// arguments come as the lists the function keeps, their variables and
// their types, not as pairs to be taken apart into them.
SymbIdent new_generated_function(const Optional<Ident>& name, const AType& result, const Expression* body,
                                 std::vector<FreeVar> vars, std::vector<AType> types,
                                 const std::vector<FreeVar>& locals, int32_t group, ConvertState& cs) {
  const int32_t n = cs.cs_next_fun_index;
  const Ident ident =
      name ? *name : Ident{cs.cs_module_arena.name(generated_function_name(n)), nilPtr<SymbolTableEntry>()};
  const auto arity = static_cast<int32_t>(vars.size());
  MappedAtypes mapped = map_atypes_with_strictness({}, std::move(types), StrictnessList(), result);
  SymbolType st;
  st.st_vars = CompactVector<TypeVar>(mapped.vars);
  st.st_args = std::move(mapped.args);
  st.st_args_strictness = mapped.strictness;
  st.st_arity = arity;
  st.st_result = mapped.result;
  // The function is made in its cell, field by field, rather than made
  // aside and moved into the cell whole through two records around it.
  const FunctionInfoPtr p = cs.cs_function_heap.newPtr(FunctionInfo(FI_Empty{}));
  FI_Function& gf = cs.cs_function_heap.editPtr(p).emplace<FI_Function>();
  FunDef& fd = gf.gf_fun_def;
  fd.fun_symb = ident;
  fd.fun_arity = arity;
  fd.fun_priority = Priority(NoPrio{});
  fd.fun_body = FunctionBody(TransformedBody{std::move(vars), body});
  fd.fun_type = SymbolTypeBox(std::move(st));
  fd.fun_pos = NoPos{};
  fd.fun_kind = FunKind(FK_Function{false});
  fd.fun_aux = 0;
  fd.fun_info.fi_group_index = group;
  fd.fun_info.fi_def_level = -1;
  fd.fun_info.fi_local_vars = CompactVector<FreeVar>(locals);
  fd.fun_info.fi_aux = 0;
  gf.gf_instance_tree = InstanceInfo(II_Empty{});
  gf.gf_cons_args = ConsClasses{};
  gf.gf_number = n;
  cs.cs_generated_funs.push_back(p);
  cs.cs_next_fun_index = n + 1;
  return SymbIdent{ident, SymbKind(SK_GeneratedFunction(cs.cs_module_arena, SK_GeneratedFunctionFields{p, n}))};
}

// ---------------------------------------------------------------------------
// The copy of a lifted body

struct CopyState {
  // The free variables in the order of their first use, with their types.
  std::vector<std::pair<VarInfoPtr, AType>> cp_free_vars;
  // The variables the copied expression binds, in the order met.
  std::vector<FreeVar> cp_local_vars;
  VarHeap& cp_var_heap;
  Arena& cp_arena;
  DyingArenas cp_dying;
  WalkedArguments& cp_walked;
};

const Expression* copy(const Expression* e, CopyState& cp);

BoundVar copy_occurrence(const BoundVar& v, CopyState& cp) {
  const VarInfo& info = cp.cp_var_heap.readPtr(v.var_info_ptr);
  if (std::holds_alternative<VI_LocalVar>(info)) return v;
  if (const auto* bound = std::get_if<VI_BoundVar>(&info)) {
    const AType type = *bound;
    const VarInfoPtr c = cp.cp_var_heap.newPtr(VarInfo(VI_Labelled_Empty{"copy [BoundVar]"}));
    cp.cp_var_heap.editPtr(v.var_info_ptr)
        .emplace<VI_FreeVar>(VI_FreeVar{Shared<VI_FreeVarFields>(VI_FreeVarFields{v.var_ident, c, 1, type})});
    cp.cp_free_vars.emplace_back(v.var_info_ptr, type);
    return BoundVar{v.var_ident, c, v.var_expr_ptr};
  }
  if (std::holds_alternative<VI_FreeVar>(info)) {
    // A later use only counts: the fields are changed in their node, not
    // copied into a new one (see Note [A Shared changed by its only holder]
    // in core/syntax_names.h).
    VI_FreeVarFields& fields = std::get<VI_FreeVar>(cp.cp_var_heap.editPtr(v.var_info_ptr)).fields.edit();
    ++fields.count;
    return BoundVar{v.var_ident, fields.new_ptr, v.var_expr_ptr};
  }
  internal_error_on_stderr("copy [BoundVar] (convertcases, 612)");
}

void mark_local(const FreeVar& v, CopyState& cp) {
  cp.cp_var_heap.editPtr(v.fv_info_ptr).emplace<VI_LocalVar>(VI_LocalVar{});
  cp.cp_local_vars.push_back(v);
}

// An argument that is a literal or a variable is copied here rather than
// through the walk's dispatch, since most arguments are.
ExprArgs copy_args(const ExprArgs& args, CopyState& cp) {
  return walk_args(args, cp.cp_arena, cp.cp_walked, [&](const Expression* a) -> const Expression* {
    if (std::holds_alternative<BasicExpr>(*a)) return kept_leaf(a, cp.cp_dying, cp.cp_arena);
    if (const auto* v = std::get_if<Var>(a)) return cp.cp_arena.make<Expression>(Var{copy_occurrence(*v, cp)});
    return copy(a, cp);
  });
}

std::vector<Selection> copy_selections(const std::vector<Selection>& selections, CopyState& cp) {
  std::vector<Selection> out;
  out.reserve(selections.size());
  for (const Selection& sel : selections) {
    if (const auto* a = std::get_if<ArraySelection>(&sel)) {
      ArraySelection c = *a;
      c.index = copy(a->index, cp);
      out.emplace_back(std::move(c));
    } else if (const auto* d = std::get_if<DictionarySelection>(&sel)) {
      DictionarySelection c = *d;
      c.index = copy(d->index, cp);
      c.selections = copy_selections(d->selections, cp);
      c.dictionary = copy_occurrence(d->dictionary, cp);
      out.emplace_back(std::move(c));
    } else {
      out.push_back(sel);
    }
  }
  return out;
}

AlgebraicAlternatives copy_algebraic(const AlgebraicAlternatives& ps, CopyState& cp) {
  return AlgebraicAlternatives::build(cp.cp_arena, ps.size(), [&](size_t i) {
    AlgebraicPattern p = ps[i];
    for (const FreeVar& v : p.ap_vars) mark_local(v, cp);
    p.ap_vars = kept_vars(p.ap_vars, cp.cp_dying, cp.cp_arena);
    p.ap_expr = copy(p.ap_expr, cp);
    return p;
  });
}

const Expression* copy_case(const Case& k, CopyState& cp) {
  Case out = k;
  out.case_expr = copy(k.case_expr, cp);
  if (const auto* a = std::get_if<AlgebraicPatterns>(&k.case_guards)) {
    out.case_guards = CasePatterns(AlgebraicPatterns{a->type, copy_algebraic(a->patterns, cp)});
  } else if (const auto* b = std::get_if<BasicPatterns>(&k.case_guards)) {
    const BasicAlternatives ps = BasicAlternatives::build(cp.cp_arena, b->patterns.size(), [&](size_t i) {
      BasicPattern p = b->patterns[i];
      p.bp_expr = copy(p.bp_expr, cp);
      return p;
    });
    out.case_guards = CasePatterns(BasicPatterns{b->type, ps});
  } else if (const auto* o = std::get_if<OverloadedListPatterns>(&k.case_guards)) {
    AlgebraicAlternatives ps = copy_algebraic(o->patterns, cp);
    out.case_guards = CasePatterns(OverloadedListPatterns{o->type, copy(o->decons, cp), ps});
  } else {
    convertcases_rule_does_not_match("copy;183");
  }
  if (k.case_default) out.case_default = copy(*k.case_default, cp);
  return case_node(cp.cp_arena, std::move(out));
}

const Expression* copy_let(const Let& l, CopyState& cp) {
  for (const LetBind& b : l.let_strict_binds) mark_local(b.lb_dst, cp);
  for (const LetBind& b : l.let_lazy_binds) mark_local(b.lb_dst, cp);
  auto copy_binds = [&](const LetBinds& binds) {
    return LetBinds::build(cp.cp_arena, binds.size(), [&](size_t i) {
      LetBind b = binds[i];
      b.lb_src = copy(b.lb_src, cp);
      return b;
    });
  };
  const LetBinds strict = copy_binds(l.let_strict_binds);
  const LetBinds lazy = copy_binds(l.let_lazy_binds);
  const Expression* body = copy(l.let_expr, cp);
  return cp.cp_arena.make<Expression>(Let{strict, lazy, body, l.let_info_ptr, l.let_position});
}

const Expression* copy_expression(const Expression* e, CopyState& cp) {
  Arena& arena = cp.cp_arena;
  auto mk = [&](auto&& x) -> const Expression* { return arena.make<Expression>(std::forward<decltype(x)>(x)); };
  return std::visit(
      overloaded{
          [&](const Var& v) { return mk(Var{copy_occurrence(v, cp)}); },
          [&](const App& a) { return mk(App{a.app_symbol, copy_args(a.app_args, cp), a.app_info_ptr}); },
          [&](const ExprApp& a) {
            const Expression* fun = copy(a.fun, cp);
            return mk(ExprApp{fun, copy_args(a.args, cp)});
          },
          [&](const Let& l) { return copy_let(l, cp); },
          [&](const CaseExpr& k) { return copy_case(*k, cp); },
          [&](const Conditional& c) {
            const Expression* cond = copy(c.if_cond, cp);
            const Expression* then = copy(c.if_then, cp);
            Optional<const Expression*> otherwise = No;
            if (c.if_else) otherwise = copy(*c.if_else, cp);
            return mk(Conditional{cond, then, otherwise});
          },
          [&](const BasicExpr&) { return kept_node(e, cp.cp_dying, arena); },
          [&](const FailExpr&) { return kept_node(e, cp.cp_dying, arena); },
          [&](const EE&) { return kept_node(e, cp.cp_dying, arena); },
          [&](const NoBind&) { return kept_node(e, cp.cp_dying, arena); },
          [&](const MatchExpr& m) { return mk(MatchExpr{m.constructor, copy(m.expr, cp)}); },
          [&](const ExprSelection& s) {
            const Expression* x = copy(s.expr, cp);
            return mk(ExprSelection{s.kind, x, copy_selections(s.selections, cp)});
          },
          [&](const Update& u) {
            const Expression* x = copy(u.expr, cp);
            std::vector<Selection> selections = copy_selections(u.selections, cp);
            return mk(Update{x, std::move(selections), copy(u.value, cp)});
          },
          [&](const RecordUpdate& u) {
            const Expression* x = copy(u.expr, cp);
            std::vector<FieldUpdate> fields(u.fields.begin(), u.fields.end());
            for (FieldUpdate& f : fields) f.bind_src = copy(f.bind_src, cp);
            return mk(RecordUpdate{u.constructor, x, FieldUpdates(arena, fields)});
          },
          [&](const TupleSelect& t) { return mk(TupleSelect{t.tuple, t.index, copy(t.expr, cp)}); },
          [&](const auto&) -> const Expression* { internal_error_on_stderr("copy (Expression) does not match"); },
      },
      static_cast<const ExpressionBase&>(*e));
}

const Expression* copy(const Expression* e, CopyState& cp) {
  return with_stack_room([&]() -> const Expression* {
    // A variable or a literal without the walk's dispatch.
    if (const auto* v = std::get_if<Var>(e)) return cp.cp_arena.make<Expression>(Var{copy_occurrence(*v, cp)});
    if (std::holds_alternative<BasicExpr>(*e)) return kept_leaf(e, cp.cp_dying, cp.cp_arena);
    return copy_expression(e, cp);
  });
}

// What a lifted body takes from outside: the arguments of its call and its
// formal arguments, both in the order of first use.
struct LiftedBody {
  std::vector<const Expression*> actual;
  std::vector<FreeVar> formal_vars;
  std::vector<AType> formal_types;
  std::vector<FreeVar> locals;
  const Expression* body = nullptr;
  std::vector<VarInfo> saved;
};

// A lifted case that takes its scrutinee as its first argument hands it in
// as first_actual and first_formal, so that the lists are made once, at
// their size, instead of copied behind it.
LiftedBody copy_lifted_case_body(const ConvertInfo& ci, const Expression* e, ConvertState& cs,
                                 const Expression* first_actual = nullptr,
                                 const FormalArgument* first_formal = nullptr) {
  LiftedBody lifted;
  // See Note [The variables a lifted body takes from outside].
  for_each_in_scope(ci, [&](const FreeVar& v, const AType& type) {
    lifted.saved.push_back(cs.cs_var_heap.readPtr(v.fv_info_ptr));
    cs.cs_var_heap.editPtr(v.fv_info_ptr).emplace<VI_BoundVar>(VI_BoundVar{type});
  });
  CopyState cp{{}, {}, cs.cs_var_heap, cs.cs_module_arena, dying(cs), cs.cs_lists.cl_walked};
  lifted.body = copy(e, cp);
  const size_t lead = first_actual != nullptr ? 1 : 0;
  lifted.actual.reserve(lead + cp.cp_free_vars.size());
  lifted.formal_vars.reserve(lead + cp.cp_free_vars.size());
  lifted.formal_types.reserve(lead + cp.cp_free_vars.size());
  if (first_actual != nullptr) {
    lifted.actual.push_back(first_actual);
    lifted.formal_vars.push_back(first_formal->var);
    lifted.formal_types.push_back(first_formal->type);
  }
  for (const auto& [p, t] : cp.cp_free_vars) {
    const auto* free = std::get_if<VI_FreeVar>(&cs.cs_var_heap.readPtr(p));
    if (free == nullptr) convertcases_rule_does_not_match("_match6");
    const VI_FreeVarFields fields = *free->fields;
    lifted.actual.push_back(cs.cs_module_arena.make<Expression>(Var{BoundVar{fields.name, p, nilPtr<ExprInfo>()}}));
    lifted.formal_vars.push_back(FreeVar{-1, fields.name, fields.new_ptr, fields.count});
    lifted.formal_types.push_back(fields.type);
  }
  lifted.locals.assign(cp.cp_local_vars.rbegin(), cp.cp_local_vars.rend());
  return lifted;
}

// Note [The variables a lifted body takes from outside]
// Before a lifted body is copied, every variable in scope is marked with
// its type; the copy renames each marked variable it meets to a fresh cell
// and counts its uses, and the generated function takes those variables as
// its parameters, in the order of their first use. Once the function is
// made, the marked cells get back what they held.
void restore_old_fv_info_ptr_values(const std::vector<VarInfo>& saved, const ConvertInfo& ci, std::string_view rule,
                                    ConvertState& cs) {
  size_t i = 0;
  for_each_in_scope(ci, [&](const FreeVar& v, const AType&) {
    if (i < saved.size()) cs.cs_var_heap.writePtr(v.fv_info_ptr, saved[i++]);
  });
  if (i < saved.size()) convertcases_rule_does_not_match(rule);
}

// A case without alternatives whose default is there: the default alone.
const Expression* empty_case_default(const Case& k) {
  if (!k.case_default) return nullptr;
  if (const auto* a = std::get_if<AlgebraicPatterns>(&k.case_guards)) return a->patterns.empty() ? *k.case_default : nullptr;
  if (const auto* b = std::get_if<BasicPatterns>(&k.case_guards)) return b->patterns.empty() ? *k.case_default : nullptr;
  if (const auto* o = std::get_if<OverloadedListPatterns>(&k.case_guards))
    return o->patterns.empty() ? *k.case_default : nullptr;
  return nullptr;
}

// Note [The body of a lifted case converted apart]
// A case that becomes a function of its own is converted first and then
// copied with its free variables renamed (copy_lifted_case_body): the
// converted body is dead as soon as the copy is made, yet it stayed in the
// module's arena under the back end, where the run's peak is set (6 MB of
// chunks at 100,000 lines were those of such bodies). So it is converted in the
// distribution's arena (see Note [The distributed body in an arena of its
// own] in convertcases.cpp), which is marked before and rewound once the
// copy is in the module's arena. The copy takes every node out of that
// arena, the leaves the conversion shares included (the distribution's and
// the conversion's own), and what outlives the body is made in the module's
// arena from the start: the generated functions of cases lifted inside it
// (their names, symbols and bodies, and the arguments of their calls), the
// variable a lifted case takes its scrutinee in, and the failing functions.
// The call of the new function is made after the rewind, in the arena the
// enclosing conversion builds in. Where a caller lets the distribution build
// in the module's arena, nothing is rewound.
struct ConvertedApart {
  ConvertState& cs;
  Arena* outer;
  Arena::Mark mark;
  bool apart;
  explicit ConvertedApart(ConvertState& state)
      : cs(state),
        outer(state.cs_arena),
        mark(state.cs_distribute_arena.mark()),
        apart(&state.cs_distribute_arena != &state.cs_module_arena) {
    if (apart) cs.cs_arena = &cs.cs_distribute_arena;
  }
  // Back to the enclosing arena, for the copy.
  void done() { cs.cs_arena = outer; }
  // The converted body is given up once it is copied.
  void release() {
    if (apart) cs.cs_distribute_arena.rewind(mark);
  }
};

const Expression* lift_case_into_function(const ConvertInfo& ci, const Case& k, ConvertState& cs) {
  if (const Expression* d = empty_case_default(k)) {
    const EI_CaseTypeAndSplits* info = case_splits(cs.cs_expr_heap.readPtr(k.case_info_ptr));
    if (info == nullptr) convertcases_rule_does_not_match("_match1");
    const AType result = info->case_type->ct_result_type;
    // See Note [The body of a lifted case converted apart].
    ConvertedApart apart(cs);
    const Expression* b = convert_root(ci, d, cs);
    apart.done();
    LiftedBody lifted = copy_lifted_case_body(ci, b, cs);
    apart.release();
    const SymbIdent f =
        new_generated_function(k.case_ident, result, lifted.body, std::move(lifted.formal_vars),
                               std::move(lifted.formal_types), lifted.locals, ci.ci_group_nr, cs);
    restore_old_fv_info_ptr_values(lifted.saved, ci, "restore_old_fv_info_ptr_values;66", cs);
    return make(cs, App{f, ExprArgs(*cs.cs_arena, lifted.actual), nilPtr<ExprInfo>()});
  }
  const EI_CaseTypeAndSplits* info = case_splits(cs.cs_expr_heap.readPtr(k.case_info_ptr));
  if (info == nullptr) convertcases_rule_does_not_match("_match2");
  const Shared<CaseType> ct = info->case_type;
  edit_case_splits(cs.cs_expr_heap, cs.cs_lists, k.case_info_ptr, "_match2").sic_case_kind = CaseKind(CaseKindLeave{});
  const Ident x_name{cs.cs_module_arena.name("_x"), nilPtr<SymbolTableEntry>()};
  const VarInfoPtr x_cell = cs.cs_var_heap.newPtr(VarInfo(VI_LocalVar{}));
  const FreeVar x_var{-1, x_name, x_cell, 0};
  const Expression* scrutinee = convert(ci, k.case_expr, cs);
  // See Note [The body of a lifted case converted apart].
  ConvertedApart apart(cs);
  Case k2 = k;
  k2.case_expr = make(cs, Var{BoundVar{x_name, x_cell, nilPtr<ExprInfo>()}});
  k2.case_from_dynamic = false;
  const Expression* b = convert_root(ci, case_node(*cs.cs_arena, std::move(k2)), cs);
  apart.done();
  const FormalArgument x_formal{x_var, ct->ct_pattern_type};
  LiftedBody lifted = copy_lifted_case_body(ci, b, cs, scrutinee, &x_formal);
  apart.release();
  const SymbIdent f =
      new_generated_function(k.case_ident, ct->ct_result_type, lifted.body, std::move(lifted.formal_vars),
                             std::move(lifted.formal_types), lifted.locals, ci.ci_group_nr, cs);
  restore_old_fv_info_ptr_values(lifted.saved, ci, "restore_old_fv_info_ptr_values;67", cs);
  return make(cs, App{f, ExprArgs(*cs.cs_arena, lifted.actual), nilPtr<ExprInfo>()});
}

// ---------------------------------------------------------------------------
// Splits of a kept case

// Cuts the case before alternative n: the alternatives from n on, with the
// case's default, become a generated function that the rest calls as its
// default.
Case split_case_at(const ConvertInfo& ci, int32_t n, const Case& k, CaseType& ct, ConvertState& cs) {
  auto [ct_front, ct_rest] = split_case_type(n, ct);
  const ExprInfoPtr cell = cs.cs_expr_heap.newPtr(
      ExprInfo(EI_CaseTypeAndSplits{Shared<CaseType>(std::move(ct_rest)),
                                    new_case_splits(cs.cs_lists, SplitsInCase{No, {}, CaseKind(CaseKindUnknown{"2"})})}));
  cs.cs_lists.cl_written_cells.push_back(cell);
  auto [front, rest] = split_case_alternatives(n, k, *cs.cs_arena);
  rest.case_info_ptr = cell;
  const Expression* call = lift_case_into_function(ci, rest, cs);
  auto* info = std::get_if<EI_CaseTypeAndSplits>(&cs.cs_expr_heap.editPtr(k.case_info_ptr));
  if (info == nullptr) convertcases_rule_does_not_match("_match3");
  // See Note [The splits of a function's cases in one list] in
  // convertcases_private.h: looked up once the piece is lifted.
  if (info->splits >= cs.cs_lists.cl_splits.size()) selector_does_not_match();
  std::vector<SplitCase>& splits = cs.cs_lists.cl_splits[info->splits].sic_splits;
  splits.insert(splits.begin(), SplitCase{n, call});
  info->case_type = Shared<CaseType>(ct_front);
  ct = std::move(ct_front);
  front.case_default = call;
  return front;
}

Case apply_case_splits(const ConvertInfo& ci, const Case& k, ConvertState& cs) {
  const EI_CaseTypeAndSplits* info = case_splits(cs.cs_expr_heap.readPtr(k.case_info_ptr));
  if (info == nullptr) selector_does_not_match();
  // Nearly every case has no splits: only where it continues is read, not
  // a copy of all it records.
  const SplitsInCase& own = splits_of(*info, cs.cs_lists);
  if (own.sic_splits.empty()) {
    const Optional<NextAlt> next = own.sic_next_alternative;
    return add_default_to_case(next, k, cs.cs_expr_heap, cs.cs_lists);
  }
  const Shared<CaseType> ct = info->case_type;
  // Taken out of the record before the cuts, which make records of their
  // own: see Note [The splits of a function's cases in one list] in
  // convertcases_private.h.
  const Optional<NextAlt> next = own.sic_next_alternative;
  const std::vector<SplitCase> order = sorted_splits(own.sic_splits);
  Case k1 = add_default_to_case(next, k, cs.cs_expr_heap, cs.cs_lists);
  edit_case_splits(cs.cs_expr_heap, cs.cs_lists, k.case_info_ptr, "apply_case_splits").sic_splits.clear();
  CaseType current = *ct;
  for (const SplitCase& sc : order) k1 = split_case_at(ci, sc.sc_position, k1, current, cs);
  return k1;
}

// ---------------------------------------------------------------------------
// Lets

struct ConvertedLet {
  LetBinds strict;
  LetBinds lazy;
  const BoundVarNode* scope = nullptr;
};

// The bindings with their bound expressions converted, in their order.
LetBinds convert_binds(const ConvertInfo& ci, const LetBinds& binds, ConvertState& cs) {
  return LetBinds::build(*cs.cs_arena, binds.size(), [&](size_t i) {
    const LetBind& b = binds[i];
    return LetBind{b.lb_dst, convert(ci, b.lb_src, cs), b.lb_position};
  });
}

// The bindings converted in the scope that holds every variable of the let.
ConvertedLet convert_let_bindings(const Let& l, const ConvertInfo& ci, ConvertState& cs) {
  const auto* types = std::get_if<EI_LetType>(&cs.cs_expr_heap.readPtr(l.let_info_ptr));
  if (types == nullptr) convertcases_rule_does_not_match("_match0");
  const std::vector<AType>& ts = types->types;
  if (ts.size() != l.let_strict_binds.size() + l.let_lazy_binds.size())
    convertcases_rule_does_not_match("addLetVars");
  ConvertedLet out;
  out.scope = ci.ci_bound_vars;
  size_t i = 0;
  for (const LetBind& b : l.let_strict_binds) out.scope = in_front(b.lb_dst, ts[i++], out.scope, cs);
  for (const LetBind& b : l.let_lazy_binds) out.scope = in_front(b.lb_dst, ts[i++], out.scope, cs);
  const ConvertInfo inner = with_scope(ci, out.scope);
  out.strict = convert_binds(inner, l.let_strict_binds, cs);
  out.lazy = convert_binds(inner, l.let_lazy_binds, cs);
  return out;
}

template <class Body>
const Expression* convert_let(const ConvertInfo& ci, const Let& l, ConvertState& cs, Body body) {
  ConvertedLet bindings = convert_let_bindings(l, ci, cs);
  const Expression* b = body(with_scope(ci, bindings.scope), l.let_expr);
  return make(cs, Let{bindings.strict, bindings.lazy, b, l.let_info_ptr, l.let_position});
}

// ---------------------------------------------------------------------------
// Expressions in ordinary position

ExprArgs convert_args(const ConvertInfo& ci, const ExprArgs& args, ConvertState& cs) {
  return walk_args(args, *cs.cs_arena, cs.cs_lists.cl_walked, [&](const Expression* a) { return convert(ci, a, cs); });
}

std::vector<Selection> convert_selections(const ConvertInfo& ci, const std::vector<Selection>& selections,
                                          ConvertState& cs) {
  std::vector<Selection> out;
  out.reserve(selections.size());
  for (const Selection& sel : selections) {
    if (const auto* a = std::get_if<ArraySelection>(&sel)) {
      ArraySelection c = *a;
      c.index = convert(ci, a->index, cs);
      out.emplace_back(std::move(c));
    } else if (const auto* d = std::get_if<DictionarySelection>(&sel)) {
      DictionarySelection c = *d;
      c.index = convert(ci, d->index, cs);
      c.selections = convert_selections(ci, d->selections, cs);
      out.emplace_back(std::move(c));
    } else {
      out.push_back(sel);
    }
  }
  return out;
}

const Expression* convert_fail(const ConvertInfo& ci, const FailExpr& f, ConvertState& cs) {
  // The generated function outlives a lifted body this may lie in.
  Arena& kept = cs.cs_module_arena;
  const Type* a = kept.make<Type>(TV{TypeVar{Ident{kept.name("a"), nilPtr<SymbolTableEntry>()}, {}}});
  const SymbIdent symbol = new_generated_function(f.ident, AType{TypeAttribute(TA_None{}), a},
                                                  kept.make<Expression>(FailExpr{f.ident}), {}, {}, {}, ci.ci_group_nr, cs);
  return make(cs, App{symbol, ExprArgs(), nilPtr<ExprInfo>()});
}

// Note [A level of a chain of applications keeps a small frame]
// A list denotation of n elements is a chain of n applications of Cons,
// each the last argument of the one before, and a walk that recurses once
// a level of it takes, at a million elements, a megabyte of stack for
// every byte of a level's frame. An application's last argument is walked
// after its other arguments, and the application's argument list and node
// are made right after it: so the walks of the case conversion keep each
// level's application and its other arguments' results and go on with the
// last argument in a loop, then make the kept levels' lists and nodes from
// the innermost outwards, the same calls in the same order as the
// recursion, on a few dozen bytes of heap a level. The other kinds of
// expression build larger temporaries (selections, fields, the state of a
// split); they are walked by a function of their own, out of line, so
// that the frame of a walk that recurses through applications (an
// element's own nesting, an application's other arguments) holds only an
// application's room.
[[gnu::noinline]] const Expression* convert_other_expression(const ConvertInfo& ci, const Expression* e,
                                                              ConvertState& cs) {
  return std::visit(
      overloaded{
          [&](const ExprApp& a) {
            const Expression* fun = convert(ci, a.fun, cs);
            return make(cs, ExprApp{fun, convert_args(ci, a.args, cs)});
          },
          [&](const Let& l) {
            return convert_let(ci, l, cs, [&](const ConvertInfo& inner, const Expression* b) {
              return convert(inner, b, cs);
            });
          },
          [&](const MatchExpr& m) { return make(cs, MatchExpr{m.constructor, convert(ci, m.expr, cs)}); },
          [&](const ExprSelection& s) {
            const Expression* x = convert(ci, s.expr, cs);
            return make(cs, ExprSelection{s.kind, x, convert_selections(ci, s.selections, cs)});
          },
          [&](const Update& u) {
            const Expression* x = convert(ci, u.expr, cs);
            std::vector<Selection> selections = convert_selections(ci, u.selections, cs);
            return make(cs, Update{x, std::move(selections), convert(ci, u.value, cs)});
          },
          [&](const RecordUpdate& u) {
            const Expression* x = convert(ci, u.expr, cs);
            std::vector<FieldUpdate> fields(u.fields.begin(), u.fields.end());
            for (FieldUpdate& f : fields) f.bind_src = convert(ci, f.bind_src, cs);
            return make(cs, RecordUpdate{u.constructor, x, FieldUpdates(*cs.cs_arena, fields)});
          },
          [&](const TupleSelect& t) { return make(cs, TupleSelect{t.tuple, t.index, convert(ci, t.expr, cs)}); },
          [&](const CaseExpr& k) {
            SplitState ss{cs.cs_expr_heap, cs.cs_var_heap, cs.cs_lists};
            split_guards_of_case(SplitInfo{No, false}, *k, ss);
            return lift_case_into_function(ci, *k, cs);
          },
          [&](const FailExpr& f) { return convert_fail(ci, f, cs); },
          [&](const auto&) { return kept_node(e, cs); },
      },
      static_cast<const ExpressionBase&>(*e));
}

// Note [An application that did not change is kept]
// The distribution and the conversion each rebuilt every application of a
// body, though in most of them (every cons of a list denotation of
// constants, a call of constants or of variables the conversion keeps) no
// argument changes: the conversion's copies held, at a million elements,
// 72 MB of the module's arena to the end of the run. An application whose
// walked arguments are all the ones it had is handed back itself, the same
// symbol, arguments and cell that a copy would hold, when it outlives the
// converted body: always in the distribution, which walks the body's own
// nodes, and in the conversion unless it lies in an arena that goes before
// the result: the distribution's, rewound after the function, or that of
// the counted bodies, dropped after the conversion (as kept_node keeps a
// leaf), or while it converts a body apart (see Note [What a body
// converted apart need not copy]).
// Nothing writes a node once it is made, and the converted body takes the
// place of the one it came from, so no node is reached from two bodies.
// See Note [A level of a chain of applications keeps a small frame].
const Expression* convert_application_chain(const ConvertInfo& ci, const Expression* outermost, ConvertState& cs) {
  const DyingArenas dies = dying_for_conversion(cs);
  // An argument that is a literal or a variable is a leaf the conversion
  // keeps: it is kept here rather than through the walk's dispatch, since
  // most arguments are.
  auto walk = [&](const Expression* a) -> const Expression* {
    if (finished(a, cs)) return a;
    if (std::holds_alternative<BasicExpr>(*a) || std::holds_alternative<Var>(*a))
      return kept_leaf(a, dies, *cs.cs_arena);
    return convert(ci, a, cs);
  };
  return rebuild_application_chain(
      outermost, cs.cs_lists.cl_walked, walk,
      [&](const Expression* node) { return !dies.hold(node, cs.cs_module_arena); },
      [&](const Expression* const*, size_t) -> Arena& { return *cs.cs_arena; },
      [&](const Expression* a) { return !finished(a, cs); },
      [&](const App& app, ExprArgs args, Arena&) { return make(cs, App{app.app_symbol, args, app.app_info_ptr}); });
}

const Expression* convert_expression(const ConvertInfo& ci, const Expression* e, ConvertState& cs) {
  if (std::holds_alternative<App>(*e)) return convert_application_chain(ci, e, cs);
  // A variable or a literal, the most common of the rest, without the
  // walk's dispatch.
  if (std::holds_alternative<Var>(*e) || std::holds_alternative<BasicExpr>(*e))
    return kept_leaf(e, dying_for_conversion(cs), *cs.cs_arena);
  return convert_other_expression(ci, e, cs);
}

const Expression* convert(const ConvertInfo& ci, const Expression* e, ConvertState& cs) {
  if (finished(e, cs)) return e;
  return with_stack_room([&] { return convert_expression(ci, e, cs); });
}

// ---------------------------------------------------------------------------
// Conditions

const Expression* convert_condition(const ConvertInfo& ci, const Expression* e, ConvertState& cs);

const Expression* convert_branch(const ConvertInfo& ci, const Expression* p, ConvertState& cs) {
  if (const auto* l = std::get_if<Let>(p)) {
    return convert_let(ci, *l, cs, [&](const ConvertInfo& inner, const Expression* b) {
      return convert_condition(inner, b, cs);
    });
  }
  return convert_condition(ci, p, cs);
}

const Expression* convert_condition(const ConvertInfo& ci, const Expression* e, ConvertState& cs) {
  return with_stack_room([&]() -> const Expression* {
    if (const Case* k = get_boxed_if<CaseExpr>(e)) {
      if (const Optional<IfThenElse> shape = if_then_else_shape(*k)) {
        const ReadAlternatives read(*k, cs);
        const Expression* c = convert_condition(ci, shape->condition, cs);
        const Expression* t = convert_branch(ci, shape->then_part, cs);
        const Expression* o = convert_branch(ci, shape->else_part, cs);
        return make(cs, Conditional{c, t, o});
      }
    }
    return convert(ci, e, cs);
  });
}

const Expression* convert_guard(const ConvertInfo& ci, const Expression* guard, ConvertState& cs) {
  return is_condition_tree(guard) ? convert_condition(ci, guard, cs) : convert(ci, guard, cs);
}

// ---------------------------------------------------------------------------
// Root cases

const Expression* build_guard_conditional(bool sign, const Expression* guard, const Expression* then_part,
                                          Optional<const Expression*> else_part, ConvertState& cs) {
  if (sign) return make(cs, Conditional{guard, then_part, else_part});
  if (else_part) return make(cs, Conditional{guard, *else_part, then_part});
  const Expression* negated = make(cs, Conditional{guard, make(cs, BasicExpr{BasicValue(BVB{false})}),
                                                   make(cs, BasicExpr{BasicValue(BVB{true})})});
  return make(cs, Conditional{negated, then_part, No});
}

const Expression* convert_boolean_case_into_guard(const ConvertInfo& ci, const Expression* guard,
                                                  const BasicAlternatives& alts, OptionalExpr fallback,
                                                  ConvertState& cs) {
  const BVB* first = alts.empty() ? nullptr : std::get_if<BVB>(&alts[0].bp_value);
  if (first == nullptr) convertcases_rule_does_not_match("convert_boolean_case_into_guard;116");
  const bool sign = first->value;
  const Expression* g = convert_guard(ci, guard, cs);
  const Expression* then_part = convert_root(ci, alts[0].bp_expr, cs);
  Optional<const Expression*> else_part = No;
  bool found = false;
  for (size_t i = 1; i < alts.size() && !found; ++i) {
    const BVB* b = std::get_if<BVB>(&alts[i].bp_value);
    if (b == nullptr) convertcases_rule_does_not_match("convert_to_else_part;114");
    const Expression* converted = convert_root(ci, alts[i].bp_expr, cs);
    if (b->value != sign) {
      else_part = converted;
      found = true;
    }
  }
  if (!found && fallback) else_part = convert_root(ci, *fallback, cs);
  return build_guard_conditional(sign, g, then_part, else_part, cs);
}

const BoundVarNode* with_pattern_vars(const PatternVars& vars, const std::vector<AType>& types,
                                      const BoundVarNode* scope, ConvertState& cs) {
  if (vars.size() != types.size()) convertcases_rule_does_not_match("exactZip`");
  if (vars.empty()) return scope;
  // One node for the lot, in the order a node for each, put in front from
  // the last on, gave them: the first innermost.
  return cs.cs_distribute_arena.make<BoundVarNode>(
      BoundVarNode{vars[0], types[0], scope, vars.begin() + 1, types.data() + 1, vars.size() - 1});
}

// Note [The next alternative's types fetched ahead]
// The types of a constructor's arguments, which every alternative with
// pattern variables reads first, are lists of the case's type made when
// the body was typed: at 1,000,000 lines they lie far from the body and
// from each other, and the first read of each was a wait for memory. So
// the next alternative's list, and the next pattern, are asked for while
// the alternative before them is converted; the case's type, as its
// conversion begins, and the table of those lists, before its scrutinee
// is converted.
AlgebraicAlternatives convert_root_algebraic(const ConvertInfo& ci, const AlgebraicAlternatives& ps,
                                             const std::vector<std::vector<AType>>& types, ConvertState& cs) {
  if (ps.size() != types.size()) convertcases_rule_does_not_match("exactZip`");
  return AlgebraicAlternatives::build(*cs.cs_arena, ps.size(), [&](size_t i) {
    if (i + 1 < types.size()) {
      fetch_ahead(types[i + 1].data());
      fetch_record_ahead(&ps[i + 1]);
    }
    AlgebraicPattern p = ps[i];
    const ConvertInfo inner = with_scope(ci, with_pattern_vars(p.ap_vars, types[i], ci.ci_bound_vars, cs));
    p.ap_vars = kept_vars(p.ap_vars, dying_for_conversion(cs), *cs.cs_arena);
    p.ap_expr = convert_root(inner, p.ap_expr, cs);
    return p;
  });
}

CasePatterns convertRootCasesCasePatterns(const ConvertInfo& ci, const CasePatterns& g,
                                          const std::vector<std::vector<AType>>& types, ConvertState& cs) {
  if (const auto* b = std::get_if<BasicPatterns>(&g)) {
    const BasicAlternatives out = BasicAlternatives::build(*cs.cs_arena, b->patterns.size(), [&](size_t i) {
      BasicPattern p = b->patterns[i];
      p.bp_expr = convert_root(ci, p.bp_expr, cs);
      return p;
    });
    return CasePatterns(BasicPatterns{b->type, out});
  }
  if (const auto* a = std::get_if<AlgebraicPatterns>(&g)) {
    if (a->patterns.size() != types.size())
      internal_error_on_stderr("convertRootCasesCasePatterns error number of cases " +
                               std::to_string(a->patterns.size()) + " <> " + std::to_string(types.size()));
    return CasePatterns(AlgebraicPatterns{a->type, convert_root_algebraic(ci, a->patterns, types, cs)});
  }
  if (const auto* o = std::get_if<OverloadedListPatterns>(&g))
    return CasePatterns(OverloadedListPatterns{o->type, o->decons, convert_root_algebraic(ci, o->patterns, types, cs)});
  convertcases_rule_does_not_match("convertRootCasesCasePatterns");
}

const Expression* convert_root_case(const ConvertInfo& ci, const Case& k, ConvertState& cs) {
  const EI_CaseTypeAndSplits* info = case_splits(cs.cs_expr_heap.readPtr(k.case_info_ptr));
  if (info == nullptr) selector_does_not_match();
  // Read where it lies: every test of the kind, and the stop, comes before
  // the splits of the case are applied, which may write its cell and make
  // records of splits (see Note [The splits of a function's cases in one
  // list] in convertcases_private.h).
  const SplitsInCase& own = splits_of(*info, cs.cs_lists);
  const CaseKind& kind = own.sic_case_kind;
  if (equal_case_kind(kind, CaseKind(CaseKindGuard{}))) {
    const ReadAlternatives read(k, cs);
    const auto* b = std::get_if<BasicPatterns>(&k.case_guards);
    if (b == nullptr || !std::holds_alternative<BT_Bool>(b->type))
      internal_error_on_stderr("convertcases, convertRootCases: bool patterns expected");
    // A guard reads only the scrutinee and the default of the case its
    // splits give: without splits (nearly every one) the default is found
    // without a copy of the case.
    if (own.sic_splits.empty()) {
      const Optional<NextAlt> next = own.sic_next_alternative;
      const OptionalExpr fallback = default_with_next(next, k, cs.cs_expr_heap, cs.cs_lists);
      return convert_boolean_case_into_guard(ci, k.case_expr, b->patterns, fallback, cs);
    }
    const Case k1 = apply_case_splits(ci, k, cs);
    return convert_boolean_case_into_guard(ci, k1.case_expr, b->patterns, k1.case_default, cs);
  }
  if (equal_case_kind(kind, CaseKind(CaseKindLeave{}))) {
    // See Note [The next alternative's types fetched ahead].
    fetch_record_ahead(&info->case_type.get());
    const ReadAlternatives read(k, cs);
    Case k1 = apply_case_splits(ci, k, cs);
    const EI_CaseTypeAndSplits* again = case_splits(cs.cs_expr_heap.readPtr(k1.case_info_ptr));
    if (again == nullptr) convertcases_rule_does_not_match("_match4");
    const Shared<CaseType> ct = again->case_type;
    if (const auto& cons_types = ct->ct_cons_types; !cons_types.empty())
      fetch_lines_ahead(cons_types.data(), cons_types.size() * sizeof(cons_types[0]));
    k1.case_expr = convert(ci, k1.case_expr, cs);
    k1.case_guards = convertRootCasesCasePatterns(ci, k1.case_guards, ct->ct_cons_types, cs);
    if (k1.case_default) k1.case_default = convert_root(ci, *k1.case_default, cs);
    return case_node(*cs.cs_arena, std::move(k1));
  }
  if (equal_case_kind(kind, CaseKind(CaseKindTransform{}))) return lift_case_into_function(ci, k, cs);
  internal_error_on_stderr("convertRootCases, unknown casekind " + std::get<CaseKindUnknown>(kind).text);
}

const Expression* convert_root(const ConvertInfo& ci, const Expression* e, ConvertState& cs) {
  if (finished(e, cs)) return e;
  return with_stack_room([&]() -> const Expression* {
    if (const auto* l = std::get_if<Let>(e)) {
      return convert_let(ci, *l, cs, [&](const ConvertInfo& inner, const Expression* b) {
        return convert_root(inner, b, cs);
      });
    }
    if (const Case* k = get_boxed_if<CaseExpr>(e)) return convert_root_case(ci, *k, cs);
    if (std::holds_alternative<FailExpr>(*e)) return kept_node(e, cs);
    return convert(ci, e, cs);
  });
}

}  // namespace

const Expression* convertRootCases(const ConvertInfo& ci, const Expression* e, ConvertState& cs) {
  return convert_root(ci, e, cs);
}

}  // namespace ovc
