/*
 * Brings path strings into one canonical relative spelling by text work alone; the disk is not
 * consulted. Prepare cleans up the characters, Segments splits the text and resolves its parts,
 * and Join puts them together again. CanonicalDataName refuses a result that climbs above the
 * start, while FixedOutsideName keeps the climbs and accepts the result only if it equals a listed
 * name.
 */
#include "engine/resources/filesystem/DataPath.h"

#include <vector>

#include "engine/foundation/Log.h"

namespace Corvane {

namespace {

// FixedOutsideName compares its result exactly, so an entry must be in canonical form: lower case,
// forward slashes, climbs first.
const char* const FIXED_OUTSIDE_NAMES[] = {"../config.xml"};

// Lower case, slashes, cut at the line end. False when a NUL byte is present.
bool Prepare(std::string_view name, std::string& text) {
  text.clear();
  for (char c : name) {
    if (c == '\r' || c == '\n') break;
    if (c == '\0') return false;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '\\') c = '/';
    text.push_back(c);
  }
  return true;
}

// Splits on '/', drops empty and "." segments and resolves "..". climbs counts
// the ".." segments that went above the start.
void Segments(const std::string& text, std::vector<std::string_view>& parts, int& climbs) {
  // The parts are views into text, so text must outlive them. "a/../../b" pushes a, pops it,
  // counts one climb and ends with the single part b.
  parts.clear();
  climbs = 0;
  std::string_view rest(text);
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty())
        ++climbs;
      else
        parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
}

std::string Join(const std::vector<std::string_view>& parts) {
  std::string out;
  for (std::string_view part : parts) {
    if (!out.empty()) out.push_back('/');
    out.append(part);
  }
  return out;
}

}  // namespace

bool CanonicalDataName(std::string_view name, std::string& out, const char** reason) {
  const char* why = nullptr;
  std::string text;
  out.clear();
  if (!Prepare(name, text)) {
    why = "it holds a NUL byte";
  } else if (text.empty()) {
    why = "it is empty";
  } else if (text.size() > MAX_DATA_NAME) {
    // The length is measured after the cut at the line end but before segments are dropped, so
    // "./" prefixes count towards it.
    why = "it is too long";
  } else if (text[0] == '/') {
    why = "it is an absolute path";
  } else if ((text.size() >= 2 && text[1] == ':') || text.find(":/") != std::string::npos) {
    why = "it names a drive";
  } else {
    std::vector<std::string_view> parts;
    int climbs = 0;
    Segments(text, parts, climbs);
    // "a/.." has no climbs but also no parts left, so it falls to the second refusal.
    if (climbs > 0)
      why = "it leaves the data folder";
    else if (parts.empty())
      why = "it names the data folder itself";
    else
      out = Join(parts);
  }
  if (reason) *reason = why;
  return why == nullptr;
}

bool CanonicalDataName(std::string_view name, std::string& out) {
  const char* reason = nullptr;
  if (CanonicalDataName(name, out, &reason)) return true;
  CV_LOG(LOG_ERROR, "Corvane::FileSystem::CheckName(92)->ERROR: %s", "Refused file name '%s': %s",
         PrintableName(name).c_str(), reason);
  return false;
}

bool FixedOutsideName(std::string_view name, std::string& relative) {
  std::string text;
  relative.clear();
  if (!Prepare(name, text) || text.empty() || text[0] == '/' || text.find(':') != std::string::npos) return false;
  std::vector<std::string_view> parts;
  int climbs = 0;
  Segments(text, parts, climbs);
  std::string canonical;
  // Puts the climbs back in front: "..\Config.XML" yields one climb and the part config.xml, hence
  // "../config.xml".
  for (int i = 0; i < climbs; ++i) canonical += "../";
  canonical += Join(parts);
  for (const char* fixed : FIXED_OUTSIDE_NAMES) {
    if (canonical == fixed) {
      relative = canonical;
      return true;
    }
  }
  return false;
}

std::string JoinPath(const std::string& folder, const std::string& relative) {
  std::vector<std::string_view> parts;
  int climbs = 0;
  const std::string whole = folder + relative;
  Segments(whole, parts, climbs);
  // Climbs beyond the top are dropped, as "/" has no parent. "/srv/base/" with "../config.xml"
  // gives "/srv/config.xml".
  return "/" + Join(parts);
}

std::string PrintableName(std::string_view name) {
  std::string out;
  for (char c : name.substr(0, 200)) out.push_back((c >= 0x20 && c < 0x7f) ? c : '?');
  if (name.size() > 200) out += "...";
  return out;
}

}  // namespace Corvane
