// The value types: PostgreSQL values that do not fit a plain scalar, as
// reference-counted objects that record buffers hold as one handle, with
// their server text forms.
#pragma once

#include "Zeltypes/DateTimeValues.h"
#include "Zeltypes/GeometricValues.h"
#include "Zeltypes/IntervalValue.h"
#include "Zeltypes/NumericValue.h"
#include "Zeltypes/TimeZoneTable.h"
