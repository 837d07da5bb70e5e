#pragma once
// A module for the tests of generic specialisation, made in the test: type
// definitions with their constructors and fields, generics and their cases,
// the predefined symbols of the generic representation, and the state the
// phase's steps take; with printers of generated functions and structures.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "body_builders.h"
#include "core/containers.h"
#include "core/syntax_print.h"
#include "typing/generics1.h"
#include "typing/genericsupport.h"

namespace ovc::test {

// The predefined module is 1, the main module 3; every predefined symbol
// sits in module 1 at its own predefined index.
struct GenericsModule {
  static constexpr int32_t kMain = 3;
  static constexpr int32_t kPredef = 1;

  Arena arena;
  PredefinedIdents idents;
  PredefinedSymbols predefs{};
  std::vector<CommonDefs> modules = std::vector<CommonDefs>(4);
  TypeDefInfos td_infos = TypeDefInfos(4);
  Heaps heaps;
  ErrorAdmin error = memory_error_admin();
  std::vector<OvdModule> ovd_modules = std::vector<OvdModule>(4);
  std::vector<FunDef> funs;
  std::vector<Group> groups;
  Numbers used = numbers_below(4);
  SymbolTable symbols;
  GenericState gs{modules, heaps, error,  ovd_modules, td_infos, funs, groups, predefs, idents, kMain, used,
                  arena,   symbols};

  GenericsModule() {
    for (int32_t i = 0; i < PD_NrOfPredefSymbols; ++i) predefs[static_cast<size_t>(i)] = {kPredef, i};
  }

  CommonDefs& main() { return modules[kMain]; }
  Position pos(int32_t line) { return LinePos{arena.ident("M.ovi").id_name, line}; }

  TypeVar var(std::string_view name) {
    return TypeVar{arena.ident(name), heaps.hp_type_heaps.th_vars.newPtr(TypeVarInfo(TVI_Empty{}))};
  }
  AttributeVar attr_var(std::string_view name) {
    return AttributeVar{arena.ident(name), heaps.hp_type_heaps.th_attrs.newPtr(AttrVarInfo(AVI_Empty{}))};
  }
  const Type* type(Type t) { return arena.make<Type>(std::move(t)); }
  static AType multi(const Type* t) { return AType{TypeAttribute(TA_Multi{}), t}; }
  AType tv(const TypeVar& v) { return multi(type(TV{v})); }
  AType Int() { return multi(type(TB{BT_Int{}})); }
  AType Bool() { return multi(type(TB{BT_Bool{}})); }
  AType fun(AType a, AType r) { return multi(type(TFun{a, r})); }

  // A type constructor of the module at the index, applied to arguments.
  AType app(std::string_view name, int32_t index, std::vector<AType> args, int32_t module = kMain) {
    TypeSymbIdent s;
    s.type_ident = arena.ident(name);
    s.type_arity = static_cast<int32_t>(args.size());
    s.type_index = Global<int32_t>{index, module};
    return multi(type(TA{s, std::move(args)}));
  }

  // A type definition of the main module; its parameters are of kind *.
  int32_t add_type(std::string_view name, std::vector<TypeVar> params, TypeRhs rhs, int32_t line = 1) {
    CheckedTypeDef def;
    def.td_name = arena.ident(name);
    def.td_arity = static_cast<int32_t>(params.size());
    for (const TypeVar& p : params) def.td_args.push_back(ATypeVar{TypeAttribute(TA_Multi{}), p});
    def.td_rhs = std::move(rhs);
    def.td_attribute = TA_Multi{};
    def.td_pos = pos(line);
    const int32_t index = static_cast<int32_t>(main().com_type_defs.size());
    main().com_type_defs.push_back(std::move(def));
    TypeDefInfo info;
    info.tdi_kinds.assign(params.size(), Kind(KindConst{}));
    td_infos[kMain].push_back(std::move(info));
    return index;
  }

  // The type applied to its own parameters.
  AType self(int32_t type) {
    const CheckedTypeDef& def = main().com_type_defs[static_cast<size_t>(type)];
    std::vector<AType> args;
    for (const ATypeVar& p : def.td_args) args.push_back(tv(p.atv_variable));
    return app(def.td_name.id_name.view(), type, std::move(args));
  }

  struct Cons {
    std::string name;
    std::vector<AType> args;
    Priority prio = NoPrio{};
  };
  DefinedSymbol add_cons(int32_t type, int32_t index_in_type, const Cons& c) {
    ConsDef cd;
    cd.cons_symb = arena.ident(c.name);
    cd.cons_type.edit().st_args = c.args;
    cd.cons_type.edit().st_arity = static_cast<int32_t>(c.args.size());
    cd.cons_type.edit().st_result = self(type);
    cd.cons_priority = c.prio;
    cd.cons_index = index_in_type;
    cd.cons_aux_index = type;
    const int32_t index = static_cast<int32_t>(main().com_cons_defs.size());
    main().com_cons_defs.push_back(std::move(cd));
    return DefinedSymbol{arena.ident(c.name), static_cast<int32_t>(c.args.size()), index};
  }

