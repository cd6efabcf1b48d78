// A turret: a creature of type 22 that a player sets down or a level places.
// Its turret type chooses the "Turret/" weapon it fires; its base stays still
// in the world while the gun turns, never more than 45 degrees from the way it
// was set down; its own team sees its field of fire marked on the ground.
#pragma once
#include <cstdint>

#include "game/characters/Character.h"

class Turret : public Character {
  CV_CLASS(Turret, Character)
  CV_TYPE_NAME("Turret")
  CV_MASTER(Turret)

 public:
  static constexpr int32_t TYPE_COUNT = 5;
  static constexpr float TURN_LIMIT = 45.0f;
  static const char* const TURRET_TYPE_NAMES[];
  // The marker's colours by index (co-op 2, else the team).
  static const Corvane::Vector4 MARKER_COLOURS[8];

  const char* GetClassName() const override { return "Turret"; }
  void RegisterProperties(const char* typeName) override;
  void UpdateLogic() override;
  void onAddToScene() override;
  // Turns within ForwardYaw +- 45 and moves only as the network asks.
  bool UpdateMovement(float dt, Corvane::Vector2* motion) override;

  static void SetTurretTypeValue(Turret* turret, int32_t type);
  void SetTurretTypeCB(const Corvane::Variant* value, uint32_t element);
  int32_t GetTurretType() const { return m_iTurretType; }
  float GetForwardYaw() const { return m_fForwardYaw; }
  void SetForwardYaw(float degrees) { m_fForwardYaw = degrees; }
  // The team colours and the reset of the actions (the character's model refresh).
  void ApplyTeamColours(bool resetActions);
  // The weapon resource of a turret type ("Turret/" and its name), or null.
  static Corvane::PluginNode* FindTurretWeapon(int32_t type);
  // The placement marker material "GUI/Turret_Place_Angle_90", looked up once.
  static Corvane::PluginNode* GetPlacementMarker();
  // The marker's alpha this frame: 1 alive, fading with the death action.
  float GetMarkerAlpha();
  // The marker's colour index for the game mode and team.
  static int32_t MarkerColourIndex(int32_t gameMode, int32_t team);

 private:
  float m_fForwardYaw = 0.0f;
  int32_t m_iTurretType = 0;
};
