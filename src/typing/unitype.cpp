#include "typing/unitype.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "core/general.h"
#include "core/syntax_print.h"
#include "platform/memory.h"

namespace ovc {

namespace {

CT_Slot& slot(CoercionTrees& trees, int32_t i) {
  return at(trees, i);
}

// The keys of a tree, each node before its subtrees and the left subtree
// before the right one or the other way round, appended to keys; markers
// and the empty set have none. todo is the walk's own stack, handed in so
// that a caller that asks again and again takes no new one each time.
void append_keys_below(CT_Sub t, bool left_first, std::vector<int32_t>& keys, std::vector<CT_Sub>& todo) {
  todo.clear();
  todo.push_back(t);
  while (!todo.empty()) {
    const CT_Sub at = todo.back();
    todo.pop_back();
    if (!at.is_node()) continue;
    keys.push_back(at.key());
    todo.push_back(left_first ? at.right() : at.left());
    todo.push_back(left_first ? at.left() : at.right());
  }
}

void append_keys_node_first(const CT_Slot& s, bool left_first, std::vector<int32_t>& keys,
                            std::vector<CT_Sub>& todo) {
  // Nearly every set is empty or holds one key, and needs no work list.
  if (!s.is_node()) return;
  if (!s.has_subtrees()) {
    keys.push_back(s.key());
    return;
  }
  append_keys_below(CT_Sub(s), left_first, keys, todo);
}

std::vector<int32_t> keys_node_first(const CT_Slot& t, bool left_first) {
  std::vector<int32_t> keys;
  std::vector<CT_Sub> todo;
  append_keys_node_first(t, left_first, keys, todo);
  return keys;
}

// Pre-order: a node, its left subtree, its right subtree.
std::vector<int32_t> keys_in_pre_order(const CT_Slot& t) { return keys_node_first(t, true); }

// Note [Working lists kept from one component to the next]
// Nearly every component is a function or two with a handful of
// attributes, so the propagation of a marker and the partition took more
// time making and freeing their working lists than using them. Those lists
// are kept from one call to the next and only cleared, in a
// CoercionWorkLists that the typing of a module owns (one for all its
// components), lends to each component's store of coercions for its
// propagations and hands to its partition; a list that a large
// component made long is given back at the end of the call, so that what
// is kept stays small and a later phase's peak does not carry it.
constexpr size_t kKeptScratchEntries = size_t{1} << 12;

// The check is made inline at every call, and the rare release out of
// line: a partition makes a dozen checks and nearly never releases.
template <typename T>
[[gnu::noinline]] void release_room(std::vector<T>& v) {
  v = std::vector<T>();
}

template <typename T>
inline void release_if_longer(std::vector<T>& v) {
  if (v.capacity() > kKeptScratchEntries) [[unlikely]]
    release_room(v);
}

struct PropagationScratch {
  // A frame's keys lie in the one stack of keys shared by all frames, from
  // begin to the top; they come off when the frame ends.
  struct Frame {
    size_t begin;
    size_t next;
  };
  std::vector<Frame> frames;
  std::vector<int32_t> keys;
  std::vector<CT_Sub> todo;

  void release_if_large() {
    release_if_longer(frames);
    release_if_longer(keys);
    release_if_longer(todo);
  }
};

// Note [Propagation empties a slot before it follows it]
// Making an attribute unique (or non-unique) writes the marker into one of
// its slots and takes the set out of the other before the attributes of
// that set are visited, so an attribute reached again has nothing left to
// follow and a cycle of coercions ends. The keys are visited in pre-order
// (a node, its left subtree, its right subtree), each attribute's own set
// before the next key; the walk keeps its own stack of the keys still to
// visit, so a long chain of coercions costs no machine stack.
void propagate(int32_t a, Coercions& coercions, bool unique, PropagationScratch& scratch) {
  std::vector<PropagationScratch::Frame>& frames = scratch.frames;
  std::vector<int32_t>& keys = scratch.keys;
  std::vector<CT_Sub>& todo = scratch.todo;
  frames.clear();
  keys.clear();
  auto enter = [&](int32_t attr) {
    CT_Slot& own = slot(unique ? coercions.coer_demanded : coercions.coer_offered, attr);
    own = unique ? CT_Slot(CT_Unique{}) : CT_Slot(CT_NonUnique{});
    CT_Slot& other = slot(unique ? coercions.coer_offered : coercions.coer_demanded, attr);
    const CT_Slot set = std::exchange(other, CT_Slot());
    const size_t begin = keys.size();
    append_keys_node_first(set, true, keys, todo);
    if (keys.size() != begin) frames.push_back(PropagationScratch::Frame{begin, begin});
  };
  enter(a);
  while (!frames.empty()) {
    PropagationScratch::Frame& f = frames.back();
    if (f.next == keys.size()) {
      keys.resize(f.begin);
      frames.pop_back();
      continue;
    }
    enter(keys[f.next++]);
  }
  scratch.release_if_large();
}

// The same in the lists the store was lent, or in lists of its own.
void propagate(int32_t a, Coercions& coercions, bool unique);

}  // namespace

// See Note [Propagation empties a slot before it follows it].
void makeUnique(int32_t a, Coercions& coercions) { propagate(a, coercions, true); }
void makeNonUnique(int32_t a, Coercions& coercions) { propagate(a, coercions, false); }

bool tryToMakeUnique(int32_t a, Coercions& coercions) {
  if (isNonUniqueCoercion(slot(coercions.coer_offered, a))) return false;
  makeUnique(a, coercions);
  return true;
}

bool tryToMakeNonUnique(int32_t a, Coercions& coercions) {
  if (isUniqueCoercion(slot(coercions.coer_demanded, a))) return false;
  makeNonUnique(a, coercions);
  return true;
}

void uniquenessError(const CoercionPosition& position, std::string_view message, ErrorAdmin& error) {
  File& f = error.ea_file;
  f << "Uniqueness error ";
  if (!error.ea_positions.empty()) writeIdentPos(f, error.ea_positions.back());
  f << ": \"";
  write_arg_position(f, position);
  f << "\"" << message << "\n";
  error.ea_ok = false;
}

}  // namespace ovc

