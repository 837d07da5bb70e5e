// The arena of the checked bodies in parts. See Note [The checked bodies in
// parts that go one by one] in arena_parts.h.

#include "core/arena_parts.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/memory.h"

namespace ovc {

// The end of the room that reaches highest: rooms sorted by where they
// start need not end in that order.
uintptr_t ArenaParts::highest_end(const std::vector<Room>& rooms) {
  uintptr_t highest = 0;
  for (const Room& r : rooms) highest = std::max(highest, r.to);
  return highest;
}

ArenaParts::Part::Part(void* block) : block(block) {
  if (block != nullptr) arena = Arena(block, kBlockBytes);
}

void ArenaParts::Part::let_go() {
  arena = Arena{};
  unmap_block_apart(block, kBlockBytes);
  block = nullptr;
}

void ArenaParts::begin_part() {
  current_ = &parts_.emplace_back(map_block_apart(kBlockBytes)).arena;
  current_part_ = static_cast<int32_t>(parts_.size() - 1);
  pending_.push_back(0);
}

void ArenaParts::adopt(Arena&& arena) {
  parts_.emplace_back(std::move(arena));
  pending_.push_back(0);
  current_ = nullptr;
  current_part_ = -1;
}

void ArenaParts::grow(size_t function) {
  // By half again, not by one, for a caller that did not reserve.
  part_of_.resize(std::max(function + 1, part_of_.size() * 3 / 2), -1);
}

void ArenaParts::rooms_of(uint32_t part, std::vector<Room>& out) const {
  parts_[part].arena.forEachChunk([&](const char* first, const char* end) {
    if (first < end) out.push_back(Room{reinterpret_cast<uintptr_t>(first), reinterpret_cast<uintptr_t>(end), part});
  });
}

void ArenaParts::seal() {
  by_address_.clear();
  for (size_t p = 0; p < parts_.size(); ++p)
    if (pending_[p] >= 0) rooms_of(static_cast<uint32_t>(p), by_address_);
  std::sort(by_address_.begin(), by_address_.end(), [](const Room& a, const Room& b) { return a.from < b.from; });
  highest_ = highest_end(by_address_);
}

bool ArenaParts::ownsInTable(uintptr_t at) const {
  // The last room that starts at or below the place is the only one that
  // can hold it: rooms do not overlap.
  auto after = std::upper_bound(by_address_.begin(), by_address_.end(), at,
                                [](uintptr_t a, const Room& r) { return a < r.from; });
  return at < (after - 1)->to;
}

void ArenaParts::release(uint32_t part) {
  // A part gone is marked with a count below zero, so that a later seal
  // leaves it out.
  pending_[part] = -1;
  ++gone_;
  if (current_ == &parts_[part].arena) {
    current_ = nullptr;
    current_part_ = -1;
  }
  const auto in_part = [&](const Room& r) { return r.part == part; };
  if (keep_gone_) {
    std::copy_if(by_address_.begin(), by_address_.end(), std::back_inserter(gone_rooms_), in_part);
  } else {
    // See Note [The checked bodies in blocks of their own].
    const bool in_heap = parts_[part].block == nullptr;
    parts_[part].let_go();
    if (in_heap) give_back_free_pages();
  }
  by_address_.erase(std::remove_if(by_address_.begin(), by_address_.end(), in_part), by_address_.end());
  highest_ = highest_end(by_address_);
}

size_t ArenaParts::bytesUsed() const {
  size_t used = 0;
  for (size_t p = 0; p < parts_.size(); ++p)
    if (pending_[p] >= 0) used += parts_[p].arena.bytesUsed();
  return used;
}

bool ArenaParts::goneOwns(const void* p) const {
  const auto at = reinterpret_cast<uintptr_t>(p);
  return std::any_of(gone_rooms_.begin(), gone_rooms_.end(),
                     [&](const Room& r) { return r.from <= at && at < r.to; });
}

}  // namespace ovc
