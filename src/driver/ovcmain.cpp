#include "driver/ovcmain.h"

#include <optional>

#include "driver/OvcSystemDependent.h"
#include "driver/compile.h"
#include "typesupport/type_io.h"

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

// Note [The stand-in compile step]
// The compilation of a command line needs the program representation and the
// phases, which do not exist yet. Until they do, a command line is compiled by
// this stand-in: it parses the options and, for every module argument in
// order, opens and closes the module's files exactly as the real compile does
// (the error file and the out file, the type-information file with
// "-dynamics", the console), with the same fatal stops; the module itself is
// neither read nor compiled and counts as compiled. The real compile takes
// the place of `compile2` and of `CompileState`, which becomes the
// definition-module cache (built on first use) that passes from command line
// to command line.
struct CompileState {};

bool compile2(const std::vector<std::string>& arguments, CompileState& state) {
  (void)state;
  ParsedOptions parsed = parse_options(arguments, default_options());
  for (const std::string& a : parsed.module_arguments) {
    OvcOptions options = parsed.options;
    options.modulePath = strip_ovi_extension(remove_quotes(a));
    options.moduleName = baseName(options.modulePath);

    std::optional<File> errors = open_message_file(options.errorPath, options.errorMode);
    if (!errors) fatal_stop("couldn't open error file \"" + options.errorPath + "\"\n");
    std::optional<File> out = open_message_file(options.outPath, options.outMode);
    if (!out) fatal_stop("couldn't open out file \"" + options.outPath + "\"\n");
    std::optional<File> type_info = open_type_info_file(options.dynamics, options.modulePath);
    File console = File::stdOut();

    // The front end and the back end run here.

    std::string type_info_path = type_info ? type_info->path() : std::string();
    if (!close_type_info_file(type_info)) fatal_stop("couldn't close ovt file \"" + type_info_path + "\"\n");
    if (!console.close()) fatal_stop("couldn't close stdio");
    if (!out->close()) fatal_stop("couldn't close out file \"" + options.outPath + "\"\n");
    if (!errors->close()) fatal_stop("couldn't close error file \"" + options.errorPath + "\"\n");
  }
  return true;
}

}  // namespace

int ovcmain(std::vector<std::string> args) {
  ReturnCode return_code;
  return_code.set_return_code(0);
  std::vector<std::string> arguments = handle_argument_file(std::move(args));
  // The symbol heap with the predefined identifiers is made here, once for
  // the whole run, when the core data model has them; the first compile
  // builds the definition-module cache from it.
  CompileState state;
  bool ok = compiler_loop<CompileState>(compile2, arguments, state);
  return_code.set_return_code(ok ? 0 : -1);
  return return_code.exit_status();
}

}  // namespace ovc
