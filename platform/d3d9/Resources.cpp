/*
 * Implements the Direct3D 9 resource objects: their lifetime, their locks and the answers they
 * give about themselves. A resource lives while its public count or its bind count is above zero,
 * unless the device owns it; surfaces inside a container pass their public references on to that
 * container. Image locks on surfaces, volumes and textures all end in LockImage and UnlockImage,
 * which check the request, work on the CPU bytes in Subresource and ask the back end to transfer
 * them. Vertex and index buffers share BufferCore in the same way. An image or buffer must be
 * unlocked before it can be locked again.
 */
#include "platform/d3d9/Resources.h"

#include <cstdio>
#include <cstring>

#include "platform/d3d9/Device.h"

namespace Platform::D3D9 {

// ---- reference counts ----

ResourceBase::ResourceBase(Device* device, D3DPOOL pool, bool deviceOwned)
    : m_pDevice(device), m_ePool(pool), m_uSerial(device->NextSerial()), m_bDeviceOwned(deviceOwned) {
    // The internal reference keeps m_pDevice valid until the destructor has run. A device-owned
    // resource takes none, as it would otherwise hold on to its own owner, and it is not tracked
    // either.
    if (!m_bDeviceOwned) {
        m_pDevice->AddInternalRef();
        m_pDevice->TrackResource(this);
    }
}

// Runs after the derived destructors, which still reach the back end through m_pDevice. The
// resource is untracked first because giving up the internal reference may end the device's life,
// so the device must not be touched after that.
ResourceBase::~ResourceBase() {
    if (!m_bDeviceOwned) {
        m_pDevice->UntrackResource(this);
        m_pDevice->ReleaseInternalRef();
    }
}

// Deletes the object only when nothing binds it either. With one public reference and one binding,
// the call returns 0 but the object stays until BindRelease drops the binding. A call at zero
// returns 0 instead of wrapping the unsigned count, and the result is held in a local because the
// members may be gone after the delete.
ULONG ResourceBase::ReleasePublic() {
    if (m_uRef == 0) return 0;
    ULONG count = --m_uRef;
    if (count == 0 && m_uBind == 0 && !m_bDeviceOwned) delete this;
    return count;
}

// Mirror of ReleasePublic: the last unbinding deletes the object only if the application has
// already given up its references. A surplus call is ignored.
void ResourceBase::BindRelease() {
    if (m_uBind == 0) return;
    if (--m_uBind == 0 && m_uRef == 0 && !m_bDeviceOwned) delete this;
}

// The device handed out carries a new public reference, which the caller has to release.
static HRESULT GetDeviceOf(Device* device, IDirect3DDevice9** ppDevice) {
    if (!ppDevice) return D3DERR_INVALIDCALL;
    device->AddRef();
    *ppDevice = device;
    return D3D_OK;
}

// The format must not be null, since it is dereferenced here. For compressed formats the pitch has
// to describe a row of 4x4 blocks, because LockImage divides Top by 4 before multiplying by it.
void Subresource::Init(const FormatInfo* format, UINT width, UINT height, UINT depth) {
    pFormat = format;
    uWidth = width;
    uHeight = height;
    uDepth = depth;
    uRowPitch = RowPitch(*format, width);
    uRows = RowCount(*format, height);
    uSlicePitch = uRowPitch * uRows;
}

// ---- locks of images ----

namespace {

// Gathers what a lock depends on, so surfaces and volumes can share one implementation. It is
// rebuilt for each call; whatever must last from lock to unlock is kept in the referenced
// Subresource.
struct ImageLock {
    Device* device;
    D3D9Call call;
    TextureCore* texture;  // null for stand-alone surfaces
    SurfaceImpl* surface;  // null for volumes
    Subresource& sub;
    DWORD usage;
    D3DPOOL pool;
    bool targetKind;  // render targets, depth surfaces, back buffers
};

// True when vData is the only copy these lock functions deal with, so nothing is read from or
// written to the back end. Stand-alone surfaces count as such whatever their pool, as there is no
// texture to transfer to.
bool CpuOnly(const ImageLock& lock) {
    return lock.pool == D3DPOOL_SYSTEMMEM || lock.pool == D3DPOOL_SCRATCH || !lock.texture;
}

// Checks the request, brings the CPU bytes up to date and returns a pointer to the first byte of
// the box. The lock state is written only after the last possible failure, so a refused lock needs
// no unlock and leaves *bits null.
HRESULT LockImage(const ImageLock& lock, const D3DBOX* box, DWORD flags, void** bits, INT* rowPitch,
                  INT* slicePitch) {
    Device* device = lock.device;
    Subresource& sub = lock.sub;
    *bits = nullptr;
    constexpr DWORD ALLOWED = D3DLOCK_READONLY | D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK | D3DLOCK_DONOTWAIT | 0x8000;
    if (sub.bLocked) return device->Invalid(lock.call, "already locked");
    if (lock.targetKind || (lock.usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)))
        return device->Invalid(lock.call, "render targets and depth surfaces cannot be locked");
    if (lock.pool == D3DPOOL_DEFAULT && !(lock.usage & D3DUSAGE_DYNAMIC))
        return device->Invalid(lock.call, "default-pool textures can be locked only when dynamic");
    if (flags & ~ALLOWED) return device->Invalid(lock.call, "lock flags 0x%X are not valid for images", flags);
    if ((flags & D3DLOCK_DISCARD) && !(lock.usage & D3DUSAGE_DYNAMIC))
        return device->Invalid(lock.call, "D3DLOCK_DISCARD needs a dynamic texture");
    if ((flags & D3DLOCK_DISCARD) && (flags & D3DLOCK_READONLY))
        return device->Invalid(lock.call, "D3DLOCK_DISCARD with D3DLOCK_READONLY");
    D3DBOX b = box ? *box : D3DBOX{0, 0, sub.uWidth, sub.uHeight, 0, sub.uDepth};
    // Refuses empty and inverted boxes as well as those that reach outside. Each start lies below
    // its end and each end is held to the image size, so all six values are in range from here on.
    if (b.Left >= b.Right || b.Top >= b.Bottom || b.Front >= b.Back || b.Right > sub.uWidth ||
        b.Bottom > sub.uHeight || b.Back > sub.uDepth)
        return device->Invalid(lock.call, "box (%u,%u,%u)-(%u,%u,%u) outside the %ux%ux%u image", b.Left, b.Top,
                               b.Front, b.Right, b.Bottom, b.Back, sub.uWidth, sub.uHeight, sub.uDepth);
    const FormatInfo& format = *sub.pFormat;
    // Starts must lie on a block border, while an end may also be the image edge, where the last
    // block is only partly used. In a level 10 wide, 8 to 10 is accepted and 8 to 9 is refused; a
    // whole 2x2 level passes too.
    if (format.compressed && (b.Left % 4 || b.Top % 4 || (b.Right % 4 && b.Right != sub.uWidth) ||
                              (b.Bottom % 4 && b.Bottom != sub.uHeight)))
        return device->Invalid(lock.call, "rectangle not aligned to the 4x4 blocks of %s", format.name);

