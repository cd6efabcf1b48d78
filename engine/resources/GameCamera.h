// The gameplay cameras. The scene's active camera during play is one
// GameCamera: it follows one camera node, blending its position, rotation
// and field of view towards the node whenever the node changes, and adds the
// running shakes on top. Camera nodes are cameras that work out a view each
// frame: GameCameraNode looks down on the followed player at the map's
// height and distance, leads towards where the player aims and turns on
// request; UltraCameraNode plays a camera path relative to an entity; plain
// CameraNodes are fixed view points placed by scripts and scene files.
//
// Main thread only.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/resources/Camera.h"
#include "engine/resources/ObjectRef.h"

namespace Corvane {

class CameraPathInstance;

// The map's settings the cameras read: fake perspective, camera height,
// offset and field of view, the original height and offset.
struct MapCameraSettings {
  bool bFakePerspective = false;
  float fHeight = 15.0f, fOffset = 15.0f, fFov = 45.0f;
  float fOrigHeight = 15.0f, fOrigOffset = 15.0f;
  // From the current map; false (defaults kept) without one.
  static bool Read(MapCameraSettings* out);
};

class CameraNode : public Camera {
  CV_CLASS(CameraNode, Camera)
  CV_TYPE_NAME("CameraNode")
  CV_MASTER(CameraNode)

 public:
  CameraNode() = default;
  ~CameraNode() override = default;

  const char* GetClassName() const override { return "CameraNode"; }
  void RegisterProperties(const char* typeName) override;
  // Camera Init, "Fov" 45, "zFar" 1000.
  void Init() override;
  // Transform bits, automatic aspect, the camera update.
  void Update() override;
  // Gives a zero box the +-0.3 one; nothing else (no scene-add step of the entity).
  void onAddToScene() override;

  // Turns the view to angle degrees over duration seconds; plain nodes do nothing.
  virtual void SetRotation(float angle, float duration) {}

  bool IsNodeActive() const { return m_bNodeActive; }

 protected:
  friend class GameCamera;
  // Set while the game camera steps this node (its followed node).
  bool m_bDrivenByGameCamera = false;
  bool m_bNodeActive = true;
  bool m_bKeepPlayersWithin = false;
  bool m_bUsePartyDistance = false;
  float m_fGameAreaSize = 0.7f;
  bool m_bDebug = false;
};

class GameCamera : public Camera {
  CV_CLASS(GameCamera, Camera)
  CV_TYPE_NAME("GameCamera")
  CV_MASTER(GameCamera)

 public:
  struct CameraShake {
    float fAmplitude = 0.0f;
    float fDuration = 0.0f;
    float fRemaining = 0.0f;
  };

  GameCamera() = default;
  ~GameCamera() override = default;

  const char* GetClassName() const override { return "GameCamera"; }
  void RegisterProperties(const char* typeName) override;
  // The reset, Camera Init, "Fov" 45, "zFar" 1000, no node, no blend.
  void Init() override;
  // The per-frame step when the game does not run it, then the camera update.
  void Update() override;

  // Position 0, the identity rotation, no shakes.
  void Reset();

  // The node properties: looked up, read and written on the followed node.
  bool HasDynamicProperties() const override { return true; }
  PropertyInfo GetDynamicProperty(uint32_t id) override;
  PropertyInfo FindDynamicProperty(const char* name) override;
  Variant GetDynamicValue(uint32_t id, uint32_t element) override;
  void SetDynamicValue(uint32_t id, uint32_t element, const Variant& value) override;

  // Follows node (null: the game's default node) blending at rate per second
  // (0 cuts). An object that is not a camera node is refused with an error.
  static void SetCamera(GameCamera* camera, Scriptable* node, float rate);
  // The scene object of that name ("*part" as the scene finds it); empty: the default node.
  static void SetCameraByName(GameCamera* camera, const char* name, float rate);
  // Once per frame: the node's update, the blend towards it, the shakes.
  static void UpdateCamera(GameCamera* camera);

  void AddShake(float amplitude, float duration);
  // The followed node, or null when it cannot be resolved.
  Camera* GetNode() { return m_Node.Get(); }
  float GetProgress() const { return m_fProgress; }
  void SetProgress(float progress) { m_fProgress = progress; }
  float GetRate() const { return m_fRate; }
  const std::vector<CameraShake>& GetShakes() const { return m_aShakes; }
  const Vector3& GetForward() const { return m_vForward; }
  uint64_t GetRunningTime() const { return m_uRunningTime; }

