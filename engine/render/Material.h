// Materials: a master Material says how geometry is drawn (shaders and their
// permutation, textures, constants, states); users hold MaterialInstances of
// it and draw each subset through MaterialInstance::Render, which hands the
// subset back to the renderable's DrawSubset once the material has applied
// itself. The MaterialManager files the masters (list "resources/Material.xml").
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/render/ShaderKey.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceInstance.h"
#include "engine/resources/ResourceManager.h"

namespace Corvane {

class IRenderable;
class MaterialInstance;
enum class SceneRead : uint8_t;
class ShaderInstance;

class Material : public Resource {
  CV_CLASS(Material, Resource)
  CV_TYPE_NAME("Material")
  CV_MASTER(Material)

 public:
  Material() = default;
  ~Material() override = default;
  const char* GetClassName() const override { return "MaterialBase"; }
  bool onLoad() override;
  void onUnload() override;
  const char* GetInstanceTypeName() const override { return "MaterialInstance"; }

  // Draws one subset of the renderable (the base draws it with no state change).
  virtual void Render(MaterialInstance* instance, IRenderable* renderable, uint32_t subset);
  // Sets every state for a draw; false: nothing is drawn.
  virtual bool Apply(MaterialInstance* instance) { return true; }
  // Starts compiles of the permutations this material expects; answers how many.
  virtual uint32_t CreateShaders() { return 0; }
  // True when Render sets the same state for every renderable of one instance
  // (nothing of the renderable is read), so that renderables of one instance
  // drawn in a row need no state between them: they may keep draw records.
  virtual bool DrawsRenderablesAlike() const { return false; }
  // True when its colour-pass draws read the scene's depth that the depth
  // pre-pass wrote ("PP/ColorDepth").
  virtual bool ReadsSceneDepth() const { return false; }
  // True when its colour-pass draws read the scene copied after the opaque
  // pass ("RT/Refraction").
  virtual bool ReadsRefraction() const { return false; }

 protected:
  // True when both shaders are there. A missing one is an error under the
  // site's text once per load of the material, not at every draw.
  bool HasShaders(const void* vertexShader, const void* pixelShader, const char* site,
                  const char* pixelSite = nullptr);

 private:
  std::atomic<bool> m_bShaderErrorReported{false};
};

class MaterialInstance : public ResourceInstance {
  CV_CLASS(MaterialInstance, ResourceInstance)
  CV_TYPE_NAME("MaterialInstance")
  CV_MASTER(MaterialInstance)

 public:
  const char* GetClassName() const override { return "MaterialInstance"; }
  void RegisterProperties(const char* typeName) override;
  virtual void Render(IRenderable* renderable, uint32_t subset);
  Material* GetMaterial() const { return m_MaterialOf(GetMaster()); }
  // A second material its colour pass draws over it, or null.
  virtual MaterialInstance* GetDrawnOver() const { return nullptr; }
  float GetAlpha() const { return m_fAlpha; }
  void SetAlpha(float alpha) { m_fAlpha = alpha; }

 private:
  float m_fAlpha = 1.0f;
  MasterKind<Material> m_MaterialOf;
};

// Whether it (or, for an instance, what its colour pass draws over it) reads what `read` names; false for null.
bool Reads(PluginNode* materialOrInstance, SceneRead read);

class MaterialManager : public ResourceManager {
  CV_CLASS(MaterialManager, ResourceManager)
  CV_TYPE_NAME("MaterialManager")
  CV_SINGLETON()

 public:
  MaterialManager();
  ~MaterialManager() override;
  static MaterialManager* Get();
  const char* GetClassName() const override { return "MaterialManagerBase"; }
  void onCreate() override;
  const char* GetListName() const override { return "Material"; }
  bool HasResourceList() const override { return true; }
};

// Puts the shader manager's shaders of those names into the empty slots of
// owner (instanced, owned and loaded with it). A name not found leaves its slot
// empty. Answers true.
bool LoadMaterialShaders(ShaderInstance** vertexSlot, ILoadable* owner, const char* vertexName, const char* pixelName,
                         ShaderInstance** pixelSlot);

// What a material precompiles: its shader pair, define tables, vertex formats
// and the define masks of each stage for a pass-flag value, shader model and quality.
struct MaterialShaderSets {
  using Builder = std::function<ShaderPermutationSet(uint16_t passFlags, uint8_t shaderModel, uint8_t quality)>;
  const char* vertexName = nullptr;
  const char* pixelName = nullptr;
  const char* const* vertexDefines = nullptr;
  const char* const* pixelDefines = nullptr;
  std::vector<uint32_t> formats;
  uint8_t model2Qualities = 1;  // qualities 0..n-1 at shader model 2 (0..2 at model 3)
  Builder vertexSet;
  Builder pixelSet;
  // Null: every vertex mask goes with every format.
  std::function<bool(uint64_t mask, uint32_t format)> vertexFormatFits;
};

// Loads the pair into empty slots, then requests every permutation of the
// sets for pass flags 0, 2 and 4 and shader models 2 and 3 (vertex stage first,
// masks ascending, formats in list order). Answers how many compiles started;
// 0 when either shader is missing.
uint32_t CreateMaterialShaders(ShaderInstance** vertexSlot, ShaderInstance** pixelSlot, ILoadable* owner,
                               const MaterialShaderSets& sets);

}  // namespace Corvane
