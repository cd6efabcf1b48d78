/*
 * Turns a texture's file names and settings into a picture ready for the renderer. onLoad calls
 * BuildImage, which tries a current cache file first, then the image manager's own texture
 * loading, then separate colour and alpha pictures; all but the cached picture pass through
 * FitImage for size, format and mipmaps. Settings may change on one thread while another loads, so
 * they are kept under m_SettingsLock and a load works from one copy of them. Setters that change
 * the picture ask for a reload after giving up the lock, while filtering and addressing touch just
 * the sampler state.
 */
#include "engine/render/Texture.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "engine/foundation/FileAccess.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Variant.h"
#include "engine/render/Image.h"
#include "engine/render/ImageLoader.h"
#include "engine/render/ImageManager.h"
#include "engine/render/Renderer.h"
#include "engine/render/RendererCaps.h"
#include "engine/render/TexelCoverage.h"
#include "engine/render/TextureImage.h"
#include "engine/resources/filesystem/DataPath.h"
#include "engine/resources/filesystem/FileSystem.h"

namespace Corvane {

namespace {

// The fields read from the header end at byte 24, and the texel data starts right after them.
constexpr size_t CACHE_HEADER = 25;
// The header's 16-bit fields could hold up to 65535; these limits bound the sizes worked out from
// them.
constexpr uint32_t CACHE_MAX_SIDE = 16384;
constexpr uint32_t CACHE_MAX_DEPTH = 2048;

// Subtracting 1 flips the lowest set bit and those below it, so a single bit leaves nothing: 8 & 7
// is 0, while 12 & 11 is 8. Zero is ruled out separately.
bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Low byte first whatever the machine's own order: bytes 0 and 4 give 1024.
uint32_t ReadLE16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

void CacheError(const std::string& fileName) {
  CV_LOG(LOG_ERROR, "Corvane::Texture::_LoadCachedImage(494)->ERROR: %s", "Error loading %s.ctx", fileName.c_str());
}

}  // namespace

// The index of a name is the stored type, so the order must match the TYPE_ values. BuildImage
// also stores an image's kind in the same field, so the TK_ kinds have to agree too.
const char* const Texture::TYPE_NAMES[] = {"2D", "3D", "Cubemap", nullptr};
const char* const Texture::COMPRESSION_NAMES[] = {"false", "true", "Normal", nullptr};
// FitImage uses the index as a shift: index 1 divides a side by 2, and index 3 by 8, which is the
// 12% entry.
const char* const Texture::SIZE_NAMES[] = {"100%", "50%", "25%", "12%", nullptr};

void Texture::RegisterProperties(const char* typeName) {
  BaseTexture::RegisterProperties(typeName);
  RegisterProperty(typeName,
                   PropertyInfo(PT_STRING, "FileName", CV_OFFSET(m_FileName), 1, MakeSetter(&Texture::SetFileNameCB)));
  RegisterProperty(typeName, PropertyInfo(PT_STRING, "FileNameAlpha", CV_OFFSET(m_FileNameAlpha), 1,
                                          MakeSetter(&Texture::SetFileNameAlphaCB)));
  RegisterProperty(typeName, PropertyInfo(PT_ENUM, "TextureType", CV_OFFSET(m_iTextureType), 1,
                                          MakeSetter(&Texture::SetTextureTypeCB)));
  RegisterProperty(typeName,
                   PropertyInfo(PT_ENUM, "Filtering", CV_OFFSET(m_iFiltering), 1, MakeSetter(&Texture::SetFilteringCB)));
  RegisterProperty(typeName, PropertyInfo(PT_ENUM, "Addressing", CV_OFFSET(m_iAddressing), 1,
                                          MakeSetter(&Texture::SetAddressingCB)));
  RegisterProperty(typeName, PropertyInfo(PT_ENUM, "AllowCompression", CV_OFFSET(m_iAllowCompression), 1,
                                          MakeSetter(&Texture::SetAllowCompressionCB)));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "DisableMipmaps", CV_OFFSET(m_bDisableMipmaps), 1,
                                          MakeSetter(&Texture::SetDisableMipmapsCB)));
  RegisterProperty(typeName, PropertyInfo(PT_ENUM, "InGameTextureSize", CV_OFFSET(m_iInGameTextureSize), 1,
                                          MakeSetter(&Texture::SetInGameTextureSizeCB)));
  RegisterProperty(typeName, PropertyInfo(PT_ENUM, "TextureSizePS3", CV_OFFSET(m_iTextureSizePS3), 1,
                                          MakeSetter(&Texture::SetTextureSizePS3CB)));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "IgnoreQuality", CV_OFFSET(m_bIgnoreQuality), 1,
                                          MakeSetter(&Texture::SetIgnoreQualityCB)));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR2, "VolumeDimensions", CV_OFFSET(m_vVolumeDimensions), 1,
                                          MakeSetter(&Texture::SetVolumeDimensionsCB)));
}

