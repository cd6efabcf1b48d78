// The sun's shadow maps: one or two orthographic cameras fitted each frame to
// slices of the view frustum, looking along the scene's "SunLight". On a
// software rasteriser a map is cleared only every few drawings, each drawing
// into a nearer slice of the depth range (DepthSlices); the materials read it
// through GetShadowmapDepthRange.
#include <atomic>
#include <cstring>

#include "engine/foundation/Math.h"
#include "engine/foundation/Registration.h"
#include "engine/render/RenderScene.h"
#include "engine/render/RendererCaps.h"
#include "engine/resources/Camera.h"
#include "engine/resources/Scene.h"
#include "game/app/Config.h"
#include "game/app/RendererTalvor.h"

using namespace Corvane;

namespace {

constexpr float NEAR_PLANE = 1.0f;
constexpr float FAR_PLANE = 500.0f;
// Starting orthographic sizes of the near and the far camera.
constexpr float START_SIZES[2] = {64.0f, 256.0f};
// Slices in units in front of the camera: near split, far split, single slice.
constexpr float NEAR_SLICE_END = 32.0f;
constexpr float FAR_SLICE_START = 24.0f;
constexpr float FAR_SLICE_END = 96.0f;
constexpr float SINGLE_SLICE_END = 64.0f;

std::atomic<RendererTalvor::ShadowClears> s_eShadowClears{RendererTalvor::ShadowClears::Automatic};
uint64_t s_uShadowMapClears = 0;

}  // namespace

void RendererTalvor::SetShadowClears(ShadowClears mode) { s_eShadowClears.store(mode); }
uint64_t RendererTalvor::GetShadowMapClears() { return s_uShadowMapClears; }

void RendererTalvor::GetShadowmapDepthRange(uint32_t index, float& minZ, float& maxZ) {
  const DepthSlices* slices = index < 2 ? &m_aShadowSlices[index] : nullptr;
  minZ = slices ? slices->GetMinZ() : 0.0f;
  maxZ = slices ? slices->GetMaxZ() : 1.0f;
}

Vector3 RendererTalvor::LightDirection(const Quaternion& q) {
  return Vector3(2.0f * (q.x * q.z + q.w * q.y), 2.0f * (q.y * q.z - q.w * q.x), 1.0f - 2.0f * (q.x * q.x + q.y * q.y));
}

void RendererTalvor::CreateShadowCameras() {
  for (uint32_t i = 0; i < 2; ++i) {
    if (m_apShadowCameras[i]) continue;
    auto* camera = dynamic_cast<Camera*>(GetPluginByName(Camera::TYPE_NAME));
    if (!camera) continue;
    camera->SetFov(0.0f);
    camera->SetZNear(NEAR_PLANE);
    camera->SetZFar(FAR_PLANE);
    camera->SetOrthoSize(START_SIZES[i], START_SIZES[i]);
    camera->SetCentered(false);
    m_apShadowCameras[i] = camera;
  }
}

void RendererTalvor::DeleteShadowCameras() {
  Scene* scene = CurrentScene();
  for (Camera*& camera : m_apShadowCameras) {
    if (!camera) continue;
    // A scene never keeps a camera that is gone as its active one.
    if (scene && scene->GetActiveCamera() == camera) scene->SetActiveCamera(nullptr);
    camera->Delete();
    camera = nullptr;
  }
}

Camera* RendererTalvor::GetShadowmapCamera(uint32_t index) { return index < 2 ? m_apShadowCameras[index] : nullptr; }

void RendererTalvor::SetShadowmapCamera(uint32_t index) {
  Scene* scene = CurrentScene();
  Camera* camera = GetShadowmapCamera(index == 0 ? 0 : 1);
  if (scene && camera) scene->SetActiveCamera(camera);
}

