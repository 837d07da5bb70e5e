#include "platform/fileinfo.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>

namespace ovc {

std::optional<LocalTime> last_write_local_time(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  std::time_t t = st.st_mtime;
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) return std::nullopt;
  return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                   local.tm_hour,        local.tm_min,     local.tm_sec};
}

int create_folder(const std::string& path) {
  if (path.empty()) return ENOENT;
  return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
}

}  // namespace ovc
