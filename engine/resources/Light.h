// Lights: a Light master holds the shared settings of one kind of light (type,
// colour, flicker noise, range, spot angle, masks, shadow and projection
// textures); a LightInstance attached to an entity writes a small record every
// frame while its entity is active, which the renderer reads. The light
// manager keeps the attached instances, collects those that touch a drawable
// and holds the scene's ambient colour.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/resources/EntityResource.h"
#include "engine/resources/ResourceManager.h"
#include "engine/resources/TransformableEntityResourceInstance.h"

namespace Corvane {

class Camera;
class LightInstance;

enum LightType : int32_t {
  LIGHT_DIRECTIONAL = 0,
  LIGHT_POINT = 1,
  LIGHT_SPOT = 2,
  LIGHT_POINT_FILL = 3,
};

// Null-ended names of the light types, in value order.
extern const char* const LIGHT_TYPE_NAMES[];

// Rewritten in place every frame; the renderer reads it without copying.
struct LightRecord {
  float vPos[3];
  float fPad;
  float vDir[3];
  float fSpotCos;  // 0 unless the light is a spot
  float vColor[3];
  float fRange;
  int32_t iType;
  LightInstance* pLight;
};

class Light : public EntityResource {
  CV_CLASS(Light, EntityResource)
  CV_TYPE_NAME("Light")
  CV_MASTER(Light)

 public:
  static constexpr float DIRECTIONAL_EXTENT = 1000.0f;

  Light();
  ~Light() override;

  const char* GetClassName() const override { return "Light"; }
  void RegisterProperties(const char* typeName) override;
  // Nothing to read: loaded at once.
  bool onLoad() override;
  const char* GetInstanceTypeName() const override { return "LightInstance"; }
  // ± "Range" on every axis; ±1000 for a directional light.
  BoundingBox GetBoundingBox() override;
  // The light as a unit sphere around the instance's world position.
  bool IntersectRay(EntityResourceInstance* instance, const Vector3& start, const Vector3& end, float* t) override;

  // Only a render texture (or a texture instance of one) is kept; anything else stores null.
  void SetShadowTemplateCB(const Variant* value, uint32_t element);
  void SetProjectiveTextureCB(const Variant* value, uint32_t element);

  int32_t GetType() const { return m_iType; }
  bool GetUpdateCamera() const { return m_bUpdateCamera; }
  const Vector3& GetColor() const { return m_vColor; }
  float GetNoiseFreq() const { return m_fNoiseFreq; }
  const Vector3& GetColorNoise() const { return m_vColorNoise; }
  float GetRangeNoise() const { return m_fRangeNoise; }
  ResourceInstance* GetShadowTemplate() const { return m_pShadowTemplate; }
  ResourceInstance* GetProjectiveTexture() const { return m_pProjectiveTexture; }
  float GetRange() const { return m_fRange; }
  float GetSpotAngle() const { return m_fSpotAngle; }
  int32_t GetLightMask() const { return m_iLightMask; }
  int32_t GetRenderMask() const { return m_iRenderMask; }

  // A render texture master for object (a texture instance stands for its
  // master), or null. Render textures are recognised through the class node
  // registered as "RenderTexture".
  static Resource* AsRenderTexture(Scriptable* object);

 protected:
  int32_t m_iType = LIGHT_DIRECTIONAL;
  bool m_bUpdateCamera = false;
  Vector3 m_vColor{1.0f, 1.0f, 1.0f};
  float m_fNoiseFreq = 0.0f;
  Vector3 m_vColorNoise{0.0f, 0.0f, 0.0f};
  float m_fRangeNoise = 0.0f;
  ResourceInstance* m_pShadowTemplate = nullptr;
  ResourceInstance* m_pProjectiveTexture = nullptr;
  float m_fRange = 20.0f;
  float m_fSpotAngle = 45.0f;
  int32_t m_iLightMask = 1;
  int32_t m_iRenderMask = 4;
};

class LightInstance : public TransformableEntityResourceInstance {
  CV_CLASS(LightInstance, TransformableEntityResourceInstance)
  CV_TYPE_NAME("LightInstance")
  CV_MASTER(LightInstance)

 public:
  LightInstance();
  ~LightInstance() override;

  const char* GetClassName() const override { return "LightInstance"; }
  void RegisterProperties(const char* typeName) override;
  void Update() override;
  void onAttach(Entity* entity) override;
  // RemoveLight, then switched off.
  void onDetach(Entity* entity) override;
  void SetActive(bool active) override;
  // The eight corners of the master's box through the world matrix.
  void UpdateBoundingBox() override;

  void SetShadowmapCB(const Variant* value, uint32_t element);
  void SetProjectiveTextureCB(const Variant* value, uint32_t element);

