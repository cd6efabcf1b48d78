/*
 * Feeds frame times to a graph and shows the profiler's report for the sample under the pointer.
 * Each Update gathers the window size and pointer and passes them to Arrange, which sizes both
 * children, picks the sample and then runs the base layout. Frame times are added whether or not
 * the panel is shown, so the graph already has its history when it appears.
 */
#include "engine/ui/GUIProfiler.h"

#include <string>

#include "engine/foundation/Application.h"
#include "engine/ui/GUI.h"
#include "engine/ui/GUILineGraph.h"
#include "engine/ui/GUIRect.h"
#include "engine/ui/Input.h"

namespace Corvane {

GUIProfiler::GUIProfiler(const char* name) : GUIBase(name) {
  m_pGraph = new GUILineGraph("Performance graph");
  m_pGraph->SetOffset(0, -40);
  m_pGraph->SetAlign(ALIGN_CENTER_X | ALIGN_BOTTOM);
  m_pGraph->SetPivot(0.5f, 1.0f);
  m_pGraph->SetSampleCount(SAMPLES);
  // From here the tree owns the graph: the GUIBase destructor deletes it with the panel, as it
  // does the details box.
  AddChild(m_pGraph);

  m_pDetails = new GUITextRect("Performance details");
  m_pDetails->SetOffset(0, 40);
  m_pDetails->SetAlign(0x12);
  m_pDetails->SetPivot(0.5f, 0.0f);
  m_pDetails->SetTextColor(Vector4(0, 0, 0, 1));
  m_pDetails->SetColor(Vector4(1, 1, 1, 0.75f));
  m_pDetails->SetStyle(STYLE_BORDER | STYLE_CLIP);
  AddChild(m_pDetails);
  float x = 0, y = 0;
  if (Input* input = Input::Get()) input->GetMousePosition(&x, &y);
  m_pDetails->OnInput(EVENT_HOVER_REFRESH, 0, PackPosition(int32_t(x), int32_t(y)));
  m_pDetails->SetEnabled(false);
}

void GUIProfiler::SetFont(Font* font) {
  m_pGraph->SetFont(font);
  m_pDetails->SetFont(font);
}

void GUIProfiler::SetShown(bool shown) {
  m_bShown = shown;
  if (!shown) {
    // Hiding only detaches the panel; it is not deleted, and it gets no Update or Render from the
    // tree until shown again.
    if (m_pParent) m_pParent->RemoveChild(this);
    return;
  }
  GUI* gui = GUI::Get();
  if (gui && gui->GetRootScreen() && m_pParent != gui->GetRootScreen()) gui->GetRootScreen()->AddChild(this);
}

void GUIProfiler::AddFrameTime(float ms) { m_pGraph->AddValue(ms); }

void GUIProfiler::Arrange(float windowW, float windowH, bool hasPointer, float pointerX, float pointerY) {
  if (GUIBase* parent = m_pParent) {
    // Reordering the parent's list during its Update is allowed because that walk runs over a
    // copy.
    parent->MoveChildToFront(this);
    BringToFront(parent);
  }
  SetSize(windowW, windowH);
  m_pGraph->SetSize(windowW * 0.9f, 200);
  m_pDetails->SetSize(windowW * 0.9f, windowH * 0.5f);
  // This is the rectangle of the previous layout, since the sizes set above take effect only in
  // GUIBase::Update below.
  const GUIRectF& graph = m_pGraph->GetLayoutRect();
  const float dx = pointerX - graph.x, dy = pointerY - graph.y;
  if (hasPointer && 0 < dx && dx < m_fWidth && 0 < dy && dy < m_fHeight) {
    m_pDetails->SetVisible(true);
    // With graph.w = 1200 and dx = 300 this is 600 - 150 = 450; k = 1 is the newest sample, which
    // is report 0.
    int32_t k = graph.w > 0 ? int32_t(SAMPLES) - int32_t(dx / graph.w * float(SAMPLES)) : 1;
    k = k < 1 ? 1 : (k > int32_t(SAMPLES) ? int32_t(SAMPLES) : k);
    m_pDetails->SetText(("\n" + Profiler::GetReport(uint32_t(k - 1))).c_str());
    m_pGraph->SetMarkedSample(k);
  } else {
    m_pDetails->SetVisible(false);
    m_pGraph->SetMarkedSample(-1);
  }
  // Named explicitly, because a virtual Update call would come back into Arrange without end.
  GUIBase::Update();
}

void GUIProfiler::Update() {
  int32_t w = 0, h = 0;
  if (Application* app = Application::Get()) app->GetWindowSize(w, h);
  float x = 0, y = 0;
  Input* input = Input::Get();
  const bool pointer = input && input->GetMousePosition(&x, &y);
  Arrange(float(w), float(h), pointer, x, y);
}

}  // namespace Corvane
