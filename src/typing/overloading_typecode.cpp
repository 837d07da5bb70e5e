// Overloading resolution: type codes, the run-time representations of
// types that dynamics and TC contexts need, and the ordered lists of global
// type-code instances and type-pattern variables.

#include <string>

#include "core/general.h"
#include "typing/overloading.h"

namespace ovc {

namespace {

int compare_ints(int32_t a, int32_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// The symbol-index comparison: the kind of symbol first, then the index.
int compare_symbol_kinds(const SymbKind& a, const SymbKind& b) {
  if (a.index() != b.index()) return compare_ints(static_cast<int32_t>(a.index()), static_cast<int32_t>(b.index()));
  auto global_of = [](const SymbKind& k) -> Global<int32_t> {
    if (const auto* c = std::get_if<SK_Constructor>(&k)) return c->global;
    if (const auto* f = std::get_if<SK_Function>(&k)) return f->global;
    return Global<int32_t>{-1, -1};
  };
  const Global<int32_t> ga = global_of(a);
  const Global<int32_t> gb = global_of(b);
  if (ga.glob_object != gb.glob_object) return compare_ints(ga.glob_object, gb.glob_object);
  return compare_ints(ga.glob_module, gb.glob_module);
}

}  // namespace

// Note [The order of global type-code instances]
// Constructors of different kinds compare by the order of their kinds; basic
// types by their kind of basic type alone; data constructors by their
// symbols; and every type of the predefined module, like every arrow,
// compares equal, so they all share one instance and one number.
int compare_type_code_constructors(const TypeCodeConstructor& a, const TypeCodeConstructor& b) {
  if (a.index() != b.index()) return compare_ints(static_cast<int32_t>(a.index()), static_cast<int32_t>(b.index()));
  if (const auto* x = std::get_if<GTT_Basic>(&a))
    return compare_ints(static_cast<int32_t>(x->basic_type.index()),
                        static_cast<int32_t>(std::get<GTT_Basic>(b).basic_type.index()));
  if (const auto* x = std::get_if<GTT_Constructor>(&a))
    return compare_symbol_kinds(x->symb.symb_kind, std::get<GTT_Constructor>(b).symb.symb_kind);
  return 0;
}

// See Note [The order of global type-code instances].
int32_t add_tc_instance(const TypeCodeConstructor& constructor, int32_t& next_index,
                        std::vector<GlobalTCInstance>& instances) {
  auto it = instances.begin();
  for (; it != instances.end(); ++it) {
    const int c = compare_type_code_constructors(it->gtci_constructor, constructor);
    if (c == 0) return it->gtci_index;
    if (c > 0) break;
  }
  const int32_t index = next_index++;
  instances.insert(it, GlobalTCInstance{constructor, index});
  return index;
}

VarInfoPtr add_type_pattern_variable(int32_t number, std::vector<LocalTypePatternVariable>& vars,
                                     VarHeap& var_heap) {
  auto it = vars.begin();
  for (; it != vars.end(); ++it) {
    if (it->ltpv_var_number == number) return it->ltpv_var_ptr;
    if (it->ltpv_var_number > number) break;
  }
  const VarInfoPtr p = var_heap.newPtr(VarInfo(VI_Empty{}));
  vars.insert(it, LocalTypePatternVariable{number, p});
  return p;
}

// Note [A type without a type-code type]
// The "TC;" type beside every type definition is only made when the module
// is compiled for dynamics ("-dynamics"). A module that packs a value of one
// of its own types into a dynamic without that option has no run-time
// constructor for the type: context reduction tells it as a missing
// instance of TC for that type, where the tables would otherwise be read
// past the type; so does the making of the type code of a type written in a
// dynamic or a dynamic pattern.
bool has_type_code_type(const Global<int32_t>& type_index, const std::vector<CommonDefs>& defs) {
  if (type_index.glob_module == 1) return true;
  if (type_index.glob_module < 0 || static_cast<size_t>(type_index.glob_module) >= defs.size()) return false;
  const std::vector<CheckedTypeDef>& types = defs[static_cast<size_t>(type_index.glob_module)].com_type_defs;
  if (type_index.glob_object < 0 || static_cast<size_t>(type_index.glob_object) + 1 >= types.size()) return false;
  const CheckedTypeDef& def = types[static_cast<size_t>(type_index.glob_object)];
  const CheckedTypeDef& tc = types[static_cast<size_t>(type_index.glob_object) + 1];
  return tc.td_name.id_name.str() == "TC;" + def.td_name.id_name.str();
}

TypeCodeConstructor toTypeCodeConstructor(const Global<int32_t>& type_index, const std::vector<CommonDefs>& defs) {
  if (type_index.glob_module == 1) return TypeCodeConstructor(GTT_PredefTypeConstructor{type_index});
  const std::vector<CheckedTypeDef>& types = at(defs, type_index.glob_module).com_type_defs;
  const CheckedTypeDef& def = at(types, type_index.glob_object);
  const CheckedTypeDef& tc = at(types, type_index.glob_object + 1);
  const std::string name = def.td_name.id_name.str();
  if (tc.td_name.id_name.str() != "TC;" + name)
    internal_error("overloading, toTypeCodeConstructor: name mismatch (" + name + ", " + tc.td_name.id_name.str() +
                   ")");
  const auto* alg = std::get_if<AlgType>(&tc.td_rhs);
  if (alg == nullptr || alg->constructors.empty()) selector_does_not_match();
  const DefinedSymbol& first = alg->constructors.front();
  SymbIdent symb{first.ds_ident, SymbKind(SK_Constructor{Global<int32_t>{first.ds_index, type_index.glob_module}})};
  return TypeCodeConstructor(GTT_Constructor{symb, false});
}

namespace {

TypeCodeExpression constructor_code(const TypeCodeConstructor& c, const std::vector<AType>& args,
                                    TypeCodeContext& tcc) {
  const int32_t index = add_tc_instance(c, tcc.tcc_info.tci_next_index, tcc.tcc_info.tci_instances);
  std::vector<TypeCodeExpression> codes;
  codes.reserve(args.size());
  for (const AType& a : args) codes.push_back(toTypeCodeExpression(a.at_type, tcc));
  return TypeCodeExpression(TCE_Constructor{index, c, std::move(codes)});
}

}  // namespace

TypeCodeExpression toTypeCodeExpression(const Type* type, TypeCodeContext& tcc) {
  const TypeSymbIdent* s = nullptr;
  const std::vector<AType>* args = nullptr;
  if (const auto* ta = std::get_if<TA>(type)) {
    s = &ta->type_symb;
    args = &ta->type_args;
  } else if (const auto* tas = std::get_if<TAS>(type)) {
    s = &tas->type_symb;
    args = &tas->type_args;
  }
  if (s != nullptr) {
    auto [expanded, u] = expand_type_synonym_once(tcc.tcc_defs, type, tcc.tcc_type_heaps, tcc.tcc_arena);
    if (expanded) return toTypeCodeExpression(u, tcc);
    // See Note [A type without a type-code type].
    if (!has_type_code_type(s->type_index, tcc.tcc_defs)) {
      report_missing_instance("TC", {type}, tcc.tcc_error);
      return TypeCodeExpression(TCE_Empty{});
    }
    return constructor_code(toTypeCodeConstructor(s->type_index, tcc.tcc_defs), *args, tcc);
  }
  if (const auto* b = std::get_if<TB>(type)) return constructor_code(TypeCodeConstructor(GTT_Basic{b->basic_type}), {}, tcc);
  if (const auto* f = std::get_if<TFun>(type))
    return constructor_code(TypeCodeConstructor(GTT_Function{}), {f->arg_type, f->res_type}, tcc);
  if (const auto* v = std::get_if<TV>(type)) return toTypeCodeExpression(static_cast<const TypeVar&>(*v), tcc);
  if (const auto* fa = std::get_if<TFA>(type)) {
    std::vector<VarInfoPtr> vars;
    for (const ATypeVar& av : fa->vars) {
      const auto* code = std::get_if<TVI_TypeCode>(&tcc.tcc_type_heaps.th_vars.readPtr(av.atv_variable.tv_info_ptr));
      const auto* var = code == nullptr ? nullptr : std::get_if<TCE_Var>(&code->code);
      if (var == nullptr) internal_error("toTypeCodeExpression (TFA)");
      vars.push_back(var->var);
    }
    return TypeCodeExpression(TCE_UniType{std::move(vars), Shared<TypeCodeExpression>(toTypeCodeExpression(fa->type, tcc))});
  }
  if (const auto* app = std::get_if<TConsVarApp>(type)) {
    const auto* cv = std::get_if<CV>(&app->cons_var);
    if (cv == nullptr) rule_does_not_match("toTypeCodeExpression;147", "overloading");
    TypeCodeExpression code = toTypeCodeExpression(static_cast<const TypeVar&>(*cv), tcc);
    for (const AType& a : app->type_args)
      code = TypeCodeExpression(TCE_App{Shared<TypeCodeExpression>(std::move(code)),
                                        Shared<TypeCodeExpression>(toTypeCodeExpression(a.at_type, tcc))});
    return code;
  }
  rule_does_not_match("toTypeCodeExpression;147", "overloading");
}

TypeCodeExpression toTypeCodeExpression(const TypeVar& var, TypeCodeContext& tcc) {
  const TypeVarInfo& info = tcc.tcc_type_heaps.th_vars.readPtr(var.tv_info_ptr);
  if (const auto* code = std::get_if<TVI_TypeCode>(&info)) return code->code;
  trace_stderr(0, "(" + std::to_string(ptrToInt(var.tv_info_ptr)) + "," + var.tv_name.id_name.str() + ")");
  internal_error("toTypeCodeExpression (TypeVar)");
}

TypeCodeExpression expressionToTypeCodeExpression(const Expression* e) {
  if (const auto* code = std::get_if<TypeCodeExpression>(e)) return *code;
  if (const auto* cv = std::get_if<ClassVariable>(e)) return TypeCodeExpression(TCE_TypeTerm{cv->var});
  internal_error("expressionToTypeCodeExpression (overloading)");
}

}  // namespace ovc
