// Function body checking: the expression checker. Identifiers are resolved
// through the symbol table (recording the calls a body makes), operand lists
// are rebuilt into applications grouped by operator priority, and
// selections, updates, records, tuples, lets, case expressions, dynamics,
// generic applications and code blocks are checked.

#include <array>
#include <optional>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "check/checkFunctionBodies_private.h"
#include "core/StdCompare.h"
#include "core/deepstack.h"
#include "core/syntax_print.h"
#include "core/utilities.h"
#include "parser/scanner.h"

namespace ovc::cfb {

namespace {

const std::vector<OvdModule>& modules_of(BodyCheck& bc) {
  if (bc.info.ef_modules == nullptr) internal_error("checkFunctionBodies: no definition modules");
  return *bc.info.ef_modules;
}

// The type of function `index` of definition module `m`, for every use of
// an imported function: forced inline, since the compiler left the two
// bounds-checked look-ups as calls of their own in the symbol resolution.
[[gnu::always_inline]] inline const FunType& ovd_function_type(int32_t m, int32_t index, BodyCheck& bc) {
  const std::vector<OvdModule>& modules = modules_of(bc);
  const std::vector<FunType>& functions = at(modules, m).ovd_functions;
  return at(functions, index);
}

template <class T>
const T& own(const std::vector<T>* defs, int32_t i) {
  if (defs == nullptr) internal_error("checkFunctionBodies: no definitions of the module");
  return at(*defs, i);
}

// ===========================================================================
// Symbol information of applied identifiers

struct SymbolInfo {
  SymbKind kind;
  int32_t arity = 0;
  Priority priority;
  bool is_function = true;
};

bool is_called_by(const FunctionOrMacroIndex& function, const CallerList& callers) {
  for (const FunctionOrMacroIndex& c : callers)
    if (equal_macro_index(function, c)) return true;
  return false;
}

SymbKind ovi_function_symbol_kind(const FunKind& kind, int32_t flags, int32_t index, int32_t module) {
  if (std::holds_alternative<FK_Macro>(kind)) return SK_OviMacro{index};
  if ((flags & kFunIsMacroFun) != 0) return SK_LocalMacroFunction{index};
  return SK_Function{Global<int32_t>{index, module}};
}

SymbKind ovd_function_symbol_kind(const FunKind& kind, int32_t flags, int32_t index, int32_t module) {
  if (std::holds_alternative<FK_Macro>(kind)) return SK_OvdMacro{Global<int32_t>{index, module}};
  if ((flags & kFunIsMacroFun) != 0) return SK_LocalOvdMacroFunction{Global<int32_t>{index, module}};
  return SK_Function{Global<int32_t>{index, module}};
}

// A call recorded once per calling function: the callee's entry lists the
// caller from its first call on.
template <class K>
void record_call(const SymbolTableEntry& entry, const Ident& ident, const K& kind, Optional<int32_t> imported_from,
                 FunctionCall call, const ExpressionInput& ei, BodyCheck& bc) {
  if (is_called_by(ei.ei_function_index, kind.calls)) return;
  if (imported_from) {
    // The callers made in one go at their final length, the new one first.
    K with_caller;
    with_caller.calls.reserve(kind.calls.size() + 1);
    with_caller.calls.push_back(ei.ei_function_index);
    with_caller.calls.append(kind.calls.begin(), kind.calls.end());
    bc.cs.cs_symbol_table.writePtr(
        ident.id_info, SymbolTableEntry{STE_Imported{Shared<STE_Kind>(STE_Kind(std::move(with_caller))), *imported_from},
                                        entry.ste_index, entry.ste_def_level, entry.ste_previous});
  } else {
    // The entry's own list, changed in its cell: the new caller first.
    auto& calls = std::get<K>(bc.cs.cs_symbol_table.editPtr(ident.id_info).ste_kind).calls;
    calls.insert(calls.begin(), ei.ei_function_index);
  }
  // See Note [The calls of a body, newest last].
  bc.es.es_function_calls.push_back(call);
}

// Note [Definition-module calls of a macro function]
// A macro function lists each definition-module function its body names
// once, where it is first met, in with its other calls. Whether it
// is listed already is asked of a set beside the list rather than of the
// list itself: a scan of the list for each name made a macro function of n
// such calls take n * n steps. The set holds exactly the OvdFunCalls of the
// list, as nothing else adds them and the list only grows while the body
// is checked, so what is listed, and in what order, is the same.
[[gnu::noinline]] void record_ovd_call_of_macro(int32_t module, int32_t index, BodyCheck& bc) {
  const uint64_t key = (uint64_t{static_cast<uint32_t>(module)} << 32) | static_cast<uint32_t>(index);
  if (!bc.es.es_ovd_calls) bc.es.es_ovd_calls.emplace();
  if (!bc.es.es_ovd_calls->insert(key).second) return;
  bc.es.es_function_calls.push_back(FunctionCall(OvdFunCall{module, index}));
}
// Inline: nearly every body is a function's, which lists no such call, and
// every use of an imported function asks.
inline void record_ovd_call(int32_t module, int32_t index, BodyCheck& bc) {
  if (bc.info.ef_is_macro_fun) record_ovd_call_of_macro(module, index, bc);
}

SymbolInfo ste_kind_to_symbol_kind(const STE_Kind& kind, const OvdModule& module, int32_t index, int32_t m) {
  if (std::holds_alternative<STE_OvdFunction>(kind)) {
    const FunType& ft = at(module.ovd_functions, index);
    return SymbolInfo{SK_Function{Global<int32_t>{index, m}}, ft.ft_type.st_arity, ft.ft_priority, true};
  }
  if (std::holds_alternative<STE_Member>(kind)) {
    const MemberDef& md = at(module.ovd_common.com_member_defs, index);
    return SymbolInfo{SK_OverloadedFunction{Global<int32_t>{index, m}}, md.me_type.st_arity, md.me_priority, true};
  }
  if (std::holds_alternative<STE_Constructor>(kind)) {
    const ConsDef& cd = at(module.ovd_common.com_cons_defs, index);
    return SymbolInfo{SK_Constructor{Global<int32_t>{index, m}}, cd.cons_type->st_arity, cd.cons_priority, false};
  }
  rule_does_not_match("ste_kind_to_symbol_kind;97", kModuleName);
}

SymbolInfo determine_info_of_symbol(const SymbolTableEntry& entry, const Ident& ident, const ExpressionInput& ei,
                                    BodyCheck& bc) {
  const int32_t index = entry.ste_index;
  const int32_t level = entry.ste_def_level;
  if (const auto* f = std::get_if<STE_FunctionOrMacro>(&entry.ste_kind)) {
    const FunDef& def = at(bc.es.es_functions, index);
    SymbolInfo info{ovi_function_symbol_kind(def.fun_kind, def.fun_info.fi_flags(), index,
                                             bc.cs.cs_x.csx_main_ovd_index()),
                    def.fun_arity, def.fun_priority, true};
    record_call(entry, ident, *f, No, FunCall{index, level}, ei, bc);
    return info;
  }
  if (const auto* m = std::get_if<STE_OvdMacroOrLocalMacroFunction>(&entry.ste_kind)) {
    const FunDef& def = at(macro_table(ei.ei_module, bc), index);
    SymbolInfo info{ovd_function_symbol_kind(def.fun_kind, def.fun_info.fi_flags(), index, ei.ei_module),
                    def.fun_arity, def.fun_priority, true};
    record_call(entry, ident, *m, No, MacroCall{ei.ei_module, index, level}, ei, bc);
    return info;
  }
  if (std::holds_alternative<STE_OvdFunction>(entry.ste_kind)) {
    const FunType& ft = ovd_function_type(ei.ei_module, index, bc);
    record_ovd_call(ei.ei_module, index, bc);
    return SymbolInfo{SK_Function{Global<int32_t>{index, ei.ei_module}}, ft.ft_type.st_arity, ft.ft_priority, true};
  }
  if (std::holds_alternative<STE_Member>(entry.ste_kind)) {
    const MemberDef& md = own(bc.info.ef_member_defs, index);
    return SymbolInfo{SK_OverloadedFunction{Global<int32_t>{index, ei.ei_module}}, md.me_type.st_arity,
                      md.me_priority, true};
  }
  if (std::holds_alternative<STE_Constructor>(entry.ste_kind)) {
    const ConsDef& cd = own(bc.info.ef_cons_defs, index);
    return SymbolInfo{SK_Constructor{Global<int32_t>{index, ei.ei_module}}, cd.cons_type->st_arity, cd.cons_priority,
                      false};
  }
  if (const auto* imported = std::get_if<STE_Imported>(&entry.ste_kind)) {
    const int32_t m = imported->module;
    if (const auto* macro = std::get_if<STE_OvdMacroOrLocalMacroFunction>(&*imported->kind)) {
      const FunDef& def = at(macro_table(m, bc), index);
      SymbolInfo info{ovd_function_symbol_kind(def.fun_kind, def.fun_info.fi_flags(), index, m), def.fun_arity,
                      def.fun_priority, true};
      record_call(entry, ident, *macro, Optional<int32_t>(m), MacroCall{m, index, level}, ei, bc);
      return info;
    }
    if (std::holds_alternative<STE_OvdFunction>(*imported->kind)) {
      const FunType& ft = ovd_function_type(m, index, bc);
      record_ovd_call(m, index, bc);
      return SymbolInfo{SK_Function{Global<int32_t>{index, m}}, ft.ft_type.st_arity, ft.ft_priority, true};
    }
    return ste_kind_to_symbol_kind(*imported->kind, at(modules_of(bc), m), index, m);
  }
  rule_does_not_match("determine_info_of_symbol;99", kModuleName);
}

// ===========================================================================
// Applications of symbols

// The symbol is copied once, into the App's node: see Note [Applications
// made in place].
const Expression* build_application(const SymbIdent& symbol, int32_t form_arity, int32_t act_arity, bool is_function,
                                    std::span<const Expression* const> args, BodyCheck& bc) {
  // See Note [Arguments made in an arena].
  if (is_function) {
    const ExprInfoPtr p = new_use_ptr(bc);
    if (form_arity >= 0 && form_arity < act_arity && static_cast<size_t>(form_arity) <= args.size()) {
      const size_t k = static_cast<size_t>(form_arity);
      const Expression* app = mk_app(bc, symbol, ExprArgs(bc.arena, args.data(), k), p);
      return mk(bc, ExprApp{app, ExprArgs(bc.arena, args.data() + k, args.size() - k)});
    }
    return mk_app(bc, symbol, ExprArgs(bc.arena, args.data(), args.size()), p);
  }
  if (form_arity < act_arity) report_error(symbol.symb_name, "used with too many arguments", bc.cs.cs_error);
  return mk_app(bc, symbol, ExprArgs(bc.arena, args.data(), args.size()), ExprInfoPtr());
}

// ===========================================================================
// Identifiers in expressions

// The generated names that stand for functions of standard modules, and
// the bit of the module each needs.
int32_t needed_module_of_generated_name(const Ident& ident, const PredefinedIdents& idents) {
  auto is = [&](int32_t i) { return ident.id_info.sameCell(idents[i].id_info); };
  for (int32_t i = PD_from; i <= PD_from_then_to; ++i)
    if (is(i)) return kNeedsStdEnum;
  for (int32_t i = PD_from_s; i <= PD_from_then_to_o; ++i)
    if (is(i)) return kNeedsSystemStrictLists;
  for (int32_t i : {PD_InternalCreateArray, PD_uselect, PD_update, PD_usize})
    if (is(i)) return kNeedsSystemArray;
  for (int32_t i = PD_cons; i <= PD_nil_uts; ++i)
    if (is(i)) return kNeedsSystemStrictLists;
  return 0;
}

// Note [Variables answered before the symbols are resolved]
// Most identifiers of a body are variables, and nearly all of them stand in
// operand lists. A variable needs nothing of what a symbol needs (its
// definition, the calls recorded, its symbol made in the arena of operand
// symbols), yet the one function that resolved both saved and restored the
// registers the symbol path needs for every identifier, and each symbol
// made the arena of operand symbols its own BodyCheck. So the variable is
// answered inline where the identifier is met, and the symbols go to an
// out-of-line resolution that is handed that BodyCheck, made once per
// operand list chain. Each identifier is still resolved once, in the order
// met, so the messages, the calls recorded and the cells made come out the
// same.

// See Note [Variables answered before the symbols are resolved].
[[gnu::always_inline]] inline const Expression* variable_in_expression(const SymbolTableEntry& entry,
                                                                       const STE_Variable& v, FreeVars& free_vars,
                                                                       const Ident& ident, const ExpressionInput& ei,
                                                                       BodyCheck& bc) {
  if (entry.ste_def_level < ei.ei_function_level) {
    const FreeVar fv{entry.ste_def_level, ident, v.var_info, 0};
    newFreeVariable(fv, free_vars);
    return mk(bc, fv);
  }
  return mk(bc, Var{new_bound_var(ident, v.var_info, bc)});
}

// An identifier whose entry is no variable. A symbol comes back as a
// Constant made in the arena of `operand_symbols` when that is given (an
// operand of a sequence), as an application otherwise.
[[gnu::noinline]] const Expression* resolve_symbol_in_expression(const SymbolTableEntry& entry, const Ident& ident,
                                                                 const ExpressionInput& ei, BodyCheck& bc,
                                                                 BodyCheck* operand_symbols) {
  if (std::holds_alternative<STE_Empty>(entry.ste_kind)) {
    if (const int32_t bit = needed_module_of_generated_name(ident, bc.idents)) {
      bc.cs.cs_x.csx_needed_modules |= bit;
    } else {
      report_error(ident, "undefined", bc.cs.cs_error);
    }
    return mk(bc, EE{});
  }
  const auto* imported = std::get_if<STE_Imported>(&entry.ste_kind);
  if (std::holds_alternative<STE_Generic>(entry.ste_kind) ||
      (imported != nullptr && std::holds_alternative<STE_Generic>(*imported->kind))) {
    report_error(ident, "generic: missing kind argument", bc.cs.cs_error);
    return mk(bc, EE{});
  }
  SymbolInfo info = determine_info_of_symbol(entry, ident, ei, bc);
  // The symbol is made where it ends up where it can be: each move of a
  // symbol kind through a temporary is a visit to move it and one to
  // destroy what is left. An operand of a sequence is moved once, as a
  // Constant (an aggregate, which not every compiler builds from a list of
  // its fields in parentheses), in the arena of such symbols: see Note
  // [Operand symbols in an arena of their own].
  if (operand_symbols != nullptr)
    return mk(*operand_symbols, Constant{SymbIdent{ident, std::move(info.kind)}, info.arity, info.priority});
  return build_application(SymbIdent{ident, std::move(info.kind)}, info.arity, 0, info.is_function, {}, bc);
}

}  // namespace

const Expression* resolve_identifier_in_expression(bool is_in_sequence, FreeVars& free_vars, const Ident& ident,
                                                   const ExpressionInput& ei, BodyCheck& bc) {
  const SymbolTableEntry& entry = entry_of(ident, bc);
  if (const auto* v = std::get_if<STE_Variable>(&entry.ste_kind))
    return variable_in_expression(entry, *v, free_vars, ident, ei, bc);
  if (!is_in_sequence) return resolve_symbol_in_expression(entry, ident, ei, bc, nullptr);
  BodyCheck in_operand_symbols{bc.es, bc.info, bc.cs, bc.idents, bc.functions.fc_room.br_operand_symbols,
                               bc.names, bc.functions};
  return resolve_symbol_in_expression(entry, ident, ei, bc, &in_operand_symbols);
}

namespace {

// ===========================================================================
// Operand lists rebuilt by priority

const Constant* infix_operator(const Expression* e) {
  const auto* c = std::get_if<Constant>(e);
  return c != nullptr && std::holds_alternative<Prio>(c->priority) ? c : nullptr;
}

// The operands of one list, and a run of them between two infix operators:
// both short nearly always, and made for every list, so neither allocates.
using Operands = std::span<const Expression* const>;
using OperandRun = ShortList<const Expression*, 8>;

// An infix operator of a list: the constant it was checked as. The constant
// lies in the arena with the list, so an operator is handed around and
// stacked without copying its symbol; the symbol is copied once, into the
// application made of it.
struct Operator {
  const Constant* constant = nullptr;
  const Priority& priority() const { return constant->priority; }
  Ident name() const { return constant->symb.symb_name; }
};

struct PendingOperator {
  Operator op;
  const Expression* left = nullptr;
};

const Expression* apply_operator(const Operator& op, const Expression* left, const Expression* right, BodyCheck& bc) {
  const Expression* const args[] = {left, right};
  return build_application(op.constant->symb, 2, 2, op.constant->is_function(), args, bc);
}

// The operands of one run, from the given one up to the next infix
// operator: a symbol without priority is applied to nothing, other operands
// join the run as they are. The operator found and where its right operand
// starts; No at the end of the list, also when an operator ends it, which is
// reported and dropped.
struct FoundOperator {
  Operator op;
  size_t rest = 0;
};
// Made in its callers, by force: it runs once per operator, and the call
// cost as much as the scan of the one operand it nearly always passes over.
[[gnu::always_inline]] inline Optional<FoundOperator> scan_to_infix_operator(OperandRun& run, Operands items,
                                                                             size_t from, BodyCheck& bc) {
  for (size_t i = from; i < items.size(); ++i) {
    const Expression* e = items[i];
    const auto* c = std::get_if<Constant>(e);
    if (c == nullptr) {
      run.push_back(e);
      continue;
    }
    if (!std::holds_alternative<Prio>(c->priority)) {
      run.push_back(build_application(c->symb, c->arity, 0, c->is_function(), {}, bc));
      continue;
    }
    if (i + 1 == items.size()) {
      report_error(c->symb.symb_name, "second argument of infix operator missing", bc.cs.cs_error);
      return No;
    }
    return FoundOperator{Operator{c}, i + 1};
  }
  return No;
}

// A run of juxtaposed operands, in source order, as one application of its
// first to the others.
[[gnu::noinline]] const Expression* combine_operands(const OperandRun& run, BodyCheck& bc) {
  const Expression* head = run[0];
  const Operands args(run.begin() + 1, run.size() - 1);
  const auto n = static_cast<int32_t>(args.size());
  if (const auto* c = std::get_if<Constant>(head))
    return build_application(c->symb, c->arity, n, c->is_function(), args, bc);
  if (n == 0) return head;
  return mk(bc, ExprApp{head, ExprArgs(bc.arena, args.data(), args.size())});
}
// Nearly every run between two infix operators is one operand, and one that
// is no symbol (those the run applies to nothing were applied as the run was
// scanned) stands for itself: answered inline.
inline const Expression* combine_expressions(const OperandRun& run, BodyCheck& bc) {
  if (run.empty()) rule_does_not_match("combine_expressions;60", kModuleName);
  if (run.size() == 1 && !std::holds_alternative<Constant>(*run[0])) return run[0];
  return combine_operands(run, bc);
}

// Every pending operator that groups before the incoming one applied to its
// operands, the nearest first; two that cannot be grouped are reported and
// the operand becomes EE.
const Expression* reduce_pending_operators(std::vector<PendingOperator>& stack, const Priority& incoming,
                                           const Expression* operand, BodyCheck& bc) {
  while (!stack.empty()) {
    const PendingOperator& top = stack.back();
    const std::optional<bool> left_first = determinePriority(top.op.priority(), incoming);
    if (!left_first) {
      report_error(top.op.name(), "conflicting priorities", bc.cs.cs_error);
      return mk(bc, EE{});
    }
    if (!*left_first) return operand;
    operand = apply_operator(top.op, top.left, operand, bc);
    stack.pop_back();
  }
  return operand;
}

const Expression* apply_pending_operators(std::vector<PendingOperator>& stack, const Expression* e, BodyCheck& bc) {
  while (!stack.empty()) {
    e = apply_operator(stack.back().op, stack.back().left, e, bc);
    stack.pop_back();
  }
  return e;
}

const Expression* build_operator_expression(const Expression* left, Operator op, Operands items, size_t rest,
                                            BodyCheck& bc) {
  std::vector<PendingOperator> stack;
  OperandRun run;
  while (true) {
    run.clear();
    run.push_back(items[rest]);
    Optional<FoundOperator> next = scan_to_infix_operator(run, items, rest + 1, bc);
    if (!next) return apply_pending_operators(stack, apply_operator(op, left, combine_expressions(run, bc), bc), bc);
    const std::optional<bool> left_first = determinePriority(op.priority(), next->op.priority());
    if (!left_first) {
      report_error(op.name(), "conflicting priorities", bc.cs.cs_error);
      return mk(bc, EE{});
    }
    if (!*left_first) {
      stack.push_back(PendingOperator{op, left});
      left = combine_expressions(run, bc);
    } else {
      const Expression* middle = apply_operator(op, left, combine_expressions(run, bc), bc);
      left = reduce_pending_operators(stack, next->op.priority(), middle, bc);
    }
    op = next->op;
    rest = next->rest;
  }
}

// Made in the body of both forms of check_operand_lists, its only caller,
// by force: GCC would call it from two places.
[[gnu::always_inline]] inline const Expression* build_expression(Operands items, BodyCheck& bc) {
  if (items.empty()) rule_does_not_match("build_expression", kModuleName);
  if (items.size() >= 2) {
    if (const Constant* op = infix_operator(items.front())) {
      report_error(op->symb.symb_name, "first argument of infix operator missing", bc.cs.cs_error);
      return mk(bc, EE{});
    }
  } else {
    if (const auto* c = std::get_if<Constant>(items.front()))
      return build_application(c->symb, c->arity, 0, c->is_function(), {}, bc);
    return items.front();
  }
  OperandRun run;
  run.push_back(items.front());
  Optional<FoundOperator> first = scan_to_infix_operator(run, items, 1, bc);
  if (!first) return combine_expressions(run, bc);
  const Expression* left = combine_expressions(run, bc);
  if (const Constant* second = infix_operator(items[first->rest])) {
    report_error(second->symb.symb_name, "first argument of infix operator missing", bc.cs.cs_error);
    return mk(bc, EE{});
  }
  return build_operator_expression(left, first->op, items, first->rest, bc);
}

// Note [One checked node per small denotation]
// A list denotation of a million small numbers is a million applications
// of Cons, each with a literal for its head, and a literal's node (56
// bytes) was made anew for every one of them and kept to the end of the
// compilation. Like the parser's (Note [One node per small denotation]),
// the check makes the node of each small integer and of each boolean once
// per module, in the module's arena, and shares it: a literal is a leaf with
// no cell of its own, no phase changes a checked node in place, and none
// tells literals apart by their addresses. The shared nodes are made in the
// module's arena even when the bodies have one of their own, which goes
// sooner (Note [What outlives a checked body] in check_functions.cpp): a
// node shared by the bodies of many functions would otherwise be copied
// out once per use. Nothing is shared from the arena of operand symbols,
// which is rewound.
const Expression* check_denotation(const PE_Basic& basic, BodyCheck& bc) {
  const BasicValue value = basic.value();
  const Expression** shared = nullptr;
  if (&bc.arena == &bc.functions.fc_arena || &bc.arena == bc.functions.fc_bodies) {
    BodyCheckRoom& room = bc.functions.fc_room;
    if (const auto* i = std::get_if<BVInt>(&value);
        i != nullptr && i->value >= 0 && static_cast<size_t>(i->value) < room.br_small_ints.size())
      shared = &room.br_small_ints[static_cast<size_t>(i->value)];
    else if (const auto* b = std::get_if<BVB>(&value))
      shared = &room.br_bools[b->value ? 1 : 0];
  }
  if (shared != nullptr && *shared != nullptr) return *shared;
  // The other literals of a body go to the module's arena too when the bodies
  // have an arena of their own: see Note [Literals the count keeps without
  // asking] in transform/transform.cpp.
  if (shared == nullptr && &bc.arena != bc.functions.fc_bodies) return mk(bc, BasicExpr{value});
  BodyCheck lasting{bc.es, bc.info, bc.cs, bc.idents, bc.functions.fc_arena, bc.names, bc.functions};
  const Expression* made = mk(lasting, BasicExpr{value});
  if (shared != nullptr) *shared = made;
  return made;
}

// Note [Long right-nested operand lists]
// A list denotation is collected as operand lists nested through their last
// operand ("_Cons x rest"), one per element, and a table of data may have
// thousands of elements. Such a chain is walked in a loop rather than by
// recursion: the lists of the chain are found first, then checked from the
// innermost out, each with the expression rebuilt from the list inside it as
// its last operand. The operands are met in the same order as the
// recursion would meet them (the last first), so the messages, the calls
// and the cells come out the same. An identifier in an operand list names
// its symbol, to be applied when the list is rebuilt.
//
// A long chain is checked in the module's arena even when the bodies have
// one of their own (Note [What outlives a checked body] in
// check_functions.cpp): case conversion hands back as it is a chain of
// applications none of whose arguments changes (Note [An application that
// did not change is kept] in transform/convertcases_root.cpp), but out of
// the bodies' arena, which goes after it, it must copy the chain whole,
// and the copy lies beside the first until that arena goes: at a million
// elements, 60 MB more at the end of the conversion.
constexpr size_t kLongOperandListChain = 256;

// Note [A constructor resolved once per chain]
// A list denotation is a chain of operand lists each of which names the
// same constructor (Note [Long right-nested operand lists]), and resolving
// it (the kinds of its entry told apart, its definition found, its symbol
// made in the arena of operand symbols) cost more than all the rest of the
// check of an element. What a constructor resolves to depends on its
// identifier and its entry alone (the kind, the index, the level, and for
// an imported one the module and the kind it has there), and resolving it
// records no call and reports nothing. So a long chain (one of at least
// kLongOperandListChain lists) keeps the constants of the last two
// constructors it resolved (the list's own and, in a table of
// constructors, the element's) with their entries, and answers one for a
// later operand whose identifier has the same cell and an entry that is the
// same in all of these; anything else is resolved as before. Shorter chains, nearly all
// of one list, would pay the tests for nothing. The constant is
// kept in the chain's frame rather than among the operand symbols, whose
// arena is rewound after each list: an operand's constant is read only
// while its list is rebuilt, and what is built copies the symbol out of
// it, so one constant serves every list in turn.

// See Note [A constructor resolved once per chain]
class ChainConstructor {
 public:
  // The constant remembered for the identifier, when its entry is the
  // same as when it was remembered.
  const Expression* find(const Ident& ident, BodyCheck& bc) const {
    for (const Remembered& r : remembered_) {
      if (r.constant && ident.id_info.sameCell(r.cell)) return same_entry(r, entry_of(ident, bc)) ? &*r.constant : nullptr;
    }
    return nullptr;
  }
  // Remembers what the identifier resolved to when it is a constructor, in
  // place of the one remembered before the last.
  void remember(const Ident& ident, const Expression* resolved, BodyCheck& bc) {
    const auto* c = std::get_if<Constant>(resolved);
    if (c == nullptr || !std::holds_alternative<SK_Constructor>(c->symb.symb_kind)) return;
    const SymbolTableEntry& entry = entry_of(ident, bc);
    const auto* imported = std::get_if<STE_Imported>(&entry.ste_kind);
    if (!std::holds_alternative<STE_Constructor>(imported != nullptr ? *imported->kind : entry.ste_kind)) return;
    Remembered& r = remembered_[next_];
    next_ = 1 - next_;
    r.cell = ident.id_info;
    r.index = entry.ste_index;
    r.level = entry.ste_def_level;
    r.imported_kind = imported != nullptr ? &*imported->kind : nullptr;
    r.module = imported != nullptr ? imported->module : -1;
    r.constant.emplace(*c);
  }

