// The sprite batch: records by texture and blend code, the quad bound, the
// matrix and state stacks, transforms and the text queue.
#include <gtest/gtest.h>

#include "engine/foundation/MathTypes.h"
#include "menuframework/Display.h"
#include "menuframework/FlashInstancer.h"
#include "menuframework/MenuResource.h"
#include "menuframework/SpriteBatch.h"
#include "tests/menuframework/MenuFakes.h"

using namespace FennickFramework;

namespace {

// The tests here feed quads, matrices, states and texts to a new batch and compare what reaches
// the recording sink at a flush. AddTiles supplies plain quads, naming a texture before each one
// and going round the list: {4, 4, 5, 5} with 8 quads gives 4 4 5 5 4 4 5 5. The list must not be
// empty, since its size is the divisor. Most tests must call Flush before they read the records,
// while the stack and text tests read the batch directly.
void AddTiles(SpriteBatch& batch, int count, const std::vector<int32_t>& textures) {
  SpriteQuad quad;
  for (int i = 0; i < count; ++i) {
    batch.AddToBatch(BLEND_OPAQUE, textures[size_t(i) % textures.size()]);
    batch.AddQuad(quad, false, Color());
  }
}

// Only neighbouring quads share a record. With {4, 4, 5, 5} and 8 quads the texture changes three
// times, which makes four records of two; the second run of texture 4 does not go back to the
// first, as that would change the drawing order.
TEST(MenuSpriteBatch, QuadsOfOneTextureMakeOneDrawAndAlternatingTexturesOneEach) {
  const struct {
    std::vector<int32_t> textures;
    int quads;
    size_t draws;
  } cases[] = {{{4}, 10, 1}, {{4, 5}, 6, 6}, {{4, 4, 5, 5}, 8, 4}};
  for (const auto& c : cases) {
    MenuTest::Recording recording;
    AddTiles(*recording.batch, c.quads, c.textures);
    recording.batch->Flush();
    ASSERT_EQ(recording.records.size(), c.draws);
    EXPECT_EQ(recording.batch->GetLastFlushDraws(), c.draws);
    int total = 0;
    // The counts must add up to the quads given, so that splitting into records loses none.
    for (const auto& r : recording.records) total += r.count;
    EXPECT_EQ(total, c.quads);
  }
}

// An ended record is not continued by quads of its texture; ending an empty
// one, or ending twice, makes no empty record.
TEST(MenuSpriteBatch, AnEndedRecordIsNotContinued) {
  MenuTest::Recording recording;
  SpriteBatch& batch = *recording.batch;
  batch.EndRecord();
  AddTiles(batch, 2, {4});
  batch.EndRecord();
  batch.EndRecord();
  // Texture and blend code are the same as before, so only the ended record keeps these three
  // apart from the first two.
  AddTiles(batch, 3, {4});
  AddTiles(batch, 1, {5});
  batch.Flush();
  ASSERT_EQ(recording.records.size(), 3u);
  const int count[3] = {2, 3, 1}, texture[3] = {4, 4, 5};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(recording.records[i].count, count[i]) << i;
    EXPECT_EQ(recording.records[i].texture, texture[i]) << i;
  }
}

TEST(MenuSpriteBatch, AFullBufferFlushesAndNoQuadIsDropped) {
  MenuTest::Recording recording;
  // One quad more than the buffer holds: 1024 go out in a flush the batch makes itself, and the
  // last goes out in the flush below.
  AddTiles(*recording.batch, 1025, {3});
  recording.batch->Flush();
  EXPECT_EQ(recording.flushes, 2);
  ASSERT_EQ(recording.records.size(), 2u);
  EXPECT_EQ(recording.records[0].count, 1024);
  EXPECT_EQ(recording.records[1].count, 1);
}

