// Reference marking: the combination of counts, and which uses of the
// variables of small function bodies are made non-unique.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "body_builders.h"
#include "core/typeproperties.h"
#include "typing/refmark.h"
#include "typing/unitype.h"

namespace ovc {
namespace {

using test::BodyBuilder;

// Names the occurrence pointers of a test, so that counts print as text.
class Uses {
 public:
  explicit Uses(ExpressionHeap& heap) : heap_(heap) {}
  // Each call allocates a new heap cell, so two uses of one variable stay apart even when they
  // carry the same attribute number. The label is filed under the pointer's integer value and is
  // the text that the expected strings below contain.
  ExprInfoPtr make(const std::string& name, int32_t attr) {
    ExprInfoPtr p = heap_.newPtr(ExprInfo(EI_Attribute{attr}));
    names_[ptrToInt(p)] = name;
    return p;
  }
  // A pointer that make did not hand out prints as "?" and a nil one as "nil", so a wrong
  // occurrence shows up in the failure text instead of stopping the test.
  std::string name(ExprInfoPtr p) const {
    if (isNilPtr(p)) return "nil";
    auto it = names_.find(ptrToInt(p));
    return it == names_.end() ? "?" : it->second;
  }
  // The labels come out in the order in which for_each visits the uses, so a comparison of these
  // strings tests the order of the uses as well as their presence.
  std::string list(const OccurrenceUses& ps) const {
    std::string s;
    ps.for_each([&](ExprInfoPtr p) { s += (s.empty() ? "" : ",") + name(p); });
    return "[" + s + "]";
  }
  // "-" for RC_Unused; otherwise "S[..] L{k:S[..]U[..] ...} U[..]".
  std::string count(const RefCount& c) const {
    const auto* u = std::get_if<RC_Used>(&c);
    if (u == nullptr) return "-";
    std::string s = "S" + list(u->rc_shared_uses) + " L{";
    for (size_t i = 0; i < u->rc_selections.size(); ++i) {
      const SelectiveUse& sel = u->rc_selections[i];
      // A selection of field 0 with shared use b and unique use a prints as "0:S[b]U[a]", and a
      // space goes before each selection but the first.
      s += (i ? " " : "") + std::to_string(sel.sel_field) + ":S" + list(sel.sel_shared_uses) + "U" +
           list(sel.sel_unique_uses);
    }
    return s + "} U" + list(u->rc_unique_uses);
  }

 private:
  // Held by reference, so the heap must outlive this object; a fixture therefore has to declare
  // its heap before its Uses.
  ExpressionHeap& heap_;
  std::map<uintptr_t, std::string> names_;
};

// ---------------------------------------------------------------------------
// Counts and their combination

class RefCountTest : public ::testing::Test {
 public:
  // Members are initialized in the order of their declaration: uses binds to heap, and a to d are
  // allocated through uses. Moving heap or uses further down would make the later initializers
  // work on an object that does not exist yet.
  ExpressionHeap heap;
  Uses uses{heap};
  ExprInfoPtr a = uses.make("a", 3), b = uses.make("b", 4), c = uses.make("c", 5), d = uses.make("d", 6);

