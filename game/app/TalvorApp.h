// The game's application: a window of fixed size captioned "Quillfray" with
// the program's icon, the full-screen mode taken from the configuration when
// the display offers it, the game's collision groups, the cursor hidden during
// play, and a list of objects that free buffers kept for the program's whole
// life at shut-down.
#pragma once
#include <memory>
#include <vector>

#include "engine/foundation/Application.h"

class TalvorApp : public Corvane::Application {
  CV_CLASS(TalvorApp, Corvane::Application)

 public:
  // Run once at shut-down, then deleted.
  class IAtExit {
   public:
    virtual ~IAtExit() = default;
    virtual void Run() = 0;
  };

  static constexpr const char* TITLE = "Quillfray";
  // The window icon's picture in the data folder.
  static constexpr const char* ICON = "gui/icon.png";
  // The collision groups the game names, after the engine's own.
  static const char* const s_aCollisionGroups[];

  TalvorApp();
  ~TalvorApp() override;

  static TalvorApp* Get();

  const char* GetClassName() const override { return "TalvorApp"; }
  void onAllPluginsInit() override;
  void onPreUninit() override;
  void Init() override;
  void Update() override;
  void GetWindowSize(int32_t& width, int32_t& height) const override;
  const char* GetWindowTitle() const override { return TITLE; }
  const char* GetIcon() const override { return ICON; }

  void AddAtExit(IAtExit* object);
  size_t GetAtExitCount() const { return m_aAtExit.size(); }

  // The full-screen size for a configured size: kept when the display offers
  // it, else the desktop's.
  static void ChooseFullscreenSize(int32_t& width, int32_t& height);

 private:
  std::vector<std::unique_ptr<IAtExit>> m_aAtExit;
};
