// The objects a device makes: surfaces, volumes, textures, buffers, vertex
// declarations, shaders and the swap chain. Their data lives in the device's
// back end (GL names below, or CPU memory for the null device).
#pragma once
#include <string>
#include <vector>

#include "platform/d3d9/D3D9.h"
#include "platform/d3d9/Formats.h"

namespace Platform::D3D9 {

class Device;
class TextureCore;

// Reference counts of every object: the public count (AddRef/Release) and the
// device's own references while the object is bound. An object lives while
// either is above zero; objects the device owns (swap chain, back buffer, auto
// depth surface) are deleted only by the device.
class ResourceBase {
public:
    ResourceBase(Device* device, D3DPOOL pool, bool deviceOwned);
    virtual ~ResourceBase();
    ResourceBase(const ResourceBase&) = delete;
    ResourceBase& operator=(const ResourceBase&) = delete;

    ULONG AddRefPublic() { return ++m_uRef; }
    ULONG ReleasePublic();
    void BindRef() { ++m_uBind; }
    void BindRelease();
    // A short description for messages ("texture 256x256 A8R8G8B8").
    virtual std::string Describe() const = 0;

    Device* m_pDevice;
    D3DPOOL m_ePool;
    ULONG m_uRef = 1;
    ULONG m_uBind = 0;
    uint64_t m_uSerial;
    bool m_bDeviceOwned;
};

#define CV_D3D9_REFCOUNT_METHODS                                  \
    ULONG AddRef() override { return AddRefPublic(); }            \
    ULONG Release() override { return ReleasePublic(); }          \
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;

// One image of a resource: a texture level (or cube face of a level), a volume
// level, or a stand-alone surface. m_vData is the CPU copy of the null device
// and the lock staging area of the GL one.
struct Subresource {
    const FormatInfo* pFormat = nullptr;
    UINT uWidth = 0, uHeight = 0, uDepth = 1;
    UINT uLevel = 0, uFace = 0;
    UINT uRowPitch = 0, uRows = 0, uSlicePitch = 0;
    std::vector<uint8_t> vData;
    bool bLocked = false;
    bool bWritten = false;  // the back end holds contents written through a lock or a copy
    DWORD uLockFlags = 0;
    D3DBOX lockBox{};
    // Pending asynchronous read-back into a system-memory surface (GL).
    uint32_t uReadBuffer = 0;
    void* pReadFence = nullptr;

    void Init(const FormatInfo* format, UINT width, UINT height, UINT depth);
    size_t TotalBytes() const { return size_t(uSlicePitch) * uDepth; }
};

enum class SurfaceKind { TextureLevel, RenderTarget, DepthStencil, OffscreenPlain, BackBuffer };

class SurfaceImpl final : public IDirect3DSurface9, public ResourceBase {
public:
    SurfaceImpl(Device* device, SurfaceKind kind, const D3DSURFACE_DESC& desc, ResourceBase* container,
                TextureCore* texture, UINT level, UINT face, bool deviceOwned);
    ~SurfaceImpl() override;

    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
    HRESULT GetDesc(D3DSURFACE_DESC* pDesc) override;
    HRESULT LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
    HRESULT UnlockRect() override;
    std::string Describe() const override;

    // The object whose counts this surface shares (its texture or swap chain, else itself).
    ResourceBase* Owner() { return m_pContainer ? m_pContainer : this; }
    bool IsRenderTarget() const { return (m_desc.Usage & D3DUSAGE_RENDERTARGET) != 0; }
    bool IsDepthStencil() const { return (m_desc.Usage & D3DUSAGE_DEPTHSTENCIL) != 0; }

    SurfaceKind m_eKind;
    D3DSURFACE_DESC m_desc;
    ResourceBase* m_pContainer;
    TextureCore* m_pTexture;  // texture levels only
    Subresource m_sub;
    uint32_t m_uGLRenderbuffer = 0;  // stand-alone render targets, depth surfaces, multisampled back buffers
    uint32_t m_uGLTexture = 0;       // back buffers: a texture in the window's byte order
    bool m_bGLPaddingWritten = false;  // its stored alpha, padding, may differ from 1
};

class VolumeImpl final : public IDirect3DVolume9 {
public:
    VolumeImpl(ResourceBase* container, TextureCore* texture, const D3DVOLUME_DESC& desc, UINT level);
    ULONG AddRef() override { return m_pContainer->AddRefPublic(); }
    ULONG Release() override { return m_pContainer->ReleasePublic(); }
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    HRESULT GetDesc(D3DVOLUME_DESC* pDesc) override;
    HRESULT LockBox(D3DLOCKED_BOX* pLockedVolume, const D3DBOX* pBox, DWORD Flags) override;
    HRESULT UnlockBox() override;

