// The generation of fused functions: the arguments and types a fused
// function takes from its consumer and producers, the function itself, and
// the transformation of a consumer application into a call of one.

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "core/syntax_print.h"
#include "transform/trans.h"
#include "transform/trans_generate.h"
#include "transform/transform.h"
#include "typesupport/typesupport.h"
#include "typing/type_records.h"

namespace ovc {

// ---------------------------------------------------------------------------
// Producer pieces of the argument determination

Optional<ConsClasses> cons_classes_of_symbol(const SymbKind& kind, const ReadOnlyTI& ro,
                                             const std::vector<ConsClasses>& cons_args, int32_t a, int32_t b,
                                             const FunctionHeap& fun_heap) {
  if (const auto* f = std::get_if<SK_Function>(&kind)) {
    if (f->global.glob_module == ro.ro_main_module && f->global.glob_object < a)
      return at(cons_args, f->global.glob_object);
    return No;
  }
  if (const auto* l = std::get_if<SK_LocalMacroFunction>(&kind)) {
    if (l->index < a) return at(cons_args, l->index);
    return No;
  }
  if (const auto* g = std::get_if<SK_GeneratedFunction>(&kind)) {
    const int32_t k = (*g)->index;
    if (k < a) return at(cons_args, k);
    if (k < b) internal_error_on_stderr("sanity check failed in module trans");
    return generated_function_of_info(fun_heap.readPtr((*g)->fun_ptr)).gf_cons_args;
  }
  if (std::holds_alternative<SK_Constructor>(kind)) return No;
  rule_does_not_match("cons_classes_of_symbol", "trans");
}

std::vector<Ident> producer_body_and_arguments(const Producer& p, const ReadOnlyTI& ro, const TransformInfo& ti) {
  if (const auto* c = std::get_if<PR_Constructor>(&p); c != nullptr && std::holds_alternative<SK_Constructor>(c->symb.symb_kind))
    return producer_argument_names_or_default(c->arity, FunctionBody(NoBody{}), ti.ti_arena);
  if (const auto* c = std::get_if<PR_Curried>(&p)) {
    if (const auto* f = std::get_if<SK_Function>(&c->symb.symb_kind); f != nullptr && f->global.glob_module != ro.ro_main_module)
      return producer_argument_names_or_default(c->arity, FunctionBody(NoBody{}), ti.ti_arena);
  }
  const auto [symb, arity] = get_producer_symbol(p);
  const FunDef& fd = get_fun_def(symb.symb_kind, ro.ro_main_module, ti.ti_fun_defs, ti.ti_fun_heap);
  return producer_argument_names_or_default(arity, fd.fun_body, ti.ti_arena);
}

namespace {

// The state of the argument determination. The lists are built from the
// last position to the first and so kept newest at the back; they are
// turned round at the end.
struct DetermineArgsState {
  std::vector<FreeVar> das_vars;
  std::vector<ATypesWithStrictness> das_arg_types;
  int32_t das_next_attr_nr = 0;
  std::vector<bool> das_linear_bits;
  std::vector<int32_t> das_cons_classes;
  std::vector<UniquenessRequirement> das_requirements;
  Substitution das_subst;
};

}  // namespace

// Note [The arrow of a curried producer]
// A function applied to some of its arguments is a closure holding them:
// when one of them is unique the closure is; otherwise its attribute is a
// new temporary that each applied argument's attribute is coerced to, so
// that the consumer decides whether the closure is unique. The arrows
// inside are given the attributes the closure has once it holds the next
// arguments too, as the typing gives a curried function's. Plain
// non-unique arrows would refuse a consumer that demands a unique function
// of a closure of non-unique arguments, which the typing allowed.

AType curried_producer_type(int32_t applied, const AType& result, std::span<const AType> args, int32_t& next_attr_nr,
                            std::vector<AttrCoercion>& coercions, Arena& arena) {
  const SplitArgs split = split_producer_args(applied, args);
  TypeAttribute closure = TypeAttribute(TA_Unique{});
  if (!split.sa_unique) {
    const int32_t m = next_attr_nr++;
    coercions_to_attribute(coercions, split.sa_first, m);
    closure = TypeAttribute(TA_TempVar{m});
  }
  return curried_function_type(split.sa_rest, result, closure, coercions, next_attr_nr, arena);
}

AType check_producer_arity(int32_t n, const SymbolType& t, int32_t& next_attr_nr, std::vector<AttrCoercion>& coercions,
                           Arena& arena) {
  const auto l = static_cast<int32_t>(t.st_args.size());
  const auto k = static_cast<int32_t>(t.st_context.size());
  if (l + k == n) return t.st_result;
  if (n - k > l) internal_error_on_stderr("sanity check nr 234 failed in module trans");
  return curried_producer_type(std::max(n - k, 0), t.st_result, t.st_args, next_attr_nr, coercions, arena);
}

namespace {

class ArgumentDetermination {
 public:
  ArgumentDetermination(const ReadOnlyTI& ro, TransformInfo& ti, const TypeInput& input, DetermineArgsState& s)
      : ro_(ro), ti_(ti), input_(input), s_(s) {}

