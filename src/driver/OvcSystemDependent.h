#pragma once
// The process-level services of the driver: the exit code. The fatal stops
// when the driver's own files or the IDE link fail (fatal_stop,
// fatal_stop_on_stderr) are in core/general.h with the other stops of the
// program, since the writer of the type-information file stops with them
// too.

namespace ovc {

// The exit code the program ends with: 0 until set. Only the program's start
// holds one; see Note [Fatal stops and the exit code].
class ReturnCode {
 public:
  void set_return_code(int code) { code_ = code; }
  int code() const { return code_; }
  // What the process reports to its parent: the low byte of the code, so -1
  // is seen as 255.
  int exit_status() const { return code_ & 0xff; }

 private:
  int code_ = 0;
};

// Note [Fatal stops and the exit code]
// A fatal stop (Note [Fatal stops] in core/general.h) ends the process at
// once with exit code -1 (status 255). A stop keeps a code other than 0 and
// turns 0 into -1; the code is only set to its final value when the compile
// loop has returned, so at any stop it is still 0 and every stop ends with
// -1, and the stops need not see the ReturnCode.

}  // namespace ovc
