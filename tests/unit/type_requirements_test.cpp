// Requirements of case expressions and record updates, the binding of
// quantified type variables, and the walks of a component once its
// coercions are solved.

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "body_builders.h"
#include "type_builders.h"
#include "typing/refmark.h"
#include "typing/type_records.h"

namespace ovc {
namespace {

using test::BodyBuilder;
using test::TypeBuilder;

// The main module holds "T a = C a | D" (type 0, constructors 0 and 1) and
// the record "R a = {val :: a, flag :: Bool}" (type 1, constructor 2).
struct CaseWorld {
  BodyBuilder b;
  Arena arena;
  PredefinedIdents idents;
  TypeInput ti;
  TypeState ts;
  Requirements reqs;
  static constexpr int32_t kMain = BodyBuilder::kMainModule;
  Global<DefinedSymbol> c_cons, d_cons, r_cons;
  Global<DefinedSymbol> val_field, flag_field;

  CaseWorld() {
    ti.ti_common_defs.resize(4);
    ti.ti_main_module_index = kMain;
    CommonDefs& m = ti.ti_common_defs[kMain];
    const TypeVar a = type_var("a");
    const AType va = multi(b.arena.make<Type>(TV{a}));
    const AType t_of_a = multi(b.arena.make<Type>(TA{symb("T", 1, 0), {va}}));
    m.com_type_defs.push_back(type_def("T", a));
    m.com_cons_defs.push_back(cons("C", {va}, t_of_a, a));
    m.com_cons_defs.push_back(cons("D", {}, t_of_a, a));
    const TypeVar r = type_var("a");
    const AType vr = multi(b.arena.make<Type>(TV{r}));
    const AType record = multi(b.arena.make<Type>(TA{symb("R", 1, 1), {vr}}));
    m.com_type_defs.push_back(type_def("R", r));
    m.com_cons_defs.push_back(cons("R", {vr, multi(b.arena.make<Type>(TB{BasicType(BT_Bool{})}))}, record, r));
    c_cons = b.cons("C", 1, 0);
    d_cons = b.cons("D", 0, 1);
    r_cons = b.cons("R", 2, 2);
    val_field = b.cons("val", 1, 0);
    flag_field = b.cons("flag", 1, 1);
    // Numbers apart from those of the variables the tests give types.
    ts.ts_next_type_var = 10;
    ts.ts_next_attr_var = 20;
  }

  TypeVar type_var(const char* name) {
    return TypeVar{b.arena.ident(name), b.type_heaps.th_vars.newPtr(TypeVarInfo(TVI_Empty{}))};
  }
  static AType multi(const Type* t) { return AType{TypeAttribute(TA_Multi{}), t}; }
  TypeSymbIdent symb(const char* name, int32_t arity, int32_t index) {
    TypeSymbIdent s;
    s.type_ident = b.ident(name);
    s.type_arity = arity;
    s.type_index = Global<int32_t>{index, kMain};
    return s;
  }
  CheckedTypeDef type_def(const char* name, const TypeVar& a) {
    CheckedTypeDef td;
    td.td_name = b.ident(name);
    td.td_arity = 1;
    td.td_args = {ATypeVar{TypeAttribute(TA_Multi{}), a}};
    return td;
  }
  ConsDef cons(const char* name, std::vector<AType> args, AType result, const TypeVar& a) {
    ConsDef cd;
    cd.cons_symb = b.ident(name);
    cd.cons_type.edit().st_vars = {a};
    cd.cons_type.edit().st_arity = static_cast<int32_t>(args.size());
    cd.cons_type.edit().st_args = std::move(args);
    cd.cons_type.edit().st_result = std::move(result);
    return cd;
  }

