#include "check/checktypes.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "check/check_definitions.h"
#include "check/check_helpers.h"
#include "core/syntax_print.h"
#include "core/utilities.h"
#include "typing/genericsupport.h"

namespace ovc {

namespace {

// What a generated name (the null cell) reads. Made once at start, so that
// a look-up pays no guard of a local static.
const SymbolTableEntry kEmptyEntry{};

// The entry of a name; a generated name has the empty entry.
inline const SymbolTableEntry& entry_of(SymbolPtr p, const SymbolTable& symbols) {
  return p.isNil() ? kEmptyEntry : symbols.readPtr(p);
}

bool is_unique(const TypeAttribute& a) { return std::holds_alternative<TA_Unique>(a); }
bool is_multi_or_none(const TypeAttribute& a) {
  return std::holds_alternative<TA_Multi>(a) || std::holds_alternative<TA_None>(a);
}

AttributeVar fresh_attribute_var(const Ident& name, TypeHeaps& heaps) {
  return AttributeVar{Ident{name.id_name, SymbolPtr()}, heaps.th_attrs.newPtr(AttrVarInfo(AVI_Empty{}))};
}

const CheckedTypeDef& fetch_type_def(int32_t module, int32_t index, const OpenTypeSymbols& ots, int32_t current) {
  if (module == current) return at(ots.ots_type_defs, index);
  return at(at(ots.ots_modules, module).ovd_common.com_type_defs, index);
}

bool arity_fits(const TypeRhs& rhs, int32_t defined, int32_t written) {
  if (std::holds_alternative<SynType>(rhs)) return written == defined;
  return written <= defined;
}

// ---------------------------------------------------------------------------
// Attributes of written types

DemandedAttrKind demand_for_argument(DemandedAttrKind demand, const TypeAttribute& formal) {
  if (demand == DemandedAttrKind::DAK_Ignore) return DemandedAttrKind::DAK_Ignore;
  if (is_unique(formal)) return DemandedAttrKind::DAK_Unique;
  return DemandedAttrKind::DAK_None;
}

// Note [Variables whose name means something else]
// The checks of written types look a variable's name up and expect either
// nothing (no entry, or one of level 0) or a variable of their own kind. A
// name that is bound at level 1 or deeper to something else (a type
// variable named like a global definition of the type name space) is taken
// as not yet bound: the variable shadows it for the declaration, and the
// removal afterwards gives the old entry back.

AttributeVar bind_attribute_var(const AttributeVar& u, WrittenTypeState& s) {
  SymbolTable& symbols = s.cs.cs_symbol_table;
  if (u.av_name.id_info.isNil()) return u;
  const SymbolTableEntry& e = entry_of(u.av_name.id_info, symbols);
  if (e.ste_def_level > 0) {
    if (const auto* a = std::get_if<STE_TypeAttribute>(&e.ste_kind)) return AttributeVar{u.av_name, a->attr_var_info};
  }
  // See Note [Variables whose name means something else].
  AttributeVar bound{u.av_name, s.wt_heaps.th_attrs.newPtr(AttrVarInfo(AVI_Empty{}))};
  enter_hiding(u.av_name.id_info, STE_TypeAttribute{bound.av_info_ptr}, -1, cGlobalScope, symbols);
  s.oti.oti_all_attrs.push_back(bound);
  return bound;
}

TypeAttribute attribute_of_demand(DemandedAttrKind demand, const Ident& name, const TypeAttribute& a,
                                  WrittenTypeState& s) {
  switch (demand) {
    case DemandedAttrKind::DAK_Ignore:
      if (!is_multi_or_none(a)) report_ident_error(name, "attribute not allowed", s.cs.cs_error);
      return TA_Multi{};
    case DemandedAttrKind::DAK_Unique:
      if (!is_multi_or_none(a) && !is_unique(a))
        report_ident_error(name, "inconsistently attributed (2)", s.cs.cs_error);
      return TA_Unique{};
    case DemandedAttrKind::DAK_None:
      break;
  }
  if (const auto* v = std::get_if<TA_Var>(&a)) return TA_Var{bind_attribute_var(*v, s)};
  if (std::holds_alternative<TA_Anonymous>(a)) {
    AttributeVar fresh = fresh_attribute_var(name, s.wt_heaps);
    s.oti.oti_all_attrs.push_back(fresh);
    return TA_Var{fresh};
  }
  if (is_unique(a)) return TA_Unique{};
  return TA_Multi{};
}

[[gnu::noinline]] TypeAttribute attribute_of_demand_named(DemandedAttrKind demand, const char* name,
                                                          const TypeAttribute& a, WrittenTypeState& s) {
  // The name only serves messages and anonymous variables.
  const bool needs_name = (demand == DemandedAttrKind::DAK_Ignore && !is_multi_or_none(a)) ||
                          (demand == DemandedAttrKind::DAK_Unique && !is_multi_or_none(a) && !is_unique(a)) ||
                          (demand == DemandedAttrKind::DAK_None && std::holds_alternative<TA_Anonymous>(a));
  const Ident ident = needs_name ? s.wt_arena.ident(name) : Ident{};
  return attribute_of_demand(demand, ident, a, s);
}

// Most attributes asked for by text are plain: no demand and no variable, so
// neither a message nor the symbol table is involved, and the answer is made
// where it is asked for.
[[gnu::always_inline]] inline TypeAttribute attribute_of_demand(DemandedAttrKind demand, const char* name,
                                                               const TypeAttribute& a, WrittenTypeState& s) {
  if (demand == DemandedAttrKind::DAK_None && !std::holds_alternative<TA_Var>(a) &&
      !std::holds_alternative<TA_Anonymous>(a))
    return is_unique(a) ? TypeAttribute(TA_Unique{}) : TypeAttribute(TA_Multi{});
  return attribute_of_demand_named(demand, name, a, s);
}

TypeAttribute demanded_occurrence_attribute(DemandedAttrKind demand, const Ident& name, const TypeAttribute& a,
                                            ErrorAdmin& error) {
  if (demand == DemandedAttrKind::DAK_Unique) {
    if (!is_multi_or_none(a) && !is_unique(a)) report_ident_error(name, "inconsistently attributed (1)", error);
    return TA_Unique{};
  }
  if (std::holds_alternative<TA_None>(a)) return TA_Multi{};
  return a;
}

TypeAttribute compare_with_first_attribute(const TypeAttribute& b, const TypeAttribute& a, const Ident& name,
                                           WrittenTypeState& s) {
  ErrorAdmin& error = s.cs.cs_error;
  if (const auto* v = std::get_if<TA_Var>(&b)) {
    if (const auto* w = std::get_if<TA_Var>(&a)) {
      const AttributeVar bound = bind_attribute_var(*w, s);
      if (!bound.av_info_ptr.sameCell(v->var().av_info_ptr)) report_error(w->var().av_name, "inconsistently attributed (3)", error);
      return b;
    }
    if (std::holds_alternative<TA_Anonymous>(a)) return b;
    report_ident_error(name, "inconsistently attributed (6)", error);
    return b;
  }
  if (is_unique(b)) {
    if (!is_unique(a)) report_ident_error(name, "inconsistently attributed (4)", error);
    return TA_Unique{};
  }
  if (std::holds_alternative<TA_Multi>(b)) {
    if (!is_multi_or_none(a)) report_ident_error(name, "inconsistently attributed (5)", error);
    return TA_Multi{};
  }
  report_ident_error(name, "inconsistently attributed (6)", error);
  return b;
}

TypeAttribute repeated_occurrence_attribute(DemandedAttrKind demand, const Ident& name, const TypeAttribute& a,
                                            const TypeVarInfo& cell, WrittenTypeState& s) {
  const auto* counted = std::get_if<TVI_AttrAndRefCount>(&cell);
  if (counted == nullptr || demand == DemandedAttrKind::DAK_Ignore) return TA_Multi{};
  const TypeAttribute here = demanded_occurrence_attribute(demand, name, a, s.cs.cs_error);
  return compare_with_first_attribute(counted->attribute, here, name, s);
}

std::pair<TypeVar, TypeAttribute> check_type_var_occurrence(int32_t scope, DemandedAttrKind demand, const TypeVar& v,
                                                            const TypeAttribute& a, WrittenTypeState& s) {
  SymbolTable& symbols = s.cs.cs_symbol_table;
  const SymbolTableEntry& e = entry_of(v.tv_name.id_info, symbols);
  const auto* bound = std::get_if<STE_TypeVariable>(&e.ste_kind);
  if (e.ste_def_level > 0 && bound != nullptr) {
    const TypeVarInfoPtr cell = bound->type_var_info;
    // Counted in the cell; what follows reads only the first occurrence's
    // attribute, which the count does not change, and may make cells of
    // another heap, never of this one.
    TypeVarInfo& info = s.wt_heaps.th_vars.editPtr(cell);
    if (auto* counted = std::get_if<TVI_AttrAndRefCount>(&info)) ++counted->count;
    const TypeAttribute attribute = repeated_occurrence_attribute(demand, v.tv_name, a, info, s);
    return {TypeVar{v.tv_name, cell}, attribute};
  }
  // A first occurrence; see Note [Variables whose name means something
  // else].
  const TypeAttribute attribute = attribute_of_demand(demand, v.tv_name, a, s);
  const TypeVar checked{v.tv_name, s.wt_heaps.th_vars.newPtr(TypeVarInfo(TVI_AttrAndRefCount{attribute, 1}))};
  enter_hiding(v.tv_name.id_info, STE_TypeVariable{checked.tv_info_ptr}, -1, scope, symbols);
  s.oti.oti_all_vars.push_back(checked);
  return {checked, attribute};
}

// See the circumflexed variables' binding below every ordinary one.
SymbolTableEntry resolve_gtv_entry(const TypeVar& v, const SymbolTableEntry& e, TypeVarInfoPtr& cell,
                                   WrittenTypeState& s) {
  TypeVarHeap& th_vars = s.wt_heaps.th_vars;
  if (holds<STE_Empty>(e.ste_kind)) {
    cell = th_vars.newPtr(TypeVarInfo(TVI_Used{}));
    s.oti.oti_gtv_vars.push_back(TypeVar{v.tv_name, cell});
    return SymbolTableEntry{STE_TypeVariable{cell}, e.ste_index, 0, PreviousEntry(e)};
  }
  if (e.ste_def_level == 0) {
    const auto* bound = std::get_if<STE_TypeVariable>(&e.ste_kind);
    if (bound == nullptr) {
      // A name imported into the type name space: the circumflexed
      // variable goes below it, as below every binding of the name.
      SymbolTableEntry rebuilt = e;
      rebuilt.ste_previous = PreviousEntry(resolve_gtv_entry(v, *e.ste_previous, cell, s));
      return rebuilt;
    }
    cell = bound->type_var_info;
    if (std::holds_alternative<TVI_Empty>(th_vars.readPtr(cell))) {
      th_vars.writePtr(cell, TypeVarInfo(TVI_Used{}));
      s.oti.oti_gtv_vars.push_back(TypeVar{v.tv_name, cell});
    }
    return e;
  }
  SymbolTableEntry rebuilt = e;
  rebuilt.ste_previous = PreviousEntry(resolve_gtv_entry(v, *e.ste_previous, cell, s));
  return rebuilt;
}

TypeVar resolve_gtv_var(const TypeVar& v, WrittenTypeState& s) {
  SymbolTable& symbols = s.cs.cs_symbol_table;
  TypeVarInfoPtr cell;
  SymbolTableEntry e = resolve_gtv_entry(v, entry_of(v.tv_name.id_info, symbols), cell, s);
  symbols.writePtr(v.tv_name.id_info, std::move(e));
  return TypeVar{v.tv_name, cell};
}

ATypeVar bind_quantified_var(const ATypeVar& qv, WrittenTypeState& s) {
  SymbolTable& symbols = s.cs.cs_symbol_table;
  const TypeVar& v = qv.atv_variable;
  const SymbolTableEntry& e = entry_of(v.tv_name.id_info, symbols);
  if (!holds<STE_Empty>(e.ste_kind) && e.ste_def_level >= cRankTwoScope) {
    report_ident_error(v.tv_name, "type variable already undefined", s.cs.cs_error);
    return qv;
  }
  const TypeAttribute a = attribute_of_demand(DemandedAttrKind::DAK_None, v.tv_name, qv.atv_attribute, s);
  const TypeVar checked{v.tv_name, s.wt_heaps.th_vars.newPtr(TypeVarInfo(TVI_AttrAndRefCount{a, 1}))};
  enter_hiding(v.tv_name.id_info, STE_TypeVariable{checked.tv_info_ptr}, -1, cRankTwoScope, symbols);
  return ATypeVar{a, checked};
}

void remove_quantified_vars(const std::vector<ATypeVar>& vars, SymbolTable& symbols) {
  for (const ATypeVar& v : vars) {
    restore_entry_at_level(v.atv_variable.tv_name.id_info, cRankTwoScope, symbols);
    if (const auto* a = std::get_if<TA_Var>(&v.atv_attribute))
      restore_entry_at_level(a->var().av_name.id_info, cGlobalScope, symbols);
  }
}

// A type-constructor application with other arguments, made without
// copying the arguments it had. The records are built field by field, so a
// field added to them must be added here too; the sizes say when one is (a
// TAS's strictness lies in the padding of its constructor reference: see
// Note [The size of a type node] in core/syntax_types.h).
static_assert(sizeof(TA) == sizeof(TypeSymbIdent) + sizeof(std::vector<AType>) && sizeof(TAS) == sizeof(TA));
TA with_type_args(const TA& app, std::vector<AType> args) {
  return TA{.type_symb = app.type_symb, .type_args = std::move(args)};
}
TAS with_type_args(const TAS& app, std::vector<AType> args) {
  return TAS{app.type_symb, std::move(args), app.type_strictness};
}

// Note [Empty lists are not asked for room]
// Most type applications have no arguments and most constructors no
// existential variables. Reserving room for none is not free (an out-of-line
// call that finds the capacity sufficient), so the lists made from such
// inputs reserve only when there is something to hold.
std::vector<AType> check_written_atypes(int32_t scope, DemandedAttrKind demand, const std::vector<AType>& types,
                                        WrittenTypeState& s) {
  std::vector<AType> checked;
  // See Note [Empty lists are not asked for room].
  if (!types.empty()) checked.reserve(types.size());
  for (const AType& t : types) checked.push_back(check_written_atype(scope, demand, t, s));
  return checked;
}

std::vector<AType> check_args_of_type_cons(int32_t scope, DemandedAttrKind demand, const std::vector<AType>& args,
                                           const std::vector<ATypeVar>& formals, WrittenTypeState& s) {
  if (args.size() > formals.size()) rule_does_not_match_on_stdout("check_args_of_type_cons", "checktypes");
  std::vector<AType> checked;
  // See Note [Empty lists are not asked for room].
  if (!args.empty()) checked.reserve(args.size());
  for (size_t i = 0; i < args.size(); ++i)
    checked.push_back(
        check_written_atype(scope, demand_for_argument(demand, formals[i].atv_attribute), args[i], s));
  return checked;
}

// Note [Checked applications shared]
// A type written alike in many declarations ([Int], a record type without
// arguments), and a type's own occurrences in its constructors, which are
// their result, are checked into the same value each time: the
// constructor's index, and arguments that are the same nodes with the same
// attributes. A node is a value that no phase changes or tells apart from
// an equal one by its address (Note [One node per identifier] in
// parser/parse_expressions.cpp), so each occurrence is checked as before,
// with its lookups, its attributes and its messages, and only the node at
// the end is the one made before for an equal application in the same
// arena, when the small table of the applications made last, by a hash of
// their values, holds it. An arena of the check lives as long as the check
// (the module's, the cache's), so a node in the table is never gone. At
// 1,000,000 lines that is 13 MB less of the run's highest memory, for the
// hash and the comparison of each application (1.9 M instructions more at
// 100,000 lines, where a node cost a bump of the arena and kept its list).

// Names are mostly the very text of one identifier, which is compared
// without reading it.
bool same_name(const IdentName& a, const IdentName& b) { return a.data() == b.data() || a.view() == b.view(); }

// Which attribute constructors carry no data, by their index.
template <size_t... I>
constexpr std::array<bool, sizeof...(I)> attributes_without_data(std::index_sequence<I...>) {
  return {std::is_empty_v<std::variant_alternative_t<I, TypeAttribute::Base>>...};
}
constexpr auto kAttributeWithoutData =
    attributes_without_data(std::make_index_sequence<std::variant_size_v<TypeAttribute::Base>>{});

bool same_checked_attribute(const TypeAttribute& a, const TypeAttribute& b) {
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<TA_Var>(&a)) {
    const AttributeVar& u = x->var();
    const AttributeVar& v = std::get<TA_Var>(b).var();
    return u.av_info_ptr.sameCell(v.av_info_ptr) && u.av_name.id_info.sameCell(v.av_name.id_info) &&
           same_name(u.av_name.id_name, v.av_name.id_name);
  }
  return kAttributeWithoutData[a.index()];
}

template <class App>
bool same_checked_application(const App& x, const App& y) {
  const TypeSymbIdent& s = x.type_symb;
  const TypeSymbIdent& t = y.type_symb;
  if (s.type_index.glob_object != t.type_index.glob_object || s.type_index.glob_module != t.type_index.glob_module ||
      s.type_arity != t.type_arity ||
      !s.type_ident.id_info.sameCell(t.type_ident.id_info) || !same_name(s.type_ident.id_name, t.type_ident.id_name) ||
      s.type_prop.tsp_sign.sc_pos_vect != t.type_prop.tsp_sign.sc_pos_vect ||
      s.type_prop.tsp_sign.sc_neg_vect != t.type_prop.tsp_sign.sc_neg_vect ||
      s.type_prop.tsp_int != t.type_prop.tsp_int || s.type_prop.tsp_flag != t.type_prop.tsp_flag ||
      x.type_args.size() != y.type_args.size())
    return false;
  if constexpr (std::is_same_v<App, TAS>)
    if (!(x.type_strictness == y.type_strictness)) return false;
  for (size_t i = 0; i < x.type_args.size(); ++i)
    if (x.type_args[i].at_type != y.type_args[i].at_type ||
        !same_checked_attribute(x.type_args[i].at_attribute, y.type_args[i].at_attribute))
      return false;
  return true;
}

template <class App>
const Type* shared_checked_application(App&& checked, CheckedApplications& table, Arena& arena) {
  uint64_t h = static_cast<uint32_t>(checked.type_symb.type_index.glob_object) * 0x9E3779B97F4A7C15ULL ^
               static_cast<uint32_t>(checked.type_symb.type_index.glob_module);
  for (const AType& a : checked.type_args)
    h = (h ^ reinterpret_cast<uintptr_t>(a.at_type) ^ a.at_attribute.index()) * 0x9E3779B97F4A7C15ULL;
  CheckedApplications::Made& slot = table.made[(h >> 58) & 63];
  if (slot.node != nullptr && slot.arena == &arena)
    if (const auto* made = std::get_if<std::decay_t<App>>(slot.node); made != nullptr && same_checked_application(*made, checked))
      return slot.node;
  slot = CheckedApplications::Made{arena.make<Type>(std::move(checked)), &arena};
  return slot.node;
}

// A type-constructor application; the written type itself when its name or
// arity was reported.
template <class App>
AType check_type_cons_application(int32_t scope, DemandedAttrKind demand, const App& app, const AType& written,
                                  WrittenTypeState& s) {
  const Ident& name = app.type_symb.type_ident;
  const SymbolTableEntry& e = entry_of(name.id_info, s.cs.cs_symbol_table);
  const auto [index, module] = ste_index_of_kind(STE_Type{}, e.ste_kind, e.ste_index, e.ste_def_level, s.wt_module);
  if (index == -1) {
    report_ident_error(name, "undefined", s.cs.cs_error);
    return written;
  }
  const CheckedTypeDef& def = fetch_type_def(module, index, s.ots, s.wt_module);
  if (!arity_fits(def.td_rhs, def.td_arity, count(app.type_args))) {
    report_ident_error(name, "used with wrong arity", s.cs.cs_error);
    return written;
  }
  // The arrays of definitions do not change while a type is checked.
  const DemandedAttrKind root_demand = demand_for_argument(demand, def.td_attribute);
  const std::vector<ATypeVar>& formals = def.td_args;
  // Most applications have no arguments, and their empty list is made here.
  std::vector<AType> args;
  if (!app.type_args.empty()) args = check_args_of_type_cons(scope, demand, app.type_args, formals, s);
  App checked = with_type_args(app, std::move(args));
  checked.type_symb.type_index = Global<int32_t>{index, module};
  // The attribute is made in its place in the result (the elements of a
  // braced list are made in order, so before the node).
  TypeAttribute attribute = attribute_of_demand(root_demand, name, written.at_attribute, s);
  // See Note [Checked applications shared].
  return AType{std::move(attribute), shared_checked_application(std::move(checked), s.cs.cs_applications, s.wt_arena)};
}

}  // namespace

