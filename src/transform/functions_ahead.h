#pragma once
// The functions of the groups, in the order the groups list them, with
// what a walk over their bodies reads next asked for ahead.

#include <array>
#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "core/Heap.h"
#include "core/modules.h"
#include "core/syntax.h"

namespace ovc {

// How far apart the start and the end of a stretch fetched ahead may lie:
// farther, the two are taken to lie apart, and nothing between them is
// asked for. See Note [The nodes of the next body fetched ahead].
inline constexpr std::ptrdiff_t kBodyReach = 4096;

// The lines after `from` and before `to`, where `to` lies after `from` and
// less than kBodyReach from it; neither end's own line. See Note [The nodes
// of the next body fetched ahead].
inline void fetch_lines_between(const void* from, const void* to) {
  constexpr std::ptrdiff_t kLine = 64;
  const auto* f = static_cast<const char*>(from);
  const auto* t = static_cast<const char*>(to);
  if (f == nullptr || f >= t || t - f > kBodyReach) return;
  for (const char* p = f + kLine; p < t; p += kLine) fetch_ahead(p);
}

// Note [The records of the cases to come fetched ahead]
// Fusion's walk reads, at every case, a chain of records the checker,
// typing and the analysis made long before, each behind the one before:
// the case's expression cell, the extension fusion's analysis gave a case
// it marked and the information behind it, the case type, its list of the
// alternatives' types and the first of those. At a million lines none of
// them is in the cache, and with fusion nothing walked the body just before
// (see Note [The bodies of fusion's walk fetched ahead] in trans.cpp). Each
// kind was made one case after the other, so each lies nearly in the order
// the walk meets the cases, a few dozen to a few hundred bytes apart (at
// 100,000 lines 14,950 of 15,000 cells lie less than 4 KB from the one
// before), and the first case of a body follows the last of the body
// before. So at each case the walk asks, for each kind, for the stretch
// after the record it reads, up to a few cases on; the lines an earlier
// case asked for are not asked for again. A record away from the stretch
// (behind it, or beyond its end) starts a stretch of its own; a line asked
// for that holds nothing of a case is only a line fetched for nothing. At
// a million lines with fusion, store_pattern_var_types fell from about 370
// samples (of 20 kHz) to about 75, and about 35 less without fusion. The
// cells of the pattern variables, asked for so, hid nothing.
class StretchAhead {
 public:
  explicit StretchAhead(std::ptrdiff_t reach) : reach_(reach) {}
  // The lines from p's to reach bytes after p; none for null (the data
  // of an empty list).
  void fetch(const void* p) {
    constexpr std::uintptr_t kLine = 64;
    if (p == nullptr) return;
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t end = at + static_cast<std::uintptr_t>(reach_);
    std::uintptr_t from = reached_ > at && reached_ <= end ? reached_ : at;
    for (from &= ~(kLine - 1); from < end; from += kLine) fetch_ahead(reinterpret_cast<const void*>(from));
    reached_ = end;
  }

 private:
  std::ptrdiff_t reach_;
  std::uintptr_t reached_ = 0;
};

// The members of every group from the first group given on, group by
// group, in the order they are walked.
class MemberCursor {
 public:
  explicit MemberCursor(const std::vector<Group>& groups, size_t first_group = 0)
      : groups_(groups), group_(first_group) {
    settle();
  }
  bool done() const { return group_ >= groups_.size(); }
  size_t group() const { return group_; }
  int32_t function() const { return groups_[group_].gr_members[member_]; }
  void advance() {
    if (done()) return;
    ++member_;
    settle();
  }