  // The builders' heaps go over to the type state once the expressions
  // are made.
  void begin() {
    ts.ts_var_heap = std::move(b.vars);
    ts.ts_expr_heap = std::move(b.exprs);
    ts.ts_type_heaps = std::move(b.type_heaps);
  }
  AType temp(int32_t attr, int32_t var) { return AType{TypeAttribute(TA_TempVar{attr}), arena.make<Type>(TempV{var})}; }
  void give(const FreeVar& v, const AType& type, VarTypeInfo info = VarTypeInfo(VITI_Empty{})) {
    set_variable_type(v.fv_info_ptr, type.at_attribute, type.at_type, std::move(info), ts.ts_var_heap);
  }
  // The attribute number stored behind an occurrence, or -1.
  int32_t stored(const Expression* e) {
    const auto* v = std::get_if<Var>(e);
    if (v == nullptr) return -2;
    const auto* a = std::get_if<EI_Attribute>(&ts.ts_expr_heap.readPtr(v->var_expr_ptr));
    return a != nullptr ? a->number : -1;
  }
  RequirementsResult walk(const Expression* e) { return requirements(ti, idents, e, reqs, ts, arena); }
};

class CaseRequirements : public ::testing::Test, public CaseWorld {};

// Equal attributes, and the same type node or temporary variables of one
// number.
bool same(const AType& a, const AType& b) {
  if (!(a.at_attribute == b.at_attribute)) return false;
  if (a.at_type == b.at_type) return true;
  const auto* x = a.at_type != nullptr ? std::get_if<TempV>(a.at_type) : nullptr;
  const auto* y = b.at_type != nullptr ? std::get_if<TempV>(b.at_type) : nullptr;
  return x != nullptr && y != nullptr && x->number == y->number;
}

TEST_F(CaseRequirements, AnAlgebraicCaseWithADefault) {
  // case x of C y -> y; _ -> z
  const FreeVar x = b.var("x"), y = b.var("y"), z = b.var("z");
  const Expression* rhs = b.use(y);
  const Expression* fallback = b.use(z);
  const Expression* scrutinee = b.use(x);
  const Expression* kase = b.algebraic_case(scrutinee, {b.alt(c_cons, {y}, rhs)}, fallback);
  begin();
  const AType x_type{TypeAttribute(TA_TempVar{3}), arena.make<Type>(TempV{1})};
  give(x, x_type);
  give(z, temp(4, 2));
  const RequirementsResult r = walk(kase);

  // The case's own type is fresh, numbered from the counters as the
  // scrutinee left them, and it has no cell of its own.
  EXPECT_TRUE(same(r.rr_type, temp(20, 10)));
  EXPECT_FALSE(r.rr_ptr.has_value());
  // The constructor's variable took the next type number.
  EXPECT_EQ(ts.ts_next_type_var, 12);
  EXPECT_EQ(ts.ts_next_attr_var, 21);
  // The pattern variable has the constructor's argument type.
  const auto& y_info = std::get<VI_Type>(ts.ts_var_heap.readPtr(y.fv_info_ptr));
  EXPECT_EQ(std::get<TempV>(*y_info.type.at_type).number, 11);
  // One alternative: the scrutinee remembers the alternative's types.
  const auto& x_info = std::get<VI_Type>(ts.ts_var_heap.readPtr(x.fv_info_ptr));
  const auto* pattern = std::get_if<VITI_PatternType>(&*x_info.type_info);
  ASSERT_NE(pattern, nullptr);
  ASSERT_EQ(pattern->fields->types.size(), 1u);

  // An alternative keeps its own attribute, the default gets the case's,
  // the scrutinee the attribute of the fresh constructor result.
  EXPECT_EQ(stored(rhs), 1);
  EXPECT_EQ(stored(fallback), 20);
  EXPECT_EQ(stored(scrutinee), 1);

  // Front first: the default, the scrutinee against the constructor
  // result, the alternative.
  ASSERT_EQ(reqs.req_type_coercions.size(), 3u);
  EXPECT_TRUE(same(reqs.req_type_coercions[0].tco_demanded(), r.rr_type));
  EXPECT_TRUE(same(reqs.req_type_coercions[0].tco_offered(), temp(4, 2)));
  EXPECT_TRUE(same(reqs.req_type_coercions[1].tco_offered(), x_type));
  EXPECT_EQ(
      std::get<TempV>(*std::get<TA>(*reqs.req_type_coercions[1].tco_demanded().at_type).type_args[0].at_type).number,
      11);
  EXPECT_TRUE(same(reqs.req_type_coercions[2].tco_demanded(), r.rr_type));
  EXPECT_TRUE(same(reqs.req_type_coercions[2].tco_offered(), y_info.type));
  for (const TypeCoercion& c : reqs.req_type_coercions) EXPECT_TRUE(c.tco_coercible());
  EXPECT_TRUE(reqs.req_type_coercion_groups.empty());

  // The case's types wait for the substitution.
  const Case& c = (*std::get<CaseExpr>(*kase));
  ASSERT_EQ(reqs.req_case_and_let_infos.size(), 1u);
  EXPECT_EQ(reqs.req_case_and_let_infos[0], c.case_info_ptr);
  const CaseType& ct = *std::get<EI_CaseType>(ts.ts_expr_heap.readPtr(c.case_info_ptr)).type;
  EXPECT_TRUE(same(ct.ct_pattern_type, x_type));
  EXPECT_TRUE(same(ct.ct_result_type, r.rr_type));
  ASSERT_EQ(ct.ct_cons_types.size(), 1u);
  EXPECT_EQ(ct.ct_cons_types[0][0].at_type, y_info.type.at_type);
}

TEST_F(CaseRequirements, NestedCasesAndAlternativesWithPositions) {
  // case (case x of 1 -> a) of 1 -> b [at line 7]; 2 -> c
  const FreeVar x = b.var("x"), a = b.var("a"), bv = b.var("b"), cv = b.var("c");
  const Expression* inner = b.int_case(b.use(x), {b.alt(BasicValue(BVInt{1}), b.use(a))});
  BasicPattern at_line = b.alt(BasicValue(BVInt{1}), b.use(bv));
  at_line.bp_position = LinePos{b.arena.name("m.ovi"), 7};
  const Expression* outer = b.int_case(inner, {at_line, b.alt(BasicValue(BVInt{2}), b.use(cv))});
  begin();
  give(x, temp(1, 1));
  give(a, temp(2, 2));
  give(bv, temp(3, 3));
  give(cv, temp(4, 4));
  const RequirementsResult r = walk(outer);

  // Each case has a fresh result type of its own, the inner one first.
  EXPECT_TRUE(same(r.rr_type, temp(22, 11)));
  // The inner case's pointer comes behind the outer one's.
  ASSERT_EQ(reqs.req_case_and_let_infos.size(), 2u);
  EXPECT_EQ(reqs.req_case_and_let_infos[0], (*std::get<CaseExpr>(*outer)).case_info_ptr);
  EXPECT_EQ(reqs.req_case_and_let_infos[1], (*std::get<CaseExpr>(*inner)).case_info_ptr);
  // The alternative with a position forms a group of its own with just
  // its coercion; the other stays with the enclosing coercions.
  ASSERT_EQ(reqs.req_type_coercion_groups.size(), 1u);
  const TypeCoercionGroup& g = reqs.req_type_coercion_groups[0];
  EXPECT_EQ(g.tcg_position.line_pos().value().line, 7);
  ASSERT_EQ(g.tcg_coercions.size(), 1u);
  EXPECT_TRUE(same(g.tcg_coercions[0].tco_offered(), temp(3, 3)));
  // Front first: the outer scrutinee (the inner case's type against a
  // fresh Int), the outer second alternative, then the inner case's.
  ASSERT_EQ(reqs.req_type_coercions.size(), 4u);
  EXPECT_TRUE(same(reqs.req_type_coercions[0].tco_offered(), temp(20, 10)));
  EXPECT_TRUE(std::holds_alternative<TB>(*reqs.req_type_coercions[0].tco_demanded().at_type));
  EXPECT_TRUE(same(reqs.req_type_coercions[1].tco_offered(), temp(4, 4)));
  EXPECT_TRUE(same(reqs.req_type_coercions[2].tco_offered(), temp(1, 1)));
  EXPECT_TRUE(same(reqs.req_type_coercions[3].tco_offered(), temp(2, 2)));
}

TEST_F(CaseRequirements, ACaseOnAStringKeepsTheStringType) {
  const FreeVar s = b.var("s"), a = b.var("a");
  const Type* string = b.arena.make<Type>(TB{BasicType(BT_Char{})});
  const Expression* kase =
      b.expr(b.case_of(b.use(s), BasicPatterns{BasicType(BT_String{string}),
                                               BasicAlternatives(b.arena, {b.alt(BasicValue(BVInt{0}), b.use(a))})}));
  begin();
  give(s, temp(1, 1));
  give(a, temp(2, 2));
  walk(kase);
  ASSERT_EQ(reqs.req_type_coercions.size(), 2u);
  const AType& demanded = reqs.req_type_coercions[0].tco_demanded();
  EXPECT_EQ(demanded.at_type, string);
  // The string gets the first fresh attribute after the case's own.
  EXPECT_EQ(demanded.at_attribute, TypeAttribute(TA_TempVar{21}));
}

// ---------------------------------------------------------------------------
// Record updates

TEST_F(CaseRequirements, TheOldFieldsOfARecordUpdate) {
  using Field = Bind<const Expression*, Global<FieldSymbol>>;
  auto field = [&](const Global<DefinedSymbol>& sel) {
    return Global<FieldSymbol>{FieldSymbol{sel.glob_object.ds_ident, {}, sel.glob_object.ds_index}, kMain};
  };
  struct Row {
    const char* what;
    bool taken_apart;
    size_t coercions;
    int32_t type_vars;
  };
  const std::vector<Row> rows{
      // The fields of the alternative are the old ones: one constructor
      // instance, and nothing required of the record itself.
      {"a variable a one-alternative case took apart", true, 2, 1},
      // A second instance gives the old fields, which the record must
      // offer.
      {"any other variable", false, 3, 2},
  };
  for (const Row& row : rows) {
    CaseWorld fixture;
    BodyBuilder& fb = fixture.b;
    const FreeVar r = fb.var("r");
    // The replaced field is a variable: a literal of the field's plain
    // basic type would file no coercion.
    const FreeVar g = fb.var("g");
    const Expression* kept = fb.expr(NoBind{fb.exprs.newPtr(ExprInfo(EI_Empty{}))});
    const Expression* update = fb.expr(RecordUpdate{
        fixture.r_cons, fb.use(r),
        FieldUpdates(fb.arena, {Field{kept, field(fixture.val_field)}, Field{fb.use(g), field(fixture.flag_field)}})});
    fixture.begin();
    const AType old_val = fixture.temp(5, 5);
    const AType old_flag = fixture.temp(6, 6);
    VarTypeInfo info = row.taken_apart
                           ? VarTypeInfo(VITI_PatternType{VITI_PatternTypeFields{{old_val, old_flag}, Shared<VarTypeInfo>(VarTypeInfo(VITI_Empty{}))}})
                           : VarTypeInfo(VITI_Empty{});
    fixture.give(r, fixture.temp(1, 1), std::move(info));
    fixture.give(g, fixture.temp(2, 2));
    fixture.walk(update);
    EXPECT_EQ(fixture.reqs.req_type_coercions.size(), row.coercions) << row.what;
    EXPECT_EQ(fixture.ts.ts_next_type_var - 10, row.type_vars) << row.what;
    // The kept field is offered the old record's field type, at the record.
    // Front first: the replaced field, the kept one.
    const TypeCoercion& kept_coercion = fixture.reqs.req_type_coercions.at(1);
    const CoercionPosition kept_position = kept_coercion.tco_position;
    const auto* at = std::get_if<CP_Expression>(&kept_position);
    ASSERT_NE(at, nullptr) << row.what;
    EXPECT_EQ(at->expr, std::get<RecordUpdate>(*update).expr) << row.what;
    if (row.taken_apart) {
      EXPECT_TRUE(same(kept_coercion.tco_offered(), old_val)) << row.what;
    }
    EXPECT_TRUE(std::holds_alternative<EI_Attribute>(fixture.ts.ts_expr_heap.readPtr(std::get<NoBind>(*kept).info_ptr)))
        << row.what;
  }
}

// ---------------------------------------------------------------------------
// Array selections and updates

// The main module also holds the members "select :: (a e) Int -> e",
// "update :: (a e) Int e -> a e" and "select" again with a context "C a"
// (members 0 to 2, class 0).
class ArrayRequirements : public CaseRequirements {
 public:
  ArrayRequirements() {
    CommonDefs& m = ti.ti_common_defs[kMain];
    m.com_class_defs.resize(1);
    for (int k = 0; k < 3; ++k) {
      const TypeVar a = type_var("a"), e = type_var("e");
      const AType element = multi(b.arena.make<Type>(TV{e}));
      const AType array = multi(b.arena.make<Type>(TConsVarApp{ConsVariable(CV{a}), {element}}));
      const AType index = multi(b.arena.make<Type>(TB{BasicType(BT_Int{})}));
      MemberDef md;
      md.me_symb = b.ident(k == 1 ? "update" : "select");
      md.me_type.st_vars = {a, e};
      md.me_type.st_args = k == 1 ? std::vector<AType>{array, index, element} : std::vector<AType>{array, index};
      md.me_type.st_arity = static_cast<int32_t>(md.me_type.st_args.size());
      md.me_type.st_result = k == 1 ? array : element;
      if (k == 2) {
        TypeContext tc;
        tc.tc_class = TypeContextClass(TCClass{Global<DefinedSymbol>{DefinedSymbol{b.ident("C"), 1, 0}, kMain}});
        tc.tc_types = {b.arena.make<Type>(TV{a})};
        md.me_type.st_context = {tc};
      }
      m.com_member_defs.push_back(std::move(md));
    }
  }
  Selection array_selection(int32_t member, const Expression* index) {
    const char* name = member == 1 ? "update" : "select";
    return Selection(ArraySelection{Global<DefinedSymbol>{DefinedSymbol{b.ident(name), 2, member}, kMain},
                                    b.exprs.newPtr(ExprInfo(EI_Empty{})), index});
  }
  static const Expression* at(const CoercionPosition& p) { return std::get<CP_Expression>(p).expr; }
};

TEST_F(ArrayRequirements, ASelectionCoercesTheIndexBeforeTheArray) {
  const FreeVar arr = b.var("arr"), i = b.var("i");
  const Expression* index = b.use(i);
  const Expression* selected = b.use(arr);
  const Expression* whole = b.integer(0);  // stands for the selection itself
  const Selection sel = array_selection(0, index);
  begin();
  give(i, temp(2, 2));
  reqs.req_type_coercions.push_back(TypeCoercion{temp(9, 9), temp(9, 9), CoercionPosition(CP_Expression{whole}), true});
  RequirementsWalk w{ti, idents, reqs, ts, arena};
  const SelectorResult r = requirementsOfSelectors(w, No, whole, {sel}, false, false, temp(1, 1), selected);
  EXPECT_TRUE(r.sr_through_array);
  // The element type of the instance: e is the second fresh variable.
  EXPECT_EQ(std::get<TempV>(*r.sr_type.at_type).number, 11);
  // Front first: the index at the whole expression, always coercible; the
  // array at the selected expression, with the caller's flag; the older
  // ones.
  ASSERT_EQ(reqs.req_type_coercions.size(), 3u);
  EXPECT_TRUE(same(reqs.req_type_coercions[0].tco_offered(), temp(2, 2)));
  EXPECT_EQ(at(reqs.req_type_coercions[0].tco_position), whole);
  EXPECT_TRUE(reqs.req_type_coercions[0].tco_coercible());
  EXPECT_TRUE(same(reqs.req_type_coercions[1].tco_offered(), temp(1, 1)));
  EXPECT_EQ(at(reqs.req_type_coercions[1].tco_position), selected);
  EXPECT_FALSE(reqs.req_type_coercions[1].tco_coercible());
  EXPECT_EQ(stored(index), 1);  // the demanded Int's attribute
  // Without a context the selection is no overloaded call.
  EXPECT_TRUE(reqs.req_overloaded_calls.empty());
  EXPECT_TRUE(std::holds_alternative<EI_Empty>(ts.ts_expr_heap.readPtr(std::get<ArraySelection>(sel).info_ptr)));
}

TEST_F(ArrayRequirements, AnUpdateCoercesItsElementFirst) {
  const FreeVar arr = b.var("arr"), v = b.var("v");
  const Expression* value = b.use(v);
  const Expression* selected = b.use(arr);
  const Selection sel = array_selection(1, b.integer(3));
  begin();
  give(v, temp(2, 2));
  RequirementsWalk w{ti, idents, reqs, ts, arena};
  const SelectorResult r = requirementsOfSelectors(w, value, selected, {sel}, true, false, temp(1, 1), selected);
  EXPECT_TRUE(r.sr_through_array);
  ASSERT_EQ(reqs.req_type_coercions.size(), 3u);
  // The element, at the new value, with the element type demanded.
  EXPECT_TRUE(same(reqs.req_type_coercions[0].tco_offered(), temp(2, 2)));
  EXPECT_EQ(at(reqs.req_type_coercions[0].tco_position), value);
  EXPECT_EQ(std::get<TempV>(*reqs.req_type_coercions[0].tco_demanded().at_type).number, 11);
  EXPECT_EQ(stored(value), 1);
  EXPECT_TRUE(std::holds_alternative<TB>(*reqs.req_type_coercions[1].tco_demanded().at_type));
  EXPECT_TRUE(same(reqs.req_type_coercions[2].tco_offered(), temp(1, 1)));
  // An element update whose member has no argument left for it stops.
  EXPECT_EXIT(requirements_of_update(w, value, {}), ::testing::ExitedWithCode(255),
              "Run time error, rule 'requirements_of_update;125' in module 'type' does not match");
}

TEST_F(ArrayRequirements, AMemberWithAContextIsAnOverloadedCall) {
  const FreeVar arr = b.var("arr");
  const Expression* selected = b.use(arr);
  const Selection sel = array_selection(2, b.integer(3));
  begin();
  RequirementsWalk w{ti, idents, reqs, ts, arena};
  requirementsOfSelectors(w, No, selected, {sel}, true, false, temp(1, 1), selected);
  const ExprInfoPtr cell = std::get<ArraySelection>(sel).info_ptr;
  ASSERT_EQ(reqs.req_overloaded_calls.size(), 1u);
  EXPECT_EQ(reqs.req_overloaded_calls[0], cell);
  const OverloadedCall& call = *std::get<EI_Overloaded>(ts.ts_expr_heap.readPtr(cell)).call;
  EXPECT_EQ(call.oc_symbol().symb_name.id_name.str(), "select");
  const auto& kind = std::get<SK_OverloadedFunction>(call.oc_symbol().symb_kind);
  EXPECT_EQ(kind.global.glob_object, 2);
  EXPECT_EQ(kind.global.glob_module, kMain);
  ASSERT_EQ(call.oc_context().size(), 1u);
  // The context is the instance's: the array's constructor variable.
  EXPECT_EQ(std::get<TempV>(*call.oc_context()[0].tc_types[0]).number, 10);
  EXPECT_TRUE(call.oc_third.empty());
}

// ---------------------------------------------------------------------------
// Binding of quantified type variables

TEST(QuantifiedVariables, QuantifyGivesNewNumbers) {
  TypeBuilder t;
  const TypeVar v = t.var("v"), w = t.var("w"), x = t.var("x");
  const AttributeVar u = t.attr_var("u");
  std::vector<int32_t> attrs;
  int32_t next_type = 4, next_attr = 9;
  // Without an attribute variable only a type number is used.
  quantify_type_variable(v, TypeAttribute(TA_Unique{}), attrs, t.heaps, next_type, next_attr, t.arena);
  EXPECT_EQ(next_type, 5);
  EXPECT_EQ(next_attr, 9);
  EXPECT_TRUE(attrs.empty());
  EXPECT_EQ(std::get<TempQV>(*std::get<TVI_Type>(t.heaps.th_vars.readPtr(v.tv_info_ptr)).type).number, 4);
  // Two variables of one attribute variable: two numbers, newest first,
  // the second binding the attribute variable.
  quantify_type_variable(w, TypeAttribute(TA_Var{u}), attrs, t.heaps, next_type, next_attr, t.arena);
  quantify_type_variable(x, TypeAttribute(TA_Var{u}), attrs, t.heaps, next_type, next_attr, t.arena);
  EXPECT_EQ(attrs, (std::vector<int32_t>{10, 9}));
  EXPECT_EQ(next_type, 7);
  EXPECT_EQ(next_attr, 11);
  EXPECT_EQ(std::get<AVI_Attr>(t.heaps.th_attrs.readPtr(u.av_info_ptr)).attribute, TypeAttribute(TA_TempVar{10}));
  EXPECT_EQ(std::get<TempQV>(*std::get<TVI_Type>(t.heaps.th_vars.readPtr(x.tv_info_ptr)).type).number, 6);
}

TEST(QuantifiedVariables, KeepBindsToItself) {
  TypeBuilder t;
  const TypeVar v = t.var("v"), w = t.var("w"), x = t.var("x");
  const AttributeVar free = t.attr_var("f"), bound = t.attr_var("b");
  t.heaps.th_attrs.writePtr(bound.av_info_ptr, AttrVarInfo(AVI_Attr{TypeAttribute(TA_TempVar{5})}));
  std::vector<ATypeVar> kept;
  keep_quantified_variable(v, TypeAttribute(TA_Var{free}), kept, t.heaps, t.arena);
  keep_quantified_variable(w, TypeAttribute(TA_Var{bound}), kept, t.heaps, t.arena);
  keep_quantified_variable(x, TypeAttribute(TA_Unique{}), kept, t.heaps, t.arena);
  // In reverse order of the quantifier.
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].atv_variable.tv_info_ptr, x.tv_info_ptr);
  EXPECT_EQ(kept[0].atv_attribute, TypeAttribute(TA_Unique{}));
  // An attribute variable bound to a temporary one already makes the kept
  // variable non-unique.
  EXPECT_EQ(kept[1].atv_attribute, TypeAttribute(TA_Multi{}));
  EXPECT_EQ(std::get<AVI_Attr>(t.heaps.th_attrs.readPtr(bound.av_info_ptr)).attribute, TypeAttribute(TA_TempVar{5}));
  // A free one is bound to itself and kept.
  EXPECT_EQ(std::get<TA_Var>(kept[2].atv_attribute).var().av_info_ptr, free.av_info_ptr);
  EXPECT_EQ(std::get<TA_Var>(std::get<AVI_Attr>(t.heaps.th_attrs.readPtr(free.av_info_ptr)).attribute).var().av_info_ptr,
            free.av_info_ptr);
  for (const TypeVar& tv : {v, w, x})
    EXPECT_EQ(std::get<TV>(*std::get<TVI_Type>(t.heaps.th_vars.readPtr(tv.tv_info_ptr)).type).tv_info_ptr,
              tv.tv_info_ptr);
  // The same attribute variable kept twice has no meaning; it stops.
  EXPECT_EXIT(keep_quantified_variable(w, TypeAttribute(TA_Var{free}), kept, t.heaps, t.arena),
              ::testing::ExitedWithCode(255),
              "Run time error, rule 'keep_quantified_variable' in module 'type' does not match");
}

