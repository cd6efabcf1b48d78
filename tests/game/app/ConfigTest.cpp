// The configuration in the program as wyx wires it: the per-user file, the
// data folder's defaults, the quality presets and hostile file content.
#include "game/app/Config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/foundation/Application.h"
#include "engine/foundation/Engine.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Registration.h"
#include "engine/render/Renderer.h"
#include "engine/script/ScriptManager.h"
#include "game/app/ConfigLink.h"
#include "game/app/Game.h"
#include "platform/window/Window.h"
#include "wyx/ProgramRun.h"
#include "wyx/Registration.h"

using namespace Corvane;

namespace {

// Binary mode keeps line ends as they are stored, which the layout checks rely on. A file that
// cannot be opened gives an empty string, so a search in it then fails and shows the missing file.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A configuration folder of the test's own in XDG_CONFIG_HOME.
class GameConfig : public ::testing::Test {
 protected:
  // Points XDG_CONFIG_HOME at a fresh folder before any program run, so the tests neither read nor
  // overwrite the settings of the user who runs them.
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char folder[] = "/tmp/wyx-config-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    m_sFolder = folder;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Kept apart from the text because a variable that is set but empty must be restored as such,
    // while one that was not set must be removed again.
    m_bHadOld = old != nullptr;
    if (old) m_sOld = old;
    setenv("XDG_CONFIG_HOME", m_sFolder.c_str(), 1);
  }
  void TearDown() override {
    if (m_bHadOld)
      setenv("XDG_CONFIG_HOME", m_sOld.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    // The error_code overloads report failure without throwing, so cleaning up cannot end the test
    // run. Owner rights come back first, since entries cannot be removed from a folder that is not
    // writable.
    std::error_code error;
    std::filesystem::permissions(m_sFolder, std::filesystem::perms::owner_all, error);
    std::filesystem::remove_all(m_sFolder, error);
  }

  std::string UserFile() const { return m_sFolder + "/wyx/config.xml"; }
  // The temporary stream closes at the end of its statement, so the whole text is in the file
  // before a program run reads it.
  void WriteUserFile(const std::string& text) {
    std::filesystem::create_directories(m_sFolder + "/wyx");
    std::ofstream(UserFile(), std::ios::binary) << text;
  }

  // Runs body on the program's first frame.
  static void InProgram(const std::function<void()>& body) {
    // The callback captures nothing and gets its data through the user pointer, so body travels in
    // this local struct. It stays alive because RunProgram returns only after the run is over.
    struct Run {
      const std::function<void()>* body;
    } run{&body};
    const int32_t status = CorvaneTest::RunProgram(
        [](uint64_t, void* user) -> bool {
          (*static_cast<Run*>(user)->body)();
          // One call is enough: false asks for no further frame, and the program goes on to its
          // normal shutdown.
          return false;
        },
        &run);
    // A failed ASSERT inside body returns from that lambda alone. The program still shuts down,
    // this check still runs, and so do the lines after InProgram in the calling test.
    EXPECT_EQ(status, EXIT_CLEAN);
  }

  std::string m_sFolder;
  std::string m_sOld;
  bool m_bHadOld = false;
};

// Gives a script expression's result as text. A missing script manager or a failed evaluation
// gives "<no result>", which cannot be mistaken for the "nil" that type() returns for an unset
// global.
std::string EvaluateText(const char* expression) {
  Variant result;
  ScriptManager* scripts = ScriptManager::Get();
  if (!scripts || !scripts->Evaluate(result, expression, nullptr)) return "<no result>";
  return result.ToStdString();
}

// Looks the node up by type name and reads the property by its name, so a check sees the value
// that the property system reports and not a field of the class.
int32_t IntOf(const char* typeName, const char* property) {
  return GetProperty(GetPluginNodeByName(typeName), property).ToInt();
}

}  // namespace

TEST_F(GameConfig, TheUserFileLivesUnderXdgConfigHome) {
  EXPECT_EQ(Config::GetUserFilePath(), m_sFolder + "/wyx/config.xml");
  setenv("XDG_CONFIG_HOME", "relative/folder", 1);
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') {
    EXPECT_EQ(Config::GetUserFilePath(), std::string(home) + "/.config/wyx/config.xml");
  }
}

