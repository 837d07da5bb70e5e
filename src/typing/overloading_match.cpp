// Overloading resolution: the matching of instance types against the types
// of a class context, the uniqueness fit of a matched instance, the
// specialisations, and the search of a class's instance tree.

#include <unordered_map>

#include "core/general.h"
#include "core/StdCompare.h"
#include "typing/overloading.h"
#include "typing/unitype.h"

namespace ovc {

namespace {

// The constructor and the arguments of a TA or TAS; null for other types.
const TypeSymbIdent* applied_constructor(const Type* t, const std::vector<AType>** args) {
  if (const auto* ta = std::get_if<TA>(t)) {
    *args = &ta->type_args;
    return &ta->type_symb;
  }
  if (const auto* tas = std::get_if<TAS>(t)) {
    *args = &tas->type_args;
    return &tas->type_symb;
  }
  return nullptr;
}

bool same_type_index(const TypeSymbIdent& a, const TypeSymbIdent& b) {
  return a.type_index.glob_module == b.type_index.glob_module &&
         a.type_index.glob_object == b.type_index.glob_object;
}

bool same_basic_type(const BasicType& a, const BasicType& b) { return a.index() == b.index(); }

void bind_type_var(const TypeVar& v, const Type* t, TypeHeaps& heaps) {
  heaps.th_vars.writePtr(v.tv_info_ptr, TypeVarInfo(TVI_Type{t}));
}

const Type* cons_variable_to_type(const ConsVariable& cv, Arena& arena) {
  if (const auto* c = std::get_if<TempCV>(&cv)) return arena.make<Type>(TempV{c->number});
  if (const auto* q = std::get_if<TempQCV>(&cv)) return arena.make<Type>(TempQV{q->number});
  rule_does_not_match("consVariableToType", "overloading");
}

bool match_atypes(const std::vector<CommonDefs>& defs, const std::vector<AType>& ps, const std::vector<AType>& ts,
                  size_t from, TypeHeaps& heaps, Arena& arena) {
  if (ps.size() != ts.size() - from) rule_does_not_match("match;296", "overloading");
  for (size_t i = 0; i < ps.size(); ++i)
    if (!match(defs, ps[i].at_type, ts[from + i].at_type, heaps, arena)) return false;
  return true;
}

// Matching falls back on this when the actual type does not have the form
// the instance type asks for: an actual synonym application is expanded.
bool match_by_default(const std::vector<CommonDefs>& defs, const Type* p, const Type* t, TypeHeaps& heaps,
                      Arena& arena) {
  const std::vector<AType>* args = nullptr;
  if (applied_constructor(t, &args) == nullptr) return false;
  auto [expanded, u] = expand_type_synonym_once(defs, t, heaps, arena);
  return expanded && match(defs, p, u, heaps, arena);
}

}  // namespace

std::pair<bool, const Type*> expand_type_synonym_once(const std::vector<CommonDefs>& defs, const Type* type,
                                                      TypeHeaps& heaps, Arena& arena) {
  const std::vector<AType>* args = nullptr;
  const TypeSymbIdent* c = applied_constructor(type, &args);
  if (c == nullptr) return {false, type};
  const CheckedTypeDef& def = type_def_of(defs, c->type_index);
  const auto* syn = std::get_if<SynType>(&def.td_rhs);
  if (syn == nullptr) return {false, type};
  auto [ok, rhs] =
      substituteType(def.td_attribute, TypeAttribute(TA_Multi{}), def.td_args, *args, syn->at_type, heaps, arena);
  (void)ok;
  return {true, rhs};
}

bool match(const std::vector<CommonDefs>& defs, const Type* p, const Type* t, TypeHeaps& heaps, Arena& arena) {
  if (const auto* v = std::get_if<TV>(p)) {
    bind_type_var(*v, t, heaps);
    return true;
  }
  const std::vector<AType>* pargs = nullptr;
  if (const TypeSymbIdent* c1 = applied_constructor(p, &pargs)) {
    const std::vector<AType>* targs = nullptr;
    if (const TypeSymbIdent* c2 = applied_constructor(t, &targs)) {
      if (same_type_index(*c1, *c2)) return match_atypes(defs, *pargs, *targs, 0, heaps, arena);
      auto [e1, u1] = expand_type_synonym_once(defs, p, heaps, arena);
      auto [e2, u2] = expand_type_synonym_once(defs, t, heaps, arena);
      return (e1 || e2) && match(defs, u1, u2, heaps, arena);
    }
    auto [e1, u1] = expand_type_synonym_once(defs, p, heaps, arena);
    return e1 && match(defs, u1, t, heaps, arena);
  }
  if (const auto* f = std::get_if<TFun>(p)) {
    if (const auto* g = std::get_if<TFun>(t))
      return match(defs, f->arg_type.at_type, g->arg_type.at_type, heaps, arena) &&
             match(defs, f->res_type.at_type, g->res_type.at_type, heaps, arena);
    return match_by_default(defs, p, t, heaps, arena);
  }
  if (const auto* a = std::get_if<TConsVarApp>(p)) {
    if (const auto* b = std::get_if<TConsVarApp>(t)) {
      const auto* v = std::get_if<CV>(&a->cons_var);
      if (v == nullptr) rule_does_not_match("match;145", "overloading");
      bind_type_var(*v, cons_variable_to_type(b->cons_var, arena), heaps);
      return match_atypes(defs, a->type_args, b->type_args, 0, heaps, arena);
    }
    const std::vector<AType>* targs = nullptr;
    const TypeSymbIdent* c2 = applied_constructor(t, &targs);
    const auto* v = std::get_if<CV>(&a->cons_var);
    if (c2 != nullptr && v != nullptr) {
      const int32_t d = c2->type_arity - static_cast<int32_t>(a->type_args.size());
      if (d < 0 || static_cast<size_t>(d) > targs->size()) return false;
      TypeSymbIdent partial = *c2;
      partial.type_arity = d;
      std::vector<AType> first(targs->begin(), targs->begin() + d);
      bind_type_var(*v, arena.make<Type>(TA{partial, std::move(first)}), heaps);
      return match_atypes(defs, a->type_args, *targs, static_cast<size_t>(d), heaps, arena);
    }
    return match_by_default(defs, p, t, heaps, arena);
  }
  if (std::holds_alternative<TArrow>(*p)) {
    if (std::holds_alternative<TArrow>(*t)) return true;
    return match_by_default(defs, p, t, heaps, arena);
  }
  if (const auto* a1 = std::get_if<TArrow1>(p)) {
    if (const auto* a2 = std::get_if<TArrow1>(t)) return match(defs, a1->at_type, a2->at_type, heaps, arena);
    return match_by_default(defs, p, t, heaps, arena);
  }
  if (const auto* b1 = std::get_if<TB>(p)) {
    if (const auto* b2 = std::get_if<TB>(t)) return same_basic_type(b1->basic_type, b2->basic_type);
    return match_by_default(defs, p, t, heaps, arena);
  }
  return match_by_default(defs, p, t, heaps, arena);
}

bool match(const std::vector<CommonDefs>& defs, const std::vector<const Type*>& instance,
           const std::vector<const Type*>& actual, TypeHeaps& heaps, Arena& arena) {
  if (instance.size() != actual.size()) rule_does_not_match("match;306", "overloading");
  for (size_t i = 0; i < instance.size(); ++i)
    if (!match(defs, instance[i], actual[i], heaps, arena)) return false;
  return true;
}

// ---------------------------------------------------------------------------
// The uniqueness fit

bool check_instance_attribute(const TypeAttribute& offered, const TypeAttribute& instance, bool ok,
                              Coercions& coercions) {
  if (std::holds_alternative<TA_Var>(instance)) return ok;
  const auto* temp = std::get_if<TA_TempVar>(&offered);
  if (std::holds_alternative<TA_Unique>(instance)) {
    if (std::holds_alternative<TA_Unique>(offered)) return ok;
    if (temp != nullptr) {
      const bool s = tryToMakeUnique(temp->number, coercions);
      return ok && s;
    }
    return false;
  }
  if (std::holds_alternative<TA_Multi>(offered)) return ok;
  if (temp != nullptr) {
    const bool s = tryToMakeNonUnique(temp->number, coercions);
    return ok && s;
  }
  return false;
}

namespace {

struct FitWalk {
  const std::vector<CommonDefs>& defs;
  Coercions& coercions;
  TypeHeaps& heaps;
  Arena& arena;
  bool ok = true;

