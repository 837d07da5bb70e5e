#pragma once
// Maybe: `Just` value or `Nothing`. The same idea as Optional, kept a type of
// its own for the alternative-syntax reader and what it builds; neither
// converts into the other.

#include <optional>
#include <utility>

#include "core/general.h"

namespace ovc {

struct NothingValue {
  friend bool operator==(NothingValue, NothingValue) = default;
};
inline constexpr NothingValue Nothing{};

template <class T>
class Maybe {
 public:
  Maybe() = default;
  Maybe(NothingValue) {}

  bool isJust() const { return value_.has_value(); }
  // The value of a Just; asking a Nothing for one is an internal error.
  const T& fromJust() const {
    if (!value_) internal_error("StdMaybe, fromJust: Nothing");
    return *value_;
  }

  friend bool operator==(const Maybe&, const Maybe&) = default;

 private:
  template <class U>
  friend Maybe<std::decay_t<U>> Just(U&& value);
  std::optional<T> value_;
};

template <class U>
Maybe<std::decay_t<U>> Just(U&& value) {
  Maybe<std::decay_t<U>> m;
  m.value_.emplace(std::forward<U>(value));
  return m;
}

template <class T>
bool is_just(const Maybe<T>& m) {
  return m.isJust();
}

template <class T>
bool is_nothing(const Maybe<T>& m) {
  return !m.isJust();
}

}  // namespace ovc
