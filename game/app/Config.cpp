/*
 * Keeps the player's settings as reflected properties, fills them from the default and per-user
 * XML documents and writes them back. Loading first copies both documents into text pairs, then
 * merges them with the user's entries winning, checks each value for kind and range, and sets it
 * through the registry, whose setters pass the effect on to the application, renderer and scripts.
 * While that runs, m_bLoading holds back nested loads and postpones saves. Window size and network
 * settings can be read earlier by the same route; refusals logged by the early network reading are
 * remembered so that the next load does not repeat them.
 */
#include "game/app/Config.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/audio/Sound.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/Engine.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/foundation/XML.h"
#include "engine/render/Renderer.h"
#include "engine/resources/filesystem/FileSystem.h"
#include "engine/script/ScriptManager.h"
#include "game/app/CharacterMap.h"
#include "game/app/ConfigLink.h"

using namespace Corvane;

namespace {

// Reflected values of other singletons that the settings drive.
void SetOtherProperty(const char* typeName, const char* property, const Variant& value) {
  // When no node of that name is found the value is dropped without a log line; the setting itself
  // is kept by the caller.
  if (PluginNode* node = GetPluginNodeByName(typeName)) SetProperty(value, node, property);
}

// Settings whose values have a meaning only inside a range, read from the
// files; links are named without their element ("gSoundManager.Volume"). The
// window sizes keep the device's back buffer sane; AspectRatio indexes Auto,
// 4:3, 16:9, 16:10.
struct SettingRange {
  // Matched exactly by FindRange; both ends belong to the range. The limits are doubles so that
  // one table serves whole and fractional settings.
  const char* name;
  double min, max;
};
constexpr SettingRange kRanges[] = {{"Width", Config::MIN_WIDTH, Config::MAX_SIZE},
                                    {"Height", Config::MIN_HEIGHT, Config::MAX_SIZE},
                                    {"AspectRatio", 0, 3},
                                    {"GfxQuality", 0, 4},
                                    {"AntiAliasing", 0, 2},
                                    {"Language", 0, Config::LANGUAGE_COUNT - 1},
                                    {"gSoundManager.Volume", 0, 1},
                                    {"gSoundManager.MainVolume", 0, SoundManager::MAX_MAIN_VOLUME},
                                    {"gTextureManager.Quality", 0, 2},
                                    {"NetHostPort", 1, 65535}};

const SettingRange* FindRange(const std::string& name) {
  // An index is cut off before the search, so "Width[0]" is looked up as "Width"; a name without a
  // bracket is used whole.
  const std::string key = name.substr(0, name.find('['));
  for (const SettingRange& range : kRanges)
    if (key == range.name) return &range;
  return nullptr;
}

std::string NumberText(double value) {
  char text[32];
  // Six significant digits are enough for the present limits: 65535 prints in full, but a limit of
  // 1000000 would print as 1e+06.
  std::snprintf(text, sizeof(text), "%g", value);
  return text;
}

// Whether a value lies in the range; why says how it does not.
bool IsWithin(const SettingRange& range, const Variant& value, const std::string& text, std::string* why) {
  // Only a float is compared with its fraction; any other kind is compared as a whole number. A
  // NaN fails both comparisons and is refused.
  const double number = value.GetType() == PT_FLOAT ? double(value.ToFloat()) : double(value.ToInt());
  if (number >= range.min && number <= range.max) return true;
  if (why) *why = text + " is outside " + NumberText(range.min) + ".." + NumberText(range.max);
  return false;
}

// A path that is there but is no file (a folder named config.xml); logged when report is set.
bool IsPresentButNoFile(const std::string& path, bool report) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  // A path that is missing or whose status cannot be read gives false as well. Links are followed,
  // so a symbolic link to a regular file counts as a file.
  if (error || !std::filesystem::exists(status) || std::filesystem::is_regular_file(status)) return false;
  if (report) CV_LOG(LOG_ERROR, "Config::Load->ERROR: %s", "%s is not a file; it is not read", path.c_str());
  return true;
}

