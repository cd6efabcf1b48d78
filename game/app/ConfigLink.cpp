/*
 * Handles a configuration link in separate steps: the text becomes a list of identifiers with an
 * index or a call mark, the reflection registry turns that list into an object with a property or
 * a method, and then a value is read, written or a method called. A step that fails returns false
 * and the later ones do not run. Text for a property is first converted according to the
 * property's type, and numbers must use up the whole text, so "12abc" is refused and not read as
 * 12. Reading and applying share the parser and the resolver, so both accept the same property
 * names.
 */
#include "game/app/ConfigLink.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/foundation/Log.h"
#include "engine/foundation/PluginNode.h"
#include "engine/foundation/Registration.h"

using namespace Corvane;

namespace {

// In bytes; a text of exactly this length still passes.
constexpr size_t kMaxLinkLength = 256;
// The first index refused. Five digits can spell up to 99999, so this bound cuts what the digit
// count alone lets through; 65535 is the highest index accepted.
constexpr uint32_t kMaxIndex = 1u << 16;

// The cast matters: the ctype functions are undefined for negative values, which a plain char
// above 127 can be.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// For text of nothing but spaces, begin reaches end, the second loop stops at once and the result
// is empty.
std::string Trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

// Writes out on success alone, so a caller's value survives a refusal.
bool ParseStrictInt(const std::string& text, int32_t& out) {
  const std::string t = Trim(text);
  if (t.empty()) return false;
  // strtol sets errno on overflow but never clears it, so an old error would look like a failure
  // here.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(t.c_str(), &end, 10);
  // A character left at end means trailing text, as in "12 3". The range test matters where long
  // has 64 bits: 3000000000 fits there but not in int32_t.
  if (errno || *end || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

bool ParseStrictFloat(const std::string& text, float& out) {
  const std::string t = Trim(text);
  if (t.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const float v = std::strtof(t.c_str(), &end);
  // strtof reads "inf" and "nan" without an error, so finiteness is a test of its own.
  if (errno || *end || !std::isfinite(v)) return false;
  out = v;
  return true;
}

// "(a, b, c)" with exactly n finite numbers.
bool ParseFloatTuple(const std::string& text, int n, float* out) {
  const std::string t = Trim(text);
  // The size comes first because front and back need a non-empty string.
  if (t.size() < 2 || t.front() != '(' || t.back() != ')') return false;
  std::string inner = t.substr(1, t.size() - 2);
  int i = 0;
  size_t at = 0;
  for (;;) {
    const size_t comma = inner.find(',', at);
    const std::string part = inner.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    // The count is tested before out[i] is written, so "(1, 2, 3)" with n = 2 stops at the third
    // part and does not write past the array. The first two elements are already filled by then.
    if (i == n || !ParseStrictFloat(part, out[i])) return false;
    ++i;
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  // Too few numbers end here: "(1, 2)" with n = 3 leaves i at 2.
  return i == n;
}

// The calls a file may make while it is read: nothing that changes the game's
// state or runs script text.
const struct {
  const char* global;
  const char* method;
} kAllowedCalls[] = {{"gConfig", "Save"}};

}  // namespace

bool IsAllowedConfigCall(const ConfigLinkName& name) {
  // Exactly two parts are needed, so a longer path that merely ends in an allowed method's name
  // does not match.
  if (!name.bCall || name.aPath.size() != 2) return false;
  for (const auto& allowed : kAllowedCalls)
    if (name.aPath[0] == allowed.global && name.aPath[1] == allowed.method) return true;
  return false;
}

// For "gSoundManager.Volume[1]" the loop collects two identifiers and stops at the bracket, and
// the rest is read as the index. On false, out may hold the parts read so far.
bool ParseConfigLinkName(const std::string& text, ConfigLinkName& out) {
  out = ConfigLinkName();
  if (text.empty() || text.size() > kMaxLinkLength) return false;
  size_t i = 0;
  for (;;) {
    // After a dot the loop comes back here, so "gA." and "gA..b" are refused: no identifier starts
    // at the end or at a second dot.
    if (i >= text.size() || !IsIdentStart(text[i])) return false;
    const size_t begin = i;
    while (i < text.size() && IsIdentChar(text[i])) ++i;
    out.aPath.push_back(text.substr(begin, i - begin));
    if (i == text.size()) return out.aPath.size() >= 2;
    if (text[i] == '.') {
      ++i;
      continue;
    }
    break;
  }
  // The whole rest must equal "()", so text after the brackets is refused. The end of the text was
  // handled in the loop, so text[i] exists from here on.
  if (text.compare(i, std::string::npos, "()") == 0) {
    out.bCall = true;
    return out.aPath.size() >= 2;
  }
  if (text[i] != '[' || text.back() != ']') return false;
  // In "gA.b[12]" the bracket is at 4 and the size is 8, so two digits are taken from position 5.
  const std::string digits = text.substr(i + 1, text.size() - i - 2);
  if (digits.empty() || digits.size() > 5) return false;
  for (char c : digits)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  out.uIndex = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 10));
  return out.uIndex < kMaxIndex && out.aPath.size() >= 2;
}

bool ResolveConfigLink(const ConfigLinkName& name, ConfigLinkTarget& out, std::string& reason) {
  out = ConfigLinkTarget();
  if (name.aPath.size() < 2) {
    reason = "no member named";
    return false;
  }
  // Tested before any object is looked up, so a refused call touches nothing. From here on out is
  // complete only when the result is true: pObject is set before the last checks.
  if (name.bCall && !IsAllowedConfigCall(name)) {
    reason = "calls are allowed only to a few methods";
    return false;
  }
  const std::string& global = name.aPath[0];
  if (global.size() < 2 || global[0] != 'g') {
    reason = "\"" + global + "\" is not a global object";
    return false;
  }
  PluginNode* node = FindRegisteredNode(global.substr(1));
  if (!node || node->GetNodeKind() != NODE_PLUGIN) {
    reason = "no global object \"" + global + "\"";
    return false;
  }
  Scriptable* object = node;
  // Stops before the last part: for "gA.b.c" it steps through "b" and leaves "c" to be looked up
  // below as the target.
  for (size_t i = 1; i + 1 < name.aPath.size(); ++i) {
    const PropertyInfo* info = object->FindProperty(name.aPath[i]);
    if (!info || info->type != PT_OBJECT || info->count == 0) {
      reason = "\"" + name.aPath[i] + "\" is not an object property";
      return false;
    }
    object = ReadProperty(*info, object, 0).ToObject();
    if (!object) {
      reason = "\"" + name.aPath[i] + "\" is empty";
      return false;
    }
  }
  const std::string& last = name.aPath.back();
  out.pObject = object;
  if (name.bCall) {
    const FunctionInfo* function = FindFunctionInfo(object->GetTypeIndex(), last);
    if (!function || !function->handler || function->argCount != 0) {
      reason = "\"" + last + "\" is not a method without arguments";
      return false;
    }
    out.pFunction = function;
    return true;
  }
  const PropertyInfo* info = object->FindProperty(last);
  if (!info || info->IsGroup() || info->size == 0) {
    reason = "no property \"" + last + "\"";
    return false;
  }
  // A name without brackets has index 0 and so means the first element of an array property.
  if (name.uIndex >= info->count) {
    reason = "index out of range";
    return false;
  }
  // ParseConfigValue has no case for these types either.
  if (info->type == PT_OBJECT || info->type == PT_STRUCT || info->type == PT_NONE) {
    reason = "\"" + last + "\" does not hold a plain value";
    return false;
  }
  out.pProperty = info;
  out.uIndex = name.uIndex;
  return true;
}

bool ReadConfigLink(const std::string& text, std::string& value) {
  ConfigLinkName name;
  ConfigLinkTarget target;
  std::string reason;
  // Call links are refused before resolving, because reading a value must not run a method. The
  // reason is dropped here, while ApplyConfigLink logs it.
  if (!ParseConfigLinkName(text, name) || name.bCall || !ResolveConfigLink(name, target, reason)) return false;
  value = ReadProperty(*target.pProperty, target.pObject, target.uIndex).ToStdString();
  return true;
}

bool ApplyConfigLink(const std::string& text, const std::string& value) {
  ConfigLinkName name;
  if (!ParseConfigLinkName(text, name)) {
    CV_LOG(LOG_ERROR, "Config::Load->ERROR: %s", "Link \"%s\" is not a dotted name; dropped", text.c_str());
    return false;
  }
  ConfigLinkTarget target;
  std::string reason;
  if (!ResolveConfigLink(name, target, reason)) {
    CV_LOG(LOG_WARNING, "Config::Load->WARNING: %s", "Link \"%s\" skipped: %s", text.c_str(), reason.c_str());
    return false;
  }
  // A call link ignores the value text, drops the method's result and counts as applied whatever
  // the method returned.
  if (target.pFunction) {
    Variant result;
    (target.pObject->*(target.pFunction->handler))(&result, 0, nullptr);
    return true;
  }
  Variant converted;
  // Converted before anything is written, so text of the wrong kind leaves the property as it was.
  if (!ParseConfigValue(*target.pProperty, value, converted)) {
    CV_LOG(LOG_ERROR, "Config::Load->ERROR: %s", "Link \"%s\": \"%s\" is not a %s value; skipped", text.c_str(),
           value.c_str(), GetPropertyTypeName(target.pProperty->type));
    return false;
  }
  SetProperty(converted, target.pObject, target.pProperty->name, target.uIndex);
  return true;
}

bool ParseConfigValue(const PropertyInfo& info, const std::string& text, Variant& out) {
  switch (info.type) {
    case PT_INT: {
      int32_t v;
      if (!ParseStrictInt(text, v)) return false;
      out = Variant(v);
      return true;
    }
    case PT_ENUM: {
      // A number, or a name that the property's setter knows; a name is passed on as text.
      int32_t v;
      // The number is tried first, so "3" becomes an enum value and does not reach the setter as
      // text.
      if (ParseStrictInt(text, v)) {
        out = Variant::Enum(v);
        return true;
      }
      if (!info.setter || text.empty() || text.size() > 64) return false;
      out = Variant(text.c_str());
      return true;
    }
    case PT_BOOL: {
      const std::string t = Trim(text);
      // Case matters: "True" is refused.
      if (t == "true" || t == "1") out = Variant(true);
      else if (t == "false" || t == "0") out = Variant(false);
      else return false;
      return true;
    }
    case PT_FLOAT: {
      float v;
      if (!ParseStrictFloat(text, v)) return false;
      out = Variant(v);
      return true;
    }
    case PT_STRING:
      // Not trimmed, unlike the numbers: spaces around the text belong to the string.
      out = Variant(text.c_str());
      return true;
    case PT_VECTOR2: {
      float f[2];
      if (!ParseFloatTuple(text, 2, f)) return false;
      out = Variant(Vector2{f[0], f[1]});
      return true;
    }
    case PT_VECTOR3: {
      float f[3];
      if (!ParseFloatTuple(text, 3, f)) return false;
      out = Variant(Vector3{f[0], f[1], f[2]});
      return true;
    }
    case PT_VECTOR4:
    case PT_COLOR: {
      float f[4];
      if (!ParseFloatTuple(text, 4, f)) return false;
      out = Variant(Vector4{f[0], f[1], f[2], f[3]});
      return true;
    }
    case PT_QUATERNION: {
      float f[4];
      if (!ParseFloatTuple(text, 4, f)) return false;
      out = Variant(Quaternion{f[0], f[1], f[2], f[3]});
      return true;
    }
    default:
      return false;
  }
}
