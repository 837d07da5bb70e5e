#include "transform/trans.h"

#include "transform/trans_private.h"

#include "typesupport/typesupport.h"

namespace ovc {

// Note [The fusion state by reference]
// The arrays and heaps the pass threads are the caller's, held by
// reference in TransformInfo; what lives for one call only (the instance
// trees, the function heap, the generated functions) is held by value.

namespace {

// The symbol of a function of the module, as a body's own applications name
// it.
SymbIdent own_symbol(const FunDef& fd, int32_t index, int32_t main_module) {
  return SymbIdent{fd.fun_symb, SymbKind(SK_Function{Global<int32_t>{index, main_module}})};
}

void transform_member_function(int32_t f, int32_t group_index, const TransformGroupsContext& context,
                               TransformInfo& ti) {
  FunDef& fd = at(ti.ti_fun_defs, f);
  fd.fun_info.fi_group_index = group_index;
  const auto* body = std::get_if<TransformedBody>(&fd.fun_body);
  if (body == nullptr) selector_does_not_match();
  const SymbIdent symbol = own_symbol(fd, f, context.tg_main_module);
  ReadOnlyTI ro{context.tg_imported_funs,
                context.tg_common_defs,
                std::holds_alternative<CaseExpr>(*body->tb_rhs) ? RootCaseMode::RootCase : RootCaseMode::NotRootCase,
                symbol,
                symbol,
                body->tb_args,
                -1,
                -1,
                symbol,
                context.tg_main_module,
                context.tg_fusion,
                context.tg_list_module};
  const Expression* rhs = transform(body->tb_rhs, ro, ti);
  if (rhs == body->tb_rhs) return;
  TransformedBody changed{body->tb_args, rhs};
  at(ti.ti_fun_defs, f).fun_body = FunctionBody(std::move(changed));
}

// Stand-in for the regrouping of generated functions: each function
// generated is appended behind the module's functions, in the order of its
// number, as a group of its own behind the groups.
void append_generated_functions(TransformGroupsContext& context, TransformInfo& ti) {
  for (auto it = ti.ti_new_functions.rbegin(); it != ti.ti_new_functions.rend(); ++it) {
    const GeneratedFunction& gf = generated_function_of_info(ti.ti_fun_heap.readPtr(*it));
    if (gf.gf_number != static_cast<int32_t>(context.tg_fun_defs.size())) internal_error("drat");
    FunDef fd = gf.gf_fun_def;
    fd.fun_info.fi_group_index = static_cast<int32_t>(context.tg_groups.size());
    context.tg_fun_defs.push_back(std::move(fd));
    context.tg_cons_args.push_back(gf.gf_cons_args);
    Group group;
    group.gr_members.push_back(gf.gf_number);
    context.tg_groups.push_back(std::move(group));
  }
}

}  // namespace

void transformGroups(TransformGroupsContext& context) {
  const size_t n = context.tg_fun_defs.size();
  TransformInfo ti{context.tg_fun_defs,
                   std::vector<InstanceInfo>(n, InstanceInfo(II_Empty{})),
                   context.tg_cons_args,
                   {},
                   FunctionHeap(),
                   context.tg_heaps.hp_var_heap,
                   context.tg_heaps.hp_expression_heap,
                   context.tg_heaps.hp_type_heaps,
                   static_cast<int32_t>(n),
                   std::move(context.tg_tidyup_info),
                   No,
                   context.tg_error,
                   context.tg_predef_symbols,
                   context.tg_arena,
                   context.tg_td_infos};
  for (size_t g = 0; g < context.tg_groups.size(); ++g) {
    const GroupMembers& members = context.tg_groups[g].gr_members;
    for (int32_t f : members) transform_member_function(f, static_cast<int32_t>(g), context, ti);
    determine_safe_producers(members, context.tg_main_module, static_cast<int32_t>(g), ti);
  }
  append_generated_functions(context, ti);
  tidy_up_expression_infos(ti.ti_tidyup_info, ti.ti_symbol_heap);
}

void tidy_up_expression_infos(std::span<const ExprInfoPtr> cells, ExpressionHeap& expr_heap) {
  for (ExprInfoPtr p : cells) {
    const auto* e = std::get_if<EI_Extended>(&expr_heap.readPtr(p));
    if (e == nullptr) continue;
    Shared<ExprInfo> inner = e->fields->info;
    expr_heap.writePtr(p, ExprInfo(*inner));
  }
}

// ---------------------------------------------------------------------------
// Variable infos under fusion's extension

const VarInfo& read_var_info_under_extension(VarInfoPtr ptr, const VarHeap& var_heap) {
  const VarInfo& info = var_heap.readPtr(ptr);
  if (const auto* e = std::get_if<VI_Extended>(&info)) return *e->info;
  return info;
}

void write_var_info_keeping_extension(VarInfoPtr ptr, VarInfo info, VarHeap& var_heap) {
  if (const auto* e = std::get_if<VI_Extended>(&var_heap.readPtr(ptr))) {
    ExtendedVarInfo extension = e->extension;
    var_heap.writePtr(ptr, VarInfo(VI_Extended{std::move(extension), Shared<VarInfo>(std::move(info))}));
    return;
  }
  var_heap.writePtr(ptr, std::move(info));
}

// ---------------------------------------------------------------------------
// Expansion of type synonyms

CommonDefsOfModules common_defs_of_modules(const std::vector<CommonDefs>& common_defs) {
  CommonDefsOfModules views;
  views.reserve(common_defs.size());
  for (const CommonDefs& defs : common_defs) views.push_back(&defs);
  return views;
}

TypeDefsOfModules type_defs_of_modules(const std::vector<CommonDefs>& common_defs) {
  TypeDefsOfModules views;
  views.reserve(common_defs.size());
  for (const CommonDefs& defs : common_defs) views.emplace_back(defs.com_type_defs);
  return views;
}

namespace {

template <class T>
const T& element(std::span<const T> xs, int32_t i) {
  if (i < 0 || static_cast<size_t>(i) >= xs.size()) index_out_of_range();
  return xs[static_cast<size_t>(i)];
}

const CommonDefs& common_defs_of(std::span<const CommonDefs* const> common_defs, int32_t module) {
  const CommonDefs* defs = element(common_defs, module);
  if (defs == nullptr) index_out_of_range();
  return *defs;
}

// Marks constructor k of module m as met, unless it was met or expanded
// before, and collects it.
void collect_constructor(int32_t k, int32_t m, std::span<const CommonDefs* const> common_defs,
                         ExpandTypeState& state) {
  const ConsDef& cons = element(std::span<const ConsDef>(common_defs_of(common_defs, m).com_cons_defs), k);
  const VarInfo& info = read_var_info_under_extension(cons.cons_type_ptr, state.ets_variable_heap);
  if (std::holds_alternative<VI_Used>(info) || std::holds_alternative<VI_ExpandedType>(info)) return;
  write_var_info_keeping_extension(cons.cons_type_ptr, VarInfo(VI_Used{}), state.ets_variable_heap);
  state.ets_used_constructors.push_back(Global<int32_t>{k, m});
}

void collect_constructors_of_type(int32_t m, const TypeRhs& rhs, std::span<const CommonDefs* const> common_defs,
                                  ExpandTypeState& state) {
  if (const auto* alg = std::get_if<AlgType>(&rhs)) {
    for (const DefinedSymbol& c : alg->constructors) collect_constructor(c.ds_index, m, common_defs, state);
  } else if (const auto* record = std::get_if<RecordType>(&rhs)) {
    collect_constructor(record->rt_constructor.ds_index, m, common_defs, state);
  }
}

// The synonym's right-hand side with its parameters bound (by fold_st2)
// replaced. Bit kExpandRhsAttributes asks for the right-hand side's
// attributes to be mapped before that; the substitution already puts the
// attributes bound to the parameters in place, and which further mapping
// fusion wants is fusion's to say, so the bit changes nothing yet.
const Type* substitute_synonym_rhs(const Type* rhs, const TypeHeaps& heaps, Arena& arena) {
  return substitute_type_vars(rhs, heaps, arena).second;
}

const Type* rebuild_type_application(bool changed, const Type* node, std::vector<AType> args, Arena& arena) {
  if (!changed) return node;
  if (const auto* ta = std::get_if<TA>(node)) return arena.make<Type>(TA{ta->type_symb, std::move(args)});
  if (const auto* tas = std::get_if<TAS>(node))
    return arena.make<Type>(TAS{tas->type_symb, std::move(args), tas->type_strictness});
  rule_does_not_match("rebuild_type_application", "trans");
}

std::pair<bool, const Type*> expand_type_application(int32_t flags, std::span<const CommonDefs* const> common_defs,
                                                     const TypeAttribute& attribute, const Type* node,
                                                     ExpandTypeState& state, Arena& arena) {
  const TypeSymbIdent* symb = nullptr;
  const std::vector<AType>* args = nullptr;
  if (const auto* ta = std::get_if<TA>(node)) {
    symb = &ta->type_symb;
    args = &ta->type_args;
  } else if (const auto* tas = std::get_if<TAS>(node)) {
    symb = &tas->type_symb;
    args = &tas->type_args;
  } else {
    rule_does_not_match("expand_type_application", "trans");
  }
  const int32_t m = symb->type_index.glob_module;
  const int32_t d = symb->type_index.glob_object;
  const CheckedTypeDef& td = element(element(std::span<const std::span<const CheckedTypeDef>>(state.ets_module_type_defs), m), d);
  const AType* rhs = nullptr;
  if (const auto* syn = std::get_if<SynType>(&td.td_rhs)) {
    rhs = syn;
  } else if (const auto* abs = std::get_if<AbstractSynType>(&td.td_rhs)) {
    if ((flags & kExpandAbstractSynonyms) != 0)
      rhs = &abs->type;
    else
      state.ets_abstract_synonym_met = true;
  }
  if (rhs != nullptr) {
    // The definition's attribute is bound before the parameters, so that a
    // parameter with the same attribute variable ends bound to its
    // argument's attribute.
    fold_st2(td.td_attribute, attribute, td.td_args, *args, state.ets_type_heaps);
    const Type* substituted = substitute_synonym_rhs(rhs->at_type, state.ets_type_heaps, arena);
    // The right-hand side and the arguments put into it may hold synonyms
    // too.
    return {true, expand_type(flags, common_defs, attribute, substituted, state, arena).second};
  }
  if (m != state.ets_own_module_index) collect_constructors_of_type(m, td.td_rhs, common_defs, state);
  auto [changed, new_args] = expand_atype_list(flags, common_defs, *args, state, arena);
  return {changed, rebuild_type_application(changed, node, std::move(new_args), arena)};
}

}  // namespace

std::pair<bool, SymbolType> expandSymbolTypeSynonyms(int32_t main_module_index, bool map_rhs_attributes,
                                                     std::span<const CommonDefs* const> common_defs,
                                                     const SymbolType& st, ExpandTypeState& state, Arena& arena) {
  state.ets_own_module_index = main_module_index;
  state.ets_abstract_synonym_met = false;
  const int32_t flags = map_rhs_attributes ? kExpandRhsAttributes | kExpandAbstractSynonyms : kExpandAbstractSynonyms;
  return expand_symbol_type(flags, common_defs, st, state, arena);
}

std::pair<bool, SymbolType> expand_symbol_type(int32_t flags, std::span<const CommonDefs* const> common_defs,
                                               const SymbolType& st, ExpandTypeState& state, Arena& arena) {
  auto [args_changed, args] = expand_atype_list(flags, common_defs, st.st_args, state, arena);
  auto [result_changed, result] = expand_atype(flags, common_defs, st.st_result, state, arena);
  SymbolType expanded = st;
  const size_t n_expanded = args.size();
  expanded.st_args = add_types_of_dictionary(common_defs, st.st_context.get(), std::move(args), arena);
  const auto n_dictionaries = static_cast<int32_t>(expanded.st_args.size() - n_expanded);
  expanded.st_args_strictness = insert_n_strict_at_beginning(n_dictionaries, st.st_args_strictness);
  expanded.st_arity = static_cast<int32_t>(expanded.st_args.size());
  expanded.st_result = result;
  expanded.st_context = RareList<TypeContext>();
  return {args_changed || result_changed, std::move(expanded)};
}

std::pair<bool, std::vector<AType>> expand_atype_list(int32_t flags, std::span<const CommonDefs* const> common_defs,
                                                      const std::vector<AType>& types, ExpandTypeState& state,
                                                      Arena& arena) {
  // The list is copied only from its first change on.
  std::vector<AType> out;
  bool changed = false;
  for (size_t i = 0; i < types.size(); ++i) {
    auto [c, t] = expand_atype(flags, common_defs, types[i], state, arena);
    if (c && !changed) {
      changed = true;
      out.reserve(types.size());
      out.assign(types.begin(), types.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (changed) out.push_back(t);
  }
  if (!changed) return {false, types};
  return {true, std::move(out)};
}

std::pair<bool, AType> expand_atype(int32_t flags, std::span<const CommonDefs* const> common_defs, const AType& type,
                                    ExpandTypeState& state, Arena& arena) {
  const Type* t = type.at_type;
  auto [changed, expanded] = std::holds_alternative<TA>(*t) || std::holds_alternative<TAS>(*t)
                                 ? expand_type_application(flags, common_defs, type.at_attribute, t, state, arena)
                                 : expand_type(flags, common_defs, type.at_attribute, t, state, arena);
  if (!changed) return {false, type};
  return {true, AType{type.at_attribute, expanded}};
}

std::pair<bool, const Type*> expand_type(int32_t flags, std::span<const CommonDefs* const> common_defs,
                                         const TypeAttribute& attribute, const Type* type, ExpandTypeState& state,
                                         Arena& arena) {
  if (const auto* f = std::get_if<TFun>(type)) {
    auto [c1, a] = expand_atype(flags, common_defs, f->arg_type, state, arena);
    auto [c2, r] = expand_atype(flags, common_defs, f->res_type, state, arena);
    if (!c1 && !c2) return {false, type};
    return {true, arena.make<Type>(TFun{a, r})};
  }
  if (const auto* app = std::get_if<TConsVarApp>(type)) {
    auto [changed, args] = expand_atype_list(flags, common_defs, app->type_args, state, arena);
    if (!changed) return {false, type};
    return {true, arena.make<Type>(TConsVarApp{app->cons_var, std::move(args)})};
  }
  if (const auto* fa = std::get_if<TFA>(type)) {
    auto [changed, body] = expand_type(flags, common_defs, attribute, fa->type, state, arena);
    if (!changed) return {false, type};
    return {true, arena.make<Type>(TFA{fa->vars, body})};
  }
  if (std::holds_alternative<TA>(*type) || std::holds_alternative<TAS>(*type))
    return expand_type_application(flags, common_defs, TypeAttribute(TA_Multi{}), type, state, arena);
  return {false, type};
}

std::vector<AType> add_types_of_dictionary(std::span<const CommonDefs* const> common_defs,
                                           std::span<const TypeContext> contexts, std::vector<AType> tail,
                                           Arena& arena) {
  if (contexts.empty()) return tail;
  auto dictionary_type = [&](const TypeSymbIdent& symb, std::vector<AType> args) {
    return AType{TypeAttribute(TA_Multi{}), arena.make<Type>(TA{symb, std::move(args)})};
  };
  std::vector<AType> out;
  out.reserve(contexts.size() + tail.size());
  for (const TypeContext& context : contexts) {
    TypeSymbIdent symb = newTypeSymbIdentCAF();
    if (const auto* c = std::get_if<TCClass>(&context.tc_class)) {
      const ClassDef& cd =
          element(std::span<const ClassDef>(common_defs_of(common_defs, c->glob_module).com_class_defs),
                  c->glob_object.ds_index);
      symb.type_ident = cd.class_dictionary.ds_ident;
      symb.type_index = Global<int32_t>{cd.class_dictionary.ds_index, c->glob_module};
      symb.type_arity = cd.class_arity;
      // Bit j of class_cons_vars: argument j is a constructor variable whose
      // uniqueness propagates.
      int32_t cons_vars = cd.class_cons_vars;
      std::vector<AType> args;
      args.reserve(context.tc_types.size());
      for (const Type* t : context.tc_types) {
        TypeAttribute a = (cons_vars & 1) != 0 ? TypeAttribute(TA_MultiOfPropagatingConsVar{}) : TypeAttribute(TA_Multi{});
        args.push_back(AType{a, t});
        cons_vars >>= 1;
      }
      out.push_back(dictionary_type(symb, std::move(args)));
    } else {
      const auto& g = std::get<TCGeneric>(context.tc_class);
      if (context.tc_types.empty()) rule_does_not_match("add_types_of_dictionary", "trans");
      symb.type_ident = g.gtc_dictionary().glob_object.ds_ident;
      symb.type_index = Global<int32_t>{g.gtc_dictionary().glob_object.ds_index, g.gtc_dictionary().glob_module};
      symb.type_arity = 1;
      out.push_back(dictionary_type(symb, {AType{TypeAttribute(TA_Multi{}), context.tc_types.front()}}));
    }
  }
  out.insert(out.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
  return out;
}

}  // namespace ovc