// The (Name, Val) pairs of the <tag> children of the document's first <group>, in order.
void CollectEntries(IXMLElement* document, const char* group, const char* tag, Config::SettingEntries& into) {
  IXMLElement* parent = document ? document->FirstChildElement(group) : nullptr;
  if (!parent) return;
  for (IXMLElement* entry = parent->FirstChildElement(tag); entry; entry = entry->NextSiblingElement()) {
    const ITiXMLElement* tixml = dynamic_cast<const ITiXMLElement*>(entry);
    // The sibling step is not limited to the tag, so elements of other kinds between the entries
    // are passed over here.
    if (tixml && tixml->GetTag() != tag) continue;
    // A missing attribute becomes an empty text, which the readers of the entries treat as no name
    // or no value.
    into.emplace_back(entry->GetAttributeString("Name", ""), entry->GetAttributeString("Val", ""));
  }
}

// The first entry of a repeated name is returned. The pointer leads into the given list, so it
// lasts only as long as that list is left unchanged.
const std::string* FindEntry(const Config::SettingEntries& entries, const std::string& name) {
  for (const auto& entry : entries)
    if (entry.first == name) return &entry.second;
  return nullptr;
}

}  // namespace

Config::Config() : m_sServerAddress(DEFAULT_SERVER) {}

Config::~Config() {
  ServiceSlot<Config>::Clear(this);
}

Config* Config::Get() { return ServiceSlot<Config>::Get(); }

void Config::RegisterProperties(const char* typeName) {
  PluginNode::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "UsePrecache", CV_OFFSET(m_bUsePrecache), 1));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "EnableGrass", CV_OFFSET(m_bEnableGrass), 1));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "EnableShadowmaps", CV_OFFSET(m_bEnableShadowmaps), 1));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "EnableShadowSplits", CV_OFFSET(m_bEnableShadowSplits), 1));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "AspectRatio", CV_OFFSET(m_iAspectRatio), 1));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "GfxQuality", CV_OFFSET(m_iGfxQuality), 1,
                                          MakeSetter(&Config::SetGfxQualityCB)));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "FakePerspective", CV_OFFSET(m_bFakePerspective), 1));
  RegisterProperty(typeName,
                   PropertyInfo(PT_INT, "Width", CV_OFFSET(m_iWidth), 1, MakeSetter(&Config::SetWidthCB)));
  RegisterProperty(typeName,
                   PropertyInfo(PT_INT, "Height", CV_OFFSET(m_iHeight), 1, MakeSetter(&Config::SetHeightCB)));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "AntiAliasing", CV_OFFSET(m_iAntiAliasing), 1,
                                          MakeSetter(&Config::SetAntiAliasingCB)));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "FullScreen", CV_OFFSET(m_bFullScreen), 1,
                                          MakeSetter(&Config::SetFullScreenCB)));
  RegisterProperty(typeName, PropertyInfo(PT_ENUM, "Language", CV_OFFSET(m_iLanguage), 1,
                                          MakeSetter(&Config::SetLanguageCB)));
  RegisterProperty(typeName, PropertyInfo(PT_STRING, "ServerAddress", CV_OFFSET(m_sServerAddress), 1));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "GameState", CV_OFFSET(m_iGameState), 1));
  RegisterProperty(typeName, PropertyInfo(PT_STRING, "PlayerName", CV_OFFSET(m_sPlayerName), 1));
  RegisterNetworkProperties(typeName);
  RegisterFunction(typeName, FunctionInfo("(STRING)", "Link", "VOID", 1, MakeHandler(&Config::LinkFN)));
  RegisterFunction(typeName, FunctionInfo("(STRING)", "Unlink", "VOID", 1, MakeHandler(&Config::UnlinkFN)));
  RegisterFunction(typeName, FunctionInfo("()", "Save", "VOID", 0, MakeHandler(&Config::SaveFN)));
  RegisterFunction(typeName, FunctionInfo("()", "Load", "VOID", 0, MakeHandler(&Config::LoadFN)));
  // Defaults go in directly (Language unchosen); each lies inside its setting's range.
  m_bUsePrecache = false;
  m_bEnableGrass = true;
  m_bEnableShadowmaps = true;
  m_bEnableShadowSplits = true;
  m_iAspectRatio = 0;
  // The top preset; it agrees with the shadow switches set above, since SetGfxQuality(4) turns
  // both on.
  m_iGfxQuality = 4;
  m_bFakePerspective = false;
  m_iWidth = 800;
  m_iHeight = 600;
  m_iAntiAliasing = 0;
  m_bFullScreen = true;
  // No real index equals -1, so the first SetLanguage gets past its test for an unchanged language
  // and runs the text scripts.
  m_iLanguage = -1;
  m_sServerAddress = DEFAULT_SERVER;
  m_iGameState = 1;
  m_sPlayerName = "";
}