    ResourceBase* m_pContainer;
    TextureCore* m_pTexture;
    D3DVOLUME_DESC m_desc;
    Subresource m_sub;
};

// What the three texture kinds share.
class TextureCore {
public:
    D3DRESOURCETYPE eType = D3DRTYPE_TEXTURE;
    const FormatInfo* pFormat = nullptr;
    DWORD uUsage = 0;
    D3DPOOL ePool = D3DPOOL_MANAGED;
    UINT uWidth = 0, uHeight = 0, uDepth = 1, uLevels = 1;
    UINT uFaces = 1;
    std::vector<SurfaceImpl*> vSurfaces;  // level-major: index level * faces + face
    std::vector<VolumeImpl*> vVolumes;
    ResourceBase* pResource = nullptr;
    uint32_t uGLName = 0;
    uint32_t uGLTarget = 0;
    bool bGLDecoded = false;  // block-compressed levels stored as 8-bit RGBA (GL)
    bool bGLOpaque = false;   // stored without alpha: every texel's alpha is 1 (GL)
    bool bGLWindowOrder = false;  // opaque, in the window's byte order: its stored alpha is padding (GL)

    Subresource* GetSubresource(UINT level, UINT face);
};

class TextureImpl final : public IDirect3DTexture9, public ResourceBase {
public:
    TextureImpl(Device* device, D3DPOOL pool);
    ~TextureImpl() override;
    CV_D3D9_REFCOUNT_METHODS
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
    DWORD GetLevelCount() override { return m_core.uLevels; }
    HRESULT GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;
    HRESULT GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) override;
    HRESULT LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
    HRESULT UnlockRect(UINT Level) override;
    std::string Describe() const override;

    TextureCore m_core;
};

class CubeTextureImpl final : public IDirect3DCubeTexture9, public ResourceBase {
public:
    CubeTextureImpl(Device* device, D3DPOOL pool);
    ~CubeTextureImpl() override;
    CV_D3D9_REFCOUNT_METHODS
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_CUBETEXTURE; }
    DWORD GetLevelCount() override { return m_core.uLevels; }
    HRESULT GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;
    HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES FaceType, UINT Level, IDirect3DSurface9** ppCubeMapSurface) override;
    HRESULT LockRect(D3DCUBEMAP_FACES FaceType, UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect,
                     DWORD Flags) override;
    HRESULT UnlockRect(D3DCUBEMAP_FACES FaceType, UINT Level) override;
    std::string Describe() const override;

    TextureCore m_core;
};

class VolumeTextureImpl final : public IDirect3DVolumeTexture9, public ResourceBase {
public:
    VolumeTextureImpl(Device* device, D3DPOOL pool);
    ~VolumeTextureImpl() override;
    CV_D3D9_REFCOUNT_METHODS
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_VOLUMETEXTURE; }
    DWORD GetLevelCount() override { return m_core.uLevels; }
    HRESULT GetLevelDesc(UINT Level, D3DVOLUME_DESC* pDesc) override;
    HRESULT GetVolumeLevel(UINT Level, IDirect3DVolume9** ppVolumeLevel) override;
    HRESULT LockBox(UINT Level, D3DLOCKED_BOX* pLockedVolume, const D3DBOX* pBox, DWORD Flags) override;
    HRESULT UnlockBox(UINT Level) override;
    std::string Describe() const override;

    TextureCore m_core;
};

// The texture core behind a base-texture interface of this layer.
TextureCore* GetTextureCore(IDirect3DBaseTexture9* texture);

// Vertex and index buffers.
class BufferCore {
public:
    bool bIndex = false;
    D3DFORMAT eFormat = D3DFMT_VERTEXDATA;
    UINT uLength = 0;
    DWORD uUsage = 0;
    DWORD uFVF = 0;
    D3DPOOL ePool = D3DPOOL_MANAGED;
    std::vector<uint8_t> vData;  // CPU copy (null device) or lock staging (GL)
    bool bLocked = false;
    bool bWritten = false;
    UINT uLockOffset = 0, uLockSize = 0;
    DWORD uLockFlags = 0;
    void* pMapped = nullptr;  // GL mapping of a dynamic buffer
    uint32_t uGLName = 0;
    // GL: storages a discard gave up, with the frame whose draws may still
    // read them; a later discard takes one back once that frame is done.
    struct SpareStorage {
        uint32_t uGLName;
        uint64_t uFrame;
    };
    std::vector<SpareStorage> vSpareStorages;
    ResourceBase* pResource = nullptr;

    HRESULT Lock(Device* device, UINT offset, UINT size, void** ppData, DWORD flags);
    HRESULT Unlock(Device* device);
};

class VertexBufferImpl final : public IDirect3DVertexBuffer9, public ResourceBase {
public:
    VertexBufferImpl(Device* device, D3DPOOL pool);
    ~VertexBufferImpl() override;
    CV_D3D9_REFCOUNT_METHODS
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
    HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) override;
    HRESULT Unlock() override;
    HRESULT GetDesc(D3DVERTEXBUFFER_DESC* pDesc) override;
    std::string Describe() const override;

    BufferCore m_core;
};