// Each hostile line tries to set the global pwned by closing a quote or by posing as a name, so
// one look at that global after the load covers them all.
TEST_F(GameConfig, QuotesAndScriptInTheFileRunNoCode) {
  WriteUserFile(
      "<Links>\n"
      "    <Link Name=\"gConfig.Width'; pwned = 1 --\" Val=\"1\" />\n"
      "    <Link Name=\"gPhysicManager.Debug\" Val=\"true'; pwned = 2 --\" />\n"
      "    <Link Name=\"gConfig.Link()\" Val=\"\" />\n"
      "    <Link Name=\"os.execute()\" Val=\"\" />\n"
      "</Links>\n"
      "<Attributes>\n"
      "    <Attribute Name=\"GfxQuality\" Val=\"1'; pwned = 3 --\" />\n"
      "    <Attribute Name=\"ServerAddress\" Val=\"host'; pwned = 4 --\" />\n"
      "    <Attribute Name=\"pwned = 5 --\" Val=\"1\" />\n"
      "    <Attribute Name=\"FullScreen\" Val=\"false\" />\n"
      "</Attributes>\n");
  Corvane::Test::ScopedLogThreshold threshold(0);
  // Declared outside the program run, so the captured lines can still be searched after the
  // program has shut down.
  Corvane::Test::ScopedLogCapture log;
  InProgram([&] {
    Config* config = Config::Get();
    ASSERT_NE(config, nullptr);
    // Noted before the load because the refused link must leave the flag as it was, whatever its
    // default is.
    const bool debugBefore = GetProperty(GetPluginNodeByName("PhysicManager"), "Debug").ToBool();
    EXPECT_TRUE(config->Load());
    EXPECT_EQ(EvaluateText("type(pwned)"), "nil") << "a value in the file ran as script";
    // The data folder's defaults are read before the user file, so a refused number leaves 4 in
    // place.
    EXPECT_EQ(config->m_iGfxQuality, 4) << "a bad number gives the data folder's default";
    EXPECT_EQ(std::string(config->m_sServerAddress.c_str()), "host'; pwned = 4 --") << "text stays text";
    EXPECT_EQ(GetProperty(GetPluginNodeByName("PhysicManager"), "Debug").ToBool(), debugBefore);
    // FullScreen is the last attribute in the file, behind every refused line, so reaching it
    // shows that none of them stopped the reading.
    EXPECT_FALSE(config->m_bFullScreen) << "loading goes on after the bad lines";
    // Only well-formed names of values or of allowed calls join the list.
    ASSERT_EQ(config->GetLinks().size(), 1u);
    // This link stays listed although its value was refused: the list depends on the name alone,
    // and a later save writes the link with its current value.
    EXPECT_EQ(config->GetLinks()[0], "gPhysicManager.Debug");
  });
  EXPECT_TRUE(log.Contains("is not a dotted name", LOG_ERROR));
  EXPECT_TRUE(log.Contains("\"GfxQuality\": \"1'; pwned = 3 --\" is not a int value", LOG_ERROR));
  EXPECT_TRUE(log.Contains("is not a bool value", LOG_ERROR));
  EXPECT_TRUE(log.Contains("Call link \"gConfig.Link()\" is not one the file may make; dropped", LOG_ERROR));
  EXPECT_TRUE(log.Contains("Call link \"os.execute()\" is not one the file may make; dropped", LOG_ERROR));
  // A setting that does not exist is a warning, while a known one with a bad value is an error.
  EXPECT_TRUE(log.Contains("Unknown setting \"pwned = 5 --\" skipped", LOG_WARNING));
}

