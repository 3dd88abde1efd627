// The library's internals for its tests, benchmarks and fuzz targets, all
// in one: the byte source (db_source.h), the handle (db_handle.h), the rows
// (row_table.h, rows.h), the address texts (ipv4_text.h). The library's sources include what they use; the
// module and the tools see none of it.
#ifndef VORLAXEN_LOOKUP_INTERNAL_H
#define VORLAXEN_LOOKUP_INTERNAL_H

#include "db_handle.h"
#include "db_source.h"
#include "ipv4_text.h"
#include "row_table.h"
#include "rows.h"

#endif
