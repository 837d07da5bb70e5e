#include "transform/trans.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

#include "core/deepstack.h"
#include "core/utilities.h"
#include "transform/classify.h"
#include "transform/functions_ahead.h"
#include "transform/partition.h"
#include "transform/trans_private.h"
#include "transform/transform.h"
#include "typesupport/typesupport.h"

namespace ovc {

// Note [The fusion state by reference]
// The arrays and heaps the pass threads are the caller's, held by
// reference in TransformInfo; what lives for one call only (the instance
// trees, the function heap, the generated functions) is held by value.

namespace {

// A leaf (a basic type, a variable) holds nothing to expand, and most of the
// types met are leaves: they are answered before the walk's step onto the
// stack.
bool holds_nothing_to_expand(const Type& t) {
  return !std::holds_alternative<TA>(t) && !std::holds_alternative<TAS>(t) && !std::holds_alternative<TFun>(t) &&
         !std::holds_alternative<TConsVarApp>(t) && !std::holds_alternative<TFA>(t);
}

bool holds_leaves_only(const std::vector<AType>& types) {
  return std::all_of(types.begin(), types.end(), [](const AType& t) { return holds_nothing_to_expand(*t.at_type); });
}

// See Note [An unchanged list of types is not copied].
std::pair<bool, std::vector<AType>> expand_changed_atype_list(int32_t flags,
                                                              std::span<const CommonDefs* const> common_defs,
                                                              const std::vector<AType>& types, ExpandTypeState& state,
                                                              Arena& arena);

// What the driver knows of the classification the first analysis made:
// the group it classified each function of the array in (-1 for none),
// whether a re-analysis has changed the function's classes since, and the
// bodies of the group being transformed as the walk found them. See
// Note [A group left as the first analysis classified it].
struct FirstClassification {
  std::vector<int32_t> group_of;
  std::vector<uint8_t> reclassified;
  std::vector<const Expression*> bodies;
};

// Note [Each group analysed as the transformation reaches it]
// Without fusion the first analysis is made one group at a time, each
// group just before the pass transforms it, rather than all of them before
// the pass begins: a group's bodies, the cells of its variables and its
// classes are then read by the analysis, the walk and the regrouping while
// they are still in the cache, where at a million lines each of the three
// read them from memory. What the pass reads is what it read when every
// group was analysed first:
//  - The analysis of a group reads its members' bodies, the cells of their
//    variables (each written before it is read) and the classes of the
//    functions they call. The pass writes no body, cell or classes of a
//    group it has not reached: a walk rewrites its own group's bodies,
//    makes functions of its own, and copies only the bodies of functions
//    its group calls.
//  - The classes of a group the pass has reached are those the first
//    analysis gave it until a re-analysis writes them, and without fusion
//    nothing else does (Note [The producer test without fusion]). So
//    before the first re-analysis every group not yet analysed is
//    analysed, in order, and gets the classes it got before.
//  - A walk reads the classes of the functions its group's bodies call,
//    and of those the bodies it copies call. So while groups are left to
//    analyse, the search of calls looks at a group's bodies before they
//    are walked: a call of a function of a later group or of none (a call
//    missing from those the groups were made from), or a node the search
//    stops at, has every group analysed first. A body copied is one of an
//    earlier group as its walk left it, whose calls the regrouping found
//    in that group or earlier ones, or its group would not have been kept
//    (Note [A group left as the first analysis classified it]) and every
//    group would have been analysed before its re-analysis.
//  - The search before the walk finds the calls the regrouping's search
//    finds in the same body, so a regrouping of that function alone takes
//    them rather than walking the body again (SearchRoom in partition.h).
// Without fusion the analysis marks no case, so no mark is read, or
// tidied up, out of its order.
//
// The groups of the first analysis not yet analysed, from next on. See
// Note [Each group analysed as the transformation reaches it].
struct DeferredAnalysis {
  GroupByGroupAnalysis* analysis = nullptr;  // null with every group analysed first
  const std::vector<Group>& groups;
  size_t next = 0;