// One lock covers the whole copy, so a load cannot see a new file name together with an old type.
// Filtering and addressing are left out because they do not affect how the picture is built.
Texture::LoadSettings Texture::CopyLoadSettings() const {
  std::lock_guard<std::mutex> lock(m_SettingsLock);
  LoadSettings settings;
  settings.sFileName = m_FileName.ToStdString();
  settings.sFileNameAlpha = m_FileNameAlpha.ToStdString();
  settings.iTextureType = m_iTextureType;
  settings.iAllowCompression = m_iAllowCompression;
  settings.bDisableMipmaps = m_bDisableMipmaps;
  settings.iInGameTextureSize = m_iInGameTextureSize;
  settings.bIgnoreQuality = m_bIgnoreQuality;
  settings.vVolumeDimensions = m_vVolumeDimensions;
  return settings;
}

// Locked because BuildImage may write the type when a loaded file turns out to be of another kind.
int32_t Texture::GetTextureType() const {
  std::lock_guard<std::mutex> lock(m_SettingsLock);
  return m_iTextureType;
}

bool Texture::GetIgnoreQuality() const {
  std::lock_guard<std::mutex> lock(m_SettingsLock);
  return m_bIgnoreQuality;
}

int32_t Texture::GetAllowCompression() const {
  std::lock_guard<std::mutex> lock(m_SettingsLock);
  return m_iAllowCompression;
}

// Returns a copy, as a reference could be changed by a setter once the lock is gone.
std::string Texture::CopyFileName() {
  std::lock_guard<std::mutex> lock(m_SettingsLock);
  return m_FileName.ToStdString();
}

std::string Texture::CopyFileNameAlpha() {
  std::lock_guard<std::mutex> lock(m_SettingsLock);
  return m_FileNameAlpha.ToStdString();
}

// ---------------------------------------------------------------- setters

void Texture::SetFileNameCB(const Variant* value, uint32_t element) {
  {
    // The inner scope gives up the lock before ReloadImage. The mutex is not recursive, so a
    // reload that came to CopyLoadSettings on this thread would otherwise lock up.
    std::lock_guard<std::mutex> lock(m_SettingsLock);
    m_FileName = NormalizePath(value ? value->ToString().c_str() : "");
  }
  // Asked for even when the name is unchanged, so setting the same name again reads the file anew.
  ReloadImage();
}

void Texture::SetFileNameAlphaCB(const Variant* value, uint32_t element) {
  {
    std::lock_guard<std::mutex> lock(m_SettingsLock);
    m_FileNameAlpha = NormalizePath(value ? value->ToString().c_str() : "");
  }
  ReloadImage();
}

void Texture::SetTextureTypeCB(const Variant* value, uint32_t element) {
  // A null value falls back to the 2D type. The text is converted before locking, which keeps the
  // locked part short.
  const int32_t type = value ? value->ToEnum(TYPE_NAMES) : TYPE_2D;
  {
    std::lock_guard<std::mutex> lock(m_SettingsLock);
    // An unchanged type returns without a reload, sparing a needless read of the file.
    if (type == m_iTextureType) return;
    m_iTextureType = type;
  }
  ReloadImage();
}

