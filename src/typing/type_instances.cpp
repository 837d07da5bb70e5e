// Type inference: the class instance trees of a module, the overlap check
// of an instance and the coercibility check of its types.

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/StdCompare.h"
#include "core/general.h"
#include "core/syntax_print.h"
#include "typesupport/analunitypes.h"
#include "typing/type_records.h"

namespace ovc {

namespace {

const ClassInstance& instance_at(const std::vector<CommonDefs>& common_defs, const Global<int32_t>& instance) {
  const auto& instances = at(common_defs, instance.glob_module).com_instance_defs;
  return at(instances, instance.glob_object);
}

std::string text_of_types(const std::vector<const Type*>& types) {
  File f = File::memory();
  f << types;
  return f.contents();
}

std::string text_of_type(const Type* type) {
  File f = File::memory();
  f << type;
  return f.contents();
}

const Ident& empty_ident() {
  static const Ident ident{};
  return ident;
}

// "Error ", the position, ":", the item and a newline, whatever the
// position context holds.
void report_error_at(const IdentPos& position, std::string_view item, ErrorAdmin& error) {
  error.ea_file << "Error ";
  writeIdentPos(error.ea_file, position);
  error.ea_file << ":" << item << "\n";
  error.ea_ok = false;
}

}  // namespace

InstanceTable class_instance_trees(const std::vector<CommonDefs>& common_defs) {
  InstanceTable table(common_defs.size());
  for (size_t m = 0; m < common_defs.size(); ++m)
    table[m].assign(common_defs[m].com_class_defs.size(), InstanceTree(IT_Empty{}));
  return table;
}

// Note [The instance tree is keyed by the instance types]
// A node holds only its instance's number; its key, the list of instance
// types, is looked up again for every comparison. The types compare by their
// outermost constructors (applications by the names of their type
// constructors, basic types by their kind), so two instances of one type
// constructor overlap whatever their arguments. The walk down keeps the
// path, and the tree is rebuilt from the new leaf upward, without
// recursion.
InstanceTree add_instance_to_tree(const std::vector<CommonDefs>& common_defs, const std::vector<const Type*>& types,
                                  const Global<int32_t>& instance, const InstanceTree& tree, ErrorAdmin& error) {
  std::vector<std::pair<const IT_Node*, bool>> path;
  const InstanceTree* at = &tree;
  while (const auto* node = std::get_if<IT_Node>(at)) {
    const std::vector<const Type*>& key = instance_at(common_defs, node->instance).ins_type.it_types;
    const int order =
        compare_lists([](const Type* a, const Type* b) { return compare_order(*a, *b); }, types, key);
    if (order == 0) {
      report_error(text_of_types(types), " instance is overlapping", error);
      return tree;
    }
    path.emplace_back(node, order < 0);
    at = order < 0 ? &node->smaller.get() : &node->greater.get();
  }
  InstanceTree result(IT_Node{instance, Shared<InstanceTree>(InstanceTree(IT_Empty{})),
                              Shared<InstanceTree>(InstanceTree(IT_Empty{}))});
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    const IT_Node& n = *it->first;
    result = it->second ? InstanceTree(IT_Node{n.instance, Shared<InstanceTree>(std::move(result)), n.greater})
                        : InstanceTree(IT_Node{n.instance, n.smaller, Shared<InstanceTree>(std::move(result))});
  }
  return result;
}

void check_non_negative_signs(const Type* type, int32_t neg, int32_t td_arity, int32_t type_arity,
                              ErrorAdmin& error) {
  for (int32_t i = 0; i < td_arity - type_arity; ++i) {
    if ((neg & 1) != 0) {
      report_error(text_of_type(type), " all arguments of an instance type should have a non-negative sign", error);
      return;
    }
    neg >>= 1;
  }
}

