// The line graph and the profiler panel: the power-of-two scale and its
// labels, the ring's order in the plot, the outline, grid and marker, and the
// panel's layout and pointer rules at the window's size.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/ui/GUILineGraph.h"
#include "engine/ui/GUIProfiler.h"
#include "engine/ui/GUIRect.h"
#include "engine/ui/RecordingDraw.h"

namespace {

using namespace Corvane;
using CorvaneTest::RecordedBatch;

TEST(GUILineGraph, ScaleAndLabels) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<float> values;
    float scale;
    const char* labels[3];
  } cases[] = {
      {{3.0f, 17.5f, 9.0f}, 32.0f, {"32 ms", "21 ms", "11 ms"}},
      {{0.2f, 0.9f}, 1.0f, {"1 ms", "1 ms", "0 ms"}},
      {{-5.0f, -1.0f}, 1.0f, {"1 ms", "1 ms", "0 ms"}},
      {{4.0f}, 4.0f, {"4 ms", "3 ms", "1 ms"}},
      {{4.01f}, 8.0f, {"8 ms", "5 ms", "3 ms"}},
      {{std::nanf(""), 2.5f}, 4.0f, {"4 ms", "3 ms", "1 ms"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GUILineGraph::ScaleFor(c.values), c.scale) << c.values.back();
    std::string labels[3];
    GUILineGraph::LabelTexts(c.scale, labels);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(labels[i], c.labels[i]) << c.scale << " label " << i;
  }
  // An infinite sample stops the doubling at a finite scale.
  EXPECT_TRUE(std::isfinite(GUILineGraph::ScaleFor({inf})));
}

// Puts one graph under a root of 1280 x 720 and lays it out, so a test only adds samples and
// renders. The root owns the graph once it is added. The recorder is declared first, so it exists
// before the root and outlives it.
struct GraphScreen {
  explicit GraphScreen(uint32_t samples) : graph(new GUILineGraph("graph")) {
    CorvaneTest::SetScreen(root, 1280, 720);
    // The fractions show the rounding: position and size are cut to whole pixels separately, so
    // the right edge is 10 + 602 = 612, where cutting the sum 613.6 would give 613.
    graph->SetOffset(10.7f, 20.2f);
    graph->SetSize(602.9f, 100.5f);
    graph->SetSampleCount(samples);
    root.AddChild(graph);
    root.Update();
  }
  // Returns the nth batch, counted from 0, with this primitive and exactly this green value, or
  // null. The order of the tests matters: nth goes down only on a batch that already matched. The
  // pointer reaches into the recorder's vector, so it holds until the next batch is recorded.
  const RecordedBatch* Find(int32_t primitive, float green, size_t nth = 0) const {
    for (const RecordedBatch& b : draw.m_aBatches)
      if (b.iPrimitive == primitive && b.aColour[1] == green && nth-- == 0) return &b;
    return nullptr;
  }
  CorvaneTest::RecordingDraw draw;
  GUIBase root{"root"};
  GUILineGraph* graph;
};

TEST(GUILineGraph, PlotRunsFromTheOldestSampleAtTheLeft) {
  GraphScreen s(600);
  // Ten samples more than the ring holds: values 600 to 609 overwrite slots 0 to 9 with 1.50 to
  // 1.59, and the write index ends at 10, the slot of the oldest sample left. A plot in slot order
  // would start with the newest values instead.
  for (int i = 0; i < 610; ++i) s.graph->AddValue(i < 600 ? float(i) * 0.001f : 1.5f + float(i - 600) * 0.01f);
  ASSERT_EQ(s.graph->GetWriteIndex(), 10u);
  s.graph->Render();
  // Outline, background, grid and plot; no labels without a font.
  ASSERT_EQ(s.draw.m_aBatches.size(), 4u);
  for (const RecordedBatch& b : s.draw.m_aBatches) EXPECT_FALSE(b.bTextured);

  // The outline and the plot are both line strips with green at 1, so they are told apart by
  // drawing order: the outline is match 0 and the plot match 1.
  const RecordedBatch* outline = s.Find(IScreenDraw::LINE_STRIP, 1.0f);
  ASSERT_NE(outline, nullptr);
  ASSERT_EQ(outline->aVertices.size(), 5u);
  const float corners[5][2] = {{10, 20}, {612, 20}, {612, 120}, {10, 120}, {10, 20}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(outline->aVertices[i].x, corners[i][0]) << i;
    EXPECT_EQ(outline->aVertices[i].y, corners[i][1]) << i;
  }
  // The background lies one pixel inside the outline on each side: 602 - 2 = 600 wide and 100 - 2
  // = 98 high, starting at (11, 21).
  const RecordedBatch* background = s.Find(IScreenDraw::TRIANGLE_STRIP, 0.0f);
  ASSERT_NE(background, nullptr);
  EXPECT_EQ(background->aColour[3], 0.25f);
  EXPECT_EQ(background->aVertices.front().x, 11.0f);
  EXPECT_EQ(background->aVertices.back().x, 11.0f + 600.0f);
  EXPECT_EQ(background->aVertices.back().y, 21.0f + 98.0f);

  const RecordedBatch* plot = s.Find(IScreenDraw::LINE_STRIP, 1.0f, 1);
  ASSERT_NE(plot, nullptr);
  EXPECT_EQ(plot->aColour[0], 0.0f);
  EXPECT_EQ(plot->aColour[3], 0.75f);
  ASSERT_EQ(plot->aVertices.size(), 600u);
  // values[10] = 0.01 is the oldest, values[9] = 1.59 the newest; the scale is 2.
  const float H = 100.5f;
  // The plot scales by the graph's unrounded height of 100.5, not by the background's 98. With the
  // scale at 2, the sample 0.01 lies 0.5025 above the base line at 121.5.
  auto yOf = [&](float v) { return 21.0f + H - v / 2.0f * H; };
  EXPECT_FLOAT_EQ(plot->aVertices.front().x, 11.0f);
  EXPECT_FLOAT_EQ(plot->aVertices.front().y, yOf(0.01f));
  // Sample i is placed at i / 600 of the width, so the newest, i = 599, ends at 610, one step
  // short of the right edge at 611.
  EXPECT_FLOAT_EQ(plot->aVertices.back().x, 11.0f + 600.0f * 599.0f / 600.0f);
  EXPECT_FLOAT_EQ(plot->aVertices.back().y, yOf(1.59f));
}