AType check_written_atype(int32_t scope, DemandedAttrKind demand, const AType& type, WrittenTypeState& s) {
  if (type.at_type == nullptr) return type;
  const TypeAttribute& a = type.at_attribute;
  const Type& t = *type.at_type;
  Arena& arena = s.wt_arena;
  if (const auto* v = std::get_if<TV>(&t)) {
    auto [checked, attribute] = check_type_var_occurrence(scope, demand, *v, a, s);
    return AType{std::move(attribute), s.wt_variable_nodes.node(checked, arena)};
  }
  if (const auto* v = std::get_if<GTV>(&t)) return AType{TA_Multi{}, arena.make<Type>(TV{resolve_gtv_var(*v, s)})};
  if (const auto* app = std::get_if<TA>(&t)) return check_type_cons_application(scope, demand, *app, type, s);
  if (const auto* app = std::get_if<TAS>(&t)) return check_type_cons_application(scope, demand, *app, type, s);
  if (const auto* fun = std::get_if<TFun>(&t)) {
    const AType x = check_written_atype(scope, DemandedAttrKind::DAK_None, fun->arg_type, s);
    const AType y = check_written_atype(scope, DemandedAttrKind::DAK_None, fun->res_type, s);
    return AType{attribute_of_demand(demand, "-->", a, s), arena.make<Type>(TFun{x, y})};
  }
  if (const auto* arrow = std::get_if<TArrow1>(&t)) {
    const AType x = check_written_atype(scope, DemandedAttrKind::DAK_None, *arrow, s);
    TypeAttribute attribute = attribute_of_demand(demand, "TArrow1", a, s);
    return AType{std::move(attribute), arena.make<Type>(TArrow1{x})};
  }
  if (const auto* app = std::get_if<TConsVarApp>(&t)) {
    if (const auto* cv = std::get_if<CV>(&app->cons_var)) {
      auto [checked, attribute] = check_type_var_occurrence(scope, demand, *cv, a, s);
      std::vector<AType> args = check_written_atypes(scope, DemandedAttrKind::DAK_None, app->type_args, s);
      return AType{std::move(attribute), arena.make<Type>(TConsVarApp{ConsVariable(CV{checked}), std::move(args)})};
    }
  }
  if (const auto* fa = std::get_if<TFA>(&t)) {
    std::vector<ATypeVar> vars;
    vars.reserve(fa->vars.size());
    for (const ATypeVar& qv : fa->vars) vars.push_back(bind_quantified_var(qv, s));
    AType body = check_written_atype(cRankTwoScope, demand, AType{a, fa->type}, s);
    remove_quantified_vars(vars, s.cs.cs_symbol_table);
    return AType{std::move(body.at_attribute), arena.make<Type>(TFA{std::move(vars), body.at_type})};
  }
  return AType{attribute_of_demand(demand, ".", a, s), type.at_type};
}

const Type* check_written_type(int32_t scope, DemandedAttrKind demand, const Type* type, WrittenTypeState& s) {
  if (type == nullptr) return type;
  return check_written_atype(scope, demand, AType{TA_Multi{}, type}, s).at_type;
}

void restore_entry_at_level(SymbolPtr p, int32_t level, SymbolTable& symbols) {
  if (p.isNil()) return;
  SymbolTableEntry& cell = symbols.editPtr(p);
  if (cell.ste_def_level >= level) {
    give_back_hidden_entry(cell);
  }
}

void removeVariablesFromSymbolTable(int32_t level, std::span<const TypeVar> vars, SymbolTable& symbols) {
  for (auto it = vars.rbegin(); it != vars.rend(); ++it) restore_entry_at_level(it->tv_name.id_info, level, symbols);
}

void remove_attributes_from_symbol_table(std::span<const AttributeVar> attrs, SymbolTable& symbols) {
  for (auto it = attrs.rbegin(); it != attrs.rend(); ++it)
    restore_entry_at_level(it->av_name.id_info, cGlobalScope, symbols);
}

// ---------------------------------------------------------------------------
// Contexts