 private:
  struct Remembered {
    SymbolPtr cell;
    int32_t index = -1;
    int32_t level = -1;
    const STE_Kind* imported_kind = nullptr;
    int32_t module = -1;
    std::optional<Expression> constant;
  };
  static bool same_entry(const Remembered& r, const SymbolTableEntry& entry) {
    if (entry.ste_index != r.index || entry.ste_def_level != r.level) return false;
    const auto* imported = std::get_if<STE_Imported>(&entry.ste_kind);
    if (r.imported_kind == nullptr) return imported == nullptr && std::holds_alternative<STE_Constructor>(entry.ste_kind);
    return imported != nullptr && &*imported->kind == r.imported_kind && imported->module == r.module;
  }

  // Two: a table of constructors names its own beside the list's.
  std::array<Remembered, 2> remembered_;
  size_t next_ = 0;
};

// The lists of a chain, the outermost first, checked from the innermost
// out. See Note [Long right-nested operand lists]. A long chain keeps the
// constructor it resolved (Note [A constructor resolved once per chain]);
// most chains are one list long, where that would cost more than it saves.
template <bool kLong>
const Expression* check_operand_lists(FreeVars& free_vars, std::span<const ArenaList<const ParsedExpr*>* const> chain,
                                      const ExpressionInput& ei, BodyCheck& bc) {
  const Expression* rebuilt = nullptr;
  Arena& symbols = bc.functions.fc_room.br_operand_symbols;
  // Every operand of a list gets its place before the list is rebuilt, so
  // the places are not filled first: most lists fit those in place, and a
  // longer one takes a list of its size.
  constexpr size_t kOperandsInPlace = 8;
  ShortList<const Expression*, kOperandsInPlace> longer;
  // See Note [A constructor resolved once per chain]
  [[maybe_unused]] std::conditional_t<kLong, ChainConstructor, std::monostate> constructor;
  // See Note [Variables answered before the symbols are resolved].
  BodyCheck in_operand_symbols{bc.es, bc.info, bc.cs, bc.idents, symbols, bc.names, bc.functions};
  for (size_t j = chain.size(); j-- > 0;) {
    const ArenaList<const ParsedExpr*>& operands = *chain[j];
    // See Note [Operand symbols in an arena of their own].
    const Arena::Mark before_operands = symbols.mark();
    const Expression* in_place[kOperandsInPlace];
    const Expression** checked = in_place;
    if (operands.size() > kOperandsInPlace) {
      longer.resize(operands.size());
      checked = longer.begin();
    }
    size_t i = operands.size();
    if (j + 1 < chain.size()) checked[--i] = rebuilt;
    while (i-- > 0) {
      const ParsedExpr* e = operands[i];
      if (const auto* id = std::get_if<PE_Ident>(e)) {
        if constexpr (kLong) {
          if (const Expression* known = constructor.find(*id, bc)) {
            checked[i] = known;
            continue;
          }
        }
        // See Note [Variables answered before the symbols are resolved].
        const SymbolTableEntry& entry = entry_of(*id, bc);
        if (const auto* v = std::get_if<STE_Variable>(&entry.ste_kind)) {
          checked[i] = variable_in_expression(entry, *v, free_vars, *id, ei, bc);
          continue;
        }
        checked[i] = resolve_symbol_in_expression(entry, *id, ei, bc, &in_operand_symbols);
        if constexpr (kLong) constructor.remember(*id, checked[i], bc);
      } else if (const auto* basic = std::get_if<PE_Basic>(e)) {
        // A literal is a leaf: it needs neither the dispatch over every
        // kind of expression nor the test for stack room.
        checked[i] = check_denotation(*basic, bc);
      } else {
        checked[i] = checkExpression(free_vars, e, ei, bc);
      }
    }
    rebuilt = build_expression(Operands(checked, operands.size()), bc);
    symbols.rewind(before_operands);
  }
  return rebuilt;
}

const Expression* check_operand_list_chain(FreeVars& free_vars, const PE_List& outer, const ExpressionInput& ei,
                                           BodyCheck& body_check) {
  ShortList<const ArenaList<const ParsedExpr*>*, 4> chain;
  chain.push_back(&outer.exprs);
  for (;;) {
    const ArenaList<const ParsedExpr*>& operands = *chain.back();
    if (operands.empty()) break;
    const auto* inner = std::get_if<PE_List>(operands[operands.size() - 1]);
    if (inner == nullptr) break;
    chain.push_back(&inner->exprs);
  }
  const std::span<const ArenaList<const ParsedExpr*>* const> lists(chain.begin(), chain.size());
  if (chain.size() < kLongOperandListChain) return check_operand_lists<false>(free_vars, lists, ei, body_check);
  BodyCheck lasting{body_check.es,    body_check.info,  body_check.cs,       body_check.idents,
                    body_check.functions.fc_arena, body_check.names, body_check.functions};
  return check_operand_lists<true>(free_vars, lists, ei, lasting);
}

}  // namespace

std::vector<const Expression*> check_expression_list(FreeVars& free_vars, std::span<const ParsedExpr* const> exprs,
                                                     const ExpressionInput& ei, BodyCheck& bc) {
  std::vector<const Expression*> checked;
  checked.reserve(exprs.size());
  for (const ParsedExpr* e : exprs) checked.push_back(checkExpression(free_vars, e, ei, bc));
  return checked;
}

void pushErrorAdmin2(const Ident& name, const Position& pos, BodyCheck& bc) {
  if (pos.kind() == Position::Kind::LinePos) {
    // See Note [Error contexts made in place] in check_helpers.h.
    push_error_admin(error_context(name, pos), bc.cs);
  } else if (pos.is_no_pos() && !bc.cs.cs_error.ea_positions.empty()) {
    push_error_admin(bc.cs.cs_error.ea_positions.back(), bc.cs);
  } else {
    rule_does_not_match("pushErrorAdmin2", kModuleName);
  }
}

// ===========================================================================
// Record fields of record patterns and record expressions

namespace {

struct ResolvedField {
  const ParsedExpr* value = nullptr;
  Ident field;
  SelectorCandidates candidates;
};

// The named fields of a record as written, each with the selectors it can
// be, read from its entry when asked for: nothing enters or takes out a
// selector while a record's fields are matched, and a list of them made for
// every record was most of what matching a record allocated.
class NamedFields {
 public:
  NamedFields(const ArenaList<Bind<const ParsedExpr*, Ident>>& assignments, int32_t module, BodyCheck& bc)
      : assignments_(assignments), module_(module), bc_(bc) {}
  size_t size() const { return assignments_.size(); }
  ResolvedField operator[](size_t i) const {
    const Bind<const ParsedExpr*, Ident>& a = assignments_[i];
    return ResolvedField{a.bind_src, a.bind_dst, SelectorCandidates(module_, entry_of(a.bind_dst, bc_))};
  }

