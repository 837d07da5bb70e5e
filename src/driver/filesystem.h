#pragma once
// File times and folders as the driver and the module readers see them.
// The folder service (ensure_folder, directory_error_code) is the
// platform's, in platform/fileinfo.h, since the writer of the
// type-information file below the driver makes its folder with it.

#include <string>

#include "platform/fileinfo.h"

namespace ovc {

// The local time of the last write of the file (or folder) at the path as
// fourteen digits YYYYMMDDhhmmss, or "" when there is nothing to look at.
// A relative path is taken from the current folder. Never fails.
std::string fmodificationtime(const std::string& path);

}  // namespace ovc
