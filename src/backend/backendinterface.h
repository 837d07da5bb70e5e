#pragma once
// The back-end interface: the checked and transformed module handed to the
// code generator.

#include <cstdint>
#include <string>
#include <vector>

#include "core/listtypes.h"
#include "core/modules.h"
#include "core/predef.h"
#include "core/syntax.h"
#include "platform/file.h"

namespace ovc {

// Generates the code of the module: arguments are the back end's arguments
// of the module, output_name the name of the code it writes. With list_kind
// ListTypesStrictExports or ListTypesAll the listed functions' types are
// appended to the file named types_file_name. True when the code was
// generated.
//
// Stand-in: until the back-end interface exists, no code is generated, no
// file is touched, and every module that passed the front end counts as
// compiled (the result is True).
bool run_back_end(const std::vector<std::string>& arguments, const std::string& output_name, File& error_file,
                  const FrontEndSyntaxTree& tree, int32_t main_module_index, const PredefinedSymbols& predef_symbols,
                  VarHeap& var_heap, AttrVarHeap& attr_var_heap, bool with_attributes, ListTypes list_kind,
                  const std::string& types_file_name);

}  // namespace ovc
