#include "parser/parse_original.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/general.h"
#include "core/utilities.h"

namespace ovc {

namespace {

using PExpr = const ParsedExpr*;
using PDef = const ParsedDefinition*;
using TypeP = const Type*;
using TK = TokenKind;
using SC = ScanContext;

// The parse context: which definitions may stand where.
enum ParseContextBits : int32_t {
  PC_Implementation = 1,
  PC_Global = 2,
  PC_ClassMembers = 4,
};

// Which tokens may introduce a right-hand side, and, once narrowed, the one
// that did.
struct RhsDefiningSymbol {
  enum Kind { Exact, Case, Rule, RuleOrMacro } kind = Rule;
  Token exact;  // for Exact
};

RhsDefiningSymbol exactSymbol(const Token& t) { return RhsDefiningSymbol{RhsDefiningSymbol::Exact, t}; }

bool is(const Token& t, TK k) { return t.kind == k; }

// A strictness annotation that remembers the position of the token after
// its "!", for the warning that says it is ignored.
struct AnnotWithPosition {
  bool strict = false;
  FilePosition position;
};

struct SATypeWithPosition {
  AnnotWithPosition swp_annotation;
  AType swp_type;
};

struct SAType {
  Annotation s_annotation = AN_None;
  AType s_type;
};

// One assignment of an update: the selector path and the value put there.
struct NestedUpdate {
  std::vector<ParsedSelection> nu_selectors;
  PExpr nu_update_expr = nullptr;
};

// The instance types of one head with their context.
struct InstanceHead {
  std::vector<TypeP> types;
  std::vector<TypeContext> context;
};

struct ClassVariable {
  bool dotted = false;
  TypeVar variable;
};


// ---------------------------------------------------------------------------
// The parser state and its services
//
// Note [The parser state]
// The parser reads tokens only through these services: while skipping after
// an error every read answers the error token "Skipping" and reads nothing,
// nothing is given back, and no further message is written, so the parse
// runs through the error paths of the rest of the definition silently.

struct ParseErrorAdmin {
  File& pea_file;
  bool pea_ok = true;
};

struct ParseState {
  ScanState ps_scan_state;
  ParseErrorAdmin ps_error;
  bool ps_skipping = false;
  HashTable& ps_hash_table;
  bool ps_support_generics = true;
};

Token parse_next_token(ScanContext context, ParseState& ps) {
  if (ps.ps_skipping) return errorToken("Skipping");
  return scan_next_token(context, ps.ps_scan_state);
}

void parse_token_back(ParseState& ps) {
  if (!ps.ps_skipping) tokenBack(ps.ps_scan_state);
}

FilePosition parse_get_position(ParseState& ps) { return scan_get_position(ps.ps_scan_state); }

std::string parse_get_file_name(ParseState& ps) { return scan_file_name(ps.ps_scan_state); }

std::pair<std::string, int32_t> parse_get_file_and_line(ParseState& ps) {
  return {scan_file_name(ps.ps_scan_state), scan_get_position(ps.ps_scan_state).fp_line};
}

void write_frame(std::string_view kind, std::string_view context, const FilePosition& pos, ParseState& ps) {
  File& f = ps.ps_error.pea_file;
  f << kind << scan_file_name(ps.ps_scan_state) << ",";
  write_line_and_column(f, pos.fp_line, pos.fp_col);
  if (!context.empty()) f << "," << context;
  f << "]: ";
}

void parse_error(std::string_view context, const Optional<Token>& found, std::string_view what, ParseState& ps) {
  if (ps.ps_skipping) return;
  write_frame("Parse error [", context, parse_get_position(ps), ps);
  File& f = ps.ps_error.pea_file;
  f << what;
  if (found)
    f << " expected instead of " << toString(*found) << "\n";
  else
    f << " expected\n";
  ps.ps_error.pea_ok = false;
  ps.ps_skipping = true;
}

void parse_error_message(std::string_view context, std::string_view message, ParseState& ps) {
  if (ps.ps_skipping) return;
  write_frame("Parse error [", context, parse_get_position(ps), ps);
  ps.ps_error.pea_file << message << "\n";
  ps.ps_error.pea_ok = false;
  ps.ps_skipping = true;
}

void parse_warning(std::string_view context, std::string_view message, ParseState& ps) {
  if (ps.ps_skipping) return;
  write_frame("Parse warning [", context, parse_get_position(ps), ps);
  ps.ps_error.pea_file << message << "\n";
}

// The warning for a "!" that is not kept, at the token after the "!".
void warn_strictness_ignored_at(const FilePosition& pos, ParseState& ps) {
  if (ps.ps_skipping) return;
  write_frame("Parse warning [", "", pos, ps);
  ps.ps_error.pea_file << "! ignored\n";
}

void wantToken(ScanContext context, std::string_view ctx, const Token& wanted, ParseState& ps) {
  Token t = parse_next_token(context, ps);
  if (token_equal(t, wanted)) return;
  parse_error(ctx, Optional<Token>(t), toString(wanted), ps);
}

std::string wantConstructorName(std::string_view context, ParseState& ps) {
  Token t = parse_next_token(ScanContext::GeneralContext, ps);
  if (t.kind == TokenKind::IdentToken && !t.text.empty() &&
      (is_upper_case_name(t.text) || starts_with_special_char(t.text)))
    return t.text;
  parse_error(context, Optional<Token>(t), "upper case ident", ps);
  return std::string();
}

Ident stringToIdent(std::string_view name, const IdentClass& c, ParseState& ps) {
  return putIdentInHashTable(name, c, ps.ps_hash_table).boxed_ident;
}

struct ModuleHeader {
  bool found = false;
  ModuleKind kind = MK_None;
  std::string name;
};

ModuleHeader read_module_header(bool is_implementation, ScanState& scan) {
  Token t = scan_next_token(ScanContext::GeneralContext, scan);
  ModuleHeader h;
  bool keyword_module_follows = false;
  if (is_implementation && t.kind == TokenKind::ModuleToken) {
    h.kind = MK_Main;
  } else if (is_implementation && t.kind == TokenKind::ImpModuleToken) {
    h.kind = MK_Module;
    keyword_module_follows = true;
  } else if (!is_implementation && t.kind == TokenKind::DefModuleToken) {
    h.kind = MK_Module;
    keyword_module_follows = true;
  } else if (t.kind == TokenKind::SysModuleToken) {
    h.kind = MK_System;
    keyword_module_follows = true;
  } else {
    tokenBack(scan);
    return h;
  }
  if (keyword_module_follows) {
    Token m = scan_next_token(ScanContext::GeneralContext, scan);
    if (m.kind != TokenKind::ModuleToken) {
      tokenBack(scan);
      return h;
    }
  }
  Token n = scan_next_token(ScanContext::GeneralContext, scan);
  if (n.kind == TokenKind::IdentToken) {
    h.found = true;
    h.name = n.text;
  } else if (n.kind == TokenKind::UnderscoreIdentToken) {
    h.found = true;
    h.name = n.text;
    set_underscore_idents(true, scan);
  } else {
    tokenBack(scan);
  }
  return h;
}

void read_header_terminator(ParseState& ps) {
  Token t = parse_next_token(ScanContext::GeneralContext, ps);
  bool layout = true;
  if (t.kind == TokenKind::SemicolonToken || t.kind == TokenKind::EndOfFileToken)
    layout = false;
  else
    parse_token_back(ps);
  set_use_layout(layout, ps.ps_scan_state);
}

int32_t initial_parse_context(bool is_implementation) { return is_implementation ? 3 : 2; }

// The printed attribute of messages.
std::string toString(const TypeAttribute& a) {
  if (std::holds_alternative<TA_Unique>(a)) return "*";
  if (std::holds_alternative<TA_Anonymous>(a)) return ".";
  if (const auto* v = std::get_if<TA_Var>(&a)) return v->av_name.id_name.str() + ":";
  return std::string();
}
using ovc::toString;

// A position as the messages of module reading print it.
void write_position(File& f, const Position& pos) {
  if (const auto* fp = std::get_if<FunPos>(&pos))
    f << "[" << fp->file_name << "," << fp->line << "," << fp->fun_name << "]";
  else if (const auto* lp = std::get_if<LinePos>(&pos))
    f << "[" << lp->file_name << "," << lp->line << "]";
}

// ---------------------------------------------------------------------------
// Small rules

Position definition_position(const Optional<std::pair<Ident, bool>>& lhs_name, const Position& pos) {
  if (lhs_name) {
    if (const auto* lp = std::get_if<LinePos>(&pos)) return FunPos{lp->file_name, lp->line, lhs_name->first.id_name.str()};
  }
  return pos;
}

RhsDefiningSymbol rhs_defining_symbol(int32_t context) {
  return RhsDefiningSymbol{(context & (PC_Global | PC_ClassMembers)) ? RhsDefiningSymbol::RuleOrMacro
                                                                      : RhsDefiningSymbol::Rule,
                           Token()};
}

FunKind function_kind(const RhsDefiningSymbol& d) {
  if (d.kind != RhsDefiningSymbol::Exact) return FK_Unknown{};
  switch (d.exact.kind) {
    case TK::ColonDefinesToken: return FK_Macro{};
    case TK::EqualToken:
    case TK::DoubleArrowToken: return FK_Function{false};
    case TK::DefinesColonToken: return FK_Caf{};
    default: return FK_Unknown{};
  }
}

Priority default_priority(bool infix) { return infix ? Priority(Prio{Assoc::LeftAssoc, 9}) : Priority(NoPrio{}); }

LineAndColumn position_line_and_column(const FilePosition& p) { return LineAndColumn{p.fp_line, p.fp_col}; }

// Plain decimal texts only: digits with an optional sign and no leading 0
// unless the number is 0; the value wraps in 32 bits.
std::pair<bool, int32_t> convert_int_denotation(std::string_view s) {
  if (s.empty()) return {false, 0};
  bool negative = false;
  size_t from = 0;
  if (s[0] == '-' || s[0] == '+') {
    if (s.size() > 2 && s[1] == '0') return {false, 0};
    negative = s[0] == '-';
    from = 1;
  } else if (s[0] == '0' && s.size() > 1) {
    return {false, 0};
  }
  uint32_t value = 0;
  for (size_t i = from; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return {false, 0};
    value = value * 10u + static_cast<uint32_t>(s[i] - '0');
  }
  if (negative) value = 0u - value;
  return {true, static_cast<int32_t>(value)};
}

// The cons and nil of a list comprehension, as predefined indices.
std::pair<int32_t, int32_t> cons_and_nil_symbol_index(int32_t kind) {
  switch (kind) {
    case 0: return {43, 50};
    case 1: return {44, 51};
    case 2: return {150, 155};
    case 3: return {148, 154};
    default: internal_error("parse_original, cons_and_nil_symbol_index: no list kind");
  }
}

std::pair<int32_t, int32_t> tail_strict_cons_and_nil_symbol_index(int32_t kind) {
  switch (kind) {
    case 0: return {46, 53};
    case 1: return {47, 54};
    case 2: return {152, 156};
    default: internal_error("parse_original, tail_strict_cons_and_nil_symbol_index: no list kind");
  }
}

// The enumeration functions of dot-dot expressions by list kind.
int32_t from_symbol_index(bool s, int32_t k) { return s ? 236 : k == 2 ? 239 : k == 3 ? 241 : 138; }
int32_t from_then_symbol_index(bool s, int32_t k) { return s ? 242 : k == 2 ? 245 : k == 3 ? 247 : 139; }
int32_t from_to_symbol_index(bool s, int32_t k) { return s ? 248 : k == 2 ? 251 : k == 3 ? 253 : 140; }
int32_t from_then_to_symbol_index(bool s, int32_t k) { return s ? 254 : k == 2 ? 257 : k == 3 ? 259 : 141; }
int32_t tail_strict_from_symbol_index(bool s, int32_t k) { return s ? 238 : k == 2 ? 240 : 237; }
int32_t tail_strict_from_then_symbol_index(bool s, int32_t k) { return s ? 244 : k == 2 ? 246 : 243; }
int32_t tail_strict_from_to_symbol_index(bool s, int32_t k) { return s ? 250 : k == 2 ? 252 : 249; }
int32_t tail_strict_from_then_to_symbol_index(bool s, int32_t k) { return s ? 256 : k == 2 ? 258 : 255; }

// Stands for the type constructor of a generic case or derive item that
// failed to parse; nothing reads it, because the module has failed.
TypeCons placeholder_type_cons() { return TypeConsArrow{}; }

// Note [Nesting depth]
// The parser is recursive descent, so every bracket, guard, type and group of
// local definitions that nests in another costs stack. A crafted module can
// nest without end, so the constructs that recurse count their depth; beyond
// kMaxParseNesting the construct is reported as a parse error and not
// followed. Parsing then goes on in the skipping mode like after any other
// error, and the definition is given up at its end.
class Parser;
class DepthGuard {
 public:
  explicit DepthGuard(Parser& p);
  ~DepthGuard();
  bool tooDeep() const { return too_deep_; }

 private:
  Parser& p_;
  bool too_deep_;
};

class Parser {
 public:
  Parser(ParseState& ps, Arena& arena, std::span<const Ident> predefined)
      : ps(ps), arena(arena), predefined(predefined) {
    empty_expr = arena.make<ParsedExpr>(PE_Empty{});
    wildcard_expr = arena.make<ParsedExpr>(PE_WildCard{});
    type_error = arena.make<Type>(TE{});
  }

  ParseState& ps;
  Arena& arena;
  std::span<const Ident> predefined;
  PExpr empty_expr;
  PExpr wildcard_expr;
  TypeP type_error;
  int depth = 0;
  TypeP string_type = nullptr;

  // -------------------------------------------------------------------------
  // The parser state's services

  Token next(SC c) { return parse_next_token(c, ps); }
  void back() { parse_token_back(ps); }
  void error(std::string_view context, const Token& found, std::string_view what) {
    parse_error(context, Optional<Token>(found), what, ps);
  }
  void error(std::string_view context, std::string_view what) { parse_error(context, No, what, ps); }
  void errorMessage(std::string_view context, std::string_view message) {
    parse_error_message(context, message, ps);
  }
  void warning(std::string_view context, std::string_view message) { parse_warning(context, message, ps); }
  void want(SC c, std::string_view context, TK wanted) { wantToken(c, context, Token(wanted), ps); }
  Ident ident(std::string_view name, const IdentClass& c) { return stringToIdent(name, c, ps); }
  FilePosition position() { return parse_get_position(ps); }
  std::string fileName() { return parse_get_file_name(ps); }
  LinePos linePos() {
    auto [file, line] = parse_get_file_and_line(ps);
    return LinePos{std::move(file), line};
  }
  bool useLayout() { return UseLayout(ps.ps_scan_state); }
  bool skipping() const { return ps.ps_skipping; }
  Ident predef(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= predefined.size())
      internal_error("parse_original: predefined identifier index out of range");
    return predefined[static_cast<size_t>(index)];
  }

  PExpr mk(ParsedExpr e) { return arena.make<ParsedExpr>(std::move(e)); }
  PExpr mkIdent(const Ident& id) { return mk(PE_Ident{id}); }
  PExpr mkList(std::vector<PExpr> es) { return mk(PE_List{std::move(es)}); }
  TypeP mkType(Type t) { return arena.make<Type>(std::move(t)); }
  PDef mkDef(ParsedDefinition d) { return arena.make<ParsedDefinition>(std::move(d)); }

  static Ident dummyIdent() { return Ident{}; }

  // The nesting error; see Note [Nesting depth].
  void reportTooDeep() { errorMessage("nesting", "constructs nested too deeply"); }

  // -------------------------------------------------------------------------
  // Module-level definition loop

  std::vector<PDef> parse_definitions(int32_t context);
  std::vector<PDef> parse_definition_list(int32_t context);
  void skip_stray_token();

  // Definitions
  bool try_definition(int32_t context, PDef& def);
  bool parse_definition(const Token& token, const Position& pos, int32_t context, PDef& def);
  PDef parse_definition_after_lhs(const Optional<std::pair<Ident, bool>>& lhs_name, std::vector<PExpr> args,
                                  const Token& token, const Position& pos, int32_t context);
  PDef check_function_kind(const Position& pos, FunKind kind, const Ident& name, bool infix,
                           std::vector<PExpr> args, Rhs rhs, int32_t context);
  void parse_defines_token(const Token& t);

  // Right-hand sides
  std::pair<Rhs, RhsDefiningSymbol> parse_rhs(const RhsDefiningSymbol& d, bool brace);
  std::pair<Token, std::vector<NodeDefWithLocals>> parse_let_befores(Token t, bool brace);
  std::pair<RhsAlts, RhsDefiningSymbol> parse_guarded_alternatives(Token t, bool brace,
                                                                   std::vector<NodeDefWithLocals> L,
                                                                   RhsDefiningSymbol d);
  std::pair<Optional<ExprWithLocalDefs>, RhsDefiningSymbol> root_alternative(
      const Token& t, std::vector<NodeDefWithLocals> L, const RhsDefiningSymbol& d, bool brace);
  RhsAlts build_rhs_alts(Optional<ExprWithLocalDefs> R, std::vector<GuardedExpr> G, const Token& t);
  void want_end_of_nested_guards(bool has_root, int32_t column);
  void parse_root_expression();
  LocalDefs parse_optional_locals(TK introducing, bool brace);
  bool parse_let_definition(bool strict, bool brace, NodeDefWithLocals& def);
  bool try_default_case_alternative(const RhsDefiningSymbol& d, CaseAlt& alt);
  void want_end_of_case();
  void want_end_of_locals();
  void want_lambda_arrow();
  static bool is_rhs_defining_token(const RhsDefiningSymbol& d, const Token& t);
  Token want_end_of_let_befores(const Token& t);
  LocalDefs want_local_definitions();

  // Expressions
  PExpr parse_expression(bool lhs);
  PExpr parse_expression_with_token(bool lhs, const Token& t) {
    return lhs ? parse_lhs_expression_with_token(t) : parse_rhs_expression_with_token(t);
  }
  PExpr parse_rhs_expression_with_token(const Token& t);
  PExpr parse_lhs_expression_with_token(const Token& t);
  bool parse_simple_expression_with_token(bool lhs, const Token& t, PExpr& e);
  bool parse_optional_simple_expression(bool lhs, PExpr& e) {
    return lhs ? parse_optional_simple_lhs_expression(e) : parse_optional_simple_rhs_expression(e);
  }
  bool parse_optional_simple_rhs_expression(PExpr& e) { return parse_simple_rhs_expression_with_token(next(SC::FunctionContext), e); }
  bool parse_simple_rhs_expression_with_token(const Token& t, PExpr& e);
  bool parse_optional_simple_lhs_expression(PExpr& e) { return parse_simple_lhs_expression_with_token(next(SC::FunctionContext), e); }
  bool parse_simple_lhs_expression_with_token(const Token& t, PExpr& e);
  std::vector<PExpr> parse_simple_expressions(bool lhs);
  std::vector<PExpr> parse_expression_list(bool lhs);
  bool parse_case_alternative(RhsDefiningSymbol& d, CaseAlt& alt);
  PDef parse_generic_case_definition(const std::string& name, const Token& t, const Position& pos,
                                     int32_t context);
  PExpr list_to_expression(std::vector<PExpr> list);
  Ident generated_line_ident(int32_t line);
  PExpr application_expr(PExpr f, std::vector<PExpr> args);
  bool parse_lambda(PExpr& e);
  bool parse_let_expression(bool strict, PExpr& e);
  PExpr parse_if();
  PExpr parse_dynamic();
  DynamicType want_dynamic_type();

  // Comprehensions, selections, updates
  PExpr parse_list_comprehension_rest(PExpr element, int32_t kind);
  PExpr parse_array_comprehension_rest(PExpr element);
  std::vector<Qualifier> parse_qualifiers();
  Qualifier parse_qualifier();
  std::vector<Qualifier> parse_optional_qualifiers();
  PExpr parse_record_update(const Optional<Ident>& type, const Token& t);
  PExpr parse_update_rest(PExpr e, const Optional<Ident>& type, const Token& t);
  PExpr parse_optional_selection(PExpr e);
  std::vector<ParsedSelection> parse_selectors_with_token(Token t);
  std::vector<ParsedSelection> parse_selection_indices();

  // Code blocks
  Rhs parse_code_rhs();
  PExpr parse_code_block();
  std::vector<Bind<std::string, Ident>> parse_code_bindings(bool input);
  void parse_code_rhs_end();

