#pragma once
// The bodies the macro grouping counted, kept for fusion's regroupings. See
// Note [A body counted by the macro grouping, left as it was] in
// transform/partition.cpp.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/syntax.h"

namespace ovc {

class CountedBodies {
 public:
  // What a count of function `function` handed back: its arguments with
  // their counts, its body, and the locals it vouched for (-1 when it
  // vouched for none, which forgets the function).
  void record(size_t function, std::span<const FreeVar> args, const Expression* rhs, int32_t used_locals);

  // The locals the count recorded for `function` vouched for, when its
  // body is still the very one recorded and its arguments are the same
  // variables with the same counts; -1 otherwise.
  int32_t vouched_locals(size_t function, std::span<const FreeVar> args, const Expression* rhs) const;

  // Function `function`'s body, `before`, is now `after`, a copy of it
  // (copy_bodies_out_of): a count recorded for `before` holds for the copy.
  // A record of any other body is forgotten, since the arena that body was
  // made in may go and its address be given to another body.
  void follow_copy(size_t function, const Expression* before, const Expression* after);

  // Function `function`'s body `rhs` holds nothing of the checked bodies'
  // arena: the grouping's count settled it. See Note [The grouping's count
  // settles what it keeps] in transform_copy_out.cpp.
  void settle(size_t function, const Expression* rhs);
  // Whether `rhs` is the body settled for `function`.
  bool settled(size_t function, const Expression* rhs) const {
    return rhs != nullptr && function < settled_.size() && settled_[function] == rhs;
  }
  // The settled bodies forgotten, once the copy read them.
  void forget_settled() { settled_ = {}; }
  // Room for a settled body of each function of an array of that many, for
  // a grouping that settles them.
  void reserve_settled(size_t functions) {
    if (settled_.size() < functions) settled_.resize(functions);
  }

  // Room for the functions of an array of that many, each with nothing
  // recorded.
  void reserve(size_t functions);
  size_t size() const { return entries_.size(); }

 private:
  // Note [A record of a count in two words]
  // A record is kept for every function of the array (175,000 at a million
  // lines), all in fresh pages: the number of its arguments is kept in the
  // room its first argument has beside its cell and count, and a record of
  // none has no first argument (kNoArguments), which makes it two words.
  static constexpr uint32_t kNoArguments = UINT32_MAX;
  struct Entry {
    const Expression* rhs = nullptr;
    int32_t used_locals = -1;
    uint32_t first_arg = kNoArguments;
  };
  struct Argument {
    const CellHeader* cell;
    int32_t count;
    uint32_t record_args;  // on a record's first argument, their number
  };
  static_assert(sizeof(Entry) == 16 && sizeof(Argument) == 16);
  // By function; the arguments of all of them in one list, so that a
  // record makes no list of its own.
  std::vector<Entry> entries_;
  std::vector<Argument> args_;
  // The settled body of each function, null for none.
  std::vector<const Expression*> settled_;
};

}  // namespace ovc
