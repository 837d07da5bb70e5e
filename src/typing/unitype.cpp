#include "typing/unitype.h"

#include <vector>

#include "core/general.h"
#include "core/syntax_print.h"

namespace ovc {

namespace {

CoercionTree& slot(CoercionTrees& trees, int32_t i) {
  if (i < 0 || static_cast<size_t>(i) >= trees.size()) index_out_of_range();
  return trees[static_cast<size_t>(i)];
}

// Note [Propagation empties a slot before it follows it]
// Making an attribute unique (or non-unique) writes the marker into one of
// its slots and takes the set out of the other before the attributes of
// that set are visited, so an attribute reached again has nothing left to
// follow and a cycle of coercions ends. The keys are visited in pre-order
// (a node, its left subtree, its right subtree); the walk keeps its own
// stack, so a long chain of coercions costs no machine stack.
void propagate(int32_t a, Coercions& coercions, bool unique) {
  // Each entry is an attribute still to be made unique (or non-unique), or a
  // set whose keys are still to be visited.
  struct Work {
    int32_t attr = -1;
    CoercionTree tree;
  };
  std::vector<Work> stack;
  stack.push_back(Work{a, CoercionTree(CT_Empty{})});
  while (!stack.empty()) {
    Work w = std::move(stack.back());
    stack.pop_back();
    if (w.attr >= 0 || !std::holds_alternative<CT_Node>(w.tree)) {
      if (w.attr < 0) continue;
      CoercionTree& own = slot(unique ? coercions.coer_demanded : coercions.coer_offered, w.attr);
      own = unique ? CoercionTree(CT_Unique{}) : CoercionTree(CT_NonUnique{});
      CoercionTree& other = slot(unique ? coercions.coer_offered : coercions.coer_demanded, w.attr);
      CoercionTree next = std::move(other);
      other = CoercionTree(CT_Empty{});
      stack.push_back(Work{-1, std::move(next)});
      continue;
    }
    const auto& n = std::get<CT_Node>(w.tree);
    stack.push_back(Work{-1, n.right.get()});
    stack.push_back(Work{-1, n.left.get()});
    stack.push_back(Work{n.key, CoercionTree(CT_Empty{})});
  }
}

}  // namespace

// See Note [Propagation empties a slot before it follows it].
void makeUnique(int32_t a, Coercions& coercions) { propagate(a, coercions, true); }
void makeNonUnique(int32_t a, Coercions& coercions) { propagate(a, coercions, false); }

bool tryToMakeUnique(int32_t a, Coercions& coercions) {
  if (isNonUniqueCoercion(slot(coercions.coer_offered, a))) return false;
  makeUnique(a, coercions);
  return true;
}

bool tryToMakeNonUnique(int32_t a, Coercions& coercions) {
  if (isUniqueCoercion(slot(coercions.coer_demanded, a))) return false;
  makeNonUnique(a, coercions);
  return true;
}

void uniquenessError(const CoercionPosition& position, std::string_view message, ErrorAdmin& error) {
  File& f = error.ea_file;
  f << "Uniqueness error ";
  if (!error.ea_positions.empty()) writeIdentPos(f, error.ea_positions.front());
  f << ": \"";
  write_arg_position(f, position);
  f << "\"" << message << "\n";
  error.ea_ok = false;
}

}  // namespace ovc

namespace ovc {

int32_t liftSubstitution(const BitVector&, const std::vector<CommonDefs>&, std::vector<const Type*>&, TypeHeaps&,
                         TypeDefInfos&, int32_t next_attr_var) {
  return next_attr_var;
}

AttributePartition partitionateAttributes(const CoercionTrees&, const CoercionTrees& coer_demanded) {
  AttributePartition p;
  p.ap_groups.resize(coer_demanded.size());
  for (size_t i = 0; i < p.ap_groups.size(); ++i) p.ap_groups[i] = static_cast<int32_t>(i);
  p.ap_group_coercions = coer_demanded;
  return p;
}

bool markExistentialAttributes(const std::vector<int32_t>&, const std::vector<int32_t>&, CoercionTrees&) {
  return true;
}

}  // namespace ovc