  // A count with whole, unique uses and nothing else; U({a}) prints as "S[] L{} U[a]".
  static RefCount U(OccurrenceUses u) { return RefCount(RC_Used{{}, {}, std::move(u)}); }
  // A count with one unique selection and no whole use; Sel(0, {a}) prints as "S[] L{0:S[]U[a]}
  // U[]".
  static RefCount Sel(int32_t field, OccurrenceUses unique) {
    return RefCount(RC_Used{{}, {SelectiveUse{field, {}, std::move(unique)}}, {}});
  }
};

TEST_F(RefCountTest, UnusedIsTheUnitOfEveryCombination) {
  // All four places of a count are filled here: a whole shared use, a shared and a unique use of
  // field 1, and a whole unique use. It prints as "S[a] L{1:S[b]U[c]} U[d]", so a combination that
  // drops or moves a single part is noticed.
  const RefCount used = RefCount(RC_Used{{a}, {SelectiveUse{1, {b}, {c}}}, {d}});
  for (auto combine : {alt_combine_ref_count, seqCombineRefCount, parCombineRefCount}) {
    EXPECT_EQ(uses.count(combine(RefCount(RC_Unused{}), used)), uses.count(used));
    EXPECT_EQ(uses.count(combine(used, RefCount(RC_Unused{}))), uses.count(used));
  }
}

TEST_F(RefCountTest, Combinations) {
  struct Case {
    const char* what;
    std::function<RefCount(RefCountTest&)> make;
    const char* expected;
  };
  // The expected texts fix the order within a list too. For example, joining the selections of
  // field 0 gives U[b,a], with the second count's use in front, while joining whole unique uses
  // gives U[a,b]. A change that merely reorders a list therefore fails here.
  const std::vector<Case> cases = {
      {"alternatives keep both unique uses", [](RefCountTest& t) { return alt_combine_ref_count(U({t.a}), U({t.b})); },
       "S[] L{} U[a,b]"},
      {"alternatives merge the selections of one field",
       [](RefCountTest& t) { return alt_combine_ref_count(Sel(0, {t.a}), Sel(0, {t.b})); }, "S[] L{0:S[]U[b,a]} U[]"},
      {"sequential: the first count's use stays unique",
       [](RefCountTest& t) { return seqCombineRefCount(U({t.a}), U({t.b})); }, "S[b] L{} U[a]"},
      {"sequential, exchanged", [](RefCountTest& t) { return seqCombineRefCount(U({t.b}), U({t.a})); },
       "S[a] L{} U[b]"},
      {"sequential, different fields stay unique",
       [](RefCountTest& t) { return seqCombineRefCount(Sel(0, {t.a}), Sel(1, {t.b})); },
       "S[] L{0:S[]U[a] 1:S[]U[b]} U[]"},
      {"sequential, the second count's selection of the same field is shared",
       [](RefCountTest& t) { return seqCombineRefCount(Sel(0, {t.a}), Sel(0, {t.b})); }, "S[] L{0:S[b]U[a]} U[]"},
      {"sequential, a whole use first makes the later selections shared in place",
       [](RefCountTest& t) { return seqCombineRefCount(U({t.a}), Sel(2, {t.b})); }, "S[] L{2:S[b]U[]} U[a]"},
      {"sequential, a whole use second moves it and its selections to the shared uses",
       [](RefCountTest& t) {
         // The second count holds both a whole use b and a selection c of field 1. Both end up
         // shared, the selection's use in front, which gives S[c,b]. The first count's selection
         // of field 0 keeps its unique use a.
         return seqCombineRefCount(Sel(0, {t.a}), RefCount(RC_Used{{}, {SelectiveUse{1, {}, {t.c}}}, {t.b}}));
       },
       "S[c,b] L{0:S[]U[a]} U[]"},
      {"parallel: a whole use shares everything",
       [](RefCountTest& t) { return parCombineRefCount(U({t.a}), Sel(1, {t.b})); }, "S[b,a] L{} U[]"},
      {"parallel, selections of different fields stay unique",
       [](RefCountTest& t) { return parCombineRefCount(Sel(0, {t.a}), Sel(1, {t.b})); },
       "S[] L{0:S[]U[a] 1:S[]U[b]} U[]"},
      {"parallel, the same field on both sides is shared",
       [](RefCountTest& t) { return parCombineRefCount(Sel(1, {t.a}), Sel(1, {t.b})); }, "S[] L{1:S[b,a]U[]} U[]"},
      {"a second whole use shares the first", [](RefCountTest& t) { return add_use_to_count(U({t.a}), t.b, -1); },
       "S[a,b] L{} U[]"},
      {"a whole use after a selection shares the selection",
       [](RefCountTest& t) { return add_use_to_count(Sel(0, {t.a}), t.b, -1); }, "S[a,b] L{} U[]"},
      {"a selection after a whole use shares the whole use",
       [](RefCountTest& t) { return add_use_to_count(U({t.a}), t.b, 0); }, "S[a] L{0:S[]U[b]} U[]"},
      {"a second selection of one field shares both",
       [](RefCountTest& t) { return add_use_to_count(Sel(3, {t.a}), t.b, 3); }, "S[] L{3:S[b,a]U[]} U[]"},
      {"a selection goes before the first greater field",
       [](RefCountTest& t) {
         // The selections are kept in ascending order of field number: 2 is put between -1 and 4.
         // Here -1 is the field number of an entry, whereas -1 as the last argument of
         // add_use_to_count, as in the cases above, records a use of the whole variable.
         return add_use_to_count(RefCount(RC_Used{{}, {SelectiveUse{-1, {}, {t.a}}, SelectiveUse{4, {}, {t.b}}}, {}}),
                                 t.c, 2);
       },
       "S[] L{-1:S[]U[a] 2:S[]U[c] 4:S[]U[b]} U[]"},
  };
  for (const Case& c : cases) EXPECT_EQ(uses.count(c.make(*this)), c.expected) << c.what;
}

TEST_F(RefCountTest, SelectionUsesAndSavedCounts) {
  EXPECT_EQ(uses.list(collect_selection_uses({}, {a})), "[a]");
  // Each selection puts its uses in front of what has been collected, the unique ones before the
  // shared ones. Starting from [d], field 0 gives [b,a,d] and field 1 then gives [c,b,a,d].
  EXPECT_EQ(uses.list(collect_selection_uses({SelectiveUse{0, {a}, {b}}, SelectiveUse{1, {c}, {}}}, {d})),
            "[c,b,a,d]");
  // The unique use b moves in front of the shared use a, and the selection itself stays under its
  // field number with no unique use left.
  EXPECT_EQ(uses.count(RefCount(RC_Used{{}, make_selections_shared({SelectiveUse{0, {a}, {b}}}), {}})),
            "S[] L{0:S[b,a]U[]} U[]");
  // The stack keeps its top at the back: b was saved last.
  auto [acc, rest] = alt_combine_ref_counts(2, U({a}), {U({d}), U({c}), U({b})});
  // Two counts are taken from the back of the stack, first b and then c, and each is joined after
  // what the accumulator holds: a, then a,b, then a,b,c. The count d lies deeper than the number
  // asked for and stays in the returned stack.
  EXPECT_EQ(uses.count(acc), "S[] L{} U[a,b,c]");
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(uses.count(rest[0]), "S[] L{} U[d]");
  // With zero counts to take, both the accumulator and the stack come back unchanged.
  auto [same, all] = alt_combine_ref_counts(0, U({a}), {U({b})});
  EXPECT_EQ(uses.count(same), "S[] L{} U[a]");
  EXPECT_EQ(all.size(), 1u);
}

TEST(RefMarkOccurrence, NumberPatternVarsKeepsTheUsedLastFirst) {
  BodyBuilder b;
  FreeVar x = b.var("x"), y = b.var("y"), z = b.var("z");
  x.fv_count = 1;
  y.fv_count = 0;
  z.fv_count = 2;
  // A variable with fv_count 0 gets no entry, but it still takes up a position. So z keeps
  // argument index 2 and x index 0, and the list runs from the last argument to the first.
  const std::vector<PatternVar> pvs = number_pattern_vars(std::vector<FreeVar>{x, y, z});
  ASSERT_EQ(pvs.size(), 2u);
  EXPECT_EQ(pvs[0].pvar_arg_index, 2);
  EXPECT_EQ(pvs[0].pvar_var.fv_name.id_name.str(), "z");
  EXPECT_EQ(pvs[1].pvar_arg_index, 0);
}

// A list handed on from an earlier alternative keeps what it holds; the
// pattern variables go after it.
TEST(RefMarkOccurrence, NumberPatternVarsIntoAppendsToTheList) {
  BodyBuilder b;
  FreeVar x = b.var("x"), y = b.var("y"), w = b.var("w");
  x.fv_count = 0;
  y.fv_count = 3;
  w.fv_count = 1;
  std::vector<PatternVar> into{PatternVar{w, 5}};
  // Only y is appended, because x has fv_count 0. The index of y is 1, its position among the
  // variables passed in; neither the entry already in the list nor the skipped x shifts it.
  number_pattern_vars_into(std::vector<FreeVar>{x, y}, into);
  ASSERT_EQ(into.size(), 2u);
  EXPECT_EQ(into[0].pvar_var.fv_name.id_name.str(), "w");
  EXPECT_EQ(into[0].pvar_arg_index, 5);
  EXPECT_EQ(into[1].pvar_var.fv_name.id_name.str(), "y");
  EXPECT_EQ(into[1].pvar_arg_index, 1);
}

TEST(RefMarkOccurrence, SaveMarkSaveMarkRestore) {
  BodyBuilder b;
  Uses uses(b.exprs);
  const FreeVar x = b.var("x");
  // The marking works on an occurrence record, so the cell must hold one before the first save.
  // The count lambda below also reads it with std::get, which throws when the cell holds another
  // kind of information.
  b.vars.writePtr(x.fv_info_ptr, fresh_occurrence());
  const std::vector<FreeVar> scope{x};
  const RefMarkScopes scopes{scope, nullptr};
  RefMarkState state;
  // Marks an expression that is nothing but one use of x. The -1 asks for the whole variable
  // rather than an element of it, and since no let is open, each call starts with an empty
  // LetVars.
  auto use = [&](const char* name) {
    LetVars lets;
    refMarkOfExpression(&scopes, -1, nullptr, b.expr(Var{BoundVar{x.fv_name, x.fv_info_ptr, uses.make(name, 3)}}),
                        b.vars, lets, state);
  };
  auto count = [&] { return uses.count(std::get<VI_Occurrence>(b.vars.readPtr(x.fv_info_ptr)).occurrence->occ_ref_count); };
  // The first save puts the unused count on the stack and starts a new one, in which u1 is
  // recorded. The second save puts the count of u1 on top and starts another for u2.
  save_and_reset_counts(&scopes, b.vars, state);
  use("u1");
  save_and_reset_counts(&scopes, b.vars, state);
  use("u2");
  // One restore takes back both saves, as the empty stack below shows. The current count of u2 is
  // combined as the first operand of seqCombineRefCount would be, so u2 stays unique and the saved
  // u1 becomes shared. The unused count saved at the bottom adds nothing.
  restore_seq_par_counts(&scopes, b.vars);
  EXPECT_EQ(count(), "S[u1] L{} U[u2]");
  EXPECT_TRUE(std::get<VI_Occurrence>(b.vars.readPtr(x.fv_info_ptr)).occurrence->occ_saved_counts.empty());

  const std::vector<LetBind> none;
  // An empty list of bindings has no variable that fails to observe, so the answer is true.
  EXPECT_TRUE(all_bindings_observing(none, b.vars));
}

// ---------------------------------------------------------------------------
// Marking of function bodies

// A function body over variables with types and uses with attribute
// numbers of their own; marks it and reports which uses were made
// non-unique and what was written.
class RefMarkFixture : public ::testing::Test {
 public:
  // The uses are labelled in the expression heap that belongs to this builder, so the builder has
  // to be declared first.
  BodyBuilder b;
  Uses uses{b.exprs};
  // The numbering starts above 0 and 1, for which fresh_coercions enters a fixed unique and a
  // fixed non-unique attribute. It is not set back between the cases of one test, so a later case
  // gets higher numbers.
  int32_t next_attr = 3;
  std::map<std::string, int32_t> attr_of;
  TypeDefInfos td_infos = TypeDefInfos(4);
  Substitution subst;
  Arena types;
  // One for all the markings of a test, as the typing of a module keeps
  // one for all its components.
  RefMarkState state;

  const Type* Int() { return types.make<Type>(TB{BasicType(BT_Int{})}); }
  const Type* Fun() { return types.make<Type>(TFun{AType{TA_Multi{}, Int()}, AType{TA_Multi{}, Int()}}); }

