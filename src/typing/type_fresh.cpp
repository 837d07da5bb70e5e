// Type inference: fresh copies of written types under the bindings of
// their variables, and fresh instances of symbol types over temporary
// variables.

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "core/general.h"
#include "core/syntax_print.h"
#include "typing/type_records.h"

namespace ovc {

namespace {

template <class T>
[[noreturn]] void stop_with_value(const T& value, std::string_view text) {
  File f = File::memory();
  f << value << "\n" << text;
  internal_error_on_stderr(f.contents());
}

}  // namespace

// ---------------------------------------------------------------------------
// Fresh copies

TypeAttribute freshCopyOfAttributeVar(const AttributeVar& av, const AttrVarHeap& th_attrs) {
  if (const auto* a = std::get_if<AVI_Attr>(&th_attrs.readPtr(av.av_info_ptr))) return a->attribute;
  File f = File::memory();
  f << "(" << av.av_name << ", " << av.av_info_ptr << ") \n" << "freshCopyOfAttributeVar (type)";
  internal_error_on_stderr(f.contents());
}

TypeAttribute fresh_copy_attribute(const TypeAttribute& attr, const AttrVarHeap& th_attrs) {
  if (const auto* v = std::get_if<TA_Var>(&attr)) return freshCopyOfAttributeVar(*v, th_attrs);
  if (const auto* r = std::get_if<TA_RootVar>(&attr)) return freshCopyOfAttributeVar(r->var(), th_attrs);
  if (std::holds_alternative<TA_None>(attr)) return TypeAttribute(TA_Multi{});
  return attr;
}

ConsVariable to_constructor_variable(const TypeVarInfo& info) {
  const auto* bound = std::get_if<TVI_Type>(&info);
  if (bound == nullptr) stop_with_value(info, "type: to_constructor_variable, tvi\n");
  const Type* t = bound->type;
  if (t != nullptr) {
    if (const auto* v = std::get_if<TempV>(t)) return ConsVariable(TempCV{v->number});
    if (const auto* q = std::get_if<TempQV>(t)) return ConsVariable(TempQCV{q->number});
    if (const auto* tv = std::get_if<TV>(t)) return ConsVariable(CV{static_cast<const TypeVar&>(*tv)});
  }
  stop_with_value(t, "type: to_constructor_variable, fresh_type\n");
}

// Note [The applications of one instance are shared]
// A constructor's type names the same application more than once: Cons's
// argument and result are both the list of its element, and a list
// denotation makes an instance of that type per element, a million times
// for a million elements. The copies of one instance are made under the
// same bindings, so two copies of equal applications are equal nodes, and
// a type node is never changed once made: the instance makes each
// application once and names it wherever it occurs (an application of the
// same constructor to the same argument nodes with the same attributes).
// Only the few applications of one instance are compared, and only
// attributes that are their constructor or a number.
//
// Note [The copies of an instance go with typing]
// Every application makes an instance of its symbol's type, and the nodes
// of its copies (an application's TA node with its argument vector and
// finalizer, a function type's TFun) were made in the module's arena, which
// every later phase runs on top of: about 137 bytes an element of a list
// denotation, 3.5 MB of the 100,000-line program, 34 MB of the 1,000,000-line
// one, held through the case conversion, where the whole command peaks.
// Only typing reads them: the requirements, the unification, the coercions
// and the tidy-up, which makes every type that typing hands on (function
// types, the types of cases, lets and dictionaries) anew in the module's
// arena and keeps of the old ones only the nodes it never copies, the
// basic types, TArrow and TV, none of which an instance makes. So the type
// pass makes the copies in a pool of its own (TypeState's
// ts_instance_copies) and lets it go when it ends. A quantified argument's
// instance (instantiate_quantified_argument) and the quantified types
// inside a copy are made in the module's arena as before. Without a pool
// (a TypeState made for one step, as the unit tests make them) the copies
// go into the caller's arena.
//
// Note [The copies of instances are nodes of one size]
// An application's copy owns its argument list, and an arena keeps a
// finalizer of two words for every node that owns something: 16 MB of the
// arena for instances of a list denotation of a million elements, held to
// typing's end with the nodes. A block of the arena that kept the owning
// nodes, a word each, halved that; but every copy of an instance is a type
// node, so the copies need no arena at all: they lie in chunks of type
// nodes one after the other, those that own their lists in chunks of
// their own, and the pool destroys each of those when it is let go (a
// million words fewer for the list denotation).
//
// Note [A component's copies of instances go with it]
// The readers of the copies (the requirements, the unification, the
// coercions and the tidy-up) are all steps of the component whose bodies
// made them, and what a component hands on to the next ones is made anew
// (the final function types by the tidy-up, in the module's arena; the
// types of a failed component's members from their written types or from
// fresh variables) or holds no type nodes at all (the special instances
// name type symbols). So a component lets go of its copies when it ends,
// on every exit, and the next component's copies fill their room: the pool
// is as large as the copies of the largest component instead of all of
// them, 2 MB fewer at 100,000 lines, under the table of function types and
// the final types at typing's end.
InstanceCopies::~InstanceCopies() {
  owners_.for_each_node([](Type* node) { node->~Type(); });
}

void InstanceCopies::let_go_of_nodes() {
  owners_.for_each_node([](Type* node) { node->~Type(); });
  owners_.rewind();
  others_.rewind();
}

bool InstanceCopies::Nodes::owns(const void* node) const {
  const auto* at = static_cast<const std::byte*>(node);
  for (size_t c = 0; c < in_use_; ++c) {
    const size_t made = c + 1 == in_use_ ? made_in_last_ : kNodes;
    const std::byte* first = chunks_[c].get();
    if (std::less_equal<>()(first, at) && std::less<>()(at, first + made * sizeof(Type))) return true;
  }
  return false;
}

void* InstanceCopies::Nodes::next_chunk() {
  if (in_use_ == chunks_.size()) chunks_.push_back(std::make_unique_for_overwrite<std::byte[]>(kNodes * sizeof(Type)));
  made_in_last_ = 1;
  return chunks_[in_use_++].get();
}

bool same_type_symbol(const TypeSymbIdent& a, const TypeSymbIdent& b) {
  return a.type_ident.id_info == b.type_ident.id_info && a.type_ident.id_name.view() == b.type_ident.id_name.view() &&
         a.type_arity == b.type_arity && a.type_index.glob_module == b.type_index.glob_module &&
         a.type_index.glob_object == b.type_index.glob_object &&
         a.type_prop.tsp_sign.sc_pos_vect == b.type_prop.tsp_sign.sc_pos_vect &&
         a.type_prop.tsp_sign.sc_neg_vect == b.type_prop.tsp_sign.sc_neg_vect &&
         a.type_prop.tsp_int == b.type_prop.tsp_int && a.type_prop.tsp_flag == b.type_prop.tsp_flag;
}

namespace {

// The few applications kept sit in the instance's frame: a vector of them
// grew from one to eight entries, up to four heap blocks an instance. The
// instance's nodes are made in `pool`, or in `copies` without one (Note
// [The copies of an instance go with typing]).
struct InstanceApplications {
  static constexpr size_t kKept = 8;
  InstanceApplications(Arena& into, InstanceCopies* pool_into) : copies(into), pool(pool_into) {}
  Arena& copies;
  // The type pass's pool for the copies of instances, or null.
  InstanceCopies* pool;
  std::array<const Type*, kKept> made{};
  size_t count = 0;