void check_coercible_instance_type(const std::vector<CommonDefs>& common_defs, const Position& pos, const Type* type,
                                   ErrorAdmin& error, TypeVarHeap& th_vars, TypeDefInfos& td_infos) {
  if (type == nullptr) return;
  const TypeSymbIdent* symb = nullptr;
  if (const auto* ta = std::get_if<TA>(type)) symb = &ta->type_symb;
  if (const auto* tas = std::get_if<TAS>(type)) symb = &tas->type_symb;
  if (symb != nullptr) {
    const int32_t index = symb->type_index.glob_object;
    const int32_t module = symb->type_index.glob_module;
    const TypeDefInfo& info = at(at(td_infos, module), index);
    if ((info.tdi_properties & 2) != 0) {
      report_error_at(newPosition(empty_ident(), pos), " instance type should be coercible", error);
      return;
    }
    const std::vector<SignClassification> tops(info.tdi_cons_var_numbers().size(), SignClassification{-1, -1});
    const SignClassification sign = signClassification(index, module, tops, common_defs, th_vars, td_infos);
    const int32_t td_arity = type_def_of(common_defs, module, index).td_arity;
    const int32_t shift = std::clamp(symb->type_arity, 0, 31);
    check_non_negative_signs(type, sign.sc_neg_vect >> shift, td_arity, symb->type_arity, error);
  } else if (std::holds_alternative<TFun>(*type)) {
    report_error_at(newPosition(empty_ident(), pos), " instance type should be coercible", error);
  } else if (std::holds_alternative<TConsVarApp>(*type)) {
    File f = File::memory();
    writeIdentPos(f, newPosition(empty_ident(), pos));
    report_error(f.contents(), " instance type should be coercible", error);
  }
}

namespace {

// Whether f holds for one of the instance's types that stand for a variable
// the class applies as a type constructor; they are tried in order.
template <class F>
bool any_constructor_variable_type(const ClassDef& cd, const std::vector<const Type*>& types, F f) {
  int32_t bit = cd.class_arity - 1;
  for (const Type* t : types) {
    if (bit >= 0 && bit < 32 && (cd.class_cons_vars & (1 << bit)) != 0 && f(t)) return true;
    --bit;
  }
  return false;
}

}  // namespace

void check_instance_coercible(const Global<int32_t>& class_index, const std::vector<CommonDefs>& common_defs,
                              const Position& pos, const std::vector<const Type*>& types, ErrorAdmin& error,
                              TypeVarHeap& th_vars, TypeDefInfos& td_infos) {
  const auto& classes = at(common_defs, class_index.glob_module).com_class_defs;
  any_constructor_variable_type(at(classes, class_index.glob_object), types, [&](const Type* t) {
    check_coercible_instance_type(common_defs, pos, t, error, th_vars, td_infos);
    return false;
  });
}

// Enters one instance into its class's tree and checks its types.
void enter_instance(const std::vector<CommonDefs>& common_defs, const Global<int32_t>& instance,
                    InstanceTable& class_instances, ErrorAdmin& error, TypeVarHeap& th_vars, TypeDefInfos& td_infos) {
  const ClassInstance& ci = instance_at(common_defs, instance);
  const int32_t cm = ci.ins_class.glob_module;
  const int32_t cx = ci.ins_class.glob_object.ds_index;
  auto& trees = at(class_instances, cm);
  InstanceTree tree = std::move(at(trees, cx));
  at(trees, cx) = InstanceTree(IT_Empty{});
  at(trees, cx) = add_instance_to_tree(common_defs, ci.ins_type.it_types, instance, tree, error);
  check_instance_coercible(Global<int32_t>{cx, cm}, common_defs, ci.ins_pos, ci.ins_type.it_types, error, th_vars,
                           td_infos);
}

