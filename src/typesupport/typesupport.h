#pragma once
// Type support: the printing of types, attributes, function types, class
// contexts and attribute inequalities for messages and listings; the
// substitution of bound variables and the instantiation of type
// definitions; the traversals over type and attribute variables; the final
// form of derived function types, their tidy-up and check, and their
// comparison with a specification.
//
// None of these operations keeps state: each is given the heaps, files and
// error administration it works on and changes or returns them.
//
// Note [Classes of type support]
// The four classes of type support (writeType, substitute,
// performOnTypeVars, performOnAttrVars) are overload sets here: one function
// per instance type, named as the class. A list instance is a template over
// the element type that calls the element type's overload; a caller that
// wants another element writer passes it to writeTypeListWith. Actions of
// the traversals are function objects that keep their state in their
// closure, so the state is threaded by the closure rather than returned.

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/coercions.h"
#include "core/containers.h"
#include "core/erroradmin.h"
#include "core/general.h"
#include "core/modules.h"
#include "core/syntax.h"
#include "platform/file.h"

namespace ovc {

// ---------------------------------------------------------------------------
// Records

// The attribute to be marked in a printed type: the path of element
// positions from the outermost list down (-1: off the marked path), and the
// solved coercions of type inference, which decide how a temporary attribute
// at the mark is shown.
using FormMark = std::pair<std::vector<int32_t>, const Coercions*>;

// The bits of form_properties.
inline constexpr int32_t cAttributed = 0x01;
inline constexpr int32_t cAnnotated = 0x02;
inline constexpr int32_t cMarkAttribute = 0x04;
inline constexpr int32_t cBrackets = 0x08;
inline constexpr int32_t cCommaSeparator = 0x10;
inline constexpr int32_t cArrowSeparator = 0x20;
inline constexpr int32_t cAndSeparator = 0x40;

// The options of one printing call. The caller chooses the bits 0x01
// (attributes), 0x02 (strictness marks) and 0x04 (marked attribute, with
// form_mark Yes); the printers set and clear 0x08 to 0x40 on the way down.
struct Format {
  int32_t form_properties = 0;
  Optional<FormMark> form_mark;
};

// A function's type during type inference, over temporary variables.
struct TempSymbolType {
  std::vector<AType> tst_args;
  int32_t tst_arity = 0;
  int32_t tst_lifted = 0;
  AType tst_result;
  std::vector<TypeContext> tst_context;
  std::vector<AttrCoercion> tst_attr_env;
};

// Note [The instances of written types held through one pointer]
// Type inference's table of function types had an entry for every function
// of the module, made at once when typing starts (now only while its
// component is typed: Note [A checked type is read where it lies]), and an
// entry is as large as its largest form: a written type with one or two
// instances beside it made it 320 bytes, 5.6 MB at 100,000 lines, on top
// of the heap at the end of typing, the run's highest memory. The
// instances of a written type are held through one pointer each instead (a
// SharedBox), so that no form
// is much larger than the final symbol type, and the table less than half
// as large; an entry holds its instance for the few steps of its component
// alone. The lifted arguments of a written type are held the same way, and
// only where there are any (a local function with a written type and free
// variables): a list beside the written type made every entry 144 bytes
// instead of 128.

// The forms a function's type takes in type inference's table.
struct CheckedType {
  SymbolType symbol_type;
};
struct SpecifiedType {
  SymbolType symbol_type;
  // See Note [The instances of written types held through one pointer]:
  // an empty box when nothing was lifted.
  SharedBox<std::vector<AType>> lifted_args;
  SharedBox<TempSymbolType> instance;
};
struct UncheckedType {
  TempSymbolType temp_type;
};
struct ExpandedType {
  SymbolType symbol_type;
  // See Note [The instances of written types held through one pointer].
  SharedBox<TempSymbolType> instance;
  SharedBox<TempSymbolType> unsubstituted_instance;
};
struct EmptyFunctionType {};
struct FunctionType
    : std::variant<CheckedType, SpecifiedType, UncheckedType, ExpandedType, EmptyFunctionType> {
  using Base = std::variant<CheckedType, SpecifiedType, UncheckedType, ExpandedType, EmptyFunctionType>;
  using Base::Base;
  FunctionType() : Base(EmptyFunctionType{}) {}
};
// See Note [The instances of written types held through one pointer].
static_assert(sizeof(FunctionType) <= 128);

// Note [A checked type is read where it lies]
// Type inference's table of function types had an entry of the size of
// the largest form for every function of the module, made at once: 128
// bytes each, 22 MB at 1,000,000 lines, in fresh pages; and every entry
// ended holding a checked type to the end of typing, beside the type in
// the function's definition. Yet a function's type changes form only while
// its component is typed, and what the callers of a typed function read is
// its checked type alone. So an entry is a FunctionType of its own only
// while its component is typed, and at the component's end it settles on
// its checked type where that lies. A derived type is moved into its
// function's definition there and read in place; the written type, which
// nearly every function has, is read in place of the checked one when the
// checked type is that written type itself: the copy with the propagated
// attributes made explicit came out as the written type (Note [An
// application that propagates nothing is its own copy] in
// typing/type_propagation.cpp) and nothing was lifted into it (the
// tidy-up changes a written type only by its lifted arguments). Such an
// entry holds no copy of its written type either: the instances are made
// from the written type itself, the tidy-up reads it there, and the entry
// goes at the tidy-up (checked_as_written) instead of holding a checked
// copy that its settling would drop. Only a
// checked type that differs from its written one keeps its entry, to typing's
// end, where it widens the written type (store_component_types). A settled
// type lies in the heap block of its definition's box, which stays where it
// is when the array of definitions moves.
class FunctionTypes {
 public:
  FunctionTypes() = default;
  explicit FunctionTypes(size_t n) : slots_(n) {}
  FunctionTypes(std::initializer_list<FunctionType> entries) {
    for (const FunctionType& e : entries) push_back(e);
  }
  size_t size() const { return slots_.size(); }
  // n slots with no entry and no checked type.
  void assign(size_t n) {
    slots_.clear();
    slots_.resize(n);
  }
  void assign(size_t n, const FunctionType& entry) {
    assign(n);
    for (Slot& s : slots_) s.entry = std::make_unique<FunctionType>(entry);
  }
  void push_back(FunctionType entry) {
    slots_.emplace_back();
    slots_.back().entry = std::make_unique<FunctionType>(std::move(entry));
  }
  // The entry of f, made empty when f has none.
  FunctionType& operator[](size_t f) {
    Slot& s = slot(f);
    return s.entry != nullptr ? *s.entry : make_entry(s);
  }
  // The entry of f; null once its type has settled where it lies, or
  // before its component is typed.
  const FunctionType* entry(size_t f) const { return slot(f).entry.get(); }
  // The checked type of f: its entry's, or where it settled; null while it
  // has none.
  const SymbolType* checked(size_t f) const {
    const Slot& s = slot(f);
    if (s.entry != nullptr) {
      const auto* c = std::get_if<CheckedType>(s.entry.get());
      return c != nullptr ? &c->symbol_type : nullptr;
    }
    return s.settled;
  }
  // The checked type of f will be its written type, which outlives the
  // table: see Note [A checked type is read where it lies].
  void will_check_as_written(size_t f, const SymbolType& written) { slot(f).settled = &written; }
  // The type f's written entry is typed against: the written type itself
  // where it will be the checked one (the entry then holds no copy of it),
  // else the entry's own.
  const SymbolType& specified(size_t f, const SymbolType& own) const {
    return checks_as_written(f) ? *slot(f).settled : own;
  }
  bool checks_as_written(size_t f) const {
    const Slot& s = slot(f);
    return s.entry != nullptr && s.settled != nullptr;
  }
  // f's tidy-up found its written type to be its checked type: the entry
  // goes, and the type is read where it lies.
  void checked_as_written(size_t f) { slot(f).entry.reset(); }
  // At the end of f's component, whose entry is checked: a derived type
  // goes into fun_type when stores_derived, a written one is read there
  // where it is the checked type, and any other stays in the entry.
  void settle(size_t f, SymbolTypeBox& fun_type, bool stores_derived) {
    Slot& s = slot(f);
    auto* c = s.entry != nullptr ? std::get_if<CheckedType>(s.entry.get()) : nullptr;
    if (c == nullptr) return;
    if (!fun_type) {
      if (!stores_derived) return;
      fun_type = std::move(c->symbol_type);
      s.settled = &*fun_type;
    } else if (s.settled == nullptr) {
      return;
    }
    s.entry.reset();
  }