  // Update construction
  PExpr build_updates(PExpr e, const Optional<Ident>& type, std::vector<NestedUpdate> updates, int32_t d);
  PExpr build_record_update(PExpr e, const Optional<Ident>& type,
                            const std::vector<std::vector<NestedUpdate>>& groups, int32_t d);
  PExpr build_array_updates(PExpr e, const std::vector<NestedUpdate>& updates, int32_t d);
  PExpr build_update(PExpr e, const NestedUpdate& u, int32_t d);
  Ident makeInternalIdent(const std::string& prefix);
  void check_record_type_name(Optional<Ident>& c, const Optional<Ident>& q);
  PDef node_definition(PExpr pattern, PExpr e);

  // Special statements
  Specials parse_special_statement();
  std::vector<Bind<TypeP, TypeVar>> parse_substitution_group(TypeVar v);
  TypeVar want_substitution_type_var();
  void want_begin_substitutions(Token t);
  void want_end_substitutions();
  bool trySubstitution(std::vector<Bind<TypeP, TypeVar>>& group);

  // Symbol types
  SymbolType parse_symbol_type();
  TypeP want_quantified_type();

  // Generics
  PDef parse_generic_definition(const Position& pos);
  PDef parse_derive(const Position& pos, int32_t context);
  Optional<TypeCons> derive_type_cons(TypeP t, int32_t context);
  Optional<TypeCons> parse_generic_type(TypeP t);
  PExpr parse_generic_info_argument(const Token& t, const Optional<TypeCons>& tc, const Ident& cons,
                                    const Ident& field);
  PExpr wrap_generic_info_pattern(const Optional<TypeCons>& tc, const Ident& cons, const Ident& field,
                                  PExpr pattern);
  std::vector<PExpr> parse_generic_case_arguments();
  std::string wantGenericName();

  // Imports
  std::vector<Import> parse_imports();
  Import parse_from_imports();
  std::vector<ImportedObject> parse_import_code();
  void want_end_of_definition(std::string_view context);
  std::string want_identifier();
  std::string want_module_name();
  ImportDeclaration parse_import_item(const Token& t);
  std::vector<ImportedIdent> parse_import_item_list(const IdentClass& c, int reader, TK closing);
  std::pair<bool, Token> want_optional_dot_dot();
  bool want_function_dot_dot();
  std::string wantImportCodeString(const Token& t);

  // Type definitions
  PDef parse_type_definition(const Position& pos, int32_t context);
  std::pair<TypeDef<ParsedTypeRhs>, Annotation> parse_type_lhs(const Position& pos);
  void check_type_lhs(Annotation a, const TypeAttribute& attr, const std::string& name);
  std::vector<ATypeVar> parse_existential_vars();
  std::vector<ParsedSelector> parse_record_fields(const Ident& record_type);
  std::string wantLowerCaseName(std::string_view context);
  void parse_constructor_name(const Token& t, Ident& name, Priority& prio, Position& pos);
  std::vector<ParsedConstructor> wantConstructorList(std::vector<ATypeVar> exi_vars, Token t);
  Priority optionalConstructorPriority(const Token& t, bool infix);

  // Classes and instances
  PDef parse_class(const Position& pos, int32_t context);
  PDef parse_instance(const Position& pos, int32_t context);
  void parse_instance_body(Token t);
  void want_begin_group(std::string_view context);
  void want_end_of_group(std::string_view context);
  bool class_member_block_follows(Token t);
  InstanceHead wantInstanceTypes();
  bool tryClassVariable(ClassVariable& v);

  // Types
  bool trySimpleType(TypeP& t);
  bool trySimpleTypeWithAttribute(TypeAttribute& a, TypeP& t) { return trySimpleTypeOfToken(next(SC::TypeContext), a, t); }
  bool trySimpleTypeOfToken(const Token& t, TypeAttribute& a, TypeP& type);
  bool parseListType(TypeP& type);
  bool parseParenthesisedType(TypeAttribute& a, TypeP& type);
  TypeP parseArrayType();
  bool tryAttributedSimpleType(AType& t);
  std::vector<AType> parseAttributedSimpleTypes();
  bool parseATypeBody(TypeAttribute a, std::vector<ATypeVar> q, bool read_quantifier, TypeAttribute& ra, TypeP& rt);
  AType wantAType();
  std::pair<Annotation, AType> wantAnnotatedAType();
  std::pair<AnnotWithPosition, AType> wantAnnotatedATypeWithPosition();
  std::vector<SAType> wantSATypeList(TK separator, SC context);
  std::pair<TypeAttribute, TypeP> make_curry_type(const TypeAttribute& a, const std::vector<AType>& args,
                                                 size_t from, const AType& result);
  std::pair<TypeAttribute, TypeP> convertAAType(const std::vector<AType>& s, const TypeAttribute& a);
  StrictnessList satypesToStrictness(const std::vector<SAType>& l);
  TypeP makeTypeApplication(TypeP head, std::vector<AType> args);
  TypeP typeVariableFromName(const std::string& name);

  // Attributes and annotations
  bool tryAttribute(const Token& t, TypeAttribute& a);
  bool tryAttributeIgnoringStrictness(TypeAttribute& a);
  bool tryAnnotatedAttribute(Annotation& an, TypeAttribute& a);
  bool tryStrictAnnotation(Annotation& an);
  bool tryStrictAnnotWithPosition(AnnotWithPosition& an);
  TypeAttribute combineAttributes(const TypeAttribute& outer, const TypeAttribute& inner, TypeP type);
  TypeAttribute adjustTypeVarAttribute(TypeP type, const TypeAttribute& a);
  std::vector<ATypeVar> tryUniversalQuantifier();
  bool tryTypeVar(TypeVar& v) { return tryTypeVarToken(next(SC::TypeContext), v); }
  bool tryTypeVarToken(const Token& t, TypeVar& v);
  bool tryAttributedTypeVar(ATypeVar& v);
  TypeVar wantTypeVar();
  Kind wantKind();
  void warn_strictness_ignored(const AnnotWithPosition& a);

  // Contexts and coercions
  bool tryATypeVar(ATypeVar& v);
  std::vector<TypeContext> optionalContext();
  std::vector<TypeContext> wantContexts();
  std::vector<TypeContext> wantContextGroup();
  bool try_context_class(TypeContextClass& c);
  std::vector<AttrInequality> wantAttributeInequality(const Token& t, AttributeVar& demanded);
  std::vector<AttrInequality> wantAttributeInequalities();
  std::vector<AttrInequality> optionalCoercions();

  // Strictness-annotated argument types
  bool trySATypeWithPosition(SATypeWithPosition& s);
  bool trySAType(SAType& s);

  // Records, arrays and lists
  PExpr parse_list(bool lhs);
  bool is_tail_strict_exclamation();
  PExpr parse_record_or_array(bool lhs);
  Optional<Ident> parse_optional_record_type(const Token& t);
  bool try_field_assignment(const Token& t, Bind<PExpr, Ident>& b);
  std::vector<Bind<PExpr, Ident>> want_field_assignments(Token t, bool lhs);
  Bind<PExpr, Ident> parse_field_assignment(const std::string& name, bool lhs);
  std::vector<PExpr> parse_array_elements_rest(Token t);
  Bind<PExpr, std::vector<PExpr>> parse_array_assignment(bool lhs);
  std::vector<Bind<PExpr, std::vector<PExpr>>> want_array_assignments(bool lhs);
  std::vector<PExpr> want_array_index_list();
  NestedUpdate parse_update_assignment(const Token& t);
  std::vector<NestedUpdate> parse_assignments(Token t);
  bool parse_left_hand_side(const Token& t, Optional<std::pair<Ident, bool>>& name, std::vector<PExpr>& args);
  bool try_function_name(const Token& t, Ident& name, bool& infix);
  PExpr want_record_or_array_denotation(const Token& t);
  PExpr want_typed_record_denotation(const Ident& type);
  PExpr want_record_pattern(const Token& t);
  PExpr parse_list_elements(bool lhs, Token t, int32_t kind);
  PExpr parse_case_expression();
  PExpr wantSimpleRhsExpression(std::string_view context);

