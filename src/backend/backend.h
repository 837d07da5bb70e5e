#pragma once
// The binding of the code-generator library (platform/codegen.h): one
// function per call of the library, under the call's own name. No other
// module calls the library.
//
// Every binding but BEGetVersion, BEInit and BEFree takes the back-end
// handle last and gives it back updated, so that the conversion threads it
// from call to call and the library sees its calls in the order in which the
// handle passes. The handle carries the library it belongs to: there is no
// library to reach but through it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/codegen.h"

namespace ovc {

// The back-end handle that BEInit made, with its library.
struct BackEnd {
  CodeGenerator* be_library = nullptr;
  CGHandle be_handle{};
};

// The library's three version numbers, in the order of its out-pointers.
std::tuple<int32_t, int32_t, int32_t> BEGetVersion(CodeGenerator& library);

// The back-end handle and the files token, which travels beside it.
std::pair<BackEnd, int32_t> BEInit(int32_t argument_count, CodeGenerator& library, int32_t files);

// The files token given back.
int32_t BEFree(const BackEnd& backEnd, int32_t files);

// Nonzero when the library wrote the module.
int32_t BEGenerateCode(std::string_view output_name, BackEnd& backEnd);

// The number of strictness bits of a function and their address, valid
// until the next call.
std::pair<int32_t, const int32_t*> BEStrictPositions(int32_t function_index, BackEnd& backEnd);

// A new array of the given number of words, copied from the address.
std::vector<int32_t> BECopyInts(int32_t words, const int32_t* source, BackEnd& backEnd);

// The lines of a module's types, asked for before BEGenerateCode and taken
// after it, and kept lines handed over in place of its definitions. See
// Note [A module's types written once and kept] in platform/codegen.h.
void askWrittenTypes(int32_t module, BackEnd& backEnd);
std::optional<std::string> takeWrittenTypes(int32_t module, BackEnd& backEnd);
void handKeptTypes(CodegenKeptTypes kept, BackEnd& backEnd);
// The next run of declarations of the module's types repeats its run
// before, and is given no definitions. See Note [A module's types declared
// again] in platform/codegen.h.
void repeatTypes(int32_t module, BackEnd& backEnd);

// Every call that names something is made: the rules that follow are
// written as they are linked, their strictness read only when it will be
// asked for. See Note [The rules written as they are linked] in
// platform/codegen.h.
void writeRulesAsLinked(bool strictness_asked, BackEnd& backEnd);
// See Note [A rule's type written once for all the rules of that type] in
// platform/codegen.h.
void ruleTypeIs(CGHandle rule, int32_t type, BackEnd& backEnd);
// See Note [A rule's name asked for ahead] in platform/codegen.h.
void fetchRuleNamesAhead(int32_t next_function, int32_t function, BackEnd& backEnd);
// See Note [A rule's type made again from the calls that made it] in
// platform/codegen.h.
CGHandle typeAltAgain(int32_t type, int32_t function_index, int32_t module, BackEnd& backEnd);
// The node of a variable's node id, as BENodeIdNode of BENodeId and
// BENoArgs; see Note [A variable's node made in one step] in
// platform/codegen.h.
[[gnu::always_inline]] inline CGHandle variableNode(int32_t number, BackEnd& backEnd) {
  return backEnd.be_library->variable_node(number);
}
// The argument list of the nodes, as BENoArgs and a BEArgs for each from
// the last; see Note [An argument list made in one step] in
// platform/codegen.h.
[[gnu::always_inline]] inline CGHandle argsList(std::span<const CGHandle> nodes, BackEnd& backEnd) {
  return backEnd.be_library->args_list(nodes);
}
// BENormalNode of the symbol and that list, made with it.
[[gnu::always_inline]] inline CGHandle normalNode(CGHandle symbol, std::span<const CGHandle> nodes, BackEnd& backEnd) {
  return backEnd.be_library->normal_node(symbol, nodes);
}
// The same of a type's arguments and a type's node.
[[gnu::always_inline]] inline CGHandle typeArgsList(std::span<const CGHandle> nodes, BackEnd& backEnd) {
  return backEnd.be_library->type_args_list(nodes);
}
[[gnu::always_inline]] inline CGHandle normalTypeNode(CGHandle symbol, std::span<const CGHandle> nodes,
                                                      BackEnd& backEnd) {
  return backEnd.be_library->normal_type_node(symbol, nodes);
}

// BELiteralSymbol of kind 10 and the number's digits; see Note [A small
// number's digits passed once] in platform/codegen.h.
[[gnu::always_inline]] inline CGHandle intLiteralSymbol(int32_t value, BackEnd& backEnd) {
  return backEnd.be_library->int_literal_symbol(value);
}

// BEVarTypeNode, BETypeVar and BELiteralSymbol of a name or text that lies
// where it is until the module is generated; see Note [Names that stay
// where they lie passed once] in platform/codegen.h.
[[gnu::always_inline]] inline CGHandle varTypeNodeOfStayingName(std::string_view name, BackEnd& backEnd) {
  return backEnd.be_library->var_type_node_of_staying_name(name);
}
[[gnu::always_inline]] inline CGHandle typeVarOfStayingName(std::string_view name, BackEnd& backEnd) {
  return backEnd.be_library->type_var_of_staying_name(name);
}
[[gnu::always_inline]] inline CGHandle literalSymbolOfStayingText(int32_t kind, std::string_view text,
                                                                  BackEnd& backEnd) {
  return backEnd.be_library->literal_symbol_of_staying_text(kind, text);
}

// BEDeclareNodeId of each number with its name, in order, on the same
// side; see Note [Node ids declared in one step] in platform/codegen.h.
template <class Id>
[[gnu::always_inline]] inline void declareNodeIds(int32_t side, size_t n, const Id& id, BackEnd& backEnd) {
  backEnd.be_library->declare_node_ids(side, n, id);
}
// The same of names that lie where they are until the module is
// generated; see Note [Names that stay where they lie passed once] in
// platform/codegen.h.
template <class Id>
[[gnu::always_inline]] inline void declareNodeIdsOfStayingNames(int32_t side, size_t n, const Id& id,
                                                                BackEnd& backEnd) {
  backEnd.be_library->declare_node_ids_of_staying_names(side, n, id);
}

// The list of BENodeIdListElem of BENodeId of each number, as BENoNodeIds
// and a BENodeIds for each from the last; see Note [A pattern's node ids
// made in one step] in platform/codegen.h.
template <class Number>
[[gnu::always_inline]] inline CGHandle nodeIdList(size_t n, const Number& number, BackEnd& backEnd) {
  return backEnd.be_library->node_id_list(n, number);
}

// Inlined into the conversion, always: a module makes a few million of
// these calls, and each was a call of its own only to make the library's.
// Left to the compiler, the calls of two handles (the lists and the nodes,
// most of a rule) stayed calls, with the frame of a call each.
#define OVC_BINDING_PARAMS(...) __VA_ARGS__ __VA_OPT__(, )
#define OVC_CODEGEN_CALL(name, result, params, args)                                      \
  [[gnu::always_inline]] inline result name(OVC_BINDING_PARAMS params BackEnd& backEnd) { \
    return backEnd.be_library->name args;                                                 \
  }
#include "platform/codegen_calls.def"
#undef OVC_CODEGEN_CALL
#undef OVC_BINDING_PARAMS

}  // namespace ovc
