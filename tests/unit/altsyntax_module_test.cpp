// The frame of an alternative-syntax module: the search for its one file
// and the time it takes, the header and imports, the implicit import of
// the prelude, the marks of the names it enters, and the first-error rule
// with the warnings of an implementation module.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "altsyntax/parse.h"
#include "core/predef.h"
#include "ide_peer.h"

namespace ovc {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The mark of the entry of the name in any name space; -1 when there is
// none.
int32_t mark_of(const std::string& name, HashTable& table) {
  int32_t found = -1;
  auto walk = [&](auto&& self, HashTableEntry e) -> void {
    if (e == nullptr) return;
    if (e->hte_ident.id_name.view() == name) found = e->hte_mark();
    self(self, e->hte_left());
    self(self, e->hte_right());
  };
  for (HashTableEntry e : hash_table_buckets(table)) walk(walk, e);
  return found;
}

// The modules imported by the definitions, with their lines ("-" for none).
std::string imports_of(const ParsedModule& m) {
  std::string out;
  for (const ParsedDefinition* d : m.mod_defs) {
    const auto* import = std::get_if<PD_Import>(d);
    if (import == nullptr) {
      out += "? ";
      continue;
    }
    for (const Import& i : (*import)->imports) {
      out += i.import_module.id_name.str();
      const auto lp = i.import_pos.line_pos();
      out += lp ? "@" + std::string(lp->file_name.view()) + ":" + std::to_string(lp->line) : "@-";
      if (!i.import_symbols.empty()) out += "(...)";
      out += " ";
    }
  }
  return out;
}

class AltModule : public ::testing::Test {
 protected:
  AltModule() : table_(newHashTable(SymbolHeap())) {}

  ReadModuleResult read(const std::string& name, const std::string& text, bool implementation) {
    errors_ = File::memory();
    return read_alt_module_text(name, text, "the time", implementation, table_, errors_, arena_, predefined_);
  }

  PredefinedIdents predefined_;
  HashTable table_;
  Arena arena_;
  File errors_ = File::memory();
};

TEST_F(AltModule, HeaderImportsAndTheImplicitImport) {
  struct Case {
    std::string name;
    std::string text;
    bool ok;
    std::string imports;
    std::string errors;
  };
  const Case cases[] = {
      {"M_", "module M where\nimport A\nimport qualified B hiding (f, (+), T)\nimport C (g, T)\n", true,
       "Prelude_@- A_@M_.ovd:2 B_@M_.ovd:3 C_@M_.ovd:4 ", "Parse warning [M_.ovd,3;18]: keyword qualified ignored\n"},
      // The prelude itself imports what it builds on.
      {"Prelude_", "module Prelude where\n", true, "PreludeBuiltin@- ", ""},
      {"M_", "module M where\n", true, "Prelude_@- ", ""},
      // Without a header the body brings its braces.
      {"M_", "{ import A; import B }", true, "Prelude_@- A_@M_.ovd:1 B_@M_.ovd:1 ", ""},
      // An import written with the underscore names a native module.
      {"M_", "module M where\nimport N_\n", true, "Prelude_@- N@M_.ovd:2 ", ""},
      // The export list is read for its form only.
      {"M_", "module M (x, T(..), C(a, b), module K, (+), (:+), ) where\n", true, "Prelude_@- ", ""},
      {"M_", "module M ( ) where\n", true, "Prelude_@- ", ""},
      // Two errors: the first is written.
      {"M_", "module M (x where\nimport 1\n", false, "Prelude_@- ",
       "Parse error [M_.ovd,2;1]: ) expected instead of where\n"},
      // A warning, then an error, both written for an implementation
      // module.
      {"M_", "module M where\nimport qualified B\nimport C ( 1 )\n", false, "Prelude_@- B_@M_.ovd:2 C_@M_.ovd:3 ",
       "Parse warning [M_.ovd,2;18]: keyword qualified ignored\n"
       "Parse error [M_.ovd,3;14]: ident expected instead of integer 1\n"},
      // An import after the first declaration ends the list; a line that
      // is no declaration ends the declarations.
      {"M_", "module M where\nimport A\nx\nimport B\n", false, "Prelude_@- A_@M_.ovd:2 ",
       "Parse error [M_.ovd,4;8]: end of file expected instead of import\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ReadModuleResult r = read(c.name, c.text, true);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(imports_of(r.module), c.imports);
    EXPECT_EQ(errors_.contents(), c.errors);
    EXPECT_EQ(r.module.mod_kind, MK_Module);
    EXPECT_EQ(r.module.mod_modification_time, "the time");
    // The module keeps the name it was looked for under.
    EXPECT_EQ(r.module.mod_name.id_name.str(), c.name);
  }
}

TEST_F(AltModule, DefinitionModulesWriteNoWarnings) {
  const std::string text = "module M where\nimport qualified B\nimport Data.C\nimport C ( 1 )\n";
  ReadModuleResult r = read("M_", text, false);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(errors_.contents(), "Parse error [M_.ovd,4;14]: ident expected instead of integer 1\n");
  r = read("M_", "module M where\nimport qualified B\nimport Data.C\n", false);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(errors_.contents(), "");
  EXPECT_EQ(imports_of(r.module), "Prelude_@- B_@M_.ovd:2 C_@M_.ovd:3 ");
}

TEST_F(AltModule, NamesCarryTheMarkOfTheirModule) {
  set_hash_table_mark(table_, 5);
  read("M_", "module M where\nimport A\n", true);
  EXPECT_EQ(table_.hte_mark, 0);
  EXPECT_EQ(mark_of("A_", table_), 1);
  read("D_", "module D where\nimport E\n", false);
  EXPECT_EQ(table_.hte_mark, 0);
  EXPECT_EQ(mark_of("E_", table_), 0);
  // A module without a header enters "main".
  read("W_", "{ import F }", true);
  EXPECT_EQ(mark_of("main", table_), 1);
}

TEST_F(AltModule, LeftOverTokensAfterTheModule) {
  ReadModuleResult r = read("M_", "module M where { import A } import B\n", true);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(errors_.contents(), "Parse error [M_.ovd,1;36]: end of file expected instead of import\n");
  EXPECT_EQ(imports_of(r.module), "Prelude_@- A_@M_.ovd:1 ");
}

// The search for the one file of a module, in folders made for each case.
class AltModuleFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::make_scratch_folder();
    ASSERT_FALSE(dir_.empty());
    for (const char* sub : {"a", "b", "c"}) std::filesystem::create_directory(dir_ + "/" + sub);
    predefined_ = std::make_unique<PredefinedIdents>();
    SymbolHeap heap;
    init_identifiers(*predefined_, heap);
    table_ = std::make_unique<HashTable>(newHashTable(std::move(heap)));
  }
  void TearDown() override { test::remove_tree(dir_); }

