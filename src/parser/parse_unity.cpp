// The parser's parts, compiled as one translation unit; see Note [The
// parser is compiled as one unit] in parse_private.h.
#define OVC_PARSER_UNITY

#include "parser/parse_original.cpp"
#include "parser/parse_expressions.cpp"
#include "parser/parse_types.cpp"
#include "parser/parse_classes.cpp"
