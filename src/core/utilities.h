#pragma once
// Helpers on lists, arrays, characters and token texts, and the division of
// a graph into strongly connected groups.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <optional>
#include <vector>

#include "core/general.h"

namespace ovc {

// One visitor of a variant made from a lambda per alternative.
template <class... F>
struct overloaded : F... {
  using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

inline bool bool_not(bool b) { return !b; }

template <class T>
bool is_non_empty_list(const std::vector<T>& xs) {
  return !xs.empty();
}

// f of each element of xs, in order, followed by tail.
template <class T, class U, class F>
std::vector<U> mapAppend(F f, const std::vector<T>& xs, std::vector<U> tail) {
  std::vector<U> out;
  out.reserve(xs.size() + tail.size());
  for (const T& x : xs) out.push_back(f(x));
  for (U& t : tail) out.push_back(std::move(t));
  return out;
}

// Maps from left to right while threading a state: f(x, s) gives the image
// of x and leaves s updated for the next element. The images come out in
// order, followed by tail.
template <class T, class U, class S, class F>
std::vector<U> map_with_state(F f, const std::vector<T>& xs, std::vector<U> tail, S& s) {
  std::vector<U> out;
  out.reserve(xs.size() + tail.size());
  for (const T& x : xs) out.push_back(f(x, s));
  for (U& t : tail) out.push_back(std::move(t));
  return out;
}

// The two components of a pair mapped with one state, first a, then b.
template <class A, class B, class S, class F, class G>
auto map_pair_with_state(F f, G g, const A& a, const B& b, S& s) {
  auto a2 = f(a, s);
  auto b2 = g(b, s);
  return std::pair<decltype(a2), decltype(b2)>(std::move(a2), std::move(b2));
}

// Maps a list whose element map gives nothing for an element it leaves as
// it was, f(x) -> std::optional<T>: nothing when no element changed,
// otherwise the images, copied only from the first change on, with the
// elements before it copied in front, so that an unchanged list is never
// copied.
template <class T, class F>
std::optional<std::vector<T>> map_changed(const std::vector<T>& xs, F&& f) {
  std::optional<std::vector<T>> out;
  for (size_t i = 0; i < xs.size(); ++i) {
    std::optional<T> x = f(xs[i]);
    if (x && !out) {
      out.emplace();
      out->reserve(xs.size());
      out->assign(xs.begin(), xs.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (out) out->push_back(x ? std::move(*x) : xs[i]);
  }
  return out;
}

// The same map for an element map that reports whether it changed its
// element, f(x) -> (changed, image).
template <class T, class F>
std::optional<std::vector<T>> map_changed_pairs(const std::vector<T>& xs, F& f) {
  return map_changed(xs, [&](const T& x) -> std::optional<T> {
    auto [c, image] = f(x);
    if (!c) return std::nullopt;
    return std::optional<T>(std::move(image));
  });
}

// The map for a caller that keeps its own list when nothing changed: an
// unchanged list gives false and an empty list, not a copy to be dropped.
template <class T, class F>
std::pair<bool, std::vector<T>> map_changed_only(const std::vector<T>& xs, F&& f) {
  std::optional<std::vector<T>> mapped = map_changed_pairs(xs, f);
  if (!mapped) return {false, {}};
  return {true, std::move(*mapped)};
}

// The map for a caller that reads the list either way: an unchanged list
// comes back as it was, with false.
template <class T, class F>
std::pair<bool, std::vector<T>> map_copied_on_change(const std::vector<T>& xs, F&& f) {
  std::optional<std::vector<T>> mapped = map_changed_pairs(xs, f);
  if (!mapped) return {false, xs};
  return {true, std::move(*mapped)};
}

template <class T>
std::vector<T> prepend_optional(const Optional<T>& o, std::vector<T> l) {
  if (o) l.insert(l.begin(), *o);
  return l;
}

// Puts v at column j of row i and gives back what was there; the rows are
// changed in place.
template <class T>
T update_array_of_arrays(std::vector<std::vector<T>>& a, size_t i, size_t j, T v) {
  if (i >= a.size() || j >= a[i].size())
    internal_error("utilities, update_array_of_arrays: index out of range");
  std::swap(a[i][j], v);
  return v;
}

// The twenty characters operators are made of.
bool is_special_char(char c);
// The text must have a first character.
bool starts_with_special_char(std::string_view s);
// Whether the first character after any leading underscores is a lower-case
// (respectively upper-case) ASCII letter; a name of underscores only has
// neither. Inline for a name that starts with no underscore, nearly every
// one: the check and the reader ask of every name they meet, and the call
// cost as much as the answer.
bool is_lower_case_name_after_underscores(std::string_view s);
inline bool is_lower_case_name(std::string_view s) {
  if (!s.empty() && s[0] != '_') return s[0] >= 'a' && s[0] <= 'z';
  return is_lower_case_name_after_underscores(s);
}
bool is_upper_case_name(std::string_view s);
// A string of n + 1 characters filled from its last index down: cs[0] ends
// up at index n. Token texts are collected last character first and turned
// around this way; cs must hold exactly n + 1 characters.
std::string fill_string(int32_t n, std::span<const char> cs);

// ---------------------------------------------------------------------------
// Strongly connected groups

// A graph of the nodes 0 .. dag_node_count - 1; the successors of a node are
// visited in the order given.
struct DAG {
  int32_t dag_node_count;
  std::function<std::vector<int32_t>(int32_t)> dag_successors;
};

// The nodes reachable from the start nodes, divided into groups of mutually
// reachable nodes. A group lists its nodes in visit order, starting with the
// node it was entered through; a group comes before every group it can
// reach, and groups found from a later start node come before those found
// from an earlier one.
std::vector<std::vector<int32_t>> group_dag(const DAG& g, const std::vector<int32_t>& starts);

}  // namespace ovc
