#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace ovc {

// Note [A long text kept in chunks]
// Some texts are made piece by piece over a whole compilation and read only
// at its end, from their start: the rules written as they are linked, some
// megabytes at 100,000 lines, are one. Kept in one std::string, such a text
// is copied each time it outgrows its buffer, and for that moment the old
// buffer and the new one, twice as large, are both alive: up to three times
// the text, and at the end of the back end, where the compiler's peak is.
// A ChunkedText keeps its bytes in chunks of a fixed size, each allocated
// once and filled up before the next is begun, so what it holds is never
// copied and it never holds more than a chunk beyond its size. The text is
// still addressed by byte offsets into the whole of it, and a prefix of it
// is read as the pieces it lies in, in order.
class ChunkedText {
 public:
  static constexpr size_t kChunkBytes = size_t{512} * 1024;

  explicit ChunkedText(size_t chunk_bytes = kChunkBytes) : chunk_bytes_(std::max<size_t>(chunk_bytes, 1)) {}

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  void append(std::string_view text) {
    while (!text.empty()) {
      const size_t used = size_ % chunk_bytes_;
      if (used == 0 && size_ / chunk_bytes_ == chunks_.size())
        chunks_.push_back(std::make_unique_for_overwrite<char[]>(chunk_bytes_));
      const size_t n = std::min(text.size(), chunk_bytes_ - used);
      std::copy_n(text.data(), n, chunks_.back().get() + used);
      size_ += n;
      text.remove_prefix(n);
    }
  }

  // Calls f with each piece of the first `end` bytes (at most size()), in
  // order; no piece is empty.
  template <class F>
  void for_each_piece(size_t end, F&& f) const {
    end = std::min(end, size_);
    for (size_t chunk = 0; end > 0; ++chunk) {
      const size_t n = std::min(end, chunk_bytes_);
      f(std::string_view(chunks_[chunk].get(), n));
      end -= n;
    }
  }

  // Gives every chunk back.
  void clear() {
    chunks_.clear();
    chunks_.shrink_to_fit();
    size_ = 0;
  }

 private:
  size_t chunk_bytes_;
  size_t size_ = 0;
  std::vector<std::unique_ptr<char[]>> chunks_;
};

}  // namespace ovc
