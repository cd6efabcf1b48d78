/*
 * Turns font data into glyph bitmaps with FreeType, packs them into atlases shared by all faces,
 * and measures, wraps and draws text from them. Loading opens a face over a buffer the object owns
 * and caches a sample alphabet; CacheGlyph adds other characters on first use. Pixels go first
 * into an atlas's memory image, which is marked dirty, and Update later uploads it to the texture.
 * The cache lock guards the atlases. StartUp must come before loading, because a glyph that could
 * not be placed keeps an empty record.
 */
#include "engine/ui/IFontFT.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/foundation/Application.h"
#include "engine/foundation/Locks.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Variant.h"
#include "engine/render/DynamicTexture.h"
#include "engine/render/ImageBlitter.h"
#include "engine/render/TextureImage.h"
#include "engine/render/TextureManager.h"
#include "engine/resources/filesystem/Compression.h"
#include "engine/resources/filesystem/File.h"
#include "engine/resources/filesystem/FileSystem.h"
#include "engine/ui/ScreenDraw.h"

namespace Corvane {

const char IFontFT::SAMPLE_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456789abcdefghijklmnopqrstuvwxyz()[]{}.,;:?!-_+*=<>\"";

namespace {

// The image is the master copy in memory and the blitter packs glyphs into it. The texture stays
// null until AtlasTexture makes it; bDirty means the image has changes still to be uploaded.
struct Atlas {
  TextureImage* pImage = nullptr;
  ImageBlitter* pBlitter = nullptr;
  DynamicTexture* pTexture = nullptr;
  bool bDirty = false;
};

// A glyph area whose face went while the cache lock was busy.
struct PendingFree {
  uint16_t uAtlas, uX, uY, uWidth, uHeight;
};

// Slots below iCount are in use, and searches for room start at iFirst. PendingLock guards only
// aPending, so a face can queue its areas while another thread holds Lock. Where both are needed,
// Lock is taken first.
struct GlyphCache {
  Atlas aSlots[IFontFT::ATLAS_SLOTS];
  int32_t iCount = 0;
  int32_t iFirst = 0;
  bool bStarted = false;
  ICriticalSection Lock;
  std::mutex PendingLock;
  std::vector<PendingFree> aPending;
};

GlyphCache& Cache() {
  static GlyphCache* cache = new GlyphCache();  // outlives every face
  return *cache;
}

// One FreeType library for the process. Faces of it are opened and closed
// under its lock (they load on the loader threads); each face's own glyphs
// need no lock, as a face belongs to one font.
struct FreeTypeLibrary {
  FT_Library library = nullptr;
  std::mutex lock;
};

FreeTypeLibrary& Library() {
  // Runs once: a failed start is remembered as a null library and is not tried again.
  static FreeTypeLibrary* shared = [] {
    auto* made = new FreeTypeLibrary();  // outlives every face
    if (FT_Init_FreeType(&made->library) != 0) {
      made->library = nullptr;
      CV_LOG(LOG_ERROR, "Corvane::IFontFT->ERROR: %s", "%s", "FreeType cannot start: no font opens");
    }
    return made;
  }();
  return *shared;
}

// FreeType reads from the caller's buffer instead of copying it, so the data must stay in place
// until DoneFace.
FT_Face OpenFace(const uint8_t* data, size_t length) {
  FreeTypeLibrary& shared = Library();
  FT_Face face = nullptr;
  if (!shared.library || !data) return nullptr;
  std::lock_guard<std::mutex> hold(shared.lock);
  if (FT_New_Memory_Face(shared.library, data, FT_Long(length), 0, &face) != 0) return nullptr;
  return face;
}

void DoneFace(FT_Face face) {
  if (!face) return;
  std::lock_guard<std::mutex> hold(Library().lock);
  FT_Done_Face(face);
}

// Callers hold the cache lock.
void FreeArea(GlyphCache& cache, const PendingFree& area) {
  Atlas& atlas = cache.aSlots[area.uAtlas];
  // A slot without a blitter has been emptied by ShutDown, so there is nothing left to clear.
  if (!atlas.pBlitter) return;
  atlas.pBlitter->ClearRect(area.uX, area.uY, area.uWidth, area.uHeight);
  atlas.bDirty = true;
  // Searches start at iFirst, so it must move back for the freed room to be found again.
  if (area.uAtlas < cache.iFirst) cache.iFirst = area.uAtlas;
}

// Callers hold the cache lock.
void FreePendingAreas(GlyphCache& cache) {
  std::vector<PendingFree> pending;
  {
    // Only the swap needs this lock; the areas are cleared after it is released, so a face that
    // queues more waits only briefly.
    std::lock_guard<std::mutex> guard(cache.PendingLock);
    pending.swap(cache.aPending);
  }
  for (const PendingFree& area : pending) FreeArea(cache, area);
}

// Callers hold the cache lock. The new atlas's index, or -1.
int32_t MakeAtlas(GlyphCache& cache) {
  // The caller makes sure that a slot is left.
  const int32_t index = cache.iCount;
  Atlas& atlas = cache.aSlots[index];
  atlas.pImage = new TextureImage();
  atlas.pImage->Create(IFontFT::ATLAS_SIZE, IFontFT::ATLAS_SIZE, 1, TF_RGBA, TK_2D, 1);
  std::memset(atlas.pImage->GetData(), 0, size_t(IFontFT::ATLAS_SIZE) * IFontFT::ATLAS_SIZE * 4);
  atlas.pBlitter = new ImageBlitter();
  atlas.pBlitter->SetTarget(atlas.pImage);
  atlas.pBlitter->SetMargins(IFontFT::PADDING, IFontFT::PADDING);
  atlas.bDirty = true;
  ++cache.iCount;
  // Later searches begin at the new atlas; older ones are searched again only after FreeArea has
  // freed room in them.
  cache.iFirst = index;
  return index;
}

// Callers hold the cache lock and run on the main thread: an atlas's texture is
// made at its first upload or draw, never on a loading thread, so the texture
// manager lists it before it lets its textures go at exit (a font that still
// loads while the program stops makes no texture).
DynamicTexture* AtlasTexture(GlyphCache& cache, int32_t index) {
  Atlas& atlas = cache.aSlots[index];
  if (atlas.pTexture || !atlas.pImage || !cache.bStarted) return atlas.pTexture;
  TextureManager* textures = TextureManager::Get();
  if (!textures) return nullptr;
  char name[32];
  std::snprintf(name, sizeof(name), "_int/fnts/%i", index);
  atlas.pTexture = ptr_cast<DynamicTexture>(textures->GetOrCreate(name, "DynamicTexture"));
  if (atlas.pTexture) {
    Variant clamp(int32_t(1)), linear(int32_t(1));
    atlas.pTexture->SetAddressingCB(&clamp, 0);
    atlas.pTexture->SetFilteringCB(&linear, 0);
    // The whole image goes up here, whatever was dirty before, so the flag is cleared below and
    // Update does not upload it a second time.
    atlas.pTexture->UpdateImage(atlas.pImage);
    atlas.pTexture->SetKeepLoaded(true);
    atlas.pTexture->Touch();
    atlas.pTexture->SetIdleTime(0.0f);
    atlas.bDirty = false;
  }
  return atlas.pTexture;
}

// The calling thread's copy of a text as 16-bit codes; longer texts are cut.
const std::vector<uint16_t>& PrepareText(const char* text) {
  // The next call on the same thread overwrites the returned vector, so a caller must be done with
  // it by then.
  thread_local std::vector<uint16_t> codes;
  codes.clear();
  if (!text) return codes;
  size_t length = std::strlen(text);
  if (length > IFontFT::MAX_TEXT) {
    CV_LOG(LOG_WARNING, "Corvane::IFontFT::PrepareText->WARNING: %s", "Text of %zu characters cut to %zu", length,
           IFontFT::MAX_TEXT);
    length = IFontFT::MAX_TEXT;
  }
  codes.resize(length);
  // Going through uint8_t keeps bytes above 127 positive: 0xE9 becomes 233 even where char is
  // signed.
  for (size_t i = 0; i < length; ++i) codes[i] = static_cast<uint8_t>(text[i]);
  return codes;
}

// The letters of the 8-bit codes; 0: the code itself.
std::atomic<uint16_t> g_aCodeLetters[256];

}  // namespace

// Glyphs already cached keep the letter they were made with, so the table has to be set before
// fonts load. Each entry is atomic on its own; a reader during the change may see old and new
// entries mixed.
void IFontFT::SetCodeLetters(const uint16_t (&letters)[256]) {
  for (size_t i = 0; i < 256; ++i) g_aCodeLetters[i].store(letters[i], std::memory_order_relaxed);
}

uint32_t IFontFT::GetCodeLetter(uint16_t code) {
  const uint16_t letter = code < 256 ? g_aCodeLetters[code].load(std::memory_order_relaxed) : 0;
  return letter ? letter : code;
}

IFontFT::IFontFT() = default;

IFontFT::~IFontFT() {
  CloseFace();
  GlyphCache& cache = Cache();
  if (!cache.bStarted) return;
  std::vector<PendingFree> areas;
  // Only glyphs with a size hold atlas space; spaces and failed glyphs have none to give back.
  for (const auto& [code, glyph] : m_mGlyphs)
    if (glyph.uAtlas < ATLAS_SLOTS && glyph.uWidth && glyph.uHeight)
      areas.push_back({glyph.uAtlas, glyph.uX, glyph.uY, glyph.uWidth, glyph.uHeight});
  if (areas.empty()) return;
  // The wait is limited, so destroying a font does not hang on a long holder of the lock.
  if (cache.Lock.TryEnter(10)) {
    FreePendingAreas(cache);
    for (const PendingFree& area : areas) FreeArea(cache, area);
    cache.Lock.Leave();
  } else {
    // The next holder of the lock frees them, so the space is not lost.
    std::lock_guard<std::mutex> guard(cache.PendingLock);
    cache.aPending.insert(cache.aPending.end(), areas.begin(), areas.end());
  }
}

void IFontFT::CloseFace() {
  // The face goes before the buffer it reads from. Both steps accept null, so closing twice does
  // no harm.
  DoneFace(static_cast<FT_Face>(m_pFace));
  m_pFace = nullptr;
  std::free(m_pData);
  m_pData = nullptr;
}

void IFontFT::StartUp() {
  GlyphCache& cache = Cache();
  cache.Lock.Enter();
  // Only the first start resets the slots; a later back end or call finds the cache running and
  // leaves its atlases alone.
  if (!cache.bStarted) {
    cache.iCount = 0;
    cache.iFirst = 0;
    for (Atlas& atlas : cache.aSlots) atlas = Atlas();
    cache.bStarted = true;
  }
  cache.Lock.Leave();
}

void IFontFT::ShutDown() {
  GlyphCache& cache = Cache();
  cache.Lock.Enter();
  cache.bStarted = false;
  for (Atlas& atlas : cache.aSlots) {
    // The blitter goes before the image it has as its target.
    if (atlas.pBlitter) atlas.pBlitter->Delete();
    // The texture manager may have deleted its masters already (shut-down order).
    if (atlas.pTexture && PluginNode::IsAlive(atlas.pTexture) && !atlas.pTexture->IsDeleted()) {
      atlas.pTexture->SetKeepLoaded(false);
      atlas.pTexture->Delete();
    }
    delete atlas.pImage;
    atlas = Atlas();
  }
  cache.iCount = 0;
  cache.iFirst = 0;
  {
    std::lock_guard<std::mutex> guard(cache.PendingLock);
    // Queued areas name atlases that are now gone; kept, they would clear glyphs in the atlases of
    // a later start.
    cache.aPending.clear();
  }
  cache.Lock.Leave();
}

bool IFontFT::CanLoadData(const void* block, size_t blockSize) {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  if (!UncompressBlock(block, blockSize, &data, &size)) return false;
  // The test is a real opening of the face, closed again before its data is freed.
  FT_Face face = OpenFace(data, size);
  const bool opened = face != nullptr;
  DoneFace(face);
  std::free(data);
  return opened;
}

bool IFontFT::CanLoadFile(const char* name) {
  return name && (std::strstr(name, ".ttf") || std::strstr(name, ".TTF"));
}

bool IFontFT::LoadData(const void* block, size_t blockSize, int32_t size, int32_t superSample) {
  uint8_t* data = nullptr;
  uint32_t length = 0;
  if (!UncompressBlock(block, blockSize, &data, &length)) return false;
  m_sSource = "built-in data";
  // OpenFromMemory takes over the buffer, also when it fails, so it is not freed here.
  return OpenFromMemory(data, length, size, superSample);
}

bool IFontFT::LoadFile(const char* name, int32_t size, int32_t superSample) {
  // The file is read without the glyph-cache lock: drawing must not wait for the disk.
  FileSystem* files = FileSystem::Get();
  File* file = files ? files->Open(name, 0) : nullptr;
  if (!file) return false;
  const uint32_t length = file->GetDataSize();
  // An empty file gives no buffer and ends as a failed read.
  uint8_t* data = length ? static_cast<uint8_t*>(std::malloc(length)) : nullptr;
  const bool read = data && file->Read(length, data) == length;
  file->Delete();
  if (!read) {
    std::free(data);
    return false;
  }
  m_sSource = name;
  return OpenFromMemory(data, length, size, superSample);
}

// Owns buffer from here on: it is freed at once if FreeType refuses it, otherwise by CloseFace.
bool IFontFT::OpenFromMemory(uint8_t* buffer, size_t length, int32_t size, int32_t superSample) {
  CloseFace();
  m_sName.clear();
  m_iSize = size;
  m_iSuperSample = superSample;
  m_pData = buffer;
  FT_Face face = OpenFace(m_pData, length);
  if (!face) {
    std::free(m_pData);
    m_pData = nullptr;
    return false;
  }
  m_pFace = face;
  // A width of 0 tells FreeType to use the height for both; a size of zero or less is raised to 1.
  FT_Set_Pixel_Sizes(face, 0, FT_UInt(size > 0 ? size : 1));
  m_fLineHeight = float(size);
  // Cleared before the loop, because caching the M of the sample alphabet sets it.
  m_fCapitalHeight = 0.0f;
  for (const char* c = SAMPLE_ALPHABET; *c; ++c) CacheGlyph(uint8_t(*c));
  CacheGlyph(0);
  return true;
}

// Writes only the alpha byte of each RGBA texel, so the caller fills the colour bytes and provides
// width * rows * 4 bytes. An empty bitmap succeeds with nothing written; an unsupported pixel mode
// or a missing buffer returns false.
bool GlyphCoverage(const GlyphBitmap& bitmap, uint8_t* texels) {
  const uint32_t width = bitmap.uWidth, rows = bitmap.uRows;
  if (width == 0 || rows == 0) return true;
  switch (bitmap.uPixelMode) {
    case FT_PIXEL_MODE_MONO: case FT_PIXEL_MODE_GRAY2: case FT_PIXEL_MODE_GRAY4: case FT_PIXEL_MODE_GRAY:
    case FT_PIXEL_MODE_BGRA: break;
    default: return false;
  }
  if (!bitmap.pBuffer) return false;
  // A negative pitch stores the bottom row first.
  const uint8_t* top = bitmap.iPitch < 0 ? bitmap.pBuffer + ptrdiff_t(rows - 1) * -ptrdiff_t(bitmap.iPitch) : bitmap.pBuffer;
  // The highest grey value in the bitmap: 17 greys give 16, and a pixel of 8 then becomes 8 * 255
  // / 16 = 127. Counts of 0 or 1 are read as the full 255.
  const uint32_t levels = bitmap.uNumGrays > 1 ? bitmap.uNumGrays - 1u : 255u;
  for (uint32_t y = 0; y < rows; ++y) {
    // With 3 rows and a pitch of -8, top is buffer + 16 and the rows are read at offsets 16, 8 and
    // 0.
    const uint8_t* row = top + ptrdiff_t(y) * bitmap.iPitch;
    uint8_t* out = texels + size_t(y) * width * 4 + 3;
    for (uint32_t x = 0; x < width; ++x, out += 4) {
      switch (bitmap.uPixelMode) {
        // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted down by 5.
        case FT_PIXEL_MODE_MONO: *out = ((row[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0; break;
        // The factors spread the range up to 255: 3 * 85 here and 15 * 17 for four bits.
        case FT_PIXEL_MODE_GRAY2: *out = uint8_t(((row[x >> 2] >> (6 - 2 * (x & 3))) & 3) * 85); break;
        case FT_PIXEL_MODE_GRAY4: *out = uint8_t(((row[x >> 1] >> (4 - 4 * (x & 1))) & 15) * 17); break;
        case FT_PIXEL_MODE_GRAY:
          *out = levels == 255 ? row[x] : uint8_t(std::min<uint32_t>(row[x], levels) * 255u / levels);
          break;
        default: *out = row[x * 4 + 3]; break;  // BGRA: its alpha
      }
    }
  }
  return true;
}

void IFontFT::CacheGlyph(uint16_t code) {
  if (code < 256 && m_apGlyphs[code]) return;
  if (!m_pFace || m_mGlyphs.count(code)) return;
  FT_Face face = static_cast<FT_Face>(m_pFace);
  Glyph& record = m_mGlyphs[code];  // zeros until placed; never tried again
  // The table points into the map, so map entries must keep their address while the map grows.
  if (code < 256) m_apGlyphs[code] = &record;
  // A letter the font lacks has index 0, which loads the font's own missing-glyph shape.
  FT_Error error = FT_Load_Glyph(face, FT_Get_Char_Index(face, GetCodeLetter(code)), FT_LOAD_DEFAULT);
  if (error) {
    GlyphUnreadable(code, error);
    return;
  }
  // Sized from the outline before anything is rendered.
  const FT_Glyph_Metrics& metrics = face->glyph->metrics;
  // FreeType measures in 1/64 pixel, and adding 63 rounds up: 650 becomes 713 >> 6 = 11 pixels.
  // Checking here avoids rendering an oversized bitmap.
  if (!GlyphFits(code, int32_t((metrics.width + 63) >> 6), int32_t((metrics.height + 63) >> 6))) return;
  // Rendered in the face's own slot: nothing copied, nothing to free.
  FT_GlyphSlot slot = face->glyph;
  if ((error = FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL)) != 0) {
    GlyphUnreadable(code, error);
    return;
  }
  const FT_Bitmap& bitmap = slot->bitmap;
  const int32_t width = int32_t(bitmap.width), height = int32_t(bitmap.rows);
  const int16_t advance = int16_t(slot->advance.x >> 6);
  if (width == 0 || height == 0) {
    // Nothing to place (a space): only the advance.
    record.iAdvance = advance;
    return;
  }
  // Checked again because the bitmap's real size can differ from the metrics.
  if (!GlyphFits(code, width, height)) return;
  // White texels with the coverage as alpha; the vertex colour tints them.
  // Kept per thread between glyphs, grown to the largest one.
  thread_local std::vector<uint8_t> texels;
  texels.assign(size_t(width) * height * 4, 255);
  // Embedded bitmap strikes come as they are stored: 1, 2 or 4 bits a pixel, or colour.
  const GlyphBitmap view{bitmap.buffer, bitmap.pitch, bitmap.width, bitmap.rows, uint8_t(bitmap.pixel_mode),
                         uint16_t(bitmap.num_grays)};
  if (!GlyphCoverage(view, texels.data())) {
    if (!m_bWarnedUnreadable) {
      m_bWarnedUnreadable = true;
      CV_LOG(LOG_WARNING, "Corvane::IFontFT::CacheGlyph->WARNING: %s",
             "Font %s: glyph %u has a bitmap of pixel mode %u; such glyphs are not drawn", m_sSource.c_str(),
             unsigned(code), unsigned(bitmap.pixel_mode));
    }
    return;
  }

  GlyphCache& cache = Cache();
  // Taken only now, after loading and rendering, so other users of the cache do not wait for
  // FreeType.
  cache.Lock.Enter();
  // Queued areas are freed first so that their room counts in the search below.
  FreePendingAreas(cache);
  int32_t found = -1;
  if (cache.bStarted) {
    for (int32_t i = cache.iFirst; i < cache.iCount && found < 0; ++i)
      if (cache.aSlots[i].pBlitter && cache.aSlots[i].pBlitter->FindFreeRect(width, height)) found = i;
    if (found < 0 && cache.iCount < MAX_ATLASES) {
      Application* app = Application::Get();
      if (!(app && app->IsLowMemoryProfile())) {
        found = MakeAtlas(cache);
        if (!cache.aSlots[found].pBlitter->FindFreeRect(width, height)) found = -1;
      }
    }
  }
  // If no atlas had room, or the cache is not started, the record stays empty and the glyph is not
  // drawn.
  if (found >= 0) {
    Atlas& atlas = cache.aSlots[found];
    // Half the padding goes before the glyph and the rest after it, which keeps linear filtering
    // from picking up its neighbours.
    const int32_t x = atlas.pBlitter->GetFoundX() + PADDING / 2, y = atlas.pBlitter->GetFoundY() + PADDING / 2;
    atlas.pBlitter->Blit(x, y, width, height, texels.data());
    atlas.bDirty = true;
    record.uAtlas = uint16_t(found);
    record.uX = uint16_t(x);
    record.uY = uint16_t(y);
    record.uWidth = uint16_t(width);
    record.uHeight = uint16_t(height);
    record.iLeft = int16_t(slot->bitmap_left);
    // FreeType counts up from the baseline and the screen counts down: a top 12 pixels above the
    // baseline is stored as -12.
    record.iTop = int16_t(-slot->bitmap_top);
    record.iAdvance = advance;
    record.fU0 = float(x) / ATLAS_SIZE;
    record.fV0 = float(y) / ATLAS_SIZE;
    record.fU1 = float(x + width) / ATLAS_SIZE;
    record.fV1 = float(y + height) / ATLAS_SIZE;
    // 77 is the letter M, whose height serves as the height of capitals when DrawText aligns by
    // them.
    if (code == 77) m_fCapitalHeight = float(height);
  }
  cache.Lock.Leave();
}

// The limit grows with the font size but has a lower bound, and it stays small enough for a glyph
// and its padding to fit an empty atlas.
int32_t IFontFT::GetGlyphLimit() const {
  const int32_t scaled = m_iSize > 0 ? MAX_GLYPH_SCALE * m_iSize : 0;
  const int32_t limit = scaled > MIN_GLYPH_LIMIT ? scaled : MIN_GLYPH_LIMIT;
  return limit < ATLAS_SIZE - PADDING ? limit : ATLAS_SIZE - PADDING;
}

bool IFontFT::GlyphFits(uint16_t code, int32_t width, int32_t height) {
  const int32_t limit = GetGlyphLimit();
  if (width <= limit && height <= limit) return true;
  // One warning per face; further large glyphs are refused silently.
  if (!m_bWarnedLarge) {
    m_bWarnedLarge = true;
    CV_LOG(LOG_WARNING, "Corvane::IFontFT::CacheGlyph->WARNING: %s",
           "Font %s: glyph %u of %i x %i pixels at size %i; glyphs over %i pixels are not drawn", m_sSource.c_str(),
           unsigned(code), width, height, m_iSize, limit);
  }
  return false;
}

void IFontFT::GlyphUnreadable(uint16_t code, int32_t error) {
  // CacheGlyph uses the same flag for unsupported pixel modes, so a face logs only the first of
  // either kind.
  if (m_bWarnedUnreadable) return;
  m_bWarnedUnreadable = true;
  CV_LOG(LOG_WARNING, "Corvane::IFontFT::CacheGlyph->WARNING: %s",
         "Font %s: glyph %u cannot be read (FreeType error %i); such glyphs are not drawn", m_sSource.c_str(),
         unsigned(code), error);
}

bool IFontFT::HasGlyphFor(uint16_t code) const {
  return m_pFace && FT_Get_Char_Index(static_cast<FT_Face>(m_pFace), GetCodeLetter(code)) != 0;
}

// Returns a copy, so the caller holds no pointer into the map; without a face an unknown code
// gives a default record.
IFontFT::Glyph IFontFT::GetGlyph(uint16_t code) {
  CacheGlyph(code);
  auto it = m_mGlyphs.find(code);
  return it == m_mGlyphs.end() ? Glyph() : it->second;
}

// Must run on the main thread, since AtlasTexture may create textures.
void IFontFT::Update() {
  GlyphCache& cache = Cache();
  cache.Lock.Enter();
  FreePendingAreas(cache);
  for (int32_t i = 0; i < ATLAS_SLOTS; ++i) {
    Atlas& atlas = cache.aSlots[i];
    if (!atlas.bDirty) continue;
    DynamicTexture* texture = AtlasTexture(cache, i);  // a texture just made took the image already
    if (texture && atlas.bDirty) texture->UpdateImage(atlas.pImage);
    // Cleared even when there is no texture yet: AtlasTexture uploads the whole image when it
    // makes one, so no change is lost.
    atlas.bDirty = false;
  }
  cache.Lock.Leave();
}

int32_t IFontFT::MeasureText(const char* text) {
  const std::vector<uint16_t>& codes = PrepareText(text);
  for (uint16_t code : codes) CacheGlyph(code);
  int32_t width = 0, widest = 0;
  for (size_t i = 0; i < codes.size(); ++i) {
    const uint16_t code = codes[i];
    if (code == 10) {
      width = 0;
      continue;
    }
    if (code == 13) continue;
    const Glyph& glyph = code < 256 && m_apGlyphs[code] ? *m_apGlyphs[code] : m_mGlyphs[code];
    // The text's last character counts its visible extent instead of its advance: after one glyph
    // of advance 10, a last one with left 1 and width 7 gives 10 + 8 = 18.
    width += i + 1 == codes.size() ? glyph.iLeft + glyph.uWidth : glyph.iAdvance;
    if (width > widest) widest = width;
  }
  return widest;
}

// Breaks fall between any two characters, not at word ends, and only area.x is used. At width 25,
// with advance 10, left 1 and width 8, two characters end at 9 and 19; a third would end at 29, so
// a line feed goes before it.
std::string IFontFT::WrapText(const char* text, const Vector2& area) {
  const std::vector<uint16_t>& codes = PrepareText(text);
  for (uint16_t code : codes) CacheGlyph(code);
  std::string out;
  float width = 0.0f;
  for (uint16_t code16 : codes) {
    const uint8_t code = uint8_t(code16);
    const Glyph& glyph = m_mGlyphs[code];
    if (area.x < width + glyph.iLeft + glyph.uWidth) {
      // A line feed that is itself over the width is not doubled.
      if (code != 10) out.push_back('\n');
      width = code == 10 ? 0.0f : glyph.iAdvance;
    } else if (code == 10) {
      width = 0.0f;
    } else {
      width += glyph.iAdvance;
    }
    out.push_back(char(code));
  }
  if (out.size() > MAX_WRAPPED) {
    CV_LOG(LOG_WARNING, "Corvane::IFontFT::WrapText->WARNING: %s", "Wrapped text of %zu characters cut to %zu",
           out.size(), MAX_WRAPPED);
    out.resize(MAX_WRAPPED);
  }
  return out;
}

int32_t IFontFT::DrawText(const char* text, const Vector4& colour, const Vector2& position, bool align) {
  const std::vector<uint16_t>& codes = PrepareText(text);
  for (uint16_t code : codes)
    if (code >= 256 || !m_apGlyphs[code]) CacheGlyph(code);
  IScreenDraw* draw = GetScreenDraw();
  draw->SetColor(colour.x, colour.y, colour.z, colour.w);
  const float o = draw->HasHalfPixelOffset() ? -0.5f : 0.0f;
  const float c = o + (align ? m_fCapitalHeight : 0.0f);
  const float lineStep = std::round(m_fLineHeight);
  int32_t widest = 0;
  // Records can outlive their atlases after ShutDown; the test against this count keeps such
  // glyphs from being drawn.
  const int32_t count = GetAtlasCount();
  // One pass for the advances and the glyphs' quads, then one batch per atlas
  // the text touches, in atlas order. Kept between calls: drawing allocates nothing.
  thread_local std::vector<ScreenVertex> vertices;
  thread_local std::vector<uint16_t> atlases;
  thread_local std::vector<ScreenVertex> one;
  // Written in place: grown to six vertices a character, never shrunk.
  if (vertices.size() < codes.size() * 6) vertices.resize(codes.size() * 6);
  ScreenVertex* out = vertices.data();
  atlases.clear();
  uint32_t touched = 0;
  float penX = 0.0f, lineY = 0.0f;
  for (uint16_t code : codes) {
    if (code == 10) {
      penX = 0.0f;
      lineY += lineStep;
      continue;
    }
    if (code == 13) continue;
    const Glyph& glyph = code < 256 && m_apGlyphs[code] ? *m_apGlyphs[code] : m_mGlyphs[code];
    if (glyph.uAtlas < count && glyph.uWidth && glyph.uHeight) {
      const float x0 = penX + glyph.iLeft + position.x + o, y0 = glyph.iTop + lineY + position.y + c;
      const float x1 = x0 + glyph.uWidth, y1 = y0 + glyph.uHeight;
      // Corners kept in registers: copying a vertex just written would read it back.
      const ScreenVertex topRight{x1, y0, 0, glyph.fU1, glyph.fV0};
      const ScreenVertex bottomLeft{x0, y1, 0, glyph.fU0, glyph.fV1};
      out[0] = {x0, y0, 0, glyph.fU0, glyph.fV0};
      out[1] = topRight;
      out[2] = bottomLeft;
      out[3] = bottomLeft;
      out[4] = topRight;
      out[5] = {x1, y1, 0, glyph.fU1, glyph.fV1};
      out += 6;
      atlases.push_back(glyph.uAtlas);
      // One bit per atlas: a text using atlases 0 and 2 gives 5. An atlas index must therefore
      // stay below 32.
      touched |= 1u << glyph.uAtlas;
    }
    penX += glyph.iAdvance;
    if (int32_t(penX) > widest) widest = int32_t(penX);
  }
  // Counted from the write position, because the vector may still be longer from an earlier text.
  const size_t written = size_t(out - vertices.data());
  for (int32_t k = 0; k < count; ++k) {
    if (!(touched >> k & 1u)) continue;
    GlyphCache& cache = Cache();
    cache.Lock.Enter();
    // An existing texture is not refreshed here: a glyph first cached by this call shows up in it
    // after the next Update.
    DynamicTexture* texture = AtlasTexture(cache, k);
    cache.Lock.Leave();
    if (texture) {
      texture->Touch();
      texture->SetIdleTime(0.0f);
    }
    draw->SetTexture(texture);
    draw->Begin(IScreenDraw::TRIANGLES);
    // When the whole text lies in one atlas, the vertices go out as they are, without the copy
    // below.
    if (touched == 1u << k) {
      draw->Vertices(vertices.data(), written);
    } else {
      one.clear();
      // Each entry of atlases stands for six vertices, so glyph g starts at g * 6.
      for (size_t g = 0; g < atlases.size(); ++g)
        if (atlases[g] == k) one.insert(one.end(), vertices.begin() + g * 6, vertices.begin() + g * 6 + 6);
      draw->Vertices(one.data(), one.size());
    }
    draw->End();
  }
  return widest;
}

int32_t IFontFT::GetAtlasCount() {
  GlyphCache& cache = Cache();
  cache.Lock.Enter();
  const int32_t count = cache.iCount;
  cache.Lock.Leave();
  return count;
}

// No lock is taken and the cache keeps ownership: hold GetCacheLock while reading the pixels, and
// drop the pointer before ShutDown.
TextureImage* IFontFT::GetAtlasImage(int32_t index) {
  return index >= 0 && index < ATLAS_SLOTS ? Cache().aSlots[index].pImage : nullptr;
}

DynamicTexture* IFontFT::GetAtlasTexture(int32_t index) {
  return index >= 0 && index < ATLAS_SLOTS ? Cache().aSlots[index].pTexture : nullptr;
}

bool IFontFT::IsAtlasDirty(int32_t index) { return index >= 0 && index < ATLAS_SLOTS && Cache().aSlots[index].bDirty; }

ICriticalSection& IFontFT::GetCacheLock() { return Cache().Lock; }

size_t IFontFT::GetPendingFreeCount() {
  GlyphCache& cache = Cache();
  std::lock_guard<std::mutex> guard(cache.PendingLock);
  return cache.aPending.size();
}

}  // namespace Corvane