  std::span<const Type* const> kept() const { return {made.data(), count}; }
  void keep(const Type* t) {
    if (count < kKept) made[count++] = t;
  }
};

bool same_plain_attribute(const TypeAttribute& a, const TypeAttribute& b) {
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<TA_TempVar>(&a)) return x->number == std::get<TA_TempVar>(b).number;
  return std::holds_alternative<TA_Unique>(a) || std::holds_alternative<TA_Multi>(a) ||
         std::holds_alternative<TA_None>(a) || std::holds_alternative<TA_Anonymous>(a);
}

const Type* made_before(const InstanceApplications& apps, const TypeSymbIdent& symb, const std::vector<AType>& args) {
  for (const Type* t : apps.kept()) {
    const TA& ta = std::get<TA>(*t);
    if (!same_type_symbol(ta.type_symb, symb) || ta.type_args.size() != args.size()) continue;
    bool same = true;
    for (size_t i = 0; same && i < args.size(); ++i)
      same = ta.type_args[i].at_type == args[i].at_type &&
             same_plain_attribute(ta.type_args[i].at_attribute, args[i].at_attribute);
    if (same) return t;
  }
  return nullptr;
}

// A node of a copy: an instance's in the pool for instances, any other in
// the caller's arena. See Note [The copies of instances are nodes of one
// size]. Inline, as Arena::make is: every instance makes its nodes through
// it.
template <class Term>
[[gnu::always_inline]] inline const Type* make_copy(Arena& arena, InstanceApplications* apps, Term&& term) {
  if (apps == nullptr || apps->pool == nullptr)
    return (apps == nullptr ? arena : apps->copies).make<Type>(std::forward<Term>(term));
  // As node_owns_nothing would answer of the node made.
  using T = std::decay_t<Term>;
  bool owner = !std::is_trivially_destructible_v<T>;
  if constexpr (std::is_same_v<T, TA>) owner = term.type_args.capacity() != 0;
  return new (apps->pool->room(owner)) Type(std::forward<Term>(term));
}

// Note [An application without variables is its own copy]
// A constructor applied only to basic types with plain attributes (a
// String, a list of Int in a constructor's field) has nothing a fresh copy
// could bind: each argument's copy is the argument itself, so the copy of
// the application would be a node equal to the written one. Type nodes are
// never changed once made, so the copy is the written node, as for a basic
// type; the patterns of a case over such constructors copy none of their
// fields. It is no node of an instance copy, and the tidy-up makes every
// application that typing hands on anew all the same.
bool is_its_own_copy(const TA& ta) {
  for (const AType& a : ta.type_args)
    if (a.at_type == nullptr || !std::holds_alternative<TB>(*a.at_type) ||
        !(std::holds_alternative<TA_Multi>(a.at_attribute) || std::holds_alternative<TA_Unique>(a.at_attribute)))
      return false;
  return true;
}

const Type* copy_type(const Type* type, TypeHeaps& heaps, Arena& arena, InstanceApplications* apps);
AType copy_atype(const AType& type, TypeHeaps& heaps, Arena& arena, InstanceApplications* apps);

std::vector<AType> copy_atypes(const std::vector<AType>& types, TypeHeaps& heaps, Arena& arena,
                               InstanceApplications* apps) {
  std::vector<AType> r;
  r.reserve(types.size());
  for (const AType& t : types) r.push_back(copy_atype(t, heaps, arena, apps));
  return r;
}

AType copy_atype(const AType& type, TypeHeaps& heaps, Arena& arena, InstanceApplications* apps) {
  // See copy_type: a basic type has nothing to copy.
  if (type.at_type != nullptr && std::holds_alternative<TB>(*type.at_type))
    return AType{fresh_copy_attribute(type.at_attribute, heaps.th_attrs), type.at_type};
  if (const auto* app = type.at_type != nullptr ? std::get_if<TConsVarApp>(type.at_type) : nullptr) {
    TypeAttribute attr = fresh_copy_attribute(type.at_attribute, heaps.th_attrs);
    std::vector<AType> args = copy_atypes(app->type_args, heaps, arena, apps);
    ConsVariable head = app->cons_var;
    if (const auto* cv = std::get_if<CV>(&app->cons_var))
      head = to_constructor_variable(heaps.th_vars.readPtr(cv->tv_info_ptr));
    return AType{std::move(attr), make_copy(arena, apps, TConsVarApp{std::move(head), std::move(args)})};
  }
  TypeAttribute attr = fresh_copy_attribute(type.at_attribute, heaps.th_attrs);
  return AType{std::move(attr), copy_type(type.at_type, heaps, arena, apps)};
}

const Type* copy_type(const Type* type, TypeHeaps& heaps, Arena& arena, InstanceApplications* apps) {
  if (type == nullptr) return type;
  // Most parts of the types instantiated are basic types (the arguments of
  // the arithmetic and comparison operators), which have nothing to copy.
  if (std::holds_alternative<TB>(*type)) return type;
  if (const auto* tv = std::get_if<TV>(type)) {
    const auto* bound = std::get_if<TVI_Type>(&heaps.th_vars.readPtr(tv->tv_info_ptr));
    if (bound == nullptr) selector_does_not_match();
    return bound->type;
  }
  if (const auto* ta = std::get_if<TA>(type)) {
    // See Note [An application without variables is its own copy].
    if (is_its_own_copy(*ta)) return type;
    std::vector<AType> args = copy_atypes(ta->type_args, heaps, arena, apps);
    // See Note [The applications of one instance are shared].
    if (apps == nullptr || args.empty()) return make_copy(arena, apps, TA{ta->type_symb, std::move(args)});
    if (const Type* same = made_before(*apps, ta->type_symb, args)) return same;
    const Type* made = make_copy(arena, apps, TA{ta->type_symb, std::move(args)});
    apps->keep(made);
    return made;
  }
  if (const auto* tas = std::get_if<TAS>(type))
    return make_copy(arena, apps,
                     TAS{tas->type_symb, copy_atypes(tas->type_args, heaps, arena, apps), tas->type_strictness});
  if (const auto* f = std::get_if<TFun>(type)) {
    AType a = copy_atype(f->arg_type, heaps, arena, apps);
    AType r = copy_atype(f->res_type, heaps, arena, apps);
    return make_copy(arena, apps, TFun{std::move(a), std::move(r)});
  }
  if (const auto* a1 = std::get_if<TArrow1>(type))
    return make_copy(arena, apps, TArrow1{copy_atype(*a1, heaps, arena, apps)});
  if (const auto* fa = std::get_if<TFA>(type)) return fresh_copy_quantified_type(fa->vars, fa->type, heaps, arena);
  return type;
}

}  // namespace