// Note [The instance trees built in place]
// A module that imports a large definition module enters all of its
// instances at every compilation, and a class with many instances gets a
// deep tree: adding to the persistent tree copies the whole path to the new
// leaf, so the trees cost a node allocation per step of every insertion.
// The trees of one collection are therefore first built as plain mutable
// search trees, making the same comparisons in the same order (so the same
// overlaps are reported, interleaved with the coercibility checks as
// before), and turned into persistent trees of the same shape once at the
// end. A class whose tree is not empty when the collection starts is left
// to add_instance_to_tree.
namespace {

struct PlainInstanceTrees {
  std::vector<PlainInstanceNode> nodes;
  // Per module, per class: the root node, -1 for an empty tree, -2 for a
  // class whose tree was not empty to begin with.
  std::vector<std::vector<int32_t>> roots;
};

// The persistent tree of the plain one under the root, built bottom up
// without recursion.
InstanceTree persistent_instance_tree(const std::vector<PlainInstanceNode>& nodes, int32_t root) {
  if (root < 0) return InstanceTree(IT_Empty{});
  std::vector<std::pair<int32_t, bool>> stack{{root, false}};
  std::vector<InstanceTree> made;
  while (!stack.empty()) {
    auto [n, children_made] = stack.back();
    stack.pop_back();
    const PlainInstanceNode& node = nodes[static_cast<size_t>(n)];
    if (!children_made) {
      stack.emplace_back(n, true);
      if (node.greater >= 0) stack.emplace_back(node.greater, false);
      if (node.smaller >= 0) stack.emplace_back(node.smaller, false);
      continue;
    }
    InstanceTree greater = node.greater >= 0 ? std::move(made.back()) : InstanceTree(IT_Empty{});
    if (node.greater >= 0) made.pop_back();
    InstanceTree smaller = node.smaller >= 0 ? std::move(made.back()) : InstanceTree(IT_Empty{});
    if (node.smaller >= 0) made.pop_back();
    made.emplace_back(IT_Node{node.instance, Shared<InstanceTree>(std::move(smaller)),
                              Shared<InstanceTree>(std::move(greater))});
  }
  return std::move(made.back());
}

// enter_instance on the plain trees. See Note [The instance trees built in
// place].
void enter_plain_instance(const std::vector<CommonDefs>& common_defs, const Global<int32_t>& instance,
                          PlainInstanceTrees& plain, InstanceTable& class_instances, ErrorAdmin& error,
                          TypeVarHeap& th_vars, TypeDefInfos& td_infos) {
  const ClassInstance& ci = instance_at(common_defs, instance);
  const int32_t cm = ci.ins_class.glob_module;
  const int32_t cx = ci.ins_class.glob_object.ds_index;
  int32_t& root = at(at(plain.roots, cm), cx);
  if (root == -2) {
    enter_instance(common_defs, instance, class_instances, error, th_vars, td_infos);
    return;
  }
  const std::vector<const Type*>& types = ci.ins_type.it_types;
  int32_t* link = &root;
  bool overlapping = false;
  while (*link >= 0) {
    const size_t n = static_cast<size_t>(*link);
    const std::vector<const Type*>& key = instance_at(common_defs, plain.nodes[n].instance).ins_type.it_types;
    const int order =
        compare_lists([](const Type* a, const Type* b) { return compare_order(*a, *b); }, types, key);
    if (order == 0) {
      report_error(text_of_types(types), " instance is overlapping", error);
      overlapping = true;
      break;
    }
    link = order < 0 ? &plain.nodes[n].smaller : &plain.nodes[n].greater;
  }
  if (!overlapping) {
    *link = static_cast<int32_t>(plain.nodes.size());
    plain.nodes.push_back(PlainInstanceNode{instance});
  }
  check_instance_coercible(Global<int32_t>{cx, cm}, common_defs, ci.ins_pos, ci.ins_type.it_types, error, th_vars,
                           td_infos);
}

}  // namespace