  void atype(const AType& inst, const AType& actual) {
    ok = check_instance_attribute(actual.at_attribute, inst.at_attribute, ok, coercions);
    type(inst.at_type, actual.at_type);
  }

  void atypes(const std::vector<AType>& inst, const std::vector<AType>& actual) {
    const size_t n = std::min(inst.size(), actual.size());
    for (size_t i = 0; i < n; ++i) atype(inst[i], actual[i]);
  }

  void type(const Type* inst, const Type* actual) {
    if (std::holds_alternative<TV>(*inst)) return;
    const std::vector<AType>* iargs = nullptr;
    const std::vector<AType>* aargs = nullptr;
    const TypeSymbIdent* ic = applied_constructor(inst, &iargs);
    const TypeSymbIdent* ac = applied_constructor(actual, &aargs);
    if (ic != nullptr && ac != nullptr) {
      if (same_type_index(*ic, *ac)) return atypes(*iargs, *aargs);
      return expand_and_walk(inst, actual);
    }
    if (ic != nullptr || ac != nullptr) return expand_and_walk(inst, actual);
    if (const auto* f = std::get_if<TFun>(inst)) {
      if (const auto* g = std::get_if<TFun>(actual)) {
        atype(f->arg_type, g->arg_type);
        atype(f->res_type, g->res_type);
      }
      return;
    }
    if (const auto* a1 = std::get_if<TArrow1>(inst)) {
      if (const auto* a2 = std::get_if<TArrow1>(actual)) atype(*a1, *a2);
      return;
    }
    if (const auto* c1 = std::get_if<TConsVarApp>(inst)) {
      if (const auto* c2 = std::get_if<TConsVarApp>(actual)) atypes(c1->type_args, c2->type_args);
    }
  }

