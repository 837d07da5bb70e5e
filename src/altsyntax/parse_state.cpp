// The parser state of the alternative syntax: the layout rule through which
// every token is fetched, the parse messages, the required tokens, the
// backtracking over the undo log, and the identifiers.

#include <algorithm>

#include "altsyntax/parse_private.h"

namespace ovc::altsyntax_detail {

using K = AltTokenKind;

// Note [Parsers over one state]
// A parser takes the state and gives back its value with the state
// changed. The state is threaded through every step in order and never
// copied, so it is one record passed by reference, and a parser is a
// callable from State& to its value; the combinators make such callables
// from others, and the grammar calls them in the order of the text. A
// parser that yields the failure value of its type has consumed nothing,
// unless the grammar wraps it in protect, which gives the tokens back from
// the undo log.

State initial_state(AltTokenList tokens, std::string file_name, bool implementation, HashTable& hash_table,
                    File& error_file, Arena& arena, const PredefinedIdents* predefined) {
  IdentName position_file = arena.name(file_name);
  return State{std::move(file_name), implementation, TokenCells(std::move(tokens)), {0}, {}, error_file,
               false, true, hash_table, 0, arena, position_file, predefined, nullptr, {-1, -1}, {}};
}

// ===========================================================================
// Messages

LineAndColumn getLineAndColumn(State& s) { return s.tokens.front().position; }

namespace {

void write_message(const char* frame, std::string_view message, State& s) {
  const LineAndColumn lc = getLineAndColumn(s);
  s.error_file << frame << s.file_name << "," << lc.lc_line << ";" << lc.lc_column << "]: " << message << "\n";
}

}  // namespace

void token_error(std::string_view message, State& s) {
  if (s.error_reported) return;
  write_message("Parse error [", message, s);
  s.error_reported = true;
  s.ok = false;
}

// Warnings are written only for a module read as an implementation module:
// the same file is read as its own definition module too, and warns once.
//
// Note [A warning written once where the parse goes back]
// A declaration may be read more than once from its first token: as a
// pattern binding, then as an infix and then as a prefix left-hand side.
// The messages of an attempt that is given up stay written, so a warning of
// its first pattern would come once per attempt, at the same token. A
// warning that repeats the one just written, at the same place, is
// dropped.
void token_warning(std::string_view message, State& s) {
  if (s.error_reported || !s.implementation) return;
  const LineAndColumn at = getLineAndColumn(s);
  if (at.lc_line == s.last_warning_at.lc_line && at.lc_column == s.last_warning_at.lc_column &&
      message == s.last_warning)
    return;
  s.last_warning_at = at;
  s.last_warning = message;
  write_message("Parse warning [", message, s);
}

// ===========================================================================
// The layout rule

void skip_tok_at_end(State& s) { token_error("no more token", s); }

void add_to_stack(int32_t column, State& s) {
  s.contexts.push_back(column);
  s.taken.push_back(AltTokenCell{s.tokens.front().position, AltToken{K::Pop}});
}

void dec_stack(State& s) {
  if (s.contexts.size() == 1) {
    token_error("missing curly open", s);
    return;
  }
  const int32_t m = s.contexts.back();
  s.contexts.pop_back();
  s.taken.push_back(AltTokenCell{s.tokens.front().position, AltToken{K::Push, m}});
}

void apply_under_layout(const Consume& consume, State& s) {
  switch (consume.kind) {
    case Consume::Identity:
      return;
    case Consume::SkipTok:
      skip_tok(s);
      return;
    case Consume::DecStack:
      dec_stack(s);
      return;
    case Consume::SkipTokAndDecStack:
      skip_tok(s);
      dec_stack(s);
      return;
    case Consume::SkipTokAndPush:
      skip_tok(s);
      add_to_stack(consume.column, s);
      return;
  }
}

// Note [End of file inside a written brace]
// At the end of the file inside a context that a written "{" opened, the
// layout rule reports what is missing ("no more token", which the attempt
// to consume the end of the file gives, and "Note 5") and then delivers a
// "}" that closes that context, as if it had been written. So each wanted
// "}" closes one context, the contexts come down to the bottom one, and the
// parser meets End_Of_File in the end; the report comes again at every
// fetch until then, but only the first parse error of a module is written.
Fetched get_a_token_under_layout(State& s) {
  for (;;) {
    const int32_t m = s.contexts.back();
    const AltTokenCell& cell = s.tokens.front();
    const int32_t n = cell.position.lc_column;
    switch (cell.token.kind) {
      case K::Newline:
        if (n == m) return {AltToken{K::Semicolon_Token}, {Consume::SkipTok}};
        if (n < m) return {AltToken{K::CurlyClose_Token}, {Consume::DecStack}};
        skip_tok(s);
        continue;
      case K::Begin_Group:
        if (n > m) return {AltToken{K::CurlyOpen_Token}, {Consume::SkipTokAndPush, n}};
        skip_tok(s);
        token_error("Note 3", s);
        continue;
      case K::End_Of_File:
        if (m != 0) return {AltToken{K::CurlyClose_Token}, {Consume::DecStack}};
        if (s.contexts.size() == 1) return {AltToken{K::End_Of_File}, {Consume::Identity}};
        // See Note [End of file inside a written brace]
        skip_tok(s);
        token_error("Note 5", s);
        return {AltToken{K::CurlyClose_Token}, {Consume::DecStack}};
      case K::CurlyClose_Token:
        if (s.contexts.size() == 1) {
          skip_tok(s);
          token_error("missing curly open", s);
          continue;
        }
        if (m == 0) return {AltToken{K::CurlyClose_Token}, {Consume::SkipTokAndDecStack}};
        skip_tok(s);
        token_error("Note 2", s);
        continue;
      case K::Error_Token: {
        const std::string_view text = cell.token.text;
        skip_tok(s);
        if (text == "Qualified name")
          token_warning(text, s);
        else
          token_error(text, s);
        continue;
      }
      case K::CurlyOpen_Token:
        return {AltToken{K::CurlyOpen_Token}, {Consume::SkipTokAndPush, 0}};
      default:
        return {cell.token, {Consume::SkipTok}};
    }
  }
}

// ===========================================================================
// Required tokens

bool try_token_under_layout(const AltToken& t, State& s) {
  Fetched f = get_a_token_under_layout(s);
  if (!(f.token == t)) return false;
  apply(f.consume, s);
  return true;
}

void want_token(AltTokenKind t, State& s) {
  Fetched f = get_a_token(s);
  if (f.token == AltToken{t}) {
    apply(f.consume, s);
    return;
  }
  if (t == K::CurlyClose_Token) {
    dec_stack(s);
    return;
  }
  expected(token_text(AltToken{t}), s);
}

namespace {

// The failure value of token-valued results, which the skipping of
// expected leaves where it stands.
bool is_empty_char_token(const AltToken& t) { return t.kind == K::Char_Token && t.text.empty(); }

}  // namespace

// Note [What a missing item consumes]
// The report of a missing item takes the token found and the token after
// it out of the way, so that the parse goes on past the place where it
// went wrong; the message is written after the first of them is consumed,
// so it stands at the position of the token after it. At the end of the
// file nothing moves: consuming End_Of_File changes nothing.
void expected(std::string_view what, State& s) {
  Fetched y = get_a_token(s);
  if (!is_empty_char_token(y.token)) apply(y.consume, s);
  std::string message(what);
  message += " expected instead of ";
  message += token_text(y.token);
  token_error(message, s);
  Fetched z = get_a_token(s);
  if (!is_empty_char_token(z.token)) apply(z.consume, s);
}

// ===========================================================================
// Backtracking

void UndoLog::grow() { cells_.resize(std::max<size_t>(64, 2 * cells_.size())); }

int32_t remember(State& s) {
  const int32_t n = s.counter++;
  s.taken.push_back(AltTokenCell{s.tokens.front().position, AltToken{K::Mark, n}});
  return n;
}

void tokens_back(int32_t mark, State& s) {
  for (;;) {
    if (s.taken.empty()) {
      token_error("tokens_back", s);
      return;
    }
    const AltTokenCell entry = s.taken.back();
    s.taken.pop_back();
    switch (entry.token.kind) {
      case K::Mark:
        if (entry.token.value == mark) return;
        break;
      case K::Push:
        s.contexts.push_back(entry.token.value);
        break;
      case K::Pop:
        if (s.contexts.size() > 1) s.contexts.pop_back();
        break;
      default:
        s.tokens.push_front(entry);
        break;
    }
  }
}

void rewind_to(int32_t mark, State& s) {
  tokens_back(mark, s);
  s.taken.push_back(AltTokenCell{s.tokens.front().position, AltToken{K::Mark, mark}});
}

// ===========================================================================
// Identifiers

namespace {

std::string_view text_of(const AltToken& t, AltTokenKind kind) { return t.kind == kind ? t.text : std::string_view(); }

}  // namespace

std::string_view get_conId(const AltToken& t) { return text_of(t, K::Con_Id); }
std::string_view get_varId(const AltToken& t) { return text_of(t, K::Var_Id); }
std::string_view get_varSym(const AltToken& t) { return text_of(t, K::Var_Sym); }
std::string_view get_conSym(const AltToken& t) { return text_of(t, K::Con_Sym); }

Ident into_ht(const IdentClass& ident_class, std::string_view name, State& s) {
  return putIdentInHashTable(name, ident_class, s.hash_table).boxed_ident;
}

Ident positional_ident(std::string_view prefix, LineAndColumn lc, State& s) {
  std::string name(prefix);
  name += ";" + std::to_string(lc.lc_line) + ";" + std::to_string(lc.lc_column);
  return into_ht(IC_Expression{}, name, s);
}

Position getPos(State& s) { return LinePos{s.position_file, s.tokens.front().position.lc_line}; }

}  // namespace ovc::altsyntax_detail

namespace ovc {

std::vector<AltTokenCell> alt_layout_tokens(std::string text, const std::string& file_name, HashTable& hash_table,
                                            File& error_file, std::deque<std::string>& texts) {
  using namespace altsyntax_detail;
  Arena arena;
  State s = initial_state(AltTokenList::of_module_text(std::move(text), true), file_name, true, hash_table,
                          error_file, arena, nullptr);
  std::vector<AltTokenCell> out;
  for (;;) {
    Fetched f = get_a_token(s);
    const LineAndColumn at = getLineAndColumn(s);
    texts.emplace_back(f.token.text);
    AltToken t = f.token;
    t.text = texts.back();
    out.push_back(AltTokenCell{at, t});
    if (t.kind == AltTokenKind::End_Of_File) return out;
    apply(f.consume, s);
  }
}

}  // namespace ovc
