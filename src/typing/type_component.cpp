// Type inference: the typing of one component of mutually recursive
// functions, step by step, and the steps of it that are not requirement
// rules or coercion solving of their own.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>

#include "check/check_definitions.h"
#include "check/check_helpers.h"
#include "core/StdCompare.h"
#include "core/general.h"
#include "platform/memory.h"
#include "typing/attribute_store.h"
#include "typing/refmark.h"
#include "typing/type_records.h"
#include "typing/unitype.h"
#include "typing/variable_chains.h"


namespace ovc {

int32_t start_function_index(const PredefinedSymbols& predef_symbols, int32_t main_module_index) {
  const PredefinedSymbol& start = predef_symbols[PD_Start];
  return start.pds_def != -1 && start.pds_module == main_module_index ? start.pds_def : -1;
}

namespace {

// Note [A small component's tables serve the next]
// Every component makes an attribute store, two vectors of a slot for each
// attribute variable, and a bit set of its type variables; most components
// are one function of a few dozen variables, and making the three anew was
// three allocations a function. So a component empties them when it is
// done and hands their room to the next one, which fills them there. Only
// tables of at most kKeptTableSlots slots are kept: a large component's go
// as before (see Note [A component lets go of its tables before its bodies
// are rewritten]), and what is kept between components stays small.
constexpr size_t kKeptTableSlots = 4096;

// Empties the table, keeping its room only when it is small; whether it
// kept it.
template <class Table>
bool empty_keeping_small_room(Table& table) {
  table.clear();
  if (table.capacity() <= kKeptTableSlots) return true;
  table = Table();
  return false;
}

template <class Table>
void keep_if_small(Table& table, Table& spare) {
  if (empty_keeping_small_room(table)) spare = std::move(table);
}

// Note [A store's slots are made empty, not copied]
// Every component fills the two tables of its attribute store with an
// empty set in each slot. A slot filled as a copy of an empty set asks,
// for its link, whether there is a subtree to copy; made empty in its
// place it is two words written, which the compiler does
// as one loop of stores. The tables come emptied from the spare tables
// or the component before, so they are emptied again only to be sure.
void fill_with_empty_sets(CoercionTrees& table, size_t slots) {
  table.clear();
  table.resize(slots);
}

}  // namespace

Coercions component_coercions(int32_t n) {
  SpareComponentTables none;
  return component_coercions(n, none);
}

Coercions component_coercions(int32_t n, SpareComponentTables& spare) {
  Coercions c;
  c.coer_demanded = std::exchange(spare.sct_demanded, {});
  c.coer_offered = std::exchange(spare.sct_offered, {});
  // See Note [A store's slots are made empty, not copied].
  fill_with_empty_sets(c.coer_demanded, static_cast<size_t>(std::max(n, 2)));
  fill_with_empty_sets(c.coer_offered, static_cast<size_t>(std::max(n, 2)));
  c.coer_offered[1] = CoercionTree(CT_NonUnique{});
  c.coer_demanded[0] = CoercionTree(CT_Unique{});
  return c;
}

BitVector new_marking_bit_set(int32_t n) {
  SpareComponentTables none;
  return new_marking_bit_set(n, none);
}

BitVector new_marking_bit_set(int32_t n, SpareComponentTables& spare) {
  BitVector bits = std::exchange(spare.sct_coercible_vars, {});
  bits.assign(static_cast<size_t>(n / 32 + 1), 0);
  return bits;
}

namespace {

// Note [The tidy-up's environments serve the next component]
// The three environments of a component's tidy-up are small vectors for
// nearly every component (see Note [A small environment is a vector] in
// typesupport/typesupport.h), and three tables made and torn down for
// every component, with a node for every entry met, cost more than the
// lookups; moving kept ones in and out of the spare tables cost about as
// much again. So the tidy-up uses the spare ones where they lie;
// a large component's, which hold the entries it met in hash tables, go
// once its tidy-up is done, as before (see Note [A component lets go of
// its tables before its bodies are rewritten]). They are sized anew
// before they are read, as environments made for the component would be:
// every entry holds the value between uses.
TidyUpEnvironments& take_tidy_up_environments(SpareComponentTables& spare) {
  TidyUpEnvironments& envs = spare.sct_tidy_up_envs;
  envs.type_env.forget();
  envs.attr_env.forget();
  envs.written_attr_env.forget();
  return envs;
}

void keep_tidy_up_environments(SpareComponentTables& spare) {
  TidyUpEnvironments& envs = spare.sct_tidy_up_envs;
  if (!(envs.type_env.small() && envs.attr_env.small() && envs.written_attr_env.small()))
    envs = TidyUpEnvironments();
}

}  // namespace

void keep_small_tables(Coercions& coercions, BitVector& coercible_vars, SpareComponentTables& spare) {
  keep_if_small(coercions.coer_demanded, spare.sct_demanded);
  keep_if_small(coercions.coer_offered, spare.sct_offered);
  keep_if_small(coercible_vars, spare.sct_coercible_vars);
}

namespace {

void reset_component_state(TypeState& ts) {
  // See Note [A component's copies of instances go with it] in
  // type_fresh.cpp.
  if (ts.ts_instance_copies != nullptr) ts.ts_instance_copies->let_go_of_nodes();
  ts.ts_list_of_literals = nullptr;
  ts.ts_next_type_var = 0;
  ts.ts_next_attr_var = 3;
  ts.ts_type_vars_to_check.clear();
  ts.ts_quantification_checks.clear();
  ts.ts_error.ea_ok = true;
}

FunDef& fun_def_at(TypeState& ts, int32_t fi) {
  return at(ts.ts_fun_defs, fi);
}

// See Note [A checked type is read where it lies] in
// typesupport/typesupport.h.
void settle_function_types(const std::vector<int32_t>& members, const ComponentState& state, TypeState& ts) {
  for (int32_t fi : members)
    ts.ts_fun_types.settle(static_cast<size_t>(fi), fun_def_at(ts, fi).fun_type, state.stores_derived_types);
}

FunctionType& fun_type_at(FunctionTypes& fun_types, int32_t fi) {
  if (fi < 0) index_out_of_range();
  return fun_types[static_cast<size_t>(fi)];
}

// The entry of a member, read as an empty one where its component has
// made none, as every entry was before its component.
const FunctionType& fun_type_of(const FunctionTypes& fun_types, int32_t fi) {
  static const FunctionType empty;
  if (fi < 0) index_out_of_range();
  const FunctionType* entry = fun_types.entry(static_cast<size_t>(fi));
  return entry != nullptr ? *entry : empty;
}

}  // namespace

namespace {

// Note [The components' records fetched ahead]
// A component is typed from its members' records, their written types and
// their bodies, made by earlier phases and lying apart from those of the
// component before it. At 1,000,000 lines none of them is in the cache when
// its component comes, and the first look at each (the body's root, the
// case under it and its alternatives, an argument's name and cell, a
// written type's arguments and variables, the type a case matches and its
// constructors) was a wait for memory, one after the other. So the loop
// asks for them ahead, a step at a time as each step's address becomes
// known, a step being four components (two and eight hid less at 1,000,000
// lines):
// - seven steps on, the component's own record;
// - six, the members' records;
// - five, the written type and the body's root and arguments;
// - four, the lists of the type's arguments and variables, the arguments'
//   names and cells, and the root's case;
// - three, the type's arguments, the variables' cells, the case's
//   scrutinee, alternatives and default, the definition of the type it
//   matches and the front of the list of the member's local variables;
// - two, the cells of the case and of a scrutinee variable, the
//   alternatives' values, variables and constructors, the lists of the
//   type's variables and the nodes of the body (Note [A body's nodes lie
//   below its root]);
// - one, the constructors' types, the names and cells of the alternatives'
//   variables, the cases and lets that are values, the cells of the type's
//   variables and the whole list of the local variables;
// - half a step and a quarter of one on, the next two loads below those
//   values: a case's alternatives and default, and their values, as far as
//   offers_known_type in type_requirements.cpp looks. Its first look at
//   the cases below the root (guards, a case under a let) was more than
//   half of the time of a body's requirements at 1,000,000 lines, and the
//   whole steps were all taken by the loads above them. Half a step on
//   also the inequalities and the arguments of the constructors' types,
//   which every case on constructors copies: the count in front of the
//   inequalities was more than half of that copy's time at 1,000,000
//   lines.
// The list of the local variables is read by the reference marking alone,
// late in the component, and nothing before it touches the list: its
// count and its first variables were a third of that step's time at
// 1,000,000 lines.
// Nothing is asked for that typing would not read; members past the first
// few are left alone. The root case and the type it matches are found once
// for a component and kept for the later steps in a small ring: finding
// them anew at every step was a third of the loop's own instructions.
constexpr size_t kMembersFetchedAhead = 4;
constexpr size_t kComponentsAhead = 4;
constexpr size_t kValuesFetchedAhead = 16;
constexpr size_t kBodyBytesFetched = 4096;
template <class T>
void fetch_records_ahead(const T* first, size_t n) {
  if (n != 0) fetch_lines_ahead(first, n * sizeof(T));
}

// The elements of a list and the count in front of them.
template <class T>
void fetch_list_ahead(const CompactVector<T>& list) {
  if (const T* first = list.data()) {
    fetch_ahead(reinterpret_cast<const char*>(first) - 1);
    fetch_ahead(first);
  }
}

// What lies `level` loads below the value e, whose node is level 0, along
// the cases and lets that the first look of the requirements goes through
// (offers_known_type): a case's record is one load below its node, its
// list of alternatives and its default two, its values three; a let's body
// one. No more values are looked at than that look holds.
void fetch_value_level(const Expression* e, int level, size_t& values) {
  if (e == nullptr || values == 0) return;
  --values;
  if (level == 0) {
    fetch_record_ahead(e);
  } else if (const Case* c = get_boxed_if<CaseExpr>(e)) {
    if (level == 1) {
      fetch_record_ahead(c);
      return;
    }
    if (const auto* alg = std::get_if<AlgebraicPatterns>(&c->case_guards)) {
      if (level == 2) fetch_records_ahead(alg->patterns.begin(), alg->patterns.size());
      else
        for (const AlgebraicPattern& alt : alg->patterns) fetch_value_level(alt.ap_expr, level - 3, values);
    } else if (const auto* basic = std::get_if<BasicPatterns>(&c->case_guards)) {
      if (level == 2) fetch_records_ahead(basic->patterns.begin(), basic->patterns.size());
      else
        for (const BasicPattern& alt : basic->patterns) fetch_value_level(alt.bp_expr, level - 3, values);
    }
    if (c->case_default) fetch_value_level(*c->case_default, level - 2, values);
  } else if (const auto* l = std::get_if<Let>(e)) {
    fetch_value_level(l->let_expr, level - 1, values);
  }
}

// The values of a member's root case, `level` loads below their nodes.
void fetch_values_ahead(const Case& c, int level) {
  size_t values = kValuesFetchedAhead;
  if (const auto* alg = std::get_if<AlgebraicPatterns>(&c.case_guards))
    for (const AlgebraicPattern& alt : alg->patterns) fetch_value_level(alt.ap_expr, level, values);
  else if (const auto* basic = std::get_if<BasicPatterns>(&c.case_guards))
    for (const BasicPattern& alt : basic->patterns) fetch_value_level(alt.bp_expr, level, values);
  if (c.case_default) fetch_value_level(*c.case_default, level + 1, values);
}

// The case at the root of a body, null for any other.
const Case* root_case(const FunDef& def) {
  const auto* tb = std::get_if<TransformedBody>(&def.fun_body);
  return tb != nullptr && tb->tb_rhs != nullptr ? get_boxed_if<CaseExpr>(tb->tb_rhs) : nullptr;
}

// The definition of the type a case on constructors matches, null for any
// other case or a type out of range.
const CheckedTypeDef* matched_type(const Case& c, const std::vector<CommonDefs>& defs) {
  const auto* alg = std::get_if<AlgebraicPatterns>(&c.case_guards);
  if (alg == nullptr || alg->type.glob_module < 0 || static_cast<size_t>(alg->type.glob_module) >= defs.size())
    return nullptr;
  const std::vector<CheckedTypeDef>& types = defs[static_cast<size_t>(alg->type.glob_module)].com_type_defs;
  const auto index = static_cast<size_t>(alg->type.glob_object);
  return alg->type.glob_object >= 0 && index < types.size() ? &types[index] : nullptr;
}

// Note [A body's nodes lie below its root]
// The transformation makes the nodes of a body in the module's arena one
// function after the other, the root last, so a body's nodes, the lists
// of their arguments and bindings among them, lie between the root of the
// body made before it and its own root. Components come in about the order
// of their functions, so that earlier root is most often the root of a
// member of the component before, or of another member: the lines between
// the nearest such root below a member's and the member's own are asked
// for: what lies there is the body, which typing walks. A root further below
// than kBodyBytesFetched, or none, asks for nothing: a long body, or one
// made apart. The bodies' cases and their alternatives lie in other
// blocks and are asked for as the other steps find them. At 1,000,000
// lines the lets' requirements took a third less, and the attributes
// stored at variables' cells two fifths less.
//
// The root of a member's body, null for a body of any other kind.
const Expression* body_root(const FunDef& def) {
  const auto* tb = std::get_if<TransformedBody>(&def.fun_body);
  return tb != nullptr ? tb->tb_rhs : nullptr;
}

// What the steps have found of a component's first members.
struct MembersAhead {
  size_t component = SIZE_MAX;
  size_t count = 0;
  bool cases_known = false;
  bool types_known = false;
  std::array<const FunDef*, kMembersFetchedAhead> defs{};
  std::array<const Case*, kMembersFetchedAhead> cases{};
  std::array<const CheckedTypeDef*, kMembersFetchedAhead> types{};
};

class ComponentsAhead {
 public:
  ComponentsAhead(const std::vector<Group>& components, const std::vector<FunDef>& fun_defs,
                  const std::vector<CommonDefs>& defs)
      : components_(components), fun_defs_(fun_defs), defs_(defs) {}