// Quads given as they are keep their corners and colours past the matrix; a
// run of them joins the open record of its texture and goes on past a full buffer.
TEST(MenuSpriteBatch, ScreenQuadsKeepCornersAndColoursAndRunPastAFullBuffer) {
  MenuTest::Recording recording;
  recording.batch->Matrices().Top()[12] = 100.0f;  // a matrix that would move AddQuad's quads
  // The sums for this test: 1000 tiles leave room for 24 of the 30 run quads, so 6 go into the
  // next buffer. With the single quad at the end, that makes 1031 = 1024 + 7.
  AddTiles(*recording.batch, 1000, {3});
  std::vector<SpriteQuad> run(30);
  for (size_t i = 0; i < run.size(); ++i)
    for (int k = 0; k < 4; ++k) {
      // The corner's x tells which quad of the run it came from: quad 24 has 24, 25, 26 and 27.
      run[i].v[k].x = float(i) + float(k);
      // The low bits number the corners through the whole run, so a quad that is swapped or
      // repeated shows in its colours.
      run[i].v[k].color = 0x80000000u | uint32_t(i * 4 + size_t(k));
    }
  recording.batch->AddScreenQuads(BLEND_OPAQUE, 3, run.data(), uint32_t(run.size()));
  // A run of no quads must add nothing; the counts below would show it.
  recording.batch->AddScreenQuads(BLEND_OPAQUE, 3, run.data(), 0);
  // AddScreenQuad takes no texture or blend code, so they are set here first.
  recording.batch->AddToBatch(BLEND_OPAQUE, 3);
  recording.batch->AddScreenQuad(run[0]);
  recording.batch->Flush();
  EXPECT_EQ(recording.flushes, 2);
  ASSERT_EQ(recording.records.size(), 2u);
  EXPECT_EQ(recording.records[0].count, 1024);
  EXPECT_EQ(recording.records[1].count, 7) << "the six the buffer had no room for and the last one";
  // Index 1000 is the first quad after the tiles, thus run[0].
  const SpriteQuad& first = recording.records[0].quads[1000];
  // The second buffer starts with run[24], as 1000 + 24 = 1024 quads filled the first.
  const SpriteQuad& seventh = recording.records[1].quads[0];
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(first.v[k].x, float(k));
    EXPECT_EQ(first.v[k].color, 0x80000000u | uint32_t(k));
    EXPECT_EQ(seventh.v[k].x, float(24 + k));
    // Quads 0 to 5 here are run[24] to run[29]; quad 6 is run[0], added once more by itself.
    EXPECT_EQ(recording.records[1].quads[6].v[k].color, run[0].v[k].color);
  }
}

TEST(MenuSpriteBatch, AnEmptyFlushDrawsNothing) {
  MenuTest::Recording recording;
  recording.batch->Flush();
  // The sink is told of the flush even when there is nothing to draw.
  EXPECT_EQ(recording.flushes, 1);
  EXPECT_TRUE(recording.records.empty());
  EXPECT_EQ(recording.batch->GetLastFlushDraws(), 0u);
}

TEST(MenuSpriteBatch, SnappingRoundsCornersThroughTheMatrix) {
  MenuTest::Recording recording;
  DisplayTransform scale;
  scale.scale.x = scale.scale.y = 2.0f;
  // Doubling comes before rounding: 10.3 gives 20.6 and then 21, and 10.2 gives 20.4 and then 20.
  // Rounding first would make both 20.
  recording.batch->ApplyTransform(scale, false);
  SpriteQuad quad;
  quad.v[0].x = 10.3f;
  quad.v[0].y = 10.2f;
  recording.batch->AddToBatch(0, 1);
  recording.batch->AddQuad(quad, true, Color());
  recording.batch->Flush();
  ASSERT_EQ(recording.records.size(), 1u);
  EXPECT_FLOAT_EQ(recording.records[0].quads[0].v[0].x, 21.0f);
  EXPECT_FLOAT_EQ(recording.records[0].quads[0].v[0].y, 20.0f);
  EXPECT_EQ(recording.records[0].quads[0].v[0].color, 0xFFFFFFFFu);
}

TEST(MenuSpriteBatch, TransformsReadBackAndBecomeMatrices) {
  MenuTest::Recording recording;
  DisplayTransform t;
  t.scale = {2.0f, 3.0f, 0.0f};
  t.position = {5.0f, 6.0f, 0.0f};
  recording.batch->ApplyTransform(t, false);
  const DisplayTransform back = recording.batch->GetCurrentTransform();
  EXPECT_FLOAT_EQ(back.rotation.z, 0.0f);
  EXPECT_FLOAT_EQ(back.scale.x, 2.0f);
  EXPECT_FLOAT_EQ(back.scale.y, 3.0f);
  EXPECT_FLOAT_EQ(back.position.x, 5.0f);
  EXPECT_FLOAT_EQ(back.position.y, 6.0f);

  DisplayTransform r;
  r.rotation.z = 90.0f;
  r.position = {10.0f, 0.0f, 0.0f};
  r.pivot = {5.0f, 0.0f, 0.0f};
  Corvane::Matrix m;
  TransformToMatrix(r, m);
  // The first two rows are where the x and y axes go. A turn of 90 degrees sends x to (0, 1) and y
  // to (-1, 0), and the last row holds the translation.
  EXPECT_NEAR(m.m[0][0], 0.0f, 1e-6f);
  EXPECT_NEAR(m.m[0][1], 1.0f, 1e-6f);
  EXPECT_NEAR(m.m[1][0], -1.0f, 1e-6f);
  EXPECT_NEAR(m.m[1][1], 0.0f, 1e-6f);
  EXPECT_NEAR(m.m[3][0], 10.0f, 1e-5f);
  // The pivot is turned and then added to the position: (5, 0) becomes (0, 5), and with (10, 0)
  // that gives (10, 5).
  EXPECT_NEAR(m.m[3][1], 5.0f, 1e-5f);
}

