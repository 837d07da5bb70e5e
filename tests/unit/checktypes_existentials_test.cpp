// The existential variables of a constructor: each is entered with the
// attribute it may have. The parser writes only "*", an attribute variable
// or nothing on such a variable, so another attribute is reached from here
// only; it is reported and the variable is taken as not unique.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/checktypes.h"
#include "checktypes_fixture.h"

namespace ovc {
namespace {

class Existentials : public test::CheckTypesTest {
 protected:
  // :: T = E.a: K a, with the attribute written on the a after E (and
  // *T for a unique T).
  void check_with(const TypeAttribute& written, const TypeAttribute& root = TA_None{}) {
    const Ident a = named("a");
    ConsDef k;
    k.cons_symb = named("K");
    k.cons_exi_vars = {ATypeVar{written, TypeVar{a, TypeVarInfoPtr()}}};
    k.cons_type.edit().st_args = {AType{TA_None{}, arena.make<Type>(TV{TypeVar{a, TypeVarInfoPtr()}})}};
    CheckedTypeDef t;
    t.td_name = named("T");
    t.td_attribute = root;
    t.td_pos = LinePos{arena.name("m.ovi"), 5};
    t.td_rhs = AlgType{{DefinedSymbol{k.cons_symb, 1, 0}}};
    common.com_type_defs = {t};
    common.com_cons_defs = {k};
    check_all_type_definitions(0, No, common, {}, heaps, cs, arena);
  }
  const TypeAttribute& entered_attribute() const { return common.com_cons_defs.at(0).cons_exi_vars.at(0).atv_attribute; }

  CommonDefs common;
};

TEST_F(Existentials, AnAttributeOtherThanUniqueOrAVariableIsNotAllowed) {
  check_with(TA_Anonymous{});
  EXPECT_EQ(error.ea_file.contents(), "Error [m.ovi,5,T]: a specified attribute not allowed\n");
  EXPECT_FALSE(error.ea_ok);
  EXPECT_TRUE(std::holds_alternative<TA_Multi>(entered_attribute()));
}

TEST_F(Existentials, TheWrittenAttributesAreAllowed) {
  struct Case {
    const char* what;
    TypeAttribute written;
    bool unique;
  };
  const Case cases[] = {
      {"no attribute", TA_None{}, false},
      {"not unique", TA_Multi{}, false},
      // A unique variable needs a unique type around it.
      {"unique", TA_Unique{}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    check_with(c.written, c.unique ? TypeAttribute(TA_Unique{}) : TypeAttribute(TA_None{}));
    EXPECT_EQ(error.ea_file.contents(), "");
    EXPECT_EQ(std::holds_alternative<TA_Unique>(entered_attribute()), c.unique);
    EXPECT_EQ(std::holds_alternative<TA_Multi>(entered_attribute()), !c.unique);
  }
}

}  // namespace
}  // namespace ovc
