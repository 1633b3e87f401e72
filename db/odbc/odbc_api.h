// The ODBC headers, for the ODBC layer's own .cc files only. Windows' ODBC
// headers need its base types declared first.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#endif

#include <sql.h>
#include <sqlext.h>
