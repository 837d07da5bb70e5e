#pragma once
// Generated module texts that the scanner benchmarks read: a native module
// and an alternative-syntax module of about the same shape, each grown to a
// given size by repeating one definition of a typical form.

#include <string>

namespace ovc::bench {

// One native definition: a type, guarded alternatives, a local group,
// literals of every kind and both kinds of comment.
inline void appendNativeDefinition(std::string& out, int n) {
  std::string f = "function_" + std::to_string(n);
  std::string g = "function_" + std::to_string(n > 0 ? n - 1 : 0);
  out += "/* " + f + " walks the list and keeps a running total;\n   see the notes above. */\n";
  out += f + " :: !Int [Int] -> (Int, String)\n";
  out += f + " acc [x:xs]\n";
  out += "\t| x > 10 && acc < 0x1F = " + g + " (acc - 1) xs\n";
  out += "\t| otherwise\n";
  out += "\t\t# acc2 = acc * 2 + 017\n";
  out += "\t\t= let total = helper acc2 x in (total, \"partial result\\n\")\n";
  out += "  where\n";
  out += "    helper a b = a + b * 3.25E-2  // the weighting\n";
  out += "    sep = ['a', 'b', '\\t']\n";
  out += f + " acc [] = (acc, \"\")\n\n";
}

// A native module of at least the size in bytes.
inline std::string nativeModule(size_t bytes) {
  std::string s = "implementation module Generated\n\nimport StdEnv, StdList\n\n";
  for (int n = 0; s.size() < bytes; ++n) appendNativeDefinition(s, n);
  return s;
}

// The same definition in the alternative syntax.
inline void appendAltDefinition(std::string& out, int n) {
  std::string f = "function" + std::to_string(n);
  std::string g = "function" + std::to_string(n > 0 ? n - 1 : 0);
  out += "{- " + f + " walks the list and keeps a running total;\n   see the notes above. -}\n";
  out += f + " :: Int -> [Int] -> (Int, String)\n";
  out += f + " acc (x:xs)\n";
  out += "\t| x > 10 && acc < 0x1F = " + g + " (acc - 1) xs\n";
  out += "\t| otherwise\n";
  out += "\t\t= let acc2 = acc * 2 + 0o17\n";
  out += "\t\t      total = helper acc2 x in (total, \"partial result\\n\")\n";
  out += "  where\n";
  out += "    helper a b = a + b * 3.25E-2  -- the weighting\n";
  out += "    sep = ['a', 'b', '\\t']\n";
  out += f + " acc [] = (acc, \"\")\n\n";
}

// An alternative-syntax module of at least the size in bytes.
inline std::string altModule(size_t bytes) {
  std::string s = "module Generated where\n\nimport List\nimport Char\n\n";
  for (int n = 0; s.size() < bytes; ++n) appendAltDefinition(s, n);
  return s;
}

}  // namespace ovc::bench
