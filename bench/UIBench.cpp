// Text and widget benchmarks on the null device (a screen drawing that keeps
// nothing).
//
// Text: 1,000 DrawText calls per frame through a TrueType face of the
// internal font, with warm glyphs (cached once) and with cold glyphs (a new
// face every frame, so every character is rendered and placed again). The
// reference in the same run is a plain loop over the same characters that
// takes each one's box, atlas corners and advance from a table and writes six
// vertices for each into one batch for the draw, as the face does;
// "vs_reference" is the face's time over it.
//
// Widgets: a tree of 1,000 rectangles (10 panels of 99 children) laid out
// and drawn once per frame. The reference lays out 1,000 plain records with
// the same arithmetic and makes, for each, the draw calls a plain rectangle
// makes, through the installed drawing's interface (the same null draw, called
// virtually): shader, texture, colour, a begun strip of the same five fill
// vertices, end. Both sides send the same vertices (checked). The ratio is so
// the tree's own cost over that drawing: its walks, virtual Update and
// Render, scissor, culling and preparation per widget. The tree reports the
// C++ allocations per frame. Each side is timed by the thread's CPU clock;
// the ratios are medians of the iterations' ratios.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "engine/ui/FontManager.h"
#include "engine/ui/GUIRect.h"
#include "engine/ui/IFontFT.h"
#include "engine/ui/ScreenDraw.h"

#include "AllocationCount.h"
#include "BenchClock.h"
#include "BenchGoals.h"

