/*
 * Checks how a command line is sorted into settings, module arguments and arguments handed on to
 * the back end, and how the helpers for quotes, folders and file names treat their edge cases. The
 * option tests go through parse, which starts from fresh default options, so no setting carries
 * over from one call to the next. The helper tests call their functions directly on tables of
 * inputs and expected results. Several expectations depend on order: an option takes the argument
 * after it, and a later option overrides an earlier one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/compile.h"
#include "typesupport/type_io.h"

namespace ovc {
namespace {

using Strings = std::vector<std::string>;

ParsedOptions parse(const Strings& args) { return parse_options(args, default_options()); }

TEST(Options, DefaultsAndEmptyList) {
  ParsedOptions p = parse({});
  EXPECT_TRUE(p.pass_through_arguments.empty());
  EXPECT_TRUE(p.module_arguments.empty());
  const OvcOptions& o = p.options;
  EXPECT_EQ(o.moduleName, "");
  EXPECT_EQ(o.modulePath, "");
  EXPECT_EQ(o.outputPath, "");
  // Output and errors start at the same name, so later tests can tell a path that was never set
  // from one that was.
  EXPECT_EQ(o.errorPath, "_stderr_");
  EXPECT_EQ(o.errorMode, FileMode::WriteText);
  EXPECT_EQ(o.outPath, "_stderr_");
  EXPECT_EQ(o.outMode, FileMode::WriteText);
  EXPECT_TRUE(o.searchPaths.sp_locations.empty());
  EXPECT_TRUE(o.searchPaths.sp_paths.empty());
  EXPECT_TRUE(o.listTypes.withAttributes);
  EXPECT_EQ(o.listTypes.listKind, ListTypesNone);
  EXPECT_FALSE(o.dynamics);
  EXPECT_FALSE(o.fusion);
  EXPECT_FALSE(o.dump);
  EXPECT_FALSE(o.strip);
  EXPECT_TRUE(o.generics);
}

// Flags may stand between module arguments, which keep their own order. A flag that is recognised
// is consumed: nothing reaches the pass-through list. Generics is on by default, so its flag
// leaves it on.
TEST(Options, FlagsSetTheirFieldsWhereverTheyStand) {
  ParsedOptions p = parse({"M1", "-dynamics", "-fusion", "M2", "-dump", "-strip", "-generics"});
  EXPECT_EQ(p.module_arguments, (Strings{"M1", "M2"}));
  EXPECT_TRUE(p.pass_through_arguments.empty());
  EXPECT_TRUE(p.options.dynamics);
  EXPECT_TRUE(p.options.fusion);
  EXPECT_TRUE(p.options.dump);
  EXPECT_TRUE(p.options.strip);
  EXPECT_TRUE(p.options.generics);
}

TEST(Options, OptionsWithArgumentsAndWhatTheBackEndGets) {
  ParsedOptions p = parse({"-o", "out", "-P", "a;b", "-RO", "\"o.txt\"", "-RAE", "e.txt", "-id", "7", "M"});
  EXPECT_EQ(p.options.outputPath, "out");
  // Each folder gets a closing slash in the settings, while the back end receives the text "a;b"
  // as it was written. The quotes around o.txt are likewise removed only for the setting.
  EXPECT_EQ(p.options.searchPaths.sp_paths, (Strings{"a/", "b/"}));
  EXPECT_EQ(p.options.outPath, "o.txt");
  EXPECT_EQ(p.options.outMode, FileMode::WriteText);
  EXPECT_EQ(p.options.errorPath, "e.txt");
  EXPECT_EQ(p.options.errorMode, FileMode::AppendText);
  // "-o" and "-id" go nowhere; the others go on with their argument unchanged.
  EXPECT_EQ(p.pass_through_arguments, (Strings{"-P", "a;b", "-RO", "\"o.txt\"", "-RAE", "e.txt"}));
  EXPECT_EQ(p.module_arguments, (Strings{"M"}));
}

// An option takes the next argument whatever it looks like. Here "-o" consumes "-P", so "x" has no
// option before it and becomes a module argument.
TEST(Options, AnOptionArgumentIsNeverClassifiedItself) {
  ParsedOptions p = parse({"-o", "-P", "x", "M"});
  EXPECT_EQ(p.options.outputPath, "-P");
  EXPECT_TRUE(p.options.searchPaths.sp_paths.empty());
  EXPECT_TRUE(p.pass_through_arguments.empty());
  EXPECT_EQ(p.module_arguments, (Strings{"x", "M"}));

  // "-id" swallows "-dynamics" and drops it, so the flag has no effect and is not passed on
  // either.
  ParsedOptions q = parse({"-id", "-dynamics", "M"});
  EXPECT_FALSE(q.options.dynamics);
  EXPECT_EQ(q.module_arguments, (Strings{"M"}));
}

TEST(Options, AnOptionWithoutItsArgumentGoesToTheBackEndAlone) {
  for (const char* option : {"-o", "-P", "-RO", "-RAO", "-RE", "-RAE", "-id"}) {
    SCOPED_TRACE(option);
    ParsedOptions p = parse({"-RE", "e", "M", option});
    // Even "-o" and "-id" are passed on here, though with an argument they would be dropped. The
    // earlier "-RE e" must survive a trailing "-RE" that has no argument.
    EXPECT_EQ(p.pass_through_arguments, (Strings{"-RE", "e", option}));
    EXPECT_EQ(p.module_arguments, (Strings{"M"}));
    EXPECT_EQ(p.options.errorPath, "e");
    EXPECT_EQ(p.options.errorMode, FileMode::WriteText);
    EXPECT_EQ(p.options.outPath, "_stderr_");
    EXPECT_EQ(p.options.outputPath, "");
    EXPECT_TRUE(p.options.searchPaths.sp_paths.empty());
  }
}

// Matching is exact and case-sensitive: "-Pfolder" is not "-P" with a folder attached. An unknown
// argument with a leading dash goes to the back end, even a lone "-", while "1A" counts as a
// module.
TEST(Options, OnlyWholeArgumentsAreOptions) {
  ParsedOptions p = parse({"-LT", "-p", "-Pfolder", "-lattrs", "-", "-ide", "1A", "-x", "M"});
  EXPECT_EQ(p.pass_through_arguments, (Strings{"-LT", "-p", "-Pfolder", "-lattrs", "-", "-ide", "-x"}));
  EXPECT_EQ(p.module_arguments, (Strings{"1A", "M"}));
  EXPECT_EQ(p.options.listTypes.listKind, ListTypesNone);
  EXPECT_TRUE(p.options.listTypes.withAttributes);
}

// Path and mode are replaced together: after "-RE e1 -RAE e2" the path is e2 and the mode is
// append. Error and output settings do not affect each other.
TEST(Options, TheLastOccurrenceDecides) {
  struct Case {
    Strings args;
    std::string errorPath;
    FileMode errorMode;
    std::string outPath;
    FileMode outMode;
  };
  const Case cases[] = {
      {{"-RE", "e1", "-RAE", "e2"}, "e2", FileMode::AppendText, "_stderr_", FileMode::WriteText},
      {{"-RAE", "e2", "-RE", "e1"}, "e1", FileMode::WriteText, "_stderr_", FileMode::WriteText},
      {{"-RAO", "o1", "-RO", "o2"}, "_stderr_", FileMode::WriteText, "o2", FileMode::WriteText},
      {{"-RO", "o1", "-RAO", "o2"}, "_stderr_", FileMode::WriteText, "o2", FileMode::AppendText},
  };
  for (const Case& c : cases) {
    ParsedOptions p = parse(c.args);
    EXPECT_EQ(p.options.errorPath, c.errorPath);
    EXPECT_EQ(p.options.errorMode, c.errorMode);
    EXPECT_EQ(p.options.outPath, c.outPath);
    EXPECT_EQ(p.options.outMode, c.outMode);
  }
  // A second "-P" replaces the whole list instead of adding to it, so none of the folders from
  // "a;;b;" remain.
  ParsedOptions folders = parse({"-P", "a;;b;", "-P", "c"});
  EXPECT_EQ(folders.options.searchPaths.sp_paths, (Strings{"c/"}));
}

// The two settings are independent. "-lattr" turns attributes off on either side of "-lt" and
// selects no listing by itself, while the last kind given wins.
TEST(Options, ListingOptions) {
  struct Case {
    Strings args;
    bool withAttributes;
    ListTypes kind;
  };
  const Case cases[] = {
      {{"-lt"}, true, ListTypesInferred},
      {{"-lt", "-lattr"}, false, ListTypesInferred},
      {{"-lattr", "-lt"}, false, ListTypesInferred},
      {{"-lt", "-lat"}, true, ListTypesAll},
      {{"-lat", "-lset"}, true, ListTypesStrictExports},
      {{"-lattr"}, false, ListTypesNone},
  };
  for (const Case& c : cases) {
    ParsedOptions p = parse(c.args);
    EXPECT_EQ(p.options.listTypes.withAttributes, c.withAttributes);
    EXPECT_EQ(p.options.listTypes.listKind, c.kind);
  }
  // The result has three states: false still asks for inferred types, without attributes, whereas
  // nullopt means that this listing was not chosen.
  EXPECT_EQ(list_inferred_types_option(parse({"-lattr", "-lt"}).options), std::optional<bool>(false));
  EXPECT_EQ(list_inferred_types_option(parse({"-lt"}).options), std::optional<bool>(true));
  EXPECT_EQ(list_inferred_types_option(parse({"-lat"}).options), std::nullopt);
}

TEST(Options, AnEmptyArgumentIsAModuleArgument) {
  ParsedOptions p = parse({"", "-fusion"});
  EXPECT_EQ(p.module_arguments, (Strings{""}));
  EXPECT_TRUE(p.options.fusion);
}

// One pair of quotes is removed, and only when both ends have one. A single quote character is
// first and last at once but is not a pair, so it stays.
TEST(Options, RemoveQuotes) {
  const std::pair<std::string, std::string> cases[] = {
      {"\"a b\"", "a b"}, {"\"\"", ""},   {"\"", "\""},       {"a\"b", "a\"b"},
      {"\"ab", "\"ab"},   {"ab\"", "ab\""}, {"\"\"x\"\"", "\"x\""}, {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(remove_quotes(in), out) << in;
}

// The slash is added to every piece without looking at it: an empty piece becomes "/", "lib/" ends
// in two slashes, and quotes are kept.
TEST(Options, SearchFolders) {
  EXPECT_EQ(split_search_folders("a;;b;"), (Strings{"a/", "/", "b/", "/"}));
  EXPECT_EQ(split_search_folders(""), (Strings{"/"}));
  EXPECT_EQ(split_search_folders("lib/"), (Strings{"lib//"}));
  EXPECT_EQ(split_search_folders("\"x y\";z"), (Strings{"\"x y\"/", "z/"}));
}

// Empty pieces are kept, so n separators give n + 1 pieces: "a;;b;" has three and yields four.
// Empty text yields one empty piece.
TEST(PathUtilities, SplitAtChar) {
  EXPECT_EQ(split_at_char(';', "a;;b;"), (Strings{"a", "", "b", ""}));
  EXPECT_EQ(split_at_char(';', ";"), (Strings{"", ""}));
  EXPECT_EQ(split_at_char(';', ""), (Strings{""}));
  EXPECT_EQ(split_at_char(';', "abc"), (Strings{"abc"}));
}

// The cut falls just after the last forward slash, so folder and base name joined give the path
// again. A backslash is an ordinary character.
TEST(PathUtilities, BaseNameAndFolderPart) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"src/Main", "Main", "src/"},
      {"Main", "Main", ""},
      {"a/b/", "", "a/b/"},
      {"/abs/M.x", "M.x", "/abs/"},
      {"a\\b", "a\\b", ""},
      {"", "", ""},
  };
  for (const auto& [path, base, folder] : cases) {
    EXPECT_EQ(baseName(path), base) << path;
    EXPECT_EQ(folder_part(path), folder) << path;
  }
  EXPECT_EQ(type_info_file_path("src/Main"), "src/Toval System Files/Main.ovt");
  EXPECT_EQ(type_info_file_path("Main"), "Toval System Files/Main.ovt");
  EXPECT_EQ(type_info_file_path("src/"), "src/Toval System Files/.ovt");
}

// One lower-case ".ovi" is removed from the end, so "Main.ovi.ovi" keeps its first. The dot is
// required: "ovi" stays whole.
TEST(ModuleArguments, StripOviExtension) {
  const std::pair<std::string, std::string> cases[] = {
      {"Main.ovi", "Main"}, {"Main.OVI", "Main.OVI"}, {".ovi", ""},   {"Main.ovi.ovi", "Main.ovi"},
      {"ovi", "ovi"},       {"Main", "Main"},         {"M.ovd", "M.ovd"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_ovi_extension(in), out) << in;
  // The module path of a quoted argument.
  EXPECT_EQ(strip_ovi_extension(remove_quotes("\"src/Main.ovi\"")), "src/Main");
}

// Only the exact write forms change. An append form stays as it is, so applying the function twice
// gives the same result as once.
TEST(ModuleArguments, AppendRedirection) {
  EXPECT_EQ(appendRedirection("-RE"), "-RAE");
  EXPECT_EQ(appendRedirection("-RO"), "-RAO");
  EXPECT_EQ(appendRedirection("-RAE"), "-RAE");
  EXPECT_EQ(appendRedirection("-REx"), "-REx");
  EXPECT_EQ(appendRedirection("M"), "M");
}

}  // namespace
}  // namespace ovc
