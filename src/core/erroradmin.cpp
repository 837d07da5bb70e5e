/*
 * Writes positions and line openings straight into the error file, reading the position stack
 * without changing it; the ok flag changes only through report_error.
 */
#include "core/erroradmin.h"

namespace ovc {

File& writeIdentPos(File& f, const IdentPos& pos) {
  f << "[" << pos.ip_file.view() << ",";
  if (pos.ip_line != -1) f << pos.ip_line << ",";
  return f << pos.ip_ident.id_name.view() << "]";
}

File& operator<<(File& f, const IdentPos& pos) { return writeIdentPos(f, pos); }

namespace erroradmin_detail {
void start_line(std::string_view word, ErrorAdmin& error) {
  error.ea_file << word;
  if (error.ea_positions.empty()) {
    error.ea_file << " ";
  } else {
    writeIdentPos(error.ea_file, error.ea_positions.back());
    error.ea_file << ": ";
  }
}
}  // namespace erroradmin_detail

void report_ident_error(const Ident& ident, std::string_view text, ErrorAdmin& error) {
  report_error(ident.id_name.view(), text, error);
}

}  // namespace ovc