// Runs a full round trip in one program: save the defaults, change the settings and save again,
// overwrite them in memory, then load. The values written over must differ from the saved ones, or
// a setting that was not read back would go unnoticed.
TEST_F(GameConfig, ASavedFileReadsBackTheSameSettings) {
  InProgram([&] {
    Config* config = Config::Get();
    ASSERT_NE(config, nullptr);
    ASSERT_NE(GetPluginNodeByName("PhysicManager"), nullptr);
    // A first save holds the registered defaults (the idle game loads no file at
    // start), each inside its setting's range.
    ASSERT_TRUE(config->Save());
    const std::string first = Slurp(UserFile());
    EXPECT_NE(first.find("<Attribute Name=\"GfxQuality\" Val=\"4\" />"), std::string::npos) << first;
    EXPECT_NE(first.find("<Attribute Name=\"Language\" Val=\"-1\" />"), std::string::npos) << first;
    EXPECT_NE(first.find("<Links />"), std::string::npos) << first;
    // TinyXML's layout: no declaration, children four spaces in.
    EXPECT_EQ(first.rfind("<Links />\n<Attributes>\n    <Attribute Name=\"TypeName\" Val=\"Config\" />\n", 0), 0u)
        << first;

    config->m_bUsePrecache = true;
    config->m_bEnableGrass = false;
    config->m_iAspectRatio = 2;
    // Goes through the property and not the field, so the setter also applies the preset for
    // quality 3. The checks after the load expect its shadow maps on and its shadow splits off.
    SetProperty(Variant(int32_t(3)), config, "GfxQuality");
    config->m_bFakePerspective = true;
    SetProperty(Variant(int32_t(1024)), config, "Width");
    SetProperty(Variant(int32_t(700)), config, "Height");
    SetProperty(Variant(int32_t(1)), config, "AntiAliasing");
    SetProperty(Variant(false), config, "FullScreen");
    config->m_sServerAddress = "play.example.org";
    config->m_iGameState = 4;
    // The order of these two calls is the order in the file and in the list after loading, where
    // gConfig.Save() is expected at index 1.
    config->Link("gPhysicManager.Debug");
    config->Link("gConfig.Save()");
    // Set after the link was made, so finding "true" in the file shows that a link's value is read
    // when saving and not when linking.
    SetProperty(Variant(true), GetPluginNodeByName("PhysicManager"), "Debug");
    ASSERT_TRUE(config->Save());
    const std::string saved = Slurp(UserFile());
    EXPECT_NE(saved.find("<Link Name=\"gPhysicManager.Debug\" Val=\"true\" />"), std::string::npos) << saved;
    // A call has no value to store, so its Val is written empty.
    EXPECT_NE(saved.find("<Link Name=\"gConfig.Save()\" Val=\"\" />"), std::string::npos) << saved;

    // Scramble everything, then read it back.
    config->m_bUsePrecache = false;
    config->m_bEnableGrass = true;
    config->m_iAspectRatio = 0;
    SetProperty(Variant(int32_t(0)), config, "GfxQuality");
    config->m_bFakePerspective = false;
    // Written straight to the field because the setter would refuse 1, which lies below the
    // smallest accepted width of 320.
    config->m_iWidth = 1;
    config->m_iHeight = 1;
    config->m_iAntiAliasing = 0;
    config->m_sServerAddress = "";
    config->m_iGameState = 0;
    // Both links are taken off the list, so the two found after the load can only have come from
    // the file.
    config->Unlink("gPhysicManager.Debug");
    config->Unlink("gConfig.Save()");
    SetProperty(Variant(false), GetPluginNodeByName("PhysicManager"), "Debug");
    // Taken after the last explicit save and before the load, as the mark against which the file's
    // later time is compared.
    const auto savedTime = std::filesystem::last_write_time(UserFile());

    ASSERT_TRUE(config->Load());
    EXPECT_TRUE(config->m_bUsePrecache);
    EXPECT_FALSE(config->m_bEnableGrass);
    EXPECT_EQ(config->m_iAspectRatio, 2);
    EXPECT_EQ(config->m_iGfxQuality, 3);
    EXPECT_TRUE(config->m_bEnableShadowmaps);
    EXPECT_FALSE(config->m_bEnableShadowSplits);
    EXPECT_TRUE(config->m_bFakePerspective);
    EXPECT_EQ(config->m_iWidth, 1024);
    EXPECT_EQ(config->m_iHeight, 700);
    EXPECT_EQ(config->m_iAntiAliasing, 1);
    // The setting is a step and not a sample count: step 0 gives the application level 1, step 1
    // gives 2 and step 2 gives 4.
    EXPECT_EQ(IntOf("Application", "AntiAliasing"), 2);
    EXPECT_FALSE(config->m_bFullScreen);
    EXPECT_EQ(std::string(config->m_sServerAddress.c_str()), "play.example.org");
    EXPECT_EQ(config->m_iGameState, 4);
    EXPECT_TRUE(GetProperty(GetPluginNodeByName("PhysicManager"), "Debug").ToBool()) << "the link was restored";
    ASSERT_EQ(config->GetLinks().size(), 2u);
    EXPECT_EQ(config->GetLinks()[1], "gConfig.Save()");
    // The call link ran the save method (the load guard keeps a Load link from recursing).
    EXPECT_GE(std::filesystem::last_write_time(UserFile()), savedTime);
  });
}

TEST_F(GameConfig, CrLfAndLfFilesReadAlike) {
  const std::string lf =
      "<Links />\n<Attributes>\n    <Attribute Name=\"Width\" Val=\"640\" />\n"
      "    <Attribute Name=\"ServerAddress\" Val=\"a.example\" />\n    <Attribute Name=\"UsePrecache\" Val=\"true\" "
      "/>\n</Attributes>\n";
  std::string crlf;
  // Turns each line feed into a carriage return and a line feed and copies other characters
  // unchanged, so the two texts differ in their line ends alone.
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (const std::string& text : {lf, crlf}) {
    WriteUserFile(text);
    // Each text gets a program run of its own, so the second load cannot pass on values left by
    // the first.
    InProgram([&] {
      Config* config = Config::Get();
      ASSERT_NE(config, nullptr);
      ASSERT_TRUE(config->Load());
      EXPECT_EQ(config->m_iWidth, 640);
      EXPECT_EQ(std::string(config->m_sServerAddress.c_str()), "a.example");
      EXPECT_TRUE(config->m_bUsePrecache);
    });
  }
}