// ---------------------------------------------------------------------------
// The walks after the coercions are solved

TEST(ComponentWalks, UniqueTypesOfDerivedTypesOnly) {
  TypeBuilder t;
  // Module 0: "*U = U" (a unique type) and "N = N".
  std::vector<CommonDefs> defs(1);
  CheckedTypeDef unique_def;
  unique_def.td_attribute = TypeAttribute(TA_Unique{});
  CheckedTypeDef plain_def;
  plain_def.td_attribute = TypeAttribute(TA_Multi{});
  defs[0].com_type_defs = {unique_def, plain_def};
  auto app = [&](int32_t attr, int32_t index) {
    return AType{TypeAttribute(TA_TempVar{attr}), t.type(TA{t.symb(index == 0 ? "U" : "N", 0, 0, index), {}})};
  };
  TempSymbolType derived;
  derived.tst_args = {app(2, 0), app(3, 1)};
  derived.tst_result = app(4, 0);
  derived.tst_arity = 2;
  TempSymbolType written = derived;
  written.tst_args = {app(5, 0)};
  written.tst_arity = 1;
  const FunctionTypes fun_types{UncheckedType{derived}, ExpandedType{SymbolType{}, written, written}};

  struct Row {
    const char* what;
    std::vector<int32_t> members;
    bool non_unique_first;  // attribute 2 marked non-unique before
    std::vector<bool> unique;  // attributes 2 to 5 afterwards
  };
  const std::vector<Row> rows{
      {"a derived type", {0}, false, {true, false, true, false}},
      {"only a written type", {1}, false, {false, false, false, false}},
      {"one marked non-unique stays so", {0}, true, {false, false, true, false}},
  };
  for (const Row& row : rows) {
    Coercions c = component_coercions(6);
    if (row.non_unique_first) {
      ASSERT_TRUE(tryToMakeNonUnique(2, c)) << row.what;
    }
    make_unique_types_unique(defs, row.members, fun_types, c);
    for (int32_t a = 2; a <= 5; ++a)
      EXPECT_EQ(isUniqueCoercionAt(c.coer_demanded, a), row.unique[static_cast<size_t>(a - 2)])
          << row.what << " " << a;
    if (row.non_unique_first) {
      EXPECT_TRUE(isNonUniqueCoercionAt(c.coer_offered, 2)) << row.what;
    }
  }
  const FunctionTypes empty{EmptyFunctionType{}};
  Coercions c = component_coercions(6);
  EXPECT_EXIT(make_unique_types_unique(defs, {0}, empty, c), ::testing::ExitedWithCode(255),
              "Run time error, rule '<case expression> \\[line: 0\\];242411;776' in module 'type' does not match");
}