// Two grid lines give four vertices, and a marker adds two upright lines for four more. A marked
// sample outside 0 to 599 adds nothing, which the cases -1, 600 and 5000 check at both ends of the
// range.
TEST(GUILineGraph, GridLinesAndTheMarker) {
  struct Case {
    int32_t marked;
    size_t lineVertices;
  } cases[] = {{-1, 4}, {0, 8}, {1, 8}, {599, 8}, {600, 4}, {5000, 4}};
  for (const Case& c : cases) {
    GraphScreen s(600);
    s.graph->SetMarkedSample(c.marked);
    s.graph->Render();
    const RecordedBatch* lines = s.Find(IScreenDraw::LINES, 1.0f);
    ASSERT_NE(lines, nullptr);
    ASSERT_EQ(lines->aVertices.size(), c.lineVertices) << c.marked;
    // The grid lines divide the background's height of 98 into thirds, at y = 53.67 and 86.33.
    EXPECT_FLOAT_EQ(lines->aVertices[0].y, 21.0f + 98.0f * 0.33333334f);
    EXPECT_FLOAT_EQ(lines->aVertices[2].y, 21.0f + 98.0f * 0.6666667f);
    // The marked sample counts back from the right edge, unlike the plot's index: 0 is at x = 611
    // and 599 at x = 12. With 600 samples over 600 pixels, half a sample is 0.5 pixel.
    if (c.lineVertices == 8) {
      // Half a sample's width either side of the sample's place.
      const float p = 11.0f + 600.0f * (1.0f - float(c.marked) / 600.0f), d = 0.5f;
      EXPECT_FLOAT_EQ(lines->aVertices[4].x, p - d) << c.marked;
      EXPECT_FLOAT_EQ(lines->aVertices[6].x, p + d) << c.marked;
      EXPECT_FLOAT_EQ(lines->aVertices[5].y - lines->aVertices[4].y, 98.0f);
    }
  }
}

// A new graph has a ring of one slot, so the write index wraps to 0 after each value, and asking
// for no slots still leaves one.
TEST(GUILineGraph, RingKeepsItsLengthAndWrapsTheWriteIndex) {
  GUILineGraph graph("graph");
  EXPECT_EQ(graph.GetSampleCount(), 1u);
  graph.AddValue(3.0f);
  EXPECT_EQ(graph.GetWriteIndex(), 0u);
  EXPECT_EQ(graph.GetPlotValue(0), 3.0f);
  graph.SetSampleCount(0);
  EXPECT_EQ(graph.GetSampleCount(), 1u) << "never an empty ring";
  graph.SetSampleCount(3);
  // The fourth value wraps round and replaces the first in slot 0, leaving the write index at 1.
  // GetPlotValue counts from the oldest sample, not from slot 0, so index 0 reads 2 and index 2
  // reads 4.
  for (float v : {1.0f, 2.0f, 3.0f, 4.0f}) graph.AddValue(v);
  EXPECT_EQ(graph.GetWriteIndex(), 1u);
  EXPECT_EQ(graph.GetPlotValue(0), 2.0f);
  EXPECT_EQ(graph.GetPlotValue(2), 4.0f);
}

