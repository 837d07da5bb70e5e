#include "driver/ovcmain.h"

#include <memory>
#include <new>
#include <optional>

#include "core/general.h"
#include "core/predef.h"
#include "driver/OvcSystemDependent.h"
#include "driver/compile.h"
#include "platform/file.h"

namespace ovc {

std::vector<std::string> read_argument_lines(File& file) {
  std::vector<std::string> lines;
  std::string line;
  while (file.readLine(line)) lines.push_back(line);
  return lines;
}

void write_argument_lines(const std::vector<std::string>& lines, File& file) {
  for (const std::string& l : lines) file << l << '\n';
}

std::vector<std::string> handle_argument_file(std::vector<std::string> arguments) {
  const std::string name(argument_file_name);
  if (arguments.empty()) return arguments;
  if (arguments[0] == "--dump-args") {
    std::optional<File> f = File::open(name, FileMode::WriteText);
    if (!f) fatal_stop("--dump-args " + name + " could not be opened\n");
    arguments.erase(arguments.begin());
    write_argument_lines(arguments, *f);
    if (!f->close()) fatal_stop("--dump-args " + name + " could not be closed\n");
    return arguments;
  }
  if (arguments.size() == 1 && arguments[0] == "--restore-args") {
    std::optional<File> f = File::open(name, FileMode::ReadText);
    if (!f) fatal_stop("--restore-args " + name + " could not be opened\n");
    std::vector<std::string> lines = read_argument_lines(*f);
    if (!f->close()) fatal_stop("--restore-args " + name + " could not be closed\n");
    return lines;
  }
  return arguments;
}

namespace {

// Note [Running out of memory]
// Memory can run out anywhere: a module that is one enormous table, a
// module file larger than the memory, a server that has read too much.
// Every allocation goes through operator new (the arenas' chunks too), so
// one new handler, set when the program starts, ends the program there with
// a message and exit status 255, like the driver's other fatal stops,
// instead of an exception that nothing catches. It allocates nothing.
void out_of_memory() { fatal_stop("out of memory\n"); }

// The loop's state: the cache, deferred until the first command line, the
// table of predefined identifiers whose cells its symbol heap holds, and
// what becomes of a module once compiled.
struct CompileState {
  const PredefinedIdents& predefined_idents;
  DeferredOvdCache cache;
  ModuleRelease release;
};

// One command line of the compile loop.
bool compile2(const std::vector<std::string>& arguments, CompileState& state) {
  return compile(arguments, state.cache, state.predefined_idents, state.release);
}

}  // namespace

int ovcmain(std::vector<std::string> args) {
  // See Note [Running out of memory]
  std::set_new_handler(out_of_memory);
  // See Note [Standard error written a line at a time].
  buffer_standard_error_by_line();
  ReturnCode return_code;
  return_code.set_return_code(0);
  std::vector<std::string> arguments = handle_argument_file(std::move(args));
  // The predefined identifiers outlive every heap and table that holds their
  // cells. See Note [The deferred cache].
  auto predefined_idents = std::make_unique<PredefinedIdents>();
  SymbolHeap symbol_heap;
  init_identifiers(*predefined_idents, symbol_heap);
  // See Note [A command line run once ends without tearing down].
  const bool server = is_compile_server(arguments);
  auto state = std::make_unique<CompileState>(CompileState{
      *predefined_idents, DeferredOvdCache(std::move(symbol_heap)),
      server ? ModuleRelease::EachModule : ModuleRelease::KeepLastModule});
  bool ok = compiler_loop<CompileState>(compile2, arguments, *state);
  if (!server) {
    keep_until_exit(std::shared_ptr<const void>(std::move(state)));
    keep_until_exit(std::shared_ptr<const void>(std::move(predefined_idents)));
  }
  return_code.set_return_code(ok ? 0 : -1);
  return return_code.exit_status();
}

}  // namespace ovc
