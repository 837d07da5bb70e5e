#include <gtest/gtest.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "child_process.h"
#include "core/arena_parts.h"
#include "core/syntax.h"
#include "core/utilities.h"
#include "platform/cell_chunk_pages.h"
#include "platform/memory.h"

namespace ovc {
namespace {

// ---------------------------------------------------------------------------
// Arena and identifier names

TEST(Arena, NamesKeepTheirTextAfterTheSourceIsGone) {
  Arena arena;
  std::vector<IdentName> names;
  for (int i = 0; i < 2000; ++i) {
    std::string text = "name" + std::to_string(i);
    names.push_back(arena.name(text));
  }
  for (int i = 0; i < 2000; ++i) EXPECT_EQ(names[i].view(), "name" + std::to_string(i));
  EXPECT_EQ(IdentName().view(), "");
  EXPECT_TRUE(arena.name("").empty());
  EXPECT_EQ(arena.name(std::string_view("a\0b", 3)).size(), 3u);
}

// Every length around the word sizes, each text alone at the end of its own
// allocation so that a read past it is caught by the sanitizers, and each
// name checked for its bytes, its terminator and its neighbours intact.
TEST(Arena, NamesOfEveryShortLengthAreExactCopies) {
  Arena arena;
  std::vector<std::pair<IdentName, std::string>> made;
  for (size_t n = 0; n <= 40; ++n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text.push_back(static_cast<char>('a' + (i * 7 + n) % 26));
    auto source = std::make_unique<char[]>(n);
    std::memcpy(source.get(), text.data(), n);
    made.emplace_back(arena.name(std::string_view(source.get(), n)), text);
  }
  for (const auto& [name, text] : made) {
    EXPECT_EQ(name.view(), text);
    EXPECT_EQ(name.data()[name.size()], '\0');
  }
}

TEST(Arena, NodesSurviveAMoveAndAreDestroyedWithTheArena) {
  auto counter = std::make_shared<int>(0);
  struct Node {
    std::shared_ptr<int> counter;
    std::vector<int> payload;
    ~Node() { ++*counter; }
  };
  const Node* first;
  {
    Arena a;
    first = a.make<Node>(Node{counter, {1, 2, 3}});
    for (int i = 0; i < 1000; ++i) a.make<Node>(Node{counter, std::vector<int>(i % 7, i)});
    int made = *counter;  // the temporaries passed to make
    Arena b = std::move(a);
    EXPECT_EQ(first->payload, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(*counter, made);
  }
  EXPECT_EQ(*counter, 2 * 1001);
}

// A node that adds its index to a list when it is destroyed.
struct NodeThatRecordsItsEnd {
  NodeThatRecordsItsEnd(std::shared_ptr<std::vector<int>> o, int i) : order(std::move(o)), index(i) {}
  std::shared_ptr<std::vector<int>> order;
  int index;
  ~NodeThatRecordsItsEnd() {
    if (order) order->push_back(index);
  }
};

TEST(Arena, NodesAreDestroyedLastMadeFirst) {
  // Enough nodes to fill many blocks of finalizers, with nodes that need no
  // destructor in between.
  auto order = std::make_shared<std::vector<int>>();
  using Node = NodeThatRecordsItsEnd;
  constexpr int n = 20000;
  {
    Arena a;
    for (int i = 0; i < n; ++i) {
      a.make<Node>(order, i);
      a.make<int>(i);
    }
  }
  ASSERT_EQ(order->size(), size_t(n));
  for (int i = 0; i < n; ++i) EXPECT_EQ((*order)[i], n - 1 - i) << i;
}

// A rewind destroys exactly the nodes made since its mark, last made first,
// also when they filled further chunks and blocks of finalizers; what was
// made before stays, and the next nodes take the room given up. Marks nest.
TEST(Arena, RewindDestroysWhatWasMadeSinceTheMark) {
  auto order = std::make_shared<std::vector<int>>();
  using Node = NodeThatRecordsItsEnd;
  Arena a;
  const Node* kept = a.make<Node>(order, -1);
  // Few nodes since the mark, then many (more than a chunk and a block of
  // finalizers hold), then none.
  for (const int n : {3, 20000, 0}) {
    order->clear();
    const size_t used = a.bytesUsed();
    const Arena::Mark outer = a.mark();
    const Node* first = a.make<Node>(order, 0);
    for (int i = 1; i < n; ++i) {
      a.make<Node>(order, i);
      a.make<int>(i);  // needs no destructor
    }
    // A nested mark, rewound first, takes only its own nodes.
    const Arena::Mark inner = a.mark();
    a.make<Node>(order, 1000000);
    a.rewind(inner);
    ASSERT_EQ(*order, std::vector<int>{1000000}) << n;
    order->clear();
    a.rewind(outer);
    const int made = std::max(n, 1);
    ASSERT_EQ(order->size(), size_t(made)) << n;
    for (int i = 0; i < made; ++i) EXPECT_EQ((*order)[i], made - 1 - i) << n << " " << i;
    EXPECT_EQ(a.bytesUsed(), used) << n;
    EXPECT_EQ(kept->index, -1);
    EXPECT_EQ(a.make<Node>(nullptr, 0), first) << n;
    a.rewind(outer);
  }
  order->clear();
}

// Marked while empty, an arena keeps its first chunk across rewinds: the
// nodes after each rewind take the same room, and only they are destroyed.
TEST(Arena, RewindToAnEmptyMarkReusesTheFirstChunk) {
  auto destroyed = std::make_shared<int>(0);
  struct Node {
    explicit Node(std::shared_ptr<int> d) : destroyed(std::move(d)) {}
    std::shared_ptr<int> destroyed;
    ~Node() {
      if (destroyed) ++*destroyed;
    }
  };
  Arena a;
  const Arena::Mark empty = a.mark();
  const Node* first = nullptr;
  for (int round = 0; round < 3; ++round) {
    const Node* made = a.make<Node>(destroyed);
    if (round == 0) first = made;
    EXPECT_EQ(made, first) << round;
    for (int i = 0; i < 100; ++i) a.make<Node>(destroyed);
    a.rewind(empty);
    EXPECT_EQ(*destroyed, 101 * (round + 1)) << round;
    EXPECT_EQ(a.bytesUsed(), 0u) << round;
  }
}

// An arena owns the room it has handed out, in every chunk, and no longer
// what a rewind took back, even where the room stays in a chunk it keeps;
// nothing of another arena or of the stack is its own.
TEST(Arena, OwnsWhatItHandedOutAndNotWhatARewindTookBack) {
  Arena a;
  Arena other;
  const int on_stack = 0;
  EXPECT_FALSE(a.owns(&on_stack));
  const Arena::Mark empty = a.mark();
  const int* first = a.make<int>(1);
  EXPECT_TRUE(a.owns(first));
  EXPECT_FALSE(other.owns(first));
  EXPECT_FALSE(a.owns(other.make<int>(2)));
  const Arena::Mark one = a.mark();
  // Enough to take several chunks, the last of a large request alone.
  std::vector<const char*> pieces;
  for (int i = 0; i < 300; ++i) pieces.push_back(static_cast<const char*>(a.allocate(4096, 8)));
  pieces.push_back(static_cast<const char*>(a.allocate(size_t{3} << 20, 8)));
  for (size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_TRUE(a.owns(pieces[i])) << i;
    EXPECT_TRUE(a.owns(pieces[i] + 4095)) << i;
  }
  a.rewind(one);
  EXPECT_TRUE(a.owns(first));
  for (size_t i = 0; i < pieces.size(); ++i) EXPECT_FALSE(a.owns(pieces[i])) << i;
  a.rewind(empty);
  EXPECT_FALSE(a.owns(first));
  // The room handed out again is owned again.
  EXPECT_TRUE(a.owns(a.make<int>(3)));
}

// An arena of many chunks, made in turn with another's, answers for each
// of its own chunks and for none of the other's, wherever they lie; what a
// rewind gives up is no longer its own, the chunks taken again from the
// spare ones are, and the answers move with the arena.
TEST(Arena, OwnsEachOfManyChunksAndNothingOfAnotherArena) {
  Arena a;
  Arena b;
  constexpr size_t kPiece = size_t{300} << 10;
  std::vector<const char*> in_a;
  std::vector<const char*> in_b;
  std::optional<Arena::Mark> half;
  for (int i = 0; i < 60; ++i) {
    if (i == 30) half = a.mark();
    in_a.push_back(static_cast<const char*>(a.allocate(kPiece, 8)));
    in_b.push_back(static_cast<const char*>(b.allocate(kPiece, 8)));
  }
  auto owned_by = [](const Arena& arena, const std::vector<const char*>& pieces, size_t from, size_t to) {
    size_t n = 0;
    for (size_t i = from; i < to; ++i) n += arena.owns(pieces[i]) + arena.owns(pieces[i] + kPiece - 1);
    return n;
  };
  EXPECT_EQ(owned_by(a, in_a, 0, 60), 120u);
  EXPECT_EQ(owned_by(b, in_b, 0, 60), 120u);
  EXPECT_EQ(owned_by(a, in_b, 0, 60), 0u);
  EXPECT_EQ(owned_by(b, in_a, 0, 60), 0u);
  // Past the cursor of the current chunk nothing is handed out yet.
  EXPECT_FALSE(a.owns(in_a.back() + kPiece));
  a.rewind(*half);
  EXPECT_EQ(owned_by(a, in_a, 0, 30), 60u);
  EXPECT_EQ(owned_by(a, in_a, 30, 60), 0u);
  std::vector<const char*> again;
  for (int i = 0; i < 30; ++i) again.push_back(static_cast<const char*>(a.allocate(kPiece, 8)));
  EXPECT_EQ(owned_by(a, again, 0, 30), 60u);
  EXPECT_EQ(owned_by(b, again, 0, 30), 0u);
  Arena moved = std::move(a);
  EXPECT_EQ(owned_by(moved, in_a, 0, 30), 60u);
  EXPECT_EQ(owned_by(moved, again, 0, 30), 60u);
  EXPECT_EQ(owned_by(a, in_a, 0, 30), 0u);
  EXPECT_EQ(owned_by(a, again, 0, 30), 0u);
}

// Every kind of place an arena of many chunks is asked about, each against
// the answer: the ends of a piece in the first, a middle and the last older
// chunk, a large request's chunk of its own, the current chunk up to its
// cursor, the byte below the lowest chunk's first piece, and another
// arena's memory, small and large.
TEST(Arena, OwnsAnswersForEveryPlaceOfManyChunks) {
  Arena a;
  Arena b;
  constexpr size_t kPiece = size_t{64} << 10;
  constexpr size_t kLarge = size_t{3} << 20;
  std::vector<const char*> pieces;
  for (int i = 0; i < 40; ++i) {
    pieces.push_back(static_cast<const char*>(a.allocate(kPiece, 8)));
    b.allocate(kPiece, 8);
  }
  const auto* large = static_cast<const char*>(a.allocate(kLarge, 8));
  const auto* current = static_cast<const char*>(a.allocate(16, 8));
  const auto* other = static_cast<const char*>(b.allocate(16, 8));
  const auto* other_large = static_cast<const char*>(b.allocate(kLarge, 8));
  const char* lowest = std::min({*std::min_element(pieces.begin(), pieces.end(), std::less<const char*>()), large,
                                 current},
                                std::less<const char*>());
  struct Case {
    const char* what;
    const void* p;
    bool owned;
  };
  const Case cases[] = {
      {"the first piece", pieces[0], true},
      {"the first piece's last byte", pieces[0] + kPiece - 1, true},
      {"a middle piece", pieces[20], true},
      {"a middle piece's last byte", pieces[20] + kPiece - 1, true},
      {"the last older piece's last byte", pieces[39] + kPiece - 1, true},
      {"a large chunk's first byte", large, true},
      {"a large chunk's last byte", large + kLarge - 1, true},
      {"the current chunk's piece", current, true},
      {"the current chunk's piece's last byte", current + 15, true},
      {"one past the current chunk's cursor", current + 16, false},
      {"below the lowest chunk's first piece", lowest - 1, false},
      {"another arena's piece", other, false},
      {"another arena's large chunk", other_large + kLarge / 2, false},
      {"nothing", nullptr, false},
  };
  for (const Case& c : cases) EXPECT_EQ(a.owns(c.p), c.owned) << c.what;
  for (const char* p : pieces) EXPECT_TRUE(a.owns(p + kPiece / 2));
}

// The parts of checked bodies: a function at the top level begins a new part
// only once the current one holds the bytes of a part, a local function
// never does; a part goes once every body it counts is done and not
// before, and from then on owns nothing, while the other parts still own
// theirs; a function told twice, or counted nowhere, changes nothing. A
// record that keeps what goes can still tell what lay in it.
TEST(ArenaParts, APartGoesOnceEveryBodyItCountsIsDone) {
  for (const bool keep_gone : {false, true}) {
    SCOPED_TRACE(keep_gone ? "kept" : "given back");
    constexpr size_t kPart = size_t{64} << 10;
    ArenaParts parts(kPart, keep_gone);
    parts.reserve(3);
    struct Body {
      int32_t function;
      bool top_level;
      size_t bytes;
      size_t part;
    };
    const Body bodies[] = {
        {0, true, 80 << 10, 0},  // past a part's bytes by itself
        {1, false, 1 << 10, 0},  // a local function of 0's
        {2, true, 10 << 10, 1},  {3, true, 100 << 10, 1}, {4, true, 16, 2},
    };
    std::vector<const char*> first;
    std::vector<const char*> last;
    for (const Body& b : bodies) {
      Arena& arena = parts.arena_for(b.function, b.top_level);
      EXPECT_EQ(parts.parts(), b.part + 1) << b.function;
      first.push_back(static_cast<const char*>(arena.allocate(b.bytes, 8)));
      last.push_back(first.back() + b.bytes - 1);
    }
    Arena other;
    const void* elsewhere = other.make<int>(1);
    parts.seal();
    const auto owned = [&](size_t body) { return parts.owns(first[body]) && parts.owns(last[body]); };
    for (size_t b = 0; b < 5; ++b) EXPECT_TRUE(owned(b)) << b;
    EXPECT_FALSE(parts.owns(elsewhere));
    EXPECT_FALSE(parts.owns(nullptr));
    EXPECT_FALSE(parts.owns(last[4] + 1));

    struct Step {
      int32_t done;
      size_t gone;
      std::vector<size_t> owned;
    };
    const Step steps[] = {
        {0, 0, {0, 1, 2, 3, 4}},  // 1 still holds part 0
        {0, 0, {0, 1, 2, 3, 4}},  // told twice
        {1, 1, {2, 3, 4}},        {3, 1, {2, 3, 4}}, {-1, 1, {2, 3, 4}}, {7, 1, {2, 3, 4}},
        {2, 2, {4}},              {4, 3, {}},
    };
    for (const Step& step : steps) {
      parts.done(step.done);
      EXPECT_EQ(parts.partsGone(), step.gone) << step.done;
      for (size_t b = 0; b < 5; ++b) {
        const bool stays = std::find(step.owned.begin(), step.owned.end(), b) != step.owned.end();
        EXPECT_EQ(owned(b), stays) << step.done << " " << b;
        EXPECT_EQ(parts.goneOwns(first[b]), keep_gone && !stays) << step.done << " " << b;
      }
      EXPECT_EQ(parts.bytesUsed() > 0, !step.owned.empty()) << step.done;
    }
    // A function checked once all parts went begins a part of its own.
    Arena& later = parts.arena_for(5, false);
    EXPECT_EQ(parts.parts(), 4u);
    EXPECT_EQ(later.bytesUsed(), 0u);
  }
}

// A part lies in a block of its own, apart from the heap: its bodies are
// made there, a body larger than the room left goes on past the block and
// is owned all the same, and once the part goes its block is given back
// whole, its first and last pages unmapped, while a part still pending
// keeps its own. Where the system makes no such block (under the address
// sanitizer) the parts are arenas of the heap, and only what they own is
// asked.
TEST(ArenaParts, APartThatGoesGivesItsBlockBackWhole) {
  constexpr size_t kBlock = ArenaParts::kBlockBytes;
  void* asked = map_block_apart(kBlock);
  const bool apart = asked != nullptr;
  unmap_block_apart(asked, kBlock);
  ArenaParts parts(size_t{64} << 10);
  parts.reserve(2);
  Arena& first = parts.arena_for(0, true);
  const auto* small = static_cast<const char*>(first.allocate(1000, 8));
  const auto* large = static_cast<const char*>(first.allocate(kBlock, 8));
  Arena& second = parts.arena_for(1, true);
  ASSERT_EQ(parts.parts(), 2u);
  const auto* other = static_cast<const char*>(second.allocate(16, 8));
  parts.seal();
  for (const char* p : {small, large, large + kBlock - 1, other}) EXPECT_TRUE(parts.owns(p));
#if defined(__linux__)
  constexpr uintptr_t kPage = 4096;
  // The part's block starts at the page of its first node.
  const uintptr_t block = reinterpret_cast<uintptr_t>(small) & ~(kPage - 1);
  const auto mapped = [](uintptr_t page) {
    unsigned char backed = 0;
    return mincore(reinterpret_cast<void*>(page), kPage, &backed) == 0;
  };
  if (apart) {
    const auto at = reinterpret_cast<uintptr_t>(large);
    EXPECT_TRUE(at < block || at >= block + kBlock) << "the large body should lie past the block";
    EXPECT_TRUE(mapped(block));
    EXPECT_TRUE(mapped(block + kBlock - kPage));
  }
#endif
  parts.done(0);
  EXPECT_EQ(parts.partsGone(), 1u);
  for (const char* p : {small, large, large + kBlock - 1}) EXPECT_FALSE(parts.owns(p));
  EXPECT_TRUE(parts.owns(other));
#if defined(__linux__)
  if (apart) {
    EXPECT_FALSE(mapped(block)) << "the block should be given back";
    EXPECT_FALSE(mapped(block + kBlock - kPage)) << "the block should be given back whole";
    EXPECT_TRUE(mapped(reinterpret_cast<uintptr_t>(other) & ~(kPage - 1))) << "a pending part keeps its block";
  }
#endif
}

// An arena given a block of its caller's makes its first nodes there, and
// those past the block's room in chunks of its own; however it ends
// (destroyed, moved into another first, or assigned over), it destroys
// every node and leaves the block to its caller: a block freed by the arena
// (it lies inside a larger buffer, so no allocator would take it) would stop
// the test.
TEST(Arena, ABlockOfItsCallersHoldsTheFirstNodesAndStaysTheCallers) {
  struct Counted {
    explicit Counted(int* c) : count(c) {}
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    ~Counted() { ++*count; }
    int* count;
  };
  enum class End { Destroyed, MovedFirst, AssignedOver };
  for (const End end : {End::Destroyed, End::MovedFirst, End::AssignedOver}) {
    SCOPED_TRACE(static_cast<int>(end));
    constexpr size_t kBlock = size_t{64} << 10;
    std::vector<uint64_t> buffer((kBlock + 128) / sizeof(uint64_t));
    auto* block = reinterpret_cast<char*>(buffer.data() + 8);
    const auto inside = [&](const void* p) {
      return static_cast<const char*>(p) >= block && static_cast<const char*>(p) < block + kBlock;
    };
    int destroyed = 0;
    auto a = std::make_unique<Arena>(block, kBlock);
    const void* first = a->allocate(1000, 8);
    const Counted* in_block = a->make<Counted>(&destroyed);
    const void* past = a->allocate(kBlock, 8);
    const Counted* in_chunk = a->make<Counted>(&destroyed);
    EXPECT_TRUE(inside(first));
    EXPECT_TRUE(inside(in_block));
    EXPECT_FALSE(inside(past));
    EXPECT_FALSE(inside(in_chunk));
    for (const void* p : {first, past, static_cast<const void*>(in_chunk)}) EXPECT_TRUE(a->owns(p));
    switch (end) {
      case End::Destroyed:
        a.reset();
        break;
      case End::MovedFirst: {
        Arena b(std::move(*a));
        a.reset();
        EXPECT_TRUE(b.owns(first));
        EXPECT_EQ(destroyed, 0);
        break;
      }
      case End::AssignedOver: {
        Arena c;
        c.make<int>(1);
        c = std::move(*a);
        a.reset();
        EXPECT_TRUE(c.owns(past));
        c = Arena{};
        break;
      }
    }
    EXPECT_EQ(destroyed, 2);
    std::fill(block, block + kBlock, 'x');
    EXPECT_EQ(block[kBlock - 1], 'x');
  }
}

// The answer for a place near the last one asked about holds only while
// the chunks stay as they were: an older chunk the arena answered for that
// a rewind makes current again, or gives up, is answered anew, and so are
// the places of another arena once this one takes over its chunks.
TEST(Arena, OwnsAnswersAnewOnceTheChunksChange) {
  constexpr size_t kPiece = size_t{300} << 10;
  Arena a;
  Arena b;
  std::vector<const char*> in_a;
  std::vector<const char*> in_b;
  for (int i = 0; i < 8; ++i) {
    in_a.push_back(static_cast<const char*>(a.allocate(kPiece, 8)));
    in_b.push_back(static_cast<const char*>(b.allocate(kPiece, 8)));
  }
  const Arena::Mark mid = a.mark();
  const auto* late = static_cast<const char*>(a.allocate(kPiece, 8));
  for (int i = 0; i < 8; ++i) a.allocate(kPiece, 8);
  // Each asked twice: the second answer comes from the kept stretch.
  for (int twice = 0; twice < 2; ++twice) {
    EXPECT_TRUE(a.owns(late + kPiece - 1));
    for (const char* p : in_b) EXPECT_FALSE(a.owns(p + kPiece / 2));
  }
  EXPECT_TRUE(a.owns(late));
  a.rewind(mid);
  EXPECT_FALSE(a.owns(late));
  EXPECT_FALSE(a.owns(late + kPiece - 1));
  for (const char* p : in_a) EXPECT_TRUE(a.owns(p + kPiece - 1));
  for (const char* p : in_b) EXPECT_FALSE(a.owns(p + kPiece / 2));
  a = std::move(b);
  for (const char* p : in_b) EXPECT_TRUE(a.owns(p + kPiece / 2));
  for (const char* p : in_a) EXPECT_FALSE(a.owns(p + kPiece - 1));
}

// The places of two older chunks and of another arena's memory asked in
// turn, each time against its answer: the two stretches kept answer the
// places met last without the search, and a rewind that gives up a chunk
// whose stretch is kept, the second as well as the first, answers anew.
TEST(Arena, OwnsAnswersPlacesAskedInTurnAndAnewOnceAChunkGoes) {
  constexpr size_t kPiece = size_t{300} << 10;
  Arena a;
  Arena b;
  std::vector<const char*> in_b;
  const auto* early = static_cast<const char*>(a.allocate(kPiece, 8));
  for (int i = 0; i < 8; ++i) {
    a.allocate(kPiece, 8);
    in_b.push_back(static_cast<const char*>(b.allocate(kPiece, 8)));
  }
  const Arena::Mark mid = a.mark();
  const auto* late = static_cast<const char*>(a.allocate(kPiece, 8));
  for (int i = 0; i < 8; ++i) {
    a.allocate(kPiece, 8);
    in_b.push_back(static_cast<const char*>(b.allocate(kPiece, 8)));
  }
  struct Place {
    const char* what;
    const char* p;
    bool owned;
  };
  const Place places[] = {
      {"an early chunk", early + kPiece / 2, true},
      {"another arena's first piece", in_b.front() + kPiece / 2, false},
      {"a late chunk", late + kPiece - 1, true},
      {"another arena's last piece", in_b.back(), false},
  };
  const size_t order[] = {0, 2, 0, 2, 1, 0, 3, 2, 1, 3, 0, 1, 2, 3, 3, 0};
  for (const size_t i : order) EXPECT_EQ(a.owns(places[i].p), places[i].owned) << places[i].what;
  // The late chunk's stretch kept second, then first.
  for (const size_t last : {size_t{0}, size_t{2}}) {
    Arena c;
    const auto* c_early = static_cast<const char*>(c.allocate(kPiece, 8));
    for (int i = 0; i < 8; ++i) c.allocate(kPiece, 8);
    const Arena::Mark c_mid = c.mark();
    const auto* c_late = static_cast<const char*>(c.allocate(kPiece, 8));
    for (int i = 0; i < 8; ++i) c.allocate(kPiece, 8);
    EXPECT_TRUE(c.owns(last == 0 ? c_late : c_early));
    EXPECT_TRUE(c.owns(last == 0 ? c_early : c_late));
    c.rewind(c_mid);
    EXPECT_FALSE(c.owns(c_late)) << "kept " << (last == 0 ? "second" : "first");
    EXPECT_TRUE(c.owns(c_early));
  }
  a.rewind(mid);
  for (const size_t i : order) EXPECT_EQ(a.owns(places[i].p), places[i].owned && i != 2) << places[i].what;
}

TEST(Arena, LargeAndAlignedRequests) {
  Arena a;
  struct alignas(64) Wide {
    char bytes[64];
  };
  for (int i = 0; i < 10; ++i) {
    Wide* w = a.make<Wide>();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(w) % 64, 0u);
  }
  std::string big(3'000'000, 'x');
  EXPECT_EQ(a.name(big).size(), big.size());
}

// Large chunks are backed as they are made, both the fresh ones of the first
// arena and the reused ones of the next: what is written into them, up to
// their last byte, is what is read back.
TEST(Arena, LargeChunksHoldWhatIsWrittenIntoThem) {
  for (int round = 0; round < 2; ++round) {
    Arena a;
    std::vector<uint64_t*> blocks;
    constexpr size_t kWords = 1000;
    for (int i = 0; i < 4000; ++i) {
      auto* b = static_cast<uint64_t*>(a.allocate(kWords * sizeof(uint64_t), alignof(uint64_t)));
      for (size_t w = 0; w < kWords; ++w) b[w] = uint64_t(i) * kWords + w;
      blocks.push_back(b);
    }
    size_t wrong = 0;
    for (size_t i = 0; i < blocks.size(); ++i)
      for (size_t w = 0; w < kWords; ++w) wrong += blocks[i][w] != uint64_t(i) * kWords + w;
    EXPECT_EQ(wrong, 0u) << "round " << round;
  }
}

// A large chunk is backed a step ahead of its cursor, not whole: the
// requests go on in the same chunk across the steps, a rewind to a mark
// before a step gives the same room again, and the far end of the chunk is
// not backed until the cursor nears it.
TEST(Arena, LargeChunksAreBackedAStepAtATime) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "no chunk is larger than a page under the address sanitizer";
#endif
  Arena a;
  constexpr size_t kPiece = 1024;
  // The chunks double up to a megabyte: the first piece that does not follow
  // the one before once a megabyte is used starts a chunk of a megabyte.
  char* previous = static_cast<char*>(a.allocate(kPiece, 8));
  char* start = nullptr;
  for (size_t made = kPiece; start == nullptr; made += kPiece) {
    char* p = static_cast<char*>(a.allocate(kPiece, 8));
    if (p != previous + kPiece && made >= (size_t{1} << 20)) start = p;
    previous = p;
    ASSERT_LT(made, size_t{8} << 20);
  }
#if defined(__linux__)
  // The chunk's far part, half a megabyte past its cursor.
  constexpr uintptr_t kPage = 4096;
  const auto far = (reinterpret_cast<uintptr_t>(start) + (size_t{512} << 10)) & ~(kPage - 1);
  unsigned char backed = 0;
  ASSERT_EQ(mincore(reinterpret_cast<void*>(far), kPage, &backed), 0);
  EXPECT_EQ(backed & 1, 0) << "backed before the cursor came near";
#endif
  const Arena::Mark mark = a.mark();
  std::vector<char*> pieces;
  // 600 KB more, across several steps, in the same chunk.
  for (size_t i = 0; i < 600; ++i) {
    char* p = static_cast<char*>(a.allocate(kPiece, 8));
    std::memset(p, static_cast<int>(i), kPiece);
    ASSERT_EQ(p, start + (i + 1) * kPiece) << i;
    pieces.push_back(p);
  }
  EXPECT_EQ(pieces.front()[0], 0);
  EXPECT_EQ(pieces.back()[kPiece - 1], static_cast<char>(599));
  a.rewind(mark);
  for (size_t i = 0; i < 600; ++i) ASSERT_EQ(a.allocate(kPiece, 8), pieces[i]) << i;
}

// An arena whose chunks are blocks apart makes its nodes outside malloc's
// heap, keeps that across moves, and once emptied leaves no page of any
// chunk mapped: the small first chunk and the one a request larger than a
// huge page starts. Where the system makes no block apart (or the address
// sanitizer should see every chunk), the chunks are the heap's as usual.
// See Note [Reading a large module in huge pages] in platform/memory.h.
TEST(Arena, ChunksApartGoBackWholeWhenTheArenaEmpties) {
  void* asked = map_block_apart(kHugePageBytes);
  const bool apart = asked != nullptr;
  unmap_block_apart(asked, kHugePageBytes);
  Arena a;
  a = Arena::with_chunks_apart();
  auto* small = static_cast<char*>(a.allocate(100, 8));
  std::memset(small, 1, 100);
  constexpr size_t kLarge = kHugePageBytes + 4096 * 3;
  auto* large = static_cast<char*>(a.allocate(kLarge, 8));
  std::memset(large, 2, kLarge);
  Arena b(std::move(a));
  auto* later = static_cast<char*>(b.allocate(64, 8));
  std::memset(later, 3, 64);
  for (const char* p : {small, large, large + kLarge - 1, later}) EXPECT_TRUE(b.owns(p));
  EXPECT_EQ(small[99] + large[kLarge - 1] + later[63], 6);
#if defined(__linux__)
  constexpr uintptr_t kPage = 4096;
  const auto mapped = [](const char* p) {
    unsigned char backed = 0;
    return mincore(reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(p) & ~(kPage - 1)), kPage, &backed) == 0;
  };
  const std::vector<const char*> places = {small, large, large + kLarge - 1, later};
  b = Arena{};
  if (apart) {
    for (const char* p : places) EXPECT_FALSE(mapped(p)) << "a chunk apart should be given back whole";
  }
#endif
}

