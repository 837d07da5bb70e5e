#include "platform/linereader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace ovc {

namespace {
// Note [Buffer of the line reader]
// The buffer holds the bytes read from the file and not yet handed out,
// preceded by the line handed out last, which the caller reads in place
// until it asks for the next one. A line is handed out only when its whole
// extent, line end included, is in the buffer; when it is not, the unread
// bytes move to the front (over the line handed out before) and the file is
// read behind them, and the buffer doubles only when a single line fills
// most of it. So the buffer stays at the block size or at twice the
// longest line, whichever is larger.
constexpr size_t block_size = 1 << 16;
}  // namespace

LineReader::LineReader(LineReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      memory_(std::exchange(other.memory_, false)),
      eof_(other.eof_),
      cr_known_(std::exchange(other.cr_known_, false)),
      in_place_(std::exchange(other.in_place_, false)),
      buf_(std::move(other.buf_)),
      begin_(std::exchange(other.begin_, 0)),
      end_(std::exchange(other.end_, 0)),
      next_cr_(std::exchange(other.next_cr_, 0)) {}

LineReader& LineReader::operator=(LineReader&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    memory_ = std::exchange(other.memory_, false);
    eof_ = other.eof_;
    cr_known_ = std::exchange(other.cr_known_, false);
    in_place_ = std::exchange(other.in_place_, false);
    buf_ = std::move(other.buf_);
    begin_ = std::exchange(other.begin_, 0);
    end_ = std::exchange(other.end_, 0);
    next_cr_ = std::exchange(other.next_cr_, 0);
  }
  return *this;
}

LineReader::~LineReader() { close(); }

std::optional<LineReader> LineReader::open(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  LineReader r;
  r.fd_ = fd;
  r.buf_.resize(block_size);
  return r;
}

LineReader LineReader::fromText(std::string text) {
  LineReader r;
  r.memory_ = true;
  r.in_place_ = true;
  r.eof_ = true;
  r.end_ = text.size();
  r.buf_.assign(text.begin(), text.end());
  return r;
}

bool LineReader::fill() {
  if (eof_ || fd_ < 0) return false;
  // See Note [Buffer of the line reader]
  if (begin_ > 0) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // The bytes move, and new ones have not been looked at.
  cr_known_ = false;
  if (buf_.size() - end_ < block_size / 2) buf_.resize(buf_.size() * 2);
  ssize_t n;
  do {
    n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  end_ += static_cast<size_t>(n);
  return true;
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
        cr_known_ = true;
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
}

}  // namespace ovc