 private:
  const ArenaList<Bind<const ParsedExpr*, Ident>>& assignments_;
  int32_t module_;
  BodyCheck& bc_;
};

// Every named field is a field of some record; the first that is not is
// reported.
bool check_record_pattern_fields(const NamedFields& fields, BodyCheck& bc) {
  for (size_t i = 0; i < fields.size(); ++i) {
    const ResolvedField f = fields[i];
    if (f.candidates.empty()) {
      report_error(f.field, "not defined as a record field", bc.cs.cs_error);
      return false;
    }
  }
  return true;
}

Optional<Global<int32_t>> unique_field_candidate(const NamedFields& fields) {
  for (size_t i = 0; i < fields.size(); ++i)
    if (const ResolvedField f = fields[i]; f.candidates.size() == 1) return f.candidates[0];
  return No;
}

const std::vector<CheckedTypeDef>* type_defs_of_module(int32_t m, int32_t module, BodyCheck& bc) {
  if (m == module) return bc.info.ef_type_defs;
  const std::vector<OvdModule>& modules = modules_of(bc);
  if (m < 0 || m >= count(modules)) return nullptr;
  return &modules[static_cast<size_t>(m)].ovd_common.com_type_defs;
}

const std::vector<SelectorDef>* selector_defs_of_module(int32_t m, int32_t module, BodyCheck& bc) {
  if (m == module) return bc.info.ef_selector_defs;
  const std::vector<OvdModule>& modules = modules_of(bc);
  if (m < 0 || m >= count(modules)) return nullptr;
  return &modules[static_cast<size_t>(m)].ovd_common.com_selector_defs;
}

struct RecordTypeOf {
  const CheckedTypeDef* type_def = nullptr;
  int32_t module = -1;
  int32_t index = -1;
};

Optional<RecordTypeOf> record_type_of_field(const Optional<Global<int32_t>>& field, int32_t module, BodyCheck& bc) {
  if (field) {
    const std::vector<SelectorDef>* selectors = selector_defs_of_module(field->glob_module, module, bc);
    const std::vector<CheckedTypeDef>* types = type_defs_of_module(field->glob_module, module, bc);
    if (selectors != nullptr && types != nullptr) {
      const int32_t t = at(*selectors, field->glob_object).sd_type_index;
      return RecordTypeOf{&at(*types, t), field->glob_module, t};
    }
  }
  report_error("could not determine the type of this record", "", bc.cs.cs_error);
  return No;
}

Optional<RecordTypeOf> record_type_of_pattern(const Optional<Ident>& type_name, const NamedFields& fields,
                                              int32_t module, BodyCheck& bc) {
  if (!type_name) return record_type_of_field(unique_field_candidate(fields), module, bc);
  const SymbolTableEntry& entry = entry_of(*type_name, bc);
  const auto [index, m] = ste_index_of_kind(STE_Type{}, entry.ste_kind, entry.ste_index, entry.ste_def_level, module);
  const std::vector<CheckedTypeDef>* types = index < 0 ? nullptr : type_defs_of_module(m, module, bc);
  if (types == nullptr) {
    report_error(*type_name, "not defined", bc.cs.cs_error);
    return No;
  }
  return RecordTypeOf{&at(*types, index), m, index};
}

// Note [The named fields found by their selectors]
// Each field of the record takes the first named field, in the order they
// are written, that can be this field and was not taken by an earlier one;
// the named fields left over are reported in their order. Searching the
// named fields for every field of the record would cost the product of
// the two counts, a record of 40,000 fields built or updated whole some
// 800 million steps, so the named fields are listed once by the selector
// indices of the record's module they can be, and each field takes the
// first untaken one of its own list. A record names a few fields of a type
// of a few fields nearly always, and for so few the lists would cost more
// to make (a table and a list per selector, every one of them allocated)
// than the search they save: up to kFew named fields of a type of up to
// kFew fields are searched in place. (The search reads every candidate
// selector of the named fields for every field of the type, so a type of
// many fields would make it cost the product of the type's fields and the
// records that share a field name.)
class NamedFieldsBySelector {
 public:
  static constexpr size_t kFew = 16;

