// The module-reading dispatcher, and the reading of one module of the
// alternative syntax: the search for its file, the parse, the end.

#include "altsyntax/parse.h"

#include "altsyntax/parse_private_decls.h"
#include "core/syntax_print.h"
#include "platform/fileinfo.h"

namespace ovc {

using namespace altsyntax_detail;

namespace {

// The opened source file of a module and its modification time.
struct FoundModuleFile {
  LineReader file;
  std::string time;
};

std::string file_time_of(const FileTimeFunction& file_time, const std::string& path) {
  return file_time ? file_time(path) : std::string();
}

// module_file_path: folder, name, and ".ovi" for an implementation module,
// else ".ovd".
std::string module_file_path(const std::string& folder, const std::string& name, bool implementation) {
  return folder + name + std::string(module_file_extension(implementation));
}

// create_empty_ovi: an empty implementation file, made only where there is
// no file at all; whether making or closing it works is not looked at.
void create_empty_ovi(const std::string& path) {
  if (file_kind(path) != FileKind::None) return;
  if (std::optional<File> f = File::open(path, FileMode::WriteText)) f->close();
}

// open_in_folder: the source file in the folder, with the time of the
// module's time file; see Note [The time of a module of the alternative
// syntax].
std::optional<FoundModuleFile> open_in_folder(const std::string& folder, const std::string& name, bool implementation,
                                              const FileTimeFunction& file_time) {
  std::optional<LineReader> file = LineReader::open(folder + name + ".ovd");
  if (!file) return std::nullopt;
  const std::string time_path = module_file_path(folder, name, implementation);
  std::string time = file_time_of(file_time, time_path);
  if (time.empty()) {
    create_empty_ovi(folder + name + ".ovi");
    time = file_time_of(file_time, time_path);
  }
  return FoundModuleFile{std::move(*file), std::move(time)};
}

// locations_for: the folder of the first location that names the file.
const FileLocation* locations_for(const std::string& file_name, const SearchPaths& search_paths) {
  for (const FileLocation& loc : search_paths.sp_locations)
    if (loc.file_name == file_name) return &loc;
  return nullptr;
}

// search_folders: the folders in order, the first that holds the file.
std::optional<FoundModuleFile> search_folders(const std::string& name, const SearchPaths& search_paths,
                                              bool implementation, const FileTimeFunction& file_time) {
  for (const std::string& folder : search_paths.sp_paths)
    if (std::optional<FoundModuleFile> found = open_in_folder(folder, name, implementation, file_time)) return found;
  return std::nullopt;
}

// Note [The time of a module of the alternative syntax]
// A module of the alternative syntax has one source file, its name with
// ".ovd", for both its roles. Its time is that of the file the module's
// role names: the implementation file beside it when the module is read as
// an implementation module, else the source file. A module that has no
// implementation file gets an empty one beside it the first time its time
// is empty, so that it has one from then on; an existing file of that name
// is never written, whatever it holds.
//
// find_alt_module_file: the source file through the locations (only the
// first that names it) or else the folders. (The native reader has a
// find_module_file of its own.)
std::optional<FoundModuleFile> find_alt_module_file(const std::string& name, bool implementation,
                                                    const SearchPaths& search_paths,
                                                    const FileTimeFunction& file_time) {
  if (const FileLocation* loc = locations_for(name + ".ovd", search_paths))
    return open_in_folder(loc->folder, name, implementation, file_time);
  return search_folders(name, search_paths, implementation, file_time);
}

// The parse of an opened module: the state, parse_alt_module and the end.
ReadModuleResult read_opened_alt_module(LineSource source, const std::string& name, std::string time,
                                        bool is_implementation, HashTable& hash_table, File& error_file,
                                        Arena& arena, const PredefinedIdents& predefined_idents) {
  set_hash_table_mark(hash_table, is_implementation ? 1 : 0);
  State s = initial_state(AltTokenList(std::make_unique<AltTokenList::Impl>(std::move(source), 0, true)),
                          name + ".ovd", is_implementation, hash_table, error_file, arena, &predefined_idents);
  ReadModuleResult result;
  result.module = parse_alt_module(name, time, s);
  result.ok = finish_module(s);
  std::visit([](auto& src) { src.close(); }, s.tokens.list().impl().scanner.source());
  set_hash_table_mark(hash_table, 0);
  return result;
}

// Note [Modules of the alternative syntax]
// A module whose name has two or more characters and ends in '_' is
// written in the alternative syntax and has one source file, its name with
// ".ovd", read for both its roles: as the main module (all definitions
// kept, warnings written) and as a definition module (declarations only,
// no warnings). A file that is not found is reported in the frame of a
// module that cannot be imported, and the module has kind MK_None and no
// definitions; the hash table is left as it was. The import position and
// the generics flag play no part otherwise.
ReadModuleResult read_alt_module(const Ident& module_ident, const Position& import_position, bool is_implementation,
                                 ReaderContext& rc) {
  File& error_file = rc.error_file;
  const std::string name = module_ident.id_name.str();
  std::optional<FoundModuleFile> found = find_alt_module_file(name, is_implementation, rc.search_paths, rc.file_time);
  if (!found) {
    error_file << "Error ";
    write_position(error_file, import_position);
    error_file << ": " << name << ".ovd could not be imported\n";
    return unread_module(module_ident);
  }
  return read_opened_alt_module(LineSource(std::in_place_type<ModuleFileLines>, std::move(found->file)), name,
                                std::move(found->time), is_implementation, rc.hash_table, error_file, rc.arena,
                                rc.predefined_idents);
}

}  // namespace

bool is_alternative_syntax_name(std::string_view name) { return name.size() >= 2 && name.back() == '_'; }

ReadModuleResult read_module(const Ident& module_ident, const Position& import_position, bool is_implementation,
                             ReaderContext& rc) {
  if (is_alternative_syntax_name(module_ident.id_name.view()))
    return read_alt_module(module_ident, import_position, is_implementation, rc);
  return parse_module(module_ident, import_position, is_implementation, rc);
}

ReadModuleResult read_alt_module_text(const std::string& module_name, std::string text, std::string time,
                                      bool is_implementation, HashTable& hash_table, File& error_file,
                                      Arena& arena, const PredefinedIdents& predefined_idents) {
  return read_opened_alt_module(LineSource(std::in_place_type<ModuleFileLines>, std::move(text)), module_name,
                                std::move(time), is_implementation, hash_table, error_file, arena,
                                predefined_idents);
}

AltGeneratedRead read_alt_module_text_after_generated(const std::string& module_name, std::string text,
                                                      std::string generated, bool is_implementation,
                                                      HashTable& hash_table, File& error_file, Arena& arena,
                                                      const PredefinedIdents& predefined_idents) {
  set_hash_table_mark(hash_table, is_implementation ? 1 : 0);
  State s = initial_state(AltTokenList::of_module_text(std::move(text), true), module_name + ".ovd",
                          is_implementation, hash_table, error_file, arena, &predefined_idents);
  AltGeneratedRead result;
  result.generated = parse_tokens_with(std::move(generated), top_declaration, s);
  result.module.module = parse_alt_module(module_name, "", s);
  result.module.ok = finish_module(s);
  set_hash_table_mark(hash_table, 0);
  return result;
}

}  // namespace ovc
