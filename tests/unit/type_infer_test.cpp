// Type inference of whole components: the derived types of small functions
// as the "-lt" listing prints them, and the unification errors of functions
// whose parts do not fit.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "body_builders.h"
#include "type_builders.h"
#include "typing/genericsupport.h"
#include "typing/type_records.h"

namespace ovc {
namespace {

class Inference : public ::testing::Test {
 public:
  test::BodyBuilder b;
  std::vector<FunDef> defs;
  std::vector<OvdModule> ovd_modules = std::vector<OvdModule>(4);
  PredefinedIdents idents;
  TypeDefInfos td_infos = TypeDefInfos(4);
  Arena arena;
  GenericHeap generic_heap;
  static constexpr int32_t kMain = test::BodyBuilder::kMainModule;

  Inference() { ovd_modules[kMain].ovd_name = b.ident("m"); }

  // A new function of the module with the variables its body binds; its
  // index is its place in defs.
  int32_t define(const char* name, std::vector<FreeVar> args, const Expression* rhs, int32_t line = 1,
                 std::vector<FreeVar> locals = {}) {
    FunDef def = b.transformed_function(name, std::move(args), rhs);
    def.fun_info.fi_local_vars = std::move(locals);
    def.fun_pos = Position(b.arena, FunPos{b.arena.name("m.ovi"), line, def.fun_symb.id_name});
    defs.push_back(std::move(def));
    return static_cast<int32_t>(defs.size()) - 1;
  }
  // A call of the function that define gives (or will give) index i.
  const Expression* call(const char* name, int32_t i, std::vector<const Expression*> args) {
    return b.app(b.function(name, i), std::move(args));
  }
  const Expression* at(const Expression* f, std::vector<const Expression*> args) {
    return b.expr(ExprApp{f, ExprArgs(b.arena, args)});
  }

