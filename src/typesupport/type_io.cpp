/*
 * Encodes a module's type, constructor and selector definitions as tagged byte records, and finds,
 * opens and closes the file they go to. Writing is a recursive descent through the write_type_info
 * overloads, which all thread one WriteTypeInfoState and one File. A type variable is identified
 * by a number kept in its heap cell: number_type_vars stores it there and later writes read it
 * back, so a variable has to be numbered before the terms that mention it are written.
 */
#include "typesupport/type_io.h"

#include <algorithm>
#include <variant>

#include "core/general.h"
#include "platform/fileinfo.h"

namespace ovc {

std::string baseName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::vector<std::string> split_at_char(char separator, std::string_view s) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // Ends when no separator is left, and the tail becomes the last piece. For "a,,b" the pieces are
  // "a", "" and "b". After a trailing separator start equals s.size(), where find gives npos and
  // substr still gives "", so the last empty piece is not lost.
  for (;;) {
    std::size_t at = s.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.emplace_back(s.substr(start));
      return pieces;
    }
    pieces.emplace_back(s.substr(start, at - start));
    start = at + 1;
  }
}

std::string folder_part(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string type_info_folder(std::string_view module_path) {
  return folder_part(module_path) + std::string(type_info_folder_name);
}

std::string type_info_file_path(std::string_view module_path) {
  // A module path "lib/M" gives "lib/Toval System Files/M.ovt". An extension stays in the name:
  // "lib/M.x" gives "M.x.ovt".
  return type_info_folder(module_path) + "/" + baseName(module_path) + ".ovt";
}

std::optional<File> open_type_info_file(bool dynamics, std::string_view module_path) {
  if (!dynamics) return std::nullopt;
  std::string path = type_info_file_path(module_path);
  if (std::optional<File> f = File::open(path, FileMode::WriteData)) return f;
  // The first failure is the usual one for a folder without its system
  // folder yet: make it and try once more.
  std::string folder = type_info_folder(module_path);
  if (!ensure_folder(folder)) fatal_stop_on_stderr("can't create folder \"" + folder + "\"\n");
  if (std::optional<File> f = File::open(path, FileMode::WriteData)) return f;
  // No return follows, so the function counts on fatal_stop_on_stderr not coming back.
  fatal_stop_on_stderr("couldn't open file \"" + path + "\"\n");
}

bool close_type_info_file(std::optional<File>& file) {
  if (!file) return true;
  bool ok = file->close();
  // Emptying the optional makes a second call answer true without closing anything, so a failed
  // close is told to the first caller alone.
  file.reset();
  return ok;
}

// ---------------------------------------------------------------------------
// The writer of the type-information file. See Note [Encoding of the
// type-information file].

int32_t number_type_vars(const std::vector<TypeVar>& vars, int32_t start, TypeHeaps& heaps) {
  // Whatever info the cell held is overwritten and not kept. With start 2 and three variables the
  // cells get 2, 3 and 4, and the answer 5 can start the next list.
  for (const TypeVar& v : vars) heaps.th_vars.writePtr(v.tv_info_ptr, TVI_Normalized{start++});
  return start;
}

int32_t number_type_vars(const std::vector<ATypeVar>& vars, int32_t start, TypeHeaps& heaps) {
  for (const ATypeVar& v : vars) heaps.th_vars.writePtr(v.atv_variable.tv_info_ptr, TVI_Normalized{start++});
  return start;
}

namespace {

void write_bool(bool b, File& file) { file.writeChar(b ? cTypeInfoTrue : cTypeInfoFalse); }

// The number the writer put in the variable's cell.
void write_type_var_number(TypeVarInfoPtr cell, WriteTypeInfoState& state, File& file) {
  // A cell holds one info at a time, so this reads the number of the latest numbering. Any other
  // info in the cell gives -1 rather than a stop.
  const auto* n = std::get_if<TVI_Normalized>(&state.wtis_type_heaps.th_vars.readPtr(cell));
  file.writeInt32(n != nullptr ? n->number : -1);
}

void write_type_var_number(const TypeVar& v, WriteTypeInfoState& state, File& file) {
  write_type_var_number(v.tv_info_ptr, state, file);
}

void write_type_var_numbers(std::span<const TypeVarInfoPtr> cells, WriteTypeInfoState& state, File& file) {
  file.writeInt32(static_cast<int32_t>(cells.size()));
  for (const TypeVarInfoPtr cell : cells) write_type_var_number(cell, state, file);
}

void write_type_var_numbers(const std::vector<TypeVar>& vars, WriteTypeInfoState& state, File& file) {
  file.writeInt32(static_cast<int32_t>(vars.size()));
  for (const TypeVar& v : vars) write_type_var_number(v, state, file);
}

void write_type_var_numbers(const std::vector<ATypeVar>& vars, WriteTypeInfoState& state, File& file) {
  file.writeInt32(static_cast<int32_t>(vars.size()));
  for (const ATypeVar& v : vars) write_type_var_number(v.atv_variable, state, file);
}

void write_ident(const Ident& id, WriteTypeInfoState& state, File& file) { write_type_info(id.id_name.view(), state, file); }

}  // namespace

void write_type_info(char c, WriteTypeInfoState&, File& file) { file.writeChar(c); }

void write_type_info(std::string_view s, WriteTypeInfoState&, File& file) {
  // The length counts bytes and comes first, so the text needs no terminator and may hold any
  // byte.
  file.writeInt32(static_cast<int32_t>(s.size()));
  file.write(s);
}

void write_type_info(const TypeSymbIdent& symb, WriteTypeInfoState& state, File& file) {
  write_bool(symb.type_index.glob_module == state.wtis_module_index, file);
  write_ident(symb.type_ident, state, file);
  file.writeInt32(symb.type_arity);
  file.writeInt32(symb.type_index.glob_object);
  file.writeInt32(symb.type_index.glob_module);
}

void write_type_info(const StrictnessList& strictness, WriteTypeInfoState& state, File& file) {
  // The list is written word by word: a StrictList puts down its word and goes on with the rest,
  // until a NotStrict or Strict ends it. The tag tells a reader whether another part follows, so
  // no count is written.
  switch (strictness.constructor()) {
    case StrictnessList::Constructor::NotStrict:
      file.writeChar(cTypeInfoNotStrict);
      return;
    case StrictnessList::Constructor::Strict:
      file.writeChar(cTypeInfoStrict);
      file.writeInt32(strictness.word());
      return;
    case StrictnessList::Constructor::StrictList:
      file.writeChar(cTypeInfoStrictList);
      file.writeInt32(strictness.word());
      write_type_info(strictness.rest(), state, file);
      return;
  }
}

void write_type_info(const BasicType& type, WriteTypeInfoState& state, File& file) {
  if (const auto* s = std::get_if<BT_String>(&type)) {
    file.writeChar(cTypeInfoBTString);
    write_type_info(*s->type, state, file);
    return;
  }
  // The tag is computed from the position of the alternative in the variant: index 0 gives 0x12
  // and index 6 gives 0x18. Reordering the alternatives of BasicType would therefore change the
  // file. Strings are handled above, since their record carries a type as well.
  file.writeChar(static_cast<char>(cTypeInfoBTInt + static_cast<int>(type.index())));
}

void write_type_info(const ConsVariable& cv, WriteTypeInfoState& state, File& file) {
  if (const auto* v = std::get_if<CV>(&cv)) {
    file.writeChar(cTypeInfoCV);
    write_type_var_number(*v, state, file);
  } else if (const auto* v = std::get_if<TempCV>(&cv)) {
    file.writeChar(cTypeInfoTempCV);
    file.writeInt32(v->number);
  } else {
    file.writeChar(cTypeInfoTempQCV);
    file.writeInt32(std::get<TempQCV>(cv).number);
  }
}

void write_type_info(const Type& type, WriteTypeInfoState& state, File& file) {
  if (const auto* t = std::get_if<TA>(&type)) {
    file.writeChar(cTypeInfoTA);
    write_type_info(t->type_symb, state, file);
    write_type_info(t->type_args, state, file);
    // A TA and a TAS share one tag, so the TA has to end with a strictness list too; the empty one
    // keeps both records in the same layout.
    file.writeChar(cTypeInfoNotStrict);
  } else if (const auto* t = std::get_if<TAS>(&type)) {
    file.writeChar(cTypeInfoTA);
    write_type_info(t->type_symb, state, file);
    write_type_info(t->type_args, state, file);
    write_type_info(t->type_strictness, state, file);
  } else if (const auto* t = std::get_if<TFun>(&type)) {
    file.writeChar(cTypeInfoFunction);
    write_type_info(t->arg_type, state, file);
    write_type_info(t->res_type, state, file);
  } else if (const auto* t = std::get_if<TConsVarApp>(&type)) {
    file.writeChar(cTypeInfoConsVarApp);
    write_type_info(t->cons_var, state, file);
    write_type_info(t->type_args, state, file);
  } else if (const auto* t = std::get_if<TB>(&type)) {
    write_type_info(t->basic_type, state, file);
  } else if (const auto* t = std::get_if<GTV>(&type)) {
    file.writeChar(cTypeInfoGTV);
    write_type_var_number(*t, state, file);
  } else if (const auto* t = std::get_if<TV>(&type)) {
    file.writeChar(cTypeInfoTV);
    write_type_var_number(*t, state, file);
  } else if (const auto* t = std::get_if<TQV>(&type)) {
    file.writeChar(cTypeInfoTQV);
    write_type_var_number(t->var, state, file);
  } else {
    file.writeChar(cTypeInfoTE);
  }
}

void write_type_info(const AType& type, WriteTypeInfoState& state, File& file) {
  // The attribute is left out: the file holds types without their uniqueness.
  write_type_info(*type.at_type, state, file);
}

void write_type_info(const SymbolType& st, WriteTypeInfoState& state, File& file) {
  auto write_expanded = [&](const SymbolType& e) {
    write_type_var_numbers(e.st_vars, state, file);
    write_type_info(e.st_args, state, file);
    write_type_info(e.st_args_strictness, state, file);
    file.writeInt32(e.st_arity);
    write_type_info(e.st_result, state, file);
  };
  // An empty std::function tests as false. The expansion runs before the variable numbers are
  // read, so the numbers written are those in the cells after it.
  if (state.wtis_expand_synonyms)
    write_expanded(state.wtis_expand_synonyms(st, state.wtis_type_heaps));
  else
    write_expanded(st);
}

void write_type_info(const DefinedSymbol& ds, WriteTypeInfoState& state, File& file) {
  write_ident(ds.ds_ident, state, file);
  file.writeInt32(ds.ds_arity);
  file.writeInt32(ds.ds_index);
}

void write_type_info(const FieldSymbol& fs, WriteTypeInfoState& state, File& file) {
  write_ident(fs.fs_name, state, file);
  write_ident(fs.fs_extra, state, file);
  file.writeInt32(fs.fs_index);
}

void write_type_info(const TypeRhs& rhs, WriteTypeInfoState& state, File& file) {
  if (const auto* alg = std::get_if<AlgType>(&rhs)) {
    file.writeChar(cTypeInfoAlgType);
    // The definition is const, so a copy is sorted. Names A, B, AB come out as A, AB, B; equal
    // names keep their order because the sort is stable.
    std::vector<DefinedSymbol> constructors = alg->constructors.vec();
    // Byte-wise on unsigned characters, a prefix first: std::string_view
    // compares through char_traits<char>, which orders as unsigned char.
    std::stable_sort(constructors.begin(), constructors.end(), [](const DefinedSymbol& a, const DefinedSymbol& b) {
      return a.ds_ident.id_name.view() < b.ds_ident.id_name.view();
    });
    write_type_info(constructors, state, file);
  } else if (std::holds_alternative<SynType>(rhs)) {
    file.writeChar(cTypeInfoSynType);
  } else if (const auto* rec = std::get_if<RecordType>(&rhs)) {
    file.writeChar(cTypeInfoRecordType);
    write_type_info(rec->rt_constructor, state, file);
    write_type_info(rec->rt_fields, state, file);
  } else {
    file.writeChar(cTypeInfoAbstractType);
  }
}

void write_type_info(const CheckedTypeDef& def, WriteTypeInfoState& state, File& file) {
  // Numbering restarts at 0 for each definition, so a number identifies a variable within its own
  // definition. It must come before the argument list and the right-hand side, which read the
  // cells.
  number_type_vars(def.td_args, 0, state.wtis_type_heaps);
  write_ident(def.td_name, state, file);
  file.writeInt32(def.td_arity);
  write_type_var_numbers(def.td_args, state, file);
  write_type_info(def.td_rhs, state, file);
}

void write_type_info(const ConsDef& def, WriteTypeInfoState& state, File& file) {
  // The existential variables are numbered from wtis_n_type_vars instead of 0. This has to precede
  // the write of cons_type, which may mention them.
  number_type_vars(def.cons_exi_vars, state.wtis_n_type_vars, state.wtis_type_heaps);
  write_ident(def.cons_symb, state, file);
  write_type_info(*def.cons_type, state, file);
  // A list of lists: the outer count, then each inner list with its own count in front.
  file.writeInt32(static_cast<int32_t>(def.cons_arg_vars.size()));
  for (size_t k = 0; k < def.cons_arg_vars.size(); ++k) write_type_var_numbers(def.cons_arg_vars[k], state, file);
  file.writeInt32(def.cons_index);
  file.writeInt32(def.cons_aux_index);
  write_type_var_numbers(def.cons_exi_vars, state, file);
}

void write_type_info(const SelectorDef& def, WriteTypeInfoState& state, File& file) {
  write_type_info(*def.sd_type, state, file);
}

void write_common_defs_info(const CommonDefs& defs, WriteTypeInfoState& state, File& file) {
  // The type definitions go first: writing them puts the numbers of their arguments in the heap,
  // and nothing in the later two writes here clears those cells.
  write_type_info(defs.com_type_defs, state, file);
  write_type_info(defs.com_cons_defs, state, file);
  write_type_info(defs.com_selector_defs, state, file);
}

}  // namespace ovc
