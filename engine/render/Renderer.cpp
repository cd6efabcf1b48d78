#include "engine/render/Renderer.h"

#include "engine/foundation/Application.h"

namespace Corvane {

void Renderer::onCreate() { SetPriority(-1); }

void Renderer::CreateDevice() {
  if (m_bHasDevice) return;
  Application* app = Application::Get();
  if (!app) return;
  app->CreateMainWindow();
  app->GetWindowSize(m_iDeviceWidth, m_iDeviceHeight);
  m_iDeviceAntiAliasing = app->GetAntiAliasing();
  m_bDeviceFullscreen = app->IsFullscreen();
  m_bHasDevice = true;
  m_bNeedsReset = false;
}

void Renderer::DestroyDevice() { m_bHasDevice = false; }

void Renderer::CheckResolution() {
  Application* app = Application::Get();
  if (!app || !m_bHasDevice) return;
  int32_t width, height;
  app->GetWindowSize(width, height);
  if (width != m_iDeviceWidth || height != m_iDeviceHeight || app->GetAntiAliasing() != m_iDeviceAntiAliasing ||
      app->IsFullscreen() != m_bDeviceFullscreen)
    m_bNeedsReset = true;
}

}  // namespace Corvane
