#include "game/characters/actions/ActionEffects.h"

#include <cmath>

#include "engine/foundation/ScriptHost.h"
#include "engine/foundation/Variant.h"
#include "engine/resources/GameActor.h"
#include "game/characters/actions/ActionRunner.h"

namespace Actions {

namespace {

float FiniteOr(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

}  // namespace

void LaunchActionFX(ActionRunner& runner, const RunningAction& entry, int32_t slot, const char* bone, float duration) {
  Corvane::IScriptHost* host = Corvane::GetScriptHost();
  if (!host || !runner.GetOwner()) return;
  Corvane::Variant args[4] = {Corvane::Variant(entry.Id()), Corvane::Variant(bone ? bone : ""),
                              Corvane::Variant(slot), Corvane::Variant(FiniteOr(duration, 0.0f))};
  host->CallFunction("LaunchActionFX", runner.GetOwner(), args, 4, nullptr);
}

void StopActionFX(ActionRunner& runner, const RunningAction& entry, int32_t slot, float fade) {
  Corvane::IScriptHost* host = Corvane::GetScriptHost();
  if (!host || !runner.GetOwner()) return;
  Corvane::Variant args[3] = {Corvane::Variant(entry.Id()), Corvane::Variant(slot),
                              Corvane::Variant(FiniteOr(fade, 0.0f))};
  host->CallFunction("StopActionFX", runner.GetOwner(), args, 3, nullptr);
}

bool HasActionFX(ActionRunner& runner, const RunningAction& entry) {
  Corvane::IScriptHost* host = Corvane::GetScriptHost();
  if (!host || !runner.GetOwner()) return false;
  Corvane::Variant args[4] = {Corvane::Variant(entry.Id()), Corvane::Variant("Bip01 Spine1"),
                              Corvane::Variant(int32_t(-1)), Corvane::Variant(10.0f)};
  Corvane::Variant result;
  return host->CallFunction("HasActionFX", runner.GetOwner(), args, 4, &result) && result.ToBool();
}

}  // namespace Actions