  // An algebraic type; its constructors are made once the type's index is
  // known, so that their result types name it.
  int32_t algebraic(std::string_view name, std::vector<TypeVar> params, std::vector<Cons> conses, int32_t line = 1) {
    const int32_t t = add_type(name, std::move(params), TypeRhs(AlgType{}), line);
    AlgType alg;
    for (size_t i = 0; i < conses.size(); ++i) alg.constructors.push_back(add_cons(t, static_cast<int32_t>(i), conses[i]));
    main().com_type_defs[static_cast<size_t>(t)].td_rhs = std::move(alg);
    return t;
  }

  int32_t record(std::string_view name, std::vector<TypeVar> params, std::vector<std::pair<std::string, AType>> fields,
                 int32_t line = 1) {
    const int32_t t = add_type(name, std::move(params), TypeRhs(AlgType{}), line);
    Cons c{"_" + std::string(name), {}};
    RecordType rec;
    for (size_t i = 0; i < fields.size(); ++i) {
      c.args.push_back(fields[i].second);
      rec.rt_fields.push_back(FieldSymbol{arena.ident(fields[i].first), Ident{}, static_cast<int32_t>(i)});
    }
    rec.rt_constructor = add_cons(t, 0, c);
    main().com_type_defs[static_cast<size_t>(t)].td_rhs = std::move(rec);
    return t;
  }

  int32_t synonym(std::string_view name, std::vector<TypeVar> params, AType rhs, int32_t line = 1) {
    return add_type(name, std::move(params), TypeRhs(SynType{rhs}), line);
  }
  int32_t abstract(std::string_view name, int32_t line = 1) {
    return add_type(name, {}, TypeRhs(AbstractType{}), line);
  }

  // A generic of the main module over the variables, of the given type.
  int32_t generic(std::string_view name, std::vector<TypeVar> vars, SymbolType type, std::vector<Kind> var_kinds = {}) {
    GenericDef def;
    def.gen_ident = arena.ident(name);
    def.gen_member_ident() = def.gen_ident;
    def.gen_pos() = pos(1);
    def.gen_type = std::move(type);
    def.gen_vars() = std::move(vars);
    GenericInfo info;
    info.gen_classes = empty_generic_class_table();
    info.gen_arg_kinds() = std::move(var_kinds);
    def.gen_ptr = heaps.hp_generic_heap.newPtr(std::move(info));
    const int32_t index = static_cast<int32_t>(main().com_generic_defs.size());
    main().com_generic_defs.push_back(std::move(def));
    return index;
  }

  // A case of the generic for a type constructor; a derived one has a
  // function with a body to generate, a written one the body given.
  int32_t gencase(int32_t generic, TypeCons type_cons, Optional<FunDef> written = No, int32_t line = 7) {
    const GenericDef& g = main().com_generic_defs[static_cast<size_t>(generic)];
    GenericCaseDef gc;
    gc.gc_ident = g.gen_ident;
    gc.gc_second = g.gen_ident;
    gc.gc_generic = GlobalIndex{kMain, generic};
    gc.gc_fifth = pos(line);
    gc.gc_type_cons = std::move(type_cons);
    FunDef f;
    if (written) {
      f = std::move(*written);
    } else {
      f.fun_symb = genericIdentToFunIdent(g.gen_ident, gc.gc_type_cons, arena);
      f.fun_body = GeneratedBody{};
    }
    gc.gc_body = GCB_FunIndex{static_cast<int32_t>(funs.size())};
    funs.push_back(std::move(f));
    const int32_t index = static_cast<int32_t>(main().com_gencase_defs.size());
    main().com_gencase_defs.push_back(std::move(gc));
    return index;
  }

  TypeCons cons_of(int32_t type) {
    const CheckedTypeDef& def = main().com_type_defs[static_cast<size_t>(type)];
    TypeSymbIdent s;
    s.type_ident = def.td_name;
    s.type_arity = def.td_arity;
    s.type_index = Global<int32_t>{type, kMain};
    return TypeConsSymb{s};
  }