// A chunk let go of while the arena lives: the first, one in the middle and
// the last older one, of an arena of the heap's chunks and of one of chunks
// apart. Only the room of the chunk gone stops being owned; the others keep
// their bytes, new nodes still go into the current chunk and the next, and
// the arena empties as before.
TEST(Arena, AnOlderChunkGoesAloneWhileTheArenaLives) {
  constexpr size_t kPiece = size_t{300} << 10;
  for (const bool apart : {false, true}) {
    Arena a = apart ? Arena::with_chunks_apart() : Arena{};
    std::vector<char*> pieces;
    for (int i = 0; i < 24; ++i) {
      pieces.push_back(static_cast<char*>(a.allocate(kPiece, 8)));
      std::memset(pieces.back(), i + 1, kPiece);
    }
    EXPECT_FALSE(a.holds_finalizers());
    std::vector<std::pair<const char*, const char*>> rooms;
    a.forEachChunk([&](const char* from, const char* end) { rooms.emplace_back(from, end); });
    ASSERT_GE(rooms.size(), 4u) << "apart " << apart;
    std::vector<std::pair<const char*, const char*>> gone;
    // forEachChunk tells the newest first: the oldest, one in the middle
    // and the newest but the current one.
    for (const size_t c : {rooms.size() - 1, rooms.size() / 2, size_t{1}}) {
      a.let_go_of_chunk(rooms[c].first);
      gone.push_back(rooms[c]);
      for (size_t i = 0; i < pieces.size(); ++i) {
        const bool in_gone = std::any_of(gone.begin(), gone.end(),
                                         [&](const auto& r) { return pieces[i] >= r.first && pieces[i] < r.second; });
        EXPECT_EQ(a.owns(pieces[i]), !in_gone) << "apart " << apart << " piece " << i;
        if (!in_gone) {
          EXPECT_EQ(pieces[i][kPiece - 1], static_cast<char>(i + 1));
        }
      }
    }
    EXPECT_TRUE(a.owns(rooms.front().first));
    for (int i = 0; i < 8; ++i) {
      auto* later = static_cast<char*>(a.allocate(kPiece, 8));
      std::memset(later, 0x5a, kPiece);
      EXPECT_TRUE(a.owns(later));
    }
    a = Arena{};
    EXPECT_FALSE(a.owns(rooms.front().first));
  }
}

