#include "typesupport/type_io.h"

#include "driver/OvcSystemDependent.h"
#include "driver/filesystem.h"

namespace ovc {

std::string baseName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::vector<std::string> split_at_char(char separator, std::string_view s) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.emplace_back(s.substr(start));
      return pieces;
    }
    pieces.emplace_back(s.substr(start, at - start));
    start = at + 1;
  }
}

std::string folder_part(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string type_info_folder(std::string_view module_path) {
  return folder_part(module_path) + std::string(type_info_folder_name);
}

std::string type_info_file_path(std::string_view module_path) {
  return type_info_folder(module_path) + "/" + baseName(module_path) + ".ovt";
}

std::optional<File> open_type_info_file(bool dynamics, std::string_view module_path) {
  if (!dynamics) return std::nullopt;
  std::string path = type_info_file_path(module_path);
  if (std::optional<File> f = File::open(path, FileMode::WriteData)) return f;
  // The first failure is the usual one for a folder without its system
  // folder yet: make it and try once more.
  std::string folder = type_info_folder(module_path);
  if (!ensure_folder(folder)) fatal_stop_on_stderr("can't create folder \"" + folder + "\"\n");
  if (std::optional<File> f = File::open(path, FileMode::WriteData)) return f;
  fatal_stop_on_stderr("couldn't open file \"" + path + "\"\n");
}

bool close_type_info_file(std::optional<File>& file) {
  if (!file) return true;
  bool ok = file->close();
  file.reset();
  return ok;
}

}  // namespace ovc
