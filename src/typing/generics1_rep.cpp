// The generic representation of the types derived generic cases name: the
// descriptors of a type, its constructors and fields, the structure of the
// representation, and the conversions between the type and its
// representation, paired as the type's iso function.

#include <algorithm>
#include <span>
#include <string>
#include <utility>

#include "core/deepstack.h"
#include "core/general.h"
#include "check/checkFunctionBodies.h"
#include "check/checktypes.h"
#include "core/syntax_print.h"
#include "core/utilities.h"
#include "typing/generics1.h"
#include "typing/genericsupport.h"

namespace ovc {

namespace {

ExprBuilder builder(GenericState& gs) { return ExprBuilder{gs.gs_predefs, gs.gs_idents, gs.gs_heaps, gs.gs_arena}; }

const CheckedTypeDef& type_def_at(const GenericState& gs, const GlobalIndex& type) {
  return type_def_of(gs.gs_modules, type.gi_module, type.gi_index);
}

const ConsDef& cons_def_at(const GenericState& gs, int32_t module, int32_t index) {
  return at(at(gs.gs_modules, module).com_cons_defs, index);
}

// The right-hand sides the builders of a representation refuse: synonyms
// by their own texts, every other one without constructors as abstract.
enum class Refusal { None, Synonym, Abstract };
// Tells builders that have ruled out algebraic and record types which error text to report, and
// lets derive_generic_representations turn a case away before anything is generated for it.
Refusal refusal_of(const TypeRhs& rhs) {
  if (std::holds_alternative<AlgType>(rhs) || std::holds_alternative<RecordType>(rhs)) return Refusal::None;
  if (std::holds_alternative<SynType>(rhs)) return Refusal::Synonym;
  return Refusal::Abstract;
}

// The arrow kind lists one kind per argument, here two of kind *, and
// StructureConversion::application relies on that count. The same node stands for a pair, a choice
// between two alternatives and a function type.
GenericTypeStruct binary_node(GenericTypeStruct x, GenericTypeStruct y) {
  return GTSAppCons{Kind(KindArrow{{Kind(KindConst{}), Kind(KindConst{})}}), {std::move(x), std::move(y)}};
}
// A node of kind * without arguments. It represents the empty product, a basic type and, in an
// adaptor, a part that holds none of the generic's variables.
GenericTypeStruct constant_node() { return GTSAppCons{Kind(KindConst{}), {}}; }

// Splits after the first n div 2 elements; the left part is the smaller
// half when n is odd.
template <class T, class Bin>
T fold_balanced(Bin bin, const T& tip, const std::vector<T>& xs, size_t from, size_t to) {
  // The range is half open and indexes the whole list, so nothing is copied on the way down. With
  // five elements the left part gets two and the right three, which splits again into one and two.
  // product, injection, product_case and conses_from in ConversionBuilder halve in the same way; a
  // change here alone would make the generated values nest differently from the structure that
  // describes them.
  const size_t n = to - from;
  if (n == 0) return tip;
  if (n == 1) return xs[from];
  const size_t mid = from + n / 2;
  return bin(fold_balanced(bin, tip, xs, from, mid), fold_balanced(bin, tip, xs, mid, to));
}

// No elements give the constant node, which corresponds to the UNIT that the conversions build for
// a constructor without arguments. One element is returned bare, without a node around it.
GenericTypeStruct build_product(const std::vector<GenericTypeStruct>& xs) {
  return fold_balanced(binary_node, constant_node(), xs, 0, xs.size());
}

// An empty list stops here, so the GTSE passed as the tip is not reached. A single alternative
// comes back as it is, which is why a type with one constructor has no choice node.
GenericTypeStruct build_sum(const std::vector<GenericTypeStruct>& xs) {
  if (xs.empty()) internal_error("sanity check: no alternatives in a type\n");
  return fold_balanced(binary_node, GenericTypeStruct(GTSE{}), xs, 0, xs.size());
}

}  // namespace

// ===========================================================================
// Descriptors

namespace {

// Anything other than a Prio, that is, a constructor without a declared priority, becomes the
// no-priority constructor. Otherwise the associativity is built first and stored together with the
// level.
const Expression* priority_expr(const Priority& priority, ExprBuilder& b) {
  const auto* prio = std::get_if<Prio>(&priority);
  if (prio == nullptr) return b.makePredefConsApp(PD_GenConsNoPrioCons, {});
  const int32_t assoc = prio->assoc == Assoc::NoAssoc     ? PD_GenConsAssocNoneCons
                        : prio->assoc == Assoc::LeftAssoc ? PD_GenConsAssocLeftCons
                                                          : PD_GenConsAssocRightCons;
  const Expression* a = b.makePredefConsApp(assoc, {});
  return b.makePredefConsApp(PD_GenConsPrioCons, {a, b.makeIntLiteral(prio->level)});
}

// Declared ahead because it and gen_type_expr call each other: an application's arguments are
// types that may be applications themselves.
const Expression* applied_gen_type(const Expression* head, const std::vector<AType>& args, ExprBuilder& b);

// The GenType expression of a type, every name a string literal.
const Expression* gen_type_expr(const Type& t, ExprBuilder& b) {
  // A type alternative without its own case, a quantified type among them, ends in the internal
  // error of the last one. A new alternative of Type therefore needs a decision here.
  return std::visit(
      overloaded{
          [&](const TA& a) {
            return applied_gen_type(
                b.makePredefConsApp(PD_GenTypeConsCons, {b.makeStringLiteral(a.type_symb.type_ident.id_name.view())}),
                a.type_args, b);
          },
          [&](const TAS& a) {
            return applied_gen_type(
                b.makePredefConsApp(PD_GenTypeConsCons, {b.makeStringLiteral(a.type_symb.type_ident.id_name.view())}),
                a.type_args, b);
          },
          [&](const TFun& f) {
            // A full function type has an arrow constructor of its own. An arrow with one argument
            // or none is written as the named constructor "(->)", applied to what it has.
            const Expression* x = gen_type_expr(*f.arg_type.at_type, b);
            const Expression* y = gen_type_expr(*f.res_type.at_type, b);
            return b.makePredefConsApp(PD_GenTypeArrowCons, {x, y});
          },
          [&](const TArrow&) { return b.makePredefConsApp(PD_GenTypeConsCons, {b.makeStringLiteral("(->)")}); },
          [&](const TArrow1& a) {
            const Expression* arrow = b.makePredefConsApp(PD_GenTypeConsCons, {b.makeStringLiteral("(->)")});
            const Expression* x = gen_type_expr(*a.at_type, b);
            return b.makePredefConsApp(PD_GenTypeAppCons, {arrow, x});
          },
          [&](const TConsVarApp& a) {
            // The head of such an application must be an ordinary constructor variable; the other
            // kinds of head have no GenType form here.
            const auto* cv = std::get_if<CV>(&a.cons_var);
            if (cv == nullptr) internal_error("type does not match\n");
            return applied_gen_type(
                b.makePredefConsApp(PD_GenTypeVarCons, {b.makeStringLiteral(cv->tv_name.id_name.view())}),
                a.type_args, b);
          },
          [&](const TB& t) { return b.makePredefConsApp(PD_GenTypeConsCons, {b.makeStringLiteral(toString(t.basic_type))}); },
          [&](const TV& v) { return b.makePredefConsApp(PD_GenTypeVarCons, {b.makeStringLiteral(v.tv_name.id_name.view())}); },
          [&](const GTV& v) { return b.makePredefConsApp(PD_GenTypeVarCons, {b.makeStringLiteral(v.tv_name.id_name.view())}); },
          [&](const TQV& v) {
            return b.makePredefConsApp(PD_GenTypeVarCons, {b.makeStringLiteral(v.var.tv_name.id_name.view())});
          },
          [&](const TE&) { return b.makePredefConsApp(PD_GenTypeConsCons, {b.makeStringLiteral("<error>")}); },
          [&](const auto&) -> const Expression* { internal_error("type does not match\n"); },
      },
      static_cast<const TypeBase&>(t));
}

// Nests to the left, one application node per argument: T a b becomes App (App (Cons "T") a) b.
// Without arguments the head is returned unchanged.
const Expression* applied_gen_type(const Expression* head, const std::vector<AType>& args, ExprBuilder& b) {
  for (const AType& a : args) head = b.makePredefConsApp(PD_GenTypeAppCons, {head, gen_type_expr(*a.at_type, b)});
  return head;
}

// A constructor's type: its argument types folded from the right with
// GenTypeArrow onto its result type.
const Expression* cons_type_expr(const SymbolType& st, ExprBuilder& b) {
  // For arguments A and B and result R this gives Arrow A (Arrow B R). The arguments are converted
  // from left to right first, and only the folding runs backwards. A constructor without arguments
  // yields just its result type.
  std::vector<const Expression*> args;
  args.reserve(st.st_args.size());
  for (const AType& a : st.st_args) args.push_back(gen_type_expr(*a.at_type, b));
  const Expression* e = gen_type_expr(*st.st_result.at_type, b);
  for (auto it = args.rbegin(); it != args.rend(); ++it) e = b.makePredefConsApp(PD_GenTypeArrowCons, {*it, e});
  return e;
}

}  // namespace

// Generates a descriptor function for the type, for each constructor and for each field, then an
// info function wrapping each constructor and field descriptor. The returned ConsInfo list follows
// the order of the constructors, and build_type pairs the two by position. A refused type is
// reported and then treated as having no constructors: its type descriptor is still generated, and
// the result is empty.
std::vector<ConsInfo> buildTypeDefInfo(int32_t type_module, const CheckedTypeDef& type_def, GenericState& gs,
                                       GeneratedFunctions& generated) {
  ExprBuilder b = builder(gs);
  std::vector<DefinedSymbol> conses;
  std::vector<FieldSymbol> fields;
  if (const auto* alg = std::get_if<AlgType>(&type_def.td_rhs)) {
    conses = alg->constructors.vec();
  } else if (const auto* rec = std::get_if<RecordType>(&type_def.td_rhs)) {
    conses = {rec->rt_constructor};
    fields = rec->rt_fields.vec();
  } else if (refusal_of(type_def.td_rhs) == Refusal::Synonym) {
    report_generic_error(type_def.td_name, type_def.td_pos, "cannot build constructor uinformation for a synonym type",
                         gs.gs_error);
  } else {
    report_generic_error(type_def.td_name, type_def.td_pos,
                         "cannot build constructor uinformation for an abstract type", gs.gs_error);
  }
  const int32_t k = static_cast<int32_t>(conses.size());
  const int32_t m = static_cast<int32_t>(fields.size());
  // Indices are handed out as type, constructors, fields. With n = 100, a record of three fields
  // gets 100 for the type, 101 for its constructor and 102 to 104 for the fields.
  const int32_t n = generated.gf_next_fun;
  const int32_t g = generated.gf_next_group;
  const int32_t main = gs.gs_main_module;
  const Position& pos = type_def.td_pos;

  // The symbols of the whole group are made before the first body, because the bodies refer to
  // each other in a circle: the type lists its constructors, a constructor names its type and
  // fields, and a field names its constructor.
  const DefinedSymbol type_dsc{makeIdent("tdi_" + type_def.td_name.id_name.str(), gs.gs_arena), 0, n};
  std::vector<int32_t> cons_indexes;
  std::vector<int32_t> field_indexes;
  for (int32_t i = 0; i < k; ++i) cons_indexes.push_back(n + 1 + i);
  for (int32_t j = 0; j < m; ++j) field_indexes.push_back(n + 1 + k + j);
  const std::vector<DefinedSymbol> cons_dscs = makeConsDescriptorSymbols(conses, cons_indexes, gs.gs_arena);
  const std::vector<DefinedSymbol> field_dscs = makeFieldDescriptorSymbols(fields, field_indexes, gs.gs_arena);

  // makeFunction is not told an index, so the position in this list has to agree with the
  // numbering above: type first, then constructors, then fields.
  std::vector<FunDef> descriptors;
  {
    std::vector<const Expression*> cons_calls;
    for (const DefinedSymbol& c : cons_dscs) cons_calls.push_back(b.makeFunApp(main, c));
    const Expression* name = b.makeStringLiteral(type_def.td_name.id_name.view());
    const Expression* arity = b.makeIntLiteral(type_def.td_arity);
    const Expression* count = b.makeIntLiteral(k);
    const Expression* list = b.makeListExpression(cons_calls);
    const Expression* body = b.makePredefConsApp(PD_GenericTypeDefDescriptorCons, {name, arity, count, list});
    descriptors.push_back(makeFunction(type_dsc.ds_ident, g, {}, body, No, main, pos));
  }
  for (int32_t i = 0; i < k; ++i) {
    // The constructor is looked up in the module that defines the type, while the generated
    // descriptors belong to the main module. The two module numbers must not be mixed up.
    const ConsDef& cd = cons_def_at(gs, type_module, conses[static_cast<size_t>(i)].ds_index);
    const Expression* name = b.makeStringLiteral(cd.cons_symb.id_name.view());
    const Expression* arity = b.makeIntLiteral(cd.cons_type->st_arity);
    const Expression* prio = priority_expr(cd.cons_priority, b);
    const Expression* type_call = b.makeFunApp(main, type_dsc);
    const Expression* type = cons_type_expr(*cd.cons_type, b);
    std::vector<const Expression*> field_calls;
    // field_dscs is filled for records alone, so the constructors of an algebraic type get an
    // empty field list here.
    for (const DefinedSymbol& f : field_dscs) field_calls.push_back(b.makeFunApp(main, f));
    const Expression* field_list = b.makeListExpression(field_calls);
    const Expression* index = b.makeIntLiteral(cd.cons_index);
    const Expression* body = b.makePredefConsApp(PD_GenericConsDescriptorCons,
                                                 {name, arity, prio, type_call, type, field_list, index});
    descriptors.push_back(makeFunction(cons_dscs[static_cast<size_t>(i)].ds_ident, g, {}, body, No, main, pos));
  }
  for (int32_t j = 0; j < m; ++j) {
    const FieldSymbol& fs = fields[static_cast<size_t>(j)];
    const Expression* name = b.makeStringLiteral(fs.fs_name.id_name.view());
    const Expression* index = b.makeIntLiteral(fs.fs_index);
    // Fields come from a record, which has exactly one constructor, so front() exists whenever
    // this loop runs and is the constructor the field belongs to.
    const Expression* cons_call = b.makeFunApp(main, cons_dscs.front());
    const Expression* body = b.makePredefConsApp(PD_GenericFieldDescriptorCons, {name, index, cons_call});
    descriptors.push_back(makeFunction(field_dscs[static_cast<size_t>(j)].ds_ident, g, {}, body, No, main, pos));
  }
  // The descriptors refer to one another, so they form one group.
  Group group;
  // The bound is inclusive, because the group has 1 + k + m members, counting the type descriptor
  // at n.
  for (int32_t i = 0; i <= k + m; ++i) group.gr_members.push_back(n + i);
  for (FunDef& f : descriptors) generated.gf_funs.push_back(std::move(f));
  generated.gf_groups.push_back(std::move(group));
  // The descriptors were appended directly, so the counters are moved past them by hand. This has
  // to happen before the info functions are added below, or those would be given indices the
  // descriptors already use.
  generated.gf_next_fun = n + 1 + k + m;
  generated.gf_next_group = g + 1;

  std::vector<DefinedSymbol> cons_infos;
  std::vector<DefinedSymbol> field_infos;
  for (const DefinedSymbol& c : cons_dscs) {
    // An info function only wraps a call of its descriptor, and no descriptor refers back to it,
    // so it is added by itself outside the group. Its name is the descriptor's with "g" in front.
    const Expression* body = b.makePredefConsApp(PD_GenericConsInfoCons, {b.makeFunApp(main, c)});
    cons_infos.push_back(add_generated_function(makeIdent("g" + c.ds_ident.id_name.str(), gs.gs_arena), {}, body, No,
                                                main, pos, generated));
  }
  for (const DefinedSymbol& f : field_dscs) {
    const Expression* body = b.makePredefConsApp(PD_GenericFieldInfoCons, {b.makeFunApp(main, f)});
    field_infos.push_back(add_generated_function(makeIdent("g" + f.ds_ident.id_name.str(), gs.gs_arena), {}, body,
                                                 No, main, pos, generated));
  }
  std::vector<ConsInfo> result;
  // A single constructor takes the field infos, whether there are some, as for a record, or none.
  // Several constructors, or none at all, go through the next branch, which requires that no
  // fields were collected.
  if (cons_infos.size() == 1) {
    result.push_back(ConsInfo{cons_infos.front(), std::move(field_infos)});
  } else if (field_infos.empty()) {
    for (const DefinedSymbol& c : cons_infos) result.push_back(ConsInfo{c, {}});
  } else {
    internal_error("generics sanity check: fields in non-record type\n");
  }
  return result;
}

// ===========================================================================
// Synonym expansion

namespace {

// Binds by writing into the variable's heap cell, where subst_attr finds it. An attribute that is
// not a plain variable has no cell to bind and is passed over.
void bind_attr_var_to_attr(const TypeAttribute& attribute, const TypeAttribute& new_attribute, AttrVarHeap& heap) {
  if (const auto* v = std::get_if<TA_Var>(&attribute)) heap.writePtr(v->var().av_info_ptr, AttrVarInfo(AVI_Attr{new_attribute}));
}

// Puts the cell back to the empty state, which subst_attr reads as an unbound variable.
void clear_attribute_var(const TypeAttribute& attribute, AttrVarHeap& heap) {
  if (const auto* v = std::get_if<TA_Var>(&attribute)) heap.writePtr(v->var().av_info_ptr, AttrVarInfo(AVI_Empty{}));
}

// A synonym's attributes are variables, unique or not; a symbol type keeps
// any other attribute it has as it is.
TypeAttribute subst_attr(const TypeAttribute& attribute, const AttrVarHeap& heap, bool of_synonym) {
  if (const auto* v = std::get_if<TA_Var>(&attribute)) {
    // A bound variable gives its attribute and an empty cell leaves the variable in place. Other
    // contents mean that some other use of the cell was not cleaned up, so the substitution stops
    // rather than guess.
    const AttrVarInfo& info = heap.readPtr(v->var().av_info_ptr);
    if (const auto* bound = std::get_if<AVI_Attr>(&info)) return bound->attribute;
    if (std::holds_alternative<AVI_Empty>(info)) return attribute;
    rule_does_not_match("subst_attr", "generics1");
  }
  if (std::holds_alternative<TA_Multi>(attribute) || std::holds_alternative<TA_Unique>(attribute) || !of_synonym)
    return attribute;
  rule_does_not_match("subst_attr;316", "generics1");
}

// Applies a type that has replaced a variable in head position to the arguments that variable had.
// New arguments go after those already present: a type T Int applied to a becomes T Int a, and its
// symbol's arity grows from 1 to 2.
const Type* simplifyTypeApp(const Type* t, const std::vector<AType>& args, Arena& arena) {
  auto joined = [&](const std::vector<AType>& bs) {
    std::vector<AType> all = bs;
    all.insert(all.end(), args.begin(), args.end());
    return all;
  };
  const int32_t added = static_cast<int32_t>(args.size());
  if (const auto* a = std::get_if<TA>(t)) {
    // The symbol is copied before its arity changes, because the node it comes from may be shared
    // by other types.
    TypeSymbIdent s = a->type_symb;
    s.type_arity += added;
    return arena.make<Type>(TA{s, joined(a->type_args)});
  }
  if (const auto* a = std::get_if<TAS>(t)) {
    TypeSymbIdent s = a->type_symb;
    s.type_arity += added;
    return arena.make<Type>(TAS{s, joined(a->type_args), a->type_strictness});
  }
  if (const auto* a = std::get_if<TConsVarApp>(t)) {
    // Joining arguments is defined for an ordinary constructor variable as head; other heads stop
    // here.
    if (!std::holds_alternative<CV>(a->cons_var)) rule_does_not_match("simplifyTypeApp", "generics1");
    return arena.make<Type>(TConsVarApp{a->cons_var, joined(a->type_args)});
  }
  // The bare arrow becomes a partial arrow with one argument and a full function type with two.
  // Other counts match no rule.
  if (std::holds_alternative<TArrow>(*t)) {
    if (args.size() == 1) return arena.make<Type>(TArrow1{args[0]});
    if (args.size() == 2) return arena.make<Type>(TFun{args[0], args[1]});
    rule_does_not_match("simplifyTypeApp", "generics1");
  }
  // The partial arrow already carries the argument type, so one more argument completes the
  // function. With a different number the result is the error type.
  if (const auto* a = std::get_if<TArrow1>(t)) {
    if (args.size() == 1) return arena.make<Type>(TFun{static_cast<const AType&>(*a), args[0]});
    return arena.make<Type>(TE{});
  }
  // A plain variable turns into the head of a new application. A basic type takes no arguments, so
  // applying one gives the error type.
  if (const auto* v = std::get_if<TV>(t)) return arena.make<Type>(TConsVarApp{ConsVariable(CV{*v}), args});
  if (std::holds_alternative<TB>(*t)) return arena.make<Type>(TE{});
  rule_does_not_match("simplifyTypeApp", "generics1");
}

// The bottom-up substitution of the bound parameters; parts are substituted
// before the node that holds them. Bound types are not walked again.
struct SynonymSubstitution {
  TypeHeaps& heaps;
  Arena& arena;
  // True while a synonym is expanded, false for a symbol type. It decides which attributes
  // subst_attr accepts besides variables, and whether a quantifier keeps its variables or is given
  // fresh ones.
  bool of_synonym = true;

