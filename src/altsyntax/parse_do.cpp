// Do blocks of the alternative syntax, turned into applications of the two
// bind operators of the prelude's bind class while they are parsed: an
// expression statement is sequenced with ">>.", a generator binds with
// ">>=." a lambda, or a local function with a failure clause when its
// pattern can fail, and a let statement scopes over the rest of the block.

#include <string>
#include <vector>

#include "altsyntax/parse_private_decls.h"

namespace ovc::altsyntax_detail {

namespace {

// The text of the failure clause of a generator's local function, parsed
// as its right-hand side. fail has no suffix: it is looked up as written.
constexpr std::string_view kFailureText = "=fail\"error!\"";

// make_clause_rhs: the body unguarded without a guard, else one guarded
// alternative and no default; the local definitions ds.
Rhs make_clause_rhs(const Optional<PExpr>& guard, const std::vector<PDef>& ds, PExpr body, State& s) {
  RhsAlts alternatives(expr_without_local_defs(NoPos{}, body));
  if (guard) {
    const int32_t line = getLineAndColumn(s).lc_line;
    alternatives = guarded_rhs({GuardedExpr{{}, *guard, alternatives, guard_ident(line, s), Position(NoPos{})}}, s);
  }
  return Rhs{alternatives, local_parsed_defs(ds, s)};
}

// A generator around the rest r of its block.
PExpr bind_generator(const HGenerator& g, PExpr r, State& s) {
  LiftedPattern q = lift_argument_pattern(g.pattern, s);
  if (!q.guard && q.generated.empty() && always_match(q.pattern)) {
    const Ident lambda = positional_ident("\\", g.line_and_column, s);
    const PExpr f = mk(PE_Lambda(s.arena, PE_LambdaFields{lambda, {q.pattern}, r, g.position}), s);
    return make_application(">>=.", {g.expr, f}, s);
  }
  // A pattern that can fail: a local function of two clauses, the pattern
  // and the wild card that calls fail.
  const Ident local = positional_ident("g_f", g.line_and_column, s);
  const Rhs matching = make_clause_rhs(q.guard, q.generated, r, s);
  std::vector<PDef> defs{make_function(g.position, local, false, {q.pattern}, matching, FunKind(FK_Function{false}), s)};
  const PDef failure = parse_tokens_with(
      std::string(kFailureText),
      [&local](State& st) { return try_rhs(Lhs{local, LhsArgs{mk(PE_WildCard{}, st)}}, st); }, s);
  if (good(failure)) defs.push_back(failure);
  const PExpr applied = make_application(">>=.", {g.expr, ident_node(local, s)}, s);
  return mk(PE_Let(s.arena, PE_LetFields{false, local_parsed_defs(defs, s), applied}), s);
}

}  // namespace

// Note [A do block transformed from its end]
// Each statement is transformed around the rest of the block, and the rest
// first: a generator's pattern is rewritten, and its names entered, after
// everything that follows it. The block is therefore walked from its last
// statement to its first, which keeps that order and costs no depth
// however long the block is. A block that does not end in an expression
// has no rest for its last statement: "#tr_do" is reported, before any
// statement is transformed, and the empty expression stands for the rest.
PExpr transform_do(const std::vector<Statement>& statements, State& s) {
  PExpr r = nullptr;
  auto missing_rest = [&]() {
    parse_error_message("#tr_do", s);
    return mk(PE_Empty{}, s);
  };
  for (auto it = statements.rbegin(); it != statements.rend(); ++it) {
    if (std::holds_alternative<HEmptyQualifier>(*it)) continue;
    if (r == nullptr) {
      if (const auto* e = std::get_if<HGuard>(&*it)) {
        r = e->expr;
        continue;
      }
      r = missing_rest();
    }
    if (const auto* e = std::get_if<HGuard>(&*it))
      r = make_application(">>.", {e->expr, r}, s);
    else if (const auto* d = std::get_if<HLocal>(&*it))
      r = mk(PE_Let(s.arena, PE_LetFields{false, d->defs, r}), s);
    else if (const auto* g = std::get_if<HGenerator>(&*it))
      r = bind_generator(*g, r, s);
  }
  return r != nullptr ? r : missing_rest();
}

}  // namespace ovc::altsyntax_detail
