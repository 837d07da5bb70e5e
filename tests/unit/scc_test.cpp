/*
 * Checks group_dag, which splits the nodes reachable from the start nodes into groups that reach
 * each other in a cycle. Small graphs pin the exact order of groups and of nodes within them, a
 * 200000-node graph checks depth, and bad node numbers must end the process. The graphs are built
 * from successor lists or computed by a lambda.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "core/utilities.h"

namespace ovc {
namespace {

using Nodes = std::vector<int32_t>;
using Groups = std::vector<Nodes>;

// A graph given by its successor lists.
DAG graph(std::vector<Nodes> successors) {
  int32_t n = static_cast<int32_t>(successors.size());
  // The count is taken above because the lists are moved into the lambda here. The lookup has no
  // bounds check, so group_dag must reject a bad number before asking for its successors.
  return DAG{n, [s = std::move(successors)](int32_t v) { return s[static_cast<size_t>(v)]; }};
}

struct SccCase {
  const char* name;
  std::vector<Nodes> successors;
  Nodes starts;
  Groups groups;
};

// A group precedes those it leads to, and later starts or successors come first: in the diamond, 0
// lists 1 before 2, yet {2} precedes {1}. Within a group, nodes stand in the order visited, so
// entering the cycle at 1 gives 1, 2, 0.
TEST(GroupDag, OrderOfGroupsAndOfNodes) {
  const SccCase cases[] = {
      {"no nodes", {}, {}, {}},
      {"no start nodes", {{1}, {}}, {}, {}},
      {"chain", {{1}, {2}, {}}, {0}, {{0}, {1}, {2}}},
      {"chain entered in the middle", {{1}, {2}, {}}, {1}, {{1}, {2}}},
      {"cycle from 0", {{1}, {2}, {0}}, {0}, {{0, 1, 2}}},
      {"cycle from 1", {{1}, {2}, {0}}, {1}, {{1, 2, 0}}},
      {"diamond", {{1, 2}, {3}, {3}, {}}, {0}, {{0}, {2}, {1}, {3}}},
      {"diamond, other successor order", {{2, 1}, {3}, {3}, {}}, {0}, {{0}, {1}, {2}, {3}}},
      {"no edges, all start", {{}, {}, {}, {}, {}}, {0, 1, 2, 3, 4}, {{4}, {3}, {2}, {1}, {0}}},
      {"no edges, some start", {{}, {}, {}, {}, {}}, {0, 2}, {{2}, {0}}},
      {"repeated start nodes", {{}, {}, {}}, {1, 1, 0, 1}, {{0}, {1}}},
      {"self-loop", {{0}}, {0}, {{0}}},
      {"repeated successors", {{1, 1, 0}, {0, 1}}, {0}, {{0, 1}}},
      {"two pairs", {{1}, {0}, {1, 3}, {2}}, {2}, {{2, 3}, {1, 0}}},
      {"joined cycles", {{1}, {2}, {0, 3}, {4}, {5}, {3}}, {0}, {{0, 1, 2}, {3, 4, 5}}},
      {"separate cycles", {{1}, {2}, {0}, {4}, {5}, {3}}, {0, 3}, {{3, 4, 5}, {0, 1, 2}}},
      {"later start reaches earlier group", {{}, {0}}, {0, 1}, {{1}, {0}}},
      {"cycle closed through an inner node", {{1}, {2, 3}, {1}, {}}, {0}, {{0}, {1, 2}, {3}}},
  };
  for (const auto& c : cases) EXPECT_EQ(group_dag(graph(c.successors), c.starts), c.groups) << c.name;
}

TEST(GroupDag, LongChainsAndCycles) {
  const int32_t n = 200000;
  for (bool closed : {false, true}) {
    // Only the last node differs: its edge back to 0 turns n single groups into one group of n.
    DAG g{n, [n, closed](int32_t v) { return v + 1 < n ? Nodes{v + 1} : closed ? Nodes{0} : Nodes{}; }};
    Groups groups = group_dag(g, {0});
    if (closed) {
      ASSERT_EQ(groups.size(), 1u);
      ASSERT_EQ(groups[0].size(), static_cast<size_t>(n));
      EXPECT_EQ(groups[0].front(), 0);
      EXPECT_EQ(groups[0].back(), n - 1);
    } else {
      ASSERT_EQ(groups.size(), static_cast<size_t>(n));
      EXPECT_EQ(groups.front(), Nodes{0});
      EXPECT_EQ(groups.back(), Nodes{n - 1});
    }
  }
}

TEST(GroupDag, NodeNumbersOutsideTheGraphStop) {
  // In turn: a start equal to the node count, a negative start, a bad successor met at node 1, and
  // a start in an empty graph.
  const std::pair<std::vector<Nodes>, Nodes> cases[] = {
      {{{}, {}}, {2}},
      {{{}, {}}, {-1}},
      {{{1}, {5}}, {0}},
      {{}, {0}},
  };
  for (const auto& [successors, starts] : cases) {
    // The stop ends the process, so each case runs in a child.
    test::ChildResult r = test::runInChild([&] { (void)group_dag(graph(successors), starts); });
    EXPECT_EQ(r.out, "utilities, group_dag: node number out of range");
    EXPECT_EQ(r.status, 255);
  }
}

}  // namespace
}  // namespace ovc