  // A substitution into a symbol type gives a quantifier variables of its
  // own, so that no two copies of a type share the cells of the variables
  // one quantifies; the old cells are as they were afterwards.
  const Type* fresh_quantifier(const TFA& q) {
    std::vector<ATypeVar> vars;
    std::vector<TypeVarInfo> old_vars;
    std::vector<std::pair<AttributeVar, AttrVarInfo>> old_attrs;
    for (const ATypeVar& v : q.vars) {
      const TypeVar fresh{v.atv_variable.tv_name, heaps.th_vars.newPtr(TypeVarInfo(TVI_Empty{}))};
      // The old contents must be read before the next line overwrites them with a reference to the
      // fresh variable. That reference is what makes the walk over the body rename the bound
      // occurrences.
      old_vars.push_back(heaps.th_vars.readPtr(v.atv_variable.tv_info_ptr));
      heaps.th_vars.writePtr(v.atv_variable.tv_info_ptr, TypeVarInfo(TVI_Type{arena.make<Type>(TV{fresh})}));
      TypeAttribute attribute = v.atv_attribute;
      // Only a variable attribute has a cell that needs renaming; a fixed attribute is copied over
      // unchanged.
      if (const auto* a = std::get_if<TA_Var>(&v.atv_attribute)) {
        const AttributeVar fresh_attr{a->var().av_name, heaps.th_attrs.newPtr(AttrVarInfo(AVI_Empty{}))};
        old_attrs.emplace_back(*a, heaps.th_attrs.readPtr(a->var().av_info_ptr));
        attribute = TA_Var{fresh_attr};
        heaps.th_attrs.writePtr(a->var().av_info_ptr, AttrVarInfo(AVI_Attr{attribute}));
      }
      vars.push_back(ATypeVar{attribute, fresh});
    }
    // The body is walked while the cells point to the fresh variables. Restoring them earlier
    // would leave the body with the old variables.
    const Type* body = type(q.type);
    for (size_t i = 0; i < q.vars.size(); ++i) heaps.th_vars.writePtr(q.vars[i].atv_variable.tv_info_ptr, old_vars[i]);
    // Restored backwards because two quantified variables may share one attribute variable. The
    // second save then holds the binding written for the first, and undoing in reverse order ends
    // with the contents the cell had at the start.
    for (auto it = old_attrs.rbegin(); it != old_attrs.rend(); ++it) heaps.th_attrs.writePtr(it->first.av_info_ptr, it->second);
    return arena.make<Type>(TFA{std::move(vars), body});
  }