    Backend& backend = device->GetBackendImpl();
    // A pending read-back has to be finished before the bytes are handed out. With
    // D3DLOCK_DONOTWAIT the back end is told not to wait, and a failure leaves the image unlocked
    // so the caller can try again.
    if (sub.uReadBuffer || sub.pReadFence) {
        HRESULT hr = backend.FinishReadback(sub, !(flags & D3DLOCK_DONOTWAIT));
        if (FAILED(hr)) return device->Failed(lock.call, hr);
    }
    // Storage is created on demand, since UnlockImage may have freed it. New storage starts as
    // zeros.
    if (sub.vData.size() != sub.TotalBytes()) sub.vData.assign(sub.TotalBytes(), 0);
    // Fetches the current contents when the back end holds the only valid copy; without this the
    // caller would see zeros in a freed and reallocated level. A level that was never written has
    // nothing to fetch, and D3DLOCK_DISCARD gives up the old contents.
    if (!CpuOnly(lock) && !backend.KeepsCpuCopy(lock.texture) && sub.bWritten && !(flags & D3DLOCK_DISCARD))
        backend.ReadSubresource(lock.texture, lock.surface, sub);

    UINT block = format.compressed ? 4 : 1;
    // Works in blocks for compressed formats. With 8-byte blocks and a row pitch of 32, Left 8 and
    // Top 4 give 4 / 4 * 32 + 8 / 4 * 8 = 48. The casts make the products size_t, so they do not
    // wrap at 32 bits on a 64-bit build.
    size_t offset = size_t(b.Front) * sub.uSlicePitch + size_t(b.Top / block) * sub.uRowPitch +
                    size_t(b.Left / block) * format.blockBytes;
    // UnlockImage depends on these flags to tell whether the bytes may have changed. While bLocked
    // is set, LockImage refuses another lock, so vData is not resized under the caller's pointer
    // by a second lock.
    sub.bLocked = true;
    sub.uLockFlags = flags;
    sub.lockBox = b;
    *bits = sub.vData.data() + offset;
    *rowPitch = INT(sub.uRowPitch);
    // Surfaces pass null here, as D3DLOCKED_RECT has no slice pitch.
    if (slicePitch) *slicePitch = INT(sub.uSlicePitch);
    return D3D_OK;
}

// Ends the lock and sends the bytes to the back end unless the lock was read-only. The pointer
// given out by LockImage must not be used afterwards, because the storage behind it may be freed
// here.
HRESULT UnlockImage(const ImageLock& lock) {
    Subresource& sub = lock.sub;
    if (!sub.bLocked) return lock.device->Invalid(lock.call, "not locked");
    sub.bLocked = false;
    Backend& backend = lock.device->GetBackendImpl();
    if (!(sub.uLockFlags & D3DLOCK_READONLY)) {
        if (!CpuOnly(lock)) backend.WriteSubresource(lock.texture, sub);
        // Set for CPU-only images too. For the others it makes a later LockImage read the contents
        // back when the CPU copy is not kept.
        sub.bWritten = true;
    }
    // Must follow the upload, which takes its bytes from vData. Dynamic textures keep their
    // storage for the next lock. For the rest, clear alone would leave the capacity allocated, so
    // shrink_to_fit asks for the memory to be given back.
    if (!CpuOnly(lock) && !backend.KeepsCpuCopy(lock.texture) && !(lock.usage & D3DUSAGE_DYNAMIC)) {
        sub.vData.clear();
        sub.vData.shrink_to_fit();
    }
    return D3D_OK;
}

bool IsTargetKind(SurfaceKind kind) {
    return kind == SurfaceKind::RenderTarget || kind == SurfaceKind::DepthStencil || kind == SurfaceKind::BackBuffer;
}

}  // namespace