TEST(ComponentWalks, EveryFailingExistentialPairIsReported) {
  BodyBuilder b;
  ErrorAdmin error = test::memory_error_admin();
  error.ea_positions = {newPosition(b.ident("f"), Position(b.arena, FunPos{b.arena.name("m.ovi"), 3, b.arena.name("f")}))};
  // Attribute n is in group n: group 0 is unique, group 1 free, group 2
  // non-unique.
  AttributePartition partition{{0, 1, 2}, {CT_Unique{}, CT_Empty{}, CT_NonUnique{}}};
  const std::vector<QuantificationCheck> checks{
      {CoercionPosition(CP_Expression{b.integer(1)}), {0}},
      {CoercionPosition(CP_Expression{b.integer(2)}), {1}},
      {CoercionPosition(CP_Expression{b.integer(3)}), {2}},
  };
  check_existential_attributes(checks, partition, error);
  EXPECT_EQ(test::written(error),
            "Type error [m.ovi,3,f]: attribute variable could not be universally quantified\n"
            "Type error [m.ovi,3,f]: attribute variable could not be universally quantified\n");
  EXPECT_FALSE(error.ea_ok);

  ErrorAdmin quiet = test::memory_error_admin();
  check_existential_attributes({}, partition, quiet);
  EXPECT_EQ(test::written(quiet), "");
  EXPECT_TRUE(quiet.ea_ok);
}

