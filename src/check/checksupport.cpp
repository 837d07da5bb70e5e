#include "check/checksupport.h"
