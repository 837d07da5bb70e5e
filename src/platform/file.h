#pragma once
// The platform's file: what the front end writes its messages, listings and
// data files through. A File is either closed, one of the two console
// streams, a file on disk, or a memory file whose text tests read back.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace ovc {

// The six open modes, numbered as the front end numbers them.
enum class FileMode : int {
  ReadText = 0,
  WriteText = 1,
  AppendText = 2,
  ReadData = 3,
  WriteData = 4,
  AppendData = 5,
};

class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();

  static File stdErr();
  static File stdOut();
  static File memory();
  // No value when the file cannot be opened.
  static std::optional<File> open(const std::string& path, FileMode mode);

  bool isOpen() const { return kind_ != Kind::Closed; }
  bool isConsole() const { return kind_ == Kind::Console; }
  const std::string& path() const { return path_; }

  File& write(std::string_view text);
  File& writeChar(char c);
  // Data files: four bytes, least significant first.
  File& writeInt32(int32_t value);

  // Text files: one line without its line end; a CR before the LF is
  // dropped too, so files written on other platforms read the same.
  // False at end of file.
  bool readLine(std::string& line);

  // Flushes and closes; False when anything written was lost. A console
  // stream is flushed but stays usable for other File values.
  bool close();
  bool flush();
  bool failed() const { return failed_; }

  // The text of a memory file.
  const std::string& contents() const { return memory_; }

 private:
  enum class Kind { Closed, Console, Disk, Memory };
  static File console(std::FILE* stream, const char* name);
  Kind kind_ = Kind::Closed;
  std::FILE* stream_ = nullptr;
  bool failed_ = false;
  std::string path_;
  std::string memory_;
};

// Note [Standard error written a line at a time]
// The C library writes standard error unbuffered: every piece of a message
// (the heading, the position, each name, the line end) was a write call of
// its own, 14 for a parse error, so that 100,000 messages took seconds in
// the system. The program gives it a line buffer before it writes anything,
// so that a message goes out in one call per line and still goes out whole
// before the next line starts; every stop flushes the streams before it
// exits, and a console File flushes when it is closed.
void buffer_standard_error_by_line();

inline File& operator<<(File& f, std::string_view s) { return f.write(s); }
inline File& operator<<(File& f, const char* s) { return f.write(s); }
inline File& operator<<(File& f, const std::string& s) { return f.write(s); }
inline File& operator<<(File& f, char c) { return f.writeChar(c); }
File& writeInt(File& f, int64_t value);
template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
inline File& operator<<(File& f, I value) {
  return writeInt(f, static_cast<int64_t>(value));
}
File& operator<<(File& f, double value);

}  // namespace ovc
