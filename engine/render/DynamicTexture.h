// A texture whose picture is written while the game runs (glyph atlases,
// terrain maps, colour-correction volumes). Users write the working image
// from any thread under the class-wide dynamic-texture lock; the back end
// uploads it on the main thread through the notify queue, and after a device
// reset the listener is told so its owner can write the picture again.
#pragma once
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/render/BaseTexture.h"
#include "engine/render/RendererTask.h"
#include "engine/resources/ResourceLoader.h"

namespace Corvane {

class DynamicTexture;

class IDynamicTextureListener {
 public:
  virtual ~IDynamicTextureListener() = default;
  virtual void OnTextureReset(DynamicTexture* texture) = 0;
};

class DynamicTexture : public BaseTexture, public INotify, public IRendererResource {
  CV_CLASS(DynamicTexture, BaseTexture)
  CV_TYPE_NAME("DynamicTexture")
  CV_MASTER(DynamicTexture)

 public:
  DynamicTexture();
  ~DynamicTexture() override;

  const char* GetClassName() const override { return "DynamicTextureBase"; }
  void RegisterProperties(const char* typeName) override;
  bool onLoad() override;
  bool onDelete() override;
  // Commits a changed working image once no upload is pending.
  void Update() override;

  // Makes the working image fit the description (made on first use; resized
  // with its content scaled when the description changes). Called under the
  // lock: a load on a loader thread reads the working image meanwhile.
  virtual void EnsureImage();
  // Clears the changed flag; the back end also queues the upload.
  virtual void Commit();
  uint32_t GetWidth() const override { return std::max<uint32_t>(m_uWidth, 1); }
  uint32_t GetHeight() const override { return std::max<uint32_t>(m_uHeight, 1); }
  // Replaces the working image's content with a whole image.
  virtual void UpdateImage(const TextureImage* image);
  // Trades the working image's texels with pixels (size bytes, the working
  // image's) instead of copying, and commits as UpdateImage does. False,
  // nothing changed, without a working image or pixels or with another size.
  bool ExchangePixels(std::unique_ptr<uint8_t[]>& pixels, size_t size);
  // Has write fill the working image's texels (size bytes) in place under the
  // lock, made to fit first, and commits as UpdateImage does. False, nothing
  // committed, without a working image of that size or when write returns false.
  bool WritePixels(size_t size, const std::function<bool(uint8_t* texels)>& write);
  // Pastes an image into the working image at (x, y); the next Update commits.
  virtual void UpdateRect(const TextureImage* image, int32_t x, int32_t y);
  virtual void SetListener(IDynamicTextureListener* listener) { m_pListener = listener; }

  // The back end uploads here; nothing in this class.
  void Notify(int32_t param) override { m_bNotifyQueued.store(false); }
  void OnDeviceLost() override {}
  // Tells the listener the picture must be written again.
  void OnDeviceReset() override;
  void OnDeviceResized() override {}
  void OnDeviceDestroyed() override {}

  // Sets the size of the description (0 keeps the working image's).
  void SetDescription(uint32_t width, uint32_t height, uint32_t depth);
  TextureImage* GetWorkingImage() const { return m_pWorkingImage; }
  bool IsNotifyQueued() const { return m_bNotifyQueued.load(); }
  bool IsChanged() const { return m_bChanged.load(); }
  static std::mutex& GetLock();

  void SetFilteringCB(const Variant* value, uint32_t element);
  void SetAddressingCB(const Variant* value, uint32_t element);

 protected:
  // Sets notify queued and queues this texture with the renderer, unless one is queued.
  void QueueUpload();
  // After the working image changed whole, under the lock: the upload is
  // queued when the texture loads or has loaded; the changed flag is set.
  void MarkImageChanged();
  // Under the lock, makes the working image fit and, when its texels are size
  // bytes, has change alter it; commits when change returns true.
  bool ChangeTexels(size_t size, const std::function<bool(TextureImage& image)>& change);

  TextureImage* m_pWorkingImage = nullptr;
  IDynamicTextureListener* m_pListener = nullptr;
  std::atomic<bool> m_bNotifyQueued{false};
  std::atomic<bool> m_bChanged{false};
  int32_t m_iFiltering = 1;
  int32_t m_iAddressing = 0;
};

}  // namespace Corvane