  struct Run {
    bool ok;
    std::string listing;
    std::string errors;
  };
  // Types the components in order, listing the derived types without
  // attributes unless asked to.
  Run run(const std::vector<Group>& components, const CommonDefs& icl = {}, bool attributes = false) {
    Heaps heaps{std::move(b.vars), std::move(b.exprs), std::move(b.type_heaps), std::move(generic_heap), Arena{}};
    PredefinedSymbols predef{};
    ErrorAdmin error = test::memory_error_admin();
    File out = File::memory();
    const std::vector<Declaration> imported;
    const IndexRange specials;
    const std::vector<IndexRange> generic_ranges;
    // Every module's definitions, the main module's own at its index.
    std::vector<CommonDefs> common_defs;
    for (const OvdModule& m : ovd_modules) common_defs.push_back(m.ovd_common);
    common_defs.at(kMain) = icl;
    const TypeModuleResult r = type_module(components, TypePassContext{.fun_defs = defs,
                                                                       .list_option = Optional<bool>(attributes),
                                                                       .common_defs = common_defs,
                                                                       .imported = imported,
                                                                       .ovd_modules = ovd_modules,
                                                                       .td_infos = td_infos,
                                                                       .heaps = heaps,
                                                                       .predef_symbols = predef,
                                                                       .main_module_index = kMain,
                                                                       .special_functions = specials,
                                                                       .generic_ranges = generic_ranges,
                                                                       .error = error,
                                                                       .out_file = out,
                                                                       .predefined_idents = idents,
                                                                       .arena = arena});
    // The heaps come back, so that the types the pass stored can be read.
    b.vars = std::move(heaps.hp_var_heap);
    b.exprs = std::move(heaps.hp_expression_heap);
    b.type_heaps = std::move(heaps.hp_type_heaps);
    return Run{r.ok, out.contents(), test::written(error)};
  }
};

TEST_F(Inference, DerivedTypesOfSmallFunctions) {
  // Each function is a component of its own, typed in the order of defs,
  // so that later ones use the checked types of earlier ones.
  const FreeVar x1 = b.var("x");
  define("id", {x1}, b.use(x1));
  const FreeVar x2 = b.var("x"), y2 = b.var("y");
  define("const", {x2, y2}, b.use(x2));
  const FreeVar f3 = b.var("f"), x3 = b.var("x");
  define("apply", {f3, x3}, at(b.use(f3), {b.use(x3)}));
  const FreeVar f4 = b.var("f"), g4 = b.var("g"), x4 = b.var("x");
  define("compose", {f4, g4, x4}, at(b.use(f4), {at(b.use(g4), {b.use(x4)})}));
  const FreeVar x5 = b.var("x");
  define("is_one", {x5},
         b.int_case(b.use(x5), {b.alt(BasicValue(BVInt{1}), b.boolean(true))}, b.boolean(false)));
  const FreeVar x6 = b.var("x"), y6 = b.var("y");
  define("via_let", {x6}, b.let({}, {b.bind(y6, b.use(x6))}, b.use(y6)), 1, {y6});
  // The polymorphic functions used at two types in one body.
  const FreeVar x7 = b.var("x");
  define("both", {x7}, call("const", 1, {call("id", 0, {b.integer(1)}), call("id", 0, {b.boolean(true)})}));
  // A function used with fewer arguments than its arity.
  const FreeVar x8 = b.var("x");
  define("partial", {x8}, at(call("const", 1, {b.use(x8)}), {b.boolean(false)}));

  std::vector<Group> components;
  for (int32_t i = 0; i < static_cast<int32_t>(defs.size()); ++i) components.push_back(Group{{i}});
  const Run r = run(components);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.errors, "");
  EXPECT_EQ(r.listing,
            "id :: a -> a\n"
            "const :: a b -> a\n"
            "apply :: (a -> b) a -> b\n"
            "compose :: (a -> b) (c -> a) c -> b\n"
            "is_one :: Int -> Bool\n"
            "via_let :: a -> a\n"
            "both :: a -> Int\n"
            "partial :: a -> a\n");
}

TEST_F(Inference, WrittenTypesMoreGeneralThanTheBodyConflict) {
  auto written = [&](std::vector<const char*> args, const char* result) {
    std::vector<std::pair<std::string, TypeVar>> vars;
    auto type = [&](const char* name) -> AType {
      const Type* t = nullptr;
      if (std::string(name) == "Int") {
        t = b.arena.make<Type>(TB{BasicType(BT_Int{})});
      } else {
        auto it = std::find_if(vars.begin(), vars.end(), [&](const auto& v) { return v.first == name; });
        if (it == vars.end()) {
          vars.emplace_back(name, TypeVar{b.arena.ident(name), b.type_heaps.th_vars.newPtr(TypeVarInfo(TVI_Empty{}))});
          it = vars.end() - 1;
        }
        t = b.arena.make<Type>(TV{it->second});
      }
      return AType{TypeAttribute(TA_Multi{}), t};
    };
    SymbolType st;
    for (const char* a : args) st.st_args.push_back(type(a));
    st.st_arity = static_cast<int32_t>(args.size());
    st.st_result = type(result);
    for (const auto& v : vars) st.st_vars.push_back(v.second);
    return st;
  };
  struct Case {
    const char* name;
    std::vector<const char*> args;
    const char* result;
  };
  // Every function is "f x y = x" under its written type.
  const std::vector<Case> cases{
      {"exact", {"a", "b"}, "a"},        // the derived type itself
      {"narrower", {"Int", "b"}, "Int"},  // an instance of it is fine too
      {"swapped", {"a", "b"}, "b"},      // two variables made one
      {"fixed", {"a", "b"}, "Int"},      // a variable made Int
  };
  std::vector<Group> components;
  for (const Case& c : cases) {
    const FreeVar x = b.var("x"), y = b.var("y");
    const int32_t f = define(c.name, {x, y}, b.use(x), static_cast<int32_t>(components.size()) + 1);
    defs[static_cast<size_t>(f)].fun_type = written(c.args, c.result);
    components.push_back(Group{{f}});
  }
  const Run r = run(components);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.errors,
            "Type error [m.ovi,3,swapped]: specified type a b -> b conflicts with derived type a a -> a\n"
            "Type error [m.ovi,4,fixed]: specified type a b -> Int conflicts with derived type Int a -> Int\n");
  // Written types are not listed, and every function keeps its own.
  EXPECT_EQ(r.listing, "");
  std::string kept;
  for (const FunDef& def : defs) kept += test::printed(*def.fun_type, 0) + "\n";
  EXPECT_EQ(kept,
            "a b -> a\n"
            "Int a -> Int\n"
            "a b -> b\n"
            "a b -> Int\n");
}

