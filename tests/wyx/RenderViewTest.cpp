// The program's render scene draws for the active camera of the current scene:
// the real creator lists and life cycle, the Direct3D 9 renderer on the null
// device, a camera made through the scene manager and activated by a script
// line, and two drawables, one in front of the camera and one behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "engine/foundation/Engine.h"
#include "engine/foundation/Math.h"
#include "engine/render/RenderScene.h"
#include "engine/render/Renderer.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/resources/Camera.h"
#include "engine/resources/filesystem/FileSystem.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/script/ScriptManager.h"
#include "wyx/ProgramRun.h"

namespace RenderViewTests {

using namespace Corvane;

namespace {

// A box of half size 1 around a point that records what the scene made of it.
class ProbeDrawable : public IRenderable {
 public:
  explicit ProbeDrawable(const Vector3& centre) {
    for (int i = 0; i < 8; ++i)
      m_aCorners[i] = Vector3(centre.x + (i & 1 ? 1.0f : -1.0f), centre.y + (i & 2 ? 1.0f : -1.0f),
                              centre.z + (i & 4 ? 1.0f : -1.0f));
    m_mWorld.m[3][0] = centre.x;
    m_mWorld.m[3][1] = centre.y;
    m_mWorld.m[3][2] = centre.z;
  }
  const Matrix& GetWorldMatrix(Matrix&) override { return m_mWorld; }
  // Applies the state as a draw would and reads back what reached the device.
  void Render() override {
    ++m_iDraws;
    auto* renderer = dynamic_cast<DX9::RendererDX*>(Renderer::Get());
    if (!renderer) return;
    m_fZFar = renderer->GetGlobalConstants()[1];
    renderer->Commit();
    renderer->GetDevice()->GetTransform(Platform::D3D9::D3DTS_VIEW, &m_mDeviceView);
    renderer->GetDevice()->GetTransform(Platform::D3D9::D3DTS_WORLD, &m_mDeviceWorld);
  }
  void DrawSubset(uint32_t) override {}
  const Vector3* GetBoundingCorners() override { return m_aCorners; }

  int m_iDraws = 0;
  float m_fZFar = 0.0f;
  Platform::D3D9::D3DMATRIX m_mDeviceView{};
  Platform::D3D9::D3DMATRIX m_mDeviceWorld{};

