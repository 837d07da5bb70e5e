/*
 * Sends text and raw bytes to a destination picked by a kind tag: a string for a memory file, a C
 * stdio stream for the console and disk. The formatting helpers all end in File::write, which
 * records a failure in a flag instead of returning it; flush and close report that flag, so a
 * chain of writes needs one check at its end. Assignment and destruction go through close.
 */
#include "platform/file.h"

#include <sys/stat.h>

#include <charconv>
#include <utility>

namespace ovc {

// The source is left Closed without a stream, so its destructor cannot close the stream that now
// belongs here.
File::File(File&& other) noexcept
    : kind_(std::exchange(other.kind_, Kind::Closed)),
      stream_(std::exchange(other.stream_, nullptr)),
      failed_(other.failed_),
      path_(std::move(other.path_)),
      memory_(std::move(other.memory_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The result is dropped, so a caller that must know of lost output closes the target itself
    // first.
    close();
    kind_ = std::exchange(other.kind_, Kind::Closed);
    stream_ = std::exchange(other.stream_, nullptr);
    failed_ = other.failed_;
    path_ = std::move(other.path_);
    memory_ = std::move(other.memory_);
  }
  return *this;
}

File::~File() { close(); }

File File::console(std::FILE* stream, const char* name) {
  File f;
  f.kind_ = Kind::Console;
  f.stream_ = stream;
  f.path_ = name;
  return f;
}

// See Note [Standard error written a line at a time].
void buffer_standard_error_by_line() { std::setvbuf(stderr, nullptr, _IOLBF, BUFSIZ); }

File File::stdErr() { return console(stderr, "_stderr_"); }

File File::stdOut() { return console(stdout, "_stdout_"); }

File File::memory() {
  File f;
  f.kind_ = Kind::Memory;
  return f;
}

std::optional<File> File::open(const std::string& path, FileMode mode) {
  const char* how = "rb";
  switch (mode) {
    case FileMode::ReadText:
    case FileMode::ReadData: how = "rb"; break;
    case FileMode::WriteText:
    case FileMode::WriteData: how = "wb"; break;
    case FileMode::AppendText:
    case FileMode::AppendData: how = "ab"; break;
  }
  std::FILE* s = std::fopen(path.c_str(), how);
  if (s == nullptr) return std::nullopt;
  // A folder opens for reading on this platform and then reads as an empty
  // file; it is no file, so it cannot be opened as one.
  struct stat st {};
  if (::fstat(fileno(s), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(s);
    return std::nullopt;
  }
  File f;
  f.kind_ = Kind::Disk;
  f.stream_ = s;
  f.path_ = path;
  return f;
}

File& File::write(std::string_view text) {
  switch (kind_) {
    case Kind::Closed: failed_ = true; break;
    case Kind::Memory: memory_.append(text); break;
    case Kind::Console:
    case Kind::Disk:
      if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stream_) != text.size())
        failed_ = true;
      break;
  }
  return *this;
}

File& File::writeChar(char c) { return write(std::string_view(&c, 1)); }

File& File::writeInt32(int32_t value) {
  auto u = static_cast<uint32_t>(value);
  // Shifting the unsigned value fixes the order whatever the host's: -2 is 0xFFFFFFFE and goes out
  // as FE FF FF FF.
  char bytes[4] = {static_cast<char>(u & 0xff), static_cast<char>((u >> 8) & 0xff),
                   static_cast<char>((u >> 16) & 0xff), static_cast<char>((u >> 24) & 0xff)};
  return write(std::string_view(bytes, 4));
}

bool File::readLine(std::string& line) {
  line.clear();
  if (kind_ != Kind::Disk) return false;
  int c;
  bool any = false;
  while ((c = std::getc(stream_)) != EOF) {
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  // Tells the end of the file from an empty line: a file of two LFs yields two empty lines, then
  // false.
  if (!any) return false;
  // A CR that ends the file without an LF stays in the line.
  if (!line.empty() && line.back() == '\r' && c == '\n') line.pop_back();
  return true;
}

bool File::flush() {
  if ((kind_ == Kind::Console || kind_ == Kind::Disk) && std::fflush(stream_) != 0) failed_ = true;
  return !failed_;
}

bool File::close() {
  bool ok = !failed_;
  switch (kind_) {
    case Kind::Closed:
    case Kind::Memory: break;
    case Kind::Console: ok = flush() && ok; break;
    case Kind::Disk:
      if (std::fclose(stream_) != 0) ok = false;
      break;
  }
  // A memory file keeps its kind, so it can still be written and read after close.
  if (kind_ != Kind::Memory) {
    kind_ = Kind::Closed;
    stream_ = nullptr;
  }
  return ok;
}

File& writeInt(File& f, int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion always fits.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  return f.write(std::string_view(buf, static_cast<size_t>(end - buf)));
}

File& operator<<(File& f, double value) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%.15g", value);
  return f.write(std::string_view(buf, static_cast<size_t>(n)));
}

}  // namespace ovc
