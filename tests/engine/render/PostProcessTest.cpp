// The post-process base: its full-screen quad and the state its draw leaves.
#include <gtest/gtest.h>

#include "engine/render/PostProcess.h"
#include "engine/render/RenderBuffer.h"
#include "RenderTestTree.h"

namespace CorvaneTest {
namespace {

// Starts a device on a tree that also holds a PostProcess, checks the quad's last vertex, then
// calls DrawQuad and reads the renderer's state back. RegisterExtra puts the plug-in into the tree
// before Init runs.
class PostProcessTest : public RendererTree {
 protected:
  void RegisterExtra() override { m_pPost = RegisterPlugin<PostProcess>(m_pRoot); }
  PostProcess* m_pPost = nullptr;
};

TEST_F(PostProcessTest, TheQuadCoversClipSpaceAndDrawsWithoutDepthTest) {
  StartDevice();
  ASSERT_EQ(PostProcess::Get(), m_pPost);
  RenderBuffer* quad = m_pPost->GetQuad();
  ASSERT_NE(quad, nullptr);
  EXPECT_EQ(quad->GetCount(), 6u);
  EXPECT_EQ(quad->GetFormat(), 3u);
  if (const auto* v = reinterpret_cast<const float*>(quad->GetData())) {
    // Vertex 6: (1, 1, 0.5), uv (1, 0); 7 floats a vertex.
    EXPECT_EQ(v[5 * 7 + 0], 1.0f);
    EXPECT_EQ(v[5 * 7 + 1], 1.0f);
    EXPECT_EQ(v[5 * 7 + 2], 0.5f);
    EXPECT_EQ(v[5 * 7 + 5], 1.0f);
    EXPECT_EQ(v[5 * 7 + 6], 0.0f);
  }
  // Depth function 4 is set first, so the 8 read after DrawQuad can only come from the draw
  // itself.
  m_pRenderer->SetDepthFunc(4);
  m_pPost->DrawQuad();
  EXPECT_EQ(m_pRenderer->GetDepthFunc(), 8) << "left without depth test";
  EXPECT_EQ(m_pRenderer->GetPrimitiveType(), 3);
  EXPECT_EQ(m_pRenderer->GetVertexFormat(), 3u);
}

}  // namespace
}  // namespace CorvaneTest
