#pragma once
// Small helpers for the scanner tests: tokens written as "Kind payload" so
// that expected token streams read as tables.

#include <string>
#include <vector>

#include "parser/scanner.h"

namespace ovc::test {

// "IdentToken x", "BoolToken True", "PriorityToken infixl 6", "EqualToken".
std::string describe(const Token& t);

// Every token of the text up to the end of the file (which is left out),
// read in one context, with the layout rule on or off. Stops after a bound
// of tokens, so that a scanner that loops shows up as a failure.
std::vector<std::string> scanAll(const std::string& text, ScanContext context = ScanContext::FunctionContext,
                                 bool layout = false);

// The same with each token's position: "Kind payload @line:col".
std::vector<std::string> scanWithPositions(const std::string& text,
                                           ScanContext context = ScanContext::FunctionContext,
                                           bool layout = false);

// A fresh folder for files of one test, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The folder, ending in "/".
  const std::string& path() const { return path_; }
  // Writes a file in the folder and answers its path.
  std::string write(const std::string& name, const std::string& contents) const;

 private:
  std::string path_;
};

}  // namespace ovc::test
