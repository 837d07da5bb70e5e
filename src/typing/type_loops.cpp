// Type inference: the walks of a component's typing over the requirements
// of its functions: unifying their coercion groups, the requests for
// overloading resolution, the attribute coercions, and the report of two
// types that cannot be unified.

#include <algorithm>
#include <utility>

#include "check/check_helpers.h"
#include "core/general.h"
#include "core/syntax_print.h"
#include "platform/memory.h"
#include "typing/type_records.h"
#include "typing/unitype.h"

namespace ovc {

namespace {

const Format& message_format() {
  static const Format form{0, No};
  return form;
}

void write_message_type(File& f, const AType& t) { write_formatted_type(f, message_format(), t, OptionalBeautifulizer()); }

}  // namespace

void write_quoted_position(const CoercionPosition& position, File& f) {
  if (std::holds_alternative<CP_Expression>(position)) return;
  f << "\"";
  write_arg_position(f, position);
  f << "\" ";
}

void report_unification_error(const AType& t1, const AType& t2, const CoercionPosition& position, ErrorAdmin& error) {
  File& f = error.ea_file;
  const auto* at = std::get_if<CP_Expression>(&position);
  if (at != nullptr && !error.ea_positions.empty()) {
    if (const Optional<GeneratedName> origin = generated_origin_of_expression(at->expr)) {
      heading_at_generated_origin(*origin, error);
      f << " cannot unify ";
      write_message_type(f, t1);
      f << " with ";
      write_message_type(f, t2);
      f << "\n";
      return;
    }
  }
  errorHeading("Type error", error);
  if (at == nullptr) {
    f << "\"";
    write_arg_position(f, position);
    f << "\"";
  }
  f << " cannot unify ";
  write_message_type(f, t1);
  f << " with ";
  write_message_type(f, t2);
  if (at != nullptr) {
    f << " near ";
    write_arg_position(f, position);
  }
  f << "\n";
}

namespace {

// Note [The context of an error is set when it is needed]
// Every group of coercions names the function and the position its errors
// are reported under, and setting that context made a record of them (the
// identifier, the line and the file) for every group, 50,000 times in each
// of the two walks for 100,000 lines, while nearly every group meets no
// error. So the walks keep the context of the group at hand and set it only
// before an error is reported, and once when they end: every report, and
// whatever is reported after the walk, sees the context the walk would have
// set last, as when it was set for every group.
class PendingErrorContext {
 public:
  explicit PendingErrorContext(ErrorAdmin& error) : error_(error) {}
  PendingErrorContext(const PendingErrorContext&) = delete;
  PendingErrorContext& operator=(const PendingErrorContext&) = delete;
  ~PendingErrorContext() { set(); }

  // The context a group names; it replaces any named before it.
  void name(const Ident& fun, const Position& pos) {
    fun_ = &fun;
    pos_ = &pos;
  }
  // The admin, with the context named last set.
  ErrorAdmin& set() {
    // See Note [Error contexts made in place].
    if (fun_ != nullptr) set_error_admin(error_context(*fun_, *pos_), error_);
    fun_ = nullptr;
    return error_;
  }

