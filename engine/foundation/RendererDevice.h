// How the application reaches the renderer, which lives in a higher library
// and is found by type name in the tree.
#pragma once

namespace Corvane {

class IRendererDevice {
 public:
  virtual ~IRendererDevice() = default;
  // Has the application create its main window first; a second call does nothing.
  virtual void CreateDevice() = 0;
  virtual void DestroyDevice() = 0;
  // After a change of the full-screen flag or the anti-aliasing level.
  virtual void CheckResolution() = 0;
};

// The "Renderer" node of the tree, or null.
IRendererDevice* FindRendererDevice();

}  // namespace Corvane