TEST(ComponentWalks, NoComponentsLeaveTheStateAsItWas) {
  std::vector<OvdModule> ovd_modules(1);
  TypeInput ti;
  ti.ti_common_defs.resize(1);
  const InstanceTable instances = class_instance_trees(ti.ti_common_defs);
  PredefinedIdents idents;
  const ComponentInput input{ovd_modules, 0, No, instances, ti, idents};
  PredefinedSymbols predef{};
  SpecialInstances specials;
  specials.spi_next_function_index = 7;
  File out = File::memory();
  TypeState ts;
  ts.ts_next_type_var = 5;
  RefMarkState refmark;
  CoercionWorkLists coercion_lists;
  ComponentState state{false, predef, specials, out, ts, refmark, coercion_lists};
  Arena arena;
  type_all_components(0, {}, input, state, arena);
  // No function added during the pass: nothing to type either.
  type_new_functions(4, 4, input, state, arena);
  EXPECT_FALSE(state.type_error);
  EXPECT_EQ(specials.spi_next_function_index, 7);
  EXPECT_EQ(ts.ts_next_type_var, 5);
  EXPECT_EQ(out.contents(), "");
}

// ---------------------------------------------------------------------------
// The tidy-up walk

class TidyUpWalk : public ::testing::Test {
 public:
  BodyBuilder b;
  Arena arena;
  TypeState ts;
  File out = File::memory();

