#pragma once
// The program representation's printing stage: `f << x` on a File and the
// toString functions of every printable type of the representation.

#include <string>
#include <string_view>
#include <vector>

#include "core/Heap.h"
#include "core/containers.h"
#include "core/general.h"
#include "core/syntax_checked.h"
#include "platform/file.h"

namespace ovc {

// The textual forms of the representation: `f << x` appends the text of x to
// the file f and returns f, and toString gives the same text as a string.
// The texts are those the messages, internal-error texts and the phases'
// dumps rely on, byte for byte. A handle is written as its ptrToInt number.
// Lists are written by the list writer of general.h ("[]", or "[", the
// elements separated by ", ", and "] "), each element by its own writer, so
// every type that appears as a list element has a writer here.

// Written as the vector of the same elements would be.
template <class T>
File& operator<<(File& f, const ArenaList<T>& xs) {
  return f << xs.vec();
}

// Identifiers, handles and positions.
File& operator<<(File& f, const Ident& ident);
std::string toString(const Ident& ident);
template <class T>
File& operator<<(File& f, Ptr<T> p) {
  return f << ptrToInt(p);
}
// "[file,line,name]" for FunPos, "[file,line]" for LinePos, nothing otherwise.
File& write_position(File& f, const Position& pos);

// "_Cons" and its kin become "list constructor" and its kin; any other name
// that begins with '_' loses that character; other names stay as they are.
std::string readable_list_constructor_name(std::string_view name);
// Where a uniqueness coercion was demanded, as the messages name it.
File& write_arg_position(File& f, const CoercionPosition& pos);

// A definition qualified by its module: the object, "M:", the module. A
// DefinedSymbol and a FieldSymbol are written by name.
File& operator<<(File& f, const DefinedSymbol& symbol);
File& operator<<(File& f, const FieldSymbol& symbol);
template <class Object>
File& operator<<(File& f, const Global<Object>& g) {
  f << g.glob_object;
  f << "M:";
  return f << g.glob_module;
}

// Types, attributes and kinds.
File& operator<<(File& f, const TypeVar& var);
File& operator<<(File& f, const AttributeVar& var);
// Stops with "toString TA_PA_BUG" for TA_PA_BUG.
std::string toString(const TypeAttribute& attribute);
File& operator<<(File& f, const TypeAttribute& attribute);
File& operator<<(File& f, const ATypeVar& var);
File& operator<<(File& f, const AType& type);
File& operator<<(File& f, const Type& type);
File& operator<<(File& f, const Type* type);
File& operator<<(File& f, const ConsVariable& var);
File& write_cons_variable(File& f, const ConsVariable& var);
std::string toString(const BasicType& type);
File& write_basic_type(File& f, const BasicType& type);
std::string annotation_to_string(Annotation annotation);
File& write_strictness_mark(File& f, Annotation annotation);
File& operator<<(File& f, const SymbolType& type);
File& operator<<(File& f, const DynamicType& type);
// The class's name; a generic's name is followed by the kind it is used at.
std::string type_context_class_name(const TypeContextClass& tc_class);
File& operator<<(File& f, const TypeContextClass& tc_class);
std::string toString(const Kind& kind);
File& operator<<(File& f, const Kind& kind);
std::string toString(const KindInfo& info);

// Heap information and literal values.
File& operator<<(File& f, const TypeVarInfo& info);
File& operator<<(File& f, const AttrVarInfo& info);
File& operator<<(File& f, const BasicValue& value);

// Expressions, case patterns, selections and type codes.
File& operator<<(File& f, const BoundVar& var);
File& operator<<(File& f, const FreeVar& var);
File& operator<<(File& f, const Expression& expr);
File& operator<<(File& f, const Expression* expr);
File& operator<<(File& f, const Selection& selection);
File& operator<<(File& f, const CasePatterns& patterns);
File& operator<<(File& f, const AlgebraicPattern& pattern);
File& operator<<(File& f, const BasicPattern& pattern);
File& operator<<(File& f, const DynamicPattern& pattern);
// Nothing for no handles, otherwise "<", the numbers separated by ".", ">".
File& write_var_ptrs(File& f, const std::vector<VarInfoPtr>& ptrs);
File& operator<<(File& f, const TypeCodeExpression& code);
// A field of a record update: the field, " = ", the new value.
File& operator<<(File& f, const Bind<const Expression*, Global<FieldSymbol>>& field);
// The input and output bindings of a code block: the variable, " = ", the
// code's name for it.
File& operator<<(File& f, const Bind<std::string, BoundVar>& input);
File& operator<<(File& f, const Bind<std::string, FreeVar>& output);

// Parsed expressions, right-hand sides and parsed definitions.
File& operator<<(File& f, const ParsedExpr& expr);
File& operator<<(File& f, const ParsedExpr* expr);
File& operator<<(File& f, const ParsedSelection& selection);
// A field of a parsed record: the field, " = ", the value.
File& operator<<(File& f, const Bind<const ParsedExpr*, Ident>& field);
File& operator<<(File& f, const Generator& generator);
File& operator<<(File& f, const Qualifier& qualifier);
File& operator<<(File& f, const CaseAlt& alt);
File& operator<<(File& f, const GuardedExpr& guarded);
File& operator<<(File& f, const NodeDef& node);
File& operator<<(File& f, const NodeDef* node);
File& operator<<(File& f, const TypeCons& type_cons);
File& operator<<(File& f, const ParsedConstructor& constructor);
File& operator<<(File& f, const ParsedSelector& selector);
File& operator<<(File& f, const ParsedDefinition& def);
File& operator<<(File& f, const ParsedDefinition* def);

}  // namespace ovc
