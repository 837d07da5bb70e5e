#include "driver/OvcSystemDependent.h"