// Setting the quality also sets the two shadow flags, the renderer's highest shader model and the
// shader manager's quality. Level 3, for example, gives shadow maps without splits, shader model 3
// and shader quality 1.
TEST_F(GameConfig, GraphicsPresetsPerQuality) {
  InProgram([&] {
    Config* config = Config::Get();
    ASSERT_NE(config, nullptr);
    ASSERT_NE(GetPluginNodeByName("ShaderManager"), nullptr);
    const struct {
      int32_t set, level;
      bool shadowmaps, splits;
      int32_t shaderModel, quality;
    } cases[] = {
        {0, 0, false, false, 2, 0}, {1, 1, false, false, 3, 0}, {2, 2, true, false, 3, 0},
        {3, 3, true, false, 3, 1},  {4, 4, true, true, 3, 2},   {9, 4, true, true, 3, 2},
        {-2, 0, false, false, 2, 0},
    };
    for (const auto& c : cases) {
      // The setter clamps to 0..4, so 9 becomes 4 and -2 becomes 0. The same numbers in a file are
      // refused and not clamped, as the out-of-range test below shows.
      SetProperty(Variant(c.set), config, "GfxQuality");
      EXPECT_EQ(config->m_iGfxQuality, c.level) << c.set;
      EXPECT_EQ(config->m_bEnableShadowmaps, c.shadowmaps) << c.set;
      EXPECT_EQ(config->m_bEnableShadowSplits, c.splits) << c.set;
      EXPECT_EQ(IntOf("Renderer", "MaxShaderModel"), c.shaderModel) << c.set;
      EXPECT_EQ(IntOf("ShaderManager", "Quality"), c.quality) << c.set;
    }
    // A later quality line overrides the shadow flag read before it.
    const std::string file = "<Attributes><Attribute Name=\"EnableShadowmaps\" Val=\"false\" />"
                             "<Attribute Name=\"GfxQuality\" Val=\"4\" /></Attributes>";
    // Attributes take effect in file order. The flag is read as false first, then quality 4
    // applies its preset and turns shadow maps on again, so swapping the two lines would change
    // the result.
    WriteUserFile(file);
    ASSERT_TRUE(config->Load());
    EXPECT_TRUE(config->m_bEnableShadowmaps);
    // Anti-aliasing clamps and drives the application's level.
    SetProperty(Variant(int32_t(7)), config, "AntiAliasing");
    // 7 clamps to step 2, which the application takes as level 4.
    EXPECT_EQ(config->m_iAntiAliasing, 2);
    EXPECT_EQ(IntOf("Application", "AntiAliasing"), 4);
    SetProperty(Variant(int32_t(-3)), config, "AntiAliasing");
    EXPECT_EQ(config->m_iAntiAliasing, 0);
    EXPECT_EQ(IntOf("Application", "AntiAliasing"), 1) << "the application's level for no multisampling";
  });
}

// With no user file the load still succeeds from the data folder's own file, and the language set
// there runs that language's text scripts. The script global LanguageLoaded shows which ones ran
// last.
TEST_F(GameConfig, WithoutAUserFileTheDataDefaultsLoadAndChooseTheLanguage) {
  InProgram([&] {
    Config* config = Config::Get();
    ASSERT_NE(config, nullptr);
    ASSERT_TRUE(config->Load()) << "data/base/config.xml";
    EXPECT_EQ(config->m_iLanguage, 0);
    EXPECT_FALSE(config->m_bFullScreen);
    EXPECT_EQ(EvaluateText("LanguageLoaded"), "en") << "the English text scripts ran";
    EXPECT_EQ(EvaluateText("MenuTexts.Start"), "Start");
    // The same language again reloads nothing.
    ScriptManager::Get()->RunString("LanguageLoaded = 'none'", nullptr, 0, 0.0f);
    // The marker 'none' would turn back into "en" if setting the current language ran the scripts
    // a second time.
    SetProperty(Variant(int32_t(0)), config, "Language");
    EXPECT_EQ(EvaluateText("LanguageLoaded"), "none");
    // A display name chooses the language as well as an index.
    SetProperty(Variant(Config::GetLanguageName(1)), config, "Language");
    EXPECT_EQ(config->m_iLanguage, 1);
    // An index past the last language falls back to 0. Since language 1 was in force, this is a
    // real change, so the English scripts run again and replace the marker.
    SetProperty(Variant(int32_t(7)), config, "Language");
    EXPECT_EQ(config->m_iLanguage, 0);
    EXPECT_EQ(EvaluateText("LanguageLoaded"), "en");
  });
  // Checked after the program has ended, so it covers the shutdown as well as the load.
  EXPECT_FALSE(std::filesystem::exists(UserFile())) << "loading never writes";
}