namespace {

const ClassDef& fetch_class_def(int32_t index, int32_t module, const WrittenTypeState& s) {
  if (module == s.wt_module) return at(s.wt_class_defs, index);
  return at(at(s.ots.ots_modules, module).ovd_common.com_class_defs, index);
}

Ident generic_class_ident(const GenericTypeContext& gtc, Arena& arena) {
  return genericIdentToClassIdent(gtc.gtc_generic.glob_object.ds_ident, gtc.gtc_kind, arena);
}

TypeContextClass bind_context_class(const TypeContextClass& tc_class, WrittenTypeState& s) {
  const SymbolTable& symbols = s.cs.cs_symbol_table;
  if (const auto* c = std::get_if<TCClass>(&tc_class)) {
    const Ident& name = c->glob_object.ds_ident;
    const SymbolTableEntry& e = entry_of(name.id_info, symbols);
    const auto [index, module] =
        ste_index_of_kind(STE_Class{}, e.ste_kind, e.ste_index, e.ste_def_level, s.wt_module);
    if (index == -1) {
      report_ident_error(name, "class undefined", s.cs.cs_error);
      return tc_class;
    }
    if (fetch_class_def(index, module, s).class_arity != c->glob_object.ds_arity) {
      report_ident_error(name, "class used with wrong arity", s.cs.cs_error);
      return tc_class;
    }
    TCClass bound = *c;
    bound.glob_module = module;
    bound.glob_object.ds_index = index;
    return bound;
  }
  TCGeneric g = std::get<TCGeneric>(tc_class);
  g.gtc_class = Global<DefinedSymbol>{DefinedSymbol{generic_class_ident(g, s.wt_arena), 1, -1}, -1};
  const Ident& name = g.gtc_generic.glob_object.ds_ident;
  const SymbolTableEntry& e = entry_of(name.id_info, symbols);
  const auto [index, module] =
      ste_index_of_kind(STE_Generic{}, e.ste_kind, e.ste_index, e.ste_def_level, s.wt_module);
  if (index == -1) {
    report_ident_error(name, "generic undefined", s.cs.cs_error);
    return g;
  }
  if (g.gtc_generic.glob_object.ds_arity != 1) {
    report_ident_error(name, "generic used with wrong arity: generic has always has one class argument",
                       s.cs.cs_error);
    return g;
  }
  g.gtc_generic.glob_module = module;
  g.gtc_generic.glob_object.ds_index = index;
  return g;
}

bool constrains_a_variable(const Type* t) {
  if (t == nullptr) return false;
  if (std::holds_alternative<TV>(*t)) return true;
  const auto* app = std::get_if<TConsVarApp>(t);
  return app != nullptr && std::holds_alternative<CV>(app->cons_var);
}

// The name a message gives a context's class: the class's, or the
// generic's.
const Ident& context_class_name(const TypeContextClass& tc_class) {
  if (const auto* c = std::get_if<TCClass>(&tc_class)) return c->glob_object.ds_ident;
  return std::get<TCGeneric>(tc_class).gtc_generic.glob_object.ds_ident;
}

template <class Var>
void report_vars(std::span<const Var> vars, const char* text, CheckState& cs) {
  // The list is in the order made; the reports go most recent first.
  for (auto it = vars.rbegin(); it != vars.rend(); ++it) {
    const Ident& name = [&]() -> const Ident& {
      if constexpr (std::is_same_v<Var, TypeVar>)
        return it->tv_name;
      else
        return it->av_name;
    }();
    report_ident_error(name, text, cs.cs_error);
    restore_entry_at_level(name.id_info, cGlobalScope, cs.cs_symbol_table);
  }
}

}  // namespace

TypeContext check_type_context(const TypeContext& context, WrittenTypeState& s) {
  TypeContext checked = context;
  checked.tc_class = bind_context_class(context.tc_class, s);
  checked.tc_types.clear();
  if (!s.cs.cs_error.ea_ok) return checked;
  for (const Type* t : context.tc_types)
    checked.tc_types.push_back(check_written_type(cGlobalScope, DemandedAttrKind::DAK_Ignore, t, s));
  if (std::none_of(checked.tc_types.begin(), checked.tc_types.end(), constrains_a_variable))
    report_ident_error(context_class_name(checked.tc_class), "type context should contain one or more type variables",
                       s.cs.cs_error);
  return checked;
}

std::vector<TypeContext> check_context_list(std::span<const TypeContext> contexts, WrittenTypeState& s) {
  std::vector<TypeContext> checked;
  checked.reserve(contexts.size());
  for (const TypeContext& c : contexts) checked.push_back(check_type_context(c, s));
  return checked;
}

std::vector<TypeContext> check_contexts_and_report(std::span<const TypeContext> contexts, WrittenTypeState& s) {
  std::vector<TypeContext> checked = check_context_list(contexts, s);
  report_vars<TypeVar>(s.oti.oti_all_vars, "wrongly used or not used at all", s.cs);
  report_vars<AttributeVar>(s.oti.oti_all_attrs, "undefined", s.cs);
  return checked;
}

namespace {

std::vector<TypeContext> check_member_contexts(bool flag, const std::vector<TypeContext>& contexts,
                                               WrittenTypeState& s) {
  if (flag || contexts.empty()) return check_contexts_and_report(contexts, s);
  // The member's own class's constraint first, moved in rather than copied;
  // the others are read where they lie.
  std::vector<TypeContext> checked;
  checked.reserve(contexts.size());
  checked.push_back(check_type_context(contexts.front(), s));
  removeVariablesFromSymbolTable(cGlobalScope, type_vars_of_types(checked.front().tc_types), s.cs.cs_symbol_table);
  std::vector<TypeContext> rest = check_contexts_and_report(std::span<const TypeContext>(contexts).subspan(1), s);
  for (TypeContext& c : rest) checked.push_back(std::move(c));
  return checked;
}

// ---------------------------------------------------------------------------
// Attribute inequalities and specialisations

std::optional<AttrVarInfoPtr> attribute_var_of_entry(const SymbolTableEntry& e) {
  if (e.ste_def_level != cGlobalScope) return std::nullopt;
  if (const auto* a = std::get_if<STE_TypeAttribute>(&e.ste_kind)) return a->attr_var_info;
  return std::nullopt;
}

std::optional<AttrVarInfoPtr> attribute_var_of_name(const Ident& name, const SymbolTable& symbols) {
  if (name.id_info.isNil()) return std::nullopt;
  return attribute_var_of_entry(entry_of(name.id_info, symbols));
}

std::vector<AttrInequality> bind_attribute_inequalities(const std::vector<AttrInequality>& inequalities,
                                                        CheckState& cs) {
  std::vector<AttrInequality> bound;
  bound.reserve(inequalities.size());
  for (const AttrInequality& ai : inequalities) {
    const auto d = attribute_var_of_name(ai.ai_demanded.av_name, cs.cs_symbol_table);
    if (!d) {
      report_ident_error(ai.ai_demanded.av_name, "attribute variable undefined", cs.cs_error);
      bound.push_back(ai);
      continue;
    }
    const auto b = attribute_var_of_name(ai.ai_offered.av_name, cs.cs_symbol_table);
    if (!b) {
      report_ident_error(ai.ai_offered.av_name, "attribute variable undefined", cs.cs_error);
      bound.push_back(ai);
      continue;
    }
    bound.push_back(AttrInequality{AttributeVar{ai.ai_demanded.av_name, *d}, AttributeVar{ai.ai_offered.av_name, *b}});
  }
  return bound;
}

Specials checkSpecialTypeVars(const Specials& specials, CheckState& cs) {
  if (std::holds_alternative<SP_None>(specials)) return SP_None{};
  const auto* parsed = std::get_if<SP_ParsedSubstitutions>(&specials);
  if (parsed == nullptr) rule_does_not_match_on_stdout("checkSpecialTypeVars", "checktypes");
  SP_ParsedSubstitutions checked;
  for (const TypeSubstitution& substitution : parsed->substitutions) {
    TypeSubstitution binds;
    for (size_t i = 0; i < substitution.size(); ++i) {
      const auto& bind = substitution[i];
      const Ident& name = bind.bind_dst.tv_name;
      const SymbolTableEntry& e = entry_of(name.id_info, cs.cs_symbol_table);
      const auto* var = std::get_if<STE_TypeVariable>(&e.ste_kind);
      // A name bound at level 1 to something else is no variable of the
      // type either.
      if (e.ste_def_level != cGlobalScope || var == nullptr) {
        report_ident_error(name, "type variable not used in type", cs.cs_error);
        binds.push_back(bind);
        continue;
      }
      const bool again = std::any_of(substitution.begin() + static_cast<std::ptrdiff_t>(i) + 1, substitution.end(),
                                     [&](const auto& later) { return later.bind_dst.tv_name.id_info.sameCell(name.id_info); });
      if (again) {
        report_ident_error(name, "type variable is already defined", cs.cs_error);
        binds.push_back(bind);
        continue;
      }
      binds.push_back({bind.bind_src, TypeVar{name, var->type_var_info}});
    }
    checked.substitutions.push_back(std::move(binds));
  }
  return checked;
}

Specials checkSpecialTypes(const Specials& specials, WrittenTypeState& s) {
  if (std::holds_alternative<SP_None>(specials)) return SP_None{};
  const auto* parsed = std::get_if<SP_ParsedSubstitutions>(&specials);
  if (parsed == nullptr) rule_does_not_match_on_stdout("checkSpecialTypes", "checktypes");
  SP_Substitutions checked;
  for (const TypeSubstitution& substitution : parsed->substitutions) {
    s.oti = OpenTypeInfo{};
    SpecialSubstitution special;
    for (const auto& bind : substitution)
      special.ss_environ.push_back(
          {check_written_type(cGlobalScope, DemandedAttrKind::DAK_Ignore, bind.bind_src, s), bind.bind_dst});
    special.ss_vars = s.oti.oti_all_vars;
    special.ss_attrs = s.oti.oti_all_attrs;
    removeVariablesFromSymbolTable(cGlobalScope, s.oti.oti_all_vars, s.cs.cs_symbol_table);
    remove_attributes_from_symbol_table(s.oti.oti_all_attrs, s.cs.cs_symbol_table);
    std::reverse(special.ss_vars.begin(), special.ss_vars.end());
    std::reverse(special.ss_attrs.begin(), special.ss_attrs.end());
    checked.substitutions.push_back(std::move(special));
  }
  return checked;
}

// The shared body of the checks of function and member types. See the
// order of its steps in Note [One check for a whole declaration].
//
// Note [One check for a whole declaration]
// A function or member type is checked with one OpenTypeInfo, so that a
// variable means the same in the arguments, the result, the contexts and
// the inequalities. The variables of the arguments and the result are set
// aside before the contexts, so that what the contexts alone introduce can
// be reported; they stay bound until the specialisation's variables have
// been looked up, and are released before its substituted types are
// checked, which therefore get variables of their own.
// The specialisations, when there are any, are checked where they lie too;
// most types have none, and making and dropping an empty value for each of
// them was work for nothing.
void check_written_symbol_type(bool flag, SymbolType& type, Specials* specials, WrittenTypeState s) {
  CheckState& cs = s.cs;
  // The type is checked where it lies: each argument is replaced in its
  // place, so that the list is neither made anew nor freed, and the whole
  // is never moved. The check reads type and class definitions only, never
  // the declaration that holds the type.
  for (AType& arg : type.st_args) arg = check_written_atype(cGlobalScope, DemandedAttrKind::DAK_None, arg, s);
  type.st_result = check_written_atype(cGlobalScope, DemandedAttrKind::DAK_None, type.st_result, s);
  CompactVector<TypeVar> vars = std::move(s.oti.oti_all_vars);
  CompactVector<AttributeVar> attrs = std::move(s.oti.oti_all_attrs);
  s.oti.oti_all_vars.clear();
  s.oti.oti_all_attrs.clear();
  // Most declarations have no contexts, inequalities or specialisation:
  // their checks would make and report nothing (the variables of the
  // arguments and the result are set aside), so they are not run.
  if (!type.st_context.empty()) type.st_context = check_member_contexts(flag, type.st_context, s);
  if (!type.st_attr_env.empty()) type.st_attr_env = bind_attribute_inequalities(type.st_attr_env, cs);
  const bool has_specials = specials != nullptr && !std::holds_alternative<SP_None>(*specials);
  if (has_specials) *specials = checkSpecialTypeVars(*specials, cs);
  removeVariablesFromSymbolTable(cGlobalScope, vars, cs.cs_symbol_table);
  remove_attributes_from_symbol_table(attrs, cs.cs_symbol_table);
  if (has_specials) *specials = checkSpecialTypes(*specials, s);
  std::reverse(vars.begin(), vars.end());
  std::reverse(attrs.begin(), attrs.end());
  type.st_vars = std::move(vars);
  type.st_attr_vars = std::move(attrs);
}

}  // namespace

namespace {

// The state of the check of a written function type of module `module`.
WrittenTypeState function_type_state(int32_t module, CommonDefs& common, const std::vector<OvdModule>& modules,
                                     Heaps& heaps, CheckState& cs, Arena& arena) {
  return WrittenTypeState{
      module, OpenTypeSymbols{common.com_type_defs, modules}, common.com_class_defs, heaps.hp_type_heaps, cs, arena,
      {}};
}

}  // namespace

Specials check_type_with_specials(int32_t module, SymbolType& type, const Specials& specials, CommonDefs& common,
                                  const std::vector<OvdModule>& modules, Heaps& heaps, CheckState& cs, Arena& arena) {
  Specials checked = specials;
  check_written_symbol_type(true, type, &checked, function_type_state(module, common, modules, heaps, cs, arena));
  return checked;
}

void check_type_without_specials(int32_t module, SymbolType& type, CommonDefs& common,
                                 const std::vector<OvdModule>& modules, Heaps& heaps, CheckState& cs, Arena& arena) {
  check_written_symbol_type(true, type, nullptr, function_type_state(module, common, modules, heaps, cs, arena));
}

