#pragma once
// When two values of the program representation are the same, and how they
// are ordered where they serve as search or sort keys.
//
// Note [What an equality looks at]
// Every equality here compares only what decides whether two values mean
// the same thing to the phases that ask: definitions by their indices,
// variables and identifiers by their cells, types by their structure. Names,
// positions, uniqueness attributes and strictness are never looked at, so
// two values that differ only there are equal. Handles are compared with
// `==` on Ptr, which stops the program when the two cells belong to
// different heaps (see Heap.h).
//
// Note [Three-way results and the order of constructors]
// An ordering gives an int: -1 when the first value is smaller, 0 when the
// two are equal, 1 when the first is larger. Constructors of a union are
// ordered by their place in its declaration, which is the variant's index()
// (see Note [How the program representation is held] in syntax.h); the
// first constructor is the smallest. Names are ordered byte by byte as
// unsigned values, a proper prefix before the longer name. The class member
// that gives such a result on a type is spelled compare_order (on Int it is
// compare_int).
//
// Note [A missing type]
// A type is always held through a pointer that names a node. Should a null
// pointer turn up anyway, the comparisons read it as TE, the placeholder for
// a type not known yet, rather than follow it; the hash table does the same.

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>
#include <type_traits>

#include "core/syntax_compare.h"
#include "core/syntax_definitions.h"

