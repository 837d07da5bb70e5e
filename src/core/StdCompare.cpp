#include "core/StdCompare.h"

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ovc {

namespace {

constexpr int32_t kTypeTE = static_cast<int32_t>(std::variant_size_v<TypeBase>) - 1;
static_assert(std::is_same_v<std::variant_alternative_t<kTypeTE, TypeBase>, TE>);

// See Note [A missing type].
const Type& typeOrTE(const Type* t, const Type& te) { return t == nullptr ? te : *t; }

// ---------------------------------------------------------------------------
// Equality of types
//
// Note [Comparing types without recursion]
// Types are trees of arena nodes, and a module can nest them as deeply as
// its author likes, so both comparisons walk with an explicit stack of the
// pairs of nodes still to compare instead of recursing. Equality is a
// conjunction, so the order in which pairs are taken does not matter. The
// deep order is lexicographic: the pairs are pushed so that they come off
// the stack in the order in which they decide, and the result of comparing
// two argument lists' lengths waits on the stack below their elements.

using TypePairs = std::vector<std::pair<const Type*, const Type*>>;

void pushPair(const Type* a, const Type* b, TypePairs& pending) { pending.emplace_back(a, b); }

bool pushArgs(const std::vector<AType>& xs, const std::vector<AType>& ys, TypePairs& pending) {
  if (xs.size() != ys.size()) return false;
  for (size_t i = 0; i < xs.size(); ++i) pushPair(xs[i].at_type, ys[i].at_type, pending);
  return true;
}

// One node of each type, of the same constructor; the pairs of subterms that
// must be equal as well go on the stack.
bool equalNode(const TA& a, const TA& b, TypePairs& p) {
  return a.type_symb == b.type_symb && pushArgs(a.type_args, b.type_args, p);
}
bool equalNode(const TAS& a, const TAS& b, TypePairs& p) {
  return a.type_symb == b.type_symb && pushArgs(a.type_args, b.type_args, p);
}
bool equalNode(const TFun& a, const TFun& b, TypePairs& p) {
  pushPair(a.arg_type.at_type, b.arg_type.at_type, p);
  pushPair(a.res_type.at_type, b.res_type.at_type, p);
  return true;
}
bool equalNode(const TArrow&, const TArrow&, TypePairs&) { return true; }
bool equalNode(const TArrow1&, const TArrow1&, TypePairs&) { return true; }
bool equalNode(const TConsVarApp& a, const TConsVarApp& b, TypePairs& p) {
  return a.cons_var == b.cons_var && pushArgs(a.type_args, b.type_args, p);
}
bool equalNode(const TB& a, const TB& b, TypePairs&) { return a.basic_type == b.basic_type; }
bool equalNode(const TFA&, const TFA&, TypePairs&) { return true; }
bool equalNode(const GTV& a, const GTV& b, TypePairs&) { return a.tv_info_ptr == b.tv_info_ptr; }
bool equalNode(const TV& a, const TV& b, TypePairs&) { return a.tv_info_ptr == b.tv_info_ptr; }
bool equalNode(const TempV& a, const TempV& b, TypePairs&) { return a.number == b.number; }
bool equalNode(const TQV& a, const TQV& b, TypePairs&) { return a.var.tv_info_ptr == b.var.tv_info_ptr; }
bool equalNode(const TempQV& a, const TempQV& b, TypePairs&) { return a.number == b.number; }
bool equalNode(const TLifted& a, const TLifted& b, TypePairs&) { return a.tv_info_ptr == b.tv_info_ptr; }
bool equalNode(const TE&, const TE&, TypePairs&) { return true; }

bool equalTypes(const Type* first, const Type* second) {
  const Type te{TE{}};
  TypePairs pending;
  pushPair(first, second, pending);
  while (!pending.empty()) {
    auto [pa, pb] = pending.back();
    pending.pop_back();
    if (pa == pb) continue;  // one node: equality of types is reflexive
    const Type& a = typeOrTE(pa, te);
    const Type& b = typeOrTE(pb, te);
    if (a.index() != b.index()) return false;
    bool same = std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          return equalNode(x, std::get<T>(b), pending);
        },
        static_cast<const TypeBase&>(a));
    if (!same) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The deep order of types; see Note [Comparing types without recursion].

// Either a pair of types still to compare or a result already known that
// decides unless something pushed above it decides first.
struct OrderStep {
  const Type* a = nullptr;
  const Type* b = nullptr;
  int decided = 0;
  bool is_pair = true;
};

// Pushes the comparison of two argument lists: the elements, first on top,
// above the comparison of the lengths.
void pushArgsInOrder(const std::vector<AType>& xs, const std::vector<AType>& ys,
                     std::vector<OrderStep>& steps) {
  int lengths = xs.size() == ys.size() ? 0 : (xs.size() < ys.size() ? -1 : 1);
  steps.push_back(OrderStep{nullptr, nullptr, lengths, false});
  size_t n = xs.size() < ys.size() ? xs.size() : ys.size();
  for (size_t i = n; i-- > 0;) steps.push_back(OrderStep{xs[i].at_type, ys[i].at_type, 0, true});
}

int compareSymbolNames(const TypeSymbIdent& a, const TypeSymbIdent& b) {
  return compare_strings(a.type_ident.id_name, b.type_ident.id_name);
}

int orderNode(const Type& a, const Type& b, std::vector<OrderStep>& steps) {
  if (a.index() != b.index()) return compare_constructor_order(a, b);
  if (const auto* x = std::get_if<TA>(&a)) {
    const auto& y = std::get<TA>(b);
    if (int r = compareSymbolNames(x->type_symb, y.type_symb); r != 0) return r;
    pushArgsInOrder(x->type_args, y.type_args, steps);
    return 0;
  }
  if (const auto* x = std::get_if<TAS>(&a)) {
    const auto& y = std::get<TAS>(b);
    if (int r = compareSymbolNames(x->type_symb, y.type_symb); r != 0) return r;
    pushArgsInOrder(x->type_args, y.type_args, steps);
    return 0;
  }
  if (const auto* x = std::get_if<TFun>(&a)) {
    const auto& y = std::get<TFun>(b);
    steps.push_back(OrderStep{x->res_type.at_type, y.res_type.at_type, 0, true});
    steps.push_back(OrderStep{x->arg_type.at_type, y.arg_type.at_type, 0, true});
    return 0;
  }
  if (const auto* x = std::get_if<TConsVarApp>(&a)) {
    pushArgsInOrder(x->type_args, std::get<TConsVarApp>(b).type_args, steps);
    return 0;
  }
  if (const auto* x = std::get_if<TB>(&a)) {
    return compare_constructor_order(x->basic_type, std::get<TB>(b).basic_type);
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Symbols

int compare_indexes(const SymbKind& k1, const SymbKind& k2) {
  if (k1.index() != k2.index()) return compare_constructor_order(k1, k2);
  auto byGlobal = [](const Global<int32_t>& a, const Global<int32_t>& b) {
    if (int r = compare_int(a.glob_module, b.glob_module); r != 0) return r;
    return compare_int(a.glob_object, b.glob_object);
  };
  // Functions, constructors, members and macros of definition modules are
  // named by module and index, local macro functions by index, generated
  // functions by the index they were given. The remaining kinds order by the
  // same rule where they name something (a macro by its index or its
  // module and index, a generic by its module and index, whatever its kind)
  // and are equal where they do not (an unknown symbol, a type code).
  return std::visit(
      [&](const auto& a) {
        using K = std::decay_t<decltype(a)>;
        const K& b = std::get<K>(k2);
        if constexpr (std::is_same_v<K, SK_Function> || std::is_same_v<K, SK_Constructor> ||
                      std::is_same_v<K, SK_OverloadedFunction> ||
                      std::is_same_v<K, SK_LocalOvdMacroFunction> || std::is_same_v<K, SK_OvdMacro>) {
          return byGlobal(a.global, b.global);
        } else if constexpr (std::is_same_v<K, SK_Generic>) {
          return byGlobal(a->global, b->global);
        } else if constexpr (std::is_same_v<K, SK_LocalMacroFunction> || std::is_same_v<K, SK_OviMacro>) {
          return compare_int(a.index, b.index);
        } else if constexpr (std::is_same_v<K, SK_GeneratedFunction>) {
          return compare_int(a->index, b->index);
        } else {
          static_assert(std::is_same_v<K, SK_Unknown> || std::is_same_v<K, SK_TypeCode>);
          return 0;
        }
      },
      static_cast<const SymbKind::Base&>(k1));
}

// ---------------------------------------------------------------------------
// Types

bool operator==(const ConsVariable& a, const ConsVariable& b) {
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<CV>(&a)) return x->tv_info_ptr == std::get<CV>(b).tv_info_ptr;
  if (const auto* x = std::get_if<TempCV>(&a)) return x->number == std::get<TempCV>(b).number;
  return std::get<TempQCV>(a).number == std::get<TempQCV>(b).number;
}

bool operator==(const Type& a, const Type& b) { return equalTypes(&a, &b); }

bool operator==(const AType& a, const AType& b) { return equalTypes(a.at_type, b.at_type); }

bool equal_type_cons(const TypeCons& a, const TypeCons& b) {
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<TypeConsSymb>(&a)) return x->symb == std::get<TypeConsSymb>(b).symb;
  if (const auto* x = std::get_if<TypeConsBasic>(&a)) {
    return x->basic_type == std::get<TypeConsBasic>(b).basic_type;
  }
  if (const auto* x = std::get_if<TypeConsVar>(&a)) {
    return x->var.tv_info_ptr == std::get<TypeConsVar>(b).var.tv_info_ptr;
  }
  return true;  // TypeConsArrow
}

bool equal_type_context(const TypeContextClass& a, const TypeContextClass& b) {
  // A class is named by its module and its definition index.
  auto sameClass = [](const Global<DefinedSymbol>& g, const Global<DefinedSymbol>& h) {
    return g.glob_module == h.glob_module && g.glob_object.ds_index == h.glob_object.ds_index;
  };
  const auto* ca = std::get_if<TCClass>(&a);
  const auto* cb = std::get_if<TCClass>(&b);
  const auto* ga = std::get_if<TCGeneric>(&a);
  const auto* gb = std::get_if<TCGeneric>(&b);
  if (ca != nullptr && cb != nullptr) return sameClass(*ca, *cb);
  if (ca != nullptr && gb != nullptr) return sameClass(*ca, gb->gtc_class);
  if (ga != nullptr && cb != nullptr) return sameClass(ga->gtc_class, *cb);
  return sameClass(ga->gtc_generic, gb->gtc_generic) && ga->gtc_kind == gb->gtc_kind;
}

bool operator==(const TypeContext& a, const TypeContext& b) {
  if (!equal_type_context(a.tc_class, b.tc_class)) return false;
  if (a.tc_types.size() != b.tc_types.size()) return false;
  for (size_t i = 0; i < a.tc_types.size(); ++i) {
    if (!equalTypes(a.tc_types[i], b.tc_types[i])) return false;
  }
  return true;
}

ShallowTypeKey shallow_type_key(const Type& t) {
  ShallowTypeKey key;
  key.constructor = static_cast<int32_t>(t.index());
  if (const auto* tb = std::get_if<TB>(&t)) key.basic = static_cast<int32_t>(tb->basic_type.index());
  if (const auto* ta = std::get_if<TA>(&t)) key.name = ta->type_symb.type_ident.id_name;
  if (const auto* tas = std::get_if<TAS>(&t)) key.name = tas->type_symb.type_ident.id_name;
  return key;
}

ShallowTypeKey shallow_type_key(const Type* t) {
  if (t == nullptr) return ShallowTypeKey{kTypeTE, 0, {}};
  return shallow_type_key(*t);
}

int compare_shallow_type_keys(const ShallowTypeKey& a, const ShallowTypeKey& b) {
  if (int r = compare_int(a.constructor, b.constructor); r != 0) return r;
  if (int r = compare_int(a.basic, b.basic); r != 0) return r;
  return compare_strings(a.name, b.name);
}

int compare_order(const Type& a, const Type& b) {
  return compare_shallow_type_keys(shallow_type_key(a), shallow_type_key(b));
}

int compare_by_constructor(const Type& t1, const Type& t2) {
  const Type te{TE{}};
  std::vector<OrderStep> steps;
  steps.push_back(OrderStep{&t1, &t2, 0, true});
  while (!steps.empty()) {
    OrderStep step = steps.back();
    steps.pop_back();
    int r = step.is_pair ? orderNode(typeOrTE(step.a, te), typeOrTE(step.b, te), steps) : step.decided;
    if (r != 0) return r;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Values and priorities

bool equal_basic_value(const BasicValue& a, const BasicValue& b) {
  if (const auto* s = std::get_if<BVI>(&a)) {
    if (const auto* t = std::get_if<BVI>(&b)) return s->text.view() == t->text.view();
    if (const auto* n = std::get_if<BVInt>(&b)) return s->text.view() == std::to_string(n->value);
    return false;
  }
  if (const auto* n = std::get_if<BVInt>(&a)) {
    if (const auto* s = std::get_if<BVI>(&b)) return s->text.view() == std::to_string(n->value);
    if (const auto* m = std::get_if<BVInt>(&b)) return n->value == m->value;
    return false;
  }
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<BVC>(&a)) return x->text.view() == std::get<BVC>(b).text.view();
  if (const auto* x = std::get_if<BVB>(&a)) return x->value == std::get<BVB>(b).value;
  if (const auto* x = std::get_if<BVR>(&a)) return x->text.view() == std::get<BVR>(b).text.view();
  return std::get<BVS>(a).text.view() == std::get<BVS>(b).text.view();
}

bool equal_priority(const Priority& a, const Priority& b) {
  const auto* pa = std::get_if<Prio>(&a);
  const auto* pb = std::get_if<Prio>(&b);
  if (pa == nullptr || pb == nullptr) return pa == nullptr && pb == nullptr;
  return equal_constructor(pa->assoc, pb->assoc) && pa->level == pb->level;
}

}  // namespace ovc
