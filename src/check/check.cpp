#include "check/check.h"

namespace ovc {

CheckModuleResult check_module(ScanModuleResult scanned, std::vector<OvdModule> cached_modules,
                               CheckArray&, PredefinedSymbols&, const PredefinedIdents&, SymbolHeap&, Heaps&,
                               ErrorAdmin& error) {
  CheckModuleResult result;
  ScannedModule& main = scanned.main_module;
  OviModule& ovi = result.ovi_module;
  ovi.ovi_name = main.mod_name;
  ovi.ovi_functions = std::move(scanned.functions);
  ovi.ovi_global_function_ranges = {scanned.main_functions};
  const int32_t n = static_cast<int32_t>(ovi.ovi_functions.size());
  ovi.ovi_specials_range = IndexRange{n, n};
  ovi.ovi_imported_objects = main.mod_imported_objects;
  ovi.ovi_modification_time = main.mod_modification_time;

  result.ovd_modules = std::move(cached_modules);
  const SymbolPtr own = main.mod_name.id_info;
  int32_t index = 0;
  while (index < static_cast<int32_t>(result.ovd_modules.size()) &&
         !result.ovd_modules[index].ovd_name.id_info.sameCell(own))
    ++index;
  if (index == static_cast<int32_t>(result.ovd_modules.size())) {
    OvdModule own_module;
    own_module.ovd_name = main.mod_name;
    own_module.ovd_module_kind = MK_NoMainOvd;
    // The time of the definition module's own file, which the driver
    // compares with the file's before the next compilation; "" for none.
    own_module.ovd_modification_time =
        scanned.main_ovd ? scanned.main_ovd->mod_modification_time : std::string();
    result.ovd_modules.push_back(std::move(own_module));
  }
  result.main_module_index = index;
  result.ok = error.ea_ok;
  return result;
}

}  // namespace ovc
