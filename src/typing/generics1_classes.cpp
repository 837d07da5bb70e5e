// The classes made for each generic and kind, with the kind-indexed types
// of their members, and the instances and functions of the generic cases.

#include <string>
#include <utility>

#include <algorithm>

#include "check/checkFunctionBodies.h"
#include "check/check_definitions.h"
#include "check/checktypes.h"
#include "core/deepstack.h"
#include "core/general.h"
#include "core/utilities.h"
#include "core/syntax_print.h"
#include "typing/generics1.h"
#include "typing/genericsupport.h"

namespace ovc {

namespace {

bool same_var(const TypeVar& a, const TypeVar& b) { return a.tv_info_ptr.sameCell(b.tv_info_ptr); }
bool same_attr_var(const AttributeVar& a, const AttributeVar& b) { return a.av_info_ptr.sameCell(b.av_info_ptr); }

// to and from are vectors or compact lists of the same elements.
template <class To, class From, class Eq>
void append_new(To& to, const From& from, Eq eq) {
  for (const auto& x : from)
    if (std::none_of(to.begin(), to.end(), [&](const auto& y) { return eq(x, y); })) to.push_back(x);
}

std::string types_text(const std::vector<const Type*>& types) {
  File f = File::memory();
  for (const Type* t : types) f << t << " ";
  return f.contents();
}

// Two contexts are one when they come from the same context (their
// dictionary cell) over the same types.
bool same_context(const TypeContext& a, const TypeContext& b) {
  return a.tc_var.sameCell(b.tc_var) && types_text(a.tc_types) == types_text(b.tc_types);
}

bool same_inequality(const AttrInequality& a, const AttrInequality& b) {
  return same_attr_var(a.ai_demanded, b.ai_demanded) && same_attr_var(a.ai_offered, b.ai_offered);
}

}  // namespace

// ===========================================================================
// Member types per kind

namespace {

// The state of building one member type: the generic it is built for (its
// name and position for the message on kinds of a higher order).
struct MemberTypeBuilder {
  const GenericDef& generic;
  GenericState& gs;

  TypeHeaps& heaps() { return gs.gs_heaps.hp_type_heaps; }

  TypeVar fresh_type_var(std::string_view name) {
    return TypeVar{makeIdent(name, gs.gs_arena), heaps().th_vars.newPtr(TypeVarInfo(TVI_Empty{}))};
  }
  AttributeVar fresh_attr_var(std::string_view name) {
    return AttributeVar{makeIdent(name, gs.gs_arena), heaps().th_attrs.newPtr(AttrVarInfo(AVI_Empty{}))};
  }

  // The substitution of the bound cells, then the cells emptied again.
  SymbolType substituted(const SymbolType& st, const std::vector<TypeVar>& bound_vars,
                         const std::vector<AttributeVar>& bound_attrs) {
    SymbolType result = apply_subst_in_symbol_type(st, heaps(), gs.gs_arena);
    for (const TypeVar& v : bound_vars) heaps().th_vars.writePtr(v.tv_info_ptr, TypeVarInfo(TVI_Empty{}));
    for (const AttributeVar& a : bound_attrs) heaps().th_attrs.writePtr(a.av_info_ptr, AttrVarInfo(AVI_Empty{}));
    return result;
  }

  // A copy with new variables of the same names, listed in the order of
  // the old ones: the generic variables stay the first of them, which the
  // substitution's own collection (by occurrence) would not keep.
  SymbolType fresh_symbol_type_copy(const SymbolType& st) {
    std::vector<TypeVar> vars;
    std::vector<AttributeVar> attrs;
    for (const TypeVar& v : st.st_vars) {
      vars.push_back(fresh_type_var(v.tv_name.id_name.view()));
      heaps().th_vars.writePtr(v.tv_info_ptr, TypeVarInfo(TVI_Type{gs.gs_arena.make<Type>(TV{vars.back()})}));
    }
    for (const AttributeVar& a : st.st_attr_vars) {
      attrs.push_back(fresh_attr_var(a.av_name.id_name.view()));
      heaps().th_attrs.writePtr(a.av_info_ptr, AttrVarInfo(AVI_Attr{TypeAttribute(TA_Var{attrs.back()})}));
    }
    SymbolType copy = substituted(st, st.st_vars, st.st_attr_vars);
    append_new(vars, copy.st_vars, same_var);
    append_new(attrs, copy.st_attr_vars, same_attr_var);
    copy.st_vars = std::move(vars);
    copy.st_attr_vars = std::move(attrs);
    return copy;
  }

  // The generic variables that occur in the type, each with the attribute
  // of its first occurrence (the result first, then the arguments), the
  // one found last first.
  std::vector<ATypeVar> collect_generic_var_attributes(const std::vector<TypeVar>& gvs, const SymbolType& st) {
    std::vector<ATypeVar> found;
    auto visit_atype = [&](const AType& a, auto& self) -> void {
      // See Note [A missing type].
      if (a.at_type == nullptr) return;
      const Type& t = *a.at_type;
      if (const auto* x = std::get_if<TA>(&t)) {
        for (const AType& b : x->type_args) self(b, self);
      } else if (const auto* x = std::get_if<TAS>(&t)) {
        for (const AType& b : x->type_args) self(b, self);
      } else if (const auto* x = std::get_if<TFun>(&t)) {
        self(x->arg_type, self);
        self(x->res_type, self);
      } else if (const auto* x = std::get_if<TArrow1>(&t)) {
        self(*x, self);
      } else if (const auto* x = std::get_if<TConsVarApp>(&t)) {
        for (const AType& b : x->type_args) self(b, self);
      }
      const TypeVar* v = nullptr;
      if (const auto* x = std::get_if<TV>(&t)) v = x;
      if (const auto* x = std::get_if<GTV>(&t)) v = x;
      if (const auto* x = std::get_if<TConsVarApp>(&t))
        if (const auto* cv = std::get_if<CV>(&x->cons_var)) v = cv;
      if (v == nullptr) return;
      const bool generic = std::any_of(gvs.begin(), gvs.end(), [&](const TypeVar& g) { return same_var(g, *v); });
      const bool seen =
          std::any_of(found.begin(), found.end(), [&](const ATypeVar& f) { return same_var(f.atv_variable, *v); });
      if (generic && !seen) found.insert(found.begin(), ATypeVar{a.at_attribute, *v});
    };
    visit_atype(st.st_result, visit_atype);
    for (const AType& a : st.st_args) visit_atype(a, visit_atype);
    return found;
  }

