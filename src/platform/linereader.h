#pragma once
// Reading a source file line by line.
//
// The scanner asks for one line at a time and works inside that line, so the
// reader hands out each line in place, from its own buffer of the whole
// file, without copying it and without a call to the operating system per
// character. Lines end in
// a line feed, a carriage return and a line feed, or a carriage return alone;
// the line end stays part of the line. Bytes are delivered unchanged, NUL
// bytes included.

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ovc {

// Note [Searching for the line feed]
// Most lines are a few dozen bytes long, and a call of memchr costs more
// than the search itself on such a line. So the line feed is looked for
// here, sixteen bytes at a time, reading up to fifteen bytes past the range
// searched: the reader keeps that many initialised bytes after the last byte
// it holds (search_slack), and what lies behind the range is not taken.

// The offset of the first line feed in p[0, n), or a number >= n when there
// is none there. p[0, n + 15) must be readable; see Note [Searching for the
// line feed].
inline size_t findLineFeed(const char* p, size_t n) {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  for (size_t off = 0; off < n; off += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + off));
    const unsigned found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, lf)));
    if (found != 0) return off + static_cast<size_t>(__builtin_ctz(found));
  }
  return n;
#else
  const void* lf = std::memchr(p, '\n', n);
  return lf ? static_cast<size_t>(static_cast<const char*>(lf) - p) : n;
#endif
}

// Note [The byte after the last line]
// Every line handed out is followed in memory by one more byte that may be
// read: the first byte of the next line, or, after the last line of the
// file, a NUL byte that the reader keeps behind the text. So a scanner that
// runs over the characters of a line until one of a kind that no line end
// and no NUL is finds its stop inside the line or right after it without
// comparing each index with the line's size. Both readers keep zero bytes
// behind the text: fromText its search_slack, and a file's buffer as many
// from the room left for the read that found the end.

// Note [Growing the buffer without writing it]
// A file's buffer is made as large as the file before the file is read
// into it: made by a plain vector, every byte was set to zero first, and
// then written again by the read. Its allocator leaves new bytes as they
// are, so that the read writes them once; the bytes the reader relies on
// after the text are set where they are relied on.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <typename U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

class LineReader {
 public:
  LineReader() = default;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  LineReader(LineReader&& other) noexcept;
  LineReader& operator=(LineReader&& other) noexcept;
  ~LineReader();

  // No value when the file cannot be opened for reading or is no regular
  // file (a folder, a FIFO, a device); opening never waits.
  static std::optional<LineReader> open(const std::string& path);
  // A reader over text held in memory, read exactly as a file with that
  // content would be.
  static LineReader fromText(std::string text);

  // The next line with its line end; a last line without a line end comes
  // without one. The empty span at the end of the file, and again on every
  // further call. The span stays valid, and may be written to, until the
  // next call of nextLine or close. The byte after a line may be read: see
  // Note [The byte after the last line].
  std::span<char> nextLine() {
    const std::span<char> line = quickLine();
    if (line.empty()) return nextLineOtherwise();
    takeQuickLine(line);
    return line;
  }
  // The line that nextLine would answer next, when its quick search finds
  // it (then it is not empty), without taking it; otherwise the empty span.
  // nextLine's own first step; the scanner takes whole runs of lines
  // instead (quickLines).
  std::span<char> quickLine() {
    // Nearly every line is complete in the buffer and ends in a line feed
    // that no carriage return comes before: it is found with one search,
    // here. See Note [Buffer of the line reader]
    if (cr_known_ && next_cr_ >= begin_) {
      char* start = buf_.data() + begin_;
      // See Note [Searching for the line feed]
      const size_t limit = next_cr_ - begin_;
      const size_t lf = findLineFeed(start, limit);
      if (lf < limit) return {start, lf + 1};
    }
    return {};
  }
  // Takes the line that quickLine has just answered, as nextLine would.
  void takeQuickLine(std::span<char> line) { begin_ += line.size(); }
  // The lines that nextLine would answer next, one after another, as one
  // span, once the whole text is buffered: every whole line from the next
  // one to the last line end of the text. Otherwise (or when only a last
  // line without a line end is left) the empty span. Takes nothing; see
  // Note [Lines taken in a run] in parser/scanner.cpp.
  std::span<char> quickLines() {
    // cr_known_: the text is read whole, with search_slack bytes after it.
    if (!cr_known_) return {};
    if (!lines_known_) findLinesEnd();
    if (lines_end_ <= begin_) return {};
    return {buf_.data() + begin_, lines_end_ - begin_};
  }
  // Takes the lines that quickLines has just answered.
  void takeQuickLines(std::span<char> lines) { begin_ += lines.size(); }
  // Gives back the last n bytes of the lines taken last with
  // takeQuickLines: nextLine answers them again, from the line that begins
  // there. See Note [Lines taken in a run] in parser/scanner.cpp.
  void giveBackLines(size_t n) { begin_ -= n; }
  // True when every line handed out stays where it is, unchanged by the
  // reader, until the reader is destroyed (closing it does not end this):
  // so it is for every reader that open or fromText made. See Note [Buffer
  // of the line reader] in linereader.cpp.
  bool keepsLinesInPlace() const { return in_place_; }
  // The bytes read from the source so far: once a line has been asked for,
  // the whole of it for a reader that keeps its lines in place.
  size_t bytesRead() const { return end_; }
  // True when no further line follows.
  bool atEnd();
  // The error (an errno value) of a read of the file that failed, which
  // ended the lines there; 0 while none has.
  int readError() const { return read_error_; }
  void close();
  bool isOpen() const { return fd_ >= 0 || memory_; }

 private:
  // Reads more of the file behind what is buffered; False when nothing more
  // came (end of file or a read error, which ends the file as well).
  bool fill();
  // nextLine for the lines that its quick search does not settle.
  std::span<char> nextLineOtherwise();
  // Sets lines_end_.
  void findLinesEnd();

  // The initialised bytes kept after end_ while cr_known_, for nextLine's
  // search. See Note [Searching for the line feed]
  static constexpr size_t search_slack = 16;

  int fd_ = -1;
  bool memory_ = false;
  bool eof_ = false;
  bool cr_known_ = false;
  bool in_place_ = false;
  int read_error_ = 0;
  // See Note [Growing the buffer without writing it].
  std::vector<char, UninitialisedAllocator<char>> buf_;
  size_t begin_ = 0;  // first byte not yet handed out
  size_t end_ = 0;    // end of the bytes read
  // When cr_known_, the first carriage return in [begin_, end_) lies at
  // next_cr_ (end_ when there is none), provided next_cr_ >= begin_, and
  // the buffer holds search_slack bytes after end_.
  size_t next_cr_ = 0;
  // For quickLines, once lines_known_: where the last line end of the text
  // ends. Looked for once, so that a long last line without a line end is
  // not searched again at every run; no line end of the text changes.
  bool lines_known_ = false;
  size_t lines_end_ = 0;
};

}  // namespace ovc