std::vector<AType> fresh_copy_atypes(const std::vector<AType>& types, TypeHeaps& heaps, Arena& arena) {
  return copy_atypes(types, heaps, arena, nullptr);
}

AType fresh_copy_atype(const AType& type, TypeHeaps& heaps, Arena& arena) {
  return copy_atype(type, heaps, arena, nullptr);
}

AType fresh_copy_atype_apart(const AType& type, TypeHeaps& heaps, Arena& arena, InstanceCopies* pool) {
  if (pool == nullptr) return copy_atype(type, heaps, arena, nullptr);
  InstanceApplications apps(arena, pool);
  return copy_atype(type, heaps, arena, &apps);
}

std::vector<AType> fresh_copy_atypes_apart(const std::vector<AType>& types, TypeHeaps& heaps, Arena& arena,
                                           InstanceCopies* pool) {
  if (pool == nullptr) return copy_atypes(types, heaps, arena, nullptr);
  InstanceApplications apps(arena, pool);
  return copy_atypes(types, heaps, arena, &apps);
}

const Type* fresh_copy_type(const Type* type, TypeHeaps& heaps, Arena& arena) {
  return copy_type(type, heaps, arena, nullptr);
}

void keep_quantified_variable(const TypeVar& v, const TypeAttribute& attr, std::vector<ATypeVar>& kept,
                              TypeHeaps& heaps, Arena& arena) {
  ATypeVar q{attr, v};
  if (const auto* av = std::get_if<TA_Var>(&attr)) {
    const AttrVarInfo& info = heaps.th_attrs.readPtr(av->var().av_info_ptr);
    if (std::holds_alternative<AVI_Empty>(info)) {
      heaps.th_attrs.writePtr(av->var().av_info_ptr, AttrVarInfo(AVI_Attr{attr}));
    } else if (const auto* a = std::get_if<AVI_Attr>(&info); a != nullptr && std::holds_alternative<TA_TempVar>(a->attribute)) {
      q.atv_attribute = TypeAttribute(TA_Multi{});
    } else {
      // Bound to itself by a variable kept before it: the quantifier names
      // one attribute variable twice, which no checked type does.
      rule_does_not_match("keep_quantified_variable", "type");
    }
  }
  kept.insert(kept.begin(), std::move(q));
  heaps.th_vars.writePtr(v.tv_info_ptr, TypeVarInfo(TVI_Type{arena.make<Type>(TV{v})}));
}

