#pragma once
// A small program of checked definitions for the tests of the analyses of
// type definitions: type definitions with their constructors, classes,
// members, instances, generics and functions, in a few modules, with what
// module checking would have filled in (the used type definitions of each
// right-hand side, bound type constructors), and the runs of the analyses
// with the error file kept in memory.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check/analtypes.h"
#include "core/containers.h"
#include "type_builders.h"

namespace ovc {

// Kinds print as the compiler writes them in failing comparisons.
inline void PrintTo(const Kind& k, std::ostream* os) { *os << toString(k); }

namespace test {

// A type definition made by the test: where it is and its parameters.
struct Def {
  int32_t module = 0;
  int32_t index = 0;
  std::vector<TypeVar> args;
};

// One constructor argument: its type and whether it is strict.
struct Arg {
  AType type;
  bool strict = false;
};

class Program : public TypeBuilder {
 public:
  // Module 0 and 2 are definition modules; module 1 is the module being
  // compiled, whose type definitions live in the implementation module's
  // CommonDefs (icl) and, as declared, in its own definition module.
  static constexpr int32_t kMain = 1;
  std::vector<OvdModule> ovd{3};
  CommonDefs icl;
  Numbers used = Numbers(0b111, Numbers());
  ErrorAdmin error{File::memory(), {}, true};

  CommonDefs& defs_of(int32_t module) { return module == kMain ? icl : ovd[static_cast<size_t>(module)].ovd_common; }

  // A type definition with the given parameters; its right-hand side is set
  // later, so definitions can apply each other.
  Def declare(std::string_view name, std::vector<std::string_view> arg_names = {}, int32_t module = kMain,
              int line = 1) {
    CheckedTypeDef td;
    td.td_name = arena.ident(name);
    td.td_pos = LinePos{file_name(module), line};
    Def d{module, static_cast<int32_t>(defs_of(module).com_type_defs.size()), {}};
    for (std::string_view a : arg_names) {
      d.args.push_back(var(a));
      td.td_args.push_back(ATypeVar{TA_Multi{}, d.args.back()});
    }
    td.td_arity = static_cast<int32_t>(arg_names.size());
    td.td_rhs = UnknownType{};
    td.td_attribute = TA_Multi{};
    defs_of(module).com_type_defs.push_back(std::move(td));
    return d;
  }

  CheckedTypeDef& def(const Def& d) { return defs_of(d.module).com_type_defs[static_cast<size_t>(d.index)]; }

  IdentName file_name(int32_t module) { return arena.name("M" + std::to_string(module) + ".ovi"); }
  std::string pos(const Def& d, int line = 1) {
    return "[M" + std::to_string(d.module) + ".ovi," + std::to_string(line) + "," +
           std::string(def(d).td_name.id_name.view()) + "]";
  }

  // The application of a definition to arguments, as module checking binds it.
  const Type* apply(const Def& d, std::vector<AType> args) {
    TypeSymbIdent s = symb(def(d).td_name.id_name.view(), static_cast<int32_t>(args.size()), d.module, d.index);
    return type(TA{s, std::move(args)});
  }
  const Type* apply(const Def& d, std::initializer_list<const Type*> args) {
    std::vector<AType> as;
    for (const Type* t : args) as.push_back(multi(t));
    return apply(d, std::move(as));
  }
  const Type* cv_app(const TypeVar& v, std::initializer_list<const Type*> args) {
    std::vector<AType> as;
    for (const Type* t : args) as.push_back(multi(t));
    return type(TConsVarApp{ConsVariable(CV{v}), std::move(as)});
  }

  void synonym(const Def& d, AType rhs) {
    def(d).td_rhs = SynType{rhs};
    use_types(d, {rhs});
  }
  void synonym(const Def& d, const Type* rhs) { synonym(d, multi(rhs)); }

  // An algebraic type with one constructor per list of arguments.
  void algebraic(const Def& d, std::vector<std::vector<Arg>> constructors,
                 std::vector<std::vector<ATypeVar>> existentials = {}) {
    AlgType alg;
    for (size_t c = 0; c < constructors.size(); ++c) {
      std::vector<ATypeVar> exi = c < existentials.size() ? existentials[c] : std::vector<ATypeVar>{};
      alg.constructors.push_back(constructor(d, std::string(def(d).td_name.id_name.view()) + std::to_string(c),
                                             constructors[c], std::move(exi)));
    }
    def(d).td_rhs = std::move(alg);
  }
  void record(const Def& d, std::vector<Arg> fields) {
    RecordType r;
    r.rt_constructor = constructor(d, "_" + std::string(def(d).td_name.id_name.view()), fields, {});
    def(d).td_rhs = std::move(r);
  }
  void abstract(const Def& d, int32_t properties) { def(d).td_rhs = AbstractType{properties}; }