// ---- surfaces and volumes ----

SurfaceImpl::SurfaceImpl(Device* device, SurfaceKind kind, const D3DSURFACE_DESC& desc, ResourceBase* container,
                         TextureCore* texture, UINT level, UINT face, bool deviceOwned)
    : ResourceBase(device, desc.Pool, deviceOwned),
      m_eKind(kind),
      m_desc(desc),
      m_pContainer(container),
      m_pTexture(texture) {
    // The format in desc has to be one that FindFormat knows, because Init dereferences the
    // result. A surface is treated as an image of depth 1, which lets it share the box checks with
    // volumes.
    m_sub.Init(FindFormat(desc.Format), desc.Width, desc.Height, 1);
    m_sub.uLevel = level;
    m_sub.uFace = face;
}

// The back-end storage of a texture level belongs to the texture and is released by
// DestroyTextureCore, so only a surface without a texture asks for its own destruction.
SurfaceImpl::~SurfaceImpl() {
    if (!m_pTexture) m_pDevice->GetBackendImpl().DestroySurface(*this);
}

// A surface inside a container has no public count of its own: holding a level keeps the whole
// texture alive, and the returned number is the container's count. Releasing the last one can
// therefore delete the texture together with this surface.
ULONG SurfaceImpl::AddRef() { return m_pContainer ? m_pContainer->AddRefPublic() : AddRefPublic(); }
ULONG SurfaceImpl::Release() { return m_pContainer ? m_pContainer->ReleasePublic() : ReleasePublic(); }
HRESULT SurfaceImpl::GetDevice(IDirect3DDevice9** ppDevice) { return GetDeviceOf(m_pDevice, ppDevice); }

HRESULT SurfaceImpl::GetDesc(D3DSURFACE_DESC* pDesc) {
    if (!pDesc) return D3DERR_INVALIDCALL;
    *pDesc = m_desc;
    return D3D_OK;
}

HRESULT SurfaceImpl::LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) {
    m_pDevice->CountCall(D3D9Call::LockRect);
    if (!pLockedRect) return m_pDevice->Invalid(D3D9Call::LockRect, "null pointer");
    pLockedRect->pBits = nullptr;
    pLockedRect->Pitch = 0;
    D3DBOX box;
    if (pRect) {
        // Negative values must be caught before the casts, since -1 would turn into 4294967295.
        // The upper limits are left to LockImage, which knows the image size.
        if (pRect->left < 0 || pRect->top < 0 || pRect->left >= pRect->right || pRect->top >= pRect->bottom)
            return m_pDevice->Invalid(D3D9Call::LockRect, "invalid rectangle");
        box = D3DBOX{UINT(pRect->left), UINT(pRect->top), UINT(pRect->right), UINT(pRect->bottom), 0, 1};
    }
    ImageLock lock{m_pDevice, D3D9Call::LockRect, m_pTexture, this, m_sub, m_desc.Usage, m_desc.Pool,
                   IsTargetKind(m_eKind)};
    return LockImage(lock, pRect ? &box : nullptr, Flags, &pLockedRect->pBits, &pLockedRect->Pitch, nullptr);
}

HRESULT SurfaceImpl::UnlockRect() {
    m_pDevice->CountCall(D3D9Call::UnlockRect);
    ImageLock lock{m_pDevice, D3D9Call::UnlockRect, m_pTexture, this, m_sub, m_desc.Usage, m_desc.Pool,
                   IsTargetKind(m_eKind)};
    return UnlockImage(lock);
}

std::string SurfaceImpl::Describe() const {
    // Indexed by the numeric value of SurfaceKind, so the order and number of the strings must
    // follow that enumeration.
    static const char* const kKinds[] = {"texture level", "render target", "depth-stencil surface",
                                         "offscreen plain surface", "back buffer"};
    char text[128];
    snprintf(text, sizeof(text), "%s %ux%u %s", kKinds[int(m_eKind)], m_desc.Width, m_desc.Height,
             FormatName(m_desc.Format));
    return text;
}