void Texture::SetFilteringCB(const Variant* value, uint32_t element) {
  // The picture itself stays as it is, so new sampler state is enough and nothing is loaded again.
  StoreFiltering(value, m_iFiltering);
  ApplySamplerState();
}

void Texture::SetAddressingCB(const Variant* value, uint32_t element) {
  StoreAddressing(value, m_iAddressing);
  ApplySamplerState();
}

void Texture::SetAllowCompressionCB(const Variant* value, uint32_t element) {
  const int32_t mode = value ? value->ToEnum(COMPRESSION_NAMES) : COMPRESS_DEFAULT;
  {
    std::lock_guard<std::mutex> lock(m_SettingsLock);
    if (mode == m_iAllowCompression) return;
    m_iAllowCompression = mode;
  }
  ReloadImage();
}

void Texture::SetDisableMipmapsCB(const Variant* value, uint32_t element) {
  // A null value counts as false, which leaves mipmaps on.
  const bool disable = value && value->ToBool();
  {
    std::lock_guard<std::mutex> lock(m_SettingsLock);
    if (disable == m_bDisableMipmaps) return;
    m_bDisableMipmaps = disable;
  }
  ReloadImage();
}

void Texture::SetInGameTextureSizeCB(const Variant* value, uint32_t element) {
  // A null value gives index 0, the full size.
  const int32_t size = value ? value->ToEnum(SIZE_NAMES) : 0;
  {
    std::lock_guard<std::mutex> lock(m_SettingsLock);
    if (size == m_iInGameTextureSize) return;
    m_iInGameTextureSize = size;
  }
  ReloadImage();
}

void Texture::SetTextureSizePS3CB(const Variant* value, uint32_t element) {
  // Just stored, with neither lock nor reload, since CopyLoadSettings does not pass this value to
  // a load.
  m_iTextureSizePS3 = value ? value->ToEnum(SIZE_NAMES) : 0;
}

void Texture::SetVolumeDimensionsCB(const Variant* value, uint32_t element) {
  // A null value keeps the old tile counts, though the reload is still asked for.
  if (value) {
    std::lock_guard<std::mutex> lock(m_SettingsLock);
    m_vVolumeDimensions = value->ToVector2();
  }
  ReloadImage();
}

void Texture::SetIgnoreQualityCB(const Variant* value, uint32_t element) {
  // No reload is started here; the new value takes effect the next time the picture is built.
  std::lock_guard<std::mutex> lock(m_SettingsLock);
  m_bIgnoreQuality = value && value->ToBool();
}

// ---------------------------------------------------------------- loading

bool Texture::onLoad() {
  // A texture with no file names also gives true here: it counts as loaded, though without a
  // picture.
  if (!BuildImage()) {
    // A named file that gave no picture: the load failed, and a later reload tries again.
    AbandonLoad();
    return false;
  }
  return BaseTexture::onLoad();
}

void Texture::onUnload() {
  // The picture is let go before the base class does its own unloading.
  ReleaseTextureData();
  BaseTexture::onUnload();
}

// Compares the two files' write times. Where the times cannot be told, the cache is trusted, so it
// can be used with the source picture absent. A name that has no canonical form counts as not
// current.
bool Texture::IsCacheCurrent(const std::string& source, const std::string& cache) {
  FileSystem* files = FileSystem::Get();
  if (!files) return true;
  std::string sourceName, cacheName;
  const char* reason = nullptr;
  if (!CanonicalDataName(source, sourceName, &reason) || !CanonicalDataName(cache, cacheName, &reason)) return false;
  std::error_code error;
  const auto sourceTime = std::filesystem::last_write_time(files->GetRoot() + sourceName, error);
  // The usual case is a source file that is not there: no time can be read, and the cache stands.
  if (error) return true;
  const auto cacheTime = std::filesystem::last_write_time(files->GetRoot() + cacheName, error);
  if (error) return true;
  // Equal times count as current, since both files may have been written within one tick of the
  // file system's clock.
  return cacheTime >= sourceTime;
}