// Covers two ways for a save to fail: the folder cannot be made, and the finished file cannot be
// moved into place. In both, Save returns false and logs an error.
TEST_F(GameConfig, ASaveThatCannotWriteReportsFailure) {
  // A file where the folder should be.
  std::ofstream(m_sFolder + "/wyx") << "not a folder";
  Corvane::Test::ScopedLogCapture log;
  InProgram([&] {
    Config* config = Config::Get();
    ASSERT_NE(config, nullptr);
    EXPECT_FALSE(config->Save());
  });
  EXPECT_TRUE(log.Contains("Could not create the folder", LOG_ERROR));
  // The blocking file has to go before the second half can create a folder under the same name.
  std::filesystem::remove(m_sFolder + "/wyx");
  // A folder in the file's place: the rename fails and what was there stays.
  std::filesystem::create_directories(UserFile());
  // The entry inside makes the blocking folder non-empty and shows afterwards that the failed save
  // removed nothing.
  std::ofstream(UserFile() + "/kept") << "kept";
  Corvane::Test::ScopedLogCapture log2;
  InProgram([&] { EXPECT_FALSE(Config::Get()->Save()); });
  EXPECT_TRUE(log2.Contains("The configuration was not saved", LOG_ERROR));
  EXPECT_EQ(Slurp(UserFile() + "/kept"), "kept");
  // The new text is written beside the target and then renamed over it, so a failed rename must
  // also remove that temporary file.
  for (const auto& entry : std::filesystem::directory_iterator(m_sFolder + "/wyx"))
    EXPECT_EQ(entry.path().filename(), "config.xml") << "no temporary file is left behind";
}

// The rows sit on both sides of each limit: widths 319 and 320, 16384 and 16385, heights 239 and
// 240. A refused size is not moved to the nearest limit; the value in force stays.
TEST_F(GameConfig, SizesOutsideTheirRangeAreRefusedAndTheValueKept) {
  Corvane::Test::ScopedLogCapture log;
  InProgram([&] {
    Config* config = Config::Get();
    ASSERT_NE(config, nullptr);
    const struct {
      const char* name;
      const char* value;
      int32_t expected;  // after loading over the data folder's defaults (1280 x 720, aspect 0)
    } cases[] = {
        {"Width", "2147483647", 1280}, {"Width", "-1280", 1280}, {"Width", "0", 1280},   {"Width", "319", 1280},
        {"Width", "16385", 1280},      {"Width", "320", 320},    {"Width", "16384", 16384},
        {"Height", "2147483647", 720}, {"Height", "-1280", 720}, {"Height", "0", 720},   {"Height", "239", 720},
        {"Height", "240", 240},        {"AspectRatio", "7", 0},  {"AspectRatio", "-1", 0}, {"AspectRatio", "3", 3},
    };
    for (const auto& c : cases) {
      // These sizes differ from the defaults on purpose. A refused width must end as 1280 and not
      // 800, which shows that every load reads the data folder's defaults first.
      config->m_iWidth = 800;
      config->m_iHeight = 600;
      config->m_iAspectRatio = 0;
      WriteUserFile(std::string("<Attributes><Attribute Name=\"") + c.name + "\" Val=\"" + c.value +
                    "\" /></Attributes>");
      // The rows share one program run and one capture, so lines from the row before must not
      // count for this one.
      log.Clear();
      ASSERT_TRUE(config->Load());
      EXPECT_EQ(IntOf("Config", c.name), c.expected) << c.name << " " << c.value;
      // A row expects a refusal when its result differs from the number it wrote: "319" ends as
      // 1280 and is refused, "320" ends as 320 and is accepted.
      const bool refused = c.expected != std::atoi(c.value);
      EXPECT_EQ(log.Contains(std::string("Setting \"") + c.name + "\": " + c.value + " is outside", LOG_ERROR), refused)
          << c.name << " " << c.value;
    }
    // Scripts and the options menu go through the same setters.
    config->m_iWidth = 1024;
    config->m_iHeight = 600;
    // No file is read here, so the value kept is the one in force, 1024 by 600, and not the data
    // folder's default.
    SetProperty(Variant(int32_t(0)), config, "Width");
    SetProperty(Variant(int32_t(-1280)), config, "Height");
    EXPECT_EQ(config->m_iWidth, 1024);
    EXPECT_EQ(config->m_iHeight, 600);
  });
}

// A user file that holds only some settings: the data folder's defaults
// (1280 x 720 windowed, quality 4, anti-aliasing 1, English) fill the rest.
TEST_F(GameConfig, APartialUserFileIsReadOverTheDataFoldersDefaults) {
  const struct {
    const char* attributes;
    int32_t width, height, quality, antiAliasing, language;
    bool fullScreen;
  } cases[] = {
      {"", 1280, 720, 4, 1, 0, false},
      {"<Attribute Name=\"Width\" Val=\"1024\" />", 1024, 720, 4, 1, 0, false},
      {"<Attribute Name=\"GfxQuality\" Val=\"2\" /><Attribute Name=\"Language\" Val=\"1\" />", 1280, 720, 2, 1, 1,
       false},
      {"<Attribute Name=\"AntiAliasing\" Val=\"2\" /><Attribute Name=\"Height\" Val=\"600\" />", 1280, 600, 4, 2, 0,
       false},
      // An empty value names no value: the default stands, with a line naming it.
      {"<Attribute Name=\"GfxQuality\" Val=\"\" />", 1280, 720, 4, 1, 0, false},
  };
  for (const auto& c : cases) {
    // The file is written before the program starts, and each row has its own run, so no setting
    // carries over from the row before.
    WriteUserFile(std::string("<Links /><Attributes>") + c.attributes + "</Attributes>");
    Corvane::Test::ScopedLogCapture log;
    InProgram([&] {
      Config* config = Config::Get();
      ASSERT_NE(config, nullptr);
      ASSERT_TRUE(config->Load());
      EXPECT_EQ(config->m_iWidth, c.width) << c.attributes;
      EXPECT_EQ(config->m_iHeight, c.height) << c.attributes;
      EXPECT_EQ(config->m_iGfxQuality, c.quality) << c.attributes;
      EXPECT_EQ(config->m_iAntiAliasing, c.antiAliasing) << c.attributes;
      EXPECT_EQ(config->m_iLanguage, c.language) << c.attributes;
      EXPECT_EQ(config->m_bFullScreen, c.fullScreen) << c.attributes;
    });
    // Just the row with an empty value may log an error, and exactly one. A setting that is merely
    // absent takes its default silently.
    const size_t named = std::string(c.attributes).find("Val=\"\"") != std::string::npos ? 1u : 0u;
    EXPECT_EQ(log.CountContaining("", LOG_ERROR), named) << c.attributes << ": " << log.Texts().front();
  }
}

