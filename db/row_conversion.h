#pragma once

#include "db/row_record.h"

struct pg_result;

// The rows of a query result, each value in the kind the server reports for its column.
Rows rows_from_result(const pg_result* result);
