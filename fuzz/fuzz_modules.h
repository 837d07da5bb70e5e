#pragma once
// What the fuzz targets of module checking and of the whole front end share:
// the folder of definition modules the main module imports (its own
// definition module M.ovd and a module A with one definition of every kind,
// which imports a third and the standard module of generics), made once per
// process, and the main module made from the input's bytes. The targets
// search the standard modules after that folder, so that the definition
// modules check without an error and an input reaches the later phases.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ovc::fuzz {

inline const char* const kDefinitionModules[][2] = {
    {"M.ovd",
     "definition module M\n"
     "import A\n"
     ":: T = C | D\n"
     ":: R = { r :: Int }\n"
     "class K a where\n"
     "    k :: a -> Int\n"
     "f :: Int -> Int\n"
     "instance K Int\n"},
    {"A.ovd",
     "definition module A\n"
     "import B, StdGeneric\n"
     ":: Tree a = Leaf | Node (Tree a) a (Tree a)\n"
     ":: Point = { x :: Int, y :: Int }\n"
     ":: Abstract\n"
     ":: Syn :== Int\n"
     "class Size a where\n"
     "    size :: a -> Int\n"
     "instance Size Int\n"
     "generic g a :: a -> Int\n"
     "derive g Int\n"
     "depth :: (Tree a) -> Int\n"
     "twice x :== (x, x)\n"},
    {"B.ovd", "definition module B\nimport A\nb :: Int\n"},
};

// The folder with the definition modules, made on the first call and
// removed when the process ends (the corpus replay runs in every test run).
inline char folder_name[] = "/tmp/ovc-fuzz-modules-XXXXXX";

inline void remove_module_folder() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_name, ignored);
}

inline const std::string& module_folder() {
  static const std::string folder = [] {
    if (mkdtemp(folder_name) == nullptr) std::abort();
    std::atexit(remove_module_folder);
    for (const auto& [file, text] : kDefinitionModules) std::ofstream(std::string(folder_name) + "/" + file) << text;
    return std::string(folder_name) + "/";
  }();
  return folder;
}

// The main module of an input: the first byte chooses the header (an
// implementation module, which has its definition module M.ovd, or a
// program module) and the imports, so that the fuzzer reaches the
// definitions without having to find them; the other bytes follow. The
// bits above the third are the targets' own.
inline std::string fuzz_main_module(const uint8_t* data, size_t size) {
  const uint8_t mode = data[0];
  std::string text = (mode & 1) == 0 ? "implementation module M\n" : "module M\n";
  switch ((mode >> 1) & 3) {
    case 0: text += "import A\n"; break;
    case 1: text += "import A, B\nfrom A import :: Tree(..), size\n"; break;
    case 2: break;
    default: text.clear(); break;  // the bytes bring their own header
  }
  text.append(reinterpret_cast<const char*>(data) + 1, size - 1);
  return text;
}

// The folders a target searches: the fuzz folder, then the standard
// modules.
inline std::vector<std::string> fuzz_search_folders() { return {module_folder(), std::string(OVC_LIB_DIR) + "/"}; }

}  // namespace ovc::fuzz
