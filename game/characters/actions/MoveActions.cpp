// Idle, move and turn: the actions every character runs most.
#include <cmath>
#include <cstring>

#include "game/characters/actions/ActionData.h"
#include "game/characters/actions/ActionEffects.h"
#include "game/characters/actions/ActionHandlerTable.h"
#include "game/characters/actions/ActionRunner.h"
#include "game/characters/actions/CombatOwner.h"
#include "engine/resources/GameActor.h"

namespace Actions {

namespace {

// Drives standing, walking and turning through handlers that are called step by step and branch on
// entry.Phase: a start step picks and blends an animation, later steps pick again from the
// runner's MoveDirection and AimDirection. Player types take their own branch, where the held
// weapon's pose selects the animation. Other characters compare the wanted direction with the
// owner's forward; past a threshold they can ask for a turn through RequestTurn, which packs two
// headings into one word. TurnAction unpacks that word and writes both directions back into the
// runner while the turn lasts.
constexpr float DEGREES = 57.29578f;

float Dot(const Corvane::Vector2& a, const Corvane::Vector2& b) { return a.x * b.x + a.y * b.y; }
// a.x * b.z - a.z * b.x, with (x, z) kept in (x, y).
float Cross(const Corvane::Vector2& a, const Corvane::Vector2& b) { return a.x * b.y - a.y * b.x; }

// Rounding can push the dot product of two unit vectors just past 1, where acos would return NaN.
float Clamp1(float v) { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); }

// Signed angle from b to a in degrees.
float SignedAngleDegrees(const Corvane::Vector2& a, const Corvane::Vector2& b) {
  // The dot product is the cosine only for unit vectors; nothing here normalises a or b.
  const float angle = std::acos(Clamp1(Dot(a, b))) * DEGREES;
  // The sign is that of the heading change from b to a, so heading(b) + angle gives heading(a): a
  // = (1, 0) and b = (0, 1) give +90. Exactly opposite vectors have a cross product of 0 and come
  // out as -180.
  return Cross(a, b) > 0.0f ? angle : -angle;
}

// Heading 0 is (0, 1) and heading 90 is (1, 0), so the sine goes first, unlike the usual
// mathematical angle.
Corvane::Vector2 HeadingDirection(float degrees) {
  const float r = degrees / DEGREES;
  return Corvane::Vector2(std::sin(r), std::cos(r));
}

// The unsigned cast turns a negative type into a huge number, so one comparison accepts 0 to 3 and
// rejects the rest.
bool IsPlayerType(int32_t type) { return static_cast<uint32_t>(type) <= 3; }

// Only blends; entry.AnimIndex is left alone, so callers store the index themselves to notice the
// next change.
void BlendIndex(ActionRunner& runner, RunningAction& entry, int32_t index) {
  const ActionData& d = *entry.Data;
  runner.GetCallbacks()->BlendActionAnimation(d.Channel, d.GetAnimation(index), 1.0f, d.BlendTime, d.LoopedAnim,
                                              entry.AuxTime);
}

// Blend, running phase of one step, and the action's script.
bool CommonIdleStart(ActionRunner& runner, RunningAction& entry) {
  // AnimIndex has to be chosen before this call; the player and boss idles set it just ahead of
  // it.
  BlendIndex(runner, entry, entry.AnimIndex);
  entry.Time = 0.0f;
  entry.Duration = 1.0f;
  entry.Phase = PHASE_RUNNING;
  LaunchActionFX(runner, entry, -1, "Bip01 Spine1", 10.0f);
  if (!entry.Data->Script.IsEmpty()) runner.GetCallbacks()->RunActionScript(entry.Data->Script.c_str());
  return true;
}

int16_t HeadingWord(float degrees) {
  // Truncated toward zero and kept within int16.
  float d = std::fmod(degrees, 32768.0f);
  return static_cast<int16_t>(static_cast<int32_t>(d));
}

// The player's weapon pose: 0 plain, 1 the pistol, 2 the minigun.
int32_t WeaponPose(ActionRunner& runner) {
  ICombatOwner* c = GetCombatOwner(runner);
  IActionWeapons* weapons = GetActionWeapons();
  Corvane::PluginNode* weapon = c ? c->GetCombatWeapon(0) : nullptr;
  WeaponValues v;
  // No owner, no weapon or a failed description all fall back to the plain pose 0.
  return weapon && weapons && weapons->Describe(weapon, &v) ? v.iPose : 0;
}

// Something stands in front of the muzzle; with charactersBlock false, a
// character there does not count (a gone entity does).
bool MuzzleBlocked(ActionRunner& runner, bool charactersBlock) {
  ICombatOwner* c = GetCombatOwner(runner);
  Corvane::Entity* blocker = c ? c->CombatMuzzleBlocker() : nullptr;
  if (!blocker) return false;
  // A deleted entity is settled here, before the cast and the description below would have to look
  // into it.
  if (charactersBlock || blocker->IsDeleted()) return true;
  auto* actor = dynamic_cast<Corvane::GameActor*>(blocker);
  TargetInfo info;
  // Whatever is not an actor, or cannot be described, counts as an obstacle; only a described
  // character is let through.
  return !(actor && c->DescribeCombatTarget(actor, &info) && info.bCharacter);
}

// The raised-weapon pose on channel 2 (animation 3), on and off.
void RaiseWeapon(ActionRunner& runner, RunningAction& entry, bool raised) {
  ActionRunner::IOwner* owner = runner.GetCallbacks();
  // Scratch0 remembers whether the pose is up, so callers may ask on each step and only a change
  // reaches the owner. Without an animation 3 the flag stays as it was.
  if (raised == (entry.Scratch0 != 0) || entry.Data->GetAnimation(3) < 0) return;
  entry.Scratch0 = raised ? 1 : 0;
  if (raised)
    owner->BlendActionAnimation(2, entry.Data->GetAnimation(3), 1.0f, 0.8f, true, 0.0f);
  else
    owner->StopActionAnimation(2, entry.Data->GetAnimation(3), 0.35f);
}

}  // namespace