  // Note [The arrows of a kind-indexed argument]
  // An argument that kind indexing adds to a member type is the generic's
  // type at the argument's kind, curried into one function. That function
  // stands for the generic at a type argument, and a derived body passes
  // it to every part of the representation in which that argument occurs
  // (a tree's function for its elements goes to both subtrees and to the
  // element), as a written case may apply it to several values. A function
  // used so must be non-unique, so a written type with an attribute
  // variable there would be more general than any body that uses it
  // twice. The same holds for what the function gives for each further
  // argument it takes for a kind of its own (at (* -> *) -> *, the function
  // for f applied to the function for a is the function for f a, passed on
  // as such). So the arrows that take those arguments, and the first of
  // the generic's own arguments, are non-unique. The arrows after that,
  // the partial applications of the generic's own arguments, carry fresh
  // attribute variables named by the prefix and a number, the innermost
  // arrow's 1: a body that shares such a partial application needs a less
  // general type than the member's, which is an error of that body.
  AType curry_arg_type(const SymbolType& st, size_t non_unique_arrows, const std::string& prefix,
                       std::vector<AttributeVar>& made) {
    AType t = st.st_result;
    int32_t counter = 1;
    const size_t first_made = made.size();
    for (size_t k = st.st_args.size(); k > 0; --k) {
      const AType& arg = st.st_args[k - 1];
      TypeAttribute attribute = TA_Multi{};
      if (k > non_unique_arrows) {
        const AttributeVar a = fresh_attr_var(prefix + std::to_string(counter++));
        made.push_back(a);
        attribute = TA_Var{a};
      }
      t = AType{attribute, gs.gs_arena.make<Type>(TFun{arg, t})};
    }
    // The variables are listed from the outermost arrow's in.
    std::reverse(made.begin() + static_cast<std::ptrdiff_t>(first_made), made.end());
    return t;
  }

  struct Indexed {
    SymbolType type;
    std::vector<ATypeVar> vars;
  };

  Indexed build_symbol_type(const SymbolType& st, const std::vector<ATypeVar>& gatvs, const Kind& kind,
                            int32_t order) {
    if (std::holds_alternative<KindConst>(kind)) return Indexed{st, {}};
    const auto* arrow = std::get_if<KindArrow>(&kind);
    if (arrow == nullptr) rule_does_not_match("build_symbol_type", "generics1");
    if (order > 2) {
      report_generic_error(generic.gen_ident, generic.gen_pos(), "kinds of order higher then 2 are not supported",
                           gs.gs_error);
      return Indexed{st, {}};
    }
    const size_t n = arrow->args.size();
    std::vector<SymbolType> arg_types;
    std::vector<std::vector<ATypeVar>> arg_vars;
    for (size_t i = 1; i <= n; ++i) {
      const std::string suffix = std::to_string(i);
      // The generic variables and their attribute variables renamed for
      // this argument.
      std::vector<ATypeVar> fresh;
      std::vector<TypeVar> bound_vars;
      std::vector<AttributeVar> bound_attrs;
      for (const ATypeVar& g : gatvs) {
        const TypeVar v = fresh_type_var(g.atv_variable.tv_name.id_name.str() + suffix);
        heaps().th_vars.writePtr(g.atv_variable.tv_info_ptr, TypeVarInfo(TVI_Type{gs.gs_arena.make<Type>(TV{v})}));
        bound_vars.push_back(g.atv_variable);
        TypeAttribute attribute = g.atv_attribute;
        if (const auto* av = std::get_if<TA_Var>(&g.atv_attribute)) {
          const bool renamed = std::any_of(bound_attrs.begin(), bound_attrs.end(),
                                           [&](const AttributeVar& b) { return same_attr_var(b, *av); });
          if (renamed) {
            attribute = std::get<AVI_Attr>(heaps().th_attrs.readPtr(av->var().av_info_ptr)).attribute;
          } else {
            const AttributeVar a = fresh_attr_var(av->var().av_name.id_name.str() + suffix);
            attribute = TA_Var{a};
            heaps().th_attrs.writePtr(av->var().av_info_ptr, AttrVarInfo(AVI_Attr{attribute}));
            bound_attrs.push_back(*av);
          }
        }
        fresh.push_back(ATypeVar{attribute, v});
      }
      const SymbolType renamed = substituted(st, bound_vars, bound_attrs);
      Indexed inner = build_symbol_type(renamed, fresh, arrow->args[i - 1], order + 1);
      std::vector<AttributeVar> curry_attrs;
      // See Note [The arrows of a kind-indexed argument].
      const size_t indexed_args = static_cast<size_t>(std::max(inner.type.st_arity - renamed.st_arity, 0));
      AType curried =
          curry_arg_type(inner.type, indexed_args + 1, "cur" + std::to_string(order) + suffix, curry_attrs);
      SymbolType arg = inner.type;
      arg.st_args.clear();
      arg.st_arity = 0;
      arg.st_args_strictness = NotStrict();
      append_new(arg.st_attr_vars, curry_attrs, same_attr_var);
      if (!inner.vars.empty()) {
        // The variables the inner level made are quantified inside this
        // argument only.
        curried = AType{curried.at_attribute, gs.gs_arena.make<Type>(TFA{inner.vars, curried.at_type})};
        erase_if(arg.st_vars, [&](const TypeVar& v) {
          return std::any_of(inner.vars.begin(), inner.vars.end(),
                             [&](const ATypeVar& q) { return same_var(q.atv_variable, v); });
        });
        erase_if(arg.st_attr_vars, [&](const AttributeVar& a) {
          return std::any_of(inner.vars.begin(), inner.vars.end(), [&](const ATypeVar& q) {
            const auto* qa = std::get_if<TA_Var>(&q.atv_attribute);
            return qa != nullptr && same_attr_var(*qa, a);
          });
        });
      }
      arg.st_result = curried;
      arg_types.push_back(std::move(arg));
      arg_vars.push_back(std::move(fresh));
    }
    // Each generic variable becomes its application to its copies, one per
    // argument, the first argument's first.
    std::vector<TypeVar> bound_vars;
    for (size_t j = 0; j < gatvs.size(); ++j) {
      std::vector<AType> args;
      for (size_t i = 0; i < n; ++i) {
        const ATypeVar& a = arg_vars[i][j];
        args.push_back(AType{a.atv_attribute, gs.gs_arena.make<Type>(TV{a.atv_variable})});
      }
      const TypeVar& v = gatvs[j].atv_variable;
      heaps().th_vars.writePtr(v.tv_info_ptr,
                               TypeVarInfo(TVI_Type{gs.gs_arena.make<Type>(TConsVarApp{ConsVariable(CV{v}), args})}));
      bound_vars.push_back(v);
    }
    const SymbolType body = substituted(st, bound_vars, {});
    SymbolType result;
    for (const SymbolType& a : arg_types) result.st_args.push_back(a.st_result);
    result.st_args.insert(result.st_args.end(), body.st_args.begin(), body.st_args.end());
    result.st_args_strictness = insert_n_not_strict_at_beginning(static_cast<int32_t>(n), body.st_args_strictness);
    result.st_arity = body.st_arity + static_cast<int32_t>(n);
    result.st_result = body.st_result;
    for (const SymbolType& a : arg_types) {
      append_new(result.st_vars, a.st_vars, same_var);
      append_new(result.st_context, a.st_context, same_context);
      append_new(result.st_attr_vars, a.st_attr_vars, same_attr_var);
      append_new(result.st_attr_env, a.st_attr_env, same_inequality);
    }
    append_new(result.st_vars, body.st_vars, same_var);
    append_new(result.st_context, body.st_context, same_context);
    append_new(result.st_attr_vars, body.st_attr_vars, same_attr_var);
    append_new(result.st_attr_env, body.st_attr_env, same_inequality);
    std::vector<ATypeVar> made;
    for (const std::vector<ATypeVar>& vs : arg_vars) made.insert(made.end(), vs.begin(), vs.end());
    return Indexed{std::move(result), std::move(made)};
  }

