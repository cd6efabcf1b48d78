// The widget tree: layout from anchors, pivot, scale and alpha; the one-parent
// rule; search; clipped drawing; and the order in which events are offered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ui/GUIBase.h"
#include "engine/ui/GUIScissor.h"
#include "engine/ui/RecordingDraw.h"

namespace {

using namespace Corvane;

// A widget that records the events it is offered and answers as told.
class Probe : public GUIBase {
 public:
  Probe(const char* name, std::vector<std::string>* log, int32_t answer = 0)
      : GUIBase(name), m_pLog(log), m_iAnswer(answer) {}
  // Runs before the base destructor deletes the children, so a parent's name is logged ahead of
  // theirs. The log must outlive the probe, so tests declare it before the tree.
  ~Probe() override {
    if (m_pLog) m_pLog->push_back("~" + GetName());
  }
  // The name is logged before the children are asked, so the log gives the order in which widgets
  // are offered the event. A child's non-zero answer wins over the probe's own.
  int32_t OnInput(int32_t event, int32_t a, int32_t b) override {
    if (m_pLog) m_pLog->push_back(GetName());
    const int32_t r = GUIBase::OnInput(event, a, b);
    return r ? r : m_iAnswer;
  }
  void Render() override {
    if (m_pLog) m_pLog->push_back("draw " + GetName());
    GUIBase::Render();
  }
  std::vector<std::string>* m_pLog;
  int32_t m_iAnswer;
};

// The caller deletes the root, and its whole subtree goes with it.
GUIBase* Root(float w, float h) {
  GUIBase* root = new GUIBase("root");
  CorvaneTest::SetScreen(*root, w, h);
  return root;
}

// A side is placed at the anchor on the parent, plus the scaled offset, less the pivot's share of
// the scaled size. For the right edge at 1920 that is 1920 - 10 - 100 = 1810; centred, 960 - 0.5 *
// 200 = 860. Under a parent scaled by 2, an offset of 5 becomes 10 and a size of 10 becomes 20.
TEST(GUITree, LayoutFromAnchorsPivotAndScale) {
  struct Case {
    const char* what;
    float parentW, parentH, parentScale;
    uint8_t align;
    float offX, offY, sizeW, sizeH, pivotX, pivotY;
    float x, y, w, h;
  } cases[] = {
      {"top left", 1280, 720, 1, 0, 10, 20, 100, 50, 0, 0, 10, 20, 100, 50},
      {"bottom right corner on the parent's", 1280, 720, 1, 0x04 | 0x40, 0, 0, 100, 50, 1, 1, 1180, 670, 100, 50},
      {"centred both ways", 1920, 1080, 1, 0x22, 0, 0, 200, 100, 0.5f, 0.5f, 860, 490, 200, 100},
      {"centre wins over right", 1280, 720, 1, 0x02 | 0x04 | 0x20 | 0x40, 0, 0, 0, 0, 0, 0, 640, 360, 0, 0},
      {"scaled parent scales size and offset", 1280, 720, 2, 0, 5, 0, 10, 10, 0, 0, 10, 0, 20, 20},
      {"right edge at 1920", 1920, 1080, 1, 0x04, -10, 10, 100, 40, 1, 0, 1810, 10, 100, 40},
  };
  for (const Case& c : cases) {
    GUIBase* root = Root(c.parentW, c.parentH);
    root->SetScale(c.parentScale, c.parentScale);
    root->SetAlpha(0.5f);
    GUIBase* child = new GUIBase("child");
    child->SetAlign(c.align);
    child->SetOffset(c.offX, c.offY);
    child->SetSize(c.sizeW, c.sizeH);
    child->SetPivot(c.pivotX, c.pivotY);
    child->SetAlpha(0.5f);
    root->AddChild(child);
    root->Update();
    EXPECT_FLOAT_EQ(c.x, child->GetX()) << c.what;
    EXPECT_FLOAT_EQ(c.y, child->GetY()) << c.what;
    EXPECT_FLOAT_EQ(c.w, child->GetWidth()) << c.what;
    EXPECT_FLOAT_EQ(c.h, child->GetHeight()) << c.what;
    // Alpha multiplies down the tree: 0.5 on the root times 0.5 on the child.
    EXPECT_FLOAT_EQ(0.25f, child->GetAlpha()) << c.what;
    EXPECT_FLOAT_EQ(c.x, child->GetLayoutRect().x) << "committed";
    EXPECT_FLOAT_EQ(c.w, child->GetDrawRect().w) << "committed";
    delete root;
  }
}

TEST(GUITree, AddChildTakesTheWidgetFromItsOldParent) {
  std::vector<std::string> log;
  GUIBase* first = new GUIBase("first");
  GUIBase* second = new GUIBase("second");
  Probe* child = new Probe("child", &log);
  first->AddChild(child);
  second->AddChild(child);
  EXPECT_TRUE(first->GetChildren().empty()) << "one parent at a time";
  ASSERT_EQ(1u, second->GetChildren().size());
  EXPECT_EQ(second, child->GetParent());
  // If the first parent still listed the child, this would delete it and the second parent's
  // delete would free it again. The empty log and the single entry at the end rule out both.
  delete first;
  EXPECT_TRUE(log.empty()) << "the old parent no longer owns it";
  delete second;
  EXPECT_EQ(std::vector<std::string>({"~child"}), log);
}

TEST(GUITree, DeletingAWidgetLeavesItsParentAndTakesItsSubtree) {
  std::vector<std::string> log;
  GUIBase* root = new GUIBase("root");
  Probe* a = new Probe("a", &log);
  Probe* b = new Probe("b", &log);
  a->AddChild(new Probe("a1", &log));
  a->AddChild(new Probe("a2", &log));
  root->AddChild(a);
  root->AddChild(b);
  // The deleted widget takes itself out of the root's list; otherwise the root would keep a
  // dangling pointer and delete it a second time.
  delete a;
  EXPECT_EQ(std::vector<std::string>({"~a", "~a1", "~a2"}), log);
  ASSERT_EQ(1u, root->GetChildren().size());
  EXPECT_EQ(b, root->GetChildren()[0]);
  delete root;
}

// The second argument asks for a search below the direct children. The deeper match sits under the
// first child, so a plain depth-first walk would find it first; all direct children are compared
// before any level below.
TEST(GUITree, FindChildPrefersDirectChildren) {
  GUIBase root("root");
  GUIBase* first = new GUIBase("first");
  GUIBase* deep = new GUIBase("OK");
  first->AddChild(deep);
  GUIBase* direct = new GUIBase("OK");
  root.AddChild(first);
  root.AddChild(direct);
  EXPECT_EQ(direct, root.FindChild("OK", true));
  EXPECT_EQ(nullptr, root.FindChild("root", true)) << "its own name is not compared";
  EXPECT_EQ(deep, first->FindChild("OK", false));
  EXPECT_EQ(nullptr, root.FindChild("missing", true));
}

TEST(GUITree, EventsGoLastChildFirstAndStopAtTheFirstAnswer) {
  std::vector<std::string> log;
  GUIBase root("root");
  Probe* a = new Probe("a", &log);
  Probe* b = new Probe("b", &log, 1);
  Probe* c = new Probe("c", &log);
  c->AddChild(new Probe("c1", &log));
  c->AddChild(new Probe("c2", &log));
  root.AddChild(a);
  root.AddChild(b);
  root.AddChild(c);
  // The root asks c first, and c asks its own children last to first. None of them answers, then b
  // answers 1 and the walk ends before a.
  EXPECT_EQ(1, root.OnInput(GUIBase::EVENT_KEY_DOWN, 65, 0));
  EXPECT_EQ(std::vector<std::string>({"c", "c2", "c1", "b"}), log) << "a never sees it";

  // A hidden child is still asked; bringing a to the front makes it first.
  log.clear();
  a->SetVisible(false);
  GUIBase::BringToFront(a);
  root.OnInput(GUIBase::EVENT_KEY_DOWN, 65, 0);
  EXPECT_EQ(std::vector<std::string>({"a", "c", "c2", "c1", "b"}), log);
  log.clear();
  // Removing the children hands them back without deleting them, so the test deletes the three
  // itself; c takes c1 and c2 along.
  root.RemoveAllChildren();
  EXPECT_EQ(0, root.OnInput(GUIBase::EVENT_KEY_DOWN, 65, 0));
  delete a;
  delete b;
  delete c;
}

// The panel covers x from 10 to 110. One probe lands at 10 + 190 = 200, beyond the edge, and one
// at 50, inside; the third is skipped because it is hidden. The one outside still gets its layout,
// only its drawing is left out.
TEST(GUITree, ClippedParentSkipsChildrenOutsideAndRestoresTheScissor) {
  std::vector<std::string> log;
  GUIBase* root = Root(1280, 720);
  GUIBase* panel = new GUIBase("panel");
  panel->SetOffset(10, 10);
  panel->SetSize(100, 50);
  panel->SetStyle(GUIBase::STYLE_CLIP);
  Probe* outside = new Probe("outside", &log);
  outside->SetOffset(190, 10);
  outside->SetSize(10, 10);
  Probe* inside = new Probe("inside", &log);
  inside->SetOffset(40, 10);
  inside->SetSize(10, 10);
  Probe* hidden = new Probe("hidden", &log);
  hidden->SetVisible(false);
  panel->AddChild(outside);
  panel->AddChild(inside);
  panel->AddChild(hidden);
  root->AddChild(panel);
  root->Update();
  EXPECT_FLOAT_EQ(200, outside->GetX());
  // Turns the scissor off first, so the check after drawing compares with a known state and not
  // with what an earlier test left.
  GUIScissor::Set(nullptr);
  root->Render();
  EXPECT_EQ(std::vector<std::string>({"draw inside"}), log);
  EXPECT_FALSE(GUIScissor::Get().bOn) << "restored after the walk";
  delete root;
}

// Each half holds -32768 to 32767. A negative x must not spill its sign bits into y, and unpacking
// has to extend the sign again, so that -1 does not come back as 65535.
TEST(GUITree, PackedPositionsKeepSignedHalves) {
  const struct {
    int32_t x, y;
  } cases[] = {{0, 0}, {-1, 5}, {1279, -20}, {-32768, 32767}};
  for (const auto& c : cases) {
    const int32_t packed = GUIBase::PackPosition(c.x, c.y);
    EXPECT_EQ(c.x, GUIBase::UnpackX(packed));
    EXPECT_EQ(c.y, GUIBase::UnpackY(packed));
  }
}

}  // namespace
