#pragma once
// The state and context the fusion walk threads, private to trans.

#include <cstdint>
#include <vector>

#include "core/modules.h"
#include "core/syntax.h"

namespace ovc {

enum class RootCaseMode { NotRootCase, RootCase, RootCaseOfZombie };

// What every step of the pass may update. See Note [The fusion state by
// reference] in trans.cpp.
struct TransformInfo {
  std::vector<FunDef>& ti_fun_defs;
  std::vector<InstanceInfo> ti_fun_instances;
  std::vector<ConsClasses>& ti_cons_args;
  std::vector<FunctionInfoPtr> ti_new_functions;
  FunctionHeap ti_fun_heap;
  VarHeap& ti_var_heap;
  ExpressionHeap& ti_symbol_heap;
  int32_t ti_next_fun_nr = 0;
  std::vector<ExprInfoPtr> ti_tidyup_info;
  Optional<int32_t> ti_case_recursion;
  Arena& ti_arena;  // where the nodes the pass makes live
};

// The context of one body being transformed.
struct ReadOnlyTI {
  const std::vector<OvdModule>& ro_imported_fun_types;  // ovd_functions of each module
  const std::vector<CommonDefs>& ro_common_defs;
  RootCaseMode ro_root_case_mode = RootCaseMode::NotRootCase;
  SymbIdent ro_fun_root;
  SymbIdent ro_fun_case;
  std::vector<FreeVar> ro_fun_args;
  int32_t ro_fold_start = -1;
  int32_t ro_fold_count = -1;
  SymbIdent ro_consumer;
  int32_t ro_main_module = -1;
  bool ro_fusion_enabled = false;
  int32_t ro_list_module = -1;

  bool ro_fusion() const { return ro_fusion_enabled; }
};

// The body transformed, its sub-expressions in the fixed order.
const Expression* transform(const Expression* e, const ReadOnlyTI& ro, TransformInfo& ti);

}  // namespace ovc
