/*
 * Turns the list of declarations a module entered into runs over blocks that earlier lists already
 * hold, so that equal stretches are stored once. A call of share looks up each declaration through
 * find, follows the block found as far as the two agree, and collects the rest in a new block.
 * That block is entered in places_ last, so the order of the calls decides which lists can reuse
 * which blocks.
 */
#include "core/modules.h"

#include <utility>

namespace ovc {

SharedDeclarations::SharedDeclarations(std::vector<Declaration> declarations) {
  if (declarations.empty()) return;
  // Counted before the move below takes the vector's contents.
  const auto n = static_cast<int32_t>(declarations.size());
  runs_.push_back(Run{Block(std::move(declarations)), 0, n});
  size_ = static_cast<size_t>(n);
}

SharedDeclarations::SharedDeclarations(std::vector<Run> runs) : runs_(std::move(runs)) {
  for (const Run& r : runs_) size_ += static_cast<size_t>(r.run_to - r.run_from);
}

namespace {

bool same_position(const Position& a, const Position& b) {
  if (a.kind() != b.kind() || a.line() != b.line()) return false;
  switch (a.kind()) {
    case Position::Kind::FunPos:
      return a.origin() == b.origin();
    case Position::Kind::LinePos:
      // Compares the address of the characters, not the text: equal names stored apart count as
      // different, which only costs a second copy.
      return a.line_pos()->file_name.data() == b.line_pos()->file_name.data();
    case Position::Kind::PreDefPos:
      return a.predef_pos()->ident.id_info == b.predef_pos()->ident.id_info &&
             a.predef_pos()->ident.id_name.data() == b.predef_pos()->ident.id_name.data();
    case Position::Kind::NoPos:
      return true;
  }
  return false;
}

// Whether b is a copy of a: see Note [Imported declarations shared among
// modules]. Only imported declarations are compared; their kind is one
// node that every copy shares.
bool same_declaration(const Declaration& a, const Declaration& b) {
  const auto* ia = std::get_if<STE_Imported>(&a.decl_kind);
  const auto* ib = std::get_if<STE_Imported>(&b.decl_kind);
  // The kind is compared by the address of its node, so no contents are walked.
  return ia != nullptr && ib != nullptr && ia->module == ib->module && &ia->kind.get() == &ib->kind.get() &&
         a.decl_index == b.decl_index && a.decl_ident.id_info == b.decl_ident.id_info &&
         a.decl_ident.id_name.data() == b.decl_ident.id_name.data() && same_position(a.decl_pos, b.decl_pos);
}

}  // namespace

const DeclarationSharing::Place* DeclarationSharing::find(const Declaration& d) const {
  const auto found = places_.find(d.decl_ident.id_info);
  if (found == places_.end()) return nullptr;
  for (const Place& p : found->second)
    if (same_declaration(p.place_block.held()[static_cast<size_t>(p.place_index)], d)) return &p;
  return nullptr;
}

SharedDeclarations DeclarationSharing::share(const std::vector<Declaration>& entered) {
  // A run of the new block is made with an empty block and given the block
  // once it is complete.
  std::vector<SharedDeclarations::Run> runs;
  std::vector<Declaration> own;
  std::vector<size_t> own_runs;
  const size_t n = entered.size();
  // With a block A B C D made before, entering C D A B gives the runs 2 to 4 and 0 to 2 and no new
  // block. The pointer from find stays valid here because places_ changes only after this loop.
  for (size_t i = 0; i < n;) {
    if (const Place* p = find(entered[i])) {
      const std::vector<Declaration>& block = p->place_block.held();
      const int32_t from = p->place_index;
      int32_t to = from + 1;
      for (++i; i < n && static_cast<size_t>(to) < block.size(); ++i, ++to)
        if (!same_declaration(block[static_cast<size_t>(to)], entered[i])) break;
      runs.push_back(SharedDeclarations::Run{p->place_block, from, to});
      continue;
    }
    const auto at_own = static_cast<int32_t>(own.size());
    own.push_back(entered[i++]);
    // The last own run grows only while no shared run has come after it; otherwise list order
    // would be lost.
    if (!own_runs.empty() && own_runs.back() == runs.size() - 1 && runs.back().run_to == at_own) {
      ++runs.back().run_to;
    } else {
      own_runs.push_back(runs.size());
      runs.push_back(SharedDeclarations::Run{SharedDeclarations::Block(), at_own, at_own + 1});
    }
  }
  if (!own.empty()) {
    const SharedDeclarations::Block block(std::move(own));
    for (size_t r : own_runs) runs[r].run_block = block;
    const std::vector<Declaration>& kept = block.held();
    // A declaration entered twice is kept twice but indexed once, since find already sees the
    // first. Other kinds are not indexed, as same_declaration never matches them.
    for (size_t k = 0; k < kept.size(); ++k)
      if (std::holds_alternative<STE_Imported>(kept[k].decl_kind) && find(kept[k]) == nullptr)
        places_[kept[k].decl_ident.id_info].push_back(Place{block, static_cast<int32_t>(k)});
  }
  return SharedDeclarations(std::move(runs));
}

}  // namespace ovc
