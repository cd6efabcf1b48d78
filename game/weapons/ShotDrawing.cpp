// The shoot manager's drawing: bullets, trails, beams and shells with the
// immediate renderer, one batch per run of slots sharing a material, and the
// ring of decal indices.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Noise.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/Material.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/Renderer.h"
#include "engine/resources/PlayClock.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/weapons/ShootManager.h"
#include "game/weapons/Weapon.h"
#include "game/weapons/WeaponInstance.h"

using namespace Corvane;

namespace {

// Returns null for serial 0, for an id that finds no Material and for a deleted one, so callers
// need only one null test before drawing. Records keep the serial rather than a pointer, so the
// lookup is made anew for each batch.
Material* MaterialById(int32_t serial) {
  MaterialManager* materials = MaterialManager::Get();
  if (!materials || serial == 0) return nullptr;
  Material* material = dynamic_cast<Material*>(materials->FindById(serial));
  return material && !material->IsDeleted() ? material : nullptr;
}

Resource* MasterOfSlot(ResourceInstance* slot) {
  Resource* master = slot ? slot->GetMaster() : nullptr;
  return master && !master->IsDeleted() ? master : nullptr;
}

// The weapon test matters as much as the time and material tests: DrawBullets reads the wedge's
// size from pWeapon without checking it again.
bool BulletDrawable(const BulletRecord& bullet) {
  return bullet.fTimeLeft >= 0.0f && bullet.pWeapon && bullet.iMaterialId != 0;
}

bool TrailDrawable(const TrailRecord& trail) { return trail.fTimeLeft >= 0.0f && trail.iMaterialId != 0; }

// Unlike bullets and trails, a beam carries no material id. Its material comes from its weapon
// through BeamMaterial, which can still answer null after this test passes.
bool BeamDrawable(const BeamRecord& beam) { return beam.fTimeLeft >= 0.0f && beam.pWeapon; }

// The texture coordinate is set first because it applies to the vertex added next. The colour is
// left as the caller last set it.
void Emit(ImmediateRenderer* immediate, const Vector3& p, float u, float v) {
  immediate->SetTexCoord(u, v);
  immediate->AddVertex(p);
}

}  // namespace

// Either step may find no renderer yet. The decal buffer is then made on the first FillDecalIB
// that finds one, as that function calls EnsureDecalIB itself.
void ShootManager::onAllPluginsInit() {
  PluginNode::onAllPluginsInit();
  JoinRenderScene();
  EnsureDecalIB();
}

void ShootManager::onPreUninit() {
  LeaveRenderScene();
  if (m_pDecalIB) m_pDecalIB->Delete();
  m_pDecalIB = nullptr;
  m_iDecalPosition = 0;
  // A new lap number makes BindDecalLap refuse laps that callers still remember from the deleted
  // buffer.
  ++m_uDecalLap;
  PluginNode::onPreUninit();
}

void ShootManager::JoinRenderScene() {
  m_uRenderMask = RENDER_MASK;
  if (m_pRenderScene) return;
  Renderer* renderer = Renderer::Get();
  if (RenderScene* scene = renderer ? renderer->GetDefaultRenderScene() : nullptr) scene->AddRenderable(this);
}

void ShootManager::LeaveRenderScene() {
  if (m_pRenderScene) m_pRenderScene->RemoveRenderable(this);
}

// The batches build their vertices straight from the positions in the records, which are already
// in world space, so there is nothing to transform and the buffer argument goes unused.
const Matrix& ShootManager::GetWorldMatrix(Matrix&) {
  static const Matrix identity{};
  return identity;
}

const Vector3* ShootManager::GetBoundingCorners() {
  // Bit 0 of a corner's index picks the sign of x, bit 1 that of y and bit 2 that of z: corner 5
  // is (10000, -10000, 10000).
  static const Vector3 corners[8] = {
      {-10000, -10000, -10000}, {10000, -10000, -10000}, {-10000, 10000, -10000}, {10000, 10000, -10000},
      {-10000, -10000, 10000},  {10000, -10000, 10000},  {-10000, 10000, 10000},  {10000, 10000, 10000}};
  return corners;
}