  // Script methods.
  Variant* SetCameraFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* SetRotationFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* ShakeFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* GetCameraNodeFN(Variant* result, uint32_t argc, Variant* argv);

 private:
  // An unresolvable node becomes the game's default one, locked (no blend).
  Camera* ResolveOrDefault();
  // The node's property record with this uid, or null.
  const PropertyInfo* NodeProperty(Camera* node, uint32_t id);

  Vector3 m_vForward{0.0f, 0.0f, 1.0f};
  uint64_t m_uRunningTime = 0;
  float m_fProgress = 0.0f;
  float m_fRate = 0.0f;
  ObjectRef<Camera> m_Node;
  std::vector<CameraShake> m_aShakes;
};

class GameCameraNode : public CameraNode {
  CV_CLASS(GameCameraNode, CameraNode)
  CV_TYPE_NAME("GameCameraNode")
  CV_MASTER(GameCameraNode)

 public:
  // Height and offset of the spectator view.
  static constexpr float SPECTATOR_HEIGHT = 10.0f;
  static constexpr float SPECTATOR_OFFSET = 12.0f;
  // A pad player's aim target further than this (plus 0.1) leads the view.
  static constexpr float PAD_LEAD_DISTANCE = 5.1f;

  GameCameraNode() = default;
  ~GameCameraNode() override = default;

  const char* GetClassName() const override { return "GameCameraNode"; }
  void RegisterProperties(const char* typeName) override;
  void Init() override;
  void Update() override;
  void SetRotation(float angle, float duration) override;

  void SetRotationCB(const Variant* value, uint32_t element);

  float GetRotation() const { return m_fRotation; }
  float GetZoom() const { return m_fZoom; }
  const Vector3& GetFocus() const { return m_vFocus; }
  const Vector3& GetForward() const { return m_vForward; }
  bool IsTurning() const { return m_fBlendDuration > 0.0f; }
  float GetPadOffsetX() const { return m_fPadOffsetX; }
  float GetPadOffsetZ() const { return m_fPadOffsetZ; }
  uint32_t GetSpectatorIndex() const { return m_uSpectatorIndex; }

 private:
  // The focus from the followed player, or the spectator's choice; h and o
  // may change for this frame.
  void UpdateFocus(float dt, float dx, float dz, float* h, float* o);
  void UpdateSpectator(float* h, float* o);

  uint64_t m_uBlendElapsed = 0;
  float m_fBlendStart = 0.0f;
  float m_fBlendTarget = 0.0f;
  float m_fBlendDuration = 0.0f;
  Vector3 m_vForward{0.0f, 0.0f, 1.0f};
  Vector3 m_vFocus{0.0f, 0.0f, 0.0f};
  float m_fPadOffsetX = 0.0f;
  float m_fPadOffsetZ = 0.0f;
  float m_fZoom = 1.0f;
  uint32_t m_uSpectatorIndex = 0;
  uint16_t m_uLastPadButtons = 0;

  float m_fRotation = 0.0f;
  float m_fJoyDumpingFactor = 9.0f;
  Vector2 m_vJoyScaleBox{0.3f, 0.5f};
  float m_fJoyForwardOffsetFactor = -3.0f;
  float m_fMouseForwardOffset = -4.0f;
};

class UltraCameraNode : public CameraNode {
  CV_CLASS(UltraCameraNode, CameraNode)
  CV_TYPE_NAME("UltraCameraNode")
  CV_MASTER(UltraCameraNode)

 public:
  UltraCameraNode() = default;
  ~UltraCameraNode() override = default;

  const char* GetClassName() const override { return "UltraCameraNode"; }
  void Update() override;

  // The instance to play (owned by the game; null: nothing) and the entity it plays around.
  void SetPath(CameraPathInstance* instance, Entity* target);
  CameraPathInstance* GetPath() const { return m_pPath; }

 private:
  CameraPathInstance* m_pPath = nullptr;
  ObjectRef<Entity> m_Target;
};

}  // namespace Corvane
