#pragma once
// What the driver asks of the operating system about files and folders: the
// last-write time of a file in local time, and the creation of one folder,
// also as the folder service that the writer of the type-information file
// uses (ensure_folder) with the driver's directory error codes; what kind
// of file a path names, which the module reader asks too, which file it is,
// and the names in a folder.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ovc {

// Calendar fields of a local time: the year in full, the month 1 to 12,
// the day 1 to 31, then hour, minute and second.
struct LocalTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// What a path names, symbolic links followed: nothing (or nothing that can
// be looked at), a regular file, a folder, or anything else (a FIFO, a
// device, a socket).
enum class FileKind { None, Regular, Folder, Other };
FileKind file_kind(const std::string& path);

// Which file a path names, symbolic links followed: two paths name the same
// file when they give the same device and inode.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
// No value when there is nothing at the path or it cannot be looked at.
std::optional<FileIdentity> file_identity(const std::string& path);

// Takes the name away from the file at the path when that name is a
// symbolic link or one of several hard links, so that a file then created
// at the path is a file of its own rather than the one the link reaches.
// Anything else at the path (nothing, a file of one name, a folder) is left.
void unlink_if_shared(const std::string& path);

// Removes the file at the path, if there is one.
void remove_file(const std::string& path);

// The names in the folder, without "." and ".."; none when it cannot be
// read.
std::vector<std::string> folder_entries(const std::string& path);

// The local time at which the file or folder at the path was last written;
// no value when there is nothing at the path or it cannot be looked at.
std::optional<LocalTime> last_write_local_time(const std::string& path);

// Creates the one folder the path names (its parent must exist). 0 when it
// was created, otherwise the system's error number.
int create_folder(const std::string& path);

// Creates one folder level; True when the folder exists afterwards because
// it was made or was there already. A file of that name counts as there.
bool ensure_folder(const std::string& path);

// The driver's directory error code of a system error number: 0 success,
// -2 no such file or folder on the path, -3 a bad name, -4 no space left,
// -5 something of that name exists, -6 access refused, -9 folder not empty,
// -1 anything else.
int directory_error_code(int system_error);

}  // namespace ovc