namespace {

// Whether check_instance_coercible looks at any of the instance's types.
bool coercibility_checked(const std::vector<CommonDefs>& common_defs, const ClassInstance& ci) {
  const ClassDef& cd = at(at(common_defs, ci.ins_class.glob_module).com_class_defs, ci.ins_class.glob_object.ds_index);
  return any_constructor_variable_type(cd, ci.ins_type.it_types, [](const Type* t) { return t != nullptr; });
}

bool same_imported_instances(const ImportedInstanceTrees& a, const ImportedInstanceTrees& b) {
  return a.iit_main_module_index == b.iit_main_module_index && a.iit_class_counts == b.iit_class_counts &&
         a.iit_instance_counts == b.iit_instance_counts &&
         std::equal(a.iit_instances.begin(), a.iit_instances.end(), b.iit_instances.begin(), b.iit_instances.end(),
                    [](const Global<int32_t>& x, const Global<int32_t>& y) {
                      return x.glob_module == y.glob_module && x.glob_object == y.glob_object;
                    });
}

}  // namespace

std::optional<ImportedInstanceTrees> collect_and_check_instances(
    const std::vector<CommonDefs>& common_defs, const std::vector<Declaration>& imported, int32_t main_module_index,
    InstanceTable& class_instances, ErrorAdmin& error, TypeVarHeap& th_vars, TypeDefInfos& td_infos,
    const ImportedInstanceTrees* kept) {
  // See Note [The instance trees built in place].
  PlainInstanceTrees plain;
  plain.roots.resize(class_instances.size());
  // See Note [The imported instances' trees kept].
  ImportedInstanceTrees made;
  made.iit_main_module_index = main_module_index;
  bool keep = error.ea_ok;
  for (size_t m = 0; m < class_instances.size(); ++m) {
    plain.roots[m].reserve(class_instances[m].size());
    for (const InstanceTree& tree : class_instances[m]) {
      const bool empty = std::holds_alternative<IT_Empty>(tree);
      plain.roots[m].push_back(empty ? -1 : -2);
      keep = keep && empty;
    }
    made.iit_class_counts.push_back(class_instances[m].size());
    made.iit_instance_counts.push_back(m < common_defs.size() ? common_defs[m].com_instance_defs.size() : 0);
  }
  for (const Declaration& d : imported) {
    const auto* imp = std::get_if<STE_Imported>(&d.decl_kind);
    if (imp == nullptr || !std::holds_alternative<STE_Instance>(imp->kind.get())) continue;
    made.iit_instances.push_back(Global<int32_t>{d.decl_index, imp->module});
  }
  const bool taken = keep && kept != nullptr && same_imported_instances(*kept, made);
  if (taken) {
    plain.nodes = kept->iit_nodes;
    plain.roots = kept->iit_roots;
  } else {
    for (const Global<int32_t>& instance : made.iit_instances) {
      const ClassInstance& ci = instance_at(common_defs, instance);
      keep = keep && instance.glob_module != main_module_index &&
             ci.ins_class.glob_module != main_module_index && !coercibility_checked(common_defs, ci);
      enter_plain_instance(common_defs, instance, plain, class_instances, error, th_vars, td_infos);
    }
    keep = keep && error.ea_ok;
    if (keep) {
      made.iit_nodes = plain.nodes;
      made.iit_roots = plain.roots;
    }
  }
  const size_t own = at(common_defs, main_module_index).com_instance_defs.size();
  for (size_t i = 0; i < own; ++i)
    enter_plain_instance(common_defs, Global<int32_t>{static_cast<int32_t>(i), main_module_index}, plain,
                         class_instances, error, th_vars, td_infos);
  for (size_t m = 0; m < class_instances.size(); ++m)
    for (size_t c = 0; c < class_instances[m].size(); ++c)
      if (plain.roots[m][c] >= 0) class_instances[m][c] = persistent_instance_tree(plain.nodes, plain.roots[m][c]);
  if (taken || !keep) return std::nullopt;
  return made;
}

}  // namespace ovc
