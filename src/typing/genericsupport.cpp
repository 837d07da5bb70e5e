#include "typing/genericsupport.h"

#include <string>

namespace ovc {

namespace {
template <class... F>
struct overloaded : F... {
  using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;
}  // namespace

Ident genericIdentToFunIdent(const Ident& case_name, const TypeCons& type_cons, Arena& arena) {
  std::string name = case_name.id_name.str();
  name += '_';
  name += std::visit(overloaded{
                         [](const TypeConsSymb& t) { return t.symb.type_ident.id_name.str(); },
                         [](const TypeConsBasic& t) { return toString(t.basic_type); },
                         [](const TypeConsArrow&) { return std::string("ARROW"); },
                         [](const TypeConsVar& t) { return t.var.tv_name.id_name.str(); },
                     },
                     static_cast<const TypeCons::Base&>(type_cons));
  return arena.ident(name);
}

Ident genericIdentToClassIdent(const Ident& generic_name, const Kind& kind, Arena& arena) {
  return arena.ident(generic_name.id_name.str() + "_" + toString(kind));
}

}  // namespace ovc