// R a = {val :: a, flag :: Bool}: the record type, its constructor and its
// two field selectors, as the main module's definitions.
class RecordInference : public Inference {
 public:
  CommonDefs icl;
  Global<DefinedSymbol> cons_r, sel_val, sel_flag;

  RecordInference() {
    const TypeVar a{b.arena.ident("a"), b.type_heaps.th_vars.newPtr(TypeVarInfo(TVI_Empty{}))};
    TypeSymbIdent r;
    r.type_ident = b.ident("R");
    r.type_arity = 1;
    r.type_index = Global<int32_t>{0, kMain};
    // The argument occurs positively, and a unique value makes the record
    // unique.
    r.type_prop.tsp_sign = SignClassification{1, 0};
    r.type_prop.tsp_int = 1;
    const AType va = multi(b.arena.make<Type>(TV{a}));
    const AType record = multi(b.arena.make<Type>(TA{r, {va}}));
    const AType boolean = multi(b.arena.make<Type>(TB{BasicType(BT_Bool{})}));
    CheckedTypeDef td;
    td.td_name = r.type_ident;
    td.td_arity = 1;
    td.td_args = {ATypeVar{TypeAttribute(TA_Multi{}), a}};
    icl.com_type_defs.push_back(td);
    TypeDefInfo info;
    info.tdi_kinds = {Kind(KindConst{})};
    info.tdi_classification = insert_sign_classification({}, r.type_prop.tsp_sign, info.tdi_classification);
    info.tdi_classification = insert_prop_classification({}, r.type_prop.tsp_int, info.tdi_classification);
    td_infos[kMain].push_back(std::move(info));
    ConsDef cons;
    cons.cons_symb = b.ident("R");
    cons.cons_type = symbol_type({va, boolean}, record, a);
    icl.com_cons_defs.push_back(cons);
    for (const auto& [name, field] : {std::pair{"val", va}, std::pair{"flag", boolean}}) {
      SelectorDef sd;
      sd.sd_symb = b.ident(name);
      sd.sd_field = sd.sd_symb;
      sd.sd_type = symbol_type({record}, field, a);
      sd.sd_number = static_cast<int32_t>(icl.com_selector_defs.size());
      icl.com_selector_defs.push_back(sd);
    }
    cons_r = Global<DefinedSymbol>{DefinedSymbol{cons.cons_symb, 2, 0}, kMain};
    sel_val = Global<DefinedSymbol>{DefinedSymbol{icl.com_selector_defs[0].sd_symb, 1, 0}, kMain};
    sel_flag = Global<DefinedSymbol>{DefinedSymbol{icl.com_selector_defs[1].sd_symb, 1, 1}, kMain};
  }
  static AType multi(const Type* t) { return AType{TypeAttribute(TA_Multi{}), t}; }
  // The constructor as the analysis of type definitions attributes it:
  // R :: u:a Bool -> v:(R u:a), [v <= u] (a unique value makes the record
  // unique).
  void attribute_constructor() {
    SymbolType& cons = icl.com_cons_defs[0].cons_type.edit();
    const AttributeVar u{b.arena.ident("u"), b.type_heaps.th_attrs.newPtr(AttrVarInfo(AVI_Empty{}))};
    const AttributeVar v{b.arena.ident("v"), b.type_heaps.th_attrs.newPtr(AttrVarInfo(AVI_Empty{}))};
    cons.st_args[0].at_attribute = TA_Var{u};
    const auto& record = std::get<TA>(*cons.st_result.at_type);
    cons.st_result =
        AType{TA_Var{v}, b.arena.make<Type>(TA{record.type_symb, {AType{TA_Var{u}, record.type_args[0].at_type}}})};
    cons.st_attr_vars = {u, v};
    cons.st_attr_env = {AttrInequality{u, v}};
  }
  static SymbolType symbol_type(std::vector<AType> args, AType result, const TypeVar& a) {
    SymbolType st;
    st.st_vars = {a};
    st.st_arity = static_cast<int32_t>(args.size());
    st.st_args = std::move(args);
    st.st_result = std::move(result);
    return st;
  }
  const Expression* select(const Expression* e, std::vector<Global<DefinedSymbol>> fields) {
    std::vector<Selection> path;
    for (const auto& f : fields) path.push_back(Selection(RecordSelection{f, f.glob_object.ds_index}));
    return b.expr(ExprSelection{SelectionKind::NormalSelector, e, std::move(path)});
  }
  using Field = Bind<const Expression*, Global<FieldSymbol>>;
  // A field the update keeps, and one it replaces.
  Field keep(const Global<DefinedSymbol>& sel) {
    return Field{b.expr(NoBind{b.exprs.newPtr(ExprInfo(EI_Empty{}))}), field(sel)};
  }
  Field replace(const Global<DefinedSymbol>& sel, const Expression* value) { return Field{value, field(sel)}; }
  static Global<FieldSymbol> field(const Global<DefinedSymbol>& sel) {
    return Global<FieldSymbol>{FieldSymbol{sel.glob_object.ds_ident, {}, sel.glob_object.ds_index}, sel.glob_module};
  }
};

