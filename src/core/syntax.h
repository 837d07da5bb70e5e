#pragma once
// The program representation at every stage of the front end: every stage
// header, for the files that use all of it. A file that needs less includes
// the stage it needs (see Note [Order of the definitions]).
//
// Note [How the program representation is held]
// Records are structs with public fields in their declared order. A union
// whose constructors carry data is a std::variant of one struct per
// constructor, named as the constructor; the variant is wrapped in a struct of
// the union's own name that inherits from it, so that it can be declared
// before it is defined and so that std::visit and std::get_if work on it
// directly. The alternatives stand in declaration order: index() is the
// constructor's place, which is what comparison and ordering use. A
// constructor that holds a single record inherits from that record, so the
// record's fields are read directly from the constructor. The unions are made
// by one macro (see Note [One macro per union] in syntax_names.h).
//
// Positional arguments of constructors get short names of their role (the
// constructor's type says whose they are); record fields keep their prefixes.
//
// The large recursive families (Type, ParsedExpr, Expression and the parsed
// definitions) are built in an Arena and referred to by `const T*`; the arena
// belongs to whatever lives as long as the data. Everything else is a value.
// Where a small union refers to itself (a kind inside a kind, an entry inside
// an entry), it does so through Shared<T>, an immutable shared value.
//
// Mutable per-node information lives in heap cells (Heap.h); nodes hold the
// handles.
//
// Note [Order of the definitions]
// The representation is defined in stages, each a header that includes the
// one before it, so that a file includes only as much as it uses:
//   syntax_names.h        building blocks, identifiers, the arena, positions,
//                         priorities, references to definitions, handles
//   syntax_entries.h      type and attribute variables, attributes,
//                         symbol-table entries, declarations
//   syntax_types.h        types, kinds, contexts, symbol types, specials
//   syntax_heaps.h        what the heap cells hold, and the variables,
//                         applied symbols, selections, type codes, literal
//                         values and argument patterns it is made of
//   syntax_parsed.h       parsed expressions, right-hand sides
//   syntax_definitions.h  function, type, class, instance and generic
//                         definitions, imports, parsed definitions, modules
//   syntax_checked.h      expressions, case patterns, fusion's records
// and beside the last, each including it:
//   syntax_print.h        the textual forms (`<<`, toString)
//   syntax_compare.h      the equalities of the small types
// A stage refers to what later stages define only through pointers, handles
// and shared values of types it declares ahead: the first stage declares the
// large families and the cell contents, the second the modules and
// definitions that symbol-table entries hold.
//
// A default-made Ptr<T> names T's null cell, which needs T complete, and so
// does default-making anything that holds a handle, an identifier included
// (its cell is a symbol-table handle). That is why the symbol-table entries
// come second, right after the attributes one kind of entry holds, and why a
// union declares a default of its own only where the default holds no handle
// (see Note [One macro per union] in syntax_names.h). A file that
// default-makes a record holding a handle (a TypeVar without its cell, a
// TypeContext without its dictionary variable) needs the stage that defines
// what the cell holds, whichever stage the record itself is in:
// syntax_entries.h for the symbol heap, syntax_types.h for the kind heap,
// syntax_heaps.h for the variable, expression, type-variable,
// attribute-variable and generic heaps, syntax_checked.h for fusion's
// function heap. Without it the file does not compile.

#include "core/syntax_names.h"
#include "core/syntax_entries.h"
#include "core/syntax_types.h"
#include "core/syntax_heaps.h"
#include "core/syntax_parsed.h"
#include "core/syntax_definitions.h"
#include "core/syntax_checked.h"
#include "core/syntax_print.h"
#include "core/syntax_compare.h"
