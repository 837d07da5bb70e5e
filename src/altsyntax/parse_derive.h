#pragma once
// The derived instances of the alternative syntax as source text. A deriving
// clause does not build instances as parsed structures: for each class it
// names, the reader writes the text of an instance declaration, with every
// name already in the form the renaming gives ("Eq_", "==."), and parses
// that text like the module's own (see deriving_clause in parse_data.cpp).
// This header gives the writing of those texts, which depends on nothing
// but the constructors, so that the tests can compare the texts
// themselves.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/syntax.h"

namespace ovc {

// One constructor as the texts see it: its name with the suffix of its name
// space ("Leaf_", ":+."), its number of fields, and whether it was written
// infix.
struct ConstructorDescription {
  std::string name;
  int32_t arity = 0;
  bool infix = false;
};

// Pieces of text, concatenated without separators.
using TextPieces = std::vector<std::string>;

// The descriptions of a type's constructors, in declaration order.
std::vector<ConstructorDescription> constructor_descriptions(const std::vector<ParsedConstructor>& constructors);

// The bodies of the derivable classes' instances.
std::string eq_equation(const ConstructorDescription& c);
std::string ord_equation(const ConstructorDescription& c);
// The comparison of fields left to right, around the base: each pair (x, y)
// adds x "<." y "||" x "==." y "&&(" in front and ")" behind.
TextPieces ordering_chain(const TextPieces& base, const std::vector<std::pair<std::string, std::string>>& pairs);
std::string constructor_number_equation(int32_t k, const ConstructorDescription& c);
TextPieces eq_body(const std::vector<ConstructorDescription>& cs);
TextPieces ord_body(const std::vector<ConstructorDescription>& cs);
// The constructor applied to its fields, each field the argument text.
std::string constructor_application_text(const ConstructorDescription& c, std::string_view argument);
// The numbers, from 0 in declaration order, of the constructors without
// fields (the others take up their number all the same).
std::vector<std::pair<std::string, int32_t>> enum_constructor_numbers(const std::vector<ConstructorDescription>& cs);
// The body of the instance of the class named; empty when the class cannot
// be derived.
TextPieces derived_instance_body(std::string_view class_name, const std::vector<ConstructorDescription>& cs,
                                 std::string_view type_name);
// The context of the instance over the type's variables: none without
// variables, else "(" the class and each variable, separated by ",", ")=>".
TextPieces derived_instance_context(const std::vector<std::string>& vars, std::string_view class_name);
// The first count names of the endless list of type variables of the fresh
// name: the fresh name and one letter, "a", "b", and so on; see Note [More
// type parameters than letters] in parse_derive.cpp.
std::vector<std::string> type_variable_names(std::string_view fresh_name, int32_t count);
// The whole instance text: "instance " context class "(" type " " vars
// ")where{" body "}".
std::string derived_instance_text(std::string_view class_name, const std::vector<std::string>& vars,
                                  std::string_view type_name, const TextPieces& body);

}  // namespace ovc