  // The generic's type for the kind, its generic variables the class
  // variable, with the GenericInfo argument first.
  SymbolType build_member_type(const Kind& kind, const TypeVar& class_var) {
    SymbolType st = generic.gen_type;
    // The contexts of the other type variables: bimap at their kinds.
    const std::vector<TypeVar>& gvs = generic.gen_vars();
    std::vector<TypeVar> others;
    for (const TypeVar& v : st.st_vars)
      if (std::none_of(gvs.begin(), gvs.end(), [&](const TypeVar& g) { return same_var(g, v); })) others.push_back(v);
    const std::vector<Kind>& kinds = gs.gs_heaps.hp_generic_heap.readPtr(generic.gen_info_ptr()).gen_info_value;
    const size_t dropped = std::min(gvs.size(), kinds.size());
    if (others.size() != kinds.size() - dropped) internal_error("zipWithSt: lists of different length\n");
    for (size_t i = 0; i < others.size(); ++i)
      st.st_context.push_back(build_bimap_context(others[i], kinds[dropped + i], gs.gs_predefs, gs.gs_idents,
                                                  gs.gs_heaps.hp_var_heap, gs.gs_arena));

    const SymbolType copy = fresh_symbol_type_copy(st);
    const std::vector<TypeVar> fresh_gvs(copy.st_vars.begin(),
                                         copy.st_vars.begin() + static_cast<std::ptrdiff_t>(
                                                                    std::min(gvs.size(), copy.st_vars.size())));
    const std::vector<ATypeVar> gatvs = collect_generic_var_attributes(fresh_gvs, copy);
    Indexed indexed = build_symbol_type(copy, gatvs, kind, 1);

    // The generic variables become the class variable; they share one
    // attribute variable, the first of theirs.
    std::vector<TypeVar> bound_vars;
    std::vector<AttributeVar> bound_attrs;
    const AttributeVar* first_attr = nullptr;
    for (const ATypeVar& g : gatvs) {
      heaps().th_vars.writePtr(g.atv_variable.tv_info_ptr, TypeVarInfo(TVI_Type{gs.gs_arena.make<Type>(TV{class_var})}));
      bound_vars.push_back(g.atv_variable);
      if (const auto* av = std::get_if<TA_Var>(&g.atv_attribute)) {
        if (first_attr == nullptr) {
          first_attr = &av->var();
        } else if (!same_attr_var(*first_attr, *av)) {
          heaps().th_attrs.writePtr(av->var().av_info_ptr, AttrVarInfo(AVI_Attr{TypeAttribute(TA_Var{*first_attr})}));
          bound_attrs.push_back(*av);
        }
      }
    }
    SymbolType member = substituted(indexed.type, bound_vars, bound_attrs);

    // The GenericInfo argument, strict, first.
    TypeSymbIdent info;
    info.type_ident = gs.gs_idents[PD_GenericInfoType];
    info.type_arity = 0;
    const PredefinedSymbol& s = gs.gs_predefs[PD_GenericInfoType];
    info.type_index = Global<int32_t>{s.pds_def, s.pds_module};
    member.st_args.insert(member.st_args.begin(),
                          AType{TypeAttribute(TA_Multi{}), gs.gs_arena.make<Type>(TA{info, {}})});
    member.st_args_strictness = insert_n_strict_at_beginning(1, member.st_args_strictness);
    ++member.st_arity;
    return member;
  }
};

}  // namespace

// ===========================================================================
// The classes

namespace {

struct ClassCollection {
  std::vector<ClassDef> classes;
  std::vector<MemberDef> members;
  int32_t next_class = 0;
  int32_t next_member = 0;
};

void ensure_class_for_kind(const GenericDef& generic, const Kind& kind, ClassCollection& collected, GenericState& gs) {
  GenericHeap& generic_heap = gs.gs_heaps.hp_generic_heap;
  if (lookupGenericClassInfo(kind, generic_heap.readPtr(generic.gen_info_ptr()).gen_classes)) return;
  const int32_t main = gs.gs_main_module;
  const int32_t class_index = collected.next_class++;
  const int32_t member_index = collected.next_member++;
  const TypeVar class_var{makeIdent("class_var", gs.gs_arena),
                          gs.gs_heaps.hp_type_heaps.th_vars.newPtr(TypeVarInfo(TVI_Empty{}))};
  MemberTypeBuilder builder{generic, gs};
  SymbolType member_type = builder.build_member_type(kind, class_var);

  const Ident class_ident = genericIdentToClassIdent(generic.gen_ident, kind, gs.gs_arena);
  const Ident member_ident = genericIdentToClassIdent(generic.gen_ident, kind, gs.gs_arena);
  // The class's own context comes first.
  TCClass own;
  own.glob_object = DefinedSymbol{class_ident, 1, class_index};
  own.glob_module = main;
  std::vector<TypeContext>& member_contexts = member_type.st_context.edit();
  member_contexts.insert(
      member_contexts.begin(),
      TypeContext{TypeContextClass(own), {gs.gs_arena.make<Type>(TV{class_var})},
                  gs.gs_heaps.hp_var_heap.newPtr(VarInfo(VI_Empty{}))});

  MemberDef member;
  member.me_symb = member_ident;
  member.me_class = Global<int32_t>{class_index, main};
  member.me_offset = 0;
  member.me_type_ptr = gs.gs_heaps.hp_var_heap.newPtr(VarInfo(VI_Empty{}));
  member.me_list = {class_var};
  member.me_pos = generic.gen_pos();
  member.me_priority = NoPrio{};
  const int32_t arity = member_type.st_arity;
  member.me_type = std::move(member_type);

  ClassDef c;
  c.class_name = class_ident;
  c.class_arity = 1;
  c.class_args = {class_var};
  c.class_members = {DefinedSymbol{member_ident, arity, member_index}};
  c.class_dictionary = DefinedSymbol{class_ident, 0, -1};
  c.class_pos = generic.gen_pos();
  c.class_cons_vars = 0;
  c.class_extra = {kind};
  collected.classes.push_back(std::move(c));
  collected.members.push_back(std::move(member));

  GenericInfo info = generic_heap.readPtr(generic.gen_info_ptr());
  info.gen_classes = add_generic_class_info(info.gen_classes, kind, main, class_index, member_index);
  generic_heap.writePtr(generic.gen_info_ptr(), std::move(info));
}

// The generated classes are the main module's only ones without a
// dictionary: each gets its dictionary record type, constructor and
// fields after the module's definitions, as a written class would, so that
// overloading resolution can build and select their dictionaries.
void create_generic_class_dictionaries(CommonDefs& main, GenericState& gs) {
  ClassDictionaries made = create_dictionaries_of_new_classes(gs.gs_main_module, main, gs.gs_ovd_modules,
                                                              gs.gs_heaps.hp_var_heap, gs.gs_symbol_table, gs.gs_arena);
  // The analyses of type definitions ran before: a dictionary type gets
  // the information of a type without arguments and properties, so that
  // the module's type definitions and their information stay in step.
  const auto m = static_cast<size_t>(gs.gs_main_module);
  if (m < gs.gs_td_infos.size() && gs.gs_td_infos[m].size() == main.com_type_defs.size())
    gs.gs_td_infos[m].resize(gs.gs_td_infos[m].size() + made.cd_types.size());
  for (CheckedTypeDef& td : made.cd_types) main.com_type_defs.push_back(std::move(td));
  for (ConsDef& cd : made.cd_conses) main.com_cons_defs.push_back(std::move(cd));
  for (SelectorDef& sd : made.cd_selectors) main.com_selector_defs.push_back(std::move(sd));
}

}  // namespace

namespace {
// A generic whose type variables have no cells, or a case of a type the
// analyses did not describe, gets no member type and no class.
bool generic_type_is_bound(const GenericDef& generic, const TypeHeaps& heaps) {
  auto bound = [&](const TypeVar& v) { return heaps.th_vars.owns(v.tv_info_ptr); };
  const auto [vars, attrs] = collect_symbol_type_vars(generic.gen_type);
  return std::all_of(vars.begin(), vars.end(), bound) &&
         std::all_of(generic.gen_vars().begin(), generic.gen_vars().end(), bound) &&
         std::all_of(attrs.begin(), attrs.end(), [&](const AttributeVar& a) { return heaps.th_attrs.owns(a.av_info_ptr); });
}
bool kind_is_known(const TypeCons& type_cons, const TypeDefInfos& td_infos) {
  const auto* symb = std::get_if<TypeConsSymb>(&type_cons);
  if (symb == nullptr) return true;
  const Global<int32_t>& t = symb->symb.type_index;
  return t.glob_module >= 0 && static_cast<size_t>(t.glob_module) < td_infos.size() && t.glob_object >= 0 &&
         static_cast<size_t>(t.glob_object) < td_infos[static_cast<size_t>(t.glob_module)].size();
}
}  // namespace

namespace {

// Note [Generic variables of a kind other than *]
// A generic's variables stand for types of kind *: the member type of a
// kind is built by applying them to the variables of the kind's
// arguments, and a case's kind is its type constructor's own. The kind
// analysis accepts variables of another kind as long as all have the
// same; such a generic (a :: (a Int) -> Int, say) would get member types
// that apply a constructor to too many arguments. It is reported once,
// at the generic, and gets no classes, so the phase stops after its
// classes.
bool has_variables_of_kind_star(const GenericDef& generic, const GenericHeap& generic_heap) {
  const std::vector<Kind>& kinds = generic_heap.readPtr(generic.gen_info_ptr()).gen_info_value;
  const size_t n = std::min(generic.gen_vars().size(), kinds.size());
  return std::all_of(kinds.begin(), kinds.begin() + static_cast<std::ptrdiff_t>(n),
                     [](const Kind& k) { return std::holds_alternative<KindConst>(k); });
}

}  // namespace

void build_generic_classes(GenericState& gs) {
  CommonDefs& main = gs.gs_modules[static_cast<size_t>(gs.gs_main_module)];
  std::vector<GenericInfoPtr> refused;
  ClassCollection collected;
  collected.next_class = static_cast<int32_t>(main.com_class_defs.size());
  collected.next_member = static_cast<int32_t>(main.com_member_defs.size());
  for (size_t m = 0; m < gs.gs_modules.size(); ++m) {
    if (!in_number_set(static_cast<int32_t>(m), gs.gs_used_modules)) continue;
    for (GenericCaseDef& gc : gs.gs_modules[m].com_gencase_defs) {
      const GenericDef& generic =
          at(at(gs.gs_modules, gc.gc_generic.gi_module).com_generic_defs, gc.gc_generic.gi_index);
      if (!generic_type_is_bound(generic, gs.gs_heaps.hp_type_heaps) || !kind_is_known(gc.gc_type_cons, gs.gs_td_infos))
        continue;
      // See Note [Generic variables of a kind other than *].
      if (!has_variables_of_kind_star(generic, gs.gs_heaps.hp_generic_heap)) {
        const bool reported = std::any_of(refused.begin(), refused.end(),
                                          [&](const GenericInfoPtr& p) { return p.sameCell(generic.gen_info_ptr()); });
        if (!reported) {
          report_generic_error(generic.gen_ident, generic.gen_pos(),
                               "generic variables of a kind other than * are not supported", gs.gs_error);
          refused.push_back(generic.gen_info_ptr());
        }
        continue;
      }
      gc.gc_kind = type_cons_kind(gc.gc_type_cons, gs.gs_td_infos);
      // Every generic with a case has classes for type constructors of no,
      // one and two arguments, then for the kinds its cases need.
      std::vector<Kind> kinds{KindConst{}, KindArrow{{KindConst{}}}, KindArrow{{KindConst{}, KindConst{}}}};
      const std::vector<Kind> needed = determine_subkinds(gc.gc_kind);
      kinds.insert(kinds.end(), needed.begin(), needed.end());
      for (const Kind& k : kinds) ensure_class_for_kind(generic, k, collected, gs);
    }
  }
  for (ClassDef& c : collected.classes) main.com_class_defs.push_back(std::move(c));
  for (MemberDef& me : collected.members) main.com_member_defs.push_back(std::move(me));
  create_generic_class_dictionaries(main, gs);
}

// ===========================================================================
// The instances

namespace {

// See Note [The variable of a case for any type].
const Type* type_of_type_cons(const TypeCons& type_cons, InstanceType& instance, TypeHeaps& heaps, Arena& arena) {
  if (const auto* s = std::get_if<TypeConsSymb>(&type_cons)) {
    TypeSymbIdent symb = s->symb;
    symb.type_arity = 0;
    return arena.make<Type>(TA{symb, {}});
  }
  if (const auto* b = std::get_if<TypeConsBasic>(&type_cons)) return arena.make<Type>(TB{b->basic_type});
  if (std::holds_alternative<TypeConsArrow>(type_cons)) return arena.make<Type>(TArrow{});
  const TypeVar own{std::get<TypeConsVar>(type_cons).var.tv_name, heaps.th_vars.newPtr(TypeVarInfo(TVI_Empty{}))};
  instance.it_vars().push_back(own);
  return arena.make<Type>(TV{own});
}

// Note [The variable of a case for any type]
// A case for any type (bimap{|c|}) is an instance whose type is a variable.
// That variable is not the one the case was declared with: the declaration
// is often a cached definition module's, and its variable's cell outlives
// the compilation, while the instance's types are bound and typed with the
// main module (type inference and instance matching bind the variables
// they meet and leave them bound). A cell of the cache's bound to a node of
// this compilation would be followed by the next compilation's
// substitutions after that node is gone. So each instance gets a variable
// of its own, of the same name, listed among the instance's variables.

// The type applied to the arguments.
const Type* fill_type_args(const Type* t, const std::vector<AType>& args, Arena& arena) {
  if (const auto* a = std::get_if<TA>(t)) {
    TypeSymbIdent symb = a->type_symb;
    symb.type_arity += static_cast<int32_t>(args.size());
    std::vector<AType> all = a->type_args;
    all.insert(all.end(), args.begin(), args.end());
    return arena.make<Type>(TA{symb, std::move(all)});
  }
  if (std::holds_alternative<TArrow>(*t) && args.size() == 1) return arena.make<Type>(TArrow1{args[0]});
  if (std::holds_alternative<TArrow>(*t) && args.size() == 2) return arena.make<Type>(TFun{args[0], args[1]});
  if (const auto* a = std::get_if<TArrow1>(t); a != nullptr && args.size() == 1)
    return arena.make<Type>(TFun{static_cast<const AType&>(*a), args[0]});
  trace_stderr(0, std::pair<std::string, const Type*>("fill_type_args", t));
  internal_error("fill_type_args\n");
}

struct CaseConversion {
  GenericState& gs;
  GeneratedFunctions generated;
  std::vector<ClassInstance> instances;
  int32_t next_instance = 0;

