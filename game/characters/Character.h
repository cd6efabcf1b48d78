// The game actor of every creature and player: its reflected vocabulary
// (what scene files, resource lists, spawn texts and scripts set), its
// per-frame logic and ground movement, its model and animation channels, its
// equipment and the entities attached to its bones.
#pragma once
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/foundation/Locks.h"
#include "engine/foundation/MathTypes.h"
#include "engine/resources/GameActor.h"
#include "engine/resources/MapCharacter.h"
#include "engine/physics/PhysicManager.h"
#include "engine/resources/ObjectRef.h"
#include "game/characters/CharacterServices.h"
#include "game/characters/Damage.h"
#include "game/characters/actions/ActionRunner.h"
#include "game/characters/actions/CombatOwner.h"

namespace Corvane {
class GUIBase;
class Map;
class SkinModelInstance;
}  // namespace Corvane

class Character : public Corvane::GameActor,
                  public Corvane::IMapCharacter,
                  public Actions::ActionRunner::IOwner,
                  public Actions::ICombatOwner {
  CV_CLASS(Character, Corvane::GameActor)
  CV_TYPE_NAME("Character")
  CV_MASTER(Character)

 public:
  static constexpr int32_t DAMAGE_TYPES = 8;
  static constexpr int32_t SECONDARY_WEAPONS = 10;
  static constexpr int32_t MISC_RES = 4;
  static constexpr int32_t CHILD_SLOTS = 4;
  // Room made for attachments up front, so the first ones in play take no memory.
  static constexpr size_t ATTACHMENT_RESERVE = 8;
  static constexpr int32_t CHANNELS = 3;
  static constexpr int32_t MAX_MODEL_VARIATION = 7;
  // Action ids the character itself tests or requests.
  enum : int32_t {
    ACTION_MOVE = 1,
    ACTION_MELEE = 5,
    ACTION_HIT = 11,
    ACTION_SPAWN = 12,
    ACTION_DIE = 13,
    ACTION_KNOCK_BACK = 14,
    ACTION_FADE_OUT = 16,
    ACTION_DAMAGE_OVER_TIME = 17,
    ACTION_TEMPERATURE = 18,
    ACTION_CARRY = 19,
    ACTION_ELECTRIFIED = 20,
    ACTION_PULLED = 21,
    ACTION_IRRADIATED = 25,
    ACTION_CARRIED = 28,
  };

  // Causes of a death (the Die action's first parameter).
  enum : int32_t {
    DIE_HIT = 1,
    DIE_BURNED = 2,
    DIE_FROZEN = 3,
    DIE_ELECTRIFIED = 4,
    DIE_FORCED = 13,
  };
  struct DieRequest {
    int32_t iCause = DIE_HIT;
    int32_t iQuadrant = 0;
  };

  struct Attachment {
    Corvane::Entity* pEntity = nullptr;
    Corvane::Vector3 vOffset;
    Corvane::Quaternion qRotation;
    int32_t iBone = -1;
  };
  struct TrackedAnimation {
    int32_t iId = -1;
    bool bLoop = false;
  };

  Character();
  ~Character() override;

  const char* GetClassName() const override { return "Character"; }
  void RegisterProperties(const char* typeName) override;
  bool IsSaveable() const override;
  void Update() override;
  void UpdateLogic() override;
  void onAddToScene() override;
  void onRemoveFromScene() override;
  void Restart() override;
  Corvane::IMapCharacter* AsMapCharacter() override { return this; }
  // Adds where the body stands, its size and the team.
  void FillRecord(Corvane::ActorRecord* out) const override;
  // The character behind a listed actor, null for other actors: only
  // characters answer AsMapCharacter, which is cheaper than a dynamic cast on hot walks.
  static Character* FromActor(Corvane::GameActor* actor) {
    Corvane::IMapCharacter* character = actor ? actor->AsMapCharacter() : nullptr;
    return character ? static_cast<Character*>(character) : nullptr;
  }

  virtual void onChangeModel(bool flag);
  // The colour of a model variation (0 to 7); none for others.
  static Corvane::Vector4 VariationColour(int32_t variation);
  // Leaves the world once the death is over; running twice is harmless.
  virtual void OnDie();
  // The damage dealt as float bits; for the radius query the hit radius.
  int32_t OnHit(int32_t kind, void* record, int32_t extra) override;
  // Turns and moves the character for one frame; true when its transform changed.
  virtual bool UpdateMovement(float dt, Corvane::Vector2* motion);
  virtual bool IsPlayer() const { return false; }
  // The product of the factors of the active power-ups with that effect code;
  // 1 for characters that take no power-ups.
  virtual float PowerUpFactor(int32_t effectCode) const { return 1.0f; }
  // A weapon was given to the Weapon attribute and is held now.
  virtual void OnWeaponHeld() {}
  // Weapon (a weapon or an instance of one) is about to replace the held one.
  virtual void OnWeaponChanging(Corvane::Scriptable* weapon) {}

  // IMapCharacter.
  uint8_t GetCreatureType() const override { return static_cast<uint8_t>(m_iCreatureType); }
  int32_t GetCountedCell() const override { return m_iMapCell; }
  void SetCountedCell(int32_t cell) override { m_iMapCell = cell; }
  void SetKilled() override { m_bDead = true; }
  void UnregisterFromAI() override;
  void RequestActions(uint64_t bits) override;
  bool MoveOnPhysics(float vx, float vz, Corvane::Vector3* out) override;
  Corvane::Vector3 GetOffset() const override { return m_vModelOffset; }

  // ActionRunner::IOwner.
  void ResumeTrackedAnimations() override;
  int32_t GetActionCreatureType() const override { return m_iCreatureType; }
  bool HasSkinnedModel() const override { return GetSkinModel() != nullptr; }
  bool IsPlayerCharacter() const override { return IsPlayer(); }
  void PlayActionAnimation(int32_t channel, int32_t id, float blend, bool loop, float start) override;
  void BlendActionAnimation(int32_t channel, int32_t id, float weight, float blend, bool loop, float start) override;
  void StopActionAnimation(int32_t channel, int32_t id, float blend) override;
  void SetActionAnimationTimeFactor(int32_t id, float factor) override;
  float GetActionAnimationLength(int32_t id) const override;
  float GetActionTurnRate() const override { return m_fTurnRate; }
  float GetActionSpeed() const override { return m_fSpeed; }
  float GetActionHeading() const override { return GetHeading(); }
  Corvane::Vector2 GetActionForward() const override { return m_vForward; }
  void RunActionScript(const char* text) override { RunText(text); }
  void RunActionScriptWith(const char* text, const char* names, const Corvane::Variant* values,
                           uint32_t count) override;
  void PlayActionVoice(const char* cue) override;
  void SetActionFade(float alpha) override { SetAlphaFactor(alpha); }
  void ActionDie() override { OnDie(); }
  // Spawn, pose, movement, reactions and status effects (the player's own
  // input, target point and weapon slots come with the player).
  Corvane::Vector3 GetActionPosition() const override { return m_vPos; }
  float GetActionRadius() const override { return m_vCharSize.x; }
  void SetActionYaw(float degrees) override { SetYaw(degrees); }
  void ClearActionPush() override;
  void RestoreActionBodyHeat() override { ResetBodyHeat(m_fMaxBodyHeat); }
  bool FindActionInteractTarget(float coneDegrees, float range, Corvane::Vector3* position) override;
  void* CreateActionCameraPath(int32_t stage, float minSeconds, float* duration) override;
  bool PlayActionCameraPath(void* instance) override;
  void UpdateActionCameraPath(void* instance) override;
  void EndActionCameraPath(void* instance) override;
  float GetActionBodyHeat() const override { return m_fBodyHeat; }
  void SetActionBodyHeat(float heat) override { m_fBodyHeat = heat; }
  float GetActionMaxBodyHeat() const override { return m_fMaxBodyHeat; }
  float GetActionBodyHeatRecovery() const override { return m_fBodyHeatRecovery; }
  float GetActionHealth() const override { return m_fHealth; }
  bool IsActionInvulnerable() const override { return m_bInvulnerable; }
  bool IsActionSaveable() const override { return m_bSaveableFlag; }
  float GetActionDamageTypeFactor(int32_t type) const override {
    return type >= 0 && type < DAMAGE_TYPES ? m_afDamageTypeFactors[type] : 1.0f;
  }
  void ApplyActionDamage(float amount, int32_t attackerId) override;
  void SetActionAnimationSpeed(float speed) override;
  void SetActionBlendMaterial(const char* name) override;
  void SetActionBlendFactor(float factor) override;
  Corvane::Entity* AttachActionEffect(const char* templateName, const char* name, const char* bone) override;
  void RequestActionNearPlayers(float radius, int32_t id, const uint32_t* params) override;
  void IncrementActionStat(const char* name) override;
  void AssignActionShotId(Actions::RunningAction& entry, bool localPlayer) override;
  // The runner's roles from the game type, the local player's id and this peer's part.
  void UpdateActionRoles();

  // ICombatOwner (the shooting, melee and charge actions).
  Corvane::GameActor* GetCombatActor() override { return this; }
  Corvane::Vector3 GetCombatPosition() const override { return m_vPos; }
  float GetCombatRadius() const override { return m_vCharSize.x; }
  float CombatMeleeRange() const override { return m_fMeleeRange; }
  float CombatMeleeDamage() const override { return m_fMeleeDamage; }
  int32_t GetCombatTeam() const override { return m_iTeamID; }
  int32_t GetCombatNetworkId() const override { return GetNetworkID(); }
  void SetCombatYaw(float degrees) override { SetYaw(degrees); }
  Corvane::PluginNode* GetCombatWeapon(int32_t slot) const override;
  Corvane::Entity* CombatMuzzleBlocker() override;
  Corvane::Vector3 CombatAimPoint(Corvane::GameActor* target, const Corvane::Vector3& reference) override;
  Corvane::GameActor* CombatTargetInCone(float degrees, float range) override;
  Corvane::GameActor* CombatTargetAlong(float x, float z) override;
  Corvane::Vector3 CombatShotTarget() override;
  Corvane::GameActor* CombatAITarget() override;
  bool HasCombatAuthority() const override;
  Corvane::Vector2 CombatGroundVelocity() const override;
  void CombatRayAll2D(const Corvane::Vector2& from, const Corvane::Vector2& to,
                      std::vector<Corvane::GameActor*>* out) override;
  bool CombatRayClosest2D(const Corvane::Vector2& from, const Corvane::Vector2& to, Corvane::Vector2* point,
                    Corvane::Vector2* normal) override;
  bool DescribeCombatTarget(Corvane::GameActor* target, Actions::TargetInfo* out) override;
  float CombatDamage(Corvane::GameActor* target, int32_t damageType, float amount, float angle) override;
  void CombatBlood(Corvane::GameActor* target, const Corvane::Vector3& direction) override;
  void CombatHitMapActor(Corvane::GameActor* target, const Corvane::Quaternion& rotation, const Corvane::Vector3& point,
                   float amount) override;
  bool CombatInReach(Corvane::GameActor* target, float range) override;
  void CombatStrikeTargets(const Actions::StrikeCone& cone, float range, std::vector<Corvane::GameActor*>* out) override;
  bool CombatTakeGrenade() override { return false; }
  void CombatPlaySound(const char* file) override;
  void CombatRevengeExplosion() override {}
  void CombatDropLoot() override;
  void CombatLeaveAI() override { UnregisterFromAI(); }
  void CombatFloatingText(const char* text, float seconds, float scale) override;
  void CombatFarPlane(float distance) override;
  void CombatSetTargetPos(const Corvane::Vector3& point) override {}
  void CombatShowWeaponModel() override { ShowWeaponModel(); }
  void CombatEndUltra() override {}
  bool CombatWarpTo(float x, float z) override;
  Corvane::GameActor* CombatFindActor(int32_t networkId) override;
  Actions::ActionRunner* CombatRunnerOf(Corvane::GameActor* actor) override;
  const char* CombatTypeName() const override;
  void CombatSetInteractuable(bool on) override { m_bInteractuable = on; }
  void CombatHideCarried() override;
  void CombatFollow(Corvane::GameActor* carrier) override;
  void CombatSetDownBy(Corvane::GameActor* carrier) override;
  int32_t CombatGameMode() const override;
  bool CombatPutDownTurret(int32_t turretType) override;
  int32_t CombatStage() const override { return m_iStage; }
  float CombatTerrainHeight(float x, float z, float fallback) override;
  void CombatSetStage(int32_t stage) override { m_iStage = stage; }
  // Whether a death here plays the Die action (registered for the type, a skinned model).
  bool HasDieAction() const;

  // ---- life cycle and movement ----
  float GetHeading() const;
  void SetYaw(float degrees);
  void UpdateForwardFromRotation();
  // Runs the creature scripts and takes the maxima from their result.
  void SetCreatureValues();
  float GetFrameDeltaSeconds() const;

  // ---- damage and death ----
  // Whom a weapon may hurt and by how much: 0 when it may not.
  static float GetDamageFactor(Character* attacker, Character* target, const DamageWeapon* weapon) {
    if (!weapon || !target) return 0.0f;
    const bool sameSide =
        attacker ? attacker->GetTeamID() == target->GetTeamID() : target->GetCreatureTypeValue() > 3;
    bool hurts = false;
    switch (weapon->iFireConfiguration) {
      case 1:
        hurts = true;
        break;
      case 0:
        hurts = !sameSide;
        break;
      case 2:
        hurts = sameSide;
        break;
      default:
        break;
    }
    if (!hurts) return 0.0f;
    return sameSide ? weapon->fFriendlyFireFactor : 1.0f;
  }
  float ApplyWeaponDamage(float factor, const DamageWeapon* weapon, const Corvane::Vector3& direction,
                          int32_t attackerId);
  // The push of a weapon hit along ground (a unit vector): the weapon's repel
  // force times strength, a quarter of it for a continuous weapon; a weapon
  // without force only turns the push. Answers the push's angle in degrees
  // (0 to 360), as the damage takes it.
  float PushFromHit(const DamageWeapon& weapon, const Corvane::Vector2& ground, float strength);
  // A hit that dealt damage: the hit action along direction, and the blood
  // of a weapon that draws it.
  void ReactToHit(const DamageWeapon& weapon, const Corvane::Vector3& direction);
  // Every change of health; a negative amount heals. Answers the damage dealt.
  float ApplyDamage(int32_t damageType, float amount, float angle, const DamageWeapon* weapon, int32_t attackerId,
                    bool reduced, bool received, bool send, float receivedHealth);
  // What a weapon hit has read before its damage: the attacker, whether it is
  // a player, and whether this peer applies the hit.
  struct DamageSource {
    Character* pAttacker;
    bool bAttackerIsPlayer;
    bool bResponsible;
  };
  // ApplyDamage's steps, made in line by a weapon hit (which hands over its
  // source) as by ApplyDamage itself (no source: read here).
  [[gnu::always_inline]] inline float ApplyDamageInLine(int32_t damageType, float amount, float angle,
                                                        const DamageWeapon* weapon, int32_t attackerId, bool reduced,
                                                        bool received, bool send, float receivedHealth,
                                                        const DamageSource* source);
  void Die(bool deferred, bool forced);
  void Kill();
  // The cause and fall of a death now (normalises the push for a directional one).
  DieRequest ChooseDeath(bool forced);
  bool IsLeaving() const { return m_bLeavePending; }
  // The attacker behind a network id: the live character of a player slot
  // with that id (slot gets its index), else the actor registered under it;
  // anything that is no character counts as none (slot -1).
  static Character* FindAttacker(int32_t networkId, int32_t* slot = nullptr) {
    if (const KnownAttacker* known = KnownAttacker::For(networkId)) {
      if (slot) *slot = known->iSlot;
      return known->pAttacker;
    }
    return FindAttackerInGame(networkId, slot);
  }
  // While one lives (on its thread), FindAttacker answers its id with what a
  // hit already found, so that the damage steps of one hit look it up once.
  class KnownAttacker {
   public:
    KnownAttacker(int32_t networkId, Character* attacker, int32_t slot)
        : pAttacker(attacker), iSlot(slot), m_iNetworkId(networkId), m_pOuter(t_pInnermost) {
      // Without an attacker nothing is known: the lookups go their own way.
      if (attacker) t_pInnermost = this;
    }
    ~KnownAttacker() {
      if (t_pInnermost == this) t_pInnermost = m_pOuter;
    }
    KnownAttacker(const KnownAttacker&) = delete;
    KnownAttacker& operator=(const KnownAttacker&) = delete;
    // The hint for networkId, or null; the innermost hint, or null.
    static const KnownAttacker* For(int32_t networkId) {
      const KnownAttacker* known = t_pInnermost;
      return known && known->m_iNetworkId == networkId && !known->pAttacker->IsDeleted() ? known : nullptr;
    }
    static const KnownAttacker* Current() { return t_pInnermost; }
    Character* pAttacker;
    int32_t iSlot;

   private:
    int32_t m_iNetworkId;
    const KnownAttacker* m_pOuter;
    static inline thread_local const KnownAttacker* t_pInnermost = nullptr;
  };
  // FindAttacker without a hint: the player slots, then the registered actors.
  static Character* FindAttackerInGame(int32_t networkId, int32_t* slot);
  // The blood of a hit from direction: the BloodFX or a blood particle, and a ground splat.
  void SpawnBlood(const Corvane::Vector3& direction);
  // Throws the held weapon away; players only.
  virtual void DropWeapon() {}
  // The weapon's damage effect at a hit, riding on the character when the
  // weapon says so (at the hit point with offset, else at the centre); a
  // continuous beam's effect goes to the beam.
  [[gnu::always_inline]] inline Corvane::Entity* SpawnDamageEffect(const DamageWeapon& weapon,
                                                                    const Corvane::Vector3& at,
                                                                    const Corvane::Vector3& direction, bool withOffset,
                                                                    void* beam);
  // A decal on the character and one on what stands within 5 units behind.
  [[gnu::always_inline]] inline void SpawnBloodDecals(const Corvane::Vector3& point, const Corvane::Vector3& direction);
  // The handler of one hit kind (0 to 4): the damage dealt.
  [[gnu::always_inline]] inline float HandleHit(int32_t kind, const WeaponHit& hit, void* record);

  // ---- scores ----
  // Points for damage a player slot's character dealt to victim.
  static void AddHitScore(Character* victim, int32_t slot, float amount);
  // The points per unit of damage of this creature's type: read from the
  // score table at its first scoring hit after its creature values were
  // applied, and kept while its type stays.
  float GetHitScoreValue();
  // The local player's kill of victim and its final-blow points.
  static void FinalBlow(Character* victim, int32_t creatureType, int32_t damageKind);

  // ---- body heat ----
  // At once: added and kept within [-max, 2 max]; otherwise collected and
  // applied every quarter second.
  void ChangeBodyHeat(float amount, bool atOnce);
  void ApplyPendingBodyHeat();
  void RestoreBodyHeat();
  float GetBodyHeat() const { return m_fBodyHeat; }
  float GetMaxBodyHeat() const { return m_fMaxBodyHeat; }
  float GetPendingBodyHeat() const { return m_fPendingBodyHeat; }

  // ---- targets ----
  // The live, targetable characters of a side within range and 45 degrees of
  // direction from origin, nearest first; at most capacity. Filter: a team id
  // (0 or above), -1 not the searcher's side, -2 or below its side.
  static int32_t GetCharactersInCone(Character* searcher, Character** out, int32_t capacity, int32_t filter,
                                     const Corvane::Vector2& origin, const Corvane::Vector2& direction, float range);
  static bool IsSameSide(const Character* candidate, const Character* character);
  static bool AreHostileTypes(int32_t a, int32_t b);
  // Both exist and their TeamIDs differ; a negative TeamID is nobody's enemy.
  static bool AreEnemies(const Character* a, const Character* b);
  // The nearest character within the half angle (degrees) and range ahead.
  Character* FindTargetInCone(float angle, float range, bool interactableOnly);
  Character* FindTargetAlong(float dx, float dz);
  // Where a shot from origin should fly: ahead, or at target's middle where it will be.
  Corvane::Vector3 GetAimPoint(Corvane::Entity* target, const Corvane::Vector3& origin);
  // What stands between the character and a point just beyond its muzzle.
  Corvane::ObjectRef<Corvane::Entity> FindMuzzleBlocker(Corvane::PhysicManager::RaycastResult* hit);
  bool IsInReach(Corvane::Entity* target, float extra);
  // Another character within reach: both radii, extra and 0.2 on the ground.
  bool IsCharacterInReach(const Character& c, float extra) const {
    return IsBodyInReach(c.m_vCharSize.x * 0.5f, c.m_vPos, extra);
  }
  // A body of the radius standing at the point, within reach as above.
  bool IsBodyInReach(float radius, const Corvane::Vector3& at, float extra) const {
    const float reach = radius + (m_vCharSize.x * 0.5f > extra ? m_vCharSize.x * 0.5f : extra) + 0.2f;
    const float dx = at.x - m_vPos.x, dz = at.z - m_vPos.z;
    return dx * dx + dz * dz < reach * reach;
  }
  // The character that node is (told by its node flag, without a cast), or null.
  static Character* Of(Corvane::Entity* node) {
    return node && node->HasNodeFlag(Corvane::NODE_FLAG_CHARACTER) ? static_cast<Character*>(node) : nullptr;
  }
  bool IsPointInReach(const Corvane::Vector2& point, float distance);
  // The held weapon as the searches read it; false when none.
  bool DescribeHeldWeapon(WeaponShape* out) const;
  // Fires weapon from the weapon bone towards 10 units ahead (the offsets move both ends).
  void ShootUltra(Corvane::Scriptable* weapon, const Corvane::Vector3* startOffset, const Corvane::Vector3* endOffset);
  bool IsUnTargeteable() const { return m_bUnTargeteable; }

  // ---- model and animation ----
  void PlayAnimation(uint32_t channel, int32_t id, float blend, bool loop, float start);
  void BlendAnimation(uint32_t channel, int32_t id, float weight, float blend, bool loop, float start);
  void StopAnimation(uint32_t channel, int32_t id, float a, float b);
  void StopAnimationChannel(uint32_t channel, float a, float b);
  void PauseTrackedAnimations();
  void ClearTrackedAnimations();
  void ResetActions();
  void SetAlphaFactor(float alpha);
  void HideWeaponModel();
  void ShowWeaponModel();
  const TrackedAnimation& GetTrackedAnimation(uint32_t channel) const { return m_aTracked[channel % CHANNELS]; }
  Corvane::SkinModelInstance* GetSkinModel() const;

  // ---- attachments ----
  bool AttachEntity(Corvane::Entity* entity, const char* boneName, const Corvane::Vector3& offset,
                    const Corvane::Quaternion& rotation);
  bool HasEffectFromTemplate(Corvane::PluginNode* effectTemplate);
  bool StopEffectFromTemplate(Corvane::PluginNode* effectTemplate, float fadeTime);
  // Stops (fade 1.0) and releases every attached entity.
  void DetachAll();
  std::vector<Attachment> CopyAttachments();

  // ---- equipment ----
  void SetWeaponValue(Corvane::Scriptable* weapon);
  void SetPhysicBodyValue(Corvane::Scriptable* body);
  void SetCharSizeValue(const Corvane::Vector2& size);
  void ResetBodyHeat(float value);
  void SetSpawner(ICreatureSpawner* spawner) { m_pSpawner = spawner; }
  ICreatureSpawner* GetSpawnerLink() const { return m_pSpawner; }
  Corvane::PluginNode* GetAIController() const { return m_pAIController; }

  // ---- values ----
  int32_t GetCreatureTypeValue() const { return m_iCreatureType; }
  int32_t GetModelVariation() const { return m_iModelVariation; }
  int32_t GetTeamID() const { return m_iTeamID; }
  bool IsInvulnerable() const { return m_bInvulnerable; }
  Corvane::PluginNode* GetPhysicBodyAux() const { return m_pPhysicBodyAux; }
  float GetHealth() const { return m_fHealth; }
  float GetMaxHealth() const { return m_fMaxHealth; }
  float GetSpeed() const { return m_fSpeed; }
  float GetAwarenessRadius() const { return m_fAwarenessRadius; }
  float GetShootRange() const { return m_fShootRange; }
  float GetMeleeRange() const { return m_fMeleeRange; }
  float GetPFTargetOffset() const { return m_fPFTargetOffset; }
  int32_t GetAITypeValue() const { return m_iAIType; }
  int32_t GetStage() const { return m_iStage; }
  bool GetShowHealth() const { return m_bShowHealth; }
  bool IsInteractuable() const { return m_bInteractuable; }
  void SetInteractuable(bool on) { m_bInteractuable = on; }
  const Corvane::Vector2& GetForward() const { return m_vForward; }
  const Corvane::Vector2& GetHomePosition() const { return m_vHome; }
  const Corvane::Vector2& GetCharSize() const { return m_vCharSize; }
  const Corvane::Vector3& GetModelOffset() const { return m_vModelOffset; }
  float GetStuckTime() const { return m_fStuckTime; }
  float GetCurrentSpeed() const { return m_fCurrentSpeed; }
  uint64_t GetLifeTime() const { return m_uLifeTime; }
  bool IsDead() const { return m_bDead; }
  bool IsWading() const { return m_bWading; }
  Corvane::Entity* GetWadingSplash() const { return m_pWadingSplash; }
  Corvane::GUIBase* GetHealthWidget() const { return m_pHealthWidget; }
  Corvane::PluginNode* GetModel() const { return m_pModel; }
  Corvane::PluginNode* GetWeapon() const { return m_pWeapon; }
  Corvane::PluginNode* GetPhysicBody() const { return m_pPhysicBody; }
  Corvane::PluginNode* GetMiscRes(int32_t n) const { return n >= 0 && n < MISC_RES ? m_apMiscRes[n] : nullptr; }
  Corvane::Entity* GetChild(int32_t slot);
  Actions::ActionRunner& GetRunner() { return m_Runner; }
  const Corvane::Vector2& GetPush() const { return m_vPush; }
  void SetPush(const Corvane::Vector2& push) {
    m_vPush = push;
    m_fPushTime = 0.0f;
  }
  void SetNetworkPosition(const Corvane::Vector2& position) {
    m_vNetworkPosition = position;
    m_bHasNetworkPosition = true;
  }

  // ---- property setters ----
  void SetCreatureTypeCB(const Corvane::Variant* value, uint32_t element);
  void SetModelVariationCB(const Corvane::Variant* value, uint32_t element);
  void SetModelCB(const Corvane::Variant* value, uint32_t element);
  void SetBloodFXCB(const Corvane::Variant* value, uint32_t element);
  void SetCharacterTemplateCB(const Corvane::Variant* value, uint32_t element);
  void SetBodyHeatCB(const Corvane::Variant* value, uint32_t element);
  void SetWeaponCB(const Corvane::Variant* value, uint32_t element);
  void SetWeaponModelCB(const Corvane::Variant* value, uint32_t element);
  void SetSecondaryWeaponsCB(const Corvane::Variant* value, uint32_t element);
  void SetSecondaryWeaponModelsCB(const Corvane::Variant* value, uint32_t element);
  void SetGrenadeCB(const Corvane::Variant* value, uint32_t element);
  void SetAITypeCB(const Corvane::Variant* value, uint32_t element);
  void SetCharSizeCB(const Corvane::Variant* value, uint32_t element);
  void SetTeamIDCB(const Corvane::Variant* value, uint32_t element);
  void SetPhysicBodyCB(const Corvane::Variant* value, uint32_t element);
  void SetPhysicBodyAuxCB(const Corvane::Variant* value, uint32_t element);
  void SetMiscResCB(const Corvane::Variant* value, uint32_t element);

  // ---- script methods ----
  Corvane::Variant* SetHealthFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* SetChildFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* GetSpawnerFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* GetAIFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* KillFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* RunActionFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* RunActionIntFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* DropWeaponFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* AddFXFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* HasFXFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* ShootUltraFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* SizeFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* ModelOffsetZFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* ModelOffsetXFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* GetYawFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* GetForwardFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* GetStuckTimeFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* GetHealthPercentualFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* GetBoneTransformFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* SetAlphaFactorFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* PlayAnimFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* PlayAnimLoopFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* BlendAnimFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* BlendAnimLoopFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* StopAnimFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* StopAnimChannelFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* StopAllAnimsFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* Play3DFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);

 protected:
  // What the walking speed is scaled by beside the runner's factor (the game's speed factors).
  virtual float GetMoveSpeedScale() const;
  void RunText(const char* text, float delay = 0.0f);
  // The model's local position from the model offset (y negated).
  void PlaceModel();
  void UpdateModelBounds();
  void UpdateHealthWidget();
  void ApplyVolatileObjects(float dt);
  void UpdateWading();
  // Lets the kept wading splash go: it ends and leaves the scene.
  void ReleaseWadingSplash();
  // On a map with water: the splash made ahead, waiting unstarted, so that
  // the first wading makes nothing in its frame.
  void PrepareWadingSplash();
  bool IsAttached(Corvane::Entity* entity);
  void UpdateHostage();
  void RemoveChildren();
  void RemoveHealthWidget();
  void PlaceAttachments();
  void PlaceOnGround(const Corvane::Vector3& position);
  // One frame of ground movement through the map, kept inside the level's playable area.
  Corvane::Vector3 MoveOverGround(Corvane::Map* map, float vx, float vz);

  // Reflected, in registration order.
  int32_t m_iCreatureType = 5;
  int32_t m_iModelVariation = 0;
  Corvane::PluginNode* m_pModel = nullptr;
  Corvane::PluginNode* m_pBloodFX = nullptr;
  Corvane::Scriptable* m_pSplatMaterial = nullptr;
  Corvane::PluginNode* m_pCharacterTemplate = nullptr;
  int32_t m_iTeamID = 0;
  int32_t m_iStage = 0;
  float m_fHealth = 100.0f;
  float m_fBodyHeat = 100.0f;
  float m_fBodyHeatRecovery = 0.0f;
  float m_fSpeed = 4.0f;
  float m_fTurnRate = 4.0f;
  float m_fWeight = 1.0f;
  float m_fAwarenessRadius = 50.0f;
  float m_afDamageTypeFactors[DAMAGE_TYPES] = {1, 1, 1, 1, 1, 1, 1, 1};
  bool m_bInteractuable = false;
  bool m_bInvulnerable = false;
  bool m_bUnTargeteable = false;
  bool m_bShowHealth = false;
  bool m_bSaveableFlag = true;
  Corvane::PluginNode* m_pWeapon = nullptr;
  Corvane::PluginNode* m_pWeaponModel = nullptr;
  Corvane::String m_sWeaponBone;
  Corvane::PluginNode* m_apSecondaryWeapons[SECONDARY_WEAPONS] = {};
  Corvane::PluginNode* m_apSecondaryWeaponModels[SECONDARY_WEAPONS] = {};
  float m_fShootRange = 15.0f;
  float m_fMeleeRange = 2.0f;
  float m_fMeleeDamage = 10.0f;
  int32_t m_iMeleeDamageType = 0;
  Corvane::PluginNode* m_pGrenade = nullptr;
  int32_t m_iAIType = 0;
  float m_fPFTargetOffset = 1.0f;
  Corvane::Vector2 m_vCharSize{0.5f, 1.8f};
  Corvane::PluginNode* m_pPhysicBody = nullptr;
  Corvane::PluginNode* m_pPhysicBodyAux = nullptr;
  Corvane::PluginNode* m_apMiscRes[MISC_RES] = {};

  // Run time.
  Actions::ActionRunner m_Runner;
  Corvane::Vector2 m_vForward{0.0f, 1.0f};
  Corvane::Vector2 m_vHome{0.0f, 0.0f};
  Corvane::Vector2 m_vFrameMotion{0.0f, 0.0f};
  Corvane::Vector2 m_vPush{0.0f, 0.0f};
  Corvane::Vector3 m_vModelOffset{0.0f, 1.0f, 0.0f};
  float m_fPushTime = 0.0f;
  float m_fCurrentSpeed = 0.0f;
  float m_fMaxHealth = 0.0f;
  float m_fMaxBodyHeat = 0.0f;
  // The score table's value for m_iHitScoreType (none read while -2).
  float m_fHitScoreValue = 0.0f;
  int32_t m_iHitScoreType = -2;
  float m_fStuckTime = 0.0f;
  float m_fBodyHeatTimer = 0.0f;
  float m_fPendingBodyHeat = 0.0f;
  uint64_t m_uLifeTime = 0;
  Corvane::Vector2 m_vNetworkPosition{0.0f, 0.0f};
  bool m_bHasNetworkPosition = false;
  bool m_bDead = false;
  bool m_bLeavePending = false;
  bool m_bApplyingTemplate = false;
  int32_t m_iMapCell = -1;
  Corvane::ObjectRef<Corvane::Entity> m_aChildren[CHILD_SLOTS];
  ICreatureSpawner* m_pSpawner = nullptr;
  Corvane::PluginNode* m_pAIController = nullptr;
  std::vector<Attachment> m_aAttachments;
  Corvane::SpinLock m_AttachmentLock;
  Corvane::GUIBase* m_pHealthWidget = nullptr;
  std::vector<Corvane::Entity*> m_aVolatileSeen;  // this frame's volatile map objects
  bool m_bWading = false;
  // The splash of the current wading (a counted reference).
  Corvane::Entity* m_pWadingSplash = nullptr;
  // The splash was made ahead and has not been started yet.
  bool m_bWadingSplashUnstarted = false;
  TrackedAnimation m_aTracked[CHANNELS];
  // The alpha a misc mesh had before the first fade; -1 until then.
  float m_afMiscOwnAlpha[MISC_RES] = {-1.0f, -1.0f, -1.0f, -1.0f};
  bool m_bSelfReferenced = false;
  bool m_bEnemyRegistered = false;
};

// A weapon hit runs these in line.
inline float Character::PushFromHit(const DamageWeapon& weapon, const Corvane::Vector2& ground, float strength) {
  if (weapon.fRepelForce > 0.1f || weapon.fRepelForce < -0.1f) {
    const float force = weapon.fRepelForce * (weapon.bContinuous ? 0.25f : 1.0f) * strength;
    m_vPush = Corvane::Vector2(ground.x * force, ground.y * force);
    m_fPushTime = 0.0f;
  } else {
    m_vPush = ground;
    m_fPushTime = 10.0f;
  }
  const float angle = std::atan2(m_vPush.x, m_vPush.y) * 57.29578f;
  return angle < 0.0f ? angle + 360.0f : angle;
}

inline void Character::ReactToHit(const DamageWeapon& weapon, const Corvane::Vector3& direction) {
  const uint32_t params[2] = {std::bit_cast<uint32_t>(direction.x), std::bit_cast<uint32_t>(direction.z)};
  m_Runner.RequestAction(ACTION_HIT, params);
  if ((weapon.iDamageType == DT_NORMAL || weapon.iDamageType == DT_BLEEDING) && !weapon.bHasDamageFX)
    SpawnBlood(direction);
}
