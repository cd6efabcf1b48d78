// The character a player slot controls: driven once a frame by a keyboard and
// mouse or a game pad through its input record, aiming at a ground point, and
// followed by the game camera through its camera side.
#pragma once
#include <cstdint>
#include <memory>

#include "engine/resources/GameCameraHost.h"
#include "game/characters/Character.h"
#include "game/characters/PowerUp.h"

struct PlayerSlot;

namespace Corvane {
class Actor;
class Camera;
class Input;
}  // namespace Corvane

// What drives a player: pads 0-3, the keyboard and mouse 4; 5 or more nothing.
struct PlayerInput {
  Character* pOwner = nullptr;
  float fLastCueTime = 0.0f;
  int32_t iDevice = 4;
  bool bEnabled = true;
  bool bCarrying = false;
  bool bPauseLatch = false;
};

class Player : public Character, public Corvane::ICameraPlayer, public PowerUp::Powerapeable {
  CV_CLASS(Player, Character)
  CV_TYPE_NAME("Player")
  CV_MASTER(Player)

 public:
  // Action ids the control requests.
  enum : int32_t {
    ACTION_DASH = 3,
    ACTION_CHARGE = 6,
    ACTION_SHOOT = 7,
    ACTION_GRENADE = 8,
    ACTION_CHANGE_WEAPON = 10,
    ACTION_CINEMATIC = 15,
    ACTION_RELOAD = 22,
    ACTION_ULTRA = 23,
  };
  static constexpr uint8_t DEVICE_NONE = 5;

  Player();
  ~Player() override;

  const char* GetClassName() const override { return "Player"; }
  void RegisterProperties(const char* typeName) override;
  bool IsPlayer() const override { return true; }
  Corvane::ICameraPlayer* AsCameraPlayer() override { return this; }
  void UpdateLogic() override;
  void onAddToScene() override;
  void onRemoveFromScene() override;
  void OnDie() override;
  // A player is never cloned.
  bool Clone(int32_t* outId) override;
  // The silhouette and colour mask in the player's colours, then the character's step.
  void onChangeModel(bool flag) override;
  float PowerUpFactor(int32_t effectCode) const override { return GetPowerUpFactor(effectCode); }
  // The power-up's effects ride on the player while it lasts; its start effect plays here.
  void OnPowerUpStart(int32_t type) override;
  void OnPowerUpEnd(int32_t type) override;
  // The colour of a player character (creature types 0 to 3).
  static Corvane::Vector4 PlayerColour(int32_t creatureType);
  // Animation events: 1 draws the grenade into the left hand, 2 throws it.
  void AnimEvent(int32_t event);
  Corvane::Variant* AnimEventFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  float GetGrenadeCooldown() const { return m_fGrenadeCooldown; }
  // dt seconds of the regeneration power-up: health grows by the factor a second, up to the maximum.
  void Regenerate(float dt);

  // Gives the player a new input record for device (0-3 a pad, 4 the keyboard and mouse).
  static void SetInputSource(Player* player, uint8_t device);
  PlayerInput* GetInput() const { return m_pInput.get(); }
  // Switches user control (the AI and scripted moments do); no-op without a record.
  void SetUserControl(bool enabled);
  void SetSlot(PlayerSlot* slot) { m_pSlot = slot; }
  PlayerSlot* GetSlot() const { return m_pSlot; }

  // One frame of control from the record's device.
  void ControlFromInput(PlayerInput& input);

