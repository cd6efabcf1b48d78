// The skinned-model manager: files the skinned masters, reads
// "resources/SkinModel.xml", holds the switches shared by every skinned model
// (LOD, forced software skinning, bone-box display) and the two dynamic
// rings through which software-skinned models are streamed.
#pragma once
#include <cstdint>

#include "engine/render/RendererTask.h"
#include "engine/resources/ResourceManager.h"

namespace Corvane {

class RenderBuffer;

class SkinModelManager : public EntityResourceManager, public IRendererResource {
  CV_CLASS(SkinModelManager, EntityResourceManager)
  CV_TYPE_NAME("SkinModelManager")
  CV_SINGLETON()

 public:
  static constexpr uint32_t RING_SIZE = 65535;
  static constexpr uint32_t RING_LIMIT = 0xFFFE;

  SkinModelManager();
  ~SkinModelManager() override;
  static SkinModelManager* Get();
  const char* GetClassName() const override { return "SkinModelManagerBase"; }
  void RegisterProperties(const char* typeName) override;
  void onCreate() override;
  void onAllPluginsInit() override;
  void onPreUninit() override;
  const char* GetListName() const override { return "SkinModel"; }
  bool HasResourceList() const override { return true; }

  void OnDeviceLost() override {}
  void OnDeviceReset() override { m_uVertexPosition = m_uIndexPosition = 0; }
  void OnDeviceResized() override {}
  void OnDeviceDestroyed() override {}

  // Ring reservations: the write address of count entries, or null.
  void* AllocateVertices(uint16_t count, uint32_t& first);
  void* AllocateIndices(uint16_t count, uint32_t& first);
  void UnmapVertices();
  void UnmapIndices();
  bool BindDynamicBuffers();

  int32_t GetLod() const { return m_iLod; }
  void SetLod(int32_t lod) { m_iLod = lod < 0 ? 0 : lod > 3 ? 3 : lod; }
  bool IsForceSoftwareSkinning() const { return m_bForceSoftwareSkinning; }
  void SetForceSoftwareSkinning(bool on) { m_bForceSoftwareSkinning = on; }
  uint32_t GetVertexPosition() const { return m_uVertexPosition; }
  uint32_t GetIndexPosition() const { return m_uIndexPosition; }
  RenderBuffer* GetVertexRing() const { return m_pVertices; }
  RenderBuffer* GetIndexRing() const { return m_pIndices; }
  // Makes the rings (the all-plug-ins step does it at start-up).
  void CreateRings();
  void SetLodCB(const Variant* value, uint32_t element);

 private:
  void* Allocate(RenderBuffer* buffer, uint32_t& position, uint16_t count, uint32_t& first);
  void DeleteRings();

  bool m_bForceSoftwareSkinning = false;
  bool m_bShowBonesBoundingBoxes = false;
  int32_t m_iLod = 0;
  RenderBuffer* m_pVertices = nullptr;
  RenderBuffer* m_pIndices = nullptr;
  uint32_t m_uVertexPosition = 0;
  uint32_t m_uIndexPosition = 0;
};

}  // namespace Corvane
