// Feeds arbitrary bytes to a character's action runner as the deciding
// peer's messages: running masks with parameter words, directions and
// refresh masks, then steps the runner. Taken messages may hold only the
// creature type's ids 0..50; refused ones change nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/foundation/Log.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/resources/GameActor.h"
#include "game/characters/actions/ActionRunner.h"
#include "game/characters/actions/ActionsManager.h"

namespace {

// Stands in for the character that owns the runner, with fixed answers so that a run depends on
// the input alone. The type is set from the input before the runner gets its owner.
struct Owner : Actions::ActionRunner::IOwner {
  void ResumeTrackedAnimations() override {}
  int32_t GetActionCreatureType() const override { return type; }
  bool HasSkinnedModel() const override { return true; }
  float GetActionTurnRate() const override { return 4.0f; }
  float GetActionSpeed() const override { return 2.0f; }
  float GetActionAnimationLength(int32_t) const override { return 1.0f; }
  int32_t type = 5;
};

// Built once and shared by all inputs, so the action table stays the same while each input gets a
// fresh runner.
struct World {
  World() {
    using namespace Corvane;
    SetLogThreshold(LOG_FATAL_ERROR + 1);  // refused messages are expected
    root = new Plugins();
    RegisterPlugin<Entity>(root);
    RegisterPlugin<GameActor>(root);
    manager = RegisterPlugin<Actions::ActionsManager>(root);
    RegisterPlugin<Actions::ActionData>(root);
    BuildTypeMatrix();
    manager->Init();
    // These are the three types an input can choose, so each has registered actions.
    for (int32_t type : {0, 5, 30})
      for (int32_t id : {0, 1, 2, 7, 12, 18, 31, 35, 48, 50}) {
        Actions::ActionData* d = manager->RegisterAction(id, type);
        if (!d) continue;
        // Some ids tie: 0, 7 and 35 all get 0, while 48 gets 6.
        d->Priority = id % 7;
        d->Couples = ~uint64_t(0);
        d->Cooldown = id == 2 ? 0.2f : 0.0f;
        d->Continuous = id == 1;
        d->Refreshable = id == 18;
        d->Params[0] = id == 31 ? 90.0f : 0.0f;
      }
    manager->SortActions();
    manager->SetReady(true);
    actor = dynamic_cast<GameActor*>(GetPluginByName("GameActor"));
  }
  Corvane::Plugins* root = nullptr;
  Actions::ActionsManager* manager = nullptr;
  Corvane::GameActor* actor = nullptr;
};

// Reads a value's raw bytes and moves past them. When fewer remain, the missing ones stay zero, so
// a message cut short still decodes and the caller's loop ends.
template <class T>
T Take(const uint8_t*& data, size_t& size) {
  T value{};
  const size_t n = size < sizeof(T) ? size : sizeof(T);
  std::memcpy(&value, data, n);
  data += n;
  size -= n;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  Owner owner;
  // The byte is only looked at, not taken, so it also picks the first message: 4 gives type 5 (4 %
  // 3 = 1), then kind 0 (4 % 4 = 0). Empty input gives type 0 without reading data.
  owner.type = (size > 0 ? data[0] : 0) % 3 == 0 ? 0 : (data[0] % 3 == 1 ? 5 : 30);
  Actions::ActionRunner runner;
  runner.SetOwner(world.actor, &owner);
  runner.IsRemote = true;
  runner.RemoteSteering = owner.type == 0;
  while (size > 0) {
    const uint8_t kind = Take<uint8_t>(data, size) % 4;
    if (kind == 0) {
      const uint64_t mask = Take<uint64_t>(data, size);
      uint32_t words[2 * 64] = {};
      // 0 to 64 pairs; 64 fill the array's 128 words exactly.
      const uint32_t pairs = Take<uint8_t>(data, size) % 65;
      for (uint32_t i = 0; i < 2 * pairs; ++i) words[i] = Take<uint32_t>(data, size);
      const uint64_t before = runner.ReceivedRequestMask;
      if (runner.ReceiveActions(mask, words, pairs)) {
        // Bit 50 shifts out to zero, while bit 51 or higher leaves a remainder.
        if (mask >> 51) std::abort();
      } else if (runner.ReceivedRequestMask != before) {
        std::abort();
      }
    } else if (kind == 1) {
      // Raw bits, so NaN and infinity also reach the runner.
      const float mx = Take<float>(data, size), mz = Take<float>(data, size);
      const float ax = Take<float>(data, size), az = Take<float>(data, size);
      runner.ReceiveState(Corvane::Vector2(mx, mz), Corvane::Vector2(ax, az), Take<uint8_t>(data, size) & 1);
    } else if (kind == 2) {
      runner.ReceiveRefresh(Take<uint32_t>(data, size));
    } else {
      // At most 15 steps, 0.25 s in all, which outlasts the 0.2 cooldown of id 2.
      const uint8_t frames = Take<uint8_t>(data, size) % 16;
      for (uint8_t i = 0; i < frames; ++i) runner.Update(1.0f / 60.0f, runner.RemoteSteering);
      if (runner.EntryCount() > Actions::ActionRunner::MAX_ENTRIES) std::abort();
    }
  }
  // Ends whatever is still running while the owner and actor exist.
  runner.StopAllActions();
  return 0;
}