  // A variable whose inferred type is the given one (a function type when
  // none is given).
  FreeVar var(const char* name, const Type* type = nullptr, int32_t count = 1) {
    // The default function type matters for the results: it is not an observing type, so a strict
    // let of such a variable does not keep the uses in its right-hand side apart from those in the
    // body. Tests that need an observing variable pass Int().
    FreeVar v = b.var(name);
    v.fv_count = count;
    b.vars.writePtr(v.fv_info_ptr, VarInfo(VI_Type{AType{TA_Multi{}, type ? type : Fun()}, VITI_Empty{}}));
    return v;
  }
  // Gives the use an attribute number of its own, under which non_unique later looks it up by its
  // label. A label used twice between two clearings of attr_of would keep the later number only,
  // and the earlier use could no longer be reported.
  BoundVar bound(const FreeVar& v, const std::string& label) {
    attr_of[label] = next_attr;
    return BoundVar{v.fv_name, v.fv_info_ptr, uses.make(label, next_attr++)};
  }
  const Expression* use(const FreeVar& v, const std::string& label) { return b.expr(Var{bound(v, label)}); }
  const Expression* g(std::vector<const Expression*> args) { return b.app(b.function("g", 1), std::move(args)); }
  static Selection record_field(int32_t k) {
    RecordSelection r;
    r.field_number = k;
    return Selection(r);
  }
  static Selection array_element(const Expression* index) {
    ArraySelection a;
    a.index = index;
    return Selection(a);
  }
  const Expression* match(const Expression* e) {
    MatchExpr m;
    m.expr = e;
    return b.expr(m);
  }
  // The element number is what a use of the variable underneath is recorded under. Elements 0 and
  // 1 of one variable can therefore both stay unique, while element 0 taken twice is shared.
  const Expression* select(const Expression* e, int32_t k) {
    return b.expr(TupleSelect{DefinedSymbol{b.ident("_tuple3"), 3, 0}, k, e});
  }

  // The tables have one entry for each attribute number given out so far, so this must run after
  // the body has been built. With uses numbered 3 and 4, next_attr is 5 and the entries are 0 to
  // 4; a use made afterwards would index past the end.
  Coercions fresh_coercions() {
    Coercions c;
    c.coer_demanded.assign(static_cast<size_t>(next_attr), CoercionTree(CT_Empty{}));
    c.coer_offered.assign(static_cast<size_t>(next_attr), CoercionTree(CT_Empty{}));
    c.coer_offered[1] = CoercionTree(CT_NonUnique{});
    c.coer_demanded[0] = CoercionTree(CT_Unique{});
    return c;
  }

  // The locals must name the let and pattern variables of the body, because mark saves and
  // rewrites the cells of the arguments and of these variables alone. The position supplies the
  // file, line and function name printed in the error messages.
  FunDef function(const char* name, std::vector<FreeVar> args, const Expression* rhs,
                  std::vector<FreeVar> locals = {}, int32_t line = 12) {
    FunDef def = b.transformed_function(name, std::move(args), rhs);
    def.fun_info.fi_local_vars = std::move(locals);
    def.fun_pos = Position(b.arena, FunPos{b.arena.name("m.ovi"), line, def.fun_symb.id_name});
    return def;
  }

  // The labels of the uses made non-unique, in label order.
  std::string non_unique(const Coercions& c) const {
    std::string s;
    // The map is sorted by its text keys, so the labels come out alphabetically whatever the order
    // of the uses in the body; "z10" would come before "z2".
    for (const auto& [label, n] : attr_of)
      if (isNonUniqueCoercionAt(c.coer_offered, n)) s += (s.empty() ? "" : " ") + label;
    return s;
  }