  ExprBuilder b() { return ExprBuilder{gs.gs_predefs, gs.gs_idents, gs.gs_heaps, gs.gs_arena}; }

  GenericClassInfo required_class(const GenericDef& generic, const Kind& kind) {
    const Optional<GenericClassInfo> info =
        lookupGenericClassInfo(kind, gs.gs_heaps.hp_generic_heap.readPtr(generic.gen_info_ptr()).gen_classes);
    if (!info) rule_does_not_match("required_generic_class_info", "generics1");
    return *info;
  }

  const MemberDef& member_of(const GenericClassInfo& info) {
    const ClassDef& c = at(at(gs.gs_modules, info.gci_module).com_class_defs, info.gci_class);
    if (c.class_members.empty()) rule_does_not_match("build_main_instance", "generics1");
    return at(gs.gs_modules[static_cast<size_t>(info.gci_module)].com_member_defs, c.class_members[0].ds_index);
  }

  // Note [The member's type at an instance of a generated class]
  // The member's type at an instance is its type with the class variable
  // replaced by the instance's type and every other variable by a fresh
  // one, also inside the quantified argument that a kind of a higher order
  // gives a member ((* -> *) -> * gives one whose arrows and constructor
  // variable are those of the rest of the type): the substitution that
  // instances of written classes use keeps the body of a quantified type
  // as it is, and would leave that argument with the member's own
  // variables, unrelated to the fresh ones of the rest. The class's own
  // context gives way to the instance's contexts.
  SymbolType member_instance_type(const GenericDef& generic, const GenericClassInfo& info, const Type* instance_type,
                                  std::vector<TypeContext> contexts) {
    const MemberDef& member = member_of(info);
    if (member.me_list.size() != 1 || member.me_type.st_context.empty())
      rule_does_not_match("member_instance_type", "generics1");
    MemberTypeBuilder builder{generic, gs};
    TypeHeaps& heaps = gs.gs_heaps.hp_type_heaps;
    const TypeVar& class_var = member.me_list[0];
    std::vector<TypeVar> bound_vars;
    for (const TypeVar& v : member.me_type.st_vars) {
      if (same_var(v, class_var)) continue;
      const TypeVar fresh = builder.fresh_type_var(v.tv_name.id_name.view());
      heaps.th_vars.writePtr(v.tv_info_ptr, TypeVarInfo(TVI_Type{gs.gs_arena.make<Type>(TV{fresh})}));
      bound_vars.push_back(v);
    }
    heaps.th_vars.writePtr(class_var.tv_info_ptr, TypeVarInfo(TVI_Type{instance_type}));
    bound_vars.push_back(class_var);
    for (const AttributeVar& a : member.me_type.st_attr_vars)
      heaps.th_attrs.writePtr(a.av_info_ptr,
                              AttrVarInfo(AVI_Attr{TypeAttribute(TA_Var{builder.fresh_attr_var(a.av_name.id_name.view())})}));
    SymbolType st = builder.substituted(member.me_type, bound_vars, member.me_type.st_attr_vars);
    std::vector<TypeContext>& st_contexts = st.st_context.edit();
    st_contexts.erase(st_contexts.begin());
    for (TypeContext& tc : st_contexts) tc.tc_var = gs.gs_heaps.hp_var_heap.newPtr(VarInfo(VI_Empty{}));
    st_contexts.insert(st_contexts.begin(), std::make_move_iterator(contexts.begin()),
                       std::make_move_iterator(contexts.end()));
    complete_type_vars(st);
    return st;
  }

