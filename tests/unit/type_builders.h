/*
 * Builds types whose nodes come from one arena and whose variable cells come from one set of type
 * heaps. The builder holds both, so its types are of use only as long as it lives. Free functions
 * then turn such values, or the cells of their variables, into text to compare with.
 */
#pragma once
// Builders of types for the tests of type support: variables with fresh
// cells, type constructors of user modules and of the predefined module,
// and the printed text of a value.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/syntax.h"
#include "typesupport/typesupport.h"

namespace ovc::test {

class TypeBuilder {
 public:
  Arena arena;
  TypeHeaps heaps;

  // Each call makes a new cell, so two calls with one name give two different variables. Keep the
  // result to mention the same variable again.
  TypeVar var(std::string_view name) {
    return TypeVar{arena.ident(name), heaps.th_vars.newPtr(TypeVarInfo(TVI_Empty{}))};
  }
  AttributeVar attr_var(std::string_view name) {
    return AttributeVar{arena.ident(name), heaps.th_attrs.newPtr(AttrVarInfo(AVI_Empty{}))};
  }

  const Type* type(Type t) { return arena.make<Type>(std::move(t)); }
  const Type* tv(const TypeVar& v) { return type(TV{v}); }
  const Type* basic(BasicType b) { return type(TB{b}); }
  const Type* Int() { return basic(BT_Int{}); }
  const Type* Bool() { return basic(BT_Bool{}); }

  static AType multi(const Type* t) { return AType{TypeAttribute(TA_Multi{}), t}; }
  static AType unique(const Type* t) { return AType{TypeAttribute(TA_Unique{}), t}; }
  static AType none(const Type* t) { return AType{TypeAttribute(TA_None{}), t}; }
  static AType with(const AttributeVar& a, const Type* t) { return AType{TypeAttribute(TA_Var{a}), t}; }
  static AType temp(int32_t n, const Type* t) { return AType{TypeAttribute(TA_TempVar{n}), t}; }

  // Index and module are the same for every name unless given, so symbols that must differ by
  // index need one passed in.
  TypeSymbIdent symb(std::string_view name, int32_t arity, int32_t module = 3, int32_t index = 0,
                     int32_t propagation = 0) {
    TypeSymbIdent s;
    s.type_ident = arena.ident(name);
    s.type_arity = arity;
    s.type_index = Global<int32_t>{index, module};
    s.type_prop.tsp_int = propagation;
    return s;
  }
  // A user type constructor applied to its arguments (arity = their number).
  const Type* app(std::string_view name, std::vector<AType> args, int32_t module = 3, int32_t index = 0) {
    // Braces evaluate from left to right, so the arity is taken before the arguments are moved
    // away.
    return type(TA{symb(name, static_cast<int32_t>(args.size()), module, index), std::move(args)});
  }
  // Takes plain types and gives each one the attribute TA_Multi; use the other overload to choose
  // attributes.
  const Type* app(std::string_view name, std::initializer_list<const Type*> args, int32_t module = 3,
                  int32_t index = 0) {
    std::vector<AType> as;
    for (const Type* t : args) as.push_back(multi(t));
    return app(name, std::move(as), module, index);
  }
  // A type of the predefined module.
  const Type* predef(std::string_view name, std::initializer_list<const Type*> args, int32_t arity = -1) {
    // A negative arity means the number of arguments. A larger one gives a partial application:
    // one argument with arity 2 lacks one.
    std::vector<AType> as;
    for (const Type* t : args) as.push_back(multi(t));
    return type(TA{symb(name, arity < 0 ? static_cast<int32_t>(as.size()) : arity, 1, 0), std::move(as)});
  }
  const Type* fun(const Type* a, const Type* r) { return type(TFun{multi(a), multi(r)}); }
  const Type* fun(AType a, AType r) { return type(TFun{std::move(a), std::move(r)}); }

  SymbolType symbol_type(std::vector<AType> args, AType result) {
    SymbolType st;
    // The size must be read before the move in the next line empties args.
    st.st_arity = static_cast<int32_t>(args.size());
    st.st_args = std::move(args);
    st.st_result = std::move(result);
    return st;
  }

  TypeContext context(std::string_view class_name, std::vector<const Type*> types, int32_t index = 0,
                      int32_t module = 3) {
    TCClass c;
    // As above, the number of types is read before they are moved into the context.
    c.glob_object = DefinedSymbol{arena.ident(class_name), static_cast<int32_t>(types.size()), index};
    c.glob_module = module;
    return TypeContext{TypeContextClass(c), std::move(types), VarInfoPtr()};
  }
};

template <class T>
std::string printed(const T& value, int32_t properties, bool readable = true, Optional<FormMark> mark = No) {
  File f = File::memory();
  OptionalBeautifulizer tvb;
  // A new beautifulizer for each call means that no names carry over from one printed value to the
  // next. Without readable, tvb stays empty.
  if (readable) tvb = initialTypeVarBeautifulizer();
  writeType(f, tvb, Format{properties, std::move(mark)}, value);
  return f.contents();
}

// Gives the number of the cell, which differs even between variables of the same name.
inline std::string cell(const TypeVar& v) { return std::to_string(ptrToInt(v.tv_info_ptr)); }
inline std::string cell(const AttributeVar& v) { return std::to_string(ptrToInt(v.av_info_ptr)); }

}  // namespace ovc::test
