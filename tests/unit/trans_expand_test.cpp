// The expansion of type synonyms in symbol types: synonyms replaced by what
// they stand for, class contexts turned into dictionary arguments, and the
// constructors of other modules' types collected on the way.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "transform/trans.h"
#include "type_builders.h"

namespace ovc {
namespace {

using test::printed;
using test::TypeBuilder;

// Module 0 is the module being compiled, module 1 another one:
//   0: S :== Int              1: Tup a b = Tup a b
//      Chain :== S               Rec = { f :: Int }
//      Pair a :== Tup a a        L = L1 | L2
//      Abs a :== a -> Bool       (abstract synonym)
//      Own = Own
//      Twice a :== Pair (Pair a)
//      Attr v:a :== Tup v:a Int
// and the classes of module 1: C a (dictionary "C;"), D a b (dictionary
// "D;", b a constructor variable whose uniqueness propagates).
class SymbolTypeExpansion : public ::testing::Test, public TypeBuilder {
 protected:
  // Positions in module 0's com_type_defs. The list in the constructor and kNames0 follow the same
  // order, so a new definition has to be entered in all three.
  static constexpr int kS = 0, kChain = 1, kPair = 2, kAbs = 3, kOwn = 4, kTwice = 5, kAttr = 6;
  // Positions of types in module 1, not of constructors: L is type 2, while its constructors L1
  // and L2 are 2 and 3 in com_cons_defs.
  static constexpr int kTup = 0, kRec = 1, kL = 2;

  // Holds one cell for each constructor. The expansion writes its marks here through the state and
  // the tests read them back, so it is declared before the state that is given it.
  VarHeap vars;
  std::vector<CommonDefs> modules = std::vector<CommonDefs>(2);
  CommonDefsOfModules defs;
  // Lives for a whole test, so collected constructors and the flag for abstract synonyms carry
  // over from one expansion to the next unless a test clears them.
  ExpandTypeState state{{}, {}, heaps, vars, 0, false};

  TypeVar a = var("a");

  // Fills both modules first and takes defs and the state's type definitions from them last, when
  // the vectors have their final contents.
  SymbolTypeExpansion() {
    CommonDefs& m0 = modules[0];
    m0.com_type_defs = {
        type_def("S", {}, SynType{multi(Int())}),
        type_def("Chain", {}, SynType{multi(own(kS))}),
        pair_def(),
        abs_def(),
        type_def("Own", {}, AlgType{{DefinedSymbol{arena.ident("Own"), 0, 0}}}),
        twice_def(),
        attr_def(),
    };
    m0.com_cons_defs = {cons_def("Own", kOwn)};
    CommonDefs& m1 = modules[1];
    m1.com_type_defs = {
        type_def("Tup", {var("x"), var("y")}, AlgType{{DefinedSymbol{arena.ident("Tup"), 2, 0}}}),
        type_def("Rec", {}, rec_rhs()),
        type_def("L", {}, AlgType{{DefinedSymbol{arena.ident("L1"), 0, 2}, DefinedSymbol{arena.ident("L2"), 0, 3}}}),
    };
    // The order must match the indices in the DefinedSymbols above: Tup 0, _Rec 1, L1 2, L2 3.
    // These are the numbers that collected() shows after the module.
    m1.com_cons_defs = {cons_def("Tup", kTup), cons_def("_Rec", kRec), cons_def("L1", kL), cons_def("L2", kL)};
    // The last argument is a bit set over the class's arguments: 2 has bit 1 set, which marks the
    // second argument of D, while 0 marks none for C.
    m1.com_class_defs = {class_def("C", 1, 5, 0), class_def("D", 2, 6, 2)};
    defs = common_defs_of_modules(modules);
    state.ets_module_type_defs = type_defs_of_modules(modules);
  }