  // An argument's type and its attribute are bound in separate cells, so each is substituted
  // independently and the two are put together again here.
  AType atype(const AType& a) { return AType{subst_attr(a.at_attribute, heaps.th_attrs, of_synonym), type(a.at_type)}; }
  std::vector<AType> atypes(const std::vector<AType>& as) {
    std::vector<AType> out;
    out.reserve(as.size());
    for (const AType& a : as) out.push_back(atype(a));
    return out;
  }

  const Type* type(const Type* t) {
    // See Note [A missing type].
    if (t == nullptr) return t;
    return std::visit(
        overloaded{
            [&](const TA& a) -> const Type* { return arena.make<Type>(TA{a.type_symb, atypes(a.type_args)}); },
            [&](const TAS& a) -> const Type* {
              return arena.make<Type>(TAS{a.type_symb, atypes(a.type_args), a.type_strictness});
            },
            [&](const TFun& f) -> const Type* {
              AType x = atype(f.arg_type);
              AType y = atype(f.res_type);
              return arena.make<Type>(TFun{std::move(x), std::move(y)});
            },
            [&](const TArrow&) { return t; },
            [&](const TArrow1& a) -> const Type* { return arena.make<Type>(TArrow1{atype(a)}); },
            [&](const TConsVarApp& a) -> const Type* {
              // The arguments are substituted before the head is looked at. A bound head is
              // replaced by its type with these arguments appended; an unbound one stays the head
              // of the application.
              std::vector<AType> args = atypes(a.type_args);
              if (const auto* cv = std::get_if<CV>(&a.cons_var)) {
                if (const auto* bound = std::get_if<TVI_Type>(&heaps.th_vars.readPtr(cv->tv_info_ptr)))
                  return simplifyTypeApp(bound->type, args, arena);
              }
              return arena.make<Type>(TConsVarApp{a.cons_var, std::move(args)});
            },
            [&](const TB&) { return t; },
            [&](const TFA& q) -> const Type* {
              // An expanded synonym keeps the variables of its quantifier, so expansions of the
              // same synonym share those cells; only the body is substituted.
              if (of_synonym) return arena.make<Type>(TFA{q.vars, type(q.type)});
              return fresh_quantifier(q);
            },
            [&](const TV& v) -> const Type* {
              // A bound variable yields the stored type itself, not a copy, and an unbound one
              // yields the node already at hand.
              if (const auto* bound = std::get_if<TVI_Type>(&heaps.th_vars.readPtr(v.tv_info_ptr))) return bound->type;
              return t;
            },
            [&](const GTV&) -> const Type* { internal_error("GTV"); },
            [&](const auto&) -> const Type* {
              // The type is printed before stopping, since the error message alone does not tell
              // which type had no case.
              trace_stderr(0, std::pair<std::string, const Type*>("type", t));
              internal_error("mapTypeSt: type does not match\n");
            },
        },
        static_cast<const TypeBase&>(*t));
  }
};

}  // namespace

// The variables of a type visited: its parts before itself, an attributed
// type after its type; a quantifier drops the variables it binds, which stay
// seen, so that no later occurrence collects them.
namespace {
// vars and attrs are the result and can shrink again when a quantifier is left. The seen lists
// only grow, and they are what keeps a variable from being collected twice. Variables are compared
// by heap cell, not by name.
struct VarCollector {
  std::vector<TypeVar> vars;
  std::vector<AttributeVar> attrs;
  std::vector<TypeVar> seen_vars;
  std::vector<AttributeVar> seen_attrs;