// Every value outside its setting's range, and every empty one, is refused
// with one line that names the setting, the value and the value kept (the default's where the data
// folder gives one, else the one in force).
TEST_F(GameConfig, OutOfRangeValuesAreRefusedEachWithItsLine) {
  // The same refusal has to work for attributes, which are settings of the configuration itself,
  // and for links, which reach properties of other objects such as gSoundManager. The flag link
  // selects the section that the entry is written to.
  const struct {
    bool link;
    const char* name;
    const char* value;
    const char* kept;  // the text of the value kept
    // The line repeats the value as the file spells it, so "1e9" is reported as 1e9 and not as an
    // expanded number.
    const char* line;  // the logged refusal
  } cases[] = {
      {false, "GfxQuality", "5", "4", "Setting \"GfxQuality\": 5 is outside 0..4; it stays 4"},
      {false, "GfxQuality", "-1", "4", "Setting \"GfxQuality\": -1 is outside 0..4; it stays 4"},
      {false, "Language", "99", "0", "Setting \"Language\": 99 is outside 0..3; it stays 0"},
      {false, "Language", "Klingon", "0", "Setting \"Language\": \"Klingon\" is not one of its names; it stays 0"},
      {false, "AntiAliasing", "-5", "1", "Setting \"AntiAliasing\": -5 is outside 0..2; it stays 1"},
      {false, "AspectRatio", "4", "0", "Setting \"AspectRatio\": 4 is outside 0..3; it stays 0"},
      {true, "gSoundManager.Volume[0]", "-1", "1",
       "Setting \"gSoundManager.Volume[0]\": -1 is outside 0..1; it stays 1"},
      {true, "gSoundManager.Volume[1]", "1e9", "1",
       "Setting \"gSoundManager.Volume[1]\": 1e9 is outside 0..1; it stays 1"},
      {true, "gTextureManager.Quality", "99", "2",
       "Setting \"gTextureManager.Quality\": 99 is outside 0..2; it stays 2"},
      {false, "NetHostPort", "0", "60020", "Setting \"NetHostPort\": 0 is outside 1..65535; it stays 60020"},
      // An empty value is named too; the default's value stands.
      {false, "Width", "", "1280", "Setting \"Width\": it has no value; it stays 1280"},
      {true, "gSoundManager.Volume[0]", "", "1", "Setting \"gSoundManager.Volume[0]\": it has no value; it stays 1"},
  };
  for (const auto& c : cases) {
    const std::string entry = std::string(c.link ? "<Link" : "<Attribute") + " Name=\"" + c.name + "\" Val=\"" +
                              c.value + "\" />";
    WriteUserFile(c.link ? "<Links>" + entry + "</Links><Attributes />"
                         : "<Links /><Attributes>" + entry + "</Attributes>");
    Corvane::Test::ScopedLogCapture log;
    // Declared outside the run and filled inside it, because the objects that hold the value are
    // gone once the program has shut down.
    std::string kept;
    InProgram([&] {
      Config* config = Config::Get();
      ASSERT_NE(config, nullptr);
      ASSERT_TRUE(config->Load());
      // A link is read back as text by its dotted name. A setting is read as a number, so a
      // language refused by name is still compared by its index, 0.
      if (c.link)
        EXPECT_TRUE(ReadConfigLink(c.name, kept)) << c.name;
      else
        kept = std::to_string(GetProperty(config, c.name).ToInt());
    });
    EXPECT_EQ(kept, c.kept) << c.name << " " << c.value;
    EXPECT_EQ(log.CountContaining(c.line, LOG_ERROR), 1u) << c.name << " " << c.value;
    // Counts the errors of the whole run, so a value that was reported twice, or that upset
    // another setting, fails here.
    EXPECT_EQ(log.CountContaining("", LOG_ERROR), 1u) << c.name << " " << c.value << ": one line, no other error";
  }
}

