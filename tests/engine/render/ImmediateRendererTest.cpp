// The immediate renderer: batches staged and copied into the ring, the ring's
// wrap with a discarding map, colour packing, repeated vertices and batches
// too large for the ring.
#include <gtest/gtest.h>

#include <vector>

#include "engine/foundation/LogCapture.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/RenderBuffer.h"
#include "RenderTestTree.h"

namespace CorvaneTest {
namespace {

// These tests drive the immediate renderer through Begin, AddVertex and End, then check which
// vertex range and flags it maps on its ring. A buffer that records each Map call and passes it on
// stands in for the ring, so both the call and the copied vertices can be checked. The fixture
// must draw one batch first, because the renderer makes its ring then, and only after that can the
// recorder be put in. The ring position and the recorded maps carry over between batches, so tests
// set or clear them before they check.
class MapRecordingBuffer : public RenderBuffer {
 public:
  MapRecordingBuffer() : RenderBuffer(CF_DYNAMIC, ImmediateRenderer::RING_VERTICES, 4, nullptr) {}
  void* Map(uint32_t first, uint32_t last, uint32_t flags) override {
    m_aMaps.push_back({first, last, flags});
    return RenderBuffer::Map(first, last, flags);
  }
  struct MapCall {
    uint32_t first, last, flags;
  };
  std::vector<MapCall> m_aMaps;
};

class ImmediateTest : public RendererTree {
 protected:
  void SetUp() override {
    RendererTree::SetUp();
    StartDevice();
    m_pImmediate = ImmediateRenderer::Get();
    ASSERT_NE(m_pImmediate, nullptr) << "the renderer files the immediate renderer";
    EXPECT_EQ(m_pImmediate->GetRingBuffer(), nullptr) << "made with the first batch";
    Batch(3);
    ASSERT_NE(m_pImmediate->GetRingBuffer(), nullptr);
    EXPECT_EQ(m_pImmediate->GetRingBuffer()->GetCount(), ImmediateRenderer::RING_VERTICES);
    m_pRing = new MapRecordingBuffer();
    m_pImmediate->SetRingBufferForTest(m_pRing);
  }
  // Each x holds the vertex's index, so the last of n vertices can be recognised in the ring by x
  // = n - 1. With 0 the loop adds nothing and Begin is followed directly by End.
  void Batch(uint32_t vertices) {
    m_pImmediate->Begin(3);
    for (uint32_t i = 0; i < vertices; ++i) m_pImmediate->AddVertex(float(i), 0, 0);
    m_pImmediate->End();
  }
  ImmediateRenderer* m_pImmediate = nullptr;
  MapRecordingBuffer* m_pRing = nullptr;
};

// One batch and the single map expected of it. mapFirst and flags are compared only when mapped is
// true; endPosition is checked in every case.
struct WrapCase {
  const char* name;
  uint32_t start;
  uint32_t vertices;
  bool mapped;
  uint32_t mapFirst;
  uint32_t flags;
  uint32_t endPosition;
};

TEST_F(ImmediateTest, RingWrapTable) {
  constexpr uint32_t W = RenderBuffer::MF_WRITE, D = RenderBuffer::MF_DISCARD, N = RenderBuffer::MF_NO_OVERWRITE;
  // A batch must lie in one piece. From 65530, 4 vertices end at 65534 and fit, while 6 would
  // reach 65536 and start again at 0. A batch starting at 0 discards the old contents; one further
  // on promises not to overwrite what is already there.
  const WrapCase cases[] = {
      {"first batch discards", 0, 6, true, 0, W | D, 6},
      {"next batch keeps what the device draws", 6, 3, true, 6, W | N, 9},
      {"6 at 65530 wraps to 0", 65530, 6, true, 0, W | D, 6},
      {"4 at 65530 fits", 65530, 4, true, 65530, W | N, 65534},
      {"an empty batch keeps the position", 100, 0, false, 0, 0, 100},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.name);
    m_pRing->m_aMaps.clear();
    m_pImmediate->SetRingPositionForTest(c.start);
    Batch(c.vertices);
    // This must stop the test on a mismatch, since entry 0 is read below.
    ASSERT_EQ(m_pRing->m_aMaps.size(), c.mapped ? 1u : 0u);
    if (c.mapped) {
      EXPECT_EQ(m_pRing->m_aMaps[0].first, c.mapFirst);
      // The end of the mapped range is exclusive: 3 vertices from 6 map 6 to 9.
      EXPECT_EQ(m_pRing->m_aMaps[0].last, c.mapFirst + c.vertices);
      EXPECT_EQ(m_pRing->m_aMaps[0].flags, c.flags);
      // GetData gives the start of the whole ring, so the batch begins mapFirst vertices in. For 4
      // vertices at 65530 the last is at 65533 with x = 3.
      const auto* written = reinterpret_cast<const ImmediateRenderer::Vertex*>(m_pRing->GetData()) + c.mapFirst;
      EXPECT_EQ(written[c.vertices - 1].x, float(c.vertices - 1)) << "the staged vertices reached the ring";
    }
    EXPECT_EQ(m_pImmediate->GetRingPosition(), c.endPosition);
  }
}

TEST_F(ImmediateTest, ColoursPackWithTheRenderersShiftsAndAttributesCarryOver) {
  m_pImmediate->SetColor(1.0f, 0.5f, 0.0f, 2.0f);
  // The layout is alpha, red, green, blue from the top byte. Alpha 2.0 is clamped to FF, and green
  // 0.5 * 255 = 127.5 is cut down to 7F.
  EXPECT_EQ(m_pImmediate->GetCurrent().color, 0xFFFF7F00u);
  m_pImmediate->SetTexCoord(0.25f, 0.75f);
  m_pImmediate->SetRingPositionForTest(0);
  m_pImmediate->Begin(3);
  // This stages the current vertex once and marks the next one for doubling, so a single AddVertex
  // afterwards brings the count to 1 + 2 = 3. Entries 1 and 2 are then the same vertex.
  m_pImmediate->EmitVertexAndRepeatNext();
  m_pImmediate->AddVertex(1, 2, 3);
  EXPECT_EQ(m_pImmediate->GetVertexCount(), 3u) << "the vertex after the repeat is staged twice";
  m_pImmediate->End();
  const auto* written = reinterpret_cast<const ImmediateRenderer::Vertex*>(m_pRing->GetData());
  EXPECT_EQ(written[1].x, 1.0f);
  EXPECT_EQ(written[2].x, 1.0f);
  // Colour and texture coordinates were set before Begin, so finding them here shows that Begin
  // does not reset them.
  EXPECT_EQ(written[2].color, 0xFFFF7F00u);
  EXPECT_EQ(written[2].v0, 0.75f);
}

TEST_F(ImmediateTest, ABatchLargerThanTheRingIsDroppedWithAnError) {
  Corvane::Test::ScopedLogCapture log;
  m_pImmediate->SetRingPositionForTest(10);
  // Such a batch would not fit even from position 0, so wrapping cannot help. It must leave
  // position 10 alone.
  Batch(ImmediateRenderer::RING_VERTICES + 5);
  EXPECT_TRUE(m_pRing->m_aMaps.empty()) << "nothing written";
  EXPECT_EQ(m_pImmediate->GetRingPosition(), 10u);
  bool logged = false;
  for (const auto& line : log.Lines()) logged |= line.sText.find("dropped") != std::string::npos;
  EXPECT_TRUE(logged);
  // The drop affects one batch only: 3 vertices from the unchanged position 10 end at 13.
  Batch(3);
  EXPECT_EQ(m_pImmediate->GetRingPosition(), 13u) << "the next batch draws again";
}

// Vertices given at once stage exactly what SetTexCoord and AddVertex give one
// by one: the current colour and second coordinates, a pending repeat, and
// the last vertex as the current one.
TEST_F(ImmediateTest, VerticesAtOnceStageWhatOneByOneStages) {
  // Each row is x, y, z, u, v, the packed layout of five floats that AddVertices reads.
  const float given[3][5] = {{1, 2, 3, 0.1f, 0.2f}, {4, 5, 6, 0.3f, 0.4f}, {7, 8, 9, 0.5f, 0.6f}};
  const float second[2] = {0.7f, 0.8f};
  std::vector<ImmediateRenderer::Vertex> staged[2];
  // Pass 0 adds the vertices singly, pass 1 in bulk. Pass 1 begins with (7, 8, 9) left as the
  // current vertex by pass 0, so entry 0 differs between them.
  for (int bulk = 0; bulk < 2; ++bulk) {
    m_pImmediate->SetColor(1.0f, 0.5f, 0.0f, 1.0f);
    m_pImmediate->SetTexCoordN(1, second);
    m_pImmediate->SetRingPositionForTest(0);
    m_pImmediate->Begin(3);
    m_pImmediate->EmitVertexAndRepeatNext();
    if (bulk) {
      m_pImmediate->AddVertices(&given[0][0], 3);
    } else {
      for (const auto& v : given) {
        m_pImmediate->SetTexCoord(v[3], v[4]);
        m_pImmediate->AddVertex(v[0], v[1], v[2]);
      }
    }
    EXPECT_EQ(m_pImmediate->GetCurrent().x, 7.0f) << "the last vertex is the current one";
    EXPECT_EQ(m_pImmediate->GetCurrent().u0, 0.5f);
    ASSERT_EQ(m_pImmediate->GetVertexCount(), 5u) << "the first given vertex repeated";
    m_pImmediate->End();
    const auto* written = reinterpret_cast<const ImmediateRenderer::Vertex*>(m_pRing->GetData());
    // Both passes write from ring position 0, so the result is copied out before the next pass
    // overwrites it.
    staged[bulk].assign(written, written + 5);
  }
  // Vertex 0 is whatever was current before the batch.
  for (size_t i = 1; i < 5; ++i) {
    const ImmediateRenderer::Vertex &a = staged[0][i], &b = staged[1][i];
    EXPECT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z && a.color == b.color && a.u0 == b.u0 && a.v0 == b.v0 &&
                a.u1 == b.u1 && a.v1 == b.v1)
        << "vertex " << i;
  }
  EXPECT_EQ(staged[1][2].x, 1.0f) << "repeated";
  EXPECT_EQ(staged[1][4].u1, 0.7f);

  // More than the ring holds drops the batch.
  Corvane::Test::ScopedLogCapture log;
  std::vector<float> many(size_t(ImmediateRenderer::RING_VERTICES + 5) * 5, 1.0f);
  m_pImmediate->SetRingPositionForTest(10);
  m_pRing->m_aMaps.clear();
  m_pImmediate->Begin(3);
  m_pImmediate->AddVertices(many.data(), ImmediateRenderer::RING_VERTICES + 5);
  // The drop is already known while vertices are being added, before End is called.
  EXPECT_TRUE(m_pImmediate->HasDropped());
  m_pImmediate->End();
  EXPECT_TRUE(m_pRing->m_aMaps.empty()) << "nothing written";
}

}  // namespace
}  // namespace CorvaneTest