  void var(const TypeVar& v) {
    for (const TypeVar& s : seen_vars)
      if (s.tv_info_ptr.sameCell(v.tv_info_ptr)) return;
    seen_vars.push_back(v);
    // Inserting at the front puts the variable met last first: visiting a and then b leaves b, a.
    // Attribute variables are ordered in the same way.
    vars.insert(vars.begin(), v);
  }
  void attr(const AttributeVar& a) {
    for (const AttributeVar& s : seen_attrs)
      if (s.av_info_ptr.sameCell(a.av_info_ptr)) return;
    seen_attrs.push_back(a);
    attrs.insert(attrs.begin(), a);
  }
  void atype(const AType& a) {
    // See Note [A missing type].
    if (a.at_type != nullptr) type(*a.at_type);
    if (const auto* v = std::get_if<TA_Var>(&a.at_attribute)) attr(*v);
    // A root variable is collected as the attribute variable it wraps, so it and a plain use of
    // the same cell count as one.
    if (const auto* v = std::get_if<TA_RootVar>(&a.at_attribute)) attr(v->var());
  }
  void type(const Type& t) {
    if (const auto* x = std::get_if<TA>(&t)) {
      for (const AType& b : x->type_args) atype(b);
    } else if (const auto* x = std::get_if<TAS>(&t)) {
      for (const AType& b : x->type_args) atype(b);
    } else if (const auto* x = std::get_if<TFun>(&t)) {
      atype(x->arg_type);
      atype(x->res_type);
    } else if (const auto* x = std::get_if<TArrow1>(&t)) {
      atype(*x);
    } else if (const auto* x = std::get_if<TConsVarApp>(&t)) {
      // The arguments come before the head, so for an application m a the list ends up as m, a.
      for (const AType& b : x->type_args) atype(b);
      if (const auto* cv = std::get_if<CV>(&x->cons_var)) var(*cv);
    } else if (const auto* x = std::get_if<TFA>(&t)) {
      // The body has to be walked first: its bound variables are then in the lists and can be
      // taken out below. Marking them as seen also covers a quantified variable that does not
      // occur in the body.
      type(*x->type);
      for (const ATypeVar& q : x->vars) {
        std::erase_if(vars, [&](const TypeVar& v) { return v.tv_info_ptr.sameCell(q.atv_variable.tv_info_ptr); });
        seen_vars.push_back(q.atv_variable);
        if (const auto* qa = std::get_if<TA_Var>(&q.atv_attribute)) {
          std::erase_if(attrs, [&](const AttributeVar& a) { return a.av_info_ptr.sameCell(qa->var().av_info_ptr); });
          seen_attrs.push_back(*qa);
        }
      }
    } else if (const auto* x = std::get_if<TV>(&t)) {
      var(*x);
    } else if (const auto* x = std::get_if<GTV>(&t)) {
      var(*x);
    }
  }
};

// An inequality can name only variables. If the variable is bound to another variable, that one
// takes its place; if it is unbound or bound to a fixed attribute, the original variable stays.
AttributeVar bound_attr_var(const AttributeVar& v, const AttrVarHeap& heap) {
  if (const auto* bound = std::get_if<AVI_Attr>(&heap.readPtr(v.av_info_ptr)))
    if (const auto* w = std::get_if<TA_Var>(&bound->attribute)) return *w;
  return v;
}
}  // namespace

// Visits the arguments, then the result, then the types of the context. As each new variable goes
// to the front, those that first occur in the context come before those of the arguments.
std::pair<std::vector<TypeVar>, std::vector<AttributeVar>> collect_symbol_type_vars(const SymbolType& st) {
  VarCollector c;
  for (const AType& a : st.st_args) c.atype(a);
  c.atype(st.st_result);
  for (const TypeContext& tc : st.st_context)
    for (const Type* t : tc.tc_types) c.type(*t);
  return {std::move(c.vars), std::move(c.attrs)};
}

// Uses whatever bindings the caller has written into the heap cells and leaves them in place;
// clearing them is up to the caller. The argument st is not changed, and the substituted type is
// returned as a new value.
SymbolType apply_subst_in_symbol_type(const SymbolType& st, TypeHeaps& heaps, Arena& arena) {
  SynonymSubstitution subst{heaps, arena, false};
  SymbolType result = st;
  result.st_args = subst.atypes(st.st_args);
  result.st_result = subst.atype(st.st_result);
  for (TypeContext& tc : result.st_context.items())
    for (const Type*& t : tc.tc_types) t = subst.type(t);
  for (AttrInequality& ai : result.st_attr_env) {
    ai.ai_demanded = bound_attr_var(ai.ai_demanded, heaps.th_attrs);
    ai.ai_offered = bound_attr_var(ai.ai_offered, heaps.th_attrs);
  }
  // The variable lists are computed again from the finished type: bound variables have disappeared
  // from it, and the variables of the types put in their place have to be listed instead.
  auto [vars, attrs] = collect_symbol_type_vars(result);
  result.st_vars = std::move(vars);
  result.st_attr_vars = std::move(attrs);
  return result;
}

// Writes the actual arguments into the cells of the synonym's formal parameters, substitutes in
// its right-hand side, then empties the cells. The caller must pass exactly as many arguments as
// the synonym has parameters; too few and too many stop with different messages.
const Type* expand_synonym_application(const CheckedTypeDef& synonym, const TypeAttribute& attribute,
                                       const std::vector<AType>& args, TypeHeaps& heaps, Arena& arena) {
  const auto* syn = std::get_if<SynType>(&synonym.td_rhs);
  if (syn == nullptr) internal_error("expanding not a synonym type\n");
  // The attribute of the whole application is bound to the attribute variable on the synonym's
  // left-hand side, so the right-hand side can pick it up wherever it uses that variable.
  bind_attr_var_to_attr(synonym.td_lhs_attribute(), attribute, heaps.th_attrs);
  if (synonym.td_args.size() > args.size()) internal_error("fold_st2: first argument list contains more elements");
  if (synonym.td_args.size() < args.size()) internal_error("fold_st2: second argument list contains more elements");
  // Runs from the last parameter to the first. Where two parameters share an attribute variable,
  // the binding of the earlier one is written later and is the one that counts.
  for (size_t i = synonym.td_args.size(); i-- > 0;) {
    const ATypeVar& formal = synonym.td_args[i];
    bind_attr_var_to_attr(formal.atv_attribute, args[i].at_attribute, heaps.th_attrs);
    heaps.th_vars.writePtr(formal.atv_variable.tv_info_ptr, TypeVarInfo(TVI_Type{args[i].at_type}));
  }
  SynonymSubstitution subst{heaps, arena};
  const Type* expanded = subst.type(syn->at_type);
  // The cells belong to the synonym's definition and are used again at its next application, so a
  // binding left behind would leak into that one. The expanded type no longer depends on the
  // parameters, which makes emptying them possible now.
  clear_attribute_var(synonym.td_lhs_attribute(), heaps.th_attrs);
  for (const ATypeVar& formal : synonym.td_args) {
    clear_attribute_var(formal.atv_attribute, heaps.th_attrs);
    heaps.th_vars.writePtr(formal.atv_variable.tv_info_ptr, TypeVarInfo(TVI_Empty{}));
  }
  return expanded;
}

// ===========================================================================
// Structures

namespace {

// A type without parameters has no kinds listed and is of kind * itself. Otherwise the arrow holds
// the kinds of the parameters in order.
Kind kind_of_type_constructor(const std::vector<Kind>& kinds) {
  if (kinds.empty()) return KindConst{};
  return KindArrow{kinds};
}

// The number of arguments is tested before the first one is read, so an array type that is not
// applied simply answers false. An unboxed array of a non-basic element type does not count
// either.
bool is_unboxed_basic_array(const PredefinedSymbols& predefs, const Global<int32_t>& index,
                            const std::vector<AType>& args) {
  const PredefinedSymbol& array = predefs[PD_UnboxedArrayType];
  return array.pds_module == index.glob_module && array.pds_def == index.glob_object && args.size() == 1 &&
         std::holds_alternative<TB>(*args[0].at_type);
}

// Note [Parts of a generic's type without its variables]
// The adaptor of a derived case bimaps the generic's type between the case's
// type and its representation. A part of that type in which none of the
// generic's own variables occurs is the same on both sides: its bimap is the
// kind-* case of bimap, the identity. Taken apart along its type
// constructor, such a part (a list of Int, say) would ask for bimap at the
// constructor's kind, for which the standard module has no case. So a type
// constructor applied to all its arguments without the generic's variables
// becomes the constant node, as a basic type is. A function type stays the
// binary node, whatever it holds: bimap has its case for functions, and a
// function type bimapped at kind * would be solved by that case's instance
// for an applied arrow, whose argument and result are not unique, so a
// generic of type a *St -> *St would lose the uniqueness of its state. A
// part that could not be represented stays, so that its specialisation
// still reports it.

// What a conversion keeps of a type: everything, or, for the adaptor of a
// derived case, only the parts that hold one of the generic's own variables
// (see Note [Parts of a generic's type without its variables]).
struct StructureConversion {
  const Ident& ident;
  const Position& pos;
  // Null when a type is represented in full; set when an adaptor is built. The functions that ask
  // about generic variables dereference it, so they may run only after application has found it
  // set.
  const std::vector<TypeVar>* generic_vars;
  GenericState& gs;

