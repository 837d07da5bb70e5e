// Macro expansion: the call marks of a body being expanded, the unfolding
// of macro applications, the expansion of one body, and the expansion of
// the macros of a range.

#include <utility>

#include "transform/mergecases.h"
#include "transform/transform.h"

namespace ovc {

namespace {

template <class... F>
struct overloaded : F... {
  using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

const FunCall& expect_fun_call(const FunctionCall& call, const char* where) {
  const auto* f = std::get_if<FunCall>(&call);
  if (f == nullptr) internal_error(std::string(where) + ": a call that is no FunCall");
  return *f;
}

FunDef& function_at(int32_t index, ExpansionState& es) {
  return definition_at(FunctionOrOviMacroIndex{index}, es.es_fun_defs, es.es_macro_defs);
}

}  // namespace

// ---------------------------------------------------------------------------
// Call marks

void enter_function_call(const FunctionCall& call, ExpansionState& es) {
  const auto* f = std::get_if<FunCall>(&call);
  if (f == nullptr) return;
  const FunDef& def = function_at(f->index, es);
  if (std::holds_alternative<FK_Macro>(def.fun_kind)) return;
  const SymbolPtr id_info = def.fun_symb.id_info;
  SymbolTableEntry old = es.es_symbol_table.readPtr(id_info);
  es.es_symbol_table.writePtr(id_info, SymbolTableEntry{STE_Called{{FunctionOrOviMacroIndex{f->index}}}, -1, -1,
                                                        PreviousEntry(std::move(old))});
  es.es_calls.push_back(call);
}

void examineFunctionCall(SymbolPtr id_info, const FunctionCall& call, ExpansionState& es) {
  FunctionOrMacroIndex called = std::visit(
      overloaded{
          [](const FunCall& f) { return FunctionOrMacroIndex(FunctionOrOviMacroIndex{f.index}); },
          [](const MacroCall& m) {
            return FunctionOrMacroIndex(OvdMacroIndex{m.module, m.index});
          },
          [](const OvdFunCall&) -> FunctionOrMacroIndex { internal_error("examineFunctionCall: an OvdFunCall"); },
      },
      call);
  const SymbolTableEntry& entry = es.es_symbol_table.readPtr(id_info);
  if (const auto* mark = std::get_if<STE_Called>(&entry.ste_kind)) {
    const bool listed = std::visit(
        overloaded{
            [&](const FunctionOrOviMacroIndex& f) { return is_member_ovi_index(f.index, mark->calls); },
            [&](const OvdMacroIndex& m) { return is_member_ovd_macro_index(m.module, m.index, mark->calls); },
        },
        called);
    if (listed) return;
    SymbolTableEntry extended = entry;
    auto& calls = std::get<STE_Called>(extended.ste_kind).calls;
    calls.insert(calls.begin(), called);
    es.es_symbol_table.writePtr(id_info, std::move(extended));
  } else {
    SymbolTableEntry old = entry;
    es.es_symbol_table.writePtr(id_info, SymbolTableEntry{STE_Called{{called}}, -1, -1, PreviousEntry(std::move(old))});
  }
  es.es_calls.push_back(call);
}

void add_function_call(const FunctionCall& call, ExpansionState& es) {
  const FunCall& f = expect_fun_call(call, "add_function_call");
  examineFunctionCall(function_at(f.index, es).fun_symb.id_info, call, es);
}

void remove_function_call_from_symbol_table(const FunctionCall& call, ExpansionState& es) {
  const FunCall& f = expect_fun_call(call, "remove_function_call_from_symbol_table");
  const SymbolPtr id_info = function_at(f.index, es).fun_symb.id_info;
  const SymbolTableEntry& entry = es.es_symbol_table.readPtr(id_info);
  if (!std::holds_alternative<STE_Called>(entry.ste_kind)) return;
  SymbolTableEntry previous = *entry.ste_previous;
  es.es_symbol_table.writePtr(id_info, std::move(previous));
}

}  // namespace ovc
