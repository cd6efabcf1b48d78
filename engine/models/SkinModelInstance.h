// Instances of skinned models: what an entity holds to show and animate one.
// SkinModelInstanceCal builds one Cal3D model per LOD of its master and
// drives its own track list (fades, reweighting, loops, delays, time factors,
// callbacks) through the manual animations of SkinMixer.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/render/RenderableEntityResourceInstance.h"
#include "engine/models/SkinModel.h"

class CalModel;

namespace Corvane {

class MaterialInstance;
class ShaderConstantBuffer;
class SkinMixer;

class SkinModelInstance : public RenderableEntityResourceInstance {
  CV_CLASS(SkinModelInstance, RenderableEntityResourceInstance)
  CV_TYPE_NAME("SkinModelInstance")
  CV_MASTER(SkinModelInstance)

 public:
  SkinModelInstance() = default;
  ~SkinModelInstance() override;
  const char* GetClassName() const override { return "SkinModelInstanceBase"; }
  void RegisterProperties(const char* typeName) override;
  void onAttach(Entity* entity) override;
  void onDetach(Entity* entity) override;
  void Render() override {}
  void DrawSubset(uint32_t subset) override {}

  virtual void BindSkinningConstants() {}
  virtual int32_t GetLod() const { return 0; }
  virtual int32_t GetAnimationId(const char* name) { return -1; }
  virtual void PlayAnimation(int32_t id, float fade, bool loop, float delay) {}
  virtual void BlendAnimation(int32_t id, float weight, float fade, bool loop, float delay) {}
  virtual void StopAnimation(int32_t id, float fade, float delay) {}
  virtual void StopAllAnimations(float fade, float delay) {}
  virtual float GetAnimationTime(int32_t id) { return 0.0f; }
  virtual float GetAnimationDuration(int32_t id) { return 0.0f; }
  virtual void SetTimeFactor(float factor) { m_fTimeFactor = factor; }
  virtual void SetAnimationTimeFactor(int32_t id, float factor);
  virtual int32_t GetAnimationCount() { return 0; }
  virtual std::string GetAnimationName(int32_t id) { return std::string(); }
  virtual int32_t GetBoneCount() { return 0; }
  virtual int32_t GetBoneId(const char* name) { return -1; }
  virtual bool GetBoneTransform(int32_t bone, Vector3& position, Quaternion& rotation);
  virtual bool GetBoneBoxCorners(int32_t bone, Vector3 corners[8]) { return false; }
  virtual bool GetBoneBounds(int32_t bone, Vector3& min, Vector3& max);

  float GetTimeFactor() const { return m_fTimeFactor; }
  uint32_t GetMeshRenderFlags() const { return m_uMeshRenderFlags; }
  SkinModel* GetSkinModel() const { return ptr_cast<SkinModel>(GetMaster()); }
  // The instance's own material instance (null: the model's).
  MaterialInstance* GetMaterialInstance() const { return m_pMaterial; }
  void SetMaterialCB(const Variant* value, uint32_t element);

  // Script methods.
  Variant* SetMeshRenderFlagsFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* GetAnimFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* SetTimeFactorFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* SetAnimationTimeFactorFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* PlayAnimFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* PlayAnimLoopFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* BlendAnimFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* BlendAnimLoopFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* StopAnimFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* StopAllAnimsFN(Variant* result, uint32_t argc, Variant* argv);

 protected:
  MaterialInstance* m_pMaterial = nullptr;
  float m_fTimeFactor = 1.0f;
  std::vector<float> m_aAnimationTimeFactors;
  uint32_t m_uMeshRenderFlags = 0xFFFFFFFFu;
};

class SkinModelInstanceCal : public SkinModelInstance {
  CV_CLASS(SkinModelInstanceCal, SkinModelInstance)
  CV_TYPE_NAME("SkinModelInstance")
  CV_MASTER(SkinModelInstanceCal)

