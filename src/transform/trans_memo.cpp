// The memo of the functions fusion generates: per consumer, an unbalanced
// search tree keyed by producer vectors. Also the highest group index a
// producer vector refers to, and the writers of producers for the texts of
// internal errors.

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

// Two curried applications of one function share an entry whatever their
// numbers of arguments, as two constructor producers of one constructor do.
InstanceLookup lookup_instance(const InstanceInfo& tree, const ProducerVector& producers, FunctionHeap& fun_heap) {
  // The path from the root to the place of the vector, rebuilt from the
  // bottom up when a node is added; iterative, since a memo filled in
  // increasing order is one long spine.
  std::vector<std::pair<const II_Node*, bool>> path;  // node, went right
  const InstanceInfo* at = &tree;
  while (const auto* node = std::get_if<II_Node>(at)) {
    const int c = compare_producer_vectors(node->producers, producers);
    if (c == 0) return InstanceLookup{false, node->fun_ptr, tree};
    path.emplace_back(node, c == 1);
    at = c == 1 ? &*node->right : &*node->left;
  }
  const FunctionInfoPtr cell = fun_heap.newPtr(FunctionInfo(FI_Empty{}));
  InstanceInfo rebuilt(II_Node{producers, cell, Shared<InstanceInfo>(InstanceInfo(II_Empty{})),
                               Shared<InstanceInfo>(InstanceInfo(II_Empty{}))});
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    II_Node copy = *it->first;
    if (it->second)
      copy.right = Shared<InstanceInfo>(std::move(rebuilt));
    else
      copy.left = Shared<InstanceInfo>(std::move(rebuilt));
    rebuilt = InstanceInfo(std::move(copy));
  }
  return InstanceLookup{true, cell, std::move(rebuilt)};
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
    const auto* gf = std::get_if<FI_Function>(&fun_heap.readPtr((*g)->fun_ptr));
    if (gf == nullptr) selector_does_not_match();
    FI_Function changed = *gf;
    changed.gf_instance_tree = std::move(tree);
    fun_heap.writePtr((*g)->fun_ptr, FunctionInfo(std::move(changed)));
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
