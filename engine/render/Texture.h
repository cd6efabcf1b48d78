// Textures loaded from image files. The loader thread builds the picture: a
// cache file ("<FileName>.ctx") when it is not older than the image, else a
// DDS file as it stands, else a PNG, TGA or JPEG picture (with an optional
// separate alpha picture) reduced by the size and quality settings, fitted
// to the device limits, converted, given its mip chain and block-compressed.
// A named file that yields no picture ends the load as failed.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/foundation/MathTypes.h"
#include "engine/render/BaseTexture.h"

namespace Corvane {

class Texture : public BaseTexture {
  CV_CLASS(Texture, BaseTexture)
  CV_TYPE_NAME("Texture")
  CV_MASTER(Texture)

 public:
  enum TextureType : int32_t { TYPE_2D = 0, TYPE_3D = 1, TYPE_CUBE = 2 };
  enum Compression : int32_t { COMPRESS_NONE = 0, COMPRESS_DEFAULT = 1, COMPRESS_NORMAL = 2 };
  static const char* const TYPE_NAMES[];
  static const char* const COMPRESSION_NAMES[];
  static const char* const SIZE_NAMES[];

  const char* GetClassName() const override { return "TextureBase"; }
  void RegisterProperties(const char* typeName) override;
  // Builds the picture on a loading thread (see BuildImage) and completes the load.
  bool onLoad() override;
  void onUnload() override;

  // Asks for a reload.
  virtual void ReloadImage() { Reload(); }

  // Steps 1 to 9 of a load; false when a named file gave no picture (logged).
  bool BuildImage();

  // What a load reads of the settings, copied together at its start: the
  // main thread may set them while a loader thread builds the picture.
  struct LoadSettings {
    std::string sFileName;
    std::string sFileNameAlpha;
    int32_t iTextureType = TYPE_2D;
    int32_t iAllowCompression = COMPRESS_DEFAULT;
    bool bDisableMipmaps = false;
    int32_t iInGameTextureSize = 0;
    bool bIgnoreQuality = false;
    Vector2 vVolumeDimensions{1.0f, 1.0f};
  };
  LoadSettings CopyLoadSettings() const;

  std::string CopyFileName();
  std::string CopyFileNameAlpha();
  int32_t GetTextureType() const;
  bool GetIgnoreQuality() const;
  int32_t GetAllowCompression() const;

  void SetFileNameCB(const Variant* value, uint32_t element);
  void SetFileNameAlphaCB(const Variant* value, uint32_t element);
  void SetTextureTypeCB(const Variant* value, uint32_t element);
  void SetFilteringCB(const Variant* value, uint32_t element);
  void SetAddressingCB(const Variant* value, uint32_t element);
  void SetAllowCompressionCB(const Variant* value, uint32_t element);
  void SetDisableMipmapsCB(const Variant* value, uint32_t element);
  void SetInGameTextureSizeCB(const Variant* value, uint32_t element);
  void SetTextureSizePS3CB(const Variant* value, uint32_t element);
  void SetIgnoreQualityCB(const Variant* value, uint32_t element);
  void SetVolumeDimensionsCB(const Variant* value, uint32_t element);

  // Whether the cache file of a source may be used: it is not older than the
  // source (a file without a time on disk, such as one in an archive, counts as current).
  static bool IsCacheCurrent(const std::string& source, const std::string& cache);
  // The picture of a cache file's bytes (16 unread bytes, sides, depth, kind,
  // format, levels, then the levels); null when the bytes do not hold it.
  static TextureImage* ReadCacheFile(const uint8_t* data, size_t size, bool ignoreQuality);
  // The coverage of the picture the last build made (a single level), taken
  // by the back end when the picture goes to the device.
  std::shared_ptr<const TexelCoverage> TakeBuiltCoverage() { return std::move(m_pBuiltCoverage); }

 protected:
  // The cache file's picture, or null (step 2).
  TextureImage* LoadCachedImage(const std::string& fileName, const LoadSettings& settings);
  // The picture from image files (steps 4 and 5); null with *named set when a named file failed.
  TextureImage* LoadImageFiles(const std::string& fileName, const std::string& alphaName, const LoadSettings& settings,
                               bool* failed);
  // Steps 6 to 8 for a picture made from image files.
  void FitImage(TextureImage* image, bool fromPictureFile, const LoadSettings& settings);

  String m_FileName;
  String m_FileNameAlpha;
  // Guards the file names and the settings a load reads.
  mutable std::mutex m_SettingsLock;
  int32_t m_iTextureType = TYPE_2D;
  int32_t m_iFiltering = 1;
  int32_t m_iAddressing = 0;
  int32_t m_iAllowCompression = COMPRESS_DEFAULT;
  bool m_bDisableMipmaps = false;
  int32_t m_iInGameTextureSize = 0;
  int32_t m_iTextureSizePS3 = 0;
  bool m_bIgnoreQuality = false;
  Vector2 m_vVolumeDimensions{1.0f, 1.0f};
  std::shared_ptr<const TexelCoverage> m_pBuiltCoverage;
};

}  // namespace Corvane
