// Reads arbitrary bytes as a TrueType font file through the FreeType back end
// (IFontFT::LoadFile from the data folder): the first byte picks the pixel
// size, the second the super-sampling, the rest is the file. A face that opens
// renders every 8-bit code into the shared glyph atlases, measures and wraps a
// text; the atlases must stay within their count and every cached glyph
// within the face's bound and its atlas; the face's areas are freed when it goes.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzTemp.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Registration.h"
#include "engine/resources/filesystem/FileSystem.h"
#include "engine/ui/IFontFT.h"

using namespace Corvane;

namespace {

struct Setup {
  std::string root;
  IFontFT* backEnd = nullptr;
};

// Once per process: a plug-in tree with the file system over a private data root.
Setup& Prepare() {
  static Setup* s_pSetup = [] {
    SetLogThreshold(LOG_FATAL_ERROR + 1);
    auto* setup = new Setup();
    setup->root = FuzzTemp::MakeFolder("corvane-fuzz-font") + "/";
    std::filesystem::create_directories(setup->root + "fonts");
    FileSystem::SetRootOverride(setup->root.c_str());
    ResetTypeRegistry();
    Plugins* root = new Plugins();
    RegisterPlugin<Application>(root);
    RegisterPlugin<FileSystem>(root);
    BuildTypeMatrix();
    root->CollectPlugins();
    root->Init();
    root->onAllPluginsInit();
    SetLifetimeOperations(true);
    setup->backEnd = new IFontFT();
    setup->backEnd->StartUp();
    return setup;
  }();
  return *s_pSetup;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup& setup = Prepare();
  if (size < 2) return 0;
  const int32_t pixelSize = 1 + data[0] % 64;
  const int32_t superSample = data[1] % 3;
  {
    std::ofstream out(setup.root + "fonts/fuzz.ttf", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 2), static_cast<std::streamsize>(size - 2));
  }
  IFontFT* face = new IFontFT();
  if (face->LoadFile("fonts/fuzz.ttf", pixelSize, superSample)) {
    std::string text;
    for (int32_t code = 1; code < 256; ++code) text.push_back(static_cast<char>(code));
    face->MeasureText(text.c_str());
    face->WrapText(text.c_str(), Vector2(static_cast<float>(pixelSize) * 8.0f, 100.0f));
    Check(IFontFT::GetAtlasCount() <= IFontFT::MAX_ATLASES);
    const int32_t limit = face->GetGlyphLimit();
    for (int32_t code = 0; code < 256; ++code) {
      const IFontFT::Glyph glyph = face->GetGlyph(static_cast<uint16_t>(code));
      Check(glyph.uWidth <= limit && glyph.uHeight <= limit);
      Check(glyph.uX + glyph.uWidth <= IFontFT::ATLAS_SIZE && glyph.uY + glyph.uHeight <= IFontFT::ATLAS_SIZE);
      Check(glyph.uAtlas < IFontFT::ATLAS_SLOTS);
    }
    setup.backEnd->Update();
  }
  face->Delete();
  // The glyph areas of the face are freed at the next update.
  setup.backEnd->Update();
  Check(IFontFT::GetPendingFreeCount() == 0);
  return 0;
}
