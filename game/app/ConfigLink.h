// Links of the configuration: dotted names of reflected values elsewhere in the
// program ("gSoundManager.Volume[1]") or of script methods without arguments
// ("gConfig.Save()"). They come from a file, so they are never run as script
// text: a name is parsed, then walked through the reflection registry, and a
// call is made only when the method is on a short list of harmless ones.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/Variant.h"

struct ConfigLinkName {
  std::vector<std::string> aPath;  // "gX" then property names; the last one is the target
  uint32_t uIndex = 0;             // element of an array property
  bool bCall = false;              // ends in "()"
};

// ident ("." ident)* then an optional "[n]" or "()"; false for anything else.
bool ParseConfigLinkName(const std::string& text, ConfigLinkName& out);

// Whether a call link names a method a configuration file may call.
bool IsAllowedConfigCall(const ConfigLinkName& name);

// What a link resolves to: the object and either its property or its method.
struct ConfigLinkTarget {
  Corvane::Scriptable* pObject = nullptr;
  const Corvane::PropertyInfo* pProperty = nullptr;
  const Corvane::FunctionInfo* pFunction = nullptr;
  uint32_t uIndex = 0;
};

// Walks the name: the first part names a singleton ("g" + type name), the
// middle parts object properties, the last a property (with the index in
// range) or, for a call, an allowed method that takes no arguments. False when
// any step is missing or the call is not allowed; why goes to reason.
bool ResolveConfigLink(const ConfigLinkName& name, ConfigLinkTarget& out, std::string& reason);

// The reflected value in its text form; false when the link does not resolve.
bool ReadConfigLink(const std::string& text, std::string& value);
// Sets the value (or, for a call link, calls the method). Failures are logged
// and change nothing; the answer says whether the link was applied.
bool ApplyConfigLink(const std::string& text, const std::string& value);

// Converts file text to a value of the property's kind; false (nothing
// converted) for text that is not a value of that kind.
bool ParseConfigValue(const Corvane::PropertyInfo& info, const std::string& text, Corvane::Variant& out);