TEST_F(RecordInference, SelectionsAndUpdatesOfRecords) {
  const FreeVar r1 = b.var("r");
  define("get_val", {r1}, select(b.use(r1), {sel_val}));
  const FreeVar r2 = b.var("r"), f2 = b.var("f");
  define("set_flag", {r2, f2},
         b.expr(RecordUpdate{cons_r, b.use(r2), FieldUpdates(b.arena, {keep(sel_val), replace(sel_flag, b.use(f2))})}));
  const FreeVar x3 = b.var("x");
  define("make", {x3}, b.app(b.symbol("R", SK_Constructor{Global<int32_t>{0, kMain}}), {b.use(x3), b.boolean(true)}));
  // The selection fixes the record's argument: val of a made record.
  const FreeVar x4 = b.var("x");
  define("round", {x4}, select(call("make", 2, {b.use(x4)}), {sel_val}));
  // A record update that puts a number where a flag belongs.
  const FreeVar r5 = b.var("r");
  define("bad", {r5}, b.expr(RecordUpdate{cons_r, b.use(r5), FieldUpdates(b.arena, {keep(sel_val), replace(sel_flag, b.integer(1))})}), 6);

  const Run r = run({Group{{0}}, Group{{1}}, Group{{2}}, Group{{3}}, Group{{4}}}, icl);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.errors, "Type error [m.ovi,6,bad]: cannot unify Bool with Int near 1\n");
  EXPECT_EQ(r.listing,
            "get_val :: (R a) -> a\n"
            "set_flag :: (R a) Bool -> R a\n"
            "make :: a -> R a\n"
            "round :: a -> a\n");
}

