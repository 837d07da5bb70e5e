// The small pieces of the generation of fused functions: the trivial-body
// test, the instantiation of temporaries, the type, attribute and variable
// operations, and the extension of a body by extra arguments.

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/deepstack.h"
#include "core/syntax_print.h"
#include "transform/trans.h"
#include "transform/trans_generate.h"
#include "typesupport/typesupport.h"

namespace ovc {

// ---------------------------------------------------------------------------
// Trivial-body test and argument class test

std::vector<const Expression*> non_variable_class_args(std::span<const int32_t> classes,
                                                       std::span<const Expression* const> args) {
  // An argument is kept when its class is -4 or -5 and it is not a plain Var. With classes {-4, 0,
  // -5} and args {x, e1, e2}, x a Var and e2 not, the result is {e2}. The walk ends with the
  // shorter of the two lists, so surplus entries of either are ignored.
  std::vector<const Expression*> out;
  for (size_t i = 0; i < classes.size() && i < args.size(); ++i)
    if ((classes[i] == -4 || classes[i] == -5) && !std::holds_alternative<Var>(*args[i])) out.push_back(args[i]);
  return out;
}

// Compares position j of s1 with position indices[j] of s2, for j from i down to 0. Both sides
// must be equal: a strict position against a lazy one fails in either direction. A negative i
// compares nothing and gives true.
bool strictness_agrees(int32_t i, const StrictnessList& s1, const StrictnessList& s2,
                       std::span<const int32_t> indices) {
  for (int32_t j = i; j >= 0; --j) {
    // The element is read without a check below, so a list of indices that is too short has to
    // stop here.
    if (static_cast<size_t>(j) >= indices.size()) index_out_of_range();
    if (arg_is_strict(j, s1) != arg_is_strict(indices[static_cast<size_t>(j)], s2)) return false;
  }
  return true;
}

namespace {

// Variables are compared by info pointer and not by name, since different variables can carry the
// same name. The first match wins.
Optional<int32_t> formal_position(std::span<const FreeVar> formals, VarInfoPtr p) {
  for (size_t i = 0; i < formals.size(); ++i)
    if (formals[i].fv_info_ptr == p) return static_cast<int32_t>(i);
  return No;
}

}  // namespace

// Maps the arguments of the inner application to positions among the formals. The first n may be
// formals in any order, and even repeated; the others must be the remaining formals in their own
// order. With n = 2 and formals x y z, inner arguments y x z give {1, 0, 2}, while x z y gives No,
// because y does not stand at the place of z.
Optional<std::vector<int32_t>> formal_arg_indices(int32_t n, std::span<const FreeVar> formals,
                                                  std::span<const Expression* const> inner_args) {
  std::vector<int32_t> indices;
  std::span<const FreeVar> rest = formals;
  size_t k = 0;
  for (; n > 0; --n, ++k) {
    // More actual arguments than formals, or fewer inner arguments than n, ends the test with No.
    if (rest.empty() || k >= inner_args.size()) return No;
    const auto* v = std::get_if<Var>(inner_args[k]);
    if (v == nullptr) return No;
    // One formal is dropped per actual argument whichever variable was passed, so that rest begins
    // at formal n when the loop is done.
    rest = rest.subspan(1);
    const Optional<int32_t> p = formal_position(formals, v->var_info_ptr);
    // A variable of an App body is always a formal; see Note [Arguments
    // passed on that are no formals].
    if (!p) return No;
    indices.push_back(*p);
  }
  // These formals have no actual argument yet. They can be left off the result only if the body
  // passes them on unchanged and in order.
  for (; !rest.empty(); rest = rest.subspan(1), ++k) {
    if (k >= inner_args.size()) return No;
    const auto* v = std::get_if<Var>(inner_args[k]);
    if (v == nullptr || v->var_info_ptr != rest.front().fv_info_ptr) return No;
    // The dereference cannot meet No: the pointer was just found equal to that of a formal in
    // rest, which is a part of formals.
    indices.push_back(*formal_position(formals, v->var_info_ptr));
  }
  // A surplus inner argument would be lost when the call is replaced, so the count must match
  // exactly.
  if (k != inner_args.size()) return No;
  return indices;
}

// Note [Arguments passed on that are no formals]
// Among the first n arguments of the inner application any formal may
// stand, also one of a position from n on, for which the application f a1
// .. an has no actual argument. Such a body is not taken as trivial: the
// test gives No rather than select an argument that does not exist. The
// same holds for a variable that is no formal at all.
Optional<const Expression*> trivial_body_test(std::span<const FreeVar> formals, const Expression* rhs,
                                              std::span<const Expression* const> args,
                                              const SymbolTypeBox& fun_type,
                                              const TrivialBodyLookups& lookups, Arena& arena) {
  // The identity case: a function of one formal whose body is that formal is replaced by its
  // actual argument. A body that is some other variable is refused at once.
  if (formals.size() == 1 && args.size() == 1) {
    if (const auto* v = std::get_if<Var>(rhs)) {
      if (formals[0].fv_info_ptr == v->var_info_ptr) return args[0];
      return No;
    }
  }
  const auto* app = std::get_if<App>(rhs);
  if (app == nullptr) return No;
  if (!lookups.get_producer_class(app->app_symbol.symb_kind)) return No;
  // On success the list has one entry for each formal, because the first args.size() entries are
  // followed by one for each remaining formal. The indexing with j further down relies on this.
  const Optional<std::vector<int32_t>> indices =
      formal_arg_indices(static_cast<int32_t>(args.size()), formals, app->app_args);
  const SymbolType g_type = lookups.get_producer_type(app->app_symbol);
  if (!indices) return No;
  // The strictness guard: f's arguments must be as strict as g's at the
  // places they are passed to.
  const bool agrees = producer_strictness_guard(
      indices->size(), formals.size(), fun_type, [&](const StrictnessList& f_strictness, int32_t i) {
        // The inner function's strictness goes in as s1 and that of the outer function as s2, so
        // position j of the inner call is held against the formal that is passed there.
        return strictness_agrees(i, g_type.st_args_strictness, f_strictness, *indices);
      });
  if (!agrees) return No;
  std::vector<const Expression*> selected;
  selected.reserve(args.size());
  // Only the formals that have an actual argument are passed on. For f x y z = g y x z, the call f
  // a b gives indices {1, 0, 2} and becomes g b a, still waiting for its third argument.
  for (size_t j = 0; j < args.size(); ++j) {
    const int32_t p = (*indices)[j];
    if (p < 0 || static_cast<size_t>(p) >= args.size()) return No;  // See Note [Arguments passed on that are no formals]
    selected.push_back(args[static_cast<size_t>(p)]);
  }
  // The new application keeps the info pointer of the body's application, so both share one entry
  // in the expression heap.
  return arena.make<Expression>(App{app->app_symbol, ExprArgs(arena, selected), app->app_info_ptr});
}

// Both functions hold references to ro and ti, so these must outlive the result. The heap and the
// function definitions are read when a lookup is called and not when it is built.
TrivialBodyLookups trivial_body_lookups(const ReadOnlyTI& ro, const TransformInfo& ti) {
  return TrivialBodyLookups{
      [&](const SymbKind& kind) { return get_producer_class(kind, ro, ti.ti_cons_args, ti.ti_fun_heap); },
      [&](const SymbIdent& symb) { return get_producer_type(symb, ro, ti.ti_fun_defs, ti.ti_fun_heap, ti.ti_arena); }};
}

// ---------------------------------------------------------------------------
// Instantiation of temporary type variables

TypeAttribute instantiate_attribute(const TypeAttribute& a, const InstantiationArrays& arrays,
                                    std::vector<bool>& used) {
  // Resolves a temporary attribute in two steps: its number selects a class in ia_attr_map, and
  // the class selects the final attribute. If number 5 maps to 2, the result is ia_attributes[2].
  // Any other attribute comes back unchanged.
  const auto* temp = std::get_if<TA_TempVar>(&a);
  if (temp == nullptr) return a;
  const int32_t j = at(arrays.ia_attr_map, temp->number);
  const TypeAttribute& attribute = at(arrays.ia_attributes, j);
  if (j < 0 || static_cast<size_t>(j) >= used.size()) index_out_of_range();
  // The flag is set for the class and not for the temporary number. Several numbers that map to
  // one class write the same value, so the order of visits does not matter. Only a class that ends
  // as a variable is marked.
  used[static_cast<size_t>(j)] = std::holds_alternative<TA_Var>(attribute);
  return attribute;
}

const Type* instantiate_type(const Type* t, const InstantiationArrays& arrays, std::vector<bool>& used,
                             Arena& arena) {
  // Types nest to any depth and this function recurses through its arguments, so the stack room is
  // ensured at each level.
  return with_stack_room([&]() -> const Type* {
    // Each form that is handled gets a new node in the arena, so the type with the temporaries
    // stays as it was and can be instantiated again.
    if (const auto* ta = std::get_if<TA>(t))
      return arena.make<Type>(TA{ta->type_symb, instantiate_atypes(ta->type_args, arrays, used, arena)});
    if (const auto* tas = std::get_if<TAS>(t))
      return arena.make<Type>(
          TAS{tas->type_symb, instantiate_atypes(tas->type_args, arrays, used, arena), tas->type_strictness});
    if (const auto* f = std::get_if<TFun>(t)) {
      AType a = instantiate_atype(f->arg_type, arrays, used, arena);
      AType r = instantiate_atype(f->res_type, arrays, used, arena);
      return arena.make<Type>(TFun{a, r});
    }
    if (const auto* app = std::get_if<TConsVarApp>(t)) {
      std::vector<AType> args = instantiate_atypes(app->type_args, arrays, used, arena);
      // The head of such an application must still be a temporary here. One that has already been
      // instantiated is an error, unlike an ordinary TV, which passes through below.
      const auto* temp = std::get_if<TempCV>(&app->cons_var);
      if (temp == nullptr) internal_error_on_stderr("Run time error, selector does not match");
      return arena.make<Type>(TConsVarApp{ConsVariable(CV{at(arrays.ia_type_vars, temp->number)}), std::move(args)});
    }
    if (const auto* temp = std::get_if<TempV>(t)) return arena.make<Type>(TV{at(arrays.ia_type_vars, temp->number)});
    // A type of any other form is shared with the input and not copied; temporaries nested inside
    // it, as under a TFA, are not replaced.
    return t;
  });
}

AType instantiate_atype(const AType& a, const InstantiationArrays& arrays, std::vector<bool>& used, Arena& arena) {
  TypeAttribute attribute = instantiate_attribute(a.at_attribute, arrays, used);
  const Type* type = instantiate_type(a.at_type, arrays, used, arena);
  return AType{attribute, type};
}

std::vector<AType> instantiate_atypes(std::span<const AType> as, const InstantiationArrays& arrays,
                                      std::vector<bool>& used, Arena& arena) {
  std::vector<AType> out;
  out.reserve(as.size());
  for (const AType& a : as) out.push_back(instantiate_atype(a, arrays, used, arena));
  return out;
}

// ---------------------------------------------------------------------------
// Type operations of function generation

namespace {

// The type without its outer quantifier, whose variables go in front of
// vars.
AType strip_quantor(const AType& t, std::vector<TypeVar>& vars_front_first) {
  // Only a quantifier at the very top is removed; one deeper in the type, such as in the argument
  // of a function type, stays. The attribute is that of the outer type.
  const auto* fa = std::get_if<TFA>(t.at_type);
  if (fa == nullptr) return t;
  // Walking backwards while inserting at the front keeps the quantifier's own order: variables a b
  // put before [c] give [a, b, c].
  for (auto it = fa->vars.rbegin(); it != fa->vars.rend(); ++it)
    vars_front_first.insert(vars_front_first.begin(), it->atv_variable);
  return AType{t.at_attribute, fa->type};
}

}  // namespace

// The variables of all removed quantifiers become variables of the symbol type itself. The result
// is handled first and then the arguments from left to right, each going in front: with st_vars
// [v], a result over r and arguments over p and q, the list ends as [q, p, r, v].
SymbolType strip_universal_quantor(const SymbolType& st) {
  std::vector<TypeVar> vars(st.st_vars.begin(), st.st_vars.end());
  const size_t initial = vars.size();
  SymbolType out = st;
  out.st_result = strip_quantor(st.st_result, vars);
  for (AType& a : out.st_args) a = strip_quantor(a, vars);
  // The list can only grow, so an equal size means that no quantifier added a variable and the
  // copied st_vars can stay.
  if (vars.size() != initial) out.st_vars = CompactVector<TypeVar>(vars);
  return out;
}

// Uses the heap entry of a variable as its visited mark: TVI_Empty means not yet met and TVI_Used
// means already in vars. An entry in any other state is an error, so the variables with this
// attribute must be TVI_Empty when a collection starts.
void collect_unencountered_cons_var(const TypeAttribute& a, const TypeVar& tv, std::vector<TypeVar>& vars,
                                    TypeVarHeap& heap) {
  if (!std::holds_alternative<TA_MultiOfPropagatingConsVar>(a)) return;
  const TypeVarInfo& info = heap.readPtr(tv.tv_info_ptr);
  if (std::holds_alternative<TVI_Empty>(info)) {
    heap.writePtr(tv.tv_info_ptr, TypeVarInfo(TVI_Used{}));
    // Inserting at the front makes the list run from the variable met last to the one met first.
    vars.insert(vars.begin(), tv);
    return;
  }
  if (std::holds_alternative<TVI_Used>(info)) return;
  rule_does_not_match("collect_unencountered_cons_var", "trans");
}

std::vector<TypeVar> cons_vars_of_type(const Type* t, TypeVarHeap& heap) {
  std::vector<TypeVar> vars;
  performOnTypeVars([&](const TypeAttribute& a, const TypeVar& tv) { collect_unencountered_cons_var(a, tv, vars, heap); },
                    *t);
  // The marks are cleared by a second walk over the same type. If they stayed, a later collection
  // would take these variables for already collected and leave them out.
  performOnTypeVars([&](const TypeAttribute& a, const TypeVar& tv) { initializeToTVI_Empty(a, tv, heap); }, *t);
  return vars;
}

// The result type stands at index 0, so argument i of the symbol type is found at index i + 1.
std::vector<AType> all_types_of_symbol_type(const SymbolType& st) {
  std::vector<AType> out;
  out.reserve(st.st_args.size() + 1);
  out.push_back(st.st_result);
  out.insert(out.end(), st.st_args.begin(), st.st_args.end());
  return out;
}

std::vector<Ident> names_of_formal_arguments(std::span<const FreeVar> vars) {
  std::vector<Ident> out;
  out.reserve(vars.size());
  for (const FreeVar& v : vars) out.push_back(v.fv_name);
  return out;
}

// Only a TA is looked up; every other form, TAS included, gives false. An object index outside the
// table of its module counts as unset, the same as an entry whose second number is -1.
bool has_unset_type_def_info(const Type* t, const TypeDefInfos& infos) {
  const auto* ta = std::get_if<TA>(t);
  if (ta == nullptr) return false;
  const std::vector<TypeDefInfo>& of_module = at(infos, ta->type_symb.type_index.glob_module);
  const int32_t i = ta->type_symb.type_index.glob_object;
  if (i < 0 || static_cast<size_t>(i) >= of_module.size()) return true;
  return of_module[static_cast<size_t>(i)].tdi_second_int == -1;
}

// ---------------------------------------------------------------------------
// Type, attribute and arity pieces

int32_t get_arity(const SymbKind& kind, const ReadOnlyTI& ro, const TransformInfo& ti) {
  if (const auto* f = std::get_if<SK_Function>(&kind)) {
    // Functions of the main module are looked up in ti_fun_defs, which holds their arity directly;
    // those of other modules are known only by their type.
    if (f->global.glob_module == ro.ro_main_module) return at(ti.ti_fun_defs, f->global.glob_object).fun_arity;
    const FunType& ft = at(at(ro.ro_imported_fun_types, f->global.glob_module).ovd_functions, f->global.glob_object);
    // Each class context counts as one more argument in front of the counted ones: a type of arity
    // 2 with one context gives 3.
    return ft.ft_type.st_arity + static_cast<int32_t>(ft.ft_type.st_context.size());
  }
  if (const auto* l = std::get_if<SK_LocalMacroFunction>(&kind)) return at(ti.ti_fun_defs, l->index).fun_arity;
  if (const auto* g = std::get_if<SK_GeneratedFunction>(&kind)) {
    // A generated function is reached through its heap pointer, and its entry must already be an
    // FI_Function when the arity is asked for.
    const auto* gf = std::get_if<FI_Function>(&ti.ti_fun_heap.readPtr((*g)->fun_ptr));
    if (gf == nullptr) selector_does_not_match();
    return gf->gf_fun_def.fun_arity;
  }
  if (const auto* c = std::get_if<SK_Constructor>(&kind))
    return at(at(ro.ro_common_defs, c->global.glob_module).com_cons_defs, c->global.glob_object).cons_type->st_arity;
  rule_does_not_match("get_arity;711", "trans");
}

// Leaves a forwarding entry behind: the old variable's heap entry now holds the fresh one as a
// type. A later substitute over a type that mentions the old variable follows this entry, so the
// copy has to be made before the substitution.
TypeVar fresh_copy_of_type_var(const TypeVar& v, TypeVarHeap& heap, Arena& arena) {
  const TypeVarInfoPtr p = heap.newPtr(TypeVarInfo(TVI_Empty{}));
  TypeVar fresh{v.tv_name, p};
  heap.writePtr(v.tv_info_ptr, TypeVarInfo(TVI_Type{arena.make<Type>(TV{fresh})}));
  return fresh;
}

// The counterpart for attributes: the old variable's entry becomes an AVI_Attr that holds the
// fresh variable.
AttributeVar fresh_copy_of_attr_var(const AttributeVar& v, AttrVarHeap& heap) {
  const AttrVarInfoPtr p = heap.newPtr(AttrVarInfo(AVI_Empty{}));
  AttributeVar fresh{v.av_name, p};
  heap.writePtr(v.av_info_ptr, AttrVarInfo(AVI_Attr{TypeAttribute(TA_Var(fresh))}));
  return fresh;
}

Optional<SymbolType> fresh_copy_of_symbol_type(const Optional<SymbolType>& st, TypeHeaps& heaps, Arena& arena) {
  if (!st) return No;
  // Starting from a copy keeps the fields that are not rewritten below, such as the arity and the
  // strictness.
  SymbolType out = *st;
  std::vector<TypeVar> vars;
  for (const TypeVar& v : st->st_vars) vars.push_back(fresh_copy_of_type_var(v, heaps.th_vars, arena));
  std::vector<AttributeVar> attr_vars;
  for (const AttributeVar& v : st->st_attr_vars) attr_vars.push_back(fresh_copy_of_attr_var(v, heaps.th_attrs));
  out.st_vars = CompactVector<TypeVar>(vars);
  out.st_attr_vars = CompactVector<AttributeVar>(attr_vars);
  // All type and attribute variables have their forwarding entries by now. Substituting earlier
  // would leave old variables in the result, the arguments or the inequalities.
  out.st_result = substitute(st->st_result, heaps, arena).second;
  out.st_args = substitute(st->st_args, heaps, arena).second;
  std::vector<AttrInequality> env(st->st_attr_env.begin(), st->st_attr_env.end());
  out.st_attr_env = CompactVector<AttrInequality>(substitute(env, heaps, arena).second);
  return out;
}

SymbolType case_function_type(const AType& result, const std::vector<AType>& args, int32_t arity, TypeHeaps& heaps,
                              Arena& arena) {
  // Result and arguments go into one list so that their variables are collected together. Each
  // collected variable is then copied once, before either side is substituted, so a variable that
  // links an argument to the result still links them afterwards.
  std::vector<AType> all;
  all.reserve(args.size() + 1);
  all.push_back(result);
  all.insert(all.end(), args.begin(), args.end());
  const std::vector<TypeVar> collected = collect_unencountered_type_vars(all, heaps.th_vars);
  std::vector<TypeVar> vars;
  vars.reserve(collected.size());
  for (const TypeVar& v : collected) vars.push_back(fresh_copy_of_type_var(v, heaps.th_vars, arena));
  SymbolType st;
  st.st_vars = CompactVector<TypeVar>(vars);
  st.st_args = substitute(args, heaps, arena).second;
  st.st_args_strictness = NotStrict();
  st.st_arity = arity;
  st.st_result = substitute(result, heaps, arena).second;
  return st;
}

// Peels up to n arrows off t. For a -> b -> c and n = 2 the arguments are [a, b] and the rest is
// c. With n = 3 the same lists result, but tat_complete is false, so callers must look at the flag
// before they rely on the count. With n = 0 the rest is t itself.
TakenArgumentTypes take_argument_types(int32_t n, const AType& t) {
  TakenArgumentTypes out;
  AType rest = t;
  for (; n > 0; --n) {
    const auto* f = std::get_if<TFun>(rest.at_type);
    if (f == nullptr) {
      out.tat_complete = false;
      break;
    }
    out.tat_args.push_back(f->arg_type);
    rest = f->res_type;
  }
  out.tat_rest = rest;
  return out;
}

// Appends the strictness of n_args positions to the builder. The builder carries its state from
// call to call, so several lists can be joined by calling this once for each in turn.
void strictness_step(size_t n_args, const StrictnessList& s, StrictnessBuilder& builder) {
  for (size_t i = 0; i < n_args; ++i) {
    auto [w, k, l] = arg_is_strict(static_cast<int32_t>(i), s)
                         ? add_next_strict(builder.sb_word, builder.sb_index, std::move(builder.sb_list))
                         : add_next_not_strict(builder.sb_word, builder.sb_index, std::move(builder.sb_list));
    // All three parts must go back before the next round: the list was moved out for the call, and
    // the word and index belong to the list that came back.
    builder.sb_word = w;
    builder.sb_index = k;
    builder.sb_list = std::move(l);
  }
}

// The bits of the last word are still pending in the builder. A word of 0 has no strict position
// to record, and the finished list is enough.
StrictnessList finish_strictness(const StrictnessBuilder& builder) {
  if (builder.sb_word == 0) return builder.sb_list;
  return append_strictness(builder.sb_word, builder.sb_list);
}

// Only an application with a non-nil info pointer has something to read. Everything else gives
// EI_Empty, which also keeps a nil pointer away from the heap.
ExprInfo argument_expr_info(const Expression* e, const ExpressionHeap& heap) {
  const auto* app = std::get_if<App>(e);
  if (app == nullptr || app->app_info_ptr.isNil()) return ExprInfo(EI_Empty{});
  return heap.readPtr(app->app_info_ptr);
}

// ---------------------------------------------------------------------------
// Type and variable operations of generated functions

void number_attribute_variable(AttrVarInfoPtr p, int32_t& n, AttrVarHeap& heap) {
  // Writes the temporary into the variable's heap entry, where a later substitute or
  // temporary_number finds it. The counter n is shared with the caller and moves on by one.
  heap.writePtr(p, AttrVarInfo(AVI_Attr{TypeAttribute(TA_TempVar{n})}));
  ++n;
}

void number_type_variable(TypeVarInfoPtr p, int32_t& n, TypeVarHeap& heap, Arena& arena) {
  heap.writePtr(p, TypeVarInfo(TVI_Type{arena.make<Type>(TempV{n})}));
  ++n;
}

// Gives the variables consecutive numbers and returns the next free one: two variables from 3 on
// get 3 and 4, and the result is 5. The returned value can be passed as first for a further list,
// so that no number is used twice.
int32_t number_attribute_variables(std::span<const AttributeVar> vars, int32_t first, AttrVarHeap& heap) {
  for (const AttributeVar& v : vars) number_attribute_variable(v.av_info_ptr, first, heap);
  return first;
}

int32_t number_type_variables(std::span<const TypeVar> vars, int32_t first, TypeVarHeap& heap, Arena& arena) {
  for (const TypeVar& v : vars) number_type_variable(v.tv_info_ptr, first, heap, arena);
  return first;
}

void fresh_type_variable(int32_t i, std::vector<TypeVar>& vars, TypeVarHeap& heap, Arena& arena) {
  const TypeVarInfoPtr p = heap.newPtr(TypeVarInfo(TVI_Empty{}));
  // The slot must exist already: vars is filled by index and not extended. For i = 2 the variable
  // is named a2.
  at(vars, i) = TypeVar{arena.ident("a" + std::to_string(i), nilPtr<SymbolTableEntry>()), p};
}

void attribute_from_coercion(int32_t i, const CoercionTrees& trees, std::vector<TypeAttribute>& attrs,
                             AttrVarHeap& heap, Arena& arena) {
  // The coercion tree of an attribute number decides its final form: a tree marked unique or
  // non-unique gives a fixed attribute, and every other tree leaves it open as a new variable
  // named after its number.
  const CT_Slot& tree = at(trees, i);
  TypeAttribute& slot = at(attrs, i);
  if (ct_holds<CT_Unique>(tree)) {
    slot = TypeAttribute(TA_Unique{});
  } else if (ct_holds<CT_NonUnique>(tree)) {
    slot = TypeAttribute(TA_Multi{});
  } else {
    const AttrVarInfoPtr p = heap.newPtr(AttrVarInfo(AVI_Empty{}));
    slot = TypeAttribute(TA_Var(AttributeVar{NewAttrVarId(i, arena), p}));
  }
}

std::vector<AType> class_producer_types(int32_t i, int32_t n, std::span<const Producer> producers,
                                        std::vector<AType> acc) {
  // Each class type goes to the front of acc, so they end in reverse order of position. With class
  // producers at 1 and 3 and acc [x], the result is [t3, t1, x].
  for (int32_t k = i; k < n; ++k)
    if (const auto* c = std::get_if<PR_Class>(&at(producers, k)))
      acc.insert(acc.begin(), AType{TypeAttribute(TA_Multi{}), c->class_type});
  return acc;
}

FreshVarsForIdents fresh_vars_for_idents(std::span<const Ident> ids, VarHeap& heap, Arena& arena) {
  FreshVarsForIdents out;
  out.fvi_free_vars.reserve(ids.size());
  out.fvi_vars.reserve(ids.size());
  std::vector<FreeVar> fvs;
  std::vector<const Expression*> vars;
  for (const Ident& x : ids) {
    // Binder and use share this pointer, which is what ties the Var expression to its FreeVar.
    const VarInfoPtr p = heap.newPtr(VarInfo(VI_Empty{}));
    fvs.push_back(FreeVar{-1, x, p, 0});
    vars.push_back(arena.make<Expression>(Var{BoundVar{x, p, ExprInfoPtr()}}));
  }
  // Both lists are reversed in the same way, so entry k of one still belongs to entry k of the
  // other. Names x y give the variables y x.
  out.fvi_free_vars.assign(fvs.rbegin(), fvs.rend());
  out.fvi_vars.assign(vars.rbegin(), vars.rend());
  return out;
}

std::vector<Ident> producer_argument_names(int32_t n, const FunctionBody& body) {
  const auto* tb = std::get_if<TransformedBody>(&body);
  if (tb == nullptr) internal_error_on_stderr("determine_args:not a Transformed Body:");
  std::vector<Ident> names = names_of_formal_arguments(tb->tb_args);
  // The names are cut to the first n; a body with fewer arguments gives fewer names, so the result
  // can be shorter than n.
  if (static_cast<size_t>(n) < names.size()) names.resize(static_cast<size_t>(n));
  return names;
}

std::vector<Ident> producer_argument_names_or_default(int32_t n, const FunctionBody& body, Arena& arena) {
  if (std::holds_alternative<TransformedBody>(body)) return producer_argument_names(n, body);
  // A body without known arguments gets n times the same name. A negative n counts as 0, since the
  // cast would turn it into a huge size.
  return std::vector<Ident>(static_cast<size_t>(std::max(n, 0)), arena.ident("_x", nilPtr<SymbolTableEntry>()));
}

// ---------------------------------------------------------------------------
// Producer and argument-variable pieces

std::pair<SymbIdent, int32_t> get_producer_symbol(const Producer& p) {
  // Symbol and arity come from the producer itself and not from a table. PR_Empty and PR_Class
  // have no symbol and end in the error below.
  if (const auto* c = std::get_if<PR_Curried>(&p)) return {c->symb, c->arity};
  if (const auto* f = std::get_if<PR_Function>(&p)) return {f->symb, f->arity};
  if (const auto* g = std::get_if<PR_GeneratedFunction>(&p)) return {g->symb, g->arity};
  if (const auto* k = std::get_if<PR_Constructor>(&p)) return {k->symb, k->arity};
  rule_does_not_match("get_producer_symbol", "trans");
}

SplitArgs split_producer_args(int32_t n, std::span<const AType> types) {
  // The iterator arithmetic below needs n within 0 and types.size(); both bounds are valid and
  // leave one part empty.
  if (n < 0 || static_cast<size_t>(n) > types.size()) rule_does_not_match("split_args;203", "trans");
  SplitArgs out;
  out.sa_first.assign(types.begin(), types.begin() + n);
  out.sa_rest.assign(types.begin() + n, types.end());
  // Only the attributes of the first part count: a unique type among the rest does not set the
  // flag.
  for (const AType& a : out.sa_first)
    if (std::holds_alternative<TA_Unique>(a.at_attribute)) out.sa_unique = true;
  return out;
}

std::vector<FreeVar> new_argument_variables(std::span<const FreeVar> vars, VarHeap& heap) {
  std::vector<FreeVar> out;
  out.reserve(vars.size());
  for (const FreeVar& v : vars) {
    const VarInfoPtr p = heap.newPtr(VarInfo(VI_Empty{}));
    // The old variable now points to its replacement, which ext and replaced_variables_prefix read
    // later. Its extension is kept, so information such as the variable's type is still there.
    write_var_info_keeping_extension(v.fv_info_ptr, VarInfo(VI_Variable{v.fv_name, p}), heap);
    FreeVar fresh = v;
    fresh.fv_info_ptr = p;
    out.push_back(fresh);
  }
  return out;
}

std::vector<FreeVar> fresh_variables_for_expression(std::span<const FreeVar> vars, VarHeap& heap, Arena& arena) {
  std::vector<FreeVar> out;
  out.reserve(vars.size());
  for (const FreeVar& v : vars) {
    const VarInfoPtr p = heap.newPtr(VarInfo(VI_Empty{}));
    const Expression* use = arena.make<Expression>(Var{BoundVar{v.fv_name, p, ExprInfoPtr()}});
    // Unlike new_argument_variables, this leaves a whole expression in the old variable's entry,
    // so that a use of the old variable can be replaced by the new Var node.
    write_var_info_keeping_extension(v.fv_info_ptr, VarInfo(VI_Expression{use}), heap);
    out.push_back(FreeVar{-1, v.fv_name, p, -1});
  }
  return out;
}

std::vector<AType> variable_types(std::span<const FreeVar> vars, const VarHeap& heap) {
  std::vector<AType> out;
  out.reserve(vars.size());
  // Every variable must carry an EVI_VarType extension; std::get throws on any other kind.
  for (const FreeVar& v : vars) out.push_back(AType(std::get<EVI_VarType>(readExtendedVarInfo(v.fv_info_ptr, heap))));
  return out;
}

namespace {

// The inverse of number_attribute_variable: it reads back the number stored in the heap entry. The
// variables must have been numbered first, and an entry of any other kind is an error.
int32_t temporary_number(const AttributeVar& v, const AttrVarHeap& heap) {
  const auto* attr = std::get_if<AVI_Attr>(&heap.readPtr(v.av_info_ptr));
  if (attr == nullptr) selector_does_not_match();
  const auto* temp = std::get_if<TA_TempVar>(&attr->attribute);
  if (temp == nullptr) selector_does_not_match();
  return temp->number;
}

}  // namespace

std::vector<AttrCoercion> attr_inequalities_to_coercions(std::span<const AttrInequality> ineqs,
                                                         const AttrVarHeap& heap) {
  std::vector<AttrCoercion> out;
  out.reserve(ineqs.size());
  // The demanded attribute comes first in the coercion, then the offered one. If the demanded
  // variable has number 4 and the offered one 7, the pair is (4, 7).
  for (const AttrInequality& i : ineqs)
    out.push_back(AttrCoercion{temporary_number(i.ai_demanded, heap), temporary_number(i.ai_offered, heap)});
  return out;
}

// ---------------------------------------------------------------------------
// Attribute inequalities and selector functions

bool is_listed_ptr(std::span<const VarInfoPtr> ps, VarInfoPtr p) {
  // A nil pointer is never listed. Since ext gives nil for a variable that was not replaced, two
  // such variables would otherwise be taken for the same one.
  if (p.isNil()) return false;
  for (VarInfoPtr q : ps)
    if (!q.isNil() && q == p) return true;
  return false;
}

bool var_ptr_not_in(std::span<const VarInfoPtr> ps, const FreeVar& fv) { return !is_listed_ptr(ps, fv.fv_info_ptr); }

// Gives the replacement that new_argument_variables recorded in the entry, or nil if the entry is
// not a VI_Variable.
VarInfoPtr ext(const FreeVar& fv, const VarHeap& heap) {
  if (const auto* v = std::get_if<VI_Variable>(&read_var_info_under_extension(fv.fv_info_ptr, heap))) return v->var;
  return VarInfoPtr();
}

VarInfoPtr free_var_ptr(const FreeVar& fv) { return fv.fv_info_ptr; }

bool pair_ptr_not_in(std::span<const VarInfoPtr> ps, const std::pair<VarInfoPtr, FreeVar>& pair) {
  return !is_listed_ptr(ps, pair.first);
}

ReplacedPrefix replaced_variables_prefix(std::span<const FreeVar> old_vars, std::span<const FreeVar> new_vars,
                                         const VarHeap& heap) {
  // Counts how many leading old variables were replaced by the new variable at the same position.
  // For old a b c and new a' b' x, with a and b replaced by a' and b' but c not by x, the prefix
  // is [a, b] and the rests are [c] and [x].
  size_t k = 0;
  while (k < old_vars.size() && k < new_vars.size() &&
         is_replaced_by(read_var_info_under_extension(old_vars[k].fv_info_ptr, heap), new_vars[k].fv_info_ptr))
    ++k;
  return ReplacedPrefix{std::vector<FreeVar>(old_vars.begin(), old_vars.begin() + static_cast<std::ptrdiff_t>(k)),
                        std::vector<FreeVar>(old_vars.begin() + static_cast<std::ptrdiff_t>(k), old_vars.end()),
                        std::vector<FreeVar>(new_vars.begin() + static_cast<std::ptrdiff_t>(k), new_vars.end())};
}

PointerFreeVariables fresh_pointer_free_variables(std::span<const FreeVar> old_vars, std::span<const FreeVar> new_vars,
                                                  const VarHeap& heap) {
  std::vector<std::pair<VarInfoPtr, FreeVar>> pairs;
  pairs.reserve(old_vars.size());
  // Each old variable is paired with the pointer of its replacement, because that is the only
  // thing it can have in common with the new variables.
  for (const FreeVar& fv : old_vars) pairs.emplace_back(ext(fv, heap), fv);
  std::vector<VarInfoPtr> pair_ptrs;
  pair_ptrs.reserve(pairs.size());
  for (const auto& pr : pairs) pair_ptrs.push_back(pr.first);
  std::vector<VarInfoPtr> new_ptrs;
  new_ptrs.reserve(new_vars.size());
  for (const FreeVar& fv : new_vars) new_ptrs.push_back(free_var_ptr(fv));
  PointerFreeVariables out;
  size_t i = 0;
  // The old block ends at the first variable whose replacement occurs among the new ones; later
  // ones go to the rest even if they have no replacement there. For old a b, replaced by p1 and
  // p2, and new variables p3 p1, the old block is empty and the new block is [p3].
  for (; i < pairs.size() && pair_ptr_not_in(new_ptrs, pairs[i]); ++i) out.pfv_old_block.push_back(pairs[i].second);
  for (size_t j = i; j < pairs.size(); ++j) out.pfv_rest_old.push_back(pairs[j].second);
  size_t k = 0;
  // The same split from the other side: it ends at the first new variable that replaces some old
  // one.
  for (; k < new_vars.size() && var_ptr_not_in(pair_ptrs, new_vars[k]); ++k) out.pfv_new_block.push_back(new_vars[k]);
  out.pfv_rest_new.assign(new_vars.begin() + static_cast<std::ptrdiff_t>(k), new_vars.end());
  return out;
}

AttributeVar toAttrVar(const TypeAttribute& a) {
  if (const auto* v = std::get_if<TA_Var>(&a)) return v->var();
  rule_does_not_match("toAttrVar", "trans");
}

std::vector<AttrInequality> coercions_to_attr_inequalities(const CoercionTrees& cs,
                                                           std::span<const TypeAttribute> as) {
  std::vector<AttrInequality> out;
  for (size_t i = 0; i < cs.size(); ++i) {
    for (int32_t j : flattenCoercionTree(cs[i])) {
      // The conversion stands inside the inner loop, so attribute i must be a variable only if
      // tree i yields an index. A yield of 2 from tree 0 gives the inequality with as[0] demanded
      // and as[2] offered.
      const AttributeVar demanded = toAttrVar(at(as, static_cast<int32_t>(i)));
      out.push_back(AttrInequality{demanded, toAttrVar(at(as, j))});
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Extra arguments of a function body

NewExtraArguments new_extra_arguments(int32_t n, VarHeap& heap, Arena& arena) {
  NewExtraArguments out;
  if (n <= 0) return out;
  const Ident name = arena.ident("_a", nilPtr<SymbolTableEntry>());
  // All the variables share the name _a and differ only in their pointer. Entry i of both lists
  // belongs to the same variable.
  for (int32_t i = 0; i < n; ++i) {
    const VarInfoPtr p = heap.newPtr(VarInfo(VI_Empty{}));
    out.nea_free_vars.push_back(FreeVar{-1, name, p, 0});
    out.nea_vars.push_back(arena.make<Expression>(Var{BoundVar{name, p, ExprInfoPtr()}}));
  }
  return out;
}

namespace {

// Pushes the extra arguments inwards to the places where an expression delivers its result,
// instead of applying the whole expression to them. It builds new nodes on the way, and the
// argument nodes themselves are shared by all the places they reach.
class AddArguments {
 public:
  AddArguments(std::span<const Expression* const> extra, const AType& result, const ReadOnlyTI& ro,
               TransformInfo& ti)
      : extra_(extra), result_(result), ro_(ro), ti_(ti) {}

  const Expression* expression(const Expression* e) {
    return with_stack_room([&]() -> const Expression* {
      Arena& arena = ti_.ti_arena;
      if (const auto* app = std::get_if<App>(e)) {
        const int32_t arity = get_arity(app->app_symbol.symb_kind, ro_, ti_);
        // An application can already have as many arguments as its arity, or more; the room is
        // then 0 and not negative.
        const size_t room = static_cast<size_t>(std::max<int32_t>(arity - static_cast<int32_t>(app->app_args.size()), 0));
        std::vector<const Expression*> args(app->app_args.begin(), app->app_args.end());
        // The application takes only what its arity allows. With arity 3, two arguments present
        // and two extra, the first extra one completes the application and the second is applied
        // to its result by an ExprApp.
        const size_t taken = std::min(room, extra_.size());
        args.insert(args.end(), extra_.begin(), extra_.begin() + static_cast<std::ptrdiff_t>(taken));
        const Expression* joined = arena.make<Expression>(App{app->app_symbol, ExprArgs(arena, args), app->app_info_ptr});
        if (taken == extra_.size()) return joined;
        return arena.make<Expression>(ExprApp{joined, ExprArgs(arena, extra_.data() + taken, extra_.size() - taken)});
      }
      if (const auto* c = get_boxed_if<CaseExpr>(e)) return case_expression(*c);
      if (const auto* l = std::get_if<Let>(e)) {
        Let out = *l;
        // The value of a let is that of its body, so only the body gets the arguments; the
        // bindings stay as they are.
        out.let_expr = expression(l->let_expr);
        return arena.make<Expression>(std::move(out));
      }
      if (const auto* a = std::get_if<ExprApp>(e)) {
        // An existing ExprApp is lengthened rather than wrapped in another one. The extra
        // arguments go last, as they are applied after those already there.
        std::vector<const Expression*> args(a->args.begin(), a->args.end());
        args.insert(args.end(), extra_.begin(), extra_.end());
        return arena.make<Expression>(ExprApp{a->fun, ExprArgs(arena, args)});
      }
      // A form with no known place to push the arguments into, such as a variable, is applied to
      // them as a whole.
      return arena.make<Expression>(ExprApp{e, ExprArgs(arena, extra_.data(), extra_.size())});
    });
  }

 private:
  template <class Alternatives>
  Alternatives with_extra_args(const Alternatives& alternatives) {
    // The callback returns true for every alternative, since each one gets a new right-hand side.
    return with_changed_items(ti_.ti_arena, alternatives, [&](auto& alternative) {
      alternative.ap_expr = expression(alternative.ap_expr);
      return true;
    });
  }

  const Expression* case_expression(const Case& c) {
    Case out = c;
    // The default and every alternative can deliver the value of the case, so all of them need the
    // arguments. Leaving one out would make that branch return a function where the others return
    // its result.
    if (c.case_default) out.case_default = expression(*c.case_default);
    if (auto* alg = std::get_if<AlgebraicPatterns>(&out.case_guards)) {
      alg->patterns = with_extra_args(alg->patterns);
    } else if (auto* ol = std::get_if<OverloadedListPatterns>(&out.case_guards)) {
      ol->patterns = with_extra_args(ol->patterns);
    } else if (auto* basic = std::get_if<BasicPatterns>(&out.case_guards)) {
      basic->patterns = with_changed_items(ti_.ti_arena, basic->patterns, [&](BasicPattern& p) {
        p.bp_expr = expression(p.bp_expr);
        return true;
      });
    } else if (auto* dyn = std::get_if<DynamicPatterns>(&out.case_guards)) {
      for (DynamicPattern& p : dyn->patterns) p.dp_rhs = expression(p.dp_rhs);
    }
    // After taking the arguments the case delivers result_ and no longer a function type. The
    // entry is changed in place through case_info_ptr, which the new case shares with c.
    set_case_result_type(result_.at_attribute, c.case_info_ptr, result_.at_type, ti_.ti_symbol_heap);
    return ti_.ti_arena.make<Expression>(CaseExpr(ti_.ti_arena, std::move(out)));
  }

  // Only a view: the caller's list of arguments must live as long as this object.
  std::span<const Expression* const> extra_;
  // The type that remains after all extra arguments are taken; each case that is passed through
  // records it.
  AType result_;
  const ReadOnlyTI& ro_;
  TransformInfo& ti_;
};

}  // namespace

const Expression* add_arguments(const Expression* e, std::span<const Expression* const> extra, const AType& result,
                                const ReadOnlyTI& ro, TransformInfo& ti) {
  return AddArguments(extra, result, ro, ti).expression(e);
}

TransformedBody add_args_to_fun_body(const FunctionBody& body, std::span<const FreeVar> new_vars,
                                     std::span<const Expression* const> extra, const AType& result,
                                     const ReadOnlyTI& ro, TransformInfo& ti) {
  const auto* tb = std::get_if<TransformedBody>(&body);
  if (tb == nullptr) rule_does_not_match("add_args_to_fun_body;225", "trans");
  TransformedBody out;
  // The new formals go behind the old ones, in the order of extra. Both lists must come from the
  // same variables, as new_extra_arguments gives them, or the body would use variables that it
  // does not bind.
  out.tb_args = tb->tb_args;
  out.tb_args.insert(out.tb_args.end(), new_vars.begin(), new_vars.end());
  out.tb_rhs = add_arguments(tb->tb_rhs, extra, result, ro, ti);
  return out;
}

}  // namespace ovc

namespace ovc {

// ---------------------------------------------------------------------------
// Pieces of the generator and of the consumer transformation

int32_t find_member_n(std::span<const DefinedSymbol> members, std::string_view name, int32_t i) {
  // The name needs to match only as a prefix, and the search starts at i: with members ab, cd,
  // cde, the name cd gives 1 from i = 0 and 2 from i = 2. Finding none is an error, not a special
  // result.
  for (; i >= 0 && static_cast<size_t>(i) < members.size(); ++i)
    if (members[static_cast<size_t>(i)].ds_ident.id_name.view().starts_with(name)) return i;
  rule_does_not_match("find_member_n", "trans");
}

bool contains_producer(std::span<const Producer> producers, int32_t n) {
  // Looks at the first n producers only, so n may be less than the length of the list; n = 0 gives
  // false.
  for (int32_t i = n - 1; i >= 0; --i)
    if (!std::holds_alternative<PR_Empty>(at(producers, i))) return true;
  return false;
}

StrictnessList strictness_of_arg_groups(std::span<const ATypesWithStrictness> groups) {
  // One builder runs through all the groups, so positions count on across them. With groups of two
  // types and one type, position 0 of the second group becomes position 2 of the joined list.
  StrictnessBuilder builder;
  for (const ATypesWithStrictness& g : groups) strictness_step(g.atws_types.size(), g.atws_strictness, builder);
  return finish_strictness(builder);
}

std::vector<ATypesWithStrictness> new_argument_types(std::span<const AType> types, const StrictnessList& strictness) {
  std::vector<ATypesWithStrictness> out;
  out.reserve(types.size());
  // Every type becomes a group of its own, so a strict type at position 4 is strict at position 0
  // of its group. Passing the groups to strictness_of_arg_groups joins them again.
  for (size_t i = 0; i < types.size(); ++i)
    out.push_back(ATypesWithStrictness{{types[i]}, arg_is_strict(static_cast<int32_t>(i), strictness) ? Strict(1)
                                                                                                       : NotStrict()});
  return out;
}

// ---------------------------------------------------------------------------
// Extension of a consumer by extra arguments

ExtendedConsumer extend_consumer_by_args(std::vector<const Expression*> args, std::vector<const Expression*> extra,
                                         bool flag, std::vector<Producer> producers, std::vector<int32_t> classes,
                                         std::vector<bool> linear_bits, const FunDef& fd, const ReadOnlyTI& ro,
                                         TransformInfo& ti) {
  // The lists are moved out of the parameters, so this may run only once, and the function must
  // return right after it.
  auto unchanged = [&] {
    return ExtendedConsumer{false,          std::move(args),        std::move(extra), std::move(producers),
                            std::move(classes), std::move(linear_bits), FunDef{}};
  };
  if (extra.empty() || !ro.ro_fusion() || !flag) return unchanged();
  if (!fd.fun_type) rule_does_not_match("the_symbol_type", "trans");
  const SymbolType& st = *fd.fun_type;
  const auto n = static_cast<int32_t>(extra.size());
  TakenArgumentTypes taken = take_argument_types(n, st.st_result);
  // The result type has fewer arrows than there are extra arguments. Nothing has been moved or
  // allocated on the heaps so far, so the lists go back just as they came.
  if (!taken.tat_complete) return unchanged();
  SymbolType extended = st;
  // The argument types move from the result to the arguments. A function of type a with result b
  // -> c -> d and two extra arguments becomes one of arity 3 with arguments a, b, c and result d.
  extended.st_args.insert(extended.st_args.end(), taken.tat_args.begin(), taken.tat_args.end());
  extended.st_arity = st.st_arity + n;
  extended.st_result = taken.tat_rest;
  FunDef out = fd;
  out.fun_type = SymbolTypeBox(std::move(extended));
  const NewExtraArguments fresh = new_extra_arguments(n, ti.ti_var_heap, ti.ti_arena);
  // The body is given tat_rest as its type, the same as the new st_result, so that the cases
  // inside it agree with the function's type.
  out.fun_body = FunctionBody(add_args_to_fun_body(fd.fun_body, fresh.nea_free_vars, fresh.nea_vars, taken.tat_rest, ro, ti));
  // The four lists are parallel, so each one grows by extra.size() entries. This comes after the
  // last way out by unchanged, which must return them at their old length.
  args.insert(args.end(), extra.begin(), extra.end());
  producers.insert(producers.end(), extra.size(), Producer(PR_Empty{}));
  classes.insert(classes.end(), extra.size(), -2);
  linear_bits.insert(linear_bits.end(), extra.size(), true);
  // The extra arguments are now part of args, so the list of those still to be applied goes back
  // empty. The flag tells the caller that the function definition in the last field is to be used.
  return ExtendedConsumer{true, std::move(args), {}, std::move(producers), std::move(classes), std::move(linear_bits),
                          std::move(out)};
}

}  // namespace ovc