void Config::onCreate() { SetPriority(0); }

void Config::onAllPluginsInit() { ServiceSlot<Config>::Set(this); }

void Config::Init() {
  ServiceSlot<Config>::Set(this);
  PluginNode::Init();
}

// ---------------------------------------------------------------- the file

std::string Config::GetUserFilePath() {
  std::string folder;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative path counts as unset. With XDG_CONFIG_HOME unset and HOME=/home/player the result
  // is /home/player/.config/wyx/config.xml.
  if (xdg && xdg[0] == '/') {
    folder = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return std::string();
    folder = std::string(home) + "/.config";
  }
  return folder + "/wyx/config.xml";
}

bool Config::Load() {
  // Applying settings can run language scripts and call links, and those can reach the Load script
  // method; the flag keeps such a call from starting a second pass inside the first.
  if (m_bLoading) {
    CV_LOG(LOG_ERROR, "Config::Load->ERROR: %s", "%s", "Load called while loading; ignored");
    return false;
  }
  SettingsFiles files;
  // Both documents are read to the end and closed before any setting changes, so a failure here
  // leaves the settings as they were.
  if (!ReadSettingsFiles(files, true)) return false;
  // Raised only around ApplySettings: Save then postpones itself and SetFullScreenCB respects a
  // windowed run. It must be down again before the postponed save below, which would otherwise be
  // postponed once more.
  m_bLoading = true;
  ApplySettings(files);
  m_bLoading = false;

  // Only what changed: a window-mode switch resets the device.
  Application* app = Application::Get();
  // The last condition keeps a windowed run in its window when the settings ask for full screen,
  // because SetFullScreen would switch the application.
  if (app && app->IsFullscreen() != m_bFullScreen && !(m_bFullScreen && IsWindowedRun())) SetFullScreen(m_bFullScreen);
  if (app && !app->IsFullscreen()) {
    int32_t width = 0, height = 0;
    app->GetWindowSize(width, height);
    // The width and height setters leave a window alone, so both values reach it here in one step:
    // going from 800x600 to 1280x720 is one resize, not two.
    if (width != m_iWidth || height != m_iHeight) app->ApplyWindowMode(m_iWidth, m_iHeight);
  }
  if (m_bSaveAfterLoad) {
    // Cleared first, so one request leads to one save however many were made while loading.
    m_bSaveAfterLoad = false;
    Save();
  }
  return true;
}

bool Config::ReadSettingsFiles(SettingsFiles& files, bool report) {
  IXML* xml = IXML::Get();
  if (!xml) return false;
  bool found = false;
  // The entries are copied as strings, so the document can be closed at once. A document that
  // opens counts as found even when it holds no entries.
  auto collect = [&](ITiXMLDoc* doc, SettingEntries& links, SettingEntries& attributes) {
    if (!doc) return;
    CollectEntries(doc, "Links", "Link", links);
    CollectEntries(doc, "Attributes", "Attribute", attributes);
    xml->CloseDocument(doc);
    found = true;
  };
  FileSystem* data = FileSystem::Get();
  if (data && !IsPresentButNoFile(data->GetRoot() + DEFAULTS_NAME, report) && data->Exists(DEFAULTS_NAME))
    collect(xml->OpenDocument(DEFAULTS_NAME), files.defaultLinks, files.defaultAttributes);
  const std::string path = GetUserFilePath();
  std::error_code error;
  // The user's file lies outside the data folder, hence the other open call. The test with an
  // error code makes a missing or unreadable path a plain false instead of an exception.
  if (!path.empty() && !IsPresentButNoFile(path, report) && std::filesystem::is_regular_file(path, error))
    collect(xml->OpenDocumentOutsideRoot(path.c_str()), files.userLinks, files.userAttributes);
  return found;
}

