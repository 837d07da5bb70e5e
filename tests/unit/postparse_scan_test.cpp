// Definition collection as a phase: which definition modules are read, in
// which order, what is reported about them, how the functions of the main
// module and of its definition module are numbered, and the hash-table
// marks.

#include <gtest/gtest.h>

#include "collect_helpers.h"
#include "parse_dump.h"
#include "core/syntax_print.h"
#include "parser/parse_original.h"
#include "platform/file.h"

namespace ovc::test {
namespace {

std::vector<std::string> moduleNames(const std::vector<ScannedModule>& ms) {
  std::vector<std::string> out;
  for (const ScannedModule& m : ms) out.push_back(m.mod_name.id_name.str() + (m.mod_kind == MK_None ? "?" : ""));
  return out;
}

using Strings = std::vector<std::string>;

TEST(Imports, AreReadOnceEachDepthFirstThroughACycle) {
  CollectFixture fx;
  fx.write("M.ovi", "module M\nimport A, B\nf = 1\n");
  fx.write("A.ovd", "definition module A\nimport C, B\n");
  fx.write("C.ovd", "definition module C\nimport A\n");
  fx.write("B.ovd", "definition module B\nimport C, A\n");
  ScanModuleResult r = fx.scan("M");
  EXPECT_TRUE(r.ok) << fx.errors();
  EXPECT_EQ(fx.errors(), "");
  EXPECT_EQ(fx.opened(), (Strings{"M.ovi", "A.ovd", "C.ovd", "B.ovd"}));
  EXPECT_EQ(moduleNames(r.ovd_modules), (Strings{"A", "C", "B"}));
  EXPECT_EQ(r.ovd_modules[0].mod_imports.size(), 2u);
  EXPECT_EQ(r.ovd_modules[0].mod_modification_time, "stamp");
}

TEST(Imports, AModuleThatCannotBeFoundIsReportedOnceAndTakesAPlaceholder) {
  CollectFixture fx;
  fx.write("M.ovi", "module M\nimport A, Nope\n");
  fx.write("A.ovd", "definition module A\nimport Nope\n");
  ScanModuleResult r = fx.scan("M");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(fx.errors(), "Error [A.ovd,2]: Nope.ovd could not be imported\n");
  EXPECT_EQ(moduleNames(r.ovd_modules), (Strings{"A", "Nope?"}));
  EXPECT_TRUE(r.ovd_modules[1].mod_defs.def_types.empty());
  EXPECT_EQ(r.ovd_modules[1].mod_modification_time, "");
}

TEST(Imports, ADefinitionModuleThatDoesNotParseIsNotCollected) {
  CollectFixture fx;
  fx.write("M.ovi", "module M\nimport A, B\n");
  fx.write("A.ovd", "definition module A\n:: T = \n");
  fx.write("B.ovd", "definition module B\nimport A\nf :: Int\n");
  ScanModuleResult r = fx.scan("M");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(moduleNames(r.ovd_modules), (Strings{"A?", "B"}));
  EXPECT_EQ(fx.opened(), (Strings{"M.ovi", "A.ovd", "B.ovd"}));
  EXPECT_EQ(r.ovd_modules[1].mod_defs.def_funtypes.size(), 1u);
}

TEST(Imports, AProgramModuleImportedBackIsReportedAtEachImport) {
  CollectFixture fx;
  fx.write("M.ovi", "module M\nimport A, B\n");
  fx.write("A.ovd", "definition module A\nimport M\n");
  fx.write("B.ovd", "definition module B\n\nimport M\n");
  ScanModuleResult r = fx.scan("M");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(fx.errors(),
            "Error [A.ovd,2]: main module 'M' does not have a definition module.\n"
            "Error [B.ovd,3]: main module 'M' does not have a definition module.\n");
  // Nothing is read for M, and its placeholder is not handed on.
  EXPECT_EQ(fx.opened(), (Strings{"M.ovi", "A.ovd", "B.ovd"}));
  EXPECT_EQ(moduleNames(r.ovd_modules), (Strings{"A", "B"}));
  ASSERT_TRUE(r.main_ovd.has_value());
  EXPECT_EQ(r.main_ovd->mod_kind, MK_None);
  EXPECT_EQ(r.main_ovd_cache_index, -1);
}

TEST(Imports, ModulesInTheCacheAreNotRead) {
  CollectFixture fx;
  fx.write("M.ovi", "module M\nimport A, B\n");
  fx.write("A.ovd", "definition module A\nimport B\n");
  fx.write("B.ovd", "definition module B\n");
  ScanModuleResult r = fx.scan("M", false, {fx.moduleIdent("X"), fx.moduleIdent("A")});
  EXPECT_TRUE(r.ok) << fx.errors();
  EXPECT_EQ(fx.opened(), (Strings{"M.ovi", "B.ovd"}));
  EXPECT_EQ(moduleNames(r.ovd_modules), (Strings{"B"}));
}

// ---------------------------------------------------------------------------
// The main module's own definition module

TEST(MainDefinitionModule, InTheCacheItIsNotReadAgain) {
  CollectFixture fx;
  fx.write("M.ovi", "implementation module M\nimport A\nf x = x\n");
  fx.write("M.ovd", "definition module M\n");
  fx.write("A.ovd", "definition module A\nimport M\n");
  ScanModuleResult r = fx.scan("M", false, {fx.moduleIdent("Z"), fx.moduleIdent("M")});
  EXPECT_TRUE(r.ok) << fx.errors();
  EXPECT_FALSE(r.main_ovd.has_value());
  EXPECT_EQ(r.main_ovd_cache_index, 1);
  EXPECT_EQ(fx.opened(), (Strings{"M.ovi", "A.ovd"}));
}

TEST(MainDefinitionModule, ThatCannotBeFoundFailsWithAPlaceholder) {
  CollectFixture fx;
  fx.write("M.ovi", "implementation module M\nf x = x\n");
  ScanModuleResult r = fx.scan("M");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(fx.errors(), "Error : M.ovd could not be imported\n");
  ASSERT_TRUE(r.main_ovd.has_value());
  EXPECT_EQ(r.main_ovd->mod_kind, MK_None);
  EXPECT_EQ(r.main_ovd->mod_name.id_name.str(), "M");
  EXPECT_EQ(r.main_ovd_cache_index, -1);
}

TEST(MainDefinitionModule, IsReadFirstAndItsImportsBeforeTheMainModules) {
  CollectFixture fx;
  fx.write("M.ovi", "implementation module M\nimport B, M\nf x = x\n");
  fx.write("M.ovd", "definition module M\nimport A\nf :: Int -> Int\n");
  fx.write("A.ovd", "definition module A\nimport M\n");
  fx.write("B.ovd", "definition module B\n");
  ScanModuleResult r = fx.scan("M");
  EXPECT_TRUE(r.ok) << fx.errors();
  EXPECT_EQ(fx.opened(), (Strings{"M.ovi", "M.ovd", "A.ovd", "B.ovd"}));
  // The main module's definition module is handed on by itself.
  EXPECT_EQ(moduleNames(r.ovd_modules), (Strings{"A", "B"}));
  ASSERT_TRUE(r.main_ovd.has_value());
  EXPECT_EQ(r.main_ovd->mod_kind, MK_Module);
  EXPECT_EQ(r.main_ovd->mod_defs.def_funtypes.size(), 1u);
  EXPECT_EQ(r.main_ovd->mod_modification_time, "stamp");
}

TEST(MainDefinitionModule, AMessageInItIsNotLostWhenItsImportsAreRead) {
  // See Note [The ok flag of the main module's own definition module].
  CollectFixture fx;
  fx.write("M.ovi", "implementation module M\nh = 1\n");
  fx.write("M.ovd", "definition module M\nimport A\nh :: Int\nh :== 1\n");
  fx.write("A.ovd", "definition module A\n");
  ScanModuleResult r = fx.scan("M");
  EXPECT_EQ(fx.errors(), "Error [M.ovd,3,h]: function body not allowed in definition module.\n");
  EXPECT_FALSE(r.ok);
}

TEST(DefinitionModules, ATypedSpecificationAloneIsTheExportedForm) {
  CollectFixture fx;
  fx.write("M.ovi", "module M\nimport A\n");
  fx.write("A.ovd", "definition module A\nf :: Int -> Int\n(+++) infixl 6 :: Int Int -> Int\n");
  ScanModuleResult r = fx.scan("M");
  EXPECT_TRUE(r.ok) << fx.errors();
  ASSERT_EQ(r.ovd_modules.size(), 1u);
  const auto& types = r.ovd_modules[0].mod_defs.def_funtypes;
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(types[1].ft_symb.id_name.str(), "+++");
  EXPECT_EQ(types[1].ft_arity, 2);
  EXPECT_TRUE(std::holds_alternative<Prio>(types[1].ft_priority));
}

// The specialisations a definition module's type specification lists reach
// its function type, one substitution group each; a specification without
// them, and one in a class, have none.
TEST(DefinitionModules, SpecialisationsOfATypeSpecificationReachItsFunctionType) {
  CollectFixture fx;
  fx.write("M.ovi", "module M\nimport A\n");
  fx.write("A.ovd",
           "definition module A\nf :: a -> a special\n  a = Int\n  a = Bool\ng :: a -> a\n"
           "h :: a b -> a special a = Int, b = Char\nclass C a where\n  m :: a -> a\n");
  ScanModuleResult r = fx.scan("M");
  ASSERT_TRUE(r.ok) << fx.errors();
  ASSERT_EQ(r.ovd_modules.size(), 1u);
  const auto& types = r.ovd_modules[0].mod_defs.def_funtypes;
  ASSERT_EQ(types.size(), 3u);
  struct Expected {
    const char* name;
    int groups;  // -1: SP_None
  };
  const Expected expected[] = {{"f", 2}, {"g", -1}, {"h", 1}};
  for (size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(types[i].ft_symb.id_name.str(), expected[i].name);
    const auto* parsed = std::get_if<SP_ParsedSubstitutions>(&types[i].ft_specials);
    if (expected[i].groups < 0) {
      EXPECT_TRUE(std::holds_alternative<SP_None>(types[i].ft_specials)) << expected[i].name;
    } else {
      ASSERT_NE(parsed, nullptr) << expected[i].name;
      EXPECT_EQ(static_cast<int>(parsed->substitutions.size()), expected[i].groups) << expected[i].name;
    }
  }
  ASSERT_EQ(r.ovd_modules[0].mod_defs.def_members.size(), 1u);
}

TEST(DefinitionModules, AnInstanceWithMemberFunctionsIsReported) {
  // The parser does not read members of instances in a definition module,
  // so the definitions of an implementation module are collected as those
  // of a definition module.
  CollectFixture fx;
  Ident m = fx.moduleIdent("M");
  OpenedScanner opened{scanner_from_text("M.ovd", "module M\nclass C a where\n  g :: a -> a\ninstance C Int where\n"
                                                  "  g x = x\ninstance C Bool where\n  g :: Bool -> Bool\n"),
                       ""};
  ParseModuleResult parsed =
      parse_opened_module(std::move(opened), m, true, fx.table(), true, fx.errorFile(), fx.arena(), fx.predefined());
  ASSERT_TRUE(parsed.ok) << fx.errors();
  CollectAdmin admin{ParseErrorAdmin{fx.errorFile(), true}, 0, {}, fx.table(), &fx.arena(), &fx.predefined()};
  ReorganisedDefinitions r = reorganiseDefinitions(false, false, parsed.module.mod_defs, admin);
  EXPECT_FALSE(admin.cadm_error_admin.pea_ok);
  // The members of the second instance are reported before the first
  // instance: an instance reports after everything that follows it.
  EXPECT_EQ(fx.errors(),
            "Error [M.ovd,7,g]: function body expected.\n"
            "Error [M.ovd,4]: instance specifications of members not allowed.\n");
  ASSERT_EQ(r.collected.def_instances.size(), 2u);
  EXPECT_TRUE(r.collected.def_instances[0].pi_members.empty());
}

// ---------------------------------------------------------------------------
// Numbering of the new functions

TEST(Numbering, MacrosFollowTheLocalFunctionsOfFunctionsAndMacros) {
  CollectFixture fx;
  ScanModuleResult r = fx.scanText(
      "module M\n"
      "class C a where\n  g :: a -> a\n"
      "f x = x\n"
      "m1 x :== [e \\\\ e <- x]\n"
      "instance C Int where\n  g x = \\y -> y\n"
      "c2 = \\z -> z\n");
  ASSERT_TRUE(r.ok) << fx.errors();
  EXPECT_EQ(dumpFunDefs(r.functions),
            "[0] f/1 FK_Function @M.ovi:4:f\n"
            "  f x\n"
            "    = x\n"
            "[1] c2/0 FK_Function @M.ovi:8:c2\n"
            "  c2\n"
            "    = (let1 {2..3} in \\;8;6)\n"
            "[2] \\;8;6/1 FK_Function True @M.ovi:8:\\;8;6\n"
            "  \\;8;6 z\n"
            "    = z\n"
            "[3] c;5;13/1 FK_Function True @M.ovi:5\n"
            "  c;5;13 g_l;5;18\n"
            "    = (case g_c1;5;18 g_l;5;18 of\n"
            "        (_Cons g_h;5;18 g_t;5;18)\n"
            "          # e = g_h;5;18\n"
            "          = (_Cons e (c;5;13 g_t;5;18))\n"
            "        _\n"
            "          = _Nil)\n"
            "[4] m1/1 FK_Macro @M.ovi:5:m1\n"
            "  m1 x\n"
            "    = (let1 {3..4} in (c;5;13 x))\n"
            "[5] \\;7;9/1 FK_Function True @M.ovi:7:\\;7;9\n"
            "  \\;7;9 y\n"
            "    = y\n");
  const auto& d = r.main_module.mod_defs;
  EXPECT_EQ(d.def_macro_indices.ir_from, 4);
  EXPECT_EQ(d.def_macro_indices.ir_to, 5);
  // The instance's member refers to the lambda made for it.
  ASSERT_EQ(d.def_instances.size(), 1u);
  EXPECT_EQ(dumpFunDefs(d.def_instances[0].pi_members),
            "[0] g/1 FK_Function @M.ovi:7:g\n"
            "  g x\n"
            "    = (let1 {5..6} in \\;7;9)\n");
}

// The types, constructors, members and instances of a module, printed.
std::string dumpTypes(const ReorganisedDefinitions& r) {
  File f = File::memory();
  for (const FunDef& fd : r.functions)
    if (fd.fun_type) f << fd.fun_symb << " :: " << *fd.fun_type << "\n";
  const CollectedDefinitions<CollectedInstance>& d = r.collected;
  for (const CheckedTypeDef& td : d.def_types) {
    f << td.td_name;
    for (const ATypeVar& v : td.td_args) f << " " << v;
    f << "\n";
  }
  for (const ConsDef& c : d.def_constructors) f << c.cons_symb << " :: " << *c.cons_type << "\n";
  for (const SelectorDef& s : d.def_selectors) f << s.sd_symb << " :: " << *s.sd_type << "\n";
  for (const MemberDef& m : d.def_members) f << m.me_symb << " :: " << m.me_type << "\n";
  for (const CollectedInstance& ci : d.def_instances) {
    f << ci.pi_class;
    for (const Type* t : ci.pi_types) f << " " << t;
    f << " | " << ci.pi_context.size() << "\n";
  }
  return f.contents();
}

// scan_module moves what the parsed definitions hold into the collected
// ones; reorganiseDefinitions, given definitions its caller keeps, copies.
// Both give the same definitions, and the copy leaves the parsed ones whole.
TEST(Reorganisation, TakingTheParsedDefinitionsGivesWhatCopyingThemGives) {
  const std::string text =
      "module M\n"
      ":: Tree a = Leaf | Node !(Tree a) a (Tree a)\n"
      ":: Point b = { px :: !b, py :: [b] }\n"
      "class C a where\n  g :: a -> a\n"
      "instance C (Tree a) | C a where\n  g x = x\n"
      "depth :: (Tree a) Int -> Int\n"
      "depth t n = n\n";
  CollectFixture fx;
  OpenedScanner opened{scanner_from_text("M.ovi", text), ""};
  ParseModuleResult parsed = parse_opened_module(std::move(opened), fx.moduleIdent("M"), true, fx.table(), true,
                                                 fx.errorFile(), fx.arena(), fx.predefined());
  ASSERT_TRUE(parsed.ok) << fx.errors();
  CollectAdmin admin{ParseErrorAdmin{fx.errorFile(), true}, 0, {}, fx.table(), &fx.arena(), &fx.predefined()};
  const std::string copied = dumpTypes(reorganiseDefinitions(true, false, parsed.module.mod_defs, admin));
  EXPECT_EQ(dumpTypes(reorganiseDefinitions(true, false, parsed.module.mod_defs, admin)), copied);
  EXPECT_EQ(copied,
            "depth :: [[],[]]0 [Tree.-1M:-1 [a<0>] , Int]  -> Int\n"
            "Tree a<0>\n"
            "Point b<0>\n"
            "Leaf :: [[],[]]0 ### EMPTY ###\n"
            "Node :: [[],[]]1 [Tree.-1M:-1 [a<0>] , a<0>, Tree.-1M:-1 [a<0>] ]  -> ### EMPTY ###\n"
            "_Point :: [[],[]]1 [b<0>, _List.-1M:-1 [b<0>] ]  -> ### EMPTY ###\n"
            "px :: [[],[]]0 b<0>\n"
            "py :: [[],[]]0 _List.-1M:-1 [b<0>] \n"
            "g :: [[],[]]0 [a<0>]  -> a<0> | CM:-1 [a<0>]  <0>\n"
            "C Tree.-1M:-1 [a<0>]  | 1\n");

  ScanModuleResult scanned = fx.scanText(text);
  ASSERT_TRUE(scanned.ok) << fx.errors();
  ReorganisedDefinitions taken;
  taken.functions = scanned.functions;
  taken.collected = scanned.main_module.mod_defs;
  EXPECT_EQ(dumpTypes(taken), copied);
}

// The selectors of the main module whose fields have one type share the box
// of that type until one of them is changed; a field type with an attribute
// variable has a box of its own.
TEST(Reorganisation, SelectorsOfOneFieldTypeShareTheirTypeUntilOneIsChanged) {
  CollectFixture fx;
  ScanModuleResult scanned = fx.scanText(
      "module M\n"
      ":: P = { a :: Int, b :: !Int, c :: Bool }\n"
      ":: Q = { d :: Int, e :: u:Int, f :: u:Int }\n");
  ASSERT_TRUE(scanned.ok) << fx.errors();
  std::vector<SelectorDef>& s = scanned.main_module.mod_defs.def_selectors;
  ASSERT_EQ(s.size(), 6u);
  const auto box = [&](size_t i) { return &*s[i].sd_type; };
  EXPECT_EQ(box(0), box(1));
  EXPECT_EQ(box(0), box(3));
  EXPECT_NE(box(0), box(2));
  EXPECT_NE(box(4), box(5));
  EXPECT_NE(box(0), box(4));
  for (size_t i : {0, 2, 4, 5}) {
    EXPECT_EQ(s[i].sd_type->st_arity, 0);
    EXPECT_EQ(dumpAType(s[i].sd_type->st_result), i == 2 ? "Bool" : i == 0 ? "Int" : "u:Int") << i;
  }

  s[1].sd_type.edit().st_arity = 1;
  EXPECT_NE(box(0), box(1));
  EXPECT_EQ(s[1].sd_type->st_arity, 1);
  EXPECT_EQ(s[0].sd_type->st_arity, 0);
  EXPECT_EQ(s[3].sd_type->st_arity, 0);
}

// The reader makes the main module's global definitions in an arena of
// their own, which collection empties once it has taken them. What it
// collects then, the bodies and the local definitions most of all, is what
// it collects with that arena kept to the end.
TEST(Reorganisation, ReleasingTheGlobalDefinitionsChangesNothingCollected) {
  const std::string text =
      "module M\n"
      ":: Tree a = Leaf | Node !(Tree a) a (Tree a)\n"
      ":: Point = { px :: !Int, py :: Int }\n"
      "class C a where\n  g :: a -> a\n"
      "instance C Int where\n  g x = h x\n  where\n    h y = y\n"
      "depth :: (Tree a) -> Int\n"
      "depth Leaf = 0\n"
      "depth (Node l _ r)\n"
      "    | dl > 0 = dl\n"
      "    | otherwise = dr\n"
      "where\n"
      "    dl = depth l\n"
      "    dr = depth r\n"
      "    go :: Int -> Int\n"
      "    go n = let m = n in (\\k -> k) m\n"
      "move :: Point -> Point\n"
      "move p=:{px} = { p & px = px, py = if (px > 0) 1 2 }\n";
  const FileTimeFunction no_time = [](const std::string&) { return std::string(); };
  auto collect = [&](bool release, size_t& held_before, size_t& held_after) {
    CollectFixture fx;
    OpenedScanner opened{scanner_from_text("M.ovi", text), ""};
    ParseModuleResult parsed = parse_opened_module(std::move(opened), fx.moduleIdent("M"), true, fx.table(), true,
                                                   fx.errorFile(), fx.arena(), fx.predefined());
    EXPECT_TRUE(parsed.ok) << fx.errors();
    EXPECT_NE(parsed.global_definitions, nullptr);
    if (parsed.global_definitions == nullptr) return std::string();
    held_before = parsed.global_definitions->bytesUsed();
    Arena ovd_arena;
    ScanModuleResult scanned =
        scan_module(std::move(parsed.module),
                    CollectContext{.cached_ovd_names = {},
                                   .hash_table = fx.table(),
                                   .search_paths = SearchPaths{},
                                   .file_time = no_time,
                                   .error_file = fx.errorFile(),
                                   .support_generics = true,
                                   .type_info = false,
                                   .main_arena = fx.arena(),
                                   .ovd_arena = ovd_arena,
                                   .predefined_idents = fx.predefined(),
                                   .read_module = parse_module,
                                   .main_global_definitions = release ? parsed.global_definitions : nullptr});
    held_after = parsed.global_definitions->bytesUsed();
    EXPECT_TRUE(scanned.ok) << fx.errors();
    ReorganisedDefinitions taken;
    taken.functions = scanned.functions;
    taken.collected = scanned.main_module.mod_defs;
    return dumpFunDefs(scanned.functions) + dumpTypes(taken) + fx.errors();
  };
  size_t kept_before = 0, kept_after = 0, released_before = 0, released_after = 0;
  const std::string kept = collect(false, kept_before, kept_after);
  const std::string released = collect(true, released_before, released_after);
  EXPECT_EQ(released, kept);
  EXPECT_NE(kept.find("dl"), std::string::npos) << kept;
  EXPECT_GT(released_before, 0u);
  EXPECT_EQ(released_after, 0u);
  EXPECT_EQ(kept_after, kept_before);
}

// The parsed alternatives of a function, by their nodes.
std::vector<const ParsedBody*> parsedAlternatives(const std::vector<const ParsedDefinition*>& defs, std::string_view name) {
  std::vector<const ParsedBody*> out;
  for (const ParsedDefinition* d : defs)
    if (const auto* f = get_boxed_if<PD_Function>(d); f != nullptr && f->name.id_name.view() == name)
      out.push_back(f->body);
  return out;
}

// The text parsed as the main module M.
ParseModuleResult parseMain(CollectFixture& fx, const std::string& text) {
  OpenedScanner opened{scanner_from_text("M.ovi", text), ""};
  ParseModuleResult parsed = parse_opened_module(std::move(opened), fx.moduleIdent("M"), true, fx.table(), true,
                                                 fx.errorFile(), fx.arena(), fx.predefined());
  EXPECT_TRUE(parsed.ok) << fx.errors();
  return parsed;
}

// The phase on a parsed main module that imports nothing.
ScanModuleResult scanMain(CollectFixture& fx, ParsedModule&& module, Arena& ovd_arena) {
  const FileTimeFunction no_time = [](const std::string&) { return std::string(); };
  return scan_module(std::move(module), CollectContext{.cached_ovd_names = {},
                                                       .hash_table = fx.table(),
                                                       .search_paths = SearchPaths{},
                                                       .file_time = no_time,
                                                       .error_file = fx.errorFile(),
                                                       .support_generics = true,
                                                       .type_info = false,
                                                       .main_arena = fx.arena(),
                                                       .ovd_arena = ovd_arena,
                                                       .predefined_idents = fx.predefined(),
                                                       .read_module = parse_module});
}

bool isCollected(const ParsedBody& b) { return b.pb_rhs.rhs_locals.is_collected(); }

// The phase keeps the parsed alternatives of the functions it is handed and
// collects them where they are; given definitions its caller keeps, and
// for the macros of the main module, which stay as written, it collects
// copies and leaves the parsed alternatives whole.
TEST(Alternatives, AreKeptWhereTheyWereParsedUnlessTheCallerKeepsThem) {
  const std::string text =
      "module M\n"
      "f 0 = 1\n"
      "f n = g n\n"
      "where\n"
      "    g k = k\n"
      "m x :== y\n"
      "where\n"
      "    y = x\n";
  auto parse = [&](CollectFixture& fx) { return parseMain(fx, text); };
  auto bodies = [](const FunDef& f) { return std::get<ParsedBodies>(f.fun_body).bodies; };

  {
    CollectFixture fx;
    ParseModuleResult parsed = parse(fx);
    const std::vector<const ParsedDefinition*> defs = parsed.module.mod_defs;
    const std::vector<const ParsedBody*> f_alts = parsedAlternatives(defs, "f");
    const std::vector<const ParsedBody*> m_alts = parsedAlternatives(defs, "m");
    ASSERT_EQ(f_alts.size(), 2u);
    ASSERT_EQ(m_alts.size(), 1u);
    Arena ovd_arena;
    ScanModuleResult r = scanMain(fx, std::move(parsed.module), ovd_arena);
    ASSERT_TRUE(r.ok) << fx.errors();
    ASSERT_EQ(r.functions[0].fun_symb.id_name.view(), "f");
    const ParsedBodyList f_bodies = bodies(r.functions[0]);
    ASSERT_EQ(f_bodies.size(), 2u);
    EXPECT_EQ(&f_bodies[0], f_alts[0]);
    EXPECT_EQ(&f_bodies[1], f_alts[1]);
    EXPECT_TRUE(isCollected(f_bodies[1]));
    // The macro as written, and its collected copy among the functions.
    const CollectedDefinitions<CollectedInstance>& d = r.main_module.mod_defs;
    ASSERT_EQ(d.def_macros.size(), 1u);
    EXPECT_EQ(&bodies(d.def_macros[0])[0], m_alts[0]);
    EXPECT_FALSE(isCollected(*m_alts[0]));
    ASSERT_EQ(d.def_macro_indices.ir_to - d.def_macro_indices.ir_from, 1);
    const FunDef& collected_m = r.functions[static_cast<size_t>(d.def_macro_indices.ir_from)];
    EXPECT_NE(&bodies(collected_m)[0], m_alts[0]);
    EXPECT_TRUE(isCollected(bodies(collected_m)[0]));
  }
  {
    CollectFixture fx;
    ParseModuleResult parsed = parse(fx);
    const std::vector<const ParsedBody*> f_alts = parsedAlternatives(parsed.module.mod_defs, "f");
    CollectAdmin admin{ParseErrorAdmin{fx.errorFile(), true}, 0, {}, fx.table(), &fx.arena(), &fx.predefined()};
    ReorganisedDefinitions r = reorganiseDefinitions(true, false, parsed.module.mod_defs, admin);
    ASSERT_EQ(r.functions[0].fun_symb.id_name.view(), "f");
    EXPECT_NE(&bodies(r.functions[0])[0], f_alts[0]);
    admin.cadm_fun_counter = static_cast<int32_t>(r.functions.size());
    const std::vector<FunDef> fs = collectFunctions(r.functions, true, admin);
    ASSERT_TRUE(admin.cadm_error_admin.pea_ok) << fx.errors();
    EXPECT_TRUE(isCollected(bodies(fs[0])[1]));
    // Neither the parsed alternatives nor the functions handed in changed.
    EXPECT_FALSE(isCollected(*f_alts[1]));
    EXPECT_FALSE(isCollected(bodies(r.functions[0])[1]));
  }
}

// The main module's own functions are collected where they were parsed,
// down to their cases, lets and guards (the parts with local blocks); the
// copies of them that a caller keeping the parsed definitions gets are
// collected the same. The loops of an array comprehension hold the parts
// of its qualifier twice, once to count and once to fill, so each holds a
// function of its own for the local one in the generator's let.
TEST(Alternatives, CollectedWhereTheyWereParsedAreWhatCopiesGive) {
  const std::string text =
      "module M\n"
      "f n\n"
      "    | n > 0 = case n of\n"
      "        1 -> a\n"
      "        where\n"
      "            a = 2\n"
      "        k | k > 3 -> let b = k in b\n"
      "          | otherwise -> if (k > 1) k c\n"
      "        where\n"
      "            c = (\\x -> x) k\n"
      "    # m = n\n"
      "    | otherwise = m\n"
      "where\n"
      "    d = n\n"
      "g xs = {x \\\\ x <- let h y = y in h xs}\n"
      // The path to the last index is one list that the selection of the
      // element and the update share: its lambda and case are walked once
      // per use.
      "u a = {a & [(\\x -> x) 0].[case 0 of y -> y].[1].fld = 2}\n";
  auto parse = [&](CollectFixture& fx) { return parseMain(fx, text); };
  std::string in_place;
  {
    CollectFixture fx;
    ParseModuleResult parsed = parse(fx);
    Arena ovd_arena;
    ScanModuleResult r = scanMain(fx, std::move(parsed.module), ovd_arena);
    ASSERT_TRUE(r.ok) << fx.errors();
    in_place = dumpFunDefs(r.functions);
    int h_functions = 0;
    for (const FunDef& f : r.functions) h_functions += f.fun_symb.id_name.view() == "h";
    EXPECT_EQ(h_functions, 2) << in_place;
    int lambdas_of_u = 0;
    for (const FunDef& f : r.functions) lambdas_of_u += f.fun_symb.id_name.view().starts_with("\\;16;");
    EXPECT_EQ(lambdas_of_u, 2) << in_place;
  }
  CollectFixture fx;
  ParseModuleResult parsed = parse(fx);
  CollectAdmin admin{ParseErrorAdmin{fx.errorFile(), true}, 0, {}, fx.table(), &fx.arena(), &fx.predefined()};
  ReorganisedDefinitions r = reorganiseDefinitions(true, false, parsed.module.mod_defs, admin);
  admin.cadm_fun_counter = static_cast<int32_t>(r.functions.size());
  std::vector<FunDef> copies = collectFunctions(r.functions, true, admin);
  ASSERT_TRUE(admin.cadm_error_admin.pea_ok) << fx.errors();
  copies.insert(copies.end(), admin.cadm_new_functions.begin(), admin.cadm_new_functions.end());
  EXPECT_EQ(in_place, dumpFunDefs(copies));
}

// The parsed alternatives of the local function name in the block of an
// alternative, as parsed.
std::vector<const ParsedBody*> localAlternatives(const ParsedBody& b, std::string_view name) {
  const auto* block = b.pb_rhs.rhs_locals.parsed();
  if (block == nullptr) return {};
  return parsedAlternatives(std::vector<const ParsedDefinition*>(block->defs.begin(), block->defs.end()), name);
}

const FunDef* functionNamed(const std::vector<FunDef>& fs, std::string_view name) {
  for (const FunDef& f : fs)
    if (f.fun_symb.id_name.view() == name) return &f;
  return nullptr;
}

// The local functions of the main module's own functions are collected in
// the nodes they were parsed into, their written types taken along, as the
// global ones are; those of a macro, which stays as written, are collected
// in copies.
TEST(Alternatives, OfTheMainModulesLocalFunctionsAreKeptWhereTheyWereParsed) {
  const std::string text =
      "module M\n"
      "f n = g n\n"
      "where\n"
      "    g :: Int -> Int\n"
      "    g k = h k\n"
      "    where\n"
      "        h j = j\n"
      "m x :== y x\n"
      "where\n"
      "    y k = k\n";
  CollectFixture fx;
  ParseModuleResult parsed = parseMain(fx, text);
  ASSERT_TRUE(parsed.ok);
  const std::vector<const ParsedBody*> f_alts = parsedAlternatives(parsed.module.mod_defs, "f");
  const std::vector<const ParsedBody*> m_alts = parsedAlternatives(parsed.module.mod_defs, "m");
  ASSERT_EQ(f_alts.size(), 1u);
  ASSERT_EQ(m_alts.size(), 1u);
  const std::vector<const ParsedBody*> g_alts = localAlternatives(*f_alts[0], "g");
  const std::vector<const ParsedBody*> y_alts = localAlternatives(*m_alts[0], "y");
  ASSERT_EQ(g_alts.size(), 1u);
  ASSERT_EQ(y_alts.size(), 1u);
  Arena ovd_arena;
  ScanModuleResult r = scanMain(fx, std::move(parsed.module), ovd_arena);
  ASSERT_TRUE(r.ok) << fx.errors();

  const FunDef* g = functionNamed(r.functions, "g");
  ASSERT_NE(g, nullptr);
  const ParsedBodyList g_bodies = std::get<ParsedBodies>(g->fun_body).bodies;
  ASSERT_EQ(g_bodies.size(), 1u);
  EXPECT_EQ(&g_bodies[0], g_alts[0]);
  EXPECT_TRUE(isCollected(g_bodies[0]));
  ASSERT_TRUE(g->fun_type);
  EXPECT_EQ(g->fun_type->st_arity, 1);
  EXPECT_NE(functionNamed(r.functions, "h"), nullptr);

  const FunDef* y = functionNamed(r.functions, "y");
  ASSERT_NE(y, nullptr);
  const ParsedBodyList y_bodies = std::get<ParsedBodies>(y->fun_body).bodies;
  ASSERT_EQ(y_bodies.size(), 1u);
  EXPECT_NE(&y_bodies[0], y_alts[0]);
  EXPECT_TRUE(isCollected(y_bodies[0]));
  EXPECT_FALSE(isCollected(*y_alts[0]));
}

// The expression of a function's one alternative, which has no guards.
const ParsedExpr* unguardedExpr(const ParsedBody& b) {
  const auto* u = b.pb_rhs.rhs_alts.unguarded();
  return u != nullptr ? u->ewd_expr : nullptr;
}
const ParsedExpr* unguardedExpr(const std::vector<const ParsedDefinition*>& defs, std::string_view name) {
  const std::vector<const ParsedBody*> alts = parsedAlternatives(defs, name);
  EXPECT_EQ(alts.size(), 1u) << name;
  return alts.size() == 1 ? unguardedExpr(*alts[0]) : nullptr;
}

// Whether every alternative of the case, and every let its alternatives
// lead to, holds collected local blocks.
bool caseIsCollected(const ParsedExpr* e) {
  const auto* c = get_boxed_if<PE_Case>(e);
  if (c == nullptr) return false;
  for (const CaseAlt& alt : c->alts) {
    if (!alt.case_alt_rhs.rhs_locals.is_collected()) return false;
    if (const auto* g = alt.case_alt_rhs.rhs_alts.guarded()) {
      for (const GuardedExpr& ge : g->alts) {
        const auto* u = ge.ge_alts.unguarded();
        if (u == nullptr || !u->locals().is_collected()) return false;
        const auto* let = get_boxed_if<PE_Let>(u->ewd_expr);
        if (let != nullptr && !let->defs.is_collected()) return false;
      }
    }
  }
  return true;
}

// The cases, lets and guards of the main module's own functions are
// collected in the nodes they were parsed into; those of a macro, which
// stays as written, in copies. A comprehension's code is collected as
// elsewhere, its local function numbered after those before it.
TEST(Alternatives, CasesLetsAndGuardsOfTheMainModulesOwnFunctionsAreCollectedWhereTheyWereParsed) {
  const std::string text =
      "module M\n"
      "f x = case x of\n"
      "        0 -> 1\n"
      "        n | n > 1 -> let k = n in k\n"
      "          | otherwise -> n\n"
      "h xs = [\\y -> y + x \\\\ x <- xs]\n"
      "m x :== case x of\n"
      "          y -> y\n";
  CollectFixture fx;
  ParseModuleResult parsed = parseMain(fx, text);
  ASSERT_TRUE(parsed.ok);
  const ParsedExpr* f_case = unguardedExpr(parsed.module.mod_defs, "f");
  const ParsedExpr* m_case = unguardedExpr(parsed.module.mod_defs, "m");
  ASSERT_NE(get_boxed_if<PE_Case>(f_case), nullptr);
  ASSERT_NE(get_boxed_if<PE_Case>(m_case), nullptr);
  Arena ovd_arena;
  ScanModuleResult r = scanMain(fx, std::move(parsed.module), ovd_arena);
  ASSERT_TRUE(r.ok) << fx.errors();

  const FunDef* f = functionNamed(r.functions, "f");
  ASSERT_NE(f, nullptr);
  const ParsedBodyList f_bodies = std::get<ParsedBodies>(f->fun_body).bodies;
  ASSERT_EQ(f_bodies.size(), 1u);
  EXPECT_EQ(unguardedExpr(f_bodies[0]), f_case);
  EXPECT_TRUE(caseIsCollected(f_case));

  // The comprehension's loop and the lambda in it are new functions.
  ASSERT_EQ(r.functions.size(), 5u);
  EXPECT_EQ(dumpFunDef(r.functions[1], 1) + dumpFunDef(r.functions[2], 2) + dumpFunDef(r.functions[3], 3),
            "[1] h/1 FK_Function @M.ovi:6:h\n"
            "  h xs\n"
            "    = (let1 {3..4} in (c;6;21 xs))\n"
            "[2] \\;6;9/1 FK_Function True @M.ovi:6:\\;6;9\n"
            "  \\;6;9 y\n"
            "    = (y + x)\n"
            "[3] c;6;21/1 FK_Function True @M.ovi:6\n"
            "  c;6;21 g_l;6;26\n"
            "    = (case g_c1;6;26 g_l;6;26 of\n"
            "        (_Cons g_h;6;26 g_t;6;26)\n"
            "          # x = g_h;6;26\n"
            "          = (_Cons (let1 {2..3} in \\;6;9) (c;6;21 g_t;6;26))\n"
            "        _\n"
            "          = _Nil)\n");

  const CollectedDefinitions<CollectedInstance>& d = r.main_module.mod_defs;
  ASSERT_EQ(d.def_macro_indices.ir_to - d.def_macro_indices.ir_from, 1);
  const FunDef& collected_m = r.functions[static_cast<size_t>(d.def_macro_indices.ir_from)];
  const ParsedExpr* collected_m_case = unguardedExpr(std::get<ParsedBodies>(collected_m.fun_body).bodies[0]);
  EXPECT_NE(collected_m_case, m_case);
  EXPECT_TRUE(caseIsCollected(collected_m_case));
  EXPECT_FALSE(caseIsCollected(m_case));
}

TEST(Numbering, TheMacrosOfADefinitionModuleAreNumberedFromZero) {
  CollectFixture fx;
  fx.write("M.ovi", "implementation module M\nimport A\nf x = \\y -> y\n");
  fx.write("M.ovd", "definition module M\nm x :== x\n");
  fx.write("A.ovd", "definition module A\nk1 :== \\x -> x\nk2 :== 3\n");
  ScanModuleResult r = fx.scan("M");
  ASSERT_TRUE(r.ok) << fx.errors();
  ASSERT_EQ(r.ovd_modules.size(), 1u);
  const auto& a = r.ovd_modules[0].mod_defs;
  EXPECT_EQ(a.def_macro_indices.ir_from, 1);
  EXPECT_EQ(a.def_macro_indices.ir_to, 3);
  // The local function first; its block says it is a definition module's.
  EXPECT_EQ(dumpFunDefs(a.def_macros),
            "[0] \\;2;8/1 FK_Function True @A.ovd:2:\\;2;8\n"
            "  \\;2;8 x\n"
            "    = x\n"
            "[1] k1/0 FK_Macro @A.ovd:2:k1\n"
            "  k1\n"
            "    = (let1 {0..1} ovd in \\;2;8)\n"
            "[2] k2/0 FK_Macro @A.ovd:3:k2\n"
            "  k2\n"
            "    = 3\n");
  ASSERT_TRUE(r.main_ovd.has_value());
  EXPECT_EQ(r.main_ovd->mod_defs.def_macro_indices.ir_from, 0);
  EXPECT_EQ(r.main_ovd->mod_defs.def_macro_indices.ir_to, 1);
  EXPECT_EQ(r.fun_counter, 1);
  // The main module's numbering is its own.
  EXPECT_EQ(r.functions.size(), 2u);
  EXPECT_EQ(dumpFunDef(r.functions[1], 1),
            "[1] \\;3;7/1 FK_Function True @M.ovi:3:\\;3;7\n"
            "  \\;3;7 y\n"
            "    = y\n");
}

TEST(Numbering, AFunctionWithoutLocalFunctionsAddsNothing) {
  CollectFixture fx;
  ScanModuleResult r = fx.scanText("module M\nf x = y\n  where\n    y = x\ng x = x\n");
  ASSERT_TRUE(r.ok) << fx.errors();
  ASSERT_EQ(r.functions.size(), 2u);
  const ParsedBody& g = std::get<ParsedBodies>(r.functions[1].fun_body).bodies[0];
  const CollectedLocalDefsFields& locals = *g.pb_rhs.rhs_locals.collected();
  EXPECT_EQ(locals.loc_functions.ir_from, 2);
  EXPECT_EQ(locals.loc_functions.ir_to, 2);
  EXPECT_TRUE(locals.loc_nodes.empty());
  EXPECT_TRUE(locals.loc_flag);
  const CollectedLocalDefsFields& inner = *g.pb_rhs.rhs_alts.unguarded()->locals().collected();
  EXPECT_EQ(inner.loc_functions.ir_from, 2);
  const ParsedBody& f = std::get<ParsedBodies>(r.functions[0].fun_body).bodies[0];
  EXPECT_EQ(f.pb_rhs.rhs_locals.collected()->loc_nodes.size(), 1u);
}

// ---------------------------------------------------------------------------
// Hash-table marks

// The mark of the entry of a name in a name space, found without entering
// anything (a lookup through the table's own operations would change it).
int32_t markOf(HashTable& table, std::string_view name, uint8_t ident_class) {
  std::vector<const HTE_Ident*> todo{hash_table_buckets(table)[static_cast<size_t>(identBucket(name))]};
  while (!todo.empty()) {
    const HTE_Ident* e = todo.back();
    todo.pop_back();
    if (e == nullptr) continue;
    if (e->hte_ident.id_name.view() == name && e->hte_class() == ident_class) return e->hte_mark();
    todo.push_back(e->hte_left());
    todo.push_back(e->hte_right());
  }
  return -1;
}

constexpr uint8_t kExpressionClass = 0;
constexpr uint8_t kTypeClass = 1;

TEST(Marks, TheMainModulesGeneratedNamesAreMarkedForRemoval) {
  CollectFixture fx;
  fx.write("M.ovi", "module M\nimport A\nf l = [e \\\\ e <- l]\n:: T = T\n");
  fx.write("A.ovd", "definition module A\nk l :== [e \\\\ e <- l]\n");
  ScanModuleResult r = fx.scan("M", true);
  ASSERT_TRUE(r.ok) << fx.errors();
  EXPECT_EQ(fx.table().hte_mark, 0);
  EXPECT_EQ(markOf(fx.table(), "c;3;10", kExpressionClass), 1);
  EXPECT_EQ(markOf(fx.table(), "g_l;3;15", kExpressionClass), 1);
  // The definition module's loop and the companion type made while the main
  // module is reorganised stay.
  EXPECT_EQ(markOf(fx.table(), "c;2;12", kExpressionClass), 0);
  EXPECT_EQ(markOf(fx.table(), "TC;T", kTypeClass), 0);
  EXPECT_EQ(markOf(fx.table(), "TC;T", kExpressionClass), 0);
}

TEST(Marks, AGeneratedNameIsTheSameIdentifierEachTime) {
  CollectFixture fx;
  CollectAdmin admin{ParseErrorAdmin{fx.errorFile(), true}, 0, {}, fx.table(), &fx.arena(), &fx.predefined()};
  const Ident a = fresh_ident("g_i", LineAndColumn{12, 7}, admin);
  const Ident b = fresh_ident("g_i", LineAndColumn{12, 7}, admin);
  const Ident c = fresh_ident("g_i", LineAndColumn{12, 8}, admin);
  EXPECT_EQ(a.id_name.str(), "g_i;12;7");
  EXPECT_TRUE(a.id_info.sameCell(b.id_info));
  EXPECT_FALSE(a.id_info.sameCell(c.id_info));
}

}  // namespace
}  // namespace ovc::test
