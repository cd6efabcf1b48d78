/*
 * Connects the engine's application loop to the game. Init fills a service slot that Get reads,
 * and the destructor clears it. Once the plugins are up, the collision groups and the particle
 * pool size are set before the base class takes its own turn. Each frame the base update runs
 * first, then the cursor follows the game's state. In full screen the configured size passes
 * through ChooseFullscreenSize before the window gets it.
 */
#include "game/app/TalvorApp.h"

#include <set>
#include <utility>

#include "engine/foundation/Registration.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/Renderer.h"
#include "engine/resources/ResourceManager.h"
#include "game/app/Config.h"
#include "game/app/Game.h"
#include "platform/os/Os.h"
#include "platform/window/Window.h"

using namespace Corvane;

// The closing null ends the loop in onAllPluginsInit, so new names go before it.
const char* const TalvorApp::s_aCollisionGroups[] = {"Player", "Enemies", "Bullets", "BodyParts",
                                                     "Ground", "Blood",   "Shield",  nullptr};

TalvorApp::TalvorApp() { m_bResizable = false; }

TalvorApp::~TalvorApp() { ServiceSlot<TalvorApp>::Clear(this); }

TalvorApp* TalvorApp::Get() { return ServiceSlot<TalvorApp>::Get(); }

void TalvorApp::Init() {
  ServiceSlot<TalvorApp>::Set(this);
  Application::Init();
}

void TalvorApp::onAllPluginsInit() {
  for (const char* const* group = s_aCollisionGroups; *group; ++group) PhysicManager::RegisterGroupName(*group);
  // Each particle resource keeps up to four ready instances.
  if (ResourceManager* particles = dynamic_cast<ResourceManager*>(GetPluginNodeByName("ParticleManager")))
    particles->SetInstancePoolSize(4);
  Application::onAllPluginsInit();
}

// Objects run in the order they were added, and each is deleted before the next one runs, so a
// later object must not use an earlier one.
void TalvorApp::onPreUninit() {
  for (std::unique_ptr<IAtExit>& object : m_aAtExit) {
    object->Run();
    object.reset();
  }
}

// The list takes ownership: pass an object made with new and don't delete it. Null is ignored.
void TalvorApp::AddAtExit(IAtExit* object) {
  if (object) m_aAtExit.emplace_back(object);
}

void TalvorApp::Update() {
  Application::Update();
  Game* game = Game::Get();
  // Menus, a paused game and the time before a game exists all show the cursor.
  SetCursorVisible(!(game && game->GetState() == GS_GAME && !game->IsPaused()));
  if (GetProcessorCount() == 1) Platform::Sleep(2);
}

void TalvorApp::ChooseFullscreenSize(int32_t& width, int32_t& height) {
  std::set<std::pair<uint16_t, uint16_t>> modes;
  Renderer::GetResolutions(&modes);
  // A size among the display's modes stays. Otherwise the desktop's size replaces it, and if that
  // can't be read either, the caller's values remain unchanged.
  if (modes.count({static_cast<uint16_t>(width), static_cast<uint16_t>(height)})) return;
  int32_t desktopWidth = 0;
  int32_t desktopHeight = 0;
  if (Platform::GetDesktopSize(desktopWidth, desktopHeight)) {
    width = desktopWidth;
    height = desktopHeight;
  }
}

void TalvorApp::GetWindowSize(int32_t& width, int32_t& height) const {
  if (!IsFullscreen()) {
    Application::GetWindowSize(width, height);
    return;
  }
  Config* config = Config::Get();
  width = config ? config->m_iWidth : 800;
  height = config ? config->m_iHeight : 600;
  ChooseFullscreenSize(width, height);
}
