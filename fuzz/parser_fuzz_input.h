#pragma once
// How the parser's fuzz target reads its bytes: the first byte chooses the
// kind of module and the header, so that the fuzzer reaches the definitions
// without having to find a header first; the rest is the module text.

#include <cstddef>
#include <cstdint>
#include <string>

namespace ovc::fuzz {

struct ParserFuzzInput {
  bool implementation = true;
  bool generics = true;
  std::string text;  // the module file
};

// Bit 0 of the first byte: a definition module; bit 1: generics off; bits 2
// and 3: 0 a header with the layout rule, 1 one without it, 2 and 3 none
// (the bytes bring their own). size is at least 1.
inline ParserFuzzInput parser_fuzz_input(const uint8_t* data, size_t size) {
  ParserFuzzInput in;
  const uint8_t mode = data[0];
  in.implementation = (mode & 1) == 0;
  in.generics = (mode & 2) == 0;
  switch ((mode >> 2) & 3) {
    case 0: in.text = in.implementation ? "implementation module M\n" : "definition module M\n"; break;
    case 1: in.text = in.implementation ? "module M;\n" : "definition module M;\n"; break;
    default: break;
  }
  in.text.append(reinterpret_cast<const char*>(data) + 1, size - 1);
  return in;
}

}  // namespace ovc::fuzz