  void determine_args(const std::vector<bool>& linear_bits, std::span<const int32_t> classes,
                      std::span<const Producer> producers, std::span<const Optional<SymbolType>> producer_types,
                      std::span<const FreeVar> formals) {
    const size_t n = classes.size();
    if (linear_bits.size() < n || producer_types.size() < n || formals.size() < n || producers.size() < n)
      rule_does_not_match("determine_args", "trans");
    // The formals without a class are kept, copied, at the end.
    std::vector<FreeVar> rest = new_argument_variables(formals.subspan(n), ti_.ti_var_heap);
    s_.das_vars.assign(rest.rbegin(), rest.rend());
    for (size_t i = n; i-- > 0;) {
      const int32_t c = classes[i];
      const Producer& p = c == -3 || c == -1 ? producers[i] : empty_;
      determine_arg(p, producer_types[i], formals[i], static_cast<int32_t>(i), linear_bits[i], c);
    }
    std::reverse(s_.das_vars.begin(), s_.das_vars.end());
    std::reverse(s_.das_linear_bits.begin(), s_.das_linear_bits.end());
    std::reverse(s_.das_cons_classes.begin(), s_.das_cons_classes.end());
    std::reverse(s_.das_requirements.begin(), s_.das_requirements.end());
  }

 private:
  const AType& first_type_at(int32_t pos) {
    const ATypesWithStrictness& types = at(s_.das_arg_types, pos);
    if (types.atws_types.empty()) selector_does_not_match();
    return types.atws_types.front();
  }

  void determine_arg(const Producer& p, const Optional<SymbolType>& type, const FreeVar& formal, int32_t pos,
                     bool linear, int32_t cons_class) {
    Arena& arena = ti_.ti_arena;
    if (std::holds_alternative<PR_Empty>(p)) {
      const std::vector<FreeVar> copy = new_argument_variables(std::span(&formal, 1), ti_.ti_var_heap);
      s_.das_vars.push_back(copy.front());
      s_.das_linear_bits.push_back(linear);
      s_.das_cons_classes.push_back(cons_class);
      return;
    }
    if (std::holds_alternative<PR_Unused>(p)) {
      at(s_.das_arg_types, pos) = ATypesWithStrictness{{}, NotStrict()};
      return;
    }
    if (const auto* c = std::get_if<PR_Class>(&p)) {
      class_producer(*c, formal, pos);
      return;
    }
    if (!type) rule_does_not_match("determine_arg", "trans");
    SymbolType t = *type;
    s_.das_next_attr_nr = number_attribute_variables(std::vector<AttributeVar>(t.st_attr_vars.begin(), t.st_attr_vars.end()),
                                                     s_.das_next_attr_nr, ti_.ti_type_heaps.th_attrs);
    t.st_args = substitute(t.st_args, ti_.ti_type_heaps, arena).second;
    t.st_result = substitute(t.st_result, ti_.ti_type_heaps, arena).second;
    const auto [symb, n] = get_producer_symbol(p);
    std::vector<AttrCoercion> curried_coercions;
    const AType application = check_producer_arity(n, t, s_.das_next_attr_nr, curried_coercions, arena);
    const AType demanded = first_type_at(pos);
    if (!unify_types(application, demanded, input_, s_.das_subst, ti_.ti_type_heaps, arena))
      internal_error_on_stderr("sanity check nr 94 in module trans failed\n");
    // The classes and linear bits of the producer's arguments.
    const auto size = static_cast<int32_t>(ti_.ti_cons_args.size());
    const Optional<ConsClasses> classes =
        cons_classes_of_symbol(symb.symb_kind, ro_, ti_.ti_cons_args, size, size, ti_.ti_fun_heap);
    std::vector<int32_t> arg_classes;
    std::vector<bool> arg_linear;
    for (int32_t i = 0; i < n; ++i) {
      if (classes) {
        if (static_cast<size_t>(i) >= classes->cc_args.size()) rule_does_not_match("copy_classes;201", "trans");
        const int32_t k = classes->cc_args[static_cast<size_t>(i)];
        arg_classes.push_back(k == -1 ? -3 : k);
        const bool curried = std::holds_alternative<PR_Curried>(p);
        arg_linear.push_back(curried || static_cast<size_t>(i) >= classes->cc_linear_bits.size()
                                 ? linear
                                 : static_cast<bool>(classes->cc_linear_bits[static_cast<size_t>(i)]));
      } else {
        arg_classes.push_back(-2);
        arg_linear.push_back(linear);
      }
    }
    // Fresh variables named after the producer's formals, in their order.
    const std::vector<Ident> names = producer_body_and_arguments(p, ro_, ti_);
    FreshVarsForIdents fresh = fresh_vars_for_idents(names, ti_.ti_var_heap, arena);
    std::reverse(fresh.fvi_free_vars.begin(), fresh.fvi_free_vars.end());
    std::reverse(fresh.fvi_vars.begin(), fresh.fvi_vars.end());
    std::vector<AttrCoercion> coercions = attr_inequalities_to_coercions(
        std::vector<AttrInequality>(t.st_attr_env.begin(), t.st_attr_env.end()), ti_.ti_type_heaps.th_attrs);
    coercions.insert(coercions.end(), curried_coercions.begin(), curried_coercions.end());
    if (std::holds_alternative<PR_Constructor>(p) || std::holds_alternative<PR_Curried>(p)) {
      write_var_info_keeping_extension(
          formal.fv_info_ptr,
          VarInfo(VI_Expression{arena.make<Expression>(App{symb, ExprArgs(arena, fresh.fvi_vars), ExprInfoPtr()})}),
          ti_.ti_var_heap);
    } else {
      const FunDef& fd = get_fun_def(symb.symb_kind, ro_.ro_main_module, ti_.ti_fun_defs, ti_.ti_fun_heap);
      const auto* body = std::get_if<TransformedBody>(&fd.fun_body);
      if (body == nullptr) selector_does_not_match();
      write_var_info_keeping_extension(
          formal.fv_info_ptr, VarInfo(VI_Body{Shared<VI_BodyFields>(VI_BodyFields{symb, *body, fresh.fvi_free_vars})}),
          ti_.ti_var_heap);
    }
    s_.das_requirements.push_back(UniquenessRequirement{application, demanded, std::move(coercions)});
    for (size_t i = fresh.fvi_free_vars.size(); i-- > 0;) {
      s_.das_vars.push_back(fresh.fvi_free_vars[i]);
      s_.das_cons_classes.push_back(i < arg_classes.size() ? arg_classes[i] : -2);
      s_.das_linear_bits.push_back(i < arg_linear.size() ? static_cast<bool>(arg_linear[i]) : linear);
    }
    const size_t m = std::min(fresh.fvi_free_vars.size(), t.st_args.size());
    at(s_.das_arg_types, pos) =
        ATypesWithStrictness{std::vector<AType>(t.st_args.begin(), t.st_args.begin() + static_cast<std::ptrdiff_t>(m)),
                             t.st_args_strictness};
  }