  struct Marked {
    std::string non_unique;
    std::string errors;
    bool ok = true;
  };
  // Marks the functions twice, from the same cells: with the liveness of
  // their variables, and as a function of few variables is marked, without
  // it. The two must agree; the second is the result.
  Marked mark(const std::vector<FunDef>& defs, const std::vector<int32_t>& unique_labels_attrs = {}) {
    // Marking replaces the type in a variable's cell by an occurrence. The typed contents are
    // copied here so that the second marking starts from the same cells as the first.
    std::vector<std::pair<VarInfoPtr, VarInfo>> cells;
    for (const FunDef& def : defs) {
      for (const FreeVar& v : std::get<TransformedBody>(def.fun_body).tb_args)
        cells.emplace_back(v.fv_info_ptr, b.vars.readPtr(v.fv_info_ptr));
      for (const FreeVar& v : def.fun_info.fi_local_vars) cells.emplace_back(v.fv_info_ptr, b.vars.readPtr(v.fv_info_ptr));
    }
    auto mark_once = [&](size_t without_liveness_up_to) {
      for (const auto& [p, info] : cells) b.vars.writePtr(p, info);
      // The threshold chooses the way of marking by the number of a function's variables. With 0,
      // a function that has variables is marked with liveness; with the greatest size_t, no
      // function is.
      state.marked_without_liveness_up_to = without_liveness_up_to;
      // Each run gets new coercions, since making an attribute non-unique changes the store; with
      // a shared one, the second run would report what the first had already done. The demanded
      // unique attributes have to be entered before the marking, which tests its shared uses
      // against them.
      Coercions c = fresh_coercions();
      for (int32_t n : unique_labels_attrs) makeUnique(n, c);
      ErrorAdmin error = test::memory_error_admin();
      std::vector<int32_t> members;
      // The members of the component are given as indices into defs, so here the component
      // consists of all the functions passed in.
      for (size_t i = 0; i < defs.size(); ++i) members.push_back(static_cast<int32_t>(i));
      refmark_component(members, defs, c, subst, td_infos, b.vars, b.exprs, error, state);
      return Marked{non_unique(c), test::written(error), error.ea_ok};
    };
    const Marked with_liveness = mark_once(0);
    // This run comes last, so the variable cells that count_of reads afterwards are the ones left
    // by the marking without liveness.
    const Marked without = mark_once(std::numeric_limits<size_t>::max());
    EXPECT_EQ(with_liveness.non_unique, without.non_unique);
    EXPECT_EQ(with_liveness.errors, without.errors);
    EXPECT_EQ(with_liveness.ok, without.ok);
    return without;
  }
  // Works after a marking only: before it the cell holds a type, and std::get would throw. Unless
  // marked_variables_keep_occurrences is set, it gives "-" even for a variable that was used.
  std::string count_of(const FreeVar& v) {
    return uses.count(std::get<VI_Occurrence>(b.vars.readPtr(v.fv_info_ptr)).occurrence->occ_ref_count);
  }
};

TEST_F(RefMarkFixture, ApplicationsAndSelections) {
  struct Case {
    const char* what;
    std::function<const Expression*(RefMarkFixture&, const FreeVar&)> body;
    const char* shared;
  };
  // The arguments of an application count as used together, and a whole use overlaps each element.
  // The order still matters: a whole use after a selection shares both, while a selection after a
  // whole use shares the whole use x1 and leaves the selection x2 unique, as add_use_to_count does
  // in the combinations above.
  const std::vector<Case> cases = {
      {"used once", [](RefMarkFixture& t, const FreeVar& x) { return t.g({t.use(x, "x1")}); }, ""},
      {"used twice in an application",
       [](RefMarkFixture& t, const FreeVar& x) { return t.g({t.use(x, "x1"), t.use(x, "x2")}); }, "x1 x2"},
      {"used twice through @",
       [](RefMarkFixture& t, const FreeVar& x) {
         return t.b.expr(ExprApp{t.use(x, "x1"), ExprArgs(t.b.arena, {t.use(x, "x2")})});
       },
       "x1 x2"},
      {"two different tuple elements",
       [](RefMarkFixture& t, const FreeVar& x) {
         return t.g({t.select(t.use(x, "x1"), 0), t.select(t.use(x, "x2"), 1)});
       },
       ""},
      {"one tuple element twice",
       [](RefMarkFixture& t, const FreeVar& x) {
         return t.g({t.select(t.use(x, "x1"), 0), t.select(t.use(x, "x2"), 0)});
       },
       "x1 x2"},
      {"a whole use after a selection",
       [](RefMarkFixture& t, const FreeVar& x) { return t.g({t.select(t.use(x, "x1"), 0), t.use(x, "x2")}); },
       "x1 x2"},
      {"a selection after a whole use",
       [](RefMarkFixture& t, const FreeVar& x) { return t.g({t.use(x, "x1"), t.select(t.use(x, "x2"), 0)}); },
       "x1"},
      {"a record selection",
       [](RefMarkFixture& t, const FreeVar& x) {
         auto field = [&](const std::string& l, int32_t k) {
           return t.b.expr(ExprSelection{SelectionKind::NormalSelector, t.use(x, l),
                                         {record_field(k)}});
         };
         return t.g({field("x1", 0), field("x2", 2)});
       },
       ""},
      {"an array selection uses the whole variable, its index nothing",
       [](RefMarkFixture& t, const FreeVar& x) {
         // The index also uses x, under the label x9. It has an attribute number like the others,
         // so its absence from the expected "x1 x2" shows that the index of a selection is not
         // counted. In the update of the next case the index is counted.
         const Expression* sel = t.b.expr(ExprSelection{
             SelectionKind::NormalSelector, t.use(x, "x1"), {array_element(t.use(x, "x9"))}});
         return t.g({sel, t.use(x, "x2")});
       },
       "x1 x2"},
      {"an update counts its index and value",
       [](RefMarkFixture& t, const FreeVar& x) {
         return t.b.expr(Update{t.use(x, "x1"), {array_element(t.use(x, "x2"))}, t.b.integer(1)});
       },
       "x1 x2"},
      {"a match passes the selection on",
       [](RefMarkFixture& t, const FreeVar& x) {
         // If the match were taken as a use of the whole variable, x1 would overlap element 1
         // taken through x2 and be reported. Passing element 0 on to x1 keeps the two apart.
         return t.g({t.select(t.match(t.use(x, "x1")), 0), t.select(t.use(x, "x2"), 1)});
       },
       ""},
  };
  for (const Case& c : cases) {
    // The cases use the same labels again, so those of the case before are forgotten; otherwise a
    // label that this body does not use would be looked up under its old number.
    attr_of.clear();
    const FreeVar x = var("x");
    const std::vector<FunDef> defs{function("f", {x}, c.body(*this, x))};
    const Marked m = mark(defs);
    EXPECT_EQ(m.non_unique, c.shared) << c.what;
    EXPECT_EQ(m.errors, "") << c.what;
  }
}

TEST_F(RefMarkFixture, RecordUpdateUsesTheKeptFields) {
  const FreeVar r = var("r");
  RecordUpdate u;
  // This use of the whole record does not appear in the expected count. If it were counted, it
  // would overlap the kept fields q0 and q2 and show up in the text.
  u.expr = use(r, "r0");
  std::vector<FieldUpdate> fields;
  // Fields 0 and 2 are kept and carry a NoBind with an occurrence pointer of their own. Field 1
  // gets a new value and therefore uses nothing of the old record.
  for (const Expression* value : {b.expr(NoBind{bound(r, "q0").var_expr_ptr}), b.integer(7),
                                  b.expr(NoBind{bound(r, "q2").var_expr_ptr})}) {
    FieldUpdate field;
    field.bind_src = value;
    fields.push_back(field);
  }
  u.fields = FieldUpdates(b.arena, fields);
  const Expression* update = b.expr(u);
  const std::vector<FunDef> defs{function("f", {r}, update)};
  // Without this the cell of r holds a fresh occurrence after the marking, and the count below
  // would read "-". It must be set before mark is called.
  state.marked_variables_keep_occurrences = true;
  EXPECT_EQ(mark(defs).non_unique, "");
  EXPECT_EQ(count_of(r), "S[] L{0:S[]U[q0] 2:S[]U[q2]} U[]");
}

// Once a function is marked, what was shared is told, and the cells of its
// arguments and local variables hold a fresh occurrence: nothing of their
// counts, lists of uses or bindings is kept. See Note [What a marked
// function's variables keep].
TEST_F(RefMarkFixture, AMarkedFunctionsVariablesKeepNoOccurrence) {
  const FreeVar x = var("x");
  const FreeVar y = var("y");
  const FreeVar z = var("z");
  const Expression* body =
      b.let({}, {b.bind(z, g({use(x, "x1"), use(y, "y1")}))}, g({use(z, "z1"), use(z, "z2"), use(x, "x2")}));
  const std::vector<FunDef> defs{function("f", {x, y}, body, {z})};
  // The two uses of z share each other. The binding of z is reached once, but its x1 stands beside
  // x2 in the body, so these are shared as well. The use y1 has no second use beside it and stays
  // unique.
  EXPECT_EQ(mark(defs).non_unique, "x1 x2 z1 z2");
  for (const FreeVar& v : {x, y, z}) {
    const auto* cell = std::get_if<VI_Occurrence>(&b.vars.readPtr(v.fv_info_ptr));
    ASSERT_NE(cell, nullptr) << v.fv_name.id_name.view();
    EXPECT_EQ(count_of(v), "-") << v.fv_name.id_name.view();
    EXPECT_TRUE(std::holds_alternative<OB_Empty>(cell->occurrence->occ_bind)) << v.fv_name.id_name.view();
  }
}

// The cells of a marked function's variables hand their boxes on to the
// variables of the next function (see Note [Occurrence boxes handed on
// between functions] in refmark.cpp): the next function's variables start
// from fresh occurrences all the same, whatever counts and bindings the
// first left, in either order of the two.
TEST_F(RefMarkFixture, TheNextFunctionsVariablesStartFresh) {
  const FreeVar x = var("x");
  const FreeVar y = var("y");
  const FreeVar z = var("z");
  const Expression* first =
      b.let({}, {b.bind(z, g({use(x, "x1"), use(y, "y1")}))}, g({use(z, "z1"), use(z, "z2"), use(x, "x2")}));
  const FreeVar u = var("u");
  const FreeVar v = var("v");
  const FreeVar w = var("w");
  const Expression* next = b.let({}, {b.bind(w, g({use(u, "u1")}))}, g({use(w, "w1"), use(v, "v1")}));
  const FunDef f = function("f", {x, y}, first, {z});
  const FunDef h = function("h", {u, v}, next, {w});
  const std::vector<FreeVar> all{x, y, z, u, v, w};
  std::vector<VarInfo> typed;
  // The cells hold types now and occurrences after the first call of mark. Since mark copies
  // whatever it finds on entry, the types must be written back before each order is tried.
  for (const FreeVar& var : all) typed.push_back(b.vars.readPtr(var.fv_info_ptr));
  for (const std::vector<FunDef>& order : {std::vector<FunDef>{f, h}, std::vector<FunDef>{h, f}}) {
    for (size_t i = 0; i < all.size(); ++i) b.vars.writePtr(all[i].fv_info_ptr, typed[i]);
    // The shared uses are all those of f. Each variable of h is used once, so a label u1, v1 or w1
    // in the result would come from counts or bindings left by f.
    EXPECT_EQ(mark(order).non_unique, "x1 x2 z1 z2") << order.front().fun_symb.id_name.view();
    for (const FreeVar& var : all) EXPECT_EQ(count_of(var), "-") << var.fv_name.id_name.view();
  }
}

// A body of f x y (with the local variables it makes) and the variables
// its marking must find shared.
struct MarkedBody {
  const char* what;
  // The function is given x and y and enters the variables it creates in its last parameter, from
  // where they reach the function definition.
  std::function<const Expression*(RefMarkFixture&, const FreeVar&, const FreeVar&, std::vector<FreeVar>&)> body;
  const char* shared;
};

// f x y (y an Int) with the body of c, and the local variables it makes.
struct MarkedFunction {
  FreeVar x, y;
  std::vector<FreeVar> locals;
  const Expression* body = nullptr;
  std::vector<FunDef> defs;
};

// The order of the steps matters. The old labels go before the body creates new ones, and the body
// must be built before the definition is made, because building it fills in the locals that the
// definition takes over.
MarkedFunction marked_function(RefMarkFixture& t, const MarkedBody& c) {
  t.attr_of.clear();
  MarkedFunction m{t.var("x"), t.var("y", t.Int()), {}, nullptr, {}};
  m.body = c.body(t, m.x, m.y, m.locals);
  m.defs = {t.function("f", {m.x, m.y}, m.body, m.locals)};
  return m;
}

TEST_F(RefMarkFixture, Cases) {
  using Case = MarkedBody;
  // The counts of different alternatives are joined as alternatives, since one of them runs. A
  // scrutinee comes before its alternatives, and what happens to its uses depends on whether an
  // alternative keeps a part of it through a pattern variable.
  const std::vector<Case> cases = {
      {"once in each of two alternatives",
       [](RefMarkFixture& t, const FreeVar& x, const FreeVar& y, std::vector<FreeVar>&) {
         return t.b.int_case(t.use(y, "y0"), {t.b.alt(BasicValue(BVInt{0}), t.g({t.use(x, "x1")})),
                                             t.b.alt(BasicValue(BVInt{1}), t.g({t.use(x, "x2")}))});
       },
       ""},
      {"in an alternative and in the default",
       [](RefMarkFixture& t, const FreeVar& x, const FreeVar& y, std::vector<FreeVar>&) {
         return t.b.int_case(t.use(y, "y0"), {t.b.alt(BasicValue(BVInt{0}), t.g({t.use(x, "x1")}))},
                             Optional<const Expression*>(t.g({t.use(x, "x2")})));
       },
       ""},
      {"in the scrutinee and in an alternative that keeps nothing of it",
       [](RefMarkFixture& t, const FreeVar& x, const FreeVar&, std::vector<FreeVar>&) {
         // The pattern binds nothing, so the value of the scrutinee is finished with when x2 is
         // reached. The alternative's count goes first in the sequential combination: x1 becomes
         // shared and x2 stays unique.
         return t.b.int_case(t.g({t.use(x, "x1")}), {t.b.alt(BasicValue(BVInt{0}), t.g({t.use(x, "x2")}))});
       },
       "x1"},
      {"in the scrutinee and in an alternative that uses a pattern variable",
       [](RefMarkFixture& t, const FreeVar& x, const FreeVar&, std::vector<FreeVar>& locals) {
         const FreeVar a = t.var("a");
         locals = {a};
         // Here a1 keeps a part of the scrutinee's value alive beside x2. The uses are combined as
         // parallel ones, and both x1 and x2 become shared.
         return t.b.algebraic_case(t.g({t.use(x, "x1")}),
                                   {t.b.alt(t.b.cons("C", 1), {a}, t.g({t.use(a, "a1"), t.use(x, "x2")}))});
       },
       "x1 x2"},
      {"a case on x whose alternative uses x and a part of it",
       [](RefMarkFixture& t, const FreeVar& x, const FreeVar&, std::vector<FreeVar>& locals) {
         const FreeVar a = t.var("a");
         locals = {a};
         // The scrutinee is x itself, so a is a part of x. Using x whole beside that part shares
         // the part, which gives a1, while x0 and x1 stay unique. With the application g as the
         // scrutinee, as in the case before, x1 and x2 are shared instead.
         return t.b.algebraic_case(t.use(x, "x0"),
                                   {t.b.alt(t.b.cons("C", 1), {a}, t.g({t.use(x, "x1"), t.use(a, "a1")}))});
       },
       "a1"},
      {"the same, the part used first",
       [](RefMarkFixture& t, const FreeVar& x, const FreeVar&, std::vector<FreeVar>& locals) {
         const FreeVar a = t.var("a");
         locals = {a};
         return t.b.algebraic_case(t.use(x, "x0"),
                                   {t.b.alt(t.b.cons("C", 1), {a}, t.g({t.use(a, "a1"), t.use(x, "x1")}))});
       },
       "a1"},
      {"a case on x whose alternative uses only a part",
       [](RefMarkFixture& t, const FreeVar& x, const FreeVar&, std::vector<FreeVar>& locals) {
         const FreeVar a = t.var("a");
         locals = {a};
         return t.b.algebraic_case(t.use(x, "x0"), {t.b.alt(t.b.cons("C", 1), {a}, t.g({t.use(a, "a1")}))});
       },
       ""},
      {"a case on x used after the case",
       [](RefMarkFixture& t, const FreeVar& x, const FreeVar&, std::vector<FreeVar>& locals) {
         const FreeVar a = t.var("a");
         locals = {a};
         // The use x1 is another argument of the same application, so it stands beside the whole
         // case. It is combined with the scrutinee x0, and both become shared.
         return t.g({t.b.algebraic_case(t.use(x, "x0"), {t.b.alt(t.b.cons("C", 1), {a}, t.g({t.use(a, "a1")}))}),
                     t.use(x, "x1")});
       },
       "x0 x1"},
      // A scrutinee that is a variable in scope, not an open let variable
      // and lending no pattern variables, is inspected in place (see Note
      // [A scrutinee variable that lends nothing inspected in place]); the
      // others are marked as any scrutinee is.
      {"a variable scrutinee used again in an alternative that keeps nothing of it",
       [](RefMarkFixture& t, const FreeVar& x, const FreeVar& y, std::vector<FreeVar>&) {
         // The default shares x2 and x3 with each other. The scrutinee x0 is shared because uses
         // of x follow it. In the first alternative x1 is used once and stays unique, since uses
         // in different alternatives do not meet; y1 and y2 stay unique for the same reason.
         return t.b.int_case(t.use(x, "x0"), {t.b.alt(BasicValue(BVInt{0}), t.g({t.use(x, "x1"), t.use(y, "y1")})),
                                              t.b.alt(BasicValue(BVInt{1}), t.use(y, "y2"))},
                             Optional<const Expression*>(t.g({t.use(x, "x2"), t.use(x, "x3")})));
       },
       "x0 x2 x3"},
      {"a variable scrutinee used again in a dynamic alternative that keeps its part",
       [](RefMarkFixture& t, const FreeVar& x, const FreeVar&, std::vector<FreeVar>& locals) {
         const FreeVar v = t.var("v");
         locals = {v};
         DynamicPattern p;
         p.dp_var = v;
         p.dp_rhs = t.g({t.use(v, "v1"), t.use(x, "x1")});
         // The variable bound by a dynamic pattern keeps a part of x alive as a constructor's
         // variable does, but the result differs from that of the algebraic case on x: x0 and x1
         // become shared, and v1 does not.
         return t.b.expr(t.b.case_of(t.use(x, "x0"), DynamicPatterns{{p}}));
       },
       "x0 x1"},
      {"a lazy let variable as the scrutinee reaches its binding in each alternative",
       [](RefMarkFixture& t, const FreeVar& x, const FreeVar&, std::vector<FreeVar>& locals) {
         const FreeVar z = t.var("z");
         locals = {z};
         // The scrutinee z0 leads to the binding of z and so to x1. In the first alternative x2
         // comes after x1, which shares x1; in the second, z1 comes after z0, which shares z0. The
         // later uses x2 and z1 stay unique.
         return t.b.let({}, {t.b.bind(z, t.g({t.use(x, "x1")}))},
                        t.b.int_case(t.use(z, "z0"), {t.b.alt(BasicValue(BVInt{0}), t.use(x, "x2")),
                                                      t.b.alt(BasicValue(BVInt{1}), t.use(z, "z1"))}));
       },
       "x1 z0"},
      {"a matched variable as the scrutinee of an inner case uses its parts",
       [](RefMarkFixture& t, const FreeVar& x, const FreeVar&, std::vector<FreeVar>& locals) {
         const FreeVar a = t.var("a");
         locals = {a};
         const Expression* inner =
             t.b.int_case(t.use(x, "x1"), {t.b.alt(BasicValue(BVInt{0}), t.g({t.use(a, "a1"), t.use(x, "x2")}))});
         // The inner scrutinee x1 comes before x2 and is shared. The part a1 is used where x is
         // also used whole, so it is shared too. Neither x0 nor the last use x2 is reported.
         return t.b.algebraic_case(t.use(x, "x0"), {t.b.alt(t.b.cons("C", 1), {a}, inner)});
       },
       "a1 x1"},
      {"the element selected of a case reaches its alternatives' variables",
       [](RefMarkFixture& t, const FreeVar& x, const FreeVar& y, std::vector<FreeVar>&) {
         // Element 0 asked of the case is passed to x1 inside its alternative, where it is counted
         // as a selection of element 0. It does not overlap element 1 taken through x2, so neither
         // use is shared.
         return t.g({t.select(t.b.int_case(t.use(y, "y0"), {t.b.alt(BasicValue(BVInt{0}), t.use(x, "x1"))}), 0),
                     t.select(t.use(x, "x2"), 1)});
       },
       ""},
  };
  for (const Case& c : cases) EXPECT_EQ(mark(marked_function(*this, c).defs).non_unique, c.shared) << c.what;
}

TEST_F(RefMarkFixture, Lets) {
  struct Case {
    const char* what;
    std::function<const Expression*(RefMarkFixture&, const FreeVar&, std::vector<FreeVar>&)> body;
    const char* shared;
  };
  // A lazy binding is counted when its variable is reached, a strict one before the body. The
  // labels inside a right-hand side show whether it was reached, and how its uses were combined
  // with those of the body.
  const std::vector<Case> cases = {
      {"a lazy binding never used adds nothing",
       [](RefMarkFixture& t, const FreeVar& x, std::vector<FreeVar>& locals) {
         const FreeVar y = t.var("y");
         locals = {y};
         // No use reaches y, so x1 is never counted. If the right-hand side were marked
         // regardless, x1 and x2 would both be reported.
         return t.b.let({}, {t.b.bind(y, t.g({t.use(x, "x1")}))}, t.g({t.use(x, "x2")}));
       },
       ""},
      {"a lazy binding used twice adds its uses once",
       [](RefMarkFixture& t, const FreeVar& x, std::vector<FreeVar>& locals) {
         const FreeVar y = t.var("y");
         locals = {y};
         // The variable y is shared by its two uses, but its value is computed once. Counting the
         // binding a second time would bring in x1 twice and report it as well.
         return t.b.let({}, {t.b.bind(y, t.g({t.use(x, "x1")}))}, t.g({t.use(y, "y1"), t.use(y, "y2")}));
       },
       "y1 y2"},
      {"a lazy binding used beside its own variable",
       [](RefMarkFixture& t, const FreeVar& x, std::vector<FreeVar>& locals) {
         const FreeVar y = t.var("y");
         locals = {y};
         return t.b.let({}, {t.b.bind(y, t.g({t.use(x, "x1")}))}, t.g({t.use(y, "y1"), t.use(x, "x2")}));
       },
       "x1 x2"},
      {"a binding that uses another reaches both",
       [](RefMarkFixture& t, const FreeVar& x, std::vector<FreeVar>& locals) {
         const FreeVar y = t.var("y"), z = t.var("z");
         locals = {y, z};
         // The use y1 leads to the binding of y, whose z1 leads to that of z and so to x1. There
         // x1 meets x2 of the body and both are shared; y1 and z1 are single uses and stay unique.
         return t.b.let({}, {t.b.bind(y, t.g({t.use(z, "z1")})), t.b.bind(z, t.g({t.use(x, "x1")}))},
                        t.g({t.use(y, "y1"), t.use(x, "x2")}));
       },
       "x1 x2"},
      {"a lazy binding used in both alternatives of a case",
       [](RefMarkFixture& t, const FreeVar& x, std::vector<FreeVar>& locals) {
         const FreeVar y = t.var("y");
         locals = {y};
         // Both alternatives reach the binding, so x1 is counted in each. One alternative runs,
         // and the combination must not take the same occurrence in two alternatives for two uses.
         return t.b.let({}, {t.b.bind(y, t.g({t.use(x, "x1")}))},
                        t.b.int_case(t.b.integer(0), {t.b.alt(BasicValue(BVInt{0}), t.use(y, "y1")),
                                                      t.b.alt(BasicValue(BVInt{1}), t.use(y, "y2"))}));
       },
       ""},
      {"a strict let of an observing variable before a use in the body",
       [](RefMarkFixture& t, const FreeVar& x, std::vector<FreeVar>& locals) {
         const FreeVar n = t.var("n", t.Int());
         locals = {n};
         // An Int keeps nothing of x, so the use x1 is over before the body begins. The two are
         // combined sequentially: x1 becomes shared and x2 may stay unique.
         return t.b.let({t.b.bind(n, t.g({t.use(x, "x1")}))}, {}, t.g({t.use(n, "n1"), t.use(x, "x2")}));
       },
       "x1"},
      {"a strict let of a variable that is not observing",
       [](RefMarkFixture& t, const FreeVar& x, std::vector<FreeVar>& locals) {
         const FreeVar n = t.var("n");
         locals = {n};
         // A variable with a function type may still hold x when the body runs. The uses x1 and x2
         // are therefore taken as standing side by side, and both are shared.
         return t.b.let({t.b.bind(n, t.g({t.use(x, "x1")}))}, {}, t.g({t.use(n, "n1"), t.use(x, "x2")}));
       },
       "x1 x2"},
  };
  for (const Case& c : cases) {
    attr_of.clear();
    const FreeVar x = var("x");
    std::vector<FreeVar> locals;
    const Expression* body = c.body(*this, x, locals);
    const std::vector<FunDef> defs{function("f", {x}, body, locals)};
    EXPECT_EQ(mark(defs).non_unique, c.shared) << c.what;
  }
}

// A case leaves out of its saves and restores the variables of its scopes
// that it cannot touch, and a lazy binding that closes nothing keeps those
// occurring in it; the marking must come out as the one that saves every
// variable in scope, which the test runs beside it.
// A case on x whose alternative binds a part of x and uses it and x in a
// nested case: x's record holds the matched pattern variable meanwhile.
MarkedBody part_of_x_in_a_case_on_x() {
  // Shared by two tests, one of which marks it in several rounds. The case on y between the match
  // on x and the uses must not hide that a is a part of x: the result is a1, as for the same uses
  // without the inner case.
  return {"a part of x and x itself used in a case inside the alternative on x",
          [](RefMarkFixture& t, const FreeVar& x, const FreeVar& y, std::vector<FreeVar>& locals) {
            const FreeVar a = t.var("a");
            locals = {a};
            return t.b.algebraic_case(
                t.use(x, "x0"), {t.b.alt(t.b.cons("C", 1), {a},
                                         t.b.int_case(t.use(y, "y0"), {t.b.alt(BasicValue(BVInt{0}),
                                                                               t.g({t.use(a, "a1"), t.use(x, "x1")}))}))});
          },
          "a1"};
}

TEST_F(RefMarkFixture, LeavingOutWhatACaseCannotTouchChangesNoResult) {
  using Case = MarkedBody;
  const std::vector<Case> cases = {
      {"a variable used in a nested case and after the outer one",
       [](RefMarkFixture& t, const FreeVar& x, const FreeVar& y, std::vector<FreeVar>&) {
         // The scrutinee y0 is followed by y1 in the nested case, so y0 becomes shared and the
         // later y1 stays unique. The use x1 lies two cases deep, yet it must still meet x2 in the
         // other argument.
         return t.g({t.b.int_case(t.use(y, "y0"), {t.b.alt(BasicValue(BVInt{0}),
                                                           t.b.int_case(t.use(y, "y1"),
                                                                        {t.b.alt(BasicValue(BVInt{1}), t.use(x, "x1"))}))}),
                     t.use(x, "x2")});
       },
       "x1 x2 y0"},
      {"a let variable whose binding uses x, reached twice in a nested case",
       [](RefMarkFixture& t, const FreeVar& x, const FreeVar& y, std::vector<FreeVar>& locals) {
         const FreeVar z = t.var("z");
         locals = {z};
         return t.b.let({}, {t.b.bind(z, t.g({t.use(x, "x1")}))},
                        t.b.int_case(t.use(y, "y0"),
                                     {t.b.alt(BasicValue(BVInt{0}),
                                              t.b.int_case(t.use(y, "y1"), {t.b.alt(BasicValue(BVInt{1}),
                                                                                    t.g({t.use(z, "z1"), t.use(z, "z2"),
                                                                                         t.use(x, "x2")}))}))}));
       },
       "x1 x2 y0 z1 z2"},
      part_of_x_in_a_case_on_x(),
      {"a chain of cases on the parts, as a list pattern makes, using the first part at its end",
       [](RefMarkFixture& t, const FreeVar& x, const FreeVar&, std::vector<FreeVar>& locals) {
         const FreeVar a = t.var("a"), r = t.var("r"), b2 = t.var("b"), s2 = t.var("s");
         locals = {a, r, b2, s2};
         // The uses a1 and a2 stand in one alternative and share each other. The use a3 is in the
         // default of the inner case and x1 in that of the outer one, so neither meets another use
         // of its variable, and both stay unique.
         const Expression* inner = t.b.algebraic_case(
             t.use(r, "r0"), {t.b.alt(t.b.cons("C", 2), {b2, s2}, t.g({t.use(a, "a1"), t.use(a, "a2"), t.use(s2, "s1")}))},
             Optional<const Expression*>(t.use(a, "a3")));
         return t.b.algebraic_case(t.use(x, "x0"), {t.b.alt(t.b.cons("C", 2), {a, r}, inner)},
                                   Optional<const Expression*>(t.use(x, "x1")));
       },
       "a1 a2"},
      {"a chain of lazy bindings, each a selection of the one before",
       [](RefMarkFixture& t, const FreeVar& x, const FreeVar&, std::vector<FreeVar>& locals) {
         const FreeVar p = t.var("p"), q = t.var("q"), r = t.var("r");
         locals = {p, q, r};
         // From r1 the marking reaches q1, which takes an element of q, and the whole use q2
         // overlaps it, so both are shared. By way of p the chain ends at x1, which meets x2. The
         // use p1 is counted once, although q is reached both through r and directly.
         return t.b.let({}, {t.b.bind(p, t.use(x, "x1")), t.b.bind(q, t.select(t.use(p, "p1"), 1)),
                             t.b.bind(r, t.select(t.use(q, "q1"), 1))},
                        t.g({t.use(r, "r1"), t.use(q, "q2"), t.use(x, "x2")}));
       },
       "q1 q2 x1 x2"},
  };
  for (const Case& c : cases) {
    const auto [x, y, locals, body, defs] = marked_function(*this, c);
    std::vector<FreeVar> all{x, y};
    all.insert(all.end(), locals.begin(), locals.end());
    std::vector<VarInfo> typed;
    // Taken before the cells are overwritten below. The check for an observing type needs these
    // types, and so does the later call of mark.
    for (const FreeVar& v : all) typed.push_back(b.vars.readPtr(v.fv_info_ptr));

    // Every variable in scope saved at every case: the marking without the
    // liveness of the variables.
    Coercions everything = fresh_coercions();
    ErrorAdmin error = test::memory_error_admin();
    for (const FreeVar& v : all) {
      // The type must be read from the cell before the next line replaces it by an occurrence;
      // afterwards whether the variable observes can no longer be derived from it.
      const bool observing = has_observing_base_type(b.vars.readPtr(v.fv_info_ptr), td_infos, subst);
      b.vars.writePtr(v.fv_info_ptr, observing ? fresh_observing_occurrence() : fresh_occurrence());
    }
    const std::vector<FreeVar> args{x, y};
    const RefMarkScopes scopes{args, nullptr};
    fullRefMark(&scopes, -1, nullptr, body, b.vars, state);
    // Making the attributes non-unique is a separate step after the counting. The shared whole
    // uses and the shared selections of each variable are passed on, its unique uses are left
    // alone, and a variable with an unused count has nothing to change.
    for (const FreeVar& v : all)
      if (const auto* u = std::get_if<RC_Used>(&std::get<VI_Occurrence>(b.vars.readPtr(v.fv_info_ptr)).occurrence->occ_ref_count)) {
        make_shared_uses_non_unique(v, u->rc_shared_uses, everything, b.exprs, error);
        make_shared_selections_non_unique(v, u->rc_selections, everything, b.exprs, error);
      }
    EXPECT_EQ(non_unique(everything), c.shared) << c.what;

    for (size_t i = 0; i < all.size(); ++i) b.vars.writePtr(all[i].fv_info_ptr, typed[i]);
    // Since mark itself runs with and without liveness and compares the two, each body is marked
    // three times in all, and the three results must agree.
    EXPECT_EQ(mark(defs).non_unique, c.shared) << c.what;
  }
}

// Each strict let asks whether its own variables observe, among the
// function's several local variables: an observing one keeps the use in
// its right-hand side apart from the unique use in the body after it, one
// that is not observing shares them.
TEST_F(RefMarkFixture, StrictLetsAmongSeveralLocalsAskOfTheirOwnVariables) {
  const FreeVar x = var("x"), z = var("z");
  const FreeVar y = var("y"), n = var("n", Int()), m = var("m");
  const Expression* inner = b.let({b.bind(m, g({use(z, "z1")}))}, {},
                                  g({use(n, "n1"), use(m, "m1"), use(x, "x2"), use(z, "z2")}));
  // The outer let binds n, an Int, so x1 is finished before x2: x1 is shared and x2 stays unique.
  // The inner let binds m, a function, which may keep z, so both z1 and z2 are shared. The locals
  // are listed as y, m, n, and an answer taken from the wrong one of them would change the result.
  const Expression* body = b.let({b.bind(n, g({use(x, "x1")}))}, {}, inner);
  const std::vector<FunDef> defs{function("f", {x, z}, body, {y, m, n})};
  EXPECT_EQ(mark(defs).non_unique, "x1 z1 z2");
}

// The tables of a function's liveness are kept from one function to the
// next, and let go of after a very long one.
TEST_F(RefMarkFixture, AFunctionMarkedAfterAVeryLongOneIsMarkedAsAnyOther) {
  const FreeVar z = var("z");
  std::vector<const Expression*> uses_of_z;
  for (int i = 0; i < 20000; ++i) uses_of_z.push_back(use(z, "z" + std::to_string(i)));
  const std::vector<FunDef> long_function{function("h", {z}, g(std::move(uses_of_z)))};
  // The same body is marked before and after the long function with the same state, so that a
  // table kept or dropped wrongly in between would change the second result.
  const MarkedBody nested_cases{
      "a variable used in a nested case and after the outer one",
      [](RefMarkFixture& t, const FreeVar& x, const FreeVar& y, std::vector<FreeVar>&) {
        return t.g({t.b.int_case(t.use(y, "y0"),
                                 {t.b.alt(BasicValue(BVInt{0}),
                                          t.b.int_case(t.use(y, "y1"), {t.b.alt(BasicValue(BVInt{1}), t.use(x, "x1"))}))}),
                    t.use(x, "x2")});
      },
      "x1 x2 y0"};
  EXPECT_EQ(mark(marked_function(*this, nested_cases).defs).non_unique, nested_cases.shared);
  // Building the short function has cleared attr_of, so the 20000 labels of z are no longer looked
  // up. What counts here is that the marking succeeds; no use is demanded unique, so the sharing
  // of z gives no error.
  EXPECT_TRUE(mark(long_function).ok);
  EXPECT_EQ(mark(marked_function(*this, nested_cases).defs).non_unique, nested_cases.shared);
}

// A marked function's variables keep no stacks of saved counts or of
// matched pattern variables; the next functions' variables are given
// their room and are marked as if it were new.
TEST_F(RefMarkFixture, AMarkedFunctionsVariablesKeepNoStacksAndTheNextAreMarkedAsAnyOther) {
  const MarkedBody on_x = part_of_x_in_a_case_on_x();
  // Each round makes new variables but keeps the same state, so from the second round on the
  // marking can draw on room left by earlier functions.
  for (int round = 0; round < 3; ++round) {
    const MarkedFunction m = marked_function(*this, on_x);
    EXPECT_EQ(mark(m.defs).non_unique, on_x.shared) << "round " << round;
    std::vector<FreeVar> all{m.x, m.y};
    all.insert(all.end(), m.locals.begin(), m.locals.end());
    for (const FreeVar& v : all) {
      const Occurrence& o = *std::get<VI_Occurrence>(b.vars.readPtr(v.fv_info_ptr)).occurrence;
      // A container that is merely emptied may keep its storage, so the test asks for the capacity
      // and not the size: zero shows that the cell holds on to no room.
      EXPECT_EQ(o.occ_saved_counts.capacity(), 0u) << "round " << round;
      EXPECT_EQ(o.occ_matched_vars.capacity(), 0u) << "round " << round;
    }
  }
}

TEST_F(RefMarkFixture, SharedUseOfAUniqueAttributeIsReported) {
  const FreeVar x = var("x");
  const Expression* body = g({use(x, "x1"), use(x, "x2")});
  std::vector<FunDef> defs{function("f", {x}, body)};
  // The attribute numbers exist once the body has been built. Both uses are demanded unique and
  // both are shared, and an error is written for each use, not for each variable, hence the two
  // equal lines.
  const Marked m = mark(defs, {attr_of["x1"], attr_of["x2"]});
  EXPECT_EQ(m.errors,
            "Uniqueness error [m.ovi,12,f]: \"x\" demanded attribute cannot be offered by shared object\n"
            "Uniqueness error [m.ovi,12,f]: \"x\" demanded attribute cannot be offered by shared object\n");
  EXPECT_FALSE(m.ok);
}

TEST_F(RefMarkFixture, FunctionsOfAComponentAreMarkedApart) {
  // Two variables with the same name but cells of their own. Each is used twice in its own
  // function, and the counts must be told apart by the cell, not by the name.
  const FreeVar x = var("x"), x2 = var("x");
  std::vector<FunDef> defs{function("f", {x}, g({use(x, "a1"), use(x, "a2")}), {}, 3),
                           function("h", {x2}, g({use(x2, "b1"), use(x2, "b2")}), {}, 9)};
  // One use in each function is demanded unique. Those two, a1 and b2, are reported as errors
  // under their own function's line and name, while the other shared uses, a2 and b1, become
  // non-unique.
  const Marked m = mark(defs, {attr_of["a1"], attr_of["b2"]});
  EXPECT_EQ(m.non_unique, "a2 b1");
  EXPECT_EQ(m.errors,
            "Uniqueness error [m.ovi,3,f]: \"x\" demanded attribute cannot be offered by shared object\n"
            "Uniqueness error [m.ovi,9,h]: \"x\" demanded attribute cannot be offered by shared object\n");
}

TEST_F(RefMarkFixture, EmptyComponentChangesNothing) {
  Coercions c = fresh_coercions();
  ErrorAdmin error = test::memory_error_admin();
  refmark_component({}, {}, c, subst, td_infos, b.vars, b.exprs, error, state);
  EXPECT_TRUE(error.ea_ok);
  EXPECT_EQ(test::written(error), "");
  // The entry for attribute 1 was made by fresh_coercions and must still be there; with no
  // members, nothing is marked and no error is written.
  EXPECT_TRUE(isNonUniqueCoercionAt(c.coer_offered, 1));
}

TEST_F(RefMarkFixture, ObservingTypes) {
  // Two type definitions in module 3: the one with index 0 is hyperstrict, while the one with
  // index 1 keeps its default properties and serves as the type that is not.
  td_infos[3].resize(2);
  td_infos[3][0].tdi_properties = cIsHyperStrict;
  auto app = [&](int32_t index, const Type* arg) {
    TypeSymbIdent s;
    s.type_index = Global<int32_t>{index, 3};
    return types.make<Type>(TA{s, {AType{TA_Multi{}, arg}}});
  };
  // The entry at position n is what TempV{n} is bound to. A null entry leaves variable 0 unbound;
  // 1 stands for Int and 2 for a function type.
  subst = {nullptr, Int(), Fun()};
  const Type* temp0 = types.make<Type>(TempV{0});
  const Type* temp1 = types.make<Type>(TempV{1});
  const Type* temp2 = types.make<Type>(TempV{2});
  struct Case {
    const char* what;
    const Type* type;
    bool observing;
  };
  // A temporary variable is judged by the type it is bound to. For a constructor two conditions
  // must hold: it is hyperstrict and its argument is observing. So app(0, temp1) observes by way
  // of Int, app(0, Fun()) fails on its argument, and app(1, Int()) fails on the constructor.
  const std::vector<Case> cases = {
      {"a basic type", Int(), true},
      {"an unbound temporary variable", temp0, true},
      {"a temporary variable bound to Int", temp1, true},
      {"a temporary variable bound to a function type", temp2, false},
      {"a function type", Fun(), false},
      {"a hyperstrict constructor of an observing type", app(0, temp1), true},
      {"a hyperstrict constructor of a function type", app(0, Fun()), false},
      {"a constructor that is not hyperstrict", app(1, Int()), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_observing_type(c.type, td_infos, subst), c.observing) << c.what;
}

// ---------------------------------------------------------------------------
// The coercion store's answers that reference marking relies on

TEST(UniTypeStore, MakingUniqueAndNonUniqueFollowsTheCoercions) {
  Coercions c;
  c.coer_demanded.assign(5, CoercionTree(CT_Empty{}));
  c.coer_offered.assign(5, CoercionTree(CT_Empty{}));
  c.coer_offered[1] = CoercionTree(CT_NonUnique{});
  c.coer_demanded[0] = CoercionTree(CT_Unique{});
  // An attribute that is already non-unique cannot be made unique, nor a unique one non-unique.
  // Both attempts are refused by returning false.
  EXPECT_FALSE(tryToMakeUnique(1, c));
  EXPECT_FALSE(tryToMakeNonUnique(0, c));
  // The two coercions form a cycle between 2 and 3. Making 3 unique must reach 2 as well and still
  // come to an end.
  add_attribute_coercion(2, 3, c);
  add_attribute_coercion(3, 2, c);
  makeUnique(3, c);
  EXPECT_TRUE(isUniqueCoercionAt(c.coer_demanded, 2));
  EXPECT_TRUE(isUniqueCoercionAt(c.coer_demanded, 3));
  EXPECT_TRUE(ct_holds<CT_Empty>(c.coer_offered[2]));
  // Asked for directly, the change of the unique attribute 2 is refused. Below, the same attribute
  // is reached from 4 by propagation, and there it does change.
  EXPECT_FALSE(tryToMakeNonUnique(2, c));
  // The propagation tests no conflict: a unique attribute it reaches becomes
  // non-unique.
  add_attribute_coercion(4, 2, c);
  EXPECT_TRUE(tryToMakeNonUnique(4, c));
  EXPECT_TRUE(isNonUniqueCoercionAt(c.coer_offered, 4));
  EXPECT_TRUE(ct_holds<CT_Empty>(c.coer_demanded[4]));
  EXPECT_TRUE(isNonUniqueCoercionAt(c.coer_offered, 2));
  EXPECT_FALSE(isUniqueCoercionAt(c.coer_demanded, 2));
}

}  // namespace
}  // namespace ovc
