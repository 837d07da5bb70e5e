#pragma once
// The sign and the propagation classification of type definitions: in which
// polarity each argument of a definition occurs on its right-hand side, and
// which arguments propagate their uniqueness to the defined type.
//
// Note [Classification per group and key]
// Definitions are classified per group of mutually recursive definitions,
// as type-definition checking made the groups. A definition with
// higher-kinded arguments is classified for the classifications of the type
// constructors passed for them (the key); each result is memoised in the
// definition's information record under the member's key. Applications of
// members of the group under analysis are recorded and settled by a fixed
// point over the group's requirements array.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/modules.h"
#include "core/syntax.h"
#include "core/typeproperties.h"

namespace ovc {

inline constexpr SignClassification NoSignClass{0, 0};
inline constexpr SignClassification PosSignClass{-1, 0};
inline constexpr SignClassification AllSignClass{-1, -1};
inline constexpr Sign PosSign{true, false};
inline constexpr Sign NegSign{false, true};
inline constexpr Sign BothSigns{true, true};

SignClassification sign_class_join(SignClassification a, SignClassification b);
SignClassification sign_times_class(Sign s, SignClassification c);
Sign sign_at(SignClassification c, int32_t k);
SignClassification sign_class_shift(SignClassification c, int32_t n);

// One application of a member of the group under analysis, found inside
// the group: the applied member's position in the group and what was passed.
template <class Arguments>
struct RecTypeApplication {
  int32_t rta_position = 0;
  Arguments rta_arguments;
};

// The sign of the place and the sign classes of the arguments.
using SignRecTypeApplication = RecTypeApplication<std::pair<Sign, std::vector<SignClassification>>>;
// The propagation classes of the arguments.
using PropRecTypeApplication = RecTypeApplication<std::vector<int32_t>>;

struct SignRequirements {
  SignClassification sr_class;
  std::vector<SignClassification> sr_key;
  std::vector<SignRecTypeApplication> sr_applications;
};

struct PropRequirements {
  int32_t pr_class = 0;
  std::vector<int32_t> pr_key;
  std::vector<PropRecTypeApplication> pr_applications;
};

// Binds each formal argument to TVI_SignClass (its number, its class from the
// higher-order list or all bits, the previous info). The classes of the
// higher-kinded arguments come back in reverse argument order, in front of
// the accumulator.
std::vector<SignClassification> bind_type_vars_to_signs(
    const std::vector<ATypeVar>& args, const std::vector<int32_t>& numbers, const std::vector<Kind>& kinds,
    const std::vector<std::pair<int32_t, SignClassification>>& hio_signs, std::vector<SignClassification> acc,
    TypeVarHeap& th_vars);
std::vector<int32_t> bind_type_vars_to_props(const std::vector<ATypeVar>& args, const std::vector<int32_t>& numbers,
                                             const std::vector<Kind>& kinds,
                                             const std::vector<std::pair<int32_t, int32_t>>& hio_props,
                                             std::vector<int32_t> acc, TypeVarHeap& th_vars);

// Puts back the infos the bindings replaced.
void restore_type_var_infos(const std::vector<ATypeVar>& args, TypeVarHeap& th_vars);
void restore_type_var_prop_infos(const std::vector<ATypeVar>& args, TypeVarHeap& th_vars);

SignClassification sign_class_of_arg(int32_t n, const std::vector<std::pair<int32_t, SignClassification>>& classes);
int32_t prop_class_of_arg(int32_t n, const std::vector<std::pair<int32_t, int32_t>>& classes);
bool is_arrow_kind(const Kind& kind);

// The sign step of definition type_index of module module_index: binds its
// arguments, classifies its right-hand side and stores its requirements at
// its position in the group.
void sign_step_of_type_def(int32_t type_index, int32_t module_index,
                           const std::vector<std::pair<int32_t, SignClassification>>& hio_signs,
                           const std::vector<CommonDefs>& common_defs, std::span<SignRequirements> requirements,
                           TypeVarHeap& th_vars, TypeDefInfos& td_infos);
void prop_step_of_type_def(int32_t type_index, int32_t module_index,
                           const std::vector<std::pair<int32_t, int32_t>>& hio_props,
                           const std::vector<CommonDefs>& common_defs, std::span<PropRequirements> requirements,
                           TypeVarHeap& th_vars, TypeDefInfos& td_infos);

// The sign classification of a definition for the classifications of the
// type constructors passed for its constructor variables (one per entry of
// tdi_cons_var_numbers, top ones included). See Note [Classification per
// group and key].
SignClassification signClassification(int32_t type_index, int32_t module_index,
                                      const std::vector<SignClassification>& hio_signs,
                                      const std::vector<CommonDefs>& common_defs, TypeVarHeap& th_vars,
                                      TypeDefInfos& td_infos);
// 0 for an index past the module's infos and for a definition outside every
// group.
int32_t propClassification(int32_t type_index, int32_t module_index, const std::vector<int32_t>& hio_props,
                           const std::vector<CommonDefs>& common_defs, TypeVarHeap& th_vars, TypeDefInfos& td_infos);
// Whether propClassification of an application with arg_count arguments
// reads their classifications at all: only those passed for constructor
// variables make its key, and a caller that knows none is read need not
// gather them.
bool propClassification_reads_args(int32_t type_index, int32_t module_index, size_t arg_count,
                                   TypeDefInfos& td_infos);
// Sign, propagation and coercibility of one applied type.
TypeSymbProperties typeApplicationClassification(int32_t type_index, int32_t module_index,
                                                 const std::vector<SignClassification>& hio_signs,
                                                 const std::vector<int32_t>& hio_props,
                                                 const std::vector<CommonDefs>& common_defs, TypeVarHeap& th_vars,
                                                 TypeDefInfos& td_infos);

}  // namespace ovc
