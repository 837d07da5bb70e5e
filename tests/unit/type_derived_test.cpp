// Derived and specified function types: storing derived types, widening a
// specified type, the conflict and quantification messages, unique
// attributes of derived types, and the closing of a function's
// requirements.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "body_builders.h"
#include "type_builders.h"
#include "typing/type_records.h"
#include "typing/unitype.h"

namespace ovc {
namespace {

using test::TypeBuilder;

std::string type_text(const SymbolType& st) { return test::printed(st, 1); }

class DerivedTypes : public ::testing::Test {
 public:
  TypeBuilder t;
  test::BodyBuilder b;

  SymbolType unary(const Type* arg, const Type* res) {
    return t.symbol_type({TypeBuilder::multi(arg)}, TypeBuilder::multi(res));
  }
};

TEST_F(DerivedTypes, ExtendingASpecifiedType) {
  const TypeVar a = t.var("a"), b2 = t.var("b"), c = t.var("c");
  SymbolType spec = unary(t.tv(a), t.Int());
  spec.st_vars = {a};
  spec.st_args_strictness = Strict(1);
  spec.st_context = {t.context("C", {t.tv(a)})};
  SymbolType derived = t.symbol_type({TypeBuilder::multi(t.Bool()), TypeBuilder::multi(t.tv(b2))},
                                     TypeBuilder::multi(t.Int()));
  derived.st_vars = {b2, c};
  derived.st_context = {t.context("D", {t.tv(c)}), t.context("C", {t.tv(b2)})};

  const SymbolType st = extend_specified_type(spec, 1, derived.st_args, derived.st_vars, derived.st_attr_vars,
                                              derived.st_context);
  EXPECT_EQ(st.st_arity, 2);
  ASSERT_EQ(st.st_args.size(), 2u);
  EXPECT_EQ(st.st_args[0].at_type, derived.st_args[0].at_type);
  EXPECT_EQ(st.st_args[1].at_type, spec.st_args[0].at_type);
  EXPECT_FALSE(arg_is_strict(0, st.st_args_strictness));
  EXPECT_TRUE(arg_is_strict(1, st.st_args_strictness));
  // The derived type's variable beyond the specified one comes after it.
  ASSERT_EQ(st.st_vars.size(), 2u);
  EXPECT_EQ(st.st_vars[0].tv_info_ptr, a.tv_info_ptr);
  EXPECT_EQ(st.st_vars[1].tv_info_ptr, c.tv_info_ptr);
  // The extra context first, then the specified one.
  ASSERT_EQ(st.st_context.size(), 2u);
  EXPECT_EQ(type_context_class_name(st.st_context[0].tc_class), "D");
  EXPECT_EQ(type_context_class_name(st.st_context[1].tc_class), "C");
  EXPECT_EQ(st.st_context[1].tc_types[0], spec.st_context[0].tc_types[0]);
}

TEST_F(DerivedTypes, StoringTheTypesOfAComponent) {
  const SymbolType one = unary(t.Int(), t.Int());
  const SymbolType two = t.symbol_type({TypeBuilder::multi(t.Bool()), TypeBuilder::multi(t.Int())},
                                       TypeBuilder::multi(t.Int()));
  const SymbolType none = t.symbol_type({}, TypeBuilder::multi(t.Int()));
  std::vector<FunDef> defs(4);
  defs[1].fun_type = one;  // derived with as many arguments
  defs[2].fun_type = one;  // derived with fewer
  defs[3].fun_type = one;  // derived with more
  FunctionTypes types(4);
  types[0] = CheckedType{two};
  types[1] = CheckedType{unary(t.Bool(), t.Bool())};
  types[2] = CheckedType{none};
  types[3] = CheckedType{two};
  store_component_types(std::vector<int32_t>{0, 1, 2, 3}, types, defs);
  ASSERT_TRUE(defs[0].fun_type.has_value());
  EXPECT_EQ(type_text(*defs[0].fun_type), type_text(two));
  EXPECT_EQ(type_text(*defs[1].fun_type), type_text(one));
  EXPECT_EQ(type_text(*defs[2].fun_type), type_text(one));
  EXPECT_EQ(defs[3].fun_type->st_arity, 2);
  EXPECT_EQ(type_text(*defs[3].fun_type), "Bool Int -> Int");
}

// Each way an entry of the table of function types ends its component:
// where the callers read its checked type after, and what the store at
// typing's end does with it.
TEST_F(DerivedTypes, AnEntrySettlesWhereItsCheckedTypeLies) {
  const SymbolType written = unary(t.Int(), t.Int());
  const SymbolType derived = unary(t.Bool(), t.Bool());
  const SymbolType wider = t.symbol_type({TypeBuilder::multi(t.Bool()), TypeBuilder::multi(t.Int())},
                                         TypeBuilder::multi(t.Int()));
  struct Case {
    const char* what;
    bool has_written;
    bool as_written;
    bool stores_derived;
    // Whether the entry is let go of, and the definition's type after the
    // store ("" for none).
    bool entry_goes;
    const char* stored;
  };
  const Case cases[] = {
      {"a derived type goes into its definition", false, false, true, true, "Bool -> Bool"},
      {"a special function's derived type stays in the table", false, false, false, false, ""},
      {"a written type that is the checked one is read in place", true, true, true, true, "Int -> Int"},
      {"a checked type wider than the written one widens it at the end", true, false, true, false,
       "Bool Int -> Int"},
  };
  for (const Case& c : cases) {
    std::vector<FunDef> defs(2);
    if (c.has_written) defs[1].fun_type = written;
    FunctionTypes types(2);
    EXPECT_EQ(types.entry(1), nullptr) << c.what;
    EXPECT_EQ(types.checked(1), nullptr) << c.what;
    if (c.as_written) types.will_check_as_written(1, *defs[1].fun_type);
    types[1] = SpecifiedType{written, {}, TempSymbolType{}};
    // Not checked yet: the callers of a member have no checked type to read.
    EXPECT_EQ(types.checked(1), nullptr) << c.what;
    types[1] = CheckedType{c.has_written && !c.as_written ? wider : c.has_written ? written : derived};
    types.settle(1, defs[1].fun_type, c.stores_derived);
    EXPECT_EQ(types.entry(1) == nullptr, c.entry_goes) << c.what;
    ASSERT_NE(types.checked(1), nullptr) << c.what;
    if (c.entry_goes) {
      ASSERT_TRUE(defs[1].fun_type.has_value()) << c.what;
      EXPECT_EQ(types.checked(1), &*defs[1].fun_type) << c.what;
    }
    const std::string read = type_text(*types.checked(1));
    // A slot whose component never came keeps neither.
    EXPECT_EQ(types.checked(0), nullptr) << c.what;
    if (c.stores_derived) store_component_types(std::vector<int32_t>{1}, types, defs);
    EXPECT_EQ(defs[1].fun_type.has_value() ? type_text(*defs[1].fun_type) : "", c.stored) << c.what;
    if (c.entry_goes) {
      EXPECT_EQ(read, c.stored) << c.what;
    }
  }
}

// A written type that will be the checked one is read in place through its
// entry, which holds no copy of it, and is checked where it lies: the entry
// goes at once, and neither the settling nor the store moves it.
TEST_F(DerivedTypes, AWrittenTypeReadInPlaceIsCheckedWhereItLies) {
  const SymbolType written = unary(t.Int(), t.Int());
  const SymbolType own = unary(t.Bool(), t.Bool());
  std::vector<FunDef> defs(2);
  defs[0].fun_type = written;
  defs[1].fun_type = written;
  FunctionTypes types(2);
  types.will_check_as_written(0, *defs[0].fun_type);
  types[0] = SpecifiedType{SymbolType{}, {}, TempSymbolType{}};
  types[1] = SpecifiedType{own, {}, TempSymbolType{}};
  const auto& copy = std::get<SpecifiedType>(types[1]).symbol_type;
  EXPECT_TRUE(types.checks_as_written(0));
  EXPECT_EQ(&types.specified(0, std::get<SpecifiedType>(types[0]).symbol_type), &*defs[0].fun_type);
  // An entry with a copy of its own is read there.
  EXPECT_FALSE(types.checks_as_written(1));
  EXPECT_EQ(&types.specified(1, copy), &copy);
  EXPECT_EQ(types.checked(0), nullptr);
  types.checked_as_written(0);
  EXPECT_EQ(types.entry(0), nullptr);
  EXPECT_FALSE(types.checks_as_written(0));
  EXPECT_EQ(types.checked(0), &*defs[0].fun_type);
  types.settle(0, defs[0].fun_type, true);
  store_component_types(std::vector<int32_t>{0}, types, defs);
  EXPECT_EQ(types.checked(0), &*defs[0].fun_type);
  EXPECT_EQ(type_text(*defs[0].fun_type), "Int -> Int");
}

TEST_F(DerivedTypes, ConflictNamesTheVariablesOfEachTypeAfresh) {
  const TypeVar x = t.var("x"), y = t.var("y");
  SymbolType spec = unary(t.tv(x), t.tv(x));
  spec.st_vars = {x};
  SymbolType derived = t.symbol_type({TypeBuilder::with(t.attr_var("u"), t.tv(y))}, TypeBuilder::unique(t.Int()));
  derived.st_vars = {y};
  ErrorAdmin error = test::memory_error_admin();
  error.ea_positions = {newPosition(b.ident("f"), Position(b.arena, FunPos{b.arena.name("m.ovi"), 4, b.arena.name("f")}))};
  report_type_conflict(derived, spec, error);
  EXPECT_EQ(test::written(error), "Type error [m.ovi,4,f]: specified type a -> a conflicts with derived type u:a -> *Int\n");
  EXPECT_FALSE(error.ea_ok);
}

TEST_F(DerivedTypes, ExistentialErrorAtTheOriginOfAGeneratedName) {
  auto error_at = [&] {
    ErrorAdmin e = test::memory_error_admin();
    e.ea_positions = {newPosition(b.ident("f"), Position(b.arena, FunPos{b.arena.name("m.ovi"), 4, b.arena.name("f")}))};
    return e;
  };
  const Expression* lifted = b.app(b.function("_c;17;3", 2));
  const Expression* through_at = b.expr(ExprApp{lifted, ExprArgs(b.arena, {b.integer(1)})});
  const Expression* plain = b.app(b.function("g", 2));
  struct Case {
    const char* what;
    const Expression* expr;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"a generated function", lifted,
       "Type error [m.ovi,17,_c]: attribute variable could not be universally quantified\n"},
      {"applied through @", through_at,
       "Type error [m.ovi,17,_c]: attribute variable could not be universally quantified\n"},
      {"a function of the program", plain,
       "Type error [m.ovi,4,f]: attribute variable could not be universally quantified\n"},
      {"a literal", b.integer(3), "Type error [m.ovi,4,f]: attribute variable could not be universally quantified\n"},
  };
  for (const Case& c : cases) {
    ErrorAdmin e = error_at();
    existentialError(CoercionPosition(CP_Expression{c.expr}), e);
    EXPECT_EQ(test::written(e), c.expected) << c.what;
    EXPECT_EQ(e.ea_positions.size(), 1u) << c.what;
  }
}

TEST_F(DerivedTypes, UniqueTypesMakeTheirAttributeVariablesUnique) {
  std::vector<CommonDefs> defs(4);
  defs[3].com_type_defs.resize(2);
  defs[3].com_type_defs[0].td_attribute = TypeAttribute(TA_Unique{});
  defs[3].com_type_defs[1].td_attribute = TypeAttribute(TA_Multi{});
  Coercions c;
  c.coer_demanded.assign(8, CoercionTree(CT_Empty{}));
  c.coer_offered.assign(8, CoercionTree(CT_Empty{}));
  c.coer_offered[1] = CoercionTree(CT_NonUnique{});
  c.coer_demanded[0] = CoercionTree(CT_Unique{});
  makeNonUnique(6, c);
  const Type* file = t.app("File", std::vector<AType>{}, 3, 0);
  const Type* list = t.app("List", {TypeBuilder::temp(4, file)}, 3, 1);
  const std::vector<AType> types = {TypeBuilder::temp(3, list), TypeBuilder::temp(5, t.fun(TypeBuilder::temp(6, file),
                                                                                          TypeBuilder::temp(7, t.Int())))};
  require_unique_type_attributes(defs, types, c);
  EXPECT_FALSE(isUniqueCoercionAt(c.coer_demanded, 3));  // List is not unique
  EXPECT_TRUE(isUniqueCoercionAt(c.coer_demanded, 4));   // the File inside it is
  EXPECT_FALSE(isUniqueCoercionAt(c.coer_demanded, 5));
  EXPECT_TRUE(isNonUniqueCoercionAt(c.coer_offered, 6));  // already non-unique: stays so
  EXPECT_FALSE(isUniqueCoercionAt(c.coer_demanded, 7));
}

// A body's coercions are held in pieces that double from 8 entries up to
// 1,024: read front first across the pieces (the sizes at and around their
// edges: 8, 8 + 16, ..., 1,016 below the full size, and those of pieces
// that began at 4), by position, by taking them out and by reading them in
// place, they keep their order.
TEST(TypeRecords, CoercionsHeldInPiecesKeepTheirOrder) {
  auto entries = [](const FrontListInPieces<int32_t>& l) { return std::vector<int32_t>(l.begin(), l.end()); };
  for (const int32_t n : {0, 1, 3, 4, 5, 7, 8, 9, 12, 13, 24, 25, 1016, 1017, 1020, 1021, 1024, 1025, 2040, 2041, 2044,
                          2045, 3000}) {
    FrontListInPieces<int32_t> l;
    for (int32_t i = n; i-- > 0;) l.push_front(i);
    std::vector<int32_t> expected(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) expected[static_cast<size_t>(i)] = i;
    ASSERT_EQ(entries(l), expected) << n;
    ASSERT_EQ(l.size(), static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) ASSERT_EQ(l[static_cast<size_t>(i)], i) << n;

    l.push_back(n);
    expected.push_back(n);
    EXPECT_EQ(entries(l), expected) << n;
    const FrontListInPieces<int32_t> copy = l;
    FrontListInPieces<int32_t> moved = std::move(l);
    EXPECT_TRUE(l.empty());  // NOLINT(bugprone-use-after-move): a moved list is left empty
    EXPECT_EQ(entries(l), std::vector<int32_t>{});
    std::vector<int32_t> taken;
    while (!moved.empty()) taken.push_back(moved.take_front());
    EXPECT_EQ(taken, expected) << n;
    EXPECT_EQ(entries(copy), expected) << n;
    // Read in place and dropped, front first, as the coercion of a group
    // reads its coercions.
    FrontListInPieces<int32_t> read = copy;
    std::vector<int32_t> seen;
    for (; !read.empty(); read.pop_front()) seen.push_back(read.front());
    EXPECT_EQ(seen, expected) << n;
    EXPECT_EQ(read.size(), 0U) << n;
    // Handed over front first in one walk, as the coercion of a group
    // now reads them.
    FrontListInPieces<int32_t> walked = copy;
    std::vector<int32_t> handed;
    walked.take_each_front_first([&](const int32_t& x) { handed.push_back(x); });
    EXPECT_EQ(handed, expected) << n;
    EXPECT_TRUE(walked.empty()) << n;
    EXPECT_EQ(entries(walked), std::vector<int32_t>{}) << n;
  }
  const FrontListInPieces<int32_t> given{3, 4, 5};
  EXPECT_EQ(given.at(0), 3);
  EXPECT_EQ(given[2], 5);
  EXPECT_EQ(FrontListInPieces<int32_t>(std::vector<int32_t>{6, 7}).at(1), 7);
}

// A walk that begins inside a piece, after some entries were taken, hands
// over the rest in order; an entry the walk throws on stays in the list,
// in front, and the list can be walked again from it.
TEST(TypeRecords, CoercionsInPiecesWalkedFrontFirstFromAnyPoint) {
  for (const int32_t n : {5, 1021, 2100}) {
    FrontListInPieces<int32_t> l;
    for (int32_t i = n; i-- > 0;) l.push_front(i);
    for (int32_t i = 0; i < 3; ++i) ASSERT_EQ(l.take_front(), i) << n;
    const int32_t stop = n - 2;
    std::vector<int32_t> handed;
    EXPECT_THROW(l.take_each_front_first([&](const int32_t& x) {
      if (x == stop) throw std::runtime_error("stop");
      handed.push_back(x);
    }),
                 std::runtime_error);
    ASSERT_EQ(handed.size(), static_cast<size_t>(stop - 3)) << n;
    for (size_t k = 0; k < handed.size(); ++k) EXPECT_EQ(handed[k], static_cast<int32_t>(k) + 3) << n;
    ASSERT_EQ(l.size(), 2U) << n;
    EXPECT_EQ(l.front(), stop) << n;
    handed.clear();
    l.take_each_front_first([&](const int32_t& x) { handed.push_back(x); });
    EXPECT_EQ(handed, (std::vector<int32_t>{stop, stop + 1})) << n;
    EXPECT_TRUE(l.empty()) << n;
  }
}

// A list read in part and then grown again at its front, and a copy grown
// at its front, keep every entry in its place.
TEST(TypeRecords, CoercionsInPiecesGrowAgainAfterBeingRead) {
  auto entries = [](const FrontListInPieces<int32_t>& l) { return std::vector<int32_t>(l.begin(), l.end()); };
  for (const int32_t n : {6, 1021, 2100}) {
    FrontListInPieces<int32_t> l;
    for (int32_t i = n; i-- > 0;) l.push_front(i);
    for (int32_t i = 0; i < n / 2; ++i) ASSERT_EQ(l.take_front(), i) << n;
    FrontListInPieces<int32_t> copy = l;
    for (int32_t i = n / 2; i-- > 0;) {
      l.push_front(i);
      copy.push_front(i);
    }
    std::vector<int32_t> expected(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) expected[static_cast<size_t>(i)] = i;
    EXPECT_EQ(entries(l), expected) << n;
    EXPECT_EQ(entries(copy), expected) << n;
    for (int32_t i = 0; i < n; ++i) {
      ASSERT_EQ(l[static_cast<size_t>(i)], i) << n;
      ASSERT_EQ(copy[static_cast<size_t>(i)], i) << n;
    }
  }
}

// The pieces are blocks of their own, their entries made in place: every
// entry is made once and ended once, whether the list is copied, moved,
// assigned over, read or cleared, and whether it ends inside its first
// piece, past it or past the pieces that double.
TEST(TypeRecords, CoercionsInPiecesLiveExactlyAsLongAsTheirList) {
  // An entry that counts the entries alive, so that one made twice or
  // never ended shows in the count.
  struct Counted {
    Counted(int32_t v, int32_t* alive) : value(v), live(alive) { ++*live; }
    Counted(const Counted& o) : value(o.value), live(o.live) { ++*live; }
    Counted(Counted&& o) noexcept : value(o.value), live(o.live) { ++*live; }
    Counted& operator=(const Counted&) = default;
    Counted& operator=(Counted&&) noexcept = default;
    ~Counted() { --*live; }
    int32_t value;
    int32_t* live;
  };
  auto values = [](const FrontListInPieces<Counted>& l) {
    std::vector<int32_t> r;
    for (const Counted& c : l) r.push_back(c.value);
    return r;
  };
  for (const int32_t n : {0, 1, 3, 4, 5, 8, 9, 12, 13, 24, 25, 1016, 1017, 1020, 1021, 2041, 2045}) {
    int32_t alive = 0;
    std::vector<int32_t> expected;
    for (int32_t i = 0; i < n; ++i) expected.push_back(i);
    {
      FrontListInPieces<Counted> l;
      for (int32_t i = n; i-- > 0;) l.push_front(Counted(i, &alive));
      ASSERT_EQ(alive, n) << n;
      FrontListInPieces<Counted> copy = l;
      EXPECT_EQ(alive, 2 * n) << n;
      FrontListInPieces<Counted> moved = std::move(l);
      EXPECT_EQ(alive, 2 * n) << n;
      EXPECT_EQ(values(moved), expected) << n;
      EXPECT_EQ(values(copy), expected) << n;
      // Assigned over a list of its own: the old entries end.
      FrontListInPieces<Counted> other;
      for (int32_t i = 0; i < 6; ++i) other.push_front(Counted(100 + i, &alive));
      other = copy;
      EXPECT_EQ(alive, 3 * n) << n;
      EXPECT_EQ(values(other), expected) << n;
      other = std::move(moved);
      EXPECT_EQ(alive, 2 * n) << n;
      EXPECT_EQ(values(other), expected) << n;
      for (int32_t i = 0; i < n; ++i) EXPECT_EQ(other[static_cast<size_t>(i)].value, i) << n;
      const int32_t read = n >= 2 ? 2 : 0;
      if (read > 0) {
        EXPECT_EQ(other.take_front().value, 0) << n;
        other.pop_front();
        EXPECT_EQ(static_cast<int32_t>(other.size()), n - read) << n;
        if (n > 2) {
          EXPECT_EQ(other.front().value, 2) << n;
        }
      }
      EXPECT_EQ(alive, 2 * n - read) << n;
      copy.clear();
      EXPECT_EQ(alive, n - read) << n;
      copy.push_front(Counted(7, &alive));
      EXPECT_EQ(copy.front().value, 7) << n;
    }
    EXPECT_EQ(alive, 0) << n;
  }
}

TEST(TypeRecords, ClosingTheRequirementsOfAFunction) {
  TypeBuilder t;
  Requirements reqs;
  const AType i = TypeBuilder::multi(t.Int());
  reqs.req_type_coercions = {TypeCoercion{i, i, CoercionPosition(CP_Expression{}), false}};
  close_function_requirements(TypeCoercion{i, i, CoercionPosition(CP_Expression{}), true},
                              Position(t.arena, FunPos{t.arena.name("m.ovi"), 7, t.arena.name("f")}), reqs);
  EXPECT_TRUE(reqs.req_type_coercions.empty());
  ASSERT_EQ(reqs.req_type_coercion_groups.size(), 1u);
  const TypeCoercionGroup& g = reqs.req_type_coercion_groups[0];
  ASSERT_EQ(g.tcg_coercions.size(), 2u);
  EXPECT_TRUE(g.tcg_coercions[0].tco_coercible());  // the result's coercion first
  EXPECT_FALSE(g.tcg_coercions[1].tco_coercible());
  EXPECT_EQ(g.tcg_position.fun_pos().value().line, 7);

  EXPECT_EQ(listing_properties(true), 1);
  EXPECT_EQ(listing_properties(false), 0);
  const std::vector<std::pair<int32_t, std::vector<int32_t>>> table = {{2, {7}}, {5, {8, 9}}, {5, {1}}};
  EXPECT_EQ(lookup_by_index(table, 5), (std::vector<int32_t>{8, 9}));
  EXPECT_TRUE(lookup_by_index(table, 3).empty());
  EXPECT_TRUE(lookup_by_index(std::vector<std::pair<int32_t, std::vector<int32_t>>>{}, 2).empty());
}

}  // namespace
}  // namespace ovc
