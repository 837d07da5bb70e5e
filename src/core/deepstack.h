#pragma once
// Recursion that goes on on a new stack segment when the stack it runs on is
// close to its end. See Note [Recursion on stack segments of its own] in
// platform/stack.h.

#include <optional>
#include <type_traits>
#include <utility>

#include "core/general.h"
#include "platform/stack.h"

namespace ovc {

// f() called here, or on a new stack segment when this one has little room
// left; a nesting too deep for every segment ends the program as running out
// of memory does.
template <class F>
decltype(auto) with_stack_room(F&& f) {
  if (!stack_room_is_low()) return f();
  using R = decltype(f());
  if constexpr (std::is_void_v<R>) {
    auto run = [](void* p) { (*static_cast<std::remove_reference_t<F>*>(p))(); };
    if (!run_on_new_stack_segment(run, &f)) fatal_stop("out of memory\n");
  } else {
    static_assert(!std::is_reference_v<R>, "with_stack_room hands back values only");
    struct Call {
      std::remove_reference_t<F>* f;
      std::optional<R> result;
    } call{&f, std::nullopt};
    auto run = [](void* p) {
      auto* c = static_cast<Call*>(p);
      c->result.emplace((*c->f)());
    };
    if (!run_on_new_stack_segment(run, &call)) fatal_stop("out of memory\n");
    return R(std::move(*call.result));
  }
}

}  // namespace ovc
