#pragma once
// A module's serial number as it goes into the record, the reports, the CSV and the verdict
// line: a scanner's stray newline, an invisible right-to-left mark or a paste of a whole page
// would make a number that nobody can find again, so such a number is refused with the reason.
#include <QString>

namespace production {

inline constexpr int kMaxSerialNumberLength = 64;

// Why `serialNumber` (already trimmed) cannot be taken, in the tool's language; empty when it
// can (an empty number is "none given", checked elsewhere).
QString serialNumberProblem(const QString& serialNumber);

}  // namespace production