  std::string messages() { return written(error); }
};

// "name/arity = body", with the arguments after the name; one printer for
// all, so that variables keep their numbers across functions.
inline std::string function_text(BodyPrinter& p, const FunDef& f) {
  std::string text = f.fun_symb.id_name.str();
  const auto* body = std::get_if<TransformedBody>(&f.fun_body);
  if (body == nullptr) return text + " <" + std::string(function_body_kind_names[f.fun_body.index()]) + ">";
  for (const FreeVar& v : body->tb_args) text += " " + p.var(v);
  return text + " = " + p.expr(body->tb_rhs);
}

inline std::vector<std::string> functions_text(const std::vector<FunDef>& funs, size_t from = 0) {
  BodyPrinter p;
  std::vector<std::string> lines;
  for (size_t i = from; i < funs.size(); ++i) lines.push_back(std::to_string(i) + ": " + function_text(p, funs[i]));
  return lines;
}

// A type by its names: "u:t" for a type of attribute variable u, "*t" for
// a unique one; "(a -> b)", "(f a)" for a variable applied, "(A.a b: t)".
inline std::string type_text(const Type& t);
inline std::string atype_text(const AType& a) {
  std::string prefix;
  if (const auto* v = std::get_if<TA_Var>(&a.at_attribute)) prefix = v->var().av_name.id_name.str() + ":";
  if (std::holds_alternative<TA_Unique>(a.at_attribute)) prefix = "*";
  return prefix + type_text(*a.at_type);
}
inline std::string type_text(const Type& t) {
  auto args = [](const std::vector<AType>& as) {
    std::string out;
    for (const AType& a : as) out += " " + atype_text(a);
    return out;
  };
  if (const auto* x = std::get_if<TA>(&t))
    return x->type_args.empty() ? x->type_symb.type_ident.id_name.str()
                                : "(" + x->type_symb.type_ident.id_name.str() + args(x->type_args) + ")";
  if (const auto* x = std::get_if<TFun>(&t)) return "(" + atype_text(x->arg_type) + " -> " + atype_text(x->res_type) + ")";
  if (const auto* x = std::get_if<TConsVarApp>(&t)) {
    const auto* cv = std::get_if<CV>(&x->cons_var);
    return "(" + (cv ? cv->tv_name.id_name.str() : std::string("?")) + args(x->type_args) + ")";
  }
  if (const auto* x = std::get_if<TV>(&t)) return x->tv_name.id_name.str();
  if (std::holds_alternative<TArrow>(t)) return "(->)";
  if (const auto* x = std::get_if<TArrow1>(&t)) return "((->) " + atype_text(*x) + ")";
  if (const auto* x = std::get_if<TB>(&t)) return toString(x->basic_type);
  if (const auto* x = std::get_if<TFA>(&t)) {
    std::string out = "(A.";
    for (const ATypeVar& v : x->vars) out += v.atv_variable.tv_name.id_name.str() + " ";
    out.back() = ':';
    return out + " " + type_text(*x->type) + ")";
  }
  return std::string(type_kind_names[t.index()]);
}

// The arguments, "->" and the result; then the contexts by their class's
// name and types, and the type variables.
inline std::string symbol_type_text(const SymbolType& st) {
  std::string out;
  for (const AType& a : st.st_args) out += atype_text(a) + " ";
  out += "-> " + atype_text(st.st_result);
  for (const TypeContext& tc : st.st_context) {
    out += " | ";
    if (const auto* c = std::get_if<TCClass>(&tc.tc_class)) out += c->glob_object.ds_ident.id_name.str();
    if (const auto* g = std::get_if<TCGeneric>(&tc.tc_class))
      out += g->gtc_generic.glob_object.ds_ident.id_name.str() + toString(g->gtc_kind);
    for (const Type* t : tc.tc_types) out += " " + type_text(*t);
  }
  out += " [";
  for (size_t i = 0; i < st.st_vars.size(); ++i) out += (i ? " " : "") + st.st_vars[i].tv_name.id_name.str();
  return out + "]";
}

// A structure: "(k a b)" for an application of a kind, "v" for a variable,
// "(v @ a)" for a variable applied, "<info a>" for a constructor or field,
// "E" for the error.
inline std::string structure_text(const GenericTypeStruct& s) {
  auto list = [](const std::vector<GenericTypeStruct>& xs) {
    std::string out;
    for (const GenericTypeStruct& x : xs) out += " " + structure_text(x);
    return out;
  };
  if (const auto* a = std::get_if<GTSAppCons>(&s)) return "(" + toString(a->kind) + list(a->args) + ")";
  if (const auto* a = std::get_if<GTSAppVar>(&s)) return "(" + a->var.tv_name.id_name.str() + " @" + list(a->args) + ")";
  if (const auto* v = std::get_if<GTSVar>(&s)) return v->var.tv_name.id_name.str();
  if (const auto* c = std::get_if<GTSCons>(&s)) return "<" + c->info.ds_ident.id_name.str() + " " + structure_text(*c->arg) + ">";
  if (const auto* f = std::get_if<GTSField>(&s)) return "<" + f->info.ds_ident.id_name.str() + " " + structure_text(*f->arg) + ">";
  return "E";
}

}  // namespace ovc::test
