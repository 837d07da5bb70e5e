#pragma once
// Conversion of dynamic expressions, dynamic patterns and type codes into
// ordinary code: applications of the constructors and functions of the
// dynamics run-time module, found through the predefined symbols. With a
// type-information file, the module's type definitions are written there
// at the end of the conversion.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/modules.h"
#include "core/predef.h"
#include "core/syntax.h"
#include "platform/file.h"

namespace ovc {

// What the conversion reads and the state it threads: the constructor of
// every global type-code instance by its number, the definitions of every
// module, the module number that only the writer of the type-information
// file uses, the groups and functions of the module, and, for that writer
// alone, the definition modules and the module itself. New nodes go into
// the arena. See Note [The front end's context] in driver/frontend.h.
struct ConvertDynamicsContext {
  const std::vector<TypeCodeConstructor>& type_code_constructors;
  const std::vector<CommonDefs>& common_defs;
  int32_t module_number;
  const std::vector<Group>& groups;
  std::vector<FunDef>& fun_defs;
  PredefinedSymbols& predef_symbols;
  const PredefinedIdents& predefined_idents;
  Heaps& heaps;
  std::optional<File>& type_info_file;
  const std::vector<OvdModule>& ovd_modules;
  const OviModule& ovi_module;
  Arena& arena;
};

// Converts the dynamics of the module's functions, group by group (only
// the functions whose fi_dynamics is not empty are visited); with a
// type-information file, the module's type information is written there.
// strings are the texts written as the file's second item.
void convert_dynamics_of_module(const ConvertDynamicsContext& context, const std::vector<std::string>& strings);

// The front end's entry, with the definitions of every module and the
// constructors of the global type-code instances that type inference
// made. The front end gives no texts for the file's second item.
void convertDynamicPatternsIntoUnifyAppls(const ConvertDynamicsContext& context);

}  // namespace ovc