  void class_producer(const PR_Class& c, const FreeVar& formal, int32_t pos) {
    Arena& arena = ti_.ti_arena;
    const Type* class_type = substitute_type_vars(c.class_type, ti_.ti_type_heaps, arena).second;
    const PredefinedSymbol& generic_dict = ti_.ti_predef_symbols[PD_GenericDictType];
    const AType class_atype{TypeAttribute(TA_Multi{}), class_type};
    const AType expected = first_type_at(pos);
    if (!unify_class_type(Global<int32_t>{generic_dict.pds_def, generic_dict.pds_module}, class_atype, expected, input_,
                          s_.das_subst, ti_.ti_type_heaps, arena)) {
      File err = File::stdErr();
      err << "(" << class_atype << ", \n, " << expected << ") \n";
      internal_error_on_stderr("sanity check nr 93 in module trans failed\n");
    }
    std::vector<AType> types;
    types.reserve(c.vars.size());
    for (const auto& [v, t] : c.vars)
      types.push_back(AType{TypeAttribute(TA_Multi{}), substitute_type_vars(t, ti_.ti_type_heaps, arena).second});
    write_var_info_keeping_extension(
        formal.fv_info_ptr,
        VarInfo(VI_Dictionary{Shared<VI_DictionaryFields>(VI_DictionaryFields{
            c.app.app_symbol, std::vector<const Expression*>(c.app.app_args.begin(), c.app.app_args.end()), class_type})}),
        ti_.ti_var_heap);
    for (size_t i = c.vars.size(); i-- > 0;) {
      const BoundVar& v = c.vars[i].first;
      s_.das_vars.push_back(FreeVar{-1, v.var_ident, v.var_info_ptr, 0});
      s_.das_linear_bits.push_back(true);
      s_.das_cons_classes.push_back(-3);
    }
    const auto n = static_cast<int32_t>(types.size());
    at(s_.das_arg_types, pos) = ATypesWithStrictness{std::move(types), first_n_strict(n)};
  }

