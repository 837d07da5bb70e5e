#include "check/analtypes.h"

#include <span>
#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "check/check_helpers.h"
#include "core/containers.h"
#include "core/typeproperties.h"
#include "typesupport/analunitypes.h"
#include "typesupport/typesupport.h"

namespace ovc {

// ---------------------------------------------------------------------------
// Kind inference core

KindInfo kind_list_to_kind_info(std::span<const Kind> kinds) {
  KindInfo result = KI_Const{};
  for (size_t i = kinds.size(); i-- > 0;) result = KI_Arrow{kindToKindInfo(kinds[i]), std::move(result)};
  return result;
}

KindInfo kindToKindInfo(const Kind& kind) {
  if (const auto* v = std::get_if<KindVar>(&kind)) return KI_Var{v->info};
  if (std::holds_alternative<KindConst>(kind)) return KI_Const{};
  if (const auto* a = std::get_if<KindArrow>(&kind)) return kind_list_to_kind_info(a->args);
  internal_error("analtypes, kindToKindInfo: KindCycle or KindError");
}

KindInfoPtr new_kind_var_cell(KindHeap& kind_heap) {
  KindInfoPtr p = kind_heap.newPtr(KindInfo(KI_Const{}));
  kind_heap.writePtr(p, KindInfo(KI_Var{p}));
  return p;
}

Kind new_kind_of_type_var(const TypeVar& var, TypeVarHeap& th_vars, KindHeap& kind_heap) {
  KindInfoPtr p = new_kind_var_cell(kind_heap);
  th_vars.writePtr(var.tv_info_ptr, TypeVarInfo(TVI_TypeKind{p}));
  return KindVar{p};
}

Kind new_kind_of_type_var(const ATypeVar& var, TypeVarHeap& th_vars, KindHeap& kind_heap) {
  return new_kind_of_type_var(var.atv_variable, th_vars, kind_heap);
}

std::vector<Kind> new_kinds_of_type_vars(const std::vector<ATypeVar>& vars, TypeVarHeap& th_vars, KindHeap& kind_heap) {
  std::vector<Kind> kinds;
  kinds.reserve(vars.size());
  for (const ATypeVar& v : vars) kinds.push_back(new_kind_of_type_var(v, th_vars, kind_heap));
  return kinds;
}

std::vector<Kind> new_kinds_of_type_vars(const std::vector<TypeVar>& vars, TypeVarHeap& th_vars, KindHeap& kind_heap) {
  std::vector<Kind> kinds;
  kinds.reserve(vars.size());
  for (const TypeVar& v : vars) kinds.push_back(new_kind_of_type_var(v, th_vars, kind_heap));
  return kinds;
}

bool new_kinds_of_type_args(const std::vector<ATypeVar>& vars, TypeVarHeap& th_vars, KindHeap& kind_heap) {
  bool no_root_var = true;
  for (const ATypeVar& v : vars) {
    new_kind_of_type_var(v, th_vars, kind_heap);
    if (is_root_var_attribute(v.atv_attribute)) no_root_var = false;
  }
  return no_root_var;
}

bool is_root_var_attribute(const TypeAttribute& attribute) { return std::holds_alternative<TA_RootVar>(attribute); }

namespace {

// What deref_kind_info gives, read where it lies: the kind itself or the
// contents of a cell. Valid until a cell is written.
const KindInfo& deref_kind_in_place(const KindInfo& kind, const KindHeap& kind_heap) {
  const auto* v = std::get_if<KI_Var>(&kind);
  if (v == nullptr) return kind;
  KindInfoPtr p = v->info;
  for (;;) {
    const KindInfo& contents = kind_heap.readPtr(p);
    const auto* next = std::get_if<KI_Var>(&contents);
    if (next == nullptr) return contents;
    if (next->info.sameCell(p)) return contents;
    p = next->info;
  }
}

}  // namespace

KindInfo deref_kind_info(const KindInfo& kind, const KindHeap& kind_heap) {
  return deref_kind_in_place(kind, kind_heap);
}

namespace {

void report_kind_conflict(const KindInfo& x, const KindInfo& y, ErrorAdmin& error) {
  report_error("conflicting kinds: ", toString(x) + " and " + toString(y), error);
}

// The unification of an unbound kind variable k1 with the dereferenced k2:
// k1 is bound to k2 unless k2 is k1 itself, and a k2 that contains k1 is a
// conflict.
void bind_kind_var(const KI_Var& v1, const KindInfo& k1, const KindInfo& k2, KindHeap& kind_heap, ErrorAdmin& error) {
  if (const auto* v2 = std::get_if<KI_Var>(&k2)) {
    if (!v1.info.sameCell(v2->info)) kind_heap.writePtr(v1.info, k2);
    return;
  }
  if (contains_kind_ptr(v1.info, k2, kind_heap)) {
    report_kind_conflict(k1, k2, error);
    return;
  }
  kind_heap.writePtr(v1.info, k2);
}

}  // namespace

void unify_kind_infos(const KindInfo& k1_in, const KindInfo& k2_in, KindHeap& kind_heap, ErrorAdmin& error) {
  const KindInfo& in_place1 = deref_kind_in_place(k1_in, kind_heap);
  const KindInfo& in_place2 = deref_kind_in_place(k2_in, kind_heap);
  // Two constants, the most common pair, agree and write nothing. Any other
  // pair is copied first: binding a variable rewrites cells, and the
  // unification of arrows below may rewrite the ones these lie in.
  if (std::holds_alternative<KI_Const>(in_place1) && std::holds_alternative<KI_Const>(in_place2)) return;
  const KindInfo k1 = in_place1;
  const KindInfo k2 = in_place2;
  if (const auto* v1 = std::get_if<KI_Var>(&k1)) return bind_kind_var(*v1, k1, k2, kind_heap, error);
  if (const auto* v2 = std::get_if<KI_Var>(&k2)) return bind_kind_var(*v2, k2, k1, kind_heap, error);
  const auto* a1 = std::get_if<KI_Arrow>(&k1);
  const auto* a2 = std::get_if<KI_Arrow>(&k2);
  if (a1 != nullptr && a2 != nullptr) {
    // Results before arguments, both whatever the first one reports.
    unify_kind_infos(*a1->res, *a2->res, kind_heap, error);
    unify_kind_infos(*a1->arg, *a2->arg, kind_heap, error);
    return;
  }
  if (std::holds_alternative<KI_Const>(k1) && std::holds_alternative<KI_Const>(k2)) return;
  report_kind_conflict(k1, k2, error);
}

bool contains_kind_ptr(KindInfoPtr p, const KindInfo& k, const KindHeap& kind_heap) {
  if (const auto* a = std::get_if<KI_Arrow>(&k))
    return contains_kind_ptr(p, deref_kind_in_place(*a->arg, kind_heap), kind_heap) ||
           contains_kind_ptr(p, deref_kind_in_place(*a->res, kind_heap), kind_heap);
  if (const auto* v = std::get_if<KI_Var>(&k)) return v->info.sameCell(p);
  if (std::holds_alternative<KI_Const>(k)) return false;
  internal_error("analtypes, contains_kind_ptr: KI_VarBind or KI_NormVar during unification");
}

Kind retrieve_kind(const Kind& kind, const KindHeap& kind_heap) {
  const auto* v = std::get_if<KindVar>(&kind);
  if (v == nullptr) internal_error("analtypes, retrieve_kind: not a kind variable");
  return kind_info_to_kind(kind_heap.readPtr(v->info), kind_heap);
}

std::vector<Kind> retrieve_kinds(const std::vector<Kind>& kinds, const KindHeap& kind_heap) {
  std::vector<Kind> result;
  result.reserve(kinds.size());
  for (const Kind& k : kinds) result.push_back(retrieve_kind(k, kind_heap));
  return result;
}

Kind kind_info_to_kind(const KindInfo& kind, const KindHeap& kind_heap) {
  const KindInfo& k = deref_kind_in_place(kind, kind_heap);
  const auto* a = std::get_if<KI_Arrow>(&k);
  if (a == nullptr) return KindConst{};
  Kind ka = kind_info_to_kind(*a->arg, kind_heap);
  Kind kr = kind_info_to_kind(*a->res, kind_heap);
  if (auto* ks = std::get_if<KindArrow>(&kr)) {
    ks->args.insert(ks->args.begin(), std::move(ka));
    return kr;
  }
  return KindArrow{{std::move(ka)}};
}

std::vector<Kind> retrieve_kinds_of_cells(const std::vector<KindInfoPtr>& cells, const KindHeap& kind_heap) {
  std::vector<Kind> result;
  result.reserve(cells.size());
  for (KindInfoPtr p : cells) result.push_back(kind_info_to_kind(kind_heap.readPtr(p), kind_heap));
  return result;
}

std::vector<Kind> retrieve_kinds_of_type_vars(const std::vector<TypeVar>& vars, const TypeVarHeap& th_vars,
                                              const KindHeap& kind_heap) {
  std::vector<Kind> result;
  result.reserve(vars.size());
  for (const TypeVar& v : vars) {
    const auto* tk = std::get_if<TVI_TypeKind>(&th_vars.readPtr(v.tv_info_ptr));
    if (tk == nullptr) internal_error("analtypes, retrieve_kinds_of_type_vars: a type variable without a kind");
    result.push_back(kind_info_to_kind(kind_heap.readPtr(tk->kind), kind_heap));
  }
  return result;
}

// ---------------------------------------------------------------------------
// The error administration's position context

namespace {

// The context operations of the error administration, as this module uses
// them: a pushed position is the head of the context until it is popped.
// See Note [Error contexts made in place] in check_helpers.h.
void push_context(const CheckedTypeDef& td, ErrorAdmin& error) {
  error.ea_positions.push_back(error_context(td.td_name, td.td_pos));
}
void push_context(const Ident& ident, const Position& pos, ErrorAdmin& error) {
  error.ea_positions.push_back(error_context(ident, pos));
}
void pop_context(ErrorAdmin& error) {
  if (error.ea_positions.empty()) internal_error("analtypes: popErrorAdmin on an empty position list");
  error.ea_positions.pop_back();
}
// "Error ", the given position, ":" and the text; the context is not used.
void report_error_at_position(const IdentPos& pos, std::string_view text, ErrorAdmin& error) {
  error.ea_file << "Error ";
  writeIdentPos(error.ea_file, pos);
  error.ea_file << ":" << text << "\n";
  error.ea_ok = false;
}

template <class T>
T& element(std::vector<T>& v, int32_t i, std::string_view what) {
  if (i < 0 || static_cast<size_t>(i) >= v.size()) internal_error(what);
  return v[static_cast<size_t>(i)];
}
template <class T>
const T& element(const std::vector<T>& v, int32_t i, std::string_view what) {
  if (i < 0 || static_cast<size_t>(i) >= v.size()) internal_error(what);
  return v[static_cast<size_t>(i)];
}

const CheckedTypeDef& type_def_at(const std::vector<CommonDefs>& common_defs, int32_t module, int32_t index) {
  return element(element(common_defs, module, "analtypes: module index out of range").com_type_defs, index,
                 "analtypes: type definition index out of range");
}

TypeDefInfo& info_at(TypeDefInfos& infos, int32_t module, int32_t index) {
  return element(element(infos, module, "analtypes: module index out of range"), index,
                 "analtypes: type definition index out of range");
}

}  // namespace

// ---------------------------------------------------------------------------
// Groups of type definitions

namespace {

// The mark of a definition that belongs to a closed group, and the neutral
// start of the minimum of a visit.
constexpr int32_t kClosedMark = 2147483647;

struct GroupingState {
  // Per module; a module not in use has empty arrays.
  std::vector<std::vector<int32_t>> gs_marks;
  std::vector<std::vector<CheckedTypeDef>> gs_type_defs;
  TypeDefInfos gs_infos;
  int32_t gs_next_number = 0;
  int32_t gs_next_group_number = 0;
  // Oldest first (the list of the grouping with the newest in front,
  // reversed).
  TypeDefGroups gs_groups;
  // The visited definitions not yet in a closed group, the newest last.
  std::vector<GlobalIndex> gs_stack;
  ErrorAdmin& gs_error;
  // The frames of the visit from one root, empty between the roots: kept
  // here so that each visit reuses the room of the ones before.
  struct VisitFrame {
    GlobalIndex def;
    size_t next;
    int32_t low;
  };
  std::vector<VisitFrame> gs_frames;
};

// The mark of a used definition, or nullptr for one that gets no mark (a
// dictionary type of a class, or a module not in use): such a definition is
// never grouped and counts as closed.
int32_t* mark_of(GroupingState& gs, const GlobalIndex& d) {
  if (d.gi_module < 0 || static_cast<size_t>(d.gi_module) >= gs.gs_marks.size()) return nullptr;
  std::vector<int32_t>& marks = gs.gs_marks[static_cast<size_t>(d.gi_module)];
  if (d.gi_index < 0 || static_cast<size_t>(d.gi_index) >= marks.size()) return nullptr;
  return &marks[static_cast<size_t>(d.gi_index)];
}

const CheckedTypeDef& grouped_def(const GroupingState& gs, const GlobalIndex& d) {
  return gs.gs_type_defs[static_cast<size_t>(d.gi_module)][static_cast<size_t>(d.gi_index)];
}

// Where the group of d starts on the stack: the group is the top of the
// stack down to and including d, in visiting order, d first. It is read
// where it lies and popped once it is settled, so that closing a group
// makes no list of its own.
size_t group_start(const GlobalIndex& d, const std::vector<GlobalIndex>& stack) {
  size_t pos = stack.size();
  while (pos > 0) {
    --pos;
    if (stack[pos].gi_module == d.gi_module && stack[pos].gi_index == d.gi_index) break;
  }
  return pos;
}

// Note [Synonym cycles inside a group]
// A group may hold synonyms and algebraic types that use each other; only a
// cycle that runs through synonyms alone is an error. The walk follows the
// used definitions of synonyms only, marking a synonym -1 while its used
// definitions are walked, so that meeting a -1 mark is a cycle of synonyms.
// The order in which it first reaches the members, reversed, is the group's
// member order: a synonym comes after the synonyms it was reached through,
// so that the expansion sees the used synonym before its user. The walk
// keeps its own stack, so a long chain of synonyms costs no machine stack.
std::vector<GlobalIndex> check_cyclic_synonyms(std::span<const GlobalIndex> group, GroupingState& gs) {
  std::vector<GlobalIndex> added;
  added.reserve(group.size());
  struct Frame {
    GlobalIndex def;
    size_t next;
  };
  std::vector<Frame> frames;
  // One step of the walk on t; a synonym opens a frame.
  auto step = [&](const GlobalIndex& t) {
    int32_t* mark = mark_of(gs, t);
    if (mark == nullptr || *mark == kClosedMark) return;
    const CheckedTypeDef& td = grouped_def(gs, t);
    if (*mark == -1) {
      report_error(td.td_name, "cyclic dependency between type synonyms", gs.gs_error);
      return;
    }
    added.push_back(t);
    if (std::holds_alternative<SynType>(td.td_rhs)) {
      *mark = -1;
      push_context(td, gs.gs_error);
      frames.push_back(Frame{t, 0});
    } else {
      *mark = kClosedMark;
    }
  };
  for (const GlobalIndex& member : group) {
    step(member);
    while (!frames.empty()) {
      const size_t top = frames.size() - 1;
      const GlobalIndex def = frames[top].def;
      const auto& used = grouped_def(gs, def).td_used_type_defs();
      if (frames[top].next < used.size()) {
        const GlobalIndex u = used[frames[top].next++];
        step(u);
      } else {
        pop_context(gs.gs_error);
        *mark_of(gs, def) = kClosedMark;
        frames.pop_back();
      }
    }
  }
  std::reverse(added.begin(), added.end());
  return added;
}

void set_group_infos(std::span<const GlobalIndex> group, const std::vector<GlobalIndex>& reordered,
                     GroupingState& gs) {
  const SharedBox<std::vector<GlobalIndex>> members(reordered);
  int32_t position = 0;
  for (const GlobalIndex& member : group) {
    TypeDefInfo& info = info_at(gs.gs_infos, member.gi_module, member.gi_index);
    info.tdi_group_number() = gs.gs_next_group_number;
    info.tdi_position_in_group() = position++;
    info.tdi_group_members() = members;
    // See Note [The fields a classification reads lie first] in
    // core/syntax_definitions.h.
    info.tdi_alone_in_group = reordered.size() == 1 && reordered.front() == member;
  }
}

// The depth-first visit of Tarjan's algorithm from the root d, with a stack
// of its own. See Note [Synonym cycles inside a group] for what closing a
// group does besides.
void visit_type_def(const GlobalIndex& root, GroupingState& gs) {
  using Frame = GroupingState::VisitFrame;
  std::vector<Frame>& frames = gs.gs_frames;
  auto push = [&](const GlobalIndex& d) {
    *mark_of(gs, d) = gs.gs_next_number++;
    gs.gs_stack.push_back(d);
    frames.push_back(Frame{d, 0, kClosedMark});
  };
  push(root);
  while (!frames.empty()) {
    const size_t top = frames.size() - 1;
    const GlobalIndex d = frames[top].def;
    const auto& used = grouped_def(gs, d).td_used_type_defs();
    if (frames[top].next < used.size()) {
      const GlobalIndex u = used[frames[top].next++];
      const int32_t* mark = mark_of(gs, u);
      if (mark == nullptr) continue;
      if (*mark == -1) {
        push(u);
        continue;
      }
      frames[top].low = std::min(frames[top].low, *mark);
      continue;
    }
    const int32_t own = *mark_of(gs, d);
    const int32_t low = frames[top].low;
    int32_t result;
    if (low == kClosedMark || low == own) {
      const size_t start = group_start(d, gs.gs_stack);
      const std::span<const GlobalIndex> group = std::span<const GlobalIndex>(gs.gs_stack).subspan(start);
      std::vector<GlobalIndex> reordered = check_cyclic_synonyms(group, gs);
      set_group_infos(group, reordered, gs);
      gs.gs_stack.resize(start);
      gs.gs_groups.push_back(std::move(reordered));
      ++gs.gs_next_group_number;
      result = kClosedMark;
    } else {
      result = std::min(own, low);
    }
    frames.pop_back();
    if (!frames.empty()) frames.back().low = std::min(frames.back().low, result);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Expansion of type synonyms

namespace {

struct SynonymExpansion {
  std::vector<std::vector<CheckedTypeDef>>& type_defs;
  std::vector<CheckedTypeDef>& main_dcl_type_defs;
  TypeHeaps& heaps;
  Arena& arena;
  ErrorAdmin& error;
};

// The right-hand side of a synonym whose right-hand side applies another
// synonym, with that synonym's right-hand side put in place of the
// application; one level only.
Optional<AType> expand_synonym_application(const CheckedTypeDef& expanding, const AType& rhs,
                                           const TypeAttribute& lhs_attribute, SynonymExpansion& st) {
  const TypeSymbIdent* symb = nullptr;
  const std::vector<AType>* args = nullptr;
  if (const auto* a = std::get_if<TA>(rhs.at_type)) {
    symb = &a->type_symb;
    args = &a->type_args;
  } else if (const auto* a = std::get_if<TAS>(rhs.at_type)) {
    symb = &a->type_symb;
    args = &a->type_args;
  } else {
    return No;
  }
  const int32_t m = symb->type_index.glob_module;
  const int32_t i = symb->type_index.glob_object;
  if (m < 0 || static_cast<size_t>(m) >= st.type_defs.size()) return No;
  const std::vector<CheckedTypeDef>& defs = st.type_defs[static_cast<size_t>(m)];
  if (i < 0 || static_cast<size_t>(i) >= defs.size()) return No;
  const CheckedTypeDef& used = defs[static_cast<size_t>(i)];
  const auto* syn = std::get_if<SynType>(&used.td_rhs);
  if (syn == nullptr) return No;
  // A synonym applied to another number of arguments than it has cannot
  // take them: it is the same failure as an argument that does not fit.
  if (args->size() == used.td_args.size()) {
    auto [ok, type] =
        substituteType(used.td_lhs_attribute(), lhs_attribute, used.td_args, *args, syn->at_type, st.heaps, st.arena);
    if (ok) return AType{rhs.at_attribute, type};
  }
  push_context(expanding, st.error);
  report_error(used.td_name, "kind conflict in argument of type synonym", st.error);
  pop_context(st.error);
  return No;
}

// Expands the definition in place; True when it was changed.
bool expand_in_place(CheckedTypeDef& td, SynonymExpansion& st) {
  const auto* syn = std::get_if<SynType>(&td.td_rhs);
  if (syn == nullptr) return false;
  Optional<AType> expanded = expand_synonym_application(td, *syn, td.td_lhs_attribute(), st);
  if (!expanded) return false;
  td.td_rhs = SynType{*expanded};
  return true;
}

void expand_synonym_def(const GlobalIndex& d, int32_t main_dcl_module_n, SynonymExpansion& st) {
  CheckedTypeDef& td = st.type_defs[static_cast<size_t>(d.gi_module)][static_cast<size_t>(d.gi_index)];
  if (!expand_in_place(td, st)) return;
  if (d.gi_module == main_dcl_module_n && static_cast<size_t>(d.gi_index) < st.main_dcl_type_defs.size())
    expand_in_place(st.main_dcl_type_defs[static_cast<size_t>(d.gi_index)], st);
}

}  // namespace

// ---------------------------------------------------------------------------
// Grouping and synonym expansion of all type definitions

GroupAndExpandResult group_and_expand_type_defs(const Numbers& used_modules, CommonDefs icl_common,
                                                int32_t main_dcl_module_n, std::vector<OvdModule>& ovd_modules,
                                                TypeHeaps& type_heaps, Arena& arena, ErrorAdmin& error) {
  const size_t nr_of_modules = ovd_modules.size();
  const OvdModule& main_dcl = element(ovd_modules, main_dcl_module_n, "analtypes: main module index out of range");
  const bool main_in_use = in_number_set(main_dcl_module_n, used_modules);

  // The implementation module's own type definitions: its definitions less
  // the dictionary types of its classes, plus those of its definition
  // module's classes.
  const int64_t icl_count = static_cast<int64_t>(icl_common.com_type_defs.size()) -
                            static_cast<int64_t>(icl_common.com_class_defs.size()) +
                            static_cast<int64_t>(main_dcl.ovd_common.com_class_defs.size());
  const size_t icl_marks =
      static_cast<size_t>(std::clamp<int64_t>(icl_count, 0, static_cast<int64_t>(icl_common.com_type_defs.size())));

  GroupingState gs{{}, {}, {}, 0, 0, {}, {}, error, {}};
  gs.gs_marks.resize(nr_of_modules);
  gs.gs_type_defs.resize(nr_of_modules);
  gs.gs_infos.resize(nr_of_modules);
  std::vector<CheckedTypeDef> main_dcl_type_defs;
  for (size_t m = 0; m < nr_of_modules; ++m) {
    if (!in_number_set(static_cast<int32_t>(m), used_modules)) continue;
    size_t marked = 0;
    // See Note [The type definitions the grouping takes over].
    CommonDefs& defs = ovd_modules[m].ovd_common;
    const size_t dcl_types = defs.com_type_defs.size();
    if (static_cast<int32_t>(m) == main_dcl_module_n) {
      gs.gs_type_defs[m] = std::move(icl_common.com_type_defs);
      main_dcl_type_defs = std::move(defs.com_type_defs);
      marked = icl_marks;
    } else {
      gs.gs_type_defs[m] = std::move(defs.com_type_defs);
      marked = dcl_types - std::min(dcl_types, defs.com_class_defs.size());
    }
    gs.gs_marks[m].assign(marked, -1);
    gs.gs_infos[m].resize(marked);
    // See Note [The exported dictionaries of the implementation module].
    if (static_cast<int32_t>(m) == main_dcl_module_n) {
      const size_t exported = dcl_types - std::min(dcl_types, defs.com_class_defs.size());
      for (size_t i = exported; i < std::min(dcl_types, marked); ++i) gs.gs_marks[m][i] = kClosedMark;
    }
  }

  // See Note [Used definitions fetched ahead].
  constexpr size_t kAhead = 8;
  for (size_t m = 0; m < nr_of_modules; ++m) {
    const std::vector<CheckedTypeDef>& defs = gs.gs_type_defs[m];
    const size_t marked = gs.gs_marks[m].size();
    for (size_t i = 0; i < marked; ++i) {
      if (i + kAhead < std::min(marked, defs.size()))
        fetch_ahead(defs[i + kAhead].td_used_type_defs().data());
      if (gs.gs_marks[m][i] == -1) visit_type_def(GlobalIndex{static_cast<int32_t>(m), static_cast<int32_t>(i)}, gs);
    }
  }

  if (error.ea_ok) {
    // Newest group first.
    SynonymExpansion st{gs.gs_type_defs, main_dcl_type_defs, type_heaps, arena, error};
    for (size_t g = gs.gs_groups.size(); g-- > 0;)
      for (const GlobalIndex& member : gs.gs_groups[g]) expand_synonym_def(member, main_dcl_module_n, st);
  }

  GroupAndExpandResult result;
  result.main_common_defs = std::move(icl_common);
  if (main_in_use) {
    result.main_common_defs.com_type_defs = std::move(gs.gs_type_defs[static_cast<size_t>(main_dcl_module_n)]);
    gs.gs_type_defs[static_cast<size_t>(main_dcl_module_n)] = std::move(main_dcl_type_defs);
  }
  // See Note [Modules not in use keep their own definitions] and Note [The
  // definitions move into the array].
  result.common_defs.reserve(nr_of_modules);
  for (size_t m = 0; m < nr_of_modules; ++m) {
    if (in_number_set(static_cast<int32_t>(m), used_modules))
      ovd_modules[m].ovd_common.com_type_defs = std::move(gs.gs_type_defs[m]);
    if (static_cast<int32_t>(m) == main_dcl_module_n)
      result.common_defs.push_back(ovd_modules[m].ovd_common);
    else
      result.common_defs.push_back(std::move(ovd_modules[m].ovd_common));
  }
  result.groups = std::move(gs.gs_groups);
  result.td_infos = std::move(gs.gs_infos);
  return result;
}

// Note [Used definitions fetched ahead]
// The grouping visits the type definitions from the first, and a visit
// starts with the list of the definitions the visited one uses. Each list
// is a block of its own on the heap, away from its definition; at 1,000,000
// lines the blocks no longer fit the cache, and the visits waited for main
// memory one block after the other. The roots' loop asks for the block of
// a definition some places ahead, so that the waits overlap. It pays
// where most visits start at a root, as in a program whose definitions use
// themselves or the ones before them.

// Note [The type definitions the grouping takes over]
// The grouping and the expansion change the type definitions of every module
// in use, and each array ends where it came from: a definition module's back
// in its module, the implementation module's in the result's definitions.
// So the arrays are moved out and back instead of copied: nothing reads a
// module's type definitions in between but through the grouping's own
// arrays. The implementation module's definitions come by value; a caller
// that still needs them passes a copy, the driver passes its own, which the
// result gives back with the grouped type definitions.

// Note [The exported dictionaries of the implementation module]
// The implementation module's count of type definitions takes in the
// dictionary types of the classes its definition module declares: they
// stand at the definition module's places, right after its exported types
// and before the module's own other types. Like every dictionary type they
// are no type a program writes and are never grouped: their marks say
// closed from the start.

// Note [The definitions move into the array]
// The later phases read every module's definitions from the array, and a
// compile server's cache may hold many large definition modules that one
// command hardly uses: a copy of all of them per command would cost more
// than the analyses themselves. So the definition modules' definitions are
// moved into the array, and the caller moves them back into the modules
// when it is done with the array. Only the main module's definition module
// keeps its own as well: the second analysis checks its abstract types
// against the implementation, and its entry in the array is replaced by the
// implementation module's definitions.

// Note [Modules not in use keep their own definitions]
// The array of CommonDefs that the later analyses index by module number
// has an entry for every module. A module that this compilation does not
// use is never looked at by them, and its entry is its own ovd_common
// rather than a copy of another module's: the front end stores the array's
// entries back into the definition modules it keeps in the cache, so an
// entry borrowed from another module would be a wrong module for the next
// compilation that does use this one.

// ---------------------------------------------------------------------------
// Kinds and properties of type terms

int32_t join_props(int32_t a, int32_t b) { return ((a | b) & cIsNonCoercible) | ((a & b) & cIsHyperStrict); }

int32_t join_props_or_non_coercible(bool f, int32_t a, int32_t b) {
  return f ? join_props(a, b) : join_props(a, b) | cIsNonCoercible;
}

int32_t join_props_or_coercion_only(bool f, int32_t a, int32_t b) {
  return f ? join_props(a, b) : (a | b) & cIsNonCoercible;
}

bool or_non_coercible(bool b, int32_t p) { return b || (p & cIsNonCoercible) != 0; }

bool is_tv_type(const Type* type) { return type != nullptr && std::holds_alternative<TV>(*type); }

void bind_type_vars_to_kinds(const std::vector<TypeVar>& vars, const std::vector<Kind>& kinds, TypeVarHeap& th_vars) {
  if (vars.size() > kinds.size()) internal_error("fold_st2: first argument list contains more elements");
  if (vars.size() < kinds.size()) internal_error("fold_st2: second argument list contains more elements");
  // Last pair first.
  for (size_t i = vars.size(); i-- > 0;) {
    const auto* k = std::get_if<KindVar>(&kinds[i]);
    if (k == nullptr) internal_error("analtypes, bind_type_vars_to_kinds: not a kind variable");
    th_vars.writePtr(vars[i].tv_info_ptr, TypeVarInfo(TVI_TypeKind{k->info}));
  }
}

namespace {

// The property bits of an empty list of parts: hyperstrict and coercible.
constexpr int32_t kNoParts = cIsHyperStrict;

std::pair<int32_t, KindInfo> kind_and_props_of_type_var(const std::vector<KindInfoPtr>& formals, const TypeVar& v,
                                                        Conditions& conds, AnalyseState& as) {
  const auto* tk = std::get_if<TVI_TypeKind>(&as.as_var_heap.readPtr(v.tv_info_ptr));
  if (tk == nullptr) internal_error("analtypes, kind_and_props_of_type_var: a type variable without a kind");
  const KindInfoPtr p = tk->kind;
  KindInfo kind = deref_kind_info(as.as_kind_cells.readPtr(p), as.as_kind_cells);
  if (!formals.empty()) conds.con_var_binds.push_back(VarBind{p, formals});
  return {kNoParts, std::move(kind)};
}

void new_local_kind_vars(const std::vector<ATypeVar>& vars, TypeVarHeap& th_vars, KindHeap& kind_heap) {
  for (const ATypeVar& v : vars) new_kind_of_type_var(v, th_vars, kind_heap);
}

// The parameter cell p in front of formals, in the room of the conditions
// for the depth of formals: formals, one list shorter, lies in the room of
// the depth above or outside it, and the list given back is only read
// while the application's argument is analysed, which writes deeper lists
// only.
const std::vector<KindInfoPtr>& with_formal(KindInfoPtr p, const std::vector<KindInfoPtr>& formals, Conditions& conds) {
  std::vector<std::unique_ptr<std::vector<KindInfoPtr>>>& room = conds.con_formal_room;
  const size_t depth = formals.size();
  while (room.size() <= depth) room.push_back(std::make_unique<std::vector<KindInfoPtr>>());
  std::vector<KindInfoPtr>& extended = *room[depth];
  extended.clear();
  extended.push_back(p);
  extended.insert(extended.end(), formals.begin(), formals.end());
  return extended;
}

// The arguments of a definition whose kinds are known: each argument's kind
// is unified with its parameter's.
int32_t anal_types_of_type_cons(const std::vector<CommonDefs>& common_defs, const std::vector<KindInfoPtr>& formals,
                                const std::vector<AType>& args, const std::vector<Kind>& kinds, Conditions& conds,
                                AnalyseState& as) {
  if (args.size() > kinds.size()) internal_error("anal_types_of_type_cons (analtypes)");
  int32_t props = kNoParts;
  for (size_t k = 0; k < args.size(); ++k) {
    auto [p, kt] = kind_and_props_of_atype(common_defs, formals, args[k], conds, as);
    unify_kind_infos(kt, kindToKindInfo(kinds[k]), as.as_kind_cells, as.as_error);
    props = join_props(p, props);
  }
  return props;
}

// The arguments of a definition of the group under analysis, whose
// parameters are still kind variables: the variables in each argument are
// recorded as passed to that parameter.
int32_t anal_types_of_rec_type_cons(const std::vector<CommonDefs>& common_defs, const std::vector<KindInfoPtr>& formals,
                                    const std::vector<AType>& args, const std::vector<Kind>& kinds, Conditions& conds,
                                    AnalyseState& as) {
  int32_t props = kNoParts;
  for (size_t k = 0; k < args.size(); ++k) {
    const auto* kv = k < kinds.size() ? std::get_if<KindVar>(&kinds[k]) : nullptr;
    if (kv == nullptr) internal_error("anal_types_of_rec_type_cons (analtypes)");
    const KindInfoPtr p = kv->info;
    auto [bits, kt] = kind_and_props_of_atype(common_defs, with_formal(p, formals, conds), args[k], conds, as);
    const KindInfo parameter = as.as_kind_cells.readPtr(p);
    unify_kind_infos(kt, parameter, as.as_kind_cells, as.as_error);
    if (!is_tv_type(args[k].at_type)) conds.con_top_var_binds.push_back(p);
    props = join_props(bits, props);
  }
  return props;
}

// The arguments of a constructor variable: whether one is not coercible,
// and the kind kt1 -> ... -> ktn -> result.
std::pair<bool, KindInfo> anal_types_of_cons_var_args(const KindInfo& result,
                                                      const std::vector<CommonDefs>& common_defs,
                                                      const std::vector<KindInfoPtr>& formals,
                                                      const std::vector<AType>& args, Conditions& conds,
                                                      AnalyseState& as) {
  bool non_coercible = false;
  std::vector<KindInfo> kinds;
  kinds.reserve(args.size());
  for (const AType& t : args) {
    auto [p, kt] = kind_and_props_of_atype(common_defs, formals, t, conds, as);
    non_coercible = or_non_coercible(non_coercible, p);
    kinds.push_back(std::move(kt));
  }
  KindInfo kind = result;
  for (size_t k = kinds.size(); k-- > 0;) kind = KI_Arrow{std::move(kinds[k]), std::move(kind)};
  return {non_coercible, std::move(kind)};
}

KindInfo star_to_star() { return KI_Arrow{KindInfo(KI_Const{}), KindInfo(KI_Const{})}; }

// Note [Properties of an application of an analysed definition]
// An application of a definition whose group was analysed before is as
// hyperstrict as the definition and all its arguments are, and not coercible
// when the definition or one of its arguments is not: the join of the
// definition's own bits with those of the arguments. An application of a
// definition of the group under analysis takes the arguments' bits only;
// the definition's own bits join in when the group's bits are combined.
std::pair<int32_t, KindInfo> kind_and_props_of_application(const std::vector<CommonDefs>& common_defs,
                                                           const std::vector<KindInfoPtr>& formals,
                                                           const TypeSymbIdent& symb, const std::vector<AType>& args,
                                                           Conditions& conds, AnalyseState& as) {
  const int32_t m = symb.type_index.glob_module;
  const int32_t i = symb.type_index.glob_object;
  const CheckedTypeDef& td = type_def_at(common_defs, m, i);
  const TypeDefInfo& info = info_at(as.as_type_infos, m, i);
  const int32_t def_props = info.tdi_prop_bits();
  // Read where it lies: the kinds of a definition change only between the
  // groups, never while a right-hand side is analysed.
  const std::vector<Kind>& kinds = info.tdi_kinds;
  const size_t n = args.size();
  if (static_cast<int64_t>(n) > td.td_arity) {
    report_error(symb.type_ident, "type constructor has too many arguments", as.as_error);
    return {def_props, KI_Const{}};
  }
  KindInfo kind = KI_Const{};
  if (n <= kinds.size())
    kind = kind_list_to_kind_info(std::span<const Kind>(kinds).subspan(n));
  if ((def_props & cIsAnalysed) == 0)
    return {anal_types_of_rec_type_cons(common_defs, formals, args, kinds, conds, as), std::move(kind)};
  // See Note [Properties of an application of an analysed definition].
  const int32_t arg_props = anal_types_of_type_cons(common_defs, formals, args, kinds, conds, as);
  return {join_props(def_props, arg_props), std::move(kind)};
}

}  // namespace

std::pair<int32_t, KindInfo> kind_and_props_of_atype(const std::vector<CommonDefs>& common_defs,
                                                     const std::vector<KindInfoPtr>& formals, const AType& type,
                                                     Conditions& conds, AnalyseState& as) {
  return kind_and_props_of_type(is_root_var_attribute(type.at_attribute), common_defs, formals, type.at_type, conds,
                                as);
}

std::pair<int32_t, KindInfo> kind_and_props_of_type(bool root_flag, const std::vector<CommonDefs>& common_defs,
                                                    const std::vector<KindInfoPtr>& formals, const Type* type,
                                                    Conditions& conds, AnalyseState& as) {
  const int32_t root_bits = root_flag ? cIsNonCoercible : 0;
  if (type == nullptr) return {kNoParts, KI_Const{}};
  if (const auto* v = std::get_if<TV>(type)) return kind_and_props_of_type_var(formals, *v, conds, as);
  if (const auto* a = std::get_if<TA>(type))
    return kind_and_props_of_application(common_defs, formals, a->type_symb, a->type_args, conds, as);
  if (const auto* a = std::get_if<TAS>(type))
    return kind_and_props_of_application(common_defs, formals, a->type_symb, a->type_args, conds, as);
  if (const auto* f = std::get_if<TFun>(type)) {
    auto [ba, ka] = kind_and_props_of_atype(common_defs, formals, f->arg_type, conds, as);
    auto [br, kr] = kind_and_props_of_atype(common_defs, formals, f->res_type, conds, as);
    unify_kind_infos(ka, KI_Const{}, as.as_kind_cells, as.as_error);
    unify_kind_infos(kr, KI_Const{}, as.as_kind_cells, as.as_error);
    return {((ba | br) & cIsNonCoercible) | root_bits, KI_Const{}};
  }
  if (std::holds_alternative<TArrow>(*type))
    return {kNoParts | root_bits, KI_Arrow{KindInfo(KI_Const{}), star_to_star()}};
  if (const auto* a1 = std::get_if<TArrow1>(type)) {
    auto [ba, ka] = kind_and_props_of_atype(common_defs, formals, *a1, conds, as);
    unify_kind_infos(ka, KI_Const{}, as.as_kind_cells, as.as_error);
    return {ba | root_bits, star_to_star()};
  }
  if (const auto* app = std::get_if<TConsVarApp>(type)) {
    if (const auto* cv = std::get_if<CV>(&app->cons_var)) {
      auto [bits, kv] = kind_and_props_of_type_var(formals, *cv, conds, as);
      const KindInfo result = KI_Var{new_kind_var_cell(as.as_kind_cells)};
      auto [nc, k] = anal_types_of_cons_var_args(result, common_defs, formals, app->type_args, conds, as);
      unify_kind_infos(kv, k, as.as_kind_cells, as.as_error);
      return {(nc || root_flag) ? cIsNonCoercible : (bits & cIsNonCoercible), result};
    }
    return {kNoParts, KI_Const{}};
  }
  if (const auto* q = std::get_if<TFA>(type)) {
    new_local_kind_vars(q->vars, as.as_var_heap, as.as_kind_cells);
    return kind_and_props_of_type(root_flag, common_defs, formals, q->type, conds, as);
  }
  return {kNoParts, KI_Const{}};
}

KindInfo kind_of_type(const std::vector<CommonDefs>& common_defs, const Type* type, AnalyseState& as) {
  Conditions conds;
  return kind_and_props_of_type(false, common_defs, {}, type, conds, as).second;
}

KindInfo kind_of_atype(const std::vector<CommonDefs>& common_defs, const AType& type, AnalyseState& as) {
  Conditions conds;
  return kind_and_props_of_atype(common_defs, {}, type, conds, as).second;
}

// Note [Types seen to be of kind star without a kind made]
// Nearly every type whose kind is unified with * (a function's or a class
// member's argument or result, a dynamic's type, a constructor's argument, a
// constraint's argument where its class wants a type) is a basic type, a type
// variable, a function type of such types, or a full application of a
// definition of an analysed group whose parameters are all of kind *, to such
// types. For those the general path builds kinds that are all *, or a
// variable's kind, and unifies each with *: a variable whose kind is still open
// is bound to * (its class's representative cell is written), and nothing is
// recorded or reported. plain_kind_star tells those terms, reading cells and
// definitions only; it lists the open variables' cells in the order the general
// path meets them, and gives the property bits that the general path gives,
// term by term. bind_open_cells then writes * into the cells, which is all the
// general path would change. Any other term (a variable of another kind, a
// partial application, one of a definition still being analysed, a constructor
// variable, a quantifier, more open variables than the list holds) takes the
// general path whole, with nothing written before, so that whatever that binds,
// records and reports comes in its own order. All this holds outside the
// arguments of the group's own definitions, where the general path records the
// variables passed to their parameters (with no formal cells).
namespace {

// The open kind variables' cells of a plain term.
struct OpenKindCells {
  static constexpr size_t kRoom = 8;
  std::array<KindInfoPtr, kRoom> cells;
  size_t count = 0;
};

void bind_open_cells(const OpenKindCells& open, KindHeap& kind_heap) {
  for (size_t k = 0; k < open.count; ++k) kind_heap.writePtr(open.cells[k], KindInfo(KI_Const{}));
}

// With kProps false the bits are not worked out.
template <bool kProps>
bool plain_kind_star(const std::vector<CommonDefs>& common_defs, const AType& type, const AnalyseState& as,
                     OpenKindCells& open, int32_t& props);

template <bool kProps>
bool plain_application(const std::vector<CommonDefs>& common_defs, const TypeSymbIdent& symb,
                       const std::vector<AType>& args, const AnalyseState& as, OpenKindCells& open, int32_t& props) {
  const int32_t m = symb.type_index.glob_module;
  const int32_t i = symb.type_index.glob_object;
  if (m < 0 || static_cast<size_t>(m) >= common_defs.size() || static_cast<size_t>(m) >= as.as_type_infos.size())
    return false;
  const std::vector<CheckedTypeDef>& defs = common_defs[static_cast<size_t>(m)].com_type_defs;
  const std::vector<TypeDefInfo>& infos = as.as_type_infos[static_cast<size_t>(m)];
  if (i < 0 || static_cast<size_t>(i) >= defs.size() || static_cast<size_t>(i) >= infos.size()) return false;
  const TypeDefInfo& info = infos[static_cast<size_t>(i)];
  const int32_t def_props = info.tdi_prop_bits();
  if ((def_props & cIsAnalysed) == 0) return false;
  const std::vector<Kind>& kinds = info.tdi_kinds;
  if (args.size() != kinds.size() || static_cast<int64_t>(args.size()) > defs[static_cast<size_t>(i)].td_arity)
    return false;
  // See Note [Properties of an application of an analysed definition].
  int32_t arg_props = kNoParts;
  for (size_t k = 0; k < args.size(); ++k) {
    int32_t p = 0;
    if (!std::holds_alternative<KindConst>(kinds[k]) || !plain_kind_star<kProps>(common_defs, args[k], as, open, p))
      return false;
    if constexpr (kProps) arg_props = join_props(p, arg_props);
  }
  if constexpr (kProps) props = join_props(def_props, arg_props);
  return true;
}

// See Note [Types seen to be of kind star without a kind made].
template <bool kProps>
bool plain_kind_star(const std::vector<CommonDefs>& common_defs, const AType& atype, const AnalyseState& as,
                     OpenKindCells& open, int32_t& props) {
  const Type* type = atype.at_type;
  if constexpr (kProps) props = kNoParts;
  if (type == nullptr) return true;
  if (const auto* f = std::get_if<TFun>(type)) {
    int32_t pa = 0;
    int32_t pr = 0;
    if (!plain_kind_star<kProps>(common_defs, f->arg_type, as, open, pa) ||
        !plain_kind_star<kProps>(common_defs, f->res_type, as, open, pr))
      return false;
    if constexpr (kProps)
      props = ((pa | pr) & cIsNonCoercible) | (is_root_var_attribute(atype.at_attribute) ? cIsNonCoercible : 0);
    return true;
  }
  if (const auto* a = std::get_if<TA>(type))
    return plain_application<kProps>(common_defs, a->type_symb, a->type_args, as, open, props);
  if (const auto* a = std::get_if<TAS>(type))
    return plain_application<kProps>(common_defs, a->type_symb, a->type_args, as, open, props);
  if (const auto* v = std::get_if<TV>(type)) {
    const auto* tk = std::get_if<TVI_TypeKind>(&as.as_var_heap.readPtr(v->tv_info_ptr));
    if (tk == nullptr) return false;
    const KindInfo& kind = deref_kind_in_place(as.as_kind_cells.readPtr(tk->kind), as.as_kind_cells);
    if (std::holds_alternative<KI_Const>(kind)) return true;
    const auto* open_var = std::get_if<KI_Var>(&kind);
    if (open_var == nullptr || open.count == OpenKindCells::kRoom) return false;
    open.cells[open.count++] = open_var->info;
    return true;
  }
  // The other terms but these four have a kind that the general path makes
  // with nothing to look at.
  return !std::holds_alternative<TArrow>(*type) && !std::holds_alternative<TArrow1>(*type) &&
         !std::holds_alternative<TConsVarApp>(*type) && !std::holds_alternative<TFA>(*type);
}

// The kind of the type unified with *.
void unify_atype_with_star(const std::vector<CommonDefs>& common_defs, const AType& type, AnalyseState& as) {
  // See Note [Types seen to be of kind star without a kind made].
  OpenKindCells open;
  int32_t props = 0;
  if (plain_kind_star<false>(common_defs, type, as, open, props)) return bind_open_cells(open, as.as_kind_cells);
  unify_kind_infos(kind_of_atype(common_defs, type, as), KI_Const{}, as.as_kind_cells, as.as_error);
}

// The same for a type without its attribute, which does not bear on the
// kind: an argument of a constraint whose class wants it of kind *.
void unify_type_with_star(const std::vector<CommonDefs>& common_defs, const Type* type, AnalyseState& as) {
  // See Note [Types seen to be of kind star without a kind made].
  OpenKindCells open;
  int32_t props = 0;
  if (plain_kind_star<false>(common_defs, AType{TA_Multi{}, type}, as, open, props))
    return bind_open_cells(open, as.as_kind_cells);
  unify_kind_infos(kind_of_type(common_defs, type, as), KI_Const{}, as.as_kind_cells, as.as_error);
}

}  // namespace

// ---------------------------------------------------------------------------
// Classes of kind cells

KindInfoPtr last_var_bind_cell(KindInfoPtr p, const KindHeap& kind_heap) {
  for (;;) {
    const auto* b = std::get_if<KI_VarBind>(&kind_heap.readPtr(p));
    if (b == nullptr) return p;
    p = b->info;
  }
}

void merge_var_binds(const std::vector<VarBind>& binds, KindHeap& kind_heap) {
  // The oldest first; see Note [Joining rewrites one representative].
  for (const VarBind& b : binds) {
    const KindInfoPtr rc = last_var_bind_cell(b.vb_cell, kind_heap);
    for (KindInfoPtr f : b.vb_formals) {
      const KindInfoPtr rf = last_var_bind_cell(f, kind_heap);
      if (!rf.sameCell(rc)) kind_heap.writePtr(rc, KindInfo(KI_VarBind{rf}));
    }
  }
}

// Note [Joining rewrites one representative]
// The representative of a variable's class is found once, before the loop
// over the formal cells, and each formal cell of another class rewrites that
// same cell: with several such formal cells the variable's class ends up
// joined to the class of the last one, and the others are not joined with
// each other. This is how the numbering of the type definitions' variables
// is defined, and the later phases read it that way.

int32_t var_cell_number(KindInfoPtr p, int32_t& next, KindHeap& kind_heap) {
  const KindInfoPtr r = last_var_bind_cell(p, kind_heap);
  if (const auto* n = std::get_if<KI_NormVar>(&kind_heap.readPtr(r))) return n->number;
  const int32_t number = next++;
  kind_heap.writePtr(r, KindInfo(KI_NormVar{number}));
  return number;
}

std::vector<int32_t> var_cell_numbers(const std::vector<KindInfoPtr>& cells, int32_t& next, KindHeap& kind_heap) {
  std::vector<int32_t> numbers;
  numbers.reserve(cells.size());
  for (KindInfoPtr p : cells) numbers.push_back(var_cell_number(p, next, kind_heap));
  return numbers;
}

bool is_member_int(int32_t x, const std::vector<int32_t>& xs) {
  for (int32_t y : xs)
    if (y == x) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Right-hand sides, kinds and infos of a group, and the property analysis

namespace {

const ConsDef& cons_def_at(const std::vector<CommonDefs>& common_defs, int32_t module, int32_t index) {
  return element(element(common_defs, module, "analtypes: module index out of range").com_cons_defs, index,
                 "analtypes: constructor index out of range");
}

// The arguments of one constructor, last to first; a lazy argument makes
// the type not hyperstrict.
int32_t analyse_constructor_args(const std::vector<CommonDefs>& common_defs, const std::vector<AType>& args,
                                 const StrictnessList& strictness, Conditions& conds, AnalyseState& as) {
  int32_t props = kNoParts;
  for (size_t k = args.size(); k-- > 0;) {
    // See Note [Types seen to be of kind star without a kind made].
    OpenKindCells open;
    int32_t p = 0;
    if (plain_kind_star<true>(common_defs, args[k], as, open, p)) {
      bind_open_cells(open, as.as_kind_cells);
    } else {
      auto [bits, kind] = kind_and_props_of_atype(common_defs, {}, args[k], conds, as);
      unify_kind_infos(kind, KI_Const{}, as.as_kind_cells, as.as_error);
      p = bits;
    }
    props = arg_is_strict(static_cast<int32_t>(k), strictness) ? join_props(p, props) : (p | props) & cIsNonCoercible;
  }
  return props;
}

int32_t analyse_constructors(const std::vector<CommonDefs>& common_defs, int32_t module,
                             std::span<const DefinedSymbol> constructors, Conditions& conds, AnalyseState& as) {
  int32_t props = kNoParts;
  for (const DefinedSymbol& c : constructors) {
    const ConsDef& cd = cons_def_at(common_defs, module, c.ds_index);
    const bool no_root_var = new_kinds_of_type_args(cd.cons_exi_vars, as.as_var_heap, as.as_kind_cells);
    int32_t p = analyse_constructor_args(common_defs, cd.cons_type->st_args, cd.cons_type->st_args_strictness, conds, as);
    // An existential variable with a root-variable attribute makes the
    // type not coercible.
    if (!no_root_var) p |= cIsNonCoercible;
    props = join_props(props, p);
  }
  return props;
}

int32_t anal_rhs_of_type_def(const std::vector<CommonDefs>& common_defs, int32_t module, const TypeRhs& rhs,
                             Conditions& conds, AnalyseState& as) {
  if (const auto* alg = std::get_if<AlgType>(&rhs))
    return analyse_constructors(common_defs, module, alg->constructors, conds, as);
  if (const auto* rec = std::get_if<RecordType>(&rhs))
    return analyse_constructors(common_defs, module, std::span<const DefinedSymbol>(&rec->rt_constructor, 1), conds, as);
  if (const auto* syn = std::get_if<SynType>(&rhs))
    return kind_and_props_of_type(true, common_defs, {}, syn->at_type, conds, as).first;
  // An unknown right-hand side (one that checking could not make) says
  // nothing about the type.
  return kNoParts;
}

int32_t analyse_type_def(const std::vector<CommonDefs>& common_defs, const GlobalIndex& member, int32_t group_props,
                         Conditions& conds, AnalyseState& as) {
  const CheckedTypeDef& td = type_def_at(common_defs, member.gi_module, member.gi_index);
  push_context(td, as.as_error);
  const int32_t p = anal_rhs_of_type_def(common_defs, member.gi_module, td.td_rhs, conds, as);
  pop_context(as.as_error);
  return join_props(group_props, p);
}

// Note [Final kinds written over the kind variables]
// Each member's kinds are kind variables while its group is analysed and
// its final kinds afterwards. The final kinds are read off the variables
// before the variables' classes are joined, and the numbering after it
// needs the variables' cells again; so the cells are set aside, all
// members' one after the other, and each final kind is written where its
// variable stood, instead of a new list per member replacing the old one.
void final_kinds_of_group(const std::vector<GlobalIndex>& group, const KindHeap& kind_heap, TypeDefInfos& td_infos,
                          std::vector<KindInfoPtr>& cells) {
  cells.clear();
  for (const GlobalIndex& member : group) {
    for (Kind& kind : info_at(td_infos, member.gi_module, member.gi_index).tdi_kinds) {
      Kind final_kind = retrieve_kind(kind, kind_heap);
      cells.push_back(std::get<KindVar>(kind).info);
      kind = std::move(final_kind);
    }
  }
}

void determine_type_def_info(std::span<const KindInfoPtr> cells, const std::vector<Kind>& final_kinds,
                             const std::vector<int32_t>& top_numbers, int32_t& next, KindHeap& kind_heap,
                             std::vector<int32_t>& args, std::vector<int32_t>& conses) {
  for (size_t k = 0; k < cells.size(); ++k) {
    const int32_t n = var_cell_number(cells[k], next, kind_heap);
    args.push_back(n);
    if (std::holds_alternative<KindArrow>(final_kinds[k])) conses.push_back(is_member_int(n, top_numbers) ? -n - 1 : n);
  }
}

// See Note [Final kinds written over the kind variables].
void update_group_infos(const std::vector<GlobalIndex>& group, const std::vector<KindInfoPtr>& cells,
                        int32_t group_props, const std::vector<int32_t>& top_numbers, int32_t next, KindHeap& kind_heap,
                        TypeDefInfos& td_infos) {
  size_t first = 0;
  for (const GlobalIndex& member : group) {
    TypeDefInfo& info = info_at(td_infos, member.gi_module, member.gi_index);
    const size_t arity = info.tdi_kinds.size();
    std::vector<int32_t> args, conses;
    args.reserve(arity);
    determine_type_def_info(std::span<const KindInfoPtr>(cells).subspan(first, arity), info.tdi_kinds, top_numbers,
                            next, kind_heap, args, conses);
    first += arity;
    info.tdi_prop_bits() = group_props | cIsAnalysed;
    info.tdi_arg_var_numbers() = std::move(args);
    info.tdi_cons_var_numbers() = std::move(conses);
  }
}

struct GroupState {
  TypeDefInfos& td_infos;
  TypeVarHeap& th_vars;
  KindHeap& kind_heap;
  ErrorAdmin& error;
  // Room that the analysis of one group fills and the next one reuses: the
  // conditions its right-hand sides record and the kind cells of its
  // members' variables (see Note [Final kinds written over the kind
  // variables]).
  Conditions conds;
  std::vector<KindInfoPtr> cells;
};

// True when the member is abstract.
bool prepare_group_member(const std::vector<CommonDefs>& common_defs, const GlobalIndex& member, GroupState& gs) {
  const CheckedTypeDef& td = type_def_at(common_defs, member.gi_module, member.gi_index);
  TypeDefInfo& info = info_at(gs.td_infos, member.gi_module, member.gi_index);
  int32_t abstract_props = 0;
  bool abstract = false;
  if (const auto* a = std::get_if<AbstractType>(&td.td_rhs)) {
    abstract = true;
    abstract_props = a->properties;
  } else if (const auto* a = std::get_if<AbstractSynType>(&td.td_rhs)) {
    abstract = true;
    abstract_props = a->properties;
  }
  if (!abstract) {
    info.tdi_kinds = new_kinds_of_type_vars(td.td_args, gs.th_vars, gs.kind_heap);
    return false;
  }
  info.tdi_kinds.assign(td.td_args.size(), Kind(KindConst{}));
  info.tdi_prop_bits() = abstract_props | cIsAnalysed;
  info.tdi_arg_var_numbers().clear();
  for (size_t k = 0; k < td.td_args.size(); ++k) info.tdi_arg_var_numbers().push_back(static_cast<int32_t>(k));
  return true;
}

// Note [A group with an abstract member]
// A group that holds an abstract definition is not analysed: its abstract
// members have the kinds and bits they declare. Its other members (only a
// synonym cycle through an abstract synonym can make such a group) are
// settled at once as if they were abstract with no properties: every
// parameter of kind *, bits analysed and nothing else. Left with the kind
// variables of the preparation they would carry cells of this analysis's
// kind heap into the later analyses, which have heaps of their own.
void settle_unanalysed_members(const std::vector<CommonDefs>& common_defs, const std::vector<GlobalIndex>& group,
                               GroupState& gs) {
  for (const GlobalIndex& member : group) {
    TypeDefInfo& info = info_at(gs.td_infos, member.gi_module, member.gi_index);
    if ((info.tdi_prop_bits() & cIsAnalysed) != 0) continue;
    const size_t arity = type_def_at(common_defs, member.gi_module, member.gi_index).td_args.size();
    info.tdi_kinds.assign(arity, Kind(KindConst{}));
    info.tdi_prop_bits() = cIsAnalysed;
    info.tdi_arg_var_numbers().clear();
    for (size_t k = 0; k < arity; ++k) info.tdi_arg_var_numbers().push_back(static_cast<int32_t>(k));
  }
}

bool abstract_coercion_agrees(int32_t declared, int32_t implemented) {
  return (declared & cIsNonCoercible) != 0 || (implemented & cIsNonCoercible) == 0;
}

bool abstract_hyperstrictness_agrees(int32_t declared, int32_t implemented) {
  return (declared & cIsHyperStrict) == 0 || (implemented & cIsHyperStrict) != 0;
}

// The sign check of a type exported abstractly and declared coercible: every
// parameter must occur positively in the implementation.
void check_signs_of_abstract_type(const std::vector<ATypeVar>& args, const std::vector<CommonDefs>& common_defs,
                                  int32_t module, int32_t index, GroupState& gs) {
  const std::vector<SignClassification> tops(args.size(), SignClassification{-1, -1});
  const SignClassification sc = signClassification(index, module, tops, common_defs, gs.th_vars, gs.td_infos);
  if (sc.sc_neg_vect != 0) report_error("signs of abstract type variables should be positive", "", gs.error);
}

void check_abstract_implementations(const std::vector<CommonDefs>& common_defs,
                                    const std::vector<CheckedTypeDef>& main_dcl_type_defs, int32_t group_props,
                                    const std::vector<GlobalIndex>& group, GroupState& gs, int32_t main_dcl_module_n) {
  for (const GlobalIndex& member : group) {
    if (member.gi_module != main_dcl_module_n || member.gi_index < 0 ||
        static_cast<size_t>(member.gi_index) >= main_dcl_type_defs.size())
      continue;
    const CheckedTypeDef& declared = main_dcl_type_defs[static_cast<size_t>(member.gi_index)];
    const auto* a = std::get_if<AbstractType>(&declared.td_rhs);
    if (a == nullptr) continue;
    push_context(declared, gs.error);
    if (!abstract_coercion_agrees(a->properties, group_props))
      report_error("abstract type as defined in the implementation module is not coercible", "", gs.error);
    else if (!abstract_hyperstrictness_agrees(a->properties, group_props))
      report_error("abstract type as defined in the implementation module is not hyperstrict", "", gs.error);
    else if ((a->properties & cIsNonCoercible) == 0)
      check_signs_of_abstract_type(declared.td_args, common_defs, member.gi_module, member.gi_index, gs);
    pop_context(gs.error);
  }
}

void analyse_group_properties(const std::vector<CommonDefs>& common_defs,
                              const std::vector<CheckedTypeDef>& main_dcl_type_defs,
                              const std::vector<GlobalIndex>& group, GroupState& gs, int32_t main_dcl_module_n) {
  bool abstract = false;
  for (const GlobalIndex& member : group) abstract = prepare_group_member(common_defs, member, gs) || abstract;
  if (abstract) {
    // See Note [A group with an abstract member].
    settle_unanalysed_members(common_defs, group, gs);
    return;
  }
  AnalyseState as{gs.td_infos, gs.th_vars, gs.kind_heap, gs.error};
  Conditions& conds = gs.conds;
  conds.con_top_var_binds.clear();
  conds.con_var_binds.clear();
  int32_t group_props = kNoParts;
  for (const GlobalIndex& member : group) group_props = analyse_type_def(common_defs, member, group_props, conds, as);
  final_kinds_of_group(group, gs.kind_heap, gs.td_infos, gs.cells);
  merge_var_binds(conds.con_var_binds, gs.kind_heap);
  // The top variables in the order of the list that puts the newest first,
  // turned round where they lie: nothing reads them after the numbering.
  std::reverse(conds.con_top_var_binds.begin(), conds.con_top_var_binds.end());
  int32_t next = 0;
  const std::vector<int32_t> top_numbers = var_cell_numbers(conds.con_top_var_binds, next, gs.kind_heap);
  update_group_infos(group, gs.cells, group_props, top_numbers, next, gs.kind_heap, gs.td_infos);
  check_abstract_implementations(common_defs, main_dcl_type_defs, group_props, group, gs, main_dcl_module_n);
}

bool is_unique_type(const std::vector<CommonDefs>& common_defs, const AType& type, TypeDefInfos& td_infos,
                    TypeVarHeap& th_vars) {
  if (std::holds_alternative<TA_Unique>(type.at_attribute)) return true;
  const TypeSymbIdent* symb = nullptr;
  const std::vector<AType>* args = nullptr;
  if (const auto* a = std::get_if<TA>(type.at_type)) {
    symb = &a->type_symb;
    args = &a->type_args;
  } else if (const auto* a = std::get_if<TAS>(type.at_type)) {
    symb = &a->type_symb;
    args = &a->type_args;
  } else {
    return false;
  }
  const int32_t m = symb->type_index.glob_module;
  const int32_t i = symb->type_index.glob_object;
  const CheckedTypeDef& td = type_def_at(common_defs, m, i);
  if (std::holds_alternative<TA_Unique>(td.td_lhs_attribute())) return true;
  const std::vector<int32_t> zeros(static_cast<size_t>(std::max(td.td_arity, 0)), 0);
  const int32_t propagating = propClassification(i, m, zeros, common_defs, th_vars, td_infos);
  // Every argument is looked at; only the first 32 can propagate, so their
  // answers are kept as bits.
  uint32_t unique = 0;
  for (size_t k = 0; k < args->size(); ++k)
    if (is_unique_type(common_defs, (*args)[k], td_infos, th_vars) && k < 32) unique |= uint32_t{1} << k;
  return (unique & static_cast<uint32_t>(propagating)) != 0;
}

bool constructor_needs_unique_root(const std::vector<CommonDefs>& common_defs, int32_t module, const DefinedSymbol& c,
                                   TypeDefInfos& td_infos, TypeVarHeap& th_vars) {
  const ConsDef& cd = cons_def_at(common_defs, module, c.ds_index);
  bool needs = false;
  for (const AType& arg : cd.cons_type->st_args) needs = is_unique_type(common_defs, arg, td_infos, th_vars) || needs;
  return needs;
}

bool rhs_needs_unique_root(const TypeRhs& rhs, int32_t module, const std::vector<CommonDefs>& common_defs,
                           TypeDefInfos& td_infos, TypeVarHeap& th_vars) {
  if (const auto* alg = std::get_if<AlgType>(&rhs)) {
    // Only the first constructor is looked at.
    return !alg->constructors.empty() &&
           constructor_needs_unique_root(common_defs, module, alg->constructors.front(), td_infos, th_vars);
  }
  if (const auto* rec = std::get_if<RecordType>(&rhs))
    return constructor_needs_unique_root(common_defs, module, rec->rt_constructor, td_infos, th_vars);
  if (const auto* syn = std::get_if<SynType>(&rhs)) return is_unique_type(common_defs, *syn, td_infos, th_vars);
  return false;
}

// Note [Left root attributes checked with their reads asked for ahead]
// The check of the left root attributes goes over every definition in the
// order of the groups, and reads, each from the one before, the group's
// list of members, the definition's right-hand side, its first
// constructor's list, that constructor, the constructor's type box and its
// argument list: at 1,000,000 lines a chain of waits for main memory per
// definition. The loop asks for each of them some groups ahead, a step
// nearer for each, so that what a step reads has come by the time it is
// asked for; a step keeps what it found for the next one, which does not
// look for it again. The steps follow a group's first member only, nearly
// every group's only one, and skip whatever is not there (the check itself
// reports the inconsistency).

// A group's first member and its first constructor, found by the steps
// that ask for them, for the later steps to read.
struct RootReads {
  const CheckedTypeDef* def = nullptr;
  const ConsDef* constructor = nullptr;
};

const CheckedTypeDef* first_member_if_there(const std::vector<CommonDefs>& common_defs,
                                            const std::vector<GlobalIndex>& group) {
  if (group.empty()) return nullptr;
  const GlobalIndex& member = group.front();
  if (member.gi_module < 0 || static_cast<size_t>(member.gi_module) >= common_defs.size()) return nullptr;
  const std::vector<CheckedTypeDef>& defs = common_defs[static_cast<size_t>(member.gi_module)].com_type_defs;
  if (member.gi_index < 0 || static_cast<size_t>(member.gi_index) >= defs.size()) return nullptr;
  return &defs[static_cast<size_t>(member.gi_index)];
}

const ConsDef* first_constructor_if_there(const std::vector<CommonDefs>& common_defs, int32_t module,
                                          const TypeRhs& rhs) {
  const DefinedSymbol* c = nullptr;
  if (const auto* alg = std::get_if<AlgType>(&rhs)) {
    if (!alg->constructors.empty()) c = &alg->constructors.front();
  } else if (const auto* rec = std::get_if<RecordType>(&rhs)) {
    c = &rec->rt_constructor;
  }
  if (c == nullptr) return nullptr;
  const std::vector<ConsDef>& conses = common_defs[static_cast<size_t>(module)].com_cons_defs;
  if (c->ds_index < 0 || static_cast<size_t>(c->ds_index) >= conses.size()) return nullptr;
  return &conses[static_cast<size_t>(c->ds_index)];
}

void check_left_root_attributes(const std::vector<CommonDefs>& common_defs, const TypeDefGroups& groups,
                                TypeDefInfos& td_infos, TypeVarHeap& th_vars, ErrorAdmin& error) {
  // See Note [Left root attributes checked with their reads asked for ahead]:
  // the steps' distances, furthest first, and what the middle ones found.
  constexpr size_t kMembers = 15;
  constexpr size_t kDefinition = 12;
  constexpr size_t kConstructorList = 9;
  constexpr size_t kConstructor = 6;
  constexpr size_t kTypeBox = 3;
  constexpr size_t kArguments = 1;
  constexpr size_t kRing = 16;
  std::array<RootReads, kRing> found{};
  const size_t n = groups.size();
  for (size_t g = 0; g < n; ++g) {
    if (g + kMembers < n && !groups[g + kMembers].empty()) fetch_ahead(groups[g + kMembers].data());
    if (g + kDefinition < n) {
      RootReads& r = found[(g + kDefinition) % kRing];
      r = RootReads{first_member_if_there(common_defs, groups[g + kDefinition]), nullptr};
      if (r.def != nullptr) {
        fetch_ahead(&r.def->td_rhs);
        fetch_ahead(&r.def->td_attribute);
      }
    }
    if (g + kConstructorList < n)
      if (const CheckedTypeDef* def = found[(g + kConstructorList) % kRing].def)
        if (const auto* alg = std::get_if<AlgType>(&def->td_rhs))
          if (!alg->constructors.empty()) fetch_ahead(alg->constructors.data());
    if (g + kConstructor < n) {
      RootReads& r = found[(g + kConstructor) % kRing];
      if (r.def != nullptr) {
        r.constructor = first_constructor_if_there(common_defs, groups[g + kConstructor].front().gi_module,
                                                   r.def->td_rhs);
        if (r.constructor != nullptr) fetch_ahead(&r.constructor->cons_type);
      }
    }
    if (g + kTypeBox < n)
      if (const ConsDef* c = found[(g + kTypeBox) % kRing].constructor) fetch_ahead(&*c->cons_type);
    if (g + kArguments < n)
      if (const ConsDef* c = found[(g + kArguments) % kRing].constructor)
        if (!c->cons_type->st_args.empty()) fetch_ahead(c->cons_type->st_args.data());
    for (const GlobalIndex& member : groups[g]) {
      const CheckedTypeDef& td = type_def_at(common_defs, member.gi_module, member.gi_index);
      if (std::holds_alternative<TA_Unique>(td.td_lhs_attribute())) continue;
      if (rhs_needs_unique_root(td.td_rhs, member.gi_module, common_defs, td_infos, th_vars))
        report_error_at_position(newPosition(td.td_name, td.td_pos), " left root * attribute expected", error);
    }
  }
}

}  // namespace

void compute_type_definition_properties(const std::vector<CommonDefs>& common_defs, const TypeDefGroups& groups,
                                        const std::vector<CheckedTypeDef>& main_dcl_type_defs, TypeDefInfos& td_infos,
                                        TypeVarHeap& th_vars, ErrorAdmin& error, int32_t main_dcl_module_n) {
  {
    KindHeap kind_heap;
    GroupState gs{td_infos, th_vars, kind_heap, error, {}, {}};
    for (const std::vector<GlobalIndex>& group : groups)
      analyse_group_properties(common_defs, main_dcl_type_defs, group, gs, main_dcl_module_n);
  }
  check_left_root_attributes(common_defs, groups, td_infos, th_vars, error);
}

// ---------------------------------------------------------------------------
// Kinds of classes and contexts

namespace {

struct ClassKindsState {
  const std::vector<CommonDefs>& common_defs;
  ClassKinds& class_kinds;
  AnalyseState& as;
};

std::vector<Kind>& class_kinds_at(ClassKinds& class_kinds, int32_t module, int32_t index) {
  return element(element(class_kinds, module, "analtypes: module index out of range"), index,
                 "analtypes: class index out of range");
}

bool is_kind_cycle_marker(const std::vector<Kind>& kinds) {
  return kinds.size() == 1 && std::holds_alternative<KindCycle>(kinds.front());
}

std::string kinds_text(const std::vector<Kind>& kinds) {
  std::string text = "[";
  for (size_t i = 0; i < kinds.size(); ++i) text += (i == 0 ? "" : ", ") + toString(kinds[i]);
  return text + "]";
}

void determine_kinds_of_class(int32_t module, int32_t index, ClassKindsState& st);

// The classes named by a context are done before the context is checked.
void determine_kinds_of_context_classes(std::span<const TypeContext> contexts, ClassKindsState& st) {
  for (const TypeContext& tc : contexts)
    if (const auto* c = std::get_if<TCClass>(&tc.tc_class))
      determine_kinds_of_class(c->glob_module, c->glob_object.ds_index, st);
}

}  // namespace

namespace {

// One constraint of a context: the class (or generic) and its arguments.
void determine_kinds_of_constraint(const TypeContextClass& tc_class, const std::vector<const Type*>& tc_types,
                                   const ClassKinds& class_kinds, const std::vector<CommonDefs>& common_defs,
                                   AnalyseState& as) {
  if (const auto* c = std::get_if<TCClass>(&tc_class)) {
    const std::vector<Kind>& kinds =
        element(element(class_kinds, c->glob_module, "analtypes: module index out of range"), c->glob_object.ds_index,
                "analtypes: class index out of range");
    if (kinds.size() != tc_types.size())
      internal_error(std::string(c->glob_object.ds_ident.id_name.view()) + " " + kinds_text(kinds) +
                     " determine_kinds_of_type_context");
    for (size_t k = 0; k < kinds.size(); ++k) {
      if (std::holds_alternative<KindConst>(kinds[k])) {
        unify_type_with_star(common_defs, tc_types[k], as);
        continue;
      }
      unify_kind_infos(kind_of_type(common_defs, tc_types[k], as), kindToKindInfo(kinds[k]), as.as_kind_cells,
                       as.as_error);
    }
  } else {
    const auto& g = std::get<TCGeneric>(tc_class);
    if (tc_types.size() != 1)
      internal_error(std::string(g.gtc_generic.glob_object.ds_ident.id_name.view()) +
                     " determine_kinds_of_type_context");
    unify_kind_infos(kind_of_type(common_defs, tc_types.front(), as), kindToKindInfo(g.gtc_kind), as.as_kind_cells,
                     as.as_error);
  }
}

}  // namespace

void determine_kinds_of_type_context(std::span<const TypeContext> contexts, const ClassKinds& class_kinds,
                                     const std::vector<CommonDefs>& common_defs, AnalyseState& as) {
  for (const TypeContext& tc : contexts) determine_kinds_of_constraint(tc.tc_class, tc.tc_types, class_kinds, common_defs, as);
}

namespace {

void determine_kinds_of_member(const ClassDef& cd, const std::vector<Kind>& class_kind_vars, const MemberDef& member,
                               ClassKindsState& st) {
  const SymbolType& type = member.me_type;
  TypeVarHeap& th_vars = st.as.as_var_heap;
  for (const TypeVar& v : type.st_vars) th_vars.writePtr(v.tv_info_ptr, TypeVarInfo(TVI_Empty{}));
  // The class's variables as the member's type names them (its first
  // context's arguments); a member checked before they were recorded names
  // them with the class's own cells.
  bind_type_vars_to_kinds(member.me_list.size() == class_kind_vars.size() ? member.me_list : cd.class_args,
                          class_kind_vars, th_vars);
  for (const TypeVar& v : type.st_vars)
    if (std::holds_alternative<TVI_Empty>(th_vars.readPtr(v.tv_info_ptr)))
      new_kind_of_type_var(v, th_vars, st.as.as_kind_cells);
  unify_atype_with_star(st.common_defs, type.st_result, st.as);
  for (const AType& arg : type.st_args) unify_atype_with_star(st.common_defs, arg, st.as);
  if (type.st_context.empty()) return;
  const std::span<const TypeContext> others = std::span<const TypeContext>(type.st_context.get()).subspan(1);
  // See Note [Classes whose members are being analysed].
  determine_kinds_of_context_classes(others, st);
  determine_kinds_of_type_context(others, st.class_kinds, st.common_defs, st.as);
}

// Note [Classes whose members are being analysed]
// A class's entry in the table of class kinds holds KindCycle while its
// superclasses are visited; meeting that marker again is a cycle between
// classes. Once the superclasses are done, the entry holds the class's
// kind variables until its members have been analysed, and then the final
// kinds. A member's own context may name the class itself (a member that is
// overloaded in another type of the same class), a class not visited yet,
// or a class whose members are being analysed further up; each is then
// checked against that class's kinds as they stand, variables included,
// and a class not visited yet is analysed first, as superclasses are.
void determine_kinds_of_class(int32_t module, int32_t index, ClassKindsState& st) {
  std::vector<Kind>& entry = class_kinds_at(st.class_kinds, module, index);
  const ClassDef& cd = element(element(st.common_defs, module, "analtypes: module index out of range").com_class_defs,
                               index, "analtypes: class index out of range");
  // Made only where a class ends with constant kinds: most calls find the
  // class done already.
  const auto constants = [&cd] {
    return std::vector<Kind>(static_cast<size_t>(std::max(cd.class_arity, 0)), Kind(KindConst{}));
  };
  if (is_kind_cycle_marker(entry)) {
    report_error(cd.class_name, "cyclic dependencies between type classes", st.as.as_error);
    entry = constants();
    return;
  }
  if (!entry.empty() || cd.class_arity <= 0) {
    if (entry.empty()) entry = constants();
    return;
  }
  std::vector<Kind> kind_vars;
  kind_vars.reserve(static_cast<size_t>(cd.class_arity));
  for (int32_t k = 0; k < cd.class_arity; ++k) kind_vars.push_back(KindVar{new_kind_var_cell(st.as.as_kind_cells)});
  push_context(cd.class_name, cd.class_pos, st.as.as_error);
  bind_type_vars_to_kinds(cd.class_args, kind_vars, st.as.as_var_heap);
  entry = {Kind(KindCycle{})};
  determine_kinds_of_context_classes(cd.class_context(), st);
  if (!st.as.as_error.ea_ok) {
    pop_context(st.as.as_error);
    class_kinds_at(st.class_kinds, module, index) = constants();
    return;
  }
  // See Note [Classes whose members are being analysed].
  class_kinds_at(st.class_kinds, module, index) = kind_vars;
  determine_kinds_of_type_context(cd.class_context(), st.class_kinds, st.common_defs, st.as);
  const CommonDefs& defs = st.common_defs[static_cast<size_t>(module)];
  for (const DefinedSymbol& m : cd.class_members)
    determine_kinds_of_member(cd, kind_vars,
                              element(defs.com_member_defs, m.ds_index, "analtypes: member index out of range"), st);
  std::vector<Kind> final_kinds = retrieve_kinds(kind_vars, st.as.as_kind_cells);
  pop_context(st.as.as_error);
  class_kinds_at(st.class_kinds, module, index) = std::move(final_kinds);
}

// Note [Classes fetched ahead]
// The classes are analysed in order, and each reads lists that lie apart
// from its record: its variables, its members' types' variables, and the
// variables' cells. At 1,000,000 lines these are no longer in the cache; the
// loop asks for a class's lists some places ahead and for its variables'
// cells nearer, so that the waits overlap.
void fetch_class_lists_ahead(const ClassDef& cd, const CommonDefs& defs) {
  fetch_ahead(cd.class_args.data());
  for (const DefinedSymbol& m : cd.class_members)
    if (m.ds_index >= 0 && static_cast<size_t>(m.ds_index) < defs.com_member_defs.size())
      fetch_ahead(defs.com_member_defs[static_cast<size_t>(m.ds_index)].me_type.st_vars.data());
}

}  // namespace

ClassKinds infer_kinds_of_classes(const Numbers& used_modules, const std::vector<CommonDefs>& common_defs,
                                  TypeDefInfos& td_infos, TypeVarHeap& th_vars, ErrorAdmin& error) {
  // The analysis starts with its own ok flag, so that only its own errors
  // keep classes from being analysed.
  const bool ok_before = error.ea_ok;
  error.ea_ok = true;
  KindHeap kind_heap;
  AnalyseState as{td_infos, th_vars, kind_heap, error};
  ClassKinds class_kinds(common_defs.size());
  for (size_t m = 0; m < common_defs.size(); ++m)
    if (in_number_set(static_cast<int32_t>(m), used_modules))
      class_kinds[m].resize(common_defs[m].com_class_defs.size());
  ClassKindsState st{common_defs, class_kinds, as};
  // See Note [Classes fetched ahead].
  constexpr size_t kListsAhead = 4;
  constexpr size_t kCellsAhead = 2;
  for (size_t m = 0; m < class_kinds.size(); ++m) {
    const std::vector<ClassDef>& classes = common_defs[m].com_class_defs;
    for (size_t c = 0; c < class_kinds[m].size(); ++c) {
      if (c + kListsAhead < classes.size()) fetch_class_lists_ahead(classes[c + kListsAhead], common_defs[m]);
      if (c + kCellsAhead < classes.size())
        for (const TypeVar& v : classes[c + kCellsAhead].class_args) v.tv_info_ptr.prefetch();
      determine_kinds_of_class(static_cast<int32_t>(m), static_cast<int32_t>(c), st);
    }
  }
  error.ea_ok = ok_before && error.ea_ok;
  return class_kinds;
}

// ---------------------------------------------------------------------------
// Kinds of all definitions, generics and dynamics

int32_t rank_of_kind(const Kind& kind) {
  const auto* a = std::get_if<KindArrow>(&kind);
  if (a == nullptr) return 0;
  int32_t highest = 0;
  for (const Kind& k : a->args) highest = std::max(highest, rank_of_kind(k));
  return highest + 1;
}

namespace {

struct AllKindsState {
  const std::vector<CommonDefs>& common_defs;
  const ClassKinds& class_kinds;
  const ExpressionHeap& expr_heap;
  GenericHeap& generic_heap;
  AnalyseState& as;
};

void unify_with_star(const AType& type, AllKindsState& st) { unify_atype_with_star(st.common_defs, type, st.as); }

void infer_kinds_of_symbol_type(const SymbolType& type, AllKindsState& st) {
  for (const TypeVar& v : type.st_vars) new_kind_of_type_var(v, st.as.as_var_heap, st.as.as_kind_cells);
  unify_with_star(type.st_result, st);
  for (const AType& arg : type.st_args) unify_with_star(arg, st);
  determine_kinds_of_type_context(type.st_context, st.class_kinds, st.common_defs, st.as);
}

void infer_kinds_of_instance(const ClassInstance& instance, AllKindsState& st) {
  for (const TypeVar& v : instance.ins_type.it_vars()) new_kind_of_type_var(v, st.as.as_var_heap, st.as.as_kind_cells);
  push_context(instance.ins_ident, instance.ins_pos, st.as.as_error);
  // The instance's own class applied to its types comes first, then its
  // context, each read where it lies.
  TCClass cls;
  cls.glob_object = instance.ins_class.glob_object;
  cls.glob_module = instance.ins_class.glob_module;
  determine_kinds_of_constraint(TypeContextClass(cls), instance.ins_type.it_types, st.class_kinds, st.common_defs,
                                st.as);
  determine_kinds_of_type_context(instance.ins_type.it_context, st.class_kinds, st.common_defs, st.as);
  pop_context(st.as.as_error);
}

void check_kinds_of_generic_vars(const std::vector<Kind>& kinds, ErrorAdmin& error) {
  for (const Kind& k : kinds)
    if (!(k == kinds.front())) {
      report_error("conflicting kinds: ", "generic variables must have the same kind", error);
      return;
    }
}

void infer_kinds_of_generic(const GenericDef& generic, AllKindsState& st) {
  push_context(generic.gen_ident, generic.gen_pos(), st.as.as_error);
  infer_kinds_of_symbol_type(generic.gen_type, st);
  GenericInfo info = st.generic_heap.readPtr(generic.gen_info_ptr());
  std::vector<Kind> kinds =
      retrieve_kinds_of_type_vars(generic.gen_type.st_vars, st.as.as_var_heap, st.as.as_kind_cells);
  const size_t own = std::min(generic.gen_vars().size(), kinds.size());
  check_kinds_of_generic_vars(std::vector<Kind>(kinds.begin(), kinds.begin() + static_cast<std::ptrdiff_t>(own)),
                              st.as.as_error);
  pop_context(st.as.as_error);
  info.gen_arg_kinds() = std::move(kinds);
  st.generic_heap.writePtr(generic.gen_info_ptr(), std::move(info));
}

void check_rank_of_generic_case(const GenericCaseDef& gc, AllKindsState& st) {
  const auto* symb = std::get_if<TypeConsSymb>(&gc.gc_type_cons);
  if (symb == nullptr) return;
  const Global<int32_t>& index = symb->symb.type_index;
  const std::vector<Kind>& kinds = info_at(st.as.as_type_infos, index.glob_module, index.glob_object).tdi_kinds;
  const Kind kind = kinds.empty() ? Kind(KindConst{}) : Kind(KindArrow{kinds});
  if (rank_of_kind(kind) > 2)
    report_error(toString(kind), "only kinds up to rank-2 supported by generics", st.as.as_error);
}

void check_kinds_of_dynamic_info(const ExprInfo& entry, AllKindsState& st);

void check_kinds_of_dynamic_type(const DynamicType& type, AllKindsState& st) {
  for (const ATypeVar& v : type.dt_quantified_vars) new_kind_of_type_var(v, st.as.as_var_heap, st.as.as_kind_cells);
  for (const TypeVar& v : type.dt_global_vars()) new_kind_of_type_var(v, st.as.as_var_heap, st.as.as_kind_cells);
  unify_with_star(type.dt_type, st);
}

void check_kinds_of_nested_dynamics(const std::vector<ExprInfoPtr>& nested, AllKindsState& st) {
  for (ExprInfoPtr p : nested) check_kinds_of_dynamic_info(st.expr_heap.readPtr(p), st);
}

void check_kinds_of_dynamic_info(const ExprInfo& entry, AllKindsState& st) {
  if (const auto* d = std::get_if<EI_Dynamic>(&entry)) {
    if (d->type) check_kinds_of_dynamic_type(*d->type, st);
    check_kinds_of_nested_dynamics(d->nested, st);
    return;
  }
  // A function the macro grouping did not transform keeps its dynamics as
  // the body check left them: checked, but not yet marked as used.
  if (const auto* d = std::get_if<EI_UnmarkedDynamic>(&entry)) {
    if (d->type) check_kinds_of_dynamic_type(*d->type, st);
    check_kinds_of_nested_dynamics(d->nested, st);
    return;
  }
  if (const auto* d = std::get_if<EI_DynamicTypeWithVars>(&entry)) {
    for (const TypeVar& v : d->vars) new_kind_of_type_var(v, st.as.as_var_heap, st.as.as_kind_cells);
    check_kinds_of_dynamic_type(*d->type, st);
    check_kinds_of_nested_dynamics(d->nested, st);
    return;
  }
  internal_error("analtypes, check_kinds_of_dynamic_info: not the entry of a checked dynamic");
}

void infer_kinds_of_function(const FunDef& fun, AllKindsState& st) {
  // The dynamics of a function are analysed under the current context.
  for (ExprInfoPtr p : fun.fun_info.fi_dynamics) check_kinds_of_dynamic_info(st.expr_heap.readPtr(p), st);
  if (!fun.fun_type) return;
  push_context(fun.fun_symb, fun.fun_pos, st.as.as_error);
  infer_kinds_of_symbol_type(*fun.fun_type, st);
  pop_context(st.as.as_error);
}

// See Note [Function types fetched ahead]. The boxed type of a function
// whose type is held as written is made only when it is read, so such a
// function is asked for as its written record.
const SymbolType* boxed_type_of(const FunDef& fun) {
  if (!fun.fun_type || fun.fun_type.written() != nullptr) return nullptr;
  return &*fun.fun_type;
}

void fetch_type_box_ahead(const FunDef& fun) {
  if (const WrittenSymbolType* w = fun.fun_type.written()) {
    fetch_ahead(w);
    return;
  }
  const SymbolType* type = boxed_type_of(fun);
  if (type == nullptr) return;
  fetch_ahead(type);
  fetch_ahead(reinterpret_cast<const char*>(type) + sizeof(SymbolType) - 1);
}

void fetch_function_ahead(const FunDef& fun) {
  fetch_ahead(&fun.fun_info.fi_dynamics);
  fetch_ahead(&fun.fun_type);
}

void fetch_type_lists_ahead(const FunDef& fun) {
  const SymbolType* type = boxed_type_of(fun);
  if (type == nullptr) return;
  fetch_ahead(type->st_result.at_type);
  if (!type->st_args.empty()) fetch_lines_ahead(type->st_args.data(), type->st_args.size() * sizeof(AType));
  if (!type->st_vars.empty()) fetch_ahead(type->st_vars.data());
}

void fetch_type_nodes_ahead(const FunDef& fun) {
  const SymbolType* type = boxed_type_of(fun);
  if (type == nullptr) return;
  for (const AType& arg : type->st_args) fetch_ahead(arg.at_type);
}

// Note [Function types fetched ahead]
// The kinds of the functions' types are inferred in the order of the
// functions, and each type lies apart from its function: the box of the
// type on the heap, its nodes and its variables' list elsewhere. At
// 1,000,000 lines none of them is in the cache any more, not even the
// functions' own records, and each function waits for main memory a few
// times in a row. The loop asks for the fields it reads of a function's
// record furthest ahead; once they have had time to come, for the box of
// its type; once that box has had time to come, for the result's node and
// the lists it points to (the arguments, the variables); and once the
// argument list has come, for the arguments' nodes, so that the waits
// overlap instead of following one another.
void infer_kinds_of_functions(const std::vector<FunDef>& fun_defs, const IndexRange& range, AllKindsState& st) {
  constexpr int32_t kRecordAhead = 16;
  constexpr int32_t kBoxAhead = 12;
  constexpr int32_t kListsAhead = 8;
  constexpr int32_t kNodesAhead = 4;
  // The functions that can be asked for ahead: those of the range that are
  // there; the loop itself still stops at one that is not.
  const int32_t there = static_cast<int32_t>(std::min<int64_t>(range.ir_to, static_cast<int64_t>(fun_defs.size())));
  for (int32_t f = range.ir_from; f < range.ir_to; ++f) {
    if (f + kRecordAhead < there) fetch_function_ahead(fun_defs[static_cast<size_t>(f + kRecordAhead)]);
    if (f + kBoxAhead < there) fetch_type_box_ahead(fun_defs[static_cast<size_t>(f + kBoxAhead)]);
    if (f + kListsAhead < there) fetch_type_lists_ahead(fun_defs[static_cast<size_t>(f + kListsAhead)]);
    if (f + kNodesAhead < there) fetch_type_nodes_ahead(fun_defs[static_cast<size_t>(f + kNodesAhead)]);
    infer_kinds_of_function(element(fun_defs, f, "analtypes: function index out of range"), st);
  }
}

void infer_kinds_of_common_defs(const CommonDefs& defs, AllKindsState& st) {
  for (const ClassInstance& instance : defs.com_instance_defs) infer_kinds_of_instance(instance, st);
  for (const GenericDef& generic : defs.com_generic_defs) infer_kinds_of_generic(generic, st);
  for (const GenericCaseDef& gc : defs.com_gencase_defs) check_rank_of_generic_case(gc, st);
}

}  // namespace

void infer_kinds_of_all_definitions(const InferKindsContext& context) {
  const std::vector<CommonDefs>& common_defs = context.common_defs;
  const int32_t main_module_index = context.main_module_index;
  const std::vector<OvdModule>& ovd_modules = context.ovd_modules;
  ErrorAdmin& error = context.error;
  KindHeap kind_heap;
  AnalyseState as{context.td_infos, context.th_vars, kind_heap, error};
  AllKindsState st{common_defs, context.class_kinds, context.expr_heap, context.generic_heap, as};
  for (size_t i = 0; i < common_defs.size(); ++i) {
    const auto m = static_cast<int32_t>(i);
    if (!in_number_set(m, context.used_modules)) continue;
    if (m == main_module_index) {
      infer_kinds_of_common_defs(common_defs[i], st);
      for (const IndexRange& range : context.function_ranges) infer_kinds_of_functions(context.fun_defs, range, st);
      continue;
    }
    if (m < context.module_bound) continue;
    infer_kinds_of_common_defs(common_defs[i], st);
    if (i < ovd_modules.size())
      for (const FunType& ft : ovd_modules[i].ovd_functions) {
        push_context(ft.ft_symb, ft.ft_pos, error);
        infer_kinds_of_symbol_type(ft.ft_type, st);
        pop_context(error);
      }
  }
}

}  // namespace ovc
