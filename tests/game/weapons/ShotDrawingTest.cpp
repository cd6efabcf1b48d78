// The shoot manager's drawing without a device: the decal index ring (fill,
// wrap with a discarding map, refused counts), and what the batches of
// bullets, trails, beams and shells leave in the immediate renderer's ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "WeaponsFixture.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Noise.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/RenderBuffer.h"
#include "engine/resources/PlayClock.h"

using namespace Corvane;
using namespace WeaponsTest;

namespace {

// Checks what the shoot manager writes to its buffers by reading them back on the CPU. The drawing
// fixture gives the immediate renderer a ring of its own; a test adds shots through the manager,
// overwrites fields of their records, draws one batch from a chosen slot and reads the new
// vertices out of the ring. No update runs in between, so positions and time left are exactly what
// the test set. The decal tests hand the manager an index buffer that notes each map and can be
// made to fail.
class RecordingIndexBuffer : public RenderBuffer {
 public:
  // The buffer holds exactly one decal ring, so the wrap and refusal limits in the tests are the
  // manager's own count. The fail flag can also be flipped later, which lets a test fill the ring
  // before a map fails.
  explicit RecordingIndexBuffer(bool failMaps = false)
      : RenderBuffer(CF_DYNAMIC, nullptr, ShootManager::DECAL_INDEX_COUNT), m_bFail(failMaps) {}
  void* Map(uint32_t first, uint32_t last, uint32_t flags) override {
    // The call is noted before the failure is decided, so a refused map shows up in the list too.
    m_aMaps.push_back({first, last, flags});
    return m_bFail ? nullptr : RenderBuffer::Map(first, last, flags);
  }
  // The range is half open: 3 indices written at position 6 give first 6 and last 9.
  struct MapCall {
    uint32_t first, last, flags;
  };
  std::vector<MapCall> m_aMaps;
  bool m_bFail;
  // Reads the contents without going through Map, so looking at the result adds no entry to the
  // list.
  const uint16_t* Indices() const { return reinterpret_cast<const uint16_t*>(GetData()); }
};

class ShotDrawing : public WeaponTree {
 protected:
  // The base tree comes up first and goes down last, so the renderer lives wholly within it.
  void SetUp() override {
    WeaponTree::SetUp();
    m_pImmediate = new ImmediateRenderer();
    m_pImmediate->Init();
    m_pImmediate->onAllPluginsInit();
    // Swapped in after the renderer's own init. The pointer is kept because LastBatch reads the
    // vertices straight from this buffer.
    m_pRing = new RenderBuffer(RenderBuffer::CF_DYNAMIC, ImmediateRenderer::RING_VERTICES, 4, nullptr);
    m_pImmediate->SetRingBufferForTest(m_pRing);
  }
  void TearDown() override {
    m_pImmediate->onPreUninit();
    m_pImmediate->Delete();
    WeaponTree::TearDown();
  }
  // The vertices the last batch wrote into the ring.
  std::vector<ImmediateRenderer::Vertex> LastBatch() const {
    const auto* ring = reinterpret_cast<const ImmediateRenderer::Vertex*>(m_pRing->GetData());
    // The ring position is one past the last vertex written, so a batch of 3 that leaves it at 9
    // is copied from 6 to 9. This needs a batch that lies in one piece and that was the last thing
    // drawn.
    const uint32_t end = m_pImmediate->GetRingPosition(), count = m_pImmediate->GetVertexCount();
    return std::vector<ImmediateRenderer::Vertex>(ring + end - count, ring + end);
  }
  // Measures a batch by how far it moves the ring position. The subtraction is unsigned, so it
  // holds only while the batch does not send the ring back to its front; the few vertices drawn by
  // a test stay far from that.
  uint32_t DrawnVertices(int32_t phase, uint32_t first) {
    const uint32_t before = m_pImmediate->GetRingPosition();
    m_pShots->DrawBatchForTest(phase, first);
    return m_pImmediate->GetRingPosition() - before;
  }
  // A speed of 10 over a range of 100 gives rounds a life of 10 s. Shell kind 0 is the one that is
  // not drawn.
  Weapon* Gun() {
    Weapon* weapon = MakeWeapon("tracer");
    Set(weapon, "BulletSpeed", Variant(10.0f));
    Set(weapon, "Range", Variant(100.0f));
    Set(weapon, "Shell", Variant::Enum(0));
    return weapon;
  }
  // Alpha is the top byte of the packed colour: 0x7F000000 gives 127.
  static uint32_t Alpha(uint32_t colour) { return colour >> 24; }