  const ReadOnlyTI& ro_;
  TransformInfo& ti_;
  const TypeInput& input_;
  DetermineArgsState& s_;
  const Producer empty_ = Producer(PR_Empty{});
};

// A consumer with a class context takes its dictionaries as leading strict
// arguments, which its type must list too.
SymbolType with_dictionary_arguments(SymbolType st, const ReadOnlyTI& ro, Arena& arena) {
  if (st.st_context.empty()) return st;
  const CommonDefsOfModules views = common_defs_of_modules(ro.ro_common_defs);
  const size_t written = st.st_args.size();
  st.st_args = add_types_of_dictionary(views, st.st_context.get(), std::move(st.st_args), arena);
  st.st_args_strictness =
      insert_n_strict_at_beginning(static_cast<int32_t>(st.st_args.size() - written), st.st_args_strictness);
  st.st_arity = static_cast<int32_t>(st.st_args.size());
  st.st_context = RareList<TypeContext>();
  return st;
}

std::vector<FreeVar> take_over_consumer_arguments(ReplacedPrefix& walk, std::span<const FreeVar> old_vars,
                                                  std::span<const FreeVar> new_vars, const VarHeap& heap) {
  walk = replaced_variables_prefix(old_vars, new_vars, heap);
  return walk.rp_taken;
}

std::vector<FreeVar> producer_argument_block(PointerFreeVariables& walk, const ReplacedPrefix& before,
                                             const VarHeap& heap) {
  walk = fresh_pointer_free_variables(before.rp_rest_old, before.rp_rest_new, heap);
  return walk.pfv_new_block;
}

std::pair<std::vector<FreeVar>, std::vector<FreeVar>> match_old_and_new_arguments(const PointerFreeVariables& before,
                                                                                  const VarHeap& heap) {
  ReplacedPrefix walk = replaced_variables_prefix(before.pfv_rest_old, before.pfv_rest_new, heap);
  return {std::move(walk.rp_rest_old), std::move(walk.rp_rest_new)};
}

struct ArgumentWalks {
  int32_t aw_fold_start;
  int32_t aw_fold_count;
};

// The consumer's formals after determine_args are replaced one for one by
// new arguments, except for one block that the producer stands in for. A
// remainder on either side means determine_args left the two lists out of
// step.
ArgumentWalks walk_old_and_new_arguments(std::span<const FreeVar> old_vars, std::span<const FreeVar> new_vars,
                                         const VarHeap& heap) {
  ReplacedPrefix first;
  const std::vector<FreeVar> taken = take_over_consumer_arguments(first, old_vars, new_vars, heap);
  PointerFreeVariables second;
  const std::vector<FreeVar> block = producer_argument_block(second, first, heap);
  const auto [rest_old, rest_new] = match_old_and_new_arguments(second, heap);
  if (!rest_old.empty()) internal_error("genFun:resto");
  if (!rest_new.empty()) internal_error("genFun:restn");
  return ArgumentWalks{static_cast<int32_t>(taken.size()), static_cast<int32_t>(block.size())};
}

// Note [One type input for every generated function]
// The types of a fused function's arguments are determined against a type
// input, which holds its own copy of every module's common definitions:
// all the type definitions and constructors of the module. Made afresh for
// each generated function, it cost a copy of the whole module per function,
// so fusion took time in the square of the module's size. What it is made
// of is read through constant references that stay the same while fusion
// runs (the common definitions, the definition modules' function types and
// the main module's number), so the input made for the first generated
// function serves every later one.
const TypeInput& type_input_of(const ReadOnlyTI& ro, TransformInfo& ti) {
  if (!ti.ti_type_input) {
    TypeInput input;
    input.ti_common_defs = ro.ro_common_defs;
    for (const OvdModule& m : ro.ro_imported_fun_types) input.ti_ovd_functions.push_back(&m.ovd_functions);
    input.ti_main_module_index = ro.ro_main_module;
    ti.ti_type_input = std::move(input);
  }
  return *ti.ti_type_input;
}

}  // namespace

// ---------------------------------------------------------------------------
// Generation of fused functions

// Note [Consumers whose type does not cover their arguments]
// A fused function takes one type per argument. A consumer whose type
// lists fewer arguments than its body takes (arguments a phase added that
// its type does not show) gives a fused function whose arguments and types
// do not match, which the later phases cannot take. Such a combination is
// refused as one of too many arguments is, without the message: the
// application stays as it was.

GeneratedFunctionResult generateFunction(const SymbIdent& app_symb, const FunDef& consumer,
                                         std::span<const int32_t> cons_args, const std::vector<bool>& linear_bits,
                                         std::span<const Producer> producers, FunctionInfoPtr fun_ptr,
                                         const ReadOnlyTI& ro, TransformInfo& ti) {
  Arena& arena = ti.ti_arena;
  // 1.
  const auto* body = std::get_if<TransformedBody>(&consumer.fun_body);
  if (body == nullptr) rule_does_not_match("generateFunction", "trans");
  if (!consumer.fun_type) selector_does_not_match();
  // 2. The group of the new function: the latest of its consumer's and its
  // producers'.
  GroupIndexState gis{consumer.fun_info.fi_group_index, ti.ti_cons_args, ti.ti_fun_defs, ti.ti_fun_heap};
  max_group_index_of_producers(ProducerVector(producers.begin(), producers.end()), ro.ro_main_module, gis);
  const int32_t group_index = gis.gis_max;
  // 3. The types of the participants.
  // See Note [Propagation attributes of the participants] in
  // trans_generate_types.cpp.
  const SymbolType consumer_type =
      add_propagation_to_symbol_type(with_dictionary_arguments(strip_universal_quantor(*consumer.fun_type), ro, arena),
                                     ro.ro_common_defs, ti.ti_type_heaps, *ti.ti_td_infos, arena);
  std::vector<Optional<SymbolType>> declared_types;
  declared_types.reserve(producers.size());
  for (const Producer& p : producers) {
    if (std::holds_alternative<PR_Empty>(p) || std::holds_alternative<PR_Unused>(p) ||
        std::holds_alternative<PR_Class>(p)) {
      declared_types.emplace_back(No);
      continue;
    }
    const SymbIdent symb = get_producer_symbol(p).first;
    declared_types.emplace_back(
        strip_universal_quantor(get_producer_type(symb, ro, ti.ti_fun_defs, ti.ti_fun_heap, arena)));
  }
  const std::vector<Optional<SymbolType>> producer_types = substitute_producer_types(
      propagate_producer_types(declared_types, ro.ro_common_defs, ti.ti_type_heaps, *ti.ti_td_infos, arena),
      ti.ti_type_heaps, arena);
  const std::vector<AType> class_types = class_producer_types(0, static_cast<int32_t>(producers.size()), producers, {});
  // The cells of the variables may hold what an earlier generation from the
  // same consumer left there.
  auto reset = [&](const AType& a) {
    performOnTypeVars([&](const TypeAttribute& attr, const TypeVar& tv) { initializeToTVI_Empty(attr, tv, ti.ti_type_heaps.th_vars); },
                      a);
  };
  for (const AType& a : all_types_of_symbol_type(consumer_type)) reset(a);
  for (const Optional<SymbolType>& st : producer_types)
    if (st)
      for (const AType& a : all_types_of_symbol_type(*st)) reset(a);
  for (const AType& a : class_types) reset(a);
  std::vector<TypeVar> cons_vars;
  auto collect_cons_vars = [&](const AType& a) {
    for (const TypeVar& v : cons_vars_of_type(a.at_type, ti.ti_type_heaps.th_vars)) cons_vars.push_back(v);
  };
  for (const AType& a : all_types_of_symbol_type(consumer_type)) collect_cons_vars(a);
  for (const Optional<SymbolType>& st : producer_types)
    if (st)
      for (const AType& a : all_types_of_symbol_type(*st)) collect_cons_vars(a);
  for (const AType& a : class_types) collect_cons_vars(a);
  // 4. The temporaries.
  std::vector<TypeVar> numbered(consumer_type.st_vars.begin(), consumer_type.st_vars.end());
  for (const Optional<SymbolType>& st : producer_types)
    if (st) numbered.insert(numbered.end(), st->st_vars.begin(), st->st_vars.end());
  for (const AType& a : class_types)
    for (const TypeVar& v : collect_unencountered_type_vars(a, ti.ti_type_heaps.th_vars)) numbered.push_back(v);
  const int32_t n_type_vars = number_type_variables(numbered, 0, ti.ti_type_heaps.th_vars, arena);
  const int32_t first_attr = number_attribute_variables(
      std::vector<AttributeVar>(consumer_type.st_attr_vars.begin(), consumer_type.st_attr_vars.end()), 3,
      ti.ti_type_heaps.th_attrs);
  // 5. The consumer's types over the temporaries.
  const std::vector<AType> consumer_args = substitute(consumer_type.st_args, ti.ti_type_heaps, arena).second;
  const AType consumer_result = substitute(consumer_type.st_result, ti.ti_type_heaps, arena).second;
  // 6. The arguments.
  // See Note [One type input for every generated function].
  const TypeInput& input = type_input_of(ro, ti);
  DetermineArgsState s;
  s.das_arg_types = new_argument_types(consumer_args, consumer_type.st_args_strictness);
  s.das_next_attr_nr = first_attr;
  s.das_subst.assign(static_cast<size_t>(n_type_vars), nullptr);
  ArgumentDetermination(ro, ti, input, s).determine_args(linear_bits, cons_args, producers, producer_types, body->tb_args);
  // 7. The arity limit.
  const auto arity = static_cast<int32_t>(s.das_vars.size());
  size_t n_types = 0;
  for (const ATypesWithStrictness& g : s.das_arg_types) n_types += g.atws_types.size();
  if (arity > 32 || n_types != s.das_vars.size()) {
    GeneratedFunction given_up{consumer, InstanceInfo(II_Empty{}), ConsClasses{}, -1};
    ti.ti_fun_heap.writePtr(fun_ptr, FunctionInfo(FI_Function{std::move(given_up)}));
    // See Note [Consumers whose type does not cover their arguments].
    if (arity > 32 && ro.ro_fusion())
      ti.ti_error_file.ea_file << "Possibly missed fusion oppurtunity: Function Arity > 32 "
                                    << ro.ro_fun_root.symb_name.id_name.view() << "\n";
    return GeneratedFunctionResult{-1, arity};
  }
  // 8. Where the producer's arguments lie among the new ones: behind those
  // taken over from the consumer, and followed by the consumer's rest.
  const ArgumentWalks walks = walk_old_and_new_arguments(body->tb_args, s.das_vars, ti.ti_var_heap);
  // The type, then the body copied under it.
  const std::vector<AttrInequality> consumer_env(consumer_type.st_attr_env.begin(), consumer_type.st_attr_env.end());
  FusedTypeInput type_in{std::move(s.das_subst), s.das_arg_types, consumer_result, std::move(s.das_requirements),
                         s.das_next_attr_nr, std::move(cons_vars), n_type_vars, numbered, consumer_env,
                         ti.ti_type_heaps, *ti.ti_td_infos, ro.ro_common_defs, arena};
  SymbolType new_type = fused_function_type(type_in);
  UnfoldState us{ti.ti_var_heap, ti.ti_symbol_heap, &ti.ti_type_heaps, {}, No, arena};
  const Expression* copied = unfold_expression(body->tb_rhs, UnfoldInfo{FreeVarMode::RemoveThem}, us);
  for (ExprInfoPtr p : us.us_extended_case_infos) ti.ti_tidyup_info.push_back(p);
  // 9, 10. The function, numbered, with its body being expanded.
  FunDef fd = consumer;
  fd.fun_arity = arity;
  fd.fun_body = FunctionBody(Expanding{TransformedBody{s.das_vars, copied}});
  fd.fun_type = SymbolTypeBox(std::move(new_type));
  fd.fun_info.fi_group_index = group_index;
  ConsClasses classes;
  classes.cc_arg_count() = static_cast<int32_t>(s.das_cons_classes.size());
  classes.cc_args.assign(s.das_cons_classes.size(), -2);
  classes.cc_linear_bits = s.das_linear_bits;
  const int32_t number = ti.ti_next_fun_nr;
  ti.ti_fun_heap.writePtr(fun_ptr, FunctionInfo(FI_Function{GeneratedFunction{fd, InstanceInfo(II_Empty{}), classes, number}}));
  ++ti.ti_next_fun_nr;
  ti.ti_new_functions.insert(ti.ti_new_functions.begin(), fun_ptr);
  // 11. Fusion goes on inside the new body.
  const SymbIdent new_symbol{consumer.fun_symb, SymbKind(SK_GeneratedFunction(arena, SK_GeneratedFunctionFields{fun_ptr, number}))};
  ReadOnlyTI new_ro = ro;
  new_ro.ro_root_case_mode = std::holds_alternative<CaseExpr>(*copied) ? RootCaseMode::RootCase : RootCaseMode::NotRootCase;
  new_ro.ro_fun_root = new_symbol;
  new_ro.ro_fun_case = new_symbol;
  new_ro.ro_fun_args = s.das_vars;
  new_ro.ro_consumer = app_symb;
  new_ro.ro_fold_start = walks.aw_fold_start;
  new_ro.ro_fold_count = walks.aw_fold_count;
  const Expression* transformed = transform(copied, new_ro, ti);
  // 12. The final entry.
  fd.fun_body = FunctionBody(TransformedBody{s.das_vars, transformed});
  ti.ti_fun_heap.writePtr(fun_ptr, FunctionInfo(FI_Function{GeneratedFunction{std::move(fd), InstanceInfo(II_Empty{}),
                                                                               std::move(classes), number}}));
  return GeneratedFunctionResult{number, arity};
}

}  // namespace ovc

