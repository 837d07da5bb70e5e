#pragma once
// The type-information file of a module (written for dynamics): where it
// lives, opening and closing it, the path utilities the driver shares, and
// the writer of its contents.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/modules.h"
#include "core/syntax.h"
#include "platform/file.h"

namespace ovc {

// The part of the path after its last '/'; the whole path when it has none,
// "" when it ends in '/'. No extension is removed.
std::string baseName(std::string_view path);

// The pieces of s between the occurrences of the separator, left to right:
// n separators give n + 1 pieces, empty pieces included; "" gives one piece.
std::vector<std::string> split_at_char(char separator, std::string_view s);

// Everything of the path up to and including its last '/'; "" without one.
std::string folder_part(std::string_view path);

// The name of the folder that holds the type-information files of the
// modules in the folder of the module path, and the file's own path.
inline constexpr std::string_view type_info_folder_name = "Toval System Files";
std::string type_info_folder(std::string_view module_path);
std::string type_info_file_path(std::string_view module_path);

// With dynamics False: no file, and nothing is touched. Otherwise the
// module's type-information file, created or truncated for writing data; the
// folder is made when the file cannot be opened at first. When the folder
// cannot be made or the file still cannot be opened, the program stops.
std::optional<File> open_type_info_file(bool dynamics, std::string_view module_path);

// True without a file; otherwise closes it and tells whether anything
// written was lost. The caller decides what a False means.
bool close_type_info_file(std::optional<File>& file);

// ---------------------------------------------------------------------------
// The writer of the type-information file.
//
// Note [Encoding of the type-information file]
// The file is a sequence of tagged records without header or padding: an Int
// is 4 bytes, least significant first; a tag or a Char one byte; a Bool the
// byte 0x1D (True) or 0x1E (False); a String its length as an Int and then
// its bytes; a list or an array its number of elements as an Int and then
// the elements. A type variable is written as the number that
// number_type_vars left behind it (TVI_Normalized).
// The format has no encoding for some values; since the compiler never reads
// the file back, the writer stands in the nearest encoded form rather than
// stopping the compilation of a correct module: a type term of another form
// (TArrow, TArrow1, TFA, temporary and lifted variables) is written as the
// empty type TE, a type variable without a number as -1, and a right-hand
// side of another kind (AbstractSynType, UnknownType) as an abstract type.

inline constexpr char cTypeInfoAlgType = 0x05;
inline constexpr char cTypeInfoSynType = 0x06;
inline constexpr char cTypeInfoRecordType = 0x07;
inline constexpr char cTypeInfoAbstractType = 0x08;
inline constexpr char cTypeInfoTA = 0x0A;
inline constexpr char cTypeInfoFunction = 0x0B;
inline constexpr char cTypeInfoConsVarApp = 0x0C;
inline constexpr char cTypeInfoGTV = 0x0E;
inline constexpr char cTypeInfoTV = 0x0F;
inline constexpr char cTypeInfoTQV = 0x10;
inline constexpr char cTypeInfoTE = 0x11;
inline constexpr char cTypeInfoBTInt = 0x12;  // to 0x18 for BT_World
inline constexpr char cTypeInfoBTString = 0x19;
inline constexpr char cTypeInfoCV = 0x1A;
inline constexpr char cTypeInfoTempCV = 0x1B;
inline constexpr char cTypeInfoTempQCV = 0x1C;
inline constexpr char cTypeInfoTrue = 0x1D;
inline constexpr char cTypeInfoFalse = 0x1E;
inline constexpr char cTypeInfoNotStrict = 0x21;
inline constexpr char cTypeInfoStrict = 0x22;
inline constexpr char cTypeInfoStrictList = 0x23;

// The expansion of the type synonyms in a symbol type before it is written;
// the conversion of dynamics supplies it. Without one, symbol types are
// written as they are.
using ExpandSymbolTypeSynonyms = std::function<SymbolType(const SymbolType&, TypeHeaps&)>;

// The state every write threads: the first number for the existential
// variables of constructors, a number of the conversion of dynamics, the
// type heaps in which variables are numbered and read, the synonym
// expansion, and the index of the module being written (a type symbol of
// that module is marked True).
struct WriteTypeInfoState {
  int32_t wtis_n_type_vars = 0;
  int32_t wtis_extra = 0;
  TypeHeaps& wtis_type_heaps;
  ExpandSymbolTypeSynonyms wtis_expand_synonyms;
  int32_t wtis_module_index = 0;
};

// Gives the variables the numbers start, start + 1, ... (TVI_Normalized);
// answers the next number.
int32_t number_type_vars(const std::vector<TypeVar>& vars, int32_t start, TypeHeaps& heaps);
int32_t number_type_vars(const std::vector<ATypeVar>& vars, int32_t start, TypeHeaps& heaps);

// The instances of the class of writable values.
void write_type_info(char c, WriteTypeInfoState& state, File& file);
void write_type_info(std::string_view s, WriteTypeInfoState& state, File& file);
void write_type_info(const TypeSymbIdent& symb, WriteTypeInfoState& state, File& file);
template <class T>
void write_type_info(std::span<const T> xs, WriteTypeInfoState& state, File& file) {
  file.writeInt32(static_cast<int32_t>(xs.size()));
  for (const T& x : xs) write_type_info(x, state, file);
}
template <class T>
void write_type_info(const std::vector<T>& xs, WriteTypeInfoState& state, File& file) {
  write_type_info(std::span<const T>(xs), state, file);
}
template <class T>
void write_type_info(const CompactVector<T>& xs, WriteTypeInfoState& state, File& file) {
  write_type_info(std::span<const T>(xs.begin(), xs.size()), state, file);
}

// A list through the given element writer.
template <class T, class W>
void write_type_info_with_state(const std::vector<T>& xs, W&& write_element, WriteTypeInfoState& state, File& file) {
  file.writeInt32(static_cast<int32_t>(xs.size()));
  for (const T& x : xs) write_element(x, state, file);
}

// The items of the format.
void write_type_info(const CheckedTypeDef& def, WriteTypeInfoState& state, File& file);
void write_type_info(const TypeRhs& rhs, WriteTypeInfoState& state, File& file);
void write_type_info(const DefinedSymbol& ds, WriteTypeInfoState& state, File& file);
void write_type_info(const FieldSymbol& fs, WriteTypeInfoState& state, File& file);
void write_type_info(const ConsDef& def, WriteTypeInfoState& state, File& file);
void write_type_info(const SelectorDef& def, WriteTypeInfoState& state, File& file);
void write_type_info(const SymbolType& st, WriteTypeInfoState& state, File& file);
void write_type_info(const AType& type, WriteTypeInfoState& state, File& file);
void write_type_info(const Type& type, WriteTypeInfoState& state, File& file);
void write_type_info(const BasicType& type, WriteTypeInfoState& state, File& file);
void write_type_info(const ConsVariable& cv, WriteTypeInfoState& state, File& file);
void write_type_info(const StrictnessList& strictness, WriteTypeInfoState& state, File& file);

// The first section: the type, constructor and selector definitions of the
// implementation module.
void write_common_defs_info(const CommonDefs& defs, WriteTypeInfoState& state, File& file);

}  // namespace ovc
