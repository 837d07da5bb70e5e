#pragma once
// The arena of the checked bodies in parts, each of which goes as soon as
// every body it holds has been made anew elsewhere.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "core/syntax_names.h"

namespace ovc {

// Note [The checked bodies in parts that go one by one]
// The macro grouping at the end of module checking makes every body of the
// module's own functions anew in the counted bodies' arena and settles it
// there, so that nothing of it is left in the arena it was checked in (Note
// [The grouping's count settles what it keeps] in
// transform/transform_copy_out.cpp). Yet that arena went only once the
// grouping was done: at its end the checked bodies (17 MB at 100,000 lines)
// were still there beside all that the grouping had made, which was one of
// the run's highest points. So the bodies are checked in parts, arenas of
// their own made one after the other: a function checked at the top level
// begins a new part once the current one holds part_bytes, and the local
// functions checked inside its check go with it. Each part counts the
// bodies it holds, and the grouping tells it (done) when it has settled
// one; once it has settled them all, the part goes while the grouping goes
// on. Most groups close in the order the functions were checked, so the
// parts go about as fast as the grouping fills its arena: at 100,000 lines
// the end of the grouping fell from 101 to 82 MB. The chunks of a part lie
// between the blocks of the functions' own lists, so the holes a part
// leaves are smaller than the chunks the grouping asks for next and the
// allocator kept them backed, unused, to the end of the grouping; so each
// part lies in a block of its own, which goes back whole (Note [The checked
// bodies in blocks of their own]). A body the grouping does not settle
// keeps its part until the copy after the grouping, as the single arena
// did.
// Whether a place lies in a part is asked for every node the count settles;
// one search over the room of all parts, sorted by address, answers it
// (seal makes that table once the bodies are checked, and a part that goes
// takes its rooms out of it), as one arena's search over its chunks did.
//
// Note [The checked bodies in blocks of their own]
// Taken from malloc's heap, the chunks of a part that went left holes the
// allocator kept backed, and giving the pages of every free block back to
// the system each time (give_back_free_pages) cut up the heap's huge pages
// around them and gave its top back too, so the grouping's growth after
// the first part that went was no longer in huge pages: the later phases
// faulted that memory in a 4 KB page at a time (at 1,000,000 lines about
// 45,000 of 250,000 faults, at 100,000 lines 5,000 of 27,000). So a part's
// arena takes as its first chunk a block of its own of a huge page, apart
// from the heap (Note [Blocks apart that go back whole] in
// platform/memory.h), and a part ends a little before its block is full,
// by more than the body of a common function; a part that goes gives its
// block back whole and leaves the heap as it was. A body larger than the
// room left goes on in chunks from the heap, which go back to it with the
// part. Where the system makes no such block, a part is an arena of the
// heap and its free pages go back as each goes, as before.
class ArenaParts {
 public:
  // The block of a part; see Note [The checked bodies in blocks of their own].
  static constexpr size_t kBlockBytes = size_t{2} << 20;
  static constexpr size_t kPartBytes = kBlockBytes - (size_t{48} << 10);

  // keep_gone keeps the memory of the parts that go, so that a test can ask
  // whether anything still lies there (gone_owns).
  explicit ArenaParts(size_t part_bytes = kPartBytes, bool keep_gone = false)
      : part_bytes_(part_bytes), keep_gone_(keep_gone) {}
  ArenaParts(const ArenaParts&) = delete;
  ArenaParts& operator=(const ArenaParts&) = delete;
  ArenaParts(ArenaParts&&) = default;
  ArenaParts& operator=(ArenaParts&&) = default;

  // The arena function `function`'s body is checked in, counted among the
  // bodies of its part. A function checked at the top level begins a new
  // part when the current one holds part_bytes or more; a local function,
  // checked inside another function's check, stays in that one's part.
  Arena& arena_for(int32_t function, bool top_level) {
    if (current_ == nullptr || (top_level && current_->bytesUsed() >= part_bytes_)) begin_part();
    if (function >= 0) {
      const auto f = static_cast<size_t>(function);
      if (f >= part_of_.size()) grow(f);
      // A body checked again is counted in its new part; the first part
      // keeps its count and stays to the end.
      int32_t& part = part_of_[f];
      if (part != current_part_) {
        part = current_part_;
        ++pending_.back();
      }
    }
    return *current_;
  }
  // Room for the parts of functions numbered below `functions`.
  void reserve(size_t functions) {
    if (functions > part_of_.size()) part_of_.resize(functions, -1);
  }

  // The nodes made in `arena` taken over as a part of their own that counts
  // no body, so goes only with the record: for nodes made before it, as a
  // test's are. The next function checked begins a new part.
  void adopt(Arena&& arena);

  // The room of every part, by address, for owns: made once the bodies are
  // checked and before anything asks.
  void seal();
  // Whether the place lies in the room of a part that has not gone (and
  // was handed out by the time of seal).
  bool owns(const void* p) const {
    const auto at = reinterpret_cast<uintptr_t>(p);
    if (by_address_.empty() || at < by_address_.front().from || at >= highest_) return false;
    return ownsInTable(at);
  }

  // Function `function`'s body holds nothing of its part any more; the
  // part goes once that holds for every body it counts. A function counted
  // in no part, or told before, changes nothing.
  void done(int32_t function) {
    const auto f = static_cast<size_t>(function);
    if (function < 0 || f >= part_of_.size() || part_of_[f] < 0) return;
    const auto part = static_cast<uint32_t>(part_of_[f]);
    part_of_[f] = -1;
    if (--pending_[part] == 0) release(part);
  }

  // The bytes handed out in the parts that have not gone.
  size_t bytesUsed() const;
  // The parts made so far, and those gone.
  size_t parts() const { return parts_.size(); }
  size_t partsGone() const { return gone_; }
  // Whether the place lies in a part that went; only a keep_gone record can
  // tell, the others answer false.
  bool goneOwns(const void* p) const;

 private:
  struct Room {
    uintptr_t from;
    uintptr_t to;
    uint32_t part;
  };
  // A part's arena and the block of its first chunk, or none. See Note [The
  // checked bodies in blocks of their own].
  struct Part {
    explicit Part(void* block);
    explicit Part(Arena&& nodes) : arena(std::move(nodes)) {}
    Part(const Part&) = delete;
    Part& operator=(const Part&) = delete;
    ~Part() { let_go(); }
    // The arena goes first: its finalizers read the nodes in the block.
    void let_go();

    void* block = nullptr;
    Arena arena;
  };
  void begin_part();
  void grow(size_t function);
  bool ownsInTable(uintptr_t at) const;
  void rooms_of(uint32_t part, std::vector<Room>& out) const;
  void release(uint32_t part);
  static uintptr_t highest_end(const std::vector<Room>& rooms);

  size_t part_bytes_;
  bool keep_gone_;
  // A deque, so that the arena a check is given stays where it is while
  // later parts are added.
  std::deque<Part> parts_;
  // The last part, the one bodies are checked in.
  Arena* current_ = nullptr;
  int32_t current_part_ = -1;
  // By part: the bodies it holds that are not done.
  std::vector<int32_t> pending_;
  // By function: its part, or -1.
  std::vector<int32_t> part_of_;
  std::vector<Room> by_address_;
  uintptr_t highest_ = 0;
  size_t gone_ = 0;
  // The rooms of the parts gone, for a keep_gone record.
  std::vector<Room> gone_rooms_;
};

}  // namespace ovc