 private:
  struct Slot {
    std::unique_ptr<FunctionType> entry;
    const SymbolType* settled = nullptr;
  };
  [[gnu::noinline]] static FunctionType& make_entry(Slot& s) {
    s.entry = std::make_unique<FunctionType>();
    return *s.entry;
  }
  Slot& slot(size_t f) {
    if (f >= slots_.size()) [[unlikely]]
      index_out_of_range();
    return slots_[f];
  }
  const Slot& slot(size_t f) const {
    if (f >= slots_.size()) [[unlikely]]
      index_out_of_range();
    return slots_[f];
  }
  std::vector<Slot> slots_;
};

// An argument type with the strictness of its position, made for printing.
// The parser has a record of the same name and another meaning; this one
// lives in a namespace of its own so that the two are different types.
namespace type_print {
struct SAType {
  Annotation sat_annotation = AN_None;
  AType sat_type;
};
}  // namespace type_print

// Neighbouring attribute inequalities with one demanded variable, made for
// printing: the offered variables, most recent first.
struct InequalityGroup {
  std::vector<AttributeVar> ig_vars;
  AttributeVar ig_demanded;
};

// What a tidy-up reads its types through when they were never substituted:
// substituted(type) is the type with every bound variable replaced as the
// solved substitution replaces it, type itself when nothing is bound. Only
// a variable or an application of a constructor variable is handed to it.
// See Note [Case and let types are tidied through the substitution] in
// typing/type_component.cpp.
class TidyUpBindings {
 public:
  virtual const Type* substituted(const Type* type, Arena& arena) const = 0;

 protected:
  TidyUpBindings() = default;
  TidyUpBindings(const TidyUpBindings&) = default;
  TidyUpBindings& operator=(const TidyUpBindings&) = default;
  ~TidyUpBindings() = default;
};

// The fixed input of the tidy-up of a derived function type.
struct TidyUpInput {
  const CoercionTrees* tui_coercions = nullptr;
  const std::vector<int32_t>* tui_partition = nullptr;
  bool tui_top_level = false;
  bool tui_lifted_part = false;
  // None for types that are substituted already.
  const TidyUpBindings* tui_bindings = nullptr;
};

// ---------------------------------------------------------------------------
// Readable names

// An endless sequence of names made from a range of letters: the letters
// alone, then each letter followed by 0, then by 1, and so on.
class FreshNames {
 public:
  FreshNames(char first, char last) : first_(first), last_(last) {}
  std::string front() const;
  FreshNames rest() const;