VolumeImpl::VolumeImpl(ResourceBase* container, TextureCore* texture, const D3DVOLUME_DESC& desc, UINT level)
    : m_pContainer(container), m_pTexture(texture), m_desc(desc) {
    m_sub.Init(FindFormat(desc.Format), desc.Width, desc.Height, desc.Depth);
    m_sub.uLevel = level;
}

// A volume stores no device pointer and borrows its container's, so it must not outlive the
// container.
HRESULT VolumeImpl::GetDevice(IDirect3DDevice9** ppDevice) { return GetDeviceOf(m_pContainer->m_pDevice, ppDevice); }

HRESULT VolumeImpl::GetDesc(D3DVOLUME_DESC* pDesc) {
    if (!pDesc) return D3DERR_INVALIDCALL;
    *pDesc = m_desc;
    return D3D_OK;
}

HRESULT VolumeImpl::LockBox(D3DLOCKED_BOX* pLockedVolume, const D3DBOX* pBox, DWORD Flags) {
    Device* device = m_pContainer->m_pDevice;
    device->CountCall(D3D9Call::LockBox);
    if (!pLockedVolume) return device->Invalid(D3D9Call::LockBox, "null pointer");
    // Volumes are never of a target kind, but LockImage still refuses them if their usage has the
    // render target or depth-stencil flag.
    ImageLock lock{device, D3D9Call::LockBox, m_pTexture, nullptr, m_sub, m_desc.Usage, m_desc.Pool, false};
    return LockImage(lock, pBox, Flags, &pLockedVolume->pBits, &pLockedVolume->RowPitch, &pLockedVolume->SlicePitch);
}

HRESULT VolumeImpl::UnlockBox() {
    Device* device = m_pContainer->m_pDevice;
    device->CountCall(D3D9Call::UnlockBox);
    ImageLock lock{device, D3D9Call::UnlockBox, m_pTexture, nullptr, m_sub, m_desc.Usage, m_desc.Pool, false};
    return UnlockImage(lock);
}

// ---- textures ----

Subresource* TextureCore::GetSubresource(UINT level, UINT face) {
    // Surfaces are stored level by level with the faces of a level side by side: in a cube texture
    // with six faces, level 2 face 3 is entry 2 * 6 + 3 = 15. Volume textures have one entry per
    // level. Out-of-range requests give null.
    if (level >= uLevels || face >= uFaces) return nullptr;
    if (eType == D3DRTYPE_VOLUMETEXTURE) return &vVolumes[level]->m_sub;
    return &vSurfaces[level * uFaces + face]->m_sub;
}

// Called from the texture destructors, while the base class still holds the device. The back end
// is called first, when the level objects still exist. The core owns those through raw pointers,
// and deleting them here bypasses the reference counts, which is right because their references
// were counted on the texture itself.
static void DestroyTextureCore(Device* device, TextureCore& core) {
    if (core.ePool != D3DPOOL_SYSTEMMEM) device->GetBackendImpl().DestroyTexture(core);
    for (SurfaceImpl* surface : core.vSurfaces) delete surface;
    for (VolumeImpl* volume : core.vVolumes) delete volume;
    core.vSurfaces.clear();
    core.vVolumes.clear();
}

static std::string DescribeTexture(const char* kind, const TextureCore& core) {
    char text[128];
    snprintf(text, sizeof(text), "%s %ux%ux%u %s", kind, core.uWidth, core.uHeight, core.uDepth,
             core.pFormat ? core.pFormat->name : "?");
    return text;
}

// Shared by 2D and cube textures. On success the caller owns one reference, which AddRef places on
// the surface's container; on a bad level or face *pp stays null.
static HRESULT GetLevelSurface(Device* device, D3D9Call call, TextureCore& core, UINT level, UINT face,
                               IDirect3DSurface9** pp) {
    device->CountCall(call);
    if (!pp) return device->Invalid(call, "null pointer");
    *pp = nullptr;
    if (level >= core.uLevels || face >= core.uFaces)
        return device->Invalid(call, "level %u face %u of a %u-level texture", level, face, core.uLevels);
    SurfaceImpl* surface = core.vSurfaces[level * core.uFaces + face];
    surface->AddRef();
    *pp = surface;
    return D3D_OK;
}

// Finds a level for a call that is forwarded to the surface and takes no reference. The call is
// counted here only when the lookup fails, because SurfaceImpl::LockRect and UnlockRect count it
// themselves and a valid call would otherwise count twice.
static SurfaceImpl* LevelSurface(Device* device, D3D9Call call, TextureCore& core, UINT level, UINT face) {
    if (level >= core.uLevels || face >= core.uFaces) {
        device->CountCall(call);
        device->Invalid(call, "level %u face %u of a %u-level texture", level, face, core.uLevels);
        return nullptr;
    }
    return core.vSurfaces[level * core.uFaces + face];
}

TextureImpl::TextureImpl(Device* device, D3DPOOL pool) : ResourceBase(device, pool, false) {}
TextureImpl::~TextureImpl() { DestroyTextureCore(m_pDevice, m_core); }
HRESULT TextureImpl::GetDevice(IDirect3DDevice9** ppDevice) { return GetDeviceOf(m_pDevice, ppDevice); }
std::string TextureImpl::Describe() const { return DescribeTexture("texture", m_core); }