namespace ovc {

Coercions copyCoercions(const Coercions& coercions) { return coercions; }

void set_bit(int32_t n, BitVector& set) {
  if (n < 0 || static_cast<size_t>(n / 32) >= set.size()) index_out_of_range();
  bitvectSet(n, set);
}

bool bit_is_set(int32_t n, const BitVector& set) {
  if (n < 0 || static_cast<size_t>(n / 32) >= set.size()) index_out_of_range();
  return bitvect_select(n, set);
}

Sign top_attribute_sign(Sign sign, const Type* offered, const BitVector& coercible_vars) {
  if (std::holds_alternative<TempV>(*offered) || std::holds_alternative<TempQV>(*offered) ||
      std::holds_alternative<TFun>(*offered) || std::holds_alternative<TArrow>(*offered) ||
      std::holds_alternative<TArrow1>(*offered))
    return kBothWaysSign;
  if (const auto* app = std::get_if<TConsVarApp>(offered)) {
    const auto* cv = std::get_if<TempCV>(&app->cons_var);
    if (cv == nullptr || !bit_is_set(cv->number, coercible_vars)) return kBothWaysSign;
    return sign;
  }
  if (const auto* ta = std::get_if<TA>(offered); ta != nullptr && !ta->type_symb.type_prop.tsp_coercible())
    return kBothWaysSign;
  if (const auto* tas = std::get_if<TAS>(offered); tas != nullptr && !tas->type_symb.type_prop.tsp_coercible())
    return kBothWaysSign;
  return sign;
}

// ---------------------------------------------------------------------------
// The partition of attribute variables

namespace {


int32_t& entry(std::vector<int32_t>& table, int32_t i) {
  return at(table, i);
}

// Note [The partition's lists along a long chain]
// A list denotation of a million elements makes a component of three
// million attributes whose search goes a million frames deep, and every
// list of the partition grows as long as the chain. So a frame keeps
// neither its attribute nor where its keys begin nor the next one to
// take: the attribute, marked (stored as its complement, a negative
// number: the keys are attributes, from 0 up), goes on the stack of keys
// when the frame is made, and the frame's keys above it, last first; each
// is taken off the top when the frame goes on with it (before the search
// goes deeper), and the frame's keys are done when its mark is back on
// top, which names the attribute. The stack holds only the keys still to
// be taken, and a frame is its low number alone. The groups' members are
// one list in which the first member of each group is marked the same
// way, instead of a second list of where each group starts.
int32_t group_start_mark(int32_t member) { return ~member; }
bool starts_group(int32_t entry) { return entry < 0; }
int32_t member_of(int32_t entry) { return entry < 0 ? ~entry : entry; }
int32_t frame_mark(int32_t v) { return ~v; }
bool is_frame_mark(int32_t key) { return key < 0; }
int32_t attribute_of_frame_mark(int32_t key) { return ~key; }

struct PartitionScratch {
  // Positions in these lists are below the number of attributes, an
  // int32_t, and are kept in 32 bits: a long chain of coercions puts a
  // frame for every attribute on the stack.
  // A frame's keys still to be taken, the offered set of its attribute in
  // pre-order, lie in one stack of keys shared by all frames, the next one
  // on top, above the frame's mark while the frame is the top one; a frame
  // is its low number (see Note [The partition's lists along a long
  // chain]).
  // The members of every group, one group after the other, the first of
  // each marked: one list for all, since most groups have one member.
  std::vector<int32_t> members;
  std::vector<int32_t> visited;
  std::vector<int32_t> frames;
  std::vector<int32_t> keys;
  std::vector<CT_Sub> todo;
  // The room of a small component's group table and table of group sets,
  // handed back once they are read (see Note [A small component's
  // partition reads the demanded sets where they are]); always empty.
  std::vector<int32_t> spare_groups;
  CoercionTrees spare_group_sets;