  // The used type definitions of a definition, as module checking lists
  // them: every definition applied in the given types, in order of meeting.
  void use_types(const Def& d, const std::vector<AType>& types) {
    for (const AType& t : types) collect_uses(t.at_type, def(d).td_used_type_defs());
  }

  // The whole first analysis on this program. As module checking does, the
  // dictionary type of every class stands after a module's own type
  // definitions.
  GroupAndExpandResult group_and_expand() {
    for (size_t m = 0; m < ovd.size(); ++m)
      if (static_cast<int32_t>(m) != kMain) add_dictionary_types(ovd[m].ovd_common, dictionaries_[m]);
    CommonDefs icl_with_dictionaries = icl;
    size_t none = 0;
    add_dictionary_types(icl_with_dictionaries, none);
    GroupAndExpandResult r = group_and_expand_type_defs(used, icl_with_dictionaries, kMain, ovd, heaps, arena, error);
    // The analysis moves the definition modules' definitions into its
    // array; they go back into the modules, as the front end puts them back
    // once it is done with the array.
    for (size_t m = 0; m < ovd.size(); ++m) {
      if (static_cast<int32_t>(m) == kMain) continue;
      EXPECT_TRUE(ovd[m].ovd_common.com_type_defs.empty() && ovd[m].ovd_common.com_class_defs.empty());
      ovd[m].ovd_common = r.common_defs[m];
    }
    return r;
  }

  // A class with its variables; its members and superclasses are added
  // later.
  struct ClassRef {
    int32_t module = 0;
    int32_t index = 0;
    std::vector<TypeVar> args;
  };
  ClassRef add_class(std::string_view name, std::vector<std::string_view> arg_names, int32_t module = kMain,
                     int line = 1) {
    ClassDef cd;
    cd.class_name = arena.ident(name);
    cd.class_pos = LinePos{file_name(module), line};
    ClassRef c{module, static_cast<int32_t>(defs_of(module).com_class_defs.size()), {}};
    for (std::string_view a : arg_names) c.args.push_back(var(a));
    cd.class_args = c.args;
    cd.class_arity = static_cast<int32_t>(c.args.size());
    defs_of(module).com_class_defs.push_back(std::move(cd));
    return c;
  }
  ClassDef& class_def(const ClassRef& c) { return defs_of(c.module).com_class_defs[static_cast<size_t>(c.index)]; }
  std::string class_pos(const ClassRef& c, int line = 1) {
    return "[M" + std::to_string(c.module) + ".ovi," + std::to_string(line) + "," +
           std::string(class_def(c).class_name.id_name.view()) + "]";
  }
  TypeContext class_context(const ClassRef& c, std::vector<const Type*> types) {
    TCClass tc;
    tc.glob_object = DefinedSymbol{class_def(c).class_name, static_cast<int32_t>(types.size()), c.index};
    tc.glob_module = c.module;
    return TypeContext{TypeContextClass(tc), std::move(types), VarInfoPtr()};
  }
  void superclass(const ClassRef& c, const ClassRef& super, std::vector<const Type*> types) {
    TypeContext tc = class_context(super, std::move(types));
    class_def(c).class_context().push_back(std::move(tc));
  }
  // A member of the class; its context starts with the class applied to its
  // own variables, as module checking makes it, then the given ones. The
  // type's variables are the class's and the other ones given.
  void add_member(const ClassRef& c, std::string_view name, SymbolType type, std::vector<TypeVar> other_vars = {},
                  std::vector<TypeContext> context = {}) {
    std::vector<const Type*> own;
    for (const TypeVar& v : c.args) own.push_back(tv(v));
    type.st_vars = c.args;
    type.st_vars.insert(type.st_vars.end(), other_vars.begin(), other_vars.end());
    type.st_context = {class_context(c, own)};
    type.st_context.edit().insert(type.st_context.edit().end(), context.begin(), context.end());
    MemberDef md;
    md.me_symb = arena.ident(name);
    md.me_type = std::move(type);
    CommonDefs& defs = defs_of(c.module);
    const int32_t index = static_cast<int32_t>(defs.com_member_defs.size());
    defs.com_member_defs.push_back(std::move(md));
    class_def(c).class_members.push_back(DefinedSymbol{arena.ident(name), 0, index});
  }

  // The first two analyses; the result holds the kinds and properties.
  struct Analysed {
    GroupAndExpandResult first;
    std::vector<CommonDefs> common_defs;
    TypeDefInfos td_infos;
  };
  Analysed analyse_properties() {
    Analysed a{group_and_expand(), {}, {}};
    a.common_defs = a.first.common_defs;
    a.common_defs[kMain] = a.first.main_common_defs;
    a.td_infos = a.first.td_infos;
    compute_type_definition_properties(a.common_defs, a.first.groups, ovd[kMain].ovd_common.com_type_defs, a.td_infos,
                                       heaps.th_vars, error, kMain);
    return a;
  }
  // The first three analyses.
  struct ClassesAnalysed : Analysed {
    ClassKinds class_kinds;
  };
  ClassesAnalysed analyse_classes() {
    ClassesAnalysed c{analyse_properties(), {}};
    c.class_kinds = infer_kinds_of_classes(used, c.common_defs, c.td_infos, heaps.th_vars, error);
    return c;
  }
  // The functions of the implementation module, the expression heap of
  // their dynamics and the generic heap.
  std::vector<FunDef> functions;
  ExpressionHeap expr_heap;
  GenericHeap generic_heap;

