// The memo of the functions fusion generates: per consumer, a balanced
// search tree keyed by producer vectors. Also the highest group index a
// producer vector refers to, and the writers of producers for the texts of
// internal errors.

#include <algorithm>
#include <utility>

#include "core/StdCompare.h"
#include "core/syntax_print.h"
#include "core/utilities.h"
#include "transform/trans_private.h"

namespace ovc {

bool is_producer(const Producer& p) { return !std::holds_alternative<PR_Empty>(p); }

namespace {

// Note [The memo's order of keys]
// The memo's comparisons answer 1 when the key in the tree is the smaller,
// the other way round from the orderings of the core (-1 for the smaller),
// whose comparisons of types and of symbol kinds they use; those answers
// are turned round, so that one order holds over the whole vector.
int compare_ints(int32_t a, int32_t b) { return -compare_int(a, b); }
int types_in_memo_order(const Type& a, const Type& b) { return -compare_by_constructor(a, b); }
int kinds_in_memo_order(const SymbKind& a, const SymbKind& b) { return -compare_indexes(a, b); }

// The pairs of two class producers, by their types alone. See Note [The
// memo's order of keys].
int compare_types(const std::vector<std::pair<BoundVar, const Type*>>& node,
                  const std::vector<std::pair<BoundVar, const Type*>>& fresh) {
  for (size_t i = 0;; ++i) {
    const bool node_done = i == node.size();
    const bool fresh_done = i == fresh.size();
    if (node_done && fresh_done) return 0;
    if (node_done) return 1;
    if (fresh_done) return -1;
    const int c = types_in_memo_order(*node[i].second, *fresh[i].second);
    if (c != 0) return c;
  }
}

}  // namespace

int compare_constructor_arguments(const Producer& node, const Producer& fresh) {
  if (node.index() != fresh.index()) rule_does_not_match("compare_constructor_arguments;378", "trans");
  return std::visit(overloaded{
                        [](const PR_Empty&) { return 0; },
                        [](const PR_Unused&) { return 0; },
                        [&](const PR_Function& f) { return compare_ints(f.index, std::get<PR_Function>(fresh).index); },
                        [&](const PR_GeneratedFunction& g) {
                          return compare_ints(g.index, std::get<PR_GeneratedFunction>(fresh).index);
                        },
                        [&](const PR_Class& c) {
                          const auto& other = std::get<PR_Class>(fresh);
                          const int by_type = types_in_memo_order(*c.class_type, *other.class_type);
                          if (by_type != 0) return by_type;
                          return compare_types(c.vars, other.vars);
                        },
                        // The number of arguments takes no part: see the
                        // comment in front of lookup_instance.
                        [&](const PR_Curried& c) {
                          return kinds_in_memo_order(c.symb.symb_kind, std::get<PR_Curried>(fresh).symb.symb_kind);
                        },
                        [&](const PR_Constructor& c) {
                          return kinds_in_memo_order(c.symb.symb_kind, std::get<PR_Constructor>(fresh).symb.symb_kind);
                        },
                    },
                    node);
}

int compare_producers(const Producer& node, const Producer& fresh) {
  if (node.index() != fresh.index()) return node.index() < fresh.index() ? 1 : -1;
  return compare_constructor_arguments(node, fresh);
}

int compare_producer_vectors(const ProducerVector& node, const ProducerVector& fresh) {
  if (node.size() != fresh.size()) return node.size() < fresh.size() ? 1 : -1;
  for (size_t i = 0; i < node.size(); ++i) {
    const int c = compare_producers(node[i], fresh[i]);
    if (c != 0) return c;
  }
  return 0;
}

namespace {

using InstanceTree = Shared<InstanceInfo>;

int32_t height_of(const InstanceInfo& tree) {
  const auto* node = std::get_if<II_Node>(&tree);
  return node == nullptr ? 0 : node->height;
}

// The key and cell of `key` over the two subtrees.
InstanceInfo joined(const II_Node& key, InstanceTree left, InstanceTree right) {
  const int32_t height = 1 + std::max(height_of(*left), height_of(*right));
  return InstanceInfo(II_Node{key.producers, key.fun_ptr, std::move(left), std::move(right), height});
}

// As joined, rotated back into balance when one subtree has grown two
// higher than the other. The subtrees read below stay alive through left
// and right, which are moved only where nothing of them is read after.
InstanceInfo balanced(const II_Node& key, InstanceTree left, InstanceTree right) {
  const int32_t hl = height_of(*left);
  const int32_t hr = height_of(*right);
  if (hl > hr + 1) {
    const II_Node& l = std::get<II_Node>(*left);
    if (height_of(*l.left) >= height_of(*l.right))
      return joined(l, l.left, InstanceTree(joined(key, l.right, std::move(right))));
    const II_Node& lr = std::get<II_Node>(*l.right);
    return joined(lr, InstanceTree(joined(l, l.left, lr.left)), InstanceTree(joined(key, lr.right, std::move(right))));
  }
  if (hr > hl + 1) {
    const II_Node& r = std::get<II_Node>(*right);
    if (height_of(*r.right) >= height_of(*r.left))
      return joined(r, InstanceTree(joined(key, std::move(left), r.left)), r.right);
    const II_Node& rl = std::get<II_Node>(*r.left);
    return joined(rl, InstanceTree(joined(key, std::move(left), rl.left)), InstanceTree(joined(r, rl.right, r.right)));
  }
  return joined(key, std::move(left), std::move(right));
}

// The tree with the vector added under the cell; the vector is not in it.
InstanceInfo inserted(const InstanceInfo& tree, const ProducerVector& producers, FunctionInfoPtr cell) {
  const auto* node = std::get_if<II_Node>(&tree);
  if (node == nullptr) {
    const InstanceTree empty(InstanceInfo(II_Empty{}));
    return InstanceInfo(II_Node{producers, cell, empty, empty, 1});
  }
  if (compare_producer_vectors(node->producers, producers) == 1)
    return balanced(*node, node->left, InstanceTree(inserted(*node->right, producers, cell)));
  return balanced(*node, InstanceTree(inserted(*node->left, producers, cell)), node->right);
}

}  // namespace

// Note [The memo kept balanced]
// A consumer fused with many producers, one call site each (a map over
// each of many functions), fills its memo in increasing order of the
// keys. Left unbalanced, the tree was one long spine: every look-up walked
// it, every addition copied it, and freeing it recursed as deep as it was
// long, so fusion took time in the square of the number of call sites. The
// tree is kept balanced (the heights of a node's subtrees differ by one at
// most, restored by rotations on the way back up from an addition), so a
// look-up and an addition take steps in the logarithm of its size and the
// addition copies only the nodes on its path. Which entry a vector finds
// does not depend on the tree's shape: the vectors are ordered totally.
//
// Two curried applications of one function share an entry whatever their
// numbers of arguments, as two constructor producers of one constructor do.
InstanceLookup lookup_instance(const InstanceInfo& tree, const ProducerVector& producers, FunctionHeap& fun_heap) {
  for (const InstanceInfo* at = &tree; const auto* node = std::get_if<II_Node>(at);) {
    const int c = compare_producer_vectors(node->producers, producers);
    if (c == 0) return InstanceLookup{false, node->fun_ptr, tree};
    at = c == 1 ? &*node->right : &*node->left;
  }
  const FunctionInfoPtr cell = fun_heap.newPtr(FunctionInfo(FI_Empty{}));
  return InstanceLookup{true, cell, inserted(tree, producers, cell)};
}

void update_instance_info(const SymbKind& consumer, InstanceInfo tree, std::vector<InstanceInfo>& instances,
                          FunctionHeap& fun_heap) {
  if (const auto* f = std::get_if<SK_Function>(&consumer)) {
    ovc::at(instances, f->global.glob_object) = std::move(tree);
    return;
  }
  if (const auto* l = std::get_if<SK_LocalMacroFunction>(&consumer)) {
    ovc::at(instances, l->index) = std::move(tree);
    return;
  }
  if (const auto* g = std::get_if<SK_GeneratedFunction>(&consumer)) {
    const int32_t i = (*g)->index;
    if (i < static_cast<int32_t>(instances.size())) {
      ovc::at(instances, i) = std::move(tree);
      return;
    }
    generated_function_in_place(fun_heap, (*g)->fun_ptr).gf_instance_tree = std::move(tree);
    return;
  }
  rule_does_not_match("update_instance_info;216", "trans");
}

std::vector<bool> added_linear_bits(int32_t from, int32_t to) {
  return to < from ? std::vector<bool>() : std::vector<bool>(static_cast<size_t>(to - from + 1), true);
}

std::vector<int32_t> added_cons_classes(int32_t from, int32_t to) {
  return to < from ? std::vector<int32_t>() : std::vector<int32_t>(static_cast<size_t>(to - from + 1), -2);
}

ProducerVector added_producers(int32_t from, int32_t to) {
  return to < from ? ProducerVector() : ProducerVector(static_cast<size_t>(to - from + 1), Producer(PR_Empty{}));
}

// ---------------------------------------------------------------------------
// Group indexes of producers

namespace {

void raise_to(int32_t g, GroupIndexState& state) {
  if (g > state.gis_max) state.gis_max = g;
}

int32_t group_index_of(int32_t i, const GroupIndexState& state) {
  return ovc::at(state.gis_fun_defs, i).fun_info.fi_group_index;
}

const GeneratedFunction& generated_in(const FunctionHeap& heap, FunctionInfoPtr p) {
  const auto* gf = std::get_if<FI_Function>(&heap.readPtr(p));
  if (gf == nullptr) rule_does_not_match("max_group_index_of_producer", "trans");
  return *gf;
}

[[noreturn]] void bad_producer(const Producer& p) {
  File err = File::stdErr();
  err << p << '\n';
  err.flush();
  internal_error_on_stderr("trans: max_group_index_of_producer");
}

void raise_to_generated(const Producer& p, const SymbKind& kind, GroupIndexState& state) {
  const auto* g = std::get_if<SK_GeneratedFunction>(&kind);
  if (g == nullptr) bad_producer(p);
  const int32_t i = (*g)->index;
  if (i < static_cast<int32_t>(state.gis_fun_defs.size()))
    raise_to(group_index_of(i, state), state);
  else
    raise_to(generated_in(state.gis_fun_heap, (*g)->fun_ptr).gf_fun_def.fun_info.fi_group_index, state);
}

}  // namespace

void max_group_index_of_producer(const Producer& p, int32_t main_module, GroupIndexState& state) {
  std::visit(overloaded{
                 [](const PR_Empty&) {},
                 [](const PR_Unused&) {},
                 [](const PR_Constructor&) {},
                 [&](const PR_Function& f) { raise_to(group_index_of(f.index, state), state); },
                 [&](const PR_GeneratedFunction& g) { raise_to_generated(p, g.symb.symb_kind, state); },
                 [&](const PR_Curried& c) {
                   const SymbKind& kind = c.symb.symb_kind;
                   if (const auto* f = std::get_if<SK_Function>(&kind)) {
                     if (f->global.glob_module == main_module) raise_to(group_index_of(f->global.glob_object, state), state);
                   } else if (const auto* l = std::get_if<SK_LocalMacroFunction>(&kind)) {
                     raise_to(group_index_of(l->index, state), state);
                   } else {
                     raise_to_generated(p, kind, state);
                   }
                 },
                 [&](const PR_Class& c) {
                   for (const Expression* arg : c.app.app_args)
                     foldr_expr_st([&](const Expression* e) { max_group_index_of_application(e, main_module, state); },
                                   arg);
                 },
             },
             p);
}

void max_group_index_of_producers(const ProducerVector& producers, int32_t main_module, GroupIndexState& state) {
  for (const Producer& p : producers) max_group_index_of_producer(p, main_module, state);
}

void max_group_index_of_application(const Expression* e, int32_t main_module, GroupIndexState& state) {
  const auto* app = std::get_if<App>(e);
  if (app == nullptr) return;
  const auto classified = static_cast<int32_t>(state.gis_cons_args.size());
  const SymbKind& kind = app->app_symbol.symb_kind;
  if (const auto* f = std::get_if<SK_Function>(&kind)) {
    if (f->global.glob_module == main_module && f->global.glob_object < classified)
      raise_to(group_index_of(f->global.glob_object, state), state);
  } else if (const auto* l = std::get_if<SK_LocalMacroFunction>(&kind)) {
    if (l->index < classified) raise_to(group_index_of(l->index, state), state);
  } else if (const auto* g = std::get_if<SK_GeneratedFunction>(&kind)) {
    raise_to(generated_in(state.gis_fun_heap, (*g)->fun_ptr).gf_fun_def.fun_info.fi_group_index, state);
  }
}

// Dictionary expressions are small and shallow (the classification copies
// only these five forms), so the fold recurses plainly.
void foldr_expr_st(const std::function<void(const Expression*)>& f, const Expression* e) {
  std::visit(overloaded{
                 [&](const Var&) { f(e); },
                 [&](const BasicExpr&) { f(e); },
                 [&](const App& a) {
                   for (const Expression* arg : a.app_args) foldr_expr_st(f, arg);
                   f(e);
                 },
                 [&](const Let& l) {
                   for (const LetBind& b : l.let_lazy_binds) foldr_expr_st(f, b.lb_src);
                   for (const LetBind& b : l.let_strict_binds) foldr_expr_st(f, b.lb_src);
                   f(l.let_expr);
                   f(e);
                 },
                 [&](const ExprSelection& s) {
                   foldr_expr_st(f, s.expr);
                   f(e);
                 },
                 [&](const auto&) { rule_does_not_match("foldr_expr_st;753", "trans"); },
             },
             *e);
}

// ---------------------------------------------------------------------------
// Writers

File& operator<<(File& f, const SymbIdent& symb) {
  f << symb.symb_name;
  const SymbKind& kind = symb.symb_kind;
  auto global = [&](const Global<int32_t>& g) { f << g.glob_object << "M:" << g.glob_module; };
  if (const auto* fn = std::get_if<SK_Function>(&kind)) {
    f << '@';
    global(fn->global);
  } else if (const auto* l = std::get_if<SK_LocalMacroFunction>(&kind)) {
    f << '@' << l->index;
  } else if (const auto* g = std::get_if<SK_GeneratedFunction>(&kind)) {
    f << '@' << (*g)->index;
  } else if (const auto* o = std::get_if<SK_OverloadedFunction>(&kind)) {
    f << "[o]@";
    global(o->global);
  }
  return f;
}

File& operator<<(File& f, const Producer& p) {
  std::visit(overloaded{
                 [&](const PR_Empty&) { f << "(E)"; },
                 [&](const PR_Unused&) { f << "(U)"; },
                 [&](const PR_Function& x) { f << "(F:" << x.symb << ")"; },
                 [&](const PR_Class& x) { f << "(O::" << x.app.app_symbol << ")"; },
                 [&](const PR_Constructor& x) { f << "(C:" << x.symb << ")"; },
                 [&](const PR_GeneratedFunction& x) { f << "(G:" << x.symb << ")"; },
                 [&](const PR_Curried& x) { f << "(P:" << x.symb << ")"; },
             },
             p);
  return f;
}

}  // namespace ovc