// ---------------------------------------------------------------------------
// Decal indices

bool ShootManager::EnsureDecalIB() {
  // An existing buffer keeps its position and lap, so this can be called before each fill. A new
  // one starts at position 0, which makes the first fill discard rather than append.
  if (m_pDecalIB) return true;
  Renderer* renderer = Renderer::Get();
  if (!renderer) return false;
  m_pDecalIB = renderer->CreateIndexBuffer(DECAL_INDEX_COUNT, RenderBuffer::CF_DYNAMIC, nullptr);
  m_iDecalPosition = 0;
  ++m_uDecalLap;
  return m_pDecalIB != nullptr;
}

// The manager takes ownership: the buffer is deleted by the next call here or by onPreUninit.
// After a null, the next FillDecalIB creates a regular ring.
void ShootManager::SetDecalIndexBufferForTest(RenderBuffer* buffer) {
  if (m_pDecalIB) m_pDecalIB->Delete();
  m_pDecalIB = buffer;
  m_iDecalPosition = 0;
  ++m_uDecalLap;
}

bool ShootManager::BindDecalLap(uint32_t lap) {
  if (!m_pDecalIB || lap != m_uDecalLap) return false;
  if (Renderer* renderer = Renderer::Get()) renderer->SetIndexBuffer(m_pDecalIB);
  return true;
}

// A caller that wants to draw the same indices again should read GetDecalLap after this call, not
// before, because the fill itself may start a new lap.
int32_t ShootManager::FillDecalIB(uint32_t count, const uint16_t* indices) {
  if (count > DECAL_INDEX_COUNT) {
    CV_LOG(LOG_ERROR, "ShootManager::FillDecalIB(110)->ERROR: %s", "%s", "count > Index buffer size");
    return -1;
  }
  if (count == 0 || !indices || !EnsureDecalIB()) return -1;
  int32_t position = m_iDecalPosition;
  // A run of indices is never split across the end. With 16384 entries, 500 indices at position
  // 15884 just fit, while at 16000 they would end at 16500 and so go to the front instead.
  if (static_cast<uint32_t>(position) + count > DECAL_INDEX_COUNT) position = 0;
  // Discarding the buffer from its front loses every earlier lap's indices.
  if (position == 0) ++m_uDecalLap;
  // Within a lap the position only moves forward, so appending can promise not to touch entries
  // that earlier draws may still be reading. At the front that promise would not hold, hence the
  // discard.
  const uint32_t flags = RenderBuffer::MF_WRITE | (position == 0 ? RenderBuffer::MF_DISCARD : RenderBuffer::MF_NO_OVERWRITE);
  // The range is given as its first entry and the entry past its last, not as a start and a
  // length.
  void* target = m_pDecalIB->Map(static_cast<uint32_t>(position), static_cast<uint32_t>(position) + count, flags);
  if (!target) {
    CV_LOG(LOG_ERROR, "ShootManager::FillDecalIB(120)->ERROR: %s", "%s", "the decal index buffer could not be mapped");
    return -1;
  }
  std::memcpy(target, indices, size_t(count) * sizeof(uint16_t));
  m_pDecalIB->Unmap();
  // The position moves only after a successful copy, so a failed map leaves it where it was. It
  // may come to rest exactly at the end of the ring, and the next fill then wraps.
  m_iDecalPosition = position + static_cast<int32_t>(count);
  if (Renderer* renderer = Renderer::Get()) renderer->SetIndexBuffer(m_pDecalIB);
  return position;
}

// ---------------------------------------------------------------------------
// Render

