#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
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
//
// Note [A long text kept in a file of its own]
// Even in chunks, the rules written as they are linked were the largest
// thing the back end made (4.7 MB at 100,000 lines, ten times that at
// 1,000,000), held to its end on top of everything the front end still
// held: they are the module file's text, made long before the file is
// written. So a text may be asked to keep its chunks in a file: an unnamed
// one in the folder given (the module file's, so on the disk the module
// file goes to), which no other program sees and which goes with the
// text, or with the process however it ends. Each chunk filled from then
// on is written there and its memory taken for the next one; a prefix is
// read back a chunk at a time as it is asked for. Where no such file can
// be made, or a chunk cannot be written whole, the chunks stay in memory
// as before; a chunk that cannot be read back whole fails the read.
class ChunkedText {
 public:
  static constexpr size_t kChunkBytes = size_t{512} * 1024;

  explicit ChunkedText(size_t chunk_bytes = kChunkBytes) : chunk_bytes_(std::max<size_t>(chunk_bytes, 1)) {}
  ChunkedText(const ChunkedText&) = delete;
  ChunkedText& operator=(const ChunkedText&) = delete;
  ~ChunkedText() { close_file(); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // See Note [A long text kept in a file of its own]: true when the chunks
  // filled from now on go to a file made in `folder` ("" is the current
  // one). A text that has made its file already answers as it did; one
  // that holds a full chunk keeps its chunks in memory.
  bool keep_in_file(const std::string& folder);
  // The chunks of the text that lie in the file.
  size_t chunks_in_file() const { return filed_; }

  void append(std::string_view text) {
    while (!text.empty()) {
      const size_t used = size_ % chunk_bytes_;
      if (used == 0 && size_ / chunk_bytes_ == chunks_.size()) begin_chunk();
      const size_t n = std::min(text.size(), chunk_bytes_ - used);
      std::copy_n(text.data(), n, chunks_.back().get() + used);
      size_ += n;
      text.remove_prefix(n);
      if (filing_ && used + n == chunk_bytes_) file_last_chunk();
    }
  }

  // Calls f with each piece of the first `end` bytes (at most size()), in
  // order; no piece is empty. False when a piece kept in the file could
  // not be read back, and then no piece from it on is given.
  template <class F>
  bool for_each_piece(size_t end, F&& f) const {
    end = std::min(end, size_);
    std::unique_ptr<char[]> read_back;
    for (size_t chunk = 0; end > 0; ++chunk) {
      const size_t n = std::min(end, chunk_bytes_);
      const char* bytes = chunks_[chunk].get();
      if (bytes == nullptr) {
        if (!read_back) read_back = std::make_unique_for_overwrite<char[]>(chunk_bytes_);
        if (!read_from_file(chunk * chunk_bytes_, read_back.get(), n)) return false;
        bytes = read_back.get();
      }
      f(std::string_view(bytes, n));
      end -= n;
    }
    return true;
  }

  // Gives every chunk back, and the file.
  void clear() {
    chunks_.clear();
    chunks_.shrink_to_fit();
    spare_.reset();
    size_ = 0;
    filed_ = 0;
    close_file();
  }

 private:
  void begin_chunk() {
    chunks_.push_back(spare_ ? std::move(spare_) : std::make_unique_for_overwrite<char[]>(chunk_bytes_));
  }
  // The last chunk, full, goes to the file; it stays where the file takes
  // no more.
  void file_last_chunk();
  bool read_from_file(size_t offset, char* into, size_t n) const;
  void close_file();

  size_t chunk_bytes_;
  size_t size_ = 0;
  // Those in the file are null; they are the first filed_ of them.
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::unique_ptr<char[]> spare_;
  size_t filed_ = 0;
  int fd_ = -1;
  // Whether the chunks filled go to the file: it was made and took all so
  // far.
  bool filing_ = false;
};

}  // namespace ovc
