#include "platform/linereader.h"

#include "platform/memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace ovc {

namespace {
// Note [Buffer of the line reader]
// The buffer holds the whole file: it is read at the first look at the
// file, in blocks, into a buffer sized for the file as it is then (and
// doubled whenever it is found longer), before any line is handed out.
// After that nothing in the buffer moves or changes but what a caller
// writes into a line handed out to it, so every line stays where it was
// handed out, and the scanner's tokens may view their text in the line
// (see keepsLinesInPlace). A read error ends the file where it happens, as
// the end of the file does. The next line end is found with one search for
// a line feed, and carriage returns, which are rare, with a search kept
// from one line to the next.
constexpr size_t block_size = 1 << 16;
// Below this a file takes too few pages to be worth asking about.
constexpr size_t kBackedAtOnceBytes = size_t{256} << 10;
}  // namespace

LineReader::LineReader(LineReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      memory_(std::exchange(other.memory_, false)),
      eof_(other.eof_),
      cr_known_(std::exchange(other.cr_known_, false)),
      in_place_(std::exchange(other.in_place_, false)),
      read_error_(std::exchange(other.read_error_, 0)),
      buf_(std::move(other.buf_)),
      begin_(std::exchange(other.begin_, 0)),
      end_(std::exchange(other.end_, 0)),
      next_cr_(std::exchange(other.next_cr_, 0)),
      lines_known_(std::exchange(other.lines_known_, false)),
      lines_end_(std::exchange(other.lines_end_, 0)) {}

LineReader& LineReader::operator=(LineReader&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    memory_ = std::exchange(other.memory_, false);
    eof_ = other.eof_;
    cr_known_ = std::exchange(other.cr_known_, false);
    in_place_ = std::exchange(other.in_place_, false);
    read_error_ = std::exchange(other.read_error_, 0);
    buf_ = std::move(other.buf_);
    begin_ = std::exchange(other.begin_, 0);
    end_ = std::exchange(other.end_, 0);
    next_cr_ = std::exchange(other.next_cr_, 0);
    lines_known_ = std::exchange(other.lines_known_, false);
    lines_end_ = std::exchange(other.lines_end_, 0);
  }
  return *this;
}

LineReader::~LineReader() { close(); }

std::optional<LineReader> LineReader::open(const std::string& path) {
  // Opening a FIFO for reading waits for a writer, and a device may never
  // end: only a regular file is opened, and without waiting, so that what
  // is not one is refused at once.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  LineReader r;
  r.fd_ = fd;
  r.in_place_ = true;
  return r;
}

LineReader LineReader::fromText(std::string text) {
  LineReader r;
  r.memory_ = true;
  r.in_place_ = true;
  r.eof_ = true;
  r.end_ = text.size();
  r.buf_.reserve(text.size() + search_slack);
  r.buf_.assign(text.begin(), text.end());
  // See Note [Searching for the line feed] and Note [The byte after the last
  // line] in linereader.h: the slack bytes are zero.
  r.buf_.resize(text.size() + search_slack, '\0');
  return r;
}

bool LineReader::fill() {
  if (eof_ || fd_ < 0) return false;
  // See Note [Buffer of the line reader]. Only the first call reads, before
  // any line was handed out, so resizing the buffer moves no line.
  eof_ = true;
  const size_t before = end_;
  struct stat st;
  const size_t expected =
      ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  // Room for the whole file and for the read that finds its end.
  if (buf_.size() < end_ + expected + block_size / 2) buf_.resize(end_ + expected + block_size);
  // The read writes the whole file into fresh memory, which the system
  // backed a page at a time inside its copy, a fault each (600 at 100,000
  // lines); backed in one call before, it takes a quarter less time. Only
  // the file's own pages: the room past them is written only if the file
  // grew. See Note [Backing fresh memory at once] in platform/memory.h.
  if (expected >= kBackedAtOnceBytes) back_fresh_memory(buf_.data() + end_, expected);
  for (;;) {
    if (buf_.size() - end_ < block_size / 2) buf_.resize(buf_.size() * 2);
    ssize_t n;
    do {
      n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
    } while (n < 0 && errno == EINTR);
    if (n < 0) read_error_ = errno;
    if (n <= 0) break;
    end_ += static_cast<size_t>(n);
  }
  // Before every read at least block_size / 2 bytes were free, and the last
  // read added none: there is room for the zero bytes after the text. See
  // Note [The byte after the last line] in linereader.h and Note [Growing
  // the buffer without writing it].
  std::memset(buf_.data() + end_, 0, search_slack);
  // New bytes have not been looked at.
  cr_known_ = false;
  lines_known_ = false;
  return end_ > before;
}

std::span<char> LineReader::nextLineOtherwise() {
  size_t scanned = 0;  // bytes after begin_ known to hold no line end
  for (;;) {
    char* start = buf_.data() + begin_;
    size_t avail = end_ - begin_;
    // The first line end: the first line feed, or a carriage return before
    // it. Carriage returns are rare, so where the next one stands is looked
    // up once and kept.
    size_t i = avail;
    if (scanned < avail) {
      if (const void* lf = std::memchr(start + scanned, '\n', avail - scanned))
        i = static_cast<size_t>(static_cast<const char*>(lf) - start);
      if (!cr_known_ || next_cr_ < begin_ + scanned) {
        const void* cr = std::memchr(start + scanned, '\r', avail - scanned);
        next_cr_ = cr ? begin_ + static_cast<size_t>(static_cast<const char*>(cr) - start) : end_;
        // nextLine's search reads past end_; see Note [Searching for the
        // line feed] in linereader.h. Every buffer that open or fromText
        // fills has the room.
        cr_known_ = buf_.size() >= end_ + search_slack;
      }
      if (next_cr_ < begin_ + i) i = next_cr_ - begin_;
    }
    if (i < avail) {
      // A carriage return at the end of what is buffered: whether a line
      // feed follows it is not known yet.
      if (start[i] == '\r' && i + 1 == avail && fill()) {
        scanned = i;
        continue;
      }
      size_t len = (start[i] == '\r' && i + 1 < avail && start[i + 1] == '\n') ? i + 2 : i + 1;
      begin_ += len;
      return {start, len};
    }
    scanned = avail;
    if (!fill()) {
      // The last line, without a line end; empty at the end of the file.
      begin_ = end_;
      return {start, avail};
    }
  }
}

void LineReader::findLinesEnd() {
  lines_known_ = true;
  const char* text = buf_.data();
  // The last line feed, and then a carriage return only after it, where
  // most texts have none.
  size_t from = 0;
  if (const void* lf = ::memrchr(text, '\n', end_)) from = static_cast<size_t>(static_cast<const char*>(lf) - text) + 1;
  lines_end_ = from;
  if (const void* cr = ::memrchr(text + from, '\r', end_ - from))
    lines_end_ = static_cast<size_t>(static_cast<const char*>(cr) - text) + 1;
}

bool LineReader::atEnd() { return begin_ == end_ && !fill(); }

void LineReader::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  memory_ = false;
  eof_ = true;
  // The lines handed out may still be looked at; see keepsLinesInPlace.
  if (!in_place_) {
    buf_.clear();
    buf_.shrink_to_fit();
  }
  begin_ = end_ = 0;
  cr_known_ = false;
  lines_known_ = false;
}

}  // namespace ovc
