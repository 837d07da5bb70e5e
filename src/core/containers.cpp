#include "core/containers.h"

#include <cstddef>

namespace ovc {
namespace {

// Bit arithmetic on the unsigned form of a word, so that bit 31 and the
// shifts are well defined; the words themselves stay two's-complement Ints.
uint32_t bits(int32_t w) { return static_cast<uint32_t>(w); }
int32_t word_of(uint32_t b) { return static_cast<int32_t>(b); }
uint32_t bit(int32_t k) { return uint32_t{1} << k; }

size_t index_of(int32_t p) { return static_cast<size_t>(p) / 32; }
int32_t offset_of(int32_t p) { return p % 32; }

// The word at index q of a list of words, 0 when the list is shorter.
template <class Words>
int32_t word_at(const Words& words, size_t q) {
  return q < words.size() ? words[q] : 0;
}

template <class Words>
bool all_zero_from(const Words& words, size_t from) {
  for (size_t q = from; q < words.size(); ++q)
    if (words[q] != 0) return false;
  return true;
}

void check_bit_number(int32_t b, const BitVector& v, std::string_view stop) {
  if (b < 0 || index_of(b) >= v.size()) internal_error(stop);
}

}  // namespace

// ---------------------------------------------------------------------------
// Strictness lists. See Note [How a strictness list is held]

void StrictWords::resize_moving(size_t n) {
  if (n > UINT32_MAX) internal_error("containers, StrictnessList: too many words");
  const size_t old = size_;
  // The words move between the place and the heap, or to a heap block of
  // the new size: lists of more than two words are rare and hardly grow.
  const int32_t* from = data();
  Store to{};
  int32_t* d = n <= kInPlace ? to.in_place : (to.heap = new int32_t[n]);
  const size_t kept = std::min(old, n);
  std::copy(from, from + kept, d);
  std::fill(d + kept, d + n, 0);
  release();
  store_ = to;
  size_ = static_cast<uint32_t>(n);
}

int32_t StrictnessList::word() const {
  if (words_.empty()) internal_error("containers, StrictnessList: NotStrict has no word");
  return words_.front();
}

StrictnessList StrictnessList::rest() const {
  if (constructor() != Constructor::StrictList)
    internal_error("containers, StrictnessList: only a StrictList has a rest");
  StrictnessList r;
  r.words_.assign(words_.begin() + 1, words_.end());
  r.words_.ends_in_strict = words_.ends_in_strict;
  return r;
}

StrictnessList NotStrict() { return StrictnessList(); }

StrictnessList Strict(int32_t word) {
  StrictnessList l;
  l.words_.push_back(word);
  l.words_.ends_in_strict = true;
  return l;
}

StrictnessList StrictList(int32_t word, StrictnessList rest) {
  rest.words_.push_front(word);
  return rest;
}

bool arg_is_strict(int32_t i, const StrictnessList& l) {
  if (i < 0) return false;
  return (bits(word_at(l.words(), index_of(i))) & bit(offset_of(i))) != 0;
}

Annotation arg_strictness_annotation(int32_t i, const StrictnessList& l) {
  return arg_is_strict(i, l) ? AN_Strict : AN_None;
}

bool strictness_list_none_strict(const StrictnessList& l) { return all_zero_from(l.words(), 0); }

bool equal_strictness_lists(const StrictnessList& l1, const StrictnessList& l2) {
  const StrictWords& a = l1.words();
  const StrictWords& b = l2.words();
  size_t common = a.size() < b.size() ? a.size() : b.size();
  for (size_t q = 0; q < common; ++q)
    if (a[q] != b[q]) return false;
  return all_zero_from(a, common) && all_zero_from(b, common);
}

StrictnessList append_strictness(int32_t w, StrictnessList l) {
  // Whatever the list ended in, the new word becomes its last cell, a Strict
  // one: NotStrict turns into Strict w, and a Strict s into StrictList s.
  l.words_.push_back(w);
  l.words_.ends_in_strict = true;
  return l;
}

std::tuple<int32_t, int32_t, StrictnessList> add_next_strict(int32_t w, int32_t k,
                                                             StrictnessList l) {
  if (k < 0 || k > 32) internal_error("containers, add_next_strict: index out of range");
  if (k < 32) return {word_of(bits(w) | bit(k)), k + 1, std::move(l)};
  return {1, 1, append_strictness(w, std::move(l))};
}

std::tuple<int32_t, int32_t, StrictnessList> add_next_not_strict(int32_t w, int32_t k,
                                                                 StrictnessList l) {
  if (k < 0 || k > 32) internal_error("containers, add_next_not_strict: index out of range");
  if (k < 32) return {w, k + 1, std::move(l)};
  return {0, 1, append_strictness(w, std::move(l))};
}

StrictnessList first_n_strict(int32_t n) {
  if (n < 0) internal_error("containers, first_n_strict: negative count");
  // Full words are StrictList cells; a partial last word is a Strict cell,
  // and without one the chain ends in NotStrict.
  StrictnessList l;
  l.words_.assign(static_cast<size_t>(n / 32), -1);
  if (n % 32 != 0) {
    l.words_.push_back(word_of(bit(n % 32) - 1));
    l.words_.ends_in_strict = true;
  }
  return l;
}

StrictnessList add_strictness(int32_t i, StrictnessList l) {
  if (i < 0) internal_error("containers, add_strictness: negative position");
  size_t q = index_of(i);
  if (q < l.words_.size()) {
    l.words_[q] = word_of(bits(l.words_[q]) | bit(offset_of(i)));
    return l;
  }
  // Past the end every missing cell becomes a StrictList cell of 0 (a last
  // Strict cell turns into a StrictList one), and the position's own word
  // ends the chain as a Strict cell.
  l.words_.resize(q);
  l.words_.push_back(word_of(bit(offset_of(i))));
  l.words_.ends_in_strict = true;
  return l;
}

namespace {

// Shifts every word of l up by n positions (0 < n < 32), filling the freed
// low bits of the first word with fill; the bits that leave a word move into
// the next one, and bits that leave the last word make a new last cell.
void shift_up(int32_t n, uint32_t fill, StrictWords& words, bool& ends_in_strict) {
  uint32_t carry = fill;
  for (size_t q = 0; q < words.size(); ++q) {
    uint32_t s = bits(words[q]);
    words[q] = word_of((s << n) | carry);
    carry = s >> (32 - n);
  }
  if (carry != 0) {
    words.push_back(word_of(carry));
    ends_in_strict = true;
  }
}

}  // namespace

StrictnessList insert_n_strict_at_beginning(int32_t n, StrictnessList l) {
  if (n < 0) internal_error("containers, insert_n_strict_at_beginning: negative count");
  if (n == 0) return l;
  if (l.words_.empty()) return first_n_strict(n);
  StrictnessList r;
  r.words_.assign(static_cast<size_t>(n / 32), -1);
  int32_t part = n % 32;
  r.words_.ends_in_strict = l.words_.ends_in_strict;
  if (part != 0) shift_up(part, bit(part) - 1, l.words_, r.words_.ends_in_strict);
  r.words_.append(l.words_);
  return r;
}

StrictnessList insert_n_not_strict_at_beginning(int32_t n, StrictnessList l) {
  if (n < 0) internal_error("containers, insert_n_not_strict_at_beginning: negative count");
  if (n == 0 || l.words_.empty()) return l;
  StrictnessList r;
  r.words_.assign(static_cast<size_t>(n / 32), 0);
  int32_t part = n % 32;
  r.words_.ends_in_strict = l.words_.ends_in_strict;
  if (part != 0) shift_up(part, 0, l.words_, r.words_.ends_in_strict);
  r.words_.append(l.words_);
  return r;
}

// ---------------------------------------------------------------------------
// Bit vectors

BitVector bitvectCreate(int32_t n) {
  if (n <= 0) return BitVector();
  return BitVector(static_cast<size_t>((n - 1) / 32 + 1), 0);
}

void bitvectSet(int32_t b, BitVector& v) {
  check_bit_number(b, v, "containers, bitvectSet: bit number out of range");
  int32_t& w = v[index_of(b)];
  w = word_of(bits(w) | bit(offset_of(b)));
}

void bitvect_reset(int32_t b, BitVector& v) {
  check_bit_number(b, v, "containers, bitvect_reset: bit number out of range");
  int32_t& w = v[index_of(b)];
  w = word_of(bits(w) & ~bit(offset_of(b)));
}

bool bitvect_select(int32_t b, const BitVector& v) {
  check_bit_number(b, v, "containers, bitvect_select: bit number out of range");
  return (bits(v[index_of(b)]) & bit(offset_of(b))) != 0;
}

void bitvectResetAll(BitVector& v) {
  for (int32_t& w : v) w = 0;
}

// ---------------------------------------------------------------------------
// Number sets

Numbers::Numbers(int32_t word, Numbers rest) : cells_(std::move(rest.cells_)) {
  cells_.insert(cells_.begin(), word);
}

Numbers EndNumbers() { return Numbers(); }

bool in_number_set(int32_t m, const Numbers& set) {
  if (m < 0) return false;
  return (bits(word_at(set.cells(), index_of(m))) & bit(offset_of(m))) != 0;
}

Numbers addNr(int32_t m, Numbers set) {
  if (m < 0) internal_error("containers, addNr: negative number");
  size_t q = index_of(m);
  if (q >= set.cells_.size()) set.cells_.resize(q + 1, 0);
  set.cells_[q] = word_of(bits(set.cells_[q]) | bit(offset_of(m)));
  return set;
}

Numbers numberSetUnion(Numbers s1, const Numbers& s2) {
  // Word by word over the common cells; the longer set's further cells are
  // kept as they are.
  size_t common = s1.cells_.size() < s2.cells_.size() ? s1.cells_.size() : s2.cells_.size();
  for (size_t q = 0; q < common; ++q)
    s1.cells_[q] = word_of(bits(s1.cells_[q]) | bits(s2.cells_[q]));
  s1.cells_.insert(s1.cells_.end(), s2.cells_.begin() + static_cast<std::ptrdiff_t>(common),
                   s2.cells_.end());
  return s1;
}

Numbers numbers_below(int32_t n) {
  Numbers s;
  if (n <= 0) return s;
  s.cells_.assign(static_cast<size_t>(n / 32), -1);
  if (n % 32 != 0) s.cells_.push_back(word_of(bit(n % 32) - 1));
  return s;
}

Numbers numbers_from_bits(const BitVector& v) {
  size_t end = v.size();
  while (end > 0 && v[end - 1] == 0) --end;
  Numbers s;
  s.cells_.assign(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(end));
  return s;
}

}  // namespace ovc
