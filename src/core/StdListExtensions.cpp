// The list extensions are all templates; this unit checks that their header
// stands alone.
#include "core/StdListExtensions.h"