  void fetch(size_t i);

 private:
  // Components a ring's length apart are never in flight at once: the
  // furthest is asked for seven steps on, the nearest one step on.
  static constexpr size_t kRing = 32;
  static_assert(kRing > 7 * kComponentsAhead);

  // Null past the last component. The first components the loop comes to
  // were never seen by the earlier steps, hence the looks on demand.
  MembersAhead* members(size_t c) {
    if (c >= components_.size()) return nullptr;
    MembersAhead& m = ring_[c % kRing];
    if (m.component == c) return &m;
    m.component = c;
    m.count = 0;
    m.cases_known = m.types_known = false;
    for (const int32_t f : components_[c].gr_members) {
      if (m.count == kMembersFetchedAhead) break;
      if (f >= 0 && static_cast<size_t>(f) < fun_defs_.size()) m.defs[m.count++] = &fun_defs_[static_cast<size_t>(f)];
    }
    return &m;
  }
  static void find_cases(MembersAhead& m) {
    if (m.cases_known) return;
    for (size_t k = 0; k < m.count; ++k) m.cases[k] = root_case(*m.defs[k]);
    m.cases_known = true;
  }
  void find_types(MembersAhead& m) const {
    if (m.types_known) return;
    find_cases(m);
    for (size_t k = 0; k < m.count; ++k) m.types[k] = m.cases[k] != nullptr ? matched_type(*m.cases[k], defs_) : nullptr;
    m.types_known = true;
  }
  // See Note [A body's nodes lie below its root].
  void fetch_body_nodes(size_t c, const MembersAhead& m, size_t k) const {
    const char* const root = reinterpret_cast<const char*>(body_root(*m.defs[k]));
    if (root == nullptr) return;
    const char* from = nullptr;
    auto below = [&](const MembersAhead& other) {
      for (size_t j = 0; j < other.count; ++j) {
        const char* r = reinterpret_cast<const char*>(body_root(*other.defs[j]));
        if (r != nullptr && r < root && static_cast<size_t>(root - r) <= kBodyBytesFetched && (from == nullptr || r > from))
          from = r;
      }
    };
    below(m);
    if (c > 0 && ring_[(c - 1) % kRing].component == c - 1) below(ring_[(c - 1) % kRing]);
    if (from != nullptr && root - from > static_cast<ptrdiff_t>(sizeof(Expression)))
      fetch_lines_ahead(from + sizeof(Expression), static_cast<size_t>(root - from) - sizeof(Expression));
  }
  void fetch_constructor_type_lists(MembersAhead& m) const;
  // The constructors of the type a member's root case matches.
  const std::vector<ConsDef>& cons_defs(const MembersAhead& m, size_t k) const {
    const auto& alg = std::get<AlgebraicPatterns>(m.cases[k]->case_guards);
    return defs_[static_cast<size_t>(alg.type.glob_module)].com_cons_defs;
  }