 private:
  char first_;
  char last_;
  int64_t index_ = 0;
};

// The names given to variables while one value is printed; oldest first.
struct TypeVarBeautifulizer {
  std::vector<std::pair<Type, std::string>> tvb_named_type_vars;
  FreshNames tvb_fresh_type_names;
  std::vector<std::pair<TypeAttribute, std::string>> tvb_named_attr_vars;
  FreshNames tvb_fresh_attr_names;
  // The place of each named variable in the two lists, by its cell or its
  // number, so that a type of n variables is printed in time linear in n.
  std::unordered_map<uint64_t, size_t> tvb_type_var_places = {};
  std::unordered_map<uint64_t, size_t> tvb_attr_var_places = {};
};

using OptionalBeautifulizer = Optional<TypeVarBeautifulizer>;

// Type names a, b, ..., h, a0, ...; attribute names u, ..., z, u0, ...
TypeVarBeautifulizer initialTypeVarBeautifulizer();

// The value of the first pair whose key k satisfies eq(key, k).
template <class K, class V, class Eq>
Optional<V> lookup_pair(const K& key, Eq&& eq, const std::vector<std::pair<K, V>>& list) {
  for (const auto& [k, v] : list)
    if (eq(key, k)) return v;
  return No;
}

// Identifiers of fresh variables: a .. j, then "v" n; u .. z, then "u" n.
Ident NewTypeVarId(int32_t n, Arena& arena);
Ident NewAttrVarId(int32_t n, Arena& arena);

// Puts n fresh argument types in front of st_args, named by the indexes 1 to
// n, and raises st_arity by n.
void name_type_variables(SymbolType& st, TypeHeaps& heaps, int32_t n, Arena& arena);
// The most general function type of arity n.
SymbolType name_symbol_type_variables(int32_t n, TypeHeaps& heaps, Arena& arena);

// ---------------------------------------------------------------------------
// Printing. See Note [Classes of type support].

// The element of a printed list at position i: its Format under the list's
// Format with the given element properties.
Format element_format(const Format& list_format, int32_t element_properties, int32_t i);

// The properties of an element that is not the last, and of the last one.
int32_t non_last_element_properties(int32_t p);
int32_t last_element_properties(int32_t p);
std::string_view list_separator(int32_t p);

// Writes the elements of xs with the separator and element Formats that the
// list Format asks for.
template <class T, class W>
void writeTypeListWith(W&& write_element, File& file, OptionalBeautifulizer& tvb, const Format& form,
                       const std::vector<T>& xs) {
  const int32_t p = form.form_properties;
  for (size_t i = 0; i < xs.size(); ++i) {
    const bool last = i + 1 == xs.size();
    Format f = element_format(form, last ? last_element_properties(p) : non_last_element_properties(p),
                              static_cast<int32_t>(i));
    write_element(file, tvb, f, xs[i]);
    if (!last) file << list_separator(p);
  }
}

template <class T>
void writeType(File& file, OptionalBeautifulizer& tvb, const Format& form, const std::vector<T>& xs);

template <class T, class W>
void write_bracketed_list(std::string_view open, std::string_view close, W&& write_element, File& file,
                          OptionalBeautifulizer& tvb, const Format& form, const std::vector<T>& xs) {
  file << open;
  writeTypeListWith(write_element, file, tvb, form, xs);
  file << close;
}

void writeType(File& file, OptionalBeautifulizer& tvb, const Format& form, const Type& type);
void writeType(File& file, OptionalBeautifulizer& tvb, const Format& form, const Type* type);
void writeType(File& file, OptionalBeautifulizer& tvb, const Format& form, const AType& type);
void writeType(File& file, OptionalBeautifulizer& tvb, const Format& form, const ConsVariable& cv);
void writeType(File& file, OptionalBeautifulizer& tvb, const Format& form, const type_print::SAType& type);
void writeType(File& file, OptionalBeautifulizer& tvb, const Format& form, const ATypeVar& var);
void writeType(File& file, OptionalBeautifulizer& tvb, const Format& form, const TypeAttribute& attr);
void writeType(File& file, OptionalBeautifulizer& tvb, const Format& form, const SymbolType& st);
void writeType(File& file, OptionalBeautifulizer& tvb, const Format& form, const TypeContext& context);
void writeType(File& file, OptionalBeautifulizer& tvb, const Format& form, const InequalityGroup& group);
void writeType(File& file, OptionalBeautifulizer& tvb, const Format& form, const AttributeVar& var);

template <class T>
void writeType(File& file, OptionalBeautifulizer& tvb, const Format& form, const std::vector<T>& xs) {
  writeTypeListWith([](File& f, OptionalBeautifulizer& b, const Format& e, const T& x) { writeType(f, b, e, x); },
                    file, tvb, form, xs);
}

// Attributes. write_attribute never marks; show_marked_attribute writes
// "^ " when the marked path is used up and shows a temporary attribute as
// its coercions decide; name_attribute_variable writes the readable name of
// a TA_Var or TA_TempVar (no colon).
void write_attribute(File& file, OptionalBeautifulizer& tvb, const TypeAttribute& attr);
void show_marked_attribute(File& file, OptionalBeautifulizer& tvb, const Optional<FormMark>& mark,
                           const TypeAttribute& attr);
void name_attribute_variable(File& file, TypeVarBeautifulizer& tvb, const TypeAttribute& attr);
bool equal_attributes(const TypeAttribute& a, const TypeAttribute& b);

// The writer of a context's class name: the class's, or for a generic
// context the name of the class that stands for it.
File& write_context_class_name(File& file, const TypeContextClass& tc_class);

std::vector<InequalityGroup> group_inequalities(std::vector<AttributeVar> accumulated,
                                                const AttributeVar& demanded,
                                                const std::vector<AttrInequality>& inequalities,
                                                size_t from = 0);

// ---------------------------------------------------------------------------
// Error headings and formatted output

// The heading, then ":" without a position context, else " ", the most
// recent position and ":"; clears the ok flag.
void errorHeading(std::string_view heading, ErrorAdmin& error);

// Writes v under form, starting from the beautifulizer given; the one the
// writing ends with is dropped.
template <class T>
void write_formatted_type(File& file, const Format& form, const T& v, OptionalBeautifulizer tvb) {
  writeType(file, tvb, form, v);
}

// ---------------------------------------------------------------------------
// Substitution of bound variables (TVI_Type behind type variables, AVI_Attr
// behind attribute variables). Nothing is written in the heaps; rebuilt
// nodes go into the arena, unchanged subterms are shared. The Bool is an ok
// flag: False when a constructor variable is bound to a type that cannot
// take its arguments.

std::pair<bool, const Type*> substitute_type_vars(const Type* type, const TypeHeaps& heaps, Arena& arena);
std::pair<bool, const Type*> substitute(const Type* type, const TypeHeaps& heaps, Arena& arena);
std::pair<bool, AType> substitute(const AType& type, const TypeHeaps& heaps, Arena& arena);
std::pair<bool, TypeAttribute> substitute(const TypeAttribute& attr, const TypeHeaps& heaps, Arena& arena);
std::pair<bool, AttrInequality> substitute(const AttrInequality& ineq, const TypeHeaps& heaps, Arena& arena);
std::pair<bool, TypeContext> substitute(const TypeContext& context, const TypeHeaps& heaps, Arena& arena);

template <class T>
std::pair<bool, std::vector<T>> substitute(const std::vector<T>& xs, const TypeHeaps& heaps, Arena& arena) {
  bool ok = true;
  std::vector<T> out;
  out.reserve(xs.size());
  for (const T& x : xs) {
    auto [ok1, y] = substitute(x, heaps, arena);
    ok = ok && ok1;
    out.push_back(std::move(y));
  }
  return {ok, std::move(out)};
}

// Both components, the first before the second.
template <class A, class B>
std::tuple<bool, A, B> substitute_with_type_heaps(const A& a, const B& b, const TypeHeaps& heaps, Arena& arena) {
  auto [ok1, a1] = substitute(a, heaps, arena);
  auto [ok2, b1] = substitute(b, heaps, arena);
  return {ok1 && ok2, std::move(a1), std::move(b1)};
}

std::pair<bool, CaseType> substitute_case_type(const CaseType& ct, const TypeHeaps& heaps, Arena& arena);
inline std::pair<bool, CaseType> substitute(const CaseType& ct, const TypeHeaps& heaps, Arena& arena) {
  return substitute_case_type(ct, heaps, arena);
}

// t applied to the further arguments args.
std::pair<bool, const Type*> simplifyTypeApplication(const Type* type, const std::vector<AType>& args,
                                                     Arena& arena);

// ---------------------------------------------------------------------------
// Instantiation of type definitions

// The right-hand side with the formal arguments (and root attribute) bound to
// the actual ones; the bindings are reset afterwards.
std::pair<bool, const Type*> substituteType(const TypeAttribute& formal_root, const TypeAttribute& actual_root,
                                            const std::vector<ATypeVar>& formal_args,
                                            const std::vector<AType>& actual_args, const Type* rhs,
                                            TypeHeaps& heaps, Arena& arena);
void fold_st2(const TypeAttribute& formal_root, const TypeAttribute& actual_root,
              const std::vector<ATypeVar>& formal_args, const std::vector<AType>& actual_args, TypeHeaps& heaps);
void clear_type_def_arg_infos(const TypeAttribute& formal_root, const std::vector<ATypeVar>& formal_args,
                              TypeHeaps& heaps);
// Binds the type variables of a pattern type to the corresponding parts of an
// instance of it; a variable already bound keeps its first binding.
// A constructor variable bound to another one gets a TV node of that variable,
// made in the arena.
void bindInstances(const Type* pattern, const Type* instance, TypeVarHeap& th_vars, Arena& arena);
void bindInstances(const std::vector<AType>& patterns, const std::vector<AType>& instances, TypeVarHeap& th_vars,
                   Arena& arena);

// Matches the types of st1 against those of st2 (binding st1's variables)
// and substitutes the bindings in the types recorded behind the expression
// pointers. The bindings stay in the heap.
void bind_type_vars_and_instances(const SymbolType& st1, const SymbolType& st2, const std::vector<ExprInfoPtr>& exprs,
                                  TypeHeaps& heaps, ExpressionHeap& expr_heap, Arena& arena);

// ---------------------------------------------------------------------------
// Removal of strictness annotations. An unchanged value comes back as the
// value given, with False.

std::pair<bool, SymbolType> strip_symbol_type_strictness(const SymbolType& st, Arena& arena);
std::pair<bool, const Type*> strip_type_strictness(const Type* type, Arena& arena);
std::pair<bool, AType> strip_atype_strictness(const AType& type, Arena& arena);
std::pair<bool, std::vector<AType>> strip_atypes_strictness(const std::vector<AType>& types, Arena& arena);

// ---------------------------------------------------------------------------
// Traversals. See Note [Classes of type support].

// Called with the attribute under which the variable occurs and the variable.
using TypeVarAction = std::function<void(const TypeAttribute&, const TypeVar&)>;
// Called with each attribute variable met (TA_Var and TA_RootVar).
using AttrVarAction = std::function<void(const AttributeVar&)>;

void performOnTypeVars(const TypeVarAction& action, const AType& type);
void performOnTypeVars(const TypeVarAction& action, const Type& type);
void performOnTypeVars(const TypeVarAction& action, const ConsVariable& cv);
template <class T>
void performOnTypeVars(const TypeVarAction& action, const std::vector<T>& xs) {
  for (const T& x : xs) performOnTypeVars(action, x);
}
template <class A, class B>
void performOnTypeVars(const TypeVarAction& action, const std::pair<A, B>& p) {
  performOnTypeVars(action, p.first);
  performOnTypeVars(action, p.second);
}

void performOnAttrVars(const AttrVarAction& action, const AType& type);
void performOnAttrVars(const AttrVarAction& action, const Type& type);
template <class T>
void performOnAttrVars(const AttrVarAction& action, const std::vector<T>& xs) {
  for (const T& x : xs) performOnAttrVars(action, x);
}
template <class A, class B>
void performOnAttrVars(const AttrVarAction& action, const std::pair<A, B>& p) {
  performOnAttrVars(action, p.first);
  performOnAttrVars(action, p.second);
}

// The numbering state: the next number, the variables numbered so far
// (newest first) and the heap.
struct AttrVarNumbering {
  int32_t next = 0;
  std::vector<AttributeVar> numbered;
};
// Gives a variable whose info is AVI_Empty the number next (AVI_Attr
// TA_TempVar next).
void assign_number_to_unencountered_attr_var(const AttributeVar& av, AttrVarNumbering& state, AttrVarHeap& th_attrs);
void initializeToAVI_Empty(const AttributeVar& av, AttrVarHeap& th_attrs);
void initializeToTVI_Empty(const TypeAttribute& attr, const TypeVar& tv, TypeVarHeap& th_vars);
bool inequality_has_unnumbered_var(const AttributeVar& demanded, const AttributeVar& offered, bool flag,
                                   const AttrVarHeap& th_attrs);

// The distinct variables of a value, the first met last; they are left
// marked TVI_Used (AVI_Used).
template <class V>
std::vector<TypeVar> collect_unencountered_type_vars(const V& value, TypeVarHeap& th_vars);
template <class V>
std::vector<AttributeVar> collect_unencountered_attr_vars(const V& value, AttrVarHeap& th_attrs);

void accum_unencountered_type_var(const TypeVar& tv, std::vector<TypeVar>& found, TypeVarHeap& th_vars);
void accum_unencountered_attr_var(const AttributeVar& av, std::vector<AttributeVar>& found, AttrVarHeap& th_attrs);

template <class V>
std::vector<TypeVar> collect_unencountered_type_vars(const V& value, TypeVarHeap& th_vars) {
  performOnTypeVars([&th_vars](const TypeAttribute& a, const TypeVar& tv) { initializeToTVI_Empty(a, tv, th_vars); },
                    value);
  std::vector<TypeVar> found;
  performOnTypeVars(
      [&found, &th_vars](const TypeAttribute&, const TypeVar& tv) { accum_unencountered_type_var(tv, found, th_vars); },
      value);
  return found;
}

template <class V>
std::vector<AttributeVar> collect_unencountered_attr_vars(const V& value, AttrVarHeap& th_attrs) {
  performOnAttrVars([&th_attrs](const AttributeVar& av) { initializeToAVI_Empty(av, th_attrs); }, value);
  std::vector<AttributeVar> found;
  performOnAttrVars([&found, &th_attrs](const AttributeVar& av) { accum_unencountered_attr_var(av, found, th_attrs); },
                    value);
  return found;
}

// ---------------------------------------------------------------------------
// Names of generated functions

// A name prefix;line;... split: the line, and the kind word of the prefix,
// which is computed (and may stop the program) only when asked for.
struct GeneratedName {
  std::string prefix;
  int32_t line = 0;
  std::string kind() const;
};

Optional<GeneratedName> split_generated_name(std::string_view name);
std::string generated_function_kind(std::string_view prefix);

// ---------------------------------------------------------------------------
// Coercion trees

Coercions new_coercions(int32_t n);
// The coercion trees of n attribute numbers holding the coercions given,
// each its offered number where its demanded one is, in list order.
Coercions coercions_from_attr_inequalities(int32_t n, const std::vector<AttrCoercion>& coercions);
CoercionTree removeNode(int32_t key, const CoercionTree& tree);
// left with right hung below its largest key.
CoercionTree rightInsert(const CoercionTree& left, const CoercionTree& right);
// The keys in ascending order; a marker holds none.
std::vector<int32_t> flattenCoercionTree(const CoercionTree& tree);
std::vector<int32_t> flattenCoercionTree(const CT_Slot& slot);
// The keys of entry i; a marker there is replaced by CT_Empty.
std::vector<int32_t> flatten_coercion_tree_at(int32_t i, CoercionTrees& trees);
// Removes the inequality with demanded side d and offered side o.
void remove_inequality(int32_t o, int32_t d, Coercions& coercions);

// A copy of the relation in both directions, with the given variables
// eliminated: every chain through one of them becomes a direct coercion.
Coercions copy_coercions_eliminating_vars(const CoercionTrees& relation, const std::vector<int32_t>& vars);

// ---------------------------------------------------------------------------
// Final function types

// The type in the form shown in listings and messages: a minimal, ordered
// attribute environment and anonymous or dropped attribute variables.
SymbolType make_final_symbol_type(const SymbolType& st, AttrVarHeap& th_attrs, Arena& arena);
SymbolType simplify_final_attributes(const SymbolType& st, const std::vector<AttrInequality>& implicit,
                                     AttrVarHeap& th_attrs, Arena& arena);
std::vector<AttrInequality> implicit_attr_inequalities(const std::vector<AType>& args, const AType& result);

// ---------------------------------------------------------------------------
// Equivalence of a derived type with its specification. The derived side
// comes first; TVI_Forward n (AVI_Forward n) behind a derived variable marks
// it as standing for temporary variable n.

bool equivalent_atype_lists(const std::vector<AType>& derived, const std::vector<AType>& specified,
                            TypeHeaps& heaps);
bool equivalent_atypes(const AType& derived, const AType& specified, TypeHeaps& heaps);
bool equivalent_types(const Type* derived, const Type* specified, TypeHeaps& heaps);
bool equivalent_attributes(const TypeAttribute& derived, const TypeAttribute& specified, AttrVarHeap& th_attrs);
bool equivalent_type_vars(const TypeVar& derived, int32_t n, TypeVarHeap& th_vars);
bool equivalent_type_lists(const std::vector<const Type*>& derived, const std::vector<const Type*>& specified,
                           TypeHeaps& heaps);

// Note [Environments that hold only the entries met]
// The tidy-up's environments are indexed by temporary number and sized for
// a whole component, yet a function's type meets only a handful of its
// numbers: a component of one function with a list denotation of a million
// elements has a million type variables and attribute groups, and a type
// with none of them. A dense vector took a slot for every number (a whole
// Type, 96 bytes, for a type variable) at the peak of the compilation. So
// an environment keeps its size, the value every entry holds between uses,
// and only the entries that were ever asked for; reading one that was not
// gives the value between uses. The entries are nodes of a hash table, so
// a reference to one survives asking for another, and an environment that
// is made and never asked for allocates nothing; iterating visits every
// entry that was ever written, in no particular order.
//
// Note [A small environment is a vector]
// Nearly every component is a function or two of a few dozen numbers, and
// there a node of the hash table for every entry met, made, hashed, found
// and freed again at the component's end, cost more than the rest of the
// entry's use. An environment of at most kDenseEntries entries is
// therefore a vector of slots, each stamped with the round of assign it
// was last asked for in: a slot of an older stamp holds the value between
// uses whatever it kept, and is set to it when it is asked for. So assign
// only counts a round, an environment kept from one component to the next
// is never filled or allocated again, and a reference to a slot survives
// asking for another as a node's does: the vector grows in assign only.
template <class T>
class NumberedEnv {
  using Entries = std::unordered_map<int32_t, T>;
  // See Note [A small environment is a vector].
  static constexpr size_t kDenseEntries = 1024;

