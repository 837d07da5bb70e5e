#include "driver/compile.h"

#include <array>
#include <chrono>
#include <thread>

#include <algorithm>
#include <utility>

#include "backend/backendinterface.h"
#include "core/general.h"
#include "core/hashtable.h"
#include "driver/filesystem.h"
#include "driver/frontend.h"
#include "parser/parse_original.h"
#include "parser/scanner.h"
#include "platform/fileinfo.h"
#include "typesupport/type_io.h"

namespace ovc {

// ---------------------------------------------------------------------------
// Options

namespace {

// What an option does to the record, given its argument ("" for an option
// without one), and whether it hands itself and its argument to the back end.
struct OptionRule {
  std::string_view text;
  bool takes_argument;
  bool passed_through;
  void (*apply)(OvcOptions& o, const std::string& argument);
};

constexpr std::array<OptionRule, 16> option_rules{{
    {"-o", true, false, [](OvcOptions& o, const std::string& a) { o.outputPath = a; }},
    {"-P", true, true,
     [](OvcOptions& o, const std::string& a) { o.searchPaths.sp_paths = split_search_folders(a); }},
    {"-RO", true, true,
     [](OvcOptions& o, const std::string& a) {
       o.outPath = remove_quotes(a);
       o.outMode = FileMode::WriteText;
     }},
    {"-RAO", true, true,
     [](OvcOptions& o, const std::string& a) {
       o.outPath = remove_quotes(a);
       o.outMode = FileMode::AppendText;
     }},
    {"-RE", true, true,
     [](OvcOptions& o, const std::string& a) {
       o.errorPath = remove_quotes(a);
       o.errorMode = FileMode::WriteText;
     }},
    {"-RAE", true, true,
     [](OvcOptions& o, const std::string& a) {
       o.errorPath = remove_quotes(a);
       o.errorMode = FileMode::AppendText;
     }},
    {"-id", true, false, [](OvcOptions&, const std::string&) {}},
    {"-dynamics", false, false, [](OvcOptions& o, const std::string&) { o.dynamics = true; }},
    {"-fusion", false, false, [](OvcOptions& o, const std::string&) { o.fusion = true; }},
    {"-dump", false, false, [](OvcOptions& o, const std::string&) { o.dump = true; }},
    {"-strip", false, false, [](OvcOptions& o, const std::string&) { o.strip = true; }},
    {"-generics", false, false, [](OvcOptions& o, const std::string&) { o.generics = true; }},
    {"-lattr", false, false,
     [](OvcOptions& o, const std::string&) { o.listTypes.withAttributes = false; }},
    {"-lt", false, false,
     [](OvcOptions& o, const std::string&) { o.listTypes.listKind = ListTypesInferred; }},
    {"-lset", false, false,
     [](OvcOptions& o, const std::string&) { o.listTypes.listKind = ListTypesStrictExports; }},
    {"-lat", false, false,
     [](OvcOptions& o, const std::string&) { o.listTypes.listKind = ListTypesAll; }},
}};

const OptionRule* find_option(const std::string& a) {
  for (const OptionRule& r : option_rules)
    if (r.text == a) return &r;
  return nullptr;
}

}  // namespace

OvcOptions default_options() { return OvcOptions{}; }

ParsedOptions parse_options(const std::vector<std::string>& arguments, OvcOptions options) {
  ParsedOptions result;
  result.options = std::move(options);
  const std::size_t count = arguments.size();
  const std::string no_argument;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& a = arguments[i];
    const OptionRule* rule = find_option(a);
    // An option whose argument is missing is no option: it goes to the back
    // end like any other '-' argument.
    if (rule != nullptr && (!rule->takes_argument || i + 1 < count)) {
      const std::string& argument = rule->takes_argument ? arguments[i + 1] : no_argument;
      rule->apply(result.options, argument);
      if (rule->passed_through) {
        result.pass_through_arguments.push_back(a);
        if (rule->takes_argument) result.pass_through_arguments.push_back(argument);
      }
      if (rule->takes_argument) ++i;
    } else if (!a.empty() && a[0] == '-') {
      result.pass_through_arguments.push_back(a);
    } else {
      // An empty argument (an empty line of the argument file) has no first
      // character; it is kept as a module argument, so that it is reported
      // rather than silently dropped.
      result.module_arguments.push_back(a);
    }
  }
  return result;
}

