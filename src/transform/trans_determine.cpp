// The producer classification of a consumer application: which argument,
// if any, is fused into the consumer, and the arguments the fused call
// gets.

#include <utility>

#include "transform/trans_private.h"

namespace ovc {

// Walks the consumer's arguments from left to right and stops at the first that can be a producer,
// so one call finds at most one. A candidate goes through a short-lived Classification, which
// shares two results with the walk: the producer list, indexed by argument position, and the
// growing list of call arguments. It either appends the argument itself, or stores a producer and
// appends what the fused call passes in its place. Arguments behind the producer are copied over
// unclassified.
bool producer_body_ok(const Expression* e) {
  if (std::holds_alternative<AnyCodeExpr>(*e) || std::holds_alternative<ABCCodeExpr>(*e)) return false;
  // Only the outermost let is tested; strict bindings deeper in the body do not refuse it.
  if (const auto* l = std::get_if<Let>(e)) return l->let_strict_binds.empty();
  return true;
}

bool result_is_function_type(const Optional<SymbolType>& type) {
  return type && std::holds_alternative<TFun>(*type->st_result.at_type);
}

bool is_function_symbol(const SymbKind& kind) {
  return std::holds_alternative<SK_Function>(kind) || std::holds_alternative<SK_LocalMacroFunction>(kind);
}

// The position after k decides, not k itself: an argument the consumer
// does not use goes only where the next one is lazy.
bool arg_may_be_dropped(int32_t k, const Optional<SymbolType>& type) {
  return !type || !arg_is_strict(k + 1, type->st_args_strictness);
}

// Takes the boxed type that determineProducers passes on. A missing type gives no strictness to
// consult, so the answer is yes.
bool arg_may_be_dropped(int32_t k, const SymbolTypeBox& type) {
  return !type || !arg_is_strict(k + 1, type->st_args_strictness);
}

namespace {

std::pair<int32_t, int32_t> function_global(const SymbKind& kind, const ReadOnlyTI& ro) {
  if (const auto* f = std::get_if<SK_Function>(&kind)) return {f->global.glob_object, f->global.glob_module};
  // A local macro function carries only an index; pairing it with the main module lets the caller
  // compare modules the same way for both kinds.
  if (const auto* l = std::get_if<SK_LocalMacroFunction>(&kind)) return {l->index, ro.ro_main_module};
  rule_does_not_match("function_global", "trans");
}

const FunctionBody& body_of(const FunDef& fd) { return fd.fun_body; }

bool is_expanding(const FunctionBody& body) { return std::holds_alternative<Expanding>(body); }

class Classification {
 public:
  Classification(const ConsumerFlags& flags, bool linear, const ReadOnlyTI& ro, TransformInfo& ti,
                 ProducerVector& producers, int32_t k)
      : flags_(flags), linear_(linear), ro_(ro), ti_(ti), producers_(producers), k_(k) {}

  // The arguments that stand for the application in the fused call, put
  // after those in out (nearly always the argument itself, which took a
  // list of its own for each argument); the producer, if any, at position
  // k.
  void of_argument(const Expression* e, std::vector<const Expression*>& out) {
    const auto* app = std::get_if<App>(e);
    if (app == nullptr) return out.push_back(e);
    of_application(e, *app, out);
  }

 private:
  void of_application(const Expression* e, const App& a, std::vector<const Expression*>& out) {
    const SymbKind& kind = a.app_symbol.symb_kind;
    const auto n = static_cast<int32_t>(a.app_args.size());
    if (std::holds_alternative<SK_Constructor>(kind)) return of_constructor(e, a, out);
    if (const auto* g = std::get_if<SK_GeneratedFunction>(&kind)) {
      const auto* gf = std::get_if<FI_Function>(&ti_.ti_fun_heap.readPtr((*g)->fun_ptr));
      if (gf == nullptr) selector_does_not_match();
      const FunDef& fd = gf->gf_fun_def;
      // A call with too few or too many arguments cannot stand for the body, so it can only be
      // recorded as curried. Linearity is not asked here.
      if (n != fd.fun_arity) {
        if (flags_.property_bit_1 || ro_.ro_fusion()) return record(PR_Curried{a.app_symbol, n}, a, out);
        return out.push_back(e);
      }
      // The order matters: generated_body_is_transformed must answer before std::get, which would
      // throw on an Expanding body.
      if (gf->gf_cons_args.cc_can_produce() && generated_body_is_transformed(fd.fun_body) && ro_.ro_fusion() &&
          linear_ && producer_body_ok(std::get<TransformedBody>(fd.fun_body).tb_rhs))
        return record(PR_GeneratedFunction{a.app_symbol, n, (*g)->index}, a, out);
      // A call with all its arguments can still count as curried when its result is itself a
      // function.
      if (!flags_.arg_count_differs && !is_expanding(fd.fun_body) &&
          (flags_.property_bit_1 || flags_.variable_args_only) && linear_ && result_is_function_type(type_of(fd)))
        return record(PR_Curried{a.app_symbol, n}, a, out);
      return out.push_back(e);
    }
    if (is_function_symbol(kind)) {
      const auto [i, m] = function_global(kind, ro_);
      const int32_t arity = m == ro_.ro_main_module
                                ? ovc::at(ti_.ti_fun_defs, i).fun_arity
                                : imported_arity(ovc::at(ovc::at(ro_.ro_imported_fun_types, m).ovd_functions, i));
      if (n != arity) {
        if (flags_.property_bit_1 || ro_.ro_fusion()) return record(PR_Curried{a.app_symbol, n}, a, out);
        return out.push_back(e);
      }
      // Fully applied imported functions stay arguments. The bound on i also guards the look-up in
      // ti_cons_args below, since a function may have no classes there.
      if (m != ro_.ro_main_module || i >= static_cast<int32_t>(ti_.ti_cons_args.size())) return out.push_back(e);
      const FunDef& fd = ovc::at(ti_.ti_fun_defs, i);
      if (ro_.ro_fusion() && linear_ && producer_body_ok(transformed_rhs(fd)) &&
          ovc::at(ti_.ti_cons_args, i).cc_can_produce() && !flags_.arg_count_differs)
        return record(PR_Function{a.app_symbol, n, i}, a, out);
      if (!flags_.arg_count_differs && !is_expanding(body_of(fd)) && flags_.property_bit_1 && linear_ &&
          result_is_function_type(type_of(fd)))
        return record(PR_Curried{a.app_symbol, n}, a, out);
      return out.push_back(e);
    }
    return out.push_back(e);
  }

