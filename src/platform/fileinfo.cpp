/*
 * Asks the operating system about paths and makes or removes names there, keeping no state between
 * calls. Failed queries come back as an empty value or FileKind::None, while the two removals
 * report nothing; ensure_folder builds on create_folder and directory_error_code.
 */
#include "platform/fileinfo.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace ovc {

FileKind file_kind(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return FileKind::None;
  if (S_ISREG(st.st_mode)) return FileKind::Regular;
  if (S_ISDIR(st.st_mode)) return FileKind::Folder;
  return FileKind::Other;
}

void unlink_if_shared(const std::string& path) {
  struct stat st {};
  // lstat describes the link itself, where stat would describe its target and miss the link.
  if (::lstat(path.c_str(), &st) != 0) return;
  // Folders often have a link count above 1 too, so the count is tested for regular files only.
  if (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1)) ::unlink(path.c_str());
}

void remove_file(const std::string& path) { ::unlink(path.c_str()); }

std::optional<FileIdentity> file_identity(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::vector<std::string> folder_entries(const std::string& path) {
  std::vector<std::string> names;
  // An empty path means the current folder here, whereas file_kind reports None for it.
  DIR* dir = ::opendir(path.empty() ? "." : path.c_str());
  if (dir == nullptr) return names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

std::optional<LocalTime> last_write_local_time(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  std::time_t t = st.st_mtime;
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) return std::nullopt;
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become 2024 and 1.
  return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                   local.tm_hour,        local.tm_min,     local.tm_sec};
}

int create_folder(const std::string& path) {
  if (path.empty()) return ENOENT;
  return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
}

bool ensure_folder(const std::string& path) {
  int code = directory_error_code(create_folder(path));
  // A second call for the same path gets EEXIST, which maps to -5 and still counts as success.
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
