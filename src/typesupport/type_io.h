#pragma once
// The type-information file of a module (written for dynamics): where it
// lives, opening and closing it, and the path utilities the driver shares.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace ovc {

// The part of the path after its last '/'; the whole path when it has none,
// "" when it ends in '/'. No extension is removed.
std::string baseName(std::string_view path);

// The pieces of s between the occurrences of the separator, left to right:
// n separators give n + 1 pieces, empty pieces included; "" gives one piece.
std::vector<std::string> split_at_char(char separator, std::string_view s);

// Everything of the path up to and including its last '/'; "" without one.
std::string folder_part(std::string_view path);

// The name of the folder that holds the type-information files of the
// modules in the folder of the module path, and the file's own path.
inline constexpr std::string_view type_info_folder_name = "Toval System Files";
std::string type_info_folder(std::string_view module_path);
std::string type_info_file_path(std::string_view module_path);

// With dynamics False: no file, and nothing is touched. Otherwise the
// module's type-information file, created or truncated for writing data; the
// folder is made when the file cannot be opened at first. When the folder
// cannot be made or the file still cannot be opened, the program stops.
std::optional<File> open_type_info_file(bool dynamics, std::string_view module_path);

// True without a file; otherwise closes it and tells whether anything
// written was lost. The caller decides what a False means.
bool close_type_info_file(std::optional<File>& file);

}  // namespace ovc