void ShootManager::RenderBatch(Material* material, int32_t phase, uint32_t first) {
  Resource::Touch(material);
  // The phase must be set before the material renders: DrawSubset is handed only a slot number,
  // and the phase tells it which pool that slot belongs to.
  m_iDrawPhase = phase;
  material->Render(nullptr, this, first);
}

void ShootManager::Render() {
  Renderer* renderer = Renderer::Get();
  if (!renderer) return;
  renderer->SetForceCullMode(0);

  // Bullets, then trails: a batch starts wherever the material changes.
  int32_t current = -1;
  // A batch starts at the first drawable slot of a run and DrawBullets walks on from there, so
  // this loop only has to find the starts. With materials 7, 7, free, 9, 7 in slots 0 to 4,
  // batches start at slots 0, 3 and 4.
  for (uint32_t i = 0; i < BULLET_COUNT; ++i) {
    if (!m_aBulletInUse[i]) continue;
    const BulletRecord& bullet = m_aBullets[i];
    if (bullet.iMaterialId == current) continue;
    if (!BulletDrawable(bullet)) {
      // DrawBullets stops at a slot with another material even if that slot is not drawable.
      // Forgetting the current material lets the next bullet start a batch of its own; otherwise,
      // in 7, 0, 7, the last one would not be drawn.
      current = -1;
      continue;
    }
    if (Material* material = MaterialById(bullet.iMaterialId)) RenderBatch(material, DRAW_BULLETS, i);
    // Remembered even when the lookup gave null, so a run of bullets whose material is gone costs
    // one lookup instead of one per bullet.
    current = bullet.iMaterialId;
  }
  current = -1;
  for (uint32_t i = 0; i < TRAIL_COUNT; ++i) {
    if (!m_aTrailInUse[i]) continue;
    const TrailRecord& trail = m_aTrails[i];
    if (trail.iMaterialId == current) continue;
    if (!TrailDrawable(trail)) {
      current = -1;
      continue;
    }
    if (Material* material = MaterialById(trail.iMaterialId)) RenderBatch(material, DRAW_TRAILS, i);
    current = trail.iMaterialId;
  }
  Resource* currentBeam = nullptr;
  for (uint32_t i = 0; i < BEAM_COUNT; ++i) {
    if (!m_aBeamInUse[i]) continue;
    const BeamRecord& beam = m_aBeams[i];
    if (!BeamDrawable(beam)) {
      currentBeam = nullptr;
      continue;
    }
    Resource* master = BeamMaterial(beam);
    if (master == currentBeam) continue;
    if (Material* material = dynamic_cast<Material*>(master)) RenderBatch(material, DRAW_BEAMS, i);
    currentBeam = master;
  }
  // Most frames have no shells: the in-use flags are skipped eight at a time.
  static_assert(SHELL_COUNT % 8 == 0, "whole words of flags");
  bool anyShell = false;
  for (uint32_t i = 0; i < SHELL_COUNT && !anyShell; i += 8) {
    uint64_t flags;
    std::memcpy(&flags, m_aShellInUse + i, sizeof(flags));
    for (uint32_t k = i; flags != 0 && k < i + 8 && !anyShell; ++k)
      anyShell = m_aShellInUse[k] && m_aShells[k].fLife >= 0.0f;
  }
  if (anyShell) {
    MaterialManager* materials = MaterialManager::Get();
    Material* shells = materials ? dynamic_cast<Material*>(materials->Find("FX/Weapons/BulletCase")) : nullptr;
    // All casings share one material, so they make a single batch and DrawShells goes through the
    // whole pool, whatever slot it is given.
    if (shells) RenderBatch(shells, DRAW_SHELLS, 0);
  }
  // From here on a call to DrawSubset draws nothing. The laser sights do not need a phase, since
  // they apply their material and emit their vertices directly.
  m_iDrawPhase = DRAW_NONE;
  DrawLaserSights();
  renderer->SetForceCullMode(-1);
  renderer->SetCullMode(0);
}

