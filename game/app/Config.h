// The player's settings and the per-user file that keeps them between runs:
// screen, quality presets, language, precaching and the server address, plus
// links to reflected values elsewhere that are saved and restored with them.
//
// The file is read as data: attributes set the named properties of this
// object through the reflection registry, links are dotted names walked the
// same way. Nothing in it is run as script text.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/PluginNode.h"

namespace Corvane {
class IXMLElement;
}
struct ConfigLinkName;

class Config : public Corvane::PluginNode {
  CV_CLASS(Config, Corvane::PluginNode)
  CV_TYPE_NAME("Config")
  CV_SINGLETON()

 public:
  static constexpr int32_t LANGUAGE_COUNT = 4;
  static constexpr const char* DEFAULT_SERVER = "wyx.game-server.net";
  // Window sizes outside these are refused (the value stays as it was).
  static constexpr int32_t MIN_WIDTH = 320;
  static constexpr int32_t MIN_HEIGHT = 240;
  static constexpr int32_t MAX_SIZE = 16384;

  Config();
  ~Config() override;

  // The global configuration (set by Init and onAllPluginsInit).
  static Config* Get();

  void RegisterProperties(const char* typeName) override;
  void onCreate() override;
  void onAllPluginsInit() override;
  void Init() override;
  const char* GetClassName() const override { return "Config"; }

  // $XDG_CONFIG_HOME (else ~/.config) + "/wyx/config.xml"; empty when
  // neither variable gives an absolute folder.
  static std::string GetUserFilePath();
  // The read-only defaults, at the top of the data folder.
  static constexpr const char* DEFAULTS_NAME = "config.xml";

  // (Name, Val) pairs of a file's links or attributes, in file order.
  using SettingEntries = std::vector<std::pair<std::string, std::string>>;
  struct SettingsFiles {
    SettingEntries defaultLinks, defaultAttributes;
    SettingEntries userLinks, userAttributes;
  };

  // Reads the defaults, then the per-user file over them; false when neither
  // exists or parses (the settings are then untouched). A value that is not
  // of its setting's kind or outside its range is refused with a logged line
  // naming the setting and the value kept (the default's, else the current
  // one); a save asked for while the files are read runs once they have been.
  bool Load();
  // The defaults' and the user's entries; false when neither file is there or parses.
  // report: a path there that is no file is logged.
  bool ReadSettingsFiles(SettingsFiles& files, bool report);
  // The defaults' entries that the user's file does not name, then the user's.
  void ApplySettings(const SettingsFiles& files);
  // Before the window is made: gives the application the window size of the
  // settings (the per-user file, else the defaults), so that the window opens
  // at that size and the device is not reset for a resize in its first frames.
  // Sizes out of range are left to Load, which reports them.
  void ApplyWindowSizeAhead();
  // Writes the per-user file through a temporary file; false, logged, when
  // the folder or the file cannot be written (the old file stays).
  bool Save();
  // The document as Save writes it.
  void WriteDocument(Corvane::IXMLElement* document);

  void Link(const std::string& name);
  void Unlink(const std::string& name);
  const std::vector<std::string>& GetLinks() const { return m_aLinks; }

  void SetGfxQuality(int32_t level);
  void SetLanguage(const Corvane::Variant& value);
  void SetAntiAliasing(int32_t level);
  void SetFullScreen(bool fullScreen);

  // Language display names in font text: "English", "Polski", "Český", "Español".
  static const char* GetLanguageName(int32_t index);

  bool m_bUsePrecache = false;
  bool m_bEnableGrass = true;
  bool m_bEnableShadowmaps = true;
  bool m_bEnableShadowSplits = true;
  int32_t m_iAspectRatio = 0;
  int32_t m_iGfxQuality = 5;
  bool m_bFakePerspective = false;
  int32_t m_iWidth = 800;
  int32_t m_iHeight = 600;
  int32_t m_iAntiAliasing = 0;
  bool m_bFullScreen = true;
  int32_t m_iLanguage = -1;
  Corvane::String m_sServerAddress;
  int32_t m_iGameState = 1;
  // The name the player goes by; empty: the system's user name.
  Corvane::String m_sPlayerName;

  // ---- online play: the address the game listens on (empty: every one),
  // the port it hosts on, and its online service ("host:port"; empty: none,
  // unless CORVANE_SERVICE names one).
  static constexpr int32_t DEFAULT_HOST_PORT = 60020;
  Corvane::String m_sNetBindAddress;
  int32_t m_iNetHostPort = DEFAULT_HOST_PORT;
  Corvane::String m_sNetServiceAddress;
  // Reads only these three from the settings, ahead of Load (the network
  // starts before the rest of the settings is read).
  void ReadNetworkAhead();

 private:
  void SetGfxQualityCB(const Corvane::Variant* value, uint32_t element);
  void SetWidthCB(const Corvane::Variant* value, uint32_t element);
  void SetHeightCB(const Corvane::Variant* value, uint32_t element);
  void SetAntiAliasingCB(const Corvane::Variant* value, uint32_t element);
  void SetFullScreenCB(const Corvane::Variant* value, uint32_t element);
  void SetLanguageCB(const Corvane::Variant* value, uint32_t element);
  void SetNetHostPortCB(const Corvane::Variant* value, uint32_t element);
  void RegisterNetworkProperties(const char* typeName);
  Corvane::Variant* LinkFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* UnlinkFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* SaveFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* LoadFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);

  // fallback: the default's text for a setting of the user's file, else null.
  void ReadAttribute(const std::string& name, const std::string& value, const std::string* fallback);
  void ReadLink(const std::string& name, const std::string& value, const std::string* fallback);
  // Whether text is a value of the property's kind inside the setting's range;
  // why says what is wrong when it is not.
  bool CheckSetting(const Corvane::PropertyInfo& info, const std::string& name, const std::string& text,
                    Corvane::Variant& value, std::string& why) const;
  static bool IsLinkInRange(const ConfigLinkName& name, const std::string& value, std::string* why);
  void ReportRefused(const std::string& name, const std::string& why, const std::string& kept);
  // "-windowed" on the command line: the run stays in a window whatever the settings say.
  static bool IsWindowedRun();
  void CheckResolution();
  // False, logged, when a ranged setting's value is outside its range.
  bool IsInRange(const char* name, int32_t value, int32_t kept) const;

  std::vector<std::string> m_aLinks;
  bool m_bLoading = false;
  bool m_bSaveAfterLoad = false;
  // Refusals reported while the network's settings were read ahead: Load
  // does not report them a second time.
  bool m_bReadingAhead = false;
  std::vector<std::string> m_aReportedAhead;
};