  // The actual type is expanded when it is a synonym application, else the
  // instance type; without a synonym there is nothing further to fit.
  void expand_and_walk(const Type* inst, const Type* actual) {
    auto [ea, ua] = expand_type_synonym_once(defs, actual, heaps, arena);
    if (ea) return type(inst, ua);
    auto [ei, ui] = expand_type_synonym_once(defs, inst, heaps, arena);
    if (ei) type(ui, actual);
  }
};

}  // namespace

bool instance_uniqueness_fit(const std::vector<CommonDefs>& defs, const std::vector<const Type*>& instance,
                             const std::vector<const Type*>& actual, Coercions& coercions, TypeHeaps& heaps,
                             Arena& arena) {
  if (actual.size() > instance.size())
    internal_error_on_stderr("fold_st2: second argument list contains more elements");
  if (instance.size() > actual.size())
    internal_error_on_stderr("fold_st2: first argument list contains more elements");
  FitWalk walk{defs, coercions, heaps, arena};
  for (size_t i = 0; i < instance.size(); ++i) walk.type(instance[i], actual[i]);
  return walk.ok;
}

// ---------------------------------------------------------------------------
// Specialisations

namespace {

// Note [Pairing the variables of a specialisation]
// A variable of a specialisation stands for one temporary variable of the
// application, the same one at every occurrence: its cell holds TVI_Forward
// of the number it was paired with first. Pairings are not one to one, and
// a variable at the top of a type list stands for any type.
bool equal_special_type(const Type* s, const Type* a, TypeVarHeap& th_vars);

bool pair_variable(const TypeVar& v, int32_t number, TypeVarHeap& th_vars) {
  if (const auto* f = std::get_if<TVI_Forward>(&th_vars.readPtr(v.tv_info_ptr))) return f->number == number;
  th_vars.writePtr(v.tv_info_ptr, TypeVarInfo(TVI_Forward{number}));
  return true;
}

bool equal_special_atypes(const std::vector<AType>& s, const std::vector<AType>& a, TypeVarHeap& th_vars) {
  if (s.size() != a.size()) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (!equal_special_type(s[i].at_type, a[i].at_type, th_vars)) return false;
  return true;
}

bool equal_special_type(const Type* s, const Type* a, TypeVarHeap& th_vars) {
  if (const auto* v = std::get_if<TV>(s)) {
    const auto* t = std::get_if<TempV>(a);
    return t != nullptr && pair_variable(*v, t->number, th_vars);
  }
  if (const auto* f = std::get_if<TFun>(s)) {
    const auto* g = std::get_if<TFun>(a);
    return g != nullptr && equal_special_type(f->arg_type.at_type, g->arg_type.at_type, th_vars) &&
           equal_special_type(f->res_type.at_type, g->res_type.at_type, th_vars);
  }
  if (std::holds_alternative<TArrow>(*s)) return std::holds_alternative<TArrow>(*a);
  if (const auto* x = std::get_if<TArrow1>(s)) {
    const auto* y = std::get_if<TArrow1>(a);
    return y != nullptr && equal_special_type(x->at_type, y->at_type, th_vars);
  }
  const std::vector<AType>* sargs = nullptr;
  if (const TypeSymbIdent* c = applied_constructor(s, &sargs)) {
    const std::vector<AType>* aargs = nullptr;
    const TypeSymbIdent* d = applied_constructor(a, &aargs);
    return d != nullptr && same_type_index(*c, *d) && equal_special_atypes(*sargs, *aargs, th_vars);
  }
  if (const auto* b = std::get_if<TB>(s)) {
    const auto* c = std::get_if<TB>(a);
    return c != nullptr && same_basic_type(b->basic_type, c->basic_type);
  }
  if (const auto* x = std::get_if<TConsVarApp>(s)) {
    const auto* y = std::get_if<TConsVarApp>(a);
    if (y == nullptr) return false;
    const auto* v = std::get_if<CV>(&x->cons_var);
    const auto* n = std::get_if<TempCV>(&y->cons_var);
    return v != nullptr && n != nullptr && pair_variable(*v, n->number, th_vars) &&
           equal_special_atypes(x->type_args, y->type_args, th_vars);
  }
  return false;
}

bool equal_special_type_list(const std::vector<const Type*>& s, const std::vector<const Type*>& a,
                             TypeVarHeap& th_vars) {
  if (s.size() != a.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (std::holds_alternative<TV>(*s[i])) continue;
    if (!equal_special_type(s[i], a[i], th_vars)) return false;
  }
  return true;
}

}  // namespace

// See Note [Pairing the variables of a specialisation].
Global<int32_t> search_specialisations(const std::vector<std::vector<const Type*>>& types,
                                       const std::vector<Special>& specials, TypeVarHeap& th_vars) {
  for (const Special& sp : specials) {
    for (const TypeVar& v : sp.spec_vars) th_vars.writePtr(v.tv_info_ptr, TypeVarInfo(TVI_Empty{}));
    if (sp.spec_types.size() != types.size()) continue;
    bool equal = true;
    for (size_t i = 0; i < types.size() && equal; ++i)
      equal = equal_special_type_list(sp.spec_types[i], types[i], th_vars);
    if (equal) return sp.spec_index;
  }
  return Global<int32_t>{-1, -1};
}

// ---------------------------------------------------------------------------
// The instance search

// Note [Instances are tried in the order of the tree]
// The search does not use the order of the tree to choose a direction: it
// tries the instances in the tree's order, so of several instances whose
// types match the one that comes first in ascending order wins (an instance
// with a type constructor where another has a variable comes first).

// Note [The instances a search can skip]
// Trying every instance of a class for every context of it makes a module
// with n instances of a class, each used, cost n times n matches. Most of
// them fail on the first type at once: an instance whose first type applies
// a type constructor that is no synonym matches only a first type that
// applies the same constructor (the match expands a synonym on either side
// and fails otherwise, without touching a cell). The first search from a
// tree's root lists the instances in the tree's order, and those of such a
// first type apart by their constructor; a search then tries, in the same
// order, only the instances of the context's own constructor and those of
// any other first type. A context whose first type is a synonym tries them
// all, and the outcome is the one a walk over the whole tree gives.
struct InstanceSearchIndex {
  // The instances in the tree's order.
  std::vector<Global<int32_t>> in_order;
  // The places in in_order of the instances whose first type applies a
  // constructor that is no synonym, by that constructor.
  std::unordered_map<uint64_t, std::vector<size_t>> by_constructor;
  // The places of the others.
  std::vector<size_t> others;
};

namespace {

uint64_t constructor_key(const Global<int32_t>& type_index) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(type_index.glob_module)) << 32) |
         static_cast<uint32_t>(type_index.glob_object);
}

