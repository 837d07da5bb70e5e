// The classes and generics that written type contexts name: each is looked
// up and bound, or reported once with its name. The parser lets a generic
// with more than one argument through to no context, so the wrong arity of
// a generic is reached from here only.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/checktypes.h"
#include "checktypes_fixture.h"

namespace ovc {
namespace {

// Gives single contexts to check_type_context and looks at two outcomes: the text in error and the
// index bound in the returned context. The constructor pushes an error position and enters C as a
// class and g as a generic. A test builds a context whose class or generic still has index -1 and
// passes it through check; a rejected name keeps the -1, while an accepted one has the index of
// its entry.
class ContextClasses : public test::CheckTypesTest {
 protected:
  ContextClasses() {
    push_error_admin(newPosition(named("f"), LinePos{arena.name("m.ovi"), 4}), error);
    ClassDef unary;
    unary.class_name = klass;
    unary.class_arity = 1;
    class_defs.push_back(unary);
    define(klass, STE_Class{}, 0);
    // Unlike C, g has no definition in a list given to the state; this entry is all the check can
    // find of it.
    define(generic, STE_Generic{}, 0);
  }

  void define(const Ident& i, STE_Kind k, int32_t index) {
    symbols.writePtr(i.id_info, SymbolTableEntry{std::move(k), index, cGlobalScope, PreviousEntry()});
  }
  const Type* variable() { return arena.make<Type>(TV{TypeVar{a, TypeVarInfoPtr()}}); }
  // The arity goes into the symbol alone, and the type list holds one variable whatever its value.
  // With klass and 2, the list still fits C's class_arity of 1, so it is the symbol's 2 that gives
  // the wrong arity.
  TypeContext class_context(const Ident& name, int32_t arity) {
    return TypeContext{TCClass{Global<DefinedSymbol>{DefinedSymbol{name, arity, -1}, -1}}, {variable()}, {}};
  }
  TypeContext generic_context(const Ident& name, int32_t arity) {
    GenericTypeContext g;
    g.gtc_generic = Global<DefinedSymbol>{DefinedSymbol{name, arity, -1}, -1};
    g.gtc_kind = KindConst{};
    return TypeContext{TCGeneric{g}, {variable()}, {}};
  }
  TypeContext check(const TypeContext& context) {
    WrittenTypeState s{kModule, OpenTypeSymbols{type_defs, modules}, class_defs, heaps.hp_type_heaps, cs, arena, {}};
    return check_type_context(context, s);
  }
  // The definition the class or generic of a context is bound to.
  static int32_t bound_index(const TypeContextClass& c) {
    if (const auto* k = std::get_if<TCClass>(&c)) return k->glob_object.ds_index;
    return std::get<TCGeneric>(c).gtc_generic.glob_object.ds_index;
  }

  static constexpr int32_t kModule = 3;
  std::vector<CheckedTypeDef> type_defs;
  std::vector<OvdModule> modules;
  std::vector<ClassDef> class_defs;
  Ident klass = named("C"), generic = named("g"), a = named("a");
};

TEST_F(ContextClasses, WrongClassesAndGenericsAreReportedByName) {
  const Ident undefined = named("Undefined");
  struct Case {
    const char* what;
    TypeContext context;
    std::string message;
  };
  const Case cases[] = {
      {"a class of no definition", class_context(undefined, 1), "Undefined class undefined"},
      {"a class with another number of arguments", class_context(klass, 2), "C class used with wrong arity"},
      {"a generic of no definition", generic_context(undefined, 1), "Undefined generic undefined"},
      {"a generic with two arguments", generic_context(generic, 2),
       "g generic used with wrong arity: generic has always has one class argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without a new file, the second case would find the first message in front of its own, and
    // without the reset of ea_ok, a false left by one case would satisfy the next.
    error.ea_file = File::memory();
    error.ea_ok = true;
    const TypeContext checked = check(c.context);
    EXPECT_EQ(error.ea_file.contents(), "Error [m.ovi,4,f]: " + c.message + "\n");
    EXPECT_FALSE(error.ea_ok);
    // This says most for the two arity cases: C and g do have entries with index 0, yet the
    // context must not be bound to them.
    EXPECT_EQ(bound_index(checked.tc_class), -1);
  }
}

TEST_F(ContextClasses, AGenericOfOneArgumentIsBound) {
  const TypeContext checked = check(generic_context(generic, 1));
  EXPECT_EQ(error.ea_file.contents(), "");
  const auto& g = std::get<TCGeneric>(checked.tc_class);
  EXPECT_EQ(g.gtc_generic.glob_object.ds_index, 0);
  // The context was built with module -1, so the 3 can only come from the state that check filled
  // with kModule.
  EXPECT_EQ(g.gtc_generic.glob_module, kModule);
  ASSERT_EQ(checked.tc_types.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<TV>(*checked.tc_types[0]));
}

}  // namespace
}  // namespace ovc
