#pragma once
// The printed form of what the consumer analysis found for one function:
// its argument classes, the class variables its arguments were given, the
// linearity bits of its arguments and used local variables, and the cases
// of its body that carry an active-case mark.

#include <string>

#include "core/syntax.h"

namespace ovc::test {

// "<classes> vars <class variables> bits <argument bits>|<local bits>" and,
// per marked case in the order of the body, " case <scrutinee> <safety>
// <linearity per alternative>". Classes are named (unused, passive,
// active, accumulating, unsafe); bits are 1 for linear.
std::string classification_text(const FunDef& def, const ConsClasses& cc, const VarHeap& var_heap,
                                 const ExpressionHeap& expr_heap);

// The number of cases of the body whose cell carries any EI_Extended mark.
int extended_case_count(const FunDef& def, const ExpressionHeap& expr_heap);

}  // namespace ovc::test
