// Type inference: the attributes of type-constructor applications that
// propagate the uniqueness of their arguments.

#include <utility>

#include "core/general.h"
#include "typesupport/analunitypes.h"
#include "typing/type_records.h"

namespace ovc {

namespace {

struct Cumulative {
  TypeAttribute attr;
  std::vector<AttributeVar> pvars;  // the one met last first
  int32_t classification = 0;
};

int32_t shift_past(int32_t c, size_t n) { return n >= 32 ? (c < 0 ? -1 : 0) : c >> n; }

// Note [The attribute of a propagating application]
// Walking the arguments that propagate (bit 0 of the classification, which
// moves on by one per argument): a unique one makes the application unique
// at once, and the classification skips the arguments after it; attribute
// variables are collected, the last one met becomes the cumulative
// attribute; non-unique ones add nothing. The written attribute then
// decides: a written variable must be offered by every collected variable
// (and may not stand where a unique argument makes the application
// unique); an unwritten one becomes a new variable offered by them.
Cumulative cumulative_attribute(const std::vector<AType>& args, int32_t c) {
  Cumulative cum{TypeAttribute(TA_Multi{}), {}, c};
  for (size_t i = 0; i < args.size(); ++i) {
    if ((cum.classification & 1) == 0) {
      cum.classification >>= 1;
      continue;
    }
    const TypeAttribute& a = args[i].at_attribute;
    if (std::holds_alternative<TA_Unique>(a))
      return Cumulative{TypeAttribute(TA_Unique{}), {}, shift_past(cum.classification, args.size() - i - 1)};
    if (std::holds_alternative<TA_Multi>(a) || std::holds_alternative<TA_MultiOfPropagatingConsVar>(a)) {
      cum.classification >>= 1;
    } else if (const auto* v = std::get_if<TA_Var>(&a)) {
      cum.attr = a;
      cum.pvars.insert(cum.pvars.begin(), static_cast<const AttributeVar&>(*v));
      cum.classification >>= 1;
    } else {
      rule_does_not_match("<case expression> [line: 0];99415;673", "type");
    }
  }
  return cum;
}

void add_attr_inequality(const AttributeVar& demanded, const AttributeVar& offered, PropState& ps) {
  for (const AttrInequality& ai : ps.prop_attr_env)
    if (ai.ai_demanded.av_info_ptr == demanded.av_info_ptr && ai.ai_offered.av_info_ptr == offered.av_info_ptr)
      return;
  ps.prop_attr_env.push_back(AttrInequality{demanded, offered});
}

// The variable is named by its cell's number. See Note [The number of a
// cell] in core/Heap.h.
void unique_propagation_error(const AttributeVar& v, PropState& ps) {
  if (ps.prop_error_report == nullptr) return;
  ErrorAdmin& error = *ps.prop_error_report;
  errorHeading("Type error", error);
  error.ea_file << "* attribute expected instead of " << v.av_name.id_name.view() << "["
                << static_cast<uint64_t>(ptrToInt(v.av_info_ptr)) << "]\n";
}

TypeAttribute attribute_of_application(const TypeAttribute& written, const Cumulative& cum, PropState& ps) {
  if (const auto* v = std::get_if<TA_Var>(&written)) {
    if (std::holds_alternative<TA_Multi>(cum.attr)) return written;
    if (std::holds_alternative<TA_Var>(cum.attr)) {
      for (const AttributeVar& p : cum.pvars) add_attr_inequality(p, *v, ps);
      return written;
    }
    if (std::holds_alternative<TA_Unique>(cum.attr)) {
      unique_propagation_error(*v, ps);
      return TypeAttribute(TA_Unique{});
    }
    rule_does_not_match("<case expression> [line: 0];100511;674", "type");
  }
  if (const auto* w = std::get_if<TA_Var>(&cum.attr)) {
    AttributeVar u{w->var().av_name, ps.prop_type_heaps.th_attrs.newPtr(AttrVarInfo(AVI_Empty{}))};
    ps.prop_attr_vars.insert(ps.prop_attr_vars.begin(), u);
    std::vector<AttrInequality> added;
    for (const AttributeVar& p : cum.pvars) added.push_back(AttrInequality{p, u});
    ps.prop_attr_env.insert(ps.prop_attr_env.begin(), added.begin(), added.end());
    return TypeAttribute(TA_Var{u});
  }
  if (std::holds_alternative<TA_Unique>(cum.attr)) return TypeAttribute(TA_Unique{});
  return written;
}

// Note [An application that propagates nothing is its own copy]
// Most written types gain nothing from the propagation: an Int argument, a
// tree of a variable whose attribute is left unwritten and propagates to
// nothing. Such a type comes out of the walk equal to the type that went
// in, and type nodes are never changed once made, so the walk hands back
// the written node itself instead of a copy of it, as it already does for
// a basic type or a variable: the written type (in the module's arena)
// outlives every copy made from it. Only a node with a part that came out
// different is made anew. A part came out the same when it is the same
// node with an attribute of the same constructor: the walk keeps the
// written attribute, variable and all, or gives one of another constructor
// (a fresh variable where none was written, uniqueness): same_atype in
// type_records.h.

// Note [The walk of an application allocates only what it changes]
// The walk of an application made a list of its arguments' new forms and
// one of their classifications for every application of every written
// type, though nearly every argument comes back as written and nearly no
// definition reads the classifications (only those passed for its
// constructor variables make its key). The classifications are gathered
// only for a definition that reads them, and the new arguments only from
// the first one that came out different: the written ones it keeps are
// the walk's results themselves (Note [An application that propagates
// nothing is its own copy]).
bool same_atypes(const std::vector<AType>& made, const std::vector<AType>& written) {
  for (size_t i = 0; i < made.size(); ++i)
    if (!same_atype(made[i], written[i])) return false;
  return true;
}

// Note [A classification no one reads is not made]
// The classification of an application, a search of its definition's memo
// (some 560 instructions), is read for two things: the attribute the
// application takes from its propagating arguments, and the classification
// handed back to the application around it, which only an enclosing
// definition whose key it makes reads (Note [The walk of an application
// allocates only what it changes]). An application at the top of a
// written type has no such reader, and where its written attribute is
// unique, or none of its arguments is unique or a variable, every
// classification gives it its written attribute and no new variable or
// inequality: nothing it gives can be read, and it is not asked for.
// Nearly every application of a written type is such a one ([Int], a tree
// of a variable, a record).
bool propagates_no_attribute(const std::vector<AType>& args) {
  for (const AType& a : args)
    if (!std::holds_alternative<TA_Multi>(a.at_attribute) &&
        !std::holds_alternative<TA_MultiOfPropagatingConsVar>(a.at_attribute))
      return false;
  return true;
}

std::pair<AType, int32_t> propagate_attributes(const std::vector<CommonDefs>& modules, const AType& type,
                                               PropState& ps, Arena& arena, bool class_read) {
  const Type* t = type.at_type;
  const TypeSymbIdent* symb = nullptr;
  const std::vector<AType>* args = nullptr;
  if (t != nullptr) {
    if (const auto* ta = std::get_if<TA>(t)) {
      symb = &ta->type_symb;
      args = &ta->type_args;
    } else if (const auto* tas = std::get_if<TAS>(t)) {
      symb = &tas->type_symb;
      args = &tas->type_args;
    }
  }
  if (symb == nullptr) {
    std::pair<AType, int32_t> other;
    other.first.at_attribute = type.at_attribute;
    other.first.at_type = add_propagation_attributes_to_type(modules, t, ps, arena);
    return other;
  }
  // See Note [The walk of an application allocates only what it changes].
  const int32_t index = symb->type_index.glob_object;
  const int32_t module = symb->type_index.glob_module;
  const bool reads_classes = propClassification_reads_args(index, module, args->size(), ps.prop_td_infos);
  std::vector<int32_t> classes;
  if (reads_classes) classes.reserve(args->size());
  std::vector<AType> changed;
  for (size_t i = 0; i < args->size(); ++i) {
    const AType& written = (*args)[i];
    auto [made, made_class] = propagate_attributes(modules, written, ps, arena, reads_classes);
    if (reads_classes) classes.push_back(made_class);
    if (same_atype(made, written)) continue;
    if (changed.empty()) changed = *args;
    changed[i] = std::move(made);
  }
  const bool args_as_written = changed.empty();
  const std::vector<AType>& new_args = args_as_written ? *args : changed;
  TypeAttribute attr = type.at_attribute;
  const bool unique = std::holds_alternative<TA_Unique>(attr);
  // See Note [A classification no one reads is not made]: with none, every
  // argument's bit is clear, and the attribute stays as written.
  const bool classified = class_read || (!unique && !propagates_no_attribute(new_args));
  const int32_t c = classified ? propClassification(index, module, classes, modules, ps.prop_type_heaps.th_vars,
                                                    ps.prop_td_infos)
                               : 0;
  int32_t returned = 0;
  if (unique) {
    returned = shift_past(c, new_args.size());
  } else {
    const Cumulative cum = cumulative_attribute(new_args, c);
    returned = cum.classification;
    attr = attribute_of_application(attr, cum, ps);
  }
  // See Note [An application that propagates nothing is its own copy].
  if (attr.index() == type.at_attribute.index() && args_as_written) return {AType{type.at_attribute, t}, returned};
  if (args_as_written) changed = *args;
  const Type* rebuilt = nullptr;
  if (const auto* tas = std::get_if<TAS>(t)) {
    rebuilt = arena.make<Type>(TAS{tas->type_symb, std::move(changed), tas->type_strictness});
  } else {
    rebuilt = arena.make<Type>(TA{*symb, std::move(changed)});
  }
  std::pair<AType, int32_t> result;
  result.first.at_attribute = std::move(attr);
  result.first.at_type = rebuilt;
  result.second = returned;
  return result;
}

}  // namespace

std::pair<AType, int32_t> addPropagationAttributesToAType(const std::vector<CommonDefs>& modules, const AType& type,
                                                          PropState& ps, Arena& arena) {
  return propagate_attributes(modules, type, ps, arena, true);
}

AType atype_with_propagation_attributes(const std::vector<CommonDefs>& modules, const AType& type, PropState& ps,
                                        Arena& arena) {
  return propagate_attributes(modules, type, ps, arena, false).first;
}

std::vector<AType> atypes_with_propagation_attributes(const std::vector<CommonDefs>& modules,
                                                      const std::vector<AType>& types, PropState& ps, Arena& arena) {
  std::vector<AType> out;
  out.reserve(types.size());
  for (const AType& a : types) out.push_back(atype_with_propagation_attributes(modules, a, ps, arena));
  return out;
}

const Type* add_propagation_attributes_to_type(const std::vector<CommonDefs>& modules, const Type* t, PropState& ps,
                                               Arena& arena) {
  if (t == nullptr) return t;
  if (const auto* f = std::get_if<TFun>(t)) {
    AType a = atype_with_propagation_attributes(modules, f->arg_type, ps, arena);
    AType r = atype_with_propagation_attributes(modules, f->res_type, ps, arena);
    // See Note [An application that propagates nothing is its own copy].
    if (same_atype(a, f->arg_type) && same_atype(r, f->res_type)) return t;
    return arena.make<Type>(TFun{std::move(a), std::move(r)});
  }
  if (const auto* cv = std::get_if<TConsVarApp>(t)) {
    std::vector<AType> args = atypes_with_propagation_attributes(modules, cv->type_args, ps, arena);
    if (same_atypes(args, cv->type_args)) return t;
    return arena.make<Type>(TConsVarApp{cv->cons_var, std::move(args)});
  }
  if (const auto* a1 = std::get_if<TArrow1>(t)) {
    AType a = atype_with_propagation_attributes(modules, *a1, ps, arena);
    if (same_atype(a, *a1)) return t;
    return arena.make<Type>(TArrow1{std::move(a)});
  }
  return t;
}

}  // namespace ovc
