// The specialisation of a generic to a representation structure, the kinds
// generic cases are needed at, and the contexts of generics.

#include <utility>

#include "core/general.h"
#include "core/syntax_print.h"
#include "core/utilities.h"
#include "typing/generics1.h"
#include "typing/genericsupport.h"

namespace ovc {

namespace {

// Succeeds only while the variable's heap cell holds TVI_Expr, so each variable that a structure
// mentions must be bound before the walk reaches it. Any other content, including the TVI_Empty
// that specialise_with_env leaves behind, ends in rule_does_not_match.
const Expression* expression_of_type_var(const TypeVar& v, const TypeVarHeap& heap) {
  const auto* bound = std::get_if<TVI_Expr>(&heap.readPtr(v.tv_info_ptr));
  if (bound == nullptr) rule_does_not_match("expression_of_type_var", "generics1");
  return bound->expr;
}

// Turns a structure into an expression by recursion: structure picks the case, and args and
// info_app call back into it for the nested structures. Apart from the builder it holds only
// references, so it must not outlive the call that made it.
struct Specialiser {
  const GlobalIndex& generic;
  const Ident& name;
  const Position& pos;
  GenericState& gs;
  ExprBuilder b;

  std::vector<const Expression*> args(const std::vector<GenericTypeStruct>& structures) {
    std::vector<const Expression*> es;
    es.reserve(structures.size());
    for (const GenericTypeStruct& s : structures) es.push_back(structure(s));
    return es;
  }

  // Shared by constructors and fields. The generic is applied at the fixed kind
  // KindArrow{{KindConst}}, whatever the argument is, and takes two arguments in this order: the
  // application of the info symbol, then the specialised argument.
  const Expression* info_app(const DefinedSymbol& info, const GenericTypeStruct& arg) {
    const Expression* e = structure(arg);
    const Expression* i = b.makeFunApp(gs.gs_main_module, info);
    return b.make_generic_app(generic, name, Kind(KindArrow{{Kind(KindConst{})}}), {i, e});
  }