std::vector<ATypeVar> bind_quantified_variables(const std::vector<ATypeVar>& vars, TypeHeaps& heaps, Arena& arena) {
  std::vector<ATypeVar> bound;
  bound.reserve(vars.size());
  for (const ATypeVar& v : vars) keep_quantified_variable(v.atv_variable, v.atv_attribute, bound, heaps, arena);
  return bound;
}

void clear_quantified_vars(const std::vector<ATypeVar>& vars, TypeHeaps& heaps) {
  for (const ATypeVar& v : vars) {
    if (const auto* av = std::get_if<TA_Var>(&v.atv_attribute))
      heaps.th_attrs.writePtr(av->var().av_info_ptr, AttrVarInfo(AVI_Empty{}));
    heaps.th_vars.writePtr(v.atv_variable.tv_info_ptr, TypeVarInfo(TVI_Empty{}));
  }
}

const Type* fresh_copy_quantified_type(const std::vector<ATypeVar>& vars, const Type* type, TypeHeaps& heaps,
                                       Arena& arena) {
  std::vector<ATypeVar> bound = bind_quantified_variables(vars, heaps, arena);
  const Type* copied = fresh_copy_type(type, heaps, arena);
  clear_quantified_vars(bound, heaps);
  return arena.make<Type>(TFA{std::move(bound), copied});
}

