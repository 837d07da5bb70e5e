// The parser of the native syntax: the parser state's services, the module
// header, the definitions of a module, a class body or a group of local
// definitions with their right-hand sides, local definitions and code
// blocks, imports, the end of a definition and of a group, and the entry
// points.
// Part of the parser, compiled as one unit with the others through
// parse_unity.cpp; see Note [The parser is compiled as one unit] in
// parse_private.h.

#include <charconv>
#include <cstring>

#include "parser/parse_private.h"

namespace ovc {

// Note [Skipping after a parse error]
// One bad definition gives one message. The first parse error of a
// definition clears pea_ok (for good: the module has failed) and turns
// skipping on. While skipping, reading a token answers ErrorToken "Skipping"
// without touching the scanner, giving a token back does nothing, and no
// error or warning is written; the parsing operations still run, take their
// error paths on these tokens (which match nothing) and return their
// defaults. The end of the definition, where the parser recovers, turns
// skipping off again and discards tokens up to the next definition. The
// mode is ps_skipping, turned on and off with a flag of the scan state
// beside it; see Note [Deliveries that need a second look] in scanner.h.

Token parse_next_token(ScanContext context, ParseState& ps) {
  // See Note [Skipping after a parse error]
  if (ps.ps_skipping) return errorToken("Skipping");
  return scan_next_token(context, ps.ps_scan_state);
}

void parse_token_back(ParseState& ps) {
  if (ps.ps_skipping) return;
  tokenBack(ps.ps_scan_state);
}

FilePosition parse_get_position(const ParseState& ps) { return scan_get_position(ps.ps_scan_state); }

const std::string& parse_get_file_name(const ParseState& ps) { return scan_file_name(ps.ps_scan_state); }

FileAndLine parse_get_file_and_line(const ParseState& ps) {
  return FileAndLine{parse_get_file_name(ps), parse_get_position(ps).fp_line};
}

namespace {

// "Parse error [" or "Parse warning [", the file, the line and column of the
// current token, the context when there is one, and "]: ".
void writeFrameStart(std::string_view kind, std::string_view context, ParseState& ps) {
  FilePosition pos = parse_get_position(ps);
  File& f = ps.ps_error.pea_file;
  f << kind << " [" << parse_get_file_name(ps) << ",";
  write_line_and_column(f, pos.fp_line, pos.fp_col);
  if (!context.empty()) f << "," << context;
  f << "]: ";
}

void startSkipping(ParseState& ps) {
  ps.ps_error.pea_ok = false;
  ps.ps_skipping = true;
  // See Note [Deliveries that need a second look] in scanner.h.
  ps.ps_scan_state.ss_flags |= SF_ParserMaySkip;
}

}  // namespace

void parse_error(std::string_view context, const std::optional<Token>& found, std::string_view what,
                 ParseState& ps) {
  // See Note [Skipping after a parse error]
  if (ps.ps_skipping) return;
  writeFrameStart("Parse error", context, ps);
  File& f = ps.ps_error.pea_file;
  f << what;
  if (found) {
    f << " expected instead of ";
    write_token(f, *found);
    f << "\n";
  } else {
    f << " expected\n";
  }
  startSkipping(ps);
}

void parse_error_message(std::string_view context, std::string_view message, ParseState& ps) {
  if (ps.ps_skipping) return;
  writeFrameStart("Parse error", context, ps);
  ps.ps_error.pea_file << message << "\n";
  startSkipping(ps);
}

void parse_warning(std::string_view context, std::string_view message, ParseState& ps) {
  if (ps.ps_skipping) return;
  writeFrameStart("Parse warning", context, ps);
  ps.ps_error.pea_file << message << "\n";
}

void warn_strictness_ignored(const AnnotWithPosition& annot, ParseState& ps) {
  const StrictAnnotWithPosition* strict = std::get_if<StrictAnnotWithPosition>(&annot);
  if (strict == nullptr || ps.ps_skipping) return;
  File& f = ps.ps_error.pea_file;
  f << "Parse warning [" << parse_get_file_name(ps) << ",";
  write_line_and_column(f, strict->position.fp_line, strict->position.fp_col);
  f << "]: ! ignored\n";
}

void wantToken(ScanContext scan_context, std::string_view context, const Token& wanted, ParseState& ps) {
  Token t = parse_next_token(scan_context, ps);
  if (token_equal(t, wanted)) return;
  parse_error(context, t, toString(wanted), ps);
}

// ConstructorName = UpperCaseIdent | OperatorIdent
std::string_view wantConstructorName(std::string_view context, ParseState& ps) {
  Token t = parse_next_token(ScanContext::GeneralContext, ps);
  if (t.kind == TokenKind::IdentToken && !t.text.empty() &&
      (is_upper_case_name(t.text) || starts_with_special_char(t.text)))
    return t.text;
  parse_error(context, t, "upper case ident", ps);
  return std::string_view();
}

Ident stringToIdent(std::string_view name, const IdentClass& ident_class, ParseState& ps) {
  return putIdentInHashTable(name, ident_class, ps.ps_hash_table).boxed_ident;
}

// ModuleHeader = "module" ModuleName | ("implementation" | "definition" | "system") "module" ModuleName
ModuleHeader read_module_header(bool is_implementation, ScanState& s) {
  const ScanContext G = ScanContext::GeneralContext;
  Token first = scan_next_token(G, s);
  ModuleKind kind;
  bool keyword_module_follows;
  switch (first.kind) {
    case TokenKind::ModuleToken:
      if (!is_implementation) {
        tokenBack(s);
        return ModuleHeader{false, MK_None, ""};
      }
      kind = MK_Main;
      keyword_module_follows = false;
      break;
    case TokenKind::ImpModuleToken:
      if (!is_implementation) {
        tokenBack(s);
        return ModuleHeader{false, MK_None, ""};
      }
      kind = MK_Module;
      keyword_module_follows = true;
      break;
    case TokenKind::DefModuleToken:
      if (is_implementation) {
        tokenBack(s);
        return ModuleHeader{false, MK_None, ""};
      }
      kind = MK_Module;
      keyword_module_follows = true;
      break;
    case TokenKind::SysModuleToken:
      kind = MK_System;
      keyword_module_follows = true;
      break;
    default: tokenBack(s); return ModuleHeader{false, MK_None, ""};
  }
  if (keyword_module_follows) {
    Token module = scan_next_token(G, s);
    if (module.kind != TokenKind::ModuleToken) {
      tokenBack(s);
      return ModuleHeader{false, kind, ""};
    }
  }
  Token name = scan_next_token(G, s);
  if (name.kind == TokenKind::IdentToken) return ModuleHeader{true, kind, std::string(name.text)};
  if (name.kind == TokenKind::UnderscoreIdentToken) {
    set_underscore_idents(true, s);
    return ModuleHeader{true, kind, std::string(name.text)};
  }
  tokenBack(s);
  return ModuleHeader{false, kind, ""};
}

// HeaderTerminator = [";"]
void read_header_terminator(ParseState& ps) {
  Token t = parse_next_token(ScanContext::GeneralContext, ps);
  bool layout = true;
  if (t.kind == TokenKind::SemicolonToken || t.kind == TokenKind::EndOfFileToken)
    layout = false;
  else
    parse_token_back(ps);
  set_use_layout(layout, ps.ps_scan_state);
}

ParseContext initial_parse_context(bool is_implementation) {
  return is_implementation ? PC_Global | PC_Implementation : PC_Global;
}

// ===========================================================================
// Small rules

namespace {

// Whether the keyword of a declaration below the global level is given
// back before it is reported; see only_at_global_level.
enum class KeywordAfterReport { Kept, GivenBack };

// What the names of an import list are: constructors, fields, or any
// identifier (class members).
enum class ImportedName { Constructor, Field, Any };

// The grammar functions of this part, each with the parser state last.
std::vector<PDef> parse_definitions(ParseContext context, DefinitionCounter& counter, ParseState& ps);
void parse_definitions_onto(ParseContext context, ScratchList<PDef>& defs, DefinitionCounter* counter,
                            ParseState& ps);
void skip_stray_token(ParseState& ps);
bool try_definition(ParseContext context, PDef& def, ParseState& ps);
bool parse_definition(const Token& token, const Position& pos, ParseContext context, PDef& def, ParseState& ps);
void parse_defines_token(const Token& t, ParseState& ps);
PDef parse_definition_after_lhs(const Optional<std::pair<Ident, bool>>& lhs_name, ScratchList<PExpr>& args,
                                const Token& token, const Position& pos, ParseContext context, ParseState& ps);
void check_function_kind(const Position& pos, FunKind kind, ScratchList<PExpr>& args, ParsedBody& body,
                         PD_FunctionFields& f, ParseContext context, ParseState& ps);
ParsedBody* new_alternative(ParseState& ps, const ParsedBody& body);
Token parse_let_befores(Token t, bool brace, std::vector<NodeDefWithLocals>& defs, ParseState& ps);
Token want_end_of_let_befores(const Token& t, ParseState& ps);
void want_end_of_nested_guards(bool has_root, int32_t c0, ParseState& ps);
bool parse_let_definition(bool strict, bool brace, NodeDefWithLocals& def, ParseState& ps);
void want_end_of_locals(ParseState& ps);
RhsDefiningSymbol parse_rhs_into_with_token(const Token& first, const RhsDefiningSymbol& d, bool brace, Rhs& rhs,
                                            ParseState& ps);
void parse_guarded_alternatives(const Token& first, bool brace, std::vector<NodeDefWithLocals>& L,
                                RhsDefiningSymbol& d, RhsAlts& alts, Lookahead& end, ParseState& ps);
void parse_guards(const Token& first, bool brace, std::vector<NodeDefWithLocals>& L, RhsDefiningSymbol& d,
                  RhsAlts& alts, Lookahead& end, ParseState& ps);
bool root_alternative(const Token& t, std::vector<NodeDefWithLocals>& L, RhsDefiningSymbol& d, bool brace,
                      ExprWithLocalDefs& root, Lookahead& end, ParseState& ps);
void build_rhs_alts(const Token& t, std::vector<NodeDefWithLocals>& L, ScratchList<GuardedExpr>& G,
                    RhsDefiningSymbol& d, bool brace, RhsAlts& alts, Lookahead& end, ParseState& ps);
void build_root_alts(const Token& t, std::vector<NodeDefWithLocals>& L, RhsDefiningSymbol& d, bool brace,
                     RhsAlts& alts, Lookahead& end, ParseState& ps);
void no_root_alternative(const Token& t, ExprWithLocalDefs& root, ParseState& ps);
void parse_root_expression(Lookahead& end, ParseState& ps);
void parse_other_root_expression_end(Lookahead& end, ParseState& ps);
void parse_optional_locals(TK introducing, bool brace, LocalDefs& locals, Lookahead& end, ParseState& ps);
void parse_present_locals(bool introduced, LocalDefs& locals, Lookahead& end, ParseState& ps);
Rhs parse_code_rhs(ParseState& ps);
PExpr parse_code_block(ParseState& ps);
std::vector<Bind<std::string, Ident>> parse_code_bindings(bool input, ParseState& ps);
void parse_code_rhs_end(ParseState& ps);
std::string want_module_name(ParseState& ps);
std::vector<Import> parse_imports(ParseState& ps);
Import parse_from_imports(ParseState& ps);
std::vector<ImportedObject> parse_import_code(ParseState& ps);
std::string wantImportCodeString(const Token& t, ParseState& ps);
std::pair<bool, Token> want_optional_dot_dot(ParseState& ps);
bool want_function_dot_dot(ParseState& ps);
ImportDeclaration parse_import_item(const Token& t, ParseState& ps);
std::vector<ImportedIdent> parse_import_item_list(const IdentClass& c, ImportedName reader, TK closing,
                                                  ParseState& ps);
Ident generated_line_ident(int32_t line, ParseState& ps);

// Note [Origins shared by name]
// An origin holds nothing but two names and never changes, so every
// definition of the same name in the same file can share one (see Note [A
// position in two words]). The alternatives of one function follow one
// another, and the names of local definitions (a "go", an "acc") come back
// in function after function, so a small table of the origins made last,
// placed by the address of the name's characters (which the hash table
// hands out once per name), finds nearly every origin that serves again
// without a table that grows with the module. The table keeps the addresses
// of an origin's names beside it: the origin in its slot was often made
// long before, in memory of the parse that has left the caches, and was read
// only to find that it serves another name.
Position definition_position(const Optional<std::pair<Ident, bool>>& lhs_name, const Position& pos,
                             ParseState& ps) {
  if (lhs_name) {
    if (const auto lp = pos.line_pos()) {
      const IdentName fun_name = lhs_name->first.id_name;
      const auto address = reinterpret_cast<uintptr_t>(fun_name.data());
      ParseState::RecentOrigin& slot = ps.ps_origins[((address >> 2) ^ (address >> 12)) % ps.ps_origins.size()];
      if (slot.origin == nullptr || slot.fun_name != fun_name.data() || slot.file_name != lp->file_name.data()) {
        slot.origin = ps.ps_arena.make<PositionOrigin>(PositionOrigin{lp->file_name, fun_name});
        slot.fun_name = fun_name.data();
        slot.file_name = lp->file_name.data();
      }
      return Position(slot.origin, lp->line);
    }
  }
  return pos;
}

RhsDefiningSymbol rhs_defining_symbol(ParseContext context) {
  return RhsDefiningSymbol{
      (context & (PC_Global | PC_ClassMembers)) ? RhsDefiningSymbol::RuleOrMacro : RhsDefiningSymbol::Rule, Token()};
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

// The identifier of the guarded alternative whose "|" is on the line.
Ident generated_line_ident(int32_t line, ParseState& ps) {
  char name[kMaxDigits + 4] = "_g;";
  char* end = std::to_chars(name + 3, name + 3 + kMaxDigits, line).ptr;
  *end++ = ';';
  return ps.ps_arena.ident(std::string_view(name, static_cast<size_t>(end - name)));
}

// ===========================================================================
// The definition loop

// Note [The definitions of a module keep the stack's storage]
// The global definitions of a module are the one list of the parser that
// grows with the module, some forty thousand in a large one, and the only
// list of its scratch stack while it is read: every list of local
// definitions is opened and closed above it. Copying it out at its final
// size, as other lists are, would copy every definition once more into
// fresh memory, only for the stack's storage to be freed with the parser's
// state right after. So the list keeps the stack's storage, and a list
// read after an error begins on an empty stack again.

// Definitions = {DefinitionList [EndGroup]} EndOfFile
// Each definition is counted into counter as it is made; see Note
// [Definitions counted as they are parsed] in definition_counts.h.
// See Note [The definitions of a module keep the stack's storage].
std::vector<PDef> parse_definitions(ParseContext context, DefinitionCounter& counter, ParseState& ps) {
  std::vector<PDef> collected;
  for (;;) {
    ScratchList<PDef> list = scratchList<PDef>(ps);
    parse_definitions_onto(context, list, &counter, ps);
    std::vector<PDef> defs = list.take_stack();
    if (collected.empty())
      collected = std::move(defs);
    else
      collected.insert(collected.end(), defs.begin(), defs.end());
    skip_stray_token(ps);
    Token t = next(SC::FunctionContext, ps);
    if (is(t, TK::EndOfFileToken)) return collected;
    error("want definitions", t, "End of file", ps);
    // Entered only while skipping, so the skip ends at an end token and this
    // never writes "definitions" itself.
    want_end_of_definition("definitions", ps);
  }
}

// DefinitionList = {Definition}
std::vector<PDef> parse_definition_list(ParseContext context, ParseState& ps) {
  ScratchList<PDef> defs = scratchList<PDef>(ps);
  parse_definitions_onto(context, defs, nullptr, ps);
  return defs.take();
}

// DefinitionList = {Definition}
// The definitions from here on, pushed onto defs, and each counted into
// counter when there is one.
void parse_definitions_onto(ParseContext context, ScratchList<PDef>& defs, DefinitionCounter* counter,
                            ParseState& ps) {
  PDef def = nullptr;
  while (try_definition(context, def, ps)) {
    defs.push_back(def);
    if (counter != nullptr) counter->add(def);
  }
}

// DefinitionListEnd = EndGroup | EndOfFile
void skip_stray_token(ParseState& ps) {
  Token t = next(SC::FunctionContext, ps);
  if (is(t, TK::EndOfFileToken)) {
    back(ps);
    return;
  }
  if (useLayout(ps) && is(t, TK::EndGroupToken)) return;
  error("Definition", t, "Unexpected token in input: definition", ps);
}

// ===========================================================================
// Definitions

// Definition
bool try_definition(ParseContext context, PDef& def, ParseState& ps) {
  // See Note [Global definitions in an arena of their own]: a member goes
  // with its class or instance.
  GlobalDefinitionScope scope((context & (PC_Global | PC_ClassMembers)) != 0, ps);
  // See Note [The parsed bodies going while they are checked] in
  // check/check_functions.cpp.
  if ((context & PC_Global) && ps.ps_late_body_arena != nullptr) forget_nodes_of_older_chunks(ps);
  // See Note [The rest of a definition nested too deeply]
  if ((context & PC_Global) && !skipping(ps)) {
    // A definition begins with no EndGroupToken held: the groups open for
    // the parser are those on the stack.
    ps.ps_definition_groups = static_cast<int32_t>(ps.ps_scan_state.ss_offsides.size());
    ps.ps_definition_braces = ps.ps_scan_state.ss_open_braces;
  }
  Token t = next(SC::GeneralContext, ps);
  LinePos pos = linePos(ps);
  return parse_definition(t, Position(std::move(pos)), context, def, ps);
}

// Whether the context is the global level, where the declaration whose
// keyword was just read may stand. Elsewhere the message is reported in the
// context "definition", after the keyword is given back when after says so:
// the "::" of a type definition is, and its report stands at the token
// before it.
bool only_at_global_level(ParseContext context, KeywordAfterReport after, std::string_view message, ParseState& ps) {
  if (context & PC_Global) return true;
  if (after == KeywordAfterReport::GivenBack) back(ps);
  error("definition", message, ps);
  return false;
}

// Definition = TypeDef | Import | FromImport | ClassDef | GenericDef | Derive | Instance | GenericCase | Lhs AfterLhs
bool parse_definition(const Token& token, const Position& pos, ParseContext context, PDef& def, ParseState& ps) {
  switch (token.kind) {
    case TK::DoubleColonToken:
      if (!only_at_global_level(context, KeywordAfterReport::GivenBack, "type definitions only at the global level",
                                ps))
        return false;
      def = parse_type_definition(pos, context, ps);
      return true;
    case TK::ImportToken: {
      if (!only_at_global_level(context, KeywordAfterReport::Kept, "imports only at the global level", ps))
        return false;
      Token t = next(SC::FunctionContext, ps);
      if (is(t, TK::CodeToken) && (context & PC_Implementation)) {
        def = mkDef(PD_ImportedObjects(ps.definitionArena(), {parse_import_code(ps)}), ps);
      } else {
        back(ps);
        def = mkDef(PD_Import(ps.definitionArena(), {parse_imports(ps)}), ps);
      }
      return true;
    }
    case TK::FromToken:
      if (!only_at_global_level(context, KeywordAfterReport::Kept, "imports only at the global level", ps))
        return false;
      def = mkDef(PD_Import(ps.definitionArena(), {std::vector<Import>{parse_from_imports(ps)}}), ps);
      return true;
    case TK::ClassToken:
      if (!only_at_global_level(context, KeywordAfterReport::Kept, "class definitions are only at the global level",
                                ps))
        return false;
      def = parse_class(pos, context, ps);
      return true;
    case TK::GenericToken:
      if (!only_at_global_level(context, KeywordAfterReport::Kept,
                                "generic definitions are only at the global level", ps))
        return false;
      def = parse_generic_definition(pos, ps);
      return true;
    case TK::DeriveToken:
      if (!only_at_global_level(context, KeywordAfterReport::Kept,
                                "derive declarations are only at the global level", ps))
        return false;
      def = parse_derive(pos, context, ps);
      return true;
    case TK::InstanceToken:
      if (!only_at_global_level(context, KeywordAfterReport::Kept,
                                "instance declarations are only at the global level", ps))
        return false;
      def = parse_instance(pos, context, ps);
      return true;
    default: break;
  }
  if (!is_lhs_start_token(token)) {
    back(ps);
    return false;
  }
  // See Note [The token that ends a right-hand side is passed on]
  Lookahead end;
  if (token.kind == TK::IdentToken) {
    // A generic case is told apart by its second token: the left-hand side
    // of any other definition begins with the identifier and goes on from
    // that token, delivered here once.
    if (look_at_next(end, ps).kind == TK::GenericOpenToken) {
      end.delivered = false;
      def = parse_generic_case_definition(std::string(token.text), pos, context, ps);
      return true;
    }
  }
  Optional<std::pair<Ident, bool>> name;
  // See Note [Lists built on scratch stacks].
  ScratchList<PExpr> args = scratchList<PExpr>(ps);
  parse_left_hand_side(token, name, args, end, ps);
  // The defining symbol stays where it was delivered, in end, which nothing
  // after this changes.
  const Token& t = look_at_next(end, ps);
  end.delivered = false;
  def = parse_definition_after_lhs(name, args, t, definition_position(name, pos, ps), context, ps);
  return true;
}

// DefinesToken = "=" | "=:"
void parse_defines_token(const Token& t, ParseState& ps) {
  if (is(t, TK::EqualToken) || is(t, TK::DefinesColonToken)) return;
  error("RHS", t, "defines token (= or =:)", ps);
}

// AfterLhs = "::" TypeSpecification | Priority ["::" TypeSpecification] | ["=" | "=>"] "code" CodeRhs | Rhs
PDef parse_definition_after_lhs(const Optional<std::pair<Ident, bool>>& lhs_name, ScratchList<PExpr>& args,
                                const Token& token, const Position& pos, ParseContext context, ParseState& ps) {
  // Type specifications and infix declarations.
  if (is(token, TK::DoubleColonToken) || is(token, TK::PriorityToken)) {
    const bool priority_written = is(token, TK::PriorityToken);
    Ident name;
    bool infix = false;
    if (lhs_name) {
      name = lhs_name->first;
      infix = lhs_name->second;
      if (!infix && priority_written) error("Definition", "Infix operator should be inside parentheses; no infix", ps);
    } else {
      error("Definition", "identifier", ps);
      name = dummyIdent();
    }
    const bool definition_module = (context & PC_Implementation) == 0;
    if (!priority_written)
      return parse_type_specification(pos, name, default_priority(infix), definition_module, "type definition (1)",
                                      "type definition (2)", ps);
    Priority p = token.priority;
    Token u = next(SC::TypeContext, ps);
    if (is(u, TK::DoubleColonToken))
      return parse_type_specification(pos, name, p, definition_module, "type definition (3)", "type definition (4)",
                                      ps);
    back(ps);
    want_end_of_definition("type defenition (5)", ps);
    return mkDef(PD_TypeSpec(ps.definitionArena(), {pos, name, p, Optional<SymbolType>(), Specials(SP_None{})}), ps);
  }

  // Node definitions.
  if (!lhs_name) {
    parse_defines_token(token, ps);
    const bool layout = useLayout(ps);
    back(ps);
    Rhs rhs;
    parse_rhs_into(rhs_defining_symbol(context), !layout, rhs, ps);
    if (context & PC_Global) error("RHS", "<global definition>", ps);
    return mkDef(PD_NodeDef(ps.definitionArena(), {pos, list_to_expression(args, ps), rhs}), ps);
  }

  const Ident& name = lhs_name->first;
  const bool infix = lhs_name->second;
  const bool defines = is(token, TK::EqualToken) || is(token, TK::DefinesColonToken);
  if (!infix && args.empty() && (context & PC_Implementation) && !(context & PC_Global) &&
      !(context & PC_ClassMembers) && defines) {
    // A local definition without arguments: a node definition, unless a
    // code body or a second "=" says otherwise.
    Token token2 = next(SC::FunctionContext, ps);
    if (is(token, TK::EqualToken) && is(token2, TK::CodeToken)) {
      const Rhs rhs = parse_code_rhs(ps);
      const ParsedBody* body = new_alternative(ps, ParsedBody{{}, rhs, pos});
      return mkDef(PD_Function(ps.definitionArena(), {body, name, FunKind(FK_Function{false}), false}), ps);
    }
    back(ps);
    back(ps);
    Rhs rhs;
    parse_rhs_into(exactSymbol(token), false, rhs, ps);
    if (is(token2, TK::EqualToken)) {
      const ParsedBody* body = new_alternative(ps, ParsedBody{{}, rhs, pos});
      return mkDef(PD_Function(ps.definitionArena(), {body, name, FunKind(FK_NodeDefOrFunction{}), false}), ps);
    }
    return mkDef(PD_NodeDef(ps.definitionArena(), {pos, mkIdent(name, ps), rhs}), ps);
  }

  const TK kind2 = peek(SC::FunctionContext, ps);
  if ((context & PC_Implementation) && kind2 == TK::CodeToken) {
    next(SC::FunctionContext, ps);
    const Rhs rhs = parse_code_rhs(ps);
    const ParsedBody* body = new_alternative(ps, ParsedBody{args.arenaList(ps.bodyArena()), rhs, pos});
    PDef def = mkDef(PD_Function(ps.definitionArena(), {body, name, FunKind(FK_Function{false}), infix}), ps);
    if (!is(token, TK::EqualToken) && !is(token, TK::DoubleArrowToken)) error("rhs of def", "no code", ps);
    return def;
  }
  const bool layout = useLayout(ps);
  const RhsDefiningSymbol d = rhs_defining_symbol(context);
  const bool brace = !args.empty() || (context & PC_Global) || !layout;
  // The right-hand side is parsed straight into the node (see Note
  // [Right-hand sides built in place]) from token, still the newest one
  // delivered (see Note [The token that ends a right-hand side is passed
  // on]).
  ParsedBody* body = new_alternative(ps, ParsedBody{});
  return mkDefFilled<PD_Function>(ps, [&](PD_FunctionFields& f) {
    // See Note [Bodies whose expressions collection leaves alone] in postparse.cpp.
    const ExprNodeCounts before = expr_node_counts(ps);
    const RhsDefiningSymbol found = parse_rhs_into_with_token(token, d, brace, body->pb_rhs, ps);
    body->pb_plain_nodes = plain_nodes_since(before, ps);
    f.name = name;
    f.is_infix = infix;
    check_function_kind(pos, function_kind(found), args, *body, f, context, ps);
  });
}

// A function alternative as a node of its own in the arena of the module's
// nodes, also for a local definition: see Note [Alternatives made in the
// form collection keeps].
ParsedBody* new_alternative(ParseState& ps, const ParsedBody& body) { return ps.bodyArena().make<ParsedBody>(body); }

// The function definition f, its name and fixity given and its right-hand
// side parsed, completed with the rest and checked against the kind of
// definition found.
void check_function_kind(const Position& pos, FunKind kind, ScratchList<PExpr>& args, ParsedBody& body,
                         PD_FunctionFields& f, ParseContext context, ParseState& ps) {
  if (std::holds_alternative<FK_Function>(kind) && !(context & PC_Implementation))
    error("RHS", "<type specification>", ps);
  if (std::holds_alternative<FK_Caf>(kind) && !args.empty()) {
    error("CAF", "No arguments for a CAF", ps);
    args.clear();
  }
  body.pb_args = args.arenaList(ps.bodyArena());
  body.pb_position = pos;
  f.body = &body;
  // See Note [Arities kept with the global definitions] in syntax_definitions.h.
  f.arg_count = static_cast<uint32_t>(body.pb_args.size());
  f.kind = std::move(kind);
}

// ===========================================================================
// Right-hand sides and local definitions

// DefiningSymbol = "=" | "=:" | "=>" | ":==" | "->", as d allows
inline bool is_rhs_defining_token(const RhsDefiningSymbol& d, const Token& t) {
  switch (d.kind) {
    case RhsDefiningSymbol::Exact: return token_equal(d.exact, t);
    case RhsDefiningSymbol::Case: return is(t, TK::EqualToken) || is(t, TK::ArrowToken);
    case RhsDefiningSymbol::Rule:
      return is(t, TK::EqualToken) || is(t, TK::DefinesColonToken) || is(t, TK::DoubleArrowToken);
    case RhsDefiningSymbol::RuleOrMacro:
      return is(t, TK::ColonDefinesToken) || is(t, TK::EqualToken) || is(t, TK::DefinesColonToken) ||
             is(t, TK::DoubleArrowToken);
  }
  return false;
}

// Note [Right-hand sides built in place]
// A right-hand side is a deep value (alternatives, guards, the root
// expression with its local definitions, positions), and handing it up the
// chain of operations that parse its parts would move and destroy it once per
// level. So the parts are parsed straight into the place where they end up:
// parse_rhs_into fills the caller's Rhs, the guarded alternatives fill the
// RhsAlts given to them, and the root alternative fills the expression inside
// it. Tokens are read, and errors reported, in the same order as building the
// values bottom-up would.

// Rhs = LetBefores GuardedAlternatives ["where" LocalDefinitions]
std::pair<Rhs, RhsDefiningSymbol> parse_rhs(const RhsDefiningSymbol& d, bool brace, ParseState& ps) {
  std::pair<Rhs, RhsDefiningSymbol> result;
  result.second = parse_rhs_into(d, brace, result.first, ps);
  return result;
}

// Rhs = LetBefores GuardedAlternatives ["where" LocalDefinitions]
// The defining symbol that was found; see Note [Right-hand sides built in place].
RhsDefiningSymbol parse_rhs_into(const RhsDefiningSymbol& d, bool brace, Rhs& rhs, ParseState& ps) {
  return parse_rhs_into_with_token(next(SC::FunctionContext, ps), d, brace, rhs, ps);
}

// Rhs = LetBefores GuardedAlternatives ["where" LocalDefinitions]
// parse_rhs_into, from its first token, just delivered. The token after the
// right-hand side is left in the stream. See Note [The token that ends a
// right-hand side is passed on].
RhsDefiningSymbol parse_rhs_into_with_token(const Token& first, const RhsDefiningSymbol& d, bool brace, Rhs& rhs,
                                            ParseState& ps) {
  Lookahead end;
  const RhsDefiningSymbol found = parse_rhs_into_to_end(first, d, brace, rhs, end, ps);
  give_back(end, ps);
  return found;
}

// Rhs = LetBefores GuardedAlternatives ["where" LocalDefinitions]
// parse_rhs_into_with_token, with the token after the right-hand side left
// in end, which is given none.
RhsDefiningSymbol parse_rhs_into_to_end(const Token& first, const RhsDefiningSymbol& d, bool brace, Rhs& rhs,
                                        Lookahead& end, ParseState& ps) {
  std::vector<NodeDefWithLocals> L;
  RhsDefiningSymbol found = d;
  if (is(first, TK::SeqLetToken)) {
    const Token t = parse_let_befores(first, brace, L, ps);
    parse_guarded_alternatives(t, brace, L, found, rhs.rhs_alts, end, ps);
  } else {
    parse_guarded_alternatives(first, brace, L, found, rhs.rhs_alts, end, ps);
  }
  parse_optional_locals(TK::WhereToken, brace, rhs.rhs_locals, end, ps);
  return found;
}

// LetBefores = {("#" | "#!") LetDefinition {LetDefinition} EndGroup}
// The node definitions before a guard or an expression, appended to defs;
// the token after them.
Token parse_let_befores(Token t, bool brace, std::vector<NodeDefWithLocals>& defs, ParseState& ps) {
  while (is(t, TK::SeqLetToken)) {
    const bool strict = t.flag;
    // wantList over parse_let_definition.
    NodeDefWithLocals def;
    if (parse_let_definition(strict, brace, def, ps)) {
      defs.push_back(std::move(def));
      NodeDefWithLocals more;
      while (parse_let_definition(strict, brace, more, ps)) defs.push_back(std::move(more));
    } else {
      Token u = next(SC::GeneralContext, ps);
      error("wantList of <sequential node defs>", u, "<sequential node defs>", ps);
      defs.push_back(std::move(def));
    }
    Token u = next(SC::FunctionContext, ps);
    t = want_end_of_let_befores(u, ps);
  }
  return t;
}

// LetBefores = {("#" | "#!") LetDefinition {LetDefinition} EndGroup}
// parse_let_befores from the token in after (or the next one), taken; the
// token is handed on without copies when it starts no node definition.
inline Token take_after_let_befores(Lookahead& after, bool brace, std::vector<NodeDefWithLocals>& defs,
                                    ParseState& ps) {
  Token t = take_next(after, ps);
  if (is(t, TK::SeqLetToken)) t = parse_let_befores(t, brace, defs, ps);
  return t;
}

// LetBeforesEnd = EndGroup
Token want_end_of_let_befores(const Token& t, ParseState& ps) {
  if (!useLayout(ps)) return t;
  if (is(t, TK::EndGroupToken)) return next(SC::FunctionContext, ps);
  error("RHS: Let befores", t, "Generated End Group (due to layout)", ps);
  return errorToken("End group missing in let befores");
}

// GuardedAlternatives = GuardedAlternative {GuardedAlternative} [RootAlternative] | RootAlternative
// The alternatives into alts, and in d the defining symbol the root
// alternative was found with; see Note [Right-hand sides built in place].
// end is given no token and receives the token after the alternatives; see
// Note [The token that ends a right-hand side is passed on].
inline void parse_guarded_alternatives(const Token& first, bool brace, std::vector<NodeDefWithLocals>& L,
                                       RhsDefiningSymbol& d, RhsAlts& alts, Lookahead& end, ParseState& ps) {
  assert(!end.delivered);
  DepthGuard guard(ps);
  if (guard.tooDeep()) {
    alts = GuardedAlts(ps.bodyArena(), {});
    return;
  }
  // Most right-hand sides have no guard: their first token is not copied,
  // and they open no list of guarded alternatives. The guards are read out
  // of line.
  if (!is(first, TK::BarToken)) {
    build_root_alts(first, L, d, brace, alts, end, ps);
    return;
  }
  parse_guards(first, brace, L, d, alts, end, ps);
}

// GuardedAlternative = "|" "otherwise" LetBefores | "|" Guard LetBefores (GuardedAlternatives | RootAlternative)
// parse_guarded_alternatives from the first guard's "|" on.
[[gnu::noinline]] void parse_guards(const Token& first, bool brace, std::vector<NodeDefWithLocals>& L,
                                    RhsDefiningSymbol& d, RhsAlts& alts, Lookahead& end, ParseState& ps) {
  ScratchList<GuardedExpr> G = scratchList<GuardedExpr>(ps);
  Token t = first;
  for (;;) {
    if (!is(t, TK::BarToken)) {
      build_rhs_alts(t, L, G, d, brace, alts, end, ps);
      return;
    }
    LinePos bar_pos = linePos(ps);
    Token u = next(SC::FunctionContext, ps);
    if (is(u, TK::OtherwiseToken)) {
      t = parse_let_befores(next(SC::FunctionContext, ps), brace, L, ps);
      continue;
    }
    if (is(u, TK::LetToken) && u.flag) {
      error("RHS", "No 'let!' in this version of Toval", ps);
      t = std::move(u);
      continue;
    }
    // See Note [The token that ends a right-hand side is passed on]
    Lookahead after_guard;
    PExpr guard_expr = parse_rhs_expression_with_token(u, after_guard, ps);
    std::vector<NodeDefWithLocals> L2;
    const Token w1 = take_after_let_befores(after_guard, brace, L2, ps);
    GuardedExpr alternative;
    Lookahead after_alternative;
    if (is(w1, TK::BarToken)) {
      const int32_t c0 = position(ps).fp_col;
      parse_guarded_alternatives(w1, brace, L2, d, alternative.ge_alts, after_alternative, ps);
      give_back(after_alternative, ps);
      const auto* ga = alternative.ge_alts.guarded();
      want_end_of_nested_guards(!(ga && !ga->default_alt), c0, ps);
    } else {
      build_root_alts(w1, L2, d, true, alternative.ge_alts, after_alternative, ps);
    }
    alternative.ge_node_defs = ArenaList<NodeDefWithLocals>(ps.bodyArena(), L);
    L.clear();
    t = take_after_let_befores(after_alternative, brace, L, ps);
    alternative.ge_guard = guard_expr;
    alternative.ge_ident = generated_line_ident(bar_pos.line, ps);
    alternative.ge_position = Position(std::move(bar_pos));
    G.push_back(std::move(alternative));
  }
}

// Note [The root alternative in its caller's frame]
// Nearly every right-hand side is a single root alternative without guards,
// and the way down from the right-hand side to its expression was a chain
// of small functions, each saving and restoring registers for the little it
// does. So the root alternative and build_root_alts are made in the frames
// of their callers, and the rare error of a missing defining symbol is
// reported out of line.

// RootAlternative = DefiningSymbol Expression RootExpressionEnd ["with" LocalDefinitions]
// The root alternative at t into root, when t is a defining symbol of d; d
// becomes exactly that symbol. end is given no token and receives the token
// after the alternative; see Note [The token that ends a right-hand side is
// passed on]. See Note [The root alternative in its caller's frame].
[[gnu::always_inline]] inline bool root_alternative(const Token& t, std::vector<NodeDefWithLocals>& L,
                                                    RhsDefiningSymbol& d, bool brace, ExprWithLocalDefs& root,
                                                    Lookahead& end, ParseState& ps) {
  if (!is_rhs_defining_token(d, t)) {
    back(ps);
    return false;
  }
  LinePos pos = linePos(ps);
  root.ewd_expr = parse_expression(false, end, ps);
  parse_root_expression(end, ps);
  LocalDefs locals;
  parse_optional_locals(TK::WithToken, brace, locals, end, ps);
  root.set(ps.bodyArena(), ArenaList<NodeDefWithLocals>(ps.bodyArena(), L), locals);
  root.ewd_position = Position(std::move(pos));
  d = exactSymbol(t);
  return true;
}

// The guarded alternatives G and the root alternative at t after them into
// alts; without guards the root alternative is required. end as for
// root_alternative.
void build_rhs_alts(const Token& t, std::vector<NodeDefWithLocals>& L, ScratchList<GuardedExpr>& G,
                    RhsDefiningSymbol& d, bool brace, RhsAlts& alts, Lookahead& end, ParseState& ps) {
  if (!G.empty()) {
    GuardedAltsFields guarded{G.arenaList(ps.bodyArena()), Optional<ExprWithLocalDefs>()};
    if (!root_alternative(t, L, d, brace, guarded.default_alt.emplace(), end, ps)) guarded.default_alt.reset();
    alts = GuardedAlts(ps.bodyArena(), guarded);
    return;
  }
  build_root_alts(t, L, d, brace, alts, end, ps);
}

// build_rhs_alts without guarded alternatives. See Note [The root
// alternative in its caller's frame].
[[gnu::always_inline]] inline void build_root_alts(const Token& t, std::vector<NodeDefWithLocals>& L,
                                                   RhsDefiningSymbol& d, bool brace, RhsAlts& alts, Lookahead& end,
                                                   ParseState& ps) {
  alts = RhsAlts();
  ExprWithLocalDefs& root = *alts.unguarded();
  if (!root_alternative(t, L, d, brace, root, end, ps)) no_root_alternative(t, root, ps);
}

// The root alternative that t does not start: the error, and an empty
// expression in root.
[[gnu::noinline]] void no_root_alternative(const Token& t, ExprWithLocalDefs& root, ParseState& ps) {
  LinePos pos = linePos(ps);
  error("RHS: root expression", t, "= <ExprWithLocals>", ps);
  root.ewd_expr = emptyExpr(ps);
  root.ewd_position = Position(std::move(pos));
}

// NestedGuardsEnd = [";"]
void want_end_of_nested_guards(bool has_root, int32_t c0, ParseState& ps) {
  if (!has_root) {
    error("nested guards", "sorry, but for the time being there is a default alternative for nested guards", ps);
    return;
  }
  Token t = next(SC::FunctionContext, ps);
  if (is(t, TK::EndOfFileToken)) {
    back(ps);
    return;
  }
  if (useLayout(ps)) {
    const int32_t c = position(ps).fp_col;
    const bool nested_guard_token =
        is(t, TK::EqualToken) || is(t, TK::BarToken) || is(t, TK::ArrowToken) || is(t, TK::SeqLetToken);
    if (c < c0 || (c == c0 && nested_guard_token))
      back(ps);
    else
      error("nested guards", t, "=, ->, | or # at offside position, or end of function definition", ps);
    return;
  }
  if (!is(t, TK::SemicolonToken)) back(ps);
}

// RootExpressionEnd = [";"] NewDefinition | (a token that ends the expression, left unread)
// The end of a root expression, whose next token is in end or in the
// stream; the token after the end is left in end. See Note [The token that
// ends a right-hand side is passed on].
inline void parse_root_expression(Lookahead& end, ParseState& ps) {
  // Nearly every root expression ends at the layout's end of its
  // definition: that test is made inline, the others out of line.
  if (!skipping(ps) && look_at_next(end, ps).kind == TK::NewDefinitionToken && useLayout(ps)) {
    end.delivered = false;
    return;
  }
  parse_other_root_expression_end(end, ps);
}

// RootExpressionEnd = [";"] NewDefinition | (a token that ends the expression, left unread)
// parse_root_expression for any other end; the token in end, if any, is
// looked at again where it stands.
[[gnu::noinline]] void parse_other_root_expression_end(Lookahead& end, ParseState& ps) {
  if (skipping(ps)) {
    give_back(end, ps);
    // While skipping, the skip ends at an end token: this never writes.
    want_end_of_definition("root expression", ps);
    return;
  }
  // The token is looked at where it stands in end: one that ends the
  // expression stays there for what follows.
  const TK k = look_at_next(end, ps).kind;
  if (useLayout(ps)) {
    switch (k) {
      case TK::NewDefinitionToken: end.delivered = false; return;
      case TK::SemicolonToken: {
        if (is(deliver_into(end, SC::FunctionContext, ps), TK::NewDefinitionToken)) end.delivered = false;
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
      case TK::CurlyCloseToken: return;
      default: break;
    }
  } else {
    switch (k) {
      case TK::SemicolonToken: end.delivered = false; return;
      case TK::CurlyCloseToken:
      case TK::EqualToken:
      case TK::ArrowToken:
      case TK::SeqLetToken:
      case TK::WhereToken:
      case TK::WithToken:
      case TK::BarToken:
      case TK::EndOfFileToken: return;
      default: break;
    }
  }
  end.delivered = false;
  error("root expression", end.token, "end of root expression", ps);
  // The error above starts the skip, which ends at an end token: this never
  // writes "root expression" a second time.
  want_end_of_definition("root expression", ps);
}

// OptionalLocals = [("where" | "with") LocalDefinitions]
// The local definitions introduced by the token, or none, into locals; see
// Note [Right-hand sides built in place]. The next token is in end or in the
// stream; the token after the locals is left in end. See Note [The token
// that ends a right-hand side is passed on].
inline void parse_optional_locals(TK introducing, bool brace, LocalDefs& locals, Lookahead& end, ParseState& ps) {
  const TK k = look_at_next(end, ps).kind;
  if (k == introducing || (k == TK::CurlyOpenToken && !useLayout(ps) && brace)) {
    // Local definitions are rare after a right-hand side: reading them
    // stays out of line.
    parse_present_locals(k == introducing, locals, end, ps);
    return;
  }
  locals = LocalParsedDefs{};
}

// ("where" | "with") LocalDefinitions
// The local definitions that the token in end starts: the token that
// introduces them (introduced), taken, or their "{", given back.
[[gnu::noinline]] void parse_present_locals(bool introduced, LocalDefs& locals, Lookahead& end, ParseState& ps) {
  if (introduced)
    take_next(end, ps);
  else
    give_back(end, ps);
  want_local_definitions(locals, ps);
}

// LocalDefinitions = BeginGroup {Definition} EndOfLocals
LocalDefs want_local_definitions(ParseState& ps) {
  LocalDefs locals;
  want_local_definitions(locals, ps);
  return locals;
}

// LocalDefinitions = BeginGroup {Definition} EndOfLocals
void want_local_definitions(LocalDefs& locals, ParseState& ps) {
  DepthGuard guard(ps);
  if (guard.tooDeep()) {
    locals = LocalParsedDefs{};
    return;
  }
  want_begin_group("local definitions", ps);
  ScratchList<PDef> defs = scratchList<PDef>(ps);
  {
    // Collection makes functions and bindings of the local definitions'
    // records, so they go with the bodies.
    struct LocalScope {
      explicit LocalScope(ParseState& state) : ps(state), saved(state.ps_in_local) { ps.ps_in_local = true; }
      ~LocalScope() { ps.ps_in_local = saved; }
      LocalScope(const LocalScope&) = delete;
      LocalScope& operator=(const LocalScope&) = delete;
      ParseState& ps;
      bool saved;
    } local(ps);
    parse_definitions_onto(PC_Implementation, defs, nullptr, ps);
  }
  want_end_of_locals(ps);
  locals = LocalParsedDefs{ArenaList<PDef>(ps.bodyArena(), defs.begin(), defs.size())};
}

// LetDefinition = SimplePattern "=" Expression RootExpressionEnd ["with" LocalDefinitions]
bool parse_let_definition(bool strict, bool brace, NodeDefWithLocals& def, ParseState& ps) {
  PExpr pattern = nullptr;
  if (!parse_optional_simple_lhs_expression(pattern, ps)) {
    def = NodeDefWithLocals{strict, Bind<PExpr, PExpr>{emptyExpr(ps), emptyExpr(ps)}, LocalParsedDefs{}, Position()};
    return false;
  }
  want(SC::FunctionContext, "let definition", TK::EqualToken, ps);
  LinePos pos = linePos(ps);
  // See Note [The token that ends a right-hand side is passed on]
  Lookahead end;
  PExpr e = parse_expression(false, end, ps);
  parse_root_expression(end, ps);
  LocalDefs with;
  parse_optional_locals(TK::WithToken, brace, with, end, ps);
  give_back(end, ps);
  def = NodeDefWithLocals{strict, Bind<PExpr, PExpr>{e, pattern}, std::move(with), Position(std::move(pos))};
  return true;
}

// EndOfLocals = EndGroup | "}" [";"]
void want_end_of_locals(ParseState& ps) {
  Token t = next(SC::FunctionContext, ps);
  if (useLayout(ps)) {
    if (is(t, TK::EndOfFileToken) || is(t, TK::InToken)) {
      back(ps);
      return;
    }
    if (is(t, TK::EndGroupToken)) return;
    error("local definitions", t, "end of locals with layout", ps);
    return;
  }
  if (is(t, TK::CurlyCloseToken)) {
    Token u = next(SC::FunctionContext, ps);
    if (!is(u, TK::SemicolonToken)) back(ps);
    return;
  }
  error("local definitions", t, "end of locals without layout, },", ps);
}

// ===========================================================================
// Code blocks

// CodeRhs = CodeBlock CodeRhsEnd
Rhs parse_code_rhs(ParseState& ps) {
  PExpr code = parse_code_block(ps);
  LinePos pos = linePos(ps);
  parse_code_rhs_end(ps);
  return Rhs{RhsAlts(UnGuardedExpr{ExprWithLocalDefs{code, LocalParsedDefs{}, Position(std::move(pos))}}),
             LocalParsedDefs{}};
}

// CodeBlock = ["inline"] CodeText | "(" CodeBindings ")" "(" CodeBindings ")" CodeText
PExpr parse_code_block(ParseState& ps) {
  Token t = next(SC::CodeContext, ps);
  if (is(t, TK::CodeBlockToken)) return mk(PE_ABC_Code(ps.ps_arena, {codeBlockLines(t), false}), ps);
  if (is(t, TK::InlineToken)) {
    Token u = next(SC::CodeContext, ps);
    if (is(u, TK::CodeBlockToken)) return mk(PE_ABC_Code(ps.ps_arena, {codeBlockLines(u), true}), ps);
    error("inline code", u, "code block", ps);
    return mk(PE_ABC_Code(ps.ps_arena, {{}, true}), ps);
  }
  if (is(t, TK::OpenToken)) {
    std::vector<Bind<std::string, Ident>> in = parse_code_bindings(true, ps);
    want(SC::CodeContext, "input bindings of code block", TK::CloseToken, ps);
    want(SC::CodeContext, "output bindings of code block", TK::OpenToken, ps);
    std::vector<Bind<std::string, Ident>> out = parse_code_bindings(false, ps);
    want(SC::CodeContext, "output bindings of code block", TK::CloseToken, ps);
    Token u = next(SC::CodeContext, ps);
    if (is(u, TK::CodeBlockToken))
      return mk(PE_Any_Code(ps.ps_arena, {std::move(in), std::move(out), codeBlockLines(u)}), ps);
    error("code rhs (any code)", u, "code block", ps);
    return mk(PE_Any_Code(ps.ps_arena, {std::move(in), std::move(out), {}}), ps);
  }
  error("code rhs", t, "<code rhs>", ps);
  return emptyExpr(ps);
}

// CodeBindings = [Ident ("=" | "=:") Ident {"," Ident ("=" | "=:") Ident}]
std::vector<Bind<std::string, Ident>> parse_code_bindings(bool input, ParseState& ps) {
  std::vector<Bind<std::string, Ident>> bindings;
  for (;;) {
    Token t = next(SC::CodeContext, ps);
    if (is(t, TK::IdentToken)) {
      Token eq = next(SC::CodeContext, ps);
      if (!is(eq, TK::EqualToken) && !is(eq, TK::DefinesColonToken)) {
        error("bindings in code block", eq, "= or =:", ps);
        return bindings;
      }
      Token value = next(SC::CodeContext, ps);
      if (!is(value, TK::IdentToken)) {
        error("bindings in code block", value, "value", ps);
        return bindings;
      }
      bindings.push_back(Bind<std::string, Ident>{std::string(value.text), ident(t.text, IC_Expression{}, ps)});
      Token u = next(SC::CodeContext, ps);
      if (!is(u, TK::CommaToken)) {
        back(ps);
        return bindings;
      }
      continue;
    }
    if (is(t, TK::CloseToken)) {
      if (input) {
        back(ps);
      } else {
        error("code bindings", t, "output bindings", ps);
      }
      return bindings;
    }
    error("bindings in code block", t, "identifier", ps);
    return bindings;
  }
}

// CodeRhsEnd = EndOfDefinition | [";"]
void parse_code_rhs_end(ParseState& ps) {
  if (useLayout(ps)) {
    want_end_of_definition("code rhs", ps);
    return;
  }
  Token t = next(SC::FunctionContext, ps);
  if (!is(t, TK::SemicolonToken)) back(ps);
}

// ===========================================================================
// Imports, and the ends of definitions and groups

// ModuleName = Ident | UnderscoreIdent
std::string want_module_name(ParseState& ps) {
  Token t = next(SC::GeneralContext, ps);
  if (is(t, TK::IdentToken) || is(t, TK::UnderscoreIdentToken)) return std::string(t.text);
  error("String", t, "module name", ps);
  return std::string();
}

// Ident
std::string want_identifier(ParseState& ps) {
  Token t = next(SC::GeneralContext, ps);
  if (is(t, TK::IdentToken)) return std::string(t.text);
  error("String", t, "identifier", ps);
  return std::string();
}

// Import = "import" ModuleName {"," ModuleName} EndOfDefinition
std::vector<Import> parse_imports(ParseState& ps) {
  std::vector<Ident> modules;
  for (;;) {
    modules.push_back(ident(want_module_name(ps), IC_Module{}, ps));
    Token t = next(SC::FunctionContext, ps);
    if (!is(t, TK::CommaToken)) {
      back(ps);
      break;
    }
  }
  LinePos pos = linePos(ps);
  want_end_of_definition("imports", ps);
  std::vector<Import> imports;
  imports.reserve(modules.size());
  for (const Ident& m : modules) imports.push_back(Import{m, {}, Position(pos)});
  return imports;
}

// FromImport = "from" ModuleName "import" ImportItem {"," ImportItem} EndOfDefinition
Import parse_from_imports(ParseState& ps) {
  Ident module = ident(want_module_name(ps), IC_Module{}, ps);
  want(SC::GeneralContext, "from imports", TK::ImportToken, ps);
  LinePos pos = linePos(ps);
  std::vector<ImportDeclaration> items;
  for (;;) {
    Token t = next(SC::GeneralContext, ps);
    items.push_back(parse_import_item(t, ps));
    Token u = next(SC::GeneralContext, ps);
    if (!is(u, TK::CommaToken)) {
      back(ps);
      break;
    }
  }
  want_end_of_definition("from imports", ps);
  return Import{module, std::move(items), Position(std::move(pos))};
}

// ImportCode = "import" "code" "from" ["library"] String {"," ["library"] String} EndOfDefinition
std::vector<ImportedObject> parse_import_code(ParseState& ps) {
  want(SC::GeneralContext, "import code declaration", TK::FromToken, ps);
  std::vector<ImportedObject> objects;
  for (;;) {
    Token t = next(SC::GeneralContext, ps);
    bool library = false;
    if (is(t, TK::IdentToken) && t.text == "library") {
      library = true;
      t = next(SC::GeneralContext, ps);
    }
    objects.push_back(ImportedObject{library, wantImportCodeString(t, ps)});
    Token u = next(SC::GeneralContext, ps);
    if (!is(u, TK::CommaToken)) {
      back(ps);
      break;
    }
  }
  want_end_of_definition("import code declaration", ps);
  return objects;
}

// String
std::string wantImportCodeString(const Token& t, ParseState& ps) {
  if (is(t, TK::StringToken)) return std::string(t.text);
  error("import code declaration", t, "imported item", ps);
  return std::string();
}

// Note [The rest of a definition nested too deeply]
// A construct given up for its depth leaves the parser as deep inside the
// definition as the limit, and the source deeper still: the brackets and
// groups opened past the limit close one after another behind it. Were
// parsing to take up again at the end of the innermost definition, the
// definitions around it would meet those closing tokens and report them,
// a message or two per level for as many levels as the source has. So
// after such a stop no inner definition ends the skip: the parser stays in
// the skipping mode until it is back in the global definition that holds
// the construct (a class or instance with its members counts as one) with
// no construct open (ps_nesting 0) and no list of members (ps_member_lists
// 0), or in the loop over the global definitions, and skips from there to
// the next definition of the level that definition began at.
//
// With the layout rule the level is the number of groups open for the
// parser when the definition began (open_layout_groups). The next
// definition of the level is a NewDefinitionToken with no more groups open,
// or, once the last inner group has closed, a token no further right than
// the column of the level's group (the layout rule marks a new definition
// after closed groups only when an "of" opened the last of them); an
// EndGroupToken that closes the level ends it too. Without the layout rule
// the level is the number of curly brackets scanned and not closed when the
// definition began: the next definition is after a ";" with no more open,
// and a "}" that closes the level ends it.

// The rest of the outermost definition after a construct nested too deeply,
// up to the next definition of its level. See Note [The rest of a
// definition nested too deeply].
void skip_rest_of_deep_definition(ParseState& ps) {
  stop_skipping(ps);
  ps.ps_nesting_stopped = false;
  // The groups open for the parser after the last of a run of
  // EndGroupTokens, -1 outside a run. The token that closes groups puts
  // the EndGroupTokens of them all in front of itself, so a run is counted
  // once, at its first token, and then one by one.
  int32_t groups = -1;
  for (;;) {
    const Token t = next(SC::FunctionContext, ps);
    if (is(t, TK::EndOfFileToken)) {
      back(ps);
      return;
    }
    if (!useLayout(ps)) {
      const int64_t braces = ps.ps_scan_state.ss_open_braces;
      if (is(t, TK::SemicolonToken) && braces <= ps.ps_definition_braces) return;
      if (is(t, TK::CurlyCloseToken) && braces < ps.ps_definition_braces) {
        back(ps);
        return;
      }
      continue;
    }
    if (!is(t, TK::EndGroupToken)) {
      groups = -1;
      if (is(t, TK::NewDefinitionToken) && open_layout_groups(ps.ps_scan_state) <= ps.ps_definition_groups) return;
      continue;
    }
    groups = groups < 0 ? open_layout_groups(ps.ps_scan_state) : groups - 1;
    if (groups < ps.ps_definition_groups) {
      back(ps);
      return;
    }
    if (groups == ps.ps_definition_groups) {
      // The last inner group closed: the token after it begins the next
      // definition when it stands no further right than the group's
      // column, where the definitions of the group begin.
      const Token u = next(SC::FunctionContext, ps);
      const bool layout_token =
          is(u, TK::NewDefinitionToken) || is(u, TK::EndGroupToken) || is(u, TK::EndOfFileToken);
      const int32_t column = position(ps).fp_col;
      back(ps);
      const std::vector<OffsideGroup>& stack = ps.ps_scan_state.ss_offsides;
      const size_t level = static_cast<size_t>(ps.ps_definition_groups);
      const bool begins_next = !layout_token && (stack.size() < level || column <= stack[level - 1].og_column);
      if (begins_next) return;
      // An EndGroupToken may begin a run of its own.
      if (is(u, TK::EndGroupToken)) groups = -1;
    }
  }
}

// EndOfDefinition = NewDefinition | ";" [NewDefinition] | (an end left unread)
// See Note [Where skipping stops].
void want_end_of_definition(std::string_view context, ParseState& ps) {
  // See Note [The rest of a definition nested too deeply]
  if (ps.ps_nesting_stopped) {
    if (ps.ps_nesting == 0 && ps.ps_member_lists == 0) skip_rest_of_deep_definition(ps);
    return;
  }
  // Note [Where skipping stops]
  // After an error the rest of the definition is skipped up to the next
  // token that can end a definition. With the layout rule these are the
  // layout tokens and the end of the file; without it the layout tokens never
  // come, so ";" and "}" (the ends of a definition there) stop the skip too,
  // and the skip does not run on to the end of the file.
  std::string_view ctx = context;
  for (;;) {
    const bool layout = useLayout(ps);
    Token t;
    if (skipping(ps)) {
      stop_skipping(ps);
      for (;;) {
        t = next(SC::FunctionContext, ps);
        if (is(t, TK::NewDefinitionToken) || is(t, TK::EndGroupToken) || is(t, TK::EndOfFileToken)) break;
        if (!layout && (is(t, TK::SemicolonToken) || is(t, TK::CurlyCloseToken))) break;
      }
    } else {
      t = next(SC::FunctionContext, ps);
    }
    if (layout) {
      switch (t.kind) {
        case TK::NewDefinitionToken: return;
        case TK::EndOfFileToken:
        case TK::EndGroupToken:
        case TK::InToken:
        case TK::WhereToken:
        case TK::BarToken:
        case TK::EqualToken:
        case TK::ArrowToken:
        case TK::SeqLetToken: back(ps); return;
        case TK::SemicolonToken: {
          Token u = next(SC::FunctionContext, ps);
          if (!is(u, TK::NewDefinitionToken)) back(ps);
          return;
        }
        default: break;
      }
    } else {
      if (is(t, TK::SemicolonToken)) return;
      if (is(t, TK::CurlyCloseToken) || is(t, TK::EndOfFileToken)) {
        back(ps);
        return;
      }
    }
    error(ctx, t, "end of definition", ps);
    // A second round, whose report would have no context, is never written:
    // the skip after the first report only stops at a token that ends a
    // definition.
    ctx = std::string_view();
  }
}

// Dots = [".."]
std::pair<bool, Token> want_optional_dot_dot(ParseState& ps) {
  Token t = next(SC::FunctionContext, ps);
  if (is(t, TK::DotDotToken)) return {true, next(SC::FunctionContext, ps)};
  return {false, std::move(t)};
}

// Dots = [".."]
bool want_function_dot_dot(ParseState& ps) {
  Token t = next(SC::FunctionContext, ps);
  if (is(t, TK::DotDotToken)) return true;
  back(ps);
  return false;
}

// ImportItem = "::" TypeItem | "class" ClassItem | "instance" Ident InstanceHead | Ident Dots
ImportDeclaration parse_import_item(const Token& t, ParseState& ps) {
  switch (t.kind) {
    case TK::DoubleColonToken: {
      // TypeItem = ConstructorName Dots [("(" | "{") Names]
      const std::string_view name = wantConstructorName("import type", ps);
      Ident type = ident(name, IC_Type{}, ps);
      auto [flag, u] = want_optional_dot_dot(ps);
      if (is(u, TK::OpenToken)) {
        auto conses = parse_import_item_list(IC_Expression{}, ImportedName::Constructor, TK::CloseToken, ps);
        return ID_Type{ImportedIdent{type, flag}, Yes(std::move(conses))};
      }
      if (is(u, TK::CurlyOpenToken)) {
        auto fields = parse_import_item_list(IC_Field{type}, ImportedName::Field, TK::CurlyCloseToken, ps);
        return ID_Record{ImportedIdent{type, flag}, Yes(std::move(fields))};
      }
      back(ps);
      return ID_Type{ImportedIdent{type, flag}, Optional<std::vector<ImportedIdent>>()};
    }
    case TK::ClassToken: {
      // ClassItem = Ident Dots ["(" Names]
      std::string name = want_identifier(ps);
      Ident cls = ident(name, IC_Class{}, ps);
      auto [flag, u] = want_optional_dot_dot(ps);
      if (is(u, TK::OpenToken)) {
        auto members = parse_import_item_list(IC_Expression{}, ImportedName::Any, TK::CloseToken, ps);
        return ID_Class{ImportedIdent{cls, flag}, Yes(std::move(members))};
      }
      back(ps);
      return ID_Class{ImportedIdent{cls, flag}, Optional<std::vector<ImportedIdent>>()};
    }
    case TK::InstanceToken: {
      std::string name = want_identifier(ps);
      std::vector<TypeP> types;
      TypeP type = nullptr;
      if (trySimpleType(type, ps)) {
        types.push_back(type);
        while (trySimpleType(type, ps)) types.push_back(type);
      } else {
        Token u = next(SC::GeneralContext, ps);
        error("wantList of instance types", u, "instance types", ps);
        types.push_back(type ? type : typeError(ps));
      }
      Ident cls = ident(name, IC_Class{}, ps);
      Ident instance = ident(name, IC_Instance{types}, ps);
      std::vector<TypeContext> context = optionalContext(ps);
      return ID_Instance{ImportedIdent{cls, false}, instance, std::move(types), std::move(context)};
    }
    case TK::IdentToken: {
      Ident f = ident(t.text, IC_Expression{}, ps);
      return ID_Function{ImportedIdent{f, want_function_dot_dot(ps)}};
    }
    default:
      error("from import", t, "imported item", ps);
      return ID_Function{ImportedIdent{ident("dummy", IC_Expression{}, ps), false}};
  }
}

// Names = ".." Closing | Name Dots {"," Name Dots} Closing, a Name as reader says
std::vector<ImportedIdent> parse_import_item_list(const IdentClass& c, ImportedName reader, TK closing,
                                                  ParseState& ps) {
  Token t = next(SC::FunctionContext, ps);
  if (is(t, TK::DotDotToken)) {
    want(SC::FunctionContext, "import declaration", closing, ps);
    return {};
  }
  back(ps);
  std::vector<ImportedIdent> items;
  for (;;) {
    std::string name = reader == ImportedName::Constructor ? std::string(wantConstructorName("import type (..)", ps))
                       : reader == ImportedName::Field     ? std::string(wantLowerCaseName("import record fields", ps))
                                                           : want_identifier(ps);
    Ident id = ident(name, c, ps);
    auto [flag, u] = want_optional_dot_dot(ps);
    items.push_back(ImportedIdent{id, flag});
    if (is(u, TK::CommaToken)) continue;
    if (!is(u, closing)) error("ImportDeclaration", u, toString(Token(closing)), ps);
    return items;
  }
}

// BeginGroup = "{", without the layout rule
void want_begin_group(std::string_view context, ParseState& ps) {
  if (useLayout(ps)) return;
  Token t = next(SC::FunctionContext, ps);
  if (!is(t, TK::CurlyOpenToken)) error(context, t, "begin group without layout, {,", ps);
}

// EndOfGroup = EndGroup | "}" [";"]
void want_end_of_group(std::string_view context, ParseState& ps) {
  Token t = next(SC::FunctionContext, ps);
  if (is(t, TK::EndOfFileToken)) {
    back(ps);
    return;
  }
  if (useLayout(ps)) {
    if (is(t, TK::EndGroupToken)) return;
    if (is(t, TK::InToken)) {
      back(ps);
      return;
    }
    error(context, t, "end of group with layout", ps);
    return;
  }
  if (is(t, TK::CurlyCloseToken)) {
    Token u = next(SC::FunctionContext, ps);
    if (!is(u, TK::SemicolonToken)) back(ps);
    return;
  }
  error(context, t, "end of group without layout, },", ps);
}

}  // namespace

// ===========================================================================
// Module parsing

ParseModuleResult unread_module(const Ident& module_ident) {
  ParseModuleResult result;
  result.ok = false;
  result.module.mod_name = module_ident;
  result.module.mod_kind = MK_None;
  return result;
}

std::string module_file_name(std::string_view name, bool is_implementation) {
  return std::string(name) + (is_implementation ? ".ovi" : ".ovd");
}

namespace {

void check_module_name(const std::string& header_name, std::string_view requested, const std::string& file_name,
                       ParseState& ps) {
  if (header_name == requested) return;
  const FilePosition pos = parse_get_position(ps);
  ps.ps_error.pea_file << "Error [" << file_name << "," << pos.fp_line << "]: module name \"" << header_name
                       << "\" does not match file name: \"" << file_name << "\"\n";
  ps.ps_error.pea_ok = false;
}

}  // namespace

// Note [Room for a module's names made ahead]
// The identifier table doubles as names come, and each doubling moves every
// entry and takes fresh memory; in a large module the intermediate tables
// cost more than the last one. So the table is given room ahead for the
// names the module may bring, estimated from its size: a module whose every
// definition brings names of its own has about one new name per 45 bytes,
// and ordinary modules have fewer, which leaves room unused (a few bytes of
// index per name) but never changes an entry.
constexpr size_t kSourceBytesPerNewName = 48;
// See Note [The definitions of a module keep the stack's storage]
constexpr size_t kSourceBytesPerGlobalDefinition = 64;

ParseModuleResult parse_opened_module(OpenedScanner opened, const Ident& module_ident, bool is_implementation,
                                      HashTable& hash_table, bool support_generics, File& error_file, Arena& arena,
                                      const PredefinedIdents& predefined, Arena* body_arena,
                                      Arena* late_body_arena) {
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
    error_file << "Error [" << file_name << "," << pos.fp_line << "]: incorrect module header\n";
    set_hash_table_mark(hash_table, 0);
    result.ok = false;
    return result;
  }
  // See Note [Room for a module's names made ahead]
  reserveIdentsInHashTable(hash_table, scan_source_bytes(scan) / kSourceBytesPerNewName);
  ParseState ps{std::move(scan), ParseErrorAdmin{error_file, true}, false, hash_table, support_generics, arena,
                predefined};
  // See Note [Global definitions in an arena of their own]
  ps.ps_global_arena = arena.make<Arena>();
  ps.ps_body_arena = body_arena;
  if (body_arena != nullptr) ps.ps_late_body_arena = late_body_arena;
  result.global_definitions = ps.ps_global_arena;
  check_module_name(header.name, module_ident.id_name.view(), file_name, ps);
  result.module.mod_name = stringToIdent(header.name, IC_Module{}, ps);
  read_header_terminator(ps);
  // See Note [The definitions of a module keep the stack's storage]
  ps.ps_scratch.of<PDef>().reserve(scan_source_bytes(ps.ps_scan_state) / kSourceBytesPerGlobalDefinition);
  DefinitionCounter counter;
  result.module.mod_defs = parse_definitions(initial_parse_context(is_implementation), counter, ps);
  result.counts = counter.counts();
  close_scanner(ps.ps_scan_state);
  set_hash_table_mark(hash_table, 0);
  result.ok = ps.ps_error.pea_ok;
  return result;
}

// Note [A module file whose read fails]
// A module file that opens may still fail to be read (EIO from a failing
// disk, or a file of the system's that only looks regular). Its text would
// end where the read failed, and the module would be checked without the
// rest, or, with nothing read, be reported as having an incorrect header.
// Its file is read whole before its header is looked for, and a failed
// read is reported as a file that could not be read, with the system's
// reason, in the frame of a module file that is not a regular file.
ParseModuleResult parse_module(const Ident& module_ident, const Position& import_position, bool is_implementation,
                               ReaderContext& rc) {
  const SearchPaths& search_paths = rc.search_paths;
  File& error_file = rc.error_file;
  const std::string file_name = module_file_name(module_ident.id_name.view(), is_implementation);
  std::optional<OpenedScanner> opened = open_scanner(file_name, search_paths, rc.file_time);
  // See Note [A module file whose read fails]
  const int read_error = opened ? scan_read_error(opened->scan_state) : 0;
  if (!opened || read_error != 0) {
    error_file << "Error ";
    write_position(error_file, import_position);
    if (read_error != 0) {
      close_scanner(opened->scan_state);
      error_file << ": " << find_module_file(file_name, search_paths).value_or(file_name)
                 << " could not be read: " << std::strerror(read_error) << "\n";
    } else if (const std::optional<std::string> refused = refused_module_file(file_name, search_paths)) {
      error_file << ": " << *refused << " could not be read: not a regular file\n";
    } else {
      error_file << ": " << file_name << " could not be imported\n";
    }
    return unread_module(module_ident);
  }
  return parse_opened_module(std::move(*opened), module_ident, is_implementation, rc.hash_table, rc.support_generics,
                             error_file, rc.arena, rc.predefined_idents, rc.body_arena, rc.late_body_arena);
}

}  // namespace ovc
