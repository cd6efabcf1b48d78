// Map actors that can be used: the script method "Use" reaches the virtual
// Use, which does nothing here. The door is the usable actor of the levels:
// up to four fixed parts, two leaves that glide 5 % of the remaining way a
// frame towards their open or shut pose, and a body that blocks the doorway
// only while the door is shut. Use toggles it; an automatic door opens for a
// player within 2 m (holding its Key when one is set) and shuts OpenedTime
// seconds after the last one left; a door forced shut refuses to open.
#pragma once
#include <cstdint>

#include "game/mapobjects/MapActor.h"

class ActionableDoor;
class Character;

class ActionableActor : public MapActor {
  CV_CLASS(ActionableActor, MapActor)
  CV_TYPE_NAME("ActionableActor")
  CV_MASTER(ActionableActor)

 public:
  const char* GetClassName() const override { return "ActionableActor"; }
  void RegisterProperties(const char* typeName) override;
  virtual void Use() {}
  // Script method "Use" (INT); the integer is ignored.
  Corvane::Variant* UseScript(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
};

// A state change of a door, for the networking to pass on (doors have no
// message of their own yet); the network manager installs itself.
class IDoorStateHook {
 public:
  virtual ~IDoorStateHook() = default;
  virtual void OnDoorStateChanged(ActionableDoor* door, bool open, bool forceClosed) = 0;
};

class ActionableDoor : public ActionableActor {
  CV_CLASS(ActionableDoor, ActionableActor)
  CV_TYPE_NAME("ActionableDoor")
  CV_MASTER(ActionableDoor)

 public:
  static constexpr int32_t STATIC_SLOTS = 4;
  static constexpr int32_t LEAF_SLOTS = 2;
  // Squared distance within which a player opens an automatic door.
  static constexpr float NEAR_SQUARED = 4.0f;
  // Share of the remaining way the leaves cover each frame.
  static constexpr float LEAF_STEP = 0.05f;
  // The body's mask while shut: Dynamic, Player, Enemies and Bullets.
  static constexpr int32_t SHUT_MASK = 58;

  ActionableDoor();
  ~ActionableDoor() override;

  const char* GetClassName() const override { return "ActionableDoor"; }
  void RegisterProperties(const char* typeName) override;
  void UpdateLogic() override;
  void onAddToScene() override;
  void Restart() override;
  void Use() override;

  // Steps the automatic opening and closing by seconds, then the leaves by one frame.
  void Step(float seconds);
  void SetOpen(bool open);
  void SetForceClosed(bool forceClosed);
  void SetBodyCollisionMask(int32_t mask);

  bool IsOpen() const { return m_bOpen; }
  bool IsForceClosed() const { return m_bForceClosed; }
  bool IsMoving() const { return m_bMoving; }
  float GetCloseTimer() const { return m_fCloseTimer; }
  Corvane::ResourceInstance* GetBody() const { return m_pBody; }
  Corvane::ResourceInstance* GetLeaf(int32_t i) const { return i >= 0 && i < LEAF_SLOTS ? m_apDynamics[i] : nullptr; }
  Corvane::ResourceInstance* GetStatic(int32_t i) const {
    return i >= 0 && i < STATIC_SLOTS ? m_apStatics[i] : nullptr;
  }

  void SetOpenCB(const Corvane::Variant* value, uint32_t element);
  void SetForceClosedCB(const Corvane::Variant* value, uint32_t element);
  void SetStaticsCB(const Corvane::Variant* value, uint32_t element);
  void SetDynamicsCB(const Corvane::Variant* value, uint32_t element);
  void SetBodyCB(const Corvane::Variant* value, uint32_t element);
  void SetOpenedPCB(const Corvane::Variant* value, uint32_t element);
  void SetOpenedRCB(const Corvane::Variant* value, uint32_t element);
  void SetClosedPCB(const Corvane::Variant* value, uint32_t element);
  void SetClosedRCB(const Corvane::Variant* value, uint32_t element);

 private:
  // Whether the character may open the door: no key asked, or its inventory holds it.
  bool HoldsKey(Character* character) const;
  void MoveLeaves();
  void ReportState();

  bool m_bAutomatic = false;
  float m_fOpenedTime = 3.0f;
  bool m_bOpen = false;
  bool m_bInitialState = false;
  bool m_bForceClosed = false;
  Corvane::String m_sKey;
  Corvane::ResourceInstance* m_apStatics[STATIC_SLOTS] = {};
  Corvane::ResourceInstance* m_apDynamics[LEAF_SLOTS] = {};
  Corvane::ResourceInstance* m_pBody = nullptr;
  Corvane::Vector3 m_avOpenedP[LEAF_SLOTS];
  Corvane::Quaternion m_aqOpenedR[LEAF_SLOTS];
  Corvane::Vector3 m_avClosedP[LEAF_SLOTS];
  Corvane::Quaternion m_aqClosedR[LEAF_SLOTS];
  float m_fCloseTimer = 0.0f;
  bool m_bMoving = true;
};