 private:
  ErrorAdmin& error_;
  const Ident* fun_ = nullptr;
  const Position* pos_ = nullptr;
};

void unify_coercion_group(const TypeInput& ti, const Ident& fun, const TypeCoercions& coercions,
                          const Position& pos, Substitution& subst, TypeHeaps& heaps, PendingErrorContext& context,
                          Arena& arena) {
  // A group without a position of its own is reported under the context the
  // group before it left.
  if (!pos.is_no_pos()) context.name(fun, pos);
  for (const TypeCoercion& c : coercions) {
    if (unify_held_types(c, ti, subst, heaps, arena)) continue;
    const AType demanded = arraySubst(c.tco_demanded(), subst, arena).second;
    const AType offered = arraySubst(c.tco_offered(), subst, arena).second;
    report_unification_error(demanded, offered, c.tco_position, context.set());
    // One failure is enough for a group: the rest would only repeat it.
    return;
  }
}

template <class Groups>
void unify_groups(const TypeInput& ti, const Ident& fun, const Groups& groups, Substitution& subst, TypeHeaps& heaps,
                  PendingErrorContext& context, Arena& arena) {
  for (const TypeCoercionGroup& g : groups)
    unify_coercion_group(ti, fun, g.tcg_coercions, g.tcg_position, subst, heaps, context, arena);
}

}  // namespace

// See Note [The context of an error is set when it is needed].
void unify_coercion_group(const TypeInput& ti, const Ident& fun, const TypeCoercions& coercions,
                          const Position& pos, Substitution& subst, TypeHeaps& heaps, ErrorAdmin& error,
                          Arena& arena) {
  PendingErrorContext context(error);
  unify_coercion_group(ti, fun, coercions, pos, subst, heaps, context, arena);
}

void unify_coercion_groups(const TypeInput& ti, const Ident& fun, const std::vector<TypeCoercionGroup>& groups,
                           Substitution& subst, TypeHeaps& heaps, ErrorAdmin& error, Arena& arena) {
  PendingErrorContext context(error);
  unify_groups(ti, fun, groups, subst, heaps, context, arena);
}

void unify_coercion_groups(const TypeInput& ti, const Ident& fun, const FrontList<TypeCoercionGroup>& groups,
                           Substitution& subst, TypeHeaps& heaps, ErrorAdmin& error, Arena& arena) {
  PendingErrorContext context(error);
  unify_groups(ti, fun, groups, subst, heaps, context, arena);
}

void unify_requirements(const TypeInput& ti, const std::vector<FunctionRequirements>& reqs, Substitution& subst,
                        TypeHeaps& heaps, ErrorAdmin& error, Arena& arena) {
  PendingErrorContext context(error);
  for (const FunctionRequirements& fr : reqs)
    unify_groups(ti, fr.fr_location.ip_ident, fr.fr_requirements.req_type_coercion_groups, subst, heaps, context,
                 arena);
}

// Note [A component that applies nothing overloaded]
// Nearly every component has no overloaded application and no member with
// a written context. Its records would then hold no call and no context
// (an empty written one counts as none), one for each member: the
// resolution hands back the empty one at once (Note [A component with
// nothing overloaded] in overloading.cpp), and the rewriting finds every
// member recorded with nothing to rewrite (Note [A component with no body
// to rewrite] in overloading_rewrite.cpp). Such a component makes no
// records: it substitutes the case and let types as the records' making
// would, in the same order, takes the empty resolution, and asks of its
// members alone whether their bodies can be left unwalked.
bool applies_nothing_overloaded(const std::vector<FunctionRequirements>& reqs) {
  for (const FunctionRequirements& fr : reqs)
    if (!fr.fr_requirements.req_overloaded_calls.empty() || (fr.fr_context && !fr.fr_context->empty())) return false;
  return true;
}

void subst_case_and_let_types_of(const std::vector<FunctionRequirements>& reqs, const Substitution& subst,
                                 ExpressionHeap& expr_heap, Arena& arena) {
  for (const FunctionRequirements& fr : reqs)
    subst_case_and_let_types(fr.fr_requirements.req_case_and_let_infos, subst, expr_heap, arena);
}

std::vector<OverloadingRecord> prepare_overloading_records(const std::vector<FunctionRequirements>& reqs,
                                                           const Substitution& subst, ExpressionHeap& expr_heap,
                                                           Arena& arena, bool case_and_let_types) {
  std::vector<OverloadingRecord> records;
  records.reserve(reqs.size());
  for (const FunctionRequirements& fr : reqs) {
    const Requirements& r = fr.fr_requirements;
    Optional<std::vector<TypeContext>> context;
    // Most written types have no context: an empty list substitutes to
    // itself.
    if (fr.fr_context)
      context = fr.fr_context->empty() ? std::vector<TypeContext>() : arraySubst(*fr.fr_context, subst, arena).second;
    if (case_and_let_types) subst_case_and_let_types(r.req_case_and_let_infos, subst, expr_heap, arena);
    std::vector<ExprInfoPtr> calls = r.req_overloaded_calls.to_vector();
    subst_overloaded_call_contexts(calls, subst, expr_heap, arena);
    records.emplace_back(std::move(context), std::move(calls), fr.fr_location, fr.fr_fun_index);
  }
  // Each request was put in front of those before it.
  std::reverse(records.begin(), records.end());
  return records;
}

// Note [The types of a coercion are given back]
// Before two types are coerced, both are rebuilt with the substitution and
// their synonyms expanded: for a list denotation of n elements a few type
// nodes per element, which the compilation's arena would keep to its end.
// Nothing holds them past the coercion: it leaves attribute coercions
// only, the substitution is only read, the bindings of a synonym's
// parameters are cleared after its expansion, and the type of a failure is
// written before the next coercion. So the arena is rewound after each
// coercion to where it stood before it: where it stood before the group,
// since nothing else of the group's walk takes room of it.
//
// This is the coercions' last reading, so they are taken out of their
// group as they are done; see Note [A long list of coercions gives its
// storage back as it is read] in typing/front_list.h.
// Note [A long group gives back its pages as it is done]
// The pieces of a group's coercions are given back as the group is read
// (Note [A long list of coercions gives its storage back as it is read] in
// typing/front_list.h), but the attribute store grows meanwhile in blocks
// of a size of their own, which the holes the pieces leave seldom fit, so
// the allocator kept both, backed: a list denotation of 1,000,000
// elements rose by 16 MB while its coercions went. A group of many
// coercions gives the whole free pages of the heap back to the system
// after every so many of them, so the pieces done no longer lie under the
// store's growth; a short group costs no walk over the heap.
constexpr size_t kCoercionsBetweenGivingBack = size_t{1} << 16;

namespace {

// The type coercions of a group, one after another: each one's attribute
// coercions, a failure reported where position_of says (asked only for a
// failure, so a position is unpacked only to be reported), the room its
// types took given back, and in a long group the free pages every so many
// coercions. A large component lifts the bindings each coercion reads
// first and lets go of them after it (see Note [A large component lifts its
// bindings where they are read] in unitype_coerce.cpp); the others are not
// asked, coercion by coercion, whether they do.
template <bool kLiftsWhereRead>
class GroupCoercions {
 public:
  GroupCoercions(size_t count, AttributeCoercionContext& cc, PendingErrorContext& context)
      : long_group_(count >= kCoercionsBetweenGivingBack), before_(cc.arena.mark()), cc_(cc), context_(context) {}

