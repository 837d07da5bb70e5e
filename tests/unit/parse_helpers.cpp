#include "parse_helpers.h"

#include "parse_dump.h"

namespace ovc::test {

namespace {
// The predefined names the parser uses, by index.
const std::pair<int, const char*> kNames[] = {
    {1, "_String"},   {2, "_List"},        {3, "_!List"},     {4, "_#List"},      {5, "_List!"},
    {6, "_!List!"},   {7, "_#List!"},      {40, "_Array"},    {41, "_!Array"},    {42, "_#Array"},
    {43, "_Cons"},    {44, "_!Cons"},      {45, "_#Cons"},    {46, "_Cons!"},     {47, "_!Cons!"},
    {48, "_#Cons!"},  {49, "_|Cons"},      {50, "_Nil"},      {51, "_!Nil"},      {52, "_#Nil"},
    {53, "_Nil!"},    {54, "_!Nil!"},      {55, "_#Nil!"},    {56, "_|Nil"},      {138, "_from"},
    {139, "_from_then"}, {140, "_from_to"}, {141, "_from_then_to"}, {148, "_cons"}, {150, "_cons_u"},
    {152, "_cons_uts"}, {154, "_nil"},     {155, "_nil_u"},   {156, "_nil_uts"},
};
}  // namespace

PredefinedNames::PredefinedNames() {
  idents_.resize(260);
  for (int i = 0; i < 260; ++i) idents_[i] = arena_.ident("_p" + std::to_string(i));
  for (int n = 2; n <= 32; ++n) idents_[n + 7] = arena_.ident("_Tuple" + std::to_string(n));
  for (const auto& [i, name] : kNames) idents_[i] = arena_.ident(name);
}

ParseRun parseText(const std::string& text, bool implementation, const std::string& module, bool generics) {
  static PredefinedNames predefined;
  HashTable table = newHashTable(SymbolHeap());
  Arena arena;
  File errors = File::memory();
  const std::string file_name = module + (implementation ? ".ovi" : ".ovd");
  OpenedScanner opened{scanner_from_text(file_name, text), "time"};
  Ident module_ident = putIdentInHashTable(module, IC_Module{}, table).boxed_ident;
  ParseModuleResult r = parse_opened_module(std::move(opened), module_ident, implementation, table, generics, errors,
                                            arena, predefined.idents());
  ParseRun run;
  run.ok = r.ok;
  run.errors = errors.contents();
  run.name = r.module.mod_name.id_name.str();
  run.kind = static_cast<int>(r.module.mod_kind);
  for (const ParsedDefinition* d : r.module.mod_defs) run.defs.push_back(dumpDef(d));
  return run;
}

}  // namespace ovc::test