  void write(const std::string& path, const std::string& text) { std::ofstream(dir_ + "/" + path) << text; }
  bool exists(const std::string& path) const { return std::filesystem::exists(dir_ + "/" + path); }

  // Reads M_; the result's time, or "not found: " and the message.
  std::string read(const SearchPaths& paths, bool implementation, const FileTimeFunction& time) {
    File errors = File::memory();
    Arena arena;
    const Ident id = putIdentInHashTable("M_", IC_Module{}, *table_).boxed_ident;
    ReaderContext rc{*table_, paths, time, true, errors, arena, *predefined_};
    ReadModuleResult r = read_module(id, NoPos{}, implementation, rc);
    if (r.module.mod_kind == MK_None) return "not found: " + errors.contents();
    return r.module.mod_modification_time;
  }
  // A time that names the file it is of, for a file that exists.
  FileTimeFunction named_times() const {
    return [](const std::string& path) { return std::filesystem::exists(path) ? "time of " + path : std::string(); };
  }
  std::string folder(const char* sub) const { return dir_ + "/" + sub + "/"; }

  std::string dir_;
  std::unique_ptr<PredefinedIdents> predefined_;
  std::unique_ptr<HashTable> table_;
};

TEST_F(AltModuleFile, FoldersInOrderAndLocationsFirst) {
  const std::string text = "module M where\n";
  write("b/M_.ovd", text);
  const SearchPaths two_folders{{}, {folder("a"), folder("b")}};
  EXPECT_EQ(read(two_folders, false, named_times()), "time of " + folder("b") + "M_.ovd");
  // A location that names the file is the only place looked at.
  const SearchPaths wrong_location{{{"M_.ovd", folder("c")}}, {folder("b")}};
  EXPECT_EQ(read(wrong_location, false, named_times()), "not found: Error : M_.ovd could not be imported\n");
  const SearchPaths two_locations{{{"M_.ovd", folder("c")}, {"M_.ovd", folder("b")}}, {}};
  EXPECT_EQ(read(two_locations, false, named_times()), "not found: Error : M_.ovd could not be imported\n");
  const SearchPaths right_location{{{"X_.ovd", folder("c")}, {"M_.ovd", folder("b")}}, {folder("a")}};
  EXPECT_EQ(read(right_location, false, named_times()), "time of " + folder("b") + "M_.ovd");
  // A folder name is a plain prefix of the file name.
  write("srcM_.ovd", text);
  const SearchPaths no_separator{{}, {dir_ + "/src"}};
  EXPECT_EQ(read(no_separator, false, named_times()), "time of " + dir_ + "/srcM_.ovd");
  EXPECT_EQ(read(SearchPaths{}, false, named_times()), "not found: Error : M_.ovd could not be imported\n");
}

TEST_F(AltModuleFile, AnImplementationModuleTakesTheTimeOfItsImplementationFile) {
  write("a/M_.ovd", "module M where\n");
  const SearchPaths paths{{}, {folder("a")}};
  // As a definition module: the time of the source, and no file made.
  EXPECT_EQ(read(paths, false, named_times()), "time of " + folder("a") + "M_.ovd");
  EXPECT_FALSE(exists("a/M_.ovi"));
  // As an implementation module: an empty implementation file is made
  // beside it, and its time is the module's.
  EXPECT_EQ(read(paths, true, named_times()), "time of " + folder("a") + "M_.ovi");
  ASSERT_TRUE(exists("a/M_.ovi"));
  EXPECT_EQ(read_file(folder("a") + "M_.ovi"), "");
  // Found the next time, and left as it is.
  write("a/M_.ovi", "kept");
  EXPECT_EQ(read(paths, true, named_times()), "time of " + folder("a") + "M_.ovi");
  EXPECT_EQ(read_file(folder("a") + "M_.ovi"), "kept");
  // A time that cannot be taken never empties an existing file.
  EXPECT_EQ(read(paths, true, FileTimeFunction()), "");
  EXPECT_EQ(read_file(folder("a") + "M_.ovi"), "kept");
}

}  // namespace
}  // namespace ovc
