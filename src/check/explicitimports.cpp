#include "check/explicitimports.h"

#include <string>

namespace ovc {

namespace {

template <class... F>
struct overloaded : F... {
  using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

template <class K>
bool holds(const STE_Kind& k) {
  return std::holds_alternative<K>(k);
}

}  // namespace

// ===========================================================================
// The records of explicit-import solving

std::string_view toString(const STE_Kind& kind) {
  return std::visit(overloaded{
                        [](const STE_FunctionOrMacro&) -> std::string_view { return "function/macro"; },
                        [](const STE_OvdMacroOrLocalMacroFunction&) -> std::string_view { return "function/macro"; },
                        [](const STE_Type&) -> std::string_view { return "type"; },
                        [](const STE_Constructor&) -> std::string_view { return "constructor"; },
                        [](const STE_Field&) -> std::string_view { return "field"; },
                        [](const STE_Class&) -> std::string_view { return "class"; },
                        [](const STE_Generic&) -> std::string_view { return "generic"; },
                        [](const STE_Member&) -> std::string_view { return "class member"; },
                        [](const STE_Instance&) -> std::string_view { return "instance"; },
                        [](const auto&) -> std::string_view { rule_does_not_match("toString;62", "explicitimports"); },
                    },
                    static_cast<const STE_Kind::Base&>(kind));
}

std::string_view impDeclToNameSpaceString(const ImportDeclaration& item) {
  return std::visit(overloaded{
                        [](const ID_Function&) -> std::string_view { return "function/macro"; },
                        [](const ID_Class&) -> std::string_view { return "class"; },
                        [](const ID_Type&) -> std::string_view { return "type"; },
                        [](const ID_Record&) -> std::string_view { return "type"; },
                        [](const ID_Instance&) -> std::string_view { return "instance"; },
                        [](const ID_OldSyntax&) -> std::string_view {
                          rule_does_not_match("impDeclToNameSpaceString;43", "explicitimports");
                        },
                    },
                    static_cast<const ImportDeclaration::Base&>(item));
}

bool kind_through_import(const STE_Kind& expected, const STE_Kind& entry_kind) {
  if (const auto* imported = std::get_if<STE_Imported>(&entry_kind)) return equal_ste_kind(expected, *imported->kind);
  return equal_ste_kind(expected, entry_kind);
}

Optional<std::vector<ImportedIdent>> belonging_idents_of_import(const ImportDeclaration& item) {
  if (const auto* c = std::get_if<ID_Class>(&item)) return c->symbols;
  if (const auto* t = std::get_if<ID_Type>(&item)) return t->symbols;
  if (const auto* r = std::get_if<ID_Record>(&item)) return r->symbols;
  return No;
}

const Ident& get_eei_ident(const ExplImpInfo& info) {
  const auto* value = std::get_if<ExplImpInfoValue>(&info);
  if (value == nullptr) rule_does_not_match("get_eei_ident", "explicitimports");
  return value->ei_symbol;
}

Ident dummy_ident() { return Ident{}; }

void report_import_error(const Ident& ident, std::string_view text, const Position& import_pos,
                         const Ident& import_id, ErrorAdmin& error) {
  push_error_admin(newPosition(import_id, import_pos), error);
  report_error(ident, text, error);
}

// ===========================================================================
// Solving and completeness

SolvedImports solve_explicit_imports(int32_t, const std::vector<ImportTriple>&, const std::vector<OvdModule>&,
                                     CheckState&) {
  return SolvedImports{};
}

void check_explicit_import_completeness(int32_t, const SolvedImports&, const std::vector<OvdModule>&,
                                        CheckState&) {}

}  // namespace ovc
