// Small operations the steps of fusion share: variable infos under the
// extension fusion gives the variables it meets, the root-case mode of a
// body, and the unification of a class producer's type.

#include <utility>

#include "core/StdCompare.h"

#include "transform/trans.h"
#include "transform/trans_private.h"

namespace ovc {

// The cell's own information is moved into the wrapper, not copied: the
// cell is its only holder and is overwritten at once.
void set_extended_var_info(VarInfoPtr ptr, ExtendedVarInfo extension, VarHeap& var_heap) {
  VarInfo& cell = var_heap.editPtr(ptr);
  if (auto* e = std::get_if<VI_Extended>(&cell)) {
    e->extension = std::move(extension);
    return;
  }
  Shared<VarInfo> wrapped{std::move(cell)};
  cell.emplace<VI_Extended>(VI_Extended{std::move(extension), std::move(wrapped)});
}

// The type is made into the extension in the cell's wrapper itself, not
// first into an extension of its own handed on and moved there: the walks
// give every variable they meet its type, tens of thousands of them.
void set_extended_var_info(VarInfoPtr ptr, const TypeAttribute& attribute, const Type* type, VarHeap& var_heap) {
  VarInfo& cell = var_heap.editPtr(ptr);
  if (auto* e = std::get_if<VI_Extended>(&cell)) {
    EVI_VarType& extension = e->extension.emplace<EVI_VarType>();
    extension.at_attribute = attribute;
    extension.at_type = type;
    return;
  }
  Shared<VarInfo> wrapped{std::move(cell)};
  VI_Extended& extended = cell.emplace<VI_Extended>(VI_Extended{ExtendedVarInfo(), std::move(wrapped)});
  auto& extension = extended.extension.emplace<EVI_VarType>();
  extension.at_attribute = attribute;
  extension.at_type = type;
}

void write_expression_var_info(VarInfoPtr ptr, const Expression* e, VarHeap& var_heap) {
  write_var_info_keeping_extension(ptr, VarInfo(VI_Expression{e}), var_heap);
}

bool is_used_or_expanded(const VarInfo& info) {
  return std::holds_alternative<VI_Used>(info) || std::holds_alternative<VI_ExpandedType>(info);
}

RootCaseMode root_case_mode_of(const Expression* e) {
  return std::holds_alternative<CaseExpr>(*e) ? RootCaseMode::RootCase : RootCaseMode::NotRootCase;
}

bool is_not_caf(const FunKind& kind) { return !std::holds_alternative<FK_Caf>(kind); }

bool unify_class_type(const Global<int32_t>& predef_type, const AType& class_type, const AType& expected,
                      const TypeInput& input, Substitution& subst, TypeHeaps& heaps, Arena& arena) {
  const auto* ta1 = std::get_if<TA>(class_type.at_type);
  const auto* ta2 = std::get_if<TA>(expected.at_type);
  if (ta1 == nullptr || ta2 == nullptr || equal_global_index(ta1->type_symb.type_index, ta2->type_symb.type_index))
    return unify_types(class_type, expected, input, subst, heaps, arena);
  if (equal_global_index(ta1->type_symb.type_index, predef_type)) {
    const AType as_expected{class_type.at_attribute, arena.make<Type>(TA{ta2->type_symb, ta1->type_args})};
    return unify_types(as_expected, expected, input, subst, heaps, arena);
  }
  if (equal_global_index(ta2->type_symb.type_index, predef_type)) {
    const AType as_class{expected.at_attribute, arena.make<Type>(TA{ta1->type_symb, ta2->type_args})};
    return unify_types(class_type, as_class, input, subst, heaps, arena);
  }
  return unify_types(class_type, expected, input, subst, heaps, arena);
}

}  // namespace ovc
