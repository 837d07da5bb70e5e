#include "driver/filesystem.h"

#include <cerrno>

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

bool ensure_folder(const std::string& path) {
  int code = directory_error_code(create_folder(path));
  return code == 0 || code == -5;
}

int directory_error_code(int system_error) {
  switch (system_error) {
    case 0: return 0;
    case ENOENT:
    case ENOTDIR: return -2;
    case ENAMETOOLONG:
    case EINVAL:
    case ELOOP: return -3;
    case ENOSPC:
    case EDQUOT: return -4;
    case EEXIST: return -5;
    case EACCES:
    case EPERM:
    case EROFS:
    case EBUSY: return -6;
    case ENOTEMPTY: return -9;
    default: return -1;
  }
}

}  // namespace ovc
