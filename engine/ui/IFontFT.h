// The TrueType font back end and the faces it makes. Faces open font files
// from memory with FreeType and render each character the first time it is
// needed into glyph atlases shared by every face: at most 16 images of
// 512 x 512 texels, packed first-fit, each uploaded into a dynamic texture
// "_int/fnts/%i" by the per-frame update when it changed. Text is 8-bit
// (ISO 8859-1 codes). Fonts load on the loader threads while the main thread
// draws, so every change of the shared atlases happens under the glyph-cache lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "engine/ui/IFont.h"

namespace Corvane {

class DynamicTexture;
class ICriticalSection;
class TextureImage;

// A rendered glyph's bitmap as FreeType gives it: rows pitch bytes apart
// (negative: stored bottom row first), pixels of pixelMode (FreeType's
// FT_PIXEL_MODE_* values: 1, 2 or 4 bits a pixel, 8-bit grey of numGrays
// levels, or BGRA).
struct GlyphBitmap {
  const uint8_t* pBuffer = nullptr;
  int32_t iPitch = 0;
  uint32_t uWidth = 0, uRows = 0;
  uint8_t uPixelMode = 0;
  uint16_t uNumGrays = 256;
};

// Writes each pixel's coverage, 0-255, into every fourth byte of texels
// (width * rows RGBA texels, alpha last), reading no byte outside the rows.
// False for a pixel mode it cannot read (texels untouched).
bool GlyphCoverage(const GlyphBitmap& bitmap, uint8_t* texels);

class IFontFT : public IFont {
  CV_CLASS(IFontFT, IFont)
  CV_TYPE_NAME("IFontFT")
  CV_MASTER(IFontFT)

 public:
  struct Glyph {
    uint16_t uAtlas = 0;
    uint16_t uX = 0, uY = 0;
    uint16_t uWidth = 0, uHeight = 0;
    int16_t iLeft = 0;
    int16_t iTop = 0;  // bitmap top from the baseline, negative upwards
    int16_t iAdvance = 0;
    float fU0 = 0, fV0 = 0, fU1 = 0, fV1 = 0;
  };

  static constexpr int32_t ATLAS_SLOTS = 32;
  static constexpr int32_t MAX_ATLASES = 16;
  static constexpr int32_t ATLAS_SIZE = 512;
  static constexpr int32_t PADDING = 4;
  // Codes of one text taken by drawing, measuring and wrapping; the rest is cut.
  static constexpr size_t MAX_TEXT = 4096;
  // Characters of a wrapped text.
  static constexpr size_t MAX_WRAPPED = 4095;
  // Characters rendered when a face opens.
  static const char SAMPLE_ALPHABET[];
  // A glyph wider or taller than this many times the pixel size (a damaged or
  // hostile face) is not cached: it would fill the shared atlases.
  static constexpr int32_t MAX_GLYPH_SCALE = 4;
  // The bound for faces of small pixel sizes.
  static constexpr int32_t MIN_GLYPH_LIMIT = 32;

  IFontFT();
  ~IFontFT() override;

  const char* GetClassName() const override { return "IFontFreeType"; }

  void StartUp() override;
  void ShutDown() override;
  const char* GetFileFilter() const override { return "Font files(*.ttf)|*.ttf"; }
  bool CanLoadData(const void* block, size_t blockSize) override;
  bool CanLoadFile(const char* name) override;
  bool LoadData(const void* block, size_t blockSize, int32_t size, int32_t superSample) override;
  bool LoadFile(const char* name, int32_t size, int32_t superSample) override;
  int32_t DrawText(const char* text, const Vector4& colour, const Vector2& position, bool align) override;
  int32_t MeasureText(const char* text) override;
  std::string WrapText(const char* text, const Vector2& area) override;
  float GetLineHeight() const override { return m_fLineHeight; }
  // Main thread: makes the textures of new atlases, uploads the changed ones
  // and frees glyph areas left by deleted faces.
  void Update() override;

  // The character each 8-bit code is drawn with. Codes stand for themselves
  // (ISO 8859-1) until a program gives some of them other letters: a game
  // whose texts reach the fonts as its own 8-bit codes names the Unicode
  // letter of each, so any Unicode face draws them. Set before the codes are
  // first drawn: a face keeps what it cached. 0 keeps a code as it is.
  static void SetCodeLetters(const uint16_t (&letters)[256]);
  static uint32_t GetCodeLetter(uint16_t code);

  // Whether the face has a glyph of its own for the code's letter (not the
  // box it draws for letters it lacks).
  bool HasGlyphFor(uint16_t code) const;
  // The record of a code (zeros when it could not be cached); caches it first.
  Glyph GetGlyph(uint16_t code);
  bool HasFace() const { return m_pFace != nullptr; }
  int32_t GetPixelSize() const { return m_iSize; }
  int32_t GetSuperSample() const { return m_iSuperSample; }
  float GetCapitalHeight() const { return m_fCapitalHeight; }
  size_t GetGlyphCount() const { return m_mGlyphs.size(); }
  // The largest glyph bitmap side cached for this face, in pixels.
  int32_t GetGlyphLimit() const;

  // The shared cache, for the renderer's users and tests.
  static int32_t GetAtlasCount();
  static TextureImage* GetAtlasImage(int32_t index);
  static DynamicTexture* GetAtlasTexture(int32_t index);
  static bool IsAtlasDirty(int32_t index);
  static size_t GetPendingFreeCount();
  static ICriticalSection& GetCacheLock();

 private:
  // Takes ownership of buffer (malloc'd).
  bool OpenFromMemory(uint8_t* buffer, size_t length, int32_t size, int32_t superSample);
  void CacheGlyph(uint16_t code);
  // False, with one warning per face, for a glyph larger than the limit.
  bool GlyphFits(uint16_t code, int32_t width, int32_t height);
  // One warning per face for glyphs FreeType cannot load or render (a damaged file).
  void GlyphUnreadable(uint16_t code, int32_t error);
  void CloseFace();

  std::string m_sName;
  std::string m_sSource;  // the file, for messages
  bool m_bWarnedLarge = false;
  bool m_bWarnedUnreadable = false;
  std::map<uint16_t, Glyph> m_mGlyphs;
  // The records of the 8-bit codes once cached (map nodes stay put), so that
  // drawing and measuring look a character up without searching the map.
  const Glyph* m_apGlyphs[256] = {};
  int32_t m_iSize = 0;
  int32_t m_iSuperSample = 0;
  void* m_pFace = nullptr;  // FT_Face of the process's one FreeType library
  uint8_t* m_pData = nullptr;
  float m_fLineHeight = 0.0f;
  float m_fCapitalHeight = 0.0f;
};

}  // namespace Corvane