// A 2D texture has one surface per level, so the level is the index. Bad arguments return an error
// without a report through the device.
HRESULT TextureImpl::GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) {
    if (!pDesc || Level >= m_core.uLevels) return D3DERR_INVALIDCALL;
    *pDesc = m_core.vSurfaces[Level]->m_desc;
    return D3D_OK;
}

HRESULT TextureImpl::GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) {
    return GetLevelSurface(m_pDevice, D3D9Call::GetSurfaceLevel, m_core, Level, 0, ppSurfaceLevel);
}

HRESULT TextureImpl::LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) {
    SurfaceImpl* surface = LevelSurface(m_pDevice, D3D9Call::LockRect, m_core, Level, 0);
    return surface ? surface->LockRect(pLockedRect, pRect, Flags) : D3DERR_INVALIDCALL;
}

HRESULT TextureImpl::UnlockRect(UINT Level) {
    SurfaceImpl* surface = LevelSurface(m_pDevice, D3D9Call::UnlockRect, m_core, Level, 0);
    return surface ? surface->UnlockRect() : D3DERR_INVALIDCALL;
}

CubeTextureImpl::CubeTextureImpl(Device* device, D3DPOOL pool) : ResourceBase(device, pool, false) {}
CubeTextureImpl::~CubeTextureImpl() { DestroyTextureCore(m_pDevice, m_core); }
HRESULT CubeTextureImpl::GetDevice(IDirect3DDevice9** ppDevice) { return GetDeviceOf(m_pDevice, ppDevice); }
std::string CubeTextureImpl::Describe() const { return DescribeTexture("cube texture", m_core); }

// Describes the level by its first face: level 1 reads entry 6, the start of the second group of
// six.
HRESULT CubeTextureImpl::GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) {
    if (!pDesc || Level >= m_core.uLevels) return D3DERR_INVALIDCALL;
    *pDesc = m_core.vSurfaces[Level * 6]->m_desc;
    return D3D_OK;
}

// The enumeration's values 0 to 5 serve directly as face indices; anything beyond the texture's
// face count is refused in GetLevelSurface.
HRESULT CubeTextureImpl::GetCubeMapSurface(D3DCUBEMAP_FACES FaceType, UINT Level,
                                           IDirect3DSurface9** ppCubeMapSurface) {
    return GetLevelSurface(m_pDevice, D3D9Call::GetCubeMapSurface, m_core, Level, FaceType, ppCubeMapSurface);
}

HRESULT CubeTextureImpl::LockRect(D3DCUBEMAP_FACES FaceType, UINT Level, D3DLOCKED_RECT* pLockedRect,
                                  const RECT* pRect, DWORD Flags) {
    SurfaceImpl* surface = LevelSurface(m_pDevice, D3D9Call::LockRect, m_core, Level, FaceType);
    return surface ? surface->LockRect(pLockedRect, pRect, Flags) : D3DERR_INVALIDCALL;
}

HRESULT CubeTextureImpl::UnlockRect(D3DCUBEMAP_FACES FaceType, UINT Level) {
    SurfaceImpl* surface = LevelSurface(m_pDevice, D3D9Call::UnlockRect, m_core, Level, FaceType);
    return surface ? surface->UnlockRect() : D3DERR_INVALIDCALL;
}

VolumeTextureImpl::VolumeTextureImpl(Device* device, D3DPOOL pool) : ResourceBase(device, pool, false) {}
VolumeTextureImpl::~VolumeTextureImpl() { DestroyTextureCore(m_pDevice, m_core); }
HRESULT VolumeTextureImpl::GetDevice(IDirect3DDevice9** ppDevice) { return GetDeviceOf(m_pDevice, ppDevice); }
std::string VolumeTextureImpl::Describe() const { return DescribeTexture("volume texture", m_core); }

HRESULT VolumeTextureImpl::GetLevelDesc(UINT Level, D3DVOLUME_DESC* pDesc) {
    if (!pDesc || Level >= m_core.uLevels) return D3DERR_INVALIDCALL;
    *pDesc = m_core.vVolumes[Level]->m_desc;
    return D3D_OK;
}

HRESULT VolumeTextureImpl::GetVolumeLevel(UINT Level, IDirect3DVolume9** ppVolumeLevel) {
    m_pDevice->CountCall(D3D9Call::GetVolumeLevel);
    if (!ppVolumeLevel) return m_pDevice->Invalid(D3D9Call::GetVolumeLevel, "null pointer");
    *ppVolumeLevel = nullptr;
    if (Level >= m_core.uLevels)
        return m_pDevice->Invalid(D3D9Call::GetVolumeLevel, "level %u of %u", Level, m_core.uLevels);
    // The reference goes to the texture, which owns the volume and deletes it in its destructor.
    // The caller's pointer stays valid for as long as that reference is held.
    AddRefPublic();
    *ppVolumeLevel = m_core.vVolumes[Level];
    return D3D_OK;
}

