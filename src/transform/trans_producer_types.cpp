// Lookups of the functions fusion fuses, in the function array or among the
// generated functions, of their types and of their producer classes.

#include <utility>

#include "transform/trans.h"
#include "transform/trans_private.h"
#include "typesupport/typesupport.h"

namespace ovc {

// The result refers into the info passed in, so it holds only while that info keeps its
// FI_Function. A cell that is still FI_Empty, as lookup_instance makes it, ends in
// rule_does_not_match.
const GeneratedFunction& generated_function_of_info(const FunctionInfo& info) {
  const auto* gf = std::get_if<FI_Function>(&info);
  if (gf == nullptr) rule_does_not_match("_match12", "trans");
  return *gf;
}

namespace {

// For definitions that must have a type by now: an absent one stops the pass here instead of being
// read.
const SymbolType& type_of(const FunDef& fd) {
  if (!fd.fun_type) selector_does_not_match();
  return *fd.fun_type;
}

// The class contexts of the type as leading strict dictionary arguments.
SymbolType with_dictionary_arguments(SymbolType st, const std::vector<CommonDefs>& common_defs, Arena& arena) {
  // Counted before the list is moved into the call below, since the number of dictionaries is
  // known only as the growth. With two arguments and one dictionary added, before is 2, the new
  // size 3, added 1 and the arity 3.
  const size_t before = st.st_args.size();
  const CommonDefsOfModules views = common_defs_of_modules(common_defs);
  st.st_args = add_types_of_dictionary(views, st.st_context.get(), std::move(st.st_args), arena);
  const auto added = static_cast<int32_t>(st.st_args.size() - before);
  // Strictness goes by argument position, so the new entries have to go in front, as the
  // dictionaries do; otherwise each old entry would describe the wrong argument.
  st.st_args_strictness = insert_n_strict_at_beginning(added, st.st_args_strictness);
  st.st_arity = static_cast<int32_t>(st.st_args.size());
  // The classes are arguments now. A context left in place would state them a second time.
  st.st_context = RareList<TypeContext>();
  return st;
}

}  // namespace

// Note [Fusion's attribute mapping]
// The types of producers pass through the argument-type mapping of type
// support on their way into a fused function's type. No attribute of a
// producer's type needs another form there yet, so the mapping fusion
// passes keeps every attribute, and the types and their strictness come
// back as they were given.
SymbolType map_symbol_type_attributes(const SymbolType& st, Arena& arena) {
  const AttributeMapping keep = [](const TypeAttribute&) { return std::optional<TypeAttribute>(); };
  MappedArgTypes mapped = map_atypes_with_strictness(keep, st.st_args, st.st_args_strictness, arena);
  if (!mapped.changed) return st;
  SymbolType out = st;
  out.st_args = std::move(mapped.args);
  out.st_args_strictness = std::move(mapped.strictness);
  return out;
}

// See Note [A generated function found by its number].
FunctionInfoPtr find_generated_function(const std::vector<FunctionInfoPtr>& new_functions, int32_t n,
                                        const FunctionHeap& fun_heap) {
  const FunctionInfoPtr p = generated_function_numbered(new_functions, n, fun_heap);
  // The callers below read or write the cell without a nil test of their own, so a number that
  // names no function has to be caught here.
  if (p.isNil()) internal_error_on_stderr("drat");
  return p;
}

// A generated function is reached through the pointer in its symbol, with no search by number.
// Kinds that name no function, such as constructors, end in rule_does_not_match.
const FunDef& get_fun_def(const SymbKind& kind, int32_t main_module, const std::vector<FunDef>& fun_defs,
                          const FunctionHeap& fun_heap) {
  if (const auto* f = std::get_if<SK_Function>(&kind)) {
    // The array holds the main module's functions only; another module's index would pick an
    // unrelated definition.
    if (f->global.glob_module != main_module) internal_error_on_stderr("sanity check 2 failed in module trans");
    return at(fun_defs, f->global.glob_object);
  }
  if (const auto* l = std::get_if<SK_LocalMacroFunction>(&kind)) return at(fun_defs, l->index);
  if (const auto* g = std::get_if<SK_GeneratedFunction>(&kind)) return generated_at(fun_heap, (*g)->fun_ptr).gf_fun_def;
  rule_does_not_match("get_fun_def", "trans");
}

const FunDef& fun_def_of_number(int32_t n, const std::vector<FunDef>& fun_defs,
                                const std::vector<FunctionInfoPtr>& new_functions, const FunctionHeap& fun_heap) {
  // Array and generated functions share one numbering, split at the array's size: with 10
  // definitions, 9 is read from the array and 10 is searched for among the generated functions.
  if (n < static_cast<int32_t>(fun_defs.size())) return at(fun_defs, n);
  return generated_function_of_info(fun_heap.readPtr(find_generated_function(new_functions, n, fun_heap)))
      .gf_fun_def;
}

void set_group_index_of_function(int32_t n, int32_t group_index, std::vector<FunDef>& fun_defs,
                                 const std::vector<FunctionInfoPtr>& new_functions, FunctionHeap& fun_heap) {
  // The same split as in fun_def_of_number, so that a later lookup of n sees the index written
  // here. The definition is changed where it lies, not in a copy.
  if (n < static_cast<int32_t>(fun_defs.size())) {
    at(fun_defs, n).fun_info.fi_group_index = group_index;
    return;
  }
  generated_function_in_place(fun_heap, find_generated_function(new_functions, n, fun_heap))
      .gf_fun_def.fun_info.fi_group_index = group_index;
}

FunDefAndSymbol fun_def_and_symbol_of_index(int32_t n, const std::vector<FunDef>& fun_defs,
                                            const std::vector<FunctionInfoPtr>& new_functions,
                                            const FunctionHeap& fun_heap, int32_t main_module, Arena& arena) {
  if (n < static_cast<int32_t>(fun_defs.size()))
    return FunDefAndSymbol{SymbKind(SK_Function{Global<int32_t>{n, main_module}}), &at(fun_defs, n)};
  const FunctionInfoPtr p = find_generated_function(new_functions, n, fun_heap);
  // The symbol carries both the cell and the number: get_fun_def reads through the cell, while
  // read_from_function_heap compares the number with the array's size.
  return FunDefAndSymbol{SymbKind(SK_GeneratedFunction(arena, SK_GeneratedFunctionFields{p, n})),
                         &generated_function_of_info(fun_heap.readPtr(p)).gf_fun_def};
}

SymbolType get_producer_type(const SymbIdent& symb, const ReadOnlyTI& ro, const std::vector<FunDef>& fun_defs,
                             const FunctionHeap& fun_heap, Arena& arena) {
  const SymbKind& kind = symb.symb_kind;
  if (const auto* f = std::get_if<SK_Function>(&kind)) {
    const int32_t i = f->global.glob_object;
    const int32_t m = f->global.glob_module;
    if (m == ro.ro_main_module) {
      const FunDef& fd = at(fun_defs, i);
      const SymbolType& st = type_of(fd);
      // Bit value 2 of the property bits decides whether the type is mapped: bits 3 give 3 & 2 = 2
      // and the type is mapped, bits 5 give 0 and it is returned as stored.
      if ((fd.fun_info.fi_property_bits() & 2) != 0) return map_symbol_type_attributes(st, arena);
      return st;
    }
    const SymbolType& st = at(at(ro.ro_imported_fun_types, m).ovd_functions, i).ft_type;
    // Mapped first, extended afterwards, so the dictionary types put in front do not pass through
    // the attribute mapping.
    return with_dictionary_arguments(map_symbol_type_attributes(st, arena), ro.ro_common_defs, arena);
  }
  if (const auto* l = std::get_if<SK_LocalMacroFunction>(&kind)) return type_of(at(fun_defs, l->index));
  if (const auto* g = std::get_if<SK_GeneratedFunction>(&kind))
    return type_of(generated_at(fun_heap, (*g)->fun_ptr).gf_fun_def);
  if (const auto* c = std::get_if<SK_Constructor>(&kind)) {
    // Constructors are looked up in the definitions of their own module, the main one included.
    // Their type gets no dictionary arguments.
    const ConsDef& cons = at(at(ro.ro_common_defs, c->global.glob_module).com_cons_defs, c->global.glob_object);
    return map_symbol_type_attributes(*cons.cons_type, arena);
  }
  rule_does_not_match("get_producer_type", "trans");
}

bool get_producer_class(const SymbKind& kind, const ReadOnlyTI& ro, const std::vector<ConsClasses>& cons_args,
                        const FunctionHeap& fun_heap) {
  // The classes come from the function's own cell, whatever its number, so cons_args is not
  // consulted for this kind.
  if (const auto* g = std::get_if<SK_GeneratedFunction>(&kind))
    return generated_at(fun_heap, (*g)->fun_ptr).gf_cons_args.cc_can_produce();
  if (const auto* l = std::get_if<SK_LocalMacroFunction>(&kind)) return at(cons_args, l->index).cc_can_produce();
  if (const auto* f = std::get_if<SK_Function>(&kind)) {
    // Classes are kept for functions of the main module only, and only up to the array's size.
    // With 10 entries, function 10 is answered with false instead of being read past the end.
    if (f->global.glob_module != ro.ro_main_module ||
        f->global.glob_object >= static_cast<int32_t>(cons_args.size()))
      return false;
    return at(cons_args, f->global.glob_object).cc_can_produce();
  }
  if (std::holds_alternative<SK_Constructor>(kind)) return false;
  rule_does_not_match("get_producer_class;667", "trans");
}

bool producer_strictness_guard(size_t length_a, size_t length_b, const SymbolTypeBox& type,
                               const std::function<bool(const StrictnessList&, int32_t)>& compare) {
  // The order matters: lists of different lengths fail even when the type is unknown, and the type
  // is read only once it is known to be there.
  if (length_a != length_b) return false;
  if (!type) return true;
  // The comparison starts at the last argument: arity 3 gives position 2. Arity 0 gives -1, which
  // the caller's function has to accept.
  return compare(type->st_args_strictness, type->st_arity - 1);
}

}  // namespace ovc
