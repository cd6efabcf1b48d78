/*
 * Chooses between the light manager's bounded and unbounded collection; the result stays in the
 * manager, not with the caller.
 */
#include "engine/render/RenderLights.h"

#include "engine/render/RenderScene.h"
#include "engine/resources/Light.h"

namespace Corvane {

bool CollectLightsFor(IRenderable* renderable) {
  LightManager* lights = LightManager::Get();
  if (!lights) return false;
  if (renderable)
    lights->CollectLights(renderable->GetBoundingCorners(), renderable->m_uLightMask);
  else
    lights->CollectLights();
  return true;
}

}  // namespace Corvane