namespace ovc {

// ---------------------------------------------------------------------------
// Consumer application transformer

namespace {

struct SplitApplicationArgs {
  std::vector<const Expression*> consumer_args;
  std::vector<const Expression*> remaining;
};

SplitApplicationArgs split_application_args(ExprArgsView args, ExprArgsView extra, int32_t n) {
  std::vector<const Expression*> all(args.begin(), args.end());
  all.insert(all.end(), extra.begin(), extra.end());
  const size_t k = std::min(all.size(), static_cast<size_t>(std::max(n, 0)));
  return SplitApplicationArgs{std::vector<const Expression*>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k)),
                              std::vector<const Expression*>(all.begin() + static_cast<std::ptrdiff_t>(k), all.end())};
}

const InstanceInfo& instances_of(const SymbKind& kind, const TransformInfo& ti) {
  if (const auto* f = std::get_if<SK_Function>(&kind)) return at(ti.ti_fun_instances, f->global.glob_object);
  if (const auto* l = std::get_if<SK_LocalMacroFunction>(&kind)) return at(ti.ti_fun_instances, l->index);
  const auto& g = std::get<SK_GeneratedFunction>(kind);
  if (g->index >= 0 && g->index < static_cast<int32_t>(ti.ti_fun_instances.size()))
    return at(ti.ti_fun_instances, g->index);
  return generated_function_of_info(ti.ti_fun_heap.readPtr(g->fun_ptr)).gf_instances();
}

