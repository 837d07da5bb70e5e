#include "typesupport/analunitypes.h"

#include <algorithm>
#include <memory>
#include <span>
#include <variant>

#include "core/Heap.h"
#include "core/StdCompare.h"
#include "core/deepstack.h"
#include "core/general.h"
#include "core/typeproperties.h"

namespace ovc {

// ---------------------------------------------------------------------------
// Signs and classifications

SignClassification sign_class_join(SignClassification a, SignClassification b) {
  return SignClassification{a.sc_pos_vect | b.sc_pos_vect, a.sc_neg_vect | b.sc_neg_vect};
}

SignClassification sign_times_class(Sign s, SignClassification c) {
  return SignClassification{(s.sign_positive ? c.sc_pos_vect : 0) | (s.sign_negative ? c.sc_neg_vect : 0),
                            (s.sign_positive ? c.sc_neg_vect : 0) | (s.sign_negative ? c.sc_pos_vect : 0)};
}

namespace {

bool bit_at(int32_t word, int32_t k) {
  return k >= 0 && k < 32 && ((static_cast<uint32_t>(word) >> k) & 1u) != 0;
}

int32_t bit(int32_t k) { return static_cast<int32_t>(1u << (static_cast<uint32_t>(k) & 31u)); }

// An arithmetic shift right that gives the sign word for any distance.
int32_t shift_right(int32_t word, int32_t n) {
  if (n <= 0) return word;
  if (n >= 32) return word < 0 ? -1 : 0;
  return word >> n;
}

// ---------------------------------------------------------------------------
// Access to the definitions and their infos

// Inline: nearly every step of a classification reads a definition's info, and
// most steps little else.
[[gnu::always_inline]] inline TypeDefInfo& info_of(TypeDefInfos& td_infos, int32_t module, int32_t index) {
  return at(at(td_infos, module), index);
}

// The constructors whose argument types make up a right-hand side.
template <class F>
void for_each_constructor_arg(const TypeRhs& rhs, int32_t module, const std::vector<CommonDefs>& common_defs, F&& f) {
  auto cons_args = [&](const DefinedSymbol& ds) {
    for (const AType& arg : at(at(common_defs, module).com_cons_defs, ds.ds_index).cons_type->st_args) f(arg);
  };
  if (const auto* alg = std::get_if<AlgType>(&rhs)) {
    for (const DefinedSymbol& ds : alg->constructors) cons_args(ds);
  } else if (const auto* rec = std::get_if<RecordType>(&rhs)) {
    cons_args(rec->rt_constructor);
  }
}

}  // namespace

Sign sign_at(SignClassification c, int32_t k) { return sign_class_bits(k, c); }

SignClassification sign_class_shift(SignClassification c, int32_t n) {
  return SignClassification{shift_right(c.sc_pos_vect, n), shift_right(c.sc_neg_vect, n)};
}

// ---------------------------------------------------------------------------
// Binding of type variables to sign and propagation classes

SignClassification sign_class_of_arg(int32_t n, const std::vector<std::pair<int32_t, SignClassification>>& classes) {
  for (const auto& [m, c] : classes)
    if (m == n) return c;
  return AllSignClass;
}

int32_t prop_class_of_arg(int32_t n, const std::vector<std::pair<int32_t, int32_t>>& classes) {
  for (const auto& [m, c] : classes)
    if (m == n) return c;
  return -1;
}

bool is_arrow_kind(const Kind& kind) { return std::holds_alternative<KindArrow>(kind); }

std::vector<SignClassification> bind_type_vars_to_signs(
    const std::vector<ATypeVar>& args, const std::vector<int32_t>& numbers, const std::vector<Kind>& kinds,
    const std::vector<std::pair<int32_t, SignClassification>>& hio_signs, std::vector<SignClassification> acc,
    TypeVarHeap& th_vars) {
  if (numbers.size() < args.size() || kinds.size() < args.size())
    rule_does_not_match("bind_type_vars_to_signs;32", "analunitypes");
  for (size_t i = 0; i < args.size(); ++i) {
    const TypeVarInfoPtr ptr = args[i].atv_variable.tv_info_ptr;
    SignClassification c = sign_class_of_arg(numbers[i], hio_signs);
    // The binding is made in the variable's cell from what the cell held,
    // taken over rather than copied out and assigned back.
    TypeVarInfo& cell = th_vars.editPtr(ptr);
    Shared<TypeVarInfo> previous(std::move(cell));
    cell.emplace<TVI_SignClass>(TVI_SignClass{numbers[i], c, std::move(previous)});
    if (is_arrow_kind(kinds[i])) acc.insert(acc.begin(), c);
  }
  return acc;
}

std::vector<int32_t> bind_type_vars_to_props(const std::vector<ATypeVar>& args, const std::vector<int32_t>& numbers,
                                             const std::vector<Kind>& kinds,
                                             const std::vector<std::pair<int32_t, int32_t>>& hio_props,
                                             std::vector<int32_t> acc, TypeVarHeap& th_vars) {
  if (numbers.size() < args.size() || kinds.size() < args.size())
    rule_does_not_match("bind_type_vars_to_props;55", "analunitypes");
  for (size_t i = 0; i < args.size(); ++i) {
    const TypeVarInfoPtr ptr = args[i].atv_variable.tv_info_ptr;
    int32_t c = prop_class_of_arg(numbers[i], hio_props);
    // The binding is made in the variable's cell from what the cell held,
    // taken over rather than copied out and assigned back.
    TypeVarInfo& cell = th_vars.editPtr(ptr);
    Shared<TypeVarInfo> previous(std::move(cell));
    cell.emplace<TVI_PropClass>(TVI_PropClass{numbers[i], c, std::move(previous)});
    if (is_arrow_kind(kinds[i])) acc.insert(acc.begin(), c);
  }
  return acc;
}

void restore_type_var_infos(const std::vector<ATypeVar>& args, TypeVarHeap& th_vars) {
  for (const ATypeVar& a : args) {
    const auto* sc = std::get_if<TVI_SignClass>(&th_vars.readPtr(a.atv_variable.tv_info_ptr));
    if (sc == nullptr) selector_does_not_match();
    TypeVarInfo previous = sc->previous.get();
    th_vars.writePtr(a.atv_variable.tv_info_ptr, std::move(previous));
  }
}

void restore_type_var_prop_infos(const std::vector<ATypeVar>& args, TypeVarHeap& th_vars) {
  for (const ATypeVar& a : args) {
    const auto* pc = std::get_if<TVI_PropClass>(&th_vars.readPtr(a.atv_variable.tv_info_ptr));
    if (pc == nullptr) selector_does_not_match();
    TypeVarInfo previous = pc->previous.get();
    th_vars.writePtr(a.atv_variable.tv_info_ptr, std::move(previous));
  }
}

// Note [Room for a few recursive applications at the first]
// A definition that applies a type of its own group records each such
// application, and most apply one twice or so (a tree's two subtrees): a
// list grown one application at a time made a block for the first and a
// larger one for the second, for both classifications of every such
// definition. The list takes room for a few at its first application.
constexpr size_t kFirstRecursiveApplications = 4;

// Note [The members of a group read in place]
// The list of a group's members is shared by their records, and a copy of
// its handle for the classification wrote its count twice for every
// definition, in a node apart from the record that is out of the cache by
// the time typing first asks for the definition. The list is read where it
// lies: the steps and the memo entries below change only the definitions'
// memo tables, never a member list, and no record moves meanwhile. A
// definition alone in its group is its own list, and the list is not
// fetched at all (Note [The fields a classification reads lie first] in
// core/syntax_definitions.h).
namespace {
std::span<const GlobalIndex> group_members(const TypeDefInfo& tdi, const GlobalIndex& self) {
  if (tdi.tdi_alone_in_group) return {&self, 1};
  return *tdi.tdi_group_members();
}
}  // namespace

// Note [A group of one definition keeps its requirements on the stack]
// Nearly every group is a single definition, and each is classified twice,
// for its sign and its propagation. The requirements of a group's members
// sat in a table made for the classification and thrown away after it: for
// a group of one, a block taken and given back for every definition, twice.
// A lone definition's requirements are one local instead, which the
// group's own steps, fixed point and memo entries run over, so the answer
// and the tables are the same.

// Note [A definition's first memo entry made in place]
// A definition is nearly always classified for one key only, the empty one,
// and that entry is kept inline (Note [The entries of the empty key kept
// inline] in core/typeproperties.h). Inserted as into any table, the entry
// came back in a new table, a copy of the definition's; a first entry is
// made where the new table would hold it: inline for the empty key, and
// otherwise the new leaf that insertion would make (see Note [An empty
// subtree is a null pointer] in core/typeproperties.cpp) in an empty
// tree's root, with the key moved in. A tree changed in place is the
// table's own (SharedBox::edit), so every copy keeps what it had.
namespace {

void enter_sign_classification(std::vector<SignClassification>&& key, SignClassification value,
                               TypeClassification& table) {
  if (key.empty() && !table.tc_has_sign_of_no_classes) {
    table.tc_sign_of_no_classes = value;
    table.tc_has_sign_of_no_classes = true;
  } else if (std::holds_alternative<BT_Empty>(table.tc_trees->ct_signs)) {
    table.tc_trees.edit().ct_signs = BT_Node<TypeSign>{TypeSign{std::move(key), value}, nullptr, nullptr};
  } else {
    table = insert_sign_classification(key, value, table);
  }
}

// See Note [A definition's first memo entry made in place].
void enter_prop_classification(std::vector<int32_t>&& key, int32_t value, TypeClassification& table) {
  if (key.empty() && !table.tc_has_prop_of_no_classes) {
    table.tc_prop_of_no_classes = value;
    table.tc_has_prop_of_no_classes = true;
  } else if (std::holds_alternative<BT_Empty>(table.tc_trees->ct_props)) {
    table.tc_trees.edit().ct_props = BT_Node<TypeProp>{TypeProp{std::move(key), value}, nullptr, nullptr};
  } else {
    table = insert_prop_classification(key, value, table);
  }
}

// Note [The classification of no higher-order arguments read in place]
// Nearly every definition is classified for no classes of higher-order
// arguments alone, and asked again at every application of it: that
// entry, the empty key, is kept inline in the record (Note [The entries of
// the empty key kept inline] in core/typeproperties.h), and read there,
// without the look-up's copy of the entry. An application none of whose
// arguments is of arrow kind asks for that entry too (its key keeps only
// classes passed), so it reads the entry where it stands, without the call
// that would make the key only to find it empty.
const SignClassification* sign_of_no_classes(const TypeDefInfo& tdi) {
  const TypeClassification& table = tdi.tdi_classification;
  return table.tc_has_sign_of_no_classes ? &table.tc_sign_of_no_classes : nullptr;
}

const int32_t* prop_of_no_classes(const TypeDefInfo& tdi) {
  const TypeClassification& table = tdi.tdi_classification;
  return table.tc_has_prop_of_no_classes ? &table.tc_prop_of_no_classes : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Sign classification

namespace {

struct SignClassState {
  const std::vector<CommonDefs>& common_defs;
  TypeVarHeap& th_vars;
  TypeDefInfos& td_infos;
  std::vector<SignRecTypeApplication> applications;
};

std::pair<SignClassification, SignClassification> sign_class_of_type_var(const TypeVar& v, const TypeVarHeap& th_vars) {
  if (const auto* sc = std::get_if<TVI_SignClass>(&th_vars.readPtr(v.tv_info_ptr)))
    return {SignClassification{bit(sc->position), 0}, sc->sign};
  return {NoSignClass, AllSignClass};
}

std::pair<SignClassification, SignClassification> sign_class_of_type(const Type* t, Sign s, bool use_top_sign,
                                                                     int32_t group_number, SignClassState& state);

std::pair<SignClassification, SignClassification> sign_class_of_type_application(
    int32_t module, int32_t index, const std::vector<AType>& args, Sign s, bool use_top_sign, int32_t group_number,
    SignClassState& state) {
  const TypeDefInfo& tdi = info_of(state.td_infos, module, index);
  if (tdi.tdi_group_number() == group_number) {
    const int32_t position = tdi.tdi_group_position();
    std::vector<SignClassification> classes;
    for (const AType& a : args) classes.push_back(sign_class_of_type(a.at_type, PosSign, true, group_number, state).first);
    // See Note [Room for a few recursive applications at the first].
    if (state.applications.empty()) state.applications.reserve(kFirstRecursiveApplications);
    state.applications.insert(state.applications.begin(),
                              SignRecTypeApplication{position, {use_top_sign ? BothSigns : s, std::move(classes)}});
    return {NoSignClass, AllSignClass};
  }
  // Read in place: the classifications asked for below change only the
  // definitions' memo tables.
  const std::vector<Kind>& kinds = tdi.tdi_kinds;
  if (args.size() > kinds.size()) rule_does_not_match("collect_sign_classes_of_type_list", "analunitypes");
  std::vector<SignClassification> arg_classes, hio;
  for (size_t k = 0; k < args.size(); ++k)
    if (is_arrow_kind(kinds[k])) {
      auto [r, d] = sign_class_of_type(args[k].at_type, PosSign, true, group_number, state);
      arg_classes.push_back(r);
      hio.push_back(d);
    }
  // See Note [The classification of no higher-order arguments read in place].
  const SignClassification* known = hio.empty() ? sign_of_no_classes(tdi) : nullptr;
  const SignClassification type_class =
      known != nullptr ? *known : signClassification(index, module, hio, state.common_defs, state.th_vars, state.td_infos);
  SignClassification acc = NoSignClass;
  size_t next_arg_class = 0;
  for (size_t k = 0; k < args.size(); ++k) {
    if (is_arrow_kind(kinds[k])) {
      acc = sign_class_join(arg_classes[next_arg_class++], acc);
    } else {
      auto r = sign_class_of_type(args[k].at_type, sign_at(type_class, static_cast<int32_t>(k)), use_top_sign,
                                  group_number, state)
                   .first;
      acc = sign_class_join(sign_times_class(s, r), acc);
    }
  }
  return {acc, sign_class_shift(type_class, type_def_of(state.common_defs, module, index).td_arity)};
}

std::pair<SignClassification, SignClassification> sign_class_of_type(const Type* t, Sign s, bool use_top_sign,
                                                                     int32_t group_number, SignClassState& state) {
  if (const auto* v = std::get_if<TV>(t)) {
    auto [c, d] = sign_class_of_type_var(*v, state.th_vars);
    return {sign_times_class(s, c), d};
  }
  if (const auto* a = std::get_if<TA>(t))
    return sign_class_of_type_application(a->type_symb.type_index.glob_module, a->type_symb.type_index.glob_object,
                                          a->type_args, s, use_top_sign, group_number, state);
  if (const auto* a = std::get_if<TAS>(t))
    return sign_class_of_type_application(a->type_symb.type_index.glob_module, a->type_symb.type_index.glob_object,
                                          a->type_args, s, use_top_sign, group_number, state);
  if (const auto* a = std::get_if<TConsVarApp>(t)) {
    const auto* cv = std::get_if<CV>(&a->cons_var);
    if (cv == nullptr) return {NoSignClass, NoSignClass};
    auto [c, d] = sign_class_of_type_var(*cv, state.th_vars);
    SignClassification acc = c;
    for (size_t k = 0; k < a->type_args.size(); ++k) {
      auto r = sign_class_of_type(a->type_args[k].at_type, sign_at(d, static_cast<int32_t>(k)), use_top_sign,
                                  group_number, state)
                   .first;
      acc = sign_class_join(sign_times_class(s, r), acc);
    }
    return {acc, NoSignClass};
  }
  if (const auto* f = std::get_if<TFun>(t)) {
    auto r1 = sign_class_of_type(f->arg_type.at_type, NegSign, use_top_sign, group_number, state).first;
    auto r2 = sign_class_of_type(f->res_type.at_type, PosSign, use_top_sign, group_number, state).first;
    return {sign_times_class(s, sign_class_join(r1, r2)), NoSignClass};
  }
  if (const auto* q = std::get_if<TFA>(t)) return sign_class_of_type(q->type, s, use_top_sign, group_number, state);
  return {NoSignClass, NoSignClass};
}

SignClassification sign_class_of_type_def(const TypeRhs& rhs, int32_t module, int32_t group_number,
                                          SignClassState& state) {
  if (const auto* syn = std::get_if<SynType>(&rhs))
    return sign_class_of_type(syn->at_type, PosSign, false, group_number, state).first;
  if (const auto* abs = std::get_if<AbstractType>(&rhs)) return (abs->properties & 2) == 0 ? PosSignClass : AllSignClass;
  if (const auto* abs = std::get_if<AbstractSynType>(&rhs))
    return (abs->properties & 2) == 0 ? PosSignClass : AllSignClass;
  if (std::holds_alternative<UnknownType>(rhs)) rule_does_not_match("sign_class_of_type_def", "analunitypes");
  SignClassification acc = NoSignClass;
  for_each_constructor_arg(rhs, module, state.common_defs, [&](const AType& arg) {
    acc = sign_class_join(sign_class_of_type(arg.at_type, PosSign, false, group_number, state).first, acc);
  });
  return acc;
}

template <class C, class Join>
C determine_classification(int32_t g, const std::vector<int32_t>& cons_vars, const std::vector<C>& hio, C acc,
                           C top_class, Join join) {
  size_t c = 0, h = 0;
  while (h < hio.size() && c < cons_vars.size()) {
    const int32_t entry = cons_vars[c];
    if (entry < 0) {
      if (-(entry + 1) == g) return top_class;
      ++c;
    } else {
      if (entry == g) acc = join(hio[h], acc);
      ++c;
      ++h;
    }
  }
  return acc;
}

template <class C>
std::vector<C> drop_top_cons_var_entries(const std::vector<int32_t>& cons_vars, const std::vector<C>& hio) {
  std::vector<C> key;
  for (size_t i = 0; i < cons_vars.size() && i < hio.size(); ++i)
    if (cons_vars[i] >= 0) key.push_back(hio[i]);
  return key;
}

// The classification of each group variable of a definition from its key.
template <class C, class Join>
std::vector<std::pair<int32_t, C>> classes_of_group_vars(const TypeDefInfo& tdi, const std::vector<C>& key, C none,
                                                         C top_class, Join join) {
  std::vector<std::pair<int32_t, C>> classes;
  for (int32_t g : tdi.tdi_group_var_numbers()) {
    bool seen = false;
    for (const auto& [m, c] : classes) seen = seen || m == g;
    if (!seen) classes.emplace_back(g, determine_classification(g, tdi.tdi_cons_var_numbers(), key, none, top_class, join));
  }
  return classes;
}

}  // namespace

namespace {

SignRequirements sign_requirements_of_type_def(int32_t type_index, int32_t module_index,
                                               const std::vector<std::pair<int32_t, SignClassification>>& hio_signs,
                                               const std::vector<CommonDefs>& common_defs, TypeVarHeap& th_vars,
                                               TypeDefInfos& td_infos) {
  const CheckedTypeDef& def = type_def_of(common_defs, module_index, type_index);
  const TypeDefInfo& tdi = info_of(td_infos, module_index, type_index);
  const int32_t group_number = tdi.tdi_group_number();
  std::vector<SignClassification> key =
      bind_type_vars_to_signs(def.td_args, tdi.tdi_group_var_numbers(), tdi.tdi_kinds, hio_signs, {}, th_vars);
  SignClassState state{common_defs, th_vars, td_infos, {}};
  SignClassification sc = sign_class_of_type_def(def.td_rhs, module_index, group_number, state);
  restore_type_var_infos(def.td_args, th_vars);
  std::reverse(key.begin(), key.end());
  return SignRequirements{sc, std::move(key), std::move(state.applications)};
}

// The fixed point over the recorded applications.
void sign_fixed_point(std::span<SignRequirements> requirements) {
  for (bool changed = true; changed;) {
    changed = false;
    for (SignRequirements& r : requirements) {
      SignClassification next = r.sr_class;
      for (const SignRecTypeApplication& app : r.sr_applications) {
        const SignClassification applied = at(requirements, app.rta_position).sr_class;
        const auto& [s, classes] = app.rta_arguments;
        for (size_t k = 0; k < classes.size(); ++k)
          next = sign_class_join(
              sign_times_class(multiply_signs(s, sign_at(applied, static_cast<int32_t>(k))), classes[k]), next);
      }
      if (!(next == r.sr_class)) {
        r.sr_class = next;
        changed = true;
      }
    }
  }
}

}  // namespace

void sign_step_of_type_def(int32_t type_index, int32_t module_index,
                           const std::vector<std::pair<int32_t, SignClassification>>& hio_signs,
                           const std::vector<CommonDefs>& common_defs, std::span<SignRequirements> requirements,
                           TypeVarHeap& th_vars, TypeDefInfos& td_infos) {
  const int32_t position = info_of(td_infos, module_index, type_index).tdi_group_position();
  at(requirements, position) =
      sign_requirements_of_type_def(type_index, module_index, hio_signs, common_defs, th_vars, td_infos);
}

SignClassification signClassification(int32_t type_index, int32_t module_index,
                                      const std::vector<SignClassification>& hio_signs,
                                      const std::vector<CommonDefs>& common_defs, TypeVarHeap& th_vars,
                                      TypeDefInfos& td_infos) {
  const TypeDefInfo& tdi = info_of(td_infos, module_index, type_index);
  const std::vector<SignClassification> key = drop_top_cons_var_entries(tdi.tdi_cons_var_numbers(), hio_signs);
  // See Note [The classification of no higher-order arguments read in
  // place].
  if (key.empty())
    if (const SignClassification* known = sign_of_no_classes(tdi)) return *known;
  if (Optional<TypeSign> memo = retrieve_sign_classification(key, tdi.tdi_classification)) return memo->ts_sign;
  const auto signs = classes_of_group_vars(tdi, key, NoSignClass, AllSignClass, sign_class_join);
  const GlobalIndex self{module_index, type_index};
  const std::span<const GlobalIndex> members = group_members(tdi, self);
  const int32_t requested_position = tdi.tdi_group_position();
  // See Note [A group of one definition keeps its requirements on the stack].
  SignRequirements lone;
  std::vector<SignRequirements> many;
  if (members.size() > 1) many.resize(members.size());
  const std::span<SignRequirements> requirements =
      many.empty() ? std::span<SignRequirements>(&lone, 1) : std::span<SignRequirements>(many);
  // A type's classification asks for those of the types it uses, so a
  // chain of synonyms nests as deep as it is long.
  for (const GlobalIndex& m : members)
    with_stack_room(
        [&] { sign_step_of_type_def(m.gi_index, m.gi_module, signs, common_defs, requirements, th_vars, td_infos); });
  sign_fixed_point(requirements);
  for (const GlobalIndex& m : members) {
    TypeDefInfo& member = info_of(td_infos, m.gi_module, m.gi_index);
    SignRequirements& r = at(requirements, member.tdi_group_position());
    enter_sign_classification(std::move(r.sr_key), r.sr_class, member.tdi_classification);
  }
  return at(requirements, requested_position).sr_class;
}

// ---------------------------------------------------------------------------
// Propagation classification

namespace {

struct PropClassState {
  const std::vector<CommonDefs>& common_defs;
  TypeVarHeap& th_vars;
  TypeDefInfos& td_infos;
  std::vector<PropRecTypeApplication> applications;
};

int32_t prop_definition_entry(int32_t type_index, int32_t module_index, const std::vector<int32_t>& hio_props,
                              const std::vector<CommonDefs>& common_defs, TypeVarHeap& th_vars, TypeDefInfos& td_infos);

std::pair<int32_t, int32_t> prop_class_of_type_var(const TypeVar& v, const TypeVarHeap& th_vars) {
  if (const auto* pc = std::get_if<TVI_PropClass>(&th_vars.readPtr(v.tv_info_ptr))) return {bit(pc->position), pc->prop};
  return {0, -1};
}

std::pair<int32_t, int32_t> prop_class_of_type(const Type* t, int32_t group_number, PropClassState& state);

std::pair<int32_t, int32_t> prop_class_of_type_application(int32_t module, int32_t index,
                                                           const std::vector<AType>& args, int32_t group_number,
                                                           PropClassState& state) {
  const TypeDefInfo& tdi = info_of(state.td_infos, module, index);
  if (tdi.tdi_group_number() == group_number) {
    const int32_t position = tdi.tdi_group_position();
    std::vector<int32_t> classes;
    for (const AType& a : args) classes.push_back(prop_class_of_type(a.at_type, group_number, state).first);
    // See Note [Room for a few recursive applications at the first].
    if (state.applications.empty()) state.applications.reserve(kFirstRecursiveApplications);
    state.applications.insert(state.applications.begin(), PropRecTypeApplication{position, std::move(classes)});
    return {0, -1};
  }
  // Read in place: the classifications asked for below change only the
  // definitions' memo tables.
  const std::vector<Kind>& kinds = tdi.tdi_kinds;
  if (args.size() > kinds.size()) rule_does_not_match("collect_prop_classes_of_type_list", "analunitypes");
  std::vector<int32_t> kept, hio;
  for (size_t k = 0; k < args.size(); ++k)
    if (is_arrow_kind(kinds[k])) {
      auto [p, d] = prop_class_of_type(args[k].at_type, group_number, state);
      kept.push_back(p);
      hio.push_back(d);
    }
  // See Note [The classification of no higher-order arguments read in place].
  const int32_t* known = hio.empty() ? prop_of_no_classes(tdi) : nullptr;
  const int32_t type_class =
      known != nullptr ? *known : prop_definition_entry(index, module, hio, state.common_defs, state.th_vars, state.td_infos);
  int32_t acc = 0;
  size_t next_kept = 0;
  for (size_t k = 0; k < args.size(); ++k) {
    if (is_arrow_kind(kinds[k]))
      acc |= kept[next_kept++];
    else if (bit_at(type_class, static_cast<int32_t>(k)))
      acc |= prop_class_of_type(args[k].at_type, group_number, state).first;
  }
  return {acc, shift_right(type_class, type_def_of(state.common_defs, module, index).td_arity)};
}

std::pair<int32_t, int32_t> prop_class_of_type(const Type* t, int32_t group_number, PropClassState& state) {
  if (const auto* v = std::get_if<TV>(t)) return prop_class_of_type_var(*v, state.th_vars);
  if (const auto* a = std::get_if<TA>(t))
    return prop_class_of_type_application(a->type_symb.type_index.glob_module, a->type_symb.type_index.glob_object,
                                          a->type_args, group_number, state);
  if (const auto* a = std::get_if<TAS>(t))
    return prop_class_of_type_application(a->type_symb.type_index.glob_module, a->type_symb.type_index.glob_object,
                                          a->type_args, group_number, state);
  if (const auto* a = std::get_if<TConsVarApp>(t)) {
    const auto* cv = std::get_if<CV>(&a->cons_var);
    if (cv == nullptr) return {0, 0};
    auto [c, d] = prop_class_of_type_var(*cv, state.th_vars);
    int32_t acc = c;
    for (size_t k = 0; k < a->type_args.size(); ++k)
      if (bit_at(d, static_cast<int32_t>(k))) acc |= prop_class_of_type(a->type_args[k].at_type, group_number, state).first;
    return {acc, 0};
  }
  if (const auto* q = std::get_if<TFA>(t)) return prop_class_of_type(q->type, group_number, state);
  return {0, 0};
}

int32_t prop_class_of_type_def(const TypeRhs& rhs, int32_t module, int32_t group_number, PropClassState& state) {
  if (const auto* syn = std::get_if<SynType>(&rhs)) return prop_class_of_type(syn->at_type, group_number, state).first;
  if (std::holds_alternative<AbstractType>(rhs) || std::holds_alternative<AbstractSynType>(rhs)) return -1;
  if (std::holds_alternative<UnknownType>(rhs)) rule_does_not_match("prop_class_of_type_def", "analunitypes");
  int32_t acc = 0;
  for_each_constructor_arg(rhs, module, state.common_defs,
                           [&](const AType& arg) { acc |= prop_class_of_type(arg.at_type, group_number, state).first; });
  return acc;
}

int32_t prop_join(int32_t a, int32_t b) { return a | b; }

PropRequirements prop_requirements_of_type_def(int32_t type_index, int32_t module_index,
                                               const std::vector<std::pair<int32_t, int32_t>>& hio_props,
                                               const std::vector<CommonDefs>& common_defs, TypeVarHeap& th_vars,
                                               TypeDefInfos& td_infos) {
  const CheckedTypeDef& def = type_def_of(common_defs, module_index, type_index);
  const TypeDefInfo& tdi = info_of(td_infos, module_index, type_index);
  const int32_t group_number = tdi.tdi_group_number();
  std::vector<int32_t> key =
      bind_type_vars_to_props(def.td_args, tdi.tdi_group_var_numbers(), tdi.tdi_kinds, hio_props, {}, th_vars);
  PropClassState state{common_defs, th_vars, td_infos, {}};
  int32_t pc = prop_class_of_type_def(def.td_rhs, module_index, group_number, state);
  restore_type_var_prop_infos(def.td_args, th_vars);
  std::reverse(key.begin(), key.end());
  return PropRequirements{pc, std::move(key), std::move(state.applications)};
}

void prop_fixed_point(std::span<PropRequirements> requirements) {
  for (bool changed = true; changed;) {
    changed = false;
    for (PropRequirements& r : requirements) {
      int32_t next = r.pr_class;
      for (const PropRecTypeApplication& app : r.pr_applications) {
        const int32_t applied = at(requirements, app.rta_position).pr_class;
        for (size_t k = 0; k < app.rta_arguments.size(); ++k)
          if (bit_at(applied, static_cast<int32_t>(k))) next |= app.rta_arguments[k];
      }
      if (next != r.pr_class) {
        r.pr_class = next;
        changed = true;
      }
    }
  }
}

int32_t prop_definition_entry(int32_t type_index, int32_t module_index, const std::vector<int32_t>& hio_props,
                              const std::vector<CommonDefs>& common_defs, TypeVarHeap& th_vars, TypeDefInfos& td_infos) {
  const TypeDefInfo& tdi = info_of(td_infos, module_index, type_index);
  const std::vector<int32_t> key = drop_top_cons_var_entries(tdi.tdi_cons_var_numbers(), hio_props);
  // See Note [The classification of no higher-order arguments read in
  // place].
  if (key.empty())
    if (const int32_t* known = prop_of_no_classes(tdi)) return *known;
  if (Optional<TypeProp> memo = retrieve_prop_classification(key, tdi.tdi_classification)) return memo->tp_prop;
  const auto props = classes_of_group_vars(tdi, key, 0, -1, prop_join);
  const GlobalIndex self{module_index, type_index};
  const std::span<const GlobalIndex> members = group_members(tdi, self);
  const int32_t requested_position = tdi.tdi_group_position();
  // See Note [A group of one definition keeps its requirements on the stack].
  PropRequirements lone;
  std::vector<PropRequirements> many;
  if (members.size() > 1) many.resize(members.size());
  const std::span<PropRequirements> requirements =
      many.empty() ? std::span<PropRequirements>(&lone, 1) : std::span<PropRequirements>(many);
  for (const GlobalIndex& m : members)
    with_stack_room(
        [&] { prop_step_of_type_def(m.gi_index, m.gi_module, props, common_defs, requirements, th_vars, td_infos); });
  prop_fixed_point(requirements);
  for (const GlobalIndex& m : members) {
    TypeDefInfo& member = info_of(td_infos, m.gi_module, m.gi_index);
    PropRequirements& r = at(requirements, member.tdi_group_position());
    enter_prop_classification(std::move(r.pr_key), r.pr_class, member.tdi_classification);
  }
  return at(requirements, requested_position).pr_class;
}

}  // namespace

void prop_step_of_type_def(int32_t type_index, int32_t module_index,
                           const std::vector<std::pair<int32_t, int32_t>>& hio_props,
                           const std::vector<CommonDefs>& common_defs, std::span<PropRequirements> requirements,
                           TypeVarHeap& th_vars, TypeDefInfos& td_infos) {
  const int32_t position = info_of(td_infos, module_index, type_index).tdi_group_position();
  at(requirements, position) =
      prop_requirements_of_type_def(type_index, module_index, hio_props, common_defs, th_vars, td_infos);
}

int32_t propClassification(int32_t type_index, int32_t module_index, const std::vector<int32_t>& hio_props,
                           const std::vector<CommonDefs>& common_defs, TypeVarHeap& th_vars, TypeDefInfos& td_infos) {
  if (type_index < 0 || type_index >= count(at(td_infos, module_index))) return 0;
  if (info_of(td_infos, module_index, type_index).tdi_group_number() == -1) return 0;
  return prop_definition_entry(type_index, module_index, hio_props, common_defs, th_vars, td_infos);
}

// Note [The next definitions asked for ahead]
// Typing asks for a definition's propagation at every application of it in
// a written type, and the functions are typed in the order they are
// written, near the definitions of the types they use: the definitions
// asked for first one after another lie one after another in their
// module's array. At 1,000,000 lines that array is out of the cache by
// then, and each definition's first ask waited for its record. A
// definition not yet classified asks for the records of the two after it,
// the lines an ask reads (Note [The fields a classification reads lie
// first] in core/syntax_definitions.h), so that their first asks find
// them come. One classified already asks for nothing: its neighbours were
// asked for at its first ask.
bool propClassification_reads_args(int32_t type_index, int32_t module_index, size_t arg_count,
                                   TypeDefInfos& td_infos) {
  const std::vector<TypeDefInfo>& infos = at(td_infos, module_index);
  if (type_index < 0 || type_index >= count(infos)) return false;
  const TypeDefInfo& tdi = infos[static_cast<size_t>(type_index)];
  // See Note [The next definitions asked for ahead].
  if (!tdi.tdi_classification.tc_has_prop_of_no_classes) {
    constexpr size_t kAhead = 2;
    for (size_t next = static_cast<size_t>(type_index) + 1; next <= static_cast<size_t>(type_index) + kAhead; ++next)
      if (next < infos.size()) fetch_ahead(&infos[next]);
  }
  if (tdi.tdi_group_number() == -1) return false;
  // The key is made as drop_top_cons_var_entries makes it.
  const std::vector<int32_t>& cons_vars = tdi.tdi_cons_var_numbers();
  for (size_t i = 0; i < cons_vars.size() && i < arg_count; ++i)
    if (cons_vars[i] >= 0) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Both classifications in one walk

// Note [Both classifications of a definition in one walk]
// Typing asks for the sign and the propagation of a definition together,
// and the two walks made one after the other went over the same
// constructors, types and argument lists and bound and restored the same
// variables. When neither is memoised they are made in one walk. The
// variables are bound to their sign classes alone: the variables of a
// right-hand side are the definition's own arguments, and the propagation
// class a binding would have given one follows from its number. A part the
// propagation walk does not enter (an argument whose propagation the
// applied type drops, either side of a function type) is walked for its
// sign alone, so that no application is recorded that the propagation walk
// would not have recorded: every requirement, fixed point and memo entry is
// the one the two walks made. Inner definitions are classified the same way,
// and one whose sign or propagation is already memoised is classified for
// the other alone.
namespace {

struct BothClasses {
  std::pair<SignClassification, SignClassification> sign;
  std::pair<int32_t, int32_t> prop;
};

struct DefinitionClasses {
  SignClassification sign;
  int32_t prop = 0;
};

struct BothClassState {
  SignClassState sign;
  std::vector<PropRecTypeApplication> prop_applications;
  const std::vector<std::pair<int32_t, int32_t>>& props;
};

DefinitionClasses both_definition_entry(int32_t type_index, int32_t module_index,
                                        const std::vector<SignClassification>& hio_signs,
                                        const std::vector<int32_t>& hio_props,
                                        const std::vector<CommonDefs>& common_defs, TypeVarHeap& th_vars,
                                        TypeDefInfos& td_infos);

BothClasses both_classes_of_type_var(const TypeVar& v, const BothClassState& state) {
  if (const auto* sc = std::get_if<TVI_SignClass>(&state.sign.th_vars.readPtr(v.tv_info_ptr)))
    return {{SignClassification{bit(sc->position), 0}, sc->sign},
            {bit(sc->position), prop_class_of_arg(sc->position, state.props)}};
  return {{NoSignClass, AllSignClass}, {0, -1}};
}

BothClasses both_classes_of_type(const Type* t, Sign s, bool use_top_sign, int32_t group_number,
                                 BothClassState& state);

BothClasses both_classes_of_type_application(int32_t module, int32_t index, const std::vector<AType>& args, Sign s,
                                             bool use_top_sign, int32_t group_number, BothClassState& state) {
  const TypeDefInfo& tdi = info_of(state.sign.td_infos, module, index);
  if (tdi.tdi_group_number() == group_number) {
    const int32_t position = tdi.tdi_group_position();
    std::vector<SignClassification> classes;
    std::vector<int32_t> prop_classes;
    for (const AType& a : args) {
      const BothClasses r = both_classes_of_type(a.at_type, PosSign, true, group_number, state);
      classes.push_back(r.sign.first);
      prop_classes.push_back(r.prop.first);
    }
    // See Note [Room for a few recursive applications at the first].
    if (state.sign.applications.empty()) state.sign.applications.reserve(kFirstRecursiveApplications);
    if (state.prop_applications.empty()) state.prop_applications.reserve(kFirstRecursiveApplications);
    state.sign.applications.insert(state.sign.applications.begin(),
                                   SignRecTypeApplication{position, {use_top_sign ? BothSigns : s, std::move(classes)}});
    state.prop_applications.insert(state.prop_applications.begin(),
                                   PropRecTypeApplication{position, std::move(prop_classes)});
    return {{NoSignClass, AllSignClass}, {0, -1}};
  }
  const std::vector<Kind>& kinds = tdi.tdi_kinds;
  if (args.size() > kinds.size()) rule_does_not_match("collect_sign_classes_of_type_list", "analunitypes");
  std::vector<SignClassification> arg_classes, hio;
  std::vector<int32_t> kept, prop_hio;
  for (size_t k = 0; k < args.size(); ++k)
    if (is_arrow_kind(kinds[k])) {
      const BothClasses r = both_classes_of_type(args[k].at_type, PosSign, true, group_number, state);
      arg_classes.push_back(r.sign.first);
      hio.push_back(r.sign.second);
      kept.push_back(r.prop.first);
      prop_hio.push_back(r.prop.second);
    }
  // See Note [The classification of no higher-order arguments read in place].
  const SignClassification* known_sign = hio.empty() ? sign_of_no_classes(tdi) : nullptr;
  const int32_t* known_prop = hio.empty() ? prop_of_no_classes(tdi) : nullptr;
  const DefinitionClasses type_class =
      known_sign != nullptr && known_prop != nullptr
          ? DefinitionClasses{*known_sign, *known_prop}
          : both_definition_entry(index, module, hio, prop_hio, state.sign.common_defs, state.sign.th_vars,
                                  state.sign.td_infos);
  SignClassification acc = NoSignClass;
  int32_t prop_acc = 0;
  size_t next_arg_class = 0;
  for (size_t k = 0; k < args.size(); ++k) {
    const auto kk = static_cast<int32_t>(k);
    if (is_arrow_kind(kinds[k])) {
      acc = sign_class_join(arg_classes[next_arg_class], acc);
      prop_acc |= kept[next_arg_class++];
    } else if (bit_at(type_class.prop, kk)) {
      const BothClasses r =
          both_classes_of_type(args[k].at_type, sign_at(type_class.sign, kk), use_top_sign, group_number, state);
      acc = sign_class_join(sign_times_class(s, r.sign.first), acc);
      prop_acc |= r.prop.first;
    } else {
      const SignClassification r =
          sign_class_of_type(args[k].at_type, sign_at(type_class.sign, kk), use_top_sign, group_number, state.sign)
              .first;
      acc = sign_class_join(sign_times_class(s, r), acc);
    }
  }
  const int32_t arity = type_def_of(state.sign.common_defs, module, index).td_arity;
  return {{acc, sign_class_shift(type_class.sign, arity)}, {prop_acc, shift_right(type_class.prop, arity)}};
}

BothClasses both_classes_of_type(const Type* t, Sign s, bool use_top_sign, int32_t group_number,
                                 BothClassState& state) {
  if (const auto* v = std::get_if<TV>(t)) {
    BothClasses r = both_classes_of_type_var(*v, state);
    r.sign.first = sign_times_class(s, r.sign.first);
    return r;
  }
  if (const auto* a = std::get_if<TA>(t))
    return both_classes_of_type_application(a->type_symb.type_index.glob_module, a->type_symb.type_index.glob_object,
                                            a->type_args, s, use_top_sign, group_number, state);
  if (const auto* a = std::get_if<TAS>(t))
    return both_classes_of_type_application(a->type_symb.type_index.glob_module, a->type_symb.type_index.glob_object,
                                            a->type_args, s, use_top_sign, group_number, state);
  if (const auto* a = std::get_if<TConsVarApp>(t)) {
    const auto* cv = std::get_if<CV>(&a->cons_var);
    if (cv == nullptr) return {{NoSignClass, NoSignClass}, {0, 0}};
    const BothClasses var = both_classes_of_type_var(*cv, state);
    SignClassification acc = var.sign.first;
    int32_t prop_acc = var.prop.first;
    for (size_t k = 0; k < a->type_args.size(); ++k) {
      const auto kk = static_cast<int32_t>(k);
      const Sign arg_sign = sign_at(var.sign.second, kk);
      if (bit_at(var.prop.second, kk)) {
        const BothClasses r = both_classes_of_type(a->type_args[k].at_type, arg_sign, use_top_sign, group_number, state);
        acc = sign_class_join(sign_times_class(s, r.sign.first), acc);
        prop_acc |= r.prop.first;
      } else {
        const SignClassification r =
            sign_class_of_type(a->type_args[k].at_type, arg_sign, use_top_sign, group_number, state.sign).first;
        acc = sign_class_join(sign_times_class(s, r), acc);
      }
    }
    return {{acc, NoSignClass}, {prop_acc, 0}};
  }
  if (std::holds_alternative<TFun>(*t))
    return {sign_class_of_type(t, s, use_top_sign, group_number, state.sign), {0, 0}};
  if (const auto* q = std::get_if<TFA>(t)) return both_classes_of_type(q->type, s, use_top_sign, group_number, state);
  return {{NoSignClass, NoSignClass}, {0, 0}};
}

DefinitionClasses both_classes_of_type_def(const TypeRhs& rhs, int32_t module, int32_t group_number,
                                           BothClassState& state) {
  if (const auto* syn = std::get_if<SynType>(&rhs)) {
    const BothClasses r = both_classes_of_type(syn->at_type, PosSign, false, group_number, state);
    return {r.sign.first, r.prop.first};
  }
  if (std::holds_alternative<AbstractType>(rhs) || std::holds_alternative<AbstractSynType>(rhs))
    return {sign_class_of_type_def(rhs, module, group_number, state.sign), -1};
  if (std::holds_alternative<UnknownType>(rhs)) rule_does_not_match("sign_class_of_type_def", "analunitypes");
  DefinitionClasses acc{NoSignClass, 0};
  for_each_constructor_arg(rhs, module, state.sign.common_defs, [&](const AType& arg) {
    const BothClasses r = both_classes_of_type(arg.at_type, PosSign, false, group_number, state);
    acc.sign = sign_class_join(r.sign.first, acc.sign);
    acc.prop |= r.prop.first;
  });
  return acc;
}

void both_step_of_type_def(int32_t type_index, int32_t module_index,
                           const std::vector<std::pair<int32_t, SignClassification>>& hio_signs,
                           const std::vector<std::pair<int32_t, int32_t>>& hio_props,
                           const std::vector<CommonDefs>& common_defs, std::span<SignRequirements> sign_requirements,
                           std::span<PropRequirements> prop_requirements, TypeVarHeap& th_vars,
                           TypeDefInfos& td_infos) {
  const CheckedTypeDef& def = type_def_of(common_defs, module_index, type_index);
  const TypeDefInfo& tdi = info_of(td_infos, module_index, type_index);
  const int32_t group_number = tdi.tdi_group_number();
  const std::vector<int32_t>& numbers = tdi.tdi_group_var_numbers();
  std::vector<SignClassification> key =
      bind_type_vars_to_signs(def.td_args, numbers, tdi.tdi_kinds, hio_signs, {}, th_vars);
  // The key bind_type_vars_to_props would make, after its reversal below.
  std::vector<int32_t> prop_key;
  for (size_t i = 0; i < def.td_args.size(); ++i)
    if (is_arrow_kind(tdi.tdi_kinds[i])) prop_key.push_back(prop_class_of_arg(numbers[i], hio_props));
  BothClassState state{SignClassState{common_defs, th_vars, td_infos, {}}, {}, hio_props};
  const DefinitionClasses classes = both_classes_of_type_def(def.td_rhs, module_index, group_number, state);
  restore_type_var_infos(def.td_args, th_vars);
  std::reverse(key.begin(), key.end());
  const int32_t position = tdi.tdi_group_position();
  at(sign_requirements, position) =
      SignRequirements{classes.sign, std::move(key), std::move(state.sign.applications)};
  at(prop_requirements, position) =
      PropRequirements{classes.prop, std::move(prop_key), std::move(state.prop_applications)};
}

DefinitionClasses both_definition_entry(int32_t type_index, int32_t module_index,
                                        const std::vector<SignClassification>& hio_signs,
                                        const std::vector<int32_t>& hio_props,
                                        const std::vector<CommonDefs>& common_defs, TypeVarHeap& th_vars,
                                        TypeDefInfos& td_infos) {
  const TypeDefInfo& tdi = info_of(td_infos, module_index, type_index);
  const std::vector<SignClassification> key = drop_top_cons_var_entries(tdi.tdi_cons_var_numbers(), hio_signs);
  const std::vector<int32_t> prop_key = drop_top_cons_var_entries(tdi.tdi_cons_var_numbers(), hio_props);
  // See Note [The classification of no higher-order arguments read in
  // place].
  Optional<SignClassification> known_sign;
  if (const SignClassification* root = key.empty() ? sign_of_no_classes(tdi) : nullptr)
    known_sign = *root;
  else if (Optional<TypeSign> memo = retrieve_sign_classification(key, tdi.tdi_classification))
    known_sign = memo->ts_sign;
  Optional<int32_t> known_prop;
  if (const int32_t* root = prop_key.empty() ? prop_of_no_classes(tdi) : nullptr)
    known_prop = *root;
  else if (Optional<TypeProp> memo = retrieve_prop_classification(prop_key, tdi.tdi_classification))
    known_prop = memo->tp_prop;
  if (known_sign && known_prop) return {*known_sign, *known_prop};
  if (known_sign)
    return {*known_sign, prop_definition_entry(type_index, module_index, hio_props, common_defs, th_vars, td_infos)};
  if (known_prop)
    return {signClassification(type_index, module_index, hio_signs, common_defs, th_vars, td_infos), *known_prop};
  const auto signs = classes_of_group_vars(tdi, key, NoSignClass, AllSignClass, sign_class_join);
  const auto props = classes_of_group_vars(tdi, prop_key, 0, -1, prop_join);
  const GlobalIndex self{module_index, type_index};
  const std::span<const GlobalIndex> members = group_members(tdi, self);
  const int32_t requested_position = tdi.tdi_group_position();
  // See Note [A group of one definition keeps its requirements on the stack].
  SignRequirements lone_sign;
  PropRequirements lone_prop;
  std::vector<SignRequirements> many_signs;
  std::vector<PropRequirements> many_props;
  if (members.size() > 1) {
    many_signs.resize(members.size());
    many_props.resize(members.size());
  }
  const std::span<SignRequirements> sign_requirements =
      many_signs.empty() ? std::span<SignRequirements>(&lone_sign, 1) : std::span<SignRequirements>(many_signs);
  const std::span<PropRequirements> prop_requirements =
      many_props.empty() ? std::span<PropRequirements>(&lone_prop, 1) : std::span<PropRequirements>(many_props);
  for (const GlobalIndex& m : members)
    with_stack_room([&] {
      both_step_of_type_def(m.gi_index, m.gi_module, signs, props, common_defs, sign_requirements, prop_requirements,
                            th_vars, td_infos);
    });
  sign_fixed_point(sign_requirements);
  prop_fixed_point(prop_requirements);
  for (const GlobalIndex& m : members) {
    TypeDefInfo& member = info_of(td_infos, m.gi_module, m.gi_index);
    const int32_t position = member.tdi_group_position();
    SignRequirements& sr = at(sign_requirements, position);
    enter_sign_classification(std::move(sr.sr_key), sr.sr_class, member.tdi_classification);
    PropRequirements& pr = at(prop_requirements, position);
    enter_prop_classification(std::move(pr.pr_key), pr.pr_class, member.tdi_classification);
  }
  return {at(sign_requirements, requested_position).sr_class, at(prop_requirements, requested_position).pr_class};
}

}  // namespace

TypeSymbProperties typeApplicationClassification(int32_t type_index, int32_t module_index,
                                                 const std::vector<SignClassification>& hio_signs,
                                                 const std::vector<int32_t>& hio_props,
                                                 const std::vector<CommonDefs>& common_defs, TypeVarHeap& th_vars,
                                                 TypeDefInfos& td_infos) {
  TypeSymbProperties props;
  // See Note [Both classifications of a definition in one walk].
  const DefinitionClasses classes =
      both_definition_entry(type_index, module_index, hio_signs, hio_props, common_defs, th_vars, td_infos);
  props.tsp_sign = classes.sign;
  props.tsp_int = classes.prop;
  props.tsp_flag = (info_of(td_infos, module_index, type_index).tdi_property_bits() & 2) == 0;
  return props;
}

}  // namespace ovc
