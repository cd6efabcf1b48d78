// Helpers with which materials write lights, material colours and the fog
// colour into the renderer's fixed-function record when no shaders are in
// use, each raising the part's change flag only when a value really changes;
// and the look-ups of lights and shadow-map cameras the materials share.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/foundation/MathTypes.h"

namespace Corvane {

class Camera;
struct LightRecord;
struct RendererFixedFunction;

// slot 0 to 7; kind 0 directional, 1 point, 2 spot, 3 point fill; cone: cosine of the spot cone.
void SetFixedLight(uint32_t slot, int32_t kind, RendererFixedFunction& record, const Vector3& direction,
                   const Vector3& position, const Vector3& colour, float range, float cone);
// The first eight of count light records into slots 0 to 7 in order; the
// remaining slots are switched off.
void SetFixedLights(RendererFixedFunction& record, const LightRecord* const* records, size_t count);
// specular: colour in xyz, power in w.
void SetFixedMaterial(RendererFixedFunction& record, const Vector3& ambient, const Vector4& diffuse,
                      const Vector4& specular);
void SetFixedFogColor(RendererFixedFunction& record, const Vector3& colour);

// True when any of the four 32-bit words differ (compared as bits).
bool Vector4Differs(const Vector4& a, const Vector4& b);

// Light i of the light manager's current list; null past its end or without a manager.
LightRecord* GetLight(uint32_t i);
// One of the game renderer's two shadow-map cameras (the second when second is set), or null.
Camera* GetShadowmapCamera(bool second);

}  // namespace Corvane
