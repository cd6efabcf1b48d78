// The post-process base: a full-screen quad (two triangles over clip space at
// depth 0.5) that a render script draws with its script method "Draw" after
// binding a target, textures and a shader. The game's post process derives
// from it and takes its place.
#pragma once
#include "engine/foundation/PluginNode.h"

namespace Corvane {

class RenderBuffer;

class PostProcess : public PluginNode {
  CV_CLASS(PostProcess, PluginNode)
  CV_TYPE_NAME("PostProcess")
  CV_SINGLETON()

 public:
  PostProcess();
  ~PostProcess() override;
  static PostProcess* Get();
  const char* GetClassName() const override { return "Post Process Interface"; }
  void RegisterProperties(const char* typeName) override;
  void onAllPluginsInit() override;
  void onPreUninit() override;

  // No depth test, triangle list, format 3, the quad, six vertices.
  void DrawQuad();
  Variant* DrawFN(Variant* result, uint32_t argc, Variant* argv);
  RenderBuffer* GetQuad() const { return m_pQuad; }

  // Set up from onAllPluginsInit to onPreUninit.
  bool IsInitialised() const { return m_bInitialised; }
  // Copies the current level's colour correction into the passes again; the
  // game's post process, which has them, does the work.
  virtual void ApplyColorCorrection() {}

 private:
  RenderBuffer* m_pQuad = nullptr;
  bool m_bInitialised = false;
};

}  // namespace Corvane
