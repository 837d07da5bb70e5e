// Inputs whose cost once grew faster than they do: each is compiled by the
// real ovc at a size n and at 4n, and the processor time of the larger run
// must stay within about four times that of the smaller (a pass in the
// square of the size takes sixteen times as long). The times are the
// child's own, user and system, so the load of the machine moves them
// little; ctest gives these tests the label "timing". The inputs whose
// memory once grew faster are compared by the child's peak of resident
// memory in the same way, under the label "memory".

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct OvcRun {
  int status = -1;
  std::string out;
  std::string err;
  double seconds = 0;
  // The peak of resident memory, in kilobytes.
  long peak_kb = 0;
  // What ovc listed: standard error, or the case's listing file.
  std::string listing;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs ovc in the folder with the arguments, its output in two files.
OvcRun run_ovc(const fs::path& folder, const std::vector<std::string>& args) {
  const std::string out_path = (folder / "stdout.txt").string();
  const std::string err_path = (folder / "stderr.txt").string();
  std::vector<std::string> words{OVC_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0 || chdir(folder.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  OvcRun run;
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.peak_kb = usage.ru_maxrss;
  run.out = read_file(out_path);
  run.err = read_file(err_path);
  return run;
}

// The files of a generated program: each file's name and text.
using Files = std::vector<std::pair<std::string, std::string>>;

// A scratch folder with the files (the main module M.ovi among them),
// removed with the value.
class ModuleFolder {
 public:
  explicit ModuleFolder(const std::string& text) : ModuleFolder(Files{{"M.ovi", text}}) {}
  explicit ModuleFolder(const Files& files) {
    std::string name = (fs::temp_directory_path() / "ovc-growth-XXXXXX").string();
    if (mkdtemp(name.data()) != nullptr) path_ = name;
    for (const auto& [file, text] : files) std::ofstream(path_ / file) << text;
  }
  ~ModuleFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct Case {
  const char* name;
  std::string (*module)(int32_t n);
  int32_t n;
  std::vector<std::string> options;
  // How what ovc lists on standard error begins; standard output is empty
  // in every case.
  const char* listing_begins;
  // The file of the folder the listing goes to instead, when the options
  // name one; it is appended to, so it is read after the first run and
  // removed before the second.
  const char* listing_file = nullptr;
  // True when the module imports from the library as well as its folder.
  bool with_library = false;
  // The status ovc ends with: 255 when the module has an error.
  int status = 0;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The best of two runs of the module of size n.
OvcRun best_run(const Case& c, int32_t n) {
  const ModuleFolder folder(c.module(n));
  std::vector<std::string> args{"-P", c.with_library ? std::string(".;") + OVC_LIB_DIR : std::string(".")};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back("M");
  OvcRun best = run_ovc(folder.path(), args);
  best.listing = best.err;
  if (c.listing_file != nullptr) {
    best.listing = read_file(folder.path() / c.listing_file);
    fs::remove(folder.path() / c.listing_file);
  }
  const OvcRun again = run_ovc(folder.path(), args);
  best.seconds = std::min(best.seconds, again.seconds);
  return best;
}

// n functions each calling the next, the last the first: one component.
std::string mutually_recursive(int32_t n) {
  std::string s = "module M\n";
  for (int32_t i = 0; i < n; ++i) s += "f" + std::to_string(i) + " x = f" + std::to_string((i + 1) % n) + " x\n";
  return s + "Start = f0 1\n";
}

// n functions with written types, each calling the next, the last the
// first: one component whose written types are all checked against their
// solved instances.
std::string written_types_in_one_component(int32_t n) {
  std::string s = "module M\n";
  for (int32_t i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    s += "f" + k + " :: a -> b\nf" + k + " x = f" + std::to_string((i + 1) % n) + " x\n";
  }
  return s + "Start = 1\n";
}

// n types, each with an instance of one class and a function that uses it.
std::string instance_per_type(int32_t n) {
  std::string s = "module M\nclass C a where\n    c :: a -> Int\n";
  for (int32_t i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    s += ":: T" + k + " = K" + k + "\ninstance C T" + k + " where\n    c _ = " + k + "\nu" + k + " = c K" + k + "\n";
  }
  return s + "Start = u0\n";
}

// One function of n arguments, its type listed.
std::string many_arguments(int32_t n) {
  std::string s = "module M\nf";
  for (int32_t i = 0; i < n; ++i) s += " x" + std::to_string(i);
  return s + " = x0\nStart = 1\n";
}

// The type of each function of classes_and_listed_functions: 128
// arguments of the module's type T.
const std::string& listed_function_type() {
  static const std::string type = [] {
    std::string t = " ::";
    for (int k = 0; k < 128; ++k) t += " T";
    return t + " -> Int";
  }();
  return type;
}

// n classes, and n / 4 functions of many arguments of a type of the
// module, every function listed with its type: each listed argument's type
// is looked for among the dictionaries of its module's classes.
std::string classes_and_listed_functions(int32_t n) {
  std::string s = "module M\n:: T = T\n";
  for (int32_t i = 0; i < n; ++i) s += "class C" + std::to_string(i) + " a :: a\n";
  std::string args;
  for (int k = 0; k < 128; ++k) args += " x" + std::to_string(k);
  for (int32_t i = 0; i < n / 4; ++i) {
    const std::string f = "f" + std::to_string(i);
    s += f + listed_function_type() + "\n" + f + args + " = 1\n";
  }
  return s + "Start = 1\n";
}

// How the types file of classes_and_listed_functions begins.
const std::string& listed_functions_begin() {
  static const std::string begin = "f0" + listed_function_type() + "\nf1" + listed_function_type() + "\n";
  return begin;
}

// A record of n fields and an update of every field.
std::string record_update(int32_t n) {
  std::string s = "module M\n:: R = { f0 :: Int";
  for (int32_t i = 1; i < n; ++i) s += ", f" + std::to_string(i) + " :: Int";
  s += " }\ng r = { r & f0 = 0";
  for (int32_t i = 1; i < n; ++i) s += ", f" + std::to_string(i) + " = " + std::to_string(i);
  return s + " }\nStart = 1\n";
}

// A record of n fields and an update of its first field alone: every other
// field is kept from the variable, one selection of it each.
std::string record_update_of_one_field(int32_t n) {
  std::string s = "module M\n:: R = { f0 :: Int";
  for (int32_t i = 1; i < n; ++i) s += ", f" + std::to_string(i) + " :: Int";
  return s + " }\ng r = { r & f0 = 0 }\nStart = 1\n";
}

// One consumer fused with each of n functions at a call site of its own:
// its memo gets an entry per function, in increasing order.
std::string consumer_fused_with_many_producers(int32_t n) {
  std::string s = "module M\nmapI f [] = []\nmapI f [x:xs] = [f x : mapI f xs]\n";
  for (int32_t i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    s += "g" + k + " x = x\nu" + k + " xs = mapI g" + k + " (mapI g" + k + " xs)\n";
  }
  return s + "Start = u0 [1]\n";
}

// One generic with a case for each of n types: every case is registered
// with the generic's information. Start names nothing defined, so that
// checking ends the run and the registration is much of what it does.
std::string generic_case_per_type(int32_t n) {
  std::string s = "module M\nimport StdGeneric\ngeneric count a :: a -> Int\n";
  for (int32_t i = 0; i < n; ++i) {
    const std::string t = "T" + std::to_string(i);
    s += ":: " + t + " = " + t + "\ncount{|" + t + "|} x = 0\n";
  }
  return s + "Start = nothing\n";
}

// n record types in one cycle, each with a field of the next one's type,
// the last the first's: one group of n type definitions.
std::string record_type_cycle(int32_t n) {
  std::string s = "module M\n";
  for (int32_t i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    s += ":: R" + k + " = { a" + k + " :: R" + std::to_string((i + 1) % n) + ", b" + k + " :: Bool }\n";
  }
  return s + "Start = 1\n";
}

class Growth : public ::testing::TestWithParam<Case> {};

TEST_P(Growth, TimeGrowsLinearly) {
  const Case& c = GetParam();
  const OvcRun small = best_run(c, c.n);
  const OvcRun large = best_run(c, 4 * c.n);
  for (const OvcRun* r : {&small, &large}) {
    EXPECT_EQ(r->status, c.status) << r->err.substr(0, 400);
    EXPECT_EQ(r->out, "");
  }
  EXPECT_EQ(small.listing.rfind(c.listing_begins, 0), 0u) << small.listing.substr(0, 200);
  EXPECT_EQ(large.listing.rfind(c.listing_begins, 0), 0u) << large.listing.substr(0, 200);
  // Four times the work, and twice that again for the noise of a busy
  // machine; a pass in the square of the size takes sixteen times as long.
  EXPECT_LT(large.seconds, 8 * small.seconds + 0.1) << c.n << ": " << small.seconds << " s, " << 4 * c.n << ": "
                                                     << large.seconds << " s";
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Growth,
    ::testing::Values(
        Case{"MutuallyRecursiveFunctions", mutually_recursive, 10000, {"-lt", "-lattr"}, "f0 :: a -> b\nf1 :: a -> b\n"},
        Case{"WrittenTypesInOneComponent", written_types_in_one_component, 2500, {"-lt", "-lattr"},
             "Start :: Int\n"},
        Case{"InstancePerType", instance_per_type, 5000, {"-lt", "-lattr"}, "u0 :: Int\nu1 :: Int\n"},
        Case{"ListedTypeOfManyArguments", many_arguments, 2500, {"-lt"}, "f :: .a .b .c .d .e .f .g .h .a0"},
        Case{"RecordUpdatedWhole", record_update, 10000, {"-lt", "-lattr"}, "g :: R -> R\nStart :: Int\n"},
        Case{"RecordTypesInOneCycle", record_type_cycle, 5000, {"-lt"}, "Start :: .Int\n"},
        Case{"RecordUpdatedInOneField", record_update_of_one_field, 3000, {"-lt", "-lattr"},
             "g :: R -> R\nStart :: Int\n"},
        Case{"ConsumerFusedWithManyProducers", consumer_fused_with_many_producers, 1000, {"-fusion", "-lt"},
             "mapI :: (.a -> .b) [.a] -> [.b]\ng0 :: .a -> .a\nu0 :: [.a] -> [.a]\n"},
        Case{"TypesFileOfManyClassesAndArguments", classes_and_listed_functions, 3000, {"-lat", "-RO", "types.txt"},
             listed_functions_begin().c_str(), "types.txt"},
        Case{"GenericCasePerType", generic_case_per_type, 16000, {}, "Error [M.ovi,", nullptr, true, 255}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// n definition modules in a cycle, each importing the next and declaring a
// function, and a main module importing the first: every module sees the
// declarations of all the others.
Files definition_module_cycle(int32_t n) {
  Files files{{"M.ovi", "module M\nimport D0\nStart = f0 1\n"}};
  for (int32_t i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    files.emplace_back("D" + k + ".ovd", "definition module D" + k + "\nimport D" + std::to_string((i + 1) % n) +
                                             "\nf" + k + " :: Int -> Int\n");
  }
  return files;
}

Files record_type_cycle_module(int32_t n) { return Files{{"M.ovi", record_type_cycle(n)}}; }

// A list denotation of n small integers: a chain of n Cons applications,
// each the last argument of the one before.
Files list_denotation(int32_t n) {
  std::string s = "module M\nStart = [";
  for (int32_t i = 0; i < n; ++i) s += (i == 0 ? "" : ",") + std::to_string(i % 10);
  return Files{{"M.ovi", s + "]\n"}};
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

struct MemoryCase {
  const char* name;
  Files (*program)(int32_t n);
  int32_t n;
  // What each further unit of the input may cost at the peak, in bytes
  // (none when 0): the walks over a list denotation's chain once took a
  // stack frame of several hundred bytes a level, on top of what the
  // phases keep on the heap, 2.1 kB an element in all; typing's tables of a
  // slot for every variable of the component took about 1.34 kB an element
  // before they held only what a type meets and went before the bodies are
  // rewritten (about 1.29 kB), 1.26 kB once a type node no longer
  // held a strict application's strictness in place, and about 1.14 kB
  // once the copies of one instance shared their equal applications and
  // the coercions of a body and the shortcuts of unification gave their
  // storage back as soon as they were done with; about 0.91 kB once the
  // later walks went on along the chain in a loop or with the frame of an
  // application alone, which puts the peak back in typing; about 0.78 kB
  // once the links of the attribute store's trees were numbers in a pool
  // instead of pointers to trees allocated one by one; about 0.69 kB once
  // the fusion walk and the count of variables went along the chain in a
  // loop, which leaves the peak to typing's partition; about 0.58 kB once
  // the check made one node per small literal of a module; about 0.56 kB
  // once typing let go of its chains' shortcuts and its substitution before
  // the attribute store and the partition, the partition's lists stayed
  // short along the chain, three more walks went along it in a loop and
  // case conversion kept the applications that did not change; about 0.52
  // kB once a coercion's types kept their attributes in a word each, a long
  // group of coercions gave back its free pages as it went, and the
  // partition's search took each key off its stack, made its lists as long
  // as they can grow, gave back the pages its stacks came up from and moved
  // the demanded sets through its number table; about 0.48 kB once a
  // coercion kept its position and flag in one word, the partition's
  // frames were their low numbers alone and the pool of coercion trees kept
  // its freed trees in a list through themselves; about 0.45 kB once a type
  // node was 80 bytes, a coercion kept both its attributes in one word, the
  // free pages under the attribute store went back before it was made and
  // the copies of instances that own their lists were destroyed by blocks
  // (a type node went back to 88 bytes after); about 0.43 kB once a
  // coercion tree was its node alone, in three words of 32 bits; about
  // 0.41 kB once a strict application held its strictness by a number in
  // the padding of its constructor reference, which made every type node
  // 80 bytes again, and the copies of instances lay in chunks of type
  // nodes, with no word kept for each that owns its list; about 0.33 kB
  // once the instances of a list of literals bound their element to the
  // literals' type, with no temporary variable's node made for each;
  // about 0.30 kB once the coercions of such a list's heads were kept by
  // number and the copies of its inner instances went with the coercions;
  // about 0.24 kB once the coercions of its tails were kept by number too
  // and those copies went with the walk of the list.
  double max_bytes_per_unit = 0;
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }

OvcRun run_program(const MemoryCase& c, int32_t n) {
  const ModuleFolder folder(c.program(n));
  return run_ovc(folder.path(), {"-P", ".", "M"});
}

class PeakMemoryGrowth : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(PeakMemoryGrowth, PeakGrowsLinearly) {
  const MemoryCase& c = GetParam();
  const OvcRun small = run_program(c, c.n);
  const OvcRun large = run_program(c, 4 * c.n);
  for (const OvcRun* r : {&small, &large}) {
    EXPECT_EQ(r->status, 0) << r->err.substr(0, 400);
    EXPECT_EQ(r->out, "");
    EXPECT_EQ(r->err, "");
  }
  // The process's own memory counts in both runs, so four times the input
  // takes less than four times the memory; memory in the square of the
  // input takes about sixteen times as much at these sizes.
  EXPECT_LT(large.peak_kb, 6 * small.peak_kb) << c.n << ": " << small.peak_kb << " kB, " << 4 * c.n << ": "
                                              << large.peak_kb << " kB";
  // Under the sanitizers every block is padded and freed memory is kept
  // aside, so what a unit costs there says nothing of the compiler's own.
  if (c.max_bytes_per_unit > 0 && !kSanitized) {
    const double per_unit = 1024.0 * static_cast<double>(large.peak_kb - small.peak_kb) / (3.0 * c.n);
    EXPECT_LT(per_unit, c.max_bytes_per_unit) << c.n << ": " << small.peak_kb << " kB, " << 4 * c.n << ": "
                                              << large.peak_kb << " kB";
  }
}

// A generic derived for a type of n constructors: its conversion's
// component has about 6n^2 attribute variables, one for every attributed
// part of the lifted copies of the sums' types.
std::string derived_generic(int32_t n) {
  std::string s = "module M\nimport StdGeneric\ngeneric gc a :: a -> Int\ngc{|Int|} x = 1\ngc{|UNIT|} UNIT = 0\n";
  s += "gc{|PAIR|} fx fy (PAIR x y) = fy y\ngc{|EITHER|} fl fr (LEFT l) = fl l\n";
  s += "gc{|EITHER|} fl fr (RIGHT r) = fr r\ngc{|CONS|} f (CONS x) = f x\n:: T = C0 Int";
  for (int32_t i = 1; i < n; ++i) s += " | C" + std::to_string(i) + " Int";
  return s + "\nderive gc T\nStart = gc{|*|} (C0 1)\n";
}

// Memory in the square of the constructors, but not much of it for each
// attribute variable: the lifted copies were once all made as nodes, about
// 77 bytes for each, beside the store (about 130 bytes in all); each is
// now lifted only where a coercion reads it, and the store and the
// partition took about 60, about 45 once a leaf of the store was held in
// the link above it (most sets hold one to three keys), about 42 once a
// large component's partition kept its demanded sets in 8 bytes while its
// search runs, about 37 once every slot of the store and of the groups'
// sets was 8 bytes and the partition's members went as the groups' sets
// are made, about 34 once a large component's search kept its numbers in
// the offered slots it had read, about 31 once its groups' sets were made
// in its demanded table and its members listed only for groups of
// several, about 28 once the index of a deep set kept its last leaf alone
// while the keys come in one stretch, and take about 27 since a set of three
// keys lies in a pair of 8 bytes, an emptied pool gives its pages back and
// an index keeps its nodes' numbers alone.
TEST(PeakMemoryGrowthOfTheSquare, DerivedGenericOfManyConstructors) {
  constexpr int32_t n = 300;
  auto run = [](int32_t k) {
    const ModuleFolder folder(Files{{"M.ovi", derived_generic(k)}});
    return run_ovc(folder.path(), {"-P", std::string(".;") + OVC_LIB_DIR, "M"});
  };
  const OvcRun small = run(n);
  const OvcRun large = run(2 * n);
  for (const OvcRun* r : {&small, &large}) {
    EXPECT_EQ(r->status, 0) << r->err.substr(0, 400);
    EXPECT_EQ(r->out, "");
    EXPECT_EQ(r->err, "");
  }
  if (kSanitized) return;
  const double attributes = 6.0 * (4.0 * n * n - 1.0 * n * n);
  const double per_attribute = 1024.0 * static_cast<double>(large.peak_kb - small.peak_kb) / attributes;
  EXPECT_LT(per_attribute, 31.0) << n << ": " << small.peak_kb << " kB, " << 2 * n << ": " << large.peak_kb
                                 << " kB";
}

INSTANTIATE_TEST_SUITE_P(Inputs, PeakMemoryGrowth,
                         ::testing::Values(MemoryCase{"DefinitionModuleCycle", definition_module_cycle, 500},
                                           MemoryCase{"RecordTypesInOneCycle", record_type_cycle_module, 2000},
                                           MemoryCase{"ListDenotation", list_denotation, 25000, 264}),
                         [](const ::testing::TestParamInfo<MemoryCase>& info) { return std::string(info.param.name); });

}  // namespace