  // The instance's type and its variables are written into the member's
  // type without being listed (the instance names none of them): a
  // function type lists every variable it names, since type inference
  // makes fresh copies of the listed ones only.
  static void complete_type_vars(SymbolType& st) {
    const auto [vars, attrs] = collect_symbol_type_vars(st);
    append_new(st.st_vars, vars, same_var);
    append_new(st.st_attr_vars, attrs, same_attr_var);
  }

  void add_instance(const GenericDef& generic, const GenericClassInfo& info, const Kind& kind, InstanceType type,
                    const DefinedSymbol& member, const Position& pos) {
    const Ident name = genericIdentToClassIdent(generic.gen_ident, kind, gs.gs_arena);
    ClassInstance ci;
    ci.ins_class = Global<DefinedSymbol>{DefinedSymbol{name, 1, info.gci_class}, info.gci_module};
    ci.ins_ident = name;
    ci.ins_type = std::move(type);
    ci.ins_members = {member};
    ci.ins_specials = SP_None{};
    ci.ins_pos = pos;
    instances.push_back(std::move(ci));
    ++next_instance;
  }

  std::vector<ExprBuilder::Variable> numbered(int32_t n) {
    ExprBuilder builder = b();
    std::vector<ExprBuilder::Variable> vars;
    for (int32_t i = 1; i <= n; ++i) vars.push_back(builder.make_fresh_variable("x" + std::to_string(i)));
    return vars;
  }