 public:
  // Visits the values of the entries.
  class const_iterator {
   public:
    explicit const_iterator(typename Entries::const_iterator at) : at_(at) {}
    const_iterator(const NumberedEnv* env, size_t slot) : env_(env), slot_(slot) {}
    const T& operator*() const { return env_ != nullptr ? env_->entry(static_cast<int32_t>(slot_)) : at_->second; }
    const_iterator& operator++() {
      if (env_ != nullptr)
        ++slot_;
      else
        ++at_;
      return *this;
    }
    bool operator!=(const const_iterator& other) const {
      return env_ != other.env_ || slot_ != other.slot_ || at_ != other.at_;
    }

   private:
    typename Entries::const_iterator at_{};
    const NumberedEnv* env_ = nullptr;
    size_t slot_ = 0;
  };

  NumberedEnv() = default;
  explicit NumberedEnv(size_t size, const T& clear = T{}) { assign(size, clear); }

  size_t size() const { return size_; }
  // Whether the environment is a vector of slots: see Note [A small
  // environment is a vector].
  bool small() const { return dense(); }
  // No entries, until the next assign; the room stays.
  void forget() { size_ = 0; }
  // Every entry holds clear, as many as size.
  void assign(size_t size, const T& clear) {
    size_ = size;
    clear_ = clear;
    entries_.reset();
    // See Note [A small environment is a vector].
    if (size > kDenseEntries) return;
    if (++round_ == 0) {
      std::fill(stamps_.begin(), stamps_.end(), 0);
      round_ = 1;
    }
    if (slots_.size() < size) {
      slots_.resize(size, clear);
      stamps_.resize(size, 0);
    }
  }
  T& entry(int32_t n) {
    check(n);
    if (dense()) {
      const auto i = static_cast<size_t>(n);
      if (stamps_[i] != round_) {
        stamps_[i] = round_;
        slots_[i] = clear_;
      }
      return slots_[i];
    }
    if (entries_ == nullptr) entries_ = std::make_unique<Entries>();
    return entries_->try_emplace(n, clear_).first->second;
  }
  const T& entry(int32_t n) const {
    check(n);
    if (dense()) {
      const auto i = static_cast<size_t>(n);
      return stamps_[i] == round_ ? slots_[i] : clear_;
    }
    if (entries_ == nullptr) return clear_;
    const auto found = entries_->find(n);
    return found == entries_->end() ? clear_ : found->second;
  }
  // A small environment visits every entry, those never written holding
  // the value between uses.
  const_iterator begin() const {
    if (dense()) return const_iterator(this, 0);
    return const_iterator(entries_ == nullptr ? typename Entries::const_iterator() : entries_->cbegin());
  }
  const_iterator end() const {
    if (dense()) return const_iterator(this, size_);
    return const_iterator(entries_ == nullptr ? typename Entries::const_iterator() : entries_->cend());
  }