// The constructor of a type that applies one that is no synonym; null for
// any other type, and for a constructor the definitions do not hold (the
// match meets that one itself).
const TypeSymbIdent* applied_data_constructor(const std::vector<CommonDefs>& defs, const Type* t) {
  const std::vector<AType>* args = nullptr;
  const TypeSymbIdent* c = applied_constructor(t, &args);
  if (c == nullptr) return nullptr;
  const Global<int32_t>& index = c->type_index;
  if (index.glob_module < 0 || static_cast<size_t>(index.glob_module) >= defs.size()) return nullptr;
  const auto& type_defs = defs[static_cast<size_t>(index.glob_module)].com_type_defs;
  if (index.glob_object < 0 || static_cast<size_t>(index.glob_object) >= type_defs.size()) return nullptr;
  if (std::holds_alternative<SynType>(type_defs[static_cast<size_t>(index.glob_object)].td_rhs)) return nullptr;
  return c;
}

std::shared_ptr<const InstanceSearchIndex> make_search_index(const InstanceTree& tree,
                                                             const std::vector<CommonDefs>& defs) {
  auto index = std::make_shared<InstanceSearchIndex>();
  // An in-order walk with a stack of its own: the tree is not balanced.
  std::vector<const IT_Node*> stack;
  const InstanceTree* walk = &tree;
  while (true) {
    while (const auto* node = std::get_if<IT_Node>(walk)) {
      stack.push_back(node);
      walk = &node->smaller.get();
    }
    if (stack.empty()) break;
    const IT_Node* node = stack.back();
    stack.pop_back();
    const size_t place = index->in_order.size();
    index->in_order.push_back(node->instance);
    const ClassInstance& ins =
        at(at(defs, node->instance.glob_module).com_instance_defs, node->instance.glob_object);
    const TypeSymbIdent* c =
        ins.ins_type.it_types.empty() ? nullptr : applied_data_constructor(defs, ins.ins_type.it_types.front());
    if (c != nullptr)
      index->by_constructor[constructor_key(c->type_index)].push_back(place);
    else
      index->others.push_back(place);
    walk = &node->greater.get();
  }
  return index;
}