  // Gives each parameter no attribute and takes the arity from the number of parameters. A
  // definition whose parameter has an attribute variable needs more, as attr_def does.
  CheckedTypeDef type_def(std::string_view name, std::vector<TypeVar> args, TypeRhs rhs) {
    CheckedTypeDef td;
    td.td_name = arena.ident(name);
    td.td_arity = static_cast<int32_t>(args.size());
    for (const TypeVar& v : args) td.td_args.push_back(ATypeVar{TypeAttribute(TA_None{}), v});
    td.td_rhs = std::move(rhs);
    return td;
  }
  // The parameter occurs twice on the right, so one argument has to be put in two places.
  CheckedTypeDef pair_def() {
    TypeVar p = var("p");
    return type_def("Pair", {p}, SynType{multi(other(kTup, {tv(p), tv(p)}))});
  }
  CheckedTypeDef abs_def() {
    TypeVar p = var("p");
    return type_def("Abs", {p}, AbstractSynType{0, multi(fun(tv(p), Bool()))});
  }
  // The right-hand side is itself made of synonyms, so a single replacement is not enough: Twice
  // Bool gives Pair (Pair Bool), which still has to become Tup (Tup Bool Bool) (Tup Bool Bool).
  CheckedTypeDef twice_def() {
    TypeVar p = var("p");
    return type_def("Twice", {p}, SynType{multi(own(kPair, {own(kPair, {tv(p)})}))});
  }
  // The parameter's attribute variable is bound to the argument's attribute.
  CheckedTypeDef attr_def() {
    TypeVar p = var("p");
    AttributeVar v = attr_var("v");
    // Made without parameters, since type_def would give p no attribute; the arity and the
    // parameter are then set by hand and must agree. The same v stands on the parameter and on the
    // first argument of Tup, which is what links the two.
    CheckedTypeDef td = type_def("Attr", {}, SynType{multi(type(TA{symb("Tup", 2, 1, kTup), {with(v, tv(p)), multi(Int())}}))});
    td.td_arity = 1;
    td.td_args.push_back(ATypeVar{TypeAttribute(TA_Var{v}), p});
    return td;
  }
  TypeRhs rec_rhs() {
    RecordType r;
    r.rt_constructor = DefinedSymbol{arena.ident("_Rec"), 1, 1};
    return r;
  }
  // Each constructor gets a cell of its own, empty at first. The expansion turns it to VI_Used
  // when it collects the constructor, and that mark prevents a second collection.
  ConsDef cons_def(std::string_view name, int32_t type_index) {
    ConsDef cd;
    cd.cons_symb = arena.ident(name);
    cd.cons_aux_index = type_index;
    cd.cons_type_ptr = vars.newPtr(VarInfo(VI_Empty{}));
    return cd;
  }
  // The dictionary's own symbol has arity 1 for both classes. The arity of a dictionary argument
  // follows the class's arguments instead, as the context test checks with D.
  ClassDef class_def(std::string_view name, int32_t arity, int32_t dictionary, int32_t cons_vars) {
    ClassDef cd;
    cd.class_name = arena.ident(name);
    cd.class_arity = arity;
    cd.class_dictionary = DefinedSymbol{arena.ident(std::string(name) + ";"), 1, dictionary};
    cd.class_cons_vars = cons_vars;
    return cd;
  }

  static constexpr const char* kNames0[] = {"S", "Chain", "Pair", "Abs", "Own", "Twice", "Attr"};
  static constexpr const char* kNames1[] = {"Tup", "Rec", "L"};
  // The number d picks both the printed name and the type index, so the two cannot disagree; the
  // module, 0 here and 1 in other, is fixed by the method.
  const Type* own(int d, std::initializer_list<const Type*> args = {}) { return app(kNames0[d], args, 0, d); }
  const Type* other(int d, std::initializer_list<const Type*> args = {}) { return app(kNames1[d], args, 1, d); }