TypeContext fresh_copy_type_context(bool fresh_dictionary, const TypeContext& tc, TypeHeaps& heaps, VarHeap& var_heap,
                                    Arena& arena) {
  TypeContext r;
  r.tc_class = tc.tc_class;
  r.tc_types.reserve(tc.tc_types.size());
  for (const Type* t : tc.tc_types) {
    const auto* app = t != nullptr ? std::get_if<TConsVarApp>(t) : nullptr;
    const auto* cv = app != nullptr ? std::get_if<CV>(&app->cons_var) : nullptr;
    if (cv != nullptr) {
      ConsVariable head = to_constructor_variable(heaps.th_vars.readPtr(cv->tv_info_ptr));
      r.tc_types.push_back(arena.make<Type>(TConsVarApp{std::move(head), fresh_copy_atypes(app->type_args, heaps, arena)}));
    } else {
      r.tc_types.push_back(fresh_copy_type(t, heaps, arena));
    }
  }
  r.tc_var = fresh_dictionary ? var_heap.newPtr(VarInfo(VI_Empty{})) : tc.tc_var;
  return r;
}

std::vector<TypeContext> fresh_copy_type_contexts(bool fresh_dictionary, const std::vector<TypeContext>& tcs,
                                                  TypeHeaps& heaps, VarHeap& var_heap, Arena& arena) {
  std::vector<TypeContext> r;
  r.reserve(tcs.size());
  for (const TypeContext& tc : tcs) r.push_back(fresh_copy_type_context(fresh_dictionary, tc, heaps, var_heap, arena));
  return r;
}

void record_quantified_attr_vars(const CoercionPosition& pos, std::vector<int32_t> attrs,
                                 std::vector<QuantificationCheck>& checks) {
  if (attrs.empty()) return;
  checks.insert(checks.begin(), QuantificationCheck{pos, std::move(attrs)});
}

void reset_type_var_infos(const std::vector<TypeVar>& vars, TypeVarHeap& th_vars) {
  for (const TypeVar& v : vars) th_vars.writePtr(v.tv_info_ptr, TypeVarInfo(TVI_Empty{}));
}

AType instantiate_quantified_argument(const CoercionPosition& pos, const AType& type, int32_t& next_type_var,
                                      int32_t& next_attr_var, std::vector<QuantificationCheck>& checks,
                                      TypeHeaps& heaps, Arena& arena) {
  const auto* fa = type.at_type != nullptr ? std::get_if<TFA>(type.at_type) : nullptr;
  if (fa == nullptr) return fresh_copy_atype(type, heaps, arena);
  TypeAttribute attr = fresh_copy_attribute(type.at_attribute, heaps.th_attrs);
  std::vector<int32_t> new_attrs;
  std::vector<AttrVarInfoPtr> to_reset;
  std::vector<TypeVar> quantified;
  for (const ATypeVar& v : fa->vars) {
    heaps.th_vars.writePtr(v.atv_variable.tv_info_ptr, TypeVarInfo(TVI_Type{arena.make<Type>(TempQV{next_type_var++})}));
    quantified.push_back(v.atv_variable);
    const auto* av = std::get_if<TA_Var>(&v.atv_attribute);
    if (av == nullptr) continue;
    const AttrVarInfo& info = heaps.th_attrs.readPtr(av->var().av_info_ptr);
    if (std::holds_alternative<AVI_Empty>(info)) {
      const int32_t m = next_attr_var++;
      heaps.th_attrs.writePtr(av->var().av_info_ptr, AttrVarInfo(AVI_Attr{TypeAttribute(TA_TempVar{m})}));
      new_attrs.insert(new_attrs.begin(), m);
      to_reset.insert(to_reset.begin(), av->var().av_info_ptr);
    } else if (const auto* a = std::get_if<AVI_Attr>(&info); a == nullptr || !std::holds_alternative<TA_TempVar>(a->attribute)) {
      File f = File::memory();
      f << "(freshSymbolType av_info, " << static_cast<const AttributeVar&>(*av) << ", " << info << ") \n"
        << "invalid av_info";
      internal_error_on_stderr(f.contents());
    }
  }
  const Type* body = fresh_copy_type(fa->type, heaps, arena);
  for (AttrVarInfoPtr p : to_reset) heaps.th_attrs.writePtr(p, AttrVarInfo(AVI_Empty{}));
  reset_type_var_infos(quantified, heaps.th_vars);
  record_quantified_attr_vars(pos, std::move(new_attrs), checks);
  return AType{std::move(attr), body};
}