  // The instance of the class of the case's own kind; its member calls the
  // case's function.
  void main_instance(int32_t module, const GenericCaseDef& gc, const GenericDef& generic) {
    const auto* body = std::get_if<GCB_FunIndex>(&gc.gc_body);
    if (body == nullptr) rule_does_not_match("build_main_instance;206", "generics1");
    const GenericClassInfo info = required_class(generic, gc.gc_kind);
    InstanceType it;
    const Type* instance_type = type_of_type_cons(gc.gc_type_cons, it, gs.gs_heaps.hp_type_heaps, gs.gs_arena);
    SymbolType st = member_instance_type(generic, info, instance_type, {});
    std::vector<ExprBuilder::Variable> xs = numbered(st.st_arity);
    std::vector<const Expression*> uses;
    std::vector<FreeVar> args;
    for (const ExprBuilder::Variable& x : xs) {
      uses.push_back(x.use);
      args.push_back(x.var);
    }
    // The case's function gets a copy of its own: two typed functions
    // never share the cells of their types' variables. It gets its group
    // before the member that calls it: type inference takes the groups in
    // the order they are made (see Note [The components the driver hands
    // over] in typing/type.cpp).
    MemberTypeBuilder copier{generic, gs};
    const SymbolType own = copier.fresh_symbol_type_copy(st);
    if (module == gs.gs_main_module) {
      update_ovi_function(gc, generic, body->index, own);
    } else if (static_cast<size_t>(module) < gs.gs_ovd_modules.size()) {
      FunType& ft = at(gs.gs_ovd_modules[static_cast<size_t>(module)].ovd_functions, body->index);
      ft.ft_symb = genericIdentToFunIdent(generic.gen_ident, gc.gc_type_cons, gs.gs_arena);
      ft.ft_type = own;
      ft.ft_arity = st.st_arity;
    }
    // The case's function is one of its own module's.
    const DefinedSymbol case_fun{genericIdentToFunIdent(generic.gen_ident, gc.gc_type_cons, gs.gs_arena), st.st_arity,
                                 body->index};
    const Expression* call = b().makeFunApp(module, case_fun, std::move(uses));
    const DefinedSymbol member = add_generated_function(genericIdentToClassIdent(generic.gen_ident, gc.gc_kind, gs.gs_arena),
                                                        args, call, Yes(st), gs.gs_main_module, gc.gc_pos(), generated);
    it.it_types = {instance_type};
    add_instance(generic, info, gc.gc_kind, std::move(it), member, gc.gc_pos());
  }

