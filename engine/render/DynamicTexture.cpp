/*
 * Holds a picture in memory that the program rewrites while running and hands it on for upload. A
 * writer takes the class-wide lock, has the image made to fit the description, changes the texels
 * and marks the image changed; it then releases the lock and calls Commit. Pasting a rectangle
 * stops at the mark, and a later Update commits it once no notification is queued. Two atomic
 * flags, changed and notify queued, carry that state between threads, while the image pointer and
 * the description are written under the lock.
 */
#include "engine/render/DynamicTexture.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/foundation/Variant.h"
#include "engine/render/Renderer.h"
#include "engine/render/RendererCaps.h"
#include "engine/render/TextureImage.h"

namespace Corvane {

DynamicTexture::DynamicTexture() = default;

DynamicTexture::~DynamicTexture() {
  if (m_pWorkingImage) m_pWorkingImage->Delete();
  m_pWorkingImage = nullptr;
}

// Deleted: the working image goes now, not when the last reference does.
bool DynamicTexture::onDelete() {
  {
    // Nulled under the lock, so a writer that gets the lock next finds no image instead of a
    // deleted one, and the destructor has nothing left to delete. The scope ends before the base
    // call, which therefore runs unlocked.
    std::lock_guard<std::mutex> lock(GetLock());
    if (m_pWorkingImage) m_pWorkingImage->Delete();
    m_pWorkingImage = nullptr;
  }
  return BaseTexture::onDelete();
}

std::mutex& DynamicTexture::GetLock() {
  // One mutex for all dynamic textures, made on first use. It is not recursive: code that holds it
  // must not call a method that takes it.
  static std::mutex s_lock;
  return s_lock;
}

void DynamicTexture::RegisterProperties(const char* typeName) {
  BaseTexture::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_ENUM, "Filtering", CV_OFFSET(m_iFiltering), 1,
                                          MakeSetter(&DynamicTexture::SetFilteringCB)));
  RegisterProperty(typeName, PropertyInfo(PT_ENUM, "Addressing", CV_OFFSET(m_iAddressing), 1,
                                          MakeSetter(&DynamicTexture::SetAddressingCB)));
}

void DynamicTexture::SetFilteringCB(const Variant* value, uint32_t element) {
  StoreFiltering(value, m_iFiltering);
}

void DynamicTexture::SetAddressingCB(const Variant* value, uint32_t element) {
  StoreAddressing(value, m_iAddressing);
}

bool DynamicTexture::onLoad() {
  {
    // UpdateImage writes the format on the main thread meanwhile.
    std::lock_guard<std::mutex> lock(GetLock());
    m_uFormat = GetNativeFormat();
  }
  return BaseTexture::onLoad();
}

void DynamicTexture::SetDescription(uint32_t width, uint32_t height, uint32_t depth) {
  std::lock_guard<std::mutex> lock(GetLock());
  m_uWidth = width;
  m_uHeight = height;
  m_uDepth = depth;
}

void DynamicTexture::EnsureImage() {
  TextureImage* old = nullptr;
  if (m_pWorkingImage) {
    const bool described = m_uWidth && m_uHeight && m_uDepth;
    // Example: a description of 256x256x1 over a 128x128x1 image sets the old image aside, makes a
    // new one and scales the old content into it. With a zero in the description the image's own
    // size is written back instead.
    if (described && (m_uWidth != m_pWorkingImage->GetWidth() || m_uHeight != m_pWorkingImage->GetHeight() ||
                      m_uDepth != m_pWorkingImage->GetDepth())) {
      old = m_pWorkingImage;
      m_pWorkingImage = nullptr;
    } else if (!described) {
      m_uWidth = m_pWorkingImage->GetWidth();
      m_uHeight = m_pWorkingImage->GetHeight();
      m_uDepth = m_pWorkingImage->GetDepth();
    }
  }
  if (m_uWidth && m_uHeight && m_uDepth) {
    const Renderer* renderer = Renderer::Get();
    const RendererCaps* caps = renderer ? renderer->GetCaps() : nullptr;
    const uint32_t maxSide = caps && caps->MaxTextureSize ? caps->MaxTextureSize : 0xFFFF;
    const uint32_t maxDepth = caps ? std::max<uint32_t>(1, caps->MaxVolumeSize) : 0xFFFF;
    // The clamped size is stored in the description, so the next call compares equal and does not
    // rebuild: 8192 asked with a limit of 4096 becomes 4096.
    m_uWidth = std::clamp<uint32_t>(m_uWidth, 1, maxSide);
    m_uHeight = std::clamp<uint32_t>(m_uHeight, 1, maxSide);
    m_uDepth = std::clamp<uint32_t>(m_uDepth, 1, maxDepth);
    if (!m_pWorkingImage) {
      m_pWorkingImage = TextureImage::New();
      m_pWorkingImage->Create(m_uWidth, m_uHeight, m_uDepth, GetNativeFormat(), m_uDepth > 1 ? TK_VOLUME : TK_2D, 1);
      m_uKind = m_uDepth > 1 ? KIND_VOLUME : KIND_2D;
      m_uFormat = m_pWorkingImage->GetFormat();
    }
  }
  // The old image has to live until its content has been taken over.
  if (old) {
    if (m_pWorkingImage) m_pWorkingImage->LoadSubImageEx(0, 0, m_pWorkingImage->GetWidth(), m_pWorkingImage->GetHeight(), old);
    old->Delete();
  }
}

