// The profiler's full-window panel: a graph of frame times at the bottom and,
// while the pointer is over the graph, the profiler's report of the frame
// under it in a text box at the top. The profiler owns it; shown, it sits on
// the GUI's root screen in front of everything.
#pragma once
#include <cstdint>

#include "engine/foundation/Profiler.h"
#include "engine/ui/GUIBase.h"

namespace Corvane {

class Font;
class GUILineGraph;
class GUITextRect;

class GUIProfiler : public GUIBase, public IProfilerPanel {
 public:
  static constexpr uint32_t SAMPLES = 600;

  explicit GUIProfiler(const char* name);

  // Front of its parent, sized to the window, details from the pointer.
  void Update() override;

  void SetShown(bool shown) override;
  bool IsShown() const override { return m_bShown; }
  void AddFrameTime(float ms) override;

  // The graph's labels and the details' text.
  void SetFont(Font* font);
  // The frame's steps with the window size and the pointer given (no
  // pointer: the details hide); the report of k frames back comes from report.
  void Arrange(float windowW, float windowH, bool hasPointer, float pointerX, float pointerY);

  GUILineGraph* GetGraph() const { return m_pGraph; }
  GUITextRect* GetDetails() const { return m_pDetails; }

 private:
  GUILineGraph* m_pGraph;
  GUITextRect* m_pDetails;
  bool m_bShown = false;
};

}  // namespace Corvane
