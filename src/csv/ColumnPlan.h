#pragma once
// One role per column, from what its heading says and what its values are: a certain heading
// (the user's map, a table, the shape of an export) decides; an everyday word decides where the
// values agree with it; the values decide where the heading says nothing or where they
// contradict an everyday word. Each column's decision keeps its reason.

#include "csv/ColumnValues.h"
#include "csv/HeadingTables.h"

#include <functional>
#include <vector>

namespace quillmor {

// The roles of the columns of `reading` (one clue a column; with no heading row, clues without
// a role), given the values of a sample of the first records (null: the headings alone). The
// map gives each role its first column; further columns of a party's role whose headings differ
// only by a number ("To 1", "To 2") or that the values alone make recipients are joined.
// `isTimeStamps` says whether a column's numbers are time stamps of one form (message/
// DateReading.h decides that; this layer cannot).
using TimeStampTest = std::function<bool(size_t column)>;
[[nodiscard]] t_HeadingMatch DecideColumns(const t_HeadingReading &reading,
                                           const std::vector<t_ColumnValues> *values,
                                           const TimeStampTest &isTimeStamps = {});

// Whether the role's column may hold such values; false where they show it to be something
// else (addresses under "Subject", whole messages under "Message").
[[nodiscard]] bool ValuesFitRole(HeadingKind role, const t_ColumnValues &values);

} // namespace quillmor