// Giving back what an arena has not written unbacks the whole pages of its
// current chunk past the cursor, which a rewind had backed and written,
// and nothing else: every byte handed out keeps its value, the page the
// cursor is in among them, and so does an older chunk; the room given back
// is handed out again, reading as zeros.
TEST(Arena, GivesBackTheUnwrittenPagesOfItsCurrentChunkAlone) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "no chunk is larger than a page under the address sanitizer";
#endif
  Arena a;
  constexpr size_t kPiece = 1000;
  // The chunks double up to a megabyte: the first piece that does not
  // follow the one before once a megabyte is used starts a chunk of a
  // megabyte.
  char* previous = static_cast<char*>(a.allocate(kPiece, 8));
  std::memset(previous, 7, kPiece);
  char* older = previous;
  char* start = nullptr;
  for (size_t made = kPiece; start == nullptr; made += kPiece) {
    char* p = static_cast<char*>(a.allocate(kPiece, 8));
    std::memset(p, 7, kPiece);
    if (p != previous + kPiece && made >= (size_t{1} << 20)) start = p;
    previous = p;
    ASSERT_LT(made, size_t{8} << 20);
  }
  // 300 pieces kept, then 500 more written and taken back by a rewind.
  std::vector<char*> kept = {start};
  for (size_t i = 1; i < 300; ++i) {
    kept.push_back(static_cast<char*>(a.allocate(kPiece, 8)));
    std::memset(kept.back(), static_cast<int>(i % 100 + 1), kPiece);
  }
  std::memset(start, 100, kPiece);
  const Arena::Mark mark = a.mark();
  char* past = nullptr;
  for (size_t i = 0; i < 500; ++i) {
    char* p = static_cast<char*>(a.allocate(kPiece, 8));
    std::memset(p, 9, kPiece);
    if (past == nullptr) past = p;
  }
  a.rewind(mark);
  a.give_back_unwritten();
  EXPECT_EQ(older[0], 7);
  EXPECT_EQ(start[0], 100);
  for (size_t i = 1; i < kept.size(); ++i)
    ASSERT_EQ(kept[i][kPiece - 1], static_cast<char>(i % 100 + 1)) << "piece " << i << " should be kept";
#if defined(__linux__)
  constexpr uintptr_t kPage = 4096;
  const auto backed = [](uintptr_t page) {
    unsigned char resident = 0;
    EXPECT_EQ(mincore(reinterpret_cast<void*>(page), kPage, &resident), 0);
    return (resident & 1) != 0;
  };
  const auto cursor = reinterpret_cast<uintptr_t>(past);
  const uintptr_t first_free = (cursor + kPage - 1) & ~(kPage - 1);
  EXPECT_TRUE(backed(cursor & ~(kPage - 1))) << "the cursor's page holds kept nodes";
  for (uintptr_t page = first_free; page < cursor + 400 * kPiece; page += kPage)
    ASSERT_FALSE(backed(page)) << "page " << (page - first_free) / kPage << " past the cursor should be given back";
#endif
  auto* again = static_cast<char*>(a.allocate(400 * kPiece, 1));
  ASSERT_EQ(again, past);
  size_t nonzero = 0;
  for (size_t i = reinterpret_cast<uintptr_t>(past) % 4096 == 0 ? 0 : 4096 - reinterpret_cast<uintptr_t>(past) % 4096;
       i < 400 * kPiece; ++i)
    nonzero += again[i] != 0;
  EXPECT_EQ(nonzero, 0u) << "the room given back should read as zeros";
  std::memset(again, 5, 400 * kPiece);
  EXPECT_EQ(again[400 * kPiece - 1], 5);
}

#if !defined(__SANITIZE_ADDRESS__)
// An arena asked to take spare chunks of cells takes those still backed, the
// last given back first, and not one whose pages went back to the system;
// the ask moves with the arena, and an arena not asked takes none. Emptied,
// it gives them back as chunks of cells, taken again for cells. See Note
// [Spare chunks of cells taken by an arena] in platform/memory.h.
TEST(Arena, TakesTheBackedSpareChunksOfCellsAndGivesThemBackAsSuch) {
  // Larger than the chunks any other test gives back, so that the spare
  // chunks large enough for the nodes are these alone.
  constexpr size_t kBytes = size_t{3} << 20;
  constexpr size_t kNode = kBytes / 6 * 5;
  auto* given_back = static_cast<char*>(take_cell_chunk(kBytes));
  auto* first = static_cast<char*>(take_cell_chunk(kBytes));
  auto* last = static_cast<char*>(take_cell_chunk(kBytes));
  for (char* chunk : {given_back, first, last}) std::memset(chunk, 1, kBytes);
  give_back_cell_chunk(given_back, kBytes);
  give_back_spare_cell_pages();
  give_back_cell_chunk(first, kBytes);
  give_back_cell_chunk(last, kBytes);
  const auto in = [](const char* p, const char* chunk) { return p >= chunk && p < chunk + kBytes; };

  Arena unasked;
  auto* elsewhere = static_cast<char*>(unasked.allocate(kNode, 8));
  for (const char* chunk : {given_back, first, last}) EXPECT_FALSE(in(elsewhere, chunk));

  Arena asked;
  asked.take_spare_cells(true);
  Arena a(std::move(asked));
  std::vector<char*> nodes;
  for (int i = 0; i < 3; ++i) {
    nodes.push_back(static_cast<char*>(a.allocate(kNode, 8)));
    std::memset(nodes.back(), i + 2, kNode);
  }
  EXPECT_TRUE(in(nodes[0], last) && in(nodes[0] + kNode - 1, last));
  EXPECT_TRUE(in(nodes[1], first) && in(nodes[1] + kNode - 1, first));
  for (const char* chunk : {given_back, first, last})
    EXPECT_FALSE(in(nodes[2], chunk)) << "a chunk whose pages went back should be left to the cells";
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(a.owns(nodes[i]) && a.owns(nodes[i] + kNode - 1));
    EXPECT_EQ(nodes[i][0] + nodes[i][kNode - 1], 2 * (i + 2));
  }

  a = Arena{};
  std::vector<char*> again;
  for (int i = 0; i < 3; ++i) again.push_back(static_cast<char*>(take_cell_chunk(kBytes)));
  std::vector<char*> expected = {given_back, first, last};
  std::sort(again.begin(), again.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(again, expected) << "the chunks the arena took should be spare chunks of cells again";
  for (char* chunk : again) {
    std::memset(chunk, 9, kBytes);
    EXPECT_EQ(chunk[kBytes - 1], 9);
    give_back_cell_chunk(chunk, kBytes);
  }
}
#endif

// An ArenaList is one word, the address of its elements with their count:
// lists of every element size and alignment, made one after the other, keep
// their elements, their counts and their alignment.
TEST(ArenaList, KeepsElementsCountsAndAlignment) {
  Arena a;
  struct alignas(16) Wide {
    int64_t x, y;
  };
  static_assert(sizeof(ArenaList<Wide>) == sizeof(void*));
  const std::vector<char> chars{'a', 'b', 'c'};
  const std::vector<int64_t> longs{1, 2, 3, 4, 5};
  const std::vector<Wide> wides{{1, 2}, {3, 4}};
  const ArenaList<char> one_char(a, chars.data(), 1);
  const ArenaList<Wide> w(a, wides);
  const ArenaList<char> c(a, chars);
  const ArenaList<int64_t> l(a, longs);
  EXPECT_EQ(one_char.vec(), std::vector<char>{'a'});
  EXPECT_EQ(c.vec(), chars);
  EXPECT_EQ(l.vec(), longs);
  EXPECT_EQ(l.back(), 5);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[1].y, 4);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(w.begin()) % alignof(Wide), 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(l.begin()) % alignof(int64_t), 0u);
  for (const ArenaList<int64_t>& empty : {ArenaList<int64_t>(), ArenaList<int64_t>(a, longs.data(), 0)}) {
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(empty.begin(), empty.end());
  }
}

// A short list keeps its count beside its address, a long one in front of
// its elements: lists on both sides of the boundary, made in turns with
// short ones, keep their counts and elements.
TEST(ArenaList, CountsOnBothSidesOfTheLongListBoundary) {
  Arena a;
  constexpr size_t kLong = ArenaList<int32_t>::kLongList;
  for (size_t n : {kLong - 1, kLong, kLong + 1, 3 * kLong}) {
    std::vector<int32_t> items(n);
    for (size_t i = 0; i < n; ++i) items[i] = static_cast<int32_t>(i * 7 + 1);
    const ArenaList<int32_t> list(a, items);
    const ArenaList<int32_t> built = ArenaList<int32_t>::build(a, n, [&](size_t i) { return items[i]; });
    const ArenaList<int32_t> short_one(a, {5, 6});
    EXPECT_EQ(list.size(), n);
    EXPECT_EQ(built.size(), n);
    EXPECT_EQ(static_cast<size_t>(list.end() - list.begin()), n);
    EXPECT_EQ(list.vec(), items);
    EXPECT_EQ(built.back(), items.back());
    EXPECT_EQ(short_one.vec(), (std::vector<int32_t>{5, 6}));
  }
}

// The alternatives of a function, one word whatever their number: lists
// of none, one (the node's address alone), a few and a long one keep their
// nodes in order, give them out through every way of reading them, and
// leave no allocation behind for one; an iterator outlives the copy of the
// list it came from.
TEST(ParsedBodyList, KeepsItsNodesWhateverTheirNumber) {
  Arena a;
  static_assert(sizeof(ParsedBodyList) == sizeof(void*));
  const size_t kLong = ArenaList<ParsedBody*>::kLongList + 1;
  std::vector<ParsedBody*> nodes(kLong);
  for (ParsedBody*& node : nodes) node = a.make<ParsedBody>();
  for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, kLong}) {
    const auto before = a.bytesUsed();
    const ParsedBodyList list(a, nodes.data(), n);
    if (n <= 1) {
      EXPECT_EQ(a.bytesUsed(), before) << n;
    }
    EXPECT_EQ(list.size(), n);
    EXPECT_EQ(list.empty(), n == 0);
    std::vector<const ParsedBody*> read;
    ParsedBodyList::iterator end;
    ParsedBodyList::iterator it;
    {
      const ParsedBodyList copy = list;
      it = copy.begin();
      end = copy.end();
    }
    for (; it != end; ++it) read.push_back(&*it);
    ASSERT_EQ(read.size(), n);
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(read[i], nodes[i]) << n << " " << i;
      EXPECT_EQ(&list[i], nodes[i]);
      EXPECT_EQ(list.at(i), nodes[i]);
    }
    if (n > 0) {
      EXPECT_EQ(&list.front(), nodes[0]);
      EXPECT_EQ(&list.back(), nodes[n - 1]);
      EXPECT_EQ(list.begin().operator->(), nodes[0]);
    }
  }
  const ParsedBodyList from_vector(a, std::vector<ParsedBody*>{nodes[4]});
  EXPECT_EQ(from_vector.at(0), nodes[4]);
}

