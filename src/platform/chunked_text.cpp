#include "platform/chunked_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ovc {

// See Note [A long text kept in a file of its own].
bool ChunkedText::keep_in_file(const std::string& folder) {
  if (fd_ >= 0) return filing_;
  // The file holds the text's first chunks and no others: a text with a
  // full chunk in memory keeps its chunks there.
  if (size_ >= chunk_bytes_) return false;
#if defined(O_TMPFILE)
  const std::string at = folder.empty() ? std::string(".") : folder;
  fd_ = ::open(at.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
#endif
  filing_ = fd_ >= 0;
  return filing_;
}

void ChunkedText::file_last_chunk() {
  const char* bytes = chunks_.back().get();
  size_t done = 0;
  while (done < chunk_bytes_) {
    const ssize_t n = ::pwrite(fd_, bytes + done, chunk_bytes_ - done, static_cast<off_t>(filed_ * chunk_bytes_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The file takes no more: this chunk and the next stay in memory,
      // those before it are still read from it.
      filing_ = false;
      return;
    }
    done += static_cast<size_t>(n);
  }
  spare_ = std::move(chunks_.back());
  ++filed_;
}

bool ChunkedText::read_from_file(size_t offset, char* into, size_t n) const {
  size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd_, into + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

void ChunkedText::close_file() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  filing_ = false;
}

}  // namespace ovc