  NamedFieldsBySelector(const NamedFields& named, int32_t m, size_t record_fields)
      : named_(named), module_(m), few_(named.size() <= kFew && record_fields <= kFew), taken_(named.size()) {
    if (few_) return;
    for (size_t i = 0; i < named.size(); ++i) {
      const ResolvedField f = named[i];
      for (size_t c = 0; c < f.candidates.size(); ++c)
        if (const Global<int32_t> g = f.candidates[c]; g.glob_module == m) {
          std::vector<size_t>& places = by_selector_[g.glob_object].places;
          if (places.empty() || places.back() != i) places.push_back(i);
        }
    }
  }

  // The place of the first untaken named field that can be the selector,
  // now taken; none when there is none.
  std::optional<size_t> take(int32_t selector) {
    if (few_) {
      for (size_t i = 0; i < named_.size(); ++i)
        if (!taken_[i] && can_be(named_[i], selector)) {
          taken_[i] = true;
          return i;
        }
      return std::nullopt;
    }
    const auto found = by_selector_.find(selector);
    if (found == by_selector_.end()) return std::nullopt;
    Places& p = found->second;
    while (p.next < p.places.size() && taken_[p.places[p.next]]) ++p.next;
    if (p.next == p.places.size()) return std::nullopt;
    const size_t place = p.places[p.next++];
    taken_[place] = true;
    return place;
  }