  const std::vector<Group>& components_;
  const std::vector<FunDef>& fun_defs_;
  const std::vector<CommonDefs>& defs_;
  std::array<MembersAhead, kRing> ring_;
};

void ComponentsAhead::fetch(size_t i) {
  if (i + 7 * kComponentsAhead < components_.size()) fetch_record_ahead(&components_[i + 7 * kComponentsAhead]);
  if (MembersAhead* m = members(i + 6 * kComponentsAhead))
    for (size_t k = 0; k < m->count; ++k) fetch_record_ahead(m->defs[k]);
  if (MembersAhead* m = members(i + 5 * kComponentsAhead))
    for (size_t k = 0; k < m->count; ++k) {
      const FunDef& def = *m->defs[k];
      if (const WrittenSymbolType* w = def.fun_type.written())
        fetch_record_ahead(w);
      else if (def.fun_type)
        fetch_record_ahead(&*def.fun_type);
      if (const auto* tb = std::get_if<TransformedBody>(&def.fun_body)) {
        fetch_records_ahead(tb->tb_args.data(), tb->tb_args.size());
        if (tb->tb_rhs != nullptr) fetch_record_ahead(tb->tb_rhs);
      }
    }
  if (MembersAhead* m = members(i + 4 * kComponentsAhead)) {
    find_cases(*m);
    for (size_t k = 0; k < m->count; ++k) {
      const FunDef& def = *m->defs[k];
      // The box's own reading would make the written form's type: only its
      // arguments are asked for.
      if (const WrittenSymbolType* w = def.fun_type.written()) {
        fetch_records_ahead(w->wst_args, w->wst_arity);
        fetch_ahead(w->wst_result.at_type);
      } else if (def.fun_type) {
        const SymbolType& st = *def.fun_type;
        fetch_records_ahead(st.st_args.data(), st.st_args.size());
        fetch_ahead(st.st_result.at_type);
        fetch_list_ahead(st.st_vars);
        fetch_list_ahead(st.st_attr_vars);
      }
      if (const auto* tb = std::get_if<TransformedBody>(&def.fun_body))
        for (const FreeVar& v : tb->tb_args) {
          v.fv_info_ptr.prefetch();
          fetch_ahead(v.fv_name.id_name.stored());
        }
      if (m->cases[k] != nullptr) fetch_record_ahead(m->cases[k]);
    }
  }
  if (MembersAhead* m = members(i + 3 * kComponentsAhead)) {
    find_types(*m);
    for (size_t k = 0; k < m->count; ++k) {
      const FunDef& def = *m->defs[k];
      fetch_list_ahead(def.fun_info.fi_local_vars);
      if (m->types[k] != nullptr) fetch_record_ahead(m->types[k]);
      if (const WrittenSymbolType* w = def.fun_type.written()) {
        for (const AType& a : std::span(w->wst_args, w->wst_arity)) fetch_ahead(a.at_type);
      } else if (def.fun_type) {
        const SymbolType& st = *def.fun_type;
        for (const AType& a : st.st_args) fetch_ahead(a.at_type);
        for (const TypeVar& v : st.st_vars) v.tv_info_ptr.prefetch();
        for (const AttributeVar& v : st.st_attr_vars) v.av_info_ptr.prefetch();
      }
      if (m->cases[k] == nullptr) continue;
      if (m->cases[k]->case_expr != nullptr) fetch_record_ahead(m->cases[k]->case_expr);
      const Case& c = *m->cases[k];
      if (const auto* alg = std::get_if<AlgebraicPatterns>(&c.case_guards))
        fetch_records_ahead(alg->patterns.begin(), alg->patterns.size());
      else if (const auto* basic = std::get_if<BasicPatterns>(&c.case_guards))
        fetch_records_ahead(basic->patterns.begin(), basic->patterns.size());
      if (c.case_default && *c.case_default != nullptr) fetch_record_ahead(*c.case_default);
    }
  }
  if (MembersAhead* m = members(i + 2 * kComponentsAhead)) {
    find_types(*m);
    for (size_t k = 0; k < m->count; ++k) {
      fetch_body_nodes(i + 2 * kComponentsAhead, *m, k);
      if (m->cases[k] == nullptr) continue;
      const Case& c = *m->cases[k];
      if (const auto* v = c.case_expr != nullptr ? std::get_if<Var>(c.case_expr) : nullptr) v->var_expr_ptr.prefetch();
      c.case_info_ptr.prefetch();
      if (const auto* basic = std::get_if<BasicPatterns>(&c.case_guards))
        for (const BasicPattern& alt : basic->patterns)
          if (alt.bp_expr != nullptr) fetch_record_ahead(alt.bp_expr);
      const auto* alg = std::get_if<AlgebraicPatterns>(&c.case_guards);
      if (alg == nullptr) continue;
      const CheckedTypeDef* td = m->types[k];
      if (td != nullptr) {
        fetch_records_ahead(td->td_args.data(), td->td_args.size());
        fetch_list_ahead(td->td_attrs);
      }
      const std::vector<ConsDef>* cons = td != nullptr ? &cons_defs(*m, k) : nullptr;
      for (const AlgebraicPattern& alt : alg->patterns) {
        if (alt.ap_expr != nullptr) fetch_record_ahead(alt.ap_expr);
        fetch_records_ahead(alt.ap_vars.begin(), alt.ap_vars.size());
        const auto index = static_cast<size_t>(alt.ap_symbol.glob_object.ds_index);
        if (cons != nullptr && alt.ap_symbol.glob_object.ds_index >= 0 && index < cons->size())
          fetch_record_ahead(&(*cons)[index]);
      }
    }
  }
  if (MembersAhead* m = members(i + kComponentsAhead)) {
    find_types(*m);
    for (size_t k = 0; k < m->count; ++k) {
      const CompactVector<FreeVar>& locals = m->defs[k]->fun_info.fi_local_vars;
      fetch_records_ahead(locals.data(), locals.size());
      if (m->cases[k] == nullptr) continue;
      const Case& c = *m->cases[k];
      if (const auto* alg = std::get_if<AlgebraicPatterns>(&c.case_guards))
        for (const AlgebraicPattern& alt : alg->patterns) {
          for (const FreeVar& v : alt.ap_vars) {
            v.fv_info_ptr.prefetch();
            fetch_ahead(v.fv_name.id_name.stored());
          }
        }
      fetch_values_ahead(c, 1);
      const CheckedTypeDef* td = m->types[k];
      if (td == nullptr) continue;
      for (const ATypeVar& v : td->td_args) v.atv_variable.tv_info_ptr.prefetch();
      for (const AttributeVar& v : td->td_attrs) v.av_info_ptr.prefetch();
      const std::vector<ConsDef>& cons = cons_defs(*m, k);
      for (const AlgebraicPattern& alt : std::get<AlgebraicPatterns>(m->cases[k]->case_guards).patterns) {
        const auto index = static_cast<size_t>(alt.ap_symbol.glob_object.ds_index);
        if (alt.ap_symbol.glob_object.ds_index >= 0 && index < cons.size())
          fetch_record_ahead(&*cons[index].cons_type);
      }
    }
  }
  // The values of cases below the root, half a step and a quarter of one on.
  for (const int level : {2, 3})
    if (MembersAhead* m = members(i + (level == 2 ? kComponentsAhead / 2 : kComponentsAhead / 4))) {
      find_cases(*m);
      for (size_t k = 0; k < m->count; ++k)
        if (m->cases[k] != nullptr) fetch_values_ahead(*m->cases[k], level);
      if (level == 2) fetch_constructor_type_lists(*m);
    }
}

// The lists of the types of the constructors that members' root cases
// match, whose records were asked for half a step before.
void ComponentsAhead::fetch_constructor_type_lists(MembersAhead& m) const {
  find_types(m);
  for (size_t k = 0; k < m.count; ++k) {
    if (m.types[k] == nullptr) continue;
    const std::vector<ConsDef>& cons = cons_defs(m, k);
    for (const AlgebraicPattern& alt : std::get<AlgebraicPatterns>(m.cases[k]->case_guards).patterns) {
      const auto index = static_cast<size_t>(alt.ap_symbol.glob_object.ds_index);
      if (alt.ap_symbol.glob_object.ds_index < 0 || index >= cons.size()) continue;
      const SymbolType& st = *cons[index].cons_type;
      fetch_list_ahead(st.st_attr_env);
      fetch_records_ahead(st.st_args.data(), st.st_args.size());
    }
  }
}

}  // namespace

void type_all_components(size_t index, const std::vector<Group>& components, const ComponentInput& input,
                         ComponentState& state, Arena& arena) {
  // One list of members for all the components, filled anew for each: a
  // list of its own per component was an allocation per function.
  std::vector<int32_t> members;
  // See Note [The components' records fetched ahead].
  ComponentsAhead ahead(components, state.type_state.ts_fun_defs, input.type_input.ti_common_defs);
  for (size_t i = index; i < components.size(); ++i) {
    ahead.fetch(i);
    members.assign(components[i].gr_members.begin(), components[i].gr_members.end());
    type_component(members, input, state, arena);
  }
}

void type_new_functions(int32_t a, int32_t b, const ComponentInput& input, ComponentState& state, Arena& arena) {
  // See Note [The derived types stored last] in type.cpp.
  const bool stores = std::exchange(state.stores_derived_types, false);
  for (; a < b; ++a) type_component({a}, input, state, arena);
  state.stores_derived_types = stores;
}

// Note [The four tests of a component]
// The steps of a component run in a fixed order and the ok flag is tested
// after four of them only: the initial function types, unification,
// overloading resolution and the tidy-up. What the other steps report is
// caught by the next test, so reference marking, the coercion of the
// requirement groups and the quantification check all run, and report,
// before the component ends in its exit after the tidy-up. Every exit hands
// the next component counters from 0 and from 3, empty lists of variables
// to check and an ok flag set back to True; a failure is carried by
// type_error alone. A component that ends early still gives every member a
// checked type, so that the types can be stored whatever happened.
// Note [A component lets go of its coercions once they are solved]
// The coercions between the types of a component's bodies (two for every
// argument of an application) are held until their groups have been
// unified and turned into attribute coercions, and no step after reads
// them again; so they are let go of there, and the sets of demanded
// attributes once the partition has taken them over, before the partition
// and the tidy-up make their own tables. A body's own list of coercions
// gives its storage back as soon as close_function_requirements has made
// its group. The heap of a list denotation of 100,000 elements then peaks
// at 152 MB instead of 204. The coercions between attributes that the
// instances of symbol types bring (two for every application of a list
// constructor) are read once, into the attribute store, and are let go of
// right after: on a list denotation of a million elements they lay under
// the coercion step and the partition, 16 MB.
//
// Note [A component lets go of its tables before its bodies are rewritten]
// The rewriting of the bodies reads the resolved overloading, the heaps and
// the function types, and none of the tables of the steps before it: the
// substitution, the requirements, the attribute coercions, their partition
// and the environments of the tidy-up, each a slot or more for every type
// or attribute variable of the component. Its walk of a long body takes
// room of its own, so those tables go before it starts, and the peak of a
// long list denotation is no longer the rewriting but the partition.
// Note [The free pages of a large component's coercions go back]
// The coercions of a component are freed piece by piece among blocks that
// stay, and what the partition makes after them is mostly vectors that
// grow past the size of a piece, so the allocator kept the holes, backed,
// through the partition's peak. A component of many coercions gives the
// whole pages of the heap's free blocks back to the system once its
// coercions have gone (a list denotation of 100,000 elements: typing's
// highest resident memory 86.5 MB instead of 94.2); a small one would not
// gain what the walk over the heap costs. The tables it lets go of before
// its bodies are rewritten leave the same holes under the rewriting's own
// memory, and their pages go back too (400,000 elements: typing's highest
// resident memory 278 MB instead of 289). The pages the substitution
// leaves go back too before the partition, whose lists then lie in them
// instead of beside them (1,000,000 elements: 547 MB instead of 551).
constexpr size_t kCoercionsWhosePagesGoBack = size_t{1} << 16;

// Note [Case and let types are tidied through the substitution]
// The requirements write a case's and a let's types in the component's
// temporary variables, and only the tidy-up reads them again, to make them
// final: overloading resolution, reference marking and the coercions read
// cells of other kinds. Substituting them first made every type that holds
// a bound variable anew, only for the tidy-up to make it anew once more.
// So a small component keeps its substitution until its tidy-up, which
// reads the case and let types through it: a variable, or an application
// of a constructor variable, is replaced where the tidy-up meets it, as the
// substitution would have replaced it, and the tidy-up goes on with what
// it was replaced by. The walk meets everything in the order it met the
// substituted types, so the final types and the numbers of their new
// variables are the same. The substitution reads nothing that changes in
// between: its bindings are final once lifted. The instance of a written
// type is read through it the same way, and is left a SpecifiedType
// instead of being substituted into an ExpandedType, unless it has
// contexts: those are compared with the component's as they stand. A
// type that was substituted anyway reads the same through it. A large
// component lets go of its substitution before the partition, whose peak
// it would raise, and substitutes these types first, as before. A
// component that fails leaves them unsubstituted, and nothing reads them
// after a type error.
constexpr size_t kSubstitutionKeptForTheTidyUp = 4096;

namespace {

// See Note [Case and let types are tidied through the substitution].
class SubstitutionBindings final : public TidyUpBindings {
 public:
  explicit SubstitutionBindings(const Substitution& subst) : subst_(subst) {}
  // A variable is substituted as arraySubst substitutes it, by what its
  // chain ends in, substituted, without the walk down to it. A variable
  // that is not bound, as most are not, is itself, and a chain ends at
  // once unless its first step meets another variable.
  const Type* substituted(const Type* type, Arena& arena) const override {
    if (const auto* v = std::get_if<TempV>(type)) {
      const Type* bound = at(subst_, v->number);
      if (bound == nullptr || std::holds_alternative<TE>(*bound)) return type;
      if (std::holds_alternative<TempV>(*bound)) bound = follow_bound_variables(type, subst_);
      return bound == type ? type : arraySubst(bound, subst_, arena).second;
    }
    return arraySubst(type, subst_, arena).second;
  }

