#pragma once
// What the parts of the alternative-syntax reader share beyond
// parse_private.h: the parse of text the reader generates itself, the
// data and newtype declarations with their deriving clauses
// (parse_data.cpp), the class and instance declarations (parse_classes.cpp)
// and the do blocks (parse_do.cpp). Only those parts, the declaration
// parser and the reader's entries include this header.

#include <string>
#include <utility>
#include <vector>

#include "altsyntax/parse_derive.h"
#include "altsyntax/parse_private.h"

namespace ovc::altsyntax_detail {

// ---------------------------------------------------------------------------
// Generated text

// Note [Generated text parsed within the module's state]
// Derived instances and the failure clause of a do block are written as
// text and parsed by the module's own parsers. The text is scanned as one
// line numbered after the line of the caller's next token, not renamed,
// and laid out like a module; the parser runs on the module's State with
// its own tokens, layout contexts ([0]) and undo log (empty), and the
// caller's three are put back afterwards. Everything else the parse changes
// (messages, the flags, the identifiers, the counter) stays. Whatever the
// parser leaves unread of the text is dropped without a message, and no
// token of the text enters the caller's undo log, so that a protect of the
// caller gives back only the caller's own tokens.
template <class P>
auto parse_tokens_with(std::string text, P parser, State& s) {
  const int32_t line = s.tokens.front().position.lc_line;
  TokenCells caller_tokens =
      std::exchange(s.tokens, TokenCells(AltTokenList::of_generated_text(std::move(text), line)));
  std::vector<int32_t> caller_contexts = std::exchange(s.contexts, std::vector<int32_t>{0});
  UndoLog caller_taken = std::exchange(s.taken, UndoLog{});
  auto value = parser(s);
  s.tokens = std::move(caller_tokens);
  s.contexts = std::move(caller_contexts);
  s.taken = std::move(caller_taken);
  return value;
}

// ---------------------------------------------------------------------------
// Data and newtype declarations (parse_data.cpp)

// The declarations after their keyword and context, their definitions
// appended to defs.
void data_declaration(std::vector<PDef>& defs, const Position& position, std::vector<TypeContext> context, State& s);
void newtype_declaration(std::vector<PDef>& defs, const Position& position, std::vector<TypeContext> context,
                         State& s);
// The strictness of a constructor's arguments, one flag per argument.
StrictnessList strictness_of_flags(const std::vector<bool>& flags);
// The type's own definition, then its derived instances in the order of
// the deriving clause, appended to defs.
void deriving_clause(std::vector<PDef>& defs, ParsedTypeDef td, State& s);
PDef keep_type_def(ParsedTypeDef td, State& s);
std::vector<PDef> make_deriv(ParsedTypeDef td, const std::vector<std::string>& classes, State& s);
std::vector<PDef> derive_class(const std::string& class_name, const std::vector<ConstructorDescription>& cs,
                               const std::string& type_name, int32_t arity, State& s);

// ---------------------------------------------------------------------------
// Class and instance declarations (parse_classes.cpp)

// The declarations after their keyword and context.
std::vector<PDef> class_declaration(const Position& position, std::vector<TypeContext> context, State& s);
std::vector<PDef> instance_declaration(const Position& position, std::vector<TypeContext> context, State& s);
// One member of a class or instance body.
std::vector<PDef> member_definition(State& s);
std::vector<PDef> make_class(const Position& position, std::vector<TypeContext> context, const Ident& name,
                             const std::vector<ATypeVar>& vars, std::vector<PDef> members, State& s);
std::vector<PDef> make_instance(const Position& position, std::vector<TypeContext> context, const Ident& class_ident,
                                const Ident& instance_ident, std::vector<PType> types, std::vector<PDef> members,
                                State& s);

}  // namespace ovc::altsyntax_detail
