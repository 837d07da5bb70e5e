#include "core/utilities.h"

#include <algorithm>

namespace ovc {

bool is_special_char(char c) {
  switch (c) {
    case '~': case '@': case '#': case '$': case '%': case '^': case '?':
    case '!': case '+': case '-': case '*': case '<': case '>': case '\\':
    case '/': case '|': case '&': case '=': case ':': case '.':
      return true;
    default:
      return false;
  }
}

bool starts_with_special_char(std::string_view s) {
  if (s.empty()) internal_error("utilities, starts_with_special_char: empty string");
  return is_special_char(s[0]);
}

namespace {

// The first character that is not an underscore; '_' when there is none.
char first_after_underscores(std::string_view s) {
  size_t i = s.find_first_not_of('_');
  return i == std::string_view::npos ? '_' : s[i];
}

}  // namespace

bool is_lower_case_name_after_underscores(std::string_view s) {
  char c = first_after_underscores(s);
  return c >= 'a' && c <= 'z';
}

bool is_upper_case_name(std::string_view s) {
  char c = first_after_underscores(s);
  return c >= 'A' && c <= 'Z';
}

std::string fill_string(int32_t n, std::span<const char> cs) {
  if (n < 0 || cs.size() != static_cast<size_t>(n) + 1)
    internal_error("utilities, fill_string: wrong number of characters");
  std::string s(cs.size(), '\0');
  for (size_t i = 0; i < cs.size(); ++i) s[static_cast<size_t>(n) - i] = cs[i];
  return s;
}

// Note [The visit order of group_dag]
// A node gets its visit number when it is first reached, and its mark holds
// that number for as long as its group is open; a closed group's nodes are
// marked n, the node count, which is larger than any visit number. A visit
// returns the smallest mark it met below it (or n); a node whose own number
// is not above that is the first node of a group, and the group is what lies
// on the node stack from it upwards, which is visit order. Groups are put in
// front of the list as they close, so the group closed last comes first.
// The visits are walked with a stack of our own rather than by recursion,
// so a long chain of nodes costs no stack depth.
std::vector<std::vector<int32_t>> group_dag(const DAG& g, const std::vector<int32_t>& starts) {
  const int32_t n = g.dag_node_count;
  std::vector<int32_t> marks(static_cast<size_t>(std::max(n, 0)), -1);
  int32_t next_number = 0;
  std::vector<int32_t> node_stack;
  std::vector<std::vector<int32_t>> groups;

  auto check_node = [n](int32_t v) {
    if (v < 0 || v >= n) internal_error("utilities, group_dag: node number out of range");
  };

  struct Visit {
    int32_t node;
    int32_t number;
    int32_t low;
    size_t stack_base;  // where the node lies on the node stack
    std::vector<int32_t> successors;
    size_t next_successor;
  };
  std::vector<Visit> visits;
  auto enter = [&](int32_t v) {
    int32_t number = next_number++;
    marks[static_cast<size_t>(v)] = number;
    visits.push_back(Visit{v, number, n, node_stack.size(), g.dag_successors(v), 0});
    node_stack.push_back(v);
  };

  for (int32_t start : starts) {
    check_node(start);
    if (marks[static_cast<size_t>(start)] != -1) continue;
    enter(start);
    while (!visits.empty()) {
      Visit& at = visits.back();
      if (at.next_successor < at.successors.size()) {
        int32_t s = at.successors[at.next_successor++];
        check_node(s);
        int32_t mark = marks[static_cast<size_t>(s)];
        if (mark == -1)
          enter(s);  // its result is taken in when it finishes
        else
          at.low = std::min(at.low, mark);
        continue;
      }
      int32_t result = at.low;
      if (at.number <= at.low) {
        std::vector<int32_t> group(node_stack.begin() + static_cast<std::ptrdiff_t>(at.stack_base),
                                   node_stack.end());
        node_stack.resize(at.stack_base);
        for (int32_t v : group) marks[static_cast<size_t>(v)] = n;
        groups.push_back(std::move(group));
        result = n;
      }
      visits.pop_back();
      if (!visits.empty()) visits.back().low = std::min(visits.back().low, result);
    }
  }
  std::reverse(groups.begin(), groups.end());
  return groups;
}

}  // namespace ovc