void Config::ApplyWindowSizeAhead() {
  Application* app = Application::Get();
  // Once the window exists this does nothing; later size changes go through Load and the setters.
  if (!app || app->GetWindow()) return;
  SettingsFiles files;
  // Not reported here, since Load checks the same paths again and logs what it finds.
  if (!ReadSettingsFiles(files, false)) return;
  int32_t width = 0, height = 0;
  // Starts from the application's present size, so a dimension with no usable entry keeps it.
  app->GetWindowSize(width, height);
  for (const char* name : {"Width", "Height"}) {
    const PropertyInfo* info = FindProperty(name);
    Variant value;
    std::string why;
    const std::string* user = FindEntry(files.userAttributes, name);
    const std::string* fallback = FindEntry(files.defaultAttributes, name);
    if (!info) continue;
    // Width and height are settled separately, the user's entry first. With a user Width of 100
    // and a default of 1024, 100 is below 320 and 1024 is taken, whatever happens to Height.
    if (!(user && CheckSetting(*info, name, *user, value, why)) &&
        !(fallback && CheckSetting(*info, name, *fallback, value, why)))
      continue;
    (std::string(name) == "Width" ? width : height) = value.ToInt();
  }
  app->SetStartWindowSize(width, height);
}

void Config::ApplySettings(const SettingsFiles& files) {
  // The defaults' entries that the user's file names again are read from it,
  // with the default's value to fall back on.
  auto apply = [](const SettingEntries& defaults, const SettingEntries& user, auto&& read) {
    for (const auto& [name, value] : defaults)
      if (!FindEntry(user, name)) read(name, value, nullptr);
    for (const auto& [name, value] : user) read(name, value, FindEntry(defaults, name));
  };
  // Links go before attributes, so where an attribute's setter drives the same value elsewhere, as
  // GfxQuality does with the shader quality, the attribute has the last word.
  apply(files.defaultLinks, files.userLinks,
        [this](const std::string& name, const std::string& value, const std::string* fallback) {
          ReadLink(name, value, fallback);
        });
  apply(files.defaultAttributes, files.userAttributes,
        [this](const std::string& name, const std::string& value, const std::string* fallback) {
          ReadAttribute(name, value, fallback);
        });
}

void Config::ReadLink(const std::string& name, const std::string& value, const std::string* fallback) {
  ConfigLinkName parsed;
  if (!ParseConfigLinkName(name, parsed)) {
    CV_LOG(LOG_ERROR, "Config::Load->ERROR: %s", "Link \"%s\" is not a dotted name; dropped", name.c_str());
    return;
  }
  // Checked before Link, so a refused call is neither run nor remembered, and the next Save does
  // not write it back.
  if (parsed.bCall && !IsAllowedConfigCall(parsed)) {
    CV_LOG(LOG_ERROR, "Config::Load->ERROR: %s", "Call link \"%s\" is not one the file may make; dropped",
           name.c_str());
    return;
  }
  // Remembered before the value is judged: a link whose value is refused below stays in the list
  // and is saved with its current value.
  Link(name);
  if (parsed.bCall && !value.empty()) {
    CV_LOG(LOG_ERROR, "Config::Load->ERROR: %s", "Call link \"%s\" carries a value; not run", name.c_str());
    return;
  }
  if (!parsed.bCall && value.empty()) {
    std::string kept;
    // The default counts only if it is not empty, lies in range and can be applied. Otherwise
    // nothing is changed and the report names the current value, or "unset" when that cannot be
    // read.
    if (fallback && !fallback->empty() && IsLinkInRange(parsed, *fallback, nullptr) && ApplyConfigLink(name, *fallback))
      kept = *fallback;
    else if (!ReadConfigLink(name, kept))
      kept = "unset";
    ReportRefused(name, "it has no value", kept);
    return;
  }
  std::string why;
  // Calls have no value to check. For the others, why is filled only when the range refuses the
  // value.
  if (parsed.bCall || IsLinkInRange(parsed, value, &why)) {
    ApplyConfigLink(name, value);
    return;
  }
  std::string kept;
  // With a user value of 3 for gSoundManager.Volume and a default of 0.8, 3 is outside 0..1, so
  // 0.8 is applied and reported as the value kept.
  if (fallback && IsLinkInRange(parsed, *fallback, nullptr) && ApplyConfigLink(name, *fallback))
    kept = *fallback;
  else if (!ReadConfigLink(name, kept))
    kept = "unset";
  ReportRefused(name, why, kept);
}

