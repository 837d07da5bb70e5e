// Module checking, the functions of a module: the check of one function or
// macro (its written type, its body, the types of its dynamics, the rule of
// macro bodies), the loops over the ranges of functions, and the Start rule.

#include <algorithm>
#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>

#include "check/checkFunctionBodies.h"
#include "check/check_definitions.h"
#include "check/check_helpers.h"
#include "check/checktypes.h"
#include "core/arena_parts.h"
#include "transform/functions_ahead.h"
#include "transform/transform.h"

namespace ovc {

namespace {

// The right-hand side searched for strict local definitions; see
// check_no_strict_lets_in_macro.
const Expression* check_no_strict_lets(const Expression* expr, ErrorAdmin& error, Arena& arena) {
  if (expr == nullptr) return expr;
  const RhsStep step = [&](const Expression* e) { return check_no_strict_lets(e, error, arena); };
  if (const auto* let = std::get_if<Let>(expr)) {
    if (!let->let_strict_binds.empty()) report_error("", "#! not allowed in macros", error);
    Let walked = *let;
    walked.let_expr = step(let->let_expr);
    return arena.make<Expression>(std::move(walked));
  }
  if (const auto* c = get_boxed_if<CaseExpr>(expr)) {
    Case walked = *c;
    std::visit(
        [&](auto& patterns) {
          using P = std::decay_t<decltype(patterns)>;
          if constexpr (std::is_same_v<P, AlgebraicPatterns> || std::is_same_v<P, OverloadedListPatterns>)
            patterns.patterns = walk_algebraic_alternatives(patterns.patterns, step, arena);
          else if constexpr (std::is_same_v<P, BasicPatterns>)
            patterns.patterns = walk_basic_alternatives(patterns.patterns, step, arena);
          else if constexpr (std::is_same_v<P, DynamicPatterns>)
            patterns.patterns = walk_dynamic_alternatives(patterns.patterns, step);
        },
        static_cast<CasePatterns::Base&>(walked.case_guards));
    return case_node(arena, std::move(walked));
  }
  return expr;
}

}  // namespace

// ===========================================================================
// One function

Ident ident_for_errors(const Ident& fun_symb, const FunKind& fun_kind, Arena& arena) {
  // The name is read only for a generated function: a name's characters lie
  // far from what the check reads, and most functions are not generated.
  const auto* f = std::get_if<FK_Function>(&fun_kind);
  if (f == nullptr || !f->generated) return fun_symb;
  const std::string_view name = fun_symb.id_name.view();
  if (name.empty()) return fun_symb;
  return arena.ident(name.front() == '\\' ? "lambda" : "comprehension");
}

FunctionBody check_no_strict_lets_in_macro(const FunctionBody& body, ErrorAdmin& error, Arena& arena) {
  const auto* checked = std::get_if<CheckedBody>(&body);
  if (checked == nullptr) rule_does_not_match("checkMacro;397", "check");
  CheckedBody walked = *checked;
  walked.cb_second = walk_checked_alternatives(
      checked->cb_second, [&](const Expression* e) { return check_no_strict_lets(e, error, arena); }, arena);
  return walked;
}

// Note [The calls of a body, newest last]
// A function's fi_calls lists the functions its body calls, the last one
// met first: grouping and macro expansion visit the callees in that order.
// While the body is checked, each new call is added at the end of
// es_function_calls, and the list is turned once when the body is done; a
// call put at the front each time made a body of n calls take n * n steps.
// Taking the calls out of the callees' entries again does not depend on the
// order, since each callee is recorded once per body.
//
// Note [Functions are checked where they lie]
// The per-function check works on the function's own place in its array,
// not on a copy: copying a definition (its parsed body, its boxed type and
// its lists) and moving it back was work thrown away for every function.
// That is safe because nothing in the check adds to the arrays, so a
// reference to a place stays good, and because what the body check reads of
// other definitions (and of this one, for a recursive call: its kind,
// arity, priority, flags and body) is changed only at the very end. The
// written type is checked in its own box before the body: no body check
// reads a function's type, so taking it out and putting it back was two
// moves of a whole type for nothing.
//
// Note [What outlives a checked body]
// A checked body is read by the phases up to case conversion, which
// rebuilds its every node but the leaves and lists it takes over. What a
// rebuilt node holds by value it does not copy, though, so the body check
// makes that in the module's arena (fc_arena) and not in the body's
// (bc.arena): the name of a case, which becomes the name of the function
// the conversion lifts the case into; the String type of a basic pattern;
// and the box of a generic's kind in a symbol. The body's own nodes and
// lists may then lie in an arena that goes sooner.
//
// Note [A checked body goes into its function's body once]
// The body check hands back the CheckedBody itself, not a FunctionBody
// holding it, and check_function builds it into the function's own body in
// place once the last read of the parsed body is done. Handing back a
// FunctionBody was a construction of the whole union, a move assignment
// over the function's body and a destruction of the emptied union, for
// every function. A generated body stays as it is, so the check only says
// that it is one.
void check_function(FunDef& fun_def, int32_t module, const FunctionOrMacroIndex& index, int32_t level,
                    int32_t local_functions_index_offset, FunctionCheck& fc) {
  CheckState& cs = fc.fc_cs;
  // See Note [The checked bodies in parts that go one by one] in
  // core/arena_parts.h.
  if (fc.fc_parts != nullptr)
    if (const auto* f = std::get_if<FunctionOrOviMacroIndex>(&index))
      fc.fc_bodies = &fc.fc_parts->arena_for(f->index, level == cGlobalScope);
  const Ident error_ident = ident_for_errors(fun_def.fun_symb, fun_def.fun_kind, fc.fc_arena);
  // See Note [Error contexts made in place] in check_helpers.h.
  push_error_admin(error_context(error_ident, fun_def.fun_pos), cs);
  const bool is_caf = std::holds_alternative<FK_Caf>(fun_def.fun_kind);
  // See Note [Functions are checked where they lie].
  SymbolType* const fun_type = fun_def.fun_type ? &*fun_def.fun_type : nullptr;
  if (fun_type != nullptr)
    check_function_type(*fun_type, is_caf, module, fc.fc_common, fc.fc_modules, fc.fc_heaps, cs, fc.fc_arena);
  ExpressionState es(fc.fc_heaps, fc.fc_fun_defs);
  // See Note [Lists the body checks hand on].
  es.es_function_calls = fc.fc_room.br_calls.take();
  BodyCheck bc{es, fc.fc_info, cs, fc.fc_idents, fc.fc_bodies != nullptr ? *fc.fc_bodies : fc.fc_arena, fc.fc_names,
               fc};
  const ExpressionInput input{level + 1, index, level + 1, module, local_functions_index_offset};
  CheckedFunctionBody checked = check_body_of_function(fun_def.fun_body, fun_def.fun_symb, input, bc);
  check_type_of_function(fun_type, es.es_dynamic_ptrs, module, fc.fc_common, fc.fc_modules, fc.fc_heaps, cs,
                         fc.fc_arena);
  // See Note [A checked body goes into its function's body once].
  if (!checked.generated) fun_def.fun_body.emplace<CheckedBody>(std::move(checked.body));
  if (std::holds_alternative<FK_Macro>(fun_def.fun_kind))
    fun_def.fun_body = check_no_strict_lets_in_macro(fun_def.fun_body, cs.cs_error, fc.fc_arena);
  popErrorAdmin(cs);
  remove_calls_of_body(es.es_function_calls, level, index, fc.fc_fun_defs, fc.fc_macro_defs, cs.cs_symbol_table);

  // Every field of the information but the group index and the local
  // variables, which it keeps, is written in its place: a record made
  // apart and moved over was a move and a destruction of each of its lists
  // for every function.
  FunInfo& info = fun_def.fun_info;
  // See Note [The calls of a body, newest last].
  info.fi_calls.assign(es.es_function_calls.rbegin(), es.es_function_calls.rend());
  fc.fc_room.br_calls.give(std::move(es.es_function_calls));
  info.fi_free_vars = std::move(checked.free_vars);
  info.fi_dynamics = std::move(es.es_dynamic_ptrs);
  info.fi_def_level = level;
  info.fi_properties() = (fc.fc_info.ef_is_macro_fun ? kFunIsMacroFun : 0) | (fun_type != nullptr ? kFunHasTypeSpec : 0);
  // See Note [Bodies the expansion passes over].
  if (!es.es_needs_expansion && !checked.generated) info.fi_properties() |= kFunBodyWithoutExpansion;
}

// ===========================================================================
// The ranges

namespace {

// Note [The parsed nodes of the next function fetched ahead]
// The body check reads every parsed node of a function, and at 1,000,000
// lines nearly every first read of one (the argument list first) was a
// wait for memory. The parser lays the functions out in the order they are
// checked, each from its first alternative on, with its arguments, its
// right-hand side and its local functions after it, before the next
// function's (at 100,000 lines, 17,488 of 17,500 first alternatives lie
// less than 4 KB after that of the function checked before them, 808
// bytes on the middle one): so the nodes of the next function of a range lie, nearly
// always, between its first alternative and the first alternative of the
// function after it. While one function is checked, the first eight lines
// of that stretch are asked for, and the record of the function three on,
// so that reading the next two's alternatives waits for little. The whole
// stretch, up to 64 lines, was asked for once: the lines on their way
// then filled the processor's queue for them, and the loop waited for room
// in it, longer than the check later waited for the lines past the
// eighth. A local
// function's nodes lie inside the stretch of the function it is local to.
// Where the alternatives lie otherwise, only the next one's first is asked
// for; a line asked for that holds nothing of it is only a line fetched
// for nothing.
//
// Note [The written types of the next function fetched ahead]
// A function's written type is checked before its body, and its record
// lies among the parsed nodes, just before the function's first
// alternative, so it comes in the stretch asked for the function before.
// The type nodes it points to lie in the module's arena, though, and the
// symbol-table entries of the type names elsewhere again; at 1,000,000
// lines each was a wait of its own. So the nodes of the next function's
// type are asked for while one function is checked, and the entries of
// the names they apply once they are there, just before the function's own
// check, so that those waits at least overlap.
//
// Note [The symbol-table cells of a function's names fetched ahead]
// Nearly every identifier the body check meets is looked up in its
// symbol-table cell, and a cell is made when its name is first read, so
// the cells lie in the order of the source: the names a few declarations
// introduce (a type, its constructors and fields, a class, the functions
// that use them) lie together, around the cell of the functions' own
// names, and the names every function uses are read often enough to stay
// in the cache. At 1,000,000 lines the others were a wait for main memory
// at nearly every first look-up (the selector of a field, a constructor, a
// function called). So the lines around the cell of the function two on,
// most of them before it, are asked for while one function is checked;
// those of the names made since the functions before are then there too.
// A line that holds none of the names a body reads is only a line fetched
// for nothing.
class ParsedNodesAhead {
 public:
  ParsedNodesAhead(const std::vector<FunDef>& fun_defs, int32_t end)
      : fun_defs_(fun_defs), end_(std::min(end, static_cast<int32_t>(fun_defs.size()))) {}
  // Before function i is checked.
  void fetch(int32_t i) {
    if (i + 3 < end_) fetch_record_ahead(&fun_defs_[static_cast<size_t>(i + 3)]);
    const ParsedBody* next = i + 1 == after_index_ ? after_ : first_alternative(i + 1);
    after_ = first_alternative(i + 2);
    after_index_ = i + 2;
    fetch_type_nodes(i + 1);
    fetch_type_names(i);
    fetch_name_cells(i + 2);
    if (next == nullptr) return;
    fetch_ahead(next);
    fetch_start_of_stretch(next, after_);
  }

