#pragma once
// The error administration of the checking and typing phases.
//
// Only what the type support needs so far is here: the record, the writer
// of a context position, the report of one error line, and the definition
// arrays of a module.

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

}  // namespace ovc
