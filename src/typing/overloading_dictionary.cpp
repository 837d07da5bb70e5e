// Overloading resolution: the dictionary expressions that meet the answers
// of context reduction, the lookup of the dictionary of an open context
// among the component's contexts, and the entries written behind the
// applications of class members.

#include <algorithm>

#include "core/StdCompare.h"
#include "core/deepstack.h"
#include "core/general.h"
#include "typing/overloading.h"

namespace ovc {

namespace {

const ClassDef& class_def_at(const std::vector<CommonDefs>& defs, int32_t module, int32_t index) {
  return at(at(defs, module).com_class_defs, index);
}

const RecordType& dictionary_record_of(const std::vector<CommonDefs>& defs, int32_t module, const ClassDef& cd,
                                       const char* rule) {
  const CheckedTypeDef& td = type_def_of(defs, module, cd.class_dictionary.ds_index);
  const auto* rt = std::get_if<RecordType>(&td.td_rhs);
  if (rt == nullptr) rule_does_not_match(rule, "overloading");
  return *rt;
}

bool same_class(const Global<DefinedSymbol>& a, const Global<DefinedSymbol>& b) {
  return a.glob_module == b.glob_module && a.glob_object.ds_index == b.glob_object.ds_index;
}

bool same_types(const std::vector<const Type*>& a, const std::vector<const Type*>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!(*a[i] == *b[i])) return false;
  return true;
}


// The field of a dictionary record as a selection step.
Global<DefinedSymbol> field_selector(const RecordType& rt, int32_t field, int32_t module) {
  const FieldSymbol& fs = at(rt.rt_fields, field);
  return Global<DefinedSymbol>{DefinedSymbol{fs.fs_name, 1, fs.fs_index}, module};
}

// The steps from candidate down to needed, the last step first, appended to
// steps; false, with steps as they were, when needed is not among
// candidate's superclasses. A hierarchy is as deep as its module makes it
// (a class of 20,000 ancestors), so each level may go on on a new stack
// segment, and a step is appended only once the path below it is found,
// not a copy of that path made per level.
bool find_reversed_context_path(const TypeContext& needed, const TypeContext& candidate,
                                const std::vector<CommonDefs>& defs, TypeHeaps& heaps, Arena& arena,
                                std::vector<ContextPathStep>& steps) {
  const Global<DefinedSymbol> nc = class_of_context(needed.tc_class);
  const Global<DefinedSymbol> cc = class_of_context(candidate.tc_class);
  if (same_class(nc, cc) && same_types(needed.tc_types, candidate.tc_types)) return true;
  const ClassDef& cd = class_def_at(defs, cc.glob_module, cc.glob_object.ds_index);
  if (cd.class_context().empty()) return false;
  if (cd.class_args.size() != candidate.tc_types.size()) rule_does_not_match("foldr2;352", "overloading");
  for (size_t i = cd.class_args.size(); i-- > 0;)
    heaps.th_vars.writePtr(cd.class_args[i].tv_info_ptr, TypeVarInfo(TVI_Type{candidate.tc_types[i]}));
  std::vector<TypeContext> supers;
  for (const TypeContext& s : cd.class_context()) {
    TypeContext c = s;
    c.tc_types = substitute(s.tc_types, heaps, arena).second;
    supers.push_back(std::move(c));
  }
  int32_t field = static_cast<int32_t>(cd.class_members.size());
  for (const TypeContext& s : supers) {
    if (with_stack_room([&] { return find_reversed_context_path(needed, s, defs, heaps, arena, steps); })) {
      const RecordType& rt = dictionary_record_of(defs, cc.glob_module, cd, "_match1");
      steps.push_back(ContextPathStep{field, field_selector(rt, field, cc.glob_module)});
      return true;
    }
    ++field;
  }
  return false;
}

Optional<std::vector<ContextPathStep>> find_context_path(const TypeContext& needed, const TypeContext& candidate,
                                                         const std::vector<CommonDefs>& defs, TypeHeaps& heaps,
                                                         Arena& arena) {
  std::vector<ContextPathStep> steps;
  if (!find_reversed_context_path(needed, candidate, defs, heaps, arena, steps)) return No;
  std::reverse(steps.begin(), steps.end());
  return steps;
}

// A dictionary record applied to the members and superclass dictionaries,
// with a new cell holding its type.
const Expression* dictionary_record(const Global<DefinedSymbol>& class_symbol, const std::vector<const Type*>& types,
                                    std::vector<const Expression*> args, const std::vector<CommonDefs>& defs,
                                    DictionaryState& state) {
  const int32_t m = class_symbol.glob_module;
  const ClassDef& cd = class_def_at(defs, m, class_symbol.glob_object.ds_index);
  const RecordType& rt = dictionary_record_of(defs, m, cd, "_match1");
  TypeSymbIdent ts = newTypeSymbIdentCAF();
  ts.type_ident = cd.class_dictionary.ds_ident;
  ts.type_arity = cd.class_dictionary.ds_arity;
  ts.type_index = Global<int32_t>{cd.class_dictionary.ds_index, m};
  std::vector<AType> type_args;
  for (const Type* t : types) type_args.push_back(AType{TypeAttribute(TA_Multi{}), t});
  const Type* dict_type = state.ds_arena.make<Type>(TA{ts, std::move(type_args)});
  const ExprInfoPtr cell = state.ds_expr_heap.newPtr(ExprInfo(EI_DictionaryType{dict_type}));
  state.ds_new_cells.insert(state.ds_new_cells.begin(), cell);
  SymbIdent symb{rt.rt_constructor.ds_ident,
                 SymbKind(SK_Constructor{Global<int32_t>{rt.rt_constructor.ds_index, m}})};
  return make(state.ds_arena, App{symb, ExprArgs(state.ds_arena, args), cell});
}

std::vector<const Expression*> member_applications(const std::vector<DefinedSymbol>& members, int32_t module,
                                                   const std::vector<const Expression*>& args, Arena& arena,
                                                   std::vector<const Expression*> tail) {
  std::vector<const Expression*> out;
  out.reserve(members.size() + tail.size());
  const ExprArgs shared_args(arena, args);  // See Note [Arguments made in an arena]
  for (const DefinedSymbol& m : members)
    out.push_back(make(arena, App{SymbIdent{m.ds_ident, SymbKind(SK_Function{Global<int32_t>{m.ds_index, module}})},
                                  shared_args, ExprInfoPtr()}));
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

bool is_simple_dictionary_list(const std::vector<const Expression*>& es) {
  if (es.empty()) return true;
  if (es.size() != 1) return false;
  if (std::holds_alternative<ClassVariable>(*es[0])) return true;
  const auto* a = std::get_if<App>(es[0]);
  if (a == nullptr) return false;
  return std::all_of(a->app_args.begin(), a->app_args.end(), [](const Expression* arg) {
    if (const auto* x = std::get_if<App>(arg)) return x->app_args.empty();
    if (std::holds_alternative<ClassVariable>(*arg)) return true;
    if (const auto* s = std::get_if<ExprSelection>(arg)) return std::holds_alternative<ClassVariable>(*s->expr);
    return false;
  });
}

// Note [Sharing the dictionaries of an instance's contexts]
// Every member of an instance dictionary is applied to the dictionaries of
// the instance's contexts. When that would build a record dictionary more
// than once, the record is let-bound once and the members share the
// variable: with more than two members and any context, or with two members
// and two contexts or one that is not simple. Class variables and
// selections are cheap and stay as they are.
const Expression* instance_to_expression(const std::vector<CommonDefs>& defs, const std::vector<TypeContext>& contexts,
                                         const ReducedContexts& rcs, DictionaryState& state) {
  std::vector<const Expression*> supers;
  // The superclasses are as deep as the hierarchy; see with_stack_room.
  for (const ReducedContexts& s : rcs.rdcs_constraints)
    supers.push_back(with_stack_room([&] { return instance_to_expression(defs, contexts, s, state); }));
  const ReducedContext& rc = rcs.rdcs_context;
  std::vector<const Expression*> es = convert_class_applications(defs, contexts, rc.rdc_applications, state);
  const size_t n = rc.rdc_inst_members.size();
  const size_t k = es.size();
  const bool share = (n > 2 && k > 0) || (n == 2 && k > 1) || (n == 2 && !is_simple_dictionary_list(es));
  if (!share) {
    std::vector<const Expression*> args =
        member_applications(rc.rdc_inst_members, rc.rdc_inst_module, es, state.ds_arena, std::move(supers));
    return dictionary_record(rc.rdc_class, rc.rdc_types, std::move(args), defs, state);
  }
  std::vector<LetBind> binds;
  std::vector<AType> types;
  std::vector<const Expression*> shared;
  for (const Expression* e : es) {
    const App* a = std::get_if<App>(e);
    if (a == nullptr)
      if (const auto* l = std::get_if<Let>(e)) a = std::get_if<App>(l->let_expr);
    if (a == nullptr) {
      shared.push_back(e);
      continue;
    }
    const VarInfoPtr cell = state.ds_var_heap.newPtr(VarInfo(VI_Empty{}));
    binds.push_back(LetBind{FreeVar{-1, a->app_symbol.symb_name, cell, static_cast<int32_t>(n)}, e, NoPos{}});
    const auto* dt = std::get_if<EI_DictionaryType>(&state.ds_expr_heap.readPtr(a->app_info_ptr));
    if (dt == nullptr) rule_does_not_match("_match2", "overloading");
    types.push_back(AType{TypeAttribute(TA_Multi{}), dt->type});
    shared.push_back(make(state.ds_arena, Var{BoundVar{a->app_symbol.symb_name, cell, ExprInfoPtr()}}));
  }
  std::vector<const Expression*> args =
      member_applications(rc.rdc_inst_members, rc.rdc_inst_module, shared, state.ds_arena, std::move(supers));
  const Expression* dict = dictionary_record(rc.rdc_class, rc.rdc_types, std::move(args), defs, state);
  if (binds.empty()) return dict;
  // The bindings and their types were made first to last; a let lists them
  // in that order.
  const ExprInfoPtr cell = state.ds_expr_heap.newPtr(ExprInfo(EI_LetType{std::move(types)}));
  state.ds_new_cells.insert(state.ds_new_cells.begin(), cell);
  return make(state.ds_arena, Let{{}, LetBinds(state.ds_arena, binds), dict, cell, NoPos{}});
}

}  // namespace

std::vector<Selection> path_to_selections(const std::vector<ContextPathStep>& path, std::vector<Selection> tail) {
  std::vector<Selection> out;
  out.reserve(path.size() + tail.size());
  for (const ContextPathStep& step : path) out.push_back(Selection(RecordSelection{step.cps_selector, step.cps_field}));
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// The first group context that provides the needed one wins, even when a
// later one provides it directly.
std::pair<const TypeContext*, std::vector<ContextPathStep>> look_up_context_and_address(
    const TypeContext& needed, const std::vector<TypeContext>& contexts, const std::vector<CommonDefs>& defs,
    TypeHeaps& heaps, Arena& arena) {
  for (const TypeContext& c : contexts) {
    Optional<std::vector<ContextPathStep>> path = find_context_path(needed, c, defs, heaps, arena);
    if (path) return {&c, std::move(*path)};
  }
  internal_error("look_up_context_and_address (overloading)");
}

const Expression* class_application_to_expression(const std::vector<CommonDefs>& defs,
                                                  const std::vector<TypeContext>& contexts,
                                                  const ContextAnswer& answer, DictionaryState& state) {
  if (const auto* inst = std::get_if<CA_Instance>(&answer))
    return instance_to_expression(defs, contexts, *inst, state);
  if (const auto* open = std::get_if<CA_Context>(&answer)) {
    auto [context, path] = look_up_context_and_address(*open, contexts, defs, state.ds_type_heaps, state.ds_arena);
    const Expression* var = make(state.ds_arena, ClassVariable{context->tc_var});
    if (path.empty()) return var;
    return make(state.ds_arena,
                ExprSelection{SelectionKind::NormalSelector, var, path_to_selections(path)});
  }
  if (const auto* local = std::get_if<CA_LocalTypeCode>(&answer))
    return make(state.ds_arena, Expression(TypeCodeExpression(TCE_Var{local->var})));
  const auto& global = std::get<CA_GlobalTypeCode>(answer);
  std::vector<TypeCodeExpression> codes;
  for (const Expression* e : convert_class_applications(defs, contexts, global.gtc_arguments, state))
    codes.push_back(expressionToTypeCodeExpression(e));
  return make(state.ds_arena, Expression(TypeCodeExpression(
                                  TCE_Constructor{global.gtc_index, global.gtc_constructor, std::move(codes)})));
}

std::vector<const Expression*> convert_class_applications(const std::vector<CommonDefs>& defs,
                                                          const std::vector<TypeContext>& contexts,
                                                          const std::vector<ContextAnswer>& answers,
                                                          DictionaryState& state) {
  std::vector<const Expression*> out;
  out.reserve(answers.size());
  // The instances of an answer are as deep as its type (a list of lists ...
  // 20,000 deep); see with_stack_room.
  for (const ContextAnswer& a : answers)
    out.push_back(with_stack_room([&] { return class_application_to_expression(defs, contexts, a, state); }));
  return out;
}

namespace {

// The reduced context of the member's class: the answer itself, or one of
// its superclass constraints, searched depth first.
const ReducedContext& find_instance_of_member(const Global<int32_t>& member_class, const ReducedContexts& rcs) {
  auto is_member_class = [&](const ReducedContext& rc) {
    return rc.rdc_class.glob_module == member_class.glob_module &&
           rc.rdc_class.glob_object.ds_index == member_class.glob_object;
  };
  if (is_member_class(rcs.rdcs_context)) return rcs.rdcs_context;
  std::vector<const ReducedContexts*> work;
  for (auto it = rcs.rdcs_constraints.rbegin(); it != rcs.rdcs_constraints.rend(); ++it) work.push_back(&*it);
  while (!work.empty()) {
    const ReducedContexts* r = work.back();
    work.pop_back();
    if (is_member_class(r->rdcs_context)) return r->rdcs_context;
    for (auto it = r->rdcs_constraints.rbegin(); it != r->rdcs_constraints.rend(); ++it) work.push_back(&*it);
  }
  internal_error("Error in module overloading: find_instance_of_member_in_constraints\n");
}

}  // namespace

ExprInfo adjust_member_application(const std::vector<CommonDefs>& defs, const std::vector<TypeContext>& contexts,
                                   const MemberDef& member, const ContextAnswer& first,
                                   std::vector<const Expression*> dictionaries, DictionaryState& state) {
  if (const auto* inst = std::get_if<CA_Instance>(&first)) {
    const ReducedContext& rc = find_instance_of_member(member.me_class, *inst);
    if (member.me_offset < 0 || static_cast<size_t>(member.me_offset) >= rc.rdc_inst_members.size())
      internal_error("Error in module overloading: find_instance_of_member_in_constraints\n");
    const DefinedSymbol& fun = rc.rdc_inst_members[static_cast<size_t>(member.me_offset)];
    std::vector<const Expression*> args = convert_class_applications(defs, contexts, rc.rdc_applications, state);
    args.insert(args.end(), dictionaries.begin(), dictionaries.end());
    const DefinedSymbol ds{member.me_symb, static_cast<int32_t>(args.size()), fun.ds_index};
    return ExprInfo(EI_Instance{Global<DefinedSymbol>{ds, rc.rdc_inst_module}, std::move(args)});
  }
  if (const auto* open = std::get_if<CA_Context>(&first)) {
    auto [context, path] = look_up_context_and_address(*open, contexts, defs, state.ds_type_heaps, state.ds_arena);
    const int32_t m = member.me_class.glob_module;
    const ClassDef& cd = class_def_at(defs, m, member.me_class.glob_object);
    const RecordType& rt = dictionary_record_of(defs, m, cd, "_match1");
    // The type-code class has no field for its member: its dictionary is
    // the type code itself, and the one step of the path names the member.
    const bool type_code = member.me_offset < 0 || static_cast<size_t>(member.me_offset) >= rt.rt_fields.size();
    const Global<DefinedSymbol> field =
        type_code ? Global<DefinedSymbol>{DefinedSymbol{member.me_symb, 1, -1}, m} : field_selector(rt, member.me_offset, m);
    std::vector<Selection> own{Selection(RecordSelection{field, member.me_offset})};
    return ExprInfo(EI_Selection{path_to_selections(path, std::move(own)), context->tc_var, std::move(dictionaries)});
  }
  if (const auto* local = std::get_if<CA_LocalTypeCode>(&first))
    return ExprInfo(EI_TypeCode{TypeCodeExpression(TCE_Var{local->var})});
  if (const auto* global = std::get_if<CA_GlobalTypeCode>(&first)) {
    std::vector<TypeCodeExpression> codes;
    for (const Expression* e : convert_class_applications(defs, contexts, global->gtc_arguments, state))
      codes.push_back(expressionToTypeCodeExpression(e));
    return ExprInfo(
        EI_TypeCode{TypeCodeExpression(TCE_Constructor{global->gtc_index, global->gtc_constructor, std::move(codes)})});
  }
  rule_does_not_match("adjust_member_application;89", "overloading");
}

}  // namespace ovc