void RequestTurn(ActionRunner& runner, float targetHeading, float heading) {
  uint32_t params[2];
  // The target goes in the low half and the present heading in the high half: 90 and -45 pack to
  // 0xFFD3005A. The uint16_t casts matter, since a negative target widened directly would fill the
  // upper half with ones.
  params[0] = static_cast<uint16_t>(HeadingWord(targetHeading)) |
              static_cast<uint32_t>(static_cast<uint16_t>(HeadingWord(heading))) << 16;
  params[1] = 0;
  runner.RequestAction(31, params);
}

bool IdleAction(ActionRunner& runner, RunningAction& entry) {
  ActionRunner::IOwner* owner = runner.GetCallbacks();
  if (!owner || !entry.Data) return false;
  const ActionData& d = *entry.Data;
  if (IsPlayerType(runner.GetCreatureType())) {
    // A blocked muzzle overrides the weapon's own pose with index 3, and here characters count as
    // blocking too.
    const int32_t pose = MuzzleBlocked(runner, true) ? 3 : WeaponPose(runner);
    if (entry.Phase == PHASE_START) {
      entry.AnimIndex = pose;
      return CommonIdleStart(runner, entry);
    }
    if (entry.Phase == PHASE_RUNNING) {
      // The blend is requested only when the pose changes, not on each running step.
      if (pose != entry.AnimIndex) {
        entry.AnimIndex = pose;
        BlendIndex(runner, entry, pose);
      }
      runner.FinishRunning(entry);
      return true;
    }
    return false;
  }
  if (!owner->HasSkinnedModel()) return false;
  if (entry.Phase == PHASE_START) return CommonIdleStart(runner, entry);
  if (entry.Phase != PHASE_RUNNING) return false;
  const float threshold = d.Params[0];
  // A threshold of 0 or less marks a character that does not follow its aim while idle.
  if (threshold <= 0.0f) return false;
  const float a = SignedAngleDegrees(runner.AimDirection, owner->GetActionForward());
  if (std::fabs(a) > threshold && d.AnimationCount > 1) {
    // A positive angle means the heading must grow, which uses animation 1; a negative one uses
    // animation 2.
    entry.AnimIndex = a > 0.0f ? 1 : 2;
    BlendIndex(runner, entry, entry.AnimIndex);
    // The turning animation is scaled to the actual turn rate: a rate of 3 with Params[1] at 2
    // plays it at 1.5.
    if (d.Params[1] > 0.0f)
      owner->SetActionAnimationTimeFactor(d.GetAnimation(entry.AnimIndex), owner->GetActionTurnRate() / d.Params[1]);
  } else if (std::fabs(a) > threshold) {
    // With no turning animations the turn becomes action 31. Heading 10 with the aim at 60 gives a
    // = 50 and a target of 60.
    const float heading = owner->GetActionHeading();
    RequestTurn(runner, heading + a, heading);
  } else if (entry.AnimIndex != 0) {
    // Back within the threshold, the turning animation gives way to the plain idle.
    entry.AnimIndex = 0;
    BlendIndex(runner, entry, 0);
  }
  return false;
}