// ---------------------------------------------------------------------------
// Fresh instances of symbol types

// The variables need no room of the arena: see Note [Temporary type
// variables made once] in core/syntax_types.cpp.
AType fresh_non_unique_variable(TypeState& ts, [[maybe_unused]] Arena& arena) {
  return AType{TypeAttribute(TA_Multi{}), temp_type_var(ts.ts_next_type_var++)};
}

std::vector<AType> prepend_fresh_variables(int32_t n, std::vector<AType> types, TypeState& ts, Arena& arena) {
  std::vector<AType> fresh;
  for (int32_t i = 0; i < n; ++i) fresh.push_back(fresh_attributed_variable(ts, arena));
  // The variable made last comes first.
  std::reverse(fresh.begin(), fresh.end());
  fresh.insert(fresh.end(), types.begin(), types.end());
  return fresh;
}

TempSymbolType fresh_temporary_function_type(bool world, bool caf, int32_t arity, int32_t lifted, TypeState& ts,
                                             Arena& arena) {
  TempSymbolType tst;
  if (world && arity > 0) {
    tst.tst_args = prepend_fresh_variables(
        arity - 1, {AType{TypeAttribute(TA_Unique{}), arena.make<Type>(TB{BasicType(BT_World{})})}}, ts, arena);
    tst.tst_arity = 1;
  } else {
    tst.tst_args = prepend_fresh_variables(lifted, prepend_fresh_variables(arity, {}, ts, arena), ts, arena);
    tst.tst_arity = arity + lifted;
  }
  tst.tst_result = caf ? fresh_non_unique_variable(ts, arena) : fresh_attributed_variable(ts, arena);
  tst.tst_lifted = 0;
  return tst;
}

namespace {

int32_t temp_attr_number(const AttributeVar& av, const AttrVarHeap& th_attrs) {
  const auto* a = std::get_if<AVI_Attr>(&th_attrs.readPtr(av.av_info_ptr));
  const auto* t = a != nullptr ? std::get_if<TA_TempVar>(&a->attribute) : nullptr;
  if (t == nullptr) selector_does_not_match();
  return t->number;
}

const ClassDef& class_of_context(const TypeContext& tc, const std::vector<CommonDefs>& modules) {
  const Global<DefinedSymbol>& cls = std::visit(
      [](const auto& c) -> const Global<DefinedSymbol>& {
        if constexpr (std::is_same_v<std::decay_t<decltype(c)>, TCClass>) {
          return c;
        } else {
          return c.gtc_class;
        }
      },
      static_cast<const TypeContextClass::Base&>(tc.tc_class));
  const auto& classes = at(modules, cls.glob_module).com_class_defs;
  return at(classes, cls.glob_object.ds_index);
}

}  // namespace

// Note [An instance's argument list is used again]
// Every application in a body makes an instance of its symbol's type, and
// the requirements of the application are done with the instance's
// argument list as soon as they are made: a heap block taken and freed per
// application. So the application gives the list back to the type state
// and the next instance fills it again, in the room it already has. Only a
// few short lists are kept (see Note [A pool of spare lists] in
// core/kept_lists.h): the spare room stays a few hundred bytes, and
// an instance of a long list takes a block of its own as before.
namespace {

std::vector<AType> take_arg_list(size_t n, TypeState& ts) {
  // A long list would outgrow the room of a kept one at once.
  std::vector<AType> args = n <= SpareArgLists::kMaxRoom ? ts.ts_spare_arg_lists.take() : std::vector<AType>();
  args.reserve(n);
  return args;
}

}  // namespace