void RendererTalvor::FitShadowCamera(Camera* eye, const Entity* light, Camera* shadow, float nearFraction,
                                     float farFraction) {
  if (!eye || !light || !shadow) return;
  // The frustum's corners in the eye's view space, from depth 0.01 to the far plane.
  const Matrix inverseProjection = MatrixInverse(eye->GetProjectionMatrix());
  const float square[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  const Matrix inverseView = MatrixInverse(eye->GetViewMatrix());
  Vector3 corners[8];
  Vector3 centre(0, 0, 0);
  for (int i = 0; i < 4; ++i) {
    const Vector3 n = Vector3TransformCoord(Vector3(square[i][0], square[i][1], 0.01f), inverseProjection);
    const Vector3 f = Vector3TransformCoord(Vector3(square[i][0], square[i][1], 1.0f), inverseProjection);
    corners[i] = Vector3TransformCoord(n + (f - n) * nearFraction, inverseView);
    corners[i + 4] = Vector3TransformCoord(n + (f - n) * farFraction, inverseView);
  }
  for (const Vector3& corner : corners) centre = centre + corner;
  centre = centre * 0.125f;

  const Quaternion rotation = light->GetRot();
  shadow->SetPos(centre - LightDirection(rotation) * SHADOW_CAMERA_DISTANCE);
  shadow->SetRot(rotation);
  shadow->SetOrthoSize(1.0f, 1.0f);
  shadow->SetCentered(false);
  shadow->Update();

  // The slice's extent across the light's view.
  const Matrix viewProjection = MatrixMultiply(shadow->GetViewMatrix(), shadow->GetProjectionMatrix());
  float minX = 1000.0f, minY = 1000.0f, maxX = -1000.0f, maxY = -1000.0f;
  for (const Vector3& corner : corners) {
    const Vector3 p = Vector3TransformCoord(corner, viewProjection);
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  shadow->SetOrthoSize((maxX - minX) * 0.5f, (maxY - minY) * 0.5f);
  shadow->SetCentered(true);
  shadow->Update();
}

bool RendererTalvor::ShadowMapsPending() {
  for (uint32_t i = 0; i < 3; ++i)
    if (RenderTexture* map = GetShadowMap(i); map && map->IsPending()) return true;
  return false;
}

bool RendererTalvor::RenderShadowmaps() {
  Config* config = Config::Get();
  if (!config || !config->m_bEnableShadowmaps) return true;
  const uint32_t model = m_pCaps ? m_pCaps->GetEffectiveShaderModel() : 0;
  if (model < 2) return true;
  RenderTexture* nearMap = GetShadowMap(0);
  RenderTexture* farMap = GetShadowMap(1);
  RenderTexture* colour = GetShadowMap(2);
  if (!nearMap || !farMap || !colour || !m_apShadowCameras[0] || !m_apShadowCameras[1]) return true;
  // A map is ready once it exists on the device; until then nothing is drawn
  // (the touch asks for the device forms).
  bool ready = true;
  for (RenderTexture* map : {nearMap, farMap, colour}) {
    map->Touch();
    ready = ready && map->IsCreated();
  }
  if (!ready) return !ShadowMapsPending();
  Scene* scene = CurrentScene();
  Entity* sun = scene ? scene->Find("SunLight") : nullptr;
  Entity* active = scene ? scene->GetActiveCamera() : nullptr;
  Camera* eye = ptr_cast<Camera>(active);
  if (!sun || !eye) return true;
  // A camera without depth has no slices.
  const float z = eye->GetZFar();
  if (!(z > 0.0f)) return true;

  const bool splits = config->m_bEnableShadowSplits && model >= 3;
  if (splits) {
    FitShadowCamera(eye, sun, m_apShadowCameras[0], 0.0f, NEAR_SLICE_END / z);
    FitShadowCamera(eye, sun, m_apShadowCameras[1], FAR_SLICE_START / z, FAR_SLICE_END / z);
  } else {
    FitShadowCamera(eye, sun, m_apShadowCameras[1], 0.0f, SINGLE_SLICE_END / z);
  }

  m_iMask = PASS_SHADOWMAP;
  SetColorWrite(0);
  SetRenderTarget(colour, 0, 0);
  const ShadowClears clears = s_eShadowClears.load(std::memory_order_relaxed);
  const bool sliced = clears == ShadowClears::Sliced ||
                      (clears == ShadowClears::Automatic && m_pCaps && !m_pCaps->HardwareRasterization);
  auto draw = [&](uint32_t index, RenderTexture* map) {
    scene->SetActiveCamera(m_apShadowCameras[index]);
    SetDepthTarget(map, 0);
    DepthSlices& slices = m_aShadowSlices[index];
    slices.SetCount(sliced ? SHADOW_SLICES : 1);
    if (slices.Begin(map->GetStorageSerial())) {
      ClearDepthStencil(true, false);
      ++s_uShadowMapClears;
    }
    SetDepthRange(slices.GetMinZ(), slices.GetMaxZ());
    if (m_pCurrentScene) m_pCurrentScene->Render();
  };
  if (splits) draw(0, nearMap);
  draw(1, farMap);
  SetDepthRange(0.0f, 1.0f);
  scene->SetActiveCamera(active);
  SetColorWrite(1);
  return true;
}