  ImmediateRenderer* m_pImmediate = nullptr;
  RenderBuffer* m_pRing = nullptr;
};

// A fill is appended while start + count stays within 16384, otherwise it goes to the front: 16380
// + 4 = 16384 still fits, 16380 + 6 = 16386 does not. Each row runs on a fresh buffer, so no row
// depends on the one before.
TEST_F(ShotDrawing, DecalIndexRingTable) {
  constexpr uint32_t W = RenderBuffer::MF_WRITE, D = RenderBuffer::MF_DISCARD, N = RenderBuffer::MF_NO_OVERWRITE;
  struct Case {
    const char* name;
    int32_t start;  // ring position before the call (reached with filler calls)
    uint32_t count;
    // Where the first index landed in the ring, or -1 when nothing was written.
    int32_t result;
    bool mapped;
    // Compared only when a map is expected.
    uint32_t flags;
    int32_t position;  // after the call
  };
  const Case cases[] = {
      {"the first call discards", 0, 6, 0, true, W | D, 6},
      {"the next is appended without overwriting", 6, 3, 6, true, W | N, 9},
      {"one that passes the end starts again at 0 and discards", 16380, 6, 0, true, W | D, 6},
      {"one that ends on the end fits", 16380, 4, 16380, true, W | N, 16384},
      {"the whole ring at once", 100, 16384, 0, true, W | D, 16384},
      {"16385 is refused and the ring stays", 100, 16385, -1, false, 0, 100},
      {"nothing to write", 100, 0, -1, false, 0, 100},
  };
  // One index more than the ring holds, so the refused row still passes an array as long as its
  // count.
  std::vector<uint16_t> indices(16385);
  // The product passes 65535 and is cut to 16 bits, but since 7 is odd the 16385 values still
  // differ from each other. An index copied from the wrong place therefore cannot match by chance.
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint16_t>(i * 7 + 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* buffer = new RecordingIndexBuffer();
    m_pShots->SetDecalIndexBufferForTest(buffer);
    // The filler is the first fill of a new buffer, so it must land at 0 and leaves the position
    // at its count. Rows that start at 0 skip it, because a fill of 0 indices returns -1.
    if (c.start > 0) { ASSERT_EQ(m_pShots->FillDecalIB(static_cast<uint32_t>(c.start), indices.data()), 0); }
    // Drops the filler's map, so entry 0 below belongs to the call under test.
    buffer->m_aMaps.clear();
    Corvane::Test::ScopedLogCapture log;
    // Taken after the filler, which starts a lap itself; only the tested call may change it from
    // here.
    const uint32_t lap = m_pShots->GetDecalLap();
    EXPECT_EQ(m_pShots->FillDecalIB(c.count, indices.data()), c.result);
    EXPECT_EQ(m_pShots->GetDecalIndexPosition(), c.position);
    // Indices written before stay usable until the ring starts again from its front.
    EXPECT_EQ(m_pShots->GetDecalLap() != lap, c.result == 0);
    // An append or a refusal leaves the old lap bindable; a result of 0 means its indices may have
    // been overwritten, so binding it must fail.
    EXPECT_EQ(m_pShots->BindDecalLap(lap), c.result != 0);
    ASSERT_EQ(buffer->m_aMaps.size(), c.mapped ? 1u : 0u);
    if (c.mapped) {
      EXPECT_EQ(buffer->m_aMaps[0].first, uint32_t(c.result));
      EXPECT_EQ(buffer->m_aMaps[0].last, uint32_t(c.result) + c.count);
      EXPECT_EQ(buffer->m_aMaps[0].flags, c.flags);
      EXPECT_EQ(buffer->Indices()[c.result], indices[0]);
      EXPECT_EQ(buffer->Indices()[c.result + c.count - 1], indices[c.count - 1]) << "every index was copied";
    }
    // Only a count that is too large is reported. A count of 0 also returns -1, but without this
    // message.
    EXPECT_EQ(log.Contains("ShootManager::FillDecalIB(110)->ERROR: count > Index buffer size"), c.count > 16384);
  }
  // The manager deletes the buffer it holds when it is given another; a new buffer holds no earlier lap.
  const uint32_t lap = m_pShots->GetDecalLap();
  m_pShots->SetDecalIndexBufferForTest(nullptr);
  EXPECT_FALSE(m_pShots->BindDecalLap(lap));
}

TEST_F(ShotDrawing, AFailedMapWritesNothingAndKeepsTheRing) {
  auto* buffer = new RecordingIndexBuffer();
  m_pShots->SetDecalIndexBufferForTest(buffer);
  const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
  ASSERT_EQ(m_pShots->FillDecalIB(6, indices), 0);
  // The failure comes with the ring at 6, not 0, so a position that was kept can be told from one
  // that was reset.
  buffer->m_bFail = true;
  Corvane::Test::ScopedLogCapture log;
  EXPECT_EQ(m_pShots->FillDecalIB(6, indices), -1);
  EXPECT_EQ(m_pShots->GetDecalIndexPosition(), 6) << "the caller would draw indices that were never written";
  EXPECT_TRUE(log.Contains("ShootManager::FillDecalIB"));
  buffer->m_bFail = false;
  // The same fill now lands directly behind the first one, so the failed try used up no room.
  EXPECT_EQ(m_pShots->FillDecalIB(6, indices), 6);
  m_pShots->SetDecalIndexBufferForTest(nullptr);
}

// A batch starts at the given slot and runs upwards while the material stays the same, adding 3
// vertices for each bullet drawn. The first bullet sits in slot 1, not 0.
TEST_F(ShotDrawing, BulletBatchesStopAtTheFirstOtherMaterial) {
  Weapon* weapon = Gun();
  Set(weapon, "BulletSize", Variant(Vector2(0.1f, 0.5f)));
  // Slots 1, 2, 3 with materials 5, 7, 5.
  const int32_t materials[3] = {5, 7, 5};
  BulletRecord* bullets[3];
  for (int32_t i = 0; i < 3; ++i) {
    // Each bullet stands at its own x and flies along +z, so the vertices show which one was
    // drawn: slot 3 is the bullet at x = 2.
    bullets[i] = m_pShots->AddBullet(weapon, Vector3(float(i), 1, 0), Vector3(float(i), 1, 10), 1.0f, nullptr);
    ASSERT_NE(bullets[i], nullptr);
    // Set on the record because the three rounds come from one weapon and would otherwise not
    // differ in material.
    bullets[i]->iMaterialId = materials[i];
  }
  // Slot 3 has material 5 again, yet it is not picked up: a batch does not skip over a foreign
  // material to look for more.
  EXPECT_EQ(DrawnVertices(ShootManager::DRAW_BULLETS, 1), 3u) << "slot 2's other material ends the batch";
  EXPECT_EQ(DrawnVertices(ShootManager::DRAW_BULLETS, 2), 3u);
  EXPECT_EQ(DrawnVertices(ShootManager::DRAW_BULLETS, 3), 3u);
  // A wedge whose base lies BulletSize.y ahead of the bullet, BulletSize.x to each side.
  const std::vector<ImmediateRenderer::Vertex> wedge = LastBatch();
  ASSERT_EQ(wedge.size(), 3u);
  EXPECT_NEAR(wedge[0].x, 2.0f - 0.1f, 1e-5f);
  EXPECT_NEAR(wedge[1].x, 2.0f + 0.1f, 1e-5f);
  EXPECT_NEAR(wedge[0].z, 0.5f, 1e-5f);
  // The third vertex is the wedge's point and lies at the bullet itself, z = 0.
  EXPECT_NEAR(wedge[2].z, 0.0f, 1e-5f);
  // The point takes the middle of the texture in u and its far end in v.
  EXPECT_EQ(wedge[2].u0, 0.5f);
  EXPECT_EQ(wedge[2].v0, 1.0f);

  bullets[2]->iMaterialId = 7;
  EXPECT_EQ(DrawnVertices(ShootManager::DRAW_BULLETS, 2), 6u) << "slots 2 and 3 now share a material";
  // The bullet in slot 2 still opens the batch but adds no vertices; the 3 that remain are slot
  // 3's. A hit does not end the batch as another material would.
  bullets[1]->iHits = 1;
  EXPECT_EQ(DrawnVertices(ShootManager::DRAW_BULLETS, 2), 3u) << "a bullet that hit is not drawn";
}

// Alpha is time left over lifetime, times 255 and cut to a whole number: 0.2 / 0.4 gives 127.5, so
// 127, and 0.1 / 0.4 gives 63.75, so 63.
TEST_F(ShotDrawing, TrailsFadeWithTheirTimeLeft) {
  Weapon* weapon = Gun();
  Set(weapon, "BulletTrailLifeTime", Variant(0.4f));
  Weapon* material = MakeWeapon("stand-in material");  // any master serves as the material slot's source
  // Both trail properties are set before AddBullet, since that call gives the round its trail.
  Set(weapon, "BulletTrailMaterial", Variant(static_cast<Scriptable*>(material)));
  BulletRecord* bullet = m_pShots->AddBullet(weapon, Vector3(0, 1, 0), Vector3(0, 1, 10), 1.0f, nullptr);
  ASSERT_NE(bullet, nullptr);
  ASSERT_NE(bullet->pTrail, nullptr);
  TrailRecord* trail = bullet->pTrail;
  trail->vHead = Vector3(0, 1, 4);
  trail->fWidth = 0.25f;
  trail->fTimeLeft = 0.2f;
  // Trails lie in one array, so the distance from the first record is the slot number that
  // DrawBatchForTest expects.
  const uint32_t slot = static_cast<uint32_t>(trail - &m_pShots->GetTrail(0));
  ASSERT_EQ(DrawnVertices(ShootManager::DRAW_TRAILS, slot), 6u);
  const std::vector<ImmediateRenderer::Vertex> quad = LastBatch();
  for (const auto& v : quad) EXPECT_EQ(Alpha(v.color), 127u) << "a trail of 0.4 s has alpha 0.5 after 0.2 s";
  // The width counts to each side of the line: 0.25 makes a quad 0.5 wide.
  EXPECT_NEAR(quad[0].x, -0.25f, 1e-5f);
  EXPECT_NEAR(quad[1].x, 0.25f, 1e-5f);
  // The last of the quad's six vertices is at the head end, in the texture's far corner.
  EXPECT_NEAR(quad[5].z, 4.0f, 1e-5f);
  EXPECT_EQ(quad[5].u0, 1.0f);
  EXPECT_EQ(quad[5].v0, 1.0f);
  // With head and tail in one place there is no direction to take the sideways offset from;
  // dividing by that zero length would put NaN into the vertices.
  trail->vHead = trail->vTail;
  ASSERT_EQ(DrawnVertices(ShootManager::DRAW_TRAILS, slot), 6u) << "a trail of no length is drawn";
  for (const auto& v : LastBatch()) EXPECT_TRUE(std::isfinite(v.x));

  // Trails of one batch keep their own fades: told apart by where they lie.
  const struct {
    float x, timeLeft;
    uint32_t alpha;
  } fades[3] = {{0.0f, 0.2f, 127u}, {10.0f, 0.1f, 63u}, {20.0f, 0.2f, 127u}};
  uint32_t firstSlot = slot;
  for (const auto& fade : fades) {
    // The first entry reuses the trail from above; the other two get new rounds for trails of
    // their own.
    TrailRecord* t = trail;
    if (fade.x != 0.0f) {
      BulletRecord* next = m_pShots->AddBullet(weapon, Vector3(0, 1, 0), Vector3(0, 1, 10), 1.0f, nullptr);
      ASSERT_NE(next, nullptr);
      ASSERT_NE(next->pTrail, nullptr);
      t = next->pTrail;
    }
    // Head and tail together leave the trail at a single x, so each vertex can be traced back to
    // its trail.
    t->vTail = t->vHead = Vector3(fade.x, 1, 0);
    t->fTimeLeft = fade.timeLeft;
    // A batch only runs upwards from its first slot, so it has to start at the lowest of the three
    // to contain them all.
    firstSlot = std::min(firstSlot, static_cast<uint32_t>(t - &m_pShots->GetTrail(0)));
  }
  // Three trails of 6 vertices. The shorter time of the second one would show if the batch used a
  // single fade for all.
  ASSERT_EQ(DrawnVertices(ShootManager::DRAW_TRAILS, firstSlot), 18u);
  for (const auto& v : LastBatch())
    for (const auto& fade : fades)
      if (std::fabs(v.x - fade.x) < 1.0f) { EXPECT_EQ(Alpha(v.color), fade.alpha) << fade.x; }
  m_pShots->ClearAll();
  m_pWeapons->Remove(material->GetSerial());
}

// A beam of n steps has n + 1 pairs and one repeated vertex: 4 steps give 5 x 2 + 1 = 11. With a
// BeamDuration of 1, a beam 0.05 s from either end of its life is at half alpha.
TEST_F(ShotDrawing, BeamVertexPairsFollowBeamSteps) {
  Weapon* weapon = Gun();
  Set(weapon, "WeaponType", Variant::Enum(WT_BEAM));
  Set(weapon, "BeamSteps", Variant(int32_t(4)));
  Set(weapon, "BeamWidth", Variant(Vector2(0.5f, 0.5f)));
  Set(weapon, "BeamDuration", Variant(1.0f));
  Weapon* material = MakeWeapon("stand-in material");
  Set(weapon, "BeamMaterial", Variant(static_cast<Scriptable*>(material)));
  struct Case {
    const char* name;
    float length, timeLeft;
    uint32_t vertices;  // two a step, one repeated to join the next beam
    uint32_t alpha;
  };
  const Case cases[] = {
      {"10 long, 4 steps: pairs at 0, 2.5, 5, 7.5, 10", 10.0f, 0.5f, 11, 255},
      {"a fresh beam fades in", 10.0f, 0.95f, 11, 127},
      {"an ending beam fades out", 10.0f, 0.05f, 11, 127},
      {"0.05 long: not drawn", 0.05f, 0.5f, 0, 0},
      {"0.25 long: steps no shorter than 0.1", 0.25f, 0.5f, 9, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaves the new beam alone in its batch, so the vertex count is its own.
    m_pShots->ClearAll();
    BeamRecord* beam = m_pShots->AddBeam(weapon, Vector3(0, 1, 0), Vector3(0, 1, c.length), 1.0f);
    ASSERT_NE(beam, nullptr);
    beam->fTimeLeft = c.timeLeft;
    const uint32_t slot = static_cast<uint32_t>(beam - &m_pShots->GetBeam(0));
    ASSERT_EQ(DrawnVertices(ShootManager::DRAW_BEAMS, slot), c.vertices);
    // Nothing was drawn, so there is no new batch to read back.
    if (c.vertices == 0) continue;
    const std::vector<ImmediateRenderer::Vertex> strip = LastBatch();
    // Stops before the repeated last vertex, which has no partner.
    for (uint32_t p = 0; p + 1 < c.vertices; p += 2) {
      // For the 0.25 long beam a quarter is 0.0625, below the floor, so steps are 0.1 and the
      // pairs lie at 0, 0.1, 0.2 and 0.3. The last one passes the beam's end, and its v is 0.3 /
      // 0.25 = 1.2.
      const float s = float(p / 2) * std::max(c.length / 4.0f, 0.1f);
      EXPECT_NEAR(strip[p].z, s, 1e-4f) << "pair " << p / 2;
      EXPECT_NEAR(strip[p].x, -0.5f, 1e-5f);
      EXPECT_NEAR(strip[p + 1].x, 0.5f, 1e-5f);
      EXPECT_NEAR(strip[p + 1].v0, s / c.length, 1e-4f);
      // Half alpha is 127.5, so either neighbouring whole number is accepted.
      EXPECT_NEAR(Alpha(strip[p].color), c.alpha, 1.0);
    }
    EXPECT_EQ(strip[c.vertices - 1].z, strip[c.vertices - 2].z) << "the last vertex is repeated";
  }

  // Two beams of one material: one strip, joined by repeated vertices.
  m_pShots->ClearAll();
  BeamRecord* a = m_pShots->AddBeam(weapon, Vector3(0, 1, 0), Vector3(0, 1, 10), 1.0f);
  BeamRecord* b = m_pShots->AddBeam(weapon, Vector3(5, 1, 0), Vector3(5, 1, 10), 1.0f);
  a->fTimeLeft = 0.5f;
  b->fTimeLeft = 0.05f;
  const uint32_t slot = static_cast<uint32_t>(a - &m_pShots->GetBeam(0));
  // Vertices 0 to 10 are the first beam with its repeated end, 11 doubles the second beam's start,
  // and 12 to 22 are the second beam: 11 + 1 + 11. The repeats make triangles without area, so
  // nothing shows between the two.
  ASSERT_EQ(DrawnVertices(ShootManager::DRAW_BEAMS, slot), 23u);
  const std::vector<ImmediateRenderer::Vertex> strip = LastBatch();
  EXPECT_EQ(strip[11].x, strip[12].x) << "the second beam's first vertex is doubled";
  EXPECT_NEAR(strip[11].x, 4.5f, 1e-5f);
  EXPECT_EQ(Alpha(strip[0].color), 255u);
  EXPECT_NEAR(Alpha(strip[22].color), 127u, 1.0) << "each beam of a strip has its own fade";
  m_pShots->ClearAll();
  m_pWeapons->Remove(material->GetSerial());
}

// Recomputes the drawn strip from the same noise function. That works only because the clock and
// the beam's phase, on which the noise depends, are both pinned.
TEST_F(ShotDrawing, NoisyBeamsWanderByTheFractalNoiseOfTheirPhase) {
  struct FixedClock : IPlayClock {
    uint64_t GetPlayMicroseconds() override { return 3250000; }  // t = 3.25 s
  } clock;
  SetPlayClock(&clock);
  Weapon* weapon = Gun();
  Set(weapon, "WeaponType", Variant::Enum(WT_BEAM));
  Set(weapon, "BeamSteps", Variant(int32_t(8)));
  Set(weapon, "BeamWidth", Variant(Vector2(0.5f, 0.5f)));
  Set(weapon, "BeamDuration", Variant(1.0f));
  Set(weapon, "BeamParabola", Variant(1.0f));
  // The first three numbers shape the amplitude at the beam's start, middle and end; the fourth is
  // the speed.
  const Vector4 noise(0.5f, 1.0f, 0.25f, 2.0f);
  Set(weapon, "BeamNoise", Variant(noise));
  Weapon* material = MakeWeapon("stand-in material");
  Set(weapon, "BeamMaterial", Variant(static_cast<Scriptable*>(material)));
  m_pShots->ClearAll();
  BeamRecord* beam = m_pShots->AddBeam(weapon, Vector3(0, 1, 0), Vector3(0, 1, 8), 1.0f);
  ASSERT_NE(beam, nullptr);
  beam->fTimeLeft = 0.5f;
  beam->fStartPhase = 0.37f;
  const uint32_t slot = static_cast<uint32_t>(beam - &m_pShots->GetBeam(0));
  ASSERT_EQ(DrawnVertices(ShootManager::DRAW_BEAMS, slot), 19u);
  const std::vector<ImmediateRenderer::Vertex> strip = LastBatch();
  // 2 x 3.25 = 6.5, the distance the noise has moved along its row at the pinned time.
  const float j = noise.w * 3.25f;
  int wandering = 0;
  for (uint32_t p = 0; p < 18; p += 2) {
    SCOPED_TRACE(p / 2);
    const float f = float(p / 2) / 8.0f;
    // A quadratic curve through the first and third number, pulled towards the second: 0.5 at the
    // start, 0.125 + 0.5 + 0.0625 = 0.6875 halfway, 0.25 at the end.
    const float amplitude = noise.x * (1 - f) * (1 - f) + 2 * noise.y * f * (1 - f) + noise.z * f * f;
    // The arc of a BeamParabola of 1: nothing at both ends and 0.5 at the middle. It is added to
    // the height only.
    const float bow = 2.0f * f * (1.0f - f);
    // Three samples along the row of the beam's phase, at 1, 1.01 and 1.02 times the noise's speed.
    const Vector3 offset(FractalNoise2D(f + j, 0.37f, 1.0f) * amplitude,
                         FractalNoise2D(f + 1.01f * j, 0.37f, 1.0f) * amplitude + bow,
                         FractalNoise2D(f + 1.02f * j, 0.37f, 1.0f) * amplitude);
    EXPECT_NEAR(strip[p].x, -0.5f + offset.x, 1e-5f);
    EXPECT_NEAR(strip[p + 1].x, 0.5f + offset.x, 1e-5f);
    EXPECT_NEAR(strip[p].y, 1.0f + offset.y, 1e-5f);
    EXPECT_NEAR(strip[p + 1].z, f * 8.0f + offset.z, 1e-4f);
    // Counts pairs that moved sideways and whose x and z offsets differ. Without it, noise that
    // was zero all along would pass the comparisons above.
    if (std::fabs(offset.x) > 1e-3f && std::fabs(offset.x - offset.z) > 1e-3f) ++wandering;
  }
  EXPECT_GE(wandering, 4) << "the axes wander apart";
  // The clock is a local of this test, so the engine must stop pointing to it before the test
  // returns.
  SetPlayClock(nullptr);
  m_pShots->ClearAll();
  m_pWeapons->Remove(material->GetSerial());
}

TEST_F(ShotDrawing, ShellsOfKindNoneAreNotDrawn) {
  m_pShots->EjectShell(Vector3(0, 1, 0), Vector3(0, 2, 0), 0.0f, 0);
  EXPECT_EQ(DrawnVertices(ShootManager::DRAW_SHELLS, 0), 0u);
  m_pShots->EjectShell(Vector3(0, 1, 0), Vector3(0, 0, 0), 0.0f, 3);
  // The earlier shell of kind 0 adds nothing to the batch; the 3 vertices are those of the new
  // one.
  ASSERT_EQ(DrawnVertices(ShootManager::DRAW_SHELLS, 0), 3u);
  const std::vector<ImmediateRenderer::Vertex> shell = LastBatch();
  // Columns are 0.125 wide and kind k starts at (k - 1) x 0.125, so kind 3 spans 0.25 to 0.375.
  EXPECT_FLOAT_EQ(shell[0].u0, 0.25f) << "kind 3 takes the atlas's third column";
  EXPECT_FLOAT_EQ(shell[2].u0, 0.375f);
}

}  // namespace
