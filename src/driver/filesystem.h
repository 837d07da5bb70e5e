#pragma once
// File times and folders as the driver and the module readers see them.

#include <string>

namespace ovc {

// The local time of the last write of the file (or folder) at the path as
// fourteen digits YYYYMMDDhhmmss, or "" when there is nothing to look at.
// A relative path is taken from the current folder. Never fails.
std::string fmodificationtime(const std::string& path);

// Creates one folder level; True when the folder exists afterwards because
// it was made or was there already. A file of that name counts as there.
bool ensure_folder(const std::string& path);

// The driver's directory error code of a system error number: 0 success,
// -2 no such file or folder on the path, -3 a bad name, -4 no space left,
// -5 something of that name exists, -6 access refused, -9 folder not empty,
// -1 anything else.
int directory_error_code(int system_error);

}  // namespace ovc