bool BossIdleAction(ActionRunner& runner, RunningAction& entry) {
  ActionRunner::IOwner* owner = runner.GetCallbacks();
  if (!owner || !entry.Data || !owner->HasSkinnedModel()) return false;
  const ActionData& d = *entry.Data;
  // n stage idles come first, then the two turning animations.
  const int32_t n = static_cast<int32_t>(d.Params[0]);
  ICombatOwner* c = GetCombatOwner(runner);
  const int32_t stage = c ? c->CombatStage() : 0;
  // The stage is limited to the last stage idle: with n = 3, stage 5 gives index 2. The unsigned
  // comparison sends a negative stage to the last idle as well.
  int32_t s = n <= 0 ? 0 : (static_cast<uint32_t>(stage) >= static_cast<uint32_t>(n) ? n - 1 : stage);
  if (s >= d.AnimationCount) s = 0;
  if (entry.Phase == PHASE_START) {
    entry.Scratch0 = static_cast<uint32_t>(n);
    entry.AnimIndex = s;
    return CommonIdleStart(runner, entry);
  }
  if (entry.Phase != PHASE_RUNNING) return false;
  // Following the aim is limited to stages up to 1 and sets of at most six stage idles; otherwise
  // the 0 switches it off.
  const float threshold = stage <= 1 && n <= 6 ? d.Params[1] : 0.0f;
  const float a = SignedAngleDegrees(runner.AimDirection, owner->GetActionForward());
  if (threshold > 0.0f && std::fabs(a) > threshold) {
    // Both turning animations must exist behind the stage idles: n = 3 uses indices 3 and 4, so
    // five are needed. With fewer, the turn is requested as an action.
    if (d.AnimationCount <= 1 || d.AnimationCount < n + 2) {
      const float heading = owner->GetActionHeading();
      RequestTurn(runner, heading + a, heading);
    } else {
      const int32_t turn = a > 0.0f ? n : n + 1;
      if (turn != entry.AnimIndex) {
        entry.AnimIndex = turn;
        BlendIndex(runner, entry, turn);
      }
      // Set on each turning step, not just on a change, so the playback follows a turn rate that
      // varies.
      if (d.Params[2] > 0.0f)
        owner->SetActionAnimationTimeFactor(d.GetAnimation(turn), owner->GetActionTurnRate() / d.Params[2]);
    }
  } else if (s != entry.AnimIndex) {
    entry.AnimIndex = s;
    BlendIndex(runner, entry, s);
  }
  return false;
}

namespace {

constexpr int32_t ZOMBIE_KAMIKAZE = 13;
// Equal to ZOMBIE_KAMIKAZE only in value: this one is an action id, the other is compared with the
// creature type.
constexpr int32_t ACTION_DIE = 13;

// A kamikaze zombie blows itself up once its target is within its melee range
// or anything stands right ahead of it.
void KamikazeContact(ActionRunner& runner) {
  ICombatOwner* c = GetCombatOwner(runner);
  ActionRunner::IOwner* owner = runner.GetCallbacks();
  // Once the action is requested there is nothing left to test, so later contacts in the same
  // request are ignored.
  if (!c || !owner || runner.IsRequested(ACTION_DIE)) return;
  const Corvane::Vector3 p = c->GetCombatPosition();
  // The target test is for characters not run by a player; the rays below apply to both.
  if (!owner->IsPlayerCharacter())
    if (Corvane::GameActor* target = c->CombatAITarget()) {
      TargetInfo info;
      const float range = c->CombatMeleeRange();
      if (c->DescribeCombatTarget(target, &info)) {
        const float dx = info.vPosition.x - p.x, dz = info.vPosition.z - p.z;
        // Squares are compared to spare a root, and height is left out of the distance.
        if (dx * dx + dz * dz < range * range) {
          runner.RequestAction(ACTION_DIE);
          return;
        }
      }
    }
  const Corvane::Vector2 f = owner->GetActionForward();
  const Corvane::Vector2 from(p.x, p.z);
  const Corvane::Vector2 ahead(p.x + 2.0f * f.x, p.z + 2.0f * f.y);
  // Half a unit at right angles to forward. From the origin facing (0, 1), the first ray runs from
  // (-0.5, 2) to (0.5, 2), across the path; the second, from the character to (0, 2), is cast only
  // if that one misses.
  const Corvane::Vector2 side(0.5f * f.y, -0.5f * f.x);
  Corvane::Vector2 point, normal;
  if (c->CombatRayClosest2D(Corvane::Vector2(ahead.x - side.x, ahead.y - side.y),
                            Corvane::Vector2(ahead.x + side.x, ahead.y + side.y), &point, &normal) ||
      c->CombatRayClosest2D(from, ahead, &point, &normal))
    runner.RequestAction(ACTION_DIE);
}

}  // namespace

