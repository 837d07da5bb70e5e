#pragma once
// One command line: its options, the compilation of its modules with the
// definition-module cache that passes from one to the next, and the loop that
// runs command lines once or for the IDE as a compile server.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "backend/backendconvert.h"
#include "check/check.h"
#include "core/general.h"
#include "core/hashtable.h"
#include "core/listtypes.h"
#include "core/modules.h"
#include "core/predef.h"
#include "core/syntax.h"
#include "platform/file.h"
#include "platform/idelink.h"
#include "typing/type.h"

namespace ovc {

// ---------------------------------------------------------------------------
// Options

// The options of one command line. moduleName and modulePath are filled per
// module; every other field holds for all modules of the command line.
struct OvcOptions {
  std::string moduleName;
  std::string modulePath;
  std::string outputPath;
  std::string errorPath = "_stderr_";
  FileMode errorMode = FileMode::WriteText;
  std::string outPath = "_stderr_";
  FileMode outMode = FileMode::WriteText;
  SearchPaths searchPaths;
  ListTypesOption listTypes;
  bool dynamics = false;
  bool fusion = false;
  bool dump = false;
  bool strip = false;
  bool generics = true;
};

OvcOptions default_options();

struct ParsedOptions {
  std::vector<std::string> pass_through_arguments;
  std::vector<std::string> module_arguments;
  OvcOptions options;
};

// One pass over the arguments: the record is the given one changed by every
// option in order; both lists keep the command-line order.
ParsedOptions parse_options(const std::vector<std::string>& arguments, OvcOptions options);

// Without one pair of surrounding double quotes, if s has them.
std::string remove_quotes(std::string_view s);

// The folders of "-P": the pieces between ';', each with a '/' appended.
std::vector<std::string> split_search_folders(std::string_view p);

// ---------------------------------------------------------------------------
// The parts of compiling a command line that concern its files

// The path that stands for standard error as a message file.
inline constexpr std::string_view stderr_path = "_stderr_";

// The message file at the path, opened in the mode; standard error for
// "_stderr_". No value when the file cannot be opened.
std::optional<File> open_message_file(const std::string& path, FileMode mode);

// The path of the module file in the search folders (a file there whose
// name ends in ".ovi" or ".ovd") that is the same file as path, by device
// and inode; no value for "_stderr_" and a path where nothing is. See Note
// [Message files that are module files] in compile.cpp.
std::optional<std::string> module_file_at(const std::string& path, const SearchPaths& search_paths);

// Without one final ".ovi".
std::string strip_ovi_extension(std::string_view s);

// "-RE" and "-RO" become "-RAE" and "-RAO": the back end appends to the
// message files that the compilation of the module has just made.
std::string appendRedirection(std::string_view s);

// With "-lt": whether the listing of inferred types shows attributes.
std::optional<bool> list_inferred_types_option(const OvcOptions& options);

// ---------------------------------------------------------------------------
// The definition-module cache

// What one compilation leaves to the next: the definition modules read and
// checked, the array module checking keeps with them, where the predefined
// symbols were found, the identifier table and the heaps.
struct OvdCache {
  std::vector<OvdModule> oc_ovd_modules;
  CheckArray oc_check_array;
  PredefinedSymbols oc_predef_symbols;
  HashTable oc_hash_table;
  Heaps oc_heaps;
  // The arena the compilation under way makes the nodes of definition
  // modules in, and those of the compilations since the cache last held no
  // module. See Note [Who owns the nodes of cached definition modules].
  Arena oc_arena;
  std::vector<Arena> oc_kept_arenas;
  // Where the heaps' cells of the compilations since the cache last held no
  // module begin, and where those of the compilation under way begin. See
  // Note [Who owns the cells of a compilation].
  HeapsMark oc_kept_cells_from;
  HeapsMark oc_cells_from;
  // The lines of the cached modules' types that the back end wrote, one
  // for each module at most, given back to it with the modules. They go
  // whenever the modules do, and a module's when it is compiled itself. See
  // Note [The kept lines of a definition module's types] in
  // backend/backendconvert.h.
  std::vector<KeptModuleTypes> oc_kept_types;
  // The class trees of the instances the last module imported, which go
  // with the modules too. See Note [The imported instances' trees kept] in
  // typing/type.h.
  std::optional<ImportedInstanceTrees> oc_imported_instances;
};

// Note [Who owns the nodes of cached definition modules]
// The parsed and checked definition modules that the cache keeps refer to
// nodes (types, expressions, generated names) that must live as long as the
// cache may hand the modules to a later compilation. Definition modules are
// therefore read into an arena of the cache's (oc_arena), while the nodes of
// the module being compiled live in an arena of that module's compilation
// alone, the one the front end's result owns beside the tree that refers to
// them.
//
// Which cached module refers to which arena is not known: a compilation
// reads only the modules the cache does not hold, but its phases may also
// make nodes for the modules it was handed (the expansion of their type
// synonyms makes new type nodes, and the module keeps them). So the arena of
// each compilation that made a node is kept for as long as the cache holds
// any definition module, and every arena goes at once when it holds none
// (after a failure that forgets the modules, or when a file changed). The
// cache only ever grows (checking hands back the modules it was given with
// those it added) or empties, so nothing of an arena that goes is still
// referred to. A compilation that finds all it needs in the cache makes no
// node in the arena, which is then dropped: a server that compiles the same
// module again and again holds one reading of its definition modules, not
// one per command.
//
// Note [Who owns the cells of a compilation]
// The heaps pass from compilation to compilation with the cache, and every
// phase makes cells in them: the checking of function bodies alone makes a
// few for every variable and expression of the module. Most belong to the
// module being compiled and are of no use once its compilation ends, but
// the cells made while a definition module was read and checked belong to
// that module, which the cache may keep, and they lie between the others.
// So the cells of one compilation are a region of the heaps (from the mark
// oc_cells_from on; see Note [Releasing the cells made since a mark]) that
// goes with the compilation's arena: it is kept when the arena is, because
// the cache then holds a module or nodes the compilation made (and they may
// hold its cells), and released at the end of the compilation otherwise. A
// compilation that adds no module to the cache, such as a server's second
// compilation of the same module, thus keeps none of its cells. The kept
// regions follow one another from the mark oc_kept_cells_from on, and all
// of them go at once, with the kept arenas, when the cache holds no module.
//
// Keeps the compilation's arena (oc_arena) among the kept ones, and its
// cells, when the cache holds a definition module and the arena a node;
// releases the arena and the cells of the compilation otherwise, and with
// them every kept arena and cell when the cache holds no definition module.
// The cells of the compilation are those made since the last call.
void keep_or_release_ovd_arenas(OvdCache& cache);

// The first cache: a hash table on the symbol heap (which holds the
// predefined identifiers' cells) with the predefined identifiers entered, no
// predefined symbol found yet, new heaps, and no definition module.
OvdCache empty_cache(SymbolHeap symbol_heap, const PredefinedIdents& predefined_idents);

// The cache after one module, from what its front end and back end gave
// back; the predefined symbols, the hash table and the heaps are already the
// cache's own, changed in place. After a success the compiled module's own
// entry forgets its conversion table, and the kept lines of the modules'
// types that the back end wrote replace those kept of the same modules;
// after a failure no lines are kept, nor the imported instances' trees.
void update_cache(bool success, std::vector<OvdModule> ovd_modules, int32_t main_module_index,
                  CheckArray check_array, OvdCache& cache, std::vector<KeptModuleTypes> kept_types = {});

// Note [Definition modules edited while cached]
// The cache keeps a definition module from one compilation to the next
// without looking at its file again, so a module the user edits in between
// would be compiled against the old text for as long as the server runs.
// Before each module is compiled, the file of every cached definition module
// is looked up again the way the module reader finds it, and its
// modification time compared with the one recorded when it was read. The
// time of no file is "", so an entry that had no file (that of a program
// module) is unchanged while it still has none, and changed once one
// appears. When any time differs, which includes a file that is gone, the
// cache forgets all its definition modules just as after a failed
// compilation, and everything is read again: modules that were checked
// against a changed one are read again with it.

// Empties the cache's definition modules and check array, as update_cache
// does after a failure, when the file of one of them has changed since it
// was read. See Note [Definition modules edited while cached].
void forget_changed_ovd_modules(const SearchPaths& search_paths, const FileTimeFunction& file_time, OvdCache& cache);

// Note [The deferred cache]
// The program start makes the symbol heap and attaches the predefined
// identifiers' cells to it once for the whole run; the cache is built from
// that heap only when the first command line is compiled, and then passes
// from command line to command line.
class DeferredOvdCache {
 public:
  explicit DeferredOvdCache(SymbolHeap symbol_heap) : state_(std::move(symbol_heap)) {}