  // Nested argument types pass through here on their way back to of, so stack room is asked for
  // again at each level of a deeply nested type.
  GenericTypeStruct atype(const AType& type) { return with_stack_room([&] { return of(type.at_attribute, type.at_type); }); }

  std::vector<GenericTypeStruct> atypes(const std::vector<AType>& types) {
    std::vector<GenericTypeStruct> out;
    out.reserve(types.size());
    for (const AType& a : types) out.push_back(atype(a));
    return out;
  }

  // Compares heap cells, so a different variable that happens to have the same name is not taken
  // for one of the generic's.
  bool is_generic_var(const TypeVar& v) const {
    return std::any_of(generic_vars->begin(), generic_vars->end(),
                       [&](const TypeVar& g) { return g.tv_info_ptr.sameCell(v.tv_info_ptr); });
  }

  // A part that could not be represented counts as one that holds the
  // generic's variables, so that its specialisation still reports it.
  bool holds_generic_vars(const GenericTypeStruct& s) const {
    // A constant node has no arguments and answers false. Parts therefore collapse from the inside
    // out: in a list of lists of Int the inner list has already become a constant node, and the
    // outer one then becomes one as well.
    return std::visit(overloaded{
                          [&](const GTSAppCons& a) {
                            return std::any_of(a.args.begin(), a.args.end(),
                                               [&](const GenericTypeStruct& x) { return holds_generic_vars(x); });
                          },
                          [&](const GTSAppVar& a) {
                            return is_generic_var(a.var) ||
                                   std::any_of(a.args.begin(), a.args.end(),
                                               [&](const GenericTypeStruct& x) { return holds_generic_vars(x); });
                          },
                          [&](const GTSVar& v) { return is_generic_var(v.var); },
                          [](const auto&) { return true; },
                      },
                      static_cast<const GenericTypeStruct::Base&>(s));
  }

