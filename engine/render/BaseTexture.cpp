/*
 * Holds a texture's owned picture and turns pictures and property values into the description and
 * sampler settings that the getters return. Storing a picture and describing it are separate
 * steps: SetTextureData does not touch the size or format, and DescribeFrom does not take
 * ownership.
 */
#include "engine/render/BaseTexture.h"

#include "engine/foundation/Variant.h"
#include "engine/render/TextureImage.h"

namespace Corvane {

const char* const BaseTexture::ADDRESSING_NAMES[] = {"Warp", "Clamp", "WarpClamp", "ClampWarp", nullptr};
const char* const BaseTexture::FILTERING_NAMES[] = {"Point", "Linear", "Anisotropic", nullptr};

BaseTexture::BaseTexture() = default;

BaseTexture::~BaseTexture() { ReleaseTextureData(); }

uint32_t BaseTexture::GetNativeFormat() const { return TF_RGBA; }

void BaseTexture::ReleaseTextureData() {
  if (m_pTextureData) m_pTextureData->Delete();
  m_pTextureData = nullptr;
}

bool BaseTexture::IsPending() const {
  if (IsCreated() || HasLoadFailed()) return false;
  const int32_t state = GetLoadingState();
  return state == LS_QUEUED || state == LS_LOADING || IsCreationPending();
}

void BaseTexture::SetTextureData(TextureImage* image) {
  // Setting the picture already held must stop here, or the release below would delete it and
  // leave a dangling pointer.
  if (image == m_pTextureData) return;
  ReleaseTextureData();
  m_pTextureData = image;
}

void BaseTexture::DescribeFrom(const TextureImage* image, uint32_t kind) {
  if (!image) return;
  m_uWidth = image->GetWidth();
  m_uHeight = image->GetHeight();
  m_uDepth = image->GetDepth();
  m_uChannels = image->GetFormat() == TF_RGB ? 3 : 4;
  m_uKind = kind;
  m_uMipCount = image->GetMipCount();
  m_uFormat = image->GetFormat();
}

uint32_t BaseTexture::FilterLevelOf(int32_t filtering) { return filtering == 2 ? 4u : filtering == 0 ? 0u : 1u; }

void BaseTexture::StoreFiltering(const Variant* value, int32_t& stored) {
  stored = value ? value->ToEnum(FILTERING_NAMES) : 1;
  // Values outside the list leave the sampler as it was.
  if (stored >= 0 && stored <= 2) m_uFilterLevel = FilterLevelOf(stored);
}

void BaseTexture::StoreAddressing(const Variant* value, int32_t& stored) {
  // Clamped before it is stored, so a converted 7 is kept as 3 and -1 as 0. StoreFiltering keeps
  // such a value as it is and only leaves the sampler alone.
  stored = ClampAddressing(value ? value->ToEnum(ADDRESSING_NAMES) : 0);
  m_uAddressing = uint32_t(stored);
}

}  // namespace Corvane