std::string remove_quotes(std::string_view s) {
  if (s.size() > 1 && s.front() == '"' && s.back() == '"') return std::string(s.substr(1, s.size() - 2));
  return std::string(s);
}

std::vector<std::string> split_search_folders(std::string_view p) {
  std::vector<std::string> folders = split_at_char(';', p);
  for (std::string& f : folders) f += '/';
  return folders;
}

// ---------------------------------------------------------------------------
// The files of a command line

std::optional<File> open_message_file(const std::string& path, FileMode mode) {
  if (path == stderr_path) return File::stdErr();
  return File::open(path, mode);
}

// Note [Message files that are module files]
// The message files of "-RE" and "-RO" (and of their appending forms) are
// opened before any module is read, and a module file named as one, by its
// own path, another spelling of it or a link, would be emptied or written
// into before it is read: its text would be lost. So before anything is
// opened for writing, a message file that exists is compared, by device and
// inode, with every file the reader could read, those of the search folders
// whose names end in ".ovi" or ".ovd" (the imports are not known yet), and
// the command stops when it is one of them. The type-information file of
// "-dynamics" is opened for writing as well, created or emptied, so the
// same holds for it: a "Toval System Files/M.ovt" that is a link to a
// module file stops the command with the text of its failed open, on the
// stream of that text.

std::optional<std::string> module_file_at(const std::string& path, const SearchPaths& search_paths) {
  if (path == stderr_path) return std::nullopt;
  const std::optional<FileIdentity> target = file_identity(path);
  if (!target) return std::nullopt;
  auto is_module_file = [](const std::string& name) {
    auto ends_with = [&](std::string_view ext) {
      return name.size() >= ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0;
    };
    return ends_with(".ovi") || ends_with(".ovd");
  };
  for (const FileLocation& loc : search_paths.sp_locations) {
    const std::string candidate = loc.folder + loc.file_name;
    if (file_identity(candidate) == target) return candidate;
  }
  for (const std::string& folder : search_paths.sp_paths) {
    std::vector<std::string> names = folder_entries(folder);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (is_module_file(name) && file_identity(folder + name) == target) return folder + name;
    }
  }
  return std::nullopt;
}

std::string strip_ovi_extension(std::string_view s) {
  constexpr std::string_view ext = ".ovi";
  if (s.size() >= ext.size() && s.substr(s.size() - ext.size()) == ext)
    return std::string(s.substr(0, s.size() - ext.size()));
  return std::string(s);
}

std::string appendRedirection(std::string_view s) {
  if (s == "-RE") return "-RAE";
  if (s == "-RO") return "-RAO";
  return std::string(s);
}