TEST(UniqueSelection, TheElementAndBothArraysShareOneNewAttribute) {
  // uselect :: *(a e) Int -> *(e, *(a e)), instantiated with a as TempCV 0
  // and e as TempV 1.
  Arena arena;
  TypeState ts;
  ts.ts_next_attr_var = 7;
  const Type* e = arena.make<Type>(TempV{1});
  auto array = [&](TypeAttribute outer) {
    return AType{std::move(outer), arena.make<Type>(TConsVarApp{ConsVariable(TempCV{0}), {AType{TA_TempVar{5}, e}}})};
  };
  TypeSymbIdent pair;
  pair.type_arity = 2;
  const std::vector<AType> args{array(TA_Unique{}), AType{TA_Multi{}, arena.make<Type>(TB{BasicType(BT_Int{})})}};
  const Type* result = arena.make<Type>(TA{pair, {AType{TA_TempVar{6}, e}, array(TA_TempVar{4})}});

  const UselectTypes changed = change_uselect_attributes(args, TA_Unique{}, result, ts, arena);
  EXPECT_EQ(ts.ts_next_attr_var, 8);
  const TypeAttribute u(TA_TempVar{7});
  ASSERT_EQ(changed.ut_args.size(), 2u);
  EXPECT_EQ(changed.ut_args[0].at_attribute, TypeAttribute(TA_Unique{}));
  EXPECT_EQ(std::get<TConsVarApp>(*changed.ut_args[0].at_type).type_args[0].at_attribute, u);
  EXPECT_EQ(changed.ut_args[1].at_type, args[1].at_type);
  EXPECT_EQ(changed.ut_result.at_attribute, TypeAttribute(TA_Unique{}));
  const auto& components = std::get<TA>(*changed.ut_result.at_type).type_args;
  ASSERT_EQ(components.size(), 2u);
  EXPECT_EQ(components[0].at_attribute, u);
  EXPECT_EQ(components[0].at_type, e);
  EXPECT_EQ(components[1].at_attribute, TypeAttribute(TA_TempVar{4}));
  EXPECT_EQ(std::get<TConsVarApp>(*components[1].at_type).type_args[0].at_attribute, u);

  // Only the member named "uselect", and only with the flag, is adjusted.
  const AType whole{TA_Unique{}, result};
  for (const auto& [name, flag] : {std::pair{"uselect", false}, std::pair{"uselect_s", true}, std::pair{"select", true}}) {
    const UselectTypes same = maybe_change_uselect_attributes(name, flag, args, whole, ts, arena);
    EXPECT_EQ(same.ut_result.at_type, result) << name;
    EXPECT_EQ(same.ut_args[0].at_type, args[0].at_type) << name;
  }
  EXPECT_EQ(ts.ts_next_attr_var, 8);
  EXPECT_NE(maybe_change_uselect_attributes("uselect", true, args, whole, ts, arena).ut_result.at_type, result);
}

TEST_F(Inference, MutuallyRecursiveFunctionsShareTheirTypes) {
  // ping x = pong x 1; pong x n = case n of 1 -> x; _ -> ping x
  const FreeVar x1 = b.var("x");
  define("ping", {x1}, call("pong", 1, {b.use(x1), b.integer(1)}));
  const FreeVar x2 = b.var("x"), n2 = b.var("n");
  define("pong", {x2, n2},
         b.int_case(b.use(n2), {b.alt(BasicValue(BVInt{1}), b.use(x2))}, call("ping", 0, {b.use(x2)})));
  const Run r = run({Group{{0, 1}}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.errors, "");
  EXPECT_EQ(r.listing,
            "ping :: a -> a\n"
            "pong :: a Int -> a\n");
}

TEST_F(Inference, UnificationErrorsNameBothTypes) {
  // bad1 x = case x of 1 -> True; _ -> 2
  const FreeVar x1 = b.var("x");
  define("bad1", {x1}, b.int_case(b.use(x1), {b.alt(BasicValue(BVInt{1}), b.boolean(true))}, b.integer(2)), 4);
  // bad2 f = f @ f, which no finite type fits
  const FreeVar f2 = b.var("f");
  define("bad2", {f2}, at(b.use(f2), {b.use(f2)}), 7);
  // good x = x, to show that a failed component does not stop the next
  const FreeVar x3 = b.var("x");
  define("good", {x3}, b.use(x3), 9);
  const Run r = run({Group{{0}}, Group{{1}}, Group{{2}}});
  EXPECT_FALSE(r.ok);
  // The alternatives are unified last first, so the default's Int is
  // demanded of the first alternative's Bool.
  EXPECT_EQ(r.errors,
            "Type error [m.ovi,4,bad1]: cannot unify Int with Bool near True\n"
            "Type error [m.ovi,7,bad2]: cannot unify v3 with v3 -> v2 near f\n");
  EXPECT_EQ(r.listing, "good :: a -> a\n");
}

}  // namespace
}  // namespace ovc

