#include "backend/backendpreprocess.h"

#include "core/deepstack.h"
#include "core/general.h"
#include "core/syntax_compare.h"

namespace ovc {

namespace {

struct SequenceState {
  int32_t ss_sequence_number = 0;
  VarHeap& ss_var_heap;
  const Ident& ss_alias_ident;
};

void assignSequenceNumber(VarInfoPtr ptr, SequenceState& ss) {
  const VarInfo& info = ss.ss_var_heap.readPtr(ptr);
  if (std::holds_alternative<VI_SequenceNumber>(info) || std::holds_alternative<VI_AliasSequenceNumber>(info))
    return;
  ss.ss_var_heap.writePtr(ptr, VarInfo(VI_SequenceNumber{ss.ss_sequence_number}));
  ++ss.ss_sequence_number;
}

void sequence(const Expression* expr, SequenceState& ss);

void sequence(std::span<const Expression* const> exprs, SequenceState& ss) {
  for (const Expression* e : exprs) sequence(e, ss);
}

void sequence(const Selection& selection, SequenceState& ss) {
  if (const auto* a = std::get_if<ArraySelection>(&selection))
    sequence(a->index, ss);
  else if (const auto* d = std::get_if<DictionarySelection>(&selection))
    sequence(d->index, ss);
}

// The variable a strict alias binding renames, when the binding is one:
// the marker applied to a variable first. The null cell is tested before
// identifiers are compared, since their comparison may not meet it.
const BoundVar* strict_alias_target(const Expression* src, const Ident& alias_ident) {
  const auto* app = std::get_if<App>(src);
  if (app == nullptr || isNilPtr(app->app_symbol.symb_name.id_info) || !(app->app_symbol.symb_name == alias_ident))
    return nullptr;
  if (app->app_args.empty()) return nullptr;
  return std::get_if<Var>(app->app_args.front());
}

// Only the bound variable is treated; the bound expression is not walked.
void sequence(const LetBind& bind, SequenceState& ss) {
  if (const BoundVar* v = strict_alias_target(bind.lb_src, ss.ss_alias_ident)) {
    assignSequenceNumber(v->var_info_ptr, ss);
    const VarInfo& info = ss.ss_var_heap.readPtr(v->var_info_ptr);
    // An alias of an alias names the variable the first one renames.
    BoundVar target = *v;
    if (const auto* alias = std::get_if<VI_AliasSequenceNumber>(&info)) target = *alias;
    ss.ss_var_heap.writePtr(bind.lb_dst.fv_info_ptr, VarInfo(VI_AliasSequenceNumber{target}));
    return;
  }
  assignSequenceNumber(bind.lb_dst.fv_info_ptr, ss);
}

void sequence(std::span<const AlgebraicPattern> patterns, SequenceState& ss) {
  for (const AlgebraicPattern& p : patterns) {
    for (const FreeVar& v : p.ap_vars) assignSequenceNumber(v.fv_info_ptr, ss);
    sequence(p.ap_expr, ss);
  }
}

void sequence(const CasePatterns& patterns, SequenceState& ss) {
  if (const auto* alg = std::get_if<AlgebraicPatterns>(&patterns)) {
    sequence(std::span<const AlgebraicPattern>(alg->patterns), ss);
  } else if (const auto* list = std::get_if<OverloadedListPatterns>(&patterns)) {
    sequence(std::span<const AlgebraicPattern>(list->patterns), ss);
  } else if (const auto* basic = std::get_if<BasicPatterns>(&patterns)) {
    for (const BasicPattern& p : basic->patterns) sequence(p.bp_expr, ss);
  } else {
    rule_does_not_match("sequence;20", "backendpreprocess");
  }
}

void sequence(const Expression* expr, SequenceState& ss) {
  // The walk of a level is inlined into its check for room (see Note [The
  // check for stack room stays in the caller] in core/deepstack.h): called
  // through it, each level was one more call.
  with_stack_room([&]() __attribute__((always_inline)) {
    // A list denotation is a chain of applications, each the last argument
    // of the one before: the walk goes on with an application's last
    // argument in a loop and recurses into the others alone, in the same
    // order as before, so that the chain costs no stack.
    while (const auto* app = std::get_if<App>(expr)) {
      const std::span<const Expression* const> args(app->app_args);
      if (args.empty()) return;
      for (size_t i = 0; i + 1 < args.size(); ++i) sequence(args[i], ss);
      expr = args.back();
    }
    if (const auto* app = std::get_if<ExprApp>(expr)) {
      sequence(app->fun, ss);
      sequence(std::span<const Expression* const>(app->args), ss);
    } else if (const auto* let = std::get_if<Let>(expr)) {
      for (const LetBind& b : let->let_strict_binds) sequence(b, ss);
      for (const LetBind& b : let->let_lazy_binds) sequence(b, ss);
      sequence(let->let_expr, ss);
    } else if (const auto* c = get_boxed_if<CaseExpr>(expr)) {
      sequence(c->case_expr, ss);
      sequence(c->case_guards, ss);
      if (c->case_default) sequence(*c->case_default, ss);
    } else if (const auto* cond = std::get_if<Conditional>(expr)) {
      sequence(cond->if_cond, ss);
      sequence(cond->if_then, ss);
      if (cond->if_else) sequence(*cond->if_else, ss);
    } else if (const auto* sel = std::get_if<ExprSelection>(expr)) {
      sequence(sel->expr, ss);
      for (const Selection& s : sel->selections) sequence(s, ss);
    } else if (const auto* code = get_boxed_if<AnyCodeExpr>(expr)) {
      for (const auto& out : code->outputs) assignSequenceNumber(out.bind_dst.fv_info_ptr, ss);
    }
  });
}

const TransformedBody& transformed_body(const FunctionBody& body) {
  const auto* tb = std::get_if<TransformedBody>(&body);
  if (tb == nullptr) internal_error_on_stderr("preprocess (FunctionBody): unknown body");
  return *tb;
}

void sequence(const FunctionBody& body, SequenceState& ss) {
  const TransformedBody* tb = &transformed_body(body);
  for (const FreeVar& v : tb->tb_args) assignSequenceNumber(v.fv_info_ptr, ss);
  sequence(tb->tb_rhs, ss);
}

}  // namespace

void preprocess_for_back_end(const Ident& alias_ident, std::span<const int32_t> function_indices,
                             const OviModule& ovi_module, VarHeap& var_heap) {
  for (int32_t i : function_indices) {
    if (i < 0 || static_cast<size_t>(i) >= ovi_module.ovi_functions.size()) index_out_of_range();
    SequenceState ss{0, var_heap, alias_ident};
    sequence(ovi_module.ovi_functions[static_cast<size_t>(i)].fun_body, ss);
  }
}

void check_bodies_for_back_end(std::span<const int32_t> function_indices, const OviModule& ovi_module) {
  for (int32_t i : function_indices) {
    if (i < 0 || static_cast<size_t>(i) >= ovi_module.ovi_functions.size()) index_out_of_range();
    transformed_body(ovi_module.ovi_functions[static_cast<size_t>(i)].fun_body);
  }
}

}  // namespace ovc
