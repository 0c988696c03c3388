#pragma once

// Plain records that the query operations of `Database` take or return.

#include "db/value.h"

#include <QString>

#include <optional>
