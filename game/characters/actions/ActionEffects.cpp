/*
 * Bridges running actions to the script functions that show their effects. Each call looks up the
 * script host and the runner's owner, does nothing when either is absent, and passes the action id
 * and the other arguments as values. Launching and asking share one argument array per thread
 * through BoneCallArgs, which must stay alive until the host call returns.
 */
#include "game/characters/actions/ActionEffects.h"

#include <cmath>
#include <cstring>

#include "engine/foundation/ScriptHost.h"
#include "engine/foundation/Variant.h"
#include "engine/resources/GameActor.h"
#include "game/characters/actions/ActionRunner.h"

namespace Actions {

namespace {

// Keeps NaN and infinities out of the scripts; the callers here turn them into 0.
float FiniteOr(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

// Arguments of (id, bone, slot, time) kept from call to call, so that the calls
// of a frame build no texts: the bone is copied only when it changes. A call
// made while one is under way (from its script) fills arguments of its own.
class BoneCallArgs {
 public:
  BoneCallArgs(int32_t id, const char* bone, int32_t slot, float time) {
    static thread_local Corvane::Variant s_aArgs[4] = {Corvane::Variant(int32_t(0)), Corvane::Variant(""),
                                                       Corvane::Variant(int32_t(0)), Corvane::Variant(0.0f)};
    static thread_local bool s_bBusy = false;
    // The first holder on the thread takes the shared array. A nested one finds the flag set and
    // uses m_aOwn, because the outer call may still be reading the shared values.
    if (!s_bBusy) {
      s_bBusy = true;
      m_pBusy = &s_bBusy;
      m_pArgs = s_aArgs;
    } else {
      m_pArgs = m_aOwn;
    }
    m_pArgs[0] = Corvane::Variant(id);
    // The type is tested first, since the nested array starts out with default values that need
    // not be strings.
    if (m_pArgs[1].GetType() != Corvane::PT_STRING || std::strcmp(m_pArgs[1].GetStringRef().c_str(), bone) != 0)
      m_pArgs[1] = Corvane::Variant(bone);
    m_pArgs[2] = Corvane::Variant(slot);
    m_pArgs[3] = Corvane::Variant(time);
  }
  ~BoneCallArgs() {
    // A nested holder has no m_pBusy, so it cannot release the array its outer call still uses.
    if (m_pBusy) *m_pBusy = false;
  }
  // A copy would point into the source's m_aOwn, or clear the busy flag a second time.
  BoneCallArgs(const BoneCallArgs&) = delete;
  BoneCallArgs& operator=(const BoneCallArgs&) = delete;
  const Corvane::Variant* Get() const { return m_pArgs; }

 private:
  Corvane::Variant m_aOwn[4];
  Corvane::Variant* m_pArgs = nullptr;
  bool* m_pBusy = nullptr;
};

}  // namespace

void LaunchActionFX(ActionRunner& runner, const RunningAction& entry, int32_t slot, const char* bone, float duration) {
  Corvane::IScriptHost* host = Corvane::GetScriptHost();
  if (!host || !runner.GetOwner()) return;
  const BoneCallArgs args(entry.Id(), bone ? bone : "", slot, FiniteOr(duration, 0.0f));
  host->CallFunction("LaunchActionFX", runner.GetOwner(), args.Get(), 4, nullptr);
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
  const BoneCallArgs args(entry.Id(), "Bip01 Spine1", -1, 10.0f);
  Corvane::Variant result;
  // A failed call counts as no effect, and the result is not looked at then.
  return host->CallFunction("HasActionFX", runner.GetOwner(), args.Get(), 4, &result) && result.ToBool();
}

}  // namespace Actions
