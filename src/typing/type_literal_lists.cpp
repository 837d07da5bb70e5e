// Type inference: the requirements of a function whose body is a list of
// literals, walked apart from every other body.

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "core/general.h"
#include "typing/type_records.h"

namespace ovc {

// Note [The coercions of a list of literals are kept by number]
// The requirements of a list of literals (Note [The elements of a list of
// literals share their type]) file two type coercions for every element, 32
// bytes each, held through the attribute store to the coercion of
// attributes, where typing peaked: the element's literal to the element its
// Cons demands (a head), and the rest of the list to the list it demands
// (a tail). Both kinds are all alike: a head offers the literal's fresh
// attribute where the Cons's element attribute is demanded, both of the
// literals' type, at the Cons's first argument; a tail offers the next
// Cons's (or the Nil's) list where this Cons's second argument is
// demanded, both lists of the literals' type, each with an attribute and an
// element attribute of its own; each is coercible. Unifying either binds
// nothing, since neither side has a variable, and both kinds come in runs:
// the heads are filed as the walk goes down the list, the tails as it comes
// back, so the function's group reads its result's coercion, then every
// tail from the outermost in, then every head from the innermost out. So
// they are kept apart by their attribute numbers, which step evenly along
// the list (ListOfLiteralsCoercions: the first of each kind and the step),
// they are not unified, and the coercion of the group remakes each of them
// in that order after its other coercion, with scratch lists for the
// tails, and coerces it as it would have: every attribute coercion, every
// marker and every message is the same. Nothing then reads the copies of
// the instances of the list's constructors after the walk but the
// outermost one, whose result is the function's, so the others lie in a
// pool apart that goes when the walk ends. The walk of such a list is its
// own, in a file of its own, so that the walk of every other application
// pays nothing for it (beside the other walk it cost the 100,000-line
// program 0.2 to 1.9 M instructions of code layout); it makes every
// instance and fresh number as requirements_of_application does, in the
// same order.

namespace {

// The attribute number of a type, which must be a temporary variable.
int32_t temp_attribute_number(const TypeAttribute& a) {
  const auto* v = std::get_if<TA_TempVar>(&a);
  if (v == nullptr) rule_does_not_match("requirements_of_list_of_literals", "type");
  return v->number;
}

// The attribute numbers of a list and of its element, which must be the
// literals' type, and its constructor, which must be `list` where given.
std::array<int32_t, 2> list_numbers(const AType& t, const Type* element, const TypeSymbIdent* list) {
  const auto* ta = t.at_type != nullptr ? std::get_if<TA>(t.at_type) : nullptr;
  if (ta == nullptr || ta->type_args.size() != 1 || ta->type_args[0].at_type != element ||
      (list != nullptr && !same_type_symbol(ta->type_symb, *list)))
    rule_does_not_match("requirements_of_list_of_literals", "type");
  return {temp_attribute_number(t.at_attribute), temp_attribute_number(ta->type_args[0].at_attribute)};
}

RequirementsResult requirements_of_list_of_literals(RequirementsWalk& w, const Expression* whole,
                                                     const ListOfLiterals& list) {
  // A Cons's second argument and result, as numbers: see list_numbers.
  struct Level {
    std::array<int32_t, 2> demanded;
    std::array<int32_t, 2> result;
  };
  std::vector<Level> pending;
  pending.reserve(list.elements);
  std::unique_ptr<ListOfLiteralsCoercions> coercions;
  // The copies of every instance but the outermost one's, let go when the
  // walk ends.
  InstanceCopies apart;
  InstanceCopies* pass_copies = nullptr;
  RequirementsResult outermost;
  std::array<int32_t, 2> offered{};
  for (;;) {
    const App& app = std::get<App>(*whole);
    const ExprArgsView args = app.app_args;
    const auto given = static_cast<int32_t>(args.size());
    SymbolTypeOfApplication inst =
        getSymbolType(CoercionPosition(CP_Expression{whole}), w.ti, app.app_symbol, given, w.ts, w.arena);
    // A list constructor has no lifted arguments and no context.
    if (!inst.sta_type.tst_context.empty() || inst.sta_type.tst_args.size() != args.size())
      rule_does_not_match("requirements_of_list_of_literals", "type");
    prepend(w.reqs.req_attr_coercions, inst.sta_type.tst_attr_env);
    const std::vector<AType>& types = inst.sta_type.tst_args;
    const AType& result = inst.sta_type.tst_result;
    if (coercions == nullptr) {
      // The outermost instance: its copies stay with the pass's, and the
      // others go apart.
      if (args.size() != 2) rule_does_not_match("requirements_of_list_of_literals", "type");
      const auto* ta = result.at_type != nullptr ? std::get_if<TA>(result.at_type) : nullptr;
      if (ta == nullptr) rule_does_not_match("requirements_of_list_of_literals", "type");
      coercions = std::make_unique<ListOfLiteralsCoercions>(app.app_symbol.symb_name, list.element, ta->type_symb);
      outermost = {result, No};
      if (w.ts.ts_instance_copies != nullptr) pass_copies = std::exchange(w.ts.ts_instance_copies, &apart);
    }
    if (args.size() == 0) {
      offered = list_numbers(result, list.element, &coercions->list());
      give_back_arg_list(std::move(inst.sta_type.tst_args), w.ts);
      break;
    }
    // A literal, as requirements_in answers it.
    const RequirementsResult head{
        AType{TypeAttribute(TA_TempVar{w.ts.ts_next_attr_var++}), type_of_basic_value(std::get<BasicExpr>(*args[0]).value, w.idents, w.arena)},
        No};
    store_attribute(head.rr_ptr, types[0].at_attribute, w.ts.ts_expr_heap);
    if (head.rr_type.at_type != list.element || types[0].at_type != list.element)
      rule_does_not_match("requirements_of_list_of_literals", "type");
    coercions->add_head({temp_attribute_number(head.rr_type.at_attribute), temp_attribute_number(types[0].at_attribute)});
    pending.push_back({list_numbers(types[1], list.element, &coercions->list()),
                       list_numbers(result, list.element, &coercions->list())});
    give_back_arg_list(std::move(inst.sta_type.tst_args), w.ts);
    whole = args[1];
  }
  if (pass_copies != nullptr) w.ts.ts_instance_copies = pass_copies;
  for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
    coercions->add_tail({offered[0], offered[1], it->demanded[0], it->demanded[1]});
    offered = it->result;
  }
  w.ts.ts_list_of_literals = std::move(coercions);
  return outermost;
}

}  // namespace

// See Note [The coercions of a list of literals are kept by number].
RequirementsResult requirements_of_list_of_literals(const TypeInput& ti, const PredefinedIdents& idents,
                                                    const Expression* rhs, const ListOfLiterals& list,
                                                    Requirements& reqs, TypeState& ts, Arena& arena) {
  ts.ts_literal_list_element = list.element;
  RequirementsWalk w{ti, idents, reqs, ts, arena};
  const RequirementsResult r = requirements_of_list_of_literals(w, rhs, list);
  ts.ts_literal_list_element = nullptr;
  return r;
}

}  // namespace ovc
