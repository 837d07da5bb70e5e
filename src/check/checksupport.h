#pragma once
// The records that carry the checked program from phase to phase, and the
// error administration of the checking and typing phases.
//
// Only what the type support and the compiler driver need so far is here:
// the error administration with the writer of a context position and the
// report of one error line, and the module records that the driver threads
// from module checking to the back end and keeps in its cache.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/syntax.h"
#include "platform/file.h"

namespace ovc {

// The error file, the position context (most recent position first) and
// the ok flag, which an error clears and nothing sets back.
struct ErrorAdmin {
  File ea_file;
  std::vector<IdentPos> ea_positions;
  bool ea_ok = true;
};

// All definitions of one module, as arrays indexed by definition number.
struct CommonDefs {
  std::vector<CheckedTypeDef> com_type_defs;
  std::vector<ConsDef> com_cons_defs;
  std::vector<SelectorDef> com_selector_defs;
  std::vector<ClassDef> com_class_defs;
  std::vector<MemberDef> com_member_defs;
  std::vector<ClassInstance> com_instance_defs;
  std::vector<GenericDef> com_generic_defs;
  std::vector<GenericCaseDef> com_gencase_defs;
};

// "[" file "," line "," name "]"; without the line and its comma when the
// line is -1.
File& writeIdentPos(File& f, const IdentPos& pos);

// "Error ", the most recent position and ": " (a single blank without a
// position), the first item, " ", the second item and a newline; clears the
// ok flag.
void report_error(std::string_view first, std::string_view second, ErrorAdmin& error);
void report_error(const Ident& first, std::string_view second, ErrorAdmin& error);

// ---------------------------------------------------------------------------
// Modules as module checking delivers them

// How many type definitions, constructors and record fields a definition
// module made for the dictionaries of its classes.
struct DictionaryInfo {
  int32_t dict_type_count = 0;
  int32_t dict_cons_count = 0;
  int32_t dict_selector_count = 0;
};

// The declarations of one definition module: those it imports, its own, and
// its own as importers see them (element k for the k-th of dcls_local).
struct Declarations {
  std::vector<Declaration> dcls_import;
  std::vector<Declaration> dcls_local;
  std::vector<Declaration> dcls_local_for_import;
};

// Per definition kind, per definition-module index: the index of the
// corresponding implementation-module definition, or -1.
using ConversionTable = std::vector<std::vector<int32_t>>;

// The number of definition kinds that the sizes table counts.
inline constexpr int32_t kNrOfDefinitionKinds = 10;

// One checked definition module; the array of them is indexed by module
// number.
struct OvdModule {
  Ident ovd_name;
  std::vector<FunType> ovd_functions;
  IndexRange ovd_instances;
  IndexRange ovd_macros;
  IndexRange ovd_specials;
  IndexRange ovd_gencases;
  CommonDefs ovd_common;
  std::array<int32_t, kNrOfDefinitionKinds> ovd_sizes{};
  DictionaryInfo ovd_dictionary_info;
  Declarations ovd_declared;
  // No until the module is combined with its implementation module.
  Optional<ConversionTable> ovd_conversions;
  ModuleKind ovd_module_kind = MK_Module;
  std::string ovd_modification_time;
  Numbers ovd_number_set;
};

// The checked implementation module. Only the fields that the phases after
// module checking read are declared so far; module checking adds the ones
// that only it fills, and every phase that rebuilds the record copies it
// whole and replaces the fields it changes, so fields added later pass
// through.
struct OviModule {
  Ident ovi_name;
  std::vector<FunDef> ovi_functions;
  std::vector<IndexRange> ovi_global_function_ranges;
  std::vector<IndexRange> ovi_instance_function_ranges;
  IndexRange ovi_specials_range;
  std::vector<IndexRange> ovi_gencase_function_ranges;
  CommonDefs ovi_common;
  std::vector<ImportedObject> ovi_imported_objects;
  Numbers ovi_used_modules;
  std::string ovi_modification_time;

  OVC_FIELD_ALIAS(ovi_function_ranges, ovi_global_function_ranges)
  OVC_FIELD_ALIAS(ovi_used_module_numbers, ovi_used_modules)
};

}  // namespace ovc
