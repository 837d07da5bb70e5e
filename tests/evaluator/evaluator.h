#pragma once
// A reference evaluator for the tests: it reduces a module's Start rule from
// the function bodies the phases share (checked, typed with explicit
// dictionaries, fused, case-converted), so that a test can check that a
// rewrite of the bodies keeps what the program means. It is a test tool: the
// compiler never calls it.
//
// The evaluator is lazy: an argument, a let binding and a field are reduced
// only when a case, a selection, a strict position or the printer needs
// their value, and a node once reduced is overwritten by its value, so that
// everything that shares it sees the value without reducing it again. The
// whole reduction runs on stacks of its own (no recursion of the machine or
// of the printer along the program's terms) and stops after a bounded number
// of steps and nodes. What it cannot reduce (code blocks, arrays, dynamics,
// functions of other modules whose bodies the front end does not have) it
// reports as unsupported, so that a test can say so instead of passing.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/modules.h"
#include "core/predef.h"
#include "core/syntax.h"

namespace ovc::test {

// What the evaluator reads: the main module's functions and definitions,
// the definition modules (for the constructors and fields of other modules),
// the main module's index and the predefined symbols as the front end left
// them (Start, the list and tuple constructors, "&&", "||", abort, undef).
struct EvalProgram {
  const OviModule& ovi;
  const std::vector<OvdModule>& ovd_modules;
  int32_t main_module = -1;
  const PredefinedSymbols& predef_symbols;
};

struct EvalLimits {
  // Transitions of the machine, the printer's included.
  int64_t steps = 5'000'000;
  // Nodes made (values, thunks, environments), and frames of the machine's
  // stack at once.
  int64_t nodes = 2'000'000;
  // Characters of the printed normal form.
  size_t printed = 200'000;
};

enum class EvalStatus {
  Value,        // the normal form was printed whole
  Unsupported,  // a construct the evaluator does not reduce
  StepLimit,    // the step limit was reached (an endless reduction or output)
  NodeLimit,    // the node limit was reached
  PrintLimit,   // the printed normal form grew past its bound
  Aborted,      // abort or undef was reduced
  NoMatch,      // a case outside the root of a body, or a whole function, matched nothing
  Loop,         // a node was needed while it was being reduced
  Malformed,    // the bodies are not what the phases make (a test found a fault)
};

const char* eval_status_name(EvalStatus status);

struct EvalResult {
  EvalStatus status = EvalStatus::Value;
  // The printed normal form for Value; otherwise what stopped the reduction.
  std::string text;
  int64_t steps = 0;
  // The most frames the machine's stack held at once.
  int64_t deepest = 0;
  // How often each function of the main module was entered, by name.
  std::map<std::string, int64_t> calls;
};

// "value: S Z", "unsupported: a code block", ...: the status and the text,
// the form the tests compare.
std::string describe(const EvalResult& result);

EvalResult evaluate_start(const EvalProgram& program, const EvalLimits& limits = {});

}  // namespace ovc::test