TextureImage* Texture::LoadCachedImage(const std::string& fileName, const LoadSettings& settings) {
  // Low memory turns the cache off, and BuildImage goes on to the source picture.
  if (fileName.empty() || ImageLoader::IsLowMemory()) return nullptr;
  const std::string cacheName = fileName + ".ctx";
  FileSystem* fileSystem = FileSystem::Get();
  // Having no cache file is normal, so this returns without a log entry.
  if (fileSystem && !fileSystem->Exists(cacheName.c_str())) return nullptr;
  if (!IsCacheCurrent(fileName, cacheName)) return nullptr;
  IFileAccess* files = GetFileAccess();
  std::string bytes;
  // A file that cannot be read or is empty is passed over quietly too; the error below is for one
  // that was read but refused.
  if (!files || !files->ReadWholeFile(cacheName.c_str(), bytes) || bytes.empty()) return nullptr;
  TextureImage* image =
      ReadCacheFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), settings.bIgnoreQuality);
  if (!image) CacheError(fileName);
  return image;
}

// Checks the header, drops the levels that the quality setting leaves out, and copies the rest
// into a new image owned by the caller. Any failed check gives null, so a damaged file leads back
// to the source picture.
TextureImage* Texture::ReadCacheFile(const uint8_t* data, size_t fileSize, bool ignoreQuality) {
  // Has to come first, as the reads below go up to data[24].
  if (!data || fileSize < CACHE_HEADER) return nullptr;
  // Width, height and depth lie at bytes 16, 18 and 20, two bytes each, followed by one byte each
  // for kind, format and level count.
  uint32_t width = ReadLE16(data + 16), height = ReadLE16(data + 18), depth = ReadLE16(data + 20);
  const uint32_t kind = data[22], format = data[23];
  uint32_t mipCount = data[24];
  // The depth field has a meaning for volumes alone. Setting it to 1 elsewhere keeps a stray value
  // from failing the checks or swelling the size.
  if (kind != TK_VOLUME) depth = 1;
  // Done before the values reach any size calculation. The two upper tests count on TK_CUBE and
  // TF_DXT5_NORMAL being the last of their enums.
  if (kind > TK_CUBE || format > TF_DXT5_NORMAL || width == 0 || height == 0 || depth == 0 || mipCount == 0 ||
      width > CACHE_MAX_SIDE || height > CACHE_MAX_SIDE || depth > CACHE_MAX_DEPTH ||
      (kind == TK_CUBE && width != height))  // cube faces are square
    return nullptr;
  const uint32_t maxLevels = GetMaxMipCount(width, height, depth, kind);
  // A count beyond the full chain is lowered, not refused.
  if (mipCount > maxLevels) mipCount = maxLevels;
  size_t offset = CACHE_HEADER;
  // The result is the number of bytes taken up by the skipped levels, which moves the offset to
  // the first level kept.
  if (!ignoreQuality) offset += ImageLoader::SkipLevelsForQuality(width, height, depth, format, kind, mipCount);
  const size_t size = GetDataSize(width, height, depth, format, kind, mipCount);
  // The offset is tested first so that fileSize - offset cannot wrap, and the subtraction avoids
  // an offset + size that could overflow.
  if (offset > fileSize || size > fileSize - offset) return nullptr;
  TextureImage* image = TextureImage::New();
  image->Create(width, height, depth, format, kind, mipCount);
  // The copy below writes exactly size bytes, so the image must have been allocated with that very
  // size.
  if (!image->GetData() || image->GetDataSize() != size) {
    image->Delete();
    return nullptr;
  }
  std::memcpy(image->GetData(), data + offset, size);
  return image;
}