  GenericTypeStruct application(Kind kind, std::vector<GenericTypeStruct> args) {
    if (generic_vars != nullptr) {
      const auto* arrow = std::get_if<KindArrow>(&kind);
      // Either the type takes no parameters or it has all of them. A partial application has a
      // higher kind, so the constant node, which is of kind *, cannot stand for it.
      const bool applied = arrow == nullptr || arrow->args.size() == args.size();
      if (applied && std::none_of(args.begin(), args.end(),
                                  [&](const GenericTypeStruct& x) { return holds_generic_vars(x); }))
        return constant_node();
    }
    return GTSAppCons{std::move(kind), std::move(args)};
  }

  // Takes a type to its structure. Named types are handled in the loop, which is left by returning
  // or, once the type is no longer a named one, by the break; the remaining forms are told apart
  // after it.
  GenericTypeStruct of(const TypeAttribute& attribute, const Type* t) {
    // A synonym that expands to another synonym is expanded again.
    for (;;) {
      const TypeSymbIdent* symb = nullptr;
      const std::vector<AType>* args = nullptr;
      // Types with and without strictness annotations are treated alike, as the structure does not
      // record strictness.
      if (const auto* a = std::get_if<TA>(t)) {
        symb = &a->type_symb;
        args = &a->type_args;
      } else if (const auto* a = std::get_if<TAS>(t)) {
        symb = &a->type_symb;
        args = &a->type_args;
      }
      if (symb == nullptr) break;
      const GlobalIndex index{symb->type_index.glob_module, symb->type_index.glob_object};
      const CheckedTypeDef& def = type_def_at(gs, index);
      if (std::holds_alternative<SynType>(def.td_rhs)) {
        // The expansion replaces t while the attribute stays that of the original application, so
        // a chain of synonyms passes the same attribute along at each step.
        t = expand_synonym_application(def, attribute, *args, gs.gs_heaps.hp_type_heaps, gs.gs_arena);
        continue;
      }
      if (is_unboxed_basic_array(gs.gs_predefs, symb->type_index, *args)) return constant_node();
      const std::vector<TypeDefInfo>& infos = at(gs.gs_td_infos, index.gi_module);
      // The kind comes from the analysed information on the type constructor, not from the number
      // of arguments given. A constructor with one parameter of kind *, applied to one argument,
      // becomes a node of kind * -> * holding that argument's structure.
      return application(kind_of_type_constructor(at(infos, index.gi_index).tdi_kinds), atypes(*args));
    }
    if (const auto* app = std::get_if<TConsVarApp>(t)) {
      if (const auto* cv = std::get_if<CV>(&app->cons_var))
        return GTSAppVar{static_cast<const TypeVar&>(*cv), atypes(app->type_args)};
    } else if (const auto* f = std::get_if<TFun>(t)) {
      GenericTypeStruct x = atype(f->arg_type);
      GenericTypeStruct y = atype(f->res_type);
      return binary_node(std::move(x), std::move(y));
    } else if (const auto* v = std::get_if<TV>(t)) {
      return GTSVar{static_cast<const TypeVar&>(*v)};
    } else if (std::holds_alternative<TB>(*t)) {
      return constant_node();
    }
    // Reached by the forms without a representation, such as a quantified type, a partial arrow or
    // an application with another kind of head. The error is reported and GTSE fills the place, so
    // the surrounding type is still converted.
    report_generic_error(ident, pos,
                         std::pair<std::string, const Type*>("can not build generic representation for this type", t),
                         gs.gs_error);
    return GTSE{};
  }
};

std::vector<GenericTypeStruct> atypes_to_structures(const Ident& ident, const Position& pos,
                                                    const std::vector<AType>& types, GenericState& gs) {
  return StructureConversion{ident, pos, nullptr, gs}.atypes(types);
}

// Represents one constructor of an algebraic type as a GTSCons around the product of its argument
// types. With arguments a, b and c the product is a paired with the pair of b and c. The info's
// symbol is the generated function describing the constructor.
GenericTypeStruct build_alt(int32_t module, const Ident& ident, const Position& pos, const DefinedSymbol& cons,
                            const ConsInfo& info, GenericState& gs) {
  const ConsDef& cd = cons_def_at(gs, module, cons.ds_index);
  return GTSCons{info.ci_cons, Shared<GenericTypeStruct>(build_product(atypes_to_structures(ident, pos, cd.cons_type->st_args, gs)))};
}

}  // namespace

GenericTypeStruct atype_to_structure(const Ident& ident, const Position& pos, const AType& type, GenericState& gs) {
  return StructureConversion{ident, pos, nullptr, gs}.atype(type);
}

// For a generic with variable a, a type a -> [Int] becomes a binary node over the variable and a
// constant node, whereas atype_to_structure would keep the list as an application. The variable
// list is used by address during the call and is not stored.
GenericTypeStruct adaptor_type_structure(const Ident& ident, const Position& pos, const AType& type,
                                         const std::vector<TypeVar>& generic_vars, GenericState& gs) {
  return StructureConversion{ident, pos, &generic_vars, gs}.atype(type);
}

// Expects the cons_infos that buildTypeDefInfo returned for the same type, in the same order,
// since constructors and infos are matched by position. A type that is neither algebraic nor a
// record is reported and represented by GTSE.
GenericTypeStruct build_type(const GlobalIndex& type, const std::vector<ConsInfo>& cons_infos, GenericState& gs) {
  const CheckedTypeDef& def = type_def_at(gs, type);
  if (const auto* alg = std::get_if<AlgType>(&def.td_rhs)) {
    if (alg->constructors.size() != cons_infos.size()) internal_error("zipWithSt: lists of different length\n");
    std::vector<GenericTypeStruct> alts;
    alts.reserve(cons_infos.size());
    for (size_t i = 0; i < cons_infos.size(); ++i)
      alts.push_back(build_alt(type.gi_module, def.td_name, def.td_pos, alg->constructors[i], cons_infos[i], gs));
    return build_sum(alts);
  }
  // A record has one constructor, so there is no choice node around it. It differs from an
  // algebraic type with one constructor in that each argument is wrapped in a GTSField carrying
  // the field's info symbol before the product is built.
  if (const auto* rec = std::get_if<RecordType>(&def.td_rhs)) {
    if (cons_infos.size() != 1) rule_does_not_match("build_type", "generics1");
    const ConsDef& cd = cons_def_at(gs, type.gi_module, rec->rt_constructor.ds_index);
    std::vector<GenericTypeStruct> types = atypes_to_structures(def.td_name, def.td_pos, cd.cons_type->st_args, gs);
    const std::vector<DefinedSymbol>& fields = cons_infos.front().ci_fields;
    std::vector<GenericTypeStruct> structures;
    for (size_t i = 0; i < std::min(fields.size(), types.size()); ++i)
      structures.push_back(GTSField{fields[i], Shared<GenericTypeStruct>(std::move(types[i]))});
    return GTSCons{cons_infos.front().ci_cons, Shared<GenericTypeStruct>(build_product(structures))};
  }
  if (refusal_of(def.td_rhs) == Refusal::Synonym) {
    report_generic_error(def.td_name, def.td_pos, "cannot build a generic representation of a synonym type",
                         gs.gs_error);
  } else {
    report_generic_error(def.td_name, def.td_pos, "cannot build a generic representation of an abstract type",
                         gs.gs_error);
  }
  return GTSE{};
}

// ===========================================================================
// Conversions
//
// Note [The directions of the conversions]
// A type T gets two conversions and an iso function pairing them as the
// Bimap of T and its representation: "fromGenericTo" T takes a value of T
// apart by its constructors and builds the representation (CONS of the
// product of the arguments, each in FIELD for a record, injected into the
// sum with LEFT and RIGHT), and "toGenericFrom" T takes a representation
// apart and rebuilds the value. The iso function's record holds the first
// in map_to and the second in map_from: a derived case applies the map_from
// of the generic's type, adapted with bimap, to the generic specialised to
// the representation, which needs map_to to lead from T to the
// representation. They are registered in the order toGenericFrom,
// fromGenericTo, iso.

namespace {

// The state of building one type's conversions.
struct ConversionBuilder {
  GenericState& gs;
  ExprBuilder b;
  const CheckedTypeDef& def;
  GlobalIndex type;

