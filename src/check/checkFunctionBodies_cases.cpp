// Function body checking: the small builders, the predefined symbols the
// checked forms refer to, and what turns checked patterns into cases and
// lets: the argument patterns of an alternative, the alternatives of a case
// expression merged into one case, node patterns into bindings, and array
// patterns into element selections.

#include <algorithm>
#include <utility>
#include <vector>

#include "check/checkFunctionBodies_private.h"
#include "core/StdCompare.h"
#include "core/syntax_print.h"

namespace ovc::cfb {

namespace {

// The predefined module keeps number 1 (see "Module numbers" in the design
// notes); its constructors carry their predefined number less 43.
constexpr int32_t kPredefinedModule = 1;
constexpr int32_t kConsNumberOffset = PD_ConsSymbol;

int32_t predefined_number(const DefinedSymbol& ds) { return ds.ds_index + kConsNumberOffset; }

FreeVar free_var(const Ident& name, VarInfoPtr ptr, int32_t level = -1) { return FreeVar{level, name, ptr, 0}; }

LetBind let_bind(const FreeVar& v, const Expression* src, const Position& pos = NoPos{}) {
  return LetBind{v, src, pos};
}

}  // namespace

// ===========================================================================
// Small builders

}  // namespace ovc::cfb

namespace ovc {
GeneratedNames::GeneratedNames(Arena& arena)
    : x(arena.ident("_x")),
      wc(arena.ident("wc")),
      a(arena.ident("_a")),
      case_var(arena.ident("_case_var")),
      erroneous(arena.ident("** ERRONEOUS **")),
      no_name(arena.ident("")),
      guard(arena.ident("guard")),
      node_definition(arena.ident("node definition")) {}
}  // namespace ovc

