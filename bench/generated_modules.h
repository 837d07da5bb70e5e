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

// The module parser_bench parses: type definitions, type specifications,
// functions with guards, local definitions, case expressions, lists and
// records, repeated to at least the size in bytes.
inline std::string parserModule(size_t bytes) {
  std::string text = "implementation module Bench\n\nimport StdEnv, StdList\n\n";
  text.reserve(bytes + 4096);
  for (int i = 0; text.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    text += ":: Tree" + n + " a = Leaf" + n + " | Node" + n + " !(Tree" + n + " a) a !(Tree" + n + " a)\n\n";
    text += ":: Point" + n + " = { px" + n + " :: !Int, py" + n + " :: Real }\n\n";
    text += "insert" + n + " :: !a !(Tree" + n + " a) -> Tree" + n + " a | < a\n";
    text += "insert" + n + " x Leaf" + n + " = Node" + n + " Leaf" + n + " x Leaf" + n + "\n";
    text += "insert" + n + " x t=:(Node" + n + " l y r)\n";
    text += "    | x < y     = Node" + n + " (insert" + n + " x l) y r\n";
    text += "    | x > y     = Node" + n + " l y (insert" + n + " x r)\n";
    text += "    | otherwise = t\n\n";
    text += "sum" + n + " :: [Int] -> Int\n";
    text += "sum" + n + " xs = go xs 0\n";
    text += "where\n";
    text += "    go [] acc = acc\n";
    text += "    go [y:ys] acc = go ys (acc + y * 2 - 1)\n\n";
    text += "describe" + n + " p = case p.px" + n + " of\n";
    text += "    0 -> \"origin\"\n";
    text += "    k | k > 10 -> \"far\"\n";
    text += "      | otherwise -> toString k\n\n";
    text += "move" + n + " p=:{px" + n + ", py" + n + "} = { p & px" + n + " = px" + n + " + 1, py" + n +
            " = py" + n + " * 2.0 }\n\n";
    text += "squares" + n + " = [x * x \\\\ x <- [1 .. 100] | isEven x]\n\n";
  }
  return text;
}

// The definitions of parserModule in the alternative syntax: the type
// definitions as data declarations with strictness marks and a record, the
// functions with their signatures, guards, where-blocks, case expressions,
// lists and comprehensions (a case alternative has no guards, so its guard
// is a conditional; a record field is no selector, so the record is taken
// apart by its constructor).
inline std::string altParserModule(size_t bytes) {
  std::string text = "module Bench where\n\nimport List\n\n";
  text.reserve(bytes + 4096);
  for (int i = 0; text.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    text += "data Tree" + n + " a = Leaf" + n + " | Node" + n + " !(Tree" + n + " a) a !(Tree" + n + " a)\n\n";
    text += "data Point" + n + " = Point" + n + " { px" + n + " :: !Int, py" + n + " :: Real }\n\n";
    text += "insert" + n + " :: Ord a => a -> Tree" + n + " a -> Tree" + n + " a\n";
    text += "insert" + n + " x Leaf" + n + " = Node" + n + " Leaf" + n + " x Leaf" + n + "\n";
    text += "insert" + n + " x t@(Node" + n + " l y r)\n";
    text += "    | x < y     = Node" + n + " (insert" + n + " x l) y r\n";
    text += "    | x > y     = Node" + n + " l y (insert" + n + " x r)\n";
    text += "    | otherwise = t\n\n";
    text += "sum" + n + " :: [Int] -> Int\n";
    text += "sum" + n + " xs = go xs 0\n";
    text += "  where\n";
    text += "    go [] acc = acc\n";
    text += "    go (y:ys) acc = go ys (acc + y * 2 - 1)\n\n";
    text += "describe" + n + " p = case px" + n + " p of\n";
    text += "    0 -> \"origin\"\n";
    text += "    k -> if k > 10 then \"far\"\n";
    text += "         else show k\n\n";
    text += "move" + n + " (Point" + n + " px py) = Point" + n + " (px + 1) (py * 2.0)\n\n";
    text += "squares" + n + " = [x * x | x <- [1 .. 100], even x]\n\n";
  }
  return text;
}

}  // namespace ovc::bench