// Builds an image from a colour picture, an alpha picture or both, and hands it to the caller.
// Null has two meanings, told apart by *failed: false when there was nothing to load, true when a
// named file gave no picture.
TextureImage* Texture::LoadImageFiles(const std::string& fileName, const std::string& alphaName,
                                      const LoadSettings& settings, bool* failed) {
  *failed = false;
  if (fileName.empty() && alphaName.empty()) return nullptr;
  ImageManager* images = ImageManager::Get();
  *failed = true;
  Image* colour = nullptr;
  Image* alpha = nullptr;
  // Shared by the exits below. Clearing both pointers makes a second call harmless.
  auto release = [&]() {
    if (colour) colour->Delete();
    if (alpha) alpha->Delete();
    colour = alpha = nullptr;
  };
  if (!fileName.empty()) {
    // Without an image manager the file counts as not found.
    colour = images ? images->Load(fileName.c_str()) : nullptr;
    if (!colour) {
      CV_LOG(LOG_ERROR, "Corvane::Texture::onLoad(117)->ERROR: %s", "Image not found '%s'", fileName.c_str());
      return nullptr;
    }
  }
  if (!alphaName.empty()) {
    alpha = images ? images->Load(alphaName.c_str()) : nullptr;
    if (!alpha) {
      CV_LOG(LOG_ERROR, "Corvane::Texture::onLoad(127)->ERROR: %s", "Image not found '%s'", alphaName.c_str());
      // The colour picture is loaded by now and would leak without this.
      release();
      return nullptr;
    }
  }
  if (colour && alpha) {
    // A separate alpha on a cube map or volume is logged and dropped, and the load goes on with
    // the colour alone. Differing sizes, by contrast, end the load.
    if (settings.iTextureType != TYPE_2D) {
      CV_LOG(LOG_ERROR, "Corvane::Texture::onLoad(152)->ERROR: %s",
             "Cubemaps and volumemaps doesn't support separated alpha channel '%s'", GetName().c_str());
      alpha->Delete();
      // The format choice and the merge step further down both test this pointer, so it must be
      // null after the delete.
      alpha = nullptr;
    } else if (colour->GetWidth() != alpha->GetWidth() || colour->GetHeight() != alpha->GetHeight()) {
      CV_LOG(LOG_ERROR, "Corvane::Texture::onLoad(146)->ERROR: %s",
             "Different image dimenstions (%i,%i) <-> (%i,%i) '%s' <-> '%s'", int(colour->GetWidth()),
             int(colour->GetHeight()), int(alpha->GetWidth()), int(alpha->GetHeight()), fileName.c_str(),
             alphaName.c_str());
      release();
      return nullptr;
    }
  } else if (alpha && settings.iTextureType != TYPE_2D) {
    CV_LOG(LOG_ERROR, "Corvane::Texture::onLoad(160)->ERROR: %s", "Alpha only cubemaps and volumemaps are not supported '%s'",
           GetName().c_str());
    release();
    return nullptr;
  }
  TextureImage* image = TextureImage::New();
  if (!colour) {
    // Here alpha cannot be null: at least one name was given, and each named file has loaded. The
    // image starts with no colour picture behind it, and the merge step below supplies its alpha.
    image->Create(alpha->GetWidth(), alpha->GetHeight(), 1, TF_RGBA, TK_2D, 1);
  } else if (settings.iTextureType == TYPE_3D) {
    // A tile count below 1 never reaches the volume load.
    const int32_t across = int32_t(settings.vVolumeDimensions.x), down = int32_t(settings.vVolumeDimensions.y);
    // Fractions were cut off by the conversion, so 4.7 tiles count as 4. Outside 1 to 255 nothing
    // is loaded, and the test for data below turns that into a failure.
    if (across >= 1 && down >= 1 && across <= 255 && down <= 255)
      image->Load3D(colour, uint32_t(across), uint32_t(down),
                    (!alpha && colour->GetChannels() == 4) ? TF_RGBA : TF_RGB, 1);
  } else if (settings.iTextureType == TYPE_CUBE) {
    image->LoadCUBE(colour, TF_KEEP, 1);
  } else {
    // With a separate alpha file the colour is read as RGB, so a fourth channel of its own is not
    // used.
    image->Load2D(colour, (alpha || colour->GetChannels() == 3) ? TF_RGB : TF_RGBA, 1);
  }
  // One test catches a failed load in any of the branches above, the skipped volume included.
  if (!image->GetData()) {
    CV_LOG(LOG_ERROR, "Corvane::Texture::onLoad(195)->ERROR: %s", "Can't load texture %s", GetName().c_str());
    image->Delete();
    release();
    return nullptr;
  }
  if (alpha) {
    TextureImage* alphaImage = TextureImage::New();
    // LoadAsAlpha takes a TextureImage, so the alpha picture goes through a temporary one that is
    // deleted right after the merge.
    alphaImage->Load2D(alpha, TF_KEEP, 1);
    image->LoadAsAlpha(alphaImage);
    alphaImage->Delete();
  }
  release();
  *failed = false;
  return image;
}