  // The cache, built now if it is not yet.
  OvdCache& get(const PredefinedIdents& predefined_idents);
  bool is_built() const { return std::holds_alternative<OvdCache>(state_); }

 private:
  std::variant<SymbolHeap, OvdCache> state_;
};

// ---------------------------------------------------------------------------
// Compiling a command line

// Note [A command line run once ends without tearing down]
// What the front end leaves of a large module (its nodes, its tree of
// function definitions) is millions of small blocks, and freeing them one by
// one takes about a tenth of the compilation; a command line that ovc runs
// once and then ends gains nothing from it, since the system takes the
// whole process back at once. So such a command line hands what its last
// module left, and at its end the cache and the predefined identifiers, to
// keep_until_exit, which holds them through a pointer in a static that is
// never freed: they stay reachable, so LeakSanitizer sees them in use and
// not lost, and no destructor runs. Every module before the last is freed as
// soon as it is compiled, so that a long command line does not add its
// modules up. The compile server frees each module as soon as it is
// compiled and keeps only the cache from command to command, so that its
// memory stays the same from one command to the next.

// What becomes of a module's nodes and tree once the module is compiled.
// See Note [A command line run once ends without tearing down].
enum class ModuleRelease {
  EachModule,      // freed at once, for every module (the compile server)
  KeepLastModule,  // the last module's kept to the end of the process
};

// Holds the value to the end of the process and never destroys it. See
// Note [A command line run once ends without tearing down].
void keep_until_exit(std::shared_ptr<const void> value);
template <class T>
void keep_until_exit(T value) {
  keep_until_exit(std::shared_ptr<const void>(std::make_shared<T>(std::move(value))));
}

// Compiles the modules of the command line in order and stops at the first
// that fails; True when every one compiled. A deferred cache is built first,
// also for a command line without modules.
bool compile(const std::vector<std::string>& arguments, DeferredOvdCache& cache,
             const PredefinedIdents& predefined_idents, ModuleRelease release = ModuleRelease::EachModule);

bool compile_modules(const std::vector<std::string>& module_arguments, const OvcOptions& options,
                     const std::vector<std::string>& pass_through_arguments, OvdCache& cache,
                     const PredefinedIdents& predefined_idents, ModuleRelease release = ModuleRelease::EachModule);

// One module, back end included: options hold its moduleName and
// modulePath, backend_arguments are the back end's arguments of the module.
// A failure of the module's own files stops the program. With keep, what
// the module leaves is kept to the end of the process instead of freed.
bool compile_module(const OvcOptions& options, const std::vector<std::string>& backend_arguments, OvdCache& cache,
                    const PredefinedIdents& predefined_idents, bool keep = false);

// ---------------------------------------------------------------------------
// The compile loop

// Runs one command line on the loop's state and tells whether it compiled.
template <class State>
using PerCommandFunction = std::function<bool(const std::vector<std::string>&, State&)>;

// The IDE side of the compile server: the registered message, the server's
// own queue and the IDE's thread.
struct CompileServerLink {
  MessageId message_id = 0;
  ThreadId ide_thread = 0;
  ThreadMessageQueue queue;
};

// The words of a server command line: split at blanks and tabs; a word that
// begins with a double quote runs to the next one, which ends it.
std::vector<std::string> split_command_line(std::string_view line);

// The IDE's thread id, written in upper-case hexadecimal. Never fails.
uint32_t parse_hex_int(std::string_view s);

// Whether s is a thread id as the IDE link writes one: upper-case
// hexadecimal digits, at least one and no more than a 32-bit number holds
// (leading zeros aside).
bool is_thread_id(std::string_view s);

// The small wrappers of the IDE link.
MessageId register_ide_message();
struct IdeMessage {
  int got = 0;
  uint32_t wParam = 0;
  uint32_t lParam = 0;
};
IdeMessage get_ide_message(ThreadMessageQueue& queue, MessageId id);
struct MappedString {
  bool ok = false;
  std::string bytes;
};
MappedString read_mapped_string(BlockHandle handle, uint32_t n);
void post_ide_message(ThreadId thread, MessageId id, uint32_t wParam, uint32_t lParam);

// The next request of the IDE: the words after "ovc", or no value for "exit".
// Any other request, or a failure to take it, stops the program.
std::optional<std::vector<std::string>> next_server_command(CompileServerLink& link);

// Tells the IDE how the last command went.
void post_compile_reply(CompileServerLink& link, bool success);

// Serves the IDE's commands on the state until "exit".
template <class State>
void compile_server_loop(CompileServerLink& link, const PerCommandFunction<State>& compile,
                         State& state) {
  while (std::optional<std::vector<std::string>> words = next_server_command(link)) {
    bool ok = compile(*words, state);
    post_compile_reply(link, ok);
  }
}

// Exactly "-ide" and the IDE's thread id make a compile server.
inline bool is_compile_server(const std::vector<std::string>& arguments) {
  return arguments.size() == 2 && arguments[0] == "-ide";
}

// A compile server ends with success after "exit"; any other list is one
// command line. An id that is no thread id stops the program before the
// server's queue is opened.
template <class State>
bool compiler_loop(const PerCommandFunction<State>& compile, const std::vector<std::string>& arguments,
                   State& state) {
  if (is_compile_server(arguments)) {
    if (!is_thread_id(arguments[1]))
      fatal_stop("-ide \"" + arguments[1] + "\" is not a thread id in upper-case hexadecimal\n");
    CompileServerLink link;
    link.message_id = register_ide_message();
    link.ide_thread = parse_hex_int(arguments[1]);
    compile_server_loop(link, compile, state);
    return true;
  }
  return compile(arguments, state);
}

}  // namespace ovc
