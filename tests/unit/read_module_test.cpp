// The module reader's choice of syntax by the module's name.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "altsyntax/parse.h"
#include "core/predef.h"
#include "ide_peer.h"

namespace ovc {
namespace {

TEST(ReadModule, TheNameDecidesTheSyntax) {
  const std::string dir = test::make_scratch_folder();
  ASSERT_FALSE(dir.empty());
  // Files of both kinds exist for every name, so only the choice of reader
  // decides what happens.
  for (const char* name : {"_", "A_", "A_b", "AB_", "a"}) {
    std::ofstream(dir + "/" + name + ".ovi") << "module " << name << "\n";
    std::ofstream(dir + "/" + name + ".ovd") << "definition module " << name << "\n";
  }
  // What the reader of the alternative syntax takes: its header names the
  // module without the final underscore.
  for (const char* name : {"A", "AB"}) std::ofstream(dir + "/" + name + "_.ovd") << "module " << name << " where\n";
  Arena names;
  struct Case {
    std::string name;
    bool implementation;
    Position position;
    bool ok;
    bool native;  // read by the native reader
    std::string errors;
  };
  const std::string missing = " could not be imported\n";
  const Case cases[] = {
      // "_" is no name the native header accepts, but the native reader
      // opened its ".ovi" file.
      {"_", true, NoPos{}, false, true, "Error [_.ovi,1]: incorrect module header\n"},
      {"a", false, NoPos{}, true, true, ""},
      {"A_b", true, NoPos{}, true, true, ""},
      {"A_", true, NoPos{}, true, false, ""},
      {"AB_", false, LinePos{names.name("X.ovi"), 3}, true, false, ""},
      {"Z_", true, NoPos{}, false, false, "Error : Z_.ovd" + missing},
      {"Z_", false, LinePos{names.name("X.ovi"), 3}, false, false, "Error [X.ovi,3]: Z_.ovd" + missing},
      {"Z_", false, Position(names, FunPos{names.name("X.ovi"), 4, names.name("f")}), false, false,
       "Error [X.ovi,4,f]: Z_.ovd" + missing},
  };
  PredefinedIdents predefined;
  SymbolHeap heap;
  init_identifiers(predefined, heap);
  HashTable table = newHashTable(std::move(heap));
  SearchPaths search;
  search.sp_paths = {dir + "/"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ident id = putIdentInHashTable(c.name, IC_Module{}, table).boxed_ident;
    File errors = File::memory();
    Arena arena;
    set_hash_table_mark(table, 7);
    const FileTimeFunction no_time;
    ReaderContext rc{table, search, no_time, true, errors, arena, predefined};
    ReadModuleResult r = read_module(id, c.position, c.implementation, rc);
    EXPECT_EQ(errors.contents(), c.errors);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_TRUE(r.module.mod_name.id_info.sameCell(id.id_info));
    if (c.native || c.ok) {
      // Both readers leave the mark at 0.
      EXPECT_EQ(table.hte_mark, 0);
    } else {
      // A module of the alternative syntax that is not found is not read.
      EXPECT_EQ(r.module.mod_kind, MK_None);
      EXPECT_EQ(r.module.mod_modification_time, "");
      EXPECT_TRUE(r.module.mod_defs.empty());
      EXPECT_EQ(table.hte_mark, 7);
    }
    if (!c.native && c.ok) {
      // Read from its one file, with the implicit import only.
      EXPECT_EQ(r.module.mod_kind, MK_Module);
      EXPECT_EQ(r.module.mod_defs.size(), 1u);
    }
  }
  EXPECT_FALSE(is_alternative_syntax_name(""));
  EXPECT_FALSE(is_alternative_syntax_name("_"));
  EXPECT_TRUE(is_alternative_syntax_name("__"));
  test::remove_tree(dir);
}

}  // namespace
}  // namespace ovc
