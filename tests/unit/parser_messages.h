#pragma once
// Every message the parser of the native syntax writes, by its context and
// its text, and the reader of the lines of an error file: for the tests that
// reach each message and for the fuzz target that checks that every line the
// parser writes is one of them, in its frame.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovc::test {

enum class MessageForm {
  Expected,         // "<text> expected"
  ExpectedInstead,  // "<text> expected instead of <the token found>"
  Message,          // "<text>", a parse error in free text
  Warning,          // "<text>", a parse warning
};

// One message; "{}" in the text stands for a part that the input decides
// (a name, a printed attribute, the characters of a list). reached is False
// for the messages that no input reaches; the comment at each says why.
struct ParserMessage {
  std::string_view context;
  std::string_view text;
  MessageForm form;
  bool reached = true;
};

namespace catalogue {

using enum MessageForm;

inline constexpr ParserMessage kParserMessages[] = {
    // The definition loop and the definitions.
    {"want definitions", "End of file", ExpectedInstead},
    {"Definition", "Unexpected token in input: definition", ExpectedInstead},
    {"definition", "type definitions only at the global level", Expected},
    {"definition", "imports only at the global level", Expected},
    {"definition", "class definitions are only at the global level", Expected},
    {"definition", "generic definitions are only at the global level", Expected},
    {"definition", "derive declarations are only at the global level", Expected},
    {"definition", "instance declarations are only at the global level", Expected},
    {"RHS", "defines token (= or =:)", ExpectedInstead},
    {"Definition", "Infix operator should be inside parentheses; no infix", Expected},
    {"Definition", "identifier", Expected},
    {"RHS", "<global definition>", Expected},
    {"rhs of def", "no code", Expected},
    {"RHS", "<type specification>", Expected},
    {"CAF", "No arguments for a CAF", Expected},
    {"nesting", "constructs nested too deeply", Message},
    // Right-hand sides and local definitions.
    {"wantList of <sequential node defs>", "<sequential node defs>", ExpectedInstead},
    {"RHS: Let befores", "Generated End Group (due to layout)", ExpectedInstead},
    {"RHS", "No 'let!' in this version of Toval", Expected},
    {"RHS: root expression", "= <ExprWithLocals>", ExpectedInstead},
    {"nested guards", "sorry, but for the time being there is a default alternative for nested guards", Expected},
    {"nested guards", "=, ->, | or # at offside position, or end of function definition", ExpectedInstead},
    {"root expression", "end of root expression", ExpectedInstead},
    {"case expression", "end of case with layout", ExpectedInstead},
    {"case expression", "end of group without layout, },", ExpectedInstead},
    {"local definitions", "end of locals with layout", ExpectedInstead},
    {"local definitions", "end of locals without layout, },", ExpectedInstead},
    {"local definitions", "begin group without layout, {,", ExpectedInstead},
    {"let definition", "=", ExpectedInstead},
    {"lambda expression", "-> or =", ExpectedInstead},
    // Expressions.
    {"Expression", "List brackets, [ and ], around charlist '{}'", Expected},
    {"Expression", "let! (strict let) not supported in this version of Toval, expression", Expected},
    {"RHS expression", "List brackets, [ and ], around charlist '{}'", Expected},
    {"RHS expression", "<expression>", ExpectedInstead},
    {"LHS expression", "<expression>", ExpectedInstead},
    {"simple expression", "expression", Expected},
    {"wantList of arguments", "arguments", ExpectedInstead},
    {"expression list", ")", ExpectedInstead},
    {"let expression", "in", ExpectedInstead},
    {"condition of if", "<expression>", Expected},
    {"then-part of if", "<expression>", Expected},
    {"else-part of if", "<expression>", Expected},
    {"case expression", "of", ExpectedInstead},
    {"case", "begin group without layout, {,", ExpectedInstead},
    // Comprehensions, selections and updates.
    {"list", "]", ExpectedInstead},
    // After the qualifiers a "!" that no "]" follows was taken as a unique
    // selection of the qualifier's last expression.
    {"list comprehension", "]", ExpectedInstead, false},
    {"array comprehension", "}", ExpectedInstead},
    {"comprehension: qualifier", "qualifier(s)", ExpectedInstead},
    {"record update", "&", ExpectedInstead},
    {"update", "}", ExpectedInstead},
    {"field assignment", "=", ExpectedInstead},
    {"array selector", "]", ExpectedInstead},
    {"array selector", ".", ExpectedInstead},
    {"simple RHS expression", "<selector>", ExpectedInstead},
    {"record or array", "record type in update: {} where {} was", Expected},
    {"record or array", "field assignments mixed with array assignments not", Expected},
    // Code blocks.
    {"inline code", "code block", ExpectedInstead},
    {"input bindings of code block", ")", ExpectedInstead},
    {"output bindings of code block", "(", ExpectedInstead},
    {"output bindings of code block", ")", ExpectedInstead},
    {"code rhs (any code)", "code block", ExpectedInstead},
    {"code rhs", "<code rhs>", ExpectedInstead},
    {"code rhs", "end of definition", ExpectedInstead},
    {"bindings in code block", "= or =:", ExpectedInstead},
    {"bindings in code block", "value", ExpectedInstead},
    {"bindings in code block", "identifier", ExpectedInstead},
    {"code bindings", "output bindings", ExpectedInstead},
    // Lists, records and arrays.
    {"list", "] or :", ExpectedInstead},
    {"list", "list element separator", ExpectedInstead},
    {"want list expression", "No dot dot expression in a pattern", Expected},
    {"list expression", "one or two expressions before ..", Expected},
    {"dot dot expression", "]", ExpectedInstead},
    {"dot dot expression", "] or !]", ExpectedInstead},
    {"want list expression", "No \\\\ expression in a pattern", Expected},
    {"list comprehension", "one expressions before \\\\", Expected},
    {"array selections in pattern", "}", ExpectedInstead},
    {"record or array pattern", "Array denotation not", Expected},
    {"record", "}", ExpectedInstead},
    {"record or array", "}", ExpectedInstead},
    {"record pattern", "|", ExpectedInstead},
    {"record pattern", "}", ExpectedInstead},
    {"record or array field assignments", "field name", ExpectedInstead},
    {"array elements", "<array denotation>", ExpectedInstead},
    {"", "] or ,", ExpectedInstead},
    {"array assignment", "=", ExpectedInstead},
    {"array assignments", "[", ExpectedInstead},
    // Special statements.
    {"wantList of <special statement>", "<special statement>", ExpectedInstead},
    {"specials", "=", ExpectedInstead},
    {"Type variable", "<type variable>", ExpectedInstead},
    {"substitution", "end of definition", ExpectedInstead},
    {"substitution", "in layout mode the keyword where is", ExpectedInstead},
    {"substitution", "{", ExpectedInstead},
    {"substitution", "end of substitution with layout", ExpectedInstead},
    {"substitution", "end of substitution with layout, },", ExpectedInstead},
    // Symbol types and type specifications.
    {"want SymbolType", "types before -> expected", Warning},
    {"symbol type", "type", ExpectedInstead},
    {"symbol type", "->", ExpectedInstead},
    {"type definition (1)", "end of definition", ExpectedInstead},
    {"type definition (2)", "end of definition", ExpectedInstead},
    {"type definition (3)", "end of definition", ExpectedInstead},
    {"type definition (4)", "end of definition", ExpectedInstead},
    {"type defenition (5)", "end of definition", ExpectedInstead},
    {"type", "type", ExpectedInstead},
    // Generic definitions, derive declarations and generic cases.
    {"generic definition", "to enable generics use the command line flag -generics", Message},
    {"Generic Definition", "<identifier>", ExpectedInstead},
    {"wantList of generic variable(s)", "generic variable(s)", ExpectedInstead},
    {"generic definition", "::", ExpectedInstead},
    {"generic definition", "end of definition", ExpectedInstead},
    {"generic type", " type constructor", Expected},
    {"generic type, no constructor arguments allowed", " |}", Expected},
    {"generic type", " |}", Expected},
    {"generic type", "of or |}", ExpectedInstead},
    {"generic case", "simple lhs expression", Expected},
    {"type argument", "|}", ExpectedInstead},
    // Imports.
    {"String", "module name", ExpectedInstead},
    {"String", "identifier", ExpectedInstead},
    {"imports", "end of definition", ExpectedInstead},
    {"from imports", "import", ExpectedInstead},
    {"from imports", "end of definition", ExpectedInstead},
    {"from import", "imported item", ExpectedInstead},
    {"import type", "upper case ident", ExpectedInstead},
    {"import type (..)", "upper case ident", ExpectedInstead},
    {"import record fields", "lower case ident", ExpectedInstead},
    {"import declaration", ")", ExpectedInstead},
    {"import declaration", "}", ExpectedInstead},
    {"ImportDeclaration", ")", ExpectedInstead},
    {"ImportDeclaration", "}", ExpectedInstead},
    {"wantList of instance types", "instance types", ExpectedInstead},
    {"import code declaration", "from", ExpectedInstead},
    {"import code declaration", "imported item", ExpectedInstead},
    {"import code declaration", "end of definition", ExpectedInstead},
    // Type definitions.
    {"Type name", "upper case ident", ExpectedInstead},
    {"type definition", "No annotation, !, in the lhs of type {}", Expected},
    {"type definition", "No attribute, {}, in the lhs of type {}", Expected},
    {"type RHS", "type definition", ExpectedInstead},
    {"Type synonym", "No lhs strictness annotation for the type synonym {}", Expected},
    {"abstract type", "type attribute {} for abstract type {} is not", Expected},
    {"type definition (6)", "end of definition", ExpectedInstead},
    {"record type def", "}", ExpectedInstead},
    {"record field", "lower case ident", ExpectedInstead},
    {"record field", "::", ExpectedInstead},
    {"wantList of existential quantified variable(s)", "existential quantified variable(s)", ExpectedInstead},
    {"Existential Quantified Variables", ": (ColonToken)", ExpectedInstead},
    {"Algebraic type: constructor definitions", "constructor name", ExpectedInstead},
    {"Algebraic type: constructor list", "constructor name", ExpectedInstead},
    {"infix constructor", "upper case ident", ExpectedInstead},
    {"type: constructor and prio", ")", ExpectedInstead},
    // Class and instance declarations.
    {"Class Definition", "<identifier>", ExpectedInstead},
    {"class definition", ")", ExpectedInstead},
    {"wantList of class variable(s)", "class variable(s)", ExpectedInstead},
    {"Type Variable", "type variable", ExpectedInstead},
    {"overloaded function", "end of definition", ExpectedInstead},
    {"Class Definition", "<class definition>", ExpectedInstead},
    {"Class Definition", "<class definition>: contexts", ExpectedInstead},
    {"class definition", "end of definition", ExpectedInstead},
    {"class definition", "No { in layout mode", Expected},
    {"class definition", "in layout mode the keyword where is", ExpectedInstead},
    {"class", "end of group with layout", ExpectedInstead},
    {"class", "end of group without layout, },", ExpectedInstead},
    {"instance declaration", "where", ExpectedInstead},
    {"instance declaration", "where or {", ExpectedInstead},
    {"instance declaration", "begin group without layout, {,", ExpectedInstead},
    {"instance declaration", "end of definition", ExpectedInstead},
    {"instance", "end of group with layout", ExpectedInstead},
    {"instance", "end of group without layout, },", ExpectedInstead},
    // Type expressions.
    {"simple type", "type instead of type attribute {}", Expected},
    {"List type", "]", ExpectedInstead},
    {"tuple type", ")", ExpectedInstead},
    {"arrow type", ")", ExpectedInstead},
    {"Simple type", "')' or ','", ExpectedInstead},
    {"unboxed array type", "}", ExpectedInstead},
    {"strict array type", "}", ExpectedInstead},
    {"lazy array type", "}", ExpectedInstead},
    {"annotated type", "type", ExpectedInstead},
    {"atype", "attributed and annotated type", ExpectedInstead},
    {"Type", "ordinary type variable", Expected},
    // Attributes, annotations, quantified variables and kinds.
    {"", "! ignored", Warning},
    {"simple type", "More type attributes, {} and {}, than", Expected},
    {"wantList of universal quantified variable(s)", "universal quantified variable(s)", ExpectedInstead},
    {"Universal Quantified Variables", ": (ColonToken)", ExpectedInstead},
    {"Attributed type var", "type variabele after annotation or attribute", ExpectedInstead},
    {"kind", "to enable generics use -generics command line flag", Message},
    {"invalid kind", "positive integer expected", Message},
    {"invalid kind", "* or (", ExpectedInstead},
    {"invalid kind", ")", ExpectedInstead},
    // Type contexts, attribute inequalities and coercions.
    {"wantList of classes", "classes", ExpectedInstead},
    {"wantList of type arguments", "type arguments", ExpectedInstead},
    {"type context", "generic class can have only one class argument", Message},
    {"Function type: optional coercions", "<attribute variable>", ExpectedInstead},
    {"attribute inequality", "lower case ident", ExpectedInstead},
    {"coercions", "]", ExpectedInstead},
    {"Function type: coersions", "[", ExpectedInstead},
    // The end of a definition asked for again after its first report: the
    // skip that follows the report stops only at a token that ends a
    // definition, so the second round finds one.
    {"", "end of definition", ExpectedInstead, false},
};

}  // namespace catalogue

