#include "core/syntax_types.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/general.h"
#include "core/written_form.h"

namespace ovc {

TypeSymbIdent newTypeSymbIdentCAF() { return TypeSymbIdent{}; }

// Note [Temporary type variables made once]
// Type inference numbers the temporary variables of a component from 0,
// and a fresh instance of a symbol type makes a variable for each of its
// type variables: one arena node of a whole Type for four bytes of number,
// kept to the end of the compilation, for every variable of every instance
// in every component. A type node is never changed once made, and two
// temporary variables of one number are the same variable, so the node of
// a number is made once and handed out for it from then on, in every
// component and compilation. The nodes lie in chunks that never move and
// live to the end of the process (used by one thread at a time, as the
// pools of the coercion store); they are never in an arena, so no rewind
// of one reaches them. A chunk is made only when a number of its own is
// asked for: a component may count numbers whose nodes it never needs
// (Note [The elements of a list of literals share their type] in
// typing/type_requirements.cpp), a million of them for a list of a
// million literals.
namespace {

class TempTypeVars {
 public:
  const Type* at(int32_t number) {
    if (number < 0) index_out_of_range();
    const auto n = static_cast<size_t>(number);
    const size_t c = n >> kChunkBits;
    if (c >= chunks_.size() || chunks_[c] == nullptr) make_chunk(c);
    return &chunks_[c][n & (kChunk - 1)];
  }

 private:
  static constexpr size_t kChunkBits = 10;
  static constexpr size_t kChunk = size_t{1} << kChunkBits;

  [[gnu::noinline]] void make_chunk(size_t c) {
    if (c >= chunks_.size()) chunks_.resize(c + 1);
    const size_t first = c << kChunkBits;
    auto chunk = std::make_unique<Type[]>(kChunk);
    for (size_t i = 0; i < kChunk; ++i) chunk[i] = TempV{static_cast<int32_t>(first + i)};
    chunks_[c] = std::move(chunk);
  }

  std::vector<std::unique_ptr<Type[]>> chunks_;
};

}  // namespace

const Type* temp_type_var(int32_t number) {
  static auto* vars = new TempTypeVars;
  return vars->at(number);
}

// Note [A strict application's strictness by number]
// A TAS held its strictness behind a pointer of its own, a word after its
// list, which made every type node a word larger than a TA needs (Note
// [The size of a type node] in syntax_types.h). It holds a number instead,
// four bytes that lie in the padding after its constructor reference:
// the number of its list in a table of the lists held, each list once, so
// that a copy of a node copies the number alone and two numbers are equal
// when their lists are. 0 is NotStrict, which the table does not hold.
// Strict applications are few and their lists fewer, so the table, kept
// for the process as the temporary variables are, stays a few entries;
// its lists never move, so a list read stays where it was read.
namespace {

class HeldStrictnessLists {
 public:
  uint32_t number(const StrictnessList& list) {
    const uint64_t key = hash(list);
    const auto [first, last] = numbers_.equal_range(key);
    for (auto it = first; it != last; ++it)
      if (lists_[it->second - 1] == list) return it->second;
    if (lists_.size() >= UINT32_MAX) internal_error("HeldStrictness: too many strictness lists");
    lists_.push_back(list);
    const auto n = static_cast<uint32_t>(lists_.size());
    numbers_.emplace(key, n);
    return n;
  }
  const StrictnessList& list(uint32_t number) const { return lists_[number - 1]; }

 private:
  static uint64_t hash(const StrictnessList& list) {
    uint64_t h = list.endsInStrict() ? 1 : 2;
    for (int32_t w : list.words()) h = h * 0x100000001b3u ^ static_cast<uint32_t>(w);
    return h;
  }
  std::deque<StrictnessList> lists_;
  std::unordered_multimap<uint64_t, uint32_t> numbers_;
};

HeldStrictnessLists& held_strictness_lists() {
  static auto* lists = new HeldStrictnessLists;
  return *lists;
}

}  // namespace

uint32_t HeldStrictness::held_strictness_number(const StrictnessList& list) {
  return held_strictness_lists().number(list);
}

const StrictnessList& HeldStrictness::held_strictness_list(uint32_t number) {
  return held_strictness_lists().list(number);
}

// See Note [Written function types kept until they are read]
const WrittenSymbolType* written_symbol_type(const SymbolType& st, Arena& arena) {
  const size_t arity = st.st_args.size();
  if (!fits_written_form(st, arity) || st.st_arity != static_cast<int32_t>(arity)) return nullptr;
  // The strict positions as the record's word: a Strict list of 0, which the
  // word cannot tell from NotStrict, keeps its SymbolType.
  uint32_t word = 0;
  switch (st.st_args_strictness.constructor()) {
    case StrictnessList::Constructor::NotStrict: break;
    case StrictnessList::Constructor::Strict:
      word = static_cast<uint32_t>(st.st_args_strictness.word());
      if (word == 0) return nullptr;
      break;
    case StrictnessList::Constructor::StrictList: return nullptr;
  }
  AType* args = written_args_room(arity, arena);
  std::uninitialized_copy(st.st_args.begin(), st.st_args.end(), args);
  return make_written_symbol_type(st.st_result, args, arity, word, arena);
}

SymbolType symbol_type_of(const WrittenSymbolType& written) {
  SymbolType st;
  st.st_args.assign(written.wst_args, written.wst_args + written.wst_arity);
  if (written.wst_strict) st.st_args_strictness = Strict(static_cast<int32_t>(written.wst_strict_word));
  st.st_arity = written.wst_arity;
  st.st_result = written.wst_result;
  return st;
}

SymbolType& SymbolTypeBox::expand() const {
  auto* made = new SymbolType(symbol_type_of(*written()));
  bits_ = own(made);
  return *made;
}

int32_t toInt(const TypeAttribute& attribute) {
  if (std::holds_alternative<TA_Unique>(attribute)) return 0;
  if (std::holds_alternative<TA_Multi>(attribute) || std::holds_alternative<TA_None>(attribute)) return 1;
  if (const auto* t = std::get_if<TA_TempVar>(&attribute)) return t->number;
  if (std::holds_alternative<TA_PA_BUG>(attribute)) internal_error("toInt TA_PA_BUG");
  internal_error("Run time error, rule 'toInt' in module 'syntax' does not match\n");
}

}  // namespace ovc