  bool taken(size_t place) const { return taken_[place]; }

 private:
  bool can_be(const ResolvedField& field, int32_t selector) const {
    for (size_t c = 0; c < field.candidates.size(); ++c)
      if (const Global<int32_t> g = field.candidates[c]; g.glob_module == module_ && g.glob_object == selector)
        return true;
    return false;
  }

  struct Places {
    std::vector<size_t> places;
    size_t next = 0;
  };
  const NamedFields& named_;
  int32_t module_;
  bool few_;
  std::unordered_map<int32_t, Places> by_selector_;
  ShortList<bool, kFew> taken_;
};

// Note [One wildcard for the fields left out]
// A field that a record pattern or expression leaves out is given a
// wildcard as its value, which the record's check reads as "any value" or
// "not updated" and keeps no further. A wildcard is a leaf that owns
// nothing and nothing tells two apart, so one made once in the arena that
// outlives the bodies (fc_arena) serves every record of the module: one
// made per record lay among the checked bodies, about 5,000 at 100,000
// lines.
const ParsedExpr* wildcard_for_fields_left_out(BodyCheck& bc) {
  const ParsedExpr*& shared = bc.functions.fc_room.br_wildcard;
  if (shared == nullptr) shared = bc.functions.fc_arena.make<ParsedExpr>(PE_WildCard{});
  return shared;
}

}  // namespace

Optional<RecordFields> check_record_fields(const ArenaList<Bind<const ParsedExpr*, Ident>>& assignments,
                                           const Optional<Ident>& type_name, int32_t module, BodyCheck& bc) {
  const NamedFields named_fields(assignments, module, bc);
  if (!check_record_pattern_fields(named_fields, bc)) return No;
  Optional<RecordTypeOf> record = record_type_of_pattern(type_name, named_fields, module, bc);
  if (!record) return No;
  const auto* rt = std::get_if<RecordType>(&record->type_def->td_rhs);
  if (rt == nullptr) {
    // Without a type name the type was found through a field, and a field
    // belongs to a record type.
    if (type_name) report_error(*type_name, "not a record constructor", bc.cs.cs_error);
    return No;
  }
  // Made only for a record that leaves a field out.
  const ParsedExpr* wildcard = nullptr;
  // See Note [Lists the body checks hand on]: the caller gives the list back.
  RecordFields out{Global<DefinedSymbol>{rt->rt_constructor, record->module}, record->index,
                   bc.functions.fc_room.br_fields.take()};
  out.fields.reserve(rt->rt_fields.size());
  // See Note [The named fields found by their selectors].
  NamedFieldsBySelector named(named_fields, record->module, rt->rt_fields.size());
  for (const FieldSymbol& field : rt->rt_fields) {
    const std::optional<size_t> place = named.take(field.fs_index);
    if (!place && wildcard == nullptr) wildcard = wildcard_for_fields_left_out(bc);
    const ParsedExpr* value = place ? assignments[*place].bind_src : wildcard;
    out.fields.push_back({value, Global<FieldSymbol>{field, record->module}});
  }
  for (size_t i = 0; i < assignments.size(); ++i)
    if (!named.taken(i))
      report_error(assignments[i].bind_dst, "field is either multiply used or not a part of this record", bc.cs.cs_error);
  return out;
}

namespace {

// ===========================================================================
// Selections, updates and records in expressions

// The definition index and field number of the selector a field name
// denotes, by the record type named with it or because it is the only
// candidate; -1 and -1 with a message otherwise.
struct ResolvedSelector {
  int32_t module = -1;
  int32_t index = -1;
  int32_t field_number = -1;
};

ResolvedSelector resolve_record_field(const Ident& field, const Optional<Ident>& type_name,
                                      const SelectorCandidates& candidates, int32_t module,
                                      BodyCheck& bc) {
  if (candidates.empty()) {
    report_error(field.id_name.str(), "selector not defined", bc.cs.cs_error);
    return {};
  }
  if (type_name) {
    const SymbolTableEntry& entry = entry_of(*type_name, bc);
    const auto [type_index, type_module] =
        ste_index_of_kind(STE_Type{}, entry.ste_kind, entry.ste_index, entry.ste_def_level, module);
    if (type_index < 0) {
      report_error(*type_name, "type not defined", bc.cs.cs_error);
      return {};
    }
    const std::vector<SelectorDef>* selectors = selector_defs_of_module(type_module, module, bc);
    for (size_t i = 0; i < candidates.size(); ++i) {
      const Global<int32_t> c = candidates[i];
      if (c.glob_module != type_module || selectors == nullptr) continue;
      const SelectorDef& sd = at(*selectors, c.glob_object);
      if (sd.sd_type_index == type_index) return {type_module, c.glob_object, sd.sd_number};
    }
    report_error(field.id_name.str(), "selector not defined", bc.cs.cs_error);
    return {};
  }
  if (candidates.size() > 1) {
    report_error(field, "ambiguous selector specified", bc.cs.cs_error);
    return {};
  }
  const Global<int32_t> only = candidates[0];
  const std::vector<SelectorDef>* selectors = selector_defs_of_module(only.glob_module, module, bc);
  const int32_t number = selectors == nullptr ? -1 : at(*selectors, only.glob_object).sd_number;
  return {only.glob_module, only.glob_object, number};
}

Selection check_array_selection_index(const Global<DefinedSymbol>& function, const ParsedExpr* index,
                                      FreeVars& free_vars, const ExpressionInput& ei, BodyCheck& bc) {
  const Expression* checked = checkExpression(free_vars, index, ei, bc);
  return ArraySelection{function, new_expr_ptr(bc), checked};
}

Selection check_selector(bool update, FreeVars& free_vars, const ParsedSelection& s, const ExpressionInput& ei,
                         BodyCheck& bc) {
  if (const auto* r = std::get_if<PS_Record>(&s)) {
    const SelectorCandidates candidates(ei.ei_module, entry_of(r->field, bc));
    const ResolvedSelector found = resolve_record_field(r->field, r->type_name.value(), candidates, ei.ei_module, bc);
    return RecordSelection{Global<DefinedSymbol>{DefinedSymbol{r->field, 1, found.index}, found.module},
                           found.field_number};
  }
  if (const auto* a = std::get_if<PS_Array>(&s)) {
    const Global<DefinedSymbol> function =
        update ? lookup_predefined_global(PD_update, PD_SystemArray, STE_Member{}, 3, bc)
               : lookup_predefined_global(PD_select, PD_SystemArray, STE_Member{}, 2, bc);
    return check_array_selection_index(function, a->index, free_vars, ei, bc);
  }
  internal_error("checkFunctionBodies, check_selector: an erroneous selection");
}

std::vector<Selection> checkSelectors(bool update, FreeVars& free_vars, const ArenaList<ParsedSelection>& selections,
                                      const ExpressionInput& ei, BodyCheck& bc) {
  if (selections.empty()) internal_error("checkFunctionBodies, checkSelectors: no selectors");
  std::vector<Selection> checked;
  checked.reserve(selections.size());
  for (size_t i = 0; i < selections.size(); ++i)
    checked.push_back(check_selector(i + 1 == selections.size() && update, free_vars, selections[i], ei, bc));
  return checked;
}

const Expression* check_selection(const PE_SelectionFields& s, FreeVars& free_vars, const ExpressionInput& ei,
                                  BodyCheck& bc) {
  if (s.selections.size() == 1) {
    if (const auto* a = std::get_if<PS_Array>(&s.selections.front())) {
      const Expression* expr = checkExpression(free_vars, s.expr, ei, bc);
      const bool unique = std::holds_alternative<ParsedUniqueSelector>(s.kind);
      const Global<DefinedSymbol> function =
          lookup_predefined_global(unique ? PD_uselect : PD_select, PD_SystemArray, STE_Member{}, 2, bc);
      const SelectionKind kind =
          unique ? SelectionKind::NormalSelectorUniqueElementResult : SelectionKind::NormalSelector;
      Selection selection = check_array_selection_index(function, a->index, free_vars, ei, bc);
      return mk(bc, ExprSelection{kind, expr, {std::move(selection)}});
    }
  }
  std::vector<Selection> selections = checkSelectors(false, free_vars, s.selections, ei, bc);
  const Expression* expr = checkExpression(free_vars, s.expr, ei, bc);
  const SelectionKind kind = std::holds_alternative<ParsedUniqueSelector>(s.kind) ? SelectionKind::UniqueSelector
                                                                                   : SelectionKind::NormalSelector;
  return mk(bc, ExprSelection{kind, expr, std::move(selections)});
}

// The value of one field: the variable of the field's name for a field
// written without one, NoBind for a field not written.
const Expression* check_record_field_value(const Bind<const ParsedExpr*, Global<FieldSymbol>>& field,
                                           RecordExprKind kind, FreeVars& free_vars, const ExpressionInput& ei,
                                           BodyCheck& bc) {
  if (std::holds_alternative<PE_Empty>(*field.bind_src))
    return resolve_identifier_in_expression(false, free_vars, field.bind_dst.glob_object.fs_value_ident(), ei, bc);
  if (std::holds_alternative<PE_WildCard>(*field.bind_src)) {
    if (kind == RecordExprKind::RK_Constructor) {
      report_error(field.bind_dst.glob_object, "field not specified", bc.cs.cs_error);
      return mk(bc, NoBind{ExprInfoPtr()});
    }
    return mk(bc, NoBind{new_expr_ptr(bc)});
  }
  return checkExpression(free_vars, field.bind_src, ei, bc);
}

const Expression* check_record_expression(const PE_RecordFields& r, FreeVars& free_vars, const ExpressionInput& ei,
                                          BodyCheck& bc) {
  Optional<RecordFields> info = check_record_fields(r.fields, r.type_name, ei.ei_module, bc);
  if (!info) return mk(bc, EE{});
  const DefinedSymbol& cons = info->constructor.glob_object;
  if (r.record == nullptr || std::holds_alternative<PE_Empty>(*r.record)) {
    ExprArgs values = ExprArgs::build(bc.arena, info->fields.size(), [&](size_t i) {
      return check_record_field_value(info->fields[i], RecordExprKind::RK_Constructor, free_vars, ei, bc);
    });
    SymbIdent symb{cons.ds_ident, SK_Constructor{Global<int32_t>{cons.ds_index, info->constructor.glob_module}}};
    bc.functions.fc_room.br_fields.give(std::move(info->fields));
    return mk(bc, App{std::move(symb), values, ExprInfoPtr()});
  }
  const Expression* record = checkExpression(free_vars, r.record, ei, bc);
  FieldUpdates updates = FieldUpdates::build(bc.arena, info->fields.size(), [&](size_t i) {
    const auto& field = info->fields[i];
    return FieldUpdate{check_record_field_value(field, RecordExprKind::RK_Update, free_vars, ei, bc), field.bind_dst};
  });
  bc.functions.fc_room.br_fields.give(std::move(info->fields));
  return mk(bc, RecordUpdate{info->constructor, record, updates});
}

const Expression* check_tuple(const ArenaList<const ParsedExpr*>& elems, FreeVars& free_vars,
                              const ExpressionInput& ei, BodyCheck& bc) {
  const ExprArgs checked =
      ExprArgs::build(bc.arena, elems.size(), [&](size_t i) { return checkExpression(free_vars, elems[i], ei, bc); });
  const int32_t n = count(checked);
  // See Note [Tuples of more components than the predefined ones].
  const Global<DefinedSymbol> cons = lookup_tuple_constructor(n, bc);
  SymbIdent symb{cons.glob_object.ds_ident, SK_Constructor{Global<int32_t>{cons.glob_object.ds_index, cons.glob_module}}};
  return mk(bc, App{std::move(symb), checked, ExprInfoPtr()});
}

// ===========================================================================
// Let and case expressions

const Expression* check_let_expression(const PE_LetFields& let, FreeVars& free_vars, const ExpressionInput& ei,
                                       BodyCheck& bc) {
  ExpressionInput inner = ei;
  inner.ei_expr_level = ei.ei_expr_level + 1;
  CheckedLocalLhss lhss =
      checkLhssOfLocalDefs(inner.ei_expr_level, ei.ei_module, let.defs, ei.ei_local_function_offset, bc);
  const Expression* body = checkExpression(free_vars, let.body, inner, bc);
  body = wrap_in_array_selections(lhss.accu.pa_array_patterns, body, free_vars, inner, bc);
  body = check_local_node_defs(free_vars, lhss.node_defs, body, inner, bc);
  checkLocalFunctions(let.defs, inner.ei_expr_level, ei.ei_module, ei.ei_local_function_offset, bc);
  removeLocalsFromSymbolTable(std::move(lhss), let.defs, inner.ei_expr_level, ei.ei_module,
                              ei.ei_local_function_offset, bc);
  return body;
}

// The alternatives of a case expression, the last first, each one level
// deeper than the one after it in the source; each pattern's variables are
// visible in its own right-hand side only, and the alternative is merged
// into the case being built.
void check_guarded_expressions(FreeVars& free_vars, const ArenaList<CaseAlt>& alts, const IdentName& case_name,
                               CaseMerge& merge, const ExpressionInput& ei, BodyCheck& bc) {
  for (size_t i = alts.size(); i-- > 0;) {
    const CaseAlt& alt = alts[i];
    const int32_t level = ei.ei_expr_level + static_cast<int32_t>(i) + 1;
    PatternAccu accu;
    const CheckedPattern pattern = checkPattern(alt.case_alt_pattern, No, PatternInput{level, ei.ei_module, false},
                                                accu, bc);
    ExpressionInput inner = ei;
    inner.ei_expr_level = level;
    const Expression* rhs =
        check_right_hand_side(free_vars, alt.case_alt_rhs.rhs_alts, alt.case_alt_rhs.rhs_locals, inner, bc);
    rhs = wrap_in_array_selections(accu.pa_array_patterns, rhs, free_vars, ei, bc);
    restore_pattern_variables(level, accu.pa_vars, bc.cs.cs_symbol_table);
    give_back_pattern_variables(std::move(accu.pa_vars), bc);
    transform_pattern(pattern, merge, rhs, case_name, bc.es.es_dynamic_ptrs, bc);
  }
}

const Expression* check_case_expression(const PE_CaseFields& c, FreeVars& free_vars, const ExpressionInput& ei,
                                        BodyCheck& bc) {
  const Expression* scrutinee = checkExpression(free_vars, c.expr, ei, bc);
  if (c.alts.empty()) internal_error("checkFunctionBodies: a case without alternatives");
  CaseMerge merge;
  // See Note [A case's name read where it is copied] in
  // checkFunctionBodies_cases.cpp.
  check_guarded_expressions(free_vars, c.alts, c.name.id_name, merge, ei, bc);
  auto [subject, binds] = bind_case_variables(merge.bound_pattern_vars, scrutinee, bc);
  const Expression* e =
      make_and_share_case(collected_in_source_order(merge, bc), merge.fall_through, subject, c.name,
                          true, bc);
  return make_let_expression({}, std::move(binds), e, NoPos{}, bc);
}

// ===========================================================================
// Dynamics, generic applications and code blocks

const Expression* check_dynamic(const PE_DynamicFields& d, FreeVars& free_vars, const ExpressionInput& ei,
                                BodyCheck& bc) {
  std::vector<ExprInfoPtr> outer = std::move(bc.es.es_dynamic_ptrs);
  bc.es.es_dynamic_ptrs.clear();
  const Expression* expr = checkExpression(free_vars, d.expr, ei, bc);
  const ExprInfoPtr p = bc.es.es_expr_heap.newPtr(ExprInfo(EI_UnmarkedDynamic{d.type, bc.es.es_dynamic_ptrs}));
  outer.insert(outer.begin(), p);
  bc.es.es_dynamic_ptrs = std::move(outer);
  bc.cs.cs_x.csx_needed_modules |= kNeedsSystemDynamic;
  return mk(bc, DynamicExpr{DynamicExprFields{expr, d.type, p, TCE_Empty{}}});
}

const Expression* build_generic_application(int32_t index, int32_t module, const Ident& ident, const Kind& kind,
                                            BodyCheck& bc) {
  const PredefinedSymbol& no_info = bc.cs.cs_predefined[PD_NoGenericInfoCons];
  SymbIdent no_info_symb{bc.idents[PD_NoGenericInfoCons],
                         SK_Constructor{Global<int32_t>{no_info.pds_def, no_info.pds_module}}};
  const Expression* arg = mk(bc, App{no_info_symb, {}, new_use_ptr(bc)});
  // See Note [What outlives a checked body].
  SymbIdent symb{ident, SK_Generic(bc.functions.fc_arena, SK_GenericFields{Global<int32_t>{index, module}, kind})};
  const Expression* app = mk(bc, App{symb, ExprArgs(bc.arena, {arg}), new_use_ptr(bc)});
  bc.cs.cs_x.csx_needed_modules |= kNeedsStdGeneric;
  return app;
}

const Expression* check_generic_application(const Ident& ident, const Kind& kind, const ExpressionInput& ei,
                                            BodyCheck& bc) {
  const SymbolTableEntry& entry = entry_of(ident, bc);
  if (std::holds_alternative<STE_Generic>(entry.ste_kind))
    return build_generic_application(entry.ste_index, ei.ei_module, ident, kind, bc);
  if (const auto* imported = std::get_if<STE_Imported>(&entry.ste_kind)) {
    if (std::holds_alternative<STE_Generic>(*imported->kind))
      return build_generic_application(entry.ste_index, imported->module, ident, kind, bc);
    report_error(ident, "not a generic", bc.cs.cs_error);
    return mk(bc, EE{});
  }
  if (std::holds_alternative<STE_Empty>(entry.ste_kind)) {
    report_error(ident, "undefined generic", bc.cs.cs_error);
  } else {
    report_error(ident, "not a generic", bc.cs.cs_error);
  }
  return mk(bc, EE{});
}

std::vector<Bind<std::string, BoundVar>> check_code_input_bindings(const std::vector<Bind<std::string, Ident>>& inputs,
                                                                   FreeVars& free_vars, const ExpressionInput& ei,
                                                                   BodyCheck& bc) {
  std::vector<Bind<std::string, BoundVar>> checked;
  for (const Bind<std::string, Ident>& b : inputs) {
    const Expression* e = resolve_identifier_in_expression(false, free_vars, b.bind_dst, ei, bc);
    if (const auto* v = std::get_if<Var>(e)) {
      checked.push_back({b.bind_src, static_cast<const BoundVar&>(*v)});
    } else {
      report_error(b.bind_src, "bound variable expected", bc.cs.cs_error);
      checked.push_back({b.bind_src, BoundVar{b.bind_dst, VarInfoPtr(), ExprInfoPtr()}});
    }
  }
  return checked;
}

Bind<std::string, FreeVar> new_code_output_variable(const std::string& name, const Ident& ident, int32_t level,
                                                    BodyCheck& bc) {
  if (!is_lower_case_name(ident.id_name.view())) {
    report_error(name, "variable expected", bc.cs.cs_error);
    return {name, FreeVar{level, ident, VarInfoPtr(), 0}};
  }
  const VarInfoPtr p = new_var_ptr(bc);
  define_pattern_variable(level, ident, p, bc);
  return {name, FreeVar{level, ident, p, 0}};
}

const Expression* check_code_block(const PE_Any_CodeFields& code, FreeVars& free_vars, const ExpressionInput& ei,
                                   BodyCheck& bc) {
  std::vector<Bind<std::string, BoundVar>> inputs = check_code_input_bindings(code.inputs, free_vars, ei, bc);
  std::vector<Bind<std::string, FreeVar>> outputs;
  for (const Bind<std::string, Ident>& b : code.outputs)
    outputs.push_back(new_code_output_variable(b.bind_src, b.bind_dst, ei.ei_expr_level, bc));
  // The outputs are entered to find the ones written twice; the code block
  // is all they are defined for.
  for (const Bind<std::string, Ident>& b : code.outputs)
    restore_symbol_entry(ei.ei_expr_level, b.bind_dst.id_info, bc.cs.cs_symbol_table);
  return mk(bc, AnyCodeExpr(bc.arena, AnyCodeExprFields{std::move(inputs), std::move(outputs), code.lines}));
}

}  // namespace

}  // namespace ovc::cfb