 private:
  void settle() {
    while (group_ < groups_.size() && member_ >= groups_[group_].gr_members.size()) {
      ++group_;
      member_ = 0;
    }
  }
  const std::vector<Group>& groups_;
  size_t group_;
  size_t member_ = 0;
};

// Note [The functions walked fetched ahead]
// The groups list the functions in an order of their own, and each
// function's record, its type, its body's root, its arguments and its local
// variables lie apart from those of the function walked before it: at
// 1,000,000 lines none of them is in the cache when the function comes, and
// the first look at each (the body's kind, the type's arguments, the size
// of a list) was a wait for memory, one after the other. So a walk over
// the functions group by group (the consumer analysis, case conversion)
// asks for them ahead, a step at a time as each address becomes known: the
// record of the function two on, and what it points at for the next one
// (its type only for a walk that reads it). Asking for the cells of the
// next one's local variables too, or for those of the one walked as its
// walk begins, hid nothing in case conversion that the noise of the wall
// clock showed. A member outside the module's list is left to the walk to
// stop at.
//
// Note [The nodes of the next body fetched ahead]
// The consumer analysis and case conversion read every node of a body, and
// at 1,000,000 lines the first read of nearly every node was a wait for
// memory. The phases before lay the bodies read out function by function,
// nearly in the order the groups list them, each bottom up with its root
// last (at 100,000 lines, 17,489 of 17,500 roots lie less than 4 KB after
// the root before them, both where the analysis and where the conversion
// reads them): so the nodes of the next body lie, nearly always, between
// the root of the body being walked and its own root. The walk asks for
// that stretch, line by line, while the body before it is walked. Where the
// bodies lie otherwise (the stretch is empty, backwards or longer than
// kBodyReach), only the root is asked for; a line asked for that holds
// nothing of the body is only a line fetched for nothing, never a wrong
// read. Case conversion at 1,000,000 lines took 0.201 to 0.212 s so,
// against 0.215 to 0.236 with the root alone.
class FunctionsAhead {
 public:
  FunctionsAhead(const std::vector<Group>& groups, const std::vector<FunDef>& fun_defs, size_t first_group = 0)
      : fun_defs_(fun_defs), next_(groups, first_group) {
    if (!next_.done()) ahead_[1] = function_at(next_.function());
    next_.advance();
    for (size_t i = 0; i < kSteps; ++i) advance();
  }
  // Asked for as the function before the next one is walked.
  void fetch() const {
    if (const FunDef* def = ahead_[1]) {
      fetch_ahead(&def->fun_body);
      fetch_ahead(&def->fun_type);
      fetch_ahead(&def->fun_info.fi_local_vars);
    }
    if (const FunDef* def = ahead_[0]) {
      if (const auto* tb = std::get_if<TransformedBody>(&def->fun_body)) {
        fetch_body_ahead(tb->tb_rhs);
        fetch_ahead(tb->tb_args.data());
      }
      fetch_ahead(def->fun_info.fi_local_vars.data());
    }
  }
  // The next function's type, for a walk that reads it.
  void fetch_type() const {
    if (const FunDef* def = ahead_[0]) {
      // A type may straddle lines: each is asked for.
      if (const void* type = def->fun_type.address()) fetch_lines_ahead(type, sizeof(SymbolType));
    }
  }
  // On to the next function: the one after the farthest is looked up.
  void advance() {
    current_rhs_ = nullptr;
    if (ahead_[0] != nullptr)
      if (const auto* tb = std::get_if<TransformedBody>(&ahead_[0]->fun_body)) current_rhs_ = tb->tb_rhs;
    ahead_[0] = ahead_[1];
    ahead_[1] = nullptr;
    if (next_.done()) return;
    ahead_[1] = function_at(next_.function());
    next_.advance();
  }

 private:
  const FunDef* function_at(int32_t f) const {
    const auto i = static_cast<size_t>(f);
    return i < fun_defs_.size() ? &fun_defs_[i] : nullptr;
  }
  // See Note [The nodes of the next body fetched ahead].
  void fetch_body_ahead(const Expression* rhs) const {
    // The root's kind, read first, lies at its end, which may be on the
    // line after its start.
    fetch_record_ahead(rhs);
    fetch_lines_between(current_rhs_, rhs);
  }
  // The root of the body being walked, when it is one.
  const Expression* current_rhs_ = nullptr;
  static constexpr size_t kSteps = 2;
  const std::vector<FunDef>& fun_defs_;
  // The member after the farthest of ahead_.
  MemberCursor next_;
  // The functions one and two on.
  std::array<const FunDef*, kSteps> ahead_{};
};

}  // namespace ovc
