// Propagation attributes of type-constructor applications, and the fresh
// constructor types of case alternatives.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "body_builders.h"
#include "core/syntax_print.h"
#include "platform/file.h"
#include "type_builders.h"
#include "typing/type_records.h"

namespace ovc {
namespace {

using test::TypeBuilder;

// Module 0 holds "P a b = P a b" (both arguments propagate) and
// "N a = N (a -> Int)" (none does), with the infos their analysis gives.
class Propagation : public ::testing::Test {
 public:
  TypeBuilder t;
  std::vector<CommonDefs> defs = std::vector<CommonDefs>(1);
  TypeDefInfos infos = TypeDefInfos(1);
  ErrorAdmin error = test::memory_error_admin();

  Propagation() {
    declare("P", 2, {{t.tv(arg(0, 0)), t.tv(arg(0, 1))}});
    declare("N", 1, {{t.fun(t.tv(arg(1, 0)), t.Int())}});
  }

  std::vector<std::vector<TypeVar>> args;
  TypeVar arg(size_t def, size_t i) {
    while (args.size() <= def) args.emplace_back();
    while (args[def].size() <= i) args[def].push_back(t.var("v"));
    return args[def][i];
  }
  void declare(const char* name, int32_t arity, std::vector<std::vector<const Type*>> constructors) {
    const auto index = static_cast<int32_t>(defs[0].com_type_defs.size());
    CheckedTypeDef td;
    td.td_name = t.arena.ident(name);
    td.td_arity = arity;
    for (int32_t i = 0; i < arity; ++i)
      td.td_args.push_back(ATypeVar{TypeAttribute(TA_Multi{}), arg(static_cast<size_t>(index), static_cast<size_t>(i))});
    AlgType alg;
    for (const auto& cargs : constructors) {
      ConsDef cd;
      cd.cons_symb = t.arena.ident(name);
      for (const Type* a : cargs) cd.cons_type.edit().st_args.push_back(TypeBuilder::multi(a));
      cd.cons_type.edit().st_arity = static_cast<int32_t>(cargs.size());
      alg.constructors.push_back(
          DefinedSymbol{cd.cons_symb, cd.cons_type->st_arity, static_cast<int32_t>(defs[0].com_cons_defs.size())});
      defs[0].com_cons_defs.push_back(std::move(cd));
    }
    td.td_rhs = std::move(alg);
    defs[0].com_type_defs.push_back(std::move(td));
    TypeDefInfo tdi;
    tdi.tdi_kinds.assign(static_cast<size_t>(arity), Kind(KindConst{}));
    for (int32_t i = 0; i < arity; ++i) tdi.tdi_group_var_numbers().push_back(i);
    tdi.tdi_group_members() = std::vector<GlobalIndex>{GlobalIndex{0, index}};
    tdi.tdi_group_number() = index;
    tdi.tdi_group_position() = 0;
    infos[0].push_back(std::move(tdi));
  }
  const Type* P(AType a, AType b) { return t.type(TA{t.symb("P", 2, 0, 0), {std::move(a), std::move(b)}}); }
  const Type* N(AType a) { return t.type(TA{t.symb("N", 1, 0, 1), {std::move(a)}}); }