  bool pending() const { return analysis != nullptr && next < groups.size(); }
  void through(size_t g) {
    for (; pending() && next <= g; ++next) analysis->analyse(groups, next);
  }
  void all() { through(groups.size()); }
};

// The part of the pass's context the group driver hands to every group.
struct GroupDriver {
  const TransformGroupsContext& context;
  TransformInfo& ti;
  ExpandTypeState& types;
  const CommonDefsOfModules common_defs;
  // The room of the counts of the regroupings, kept for all of them, and
  // the list of the functions each regrouping is given: it is read only
  // while its regrouping runs.
  WalkRoom& count_room;
  std::vector<int32_t>& regrouped;
  // The lists of every re-analysis, kept from one to the next.
  ConsumerAnalysisLists& analysis_lists;
  // The locals each regrouping's count vouched for, read by the
  // re-analysis that follows it.
  std::vector<std::pair<int32_t, int32_t>>& used_locals;
  // See Note [The room of the search kept from one regrouping to the next]
  // in partition.h.
  SearchRoom& search_room;
  // The body each regrouping's count left, by function number, null where
  // the count did not vouch for it. See Note [A body counted since it last
  // changed] in partition.cpp.
  std::vector<const Expression*>& counted_bodies;
  // See Note [A group left as the first analysis classified it].
  FirstClassification& first;
  // The members of the group last regrouped whose bodies hold a node the
  // producer test stops at. See Note [The producer test passed over for a
  // body calling out of its group] in trans_producers.cpp.
  std::vector<int32_t>& producer_stops;
  // See Note [Each group analysed as the transformation reaches it].
  DeferredAnalysis& deferred;
  // The functions of the groups' loop fetched ahead of fusion's walk; null
  // without fusion. See Note [The bodies of fusion's walk fetched ahead].
  FunctionsAhead* walk_ahead;
};

// Whether every function of the module the members' bodies call lies in
// group g or an earlier one, as the search of calls finds them; the calls
// of the last member are left in the search room for its regrouping. See
// Note [Each group analysed as the transformation reaches it].
bool calls_stay_behind(const GroupMembers& members, size_t g, const GroupDriver& d) {
  const std::vector<int32_t>& group_of = d.first.group_of;
  std::vector<FunctionCall>& found = d.search_room.sr_found;
  for (int32_t f : members) {
    const FunDef& fd = at(d.ti.ti_fun_defs, f);
    if (!try_calls_into(found, fd.fun_body, FindCallsInfo{d.context.tg_main_module, 0, 0, f})) return false;
    for (const FunctionCall& call : found) {
      const auto* c = std::get_if<FunCall>(&call);
      if (c == nullptr) continue;
      if (c->index < 0 || static_cast<size_t>(c->index) >= group_of.size()) return false;
      const int32_t callee_group = group_of[static_cast<size_t>(c->index)];
      if (callee_group < 0 || callee_group > static_cast<int32_t>(g)) return false;
    }
    d.search_room.sr_found_of = f;
    d.search_room.sr_found_in = std::get<TransformedBody>(fd.fun_body).tb_rhs;
  }
  return true;
}

// The bodies the regrouping just counted, over what earlier regroupings
// recorded for the same functions.
void record_counted_bodies(const GroupDriver& d) {
  const TransformInfo& ti = d.ti;
  for (const auto& [f, locals] : d.used_locals) {
    if (f < 0) continue;
    const size_t at = static_cast<size_t>(f);
    if (at >= d.counted_bodies.size()) d.counted_bodies.resize(at + 1, nullptr);
    const FunDef& fd = fun_def_of_number(f, ti.ti_fun_defs, ti.ti_new_functions, ti.ti_fun_heap);
    const auto* body = std::get_if<TransformedBody>(&fd.fun_body);
    d.counted_bodies[at] = locals >= 0 && body != nullptr ? body->tb_rhs : nullptr;
  }
}

[[noreturn]] void argument_list_stop(std::string_view text) { internal_error_on_stderr(text); }

// Each argument variable of the member gets its declared type as fusion's
// extension, so that the walk finds the types of the arguments.
void store_argument_types(const std::vector<FreeVar>& args, const std::vector<AType>& types, VarHeap& var_heap) {
  if (args.size() > types.size()) argument_list_stop("fold_st2: first argument list contains more elements");
  if (args.size() < types.size()) argument_list_stop("fold_st2: second argument list contains more elements");
  for (size_t i = args.size(); i-- > 0;) store_var_type(args[i].fv_info_ptr, types[i], var_heap);
}

void transform_member_function(int32_t f, const GroupDriver& d) {
  TransformInfo& ti = d.ti;
  const FunDefAndSymbol found = fun_def_and_symbol_of_index(f, ti.ti_fun_defs, ti.ti_new_functions, ti.ti_fun_heap,
                                                            d.context.tg_main_module, ti.ti_arena);
  const FunDef& fd = *found.fun_def;
  const auto* body = std::get_if<TransformedBody>(&fd.fun_body);
  if (body == nullptr || !fd.fun_type) selector_does_not_match();
  store_argument_types(body->tb_args, fd.fun_type->st_args, ti.ti_var_heap);
  const SymbIdent symbol{fd.fun_symb, found.kind};
  const bool in_array = f < static_cast<int32_t>(ti.ti_fun_defs.size());
  // A generated one's arguments are read before the walk, which may write
  // the cells of generated functions. See Note [The arguments of the
  // context are a view] in trans_private.h.
  std::vector<FreeVar> generated_args;
  if (!in_array) generated_args = body->tb_args;
  const ReadOnlyTI ro{d.context.tg_imported_funs,
                      d.context.tg_common_defs,
                      root_case_mode_of(body->tb_rhs),
                      symbol,
                      symbol,
                      in_array ? std::span<const FreeVar>(body->tb_args) : std::span<const FreeVar>(generated_args),
                      -1,
                      -1,
                      symbol,
                      d.context.tg_main_module,
                      d.context.tg_fusion,
                      d.context.tg_list_module};
  const Expression* old_rhs = body->tb_rhs;
  // A function of the array gets its new right-hand side in place: the
  // walk generates functions into the function heap only, so the array
  // neither grows nor moves, and nothing but this function writes the
  // bodies of its functions.
  if (in_array) {
    const Expression* rhs = transform(old_rhs, ro, ti);
    if (rhs != old_rhs) std::get<TransformedBody>(at(ti.ti_fun_defs, f).fun_body).tb_rhs = rhs;
    return;
  }
  // A generated one is stored back whole.
  const Expression* rhs = transform(old_rhs, ro, ti);
  if (rhs == old_rhs) return;
  generated_function_in_place(ti.ti_fun_heap, find_generated_function(ti.ti_new_functions, f, ti.ti_fun_heap))
      .gf_fun_def.fun_body = FunctionBody(TransformedBody{std::move(generated_args), rhs});
}

SymbolType with_expanded_parts(const SymbolType& st, std::vector<AType> args, const AType& result,
                               std::span<const CommonDefs* const> common_defs, Arena& arena);
std::pair<bool, std::vector<AType>> expand_changed_atype_list(int32_t flags,
                                                              std::span<const CommonDefs* const> common_defs,
                                                              const std::vector<AType>& types, ExpandTypeState& state,
                                                              Arena& arena);

// Note [Member types expanded twice]
// Before a group is transformed its members' types have their synonyms
// expanded and their class contexts turned into leading dictionary
// arguments, abstract synonyms kept. A member whose type changed there, or
// in which an abstract synonym was kept, is listed, and the listed types
// are expanded again when every group is done, abstract synonyms too. The
// expansions of a member's type take bit value 1 (the right-hand sides'
// attributes mapped) unless bit value 2 of its property bits is set.
// Generated functions are not converted before they are transformed; their
// types are expanded when they are added to their groups.
//
// The context is made explicit whether or not a synonym changed; a type
// with no synonym, no context and its arity as its arguments comes out as
// it went in, and keeps its box. Nearly every member's type is such a
// type, so its parts are expanded first (the same expansions, in the same
// order, as those of the whole type) and the new type is made only when
// one of them changed: the copy of every unchanged type was made only to
// be dropped.
void convert_member_type(int32_t f, const GroupDriver& d, std::vector<int32_t>& changed_types) {
  FunDef& fd = at(d.ti.ti_fun_defs, f);
  if (!fd.fun_type) selector_does_not_match();
  const int32_t flags = (fd.fun_info.fi_property_bits() & 2) == 0 ? kExpandRhsAttributes : 0;
  d.types.ets_abstract_synonym_met = false;
  const SymbolType& old = *fd.fun_type;
  bool changed = false;
  if (old.st_context.empty() && old.st_arity == static_cast<int32_t>(old.st_args.size())) {
    auto [args_changed, args] = expand_changed_atype_list(flags, d.common_defs, old.st_args, d.types, d.ti.ti_arena);
    auto [result_changed, result] = expand_atype(flags, d.common_defs, old.st_result, d.types, d.ti.ti_arena);
    changed = args_changed || result_changed;
    if (changed) {
      fd.fun_type = SymbolTypeBox(
          with_expanded_parts(old, args_changed ? std::move(args) : old.st_args, result, d.common_defs, d.ti.ti_arena));
    }
  } else {
    auto [type_changed, st] = expand_symbol_type(flags, d.common_defs, old, d.types, d.ti.ti_arena);
    changed = type_changed;
    fd.fun_type = SymbolTypeBox(std::move(st));
  }
  if (changed || d.types.ets_abstract_synonym_met) changed_types.push_back(f);
}

// Note [Member types asked for ahead]
// The conversion of a member's type reads its definition, the box of its
// type, the list of its arguments and each argument's type node: four
// reads, each behind the one before, of records that lie where typing
// made them. At a million lines none of them is in the cache any more, and
// the conversion, a few instructions a type, waited for memory at each
// step (nearly all its time). So the groups' loop asks for them ahead, one
// step of the chain per kMemberTypesStep groups: the definitions of the
// group kMemberTypesAhead places on, the type boxes of a group nearer,
// whose definitions were asked for before, and so on, each step reading
// only what an earlier one brought in. Nothing is read that the conversion
// would not read itself, and a type still in its written form is left
// alone: reading it would make it. A group takes a microsecond or so at
// a million lines, a few times a read from memory, so two groups a step
// leave each fetch time to come in before the next step reads it, and the
// first step, eight groups on, asks for little enough at once.
constexpr size_t kMemberTypesStep = 2;
constexpr size_t kMemberTypesAhead = 4 * kMemberTypesStep;

// Every cache line of a record is asked for (fetch_lines_ahead in
// core/Heap.h): a type box of 104 bytes lies on two or three.
void fetch_member_types_ahead(const std::vector<Group>& groups, size_t g, const std::vector<FunDef>& fun_defs) {
  auto each_member = [&](size_t ahead, auto&& fetch) {
    if (g + ahead >= groups.size()) return;
    for (int32_t f : groups[g + ahead].gr_members)
      if (f >= 0 && static_cast<size_t>(f) < fun_defs.size()) fetch(fun_defs[static_cast<size_t>(f)]);
  };
  each_member(kMemberTypesAhead, [](const FunDef& fd) { fetch_ahead(&fd.fun_type); });
  each_member(kMemberTypesAhead - kMemberTypesStep, [](const FunDef& fd) {
    if (fd.fun_type) fetch_lines_ahead(fd.fun_type.address(), sizeof(SymbolType));
  });
  each_member(kMemberTypesAhead - 2 * kMemberTypesStep, [](const FunDef& fd) {
    if (!fd.fun_type || fd.fun_type.written() != nullptr) return;
    const SymbolType& st = *fd.fun_type;
    if (!st.st_args.empty()) fetch_lines_ahead(st.st_args.data(), st.st_args.size() * sizeof(AType));
    fetch_lines_ahead(st.st_result.at_type, sizeof(Type));
  });
  each_member(kMemberTypesAhead - 3 * kMemberTypesStep, [](const FunDef& fd) {
    if (!fd.fun_type || fd.fun_type.written() != nullptr) return;
    for (const AType& t : fd.fun_type->st_args) fetch_lines_ahead(t.at_type, sizeof(Type));
  });
}

void reconvert_function_type(int32_t f, const GroupDriver& d) {
  FunDef& fd = at(d.ti.ti_fun_defs, f);
  if (!fd.fun_type) selector_does_not_match();
  const int32_t flags = (fd.fun_info.fi_property_bits() & 2) == 0 ? kExpandRhsAttributes | kExpandAbstractSynonyms
                                                                  : kExpandAbstractSynonyms;
  fd.fun_type = SymbolTypeBox(expand_symbol_type(flags, d.common_defs, *fd.fun_type, d.types, d.ti.ti_arena).second);
}

// The members and the functions generated for them grouped anew, from the
// group number on. See Note [Regrouping after a group is transformed].
std::vector<Group> regroup_functions(const GroupMembers& members, int32_t before, int32_t after, int32_t group_number,
                                     const GroupDriver& d) {
  TransformInfo& ti = d.ti;
  std::vector<int32_t>& indices = d.regrouped;
  indices.assign(members.begin(), members.end());
  for (int32_t f = before; f < after; ++f) indices.push_back(f);
  return partition_new_functions(ti.ti_fun_defs, ti.ti_new_functions, indices, ti.ti_fun_heap, ti.ti_predef_symbols,
                                 ti.ti_var_heap, ti.ti_symbol_heap, ti.ti_error_file, group_number, ti.ti_next_fun_nr,
                                 d.context.tg_main_module, 0, 0, d.context.tg_predefined_idents,
                                 d.context.tg_count_arena != nullptr ? *d.context.tg_count_arena : ti.ti_arena,
                                 &d.count_room, &ti.ti_arena, &d.used_locals, &d.search_room,
                                 d.context.tg_counted_before, d.context.tg_fusion ? &d.producer_stops : nullptr)
      .groups;
}

// Note [A group left as the first analysis classified it]
// Without fusion nearly every group comes out of its walk as it went in,
// and its re-analysis makes again what the first analysis made: the same
// classes, and marks on a part of the cases the first analysis marked
// (only those on arguments and on applications of functions), each with
// the mark the first analysis gave it. So a group the groups' loop hands
// over, which the walk and the regrouping left with the very bodies the
// first analysis classified, which generated nothing and stayed one group
// with its members in their order, is not re-analysed when every function
// its members call is a member, lies in no group, or lies in an earlier
// group whose classes no re-analysis has changed since (the analysis reads
// of a callee only its classes of arguments). The re-analysis would have
// found the group final:
//  - Its classes are those it has: the analysis of a group reads its
//    members' bodies and the classes of their callees, and both are what
//    the first analysis read. It is also given each member's count of
//    locals, which sizes its linear bits; the count the regrouping vouched
//    for must be the one the bits were made for.
//  - Its marks need no writing, nor do the cells they lie in need a place
//    of their own on the tidy-up list: the first analysis put each of them
//    there, and the tidy-up, which takes a cell's mark off and leaves its
//    information, does nothing to a cell twice. A walk without fusion does
//    not read a case's mark, nor does it read a function's body after the
//    function's group is done.
//  - What it writes into the cells of the members' variables is read by
//    no one after it: see Note [A body counted since it last changed] in
//    partition.cpp. Yet by writing them it let go of the types the walk
//    wrapped around them, which would otherwise stay to the end of the run
//    (1.5 MB at 100,000 lines); so the cells of the arguments and of the
//    locals the count listed are emptied instead.
// A re-analysis that finds changed classes marks every function of its
// groups as changed, which keeps its callers re-analysed.
//
// With fusion the same holds of a group whose walk changed no body and
// generated nothing (nearly every group: a consumer that takes no producer
// is handed back as it was), but the walk reads and rewrites the marks of
// the cases it meets: it takes each mark's free variables off, a case
// function refused for its arity has its mark's flag cleared, and the
// re-analysis would have written a plain mark with the flag the analysis
// gives over each such cell. A later group reads those marks when it copies
// one of the members' bodies into a function of its own. So the group is
// kept only when every mark the first analysis made in it still lies in
// its cell as it was made, the mark alone and its flag unchanged
// (marks_of_group_hold; the first analysis says which marks each group
// made, MarksOfGroups); the linearity a mark holds is written by the
// analysis alone. What else differs is in the cells of the members'
// variables: the arguments get what the re-analysis would write into
// them, their class and position, which a later fusion into one of the
// members may read; the locals are emptied as without fusion, since
// every copy of a body renews a local's cell before it reads it. Such a
// group is final, and is tested as a producer as the re-analysis path
// tests a final group.
bool first_classification_holds(const GroupMembers& members, int32_t original, int32_t before, int32_t after,
                                const std::vector<Group>& groups, const GroupDriver& d) {
  if (after != before || groups.size() != 1 || groups.front().gr_members.size() != members.size() ||
      !std::equal(members.begin(), members.end(), groups.front().gr_members.begin()))
    return false;
  const FirstClassification& first = d.first;
  for (size_t k = 0; k < members.size(); ++k) {
    const FunDef& fd = at(d.ti.ti_fun_defs, members[k]);
    const auto* body = std::get_if<TransformedBody>(&fd.fun_body);
    if (body == nullptr || body->tb_rhs != at(first.bodies, k)) return false;
    const auto counted = std::lower_bound(d.used_locals.begin(), d.used_locals.end(),
                                          std::pair<int32_t, int32_t>{members[k], -1});
    if (counted == d.used_locals.end() || counted->first != members[k] || counted->second < 0 ||
        at(d.ti.ti_cons_args, members[k]).cc_linear_bits.size() !=
            body->tb_args.size() + static_cast<size_t>(counted->second))
      return false;
    // See Note [The calls of a function regrouped alone read where they
    // were found] in partition.cpp.
    const std::span<const FunctionCall> calls =
        members[k] == d.search_room.sr_stored_of ? std::span<const FunctionCall>(d.search_room.sr_found)
                                                 : std::span<const FunctionCall>(fd.fun_info.fi_calls);
    for (const FunctionCall& call : calls) {
      if (std::holds_alternative<OvdFunCall>(call)) continue;
      const auto* c = std::get_if<FunCall>(&call);
      if (c == nullptr || c->index < 0 || static_cast<size_t>(c->index) >= first.group_of.size()) return false;
      const int32_t g = first.group_of[static_cast<size_t>(c->index)];
      if (g != original && (g > original || first.reclassified[static_cast<size_t>(c->index)] != 0)) return false;
    }
  }
  return true;
}

// Note [The producer test without fusion]
// A finished group is tested for whether its members may be unfolded as
// producers, and the answer is written into their classes. Only fusion
// reads that answer: a consumer takes a function as a producer, or
// unfolds a trivial body through it, with fusion on alone, and the classes
// are dropped when the groups are done. Without fusion the test is not
// made. Nor could it have stopped the run: the stops it has for nodes that
// no transformed body holds are stops of the regrouping's search for calls
// too, and that search has just walked every part of the members' bodies
// the test would walk.
//
// Note [Regrouping after a group is transformed]
// A transformed group is grouped again with the functions generated for
// it and classified again. It is final when no function was generated, it
// stayed one group and no classification changed; otherwise each group it
// became is transformed again under the same group number. Finished groups
// are numbered in the order in which they are finished, from 0, and every
// member holds its group's number.
// original is the group's place in the groups' loop, -1 for a group a
// regrouping made.
void transform_group(const GroupMembers& members, int32_t original, int32_t& group_number,
                     std::vector<Group>& finished, const GroupDriver& d) {
  TransformInfo& ti = d.ti;
  for (int32_t f : members)
    set_group_index_of_function(f, group_number, ti.ti_fun_defs, ti.ti_new_functions, ti.ti_fun_heap);
  // See Note [A group left as the first analysis classified it].
  const bool fusion = d.context.tg_fusion;
  const bool may_keep = original >= 0 && (!fusion || d.context.tg_first_marks != nullptr);
  if (may_keep) {
    d.first.bodies.clear();
    for (int32_t f : members) {
      const auto* body = std::get_if<TransformedBody>(&at(ti.ti_fun_defs, f).fun_body);
      d.first.bodies.push_back(body != nullptr ? body->tb_rhs : nullptr);
    }
  }
  const int32_t before = ti.ti_next_fun_nr;
  for (int32_t f : members) {
    // See Note [The bodies of fusion's walk fetched ahead].
    if (original >= 0 && d.walk_ahead != nullptr) {
      d.walk_ahead->fetch();
      d.walk_ahead->advance();
    }
    transform_member_function(f, d);
  }
  const int32_t after = ti.ti_next_fun_nr;
  std::vector<Group> groups = regroup_functions(members, before, after, group_number, d);
  record_counted_bodies(d);
  if (may_keep && first_classification_holds(members, original, before, after, groups, d) &&
      (!fusion || marks_of_group_hold(*d.context.tg_first_marks, static_cast<size_t>(original), ti.ti_tidyup_info,
                                      ti.ti_symbol_heap))) {
    int32_t next_class = 0;
    for (int32_t f : members) {
      const FunDef& fd = at(ti.ti_fun_defs, f);
      const std::vector<FreeVar>& args = std::get<TransformedBody>(fd.fun_body).tb_args;
      // The cells are written in place: a whole value assigned over the
      // wrapper the walk left made and dropped a value of its own.
      for (size_t i = 0; i < args.size(); ++i) {
        // See Note [A group left as the first analysis classified it].
        VarInfo& cell = ti.ti_var_heap.editPtr(args[i].fv_info_ptr);
        if (fusion)
          cell.emplace<VI_AccVar>(VI_AccVar{next_class++, static_cast<int32_t>(i)});
        else
          cell.emplace<VI_Empty>();
      }
      for (const FreeVar& v : fd.fun_info.fi_local_vars) ti.ti_var_heap.editPtr(v.fv_info_ptr).emplace<VI_Empty>();
    }
    // See Note [The producer test without fusion].
    if (fusion) determine_safe_producers(members, d.context.tg_main_module, group_number, ti, &d.producer_stops);
    finished.push_back(std::move(groups.front()));
    ++group_number;
    // See Note [The room of the search kept from one regrouping to the
    // next] in partition.h.
    d.search_room.sr_groups = std::move(groups);
    return;
  }
  // See Note [Each group analysed as the transformation reaches it].
  d.deferred.all();
  ReanalysisContext reanalysis{d.context.tg_common_defs, d.context.tg_imported_funs, d.context.tg_main_module,
                               d.context.tg_list_module,  ti.ti_new_functions,        groups,
                               ti.ti_fun_defs,            ti.ti_var_heap,             ti.ti_symbol_heap,
                               ti.ti_fun_heap,            ti.ti_cons_args,            d.analysis_lists,
                               d.used_locals};
  // See Note [Cases marked only where fusion reads the marks] in classify.cpp.
  reanalysis.ra_marks_read = fusion;
  ReanalysisResult reanalysed = reanalyseGroups(reanalysis);
  ti.ti_tidyup_info.insert(ti.ti_tidyup_info.end(), reanalysed.marked_cases.begin(), reanalysed.marked_cases.end());
  if (!reanalysed.unchanged) {
    // See Note [A group left as the first analysis classified it].
    for (const Group& g : groups)
      for (int32_t f : g.gr_members)
        if (f >= 0 && static_cast<size_t>(f) < d.first.reclassified.size()) d.first.reclassified[static_cast<size_t>(f)] = 1;
  }
  if (after > before || groups.size() > 1 || !reanalysed.unchanged) {
    for (const Group& g : groups) transform_group(g.gr_members, -1, group_number, finished, d);
    return;
  }
  // See Note [The producer test without fusion].
  if (d.context.tg_fusion)
    determine_safe_producers(members, d.context.tg_main_module, group_number, ti, &d.producer_stops);
  for (auto it = groups.rbegin(); it != groups.rend(); ++it) finished.push_back(std::move(*it));
  ++group_number;
}

[[noreturn]] void add_new_function_stop(const std::string& text) { internal_error(text); }

// The generated function behind the cell checked against its group and
// its type expanded, abstract synonyms too.
FunDef add_new_function_to_group(FunctionInfoPtr p, const std::vector<Group>& groups, const GroupDriver& d) {
  const auto* gf = std::get_if<FI_Function>(&d.ti.ti_fun_heap.readPtr(p));
  if (gf == nullptr) selector_does_not_match();
  const FunDef& fd = gf->gf_fun_def;
  const int32_t g = fd.fun_info.fi_group_index;
  const int32_t n = gf->gf_fun_number();
  if (g < 0 || g >= static_cast<int32_t>(groups.size()))
    add_new_function_stop("add_new_function_to_group " + std::to_string(g) + "," + std::to_string(groups.size()) +
                          "," + std::to_string(n));
  const GroupMembers& members = groups[static_cast<size_t>(g)].gr_members;
  if (std::find(members.begin(), members.end(), n) == members.end())
    add_new_function_stop("add_new_function_to_group INSANE!\n" + std::to_string(n) + "," + std::to_string(g));
  if (!fd.fun_type) selector_does_not_match();
  const int32_t flags = (fd.fun_info.fi_property_bits() & 2) == 0 ? kExpandRhsAttributes | kExpandAbstractSynonyms
                                                                  : kExpandAbstractSynonyms;
  d.types.ets_own_module_index = d.context.tg_main_module;
  d.types.ets_abstract_synonym_met = false;
  SymbolType st = *fd.fun_type;
  st.st_result = expand_atype(flags, d.common_defs, st.st_result, d.types, d.ti.ti_arena).second;
  auto [args_changed, args] = expand_changed_atype_list(flags, d.common_defs, st.st_args, d.types, d.ti.ti_arena);
  if (args_changed) st.st_args = std::move(args);
  FunDef out = fd;
  out.fun_type = SymbolTypeBox(std::move(st));
  return out;
}

}  // namespace

// The groups are walked in the order of the group array; the finished
// groups replace them, numbered from 0, and the functions generated are
// appended, numbered on from the module's functions, in the order of their
// numbers.
void transformGroups(TransformGroupsContext& context) {
  const size_t n = context.tg_fun_defs.size();
  TransformInfo ti{context.tg_fun_defs,
                   {},  // See Note [The instance trees made when the first is needed].
                   context.tg_cons_args,
                   {},
                   FunctionHeap(),
                   context.tg_heaps.hp_var_heap,
                   context.tg_heaps.hp_expression_heap,
                   context.tg_heaps.hp_type_heaps,
                   static_cast<int32_t>(n),
                   std::move(context.tg_tidyup_info),
                   No,
                   context.tg_error,
                   context.tg_predef_symbols,
                   context.tg_arena,
                   context.tg_td_infos};
  ExpandTypeState types = expand_type_state(context.tg_common_defs, context.tg_heaps, context.tg_main_module);
  WalkRoom count_room;
  std::vector<int32_t> regrouped;
  ConsumerAnalysisLists analysis_lists;
  std::vector<std::pair<int32_t, int32_t>> used_locals;
  SearchRoom search_room;
  // Room for a body of every function of the array at once: see Note [The
  // bodies counted last handed on in their own list].
  std::vector<const Expression*> counted_bodies;
  counted_bodies.reserve(n);
  std::vector<int32_t> producer_stops;
  FirstClassification first{std::vector<int32_t>(n, -1), std::vector<uint8_t>(n, 0), {}};
  std::vector<Group> groups = std::move(context.tg_groups);
  DeferredAnalysis deferred{context.tg_fusion ? nullptr : context.tg_first_analysis, groups};
  // Note [The bodies of fusion's walk fetched ahead]
  // Without fusion each group's analysis walks its bodies just before the
  // transformation does, and the walk finds them in the cache. With fusion
  // every group was analysed before the first is transformed, so at a
  // million lines the walk read every node of a body, and its root first of
  // all, from memory. The walk over the groups' own members (not over the
  // groups a regrouping made, which lie elsewhere) asks for the next
  // member's body ahead as the analysis does (Note [The nodes of the next
  // body fetched ahead] in functions_ahead.h): the bodies lie as they lay
  // when the analysis walked them, since no body of a group not yet reached
  // is written. Without fusion nothing is fetched: the analysis has.
  std::optional<FunctionsAhead> walk_ahead;
  if (context.tg_fusion) walk_ahead.emplace(groups, ti.ti_fun_defs);
  const GroupDriver d{context,        ti,          types,       common_defs_of_modules(context.tg_common_defs),
                      count_room,     regrouped,   analysis_lists, used_locals,
                      search_room,    counted_bodies, first,       producer_stops,
                      deferred,       walk_ahead ? &*walk_ahead : nullptr};

  for (size_t g = 0; g < groups.size(); ++g)
    for (int32_t f : groups[g].gr_members) at(first.group_of, f) = static_cast<int32_t>(g);
  // Nearly every group comes out of its transformation as one group: room
  // for as many, so that the list is not copied into fresh memory as it
  // grows.
  std::vector<Group> finished;
  finished.reserve(groups.size());
  std::vector<int32_t> changed_types;
  int32_t group_number = 0;
  for (size_t g = 0; g < groups.size(); ++g) {
    // See Note [Each group analysed as the transformation reaches it].
    deferred.through(g);
    if (deferred.pending() && !calls_stay_behind(groups[g].gr_members, g, d)) deferred.all();
    // See Note [Member types asked for ahead].
    fetch_member_types_ahead(groups, g, ti.ti_fun_defs);
    for (int32_t f : groups[g].gr_members) convert_member_type(f, d, changed_types);
    transform_group(groups[g].gr_members, static_cast<int32_t>(g), group_number, finished, d);
  }
  if (deferred.analysis != nullptr) {
    deferred.all();
    const std::vector<ExprInfoPtr> marked = deferred.analysis->finish();
    ti.ti_tidyup_info.insert(ti.ti_tidyup_info.begin(), marked.begin(), marked.end());
  }
  // See Note [Member types expanded twice].
  for (int32_t f : changed_types) reconvert_function_type(f, d);

  std::vector<FunDef> new_fun_defs;
  std::vector<ConsClasses> new_cons_args;
  new_fun_defs.reserve(ti.ti_new_functions.size());
  new_cons_args.reserve(ti.ti_new_functions.size());
  // ti_new_functions holds the newest first; the functions go behind the
  // module's in the order of their numbers.
  // The bodies counted last go with the functions, by their places in the
  // array. See Note [A body counted since it last changed] in partition.cpp.
  const size_t module_functions = context.tg_fun_defs.size();
  auto counted_last = [&](size_t f) { return f < counted_bodies.size() ? counted_bodies[f] : nullptr; };
  // Note [The bodies counted last handed on in their own list]
  // The list of the bodies counted last is by function number, and so is
  // the one handed on for the functions of the array; without generated
  // functions (nearly every run without fusion) the two are the same list,
  // which is handed on as it is rather than copied into a list of its own
  // (1.4 MB at a million lines, and the list grew by doubling before).
  if (ti.ti_new_functions.empty()) {
    context.tg_counted_bodies = std::move(counted_bodies);
    context.tg_counted_bodies.resize(module_functions, nullptr);
  } else {
    context.tg_counted_bodies.assign(module_functions + ti.ti_new_functions.size(), nullptr);
    for (size_t f = 0; f < module_functions; ++f) context.tg_counted_bodies[f] = counted_last(f);
  }
  for (auto it = ti.ti_new_functions.rbegin(); it != ti.ti_new_functions.rend(); ++it) {
    const FunctionInfoPtr p = *it;
    const int32_t number = std::get<FI_Function>(ti.ti_fun_heap.readPtr(p)).gf_number;
    if (number >= 0) context.tg_counted_bodies[module_functions + new_fun_defs.size()] = counted_last(static_cast<size_t>(number));
    new_fun_defs.push_back(add_new_function_to_group(p, finished, d));
    new_cons_args.push_back(std::get<FI_Function>(ti.ti_fun_heap.readPtr(p)).gf_cons_args);
  }
  context.tg_fun_defs.insert(context.tg_fun_defs.end(), std::make_move_iterator(new_fun_defs.begin()),
                             std::make_move_iterator(new_fun_defs.end()));
  context.tg_cons_args.insert(context.tg_cons_args.end(), std::make_move_iterator(new_cons_args.begin()),
                              std::make_move_iterator(new_cons_args.end()));
  context.tg_groups = std::move(finished);
  tidy_up_expression_infos(ti.ti_tidyup_info, ti.ti_symbol_heap);
  // Read by no one after the groups are done, and they would stay to the
  // end of the run.
  if (context.tg_first_marks != nullptr) *context.tg_first_marks = MarksOfGroups();
}

void tidy_up_expression_infos(std::span<const ExprInfoPtr> cells, ExpressionHeap& expr_heap) {
  for (ExprInfoPtr p : cells) {
    const auto* e = std::get_if<EI_Extended>(&expr_heap.readPtr(p));
    if (e == nullptr) continue;
    // Held here while the cell is written, since the cell's old value is
    // what holds it; the value is copied into the cell where it lies,
    // without a whole value made first and moved over it.
    Shared<ExprInfo> inner = e->fields->info;
    expr_heap.editPtr(p) = *inner;
  }
}

// ---------------------------------------------------------------------------
// Variable infos under fusion's extension

const VarInfo& read_var_info_under_extension(VarInfoPtr ptr, const VarHeap& var_heap) {
  const VarInfo& info = var_heap.readPtr(ptr);
  if (const auto* e = std::get_if<VI_Extended>(&info)) return *e->info;
  return info;
}

// The information under an extension is changed in its node, which the
// cell alone holds nearly always: a new wrapper would copy the extension
// and free the old node on every write. See Note [A Shared changed by its
// only holder] in core/syntax_names.h.
void write_var_info_keeping_extension(VarInfoPtr ptr, VarInfo info, VarHeap& var_heap) {
  if (auto* e = std::get_if<VI_Extended>(&var_heap.editPtr(ptr))) {
    // A value made for the run is taken as it is, rather than written over
    // a copy of the constant the cell may hold: see Note [Variable infos
    // under fusion's wrapper made once] in core/syntax_heaps.h.
    if (shared_constant(info) != nullptr)
      e->info = Shared<VarInfo>(std::move(info));
    else
      e->info.edit() = std::move(info);
    return;
  }
  var_heap.writePtr(ptr, std::move(info));
}

// ---------------------------------------------------------------------------
// Expansion of type synonyms

CommonDefsOfModules common_defs_of_modules(const std::vector<CommonDefs>& common_defs) {
  CommonDefsOfModules views;
  views.reserve(common_defs.size());
  for (const CommonDefs& defs : common_defs) views.push_back(&defs);
  return views;
}

TypeDefsOfModules type_defs_of_modules(const std::vector<CommonDefs>& common_defs) {
  TypeDefsOfModules views;
  views.reserve(common_defs.size());
  for (const CommonDefs& defs : common_defs) views.emplace_back(defs.com_type_defs);
  return views;
}

// Note [Which definitions are synonyms, read once in order]
// Nearly every type the expansion meets names a definition of the module
// being compiled, and asks of it only whether it is a synonym: a type of
// no synonym of that module is answered without anything else of its
// definition. Yet that one byte lies in a definition of 152 bytes, and at
// a million lines the definitions named take 15 MB: the first read of
// each in fusion's conversion of the members' types and again in the back
// end's expansion of the constructors' and fields' types was a cache miss
// (most of the time of answered_in_place). So when the state is made, one
// walk over each module's definitions in the order they lie notes which
// are synonyms, a byte each, and none at all for a module that has no
// synonym (the generated programs' modules); the expansion reads a
// definition only for what it takes from one: a synonym's right-hand side,
// an imported type's constructors. An entry names the definitions it was
// read from: where a caller replaced a module's definitions (Note [Arrays
// the expansion reads by module] in trans.h), the expansion reads the
// replacement itself.

namespace {

template <class T>
const T& element(std::span<const T> xs, int32_t i) {
  if (i < 0 || static_cast<size_t>(i) >= xs.size()) index_out_of_range();
  return xs[static_cast<size_t>(i)];
}

enum SynonymKind : uint8_t { kNoSynonym = 0, kSynonym = 1, kAbstractSynonym = 2 };

SynonymKind synonym_kind_of(const TypeRhs& rhs) {
  if (std::holds_alternative<SynType>(rhs)) return kSynonym;
  if (std::holds_alternative<AbstractSynType>(rhs)) return kAbstractSynonym;
  return kNoSynonym;
}

const CheckedTypeDef& type_def_of(const ExpandTypeState& state, int32_t m, int32_t d) {
  return element(element(std::span<const std::span<const CheckedTypeDef>>(state.ets_module_type_defs), m), d);
}

// See Note [Which definitions are synonyms, read once in order].
SynonymKind synonym_kind(const ExpandTypeState& state, int32_t m, int32_t d) {
  const std::span<const CheckedTypeDef> defs =
      element(std::span<const std::span<const CheckedTypeDef>>(state.ets_module_type_defs), m);
  if (d < 0 || static_cast<size_t>(d) >= defs.size()) index_out_of_range();
  const auto at = static_cast<size_t>(d);
  if (static_cast<size_t>(m) < state.ets_type_def_kinds.size()) {
    const TypeDefKinds& kinds = state.ets_type_def_kinds[static_cast<size_t>(m)];
    if (kinds.tdk_of == defs.data() && kinds.tdk_count == defs.size())
      return kinds.tdk_synonyms.empty() ? kNoSynonym : static_cast<SynonymKind>(kinds.tdk_synonyms[at]);
  }
  return synonym_kind_of(defs[at].td_rhs);
}

}  // namespace

TypeDefKindsOfModules type_def_kinds_of_modules(const TypeDefsOfModules& type_defs) {
  TypeDefKindsOfModules kinds_of_modules(type_defs.size());
  for (size_t m = 0; m < type_defs.size(); ++m) {
    const std::span<const CheckedTypeDef> defs = type_defs[m];
    TypeDefKinds& kinds = kinds_of_modules[m];
    kinds.tdk_of = defs.data();
    kinds.tdk_count = defs.size();
    for (size_t d = 0; d < defs.size(); ++d) {
      const SynonymKind kind = synonym_kind_of(defs[d].td_rhs);
      if (kind == kNoSynonym) continue;
      if (kinds.tdk_synonyms.empty()) kinds.tdk_synonyms.resize(defs.size(), kNoSynonym);
      kinds.tdk_synonyms[d] = kind;
    }
  }
  return kinds_of_modules;
}

ExpandTypeState expand_type_state(const std::vector<CommonDefs>& common_defs, Heaps& heaps, int32_t own_module) {
  ExpandTypeState state{type_defs_of_modules(common_defs), {}, heaps.hp_type_heaps, heaps.hp_var_heap, own_module,
                        false};
  state.ets_type_def_kinds = type_def_kinds_of_modules(state.ets_module_type_defs);
  return state;
}

namespace {

const CommonDefs& common_defs_of(std::span<const CommonDefs* const> common_defs, int32_t module) {
  const CommonDefs* defs = element(common_defs, module);
  if (defs == nullptr) index_out_of_range();
  return *defs;
}

// Marks constructor k of module m as met, unless it was met or expanded
// before, and collects it.
void collect_constructor(int32_t k, int32_t m, std::span<const CommonDefs* const> common_defs,
                         ExpandTypeState& state) {
  const ConsDef& cons = element(std::span<const ConsDef>(common_defs_of(common_defs, m).com_cons_defs), k);
  const VarInfo& info = read_var_info_under_extension(cons.cons_type_ptr, state.ets_variable_heap);
  if (std::holds_alternative<VI_Used>(info) || std::holds_alternative<VI_ExpandedType>(info)) return;
  write_var_info_keeping_extension(cons.cons_type_ptr, VarInfo(VI_Used{}), state.ets_variable_heap);
  state.ets_used_constructors.push_back(Global<int32_t>{k, m});
}

void collect_constructors_of_type(int32_t m, const TypeRhs& rhs, std::span<const CommonDefs* const> common_defs,
                                  ExpandTypeState& state) {
  if (const auto* alg = std::get_if<AlgType>(&rhs)) {
    for (const DefinedSymbol& c : alg->constructors) collect_constructor(c.ds_index, m, common_defs, state);
  } else if (const auto* record = std::get_if<RecordType>(&rhs)) {
    collect_constructor(record->rt_constructor.ds_index, m, common_defs, state);
  }
}

// The synonym's right-hand side with its parameters bound (by fold_st2)
// replaced. Bit kExpandRhsAttributes has the right-hand side's attributes
// mapped first, with fusion's mapping, which keeps every attribute (see
// Note [Fusion's attribute mapping] in trans_producer_types.cpp); the
// substitution puts the attributes bound to the parameters in place.
const Type* substitute_synonym_rhs(int32_t flags, const Type* rhs, const TypeHeaps& heaps, Arena& arena) {
  if ((flags & kExpandRhsAttributes) != 0) {
    const AttributeMapping keep = [](const TypeAttribute&) { return std::optional<TypeAttribute>(); };
    rhs = map_type_attributes(keep, rhs, arena).second;
  }
  return substitute_type_vars(rhs, heaps, arena).second;
}

const Type* rebuild_type_application(bool changed, const Type* node, std::vector<AType> args, Arena& arena) {
  if (!changed) return node;
  if (const auto* ta = std::get_if<TA>(node)) return arena.make<Type>(TA{ta->type_symb, std::move(args)});
  if (const auto* tas = std::get_if<TAS>(node))
    return arena.make<Type>(TAS{tas->type_symb, std::move(args), tas->type_strictness});
  rule_does_not_match("rebuild_type_application", "trans");
}

std::pair<bool, const Type*> expand_type_application(int32_t flags, std::span<const CommonDefs* const> common_defs,
                                                     const TypeAttribute& attribute, const Type* node,
                                                     ExpandTypeState& state, Arena& arena) {
  const TypeSymbIdent* symb = nullptr;
  const std::vector<AType>* args = nullptr;
  if (const auto* ta = std::get_if<TA>(node)) {
    symb = &ta->type_symb;
    args = &ta->type_args;
  } else if (const auto* tas = std::get_if<TAS>(node)) {
    symb = &tas->type_symb;
    args = &tas->type_args;
  } else {
    rule_does_not_match("expand_type_application", "trans");
  }
  const int32_t m = symb->type_index.glob_module;
  const int32_t d = symb->type_index.glob_object;
  // See Note [Which definitions are synonyms, read once in order].
  const SynonymKind kind = synonym_kind(state, m, d);
  const bool expanded = kind == kSynonym || (kind == kAbstractSynonym && (flags & kExpandAbstractSynonyms) != 0);
  if (kind == kAbstractSynonym && !expanded) state.ets_abstract_synonym_met = true;
  if (expanded) {
    const CheckedTypeDef& td = type_def_of(state, m, d);
    const AType& rhs =
        kind == kSynonym ? std::get<SynType>(td.td_rhs) : std::get<AbstractSynType>(td.td_rhs).type;
    // The definition's attribute is bound before the parameters, so that a
    // parameter with the same attribute variable ends bound to its
    // argument's attribute.
    fold_st2(td.td_attribute, attribute, td.td_args, *args, state.ets_type_heaps);
    const Type* substituted = substitute_synonym_rhs(flags, rhs.at_type, state.ets_type_heaps, arena);
    // The right-hand side and the arguments put into it may hold synonyms
    // too.
    return {true, expand_type(flags, common_defs, attribute, substituted, state, arena).second};
  }
  if (m != state.ets_own_module_index)
    collect_constructors_of_type(m, type_def_of(state, m, d).td_rhs, common_defs, state);
  // An application to leaves alone (Int, a, none at all) is the common
  // case, and nothing in it can change.
  if (holds_leaves_only(*args)) return {false, node};
  auto [changed, new_args] = expand_changed_atype_list(flags, common_defs, *args, state, arena);
  return {changed, rebuild_type_application(changed, node, std::move(new_args), arena)};
}

std::pair<bool, AType> expand_atype_here(int32_t flags, std::span<const CommonDefs* const> common_defs,
                                         const AType& type, ExpandTypeState& state, Arena& arena);

// Note [An application of no synonym to leaves answered in place]
// Most of the types the expansion meets that are not leaves themselves are
// applications of a type that is no synonym to leaves alone (Maybe Int,
// [a], T). Such an application comes out as it went in, after what the
// expansion does for its definition (an abstract synonym noted, an
// imported type's constructors collected), and it is answered here, before
// the step onto the stack and the image of the type made for the answer.
// The test of the arguments comes first, since it does nothing else, so
// an application that is not answered here (a synonym, an argument to
// expand) is taken whole by expand_type_application, as before, and what
// it does for its definition is done once.
bool answered_in_place(int32_t flags, std::span<const CommonDefs* const> common_defs, const Type& t,
                       ExpandTypeState& state) {
  const TypeSymbIdent* symb = nullptr;
  const std::vector<AType>* args = nullptr;
  if (const auto* ta = std::get_if<TA>(&t)) {
    symb = &ta->type_symb;
    args = &ta->type_args;
  } else if (const auto* tas = std::get_if<TAS>(&t)) {
    symb = &tas->type_symb;
    args = &tas->type_args;
  } else {
    return false;
  }
  if (!holds_leaves_only(*args)) return false;
  const int32_t m = symb->type_index.glob_module;
  const int32_t d = symb->type_index.glob_object;
  // See Note [Which definitions are synonyms, read once in order].
  const SynonymKind kind = synonym_kind(state, m, d);
  if (kind == kSynonym) return false;
  if (kind == kAbstractSynonym) {
    if ((flags & kExpandAbstractSynonyms) != 0) return false;
    state.ets_abstract_synonym_met = true;
  }
  if (m != state.ets_own_module_index)
    collect_constructors_of_type(m, type_def_of(state, m, d).td_rhs, common_defs, state);
  return true;
}

std::pair<bool, const Type*> expand_type_here(int32_t flags, std::span<const CommonDefs* const> common_defs,
                                              const TypeAttribute& attribute, const Type* type,
                                              ExpandTypeState& state, Arena& arena);

}  // namespace

std::pair<bool, SymbolType> expandSymbolTypeSynonyms(int32_t main_module_index, bool map_rhs_attributes,
                                                     std::span<const CommonDefs* const> common_defs,
                                                     const SymbolType& st, ExpandTypeState& state, Arena& arena) {
  state.ets_own_module_index = main_module_index;
  state.ets_abstract_synonym_met = false;
  const int32_t flags = map_rhs_attributes ? kExpandRhsAttributes | kExpandAbstractSynonyms : kExpandAbstractSynonyms;
  return expand_symbol_type(flags, common_defs, st, state, arena);
}

namespace {

// The type st with its arguments and result expanded (args and result),
// its context made into leading dictionary arguments.
SymbolType with_expanded_parts(const SymbolType& st, std::vector<AType> args, const AType& result,
                               std::span<const CommonDefs* const> common_defs, Arena& arena) {
  // The fields the expansion keeps are copied; the arguments, their
  // strictness, the arity, the result and the context are made below.
  SymbolType expanded;
  expanded.st_vars = st.st_vars;
  expanded.st_attr_vars = st.st_attr_vars;
  expanded.st_attr_env = st.st_attr_env;
  const size_t n_expanded = args.size();
  expanded.st_args = add_types_of_dictionary(common_defs, st.st_context.get(), std::move(args), arena);
  const auto n_dictionaries = static_cast<int32_t>(expanded.st_args.size() - n_expanded);
  expanded.st_args_strictness = insert_n_strict_at_beginning(n_dictionaries, st.st_args_strictness);
  expanded.st_arity = static_cast<int32_t>(expanded.st_args.size());
  expanded.st_result = result;
  expanded.st_context = RareList<TypeContext>();
  return expanded;
}

}  // namespace

std::pair<bool, SymbolType> expand_symbol_type(int32_t flags, std::span<const CommonDefs* const> common_defs,
                                               const SymbolType& st, ExpandTypeState& state, Arena& arena) {
  auto [args_changed, args] = expand_atype_list(flags, common_defs, st.st_args, state, arena);
  auto [result_changed, result] = expand_atype(flags, common_defs, st.st_result, state, arena);
  return {args_changed || result_changed, with_expanded_parts(st, std::move(args), result, common_defs, arena)};
}

std::optional<SymbolType> expandSymbolTypeSynonymsIfChanged(int32_t main_module_index,
                                                            std::span<const CommonDefs* const> common_defs,
                                                            const SymbolType& st, ExpandTypeState& state,
                                                            Arena& arena) {
  state.ets_own_module_index = main_module_index;
  state.ets_abstract_synonym_met = false;
  const int32_t flags = kExpandAbstractSynonyms;
  auto [args_changed, args] = expand_changed_atype_list(flags, common_defs, st.st_args, state, arena);
  auto [result_changed, result] = expand_atype(flags, common_defs, st.st_result, state, arena);
  // With no context to turn into arguments and the arity already the
  // arguments' count, an expansion that changed no part gives the type back.
  if (!args_changed && !result_changed && st.st_context.empty() &&
      st.st_arity == static_cast<int32_t>(st.st_args.size()))
    return std::nullopt;
  return with_expanded_parts(st, args_changed ? std::move(args) : st.st_args, result, common_defs, arena);
}

std::optional<SymbolType> expandSymbolTypeSynonymsOfChangedParts(int32_t main_module_index, bool map_rhs_attributes,
                                                                 std::span<const CommonDefs* const> common_defs,
                                                                 const SymbolType& st, ExpandTypeState& state,
                                                                 Arena& arena) {
  state.ets_own_module_index = main_module_index;
  state.ets_abstract_synonym_met = false;
  const int32_t flags = map_rhs_attributes ? kExpandRhsAttributes | kExpandAbstractSynonyms : kExpandAbstractSynonyms;
  // The same expansions, in the same order, as expand_symbol_type's: see
  // Note [An unchanged list of types is not copied].
  auto [args_changed, args] = expand_changed_atype_list(flags, common_defs, st.st_args, state, arena);
  auto [result_changed, result] = expand_atype(flags, common_defs, st.st_result, state, arena);
  if (!args_changed && !result_changed) return std::nullopt;
  return with_expanded_parts(st, args_changed ? std::move(args) : st.st_args, result, common_defs, arena);
}

std::pair<bool, std::vector<AType>> expand_atype_list(int32_t flags, std::span<const CommonDefs* const> common_defs,
                                                      const std::vector<AType>& types, ExpandTypeState& state,
                                                      Arena& arena) {
  return map_copied_on_change(types,
                              [&](const AType& t) { return expand_atype(flags, common_defs, t, state, arena); });
}

namespace {

// Note [An unchanged list of types is not copied]
// Nearly every type application the back end's expansion meets holds no
// synonym, and its argument list comes out as it went in. Where the caller
// keeps the original node or list when nothing changed (a type application,
// a constructor-variable application, a generated function's arguments), a
// copy of the unchanged list would be made only to be dropped: hundreds of
// thousands of small vectors in a large module. So those callers ask for
// the list only when it changed, and get an empty one otherwise.
//
// Most of the types in such a list are leaves, which expand_atype hands back
// as they are: they are passed over here, before an image of each is made
// and dropped.
std::pair<bool, std::vector<AType>> expand_changed_atype_list(int32_t flags,
                                                              std::span<const CommonDefs* const> common_defs,
                                                              const std::vector<AType>& types, ExpandTypeState& state,
                                                              Arena& arena) {
  std::vector<AType> out;
  bool changed = false;
  for (size_t i = 0; i < types.size(); ++i) {
    const AType& t = types[i];
    // See Note [An application of no synonym to leaves answered in place].
    if (holds_nothing_to_expand(*t.at_type) || answered_in_place(flags, common_defs, *t.at_type, state)) {
      if (changed) out.push_back(t);
      continue;
    }
    auto [c, image] = expand_atype(flags, common_defs, t, state, arena);
    if (c && !changed) {
      changed = true;
      out.reserve(types.size());
      out.assign(types.begin(), types.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (changed) out.push_back(c ? std::move(image) : t);
  }
  return {changed, std::move(out)};
}

}  // namespace

// A type as deep as its text, or a chain of synonyms as long as the
// module, goes on on new stack segments.
std::pair<bool, AType> expand_atype(int32_t flags, std::span<const CommonDefs* const> common_defs, const AType& type,
                                    ExpandTypeState& state, Arena& arena) {
  // See Note [An application of no synonym to leaves answered in place].
  if (holds_nothing_to_expand(*type.at_type) || answered_in_place(flags, common_defs, *type.at_type, state))
    return {false, type};
  return with_stack_room([&] { return expand_atype_here(flags, common_defs, type, state, arena); });
}

std::pair<bool, const Type*> expand_type(int32_t flags, std::span<const CommonDefs* const> common_defs,
                                         const TypeAttribute& attribute, const Type* type, ExpandTypeState& state,
                                         Arena& arena) {
  return with_stack_room([&] { return expand_type_here(flags, common_defs, attribute, type, state, arena); });
}

namespace {

std::pair<bool, AType> expand_atype_here(int32_t flags, std::span<const CommonDefs* const> common_defs,
                                         const AType& type, ExpandTypeState& state, Arena& arena) {
  const Type* t = type.at_type;
  auto [changed, expanded] = std::holds_alternative<TA>(*t) || std::holds_alternative<TAS>(*t)
                                 ? expand_type_application(flags, common_defs, type.at_attribute, t, state, arena)
                                 : expand_type(flags, common_defs, type.at_attribute, t, state, arena);
  if (!changed) return {false, type};
  return {true, AType{type.at_attribute, expanded}};
}

std::pair<bool, const Type*> expand_type_here(int32_t flags, std::span<const CommonDefs* const> common_defs,
                                              const TypeAttribute& attribute, const Type* type,
                                              ExpandTypeState& state, Arena& arena) {
  if (const auto* f = std::get_if<TFun>(type)) {
    auto [c1, a] = expand_atype(flags, common_defs, f->arg_type, state, arena);
    auto [c2, r] = expand_atype(flags, common_defs, f->res_type, state, arena);
    if (!c1 && !c2) return {false, type};
    return {true, arena.make<Type>(TFun{a, r})};
  }
  if (const auto* app = std::get_if<TConsVarApp>(type)) {
    auto [changed, args] = expand_changed_atype_list(flags, common_defs, app->type_args, state, arena);
    if (!changed) return {false, type};
    return {true, arena.make<Type>(TConsVarApp{app->cons_var, std::move(args)})};
  }
  if (const auto* fa = std::get_if<TFA>(type)) {
    auto [changed, body] = expand_type(flags, common_defs, attribute, fa->type, state, arena);
    if (!changed) return {false, type};
    return {true, arena.make<Type>(TFA{fa->vars, body})};
  }
  if (std::holds_alternative<TA>(*type) || std::holds_alternative<TAS>(*type))
    return expand_type_application(flags, common_defs, TypeAttribute(TA_Multi{}), type, state, arena);
  return {false, type};
}

}  // namespace

std::vector<AType> add_types_of_dictionary(std::span<const CommonDefs* const> common_defs,
                                           std::span<const TypeContext> contexts, std::vector<AType> tail,
                                           Arena& arena) {
  if (contexts.empty()) return tail;
  auto dictionary_type = [&](const TypeSymbIdent& symb, std::vector<AType> args) {
    return AType{TypeAttribute(TA_Multi{}), arena.make<Type>(TA{symb, std::move(args)})};
  };
  std::vector<AType> out;
  out.reserve(contexts.size() + tail.size());
  for (const TypeContext& context : contexts) {
    TypeSymbIdent symb = newTypeSymbIdentCAF();
    if (const auto* c = std::get_if<TCClass>(&context.tc_class)) {
      const ClassDef& cd =
          element(std::span<const ClassDef>(common_defs_of(common_defs, c->glob_module).com_class_defs),
                  c->glob_object.ds_index);
      symb.type_ident = cd.class_dictionary.ds_ident;
      symb.type_index = Global<int32_t>{cd.class_dictionary.ds_index, c->glob_module};
      symb.type_arity = cd.class_arity;
      // Bit j of class_cons_vars: argument j is a constructor variable whose
      // uniqueness propagates.
      int32_t cons_vars = cd.class_cons_vars;
      std::vector<AType> args;
      args.reserve(context.tc_types.size());
      for (const Type* t : context.tc_types) {
        TypeAttribute a = (cons_vars & 1) != 0 ? TypeAttribute(TA_MultiOfPropagatingConsVar{}) : TypeAttribute(TA_Multi{});
        args.push_back(AType{a, t});
        cons_vars >>= 1;
      }
      out.push_back(dictionary_type(symb, std::move(args)));
    } else {
      const auto& g = std::get<TCGeneric>(context.tc_class);
      if (context.tc_types.empty()) rule_does_not_match("add_types_of_dictionary", "trans");
      symb.type_ident = g.gtc_dictionary().glob_object.ds_ident;
      symb.type_index = Global<int32_t>{g.gtc_dictionary().glob_object.ds_index, g.gtc_dictionary().glob_module};
      symb.type_arity = 1;
      out.push_back(dictionary_type(symb, {AType{TypeAttribute(TA_Multi{}), context.tc_types.front()}}));
    }
  }
  out.insert(out.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
  return out;
}

}  // namespace ovc