// Without fusion an argument classed -3 becomes a producer only as an
// application: of a constructor with information (a dictionary), or of a
// function taken as curried.
bool may_produce_without_fusion(const Expression* arg) {
  const auto* app = std::get_if<App>(arg);
  if (app == nullptr) return false;
  return !std::holds_alternative<SK_Constructor>(app->app_symbol.symb_kind) || !app->app_info_ptr.isNil();
}

// See Note [A consumer application left as it is].
bool consumer_left_as_it_is(const FunDef& fd, const ConsClasses& cc, ExprArgsView args, const ReadOnlyTI& ro) {
  if (std::holds_alternative<Expanding>(fd.fun_body)) return true;
  const int32_t count = cc.cc_arg_count();
  if (count < 0) return true;
  if (ro.ro_fusion()) return false;
  if (count == 0) return true;
  if (args.size() > cc.cc_args.size() || args.size() > cc.cc_linear_bits.size()) return false;
  for (size_t k = 0; k < args.size(); ++k)
    if (cc.cc_args[k] == -3 && may_produce_without_fusion(args[k])) return false;
  return true;
}

// See Note [A consumer application that fusion finds no producer in].
bool no_argument_may_produce(const FunDef& fd, const ConsClasses& cc, ExprArgsView args) {
  const int32_t count = cc.cc_arg_count();
  if (count <= 0 || args.size() > static_cast<size_t>(count) || args.size() > cc.cc_args.size() ||
      args.size() > cc.cc_linear_bits.size())
    return false;
  for (size_t k = 0; k < args.size(); ++k) {
    const int32_t c = cc.cc_args[k];
    if (c == -3) {
      const auto* app = std::get_if<App>(args[k]);
      if (app != nullptr &&
          (!std::holds_alternative<SK_Constructor>(app->app_symbol.symb_kind) || !app->app_info_ptr.isNil()))
        return false;
    } else if (c == -1 && arg_may_be_dropped(static_cast<int32_t>(k), fd.fun_type)) {
      return false;
    }
  }
  return true;
}

}  // namespace

