// Spawn and cinematic pose: animations with an optional camera path.
#include <algorithm>
#include <cstdlib>

#include "game/characters/actions/ActionEffects.h"
#include "game/characters/actions/ActionHandlerTable.h"
#include "game/characters/actions/ActionShared.h"
#include "game/characters/actions/ActionsManager.h"
#include "game/characters/actions/CameraEvents.h"

namespace Actions {

namespace {

void PlayIdleLoop(ActionRunner& runner) {
  // Action 0 of the creature type supplies the idle animation. Without a manager, data or
  // animation nothing is played, and the current animation stays.
  const ActionData* idle = gActionsManager ? gActionsManager->GetActionData(runner.GetCreatureType(), 0) : nullptr;
  if (idle && idle->AnimationCount > 0)
    runner.GetCallbacks()->PlayActionAnimation(idle->Channel, idle->Animations[0], 0.0f, true, 0.0f);
}

}  // namespace

bool SpawnAction(ActionRunner& runner, RunningAction& entry) {
  ActionRunner::IOwner* owner = runner.GetCallbacks();
  if (!owner || !entry.Data) return false;
  const ActionData& d = *entry.Data;
  // Only the local player or a boss gets the camera path; other spawning creatures leave the
  // camera alone.
  const bool camera = runner.IsLocalPlayer || IsBossType(runner.GetCreatureType());
  switch (entry.Phase) {
    case PHASE_START: {
      // With two or more animations one is picked at random; with one or none the index is 0.
      entry.AnimIndex = d.AnimationCount >= 2 ? std::rand() % d.AnimationCount : 0;
      // The effect number follows the animation picked, shifted by one: animation 0 goes with
      // effect 1, animation 1 with effect 2.
      LaunchActionFX(runner, entry, entry.AnimIndex + 1, SPINE_BONE, 10.0f);
      if (!d.Script.IsEmpty()) owner->RunActionScript(d.Script.c_str());
      if (entry.AnimIndex < d.AnimationCount) {
        const int32_t animation = d.Animations[entry.AnimIndex];
        owner->BlendActionAnimation(d.Channel, animation, 1.0f, d.BlendTime, d.LoopedAnim, entry.AuxTime);
        // Ends 0.25 s before the clip does unless Params[0] asks for more: a clip of 2 s gives
        // 1.75 s, or 3 s if Params[0] is 3.
        entry.Duration = std::max(d.Params[0], owner->GetActionAnimationLength(animation) - 0.25f);
      } else {
        owner->PlayActionAnimation(0, 0, 0.1f, false, 0.0f);
        entry.Duration = d.Params[0];
      }
      entry.Time = 0.0f;
      entry.Phase = PHASE_RUNNING;
      // Cleared before the camera is tried, because the running phase takes a non-null handle as a
      // path to update.
      entry.Handle1 = nullptr;
      if (d.Params[1] > 0.0f && camera) {
        float duration = 0.0f;
        if (void* instance = owner->CreateActionCameraPath(0, 1.0f, &duration)) {
          entry.Handle1 = instance;
          // Set together with the handle, so a stop that skips the phases below can still end the
          // camera.
          entry.OnStop = EndActionCamera;
          // The path now sets the length of the whole action, replacing the time taken from the
          // animation.
          entry.Duration = duration;
          owner->PlayActionCameraPath(instance);
        }
      }
      return true;
    }
    case PHASE_RUNNING:
      if (entry.Handle1) owner->UpdateActionCameraPath(entry.Handle1);
      if (entry.Time > entry.Duration) {
        // Called whether or not a path was started, and before the entry is handed back, while its
        // handle is still there.
        EndActionCamera(runner, entry);
        runner.FinishRunning(entry);
      }
      return true;
    case PHASE_STOPPING:
    case PHASE_END:
      EndActionCamera(runner, entry);
      return false;
    default:
      return false;
  }
}

bool CinematicPoseAction(ActionRunner& runner, RunningAction& entry) {
  ActionRunner::IOwner* owner = runner.GetCallbacks();
  if (!owner || !entry.Data) return false;
  const ActionData& d = *entry.Data;
  // Wider than for the spawn: any character not remote may play the path, not only the local
  // player.
  const bool camera = runner.IsLocalPlayer || !runner.IsRemote;
  switch (entry.Phase) {
    case PHASE_START: {
      // Heading in 1/127 turns, then the animation; camera flag and tenths of a second.
      const float heading = static_cast<float>(static_cast<int16_t>(entry.Param0 & 0xFFFF)) * 2.8346457f;
      owner->SetActionYaw(heading);
      runner.AimDirection = DirectionOfHeading(heading);
      entry.AnimIndex = static_cast<int16_t>(entry.Param0 >> 16);
      const int16_t cameraFlag = static_cast<int16_t>(entry.Param1 & 0xFFFF);
      const int16_t tenths = static_cast<int16_t>(entry.Param1 >> 16);
      float candidate;
      // The time sent along comes first: 35 tenths give 3.5 s. With 0 the animation length
      // decides, or Params[0] if the action has no animations.
      if (tenths != 0)
        candidate = tenths * 0.1f;
      else if (d.AnimationCount == 0)
        candidate = d.Params[0];
      else
        candidate = EntryAnimationLength(runner, entry);
      // Cleared only after the heading, animation, camera flag and time have been unpacked.
      entry.Param0 = entry.Param1 = 0;
      if (cameraFlag) {
        owner->ResetActionTargetPos();
        // Player types with animation 2 use camera path 1; the rest use path 0.
        const int32_t stage = IsPlayerCreatureType(runner.GetCreatureType()) && entry.AnimIndex == 2 ? 1 : 0;
        float duration = 0.0f;
        if (void* instance = owner->CreateActionCameraPath(stage, 0.0f, &duration)) {
          entry.Handle1 = instance;
          entry.OnStop = EndActionCamera;
          // The path is kept and updated either way, but its length replaces the time only if it
          // really plays here.
          if (camera && owner->PlayActionCameraPath(instance)) candidate = duration;
        }
      }
      if (owner->IsPlayerCharacter()) {
        // Input taken away here must be given back on the way out; the end of the run and the
        // stopping phase both do so.
        owner->SetActionInputEnabled(false);
        owner->SetActionFade(1.0f);
      }
      if (d.AnimationCount > 0) {
        const float length = EntryAnimationLength(runner, entry);
        // The animation loops only if it is shorter than the action: 2 s in an action of 5 s
        // loops, 4 s in one of 3 s plays once.
        owner->PlayActionAnimation(d.Channel, d.GetAnimation(entry.AnimIndex), d.BlendTime, length < candidate,
                                   entry.AuxTime);
        // Keeps the later of the two ends as float bits: 5 for a clip of 2 s in an action of 5 s,
        // 4 for a clip of 4 s in an action of 3 s. The running phase compares Time with it.
        entry.Scratch0 = FloatWord(std::max(length, candidate));
      } else {
        // A negative value means that no pose is playing, so the running phase won't start the
        // idle loop a second time.
        entry.Scratch0 = FloatWord(-1.0f);
        PlayIdleLoop(runner);
      }
      entry.Time = 0.0f;
      entry.Duration = candidate;
      entry.Phase = PHASE_RUNNING;
      return true;
    }
    case PHASE_RUNNING: {
      // Set anew on each running step, which keeps the character from turning out of the heading
      // given at the start.
      runner.RotationFactor = 0.0f;
      if (entry.Handle1) owner->UpdateActionCameraPath(entry.Handle1);
      if (entry.Time > entry.Duration) {
        EndActionCamera(runner, entry);
        if (owner->IsPlayerCharacter()) owner->SetActionInputEnabled(true);
        runner.FinishRunning(entry);
      }
      // The pose animation ended before the action: back to the idle loop.
      const float poseEnd = WordFloat(entry.Scratch0);
      if (poseEnd > 0.0f && poseEnd < entry.Time) {
        // Marks the pose as done; without it the idle loop would restart on each further step.
        entry.Scratch0 = FloatWord(-1.0f);
        PlayIdleLoop(runner);
      }
      return true;
    }
    case PHASE_STOPPING:
      EndActionCamera(runner, entry);
      // An interrupted pose gives a player its input back too.
      if (owner->IsPlayerCharacter()) owner->SetActionInputEnabled(true);
      runner.FinishStopping(entry);
      return true;
    case PHASE_END:
      EndActionCamera(runner, entry);
      return false;
    default:
      return false;
  }
}

}  // namespace Actions
