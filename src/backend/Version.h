#pragma once
// The version of a caller or a library, and whether the two fit.

#include <cstdint>

namespace ovc {

struct VersionInfo {
  int32_t version_current = 0;
  // Read from the observed (library) side only, when it is newer than
  // expected: the oldest expected version it still works with.
  int32_t version_oldest_accepted_caller = 0;
  // Read from the expected side only, when the observed side is older: the
  // oldest observed version still accepted.
  int32_t version_oldest_accepted_library = 0;
};

enum VersionCompatibility { VersionsAreCompatible, VersionObservedIsTooOld, VersionObservedIsTooNew };

// observed is the library's version, expected the one this side expects;
// every comparison is a signed one of 32 bits.
VersionCompatibility compare_versions(const VersionInfo& observed, const VersionInfo& expected);

}  // namespace ovc