using catalogue::kParserMessages;

// Whether text matches pattern, in which "{}" stands for any run of
// characters.
inline bool matches_pattern(std::string_view pattern, std::string_view text) {
  const size_t hole = pattern.find("{}");
  if (hole == std::string_view::npos) return pattern == text;
  if (text.substr(0, hole) != pattern.substr(0, hole)) return false;
  const std::string_view rest = pattern.substr(hole + 2);
  for (size_t from = hole; from <= text.size(); ++from)
    if (matches_pattern(rest, text.substr(from))) return true;
  return false;
}

// One line of an error file in the parser's frame: "Parse error [" or
// "Parse warning [", the file, ",", line ";" column, "," and the context
// when there is one, "]: " and the body.
struct MessageFrame {
  bool warning = false;
  std::string_view file;
  int32_t line = 0;
  int32_t column = 0;
  std::string_view context;
  std::string_view body;
};

namespace detail {

inline bool read_number(std::string_view& s, int32_t& n) {
  size_t i = 0;
  int64_t value = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && value < (int64_t{1} << 31)) value = value * 10 + (s[i++] - '0');
  if (i == 0 || value >= (int64_t{1} << 31)) return false;
  n = static_cast<int32_t>(value);
  s.remove_prefix(i);
  return true;
}