void ShootManager::AddSceneReads(uint32_t passMask, ScreenRegion& region) {
  if (!(m_uRenderMask & passMask)) return;
  // The shots have no bounding box of their own: one drawn with a material
  // that reads what the region collects may read it anywhere.
  bool any = false;
  for (uint32_t i = 0; i < BULLET_COUNT && !any; ++i)
    any = m_aBulletInUse[i] && region.ReadBy(MaterialById(m_aBullets[i].iMaterialId));
  for (uint32_t i = 0; i < TRAIL_COUNT && !any; ++i)
    any = m_aTrailInUse[i] && region.ReadBy(MaterialById(m_aTrails[i].iMaterialId));
  for (uint32_t i = 0; i < BEAM_COUNT && !any; ++i) any = m_aBeamInUse[i] && region.ReadBy(BeamMaterial(m_aBeams[i]));
  // The casing and laser materials are asked about whether or not a casing or sight is showing.
  // This can only make the region larger than needed, never too small.
  if (MaterialManager* materials = MaterialManager::Get(); !any && materials)
    any = region.ReadBy(materials->Find("FX/Weapons/BulletCase")) ||
          region.ReadBy(materials->Find("FX/Weapons/Laser"));
  if (any) region.SetWhole();
}

void ShootManager::DrawSubset(uint32_t first) {
  switch (m_iDrawPhase) {
    case DRAW_BULLETS: DrawBullets(first); break;
    case DRAW_BEAMS: DrawBeams(first); break;
    case DRAW_TRAILS: DrawTrails(first); break;
    case DRAW_SHELLS: DrawShells(first); break;
    default: break;
  }
}

Resource* ShootManager::BeamMaterial(const BeamRecord& beam) {
  return beam.pWeapon ? MasterOfSlot(beam.pWeapon->GetBeamMaterial()) : nullptr;
}

// ---------------------------------------------------------------------------
// The batches

void ShootManager::DrawBullets(uint32_t first) {
  ImmediateRenderer* immediate = ImmediateRenderer::Get();
  if (!immediate || first >= BULLET_COUNT) return;
  // The first slot decides the batch's material. Free slots inside the run are stepped over, and
  // the first used slot with another material ends it.
  const int32_t material = m_aBullets[first].iMaterialId;
  immediate->Begin(3);
  immediate->SetColor(1.0f, 1.0f, 1.0f, 1.0f);
  for (uint32_t i = first; i < BULLET_COUNT; ++i) {
    if (!m_aBulletInUse[i]) continue;
    const BulletRecord& bullet = m_aBullets[i];
    if (bullet.iMaterialId != material) break;
    // A bullet that has struck something is no longer drawn, even while its slot is still in use.
    if (!BulletDrawable(bullet) || bullet.iHits != 0) continue;
    // The direction is normalised within the wedge's two lengths.
    const Vector3& d = bullet.vDirection;
    float length = std::sqrt(Vector3LengthSq(d));
    if (length == 0.0f) length = 1.0f;
    const Vector2& size = bullet.pWeapon->GetBulletSize();
    // Dividing by the length here spares a separate normalisation. For direction (0, 0, 2) and
    // size (0.1, 1.5), side is (0.1, 0, 0) and the base lies 1.5 ahead of the position, where the
    // wedge has its point. A zero direction uses length 1 and collapses to a point.
    const Vector3 side = Vector3(d.z, 0.0f, -d.x) * (size.x / length);
    const Vector3 base = bullet.vPosition + d * (size.y / length);
    Emit(immediate, base - side, 0.0f, 0.0f);
    Emit(immediate, base + side, 1.0f, 0.0f);
    Emit(immediate, bullet.vPosition, 0.5f, 1.0f);
  }
  immediate->End();
}

