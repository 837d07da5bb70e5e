#include "platform/stack.h"

#include <pthread.h>

namespace ovc {

namespace {

// What is left below the floor: the deepest a level of a walk, with the
// functions it calls that are not walks themselves, may go past the check
// (the sanitizers' builds have large frames).
constexpr uintptr_t kReserveBytes = uintptr_t{1} << 20;

// The number of the segment the current thread is (0 for a thread that is
// none).
int& segment_number() {
  static thread_local int number = 0;
  return number;
}

struct SegmentStart {
  void (*run)(void*);
  void* data;
  int number;
};

void* segment_main(void* p) {
  const auto* start = static_cast<const SegmentStart*>(p);
  segment_number() = start->number;
  start->run(start->data);
  return nullptr;
}

}  // namespace

namespace stack_detail {

uintptr_t compute_stack_floor() {
  pthread_attr_t attr;
  void* low = nullptr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    if (pthread_attr_getstack(&attr, &low, &size) != 0) size = 0;
    pthread_attr_destroy(&attr);
  }
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  const auto bottom = reinterpret_cast<uintptr_t>(low);
  // A stack the system tells nothing about is taken to be 1 MB below here,
  // the smallest a thread is given by default.
  if (size == 0 || here < bottom || here - bottom < 2 * kReserveBytes) {
    const uintptr_t assumed = uintptr_t{1} << 20;
    return here > assumed ? here - assumed / 2 : 1;
  }
  return bottom + kReserveBytes;
}

}  // namespace stack_detail

bool run_on_new_stack_segment(void (*run)(void*), void* data) {
  if (segment_number() >= kMaxStackSegments) return false;
  SegmentStart start{run, data, segment_number() + 1};
  pthread_attr_t attr;
  bool ran = false;
  if (pthread_attr_init(&attr) == 0) {
    pthread_t thread;
    if (pthread_attr_setstacksize(&attr, kStackSegmentBytes) == 0 &&
        pthread_create(&thread, &attr, segment_main, &start) == 0) {
      pthread_join(thread, nullptr);
      ran = true;
    }
    pthread_attr_destroy(&attr);
  }
  return ran;
}

}  // namespace ovc