 private:
  bool dense() const { return size_ <= kDenseEntries; }
  void check(int32_t n) const {
    if (n < 0 || static_cast<size_t>(n) >= size_) index_out_of_range();
  }
  size_t size_ = 0;
  T clear_{};
  // Made when a large environment is first asked for an entry; a small
  // one has none. The table is held by a pointer so that the environment
  // moves as cheaply as its vectors.
  std::unique_ptr<Entries> entries_;
  std::vector<T> slots_;
  std::vector<uint32_t> stamps_;
  uint32_t round_ = 0;
};

// The attribute environment: indexed by temporary attribute number, every
// entry TA_None between uses. See Note [Environments that hold only the
// entries met].
using AttributeEnv = NumberedEnv<TypeAttribute>;

// Whether every derived context is covered by a specified context, directly
// or through the superclasses of a specified context's class.
bool equivalent_context_lists(const std::vector<TypeContext>& derived, const std::vector<TypeContext>& specified,
                              const std::vector<CommonDefs>& defs, TypeHeaps& heaps);
bool has_equivalent_context(const TypeContext& derived, const std::vector<TypeContext>& specified,
                            const std::vector<CommonDefs>& defs, TypeHeaps& heaps);
bool equivalent_contexts(const TypeContext& derived, const TypeContext& specified, const std::vector<CommonDefs>& defs,
                         TypeHeaps& heaps);
bool equivalent_superclass_context(const std::vector<TypeContext>& superclass_contexts, const TypeContext& derived,
                                   const std::vector<CommonDefs>& defs, TypeHeaps& heaps);
void bind_class_args(const std::vector<TypeVar>& class_vars, const std::vector<const Type*>& types,
                     TypeVarHeap& th_vars);
std::vector<const Type*> substitute_class_variables(const std::vector<const Type*>& types, const TypeVarHeap& th_vars);

// Whether a tidied derived type is equivalent to the temporary instance of
// its specification; count is the number of contexts of the specified type.
bool equivalent_symbol_type(const SymbolType& derived, const TempSymbolType& specified, int32_t count,
                            const std::vector<CommonDefs>& defs, AttributeEnv& attr_env, TypeHeaps& heaps);

void enter_specified_coercions(const std::vector<AttrCoercion>& coercions, AttributeEnv& attr_env);
bool inequalities_implied(const std::vector<AttrInequality>& inequalities, AttributeEnv& attr_env,
                          const AttrVarHeap& th_attrs);
void clear_specified_coercions(const std::vector<AttrCoercion>& coercions, AttributeEnv& attr_env);

// ---------------------------------------------------------------------------
// Tidy-up and check of derived function types

// The type-variable environment: per temporary type variable TE (not met),
// TV v (met) or TLifted v (frozen); every entry TE between uses. See Note
// [Environments that hold only the entries met].
using TypeVarEnv = NumberedEnv<Type>;

// The first nodes of one kind that a tidy-up has made, for an equal one met
// later to share: see Note [A tidy-up shares its equal nodes]. They are held
// in place, since a tidy-up is made for every function and most make only a
// few nodes; the nodes are not cleared, only the count is read.
class TidiedNodes {
 public:
  static constexpr size_t kKept = 32;
  std::span<const Type* const> made() const { return {nodes_.data(), count_}; }
  void keep(const Type* node) {
    if (count_ < kKept) nodes_[count_++] = node;
  }

