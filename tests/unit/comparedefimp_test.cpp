// The correspondence of types written in a definition module and its
// implementation module, the comparison of symbol types, and the comparison
// of the exported function types.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "check/comparedefimp.h"
#include "type_builders.h"

namespace ovc {
namespace {

// Types are built by hand from b and handed to the comparison. While comparing, a state numbers
// the variables it pairs, and the numbers are kept in the cells of b.heaps, outside the state.
class CompareDefImp : public ::testing::Test {
 protected:
  test::TypeBuilder b;
  // b and symbols stand before list and pair: members are initialised in the order of their
  // declaration, and named() uses both.
  SymbolTable symbols;
  // Type constructors, each named by an identifier of its own cell.
  Ident list = named("List"), pair = named("Pair");

  Ident named(const std::string& name) { return b.arena.ident(name, symbols.newPtr(SymbolTableEntry{})); }
  // Every constructor gets index 0, so two of them can differ by identifier, arity, arguments or
  // module. The arity is read before args is moved into the type.
  const Type* app(const Ident& name, std::vector<AType> args, int32_t module = 3) {
    TypeSymbIdent s;
    s.type_ident = name;
    s.type_arity = static_cast<int32_t>(args.size());
    s.type_index = Global<int32_t>{0, module};
    return b.type(TA{s, std::move(args)});
  }
  const Type* fun(const Type* x, const Type* y) { return b.type(TFun{AType{TA_None{}, x}, AType{TA_None{}, y}}); }
  static AType none(const Type* t) { return AType{TA_None{}, t}; }

