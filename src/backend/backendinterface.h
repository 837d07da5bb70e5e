#pragma once
// The back-end interface: the checked and transformed module handed to the
// code-generator library, and the types file with the strictness it found.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "backend/Version.h"
#include "backend/backendconvert.h"
#include "core/listtypes.h"
#include "core/modules.h"
#include "core/predef.h"
#include "core/syntax.h"
#include "platform/codegen.h"
#include "platform/file.h"

namespace ovc {

// The version this side expects of the library.
inline constexpr VersionInfo expected_back_end_version{0x2010801, 0x2000213, 0x2010801};

// What the driver hands the back end for one module. arguments are the
// back end's arguments (the pass-through arguments and the module argument,
// with "-RE" and "-RO" already turned into "-RAE" and "-RAO"), output_name
// the module's name, out_path the out file's path, which the types file
// takes.
struct BackEndContext {
  CodeGenerator& library;
  const std::vector<std::string>& arguments;
  const std::string& output_name;
  File& error_file;
  const FrontEndSyntaxTree& tree;
  int32_t main_dcl_module_n;
  const PredefinedSymbols& predefs;
  const PredefinedIdents& predefined_idents;
  Heaps& heaps;
  const ListTypesOption& list_types;
  const std::string& out_path;
  // The lines of definition modules' types kept from earlier compilations.
  // See Note [The kept lines of a definition module's types] in
  // backend/backendconvert.h.
  std::span<const KeptModuleTypes> kept_types = {};
};

// Whether the module was compiled: the library's version fits, it wrote
// the module, and it was freed without trouble. A version that does not fit
// is reported on the error file and nothing else of the library is called.
// With it, the lines of the definition modules' types that were converted
// now, which a later compilation may hand in again.
struct BackEndResult {
  bool ber_compiled = false;
  std::vector<KeptModuleTypes> ber_kept_types;
};
BackEndResult run_back_end(const BackEndContext& context);

// False, with the message on the error file, when the versions do not fit.
bool check_back_end_version(VersionCompatibility compatibility, File& error_file);

// What the library reported of one function's strictness: the number of
// bits, the bits 32 to a word, and whether it reported any.
struct StrictnessInfo {
  int32_t si_bit_count = 0;
  std::vector<int32_t> si_bits;
  bool si_present = false;
};

// The type of a listed function with the strictness the library found
// added. See Note [The types file walks the library's strictness bits]: a
// disagreement between the bits and the type stops the program.
SymbolType add_library_strictness(const SymbolType& st, const StrictnessInfo& info, Arena& arena);

// The facts the types file needs to give a dictionary argument its class
// back: the main module number, the implementation module and the
// definition modules.
struct DictionaryToClassInfo {
  int32_t dtci_main_dcl_module_n;
  const OviModule& dtci_ovi;
  const std::vector<OvdModule>& dtci_ovd_modules;
};

// The type with the leading dictionary arguments turned back into the
// class context they came from.
SymbolType dictionariesToClasses(const DictionaryToClassInfo& info, const SymbolType& st, AttrVarHeap& th_attrs,
                                 Arena& arena);

}  // namespace ovc