void check_type_of_member(int32_t module, SymbolType& type, std::vector<CheckedTypeDef>& type_defs,
                          std::vector<ClassDef>& class_defs, const std::vector<OvdModule>& modules, Heaps& heaps,
                          CheckState& cs, Arena& arena) {
  check_written_symbol_type(
      false, type, nullptr,
      WrittenTypeState{module, OpenTypeSymbols{type_defs, modules}, class_defs, heaps.hp_type_heaps, cs, arena, {}});
}

// ---------------------------------------------------------------------------
// Class contexts and instances

void check_context_type_variables(int32_t module, ClassDef& class_def, const std::vector<CheckedTypeDef>& type_defs,
                                  const std::vector<ClassDef>& class_defs, const std::vector<OvdModule>& modules,
                                  Heaps& heaps, CheckState& cs, Arena& arena) {
  SymbolTable& symbols = cs.cs_symbol_table;
  std::vector<TypeVar> bound;
  for (TypeVar& v : class_def.class_args) {
    const SymbolTableEntry& e = entry_of(v.tv_name.id_info, symbols);
    if (!holds<STE_Empty>(e.ste_kind) && e.ste_def_level >= cGlobalScope) {
      report_ident_error(v.tv_name, "(variable) already defined", cs.cs_error);
      continue;
    }
    v.tv_info_ptr = heaps.hp_type_heaps.th_vars.newPtr(TypeVarInfo(TVI_Empty{}));
    enter_hiding(v.tv_name.id_info, STE_TypeVariable{v.tv_info_ptr}, -1, cGlobalScope, symbols);
    bound.push_back(v);
  }
  WrittenTypeState s{module, OpenTypeSymbols{type_defs, modules}, class_defs, heaps.hp_type_heaps, cs, arena, {}};
  class_def.class_list = check_contexts_and_report(class_def.class_list, s);
  removeVariablesFromSymbolTable(cGlobalScope, bound, symbols);
}

namespace {

bool equal_types(const Type* a, const Type* b);

bool equal_atype_lists(const std::vector<AType>& xs, const std::vector<AType>& ys) {
  if (xs.size() > ys.size()) internal_error("fold_st2: first argument list contains more elements");
  if (xs.size() < ys.size()) internal_error("fold_st2: second argument list contains more elements");
  bool equal = true;
  for (size_t i = 0; i < xs.size(); ++i) equal = equal && equal_types(xs[i].at_type, ys[i].at_type);
  return equal;
}

bool same_type_var(const TypeVar& a, const TypeVar& b) { return a.tv_info_ptr.sameCell(b.tv_info_ptr); }

// The equality of instance types and context arguments: the same
// constructors applied to equal arguments, the same variables.
bool equal_types(const Type* a, const Type* b) {
  if (a == nullptr || b == nullptr) return false;
  return std::visit(
      overloaded{
          [&](const TA& x) {
            const auto* y = std::get_if<TA>(b);
            return y != nullptr && x.type_symb.type_index.glob_module == y->type_symb.type_index.glob_module &&
                   x.type_symb.type_index.glob_object == y->type_symb.type_index.glob_object &&
                   x.type_args.size() == y->type_args.size() && equal_atype_lists(x.type_args, y->type_args);
          },
          [&](const TAS& x) {
            const auto* y = std::get_if<TAS>(b);
            return y != nullptr && x.type_symb.type_index.glob_module == y->type_symb.type_index.glob_module &&
                   x.type_symb.type_index.glob_object == y->type_symb.type_index.glob_object &&
                   x.type_args.size() == y->type_args.size() && equal_atype_lists(x.type_args, y->type_args);
          },
          [&](const TFun& x) {
            const auto* y = std::get_if<TFun>(b);
            return y != nullptr && equal_types(x.arg_type.at_type, y->arg_type.at_type) &&
                   equal_types(x.res_type.at_type, y->res_type.at_type);
          },
          [&](const TArrow&) { return std::holds_alternative<TArrow>(*b); },
          [&](const TArrow1& x) {
            const auto* y = std::get_if<TArrow1>(b);
            return y != nullptr && equal_types(x.at_type, y->at_type);
          },
          [&](const TConsVarApp& x) {
            const auto* y = std::get_if<TConsVarApp>(b);
            const auto* cx = std::get_if<CV>(&x.cons_var);
            const auto* cy = y == nullptr ? nullptr : std::get_if<CV>(&y->cons_var);
            return cx != nullptr && cy != nullptr && same_type_var(*cx, *cy) &&
                   x.type_args.size() == y->type_args.size() && equal_atype_lists(x.type_args, y->type_args);
          },
          [&](const TB& x) {
            const auto* y = std::get_if<TB>(b);
            return y != nullptr && x.basic_type.index() == y->basic_type.index();
          },
          [&](const TV& x) {
            const auto* y = std::get_if<TV>(b);
            return y != nullptr && same_type_var(x, *y);
          },
          [](const auto&) { return false; },
      },
      static_cast<const TypeBase&>(*a));
}

bool same_class(const TCClass& c, const Global<DefinedSymbol>& ins_class) {
  return c.glob_module == ins_class.glob_module && c.glob_object.ds_index == ins_class.glob_object.ds_index;
}

// Note [Contexts left empty by an earlier error]
// After any error in the module, the arguments of a context come back
// empty (check_type_context), so they cannot be compared with the instance
// types; such a context was reported already, or the module fails anyway,
// and is passed over here rather than compared.
void compare_context_and_instance_types(const Global<DefinedSymbol>& ins_class, const std::vector<const Type*>& types,
                                        const TypeContext& context, ErrorAdmin& error) {
  const auto* c = std::get_if<TCClass>(&context.tc_class);
  if (c == nullptr || !same_class(*c, ins_class)) return;
  // See Note [Contexts left empty by an earlier error].
  if (context.tc_types.size() != types.size()) return;
  bool equal = true;
  for (size_t i = 0; i < types.size(); ++i) equal = equal && equal_types(context.tc_types[i], types[i]);
  if (equal) report_error(c->glob_object.ds_ident, "context restriction equals instance type", error);
}

void check_instance_type_var(const TypeVar& v, const TypeVarHeap& th_vars, ErrorAdmin& error) {
  const auto* counted = std::get_if<TVI_AttrAndRefCount>(&th_vars.readPtr(v.tv_info_ptr));
  if (counted == nullptr) internal_error("Run time error, selector does not match");
  if (counted->count > 1) report_error(v.tv_name, ": this type variable occurs more than once in an instance type", error);
}

}  // namespace

void check_type_of_instance(int32_t module, ClassInstance& instance, const CommonDefs& common,
                            const std::vector<OvdModule>& modules, Heaps& heaps, CheckState& cs, Arena& arena) {
  const std::vector<CheckedTypeDef>& type_defs = common.com_type_defs;
  const std::vector<ClassDef>& class_defs = common.com_class_defs;
  InstanceType& it = instance.ins_type;
  const bool fully_polymorph = std::all_of(it.it_types.begin(), it.it_types.end(), [](const Type* t) {
    return t != nullptr && std::holds_alternative<TV>(*t);
  });
  if (fully_polymorph && !it.it_context.empty())
    report_error("", "context restriction not allowed for fully polymorph instance", cs.cs_error);
  WrittenTypeState s{module, OpenTypeSymbols{type_defs, modules}, class_defs, heaps.hp_type_heaps, cs, arena, {}};
  for (const Type*& t : it.it_types) t = check_written_type(cGlobalScope, DemandedAttrKind::DAK_None, t, s);
  CompactVector<TypeVar> vars = std::move(s.oti.oti_all_vars);
  CompactVector<AttributeVar> attrs = std::move(s.oti.oti_all_attrs);
  s.oti.oti_all_vars.clear();
  s.oti.oti_all_attrs.clear();
  for (size_t k = vars.size(); k-- > 0;) check_instance_type_var(vars[k], heaps.hp_type_heaps.th_vars, cs.cs_error);
  it.it_context = check_contexts_and_report(it.it_context, s);
  for (const TypeContext& c : it.it_context) compare_context_and_instance_types(instance.ins_class, it.it_types, c, cs.cs_error);
  Specials specials = checkSpecialTypeVars(instance.ins_specials, cs);
  removeVariablesFromSymbolTable(cGlobalScope, vars, cs.cs_symbol_table);
  remove_attributes_from_symbol_table(attrs, cs.cs_symbol_table);
  instance.ins_specials = checkSpecialTypes(specials, s);
  std::reverse(vars.begin(), vars.end());
  std::reverse(attrs.begin(), attrs.end());
  it.it_first_list = std::move(vars);
  it.it_second_list = std::move(attrs);
}

// ---------------------------------------------------------------------------
// Type definitions

