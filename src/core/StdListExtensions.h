#pragma once
// List functions in the manner of a standard library: grouping neighbours,
// splitting by a predicate, putting a separator between elements.

#include <cstddef>
#include <utility>
#include <vector>

namespace ovc {

// Groups of neighbouring elements. A group starts with its first element x
// and takes the following elements y for as long as r(x, y) holds: r is
// always asked about the group's first element, never about the element
// before y.
template <class T, class R>
std::vector<std::vector<T>> groupBy(R r, const std::vector<T>& xs) {
  std::vector<std::vector<T>> groups;
  size_t i = 0;
  while (i < xs.size()) {
    std::vector<T> group{xs[i]};
    size_t j = i + 1;
    while (j < xs.size() && r(xs[i], xs[j])) group.push_back(xs[j++]);
    groups.push_back(std::move(group));
    i = j;
  }
  return groups;
}

// The elements for which p holds and the others, each in the order of xs.
template <class T, class P>
std::pair<std::vector<T>, std::vector<T>> partition(P p, const std::vector<T>& xs) {
  std::pair<std::vector<T>, std::vector<T>> parts;
  for (const T& x : xs) (p(x) ? parts.first : parts.second).push_back(x);
  return parts;
}

template <class T>
std::vector<T> intersperse(const T& s, const std::vector<T>& xs) {
  std::vector<T> out;
  if (xs.empty()) return out;
  out.reserve(2 * xs.size() - 1);
  for (size_t i = 0; i < xs.size(); ++i) {
    if (i != 0) out.push_back(s);
    out.push_back(xs[i]);
  }
  return out;
}

}  // namespace ovc