// Works in a fixed order: in-game size, quality, device limits, mipmaps, then block compression.
// Sizes come first because the later tests for multiples of 4 and powers of two need the final
// sides. Compression comes last because mipmaps are not generated for a compressed format.
void Texture::FitImage(TextureImage* image, bool fromPictureFile, const LoadSettings& settings) {
  // Block-compressed pictures (from DDS files) keep their size and format.
  if (IsCompressedFormat(image->GetFormat())) return;
  uint32_t width = image->GetWidth(), height = image->GetHeight(), depth = image->GetDepth();
  auto resizeTo = [&](uint32_t w, uint32_t h, uint32_t d) {
    // Skips the work when nothing changes. After a resize the sides are read back from the image,
    // so later steps use what it really has.
    if (w == image->GetWidth() && h == image->GetHeight() && d == image->GetDepth()) return;
    image->Resize(w, h, d);
    width = image->GetWidth(), height = image->GetHeight(), depth = image->GetDepth();
  };
  // In-game size: a side below the threshold becomes 4, never larger than it was.
  const int32_t inGameSize = settings.iInGameTextureSize;
  if (inGameSize >= 1 && inGameSize <= 3) {
    // For index 2 the divisor is 4 and the threshold 16: a side of 64 becomes 16, 12 becomes 4,
    // and 2 stays 2.
    const uint32_t divisor = 1u << inGameSize, threshold = 4u << inGameSize;
    auto reduce = [&](uint32_t side) { return side >= threshold ? side / divisor : std::min(side, 4u); };
    resizeTo(reduce(width), reduce(height), depth);
  }
  // Quality; DDS pictures were reduced by their loader already.
  if (!settings.bIgnoreQuality && fromPictureFile) {
    const int32_t quality = ImageLoader::GetTextureQuality();
    if (quality < 2) {
      const uint32_t divisor = quality == 0 ? 4 : 2;
      // Each side is judged by itself, so at quality 0 a 64 x 8 picture becomes 16 x 8. Sides
      // below 16 are kept.
      resizeTo(width >= 16 ? width / divisor : width, height >= 16 ? height / divisor : height, depth);
    }
  }
  const Renderer* renderer = Renderer::Get();
  const RendererCaps* caps = renderer ? renderer->GetCaps() : nullptr;
  if (caps) {
    // A limit of 0 means that none is known, and the side is kept.
    auto limit = [](uint32_t side, uint32_t max) { return max && side > max ? max : side; };
    // Sides are cut one by one and the proportions may change: with a limit of 2048, 4096 x 1024
    // becomes 2048 x 1024.
    const uint32_t kind = image->GetKind();
    if (kind == TK_VOLUME)
      resizeTo(limit(width, caps->MaxVolumeSize), limit(height, caps->MaxVolumeSize), limit(depth, caps->MaxVolumeSize));
    else if (kind == TK_CUBE)
      resizeTo(limit(width, caps->MaxCubeSize), limit(height, caps->MaxCubeSize), 1);
    else
      resizeTo(limit(width, caps->MaxTextureSize), limit(height, caps->MaxTextureSize), 1);
  }
  // Blocks are 4 x 4 texels, hence the multiples of 4. Without caps the device's support is
  // unknown, so the picture stays uncompressed.
  const bool compressible = caps && caps->CompressedTextures && settings.iAllowCompression != COMPRESS_NONE &&
                            width % 4 == 0 && height % 4 == 0 && (depth == 1 || depth % 4 == 0) &&
                            settings.iTextureType != TYPE_3D;
  // Converted before the mipmaps are made, so the lower levels are produced in the format that
  // will be used.
  if (!compressible) image->Reformat(GetNativeFormat());
  // A picture that brought its own levels keeps them, and one with a side such as 100 stays at a
  // single level.
  if (!settings.bDisableMipmaps && IsPowerOfTwo(width) && IsPowerOfTwo(height) && IsPowerOfTwo(depth) &&
      image->GetMipCount() == 1 && !IsCompressedFormat(image->GetFormat()))
    image->GenerateMipmaps(0);
  if (compressible) {
    // Normal maps get a format of their own. Otherwise RGB, which has no alpha to keep, becomes
    // DXT1 and the rest become DXT5.
    if (settings.iAllowCompression == COMPRESS_NORMAL)
      image->Reformat(TF_DXT5_NORMAL);
    else
      image->Reformat(image->GetFormat() == TF_RGB ? TF_DXT1 : TF_DXT5);
  } else if (image->GetFormat() == TF_RGB) {
    image->Reformat(GetNativeFormat());
  }
}

