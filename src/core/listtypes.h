#pragma once
// Which function types are listed, and how: an option of the command line
// that type inference (the inferred types) and the back end (the types file)
// act on.

namespace ovc {

enum ListTypes { ListTypesNone, ListTypesInferred, ListTypesStrictExports, ListTypesAll };

struct ListTypesOption {
  bool withAttributes = true;
  ListTypes listKind = ListTypesNone;
};

}  // namespace ovc
