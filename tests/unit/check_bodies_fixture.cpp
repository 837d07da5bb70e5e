/*
 * Runs the text of a small module through scanning, symbol table set-up, checking and macro
 * expansion, and returns the error text. The check first fills the module array and enters
 * predefined and imported names, then declares the module's own definitions, and last handles
 * macros before functions. The function array and the symbol table stay in the fixture afterwards,
 * where tests look up single functions and entries. Bodies are rendered with heap cell numbers
 * replaced by small ones, so expected texts don't depend on how many cells were allocated before.
 */
#include "check_bodies_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <utility>

#include "check/check_definitions.h"
#include "core/syntax_print.h"
#include "transform/transform.h"

namespace ovc::test {

std::string normalised(const std::string& text) {
  std::map<std::string, int> cells;
  auto label = [&](const std::string& n) {
    // emplace leaves an existing entry alone, so a cell keeps the number of its first appearance,
    // and a new one gets the table size before insertion plus one.
    auto [it, added] = cells.emplace(n, static_cast<int>(cells.size()) + 1);
    return "#" + std::to_string(it->second);
  };
  std::string out;
  // The first form is a use and the second a definition; both capture the variable's cell, and the
  // E number is dropped. "x.0<812> x<I812, E40>" becomes "x#1 x#1".
  static const std::regex cell(R"(<I(\d+), E\d+>|\.\d+<(\d+)>)");
  auto from = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), cell), end; it != end; ++it) {
    out.append(from, (*it)[0].first);
    out += label((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
    from = (*it)[0].second;
  }
  // Copies what follows the last match, or the whole text when nothing matched.
  out.append(from, text.cend());
  return std::regex_replace(out, std::regex(R"(\s+)"), " ");
}

std::string body_text(const FunDef& def) {
  if (const auto* transformed = std::get_if<TransformedBody>(&def.fun_body)) {
    File t = File::memory();
    t << def.fun_symb << " ";
    for (const FreeVar& a : transformed->tb_args) t << a << " ";
    t << "= " << transformed->tb_rhs;
    // Arguments and right-hand side are normalised as one string; done separately, each part would
    // start again at #1.
    return normalised(t.contents());
  }
  const auto* body = std::get_if<CheckedBody>(&def.fun_body);
  if (body == nullptr) return "<not checked>";
  File t = File::memory();
  t << def.fun_symb << " ";
  for (const FreeVar& a : body->cb_first) t << a << " ";
  for (const CheckedAlternative& a : body->cb_second) t << "| " << a.ca_first << " ";
  // Each alternative is followed by a space and normalising does not trim, so this text ends in a
  // space, unlike the transformed form.
  return normalised(t.contents());
}

namespace {

// The types of the constructors, which the check of the type definitions
// records.
void number_constructor_types(const std::vector<CheckedTypeDef>& types, std::vector<ConsDef>& conses) {
  for (int32_t t = 0; t < static_cast<int32_t>(types.size()); ++t) {
    const TypeRhs& rhs = types[static_cast<size_t>(t)].td_rhs;
    // ds_index is used directly as a position in conses, so both vectors must come from the same
    // module. Types that are neither algebraic nor records are passed over.
    if (const auto* alg = std::get_if<AlgType>(&rhs))
      for (const DefinedSymbol& c : alg->constructors) conses[static_cast<size_t>(c.ds_index)].cons_type_number() = t;
    if (const auto* record = std::get_if<RecordType>(&rhs))
      conses[static_cast<size_t>(record->rt_constructor.ds_index)].cons_type_number() = t;
  }
}

}  // namespace

BodyFixture::BodyFixture() : error(ErrorAdmin{File::memory(), {}, true}) {}

void BodyFixture::enter(const Ident& ident, STE_Kind kind, int32_t index, int32_t level) {
  SymbolTable& symbols = collect.table().hte_symbol_heap;
  SymbolTableEntry old = symbols.readPtr(ident.id_info);
  // The old entry is read first and kept as the previous one, so a new meaning shadows the earlier
  // one instead of erasing it.
  symbols.writePtr(ident.id_info, SymbolTableEntry{std::move(kind), index, level, PreviousEntry(std::move(old))});
}

void BodyFixture::set_up_predefined_module() {
  const PredefinedIdents& idents = collect.predefined();
  ScannedModule predefined = buildPredefinedModule(idents, collect.arena());
  OvdModule& m = modules[kPredefined];
  m.ovd_name = idents[PD_PredefinedModule];
  m.ovd_common.com_type_defs = predefined.mod_defs.def_types;
  m.ovd_common.com_cons_defs = predefined.mod_defs.def_constructors;
  number_constructor_types(m.ovd_common.com_type_defs, m.ovd_common.com_cons_defs);
  enter(idents[PD_PredefinedModule], STE_ClosedModule{}, kPredefined, cGlobalScope);
  const auto& types = m.ovd_common.com_type_defs;
  for (int32_t i = 0; i < static_cast<int32_t>(types.size()); ++i) {
    enter(types[static_cast<size_t>(i)].td_name, STE_Imported{Shared<STE_Kind>(STE_Kind(STE_Type{})), kPredefined}, i,
          cModuleScope);
    // Type i goes to slot i + 1, so type 0 is in slot 1. This and the constructor slots below,
    // counted from PD_ConsSymbol, hold only while the built module lists its definitions in the
    // order of the PD numbers.
    predefined_symbols[static_cast<size_t>(i + 1)] = PredefinedSymbol{kPredefined, i};
  }
  const auto& conses = m.ovd_common.com_cons_defs;
  for (int32_t i = 0; i < static_cast<int32_t>(conses.size()); ++i) {
    enter(conses[static_cast<size_t>(i)].cons_symb,
          STE_Imported{Shared<STE_Kind>(STE_Kind(STE_Constructor{})), kPredefined}, i, cModuleScope);
    predefined_symbols[static_cast<size_t>(i + PD_ConsSymbol)] = PredefinedSymbol{kPredefined, i};
  }
}

std::string BodyFixture::check(const std::string& text) {
  ScanModuleResult scanned = collect.scanText("module M\n" + text);
  if (!scanned.ok) {
    // ADD_FAILURE marks the test as failed but does not stop it, hence the return. The empty
    // result alone does not mean that the check passed.
    ADD_FAILURE() << "the module is not collected: " << collect.errors();
    return {};
  }
  const PredefinedIdents& idents = collect.predefined();
  // Must come before the predefined module is set up, which writes into this array. The module
  // indices used below have to stay under 5.
  modules.assign(5, OvdModule{});
  macro_defs.assign(5, {});
  modules[kModule].ovd_name = scanned.main_module.mod_name;
  if (with_predefined_module) set_up_predefined_module();

  // The standard modules, as the table of predefined symbols records them.
  predefined_symbols[PD_SystemArray] = PredefinedSymbol{0, kSystemArray};
  if (with_system_array) {
    enter(idents[PD_SystemArray], STE_ClosedModule{}, kSystemArray, cGlobalScope);
    for (int32_t i = PD_createArray; i <= PD_usize; ++i)
      enter(idents[i], STE_Imported{Shared<STE_Kind>(STE_Kind(STE_Member{})), kSystemArray}, i - PD_createArray,
            cModuleScope);
  }
  predefined_symbols[PD_SystemStrictLists] = PredefinedSymbol{0, kStrictLists};
  for (size_t k = 0; k < imported_functions.size(); ++k) {
    const auto& [name, arity] = imported_functions[k];
    FunType ft;
    ft.ft_symb = putIdentInHashTable(name, IC_Expression{}, collect.table()).boxed_ident;
    ft.ft_type.st_arity = arity;
    // The modules were reset above, so this function lands at position k, the index entered for it
    // just below.
    modules[kSystemArray].ovd_functions.push_back(ft);
    enter(ft.ft_symb, STE_Imported{Shared<STE_Kind>(STE_Kind(STE_OvdFunction{})), kSystemArray},
          static_cast<int32_t>(k), cModuleScope);
  }
  for (int32_t i = PD_cons; i <= PD_nil_uts; ++i)
    predefined_symbols[static_cast<size_t>(i)] = PredefinedSymbol{kStrictLists, i - PD_cons};
  predefined_symbols[PD_NoGenericInfoCons] = PredefinedSymbol{kStdGeneric, 8};

  // The module's own definitions at level 1.
  CollectedDefinitions<CollectedInstance>& defs = scanned.main_module.mod_defs;
  common.com_type_defs = defs.def_types;
  common.com_cons_defs = defs.def_constructors;
  number_constructor_types(common.com_type_defs, common.com_cons_defs);
  common.com_selector_defs = defs.def_selectors;
  common.com_member_defs = defs.def_members;
  common.com_class_defs = defs.def_classes;
  common.com_generic_defs = defs.def_generics;
  std::vector<Declaration> declarations;
  auto declare = [&](const Ident& ident, const Position& pos, STE_Kind kind, int32_t index) {
    declarations.push_back(Declaration{DeclarationRecord{ident, pos, std::move(kind), index}});
  };
  for (int32_t i = 0; i < static_cast<int32_t>(defs.def_types.size()); ++i)
    declare(defs.def_types[static_cast<size_t>(i)].td_name, NoPos{}, STE_Type{}, i);
  for (int32_t i = 0; i < static_cast<int32_t>(defs.def_constructors.size()); ++i)
    declare(defs.def_constructors[static_cast<size_t>(i)].cons_symb, NoPos{}, STE_Constructor{}, i);
  for (int32_t i = 0; i < static_cast<int32_t>(defs.def_selectors.size()); ++i) {
    const SelectorDef& s = defs.def_selectors[static_cast<size_t>(i)];
    // A field is entered under its field name, and the selector's own symbol travels along in the
    // entry kind.
    declare(s.sd_field, NoPos{}, STE_Field{s.sd_symb}, i);
  }
  for (int32_t i = 0; i < static_cast<int32_t>(defs.def_members.size()); ++i)
    declare(defs.def_members[static_cast<size_t>(i)].me_symb, NoPos{}, STE_Member{}, i);
  for (int32_t i = 0; i < static_cast<int32_t>(defs.def_generics.size()); ++i)
    declare(defs.def_generics[static_cast<size_t>(i)].gen_member_ident(), NoPos{}, STE_Generic{}, i);
  // The two index ranges that follow point into this array, so its order must not change before
  // the checks are done.
  fun_defs = std::move(scanned.functions);
  const IndexRange globals = scanned.main_functions;
  const IndexRange macros = defs.def_macro_indices;
  // Only these two half-open ranges are declared; a function outside them gets no global entry
  // here.
  for (const IndexRange& r : {globals, macros})
    for (int32_t i = r.ir_from; i < r.ir_to; ++i)
      declare(fun_defs[static_cast<size_t>(i)].fun_symb, NoPos{}, STE_FunctionOrMacro{}, i);

  CheckState cs{collect.table().hte_symbol_heap, predefined_symbols, error, CheckStateX{0, kModule}};
  addGlobalDefinitionsToSymbolTable(declarations, cs);
  // What module checking does with an implementation module's functions:
  // the macros, their expansion, then the functions.
  ExpressionInfo info{&common.com_type_defs,    &common.com_selector_defs, &common.com_cons_defs,
                      &common.com_member_defs,  &common.com_class_defs,    &modules,
                      &common.com_generic_defs, &common.com_gencase_defs,  true,
                      &macro_defs};
  const GeneratedNames names(collect.arena());
  FunctionCheck fc{fun_defs, macro_defs, common, modules, info, heaps, cs, collect.arena(), idents, names};
  // Macros are checked and expanded before the global functions are checked, so those functions
  // meet macros that are already processed. Swapping the passes would break that order.
  check_local_functions_in_range(macros.ir_from, macros.ir_to, cGlobalScope, kModule, 0, fc);
  info.ef_is_macro_fun = false;
  expand_group_macros(MacroRangeKind::ImplementationModule, macros.ir_from, macros.ir_to, kModule,
                      predefSymbolsForTransform(cs.cs_predefined), fun_defs, macro_defs, heaps.hp_var_heap,
                      heaps.hp_expression_heap, cs.cs_symbol_table, cs.cs_error, idents, collect.arena());
  check_local_functions_in_range(globals.ir_from, globals.ir_to, cGlobalScope, kModule, 0, fc);
  // cs is local to this call, so the needed modules are copied out for tests to read.
  needed = cs.cs_x.csx_needed_modules;
  return errors();
}

const SymbolTableEntry& BodyFixture::entry(const std::string& name) {
  const Ident id = putIdentInHashTable(name, IC_Expression{}, collect.table()).boxed_ident;
  // Reads the entry that is on top now, so after a check this shows what checking left in the
  // cell, not what was first entered.
  return collect.table().hte_symbol_heap.readPtr(id.id_info);
}

const FunDef& BodyFixture::function(std::string_view name) const {
  for (const FunDef& d : fun_defs)
    if (d.fun_symb.id_name.view() == name) return d;
  // Reports the failure and still has to return a reference, so it falls back to the first
  // function. That needs a nonempty fun_defs, so call this only after checking a module that
  // defines something.
  ADD_FAILURE() << name << " is not a function of the module";
  return fun_defs.front();
}

}  // namespace ovc::test