class IndexBufferImpl final : public IDirect3DIndexBuffer9, public ResourceBase {
public:
    IndexBufferImpl(Device* device, D3DPOOL pool);
    ~IndexBufferImpl() override;
    CV_D3D9_REFCOUNT_METHODS
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_INDEXBUFFER; }
    HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) override;
    HRESULT Unlock() override;
    HRESULT GetDesc(D3DINDEXBUFFER_DESC* pDesc) override;
    std::string Describe() const override;

    BufferCore m_core;
};

// One vertex attribute of a declaration, at its fixed location.
struct VertexAttribute {
    uint32_t uLocation;
    uint32_t uStream;
    uint32_t uOffset;
    uint8_t uType;  // D3DDECLTYPE
};

class VertexDeclImpl final : public IDirect3DVertexDeclaration9, public ResourceBase {
public:
    VertexDeclImpl(Device* device, bool deviceOwned);
    ~VertexDeclImpl() override;
    ULONG AddRef() override { return AddRefPublic(); }
    ULONG Release() override { return ReleasePublic(); }
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    HRESULT GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) override;
    std::string Describe() const override;

    std::vector<D3DVERTEXELEMENT9> m_vElements;  // D3DDECL_END included
    std::vector<VertexAttribute> m_vAttributes;
    uint32_t m_uStreamMask = 0;
    uint32_t m_uLocationMask = 0;
    UINT m_auStreamEnd[16] = {};  // by stream: the end of its last element, in bytes
    DWORD m_uFVF = 0;  // the FVF code of a declaration SetFVF made
    // GL: the vertex array and what is bound in it.
    uint32_t m_uGLVertexArray = 0;
    // Buffers by serial: a deleted buffer's GL name may come back for another one.
    struct StreamBinding {
        uint64_t uBuffer = 0;
        uint32_t uName = 0;  // the buffer's storage: a discard may change it
        uint32_t uOffset = 0;
        uint32_t uStride = 0;
        uint32_t uDivisor = 0;
    };
    StreamBinding m_aBound[16];
    uint64_t m_uBoundIndexBuffer = 0;
    uint32_t m_uBoundIndexName = 0;
};

enum class ShaderStage { Vertex = 0, Pixel = 1 };

// A created shader: its byte code and what the translation reported.
class ShaderCore {
public:
    ShaderStage eStage = ShaderStage::Vertex;
    std::vector<uint32_t> vCode;
    std::string sGLSL;
    uint32_t uShadowUnitMask = 0;   // texture units sampled with depth comparison
    uint32_t uSamplerUnitMask = 0;  // texture units the shader samples
    uint32_t uAttributeMask = 0;    // vertex input locations (vertex shaders)
    uint32_t uFloatRegistersUsed = 0;
    uint32_t uGLShader = 0;
    ResourceBase* pResource = nullptr;
};

class VertexShaderImpl final : public IDirect3DVertexShader9, public ResourceBase {
public:
    VertexShaderImpl(Device* device);
    ~VertexShaderImpl() override;
    ULONG AddRef() override { return AddRefPublic(); }
    ULONG Release() override { return ReleasePublic(); }
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    HRESULT GetFunction(void* pData, UINT* pSizeOfData) override;
    std::string Describe() const override { return "vertex shader"; }

    ShaderCore m_core;
};

class PixelShaderImpl final : public IDirect3DPixelShader9, public ResourceBase {
public:
    PixelShaderImpl(Device* device);
    ~PixelShaderImpl() override;
    ULONG AddRef() override { return AddRefPublic(); }
    ULONG Release() override { return ReleasePublic(); }
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    HRESULT GetFunction(void* pData, UINT* pSizeOfData) override;
    std::string Describe() const override { return "pixel shader"; }

    ShaderCore m_core;
};

class SwapChainImpl final : public IDirect3DSwapChain9, public ResourceBase {
public:
    SwapChainImpl(Device* device);
    ~SwapChainImpl() override;
    ULONG AddRef() override { return AddRefPublic(); }
    ULONG Release() override { return ReleasePublic(); }
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    HRESULT Present(const RECT* pSourceRect, const RECT* pDestRect, HANDLE hDestWindowOverride,
                    const void* pDirtyRegion, DWORD dwFlags) override;
    HRESULT GetBackBuffer(UINT iBackBuffer, D3DBACKBUFFER_TYPE Type, IDirect3DSurface9** ppBackBuffer) override;
    HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS* pPresentationParameters) override;
    std::string Describe() const override { return "swap chain"; }

    D3DPRESENT_PARAMETERS m_params{};
    SurfaceImpl* m_pBackBuffer = nullptr;
};

}  // namespace Platform::D3D9