  const Expression* structure(const GenericTypeStruct& s) {
    return std::visit(
        overloaded{
            [&](const GTSAppCons& a) { return b.generic_app_without_info(generic, name, a.kind, args(a.args)); },
            [&](const GTSAppVar& a) {
              // A variable in head position already stands for an expression, so that expression
              // is applied directly to the specialised arguments and no generic application is
              // made at this level.
              std::vector<const Expression*> es = args(a.args);
              const Expression* e = expression_of_type_var(a.var, gs.gs_heaps.hp_type_heaps.th_vars);
              return b.expr(ExprApp{e, ExprArgs(b.arena, es)});
            },
            [&](const GTSVar& v) { return expression_of_type_var(v.var, gs.gs_heaps.hp_type_heaps.th_vars); },
            [&](const GTSCons& c) { return info_app(c.info, *c.arg); },
            [&](const GTSField& f) { return info_app(f.info, *f.arg); },
            [&](const GTSE&) {
              // After the report an EE stands in for this part, so the walk goes on and callers
              // still get an expression. Success therefore has to be read from gs_error and not
              // from the result.
              report_generic_error(name, pos, "cannot specialize ", gs.gs_error);
              return b.expr(EE{});
            },
        },
        static_cast<const GenericTypeStruct::Base&>(s));
  }
};

}  // namespace

const Expression* specialize_structure(const GlobalIndex& generic, const GenericTypeStruct& structure,
                                       const Ident& name, const Position& pos, GenericState& gs) {
  Specialiser s{generic, name, pos, gs, ExprBuilder{gs.gs_predefs, gs.gs_idents, gs.gs_heaps, gs.gs_arena}};
  return s.structure(structure);
}

const Expression* specialise_with_env(const GlobalIndex& generic, const GenericTypeStruct& structure,
                                      const std::vector<std::pair<TypeVar, const Expression*>>& env,
                                      const Ident& name, const Position& pos, GenericState& gs) {
  TypeVarHeap& vars = gs.gs_heaps.hp_type_heaps.th_vars;
  // The bindings travel through the shared type variable heap, which is where
  // expression_of_type_var looks them up. If a variable occurs twice in env, the later pair wins.
  for (const auto& [v, e] : env) vars.writePtr(v.tv_info_ptr, TypeVarInfo(TVI_Expr{e}));
  const Expression* result = specialize_structure(generic, structure, name, pos, gs);
  // Cells are emptied, not restored: whatever they held before the call is lost. The result keeps
  // the bound expression pointers themselves, so clearing the cells does not affect it.
  for (const auto& binding : env) vars.writePtr(binding.first.tv_info_ptr, TypeVarInfo(TVI_Empty{}));
  return result;
}

// ===========================================================================
// Kinds

namespace {
void subkinds(const std::vector<Kind>& ks, size_t from, std::vector<Kind>& out);

// Appends to out and never removes duplicates. A kind that is neither KindConst nor KindArrow ends
// in rule_does_not_match.
void add_subkinds(const Kind& kind, std::vector<Kind>& out) {
  if (std::holds_alternative<KindConst>(kind)) {
    out.push_back(KindConst{});
    return;
  }
  const auto* arrow = std::get_if<KindArrow>(&kind);
  if (arrow == nullptr) rule_does_not_match("determine_subkinds", "generics1");
  subkinds(arrow->args, 0, out);
}

// The kind left with the arguments from `from` on, the subkinds of the
// argument at `from`, and then those of the rest.
void subkinds(const std::vector<Kind>& ks, size_t from, std::vector<Kind>& out) {
  for (size_t i = from; i < ks.size(); ++i) {
    // The suffix is copied into a kind of its own. For an arrow with two KindConst arguments, out
    // receives the arrow of two, KindConst, the arrow of one, KindConst, and the closing
    // KindConst: five entries.
    out.push_back(KindArrow{std::vector<Kind>(ks.begin() + static_cast<std::ptrdiff_t>(i), ks.end())});
    add_subkinds(ks[i], out);
  }
  // With all arguments consumed, the kind left is KindConst. An arrow with an empty argument list
  // yields just this entry.
  out.push_back(KindConst{});
}
}  // namespace

// For an arrow with at least one argument, the first entry is the kind itself. Repeated kinds stay
// in the list.
std::vector<Kind> determine_subkinds(const Kind& kind) {
  std::vector<Kind> out;
  add_subkinds(kind, out);
  return out;
}

Kind type_cons_kind(const TypeCons& type_cons, const TypeDefInfos& td_infos) {
  return std::visit(overloaded{
                        [](const TypeConsBasic&) { return Kind(KindConst{}); },
                        [](const TypeConsArrow&) { return Kind(KindArrow{{Kind(KindConst{}), Kind(KindConst{})}}); },
                        [](const TypeConsVar&) { return Kind(KindConst{}); },
                        [&](const TypeConsSymb& t) {
                          const Global<int32_t>& index = t.symb.type_index;
                          const TypeDefInfo& info = at(at(td_infos, index.glob_module), index.glob_object);
                          // A type without parameters must give KindConst and not an arrow with no
                          // arguments, because equal_kinds treats those two as different and a
                          // class lookup by kind would then miss.
                          if (info.tdi_kinds.empty()) return Kind(KindConst{});
                          return Kind(KindArrow{info.tdi_kinds});
                        },
                    },
                    static_cast<const TypeCons::Base&>(type_cons));
}

// ===========================================================================
// Contexts of generics

TypeContext build_bimap_context(const TypeVar& var, const Kind& kind, const PredefinedSymbols& predefs,
                                const PredefinedIdents& idents, VarHeap& var_heap, Arena& arena) {
  const PredefinedSymbol& bimap = predefs[PD_bimap];
  // Each call allocates a new cell, so two contexts built for the same variable and kind still
  // have separate dictionary variables.
  const VarInfoPtr dictionary = var_heap.newPtr(VarInfo(VI_Empty{}));
  TCGeneric g;
  g.gtc_generic = Global<DefinedSymbol>{DefinedSymbol{idents[PD_bimap], 1, bimap.pds_def}, bimap.pds_module};
  g.gtc_kind = kind;
  // Class and extra are placeholders with module and index -1, which must not be used to index
  // definitions. convert_generic_context overwrites both once it finds the class for the kind.
  g.gtc_class = Global<DefinedSymbol>{DefinedSymbol{makeIdent("<no generic class>", arena), 1, -1}, -1};
  g.gtc_extra = Global<DefinedSymbol>{DefinedSymbol{makeIdent("<no generic dictionary>", arena), 1, -1}, -1};
  const Type* v = arena.make<Type>(TV{var});
  return TypeContext{TypeContextClass(std::move(g)), {v}, dictionary};
}

// Replaces the class and extra symbols of a generic context with the class generated for its kind
// and the predefined dictionary type. Contexts of other classes come back unchanged.
TypeContext convert_generic_context(const Ident& ident, const Position& pos, const TypeContext& context,
                                    GenericState& gs) {
  const auto* g = std::get_if<TCGeneric>(&context.tc_class);
  if (g == nullptr) return context;
  const GenericDef& def =
      at(at(gs.gs_modules, g->gtc_generic.glob_module).com_generic_defs, g->gtc_generic.glob_object.ds_index);
  const GenericInfo& info = gs.gs_heaps.hp_generic_heap.readPtr(def.gen_info_ptr());
  const Optional<GenericClassInfo> found = lookupGenericClassInfo(g->gtc_kind, info.gen_classes);
  // On failure the context is returned with its old class and extra symbols, so after this error
  // the caller may still hold placeholders.
  if (!found) {
    report_generic_error(ident, pos, "no generic cases for this kind", gs.gs_error);
    return context;
  }
  TCGeneric converted = *g;
  // The identifier is rebuilt from the generic's name and the kind, while index and module come
  // from the table entry. For a generic named eq at KindArrow{{KindConst}}, the kind's text is
  // "ss" and the identifier is eq_ss.
  converted.gtc_class = Global<DefinedSymbol>{
      DefinedSymbol{genericIdentToClassIdent(g->gtc_generic.glob_object.ds_ident, g->gtc_kind, gs.gs_arena), 1,
                    found->gci_class},
      found->gci_module};
  const PredefinedSymbol& dict = gs.gs_predefs[PD_GenericDictType];
  converted.gtc_extra =
      Global<DefinedSymbol>{DefinedSymbol{gs.gs_idents[PD_GenericDictType], 1, dict.pds_def}, dict.pds_module};
  // Only tc_class changes in the copy; the types and the dictionary variable carry over, so the
  // converted context still refers to the same dictionary cell as the one passed in.
  TypeContext result = context;
  result.tc_class = TypeContextClass(std::move(converted));
  return result;
}

}  // namespace ovc