TEST(MenuSpriteBatch, StacksPastTheirBoundRefuseWithALogLine) {
  MenuTest::Recording recording;
  MenuTest::LogCapture log;
  SpriteBatch& batch = *recording.batch;
  int pushed = 0;
  // Push reports a refusal through its result, so the sum counts only the pushes that were
  // accepted.
  for (int i = 0; i < 300; ++i) pushed += batch.Matrices().Push() ? 1 : 0;
  EXPECT_EQ(pushed, MatrixStack::DEPTH - 1);
  // The matrix depth counts from 0 for a fresh stack, whereas the state depth below counts the
  // bottom state as 1. That is why one full stack reads DEPTH - 1 and the other STATE_DEPTH.
  EXPECT_EQ(batch.Matrices().GetDepth(), MatrixStack::DEPTH - 1);
  EXPECT_NE(log.Text().find("Matrix stack full"), std::string::npos);
  for (int i = 0; i < 300; ++i) batch.PushState();
  EXPECT_EQ(batch.GetStateDepth(), SpriteBatch::STATE_DEPTH);
  EXPECT_NE(log.Text().find("Draw-state stack full"), std::string::npos);
  // Each refused push's pop does nothing; the rest unwind to the bottom state.
  batch.Current().color = Color(0.5f, 0.5f, 0.5f, 0.5f);
  // As many pops as there were pushes, refused ones included, so callers can pair the two without
  // checking whether a push succeeded.
  for (int i = 0; i < 300; ++i) batch.PopState();
  EXPECT_EQ(batch.GetStateDepth(), 1u);
}

TEST(MenuSpriteBatch, TilesOfFullAlphaAreOpaqueAndOthersKeepTheStatesCode) {
  const struct {
    float alpha;
    int32_t blend;
  } cases[] = {{1.0f, BLEND_OPAQUE}, {0.5f, BLEND_DEFAULT}};
  for (const auto& c : cases) {
    MenuTest::Recording recording;
    TileFL2 tile;
    DisplayTransform t;
    // Only the alpha differs between the two cases. At 1 the tile is drawn opaque, and at 0.5 it
    // takes the code of the current state, which is BLEND_DEFAULT in a new batch.
    t.color.a = c.alpha;
    tile.Draw(recording.batch, t);
    recording.batch->Flush();
    ASSERT_EQ(recording.records.size(), 1u);
    EXPECT_EQ(recording.records[0].blend, c.blend);
  }
}

TEST(MenuSpriteBatch, TwoCentredLinesQueueTwoTextsEachCentredOnTheAnchor) {
  MenuTest::FakeHost host;
  MenuTest::Recording recording;
  int32_t align = ALIGN_CENTRE_LINES;
  recording.batch->DrawTextBlock(GetFontId("block", 12), "abcd\nef", align, DisplayTransform());
  // The lines are read from the batch's queue, before any flush.
  ASSERT_EQ(recording.batch->GetTexts().size(), 2u);
  const TextRecord& first = recording.batch->GetTexts()[0];
  const TextRecord& second = recording.batch->GetTexts()[1];
  EXPECT_EQ(first.text, "abcd\n");
  EXPECT_EQ(second.text, "ef");
  // 10 pixels a character (the line feed too), 20 a line; the block's middle at 0.
  EXPECT_FLOAT_EQ(first.transform.position.x, -25.0f);
  // Each line is centred by its own width: "abcd\n" is 50 wide and starts at -25, "ef" is 20 wide
  // and starts at -10.
  EXPECT_FLOAT_EQ(second.transform.position.x, -10.0f);
  EXPECT_FLOAT_EQ(first.transform.position.y, -10.0f);
  EXPECT_FLOAT_EQ(second.transform.position.y, 10.0f);
}

TEST(MenuSpriteBatch, AContainersColourEndsWithIt) {
  MenuTest::Recording recording;
  FlashContainer container;
  DisplayTransform tint;
  tint.color = Color(1.0f, 0.25f, 1.0f, 1.0f);
  // The container gets a tint but nothing to draw, so the one record below can only come from the
  // tile drawn after it.
  container.m_aTransforms.push_back(tint);
  container.Draw(recording.batch, DisplayTransform());
  EXPECT_FLOAT_EQ(recording.batch->Current().color.r, 1.0f) << "the container's red stayed in the state";
  TileFL2 after;
  after.Draw(recording.batch, DisplayTransform());
  recording.batch->Flush();
  ASSERT_EQ(recording.records.size(), 1u);
  // White in every channel: a tint left in the state would have lowered one of them to a quarter.
  EXPECT_EQ(recording.records[0].quads[0].v[0].color, 0xFFFFFFFFu);
}

}  // namespace