  void clear() {
    members.clear();
    visited.clear();
    frames.clear();
    keys.clear();
    todo.clear();
  }

  void release_if_large() {
    release_if_longer(members);
    release_if_longer(visited);
    release_if_longer(frames);
    release_if_longer(keys);
    release_if_longer(todo);
    release_if_longer(spare_groups);
    release_if_longer(spare_group_sets);
  }
};

struct KeptCoercionWorkLists final : KeptScratch::Kept {
  PropagationScratch propagation;
  PartitionScratch partition;
};

// See Note [Working lists kept from one component to the next].
void propagate(int32_t a, Coercions& coercions, bool unique) {
  // Most attributes marked have nothing in the set the marker would follow:
  // the marker is written and there is nothing to visit.
  CT_Slot& marked = slot(unique ? coercions.coer_demanded : coercions.coer_offered, a);
  if (ct_holds<CT_Empty>(slot(unique ? coercions.coer_offered : coercions.coer_demanded, a))) {
    marked = unique ? CT_Slot(CT_Unique{}) : CT_Slot(CT_NonUnique{});
    return;
  }
  if (coercions.coer_work_lists != nullptr) {
    propagate(a, coercions, unique, coercions.coer_work_lists->as<KeptCoercionWorkLists>().propagation);
    return;
  }
  PropagationScratch own;
  propagate(a, coercions, unique, own);
}

}  // namespace

CoercionWorkLists::CoercionWorkLists()
    : KeptScratch(std::make_unique<KeptCoercionWorkLists>()), small_partition_slots(kKeptScratchEntries) {}

// Note [The groups' sets take the place of the demanded sets]
// A group's set of demanded groups is made from its members' demanded
// sets, which nothing reads afterwards; a table of sets beside the two
// tables of the component took a third slot for every attribute at the
// peak of a large component. A large component makes its groups' sets in
// the demanded table itself, once the offered table has gone: see Note [A
// large component's groups' sets are made in attribute order and put in
// their places].
//
// Note [The partition's lists made as long as they can grow]
// The groups' members, the visited attributes and the frames of the search
// are at most one for each attribute, and a large component's lie beyond
// what the allocator maps apart, so every doubling of them left the room
// they had behind in the heap, backed: along a long chain the search is a
// million frames deep and the members as many as the attributes. A large
// component's lists take room for every attribute at once instead; the
// system backs only the part they fill.
//
// Note [The search's stacks give back their pages as they unwind]
// Along a long chain the search goes a million frames deep before it
// closes any group, and then comes back up as the groups' members grow to
// one for every attribute: the pages the stacks of frames and of visited
// attributes had filled at their deepest stayed backed under the members
// at their longest, and the two together set the partition's peak. So
// once a stack has come up by a step's worth of room from the highest it
// reached, the whole pages of the room it left go back to the system; a
// component whose search never goes that deep never asks. The stack of
// keys, which holds a mark for every frame, comes up with them.
//
// Note [One search for the groups of attributes]
// The groups are the strongly connected components of the coercions,
// found by one depth-first search along the offered sets from every
// attribute from 3 up. The search keeps its own stack of frames, so a long
// chain of coercions (one per function of a large component) costs no
// machine stack. The search's numbers serve two purposes in turn: visit
// numbers while an attribute is on the stack, then n once its group is
// closed (so that it no longer lowers anyone's low value); a large
// component keeps them in its offered slots (see Note [A large
// component's search keeps its numbers in the offered table]). The group
// numbers are the order in which the groups were closed.
//
// Note [A small component's partition reads the demanded sets where they are]
// Nearly every component has a few dozen attribute slots, and making its
// groups' sets in the demanded table (see Note [The groups' sets take the
// place of the demanded sets]) would cost more than making the groups. A
// component of
// at most small_partition_slots slots reads every member's demanded set in
// the member's own slot and writes the groups' sets into a table of their
// own, which a small component's peak does not feel. The groups and their
// sets are those of the other way, each set made by inserting the same
// keys in the same order, so that its tree has the same shape. The room
// of the two tables of the result comes back to the working lists from
// whoever read them (keep_partition_room) and serves the next component;
// the demanded table is emptied in place, and its room serves the next
// component's store.
namespace {

// See Note [The search's stacks give back their pages as they unwind].
constexpr size_t kUnwoundRoomGivenBack = size_t{1} << 20;

// Note [An attribute offered to none is a group of its own]
// Most attributes a component's search reaches are offered to no other
// attribute: their offered set is empty or a marker. The search would
// give such an attribute a frame and a visit number, find no key to
// follow, and close its group at once with the attribute alone, which
// lowers no other frame's low value (a closed group counts as n). So the
// search does exactly that without the frame: the attribute takes n and
// a visit number, and its group is the next one.
bool offered_to_none(const CT_Slot& offered) { return !ct_holds<CT_Node>(offered); }

// Note [A closed group's number says which]
// Once its group is closed, an attribute's number must lower no open
// frame's low value, which is at most n: any number from n up does. The
// search of a small component writes n and the group's own number past
// it, so that its group table is the number table less n, with no pass
// over the members to write it. A large component's search writes the
// group's number itself and keeps a bit for each attribute that says its
// group is closed, for which it reads n (n plus its groups could pass what
// 32 bits hold); the group table is read from there as the offered table
// goes.

// Note [A large component's search keeps its numbers in the offered table]
// The search for the groups reads an attribute's offered set once, as it
// visits the attribute, and after that asks only whether the attribute is
// fixed non-unique, which the groups' sets ask again; nothing after the
// partition reads the offered sets. A table of the search's numbers beside
// the offered table, 4 bytes for every attribute, was backed while the
// store was at its largest, and the search of the derived generic of a
// type of many constructors visits the attributes in long strides, so
// that its first few trees already wrote into every page of it, before
// any block of the offered table could go: that set the component's peak.
// So a large component's search keeps each attribute's number in the
// attribute's own offered slot, as a root of the number alone, which owns
// nothing: the slot's set is read, its marker kept in a bit, and the slot
// lets go of its trees (they go back to the pool, which the groups' sets
// are made in) as it takes the number, and later its group's number (Note
// [A closed group's number says which]). Bits for each attribute say which
// slots hold numbers and which of them groups. Once the search is over the
// group table is read from the slots in order, and the table's pages go
// back a stretch at a time behind the reading, so that the group table
// takes the offered table's place; the caller finds coer_offered empty.

// A bit for each attribute, in words of 64.
class AttributeBits {
 public:
  void start(size_t n) { words_.assign((n + 63) / 64, 0); }
  bool operator[](size_t i) const { return ((words_[i / 64] >> (i % 64)) & 1) != 0; }
  void set(size_t i) { words_[i / 64] |= uint64_t{1} << (i % 64); }
  void reset(size_t i) { words_[i / 64] &= ~(uint64_t{1} << (i % 64)); }
  void release() { words_ = std::vector<uint64_t>(); }

