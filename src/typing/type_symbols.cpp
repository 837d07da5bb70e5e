// Type inference: the types of the leaves of expressions (variables,
// literals, constructor and selector instances, tuple selections), the
// attribute steps the requirement rules share, the adaptation of a symbol's
// instance to the number of arguments it is given, and the fresh instance
// of every kind of applied symbol.

#include <algorithm>
#include <string>
#include <utility>

#include "core/general.h"
#include "core/predef.h"
#include "core/syntax_print.h"
#include "typing/generics1.h"
#include "typing/type_records.h"

namespace ovc {

// ---------------------------------------------------------------------------
// Variables, literals and constructor instances

TypeAttribute bind_fresh_attribute(const TypeAttribute& attr, int32_t& next_attr_var, AttrVarHeap& th_attrs) {
  if (const auto* av = std::get_if<TA_Var>(&attr))
    th_attrs.editPtr(av->var().av_info_ptr).emplace<AVI_Attr>(AVI_Attr{TypeAttribute(TA_TempVar{next_attr_var++})});
  return attr;
}

AType requirements_of_bound_variable(const BoundVar& var, TypeState& ts, Arena& arena) {
  const VarInfo& info = ts.ts_var_heap.readPtr(var.var_info_ptr);
  if (const auto* t = std::get_if<VI_Type>(&info)) return t->type;
  if (const auto* fa = std::get_if<VI_FAType>(&info)) {
    // The fields stay alive with this handle whatever the loop writes.
    const Shared<VI_FATypeFields> fields = fa->fields;
    const VI_FATypeFields& copy = *fields;
    for (const ATypeVar& v : copy.vars) {
      bind_fresh_attribute(v.atv_attribute, ts.ts_next_attr_var, ts.ts_type_heaps.th_attrs);
      ts.ts_type_heaps.th_vars.writePtr(v.atv_variable.tv_info_ptr,
                                        TypeVarInfo(TVI_Type{temp_type_var(ts.ts_next_type_var++)}));
    }
    return fresh_copy_atype(copy.type, ts.ts_type_heaps, arena);
  }
  internal_error_on_stderr("requirements BoundVar ");
}

// See Note [Literal types are shared].
const Type* type_of_basic_value(const BasicValue& value, const PredefinedIdents& idents, Arena& arena) {
  // Note [Literal types are shared]
  // The basic types of literals hold no cells and no names, so every
  // literal of one kind shares one constant node. A string's type names the
  // predefined string type, whose identifier belongs to the run's table, so
  // it is made in the run's arena instead.
  static const Type int_type{TB{BasicType(BT_Int{})}};
  static const Type char_type{TB{BasicType(BT_Char{})}};
  static const Type bool_type{TB{BasicType(BT_Bool{})}};
  static const Type real_type{TB{BasicType(BT_Real{})}};
  if (std::holds_alternative<BVI>(value) || std::holds_alternative<BVInt>(value)) return &int_type;
  if (std::holds_alternative<BVC>(value)) return &char_type;
  if (std::holds_alternative<BVB>(value)) return &bool_type;
  if (std::holds_alternative<BVR>(value)) return &real_type;
  return string_type(idents, arena);
}

const Type* string_type(const PredefinedIdents& idents, Arena& arena) {
  TypeSymbIdent s;
  s.type_ident = idents[PD_StringType];
  s.type_index = Global<int32_t>{0, 1};
  return arena.make<Type>(TA{s, {}});
}

TypeSymbIdent pair_type_symbol(const PredefinedIdents& idents) {
  TypeSymbIdent s;
  s.type_ident = idents[tupleTypeIndex(2)];
  s.type_arity = 2;
  s.type_index = Global<int32_t>{8, 1};
  return s;
}

namespace {

const ConsDef& cons_def_at(const std::vector<CommonDefs>& defs, int32_t module, int32_t index) {
  const auto& cons = at(defs, module).com_cons_defs;
  return at(cons, index);
}

}  // namespace

TempSymbolType fresh_constructor_type(int32_t module, int32_t index, const CoercionPosition& pos,
                                      const std::vector<CommonDefs>& defs, TypeState& ts, Arena& arena) {
  const ConsDef& cons = cons_def_at(defs, module, index);
  std::vector<int32_t> attrs =
      bind_fresh_quantified_vars(cons.cons_exi_vars, ts.ts_next_attr_var, ts.ts_next_type_var, ts.ts_type_heaps, arena);
  record_quantified_attr_vars(pos, std::move(attrs), ts.ts_quantification_checks);
  return freshSymbolType(pos, true, *cons.cons_type, defs, ts, arena);
}

TempSymbolType fresh_selector_type(const Global<int32_t>& selector, const CoercionPosition& pos,
                                   const std::vector<CommonDefs>& defs, TypeState& ts, Arena& arena) {
  const auto& selectors = at(defs, selector.glob_module).com_selector_defs;
  const SelectorDef& sd = at(selectors, selector.glob_object);
  std::vector<int32_t> attrs =
      bind_fresh_quantified_vars(sd.sd_list, ts.ts_next_attr_var, ts.ts_next_type_var, ts.ts_type_heaps, arena);
  record_quantified_attr_vars(pos, std::move(attrs), ts.ts_quantification_checks);
  return freshSymbolType(pos, true, *sd.sd_type, defs, ts, arena);
}

TempSymbolType tuple_select_type(int32_t cons_index, int32_t n, const CoercionPosition& pos,
                                 const std::vector<CommonDefs>& defs, TypeState& ts, Arena& arena) {
  const SymbolType& st = cons_def_at(defs, 1, cons_index).cons_type.get();
  if (n < 0 || static_cast<size_t>(n) >= st.st_args.size())
    internal_error_on_stderr("Subscript error in !!,index too large");
  SymbolType select = st;
  select.st_args = {st.st_result};
  select.st_result = st.st_args[static_cast<size_t>(n)];
  return freshSymbolType(pos, true, select, defs, ts, arena);
}

AType demanded_argument_type(Optional<ExprInfoPtr> ptr, const AType& type, const Expression* applied, TypeState& ts,
                             TypeCoercions& coercions, Arena& arena) {
  if (!ptr) return type;
  AType v = fresh_attributed_variable(ts, arena);
  ts.ts_expr_heap.writePtr(*ptr, ExprInfo(EI_Attribute{toInt(v.at_attribute)}));
  coercions.push_front(TypeCoercion{v, type, CoercionPosition(CP_Expression{applied}), true});
  return v;
}

bool name_is_generated(std::string_view name) {
  if (name.empty()) index_out_of_range();
  return name.front() == '_';
}

VarTypeInfo generated_variable_info(const Ident& id, const Expression* e) {
  if (name_is_generated(id.id_name.view())) return VarTypeInfo(VITI_Coercion{CoercionPosition(CP_Expression{e})});
  return VarTypeInfo(VITI_Empty{});
}

TypeAttribute combine_attributes(const TypeAttribute& a1, const TypeAttribute& a2, std::vector<AttrCoercion>& env,
                                 int32_t& next_attr_var) {
  if (std::holds_alternative<TA_Unique>(a1)) return a1;
  const auto* y = std::get_if<TA_TempVar>(&a2);
  if (y == nullptr) return a2;
  const int32_t n = next_attr_var++;
  std::vector<AttrCoercion> added{AttrCoercion{y->number, n}};
  if (const auto* x = std::get_if<TA_TempVar>(&a1)) added.push_back(AttrCoercion{x->number, n});
  env.insert(env.begin(), added.begin(), added.end());
  return TypeAttribute(TA_TempVar{n});
}

void coercions_to_attribute(std::vector<AttrCoercion>& acc, const std::vector<AType>& types, int32_t m) {
  for (const AType& t : types)
    if (const auto* k = std::get_if<TA_TempVar>(&t.at_attribute)) acc.insert(acc.begin(), AttrCoercion{k->number, m});
}

// The curried function type of the arguments over the result: the
// outermost arrow carries the closure attribute, each inner one the
// combination of the closure's and the arguments' attributes so far. Every
// argument is combined in turn, the last one too.
AType curried_function_type(const std::vector<AType>& args, const AType& result, const TypeAttribute& closure,
                            std::vector<AttrCoercion>& env, int32_t& next_attr_var, Arena& arena) {
  if (args.empty()) return result;
  std::vector<TypeAttribute> attrs{closure};
  for (const AType& a : args) attrs.push_back(combine_attributes(a.at_attribute, attrs.back(), env, next_attr_var));
  AType type = result;
  for (size_t i = args.size(); i-- > 0;) type = AType{attrs[i], arena.make<Type>(TFun{args[i], type})};
  return type;
}

// ---------------------------------------------------------------------------
// Adapting symbol types to applications

std::pair<bool, std::vector<AType>> split_args(int32_t n, const std::vector<AType>& args) {
  if (n < 0 || static_cast<size_t>(n) > args.size()) rule_does_not_match("split_args;117", "type");
  bool unique = false;
  for (int32_t i = 0; i < n; ++i) unique = unique || std::holds_alternative<TA_Unique>(args[static_cast<size_t>(i)].at_attribute);
  return {unique, std::vector<AType>(args.begin(), args.begin() + n)};
}

TempSymbolType curry_symbol_type(TempSymbolType&& tst, int32_t n, int32_t& next_attr_var, Arena& arena) {
  // A fresh instance applied to all its arguments, the common case, is
  // handed on as it is.
  if (tst.tst_arity == n) return std::move(tst);
  return curry_symbol_type(static_cast<const TempSymbolType&>(tst), n, next_attr_var, arena);
}

TempSymbolType curry_symbol_type(const TempSymbolType& tst, int32_t n, int32_t& next_attr_var, Arena& arena) {
  if (tst.tst_arity == n) return tst;
  auto [unique, taken] = split_args(n, tst.tst_args);
  const std::vector<AType> rest(tst.tst_args.begin() + n, tst.tst_args.end());
  TempSymbolType r = tst;
  r.tst_args = taken;
  r.tst_arity = n;
  if (unique) {
    std::vector<AttrCoercion> dropped;
    int32_t own_counter = 0;
    r.tst_result =
        curried_function_type(rest, tst.tst_result, TypeAttribute(TA_Unique{}), dropped, own_counter, arena);
    return r;
  }
  const int32_t m = next_attr_var;
  std::vector<AttrCoercion> env = tst.tst_attr_env;
  coercions_to_attribute(env, taken, m);
  int32_t counter = m + 1;
  r.tst_result = curried_function_type(rest, tst.tst_result, TypeAttribute(TA_TempVar{m}), env, counter, arena);
  r.tst_attr_env = std::move(env);
  next_attr_var = counter;
  return r;
}

TempSymbolType constructor_symbol_type(const std::vector<CommonDefs>& defs, int32_t module, int32_t index,
                                       const CoercionPosition& pos, int32_t n, TypeState& ts, Arena& arena) {
  const ConsDef& cons = cons_def_at(defs, module, index);
  // Nearly every constructor has no existential variables, and its type is
  // instantiated as it stands, without a copy of its lists. See Note [The
  // elements of a list of literals share their type] in
  // type_requirements.cpp for the variable bound ahead.
  if (cons.cons_exi_vars.empty())
    return curry_symbol_type(
        freshSymbolType(pos, true, *cons.cons_type, defs, ts, arena, ts.ts_literal_list_element), n,
        ts.ts_next_attr_var, arena);
  SymbolType st = *cons.cons_type;
  for (const ATypeVar& v : cons.cons_exi_vars) {
    st.st_vars.insert(st.st_vars.begin(), v.atv_variable);
    if (const auto* av = std::get_if<TA_Var>(&v.atv_attribute))
      st.st_attr_vars.insert(st.st_attr_vars.begin(), static_cast<const AttributeVar&>(*av));
  }
  const TempSymbolType fresh = freshSymbolType(pos, true, st, defs, ts, arena);
  return curry_symbol_type(fresh, n, ts.ts_next_attr_var, arena);
}

// ---------------------------------------------------------------------------
// Types of applied symbols

std::vector<Special> get_specials(const Specials& specials) {
  if (const auto* c = std::get_if<SP_ContextTypes>(&specials)) return c->specials;
  if (std::holds_alternative<SP_None>(specials)) return {};
  rule_does_not_match("get_specials;123", "type");
}

// Written in place, and a temporary variable's number read here: the walk
// stores one for nearly every argument that is a variable occurrence.
void store_attribute(const Optional<ExprInfoPtr>& ptr, const TypeAttribute& attr, ExpressionHeap& heap) {
  if (!ptr) return;
  const auto* temp = std::get_if<TA_TempVar>(&attr);
  const int32_t number = temp != nullptr ? temp->number : toInt(attr);
  heap.editPtr(*ptr).emplace<EI_Attribute>(EI_Attribute{number});
}

std::pair<int32_t, std::span<const FreeVar>> get_lifted_arguments(const SymbKind& kind,
                                                                 const std::vector<FunDef>& fun_defs,
                                                                 int32_t main_module_index) {
  int32_t index = -1;
  if (const auto* f = std::get_if<SK_Function>(&kind)) {
    if (f->global.glob_module == main_module_index) index = f->global.glob_object;
  } else if (const auto* l = std::get_if<SK_LocalMacroFunction>(&kind)) {
    index = l->index;
  }
  if (index < 0) return {0, {}};
  const FunDef& fd = at(fun_defs, index);
  const auto* body = std::get_if<TransformedBody>(&fd.fun_body);
  if (body == nullptr) selector_does_not_match();
  return {fd.fun_lifted_count(), std::span<const FreeVar>(body->tb_args)};
}

TempSymbolType instantiate_propagation_type(const SymbolType& st, VarInfoPtr cache, const CoercionPosition& pos,
                                            int32_t n, const TypeInput& ti, TypeState& ts, Arena& arena) {
  // The instance is made from the shared type, held by a handle of its own
  // while the heap it came from is written.
  if (const auto* cached = std::get_if<VI_PropagationType>(&ts.ts_var_heap.readPtr(cache))) {
    const Shared<SymbolType> type = cached->type;
    return curry_symbol_type(freshSymbolType(pos, true, *type, ti.ti_common_defs, ts, arena), n, ts.ts_next_attr_var,
                             arena);
  }
  PropState ps{ts.ts_type_heaps, ts.ts_td_infos, {}, {}, nullptr};
  SymbolType prop = st;
  prop.st_args = atypes_with_propagation_attributes(ti.ti_common_defs, st.st_args, ps, arena);
  prop.st_result = atype_with_propagation_attributes(ti.ti_common_defs, st.st_result, ps, arena);
  // The attribute variables the propagation made, and the inequalities
  // that tie them to the arguments' variables, belong to the type: the
  // fresh instance binds and copies them like the written ones.
  prop.st_attr_vars.insert(prop.st_attr_vars.begin(), ps.prop_attr_vars.begin(), ps.prop_attr_vars.end());
  prop.st_attr_env.insert(prop.st_attr_env.end(), ps.prop_attr_env.begin(), ps.prop_attr_env.end());
  const Shared<SymbolType> type(std::move(prop));
  ts.ts_var_heap.writePtr(cache, VarInfo(VI_PropagationType{type}));
  return curry_symbol_type(freshSymbolType(pos, true, *type, ti.ti_common_defs, ts, arena), n, ts.ts_next_attr_var,
                           arena);
}

namespace {

[[noreturn]] void stop_with_text(const std::string& text) { internal_error_on_stderr(text); }

// The function type is read in place: making an instance writes the type
// heaps and counters, never the function types. The text of the stop is
// made only when it is needed.
template <class FatalText>
SymbolTypeOfApplication type_of_function_entry(const FunctionTypes& fun_types, size_t f, const CoercionPosition& pos,
                                               int32_t n, const TypeInput& ti, TypeState& ts, Arena& arena,
                                               FatalText fatal) {
  if (const FunctionType* entry = fun_types.entry(f)) {
    if (const auto* u = std::get_if<UncheckedType>(entry))
      return {curry_symbol_type(u->temp_type, n, ts.ts_next_attr_var, arena), {}};
    if (const auto* s = std::get_if<SpecifiedType>(entry)) {
      TempSymbolType fresh = freshSymbolType(pos, false, fun_types.specified(f, s->symbol_type), ti.ti_common_defs, ts, arena);
      const std::vector<AType>& lifted = *s->lifted_args;
      fresh.tst_args.insert(fresh.tst_args.begin(), lifted.begin(), lifted.end());
      fresh.tst_arity += static_cast<int32_t>(lifted.size());
      return {curry_symbol_type(std::move(fresh), n, ts.ts_next_attr_var, arena), {}};
    }
  }
  // A checked type, in its entry or where it settled: see Note [A checked
  // type is read where it lies] in typesupport/typesupport.h.
  const SymbolType* checked = fun_types.checked(f);
  if (checked == nullptr) stop_with_text(fatal());
  return {curry_symbol_type(freshSymbolType(pos, true, *checked, ti.ti_common_defs, ts, arena), n,
                            ts.ts_next_attr_var, arena),
          {}};
}

}  // namespace

SymbolTypeOfApplication getSymbolType(const CoercionPosition& pos, const TypeInput& ti, const SymbIdent& symb, int32_t n,
                                      TypeState& ts, Arena& arena) {
  // Only the reports and stops print the name.
  auto name_text = [&] { return symb.symb_name.id_name.str(); };
  if (const auto* f = std::get_if<SK_Function>(&symb.symb_kind)) {
    const int32_t i = f->global.glob_object;
    const int32_t m = f->global.glob_module;
    if (m == ti.ti_main_module_index) {
      if (i < 0 || static_cast<size_t>(i) >= ts.ts_fun_types.size()) stop_with_text(name_text());
      return type_of_function_entry(ts.ts_fun_types, static_cast<size_t>(i), pos, n, ti, ts, arena, [&] {
        return "getSymbolType: SK_Function " + name_text() + " " + std::to_string(i);
      });
    }
    if (m < 0 || static_cast<size_t>(m) >= ti.ti_ovd_functions.size() || ti.ti_ovd_functions[static_cast<size_t>(m)] == nullptr ||
        i < 0 || static_cast<size_t>(i) >= ti.ti_ovd_functions[static_cast<size_t>(m)]->size())
      stop_with_text(std::to_string(m) + " " + std::to_string(i) + " " + std::to_string(ti.ti_main_module_index) + " " +
                     name_text());
    const FunType& ft = (*ti.ti_ovd_functions[static_cast<size_t>(m)])[static_cast<size_t>(i)];
    return {instantiate_propagation_type(ft.ft_type, ft.ft_ptr, pos, n, ti, ts, arena), get_specials(ft.ft_specials)};
  }
  if (const auto* c = std::get_if<SK_Constructor>(&symb.symb_kind))
    return {constructor_symbol_type(ti.ti_common_defs, c->global.glob_module, c->global.glob_object, pos, n, ts, arena),
            {}};
  if (const auto* l = std::get_if<SK_LocalMacroFunction>(&symb.symb_kind)) {
    if (l->index < 0 || static_cast<size_t>(l->index) >= ts.ts_fun_types.size()) stop_with_text(name_text());
    return type_of_function_entry(ts.ts_fun_types, static_cast<size_t>(l->index), pos, n, ti, ts, arena, [&] {
      return "getSymbolType SK_LocalMacroFunction: " + name_text() + " " + std::to_string(l->index);
    });
  }
  if (const auto* o = std::get_if<SK_OverloadedFunction>(&symb.symb_kind)) {
    const int32_t m = o->global.glob_module;
    const int32_t i = o->global.glob_object;
    const auto& members = at(ti.ti_common_defs, m).com_member_defs;
    const MemberDef& md = at(members, i);
    return {instantiate_propagation_type(md.me_type, md.me_type_ptr, pos, n, ti, ts, arena), {}};
  }
  if (const auto* g = get_boxed_if<SK_Generic>(&symb.symb_kind)) {
    const Optional<Global<int32_t>> member =
        generic_class_for_kind(g->global, g->kind, ti.ti_common_defs, ts.ts_generic_heap);
    if (!member) {
      File f = File::memory();
      f << g->kind;
      report_error("no generic instances of " + name_text() + " for kind", f.contents(), ts.ts_error);
      // The empty instance, with an empty type for every argument given,
      // so that the arguments' requirements can still be collected.
      TempSymbolType empty;
      empty.tst_result = AType{TypeAttribute(TA_Multi{}), arena.make<Type>(TE{})};
      empty.tst_args.assign(static_cast<size_t>(std::max(n, 0)), empty.tst_result);
      empty.tst_arity = static_cast<int32_t>(empty.tst_args.size());
      return {std::move(empty), {}};
    }
    return getSymbolType(pos, ti, SymbIdent{symb.symb_name, SymbKind(SK_OverloadedFunction{*member})}, n, ts, arena);
  }
  rule_does_not_match("getSymbolType", "type");
}

}  // namespace ovc
