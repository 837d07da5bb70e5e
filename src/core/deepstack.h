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

namespace stack_detail {

// Note [The check for stack room stays in the caller]
// Every level of a walk asks for room, so the question is asked once per
// node of every body. The answer is nearly always yes, and the call on a
// new segment, which needs a frame of its own for the call's record and
// result, is kept out of line: the level that asks then pays one compare,
// not the entry and exit of a function that saves every register the
// segment's call might use.
template <class F>
[[gnu::noinline, gnu::cold]] decltype(auto) on_new_stack_segment(F& f) {
  using R = decltype(f());
  if constexpr (std::is_void_v<R>) {
    auto run = [](void* p) { (*static_cast<F*>(p))(); };
    if (!run_on_new_stack_segment(run, &f)) fatal_stop("out of memory\n");
  } else {
    static_assert(!std::is_reference_v<R>, "with_stack_room hands back values only");
    struct Call {
      F* f;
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

}  // namespace stack_detail

// f() called here, or on a new stack segment when this one has little room
// left; a nesting too deep for every segment ends the program as running out
// of memory does. See Note [The check for stack room stays in the caller].
template <class F>
[[gnu::always_inline]] inline decltype(auto) with_stack_room(F&& f) {
  if (!stack_room_is_low()) [[likely]]
    return f();
  return stack_detail::on_new_stack_segment(f);
}

}  // namespace ovc