bool Config::IsLinkInRange(const ConfigLinkName& name, const std::string& value, std::string* why) {
  std::string key;
  // Joins the path with dots: "gSoundManager" and "Volume" give "gSoundManager.Volume", the form
  // used in kRanges.
  for (const std::string& part : name.aPath) key += (key.empty() ? "" : ".") + part;
  const SettingRange* range = FindRange(key);
  ConfigLinkTarget target;
  std::string reason;
  Variant converted;
  // What does not resolve or convert is reported where the link is applied.
  if (!range || !ResolveConfigLink(name, target, reason) || !target.pProperty ||
      !ParseConfigValue(*target.pProperty, value, converted))
    return true;
  return IsWithin(*range, converted, value, why);
}

void Config::ReadAttribute(const std::string& name, const std::string& value, const std::string* fallback) {
  // The node's own identity and script table are written for completeness only.
  if (name == "TypeName" || name == "Name" || name == "Locals") return;
  const PropertyInfo* info = FindProperty(name);
  // Groups and properties of size zero have no stored value to set; WriteDocument leaves out the
  // same ones.
  if (!info || info->IsGroup() || info->size == 0) {
    CV_LOG(LOG_WARNING, "Config::Load->WARNING: %s", "Unknown setting \"%s\" skipped", name.c_str());
    return;
  }
  Variant converted;
  std::string why;
  // An empty value gives the setting no value: the default's stands.
  if (value.empty()) {
    // The default passes the same check as any other value; without a usable one the setting keeps
    // what it has.
    if (fallback && !fallback->empty() && CheckSetting(*info, name, *fallback, converted, why))
      SetProperty(converted, this, name);
    // An empty text is a value of a text setting; any other setting is named.
    if (info->type != PT_STRING) ReportRefused(name, "it has no value", ReadProperty(*info, this, 0).ToStdString());
    return;
  }
  if (CheckSetting(*info, name, value, converted, why)) {
    SetProperty(converted, this, name);
    return;
  }
  // The default's own failure goes into a separate text, so the report still gives the reason the
  // user's value was refused.
  std::string unused;
  std::string kept;
  // For AntiAliasing "7" with a default of "1", the reason is "7 is outside 0..2", 1 is set, and
  // the log says it stays 1.
  if (fallback && CheckSetting(*info, name, *fallback, converted, unused)) {
    SetProperty(converted, this, name);
    kept = *fallback;
  } else {
    // Nothing has been set on this path, so this reads the value in force before the entry.
    kept = ReadProperty(*info, this, 0).ToStdString();
  }
  ReportRefused(name, why, kept);
}

bool Config::CheckSetting(const PropertyInfo& info, const std::string& name, const std::string& text, Variant& value,
                          std::string& why) const {
  // The kind is checked before the range, because the range test needs the converted value.
  if (!ParseConfigValue(info, text, value)) {
    why = "\"" + text + "\" is not a " + GetPropertyTypeName(info.type) + " value";
    return false;
  }
  const SettingRange* range = FindRange(name);
  if (!range) return true;
  // Only Language has names, so a text value for any other ranged setting is refused.
  if (value.GetType() == PT_STRING) {
    // A value by its name: only the names the setting knows.
    for (int32_t i = 0; name == "Language" && i < LANGUAGE_COUNT; ++i)
      if (text == GetLanguageName(i)) return true;
    why = "\"" + text + "\" is not one of its names";
    return false;
  }
  return IsWithin(*range, value, text, &why);
}

void Config::ReportRefused(const std::string& name, const std::string& why, const std::string& kept) {
  // The network's settings are read ahead of the rest and then again with it: one line each.
  const std::string line = name + "\n" + why + "\n" + kept;
  // Name, reason and kept value must all agree for a later refusal to count as the same one; if
  // another value is kept by then, it is logged again.
  if (m_bReadingAhead) {
    m_aReportedAhead.push_back(line);
  } else if (const auto seen = std::find(m_aReportedAhead.begin(), m_aReportedAhead.end(), line);
             seen != m_aReportedAhead.end()) {
    // Each remembered line silences one repeat. The first Load after the early reading skips it,
    // and a further Load logs it as usual.
    m_aReportedAhead.erase(seen);
    return;
  }
  CV_LOG(LOG_ERROR, "Config::Load->ERROR: %s", "Setting \"%s\": %s; it stays %s", name.c_str(), why.c_str(),
         kept.c_str());
}

