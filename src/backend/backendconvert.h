#pragma once
// The conversion of one checked and transformed module into calls of the
// code-generator library: the modules, the predefined symbols, the types,
// constructors and fields, the function declarations and rule types, the
// rules, the imported objects, the exports and the special bindings, in the
// fixed order of convert_modules.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "backend/backend.h"
#include "core/modules.h"
#include "core/predef.h"
#include "core/syntax.h"

namespace ovc {

// Note [The kept lines of a definition module's types]
// Every compilation hands the library the types of every definition module
// it uses, and for a module the compile server has cached, converting them
// and the library's writing them were most of what a command spent on it.
// The lines the library writes of a module's types (see Note [A module's
// types written once and kept] in platform/codegen.h) are the same from one
// compilation to the next as long as what they are made from is: the
// module's definitions, which a cached module keeps; its number and the
// main module's, by which names are qualified; the modules declared to the
// library, whose names those are; the attribute number the module's types
// begin at, as the numbering of attribute variables goes on from the types
// converted before (Note [Attribute numbers do not outlive the
// conversion]); and which of its constructors and fields carry an expanded
// type, which depends on what the main module uses. The lines are also
// kept only when the module's attribute variables were its own: none
// numbered before it was met in its types, and none of its own met again
// after them (a kept module numbers none of its variables).
//
// So the conversion asks the library for the lines of each definition
// module it converts, and gives back, with that key, the attribute number
// the module's types end at; whoever keeps them hands them in again, and a
// module whose key is the same is then only declared, with its
// constructors and fields, and its lines handed to the library in place of
// its definitions.
struct KeptModuleTypes {
  int32_t kmt_module = 0;
  int32_t kmt_main_dcl_module_n = 0;
  Numbers kmt_used;
  int32_t kmt_first_attribute = 0;
  // Of each constructor, then of each field: whether its type is expanded.
  std::vector<bool> kmt_expanded;
  // What the conversion left: the next attribute number, and the lines.
  int32_t kmt_next_attribute = 0;
  std::string kmt_lines;
};

// The attribute numbers given while a module's types were converted to be
// written and kept, from the first: which variable's cell each went to
// (null for an anonymous attribute), and whether one of the module's
// variables was met outside its types or another one in them. See Note
// [The kept lines of a definition module's types].
struct NumberedAttributes {
  int32_t na_first = 0;
  std::vector<const CellHeader*> na_cells = {};
  // Of each number a variable got here: the module written before that gave
  // a variable the same number (-1 for none). See Note [A number met again
  // is looked up].
  std::vector<int32_t> na_before = {};
  bool na_spoilt = false;
};

// A rule type's key as last met at its place (by its hash), and its
// number (-1 while it has none). See Note [The rules of one type] in
// backendconvert.cpp.
struct RuleTypeSlot {
  uint64_t rts_hash = 0;
  int32_t rts_number = -1;
};
inline constexpr size_t kRuleTypeSlots = 4096;

// The state every conversion step takes and gives back: the back-end
// handle (each library call is made through the binding on it), the
// variable heap with the sequence numbers and the expanded types, the
// attribute-variable heap with the attribute numbers, and the counter of
// attribute numbers; and the attribute variables given a number, which
// convert_modules takes back at its end. See Note [Attribute numbers do not
// outlive the conversion].
struct BackEndState {
  BackEnd bes_backEnd;
  VarHeap& bes_var_heap;
  AttrVarHeap& bes_attr_var_heap;
  int32_t bes_next_attribute = 0;
  std::vector<AttrVarInfoPtr> bes_numbered_attr_vars = {};
  // See Note [The variables numbered as they are declared] in
  // backendconvert_rules.cpp: whether the declarations number the
  // variables, and the number the next one gets in the rule.
  bool bes_numbering = false;
  int32_t bes_sequence_number = 0;
  // One for each module whose types are written to be kept, and the one
  // whose types are being converted (-1 when none is).
  std::vector<NumberedAttributes> bes_written_attributes = {};
  int32_t bes_writing = -1;
  // By attribute number less 5: the last of those modules that gave a
  // variable the number (-1 for none).
  std::vector<int32_t> bes_numbered_last_in = {};
  // The rule types met, by their keys' hashes, and the keys of those
  // numbered. See Note [The rules of one type] in backendconvert.cpp.
  std::vector<RuleTypeSlot> bes_rule_types = {};
  std::vector<std::vector<uint64_t>> bes_rule_type_keys = {};
};

// Note [Library lists are built elements first]
// A list of the library is made by consing: the calls that make its
// elements, from the first to the last, then the call that makes the empty
// list, then the cons calls from the last element back to the first, so
// that the finished list holds the elements in order. sfoldr is that fold:
// element converts one element, nil makes the empty list, cons puts an
// element's handle in front of a list. Only the list of rules is a left
// fold instead (BENoRules, then one BERules per function in order).
//
// Most lists are short (a type's arguments, a constructor's fields), and a
// heap block for each was most of what converting a type cost; their
// handles wait on the stack, and only a long list takes a vector.

// The handles of the elements, made in order, handed to done as a span.
template <class Range, class Element, class Done>
CGHandle with_element_handles(const Range& items, Element&& element, Done&& done, BackEndState& bes) {
  constexpr size_t kOnStack = 16;
  const auto count = static_cast<size_t>(std::distance(std::begin(items), std::end(items)));
  // Left unset: each handle is written before it is read, and clearing
  // the array for every list cost more than most lists.
  std::array<CGHandle, kOnStack> near;
  std::vector<CGHandle> far;
  if (count > kOnStack) far.resize(count);
  CGHandle* handles = count > kOnStack ? far.data() : near.data();
  size_t n = 0;
  for (const auto& item : items) handles[n++] = element(item, bes);
  return done(std::span<const CGHandle>(handles, n));
}

// See Note [Library lists are built elements first].
template <class Range, class Element, class Nil, class Cons>
CGHandle sfoldr(const Range& items, Element&& element, Nil&& nil, Cons&& cons, BackEndState& bes) {
  return with_element_handles(
      items, element,
      [&](std::span<const CGHandle> handles) {
        CGHandle list = nil(bes);
        for (size_t n = handles.size(); n > 0;) list = cons(handles[--n], list, bes);
        return list;
      },
      bes);
}

// sfoldr of an argument list: BENoArgs for the empty list and BEArgs to
// cons, made in one step once the elements are (made_of gets their
// handles). See Note [An argument list made in one step] in
// platform/codegen.h.
template <class Range, class Element, class MadeOf>
CGHandle list_of_elements(const Range& items, Element&& element, MadeOf&& made_of, BackEndState& bes) {
  return with_element_handles(items, element, made_of, bes);
}
template <class Range, class Element>
CGHandle args_of(const Range& items, Element&& element, BackEndState& bes) {
  return list_of_elements(
      items, element, [&](std::span<const CGHandle> nodes) { return argsList(nodes, bes.bes_backEnd); }, bes);
}
// BENormalNode of the symbol and that list, made with it.
template <class Range, class Element>
CGHandle node_of(CGHandle symbol, const Range& items, Element&& element, BackEndState& bes) {
  return list_of_elements(
      items, element, [&](std::span<const CGHandle> nodes) { return normalNode(symbol, nodes, bes.bes_backEnd); },
      bes);
}

// The whole module, from BESetMainOvdModuleN to the special bindings, then
// the expanded types of the definition modules' functions cleared. The
// handle is the one after the last BEArg; it comes back after the last call.
// The definition modules' types whose kept lines fit are not converted but
// handed over as those lines; the others are converted, their lines asked
// for, and their keys given back, without the lines, which the library
// writes later. See Note [The kept lines of a definition module's types].
// The library reads the strictness of the rules only when it is asked for.
std::vector<KeptModuleTypes> convert_modules(const FrontEndSyntaxTree& tree, int32_t main_dcl_module_n,
                                             const PredefinedSymbols& predefs, const Ident& alias, VarHeap& var_heap,
                                             AttrVarHeap& attr_var_heap, BackEnd& backEnd,
                                             std::span<const KeptModuleTypes> kept = {}, bool strictness_asked = true);

// ---------------------------------------------------------------------------
// The steps of convert_modules, for the tests of their calls.

// The predefined module's counts, then its list, array and tuple types and
// constructors with their codes; every row is checked before the first call.
void predefineSymbols(const OvdModule& predefined_module, const PredefinedSymbols& predefs, BackEndState& bes);

// 1 for MK_System, 0 for MK_Module; any other kind stops the program.
int32_t isSystem(ModuleKind kind);
void declareCurrentOvdModule(int32_t main_dcl_module_n, const OvdModule& main_ovd, const OviModule& ovi,
                             BackEndState& bes);
void declareOvdModules(const std::vector<OvdModule>& ovd_modules, int32_t main_dcl_module_n, const Numbers& used,
                       BackEndState& bes);
void declareDynamicTypeSymbol(const PredefinedSymbols& predefs, BackEndState& bes);

// The types of one module: all declared, then all defined.
void declareModuleTypes(int32_t module, const CommonDefs& common, BackEndState& bes);
// The same with the definitions' lines kept: the types, constructors and
// fields declared in the same order, the lines handed to the library.
void declareKeptModuleTypes(int32_t module, const CommonDefs& common, const KeptModuleTypes& kept,
                            BackEndState& bes);

// What declaring a module's types numbered: the variables numbered, from
// bes_numbered_attr_vars[vars_from] to [vars_to], and the counter of
// attribute numbers before and after.
struct TypesNumbered {
  size_t vars_from = 0;
  size_t vars_to = 0;
  int32_t counter_from = 0;
  int32_t counter_to = 0;
};
TypesNumbered declareNumberedModuleTypes(int32_t module, const CommonDefs& common, BackEndState& bes);
// The module's types declared by declareNumberedModuleTypes, declared
// again: their lines repeated when converting them again would give the
// same calls, converted again otherwise. Whether they were repeated. See
// Note [The module compiled declares its types twice].
bool declareModuleTypesAgain(int32_t module, const CommonDefs& common, const TypesNumbered& first,
                             BackEndState& bes);

// One entry of the function list: the function's index, its group's number
// (from 1), its definition.
struct FunctionEntry {
  int32_t fe_index;
  int32_t fe_group;
  const FunDef* fe_def;
};
void declareFunctions(const std::vector<FunctionEntry>& functions, const std::vector<IndexRange>& ranges,
                      BackEndState& bes);
// The rule types of the functions of a definition module that carry an
// expanded type.
void declareFunctionTypes(int32_t module, const std::vector<FunType>& functions, BackEndState& bes);
CGHandle typeAlt(int32_t function_index, int32_t module, const SymbolType& st, BackEndState& bes);
// A rule's type alternative, as typeAlt makes it, and the number of a
// rule type whose conversion makes the same calls as that of every other
// rule type of the number (the function's symbol apart), given in the
// order met; -1 for one that is not numbered. See Note [The rules of one
// type] in backendconvert.cpp.
struct RuleTypeAlt {
  CGHandle rta_type;
  int32_t rta_number;
};
RuleTypeAlt ruleTypeAlt(int32_t function_index, int32_t module, const SymbolType& st, BackEndState& bes);

// Type nodes.
CGHandle convertTypeNode(const Type& type, BackEndState& bes);
CGHandle convertAttributedTypeNode(const AType& type, Annotation annotation, BackEndState& bes);
CGHandle convertTypeArgumentList(const std::vector<AType>& types, BackEndState& bes);
CGHandle convertStrictTypeArgumentList(const std::vector<AType>& types, const StrictnessList& strictness,
                                       BackEndState& bes);
CGHandle convertSymbolTypeArguments(const SymbolType& st, BackEndState& bes);
CGHandle convertQuantifiedTypeVars(const std::vector<ATypeVar>& vars, BackEndState& bes);
int32_t basicTypeSymbolCode(const BasicType& type);
int32_t annotationCode(Annotation annotation);

// Attributes: 0 not unique, 2 unique, from 5 on a variable's number.
int32_t convertTypeAttribute(const TypeAttribute& attribute, BackEndState& bes);
int32_t convertAttributeVar(const AttributeVar& var, BackEndState& bes);
int32_t nextAttributeNumber(BackEndState& bes);
void resetAttributeVarNumbers(const CompactVector<AttributeVar>& vars, BackEndState& bes);
// The uniqueness equations of a type's inequalities: one per run of
// neighbours with the same demanded variable, which is numbered first, its
// offered variables last first (the groups the type printer shows).
CGHandle convertAttributeInequalities(const CompactVector<AttrInequality>& inequalities, BackEndState& bes);

// ---------------------------------------------------------------------------
// The rules

// Node ids, node definitions and literal symbols. A variable's number is
// its own or, for a strict alias, that of the variable it renames.
int32_t variableSequenceNumber(VarInfoPtr ptr, const VarHeap& var_heap);
CGHandle variableNodeId(VarInfoPtr ptr, BackEndState& bes);
CGHandle patternNodeIds(std::span<const FreeVar> vars, BackEndState& bes);
CGHandle literalSymbol(const BasicValue& value, BackEndState& bes);
CGHandle convertStrings(const std::vector<std::string>& strings, BackEndState& bes);
// The bindings of a right-hand side that become node definitions: a let's
// strict bindings with the strict aliases resolved, then its lazy ones.
std::vector<LetBind> rhsBindings(const Ident& alias, const Expression* rhs);
CGHandle rhsNodeDefs(const Ident& alias, const Expression* rhs, int32_t main_dcl_module_n, BackEndState& bes);
CGHandle convertStrictNodeIds(const Expression* rhs, BackEndState& bes);

// Expressions below the root of a right-hand side.
CGHandle convertExpression(const Expression* e, int32_t main_dcl_module_n, BackEndState& bes);
CGHandle convertArguments(std::span<const Expression* const> args, int32_t main_dcl_module_n, BackEndState& bes);
CGHandle convertSymbol(const SymbIdent& symbol, int32_t main_dcl_module_n, BackEndState& bes);

// Selections and updates. A step of a path with its selector code: 1 a
// plain selection, 2 the only one of a unique path, 3 the first, 5 one in
// between and 4 the last of a longer one.
struct SelectorStep {
  int32_t ss_code;
  const Selection* ss_selection;
};
std::vector<SelectorStep> selectionKinds(SelectionKind kind, std::span<const Selection> path);
std::vector<SelectorStep> updatePathKinds(std::span<const Selection> path);
int32_t selectionKindToArrayFunKind(int32_t code);
CGHandle convertSelectionExpr(const ExprSelection& selection, int32_t main_dcl_module_n, BackEndState& bes);
CGHandle convertUpdate(const Update& update, int32_t main_dcl_module_n, BackEndState& bes);
CGHandle convertRecordUpdate(const RecordUpdate& update, int32_t main_dcl_module_n, BackEndState& bes);

// The root of a right-hand side: lets looked through, conditionals as
// guards, cases as switches, failing alternatives as fail nodes.
CGHandle rootNode(const Ident& alias, const Expression* rhs, int32_t main_dcl_module_n, BackEndState& bes);

// The node ids of the variables an expression defines, declared in the
// order of the walk.
void declareVars(const Expression* e, const Ident& alias, BackEndState& bes);

// Code blocks.
CGHandle convertAbcCodeBlock(bool inline_flag, const std::vector<std::string>& lines, BackEndState& bes);
CGHandle convertAnyCodeBlock(const AnyCodeExprFields& code, BackEndState& bes);

// Function bodies: one alternative each, a code alternative when the body
// is a chain of one-alternative cases on variables ending in in-line code.
bool endsInCodeBlock(const Expression* e);
const Expression* innermostCodeBlock(const Expression* e);
FunctionPattern lookUpVar(const Expression* e, const FreeVar& v);
CGHandle convertFunctionBody(int32_t function_index, int32_t line, const Ident& alias, const FunctionBody& body,
                             int32_t main_dcl_module_n, BackEndState& bes);

// Rules: BENoRules, then one rule and one BERules per function in order.
int32_t cafFlag(const FunKind& kind);
int32_t positionLineNumber(const Position& pos);
CGHandle convertRule(const Ident& alias, int32_t function_index, const FunDef& def, int32_t main_dcl_module_n,
                     BackEndState& bes);
CGHandle convertRules(const std::vector<FunctionEntry>& functions, int32_t main_dcl_module_n, const Ident& alias,
                      BackEndState& bes);

// The rule types of the generated array and list instances.
struct InstanceTables {
  const PredefinedSymbols& predefs;
  const std::vector<OvdModule>& ovd_modules;
  // The implementation module's definitions, which stand for the main
  // module's entry among ovd_modules.
  const CommonDefs& own;
  const std::vector<FunDef>& functions;
};
void declareArrayInstances(const std::vector<int32_t>& firsts, const InstanceTables& tables, int32_t main_dcl_module_n,
                           BackEndState& bes);
// class_entry: PD_UListClass or PD_UTSListClass.
void declareListInstances(const std::vector<int32_t>& firsts, int32_t class_entry, const InstanceTables& tables,
                          int32_t main_dcl_module_n, BackEndState& bes);

// The library told which functions are the array operations and the
// strict-list constructors, deconstructors and nils.
struct AdjustTables {
  const PredefinedSymbols& predefs;
  const std::vector<OvdModule>& ovd_modules;
  // The implementation module's definitions, which stand for the main
  // module's entry among ovd_modules.
  const CommonDefs& own;
  const Numbers& used;
};
// The codes of the array operations, one per member of the class Array.
std::vector<int32_t> arrayMemberMapping(const PredefinedSymbols& predefs, const std::vector<DefinedSymbol>& members);
void adjustArrayFunctions(const AdjustTables& tables, const std::vector<int32_t>& array_instances,
                          int32_t main_dcl_module_n, BackEndState& bes);
void adjustStrictListFunctions(const AdjustTables& tables, const std::vector<int32_t>& ulist_instances,
                               const std::vector<int32_t>& utslist_instances, int32_t main_dcl_module_n,
                               BackEndState& bes);

}  // namespace ovc