inline bool read_prefix(std::string_view& s, std::string_view prefix) {
  if (s.substr(0, prefix.size()) != prefix) return false;
  s.remove_prefix(prefix.size());
  return true;
}

}  // namespace detail

// The frame of a line (without its line end) of a module file named file.
inline std::optional<MessageFrame> read_message_frame(std::string_view line, std::string_view file) {
  MessageFrame f;
  if (detail::read_prefix(line, "Parse error ["))
    f.warning = false;
  else if (detail::read_prefix(line, "Parse warning ["))
    f.warning = true;
  else
    return std::nullopt;
  if (!detail::read_prefix(line, file) || !detail::read_prefix(line, ",")) return std::nullopt;
  f.file = file;
  if (!detail::read_number(line, f.line) || !detail::read_prefix(line, ";") || !detail::read_number(line, f.column))
    return std::nullopt;
  const size_t end = line.find("]: ");
  if (end == std::string_view::npos) return std::nullopt;
  if (end > 0) {
    if (line[0] != ',' || end == 1) return std::nullopt;
    f.context = line.substr(1, end - 1);
  }
  f.body = line.substr(end + 3);
  return f;
}

// The message of the catalogue that the frame writes, or null.
inline const ParserMessage* find_parser_message(const MessageFrame& f) {
  constexpr std::string_view expected = " expected";
  constexpr std::string_view instead = " expected instead of ";
  for (const ParserMessage& m : kParserMessages) {
    if (m.context != f.context) continue;
    if ((m.form == MessageForm::Warning) != f.warning) continue;
    switch (m.form) {
      case MessageForm::Expected:
        if (f.body.size() >= expected.size() && f.body.substr(f.body.size() - expected.size()) == expected &&
            matches_pattern(m.text, f.body.substr(0, f.body.size() - expected.size())))
          return &m;
        break;
      case MessageForm::ExpectedInstead:
        // The token's printed form is not empty and ends the line.
        for (size_t at = f.body.find(instead); at != std::string_view::npos; at = f.body.find(instead, at + 1))
          if (at + instead.size() < f.body.size() && matches_pattern(m.text, f.body.substr(0, at))) return &m;
        break;
      case MessageForm::Message:
      case MessageForm::Warning:
        if (matches_pattern(m.text, f.body)) return &m;
        break;
    }
  }
  return nullptr;
}

// Whether a line (without its line end) is one of the messages the module
// parser writes in its own frame for a module file named file: the wrong
// header and the module name that is not the file's.
inline bool is_module_message(std::string_view line, std::string_view file) {
  const std::string start = "Error [" + std::string(file) + ",";
  if (!detail::read_prefix(line, start)) return false;
  int32_t n = 0;
  if (!detail::read_number(line, n) || !detail::read_prefix(line, "]: ")) return false;
  if (line == "incorrect module header") return true;
  return matches_pattern("module name \"{}\" does not match file name: \"" + std::string(file) + "\"", line);
}

// The lines of an error file, each without its line end; the text after the
// last line end, if any, is the last line.
inline std::vector<std::string_view> error_file_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace ovc::test