  // Counts from 0 on every call but empties no cells, so a case needs variables of its own: those
  // of an earlier comparison may still carry its numbers.
  bool corresponds(const AType& x, const AType& y, bool ignore_strictness = false) {
    TypesCorrespondState s{{b.heaps.th_vars, 0}, {b.heaps.th_attrs, 0}, ignore_strictness};
    return t_corresponds(x, y, s);
  }
  SymbolType symbol_type(std::vector<AType> args, AType result, std::vector<TypeVar> vars = {},
                         std::vector<AttributeVar> attrs = {}) {
    SymbolType st;
    // Must come before the move of args below, which may leave the vector empty. Strictness,
    // contexts and attribute inequalities keep their defaults here; tests that need them set the
    // fields afterwards.
    st.st_arity = static_cast<int32_t>(args.size());
    st.st_args = std::move(args);
    st.st_result = std::move(result);
    st.st_vars = std::move(vars);
    st.st_attr_vars = std::move(attrs);
    return st;
  }
};

TEST_F(CompareDefImp, VariablesArePairedByPositionConsistently) {
  struct Case {
    const char* what;
    // The types are built when the loop calls this function, so a case makes its variables just
    // before they are compared.
    std::function<std::pair<AType, AType>()> types;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"a -> b with x -> y",
       [&] { return std::pair{none(fun(b.tv(b.var("a")), b.tv(b.var("b")))), none(fun(b.tv(b.var("x")), b.tv(b.var("y"))))}; },
       true},
      {"a -> a with x -> y",
       [&] {
         // One side of the arrow pairs a with its partner under number 0. On the other side a
         // already holds 0 while the partner's cell is still empty, so the types differ.
         const TypeVar a = b.var("a");
         return std::pair{none(fun(b.tv(a), b.tv(a))), none(fun(b.tv(b.var("x")), b.tv(b.var("y"))))};
       },
       false},
      {"a -> b with x -> x",
       [&] {
         // The mirror of the case above: here the right-hand type repeats its variable, so a check
         // from left to right alone would accept it.
         const TypeVar x = b.var("x");
         return std::pair{none(fun(b.tv(b.var("a")), b.tv(b.var("b")))), none(fun(b.tv(x), b.tv(x)))};
       },
       false},
      {"Pair a b -> a with Pair x y -> y",
       [&] {
         // The arguments of Pair put a with x and b with y. The a outside the Pair then stands
         // against y, which contradicts that pairing.
         const TypeVar a = b.var("a"), x = b.var("x"), y = b.var("y");
         return std::pair{none(fun(app(pair, {none(b.tv(a)), none(b.tv(b.var("b")))}), b.tv(a))),
                          none(fun(app(pair, {none(b.tv(x)), none(b.tv(y))}), b.tv(y)))};
       },
       false},
      {"unique with plain",
       [&] { return std::pair{AType{TA_Unique{}, b.Int()}, none(b.Int())}; }, false},
      {"none with multi", [&] { return std::pair{none(b.Int()), AType{TA_Multi{}, b.Int()}}; }, true},
      {"u:List a with v:List b",
       [&] {
         // Attribute variables are paired as type variables are, but with a count of their own,
         // the second member of the state.
         return std::pair{b.with(b.attr_var("u"), app(list, {none(b.tv(b.var("a")))})),
                          b.with(b.attr_var("v"), app(list, {none(b.tv(b.var("b")))}))};
       },
       true},
      {"u:List u:a with v:List w:b",
       [&] {
         // u stands both on the list and on its element. Against v and w it would need two
         // partners, so the types differ although a and b pair up.
         const AttributeVar u = b.attr_var("u");
         return std::pair{b.with(u, app(list, {b.with(u, b.tv(b.var("a")))})),
                          b.with(b.attr_var("v"), app(list, {b.with(b.attr_var("w"), b.tv(b.var("b")))}))};
       },
       false},
      {"two arguments with three",
       [&] {
         return std::pair{none(app(pair, {none(b.Int()), none(b.Int())})),
                          none(app(pair, {none(b.Int()), none(b.Int()), none(b.Int())}))};
       },
       false},
      {"the same name of another module",
       [&] { return std::pair{none(app(list, {}, 3)), none(app(list, {}, 4))}; }, false},
      {"two names of one module", [&] { return std::pair{none(app(list, {})), none(app(pair, {}))}; }, false},
      {"strict application without strictness with a lazy one",
       [&] {
         // Taking the symbol from a built List Int gives both types the same name, arity and
         // index. What remains is TAS against TA, and a TAS without strict arguments corresponds
         // to a TA.
         TypeSymbIdent s = std::get<TA>(*app(list, {none(b.Int())})).type_symb;
         return std::pair{none(b.type(TAS{s, {none(b.Int())}, NotStrict()})), none(app(list, {none(b.Int())}))};
       },
       true},
      {"strings whatever their inner types",
       [&] { return std::pair{none(b.basic(BT_String{b.Int()})), none(b.basic(BT_String{b.Bool()}))}; }, true},
      {"Int with Bool", [&] { return std::pair{none(b.Int()), none(b.Bool())}; }, false},
      {"two error types", [&] { return std::pair{none(b.type(TE{})), none(b.type(TE{}))}; }, false},
  };
  for (const Case& c : cases) {
    const auto [x, y] = c.types();
    EXPECT_EQ(corresponds(x, y), c.expected) << c.what;
  }
}

TEST_F(CompareDefImp, AFreshVariableNeverMeetsAPairedOne) {
  const TypeVar a = b.var("a"), x = b.var("x"), y = b.var("y");
  TypesCorrespondState s{{b.heaps.th_vars, 0}, {b.heaps.th_attrs, 0}, false};
  // Both cells are empty, so a and x are paired under number 0 and the count goes to 1.
  EXPECT_TRUE(t_corresponds(none(b.tv(a)), none(b.tv(x)), s));
  EXPECT_EQ(s.tcs_type_vars.hwn_next_number, 1);
  // a holds a number and y none. The refusal leaves the earlier pairing intact, as the next line
  // shows.
  EXPECT_FALSE(t_corresponds(none(b.tv(a)), none(b.tv(y)), s));
  EXPECT_TRUE(t_corresponds(none(b.tv(a)), none(b.tv(x)), s));
  // A reset empties the cells: the numbers pair nothing any more.
  const SymbolType st1 = symbol_type({}, none(b.tv(a)), {a}), st2 = symbol_type({}, none(b.tv(x)), {x, y});
  reset_symbol_type_vars(st1, st2, s);
  EXPECT_TRUE(t_corresponds(none(b.tv(a)), none(b.tv(y)), s));
  // The reset does not restart the count: a and y took number 1, so 2 comes next.
  EXPECT_EQ(s.tcs_type_vars.hwn_next_number, 2);
}

TEST_F(CompareDefImp, StrictnessOfArgumentsIsComparedUnlessIgnored) {
  SymbolType st1 = symbol_type({none(b.Int())}, none(b.Int()));
  SymbolType st2 = st1;
  st2.st_args_strictness = first_n_strict(1);
  for (bool ignore : {false, true}) {
    TypesCorrespondState s{{b.heaps.th_vars, 0}, {b.heaps.th_attrs, 0}, ignore};
    // The expected result is the flag itself: false while strictness counts, true once it is
    // ignored.
    EXPECT_EQ(t_corresponds(st1, st2, s), ignore);
  }
}

TEST_F(CompareDefImp, TheFirstDifferenceOfTwoSymbolTypesIsNamed) {
  struct Case {
    const char* what;
    std::function<std::pair<SymbolType, SymbolType>()> types;
    // The code for the difference found: -2 for the argument counts, 0 for the result, a positive
    // number for the argument at that position counted from 1, -3 for the contexts, -4 for the
    // attribute inequalities, and -1 for no difference.
    int32_t expected;
  };
  const Ident c = named("C"), d = named("D");
  // C and D get the same numbers and module, so the identifier alone tells their contexts apart.
  // Both sides of a case use the same c and d, hence the same cells.
  const auto context = [&](const Ident& cls, const TypeVar& v) {
    TCClass tc;
    tc.glob_object = DefinedSymbol{cls, 1, 0};
    tc.glob_module = 3;
    return TypeContext{TypeContextClass(tc), {b.tv(v)}, {}};
  };
  const std::vector<Case> cases = {
      {"argument counts, even with other results",
       [&] { return std::pair{symbol_type({none(b.Int())}, none(b.Int())), symbol_type({}, none(b.Bool()))}; }, -2},
      {"a b -> a with x y -> y: the first argument",
       [&] {
         // The result is compared before the arguments: a and y are paired there, and the first
         // argument then puts a, which has a number, against x, which has none. With the arguments
         // first, the result would be named instead.
         const TypeVar a = b.var("a"), bv = b.var("b"), x = b.var("x"), y = b.var("y");
         return std::pair{symbol_type({none(b.tv(a)), none(b.tv(bv))}, none(b.tv(a)), {a, bv}),
                          symbol_type({none(b.tv(x)), none(b.tv(y))}, none(b.tv(y)), {x, y})};
       },
       1},
      {"a -> b with x -> x: the first argument",
       [&] {
         // The result pairs b with x, so in the first argument a is still fresh while x is already
         // taken.
         const TypeVar a = b.var("a"), bv = b.var("b"), x = b.var("x");
         return std::pair{symbol_type({none(b.tv(a))}, none(b.tv(bv)), {a, bv}),
                          symbol_type({none(b.tv(x))}, none(b.tv(x)), {x})};
       },
       1},
      {"the second argument's uniqueness",
       [&] {
         return std::pair{symbol_type({none(b.Int()), none(b.Int())}, none(b.Int())),
                          symbol_type({none(b.Int()), AType{TA_Unique{}, b.Int()}}, none(b.Int()))};
       },
       2},
      {"the result, though an argument differs too",
       [&] {
         // Both places differ; 0 comes out because the result is looked at first and the first
         // difference ends the search.
         return std::pair{symbol_type({none(b.Int())}, none(b.Int())), symbol_type({none(b.Bool())}, none(b.Bool()))};
       },
       0},
      {"only strictness",
       [&] {
         // Expected is -1, no difference: compare_symbol_types leaves strictness out, whereas
         // t_corresponds compares it unless told to ignore it.
         SymbolType st = symbol_type({none(b.Int())}, none(b.Int()));
         SymbolType strict = st;
         strict.st_args_strictness = first_n_strict(1);
         return std::pair{st, strict};
       },
       -1},
      {"the order of two constraints",
       [&] {
         const TypeVar a = b.var("a"), x = b.var("x");
         SymbolType st1 = symbol_type({none(b.tv(a))}, none(b.Int()), {a});
         SymbolType st2 = symbol_type({none(b.tv(x))}, none(b.Int()), {x});
         // Both lists hold the same two constraints, but they are matched by position, so C stands
         // against D.
         st1.st_context = {context(c, a), context(d, a)};
         st2.st_context = {context(d, x), context(c, x)};
         return std::pair{st1, st2};
       },
       -3},
      {"only the attribute inequalities",
       [&] {
         // The result pairs v with q and the argument pairs u with p. In the inequalities u then
         // meets q and v meets p, which contradicts this; {p, q} would agree.
         const AttributeVar u = b.attr_var("u"), v = b.attr_var("v"), p = b.attr_var("p"), q = b.attr_var("q");
         SymbolType st1 = symbol_type({b.with(u, b.Int())}, b.with(v, b.Int()), {}, {u, v});
         SymbolType st2 = symbol_type({b.with(p, b.Int())}, b.with(q, b.Int()), {}, {p, q});
         st1.st_attr_env = {AttrInequality{u, v}};
         st2.st_attr_env = {AttrInequality{q, p}};
         return std::pair{st1, st2};
       },
       -4},
      {"no arguments, empty contexts", [&] { return std::pair{symbol_type({}, none(b.Int())), symbol_type({}, none(b.Int()))}; }, -1},
  };
  for (const Case& cs : cases) {
    const auto [st1, st2] = cs.types();
    EXPECT_EQ(compare_symbol_types(st1, st2, b.heaps), cs.expected) << cs.what;
  }
}

}  // namespace
}  // namespace ovc