  // Functions 0 and 1, each "f x = x" with the derived type of TempV 0.
  TidyUpWalk() {
    ts.ts_fun_defs.push_back(b.transformed_function("f", {}, b.integer(0)));
    ts.ts_fun_defs.push_back(b.transformed_function("g", {}, b.integer(0)));
    for (int i = 0; i < 2; ++i) {
      TempSymbolType tst;
      tst.tst_args = {var(0)};
      tst.tst_result = var(0);
      tst.tst_arity = 1;
      ts.ts_fun_types.push_back(UncheckedType{tst});
    }
    ts.ts_next_type_var = 1;
    ts.ts_error = test::memory_error_admin();
  }
  AType var(int32_t n) { return AType{TypeAttribute(TA_Multi{}), arena.make<Type>(TempV{n})}; }
  ExprInfoPtr let_cell() { return ts.ts_expr_heap.newPtr(ExprInfo(EI_LetType{{var(0)}})); }
  bool tidied(ExprInfoPtr p) {
    const auto& types = std::get<EI_LetType>(ts.ts_expr_heap.readPtr(p)).types;
    return !std::holds_alternative<TempV>(*types.at(0).at_type);
  }
};

TEST_F(TidyUpWalk, DictionaryCellsOfTheFirstEntryComeWithTheFunction) {
  const ExprInfoPtr mine = let_cell(), later_entry = let_cell(), others = let_cell(), own_let = let_cell();
  std::vector<FunctionRequirements> reqs(1);
  reqs[0].fr_requirements.req_case_and_let_infos = {own_let};
  const DictionaryPointers extra{{1, {others}}, {0, {mine}}, {0, {later_entry}}};
  Coercions coercions = component_coercions(3);
  const AttributePartition partition = partitionateAttributes(coercions.coer_offered, coercions.coer_demanded);
  const std::vector<CommonDefs> defs;
  const std::vector<TypeContext> contexts;
  TidyUpComponent tc{Optional<bool>(false), defs, partition, coercions, out, ts, arena, contexts};
  tidyUpAndCheckFunctionTypes({0}, reqs, extra, -1, tc);
  EXPECT_TRUE(tidied(mine));
  EXPECT_TRUE(tidied(own_let));
  // Only the first entry of the function is used, and another function's
  // entry is left alone.
  EXPECT_FALSE(tidied(later_entry));
  EXPECT_FALSE(tidied(others));
  EXPECT_TRUE(std::holds_alternative<CheckedType>(ts.ts_fun_types[0]));
  EXPECT_TRUE(std::holds_alternative<UncheckedType>(ts.ts_fun_types[1]));
  EXPECT_EQ(out.contents(), "f :: a -> a\n");
}