  // Wraps the type in the multi attribute; a test that needs another attribute on the outside
  // calls expand_atype itself. By default abstract synonyms are expanded too.
  std::pair<bool, AType> expand(const Type* t, int32_t flags = kExpandAbstractSynonyms) {
    return expand_atype(flags, defs, multi(t), state, arena);
  }
  std::string expanded(const Type* t, int32_t flags = kExpandAbstractSynonyms) {
    return printed(*expand(t, flags).second.at_type, 0);
  }
  // Names the alternative now in a constructor's cell, such as VI_Empty or VI_Used.
  std::string cell(int32_t module, int32_t cons) {
    const VarInfo& info = vars.readPtr(modules[static_cast<size_t>(module)].com_cons_defs[static_cast<size_t>(cons)].cons_type_ptr);
    return std::string(constructorName(info));
  }
  // Lists module and constructor index in the order of collection, so L alone gives "1.2 1.3". The
  // order is part of what the tests compare.
  std::string collected() {
    std::string out;
    for (const Global<int32_t>& g : state.ets_used_constructors)
      out += (out.empty() ? "" : " ") + std::to_string(g.glob_module) + "." + std::to_string(g.glob_object);
    return out;
  }
};

TEST_F(SymbolTypeExpansion, ATypeWithoutSynonymsComesBackAsItWas) {
  // Covers a function type, a type of the compiled module and an application of a variable. The
  // result is compared by pointer, so rebuilding an equal type would count as a failure.
  const Type* t = fun(own(kOwn), type(TConsVarApp{CV{a}, {multi(tv(a))}}));
  auto [changed, result] = expand(t);
  EXPECT_FALSE(changed);
  EXPECT_EQ(result.at_type, t);
  // Own belongs to module 0, the module being compiled, so its constructor is neither marked nor
  // collected.
  EXPECT_EQ(cell(0, 0), "VI_Empty");
  EXPECT_EQ(collected(), "");
  EXPECT_FALSE(state.ets_abstract_synonym_met);

  SymbolType st = symbol_type({multi(Int()), multi(t)}, multi(tv(a)));
  // With nothing to expand and no context, the strictness has to come through as it was given.
  st.st_args_strictness = Strict(2);
  auto [st_changed, same] = expand_symbol_type(kExpandAbstractSynonyms, defs, st, state, arena);
  EXPECT_FALSE(st_changed);
  ASSERT_EQ(same.st_args.size(), 2u);
  EXPECT_EQ(same.st_args[1].at_type, t);
  EXPECT_EQ(same.st_arity, 2);
  EXPECT_EQ(same.st_args_strictness, Strict(2));
}

TEST_F(SymbolTypeExpansion, SynonymsAreReplacedUntilNoneIsLeft) {
  struct Case {
    const char* what;
    const Type* type;
    std::string expected;
  };
  const Case cases[] = {
      {"a synonym", own(kS), "Int"},
      {"a synonym of a synonym", own(kChain), "Int"},
      {"a synonym with an argument", own(kPair, {Int()}), "Tup Int Int"},
      {"an argument that is a synonym", own(kPair, {own(kChain)}), "Tup Int Int"},
      {"a right-hand side of synonyms", own(kTwice, {Bool()}), "Tup (Tup Bool Bool) (Tup Bool Bool)"},
      {"inside a function type", fun(own(kChain), own(kPair, {own(kS)})), "Int -> Tup Int Int"},
      {"inside an application of a variable", type(TConsVarApp{CV{a}, {multi(own(kChain))}}), "a Int"},
      {"inside a quantified type", type(TFA{{ATypeVar{TypeAttribute(TA_None{}), a}}, own(kChain)}), "(A.a:Int)"},
      {"an abstract synonym", own(kAbs, {own(kS)}), "Int -> Bool"},
  };
  // The state is not reset between the cases, which does no harm here: only the changed flag and
  // the printed type are looked at, and constructors already collected affect neither.
  for (const Case& c : cases) {
    auto [changed, result] = expand(c.type);
    EXPECT_TRUE(changed) << c.what;
    EXPECT_EQ(printed(*result.at_type, 0), c.expected) << c.what;
  }
  EXPECT_FALSE(state.ets_abstract_synonym_met);
}

TEST_F(SymbolTypeExpansion, TheArgumentsAttributeTakesTheParametersPlace) {
  // Attr's parameter is v:a, so the argument *Int binds both v to unique and a to Int, and Tup v:a
  // Int becomes Tup *Int Int.
  const Type* attr = type(TA{symb("Attr", 1, 0, kAttr), {unique(Int())}});
  auto [changed, result] = expand_atype(kExpandAbstractSynonyms, defs, unique(attr), state, arena);
  EXPECT_TRUE(changed);
  EXPECT_EQ(printed(*result.at_type, 1), "Tup *Int Int");
  // The attribute on the whole application is apart from the one on the argument: it stays on the
  // outside of the expanded type.
  EXPECT_EQ(printed(result, 1), "*(Tup *Int Int)");
}

TEST_F(SymbolTypeExpansion, AnAbstractSynonymStaysUnlessAskedFor) {
  // Flags of 0 leave Abs in place, but its argument is still expanded: Chain becomes Int, so the
  // type counts as changed although the synonym remains.
  auto [changed, result] = expand(own(kAbs, {own(kChain)}), 0);
  EXPECT_TRUE(changed);
  EXPECT_EQ(printed(*result.at_type, 0), "Abs Int");
  EXPECT_TRUE(state.ets_abstract_synonym_met);

  // The entry resets the flag and sets the module; both of its flags words
  // expand abstract synonyms.
  for (bool map_attributes : {false, true}) {
    // An index that fits neither module, so the 0 expected below can only come from the entry
    // itself. On the first round the flag is likewise still true from the expansion above, which
    // shows that the entry clears it.
    state.ets_own_module_index = 7;
    SymbolType st = symbol_type({multi(own(kAbs, {Int()}))}, multi(Int()));
    auto [c, e] = expandSymbolTypeSynonyms(0, map_attributes, defs, st, state, arena);
    EXPECT_TRUE(c);
    EXPECT_EQ(printed(*e.st_args[0].at_type, 0), "Int -> Bool");
    EXPECT_FALSE(state.ets_abstract_synonym_met);
    EXPECT_EQ(state.ets_own_module_index, 0);
  }
}

TEST_F(SymbolTypeExpansion, AClassContextBecomesLeadingStrictDictionaryArguments) {
  TypeVar b = var("b");
  SymbolType st = symbol_type({multi(own(kChain)), multi(tv(b))}, multi(Bool()));
  // Marks the first argument, Chain, as strict and leaves b lazy. Once two dictionaries stand in
  // front, that mark has to move from position 0 to position 2.
  st.st_args_strictness = Strict(1);
  st.st_context = std::vector<TypeContext>{context("C", {tv(a)}, 0, 1), context("D", {tv(a), tv(b)}, 1, 1)};
  auto [changed, e] = expand_symbol_type(kExpandAbstractSynonyms, defs, st, state, arena);
  EXPECT_TRUE(changed);
  // Two dictionaries, in the order of the context, and then the two given arguments; st_arity has
  // to grow along with the list.
  ASSERT_EQ(e.st_args.size(), 4u);
  EXPECT_EQ(e.st_arity, 4);
  std::string args;
  // Variables are printed with their cells, so a dictionary must refer to the very variables of
  // the signature and not to others of the same name.
  for (const AType& t : e.st_args) args += "[" + printed(*t.at_type, 0, false) + "]";
  const std::string va = "a<" + test::cell(a) + ">", vb = "b<" + test::cell(b) + ">";
  EXPECT_EQ(args, "[C; " + va + "][D; " + va + " " + vb + "][Int][" + vb + "]");
  const auto& c = std::get<TA>(*e.st_args[0].at_type);
  // The index and module come from the class's dictionary symbol, set up as 5 for C in module 1.
  EXPECT_EQ(c.type_symb.type_index.glob_object, 5);
  EXPECT_EQ(c.type_symb.type_index.glob_module, 1);
  EXPECT_EQ(c.type_symb.type_arity, 1);
  const auto& d = std::get<TA>(*e.st_args[1].at_type);
  EXPECT_EQ(d.type_symb.type_arity, 2);
  EXPECT_TRUE(std::holds_alternative<TA_Multi>(d.type_args[0].at_attribute));
  // Only D's second argument is in its class_cons_vars, so it alone gets the propagating
  // attribute; the first is plain multi.
  EXPECT_TRUE(std::holds_alternative<TA_MultiOfPropagatingConsVar>(d.type_args[1].at_attribute));
  EXPECT_TRUE(std::holds_alternative<TA_Multi>(e.st_args[0].at_attribute));
  std::string strict;
  // Runs one past the last of the four arguments to see that no strictness has spilled over: two
  // strict dictionaries, strict Chain, lazy b, then nothing.
  for (int32_t i = 0; i < 5; ++i) strict += arg_is_strict(i, e.st_args_strictness) ? "!" : ".";
  EXPECT_EQ(strict, "!!!..");
  EXPECT_TRUE(e.st_context.get().empty());
}

// The entry for a caller that keeps its own type gives nothing exactly when
// the full expansion would give the type back as it was, and otherwise what
// the full expansion gives. The entry for a caller that takes the type only
// when a part of it changed gives nothing exactly when the full expansion
// says that nothing changed, with either flags word, and otherwise what the
// full expansion gives.
TEST_F(SymbolTypeExpansion, OnlyATypeTheExpansionChangesIsMadeAnew) {
  struct Case {
    const char* what;
    SymbolType type;
    // Whether expandSymbolTypeSynonymsIfChanged is expected to give nothing, leaving the caller
    // with its own type.
    bool kept;
  };
  SymbolType with_context = symbol_type({multi(tv(a))}, multi(Int()));
  with_context.st_context = std::vector<TypeContext>{context("C", {tv(a)}, 0, 1)};
  SymbolType short_arity = symbol_type({multi(Int()), multi(own(kOwn))}, multi(Int()));
  // No synonym and no context, yet the type may not be kept: it says one argument and has two, so
  // the arity alone calls for a new type.
  short_arity.st_arity = 1;
  const Case cases[] = {
      {"no synonym", symbol_type({multi(own(kOwn)), multi(fun(Int(), tv(a)))}, multi(other(kTup, {Int(), Bool()}))),
       true},
      {"no argument", symbol_type({}, multi(own(kOwn))), true},
      {"a synonym among the arguments", symbol_type({multi(Int()), multi(own(kPair, {Int()}))}, multi(Int())), false},
      {"a synonym before leaves",
       symbol_type({multi(own(kPair, {Int()})), multi(tv(a)), multi(Bool())}, multi(Int())), false},
      {"a synonym in the result", symbol_type({multi(Int())}, multi(fun(Int(), own(kChain)))), false},
      {"a context", with_context, false},
      {"an arity short of the arguments", short_arity, false},
  };
  // Compares printed types with their attributes, not nodes, because the two results come from
  // separate expansions. The ASSERT on the sizes leaves only this lambda, and it keeps the loop
  // from reading past the shorter list. The context has to be empty, since it has become
  // dictionary arguments.
  auto expect_same = [&](const SymbolType& full, const SymbolType& result, const std::string& what) {
    EXPECT_EQ(result.st_arity, full.st_arity) << what;
    ASSERT_EQ(result.st_args.size(), full.st_args.size()) << what;
    for (size_t i = 0; i < full.st_args.size(); ++i)
      EXPECT_EQ(printed(full.st_args[i], 1), printed(result.st_args[i], 1)) << what << ", argument " << i;
    EXPECT_EQ(printed(full.st_result, 1), printed(result.st_result, 1)) << what;
    EXPECT_EQ(result.st_args_strictness, full.st_args_strictness) << what;
    EXPECT_TRUE(result.st_context.get().empty()) << what;
  };
  for (const Case& c : cases) {
    state.ets_own_module_index = 7;
    std::optional<SymbolType> made = expandSymbolTypeSynonymsIfChanged(0, defs, c.type, state, arena);
    EXPECT_EQ(state.ets_own_module_index, 0) << c.what;
    auto [changed, full] = expandSymbolTypeSynonyms(0, false, defs, c.type, state, arena);
    EXPECT_EQ(!made.has_value(), c.kept) << c.what;
    // When nothing was made, the given type itself must equal the full expansion; otherwise the
    // entry would have held back a change.
    expect_same(full, made ? *made : c.type, c.what);
    for (bool map_attributes : {false, true}) {
      const std::string what = std::string(c.what) + (map_attributes ? ", attributes mapped" : "");
      state.ets_own_module_index = 7;
      std::optional<SymbolType> parts =
          expandSymbolTypeSynonymsOfChangedParts(0, map_attributes, defs, c.type, state, arena);
      EXPECT_EQ(state.ets_own_module_index, 0) << what;
      auto [whole_changed, whole] = expandSymbolTypeSynonyms(0, map_attributes, defs, c.type, state, arena);
      // Tied to the changed flag of the full expansion and not to c.kept, for this entry answers
      // whether a part changed.
      EXPECT_EQ(parts.has_value(), whole_changed) << what;
      if (parts) expect_same(whole, *parts, what);
    }
  }
  // An abstract synonym is expanded, so it is never reported as met.
  std::optional<SymbolType> abs =
      expandSymbolTypeSynonymsIfChanged(0, defs, symbol_type({multi(own(kAbs, {Int()}))}, multi(Int())), state, arena);
  // Has to stop the test here, as the next line reads the value.
  ASSERT_TRUE(abs.has_value());
  EXPECT_EQ(printed(*abs->st_args[0].at_type, 0), "Int -> Bool");
  EXPECT_FALSE(state.ets_abstract_synonym_met);
}

// An application to leaves alone comes back as the very node it was unless
// its type is a synonym (an abstract one only when asked for), after what
// the expansion does for its definition, whether it stands alone or in a
// list of types.
TEST_F(SymbolTypeExpansion, AnApplicationToLeavesOfNoSynonymComesBackAfterItsDefinitionIsSeen) {
  struct Case {
    const char* what;
    const Type* type;
    int32_t flags;
    const char* expanded;  // null when the type comes back as it was
    bool abstract_met;
    const char* collected;
  };
  const Case cases[] = {
      {"a type of the module", own(kOwn), kExpandAbstractSynonyms, nullptr, false, ""},
      {"another module's type to leaves", other(kTup, {Int(), tv(a)}), kExpandAbstractSynonyms, nullptr, false,
       "1.0"},
      {"another module's type of two constructors", other(kL), 0, nullptr, false, "1.2 1.3"},
      {"an abstract synonym to a leaf, not asked for", own(kAbs, {Int()}), 0, nullptr, true, ""},
      {"an abstract synonym to a leaf, asked for", own(kAbs, {Int()}), kExpandAbstractSynonyms, "Int -> Bool", false,
       ""},
      {"a synonym of no arguments", own(kS), 0, "Int", false, ""},
      {"a synonym to a leaf", own(kPair, {Bool()}), 0, "Tup Bool Bool", false, "1.0"},
  };
  for (const Case& c : cases) {
    for (bool in_list : {false, true}) {
      const std::string what = std::string(c.what) + (in_list ? ", in a list" : "");
      // The constructors have to look new on each round. With the marks of the first round left in
      // place, Tup would not be collected again and the second would give "" instead of "1.0". The
      // flag is reset for the same reason.
      state.ets_used_constructors.clear();
      for (const ConsDef& cd : modules[1].com_cons_defs) vars.writePtr(cd.cons_type_ptr, VarInfo(VI_Empty{}));
      state.ets_abstract_synonym_met = false;
      // In a list: the arguments of a constructor variable's application.
      const Type* whole = in_list ? type(TConsVarApp{CV{a}, {multi(Int()), multi(c.type), multi(tv(a))}}) : c.type;
      auto [changed, out] = expand(whole, c.flags);
      AType result = out;
      if (in_list) {
        if (!changed) {
          // If the whole application is the same node, so are its arguments; the given type can
          // then stand for the result in the checks below.
          EXPECT_EQ(out.at_type, whole) << what;
          result = multi(c.type);
        } else {
          const auto& applied = std::get<TConsVarApp>(*out.at_type).type_args;
          const auto& given = std::get<TConsVarApp>(*whole).type_args;
          // The elements 0 to 2 are read right after this, so a list of another length must end
          // the test.
          ASSERT_EQ(applied.size(), 3u) << what;
          EXPECT_EQ(applied[0].at_type, given[0].at_type) << what;
          EXPECT_EQ(applied[2].at_type, given[2].at_type) << what;
          result = applied[1];
        }
      }
      EXPECT_EQ(changed, c.expanded != nullptr) << what;
      if (c.expanded == nullptr)
        EXPECT_EQ(result.at_type, c.type) << what;
      else
        EXPECT_EQ(printed(*result.at_type, 0), c.expanded) << what;
      EXPECT_EQ(state.ets_abstract_synonym_met, c.abstract_met) << what;
      EXPECT_EQ(collected(), c.collected) << what;
    }
  }
}

TEST_F(SymbolTypeExpansion, AGenericContextPassesItsDictionaryOfOneArgument) {
  TCGeneric g;
  g.gtc_dictionary().glob_object = DefinedSymbol{arena.ident("GDict"), 1, 9};
  g.gtc_dictionary().glob_module = 1;
  // Calls the step that adds dictionaries directly. A generic context brings its dictionary symbol
  // with it, here index 9 in module 1, so it needs no class definition from defs.
  std::vector<AType> args =
      add_types_of_dictionary(defs, std::vector<TypeContext>{TypeContext{TypeContextClass(g), {tv(a)}, VarInfoPtr()}},
                              {multi(Int())}, arena);
  // The dictionary goes in front of the Int that was already there.
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(printed(*args[0].at_type, 0), "GDict a");
  const auto& d = std::get<TA>(*args[0].at_type);
  EXPECT_EQ(d.type_symb.type_arity, 1);
  EXPECT_EQ(d.type_symb.type_index.glob_object, 9);
}

TEST_F(SymbolTypeExpansion, ConstructorsOfOtherModulesAreCollectedOnce) {
  // Tup L (Tup Rec Own): Tup's constructor before those of its arguments.
  const Type* t = other(kTup, {other(kL), other(kTup, {other(kRec), own(kOwn)})});
  EXPECT_FALSE(expand(t).first);
  // The outer Tup gives 1.0, L gives 1.2 and 1.3, the inner Tup adds nothing because it is already
  // marked, and Rec gives 1.1. Own is of the compiled module and is left out.
  EXPECT_EQ(collected(), "1.0 1.2 1.3 1.1");
  EXPECT_EQ(cell(1, 0) + " " + cell(1, 1) + " " + cell(1, 2) + " " + cell(0, 0), "VI_Used VI_Used VI_Used VI_Empty");
  // Pair L becomes Tup L L, whose constructors all bear marks by now, so the list stays as it was.
  expand(own(kPair, {other(kL)}));
  EXPECT_EQ(collected(), "1.0 1.2 1.3 1.1");

  // A constructor already expanded is not collected; a mark goes under
  // fusion's extension.
  state.ets_used_constructors.clear();
  // Clearing the list alone would not do: cells still at VI_Used would keep their constructors
  // from being collected again.
  for (int32_t k = 0; k < 4; ++k) vars.writePtr(modules[1].com_cons_defs[static_cast<size_t>(k)].cons_type_ptr, VarInfo(VI_Empty{}));
  // L1 is index 2. Its cell now says that its type has been expanded, so expanding L must leave it
  // out and collect only L2, giving "1.3".
  vars.writePtr(modules[1].com_cons_defs[2].cons_type_ptr, VarInfo(VI_ExpandedType{SharedBox<SymbolType>(SymbolType{})}));
  const VarInfoPtr l2 = modules[1].com_cons_defs[3].cons_type_ptr;
  // Under the extension L2's cell is still empty, so it has to be collected, and the mark must
  // replace the inner value while the extension stays around it.
  vars.writePtr(l2, VarInfo(VI_Extended{ExtendedVarInfo(EVI_VarType{multi(Int())}), Shared<VarInfo>(VarInfo(VI_Empty{}))}));
  expand(other(kL));
  EXPECT_EQ(collected(), "1.3");
  const auto* extended = std::get_if<VI_Extended>(&vars.readPtr(l2));
  // Guards the dereference in the next line.
  ASSERT_NE(extended, nullptr);
  EXPECT_TRUE(std::holds_alternative<VI_Used>(*extended->info));
  EXPECT_TRUE(std::holds_alternative<VI_Used>(read_var_info_under_extension(l2, vars)));
}

TEST_F(SymbolTypeExpansion, TheKindsOfTheDefinitionsNoteTheirSynonymsOnly) {
  const std::vector<CheckedTypeDef> none;
  const TypeDefKindsOfModules kinds =
      type_def_kinds_of_modules({modules[0].com_type_defs, modules[1].com_type_defs, none});
  ASSERT_EQ(kinds.size(), 3u);
  // The address and count of the definitions are kept with the kinds, which is how kinds read from
  // other definitions can be told apart.
  EXPECT_EQ(kinds[0].tdk_of, modules[0].com_type_defs.data());
  EXPECT_EQ(kinds[0].tdk_count, modules[0].com_type_defs.size());
  // One byte for each definition in order: 1 for a synonym, 2 for an abstract one, 0 for the rest.
  // Only Abs, at 3, gets 2, and only Own, at 4, gets 0.
  EXPECT_EQ(kinds[0].tdk_synonyms, (std::vector<uint8_t>{1, 1, 1, 2, 0, 1, 1}));
  // A module without synonyms, or without definitions, takes no byte.
  EXPECT_EQ(kinds[1].tdk_count, modules[1].com_type_defs.size());
  EXPECT_TRUE(kinds[1].tdk_synonyms.empty());
  EXPECT_EQ(kinds[2].tdk_count, 0u);
  EXPECT_TRUE(kinds[2].tdk_synonyms.empty());
}

// The state's kinds answer as the definitions do; kinds read from other
// definitions (here of the same count, none a synonym) are passed over.
TEST_F(SymbolTypeExpansion, TheNotedKindsAnswerAsTheDefinitionsDo) {
  // The same count as module 0's definitions, so the count cannot give the mismatch away. If these
  // kinds were believed, Chain would pass for a type that is no synonym and come back unexpanded.
  std::vector<CheckedTypeDef> other_defs(modules[0].com_type_defs.size());
  struct Setting {
    const char* what;
    TypeDefKindsOfModules kinds;
  };
  const Setting settings[] = {
      {"no kinds", {}},
      {"kinds of the definitions", type_def_kinds_of_modules(state.ets_module_type_defs)},
      {"kinds of other definitions", type_def_kinds_of_modules({other_defs, modules[1].com_type_defs})},
  };
  struct Case {
    const Type* type;
    int32_t flags;
    std::string expected;
    bool abstract_met;
    std::string collected;
  };
  const Case cases[] = {
      {own(kChain), kExpandAbstractSynonyms, "Int", false, ""},
      {own(kPair, {Int()}), kExpandAbstractSynonyms, "Tup Int Int", false, "1.0"},
      {own(kAbs, {own(kS)}), kExpandAbstractSynonyms, "Int -> Bool", false, ""},
      {own(kAbs, {Int()}), 0, "Abs Int", true, ""},
      {own(kOwn), kExpandAbstractSynonyms, "Own", false, ""},
      {other(kL), 0, "L", false, "1.2 1.3"},
      {fun(other(kRec), own(kS)), 0, "Rec -> Int", false, "1.1"},
  };
  for (const Setting& setting : settings) {
    state.ets_type_def_kinds = setting.kinds;
    for (const Case& c : cases) {
      // The same types are expanded under each setting, so marks from the one before would empty
      // the collected lists expected here.
      for (const CommonDefs& m : modules)
        for (const ConsDef& cd : m.com_cons_defs) vars.writePtr(cd.cons_type_ptr, VarInfo(VI_Empty{}));
      state.ets_used_constructors.clear();
      state.ets_abstract_synonym_met = false;
      EXPECT_EQ(expanded(c.type, c.flags), c.expected) << setting.what << ": " << c.expected;
      EXPECT_EQ(state.ets_abstract_synonym_met, c.abstract_met) << setting.what << ": " << c.expected;
      EXPECT_EQ(collected(), c.collected) << setting.what << ": " << c.expected;
    }
  }
}

TEST_F(SymbolTypeExpansion, InternalStops) {
  // Pair has one parameter. The parameters are the first list and the arguments the second, so two
  // arguments make the second longer, and none, in the next check, makes the first longer.
  // EXPECT_EXIT runs the expansion in a child process, so the stop does not end the test program.
  EXPECT_EXIT(expand(type(TA{symb("Pair", 2, 0, kPair), {multi(Int()), multi(Int())}})), ::testing::ExitedWithCode(255),
              "^fold_st2: second argument list contains more elements$");
  EXPECT_EXIT(expand(type(TA{symb("Pair", 0, 0, kPair), {}})), ::testing::ExitedWithCode(255),
              "^fold_st2: first argument list contains more elements$");
  // There are only modules 0 and 1, so module 2 is the first index past the end.
  EXPECT_EXIT(expand(app("X", {}, 2, 0)), ::testing::ExitedWithCode(255), "index out of range");
  // Module 1 exists but has the types 0 to 2, so this checks the bound on the type index by
  // itself.
  EXPECT_EXIT(expand(app("X", {}, 1, 3)), ::testing::ExitedWithCode(255), "index out of range");
}

}  // namespace
}  // namespace ovc