 private:
  std::vector<uint64_t> words_;
};

// Note [A large component's groups' sets are made in attribute order and put in their places]
// The demanded sets are read only to make the groups' sets, and a table
// of groups' sets beside the demanded table was a slot for every attribute
// more at the end of the partition, whose peak that was. The groups come
// in the order the search closed them, which for the derived generic of a
// type of many constructors sweeps the attributes in long strides, so
// reading the members' sets in the groups' order let no block of the
// demanded table go before the last groups; and a list of the members of
// every group, one for every attribute, lay beside the store all through
// the search. Nearly every group has one member, whose set is the
// group's set made from its own demanded set alone. So a large component
// keeps the members of the groups of several alone (the order of their
// members decides their sets' shapes), and makes the groups' sets in the
// demanded table itself, in three passes: each attribute of a group of
// its own makes its group's set in its own slot, in attribute order; each
// group of several makes its set in the slot of its first member, from
// its members' sets in their order, and the other members' slots empty;
// then every set goes to its group's slot, following the cycles of the
// places (each slot's set is moved once, the one it finds there taken
// along to its own group's slot). A set is made from the same keys in the
// same order as before, so every set has the shape it had, and the same
// markers decide. The slots past the last group are empty by then: the
// table is cut to the groups and its pages past them go back.

// Note [The groups' sets follow several cycles of places at once]
// The slot a set goes to lies anywhere in the table, and so does the
// group number that says where the set found there goes next: along one
// cycle every step waits for two reads from memory, and the placing took
// as long as the rest of the partition. So a few cycles are followed at
// once, a step of each in turn, and each step asks for the two places of
// its next step ahead, which are there by the time it comes round again.
// Two walks may start on the same cycle: each takes the set of its first
// slot and leaves the slot empty and done, so that the other ends there
// with the set that belongs to it, and every set is still moved once.

// Each pending set of the table goes to the slot of its group, the set
// found there, if pending, taken along; the slots nothing goes to stay as
// they are. See Note [A large component's groups' sets are made in
// attribute order and put in their places].
void put_sets_in_their_places(CoercionTrees& sets, const std::vector<int32_t>& groups, AttributeBits& pending) {
  // See Note [The groups' sets follow several cycles of places at once].
  struct Walk {
    CT_Slot set;
    size_t to = 0;
  };
  constexpr size_t kWalks = 16;
  std::array<Walk, kWalks> walks;
  size_t active = 0;
  size_t from = 0;
  auto ask_ahead = [&](size_t to) {
    __builtin_prefetch(&sets[to], 1);
    __builtin_prefetch(&groups[to]);
  };
  // The next pending set, taken from its slot, into walk w.
  auto start = [&](Walk& w) {
    while (from < sets.size() && !pending[from]) ++from;
    if (from == sets.size()) return false;
    pending.reset(from);
    w.set = std::move(sets[from]);
    w.to = static_cast<size_t>(groups[from]);
    ask_ahead(w.to);
    ++from;
    return true;
  };
  while (active < kWalks && start(walks[active])) ++active;
  while (active > 0) {
    for (size_t i = 0; i < active;) {
      Walk& w = walks[i];
      if (pending[w.to]) {
        pending.reset(w.to);
        const auto next = static_cast<size_t>(groups[w.to]);
        std::swap(w.set, sets[w.to]);
        w.to = next;
        ask_ahead(next);
        ++i;
        continue;
      }
      sets[w.to] = std::move(w.set);
      if (start(w)) {
        ++i;
        continue;
      }
      // The last walk takes this one's place.
      --active;
      if (i != active) walks[i] = std::move(walks[active]);
    }
  }
}

// Note [A large component's offered sets let go of their indexes before the search]
// An index only finds the place of a new key (Note [Coercion trees are
// owned, not shared] in core/coercions.cpp), and no key comes into the
// offered sets once the partition starts. The derived generic of a type of
// many constructors has a few hundred offered sets of hundreds of keys,
// whose indexes lie in small blocks of the heap, 3 MB at 400 constructors,
// that the search would free only as it visits them, in strides, and that
// the allocator would keep backed under the partition's tables anyway. So
// a large component lets go of them before the search, and the free pages
// go back to the system at once.

// The search's numbers. A small component's search writes them as they
// are into the table it hands out as its groups.
template <bool Large>
class SearchNumbers {
 public:
  // The table a small component hands out, filled with -1, for n
  // attributes.
  SearchNumbers(std::vector<int32_t>& table, int32_t n) : cells_(table), n_(n) {}
  SearchNumbers(const SearchNumbers&) = delete;
  SearchNumbers& operator=(const SearchNumbers&) = delete;