void ShootManager::DrawTrails(uint32_t first) {
  ImmediateRenderer* immediate = ImmediateRenderer::Get();
  if (!immediate || first >= TRAIL_COUNT) return;
  const int32_t material = m_aTrails[first].iMaterialId;
  immediate->Begin(3);
  float colourAlpha = -1.0f;  // no colour set yet in this batch
  for (uint32_t i = first; i < TRAIL_COUNT; ++i) {
    if (!m_aTrailInUse[i]) continue;
    const TrailRecord& trail = m_aTrails[i];
    if (trail.iMaterialId != material) break;
    if (!TrailDrawable(trail)) continue;
    // The share of life left: 0.5 s of 2 s gives 0.25. A trail without a lifetime is drawn at full
    // strength, which also avoids dividing by zero.
    const float alpha = trail.fLifetime > 0.0f ? trail.fTimeLeft / trail.fLifetime : 1.0f;
    // Trails fired together fade together: their colour is packed once.
    if (alpha != colourAlpha) immediate->SetColor(1.0f, 1.0f, 1.0f, alpha), colourAlpha = alpha;
    const Vector3 d = trail.vHead - trail.vTail;
    float length = std::sqrt(Vector3LengthSq(d));
    if (length == 0.0f) length = 1.0f;
    // The side vector lies flat in the xz plane and is applied both ways, so a level trail is
    // twice fWidth across.
    const Vector3 side = Vector3(d.z, 0.0f, -d.x) * (trail.fWidth / length);
    Emit(immediate, trail.vTail - side, 0.0f, 0.0f);
    Emit(immediate, trail.vTail + side, 1.0f, 0.0f);
    Emit(immediate, trail.vHead - side, 0.0f, 1.0f);
    Emit(immediate, trail.vTail + side, 1.0f, 0.0f);
    Emit(immediate, trail.vHead - side, 0.0f, 1.0f);
    Emit(immediate, trail.vHead + side, 1.0f, 1.0f);
  }
  immediate->End();
}

void ShootManager::DrawShells(uint32_t) {
  ImmediateRenderer* immediate = ImmediateRenderer::Get();
  if (!immediate) return;
  immediate->Begin(3);
  immediate->SetColor(1.0f, 1.0f, 1.0f, 1.0f);
  for (uint32_t i = 0; i < SHELL_COUNT; ++i) {
    const ShellRecord& shell = m_aShells[i];
    // Kind 0 has no picture: the column computed below would start at -0.125.
    if (!m_aShellInUse[i] || shell.fLife <= 0.0f || shell.uKind == 0) continue;
    // Casings spin with their vertical speed.
    const float angle = shell.fYaw + 0.01f * shell.vVelocity.y;
    // a points along the casing and b across it, both 0.2 long and at right angles. The triangle
    // has its back edge at -a and its tip at +a.
    const Vector3 a = Vector3(std::sin(angle), 0.0f, std::cos(angle)) * 0.2f;
    const Vector3 b = Vector3(std::cos(angle), 0.0f, -std::sin(angle)) * 0.2f;
    // Each kind has an eighth of the texture's width, counted from kind 1: kind 3 spans 0.25 to
    // 0.375 and kind 8 ends at 1.
    const float u0 = static_cast<float>(shell.uKind - 1) * 0.125f;
    Emit(immediate, shell.vPosition - a - b, u0, 0.0f);
    Emit(immediate, shell.vPosition - a + b, u0, 1.0f);
    Emit(immediate, shell.vPosition + a, u0 + 0.125f, 0.5f);
  }
  immediate->End();
}

