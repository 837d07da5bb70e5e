#include "core/erroradmin.h"

namespace ovc {

File& writeIdentPos(File& f, const IdentPos& pos) {
  f << "[" << pos.ip_file << ",";
  if (pos.ip_line != -1) f << pos.ip_line << ",";
  return f << pos.ip_ident.id_name.view() << "]";
}

namespace {
void start_message(std::string_view kind, ErrorAdmin& error) {
  error.ea_file << kind;
  if (error.ea_positions.empty()) {
    error.ea_file << " ";
  } else {
    writeIdentPos(error.ea_file, error.ea_positions.front());
    error.ea_file << ": ";
  }
}
}  // namespace

void report_error(std::string_view first, std::string_view second, ErrorAdmin& error) {
  start_message("Error ", error);
  error.ea_file << first << " " << second << "\n";
  error.ea_ok = false;
}

void report_warning(std::string_view first, std::string_view second, ErrorAdmin& error) {
  start_message("Warning ", error);
  error.ea_file << first << " " << second << "\n";
}

void set_error_admin(const IdentPos& position, ErrorAdmin& error) { error.ea_positions = {position}; }

void report_error(const Ident& first, std::string_view second, ErrorAdmin& error) {
  report_error(first.id_name.view(), second, error);
}

}  // namespace ovc