namespace {

using namespace Corvane;
using CorvaneBench::ThreadCpuMs;

constexpr int kDraws = 1000;
const char kText[] = "Score 012345  Lives 3  Combo x12";

// Counts vertices so the work cannot be dropped.
class CountingDraw : public IScreenDraw {
 public:
  void SelectShader(bool) override {}
  void SetTexture(BaseTexture*) override {}
  void SetColor(float, float, float, float) override {}
  void Begin(int32_t) override {}
  void Vertex(float x, float, float, float, float) override { m_fSum += x; }
  // A batch in one call, as the devices take it.
  void Vertices(const ScreenVertex* vertices, size_t count) override {
    for (size_t i = 0; i < count; ++i) m_fSum += vertices[i].x;
  }
  void End() override {}
  float m_fSum = 0;
};

IFontFT* OpenFace(int32_t size) {
  size_t blockSize = 0;
  const uint8_t* block = FontManager::GetInternalFontData(&blockSize);
  IFontFT* face = new IFontFT();
  face->LoadData(block, blockSize, size, 0);
  return face;
}

// The plain text loop: each character's box, atlas corners and advance from
// a table (the glyphs as the face keeps them), six vertices a character with
// a box written into one batch, and the batch handed to the draw in one call,
// as the face hands it.
double ReferenceText(const IFontFT::Glyph* glyphs, CountingDraw& draw, std::vector<ScreenVertex>& batch) {
  const double start = ThreadCpuMs();
  for (int i = 0; i < kDraws; ++i) {
    float pen = float(i % 50);
    ScreenVertex* out = batch.data();
    for (const char* c = kText; *c; ++c) {
      const IFontFT::Glyph& g = glyphs[uint8_t(*c)];
      if (g.uWidth && g.uHeight) {
        const float x0 = pen + g.iLeft, y0 = g.iTop, x1 = x0 + g.uWidth, y1 = y0 + g.uHeight;
        const ScreenVertex topRight{x1, y0, 0, g.fU1, g.fV0}, bottomLeft{x0, y1, 0, g.fU0, g.fV1};
        out[0] = {x0, y0, 0, g.fU0, g.fV0};
        out[1] = topRight;
        out[2] = bottomLeft;
        out[3] = bottomLeft;
        out[4] = topRight;
        out[5] = {x1, y1, 0, g.fU1, g.fV1};
        out += 6;
      }
      pen += g.iAdvance;
    }
    draw.SetTexture(nullptr);
    draw.Begin(IScreenDraw::TRIANGLES);
    draw.Vertices(batch.data(), size_t(out - batch.data()));
    draw.End();
  }
  return ThreadCpuMs() - start;
}

void TextDraws(benchmark::State& state, bool cold) {
  IFontFT backEnd;
  backEnd.StartUp();
  CountingDraw draw;
  IScreenDraw* previous = SetScreenDraw(&draw);
  IFontFT* face = OpenFace(14);
  IFontFT::Glyph glyphs[256];
  for (int c = 0; c < 256; ++c) glyphs[c] = face->GetGlyph(uint16_t(c));
  std::vector<ScreenVertex> batch(sizeof(kText) * 6);
  CorvaneBench::SideBySide sides;
  uint64_t allocations = 0;
  for (auto _ : state) {
    if (cold) {
      face->Delete();
      face = OpenFace(14);
    }
    const uint64_t before = g_uNewCount.load();
    const double start = ThreadCpuMs();
    for (int i = 0; i < kDraws; ++i) face->DrawText(kText, Vector4(1, 1, 1, 1), Vector2(float(i % 50), 0), false);
    const double subject = ThreadCpuMs() - start;
    allocations += g_uNewCount.load() - before;
    sides.Add(subject, ReferenceText(glyphs, draw, batch));
    face->Update();
  }
  benchmark::DoNotOptimize(draw.m_fSum);
  const double perFrame = double(allocations) / double(state.iterations());
  const char* group = cold ? "cold" : "warm";
  if (cold) {
    // A new face every frame renders and places its glyphs again: what a
    // first frame of new text costs against the plain loop's placing.
    CorvaneBench::AtMost(state, "vs_reference", sides.Ratio(), 100.0, "", group);
    CorvaneBench::ForScale(state, "allocs_per_frame", perFrame, "", group);
  } else {
    // Cached glyphs: placing through the face at most 3 times the plain
    // loop's, with no allocation.
    CorvaneBench::AtMost(state, "vs_reference", sides.Ratio(), 3.0, "", group);
    CorvaneBench::AtMost(state, "allocs_per_frame", perFrame, 0.0, "", group);
  }
  CorvaneBench::ForScale(state, "reference_ms", CorvaneBench::Median(sides.second), " ms", group);
  CorvaneBench::ForScale(state, "atlases", IFontFT::GetAtlasCount(), "", group);
  face->Delete();
  SetScreenDraw(previous);
  backEnd.ShutDown();
}

void BM_TextDrawsWarm(benchmark::State& state) { TextDraws(state, false); }
void BM_TextDrawsCold(benchmark::State& state) { TextDraws(state, true); }

struct PlainWidget {
  float offX, offY, w, h, x, y;
  int parent;
};

void BM_WidgetTree(benchmark::State& state) {
  CountingDraw draw;
  IScreenDraw* previous = SetScreenDraw(&draw);
  GUIBase root("root");
  root.SetSize(1920, 1080);
  root.SetRootRect(0, 0, 1920, 1080);
  std::vector<PlainWidget> plain;
  for (int p = 0; p < 10; ++p) {
    GUIRect* panel = new GUIRect("panel");
    panel->SetOffset(float(p * 190), 10);
    panel->SetSize(180, 1000);
    root.AddChild(panel);
    plain.push_back({float(p * 190), 10, 180, 1000, 0, 0, -1});
    const int panelIndex = int(plain.size()) - 1;
    for (int c = 0; c < 99; ++c) {
      GUIRect* item = new GUIRect("item");
      item->SetOffset(5, float(c * 10));
      item->SetSize(170, 9);
      item->SetAlign(GUIBase::ALIGN_CENTER_X);
      item->SetPivot(0.5f, 0);
      panel->AddChild(item);
      plain.push_back({5, float(c * 10), 170, 9, 0, 0, panelIndex});
    }
  }
  CorvaneBench::SideBySide sides;
  uint64_t allocations = 0;
  for (auto _ : state) {
    const uint64_t before = g_uNewCount.load();
    draw.m_fSum = 0;
    double start = ThreadCpuMs();
    root.Update();
    root.Render();
    const double subject = ThreadCpuMs() - start;
    allocations += g_uNewCount.load() - before;
    const float treeSum = draw.m_fSum;
    draw.m_fSum = 0;
    start = ThreadCpuMs();
    // Through the interface, as a widget reaches it: the calls stay virtual.
    IScreenDraw* screen = GetScreenDraw();
    for (PlainWidget& w : plain) {
      const float ax = w.parent < 0 ? 0 : plain[size_t(w.parent)].x + plain[size_t(w.parent)].w * 0.5f;
      const float ay = w.parent < 0 ? 0 : plain[size_t(w.parent)].y;
      w.x = w.offX + ax - (w.parent < 0 ? 0 : w.w * 0.5f);
      w.y = w.offY + ay;
      const float px = std::floor(w.x) - 0.5f, py = std::floor(w.y) - 0.5f;
      const float fw = std::floor(w.w), fh = std::floor(w.h);
      const ScreenVertex fill[5] = {{px, py, 0.5f, 0, 0},
                                    {px, py, 0.5f, 0, 0},
                                    {px + fw, py, 0.5f, 1, 0},
                                    {px, py + fh, 0.5f, 0, 1},
                                    {px + fw, py + fh, 0.5f, 1, 1}};
      screen->SelectShader(false);
      screen->SetTexture(nullptr);
      screen->SetColor(1, 1, 1, 1);
      screen->Begin(IScreenDraw::TRIANGLE_STRIP);
      screen->Vertices(fill, 5);
      screen->End();
    }
    sides.Add(subject, ThreadCpuMs() - start);
    if (draw.m_fSum != treeSum) {
      state.SkipWithError("the tree and the reference draw different vertices");
      break;
    }
  }
  benchmark::DoNotOptimize(draw.m_fSum);
  CorvaneBench::ForScale(state, "reference_ms", CorvaneBench::Median(sides.second), " ms", "widgets");
  // A tree of widgets lays out and draws at most 5 times the plain records'
  // arithmetic and draw calls, with no allocation.
  CorvaneBench::AtMost(state, "vs_reference", sides.Ratio(), 5.0, "", "widgets");
  CorvaneBench::AtMost(state, "allocs_per_frame", double(allocations) / double(state.iterations()), 0.0, "", "widgets");
  SetScreenDraw(previous);
}

}  // namespace

BENCHMARK(BM_TextDrawsWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextDrawsCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WidgetTree)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