void give_back_arg_list(std::vector<AType>&& args, TypeState& ts) { ts.ts_spare_arg_lists.give_back(std::move(args)); }

TempSymbolType freshSymbolType(const Optional<CoercionPosition>& pos, bool fresh_dictionary, const SymbolType& st,
                               const std::vector<CommonDefs>& modules, TypeState& ts, Arena& arena,
                               const Type* first_var) {
  TypeHeaps& heaps = ts.ts_type_heaps;
  auto var = st.st_vars.begin();
  // See Note [The elements of a list of literals share their type] in
  // type_requirements.cpp: the number is counted, its node never made.
  if (first_var != nullptr && var != st.st_vars.end()) {
    ++ts.ts_next_type_var;
    heaps.th_vars.editPtr(var->tv_info_ptr).emplace<TVI_Type>(TVI_Type{first_var});
    ++var;
  }
  for (; var != st.st_vars.end(); ++var)
    heaps.th_vars.editPtr(var->tv_info_ptr).emplace<TVI_Type>(TVI_Type{temp_type_var(ts.ts_next_type_var++)});
  for (const AttributeVar& av : st.st_attr_vars)
    heaps.th_attrs.editPtr(av.av_info_ptr)
        .emplace<AVI_Attr>(AVI_Attr{TypeAttribute(TA_TempVar{ts.ts_next_attr_var++})});
  TempSymbolType tst;
  tst.tst_attr_env.reserve(st.st_attr_env.size());
  for (const AttrInequality& ai : st.st_attr_env)
    tst.tst_attr_env.push_back(
        AttrCoercion{temp_attr_number(ai.ai_demanded, heaps.th_attrs), temp_attr_number(ai.ai_offered, heaps.th_attrs)});
  // See Note [The applications of one instance are shared] and Note [The
  // copies of an instance go with typing].
  InstanceApplications apps(arena, ts.ts_instance_copies);
  tst.tst_args = take_arg_list(st.st_args.size(), ts);
  for (const AType& a : st.st_args) {
    const bool quantified = pos && a.at_type != nullptr && std::holds_alternative<TFA>(*a.at_type);
    tst.tst_args.push_back(quantified ? instantiate_quantified_argument(*pos, a, ts.ts_next_type_var,
                                                                         ts.ts_next_attr_var,
                                                                         ts.ts_quantification_checks, heaps, arena)
                                      : copy_atype(a, heaps, arena, &apps));
  }
  tst.tst_result = copy_atype(st.st_result, heaps, arena, &apps);
  tst.tst_arity = st.st_arity;
  tst.tst_lifted = 0;
  // Nearly every instance is of a type without a context: it has no
  // dictionaries to make and no variables to check.
  if (st.st_context.empty()) return tst;
  tst.tst_context = fresh_copy_type_contexts(fresh_dictionary, st.st_context, heaps, ts.ts_var_heap, arena);
  std::vector<int32_t> cons_vars;
  for (const TypeContext& tc : tst.tst_context) {
    int32_t d = class_of_context(tc, modules).class_cons_vars;
    for (const Type* t : tc.tc_types) {
      if ((d & 1) != 0 && t != nullptr)
        if (const auto* v = std::get_if<TempV>(t);
            v != nullptr && std::find(cons_vars.begin(), cons_vars.end(), v->number) == cons_vars.end())
          cons_vars.push_back(v->number);
      d >>= 1;
    }
  }
  // The list is read as a set; appending keeps a component of many calls
  // linear.
  ts.ts_type_vars_to_check.insert(ts.ts_type_vars_to_check.end(), cons_vars.begin(), cons_vars.end());
  return tst;
}

const TempSymbolType& type_of(const FunctionType& ft) {
  if (const auto* u = std::get_if<UncheckedType>(&ft)) return u->temp_type;
  if (const auto* s = std::get_if<SpecifiedType>(&ft)) return *s->instance;
  rule_does_not_match("type_of", "type");
}

std::pair<TypeAttribute, const Type*> add_quantifier(const std::vector<ATypeVar>& vars, const TypeAttribute& attr,
                                                     const Type* type, Arena& arena) {
  if (vars.empty()) return {attr, type};
  return {attr, arena.make<Type>(TFA{vars, type})};
}

}  // namespace ovc
