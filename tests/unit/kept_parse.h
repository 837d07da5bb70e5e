#pragma once
// A parse of one implementation module whose nodes stay alive for a test to
// look at.

#include <string>
#include <utility>
#include <variant>

#include "core/hashtable.h"
#include "core/syntax.h"
#include "parse_helpers.h"
#include "parser/parse_original.h"

namespace ovc::test {

struct KeptParse {
  PredefinedIdents predefined;
  HashTable table = newHashTable(SymbolHeap());
  Arena arena;
  File errors = File::memory();
  ParseModuleResult result;

  explicit KeptParse(const std::string& body) {
    OpenedScanner opened{scanner_from_text("M.ovi", "implementation module M\n" + body), "time"};
    Ident module = putIdentInHashTable("M", IC_Module{}, table).boxed_ident;
    result = parse_opened_module(std::move(opened), module, true, table, true, errors, arena, predefined);
  }
  // The box of the symbol type of the type specification of the definition
  // at index, and its value.
  const SymbolTypeBox& specBox(size_t index) const {
    return std::get<PD_TypeSpec>(*result.module.mod_defs.at(index))->type;
  }
  const SymbolType& specType(size_t index) const { return *specBox(index); }
};

}  // namespace ovc::test