  void of_constructor(const Expression* e, const App& a, std::vector<const Expression*>& out) {
    // The nil test has to precede the heap read. Only a constructor whose information is
    // EI_DictionaryType goes further.
    if (a.app_info_ptr.isNil()) return out.push_back(e);
    const auto* dictionary = std::get_if<EI_DictionaryType>(&ti_.ti_symbol_heap.readPtr(a.app_info_ptr));
    if (dictionary == nullptr) return out.push_back(e);
    std::optional<CopiedExpressions> copied = copy_dictionary_arguments(a.app_args, ti_.ti_var_heap, ti_.ti_arena);
    if (!copied) return out.push_back(e);
    App copy = a;
    copy.app_args = ExprArgs(ti_.ti_arena, copied->exprs.data(), copied->exprs.size());
    // The old variables go to the call in the same order as new_vars becomes parameters, so the
    // two must stay in step. For arguments x and (g y x), both lists hold y's entry, then x's; the
    // second x adds nothing.
    for (const BoundVar& v : copied->old_vars) out.push_back(ti_.ti_arena.make<Expression>(Var{v}));
    ovc::at(producers_, k_) = Producer(PR_Class{std::move(copy), std::move(copied->new_vars), dictionary->type});
  }

  // The producer's own arguments take its place: for f a (g x y) b, out grows from a to a, x, y,
  // and determineProducers then adds b.
  void record(Producer p, const App& a, std::vector<const Expression*>& out) {
    ovc::at(producers_, k_) = std::move(p);
    out.insert(out.end(), a.app_args.begin(), a.app_args.end());
  }

  // An Expanding body is not transformed yet; any body but the two is a
  // fault of the classification's input.
  static bool generated_body_is_transformed(const FunctionBody& body) {
    if (std::holds_alternative<TransformedBody>(body)) return true;
    if (std::holds_alternative<Expanding>(body)) return false;
    rule_does_not_match("producer_of_application", "trans");
  }
  static const Expression* transformed_rhs(const FunDef& fd) {
    const auto* body = std::get_if<TransformedBody>(&fd.fun_body);
    if (body == nullptr) selector_does_not_match();
    return body->tb_rhs;
  }
  static Optional<SymbolType> type_of(const FunDef& fd) {
    if (!fd.fun_type) return No;
    return *fd.fun_type;
  }
  // Each class context is passed as one more argument: st_arity 2 with one context gives 3.
  static int32_t imported_arity(const FunType& ft) {
    return ft.ft_type.st_arity + static_cast<int32_t>(ft.ft_type.st_context.size());
  }

  const ConsumerFlags& flags_;
  bool linear_;
  const ReadOnlyTI& ro_;
  TransformInfo& ti_;
  ProducerVector& producers_;
  int32_t k_;
};

}  // namespace

DeterminedProducers determineProducers(const ConsumerFlags& flags, const SymbolTypeBox& consumer_type,
                                       const ConsClasses& classes, ExprArgsView args, ProducerVector producers,
                                       const ReadOnlyTI& ro, TransformInfo& ti) {
  std::vector<const Expression*> out;
  out.reserve(args.size());
  for (size_t k = 0; k < args.size(); ++k) {
    // Checked per argument as the walk reaches it, so arguments behind a producer are not tested.
    if (k >= classes.cc_args.size() || k >= classes.cc_linear_bits.size())
      rule_does_not_match("determineProducers", "trans");
    const int32_t c = classes.cc_args[k];
    const auto position = static_cast<int32_t>(k);
    if (c == -3) {
      Classification classify(flags, classes.cc_linear_bits[k], ro, ti, producers, position);
      classify.of_argument(args[k], out);
      // of_argument returns nothing, so the slot at this position tells whether a producer was
      // found.
      if (is_producer(ovc::at(producers, position))) {
        out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(k) + 1, args.end());
        break;
      }
      continue;
    }
    // An unused argument takes the single producer place and adds nothing to out. With f a b c,
    // where b is classed -1 and position 2 is lazy, the call keeps a and c.
    if (ro.ro_fusion() && c == -1 && arg_may_be_dropped(position, consumer_type)) {
      ovc::at(producers, position) = Producer(PR_Unused{});
      out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(k) + 1, args.end());
      break;
    }
    out.push_back(args[k]);
  }
  return DeterminedProducers{std::move(producers), std::move(out)};
}

}  // namespace ovc
