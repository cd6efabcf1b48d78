#include "game/app/Billboards.h"

#include "engine/foundation/Reflection.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/foundation/Variant.h"

using namespace Corvane;

namespace {

// table[key] as text: a string (with anyValue, any value but nil), else the
// key followed by "(NO LOCALIZADO)".
std::string LocalisedText(const char* table, const char* key, bool anyValue) {
  const std::string name = key ? key : "";
  if (IScriptHost* host = GetScriptHost()) {
    Variant text;
    if (host->GetGlobalField(table, name.c_str(), text)) {
      const int32_t type = text.GetType();
      if (type == PT_STRING || (anyValue && type != PT_VOID && type != PT_NONE)) return text.ToStdString();
    }
  }
  return name + "(NO LOCALIZADO)";
}

}  // namespace

std::string GetBillboardText(const char* key) { return LocalisedText("Billboards", key, false); }

std::string GetMenuText(const char* key) { return LocalisedText("MenuTexts", key, true); }