void ShootManager::DrawBeams(uint32_t first) {
  ImmediateRenderer* immediate = ImmediateRenderer::Get();
  if (!immediate || first >= BEAM_COUNT) return;
  Resource* material = BeamMaterial(m_aBeams[first]);
  if (!material) return;
  IPlayClock* clock = GetPlayClock();
  // Wrapping the time at 100 seconds keeps the noise and scroll offsets computed from it bounded.
  const float t = std::fmod(static_cast<float>(clock ? clock->GetPlayMicroseconds() * 1e-6 : 0.0), 100.0f);
  immediate->Begin(4);
  float colourAlpha = -1.0f;  // no colour set yet in this batch
  for (uint32_t i = first; i < BEAM_COUNT; ++i) {
    if (!m_aBeamInUse[i]) continue;
    const BeamRecord& beam = m_aBeams[i];
    if (!BeamDrawable(beam)) continue;
    if (BeamMaterial(beam) != material) break;
    const Weapon* weapon = beam.pWeapon;
    const Vector3 origin = beam.GetOrigin();
    const float length = Vector3Length(beam.vEnd - origin);
    // A length that is not finite must not get further: the strip loop below ends on a comparison
    // with it that would never become true. Very short beams are dropped before the division by
    // length.
    if (!std::isfinite(length) || length < 0.1f) continue;
    Vector3 d = (beam.vEnd - origin) * (1.0f / length);
    const Vector3 side(d.z, 0.0f, -d.x);

    // Fades: in over BeamBlendTimes.x (not a held beam), out over BeamBlendTimes.y.
    const Vector2& blend = weapon->GetBeamBlendTimes();
    const float age = weapon->GetBeamDuration() - beam.fTimeLeft;
    float alpha = 1.0f;
    // A held beam has about 100000 s left, so its age is hugely negative; without the limit of 10
    // it would count as fading in and be clamped to invisible. For a duration of 1 s and blend
    // times (0.2, 0.5), alpha is 0.5 both with 0.9 s left (age 0.1) and with 0.25 s left.
    if (beam.fTimeLeft < 10.0f && blend.x > age)
      alpha = age / blend.x;
    else if (blend.y > beam.fTimeLeft)
      alpha = beam.fTimeLeft / blend.y;
    alpha = std::clamp(alpha, 0.0f, 1.0f);
    if (alpha != colourAlpha) immediate->SetColor(alpha, alpha, alpha, alpha), colourAlpha = alpha;

    // A length of 12 in 8 steps gives 1.5 per step and nine vertex pairs. A step count below 1
    // counts as 1, and the floor of 0.1 bounds the number of pairs however many steps the weapon
    // asks for.
    const float step = std::max(length / static_cast<float>(std::max(weapon->GetBeamSteps(), 1)), 0.1f);
    const Vector4& noise = weapon->GetBeamNoise();
    const Vector2& width = weapon->GetBeamWidth();
    const Vector2& follow = weapon->GetBeamFollowSource();
    const float j = noise.w * t;
    const float parabola = weapon->GetBeamParabola(), tiling = weapon->GetBeamTiling();
    // Every noise sample of a beam lies on the row of its start phase.
    const FractalNoise2DRow noiseRow(beam.fStartPhase, 1.0f);
    const float uv1[2] = {t * weapon->GetBeamAnimSpeed(), 0.0f};
    immediate->SetTexCoordN(1, uv1);
    for (uint32_t n = 0;; ++n) {
      const float s = static_cast<float>(n) * step;
      // The slack of 0.1 keeps the last pair when rounding puts it slightly past the end.
      if (s > length + 0.1f) break;
      const float f = s / length;
      const float w = width.x + (width.y - width.x) * f;
      // The bow is zero at both ends and highest in the middle, at half the parabola value: 4
      // lifts the centre by 2.
      const float bow = 2.0f * parabola * f * (1.0f - f);
      // A quadratic blend from noise.x at the source to noise.z at the end, with noise.y pulling
      // the middle: (0, 2, 0) gives 1 halfway and nothing at either end.
      const float amplitude =
          noise.x * (1.0f - f) * (1.0f - f) + 2.0f * noise.y * f * (1.0f - f) + noise.z * f * f;
      // No noise where its amplitude is nothing (the ends of most beams).
      Vector3 offset(0.0f, bow, 0.0f);
      if (amplitude != 0.0f) {
        // The three axes read the same noise row at points that move at slightly different speeds,
        // so their offsets drift apart as the time grows.
        const float at[3] = {f + j, f + 1.01f * j, f + 1.02f * j};
        float n[3];
        noiseRow.Sample(at, n, 3);
        offset = Vector3(n[0] * amplitude, n[1] * amplitude + bow, n[2] * amplitude);
      }
      if (follow.y > 0.0f) {
        // The pull of the follow point is strongest at the source and gone at the far end: with
        // follow.y at 1, k runs from 1 down to 0. Only the direction is aimed anew for each pair;
        // side stays that of the straight beam.
        const float k = std::clamp(follow.y * (1.0f - f), 0.0f, 1.0f);
        d = Vector3Normalized(beam.GetFollowPoint(k) - origin);
      }
      const Vector3 centre = origin + d * s;
      // The texture repeats tiling times over the whole beam, whatever its length.
      Emit(immediate, centre - side * w + offset, 0.0f, f * tiling);
      Emit(immediate, centre + side * w + offset, 1.0f, f * tiling);
    }
    // The next beam joins this one's strip through degenerate triangles.
    immediate->EmitVertexAndRepeatNext();
  }
  immediate->End();
}

