// The writer of the type-information file, byte for byte.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "type_builders.h"
#include "typesupport/type_io.h"

namespace ovc {
namespace {

// The expected bytes, built with encoders of their own.
struct Bytes {
  // Keeps these encoders apart from File's own output routines, so a mistake there can't cancel
  // itself out in the comparison. Each method appends to s and returns the same object, which lets
  // a whole record be written as one chain, even on a temporary.
  std::string s;
  Bytes& tag(int b) {
    s += static_cast<char>(b);
    return *this;
  }
  // Emits the least significant byte first, whatever the byte order of the machine. The cast to
  // unsigned keeps the shifts and masks plain for negative values: 258 gives 02 01 00 00, and -1
  // gives four ff bytes.
  Bytes& i32(int32_t v) {
    auto u = static_cast<uint32_t>(v);
    for (int k = 0; k < 4; ++k) s += static_cast<char>((u >> (8 * k)) & 0xff);
    return *this;
  }
  // A four-byte length precedes the characters and no terminator follows, so "ab" takes six bytes
  // and the empty string just four zero bytes.
  Bytes& str(const std::string& t) {
    i32(static_cast<int32_t>(t.size()));
    s += t;
    return *this;
  }
  // A type symbol: of the module written (True) or not, name, arity, index,
  // module.
  Bytes& symbol(bool own, const std::string& name, int32_t arity, int32_t index, int32_t module) {
    return tag(own ? 0x1D : 0x1E).str(name).i32(arity).i32(index).i32(module);
  }
  Bytes& tv(int32_t n) { return tag(0x0F).i32(n); }
};

// The TypeBuilder base is constructed before the members, so heaps already exists when state is
// initialised from it. Each test gets a fresh state and an empty file.
class TypeInfoWriter : public ::testing::Test, public test::TypeBuilder {
 protected:
  // A symbol whose module equals this index is expected with tag 0x1D, another with 0x1E. The
  // tests use modules 1 and 7 for the foreign case.
  static constexpr int32_t kModule = 2;
  // Numbers that a test gives to type variables after this point still show up in the output,
  // because the state works on the fixture's heaps. The empty braces leave the synonym expansion
  // unset.
  WriteTypeInfoState state{0, 0, heaps, {}, kModule};
  File file = File::memory();

  std::string written() const { return file.contents(); }

