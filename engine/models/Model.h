// Models of the model manager (list "resources/Model.xml"): a model file
// (File, imported as the mesh resources import theirs) kept as a list of
// draw records, each a vertex buffer, an index buffer and a triangle count,
// drawn with the model's one material. Setting Reload makes the next Update
// unload the model and load it again. A model without File loads empty.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/foundation/String.h"
#include "engine/render/RenderableEntityResourceInstance.h"
#include "engine/resources/EntityResource.h"
#include "engine/resources/ResourceManager.h"

namespace Corvane {

class MaterialInstance;
class RenderBuffer;

class Model : public EntityResource {
  CV_CLASS(Model, EntityResource)
  CV_TYPE_NAME("Model")
  CV_MASTER(Model)

 public:
  struct DrawRecord {
    RenderBuffer* vertices = nullptr;
    RenderBuffer* indices = nullptr;
    uint32_t triangles = 0;
  };

  Model() = default;
  ~Model() override;
  const char* GetClassName() const override { return "MeshResourceBase"; }
  void RegisterProperties(const char* typeName) override;
  void Update() override;
  bool onLoad() override;
  void onUnload() override;
  const char* GetInstanceTypeName() const override { return "ModelInstance"; }
  // The box of the loaded geometry; the empty box without.
  BoundingBox GetBoundingBox() override { return m_Bounds.Get(); }

  const std::vector<DrawRecord>& GetDrawRecords() const { return m_aRecords; }
  // Changes whenever the records or the material change: instances' draw records of another are stale.
  uint64_t GetDrawGeneration() const { return m_uDrawGeneration.load(); }
  MaterialInstance* GetMaterial() const { return m_pMaterial; }
  const String& GetFile() const { return m_File; }
  bool IsReloadSet() const { return m_bReload; }
  // Loads that reached the end of onLoad, for tests and tools.
  uint32_t GetLoadCount() const { return m_uLoads; }

  void SetMaterialCB(const Variant* value, uint32_t element);

 private:
  void ClearRecords();

  String m_File;
  MaterialInstance* m_pMaterial = nullptr;
  bool m_bReload = false;
  std::vector<DrawRecord> m_aRecords;
  SharedBoundingBox m_Bounds;
  std::atomic<uint32_t> m_uLoads{0};
  std::atomic<uint64_t> m_uDrawGeneration{NextDrawGeneration()};
};

class ModelInstance : public RenderableEntityResourceInstance {
  CV_CLASS(ModelInstance, RenderableEntityResourceInstance)
  CV_TYPE_NAME("ModelInstance")
  CV_MASTER(ModelInstance)

 public:
  ModelInstance();
  ~ModelInstance() override;
  const char* GetClassName() const override { return "ModelInstanceBase"; }
  bool onLoad() override;
  void onUnload() override;
  void onAttach(Entity* entity) override;
  void onDetach(Entity* entity) override;
  void UpdateBoundingBox() override;

  // The model's material draws subset 0, which is every draw record.
  void Render() override;
  void DrawSubset(uint32_t subset) override;

  Model* GetModel() const { return m_ModelOf(GetMaster()); }

 private:
  // Of the kind of the model: every instance of one model draws alike. A
  // class that draws its instances otherwise clears m_pDrawRecord. Next to
  // the renderable's fields: the scene walk reads both.
  Corvane::DrawRecord m_DrawRecord;
  MasterKind<Model> m_ModelOf;
};

class ModelManager : public EntityResourceManager {
  CV_CLASS(ModelManager, EntityResourceManager)
  CV_TYPE_NAME("ModelManager")
  CV_SINGLETON()

 public:
  ModelManager();
  ~ModelManager() override;
  static ModelManager* Get();
  const char* GetClassName() const override { return "ModelManagerBase"; }
  void onCreate() override;
  const char* GetListName() const override { return "Model"; }
  bool HasResourceList() const override { return true; }
};

}  // namespace Corvane