HRESULT VolumeTextureImpl::LockBox(UINT Level, D3DLOCKED_BOX* pLockedVolume, const D3DBOX* pBox, DWORD Flags) {
    // A bad level is counted and reported here because it never reaches VolumeImpl::LockBox, which
    // does the counting for valid levels.
    if (Level >= m_core.uLevels) {
        m_pDevice->CountCall(D3D9Call::LockBox);
        return m_pDevice->Invalid(D3D9Call::LockBox, "level %u of %u", Level, m_core.uLevels);
    }
    return m_core.vVolumes[Level]->LockBox(pLockedVolume, pBox, Flags);
}

HRESULT VolumeTextureImpl::UnlockBox(UINT Level) {
    if (Level >= m_core.uLevels) {
        m_pDevice->CountCall(D3D9Call::UnlockBox);
        return m_pDevice->Invalid(D3D9Call::UnlockBox, "level %u of %u", Level, m_core.uLevels);
    }
    return m_core.vVolumes[Level]->UnlockBox();
}

// Gives access to the state shared by the three texture classes. The casts are unchecked and go by
// GetType alone, so the texture must be one of this layer's own objects. Null and other types give
// null.
TextureCore* GetTextureCore(IDirect3DBaseTexture9* texture) {
    if (!texture) return nullptr;
    switch (texture->GetType()) {
    case D3DRTYPE_TEXTURE: return &static_cast<TextureImpl*>(texture)->m_core;
    case D3DRTYPE_CUBETEXTURE: return &static_cast<CubeTextureImpl*>(texture)->m_core;
    case D3DRTYPE_VOLUMETEXTURE: return &static_cast<VolumeTextureImpl*>(texture)->m_core;
    default: return nullptr;
    }
}

// ---- buffers ----

HRESULT BufferCore::Lock(Device* device, UINT offset, UINT size, void** ppData, DWORD flags) {
    // Validates the request, records the range and flags in the core and lets the back end supply
    // the pointer. Apart from a null ppData, every refusal leaves *ppData null.
    constexpr D3D9Call CALL = D3D9Call::LockBuffer;
    device->CountCall(CALL, flags);
    if (!ppData) return device->Invalid(CALL, "null pointer");
    *ppData = nullptr;
    constexpr DWORD ALLOWED =
        D3DLOCK_READONLY | D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE | D3DLOCK_NOSYSLOCK | D3DLOCK_DONOTWAIT;
    if (bLocked) return device->Invalid(CALL, "buffer already locked");
    if (flags & ~ALLOWED) return device->Invalid(CALL, "lock flags 0x%X are not valid for buffers", flags);
    bool dynamic = (uUsage & D3DUSAGE_DYNAMIC) != 0;
    // Both flags are limited to dynamic buffers and exclude each other: one gives up the old
    // contents, the other promises not to touch data still in use. The next checks also keep them
    // apart from read-only locks.
    if ((flags & (D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE)) && !dynamic)
        return device->Invalid(CALL, "D3DLOCK_DISCARD and D3DLOCK_NOOVERWRITE need a dynamic buffer");
    if ((flags & D3DLOCK_DISCARD) && (flags & D3DLOCK_NOOVERWRITE))
        return device->Invalid(CALL, "D3DLOCK_DISCARD with D3DLOCK_NOOVERWRITE");
    if ((flags & D3DLOCK_READONLY) && (flags & (D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE)))
        return device->Invalid(CALL, "D3DLOCK_READONLY with D3DLOCK_DISCARD or D3DLOCK_NOOVERWRITE");
    if ((flags & D3DLOCK_READONLY) && (uUsage & D3DUSAGE_WRITEONLY))
        return device->Invalid(CALL, "read lock of a write-only buffer");
    // Size 0 means the rest of the buffer: offset 40 in a 100-byte buffer locks 60 bytes. An
    // offset equal to the length is refused, as nothing would remain.
    if (size == 0) {
        if (offset >= uLength) return device->Invalid(CALL, "offset %u beyond the %u-byte buffer", offset, uLength);
        size = uLength - offset;
    }
    // Compares by subtraction because a sum could wrap: offset 16 with size 0xFFFFFFF8 would add
    // up to 8 and pass. Testing offset first keeps uLength - offset from going below zero.
    if (offset > uLength || size > uLength - offset)
        return device->Invalid(CALL, "range %u+%u beyond the %u-byte buffer", offset, size, uLength);
    // Has to be filled in before LockBuffer, whose default version adds uLockOffset to the start
    // of the data. bLocked follows only on success, so a failed lock must not be unlocked.
    uLockOffset = offset;
    uLockSize = size;
    uLockFlags = flags;
    HRESULT hr = device->GetBackendImpl().LockBuffer(*this, ppData);
    if (FAILED(hr)) return device->Failed(CALL, hr);
    bLocked = true;
    return D3D_OK;
}