  void update_ovi_function(const GenericCaseDef& gc, const GenericDef& generic, int32_t f, const SymbolType& st) {
    FunDef& fun = at(gs.gs_funs, f);
    if (const auto* written = std::get_if<TransformedBody>(&fun.fun_body)) {
      if (fun.fun_arity != st.st_arity) {
        report_generic_error(gc.gc_ident, gc.gc_pos(),
                             "incorrect arity " + std::to_string(fun.fun_arity) + ", expected " +
                                 std::to_string(st.st_arity),
                             gs.gs_error);
        return;
      }
      fun = makeFunction(fun.fun_symb, generated.gf_next_group, written->tb_args, written->tb_rhs, Yes(st),
                         gs.gs_main_module, fun.fun_pos);
    } else if (std::holds_alternative<GeneratedBody>(fun.fun_body)) {
      TransformedBody body = derived_body(gc, generic);
      fun = makeFunction(fun.fun_symb, generated.gf_next_group, body.tb_args, body.tb_rhs, Yes(st), gs.gs_main_module,
                         fun.fun_pos);
    } else {
      // A written body in another form keeps it and gets its type.
      fun.fun_type = st;
      return;
    }
    generated.gf_groups.push_back(Group{{f}});
    ++generated.gf_next_group;
  }

  // The generic specialised to the type's representation, adapted to the
  // type with bimap and its iso function; see Note [The directions of the
  // conversions].
  TransformedBody derived_body(const GenericCaseDef& gc, const GenericDef& generic) {
    ExprBuilder builder = b();
    const auto* symb = std::get_if<TypeConsSymb>(&gc.gc_type_cons);
    if (symb == nullptr) {
      report_generic_error(gc.gc_ident, gc.gc_pos(), "cannot specialize to this type", gs.gs_error);
      return TransformedBody{{}, builder.expr(EE{})};
    }
    const Global<int32_t>& index = symb->symb.type_index;
    const CheckedTypeDef& def = type_def_of(gs.gs_modules, index);
    const OptionalBox<GenericTypeRep>& rep =
        at(at(gs.gs_td_infos, index.glob_module), index.glob_object).tdi_gen_rep;
    if (!rep) internal_error("sanity check: no generic representation\n");
    const auto* kind = std::get_if<KindArrow>(&gc.gc_kind);
    const int32_t added = kind ? static_cast<int32_t>(kind->args.size()) : 0;
    if (def.td_arity != added) internal_error("sanity check: td_arity <> added arity of the symbol type\n");

    std::vector<FreeVar> args{FreeVar{-1, makeIdent("geninfo", gs.gs_arena),
                                      gs.gs_heaps.hp_var_heap.newPtr(VarInfo(VI_Empty{})), 0}};
    std::vector<std::pair<TypeVar, const Expression*>> env;
    for (const ATypeVar& p : def.td_args) {
      ExprBuilder::Variable v =
          builder.make_fresh_variable(gc.gc_ident.id_name.str() + p.atv_variable.tv_name.id_name.str());
      args.push_back(v.var);
      env.emplace_back(p.atv_variable, v.use);
    }
    std::vector<const Expression*> xs;
    for (const ExprBuilder::Variable& x : numbered(generic.gen_type.st_arity)) {
      args.push_back(x.var);
      xs.push_back(x.use);
    }
    const Expression* adaptor = bimap_adaptor(gc, generic, rep->gtr_second);
    const Expression* specialised =
        specialise_with_env(gc.gc_generic, rep->gtr_first, env, gc.gc_ident, gc.gc_pos(), gs);
    const Expression* e = builder.expr(ExprApp{adaptor, ExprArgs(builder.arena, {specialised})});
    if (!xs.empty()) e = builder.expr(ExprApp{e, ExprArgs(builder.arena, xs)});
    return TransformedBody{std::move(args), e};
  }

