#pragma once
// What the driver asks of the operating system about files and folders: the
// last-write time of a file in local time, and the creation of one folder.

#include <optional>
#include <string>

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

// The local time at which the file or folder at the path was last written;
// no value when there is nothing at the path or it cannot be looked at.
std::optional<LocalTime> last_write_local_time(const std::string& path);

// Creates the one folder the path names (its parent must exist). 0 when it
// was created, otherwise the system's error number.
int create_folder(const std::string& path);

}  // namespace ovc