// A folder can be found under the file's path but holds no text to read, so the load logs that and
// carries on with the data folder's defaults.
TEST_F(GameConfig, AFolderInTheFilesPlaceIsReported) {
  std::filesystem::create_directories(UserFile());
  Corvane::Test::ScopedLogCapture log;
  InProgram([&] {
    Config* config = Config::Get();
    ASSERT_NE(config, nullptr);
    EXPECT_TRUE(config->Load()) << "the data folder's defaults are read instead";
    EXPECT_EQ(config->m_iLanguage, 0);
  });
  EXPECT_TRUE(log.Contains(UserFile() + " is not a file; it is not read", LOG_ERROR));
}

TEST_F(GameConfig, ADeeplyNestedFileIsRefusedNamingIt) {
  std::string deep;
  // The elements are never closed, so the text is malformed as well as deep. The check on the
  // logged line makes sure that the depth limit of 256 is what stopped the reading.
  for (int i = 0; i < 50000; ++i) deep += "<Links>";
  WriteUserFile(deep);
  Corvane::Test::ScopedLogCapture log;
  InProgram([&] {
    Config* config = Config::Get();
    ASSERT_NE(config, nullptr);
    EXPECT_TRUE(config->Load()) << "the data folder's defaults are read instead";
    EXPECT_FALSE(config->m_bFullScreen);
  });
  EXPECT_TRUE(log.Contains("XML document " + UserFile() + " nests elements deeper than 256 levels", LOG_ERROR));
}

// Of the three calls in the file only gConfig.Save() is allowed. It stands before the attributes
// on purpose, to show that it waits until they have been read.
TEST_F(GameConfig, CallLinksRunOnlyFromTheAllowListAndASaveWaitsForTheLoad) {
  WriteUserFile(
      "<Links>\n"
      "    <Link Name=\"gConfig.Save()\" Val=\"\" />\n"
      "    <Link Name=\"gGame.EndGame()\" Val=\"\" />\n"
      "    <Link Name=\"gGame.Start()\" Val=\"\" />\n"
      "</Links>\n"
      "<Attributes>\n"
      "    <Attribute Name=\"Width\" Val=\"1024\" />\n"
      "</Attributes>\n");
  Corvane::Test::ScopedLogCapture log;
  InProgram([&] {
    Config* config = Config::Get();
    Game* game = Game::Get();
    ASSERT_NE(config, nullptr);
    ASSERT_NE(game, nullptr);
    // The two dropped calls would start or end a game, so the state and the session number are
    // noted first and must be the same after the load.
    const int32_t state = game->GetState();
    const int32_t session = game->GetGameSessionID();
    ASSERT_TRUE(config->Load());
    EXPECT_EQ(game->GetState(), state) << "gGame.EndGame() ran";
    EXPECT_EQ(game->GetGameSessionID(), session) << "gGame.Start() ran";
    ASSERT_EQ(config->GetLinks().size(), 1u);
    EXPECT_EQ(config->GetLinks()[0], "gConfig.Save()");
  });
  EXPECT_TRUE(log.Contains("Call link \"gGame.EndGame()\" is not one the file may make; dropped", LOG_ERROR));
  EXPECT_TRUE(log.Contains("Call link \"gGame.Start()\" is not one the file may make; dropped", LOG_ERROR));
  // The allowed save ran once the whole file was read: it holds the width read after it.
  const std::string saved = Slurp(UserFile());
  EXPECT_NE(saved.find("<Attribute Name=\"Width\" Val=\"1024\" />"), std::string::npos) << saved;
  // Dropped links are not in the list that a save writes, so the rewritten file no longer names
  // them.
  EXPECT_EQ(saved.find("EndGame"), std::string::npos) << saved;
}

TEST_F(GameConfig, ASaveClearsTheTemporaryAKilledSaveLeft) {
  WriteUserFile("<Links />\n");
  // Stands for a save that was cut off in the middle of a tag. The next save has to succeed in
  // spite of it and leave no second file in the folder.
  std::ofstream(UserFile() + ".tmp") << "<Links>\n    <Link Na";
  InProgram([&] { EXPECT_TRUE(Config::Get()->Save()); });
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(m_sFolder + "/wyx"))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"config.xml"});
  // The file written at the start had no Attributes element, so finding one shows that the new
  // text took its place.
  EXPECT_NE(Slurp(UserFile()).find("<Attributes>"), std::string::npos);
}

namespace {

// Filed first of all: notes the size the application's window is about to
// open with, and every size the window reports afterwards.
class WindowSizeProbe : public PluginNode {
  CV_CLASS(WindowSizeProbe, PluginNode)
  CV_TYPE_NAME("WindowSizeProbe")
  CV_SINGLETON()

