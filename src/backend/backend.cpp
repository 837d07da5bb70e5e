/*
 * Forwards each call to the code-generator library, turning out-pointers into returned values.
 * BEInit pairs the library with the handle it makes, so it must come before the calls that take a
 * BackEnd; BEGetVersion takes the library itself and needs no handle.
 */
#include "backend/backend.h"

namespace ovc {

std::tuple<int32_t, int32_t, int32_t> BEGetVersion(CodeGenerator& library) {
  int32_t current = 0;
  int32_t oldest = 0;
  int32_t third = 0;
  library.BEGetVersion(&current, &oldest, &third);
  return {current, oldest, third};
}

std::pair<BackEnd, int32_t> BEInit(int32_t argument_count, CodeGenerator& library, int32_t files) {
  return {BackEnd{&library, library.BEInit(argument_count)}, files};
}

int32_t BEFree(const BackEnd& backEnd, int32_t files) {
  // The BackEnd is const here and keeps both its members, so the caller must stop using it itself.
  backEnd.be_library->BEFree(backEnd.be_handle);
  return files;
}

int32_t BEGenerateCode(std::string_view output_name, BackEnd& backEnd) {
  return backEnd.be_library->BEGenerateCode(output_name);
}

std::pair<int32_t, const int32_t*> BEStrictPositions(int32_t function_index, BackEnd& backEnd) {
  int32_t bits = 0;
  const int32_t* address = nullptr;
  backEnd.be_library->BEStrictPositions(function_index, &bits, &address);
  return {bits, address};
}

std::vector<int32_t> BECopyInts(int32_t words, const int32_t* source, BackEnd& backEnd) {
  // A negative count is clamped before the cast, which would otherwise make it a huge size: -3
  // gives an empty vector, and the library is asked for 0 words.
  std::vector<int32_t> copy(static_cast<size_t>(words > 0 ? words : 0), 0);
  backEnd.be_library->BECopyInts(static_cast<int32_t>(copy.size()), source, copy.data());
  return copy;
}

void askWrittenTypes(int32_t module, BackEnd& backEnd) { backEnd.be_library->write_types_of(module); }

std::optional<std::string> takeWrittenTypes(int32_t module, BackEnd& backEnd) {
  return backEnd.be_library->take_written_types(module);
}

// Taken by value and moved on, so a caller that still needs the lines must pass a copy.
void handKeptTypes(CodegenKeptTypes kept, BackEnd& backEnd) { backEnd.be_library->take_kept_types(std::move(kept)); }

void repeatTypes(int32_t module, BackEnd& backEnd) { backEnd.be_library->repeat_types_of(module); }

void writeRulesAsLinked(bool strictness_asked, BackEnd& backEnd) {
  backEnd.be_library->write_rules_as_linked(strictness_asked);
}

void ruleTypeIs(CGHandle rule, int32_t type, BackEnd& backEnd) { backEnd.be_library->rule_type_is(rule, type); }

// Both indices are int32_t, the upcoming function first, so swapped arguments would still compile.
void fetchRuleNamesAhead(int32_t next_function, int32_t function, BackEnd& backEnd) {
  backEnd.be_library->fetch_rule_names_ahead(next_function, function);
}

CGHandle typeAltAgain(int32_t type, int32_t function_index, int32_t module, BackEnd& backEnd) {
  return backEnd.be_library->type_alt_again(type, function_index, module);
}

}  // namespace ovc