  bool visited(int32_t v) const { return at(cells_, v) != -1; }
  // The number of an attribute visited: n or more once its group is
  // closed.
  int32_t operator[](int32_t v) const { return cells_[static_cast<size_t>(v)]; }
  // The first number of an attribute as it is visited, once its offered
  // set has been read.
  void visit(int32_t v, int32_t number) { at(cells_, v) = number; }
  // The same for an attribute that is a group of its own at once.
  void visit_closed(int32_t v, int32_t group) { at(cells_, v) = n_ + group; }
  // The group of an attribute visited is closed.
  void close(int32_t v, int32_t group) { cells_[static_cast<size_t>(v)] = n_ + group; }
  void release() {}

 private:
  std::vector<int32_t>& cells_;
  int32_t n_;
};

// A large component's search keeps them in its offered slots: see Note [A
// large component's search keeps its numbers in the offered table].
template <>
class SearchNumbers<true> {
 public:
  explicit SearchNumbers(CoercionTrees& offered)
      : offered_(offered), n_(static_cast<int32_t>(offered.size())) {
    visited_.start(offered.size());
    closed_.start(offered.size());
    non_unique_.start(offered.size());
  }
  SearchNumbers(const SearchNumbers&) = delete;
  SearchNumbers& operator=(const SearchNumbers&) = delete;

  bool visited(int32_t v) const {
    if (v < 0 || static_cast<size_t>(v) >= offered_.size()) index_out_of_range();
    return visited_[static_cast<size_t>(v)];
  }
  int32_t operator[](int32_t v) const {
    const auto i = static_cast<size_t>(v);
    return closed_[i] ? n_ : offered_[i].key();
  }
  void visit(int32_t v, int32_t number) {
    const auto i = static_cast<size_t>(v);
    CT_Slot& t = offered_[i];
    if (isNonUniqueCoercion(t)) non_unique_.set(i);
    t.hold_key_alone(number);
    visited_.set(i);
  }
  void visit_closed(int32_t v, int32_t group) {
    visit(v, group);
    closed_.set(static_cast<size_t>(v));
  }
  void close(int32_t v, int32_t group) {
    const auto i = static_cast<size_t>(v);
    offered_[i].hold_key_alone(group);
    closed_.set(i);
  }
  // The bits of the visits go; the markers stay for the groups' sets.
  void release() { visited_.release(); }
  // The group of every attribute reached, -1 for the others, into a table
  // of n entries; the offered table is left empty, its pages given back
  // behind the reading.
  void read_groups(std::vector<int32_t>& groups) {
    // Written in order, so that the table is backed only as far as the
    // offered pages have gone.
    groups.clear();
    groups.reserve(offered_.size());
    constexpr size_t kStretch = kUnwoundRoomGivenBack / sizeof(CT_Slot);
    for (size_t begin = 0; begin < offered_.size(); begin += kStretch) {
      const size_t end = std::min(begin + kStretch, offered_.size());
      for (size_t i = begin; i < end; ++i) {
        groups.push_back(closed_[i] ? offered_[i].key() : -1);
        offered_[i] = CT_Slot();
      }
      give_back_pages_within(offered_.data() + begin, (end - begin) * sizeof(CT_Slot));
    }
    offered_.clear();
    offered_ = CoercionTrees();
    closed_.release();
  }
  // Whether the attribute's offered set was the marker non-unique.
  bool non_unique(size_t v) const { return non_unique_[v]; }