bool Config::IsInRange(const char* name, int32_t value, int32_t kept) const {
  // Called by the width and height setters, which also serve changes that do not come from the
  // files. On false the caller leaves its member alone; a name without a range passes.
  const SettingRange* range = FindRange(name);
  if (!range || (value >= range->min && value <= range->max)) return true;
  CV_LOG(LOG_ERROR, "Config::IsInRange->ERROR: %s", "Setting \"%s\": %d is outside %s..%s; it stays %d", name, value,
         NumberText(range->min).c_str(), NumberText(range->max).c_str(), kept);
  return false;
}

void Config::WriteDocument(IXMLElement* document) {
  IXML* xml = IXML::Get();
  if (!xml || !document) return;
  // The element and attribute names here must stay those that ReadSettingsFiles and CollectEntries
  // look for, or saved settings would not be found again.
  ITiXMLElement* links = xml->CreateElement("Links");
  for (const std::string& name : m_aLinks) {
    ITiXMLElement* link = xml->CreateElement("Link");
    link->SetAttributeString("Name", name.c_str());
    std::string value;
    // A call link has no value to read. It is written with an empty Val, which is what ReadLink
    // requires before it runs the call.
    if (name.find("()") == std::string::npos) ReadConfigLink(name, value);
    link->SetAttributeString("Val", value.c_str());
    links->AppendChild(link);
  }
  document->AppendChild(links);
  ITiXMLElement* attributes = xml->CreateElement("Attributes");
  for (const PropertyInfo& info : GetPropertyList(GetTypeIndex())) {
    if (info.IsGroup() || info.size == 0) continue;
    ITiXMLElement* attribute = xml->CreateElement("Attribute");
    attribute->SetAttributeString("Name", info.name.c_str());
    // A struct is written by name only, with an empty Val.
    const std::string value = info.type == PT_STRUCT ? std::string() : ReadProperty(info, this, 0).ToStdString();
    attribute->SetAttributeString("Val", value.c_str());
    attributes->AppendChild(attribute);
  }
  document->AppendChild(attributes);
}

bool Config::Save() {
  // A save asked for by the file being read would write half-read settings.
  if (m_bLoading) {
    m_bSaveAfterLoad = true;
    // True here means only that the request was taken; the result of the later write does not come
    // back to this caller.
    return true;
  }
  const std::string path = GetUserFilePath();
  if (path.empty()) {
    CV_LOG(LOG_ERROR, "Config::Save->ERROR: %s", "%s", "No configuration folder (neither XDG_CONFIG_HOME nor HOME)");
    return false;
  }
  std::error_code error;
  // Folders that already exist are no error, so this runs before each save.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  if (error) {
    CV_LOG(LOG_ERROR, "Config::Save->ERROR: %s", "Could not create the folder of %s: %s", path.c_str(),
           error.message().c_str());
    return false;
  }
  IXML* xml = IXML::Get();
  ITiXMLDoc* doc = xml ? xml->CreateDocumentOutsideRoot(path.c_str()) : nullptr;
  if (!doc) return false;
  WriteDocument(doc);
  // The result is held until the document is closed, so it is closed after a failed write too.
  const bool saved = doc->SaveFile();
  xml->CloseDocument(doc);
  if (!saved) CV_LOG(LOG_ERROR, "Config::Save->ERROR: %s", "The configuration was not saved to %s", path.c_str());
  return saved;
}

// ---------------------------------------------------------------- links

void Config::Link(const std::string& name) {
  // Only the name is recorded; its value is read when the document is written. A name already
  // listed keeps its place, so loading again does not double the links.
  if (std::find(m_aLinks.begin(), m_aLinks.end(), name) == m_aLinks.end()) m_aLinks.push_back(name);
}

void Config::Unlink(const std::string& name) {
  const auto it = std::find(m_aLinks.begin(), m_aLinks.end(), name);
  if (it != m_aLinks.end()) m_aLinks.erase(it);
}