  // The other weapon slot when it holds a weapon, else -1 (and -1 without an inventory).
  int32_t GetNextWeaponSlot() const;
  // The slot (0 or 1) filed with the held weapon; -1 without an inventory, weapon or slot.
  int32_t GetCurrentWeaponSlot() const;
  // Holds the weapon filed in slot; false without an inventory, for a bad or
  // empty slot, or a weapon the weapon manager does not know.
  bool EquipWeaponSlot(int32_t slot);
  // Files weapon into slot (the held weapon of that slot is thrown away first)
  // and, unless keepCurrent, holds it; the slot, or -1 without a weapon, an
  // inventory or a slot, or when nothing is held afterwards.
  int32_t PickUpWeapon(Corvane::PluginNode* weapon, int32_t slot, bool keepCurrent);
  // Throws the held weapon away as a tumbling pick-up model: its slot empties
  // and its stock goes.
  void DropWeapon() override;
  Corvane::PluginNode* GetInventory() const { return m_pInventory; }
  Corvane::Actor* GetReticle() const { return m_pReticle; }
  void OnWeaponHeld() override;
  // Both slots in use and a weapon filed in neither: the held one goes first.
  void OnWeaponChanging(Corvane::Scriptable* weapon) override;
  // An empty slot-1 stock goes, the slot's weapon is held and its change sound plays.
  void ChangeActionWeapon(int32_t slot) override;
  // Poses and the ultra switch the player's input off and back on.
  void SetActionInputEnabled(bool enabled) override { SetUserControl(enabled); }
  // The cinematic pose's camera puts the target point back to the origin at the player's height.
  void ResetActionTargetPos() override { SetTargetPos(Corvane::Vector3(0.0f, m_vPos.y, 0.0f)); }
  // The shots go to the shot target; the ultra aims at its point.
  Corvane::Vector3 CombatShotTarget() override { return m_vShotTarget; }
  void CombatSetTargetPos(const Corvane::Vector3& point) override { SetTargetPos(point); }
  // A grenade ready to throw comes from the inventory's grenades.
  bool CombatTakeGrenade() override;
  // Holding the revenge explosion power-up, the player sets it off where it dies.
  void CombatRevengeExplosion() override;
  // The ultra spends the slot's charge.
  void CombatEndUltra() override;
  // A dry weapon falls back to slot 0; an empty clip with rounds left asks for a reload.
  void CheckAmmo();
  Corvane::Variant* ChangeWeaponFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);

  // ICameraPlayer.
  uint8_t GetInputDevice() const override;
  Corvane::Vector3 GetMouseAimPoint() const override { return m_vTargetPos; }
  // The stored target point; before any, where the player stands.
  Corvane::Vector3 GetTargetPos() const override;
  float GetCameraZoomFactor() const override { return 1.0f; }

  // The stored target point; a non-finite point is refused (false, logged).
  bool SetTargetPos(const Corvane::Vector3& target);
  // The point the player's shots fly to: 10 ahead, or an enemy whose body
  // crosses the aim plane (the camera's view axis and the aim direction).
  void UpdateShotTarget();
  const Corvane::Vector3& GetShotTarget() const { return m_vShotTarget; }
  // The point under the mouse on the plane y = height, led by the player's
  // motion of this frame; false (out untouched) for a ray parallel to the plane.
  static bool MouseAimPoint(const Corvane::Vector3& eye, const Corvane::Vector3& underMouse,
                            const Corvane::Vector2& move, float height, float speed, float dt,
                            Corvane::Vector3* out);
  // A stick axis after the dead zone: 0 within it, else the excess with its sign.
  static float ApplyDeadzone(int32_t value, int32_t deadzone);
  // (right, forward) input turned into the ground frame of a camera rotation.
  static Corvane::Vector2 CameraBasis(const Corvane::Quaternion* camera, float right, float forward);

 protected:
  float GetMoveSpeedScale() const override;

 private:
  // False when the pad is gone: the frame's control ends there.
  bool ControlFromPad(PlayerInput& input, Corvane::Input& keys, const Corvane::Vector2& forwardless);
  void ControlFromKeyboard(PlayerInput& input, Corvane::Input& keys);
  void SwitchDevices(PlayerInput& input, Corvane::Input& keys);
  void PlayCue(PlayerInput& input, int32_t cue);
  bool HasFullUltraCharge() const;
  void RequestWithYaw(int32_t id, uint32_t param1 = 0);
  // A dash along the move (its heading in degrees, 0 to 360), else where the player faces.
  void RequestDash();
  void SetEnableUserControlCB(const Corvane::Variant* value, uint32_t element);
  void SetInventoryCB(const Corvane::Variant* value, uint32_t element) {}
  // The ground circle under a player of the local player's team, or the
  // turret placement marker while it carries one.
  void QueueGroundCircle();
  // Shows the model and weapon through walls except during the ultra and death.
  void UpdateSilhouette();
  // The rig has no animation events of its own: the throw sends them at its start and halfway.
  void UpdateThrowEvents();

  bool EnsureInventory();
  // The local player's reticle: made once, placed on the target point (a pad
  // player's ahead by the trigger), half transparent beyond the weapon's range.
  void UpdateReticle();
  void RemoveReticle();
  // The held weapon's muzzle above the feet (1 without a weapon).
  float MuzzleHeight() const;

  PlayerSlot* m_pSlot = nullptr;
  Corvane::PluginNode* m_pInventory = nullptr;
  Corvane::Actor* m_pReticle = nullptr;
  std::unique_ptr<PlayerInput> m_pInput;
  Corvane::Vector3 m_vTargetPos;
  Corvane::Vector3 m_vShotTarget;
  bool m_bTargetSet = false;
  bool m_bEnableUserControl = true;
  bool m_bDebugNetworkMovement = false;
  float m_fJoystickAssistAngle = 7.5f;
  float m_fGrenadeCooldown = 0.0f;
  float m_fInteractTimer = 0.0f;
  // The throw's animation events sent so far (bit 0 draw, bit 1 throw).
  uint32_t m_uThrowEvents = 0;
};