// Returns false just when a named file gave no picture, and onLoad then abandons the load.
bool Texture::BuildImage() {
  // The old picture and its coverage go first, so a failed load leaves neither behind.
  ReleaseTextureData();
  m_pBuiltCoverage.reset();
  // Settings and the quality as they stand now; the main thread may change
  // them while this runs (the change asks for a reload).
  const ImageLoader::QualitySnapshot quality;
  const LoadSettings settings = CopyLoadSettings();
  const std::string& fileName = settings.sFileName;
  const std::string& alphaName = settings.sFileNameAlpha;
  int32_t kind = settings.iTextureType;
  // The cache is looked up by the colour name alone, and a hit means the alpha name is not read.
  TextureImage* image = LoadCachedImage(fileName, settings);
  if (image) {
    // A current cache file stands as it is.
    kind = int32_t(image->GetKind());
  } else {
    ImageManager* images = ImageManager::Get();
    // A picture found this way is used as it is read, so the alpha file is passed over here as
    // well.
    if (images && !fileName.empty()) image = images->LoadTexture(fileName.c_str(), settings.bIgnoreQuality);
    const bool fromDds = image != nullptr;
    if (image) {
      kind = int32_t(image->GetKind());
    } else {
      bool failed = false;
      image = LoadImageFiles(fileName, alphaName, settings, &failed);
      // With no names at all failed stays false, and the texture is reported as loaded without a
      // picture.
      if (!image) return !failed;
    }
    FitImage(image, !fromDds, settings);
  }
  // The file's kind wins over the setting. It is written straight to the field because
  // SetTextureTypeCB would ask for another reload in the middle of this one.
  if (kind != settings.iTextureType) {
    std::lock_guard<std::mutex> lock(m_SettingsLock);
    m_iTextureType = kind;
  }
  // The description and the coverage are both taken from the image before it is handed over.
  DescribeFrom(image, uint32_t(kind));
  // Lower levels blur what shows into the cells around it: only a single level is mapped.
  if (image->GetMipCount() == 1) m_pBuiltCoverage = TexelCoverage::FromImage(*image);
  // The image passes to the texture here and is not used again in this method.
  SetTextureData(image);
  return true;
}

}  // namespace Corvane
