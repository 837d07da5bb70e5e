#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "body_builders.h"
#include "child_process.h"
#include "transform/transform.h"

namespace ovc {
namespace {

// The calls as "f3" (FunCall 3) and "m2.7" (MacroCall of module 2, index 7).
std::string calls_text(const std::vector<FunctionCall>& calls) {
  std::string out;
  for (const FunctionCall& c : calls) {
    if (!out.empty()) out += " ";
    if (const auto* f = std::get_if<FunCall>(&c)) out += "f" + std::to_string(f->index);
    if (const auto* m = std::get_if<MacroCall>(&c))
      out += "m" + std::to_string(m->module) + "." + std::to_string(m->index);
    if (const auto* o = std::get_if<OvdFunCall>(&c))
      out += "o" + std::to_string(o->module) + "." + std::to_string(o->index);
  }
  return out;
}

// A mark as the list of what it names, "f2 m4.7", or "-" for no mark.
std::string mark_text(const SymbolTableEntry& e) {
  const auto* mark = std::get_if<STE_Called>(&e.ste_kind);
  if (mark == nullptr) return "-";
  std::string out;
  for (const FunctionOrMacroIndex& i : mark->calls) {
    if (!out.empty()) out += " ";
    if (const auto* f = std::get_if<FunctionOrOviMacroIndex>(&i)) out += "f" + std::to_string(f->index);
    if (const auto* m = std::get_if<OvdMacroIndex>(&i))
      out += "m" + std::to_string(m->module) + "." + std::to_string(m->index);
  }
  return out;
}

struct Expanding : test::BodyBuilder {
  std::vector<FunDef> fun_defs;
  std::vector<std::vector<FunDef>> macro_defs;
  PredefinedIdents idents;
  ErrorAdmin error = test::memory_error_admin();
  ExpansionState es{fun_defs, macro_defs, {}, symbols, vars, exprs, error, {}, idents, arena};

  // The calls collected, the latest first, as the rules list them.
  std::string collected() const {
    return calls_text(std::vector<FunctionCall>(es.es_calls.rbegin(), es.es_calls.rend()));
  }
  const SymbolTableEntry& entry_of(size_t f) { return symbols.readPtr(fun_defs[f].fun_symb.id_info); }
};

TEST(CallMarks, CollectEachCallOnce) {
  Expanding x;
  for (int i = 0; i < 2; ++i) x.fun_defs.push_back(x.transformed_function("f" + std::to_string(i), {}, x.integer(0)));
  x.symbols.writePtr(x.fun_defs[0].fun_symb.id_info, SymbolTableEntry{STE_Type{}, 8, 1, PreviousEntry()});
  for (int32_t f : {0, 0, 1}) add_function_call(FunCall{f, 0}, x.es);
  EXPECT_EQ(x.collected(), "f1 f0");
  EXPECT_EQ(mark_text(x.entry_of(0)), "f0");
  EXPECT_EQ(x.entry_of(0).ste_index, -1);
  EXPECT_EQ(x.entry_of(0).ste_def_level, -1);
  EXPECT_TRUE(std::holds_alternative<STE_Type>(x.entry_of(0).ste_previous->ste_kind));
  for (auto call = x.es.es_calls.rbegin(); call != x.es.es_calls.rend(); ++call)
    remove_function_call_from_symbol_table(*call, x.es);
  EXPECT_TRUE(std::holds_alternative<STE_Type>(x.entry_of(0).ste_kind));
  EXPECT_EQ(x.entry_of(0).ste_index, 8);
  EXPECT_TRUE(std::holds_alternative<STE_Empty>(x.entry_of(1).ste_kind));
}

TEST(CallMarks, DefinitionsSharingAnIdentifier) {
  Expanding x;
  for (int i = 0; i < 3; ++i) x.fun_defs.push_back(x.transformed_function("f" + std::to_string(i), {}, x.integer(0)));
  x.fun_defs[2].fun_symb = x.fun_defs[0].fun_symb;
  for (int32_t f : {0, 2, 2, 1}) add_function_call(FunCall{f, 0}, x.es);
  EXPECT_EQ(x.collected(), "f1 f2 f0");
  EXPECT_EQ(mark_text(x.entry_of(0)), "f2 f0");
  for (auto call = x.es.es_calls.rbegin(); call != x.es.es_calls.rend(); ++call)
    remove_function_call_from_symbol_table(*call, x.es);
  EXPECT_TRUE(std::holds_alternative<STE_Empty>(x.entry_of(0).ste_kind));
  EXPECT_FALSE(x.entry_of(0).ste_previous.present());

  // A macro call under an identifier without a mark.
  Expanding y;
  Ident m = y.ident("m");
  examineFunctionCall(m.id_info, MacroCall{4, 7, 0}, y.es);
  EXPECT_EQ(mark_text(y.symbols.readPtr(m.id_info)), "m4.7");
  EXPECT_EQ(y.collected(), "m4.7");
}

TEST(CallMarks, EnteringTheCallsOfACheckedBody) {
  Expanding x;
  for (int i = 0; i < 2; ++i) x.fun_defs.push_back(x.transformed_function("f" + std::to_string(i), {}, x.integer(0)));
  x.fun_defs[1].fun_kind = FK_Macro{};
  // Entering marks over an existing mark; the removal unwinds both.
  add_function_call(FunCall{0, 0}, x.es);
  for (const FunctionCall& c :
       std::vector<FunctionCall>{FunCall{0, 0}, FunCall{1, 0}, MacroCall{2, 3, 0}, OvdFunCall{2, 5}})
    enter_function_call(c, x.es);
  EXPECT_EQ(x.collected(), "f0 f0");
  EXPECT_EQ(mark_text(x.entry_of(1)), "-");
  EXPECT_EQ(mark_text(*x.entry_of(0).ste_previous), "f0");
  for (auto call = x.es.es_calls.rbegin(); call != x.es.es_calls.rend(); ++call)
    remove_function_call_from_symbol_table(*call, x.es);
  EXPECT_TRUE(std::holds_alternative<STE_Empty>(x.entry_of(0).ste_kind));
}

}  // namespace
}  // namespace ovc