void DynamicTexture::QueueUpload() {
  // The exchange returns the former value, so of several callers just the first queues the texture
  // until Notify clears the flag.
  if (m_bNotifyQueued.exchange(true)) return;
  // With no renderer nothing will call Notify, so the flag is taken back; left set, it would block
  // later uploads.
  if (Renderer* renderer = Renderer::Get())
    renderer->QueueNotify(this);
  else
    m_bNotifyQueued.store(false);
}

void DynamicTexture::UpdateImage(const TextureImage* source) {
  {
    std::lock_guard<std::mutex> lock(GetLock());
    EnsureImage();
    if (source && m_pWorkingImage) {
      TextureImage* work = m_pWorkingImage;
      const bool sameShape = work->GetWidth() == source->GetWidth() && work->GetHeight() == source->GetHeight() &&
                             work->GetFormat() == source->GetFormat();
      if (source->GetKind() == TK_2D && work->GetKind() == TK_2D) {
        // A plain copy needs equal size and format on both sides; other 2D sources go through the
        // scaling path.
        if (sameShape && source->GetData() && work->GetData())
          std::memcpy(work->GetData(), source->GetData(), GetLevelSize(work->GetWidth(), work->GetHeight(), work->GetFormat()));
        else
          work->LoadSubImageEx(0, 0, work->GetWidth(), work->GetHeight(), source);
      } else if (source->GetKind() == TK_VOLUME && work->GetKind() == TK_VOLUME && sameShape &&
                 work->GetDepth() == source->GetDepth() && source->GetData() && work->GetData()) {
        std::memcpy(work->GetData(), source->GetData(),
                    GetDataSize(work->GetWidth(), work->GetHeight(), work->GetDepth(), work->GetFormat(), TK_VOLUME, 1));
      }
    } else if (source && source->GetData()) {
      // Neither image nor description existed, so the source's size and kind become the texture's
      // own.
      m_pWorkingImage = source->Clone();
      m_pWorkingImage->Reformat(GetNativeFormat());
      m_uWidth = m_pWorkingImage->GetWidth();
      m_uHeight = m_pWorkingImage->GetHeight();
      m_uDepth = m_pWorkingImage->GetDepth();
      m_uKind = m_pWorkingImage->GetKind();
      m_uFormat = m_pWorkingImage->GetFormat();
    }
    MarkImageChanged();
  }
  // Commit is virtual and runs after the lock is released: an override that took the mutex would
  // otherwise deadlock.
  Commit();
}

void DynamicTexture::MarkImageChanged() {
  // While the load runs, the loader may have looked for a picture before this
  // one came: the upload is queued here too.
  const int32_t state = GetLoadingState();
  if ((state == LS_LOADED || state == LS_LOADING) && !GetFlag(1) && m_pWorkingImage) QueueUpload();
  m_bChanged.store(true);
}

bool DynamicTexture::ChangeTexels(size_t size, const std::function<bool(TextureImage& image)>& change) {
  {
    std::lock_guard<std::mutex> lock(GetLock());
    EnsureImage();
    // The tests run left to right, so change sees an image with texels of exactly the stated size.
    if (!m_pWorkingImage || !m_pWorkingImage->GetData() || m_pWorkingImage->GetDataSize() != size ||
        !change(*m_pWorkingImage))
      return false;
    MarkImageChanged();
  }
  Commit();
  return true;
}

bool DynamicTexture::ExchangePixels(std::unique_ptr<uint8_t[]>& pixels, size_t size) {
  return ChangeTexels(size, [&pixels](TextureImage& image) {
    // A null buffer is refused before the trade, which would otherwise leave the image without
    // texels. Afterwards the caller's pointer owns the old ones.
    if (!pixels) return false;
    pixels = image.ExchangeData(std::move(pixels));
    return true;
  });
}

bool DynamicTexture::WritePixels(size_t size, const std::function<bool(uint8_t* texels)>& write) {
  return ChangeTexels(size, [&write](TextureImage& image) { return write && write(image.GetData()); });
}

void DynamicTexture::UpdateRect(const TextureImage* source, int32_t x, int32_t y) {
  if (!m_pWorkingImage || !source) return;
  std::lock_guard<std::mutex> lock(GetLock());
  m_pWorkingImage->LoadSubImageEx(x, y, source->GetWidth(), source->GetHeight(), source);
  // No commit here, so several pastes before the next Update share one.
  m_bChanged.store(true);
}

void DynamicTexture::Commit() { m_bChanged.store(false); }

void DynamicTexture::Update() {
  if (m_bChanged.load() && !m_bNotifyQueued.load()) Commit();
  BaseTexture::Update();
}

void DynamicTexture::OnDeviceReset() {
  if (m_pListener) m_pListener->OnTextureReset(this);
}

}  // namespace Corvane