namespace ovc::cfb {

FreeVar fresh_free_var(const Ident& name, BodyCheck& bc) { return free_var(name, new_var_ptr(bc)); }

BoundVar bound_var_of_free_var(const FreeVar& fv, BodyCheck& bc) { return new_bound_var(fv.fv_name, fv.fv_info_ptr, bc); }

const Expression* var_expr(const FreeVar& fv, BodyCheck& bc) { return mk(bc, Var{bound_var_of_free_var(fv, bc)}); }

const Expression* make_let_expression(LetBindsView strict, LetBindsView lazy, const Expression* body,
                                      const Position& pos, BodyCheck& bc) {
  if (strict.empty() && lazy.empty()) return body;
  return mk(bc, Let{LetBinds(bc.arena, strict.data(), strict.size()), LetBinds(bc.arena, lazy.data(), lazy.size()),
                    body, new_expr_ptr(bc), pos});
}

// ===========================================================================
// Predefined symbols

Global<DefinedSymbol> lookup_predefined_global(int32_t symbol_index, int32_t module_index,
                                               const STE_Kind& required_kind, int32_t arity, BodyCheck& bc) {
  const Ident& module_ident = bc.idents[module_index];
  const SymbolTableEntry& module_entry = entry_of(module_ident, bc);
  if (!equal_ste_kind(STE_Kind(STE_ClosedModule{}), module_entry.ste_kind)) {
    report_error(module_ident, "not imported", bc.cs.cs_error);
    return Global<DefinedSymbol>{DefinedSymbol{bc.names.erroneous, arity, -1}, -1};
  }
  const int32_t m = module_entry.ste_index;
  const Ident& symbol_ident = bc.idents[symbol_index];
  const SymbolTableEntry& entry = entry_of(symbol_ident, bc);
  int32_t index = -1;
  const auto* imported = std::get_if<STE_Imported>(&entry.ste_kind);
  if (equal_ste_kind(required_kind, entry.ste_kind)) {
    index = entry.ste_index;
  } else if (imported != nullptr && imported->module == m && equal_ste_kind(required_kind, *imported->kind)) {
    index = entry.ste_index;
  } else {
    report_error(symbol_ident, "undefined", bc.cs.cs_error);
  }
  return Global<DefinedSymbol>{DefinedSymbol{symbol_ident, arity, index}, m};
}

// Note [Tuples of more components than the predefined ones]
// The reader takes a tuple of any number of components, while the
// predefined module defines the tuple constructors of 2 to 32 only; the
// constructor of n components stands at the predefined index 55 + n, and
// past 32 that index holds another symbol, or none. A tuple of more is a
// tuple constructor the predefined module does not define: it is reported
// as such a symbol is, "_Tuple" and its arity with "undefined", and
// checking goes on with a constructor of index -1 in that module, which
// nothing later looks up while the module has errors.
Global<DefinedSymbol> lookup_tuple_constructor(int32_t n, BodyCheck& bc) {
  if (n < 2) internal_error("checkFunctionBodies: a tuple of no tuple arity");
  if (n <= PD_MaxTupleArity)
    return lookup_predefined_global(tupleConsIndex(n), PD_PredefinedModule, STE_Constructor{}, n, bc);
  const Ident& module_ident = bc.idents[PD_PredefinedModule];
  const SymbolTableEntry& module_entry = entry_of(module_ident, bc);
  if (!equal_ste_kind(STE_Kind(STE_ClosedModule{}), module_entry.ste_kind)) {
    report_error(module_ident, "not imported", bc.cs.cs_error);
    return Global<DefinedSymbol>{DefinedSymbol{bc.names.erroneous, n, -1}, -1};
  }
  report_error("_Tuple" + std::to_string(n), "undefined", bc.cs.cs_error);
  return Global<DefinedSymbol>{DefinedSymbol{bc.names.erroneous, n, -1}, module_entry.ste_index};
}

bool is_tuple_constructor(bool same_module, const Global<DefinedSymbol>& first_tuple, int32_t index) {
  if (!same_module) return false;
  const int32_t first = first_tuple.glob_object.ds_index;
  return first <= index && index <= first + (PD_MaxTupleArity - 2);
}

namespace {

// The symbols of one list kind: the decons member's identifier, the module
// number of the strict-lists module and the cons, decons and nil members
// there. Every use marks the strict-lists module as needed.
struct ListKindSymbols {
  Ident decons_ident;
  int32_t module = -1;
  int32_t cons = -1;
  int32_t decons = -1;
  int32_t nil = -1;
};

ListKindSymbols list_kind_symbols(int32_t cons, int32_t decons, int32_t nil, BodyCheck& bc) {
  const PredefinedSymbols& p = bc.cs.cs_predefined;
  bc.cs.cs_x.csx_needed_modules |= kNeedsSystemStrictLists;
  return ListKindSymbols{bc.idents[decons], p[PD_SystemStrictLists].pds_def, p[cons].pds_def, p[decons].pds_def,
                         p[nil].pds_def};
}

ListKindSymbols overloaded_list_symbols(BodyCheck& bc) { return list_kind_symbols(PD_cons, PD_decons, PD_nil, bc); }
ListKindSymbols unboxed_tail_strict_list_symbols(BodyCheck& bc) {
  return list_kind_symbols(PD_cons_uts, PD_decons_uts, PD_nil_uts, bc);
}
ListKindSymbols unboxed_list_symbols(BodyCheck& bc) { return list_kind_symbols(PD_cons_u, PD_decons_u, PD_nil_u, bc); }

ListKindSymbols symbols_of_kind(ListKind kind, BodyCheck& bc) {
  switch (kind) {
    case ListKind::Unboxed: return unboxed_list_symbols(bc);
    case ListKind::UnboxedTailStrict: return unboxed_tail_strict_list_symbols(bc);
    case ListKind::Overloaded: return overloaded_list_symbols(bc);
  }
  internal_error("checkFunctionBodies, symbols_of_kind: no such list kind");
}

const Expression* decons_application(const ListKindSymbols& s, ExprArgs args, BodyCheck& bc) {
  SymbIdent symb{s.decons_ident, SK_OverloadedFunction{Global<int32_t>{s.decons, s.module}}};
  return mk(bc, App{symb, args, new_use_ptr(bc)});
}

// The list kind of a predefined constructor number, if it is one of the
// constructors that need one.
Optional<ListKind> list_kind_of_constructor(int32_t number) {
  switch (number) {
    case PD_UnboxedConsSymbol:
    case PD_UnboxedNilSymbol: return ListKind::Unboxed;
    case PD_UnboxedTailStrictConsSymbol:
    case PD_UnboxedTailStrictNilSymbol: return ListKind::UnboxedTailStrict;
    case PD_OverloadedConsSymbol:
    case PD_OverloadedNilSymbol: return ListKind::Overloaded;
    default: return No;
  }
}

ListKind kind_of(const OverloadedListType& t) {
  return std::visit(overloaded{[](const UnboxedList&) { return ListKind::Unboxed; },
                               [](const UnboxedTailStrictList&) { return ListKind::UnboxedTailStrict; },
                               [](const OverloadedList&) { return ListKind::Overloaded; }},
                    t);
}

}  // namespace

std::pair<OverloadedListType, const Expression*> make_overloaded_list_type(ListKind kind,
                                                                           const Global<int32_t>& list_type,
                                                                           BodyCheck& bc) {
  const ListKindSymbols s = symbols_of_kind(kind, bc);
  const Expression* decons = decons_application(s, {}, bc);
  const OverloadedListInfo info{list_type, s.module, s.decons, s.nil};
  switch (kind) {
    case ListKind::Unboxed: return {OverloadedListType(UnboxedList{info}), decons};
    case ListKind::UnboxedTailStrict: return {OverloadedListType(UnboxedTailStrictList{info}), decons};
    case ListKind::Overloaded: break;
  }
  return {OverloadedListType(OverloadedList{info}), decons};
}

CasePatterns case_patterns_of_constructor(const DefinedSymbol& cons, int32_t type_index, int32_t module,
                                          AlgebraicAlternatives alternatives, BodyCheck& bc) {
  const Global<int32_t> type{type_index, module};
  if (module == kPredefinedModule) {
    if (Optional<ListKind> kind = list_kind_of_constructor(predefined_number(cons))) {
      auto [list_type, decons] = make_overloaded_list_type(*kind, type, bc);
      return OverloadedListPatterns{std::move(list_type), decons, alternatives};
    }
  }
  return AlgebraicPatterns{type, alternatives};
}

BasicType basic_value_type(const BasicValue& value, BodyCheck& bc) {
  return std::visit(overloaded{
                        [](const BVI&) { return BasicType(BT_Int{}); },
                        [](const BVInt&) { return BasicType(BT_Int{}); },
                        [](const BVC&) { return BasicType(BT_Char{}); },
                        [](const BVB&) { return BasicType(BT_Bool{}); },
                        [](const BVR&) { return BasicType(BT_Real{}); },
                        [&](const BVS&) {
                          const Global<DefinedSymbol> g =
                              lookup_predefined_global(PD_StringType, PD_PredefinedModule, STE_Type{}, 0, bc);
                          TypeSymbIdent symb{g.glob_object.ds_ident, g.glob_object.ds_arity,
                                             Global<int32_t>{g.glob_object.ds_index, g.glob_module},
                                             newTypeSymbIdentCAF().type_prop};
                          // See Note [What outlives a checked body].
                          return BasicType(BT_String{bc.functions.fc_arena.make<Type>(TA{symb, {}})});
                        },
                    },
                    value);
}

// ===========================================================================
// The argument patterns of one alternative into cases

std::vector<FreeVar> make_argument_variables(const std::vector<CheckedPattern>& patterns, BodyCheck& bc) {
  std::vector<FreeVar> args;
  args.reserve(patterns.size());
  for (const CheckedPattern& p : patterns) {
    const OptionalPatternVar* alias = std::visit(overloaded{
                                                     [](const AP_Algebraic& a) { return &a.var; },
                                                     [](const AP_Variable& a) { return &a.var; },
                                                     [](const AP_Basic& a) { return &a.var; },
                                                     [](const AP_Dynamic& a) { return &a.var; },
                                                     [](const AP_WildCard& a) { return &a.var; },
                                                     [](const auto&) -> const OptionalPatternVar* { return nullptr; },
                                                 },
                                                 p);
    if (alias != nullptr && *alias) {
      args.push_back(free_var((*alias)->bind_src, (*alias)->bind_dst));
    } else if (const auto* v = std::get_if<AP_Variable>(&p)) {
      args.push_back(free_var(v->ident, v->var_info));
    } else {
      args.push_back(fresh_free_var(bc.names.x, bc));
    }
  }
  return args;
}

namespace {

// The variable a sub-pattern is bound to: its own, or a fresh "_x".
std::pair<Ident, VarInfoPtr> optional_or_new_variable(const OptionalPatternVar& v, BodyCheck& bc) {
  if (v) return {v->bind_src, v->bind_dst};
  return {bc.names.x, new_var_ptr(bc)};
}

struct Converted {
  FreeVar var;
  const Expression* expr = nullptr;
  Position position;
};

Converted convertSubPattern(const CheckedPattern& pattern, const Expression* x, const Position& pos,
                            std::vector<ExprInfoPtr>& dynamics, BodyCheck& bc);

// The sub-patterns of a constructor, the last one first, so that its case
// lies innermost and the position lands there; their variables are made in
// the arena as they come.
PatternVars convert_sub_pattern_list(const std::vector<CheckedPattern>& patterns, const Expression*& x,
                                     Position& pos, std::vector<ExprInfoPtr>& dynamics, BodyCheck& bc) {
  return PatternVars::build_from_last(bc.arena, patterns.size(), [&](size_t i) {
    Converted c = convertSubPattern(patterns[i], x, pos, dynamics, bc);
    x = c.expr;
    pos = c.position;
    return c.var;
  });
}

// The alternatives of a case with one, a list in the arena.
AlgebraicAlternatives only_alternative(const AlgebraicPattern& p, BodyCheck& bc) {
  return AlgebraicAlternatives(bc.arena, &p, 1);
}

const Expression* case_on(const Expression* subject, CasePatterns guards, BodyCheck& bc) {
  return mk_case(bc, Case{subject, std::move(guards), No, No, new_expr_ptr(bc), false, NoPos{}});
}

// Note [Constructor patterns nested through their last argument]
// A list pattern is a constructor pattern nested through its last argument,
// one level per element. The levels of such a chain are found first and
// converted from the innermost out, each taking the variable, expression
// and position its last argument became; the other arguments are converted
// as before, the last first. The cells and variables are made in the order
// the recursion through the last argument would make them, and a list
// pattern of any length is converted in a bounded stack.
Converted convert_constructor_chain(const AP_Algebraic& outer, const Expression* x, const Position& pos,
                                    std::vector<ExprInfoPtr>& dynamics, BodyCheck& bc) {
  std::vector<const AP_Algebraic*> chain{&outer};
  for (;;) {
    const AP_Algebraic& a = *chain.back();
    if (a.args.empty()) break;
    const auto* inner = std::get_if<AP_Algebraic>(&a.args.back());
    if (inner == nullptr) break;
    chain.push_back(inner);
  }
  Converted converted;
  for (size_t j = chain.size(); j-- > 0;) {
    const AP_Algebraic& a = *chain[j];
    const Expression* inner = x;
    Position inner_pos = pos;
    const bool nested = j + 1 < chain.size();
    if (nested) {
      inner = converted.expr;
      inner_pos = converted.position;
    }
    const PatternVars vars = PatternVars::build_from_last(bc.arena, a.args.size(), [&](size_t k) {
      if (nested && k + 1 == a.args.size()) return converted.var;
      Converted c = convertSubPattern(a.args[k], inner, inner_pos, dynamics, bc);
      inner = c.expr;
      inner_pos = c.position;
      return c.var;
    });
    auto [i, p] = optional_or_new_variable(a.var, bc);
    const Expression* subject = mk(bc, Var{new_bound_var(i, p, bc)});
    CasePatterns guards = case_patterns_of_constructor(
        a.constructor.glob_object, a.type_index, a.constructor.glob_module,
        only_alternative(AlgebraicPattern{a.constructor, vars, inner, inner_pos}, bc), bc);
    converted = Converted{free_var(i, p), case_on(subject, std::move(guards), bc), NoPos{}};
  }
  return converted;
}

Converted convertSubPattern(const CheckedPattern& pattern, const Expression* x, const Position& pos,
                            std::vector<ExprInfoPtr>& dynamics, BodyCheck& bc) {
  // See Note [Constructor patterns nested through their last argument].
  return std::visit(
      overloaded{
          [&](const AP_Variable& v) -> Converted {
            if (!v.var) return Converted{free_var(v.ident, v.var_info), x, pos};
            const Expression* use = mk(bc, Var{new_bound_var(v.var->bind_src, v.var->bind_dst, bc)});
            const LetBind alias = let_bind(free_var(v.ident, v.var_info), use);
            const Expression* body = make_let_expression({}, {&alias, 1}, x, NoPos{}, bc);
            return Converted{free_var(v.var->bind_src, v.var->bind_dst), body, pos};
          },
          [&](const AP_WildCard& w) -> Converted {
            auto [i, p] = optional_or_new_variable(w.var, bc);
            return Converted{free_var(i, p), x, pos};
          },
          [&](const AP_Empty&) -> Converted {
            auto [i, p] = optional_or_new_variable(No, bc);
            return Converted{free_var(i, p), x, pos};
          },
          [&](const AP_Basic& b) -> Converted {
            auto [i, p] = optional_or_new_variable(b.var, bc);
            const Expression* subject = mk(bc, Var{new_bound_var(i, p, bc)});
            const BasicType t = basic_value_type(b.value, bc);
            const Expression* c =
                case_on(subject, BasicPatterns{t, BasicAlternatives(bc.arena, {BasicPattern{b.value, x, pos}})}, bc);
            return Converted{free_var(i, p), c, NoPos{}};
          },
          [&](const AP_Algebraic& a) -> Converted { return convert_constructor_chain(a, x, pos, dynamics, bc); },
          [&](const AP_Dynamic& d) -> Converted {
            Converted inner = convertSubPattern(*d.pattern, x, pos, dynamics, bc);
            auto [i, p] = optional_or_new_variable(d.var, bc);
            const Expression* subject = mk(bc, Var{new_bound_var(i, p, bc)});
            const ExprInfoPtr type_ptr = bc.es.es_expr_heap.newPtr(ExprInfo(EI_DynamicType{d.type, dynamics}));
            const Expression* c = case_on(
                subject,
                DynamicPatterns{{DynamicPattern{inner.var, type_ptr, {}, TCE_Empty{}, inner.expr, inner.position}}},
                bc);
            dynamics = {type_ptr};
            return Converted{free_var(i, p), c, NoPos{}};
          },
          [&](const AP_Constant&) -> Converted { rule_does_not_match("convertSubPattern", kModuleName); },
      },
      pattern);
}

// The subject of a case on the formal argument, and the expression with the
// alias bound to the argument when the alias is another variable.
const Expression* case_subject_for_argument(const FreeVar& arg, const OptionalPatternVar& alias,
                                            const Expression*& body, BodyCheck& bc) {
  if (alias && !alias->bind_dst.sameCell(arg.fv_info_ptr)) {
    const LetBind bind = let_bind(free_var(alias->bind_src, alias->bind_dst), var_expr(arg, bc));
    body = make_let_expression({}, {&bind, 1}, body, NoPos{}, bc);
  }
  return var_expr(arg, bc);
}

// A variable pattern over its formal argument: nothing when it is the
// argument itself, else a Let that binds it (and its alias) to the
// argument.
const Expression* bind_variable_to_argument(const Ident& name, VarInfoPtr ptr, const OptionalPatternVar& alias,
                                            const FreeVar& arg, const Expression* body, BodyCheck& bc) {
  const bool is_argument = ptr.sameCell(arg.fv_info_ptr);
  if (!alias && is_argument) return body;
  // At most two bindings: no list is made for them, the let copies them.
  LetBind binds[2];
  size_t n = 0;
  binds[n++] = let_bind(free_var(name, ptr), var_expr(arg, bc));
  if (alias && !alias->bind_dst.sameCell(arg.fv_info_ptr))
    binds[n++] = let_bind(free_var(alias->bind_src, alias->bind_dst), var_expr(arg, bc));
  return make_let_expression({}, {binds, n}, body, NoPos{}, bc);
}

// Note [A wild card with a variable over an argument]
// A wild card written with a variable (x=:_) names the whole argument. In
// the first alternative the variable becomes the formal argument; in a
// later one it is bound to the formal argument like a variable pattern, so
// that the variable is defined in every alternative that writes it.

CasesOfAlternative transform_pattern_into_cases(const CheckedPattern& pattern, const FreeVar& arg,
                                                const Expression* body, const Position& pos,
                                                std::vector<ExprInfoPtr>& dynamics, BodyCheck& bc) {
  return std::visit(
      overloaded{
          [&](const AP_Variable& v) {
            return CasesOfAlternative{bind_variable_to_argument(v.ident, v.var_info, v.var, arg, body, bc), pos};
          },
          [&](const AP_WildCard& w) {
            // See Note [A wild card with a variable over an argument].
            if (!w.var) return CasesOfAlternative{body, pos};
            return CasesOfAlternative{
                bind_variable_to_argument(w.var->bind_src, w.var->bind_dst, No, arg, body, bc), pos};
          },
          [&](const AP_Empty&) { return CasesOfAlternative{body, pos}; },
          [&](const AP_Algebraic& a) {
            const Expression* inner = body;
            Position inner_pos = pos;
            const PatternVars vars = convert_sub_pattern_list(a.args, inner, inner_pos, dynamics, bc);
            const Expression* subject = case_subject_for_argument(arg, a.var, inner, bc);
            CasePatterns guards = case_patterns_of_constructor(
                a.constructor.glob_object, a.type_index, a.constructor.glob_module,
                only_alternative(AlgebraicPattern{a.constructor, vars, inner, inner_pos}, bc), bc);
            return CasesOfAlternative{case_on(subject, std::move(guards), bc), NoPos{}};
          },
          [&](const AP_Basic& b) {
            const Expression* inner = body;
            const Expression* subject = case_subject_for_argument(arg, b.var, inner, bc);
            const BasicType t = basic_value_type(b.value, bc);
            const BasicAlternatives alternative(bc.arena, {BasicPattern{b.value, inner, pos}});
            return CasesOfAlternative{case_on(subject, BasicPatterns{t, alternative}, bc), NoPos{}};
          },
          [&](const AP_Dynamic& d) {
            Converted inner = convertSubPattern(*d.pattern, body, pos, dynamics, bc);
            const ExprInfoPtr type_ptr = bc.es.es_expr_heap.newPtr(ExprInfo(EI_DynamicType{d.type, dynamics}));
            const Expression* inner_expr = inner.expr;
            const Expression* subject = case_subject_for_argument(arg, d.var, inner_expr, bc);
            const Expression* c = case_on(
                subject,
                DynamicPatterns{{DynamicPattern{inner.var, type_ptr, {}, TCE_Empty{}, inner_expr, inner.position}}},
                bc);
            dynamics = {type_ptr};
            return CasesOfAlternative{c, NoPos{}};
          },
          [&](const AP_Constant&) -> CasesOfAlternative {
            rule_does_not_match("transform_pattern_into_cases;47", kModuleName);
          },
      },
      pattern);
}

}  // namespace

CasesOfAlternative transform_patterns_into_cases(const std::vector<CheckedPattern>& patterns,
                                                 const std::vector<FreeVar>& args, const Expression* expr,
                                                 const Position& pos, std::vector<ExprInfoPtr>& dynamics,
                                                 BodyCheck& bc) {
  if (patterns.size() > args.size())
    rule_does_not_match(args.empty() ? "transform_patterns_into_cases;46" : "transform_succeeding_patterns_into_cases;42",
                        kModuleName);
  CasesOfAlternative result{expr, pos};
  for (size_t i = patterns.size(); i-- > 0;)
    result = transform_pattern_into_cases(patterns[i], args[i], result.expr, result.position, dynamics, bc);
  return result;
}

// ===========================================================================
// The alternatives of a case expression merged into one case

namespace {

// The alternatives collected so far, taken out of m (a list from the spare
// ones when there are none yet).
std::vector<AlgebraicPattern> take_alternatives(CaseMerge& m, BodyCheck& bc) {
  if (m.alternatives.capacity() == 0) return bc.functions.fc_room.br_alternatives.take();
  return std::move(m.alternatives);
}

std::vector<AlgebraicPattern> alg_patterns_of_AlgebraicPatterns_or_NoPattern(CaseMerge& m, BodyCheck& bc) {
  if (std::holds_alternative<AlgebraicPatterns>(m.collected) || std::holds_alternative<NoPattern>(m.collected))
    return take_alternatives(m, bc);
  rule_does_not_match("alg_patterns_of_AlgebraicPatterns_or_NoPattern;66", kModuleName);
}

std::vector<AlgebraicPattern> alg_patterns_of_OverloadedListPatterns_or_NoPattern(CaseMerge& m, BodyCheck& bc) {
  if (std::holds_alternative<OverloadedListPatterns>(m.collected) || std::holds_alternative<NoPattern>(m.collected))
    return take_alternatives(m, bc);
  rule_does_not_match("alg_patterns_of_OverloadedListPatterns_or_NoPattern;67", kModuleName);
}

// alts, the alternatives of an algebraic case of the type, as those of m.
void set_algebraic(CaseMerge& m, const Global<int32_t>& type, std::vector<AlgebraicPattern> alts) {
  m.collected = AlgebraicPatterns{type, {}};
  m.alternatives = std::move(alts);
}

}  // namespace

// The constructor and literal alternatives are made into their list here,
// once. See Note [Case alternatives made in an arena].
CasePatterns collected_in_source_order(CaseMerge& m, BodyCheck& bc) {
  CasePatterns collected = std::move(m.collected);
  m.collected = NoPattern{};
  const std::vector<AlgebraicPattern>& alts = m.alternatives;
  const size_t n = alts.size();
  const auto in_source_order = [&] {
    return AlgebraicAlternatives::build(bc.arena, n, [&](size_t i) { return alts[n - 1 - i]; });
  };
  std::visit(overloaded{[](NoPattern&) {},
                        [&](AlgebraicPatterns& c) { c.patterns = in_source_order(); },
                        [&](OverloadedListPatterns& c) { c.patterns = in_source_order(); },
                        [&](BasicPatterns& c) {
                          const std::vector<BasicPattern>& basic = m.basic_alternatives;
                          c.patterns = BasicAlternatives::build(bc.arena, basic.size(), [&](size_t i) {
                            return basic[basic.size() - 1 - i];
                          });
                        },
                        [](DynamicPatterns& c) { std::reverse(c.patterns.begin(), c.patterns.end()); }},
             static_cast<CasePatterns::Base&>(collected));
  m.basic_alternatives.clear();
  bc.functions.fc_room.br_alternatives.give(std::move(m.alternatives));
  m.alternatives = {};
  return collected;
}

namespace {

AlgebraicPattern replace_overloaded_symbol_in_pattern(AlgebraicPattern pattern, int32_t cons_number,
                                                      int32_t nil_number, BodyCheck& bc) {
  const Global<DefinedSymbol>& c = pattern.ap_symbol;
  if (c.glob_module != kPredefinedModule) rule_does_not_match("replace_overloaded_symbol_in_pattern;70", kModuleName);
  const int32_t k = predefined_number(c.glob_object);
  int32_t n = 0;
  if (k == PD_OverloadedConsSymbol) {
    n = cons_number;
  } else if (k == PD_OverloadedNilSymbol) {
    n = nil_number;
  } else {
    internal_error_on_stderr("replace_overloaded_symbol_in_pattern");
  }
  pattern.ap_symbol = Global<DefinedSymbol>{
      DefinedSymbol{bc.idents[n], c.glob_object.ds_arity, bc.cs.cs_predefined[n].pds_def}, c.glob_module};
  return pattern;
}

std::vector<AlgebraicPattern> replace_overloaded_symbols_in_patterns(std::vector<AlgebraicPattern> patterns,
                                                                     int32_t cons_number, int32_t nil_number,
                                                                     BodyCheck& bc) {
  for (AlgebraicPattern& p : patterns) p = replace_overloaded_symbol_in_pattern(std::move(p), cons_number, nil_number, bc);
  return patterns;
}

void illegal_pattern_combination(const DefinedSymbol& symbol, BodyCheck& bc) {
  report_error(symbol.ds_ident, "illegal combination of patterns", bc.cs.cs_error);
}

void add_optional_variable(const OptionalPatternVar& v, std::vector<Bind<Ident, VarInfoPtr>>& list) {
  if (v) list.insert(list.begin(), *v);
}

// The default attached to the last case reached through let bodies and
// case defaults; any other expression drops it.
const Expression* add_fall_through_default(const Expression* d, const Expression* x, BodyCheck& bc) {
  std::vector<const Expression*> path;
  const Expression* at = x;
  while (true) {
    if (const auto* let = std::get_if<Let>(at)) {
      path.push_back(at);
      at = let->let_expr;
    } else if (const auto* c = get_boxed_if<CaseExpr>(at)) {
      path.push_back(at);
      if (!c->case_default) break;
      at = *c->case_default;
    } else {
      break;
    }
  }
  if (path.empty() || !std::holds_alternative<CaseExpr>(*path.back())) return x;
  const Expression* rebuilt = nullptr;
  for (size_t i = path.size(); i-- > 0;) {
    if (const auto* let = std::get_if<Let>(path[i])) {
      Let copy = *let;
      copy.let_expr = rebuilt;
      rebuilt = mk(bc, std::move(copy));
    } else {
      Case copy = *std::get<CaseExpr>(*path[i]);
      copy.case_default = rebuilt == nullptr ? d : rebuilt;
      rebuilt = mk_case(bc, std::move(copy));
    }
  }
  return rebuilt;
}

// The plain list types by their predefined number and their constructors.
struct PlainList {
  int32_t type;
  int32_t cons;
  int32_t nil;
};
constexpr PlainList kPlainLists[] = {
    {PD_ListType, PD_ConsSymbol, PD_NilSymbol},
    {PD_StrictListType, PD_StrictConsSymbol, PD_StrictNilSymbol},
    {PD_TailStrictListType, PD_TailStrictConsSymbol, PD_TailStrictNilSymbol},
    {PD_StrictTailStrictListType, PD_StrictTailStrictConsSymbol, PD_StrictTailStrictNilSymbol},
};

const PlainList* plain_list_type(const Global<int32_t>& type) {
  if (type.glob_module != kPredefinedModule) return nullptr;
  for (const PlainList& p : kPlainLists)
    if (type.glob_object + 1 == p.type) return &p;
  return nullptr;
}

std::pair<int32_t, int32_t> cons_and_nil_of_kind(ListKind kind) {
  if (kind == ListKind::Unboxed) return {PD_UnboxedConsSymbol, PD_UnboxedNilSymbol};
  return {PD_UnboxedTailStrictConsSymbol, PD_UnboxedTailStrictNilSymbol};
}

// The merge of a pattern of a constructor of an ordinary algebraic type (or
// of a predefined one met on an algebraic shape) into the case: it joins the
// alternatives of a case on the same type and starts them on an empty case;
// a case on another type or of another shape is an error.
void merge_algebraic(const AP_Algebraic& a, const AlgebraicPattern& alt, const Global<int32_t>& type, CaseMerge& m,
                     BodyCheck& bc) {
  if (const auto* shape = std::get_if<AlgebraicPatterns>(&m.case_shape)) {
    if (shape->type.glob_module == type.glob_module && shape->type.glob_object == type.glob_object) {
      std::vector<AlgebraicPattern> alts = alg_patterns_of_AlgebraicPatterns_or_NoPattern(m, bc);
      alts.push_back(alt);
      set_algebraic(m, type, std::move(alts));
    } else {
      report_error(a.constructor.glob_object.ds_ident, "incompatible types of patterns", bc.cs.cs_error);
    }
  } else if (std::holds_alternative<NoPattern>(m.case_shape)) {
    std::vector<AlgebraicPattern> alts = alg_patterns_of_AlgebraicPatterns_or_NoPattern(m, bc);
    alts.push_back(alt);
    set_algebraic(m, type, std::move(alts));
    m.case_shape = AlgebraicPatterns{type, {}};
  } else {
    illegal_pattern_combination(a.constructor.glob_object, bc);
  }
}

void set_overloaded(CaseMerge& m, OverloadedListType kind, const Expression* decons,
                    std::vector<AlgebraicPattern> alts) {
  m.collected = OverloadedListPatterns{std::move(kind), decons, {}};
  m.alternatives = std::move(alts);
}

// The unboxed and unboxed tail-strict list constructors.
void merge_unboxed(const AP_Algebraic& a, const AlgebraicPattern& alt, const Global<int32_t>& type, ListKind x,
                   CaseMerge& m, BodyCheck& bc) {
  auto [kind, decons] = make_overloaded_list_type(x, type, bc);
  const auto* shape = std::get_if<OverloadedListPatterns>(&m.case_shape);
  if (shape != nullptr && kind_of(shape->type) == x) {
    std::vector<AlgebraicPattern> alts = alg_patterns_of_OverloadedListPatterns_or_NoPattern(m, bc);
    alts.push_back(alt);
    set_overloaded(m, kind, decons, std::move(alts));
  } else if (shape != nullptr && kind_of(shape->type) == ListKind::Overloaded) {
    const auto [cons, nil] = cons_and_nil_of_kind(x);
    std::vector<AlgebraicPattern> alts = replace_overloaded_symbols_in_patterns(
        alg_patterns_of_OverloadedListPatterns_or_NoPattern(m, bc), cons, nil, bc);
    alts.push_back(alt);
    set_overloaded(m, kind, decons, std::move(alts));
    m.case_shape = OverloadedListPatterns{kind, decons, {}};
  } else if (std::holds_alternative<NoPattern>(m.case_shape)) {
    std::vector<AlgebraicPattern> alts = alg_patterns_of_OverloadedListPatterns_or_NoPattern(m, bc);
    alts.push_back(alt);
    set_overloaded(m, kind, decons, std::move(alts));
    m.case_shape = OverloadedListPatterns{kind, decons, {}};
  } else {
    illegal_pattern_combination(a.constructor.glob_object, bc);
  }
}

// "_|Cons" and "_|Nil".
void merge_overloaded(const AP_Algebraic& a, const AlgebraicPattern& alt, const Global<int32_t>& type, CaseMerge& m,
                      BodyCheck& bc) {
  if (const auto* shape = std::get_if<OverloadedListPatterns>(&m.case_shape)) {
    const ListKind k = kind_of(shape->type);
    auto [kind, decons] = make_overloaded_list_type(k, type, bc);
    AlgebraicPattern concrete = alt;
    if (k != ListKind::Overloaded) {
      const auto [cons, nil] = cons_and_nil_of_kind(k);
      concrete = replace_overloaded_symbol_in_pattern(alt, cons, nil, bc);
    }
    std::vector<AlgebraicPattern> alts = alg_patterns_of_OverloadedListPatterns_or_NoPattern(m, bc);
    alts.push_back(std::move(concrete));
    set_overloaded(m, kind, decons, std::move(alts));
  } else if (const auto* shape = std::get_if<AlgebraicPatterns>(&m.case_shape)) {
    const PlainList* plain = plain_list_type(shape->type);
    if (plain == nullptr) {
      illegal_pattern_combination(a.constructor.glob_object, bc);
      return;
    }
    std::vector<AlgebraicPattern> alts = alg_patterns_of_AlgebraicPatterns_or_NoPattern(m, bc);
    alts.push_back(replace_overloaded_symbol_in_pattern(alt, plain->cons, plain->nil, bc));
    set_algebraic(m, shape->type, std::move(alts));
  } else if (std::holds_alternative<NoPattern>(m.case_shape)) {
    auto [kind, decons] = make_overloaded_list_type(ListKind::Overloaded, type, bc);
    std::vector<AlgebraicPattern> alts = alg_patterns_of_OverloadedListPatterns_or_NoPattern(m, bc);
    alts.push_back(alt);
    set_overloaded(m, kind, decons, std::move(alts));
    m.case_shape = OverloadedListPatterns{kind, decons, {}};
  } else {
    illegal_pattern_combination(a.constructor.glob_object, bc);
  }
}

// The other constructors of the predefined module.
void merge_other_predefined(const AP_Algebraic& a, const AlgebraicPattern& alt, const Global<int32_t>& type,
                            CaseMerge& m, BodyCheck& bc) {
  if (std::holds_alternative<AlgebraicPatterns>(m.case_shape) || std::holds_alternative<NoPattern>(m.case_shape)) {
    merge_algebraic(a, alt, type, m, bc);
    return;
  }
  const auto* shape = std::get_if<OverloadedListPatterns>(&m.case_shape);
  const PlainList* plain = plain_list_type(type);
  if (shape != nullptr && kind_of(shape->type) == ListKind::Overloaded && plain != nullptr) {
    std::vector<AlgebraicPattern> alts = replace_overloaded_symbols_in_patterns(
        alg_patterns_of_OverloadedListPatterns_or_NoPattern(m, bc), plain->cons, plain->nil, bc);
    alts.push_back(alt);
    set_algebraic(m, type, std::move(alts));
    m.case_shape = AlgebraicPatterns{type, {}};
    return;
  }
  illegal_pattern_combination(a.constructor.glob_object, bc);
}

// Note [A case's name read where it is copied]
// The name of a case expression was made when the case was parsed, and its
// text lies with the module's names, far from the parsed case: at
// 1,000,000 lines reading it (even its length, to view it) was a wait for
// main memory in nearly every case expression. Its text is copied only
// where a variable alternative splits the case, which most cases never do
// (their alternatives are merged last first, so a variable alternative at
// the end is only the fall-through), so the name is handed down as it is
// and its text read there.
void merge_variable(const Ident& ident, VarInfoPtr ptr, const OptionalPatternVar& v, CaseMerge& m,
                    const Expression* rhs, const IdentName& case_name, BodyCheck& bc) {
  const FreeVar fv = free_var(ident, ptr);
  add_optional_variable(v, m.bound_pattern_vars);
  if (std::holds_alternative<NoPattern>(m.collected) && !m.fall_through) {
    m.fall_through = std::make_pair(Optional<FreeVar>(fv), rhs);
    return;
  }
  const Expression* subject = mk(bc, Var{bound_var_of_free_var(fv, bc)});
  // See Note [What outlives a checked body].
  const Ident case_ident = bc.functions.fc_arena.ident(case_name.view());
  const Expression* e =
      make_and_share_case(collected_in_source_order(m, bc), m.fall_through, subject, case_ident, true, bc);
  m.fall_through = std::make_pair(Optional<FreeVar>(fv), add_fall_through_default(e, rhs, bc));
}

}  // namespace

void transform_pattern(const CheckedPattern& pattern, CaseMerge& m, const Expression* rhs, const IdentName& case_name,
                       std::vector<ExprInfoPtr>& dynamics, BodyCheck& bc) {
  std::visit(
      overloaded{
          [&](const AP_Empty&) {},
          [&](const AP_Variable& v) { merge_variable(v.ident, v.var_info, v.var, m, rhs, case_name, bc); },
          [&](const AP_WildCard& w) {
            if (w.var) {
              merge_variable(w.var->bind_src, w.var->bind_dst, No, m, rhs, case_name, bc);
            } else if (std::holds_alternative<NoPattern>(m.collected) && !m.fall_through) {
              m.fall_through = std::make_pair(Optional<FreeVar>(), rhs);
            } else {
              merge_variable(bc.names.wc, new_var_ptr(bc), No, m, rhs, case_name, bc);
            }
          },
          [&](const AP_Basic& b) {
            const BasicType t = basic_value_type(b.value, bc);
            add_optional_variable(b.var, m.bound_pattern_vars);
            if (const auto* shape = std::get_if<BasicPatterns>(&m.case_shape)) {
              if (equal_basic_type(t, shape->type)) {
                if (!std::holds_alternative<BasicPatterns>(m.collected)) {
                  m.basic_alternatives.clear();
                  m.collected = BasicPatterns{shape->type, {}};
                }
                m.basic_alternatives.push_back(BasicPattern{b.value, rhs, NoPos{}});
              } else {
                report_error(b.value, "incompatible types of patterns", bc.cs.cs_error);
              }
            } else if (std::holds_alternative<NoPattern>(m.case_shape)) {
              m.basic_alternatives.assign(1, BasicPattern{b.value, rhs, NoPos{}});
              m.collected = BasicPatterns{t, {}};
              m.case_shape = BasicPatterns{t, {}};
            } else {
              report_error(b.value, "illegal combination of patterns", bc.cs.cs_error);
            }
          },
          [&](const AP_Dynamic& d) {
            Converted inner = convertSubPattern(*d.pattern, rhs, NoPos{}, dynamics, bc);
            const ExprInfoPtr p = bc.es.es_expr_heap.newPtr(ExprInfo(EI_DynamicType{d.type, dynamics}));
            add_optional_variable(d.var, m.bound_pattern_vars);
            const DynamicPattern alt{inner.var, p, {}, TCE_Empty{}, inner.expr, NoPos{}};
            if (std::holds_alternative<DynamicPatterns>(m.case_shape)) {
              std::vector<DynamicPattern> alts;
              if (auto* c = std::get_if<DynamicPatterns>(&m.collected)) alts = std::move(c->patterns);
              alts.push_back(alt);
              m.collected = DynamicPatterns{std::move(alts)};
              dynamics = {p};
            } else if (std::holds_alternative<NoPattern>(m.case_shape)) {
              m.collected = DynamicPatterns{{alt}};
              m.case_shape = DynamicPatterns{};
              dynamics = {p};
            } else {
              report_error("<dynamic pattern>", "illegal combination of patterns", bc.cs.cs_error);
            }
          },
          [&](const AP_Algebraic& a) {
            const Expression* e = rhs;
            Position unused = NoPos{};
            const PatternVars vars = convert_sub_pattern_list(a.args, e, unused, dynamics, bc);
            add_optional_variable(a.var, m.bound_pattern_vars);
            const AlgebraicPattern alt{a.constructor, vars, e, NoPos{}};
            const Global<int32_t> type{a.type_index, a.constructor.glob_module};
            if (a.constructor.glob_module != kPredefinedModule) {
              merge_algebraic(a, alt, type, m, bc);
              return;
            }
            const int32_t number = predefined_number(a.constructor.glob_object);
            const Optional<ListKind> kind = list_kind_of_constructor(number);
            if (kind && *kind != ListKind::Overloaded) {
              merge_unboxed(a, alt, type, *kind, m, bc);
            } else if (kind) {
              merge_overloaded(a, alt, type, m, bc);
            } else {
              merge_other_predefined(a, alt, type, m, bc);
            }
          },
          [&](const AP_Constant&) { rule_does_not_match("transform_pattern", kModuleName); },
      },
      pattern);
}

// ===========================================================================
// Case expressions built and case scrutinees shared

std::pair<const Expression*, std::vector<LetBind>> bind_case_variables(
    const std::vector<Bind<Ident, VarInfoPtr>>& vars, const Expression* scrutinee, BodyCheck& bc) {
  std::vector<LetBind> binds;
  const Expression* e = scrutinee;
  for (const Bind<Ident, VarInfoPtr>& v : vars) {
    const FreeVar fv = free_var(v.bind_src, v.bind_dst);
    binds.push_back(let_bind(fv, e));
    e = var_expr(fv, bc);
  }
  return {e, std::move(binds)};
}

namespace {

const Expression* let_bind_scrutinee(const FreeVar& v, const Expression* scrutinee, const Expression* body,
                                     BodyCheck& bc) {
  return mk(bc, Let{{}, LetBinds(bc.arena, {let_bind(v, scrutinee)}), body, new_expr_ptr(bc), NoPos{}});
}

const Expression* make_case(const CasePatterns& patterns,
                            const Optional<std::pair<Optional<FreeVar>, const Expression*>>& fall_through,
                            const Expression* scrutinee, const Ident& case_ident, bool explicit_case, BodyCheck& bc) {
  if (std::holds_alternative<NoPattern>(patterns)) {
    if (!fall_through) return mk(bc, EE{});
    const auto& [v, d] = *fall_through;
    if (!v) return d;
    return let_bind_scrutinee(*v, scrutinee, d, bc);
  }
  const bool dynamic = std::holds_alternative<DynamicPatterns>(patterns);
  const Optional<Ident> name = dynamic ? Optional<Ident>() : Optional<Ident>(case_ident);
  const bool flag = dynamic ? true : explicit_case;
  if (!fall_through) return mk_case(bc, Case{scrutinee, patterns, No, name, new_expr_ptr(bc), flag, NoPos{}});
  const auto& [v, d] = *fall_through;
  if (!v) return mk_case(bc, Case{scrutinee, patterns, d, name, new_expr_ptr(bc), flag, NoPos{}});
  const Expression* c = mk_case(bc, Case{var_expr(*v, bc), patterns, d, name, new_expr_ptr(bc), flag, NoPos{}});
  return let_bind_scrutinee(*v, scrutinee, c, bc);
}

const Expression* share_case_scrutinee(const Expression* e, BodyCheck& bc) {
  if (const auto* let = std::get_if<Let>(e)) {
    Let copy = *let;
    copy.let_expr = share_case_scrutinee(let->let_expr, bc);
    return mk(bc, std::move(copy));
  }
  const auto* c = get_boxed_if<CaseExpr>(e);
  if (c == nullptr || std::holds_alternative<Var>(*c->case_expr)) return e;
  const FreeVar v = fresh_free_var(bc.names.case_var, bc);
  Case copy = *c;
  copy.case_expr = var_expr(v, bc);
  return let_bind_scrutinee(v, c->case_expr, mk_case(bc, std::move(copy)), bc);
}

}  // namespace

const Expression* make_and_share_case(const CasePatterns& patterns,
                                      const Optional<std::pair<Optional<FreeVar>, const Expression*>>& fall_through,
                                      const Expression* scrutinee, const Ident& case_ident, bool explicit_case,
                                      BodyCheck& bc) {
  return share_case_scrutinee(make_case(patterns, fall_through, scrutinee, case_ident, explicit_case, bc), bc);
}

// ===========================================================================
// Node patterns into bindings

namespace {

struct NodeContext {
  Position pos;
  int32_t level;
  int32_t module;
};

// The variable that names the whole pattern bound to the expression, which
// is then read through it.
const Expression* bind_optional_node_variable(const OptionalPatternVar& v, const Expression* e,
                                              std::vector<LetBind>& binds, const NodeContext& nc, BodyCheck& bc) {
  if (!v) return e;
  bc.es.es_var_heap.writePtr(v->bind_dst, VarInfo(VI_Empty{}));
  binds.push_back(let_bind(free_var(v->bind_src, v->bind_dst), e, nc.pos));
  return mk(bc, Var{new_bound_var(v->bind_src, v->bind_dst, bc)});
}

// A value read more than once is bound to a fresh "_x" first.
const Expression* share_expression(const Expression* e, std::vector<LetBind>& binds, const NodeContext& nc,
                                   BodyCheck& bc) {
  if (std::holds_alternative<Var>(*e)) return e;
  const VarInfoPtr p = new_var_ptr(bc);
  binds.push_back(let_bind(free_var(bc.names.x, p, nc.level), e, nc.pos));
  return mk(bc, Var{BoundVar{bc.names.x, p, ExprInfoPtr()}});
}

const Expression* copy_variable_occurrence(const Expression* e, BodyCheck& bc) {
  if (const auto* v = std::get_if<Var>(e)) return mk(bc, Var{new_bound_var(v->var_ident, v->var_info_ptr, bc)});
  return e;
}

bool node_pattern_is_tuple(const Global<DefinedSymbol>& c, BodyCheck& bc) {
  const Global<DefinedSymbol> t2 =
      lookup_predefined_global(PD_Arity2TupleSymbol, PD_PredefinedModule, STE_Constructor{}, 2, bc);
  return is_tuple_constructor(t2.glob_module == c.glob_module, t2, c.glob_object.ds_index);
}

// The type definition of a constructor's type; null when the index is not
// known yet.
const CheckedTypeDef* type_def_of_global(int32_t type_module, int32_t type_index, int32_t module, BodyCheck& bc) {
  const std::vector<CheckedTypeDef>* defs = nullptr;
  if (type_module == module) {
    defs = bc.info.ef_type_defs;
  } else if (bc.info.ef_modules != nullptr && type_module >= 0 && type_module < count(*bc.info.ef_modules)) {
    defs = &(*bc.info.ef_modules)[static_cast<size_t>(type_module)].ovd_common.com_type_defs;
  }
  if (defs == nullptr || type_index < 0 || type_index >= count(*defs)) return nullptr;
  return &(*defs)[static_cast<size_t>(type_index)];
}

// The expression a constructor pattern of an unboxed or overloaded list
// matches on: an application of the list kind's decons member.
const Expression* deconstruct_for_match(const Global<DefinedSymbol>& c, const Expression* e, BodyCheck& bc) {
  if (c.glob_module != kPredefinedModule) return e;
  switch (predefined_number(c.glob_object)) {
    case PD_UnboxedConsSymbol: return decons_application(unboxed_list_symbols(bc), ExprArgs(bc.arena, {e}), bc);
    case PD_UnboxedTailStrictConsSymbol:
      return decons_application(unboxed_tail_strict_list_symbols(bc), ExprArgs(bc.arena, {e}), bc);
    case PD_OverloadedConsSymbol: return decons_application(overloaded_list_symbols(bc), ExprArgs(bc.arena, {e}), bc);
    default: return e;
  }
}

// Note [Node patterns converted without a frame per part]
// A node pattern becomes the bindings of its parts: a part of a tuple, a
// record or a constructor of several arguments is bound to a selection of
// the shared whole, and the bindings of the parts come last part first,
// followed by the bindings of the whole (its shared "_x", then its
// variable); the part of a constructor of one argument follows the whole's
// variable. A list pattern nests through its last part, one level per
// element, so the parts are visited from a stack of our own instead of by
// recursion. The bindings are collected reversed, which puts the whole's
// before its parts in the order the parts are visited, and turned round
// once at the end. The selections, cells and messages are made in the
// order of the recursion (a part's selection just before the part), so the
// result is the same at every length.

// The parts of a tuple, a record or a constructor of several arguments not
// visited yet, each bound to a selection of the shared whole.
struct NodeParts {
  const std::vector<CheckedPattern>* patterns;
  size_t next;
  size_t end;
  const Expression* shared;
  // A tuple selection of this symbol, or a record selection of fields.
  DefinedSymbol tuple;
  const CompactVector<FieldSymbol>* fields;
  int32_t record_module;
};

struct NodePart {
  const CheckedPattern* pattern;
  const Expression* expr;
};

// A binding that comes after the part visited before it is popped.
struct NodeBindLater {
  LetBind bind;
};

using NodeWork = std::variant<NodePart, NodeParts, NodeBindLater>;

const Expression* node_part_selection(NodeParts& parts, size_t i, BodyCheck& bc) {
  const Expression* y = copy_variable_occurrence(parts.shared, bc);
  if (parts.fields == nullptr) return mk(bc, TupleSelect{parts.tuple, static_cast<int32_t>(i), y});
  const FieldSymbol& f = (*parts.fields)[i];
  const Selection s = RecordSelection{
      Global<DefinedSymbol>{DefinedSymbol{f.fs_name, 1, f.fs_index}, parts.record_module}, static_cast<int32_t>(i)};
  return mk(bc, ExprSelection{SelectionKind::NormalSelector, y, {s}});
}

// One node pattern: its own bindings are appended to reversed, in their
// order; what it leaves to visit is pushed on work.
void convert_node_part(const CheckedPattern& pattern, const Expression* e, std::vector<LetBind>& reversed,
                       std::vector<NodeWork>& work, const NodeContext& nc, BodyCheck& bc) {
  std::visit(
      overloaded{
          [&](const AP_Variable& v) { reversed.push_back(let_bind(free_var(v.ident, v.var_info, nc.level), e, nc.pos)); },
          [&](const AP_WildCard&) {},
          [&](const AP_Algebraic& a) {
            const DefinedSymbol& d = a.constructor.glob_object;
            std::vector<LetBind> binds;
            if (d.ds_arity == 0) {
              bind_optional_node_variable(a.var, e, binds, nc, bc);
              report_error(d.ds_ident, "constant not allowed in a node pattern", bc.cs.cs_error);
              return;
            }
            // A constructor written without its arguments has been reported;
            // only its variable is bound.
            if (count(a.args) != d.ds_arity) {
              bind_optional_node_variable(a.var, e, binds, nc, bc);
              reversed.insert(reversed.end(), binds.begin(), binds.end());
              return;
            }
            const auto parts_of = [&](const Expression* shared, DefinedSymbol tuple,
                                      const CompactVector<FieldSymbol>* fields) {
              size_t end = a.args.size();
              if (fields != nullptr) end = std::min(end, fields->size());
              reversed.insert(reversed.end(), binds.begin(), binds.end());
              work.push_back(NodeParts{&a.args, 0, end, shared, tuple, fields, a.constructor.glob_module});
            };
            if (node_pattern_is_tuple(a.constructor, bc)) {
              const Expression* e1 = bind_optional_node_variable(a.var, e, binds, nc, bc);
              parts_of(share_expression(e1, binds, nc, bc), d, nullptr);
              return;
            }
            const CheckedTypeDef* td = type_def_of_global(a.constructor.glob_module, a.type_index, nc.module, bc);
            if (const auto* record = td == nullptr ? nullptr : std::get_if<RecordType>(&td->td_rhs)) {
              const Expression* e1 = bind_optional_node_variable(a.var, e, binds, nc, bc);
              if (record->rt_fields.size() > 1) e1 = share_expression(e1, binds, nc, bc);
              parts_of(e1, d, &record->rt_fields);
              return;
            }
            if (d.ds_arity == 1) {
              const Expression* e1 = bind_optional_node_variable(a.var, e, binds, nc, bc);
              if (!binds.empty()) work.push_back(NodeBindLater{binds.front()});
              work.push_back(NodePart{&a.args.front(), mk(bc, MatchExpr{a.constructor, e1})});
              return;
            }
            const int32_t n = d.ds_arity;
            const Global<DefinedSymbol> tn = lookup_predefined_global(
                tupleConsIndex(std::min(n, PD_MaxTupleArity)), PD_PredefinedModule, STE_Constructor{}, n, bc);
            const Expression* e1 = bind_optional_node_variable(a.var, e, binds, nc, bc);
            const Expression* matched = mk(bc, MatchExpr{a.constructor, deconstruct_for_match(a.constructor, e1, bc)});
            parts_of(share_expression(matched, binds, nc, bc), tn.glob_object, nullptr);
          },
          [&](const auto&) { report_error("<pattern>", "illegal node pattern", bc.cs.cs_error); },
      },
      pattern);
}

// See Note [Node patterns converted without a frame per part].
// The bindings are added at the end of binds, reversed there in place once
// all are made.
void convert_node_pattern(const CheckedPattern& pattern, const Expression* e, const NodeContext& nc,
                          std::vector<LetBind>& binds, BodyCheck& bc) {
  // Nearly every node definition names a single variable: its one binding
  // is made without a stack of parts to visit.
  if (const auto* v = std::get_if<AP_Variable>(&pattern)) {
    binds.push_back(let_bind(free_var(v->ident, v->var_info, nc.level), e, nc.pos));
    return;
  }
  const size_t first = binds.size();
  std::vector<NodeWork> work;
  work.reserve(8);
  work.push_back(NodePart{&pattern, e});
  while (!work.empty()) {
    if (auto* parts = std::get_if<NodeParts>(&work.back())) {
      if (parts->next == parts->end) {
        work.pop_back();
        continue;
      }
      const size_t i = parts->next++;
      const CheckedPattern* part = &(*parts->patterns)[i];
      const Expression* selected = node_part_selection(*parts, i, bc);
      work.push_back(NodePart{part, selected});
      continue;
    }
    NodeWork item = std::move(work.back());
    work.pop_back();
    if (auto* later = std::get_if<NodeBindLater>(&item)) {
      binds.push_back(std::move(later->bind));
      continue;
    }
    const NodePart& part = std::get<NodePart>(item);
    convert_node_part(*part.pattern, part.expr, binds, work, nc, bc);
  }
  std::reverse(binds.begin() + static_cast<std::ptrdiff_t>(first), binds.end());
}

}  // namespace

void convertNodePattern(const CheckedPattern& pattern, const Expression* expr, const Position& pos, int32_t level,
                        int32_t module, std::vector<LetBind>& binds, BodyCheck& bc) {
  convert_node_pattern(pattern, expr, NodeContext{pos, level, module}, binds, bc);
}

// ===========================================================================
// Array patterns into element selections

namespace {

// n = 1 selects uniquely with the element and the array back (uselect);
// any other count selects with select.
std::pair<Global<DefinedSymbol>, SelectionKind> array_element_selector(size_t n, BodyCheck& bc) {
  if (n == 1)
    return {lookup_predefined_global(PD_uselect, PD_SystemArray, STE_Member{}, 2, bc), SelectionKind::NormalSelector};
  return {lookup_predefined_global(PD_select, PD_SystemArray, STE_Member{}, 2, bc), SelectionKind::UniqueSelector};
}

}  // namespace

void build_array_pattern_selections(const ArrayPattern& ap, const ExpressionInput& ei, std::vector<LetBind>& strict,
                                    std::vector<LetBind>& lazy, FreeVars& free_vars, BodyCheck& bc) {
  FreeVar array = ap.ap_variable;
  for (const auto& [element, indexes] : ap.ap_elements) {
    const FreeVar x = fresh_free_var(bc.names.x, bc);
    const FreeVar next_array = fresh_free_var(array.fv_name, bc);
    std::vector<const Expression*> checked = check_expression_list(free_vars, indexes, ei, bc);
    auto [member, kind] = array_element_selector(checked.size(), bc);
    std::vector<Selection> selections;
    for (const Expression* index : checked) selections.push_back(ArraySelection{member, new_expr_ptr(bc), index});
    const Global<DefinedSymbol> pair =
        lookup_predefined_global(PD_Arity2TupleSymbol, PD_PredefinedModule, STE_Constructor{}, 2, bc);
    std::vector<LetBind> three{
        let_bind(x, mk(bc, ExprSelection{kind, var_expr(array, bc), std::move(selections)})),
        let_bind(next_array, mk(bc, TupleSelect{pair.glob_object, 1, var_expr(x, bc)})),
        let_bind(element, mk(bc, TupleSelect{pair.glob_object, 0, var_expr(x, bc)})),
    };
    lazy.insert(lazy.begin(), three.begin(), three.end());
    array = next_array;
  }
  if (ap.ap_bound_var)
    strict.insert(strict.begin(), let_bind(free_var(ap.ap_bound_var->bind_src, ap.ap_bound_var->bind_dst),
                                           var_expr(array, bc)));
}

const Expression* wrap_in_array_selections_of(const std::vector<ArrayPattern>& patterns, const Expression* expr,
                                              FreeVars& free_vars, const ExpressionInput& ei, BodyCheck& bc) {
  std::vector<LetBind> strict, lazy;
  for (const ArrayPattern& ap : patterns) build_array_pattern_selections(ap, ei, strict, lazy, free_vars, bc);
  return mk(bc, Let{LetBinds(bc.arena, strict), LetBinds(bc.arena, lazy), expr, new_expr_ptr(bc), NoPos{}});
}

}  // namespace ovc::cfb
