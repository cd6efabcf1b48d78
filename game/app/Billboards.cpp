#include "game/app/Billboards.h"

#include "engine/foundation/Reflection.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/foundation/Variant.h"

using namespace Corvane;

std::string GetBillboardText(const char* key) {
  const std::string name = key ? key : "";
  if (IScriptHost* host = GetScriptHost()) {
    Variant table;
    if (host->Evaluate(table, "Billboards", nullptr) && table.GetType() == PT_STRUCT) {
      const Struct texts = table.ToStruct();
      if (const Variant* text = texts.GetField(name); text && text->GetType() == PT_STRING) return text->ToStdString();
    }
  }
  return name + "(NO LOCALIZADO)";
}
