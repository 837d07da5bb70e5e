/*
 * Decides whether a library and its user fit: the side with the newer current version rules,
 * through the oldest version it accepts of the other, and equal versions fit without that check.
 */
#include "backend/Version.h"

namespace ovc {

VersionCompatibility compare_versions(const VersionInfo& observed, const VersionInfo& expected) {
  if (observed.version_current > expected.version_current)
    return observed.version_oldest_accepted_caller > expected.version_current ? VersionObservedIsTooNew
                                                                              : VersionsAreCompatible;
  if (observed.version_current == expected.version_current) return VersionsAreCompatible;
  // With expected accepting libraries from 8 on, an observed 7 is too old and 8 still passes.
  return expected.version_oldest_accepted_library > observed.version_current ? VersionObservedIsTooOld
                                                                             : VersionsAreCompatible;
}

}  // namespace ovc
