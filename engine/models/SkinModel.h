// Skinned-model masters of the skinned-model manager (list
// "resources/SkinModel.xml"). SkinModel holds the settings and the animation
// callbacks; SkinModelCal, filed under the same type name, loads each LOD's
// description file through Cal3D into a hardware model, an 80-byte skinned
// vertex buffer and a 16-bit index buffer.
#pragma once
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "engine/foundation/String.h"
#include "engine/resources/EntityResource.h"

#include <cal3d/coremesh.h>
#include <cal3d/coreskeleton.h>

class CalCoreAnimation;
class CalCoreModel;
class CalHardwareModel;

namespace Corvane {

// Cal3D 0.11 deletes an animation without its tracks: they go here, before the
// animation does.
void FreeCalTracks(CalCoreAnimation* animation);

class MaterialInstance;
class RenderBuffer;

class SkinModel : public EntityResource {
  CV_CLASS(SkinModel, EntityResource)
  CV_TYPE_NAME("SkinModel")
  CV_MASTER(SkinModel)

 public:
  static constexpr int32_t LOD_COUNT = 4;
  enum CallbackKind : uint32_t { CALLBACK_TIME = 1, CALLBACK_END = 2, CALLBACK_LOOP = 3 };
  struct AnimationCallback {
    std::string Text;
    uint32_t Kind = CALLBACK_TIME;
    float Time = 0.0f;
  };
  using CallbackList = std::vector<AnimationCallback>;

  SkinModel() = default;
  ~SkinModel() override;
  const char* GetClassName() const override { return "SkinModelResourceBase"; }
  void RegisterProperties(const char* typeName) override;
  const char* GetInstanceTypeName() const override { return "SkinModelInstance"; }
  void onUnload() override;

  virtual int32_t GetAnimationId(int32_t lod, const char* name) { return -1; }
  virtual float GetAnimationDuration(int32_t lod, int32_t id) { return 0.0f; }
  virtual int32_t GetAnimationCount(int32_t lod) { return 0; }
  virtual std::string GetAnimationName(int32_t lod, int32_t id) { return std::string(); }
  virtual int32_t GetBoneCount(int32_t lod) { return 0; }
  virtual int32_t GetBoneId(int32_t lod, const char* name) { return -1; }
  virtual void GetBuffers(RenderBuffer** vertices, RenderBuffer** indices) { *vertices = *indices = nullptr; }
  virtual const Vector3* GetVertexPositions(uint32_t& count, int32_t lod) { count = 0; return nullptr; }
  // The indices of the same LOD as the positions (decals need both from one LOD).
  virtual const uint16_t* GetIndexData(uint32_t& count, bool& index32, int32_t lod) {
    count = 0;
    index32 = false;
    return nullptr;
  }

  void AddAnimationCallback(int32_t id, uint32_t kind, float time, const char* text, int32_t lod);
  // The callbacks of animation id at a LOD, or null.
  const CallbackList* GetCallbacks(int32_t lod, int32_t id) const;

  const String& GetFile(int32_t lod) const { return m_aFiles[lod < 0 || lod >= LOD_COUNT ? 0 : lod]; }
  // Stores the file and reloads; StoreFile only stores.
  void SetFile(int32_t lod, const char* file);
  void StoreFile(int32_t lod, const char* file);
  void SetInitialAnimation(int32_t id) { m_iInitialAnimation = id; }
  int32_t GetInitialAnimation() const { return m_iInitialAnimation; }
  int32_t GetLightMask() const { return m_iLightMask; }
  int32_t GetRenderMask() const { return m_iRenderMask; }
  MaterialInstance* GetMaterial() const { return m_pMaterial; }

  void SetFileCB(const Variant* value, uint32_t element);
  void SetLod1FileCB(const Variant* value, uint32_t element);
  void SetLod2FileCB(const Variant* value, uint32_t element);
  void SetLod3FileCB(const Variant* value, uint32_t element);
  void SetMaterialCB(const Variant* value, uint32_t element);

 protected:
  void ClearCallbacks();

  String m_aFiles[LOD_COUNT];
  MaterialInstance* m_pMaterial = nullptr;
  int32_t m_iInitialAnimation = -1;
  int32_t m_iLightMask = 1;
  int32_t m_iRenderMask = 1;
  // Per LOD, entry k: the callbacks of core animation k.
  std::vector<CallbackList> m_aCallbacks[LOD_COUNT];
};

class SkinModelCal : public SkinModel {
  CV_CLASS(SkinModelCal, SkinModel)
  CV_TYPE_NAME("SkinModel")
  CV_MASTER(SkinModelCal)