 private:
  CoercionTrees& offered_;
  int32_t n_;
  AttributeBits visited_;
  AttributeBits closed_;
  AttributeBits non_unique_;
};

template <typename T>
void give_back_unwound_room(std::vector<T>& stack, size_t& reached) {
  if ((reached - stack.size()) * sizeof(T) < kUnwoundRoomGivenBack) return;
  give_back_pages_within(stack.data() + stack.size(), (reached - stack.size()) * sizeof(T));
  reached = stack.size();
}

// The partition of a small component, or (Large) of a large one: see Note
// [A small component's partition reads the demanded sets where they are].
// Each way is made apart, so that the large way's release of the offered
// sets costs the small way's search nothing.
template <bool Large>
AttributePartition partition_the_way(CoercionTrees& coer_offered, CoercionTrees& coer_demanded,
                                     CoercionWorkLists& lists) {
  const auto n = static_cast<int32_t>(coer_offered.size());
  // See Note [Working lists kept from one component to the next].
  PartitionScratch& scratch = lists.as<KeptCoercionWorkLists>().partition;
  constexpr bool small = !Large;
  std::vector<int32_t> number = small ? std::exchange(scratch.spare_groups, {}) : std::vector<int32_t>();
  if (small) number.assign(coer_offered.size(), -1);
  // See Note [A large component's search keeps its numbers in the offered
  // table].
  SearchNumbers<Large> numbers = [&] {
    if constexpr (Large) {
      return SearchNumbers<Large>(coer_offered);
    } else {
      return SearchNumbers<Large>(number, n);
    }
  }();
  scratch.clear();
  // See Note [The partition's lists along a long chain]. A large
  // component's lists only the groups of several: see Note [A large
  // component's groups' sets are made in attribute order and put in their
  // places].
  std::vector<int32_t>& members = scratch.members;
  size_t group_count = 0;
  std::vector<int32_t>& visited = scratch.visited;
  int32_t counter = 0;
  std::vector<int32_t>& frames = scratch.frames;
  std::vector<int32_t>& keys = scratch.keys;
  std::vector<CT_Sub>& todo = scratch.todo;
  // See Note [The partition's lists made as long as they can grow].
  if (coer_offered.size() > kKeptScratchEntries) {
    members.reserve(coer_offered.size());
    visited.reserve(coer_offered.size());
    frames.reserve(coer_offered.size());
    // Two entries a frame along a chain, a mark and the next key: only
    // the part filled is backed, and a doubling would hold both rooms.
    keys.reserve(2 * coer_offered.size());
  }
  // See Note [The search's stacks give back their pages as they unwind].
  size_t frames_reached = 0;
  size_t visited_reached = 0;
  size_t keys_reached = 0;
  // The search never reads the demanded sets, and no insertion comes: the
  // search indexes of a large component's go before it, and so do those of
  // its offered sets (see Note [A large component's offered sets let go of
  // their indexes before the search]), whose free pages go back at once.
  if constexpr (Large) {
    for (CT_Slot& set : coer_demanded) set.drop_index();
    for (CT_Slot& set : coer_offered) set.drop_index();
    give_back_free_pages();
  }
  auto start_visit = [&](int32_t v) {
    visited.push_back(v);
    visited_reached = std::max(visited_reached, visited.size());
    keys.push_back(frame_mark(v));
    const size_t begin = keys.size();
    append_keys_node_first(coer_offered[static_cast<size_t>(v)], true, keys, todo);
    // See Note [A large component's search keeps its numbers in the
    // offered table]: the number comes once the set has been read.
    numbers.visit(v, counter++);
    for (size_t i = begin; i < keys.size(); ++i)
      if (keys[i] < 0) index_out_of_range();
    std::reverse(keys.begin() + static_cast<std::ptrdiff_t>(begin), keys.end());
    keys_reached = std::max(keys_reached, keys.size());
    frames.push_back(n);
    frames_reached = std::max(frames_reached, frames.size());
  };
  // See Note [An attribute offered to none is a group of its own] and Note
  // [A closed group's number says which].
  auto visit_alone = [&](int32_t v) {
    numbers.visit_closed(v, static_cast<int32_t>(group_count));
    ++counter;
    if constexpr (small) members.push_back(group_start_mark(v));
    ++group_count;
  };
  // The search starts at 3 and runs up to n; fewer than three slots have no
  // first attribute to start from.
  if (n < 3) index_out_of_range();
  for (int32_t r = 3; r < n; ++r) {
    if (numbers.visited(r)) continue;
    if (offered_to_none(coer_offered[static_cast<size_t>(r)])) {
      visit_alone(r);
      continue;
    }
    start_visit(r);
    while (!frames.empty()) {
      int32_t& low = frames.back();
      // See Note [The partition's lists along a long chain].
      const int32_t k = keys.back();
      keys.pop_back();
      if (!is_frame_mark(k)) {
        if (numbers.visited(k)) {
          low = std::min(low, numbers[k]);
        } else if (offered_to_none(coer_offered[static_cast<size_t>(k)])) {
          // Its group closes at once, at n, which lowers no one's low.
          visit_alone(k);
        } else {
          start_visit(k);
        }
        continue;
      }
      const int32_t v = attribute_of_frame_mark(k);
      int32_t result = low;
      if (numbers[v] <= low) {
        // The root is searched from the top: it is near it, and the stack
        // of a long chain is deep.
        const auto from_top = std::find(visited.rbegin(), visited.rend(), v);
        if (from_top == visited.rend()) rule_does_not_match("close_group;112", "unitype");
        const auto root = std::prev(from_top.base());
        // See Note [A closed group's number says which].
        const auto g = static_cast<int32_t>(group_count);
        for (auto m = root; m != visited.end(); ++m) numbers.close(*m, g);
        // See Note [The partition's lists along a long chain].
        if (small || std::next(root) != visited.end()) {
          members.push_back(group_start_mark(*root));
          members.insert(members.end(), std::next(root), visited.end());
        }
        ++group_count;
        visited.erase(root, visited.end());
        result = n;
      }
      frames.pop_back();
      if (!frames.empty()) frames.back() = std::min(frames.back(), result);
      give_back_unwound_room(frames, frames_reached);
      give_back_unwound_room(visited, visited_reached);
      give_back_unwound_room(keys, keys_reached);
    }
  }

  // The search's stacks are empty now, and a long chain left them as long
  // as itself: a large component's go before the table of groups and the
  // groups' sets are made, which would otherwise lie on top of them.
  release_if_longer(frames);
  release_if_longer(keys);
  release_if_longer(visited);
  release_if_longer(todo);
  numbers.release();

  // The end of the group that begins at members[begin].
  auto group_end = [&](size_t begin) {
    size_t end = begin + 1;
    while (end < members.size() && !starts_group(members[end])) ++end;
    return end;
  };
  AttributePartition p;
  // See Note [The groups' sets take the place of the demanded sets].
  if (coer_demanded.size() < coer_offered.size()) index_out_of_range();
  if (small) {
    // See Note [A small component's partition reads the demanded sets
    // where they are]. Every attribute the search reached is a member of
    // a group and its number is n and its group past that (see Note [A
    // closed group's number says which]); the others stay at -1, below n.
    CoercionTrees sets = std::exchange(scratch.spare_group_sets, {});
    sets.reserve(group_count);
    // One pass over the members: a group's set is made when its first
    // member comes, and a marker decides it for the members after.
    CT_Slot* set = nullptr;
    int32_t g = -1;
    bool decided = false;
    for (const int32_t member : members) {
      if (starts_group(member)) {
        set = &sets.emplace_back();
        ++g;
        decided = false;
      } else if (decided) {
        continue;
      }
      const auto m = static_cast<size_t>(member_of(member));
      // A marker replaces whatever the earlier members' sets gave.
      if (ct_holds<CT_NonUnique>(coer_offered[m])) {
        *set = CT_NonUnique{};
        decided = true;
        continue;
      }
      const CT_Slot& t = coer_demanded[m];
      if (ct_holds<CT_Unique>(t)) {
        *set = CT_Unique{};
        decided = true;
        continue;
      }
      // Most members demand nothing: no keys to take.
      if (!ct_holds<CT_Node>(t)) continue;
      keys.clear();
      append_keys_node_first(t, false, keys, todo);
      for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
        const int32_t kg = entry(number, *key) - n;
        if (kg != g && kg >= 0) insert_in_place(kg, *set);
      }
    }
    for (int32_t& group : number) group = group < n ? -1 : group - n;
    coer_demanded.clear();
    p.ap_group_coercions = std::move(sets);
    p.ap_groups = std::move(number);
    scratch.release_if_large();
    return p;
  }
  if constexpr (Large) {
    // See Note [A large component's search keeps its numbers in the
    // offered table]: every attribute the search reached is a member of a
    // group; the others have none.
    numbers.read_groups(number);
    // See Note [A large component's groups' sets are made in attribute
    // order and put in their places].
    CoercionTrees& sets = coer_demanded;
    AttributeBits pending;
    pending.start(sets.size());
    AttributeBits shared;
    shared.start(sets.size());
    for (const int32_t member : members) shared.set(static_cast<size_t>(member_of(member)));
    // The keys of a member's set, in post-order (left subtree, right
    // subtree, the node: the mirror of pre-order with the subtrees
    // exchanged, reversed), into the set of group g as the groups of
    // their attributes. A key never reached by the search (attribute 2
    // demanded only) has no group to be coerced to.
    auto add_groups_of_keys = [&](int32_t g, CT_Slot& set) {
      for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
        const int32_t kg = entry(number, *key);
        if (kg != g && kg >= 0) insert_in_place(kg, set);
      }
    };
    for (size_t m = 0; m < sets.size(); ++m) {
      CT_Slot& set = sets[m];
      const int32_t g = m < number.size() ? number[m] : -1;
      if (g < 0) {
        set = CT_Slot();
        continue;
      }
      if (shared[m]) continue;
      pending.set(m);
      if (numbers.non_unique(m)) {
        set = CT_NonUnique{};
        continue;
      }
      if (!ct_holds<CT_Node>(set)) {
        // A marker other than unique makes no keys.
        if (!isUniqueCoercion(set)) set = CT_Slot();
        continue;
      }
      keys.clear();
      append_keys_node_first(set, false, keys, todo);
      set = CT_Slot();
      add_groups_of_keys(g, set);
    }
    // See Note [The partition's lists along a long chain].
    size_t members_given_back = 0;
    for (size_t begin = 0; begin < members.size();) {
      const size_t end = group_end(begin);
      if ((begin - members_given_back) * sizeof(int32_t) >= kUnwoundRoomGivenBack) [[unlikely]] {
        give_back_pages_within(members.data() + members_given_back, (begin - members_given_back) * sizeof(int32_t));
        members_given_back = begin;
      }
      const auto first = static_cast<size_t>(member_of(members[begin]));
      const int32_t g = number[first];
      CT_Slot acc;
      bool marker = false;
      for (size_t i = begin; i < end; ++i) {
        const auto m = static_cast<size_t>(member_of(members[i]));
        CT_Slot& t = sets[m];
        if (!marker && numbers.non_unique(m)) {
          acc = CT_NonUnique{};
          marker = true;
        } else if (!marker && isUniqueCoercion(t)) {
          acc = CT_Unique{};
          marker = true;
        } else if (!marker) {
          keys.clear();
          append_keys_node_first(t, false, keys, todo);
          add_groups_of_keys(g, acc);
        }
        t = CT_Slot();
      }
      sets[first] = std::move(acc);
      pending.set(first);
      begin = end;
    }
    put_sets_in_their_places(sets, number, pending);
    sets.resize(group_count);
    give_back_pages_within(sets.data() + group_count, (sets.capacity() - group_count) * sizeof(CT_Slot));
    p.ap_group_coercions = std::move(sets);
    p.ap_groups = std::move(number);
  }
  scratch.release_if_large();
  return p;
}

}  // namespace