 private:
  Vector3 m_aCorners[8];
  Matrix m_mWorld;
};

struct ViewRun {
  ProbeDrawable front{Vector3(0, 0, 20)};
  ProbeDrawable behind{Vector3(0, 0, -40)};
  Camera* camera = nullptr;
  // WAITING for frames that draw the scene, then the camera JOINING it, then
  // frames drawn LOOKING through it, then frames AFTER it is let go.
  enum { WAITING, JOINING, LOOKING, AFTER } phase = WAITING;
  uint64_t phaseFrame = 0;
  std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const char* outOfTime = nullptr;
  int drawsWithoutCamera = -1;
  int frontDraws = -1;
  int behindDraws = -1;
  float zFar = 0.0f;
  int drawsAfterRelease = -1;
  bool ok = true;
};

using CorvaneTest::RunLine;
using CorvaneTest::RunProgram;

bool OnFrame(uint64_t frame, void* user) {
  ViewRun& run = *static_cast<ViewRun*>(user);
  SceneManager* manager = SceneManager::Get();
  Renderer* renderer = Renderer::Get();
  if (!manager || !renderer || !renderer->GetCurrentRenderScene()) {
    run.ok = false;
    return false;
  }
  switch (run.phase) {
    case ViewRun::WAITING:
      // Until the game renderer's shadow maps are on the device its frames draw no scene.
      if (!CorvaneTest::SceneFramesDraw()) {
        if (std::chrono::steady_clock::now() < run.end) return true;
        run.outOfTime = "frames that draw the scene";
        return false;
      }
      run.camera = manager->Create<Camera>("eye");
      if (!run.camera) {
        run.ok = false;
        return false;
      }
      // Below the highest quality the game frame has no depth pre-pass: one Default pass a frame.
      RunLine("gConfig.GfxQuality = 3");
      run.camera->SetPos(Vector3(0, 0, -10));
      run.camera->SetZFar(250.0f);
      renderer->GetCurrentRenderScene()->AddRenderable(&run.front);
      renderer->GetCurrentRenderScene()->AddRenderable(&run.behind);
      run.phase = ViewRun::JOINING;
      return true;
    case ViewRun::JOINING:
      if (!run.camera->IsInScene()) {
        if (std::chrono::steady_clock::now() < run.end) return true;
        run.outOfTime = "the camera to join the scene";
        return false;
      }
      // The camera joined the scene; nothing was drawn without an active one.
      run.drawsWithoutCamera = run.front.m_iDraws + run.behind.m_iDraws;
      if (manager->GetCurrentScene()->GetActiveCamera()) run.ok = false;
      RunLine("gSceneManager.Camera = gSceneManager.eye");
      run.phase = ViewRun::LOOKING;
      run.phaseFrame = frame;
      return true;
    case ViewRun::LOOKING:
      // Four frames through the camera.
      if (frame < run.phaseFrame + 4) return true;
      if (manager->GetCurrentScene()->GetActiveCamera() != run.camera) run.ok = false;
      run.frontDraws = run.front.m_iDraws;
      run.behindDraws = run.behind.m_iDraws;
      run.zFar = run.front.m_fZFar;
      RunLine("gSceneManager.Camera = nil");
      run.phase = ViewRun::AFTER;
      run.phaseFrame = frame;
      return true;
    case ViewRun::AFTER:
      if (frame < run.phaseFrame + 2) return true;
      run.drawsAfterRelease = run.front.m_iDraws - run.frontDraws;
      renderer->GetCurrentRenderScene()->RemoveRenderable(&run.front);
      renderer->GetCurrentRenderScene()->RemoveRenderable(&run.behind);
      return false;
  }
  return false;
}

TEST(WyxRenderView, TheRendererDrawsForTheScenesActiveCamera) {
  ViewRun run;
  EXPECT_EQ(RunProgram(&OnFrame, &run), EXIT_CLEAN);
  ASSERT_EQ(run.outOfTime, nullptr) << "out of time waiting for " << run.outOfTime;
  ASSERT_TRUE(run.ok) << "the program's managers are missing or the script line did not activate the camera";
  EXPECT_EQ(run.drawsWithoutCamera, 0) << "no active camera, nothing drawn";
  // Once a frame (pass "Default") from the camera's first update on; the
  // renderer may draw one frame before the scene has updated the camera.
  EXPECT_GE(run.frontDraws, 3);
  EXPECT_LE(run.frontDraws, 4) << "drawn in one pass a frame only";
  EXPECT_EQ(run.behindDraws, 0) << "the box behind the camera is culled";
  EXPECT_FLOAT_EQ(run.zFar, 250.0f) << "the camera's far distance reaches the shader constants";
  // The device got the camera's view (the camera at z -10 looks along +z) and the drawable's world matrix.
  EXPECT_FLOAT_EQ(run.front.m_mDeviceView.m[3][2], 10.0f);
  EXPECT_FLOAT_EQ(run.front.m_mDeviceView.m[0][0], 1.0f);
  EXPECT_FLOAT_EQ(run.front.m_mDeviceWorld.m[3][2], 20.0f);
  EXPECT_EQ(run.drawsAfterRelease, 0) << "without the camera nothing is drawn again";
}

// The demo script "view" loads the lit demo scene and looks through its camera.
struct DemoRun {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  uint64_t activeFrame = 0;
  float zFar = 0.0f;
  bool timedOut = false;
};

bool OnDemoFrame(uint64_t frame, void* user) {
  DemoRun& run = *static_cast<DemoRun*>(user);
  if (frame == 1) RunLine("gScriptManager.Run('view')");
  SceneManager* manager = SceneManager::Get();
  Scene* scene = manager ? manager->GetCurrentScene() : nullptr;
  Entity* camera = scene ? scene->GetActiveCamera() : nullptr;
  if (camera && run.activeFrame == 0 && std::strcmp(camera->GetName().c_str(), "eye") == 0) run.activeFrame = frame;
  // Read once a frame has been drawn through the camera: until then the
  // constants may still be those of a device made anew, all zero.
  if (run.activeFrame && frame >= run.activeFrame + 2) {
    if (auto* renderer = dynamic_cast<DX9::RendererDX*>(Renderer::Get())) run.zFar = renderer->GetGlobalConstants()[1];
    if (run.zFar != 0.0f) return false;
  }
  if (std::chrono::steady_clock::now() - run.start > std::chrono::seconds(20)) {
    run.timedOut = true;
    return false;
  }
  return true;
}

TEST(WyxRenderView, TheViewDemoScriptLooksThroughTheDemoScenesCamera) {
  DemoRun run;
  EXPECT_EQ(RunProgram(&OnDemoFrame, &run), EXIT_CLEAN);
  EXPECT_FALSE(run.timedOut) << "the camera \"eye\" never became the active camera";
  EXPECT_GT(run.activeFrame, 1u);
  EXPECT_FLOAT_EQ(run.zFar, 200.0f) << "the demo camera's far distance reaches the shader constants";
}

}  // namespace

}  // namespace RenderViewTests