  // --- from the value to its representation

  const Expression* product(const std::vector<const Expression*>& es, size_t from, size_t to) {
    // Builds the value that matches build_product's type. Three arguments give PAIR x1 (PAIR x2
    // x3), one argument stays bare and none gives UNIT.
    const size_t n = to - from;
    if (n == 0) return b.makePredefConsApp(PD_UNITCons, {});
    if (n == 1) return es[from];
    const size_t mid = from + n / 2;
    const Expression* l = product(es, from, mid);
    const Expression* r = product(es, mid, to);
    return b.makePredefConsApp(PD_PAIRCons, {l, r});
  }

  // Wraps the representation of constructor i of n in the path that leads to it. With three
  // constructors, number 0 becomes LEFT e, number 1 RIGHT (LEFT e) and number 2 RIGHT (RIGHT e). A
  // sole constructor gets no wrapper. The index must be below n, which each recursive call keeps
  // by subtracting the size of the left half when it goes right.
  const Expression* injection(const Expression* e, int32_t i, int32_t n) {
    if (n == 0) internal_error("build sum of zero elements\n");
    if (i >= n) internal_error("error building sum");
    if (n == 1) return e;
    if (i < n / 2) return b.makePredefConsApp(PD_LEFTCons, {injection(e, i, n / 2)});
    return b.makePredefConsApp(PD_RIGHTCons, {injection(e, i - n / 2, n - n / 2)});
  }

  // One alternative of the case over a value. The pattern binds the constructor's arguments to new
  // variables and the right-hand side builds CONS over their product, injected at position i. The
  // first argument of the second constructor is called x21.
  AlgebraicPattern alternative_to(const DefinedSymbol& cons, int32_t i, int32_t n, bool record) {
    std::vector<FreeVar> vars;
    std::vector<const Expression*> args;
    for (int32_t j = 1; j <= cons.ds_arity; ++j) {
      ExprBuilder::Variable v = b.make_fresh_variable("x" + std::to_string(i + 1) + std::to_string(j));
      vars.push_back(v.var);
      // FIELD is put around the use of the variable, not into the pattern: the value being matched
      // is the plain record, and only its representation has FIELD.
      args.push_back(record ? b.makePredefConsApp(PD_FIELDCons, {v.use}) : v.use);
    }
    const Expression* rep = b.makePredefConsApp(PD_CONSCons, {product(args, 0, args.size())});
    return AlgebraicPattern{Global<DefinedSymbol>{cons, type.gi_module}, PatternVars(b.arena, vars),
                            injection(rep, i, n), NoPos{}};
  }

  // The case over the constructors of a value; the error expression for a
  // type without constructors, reported at the type.
  const Expression* case_over_conses(const Expression* scrutinee) {
    std::vector<DefinedSymbol> conses;
    bool record = false;
    if (const auto* alg = std::get_if<AlgType>(&def.td_rhs)) {
      conses = alg->constructors.vec();
    } else if (const auto* rec = std::get_if<RecordType>(&def.td_rhs)) {
      conses = {rec->rt_constructor};
      record = true;
    } else {
      report_refusal();
      return b.expr(EE{});
    }
    const int32_t n = static_cast<int32_t>(conses.size());
    std::vector<AlgebraicPattern> alts;
    for (int32_t i = 0; i < n; ++i) alts.push_back(alternative_to(conses[static_cast<size_t>(i)], i, n, record));
    // Global takes the index before the module, the reverse of GlobalIndex, so the two numbers of
    // the type change places here.
    return b.expr(b.make_case(scrutinee, AlgebraicPatterns{Global<int32_t>{type.gi_index, type.gi_module}, AlgebraicAlternatives(b.arena, alts)}));
  }

  void report_refusal() {
    report_generic_error(def.td_name, def.td_pos,
                         refusal_of(def.td_rhs) == Refusal::Synonym ? "cannot build isomorphisms for a synonym type"
                                                                    : "cannot build isomorphisms for an abstract type",
                         gs.gs_error);
  }

  // --- from the representation to the value

  struct Taken {
    // The variable is what the expression takes apart, and it is still free in it. Whoever
    // receives the pair has to bind it, either in an enclosing pattern or as the parameter of a
    // generated function.
    const Expression* expr;
    FreeVar var;
  };

  // A case on a predefined generic type over a new variable "c".
  Taken generic_case(int32_t predef_type, std::vector<AlgebraicPattern> alts) {
    ExprBuilder::Variable c = b.make_fresh_variable("c");
    const Expression* e =
        b.expr(b.make_case(c.use, AlgebraicPatterns{b.predefined_global(predef_type), AlgebraicAlternatives(b.arena, alts)}));
    return Taken{e, c.var};
  }

  // Takes the product of the variables apart around the body.
  Taken product_case(const std::vector<FreeVar>& vars, size_t from, size_t to, bool record, const Expression* body) {
    // Built from the inside out. For x1, x2 and x3 the result is a case on c with pattern PAIR x1
    // d, inside it a case on d with pattern PAIR x2 x3, and inside that the body.
    const size_t n = to - from;
    if (n == 0) return generic_case(PD_UNITType, {b.build_predefined_pattern(PD_UNITCons, {}, body)});
    if (n == 1) {
      // A lone argument needs no case: its own variable is handed to the enclosing pattern to
      // bind. For a record the argument sits in FIELD, which takes one more case to remove.
      if (!record) return Taken{body, vars[from]};
      return generic_case(PD_FIELDType, {b.build_predefined_pattern(PD_FIELDCons, {vars[from]}, body)});
    }
    const size_t mid = from + n / 2;
    // The right half is wrapped around the body first and the left half around that result, so the
    // body sees the variables of both. r.var stays free in l.expr until the PAIR pattern below
    // binds it.
    Taken r = product_case(vars, mid, to, record, body);
    Taken l = product_case(vars, from, mid, record, r.expr);
    return generic_case(PD_PAIRType, {b.build_predefined_pattern(PD_PAIRCons, {l.var, r.var}, l.expr)});
  }

