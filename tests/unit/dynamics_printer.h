#pragma once
// The printed form of a converted function body, as the tests of the
// conversion of dynamics show it: applications in parentheses, lets with
// their strict bindings marked "!", cases with their alternatives in braces.

#include <string>

#include "core/syntax.h"

namespace ovc::test {

std::string converted_body_text(const FunDef& def);

}  // namespace ovc::test