namespace ovc {
namespace {

TEST_F(Inference, AttributedTypesOfSmallFunctions) {
  const FreeVar x1 = b.var("x");
  define("id", {x1}, b.use(x1));
  const FreeVar x2 = b.var("x"), y2 = b.var("y");
  define("const", {x2, y2}, b.use(x2));
  const FreeVar f3 = b.var("f"), x3 = b.var("x");
  define("apply", {f3, x3}, at(b.use(f3), {b.use(x3)}));
  const FreeVar x4 = b.var("x");
  define("is_one", {x4},
         b.int_case(b.use(x4), {b.alt(BasicValue(BVInt{1}), b.boolean(true))}, b.boolean(false)));
  // x is used twice, so it cannot be unique.
  const FreeVar x5 = b.var("x");
  define("twice", {x5}, call("const", 1, {b.use(x5), b.use(x5)}));
  std::vector<Group> components;
  for (int32_t i = 0; i < static_cast<int32_t>(defs.size()); ++i) components.push_back(Group{{i}});
  const Run r = run(components, {}, true);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.errors, "");
  // A shared argument loses its attribute variable: it is non-unique. The
  // listing shows the final types: a variable that only type variables
  // carry, or that occurs once, needs no name.
  EXPECT_EQ(r.listing,
            "id :: .a -> .a\n"
            "const :: .a .b -> .a\n"
            "apply :: .(.a -> .b) .a -> .b\n"
            "is_one :: .Int -> .Bool\n"
            "twice :: a -> a\n");
}

TEST_F(RecordInference, AUniqueFieldMakesTheRecordUnique) {
  attribute_constructor();
  const FreeVar x1 = b.var("x");
  define("make", {x1}, b.app(b.symbol("R", SK_Constructor{Global<int32_t>{0, kMain}}), {b.use(x1), b.boolean(true)}));
  const FreeVar r2 = b.var("r");
  define("get_val", {r2}, select(b.use(r2), {sel_val}));
  const Run r = run({Group{{0}}, Group{{1}}}, icl, true);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.errors, "");
  // The selector of the fixture is written without attributes, so the field
  // it gives is not unique. The record's attribute follows from its field's
  // as the type's propagation says, so neither the inequality nor the
  // record's own variable is shown.
  EXPECT_EQ(r.listing,
            "make :: .a -> (R .a)\n"
            "get_val :: .(R a) -> a\n");
}

// Each function is a component of its own; the errors of one do not keep
// the others from being typed and listed.
TEST_F(Inference, UniquenessErrors) {
  const AType unique_int = test::TypeBuilder::unique(b.arena.make<Type>(TB{BasicType(BT_Int{})}));
  const AType multi_int = test::TypeBuilder::multi(b.arena.make<Type>(TB{BasicType(BT_Int{})}));
  auto written = [](std::vector<AType> args, AType result) {
    SymbolType st;
    st.st_arity = static_cast<int32_t>(args.size());
    st.st_args = std::move(args);
    st.st_result = std::move(result);
    return st;
  };
  // both :: *Int *Int -> *Int; both x y = x
  const FreeVar x0 = b.var("x"), y0 = b.var("y");
  const int32_t both = define("both", {x0, y0}, b.use(x0), 2);
  defs[static_cast<size_t>(both)].fun_type = written({unique_int, unique_int}, unique_int);
  // fresh :: Int -> *Int; fresh x = x: a shared Int is not unique.
  const FreeVar x1 = b.var("x");
  const int32_t fresh = define("fresh", {x1}, b.use(x1), 4);
  defs[static_cast<size_t>(fresh)].fun_type = written({multi_int}, unique_int);
  // shared :: *Int -> *Int; shared x = both x x
  const FreeVar x2 = b.var("x");
  const int32_t shared = define("shared", {x2}, call("both", both, {b.use(x2), b.use(x2)}), 6);
  defs[static_cast<size_t>(shared)].fun_type = written({unique_int}, unique_int);
  // keep x = x, typed after both errors
  const FreeVar x3 = b.var("x");
  define("keep", {x3}, b.use(x3), 8);
  const Run r = run({Group{{0}}, Group{{1}}, Group{{2}}, Group{{3}}}, {}, true);
  EXPECT_FALSE(r.ok);
  // The Int that fresh offers is not unique at the top; x of shared is
  // reported at each of its two uses.
  EXPECT_EQ(r.errors,
            "Uniqueness error [m.ovi,4,fresh]:attribute at indicated position could not be coerced ^ Int\n"
            "Uniqueness error [m.ovi,6,shared]: \"x\" demanded attribute cannot be offered by shared object\n"
            "Uniqueness error [m.ovi,6,shared]: \"x\" demanded attribute cannot be offered by shared object\n");
  EXPECT_EQ(r.listing, "keep :: .a -> .a\n");
}

