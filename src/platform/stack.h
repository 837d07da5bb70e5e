#pragma once
// Room on the machine stack for walks that recurse along the nesting of the
// data they walk.

#include <cstddef>
#include <cstdint>

namespace ovc {

// Note [Recursion on stack segments of its own]
// A walk over an expression recurses along its nesting, and some nestings
// are long without being deep in the source: a list denotation of 50,000
// elements is a chain of 50,000 conses, and 10,000 guarded alternatives merge
// into a chain of 10,000 defaults. Such chains outgrow the 8 MB the system
// gives a program's first thread. Instead of bounding what a program may
// hold, a walk asks at each level whether the stack it runs on still has
// room (one load and one compare); when it has not, the rest of the
// recursion goes on on a new segment, a thread of its own with a large
// stack, while the walk's own thread waits for it. The data is only touched
// by one thread at a time, handed over at the start and the end of the
// segment's thread. The segments together are bounded: a nesting that would
// need more (some hundreds of millions of nodes deep) is treated as running
// out of memory, which is what it would come to.

// The bytes of each new segment.
inline constexpr size_t kStackSegmentBytes = size_t{256} << 20;
// How many segments may be in use at once.
inline constexpr int kMaxStackSegments = 16;

namespace stack_detail {

// The lowest address of the current thread's stack that a walk may go below
// only on a new segment; 0 until it is asked for the first time.
inline uintptr_t& stack_floor() {
  static thread_local uintptr_t floor = 0;
  return floor;
}

uintptr_t compute_stack_floor();

}  // namespace stack_detail

// Whether the current thread's stack is close to its end.
inline bool stack_room_is_low() {
  uintptr_t& floor = stack_detail::stack_floor();
  if (floor == 0) floor = stack_detail::compute_stack_floor();
  return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < floor;
}

// Runs run(data) on a new stack segment and returns when it has returned;
// false, without running it, when no segment can be had (all are in use, or
// the system gives no thread).
bool run_on_new_stack_segment(void (*run)(void*), void* data);

}  // namespace ovc