ConsumerApplication unfold_consumer_body(const SymbIdent& symb, std::span<const Expression* const> args,
                                         std::span<const Expression* const> remaining, ExprInfoPtr info,
                                         const ReadOnlyTI& ro, TransformInfo& ti, const Expression* node) {
  Arena& arena = ti.ti_arena;
  const FunDef& fd = get_fun_def(symb.symb_kind, ro.ro_main_module, ti.ti_fun_defs, ti.ti_fun_heap);
  const auto* body = std::get_if<TransformedBody>(&fd.fun_body);
  if (body == nullptr) selector_does_not_match();
  // A body neither an application nor a variable is never trivial: the
  // test would answer No before it asked the lookups made for it.
  const bool may_be_trivial = std::holds_alternative<App>(*body->tb_rhs) || std::holds_alternative<Var>(*body->tb_rhs);
  const Optional<const Expression*> e =
      may_be_trivial
          ? trivial_body_test(body->tb_args, body->tb_rhs, args, fd.fun_type, trivial_body_lookups(ro, ti), arena)
          : No;
  if (!e) {
    if (node != nullptr && remaining.empty()) return ConsumerApplication{node, {}};
    return ConsumerApplication{build_application(symb, args, info, remaining, arena), {}};
  }
  if (remaining.empty()) return ConsumerApplication{*e, {}};
  return ConsumerApplication{arena.make<Expression>(ExprApp{*e, ExprArgs(arena, remaining.data(), remaining.size())}),
                             {}};
}