// Every shape of a constructor's variables per argument reads back as made,
// in copies too, and an odd number of arguments keeps the cells aligned.
TEST(ArgVarCells, ReadsBackEveryArgumentsCellsAsMade) {
  TypeVarHeap heap;
  std::vector<TypeVarInfoPtr> cells;
  for (int i = 0; i < 5; ++i) cells.push_back(heap.newPtr(TypeVarInfo(TVI_Empty{})));
  const TypeVarInfoPtr a = cells[0], b = cells[1], c = cells[2], d = cells[3], e = cells[4];
  using PerArg = std::vector<std::vector<TypeVarInfoPtr>>;
  const std::vector<PerArg> cases = {
      {},                            // no arguments
      {{}, {}, {}},                  // arguments that use no variable
      {{a}},                         // one
      {{}, {a}, {}},                 // one in the middle
      {{b, a}, {a}, {}, {c, d, e}},  // an even number of arguments
      {{a}, {}, {e, d, c, b, a}},    // an odd number
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const PerArg& made = cases[i];
    ArgVarCells vars(made);
    const ArgVarCells copy = vars;
    ArgVarCells moved = std::move(vars);
    EXPECT_TRUE(vars.empty());
    // Over a list of its own, and over the one it was moved from.
    ArgVarCells assigned(PerArg{{e}});
    assigned = copy;
    vars = moved;
    for (const ArgVarCells* read : std::initializer_list<const ArgVarCells*>{&copy, &moved, &assigned, &vars}) {
      ASSERT_EQ(read->size(), made.size()) << i;
      EXPECT_EQ(read->empty(), made.empty()) << i;
      for (size_t k = 0; k < made.size(); ++k) {
        const std::span<const TypeVarInfoPtr> got = (*read)[k];
        ASSERT_EQ(got.size(), made[k].size()) << i << " " << k;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(got.data()) % alignof(TypeVarInfoPtr), 0u);
        for (size_t j = 0; j < got.size(); ++j) EXPECT_TRUE(got[j].sameCell(made[k][j])) << i << " " << k << " " << j;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Identity of identifiers

TEST(Ident, GeneratedIdentifiersWithEqualNamesAreDifferentIdentifiers) {
  Arena arena;
  SymbolHeap heap;
  Ident a = arena.ident("x", heap.newPtr(EmptySymbolTableEntryCAF().boxed_symbol_table_entry));
  Ident b = arena.ident("x", heap.newPtr(EmptySymbolTableEntryCAF().boxed_symbol_table_entry));
  Ident a_copy = a;
  EXPECT_EQ(a.id_name.view(), b.id_name.view());
  EXPECT_FALSE(a.id_info == b.id_info);
  EXPECT_TRUE(a.id_info == a_copy.id_info);
  EXPECT_EQ(a_copy.id_name.data(), a.id_name.data());  // the name is shared, not copied
  EXPECT_TRUE(isNilPtr(arena.ident("neverMatchingCase").id_info));
}

TEST(Ident, IsTwoPointers) {
  EXPECT_EQ(sizeof(Ident), 2 * sizeof(void*));
}

// ---------------------------------------------------------------------------
// Symbol-table entries

// Entering and leaving as the checkers do it: the new entry keeps the old one
// as ste_previous; leaving writes it back for entries of the scope's level.
void enter(Ident id, STE_Kind kind, int32_t level, SymbolHeap& heap) {
  SymbolTableEntry old = heap.readPtr(id.id_info);
  heap.writePtr(id.id_info, SymbolTableEntry{std::move(kind), -1, level, PreviousEntry(std::move(old))});
}

void leave(const std::vector<Ident>& entered, int32_t level, SymbolHeap& heap) {
  for (const Ident& id : entered) {
    const SymbolTableEntry& e = heap.readPtr(id.id_info);
    if (e.ste_def_level == level) heap.writePtr(id.id_info, SymbolTableEntry(*e.ste_previous));
  }
}

TEST(SymbolTableEntry, TheEmptyEntry) {
  SymbolTableEntry e = EmptySymbolTableEntryCAF().boxed_symbol_table_entry;
  EXPECT_TRUE(std::holds_alternative<STE_Empty>(e.ste_kind));
  EXPECT_EQ(e.ste_index, -1);
  EXPECT_EQ(e.ste_def_level, -1);
  EXPECT_FALSE(e.ste_previous.present());
  EXPECT_EQ(constructorName(e.ste_kind), "STE_Empty");
  // A default-made entry is the empty entry too.
  EXPECT_TRUE(std::holds_alternative<STE_Empty>(SymbolTableEntry().ste_kind));
}

TEST(SymbolTableEntry, ReadingThePreviousEntryOfTheEmptyEntryStops) {
  auto r = test::runInChild([] {
    SymbolTableEntry e = EmptySymbolTableEntryCAF().boxed_symbol_table_entry;
    (void)e.ste_previous->ste_index;
  });
  EXPECT_EQ(r.out, "empty SymbolTableEntry");
  EXPECT_EQ(r.status, 255);
}

// The level and the index share the last word of the kind: writing a kind,
// with data or without, leaves them as they were, and they keep their whole
// range.
TEST(SymbolTableEntry, TheNumbersBesideTheKindSurviveEveryKindWritten) {
  Arena arena;
  SymbolHeap heap;
  const Ident sel = arena.ident("sel", heap.newPtr(SymbolTableEntry()));
  const std::vector<STE_Kind> kinds = {STE_Empty{},
                                       STE_Field{sel},
                                       STE_Imported{STE_Kind(STE_Type{}), 7},
                                       STE_UsedType{3, STE_Kind(STE_Class{})},
                                       STE_ExplImpSymbol{-1},
                                       STE_Type{}};
  const struct {
    int32_t index;
    int32_t level;
  } numbers[] = {{-1, -1}, {0, 0}, {INT32_MAX, INT16_MAX}, {INT32_MIN, INT16_MIN}, {123456, 2}};
  for (const auto& n : numbers) {
    SymbolTableEntry e(STE_Empty{}, n.index, n.level);
    for (const STE_Kind& k : kinds) {
      static_cast<STE_KindBase&>(e.ste_kind) = k;
      EXPECT_EQ(e.ste_index, n.index);
      EXPECT_EQ(e.ste_def_level, n.level);
      EXPECT_EQ(e.ste_kind.index(), k.index());
      SymbolTableEntry copy = e;
      EXPECT_EQ(copy.ste_index, n.index);
      EXPECT_EQ(copy.ste_def_level, n.level);
    }
  }
  EXPECT_TRUE(std::holds_alternative<STE_Type>(SymbolTableEntry(STE_Type{}, 5, 1).ste_kind));
}

// See Note [An entry of four words]: a level takes 24 bits of the entry.
TEST(SymbolTableEntry, LevelsPastSixteenBitsAreKept) {
  for (const int32_t level : {INT16_MAX + 1, INT16_MIN - 1, SymbolTableEntry::kMaxScopeLevel,
                              SymbolTableEntry::kMinScopeLevel}) {
    const SymbolTableEntry e(STE_Empty{}, 7, level);
    EXPECT_EQ(e.ste_def_level, level);
    EXPECT_EQ(e.ste_index, 7);
  }
}

TEST(SymbolTableEntry, ALevelOutOfRangeStops) {
  for (const int32_t level : {SymbolTableEntry::kMaxScopeLevel + 1, SymbolTableEntry::kMinScopeLevel - 1}) {
    auto r = test::runInChild([level] { (void)SymbolTableEntry(STE_Empty{}, 0, level); });
    EXPECT_EQ(r.out, "scope level out of range");
    EXPECT_EQ(r.status, 255);
  }
}

TEST(SymbolTableEntry, LeavingAScopeRestoresTheOuterEntries) {
  Arena arena;
  SymbolHeap heap;
  Ident x = arena.ident("x", heap.newPtr(EmptySymbolTableEntryCAF().boxed_symbol_table_entry));
  Ident y = arena.ident("y", heap.newPtr(EmptySymbolTableEntryCAF().boxed_symbol_table_entry));

  enter(x, STE_Type{}, 0, heap);
  // An inner scope enters x twice and y once.
  enter(x, STE_Member{}, 1, heap);
  enter(y, STE_Constructor{}, 1, heap);
  enter(x, STE_Class{}, 1, heap);
  EXPECT_TRUE(std::holds_alternative<STE_Class>(heap.readPtr(x.id_info).ste_kind));

  leave({x, y, x}, 1, heap);
  EXPECT_TRUE(std::holds_alternative<STE_Type>(heap.readPtr(x.id_info).ste_kind));
  EXPECT_EQ(heap.readPtr(x.id_info).ste_def_level, 0);
  EXPECT_TRUE(std::holds_alternative<STE_Empty>(heap.readPtr(y.id_info).ste_kind));

  // Leaving a level that entered nothing changes nothing.
  leave({x, y}, 2, heap);
  EXPECT_TRUE(std::holds_alternative<STE_Type>(heap.readPtr(x.id_info).ste_kind));
  leave({x}, 0, heap);
  EXPECT_TRUE(std::holds_alternative<STE_Empty>(heap.readPtr(x.id_info).ste_kind));
}

TEST(SymbolTableEntry, NestedKindsAreValues) {
  STE_Kind imported = STE_Imported{STE_Kind(STE_Type{}), 3};
  STE_Kind used = STE_UsedType{3, imported};
  const auto& u = std::get<STE_UsedType>(used);
  const auto& i = std::get<STE_Imported>(*u.replaced_kind);
  EXPECT_EQ(i.module, 3);
  EXPECT_TRUE(std::holds_alternative<STE_Type>(*i.kind));
  EXPECT_EQ(constructorName(used), "STE_UsedType");
  EXPECT_EQ(std::variant_size_v<STE_KindBase>, 30u);
}

// Kinds without data are one value for the whole run; a kind with data is
// made for each Shared, and outlives the Shared it was made for in its
// copies.
TEST(SymbolTableEntry, KindsWithoutDataAreMadeOnce) {
  const Shared<STE_Kind> type_a(STE_Kind(STE_Type{}));
  const Shared<STE_Kind> type_b(STE_Kind(STE_Type{}));
  const Shared<STE_Kind> member(STE_Kind(STE_Member{}));
  EXPECT_EQ(&*type_a, &*type_b);
  EXPECT_NE(&*type_a, &*member);
  EXPECT_TRUE(std::holds_alternative<STE_Type>(*type_b));
  EXPECT_TRUE(std::holds_alternative<STE_Member>(*member));

  Arena arena;
  const Ident sel = arena.ident("sel");
  const Shared<STE_Kind> field_a(STE_Kind(STE_Field{sel}));
  const Shared<STE_Kind> field_b(STE_Kind(STE_Field{sel}));
  EXPECT_NE(&*field_a, &*field_b);
  std::vector<Shared<STE_Kind>> copies;
  {
    Shared<STE_Kind> made(STE_Kind(STE_Selector{{Global<int32_t>{4, 2}}}));
    copies.assign(3, made);
    EXPECT_EQ(&*copies[0], &*made);
  }
  copies.erase(copies.begin());
  const auto& selectors = std::get<STE_Selector>(*copies.back()).selectors;
  ASSERT_EQ(selectors.size(), 1u);
  EXPECT_EQ(selectors[0].glob_object, 4);
  EXPECT_EQ(selectors[0].glob_module, 2);
}

// The variable infos fusion wraps nearly always (the class and position of
// an argument, a count of nothing, a constructor without data) are one value
// for the whole run; any other is made for each Shared. Either reads back as
// the value it was made from, and a constant changed by edit() is copied
// first, so that every other holder keeps it.
struct WrappedInfoCase {
  const char* name;
  VarInfo info;
  bool made_once;
};

TEST(VariableInfo, TheInfosFusionWrapsAreMadeOnceWhereTheyAreSmall) {
  Arena arena;
  const Expression* e = arena.make<Expression>(BasicExpr{BasicValue(BVInt{1})});
  const WrappedInfoCase cases[] = {
      {"empty", VarInfo(VI_Empty{}), true},
      {"local", VarInfo(VI_LocalVar{}), true},
      {"used", VarInfo(VI_Used{}), true},
      {"class and position", VarInfo(VI_AccVar{3, 2}), true},
      {"largest class and position", VarInfo(VI_AccVar{15, 15}), true},
      {"class too large", VarInfo(VI_AccVar{16, 0}), false},
      {"position too large", VarInfo(VI_AccVar{0, 16}), false},
      {"negative class", VarInfo(VI_AccVar{-1, 0}), false},
      {"count of nothing", VarInfo(VI_Count{0, false}), true},
      {"count", VarInfo(VI_Count{1, false}), false},
      {"registered count", VarInfo(VI_Count{0, true}), false},
      {"expression", VarInfo(VI_Expression{e}), false},
  };
  const auto same = [](const VarInfo& a, const VarInfo& b) {
    if (a.index() != b.index()) return false;
    if (const auto* x = std::get_if<VI_AccVar>(&a))
      return x->class_var == std::get<VI_AccVar>(b).class_var && x->position == std::get<VI_AccVar>(b).position;
    if (const auto* x = std::get_if<VI_Count>(&a))
      return x->count == std::get<VI_Count>(b).count && x->registered == std::get<VI_Count>(b).registered;
    if (const auto* x = std::get_if<VI_Expression>(&a)) return x->expr == std::get<VI_Expression>(b).expr;
    return true;
  };
  for (const WrappedInfoCase& c : cases) {
    const Shared<VarInfo> a{VarInfo(c.info)};
    const Shared<VarInfo> b{VarInfo(c.info)};
    EXPECT_EQ(&*a == &*b, c.made_once) << c.name;
    EXPECT_TRUE(same(*a, c.info)) << c.name;
    EXPECT_TRUE(same(*b, c.info)) << c.name;
    Shared<VarInfo> changed = a;
    changed.edit() = VarInfo(VI_AccVar{7, 1});
    EXPECT_TRUE(same(*a, c.info)) << c.name;
    EXPECT_TRUE(same(*Shared<VarInfo>{VarInfo(c.info)}, c.info)) << c.name;
    EXPECT_TRUE(same(*changed, VarInfo(VI_AccVar{7, 1}))) << c.name;
  }
}

// A bound type variable's count is changed in its cell; an entry copied
// before keeps the count it had.
TEST(SymbolTableEntry, ABoundVariableChangedInItsCellLeavesCopiesAlone) {
  SymbolHeap heap;
  const SymbolPtr p = heap.newPtr(SymbolTableEntry{
      STE_BoundTypeVariable{SharedBox<STE_BoundTypeVariableFields>(STE_BoundTypeVariableFields{1, TA_Multi{}, {}})},
      -1, 2, PreviousEntry()});
  const SymbolTableEntry before = heap.readPtr(p);
  std::get<STE_BoundTypeVariable>(heap.editPtr(p).ste_kind).fields.edit().btv_occurrences = 5;
  EXPECT_EQ(std::get<STE_BoundTypeVariable>(heap.readPtr(p).ste_kind).fields->btv_occurrences, 5);
  EXPECT_EQ(std::get<STE_BoundTypeVariable>(before.ste_kind).fields->btv_occurrences, 1);
  EXPECT_EQ(heap.readPtr(p).ste_def_level, 2);
}

// Hiding the empty entry keeps no entry of its own; a hidden entry with data
// is kept whole, and the copies of an entry share the one they hide.
TEST(SymbolTableEntry, HiddenEntries) {
  const PreviousEntry first(EmptySymbolTableEntryCAF().boxed_symbol_table_entry);
  const PreviousEntry second(EmptySymbolTableEntryCAF().boxed_symbol_table_entry);
  EXPECT_EQ(&*first, &*second);
  EXPECT_TRUE(std::holds_alternative<STE_Empty>(first->ste_kind));
  EXPECT_FALSE(first->ste_previous.present());

  const SymbolTableEntry outer{STE_Selector{{Global<int32_t>{1, 0}, Global<int32_t>{3, 0}}}, 7, 1, first};
  const SymbolTableEntry inner{STE_Type{}, 2, 3, PreviousEntry(outer)};
  const SymbolTableEntry copy = inner;
  EXPECT_EQ(&*copy.ste_previous, &*inner.ste_previous);
  EXPECT_EQ(inner.ste_previous->ste_index, 7);
  EXPECT_EQ(std::get<STE_Selector>(inner.ste_previous->ste_kind).selectors.size(), 2u);
  EXPECT_EQ(&*inner.ste_previous->ste_previous, &*first);
}

// Giving a hidden entry back into its cell, through a handle taken from the
// cell or straight from the cell: the cell gets the entry exactly as it was
// hidden, its kind's list and the entry it hides in turn included. A
// handle that is the only holder hands its entry over without copying the
// list; a shared entry is copied, and the other holder still reads it whole.
TEST(SymbolTableEntry, GivingBackAHiddenEntry) {
  struct Case {
    const char* name;
    bool shared;
    bool from_the_cell;
  };
  for (const Case& c : {Case{"sole holder", false, false}, Case{"shared", true, false},
                        Case{"sole holder, from the cell", false, true}, Case{"shared, from the cell", true, true}}) {
    SCOPED_TRACE(c.name);
    const PreviousEntry outermost(SymbolTableEntry{STE_Class{}, 2, 0, PreviousEntry()});
    const SymbolTableEntry hidden{STE_Selector{{Global<int32_t>{1, 0}, Global<int32_t>{3, 5}}}, 7, 1, outermost};
    SymbolTableEntry cell{STE_Variable{}, -1, 3, PreviousEntry(hidden)};
    const Global<int32_t>* list = std::get<STE_Selector>(cell.ste_previous->ste_kind).selectors.begin();
    const PreviousEntry other = c.shared ? cell.ste_previous : PreviousEntry();

    PreviousEntry handle = c.from_the_cell ? PreviousEntry() : std::move(cell.ste_previous);
    if (c.from_the_cell)
      PreviousEntry::give_back_hidden(cell);
    else
      std::move(handle).give_back_into(cell);

    EXPECT_FALSE(handle.present());
    const auto& selectors = std::get<STE_Selector>(cell.ste_kind).selectors;
    ASSERT_EQ(selectors.size(), 2u);
    EXPECT_EQ(selectors[0].glob_object, 1);
    EXPECT_EQ(selectors[1].glob_object, 3);
    EXPECT_EQ(selectors[1].glob_module, 5);
    EXPECT_EQ(cell.ste_index, 7);
    EXPECT_EQ(cell.ste_def_level, 1);
    EXPECT_EQ(&*cell.ste_previous, &*outermost);
    EXPECT_EQ(selectors.begin() == list, !c.shared);
    if (c.shared) {
      EXPECT_EQ(std::get<STE_Selector>(other->ste_kind).selectors.size(), 2u);
      EXPECT_EQ(other->ste_index, 7);
      EXPECT_EQ(&*other->ste_previous, &*outermost);
    }
  }
  // The empty entry comes back as the empty entry, over a kind with a list
  // too; no entry at all stops.
  for (const bool from_the_cell : {false, true}) {
    SCOPED_TRACE(from_the_cell ? "empty, from the cell" : "empty");
    SymbolTableEntry cell{STE_Selector{{Global<int32_t>{1, 0}}}, 4, 2,
                          PreviousEntry(EmptySymbolTableEntryCAF().boxed_symbol_table_entry)};
    if (from_the_cell) {
      PreviousEntry::give_back_hidden(cell);
    } else {
      PreviousEntry empty = std::move(cell.ste_previous);
      std::move(empty).give_back_into(cell);
    }
    EXPECT_TRUE(std::holds_alternative<STE_Empty>(cell.ste_kind));
    EXPECT_EQ(cell.ste_index, -1);
    EXPECT_EQ(cell.ste_def_level, -1);
    EXPECT_FALSE(cell.ste_previous.present());
  }
  for (const bool from_the_cell : {false, true}) {
    auto r = test::runInChild([from_the_cell] {
      SymbolTableEntry e;
      PreviousEntry none;
      if (from_the_cell)
        PreviousEntry::give_back_hidden(e);
      else
        std::move(none).give_back_into(e);
    });
    EXPECT_EQ(r.out, "empty SymbolTableEntry");
    EXPECT_EQ(r.status, 255);
  }
}

// The three counted handles count alike and differ in what a null handle
// means and in the nodes made once for the whole run. Each row makes two
// handles alike and compares their nodes, a copy's and a moved-to handle's
// with the first's, and reads what the moved-from handle holds.
struct HandleFacts {
  bool made_twice_share;   // two handles made alike point at one node
  bool copy_shares;        // a copy points at the original's node
  bool move_keeps_node;    // the handle moved to points at the same node
  std::string default_reads;
};

template <class H, class Read>
HandleFacts handle_facts(const std::function<H()>& make, Read read_default) {
  H a = make();
  const H b = make();
  const H copy = a;
  HandleFacts facts;
  facts.made_twice_share = &*a == &*b;
  facts.copy_shares = &*copy == &*a;
  const auto* before = &*a;
  const H moved = std::move(a);
  facts.move_keeps_node = &*moved == before;
  facts.default_reads = read_default(a);  // NOLINT(bugprone-use-after-move): what a moved-from handle reads
  return facts;
}

TEST(CountedHandles, NullAndConstantNodesAsEachHandleMeansThem) {
  Arena arena;
  const Ident sel = arena.ident("sel");
  using Ints = std::vector<int>;
  const auto box_reads = [](const SharedBox<Ints>& box) { return std::to_string(box->size()) + " elements"; };
  const auto previous_reads = [](const PreviousEntry& p) { return std::string(p.present() ? "an entry" : "none"); };
  const auto shared_reads = [](const Shared<STE_Kind>&) { return std::string("-"); };
  struct Row {
    const char* handle;
    HandleFacts facts;
    HandleFacts expected;
  };
  const Row rows[] = {
      {"SharedBox of a value",
       handle_facts<SharedBox<Ints>>([] { return SharedBox<Ints>(Ints{1, 2}); }, box_reads),
       {false, true, true, "0 elements"}},
      {"SharedBox made empty",
       handle_facts<SharedBox<Ints>>([] { return SharedBox<Ints>(); }, box_reads),
       {true, true, true, "0 elements"}},
      {"Shared kind with data",
       handle_facts<Shared<STE_Kind>>([&] { return Shared<STE_Kind>(STE_Kind(STE_Field{sel})); }, shared_reads),
       {false, true, true, "-"}},
      {"Shared kind without data",
       handle_facts<Shared<STE_Kind>>([] { return Shared<STE_Kind>(STE_Kind(STE_Type{})); }, shared_reads),
       {true, true, true, "-"}},
      {"PreviousEntry of an entry",
       handle_facts<PreviousEntry>([] { return PreviousEntry(SymbolTableEntry{STE_Type{}, 3, 1, PreviousEntry()}); },
                                   previous_reads),
       {false, true, true, "none"}},
      {"PreviousEntry of the empty entry",
       handle_facts<PreviousEntry>([] { return PreviousEntry(EmptySymbolTableEntryCAF().boxed_symbol_table_entry); },
                                   previous_reads),
       {true, true, true, "none"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.handle);
    EXPECT_EQ(row.facts.made_twice_share, row.expected.made_twice_share);
    EXPECT_EQ(row.facts.copy_shares, row.expected.copy_shares);
    EXPECT_EQ(row.facts.move_keeps_node, row.expected.move_keeps_node);
    EXPECT_EQ(row.facts.default_reads, row.expected.default_reads);
  }
  // A default-made entry handle has no entry; the one of the empty entry
  // has one, which itself hides none.
  EXPECT_FALSE(PreviousEntry().present());
  const PreviousEntry of_empty(EmptySymbolTableEntryCAF().boxed_symbol_table_entry);
  EXPECT_TRUE(of_empty.present());
  EXPECT_FALSE(of_empty->ste_previous.present());
}

// Copies of a handle share one value, however they are copied, moved and
// assigned; the last one to go frees it, and a value nobody counts (a kind
// without data) is never freed.
struct LiveCount {
  int* live = nullptr;
  LiveCount() = default;  // what an empty box reads as
  explicit LiveCount(int* l) : live(l) { ++*live; }
  LiveCount(const LiveCount& o) : live(o.live) {
    if (live != nullptr) ++*live;
  }
  LiveCount& operator=(const LiveCount&) = delete;
  ~LiveCount() {
    if (live != nullptr) --*live;
  }
};

// Not inlined, for the reason given beside the same helper of the SharedBox
// tests: GCC 12 follows the node let go of into the destructor and warns of
// a use after free that the counts rule out.
template <class H>
[[gnu::noinline]] void assign_copy(H& to, const H& from) {
  to = from;
}

template <class H>
int live_after_copies(int& live) {
  {
    H a = H(LiveCount(&live));
    H b = a;
    H c = std::move(b);
    H d = a;
    assign_copy(d, c);
    c = std::move(d);
    EXPECT_EQ(&*c, &*a);
    EXPECT_EQ(live, 1);
  }
  return live;
}

TEST(CountedHandles, TheLastCopyFreesTheValue) {
  int live = 0;
  EXPECT_EQ(live_after_copies<SharedBox<LiveCount>>(live), 0);
  EXPECT_EQ(live_after_copies<Shared<LiveCount>>(live), 0);
  const Shared<STE_Kind> constant(STE_Kind(STE_Member{}));
  const STE_Kind* node = &*constant;
  {
    std::vector<Shared<STE_Kind>> copies(5, constant);
  }
  EXPECT_EQ(&*Shared<STE_Kind>(STE_Kind(STE_Member{})), node);
  EXPECT_TRUE(std::holds_alternative<STE_Member>(*constant));
}

// A Shared changed by edit() is changed in place while it is its node's only
// holder; a node another Shared holds, or a constant, is copied first, and
// the other holders keep the value they had.
TEST(CountedHandles, EditChangesOnlyTheEditedValue) {
  int live = 0;
  {
    Shared<LiveCount> only = Shared<LiveCount>(LiveCount(&live));
    const LiveCount* node = &*only;
    EXPECT_EQ(&only.edit(), node);
    EXPECT_EQ(live, 1);

    Shared<std::vector<int>> a(std::vector<int>{1, 2});
    Shared<std::vector<int>> b = a;
    b.edit().push_back(3);
    EXPECT_EQ(*a, (std::vector<int>{1, 2}));
    EXPECT_EQ(*b, (std::vector<int>{1, 2, 3}));
    const std::vector<int>* own = &*b;
    b.edit().push_back(4);
    EXPECT_EQ(&*b, own);
    EXPECT_EQ(*a, (std::vector<int>{1, 2}));

    Shared<LiveCount> first = Shared<LiveCount>(LiveCount(&live));
    Shared<LiveCount> second = first;
    second.edit();
    EXPECT_NE(&*first, &*second);
    EXPECT_EQ(live, 3);
  }
  EXPECT_EQ(live, 0);

  const Shared<STE_Kind> constant(STE_Kind(STE_Member{}));
  Shared<STE_Kind> edited = constant;
  edited.edit() = STE_Kind(STE_Type{});
  EXPECT_TRUE(std::holds_alternative<STE_Member>(*constant));
  EXPECT_TRUE(std::holds_alternative<STE_Type>(*edited));
  EXPECT_TRUE(std::holds_alternative<STE_Member>(*Shared<STE_Kind>(STE_Kind(STE_Member{}))));
}

// ---------------------------------------------------------------------------
// Positions

TEST(Position, NewPosition) {
  Arena arena;
  Ident f = arena.ident("f");
  Ident predefined = arena.ident("_predefined");
  struct Case {
    Position pos;
    int32_t line;
    std::string file;
    std::string_view kind;
  };
  const Case cases[] = {
      {Position(arena, FunPos{arena.name("M.ovi"), 12, arena.name("g")}), 12, "M.ovi", "FunPos"},
      {LinePos{arena.name("M.ovd"), 3}, 3, "M.ovd", "LinePos"},
      {Position(arena, PreDefPos{predefined}), -1, "_predefined", "PreDefPos"},
      {NoPos{}, -1, "???", "NoPos"},
      {Position(), -1, "???", "NoPos"},
  };
  for (const Case& c : cases) {
    IdentPos ip = newPosition(f, c.pos);
    EXPECT_EQ(ip.ip_line, c.line) << c.file;
    EXPECT_EQ(ip.ip_file.view(), c.file);
    EXPECT_EQ(constructorName(c.pos), c.kind);
    EXPECT_TRUE(ip.ip_ident.id_info.sameCell(f.id_info));
    EXPECT_EQ(ip.ip_ident.id_name.view(), "f");
  }
}

// The file of an error-context position reads the same whichever way it
// was made: a literal, a kept text, an arena name, a function's origin.
TEST(Position, FileOfAnErrorContextPosition) {
  Arena arena;
  const std::string kept = "Kept.ovi";
  const std::string long_name = "AVeryLongModuleNameIndeed.ovi";
  const PositionOrigin origin{arena.name(long_name), arena.name("g")};
  const PositionOrigin empty_origin{arena.name(""), arena.name("g")};
  struct Case {
    PositionFile file;
    std::string_view expected;
  };
  const Case cases[] = {
      {PositionFile(), ""},
      {"???", "???"},
      {PositionFile(std::string_view(kept)), "Kept.ovi"},
      {arena.name("M.ovd"), "M.ovd"},
      {arena.name(""), ""},
      {arena.name(long_name), long_name},
      {PositionFile(origin), long_name},
      {PositionFile(empty_origin), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.file.view(), c.expected);
}

// A position gives back the record it was made from, whole: any line the
// scanner can count, and only the kind it holds.
TEST(Position, GivesBackWhatItWasMadeFrom) {
  Arena arena;
  const IdentName file = arena.name("M.ovi");
  const IdentName fun = arena.name("g");
  const int32_t lines[] = {0, 1, -1, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()};
  for (int32_t line : lines) {
    const Position f(arena, FunPos{file, line, fun});
    ASSERT_TRUE(f.fun_pos().has_value());
    EXPECT_EQ(f.fun_pos()->line, line);
    EXPECT_EQ(f.fun_pos()->file_name.view(), "M.ovi");
    EXPECT_EQ(f.fun_pos()->fun_name.view(), "g");
    EXPECT_FALSE(f.line_pos() || f.predef_pos() || f.is_no_pos());

    const Position l = LinePos{file, line};
    ASSERT_TRUE(l.line_pos().has_value());
    EXPECT_EQ(l.line_pos()->line, line);
    EXPECT_EQ(l.line_pos()->file_name.data(), file.data());
    EXPECT_EQ(l.origin(), nullptr);
    EXPECT_FALSE(l.fun_pos() || l.predef_pos() || l.is_no_pos());
  }
  Ident predefined = arena.ident("_predefined");
  const Position p(arena, PreDefPos{predefined});
  ASSERT_TRUE(p.predef_pos().has_value());
  EXPECT_TRUE(p.predef_pos()->ident.id_info.sameCell(predefined.id_info));
  EXPECT_EQ(p.predef_pos()->ident.id_name.view(), "_predefined");
  EXPECT_FALSE(p.fun_pos() || p.line_pos() || p.is_no_pos());
  const Position none;
  EXPECT_TRUE(none.is_no_pos());
  EXPECT_FALSE(none.fun_pos() || none.line_pos() || none.predef_pos());
}

// Positions of one function made from one origin read as that function's,
// each at its own line.
TEST(Position, PositionsShareTheirOrigin) {
  Arena arena;
  const Position first(arena, FunPos{arena.name("M.ovi"), 3, arena.name("f")});
  const Position second(first.origin(), 4);
  EXPECT_EQ(second.origin(), first.origin());
  EXPECT_EQ(first.fun_pos()->line, 3);
  EXPECT_EQ(second.fun_pos()->line, 4);
  EXPECT_EQ(second.fun_pos()->fun_name.view(), "f");
  EXPECT_EQ(second.fun_pos()->file_name.view(), "M.ovi");
}

}  // namespace
}  // namespace ovc

namespace ovc {
namespace {

// ---------------------------------------------------------------------------
// Attributes as numbers

TEST(TypeAttribute, Numbers) {
  struct Case {
    TypeAttribute attribute;
    int32_t number;
  };
  const Case cases[] = {
      {TA_Unique{}, 0}, {TA_Multi{}, 1}, {TA_None{}, 1}, {TA_TempVar{7}, 7}, {TA_TempVar{2}, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(toInt(c.attribute), c.number);
}

TEST(TypeAttribute, AttributesWithoutNumberStop) {
  auto bug = test::runInChild([] { (void)toInt(TA_PA_BUG{}); });
  EXPECT_EQ(bug.out, "toInt TA_PA_BUG");
  EXPECT_EQ(bug.status, 255);
  auto other = test::runInChild([] { (void)toInt(TA_Anonymous{}); });
  EXPECT_EQ(other.out, "Run time error, rule 'toInt' in module 'syntax' does not match\n");
  EXPECT_EQ(other.status, 255);
}

// The attributes with arguments keep them out of line; copies of an
// attribute read the same variable, and each argument reads back as made.
TEST(TypeAttribute, ArgumentsOutOfLineReadBackAsMade) {
  Arena arena;
  AttrVarHeap heap;
  const AttributeVar u{arena.ident("u"), heap.newPtr(AttrVarInfo(AVI_Empty{}))};
  const TypeAttribute var = TA_Var{u};
  const TypeAttribute copy = var;
  const AttributeVar& read = std::get<TA_Var>(copy);
  EXPECT_EQ(read.av_name.id_name.view(), "u");
  EXPECT_TRUE(read.av_info_ptr.sameCell(u.av_info_ptr));
  EXPECT_EQ(&std::get<TA_Var>(copy).var(), &std::get<TA_Var>(var).var());

  const TypeAttribute root = TA_RootVar{u};
  EXPECT_TRUE(std::get<TA_RootVar>(root).var().av_info_ptr.sameCell(u.av_info_ptr));

  const TypeAttribute list = TA_List{3, TA_List{4, TA_None{}}};
  const auto& outer = std::get<TA_List>(list);
  EXPECT_EQ(outer.number(), 3);
  EXPECT_EQ(std::get<TA_List>(outer.attribute()).number(), 4);
  EXPECT_TRUE(std::holds_alternative<TA_None>(std::get<TA_List>(outer.attribute()).attribute()));

  const TypeAttribute locked = TA_Locked{TypeAttribute(TA_TempVar{5})};
  EXPECT_EQ(std::get<TA_TempVar>(std::get<TA_Locked>(locked).attribute()).number, 5);
  EXPECT_EQ(sizeof(AType), 24u);

  // Every default-made variable reads the one empty variable.
  const TA_Var none;
  EXPECT_EQ(&none.var(), &TA_Var().var());
  EXPECT_EQ(&TA_RootVar().var(), &none.var());
  EXPECT_TRUE(none.var().av_info_ptr.isNil());
  EXPECT_EQ(none.var().av_name.id_name.view(), "");
}

// Attributes, and the types and cell contents that hold them, are copied as
// their bytes. The records of their arguments made while a compilation's
// heaps are in use go into the heaps' arena and with the cells released
// since a mark; those made before the mark, and those made outside any
// compilation, stay. See Note [Attribute records live with the cells].
TEST(TypeAttribute, RecordsGoWithTheCellsReleasedSinceAMark) {
  static_assert(std::is_trivially_copyable_v<AType> && std::is_trivially_destructible_v<AType>);
  static_assert(std::is_trivially_copyable_v<AttrVarInfo> && std::is_trivially_destructible_v<AttrVarInfo>);
  Arena names;
  Heaps heaps;
  AttrVarHeap& cells = heaps.hp_type_heaps.th_attrs;
  Arena& records = heaps.hp_attribute_records;
  const AttributeVar u{names.ident("u"), cells.newPtr(AttrVarInfo(AVI_Empty{}))};
  const TypeAttribute outside = TA_Var{u};
  EXPECT_EQ(records.bytesUsed(), 0u);
  {
    const AttributeRecordsIn in(records);
    const TypeAttribute kept = TA_RootVar{u};
    const size_t kept_bytes = records.bytesUsed();
    EXPECT_GT(kept_bytes, 0u);
    const HeapsMark mark = mark_heaps(heaps);
    const AttributeVar v{names.ident("v"), cells.newPtr(AttrVarInfo(AVI_Empty{}))};
    Arena other;
    {
      const AttributeRecordsIn nested(other);
      const TypeAttribute elsewhere = TA_Var{v};
      EXPECT_GT(other.bytesUsed(), 0u);
      EXPECT_EQ(records.bytesUsed(), kept_bytes);
      EXPECT_TRUE(std::get<TA_Var>(elsewhere).var().av_info_ptr.sameCell(v.av_info_ptr));
    }
    const TypeAttribute released = TA_List{1, TA_Locked{TA_Var{v}}};
    EXPECT_EQ(std::get<TA_List>(released).number(), 1);
    EXPECT_GT(records.bytesUsed(), kept_bytes);
    release_heaps_since(mark, heaps);
    EXPECT_EQ(records.bytesUsed(), kept_bytes);
    EXPECT_EQ(cells.cellCount(), 1u);
    EXPECT_EQ(std::get<TA_RootVar>(kept).var().av_name.id_name.view(), "u");
  }
  const size_t left = records.bytesUsed();
  const TypeAttribute after = TA_Var{u};
  EXPECT_EQ(records.bytesUsed(), left);
  EXPECT_NE(&std::get<TA_Var>(after).var(), &std::get<TA_Var>(outside).var());
  EXPECT_EQ(std::get<TA_Var>(outside).var().av_name.id_name.view(), "u");
}

// Type nodes whose term holds no list, or a TA whose list holds no memory,
// are made without a finalizer; the others are destroyed with the arena (the
// sanitizers' leak check would see a list left behind). See Note [Type
// nodes that own nothing].
TEST(TypeNodes, OnlyTermsWithListsOwnSomething) {
  const auto reserved = [](size_t n) {
    std::vector<AType> list;
    list.reserve(n);
    return list;
  };
  Arena arena;
  AttrVarHeap attrs;
  TypeVarHeap vars;
  const TypeVar a{arena.ident("a"), vars.newPtr(TypeVarInfo(TVI_Empty{}))};
  const AttributeVar u{arena.ident("u"), attrs.newPtr(AttrVarInfo(AVI_Empty{}))};
  const Type* v = arena.make<Type>(TV{a});
  struct Case {
    const char* what;
    Type type;
    bool owns_nothing;
  };
  const Case cases[] = {
      {"a variable", TV{a}, true},
      {"a basic type", TB{BT_Int{}}, true},
      {"a function type with a variable's attribute", TFun{AType{TA_Var{u}, v}, AType{TA_Unique{}, v}}, true},
      {"the empty type", TE{}, true},
      {"an application", TA{newTypeSymbIdentCAF(), {AType{TA_Multi{}, v}}}, false},
      {"a constructor without arguments", TA{newTypeSymbIdentCAF(), {}}, true},
      {"a constructor with room for arguments", TA{newTypeSymbIdentCAF(), reserved(2)}, false},
      {"a quantified type", TFA{{ATypeVar{TA_Var{u}, a}}, v}, false},
      {"a variable applied", TConsVarApp{ConsVariable(CV{a}), {AType{TA_None{}, v}}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(node_owns_nothing(c.type), c.owns_nothing) << c.what;
    const Type* made = arena.make<Type>(c.type);
    EXPECT_EQ(made->index(), c.type.index()) << c.what;
  }
  const auto& fun = std::get<TFun>(*arena.make<Type>(cases[2].type));
  EXPECT_TRUE(std::get<TA_Var>(fun.arg_type.at_attribute).var().av_info_ptr.sameCell(u.av_info_ptr));
}

// Expression nodes of a constructor that owns nothing are made without a
// finalizer; those that hold a vector, a string or a shared record are
// destroyed with the arena (the sanitizers' leak check would see what they
// hold left behind). See Note [Expression nodes that own nothing].
TEST(ExpressionNodes, OnlyConstructorsThatOwnMemoryKeepAFinalizer) {
  Arena arena;
  VarHeap vars;
  const BoundVar x{arena.ident("x"), vars.newPtr(VarInfo(VI_Empty{})), {}};
  const Expression* use = arena.make<Expression>(Var{x});
  Case a_case;
  a_case.case_expr = use;
  struct Row {
    const char* what;
    Expression node;
    bool owns_nothing;
  };
  const Row cases[] = {
      {"a variable", Var{x}, true},
      {"an application", App{SymbIdent{arena.ident("f"), SK_Unknown{}}, ExprArgs(arena, {use, use})}, true},
      {"a let", Let{LetBinds(arena, {LetBind{FreeVar{}, use, NoPos{}}}), {}, use, {}, NoPos{}}, true},
      {"a case", CaseExpr(arena, a_case), true},
      {"a literal", BasicExpr{BasicValue(BVInt{1})}, true},
      {"a selection path", ExprSelection{SelectionKind::NormalSelector, use, {Selection(RecordSelection{})}}, false},
      {"a code block", ABCCodeExpr{{"push_a 0"}, false}, false},
      {"a type code", TypeCodeExpression(TCE_Constructor{0, {}, {TypeCodeExpression(TCE_Empty{})}}), false},
  };
  for (const Row& c : cases) {
    EXPECT_EQ(node_owns_nothing(c.node), c.owns_nothing) << c.what;
    const Expression* made = arena.make<Expression>(c.node);
    EXPECT_EQ(made->index(), c.node.index()) << c.what;
  }
}

// ---------------------------------------------------------------------------
// Unions: the variant, the names of its constructors and its default

// Every union, default-made: the name of the constructor it then holds. Asking
// for each union's names also has every table made, so a list of
// constructors the names cannot be read from does not compile.
TEST(Unions, ADefaultMadeValueHoldsItsDefaultConstructor) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {constructorName(Position()), "NoPos"},
      {constructorName(Priority()), "NoPrio"},
      {constructorName(FunctionOrMacroIndex()), "FunctionOrOviMacroIndex"},
      {constructorName(TypeAttribute()), "TA_None"},
      {constructorName(STE_Kind()), "STE_Empty"},
      {constructorName(BasicType()), "BT_Int"},
      {constructorName(ConsVariable()), "CV"},
      {constructorName(Type()), "TE"},
      {constructorName(KindInfo()), "KI_Const"},
      {constructorName(Kind()), "KindError"},
      {constructorName(TypeContextClass()), "TCClass"},
      {constructorName(Specials()), "SP_None"},
      {constructorName(SymbKind()), "SK_Unknown"},
      {constructorName(Selection()), "RecordSelection"},
      {constructorName(TypeCodeConstructor()), "GTT_Basic"},
      {constructorName(TypeCodeExpression()), "TCE_Empty"},
      {constructorName(TypeVarInfo()), "TVI_Empty"},
      {constructorName(AttrVarInfo()), "AVI_Empty"},
      {constructorName(BasicValue()), "BVI"},
      {constructorName(ConstantPatternKind()), "APK_Constructor"},
      {constructorName(CheckedPattern()), "AP_Algebraic"},
      {constructorName(FunctionPattern()), "FP_Basic"},
      {constructorName(RefCount()), "RC_Unused"},
      {constructorName(OccurrenceBinding()), "OB_Empty"},
      {constructorName(CoercionPosition()), "CP_Expression"},
      {constructorName(VarTypeInfo()), "VITI_Empty"},
      {constructorName(ExtendedVarInfo()), "EVI_VarType"},
      {constructorName(TypeCodeInfo()), "TCI_TypeVar"},
      {constructorName(VarInfo()), "VI_Empty"},
      {constructorName(ExtendedExprInfo()), "EEI_ActiveCase"},
      {constructorName(ExprInfo()), "EI_Empty"},
      {constructorName(LocalDefs()), "LocalParsedDefs"},
      {constructorName(RhsAlts()), "UnGuardedExpr"},
      {constructorName(Sequence()), "SQ_FromThen"},
      {constructorName(ParsedSelectorKind()), "ParsedNormalSelector"},
      {constructorName(ParsedSelection()), "PS_Record"},
      {constructorName(ParsedExpr()), "PE_List"},
      {constructorName(FunKind()), "FK_Unknown"},
      {constructorName(FunctionCall()), "FunCall"},
      {constructorName(FunctionBody()), "NoBody"},
      {constructorName(TypeRhs()), "AlgType"},
      {constructorName(TypeCons()), "TypeConsSymb"},
      {constructorName(GenericCaseBody()), "GCB_None"},
      {constructorName(GenericTypeStruct()), "GTSAppCons"},
      {constructorName(ImportDeclaration()), "ID_Function"},
      {constructorName(ParsedTypeRhs()), "ConsList"},
      {constructorName(ParsedDefinition()), "PD_Erroneous"},
      {constructorName(OverloadedListType()), "UnboxedList"},
      {constructorName(CasePatterns()), "NoPattern"},
      {constructorName(Expression()), "Var"},
      {constructorName(Producer()), "PR_Empty"},
      {constructorName(InstanceInfo()), "II_Empty"},
      {constructorName(FunctionInfo()), "FI_Empty"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(name, want);
}

TEST(Unions, ConstructorsAreNamedAsWrittenUnlessATextIsGiven) {
  EXPECT_EQ(constructor_names<FunKind>.size(), std::variant_size_v<FunKind::Base>);
  EXPECT_EQ(std::vector<std::string_view>(constructor_names<FunKind>.begin(), constructor_names<FunKind>.end()),
            (std::vector<std::string_view>{"FK_Function", "FK_Macro", "FK_Caf", "FK_NodeDefOrFunction", "FK_Unknown"}));
  const std::pair<std::string_view, std::string_view> cases[] = {
      {constructorName(Type(TA{})), "TA"},
      {constructorName(Type(TFun{})), "-->"},
      {constructorName(Type(TConsVarApp{})), ":@:"},
      {constructorName(Type(TE{})), "TE"},
      {constructorName(Expression(ExprApp{})), "@"},
      {constructorName(Expression(ExprSelection{})), "Selection"},
      {constructorName(Expression(FailExpr{})), "FailExpr"},
      {constructorName(FunctionBody(ParsedBodies{})), "ParsedBody"},
      {constructorName(FunctionBody(BackendBodies{})), "BackendBody"},
      {constructorName(FunctionBody(CheckedBody{})), "CheckedBody"},
      {constructorName(STE_Kind(STE_BelongingSymbolForExportedSymbol{})), "STE_BelongingSymbolForExportedSymbol"},
      {constructorName(VarInfo(VI_LocalLetVar{})), "VI_LocalLetVar"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(name, want);
}

// The list as the macro writes it: blanks where the source had white space,
// and a text after any constructor.
TEST(Unions, NamesAreReadOffTheListAsWritten) {
  constexpr auto names = syntax_detail::constructorNames<4>("A, B OVC_TEXT( \"b, c\" ) ,C OVC_TEXT(\"->\"),  D");
  EXPECT_EQ(std::vector<std::string_view>(names.begin(), names.end()),
            (std::vector<std::string_view>{"A", "b, c", "->", "D"}));
  constexpr auto one = syntax_detail::constructorNames<1>("Only");
  EXPECT_EQ(one[0], "Only");
}

// A TAS's strictness is held aside; it must read back, copy and change as
// the list it was made from, whatever that list's shape.
TEST(TypeNodes, AStrictApplicationReadsBackItsStrictness) {
  const StrictnessList lists[] = {NotStrict(), Strict(5), StrictList(1, Strict(2)),
                                  StrictList(7, StrictList(8, StrictList(9, NotStrict())))};
  for (const StrictnessList& list : lists) {
    const TAS made{newTypeSymbIdentCAF(), {}, list};
    EXPECT_TRUE(made.type_strictness == list);
    EXPECT_EQ(made.type_strictness.constructor(), list.constructor());
    EXPECT_TRUE(made.type_strictness.words() == list.words());
    TAS copy = made;
    EXPECT_TRUE(copy.type_strictness == made.type_strictness);
    // A list is held once, and every copy reads that one.
    EXPECT_EQ(&copy.type_strictness.get(), &made.type_strictness.get());
    copy.type_strictness = add_strictness(0, copy.type_strictness);
    EXPECT_TRUE(copy.type_strictness == add_strictness(0, list));
    EXPECT_TRUE(made.type_strictness == list) << "the copy changed alone";
    const TAS moved = std::move(copy);
    EXPECT_TRUE(moved.type_strictness == add_strictness(0, list));
  }
  EXPECT_EQ(TAS{}.type_strictness.constructor(), StrictnessList::Constructor::NotStrict);
}

// Strictness is held by number, one for each list: lists made apart that
// are equal must share a number and read back as themselves, and lists
// that differ in any word, in their length or in how they end must not.
TEST(TypeNodes, StrictnessListsShareANumberExactlyWhenEqual) {
  const auto lists = [] {
    return std::vector<StrictnessList>{NotStrict(),
                                       Strict(1),
                                       Strict(5),
                                       Strict(-1),
                                       StrictList(1, Strict(2)),
                                       StrictList(2, Strict(1)),
                                       StrictList(1, NotStrict()),
                                       StrictList(1, StrictList(2, NotStrict())),
                                       StrictList(0, StrictList(4, NotStrict())),
                                       StrictList(7, StrictList(8, StrictList(9, NotStrict())))};
  };
  const std::vector<StrictnessList> first = lists();
  const std::vector<StrictnessList> again = lists();
  std::vector<HeldStrictness> held;
  for (const StrictnessList& list : first) held.emplace_back(list);
  for (size_t i = 0; i < first.size(); ++i) {
    const HeldStrictness same(again[i]);
    EXPECT_TRUE(same == held[i]) << i;
    EXPECT_TRUE(same.get() == first[i]) << i;
    EXPECT_EQ(same.constructor(), first[i].constructor()) << i;
    for (size_t j = 0; j < first.size(); ++j)
      if (j != i) {
        EXPECT_FALSE(held[j] == held[i]) << i << " " << j;
        EXPECT_FALSE(held[j] == first[i]) << i << " " << j;
      }
  }
}

// The temporary variables' nodes are made a chunk at a time, only for the
// chunks whose numbers are asked for: numbers asked far apart, in any
// order, each get a node of their own number, at an address that stays,
// also the numbers between them asked for later.
TEST(TypeNodes, TemporaryVariablesAskedFarApartHoldTheirNumbers) {
  const std::vector<int32_t> numbers{3'000'017, 5, 1'500'000, 1'023, 1'024, 3'000'016, 2'999'000, 0, 2'000'001};
  std::vector<const Type*> nodes;
  for (int32_t n : numbers) {
    const Type* node = temp_type_var(n);
    ASSERT_NE(node, nullptr) << n;
    const auto* v = std::get_if<TempV>(node);
    ASSERT_NE(v, nullptr) << n;
    EXPECT_EQ(v->number, n);
    nodes.push_back(node);
  }
  for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(temp_type_var(numbers[i]), nodes[i]) << numbers[i];
  EXPECT_EQ(temp_type_var(3'000'016) + 1, temp_type_var(3'000'017));
}

TEST(Type, TemplatesAndDefaults) {
  TypeSymbIdent t = newTypeSymbIdentCAF();
  EXPECT_EQ(t.type_ident.id_name.view(), "");
  EXPECT_TRUE(isNilPtr(t.type_ident.id_info));
  EXPECT_EQ(t.type_arity, 0);
  EXPECT_EQ(t.type_index.glob_object, -1);
  EXPECT_EQ(t.type_index.glob_module, -1);
  EXPECT_EQ(t.type_prop.tsp_sign.sc_pos_vect, 0);
  EXPECT_EQ(t.type_prop.tsp_sign.sc_neg_vect, 0);
  EXPECT_EQ(t.type_prop.tsp_int, 0);
  EXPECT_TRUE(t.type_prop.tsp_flag);
  EXPECT_EQ(constructorName(Type(TFun{})), "-->");
  EXPECT_EQ(constructorName(Type(TConsVarApp{})), ":@:");
  EXPECT_EQ(constructorName(Type()), "TE");
  EXPECT_TRUE(std::holds_alternative<KindError>(Kind()));
}

}  // namespace
}  // namespace ovc

namespace ovc {
namespace {

// ---------------------------------------------------------------------------
// Parsed bodies: nodes in an arena, right-hand sides as values

// Counts the parsed expressions reachable from e through the constructors
// that hold expressions; every constructor must be handled.
int countParsed(const ParsedExpr* e);

int countRhs(const RhsAlts& alts) {
  if (const auto* u = alts.unguarded()) return countParsed(u->ewd_expr);
  const GuardedAltsFields& g = *alts.guarded();
  int n = 0;
  for (const GuardedExpr& ge : g.alts) n += countParsed(ge.ge_guard) + countRhs(ge.ge_alts);
  if (g.default_alt) n += countParsed(g.default_alt->ewd_expr);
  return n;
}

int countParsed(const ParsedExpr* e) {
  auto all = [](const std::vector<const ParsedExpr*>& es) {
    int n = 0;
    for (const ParsedExpr* x : es) n += countParsed(x);
    return n;
  };
  return 1 + std::visit(overloaded{
                            [&](const PE_List& x) { return all(x.exprs.vec()); },
                            [&](const PE_Tuple& x) { return all(x.elems.vec()); },
                            [&](const PE_ArrayDenot& x) { return all(x->elems); },
                            [&](const PE_Bound& x) { return countParsed(x->bind_src); },
                            [&](const PE_Case& x) {
                              int n = countParsed(x->expr);
                              for (const CaseAlt& a : x->alts)
                                n += countParsed(a.case_alt_pattern) + countRhs(a.case_alt_rhs.rhs_alts);
                              return n;
                            },
                            [&](const PE_If& x) {
                              return countParsed(x->cond) + countParsed(x->then_expr) + countParsed(x->else_expr);
                            },
                            [&](const PE_Let& x) { return countParsed(x->body); },
                            [](const auto&) { return 0; },
                        },
                        *e);
}

// A denotation's node keeps its value in sixteen bytes; every value, also
// the extremes of Int and texts with a NUL or longer than a short name, comes
// back as it went in, whichever way the node was made.
TEST(ParsedExpr, ADenotationGivesBackItsValue) {
  Arena a;
  auto key = [](const BasicValue& v) {
    return std::to_string(v.index()) + ":" +
           std::visit(overloaded{[](const BVInt& i) { return std::to_string(i.value); },
                                 [](const BVB& b) { return std::string(b.value ? "True" : "False"); },
                                 [](const auto& t) { return t.text.str(); }},
                      static_cast<const BasicValue::Base&>(v));
  };
  const BasicValue cases[] = {
      BVInt{0},
      BVInt{-7},
      BVInt{INT32_MIN},
      BVInt{INT32_MAX},
      BVB{true},
      BVB{false},
      BVI{a.name("123456789012345678901234567890")},
      BVC{a.name("'a'")},
      BVR{a.name("1.5E3")},
      BVS{a.name("\"\"")},
      BVS{a.name(std::string_view("\"a\0b\"", 5))},
      BVS{a.name("\"a string longer than sixteen bytes\"")},
  };
  for (const BasicValue& v : cases) {
    const PE_Basic b(v);
    EXPECT_EQ(key(b.value()), key(v));
    EXPECT_EQ(b.index(), v.index());
    if (const auto* i = std::get_if<BVInt>(&v)) {
      EXPECT_EQ(key(PE_Basic(*i).value()), key(v));
    }
    if (const auto* t = std::get_if<BVB>(&v)) {
      EXPECT_EQ(key(PE_Basic(*t).value()), key(v));
    }
  }
  EXPECT_TRUE(PE_Basic(BVInt{3}).holds<BVInt>());
  EXPECT_FALSE(PE_Basic(BVInt{3}).holds<BVI>());
  EXPECT_TRUE(PE_Basic(BVI{a.name("3")}).holds<BVI>());
}

// A list node keeps its last part in its own room and the others just in
// front of it: each length reads back its parts in order, as one array,
// also through a copy of the node, and the node with its parts takes the
// room of the node and one word less than its parts. The empty list and
// one too long for the count in its word are lists of their own.
TEST(ParsedExpr, AListNodeHoldsItsLastPart) {
  Arena a;
  std::vector<const ParsedExpr*> parts;
  for (int32_t i = 0; i < 5; ++i) parts.push_back(a.make<ParsedExpr>(PE_Basic(BVInt{i})));
  for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{5}}) {
    const size_t before = a.bytesUsed();
    const ParsedExpr* node = PE_List::make(a, parts.data(), n);
    if (n > 0) {
      EXPECT_EQ(a.bytesUsed() - before, sizeof(ParsedExpr) + (n - 1) * sizeof(const ParsedExpr*)) << n;
    }
    const ParsedExpr copy = *node;
    for (const ParsedExpr* e : {node, &copy}) {
      const auto& list = std::get<PE_List>(*e).exprs;
      ASSERT_EQ(list.size(), n);
      EXPECT_EQ(list.vec(), std::vector<const ParsedExpr*>(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(n)));
      EXPECT_EQ(list.end() - list.begin(), static_cast<std::ptrdiff_t>(n));
    }
  }
  const std::vector<const ParsedExpr*> many(ArenaList<const ParsedExpr*>::kLongList, parts[4]);
  const auto& long_list = std::get<PE_List>(*PE_List::make(a, many.data(), many.size())).exprs;
  EXPECT_EQ(long_list.size(), many.size());
  EXPECT_EQ(long_list.back(), parts[4]);
}

TEST(ParsedExpr, ABodyBuiltInAnArena) {
  Arena a;
  Ident x = a.ident("x");
  auto ident = [&](Ident i) { return a.make<ParsedExpr>(PE_Ident{i}); };
  const ParsedExpr* wild = a.make<ParsedExpr>(PE_WildCard{});
  const ParsedExpr* one = a.make<ParsedExpr>(PE_Basic{BVInt{1}});

  // case x of _ | x = 1 ; = (x, 1)
  GuardedExpr guard{{}, ident(x), UnGuardedExpr{{one, LocalParsedDefs{}, LinePos{a.name("M.ovi"), 3}}},
                    a.ident("_g;3;"), LinePos{a.name("M.ovi"), 3}};
  ExprWithLocalDefs otherwise{a.make<ParsedExpr>(PE_Tuple{ArenaList<const ParsedExpr*>(a, {ident(x), one})}), LocalParsedDefs{}, NoPos{}};
  Rhs rhs{GuardedAlts(a, {ArenaList<GuardedExpr>(a, {guard}), otherwise}), LocalParsedDefs{}};
  const ParsedExpr* c = a.make<ParsedExpr>(PE_Case(a, {a.ident("_c"), ident(x), ArenaList<CaseAlt>(a, {CaseAlt{wild, rhs}})}));

  EXPECT_EQ(countParsed(c), 8);  // the case, x, _, the guard x, its 1, and (x, 1) with its two
  EXPECT_EQ(constructorName(*c), "PE_Case");
  const GuardedAltsFields& alts = *std::get<PE_Case>(*c)->alts[0].case_alt_rhs.rhs_alts.guarded();
  EXPECT_TRUE(alts.default_alt.has_value());
  EXPECT_EQ(alts.alts[0].ge_ident.id_name.view(), "_g;3;");
  EXPECT_EQ(std::variant_size_v<ParsedExprBase>, 25u);
}

// The alternatives of a right-hand side take the words of one expression:
// the default and an unguarded one read back every field and are rewritten
// in place, a guarded one gives its box back and no expression, and each
// names its constructor; a copy reads as its original.
TEST(RhsAlts, EitherConstructorInTheWordsOfOneExpression) {
  Arena a;
  const ParsedExpr* one = a.make<ParsedExpr>(PE_Basic{BVInt{1}});
  const ParsedExpr* two = a.make<ParsedExpr>(PE_Basic{BVInt{2}});
  const RhsAlts empty;
  ASSERT_NE(empty.unguarded(), nullptr);
  EXPECT_EQ(empty.unguarded()->ewd_expr, nullptr);
  EXPECT_EQ(empty.guarded(), nullptr);

  RhsAlts unguarded = UnGuardedExpr{{one, LocalParsedDefs{}, LinePos{a.name("M.ovi"), 4}}};
  ASSERT_NE(unguarded.unguarded(), nullptr);
  EXPECT_EQ(unguarded.guarded(), nullptr);
  EXPECT_EQ(unguarded.unguarded()->ewd_expr, one);
  EXPECT_EQ(unguarded.unguarded()->ewd_position.line_pos()->line, 4);
  unguarded.unguarded()->ewd_expr = two;
  EXPECT_EQ(unguarded.unguarded()->ewd_expr, two);
  EXPECT_EQ(constructorName(unguarded), "UnGuardedExpr");

  const GuardedExpr guard{{}, one, UnGuardedExpr{{two, LocalParsedDefs{}, NoPos{}}}, a.ident("_g"), NoPos{}};
  const GuardedAlts box(a, {ArenaList<GuardedExpr>(a, {guard}), No});
  for (const RhsAlts& guarded : {RhsAlts(box), RhsAlts(RhsAlts(box))}) {
    EXPECT_EQ(guarded.unguarded(), nullptr);
    EXPECT_EQ(guarded.guarded(), &box.get());
    EXPECT_EQ(constructorName(guarded), "GuardedAlts");
    EXPECT_EQ(guarded.guarded()->alts[0].ge_alts.unguarded()->ewd_expr, two);
  }
  RhsAlts rewritten = box;
  rewritten = UnGuardedExpr{{one, LocalParsedDefs{}, NoPos{}}};
  ASSERT_NE(rewritten.unguarded(), nullptr);
  EXPECT_EQ(rewritten.unguarded()->ewd_expr, one);
}

// Local definitions are one word; each constructor reads back as it was
// made, and an empty parsed block stays apart from a collected one.
TEST(LocalDefs, EachConstructorReadsBackAsMade) {
  Arena a;
  const ParsedDefinition* def = a.make<ParsedDefinition>(PD_Erroneous{});
  const CollectedLocalDefs empty_collected(a, {IndexRange{0, 0}, {}, false});
  const CollectedLocalDefs collected(a, {IndexRange{2, 5}, {}, true});
  struct Case {
    LocalDefs locals;
    size_t defs;                                 // of the parsed block
    const CollectedLocalDefsFields* collected;  // null for a parsed block
    std::string_view name;
  };
  const Case cases[] = {
      {LocalDefs(), 0, nullptr, "LocalParsedDefs"},
      {LocalParsedDefs{ArenaList<const ParsedDefinition*>(a, {def, def})}, 2, nullptr, "LocalParsedDefs"},
      {empty_collected, 0, &empty_collected.get(), "CollectedLocalDefs"},
      {collected, 0, &collected.get(), "CollectedLocalDefs"},
  };
  for (const Case& c : cases) {
    const LocalDefs copy = c.locals;
    EXPECT_EQ(constructorName(copy), c.name);
    EXPECT_EQ(copy.collected(), c.collected);
    EXPECT_EQ(copy.is_collected(), c.collected != nullptr);
    EXPECT_EQ(copy.parsed() == nullptr, c.collected != nullptr);
    if (const LocalParsedDefs* parsed = copy.parsed()) {
      EXPECT_EQ(parsed->defs.size(), c.defs);
      if (c.defs > 0) {
        EXPECT_EQ(parsed->defs[1], def);
      }
    }
  }
  EXPECT_EQ(cases[3].locals.collected()->loc_functions.ir_to, 5);
  EXPECT_TRUE(cases[3].locals.collected()->loc_flag);
}

// The node definitions and the local definitions of an expression share one
// word: every pair reads back as set, whichever was set first, and a copy
// keeps what it was copied with when the original is changed.
TEST(ExprWithLocalDefs, NodeDefinitionsAndLocalsReadBackAsSet) {
  Arena a;
  const ParsedExpr* one = a.make<ParsedExpr>(PE_Basic{BVInt{1}});
  const ParsedDefinition* def = a.make<ParsedDefinition>(PD_Erroneous{});
  const LocalDefs parsed = LocalParsedDefs{ArenaList<const ParsedDefinition*>(a, {def})};
  const CollectedLocalDefs collected(a, {IndexRange{2, 5}, {}, true});
  const NodeDefWithLocals node{true, {one, one}, LocalParsedDefs{}, NoPos{}};
  const ArenaList<NodeDefWithLocals> nodes(a, {node, node});

  struct Case {
    ArenaList<NodeDefWithLocals> node_defs;
    LocalDefs locals;
  };
  for (const Case& c : {Case{{}, LocalParsedDefs{}}, Case{{}, parsed}, Case{{}, collected}, Case{nodes, parsed},
                        Case{nodes, collected}, Case{nodes, LocalParsedDefs{}}}) {
    for (bool locals_first : {false, true}) {
      ExprWithLocalDefs e{one, LocalParsedDefs{}, LinePos{a.name("M.ovi"), 7}};
      if (locals_first) {
        e.set_locals(a, c.locals);
        e.set_node_defs(a, c.node_defs);
      } else {
        e.set_node_defs(a, c.node_defs);
        e.set_locals(a, c.locals);
      }
      EXPECT_EQ(e.node_defs().size(), c.node_defs.size());
      EXPECT_EQ(e.node_defs().begin(), c.node_defs.begin());
      EXPECT_EQ(e.locals().is_collected(), c.locals.is_collected());
      EXPECT_EQ(e.locals().collected(), c.locals.collected());
      if (c.locals.parsed() != nullptr) {
        EXPECT_EQ(e.locals().parsed()->defs.begin(), c.locals.parsed()->defs.begin());
      }
      EXPECT_EQ(e.ewd_expr, one);
      EXPECT_EQ(e.ewd_position.line_pos()->line, 7);

      const ExprWithLocalDefs copy = e;
      e.set(a, {}, collected);
      EXPECT_TRUE(e.node_defs().empty());
      EXPECT_EQ(e.locals().collected(), &collected.get());
      EXPECT_EQ(copy.node_defs().size(), c.node_defs.size());
      EXPECT_EQ(copy.locals().collected(), c.locals.collected());
    }
  }
}

}  // namespace
}  // namespace ovc

namespace ovc {
namespace {

// ---------------------------------------------------------------------------
// Checked expressions: a traversal that names every constructor (leaving one
// out does not compile)

int size(const Expression* e);

int sizeAll(ExprArgsView es) {
  int n = 0;
  for (const Expression* e : es) n += size(e);
  return n;
}

int sizeCase(const Case& c) {
  int n = size(c.case_expr) + (c.case_default ? size(*c.case_default) : 0);
  n += std::visit(overloaded{[](const AlgebraicPatterns& p) {
                               int m = 0;
                               for (const AlgebraicPattern& a : p.patterns) m += size(a.ap_expr);
                               return m;
                             },
                             [](const BasicPatterns& p) {
                               int m = 0;
                               for (const BasicPattern& b : p.patterns) m += size(b.bp_expr);
                               return m;
                             },
                             [](const DynamicPatterns& p) {
                               int m = 0;
                               for (const DynamicPattern& d : p.patterns) m += size(d.dp_rhs);
                               return m;
                             },
                             [](const OverloadedListPatterns& p) {
                               int m = size(p.decons);
                               for (const AlgebraicPattern& a : p.patterns) m += size(a.ap_expr);
                               return m;
                             },
                             [](const NoPattern&) { return 0; }},
                  c.case_guards);
  return n;
}

int size(const Expression* e) {
  return 1 + std::visit(overloaded{
                            [](const Var&) { return 0; },
                            [](const App& x) { return sizeAll(x.app_args); },
                            [](const ExprApp& x) { return size(x.fun) + sizeAll(x.args); },
                            [](const Let& x) {
                              int n = size(x.let_expr);
                              for (const LetBind& b : x.let_strict_binds) n += size(b.lb_src);
                              for (const LetBind& b : x.let_lazy_binds) n += size(b.lb_src);
                              return n;
                            },
                            [](const CaseExpr& x) { return sizeCase(*x); },
                            [](const ExprSelection& x) { return size(x.expr); },
                            [](const Update& x) { return size(x.expr) + size(x.value); },
                            [](const RecordUpdate& x) {
                              int n = size(x.expr);
                              for (const auto& f : x.fields) n += size(f.bind_src);
                              return n;
                            },
                            [](const TupleSelect& x) { return size(x.expr); },
                            [](const BasicExpr&) { return 0; },
                            [](const WildCard&) { return 0; },
                            [](const Conditional& x) {
                              return size(x.if_cond) + size(x.if_then) + (x.if_else ? size(*x.if_else) : 0);
                            },
                            [](const AnyCodeExpr&) { return 0; },
                            [](const ABCCodeExpr&) { return 0; },
                            [](const MatchExpr& x) { return size(x.expr); },
                            [](const FreeVar&) { return 0; },
                            [](const Constant&) { return 0; },
                            [](const ClassVariable&) { return 0; },
                            [](const DynamicExpr& x) { return size(x.fields->dyn_expr); },
                            [](const TypeCodeExpression&) { return 0; },
                            [](const EE&) { return 0; },
                            [](const NoBind&) { return 0; },
                            [](const FailExpr&) { return 0; },
                        },
                        *e);
}

TEST(Expression, ACheckedBodyBuiltInAnArena) {
  Arena a;
  ExpressionHeap expr_heap;
  VarHeap var_heap;
  FreeVar x{-1, a.ident("x"), var_heap.newPtr(VI_Empty{}), 0};
  auto use = [&](const FreeVar& v) {
    return a.make<Expression>(Var{BoundVar{v.fv_name, v.fv_info_ptr, expr_heap.newPtr(EI_Empty{})}});
  };
  SymbIdent cons{a.ident("Cons"), SK_Constructor{Global<int32_t>{0, 3}}};
  const Expression* app = a.make<Expression>(App{cons, ExprArgs(a, {use(x), use(x)}), ExprInfoPtr()});
  FreeVar y{-1, a.ident("y"), var_heap.newPtr(VI_Empty{}), 0};
  AlgebraicPattern alt{Global<DefinedSymbol>{DefinedSymbol{a.ident("Cons"), 2, 0}, 3}, PatternVars(a, {x, y}), app, NoPos{}};
  const Expression* c = case_node(a, Case{use(y), AlgebraicPatterns{Global<int32_t>{1, 3}, AlgebraicAlternatives(a, {alt})},
                                                Yes(static_cast<const Expression*>(a.make<Expression>(EE{}))),
                                                No, expr_heap.newPtr(EI_Empty{}), false, NoPos{}});
  const Expression* let = a.make<Expression>(
      Let{{}, LetBinds(a, {LetBind{y, a.make<Expression>(BasicExpr{BVInt{7}}), NoPos{}}}), c, expr_heap.newPtr(EI_Empty{}),
          NoPos{}});

  EXPECT_EQ(size(let), 8);  // let, 7, case, y, EE, the application and its x x
  EXPECT_EQ(constructorName(*a.make<Expression>(ExprApp{})), "@");
  EXPECT_EQ(constructorName(*a.make<Expression>(ExprSelection{})), "Selection");
  EXPECT_TRUE(isNilPtr(std::get<App>(*app).app_info_ptr));
  EXPECT_FALSE((*std::get<CaseExpr>(*c)).case_explicit());
  EXPECT_EQ(std::variant_size_v<ExpressionBase>, 23u);
}

// An argument list made at its final length: its elements asked for in
// order, while they themselves are made in the same arena, and none for an
// empty list.
TEST(Expression, ArgumentListsMadeInPlace) {
  Arena a;
  std::vector<size_t> asked;
  const ExprArgs three = ExprArgs::build(a, 3, [&](size_t i) {
    asked.push_back(i);
    return a.make<Expression>(BasicExpr{BVInt{static_cast<int32_t>(10 + i)}});
  });
  EXPECT_EQ(asked, (std::vector<size_t>{0, 1, 2}));
  ASSERT_EQ(three.size(), 3u);
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(std::get<BVInt>(std::get<BasicExpr>(*three[i]).value).value, static_cast<int32_t>(10 + i));
  const ExprArgs none = ExprArgs::build(a, 0, [&](size_t) -> const Expression* {
    ADD_FAILURE() << "an element of an empty list";
    return nullptr;
  });
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.begin(), nullptr);
  const ExprArgs two(a, {three[2], three[0]});
  EXPECT_EQ(sizeAll(two), 2);
  EXPECT_EQ(two[0], three[2]);
  EXPECT_EQ(two.back(), three[0]);
}

// The phases that rewrite a let's sources share its list while no source
// changes, and otherwise leave the list they were given as it was: other
// nodes may still hold it.
TEST(Expression, LetBindingsChangedIntoANewList) {
  Arena a;
  VarHeap var_heap;
  auto number = [&](int32_t n) { return a.make<Expression>(BasicExpr{BVInt{n}}); };
  const LetBinds binds = LetBinds::build(a, 3, [&](size_t i) {
    return LetBind{FreeVar{-1, a.ident("v" + std::to_string(i)), var_heap.newPtr(VI_Empty{}), 0},
                   number(static_cast<int32_t>(i)), NoPos{}};
  });
  const std::vector<LetBind> before = binds.vec();
  auto value = [](const Expression* e) { return std::get<BVInt>(std::get<BasicExpr>(*e).value).value; };

  std::vector<int32_t> asked;
  const LetBinds same = with_binding_sources(a, binds, [&](const Expression* e) {
    asked.push_back(value(e));
    return e;
  });
  EXPECT_EQ(same.begin(), binds.begin());
  EXPECT_EQ(asked, (std::vector<int32_t>{0, 1, 2}));

  // Only the second source changes: every source is still asked for once, in order.
  asked.clear();
  const Expression* replaced = number(7);
  const LetBinds changed = with_binding_sources(a, binds, [&](const Expression* e) {
    asked.push_back(value(e));
    return value(e) == 1 ? replaced : e;
  });
  EXPECT_EQ(asked, (std::vector<int32_t>{0, 1, 2}));
  ASSERT_EQ(changed.size(), 3u);
  EXPECT_NE(changed.begin(), binds.begin());
  EXPECT_EQ(changed[0].lb_src, before[0].lb_src);
  EXPECT_EQ(changed[1].lb_src, replaced);
  EXPECT_EQ(changed[2].lb_src, before[2].lb_src);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(changed[i].lb_dst.fv_info_ptr.sameCell(before[i].lb_dst.fv_info_ptr));
    EXPECT_EQ(binds[i].lb_src, before[i].lb_src) << "the list given was changed at " << i;
  }
  EXPECT_TRUE(with_binding_sources(a, LetBinds(), [&](const Expression*) -> const Expression* {
                ADD_FAILURE() << "a source of an empty list";
                return nullptr;
              }).empty());
}

// The walks that rewrite a case's alternatives share its list while none
// changes, and otherwise make a new one in which only the changed
// alternatives differ; the list they were given stays as it was.
TEST(Expression, CaseAlternativesChangedIntoANewList) {
  Arena a;
  VarHeap var_heap;
  auto number = [&](int32_t n) { return a.make<Expression>(BasicExpr{BVInt{n}}); };
  auto value = [](const Expression* e) { return std::get<BVInt>(std::get<BasicExpr>(*e).value).value; };
  const AlgebraicAlternatives alts = AlgebraicAlternatives::build(a, 3, [&](size_t i) {
    const FreeVar v{-1, a.ident("v" + std::to_string(i)), var_heap.newPtr(VI_Empty{}), 0};
    return AlgebraicPattern{Global<DefinedSymbol>{DefinedSymbol{a.ident("C" + std::to_string(i)), 1, int32_t(i)}, 3},
                            PatternVars(a, {v}), number(static_cast<int32_t>(i)), NoPos{}};
  });
  const std::vector<AlgebraicPattern> before = alts.vec();

  std::vector<int32_t> asked;
  const AlgebraicAlternatives same = with_changed_items(a, alts, [&](AlgebraicPattern& p) {
    asked.push_back(value(p.ap_expr));
    return false;
  });
  EXPECT_EQ(same.begin(), alts.begin());
  EXPECT_EQ(asked, (std::vector<int32_t>{0, 1, 2}));

  // The second changes: each is still asked for once, in order, and the
  // third's change is kept, as the second's is.
  asked.clear();
  const AlgebraicAlternatives changed = with_changed_items(a, alts, [&](AlgebraicPattern& p) {
    const int32_t n = value(p.ap_expr);
    asked.push_back(n);
    if (n == 0) return false;
    p.ap_expr = number(10 * n);
    return true;
  });
  EXPECT_EQ(asked, (std::vector<int32_t>{0, 1, 2}));
  ASSERT_EQ(changed.size(), 3u);
  EXPECT_NE(changed.begin(), alts.begin());
  EXPECT_EQ(changed[0].ap_expr, before[0].ap_expr);
  EXPECT_EQ(value(changed[1].ap_expr), 10);
  EXPECT_EQ(value(changed[2].ap_expr), 20);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(changed[i].ap_symbol.glob_object.ds_index, before[i].ap_symbol.glob_object.ds_index);
    EXPECT_EQ(changed[i].ap_vars.begin(), before[i].ap_vars.begin());
    EXPECT_EQ(alts[i].ap_expr, before[i].ap_expr) << "the list given was changed at " << i;
  }
  EXPECT_TRUE(with_changed_items(a, AlgebraicAlternatives(), [&](AlgebraicPattern&) {
                ADD_FAILURE() << "an alternative of an empty list";
                return true;
              }).empty());
}

// A case's default is a pointer that reads as the Optional it stands for:
// set from an expression, an Optional or No, read back as an Optional, and
// walked in place through *.
TEST(Expression, ACaseDefaultReadsAsAnOptional) {
  Arena a;
  const Expression* one = a.make<Expression>(BasicExpr{BVInt{1}});
  const Expression* two = a.make<Expression>(BasicExpr{BVInt{2}});
  Case c;
  EXPECT_FALSE(c.case_default);
  EXPECT_EQ(Optional<const Expression*>(c.case_default), No);

  const struct {
    OptionalExpr set;
    Optional<const Expression*> read;
  } cases[] = {
      {one, one},
      {Optional<const Expression*>(two), two},
      {Optional<const Expression*>(), No},
      {No, No},
  };
  for (const auto& t : cases) {
    c.case_default = t.set;
    EXPECT_EQ(static_cast<bool>(c.case_default), t.read.has_value());
    EXPECT_EQ(Optional<const Expression*>(c.case_default), t.read);
  }

  c.case_default = one;
  *c.case_default = two;
  EXPECT_EQ(*c.case_default, two);
  const Case copy = c;
  EXPECT_EQ(*copy.case_default, two);
}

}  // namespace
}  // namespace ovc

namespace ovc {
namespace {

// ---------------------------------------------------------------------------
// Definitions and modules at each stage

TEST(Definitions, AModuleFromParsedToPrepared) {
  Arena a;
  SymbolHeap symbols;
  auto interned = [&](std::string_view n) { return a.ident(n, symbols.newPtr(SymbolTableEntry())); };
  Ident list = interned("List");
  TypeVar t{interned("a"), TypeVarInfoPtr()};
  ParsedConstructor cons{interned("Cons"), 2, {}, {AType{TA_None{}, a.make<Type>(TV{t})}}, NotStrict(),
                         NoPrio{}, LinePos{a.name("M.ovd"), 2}};
  ParsedTypeDef parsed{list, -1, 1, {ATypeVar{TA_None{}, t}}, {}, {}, ConsList{{cons}}, TA_None{},
                       LinePos{a.name("M.ovd"), 2}, {}};
  ParsedModule m{interned("M"), "", MK_Module, {}, {}, {a.make<ParsedDefinition>(PD_Type(a, {parsed}))}};
  EXPECT_EQ(std::get<PD_Type>(*m.mod_defs[0])->type_def.td_arity, 1);
  EXPECT_EQ(m.mod_stamp(), "");

  // As collected, and as module checking keeps it in the symbol table.
  CheckedTypeDef collected{list, -1, 1, parsed.td_args, {}, {}, AlgType{{DefinedSymbol{cons.pc_cons_name, 2, 0}}},
                           TA_None{}, parsed.td_pos, {}};
  PreparedModule prepared{m.mod_name, "", MK_Module, {}, {}, {}};
  prepared.mod_defs.def_types.push_back(collected);
  prepared.mod_defs.def_instances.push_back(ClassInstance{});
  symbols.writePtr(m.mod_name.id_info, SymbolTableEntry{STE_Module{Shared<PreparedModule>(prepared)}, 3, 1,
                                                        PreviousEntry(symbols.readPtr(m.mod_name.id_info))});
  const auto& held = std::get<STE_Module>(symbols.readPtr(m.mod_name.id_info).ste_kind).module;
  EXPECT_EQ(held->mod_defs.def_type_defs().size(), 1u);
  EXPECT_EQ(held->mod_defs.def_instance_defs()[0].ins_class.glob_module, -1);
  EXPECT_EQ(std::get<AlgType>(held->mod_defs.def_types[0].td_rhs).constructors[0].ds_arity, 2);
}

TEST(Definitions, FieldsKnownUnderTwoNamesAreOneField) {
  FunInfo fi;
  fi.fi_properties() = 4;
  EXPECT_EQ(fi.fi_aux, 4);
  EXPECT_EQ(fi.fi_flags(), 4);
  const TypeDefInfo info;
  EXPECT_EQ(info.tdi_group_number(), -1);
  EXPECT_FALSE(info.tdi_generic_info().has_value());
  EXPECT_EQ(Global<int32_t>().glob_object, -1);
  EXPECT_EQ(Global<DefinedSymbol>().glob_object.ds_index, -1);
}

TEST(Definitions, FunctionsAndFusionCells) {
  Arena a;
  FunctionHeap functions;
  FunDef f{a.ident("f"), 1, NoPrio{}, TransformedBody{{}, a.make<Expression>(EE{})}, No, NoPos{},
           FK_Function{false}, 0, FunInfo()};
  FunctionInfoPtr p = functions.newPtr(FunctionInfo(FI_Empty{}));
  functions.writePtr(p, FunctionInfo(FI_Function{GeneratedFunction{f, II_Empty{}, ConsClasses(), -1}}));
  const auto& g = std::get<FI_Function>(functions.readPtr(p));
  EXPECT_EQ(g.gf_fun_def.fun_symb.id_name.view(), "f");
  EXPECT_EQ(constructorName(g.gf_fun_def.fun_body), "TransformedBody");
  EXPECT_EQ(constructorName(FunctionBody(ParsedBodies{})), "ParsedBody");
  EXPECT_EQ(g.gf_fun_def.fun_info.fi_group_index, -1);
  Heaps heaps;
  VarInfoPtr v = heaps.hp_var_heap.newPtr(VarInfo(VI_Empty{}));
  EXPECT_TRUE(std::holds_alternative<VI_Empty>(heaps.hp_var_heap.readPtr(v)));
  EXPECT_FALSE(heaps.hp_expression_heap.owns(ExprInfoPtr()));
}

// The parts of a variable's cell held apart from their unions read as the
// unions they stand for; only a type information other than VITI_Empty
// takes a node.
TEST(VariableCells, HeldPartsReadAsTheirUnions) {
  Type node{TE{}};
  const Expression* at = nullptr;
  struct Case {
    const char* what;
    HeldVarTypeInfo held;
    size_t index;
  };
  const Case cases[] = {
      {"default", HeldVarTypeInfo(), 0},
      {"empty", HeldVarTypeInfo(VITI_Empty{}), 0},
      {"coercion", HeldVarTypeInfo(VITI_Coercion{CoercionPosition(CP_Expression{at})}), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.held->index(), c.index) << c.what;
    const VI_Type copied{AType{TypeAttribute(TA_Multi{}), &node}, c.held};
    EXPECT_EQ(copied.type_info->index(), c.index) << c.what;
  }
  const auto* coercion = std::get_if<VITI_Coercion>(&*cases[2].held);
  ASSERT_NE(coercion, nullptr);
  EXPECT_TRUE(std::holds_alternative<CP_Expression>(*coercion->position));

  HeldExtension extension(ExtendedVarInfo(EVI_VarType{AType{TypeAttribute(TA_Unique{}), &node}}));
  EXPECT_EQ(extension.get().at_type, &node);
  EXPECT_TRUE(std::holds_alternative<TA_Unique>(std::get<EVI_VarType>(ExtendedVarInfo(extension)).at_attribute));
  EVI_VarType& fresh = extension.emplace<EVI_VarType>();
  EXPECT_EQ(fresh.at_type, nullptr);
  EXPECT_EQ(extension.get().at_type, nullptr);
  static_assert(sizeof(Cell<VarInfo>) <= 48);
}

// See Note [The fold of an active case held apart].
TEST(ActiveCaseInfo, APartNeverWrittenReadsEmptyAndEveryCopyHoldsItsOwn) {
  const ActiveCaseInfo plain;
  EXPECT_TRUE(plain.aci_fold_params().empty());
  EXPECT_FALSE(plain.aci_fold_symbol());
  EXPECT_FALSE(plain.aci_free_variables());
  EXPECT_TRUE(plain.aci_holds_no_fold());

  ActiveCaseInfo a;
  a.aci_fourth = {BitList{true, false}, BitList{}};
  a.aci_flag = true;
  a.aci_free_variables() = std::vector<BoundVar>{BoundVar{}};
  EXPECT_FALSE(a.aci_holds_no_fold());
  // The function a fold goes into is the function the case was unfolded from.
  a.aci_unfolded_symbol() = SymbIdent{};
  EXPECT_TRUE(std::as_const(a).aci_fold_symbol().has_value());

  ActiveCaseInfo b = a;
  b.aci_free_variables()->push_back(BoundVar{});
  b.aci_fold_params().push_back(FreeVar{});
  EXPECT_EQ(a.aci_free_variables()->size(), 1u);
  EXPECT_TRUE(std::as_const(a).aci_fold_params().empty());
  EXPECT_EQ(b.aci_fourth, a.aci_fourth);
  EXPECT_TRUE(b.aci_flag);

  ActiveCaseInfo c;
  c = b;
  EXPECT_EQ(c.aci_free_variables()->size(), 2u);
  EXPECT_EQ(std::as_const(c).aci_fold_params().size(), 1u);

  // Every part written back empty: the mark holds no fold again.
  c.aci_free_variables() = No;
  c.aci_fold_symbol() = No;
  c.aci_fold_params().clear();
  EXPECT_TRUE(c.aci_holds_no_fold());
  EXPECT_FALSE(b.aci_holds_no_fold());

  const ActiveCaseInfo moved = std::move(b);
  EXPECT_EQ(moved.aci_free_variables()->size(), 2u);
}

}  // namespace
}  // namespace ovc