namespace {

// Note [Used types are marked beside the symbol table]
// A definition's check lists the names of types it uses, each name once, in
// the order of their first use. The marks that tell a name used already are
// kept here, per module and used definition, with the checked definition
// that set them, rather than in the names' symbol-table entries: an entry
// would have to give its kind to a node of its own and take it back after
// the check, and these marks need no clearing between definitions. A
// definition reached through two names is rare; the second name is then
// looked for among the recorded ones.
struct UsedTypes {
  struct Mark {
    int32_t user = -1;
    // Where the first name of the definition stands in ut_names.
    int32_t position = 0;
  };
  std::vector<std::vector<Mark>> ut_marks;
  std::vector<SymbolPtr> ut_names;
  std::vector<GlobalIndex> ut_used;
  // Per argument of the constructor being checked, the cells of the
  // variables it uses; its lists keep their room from one constructor to
  // the next.
  std::vector<std::vector<TypeVarInfoPtr>> ut_vars_per_arg;
};

// What the walk over one type definition threads: the definition, its root
// attribute, the types it has used (tables of the whole check, so that their
// room is made once), and the arrays and states.
struct TypeDefCheck {
  int32_t module;
  int32_t def_index;
  // The definition's own root attribute, which outlives the check.
  const TypeAttribute& root;
  const std::vector<CheckedTypeDef>& type_defs;
  const std::vector<OvdModule>& modules;
  UsedTypes& used_types;
  TypeHeaps& heaps;
  CheckState& cs;
  Arena& arena;
  // See Note [One node for each variable of a checked type].
  VariableNodes variable_nodes{};
};

const STE_BoundTypeVariableFields* bound_type_var(const SymbolTableEntry& e) {
  const auto* b = std::get_if<STE_BoundTypeVariable>(&e.ste_kind);
  return b == nullptr ? nullptr : &*b->fields;
}

// The count of a bound variable's occurrences, changed in its entry. See
// Note [Entry kinds held through one pointer].
void set_bound_type_var_occurrences(SymbolPtr p, int32_t occurrences, SymbolTable& symbols) {
  std::get<STE_BoundTypeVariable>(symbols.editPtr(p).ste_kind).fields.edit().btv_occurrences = occurrences;
}

// The root attribute of a definition; its variable, when it has one, goes
// first into attrs, which has room for it and for one variable per argument
// of the definition, so that the list is made once.
TypeAttribute determine_root_attribute(const TypeAttribute& written, const Ident& name, size_t args,
                                       std::vector<AttributeVar>& attrs, TypeHeaps& heaps) {
  if (is_unique(written)) {
    attrs.reserve(args);
    return TA_Unique{};
  }
  // The parser writes nothing or a star before the name.
  if (!is_multi_or_none(written)) rule_does_not_match_on_stdout("determine_root_attribute", "checktypes");
  attrs.reserve(1 + args);
  attrs.push_back(fresh_attribute_var(name, heaps));
  return TA_Var{attrs.back()};
}

// Note [Anonymous attributes of quantified variables of type definitions]
// The parser does not write the anonymous attribute on a variable that a
// type of a definition's right-hand side quantifies; should it ever arrive
// there, the variable is given an attribute variable of its own, as a
// variable written without an attribute on the left-hand side is, instead of
// stopping the compilation on what is the user's input.
TypeAttribute type_var_attribute(const ATypeVar& v, int32_t level, std::vector<AttributeVar>& attrs,
                                 TypeDefCheck& c) {
  const TypeAttribute& a = v.atv_attribute;
  if (is_unique(a)) return TA_Unique{};
  if (level == cRankTwoScope) {
    if (const auto* written = std::get_if<TA_Var>(&a)) {
      AttributeVar fresh{written->var().av_name, c.heaps.th_attrs.newPtr(AttrVarInfo(AVI_Empty{}))};
      attrs.push_back(fresh);
      return TA_Var{fresh};
    }
    // See Note [Anonymous attributes of quantified variables of type
    // definitions].
    if (!std::holds_alternative<TA_Anonymous>(a)) return a;
  } else if (!is_multi_or_none(a)) {
    report_ident_error(v.atv_variable.tv_name, "specified attribute variable not allowed", c.cs.cs_error);
    return TA_Multi{};
  }
  AttributeVar fresh = fresh_attribute_var(v.atv_variable.tv_name, c.heaps);
  attrs.push_back(fresh);
  return TA_Var{fresh};
}

void enter_bound_type_var(const Ident& name, const TypeAttribute& attribute, TypeVarInfoPtr cell, int32_t level,
                          SymbolTable& symbols) {
  enter_hiding(name.id_info,
        STE_BoundTypeVariable{SharedBox<STE_BoundTypeVariableFields>(STE_BoundTypeVariableFields{0, attribute, cell})},
        -1, level, symbols);
}

std::vector<ATypeVar> enter_type_vars(int32_t level, const std::vector<ATypeVar>& vars,
                                      std::vector<AttributeVar>& attrs, TypeDefCheck& c) {
  SymbolTable& symbols = c.cs.cs_symbol_table;
  std::vector<ATypeVar> entered;
  entered.reserve(vars.size());
  for (const ATypeVar& v : vars) {
    const Ident& name = v.atv_variable.tv_name;
    if (entry_of(name.id_info, symbols).ste_def_level >= level) {
      report_ident_error(name, "type variable already defined", c.cs.cs_error);
      entered.push_back(v);
      continue;
    }
    TypeAttribute attribute = type_var_attribute(v, level, attrs, c);
    const TypeVarInfoPtr cell = c.heaps.th_vars.newPtr(TypeVarInfo(TVI_Empty{}));
    enter_bound_type_var(name, attribute, cell, level, symbols);
    entered.push_back(ATypeVar{std::move(attribute), TypeVar{name, cell}});
  }
  return entered;
}

std::vector<ATypeVar> enter_exi_type_vars(const std::vector<ATypeVar>& vars, TypeDefCheck& c) {
  SymbolTable& symbols = c.cs.cs_symbol_table;
  std::vector<ATypeVar> entered;
  // See Note [Empty lists are not asked for room].
  if (!vars.empty()) entered.reserve(vars.size());
  for (const ATypeVar& v : vars) {
    const Ident& name = v.atv_variable.tv_name;
    if (entry_of(name.id_info, symbols).ste_def_level >= cGlobalScope) {
      report_ident_error(name, "type variable already defined", c.cs.cs_error);
      entered.push_back(v);
      continue;
    }
    const TypeAttribute& a = v.atv_attribute;
    TypeAttribute attribute = TA_Multi{};
    if (is_unique(a)) {
      attribute = TA_Unique{};
    } else if (const auto* written = std::get_if<TA_Var>(&a)) {
      if (const auto* root = std::get_if<TA_Var>(&c.root))
        attribute = TA_RootVar{*root};
      else
        attribute = TA_Var{AttributeVar{written->var().av_name, c.heaps.th_attrs.newPtr(AttrVarInfo(AVI_Empty{}))}};
    } else if (!is_multi_or_none(a)) {
      report_ident_error(name, "specified attribute not allowed", c.cs.cs_error);
    }
    const TypeVarInfoPtr cell = c.heaps.th_vars.newPtr(TypeVarInfo(TVI_Empty{}));
    enter_bound_type_var(name, attribute, cell, cGlobalScope, symbols);
    entered.push_back(ATypeVar{attribute, TypeVar{name, cell}});
  }
  return entered;
}

void remove_atype_vars(int32_t level, const std::vector<ATypeVar>& vars, SymbolTable& symbols) {
  for (auto it = vars.rbegin(); it != vars.rend(); ++it)
    restore_entry_at_level(it->atv_variable.tv_name.id_info, level, symbols);
}

// The cells of the left-hand-side variables that the argument just bound
// uses, the last of the left-hand side first, into used (empty); their
// counts start again from 0.
void collect_arg_vars(const std::vector<ATypeVar>& lhs, SymbolTable& symbols, std::vector<TypeVarInfoPtr>& used) {
  for (auto it = lhs.rbegin(); it != lhs.rend(); ++it) {
    const SymbolPtr p = it->atv_variable.tv_name.id_info;
    const SymbolTableEntry& e = entry_of(p, symbols);
    const STE_BoundTypeVariableFields* b = bound_type_var(e);
    if (b == nullptr || b->btv_occurrences == 0) continue;
    used.push_back(b->btv_var_cell);
    set_bound_type_var_occurrences(p, 0, symbols);
  }
}

TypeAttribute attribute_of_used_type(const TypeAttribute& a) {
  if (is_unique(a)) return TA_Unique{};
  return TA_Multi{};
}

bool attributes_combine(const TypeAttribute& x, const TypeAttribute& y) {
  if (std::holds_alternative<TA_Multi>(x)) return true;
  if (const auto* vx = std::get_if<TA_Var>(&x)) {
    // Attribute variables made for the definition and its left-hand side
    // share the null cell as their name's, and so are equal.
    const auto* vy = std::get_if<TA_Var>(&y);
    return vy != nullptr && vx->var().av_name.id_info.sameCell(vy->var().av_name.id_info);
  }
  return is_unique(x) && (is_unique(y) || std::holds_alternative<TA_Multi>(y));
}

void add_attribute_inequality(const TypeAttribute& component, const TypeAttribute& root,
                              CompactVector<AttrInequality>& inequalities, ErrorAdmin& error) {
  if (std::holds_alternative<TA_Multi>(component) || is_unique(root)) return;
  const auto* vc = std::get_if<TA_Var>(&component);
  const auto* vr = std::get_if<TA_Var>(&root);
  if (vc != nullptr && vr != nullptr) {
    if (!vc->var().av_info_ptr.sameCell(vr->var().av_info_ptr)) inequalities.push_back(AttrInequality{*vc, *vr});
    return;
  }
  if (std::holds_alternative<TA_RootVar>(component)) return;
  report_error("", "inconsistent attribution of type definition", error);
}

// Records the name as used by the definition being checked, unless it is
// already. See Note [Used types are marked beside the symbol table].
void record_used_type(SymbolPtr cell, GlobalIndex def, TypeDefCheck& c) {
  UsedTypes& u = c.used_types;
  const auto record = [&] {
    u.ut_names.push_back(cell);
    u.ut_used.push_back(def);
  };
  const auto recorded = [&] {
    return std::any_of(u.ut_names.begin(), u.ut_names.end(), [&](const SymbolPtr& name) { return name.sameCell(cell); });
  };
  if (def.gi_module < 0 || def.gi_index < 0) {
    if (!recorded()) record();
    return;
  }
  if (static_cast<size_t>(def.gi_module) >= u.ut_marks.size()) u.ut_marks.resize(static_cast<size_t>(def.gi_module) + 1);
  std::vector<UsedTypes::Mark>& marks = u.ut_marks[static_cast<size_t>(def.gi_module)];
  if (static_cast<size_t>(def.gi_index) >= marks.size()) marks.resize(static_cast<size_t>(def.gi_index) + 1);
  UsedTypes::Mark& mark = marks[static_cast<size_t>(def.gi_index)];
  if (mark.user == c.def_index) {
    // Nearly always the same name again; another name of the same
    // definition is looked for among the names recorded.
    if (u.ut_names[static_cast<size_t>(mark.position)].sameCell(cell) || recorded()) return;
  } else {
    mark = UsedTypes::Mark{c.def_index, static_cast<int32_t>(u.ut_names.size())};
  }
  record();
}

std::pair<int32_t, int32_t> find_type_definition(const Ident& name, TypeDefCheck& c) {
  if (name.id_info.isNil()) return {-1, c.module};
  const SymbolTableEntry& e = entry_of(name.id_info, c.cs.cs_symbol_table);
  int32_t module = -1;
  if (const auto* imported = std::get_if<STE_Imported>(&e.ste_kind); imported != nullptr && holds<STE_Type>(*imported->kind))
    module = imported->module;
  else if (holds<STE_Type>(e.ste_kind) && e.ste_def_level == cGlobalScope)
    module = c.module;
  if (module < 0) return {-1, c.module};
  record_used_type(name.id_info, GlobalIndex{module, e.ste_index}, c);
  return {e.ste_index, module};
}

std::vector<GlobalIndex> collect_used_types(TypeDefCheck& c) {
  std::vector<GlobalIndex> used = std::move(c.used_types.ut_used);
  c.used_types.ut_used.clear();
  c.used_types.ut_names.clear();
  return used;
}

std::pair<TypeVar, TypeAttribute> bind_def_type_var(const TypeVar& v, TypeDefCheck& c) {
  SymbolTable& symbols = c.cs.cs_symbol_table;
  const SymbolPtr p = v.tv_name.id_info;
  const SymbolTableEntry& e = entry_of(p, symbols);
  if (const STE_BoundTypeVariableFields* b = bound_type_var(e)) {
    // Taken before the count is raised, which may give the entry fields of
    // its own.
    std::pair<TypeVar, TypeAttribute> bound{TypeVar{v.tv_name, b->btv_var_cell}, b->btv_attr};
    set_bound_type_var_occurrences(p, b->btv_occurrences + 1, symbols);
    return bound;
  }
  report_ident_error(v.tv_name, "undefined", c.cs.cs_error);
  return {v, TA_Multi{}};
}

AType bind_def_atype(const AType& type, TypeDefCheck& c);

std::vector<AType> bind_def_atypes(const std::vector<AType>& types, TypeDefCheck& c) {
  std::vector<AType> bound;
  // See Note [Empty lists are not asked for room].
  if (!types.empty()) bound.reserve(types.size());
  for (const AType& t : types) bound.push_back(bind_def_atype(t, c));
  return bound;
}

// A bound type comes with the attribute its own node gives it; the written
// attribute is then combined with it in its place, so that the attribute is
// made once where it is decided and the type returned without a copy.
template <class App>
AType bind_def_type_cons_application(const App& app, TypeDefCheck& c) {
  const Ident& name = app.type_symb.type_ident;
  const auto [index, module] = find_type_definition(name, c);
  if (index == -1) {
    report_ident_error(name, "undefined", c.cs.cs_error);
    return AType{TA_Multi{}, c.arena.make<Type>(TE{})};
  }
  const OpenTypeSymbols ots{c.type_defs, c.modules};
  const CheckedTypeDef& def = fetch_type_def(module, index, ots, c.module);
  if (!arity_fits(def.td_rhs, def.td_arity, count(app.type_args))) {
    report_ident_error(name, "used with wrong arity", c.cs.cs_error);
    return AType{TA_Multi{}, c.arena.make<Type>(TE{})};
  }
  TypeAttribute own = module == c.module && index == c.def_index ? c.root : attribute_of_used_type(def.td_attribute);
  App bound = with_type_args(app, bind_def_atypes(app.type_args, c));
  bound.type_symb.type_index = Global<int32_t>{index, module};
  // See Note [Checked applications shared]: the recursive occurrences of a
  // type in its constructors are the constructors' result.
  return AType{std::move(own), shared_checked_application(std::move(bound), c.cs.cs_applications, c.arena)};
}

AType bind_def_type(const Type* type, TypeDefCheck& c) {
  if (type == nullptr) return AType{TA_Multi{}, type};
  const Type& t = *type;
  Arena& arena = c.arena;
  if (const auto* v = std::get_if<TV>(&t)) {
    auto [bound, attribute] = bind_def_type_var(*v, c);
    return AType{std::move(attribute), c.variable_nodes.node(bound, arena)};
  }
  if (const auto* app = std::get_if<TA>(&t)) return bind_def_type_cons_application(*app, c);
  if (const auto* app = std::get_if<TAS>(&t)) return bind_def_type_cons_application(*app, c);
  if (const auto* fun = std::get_if<TFun>(&t)) {
    const AType x = bind_def_atype(fun->arg_type, c);
    const AType y = bind_def_atype(fun->res_type, c);
    return AType{TA_Multi{}, arena.make<Type>(TFun{x, y})};
  }
  if (const auto* arrow = std::get_if<TArrow1>(&t))
    return AType{TA_Multi{}, arena.make<Type>(TArrow1{bind_def_atype(*arrow, c)})};
  if (const auto* app = std::get_if<TConsVarApp>(&t)) {
    const auto* cv = std::get_if<CV>(&app->cons_var);
    if (cv == nullptr) return AType{TA_Multi{}, type};
    auto [bound, attribute] = bind_def_type_var(*cv, c);
    std::vector<AType> args = bind_def_atypes(app->type_args, c);
    return AType{std::move(attribute), arena.make<Type>(TConsVarApp{ConsVariable(CV{bound}), std::move(args)})};
  }
  if (const auto* fa = std::get_if<TFA>(&t)) {
    std::vector<AttributeVar> attrs;
    std::vector<ATypeVar> vars = enter_type_vars(cRankTwoScope, fa->vars, attrs, c);
    const Type* body = bind_def_type(fa->type, c).at_type;
    remove_atype_vars(cRankTwoScope, vars, c.cs.cs_symbol_table);
    return AType{TA_Multi{}, arena.make<Type>(TFA{std::move(vars), body})};
  }
  return AType{TA_Multi{}, type};
}

AType bind_def_atype(const AType& type, TypeDefCheck& c) {
  AType bound = bind_def_type(type.at_type, c);
  const TypeAttribute& w = type.at_attribute;
  ErrorAdmin& error = c.cs.cs_error;
  if (is_unique(w) && bound.at_type != nullptr) {
    if (const auto* v = std::get_if<TV>(bound.at_type)) report_error(static_cast<const TypeVar&>(*v), "uniqueness attribute not allowed", error);
  }
  if (std::holds_alternative<TA_Anonymous>(w)) {
    if (attributes_combine(bound.at_attribute, c.root)) {
      bound.at_attribute = c.root;
    } else {
      report_error("", "conflicting attribution of type definition", error);
      bound.at_attribute = TA_Multi{};
    }
  } else if (is_unique(w)) {
    if (attributes_combine(TA_Unique{}, bound.at_attribute) || attributes_combine(TA_Unique{}, c.root)) {
      bound.at_attribute = TA_Unique{};
    } else {
      report_error("", "conflicting attribution of type definition", error);
      bound.at_attribute = TA_Multi{};
    }
  } else if (const auto* v = std::get_if<TA_Var>(&w)) {
    report_error(static_cast<const AttributeVar&>(*v), "attribute variable not allowed", error);
    bound.at_attribute = TA_Multi{};
  } else if (const auto* r = std::get_if<TA_RootVar>(&w)) {
    report_error(r->var(), "attribute variable not allowed", error);
    bound.at_attribute = TA_Multi{};
  }
  return bound;
}

// The result type of the constructors of definition i: the type applied to
// its left-hand-side variables, with the root attribute.
AType constructor_result_type(const CheckedTypeDef& td, const std::vector<ATypeVar>& lhs, TypeDefCheck& c) {
  TypeSymbIdent symb = newTypeSymbIdentCAF();
  symb.type_ident = td.td_name;
  symb.type_arity = td.td_arity;
  symb.type_index = Global<int32_t>{c.def_index, c.module};
  std::vector<AType> args;
  args.reserve(lhs.size());
  for (const ATypeVar& v : lhs) args.push_back(AType{v.atv_attribute, c.variable_nodes.node(v.atv_variable, c.arena)});
  return AType{c.root, shared_checked_application(TA{symb, std::move(args)}, c.cs.cs_applications, c.arena)};
}

void check_constructors(std::span<const DefinedSymbol> constructors, const std::vector<ATypeVar>& lhs,
                        const std::vector<AttributeVar>& attrs, const AType& result, std::vector<ConsDef>& cons_defs,
                        VarHeap& var_heap, TypeDefCheck& c) {
  SymbolTable& symbols = c.cs.cs_symbol_table;
  int32_t n = 0;
  std::vector<std::vector<TypeVarInfoPtr>>& vars_per_arg = c.used_types.ut_vars_per_arg;
  for (const DefinedSymbol& ds : constructors) {
    if (ds.ds_index < 0 || ds.ds_index >= count(cons_defs)) continue;
    // Changed in its place: nothing in the step reads the array, and the
    // arguments are bound before they are replaced.
    ConsDef& cons = at(cons_defs, ds.ds_index);
    std::vector<ATypeVar> exi = enter_exi_type_vars(cons.cons_exi_vars, c);
    // Each argument is bound and replaced in its place: binding reads the
    // type definitions only, never a constructor's type.
    SymbolType& type = cons.cons_type.edit();
    std::vector<AType>& args = type.st_args;
    // Grown, never shrunk, so that no list's room goes.
    if (vars_per_arg.size() < args.size()) vars_per_arg.resize(args.size());
    for (size_t k = 0; k < args.size(); ++k) vars_per_arg[k].clear();
    CompactVector<AttrInequality> inequalities;
    // From the last argument to the first, so that the first argument's
    // inequality comes first once the list is turned round.
    for (size_t k = args.size(); k-- > 0;) {
      args[k] = bind_def_atype(args[k], c);
      collect_arg_vars(lhs, symbols, vars_per_arg[k]);
      add_attribute_inequality(args[k].at_attribute, c.root, inequalities, c.cs.cs_error);
    }
    std::reverse(inequalities.begin(), inequalities.end());
    remove_atype_vars(cGlobalScope, exi, symbols);
    type.st_vars.clear();
    type.st_vars.reserve(lhs.size());
    for (const ATypeVar& v : lhs) type.st_vars.push_back(v.atv_variable);
    type.st_result = result;
    type.st_attr_vars = attrs;
    type.st_attr_env = std::move(inequalities);
    cons.cons_index = n++;
    cons.cons_aux_index = c.def_index;
    cons.cons_exi_vars = std::move(exi);
    cons.cons_arg_vars = ArgVarCells(std::span(vars_per_arg).first(args.size()));
    cons.cons_type_ptr = var_heap.newPtr(VarInfo(VI_Empty{}));
  }
}

// Note [Selectors of one record and field type share their checked type]
// A selector's checked type is made whole, not edited: until now its box
// may be shared with the selectors of other fields of the same type (Note
// [Selectors of one field type share their type] in parser/postparse.cpp),
// and every part of it but the strictness and the context is replaced, so
// copying the shared value first would be wasted. Two fields of one record
// whose checked types are the same node with no attribute to bound (the
// two Int fields of a point, say) have selectors of the very same type:
// the record's variables, the record, that field type, no inequality. They
// share one box, as a value shared until it is changed (Note [Values
// shared until they are changed] in core/general.h): a box of 128 bytes
// and its argument list less for each, one record selector's type in three
// in a large generated module of small records (4.4 MB at 1,000,000
// lines). Only fields before any quantified one are compared (a quantifier
// adds variables to the fields after it), and only with the first few
// distinct types of the record, so that a record of many fields costs no
// more per field than one of a few.
constexpr size_t kSharedSelectorTypes = 4;

struct SharedSelectorType {
  const Type* field = nullptr;
  StrictnessList strictness;
  SharedBox<SymbolType> box;
};

void make_selector_types(const RecordType& record, const std::vector<ConsDef>& cons_defs,
                         std::vector<SelectorDef>& selector_defs, VarHeap& var_heap, TypeDefCheck& c) {
  if (record.rt_constructor.ds_index < 0 || record.rt_constructor.ds_index >= count(cons_defs)) return;
  const ConsDef& cons = at(cons_defs, record.rt_constructor.ds_index);
  const SymbolType& cons_type = *cons.cons_type;
  // See Note [Selectors of one record and field type share their checked type].
  std::array<SharedSelectorType, kSharedSelectorTypes> shared;
  size_t shared_count = 0;
  // The variables of the constructor's type, and in front of them those
  // quantified by the fields read so far; copied only once a field
  // quantifies some.
  CompactVector<TypeVar> extended_vars;
  CompactVector<AttributeVar> extended_attrs;
  bool extended = false;
  const AType& r = cons_type.st_result;
  const size_t fields = std::min(record.rt_fields.size(), cons_type.st_args.size());
  for (size_t k = 0; k < fields; ++k) {
    const FieldSymbol& f = record.rt_fields[k];
    if (f.fs_index < 0 || f.fs_index >= count(selector_defs)) continue;
    AType field_type = cons_type.st_args[k];
    if (const auto* fa = std::get_if<TFA>(field_type.at_type)) {
      if (!extended) {
        extended_vars = cons_type.st_vars;
        extended_attrs = cons_type.st_attr_vars;
        extended = true;
      }
      for (const ATypeVar& v : fa->vars) {
        extended_vars.insert(extended_vars.begin(), v.atv_variable);
        if (const auto* a = std::get_if<TA_Var>(&v.atv_attribute)) extended_attrs.insert(extended_attrs.begin(), *a);
      }
      field_type = AType{field_type.at_attribute, fa->type};
    }
    SelectorDef& sd = at(selector_defs, f.fs_index);
    const SymbolType& old = *sd.sd_type;
    // A field of attribute Multi adds no inequality and reports nothing.
    const bool shareable =
        !extended && std::holds_alternative<TA_Multi>(field_type.at_attribute) && old.st_context.empty();
    const SharedSelectorType* same = nullptr;
    if (shareable)
      for (size_t j = 0; j < shared_count && same == nullptr; ++j)
        if (shared[j].field == field_type.at_type && shared[j].strictness == old.st_args_strictness)
          same = &shared[j];
    if (same != nullptr) {
      sd.sd_type = same->box;
    } else {
      const Type* field = field_type.at_type;
      SymbolType type{.st_vars = extended ? extended_vars : cons_type.st_vars,
                      .st_args = {r},
                      .st_args_strictness = old.st_args_strictness,
                      .st_arity = 1,
                      .st_result = std::move(field_type),
                      .st_context = old.st_context,
                      .st_attr_vars = extended ? extended_attrs : cons_type.st_attr_vars,
                      .st_attr_env = {}};
      add_attribute_inequality(type.st_result.at_attribute, r.at_attribute, type.st_attr_env, c.cs.cs_error);
      sd.sd_type = SharedBox<SymbolType>(std::move(type));
      if (shareable && shared_count < kSharedSelectorTypes)
        shared[shared_count++] = SharedSelectorType{field, sd.sd_type->st_args_strictness, sd.sd_type};
    }
    sd.sd_list = cons.cons_exi_vars;
    sd.sd_number = static_cast<int32_t>(k);
    sd.sd_type_index = c.def_index;
    sd.sd_type_ptr = var_heap.newPtr(VarInfo(VI_Empty{}));
  }
}

// The definition is read where it lies and changed only when its check is
// done: the check looks definitions up in the same array (this one too, for
// its arity when it uses itself), and the array does not change meanwhile.
void check_type_definition(int32_t i, int32_t module, CommonDefs& common, const std::vector<OvdModule>& modules,
                           Heaps& heaps, CheckState& cs, Arena& arena, UsedTypes& used_types) {
  CheckedTypeDef& td = at(common.com_type_defs, i);
  if (td.td_mark != -1) return;
  TypeHeaps& th = heaps.hp_type_heaps;
  std::vector<AttributeVar> attrs;
  TypeAttribute root = determine_root_attribute(td.td_attribute, td.td_name, td.td_args.size(), attrs, th);
  // See Note [Error contexts made in place] in check_helpers.h.
  push_error_admin(error_context(td.td_name, td.td_pos), cs);
  TypeDefCheck c{module, i, root, common.com_type_defs, modules, used_types, th, cs, arena};
  std::vector<ATypeVar> lhs = enter_type_vars(cGlobalScope, td.td_args, attrs, c);
  // The attribute variables of a definition, the last made first: the list
  // is turned round where it lies, nothing else holds it.
  std::reverse(attrs.begin(), attrs.end());
  std::vector<AttributeVar> td_attrs = std::move(attrs);
  Optional<TypeRhs> bound_rhs;
  if (const auto* alg = std::get_if<AlgType>(&td.td_rhs)) {
    check_constructors(alg->constructors, lhs, td_attrs, constructor_result_type(td, lhs, c), common.com_cons_defs,
                       heaps.hp_var_heap, c);
  } else if (const auto* record = std::get_if<RecordType>(&td.td_rhs)) {
    check_constructors(std::span<const DefinedSymbol>(&record->rt_constructor, 1), lhs, td_attrs,
                       constructor_result_type(td, lhs, c), common.com_cons_defs, heaps.hp_var_heap, c);
    make_selector_types(*record, common.com_cons_defs, common.com_selector_defs, heaps.hp_var_heap, c);
  } else if (const auto* syn = std::get_if<SynType>(&td.td_rhs)) {
    bound_rhs = TypeRhs(SynType{bind_def_atype(*syn, c)});
  } else if (const auto* abstract = std::get_if<AbstractSynType>(&td.td_rhs)) {
    bound_rhs = TypeRhs(AbstractSynType{abstract->properties, bind_def_atype(abstract->type, c)});
  }
  std::vector<GlobalIndex> used = collect_used_types(c);
  popErrorAdmin(cs);
  remove_atype_vars(cGlobalScope, lhs, cs.cs_symbol_table);
  if (bound_rhs) td.td_rhs = std::move(*bound_rhs);
  td.td_info_list = std::move(used);
  td.td_mark = i;
  td.td_args = std::move(lhs);
  td.td_attrs = std::move(td_attrs);
  td.td_attribute = std::move(root);
}

bool type_def_needs_check(int32_t module, const Optional<CopiedDefinitionsInfo>& copied, int32_t i) {
  if (!copied || copied->cdi_copied == nullptr) return true;
  const std::vector<bool>& flags = copied->cdi_copied->copied_type_defs;
  return !(module < copied->cdi_cached_modules && i < count(flags) && flags[static_cast<size_t>(i)]);
}

}  // namespace

