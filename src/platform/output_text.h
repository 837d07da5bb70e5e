#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace ovc {

// Note [A text appended to without a call]
// The module writer makes its file from millions of small pieces: a word,
// a name, a number, a space. Appended to a std::string, each piece was a
// call into the string's own append (its length checked against the
// largest string, then its room), and the pieces of a known length were
// copied by the library's memcpy: together the largest part of writing a
// module. An OutputText is only the bytes, their count and their room,
// and its appends are inlined: one compare for the room, then a copy that
// the compiler does itself when the length is known, as it is for the
// writer's fixed words. Only the growing is a call. It gives its bytes as
// a view, for the file or for the text that keeps them.
//
// The text is kept as where it ends and where its room ends rather than
// as its size and room: every byte the writer stores may alias the text's
// own fields, so each append reads them again, and an end is one read
// fewer than a start and a size, and is where the piece goes.
class OutputText {
 public:
  static constexpr size_t npos = std::string_view::npos;

  OutputText() = default;
  OutputText(const OutputText&) = delete;
  OutputText& operator=(const OutputText&) = delete;

  size_t size() const { return static_cast<size_t>(end_ - bytes_.get()); }
  bool empty() const { return end_ == bytes_.get(); }
  const char* data() const { return bytes_.get(); }
  std::string_view view() const { return {bytes_.get(), size()}; }
  char operator[](size_t i) const { return bytes_[i]; }

  // Keeps room for `n` bytes in all.
  void reserve(size_t n) {
    if (n > static_cast<size_t>(limit_ - bytes_.get())) grow_to(n);
  }
  // Keeps the room: the text is made again and again in the same bytes.
  void clear() { end_ = bytes_.get(); }
  // Gives the room back.
  void release() {
    bytes_.reset();
    end_ = nullptr;
    limit_ = nullptr;
  }

  [[gnu::always_inline]] void append(std::string_view text) {
    make_room(text.size());
    copy(end_, text.data(), text.size());
    end_ += text.size();
  }
  [[gnu::always_inline]] void append(size_t n, char c) {
    if (n == 0) return;
    make_room(n);
    std::memset(end_, c, n);
    end_ += n;
  }
  [[gnu::always_inline]] void push_back(char c) {
    make_room(1);
    *end_++ = c;
  }
  [[gnu::always_inline]] OutputText& operator+=(std::string_view text) {
    append(text);
    return *this;
  }
  [[gnu::always_inline]] OutputText& operator+=(char c) {
    push_back(c);
    return *this;
  }
  // In decimal, a minus sign first when negative: written in place, with
  // room for the longest.
  [[gnu::always_inline]] void append_number(int64_t n) {
    make_room(kNumberRoom);
    end_ = put_number(end_, n);
  }

  // Note [Room made once for a few pieces]
  // A few pieces whose lengths are known together (a node id is its name,
  // "#" and a number) are written with one test of the room: room_for(n)
  // makes room for n bytes and gives where they go, the pieces are put
  // there one after the other, and end_at says where they ended, at most n
  // bytes on.
  [[gnu::always_inline]] char* room_for(size_t n) {
    make_room(n);
    return end_;
  }
  [[gnu::always_inline]] void end_at(char* at) { end_ = at; }
  [[gnu::always_inline]] static char* put(char* at, std::string_view text) {
    copy(at, text.data(), text.size());
    return at + text.size();
  }
  // The room put_number may take.
  static constexpr size_t kNumberRoom = 20;
  // "00" to "99", one after the other.
  static constexpr std::array<char, 200> kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (size_t i = 0; i < 100; ++i) {
      pairs[2 * i] = static_cast<char>('0' + i / 10);
      pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
  }();
  // Most numbers of a module file (a node's, a line's, an arity) have one
  // or two digits. One digit is put where the number is written; the others
  // are a call.
  [[gnu::always_inline]] static char* put_number(char* at, int64_t n) {
    if (static_cast<uint64_t>(n) < 10) {
      *at = static_cast<char>('0' + n);
      return at + 1;
    }
    return put_long_number(at, n);
  }
  static char* put_long_number(char* at, int64_t n) {
    uint64_t u = static_cast<uint64_t>(n);
    if (n < 0) {
      *at++ = '-';
      u = 0 - u;
    }
    if (u < 10) {
      *at++ = static_cast<char>('0' + u);
    } else if (u < 100) {
      at[0] = static_cast<char>('0' + u / 10);
      at[1] = static_cast<char>('0' + u % 10);
      at += 2;
    } else if (u < 1000000) {
      // Three to six digits, the line numbers, function numbers and
      // exports of a module file: counted by compares and put two at a
      // time from the last, without the library's call and its count.
      const int digits = u < 1000 ? 3 : u < 10000 ? 4 : u < 100000 ? 5 : 6;
      char* const end = at + digits;
      char* p = end;
      auto v = static_cast<uint32_t>(u);
      while (v >= 100) {
        p -= 2;
        std::memcpy(p, &kDigitPairs[2 * (v % 100)], 2);
        v /= 100;
      }
      if (v >= 10) {
        std::memcpy(p - 2, &kDigitPairs[2 * v], 2);
      } else {
        p[-1] = static_cast<char>('0' + v);
      }
      at = end;
    } else if (u <= UINT32_MAX) {
      // In place, by the library's conversion of 32 bits.
      at = std::to_chars(at, at + 19, static_cast<uint32_t>(u)).ptr;
    } else {
      at = std::to_chars(at, at + 19, u).ptr;
    }
    return at;
  }