InstanceFound instance_found(const Global<int32_t>& instance, const ClassInstance& ins,
                             const std::vector<const Type*>& types, const std::vector<CommonDefs>& defs,
                             TypeHeaps& heaps, Coercions& coercions, Arena& arena) {
  InstanceFound found;
  found.if_instance = instance;
  for (const TypeContext& tc : ins.ins_type.it_context) {
    TypeContext instantiated = tc;
    instantiated.tc_types = substitute(tc.tc_types, heaps, arena).second;
    found.if_contexts.push_back(std::move(instantiated));
  }
  found.if_fit = instance_uniqueness_fit(defs, ins.ins_type.it_types, types, coercions, heaps, arena);
  // See Note [Specialised instances].
  if (const auto* specials = std::get_if<SP_ContextTypes>(&ins.ins_specials); specials && !specials->specials.empty()) {
    std::vector<std::vector<const Type*>> context_types;
    for (const TypeContext& tc : found.if_contexts) context_types.push_back(tc.tc_types);
    const Global<int32_t> special = search_specialisations(context_types, specials->specials, heaps.th_vars);
    if (special.glob_module != -1) {
      found.if_instance = special;
      found.if_contexts.clear();
    }
  }
  return found;
}

}  // namespace

// See Note [Instances are tried in the order of the tree] and Note [The
// instances a search can skip].
InstanceFound search_instance_tree(const InstanceTree& tree, const std::vector<const Type*>& types,
                                   const std::vector<CommonDefs>& defs, TypeHeaps& heaps, Coercions& coercions,
                                   Arena& arena) {
  const auto* root = std::get_if<IT_Node>(&tree);
  if (root == nullptr) return InstanceFound{};
  if (root->search_index == nullptr) root->search_index = make_search_index(tree, defs);
  const InstanceSearchIndex& index = *root->search_index;
  const auto try_at = [&](size_t place, InstanceFound& found) {
    const Global<int32_t>& instance = index.in_order[place];
    const ClassInstance& ins =
        at(at(defs, instance.glob_module).com_instance_defs, instance.glob_object);
    if (!match(defs, ins.ins_type.it_types, types, heaps, arena)) return false;
    found = instance_found(instance, ins, types, defs, heaps, coercions, arena);
    return true;
  };
  InstanceFound found;
  const std::vector<AType>* args = nullptr;
  if (types.empty() || (applied_constructor(types.front(), &args) != nullptr &&
                        applied_data_constructor(defs, types.front()) == nullptr)) {
    for (size_t place = 0; place < index.in_order.size(); ++place)
      if (try_at(place, found)) return found;
    return InstanceFound{};
  }
  const TypeSymbIdent* c = applied_data_constructor(defs, types.front());
  const auto own = c == nullptr ? index.by_constructor.end() : index.by_constructor.find(constructor_key(c->type_index));
  const std::vector<size_t>& others = index.others;
  const size_t own_count = own == index.by_constructor.end() ? 0 : own->second.size();
  // The two lists merged in the tree's order.
  size_t i = 0, j = 0;
  while (i < own_count || j < others.size()) {
    const bool from_own = j == others.size() || (i < own_count && own->second[i] < others[j]);
    if (try_at(from_own ? own->second[i++] : others[j++], found)) return found;
  }
  return InstanceFound{};
}

// Note [Specialised instances]
// An instance may name, for chosen types of its own contexts, a separately
// compiled instance of its own: when the instantiated contexts have those
// types, that instance is used instead, and it needs no dictionaries. The
// uniqueness fit is still the general instance's.

}  // namespace ovc