  template <class PositionOf>
  void coerce(const AType& offered, const AType& demanded, bool coercible, PositionOf&& position_of) {
    {
      if constexpr (kLiftsWhereRead) cc_.deferred->lift_bindings_met(offered, demanded);
      const Optional<CoercionFailure> failure = determine_attribute_coercions(offered, demanded, coercible, cc_);
      if (failure) report_coercion_failure(failure, cc_.coercions, position_of(), context_.set());
      if constexpr (kLiftsWhereRead) cc_.deferred->let_go_of_bindings_met();
    }
    // See Note [The types of a coercion are given back].
    cc_.arena.rewind(before_);
    // See Note [A long group gives back its pages as it is done].
    if (long_group_ && --until_give_back_ == 0) {
      give_back_free_pages();
      until_give_back_ = kCoercionsBetweenGivingBack;
    }
  }

 private:
  const bool long_group_;
  size_t until_give_back_ = kCoercionsBetweenGivingBack;
  const Arena::Mark before_;
  AttributeCoercionContext& cc_;
  PendingErrorContext& context_;
};

void coerce_coercion_group(const Ident& fun, TypeCoercions& coercions, const Position& pos,
                           AttributeCoercionContext& cc, PendingErrorContext& context) {
  // Unlike unification, every group names its function, also one without a
  // position of its own, and a failure does not skip the group's other
  // coercions.
  context.name(fun, pos);
  auto each = [&](auto& group) {
    // Read in place and dropped once done.
    coercions.take_each_front_first([&](const TypeCoercion& c) {
      group.coerce(c.tco_offered(), c.tco_demanded(), c.tco_coercible(),
                   [&]() -> const HeldCoercionPosition& { return c.tco_position; });
    });
  };
  if (cc.deferred != nullptr) [[unlikely]] {
    GroupCoercions<true> group(coercions.size(), cc, context);
    each(group);
  } else {
    GroupCoercions<false> group(coercions.size(), cc, context);
    each(group);
  }
}

// See Note [The coercions of a list of literals are kept by number] in
// type_literal_lists.cpp: the tails' lists are remade in scratch nodes,
// which nothing holds past a coercion. Out of line: nearly every component
// has none.
template <bool kLiftsWhereRead>
void coerce_list_of_literals_in(const ListOfLiteralsCoercions& list, AttributeCoercionContext& cc,
                                PendingErrorContext& context) {
  GroupCoercions<kLiftsWhereRead> group(list.size(), cc, context);
  const Type* element = list.element();
  Type offered_list(TA{list.list(), {AType{TypeAttribute(TA_Multi{}), element}}});
  Type demanded_list(TA{list.list(), {AType{TypeAttribute(TA_Multi{}), element}}});
  auto element_attribute = [](Type& t) -> TypeAttribute& { return std::get<TA>(t).type_args[0].at_attribute; };
  auto coerce = [&](const AType& off, const AType& dem, int32_t argument) {
    group.coerce(off, dem, true, [&] { return HeldCoercionPosition::function_argument(list.cons(), argument); });
  };
  list.each_as_read(
      [&](const ListOfLiteralsCoercions::Tail& t) {
        element_attribute(offered_list) = TypeAttribute(TA_TempVar{t[1]});
        element_attribute(demanded_list) = TypeAttribute(TA_TempVar{t[3]});
        coerce(AType{TypeAttribute(TA_TempVar{t[0]}), &offered_list},
               AType{TypeAttribute(TA_TempVar{t[2]}), &demanded_list}, 2);
      },
      [&](const ListOfLiteralsCoercions::Head& h) {
        coerce(AType{TypeAttribute(TA_TempVar{h[0]}), element}, AType{TypeAttribute(TA_TempVar{h[1]}), element}, 1);
      });
}

[[gnu::noinline]] void coerce_list_of_literals(const ListOfLiteralsCoercions& list, AttributeCoercionContext& cc,
                                               PendingErrorContext& context) {
  if (cc.deferred != nullptr) [[unlikely]]
    coerce_list_of_literals_in<true>(list, cc, context);
  else
    coerce_list_of_literals_in<false>(list, cc, context);
}

}  // namespace

// See Note [The context of an error is set when it is needed].
void coerce_coercion_group(const Ident& fun, TypeCoercions& coercions, const Position& pos,
                           AttributeCoercionContext& cc, ErrorAdmin& error) {
  PendingErrorContext context(error);
  coerce_coercion_group(fun, coercions, pos, cc, context);
}

void coerce_requirement_groups(std::vector<FunctionRequirements>& reqs, AttributeCoercionContext& cc,
                               ErrorAdmin& error, const ListOfLiteralsCoercions* list) {
  PendingErrorContext context(error);
  for (FunctionRequirements& fr : reqs)
    for (TypeCoercionGroup& g : fr.fr_requirements.req_type_coercion_groups) {
      coerce_coercion_group(fr.fr_location.ip_ident, g.tcg_coercions, g.tcg_position, cc, context);
      // See Note [The coercions of a list of literals are kept by number]
      // in type_literal_lists.cpp: they end the group of the component's one
      // function, its first.
      if (list != nullptr) coerce_list_of_literals(*std::exchange(list, nullptr), cc, context);
    }
}

}  // namespace ovc