// ---------------------------------------------------------------- setters

void Config::SetGfxQuality(int32_t level) {
  level = std::clamp(level, 0, 4);
  m_iGfxQuality = level;
  // Both shadow switches follow the preset, so values they were given earlier are replaced. Level
  // 2 turns shadow maps on; the splits need level 4.
  m_bEnableShadowmaps = level > 1;
  SetOtherProperty("Renderer", "MaxShaderModel", Variant(int32_t(level != 0 ? 3 : 2)));
  m_bEnableShadowSplits = level == 4;
  // Whole-number division comes before the subtraction: levels 0 to 4 give -1, -1, 0, 1 and 2,
  // which the clamp turns into 0, 0, 0, 1 and 2.
  SetOtherProperty("ShaderManager", "Quality", Variant(std::clamp(level * 3 / 4 - 1, 0, 2)));
}

const char* Config::GetLanguageName(int32_t index) {
  // Built once and kept for the whole run, so the returned pointers stay valid. The names are in
  // font codes, with the first letter of the Czech one stored as byte 0x80, and texts are compared
  // with those bytes. Its literal is split because the "e" after \x8C would be read as another hex
  // digit.
  static const std::string kNames[LANGUAGE_COUNT] = {
      CharacterMap::Shared().Utf8ToFontText("English"), CharacterMap::Shared().Utf8ToFontText("Polski"),
      CharacterMap::Shared().Utf8ToFontText("\xC4\x8C" "esk\xC3\xBD"),
      CharacterMap::Shared().Utf8ToFontText("Espa\xC3\xB1ol")};
  return index >= 0 && index < LANGUAGE_COUNT ? kNames[index].c_str() : nullptr;
}

void Config::SetLanguage(const Variant& value) {
  int32_t index = -1;
  bool named = false;
  if (value.GetType() == PT_STRING) {
    const std::string text = value.ToStdString();
    for (int32_t i = 0; i < LANGUAGE_COUNT && !named; ++i)
      if (text == GetLanguageName(i)) index = i, named = true;
  }
  // A text that matches no name is converted to a number like any other value.
  if (!named) index = value.ToInt();
  // The unsigned cast turns negative numbers into large ones, so this one test sends both -1 and 4
  // to language 0.
  if (static_cast<uint32_t>(index) > 3) index = 0;
  // Choosing the same language again ends here, so the text scripts are not run a second time.
  if (index == m_iLanguage) return;
  m_iLanguage = index;
  ScriptManager* scripts = ScriptManager::Get();
  if (!scripts) return;
  const char* code = CharacterMap::GetLanguageCode(index);
  for (const char* file : {"texts", "objectives", "menu", "map_list"}) {
    // For index 2 the first line is dofile('loc/texts_cz.script'). Both parts come from fixed
    // tables, so no text from the settings file gets into the script line.
    const std::string line = std::string("dofile('loc/") + file + "_" + code + ".script')";
    scripts->RunString(line.c_str(), nullptr, 0, 0.0f);
  }
}

void Config::SetAntiAliasing(int32_t level) {
  level = std::clamp(level, 0, 2);
  m_iAntiAliasing = level;
  Application* app = Application::Get();
  // The application's value is twice the level: 0, 2 or 4. It is set only when it differs, which
  // spares the application a change that would alter nothing.
  if (app && GetProperty(app, "AntiAliasing").ToInt() != level * 2) SetProperty(Variant(level * 2), app, "AntiAliasing");
}

void Config::SetFullScreen(bool fullScreen) {
  m_bFullScreen = fullScreen;
  if (Application* app = Application::Get()) SetProperty(Variant(fullScreen), app, "Fullscreen");
}

void Config::CheckResolution() {
  Application* app = Application::Get();
  // Sizes matter to the renderer's check only in full screen; in a window, Load applies them.
  if (!app || !app->IsFullscreen()) return;
  if (Renderer* renderer = dynamic_cast<Renderer*>(GetPluginNodeByName("Renderer"))) renderer->CheckResolution();
}

