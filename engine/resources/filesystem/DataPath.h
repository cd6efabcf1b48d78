// Names of data files: their one canonical form, and the rule that keeps every
// name that comes from data, scripts or the network inside the data root.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace Corvane {

// Longest data name accepted, in characters.
constexpr size_t MAX_DATA_NAME = 511;

// The canonical form of a data name: cut at the first carriage return or line
// feed, A to Z lower-cased, backslashes turned into slashes, empty and "."
// segments dropped and "dir/.." pairs resolved. Refuses empty names, names
// longer than MAX_DATA_NAME, NUL bytes, absolute names, drive prefixes and
// ".." that climbs above the root: false, with an ERROR line naming the reason.
bool CanonicalDataName(std::string_view name, std::string& out);
// The same test without a log line; reason (when given) receives why it failed.
bool CanonicalDataName(std::string_view name, std::string& out, const char** reason);

// The fixed names outside the data root that their own callers may use
// ("../config.xml"). True for such a name, with relative set to its canonical
// form relative to the root; every other name gives false.
bool FixedOutsideName(std::string_view name, std::string& relative);

// Joins an absolute folder ending in '/' and a relative path, resolving ".."
// segments lexically (used for the fixed outside names).
std::string JoinPath(const std::string& folder, const std::string& relative);

// A copy of a name fit for a log line: cut at 200 characters, bytes outside
// printable ASCII shown as '?'.
std::string PrintableName(std::string_view name);

}  // namespace Corvane