 public:
  enum TrackState : uint8_t { STATE_NEW, STATE_FADE_IN, STATE_PLAYING, STATE_FADE_OUT, STATE_FINISHED };
  struct AnimationTrack {
    int32_t AnimationId = -1;
    float Delay = 0.0f;
    float Time = 0.0f;
    float Weight = 0.0f;
    float StateTime = 0.0f;
    float TargetWeight = 0.0f;
    float FadeIn = 0.0f;
    float FadeOut = 0.0f;
    float CurrentWeight = 0.0f;
    uint8_t State = STATE_NEW;
    uint8_t Composition = 1;
    uint8_t Loop = 0;
    // A playing track's time for the mixer of LOD TimeDueLod (NO_LOD: none),
    // written when the mixer is next read or written for the track.
    uint8_t TimeDueLod = NO_LOD;
    float TimeDue = 0.0f;
  };
  static constexpr uint8_t NO_LOD = 0xFF;
  // 48 bones of three rows of four floats.
  static constexpr uint32_t BONE_BLOCK_BYTES = 48 * 48;

  // The box's corners follow the world matrix and the master's box alone.
  SkinModelInstanceCal() { m_bBoxFollowsWorld = true; }
  ~SkinModelInstanceCal() override;
  const char* GetClassName() const override { return "SkinModelInstanceCal"; }
  void Init() override;
  void Update() override;
  bool onLoad() override;
  void onUnload() override;
  void onAttach(Entity* entity) override;
  void onDetach(Entity* entity) override;
  void SetActive(bool active) override;
  void UpdateBoundingBox() override;
  void Render() override;
  void DrawSubset(uint32_t subset) override;
  // The instance's world matrix after the mirror scale (-1, 1, 1).
  const Matrix& GetWorldMatrix(Matrix& buffer) override;
  using SkinModelInstance::GetWorldMatrix;

  void BindSkinningConstants() override;
  int32_t GetLod() const override { return m_uLod; }
  int32_t GetAnimationId(const char* name) override;
  void PlayAnimation(int32_t id, float fade, bool loop, float delay) override;
  void BlendAnimation(int32_t id, float weight, float fade, bool loop, float delay) override;
  void StopAnimation(int32_t id, float fade, float delay) override;
  void StopAllAnimations(float fade, float delay) override;
  float GetAnimationTime(int32_t id) override;
  float GetAnimationDuration(int32_t id) override;
  int32_t GetAnimationCount() override;
  std::string GetAnimationName(int32_t id) override;
  int32_t GetBoneCount() override;
  int32_t GetBoneId(const char* name) override;
  bool GetBoneTransform(int32_t bone, Vector3& position, Quaternion& rotation) override;
  bool GetBoneBoxCorners(int32_t bone, Vector3 corners[8]) override;

  void _RunAnimation(int32_t id, float fade, float weight, uint8_t composition, uint32_t flags, float delay);
  void StopTrack(int32_t id, float fade, float delay);
  // Advances a track by dt seconds; true when it is to be removed.
  bool UpdateTrack(AnimationTrack& track, float dt, bool onlyTrack);
  // Advances every track by seconds (the frame's time before the factors).
  void UpdateAnimations(float seconds);
  // The two halves of UpdateAnimations: the tracks by dt (their weight sum),
  // then the normalised mixer weights, the model's pose and the skinning step.
  float StepTracks(float dt);
  // PoseAndSkin leaves the pose of the skeleton and its bone rows due: they
  // are made when something first draws the model or reads its bones (an
  // instance that no camera draws is not posed), or when the model is to be
  // posed again in a way that does not wholly replace them.
  void PoseAndSkin(float dt, float sum);
  // Makes the pose the last skinning step left due, if any.
  void MakeDuePose();
  bool IsPoseDue() const { return m_DuePose.bDue; }
  void SwitchLod(int32_t lod);
  bool LoadLod(int32_t lod);
  void ComputeBoneMatrices(bool allMeshes) {
    MakeDuePose();
    ComputeBoneMatrices(allMeshes, m_uLod);
  }
  // Off, every skinning step poses its model at once (for comparisons).
  static void SetPoseOnDemand(bool onDemand);
  // Poses made, and poses left due that a later step replaced unmade.
  static uint64_t GetPosesMade();
  static uint64_t GetPosesUnmade();