  // The quantified variables are put in through edit() once the symbol type is built. The index
  // must equal the constructor's position in com_cons_defs, since type definitions refer to it by
  // that number.
  ConsDef constructor(std::string_view name, int32_t index, std::vector<TypeVar> vars, std::vector<AType> args,
                      AType result) {
    ConsDef cd;
    cd.cons_symb = arena.ident(name);
    cd.cons_type = symbol_type(std::move(args), std::move(result));
    cd.cons_type.edit().st_vars = std::move(vars);
    cd.cons_index = index;
    return cd;
  }
};

// Three zero counts remain: type definitions, constructors and selectors.
TEST_F(TypeInfoWriter, EmptyModule) {
  write_common_defs_info(CommonDefs{}, state, file);
  EXPECT_EQ(written(), Bytes().i32(0).i32(0).i32(0).s);
}

TEST_F(TypeInfoWriter, PrimitivesAndTypes) {
  TypeVar a = var("a"), f = var("f");
  // Numbering starts at 3 and follows the list, so a becomes 3 and f becomes 4. A start other than
  // zero tells a real number from a default in the bytes below.
  number_type_vars(std::vector<TypeVar>{a, f}, 3, heaps);
  struct Case {
    const Type* type;
    std::string bytes;
  };
  const Case cases[] = {
      {Int(), Bytes().tag(0x12).s},
      {basic(BT_Char{}), Bytes().tag(0x13).s},
      {basic(BT_Real{}), Bytes().tag(0x14).s},
      {Bool(), Bytes().tag(0x15).s},
      {basic(BT_Dynamic{}), Bytes().tag(0x16).s},
      {basic(BT_File{}), Bytes().tag(0x17).s},
      {basic(BT_World{}), Bytes().tag(0x18).s},
      {basic(BT_String{type(TE{})}), Bytes().tag(0x19).tag(0x11).s},
      {tv(a), Bytes().tv(3).s},
      {type(GTV{a}), Bytes().tag(0x0E).i32(3).s},
      {type(TQV{f}), Bytes().tag(0x10).i32(4).s},
      {type(TE{}), Bytes().tag(0x11).s},
      // An attribute is never written.
      {fun(unique(tv(a)), with(attr_var("u"), Int())), Bytes().tag(0x0B).tv(3).tag(0x12).s},
      {app("T", {tv(a)}, kModule, 5), Bytes().tag(0x0A).symbol(true, "T", 1, 5, kModule).i32(1).tv(3).tag(0x21).s},
      {app("U", {}, 7, 1), Bytes().tag(0x0A).symbol(false, "U", 0, 1, 7).i32(0).tag(0x21).s},
      {type(TAS{symb("S", 2, kModule, 0), {multi(Int()), multi(tv(a))}, StrictList(1, Strict(2))}),
       Bytes().tag(0x0A).symbol(true, "S", 2, 0, kModule).i32(2).tag(0x12).tv(3).tag(0x23).i32(1).tag(0x22).i32(2).s},
      {type(TConsVarApp{CV{f}, {multi(Int())}}), Bytes().tag(0x0C).tag(0x1A).i32(4).i32(1).tag(0x12).s},
      {type(TConsVarApp{TempCV{9}, {}}), Bytes().tag(0x0C).tag(0x1B).i32(9).i32(0).s},
      {type(TConsVarApp{TempQCV{8}, {}}), Bytes().tag(0x0C).tag(0x1C).i32(8).i32(0).s},
      // Forms without an encoding, and a variable without a number.
      {type(TArrow{}), Bytes().tag(0x11).s},
      {type(TFA{{}, Int()}), Bytes().tag(0x11).s},
      {type(TempV{1}), Bytes().tag(0x11).s},
      {tv(var("z")), Bytes().tv(-1).s},
  };
  // A new file per case keeps the outputs apart, while the state and its variable numbers are
  // shared by them all.
  for (const Case& c : cases) {
    File f = File::memory();
    write_type_info(*c.type, state, f);
    EXPECT_EQ(f.contents(), c.bytes);
  }
  // A list is its element count followed by the elements, so an empty one is a single zero: 2,
  // "ab", "", then 0 for the second list.
  File strings = File::memory();
  write_type_info_with_state(std::vector<std::string>{"ab", ""},
                             [](const std::string& s, WriteTypeInfoState& st, File& out) { write_type_info(s, st, out); },
                             state, strings);
  write_type_info(std::vector<TypeSymbIdent>{}, state, strings);
  EXPECT_EQ(strings.contents(), Bytes().i32(2).str("ab").str("").i32(0).s);
}

// A module with an algebraic type, a record, a synonym and an abstract type,
// written with the six sections of the file.
TEST_F(TypeInfoWriter, WholeModule) {
  // :: T a = B Int | A a | AB (a -> [a])   (index 0; constructors 0, 1, 2)
  TypeVar a = var("a");
  CheckedTypeDef t;
  t.td_name = arena.ident("T");
  t.td_arity = 1;
  t.td_args = {ATypeVar{TA_Multi{}, a}};
  const Type* T_a = app("T", {tv(a)}, kModule, 0);
  // The constructors are declared out of name order, B, A, AB, so that the sorting in the type
  // definition can be told from the index order kept in the constructor section.
  ConsDef B = constructor("B", 0, {a}, {multi(Int())}, multi(T_a));
  ConsDef A = constructor("A", 1, {a}, {multi(tv(a))}, multi(T_a));
  ConsDef AB = constructor("AB", 2, {a}, {multi(fun(tv(a), predef("_List", {tv(a)})))}, multi(T_a));
  A.cons_type.edit().st_args_strictness = Strict(1);
  // One inner list per argument, here a single list holding the cell of a. It is expected as 1, 1,
  // 0: one argument, one variable, number 0.
  A.cons_arg_vars = ArgVarCells(std::vector<std::vector<TypeVarInfoPtr>>{{a.tv_info_ptr}});
  t.td_rhs = AlgType{{DefinedSymbol{B.cons_symb, 1, 0}, DefinedSymbol{A.cons_symb, 1, 1},
                      DefinedSymbol{AB.cons_symb, 1, 2}}};
  // :: R = {f :: Int, g :: E.b: b}   (index 1; constructor 3 with an
  // existential variable; selectors 0 and 1)
  TypeVar b = var("b");
  CheckedTypeDef r;
  r.td_name = arena.ident("R");
  r.td_arity = 0;
  const Type* R_ = app("R", std::vector<AType>{}, kModule, 1);
  ConsDef RC = constructor("_R", 3, {}, {multi(Int()), multi(tv(b))}, multi(R_));
  RC.cons_exi_vars = {ATypeVar{TA_Multi{}, b}};
  // Becomes the sixth field of the constructor; the other three leave it unset and are expected to
  // give -1.
  RC.cons_aux_index = 7;
  r.td_rhs = RecordType{DefinedSymbol{RC.cons_symb, 2, 3},
                        {FieldSymbol{arena.ident("f"), arena.ident("f_v"), 0}, FieldSymbol{arena.ident("g"), arena.ident("g_v"), 1}},
                        false};
  SelectorDef sf;
  sf.sd_type = symbol_type({multi(R_)}, multi(Int()));
  // :: S c :== [c]   (index 2)   :: Abs   (index 3)
  TypeVar c = var("c");
  CheckedTypeDef s;
  s.td_name = arena.ident("S");
  s.td_arity = 1;
  s.td_args = {ATypeVar{TA_Multi{}, c}};
  // Only tag 0x06 is expected for a synonym; the type on its right-hand side leaves no bytes in
  // the definition.
  s.td_rhs = SynType{multi(predef("_List", {tv(c)}))};
  CheckedTypeDef abs;
  abs.td_name = arena.ident("Abs");
  abs.td_rhs = AbstractType{0};

  CommonDefs defs;
  // Positions in these vectors are the indices used above: R sits at 1, as in app("R", ..., 1),
  // and its constructor at 3. Reordering one means changing those numbers too.
  defs.com_type_defs = {t, r, s, abs};
  defs.com_cons_defs = {B, A, AB, RC};
  defs.com_selector_defs = {sf};
  // The calls from here to the two closing integers follow the order of the file's sections, as
  // nothing in the output labels a section.
  write_common_defs_info(defs, state, file);
  write_type_info_with_state(std::vector<std::string>{"x"},
                             [](const std::string& x, WriteTypeInfoState& st, File& out) { write_type_info(x, st, out); },
                             state, file);
  write_type_info(std::vector<TypeSymbIdent>{}, state, file);
  write_type_info(std::vector<std::string>{"_predefined", "StdEnv", "M"}, state, file);
  file.writeInt32(4);
  file.writeInt32(4);

  // Both helpers append to the record passed in and return it, so the fields after the result type
  // can be chained on.
  auto T_sym = [](Bytes& e) -> Bytes& { return e.tag(0x0A).symbol(true, "T", 1, 0, kModule).i32(1).tv(0).tag(0x21); };
  auto R_sym = [](Bytes& e) -> Bytes& { return e.tag(0x0A).symbol(true, "R", 0, 1, kModule).i32(0).tag(0x21); };
  Bytes e;
  // Section 1: four type definitions, sorted constructors A, AB, B.
  e.i32(4);
  e.str("T").i32(1).i32(1).i32(0).tag(0x05).i32(3);
  // Each entry is name, arity, index. The order is by name, with A before its extension AB, yet
  // the indices stay 1, 2, 0.
  e.str("A").i32(1).i32(1).str("AB").i32(1).i32(2).str("B").i32(1).i32(0);
  e.str("R").i32(0).i32(0).tag(0x07).str("_R").i32(2).i32(3).i32(2).str("f").str("f_v").i32(0).str("g").str("g_v").i32(1);
  e.str("S").i32(1).i32(1).i32(0).tag(0x06);
  e.str("Abs").i32(0).i32(0).tag(0x08);
  // Four constructors: name, symbol type, variables per argument, index,
  // sixth field, existential variables.
  e.i32(4);
  e.str("B").i32(1).i32(0).i32(1).tag(0x12).tag(0x21).i32(1);
  T_sym(e).i32(0).i32(0).i32(-1).i32(0);
  // Reads as one quantified variable, number 0, then one argument, that variable, and its
  // strictness: tag 0x22 with the value 1 set above. The unmarked constructors have the bare tag
  // 0x21 there.
  e.str("A").i32(1).i32(0).i32(1).tv(0).tag(0x22).i32(1).i32(1);
  T_sym(e).i32(1).i32(1).i32(0).i32(1).i32(-1).i32(0);
  // The list symbol belongs to module 1, not 2, so it carries the foreign tag 0x1E inside the
  // function type.
  e.str("AB").i32(1).i32(0).i32(1).tag(0x0B).tv(0).tag(0x0A).symbol(false, "_List", 1, 0, 1).i32(1).tv(0).tag(0x21);
  e.tag(0x21).i32(1);
  T_sym(e).i32(0).i32(2).i32(-1).i32(0);
  e.str("_R").i32(0).i32(2).tag(0x12).tv(0).tag(0x21).i32(2);
  // No argument variables, index 3, sixth field 7, then one existential variable with number 0. It
  // is the same number as in the second argument, tv(0), which ties the two together.
  R_sym(e).i32(0).i32(3).i32(7).i32(1).i32(0);
  // One selector: its symbol type only.
  e.i32(1).i32(0).i32(1);
  R_sym(e).tag(0x21).i32(1).tag(0x12);
  // Sections 2 to 6.
  e.i32(1).str("x").i32(0).i32(3).str("_predefined").str("StdEnv").str("M").i32(4).i32(4);
  EXPECT_EQ(written(), e.s);
}

TEST_F(TypeInfoWriter, SymbolTypesAreExpandedFirst) {
  TypeVar a = var("a");
  number_type_vars(std::vector<TypeVar>{a}, 0, heaps);
  int calls = 0;
  // The replacement works on a copy and changes just the result type, from a to Int. The expected
  // bytes therefore keep tv(0) for the argument but end in 0x12, which shows that the returned
  // type is the one written.
  state.wtis_expand_synonyms = [&](const SymbolType& st, TypeHeaps&) {
    ++calls;
    SymbolType e = st;
    e.st_result = multi(Int());
    return e;
  };
  SymbolType st = symbol_type({multi(tv(a))}, multi(tv(a)));
  st.st_vars = {a};
  write_type_info(st, state, file);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(written(), Bytes().i32(1).i32(0).i32(1).tv(0).tag(0x21).i32(1).tag(0x12).s);
}

TEST(TypeInfoFileWriting, OpenedOnDiskHoldsTheBytes) {
  // A writable array is needed, because mkdtemp replaces the X characters in place with the name
  // it made.
  char folder_template[] = "/tmp/ovc_type_io_XXXXXX";
  ASSERT_NE(mkdtemp(folder_template), nullptr);
  std::string module = std::string(folder_template) + "/M";
  std::optional<File> f = open_type_info_file(true, module);
  ASSERT_TRUE(f.has_value());
  TypeHeaps heaps;
  WriteTypeInfoState state{0, 0, heaps, {}, 0};
  write_common_defs_info(CommonDefs{}, state, *f);
  // Closing comes before reading back, so that buffered bytes have reached the file.
  EXPECT_TRUE(close_type_info_file(f));
  std::optional<File> in = File::open(std::string(folder_template) + "/Toval System Files/M.ovt", FileMode::ReadData);
  ASSERT_TRUE(in.has_value());
  // Plain stdio reads the bytes here, so the comparison doesn't depend on how File decodes data.
  std::FILE* raw = std::fopen((std::string(folder_template) + "/Toval System Files/M.ovt").c_str(), "rb");
  ASSERT_NE(raw, nullptr);
  std::string bytes;
  // ch is an int so that a 0xff byte stays distinct from EOF.
  for (int ch; (ch = std::fgetc(raw)) != EOF;) bytes += static_cast<char>(ch);
  std::fclose(raw);
  // Three counts of four bytes each. The length is given explicitly, as a literal would stop at
  // its first zero byte.
  EXPECT_EQ(bytes, std::string(12, '\0'));
  // The file goes first, then its folder, then the scratch folder, since remove refuses a
  // directory that still has entries.
  std::remove((std::string(folder_template) + "/Toval System Files/M.ovt").c_str());
  std::remove((std::string(folder_template) + "/Toval System Files").c_str());
  std::remove(folder_template);
}

}  // namespace
}  // namespace ovc