  const Expression* bimap_adaptor(const GenericCaseDef& gc, const GenericDef& generic, const DefinedSymbol& iso) {
    ExprBuilder builder = b();
    const PredefinedSymbol& bimap_symbol = gs.gs_predefs[PD_bimap];
    const GlobalIndex bimap{bimap_symbol.pds_module, bimap_symbol.pds_def};
    const Ident& bimap_ident = gs.gs_idents[PD_bimap];
    AType curried = generic.gen_type.st_result;
    for (auto it = generic.gen_type.st_args.rbegin(); it != generic.gen_type.st_args.rend(); ++it)
      curried = AType{TypeAttribute(TA_Multi{}), gs.gs_arena.make<Type>(TFun{*it, curried})};
    std::vector<std::pair<TypeVar, const Expression*>> env;
    for (const TypeVar& v : generic.gen_vars()) env.emplace_back(v, builder.makeFunApp(gs.gs_main_module, iso));
    const std::vector<Kind>& kinds = gs.gs_heaps.hp_generic_heap.readPtr(generic.gen_info_ptr()).gen_info_value;
    std::vector<TypeVar> others;
    for (const TypeVar& v : generic.gen_type.st_vars)
      if (std::none_of(generic.gen_vars().begin(), generic.gen_vars().end(),
                       [&](const TypeVar& g) { return same_var(g, v); }))
        others.push_back(v);
    const size_t dropped = std::min(generic.gen_vars().size(), kinds.size());
    if (others.size() != kinds.size() - dropped) internal_error("zipWithSt: lists of different length\n");
    for (size_t i = 0; i < others.size(); ++i)
      env.emplace_back(others[i], builder.generic_app_without_info(bimap, bimap_ident, kinds[dropped + i], {}));
    // See Note [Parts of a generic's type without its variables] in
    // generics1_rep.cpp.
    const GenericTypeStruct structure =
        adaptor_type_structure(gc.gc_ident, gc.gc_pos(), curried, generic.gen_vars(), gs);
    const Expression* e = specialise_with_env(bimap, structure, env, bimap_ident, gc.gc_pos(), gs);
    return builder.select_predefined_field(e, PD_map_from);
  }

  // The instances at the kinds left once some of the case's arguments are
  // supplied: each forwards to the case with the generic at the supplied
  // kinds.
  void shorthand_instances(const GenericCaseDef& gc, const GenericDef& generic) {
    if (std::holds_alternative<KindConst>(gc.gc_kind)) return;
    const auto* arrow = std::get_if<KindArrow>(&gc.gc_kind);
    if (arrow == nullptr) rule_does_not_match("build_shorthand_instances", "generics1");
    const size_t n = arrow->args.size();
    for (size_t i = 1; i <= n; ++i) {
      const std::vector<Kind> consumed(arrow->args.begin(), arrow->args.begin() + static_cast<std::ptrdiff_t>(i));
      const Kind kind = i == n ? Kind(KindConst{})
                               : Kind(KindArrow{std::vector<Kind>(arrow->args.begin() + static_cast<std::ptrdiff_t>(i),
                                                                  arrow->args.end())});
      const GenericClassInfo info = required_class(generic, kind);
      std::vector<AType> vars;
      std::vector<TypeContext> contexts;
      InstanceType it;
      for (size_t j = 0; j < consumed.size(); ++j) {
        const GenericClassInfo arg_info = required_class(generic, consumed[j]);
        const TypeVar v{makeIdent("a" + std::to_string(j + 1), gs.gs_arena),
                        gs.gs_heaps.hp_type_heaps.th_vars.newPtr(TypeVarInfo(TVI_Empty{}))};
        const Type* tv = gs.gs_arena.make<Type>(TV{v});
        vars.push_back(AType{TypeAttribute(TA_Multi{}), tv});
        it.it_vars().push_back(v);
        TCClass c;
        c.glob_object = DefinedSymbol{genericIdentToClassIdent(generic.gen_ident, consumed[j], gs.gs_arena), 1,
                                      arg_info.gci_class};
        c.glob_module = arg_info.gci_module;
        contexts.push_back(TypeContext{TypeContextClass(c), {tv}, gs.gs_heaps.hp_var_heap.newPtr(VarInfo(VI_Empty{}))});
      }
      const Type* instance_type = fill_type_args(
          type_of_type_cons(gc.gc_type_cons, it, gs.gs_heaps.hp_type_heaps, gs.gs_arena), vars, gs.gs_arena);
      SymbolType st = member_instance_type(generic, info, instance_type, contexts);
      ExprBuilder builder = b();
      ExprBuilder::Variable geninfo = builder.make_fresh_variable("geninfo");
      std::vector<FreeVar> args{geninfo.var};
      std::vector<const Expression*> call_args{geninfo.use};
      for (const Kind& k : consumed)
        call_args.push_back(builder.generic_app_without_info(gc.gc_generic, generic.gen_ident, k, {}));
      for (const ExprBuilder::Variable& x : numbered(st.st_arity - 1)) {
        args.push_back(x.var);
        call_args.push_back(x.use);
      }
      const Expression* body = builder.make_generic_app(gc.gc_generic, generic.gen_ident, gc.gc_kind, call_args);
      const DefinedSymbol member = add_generated_function(genericIdentToClassIdent(generic.gen_ident, kind, gs.gs_arena),
                                                          args, body, Yes(st), gs.gs_main_module, gc.gc_pos(), generated);
      it.it_types = {instance_type};
      it.it_context = std::move(contexts);
      add_instance(generic, info, kind, std::move(it), member, gc.gc_pos());
    }
  }
};

}  // namespace

IndexRange convert_generic_cases(GenericState& gs) {
  CommonDefs& main = gs.gs_modules[static_cast<size_t>(gs.gs_main_module)];
  CaseConversion cc{gs, start_generated_functions(gs), {}, static_cast<int32_t>(main.com_instance_defs.size())};
  const int32_t start = cc.generated.gf_next_fun;
  for (size_t m = 0; m < gs.gs_modules.size(); ++m) {
    if (!in_number_set(static_cast<int32_t>(m), gs.gs_used_modules)) continue;
    for (const GenericCaseDef& gc : gs.gs_modules[m].com_gencase_defs) {
      // See build_generic_classes: a case without its kind got no class.
      if (std::holds_alternative<KindError>(gc.gc_kind)) continue;
      const GenericDef& generic =
          at(at(gs.gs_modules, gc.gc_generic.gi_module).com_generic_defs, gc.gc_generic.gi_index);
      cc.main_instance(static_cast<int32_t>(m), gc, generic);
      cc.shorthand_instances(gc, generic);
    }
  }
  for (ClassInstance& ci : cc.instances) main.com_instance_defs.push_back(std::move(ci));
  const int32_t end = cc.generated.gf_next_fun;
  add_generated_functions(std::move(cc.generated), gs);
  return IndexRange{start, end};
}

}  // namespace ovc
