/*
 * Lets the player step through lists of setting values and writes the chosen ones back to the
 * systems that own them. Filling reads the current settings into one selector per option, the
 * update moves only the selectors' indices, and applying turns those indices into values again. An
 * index therefore has meaning only as long as its list is built the same way both times. Leaving
 * with Back skips the apply step, but the language has already been switched by then. Applying
 * ends by waiting for the loader and saving the configuration.
 */
#include "game/menus/MainMenuOptions.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Variant.h"
#include "engine/render/Renderer.h"
#include "engine/resources/ResourceLoader.h"
#include "game/app/Config.h"
#include "game/effects/FiredPostProcess.h"
#include "game/menus/GUIMainMenu.h"
#include "game/menus/MainMenuItems.h"
#include "game/menus/MenuInput.h"
#include "game/menus/OptionSetters.h"
#include "menuframework/FlashInstancer.h"

using namespace FennickFramework;

namespace Corvane {

using namespace MainMenuItems;
using namespace MainMenuOptions;

namespace {


// The item names of one selector: the button that carries the caption and the arrows on either
// side of it.
struct OptionNames {
  const char* button;
  const char* left;
  const char* right;
};
// Entry i is looked up for m_aOptions[i], so the order here must follow the OPTION_ constants; a
// swapped pair would show one setting's values on the other's button.
const OptionNames kOptionNames[GUIMainMenu::OPTION_COUNT] = {
    {"RESOLUTION", "RESOLUTION_L", "RESOLUTION_R"},
    {"ASPECT", "ASPECT_L", "ASPECT_R"},
    {"ANTIALIASING", "ANTIALIASING_L", "ANTIALIASING_R"},
    {"SFX_VOLUME", "SFX_VOLUME_L", "SFX_VOLUME_R"},
    {"MUSIC_VOLUME", "MUSIC_VOLUME_L", "MUSIC_VOLUME_R"},
    {"VISUAL_QUALITY", "VISUAL_QUALITY_L", "VISUAL_QUALITY_R"},
    {"TEXTURE_QUALITY", "TEXTURE_QUALITY_L", "TEXTURE_QUALITY_R"},
    {"POST_PROCESS", "POST_PROCESS_L", "POST_PROCESS_R"},
    {"FULLSCREEN", "FULLSCREEN_L", "FULLSCREEN_R"},
    {"LANGUAGE", "LANGUAGE_L", "LANGUAGE_R"},
};
// Property paths that ApplyOptions links to the config just before it is saved.
const char* const kConfigLinks[7] = {
    "gSoundManager.Volume[0]",         "gSoundManager.Volume[1]", "gTextureManager.Quality",
    "gPostProcess.EnableColorCorrection", "gPostProcess.EnableBloom", "gPostProcess.EnableDOF",
    "gApplication.Fullscreen",
};

// Borrowed, not owned: the list must outlive its use here. Null goes back to the renderer's modes.
const GUIMainMenu::DisplayModes* g_pModesOverride = nullptr;

void SetCaption(GUIMainMenu::OptionSelector& option) {
  // The kind is tested before the cast, since only a button has the caption fields written below.
  if (!option.button || option.button->m_iKind != KIND_BUTTON) return;
  auto* button = static_cast<FlashButton*>(option.button);
  // An index outside the list, as with an empty one, clears the caption instead of reading past
  // the end.
  button->m_sCaption = option.index < option.values.size() ? option.values[option.index] : std::string();
  button->m_bCaptionLocalised = option.localised;
}

// Replaces the list but leaves the index alone, so callers set the index afterwards.
void Fill(GUIMainMenu::OptionSelector& option, std::initializer_list<const char*> values, bool localised) {
  option.values.assign(values.begin(), values.end());
  option.localised = localised;
}

// A setting read into a list of n values: clamped, and logged when it was outside.
uint32_t ReadIndex(const char* name, int32_t value, int32_t n) {
  // The value 7 for a list of five becomes 4, and -2 becomes 0. The list needs at least one entry,
  // because clamp requires its upper bound not to lie below the lower one.
  const int32_t kept = std::clamp(value, 0, n - 1);
  if (kept != value)
    CV_LOG(LOG_WARNING, "GUIMainMenu::FillOptionValues->WARNING: %s", "Setting %s is %d, outside 0..%d; shown as %d",
           name, value, n - 1, kept);
  return uint32_t(kept);
}

}  // namespace

void GUIMainMenu::OverrideDisplayModes(const DisplayModes* modes) { g_pModesOverride = modes; }

GUIMainMenu::DisplayModes GUIMainMenu::CurrentDisplayModes() {
  if (g_pModesOverride) return *g_pModesOverride;
  DisplayModes modes;
  Renderer::GetResolutions(&modes);
  return modes;
}

// Both FillOptionValues and ApplyOptions call this, and the stored index refers to its result. The
// filter and the order must therefore depend on nothing but the modes passed in.
std::vector<std::pair<uint16_t, uint16_t>> GUIMainMenu::OptionResolutions(const DisplayModes& modes) {
  std::vector<std::pair<uint16_t, uint16_t>> out;
  for (const auto& mode : modes)
    if (mode.second > 600) out.push_back(mode);
  // Sorted by height, then width: 1280x720 comes before 1024x768, which comes before 1366x768.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  });
  return out;
}

uint32_t GUIMainMenu::VolumeIndex(float volume) {
  const float tenths = std::round(volume * 10.0f);
  // Written as a negated test so that NaN ends up at 0 along with zero and negative volumes;
  // converting NaN to an integer would be undefined. Otherwise 0.34 gives 3, and 0.97 rounds up to
  // 10.
  if (!(tenths > 0.0f)) return 0;
  return tenths >= 10.0f ? 10u : uint32_t(tenths);
}

// Looks the items up once and keeps the pointers. Navigation follows the table's order with APPLY
// last; a missing button stays null in its selector and is left out of the list.
void GUIMainMenu::BuildOptionsScreen() {
  FlashItem* screen = GetScreen(ITEM_OPTIONS);
  m_aOptionList.clear();
  for (int32_t i = 0; i < OPTION_COUNT; ++i) {
    OptionSelector& option = m_aOptions[i];
    option.button = Child(screen, kOptionNames[i].button);
    option.left = Child(screen, kOptionNames[i].left);
    option.right = Child(screen, kOptionNames[i].right);
    if (option.button) m_aOptionList.push_back(option.button);
  }
  if (FlashItem* apply = Child(screen, "APPLY")) m_aOptionList.push_back(apply);
  FillOptionValues();
}

void GUIMainMenu::FillOptionValues() {
  // The resolution, volume and language lists are built with push_back, so without this a second
  // call would append to the old entries.
  for (OptionSelector& option : m_aOptions) option.values.clear(), option.index = 0;
  Config* config = Config::Get();
  // Resolution: the modes taller than 600; the back buffer's, else the first.
  OptionSelector& resolution = m_aOptions[OPTION_RESOLUTION];
  const auto modes = OptionResolutions(CurrentDisplayModes());
  Renderer* renderer = Renderer::Get();
  const uint32_t width = renderer ? renderer->GetBackBufferWidth() : 0, height = renderer ? renderer->GetBackBufferHeight() : 0;
  for (size_t i = 0; i < modes.size(); ++i) {
    char text[32];
    std::snprintf(text, sizeof(text), "%ix%i", int32_t(modes[i].first), int32_t(modes[i].second));
    resolution.values.push_back(text);
    // Without a renderer the size is 0x0, which matches no mode, and the index stays at the 0 set
    // above.
    if (modes[i].first == width && modes[i].second == height) resolution.index = uint32_t(i);
  }
  resolution.localised = false;
  Fill(m_aOptions[OPTION_ASPECT], {"Auto", "4:3", "16:9", "16:10"}, true);
  m_aOptions[OPTION_ASPECT].index = ReadIndex("AspectRatio", config ? config->m_iAspectRatio : 0, 4);
  Fill(m_aOptions[OPTION_ANTIALIASING], {"1x", "2x", "4x"}, false);
  m_aOptions[OPTION_ANTIALIASING].index = ReadIndex("AntiAliasing", config ? config->m_iAntiAliasing : 0, 3);
  // The configured main volume stays as it is: the options only show the categories.
  for (int32_t which : {OPTION_SFX_VOLUME, OPTION_MUSIC_VOLUME}) {
    OptionSelector& option = m_aOptions[which];
    for (int32_t i = 0; i <= 10; ++i) option.values.push_back(std::to_string(i));
    option.localised = false;
    // Category 0 is the effects volume and 1 the music, the same numbers ApplyOptions writes to.
    option.index = VolumeIndex(GetSoundVolume(which == OPTION_SFX_VOLUME ? 0 : 1));
  }
  Fill(m_aOptions[OPTION_VISUAL_QUALITY], {"VeryLow", "Low", "Med", "High", "VeryHigh"}, true);
  m_aOptions[OPTION_VISUAL_QUALITY].index = ReadIndex("GfxQuality", config ? config->m_iGfxQuality : 0, 5);
  Fill(m_aOptions[OPTION_TEXTURE_QUALITY], {"Low", "Med", "High"}, true);
  m_aOptions[OPTION_TEXTURE_QUALITY].index = ReadIndex("Texture Quality", GetTextureQuality(), 3);
  Fill(m_aOptions[OPTION_POST_PROCESS], {"Off", "On"}, true);
  FiredPostProcess* post = FiredPostProcess::Get();
  // Colour correction alone decides what is shown, though applying the option switches bloom and
  // depth of field with it.
  m_aOptions[OPTION_POST_PROCESS].index = post && post->IsColorCorrectionEnabled() ? 1 : 0;
  Fill(m_aOptions[OPTION_FULLSCREEN], {"Off", "On"}, true);
  Application* app = Application::Get();
  m_aOptions[OPTION_FULLSCREEN].index = app && app->IsFullscreen() ? 1 : 0;
  OptionSelector& language = m_aOptions[OPTION_LANGUAGE];
  for (int32_t i = 0; i < Config::LANGUAGE_COUNT; ++i) language.values.push_back(Config::GetLanguageName(i));
  language.localised = false;
  const int32_t configured = config ? config->m_iLanguage : 0;
  if (configured >= Config::LANGUAGE_COUNT || configured < -1)
    CV_LOG(LOG_WARNING, "GUIMainMenu::FillOptionValues->WARNING: %s", "Language %d is outside 0..3; shown as %s",
           configured, language.values[0].c_str());
  // Anything outside the list shows the first language; -1 does so without the warning.
  language.index = configured >= 0 && configured < Config::LANGUAGE_COUNT ? uint32_t(configured) : 0;
  // Captions are set only after all lists and indices are final, since they are taken from both.
  for (OptionSelector& option : m_aOptions) SetCaption(option);
  for (OptionSelector& option : m_aOptions) {
    const uint32_t n = uint32_t(option.values.size());
    // A selector with two values wraps around, so its arrows are never disabled here.
    if (n == 2) continue;
    SetButtonEnabled(n > 0 && option.index > 0, option.left);
    // Compared as index + 1 < n because n is unsigned: n - 1 would wrap to a huge number for an
    // empty list.
    SetButtonEnabled(n > 0 && option.index + 1 < n, option.right);
  }
}

void GUIMainMenu::UpdateOptionSelector(OptionSelector& option) {
  const MenuInputState& in = CurrentMenuInput();
  const uint32_t n = uint32_t(option.values.size());
  const bool focused = option.button && m_pFocused == option.button;
  // Shared by keys and clicks. It moves the focus to the option's button, so after a click on an
  // arrow the keys continue with the same option. The direction matters only for lists that do not
  // have two values.
  auto step = [&](FlashItem* arrow, int32_t by) {
    SetFocus(option.button, this);
    PressButton(false, arrow);
    PressButton(true, option.button);
    if (n == 2)
      option.index ^= 1u;
    else
      option.index = uint32_t(int32_t(option.index) + by);
    SetCaption(option);
  };
  if (n == 2) {
    if ((focused && MenuInputLeft(false, in)) || IsClicked(option.left, in)) step(option.left, -1);
    if ((focused && MenuInputRight(false, in)) || IsClicked(option.right, in)) step(option.right, 1);
    return;
  }
  // An empty list (no display mode taller than 600) neither shows nor steps.
  if (n == 0) return;
  // Each step is guarded by the end it moves towards, which keeps the index within 0..n-1 without
  // a clamp in step. With three values, index 2 can go left but not right.
  if (option.index > 0 && ((focused && MenuInputLeft(false, in)) || IsClicked(option.left, in))) step(option.left, -1);
  if (option.index + 1 < n && ((focused && MenuInputRight(false, in)) || IsClicked(option.right, in)))
    step(option.right, 1);
  // Refreshed after the steps, so an arrow goes dead in the same frame in which the index reaches
  // its end.
  SetButtonEnabled(option.index > 0, option.left);
  SetButtonEnabled(option.index + 1 < n, option.right);
}

void GUIMainMenu::UpdateOptions(uint32_t dt) {
  FlashContainer* screen = GetScreen(ITEM_OPTIONS);
  LocaliseChildren(screen);
  if (screen) screen->Update(dt);
  // What comes while the screen slides in is kept for it (RunStateLogicKeepingInput).
  m_bInputWaits = m_eActive != m_eRequested || IsIntroPlaying(screen);
  if (m_bInputWaits) return;
  NavigateList(this, m_aOptionList);
  for (OptionSelector& option : m_aOptions) UpdateOptionSelector(option);
  // Has to follow the selectors, so a language stepped to in this frame is taken in this frame.
  TakeLanguageChoice();
  // Back changes screen without ApplyOptions, so the other selections never reach the settings.
  if (MenuInputBack()) {
    PressButton(false, FindItem(ITEM_OPTIONS, "BACK"));
    SetScreen(MMS_MAIN_MENU);
    return;
  }
  FlashItem* apply = FindItem(ITEM_OPTIONS, "APPLY");
  // Accept is heeded only while APPLY has the focus; on any other button it does not apply the
  // options.
  if (apply && m_pFocused == apply && MenuInputAccept(m_pFocused)) {
    PressButton(false, apply);
    ApplyOptions();
    SetScreen(MMS_MAIN_MENU);
  }
}

void GUIMainMenu::TakeLanguageChoice() {
  // The language takes effect at once, APPLY or not.
  Config* config = Config::Get();
  const uint32_t language = m_aOptions[OPTION_LANGUAGE].index;
  // The comparison keeps SetLanguage from being called each frame. An empty list is skipped
  // because its index 0 stands for no language.
  if (config && !m_aOptions[OPTION_LANGUAGE].values.empty() && int32_t(language) != config->m_iLanguage)
    config->SetLanguage(Variant(int32_t(language)));
}

// The order matters: sizes are stored before the window uses them, quality changes are made before
// the wait for the loader, and the save comes last so that it covers all of them.
void GUIMainMenu::ApplyOptions() {
  Config* config = Config::Get();
  Application* app = Application::Get();
  const auto modes = OptionResolutions(CurrentDisplayModes());
  const uint32_t chosen = m_aOptions[OPTION_RESOLUTION].index;
  // With no usable mode the index lies outside the list, and the configured width and height stay.
  if (config && chosen < modes.size()) {
    SetProperty(Variant(int32_t(modes[chosen].first)), config, "Width");
    SetProperty(Variant(int32_t(modes[chosen].second)), config, "Height");
  }
  if (config) config->m_iAspectRatio = int32_t(m_aOptions[OPTION_ASPECT].index);
  // Asks for the mode still in force, since the new fullscreen choice is set further down. The
  // size comes from the config, so it must already be stored there.
  if (app && config && !app->IsFullscreen()) app->ApplyWindowMode(config->m_iWidth, config->m_iHeight);
  if (config) config->SetAntiAliasing(int32_t(m_aOptions[OPTION_ANTIALIASING].index));
  if (Renderer* renderer = Renderer::Get()) renderer->CheckResolution();
  // The reverse of VolumeIndex: step 7 becomes 0.7.
  SetSoundVolume(0, float(m_aOptions[OPTION_SFX_VOLUME].index) * 0.1f);
  SetSoundVolume(1, float(m_aOptions[OPTION_MUSIC_VOLUME].index) * 0.1f);
  if (config) config->SetGfxQuality(int32_t(m_aOptions[OPTION_VISUAL_QUALITY].index));
  SetTextureQuality(int32_t(m_aOptions[OPTION_TEXTURE_QUALITY].index));
  const bool on = m_aOptions[OPTION_POST_PROCESS].index != 0;
  if (FiredPostProcess* post = FiredPostProcess::Get()) {
    post->SetColorCorrectionEnabled(on);
    post->EnableBloom(on);
    post->EnableDOF(on);
  }
  const bool full = m_aOptions[OPTION_FULLSCREEN].index != 0;
  if (app) app->SetFullscreenValue(full);
  if (config) config->SetFullScreen(full);
  if (config)
    for (const char* link : kConfigLinks) config->Link(link);
  // The texture reloads a quality change started finish before the save. The
  // loads that end in a notify on this thread get it meanwhile, and a queue
  // that does not drain is given up after a while.
  Renderer* renderer = Renderer::Get();
  if (ResourceLoader* loader = ResourceLoader::Get()) {
    // One deadline for the whole wait, on a clock that does not jump when the system time is
    // changed.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(APPLY_WAIT_SECONDS);
    // Waiting requests and running loads are both counted, because a load taken off the queue may
    // still be unfinished.
    while (loader->GetRequestCount() > 0 || loader->GetLoadsRunning() > 0) {
      if (std::chrono::steady_clock::now() >= until) {
        CV_LOG(LOG_ERROR, "GUIMainMenu::ApplyOptions->ERROR: %s", "The loader still had %d requests after %d s",
               int32_t(loader->GetRequestCount() + loader->GetLoadsRunning()), APPLY_WAIT_SECONDS);
        break;
      }
      if (renderer) renderer->ExecuteNotifies(false);
      // The short sleep gives the loading threads time and keeps this loop from using a whole
      // core.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (renderer) renderer->ExecuteNotifies(true);
  if (config) {
    // Must come before Save, so that gGame.State is no longer linked when the file is written.
    config->Unlink("gGame.State");
    config->Save();
  }
}

}  // namespace Corvane
