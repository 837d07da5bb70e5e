#include "check/analtypes.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "core/containers.h"
#include "typesupport/typesupport.h"

namespace ovc {

// ---------------------------------------------------------------------------
// Kind inference core

KindInfo kind_list_to_kind_info(const std::vector<Kind>& kinds) {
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

std::vector<Kind> new_kinds_of_type_vars(const std::vector<ATypeVar>& vars, TypeVarHeap& th_vars,
                                         KindHeap& kind_heap) {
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

KindInfo deref_kind_info(const KindInfo& kind, const KindHeap& kind_heap) {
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

namespace {

void report_kind_conflict(const KindInfo& x, const KindInfo& y, ErrorAdmin& error) {
  report_error("conflicting kinds: ", toString(x) + " and " + toString(y), error);
}

// Step 2 of the unification: k1 is an unbound variable, k2 dereferenced.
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
  const KindInfo k1 = deref_kind_info(k1_in, kind_heap);
  const KindInfo k2 = deref_kind_info(k2_in, kind_heap);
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
    return contains_kind_ptr(p, deref_kind_info(*a->arg, kind_heap), kind_heap) ||
           contains_kind_ptr(p, deref_kind_info(*a->res, kind_heap), kind_heap);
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
  const KindInfo k = deref_kind_info(kind, kind_heap);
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
// them: a pushed position is the head of the list until it is popped.
void push_context(const CheckedTypeDef& td, ErrorAdmin& error) {
  error.ea_positions.insert(error.ea_positions.begin(), newPosition(td.td_name, td.td_pos));
}
[[maybe_unused]] void push_context(const Ident& ident, const Position& pos, ErrorAdmin& error) {
  error.ea_positions.insert(error.ea_positions.begin(), newPosition(ident, pos));
}
void pop_context(ErrorAdmin& error) {
  if (error.ea_positions.empty()) internal_error("analtypes: popErrorAdmin on an empty position list");
  error.ea_positions.erase(error.ea_positions.begin());
}
// "Error ", the given position, ":" and the text; the context is not used.
[[maybe_unused]] void report_error_at_position(const IdentPos& pos, std::string_view text, ErrorAdmin& error) {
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

[[maybe_unused]] const CheckedTypeDef& type_def_at(const std::vector<CommonDefs>& common_defs, int32_t module, int32_t index) {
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

// Pops the stack down to and including d: the group in visiting order, d
// first.
std::vector<GlobalIndex> close_group(const GlobalIndex& d, std::vector<GlobalIndex>& stack) {
  size_t pos = stack.size();
  while (pos > 0) {
    --pos;
    if (stack[pos].gi_module == d.gi_module && stack[pos].gi_index == d.gi_index) break;
  }
  std::vector<GlobalIndex> group(stack.begin() + static_cast<std::ptrdiff_t>(pos), stack.end());
  stack.resize(pos);
  return group;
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
std::vector<GlobalIndex> check_cyclic_synonyms(const std::vector<GlobalIndex>& group, GroupingState& gs) {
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
      const std::vector<GlobalIndex>& used = grouped_def(gs, def).td_used_type_defs();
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
  return std::vector<GlobalIndex>(added.rbegin(), added.rend());
}

void set_group_infos(const std::vector<GlobalIndex>& group, const std::vector<GlobalIndex>& reordered,
                     GroupingState& gs) {
  int32_t position = 0;
  for (const GlobalIndex& member : group) {
    TypeDefInfo& info = info_at(gs.gs_infos, member.gi_module, member.gi_index);
    info.tdi_group_number() = gs.gs_next_group_number;
    info.tdi_position_in_group() = position++;
    info.tdi_group_members() = reordered;
  }
}

// The depth-first visit of Tarjan's algorithm from the root d, with a stack
// of its own. See Note [Synonym cycles inside a group] for what closing a
// group does besides.
void visit_type_def(const GlobalIndex& root, GroupingState& gs) {
  struct Frame {
    GlobalIndex def;
    size_t next;
    int32_t low;
  };
  std::vector<Frame> frames;
  auto push = [&](const GlobalIndex& d) {
    *mark_of(gs, d) = gs.gs_next_number++;
    gs.gs_stack.push_back(d);
    frames.push_back(Frame{d, 0, kClosedMark});
  };
  push(root);
  while (!frames.empty()) {
    const size_t top = frames.size() - 1;
    const GlobalIndex d = frames[top].def;
    const std::vector<GlobalIndex>& used = grouped_def(gs, d).td_used_type_defs();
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
      std::vector<GlobalIndex> group = close_group(d, gs.gs_stack);
      std::vector<GlobalIndex> reordered = check_cyclic_synonyms(group, gs);
      set_group_infos(group, reordered, gs);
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

struct ExpansionState {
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
                                           const TypeAttribute& lhs_attribute, ExpansionState& st) {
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
    auto [ok, type] = substituteType(used.td_lhs_attribute(), lhs_attribute, used.td_args, *args, syn->at_type,
                                     st.heaps, st.arena);
    if (ok) return AType{rhs.at_attribute, type};
  }
  push_context(expanding, st.error);
  report_error(used.td_name, "kind conflict in argument of type synonym", st.error);
  pop_context(st.error);
  return No;
}

// Expands the definition in place; True when it was changed.
bool expand_in_place(CheckedTypeDef& td, ExpansionState& st) {
  const auto* syn = std::get_if<SynType>(&td.td_rhs);
  if (syn == nullptr) return false;
  Optional<AType> expanded = expand_synonym_application(td, *syn, td.td_lhs_attribute(), st);
  if (!expanded) return false;
  td.td_rhs = SynType{*expanded};
  return true;
}

void expand_synonym_def(const GlobalIndex& d, int32_t main_dcl_module_n, ExpansionState& st) {
  CheckedTypeDef& td = st.type_defs[static_cast<size_t>(d.gi_module)][static_cast<size_t>(d.gi_index)];
  if (!expand_in_place(td, st)) return;
  if (d.gi_module == main_dcl_module_n && static_cast<size_t>(d.gi_index) < st.main_dcl_type_defs.size())
    expand_in_place(st.main_dcl_type_defs[static_cast<size_t>(d.gi_index)], st);
}

}  // namespace

// ---------------------------------------------------------------------------
// Grouping and synonym expansion of all type definitions

GroupAndExpandResult group_and_expand_type_defs(const Numbers& used_modules, const CommonDefs& icl_common,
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

  GroupingState gs{{}, {}, {}, 0, 0, {}, {}, error};
  gs.gs_marks.resize(nr_of_modules);
  gs.gs_type_defs.resize(nr_of_modules);
  gs.gs_infos.resize(nr_of_modules);
  std::vector<CheckedTypeDef> main_dcl_type_defs;
  for (size_t m = 0; m < nr_of_modules; ++m) {
    if (!in_number_set(static_cast<int32_t>(m), used_modules)) continue;
    size_t marked = 0;
    if (static_cast<int32_t>(m) == main_dcl_module_n) {
      gs.gs_type_defs[m] = icl_common.com_type_defs;
      main_dcl_type_defs = main_dcl.ovd_common.com_type_defs;
      marked = icl_marks;
    } else {
      const CommonDefs& defs = ovd_modules[m].ovd_common;
      gs.gs_type_defs[m] = defs.com_type_defs;
      marked = defs.com_type_defs.size() - std::min(defs.com_type_defs.size(), defs.com_class_defs.size());
    }
    gs.gs_marks[m].assign(marked, -1);
    gs.gs_infos[m].resize(marked);
  }

  for (size_t m = 0; m < nr_of_modules; ++m)
    for (size_t i = 0; i < gs.gs_marks[m].size(); ++i)
      if (gs.gs_marks[m][i] == -1) visit_type_def(GlobalIndex{static_cast<int32_t>(m), static_cast<int32_t>(i)}, gs);

  if (error.ea_ok) {
    // Newest group first.
    ExpansionState st{gs.gs_type_defs, main_dcl_type_defs, type_heaps, arena, error};
    for (size_t g = gs.gs_groups.size(); g-- > 0;)
      for (const GlobalIndex& member : gs.gs_groups[g]) expand_synonym_def(member, main_dcl_module_n, st);
  }

  GroupAndExpandResult result;
  result.main_common_defs = icl_common;
  if (main_in_use) {
    result.main_common_defs.com_type_defs = std::move(gs.gs_type_defs[static_cast<size_t>(main_dcl_module_n)]);
    gs.gs_type_defs[static_cast<size_t>(main_dcl_module_n)] = std::move(main_dcl_type_defs);
  }
  // See Note [Modules not in use keep their own definitions].
  result.common_defs.reserve(nr_of_modules);
  for (size_t m = 0; m < nr_of_modules; ++m) {
    if (in_number_set(static_cast<int32_t>(m), used_modules))
      ovd_modules[m].ovd_common.com_type_defs = std::move(gs.gs_type_defs[m]);
    result.common_defs.push_back(ovd_modules[m].ovd_common);
  }
  result.groups = std::move(gs.gs_groups);
  result.td_infos = std::move(gs.gs_infos);
  return result;
}

// Note [Modules not in use keep their own definitions]
// The array of CommonDefs that the later analyses index by module number
// has an entry for every module. A module that this compilation does not
// use is never looked at by them, and its entry is its own ovd_common
// rather than a copy of another module's: the front end stores the array's
// entries back into the definition modules it keeps in the cache, so an
// entry borrowed from another module would be a wrong module for the next
// compilation that does use this one.

void compute_type_definition_properties(std::vector<CommonDefs>&, TypeDefInfos&, Heaps&, ErrorAdmin&) {}

void infer_kinds_of_classes(const Numbers&, std::vector<CommonDefs>&, TypeDefInfos&, Heaps&, ErrorAdmin&) {}

void infer_kinds_of_all_definitions(int32_t, const Numbers&, const std::vector<IndexRange>&, std::vector<CommonDefs>&,
                                    std::vector<FunDef>&, const std::vector<OvdModule>&, TypeDefInfos&, Heaps&,
                                    ErrorAdmin&) {}

}  // namespace ovc