// Note [A consumer application left as it is]
// Nearly every call of a function of the module is left as it is: the
// consumer takes no producer, or is being made, or has no classes. The
// application was built anew all the same, with the same symbol, the same
// arguments and the same information, so that every body calling a
// function of the module came out of the walk as a copy; the regrouping
// then had to count the copy (see Note [A body counted by the macro
// grouping, left as it was] in partition.cpp). When the walk hands in the
// application's own node (its arguments came back as they were) and no
// argument is split off, that node is handed back instead: it holds what
// the new one would. So it is with fusion too, where a consumer that takes
// no producer has its body tried as a trivial one, and the application
// was built anew when the body was not: nearly every body came out of the
// walk a copy for that alone.
//
// Most such calls are known to be left as they are before anything is
// split or classified: the consumer is being made or has no classes, or
// fusion is off and no argument is one whose classification could make
// it a producer (an application classed -3; see determineProducers and
// the classification of an argument in trans_determine.cpp). Without fusion
// a consumer is never extended by its extra arguments either, so what the
// steps below would find is then "unchanged", and the node is handed back
// at once instead of after the vectors of the split, the producers and the
// extension were made for nothing. An argument beyond the classes still
// goes the long way, which reports it.
//
// Note [A consumer application that fusion finds no producer in]
// With fusion nearly every call of a function of the module finds no
// producer among its arguments either, and the steps below end in the
// trial of the consumer's body as a trivial one, over the arguments as
// they were. When the application is the walk's own node, with no extra
// argument and no more arguments than the consumer's arity, that end is
// known before the split, the flags and the producers are made: the split
// then keeps every argument and splits none off, and the classification
// of the arguments finds a producer only at an argument classed -3 that
// applies a function, or a constructor with information (a dictionary),
// or at one classed -1 that may be dropped (PR_Unused). An application
// with none of these, whose consumer has classes and a producer's place
// for every argument (its count of classes is at least the number of
// arguments, and more than none), goes straight to the trial. Any other
// goes the long way, which also reports an argument beyond the classes.
ConsumerApplication transform_consumer_application(const FunDef& fd, const ConsClasses& cc, const App& app,
                                                   ExprArgsView extra, const ReadOnlyTI& ro, TransformInfo& ti,
                                                   const Expression* node) {
  if (node != nullptr && extra.empty() && app.app_args.size() <= static_cast<size_t>(std::max(fd.fun_arity, 0)) &&
      consumer_left_as_it_is(fd, cc, app.app_args, ro))
    return ConsumerApplication{node, {}};
  // See Note [A consumer application that fusion finds no producer in].
  if (node != nullptr && extra.empty() && ro.ro_fusion() &&
      app.app_args.size() <= static_cast<size_t>(std::max(fd.fun_arity, 0)) &&
      no_argument_may_produce(fd, cc, app.app_args))
    return unfold_consumer_body(app.app_symbol, app.app_args, {}, app.app_info_ptr, ro, ti, node);
  Arena& arena = ti.ti_arena;
  const SplitApplicationArgs split = split_application_args(app.app_args, extra, fd.fun_arity);
  // The application's own node where the steps below would make one like
  // it, else null.
  const Expression* own_node = node != nullptr && extra.empty() && split.remaining.empty() ? node : nullptr;
  auto unchanged = [&] {
    if (own_node != nullptr) return ConsumerApplication{own_node, {}};
    return ConsumerApplication{
        build_application(app.app_symbol, split.consumer_args, app.app_info_ptr, split.remaining, arena), {}};
  };
  // 1. A consumer whose body is being made is not fused into.
  if (std::holds_alternative<Expanding>(fd.fun_body)) return unchanged();
  // 2, 3.
  const int32_t count = cc.cc_arg_count();
  if (count == 0) {
    const auto* body = std::get_if<TransformedBody>(&fd.fun_body);
    if (ro.ro_fusion() && !std::holds_alternative<FK_Caf>(fd.fun_kind) && body != nullptr &&
        producer_body_ok(body->tb_rhs))
      return unfold_consumer_body(app.app_symbol, split.consumer_args, split.remaining, app.app_info_ptr, ro, ti,
                                  own_node);
    return unchanged();
  }
  if (count < 0) return unchanged();
  // 4. The producers among the arguments.
  const int32_t bits = fd.fun_info.fi_property_bits();
  ConsumerFlags flags;
  flags.property_bit_1 = (bits & 1) != 0;
  flags.arg_count_differs = static_cast<int32_t>(split.consumer_args.size()) != count;
  flags.variable_args_only = (bits & 4) != 0 && non_variable_class_args(cc.cc_args, split.consumer_args).empty();
  DeterminedProducers determined = determineProducers(flags, fd.fun_type, cc, split.consumer_args,
                                                      ProducerVector(static_cast<size_t>(count), Producer(PR_Empty{})),
                                                      ro, ti);
  // Step 5 for a consumer that extend_consumer_by_args would hand back as
  // it is (no extra arguments, no fusion or no flag), before the copies of
  // its classes and linear bits are made for it.
  const bool may_extend = !split.remaining.empty() && ro.ro_fusion() && flags.property_bit_1;
  if (!may_extend && !contains_producer(determined.producers, count)) {
    if (ro.ro_fusion())
      return unfold_consumer_body(app.app_symbol, split.consumer_args, split.remaining, app.app_info_ptr, ro, ti,
                                  own_node);
    return unchanged();
  }
  ExtendedConsumer extended =
      extend_consumer_by_args(std::move(determined.args), split.remaining, flags.property_bit_1,
                              std::move(determined.producers), cc.cc_args,
                              std::vector<bool>(cc.cc_linear_bits.begin(), cc.cc_linear_bits.end()), fd, ro, ti);
  // 5.
  if (!contains_producer(extended.ec_producers, count) && !extended.ec_extended) {
    // 9.
    if (ro.ro_fusion())
      return unfold_consumer_body(app.app_symbol, split.consumer_args, split.remaining, app.app_info_ptr, ro, ti,
                                  own_node);
    return unchanged();
  }
  // 6. The memo.
  const SymbKind& consumer_kind = app.app_symbol.symb_kind;
  // Note [The instance trees made when the first is needed]
  // Every function of the module has a tree of the instances made of it,
  // empty at first, and most functions never get one. Made for all of
  // them when the groups' transformation began, the trees (64 bytes each,
  // 1.1 MB at 100,000 lines) lay under its highest memory, yet a run that
  // makes no instance never reads them. So they are made at the first
  // look-up, for the functions there are then, which are those there were
  // at the start: generated functions join the array only once the groups
  // are done, and one whose number lies past the trees keeps its instances
  // in its own cell either way.
  if (ti.ti_fun_instances.empty() && !ti.ti_fun_defs.empty())
    ti.ti_fun_instances.assign(ti.ti_fun_defs.size(), InstanceInfo(II_Empty{}));
  InstanceLookup found = lookup_instance(instances_of(consumer_kind, ti), extended.ec_producers, ti.ti_fun_heap);
  int32_t number = -1;
  int32_t arity = 0;
  if (found.is_new) {
    // 7.
    update_instance_info(consumer_kind, std::move(found.tree), ti.ti_fun_instances, ti.ti_fun_heap);
    const GeneratedFunctionResult r =
        generateFunction(app.app_symbol, extended.fun_def_or(fd), extended.ec_classes, extended.ec_linear_bits,
                         extended.ec_producers, found.fun_ptr, ro, ti);
    number = r.gfr_number;
    arity = r.gfr_arity;
  } else {
    // 8.
    const auto* gf = std::get_if<FI_Function>(&ti.ti_fun_heap.readPtr(found.fun_ptr));
    if (gf == nullptr) selector_does_not_match();
    number = gf->gf_fun_number();
    arity = gf->gf_fun_def.fun_arity;
  }
  if (number == -1) return unchanged();
  SymbIdent symbol{app.app_symbol.symb_name,
                   SymbKind(SK_GeneratedFunction(arena, SK_GeneratedFunctionFields{found.fun_ptr, number}))};
  std::vector<const Expression*> all = std::move(extended.ec_args);
  all.insert(all.end(), extended.ec_extra.begin(), extended.ec_extra.end());
  const SplitApplicationArgs call = split_application_args(all, {}, arity);
  return ConsumerApplication{nullptr, FusedCall{std::move(symbol), call.consumer_args, call.remaining}};
}

}  // namespace ovc