// The panel is added between two siblings, so a test can tell whether it moved itself to the end
// of the root's children. The root owns all three.
struct PanelScreen {
  PanelScreen() : panel(new GUIProfiler("Profiler")) {
    CorvaneTest::SetScreen(root, 1280, 720);
    root.AddChild(new GUIBase("before"));
    root.AddChild(panel);
    root.AddChild(new GUIBase("after"));
    Arrange(false, 0, 0);  // lays the graph out for the pointer test
  }
  void Arrange(bool pointer, float x, float y) { panel->Arrange(1280, 720, pointer, x, y); }
  GUIBase root{"root"};
  GUIProfiler* panel;
};

// At 1280 x 720 the graph spans x from 64 to 1216 and y from 480 to 680, which leaves 40 below it.
// The details text starts 40 from the top and ends at 400, clear of the graph.
TEST(GUIProfiler, LaysItselfOutOverTheWindowInFront) {
  PanelScreen s;
  EXPECT_EQ(s.root.GetChildren().back(), s.panel) << "drawn last, asked first";
  EXPECT_EQ(s.panel->GetWidth(), 1280.0f);
  EXPECT_EQ(s.panel->GetHeight(), 720.0f);
  const GUILineGraph* graph = s.panel->GetGraph();
  EXPECT_EQ(graph->GetName(), "Performance graph");
  EXPECT_EQ(graph->GetSampleCount(), 600u);
  EXPECT_FLOAT_EQ(graph->GetX(), 64.0f);
  EXPECT_FLOAT_EQ(graph->GetY(), 720.0f - 40.0f - 200.0f);
  EXPECT_FLOAT_EQ(graph->GetWidth(), 1152.0f);
  const GUITextRect* details = s.panel->GetDetails();
  EXPECT_EQ(details->GetName(), "Performance details");
  EXPECT_FLOAT_EQ(details->GetX(), 64.0f);
  EXPECT_FLOAT_EQ(details->GetY(), 40.0f);
  EXPECT_FLOAT_EQ(details->GetHeight(), 360.0f);
  EXPECT_FALSE(details->IsEnabled());
  EXPECT_FALSE(details->IsVisible()) << "no pointer";
  // The point (600, 200) is inside the panel and level with the details text, yet the answer is 0,
  // so the press stays free for whatever lies behind.
  EXPECT_EQ(s.panel->OnInput(GUIBase::EVENT_MOUSE_DOWN, 0, GUIBase::PackPosition(600, 200)), 0)
      << "the details never take input";
}

// The expected mark is 600 less the whole sample under the pointer, with that sample held to 599
// at most. At the middle, 576 / 1152 * 600 = 300 gives 300; at the right end 599.95 is cut to 599
// and gives 1. At x = 1250 the sum would be 617, which the limit brings back to 599.
TEST(GUIProfiler, PointerOverTheGraphChoosesTheFrame) {
  // Graph from x = 64, 1152 wide; from y = 480, 200 high.
  struct Case {
    const char* what;
    float x, y;
    bool shown;
    int32_t marked;
  } cases[] = {
      {"right end", 64 + 1151.9f, 500, true, 1},
      {"right of the graph, within the window", 1250, 500, true, 1},
      {"middle", 64 + 576, 600, true, 300},
      {"left end", 64.5f, 500, true, 600},
      {"below the graph, still within the panel's height", 300, 700, true, 0},
      {"left of the graph", 60, 500, false, -1},
      {"above the graph", 300, 470, false, -1},
  };
  for (const Case& c : cases) {
    // Each case gets a new panel, so a mark or a visible text from the case before can't pass for
    // this one's.
    PanelScreen s;
    s.Arrange(true, c.x, c.y);
    EXPECT_EQ(s.panel->GetDetails()->IsVisible(), c.shown) << c.what;
    // A marked value of 0 in the table means the mark is not checked for that row. The -1 rows are
    // checked, since they are not zero.
    if (c.marked) { EXPECT_EQ(s.panel->GetGraph()->GetMarkedSample(), c.marked) << c.what; }
    if (c.shown) { EXPECT_EQ(s.panel->GetDetails()->GetText().substr(0, 1), "\n") << c.what; }
  }
}

// The panel works without a root or a layout. The two times fill slots 0 and 1, but in plotting
// order they are the newest of 600 samples, at indexes 598 and 599.
TEST(GUIProfiler, FrameTimesGoToTheGraph) {
  GUIProfiler panel("Profiler");
  for (float ms : {16.0f, 17.5f}) panel.AddFrameTime(ms);
  EXPECT_EQ(panel.GetGraph()->GetWriteIndex(), 2u);
  EXPECT_EQ(panel.GetGraph()->GetPlotValue(598), 16.0f);
  EXPECT_EQ(panel.GetGraph()->GetPlotValue(599), 17.5f);
  EXPECT_FALSE(panel.IsShown());
}

}  // namespace