AttributePartition partitionateAttributes(CoercionTrees& coer_offered, CoercionTrees& coer_demanded) {
  CoercionWorkLists lists;
  return partitionateAttributes(coer_offered, coer_demanded, lists);
}

AttributePartition partitionateAttributes(CoercionTrees& coer_offered, CoercionTrees& coer_demanded,
                                          CoercionWorkLists& lists) {
  if (coer_offered.size() <= lists.small_partition_slots)
    return partition_the_way<false>(coer_offered, coer_demanded, lists);
  return partition_the_way<true>(coer_offered, coer_demanded, lists);
}

void keep_partition_room(AttributePartition& partition, CoercionWorkLists& lists) {
  PartitionScratch& scratch = lists.as<KeptCoercionWorkLists>().partition;
  partition.ap_groups.clear();
  partition.ap_group_coercions.clear();
  if (partition.ap_groups.capacity() <= kKeptScratchEntries) scratch.spare_groups = std::move(partition.ap_groups);
  if (partition.ap_group_coercions.capacity() <= kKeptScratchEntries)
    scratch.spare_group_sets = std::move(partition.ap_group_coercions);
  partition = AttributePartition();
}

// The keys met inside a group's set are group numbers, and lead to the
// slots of those groups.
bool markExistentialAttributes(const std::vector<int32_t>& attrs, const std::vector<int32_t>& groups,
                               CoercionTrees& group_coercions) {
  struct Frame {
    std::vector<int32_t> keys;
    size_t next = 0;
  };
  std::vector<Frame> frames;
  // Enters slot s with the incoming result r: the result when the slot
  // decides at once, or r with a frame pushed for the keys of its set.
  auto enter = [&](int32_t s, bool r) {
    CT_Slot& t = at(group_coercions, s);
    if (ct_holds<CT_Empty>(t)) return r;
    if (!ct_holds<CT_Node>(t)) return false;
    frames.push_back(Frame{keys_in_pre_order(t), 0});
    t = CT_Existential{};
    return r;
  };
  bool result = true;
  for (int32_t v : attrs) {
    result = enter(at(groups, v), result);
    while (!frames.empty()) {
      Frame& f = frames.back();
      // The first False ends the visit of a set; its first key is visited
      // whatever came in.
      if (f.next == f.keys.size() || (f.next > 0 && !result)) {
        frames.pop_back();
        continue;
      }
      const int32_t k = f.keys[f.next++];
      result = enter(k, result);
    }
  }
  return result;
}

}  // namespace ovc
