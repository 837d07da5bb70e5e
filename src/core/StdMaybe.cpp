// Maybe is all templates; this unit checks that its header stands alone.
#include "core/StdMaybe.h"
