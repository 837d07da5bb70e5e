// Module checking, the member types of instances: a class member's type
// rewritten for one instance, with fresh copies of its variables.

#include <string>
#include <utility>

#include "check/check_definitions.h"
#include "typesupport/typesupport.h"

namespace ovc {

namespace {

// Builds the type an instance's member function must have, by writing bindings into the heap cells
// of variables and rewriting the class member's type through them.
// determine_type_of_member_instance pairs the class variables with the instance types, passes
// result and arguments as one list to instantiate_member_symbol_type, and splits the returned list
// again. The cells are shared state, so order counts: the member's type variables are emptied, the
// instance's variables copied, the class variables bound, and then the variables still empty get
// copies. The uniqueness check runs last, because it reads the bindings left in the cells.
template <class T>
void put_in_front(T x, std::vector<T>& list) {
  list.insert(list.begin(), std::move(x));
}

}  // namespace

// ===========================================================================
// Fresh copies of variables

void fresh_type_var_if_unbound(const TypeVar& var, std::vector<TypeVar>& acc, TypeVarHeap& th_vars, Arena& arena) {
  // A cell that is not empty belongs to a class variable already bound to an instance type, or to
  // a variable met earlier in the same list; neither gets a copy or a place in acc.
  if (!std::holds_alternative<TVI_Empty>(th_vars.readPtr(var.tv_info_ptr))) return;
  const TypeVar fresh{var.tv_name, th_vars.newPtr(TypeVarInfo(TVI_Empty{}))};
  // The old variable's cell now leads to the copy, whose own cell stays empty. Later substitutions
  // find the copy through this binding.
  th_vars.writePtr(var.tv_info_ptr, TypeVarInfo(TVI_Type{arena.make<Type>(TV{fresh})}));
  put_in_front(fresh, acc);
}

// Unlike the type variables, an attribute variable is copied whatever its cell holds, so a
// variable listed twice gets two copies and its cell names the later one.
void fresh_attribute_var(const AttributeVar& var, std::vector<AttributeVar>& acc, AttrVarHeap& th_attrs) {
  const AttributeVar fresh{var.av_name, th_attrs.newPtr(AttrVarInfo(AVI_Empty{}))};
  th_attrs.writePtr(var.av_info_ptr, AttrVarInfo(AVI_Attr{TypeAttribute(TA_Var{fresh})}));
  put_in_front(fresh, acc);
}

// Copies the type variable without looking at its old binding. An attribute variable is copied
// along with it, while any other attribute is taken over as it is.
void fresh_atype_var(const TypeAttribute& attribute, const TypeVar& var, std::vector<ATypeVar>& acc, TypeHeaps& heaps,
                     Arena& arena) {
  const TypeVar fresh{var.tv_name, heaps.th_vars.newPtr(TypeVarInfo(TVI_Empty{}))};
  heaps.th_vars.writePtr(var.tv_info_ptr, TypeVarInfo(TVI_Type{arena.make<Type>(TV{fresh})}));
  TypeAttribute fresh_attribute = attribute;
  if (const auto* av = std::get_if<TA_Var>(&attribute)) {
    // The list only carries the copy out of fresh_attribute_var. The new attribute variable
    // reaches the caller inside the ATypeVar alone, not in a list of attribute variables.
    std::vector<AttributeVar> one;
    fresh_attribute_var(*av, one, heaps.th_attrs);
    fresh_attribute = TypeAttribute(TA_Var{one.front()});
  }
  put_in_front(ATypeVar{std::move(fresh_attribute), fresh}, acc);
}

std::vector<ATypeVar> fresh_atype_vars(const std::vector<ATypeVar>& vars, std::vector<ATypeVar> acc, TypeHeaps& heaps,
                                       Arena& arena) {
  for (const ATypeVar& v : vars) fresh_atype_var(v.atv_attribute, v.atv_variable, acc, heaps, arena);
  return acc;
}

// Copies are put in front one by one, so they come out in reverse: with acc [x] and vars a, b, c
// of which b is bound, the result is [c', a', x].
std::vector<TypeVar> fresh_unbound_type_vars(std::span<const TypeVar> vars, std::vector<TypeVar> acc,
                                             TypeVarHeap& th_vars, Arena& arena) {
  for (const TypeVar& v : vars) fresh_type_var_if_unbound(v, acc, th_vars, arena);
  return acc;
}

std::vector<AttributeVar> fresh_attribute_var_list(std::span<const AttributeVar> vars, std::vector<AttributeVar> acc,
                                                   AttrVarHeap& th_attrs) {
  for (const AttributeVar& v : vars) fresh_attribute_var(v, acc, th_attrs);
  return acc;
}

// ===========================================================================
// A member type substituted for an instance

void clear_type_var_infos(std::span<const TypeVar> vars, TypeVarHeap& th_vars) {
  // Instantiating a member type leaves its variables' cells bound, and the same member type is
  // used for the next instance. Without this step fresh_type_var_if_unbound would take those old
  // bindings for class variables and make no copies.
  for (const TypeVar& v : vars) th_vars.writePtr(v.tv_info_ptr, TypeVarInfo(TVI_Empty{}));
}

void bind_class_variable(const Type* src, const TypeVar& dst, TypeHeaps& heaps, Arena& arena) {
  // The source is substituted before it is bound, so the instance's variables in it must have
  // their copies by now. For an instance type list of b, the class variable is bound to list of
  // b', not to list of b.
  const Type* type = substitute_type_vars(src, heaps, arena).second;
  // A destination without a cell has nowhere to keep a binding and is passed over.
  if (!isNilPtr(dst.tv_info_ptr)) heaps.th_vars.writePtr(dst.tv_info_ptr, TypeVarInfo(TVI_Type{type}));
}

void bind_class_variables(const TypeSubstitution& binds, TypeHeaps& heaps, Arena& arena) {
  for (const Bind<const Type*, TypeVar>& b : binds) bind_class_variable(b.bind_src, b.bind_dst, heaps, arena);
}

// Note [Quantified arguments of a member's instance type]
// The substitution of type support leaves a universally quantified type as
// it is. Left so, a member's quantified argument would still name the class
// variables and the attribute variables of the class's member type, while
// the instance's type lists only the fresh copies of those attribute
// variables: typing the instance member would then meet an attribute
// variable that belongs to no list, bound to a copy made long before (or to
// a temporary of another function), and stop. So a quantified argument is
// entered here: its quantified variables get fresh copies as the member's
// other variables do, and the attributes of the quantifier and the body are
// substituted as everywhere else. The quantified variables' cells are given
// back as they were, for the class's member type is instantiated again for
// every instance.
std::pair<bool, AType> substitute_member_arg_type(const AType& type, TypeHeaps& heaps, Arena& arena) {
  // Only a quantifier at the top of the argument is entered. An argument without a type, or of
  // another kind, goes to the ordinary substitution.
  const auto* q = type.at_type != nullptr ? std::get_if<TFA>(type.at_type) : nullptr;
  if (q == nullptr) return substitute(type, heaps, arena);
  std::vector<TypeVarInfo> saved;
  saved.reserve(q->vars.size());
  std::vector<ATypeVar> vars;
  vars.reserve(q->vars.size());
  for (const ATypeVar& v : q->vars) {
    // The old contents must be read before the next write replaces them; saved[i] belongs to
    // q->vars[i].
    saved.push_back(heaps.th_vars.readPtr(v.atv_variable.tv_info_ptr));
    const TypeVar fresh{v.atv_variable.tv_name, heaps.th_vars.newPtr(TypeVarInfo(TVI_Empty{}))};
    heaps.th_vars.writePtr(v.atv_variable.tv_info_ptr, TypeVarInfo(TVI_Type{arena.make<Type>(TV{fresh})}));
    // The quantifier's attribute is substituted, not copied: an attribute variable here must
    // already have been bound by fresh_attribute_var_list.
    vars.push_back(ATypeVar{substitute(v.atv_attribute, heaps, arena).second, fresh});
  }
  auto [ok1, attr] = substitute(type.at_attribute, heaps, arena);
  // The body has to be rewritten while the quantified variables' cells still lead to their copies,
  // thus before the cells are restored below.
  auto [ok2, body] = substitute_type_vars(q->type, heaps, arena);
  for (size_t i = 0; i < q->vars.size(); ++i)
    heaps.th_vars.writePtr(q->vars[i].atv_variable.tv_info_ptr, std::move(saved[i]));
  return {ok1 && ok2, AType{std::move(attr), arena.make<Type>(TFA{std::move(vars), body})}};
}

// See Note [Quantified arguments of a member's instance type].
std::pair<bool, std::vector<AType>> substitute_member_arg_types(const std::vector<AType>& types, TypeHeaps& heaps,
                                                                Arena& arena) {
  // A failure is remembered but does not end the loop, so the result has as many elements as
  // types. The caller depends on that when it takes the first as the result type and the rest as
  // the arguments.
  bool ok = true;
  std::vector<AType> out;
  out.reserve(types.size());
  for (const AType& t : types) {
    auto [ok1, s] = substitute_member_arg_type(t, heaps, arena);
    ok = ok && ok1;
    out.push_back(std::move(s));
  }
  return {ok, std::move(out)};
}

// Runs when all bindings are in place and only reads the heaps. Both sides of each binding, and
// the context, are rewritten to name the variables of the new type.
std::vector<SpecialSubstitution> substitute_special_substitutions(const std::vector<SpecialSubstitution>& specials,
                                                                  const TypeHeaps& heaps, Arena& arena) {
  std::vector<SpecialSubstitution> out;
  out.reserve(specials.size());
  for (const SpecialSubstitution& s : specials) {
    // The work is done on a copy, for the class member's own list serves other instances too.
    SpecialSubstitution t = s;
    for (Bind<const Type*, TypeVar>& b : t.ss_environ) {
      b.bind_src = substitute_type_vars(b.bind_src, heaps, arena).second;
      // A variable that got a fresh copy is named by the copy.
      if (isNilPtr(b.bind_dst.tv_info_ptr)) continue;
      // The destination must remain a variable, so it is renamed only when its cell holds one. If
      // a is bound to a' it becomes a'; if a is bound to a list type it stays a.
      if (const auto* bound = std::get_if<TVI_Type>(&heaps.th_vars.readPtr(b.bind_dst.tv_info_ptr)))
        if (const auto* tv = bound->type != nullptr ? std::get_if<TV>(bound->type) : nullptr) b.bind_dst = *tv;
    }
    t.ss_context = substitute(s.ss_context, heaps, arena).second;
    out.push_back(std::move(t));
  }
  return out;
}

InstantiatedMemberType instantiate_member_symbol_type(
    std::span<const TypeVar> st_vars, std::span<const AttributeVar> st_attr_vars, const std::vector<AType>& types,
    const std::vector<TypeContext>& context, const std::vector<AttrInequality>& attr_env,
    const SubstitutionParts& substitution, const std::vector<SpecialSubstitution>& specials, TypeHeaps& heaps,
    ErrorAdmin& error, Arena& arena) {
  // The steps from here to the fresh copies of the member's variables depend on each other and
  // cannot change places.
  clear_type_var_infos(st_vars, heaps.th_vars);
  std::vector<TypeVar> instance_vars = fresh_type_vars(substitution.sp_vars, {}, heaps.th_vars, arena);
  std::vector<AttributeVar> instance_attrs = fresh_attribute_vars(substitution.sp_attrs, {}, heaps.th_attrs);
  bind_class_variables(substitution.sp_environ, heaps, arena);
  auto [ok1, instance_context] = substitute(substitution.sp_context, heaps, arena);

  InstantiatedMemberType out;
  // The class variables are bound by now and are skipped. With st_vars a and c, where a is bound
  // to list of b, the variables of the new type are c' and b'.
  out.imt_vars = fresh_unbound_type_vars(st_vars, std::move(instance_vars), heaps.th_vars, arena);
  // Has to come before the substitutions below, which would otherwise meet the attribute variables
  // of the class's member type with old bindings.
  out.imt_attr_vars = fresh_attribute_var_list(st_attr_vars, std::move(instance_attrs), heaps.th_attrs);
  auto [ok2, substituted] = substitute_member_arg_types(types, heaps, arena);
  auto [ok3, member_context] = substitute(context, heaps, arena);
  auto [ok4, inequalities] = substitute(attr_env, heaps, arena);
  out.imt_types = std::move(substituted);
  out.imt_attr_env = std::move(inequalities);
  out.imt_specials = substitute_special_substitutions(specials, heaps, arena);
  // One message covers the four substitutions, however many failed. The type is still completed
  // and returned, so callers learn of the failure from the error state only.
  if (!(ok1 && ok2 && ok3 && ok4)) report_error("instance type incompatible with class type", "", error);
  // The instance's contexts come first and the member's remaining ones follow; nothing is merged
  // when both hold the same context.
  out.imt_context = std::move(instance_context);
  out.imt_context.insert(out.imt_context.end(), std::make_move_iterator(member_context.begin()),
                         std::make_move_iterator(member_context.end()));
  return out;
}

// ===========================================================================
// The type of a member instance

namespace {

// What the uniqueness check threads: whether it reported already.
struct UniquenessCheck {
  // The members refer to data of the caller, so a check must not outlive the call of
  // check_class_var_uniqueness that makes it.
  const UniquenessCheckContext& context;
  const TypeVarHeap& th_vars;
  ErrorAdmin& error;
  // Once set, no further occurrence is judged, which gives at most one message for each member
  // type.
  bool reported = false;
};

void check_class_var_uniqueness_in_atype(const AType& atype, UniquenessCheck& check);

void check_class_var_uniqueness_in_atypes(const std::vector<AType>& types, UniquenessCheck& check) {
  for (const AType& t : types) check_class_var_uniqueness_in_atype(t, check);
}

// The components of a type.
void check_class_var_uniqueness_in_type(const Type* type, UniquenessCheck& check) {
  // Kinds not named here are not entered. A TFA is among them, so the cells of its quantified
  // variables, restored after the substitution, are not read through it.
  if (const auto* ta = std::get_if<TA>(type)) {
    check_class_var_uniqueness_in_atypes(ta->type_args, check);
  } else if (const auto* tas = std::get_if<TAS>(type)) {
    check_class_var_uniqueness_in_atypes(tas->type_args, check);
  } else if (const auto* fun = std::get_if<TFun>(type)) {
    check_class_var_uniqueness_in_atype(fun->arg_type, check);
    check_class_var_uniqueness_in_atype(fun->res_type, check);
  } else if (const auto* arrow = std::get_if<TArrow1>(type)) {
    check_class_var_uniqueness_in_atype(*arrow, check);
  } else if (const auto* app = std::get_if<TConsVarApp>(type)) {
    // Only the arguments are visited here; the constructor variable itself is judged by the caller
    // through judged_variable.
    check_class_var_uniqueness_in_atypes(app->type_args, check);
  }
}

// The variable whose binding judges a non-unique occurrence: a type
// variable, or the constructor variable of an application.
const TypeVar* judged_variable(const Type* type) {
  if (const auto* tv = std::get_if<TV>(type)) return tv;
  // The result is null as well when the constructor variable is not a CV.
  if (const auto* app = std::get_if<TConsVarApp>(type)) return std::get_if<CV>(&app->cons_var);
  return nullptr;
}

void check_class_var_uniqueness_in_atype(const AType& atype, UniquenessCheck& check) {
  // Components are judged before the type around them, so when several occurrences are wrong the
  // innermost, leftmost one is reported.
  check_class_var_uniqueness_in_type(atype.at_type, check);
  // An occurrence marked unique may stand for a unique type, so there is nothing to judge.
  if (std::holds_alternative<TA_Unique>(atype.at_attribute) || check.reported) return;
  const TypeVar* var = judged_variable(atype.at_type);
  if (var == nullptr) return;
  const auto* bound = std::get_if<TVI_Type>(&check.th_vars.readPtr(var->tv_info_ptr));
  // After the instantiation a variable of the member type is bound either to an instance type or
  // to its copy. A cell without a type means the check ran without that step, and it stops.
  if (bound == nullptr) selector_does_not_match();
  const TypeSymbIdent* symb = nullptr;
  if (const auto* ta = std::get_if<TA>(bound->type)) symb = &ta->type_symb;
  if (const auto* tas = std::get_if<TAS>(bound->type)) symb = &tas->type_symb;
  // A variable bound to a mere copy, or to a type without a type symbol such as a function type,
  // has no definition whose attribute could be looked up.
  if (symb == nullptr) return;
  const CheckedTypeDef& td =
      get_type_def(symb->type_index.glob_object, symb->type_index.glob_module, check.context.ucc_module,
                   *check.context.ucc_type_defs, *check.context.ucc_modules);
  if (!std::holds_alternative<TA_Unique>(td.td_attribute)) return;
  report_error(symb->type_ident,
               "is unique but instanciates class variable " + var->tv_name.id_name.str() +
                   " that is non uniquely used in a member type",
               check.error);
  check.reported = true;
}

// The class variables paired with the instance types, last pair first.
TypeSubstitution pair_class_variables(const std::vector<TypeVar>& class_vars, const std::vector<const Type*>& types) {
  // Pairing goes by position, so lists of unequal length stop the run. Class variables a, b with
  // types t0, t1 give b bound to t1, then a bound to t0.
  if (class_vars.size() != types.size()) rule_does_not_match("foldl2;941", "check");
  TypeSubstitution binds;
  binds.reserve(types.size());
  for (size_t i = class_vars.size(); i-- > 0;) binds.push_back(Bind<const Type*, TypeVar>{types[i], class_vars[i]});
  return binds;
}

}  // namespace

void check_class_var_uniqueness(const std::vector<AType>& types, const UniquenessCheckContext& context,
                                const TypeVarHeap& th_vars, ErrorAdmin& error) {
  // Static, so that the pointers set below stay valid. A context without its arrays is given empty
  // ones in a local copy, and the caller's context is left unchanged.
  static const std::vector<CheckedTypeDef> no_type_defs;
  static const std::vector<OvdModule> no_modules;
  UniquenessCheckContext with_arrays = context;
  if (with_arrays.ucc_type_defs == nullptr) with_arrays.ucc_type_defs = &no_type_defs;
  if (with_arrays.ucc_modules == nullptr) with_arrays.ucc_modules = &no_modules;
  UniquenessCheck check{with_arrays, th_vars, error};
  check_class_var_uniqueness_in_atypes(types, check);
}

MemberInstanceType determine_type_of_member_instance(const SymbolType& member_type,
                                                     const std::vector<TypeVar>& class_vars,
                                                     const InstanceType& instance, const Specials& specials,
                                                     const Optional<UniquenessCheckContext>& uniqueness,
                                                     TypeHeaps& heaps, ErrorAdmin& error, Arena& arena) {
  const TypeSubstitution class_binds = pair_class_variables(class_vars, instance.it_types);
  const SubstitutionParts substitution{class_binds, instance.it_context, instance.it_vars(), instance.it_attr_vars()};
  const std::vector<SpecialSubstitution>* member_specials = nullptr;
  static const std::vector<SpecialSubstitution> none;
  // Just two kinds of specials are accepted, none or a list of substitutions; any other kind stops
  // the run.
  if (std::holds_alternative<SP_None>(specials)) {
    member_specials = &none;
  } else if (const auto* ss = std::get_if<SP_Substitutions>(&specials)) {
    member_specials = &ss->substitutions;
  } else {
    rule_does_not_match("determine_type_of_member_instance;144", "check");
  }
  if (member_type.st_context.empty()) internal_error("tl of []");
  // The first context of the member type is dropped, and the instance's contexts take its place.
  // With member contexts C a and D c and an instance context E b, the new type has E b' and D c'.
  const std::vector<TypeContext> context(member_type.st_context.begin() + 1, member_type.st_context.end());
  // The result travels in front of the arguments, so that one pass rewrites both and they share
  // the same copies. It is taken off the front again below.
  std::vector<AType> result_and_args{member_type.st_result};
  result_and_args.insert(result_and_args.end(), member_type.st_args.begin(), member_type.st_args.end());

  InstantiatedMemberType r =
      instantiate_member_symbol_type(member_type.st_vars, member_type.st_attr_vars, result_and_args, context,
                                     member_type.st_attr_env, substitution, *member_specials, heaps, error, arena);
  MemberInstanceType out;
  out.type.st_vars = std::move(r.imt_vars);
  out.type.st_attr_vars = std::move(r.imt_attr_vars);
  out.type.st_context = std::move(r.imt_context);
  out.type.st_attr_env = std::move(r.imt_attr_env);
  if (r.imt_types.empty()) internal_error("hd of []");
  // The substituted list is ours: its tail becomes the arguments in place.
  out.type.st_result = std::move(r.imt_types.front());
  r.imt_types.erase(r.imt_types.begin());
  out.type.st_args = std::move(r.imt_types);
  // Strictness and arity carry over unchanged because the substitution neither adds, drops nor
  // reorders arguments.
  out.type.st_args_strictness = member_type.st_args_strictness;
  out.type.st_arity = member_type.st_arity;
  if (std::holds_alternative<SP_None>(specials))
    out.specials = SP_None{};
  else
    out.specials = SP_Substitutions{std::move(r.imt_specials)};
  // The list as it was before the substitution is checked, since the rewritten types no longer
  // show where a class variable stood. Its variables' cells still hold the bindings made for this
  // instance, which holds only until the member type is instantiated again.
  if (uniqueness) check_class_var_uniqueness(result_and_args, *uniqueness, heaps.th_vars, error);
  return out;
}

}  // namespace ovc
