#include "game/app/Billboards.h"

#include "engine/foundation/Reflection.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/foundation/Variant.h"

using namespace Corvane;

std::string GetLocalisedText(const char* tableName, const char* key, bool anyValue) {
  const std::string name = key ? key : "";
  if (IScriptHost* host = GetScriptHost()) {
    Variant table;
    if (tableName && host->Evaluate(table, tableName, nullptr) && table.GetType() == PT_STRUCT) {
      const Struct texts = table.ToStruct();
      if (const Variant* text = texts.GetField(name)) {
        const int32_t type = text->GetType();
        if (type == PT_STRING || (anyValue && type != PT_VOID && type != PT_NONE)) return text->ToStdString();
      }
    }
  }
  return name + "(NO LOCALIZADO)";
}

std::string GetBillboardText(const char* key) { return GetLocalisedText("Billboards", key, false); }