 public:
  // The low number places the probe ahead of the other plugins, so its init call comes before the
  // window is made.
  void onCreate() override { SetPriority(-1000); }
  void onAllPluginsInit() override {
    Application* app = Application::Get();
    if (!app) return;
    // Without a window yet, this is the size that the application plans to open with.
    app->GetWindowSize(s_iStartWidth, s_iStartHeight);
    app->AddWindowHook(0, &Hook, nullptr);
  }
  static bool Hook(Platform::WindowHandle, uint32_t message, uintptr_t, intptr_t lparam, void*) {
    // The message packs both sizes into lparam, the width in the low 16 bits and the height in the
    // next 16. For 1024 by 640 it is 640 * 65536 + 1024 = 41944064, which splits back into 1024
    // and 640.
    if (message == Platform::WM_SIZE) s_aSizes.push_back({int32_t(lparam & 0xFFFF), int32_t(lparam >> 16 & 0xFFFF)});
    return false;
  }
  // Adds the probe to the game's usual plugins, so the run under test differs from the normal
  // program by this one plugin.
  static void RegisterWithGame(Plugins* root) {
    RegisterGamePlugins(root);
    RegisterPlugin<WindowSizeProbe>(root);
  }

  // Static because the test reads them after the run, when the plugin itself is gone. For the same
  // reason they must be reset before every run.
  static inline int32_t s_iStartWidth = 0, s_iStartHeight = 0;
  static inline std::vector<std::pair<int32_t, int32_t>> s_aSizes;
};

}  // namespace

// A mission named on the command line: its loading screen shows in a window
// that opened at its size.
TEST_F(GameConfig, WithAMissionNamedTheWindowOpensAtTheSettingsSize) {
  const struct {
    const char* commandLine;
    const char* width;
    const char* height;
    // 800 by 600 is the application's own size, seen where the settings have not been read by the
    // time the probe looks. With a mission named they are read earlier, so the start size already
    // matches the file.
    int32_t startWidth, startHeight;  // before the window is made
    int32_t expectedWidth, expectedHeight;
  } cases[] = {
      {"+map demo", "1024", "640", 1024, 640, 1024, 640},
      // A size out of range is refused: the window takes the data folder's default.
      {"+map demo", "100", "640", 1280, 640, 1280, 640},
      // The menus first: the window is sized once the settings are read.
      {"", "1024", "640", 800, 600, 1024, 640},
      // The engine without the game reads no settings.
      {"-nogame", "1024", "640", 800, 600, 800, 600},
  };
  for (const auto& c : cases) {
    WriteUserFile(std::string("<Attributes><Attribute Name=\"FullScreen\" Val=\"false\" />") +
                  "<Attribute Name=\"Width\" Val=\"" + c.width + "\" /><Attribute Name=\"Height\" Val=\"" + c.height +
                  "\" /></Attributes>");
    // Clears what the run before left, so a probe that was not called shows up as a start size of
    // 0.
    WindowSizeProbe::s_iStartWidth = WindowSizeProbe::s_iStartHeight = 0;
    WindowSizeProbe::s_aSizes.clear();
    struct Seen {
      int32_t windowWidth = 0, windowHeight = 0, backBufferWidth = 0, backBufferHeight = 0;
    } seen;
    const int32_t status = CorvaneTest::RunProgram(
        [](uint64_t, void* user) -> bool {
          Seen* out = static_cast<Seen*>(user);
          // The window and the renderer are read separately, because a resize has to reach the
          // back buffer too and not just the window.
          if (Application* app = Application::Get()) app->GetWindowSize(out->windowWidth, out->windowHeight);
          if (Renderer* renderer = Renderer::Get()) {
            out->backBufferWidth = renderer->GetBackBufferWidth();
            out->backBufferHeight = renderer->GetBackBufferHeight();
          }
          return false;
        },
        &seen, c.commandLine, nullptr, &WindowSizeProbe::RegisterWithGame);
    const std::string label = std::string("\"") + c.commandLine + "\" " + c.width + "x" + c.height;
    EXPECT_EQ(status, EXIT_CLEAN) << label;
    // Before the window is made: with a mission named, its size is already the settings'.
    EXPECT_EQ(WindowSizeProbe::s_iStartWidth, c.startWidth) << label;
    EXPECT_EQ(WindowSizeProbe::s_iStartHeight, c.startHeight) << label;
    // Where the window should open at its final size, every size it reports must be that one, so a
    // brief wrong size fails too. The row with the menus is left out because there the window
    // rightly changes from 800 by 600 to 1024 by 640.
    if (c.startWidth == c.expectedWidth && c.startHeight == c.expectedHeight) {
      for (const auto& [width, height] : WindowSizeProbe::s_aSizes)
        EXPECT_TRUE(width == c.expectedWidth && height == c.expectedHeight)
            << label << ": the window was sized " << width << "x" << height;
    }
    EXPECT_EQ(seen.windowWidth, c.expectedWidth) << label;
    EXPECT_EQ(seen.windowHeight, c.expectedHeight) << label;
    EXPECT_EQ(seen.backBufferWidth, c.expectedWidth) << label;
    EXPECT_EQ(seen.backBufferHeight, c.expectedHeight) << label;
  }
}