HRESULT BufferCore::Unlock(Device* device) {
    device->CountCall(D3D9Call::UnlockBuffer);
    if (!bLocked) return device->Invalid(D3D9Call::UnlockBuffer, "buffer not locked");
    // The back end is called while bLocked and the recorded range and flags still describe this
    // lock. Only a lock that allowed writing then marks the buffer as written.
    device->GetBackendImpl().UnlockBuffer(*this);
    bLocked = false;
    if (!(uLockFlags & D3DLOCK_READONLY)) bWritten = true;
    return D3D_OK;
}

VertexBufferImpl::VertexBufferImpl(Device* device, D3DPOOL pool) : ResourceBase(device, pool, false) {
    // Lets code that is given only the core find the resource it belongs to. The pointer stays
    // valid because the core is a member of that same object.
    m_core.pResource = this;
}
// The base destructor runs after this body, so the device and its back end can still be reached
// here.
VertexBufferImpl::~VertexBufferImpl() { m_pDevice->GetBackendImpl().DestroyBuffer(m_core); }
HRESULT VertexBufferImpl::GetDevice(IDirect3DDevice9** ppDevice) { return GetDeviceOf(m_pDevice, ppDevice); }
HRESULT VertexBufferImpl::Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) {
    return m_core.Lock(m_pDevice, OffsetToLock, SizeToLock, ppbData, Flags);
}
HRESULT VertexBufferImpl::Unlock() { return m_core.Unlock(m_pDevice); }
HRESULT VertexBufferImpl::GetDesc(D3DVERTEXBUFFER_DESC* pDesc) {
    if (!pDesc) return D3DERR_INVALIDCALL;
    *pDesc = D3DVERTEXBUFFER_DESC{D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, m_core.uUsage, m_core.ePool,
                                  m_core.uLength, m_core.uFVF};
    return D3D_OK;
}
std::string VertexBufferImpl::Describe() const { return "vertex buffer of " + std::to_string(m_core.uLength) + " bytes"; }

IndexBufferImpl::IndexBufferImpl(Device* device, D3DPOOL pool) : ResourceBase(device, pool, false) {
    m_core.pResource = this;
}
IndexBufferImpl::~IndexBufferImpl() { m_pDevice->GetBackendImpl().DestroyBuffer(m_core); }
HRESULT IndexBufferImpl::GetDevice(IDirect3DDevice9** ppDevice) { return GetDeviceOf(m_pDevice, ppDevice); }
HRESULT IndexBufferImpl::Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) {
    return m_core.Lock(m_pDevice, OffsetToLock, SizeToLock, ppbData, Flags);
}
HRESULT IndexBufferImpl::Unlock() { return m_core.Unlock(m_pDevice); }
HRESULT IndexBufferImpl::GetDesc(D3DINDEXBUFFER_DESC* pDesc) {
    if (!pDesc) return D3DERR_INVALIDCALL;
    *pDesc = D3DINDEXBUFFER_DESC{m_core.eFormat, D3DRTYPE_INDEXBUFFER, m_core.uUsage, m_core.ePool, m_core.uLength};
    return D3D_OK;
}
std::string IndexBufferImpl::Describe() const { return "index buffer of " + std::to_string(m_core.uLength) + " bytes"; }

// ---- declarations, shaders, swap chain ----

VertexDeclImpl::VertexDeclImpl(Device* device, bool deviceOwned)
    : ResourceBase(device, D3DPOOL_MANAGED, deviceOwned) {}
VertexDeclImpl::~VertexDeclImpl() { m_pDevice->GetBackendImpl().DestroyVertexDeclaration(*this); }
HRESULT VertexDeclImpl::GetDevice(IDirect3DDevice9** ppDevice) { return GetDeviceOf(m_pDevice, ppDevice); }
// Meant to be called twice: with a null pElement to learn the count, then with an array that has
// room for all elements. *pNumElements is only written, never read as a capacity.
HRESULT VertexDeclImpl::GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) {
    if (!pNumElements) return D3DERR_INVALIDCALL;
    if (pElement) std::memcpy(pElement, m_vElements.data(), m_vElements.size() * sizeof(D3DVERTEXELEMENT9));
    *pNumElements = UINT(m_vElements.size());
    return D3D_OK;
}
std::string VertexDeclImpl::Describe() const { return "vertex declaration"; }

// With null pData only the size in bytes is returned; 50 code words give 200. Otherwise
// *pSizeOfData must hold the capacity on entry, and a buffer that is too small is refused with
// both outputs unchanged.
static HRESULT GetShaderFunction(const ShaderCore& core, void* pData, UINT* pSizeOfData) {
    if (!pSizeOfData) return D3DERR_INVALIDCALL;
    UINT size = UINT(core.vCode.size() * 4);
    if (pData) {
        if (*pSizeOfData < size) return D3DERR_INVALIDCALL;
        std::memcpy(pData, core.vCode.data(), size);
    }
    *pSizeOfData = size;
    return D3D_OK;
}

