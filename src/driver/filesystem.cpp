#include "driver/filesystem.h"

#include "platform/fileinfo.h"

namespace ovc {
namespace {

// A field in decimal, padded on the left with '0' to its width; a longer
// number keeps all its digits.
void append_padded(std::string& out, int value, std::size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out += digits;
}

}  // namespace

std::string fmodificationtime(const std::string& path) {
  std::optional<LocalTime> t = last_write_local_time(path);
  if (!t) return "";
  std::string s;
  s.reserve(14);
  append_padded(s, t->year, 4);
  append_padded(s, t->month, 2);
  append_padded(s, t->day, 2);
  append_padded(s, t->hour, 2);
  append_padded(s, t->minute, 2);
  append_padded(s, t->second, 2);
  return s;
}

}  // namespace ovc