  Taken conses_from(std::span<const DefinedSymbol> conses, size_t from, size_t to, bool record) {
    // Splits the constructors where injection does, so that the nested LEFT and RIGHT patterns
    // lead to the constructor whose value was injected there. An empty range cannot be matched on
    // and stops.
    const size_t n = to - from;
    if (n == 0) internal_error("algebraic type with no constructors!\n");
    if (n > 1) {
      const size_t mid = from + n / 2;
      Taken l = conses_from(conses, from, mid, record);
      Taken r = conses_from(conses, mid, to, record);
      return generic_case(PD_EITHERType, {b.build_predefined_pattern(PD_LEFTCons, {l.var}, l.expr),
                                          b.build_predefined_pattern(PD_RIGHTCons, {r.var}, r.expr)});
    }
    const DefinedSymbol& cons = conses[from];
    std::vector<FreeVar> vars;
    std::vector<const Expression*> uses;
    for (int32_t j = 1; j <= cons.ds_arity; ++j) {
      ExprBuilder::Variable v = b.make_fresh_variable("x" + std::to_string(j));
      vars.push_back(v.var);
      uses.push_back(v.use);
    }
    const ExprInfoPtr info = b.new_info();
    // The rebuilt value is made first because it is the innermost body; product_case then wraps
    // the cases that bind its variables around it, and the CONS pattern comes outermost.
    const Expression* value = b.expr(
        App{SymbIdent{cons.ds_ident, SymbKind(SK_Constructor{Global<int32_t>{cons.ds_index, type.gi_module}})},
            ExprArgs(b.arena, uses), info});
    Taken taken = product_case(vars, 0, vars.size(), record, value);
    return generic_case(PD_CONSType, {b.build_predefined_pattern(PD_CONSCons, {taken.var}, taken.expr)});
  }

  Optional<Taken> case_from_representation() {
    if (const auto* alg = std::get_if<AlgType>(&def.td_rhs))
      return Yes(conses_from(alg->constructors, 0, alg->constructors.size(), false));
    // The record's constructor is viewed as a list of one, so both sorts of type share
    // conses_from; with a single constructor no case on EITHER arises.
    if (const auto* rec = std::get_if<RecordType>(&def.td_rhs)) return Yes(conses_from(std::span<const DefinedSymbol>(&rec->rt_constructor, 1), 0, 1, true));
    report_refusal();
    return No;
  }
};

std::string name_of(const CheckedTypeDef& def) { return def.td_name.id_name.str(); }

// The lower bounds are tested before the conversions to size_t, and the module before its list is
// indexed, so an index outside the tables answers false instead of being looked up.
bool has_info(const TypeDefInfos& td_infos, const GlobalIndex& type) {
  return type.gi_module >= 0 && static_cast<size_t>(type.gi_module) < td_infos.size() && type.gi_index >= 0 &&
         static_cast<size_t>(type.gi_index) < td_infos[static_cast<size_t>(type.gi_module)].size();
}

}  // namespace

// The steps depend on each other: the infos are needed for the structure, both conversions must
// exist before iso can call them, and the finished representation is stored last. The generated
// functions are collected in generated and belong to the main module, even when the type comes
// from another one.
void derive_type_representation(const GlobalIndex& type, const GenericCaseDef&, GenericState& gs,
                                GeneratedFunctions& generated) {
  const CheckedTypeDef& def = type_def_at(gs, type);
  const int32_t main = gs.gs_main_module;
  std::vector<ConsInfo> cons_infos = buildTypeDefInfo(type.gi_module, def, gs, generated);
  GenericTypeStruct structure = build_type(type, cons_infos, gs);
  ConversionBuilder cb{gs, builder(gs), def, type};

  // See Note [The directions of the conversions].
  DefinedSymbol to_generic_from;
  {
    const Ident name = makeIdent("toGenericFrom" + name_of(def), gs.gs_arena);
    Optional<ConversionBuilder::Taken> taken = cb.case_from_representation();
    // The variable that the outermost case examines becomes the function's parameter. Without a
    // case the function has no parameter and an error expression as its body, but it still exists,
    // so that iso has something to refer to.
    if (taken) {
      to_generic_from = add_generated_function(name, {taken->var}, taken->expr, No, main, def.td_pos, generated);
    } else {
      to_generic_from = add_generated_function(name, {}, cb.b.expr(EE{}), No, main, def.td_pos, generated);
    }
  }
  DefinedSymbol from_generic_to;
  {
    const Ident name = makeIdent("fromGenericTo" + name_of(def), gs.gs_arena);
    ExprBuilder::Variable x = cb.b.make_fresh_variable("x");
    const Expression* body = cb.case_over_conses(x.use);
    // The shared error state decides here. If it is not ok, the body is dropped in favour of the
    // error expression and the parameter goes with it.
    if (gs.gs_error.ea_ok) {
      from_generic_to = add_generated_function(name, {x.var}, body, No, main, def.td_pos, generated);
    } else {
      from_generic_to = add_generated_function(name, {}, cb.b.expr(EE{}), No, main, def.td_pos, generated);
    }
  }
  DefinedSymbol iso;
  {
    const Expression* to = cb.b.makeFunApp(main, from_generic_to);
    const Expression* from = cb.b.makeFunApp(main, to_generic_from);
    const Expression* body = cb.b.makePredefConsApp(PD_BimapCons, {to, from});
    iso = add_generated_function(makeIdent("iso" + name_of(def), gs.gs_arena), {}, body, No, main, def.td_pos,
                                 generated);
  }
  // Setting tdi_gen_rep also marks the type as done: derive_generic_representations looks at it
  // before deriving the same type for another case.
  at(at(gs.gs_td_infos, type.gi_module), type.gi_index).tdi_gen_rep =
      GenericTypeRep{std::move(structure), iso};
}

// Goes through the generic cases of the main module and generates a representation for each type
// that a derived case names and that has none yet. A refused case is reported at its own position
// and the loop goes on, so one run can report several. The returned range covers the new
// functions, with the end exclusive; if nothing was derived, start and end are equal.
IndexRange derive_generic_representations(GenericState& gs) {
  GeneratedFunctions generated = start_generated_functions(gs);
  const int32_t start = generated.gf_next_fun;
  const std::vector<GenericCaseDef>& cases = at(gs.gs_modules, gs.gs_main_module).com_gencase_defs;
  for (size_t c = 0; c < cases.size(); ++c) {
    const GenericCaseDef& gc = cases[c];
    const auto* symb = std::get_if<TypeConsSymb>(&gc.gc_type_cons);
    if (symb == nullptr) continue;
    const auto* body = std::get_if<GCB_FunIndex>(&gc.gc_body);
    if (body == nullptr) continue;
    // A derived case is recognised by its function still having a GeneratedBody.
    const FunctionBody& fun_body = at(gs.gs_funs, body->index).fun_body;
    if (!std::holds_alternative<GeneratedBody>(fun_body)) {
      // A written case.
      continue;
    }
    const GlobalIndex type{symb->symb.type_index.glob_module, symb->symb.type_index.glob_object};
    const CheckedTypeDef& def = type_def_at(gs, type);
    const Refusal refusal = refusal_of(def.td_rhs);
    if (refusal == Refusal::Synonym) {
      report_generic_error(gc.gc_ident, gc.gc_pos(), "cannot derive a generic instance for a synonym type " + name_of(def),
                           gs.gs_error);
      continue;
    }
    if (refusal == Refusal::Abstract) {
      // An abstract synonym is refused as the abstract type it is to users
      // of its module.
      report_generic_error(gc.gc_ident, gc.gc_pos(),
                           "cannot derive a generic instance for an abstract type " + name_of(def), gs.gs_error);
      continue;
    }
    // A type the analyses did not describe has nothing to derive from.
    if (!has_info(gs.gs_td_infos, type)) continue;
    // When two generics are derived for the same type, the first case builds the representation
    // and the second finds it here and reuses it.
    if (at(at(gs.gs_td_infos, type.gi_module), type.gi_index).tdi_gen_rep) continue;
    derive_type_representation(type, gc, gs, generated);
  }
  // Read before generated is moved from in the next line. The functions join the state only after
  // the loop, which has been looking up bodies in gs_funs until now.
  const int32_t end = generated.gf_next_fun;
  add_generated_functions(std::move(generated), gs);
  return IndexRange{start, end};
}

}  // namespace ovc