  // All four analyses; definition modules below bound are skipped.
  ClassesAnalysed analyse_all(int32_t bound = 0, std::vector<IndexRange> ranges = {}) {
    if (ranges.empty()) ranges = {IndexRange{0, static_cast<int32_t>(functions.size())}};
    ClassesAnalysed c = analyse_classes();
    infer_kinds_of_all_definitions(InferKindsContext{.main_module_index = kMain,
                                                     .module_bound = bound,
                                                     .used_modules = used,
                                                     .function_ranges = ranges,
                                                     .common_defs = c.common_defs,
                                                     .fun_defs = functions,
                                                     .ovd_modules = ovd,
                                                     .td_infos = c.td_infos,
                                                     .class_kinds = c.class_kinds,
                                                     .th_vars = heaps.th_vars,
                                                     .expr_heap = expr_heap,
                                                     .generic_heap = generic_heap,
                                                     .error = error});
    return c;
  }
  FunDef& add_function(std::string_view name, Optional<SymbolType> type, int line = 1) {
    FunDef f;
    f.fun_symb = arena.ident(name);
    f.fun_type = std::move(type);
    f.fun_pos = LinePos{file_name(kMain), line};
    functions.push_back(std::move(f));
    return functions.back();
  }
  static const TypeDefInfo& info(const Analysed& a, const Def& d) {
    return a.td_infos[static_cast<size_t>(d.module)][static_cast<size_t>(d.index)];
  }

  std::string messages() const { return error.ea_file.contents(); }

 private:
  std::vector<size_t> dictionaries_ = std::vector<size_t>(3, 0);

  void add_dictionary_types(CommonDefs& defs, size_t& added) {
    for (; added < defs.com_class_defs.size(); ++added) {
      CheckedTypeDef dict;
      dict.td_name = arena.ident("dictionary");
      dict.td_rhs = UnknownType{};
      defs.com_type_defs.push_back(std::move(dict));
    }
  }

  DefinedSymbol constructor(const Def& d, const std::string& name, const std::vector<Arg>& args,
                            std::vector<ATypeVar> exi) {
    ConsDef cd;
    cd.cons_symb = arena.ident(name);
    std::vector<AType> types;
    StrictnessList strictness;
    for (size_t k = 0; k < args.size(); ++k) {
      types.push_back(args[k].type);
      if (args[k].strict) strictness = add_strictness(static_cast<int32_t>(k), strictness);
    }
    cd.cons_type = symbol_type(types, multi(Int()));
    cd.cons_type.edit().st_args_strictness = strictness;
    cd.cons_exi_vars = std::move(exi);
    cd.cons_aux_index = d.index;
    CommonDefs& defs = defs_of(d.module);
    const int32_t index = static_cast<int32_t>(defs.com_cons_defs.size());
    defs.com_cons_defs.push_back(std::move(cd));
    use_types(d, types);
    return DefinedSymbol{arena.ident(name), static_cast<int32_t>(args.size()), index};
  }

  void collect_uses(const Type* t, CompactVector<GlobalIndex>& uses) {
    auto add = [&](const TypeSymbIdent& s) {
      GlobalIndex g{s.type_index.glob_module, s.type_index.glob_object};
      for (const GlobalIndex& u : uses)
        if (u.gi_module == g.gi_module && u.gi_index == g.gi_index) return;
      uses.push_back(g);
    };
    if (const auto* a = std::get_if<TA>(t)) {
      add(a->type_symb);
      for (const AType& x : a->type_args) collect_uses(x.at_type, uses);
    } else if (const auto* a = std::get_if<TAS>(t)) {
      add(a->type_symb);
      for (const AType& x : a->type_args) collect_uses(x.at_type, uses);
    } else if (const auto* f = std::get_if<TFun>(t)) {
      collect_uses(f->arg_type.at_type, uses);
      collect_uses(f->res_type.at_type, uses);
    } else if (const auto* c = std::get_if<TConsVarApp>(t)) {
      for (const AType& x : c->type_args) collect_uses(x.at_type, uses);
    } else if (const auto* q = std::get_if<TFA>(t)) {
      collect_uses(q->type, uses);
    } else if (const auto* a1 = std::get_if<TArrow1>(t)) {
      collect_uses(a1->at_type, uses);
    }
  }
};

}  // namespace test
}  // namespace ovc