TEST_F(Inference, WrittenAttributeVariablesMustStayFree) {
  const Type* int_type = b.arena.make<Type>(TB{BasicType(BT_Int{})});
  auto attr = [&](const char* name) {
    return AttributeVar{b.arena.ident(name), b.type_heaps.th_attrs.newPtr(AttrVarInfo(AVI_Empty{}))};
  };
  const AttributeVar u = attr("u"), v = attr("v"), w = attr("w");
  auto written = [](std::vector<AType> args, AType result, std::vector<AttributeVar> vars) {
    SymbolType st;
    st.st_arity = static_cast<int32_t>(args.size());
    st.st_args = std::move(args);
    st.st_result = std::move(result);
    st.st_attr_vars = std::move(vars);
    return st;
  };
  // same :: u:Int -> u:Int; same x = x
  const FreeVar x0 = b.var("x");
  const int32_t same = define("same", {x0}, b.use(x0), 2);
  defs[static_cast<size_t>(same)].fun_type = written({AType{TA_Var{u}, int_type}}, AType{TA_Var{u}, int_type}, {u});
  // made :: v:Int -> *Int; made x = x: v must be unique.
  const FreeVar x1 = b.var("x");
  const int32_t made = define("made", {x1}, b.use(x1), 4);
  defs[static_cast<size_t>(made)].fun_type =
      written({AType{TA_Var{v}, int_type}}, test::TypeBuilder::unique(int_type), {v});
  // joined :: v:(Int -> Int) -> w:(Int -> Int); joined f = f: a function
  // is coerced both ways, so v and w become one.
  const Type* fun = b.arena.make<Type>(TFun{test::TypeBuilder::multi(int_type), test::TypeBuilder::multi(int_type)});
  const FreeVar f2 = b.var("f");
  const int32_t joined = define("joined", {f2}, b.use(f2), 6);
  defs[static_cast<size_t>(joined)].fun_type = written({AType{TA_Var{v}, fun}}, AType{TA_Var{w}, fun}, {v, w});
  const Run r = run({Group{{same}}, Group{{made}}, Group{{joined}}}, {}, true);
  EXPECT_FALSE(r.ok);
  // The types are written in their final forms, with readable names of
  // their own: a written variable that occurs once needs no name, the
  // derived variable that joins the two types keeps it.
  EXPECT_EQ(r.errors,
            "Type error [m.ovi,4,made]: specified type .Int -> *Int conflicts with derived type *Int -> *Int\n"
            "Type error [m.ovi,6,joined]: specified type .(Int -> Int) -> .(Int -> Int) conflicts with derived "
            "type u:(Int -> Int) -> u:(Int -> Int)\n");
}