  // Rewrites the record for the time t (seconds, already wrapped at 1000),
  // then places the shadow cameras when they are kept.
  void WriteRecord(float t);
  // Deletes the shadow cameras with the instance.
  bool onDelete() override;

  // True when the shadow cameras follow the light: a shadow map, a
  // projective texture or the master's "UpdateCamera".
  bool KeepsCameras() const;
  static constexpr uint32_t CAMERA_COUNT = 6;
  // Shadow camera i (0..5); null in the master node and out of range.
  Camera* GetCamera(uint32_t index) const { return index < CAMERA_COUNT ? m_apCameras[index] : nullptr; }
  // Cameras a light type uses: 6 for a point light, 0 for a point fill, else 1.
  static uint32_t CameraCount(int32_t type);

  Light* GetLight() const;
  Entity* GetEntity() const { return GetOwnerEntity(); }
  const LightRecord& GetRecord() const { return *m_pRecord; }
  LightRecord* GetRecordPtr() const { return m_pRecord; }
  bool IsEnabled() const { return m_bEnabled; }
  bool IsLit() const { return m_bLit; }
  int32_t GetSeed() const { return m_iSeed; }
  void SetSeed(int32_t seed) { m_iSeed = seed; }
  const Vector3& GetColor() const { return m_vColor; }
  float GetRange() const { return m_fRange; }
  ResourceInstance* GetShadowmap() const { return m_pShadowmap; }
  ResourceInstance* GetProjectiveTexture() const { return m_pProjectiveTexture; }

 protected:
  Vector3 m_vColor{1.0f, 1.0f, 1.0f};
  float m_fRange = 0.0f;
  ResourceInstance* m_pShadowmap = nullptr;
  ResourceInstance* m_pProjectiveTexture = nullptr;
  bool m_bEnabled = false;
  bool m_bLit = false;
  LightRecord* m_pRecord = nullptr;
  Camera* m_apCameras[CAMERA_COUNT] = {};
  int32_t m_iSeed = 0;
  // The master's light mask when the record was last written.
  int32_t m_iWrittenMask = 0;

  // Sets m_bLit, noting a change with the light manager.
  void SetLit(bool lit);

  // Light position, rotation and range into the cameras of the light's type.
  void PlaceCameras(const Light& light);
  void DeleteCameras();

  // Numbers the shadow-map copies of the whole process, so two names never meet.
  static inline std::atomic<int32_t> s_iShadowmapCounter{0};
};

class LightManager : public EntityResourceManager {
  CV_CLASS(LightManager, EntityResourceManager)
  CV_TYPE_NAME("LightManager")
  CV_SINGLETON()

 public:
  static constexpr size_t MAX_LIGHTS = 1025;
  static constexpr size_t RESERVED_LIGHTS = 128;

  LightManager();
  ~LightManager() override;

  // The process-wide light manager (set by the constructor), or null.
  static LightManager* Get();

  const char* GetClassName() const override { return "LightManagerBase"; }
  void RegisterProperties(const char* typeName) override;
  void onCreate() override;
  void Init() override;
  const char* GetListName() const override { return "Light"; }
  bool HasResourceList() const override { return true; }

  virtual void AddLight(LightInstance* light);
  virtual void RemoveLight(LightInstance* light);
  // Rebuilds the collected list for a drawable given by its eight world
  // corners and light mask; without corners every light of the mask (255
  // when no drawable) is taken. Callers then read GetCollected().
  virtual void CollectLights(const Vector3* corners, uint32_t lightMask);
  // No drawable: receiving mask 255.
  void CollectLights() { CollectLights(nullptr, 255); }

  const std::vector<LightRecord*>& GetCollected() const { return m_aCollected; }
  // Counts, over the whole process, every change that can alter what
  // CollectLights gives: a light added or removed, switched on or off, moved,
  // its box, type or mask changed. Never 0, so 0 can stand for "not yet".
  static uint64_t GetChangeCount() { return s_uChanges.load(std::memory_order_acquire); }
  static void NoteChange() { s_uChanges.fetch_add(1, std::memory_order_acq_rel); }
  size_t GetLightCount();
  const Vector3& GetAmbient() const { return m_vAmbient; }

  Variant* RenderShadowmapsFN(Variant* result, uint32_t argc, Variant* argv);

 protected:
  std::vector<LightInstance*> m_aLights;
  std::vector<LightRecord*> m_aCollected;
  Vector3 m_vAmbient{1.0f, 1.0f, 1.0f};
  bool m_bListReady = false;

 private:
  static inline std::atomic<uint64_t> s_uChanges{1};
};

}  // namespace Corvane