namespace ovc {

// ---------------------------------------------------------------------------
// Constructors, Ints, names and lists

template <class V>
concept HasConstructors = requires(const V& v) { v.index(); };

// The same constructor; the arguments are not looked at.
template <class V>
  requires HasConstructors<V>
bool equal_constructor(const V& a, const V& b) {
  return a.index() == b.index();
}
template <class E>
  requires std::is_enum_v<E>
bool equal_constructor(E a, E b) {
  return a == b;
}

// a's constructor comes before b's.
template <class V>
  requires HasConstructors<V>
bool constructor_less(const V& a, const V& b) {
  return a.index() < b.index();
}
template <class E>
  requires std::is_enum_v<E>
bool constructor_less(E a, E b) {
  return a < b;
}

// 0 for the same constructor, -1 when a's comes earlier, else 1.
template <class V>
  requires HasConstructors<V>
int compare_constructor_order(const V& a, const V& b) {
  return a.index() == b.index() ? 0 : (a.index() < b.index() ? -1 : 1);
}
template <class E>
  requires std::is_enum_v<E>
int compare_constructor_order(E a, E b) {
  return a == b ? 0 : (a < b ? -1 : 1);
}

// Three-way on Ints (`=<` on Int).
inline int compare_int(int32_t a, int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
inline int compare_order(int32_t a, int32_t b) { return compare_int(a, b); }

// Three-way on names: bytes as unsigned values, a proper prefix first.
inline int compare_strings(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  if (n != 0) {
    if (int r = std::memcmp(a.data(), b.data(), n); r != 0) return r < 0 ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Lexicographic three-way on two sequences: the first pair of elements that
// compare unequal decides; otherwise the shorter sequence is smaller. The
// two sequences may hold different element types, as long as `compare`
// takes one of each.
template <class Compare, class XS, class YS>
int compare_lists(Compare&& compare, const XS& xs, const YS& ys) {
  auto x = std::begin(xs);
  auto x_end = std::end(xs);
  auto y = std::begin(ys);
  auto y_end = std::end(ys);
  for (; x != x_end && y != y_end; ++x, ++y) {
    if (int r = compare(*x, *y); r != 0) return r;
  }
  if (x == x_end) return y == y_end ? 0 : -1;
  return 1;
}

// ---------------------------------------------------------------------------
// Variables, definitions and symbols

// See Note [What an equality looks at]: the cells decide, not the names.
inline bool operator==(const TypeVar& a, const TypeVar& b) { return a.tv_info_ptr == b.tv_info_ptr; }
inline bool operator==(const AttributeVar& a, const AttributeVar& b) {
  return a.av_info_ptr == b.av_info_ptr;
}
inline bool operator==(const AttrInequality& a, const AttrInequality& b) {
  return a.ai_demanded == b.ai_demanded && a.ai_offered == b.ai_offered;
}

// Only the index: the name and the arity follow from it.
inline bool operator==(const DefinedSymbol& a, const DefinedSymbol& b) { return a.ds_index == b.ds_index; }

// The same module and equal objects by the object's own equality.
template <class Object>
bool equal_global(const Global<Object>& a, const Global<Object>& b) {
  return a.glob_module == b.glob_module && a.glob_object == b.glob_object;
}
// The same with the objects' equality given; it is not called when the
// modules differ.
template <class Equal, class Object>
bool equal_global(Equal&& equal, const Global<Object>& a, const Global<Object>& b) {
  return a.glob_module == b.glob_module && equal(a.glob_object, b.glob_object);
}
template <class Object>
bool operator==(const Global<Object>& a, const Global<Object>& b) {
  return equal_global(a, b);
}

// The same module and the same index.
inline bool equal_global_index(const Global<int32_t>& a, const Global<int32_t>& b) {
  return a.glob_module == b.glob_module && a.glob_object == b.glob_object;
}

// Type constructors are the same when they name the same definition.
inline bool operator==(const TypeSymbIdent& a, const TypeSymbIdent& b) {
  return equal_global_index(a.type_index, b.type_index);
}

// Three-way on applied-symbol kinds: the constructor first, then the
// definition the symbol names.
int compare_indexes(const SymbKind& k1, const SymbKind& k2);

// ---------------------------------------------------------------------------
// Types

// By constructor; only the string type's term inside BT_String is ignored.
inline bool operator==(const BasicType& a, const BasicType& b) { return a.index() == b.index(); }
inline bool equal_basic_type(const BasicType& a, const BasicType& b) { return a == b; }

// CV by cell, TempCV and TempQCV by number; different kinds of cons
// variable are different variables.
bool operator==(const ConsVariable& a, const ConsVariable& b);

// Structural equality of types, attributes and strictness ignored; the
// arguments of TArrow1 and TFA are not looked at. See Note [A missing type].
bool operator==(const Type& a, const Type& b);
// The types; the attributes are ignored.
bool operator==(const AType& a, const AType& b);

// Type constructors as generic functions name them: a type symbol by its
// definition, a basic type by its constructor, a variable by its cell; the
// function type equals itself.
bool equal_type_cons(const TypeCons& a, const TypeCons& b);
inline bool operator==(const TypeCons& a, const TypeCons& b) { return equal_type_cons(a, b); }

// The classes of two contexts. A generic used as a class equals the class
// generated for it at that kind.
bool equal_type_context(const TypeContextClass& a, const TypeContextClass& b);
inline bool operator==(const TypeContextClass& a, const TypeContextClass& b) {
  return equal_type_context(a, b);
}
// The classes and the argument types; the dictionary cell is ignored.
bool operator==(const TypeContext& a, const TypeContext& b);
inline bool equal_type_contexts(const TypeContext& a, const TypeContext& b) { return a == b; }

// `=<` on Type, the shallow order of instance keys: the constructor, for TB
// the basic type, for TA and TAS the type constructor's name; arguments are
// never looked at. ShallowTypeKey is exactly what it looks at, so that the
// hash table can keep the key of a type without keeping the type.
struct ShallowTypeKey {
  int32_t constructor = 0;  // the type's place among the type terms
  int32_t basic = 0;        // TB: the basic type's place; otherwise 0
  std::string_view name;    // TA, TAS: the type constructor's name; otherwise empty
};
ShallowTypeKey shallow_type_key(const Type& t);
// The key of a missing type; see Note [A missing type].
ShallowTypeKey shallow_type_key(const Type* t);
int compare_shallow_type_keys(const ShallowTypeKey& a, const ShallowTypeKey& b);
int compare_order(const Type& a, const Type& b);

// The deep order of types that tells producers' types apart: the
// constructor, then the type name and arguments of TA and TAS, the argument
// and result of a function type, the arguments of :@: (not its head), the
// basic type of TB. Attributes are ignored.
int compare_by_constructor(const Type& t1, const Type& t2);

// ---------------------------------------------------------------------------
// Definitions

// Class members ordered by name (compare_strings), for sorting.
inline bool operator<(const MemberDef& a, const MemberDef& b) {
  return compare_strings(a.me_symb.id_name, b.me_symb.id_name) < 0;
}

// ---------------------------------------------------------------------------
// Values, priorities and classifications

// Integer denotations compare by their text, and a text equals a number
// when it is that number written in decimal; characters, reals and strings
// compare by their written form.
bool equal_basic_value(const BasicValue& a, const BasicValue& b);
inline bool operator==(const BasicValue& a, const BasicValue& b) { return equal_basic_value(a, b); }

// Both without priority, or the same associativity and level.
bool equal_priority(const Priority& a, const Priority& b);
inline bool operator==(const Priority& a, const Priority& b) { return equal_priority(a, b); }

// By constructor: whether a function was generated for a lambda or a
// comprehension does not make it another kind of function.
inline bool operator==(const FunKind& a, const FunKind& b) { return a.index() == b.index(); }

inline bool operator==(SignClassification a, SignClassification b) {
  return a.sc_pos_vect == b.sc_pos_vect && a.sc_neg_vect == b.sc_neg_vect;
}

}  // namespace ovc