  // Lists
  PExpr cons_ident_expr(int32_t kind, bool c);
  PExpr tail_strict_cons_ident_expr(int32_t kind, bool c);
  PExpr nil_ident_expr(int32_t kind, bool c);
  PExpr tail_strict_nil_ident_expr(int32_t kind, bool c);
  PExpr build_list_expr(int32_t kind, bool c, const std::vector<PExpr>& reversed, PExpr tail, bool tail_strict);
  void char_list_elements(std::string_view chars, std::vector<PExpr>& acc);
};

DepthGuard::DepthGuard(Parser& p) : p_(p), too_deep_(++p.depth > kMaxParseNesting) {
  if (too_deep_) p_.reportTooDeep();
}
DepthGuard::~DepthGuard() { --p_.depth; }


// ===========================================================================
// The definition loop

std::vector<PDef> Parser::parse_definitions(int32_t context) {
  std::vector<PDef> collected;
  for (;;) {
    std::vector<PDef> defs = parse_definition_list(context);
    collected.insert(collected.end(), defs.begin(), defs.end());
    skip_stray_token();
    Token t = next(SC::FunctionContext);
    if (is(t, TK::EndOfFileToken)) return collected;
    error("want definitions", t, "End of file");
    want_end_of_definition("definitions");
  }
}

std::vector<PDef> Parser::parse_definition_list(int32_t context) {
  std::vector<PDef> defs;
  PDef def = nullptr;
  while (try_definition(context, def)) defs.push_back(def);
  return defs;
}

void Parser::skip_stray_token() {
  Token t = next(SC::FunctionContext);
  if (is(t, TK::EndOfFileToken)) {
    back();
    return;
  }
  if (useLayout() && is(t, TK::EndGroupToken)) return;
  error("Definition", t, "Unexpected token in input: definition");
}

// ===========================================================================
// Definitions

bool Parser::try_definition(int32_t context, PDef& def) {
  Token t = next(SC::GeneralContext);
  LinePos pos = linePos();
  return parse_definition(t, Position(std::move(pos)), context, def);
}

bool Parser::parse_definition(const Token& token, const Position& pos, int32_t context, PDef& def) {
  const bool global = (context & PC_Global) != 0;
  switch (token.kind) {
    case TK::DoubleColonToken:
      if (!global) {
        back();
        error("definition", "type definitions only at the global level");
        return false;
      }
      def = parse_type_definition(pos, context);
      return true;
    case TK::ImportToken: {
      if (!global) {
        error("definition", "imports only at the global level");
        return false;
      }
      Token t = next(SC::FunctionContext);
      if (is(t, TK::CodeToken) && (context & PC_Implementation)) {
        def = mkDef(PD_ImportedObjects{parse_import_code()});
      } else {
        back();
        def = mkDef(PD_Import{parse_imports()});
      }
      return true;
    }
    case TK::FromToken:
      if (!global) {
        error("definition", "imports only at the global level");
        return false;
      }
      def = mkDef(PD_Import{std::vector<Import>{parse_from_imports()}});
      return true;
    case TK::ClassToken:
      if (!global) {
        error("definition", "class definitions are only at the global level");
        return false;
      }
      def = parse_class(pos, context);
      return true;
    case TK::GenericToken:
      if (!global) {
        error("definition", "generic definitions are only at the global level");
        return false;
      }
      def = parse_generic_definition(pos);
      return true;
    case TK::DeriveToken:
      if (!global) {
        error("definition", "derive declarations are only at the global level");
        return false;
      }
      def = parse_derive(pos, context);
      return true;
    case TK::InstanceToken:
      if (!global) {
        error("definition", "instance declarations are only at the global level");
        return false;
      }
      def = parse_instance(pos, context);
      return true;
    case TK::IdentToken: {
      Token t = next(SC::FunctionContext);
      def = parse_generic_case_definition(token.text, t, pos, context);
      return true;
    }
    default:
      break;
  }
  if (!is_lhs_start_token(token)) {
    back();
    return false;
  }
  Optional<std::pair<Ident, bool>> name;
  std::vector<PExpr> args;
  parse_left_hand_side(token, name, args);
  Token t = next(SC::FunctionContext);
  def = parse_definition_after_lhs(name, std::move(args), t, definition_position(name, pos), context);
  return true;
}

void Parser::parse_defines_token(const Token& t) {
  if (is(t, TK::EqualToken) || is(t, TK::DefinesColonToken)) return;
  error("RHS", t, "defines token (= or =:)");
}

PDef Parser::parse_definition_after_lhs(const Optional<std::pair<Ident, bool>>& lhs_name,
                                        std::vector<PExpr> args, const Token& token, const Position& pos,
                                        int32_t context) {
  // Type specifications and infix declarations.
  if (is(token, TK::DoubleColonToken) || is(token, TK::PriorityToken)) {
    const bool priority_written = is(token, TK::PriorityToken);
    Ident name;
    bool infix = false;
    if (lhs_name) {
      name = lhs_name->first;
      infix = lhs_name->second;
      if (!infix && priority_written)
        error("Definition", "Infix operator should be inside parentheses; no infix");
    } else {
      error("Definition", "identifier");
      name = dummyIdent();
    }
    const bool definition_module = (context & PC_Implementation) == 0;
    if (!priority_written) {
      SymbolType st = parse_symbol_type();
      Specials specials = SP_None{};
      if (definition_module) {
        specials = parse_special_statement();
        want_end_of_definition("type definition (1)");
      } else {
        want_end_of_definition("type definition (2)");
      }
      return mkDef(PD_TypeSpec{pos, name, default_priority(infix), Yes(std::move(st)), std::move(specials)});
    }
    Priority p = token.priority;
    Token u = next(SC::TypeContext);
    if (is(u, TK::DoubleColonToken)) {
      SymbolType st = parse_symbol_type();
      Specials specials = SP_None{};
      if (definition_module) {
        specials = parse_special_statement();
        want_end_of_definition("type definition (3)");
      } else {
        want_end_of_definition("type definition (4)");
      }
      return mkDef(PD_TypeSpec{pos, name, p, Yes(std::move(st)), std::move(specials)});
    }
    back();
    want_end_of_definition("type defenition (5)");
    return mkDef(PD_TypeSpec{pos, name, p, Optional<SymbolType>(), Specials(SP_None{})});
  }

  // Node definitions.
  if (!lhs_name) {
    parse_defines_token(token);
    const bool layout = useLayout();
    back();
    auto [rhs, found] = parse_rhs(rhs_defining_symbol(context), !layout);
    (void)found;
    if (context & PC_Global) error("RHS", "<global definition>");
    return mkDef(PD_NodeDef{pos, list_to_expression(std::move(args)), std::move(rhs)});
  }

  const Ident& name = lhs_name->first;
  const bool infix = lhs_name->second;
  const bool defines = is(token, TK::EqualToken) || is(token, TK::DefinesColonToken);
  if (!infix && args.empty() && (context & PC_Implementation) && !(context & PC_Global) &&
      !(context & PC_ClassMembers) && defines) {
    // A local definition without arguments: a node definition, unless a
    // code body or a second "=" says otherwise.
    Token token2 = next(SC::FunctionContext);
    if (is(token, TK::EqualToken) && is(token2, TK::CodeToken)) {
      Rhs rhs = parse_code_rhs();
      return mkDef(PD_Function{pos, name, false, {}, std::move(rhs), FunKind(FK_Function{false})});
    }
    back();
    back();
    auto [rhs, found] = parse_rhs(exactSymbol(token), false);
    (void)found;
    if (is(token2, TK::EqualToken))
      return mkDef(PD_Function{pos, name, false, {}, std::move(rhs), FunKind(FK_NodeDefOrFunction{})});
    return mkDef(PD_NodeDef{pos, mkIdent(name), std::move(rhs)});
  }

  Token token2 = next(SC::FunctionContext);
  if ((context & PC_Implementation) && is(token2, TK::CodeToken)) {
    Rhs rhs = parse_code_rhs();
    PDef def = mkDef(PD_Function{pos, name, infix, std::move(args), std::move(rhs), FunKind(FK_Function{false})});
    if (!is(token, TK::EqualToken) && !is(token, TK::DoubleArrowToken)) error("rhs of def", "no code");
    return def;
  }
  back();
  back();
  const bool layout = useLayout();
  const RhsDefiningSymbol d = rhs_defining_symbol(context);
  const bool brace = !args.empty() || (context & PC_Global) || !layout;
  auto [rhs, found] = parse_rhs(d, brace);
  return check_function_kind(pos, function_kind(found), name, infix, std::move(args), std::move(rhs), context);
}

PDef Parser::check_function_kind(const Position& pos, FunKind kind, const Ident& name, bool infix,
                                 std::vector<PExpr> args, Rhs rhs, int32_t context) {
  if (std::holds_alternative<FK_Function>(kind) && !(context & PC_Implementation))
    error("RHS", "<type specification>");
  if (std::holds_alternative<FK_Caf>(kind) && !args.empty()) {
    error("CAF", "No arguments for a CAF");
    args.clear();
  }
  return mkDef(PD_Function{pos, name, infix, std::move(args), std::move(rhs), std::move(kind)});
}

// ===========================================================================
// Right-hand sides and local definitions

bool Parser::is_rhs_defining_token(const RhsDefiningSymbol& d, const Token& t) {
  switch (d.kind) {
    case RhsDefiningSymbol::Exact:
      return token_equal(d.exact, t);
    case RhsDefiningSymbol::Case:
      return is(t, TK::EqualToken) || is(t, TK::ArrowToken);
    case RhsDefiningSymbol::Rule:
      return is(t, TK::EqualToken) || is(t, TK::DefinesColonToken) || is(t, TK::DoubleArrowToken);
    case RhsDefiningSymbol::RuleOrMacro:
      return is(t, TK::ColonDefinesToken) || is(t, TK::EqualToken) || is(t, TK::DefinesColonToken) ||
             is(t, TK::DoubleArrowToken);
  }
  return false;
}

std::pair<Rhs, RhsDefiningSymbol> Parser::parse_rhs(const RhsDefiningSymbol& d, bool brace) {
  Token t = next(SC::FunctionContext);
  auto [t1, L] = parse_let_befores(std::move(t), brace);
  auto [alts, d1] = parse_guarded_alternatives(std::move(t1), brace, std::move(L), d);
  LocalDefs where = parse_optional_locals(TK::WhereToken, brace);
  return {Rhs{std::move(alts), std::move(where)}, std::move(d1)};
}

std::pair<Token, std::vector<NodeDefWithLocals>> Parser::parse_let_befores(Token t, bool brace) {
  std::vector<NodeDefWithLocals> defs;
  while (is(t, TK::SeqLetToken)) {
    const bool strict = t.flag;
    // wantList over parse_let_definition.
    NodeDefWithLocals def;
    if (parse_let_definition(strict, brace, def)) {
      defs.push_back(std::move(def));
      NodeDefWithLocals more;
      while (parse_let_definition(strict, brace, more)) defs.push_back(std::move(more));
    } else {
      Token u = next(SC::GeneralContext);
      error("wantList of <sequential node defs>", u, "<sequential node defs>");
      defs.push_back(std::move(def));
    }
    Token u = next(SC::FunctionContext);
    t = want_end_of_let_befores(u);
  }
  return {std::move(t), std::move(defs)};
}

Token Parser::want_end_of_let_befores(const Token& t) {
  if (!useLayout()) return t;
  if (is(t, TK::EndGroupToken)) return next(SC::FunctionContext);
  error("RHS: Let befores", t, "Generated End Group (due to layout)");
  return errorToken("End group missing in let befores");
}

std::pair<RhsAlts, RhsDefiningSymbol> Parser::parse_guarded_alternatives(Token t, bool brace,
                                                                         std::vector<NodeDefWithLocals> L,
                                                                         RhsDefiningSymbol d) {
  DepthGuard guard(*this);
  std::vector<GuardedExpr> G;
  if (guard.tooDeep()) return {RhsAlts(GuardedAlts{std::move(G), No}), std::move(d)};
  for (;;) {
    if (!is(t, TK::BarToken)) {
      auto [R, d1] = root_alternative(t, std::move(L), d, brace);
      return {build_rhs_alts(std::move(R), std::move(G), t), std::move(d1)};
    }
    LinePos bar_pos = linePos();
    Token u = next(SC::FunctionContext);
    if (is(u, TK::OtherwiseToken)) {
      Token v = next(SC::FunctionContext);
      auto [v1, L2] = parse_let_befores(std::move(v), brace);
      L.insert(L.end(), std::make_move_iterator(L2.begin()), std::make_move_iterator(L2.end()));
      t = std::move(v1);
      continue;
    }
    if (is(u, TK::LetToken) && u.flag) {
      error("RHS", "No 'let!' in this version of Toval");
      t = std::move(u);
      continue;
    }
    PExpr guard_expr = parse_rhs_expression_with_token(u);
    Token w = next(SC::FunctionContext);
    auto [w1, L2] = parse_let_befores(std::move(w), brace);
    RhsAlts alternative;
    if (is(w1, TK::BarToken)) {
      const int32_t c0 = position().fp_col;
      auto [N, d1] = parse_guarded_alternatives(w1, brace, std::move(L2), d);
      d = std::move(d1);
      const auto* ga = std::get_if<GuardedAlts>(&N);
      want_end_of_nested_guards(!(ga && !ga->default_alt), c0);
      alternative = std::move(N);
    } else {
      auto [R, d1] = root_alternative(w1, std::move(L2), d, true);
      d = std::move(d1);
      alternative = build_rhs_alts(std::move(R), {}, w1);
    }
    Token x = next(SC::FunctionContext);
    auto [x1, L3] = parse_let_befores(std::move(x), brace);
    G.push_back(GuardedExpr{std::move(L), guard_expr, std::move(alternative), generated_line_ident(bar_pos.line),
                            Position(bar_pos)});
    L = std::move(L3);
    t = std::move(x1);
  }
}

std::pair<Optional<ExprWithLocalDefs>, RhsDefiningSymbol> Parser::root_alternative(
    const Token& t, std::vector<NodeDefWithLocals> L, const RhsDefiningSymbol& d, bool brace) {
  if (!is_rhs_defining_token(d, t)) {
    back();
    return {No, d};
  }
  LinePos pos = linePos();
  PExpr e = parse_expression(false);
  parse_root_expression();
  LocalDefs with = parse_optional_locals(TK::WithToken, brace);
  return {Yes(ExprWithLocalDefs{std::move(L), e, std::move(with), Position(std::move(pos))}), exactSymbol(t)};
}

RhsAlts Parser::build_rhs_alts(Optional<ExprWithLocalDefs> R, std::vector<GuardedExpr> G, const Token& t) {
  if (!G.empty()) return GuardedAlts{std::move(G), std::move(R)};
  if (R) return UnGuardedExpr{std::move(*R)};
  LinePos pos = linePos();
  error("RHS: root expression", t, "= <ExprWithLocals>");
  return UnGuardedExpr{ExprWithLocalDefs{{}, empty_expr, LocalParsedDefs{}, Position(std::move(pos))}};
}

void Parser::want_end_of_nested_guards(bool has_root, int32_t c0) {
  if (!has_root) {
    error("nested guards", "sorry, but for the time being there is a default alternative for nested guards");
    return;
  }
  Token t = next(SC::FunctionContext);
  if (is(t, TK::EndOfFileToken)) {
    back();
    return;
  }
  if (useLayout()) {
    const int32_t c = position().fp_col;
    const bool nested_guard_token = is(t, TK::EqualToken) || is(t, TK::BarToken) || is(t, TK::ArrowToken) ||
                                    is(t, TK::SeqLetToken);
    if (c < c0 || (c == c0 && nested_guard_token))
      back();
    else
      error("nested guards", t, "=, ->, | or # at offside position, or end of function definition");
    return;
  }
  if (!is(t, TK::SemicolonToken)) back();
}

void Parser::parse_root_expression() {
  if (skipping()) {
    want_end_of_definition("root expression");
    return;
  }
  Token t = next(SC::FunctionContext);
  if (useLayout()) {
    switch (t.kind) {
      case TK::NewDefinitionToken:
        return;
      case TK::SemicolonToken: {
        Token u = next(SC::FunctionContext);
        if (!is(u, TK::NewDefinitionToken)) back();
        return;
      }
      case TK::EndOfFileToken:
      case TK::EndGroupToken:
      case TK::EqualToken:
      case TK::ArrowToken:
      case TK::WhereToken:
      case TK::WithToken:
      case TK::BarToken:
      case TK::InToken:
      case TK::CloseToken:
      case TK::SquareCloseToken:
      case TK::CommaToken:
      case TK::ColonToken:
      case TK::SeqLetToken:
      case TK::CurlyCloseToken:
        back();
        return;
      default:
        break;
    }
  } else {
    switch (t.kind) {
      case TK::SemicolonToken:
        return;
      case TK::CurlyCloseToken:
      case TK::EqualToken:
      case TK::ArrowToken:
      case TK::SeqLetToken:
      case TK::WhereToken:
      case TK::WithToken:
      case TK::BarToken:
      case TK::EndOfFileToken:
        back();
        return;
      default:
        break;
    }
  }
  error("root expression", t, "end of root expression");
  want_end_of_definition("root expression");
}

LocalDefs Parser::parse_optional_locals(TK introducing, bool brace) {
  Token t = next(SC::FunctionContext);
  if (is(t, introducing)) return want_local_definitions();
  if (is(t, TK::CurlyOpenToken) && !useLayout() && brace) {
    back();
    return want_local_definitions();
  }
  back();
  return LocalParsedDefs{};
}

LocalDefs Parser::want_local_definitions() {
  DepthGuard guard(*this);
  if (guard.tooDeep()) return LocalParsedDefs{};
  want_begin_group("local definitions");
  std::vector<PDef> defs = parse_definition_list(PC_Implementation);
  want_end_of_locals();
  return LocalParsedDefs{std::move(defs)};
}

bool Parser::parse_let_definition(bool strict, bool brace, NodeDefWithLocals& def) {
  PExpr pattern = nullptr;
  if (!parse_optional_simple_lhs_expression(pattern)) {
    def = NodeDefWithLocals{strict, Bind<PExpr, PExpr>{empty_expr, empty_expr}, LocalParsedDefs{}, Position()};
    return false;
  }
  want(SC::FunctionContext, "let definition", TK::EqualToken);
  LinePos pos = linePos();
  PExpr e = parse_expression(false);
  parse_root_expression();
  LocalDefs with = parse_optional_locals(TK::WithToken, brace);
  def = NodeDefWithLocals{strict, Bind<PExpr, PExpr>{e, pattern}, std::move(with), Position(std::move(pos))};
  return true;
}

bool Parser::try_default_case_alternative(const RhsDefiningSymbol& d, CaseAlt& alt) {
  Token t = next(SC::FunctionContext);
  if (is(t, TK::OtherwiseToken)) {
    Token u = next(SC::FunctionContext);
    back();
    if (!is_rhs_defining_token(d, u)) return false;
  } else {
    back();
    if (!is_rhs_defining_token(d, t)) return false;
  }
  auto [rhs, found] = parse_rhs(d, true);
  (void)found;
  alt = CaseAlt{wildcard_expr, std::move(rhs)};
  return true;
}

void Parser::want_end_of_case() {
  Token t = next(SC::FunctionContext);
  if (is(t, TK::EndOfFileToken)) {
    back();
    return;
  }
  if (useLayout()) {
    switch (t.kind) {
      case TK::EndGroupToken:
        return;
      case TK::CloseToken:
      case TK::SquareCloseToken:
      case TK::SemicolonToken:
      case TK::CommaToken:
      case TK::ColonToken:
      case TK::InToken:
      case TK::CurlyCloseToken:
        pop_offside_group(ps.ps_scan_state);
        back();
        return;
      default:
        error("case expression", t, "end of case with layout");
        return;
    }
  }
  if (is(t, TK::CurlyCloseToken)) return;
  error("case expression", t, "end of group without layout, },");
}

void Parser::want_end_of_locals() {
  Token t = next(SC::FunctionContext);
  if (useLayout()) {
    if (is(t, TK::EndOfFileToken) || is(t, TK::InToken)) {
      back();
      return;
    }
    if (is(t, TK::EndGroupToken)) return;
    error("local definitions", t, "end of locals with layout");
    return;
  }
  if (is(t, TK::CurlyCloseToken)) {
    Token u = next(SC::FunctionContext);
    if (!is(u, TK::SemicolonToken)) back();
    return;
  }
  error("local definitions", t, "end of locals without layout, },");
}

void Parser::want_lambda_arrow() {
  Token t = next(SC::FunctionContext);
  if (is(t, TK::ArrowToken) || is(t, TK::EqualToken) || is(t, TK::DotToken)) return;
  back();
  error("lambda expression", t, "-> or =");
}

// ===========================================================================
// Expressions

PExpr Parser::parse_expression(bool lhs) {
  DepthGuard guard(*this);
  if (guard.tooDeep()) return empty_expr;
  Token t = next(SC::FunctionContext);
  if (is(t, TK::CharListToken)) {
    error("Expression", "List brackets, [ and ], around charlist '" + t.text + "'");
    return empty_expr;
  }
  return parse_expression_with_token(lhs, t);
}

PExpr Parser::application_expr(PExpr f, std::vector<PExpr> args) {
  if (args.empty()) return f;
  args.insert(args.begin(), f);
  return mkList(std::move(args));
}

PExpr Parser::parse_rhs_expression_with_token(const Token& t) {
  PExpr first = nullptr;
  if (parse_simple_rhs_expression_with_token(t, first)) return application_expr(first, parse_simple_expressions(false));
  if (is(t, TK::CharListToken))
    error("RHS expression", "List brackets, [ and ], around charlist '" + t.text + "'");
  else
    error("RHS expression", t, "<expression>");
  return empty_expr;
}

PExpr Parser::parse_lhs_expression_with_token(const Token& t) {
  if (is(t, TK::IdentToken) && is_lower_case_name(t.text)) {
    Ident x = ident(t.text, IC_Expression{});
    Token u = next(SC::FunctionContext);
    if (is(u, TK::DefinesColonToken)) {
      Token v = next(SC::FunctionContext);
      if (is(v, TK::IdentToken) && !is_lower_case_name(v.text)) {
        Ident c = ident(v.text, IC_Expression{});
        std::vector<PExpr> args = parse_simple_expressions(true);
        PExpr src = application_expr(mkIdent(c), std::move(args));
        return mk(PE_Bound{Bind<PExpr, Ident>{src, x}});
      }
      PExpr p = nullptr;
      if (parse_simple_lhs_expression_with_token(v, p)) {
        std::vector<PExpr> args = parse_simple_expressions(true);
        return application_expr(mk(PE_Bound{Bind<PExpr, Ident>{p, x}}), std::move(args));
      }
      error("LHS expression", v, "<expression>");
      return empty_expr;
    }
    if (is(u, TK::DoubleColonToken)) {
      DynamicType dt = want_dynamic_type();
      return mk(PE_DynamicPattern{mkIdent(x), std::move(dt)});
    }
    back();
    return application_expr(mkIdent(x), parse_simple_expressions(true));
  }
  PExpr first = nullptr;
  if (parse_simple_lhs_expression_with_token(t, first)) return application_expr(first, parse_simple_expressions(true));
  error("LHS expression", t, "<expression>");
  return empty_expr;
}

bool Parser::parse_simple_expression_with_token(bool lhs, const Token& t, PExpr& e) {
  switch (t.kind) {
    case TK::IdentToken: {
      Ident x = ident(t.text, IC_Expression{});
      Token u = next(SC::FunctionContext);
      if (lhs && is_lower_case_name(t.text)) {
        if (is(u, TK::DefinesColonToken)) {
          PExpr p = nullptr;
          if (parse_optional_simple_expression(true, p)) {
            e = mk(PE_Bound{Bind<PExpr, Ident>{p, x}});
          } else {
            error("simple expression", "expression");
            e = empty_expr;
          }
          return true;
        }
        back();
        e = mkIdent(x);
        return true;
      }
      if (is(u, TK::GenericOpenToken)) {
        Kind k = wantKind();
        e = mk(PE_Generic{x, std::move(k)});
        return true;
      }
      back();
      e = mkIdent(x);
      return true;
    }
    case TK::SquareOpenToken:
      e = parse_list(lhs);
      return true;
    case TK::OpenToken: {
      std::vector<PExpr> es = parse_expression_list(lhs);
      want(SC::FunctionContext, "expression list", TK::CloseToken);
      if (es.size() == 1) {
        e = std::holds_alternative<PE_Ident>(*es[0]) ? mkList(std::move(es)) : es[0];
      } else {
        e = mk(PE_Tuple{std::move(es)});
      }
      return true;
    }
    case TK::CurlyOpenToken:
      e = parse_record_or_array(lhs);
      return true;
    case TK::IntToken: {
      auto [ok, value] = convert_int_denotation(t.text);
      e = ok ? mk(PE_Basic{BasicValue(BVInt{value})}) : mk(PE_Basic{BasicValue(BVI{t.text})});
      return true;
    }
    case TK::StringToken:
      e = mk(PE_Basic{BasicValue(BVS{t.text})});
      return true;
    case TK::BoolToken:
      e = mk(PE_Basic{BasicValue(BVB{t.flag})});
      return true;
    case TK::CharToken:
      e = mk(PE_Basic{BasicValue(BVC{t.text})});
      return true;
    case TK::RealToken:
      e = mk(PE_Basic{BasicValue(BVR{t.text})});
      return true;
    default:
      break;
  }
  if (lhs) {
    if (is(t, TK::WildCardToken)) {
      e = wildcard_expr;
      return true;
    }
    back();
    e = empty_expr;
    return false;
  }
  switch (t.kind) {
    case TK::BackSlashToken:
      return parse_lambda(e);
    case TK::LetToken:
      return parse_let_expression(t.flag, e);
    case TK::CaseToken:
      e = parse_case_expression();
      return true;
    case TK::IfToken:
      e = parse_if();
      return true;
    case TK::DynamicToken:
      e = parse_dynamic();
      return true;
    default:
      back();
      e = empty_expr;
      return false;
  }
}

bool Parser::parse_lambda(PExpr& e) {
  Ident id = makeInternalIdent("\\");
  LinePos pos = linePos();
  std::vector<PExpr> args;
  PExpr a = nullptr;
  if (parse_optional_simple_lhs_expression(a)) {
    args.push_back(a);
    while (parse_optional_simple_lhs_expression(a)) args.push_back(a);
  } else {
    Token u = next(SC::GeneralContext);
    error("wantList of arguments", u, "arguments");
    args.push_back(empty_expr);
  }
  want_lambda_arrow();
  PExpr body = parse_expression(false);
  e = mk(PE_Lambda{id, std::move(args), body, Position(FunPos{pos.file_name, pos.line, id.id_name.str()})});
  return true;
}

bool Parser::parse_let_expression(bool strict, PExpr& e) {
  if (strict) {
    error("Expression", "let! (strict let) not supported in this version of Toval, expression");
    e = empty_expr;
    return false;
  }
  LocalDefs locals = want_local_definitions();
  want(SC::FunctionContext, "let expression", TK::InToken);
  PExpr body = parse_expression(false);
  e = mk(PE_Let{false, std::move(locals), body});
  return true;
}

PExpr Parser::parse_if() {
  Ident id = makeInternalIdent("_if");
  PExpr c = wantSimpleRhsExpression("condition of if");
  PExpr th = wantSimpleRhsExpression("then-part of if");
  PExpr el = wantSimpleRhsExpression("else-part of if");
  return mk(PE_If{id, c, th, el});
}

PExpr Parser::parse_dynamic() {
  PExpr e = parse_expression(false);
  Token t = next(SC::FunctionContext);
  if (is(t, TK::DoubleColonToken)) return mk(PE_Dynamic{e, Yes(want_dynamic_type())});
  back();
  return mk(PE_Dynamic{e, Optional<DynamicType>()});
}

bool Parser::parse_simple_rhs_expression_with_token(const Token& t, PExpr& e) {
  if (!parse_simple_expression_with_token(false, t, e)) return false;
  e = parse_optional_selection(e);
  return true;
}

bool Parser::parse_simple_lhs_expression_with_token(const Token& t, PExpr& e) {
  if (!parse_simple_expression_with_token(true, t, e)) return false;
  Token u = next(SC::FunctionContext);
  if (is(u, TK::DoubleColonToken)) {
    DynamicType dt = want_dynamic_type();
    e = mk(PE_DynamicPattern{e, std::move(dt)});
  } else {
    back();
  }
  return true;
}

std::vector<PExpr> Parser::parse_simple_expressions(bool lhs) {
  std::vector<PExpr> es;
  PExpr e = nullptr;
  while (parse_optional_simple_expression(lhs, e)) es.push_back(e);
  return es;
}

std::vector<PExpr> Parser::parse_expression_list(bool lhs) {
  std::vector<PExpr> es;
  for (;;) {
    es.push_back(parse_expression(lhs));
    Token t = next(SC::FunctionContext);
    if (!is(t, TK::CommaToken)) {
      back();
      return es;
    }
  }
}

bool Parser::parse_case_alternative(RhsDefiningSymbol& d, CaseAlt& alt) {
  PExpr first = nullptr;
  if (!parse_optional_simple_lhs_expression(first)) return false;
  PExpr pattern = first;
  PExpr second = nullptr;
  if (parse_optional_simple_lhs_expression(second)) {
    std::vector<PExpr> ps{first, second};
    std::vector<PExpr> rest = parse_simple_expressions(true);
    ps.insert(ps.end(), rest.begin(), rest.end());
    pattern = mkList(std::move(ps));
  }
  auto [rhs, d1] = parse_rhs(d, true);
  d = std::move(d1);
  alt = CaseAlt{pattern, std::move(rhs)};
  return true;
}

PDef Parser::parse_generic_case_definition(const std::string& name, const Token& t, const Position& pos,
                                           int32_t context) {
  if (!is(t, TK::GenericOpenToken)) {
    back();
    Optional<std::pair<Ident, bool>> lhs_name;
    std::vector<PExpr> args;
    parse_left_hand_side(textToken(TK::IdentToken, name), lhs_name, args);
    Token u = next(SC::FunctionContext);
    return parse_definition_after_lhs(lhs_name, std::move(args), u, definition_position(lhs_name, pos), context);
  }
  TypeP case_type = want_quantified_type();
  Ident case_ident = ident(name, IC_GenericCase{case_type});
  Ident cons = ident("CONS", IC_Type{});
  Ident field = ident("FIELD", IC_Type{});
  Ident generic_ident = ident(name, IC_Generic{});
  Optional<TypeCons> type_cons = parse_generic_type(case_type);
  Token u = next(SC::GenericContext);
  PExpr info = parse_generic_info_argument(u, type_cons, cons, field);
  std::vector<PExpr> args{info};
  std::vector<PExpr> rest = parse_generic_case_arguments();
  args.insert(args.end(), rest.begin(), rest.end());
  auto [rhs, found] = parse_rhs(rhs_defining_symbol(context), true);
  (void)found;
  const int32_t arity = static_cast<int32_t>(args.size());
  return mkDef(PD_GenericCase{GenericCaseDef{case_ident, generic_ident, GlobalIndex{-1, -1}, arity, pos, case_type,
                                             type_cons.value_or(placeholder_type_cons()),
                                             GenericCaseBody(GCB_ParsedBody{std::move(args), std::move(rhs)}),
                                             Kind(KindError{})}});
}

DynamicType Parser::want_dynamic_type() {
  std::vector<ATypeVar> q = tryUniversalQuantifier();
  AType type = wantAType();
  return DynamicType{std::move(q), {}, type};
}

PExpr Parser::list_to_expression(std::vector<PExpr> list) {
  if (list.size() == 1) return list[0];
  return mkList(std::move(list));
}

// ===========================================================================
// Comprehensions, selections and update syntax

PExpr Parser::parse_list_comprehension_rest(PExpr element, int32_t kind) {
  std::vector<Qualifier> qualifiers = parse_qualifiers();
  Token t = next(SC::FunctionContext);
  if (is(t, TK::SquareCloseToken)) {
    auto [c, n] = cons_and_nil_symbol_index(kind);
    return mk(PE_ListCompr{c, n, element, std::move(qualifiers)});
  }
  if (is(t, TK::ExclamationToken) && kind != 3) {
    auto [c, n] = tail_strict_cons_and_nil_symbol_index(kind);
    want(SC::FunctionContext, "list comprehension", TK::SquareCloseToken);
    return mk(PE_ListCompr{c, n, element, std::move(qualifiers)});
  }
  auto [c, n] = cons_and_nil_symbol_index(kind);
  error("list", t, toString(Token(TK::SquareCloseToken)));
  return mk(PE_ListCompr{c, n, element, std::move(qualifiers)});
}

PExpr Parser::parse_array_comprehension_rest(PExpr element) {
  std::vector<Qualifier> qualifiers = parse_qualifiers();
  want(SC::FunctionContext, "array comprehension", TK::CurlyCloseToken);
  return mk(PE_ArrayCompr{element, std::move(qualifiers)});
}

std::vector<Qualifier> Parser::parse_qualifiers() {
  std::vector<Qualifier> qualifiers;
  for (;;) {
    qualifiers.push_back(parse_qualifier());
    Token t = next(SC::FunctionContext);
    if (!is(t, TK::CommaToken)) {
      back();
      return qualifiers;
    }
  }
}

std::vector<Qualifier> Parser::parse_optional_qualifiers() {
  Token t = next(SC::FunctionContext);
  if (is(t, TK::DoubleBackSlashToken)) return parse_qualifiers();
  back();
  return {};
}

Qualifier Parser::parse_qualifier() {
  std::vector<Generator> generators;
  for (;;) {
    FilePosition qpos = position();
    std::string file = fileName();
    PExpr pattern = parse_expression(true);
    Token t = next(SC::FunctionContext);
    GeneratorKind kind;
    if (is(t, TK::LeftArrowToken))
      kind = GeneratorKind::IsListGenerator;
    else if (is(t, TK::LeftArrowColonToken))
      kind = GeneratorKind::IsArrayGenerator;
    else if (is(t, TK::LeftArrowWithBarToken))
      kind = GeneratorKind::IsOverloadedListGenerator;
    else {
      error("comprehension: qualifier", t, "qualifier(s)");
      // The generators joined by "&" before this one stay; the position is
      // that of the empty qualifier.
      return Qualifier{std::move(generators), No, LineAndColumn{0, 0}, std::string()};
    }
    FilePosition gpos = position();
    PExpr e = parse_expression(false);
    generators.push_back(Generator{kind, pattern, e, position_line_and_column(gpos)});
    Token u = next(SC::FunctionContext);
    if (is(u, TK::BarToken)) {
      PExpr filter = parse_expression(false);
      return Qualifier{std::move(generators), Yes(filter), position_line_and_column(qpos), std::move(file)};
    }
    if (is(u, TK::AndToken)) continue;
    back();
    return Qualifier{std::move(generators), No, position_line_and_column(qpos), std::move(file)};
  }
}

PExpr Parser::parse_record_update(const Optional<Ident>& type, const Token& t) {
  PExpr e = parse_rhs_expression_with_token(t);
  want(SC::FunctionContext, "record update", TK::AndToken);
  Token u = next(SC::FunctionContext);
  return parse_update_rest(e, type, u);
}

PExpr Parser::parse_update_rest(PExpr e, const Optional<Ident>& type, const Token& t) {
  FilePosition pos = position();
  std::vector<NestedUpdate> updates = parse_assignments(t);
  std::vector<Qualifier> qualifiers = parse_optional_qualifiers();
  PExpr target = e;
  if (!qualifiers.empty())
    target = mkIdent(ident("a;" + std::to_string(pos.fp_line) + ";" + std::to_string(pos.fp_col), IC_Expression{}));
  PExpr update = build_updates(target, type, std::move(updates), 0);
  want(SC::FunctionContext, "update", TK::CurlyCloseToken);
  if (qualifiers.empty()) return update;
  return mk(PE_UpdateComprehension{e, update, target, std::move(qualifiers)});
}

std::vector<NestedUpdate> Parser::parse_assignments(Token t) {
  std::vector<NestedUpdate> updates;
  for (;;) {
    updates.push_back(parse_update_assignment(t));
    Token u = next(SC::FunctionContext);
    if (!is(u, TK::CommaToken)) {
      back();
      return updates;
    }
    t = next(SC::FunctionContext);
  }
}

PExpr Parser::parse_optional_selection(PExpr e) {
  Token t = next(SC::FunctionContext);
  if (is(t, TK::DotToken)) {
    Token u = next(SC::FunctionContext);
    return mk(PE_Selection{ParsedSelectorKind(ParsedNormalSelector{}), e, parse_selectors_with_token(u)});
  }
  if (is(t, TK::ExclamationToken)) {
    Token u = next(SC::FunctionContext);
    if (is(u, TK::SquareCloseToken)) {
      back();
      back();
      return e;
    }
    return mk(PE_Selection{ParsedSelectorKind(ParsedUniqueSelector{false}), e, parse_selectors_with_token(u)});
  }
  back();
  return e;
}

std::vector<ParsedSelection> Parser::parse_selectors_with_token(Token t) {
  std::vector<ParsedSelection> selectors;
  for (;;) {
    if (is(t, TK::SquareOpenToken)) {
      std::vector<ParsedSelection> indices = parse_selection_indices();
      want(SC::FunctionContext, "array selector", TK::SquareCloseToken);
      selectors.insert(selectors.end(), indices.begin(), indices.end());
    } else if (is(t, TK::IdentToken) && is_upper_case_name(t.text)) {
      want(SC::FunctionContext, "array selector", TK::DotToken);
      std::string field = want_identifier();
      Ident field_ident = ident(field, IC_Selector{});
      Ident type_ident = ident(t.text, IC_Type{});
      selectors.push_back(PS_Record{field_ident, Yes(type_ident)});
    } else if (is(t, TK::IdentToken)) {
      selectors.push_back(PS_Record{ident(t.text, IC_Selector{}), Optional<Ident>()});
    } else {
      error("simple RHS expression", t, "<selector>");
      selectors.push_back(PS_Erroneous{});
    }
    Token u = next(SC::FunctionContext);
    if (!is(u, TK::DotToken)) {
      back();
      return selectors;
    }
    t = next(SC::FunctionContext);
  }
}

std::vector<ParsedSelection> Parser::parse_selection_indices() {
  std::vector<ParsedSelection> indices;
  for (;;) {
    indices.push_back(PS_Array{parse_expression(false)});
    Token t = next(SC::FunctionContext);
    if (!is(t, TK::CommaToken)) {
      back();
      return indices;
    }
  }
}

// ===========================================================================
// Code blocks

Rhs Parser::parse_code_rhs() {
  PExpr code = parse_code_block();
  LinePos pos = linePos();
  parse_code_rhs_end();
  return Rhs{RhsAlts(UnGuardedExpr{ExprWithLocalDefs{{}, code, LocalParsedDefs{}, Position(std::move(pos))}}),
             LocalParsedDefs{}};
}

PExpr Parser::parse_code_block() {
  Token t = next(SC::CodeContext);
  if (is(t, TK::CodeBlockToken)) return mk(PE_ABC_Code{t.code, false});
  if (is(t, TK::InlineToken)) {
    Token u = next(SC::CodeContext);
    if (is(u, TK::CodeBlockToken)) return mk(PE_ABC_Code{u.code, true});
    error("inline code", u, "code block");
    return mk(PE_ABC_Code{{}, true});
  }
  if (is(t, TK::OpenToken)) {
    std::vector<Bind<std::string, Ident>> in = parse_code_bindings(true);
    want(SC::CodeContext, "input bindings of code block", TK::CloseToken);
    want(SC::CodeContext, "output bindings of code block", TK::OpenToken);
    std::vector<Bind<std::string, Ident>> out = parse_code_bindings(false);
    want(SC::CodeContext, "output bindings of code block", TK::CloseToken);
    Token u = next(SC::CodeContext);
    if (is(u, TK::CodeBlockToken)) return mk(PE_Any_Code{std::move(in), std::move(out), u.code});
    error("code rhs (any code)", u, "code block");
    return mk(PE_Any_Code{std::move(in), std::move(out), {}});
  }
  error("code rhs", t, "<code rhs>");
  return empty_expr;
}

std::vector<Bind<std::string, Ident>> Parser::parse_code_bindings(bool input) {
  std::vector<Bind<std::string, Ident>> bindings;
  for (;;) {
    Token t = next(SC::CodeContext);
    if (is(t, TK::IdentToken)) {
      Token eq = next(SC::CodeContext);
      if (!is(eq, TK::EqualToken) && !is(eq, TK::DefinesColonToken)) {
        error("bindings in code block", eq, "= or =:");
        return bindings;
      }
      Token value = next(SC::CodeContext);
      if (!is(value, TK::IdentToken)) {
        error("bindings in code block", value, "value");
        return bindings;
      }
      bindings.push_back(Bind<std::string, Ident>{value.text, ident(t.text, IC_Expression{})});
      Token u = next(SC::CodeContext);
      if (!is(u, TK::CommaToken)) {
        back();
        return bindings;
      }
      continue;
    }
    if (is(t, TK::CloseToken)) {
      if (input) {
        back();
      } else {
        error("code bindings", t, "output bindings");
      }
      return bindings;
    }
    error("bindings in code block", t, "identifier");
    return bindings;
  }
}

void Parser::parse_code_rhs_end() {
  if (useLayout()) {
    want_end_of_definition("code rhs");
    return;
  }
  Token t = next(SC::FunctionContext);
  if (!is(t, TK::SemicolonToken)) back();
}

// ===========================================================================
// Update construction

namespace {

bool is_record_select(const ParsedSelection& s) { return std::holds_alternative<PS_Record>(s); }

bool starts_with_field(const NestedUpdate& u) {
  return !u.nu_selectors.empty() && is_record_select(u.nu_selectors.front());
}

std::string_view first_field_name(const NestedUpdate& u) {
  return std::get<PS_Record>(u.nu_selectors.front()).field.id_name.view();
}

// u is to come before v.
bool smaller_update(const NestedUpdate& u, const NestedUpdate& v) {
  if (!starts_with_field(u)) return false;
  if (!starts_with_field(v)) return true;
  std::string_view a = first_field_name(u), b = first_field_name(v);
  // Byte by byte as unsigned characters, a proper prefix being smaller.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

bool equal_update(const NestedUpdate& u, const NestedUpdate& v) {
  return u.nu_selectors.size() >= 2 && v.nu_selectors.size() >= 2 && starts_with_field(u) &&
         starts_with_field(v) && first_field_name(u) == first_field_name(v);
}

NestedUpdate sub_update(const NestedUpdate& u) {
  return NestedUpdate{std::vector<ParsedSelection>(u.nu_selectors.begin() + 1, u.nu_selectors.end()),
                      u.nu_update_expr};
}

}  // namespace

Ident Parser::makeInternalIdent(const std::string& prefix) {
  FilePosition pos = position();
  std::string name = prefix + ";" + std::to_string(pos.fp_line) + ";" + std::to_string(pos.fp_col);
  return putIdentInHashTable(name, IC_Expression{}, ps.ps_hash_table).boxed_ident;
}

PDef Parser::node_definition(PExpr pattern, PExpr e) {
  Rhs rhs{RhsAlts(UnGuardedExpr{ExprWithLocalDefs{{}, e, LocalParsedDefs{}, Position()}}), LocalParsedDefs{}};
  return mkDef(PD_NodeDef{Position(), pattern, std::move(rhs)});
}

PExpr Parser::build_updates(PExpr e, const Optional<Ident>& type, std::vector<NestedUpdate> updates, int32_t d) {
  std::stable_sort(updates.begin(), updates.end(), smaller_update);
  if (!updates.empty() && starts_with_field(updates.front())) {
    std::vector<std::vector<NestedUpdate>> groups;
    for (size_t i = 0; i < updates.size();) {
      std::vector<NestedUpdate> group{updates[i]};
      size_t j = i + 1;
      while (j < updates.size() && equal_update(updates[i], updates[j])) group.push_back(updates[j++]);
      groups.push_back(std::move(group));
      i = j;
    }
    return build_record_update(e, type, groups, d);
  }
  return build_array_updates(e, updates, d);
}

void Parser::check_record_type_name(Optional<Ident>& c, const Optional<Ident>& q) {
  if (!q) return;
  if (!c) {
    c = q;
    return;
  }
  if (c->id_info == q->id_info) return;
  error("record or array", "record type in update: " + q->id_name.str() + " where " + c->id_name.str() + " was");
}

// See Note [Two walks over the field groups].
PExpr Parser::build_record_update(PExpr e, const Optional<Ident>& type,
                                  const std::vector<std::vector<NestedUpdate>>& groups, int32_t d) {
  // Note [Two walks over the field groups]
  // The record type used inside the nested updates is known only after all
  // groups are seen. It depends on nothing but the groups (the written type,
  // else the first type a group names), so a first walk finds it without any
  // state effect, and the second walk has the effects (messages and
  // generated identifiers) in group order while it builds the assignments.
  Optional<Ident> T = type;
  for (const auto& group : groups) {
    if (T) break;
    if (starts_with_field(group.front())) T = std::get<PS_Record>(group.front().nu_selectors.front()).type_name;
  }
  Optional<Ident> V;
  Optional<Ident> C = type;
  std::vector<Bind<PExpr, Ident>> binds;
  binds.reserve(groups.size());
  for (const auto& group : groups) {
    const NestedUpdate& u = group.front();
    if (!starts_with_field(u)) {
      error("record or array", "field assignments mixed with array assignments not");
      binds.push_back(Bind<PExpr, Ident>{empty_expr, arena.ident("<<error>>")});
      V = No;
      continue;
    }
    const auto& first = std::get<PS_Record>(u.nu_selectors.front());
    check_record_type_name(C, first.type_name);
    if (group.size() == 1 && u.nu_selectors.size() == 1) {
      binds.push_back(Bind<PExpr, Ident>{u.nu_update_expr, first.field});
      continue;
    }
    Ident v = V ? *V : makeInternalIdent("s" + std::to_string(d) + ";");
    V = v;
    std::vector<NestedUpdate> subs;
    subs.reserve(group.size());
    for (const NestedUpdate& g : group) subs.push_back(sub_update(g));
    PExpr selected = mk(PE_Selection{ParsedSelectorKind(ParsedNormalSelector{}), mkIdent(v),
                                     std::vector<ParsedSelection>{PS_Record{first.field, T}}});
    binds.push_back(Bind<PExpr, Ident>{build_updates(selected, No, std::move(subs), d + 1), first.field});
  }
  if (!V) return mk(PE_Record{e, T, std::move(binds)});
  PExpr record = mk(PE_Record{mkIdent(*V), T, std::move(binds)});
  return mk(PE_Let{false, LocalDefs(LocalParsedDefs{{node_definition(mkIdent(*V), e)}}), record});
}

PExpr Parser::build_array_updates(PExpr e, const std::vector<NestedUpdate>& updates, int32_t d) {
  for (const NestedUpdate& u : updates) e = build_update(e, u, d);
  return e;
}

PExpr Parser::build_update(PExpr e, const NestedUpdate& u, int32_t d) {
  const auto& path = u.nu_selectors;
  size_t split = path.size();
  while (split > 0 && is_record_select(path[split - 1])) --split;
  if (split == path.size()) return mk(PE_Update{e, path, u.nu_update_expr});
  if (split == 0) {
    // Only field selections: not reached from build_updates, which sends
    // such paths to the field-update construction.
    return build_record_update(e, No, {{u}}, d);
  }
  const auto* last_index = std::get_if<PS_Array>(&path[split - 1]);
  std::vector<ParsedSelection> P0(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(split - 1));
  std::vector<ParsedSelection> R(path.begin() + static_cast<std::ptrdiff_t>(split), path.end());
  Ident i = makeInternalIdent("i" + std::to_string(d) + ";");
  Ident el = makeInternalIdent("e" + std::to_string(d) + ";");
  Ident a = makeInternalIdent("a" + std::to_string(d) + ";");
  std::vector<ParsedSelection> Pi = P0;
  Pi.push_back(PS_Array{mkIdent(i)});
  PExpr inner = build_record_update(mkIdent(el), No, {{NestedUpdate{R, u.nu_update_expr}}}, d + 1);
  PExpr index = last_index ? last_index->index : empty_expr;
  std::vector<PDef> defs{node_definition(mkIdent(i), index),
                         node_definition(mk(PE_Tuple{std::vector<PExpr>{mkIdent(el), mkIdent(a)}}),
                                          mk(PE_Selection{ParsedSelectorKind(ParsedUniqueSelector{true}), e, Pi}))};
  return mk(PE_Let{false, LocalDefs(LocalParsedDefs{std::move(defs)}), mk(PE_Update{mkIdent(a), Pi, inner})});
}

// ===========================================================================
// Special statements

Specials Parser::parse_special_statement() {
  Token t = next(SC::TypeContext);
  if (!is(t, TK::SpecialToken)) {
    back();
    return SP_None{};
  }
  Token u = next(SC::GeneralContext);
  want_begin_substitutions(u);
  std::vector<std::vector<Bind<TypeP, TypeVar>>> groups;
  std::vector<Bind<TypeP, TypeVar>> group;
  if (trySubstitution(group)) {
    groups.push_back(std::move(group));
    std::vector<Bind<TypeP, TypeVar>> more;
    while (trySubstitution(more)) groups.push_back(std::move(more));
  } else {
    Token v = next(SC::GeneralContext);
    error("wantList of <special statement>", v, "<special statement>");
    groups.push_back({});
  }
  want_end_substitutions();
  return SP_ParsedSubstitutions{std::move(groups)};
}

bool Parser::trySubstitution(std::vector<Bind<TypeP, TypeVar>>& group) {
  TypeVar v;
  group.clear();
  if (!tryTypeVar(v)) return false;
  group = parse_substitution_group(v);
  want_end_of_definition("substitution");
  return true;
}

std::vector<Bind<TypeP, TypeVar>> Parser::parse_substitution_group(TypeVar v) {
  std::vector<Bind<TypeP, TypeVar>> group;
  for (;;) {
    want(SC::GeneralContext, "specials", TK::EqualToken);
    TypeP type = want_quantified_type();
    group.push_back(Bind<TypeP, TypeVar>{type, v});
    Token t = next(SC::GeneralContext);
    if (!is(t, TK::CommaToken)) {
      back();
      return group;
    }
    v = want_substitution_type_var();
  }
}

TypeVar Parser::want_substitution_type_var() {
  Token t = next(SC::TypeContext);
  if (is(t, TK::IdentToken) && is_lower_case_name(t.text)) return TypeVar{ident(t.text, IC_Type{}), {}};
  error("Type variable", t, "<type variable>");
  return TypeVar{dummyIdent(), {}};
}

void Parser::want_begin_substitutions(Token t) {
  if (is(t, TK::SemicolonToken)) t = next(SC::TypeContext);
  if (useLayout()) {
    if (is(t, TK::CurlyOpenToken))
      error("substitution", t, "in layout mode the keyword where is");
    else
      back();
    return;
  }
  if (!is(t, TK::CurlyOpenToken)) error("substitution", t, "{");
}

void Parser::want_end_substitutions() {
  const bool layout = useLayout();
  Token t = next(SC::FunctionContext);
  if (layout) {
    if (is(t, TK::EndOfFileToken)) {
      back();
      return;
    }
    if (is(t, TK::EndGroupToken)) return;
    error("substitution", t, "end of substitution with layout");
    return;
  }
  if (is(t, TK::CurlyCloseToken)) return;
  error("substitution", t, "end of substitution with layout, },");
}

// ===========================================================================
// Symbol types

SymbolType Parser::parse_symbol_type() {
  (void)tryUniversalQuantifier();
  std::vector<SATypeWithPosition> S;
  SATypeWithPosition s;
  while (trySATypeWithPosition(s)) S.push_back(s);
  Token t = next(SC::TypeContext);
  SymbolType st;
  if (is(t, TK::ArrowToken)) {
    if (S.empty()) warning("want SymbolType", "types before -> expected");
    AType result = wantAType();
    st.st_context = optionalContext();
    st.st_attr_env = optionalCoercions();
    for (const auto& a : S) st.st_args.push_back(a.swp_type);
    int32_t w = 0, k = 0;
    StrictnessList l = NotStrict();
    for (const auto& a : S)
      std::tie(w, k, l) = a.swp_annotation.strict ? add_next_strict(w, k, std::move(l))
                                                  : add_next_not_strict(w, k, std::move(l));
    st.st_args_strictness = w != 0 ? append_strictness(w, std::move(l)) : std::move(l);
    st.st_arity = static_cast<int32_t>(S.size());
    st.st_result = result;
    return st;
  }
  st.st_result = AType{TypeAttribute(TA_None{}), type_error};
  if (S.empty()) {
    error("symbol type", t, "type");
    return st;
  }
  if (S.size() == 1) {
    warn_strictness_ignored(S[0].swp_annotation);
    back();
    st.st_context = optionalContext();
    st.st_attr_env = optionalCoercions();
    st.st_result = S[0].swp_type;
    return st;
  }
  const AType& head = S[0].swp_type;
  const auto* ta = std::get_if<TA>(head.at_type);
  const auto* tv = std::get_if<TV>(head.at_type);
  if ((ta && ta->type_args.empty()) || tv) {
    warn_strictness_ignored(S[0].swp_annotation);
    std::vector<AType> rest;
    for (size_t i = 1; i < S.size(); ++i) {
      warn_strictness_ignored(S[i].swp_annotation);
      rest.push_back(S[i].swp_type);
    }
    back();
    st.st_context = optionalContext();
    st.st_attr_env = optionalCoercions();
    TypeP applied;
    if (ta) {
      TypeSymbIdent symb = ta->type_symb;
      symb.type_arity = static_cast<int32_t>(rest.size());
      applied = mkType(TA{symb, std::move(rest)});
    } else {
      applied = mkType(TConsVarApp{ConsVariable(CV{*tv}), std::move(rest)});
    }
    st.st_result = AType{head.at_attribute, applied};
    return st;
  }
  error("symbol type", t, "->");
  return st;
}

TypeP Parser::want_quantified_type() {
  DepthGuard guard(*this);
  if (guard.tooDeep()) return type_error;
  std::vector<ATypeVar> q = tryUniversalQuantifier();
  if (!q.empty()) return mkType(TFA{std::move(q), want_quantified_type()});
  TypeAttribute a;
  TypeP t = type_error;
  if (parseATypeBody(TypeAttribute(TA_None{}), {}, true, a, t)) {
    if (!std::holds_alternative<TA_None>(a))
      error("simple type", "type instead of type attribute " + toString(a));
    return t;
  }
  Token u = next(SC::TypeContext);
  error("type", u, "type");
  return t;
}

// ===========================================================================
// Generic definitions, derive declarations and generic cases

std::string Parser::wantGenericName() {
  Token t = next(SC::TypeContext);
  if (is(t, TK::IdentToken)) return t.text;
  error("Generic Definition", t, "<identifier>");
  return std::string();
}

PDef Parser::parse_generic_definition(const Position& pos) {
  if (!ps.ps_support_generics) {
    errorMessage("generic definition", "to enable generics use the command line flag -generics");
    return mkDef(PD_Erroneous{});
  }
  std::string name = wantGenericName();
  if (name.empty()) return mkDef(PD_Erroneous{});
  Ident generic_ident = ident(name, IC_Generic{});
  Ident expr_ident = ident(name, IC_Expression{});
  std::vector<TypeVar> vars;
  TypeVar v;
  if (tryTypeVar(v)) {
    vars.push_back(v);
    while (tryTypeVar(v)) vars.push_back(v);
  } else {
    Token u = next(SC::GeneralContext);
    error("wantList of generic variable(s)", u, "generic variable(s)");
    vars.push_back(TypeVar{dummyIdent(), {}});
  }
  want(SC::TypeContext, "generic definition", TK::DoubleColonToken);
  SymbolType st = parse_symbol_type();
  want_end_of_definition("generic definition");
  return mkDef(PD_Generic{GenericDef{generic_ident, expr_ident, pos, std::move(st), std::move(vars), {}}});
}

PDef Parser::parse_derive(const Position& pos, int32_t context) {
  if (!ps.ps_support_generics) {
    errorMessage("generic definition", "to enable generics use the command line flag -generics");
    return mkDef(PD_Erroneous{});
  }
  std::string name = wantGenericName();
  if (name.empty()) return mkDef(PD_Erroneous{});
  std::vector<GenericCaseDef> items;
  for (;;) {
    TypeP type = want_quantified_type();
    Ident case_ident = ident(name, IC_GenericCase{type});
    Ident generic_ident = ident(name, IC_Generic{});
    Optional<TypeCons> tc = derive_type_cons(type, context);
    items.push_back(GenericCaseDef{case_ident, generic_ident, GlobalIndex{-1, -1}, 0, pos, type,
                                   tc.value_or(placeholder_type_cons()), GenericCaseBody(GCB_None{}),
                                   Kind(KindError{})});
    Token t = next(SC::TypeContext);
    if (!is(t, TK::CommaToken)) break;
  }
  return mkDef(PD_Derive{std::move(items)});
}

Optional<TypeCons> Parser::derive_type_cons(TypeP t, int32_t context) {
  if (const auto* ta = std::get_if<TA>(t)) {
    if (ta->type_args.empty()) return TypeCons(TypeConsSymb{ta->type_symb});
  } else if (const auto* tb = std::get_if<TB>(t)) {
    return TypeCons(TypeConsBasic{tb->basic_type});
  } else if (std::holds_alternative<TArrow>(*t)) {
    return TypeCons(TypeConsArrow{});
  } else if (const auto* tv = std::get_if<TV>(t)) {
    if (!(context & PC_Implementation)) return TypeCons(TypeConsVar{*tv});
  }
  error("generic type", " type constructor");
  return No;
}

Optional<TypeCons> Parser::parse_generic_type(TypeP t) {
  if (const auto* ta = std::get_if<TA>(t)) {
    if (ta->type_args.empty()) return TypeCons(TypeConsSymb{ta->type_symb});
    error("generic type, no constructor arguments allowed", " |}");
    return No;
  }
  if (const auto* tb = std::get_if<TB>(t)) return TypeCons(TypeConsBasic{tb->basic_type});
  if (std::holds_alternative<TArrow>(*t)) return TypeCons(TypeConsArrow{});
  if (const auto* tv = std::get_if<TV>(t)) return TypeCons(TypeConsVar{*tv});
  error("generic type", " |}");
  return No;
}

PExpr Parser::parse_generic_info_argument(const Token& t, const Optional<TypeCons>& tc, const Ident& cons,
                                          const Ident& field) {
  if (is(t, TK::GenericOfToken)) {
    PExpr p = nullptr;
    if (parse_optional_simple_lhs_expression(p)) return wrap_generic_info_pattern(tc, cons, field, p);
    want(SC::FunctionContext, "type argument", TK::GenericCloseToken);
    error("generic case", "simple lhs expression");
    return empty_expr;
  }
  if (is(t, TK::GenericCloseToken)) return mkIdent(ident("geninfo", IC_Expression{}));
  error("generic type", t, "of or |}");
  return mkIdent(ident("geninfo", IC_Expression{}));
}

// A type constructor that failed to parse is none of the two.
PExpr Parser::wrap_generic_info_pattern(const Optional<TypeCons>& tc, const Ident& cons, const Ident& field,
                                        PExpr pattern) {
  want(SC::FunctionContext, "type argument", TK::GenericCloseToken);
  const auto* symb = tc ? std::get_if<TypeConsSymb>(&*tc) : nullptr;
  if (symb && symb->symb.type_ident.id_info == cons.id_info)
    return mkList({mkIdent(ident("GenericConsInfo", IC_Expression{})), pattern});
  if (symb && symb->symb.type_ident.id_info == field.id_info)
    return mkList({mkIdent(ident("GenericFieldInfo", IC_Expression{})), pattern});
  return pattern;
}

std::vector<PExpr> Parser::parse_generic_case_arguments() {
  std::vector<PExpr> args;
  PExpr p = nullptr;
  while (parse_optional_simple_lhs_expression(p)) args.push_back(p);
  return args;
}

// ===========================================================================
// Imports and the end of a definition

std::string Parser::want_module_name() {
  Token t = next(SC::GeneralContext);
  if (is(t, TK::IdentToken) || is(t, TK::UnderscoreIdentToken)) return t.text;
  error("String", t, "module name");
  return std::string();
}

std::string Parser::want_identifier() {
  Token t = next(SC::GeneralContext);
  if (is(t, TK::IdentToken)) return t.text;
  error("String", t, "identifier");
  return std::string();
}

std::vector<Import> Parser::parse_imports() {
  std::vector<Ident> modules;
  for (;;) {
    modules.push_back(ident(want_module_name(), IC_Module{}));
    Token t = next(SC::FunctionContext);
    if (!is(t, TK::CommaToken)) {
      back();
      break;
    }
  }
  LinePos pos = linePos();
  want_end_of_definition("imports");
  std::vector<Import> imports;
  imports.reserve(modules.size());
  for (const Ident& m : modules) imports.push_back(Import{m, {}, Position(pos)});
  return imports;
}

Import Parser::parse_from_imports() {
  Ident module = ident(want_module_name(), IC_Module{});
  want(SC::GeneralContext, "from imports", TK::ImportToken);
  LinePos pos = linePos();
  std::vector<ImportDeclaration> items;
  for (;;) {
    Token t = next(SC::GeneralContext);
    items.push_back(parse_import_item(t));
    Token u = next(SC::GeneralContext);
    if (!is(u, TK::CommaToken)) {
      back();
      break;
    }
  }
  want_end_of_definition("from imports");
  return Import{module, std::move(items), Position(std::move(pos))};
}

std::vector<ImportedObject> Parser::parse_import_code() {
  want(SC::GeneralContext, "import code declaration", TK::FromToken);
  std::vector<ImportedObject> objects;
  for (;;) {
    Token t = next(SC::GeneralContext);
    bool library = false;
    if (is(t, TK::IdentToken) && t.text == "library") {
      library = true;
      t = next(SC::GeneralContext);
    }
    objects.push_back(ImportedObject{library, wantImportCodeString(t)});
    Token u = next(SC::GeneralContext);
    if (!is(u, TK::CommaToken)) {
      back();
      break;
    }
  }
  want_end_of_definition("import code declaration");
  return objects;
}

std::string Parser::wantImportCodeString(const Token& t) {
  if (is(t, TK::StringToken)) return t.text;
  error("import code declaration", t, "imported item");
  return std::string();
}

// See Note [Where skipping stops].
void Parser::want_end_of_definition(std::string_view context) {
  // Note [Where skipping stops]
  // After an error the rest of the definition is skipped up to the next
  // token that can end a definition. With the layout rule these are the
  // layout tokens and the end of the file; without it the layout tokens never
  // come, so ";" and "}" (the ends of a definition there) stop the skip too,
  // and the skip does not run on to the end of the file.
  std::string_view ctx = context;
  for (;;) {
    const bool layout = useLayout();
    Token t;
    if (skipping()) {
      ps.ps_skipping = false;
      for (;;) {
        t = next(SC::FunctionContext);
        if (is(t, TK::NewDefinitionToken) || is(t, TK::EndGroupToken) || is(t, TK::EndOfFileToken)) break;
        if (!layout && (is(t, TK::SemicolonToken) || is(t, TK::CurlyCloseToken))) break;
      }
    } else {
      t = next(SC::FunctionContext);
    }
    if (layout) {
      switch (t.kind) {
        case TK::NewDefinitionToken:
          return;
        case TK::EndOfFileToken:
        case TK::EndGroupToken:
        case TK::InToken:
        case TK::WhereToken:
        case TK::BarToken:
        case TK::EqualToken:
        case TK::ArrowToken:
        case TK::SeqLetToken:
          back();
          return;
        case TK::SemicolonToken: {
          Token u = next(SC::FunctionContext);
          if (!is(u, TK::NewDefinitionToken)) back();
          return;
        }
        default:
          break;
      }
    } else {
      if (is(t, TK::SemicolonToken)) return;
      if (is(t, TK::CurlyCloseToken) || is(t, TK::EndOfFileToken)) {
        back();
        return;
      }
    }
    error(ctx, t, "end of definition");
    ctx = std::string_view();
  }
}

std::pair<bool, Token> Parser::want_optional_dot_dot() {
  Token t = next(SC::FunctionContext);
  if (is(t, TK::DotDotToken)) return {true, next(SC::FunctionContext)};
  return {false, std::move(t)};
}

bool Parser::want_function_dot_dot() {
  Token t = next(SC::FunctionContext);
  if (is(t, TK::DotDotToken)) return true;
  back();
  return false;
}

ImportDeclaration Parser::parse_import_item(const Token& t) {
  switch (t.kind) {
    case TK::DoubleColonToken: {
      std::string name = wantConstructorName("import type", ps);
      Ident type = ident(name, IC_Type{});
      auto [flag, u] = want_optional_dot_dot();
      if (is(u, TK::OpenToken)) {
        auto conses = parse_import_item_list(IC_Expression{}, 0, TK::CloseToken);
        return ID_Type{ImportedIdent{type, flag}, Yes(std::move(conses))};
      }
      if (is(u, TK::CurlyOpenToken)) {
        auto fields = parse_import_item_list(IC_Field{type}, 1, TK::CurlyCloseToken);
        return ID_Record{ImportedIdent{type, flag}, Yes(std::move(fields))};
      }
      back();
      return ID_Type{ImportedIdent{type, flag}, Optional<std::vector<ImportedIdent>>()};
    }
    case TK::ClassToken: {
      std::string name = want_identifier();
      Ident cls = ident(name, IC_Class{});
      auto [flag, u] = want_optional_dot_dot();
      if (is(u, TK::OpenToken)) {
        auto members = parse_import_item_list(IC_Expression{}, 2, TK::CloseToken);
        return ID_Class{ImportedIdent{cls, flag}, Yes(std::move(members))};
      }
      back();
      return ID_Class{ImportedIdent{cls, flag}, Optional<std::vector<ImportedIdent>>()};
    }
    case TK::InstanceToken: {
      std::string name = want_identifier();
      std::vector<TypeP> types;
      TypeP type = nullptr;
      if (trySimpleType(type)) {
        types.push_back(type);
        while (trySimpleType(type)) types.push_back(type);
      } else {
        Token u = next(SC::GeneralContext);
        error("wantList of instance types", u, "instance types");
        types.push_back(type ? type : type_error);
      }
      Ident cls = ident(name, IC_Class{});
      Ident instance = ident(name, IC_Instance{types});
      std::vector<TypeContext> context = optionalContext();
      return ID_Instance{ImportedIdent{cls, false}, instance, std::move(types), std::move(context)};
    }
    case TK::IdentToken: {
      Ident f = ident(t.text, IC_Expression{});
      return ID_Function{ImportedIdent{f, want_function_dot_dot()}};
    }
    default:
      error("from import", t, "imported item");
      return ID_Function{ImportedIdent{ident("dummy", IC_Expression{}), false}};
  }
}

// reader: 0 a constructor name, 1 a field name, 2 any identifier.
std::vector<ImportedIdent> Parser::parse_import_item_list(const IdentClass& c, int reader, TK closing) {
  Token t = next(SC::FunctionContext);
  if (is(t, TK::DotDotToken)) {
    want(SC::FunctionContext, "import declaration", closing);
    return {};
  }
  back();
  std::vector<ImportedIdent> items;
  for (;;) {
    std::string name = reader == 0   ? wantConstructorName("import type (..)", ps)
                       : reader == 1 ? wantLowerCaseName("import record fields")
                                     : want_identifier();
    Ident id = ident(name, c);
    auto [flag, u] = want_optional_dot_dot();
    items.push_back(ImportedIdent{id, flag});
    if (is(u, TK::CommaToken)) continue;
    if (!is(u, closing)) error("ImportDeclaration", u, toString(Token(closing)));
    return items;
  }
}

// ===========================================================================
// Type definitions

namespace {

// The properties of an abstract type and its attribute: 1 strict, 2 an
// attribute other than "."; "." itself becomes no attribute.
std::pair<TypeAttribute, int32_t> lhs_properties(Annotation a, const TypeAttribute& attr) {
  int32_t props = (a == AN_Strict ? 1 : 0) + (std::holds_alternative<TA_Anonymous>(attr) ? 0 : 2);
  if (std::holds_alternative<TA_Anonymous>(attr)) return {TypeAttribute(TA_None{}), props};
  return {attr, props};
}

bool abstract_attribute_allowed(const TypeAttribute& a) {
  return std::holds_alternative<TA_Anonymous>(a) || std::holds_alternative<TA_Unique>(a) ||
         std::holds_alternative<TA_None>(a);
}

Token basic_type_token_to_ident(const Token& t) {
  switch (t.kind) {
    case TK::IntTypeToken: return textToken(TK::IdentToken, "Int");
    case TK::CharTypeToken: return textToken(TK::IdentToken, "Char");
    case TK::RealTypeToken: return textToken(TK::IdentToken, "Real");
    case TK::BoolTypeToken: return textToken(TK::IdentToken, "Bool");
    case TK::StringTypeToken: return textToken(TK::IdentToken, "String");
    case TK::FileTypeToken: return textToken(TK::IdentToken, "File");
    case TK::WorldTypeToken: return textToken(TK::IdentToken, "World");
    case TK::DynamicTypeToken: return textToken(TK::IdentToken, "Dynamic");
    default: return t;
  }
}

}  // namespace

std::pair<TypeDef<ParsedTypeRhs>, Annotation> Parser::parse_type_lhs(const Position& pos) {
  Annotation an = AN_None;
  TypeAttribute attr;
  tryAnnotatedAttribute(an, attr);
  std::string name = wantConstructorName("Type name", ps);
  Ident type_ident = ident(name, IC_Type{});
  std::vector<ATypeVar> vars;
  ATypeVar v;
  while (tryAttributedTypeVar(v)) vars.push_back(v);
  std::vector<TypeContext> context = optionalContext();
  TypeDef<ParsedTypeRhs> td;
  td.td_name = type_ident;
  td.td_mark = -1;
  td.td_arity = static_cast<int32_t>(vars.size());
  td.td_args = std::move(vars);
  td.td_aux = std::move(context);
  td.td_rhs = ConsList{};
  td.td_attribute = attr;
  td.td_pos = pos;
  return {std::move(td), an};
}

void Parser::check_type_lhs(Annotation a, const TypeAttribute& attr, const std::string& name) {
  if (a != AN_None) {
    error("type definition", "No annotation, !, in the lhs of type " + name);
    return;
  }
  if (!std::holds_alternative<TA_None>(attr) && !std::holds_alternative<TA_Unique>(attr))
    error("type definition", "No attribute, " + toString(attr) + ", in the lhs of type " + name);
}

PDef Parser::parse_type_definition(const Position& pos, int32_t context) {
  auto [td, an] = parse_type_lhs(pos);
  const std::string name = td.td_name.id_name.str();
  Token t = next(SC::TypeContext);
  PDef result = nullptr;
  if (is(t, TK::EqualToken)) {
    check_type_lhs(an, td.td_attribute, name);
    std::vector<ATypeVar> exi = parse_existential_vars();
    Token u = next(SC::GeneralContext);
    if (is(u, TK::CurlyOpenToken)) {
      std::vector<ParsedSelector> fields = parse_record_fields(td.td_name);
      want(SC::TypeContext, "record type def", TK::CurlyCloseToken);
      Ident cons = ident("_" + name, IC_Expression{});
      td.td_rhs = SelectorList{cons, std::move(exi), false, std::move(fields)};
    } else {
      td.td_rhs = ConsList{wantConstructorList(std::move(exi), u)};
    }
    result = mkDef(PD_Type{std::move(td)});
  } else if (is(t, TK::ColonDefinesToken)) {
    check_type_lhs(an, td.td_attribute, name);
    td.td_rhs = TypeSpec{wantAType()};
    result = mkDef(PD_Type{std::move(td)});
  } else if (is(t, TK::DefinesColonToken)) {
    if (context & PC_Implementation) {
      error("type RHS", t, "type definition");
      result = mkDef(PD_Erroneous{});
    } else if (an == AN_Strict) {
      AType type = wantAType();
      error("Type synonym", "No lhs strictness annotation for the type synonym " + name);
      auto [attr1, props] = lhs_properties(an, td.td_attribute);
      td.td_attribute = attr1;
      td.td_rhs = AbstractTypeSpec{props, type};
      result = mkDef(PD_Type{std::move(td)});
    } else {
      auto [attr1, props] = lhs_properties(an, td.td_attribute);
      const bool accepted = abstract_attribute_allowed(attr1);
      AType type = wantAType();
      if (!accepted)
        error("abstract type", "type attribute " + toString(attr1) + " for abstract type " + name + " is not");
      td.td_attribute = attr1;
      td.td_rhs = AbstractTypeSpec{props, type};
      result = mkDef(PD_Type{std::move(td)});
    }
  } else {
    if (context & PC_Implementation) {
      error("type RHS", t, "type definition");
      result = mkDef(PD_Erroneous{});
    } else {
      back();
      if (abstract_attribute_allowed(td.td_attribute)) {
        auto [attr1, props] = lhs_properties(an, td.td_attribute);
        td.td_attribute = attr1;
        td.td_rhs = EmptyRhs{props};
      } else {
        error("abstract type",
              "type attribute " + toString(td.td_attribute) + " for abstract type " + name + " is not");
        td.td_rhs = EmptyRhs{0};
      }
      result = mkDef(PD_Type{std::move(td)});
    }
  }
  want_end_of_definition("type definition (6)");
  return result;
}

std::vector<ATypeVar> Parser::parse_existential_vars() {
  Token t = next(SC::TypeContext);
  if (!is(t, TK::ExistsToken)) {
    back();
    return {};
  }
  std::vector<ATypeVar> vars;
  ATypeVar v;
  if (tryATypeVar(v)) {
    vars.push_back(v);
    while (tryATypeVar(v)) vars.push_back(v);
  } else {
    Token u = next(SC::GeneralContext);
    error("wantList of existential quantified variable(s)", u, "existential quantified variable(s)");
    vars.push_back(v);
  }
  want(SC::TypeContext, "Existential Quantified Variables", TK::ColonToken);
  return vars;
}

std::vector<ParsedSelector> Parser::parse_record_fields(const Ident& record_type) {
  std::vector<ParsedSelector> fields;
  for (;;) {
    std::string name = wantLowerCaseName("record field");
    LinePos pos = linePos();
    Ident field = ident(name, IC_Field{record_type});
    Ident selector = ident(name, IC_Selector{});
    Ident expr = ident(name, IC_Expression{});
    want(SC::TypeContext, "record field", TK::DoubleColonToken);
    auto [an, type] = wantAnnotatedAType();
    fields.push_back(ParsedSelector{field, selector, an, type, expr, Position(std::move(pos))});
    Token t = next(SC::TypeContext);
    if (!is(t, TK::CommaToken)) {
      back();
      return fields;
    }
  }
}

std::string Parser::wantLowerCaseName(std::string_view context) {
  Token t = next(SC::GeneralContext);
  if (is(t, TK::IdentToken) && is_lower_case_name(t.text)) return t.text;
  error(context, t, "lower case ident");
  return "dummy lowercase name";
}

void Parser::parse_constructor_name(const Token& t, Ident& name, Priority& prio, Position& pos) {
  if (is(t, TK::IdentToken)) {
    name = ident(t.text, IC_Expression{});
    pos = linePos();
    Token u = next(SC::TypeContext);
    prio = optionalConstructorPriority(u, false);
    if (is_lower_case_name(t.text)) error("Algebraic type: constructor definitions", t, "constructor name");
    return;
  }
  if (is(t, TK::OpenToken)) {
    std::string n = wantConstructorName("infix constructor", ps);
    pos = linePos();
    name = ident(n, IC_Expression{});
    want(SC::TypeContext, "type: constructor and prio", TK::CloseToken);
    Token u = next(SC::TypeContext);
    prio = optionalConstructorPriority(u, true);
    return;
  }
  if (is(t, TK::DotToken)) {
    Token u = next(SC::GeneralContext);
    if (is(u, TK::IdentToken) && !u.text.empty() && starts_with_special_char(u.text)) {
      parse_constructor_name(textToken(TK::IdentToken, "." + u.text), name, prio, pos);
      return;
    }
    back();
    error("Algebraic type: constructor list", t, "constructor name");
  } else {
    error("Algebraic type: constructor list", t, "constructor name");
  }
  name = dummyIdent();
  prio = NoPrio{};
  pos = NoPos{};
}

std::vector<ParsedConstructor> Parser::wantConstructorList(std::vector<ATypeVar> exi_vars, Token t) {
  std::vector<ParsedConstructor> conses;
  for (;;) {
    Token first = basic_type_token_to_ident(t);
    Ident name;
    Priority prio;
    Position pos;
    parse_constructor_name(first, name, prio, pos);
    std::vector<SAType> args;
    SAType a;
    while (trySAType(a)) args.push_back(a);
    std::vector<AType> types;
    types.reserve(args.size());
    for (const SAType& s : args) types.push_back(s.s_type);
    conses.push_back(ParsedConstructor{name, static_cast<int32_t>(args.size()), std::move(exi_vars), std::move(types),
                                       satypesToStrictness(args), prio, pos});
    Token u = next(SC::TypeContext);
    if (!is(u, TK::BarToken)) {
      back();
      return conses;
    }
    exi_vars = parse_existential_vars();
    t = next(SC::GeneralContext);
  }
}

Priority Parser::optionalConstructorPriority(const Token& t, bool infix) {
  if (is(t, TK::PriorityToken)) return t.priority;
  back();
  return infix ? Priority(Prio{Assoc::LeftAssoc, 9}) : Priority(NoPrio{});
}

// ===========================================================================
// Class and instance declarations

bool Parser::tryClassVariable(ClassVariable& v) {
  Token t = next(SC::TypeContext);
  if (is(t, TK::DotToken)) {
    v = ClassVariable{true, wantTypeVar()};
    return true;
  }
  TypeVar tv;
  if (!tryTypeVarToken(t, tv)) return false;
  v = ClassVariable{false, tv};
  return true;
}

InstanceHead Parser::wantInstanceTypes() {
  InstanceHead head;
  TypeP type = nullptr;
  if (trySimpleType(type)) {
    head.types.push_back(type);
    while (trySimpleType(type)) head.types.push_back(type);
  } else {
    Token u = next(SC::GeneralContext);
    error("wantList of instance types", u, "instance types");
    head.types.push_back(type ? type : type_error);
  }
  head.context = optionalContext();
  return head;
}

bool Parser::class_member_block_follows(Token t) {
  if (is(t, TK::SemicolonToken)) t = next(SC::TypeContext);
  if (is(t, TK::WhereToken)) {
    const bool layout = useLayout();
    Token u = next(SC::TypeContext);
    if (is(u, TK::CurlyOpenToken)) {
      if (layout) error("class definition", "No { in layout mode");
    } else {
      back();
    }
    return true;
  }
  if (is(t, TK::CurlyOpenToken)) {
    if (useLayout()) error("class definition", t, "in layout mode the keyword where is");
    return true;
  }
  return false;
}

PDef Parser::parse_class(const Position& pos, int32_t context) {
  // The class name: a plain identifier, or an operator in parentheses with
  // an optional priority.
  bool plain = true;
  std::string name;
  Priority prio = NoPrio{};
  {
    Token t = next(SC::GeneralContext);
    if (is(t, TK::IdentToken)) {
      name = t.text;
    } else if (is(t, TK::OpenToken)) {
      name = want_identifier();
      want(SC::GeneralContext, "class definition", TK::CloseToken);
      Token u = next(SC::FunctionContext);
      prio = optionalConstructorPriority(u, true);
      plain = false;
    } else {
      error("Class Definition", t, "<identifier>");
    }
  }
  std::vector<ClassVariable> vars;
  ClassVariable v;
  if (tryClassVariable(v)) {
    vars.push_back(v);
    while (tryClassVariable(v)) vars.push_back(v);
  } else {
    Token u = next(SC::GeneralContext);
    error("wantList of class variable(s)", u, "class variable(s)");
    vars.push_back(ClassVariable{false, TypeVar{dummyIdent(), {}}});
  }
  std::vector<TypeContext> class_context = optionalContext();
  std::vector<TypeVar> class_vars;
  int32_t cons_vars = 0;
  for (size_t i = 0; i < vars.size(); ++i) {
    class_vars.push_back(vars[i].variable);
    if (vars[i].dotted && i < 32) cons_vars |= static_cast<int32_t>(1u << i);
  }
  const int32_t arity = static_cast<int32_t>(vars.size());
  auto make_class_def = [&](const Ident& class_ident) {
    return ClassDef{class_ident,
                    arity,
                    class_vars,
                    class_context,
                    {},
                    DefinedSymbol{arena.ident(class_ident.id_name.view()), 0, -1},
                    pos,
                    cons_vars,
                    {}};
  };
  Token t = next(SC::TypeContext);
  if (is(t, TK::DoubleColonToken)) {
    // A class with a single member named like the class.
    SymbolType st = parse_symbol_type();
    Ident member = ident(name, IC_Expression{});
    Ident class_ident = ident(name, IC_Class{});
    want_end_of_definition("overloaded function");
    std::vector<PDef> members{mkDef(PD_TypeSpec{pos, member, prio, Yes(std::move(st)), Specials(SP_None{})})};
    return mkDef(PD_Class{make_class_def(class_ident), std::move(members)});
  }
  if (!plain) {
    error("Class Definition", t, "<class definition>");
    return mkDef(PD_Erroneous{});
  }
  if (class_member_block_follows(t)) {
    Ident class_ident = ident(name, IC_Class{});
    std::vector<PDef> members = parse_definition_list((context | PC_ClassMembers) & ~PC_Global);
    want_end_of_group("class");
    return mkDef(PD_Class{make_class_def(class_ident), std::move(members)});
  }
  if (!class_context.empty()) {
    error("Class Definition", t, "<class definition>: contexts");
    return mkDef(PD_Erroneous{});
  }
  back();
  Ident class_ident = ident(name, IC_Class{});
  want_end_of_definition("class definition");
  return mkDef(PD_Class{make_class_def(class_ident), {}});
}

PDef Parser::parse_instance(const Position& pos, int32_t context) {
  std::string name = want_identifier();
  Ident class_ident = ident(name, IC_Class{});
  InstanceHead head = wantInstanceTypes();
  Ident instance_ident = ident(name, IC_Instance{head.types});
  Token t = next(SC::TypeContext);
  if (context & PC_Implementation) {
    parse_instance_body(t);
    std::vector<PDef> members = parse_definition_list((context | PC_ClassMembers) & ~PC_Global);
    want_end_of_group("instance");
    return mkDef(PD_Instance{ParsedInstanceAndMembers{class_ident, instance_ident, std::move(head.types),
                                            std::move(head.context), pos, std::move(members),
                                            Specials(SP_None{})}});
  }
  if (is(t, TK::CommaToken)) {
    std::vector<ParsedInstanceAndMembers> instances;
    instances.push_back(ParsedInstanceAndMembers{class_ident, instance_ident, std::move(head.types), std::move(head.context),
                                       pos, {}, Specials(SP_None{})});
    for (;;) {
      InstanceHead more = wantInstanceTypes();
      Ident more_ident = ident(name, IC_Instance{more.types});
      instances.push_back(ParsedInstanceAndMembers{class_ident, more_ident, std::move(more.types), std::move(more.context),
                                         pos, {}, Specials(SP_None{})});
      // The token after the last head ends the declaration unexamined.
      Token u = next(SC::TypeContext);
      if (!is(u, TK::CommaToken)) break;
    }
    return mkDef(PD_Instances{std::move(instances)});
  }
  back();
  Specials specials = parse_special_statement();
  want_end_of_definition("instance declaration");
  return mkDef(PD_Instance{ParsedInstanceAndMembers{class_ident, instance_ident, std::move(head.types), std::move(head.context),
                                          pos, {}, std::move(specials)}});
}

void Parser::parse_instance_body(Token t) {
  if (is(t, TK::SemicolonToken)) t = next(SC::TypeContext);
  if (is(t, TK::WhereToken)) {
    want_begin_group("instance declaration");
    return;
  }
  if (is(t, TK::CurlyOpenToken)) {
    if (useLayout()) error("instance declaration", t, "where");
    return;
  }
  error("instance declaration", t, useLayout() ? "where" : "where or {");
}

void Parser::want_begin_group(std::string_view context) {
  if (useLayout()) return;
  Token t = next(SC::FunctionContext);
  if (!is(t, TK::CurlyOpenToken)) error(context, t, "begin group without layout, {,");
}

void Parser::want_end_of_group(std::string_view context) {
  Token t = next(SC::FunctionContext);
  if (is(t, TK::EndOfFileToken)) {
    back();
    return;
  }
  if (useLayout()) {
    if (is(t, TK::EndGroupToken)) return;
    if (is(t, TK::InToken)) {
      back();
      return;
    }
    error(context, t, "end of group with layout");
    return;
  }
  if (is(t, TK::CurlyCloseToken)) {
    Token u = next(SC::FunctionContext);
    if (!is(u, TK::SemicolonToken)) back();
    return;
  }
  error(context, t, "end of group without layout, },");
}

// ===========================================================================
// Type expressions

namespace {
// Predefined identifier indices of the type constructors.
constexpr int kString = 1, kList = 2, kStrictList = 3, kUnboxedList = 4, kTailStrictList = 5,
              kStrictTailStrictList = 6, kUnboxedTailStrictList = 7, kArray = 40, kStrictArray = 41,
              kUnboxedArray = 42;
constexpr int tupleTypeIndex(int arity) { return arity + 7; }
}  // namespace

bool Parser::trySimpleType(TypeP& t) {
  TypeAttribute a;
  bool found = trySimpleTypeWithAttribute(a, t);
  if (!std::holds_alternative<TA_None>(a)) {
    error("simple type", "type instead of type attribute " + toString(a));
    return false;
  }
  return found;
}

bool Parser::trySimpleTypeOfToken(const Token& t, TypeAttribute& a, TypeP& type) {
  switch (t.kind) {
    case TK::IdentToken:
      if (is_lower_case_name(t.text)) {
        type = typeVariableFromName(t.text);
        a = adjustTypeVarAttribute(type, a);
        return true;
      } else {
        TypeSymbIdent symb = newTypeSymbIdentCAF();
        symb.type_ident = ident(t.text, IC_Type{});
        symb.type_arity = 0;
        type = mkType(TA{symb, {}});
        return true;
      }
    case TK::SquareOpenToken:
      return parseListType(type);
    case TK::OpenToken:
      return parseParenthesisedType(a, type);
    case TK::CurlyOpenToken:
      type = parseArrayType();
      return true;
    case TK::StringTypeToken:
      if (!string_type) {
        TypeSymbIdent symb = newTypeSymbIdentCAF();
        symb.type_ident = predef(kString);
        string_type = mkType(TA{symb, {}});
      }
      type = string_type;
      return true;
    case TK::IntTypeToken: type = mkType(TB{BasicType(BT_Int{})}); return true;
    case TK::CharTypeToken: type = mkType(TB{BasicType(BT_Char{})}); return true;
    case TK::BoolTypeToken: type = mkType(TB{BasicType(BT_Bool{})}); return true;
    case TK::RealTypeToken: type = mkType(TB{BasicType(BT_Real{})}); return true;
    case TK::DynamicTypeToken: type = mkType(TB{BasicType(BT_Dynamic{})}); return true;
    case TK::FileTypeToken: type = mkType(TB{BasicType(BT_File{})}); return true;
    case TK::WorldTypeToken: type = mkType(TB{BasicType(BT_World{})}); return true;
    default:
      back();
      type = type_error;
      return false;
  }
}

bool Parser::parseListType(TypeP& type) {
  DepthGuard guard(*this);
  type = type_error;
  if (guard.tooDeep()) return false;
  Token t = next(SC::TypeContext);
  enum { None, Strict, Unboxed } head = None;
  if (is(t, TK::ExclamationToken)) {
    head = Strict;
    t = next(SC::TypeContext);
  } else if (is(t, TK::HashToken)) {
    head = Unboxed;
    t = next(SC::TypeContext);
  }
  auto symbol = [&](int index, std::vector<AType> args) {
    TypeSymbIdent symb = newTypeSymbIdentCAF();
    symb.type_ident = predef(index);
    symb.type_arity = static_cast<int32_t>(args.size());
    return mkType(TA{symb, std::move(args)});
  };
  const int lazy_index = head == Strict ? kStrictList : head == Unboxed ? kUnboxedList : kList;
  const int tail_index = head == Strict ? kStrictTailStrictList : head == Unboxed ? kUnboxedTailStrictList : kTailStrictList;
  if (is(t, TK::SquareCloseToken)) {
    if (head == Strict) {
      type = symbol(is_tail_strict_exclamation() ? kTailStrictList : kStrictList, {});
    } else {
      type = symbol(lazy_index, {});
    }
    return true;
  }
  if (is(t, TK::ExclamationToken)) {
    Token u = next(SC::TypeContext);
    if (is(u, TK::SquareCloseToken)) {
      type = symbol(tail_index, {});
      return true;
    }
    error("List type", u, "]");
    return false;
  }
  back();
  AType element = wantAType();
  Token u = next(SC::TypeContext);
  if (is(u, TK::SquareCloseToken)) {
    type = symbol(lazy_index, {element});
    return true;
  }
  if (is(u, TK::ExclamationToken)) {
    Token w = next(SC::TypeContext);
    if (is(w, TK::SquareCloseToken)) {
      type = symbol(tail_index, {element});
      return true;
    }
    error("List type", w, "]");
    return false;
  }
  error("List type", u, "]");
  return false;
}

bool Parser::parseParenthesisedType(TypeAttribute& a, TypeP& type) {
  DepthGuard guard(*this);
  type = type_error;
  if (guard.tooDeep()) return false;
  Token t = next(SC::TypeContext);
  if (is(t, TK::CommaToken)) {
    int arity = 2;
    for (;;) {
      Token u = next(SC::TypeContext);
      if (is(u, TK::CommaToken)) {
        ++arity;
        continue;
      }
      if (!is(u, TK::CloseToken)) error("tuple type", u, ")");
      break;
    }
    TypeSymbIdent symb = newTypeSymbIdentCAF();
    symb.type_ident = predef(std::min(tupleTypeIndex(arity), tupleTypeIndex(32)));
    type = mkType(TA{symb, {}});
    return true;
  }
  if (is(t, TK::ArrowToken)) {
    Token u = next(SC::TypeContext);
    if (is(u, TK::CloseToken)) {
      type = mkType(TArrow{});
      return true;
    }
    error("arrow type", u, ")");
    return false;
  }
  back();
  auto [an, component] = wantAnnotatedATypeWithPosition();
  Token u = next(SC::TypeContext);
  if (is(u, TK::CloseToken)) {
    a = combineAttributes(a, component.at_attribute, component.at_type);
    warn_strictness_ignored(an);
    type = component.at_type;
    return true;
  }
  if (is(u, TK::CommaToken)) {
    std::vector<SAType> components{SAType{an.strict ? AN_Strict : AN_None, component}};
    std::vector<SAType> rest = wantSATypeList(TK::CommaToken, SC::TypeContext);
    components.insert(components.end(), rest.begin(), rest.end());
    want(SC::TypeContext, "tuple type", TK::CloseToken);
    const int arity = static_cast<int>(components.size());
    TypeSymbIdent symb = newTypeSymbIdentCAF();
    symb.type_ident = predef(std::min(tupleTypeIndex(arity), tupleTypeIndex(32)));
    symb.type_arity = arity;
    std::vector<AType> args;
    args.reserve(components.size());
    for (const SAType& s : components) args.push_back(s.s_type);
    type = mkType(TAS{symb, std::move(args), satypesToStrictness(components)});
    return true;
  }
  error("Simple type", u, "')' or ','");
  a = component.at_attribute;
  type = component.at_type;
  return false;
}

TypeP Parser::parseArrayType() {
  DepthGuard guard(*this);
  if (guard.tooDeep()) return type_error;
  auto symbol = [&](int index, std::vector<AType> args) {
    TypeSymbIdent symb = newTypeSymbIdentCAF();
    symb.type_ident = predef(index);
    symb.type_arity = static_cast<int32_t>(args.size());
    return mkType(TA{symb, std::move(args)});
  };
  Token t = next(SC::TypeContext);
  if (is(t, TK::CurlyCloseToken)) return symbol(kArray, {});
  if (is(t, TK::HashToken) || is(t, TK::ExclamationToken)) {
    const bool unboxed = is(t, TK::HashToken);
    Token u = next(SC::TypeContext);
    if (is(u, TK::CurlyCloseToken)) return symbol(unboxed ? kUnboxedArray : kStrictArray, {});
    back();
    AType element = wantAType();
    want(SC::TypeContext, unboxed ? "unboxed array type" : "strict array type", TK::CurlyCloseToken);
    return symbol(unboxed ? kUnboxedArray : kStrictArray, {element});
  }
  back();
  AType element = wantAType();
  want(SC::TypeContext, "lazy array type", TK::CurlyCloseToken);
  return symbol(kArray, {element});
}

bool Parser::tryAttributedSimpleType(AType& t) {
  TypeAttribute a;
  tryAttributeIgnoringStrictness(a);
  TypeP type = type_error;
  bool found = trySimpleTypeWithAttribute(a, type);
  t = AType{a, type};
  return found;
}

std::vector<AType> Parser::parseAttributedSimpleTypes() {
  std::vector<AType> ts;
  AType t;
  while (tryAttributedSimpleType(t)) ts.push_back(t);
  return ts;
}

bool Parser::parseATypeBody(TypeAttribute a, std::vector<ATypeVar> q, bool read_quantifier, TypeAttribute& ra,
                            TypeP& rt) {
  DepthGuard guard(*this);
  ra = a;
  rt = type_error;
  if (guard.tooDeep()) return false;
  if (read_quantifier) q = tryUniversalQuantifier();
  std::vector<AType> S = parseAttributedSimpleTypes();
  if (S.empty()) {
    if (q.empty()) return false;
    Token t = next(SC::TypeContext);
    back();
    error("annotated type", t, "type");
    rt = mkType(TFA{std::move(q), type_error});
    return false;
  }
  Token t = next(SC::TypeContext);
  if (is(t, TK::ArrowToken)) {
    AType result = wantAType();
    std::tie(ra, rt) = make_curry_type(a, S, 0, result);
  } else {
    back();
    std::tie(ra, rt) = convertAAType(S, a);
  }
  if (!q.empty()) rt = mkType(TFA{std::move(q), rt});
  return true;
}

AType Parser::wantAType() {
  TypeAttribute a;
  TypeP t = type_error;
  if (!parseATypeBody(TypeAttribute(TA_None{}), {}, true, a, t)) {
    Token u = next(SC::TypeContext);
    error("atype", u, "attributed and annotated type");
  }
  return AType{a, t};
}

std::pair<Annotation, AType> Parser::wantAnnotatedAType() {
  std::vector<ATypeVar> q = tryUniversalQuantifier();
  Annotation an = AN_None;
  tryStrictAnnotation(an);
  TypeAttribute a;
  TypeP t = type_error;
  if (!parseATypeBody(TypeAttribute(TA_None{}), std::move(q), false, a, t)) {
    Token u = next(SC::TypeContext);
    error("atype", u, "attributed and annotated type");
  }
  return {an, AType{a, t}};
}

std::pair<AnnotWithPosition, AType> Parser::wantAnnotatedATypeWithPosition() {
  std::vector<ATypeVar> q = tryUniversalQuantifier();
  AnnotWithPosition an;
  tryStrictAnnotWithPosition(an);
  TypeAttribute a;
  TypeP t = type_error;
  if (!parseATypeBody(TypeAttribute(TA_None{}), std::move(q), false, a, t)) {
    Token u = next(SC::TypeContext);
    error("atype", u, "attributed and annotated type");
  }
  return {an, AType{a, t}};
}

std::vector<SAType> Parser::wantSATypeList(TK separator, SC context) {
  std::vector<SAType> list;
  for (;;) {
    auto [an, t] = wantAnnotatedAType();
    list.push_back(SAType{an, t});
    Token u = next(context);
    if (!is(u, separator)) {
      back();
      return list;
    }
  }
}

StrictnessList Parser::satypesToStrictness(const std::vector<SAType>& l) {
  int32_t w = 0, k = 0;
  StrictnessList list = NotStrict();
  for (const SAType& s : l)
    std::tie(w, k, list) = s.s_annotation == AN_Strict ? add_next_strict(w, k, std::move(list))
                                                       : add_next_not_strict(w, k, std::move(list));
  return w != 0 ? append_strictness(w, std::move(list)) : list;
}

std::pair<TypeAttribute, TypeP> Parser::make_curry_type(const TypeAttribute& a, const std::vector<AType>& args,
                                                       size_t from, const AType& result) {
  if (from >= args.size()) internal_error("make_curry_type: wrong assumption");
  // Built from the last argument back, so that long argument lists cost no
  // stack.
  AType res = result;
  for (size_t i = args.size(); i-- > from + 1;) res = AType{TypeAttribute(TA_None{}), mkType(TFun{args[i], res})};
  return {a, mkType(TFun{args[from], res})};
}

std::pair<TypeAttribute, TypeP> Parser::convertAAType(const std::vector<AType>& s, const TypeAttribute& a) {
  if (s.empty()) internal_error("parse_original, convertAAType: no types");
  const AType& head = s[0];
  if (s.size() == 1) return {combineAttributes(a, head.at_attribute, head.at_type), head.at_type};
  TypeP applied = makeTypeApplication(head.at_type, std::vector<AType>(s.begin() + 1, s.end()));
  const auto* var = std::get_if<TA_Var>(&head.at_attribute);
  const auto* tv = std::get_if<TV>(head.at_type);
  if (std::holds_alternative<TA_None>(a) && var && tv && var->av_name.id_name.view() == tv->tv_name.id_name.view())
    return {TypeAttribute(TA_Anonymous{}), applied};
  return {combineAttributes(a, head.at_attribute, head.at_type), applied};
}

TypeP Parser::makeTypeApplication(TypeP head, std::vector<AType> args) {
  if (const auto* ta = std::get_if<TA>(head)) {
    if (ta->type_args.empty()) {
      TypeSymbIdent symb = ta->type_symb;
      symb.type_arity = static_cast<int32_t>(args.size());
      return mkType(TA{symb, std::move(args)});
    }
  } else if (const auto* tv = std::get_if<TV>(head)) {
    return mkType(TConsVarApp{ConsVariable(CV{*tv}), std::move(args)});
  } else if (std::holds_alternative<TArrow>(*head)) {
    if (args.size() == 2) return mkType(TFun{args[0], args[1]});
    if (args.size() == 1) return mkType(TArrow1{args[0]});
  } else if (const auto* ta1 = std::get_if<TArrow1>(head)) {
    if (args.size() == 1) return mkType(TFun{AType(*ta1), args[0]});
  }
  error("Type", "ordinary type variable");
  return type_error;
}

TypeP Parser::typeVariableFromName(const std::string& name) {
  if (!name.empty() && name.back() == '^')
    return mkType(GTV{TypeVar{ident(std::string_view(name).substr(0, name.size() - 1), IC_Type{}), {}}});
  return mkType(TV{TypeVar{ident(name, IC_Type{}), {}}});
}

// ===========================================================================
// Attributes, annotations, quantified variables and kinds

bool Parser::tryAttribute(const Token& t, TypeAttribute& a) {
  if (is(t, TK::DotToken)) {
    a = TA_Anonymous{};
    return true;
  }
  if (is(t, TK::AsteriskToken)) {
    a = TA_Unique{};
    return true;
  }
  if (is(t, TK::IdentToken) && is_lower_case_name(t.text)) {
    Token u = next(SC::TypeContext);
    if (is(u, TK::ColonToken)) {
      a = TA_Var{AttributeVar{ident(t.text, IC_TypeAttr{}), {}}};
      return true;
    }
    back();
    back();
    a = TA_None{};
    return false;
  }
  back();
  a = TA_None{};
  return false;
}

bool Parser::tryAttributeIgnoringStrictness(TypeAttribute& a) {
  Token t = next(SC::TypeContext);
  if (is(t, TK::ExclamationToken)) {
    Token u = next(SC::TypeContext);
    if (is(u, TK::SquareCloseToken)) {
      back();
      back();
      a = TA_None{};
      return false;
    }
    tryAttribute(u, a);
    warning("", "! ignored");
    return true;
  }
  return tryAttribute(t, a);
}

bool Parser::tryAnnotatedAttribute(Annotation& an, TypeAttribute& a) {
  Token t = next(SC::TypeContext);
  if (is(t, TK::ExclamationToken)) {
    Token u = next(SC::TypeContext);
    if (is(u, TK::SquareCloseToken)) {
      back();
      back();
      an = AN_None;
      a = TA_None{};
      return false;
    }
    an = AN_Strict;
    tryAttribute(u, a);
    return true;
  }
  an = AN_None;
  return tryAttribute(t, a);
}

bool Parser::tryStrictAnnotation(Annotation& an) {
  Token t = next(SC::TypeContext);
  if (is(t, TK::ExclamationToken)) {
    Token u = next(SC::TypeContext);
    back();
    if (is(u, TK::SquareCloseToken)) {
      back();
      an = AN_None;
      return false;
    }
    an = AN_Strict;
    return true;
  }
  back();
  an = AN_None;
  return false;
}

bool Parser::tryStrictAnnotWithPosition(AnnotWithPosition& an) {
  Token t = next(SC::TypeContext);
  if (is(t, TK::ExclamationToken)) {
    Token u = next(SC::TypeContext);
    FilePosition p = position();
    back();
    if (is(u, TK::SquareCloseToken)) {
      back();
      an = AnnotWithPosition{};
      return false;
    }
    an = AnnotWithPosition{true, p};
    return true;
  }
  back();
  an = AnnotWithPosition{};
  return false;
}

void Parser::warn_strictness_ignored(const AnnotWithPosition& a) {
  if (!a.strict || skipping()) return;
  warn_strictness_ignored_at(a.position, ps);
}

TypeAttribute Parser::adjustTypeVarAttribute(TypeP type, const TypeAttribute& a) {
  if (!std::holds_alternative<TA_Anonymous>(a)) return a;
  const TypeVar* v = nullptr;
  if (const auto* tv = std::get_if<TV>(type)) v = tv;
  if (const auto* gtv = std::get_if<GTV>(type)) v = gtv;
  if (!v) return a;
  return TA_Var{AttributeVar{ident(v->tv_name.id_name.view(), IC_TypeAttr{}), {}}};
}

TypeAttribute Parser::combineAttributes(const TypeAttribute& outer, const TypeAttribute& inner, TypeP type) {
  if (std::holds_alternative<TA_None>(outer)) return adjustTypeVarAttribute(type, inner);
  if (std::holds_alternative<TA_None>(inner)) return adjustTypeVarAttribute(type, outer);
  error("simple type", "More type attributes, " + toString(outer) + " and " + toString(inner) + ", than");
  return outer;
}

std::vector<ATypeVar> Parser::tryUniversalQuantifier() {
  Token t = next(SC::TypeContext);
  if (!is(t, TK::ForAllToken)) {
    back();
    return {};
  }
  std::vector<ATypeVar> vars;
  ATypeVar v;
  if (tryATypeVar(v)) {
    vars.push_back(v);
    while (tryATypeVar(v)) vars.push_back(v);
  } else {
    Token u = next(SC::GeneralContext);
    error("wantList of universal quantified variable(s)", u, "universal quantified variable(s)");
    vars.push_back(v);
  }
  want(SC::TypeContext, "Universal Quantified Variables", TK::ColonToken);
  return vars;
}

bool Parser::tryTypeVarToken(const Token& t, TypeVar& v) {
  if (is(t, TK::IdentToken) && is_lower_case_name(t.text)) {
    v = TypeVar{ident(t.text, IC_Type{}), {}};
    return true;
  }
  back();
  return false;
}

bool Parser::tryAttributedTypeVar(ATypeVar& v) {
  Token t = next(SC::TypeContext);
  const bool starts = (is(t, TK::IdentToken) && is_lower_case_name(t.text)) || is(t, TK::DotToken) ||
                      is(t, TK::AsteriskToken);
  back();
  if (!starts) return false;
  TypeAttribute a;
  const bool f = tryAttributeIgnoringStrictness(a);
  TypeVar tv;
  if (tryTypeVar(tv)) {
    v = ATypeVar{a, tv};
    return true;
  }
  if (f) {
    Token u = next(SC::TypeContext);
    error("Attributed type var", u, "type variabele after annotation or attribute");
  }
  return false;
}

TypeVar Parser::wantTypeVar() {
  TypeVar v;
  if (tryTypeVar(v)) return v;
  Token t = next(SC::TypeContext);
  error("Type Variable", t, "type variable");
  return TypeVar{dummyIdent(), {}};
}

Kind Parser::wantKind() {
  if (!ps.ps_support_generics) {
    errorMessage("kind", "to enable generics use -generics command line flag");
    return KindConst{};
  }
  DepthGuard guard(*this);
  if (guard.tooDeep()) return KindConst{};
  Token t = next(SC::TypeContext);
  Kind k1 = KindConst{};
  if (is(t, TK::AsteriskToken)) {
    k1 = KindConst{};
  } else if (is(t, TK::IntToken)) {
    // The text is a decimal number, possibly signed; a count of arguments of
    // kind "*".
    const std::string& s = t.text;
    bool negative = !s.empty() && s[0] == '-';
    int64_t n = 0;
    for (size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') break;
      n = std::min<int64_t>(n * 10 + (s[i] - '0'), int64_t(1) << 31);
    }
    if (negative && n > 0) {
      errorMessage("invalid kind", "positive integer expected");
    } else if (n > 0) {
      // A kind with more arguments than any type can take is not followed.
      if (n > 1024) n = 1024;
      k1 = KindArrow{std::vector<Kind>(static_cast<size_t>(n), Kind(KindConst{}))};
    }
  } else if (is(t, TK::OpenToken) || is(t, TK::GenericOpenToken)) {
    k1 = wantKind();
  } else {
    error("invalid kind", t, "* or (");
  }
  Token r = next(SC::TypeContext);
  if (is(r, TK::ArrowToken)) {
    Kind k2 = wantKind();
    std::vector<Kind> args{k1};
    if (const auto* arrow = std::get_if<KindArrow>(&k2)) args.insert(args.end(), arrow->args.begin(), arrow->args.end());
    return KindArrow{std::move(args)};
  }
  if (is(r, TK::CloseToken) || is(r, TK::GenericCloseToken)) return k1;
  error("invalid kind", r, ")");
  return k1;
}

// ===========================================================================
// Type contexts, attribute inequalities and coercions

bool Parser::tryATypeVar(ATypeVar& v) {
  Token t = next(SC::TypeContext);
  if (is(t, TK::DotToken) || is(t, TK::AsteriskToken)) {
    TypeAttribute a = is(t, TK::DotToken) ? TypeAttribute(TA_Anonymous{}) : TypeAttribute(TA_Unique{});
    TypeVar tv = wantTypeVar();
    if (std::holds_alternative<TA_Anonymous>(a)) a = TA_Var{AttributeVar{ident(tv.tv_name.id_name.view(), IC_TypeAttr{}), {}}};
    v = ATypeVar{a, tv};
    return true;
  }
  TypeVar tv;
  if (!tryTypeVarToken(t, tv)) {
    v = ATypeVar{TypeAttribute(TA_None{}), TypeVar{dummyIdent(), {}}};
    return false;
  }
  v = ATypeVar{TypeAttribute(TA_None{}), tv};
  return true;
}

std::vector<TypeContext> Parser::optionalContext() {
  Token t = next(SC::TypeContext);
  if (is(t, TK::BarToken)) return wantContexts();
  back();
  return {};
}

std::vector<TypeContext> Parser::wantContexts() {
  std::vector<TypeContext> all;
  for (;;) {
    std::vector<TypeContext> group = wantContextGroup();
    all.insert(all.end(), std::make_move_iterator(group.begin()), std::make_move_iterator(group.end()));
    Token t = next(SC::TypeContext);
    if (!is(t, TK::AndToken)) {
      back();
      return all;
    }
  }
}

bool Parser::try_context_class(TypeContextClass& c) {
  Token t = next(SC::GeneralContext);
  if (!is(t, TK::IdentToken)) {
    back();
    return false;
  }
  Token u = next(SC::GeneralContext);
  if (is(u, TK::GenericOpenToken)) {
    Ident generic = ident(t.text, IC_Generic{});
    Kind k = wantKind();
    c = TCGeneric{GenericTypeContext{Global<DefinedSymbol>{DefinedSymbol{generic, -1, -1}, -1}, std::move(k),
                                     Global<DefinedSymbol>{DefinedSymbol{arena.ident("<no class>"), -1, -1}, -1},
                                     Global<DefinedSymbol>{DefinedSymbol{arena.ident("<no generic dictionary>"), -1, -1}, -1}}};
    return true;
  }
  back();
  c = TCClass{Global<DefinedSymbol>{DefinedSymbol{ident(t.text, IC_Class{}), -1, -1}, -1}};
  return true;
}

std::vector<TypeContext> Parser::wantContextGroup() {
  std::vector<TypeContextClass> classes;
  TypeContextClass c = TCClass{};
  if (try_context_class(c)) {
    classes.push_back(c);
    for (;;) {
      Token t = next(SC::TypeContext);
      if (!is(t, TK::CommaToken)) {
        back();
        break;
      }
      if (!try_context_class(c)) break;
      classes.push_back(c);
    }
  } else {
    Token u = next(SC::GeneralContext);
    error("wantList of classes", u, "classes");
    classes.push_back(c);
  }
  std::vector<TypeP> types;
  TypeP type = nullptr;
  if (trySimpleType(type)) {
    types.push_back(type);
    while (trySimpleType(type)) types.push_back(type);
  } else {
    Token u = next(SC::GeneralContext);
    error("wantList of type arguments", u, "type arguments");
    types.push_back(type ? type : type_error);
  }
  if (!ps.ps_error.pea_ok) return {};
  std::vector<TypeContext> contexts;
  for (const TypeContextClass& cls : classes) {
    if (const auto* tc = std::get_if<TCClass>(&cls)) {
      TCClass k = *tc;
      k.glob_object.ds_arity = static_cast<int32_t>(types.size());
      contexts.push_back(TypeContext{TypeContextClass(k), types, {}});
    } else {
      TCGeneric g = std::get<TCGeneric>(cls);
      if (types.size() != 1) {
        errorMessage("type context", "generic class can have only one class argument");
        continue;
      }
      g.gtc_generic.glob_object.ds_arity = 1;
      contexts.push_back(TypeContext{TypeContextClass(g), types, {}});
    }
  }
  return contexts;
}

std::vector<AttrInequality> Parser::wantAttributeInequality(const Token& first, AttributeVar& demanded) {
  std::vector<AttributeVar> offered;
  Token t = first;
  for (;;) {
    if (!is(t, TK::IdentToken) || !is_lower_case_name(t.text)) {
      error("Function type: optional coercions", t, "<attribute variable>");
      AttributeVar dummy{dummyIdent(), {}};
      demanded = dummy;
      // The variables before the bad token keep their inequalities with the
      // dummy; the bad one gives one of two dummies.
      std::vector<AttrInequality> result;
      for (const AttributeVar& u : offered) result.push_back(AttrInequality{dummy, u});
      result.push_back(AttrInequality{dummy, dummy});
      return result;
    }
    offered.push_back(AttributeVar{ident(t.text, IC_TypeAttr{}), {}});
    Token u = next(SC::TypeContext);
    if (is(u, TK::LessThanOrEqualToken)) {
      std::string name = wantLowerCaseName("attribute inequality");
      demanded = AttributeVar{ident(name, IC_TypeAttr{}), {}};
      std::vector<AttrInequality> result;
      for (const AttributeVar& o : offered) result.push_back(AttrInequality{demanded, o});
      return result;
    }
    t = u;
  }
}

std::vector<AttrInequality> Parser::wantAttributeInequalities() {
  std::vector<AttrInequality> all;
  for (;;) {
    Token t = next(SC::TypeContext);
    AttributeVar demanded;
    std::vector<AttrInequality> one = wantAttributeInequality(t, demanded);
    all.insert(all.end(), one.begin(), one.end());
    Token u = next(SC::TypeContext);
    if (!is(u, TK::CommaToken)) {
      back();
      return all;
    }
  }
}

std::vector<AttrInequality> Parser::optionalCoercions() {
  Token t = next(SC::TypeContext);
  if (!is(t, TK::CommaToken)) {
    back();
    return {};
  }
  Token u = next(SC::TypeContext);
  if (is(u, TK::SquareOpenToken)) {
    std::vector<AttrInequality> result = wantAttributeInequalities();
    want(SC::FunctionContext, "coercions", TK::SquareCloseToken);
    return result;
  }
  error("Function type: coersions", u, "[");
  return {};
}

// ===========================================================================
// Strictness-annotated argument types

bool Parser::trySATypeWithPosition(SATypeWithPosition& s) {
  Token t = next(SC::TypeContext);
  AnnotWithPosition an;
  TypeAttribute a;
  if (is(t, TK::ExclamationToken)) {
    Token u = next(SC::TypeContext);
    if (is(u, TK::SquareCloseToken)) {
      back();
      back();
    } else {
      an = AnnotWithPosition{true, position()};
      tryAttribute(u, a);
    }
  } else {
    tryAttribute(t, a);
  }
  TypeP type = type_error;
  const bool found = trySimpleTypeWithAttribute(a, type);
  s = SATypeWithPosition{an, AType{a, type}};
  return found;
}

bool Parser::trySAType(SAType& s) {
  Annotation an = AN_None;
  TypeAttribute a;
  tryAnnotatedAttribute(an, a);
  TypeP type = type_error;
  const bool found = trySimpleTypeWithAttribute(a, type);
  s = SAType{an, AType{a, type}};
  return found;
}

// ===========================================================================
// Lists, records and arrays

PExpr Parser::parse_list(bool lhs) {
  DepthGuard guard(*this);
  if (guard.tooDeep()) return empty_expr;
  hash_opens_no_group(ps.ps_scan_state);
  Token t0 = next(SC::FunctionContext);
  hash_opens_group(ps.ps_scan_state);
  int32_t kind = 0;
  Token t1 = t0;
  if (is(t0, TK::ExclamationToken)) {
    kind = 1;
  } else if (is(t0, TK::SeqLetToken)) {
    kind = t0.flag ? 4 : 2;
  } else if (is(t0, TK::BarToken)) {
    kind = 3;
  }
  if (kind != 0) t1 = next(SC::FunctionContext);
  if (is(t1, TK::ExclamationToken) && kind != 3 && kind != 4) {
    Token t2 = next(SC::FunctionContext);
    if (is(t2, TK::SquareCloseToken)) return tail_strict_nil_ident_expr(kind, lhs);
    error("list", t2, toString(Token(TK::SquareCloseToken)));
    return empty_expr;
  }
  if (is(t1, TK::SquareCloseToken)) {
    if (kind == 4) return tail_strict_nil_ident_expr(2, lhs);
    if (kind == 1) return is_tail_strict_exclamation() ? tail_strict_nil_ident_expr(0, lhs) : nil_ident_expr(1, lhs);
    return nil_ident_expr(kind, lhs);
  }
  if (kind == 4) {
    error("list", t1, toString(Token(TK::SquareCloseToken)));
    return empty_expr;
  }
  if (kind == 0 && is(t1, TK::IdentToken) && t1.text == "!!") {
    Token t2 = next(SC::FunctionContext);
    if (is(t2, TK::SquareCloseToken)) return tail_strict_nil_ident_expr(1, lhs);
    back();
  }
  return parse_list_elements(lhs, t1, kind);
}

bool Parser::is_tail_strict_exclamation() {
  FilePosition close = position();
  back();
  FilePosition excl = position();
  bool result = false;
  if (close.fp_line == excl.fp_line && close.fp_col == excl.fp_col + 1) {
    back();
    FilePosition open = position();
    result = !(open.fp_line == excl.fp_line && open.fp_col + 1 == excl.fp_col);
    next(SC::TypeContext);
  }
  next(SC::TypeContext);
  return result;
}

PExpr Parser::parse_list_elements(bool lhs, Token t, int32_t kind) {
  // The elements in source order; the builders take them most recent first.
  std::vector<PExpr> in_order;
  auto reversed = [&]() { return std::vector<PExpr>(in_order.rbegin(), in_order.rend()); };
  auto add_element = [&](const Token& first) {
    if (is(first, TK::CharListToken))
      char_list_elements(first.text, in_order);
    else
      in_order.push_back(parse_expression_with_token(lhs, first));
  };
  add_element(t);
  for (;;) {
    Token u = next(SC::FunctionContext);
    switch (u.kind) {
      case TK::SquareCloseToken:
        return build_list_expr(kind, lhs, reversed(), nil_ident_expr(kind, lhs), false);
      case TK::ExclamationToken:
        if (kind != 3) {
          Token w = next(SC::FunctionContext);
          if (is(w, TK::SquareCloseToken))
            return build_list_expr(kind, lhs, reversed(), tail_strict_nil_ident_expr(kind, lhs), true);
          error("list", w, "]");
          return empty_expr;
        }
        break;
      case TK::CommaToken:
        add_element(next(SC::FunctionContext));
        continue;
      case TK::ColonToken: {
        PExpr tail = parse_expression(lhs);
        Token w = next(SC::FunctionContext);
        if (is(w, TK::SquareCloseToken)) return build_list_expr(kind, lhs, reversed(), tail, false);
        if (is(w, TK::ExclamationToken) && kind != 3) {
          want(SC::FunctionContext, "list", TK::SquareCloseToken);
          return build_list_expr(kind, lhs, reversed(), tail, true);
        }
        if (is(w, TK::ColonToken)) {
          back();
          in_order.push_back(tail);
          continue;
        }
        error("list", w, "] or :");
        return build_list_expr(kind, lhs, reversed(), tail, false);
      }
      case TK::DotDotToken: {
        if (lhs) {
          error("want list expression", "No dot dot expression in a pattern");
          return empty_expr;
        }
        if (in_order.size() != 1 && in_order.size() != 2) {
          error("list expression", "one or two expressions before ..");
          return build_list_expr(kind, lhs, reversed(), nil_ident_expr(kind, lhs), false);
        }
        PExpr from = in_order[0];
        PExpr then = in_order.size() == 2 ? in_order[1] : nullptr;
        Token w = next(SC::FunctionContext);
        PExpr to = nullptr;
        bool tail_strict = false;
        if (is(w, TK::SquareCloseToken)) {
        } else if (is(w, TK::ExclamationToken) && kind != 3) {
          want(SC::FunctionContext, "dot dot expression", TK::SquareCloseToken);
          tail_strict = true;
        } else {
          to = parse_expression_with_token(false, w);
          Token x = next(SC::FunctionContext);
          if (is(x, TK::SquareCloseToken)) {
          } else if (is(x, TK::ExclamationToken) && kind != 3) {
            want(SC::FunctionContext, "dot dot expression", TK::SquareCloseToken);
            tail_strict = true;
          } else {
            error("dot dot expression", x, "] or !]");
            return empty_expr;
          }
        }
        const bool strict_elements = kind == 1;
        Sequence seq;
        if (!to && !then) {
          seq = SQ_From{tail_strict ? tail_strict_from_symbol_index(strict_elements, kind)
                                    : from_symbol_index(strict_elements, kind),
                        from};
        } else if (!to) {
          seq = SQ_FromThen{tail_strict ? tail_strict_from_then_symbol_index(strict_elements, kind)
                                        : from_then_symbol_index(strict_elements, kind),
                            from, then};
        } else if (!then) {
          seq = SQ_FromTo{tail_strict ? tail_strict_from_to_symbol_index(strict_elements, kind)
                                      : from_to_symbol_index(strict_elements, kind),
                          from, to};
        } else {
          seq = SQ_FromThenTo{tail_strict ? tail_strict_from_then_to_symbol_index(strict_elements, kind)
                                          : from_then_to_symbol_index(strict_elements, kind),
                              from, then, to};
        }
        return mk(PE_Sequ{std::move(seq)});
      }
      case TK::DoubleBackSlashToken:
        if (lhs) {
          error("want list expression", "No \\\\ expression in a pattern");
          return empty_expr;
        }
        if (in_order.size() != 1) {
          error("list comprehension", "one expressions before \\\\");
          return build_list_expr(kind, lhs, reversed(), nil_ident_expr(kind, lhs), false);
        }
        return parse_list_comprehension_rest(in_order[0], kind);
      default:
        break;
    }
    error("list", u, "list element separator");
    return build_list_expr(kind, lhs, reversed(), nil_ident_expr(kind, lhs), false);
  }
}

PExpr Parser::parse_record_or_array(bool lhs) {
  DepthGuard guard(*this);
  if (guard.tooDeep()) return empty_expr;
  Token t = next(SC::FunctionContext);
  if (lhs) {
    if (is(t, TK::SquareOpenToken)) {
      std::vector<Bind<PExpr, std::vector<PExpr>>> assignments = want_array_assignments(true);
      want(SC::FunctionContext, "array selections in pattern", TK::CurlyCloseToken);
      return mk(PE_ArrayPattern{std::move(assignments)});
    }
    if (is(t, TK::CurlyCloseToken)) {
      error("record or array pattern", "Array denotation not");
      return empty_expr;
    }
    return want_record_pattern(t);
  }
  if (is(t, TK::CurlyCloseToken)) return mk(PE_ArrayDenot{{}});
  Optional<Ident> type = parse_optional_record_type(t);
  if (type) return want_typed_record_denotation(*type);
  return want_record_or_array_denotation(t);
}

Optional<Ident> Parser::parse_optional_record_type(const Token& t) {
  if (!is(t, TK::IdentToken) || t.text.empty() ||
      !(is_upper_case_name(t.text) || starts_with_special_char(t.text)))
    return No;
  Token u = next(SC::FunctionContext);
  if (is(u, TK::BarToken)) return ident(t.text, IC_Type{});
  back();
  return No;
}

PExpr Parser::want_typed_record_denotation(const Ident& type) {
  Token t1 = next(SC::FunctionContext);
  Token t2 = next(SC::FunctionContext);
  back();
  if (is(t2, TK::EqualToken) || is(t2, TK::CurlyCloseToken) || is(t2, TK::CommaToken)) {
    std::vector<Bind<PExpr, Ident>> fields = want_field_assignments(t1, false);
    want(SC::FunctionContext, "record", TK::CurlyCloseToken);
    return mk(PE_Record{empty_expr, Yes(type), std::move(fields)});
  }
  return parse_record_update(Yes(type), t1);
}

PExpr Parser::want_record_or_array_denotation(const Token& t) {
  Bind<PExpr, Ident> first{empty_expr, Ident{}};
  if (try_field_assignment(t, first)) {
    std::vector<Bind<PExpr, Ident>> fields{first};
    Token u = next(SC::FunctionContext);
    if (is(u, TK::CommaToken)) {
      Token w = next(SC::FunctionContext);
      std::vector<Bind<PExpr, Ident>> more = want_field_assignments(w, false);
      fields.insert(fields.end(), more.begin(), more.end());
      want(SC::FunctionContext, "record or array", TK::CurlyCloseToken);
    } else if (!is(u, TK::CurlyCloseToken)) {
      error("record or array", u, "}");
    }
    return mk(PE_Record{empty_expr, Optional<Ident>(), std::move(fields)});
  }
  PExpr e = parse_rhs_expression_with_token(t);
  Token u = next(SC::FunctionContext);
  if (is(u, TK::AndToken)) return parse_update_rest(e, No, next(SC::FunctionContext));
  if (is(u, TK::DoubleBackSlashToken)) return parse_array_comprehension_rest(e);
  std::vector<PExpr> elems{e};
  std::vector<PExpr> rest = parse_array_elements_rest(u);
  elems.insert(elems.end(), rest.begin(), rest.end());
  return mk(PE_ArrayDenot{std::move(elems)});
}

PExpr Parser::want_record_pattern(const Token& t) {
  if (is(t, TK::IdentToken) && is_upper_case_name(t.text)) {
    want(SC::FunctionContext, "record pattern", TK::BarToken);
    Ident type = ident(t.text, IC_Type{});
    Token u = next(SC::FunctionContext);
    std::vector<Bind<PExpr, Ident>> fields = want_field_assignments(u, true);
    want(SC::FunctionContext, "record pattern", TK::CurlyCloseToken);
    return mk(PE_Record{empty_expr, Yes(type), std::move(fields)});
  }
  std::vector<Bind<PExpr, Ident>> fields = want_field_assignments(t, true);
  want(SC::FunctionContext, "record pattern", TK::CurlyCloseToken);
  return mk(PE_Record{empty_expr, Optional<Ident>(), std::move(fields)});
}

bool Parser::try_field_assignment(const Token& t, Bind<PExpr, Ident>& b) {
  if (!is(t, TK::IdentToken) || !is_lower_case_name(t.text)) return false;
  Token u = next(SC::FunctionContext);
  if (!is(u, TK::EqualToken)) {
    back();
    return false;
  }
  PExpr value = parse_expression(false);
  b = Bind<PExpr, Ident>{value, ident(t.text, IC_Selector{})};
  return true;
}

std::vector<Bind<PExpr, Ident>> Parser::want_field_assignments(Token t, bool lhs) {
  std::vector<Bind<PExpr, Ident>> fields;
  for (;;) {
    if (!is(t, TK::IdentToken) || !is_lower_case_name(t.text)) {
      error("record or array field assignments", t, "field name");
      return fields;
    }
    fields.push_back(parse_field_assignment(t.text, lhs));
    Token u = next(SC::FunctionContext);
    if (!is(u, TK::CommaToken)) {
      back();
      return fields;
    }
    t = next(SC::FunctionContext);
  }
}

Bind<PExpr, Ident> Parser::parse_field_assignment(const std::string& name, bool lhs) {
  Ident field = ident(name, IC_Selector{});
  Token t = next(SC::FunctionContext);
  if (is(t, TK::EqualToken)) return Bind<PExpr, Ident>{parse_expression(lhs), field};
  back();
  return Bind<PExpr, Ident>{empty_expr, field};
}

std::vector<PExpr> Parser::parse_array_elements_rest(Token t) {
  std::vector<PExpr> elems;
  for (;;) {
    if (is(t, TK::CurlyCloseToken)) return elems;
    if (!is(t, TK::CommaToken)) {
      error("array elements", t, "<array denotation>");
      return elems;
    }
    elems.push_back(parse_expression(false));
    t = next(SC::FunctionContext);
  }
}

std::vector<PExpr> Parser::want_array_index_list() {
  std::vector<PExpr> indices;
  for (;;) {
    PExpr e = parse_expression(false);
    Token t = next(SC::GeneralContext);
    if (is(t, TK::CommaToken)) {
      indices.push_back(e);
      continue;
    }
    if (is(t, TK::SquareCloseToken)) {
      indices.push_back(e);
      return indices;
    }
    error("", t, "] or ,");
    return indices;
  }
}

Bind<PExpr, std::vector<PExpr>> Parser::parse_array_assignment(bool lhs) {
  std::vector<PExpr> indices = want_array_index_list();
  want(SC::FunctionContext, "array assignment", TK::EqualToken);
  PExpr value = parse_expression(lhs);
  return Bind<PExpr, std::vector<PExpr>>{value, std::move(indices)};
}

std::vector<Bind<PExpr, std::vector<PExpr>>> Parser::want_array_assignments(bool lhs) {
  std::vector<Bind<PExpr, std::vector<PExpr>>> assignments;
  for (;;) {
    assignments.push_back(parse_array_assignment(lhs));
    Token t = next(SC::FunctionContext);
    if (!is(t, TK::CommaToken)) {
      back();
      return assignments;
    }
    want(SC::FunctionContext, "array assignments", TK::SquareOpenToken);
  }
}

NestedUpdate Parser::parse_update_assignment(const Token& t) {
  std::vector<ParsedSelection> path = parse_selectors_with_token(t);
  Token u = next(SC::FunctionContext);
  if (is(u, TK::EqualToken)) return NestedUpdate{std::move(path), parse_expression(false)};
  error("field assignment", u, "=");
  return NestedUpdate{std::move(path), empty_expr};
}

bool Parser::try_function_name(const Token& t, Ident& name, bool& infix) {
  if (is(t, TK::IdentToken)) {
    name = ident(t.text, IC_Expression{});
    infix = false;
    return true;
  }
  if (is(t, TK::OpenToken)) {
    Token t2 = next(SC::FunctionContext);
    if (is(t2, TK::IdentToken)) {
      Token t3 = next(SC::FunctionContext);
      if (is(t3, TK::CloseToken)) {
        name = ident(t2.text, IC_Expression{});
        infix = true;
        return true;
      }
      back();
    }
    back();
  }
  back();
  return false;
}

bool Parser::parse_left_hand_side(const Token& t, Optional<std::pair<Ident, bool>>& name, std::vector<PExpr>& args) {
  Ident id;
  bool infix = false;
  if (try_function_name(t, id, infix)) {
    name = std::make_pair(id, infix);
    args = parse_simple_expressions(true);
    return true;
  }
  name = No;
  PExpr pattern = empty_expr;
  parse_optional_simple_lhs_expression(pattern);
  args = {pattern};
  return true;
}

// ===========================================================================
// Case expressions

PExpr Parser::parse_case_expression() {
  Ident id = makeInternalIdent("_c");
  PExpr e = parse_expression(false);
  want(SC::FunctionContext, "case expression", TK::OfToken);
  want_begin_group("case");
  std::vector<CaseAlt> alts;
  RhsDefiningSymbol d{RhsDefiningSymbol::Case, Token()};
  CaseAlt alt{empty_expr, Rhs{}};
  while (parse_case_alternative(d, alt)) alts.push_back(std::move(alt));
  CaseAlt default_alt{empty_expr, Rhs{}};
  if (try_default_case_alternative(d, default_alt)) alts.push_back(std::move(default_alt));
  want_end_of_case();
  return mk(PE_Case{id, e, std::move(alts)});
}

PExpr Parser::wantSimpleRhsExpression(std::string_view context) {
  PExpr e = nullptr;
  if (parse_optional_simple_rhs_expression(e)) return e;
  error(context, "<expression>");
  return empty_expr;
}

// ===========================================================================
// List construction

PExpr Parser::cons_ident_expr(int32_t kind, bool c) {
  switch (kind) {
    case 0: return mkIdent(predef(43));
    case 1: return mkIdent(predef(44));
    case 3: return mkIdent(predef(c ? 49 : 148));
    default: return mkIdent(predef(c ? 45 : 150));
  }
}

PExpr Parser::tail_strict_cons_ident_expr(int32_t kind, bool c) {
  switch (kind) {
    case 0: return mkIdent(predef(46));
    case 1: return mkIdent(predef(47));
    default: return mkIdent(predef(c ? 48 : 152));
  }
}

PExpr Parser::nil_ident_expr(int32_t kind, bool c) {
  switch (kind) {
    case 0: return mkIdent(predef(50));
    case 1: return mkIdent(predef(51));
    case 3: return mkIdent(predef(c ? 56 : 154));
    default: return mkIdent(predef(c ? 52 : 155));
  }
}

PExpr Parser::tail_strict_nil_ident_expr(int32_t kind, bool c) {
  switch (kind) {
    case 0: return mkIdent(predef(53));
    case 1: return mkIdent(predef(54));
    default: return mkIdent(predef(c ? 55 : 156));
  }
}

PExpr Parser::build_list_expr(int32_t kind, bool c, const std::vector<PExpr>& reversed, PExpr tail,
                              bool tail_strict) {
  if (reversed.empty()) return tail;
  PExpr cons = tail_strict ? tail_strict_cons_ident_expr(kind, c) : cons_ident_expr(kind, c);
  PExpr acc = tail;
  for (PExpr x : reversed) acc = mkList({cons, x, acc});
  return acc;
}

// Appends one character denotation per character, in source order.
void Parser::char_list_elements(std::string_view chars, std::vector<PExpr>& acc) {
  size_t i = 0;
  while (i < chars.size()) {
    size_t n = 1;
    if (chars[i] == '\\' && i + 1 < chars.size()) {
      if (chars[i + 1] >= '0' && chars[i + 1] <= '7' && i + 3 < chars.size())
        n = 4;
      else
        n = 2;
    }
    std::string text = "'" + std::string(chars.substr(i, n)) + "'";
    acc.push_back(mk(PE_Basic{BasicValue(BVC{std::move(text)})}));
    i += n;
  }
}

Ident Parser::generated_line_ident(int32_t line) { return arena.ident("_g;" + std::to_string(line) + ";"); }

}  // namespace

// ===========================================================================
// Module parsing

namespace {

std::string module_file_name(std::string_view name, bool is_implementation) {
  return std::string(name) + (is_implementation ? ".ovi" : ".ovd");
}

void check_module_name(const std::string& header_name, std::string_view requested, const std::string& file_name,
                       ParseState& ps) {
  if (header_name == requested) return;
  const FilePosition pos = scan_get_position(ps.ps_scan_state);
  ps.ps_error.pea_file << "Error [" << file_name << "," << pos.fp_line << "]: module name \"" << header_name
                       << "\" does not match file name: \"" << file_name << "\"\n";
  ps.ps_error.pea_ok = false;
}

}  // namespace

ParseModuleResult parse_opened_module(OpenedScanner opened, const Ident& module_ident, bool is_implementation,
                                      HashTable& hash_table, bool support_generics, File& error_file, Arena& arena,
                                      std::span<const Ident> predefined_idents) {
  ParseModuleResult result;
  result.module.mod_name = module_ident;
  result.module.mod_modification_time = opened.file_time;
  result.module.mod_kind = MK_None;
  const std::string file_name = scan_file_name(opened.scan_state);
  set_hash_table_mark(hash_table, is_implementation ? 1 : 0);
  ScanState& scan = opened.scan_state;
  ModuleHeader header = read_module_header(is_implementation, scan);
  result.module.mod_kind = header.kind;
  if (!header.found) {
    const FilePosition pos = scan_get_position(scan);
    close_scanner(scan);
    error_file << "Error [" << file_name << "," << pos.fp_line << "]: incorrect module header";
    set_hash_table_mark(hash_table, 0);
    result.ok = false;
    return result;
  }
  ParseState ps{std::move(scan), ParseErrorAdmin{error_file, true}, false, hash_table, support_generics};
  check_module_name(header.name, module_ident.id_name.view(), file_name, ps);
  result.module.mod_name = stringToIdent(header.name, IC_Module{}, ps);
  read_header_terminator(ps);
  Parser parser(ps, arena, predefined_idents);
  result.module.mod_defs = parser.parse_definitions(initial_parse_context(is_implementation));
  close_scanner(ps.ps_scan_state);
  set_hash_table_mark(hash_table, 0);
  result.ok = ps.ps_error.pea_ok;
  return result;
}

ParseModuleResult parse_module(const Ident& module_ident, const Position& import_position, bool is_implementation,
                               HashTable& hash_table, const SearchPaths& search_paths,
                               const FileTimeFunction& file_time, bool support_generics, File& error_file,
                               Arena& arena, std::span<const Ident> predefined_idents) {
  const std::string file_name = module_file_name(module_ident.id_name.view(), is_implementation);
  std::optional<OpenedScanner> opened = open_scanner(file_name, search_paths, file_time);
  if (!opened) {
    error_file << "Error ";
    write_position(error_file, import_position);
    error_file << ": " << file_name << " could not be imported\n";
    ParseModuleResult result;
    result.ok = false;
    result.module.mod_name = module_ident;
    result.module.mod_kind = MK_None;
    return result;
  }
  return parse_opened_module(std::move(*opened), module_ident, is_implementation, hash_table, support_generics,
                             error_file, arena, predefined_idents);
}

}  // namespace ovc