TEST_F(TidyUpWalk, FewerRequirementsThanFunctionsStop) {
  Coercions coercions = component_coercions(3);
  const AttributePartition partition = partitionateAttributes(coercions.coer_offered, coercions.coer_demanded);
  const std::vector<FunctionRequirements> one(1);
  const std::vector<CommonDefs> defs;
  const std::vector<TypeContext> contexts;
  TidyUpComponent tc{No, defs, partition, coercions, out, ts, arena, contexts};
  EXPECT_EXIT(tidyUpAndCheckFunctionTypes({0, 1}, one, {}, -1, tc), ::testing::ExitedWithCode(255),
              "Run time error, rule 'tidyUpAndCheckFunctionTypes' in module 'type' does not match");
  // No function at all looks at no requirements.
  tidyUpAndCheckFunctionTypes({}, {}, {}, -1, tc);
  EXPECT_TRUE(std::holds_alternative<UncheckedType>(ts.ts_fun_types[0]));
}

// The same alternative with the same contents: the number, or the record
// it names.
bool same_attribute(const TypeAttribute& a, const TypeAttribute& b) {
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<TA_TempVar>(&a)) return x->number == std::get<TA_TempVar>(b).number;
  if (const auto* x = std::get_if<TA_Var>(&a)) return &x->var() == &std::get<TA_Var>(b).var();
  if (const auto* x = std::get_if<TA_RootVar>(&a)) return &x->var() == &std::get<TA_RootVar>(b).var();
  if (const auto* x = std::get_if<TA_List>(&a))
    return x->number() == std::get<TA_List>(b).number() && &x->attribute() == &std::get<TA_List>(b).attribute();
  if (const auto* x = std::get_if<TA_Locked>(&a)) return &x->attribute() == &std::get<TA_Locked>(b).attribute();
  return true;
}

TEST(TypeCoercionRecord, EveryAttributeReadsBackAsItWasGivenThroughCopiesAndMoves) {
  Arena arena;
  const Type* t = arena.make<Type>(TempV{4});
  const Type* u = arena.make<Type>(TB{BasicType(BT_Int{})});
  const std::vector<TypeAttribute> attributes{
      TypeAttribute(TA_None{}),
      TypeAttribute(TA_Unique{}),
      TypeAttribute(TA_Multi{}),
      TypeAttribute(TA_TempVar{0}),
      TypeAttribute(TA_TempVar{7}),
      // The largest number a coercion keeps in its word, and the first it
      // does not.
      TypeAttribute(TA_TempVar{(1 << 28) - 1}),
      TypeAttribute(TA_TempVar{1 << 28}),
      TypeAttribute(TA_TempVar{-1}),
      TypeAttribute(TA_TempVar{std::numeric_limits<int32_t>::max()}),
      TypeAttribute(TA_Anonymous{}),
      TypeAttribute(TA_MultiOfPropagatingConsVar{}),
      TypeAttribute(TA_PA_BUG{}),
      TypeAttribute(TA_Var{}),
      TypeAttribute(TA_RootVar{}),
      TypeAttribute(TA_List{3, TypeAttribute(TA_Unique{})}),
      TypeAttribute(TA_Locked{TypeAttribute(TA_TempVar{5})}),
  };
  for (size_t i = 0; i < attributes.size(); ++i) {
    const TypeAttribute& a = attributes[i];
    const TypeAttribute& other = attributes[attributes.size() - 1 - i];
    const TypeCoercion made{AType{a, t}, AType{other, u}, CoercionPosition(CP_Expression{}), false};
    auto holds_both = [&](const TypeCoercion& c) {
      const AType demanded = c.tco_demanded();
      const AType offered = c.tco_offered();
      return same_attribute(demanded.at_attribute, a) && demanded.at_type == t &&
             same_attribute(offered.at_attribute, other) && offered.at_type == u && !c.tco_coercible();
    };
    EXPECT_TRUE(holds_both(made)) << i;
    TypeCoercion copied = made;
    EXPECT_TRUE(holds_both(copied)) << i;
    TypeCoercion moved = std::move(copied);
    EXPECT_TRUE(holds_both(moved)) << i;
    // Assigned over a coercion whose attributes sit on the heap, and the
    // other way round.
    TypeCoercion assigned{AType{TypeAttribute(TA_Var{}), u}, AType{TypeAttribute(TA_Multi{}), t},
                          CoercionPosition(CP_Expression{}), true};
    assigned = made;
    EXPECT_TRUE(holds_both(assigned)) << i;
    assigned = std::move(moved);
    EXPECT_TRUE(holds_both(assigned)) << i;
    EXPECT_TRUE(holds_both(made)) << i;
  }
}

// The same position: the same expression, or the same identifiers (by
// their cells and names) and argument number.
bool same_position(const CoercionPosition& a, const CoercionPosition& b) {
  auto same_ident = [](const Ident& x, const Ident& y) {
    return x.id_info.sameCell(y.id_info) && x.id_name.view() == y.id_name.view();
  };
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<CP_Expression>(&a)) return x->expr == std::get<CP_Expression>(b).expr;
  if (const auto* x = std::get_if<CP_FunArg>(&a))
    return same_ident(x->fun, std::get<CP_FunArg>(b).fun) && x->arg_number == std::get<CP_FunArg>(b).arg_number;
  const auto& x = std::get<CP_LiftedFunArg>(a);
  const auto& y = std::get<CP_LiftedFunArg>(b);
  return same_ident(x.fun, y.fun) && same_ident(x.var, y.var);
}