 public:
  static constexpr int32_t MAX_BONES_PER_MESH = 48;
  // Software draw table: meshes and submeshes per mesh a LOD may have to be
  // drawn on the software path.
  static constexpr int32_t SOFTWARE_MESHES = 8;
  static constexpr int32_t SOFTWARE_SUBMESHES = 16;
  // Nested "include=" lines followed at most this deep.
  static constexpr int32_t MAX_INCLUDE_DEPTH = 8;

  struct HardwareMeshRange {
    uint32_t BaseVertex = 0;
    uint32_t StartIndex = 0;
    uint16_t FaceCount = 0;
    uint16_t VertexCount = 0;
    uint8_t BoneCount = 0;
  };
  struct LodData {
    CalCoreSkeletonPtr AnimationSkeleton;
    CalCoreModel* CoreModel = nullptr;
    CalHardwareModel* HardwareModel = nullptr;
    RenderBuffer* VertexBuffer = nullptr;
    RenderBuffer* IndexBuffer = nullptr;
    std::vector<HardwareMeshRange> HardwareMeshes;
    std::vector<Vector3> Positions;
    std::vector<uint16_t> Indices;
    // False when the LOD's meshes do not fit the software draw table.
    bool SoftwareDrawable = true;
  };

  SkinModelCal() = default;
  ~SkinModelCal() override;
  const char* GetClassName() const override { return "SkinModelResourceCal"; }
  bool onLoad() override;
  void onUnload() override;
  BoundingBox GetBoundingBox() override { return m_Bounds.Get(); }
  bool IntersectRay(EntityResourceInstance* instance, const Vector3& start, const Vector3& end, float* t) override;

  int32_t GetAnimationId(int32_t lod, const char* name) override;
  float GetAnimationDuration(int32_t lod, int32_t id) override;
  int32_t GetAnimationCount(int32_t lod) override;
  std::string GetAnimationName(int32_t lod, int32_t id) override;
  int32_t GetBoneCount(int32_t lod) override;
  int32_t GetBoneId(int32_t lod, const char* name) override;
  void GetBuffers(RenderBuffer** vertices, RenderBuffer** indices) override;
  const Vector3* GetVertexPositions(uint32_t& count, int32_t lod) override;
  const uint16_t* GetIndexData(uint32_t& count, bool& index32, int32_t lod) override;

  // Builds the LOD from what its files hold: each file that cannot be read is
  // logged and skipped. False (logged) when no LOD can be built: no
  // description, no skeleton, or nothing a hardware model can take.
  bool LoadLodFile(const char* path, int32_t lod);
  // False (logged) when the description file cannot be read.
  bool ParseModelFile(const char* path, int32_t lod, int32_t depth = 0);
  void LoadMesh(const std::string& spec, int32_t lod);
  // Bones of the LOD's skeleton so far; -1 before one is loaded.
  int32_t SkeletonBoneCount(int32_t lod);
  void LoadSkeleton(const std::string& path, int32_t lod);
  void LoadAnimationSkeleton(int32_t lod, const std::string& path);
  void LoadAnimation(const std::string& spec, int32_t lod, bool retarget);
  void _AddCallback(const std::string& text, int32_t lineKind, int32_t lod);

  // The LOD's data when the master is loaded and the LOD has a core model.
  const LodData* GetLod(int32_t lod) const;
  float GetScale() const { return m_fScale; }
  std::shared_mutex& GetModelLock() { return m_ModelLock; }

  // The file's bytes read through the data folder; false (logged) for a name
  // outside it, a missing or an empty file.
  static bool ReadDataFile(const std::string& name, std::string& out);

 private:
  void DiscardLod(int32_t lod);
  bool CompleteLoad();

  std::shared_mutex m_ModelLock;
  float m_fScale = 1.0f;
  SharedBoundingBox m_Bounds;
  LodData m_aLods[LOD_COUNT];
  // Meshes read while a LOD loads, added once its skeleton is known.
  std::vector<CalCoreMeshPtr> m_aPendingMeshes[LOD_COUNT];
};

}  // namespace Corvane
