#include "typing/unitype.h"