VertexShaderImpl::VertexShaderImpl(Device* device) : ResourceBase(device, D3DPOOL_MANAGED, false) {
    m_core.pResource = this;
}
VertexShaderImpl::~VertexShaderImpl() { m_pDevice->GetBackendImpl().DestroyShader(m_core); }
HRESULT VertexShaderImpl::GetDevice(IDirect3DDevice9** ppDevice) { return GetDeviceOf(m_pDevice, ppDevice); }
HRESULT VertexShaderImpl::GetFunction(void* pData, UINT* pSizeOfData) {
    return GetShaderFunction(m_core, pData, pSizeOfData);
}

PixelShaderImpl::PixelShaderImpl(Device* device) : ResourceBase(device, D3DPOOL_MANAGED, false) {
    m_core.pResource = this;
}
PixelShaderImpl::~PixelShaderImpl() { m_pDevice->GetBackendImpl().DestroyShader(m_core); }
HRESULT PixelShaderImpl::GetDevice(IDirect3DDevice9** ppDevice) { return GetDeviceOf(m_pDevice, ppDevice); }
HRESULT PixelShaderImpl::GetFunction(void* pData, UINT* pSizeOfData) {
    return GetShaderFunction(m_core, pData, pSizeOfData);
}

// Device-owned: it holds no internal device reference, and a public count of zero does not delete
// it.
SwapChainImpl::SwapChainImpl(Device* device) : ResourceBase(device, D3DPOOL_DEFAULT, true) {}
SwapChainImpl::~SwapChainImpl() = default;
HRESULT SwapChainImpl::GetDevice(IDirect3DDevice9** ppDevice) { return GetDeviceOf(m_pDevice, ppDevice); }

HRESULT SwapChainImpl::Present(const RECT* pSourceRect, const RECT* pDestRect, HANDLE hDestWindowOverride,
                               const void* pDirtyRegion, DWORD dwFlags) {
    m_pDevice->CountCall(D3D9Call::SwapChainPresent);
    // Only a present of the whole image to the chain's own window is supported, so any argument
    // asking for more is refused instead of being ignored.
    if (pSourceRect || pDestRect || hDestWindowOverride || pDirtyRegion)
        return m_pDevice->Invalid(D3D9Call::SwapChainPresent,
                                  "rectangles, window overrides and dirty regions are not supported");
    if (dwFlags & ~D3DPRESENT_DONOTWAIT)
        return m_pDevice->Invalid(D3D9Call::SwapChainPresent, "flags 0x%X are not supported", dwFlags);
    // Passing the call id lets the shared present code tell this entry point from others.
    return m_pDevice->PresentFrame(D3D9Call::SwapChainPresent);
}

HRESULT SwapChainImpl::GetBackBuffer(UINT iBackBuffer, D3DBACKBUFFER_TYPE Type, IDirect3DSurface9** ppBackBuffer) {
    if (!ppBackBuffer) return D3DERR_INVALIDCALL;
    *ppBackBuffer = nullptr;
    // The index is checked against the count the chain was set up with, although each valid index
    // yields the same surface: with a count of 2, indices 0 and 1 both succeed and 2 is refused.
    if (iBackBuffer >= m_params.BackBufferCount || Type != D3DBACKBUFFER_TYPE_MONO || !m_pBackBuffer)
        return m_pDevice->Invalid(D3D9Call::GetBackBuffer, "back buffer %u of type %u does not exist", iBackBuffer,
                                  DWORD(Type));
    // Every back buffer of the chain is the one image presented next.
    m_pBackBuffer->AddRef();
    *ppBackBuffer = m_pBackBuffer;
    return D3D_OK;
}

HRESULT SwapChainImpl::GetPresentParameters(D3DPRESENT_PARAMETERS* pPresentationParameters) {
    if (!pPresentationParameters) return D3DERR_INVALIDCALL;
    *pPresentationParameters = m_params;
    return D3D_OK;
}

// ---- the null back end's defaults ----

HRESULT Backend::LockBuffer(BufferCore& buffer, void** ppData) {
    // Keeps the buffer in plain memory, created as zeros on the first lock and again if the length
    // has changed. Later locks find the size unchanged, so earlier contents survive. The offset
    // was checked by BufferCore::Lock.
    if (buffer.vData.size() != buffer.uLength) buffer.vData.assign(buffer.uLength, 0);
    *ppData = buffer.vData.data() + buffer.uLockOffset;
    return D3D_OK;
}

// Reports success and leaves both surfaces as they are.
HRESULT Backend::StretchRect(SurfaceImpl&, const RECT&, SurfaceImpl&, const RECT&, D3DTEXTUREFILTERTYPE) {
    return D3D_OK;
}

HRESULT Backend::GetRenderTargetData(SurfaceImpl&, SurfaceImpl& dest) {
    // The null device has no pixels: the copy reads as black.
    dest.m_sub.vData.assign(dest.m_sub.TotalBytes(), 0);
    return D3D_OK;
}

}  // namespace Platform::D3D9