bool MoveAction(ActionRunner& runner, RunningAction& entry) {
  ActionRunner::IOwner* owner = runner.GetCallbacks();
  if (!owner || !entry.Data) return false;
  const ActionData& d = *entry.Data;
  const bool skinned = owner->HasSkinnedModel();
  // Keeps the steps in time with the ground speed: speed 6 with Params[0] at 4 plays at 1.5.
  const float k = d.Params[0] > 0.0f ? owner->GetActionSpeed() / d.Params[0] : 1.0f;
  if (IsPlayerType(runner.GetCreatureType())) {
    const Corvane::Vector2 m = runner.MoveDirection, t = runner.AimDirection;
    const float dot = Dot(m, t), cross = Cross(m, t);
    int32_t offset;
    // The factor 1.3 favours the sideways animations, which take over from about 38 degrees off
    // the aim instead of 45.
    if (std::fabs(cross) * 1.3f > std::fabs(dot))
      offset = cross >= 0.0f ? 3 : 2;
    else
      offset = dot >= 0.0f ? 0 : 1;
    const int32_t pose = WeaponPose(runner);
    // The four directions are consecutive animations after the pose's own. AnimIndex therefore
    // holds the animation itself in this branch, not a position in the list, and must not go
    // through BlendIndex.
    const int32_t animation = d.GetAnimation(pose) + offset;
    // With unit vectors, full speed along the aim, 0.85 sideways and 0.7 backwards.
    runner.TranslationFactor *= 0.85f + 0.15f * dot;
    switch (entry.Phase) {
      case PHASE_START:
        entry.AnimIndex = animation;
        owner->BlendActionAnimation(d.Channel, animation, 1.0f, d.BlendTime, d.LoopedAnim, entry.AuxTime);
        if (skinned) owner->SetActionAnimationTimeFactor(animation, k);
        entry.Time = 0.0f;
        entry.Duration = 1.0f;
        entry.Phase = PHASE_RUNNING;
        return true;
      case PHASE_RESUME:
      case PHASE_RUNNING:
        if (animation != entry.AnimIndex) {
          entry.AnimIndex = animation;
          owner->BlendActionAnimation(d.Channel, animation, 1.0f, d.BlendTime, d.LoopedAnim, entry.AuxTime);
        }
        if (skinned) owner->SetActionAnimationTimeFactor(animation, k);
        RaiseWeapon(runner, entry, MuzzleBlocked(runner, false));
        // One running step leaves the entry stopping, so the next call ends the move unless the
        // phase has been set back to resume or running.
        entry.Phase = PHASE_STOPPING;
        return true;
      case PHASE_STOPPING:
        runner.FinishStopping(entry);
        RaiseWeapon(runner, entry, false);
        return true;
      default:
        if (skinned) owner->SetActionAnimationTimeFactor(entry.AnimIndex, 1.0f);
        return false;
    }
  }

  const Corvane::Vector2 m = runner.MoveDirection, f = owner->GetActionForward();
  // A set of four animations covers all directions by itself, so such a character does not turn
  // into its movement.
  const float threshold = d.AnimationCount == 4 ? 0.0f : d.Params[1];
  const float a = SignedAngleDegrees(m, f);
  // The length test comes first because a zero move direction would read as 90 degrees off and
  // start a turn while standing.
  const bool turning = Dot(m, m) >= 0.1f && threshold > 0.0f && std::fabs(a) > threshold;
  if (entry.Phase <= PHASE_STOPPING) {
    int32_t index = entry.AnimIndex;
    if (d.AnimationCount <= 1) {
      index = 0;
    } else {
      const float along = Dot(m, f), side = Cross(m, f);
      if (std::fabs(along) > std::fabs(side)) {
        // Components within 0.1 of zero keep the previous index, so a faint move does not switch
        // the animation.
        if (along > 0.1f) index = 0; else if (along < -0.1f) index = 1;
      } else {
        if (side > 0.1f) index = 2; else if (side < -0.1f) index = 3;
      }
    }
    if (turning) {
      if (entry.Phase > PHASE_START) {
        if (!d.Script.IsEmpty()) owner->RunActionScript(d.Script.c_str());
        if (!runner.IsBlocked(31)) {
          const float heading = owner->GetActionHeading();
          // The added 360 changes the number but not the direction: heading 10 with a = -50 asks
          // for 320 instead of -40.
          RequestTurn(runner, heading + a + 360.0f, heading);
        }
      }
      // Without Params[2] the character stands still until it faces its way.
      if (d.Params[2] <= 0.0f) runner.TranslationFactor = 0.0f;
      // Moving along forward while forward turns makes the path a curve.
      if (d.Params[3] > 0.0f) runner.MoveDirection = f;
    } else if (d.AnimationCount <= 1 || d.Params[3] > 0.0f) {
      runner.MoveDirection = f;
    }
    if (entry.Phase == PHASE_START) {
      entry.AnimIndex = index;
      BlendIndex(runner, entry, index);
      if (skinned) owner->SetActionAnimationTimeFactor(d.GetAnimation(index), k);
      entry.Time = 0.0f;
      entry.Duration = 1.0f;
      entry.Phase = PHASE_RUNNING;
      return true;
    }
    if (entry.Phase == PHASE_RESUME || entry.Phase == PHASE_RUNNING) {
      if (runner.GetCreatureType() == ZOMBIE_KAMIKAZE) KamikazeContact(runner);
      if (index != entry.AnimIndex) {
        entry.AnimIndex = index;
        BlendIndex(runner, entry, index);
      }
      runner.FinishRunning(entry);
      if (skinned) owner->SetActionAnimationTimeFactor(d.GetAnimation(entry.AnimIndex), k);
      return true;
    }
  }
  if (skinned && !turning && entry.Phase != PHASE_END)
    owner->SetActionAnimationTimeFactor(d.GetAnimation(entry.AnimIndex), k);
  return false;
}