 private:
  // The first lines of the stretch from `next` to `after`, where the two lie
  // together. See Note [The parsed nodes of the next function fetched ahead].
  static void fetch_start_of_stretch(const ParsedBody* next, const ParsedBody* after) {
    const auto* from = reinterpret_cast<const char*>(next);
    const auto* to = reinterpret_cast<const char*>(after);
    if (to == nullptr || to <= from || to - from > kBodyReach) return;
    fetch_lines_between(from, to - from > kStretchBytes ? from + kStretchBytes : to);
  }
  // 16 lines, 4 lines or the whole stretch paid less at 1,000,000 lines.
  static constexpr std::ptrdiff_t kStretchBytes = 8 * 64;
  // See Note [The written types of the next function fetched ahead].
  const WrittenSymbolType* written_type(int32_t i) const {
    return i < end_ ? fun_defs_[static_cast<size_t>(i)].fun_type.written() : nullptr;
  }
  // f applied to the result's and the arguments' type nodes of function i's
  // written type, where it has one.
  template <class F>
  void for_written_type_nodes(int32_t i, F f) const {
    const WrittenSymbolType* w = written_type(i);
    if (w == nullptr) return;
    f(w->wst_result.at_type);
    for (uint16_t a = 0; a < w->wst_arity; ++a) f(w->wst_args[a].at_type);
  }
  void fetch_type_nodes(int32_t i) const { for_written_type_nodes(i, fetch_type_node); }
  static void fetch_type_node(const Type* t) {
    if (t != nullptr) fetch_record_ahead(t);
  }
  static void fetch_type_name(const Type* t) {
    if (t == nullptr) return;
    if (const auto* ta = std::get_if<TA>(t)) ta->type_symb.type_ident.id_info.prefetch();
    else if (const auto* tas = std::get_if<TAS>(t)) tas->type_symb.type_ident.id_info.prefetch();
  }
  void fetch_type_names(int32_t i) const { for_written_type_nodes(i, fetch_type_name); }
  // See Note [The symbol-table cells of a function's names fetched ahead].
  void fetch_name_cells(int32_t i) const {
    if (i >= end_) return;
    const SymbolPtr cell = fun_defs_[static_cast<size_t>(i)].fun_symb.id_info;
    // Told by its address, not by its owner: reading the owner waited for
    // the very line this asks for.
    if (cell.isNilCell()) return;
    // The lines around may lie outside the cell's chunk; they are only
    // asked for, never read, so their addresses are made as numbers.
    const auto at = reinterpret_cast<uintptr_t>(cell.raw());
    for (intptr_t line = -kCellLinesBefore; line <= kCellLinesAfter; ++line)
      fetch_ahead(reinterpret_cast<const void*>(at + static_cast<uintptr_t>(line * 64)));
  }
  // The lines asked for before and after the line of the function's own
  // cell: 16 and 4, or 4 and 2, paid less at 1,000,000 lines.
  static constexpr intptr_t kCellLinesBefore = 8;
  static constexpr intptr_t kCellLinesAfter = 2;
  const ParsedBody* first_alternative(int32_t i) const {
    if (i >= end_) return nullptr;
    const auto* parsed = std::get_if<ParsedBodies>(&fun_defs_[static_cast<size_t>(i)].fun_body);
    return parsed == nullptr || parsed->bodies.empty() ? nullptr : &parsed->bodies.front();
  }
  const std::vector<FunDef>& fun_defs_;
  const int32_t end_;
  // The first alternative of function after_index_, looked up last time.
  const ParsedBody* after_ = nullptr;
  int32_t after_index_ = -1;
};

}  // namespace

void check_local_functions_in_range(int32_t first, int32_t end, int32_t level, int32_t module,
                                    int32_t local_functions_index_offset, FunctionCheck& fc) {
  // See Note [The parsed nodes of the next function fetched ahead].
  ParsedNodesAhead ahead(fc.fc_fun_defs, end);
  // See Note [The parsed bodies going while they are checked].
  ParsedChunksGoing* const going = level == cGlobalScope ? fc.fc_parsed_going : nullptr;
  // See Note [Functions are checked where they lie].
  for (int32_t i = first; i < end; ++i) {
    ahead.fetch(i);
    check_function(at(fc.fc_fun_defs, i), module, FunctionOrOviMacroIndex{i}, level, local_functions_index_offset, fc);
    if (going != nullptr) going->done(i);
  }
}

// Note [The parsed bodies going while they are checked]
// The parsed bodies' arena (Note [The parsed bodies in an arena of their
// own] in driver/frontend.cpp) went whole at the end of the body check,
// while the check made about twice as much memory, all of it fresh pages.
// The reader makes a function's nodes in the order of the source, and the
// global functions are checked in about that order, so most of the arena
// is dead well before the end: its chunks go one by one as the functions
// they hold are done, and the check's own blocks of a huge page (the
// checked bodies' parts, the chunks of cells) take their blocks while they
// are still backed (Note [A block apart kept for the next] in
// platform/memory.h). The members of instances and the generic cases are
// checked after all the global functions, though, and lay between them
// everywhere; so the reader makes their bodies in an arena of their own
// (the late bodies), which goes whole as before. The macros are checked
// before the global functions.
// What a function holds is told from its records alone, without a walk
// over its nodes: all the nodes of a function are made after the last
// record (an alternative or a written type) of the function read before
// it, and before the first record of the one read after it, since the
// reader makes its records as it reads each definition; local functions'
// nodes lie among their function's, and they are checked inside its
// check. So a function may hold something in every chunk from that of the
// last record before its first to that of the first record after its
// last, and a chunk goes once every function that may hold something in
// it is done. Where a global function's records lie outside the arena
// (collection made them, for a node definition at the global level), what
// its nodes lie among cannot be told, and no chunk goes; no chunk goes
// either where the arena runs destructors (it does not: no parsed node has
// one), nor the current chunk. Nothing after the check of the global
// functions reads their parsed nodes: the checked forms keep none of them
// (Note [What outlives the parsed bodies] in parser/parse_private.h).
ParsedChunksGoing::ParsedChunksGoing(Arena& bodies, const std::vector<FunDef>& fun_defs,
                                     const std::vector<IndexRange>& ranges)
    : bodies_(bodies) {
  if (bodies.holds_finalizers()) return;
  bodies.forEachChunk([&](const char* from, const char* end) {
    rooms_.emplace_back(reinterpret_cast<uintptr_t>(from), reinterpret_cast<uintptr_t>(end));
  });
  std::reverse(rooms_.begin(), rooms_.end());
  by_address_.resize(rooms_.size());
  for (size_t c = 0; c < rooms_.size(); ++c) by_address_[c] = static_cast<uint32_t>(c);
  std::sort(by_address_.begin(), by_address_.end(),
            [&](uint32_t a, uint32_t b) { return rooms_[a].first < rooms_[b].first; });
  if (rooms_.size() < 2 || !spans_of(fun_defs, ranges)) {
    spans_.clear();
    pending_.clear();
  }
}

int64_t ParsedChunksGoing::chunk_of(const void* p) const {
  const auto at = reinterpret_cast<uintptr_t>(p);
  // Most records lie in the chunk of the one before.
  if (at >= rooms_[last_found_].first && at < rooms_[last_found_].second) return last_found_;
  auto after = std::upper_bound(by_address_.begin(), by_address_.end(), at,
                                [&](uintptr_t a, uint32_t c) { return a < rooms_[c].first; });
  if (after == by_address_.begin()) return -1;
  const uint32_t c = *(after - 1);
  if (at >= rooms_[c].second) return -1;
  last_found_ = c;
  return c;
}

bool ParsedChunksGoing::spans_of(const std::vector<FunDef>& fun_defs, const std::vector<IndexRange>& ranges) {
  int32_t last = 0;
  first_ = INT32_MAX;
  for (const IndexRange& r : ranges)
    if (r.ir_from < r.ir_to) {
      first_ = std::min(first_, r.ir_from);
      last = std::max(last, r.ir_to);
    }
  if (first_ >= last || last > static_cast<int32_t>(fun_defs.size())) return false;
  // A record's place in the order it was made: its chunk's number, then
  // its offset in the chunk. By function: its first and its last record; by
  // chunk, the first and the last record of any function in it.
  constexpr uint64_t kNone = UINT64_MAX;
  constexpr int kOffsetBits = 40;
  std::vector<std::pair<uint64_t, uint64_t>> records(static_cast<size_t>(last - first_), {kNone, 0});
  std::vector<std::pair<uint64_t, uint64_t>> in_chunk(rooms_.size(), {kNone, 0});
  for (const IndexRange& r : ranges)
    for (int32_t i = r.ir_from; i < r.ir_to; ++i) {
      const FunDef& f = fun_defs[static_cast<size_t>(i)];
      std::pair<uint64_t, uint64_t>& own = records[static_cast<size_t>(i - first_)];
      const auto record = [&](const void* p) {
        const int64_t c = chunk_of(p);
        if (c < 0) return false;
        const uint64_t place = (static_cast<uint64_t>(c) << kOffsetBits) |
                               (reinterpret_cast<uintptr_t>(p) - rooms_[static_cast<size_t>(c)].first);
        own.first = std::min(own.first, place);
        own.second = std::max(own.second, place);
        auto& [first, end] = in_chunk[static_cast<size_t>(c)];
        first = std::min(first, place);
        end = std::max(end, place);
        return true;
      };
      if (const WrittenSymbolType* w = f.fun_type.written())
        if (!record(w)) return false;
      if (const auto* parsed = std::get_if<ParsedBodies>(&f.fun_body))
        for (const ParsedBody& b : parsed->bodies)
          if (!record(&b)) return false;
    }
  const auto chunks = static_cast<int32_t>(rooms_.size());
  pending_.assign(rooms_.size(), 0);
  // The current chunk never goes.
  pending_.back() = 1;
  spans_.assign(records.size(), {-1, -1});
  for (size_t k = 0; k < records.size(); ++k) {
    const auto [lo, hi] = records[k];
    if (lo == kNone) continue;
    const auto lo_chunk = static_cast<int32_t>(lo >> kOffsetBits);
    const auto hi_chunk = static_cast<int32_t>(hi >> kOffsetBits);
    int32_t from = lo_chunk;
    if (lo == in_chunk[static_cast<size_t>(lo_chunk)].first)
      do --from;
      while (from > 0 && in_chunk[static_cast<size_t>(from)].first == kNone);
    int32_t to = hi_chunk;
    if (hi == in_chunk[static_cast<size_t>(hi_chunk)].second)
      do ++to;
      while (to < chunks - 1 && in_chunk[static_cast<size_t>(to)].first == kNone);
    from = std::max(from, 0);
    to = std::min(to, chunks - 1);
    spans_[k] = {from, to};
    for (int32_t c = from; c <= to; ++c) ++pending_[static_cast<size_t>(c)];
  }
  // Functions outside the ranges hold nothing of a chunk none of the
  // ranges' functions spans either, but what they might hold cannot be told.
  for (int32_t c = 0; c < chunks; ++c)
    if (pending_[static_cast<size_t>(c)] == 0) ++pending_[static_cast<size_t>(c)];
  return true;
}

void ParsedChunksGoing::done(int32_t function) {
  if (function < first_ || static_cast<size_t>(function - first_) >= spans_.size()) return;
  auto& span = spans_[static_cast<size_t>(function - first_)];
  if (span.first < 0) return;
  for (int32_t c = span.first; c <= span.second; ++c)
    if (--pending_[static_cast<size_t>(c)] == 0)
      bodies_.let_go_of_chunk(reinterpret_cast<const void*>(rooms_[static_cast<size_t>(c)].first));
  span = {-1, -1};
}

void check_local_macro_functions_in_range(int32_t module, int32_t first, int32_t end, int32_t level,
                                          FunctionCheck& fc) {
  for (int32_t i = first; i < end; ++i)
    check_function(at(at(fc.fc_macro_defs, module), i), module, OvdMacroIndex{module, i}, level, 0, fc);
}

void check_functions_in_ranges(const std::vector<IndexRange>& ranges, int32_t module,
                               int32_t local_functions_index_offset, FunctionCheck& fc) {
  for (const IndexRange& r : ranges)
    check_local_functions_in_range(r.ir_from, r.ir_to, cGlobalScope, module, local_functions_index_offset, fc);
}

bool in_ranges(int32_t i, const std::vector<IndexRange>& ranges) {
  for (const IndexRange& r : ranges)
    if (r.ir_from <= i && i < r.ir_to) return true;
  return false;
}

void check_start_rule(const Ident& module, ModuleKind kind, const std::vector<IndexRange>& global_ranges,
                      int32_t main_module_index, const PredefinedIdents& idents, CheckState& cs) {
  const Ident& start = idents[PD_Start];
  const SymbolTableEntry& e = cs.cs_symbol_table.readPtr(start.id_info);
  PredefinedSymbol& symbol = cs.cs_predefined[PD_Start];
  if (std::holds_alternative<STE_FunctionOrMacro>(e.ste_kind) && in_ranges(e.ste_index, global_ranges)) {
    symbol = PredefinedSymbol{main_module_index, e.ste_index};
    return;
  }
  if (const auto* imported = std::get_if<STE_Imported>(&e.ste_kind);
      imported != nullptr && std::holds_alternative<STE_OvdFunction>(*imported->kind)) {
    symbol = PredefinedSymbol{imported->module, e.ste_index};
    return;
  }
  if (kind == MK_Main) {
    // See Note [The file of an error-context position].
    const std::string file = module.id_name.str() + ".ovi";
    report_error_at(" has not been declared", IdentPos{start, 1, PositionFile(file)}, cs.cs_error);
  }
}

}  // namespace ovc
