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

template <class T>
int32_t count(const std::vector<T>& xs) {
  return static_cast<int32_t>(xs.size());
}

// Element i of an array whose index the data guarantees; anything else is
// the run-time system's index error.
template <class T>
T& at(std::vector<T>& xs, int32_t i) {
  if (i < 0 || static_cast<size_t>(i) >= xs.size()) index_out_of_range();
  return xs[static_cast<size_t>(i)];
}
template <class T>
const T& at(const std::vector<T>& xs, int32_t i) {
  if (i < 0 || static_cast<size_t>(i) >= xs.size()) index_out_of_range();
  return xs[static_cast<size_t>(i)];
}

// Puts the element back into the slot it was fetched from.
void put_back(std::vector<ExplImpInfo>& infos, int32_t i, ExplImpInfoValue value) {
  at(infos, i) = ExplImpInfo(std::move(value));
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
// The marks of explicitly imported symbols and their declaring modules

std::vector<Ident> mark_explicit_import_symbols(int32_t c, ExplicitImportArray& infos, SymbolTable& symbols) {
  std::vector<Ident> marked;
  const std::vector<ExplImpInfo>& row = at(infos, c);
  for (int32_t i = 0; i < count(row); ++i) {
    const Ident ident = get_eei_ident(at(row, i));
    const SymbolTableEntry old = symbols.readPtr(ident.id_info);
    std::vector<ComponentNrAndIndex> slots{ComponentNrAndIndex{c, i}};
    if (const auto* marks = std::get_if<STE_ExplImpComponentNrs>(&old.ste_kind)) {
      slots.insert(slots.end(), marks->fields->component_nrs.begin(), marks->fields->component_nrs.end());
      STE_Kind kind = STE_ExplImpComponentNrs{Shared<STE_ExplImpComponentNrsFields>(
          STE_ExplImpComponentNrsFields{std::move(slots), {}})};
      symbols.writePtr(ident.id_info, SymbolTableEntry{std::move(kind), old.ste_index, old.ste_def_level,
                                                       old.ste_previous});
      continue;
    }
    STE_Kind kind = STE_ExplImpComponentNrs{
        Shared<STE_ExplImpComponentNrsFields>(STE_ExplImpComponentNrsFields{std::move(slots), {}})};
    symbols.writePtr(ident.id_info, SymbolTableEntry{std::move(kind), old.ste_index, old.ste_def_level,
                                                     PreviousEntry(old)});
    marked.push_back(ident);
  }
  return marked;
}

Numbers belonging_bits(const Declaration& declaration, const std::vector<OvdModule>& modules,
                       const SymbolTable& symbols) {
  const BelongingSymbols belonging = belonging_symbols_of_declaration(declaration, modules);
  if (std::holds_alternative<BS_Nothing>(belonging)) return EndNumbers();
  BitVector bits = bitvectCreate(count_belonging_symbols(belonging));
  int32_t n = 0;
  for (const Ident& ident : belonging_symbol_idents(belonging)) {
    const STE_Kind& kind = symbols.readPtr(ident.id_info).ste_kind;
    if (!holds<STE_Empty>(kind) && !holds<STE_BelongingSymbolForExportedSymbol>(kind)) bitvectSet(n, bits);
    ++n;
  }
  return numbers_from_bits(bits);
}

void store_declaring_module(const STE_Kind& entry_kind, const Declaration& declaration, int32_t m,
                            const std::vector<OvdModule>& modules, ExplicitImportArray& infos,
                            const SymbolTable& symbols) {
  const auto* marks = std::get_if<STE_ExplImpComponentNrs>(&entry_kind);
  if (marks == nullptr) return;
  for (const ComponentNrAndIndex& slot : marks->fields->component_nrs) {
    std::vector<ExplImpInfo>& row = at(infos, slot.cni_component());
    if (slot.cni_index() < 0 || slot.cni_index() >= count(row)) index_out_of_range();
    ExplImpInfoValue info = fetch_expl_imp_info(row, static_cast<size_t>(slot.cni_index()));
    DeclarationInfo recorded{declaration, marks->fields->declarations, belonging_bits(declaration, modules, symbols)};
    ikh_insert(false, m, std::move(recorded), info.ei_declaring_modules);
    put_back(row, slot.cni_index(), std::move(info));
  }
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