// A coercion keeps its position and its flag in one word, with the
// argument's number in the word when it fits and the position on the heap
// when it does not: every position reads back with either flag.
TEST(TypeCoercionRecord, EveryPositionReadsBackWithItsFlagThroughCopiesAndMoves) {
  Arena arena;
  const Ident f = arena.ident("f");
  const Ident g = arena.ident("g");
  const Ident a = arena.ident("a");
  alignas(8) static const char expressions[16] = {};
  const auto* aligned = reinterpret_cast<const Expression*>(expressions);
  // Not on an 8-byte boundary: the position goes to the heap.
  const auto* unaligned = reinterpret_cast<const Expression*>(expressions + 4);
  const AType t{TypeAttribute(TA_Multi{}), arena.make<Type>(TempV{1})};
  struct Case {
    HeldCoercionPosition held;
    CoercionPosition expected;
  };
  const std::vector<Case> cases{
      {CoercionPosition(CP_Expression{}), CoercionPosition(CP_Expression{})},
      {CoercionPosition(CP_Expression{aligned}), CoercionPosition(CP_Expression{aligned})},
      {CoercionPosition(CP_Expression{unaligned}), CoercionPosition(CP_Expression{unaligned})},
      {HeldCoercionPosition::function_argument(f, 0), CoercionPosition(CP_FunArg{f, 0})},
      {HeldCoercionPosition::function_argument(f, 3), CoercionPosition(CP_FunArg{f, 3})},
      {HeldCoercionPosition::function_argument(g, 65535), CoercionPosition(CP_FunArg{g, 65535})},
      {HeldCoercionPosition::function_argument(g, 65536), CoercionPosition(CP_FunArg{g, 65536})},
      {HeldCoercionPosition::function_argument(f, -1), CoercionPosition(CP_FunArg{f, -1})},
      {HeldCoercionPosition::function_argument(f, std::numeric_limits<int32_t>::max()),
       CoercionPosition(CP_FunArg{f, std::numeric_limits<int32_t>::max()})},
      {CoercionPosition(CP_FunArg{g, 2}), CoercionPosition(CP_FunArg{g, 2})},
      {CoercionPosition(CP_LiftedFunArg{g, a}), CoercionPosition(CP_LiftedFunArg{g, a})},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    for (const bool coercible : {false, true}) {
      const CoercionPosition& expected = cases[i].expected;
      auto holds_both = [&](const TypeCoercion& c) {
        return same_position(c.tco_position, expected) && c.tco_coercible() == coercible;
      };
      const TypeCoercion made{t, t, cases[i].held, coercible};
      EXPECT_TRUE(holds_both(made)) << i << " " << coercible;
      TypeCoercion copied = made;
      EXPECT_TRUE(holds_both(copied)) << i << " " << coercible;
      TypeCoercion moved = std::move(copied);
      EXPECT_TRUE(holds_both(moved)) << i << " " << coercible;
      // Assigned over a coercion whose position sits on the heap with the
      // other flag, and over one whose position is in its word.
      TypeCoercion assigned{t, t, CoercionPosition(CP_LiftedFunArg{a, f}), !coercible};
      assigned = made;
      EXPECT_TRUE(holds_both(assigned)) << i << " " << coercible;
      TypeCoercion over_word{t, t, HeldCoercionPosition::function_argument(a, 1), !coercible};
      over_word = std::move(moved);
      EXPECT_TRUE(holds_both(over_word)) << i << " " << coercible;
      EXPECT_TRUE(holds_both(made)) << i << " " << coercible;
    }
  }
}

}  // namespace
}  // namespace ovc

namespace ovc {
namespace {

// Numbers that step evenly from one entry to the next are kept as the
// first entry and the step; every entry reads back as it was added,
// whether they stay in step or fall out of it somewhere (then they are kept
// one by one from there on).
TEST(NumbersInStep, EveryEntryReadsBackAsAdded) {
  using Entries = std::vector<std::array<int32_t, 2>>;
  const std::vector<std::pair<const char*, Entries>> cases = {
      {"none", {}},
      {"one", {{5, 3}}},
      {"in step", {{5, 3}, {8, 6}, {11, 9}, {14, 12}}},
      {"in step downwards", {{40, 41}, {37, 38}, {34, 35}}},
      {"the second number out of step at the second", {{5, 3}, {8, 7}, {11, 9}}},
      {"the first out of step late", {{5, 3}, {8, 6}, {11, 9}, {15, 12}, {18, 15}}},
      {"out of step at the last", {{5, 3}, {8, 6}, {11, 9}, {11, 12}}},
  };
  for (const auto& [name, entries] : cases) {
    NumbersInStep<2> numbers;
    for (const auto& e : entries) numbers.add(e);
    ASSERT_EQ(numbers.size(), entries.size()) << name;
    for (size_t k = 0; k < entries.size(); ++k) EXPECT_EQ(numbers[k], entries[k]) << name << " " << k;
  }
}

// A list of literals' coercions are read as the function's group would
// read them filed one by one: the tails from the last added to the first
// (the innermost, added first, last of them), then the heads from the last
// added to the first.
TEST(ListOfLiteralsCoercions, ReadAsTheirGroupWouldReadThem) {
  const Ident cons;
  ListOfLiteralsCoercions list(cons, nullptr, TypeSymbIdent{});
  list.add_head({10, 8});
  list.add_head({13, 11});
  list.add_head({16, 14});
  list.add_tail({20, 21, 15, 14});
  list.add_tail({15, 14, 12, 11});
  list.add_tail({12, 11, 9, 8});
  EXPECT_EQ(list.size(), 6u);
  std::vector<std::string> read;
  list.each_as_read(
      [&](const ListOfLiteralsCoercions::Tail& t) {
        read.push_back("tail " + std::to_string(t[0]) + " " + std::to_string(t[2]));
      },
      [&](const ListOfLiteralsCoercions::Head& h) {
        read.push_back("head " + std::to_string(h[0]) + " " + std::to_string(h[1]));
      });
  EXPECT_EQ(read, (std::vector<std::string>{"tail 12 9", "tail 15 12", "tail 20 15", "head 16 14", "head 13 11",
                                            "head 10 8"}));
}

}  // namespace
}  // namespace ovc