 private:
  const Substitution& subst_;
};

// A pool of its own for the lifting of a large component that applies
// nothing overloaded, unless a member holds dynamics: see Note [A large
// component lets go of its lifted bindings before its partition] in
// unitype_coerce.cpp. Out of line, as the few components it serves.
[[gnu::noinline]] std::unique_ptr<InstanceCopies> pool_for_the_lifting(const std::vector<int32_t>& members,
                                                                       TypeState& ts) {
  if (ts.ts_instance_copies == nullptr) return nullptr;
  for (int32_t fi : members)
    if (!fun_def_at(ts, fi).fun_info.fi_dynamics.empty()) return nullptr;
  return std::make_unique<InstanceCopies>();
}

void copy_out_of_lifting(TempSymbolType& tst, InstanceCopies& into) {
  for (AType& t : tst.tst_args) t = copy_out_of_lifting(t, into);
  tst.tst_result = copy_out_of_lifting(tst.tst_result, into);
  for (TypeContext& c : tst.tst_context)
    for (const Type*& t : c.tc_types) t = copy_out_of_lifting(t, into);
}

// What the tidy-up reads of a component that applies nothing overloaded:
// the members' substituted types and their case and let types.
void copy_types_out_of_lifting(const std::vector<int32_t>& members, const std::vector<FunctionRequirements>& reqs,
                               TypeState& ts, InstanceCopies& into) {
  for (int32_t fi : members) {
    FunctionType& ft = fun_type_at(ts.ts_fun_types, fi);
    if (auto* unchecked = std::get_if<UncheckedType>(&ft)) copy_out_of_lifting(unchecked->temp_type, into);
    else if (auto* expanded = std::get_if<ExpandedType>(&ft)) copy_out_of_lifting(expanded->instance.edit(), into);
  }
  for (const FunctionRequirements& fr : reqs)
    for (const ExprInfoPtr& ptr : fr.fr_requirements.req_case_and_let_infos) {
      ExprInfo& info = ts.ts_expr_heap.editPtr(ptr);
      if (auto* c = std::get_if<EI_CaseType>(&info)) {
        CaseType& ct = c->type.edit();
        ct.ct_pattern_type = copy_out_of_lifting(ct.ct_pattern_type, into);
        ct.ct_result_type = copy_out_of_lifting(ct.ct_result_type, into);
        for (std::vector<AType>& cons : ct.ct_cons_types)
          for (AType& arg : cons) arg = copy_out_of_lifting(arg, into);
      } else if (auto* l = std::get_if<EI_LetType>(&info)) {
        for (AType& t : l->types) t = copy_out_of_lifting(t, into);
      } else if (auto* d = std::get_if<EI_DictionaryType>(&info)) {
        d->type = copy_out_of_lifting(d->type, into);
      }
    }
}

// See Note [A large component lifts its bindings where they are read] in
// unitype_coerce.cpp: the bindings the substitution of these types puts in
// are lifted for good first.
void lift_bindings_for_good(const TempSymbolType& tst, DeferredLifting& deferred, InstanceCopies& into) {
  for (const AType& t : tst.tst_args) deferred.lift_bindings_for_good(t.at_type, into);
  deferred.lift_bindings_for_good(tst.tst_result.at_type, into);
  for (const TypeContext& c : tst.tst_context)
    for (const Type* t : c.tc_types) deferred.lift_bindings_for_good(t, into);
}

[[gnu::noinline]] void lift_bindings_of_case_and_let_types(const std::vector<FunctionRequirements>& reqs,
                                                           DeferredLifting& deferred, TypeState& ts) {
  InstanceCopies& into = *ts.ts_instance_copies;
  for (const FunctionRequirements& fr : reqs)
    for (const ExprInfoPtr& ptr : fr.fr_requirements.req_case_and_let_infos) {
      const ExprInfo& info = ts.ts_expr_heap.editPtr(ptr);
      if (const auto* c = std::get_if<EI_CaseType>(&info)) {
        const CaseType& ct = *c->type;
        deferred.lift_bindings_for_good(ct.ct_pattern_type.at_type, into);
        deferred.lift_bindings_for_good(ct.ct_result_type.at_type, into);
        for (const std::vector<AType>& cons : ct.ct_cons_types)
          for (const AType& arg : cons) deferred.lift_bindings_for_good(arg.at_type, into);
      } else if (const auto* l = std::get_if<EI_LetType>(&info)) {
        for (const AType& t : l->types) deferred.lift_bindings_for_good(t.at_type, into);
      }
    }
}

[[gnu::noinline]] void lift_bindings_of_function_types(const std::vector<int32_t>& members,
                                                       DeferredLifting& deferred, TypeState& ts) {
  InstanceCopies& into = *ts.ts_instance_copies;
  for (int32_t fi : members) {
    const FunctionType& ft = fun_type_of(ts.ts_fun_types, fi);
    if (const auto* spec = std::get_if<SpecifiedType>(&ft)) lift_bindings_for_good(*spec->instance, deferred, into);
    else if (const auto* unchecked = std::get_if<UncheckedType>(&ft))
      lift_bindings_for_good(unchecked->temp_type, deferred, into);
  }
}

// The types the tidy-up reads copied out, the lifted nodes go, and the
// pages they leave go back to the system before the partition fills them.
[[gnu::noinline]] void let_go_of_the_lifting(std::unique_ptr<InstanceCopies> lifted,
                                             const std::vector<int32_t>& members,
                                             const std::vector<FunctionRequirements>& reqs, TypeState& ts) {
  copy_types_out_of_lifting(members, reqs, ts, *ts.ts_instance_copies);
  lifted.reset();
  give_back_free_pages();
}

}  // namespace

void type_component(const std::vector<int32_t>& members, const ComponentInput& input, ComponentState& state,
                    Arena& arena) {
  TypeState& ts = state.type_state;
  const TypeInput& ti = input.type_input;
  const std::vector<CommonDefs>& common_defs = ti.ti_common_defs;
  const int32_t start = start_function_index(state.predef_symbols, input.main_module_index);
  auto fail = [&] {
    store_final_function_types(members, ts, arena);
    settle_function_types(members, state, ts);
    state.type_error = true;
    reset_component_state(ts);
  };

  create_initial_function_types(members, start, state.predef_symbols, common_defs, input.predefined_idents, ts, arena);
  if (!ts.ts_error.ea_ok) return fail();

  std::vector<FunctionRequirements> reqs =
      collect_component_requirements(ti, input.predefined_idents, members, ts, arena);
  Substitution subst(static_cast<size_t>(ts.ts_next_type_var), nullptr);
  unify_requirements(ti, reqs, subst, ts.ts_type_heaps, ts.ts_error, arena);
  if (!ts.ts_error.ea_ok) return fail();

  BitVector coercible_vars = new_marking_bit_set(ts.ts_next_type_var, ts.ts_spare_tables);
  mark_type_vars_to_check(ts.ts_type_vars_to_check, coercible_vars, subst);
  // See Note [Case and let types are tidied through the substitution].
  const bool tidied_through_substitution = subst.size() <= kSubstitutionKeptForTheTidyUp;
  // See Note [A component that applies nothing overloaded] in
  // type_loops.cpp: every member has its record, one for each in order.
  const bool nothing_overloaded = applies_nothing_overloaded(reqs);
  // See Note [A large component lets go of its lifted bindings before its
  // partition] in unitype_coerce.cpp.
  std::unique_ptr<InstanceCopies> lifted;
  // See Note [A large component lifts its bindings where they are read]
  // in unitype_coerce.cpp.
  std::unique_ptr<DeferredLifting> deferred;
  if (!tidied_through_substitution && nothing_overloaded) [[unlikely]] {
    lifted = pool_for_the_lifting(members, ts);
    if (lifted != nullptr)
      deferred = DeferredLifting::of(coercible_vars, common_defs, subst, ts.ts_type_heaps, ts.ts_td_infos,
                                     ts.ts_next_attr_var, arena, &ts.ts_first_order);
    if (deferred != nullptr) lifted.reset();
  }
  const int32_t n =
      deferred != nullptr
          ? deferred->next_attr()
          : liftSubstitution(coercible_vars, common_defs, subst, ts.ts_type_heaps, ts.ts_td_infos,
                             ts.ts_next_attr_var, arena, &ts.ts_first_order,
                             lifted != nullptr ? lifted.get() : ts.ts_instance_copies);
  ts.ts_next_attr_var = n;
  // Lifting leaves every binding free of bound variables, so no chain is
  // longer than one step from here on and the shortcuts are never taken
  // again: they go before the attribute store, two slots for every
  // attribute variable, is made (a list denotation of a million elements:
  // 32 MB at typing's peak).
  forget_variable_chains(subst);
  if (deferred != nullptr) [[unlikely]]
    lift_bindings_of_case_and_let_types(reqs, *deferred, ts);
  if (nothing_overloaded && !tidied_through_substitution)
    subst_case_and_let_types_of(reqs, subst, ts.ts_expr_heap, arena);
  const std::vector<OverloadingRecord> records =
      nothing_overloaded ? std::vector<OverloadingRecord>()
                         : prepare_overloading_records(reqs, subst, ts.ts_expr_heap, arena, !tidied_through_substitution);
  // See Note [A component lets go of its coercions once they are solved].
  Coercions coercions = store_with_attribute_coercions(n, reqs, ts.ts_spare_tables);
  coercions.coer_work_lists = &state.coercion_lists;
  OverloadingContext oc{common_defs,        input.main_module_index, input.class_instances,
                        ts.ts_type_heaps,   ts.ts_var_heap,          ts.ts_expr_heap,
                        ts.ts_generic_heap, state.predef_symbols,    state.special_instances,
                        ts.ts_error,        input.ovd_modules,       arena};
  const ResolvedOverloading resolved =
      nothing_overloaded ? ResolvedOverloading() : resolve_overloading(records, coercions, oc);
  if (!ts.ts_error.ea_ok) return fail();

  // See Note [The four tests of a component].
  if (deferred != nullptr) [[unlikely]] {
    const Substitution stand_ins = deferred->observing_stand_ins(arena);
    refmark_component(members, ts.ts_fun_defs, coercions, stand_ins, ts.ts_td_infos, ts.ts_var_heap,
                      ts.ts_expr_heap, ts.ts_error, state.refmark_state);
  } else {
    refmark_component(members, ts.ts_fun_defs, coercions, subst, ts.ts_td_infos, ts.ts_var_heap, ts.ts_expr_heap,
                      ts.ts_error, state.refmark_state);
  }
  AttributeCoercionContext cc{subst,           coercions,          common_defs, coercible_vars,
                              ts.ts_td_infos, ts.ts_type_heaps, arena,       &ts.ts_first_order};
  cc.deferred = deferred.get();
  size_t coercion_count = 0;
  for (const FunctionRequirements& fr : reqs)
    for (const TypeCoercionGroup& g : fr.fr_requirements.req_type_coercion_groups)
      coercion_count += g.tcg_coercions.size();
  // See Note [The coercions of a list of literals are kept by number] in
  // type_literal_lists.cpp.
  if (ts.ts_list_of_literals != nullptr) coercion_count += ts.ts_list_of_literals->size();
  coerce_requirement_groups(reqs, cc, ts.ts_error, ts.ts_list_of_literals.get());
  // See Note [A component lets go of its coercions once they are solved].
  for (FunctionRequirements& fr : reqs) {
    fr.fr_requirements.req_type_coercion_groups = FrontList<TypeCoercionGroup>();
    fr.fr_requirements.req_type_coercions = TypeCoercions();
  }
  // See Note [The free pages of a large component's coercions go back].
  if (coercion_count >= kCoercionsWhosePagesGoBack) give_back_free_pages();
  if (deferred != nullptr) [[unlikely]]
    lift_bindings_of_function_types(members, *deferred, ts);
  substitute_function_types(members, subst, ts.ts_fun_types, arena, tidied_through_substitution);
  deferred.reset();
  // The substitution is read no more, and the partition after it sets the
  // component's peak: the substitution, a slot for every type variable, and
  // the shortcuts of its chains go first, unless the tidy-up reads through
  // it (see Note [Case and let types are tidied through the substitution]).
  if (!tidied_through_substitution) subst = Substitution();
  make_unique_types_unique(common_defs, members, ts.ts_fun_types, coercions);
  // See Note [A large component lets go of its lifted bindings before its
  // partition] in unitype_coerce.cpp.
  if (lifted != nullptr) [[unlikely]]
    let_go_of_the_lifting(std::move(lifted), members, reqs, ts);
  if (coercion_count >= kCoercionsWhosePagesGoBack) give_back_free_pages();
  AttributePartition partition =
      partitionateAttributes(coercions.coer_offered, coercions.coer_demanded, state.coercion_lists);
  // Emptied here and kept, if small, at the component's end.
  empty_keeping_small_room(coercions.coer_demanded);
  check_existential_attributes(ts.ts_quantification_checks, partition, ts.ts_error);
  TidyUpComponent tidy_up{input.list_inferred_types, common_defs, partition, coercions, state.out_file, ts, arena,
                          resolved.ro_contexts};
  // See Note [The tidy-up's environments serve the next component].
  tidy_up.kept_envs = &take_tidy_up_environments(ts.ts_spare_tables);
  const SubstitutionBindings bindings(subst);
  if (tidied_through_substitution) tidy_up.bindings = &bindings;
  tidyUpAndCheckFunctionTypes(members, reqs, resolved.ro_dictionary_pointers, start, tidy_up);
  subst = Substitution();
  if (!ts.ts_error.ea_ok) return fail();
  // See Note [A component lets go of its tables before its bodies are
  // rewritten].
  keep_tidy_up_environments(ts.ts_spare_tables);
  keep_partition_room(partition, state.coercion_lists);
  keep_small_tables(coercions, coercible_vars, ts.ts_spare_tables);
  reqs = std::vector<FunctionRequirements>();
  // See Note [The free pages of a large component's coercions go back].
  if (coercion_count >= kCoercionsWhosePagesGoBack) give_back_free_pages();

  // See Note [A component with no body to rewrite] in
  // overloading_rewrite.cpp.
  const bool unwalked = nothing_overloaded
                            ? leave_members_unwalked(members, ts.ts_fun_defs, ts.ts_fun_types, ts.ts_error)
                            : leave_plain_bodies_unwalked(members, records, ts.ts_fun_defs, ts.ts_fun_types, ts.ts_error);
  if (!unwalked) {
    std::vector<int32_t> without_overloading;
    if (nothing_overloaded) {
      without_overloading = members;
      std::sort(without_overloading.begin(), without_overloading.end());
    } else {
      without_overloading = functions_without_overloading(records);
    }
    const OverloadingTypeCodeInfo tci = rewrite_overloaded_bodies(members, resolved, ts.ts_fun_defs, ts.ts_fun_types,
                                                                  oc, without_overloading);
    state.special_instances.spi_next_type_code_index = tci.tci_next_index;
    state.special_instances.spi_type_code_instances = tci.tci_instances;
    state.special_instances.spi_type_constructors_in_patterns = tci.tci_type_constructors_in_patterns;
  }
  settle_function_types(members, state, ts);
  if (!ts.ts_error.ea_ok) state.type_error = true;
  reset_component_state(ts);
}

// ---------------------------------------------------------------------------
// Steps of a component

namespace {

// A written type with the attributes its type constructors propagate made
// explicit: the new attribute variables follow the written ones, and the
// inequalities that tie them to the arguments' variables follow the
// written inequalities. Whether that is the written type itself: then st
// is left as it was, as nearly every written type gains nothing and is
// read in place (see Note [A checked type is read where it lies] in
// typesupport/typesupport.h).
bool with_propagation_attributes(const SymbolType& written, const std::vector<CommonDefs>& common_defs,
                                 TypeState& ts, Arena& arena, SymbolType& st) {
  PropState ps{ts.ts_type_heaps, ts.ts_td_infos, {}, {}, &ts.ts_error};
  // Everything but the arguments and the result is the written type's. The
  // binding names every field, so a field added to SymbolType stops this
  // from compiling instead of being dropped from the copy.
  const auto& [vars, args, strictness, arity, result, context, attr_vars, attr_env] = written;
  // A part that propagates nothing comes back as the written part itself
  // (Note [An application that propagates nothing is its own copy] in
  // type_propagation.cpp), its attribute and all: the arguments are only
  // gathered from the first one that came out different.
  std::vector<AType> made_args;
  bool args_as_written = true;
  for (size_t i = 0; i < args.size(); ++i) {
    AType made = atype_with_propagation_attributes(common_defs, args[i], ps, arena);
    if (args_as_written) {
      if (same_atype(made, args[i])) continue;
      args_as_written = false;
      made_args.reserve(args.size());
      made_args.assign(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(i));
    }
    made_args.push_back(std::move(made));
  }
  AType made_result = atype_with_propagation_attributes(common_defs, result, ps, arena);
  if (args_as_written && same_atype(made_result, result) && ps.prop_attr_vars.empty() && ps.prop_attr_env.empty())
    return true;
  st.st_vars = vars;
  st.st_args = args_as_written ? args : std::move(made_args);
  st.st_args_strictness = strictness;
  st.st_arity = arity;
  st.st_result = std::move(made_result);
  st.st_context = context;
  st.st_attr_vars = attr_vars;
  st.st_attr_env = attr_env;
  // Nearly every written type gains nothing, and an insertion of nothing
  // still costs a call into the compact vector's general path.
  if (!ps.prop_attr_vars.empty())
    st.st_attr_vars.insert(st.st_attr_vars.end(), ps.prop_attr_vars.rbegin(), ps.prop_attr_vars.rend());
  if (!ps.prop_attr_env.empty())
    st.st_attr_env.insert(st.st_attr_env.end(), ps.prop_attr_env.begin(), ps.prop_attr_env.end());
  return false;
}

}  // namespace

// Note [A function type is replaced in place]
// A function's entry in the pass's table changes kind as typing goes on
// (from a fresh instance to a substituted one to the checked type). An
// entry assigned one kind is first made a whole FunctionType of its own
// and then moved in, through the variant's moving assignment, and that
// temporary is destroyed: two moves of the type and a dispatch on both
// kinds, for every member. The entry is made in its place from the new
// kind instead, which moves the type once. A kind made of parts the old
// kind does not hold is made from those parts and moved into the entry's
// place once, without a FunctionType around it; one made of the old
// kind's own parts is made whole first, as the old kind and its parts go
// when the entry changes kind. The kinds are aggregates, made with braces:
// emplace's parentheses would ask for C++20's parenthesised aggregate
// initialisation, which clang 14 (the fuzzing build) does not have.
//
// Note [A written type's attributed copy goes with typing]
// A function with a written type is typed against a copy of that type with
// the attributes its type constructors propagate made explicit (unless
// that is the written type itself and nothing is lifted: then no copy is
// made, Note [A checked type is read where it lies] in
// typesupport/typesupport.h), and the
// copy became the function's final type in the pass's table, made in the
// module's arena: 1.2 MB at 100,000 lines, under every later phase. Yet
// what the pass hands on of a written type is the written type itself; only
// a local function's type widened by its lifted arguments takes those
// arguments from the final type, and they are made anew by the tidy-up
// (the solved lifted types, or the written type's variables named). The
// copy is read by typing alone (the instances of the function, the tidy-up
// and the comparison with the derived type), so it is made in an arena of
// typing's own (TypeState's ts_typing_arena), which goes when typing ends,
// as the copies of instances do (Note [The copies of an instance go with
// typing] in type_fresh.cpp).
void create_initial_function_types(const std::vector<int32_t>& members, int32_t start_index,
                                   PredefinedSymbols& predef_symbols, const std::vector<CommonDefs>& common_defs,
                                   const PredefinedIdents& idents, TypeState& ts, Arena& arena) {
  for (int32_t fi : members) {
    const FunDef& def = fun_def_at(ts, fi);
    set_error_admin(error_context(def.fun_symb, def.fun_pos), ts.ts_error);
    const int32_t lifted = def.fun_lifted_count();
    // Read in place: typing a component writes heaps and function types,
    // never the function array.
    const std::span<const ExprInfoPtr> dynamics = def.fun_info.fi_dynamics;
    // Nearly every function holds no dynamic and lifts nothing: the walks
    // of its dynamics and the making of its lifted arguments are not entered
    // for nothing.
    if (!dynamics.empty()) reset_dynamic_global_variables(dynamics, ts.ts_type_heaps.th_vars, ts.ts_expr_heap);
    if (def.fun_type) {
      // See Note [A written type's attributed copy goes with typing].
      SymbolType st;
      const bool as_written = with_propagation_attributes(
          *def.fun_type, common_defs, ts, ts.ts_typing_arena != nullptr ? *ts.ts_typing_arena : arena, st);
      // See Note [A checked type is read where it lies] in
      // typesupport/typesupport.h: the entry holds no copy of a written type
      // read in place.
      const bool in_place = as_written && lifted == 0;
      if (in_place) ts.ts_fun_types.will_check_as_written(static_cast<size_t>(fi), *def.fun_type);
      else if (as_written) st = *def.fun_type;
      std::vector<AType> lifted_args;
      if (lifted > 0) lifted_args = prepend_fresh_variables(lifted, {}, ts, arena);
      TempSymbolType instance = freshSymbolType(No, false, in_place ? *def.fun_type : st, common_defs, ts, arena);
      if (!lifted_args.empty())
        instance.tst_args.insert(instance.tst_args.begin(), lifted_args.begin(), lifted_args.end());
      instance.tst_arity += lifted;
      instance.tst_lifted = lifted;
      // See Note [The instances of written types held through one pointer].
      SharedBox<std::vector<AType>> lifted_box;
      if (!lifted_args.empty()) lifted_box = SharedBox<std::vector<AType>>(std::move(lifted_args));
      // See Note [A function type is replaced in place].
      fun_type_at(ts.ts_fun_types, fi)
          .emplace<SpecifiedType>(SpecifiedType{std::move(st), std::move(lifted_box), std::move(instance)});
    } else {
      // Lifting leaves fun_arity the function's own arity; the lifted
      // arguments come in front of it. Only a constant written with =:
      // is shared as a graph, so only its result is non-unique from the
      // start; a function without arguments keeps an attribute variable.
      const int32_t arity = def.fun_arity;
      const bool caf = std::holds_alternative<FK_Caf>(def.fun_kind);
      fun_type_at(ts.ts_fun_types, fi)
          .emplace<UncheckedType>(
              UncheckedType{fresh_temporary_function_type(fi == start_index, caf, arity, lifted, ts, arena)});
    }
    if (!dynamics.empty()) type_dynamics(dynamics, ts, predef_symbols, idents, arena);
  }
}

std::vector<FunctionRequirements> collect_component_requirements(const TypeInput& ti, const PredefinedIdents& idents,
                                                                 const std::vector<int32_t>& members, TypeState& ts,
                                                                 Arena& arena) {
  return requirements_of_component(ti, idents, members, ts, arena);
}

void mark_type_vars_to_check(const std::vector<int32_t>& vars, BitVector& bits, const Substitution& subst) {
  for (int32_t n : vars) {
    const Type* bound = at(subst, n);
    if (bound == nullptr || std::holds_alternative<TE>(*bound)) {
      bitvectSet(n, bits);
    } else if (const auto* v = std::get_if<TempV>(bound)) {
      bitvectSet(v->number, bits);
    }
  }
}

void add_requirement_attribute_coercions(const std::vector<FunctionRequirements>& reqs, Coercions& coercions) {
  for (const FunctionRequirements& fr : reqs)
    for (const AttrCoercion& ac : fr.fr_requirements.req_attr_coercions)
      add_attribute_coercion(ac.ac_offered, ac.ac_demanded, coercions);
}

// Note [A large store is made one side at a time]
// The attribute store is the largest table of a large component, two
// slots of 16 bytes for every attribute variable, and it is made on top of
// everything the requirements hold: the moment it is filled is typing's
// peak for a long list denotation. The attribute coercions of the
// functions (two for every application of a list constructor) are read
// into it once and are let go of right after, so they lay under that
// peak: 8 MB for a list of a million elements. A large store is therefore
// made one side at a time: the demanded side first, from the coercions;
// then the coercions go and their pages are given back; then the offered
// side, read from the demanded side, where x offered to y stands as y in
// the set of x. The sets of the offered side must come out as insertion in
// the coercions' order would make them (their shapes are read, pre-order,
// later on), so this is done only where the offered numbers do not rise
// along the coercions: then walking x downwards inserts into each set of
// the offered side in the order the coercions would. The coercions of a
// list denotation come so; where they do not, the store is made as for a
// small component, whose coercions are few anyway. A marker or a number
// out of the store met on the way stops the program, as when the
// coercions are added one by one; either is a fault of typing itself, and
// only the first stop of several may differ. (A million elements: 480 MB
// instead of 489.)
namespace {

bool offered_numbers_never_rise(const std::vector<FunctionRequirements>& reqs) {
  int32_t last = INT32_MAX;
  for (const FunctionRequirements& fr : reqs)
    for (const AttrCoercion& ac : fr.fr_requirements.req_attr_coercions) {
      if (ac.ac_offered > last) return false;
      last = ac.ac_offered;
    }
  return true;
}

void let_go_of_attribute_coercions(std::vector<FunctionRequirements>& reqs) {
  for (FunctionRequirements& fr : reqs) fr.fr_requirements.req_attr_coercions = FrontList<AttrCoercion>();
}

// See Note [A large store is made one side at a time]. Out of line, so that
// the store of a small component, made coercion by coercion, pays nothing
// for it.
[[gnu::noinline]] Coercions store_made_by_sides(int32_t n, std::vector<FunctionRequirements>& reqs,
                                                 SpareComponentTables& spare) {
  const size_t slots = static_cast<size_t>(std::max(n, 2));
  // What unification and the lifting let go of just before (the shortcuts
  // of the chains, 32 MB for a million elements) lies in free blocks that
  // the demanded side is too large to take, and would stay backed under it.
  give_back_free_pages();
  Coercions c;
  c.coer_demanded = std::exchange(spare.sct_demanded, {});
  fill_with_empty_sets(c.coer_demanded, slots);
  c.coer_demanded[0] = CoercionTree(CT_Unique{});
  for (const FunctionRequirements& fr : reqs)
    for (const AttrCoercion& ac : fr.fr_requirements.req_attr_coercions)
      (void)insert_in_place(ac.ac_demanded, at(c.coer_demanded, ac.ac_offered));
  let_go_of_attribute_coercions(reqs);
  give_back_free_pages();
  c.coer_offered = std::exchange(spare.sct_offered, {});
  fill_with_empty_sets(c.coer_offered, slots);
  c.coer_offered[1] = CoercionTree(CT_NonUnique{});
  std::vector<CT_Sub> todo;
  for (size_t x = slots; x-- > 0;) {
    const CT_Slot& set = c.coer_demanded[x];
    if (!ct_holds<CT_Node>(set)) continue;
    // Most sets of a list denotation hold one key: no walk for them.
    if (!set.has_subtrees()) {
      (void)insert_in_place(static_cast<int32_t>(x), at(c.coer_offered, set.key()));
      continue;
    }
    // Each y names a set of its own, so the order of the walk is free.
    todo.assign(1, CT_Sub(set));
    while (!todo.empty()) {
      const CT_Sub node = todo.back();
      todo.pop_back();
      if (!node.is_node()) continue;
      (void)insert_in_place(static_cast<int32_t>(x), at(c.coer_offered, node.key()));
      todo.push_back(node.left());
      todo.push_back(node.right());
    }
  }
  return c;
}

}  // namespace

Coercions store_with_attribute_coercions(int32_t n, std::vector<FunctionRequirements>& reqs,
                                         SpareComponentTables& spare, int32_t sides_from) {
  if (n < sides_from || !offered_numbers_never_rise(reqs)) {
    Coercions c = component_coercions(n, spare);
    add_requirement_attribute_coercions(reqs, c);
    let_go_of_attribute_coercions(reqs);
    return c;
  }
  return store_made_by_sides(n, reqs, spare);
}

void substitute_function_types(const std::vector<int32_t>& members, const Substitution& subst,
                               FunctionTypes& fun_types, Arena& arena, bool read_through) {
  for (int32_t fi : members) {
    FunctionType& ft = fun_type_at(fun_types, fi);
    if (auto* spec = std::get_if<SpecifiedType>(&ft)) {
      // See Note [Case and let types are tidied through the substitution]:
      // the contexts are compared with the component's as they stand.
      if (read_through && spec->instance->tst_context.empty()) continue;
      TempSymbolType substituted = arraySubst(*spec->instance, subst, arena).second;
      // See Note [A function type is replaced in place]: the new type takes
      // the old one's parts before the old one goes.
      ft.emplace<ExpandedType>(
          ExpandedType{std::move(spec->symbol_type), std::move(substituted), std::move(spec->instance)});
    } else if (auto* unchecked = std::get_if<UncheckedType>(&ft)) {
      subst_in_place(unchecked->temp_type, subst, arena);
    }
  }
}

void make_unique_types_unique(const std::vector<CommonDefs>& common_defs, const std::vector<int32_t>& members,
                              const FunctionTypes& fun_types, Coercions& coercions) {
  for (int32_t fi : members) {
    const FunctionType& ft = fun_type_of(fun_types, fi);
    if (std::holds_alternative<ExpandedType>(ft) || std::holds_alternative<SpecifiedType>(ft)) continue;
    const auto* unchecked = std::get_if<UncheckedType>(&ft);
    if (unchecked == nullptr) rule_does_not_match("<case expression> [line: 0];242411;776", "type");
    // The result, then the arguments, read where they are.
    require_unique_type_attributes(common_defs, std::span<const AType>(&unchecked->temp_type.tst_result, 1), coercions);
    require_unique_type_attributes(common_defs, unchecked->temp_type.tst_args, coercions);
  }
}

void check_existential_attributes(const std::vector<QuantificationCheck>& checks, AttributePartition& partition,
                                  ErrorAdmin& error) {
  for (const auto& [position, attrs] : checks)
    if (!markExistentialAttributes(attrs, partition.ap_groups, partition.ap_group_coercions))
      existentialError(position, error);
}

namespace {

// Note [A written type must survive typing]
// A function with a written type is typed with a fresh instance of that
// type (with the attributes its constructors propagate and the
// inequalities written and propagated). The type derived from the
// instance after unification and the coercions is first checked as every
// derived type is, in the mode for written types, and that check reports
// its own errors: among them those of a Start rule whose written type has
// a context, an argument that is not the World, or more than one argument.
// Only a derived type that passed its check is compared with the instance.
// The written type is the function's type only when the two are
// equivalent: the derived type's type and attribute variables must still
// be variables, each standing for one of the instance's, and every
// attribute inequality the body needs must follow from those of the
// instance. A variable bound to a type, two bound to each other, an
// attribute variable made unique or non-unique by the body, or an
// inequality the written type does not give, mean that the body needs a
// less general type than the one written, and the two types are reported
// as conflicting. Whether the check passed is told by what the check itself
// reported, not by errors that an earlier step of the component left in
// the ok flag, so that those do not hide a conflict.
bool check_solved_instance(const TempSymbolType& instance, bool is_start, const std::vector<ExprInfoPtr>& ptrs,
                           TidyUpComponent& tc, SymbolType& derived) {
  const AttributePartition& partition = tc.partition;
  TypeState& ts = tc.ts;
  TidyUpEnvironments& envs = tc.environments();
  const bool ok_before = ts.ts_error.ea_ok;
  ts.ts_error.ea_ok = true;
  derived = check_derived_symbol_type(is_start, true, instance, tc.contexts, ptrs, partition.ap_group_coercions,
                                      partition.ap_groups, envs.type_env, envs.written_attr_env, ts.ts_type_heaps,
                                      ts.ts_var_heap, ts.ts_expr_heap, ts.ts_error, tc.arena, tc.bindings);
  const bool passed = ts.ts_error.ea_ok;
  ts.ts_error.ea_ok = ok_before && passed;
  return passed;
}

// The derived type's contexts of lifted arguments alone come first; they
// are left out here, before the comparison, since the instance has no
// counterparts for them: the comparison, told of as many contexts as the
// instance has, would leave out as many of the instance's written contexts
// too.
bool equivalent_to_instance(const SymbolType& derived, const TempSymbolType& unsubstituted_instance,
                            int32_t specified_contexts, const std::vector<CommonDefs>& common_defs, TypeState& ts,
                            TidyUpEnvironments& envs) {
  AttributeEnv& attr_env = envs.written_attr_env;
  const size_t lifted_contexts =
      derived.st_context.size() - std::min(derived.st_context.size(), static_cast<size_t>(std::max(specified_contexts, 0)));
  if (lifted_contexts == 0)
    return equivalent_symbol_type(derived, unsubstituted_instance, specified_contexts, common_defs, attr_env,
                                  ts.ts_type_heaps);
  SymbolType compared = derived;
  compared.st_context = std::vector<TypeContext>(derived.st_context.begin() + static_cast<std::ptrdiff_t>(lifted_contexts),
                                                 derived.st_context.end());
  return equivalent_symbol_type(compared, unsubstituted_instance, specified_contexts, common_defs, attr_env,
                                ts.ts_type_heaps);
}

// Note [Lifted arguments of a written type keep their solved types]
// A local function with a written type is lifted with its free variables
// in front of its arguments, and is typed in a component of its own, before
// the function whose variables they are. The written type says nothing of
// the lifted arguments, but the body does: `inner g = t` with `inner :: Int
// -> T` makes t a T. Were the final type to give them fresh variables,
// every call would instantiate them anew and the caller would never learn
// what the body asked of its own variables. So the final type takes the
// lifted arguments' types from the derived type of the solved instance,
// written in the written type's own variables (a variable of the derived
// type stands for the written one at the same place), so that the written
// part stays exactly as written. Variables only the lifted arguments have
// join the type, with the inequalities between them that the body needs,
// and so do the contexts that concern the lifted arguments alone.
// When the two types cannot be laid over each other (a term the laying
// over does not know, such as a quantified type) the lifted arguments get
// fresh variables, as a failed component's do.
struct WrittenNames {
  std::vector<std::pair<TypeVarInfoPtr, const Type*>> types;
  std::vector<std::pair<TypeVarInfoPtr, TypeVar>> cons_vars;
  // No for a variable that stands for different attributes of the
  // written part.
  std::vector<std::pair<AttrVarInfoPtr, Optional<TypeAttribute>>> attrs;
  // Variables of the lifted arguments that the written part lacks.
  std::vector<TypeVar> new_types;
  std::vector<AttributeVar> new_attrs;
};

// What the variable at ptr stands for, or null; changeable through a
// changeable list.
template <class Names, class Ptr>
auto find_name(Names& names, Ptr ptr) -> decltype(&names.front().second) {
  for (auto& [key, value] : names)
    if (key == ptr) return &value;
  return nullptr;
}

bool lay_over_atype(const AType& derived, const AType& written, WrittenNames& names);

bool lay_over_atypes(const std::vector<AType>& derived, const std::vector<AType>& written, WrittenNames& names) {
  if (derived.size() != written.size()) return false;
  for (size_t i = 0; i < derived.size(); ++i)
    if (!lay_over_atype(derived[i], written[i], names)) return false;
  return true;
}

bool lay_over_type(const Type* derived, const Type* written, WrittenNames& names) {
  if (derived == nullptr || written == nullptr) return false;

  if (const auto* v = std::get_if<TV>(derived)) {
    if (const Type* const* seen = find_name(names.types, v->tv_info_ptr)) {
      const auto* s = std::get_if<TV>(*seen);
      const auto* w = std::get_if<TV>(written);
      return s != nullptr && w != nullptr && s->tv_info_ptr == w->tv_info_ptr;
    }
    names.types.emplace_back(v->tv_info_ptr, written);
    return true;
  }
  if (const auto* a = std::get_if<TA>(derived)) {
    const auto* w = std::get_if<TA>(written);
    return w != nullptr && a->type_symb.type_index == w->type_symb.type_index && lay_over_atypes(a->type_args, w->type_args, names);
  }
  if (const auto* a = std::get_if<TAS>(derived)) {
    const auto* w = std::get_if<TAS>(written);
    return w != nullptr && a->type_symb.type_index == w->type_symb.type_index && lay_over_atypes(a->type_args, w->type_args, names);
  }
  if (const auto* f = std::get_if<TFun>(derived)) {
    const auto* w = std::get_if<TFun>(written);
    return w != nullptr && lay_over_atype(f->arg_type, w->arg_type, names) && lay_over_atype(f->res_type, w->res_type, names);
  }
  if (const auto* c = std::get_if<TConsVarApp>(derived)) {
    const auto* w = std::get_if<TConsVarApp>(written);
    if (w == nullptr) return false;
    const auto* dv = std::get_if<CV>(&c->cons_var);
    const auto* wv = std::get_if<CV>(&w->cons_var);
    if (dv == nullptr || wv == nullptr) return false;
    if (const TypeVar* seen = find_name(names.cons_vars, dv->tv_info_ptr)) {
      if (!(seen->tv_info_ptr == wv->tv_info_ptr)) return false;
    } else {
      names.cons_vars.emplace_back(dv->tv_info_ptr, static_cast<const TypeVar&>(*wv));
    }
    return lay_over_atypes(c->type_args, w->type_args, names);
  }
  if (const auto* b = std::get_if<TB>(derived)) {
    const auto* w = std::get_if<TB>(written);
    return w != nullptr && b->basic_type.index() == w->basic_type.index();
  }
  return false;
}

bool lay_over_atype(const AType& derived, const AType& written, WrittenNames& names) {
  if (const auto* v = std::get_if<TA_Var>(&derived.at_attribute)) {
    if (Optional<TypeAttribute>* seen = find_name(names.attrs, v->var().av_info_ptr)) {
      const auto* s = *seen ? std::get_if<TA_Var>(&**seen) : nullptr;
      const auto* w = std::get_if<TA_Var>(&written.at_attribute);
      if (s == nullptr || w == nullptr || !(s->var().av_info_ptr == w->var().av_info_ptr)) *seen = No;
    } else {
      names.attrs.emplace_back(v->var().av_info_ptr, written.at_attribute);
    }
  }
  return lay_over_type(derived.at_type, written.at_type, names);
}

// The type of a lifted argument in the written type's variables; false for
// a term the laying over does not know.
bool in_written_names(const AType& derived, WrittenNames& names, Arena& arena, AType& out);

bool atypes_in_written_names(const std::vector<AType>& derived, WrittenNames& names, Arena& arena,
                             std::vector<AType>& out) {
  out.clear();
  out.reserve(derived.size());
  for (const AType& a : derived) {
    AType t;
    if (!in_written_names(a, names, arena, t)) return false;
    out.push_back(t);
  }
  return true;
}

bool type_in_written_names(const Type* derived, WrittenNames& names, Arena& arena, const Type*& out) {
  if (derived == nullptr) return false;
  if (const auto* v = std::get_if<TV>(derived)) {
    if (const Type* const* seen = find_name(names.types, v->tv_info_ptr)) {
      out = *seen;
    } else {
      names.types.emplace_back(v->tv_info_ptr, derived);
      names.new_types.push_back(*v);
      out = derived;
    }
    return true;
  }
  if (const auto* a = std::get_if<TA>(derived)) {
    TA t{a->type_symb, {}};
    if (!atypes_in_written_names(a->type_args, names, arena, t.type_args)) return false;
    out = arena.make<Type>(std::move(t));
    return true;
  }
  if (const auto* a = std::get_if<TAS>(derived)) {
    TAS t{a->type_symb, {}, a->type_strictness};
    if (!atypes_in_written_names(a->type_args, names, arena, t.type_args)) return false;
    out = arena.make<Type>(std::move(t));
    return true;
  }
  if (const auto* f = std::get_if<TFun>(derived)) {
    TFun t;
    if (!in_written_names(f->arg_type, names, arena, t.arg_type) || !in_written_names(f->res_type, names, arena, t.res_type))
      return false;
    out = arena.make<Type>(std::move(t));
    return true;
  }
  if (const auto* c = std::get_if<TConsVarApp>(derived)) {
    const auto* dv = std::get_if<CV>(&c->cons_var);
    if (dv == nullptr) return false;
    TConsVarApp t{c->cons_var, {}};
    if (const TypeVar* seen = find_name(names.cons_vars, dv->tv_info_ptr)) {
      t.cons_var = ConsVariable(CV{*seen});
    } else {
      names.cons_vars.emplace_back(dv->tv_info_ptr, static_cast<const TypeVar&>(*dv));
      names.new_types.push_back(*dv);
    }
    if (!atypes_in_written_names(c->type_args, names, arena, t.type_args)) return false;
    out = arena.make<Type>(std::move(t));
    return true;
  }
  if (std::holds_alternative<TB>(*derived)) {
    out = derived;
    return true;
  }
  return false;
}

bool in_written_names(const AType& derived, WrittenNames& names, Arena& arena, AType& out) {
  out.at_attribute = derived.at_attribute;
  if (const auto* v = std::get_if<TA_Var>(&derived.at_attribute)) {
    Optional<TypeAttribute>* seen = find_name(names.attrs, v->var().av_info_ptr);
    if (seen != nullptr && *seen) {
      out.at_attribute = **seen;
    } else {
      // A variable of the lifted arguments alone, or one that stands for
      // different attributes of the written part, is the lifted
      // arguments' own.
      if (seen != nullptr) *seen = derived.at_attribute;
      else names.attrs.emplace_back(v->var().av_info_ptr, derived.at_attribute);
      names.new_attrs.push_back(*v);
    }
  }
  return type_in_written_names(derived.at_type, names, arena, out.at_type);
}

// See Note [Lifted arguments of a written type keep their solved types].
bool with_solved_lifted_types(const SymbolType& derived, int32_t lifted, SymbolType& st, Arena& arena) {
  const size_t n = static_cast<size_t>(lifted);
  if (derived.st_args.size() != st.st_args.size() + n) return false;
  WrittenNames names;
  const std::vector<AType> own(derived.st_args.begin() + static_cast<std::ptrdiff_t>(n), derived.st_args.end());
  if (!lay_over_atypes(own, st.st_args, names) || !lay_over_atype(derived.st_result, st.st_result, names)) return false;
  const std::vector<AType> solved(derived.st_args.begin(), derived.st_args.begin() + static_cast<std::ptrdiff_t>(n));
  std::vector<AType> args;
  if (!atypes_in_written_names(solved, names, arena, args)) return false;
  auto is_new = [&](const AttributeVar& v) {
    return std::any_of(names.new_attrs.begin(), names.new_attrs.end(),
                       [&](const AttributeVar& a) { return a.av_info_ptr == v.av_info_ptr; });
  };
  // The attribute a variable of the derived type stands for, when it is a
  // variable.
  auto written_var = [&](const AttributeVar& v) -> Optional<AttributeVar> {
    const Optional<TypeAttribute>* seen = find_name(names.attrs, v.av_info_ptr);
    if (seen == nullptr || !*seen) return No;
    if (const auto* w = std::get_if<TA_Var>(&**seen)) return AttributeVar(*w);
    return No;
  };
  std::vector<AttrInequality> inequalities;
  for (const AttrInequality& ai : derived.st_attr_env) {
    if (!is_new(ai.ai_demanded) && !is_new(ai.ai_offered)) continue;
    const Optional<AttributeVar> demanded = written_var(ai.ai_demanded);
    const Optional<AttributeVar> offered = written_var(ai.ai_offered);
    if (demanded && offered) inequalities.push_back(AttrInequality{*demanded, *offered});
  }
  // See Note [Written contexts meet the component's dictionaries]: the
  // contexts that the tidy-up kept for the lifted arguments alone come
  // first in the derived type, in front of the written ones.
  const size_t written_contexts = st.st_context.size();
  std::vector<TypeContext> contexts;
  for (size_t i = 0; i + written_contexts < derived.st_context.size(); ++i) {
    const TypeContext& lifted_context = derived.st_context[i];
    TypeContext c{lifted_context.tc_class, {}, lifted_context.tc_var};
    for (const Type* t : lifted_context.tc_types) {
      const Type* in_written = nullptr;
      if (!type_in_written_names(t, names, arena, in_written)) return false;
      c.tc_types.push_back(in_written);
    }
    contexts.push_back(std::move(c));
  }
  args.insert(args.end(), st.st_args.begin(), st.st_args.end());
  st.st_args = std::move(args);
  if (!contexts.empty()) {
    contexts.insert(contexts.end(), st.st_context.begin(), st.st_context.end());
    st.st_context = std::move(contexts);
  }
  st.st_arity += lifted;
  st.st_vars.insert(st.st_vars.begin(), names.new_types.begin(), names.new_types.end());
  st.st_attr_vars.insert(st.st_attr_vars.begin(), names.new_attrs.begin(), names.new_attrs.end());
  st.st_attr_env.insert(st.st_attr_env.end(), inequalities.begin(), inequalities.end());
  return true;
}

// Sizes the environments for the component, once for all its members:
// see Note [The tidy-up touches only the entries of its own type]. Every
// entry is TE or TA_None again after a member's tidy-up, so they are only
// made anew when the component's counts differ from their lengths.
void size_environments(const AttributePartition& partition, const TypeState& ts, TidyUpEnvironments& envs) {
  const size_t type_vars = static_cast<size_t>(std::max(ts.ts_next_type_var, 0));
  if (envs.type_env.size() != type_vars) envs.type_env.assign(type_vars, Type(TE{}));
  if (envs.attr_env.size() != partition.ap_groups.size())
    envs.attr_env.assign(partition.ap_groups.size(), TypeAttribute(TA_None{}));
  const size_t written_attrs =
      std::max(partition.ap_groups.size(), static_cast<size_t>(std::max(ts.ts_next_attr_var, 0)));
  if (envs.written_attr_env.size() != written_attrs)
    envs.written_attr_env.assign(written_attrs, TypeAttribute(TA_None{}));
}

// With attributes shown, a listed type is first made final: the
// inequalities its own structure implies go, and a variable that needs no
// name is shown anonymous or not at all. Without attributes nothing of
// that would show.
void list_function_type(File& out, bool attributes, const FunDef& def, const SymbolType& st, AttrVarHeap& th_attrs,
                        Arena& arena) {
  out << def.fun_symb.id_name.view() << " :: ";
  const SymbolType listed = attributes ? make_final_symbol_type(st, th_attrs, arena) : st;
  write_formatted_type(out, Format{listing_properties(attributes), No}, listed,
                       OptionalBeautifulizer(initialTypeVarBeautifulizer()));
  out << "\n";
}

}  // namespace

// Note [Written contexts meet the component's dictionaries]
// Overloading resolution meets a use of a member on a variable type with a
// dictionary variable of its own, one of the component's contexts, and the
// rewriting of the bodies gives a function a dictionary parameter for each
// context of its final type. A derived type keeps the component's contexts
// that concern it, so the two are the same cells. A written type keeps its
// own contexts: the tidy-up of its solved instance ties each written
// context to the equal context of the component (the cell of the written
// one forwards to it), so that the parameter made for the written context
// is the dictionary the body's uses refer to. A local function with a
// written type may also use a free variable of its enclosing function in an
// overloaded way: the context of that use concerns a lifted argument alone,
// which the written type cannot name. The tidy-up keeps such a context, with
// the component's cell, in front of the written ones, and so does the
// final type (see Note [Lifted arguments of a written type keep their
// solved types]): the function gets a parameter for it, and its callers,
// which know the free variable's type, pass the dictionary. A use that
// neither covers finds no parameter and is reported as overloading that
// could not be solved.
namespace {

// A written type st and its solved instance, read through the component's
// bindings when it has them (a substituted instance reads the same through
// them). See Note [A written type must survive typing] and Note [Written
// contexts meet the component's dictionaries]: the tidied instance is also
// the derived type a conflict shows.
// A written type read in place (final null) is left as it is: nothing was
// lifted into it.
void tidy_up_written_type(const TempSymbolType& instance, const TempSymbolType& unsubstituted_instance,
                          const std::vector<ExprInfoPtr>& ptrs, bool is_start, TidyUpComponent& tc,
                          const SymbolType& st, SymbolType* final) {
  TypeState& ts = tc.ts;
  Arena& arena = tc.arena;
  TidyUpEnvironments& envs = tc.environments();
  SymbolType derived;
  size_environments(tc.partition, ts, envs);
  // See Note [A written type compared without its derived type] in
  // typesupport/typesupport.cpp: a written type with no lifted argument
  // keeps its variables as they are named.
  if (!is_start && check_written_symbol_type(instance, unsubstituted_instance, ptrs, tc.partition.ap_group_coercions,
                                             tc.partition.ap_groups, envs.type_env, envs.written_attr_env,
                                             ts.ts_type_heaps, ts.ts_expr_heap, ts.ts_error, arena, tc.bindings))
    return;
  const bool checked = check_solved_instance(instance, is_start, ptrs, tc, derived);
  const bool equivalent = checked && equivalent_to_instance(derived, unsubstituted_instance,
                                                            static_cast<int32_t>(st.st_context.size()),
                                                            tc.common_defs, ts, envs);
  // Both types are shown in their final form, the derived one made final
  // first.
  if (checked && !equivalent) {
    const SymbolType final_derived = make_final_symbol_type(derived, ts.ts_type_heaps.th_attrs, arena);
    const SymbolType final_specified = make_final_symbol_type(st, ts.ts_type_heaps.th_attrs, arena);
    report_type_conflict(final_derived, final_specified, ts.ts_error);
  }
  // See Note [Lifted arguments of a written type keep their solved types].
  const int32_t lifted = instance.tst_lifted;
  if (final == nullptr) return;
  if (!(equivalent && lifted > 0 && with_solved_lifted_types(derived, lifted, *final, arena)))
    name_type_variables(*final, ts.ts_type_heaps, lifted, arena);
}

}  // namespace

void tidy_up_function_type(int32_t fi, const std::vector<ExprInfoPtr>& ptrs, bool is_start, TidyUpComponent& tc) {
  const AttributePartition& partition = tc.partition;
  TypeState& ts = tc.ts;
  Arena& arena = tc.arena;
  TidyUpEnvironments& envs = tc.environments();
  FunctionType& ft = fun_type_at(ts.ts_fun_types, fi);
  const FunDef& def = fun_def_at(ts, fi);
  // Only a derived type is news to the programmer; a written one is not
  // listed.
  const auto* unchecked = std::get_if<UncheckedType>(&ft);
  const bool listed = unchecked != nullptr;
  // The function type is replaced below: a written or checked one's symbol
  // type is taken over, made in its place from the one it moves out of.
  SymbolType st = [&] {
    if (unchecked != nullptr) {
      size_environments(partition, ts, envs);
      // Read in place: the check writes the heaps, never the function types.
      return check_derived_symbol_type(is_start, false, unchecked->temp_type, tc.contexts, ptrs,
                                       partition.ap_group_coercions, partition.ap_groups, envs.type_env, envs.attr_env,
                                       ts.ts_type_heaps, ts.ts_var_heap, ts.ts_expr_heap, ts.ts_error, arena,
                                       tc.bindings);
    }
    if (auto* expanded = std::get_if<ExpandedType>(&ft)) return std::move(expanded->symbol_type);
    if (auto* specified = std::get_if<SpecifiedType>(&ft)) return std::move(specified->symbol_type);
    if (auto* checked = std::get_if<CheckedType>(&ft)) return std::move(checked->symbol_type);
    rule_does_not_match("tidy_up_function_type", "type");
  }();
  // See Note [A checked type is read where it lies] in
  // typesupport/typesupport.h: such a type is checked where it lies, and
  // its entry goes.
  const auto f = static_cast<size_t>(fi);
  const bool in_place = ts.ts_fun_types.checks_as_written(f);
  const SymbolType& written = ts.ts_fun_types.specified(f, st);
  SymbolType* final = in_place ? nullptr : &st;
  if (const auto* expanded = std::get_if<ExpandedType>(&ft)) {
    // The checks read the instances alone.
    tidy_up_written_type(*expanded->instance, *expanded->unsubstituted_instance, ptrs, is_start, tc, written, final);
  } else if (const auto* kept = std::get_if<SpecifiedType>(&ft); kept != nullptr && tc.bindings != nullptr) {
    // See Note [Case and let types are tidied through the substitution]:
    // the instance was left as it was, and is read through the
    // substitution.
    tidy_up_written_type(*kept->instance, *kept->instance, ptrs, is_start, tc, written, final);
  } else if (const auto* specified = std::get_if<SpecifiedType>(&ft); specified != nullptr && !in_place) {
    name_type_variables(st, ts.ts_type_heaps, specified->instance->tst_lifted, arena);
  }
  if (listed && tc.list_inferred_types)
    list_function_type(tc.out_file, *tc.list_inferred_types, def, st, ts.ts_type_heaps.th_attrs, arena);
  if (in_place) return ts.ts_fun_types.checked_as_written(f);
  // See Note [A function type is replaced in place].
  ft.emplace<CheckedType>(CheckedType{std::move(st)});
}

// The types of a member's dictionaries (the cells overloading resolution
// made for it) are tidied with those of its cases and lets, in front of
// them.
void tidyUpAndCheckFunctionTypes(const std::vector<int32_t>& members, const std::vector<FunctionRequirements>& reqs,
                                 const DictionaryPointers& extra, int32_t start_index, TidyUpComponent& tc) {
  const TypeState& ts = tc.ts;
  // The first entry of extra for each function, found once for the whole
  // component rather than by a search per member.
  std::unordered_map<int32_t, const std::vector<ExprInfoPtr>*> dictionaries;
  for (const auto& [k, v] : extra) dictionaries.emplace(k, &v);
  for (size_t k = 0; k < members.size(); ++k) {
    if (k >= reqs.size()) rule_does_not_match("tidyUpAndCheckFunctionTypes", "type");
    const int32_t f = members[k];
    if (f < 0 || static_cast<size_t>(f) >= ts.ts_fun_defs.size()) index_out_of_range();
    const auto found = dictionaries.find(f);
    std::vector<ExprInfoPtr> ptrs = found == dictionaries.end() ? std::vector<ExprInfoPtr>() : *found->second;
    const FrontList<ExprInfoPtr>& own = reqs[k].fr_requirements.req_case_and_let_infos;
    ptrs.insert(ptrs.end(), own.begin(), own.end());
    tidy_up_function_type(f, ptrs, start_index == f, tc);
  }
}

void store_final_function_types(const std::vector<int32_t>& members, TypeState& ts, Arena& arena) {
  for (int32_t fi : members) {
    // A written type checked where it lies has no entry left.
    const auto f = static_cast<size_t>(fi);
    if (fi >= 0 && ts.ts_fun_types.entry(f) == nullptr && ts.ts_fun_types.checked(f) != nullptr) continue;
    FunctionType& ft = fun_type_at(ts.ts_fun_types, fi);
    std::visit(
        [&](const auto& entry) {
          using E = std::decay_t<decltype(entry)>;
          if constexpr (std::is_same_v<E, ExpandedType> || std::is_same_v<E, SpecifiedType>) {
            SymbolType st = ts.ts_fun_types.specified(f, entry.symbol_type);
            name_type_variables(st, ts.ts_type_heaps, entry.instance->tst_lifted, arena);
            ft = CheckedType{std::move(st)};
          } else if constexpr (std::is_same_v<E, UncheckedType>) {
            ft = CheckedType{name_symbol_type_variables(entry.temp_type.tst_arity, ts.ts_type_heaps, arena)};
          } else if constexpr (std::is_same_v<E, EmptyFunctionType>) {
            rule_does_not_match("store_final_function_types", "type");
          }
        },
        FunctionType(ft));
  }
}

}  // namespace ovc