std::optional<bool> list_inferred_types_option(const OvcOptions& options) {
  if (options.listTypes.listKind == ListTypesInferred) return options.listTypes.withAttributes;
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// The definition-module cache

OvdCache empty_cache(SymbolHeap symbol_heap, const PredefinedIdents& predefined_idents) {
  OvdCache cache{{}, {}, {}, newHashTable(std::move(symbol_heap)), Heaps{}, Arena{}, {}, {}, {}, {}, {}};
  cache.oc_predef_symbols = init_predefined_symbols(predefined_idents, cache.oc_hash_table);
  return cache;
}

void update_cache(bool success, std::vector<OvdModule> ovd_modules, int32_t main_module_index,
                  CheckArray check_array, OvdCache& cache, std::vector<KeptModuleTypes> kept_types) {
  if (success) {
    if (main_module_index < 0 || static_cast<size_t>(main_module_index) >= ovd_modules.size())
      internal_error("compile, update_cache: main module index out of range");
    // The next compilation of this module combines its definition module
    // with the implementation module anew.
    ovd_modules[static_cast<size_t>(main_module_index)].ovd_conversions = No;
  }
  cache.oc_ovd_modules = std::move(ovd_modules);
  cache.oc_check_array = std::move(check_array);
  // See Note [The kept lines of a definition module's types]. The module
  // compiled may have changed its entry, and the instances of it that the
  // imported instances' trees hold (Note [The imported instances' trees
  // kept] in typing/type.h).
  std::vector<KeptModuleTypes>& kept = cache.oc_kept_types;
  if (!success || cache.oc_ovd_modules.empty()) {
    kept.clear();
    cache.oc_imported_instances.reset();
    return;
  }
  std::erase_if(kept, [&](const KeptModuleTypes& k) { return k.kmt_module == main_module_index; });
  if (const std::optional<ImportedInstanceTrees>& trees = cache.oc_imported_instances;
      trees && std::any_of(trees->iit_instances.begin(), trees->iit_instances.end(),
                           [&](const Global<int32_t>& i) { return i.glob_module == main_module_index; }))
    cache.oc_imported_instances.reset();
  for (KeptModuleTypes& k : kept_types) {
    if (k.kmt_module == main_module_index) continue;
    std::erase_if(kept, [&](const KeptModuleTypes& old) { return old.kmt_module == k.kmt_module; });
    kept.push_back(std::move(k));
  }
}

// See Note [Who owns the nodes of cached definition modules].
// See Note [Who owns the cells of a compilation].
void keep_or_release_ovd_arenas(OvdCache& cache) {
  if (cache.oc_ovd_modules.empty() && cache.oc_check_array.empty()) {
    cache.oc_kept_arenas.clear();
    cache.oc_arena = Arena{};
    release_heaps_since(cache.oc_kept_cells_from, cache.oc_heaps);
    cache.oc_kept_cells_from = mark_heaps(cache.oc_heaps);
  } else if (cache.oc_arena.bytesUsed() > 0) {
    cache.oc_kept_arenas.push_back(std::exchange(cache.oc_arena, Arena{}));
  } else {
    release_heaps_since(cache.oc_cells_from, cache.oc_heaps);
  }
  cache.oc_cells_from = mark_heaps(cache.oc_heaps);
}

void forget_changed_ovd_modules(const SearchPaths& search_paths, const FileTimeFunction& file_time, OvdCache& cache) {
  for (const OvdModule& m : cache.oc_ovd_modules) {
    const std::optional<std::string> path =
        find_module_file(module_file_name(m.ovd_name.id_name.view(), false), search_paths);
    const std::string time = path && file_time ? file_time(*path) : std::string();
    if (time != m.ovd_modification_time) {
      update_cache(false, {}, 0, {}, cache);
      return;
    }
  }
}

OvdCache& DeferredOvdCache::get(const PredefinedIdents& predefined_idents) {
  if (SymbolHeap* heap = std::get_if<SymbolHeap>(&state_)) {
    SymbolHeap symbol_heap = std::move(*heap);
    state_.emplace<OvdCache>(empty_cache(std::move(symbol_heap), predefined_idents));
  }
  return std::get<OvdCache>(state_);
}

// ---------------------------------------------------------------------------
// Compiling a command line

void keep_until_exit(std::shared_ptr<const void> value) {
  // Never freed; see Note [A command line run once ends without tearing
  // down].
  static auto* const kept = new std::vector<std::shared_ptr<const void>>();
  kept->push_back(std::move(value));
}

bool compile(const std::vector<std::string>& arguments, DeferredOvdCache& deferred,
             const PredefinedIdents& predefined_idents, ModuleRelease release) {
  OvdCache& cache = deferred.get(predefined_idents);
  ParsedOptions parsed = parse_options(arguments, default_options());
  return compile_modules(parsed.module_arguments, parsed.options, parsed.pass_through_arguments, cache,
                         predefined_idents, release);
}

bool compile_modules(const std::vector<std::string>& module_arguments, const OvcOptions& options,
                     const std::vector<std::string>& pass_through_arguments, OvdCache& cache,
                     const PredefinedIdents& predefined_idents, ModuleRelease release) {
  for (size_t i = 0; i < module_arguments.size(); ++i) {
    const std::string& a = module_arguments[i];
    OvcOptions module_options = options;
    module_options.modulePath = strip_ovi_extension(remove_quotes(a));
    module_options.moduleName = baseName(module_options.modulePath);
    // The back end sees the module argument as it was written.
    std::vector<std::string> backend_arguments = pass_through_arguments;
    backend_arguments.push_back(a);
    // See Note [A command line run once ends without tearing down].
    const bool keep = release == ModuleRelease::KeepLastModule && i + 1 == module_arguments.size();
    if (!compile_module(module_options, backend_arguments, cache, predefined_idents, keep)) return false;
  }
  return true;
}

bool compile_module(const OvcOptions& options, const std::vector<std::string>& backend_arguments, OvdCache& cache,
                    const PredefinedIdents& predefined_idents, bool keep) {
  // The compilation's attributes go with its cells. See Note [Attribute
  // records live with the cells].
  AttributeRecordsIn attribute_records(cache.oc_heaps.hp_attribute_records);
  // See Note [Message files that are module files]
  if (std::optional<std::string> module = module_file_at(options.errorPath, options.searchPaths))
    fatal_stop("couldn't open error file \"" + options.errorPath + "\": it is the module file \"" + *module + "\"\n");
  if (std::optional<std::string> module = module_file_at(options.outPath, options.searchPaths))
    fatal_stop("couldn't open out file \"" + options.outPath + "\": it is the module file \"" + *module + "\"\n");
  if (options.dynamics) {
    const std::string type_info_path = type_info_file_path(options.modulePath);
    if (std::optional<std::string> module = module_file_at(type_info_path, options.searchPaths))
      fatal_stop_on_stderr("couldn't open file \"" + type_info_path + "\": it is the module file \"" + *module +
                           "\"\n");
  }
  std::optional<File> errors = open_message_file(options.errorPath, options.errorMode);
  if (!errors) fatal_stop("couldn't open error file \"" + options.errorPath + "\"\n");
  std::optional<File> out = open_message_file(options.outPath, options.outMode);
  if (!out) fatal_stop("couldn't open out file \"" + options.outPath + "\"\n");
  const Ident mod_ident = putIdentInHashTable(options.moduleName, IC_Module{}, cache.oc_hash_table).boxed_ident;
  std::optional<File> type_info = open_type_info_file(options.dynamics, options.modulePath);
  // No phase writes on the console; it is closed with the other files.
  File console = File::stdOut();

  // See Note [Definition modules edited while cached].
  forget_changed_ovd_modules(options.searchPaths, FileTimeFunction(fmodificationtime), cache);
  // The arenas of the modules forgotten now go with them. See Note [Who
  // owns the nodes of cached definition modules].
  keep_or_release_ovd_arenas(cache);
  const FrontEndOptions front_end_options{.module_ident = mod_ident,
                                          .search_paths = options.searchPaths,
                                          .file_time = FileTimeFunction(fmodificationtime),
                                          .list_inferred_types = list_inferred_types_option(options),
                                          .fusion = options.fusion,
                                          .generics = options.generics,
                                          .strip = options.strip,
                                          .predefined_idents = predefined_idents};
  bool success = false;
  std::vector<KeptModuleTypes> kept_types;
  {
    // The result owns the main module's nodes, so the tree that refers to
    // them goes with them. See Note [Who owns the nodes of cached definition
    // modules].
    FrontEndResult front_end =
        frontEndInterface(FrontEndPhaseAll, front_end_options, cache, FrontEndFiles{*errors, *out, type_info});

    const std::string type_info_path = type_info ? type_info->path() : std::string();
    if (!close_type_info_file(type_info)) fatal_stop("couldn't close ovt file \"" + type_info_path + "\"\n");
    if (!console.close()) fatal_stop("couldn't close stdio");
    if (!out->close()) fatal_stop("couldn't close out file \"" + options.outPath + "\"\n");

    if (front_end.tree) {
      std::vector<std::string> arguments;
      arguments.reserve(backend_arguments.size());
      for (const std::string& a : backend_arguments) arguments.push_back(appendRedirection(a));
      // The code generator lives for one module: BEInit starts it, BEFree
      // ends it.
      CodeGenerator library;
      BackEndResult back_end = run_back_end(BackEndContext{.library = library,
                                            .arguments = arguments,
                                            .output_name = options.moduleName,
                                            .error_file = *errors,
                                            .tree = *front_end.tree,
                                            .main_dcl_module_n = front_end.main_module_index,
                                            .predefs = cache.oc_predef_symbols,
                                            .predefined_idents = predefined_idents,
                                            .heaps = cache.oc_heaps,
                                            .list_types = options.listTypes,
                                            .out_path = options.outPath,
                                            .kept_types = cache.oc_kept_types});
      success = back_end.ber_compiled;
      kept_types = std::move(back_end.ber_kept_types);
    }
    if (!errors->close()) fatal_stop("couldn't close error file \"" + options.errorPath + "\"\n");

    // See Note [The tree's definition modules go to the cache].
    update_cache(success, ovd_modules_for_cache(front_end), front_end.main_module_index,
                 std::move(front_end.check_array), cache, std::move(kept_types));
    if (keep) keep_until_exit(std::move(front_end));
  }
  // The compilation's tree is gone with its result: what it held of the
  // definition modules read now is in the cache or nowhere. A kept last
  // module ends the run, so nothing is released for it.
  if (!keep) {
    keep_or_release_ovd_arenas(cache);
    // Nor does anything hold the identifiers removal dropped from the table.
    release_dropped_identifiers(cache.oc_hash_table);
  }
  return success;
}

// ---------------------------------------------------------------------------
// The compile loop

std::vector<std::string> split_command_line(std::string_view s) {
  std::vector<std::string> words;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  const std::size_t n = s.size();
  std::size_t i = 0;
  for (;;) {
    while (i < n && blank(s[i])) ++i;
    if (i >= n) return words;
    if (s[i] == '"') {
      std::size_t k = s.find('"', i + 1);
      if (k == std::string_view::npos) {
        // An unclosed quote: the rest, the quote included, is the last word.
        words.emplace_back(s.substr(i));
        return words;
      }
      words.emplace_back(s.substr(i + 1, k - i - 1));
      i = k + 1;
    } else {
      std::size_t k = i;
      while (k < n && !blank(s[k])) ++k;
      words.emplace_back(s.substr(i, k - i));
      if (k >= n) return words;
      i = k + 1;
    }
  }
}

uint32_t parse_hex_int(std::string_view s) {
  uint32_t value = 0;
  for (unsigned char c : s) {
    int digit = c <= '9' ? c - '0' : c - 'A' + 10;
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  return value;
}

bool is_thread_id(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  const size_t first = s.find_first_not_of('0');
  return first == std::string_view::npos || s.size() - first <= 8;
}

MessageId register_ide_message() { return register_window_message("TovalCompiler"); }

IdeMessage get_ide_message(ThreadMessageQueue& queue, MessageId id) {
  ThreadMessage m;
  int got = queue.get_message(m, id, id);
  if (got == 0) return IdeMessage{};
  return IdeMessage{got, m.wParam, m.lParam};
}

MappedString read_mapped_string(BlockHandle handle, uint32_t n) {
  std::optional<MappedView> view = map_view_of_file(handle, n);
  if (!view) return MappedString{};
  MappedString result;
  result.ok = true;
  if (view->size > 0) result.bytes.assign(reinterpret_cast<const char*>(view->data), view->size);
  unmap_view_of_file(*view);
  close_handle(handle);
  return result;
}

// Note [Refused replies]
// A post is refused while the IDE's queue is full or missing. The reply is
// posted again, with a pause that grows from 1 ms to 100 ms so that a busy
// IDE is not flooded; after half a minute of refusals the IDE is taken to be
// gone and the reply is given up, and the server goes back to waiting for
// requests.
void post_ide_message(ThreadId thread, MessageId id, uint32_t wParam, uint32_t lParam) {
  using namespace std::chrono;
  const auto give_up = steady_clock::now() + seconds(30);
  auto pause = milliseconds(1);
  while (!post_thread_message(thread, id, wParam, lParam)) {
    if (steady_clock::now() >= give_up) return;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, milliseconds(100));
  }
}

std::optional<std::vector<std::string>> next_server_command(CompileServerLink& link) {
  IdeMessage request = get_ide_message(link.queue, link.message_id);
  if (request.got == 0) fatal_stop("compile_files 1");
  const uint32_t n = request.wParam;
  MappedString mapped = read_mapped_string(request.lParam, n);
  if (!mapped.ok) {
    // The server owns the block from the post on, mapped or not.
    close_handle(request.lParam);
    fatal_stop("compile_files 2 ");
  }
  // The last of the n bytes terminates the command line, whatever it is.
  std::string_view line(mapped.bytes);
  line = n > 0 ? line.substr(0, n - 1) : std::string_view();
  std::vector<std::string> words = split_command_line(line);
  if (!words.empty() && words[0] == "ovc") return std::vector<std::string>(words.begin() + 1, words.end());
  if (words.size() == 1 && words[0] == "exit") return std::nullopt;
  fatal_stop("compile_files 4");
}

void post_compile_reply(CompileServerLink& link, bool success) {
  // See Note [Refused replies].
  post_ide_message(link.ide_thread, link.message_id, 0, success ? 0u : 0xFFFFFFFFu);
}

}  // namespace ovc