  // Puts c before the byte at `at` (at most size()), moving those after it.
  void insert(size_t at, char c) {
    make_room(1);
    std::memmove(bytes_.get() + at + 1, bytes_.get() + at, size() - at);
    bytes_[at] = c;
    ++end_;
  }
  // Where c first stands from `from` on, npos when nowhere.
  size_t find(char c, size_t from = 0) const {
    const size_t n = size();
    if (from >= n) return npos;
    const void* hit = std::memchr(bytes_.get() + from, c, n - from);
    return hit == nullptr ? npos : static_cast<size_t>(static_cast<const char*>(hit) - bytes_.get());
  }

 private:
  // A piece of a few bytes (most are: a word, a name) is copied here by a
  // word or two, which may overlap, rather than by a call of memcpy; a
  // piece of a known length the compiler copies as it likes.
  [[gnu::always_inline]] static void copy(char* to, const char* from, size_t n) {
    if (n > 16) {
      std::memcpy(to, from, n);
    } else if (n >= 8) {
      copy_two_words<uint64_t>(to, from, n);
    } else if (n >= 4) {
      copy_two_words<uint32_t>(to, from, n);
    } else if (n > 0) {
      to[0] = from[0];
      to[n / 2] = from[n / 2];
      to[n - 1] = from[n - 1];
    }
  }
  // The n bytes (a word's size to twice that) as the word at their start
  // and the word at their end, which overlap unless n is twice a word.
  template <class Word>
  [[gnu::always_inline]] static void copy_two_words(char* to, const char* from, size_t n) {
    Word head;
    Word tail;
    std::memcpy(&head, from, sizeof(Word));
    std::memcpy(&tail, from + n - sizeof(Word), sizeof(Word));
    std::memcpy(to, &head, sizeof(Word));
    std::memcpy(to + n - sizeof(Word), &tail, sizeof(Word));
  }
  [[gnu::always_inline]] void make_room(size_t n) {
    if (n > static_cast<size_t>(limit_ - end_)) [[unlikely]]
      grow_to(size() + n);
  }
  // At least doubled, so that a text made piece by piece is copied a
  // number of times that grows with the logarithm of its size.
  [[gnu::noinline]] void grow_to(size_t n) {
    const size_t size = this->size();
    const auto old_room = static_cast<size_t>(limit_ - bytes_.get());
    size_t room = old_room < 64 ? 64 : old_room * 2;
    if (room < n) room = n;
    auto bytes = std::make_unique_for_overwrite<char[]>(room);
    if (size > 0) std::memcpy(bytes.get(), bytes_.get(), size);
    bytes_ = std::move(bytes);
    end_ = bytes_.get() + size;
    limit_ = bytes_.get() + room;
  }

  std::unique_ptr<char[]> bytes_;
  char* end_ = nullptr;    // bytes_.get() + the size
  char* limit_ = nullptr;  // bytes_.get() + the room
};

}  // namespace ovc