// A module with the class that generic specialisation made for the generic
// gEq at kind *: class 0 "gEq_s" with its member 0 of type a a -> Bool,
// and (when asked) the generic's class table naming them.
CommonDefs generic_module(test::BodyBuilder& b, GenericHeap& generic_heap, bool with_class) {
  CommonDefs icl;
  // The class's dictionary: a record of one field, the member.
  const Ident dictionary = b.ident("gEq_s");
  CheckedTypeDef record;
  record.td_name = dictionary;
  record.td_rhs = TypeRhs(RecordType{DefinedSymbol{dictionary, 1, 0}, {FieldSymbol{dictionary, dictionary, 0}}, false});
  icl.com_type_defs.push_back(std::move(record));
  SelectorDef field;
  field.sd_symb = dictionary;
  field.sd_field = dictionary;
  field.sd_number = 0;
  field.sd_type_index = 0;
  icl.com_selector_defs.push_back(std::move(field));
  const TypeVar a{b.ident("a"), b.type_heaps.th_vars.newPtr(TypeVarInfo(TVI_Empty{}))};
  const AType ta{TA_Multi{}, b.arena.make<Type>(TV{a})};
  ClassDef cls;
  cls.class_name = b.ident("gEq_s");
  cls.class_arity = 1;
  cls.class_args = {a};
  cls.class_members = {DefinedSymbol{b.ident("gEq_s"), 2, 0}};
  cls.class_dictionary = DefinedSymbol{dictionary, 0, 0};
  icl.com_class_defs.push_back(cls);
  MemberDef member;
  member.me_symb = b.ident("gEq_s");
  member.me_class = Global<int32_t>{0, test::BodyBuilder::kMainModule};
  member.me_offset = 0;
  member.me_type_ptr = b.vars.newPtr(VarInfo(VI_Empty{}));
  member.me_list = {a};
  member.me_type.st_vars = {a};
  member.me_type.st_args = {ta, ta};
  member.me_type.st_arity = 2;
  member.me_type.st_result = AType{TA_Multi{}, b.arena.make<Type>(TB{BasicType(BT_Bool{})})};
  TCClass own;
  own.glob_object = DefinedSymbol{cls.class_name, 1, 0};
  own.glob_module = test::BodyBuilder::kMainModule;
  member.me_type.st_context = {
      TypeContext{TypeContextClass(own), {b.arena.make<Type>(TV{a})}, b.vars.newPtr(VarInfo(VI_Empty{}))}};
  icl.com_member_defs.push_back(member);
  GenericDef g;
  g.gen_ident = b.ident("gEq");
  GenericInfo info;
  info.gen_classes = empty_generic_class_table();
  if (with_class)
    info.gen_classes = add_generic_class_info(info.gen_classes, KindConst{}, test::BodyBuilder::kMainModule, 0, 0);
  g.gen_info_ptr() = generic_heap.newPtr(std::move(info));
  icl.com_generic_defs.push_back(std::move(g));
  return icl;
}

TEST_F(Inference, AGenericAtAKindIsTypedAsTheMemberOfItsClass) {
  TypeInput ti;
  ti.ti_common_defs.resize(4);
  ti.ti_common_defs[kMain] = generic_module(b, generic_heap, true);
  ti.ti_main_module_index = kMain;
  TypeState ts;
  ts.ts_var_heap = std::move(b.vars);
  ts.ts_type_heaps = std::move(b.type_heaps);
  ts.ts_generic_heap = std::move(generic_heap);
  ts.ts_td_infos = td_infos;
  ts.ts_error = test::memory_error_admin();
  const SymbIdent generic =
      b.symbol("gEq", SK_Generic(b.arena, SK_GenericFields{Global<int32_t>{0, kMain}, KindConst{}}));
  const TempSymbolType t = getSymbolType(CP_Expression{}, ti, generic, 2, ts, arena).sta_type;
  EXPECT_EQ(test::written(ts.ts_error), "");
  // The member's type, a a -> Bool, afresh, with the class's context on
  // the same variable.
  ASSERT_EQ(t.tst_arity, 2);
  const auto* a1 = std::get_if<TempV>(t.tst_args[0].at_type);
  const auto* a2 = std::get_if<TempV>(t.tst_args[1].at_type);
  ASSERT_TRUE(a1 != nullptr && a2 != nullptr);
  EXPECT_EQ(a1->number, a2->number);
  EXPECT_TRUE(std::holds_alternative<TB>(*t.tst_result.at_type));
  ASSERT_EQ(t.tst_context.size(), 1u);
  EXPECT_EQ(std::get<TCClass>(t.tst_context[0].tc_class).glob_object.ds_ident.id_name.str(), "gEq_s");
  const auto* c = std::get_if<TempV>(t.tst_context[0].tc_types[0]);
  ASSERT_TRUE(c != nullptr);
  EXPECT_EQ(c->number, a1->number);
}

TEST_F(Inference, AGenericWithoutAClassAtItsKindIsReported) {
  const CommonDefs icl = generic_module(b, generic_heap, false);
  const FreeVar x = b.var("x");
  const SymbIdent generic =
      b.symbol("gEq", SK_Generic(b.arena, SK_GenericFields{Global<int32_t>{0, kMain}, KindConst{}}));
  define("f", {x}, b.app(generic, {b.use(x), b.use(x)}), 3);
  const Run r = run({Group{{0}}}, icl);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.errors, "Error [m.ovi,3,f]: no generic instances of gEq for kind *\n");
}

}  // namespace
}  // namespace ovc