bool TurnAction(ActionRunner& runner, RunningAction& entry) {
  ActionRunner::IOwner* owner = runner.GetCallbacks();
  if (!owner || !entry.Data) return false;
  const ActionData& d = *entry.Data;
  // The int16_t casts restore the sign: 0xFFD3 becomes -45 again.
  float target = static_cast<int16_t>(entry.Param0 & 0xFFFFu);
  const float before = static_cast<int16_t>(entry.Param0 >> 16);
  const Corvane::Vector2 f = owner->GetActionForward();
  if (entry.Phase == PHASE_START) {
    const Corvane::Vector2 t = HeadingDirection(target);
    // Same sign rule as SignedAngleDegrees: 0 when the heading must grow, 1 otherwise.
    entry.AnimIndex = f.y * t.x - f.x * t.y > 0.0f ? 0 : 1;
    float u = std::acos(Clamp1(Dot(f, t))) * DEGREES;
    // Params[0] caps a single turn: from heading 10 towards 150 with a cap of 90, the target
    // becomes 100.
    if (d.Params[0] > 0.0f && u > d.Params[0]) {
      const float heading = std::trunc(owner->GetActionHeading());
      target = entry.AnimIndex == 0 ? heading + d.Params[0] : heading - d.Params[0];
      // Running steps read the target from Param0 again, so the shortened one must be stored; the
      // start heading in the high half is kept.
      entry.Param0 = static_cast<uint16_t>(HeadingWord(target)) | (entry.Param0 & 0xFFFF0000u);
      u = d.Params[0];
    }
    owner->PlayActionAnimation(d.Channel, d.GetAnimation(entry.AnimIndex), d.BlendTime, d.LoopedAnim, entry.AuxTime);
    entry.Time = 0.0f;
    // The turn rate is in radians, so a rate of 2 with a factor of 1 covers 90 degrees in about
    // 0.79.
    const float rate = owner->GetActionTurnRate() * DEGREES * d.RotationFactor;
    // A turn rate of 0 would never finish the turn: it ends at once.
    entry.Duration = rate > 0.0f ? u / rate : 0.0f;
    entry.Phase = PHASE_RUNNING;
    return true;
  }
  if (entry.Phase != PHASE_RUNNING) return false;
  // Until the turn ends, movement keeps to the old heading while the aim already points at the new
  // one.
  runner.MoveDirection = HeadingDirection(before);
  runner.AimDirection = HeadingDirection(target);
  if (entry.Time >= entry.Duration) runner.FinishRunning(entry);
  const int32_t animation = d.GetAnimation(entry.AnimIndex);
  const float length = owner->GetActionAnimationLength(animation);
  // Fits one pass of the animation to the turn: length 1.5 over a duration of 0.5 plays at 3.
  if (entry.Duration > 0.0f && length > 0.0f) owner->SetActionAnimationTimeFactor(animation, length / entry.Duration);
  return true;
}

}  // namespace Actions
