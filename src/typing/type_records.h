#pragma once
// The records of the type pass, and the operations that relate derived with
// specified function types. Type inference's own modules, overloading and
// fusion read them; the front end sees only typing/type.h, which does not
// include type support (the parser has a record of the same name as one of
// type support's).

#include <cstdint>
#include <utility>
#include <vector>

#include "core/coercions.h"
#include "core/erroradmin.h"
#include "core/modules.h"
#include "core/syntax.h"
#include "typesupport/typesupport.h"

namespace ovc {

// ---------------------------------------------------------------------------
// Records of the type pass

// What the typing of every component only reads: per module number the
// definitions (the implementation module's own at the main module's
// index) and the function types its definition module declares.
struct TypeInput {
  std::vector<CommonDefs> ti_common_defs;
  std::vector<const std::vector<FunType>*> ti_ovd_functions;
  int32_t ti_main_module_index = -1;

  OVC_FIELD_ALIAS(ti_module_fun_types, ti_ovd_functions)
};

// A position where the attribute variables listed must stay universally
// quantifiable.
using QuantificationCheck = std::pair<CoercionPosition, std::vector<int32_t>>;

// The state threaded through the whole pass. It owns the heaps, the error
// administration and the function definitions while the pass runs; the
// pass hands them back when it ends. New type nodes go into the arena,
// which lives as long as the function definitions.
struct TypeState {
  std::vector<FunctionType> ts_fun_types;
  int32_t ts_next_type_var = 0;
  int32_t ts_next_attr_var = 3;
  VarHeap ts_var_heap;
  TypeHeaps ts_type_heaps;
  ExpressionHeap ts_expr_heap;
  GenericHeap ts_generic_heap;
  TypeDefInfos ts_td_infos;
  std::vector<int32_t> ts_type_vars_to_check;
  std::vector<QuantificationCheck> ts_quantification_checks;
  ErrorAdmin ts_error;
  std::vector<FunDef> ts_fun_defs;

  OVC_FIELD_ALIAS(ts_cons_vars, ts_type_vars_to_check)
  OVC_FIELD_ALIAS(ts_quantified_attr_vars, ts_quantification_checks)
};

// One demand that a delivered type be coercible to the type expected.
struct TypeCoercion {
  AType tco_demanded;
  AType tco_offered;
  CoercionPosition tco_position;
  bool tco_coercible = true;
};

struct TypeCoercionGroup {
  std::vector<TypeCoercion> tcg_coercions;
  Position tcg_position;

  OVC_FIELD_ALIAS(tcg_type_coercions, tcg_coercions)
};

// The constraints collected over the bodies of one function. Every list
// holds its latest entry first.
struct Requirements {
  std::vector<ExprInfoPtr> req_overloaded_calls;
  std::vector<TypeCoercion> req_type_coercions;
  std::vector<TypeCoercionGroup> req_type_coercion_groups;
  std::vector<AttrCoercion> req_attr_coercions;
  std::vector<ExprInfoPtr> req_case_and_let_infos;

  OVC_FIELD_ALIAS(req_case_and_let_exprs, req_case_and_let_infos)
};

struct FunctionRequirements {
  Requirements fr_requirements;
  Optional<std::vector<TypeContext>> fr_context;
  int32_t fr_fun_index = -1;
  IdentPos fr_location;

  OVC_FIELD_ALIAS(fr_specified_context, fr_context)
  OVC_FIELD_ALIAS(fr_position, fr_location)
};

// The state of addPropagationAttributesToAType: the heaps and properties
// it reads, the attribute variables and inequalities it made, and the
// error administration when errors are reported (null: they are ignored).
struct PropState {
  TypeHeaps& prop_type_heaps;
  const TypeDefInfos& prop_td_infos;
  std::vector<AttributeVar> prop_attr_vars;
  std::vector<AttrInequality> prop_attr_env;
  ErrorAdmin* prop_error_report = nullptr;

  OVC_FIELD_ALIAS(prop_error_admin, prop_error_report)
};

// Closes the requirements of one function body: the coercion of the body
// to the function's result goes in front of the open coercions, which
// become a group at the function's position.
void close_function_requirements(TypeCoercion result, const Position& fun_pos, Requirements& reqs);

// ---------------------------------------------------------------------------
// Derived and specified types

// After all components are typed: the checked type of each member goes
// into its fun_type (a specified type is only widened by the arguments the
// derived type has in front of it).
void store_component_types(const std::vector<int32_t>& members, const std::vector<FunctionType>& fun_types,
                           std::vector<FunDef>& fun_defs);

// The specified type widened by the first d derived arguments; the derived
// type's new variables go after the specified ones, its new contexts and
// attribute variables in front of them.
SymbolType extend_specified_type(const SymbolType& specified, int32_t d, const std::vector<AType>& derived_args,
                                 const std::vector<TypeVar>& derived_vars,
                                 const std::vector<AttributeVar>& derived_attr_vars,
                                 const std::vector<TypeContext>& derived_context);

// "Type error" at the current position, " specified type ", the specified
// type, " conflicts with derived type ", the derived type and a newline.
void report_type_conflict(const SymbolType& derived, const SymbolType& specified, ErrorAdmin& error);

// "Type error" and " attribute variable could not be universally
// quantified", at the position of the generated function the expression
// lies in when its name tells one.
void existentialError(const CoercionPosition& position, ErrorAdmin& error);

// Makes unique the attribute variables of applications of unique types in
// the given types, inner types first.
void require_unique_type_attributes(const std::vector<CommonDefs>& common_defs, const std::vector<AType>& types,
                                    Coercions& coercions);

int32_t listing_properties(bool attributes);

template <class T>
std::vector<T> lookup_by_index(const std::vector<std::pair<int32_t, std::vector<T>>>& list, int32_t key) {
  for (const auto& [k, v] : list)
    if (k == key) return v;
  return {};
}

}  // namespace ovc