  struct Result {
    AType type;
    int32_t classification;
    std::vector<AttributeVar> vars;
    std::vector<AttrInequality> env;
  };
  Result run(const AType& type, bool report = true, std::vector<AttrInequality> env = {}) {
    PropState ps{t.heaps, infos, {}, std::move(env), report ? &error : nullptr};
    auto [r, c] = addPropagationAttributesToAType(defs, type, ps, t.arena);
    return Result{std::move(r), c, std::move(ps.prop_attr_vars), std::move(ps.prop_attr_env)};
  }
  // The walk of a caller that reads no classification.
  Result run_alone(const AType& type) {
    PropState ps{t.heaps, infos, {}, {}, &error};
    AType r = atype_with_propagation_attributes(defs, type, ps, t.arena);
    return Result{std::move(r), 0, std::move(ps.prop_attr_vars), std::move(ps.prop_attr_env)};
  }
};

TEST_F(Propagation, NoPropagatingParameter) {
  const AttributeVar u = t.attr_var("u");
  const Result r = run(TypeBuilder::multi(N(TypeBuilder::with(u, t.Int()))));
  EXPECT_TRUE(std::holds_alternative<TA_Multi>(r.type.at_attribute));
  EXPECT_TRUE(r.vars.empty());
  EXPECT_TRUE(r.env.empty());
}

TEST_F(Propagation, AUniqueArgumentMakesTheApplicationUnique) {
  const AttributeVar v = t.attr_var("v");
  const Result silent = run(TypeBuilder::multi(P(TypeBuilder::unique(t.Int()), TypeBuilder::multi(t.Int()))));
  EXPECT_TRUE(std::holds_alternative<TA_Unique>(silent.type.at_attribute));
  EXPECT_EQ(test::written(error), "");
  const Result reported = run(TypeBuilder::with(v, P(TypeBuilder::unique(t.Int()), TypeBuilder::multi(t.Int()))));
  EXPECT_TRUE(std::holds_alternative<TA_Unique>(reported.type.at_attribute));
  // The variable is named by the number of its cell: 1, the first one made.
  EXPECT_EQ(test::written(error), "Type error:* attribute expected instead of v[1]\n");
  ErrorAdmin quiet = test::memory_error_admin();
  error = std::move(quiet);
  run(TypeBuilder::with(v, P(TypeBuilder::unique(t.Int()), TypeBuilder::multi(t.Int()))), false);
  EXPECT_EQ(test::written(error), "");
}

TEST_F(Propagation, AttributeVariablesOfPropagatingArguments) {
  const AttributeVar v = t.attr_var("v"), p1 = t.attr_var("p1"), p2 = t.attr_var("p2");
  const AType written = TypeBuilder::with(v, P(TypeBuilder::with(p1, t.Int()), TypeBuilder::with(p2, t.Int())));
  const Result r = run(written);
  ASSERT_EQ(r.env.size(), 2u);
  EXPECT_EQ(r.env[0].ai_demanded.av_info_ptr, p2.av_info_ptr);
  EXPECT_EQ(r.env[0].ai_offered.av_info_ptr, v.av_info_ptr);
  EXPECT_EQ(r.env[1].ai_demanded.av_info_ptr, p1.av_info_ptr);
  EXPECT_EQ(run(r.type, true, r.env).env.size(), 2u);  // nothing added again

  const Result fresh = run(TypeBuilder::multi(P(TypeBuilder::with(p1, t.Int()), TypeBuilder::with(p2, t.Int()))));
  ASSERT_EQ(fresh.vars.size(), 1u);
  const AttributeVar& u = fresh.vars[0];
  EXPECT_EQ(u.av_name.id_name.str(), "p2");
  EXPECT_NE(u.av_info_ptr, p2.av_info_ptr);
  EXPECT_EQ(std::get<TA_Var>(fresh.type.at_attribute).var().av_info_ptr, u.av_info_ptr);
  ASSERT_EQ(fresh.env.size(), 2u);
  EXPECT_EQ(fresh.env[0].ai_demanded.av_info_ptr, p2.av_info_ptr);
  EXPECT_EQ(fresh.env[1].ai_demanded.av_info_ptr, p1.av_info_ptr);
  EXPECT_EQ(fresh.env[1].ai_offered.av_info_ptr, u.av_info_ptr);
}

// Module 0 also holds "Q a b c = Q a b c" with all three propagating, so
// that the classification handed back shows how many arguments the walk
// consumed.
TEST_F(Propagation, TheClassificationHandedBack) {
  declare("Q", 3, {{t.tv(arg(2, 0)), t.tv(arg(2, 1)), t.tv(arg(2, 2))}});
  auto Q = [&](AType a, AType b, AType c) {
    return t.type(TA{t.symb("Q", 3, 0, 2), {std::move(a), std::move(b), std::move(c)}});
  };
  const AttributeVar x = t.attr_var("x");
  struct Row {
    const char* what;
    AType type;
    bool unique;
    int32_t classification;
  };
  const AType i = TypeBuilder::multi(t.Int());
  const AType u = TypeBuilder::unique(t.Int());
  const std::vector<Row> rows{
      // Every argument consumed: the bits of the three arguments are gone.
      {"no unique argument", TypeBuilder::multi(Q(i, i, i)), false, 0},
      // A unique argument stops the walk; the classification skips only
      // the arguments after it, so its own bit stays in front.
      {"unique first", TypeBuilder::multi(Q(u, i, i)), true, 1},
      {"unique second", TypeBuilder::multi(Q(i, u, i)), true, 1},
      {"unique last", TypeBuilder::multi(Q(i, i, u)), true, 1},
      {"a variable before the unique one", TypeBuilder::multi(Q(TypeBuilder::with(x, t.Int()), u, i)), true, 1},
  };
  for (const Row& row : rows) {
    const Result r = run(row.type);
    EXPECT_EQ(std::holds_alternative<TA_Unique>(r.type.at_attribute), row.unique) << row.what;
    EXPECT_EQ(r.classification, row.classification) << row.what;
    EXPECT_TRUE(r.vars.empty()) << row.what;
    EXPECT_TRUE(r.env.empty()) << row.what;
  }
  // A propagating argument marked as multi of a propagating constructor
  // variable adds nothing, like a non-unique one.
  const Result mp = run(TypeBuilder::multi(Q(AType{TypeAttribute(TA_MultiOfPropagatingConsVar{}), t.Int()}, i, i)));
  EXPECT_TRUE(std::holds_alternative<TA_Multi>(mp.type.at_attribute));
  EXPECT_TRUE(mp.vars.empty());
  EXPECT_EQ(test::written(error), "");
}

TEST_F(Propagation, WrittenVariableWithVariableArguments) {
  // v:(P p:Int Int): one inequality p <= v, made once however often the
  // type is walked; a written variable over non-unique arguments stays as
  // it is with nothing added.
  const AttributeVar v = t.attr_var("v"), p = t.attr_var("p");
  const Result r = run(TypeBuilder::with(v, P(TypeBuilder::with(p, t.Int()), TypeBuilder::multi(t.Int()))));
  EXPECT_EQ(std::get<TA_Var>(r.type.at_attribute).var().av_info_ptr, v.av_info_ptr);
  ASSERT_EQ(r.env.size(), 1u);
  EXPECT_EQ(r.env[0].ai_demanded.av_info_ptr, p.av_info_ptr);
  EXPECT_EQ(r.env[0].ai_offered.av_info_ptr, v.av_info_ptr);
  EXPECT_TRUE(r.vars.empty());
  const Result plain = run(TypeBuilder::with(v, P(TypeBuilder::multi(t.Int()), TypeBuilder::multi(t.Int()))));
  EXPECT_EQ(std::get<TA_Var>(plain.type.at_attribute).var().av_info_ptr, v.av_info_ptr);
  EXPECT_TRUE(plain.env.empty());
  EXPECT_TRUE(plain.vars.empty());
  // A written unique application is kept without a look at its arguments.
  const Result unique = run(TypeBuilder::unique(P(TypeBuilder::with(p, t.Int()), TypeBuilder::multi(t.Int()))));
  EXPECT_TRUE(std::holds_alternative<TA_Unique>(unique.type.at_attribute));
  EXPECT_TRUE(unique.env.empty());
}

TEST_F(Propagation, FunctionTypesAndQuantifiers) {
  const AttributeVar f = t.attr_var("f");
  const Type* inner = P(TypeBuilder::unique(t.Int()), TypeBuilder::multi(t.Int()));
  const Result r = run(TypeBuilder::with(f, t.fun(TypeBuilder::multi(inner), TypeBuilder::multi(t.Int()))));
  EXPECT_EQ(r.classification, 0);
  EXPECT_EQ(std::get<TA_Var>(r.type.at_attribute).var().av_info_ptr, f.av_info_ptr);
  EXPECT_TRUE(std::holds_alternative<TA_Unique>(std::get<TFun>(*r.type.at_type).arg_type.at_attribute));
  const Type* quantified = t.type(TFA{{}, inner});
  EXPECT_EQ(run(TypeBuilder::multi(quantified)).type.at_type, quantified);
}

// A type that gains nothing comes back as the node that went in; one with a
// part that gains an attribute is made anew down to that part, and shares
// the parts that gained nothing.
TEST_F(Propagation, ATypeThatGainsNothingIsItsOwnCopy) {
  const AttributeVar v = t.attr_var("v"), p = t.attr_var("p"), u = t.attr_var("u");
  const AType i = TypeBuilder::multi(t.Int());
  const AType unique_int = TypeBuilder::unique(t.Int());
  const Type* plain_pair = P(i, i);
  const Type* unique_pair = P(unique_int, i);
  const Type* variable_pair = P(TypeBuilder::with(p, t.Int()), i);
  enum class Part { Whole, Argument, Result };
  struct Row {
    const char* what;
    AType type;
    // Where the walk must make a node anew; the other parts stay.
    bool changed;
    Part part;
    // The attribute the changed part gains.
    bool unique;
  };
  const std::vector<Row> rows{
      {"no propagating parameter", TypeBuilder::multi(N(TypeBuilder::with(u, t.Int()))), false, Part::Whole, false},
      {"plain arguments", TypeBuilder::multi(plain_pair), false, Part::Whole, false},
      {"a written variable over a variable argument", TypeBuilder::with(v, variable_pair), false, Part::Whole, false},
      {"a function of plain parts", TypeBuilder::multi(t.fun(TypeBuilder::multi(plain_pair), i)), false, Part::Whole,
       false},
      {"a unique argument inside a function's argument",
       TypeBuilder::multi(t.fun(TypeBuilder::multi(unique_pair), TypeBuilder::multi(plain_pair))), true,
       Part::Argument, true},
      {"an unwritten attribute over a variable inside a function's result",
       TypeBuilder::multi(t.fun(TypeBuilder::multi(plain_pair), TypeBuilder::multi(variable_pair))), true,
       Part::Result, false},
      {"a unique argument of a whole application", TypeBuilder::multi(unique_pair), true, Part::Whole, true},
  };
  for (const Row& row : rows) {
    const Result r = run(row.type);
    EXPECT_EQ(r.type.at_type != row.type.at_type, row.changed) << row.what;
    if (!row.changed || row.part == Part::Whole) {
      if (row.changed) {
        EXPECT_EQ(std::holds_alternative<TA_Unique>(r.type.at_attribute), row.unique) << row.what;
      }
      continue;
    }
    const auto& in = std::get<TFun>(*row.type.at_type);
    const auto* out = std::get_if<TFun>(r.type.at_type);
    ASSERT_NE(out, nullptr) << row.what;
    const AType& gained = row.part == Part::Argument ? out->arg_type : out->res_type;
    const AType& kept = row.part == Part::Argument ? out->res_type : out->arg_type;
    const AType& written_kept = row.part == Part::Argument ? in.res_type : in.arg_type;
    EXPECT_EQ(kept.at_type, written_kept.at_type) << row.what;
    EXPECT_NE(gained.at_type, (row.part == Part::Argument ? in.arg_type : in.res_type).at_type) << row.what;
    if (row.unique) {
      EXPECT_TRUE(std::holds_alternative<TA_Unique>(gained.at_attribute)) << row.what;
    } else {
      ASSERT_EQ(r.vars.size(), 1u) << row.what;
      EXPECT_EQ(std::get<TA_Var>(gained.at_attribute).var().av_info_ptr, r.vars[0].av_info_ptr) << row.what;
    }
  }
}

// An application whose arguments gain something is made anew with the
// written arguments that gained nothing in their places, wherever the
// gaining one stands; one whose parameter does not propagate keeps its own
// attribute.
TEST_F(Propagation, AnApplicationMadeAnewKeepsTheArgumentsThatGainedNothing) {
  const AType i = TypeBuilder::multi(t.Int());
  const AType plain = TypeBuilder::multi(P(i, i));
  const AType gaining = TypeBuilder::multi(P(TypeBuilder::unique(t.Int()), i));
  struct Row {
    const char* what;
    const Type* type;
    size_t gained;
    bool unique;
  };
  const std::vector<Row> rows{
      {"the first argument gains", P(gaining, plain), 0, true},
      {"the last argument gains", P(plain, gaining), 1, true},
      {"the argument of a parameter that does not propagate gains", N(gaining), 0, false},
  };
  for (const Row& row : rows) {
    const Result r = run(TypeBuilder::multi(row.type));
    const auto& in = std::get<TA>(*row.type).type_args;
    const auto* out = std::get_if<TA>(r.type.at_type);
    ASSERT_NE(out, nullptr) << row.what;
    EXPECT_NE(r.type.at_type, row.type) << row.what;
    EXPECT_EQ(std::holds_alternative<TA_Unique>(r.type.at_attribute), row.unique) << row.what;
    ASSERT_EQ(out->type_args.size(), in.size()) << row.what;
    for (size_t k = 0; k < in.size(); ++k) {
      if (k == row.gained) {
        EXPECT_NE(out->type_args[k].at_type, in[k].at_type) << row.what;
        EXPECT_TRUE(std::holds_alternative<TA_Unique>(out->type_args[k].at_attribute)) << row.what;
      } else {
        EXPECT_EQ(out->type_args[k].at_type, in[k].at_type) << row.what;
        EXPECT_TRUE(std::holds_alternative<TA_Multi>(out->type_args[k].at_attribute)) << row.what;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Fresh constructor types of case alternatives

TEST(FreshConstructorTypes, AlternativesAreInstantiatedLastFirst) {
  TypeBuilder t;
  test::BodyBuilder b;
  auto exi = [&](const char* name) {
    return ATypeVar{TypeAttribute(TA_Var{t.attr_var(name)}), t.var(name)};
  };
  std::vector<ConsDef> cons(3);
  cons[0].cons_exi_vars = {exi("e0")};
  cons[0].cons_type.edit().st_args = {TypeBuilder::multi(t.tv(cons[0].cons_exi_vars[0].atv_variable))};
  cons[0].cons_type.edit().st_result = TypeBuilder::multi(t.Int());
  cons[1].cons_exi_vars = {exi("e1")};
  cons[1].cons_type.edit().st_result = TypeBuilder::multi(t.Bool());
  const Expression* rhs0 = b.integer(0);
  const Expression* rhs1 = b.integer(1);
  const std::vector<AlgebraicPattern> alts{b.alt(b.cons("A", 1, 0), {}, rhs0), b.alt(b.cons("B", 0, 1), {}, rhs1)};
  int32_t next_type = 0, next_attr = 3;
  std::vector<QuantificationCheck> checks;
  const FreshConsTypes r = fresh_symbol_types(alts, cons, next_type, next_attr, t.heaps, checks, t.arena);
  // B's variable was numbered first.
  ASSERT_EQ(r.fct_arg_types.size(), 2u);
  EXPECT_EQ(std::get<TempQV>(*r.fct_arg_types[0][0].at_type).number, 1);
  EXPECT_TRUE(r.fct_arg_types[1].empty());
  EXPECT_TRUE(std::holds_alternative<TB>(*r.fct_result.at_type));
  EXPECT_TRUE(std::holds_alternative<BT_Bool>(std::get<TB>(*r.fct_result.at_type).basic_type));
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(std::get<CP_Expression>(checks[0].first).expr, rhs0);
  EXPECT_EQ(checks[0].second, (std::vector<int32_t>{4}));
  EXPECT_EQ(checks[1].second, (std::vector<int32_t>{3}));
  EXPECT_EQ(next_type, 2);
  EXPECT_EQ(next_attr, 5);

  // Inequalities between temporary attribute variables become coercions,
  // once; one bound to TA_Multi gives none.
  const AttributeVar u = t.attr_var("u"), v = t.attr_var("v"), w = t.attr_var("w");
  t.heaps.th_attrs.writePtr(u.av_info_ptr, AttrVarInfo(AVI_Attr{TypeAttribute(TA_TempVar{7})}));
  t.heaps.th_attrs.writePtr(v.av_info_ptr, AttrVarInfo(AVI_Attr{TypeAttribute(TA_TempVar{8})}));
  t.heaps.th_attrs.writePtr(w.av_info_ptr, AttrVarInfo(AVI_Attr{TypeAttribute(TA_Multi{})}));
  std::vector<AttrCoercion> coercions;
  collect_attr_coercions({AttrInequality{u, v}, AttrInequality{u, v}, AttrInequality{u, w}, AttrInequality{w, v}},
                         coercions, t.heaps.th_attrs);
  ASSERT_EQ(coercions.size(), 1u);
  EXPECT_EQ(coercions[0].ac_demanded, 7);
  EXPECT_EQ(coercions[0].ac_offered, 8);
}

// Given a pool for the copies, the types of the alternatives and the
// result are copied there as an instance's are, the quantified argument's
// copy stays in the arena that outlives typing, and both read as the
// copies made without it.
TEST(FreshConstructorTypes, CopiesGoApartButTheQuantifiedTypesStay) {
  TypeBuilder t;
  test::BodyBuilder b;
  const TypeVar a = t.var("a");
  const TypeVar q = t.var("q");
  const Type* list_of_a = t.app("List", {TypeBuilder::multi(t.tv(a))});
  const Type* quantified = t.type(TFA{{ATypeVar{TypeAttribute(TA_Multi{}), q}}, t.fun(t.tv(q), t.tv(q))});
  std::vector<ConsDef> cons(1);
  cons[0].cons_type.edit().st_args = {TypeBuilder::multi(t.tv(a)), TypeBuilder::multi(list_of_a),
                                      TypeBuilder::multi(quantified)};
  cons[0].cons_type.edit().st_result = TypeBuilder::multi(list_of_a);
  const std::vector<AlgebraicPattern> alts{b.alt(b.cons("Cons", 3, 0), {}, b.integer(0))};
  auto fresh = [&](Arena& arena, InstanceCopies* copies) {
    t.heaps.th_vars.writePtr(a.tv_info_ptr, TypeVarInfo(TVI_Type{temp_type_var(5)}));
    int32_t next_type = 6, next_attr = 3;
    std::vector<QuantificationCheck> checks;
    return fresh_symbol_types(alts, cons, next_type, next_attr, t.heaps, checks, arena, copies);
  };
  auto text = [](const AType& type) {
    File f = File::memory();
    f << type;
    return f.contents();
  };
  Arena kept;
  InstanceCopies copies;
  const FreshConsTypes apart = fresh(kept, &copies);
  Arena together;
  const FreshConsTypes one_arena = fresh(together, nullptr);

  ASSERT_EQ(apart.fct_arg_types.size(), 1u);
  const std::vector<AType>& args = apart.fct_arg_types[0];
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0].at_type, temp_type_var(5));
  EXPECT_TRUE(copies.owns(args[1].at_type));
  EXPECT_FALSE(kept.owns(args[1].at_type));
  EXPECT_TRUE(copies.owns(apart.fct_result.at_type));
  EXPECT_TRUE(kept.owns(args[2].at_type));
  EXPECT_FALSE(copies.owns(args[2].at_type));
  for (size_t i = 0; i < args.size(); ++i)
    EXPECT_EQ(text(args[i]), text(one_arena.fct_arg_types[0][i])) << "argument " << i;
  EXPECT_EQ(text(apart.fct_result), text(one_arena.fct_result));
  EXPECT_EQ(text(args[1]), text(apart.fct_result));
}


// A component lets go of its copies of instances when it ends: the pool
// owns none of them any more, and the next component's copies take the
// same room in the same order, across the edges of the chunks, while
// those beyond what the first ones took get room of their own. Each reads
// as the node made there.
TEST(InstanceCopies, CopiesLetGoOfLeaveTheirRoomToTheNextOnes) {
  TypeBuilder t;
  const Type* list_of_int = t.app("List", {TypeBuilder::multi(t.type(TB{BasicType(BT_Int{})}))});
  const TA& written = std::get<TA>(*list_of_int);
  const Type* char_type = t.type(TB{BasicType(BT_Char{})});
  auto text = [](const Type* type) {
    File f = File::memory();
    f << TypeBuilder::multi(type);
    return f.contents();
  };
  struct Case {
    size_t first;
    size_t second;
  };
  for (const Case c : {Case{1, 1}, Case{1024, 1025}, Case{1500, 700}, Case{3000, 3000}}) {
    InstanceCopies copies;
    // An owner of a list and a node that owns nothing, by turns.
    auto make = [&](size_t n) {
      std::vector<const Type*> made;
      for (size_t i = 0; i < n; ++i) {
        made.push_back(new (copies.room(true)) Type(written));
        made.push_back(new (copies.room(false)) Type(TB{BasicType(BT_Char{})}));
      }
      return made;
    };
    const std::vector<const Type*> first = make(c.first);
    copies.let_go_of_nodes();
    for (const Type* node : first) EXPECT_FALSE(copies.owns(node)) << c.first << " then " << c.second;
    const std::vector<const Type*> second = make(c.second);
    for (size_t i = 0; i < second.size(); ++i) {
      EXPECT_TRUE(copies.owns(second[i])) << c.first << " then " << c.second << ", node " << i;
      if (i < first.size()) {
        EXPECT_EQ(second[i], first[i]) << c.first << " then " << c.second << ", node " << i;
      }
      EXPECT_EQ(text(second[i]), text(i % 2 == 0 ? list_of_int : char_type));
    }
    for (size_t i = second.size(); i < first.size(); ++i) EXPECT_FALSE(copies.owns(first[i]));
  }
}

// A walk that reads no classification leaves out the classifications that
// cannot change the type: it must give every type what the full walk gives,
// whether or not it asks for the classification.
TEST_F(Propagation, TheTypeAloneIsTheFullWalksType) {
  const AttributeVar v = t.attr_var("v"), p = t.attr_var("p");
  const AType i = TypeBuilder::multi(t.Int());
  const AType u = TypeBuilder::unique(t.Int());
  const AType mp{TypeAttribute(TA_MultiOfPropagatingConsVar{}), t.Int()};
  const AType pv = TypeBuilder::with(p, t.Int());
  struct Row {
    const char* what;
    AType type;
  };
  const std::vector<Row> rows{
      {"nothing propagates", TypeBuilder::multi(P(i, mp))},
      {"a unique argument", TypeBuilder::multi(P(i, u))},
      {"a variable argument", TypeBuilder::multi(P(pv, i))},
      {"a variable over a variable argument", TypeBuilder::with(v, P(pv, i))},
      {"written unique", TypeBuilder::unique(P(pv, u))},
      {"a unique argument inside", TypeBuilder::multi(P(TypeBuilder::multi(P(u, i)), i))},
      {"a non-propagating definition", TypeBuilder::multi(N(u))},
      {"an argument of a function", TypeBuilder::multi(t.fun(TypeBuilder::multi(P(u, i)), i))},
  };
  for (const Row& row : rows) {
    const Result full = run(row.type);
    const Result alone = run_alone(row.type);
    EXPECT_EQ(alone.type.at_attribute.index(), full.type.at_attribute.index()) << row.what;
    EXPECT_EQ(alone.type.at_type == row.type.at_type, full.type.at_type == row.type.at_type) << row.what;
    EXPECT_EQ(alone.vars.size(), full.vars.size()) << row.what;
    EXPECT_EQ(alone.env.size(), full.env.size()) << row.what;
    // The first argument of a remade application is where the rows differ.
    const auto* made = std::get_if<TA>(alone.type.at_type);
    if (made != nullptr && alone.type.at_type != row.type.at_type) {
      EXPECT_EQ(made->type_args[0].at_attribute.index(), std::get<TA>(*full.type.at_type).type_args[0].at_attribute.index())
          << row.what;
    }
  }
  EXPECT_EQ(test::written(error), "");
}

}  // namespace
}  // namespace ovc