void check_all_type_definitions(int32_t module, const Optional<CopiedDefinitionsInfo>& copied, CommonDefs& common,
                                const std::vector<OvdModule>& modules, Heaps& heaps, CheckState& cs, Arena& arena) {
  UsedTypes used_types;
  for (int32_t i = 0; i < count(common.com_type_defs); ++i)
    if (type_def_needs_check(module, copied, i))
      check_type_definition(i, module, common, modules, heaps, cs, arena, used_types);
}

// ---------------------------------------------------------------------------
// Class dictionaries

namespace {

// A dictionary's definitions while they are made.
struct Dictionary {
  CheckedTypeDef type_def;
  ConsDef cons_def;
  std::vector<SelectorDef> selector_defs;
};

// A new identifier of the name with a symbol-table cell of its own, so that
// it clashes with nothing. The cell is what is new, not the text: the
// identifier shares the name's text, which lives as long as the class or
// member it names and so as long as the dictionary (three copies of the
// text a class took 1.5 MB of the module's arena at 1,000,000 lines).
Ident dictionary_ident(const Ident& name, SymbolTable& symbols) {
  return Ident{name.id_name, symbols.newPtr(EmptySymbolTableEntryCAF().boxed_symbol_table_entry)};
}

// The fields of a class's dictionary: one per member, then one per context.
int32_t dictionary_field_count(const ClassDef& cd) { return count(cd.class_members) + count(cd.class_list); }

// Note [One placeholder for the dictionaries' types]
// A dictionary's type is applied to a placeholder for each class argument,
// and each field of a member gets a placeholder type; every one is the
// empty node, and a node is a value that no phase changes or tells apart
// from an equal one by its address (Note [One node per identifier] in
// parser/parse_expressions.cpp). A node made for each of them took two
// nodes of the module's arena for a class of one member, which the module
// keeps to the end of the run; so the dictionaries of a module share one,
// made when the first of them asks for it.
class DictionaryNodes {
 public:
  explicit DictionaryNodes(Arena& arena) : arena(arena) {}
  AType placeholder_type() {
    if (empty_ == nullptr) empty_ = arena.make<Type>(TE{});
    return AType{TA_Multi{}, empty_};
  }
  std::vector<AType> placeholder_arg_types(int32_t n) {
    std::vector<AType> types;
    for (int32_t i = 0; i < n; ++i) types.push_back(placeholder_type());
    return types;
  }