void Config::SetGfxQualityCB(const Variant* value, uint32_t) { SetGfxQuality(value->ToInt()); }
void Config::SetWidthCB(const Variant* value, uint32_t) {
  const int32_t width = value->ToInt();
  // Tested before the member is touched, so a refused width leaves both the setting and the screen
  // as they were.
  if (!IsInRange("Width", width, m_iWidth)) return;
  m_iWidth = width;
  CheckResolution();
}
void Config::SetHeightCB(const Variant* value, uint32_t) {
  const int32_t height = value->ToInt();
  if (!IsInRange("Height", height, m_iHeight)) return;
  m_iHeight = height;
  CheckResolution();
}
void Config::SetAntiAliasingCB(const Variant* value, uint32_t) { SetAntiAliasing(value->ToInt()); }
void Config::SetFullScreenCB(const Variant* value, uint32_t) {
  const bool fullScreen = value->ToBool();
  // "-windowed": the file's choice is kept for the next run; this one stays in a window.
  if (fullScreen && m_bLoading && IsWindowedRun()) {
    m_bFullScreen = true;
    return;
  }
  SetFullScreen(fullScreen);
}

bool Config::IsWindowedRun() {
  const char* line = GetCommandLine();
  // The text is found anywhere in the line, so it need not be an argument by itself. No command
  // line counts as not windowed.
  return line && std::strstr(line, "-windowed");
}
void Config::SetLanguageCB(const Variant* value, uint32_t) { SetLanguage(*value); }

// ---------------------------------------------------------------- script methods

Variant* Config::LinkFN(Variant* result, uint32_t argc, Variant* argv) {
  // The count is tested before the first argument is read; a call without a text argument does
  // nothing.
  if (argc >= 1 && argv[0].GetType() == PT_STRING) Link(argv[0].ToStdString());
  return result;
}

Variant* Config::UnlinkFN(Variant* result, uint32_t argc, Variant* argv) {
  if (argc >= 1 && argv[0].GetType() == PT_STRING) Unlink(argv[0].ToStdString());
  return result;
}

Variant* Config::SaveFN(Variant* result, uint32_t, Variant*) {
  // The outcome is not passed to the script; a failed write shows only in the log.
  Save();
  return result;
}

Variant* Config::LoadFN(Variant* result, uint32_t, Variant*) {
  Load();
  return result;
}

// ---------------------------------------------------------------- online play

void Config::RegisterNetworkProperties(const char* typeName) {
  RegisterProperty(typeName, PropertyInfo(PT_STRING, "NetBindAddress", CV_OFFSET(m_sNetBindAddress), 1));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "NetHostPort", CV_OFFSET(m_iNetHostPort), 1,
                                          MakeSetter(&Config::SetNetHostPortCB)));
  RegisterProperty(typeName, PropertyInfo(PT_STRING, "NetServiceAddress", CV_OFFSET(m_sNetServiceAddress), 1));
}

void Config::SetNetHostPortCB(const Variant* value, uint32_t) {
  const int32_t port = value->ToInt();
  // Values from the files have already passed the same limits in kRanges; this test covers changes
  // made any other way. The two pairs of limits must be changed together.
  if (port < 1 || port > 65535) {
    CV_LOG(LOG_ERROR, "Config::SetNetHostPort->ERROR: %s", "Setting \"NetHostPort\": %d is outside 1..65535; it stays %d",
           port, m_iNetHostPort);
    return;
  }
  m_iNetHostPort = port;
}

void Config::ReadNetworkAhead() {
  SettingsFiles files;
  // Paths that are no files are left for Load to log, so they are named once.
  if (!ReadSettingsFiles(files, false)) return;
  // While this is raised, ReportRefused remembers what it logs. It must be lowered afterwards, or
  // Load would log and remember the same lines instead of skipping them.
  m_bReadingAhead = true;
  // The user's entry goes first with the default behind it, as in ApplySettings, so Load later
  // arrives at the same values if the files are unchanged.
  for (const std::string name : {"NetBindAddress", "NetHostPort", "NetServiceAddress"}) {
    const std::string* fallback = FindEntry(files.defaultAttributes, name);
    if (const std::string* user = FindEntry(files.userAttributes, name))
      ReadAttribute(name, *user, fallback);
    else if (fallback)
      ReadAttribute(name, *fallback, nullptr);
  }
  m_bReadingAhead = false;
}