 private:
  std::array<const Type*, kKept> nodes_;
  size_t count_ = 0;
};

// The state threaded through the tidy-up of one function type. See Note
// [The tidy-up touches only the entries of its own type].
struct TidyUpState {
  TypeVarEnv& type_env;
  AttributeEnv& attr_env;
  // The attribute groups of lifted arguments.
  std::unordered_set<int32_t> lifted_attrs;
  TypeHeaps& heaps;
  std::vector<std::pair<int32_t, TypeAttribute>> existentials;
  ErrorAdmin& error;
  int32_t type_var_count = 0;
  int32_t attr_var_count = 0;
  Arena& arena;
  // The entries of the two environments this tidy-up has met, in the order
  // it met them until a walk over them puts them in the order of their
  // numbers.
  std::vector<int32_t> met_type_vars = {};
  std::vector<int32_t> met_attrs = {};
  // The variables and the applications this tidy-up has made, held by its
  // maker: in the state itself they would be cleared whole with it.
  TidiedNodes* made_vars = nullptr;
  TidiedNodes* made_applications = nullptr;
};

AType tidy_up(const TidyUpInput& input, const AType& type, TidyUpState& state);
const Type* tidy_up(const TidyUpInput& input, const Type* type, TidyUpState& state);
std::vector<AType> tidy_up(const TidyUpInput& input, const std::vector<AType>& types, TidyUpState& state);
TypeAttribute tidyUpTypeAttribute(bool may_report, const TidyUpInput& input, const TypeAttribute& attr,
                                  TidyUpState& state);
const Type* tidy_up_variable(int32_t n, bool report_leak, TidyUpState& state);
// quantified: the temporary numbers already quantified by earlier arguments.
AType tidy_up_argument(const TidyUpInput& input, const AType& arg, std::vector<int32_t>& quantified,
                       TidyUpState& state);
AType tidy_up_result(const TidyUpInput& input, const AType& result, TidyUpState& state);

// The flags of a closed tidy-up: 1 a variable of the type, 2 a variable
// never met, 4 a variable of a lifted argument.
inline constexpr int32_t cClosedMet = 1;
inline constexpr int32_t cClosedUnmet = 2;
inline constexpr int32_t cClosedLifted = 4;
std::pair<int32_t, const Type*> tidy_up_closed(const Type* type, const TypeVarEnv& type_env, Arena& arena);
std::pair<int32_t, std::vector<const Type*>> tidy_up_closed(const std::vector<const Type*>& types,
                                                            const TypeVarEnv& type_env, Arena& arena);

// Turns the solved temporary type of one function into its final type and
// reports the errors of this stage. The two environments must be all TE and
// all TA_None, and are left so. The arguments and the result of tst and the
// types of the expression cells are read through bindings when they are
// given (they need not be substituted then; the contexts must be), as they
// stand when not.
SymbolType check_derived_symbol_type(bool start_flag, bool specified_flag, const TempSymbolType& tst,
                                     const std::vector<TypeContext>& derived_contexts,
                                     const std::vector<ExprInfoPtr>& expr_ptrs, const CoercionTrees& coercions,
                                     const std::vector<int32_t>& partition, TypeVarEnv& type_env,
                                     AttributeEnv& attr_env, TypeHeaps& heaps, VarHeap& var_heap,
                                     ExpressionHeap& expr_heap, ErrorAdmin& error, Arena& arena,
                                     const TidyUpBindings* bindings = nullptr);

// For a written type's solved instance tst of the common shape, and the
// unsubstituted instance specified: whether the derived type that
// check_derived_symbol_type (in the mode for written types) would make of
// tst is equivalent to specified, when making it would report nothing. If
// so, the heaps and the case and let types are left as the two would have
// left them; if not, nothing is changed, and the derived type is to be
// made. See Note [A written type compared without its derived type] in
// typesupport.cpp.
bool check_written_symbol_type(const TempSymbolType& tst, const TempSymbolType& specified,
                               const std::vector<ExprInfoPtr>& expr_ptrs, const CoercionTrees& coercions,
                               const std::vector<int32_t>& partition, TypeVarEnv& type_env, AttributeEnv& attr_env,
                               TypeHeaps& heaps, ExpressionHeap& expr_heap, ErrorAdmin& error, Arena& arena,
                               const TidyUpBindings* bindings = nullptr);

// Note [The argument types of a generated function]
// The types that case conversion gives a generated function's arguments
// and result are the types its variables and case had, so the mapping of
// their attributes that the type of a generated function goes through is
// the identity for now: the flag is False and the four results are the
// values given.
struct MappedAtypes {
  bool changed = false;
  std::vector<TypeVar> vars;
  std::vector<AType> args;
  StrictnessList strictness;
  AType result;
};
MappedAtypes map_atypes_with_strictness(std::vector<TypeVar> vars, std::vector<AType> args,
                                        const StrictnessList& strictness, const AType& result);

// Note [The attribute mappings of the two type-support services]
// map_type_attributes rebuilds a type with an attribute function applied to
// the attribute of every AType inside it (the function answers nullopt for
// an attribute it keeps), sharing every part that did not change;
// map_atypes_with_strictness maps the argument types of a symbol type so,
// and where any of them changed the strictness goes, as the types it
// described are no longer the ones given. Which function a phase passes is
// that phase's to say.
using AttributeMapping = std::function<std::optional<TypeAttribute>(const TypeAttribute&)>;
std::pair<bool, const Type*> map_type_attributes(const AttributeMapping& f, const Type* type, Arena& arena);
std::pair<bool, AType> map_atype_attributes(const AttributeMapping& f, const AType& type, Arena& arena);
struct MappedArgTypes {
  bool changed = false;
  std::vector<AType> args;
  StrictnessList strictness;
};
MappedArgTypes map_atypes_with_strictness(const AttributeMapping& f, const std::vector<AType>& args,
                                          const StrictnessList& strictness, Arena& arena);

}  // namespace ovc