  Arena& arena;

 private:
  const Type* empty_ = nullptr;
};

const ClassDef* superclass_def(const TCClass& c, int32_t module, const std::vector<ClassDef>& classes,
                               const std::vector<OvdModule>& modules) {
  const int32_t index = c.glob_object.ds_index;
  if (c.glob_module < 0 || index < 0) return nullptr;
  const std::vector<ClassDef>& defs =
      c.glob_module == module ? classes : at(modules, c.glob_module).ovd_common.com_class_defs;
  if (index >= count(defs)) return nullptr;
  return &defs[static_cast<size_t>(index)];
}

// The field of a class context: named after the superclass and typed with
// its dictionary type, or named after the class of a generic at its kind
// and typed with the placeholder. A context left unbound by an error gets
// the placeholder type.
std::pair<Ident, AType> context_dictionary_field(const TypeContext& context, int32_t module,
                                                 const std::vector<ClassDef>& classes,
                                                 const std::vector<OvdModule>& modules, DictionaryNodes& nodes) {
  if (const auto* c = std::get_if<TCClass>(&context.tc_class)) {
    const ClassDef* super = superclass_def(*c, module, classes, modules);
    if (super == nullptr) return {c->glob_object.ds_ident, nodes.placeholder_type()};
    TypeSymbIdent symb = newTypeSymbIdentCAF();
    symb.type_ident = super->class_dictionary.ds_ident;
    symb.type_arity = super->class_arity;
    symb.type_index = Global<int32_t>{super->class_dictionary.ds_index, c->glob_module};
    return {super->class_name,
            AType{TA_Multi{}, nodes.arena.make<Type>(TA{symb, nodes.placeholder_arg_types(super->class_arity)})}};
  }
  const auto& g = std::get<TCGeneric>(context.tc_class);
  return {generic_class_ident(g, nodes.arena), nodes.placeholder_type()};
}

// Note [Dictionary entries hold no definitions]
// The builder hands a dictionary's type, constructor and fields back to its
// caller, which puts them straight into the module's arrays; nothing looks
// them up through the names. The entries it writes (STE_DictType,
// STE_DictCons, STE_DictField, with the index and the global level -1)
// only mark the names as the dictionary's, so they hold no copy of the
// definitions: a copy was a whole type per name that nothing read, and an
// empty kind is made once for the whole run.
Dictionary enter_dictionary_symbols(int32_t position, int32_t module, Indexes& ix, std::vector<ClassDef>& classes,
                                    const std::vector<OvdModule>& modules, VarHeap& var_heap, SymbolTable& symbols,
                                    DictionaryNodes& nodes) {
  Arena& arena = nodes.arena;
  const ClassDef& cd = at(classes, position);
  const Ident type_ident = dictionary_ident(cd.class_name, symbols);
  const Ident cons_ident = dictionary_ident(cd.class_name, symbols);
  // The fields' types, in field order, become the constructor's arguments;
  // a field is named after its member, or after its context (most classes
  // have none).
  std::vector<AType> field_types;
  field_types.reserve(cd.class_members.size() + cd.class_list.size());
  for (size_t k = 0; k < cd.class_members.size(); ++k) field_types.push_back(nodes.placeholder_type());
  std::vector<Ident> context_names;
  // See Note [Empty lists are not asked for room].
  if (!cd.class_list.empty()) context_names.reserve(cd.class_list.size());
  for (const TypeContext& context : cd.class_list) {
    auto [name, type] = context_dictionary_field(context, module, classes, modules, nodes);
    context_names.push_back(name);
    field_types.push_back(std::move(type));
  }
  const auto field_name = [&](size_t k) -> const Ident& {
    return k < cd.class_members.size() ? cd.class_members[k].ds_ident : context_names[k - cd.class_members.size()];
  };
  const int32_t n = count(field_types);

  TypeSymbIdent symb = newTypeSymbIdentCAF();
  symb.type_ident = type_ident;
  symb.type_arity = cd.class_arity;
  symb.type_index = Global<int32_t>{ix.next_type_index, module};
  const AType dictionary_type{TA_Multi{}, arena.make<Type>(TA{symb, nodes.placeholder_arg_types(cd.class_arity)})};

  Dictionary d;
  RecordType record{DefinedSymbol{cons_ident, n, ix.next_cons_index}, {}, false};
  record.rt_fields.reserve(field_types.size());
  d.selector_defs.reserve(field_types.size());
  for (int32_t k = 0; k < n; ++k) {
    const AType& field_type = field_types[static_cast<size_t>(k)];
    const Ident field_ident = dictionary_ident(field_name(static_cast<size_t>(k)), symbols);
    const int32_t selector = ix.next_field_index + k;
    record.rt_fields.push_back(FieldSymbol{field_ident, field_ident, selector});
    SelectorDef sd;
    sd.sd_symb = field_ident;
    sd.sd_field = field_ident;
    sd.sd_type.edit().st_args = {dictionary_type};
    sd.sd_type.edit().st_args_strictness = first_n_strict(1);
    sd.sd_type.edit().st_arity = 1;
    sd.sd_type.edit().st_result = field_type;
    sd.sd_number = k;
    sd.sd_type_index = ix.next_type_index;
    sd.sd_type_ptr = var_heap.newPtr(VarInfo(VI_Empty{}));
    sd.sd_pos = NoPos{};
    symbols.writePtr(field_ident.id_info, SymbolTableEntry{STE_DictField{}, selector, -1, {}});
    d.selector_defs.push_back(std::move(sd));
  }

  ConsDef& cons = d.cons_def;
  cons.cons_symb = cons_ident;
  SymbolType& type = cons.cons_type.edit();
  type.st_args = std::move(field_types);
  type.st_args_strictness = first_n_strict(n);
  type.st_arity = n;
  type.st_result = dictionary_type;
  cons.cons_priority = NoPrio{};
  cons.cons_index = 0;
  cons.cons_aux_index = ix.next_type_index;
  cons.cons_type_ptr = var_heap.newPtr(VarInfo(VI_Empty{}));
  cons.cons_pos = NoPos{};
  symbols.writePtr(cons_ident.id_info, SymbolTableEntry{STE_DictCons{}, ix.next_cons_index, -1, {}});

  CheckedTypeDef& td = d.type_def;
  td.td_name = type_ident;
  td.td_mark = ix.next_type_index;
  td.td_arity = 0;
  td.td_rhs = std::move(record);
  td.td_pos = NoPos{};
  symbols.writePtr(type_ident.id_info,
                   SymbolTableEntry{STE_DictType{}, ix.next_type_index, -1, {}});

  ClassDef& changed = at(classes, position);
  changed.class_dictionary = DefinedSymbol{type_ident, changed.class_dictionary.ds_arity, ix.next_type_index};
  ix.next_type_index += 1;
  ix.next_cons_index += 1;
  ix.next_field_index += n;
  return d;
}

}  // namespace

namespace {

// Where the dictionaries numbered after the module's definitions go, in
// the order they are made: lists of their own, or the module's arrays.
struct DictionaryLists {
  std::vector<CheckedTypeDef>& types;
  std::vector<ConsDef>& conses;
  std::vector<SelectorDef>& selectors;
};

void collect_dictionary_into_lists(Dictionary&& d, DictionaryLists made) {
  made.types.push_back(std::move(d.type_def));
  made.conses.push_back(std::move(d.cons_def));
  for (SelectorDef& sd : d.selector_defs) made.selectors.push_back(std::move(sd));
}

// A dictionary whose type index lies below the bound was declared by the
// definition module: its type, its constructor and its fields go to their
// places in the arrays. The others go to the lists.
void collect_dictionary_by_index(Dictionary&& d, int32_t bound, CommonDefs& common, DictionaryLists made) {
  if (d.type_def.td_mark >= bound) {
    collect_dictionary_into_lists(std::move(d), made);
    return;
  }
  const auto* record = std::get_if<RecordType>(&d.type_def.td_rhs);
  if (record == nullptr) internal_error("Run time error, selector does not match");
  at(common.com_cons_defs, record->rt_constructor.ds_index) = std::move(d.cons_def);
  for (size_t k = 0; k < record->rt_fields.size(); ++k)
    at(common.com_selector_defs, record->rt_fields[k].fs_index) = std::move(d.selector_defs[k]);
  at(common.com_type_defs, d.type_def.td_mark) = std::move(d.type_def);
}

}  // namespace

// Note [Dictionaries of an implementation module]
// An implementation module whose definition module declares classes makes
// the dictionaries of those classes (its first ones, position by position)
// under the numbers the definition module gave them, their constructors and
// fields numbered after the definition module's: their places in the
// arrays are those of a module renumbered in the order of its definition
// module. The dictionaries of its other classes are numbered after its
// definitions and appended. A declared class whose dictionary does not fit
// the places its definition module made (another number of members or
// contexts, which the comparison with the definition module reports) is
// numbered and appended as the module's other classes are, and leaves its
// places as they were.
namespace {

void make_class_dictionaries(int32_t module, bool is_ovd, CommonDefs& common, const std::vector<OvdModule>& modules,
                             Heaps& heaps, CheckState& cs, Arena& arena, DictionaryLists made) {
  const Indexes first{count(common.com_type_defs), count(common.com_cons_defs), count(common.com_selector_defs)};
  std::vector<ClassDef>& classes = common.com_class_defs;
  // See Note [One placeholder for the dictionaries' types].
  DictionaryNodes nodes(arena);
  auto build = [&](int32_t i, Indexes& ix) {
    return enter_dictionary_symbols(i, module, ix, classes, modules, heaps.hp_var_heap, cs.cs_symbol_table, nodes);
  };
  if (is_ovd) {
    Indexes ix = first;
    for (int32_t i = 0; i < count(classes); ++i) collect_dictionary_into_lists(build(i, ix), made);
  } else {
    // See Note [Dictionaries of an implementation module].
    const OvdModule& own = at(modules, module);
    const std::vector<ClassDef>& declared = own.ovd_common.com_class_defs;
    const int32_t nr_declared = std::min(count(declared), count(classes));
    // The definition module's own constructors and fields, without its
    // dictionaries'.
    Indexes declared_ix{first.next_type_index,
                        count(own.ovd_common.com_cons_defs) - own.ovd_dictionary_info.dict_cons_count,
                        count(own.ovd_common.com_selector_defs) - own.ovd_dictionary_info.dict_selector_count};
    std::vector<Indexes> places(static_cast<size_t>(nr_declared));
    std::vector<bool> fits(static_cast<size_t>(nr_declared), false);
    for (int32_t i = 0; i < nr_declared; ++i) {
      const int32_t fields = dictionary_field_count(at(declared, i));
      const Indexes place{at(declared, i).class_dictionary.ds_index, declared_ix.next_cons_index,
                          declared_ix.next_field_index};
      fits[static_cast<size_t>(i)] = dictionary_field_count(at(classes, i)) == fields && place.next_type_index >= 0 &&
                                     place.next_type_index < first.next_type_index && place.next_cons_index >= 0 &&
                                     place.next_cons_index < first.next_cons_index &&
                                     place.next_field_index >= 0 &&
                                     place.next_field_index + fields <= first.next_field_index;
      places[static_cast<size_t>(i)] = place;
      at(classes, i).class_dictionary.ds_index = fits[static_cast<size_t>(i)] ? place.next_type_index : -1;
      declared_ix.next_cons_index += 1;
      declared_ix.next_field_index += fields;
    }
    int32_t next = first.next_type_index;
    for (ClassDef& c : classes)
      if (c.class_dictionary.ds_index == -1) c.class_dictionary.ds_index = next++;
    // Each dictionary goes to its place as soon as it is made: making one
    // reads the classes and the definition modules only, never the arrays
    // of types, constructors and fields that it is put into.
    for (int32_t i = 0; i < nr_declared; ++i) {
      if (!fits[static_cast<size_t>(i)]) continue;
      Indexes ix = places[static_cast<size_t>(i)];
      collect_dictionary_by_index(build(i, ix), first.next_type_index, common, made);
    }
    Indexes ix = first;
    for (int32_t i = 0; i < count(classes); ++i) {
      const int32_t index = at(classes, i).class_dictionary.ds_index;
      if (first.next_type_index <= index && index < next)
        collect_dictionary_by_index(build(i, ix), first.next_type_index, common, made);
    }
  }
}

}  // namespace

