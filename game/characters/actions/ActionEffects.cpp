#include "game/characters/actions/ActionEffects.h"

#include <cmath>
#include <cstdio>

#include "engine/foundation/Log.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/foundation/Variant.h"
#include "engine/resources/GameActor.h"
#include "game/characters/actions/ActionRunner.h"

namespace Actions {

namespace {

// Bone names go into the call as a quoted Lua string: only plain names pass.
bool PlainName(const char* text) {
  if (!text) return false;
  for (const char* c = text; *c; ++c) {
    const char ch = *c;
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == ' ' ||
                    ch == '_' || ch == '-' || ch == '.';
    if (!ok) return false;
  }
  return true;
}

float FiniteOr(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

}  // namespace

void LaunchActionFX(ActionRunner& runner, const RunningAction& entry, int32_t slot, const char* bone, float duration) {
  Corvane::IScriptHost* host = Corvane::GetScriptHost();
  if (!host || !runner.GetOwner()) return;
  if (!PlainName(bone)) {
    CV_LOG(Corvane::LOG_ERROR, "Actions::LaunchActionFX->ERROR: %s", "Bone name refused for action %i",
           entry.Id());
    return;
  }
  char text[256];
  std::snprintf(text, sizeof(text), "LaunchActionFX(%i, '%s', %i, %f)", entry.Id(), bone, slot,
                FiniteOr(duration, 0.0f));
  host->RunString(text, runner.GetOwner(), 0, 0.0f);
}

void StopActionFX(ActionRunner& runner, const RunningAction& entry, int32_t slot, float fade) {
  Corvane::IScriptHost* host = Corvane::GetScriptHost();
  if (!host || !runner.GetOwner()) return;
  char text[128];
  std::snprintf(text, sizeof(text), "StopActionFX(%i, %i, %.2f)", entry.Id(), slot, FiniteOr(fade, 0.0f));
  host->RunString(text, runner.GetOwner(), 0, 0.0f);
}

bool HasActionFX(ActionRunner& runner, const RunningAction& entry) {
  Corvane::IScriptHost* host = Corvane::GetScriptHost();
  if (!host || !runner.GetOwner()) return false;
  char text[128];
  std::snprintf(text, sizeof(text), "HasActionFX(%i, 'Bip01 Spine1', -1, %f)", entry.Id(), 10.0f);
  Corvane::Variant result;
  return host->Evaluate(result, text, runner.GetOwner()) && result.ToBool();
}

}  // namespace Actions
