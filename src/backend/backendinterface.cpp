#include "backend/backendinterface.h"

#include <optional>

#include "backend/backend.h"
#include "backend/backendconvert.h"
#include "backend/backendpreprocess.h"
#include "core/general.h"
#include "typesupport/typesupport.h"

namespace ovc {

bool check_back_end_version(VersionCompatibility compatibility, File& error_file) {
  switch (compatibility) {
    case VersionsAreCompatible: return true;
    case VersionObservedIsTooNew: error_file << "[Backend] the back end library is too new\n"; return false;
    case VersionObservedIsTooOld: error_file << "[Backend] the back end library is too old\n"; return false;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The types file

namespace {

bool nextBit(const StrictnessInfo& info, int32_t& position) {
  if (position < info.si_bit_count) return bitvect_select(position++, info.si_bits);
  if (info.si_present) internal_error_on_stderr("backendinterface, nextBit: bit vector too small");
  return false;
}

bool is_tuple_type(const Type& type) {
  const TypeSymbIdent* symb = nullptr;
  if (const auto* ta = std::get_if<TA>(&type)) symb = &ta->type_symb;
  if (const auto* tas = std::get_if<TAS>(&type)) symb = &tas->type_symb;
  if (symb == nullptr || symb->type_index.glob_module != 1) return false;
  return symb->type_index.glob_object >= PD_Arity2TupleType - 1 && symb->type_index.glob_object <= PD_Arity32TupleType - 1;
}

// Note [The types file walks the library's strictness bits]
// For each argument the library gives up to three bits: whether it is
// strict in the written type (only when it reported any bits), whether it
// made it strict, and whether it is a tuple (again only with bits). A
// strict tuple is followed by the bits of its elements, walked the same way
// against a strictness list that starts with nothing strict; if any of them
// is strict, the argument becomes a strict application carrying that list.
// Every mismatch between the bits and the type is an inconsistency of the
// library and stops the program.
void addStrictness(const StrictnessInfo& info, int32_t& position, std::vector<AType>& args,
                   StrictnessList& strictness, Arena& arena) {
  for (size_t i = 0; i < args.size(); ++i) {
    const auto k = static_cast<int32_t>(i);
    if (info.si_present && nextBit(info, position) != arg_is_strict(k, strictness))
      internal_error_on_stderr("backendinterface, checkStrictness: wrong info for strictness annotation");
    if (nextBit(info, position)) {
      if (arg_is_strict(k, strictness)) internal_error_on_stderr("backendinterface, addStrictness: already strict");
      strictness = add_strictness(k, strictness);
    }
    const bool tuple = is_tuple_type(*args[i].at_type);
    if (info.si_present && nextBit(info, position) != tuple)
      internal_error_on_stderr("backendinterface, checkType: wrong type");
    if (!tuple || !arg_is_strict(k, strictness)) continue;
    const Type& t = *args[i].at_type;
    const TypeSymbIdent& symb = std::holds_alternative<TA>(t) ? std::get<TA>(t).type_symb : std::get<TAS>(t).type_symb;
    std::vector<AType> elements = std::holds_alternative<TA>(t) ? std::get<TA>(t).type_args : std::get<TAS>(t).type_args;
    StrictnessList element_strictness = NotStrict();
    addStrictness(info, position, elements, element_strictness, arena);
    if (!strictness_list_none_strict(element_strictness))
      args[i].at_type = arena.make<Type>(TAS{symb, std::move(elements), element_strictness});
  }
}

void checkFinalOffset(const StrictnessInfo& info, int32_t position) {
  if (info.si_bit_count > position || (info.si_present && position != info.si_bit_count))
    internal_error_on_stderr("backendinterface, checkFinalOffset: wrong offset");
}

// Every position from n on, moved down by n.
StrictnessList drop_strict_positions(int32_t n, const StrictnessList& strictness, size_t remaining) {
  StrictnessList out = NotStrict();
  for (size_t j = 0; j < remaining; ++j)
    if (arg_is_strict(static_cast<int32_t>(j) + n, strictness)) out = add_strictness(static_cast<int32_t>(j), out);
  return out;
}

// Note [The class of a dictionary is looked up]
// A dictionary argument is known by its type, and its class is the class of
// the type's module whose dictionary that type is. Searched for among the
// module's classes, every argument of every listed function cost as much as
// the module has classes, and a module of many classes and functions was
// listed in the square of its size. So each module's classes are indexed
// by their dictionaries the first time one of its types is met, the first
// class of a dictionary as the search found it.
class DictionaryClasses {
 public:
  explicit DictionaryClasses(const DictionaryToClassInfo& info)
      : info_(info), by_module_(info.dtci_ovd_modules.size()) {}

  // The class whose dictionary is type t of module m, or nothing.
  std::optional<int32_t> class_of(int32_t m, int32_t t) {
    if (m < 0 || static_cast<size_t>(m) >= by_module_.size()) return std::nullopt;
    std::optional<std::vector<int32_t>>& index = by_module_[static_cast<size_t>(m)];
    if (!index) index = dictionary_index(classes(m));
    if (t < 0 || static_cast<size_t>(t) >= index->size() || (*index)[static_cast<size_t>(t)] < 0) return std::nullopt;
    return (*index)[static_cast<size_t>(t)];
  }

  const std::vector<ClassDef>& classes(int32_t m) const {
    return m == info_.dtci_main_dcl_module_n ? info_.dtci_ovi.ovi_common.com_class_defs
                                             : info_.dtci_ovd_modules[static_cast<size_t>(m)].ovd_common.com_class_defs;
  }

 private:
  static std::vector<int32_t> dictionary_index(const std::vector<ClassDef>& classes) {
    std::vector<int32_t> index;
    for (size_t c = 0; c < classes.size(); ++c) {
      const int32_t t = classes[c].class_dictionary.ds_index;
      if (t < 0) continue;
      if (index.size() <= static_cast<size_t>(t)) index.resize(static_cast<size_t>(t) + 1, -1);
      if (index[static_cast<size_t>(t)] < 0) index[static_cast<size_t>(t)] = static_cast<int32_t>(c);
    }
    return index;
  }

  const DictionaryToClassInfo& info_;
  std::vector<std::optional<std::vector<int32_t>>> by_module_;
};

SymbolType dictionaries_to_classes(DictionaryClasses& classes, const SymbolType& st, AttrVarHeap& th_attrs,
                                   Arena& arena);

struct TypesFile {
  File& file;
  bool with_attributes;
  bool all;
  DictionaryClasses classes;
  int32_t exported_count;
};

void printFunctionType(int32_t index, const FunDef& fun, TypesFile& types, BackEnd& backEnd, AttrVarHeap& th_attrs) {
  if (!fun.fun_type.has_value()) rule_does_not_match("printFunctionType", "backendinterface");
  const auto [bits, address] = BEStrictPositions(index, backEnd);
  StrictnessInfo info;
  if (bits == 0) {
    if (!types.all) return;
  } else {
    info.si_bit_count = bits;
    info.si_bits = BECopyInts((bits + 31) / 32, address, backEnd);
    info.si_present = true;
  }
  Arena arena;
  const SymbolType st = add_library_strictness(*fun.fun_type, info, arena);
  const SymbolType listed = dictionaries_to_classes(types.classes, st, th_attrs, arena);
  types.file << fun.fun_symb.id_name.view() << " :: ";
  write_formatted_type(types.file, Format{(types.with_attributes ? cAttributed : 0) | cAnnotated, No}, listed,
                       OptionalBeautifulizer(initialTypeVarBeautifulizer()));
  types.file << "\n";
}

// Only the types file asks the library for the strictness it found.
bool types_file_asked(const ListTypesOption& option) {
  return option.listKind == ListTypesStrictExports || option.listKind == ListTypesAll;
}

void write_types_file(const ListTypesOption& option, const std::string& path, const DictionaryToClassInfo& info,
                      const std::vector<int32_t>& functions, BackEnd& backEnd, AttrVarHeap& th_attrs) {
  if (!types_file_asked(option)) return;
  std::optional<File> file = File::open(path, FileMode::AppendText);
  if (!file) fatal_stop_on_stderr("couldn't open types file \"" + path + "\"\n");
  const OvdModule& main_ovd = info.dtci_ovd_modules[static_cast<size_t>(info.dtci_main_dcl_module_n)];
  TypesFile types{*file, option.withAttributes, option.listKind == ListTypesAll, DictionaryClasses(info),
                  static_cast<int32_t>(main_ovd.ovd_functions.size())};
  for (int32_t f : functions) {
    // Without "-lat" only the exported functions are listed.
    if (!types.all && f >= types.exported_count) continue;
    if (f < 0 || static_cast<size_t>(f) >= info.dtci_ovi.ovi_functions.size()) index_out_of_range();
    const FunDef& fun = info.dtci_ovi.ovi_functions[static_cast<size_t>(f)];
    printFunctionType(f, fun, types, backEnd, th_attrs);
  }
  if (!file->close()) fatal_stop_on_stderr("couldn't close types file \"" + path + "\"\n");
}

// The class whose dictionary is the type of the argument, if any. See Note
// [The class of a dictionary is looked up].
std::optional<TypeContext> dictionary_context(DictionaryClasses& index, const AType& arg) {
  const TypeSymbIdent* symb = nullptr;
  const std::vector<AType>* type_args = nullptr;
  if (const auto* ta = std::get_if<TA>(arg.at_type)) {
    symb = &ta->type_symb;
    type_args = &ta->type_args;
  } else if (const auto* tas = std::get_if<TAS>(arg.at_type)) {
    symb = &tas->type_symb;
    type_args = &tas->type_args;
  } else {
    return std::nullopt;
  }
  const int32_t m = symb->type_index.glob_module;
  const std::optional<int32_t> c = index.class_of(m, symb->type_index.glob_object);
  if (!c) return std::nullopt;
  const ClassDef& def = index.classes(m)[static_cast<size_t>(*c)];
  TypeContext context;
  context.tc_class = TCClass{Global<DefinedSymbol>{DefinedSymbol{def.class_name, def.class_arity, *c}, m}};
  for (const AType& a : *type_args) context.tc_types.push_back(a.at_type);
  return context;
}

SymbolType dictionaries_to_classes(DictionaryClasses& classes, const SymbolType& st, AttrVarHeap& th_attrs,
                                   Arena& arena) {
  if (!st.st_context.empty()) rule_does_not_match("dictionariesToClasses", "backendinterface");
  std::vector<TypeContext> contexts;
  std::vector<AType> args;
  for (const AType& a : st.st_args) {
    if (std::optional<TypeContext> c = dictionary_context(classes, a))
      contexts.push_back(std::move(*c));
    else
      args.push_back(a);
  }
  SymbolType out = st;
  const auto n = static_cast<int32_t>(contexts.size());
  out.st_arity -= n;
  out.st_args_strictness = drop_strict_positions(n, st.st_args_strictness, args.size());
  out.st_args = std::move(args);
  out.st_context = std::move(contexts);
  // The attribute variables the remaining type holds, in the order met.
  const auto forget = [&](const AttributeVar& av) { th_attrs.writePtr(av.av_info_ptr, AVI_Empty{}); };
  performOnAttrVars(forget, out.st_args);
  performOnAttrVars(forget, out.st_result);
  std::vector<AttributeVar> collected;
  const auto collect = [&](const AttributeVar& av) {
    if (std::holds_alternative<AVI_Collected>(th_attrs.readPtr(av.av_info_ptr))) return;
    th_attrs.writePtr(av.av_info_ptr, AVI_Collected{});
    collected.push_back(av);
  };
  performOnAttrVars(collect, out.st_args);
  performOnAttrVars(collect, out.st_result);
  out.st_attr_vars = collected;
  return make_final_symbol_type(out, th_attrs, arena);
}

}  // namespace

SymbolType add_library_strictness(const SymbolType& st, const StrictnessInfo& info, Arena& arena) {
  SymbolType out = st;
  int32_t position = 0;
  addStrictness(info, position, out.st_args, out.st_args_strictness, arena);
  checkFinalOffset(info, position);
  return out;
}

SymbolType dictionariesToClasses(const DictionaryToClassInfo& info, const SymbolType& st, AttrVarHeap& th_attrs,
                                 Arena& arena) {
  DictionaryClasses classes(info);
  return dictionaries_to_classes(classes, st, th_attrs, arena);
}

// ---------------------------------------------------------------------------
// The back-end driver

BackEndResult run_back_end(const BackEndContext& context) {
  const auto [current, oldest, third] = BEGetVersion(context.library);
  const VersionInfo observed{current, oldest, third};
  if (!check_back_end_version(compare_versions(observed, expected_back_end_version), context.error_file))
    return {};

  auto [backEnd, files] = BEInit(static_cast<int32_t>(context.arguments.size()), context.library, 0);
  for (const std::string& a : context.arguments) BEArg(a, backEnd);

  const FrontEndSyntaxTree& tree = context.tree;
  // Sized at once: doubling from the heap, the list of every function
  // backed and copied its blocks over again.
  size_t member_count = 0;
  for (const Group& g : tree.fe_groups) member_count += g.gr_members.size();
  std::vector<int32_t> functions;
  functions.reserve(member_count);
  for (const Group& g : tree.fe_groups)
    for (int32_t f : g.gr_members) functions.push_back(f);
  VarHeap& var_heap = context.heaps.hp_var_heap;
  AttrVarHeap& attr_var_heap = context.heaps.hp_type_heaps.th_attrs;
  const Ident& alias = predefined_idents_caf(context.predefined_idents)[PD_dummyForStrictAlias];
  // See Note [The variables numbered as they are declared] in
  // backendconvert_rules.cpp.
  check_bodies_for_back_end(functions, tree.fe_ovi_module);

  std::vector<KeptModuleTypes> kept = convert_modules(tree, context.main_dcl_module_n, context.predefs, alias,
                                                      var_heap, attr_var_heap, backEnd, context.kept_types,
                                                      types_file_asked(context.list_types));
  const bool generated = BEGenerateCode(context.output_name, backEnd) != 0;
  // See Note [The kept lines of a definition module's types].
  std::vector<KeptModuleTypes> written;
  for (KeptModuleTypes& k : kept)
    if (std::optional<std::string> lines = takeWrittenTypes(k.kmt_module, backEnd); lines && generated) {
      k.kmt_lines = std::move(*lines);
      written.push_back(std::move(k));
    }
  BECloseFiles(backEnd);
  const DictionaryToClassInfo info{context.main_dcl_module_n, tree.fe_ovi_module, tree.fe_ovd_modules};
  write_types_file(context.list_types, context.out_path, info, functions, backEnd, attr_var_heap);
  files = BEFree(backEnd, files);
  if (files != 0 || !generated) return {};
  return {true, std::move(written)};
}

}  // namespace ovc