float ShootManager::LaserSightScale(Character* character) {
  Game* game = Game::Get();
  if (!game || !character || character->IsDead()) return 0.0f;
  auto* weapon = dynamic_cast<WeaponInstance*>(character->GetWeapon());
  if (!weapon || !weapon->GetWeaponModel()) return 0.0f;
  // A faded weapon (an ultra's, a cloaked holder's) shows no sight.
  if (WeaponInstance::ModelAlpha(weapon->GetWeaponModel()) < 0.5f) return 0.0f;
  // The local player's id is its character's network id, not a slot.
  return character->GetNetworkID() == game->GetLocalPlayerId() ? 2.0f : 1.0f;
}

void ShootManager::DrawLaserSights() {
  Game* game = Game::Get();
  MaterialManager* materials = MaterialManager::Get();
  ImmediateRenderer* immediate = ImmediateRenderer::Get();
  Material* laser = materials ? dynamic_cast<Material*>(materials->Find("FX/Weapons/Laser")) : nullptr;
  if (!game || !immediate || !laser) return;
  Resource::Touch(laser);
  if (!laser->IsLoaded() || !laser->Apply(nullptr)) return;
  // The creature-type colours of the four player characters.
  static const Vector4 colours[4] = {{1, 0, 0, 1}, {0, 0, 1, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}};
  immediate->Begin(3);
  for (int32_t i = 0; i < Game::SLOT_COUNT; ++i) {
    auto* character = dynamic_cast<Character*>(game->GetSlot(i).GetCharacter());
    const float scale = LaserSightScale(character);
    // A positive scale also proves that the character and its weapon instance exist, which is why
    // both are used below without a null test.
    if (scale <= 0.0f) continue;
    auto* weapon = dynamic_cast<WeaponInstance*>(character->GetWeapon());
    const Vector3 forward = Vector3Normalized(weapon->GetForward());
    // Normalised again after y is dropped, so tilting the weapon does not thin the sight. At scale
    // 2 it reaches 0.1 to either side and 4 forward, at scale 1 half of both.
    const Vector3 side = Vector3Normalized(Vector3(forward.z, 0.0f, -forward.x)) * (0.05f * scale);
    const Vector3 from = weapon->GetMuzzle(), to = from + forward * (2.0f * scale);
    // The mask keeps the index within the four colours, so a creature type of 5 takes colour 1.
    immediate->SetColorFromVector(colours[character->GetCreatureTypeValue() & 3]);
    Emit(immediate, from - side, 0.0f, 0.0f);
    Emit(immediate, from + side, 1.0f, 0.0f);
    Emit(immediate, to - side, 0.0f, 1.0f);
    Emit(immediate, from + side, 1.0f, 0.0f);
    Emit(immediate, to - side, 0.0f, 1.0f);
    Emit(immediate, to + side, 1.0f, 1.0f);
  }
  immediate->End();
}