  const std::vector<AnimationTrack>& GetTracks() const { return m_aTracks; }
  // Held by whatever reads or changes the track list (a load replays it on a
  // loader thread).
  std::recursive_mutex& GetTrackLock() { return m_TrackLock; }
  // The LOD's model, posed as the last skinning step left it.
  CalModel* GetCalModel(int32_t lod) {
    MakeDuePose();
    return lod >= 0 && lod < 4 ? m_apModels[lod] : nullptr;
  }
  // The LOD's mixer with every track's time written.
  SkinMixer* GetMixer(int32_t lod);
  // The bone rows last written for hardware mesh i of the current LOD.
  const std::vector<float>& GetBoneRows(uint32_t mesh);
  bool IsSkinningReady() const { return m_bSkinningReady; }
  uint32_t GetLastMeshFlags() const { return m_uLastMeshFlags; }
  // Skins the current LOD on the CPU into out (position xyz per vertex, in
  // Cal3D order of meshes and submeshes); the vertex count.
  uint32_t SkinSoftware(std::vector<float>& out);

 private:
  SkinModelCal* GetCal() const { return dynamic_cast<SkinModelCal*>(GetMaster()); }
  bool IsLive() const;
  void AddToMixer(SkinMixer* mixer, AnimationTrack& track, float time, float weight);
  // Writes the track's time still due to its mixer; before any other write
  // for the track, so the mixer sees the writes in their order.
  void WriteDueTime(AnimationTrack& track);
  // The same for every track, before the mixer poses a model.
  void WriteDueTimes();
  void ComputeBoneMatrices(bool allMeshes, uint8_t lod);
  // Whether a skinning step writes bone rows: not while tracks are missing
  // from a model that has animations (the last rows stay).
  bool BoneRowsWanted(uint8_t lod);
  // The same with the track lock already held.
  bool BoneRowsWantedLocked(uint8_t lod) const;
  // The LOD's data when it has a hardware model to write bone rows for.
  const SkinModelCal::LodData* HardwareLod(uint8_t lod) const;
  // Writes the bone rows of the meshes selected by flags (all with allMeshes).
  void WriteBoneRows(const SkinModelCal::LodData& data, bool allMeshes, uint8_t lod, uint32_t flags);
  // Whether a step posing with advance and rows would leave nothing of the
  // due pose unmade (same LOD and meshes, no less work).
  bool DuePoseReplacedBy(bool advance, bool rows) const;
  void ReserveBoneRows(const SkinModelCal::LodData& lod);
  // Queues the track's callbacks of a kind (time ones in (from, to]).
  void RunCallbacks(const AnimationTrack& track, uint32_t kind, float from, float to);
  float StepTracksLocked(float dt);
  // Runs the callbacks the tracks' walk queued (outside the track lock).
  void RunDueCallbacks();
  bool HardwarePath() const;

  CalModel* m_apModels[4] = {};
  SkinMixer* m_apMixers[4] = {};
  std::vector<ShaderConstantBuffer*> m_cb[4];
  // Per hardware mesh; the first m_uBoneRowMeshes belong to the LOD last skinned.
  std::vector<std::vector<float>> m_aBoneRows;
  uint32_t m_uBoneRowMeshes = 0;
  uint8_t m_uLod = 0;
  std::vector<AnimationTrack> m_aTracks;
  std::recursive_mutex m_TrackLock;
  // Callback texts a step found; they run once the tracks are let go.
  std::vector<std::string> m_aDueCallbacks;
  // Cleared by a load on a loader thread while the main thread may detach.
  std::atomic<bool> m_bSkinningReady{false};
  uint32_t m_uLastMeshFlags = 0;
  // The pose a skinning step left to be made: the model's update by dt
  // (when advanced) and the bone rows of the meshes in flags.
  struct DuePose {
    bool bDue = false;
    bool bAdvance = false;
    bool bRows = false;
    uint8_t uLod = 0;
    uint32_t uFlags = 0;
    float fDt = 0.0f;
  };
  DuePose m_DuePose;
  // The box and world matrix the corners were last made from: the same two
  // make the same corners, which are then not made again.
  BoundingBox m_CornersBox{};
  Matrix m_mCornersWorld{};
  bool m_bCornersMade = false;
  // Per LOD: the model has submeshes that keep vertices of their own
  // (springs), whose updates depend on every step: posed at once.
  bool m_abOwnVertices[4] = {};
  struct DrawRecord {
    uint32_t FirstIndex = 0, IndexCount = 0, BaseVertex = 0, VertexCount = 0;
  };
  DrawRecord m_aDrawRecords[4][SkinModelCal::SOFTWARE_MESHES * SkinModelCal::SOFTWARE_SUBMESHES];
};

}  // namespace Corvane
