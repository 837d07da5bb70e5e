#pragma once
// The support of module checking.
//
// The error administration (ErrorAdmin, writeIdentPos, report_error) is in
// core/erroradmin.h and the module records (CommonDefs, OvdModule,
// OviModule and their parts) in core/modules.h, since type support, the
// later phases and the back end use them too; module checking adds its own
// operations here.

#include "core/erroradmin.h"
#include "core/modules.h"
