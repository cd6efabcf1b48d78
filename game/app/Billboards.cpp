#include "game/app/Billboards.h"

#include "engine/foundation/Reflection.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/foundation/Variant.h"

using namespace Corvane;

std::string GetLocalisedText(const char* tableName, const char* key, bool anyValue) {
  const std::string name = key ? key : "";
  const auto usable = [anyValue](const Variant& text) {
    const int32_t type = text.GetType();
    return type == PT_STRING || (anyValue && type != PT_VOID && type != PT_NONE);
  };
  if (IScriptHost* host = GetScriptHost()) {
    // A script table read field by field (a whole table need not convert to a struct).
    Variant field;
    if (tableName && host->GetGlobalField(tableName, name.c_str(), field) && usable(field)) return field.ToStdString();
    Variant table;
    if (tableName && host->Evaluate(table, tableName, nullptr) && table.GetType() == PT_STRUCT) {
      const Struct texts = table.ToStruct();
      if (const Variant* text = texts.GetField(name); text && usable(*text)) return text->ToStdString();
    }
  }
  return name + "(NO LOCALIZADO)";
}

std::string GetBillboardText(const char* key) { return GetLocalisedText("Billboards", key, false); }