namespace ovc {

using namespace cfb;

namespace {

const Expression* check_expression_at_level(FreeVars& free_vars, const ParsedExpr* expr, const ExpressionInput& ei,
                                            BodyCheck& bc);

}  // namespace

// An expression nests as deeply as its program makes it (an array denotation
// of 40,000 elements is a chain of as many updates); see with_stack_room.
const Expression* checkExpression(FreeVars& free_vars, const ParsedExpr* expr, const ExpressionInput& ei,
                                  BodyCheck& bc) {
  return with_stack_room([&] { return check_expression_at_level(free_vars, expr, ei, bc); });
}

namespace {

const Expression* check_expression_at_level(FreeVars& free_vars, const ParsedExpr* expr, const ExpressionInput& ei,
                                            BodyCheck& bc) {
  return std::visit(
      overloaded{
          [&](const PE_List& l) -> const Expression* {
            // See Note [Long right-nested operand lists].
            return check_operand_list_chain(free_vars, l, ei, bc);
          },
          [&](const PE_Let& l) { return check_let_expression(*l, free_vars, ei, bc); },
          [&](const PE_Case& c) { return check_case_expression(*c, free_vars, ei, bc); },
          [&](const PE_Selection& s) { return check_selection(*s, free_vars, ei, bc); },
          [&](const PE_Update& u) -> const Expression* {
            const Expression* e = checkExpression(free_vars, u->expr, ei, bc);
            std::vector<Selection> selections = checkSelectors(true, free_vars, u->selections, ei, bc);
            const Expression* value = checkExpression(free_vars, u->value, ei, bc);
            return mk(bc, Update{e, std::move(selections), value});
          },
          [&](const PE_Tuple& t) { return check_tuple(t.elems, free_vars, ei, bc); },
          [&](const PE_Record& r) { return check_record_expression(*r, free_vars, ei, bc); },
          [&](const PE_Dynamic& d) { return check_dynamic(*d, free_vars, ei, bc); },
          [&](const PE_Basic& b) { return check_denotation(b, bc); },
          [&](const PE_ABC_Code& c) { return mk(bc, ABCCodeExpr{c->lines, c->inline_flag}); },
          [&](const PE_Any_Code& c) { return check_code_block(*c, free_vars, ei, bc); },
          [&](const PE_Ident& id) { return resolve_identifier_in_expression(false, free_vars, id, ei, bc); },
          [&](const PE_Generic& g) { return check_generic_application(g->ident, g->kind, ei, bc); },
          [&](const auto&) -> const Expression* { internal_error("checkExpression (checkFunctionBodies, line 868)"); },
      },
      *expr);
}

}  // namespace

}  // namespace ovc