// Note [Dictionaries made in the module's arrays]
// The module's arrays have room for the dictionaries (Note [Room for the
// class dictionaries] in parser/postparse.cpp), and making one reads the
// classes and the definition modules only, never the arrays of types,
// constructors and fields it is put into. So the check of a module puts
// each dictionary numbered after the module's definitions at the end of
// the arrays as it is made, in the order the lists would have had: lists of
// their own held a copy of every dictionary's records (8 MB at 1,000,000
// lines) until they were appended.
DictionaryInfo check_classes_and_append_dictionaries(int32_t module, bool is_ovd, CommonDefs& common,
                                                     const std::vector<OvdModule>& modules, Heaps& heaps,
                                                     CheckState& cs, Arena& arena) {
  const DictionaryInfo before{count(common.com_type_defs), count(common.com_cons_defs),
                              count(common.com_selector_defs)};
  make_class_dictionaries(
      module, is_ovd, common, modules, heaps, cs, arena,
      DictionaryLists{common.com_type_defs, common.com_cons_defs, common.com_selector_defs});
  return DictionaryInfo{count(common.com_type_defs) - before.dict_type_count,
                        count(common.com_cons_defs) - before.dict_cons_count,
                        count(common.com_selector_defs) - before.dict_selector_count};
}

ClassDictionaries create_dictionaries_of_new_classes(int32_t module, CommonDefs& common,
                                                     const std::vector<OvdModule>& modules, VarHeap& var_heap,
                                                     SymbolTable& symbols, Arena& arena) {
  Indexes ix{count(common.com_type_defs), count(common.com_cons_defs), count(common.com_selector_defs)};
  ClassDictionaries made;
  // See Note [One placeholder for the dictionaries' types].
  DictionaryNodes nodes(arena);
  for (int32_t i = 0; i < count(common.com_class_defs); ++i) {
    if (at(common.com_class_defs, i).class_dictionary.ds_index != -1) continue;
    collect_dictionary_into_lists(
        enter_dictionary_symbols(i, module, ix, common.com_class_defs, modules, var_heap, symbols, nodes),
        DictionaryLists{made.cd_types, made.cd_conses, made.cd_selectors});
  }
  made.cd_counts = DictionaryInfo{count(made.cd_types), count(made.cd_conses), count(made.cd_selectors)};
  return made;
}

// ---------------------------------------------------------------------------
// Types of dynamics

namespace {

// A quantified variable of a dynamic bound at the level with a fresh cell
// (and added to the bound ones); a name bound at that level or below
// already is reported and kept as written.
ATypeVar bind_dynamic_quantified_var(int32_t level, const ATypeVar& qv, std::vector<TypeVar>& bound_vars,
                                     TypeHeaps& heaps, CheckState& cs) {
  const TypeAttribute& a = qv.atv_attribute;
  if (!std::holds_alternative<TA_None>(a) && !std::holds_alternative<TA_Unique>(a) &&
      !std::holds_alternative<TA_Multi>(a))
    report_error(a, "attribute not allowed in type of dynamic", cs.cs_error);
  const TypeVar& v = qv.atv_variable;
  const SymbolTableEntry& e = entry_of(v.tv_name.id_info, cs.cs_symbol_table);
  if (!holds<STE_Empty>(e.ste_kind) && e.ste_def_level <= level) {
    report_ident_error(v.tv_name, "type variable already defined", cs.cs_error);
    return qv;
  }
  const TypeVar bound{v.tv_name, heaps.th_vars.newPtr(TypeVarInfo(TVI_Empty{}))};
  enter_hiding(v.tv_name.id_info, STE_TypeVariable{bound.tv_info_ptr}, -1, level, cs.cs_symbol_table);
  bound_vars.push_back(bound);
  return ATypeVar{a, bound};
}

// The written type of one dynamic checked at the level, and the variables
// first met in it that are neither quantified nor circumflexed (in the
// order met), which stay bound for the caller.
struct CheckedDynamicType {
  DynamicType type;
  std::vector<TypeVar> other_vars;
};

CheckedDynamicType check_dynamic_type(int32_t level, const DynamicType& written, WrittenTypeState& s) {
  std::vector<ATypeVar> quantified;
  std::vector<TypeVar> bound;
  for (const ATypeVar& qv : written.dt_quantified_vars)
    quantified.push_back(bind_dynamic_quantified_var(level, qv, bound, s.wt_heaps, s.cs));
  s.oti = OpenTypeInfo{};
  const AType type = check_written_atype(level, DemandedAttrKind::DAK_Ignore, written.dt_type, s);
  if (!s.oti.oti_all_attrs.empty())
    report_ident_error(s.oti.oti_all_attrs.back().av_name, "type attribute variable not allowed", s.cs.cs_error);
  removeVariablesFromSymbolTable(level, bound, s.cs.cs_symbol_table);
  remove_attributes_from_symbol_table(s.oti.oti_all_attrs, s.cs.cs_symbol_table);
  for (const TypeVar& v : s.oti.oti_gtv_vars) s.wt_heaps.th_vars.writePtr(v.tv_info_ptr, TypeVarInfo(TVI_Empty{}));
  return CheckedDynamicType{DynamicType{std::move(quantified), s.oti.oti_gtv_vars, type}, s.oti.oti_all_vars};
}

// "[" the variables "] ", the most recent first.
std::string variable_list_text(const std::vector<TypeVar>& vars) {
  File f = File::memory();
  f << "[";
  for (auto it = vars.rbegin(); it != vars.rend(); ++it) {
    if (it != vars.rbegin()) f << ", ";
    f << *it;
  }
  f << "] ";
  return f.contents();
}

void check_dynamic(int32_t level, ExprInfoPtr ptr, WrittenTypeState& s, ExpressionHeap& expressions);

void check_nested_dynamics(int32_t level, const std::vector<ExprInfoPtr>& nested, WrittenTypeState& s,
                           ExpressionHeap& expressions) {
  for (ExprInfoPtr p : nested) check_dynamic(level + 1, p, s, expressions);
}

// Note [The cells of dynamics]
// The body check leaves every dynamic in a cell of the expression heap: a
// dynamic pattern as EI_DynamicType, a dynamic expression as
// EI_UnmarkedDynamic (its type optional), each with the dynamics nested in
// it. Checking a pattern's type rewrites its cell as EI_DynamicTypeWithVars
// with the pattern's own variables, which stay bound while its nested
// dynamics are checked one level deeper; an expression's variables must
// all be quantified or circumflexed, and after a report its nested
// dynamics keep their unchecked cells.
void check_dynamic(int32_t level, ExprInfoPtr ptr, WrittenTypeState& s, ExpressionHeap& expressions) {
  const ExprInfo info = expressions.readPtr(ptr);
  if (const auto* pattern = std::get_if<EI_DynamicType>(&info)) {
    CheckedDynamicType checked = check_dynamic_type(level, *pattern->type, s);
    check_nested_dynamics(level, pattern->nested, s, expressions);
    removeVariablesFromSymbolTable(level, checked.other_vars, s.cs.cs_symbol_table);
    expressions.writePtr(ptr, ExprInfo(EI_DynamicTypeWithVars{std::move(checked.other_vars), std::move(checked.type),
                                                              pattern->nested}));
    return;
  }
  const auto* dynamic = std::get_if<EI_UnmarkedDynamic>(&info);
  if (dynamic == nullptr) rule_does_not_match_on_stdout("check_dynamic", "checktypes");
  if (!dynamic->type) {
    check_nested_dynamics(level, dynamic->nested, s, expressions);
    return;
  }
  CheckedDynamicType checked = check_dynamic_type(level, *dynamic->type, s);
  const bool reported = !checked.other_vars.empty();
  if (reported) {
    report_error(variable_list_text(checked.other_vars), "type variable(s) not defined", s.cs.cs_error);
    removeVariablesFromSymbolTable(level, checked.other_vars, s.cs.cs_symbol_table);
  }
  expressions.writePtr(ptr, ExprInfo(EI_UnmarkedDynamic{Yes(std::move(checked.type)), dynamic->nested}));
  if (!reported) check_nested_dynamics(level, dynamic->nested, s, expressions);
}

// The circumflexed variables of every checked dynamic of the tree, a
// dynamic before those nested in it. A pattern left unchecked below a
// reported expression (see Note [The cells of dynamics]) is passed by with
// what is nested in it: the module fails anyway.
template <class Action>
void walk_circumflexed_vars(ExprInfoPtr ptr, const ExpressionHeap& expressions, const Action& action) {
  const ExprInfo& info = expressions.readPtr(ptr);
  std::span<const ExprInfoPtr> nested;
  if (const auto* dynamic = std::get_if<EI_UnmarkedDynamic>(&info)) {
    if (dynamic->type) action(dynamic->type->dt_checked_vars);
    nested = dynamic->nested;
  } else if (const auto* pattern = std::get_if<EI_DynamicTypeWithVars>(&info)) {
    action(pattern->type->dt_checked_vars);
    nested = std::span<const ExprInfoPtr>(pattern->nested.data(), pattern->nested.size());
  } else if (std::holds_alternative<EI_DynamicType>(info)) {
    return;
  } else {
    rule_does_not_match_on_stdout("walk_circumflexed_vars", "checktypes");
  }
  const std::vector<ExprInfoPtr> children(nested.begin(), nested.end());
  for (ExprInfoPtr p : children) walk_circumflexed_vars(p, expressions, action);
}

}  // namespace

void check_dynamic_types(const std::vector<ExprInfoPtr>& dynamics, int32_t level, int32_t module,
                         const CommonDefs& common, const std::vector<OvdModule>& modules, Heaps& heaps,
                         CheckState& cs, Arena& arena) {
  WrittenTypeState s{module,        OpenTypeSymbols{common.com_type_defs, modules}, common.com_class_defs,
                     heaps.hp_type_heaps, cs, arena, {}};
  for (ExprInfoPtr p : dynamics) check_dynamic(level, p, s, heaps.hp_expression_heap);
}

// Note [Circumflexed variables of a typed function]
// The variables of a function's written type are entered at level 0 while
// its dynamics are checked: no ordinary variable of a dynamic sees them,
// only a circumflexed one. A circumflexed variable of another name gets an
// entry of its own at level 0 (see the binding of circumflexed variables
// below every ordinary one); when the function's variables have left the
// symbol table again, such an entry is still there, which tells that the
// variable is none of the function's.
void check_type_of_function(const SymbolType* fun_type, const std::vector<ExprInfoPtr>& dynamics,
                            int32_t module, const CommonDefs& common, const std::vector<OvdModule>& modules,
                            Heaps& heaps, CheckState& cs, Arena& arena) {
  SymbolTable& symbols = cs.cs_symbol_table;
  if (dynamics.empty()) {
    // Nothing would see the variables' entries, which would only be made
    // and given back; their cells are emptied all the same.
    if (fun_type)
      for (const TypeVar& v : fun_type->st_vars)
        heaps.hp_type_heaps.th_vars.writePtr(v.tv_info_ptr, TypeVarInfo(TVI_Empty{}));
    return;
  }
  if (fun_type) {
    // See Note [Circumflexed variables of a typed function].
    // A bound variable starts with an empty cell, which tells a dynamic
    // that meets it circumflexed that it is the first to share it.
    for (const TypeVar& v : fun_type->st_vars) {
      heaps.hp_type_heaps.th_vars.writePtr(v.tv_info_ptr, TypeVarInfo(TVI_Empty{}));
      enter_hiding(v.tv_name.id_info, STE_TypeVariable{v.tv_info_ptr}, -1, 0, symbols);
    }
  }
  check_dynamic_types(dynamics, cGlobalScope, module, common, modules, heaps, cs, arena);
  if (fun_type) removeVariablesFromSymbolTable(0, fun_type->st_vars, symbols);
  const auto release = [&](const std::vector<TypeVar>& vars) {
    for (const TypeVar& v : vars) {
      const SymbolTableEntry e = entry_of(v.tv_name.id_info, symbols);
      if (holds<STE_Empty>(e.ste_kind)) continue;
      if (fun_type) report_ident_error(v.tv_name, "global type variable not used in type of the function", cs.cs_error);
      symbols.writePtr(v.tv_name.id_info, *e.ste_previous);
    }
  };
  for (ExprInfoPtr p : dynamics) walk_circumflexed_vars(p, heaps.hp_expression_heap, release);
}

}  // namespace ovc
