// Device calls that make objects, copy between surfaces, and the shaders.
#include <algorithm>
#include <cstring>
#include <set>

#include "platform/d3d9/Device.h"
#include "platform/d3d9/Direct3D9.h"
#include "platform/d3d9/Log.h"
#include "platform/d3dx/ShaderCompiler.h"

namespace Platform::D3D9 {

namespace {

bool IsColorTargetKind(const SurfaceImpl& s) { return s.IsRenderTarget(); }

// Gives the bytes one element takes, for the stream end worked out in FillDeclaration. That method
// refuses types above UBYTE4 first, so only the two 4-byte types reach the default.
UINT DeclTypeSize(uint8_t type) {
    switch (type) {
    case D3DDECLTYPE_FLOAT1: return 4;
    case D3DDECLTYPE_FLOAT2: return 8;
    case D3DDECLTYPE_FLOAT3: return 12;
    case D3DDECLTYPE_FLOAT4: return 16;
    default: return 4;  // D3DCOLOR, UBYTE4
    }
}

// Right and bottom are exclusive, as RectInside expects: a 640x480 surface gives {0, 0, 640, 480},
// which passes as inside.
RECT FullRect(const SurfaceImpl& s) { return RECT{0, 0, LONG(s.m_desc.Width), LONG(s.m_desc.Height)}; }

// Refuses empty and mirrored rectangles as well as those over the edge. The signed tests come
// first: once left >= 0 and left < right hold, right is positive and the cast to UINT cannot turn
// a negative value into a huge one.
bool RectInside(const RECT& r, const SurfaceImpl& s) {
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && UINT(r.right) <= s.m_desc.Width &&
           UINT(r.bottom) <= s.m_desc.Height;
}

}  // namespace

// Shared by the three texture calls. All argument checks come before the first write to core; then
// core gets its description, one volume or surface object per level and face, and last its
// back-end storage. On failure the caller still owns the half-built texture and deletes it.
HRESULT Device::CreateTextureCore(D3D9Call call, TextureCore& core, ResourceBase* resource, D3DRESOURCETYPE type,
                                  UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format,
                                  D3DPOOL pool) {
    const FormatInfo* info = FindFormat(format);
    if (!info) return Invalid(call, "unknown format 0x%X", DWORD(format));
    // Each texture type has its own capability bit, so a format may do for 2D textures and still
    // be refused for cubes or volumes.
    uint32_t need = type == D3DRTYPE_CUBETEXTURE ? FMT_CUBE : type == D3DRTYPE_VOLUMETEXTURE ? FMT_VOLUME : FMT_TEXTURE;
    if (!(info->caps & need)) return Invalid(call, "format %s cannot be used for this texture type", info->name);
    if (width == 0 || height == 0 || depth == 0) return Invalid(call, "empty texture");
    // 2D and cube textures pass depth 1, so the depth test matters only for volumes.
    // FillShaderModel3Caps gives width and height the same limit, so one number serves for both.
    DWORD limit = type == D3DRTYPE_VOLUMETEXTURE ? m_caps.MaxVolumeExtent : m_caps.MaxTextureWidth;
    if (width > limit || height > limit || depth > limit)
        return Invalid(call, "size %ux%ux%u above the device limit %u", width, height, depth, limit);
    constexpr DWORD ALLOWED = D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_DYNAMIC;
    if (usage & ~ALLOWED) return Invalid(call, "usage 0x%X is not supported for textures", usage);
    if (pool == D3DPOOL_SCRATCH || pool > D3DPOOL_SCRATCH) return Invalid(call, "pool %u is not supported", pool);
    bool target = (usage & D3DUSAGE_RENDERTARGET) != 0;
    bool depthUsage = (usage & D3DUSAGE_DEPTHSTENCIL) != 0;
    bool dynamic = (usage & D3DUSAGE_DYNAMIC) != 0;
    if (target && depthUsage) return Invalid(call, "RENDERTARGET and DEPTHSTENCIL together");
    if (dynamic && (target || depthUsage)) return Invalid(call, "dynamic render targets are not possible");
    if ((target || depthUsage) && pool != D3DPOOL_DEFAULT)
        return Invalid(call, "render targets and depth textures must be in D3DPOOL_DEFAULT");
    if (dynamic && pool == D3DPOOL_MANAGED) return Invalid(call, "dynamic textures cannot be managed");
    if (target && !(info->caps & FMT_RENDERTARGET)) return Invalid(call, "%s is not a render-target format", info->name);
    // Works both ways: a depth format without D3DUSAGE_DEPTHSTENCIL is refused, and so is a colour
    // format with it.
    if (info->depth != depthUsage)
        return Invalid(call, "depth format %s needs D3DUSAGE_DEPTHSTENCIL and only it", info->name);
    if (depthUsage && type != D3DRTYPE_TEXTURE) return Invalid(call, "depth textures are 2D only");
    // Only the top level is held to whole 4x4 blocks. The levels below may be smaller: an 8x8
    // texture goes on to 4x4, 2x2 and 1x1.
    if (info->compressed && (width % 4 != 0 || height % 4 != 0))
        return Invalid(call, "%s texture %ux%u: the size must be a multiple of 4", info->name, width, height);
    // Depth counts towards the chain length only for volumes. Zero levels asks for the full chain
    // and has to be replaced before the limit test and the loop below use the number.
    UINT full = FullMipCount(width, height, type == D3DRTYPE_VOLUMETEXTURE ? depth : 1);
    if (levels == 0) levels = full;
    if (levels > full) return Invalid(call, "%u levels requested, a %ux%u texture has %u", levels, width, height, full);

    core.eType = type;
    core.pFormat = info;
    core.uUsage = usage;
    core.ePool = pool;
    core.uWidth = width;
    core.uHeight = height;
    core.uDepth = depth;
    core.uLevels = levels;
    core.uFaces = type == D3DRTYPE_CUBETEXTURE ? 6 : 1;
    core.pResource = resource;
    // Objects are stored level by level with the faces of a level side by side, so face 3 of level
    // 2 of a cube lands at index 2 * 6 + 3 = 15 of vSurfaces.
    for (UINT level = 0; level < levels; ++level) {
        // Each side halves per level but stops at 1: a 256x64 texture at level 7 has 256 >> 7 = 2
        // and 64 >> 7 = 0, which becomes 2x1.
        UINT w = width >> level ? width >> level : 1;
        UINT h = height >> level ? height >> level : 1;
        UINT d = depth >> level ? depth >> level : 1;
        if (type == D3DRTYPE_VOLUMETEXTURE) {
            D3DVOLUME_DESC desc{format, D3DRTYPE_VOLUME, usage, pool, w, h, d};
            core.vVolumes.push_back(new VolumeImpl(resource, &core, desc, level));
            continue;
        }
        for (UINT face = 0; face < core.uFaces; ++face) {
            D3DSURFACE_DESC desc{format, D3DRTYPE_SURFACE, usage, pool, D3DMULTISAMPLE_NONE, 0, w, h};
            core.vSurfaces.push_back(
                new SurfaceImpl(this, SurfaceKind::TextureLevel, desc, resource, &core, level, face, true));
        }
    }
    // The back end sees core only once it is complete. System-memory textures do not go to it at
    // all, so for them creation has succeeded at this point.
    HRESULT hr = pool == D3DPOOL_SYSTEMMEM ? D3D_OK : m_pBackend->CreateTexture(core);
    if (FAILED(hr)) {
        // The failure is counted and logged here, and the three callers just pass hr on, so it is
        // not counted a second time.
        ++m_auFailures[uint32_t(call)];
        LogMessage(D3D9LogLevel::Error, "IDirect3DDevice9::%s: the back end could not make %s", GetCallName(call),
                   resource->Describe().c_str());
    }
    return hr;
}

HRESULT Device::CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                              IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) {
    CountCall(D3D9Call::CreateTexture);
    // The out pointer is tested first and then cleared, so a failure after this leaves the caller
    // with null and not with an old value. The other create calls keep the same order.
    if (!ppTexture) return Invalid(D3D9Call::CreateTexture, "null pointer");
    *ppTexture = nullptr;
    if (pSharedHandle) return Invalid(D3D9Call::CreateTexture, "shared handles are not supported");
    // The object has to exist before CreateTextureCore runs, since the level surfaces are given
    // pointers to it and to its core.
    auto* texture = new TextureImpl(this, Pool);
    HRESULT hr = CreateTextureCore(D3D9Call::CreateTexture, texture->m_core, texture, D3DRTYPE_TEXTURE, Width, Height,
                                   1, Levels, Usage, Format, Pool);
    if (FAILED(hr)) {
        // Nobody outside has seen the texture yet, so it is deleted directly instead of being
        // released.
        delete texture;
        return hr;
    }
    *ppTexture = texture;
    return D3D_OK;
}

HRESULT Device::CreateVolumeTexture(UINT Width, UINT Height, UINT Depth, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                    D3DPOOL Pool, IDirect3DVolumeTexture9** ppVolumeTexture, HANDLE* pSharedHandle) {
    CountCall(D3D9Call::CreateVolumeTexture);
    if (!ppVolumeTexture) return Invalid(D3D9Call::CreateVolumeTexture, "null pointer");
    *ppVolumeTexture = nullptr;
    if (pSharedHandle) return Invalid(D3D9Call::CreateVolumeTexture, "shared handles are not supported");
    // This test is what keeps volumes from being render targets. CreateTextureCore turns down
    // depth volumes itself, but it would let RENDERTARGET through for a format that has both the
    // volume and the render-target capability.
    if (Usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL))
        return Invalid(D3D9Call::CreateVolumeTexture, "volume textures cannot be render targets");
    auto* texture = new VolumeTextureImpl(this, Pool);
    // Passing the volume type makes CreateTextureCore hold all three sides to MaxVolumeExtent and
    // halve the depth along with width and height.
    HRESULT hr = CreateTextureCore(D3D9Call::CreateVolumeTexture, texture->m_core, texture, D3DRTYPE_VOLUMETEXTURE,
                                   Width, Height, Depth, Levels, Usage, Format, Pool);
    if (FAILED(hr)) {
        delete texture;
        return hr;
    }
    *ppVolumeTexture = texture;
    return D3D_OK;
}

HRESULT Device::CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                  IDirect3DCubeTexture9** ppCubeTexture, HANDLE* pSharedHandle) {
    CountCall(D3D9Call::CreateCubeTexture);
    if (!ppCubeTexture) return Invalid(D3D9Call::CreateCubeTexture, "null pointer");
    *ppCubeTexture = nullptr;
    if (pSharedHandle) return Invalid(D3D9Call::CreateCubeTexture, "shared handles are not supported");
    auto* texture = new CubeTextureImpl(this, Pool);
    // The edge length goes in as both width and height, so the faces are square by construction,
    // and the core gets six surfaces per level.
    HRESULT hr = CreateTextureCore(D3D9Call::CreateCubeTexture, texture->m_core, texture, D3DRTYPE_CUBETEXTURE,
                                   EdgeLength, EdgeLength, 1, Levels, Usage, Format, Pool);
    if (FAILED(hr)) {
        delete texture;
        return hr;
    }
    *ppCubeTexture = texture;
    return D3D_OK;
}

namespace {

// The usage bits a buffer may carry; CheckBufferArgs refuses any other. DYNAMIC is in the set but
// is still turned down for managed buffers.
constexpr DWORD BUFFER_USAGES = D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC | 0x10 /*SOFTWAREPROCESSING*/ |
                                0x20 /*DONOTCLIP*/ | 0x40 /*POINTS*/;

}  // namespace

// Runs before anything is allocated, so the two buffer calls can return its result without
// cleaning up. It does not cover the out pointer, which the callers test and clear first.
HRESULT Device::CheckBufferArgs(D3D9Call call, UINT Length, DWORD Usage, D3DPOOL Pool, HANDLE* pSharedHandle) {
    if (pSharedHandle) return Invalid(call, "shared handles are not supported");
    if (Length == 0) return Invalid(call, "length 0");
    if (Usage & ~BUFFER_USAGES) return Invalid(call, "usage 0x%X is not supported for buffers", Usage);
    // SCRATCH comes after SYSTEMMEM in the enumeration, so this leaves DEFAULT, MANAGED and
    // SYSTEMMEM.
    if (Pool > D3DPOOL_SYSTEMMEM) return Invalid(call, "pool %u is not supported", Pool);
    if ((Usage & D3DUSAGE_DYNAMIC) && Pool == D3DPOOL_MANAGED) return Invalid(call, "dynamic buffers cannot be managed");
    return D3D_OK;
}

HRESULT Device::CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                   IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) {
    constexpr D3D9Call CALL = D3D9Call::CreateVertexBuffer;
    CountCall(CALL);
    if (!ppVertexBuffer) return Invalid(CALL, "null pointer");
    *ppVertexBuffer = nullptr;
    HRESULT checked = CheckBufferArgs(CALL, Length, Usage, Pool, pSharedHandle);
    if (FAILED(checked)) return checked;
    auto* buffer = new VertexBufferImpl(this, Pool);
    // The back end is handed nothing but this core, so the whole description has to be in it
    // before CreateBuffer.
    BufferCore& core = buffer->m_core;
    core.uLength = Length;
    core.uUsage = Usage;
    core.uFVF = FVF;
    core.ePool = Pool;
    // Called for every pool, unlike texture creation, which skips the back end for system memory.
    HRESULT hr = m_pBackend->CreateBuffer(core);
    if (FAILED(hr)) {
        delete buffer;
        return Failed(CALL, hr);
    }
    *ppVertexBuffer = buffer;
    return D3D_OK;
}

HRESULT Device::CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                  IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle) {
    constexpr D3D9Call CALL = D3D9Call::CreateIndexBuffer;
    CountCall(CALL);
    if (!ppIndexBuffer) return Invalid(CALL, "null pointer");
    *ppIndexBuffer = nullptr;
    HRESULT checked = CheckBufferArgs(CALL, Length, Usage, Pool, pSharedHandle);
    if (FAILED(checked)) return checked;
    if (Format != D3DFMT_INDEX16 && Format != D3DFMT_INDEX32) return Invalid(CALL, "format %s", FormatName(Format));
    auto* buffer = new IndexBufferImpl(this, Pool);
    BufferCore& core = buffer->m_core;
    // Vertex and index buffers go through the same CreateBuffer, and this mark tells them apart,
    // so it has to be set before the call.
    core.bIndex = true;
    core.eFormat = Format;
    core.uLength = Length;
    core.uUsage = Usage;
    core.ePool = Pool;
    HRESULT hr = m_pBackend->CreateBuffer(core);
    if (FAILED(hr)) {
        delete buffer;
        return Failed(CALL, hr);
    }
    *ppIndexBuffer = buffer;
    return D3D_OK;
}

// Makes a standalone colour surface. It belongs to no texture, hence the null resource and core
// given to SurfaceImpl, and it is always placed in D3DPOOL_DEFAULT.
HRESULT Device::CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                   DWORD MultisampleQuality, BOOL Lockable, IDirect3DSurface9** ppSurface,
                                   HANDLE* pSharedHandle) {
    constexpr D3D9Call CALL = D3D9Call::CreateRenderTarget;
    CountCall(CALL);
    if (!ppSurface) return Invalid(CALL, "null pointer");
    *ppSurface = nullptr;
    if (pSharedHandle) return Invalid(CALL, "shared handles are not supported");
    const FormatInfo* info = FindFormat(Format);
    // An unknown format gives a null info, so the null test comes first and the message takes its
    // name from FormatName, not from info->name.
    if (!info || !(info->caps & FMT_RENDERTARGET)) return Invalid(CALL, "%s is not a render-target format", FormatName(Format));
    if (Lockable) return Invalid(CALL, "lockable render targets are not supported");
    // Quality 0 is the only one accepted, in line with CheckDeviceMultiSampleType, which reports
    // one quality level for each supported type.
    if (!IsMultiSampleSupported(MultiSample) || MultisampleQuality != 0)
        return Invalid(CALL, "multisample type %u quality %u not supported", MultiSample, MultisampleQuality);
    if (Width == 0 || Height == 0 || Width > m_caps.MaxTextureWidth || Height > m_caps.MaxTextureHeight)
        return Invalid(CALL, "size %ux%u", Width, Height);
    D3DSURFACE_DESC desc{Format, D3DRTYPE_SURFACE, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, MultiSample, 0, Width, Height};
    auto* surface = new SurfaceImpl(this, SurfaceKind::RenderTarget, desc, nullptr, nullptr, 0, 0, false);
    HRESULT hr = m_pBackend->CreateSurface(*surface);
    if (FAILED(hr)) {
        delete surface;
        return Failed(CALL, hr);
    }
    *ppSurface = surface;
    return D3D_OK;
}

HRESULT Device::CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                          DWORD MultisampleQuality, BOOL Discard, IDirect3DSurface9** ppSurface,
                                          HANDLE* pSharedHandle) {
    constexpr D3D9Call CALL = D3D9Call::CreateDepthStencilSurface;
    CountCall(CALL);
    if (!ppSurface) return Invalid(CALL, "null pointer");
    *ppSurface = nullptr;
    if (pSharedHandle) return Invalid(CALL, "shared handles are not supported");
    const FormatInfo* info = FindFormat(Format);
    // Same path as CreateRenderTarget, with the depth capability in place of the colour one.
    if (!info || !(info->caps & FMT_DEPTHSTENCIL)) return Invalid(CALL, "%s is not a depth format", FormatName(Format));
    if (!IsMultiSampleSupported(MultiSample) || MultisampleQuality != 0)
        return Invalid(CALL, "multisample type %u quality %u not supported", MultiSample, MultisampleQuality);
    if (Width == 0 || Height == 0 || Width > m_caps.MaxTextureWidth || Height > m_caps.MaxTextureHeight)
        return Invalid(CALL, "size %ux%u", Width, Height);
    D3DSURFACE_DESC desc{Format, D3DRTYPE_SURFACE, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, MultiSample, 0, Width, Height};
    auto* surface = new SurfaceImpl(this, SurfaceKind::DepthStencil, desc, nullptr, nullptr, 0, 0, false);
    HRESULT hr = m_pBackend->CreateSurface(*surface);
    if (FAILED(hr)) {
        delete surface;
        return Failed(CALL, hr);
    }
    *ppSurface = surface;
    return D3D_OK;
}

HRESULT Device::CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                            IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) {
    constexpr D3D9Call CALL = D3D9Call::CreateOffscreenPlainSurface;
    CountCall(CALL);
    if (!ppSurface) return Invalid(CALL, "null pointer");
    *ppSurface = nullptr;
    if (pSharedHandle) return Invalid(CALL, "shared handles are not supported");
    const FormatInfo* info = FindFormat(Format);
    if (!info || !(info->caps & FMT_OFFSCREEN)) return Invalid(CALL, "format %s", FormatName(Format));
    // These surfaces live in main memory, so no back-end call follows. Only a SYSTEMMEM one can
    // later be the destination of GetRenderTargetData, which refuses SCRATCH.
    if (Pool != D3DPOOL_SYSTEMMEM && Pool != D3DPOOL_SCRATCH)
        return Invalid(CALL, "only system-memory offscreen surfaces are supported");
    if (Width == 0 || Height == 0 || Width > m_caps.MaxTextureWidth || Height > m_caps.MaxTextureHeight)
        return Invalid(CALL, "size %ux%u", Width, Height);
    D3DSURFACE_DESC desc{Format, D3DRTYPE_SURFACE, 0, Pool, D3DMULTISAMPLE_NONE, 0, Width, Height};
    auto* surface = new SurfaceImpl(this, SurfaceKind::OffscreenPlain, desc, nullptr, nullptr, 0, 0, false);
    // The whole storage is allocated and zeroed at once, so a surface that was never written holds
    // zero bytes, not leftovers.
    surface->m_sub.vData.assign(surface->m_sub.TotalBytes(), 0);
    *ppSurface = surface;
    return D3D_OK;
}

HRESULT Device::StretchRect(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect, IDirect3DSurface9* pDestSurface,
                            const RECT* pDestRect, D3DTEXTUREFILTERTYPE Filter) {
    constexpr D3D9Call CALL = D3D9Call::StretchRect;
    CountCall(CALL);
    auto* source = static_cast<SurfaceImpl*>(pSourceSurface);
    auto* dest = static_cast<SurfaceImpl*>(pDestSurface);
    // A static_cast keeps a null pointer null, so the test can follow the casts.
    if (!source || !dest) return Invalid(CALL, "null surface");
    if (source->m_pDevice != this || dest->m_pDevice != this) return Invalid(CALL, "surface of another device");
    if (source == dest) return Invalid(CALL, "source and destination are the same surface");
    if (source->m_desc.Pool != D3DPOOL_DEFAULT || dest->m_desc.Pool != D3DPOOL_DEFAULT)
        return Invalid(CALL, "both surfaces must be in D3DPOOL_DEFAULT");
    // The values rise from NONE through POINT to LINEAR, so this turns away ANISOTROPIC and
    // everything above it.
    if (Filter > D3DTEXF_LINEAR) return Invalid(CALL, "filter %u", Filter);
    // A null rectangle means the whole surface. It is resolved to a local copy, so both cases meet
    // the same bounds test and the back end gets explicit rectangles.
    RECT sourceRect = pSourceRect ? *pSourceRect : FullRect(*source);
    RECT destRect = pDestRect ? *pDestRect : FullRect(*dest);
    if (!RectInside(sourceRect, *source) || !RectInside(destRect, *dest))
        return Invalid(CALL, "rectangle outside its surface or empty");
    // Only the destination has to be single-sampled; a multisampled source gets past this test.
    if (dest->m_desc.MultiSampleType != D3DMULTISAMPLE_NONE) return Invalid(CALL, "multisampled destination");
    // As soon as one side is a depth surface, both must be, with equal size and format. The test
    // is on the rectangle pointers, so even a rectangle that covers the whole surface is refused.
    if (source->IsDepthStencil() || dest->IsDepthStencil()) {
        if (!source->IsDepthStencil() || !dest->IsDepthStencil() || pSourceRect || pDestRect ||
            source->m_desc.Width != dest->m_desc.Width || source->m_desc.Height != dest->m_desc.Height ||
            source->m_desc.Format != dest->m_desc.Format)
            return Invalid(CALL, "depth surfaces copy only whole, to a depth surface of the same size and format");
        if (m_bInScene) return Invalid(CALL, "depth surfaces cannot be copied inside a scene");
    } else if (!IsColorTargetKind(*source) || !IsColorTargetKind(*dest)) {
        return Invalid(CALL, "only render targets can be copied (%s to %s)", source->Describe().c_str(),
                       dest->Describe().c_str());
    }
    // Comes after the argument checks, so wrong arguments are reported even while the device is
    // lost. A valid copy is then dropped with success. GetRenderTargetData returns
    // D3DERR_DEVICELOST in the same place, because its caller is waiting for pixels that would not
    // arrive.
    if (IsLost()) return D3D_OK;
    return Failed(CALL, m_pBackend->StretchRect(*source, sourceRect, *dest, destRect, Filter));
}

HRESULT Device::GetRenderTargetData(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface) {
    constexpr D3D9Call CALL = D3D9Call::GetRenderTargetData;
    CountCall(CALL);
    auto* source = static_cast<SurfaceImpl*>(pRenderTarget);
    auto* dest = static_cast<SurfaceImpl*>(pDestSurface);
    if (!source || !dest) return Invalid(CALL, "null surface");
    if (source->m_pDevice != this || dest->m_pDevice != this) return Invalid(CALL, "surface of another device");
    if (!source->IsRenderTarget()) return Invalid(CALL, "%s is not a render target", source->Describe().c_str());
    if (source->m_desc.MultiSampleType != D3DMULTISAMPLE_NONE) return Invalid(CALL, "multisampled source");
    if (dest->m_desc.Pool != D3DPOOL_SYSTEMMEM) return Invalid(CALL, "the destination must be in D3DPOOL_SYSTEMMEM");
    // There is no scaling or conversion on this path, so size and format have to match exactly.
    if (source->m_desc.Width != dest->m_desc.Width || source->m_desc.Height != dest->m_desc.Height ||
        source->m_desc.Format != dest->m_desc.Format)
        return Invalid(CALL, "%s and %s differ in size or format", source->Describe().c_str(),
                       dest->Describe().c_str());
    // The copy fills the memory of dest, and while it is locked the application may be working on
    // that same memory.
    if (dest->m_sub.bLocked) return Invalid(CALL, "the destination is locked");
    if (IsLost()) return Failed(CALL, D3DERR_DEVICELOST);
    return Failed(CALL, m_pBackend->GetRenderTargetData(*source, *dest));
}

// ---- vertex declarations ----

HRESULT Device::FillDeclaration(D3D9Call call, const D3DVERTEXELEMENT9* elements, VertexDeclImpl& decl) {
    // Attribute locations taken so far. A failed insert is how two elements aimed at the same
    // shader input are found.
    std::set<uint32_t> locations;
    // The limit comes from the adapter. On the null device it is 16, so locations 0 to 15 can be
    // used.
    UINT maxAttributes = m_pD3D->Info().maxVertexAttributes;
    // The array comes without a length, so reading ends at the end marker or at MAXD3DDECLLENGTH.
    // The limit is tested before elements[i] is touched.
    for (UINT i = 0;; ++i) {
        if (i >= MAXD3DDECLLENGTH) return Invalid(call, "declaration without D3DDECL_END");
        const D3DVERTEXELEMENT9& e = elements[i];
        // Stored before the end test, so m_vElements includes the closing D3DDECL_END. That is why
        // emptiness is judged by m_vAttributes after the loop.
        decl.m_vElements.push_back(e);
        if (e.Stream == 0xFF) break;
        if (e.Stream >= MAX_STREAMS) return Invalid(call, "element %u: stream %u", i, e.Stream);
        if (e.Offset % 4 != 0) return Invalid(call, "element %u: offset %u not a multiple of 4", i, e.Offset);
        if (e.Type > D3DDECLTYPE_UBYTE4)
            return Invalid(call, "element %u: type %u is not supported (FLOAT1-4, D3DCOLOR, UBYTE4)", i, e.Type);
        if (e.Method != D3DDECLMETHOD_DEFAULT) return Invalid(call, "element %u: method %u", i, e.Method);
        // Usage and usage index together select one attribute location. A negative result means
        // the pair has none, and it has to be caught before the cast to UINT in the next test.
        int location = D3DX::AttributeLocation(e.Usage, e.UsageIndex);
        if (location < 0) return Invalid(call, "element %u: usage %u index %u has no attribute", i, e.Usage, e.UsageIndex);
        if (UINT(location) >= maxAttributes)
            return Invalid(call, "element %u: usage %u index %u needs attribute %d, the context has %u", i, e.Usage,
                           e.UsageIndex, location, maxAttributes);
        if (!locations.insert(uint32_t(location)).second)
            return Invalid(call, "element %u: usage %u index %u given twice", i, e.Usage, e.UsageIndex);
        decl.m_vAttributes.push_back(VertexAttribute{uint32_t(location), e.Stream, e.Offset, e.Type});
        // One bit per stream read and one per location fed: stream 2 sets bit value 4. The stream
        // was checked against MAX_STREAMS, so this shift stays in range.
        decl.m_uStreamMask |= 1u << e.Stream;
        decl.m_uLocationMask |= 1u << location;
        UINT& end = decl.m_auStreamEnd[e.Stream];
        // Keeps the furthest end of the elements in this stream, whatever their order. A FLOAT3 at
        // 0 gives 12, and a D3DCOLOR at 12 raises it to 16, the number of bytes the declaration
        // reaches into each vertex.
        end = std::max(end, UINT(e.Offset) + DeclTypeSize(e.Type));
    }
    if (decl.m_vAttributes.empty()) return Invalid(call, "empty declaration");
    return D3D_OK;
}

HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* pVertexElements,
                                        IDirect3DVertexDeclaration9** ppDecl) {
    constexpr D3D9Call CALL = D3D9Call::CreateVertexDeclaration;
    CountCall(CALL);
    if (!ppDecl || !pVertexElements) return Invalid(CALL, "null pointer");
    *ppDecl = nullptr;
    auto* decl = new VertexDeclImpl(this, false);
    HRESULT hr = FillDeclaration(CALL, pVertexElements, *decl);
    // The back end gets the declaration only when it is fully filled. Failed is handed the result
    // whether good or bad, and the test below relies on it letting a success through.
    if (SUCCEEDED(hr)) hr = Failed(CALL, m_pBackend->CreateVertexDeclaration(*decl));
    if (FAILED(hr)) {
        delete decl;
        return hr;
    }
    *ppDecl = decl;
    return D3D_OK;
}

// Builds a declaration for an FVF code once and then serves it from m_fvfDeclarations. On failure
// it returns null and stores nothing, so the next request for the same code tries again.
VertexDeclImpl* Device::GetFVFDeclaration(DWORD fvf) {
    auto it = m_fvfDeclarations.find(fvf);
    if (it != m_fvfDeclarations.end()) return it->second;
    std::vector<D3DVERTEXELEMENT9> elements;
    WORD offset = 0;
    // Packs the elements of stream 0 without gaps, as offset is captured by reference and moves on
    // with each call. The order of the calls is therefore the vertex layout: position, normal,
    // diffuse and one texture set land at 0, 12, 24 and 28, 36 bytes in all.
    auto add = [&](BYTE type, BYTE usage, BYTE index, WORD size) {
        elements.push_back(D3DVERTEXELEMENT9{0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index});
        offset = WORD(offset + size);
    };
    add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 12);
    if (fvf & D3DFVF_NORMAL) add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0, 12);
    // Diffuse and specular share the COLOR usage and differ only in the index. With the same index
    // FillDeclaration would refuse the second as given twice.
    if (fvf & D3DFVF_DIFFUSE) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0, 4);
    if (fvf & D3DFVF_SPECULAR) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1, 4);
    // The number of sets is a small integer inside the code, not one bit per set: 0x200 gives
    // 0x200 >> 8 = 2 sets, each of two floats.
    UINT texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    for (UINT t = 0; t < texCount; ++t) add(D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, BYTE(t), 8);
    // FillDeclaration reads until this marker, so it has to be the last element.
    elements.push_back(D3DDECL_END());
    auto* decl = new VertexDeclImpl(this, true);
    // The device's cache holds this declaration and the caller receives a plain pointer, so no
    // reference is counted for either.
    decl->m_uRef = 0;
    decl->m_uFVF = fvf;
    // The back end is reached only if filling succeeded, because || stops at the first failure.
    // Bad elements are reported under SetFVF, the call the application made.
    if (FAILED(FillDeclaration(D3D9Call::SetFVF, elements.data(), *decl)) ||
        FAILED(m_pBackend->CreateVertexDeclaration(*decl))) {
        delete decl;
        return nullptr;
    }
    m_fvfDeclarations[fvf] = decl;
    return decl;
}

// ---- shaders ----

HRESULT Device::CreateShaderCore(D3D9Call call, ShaderStage stage, const DWORD* code, UINT size, ShaderCore& core) {
    // The size is in bytes while PrepareShader takes a count of 32-bit tokens: 60 bytes become 15.
    // A remainder would be lost in the division, so such sizes are refused.
    if (!code || size == 0 || size % 4 != 0) return Invalid(call, "byte code missing or of %u bytes", size);
    std::shared_ptr<const D3DX::PreparedShader> prepared;
    std::string error;
    if (!D3DX::PrepareShader(reinterpret_cast<const uint32_t*>(code), size / 4, prepared, error))
        return Invalid(call, "byte code refused: %s", error.c_str());
    return FillShaderCore(call, stage, *prepared, core);
}

// Both ways to a shader meet here, raw byte code after PrepareShader and shaders prepared earlier.
// The stage test comes before the first write to core, and everything must be in core before
// CreateShader, which is given nothing else.
HRESULT Device::FillShaderCore(D3D9Call call, ShaderStage stage, const D3DX::PreparedShader& prepared,
                               ShaderCore& core) {
    const D3DX::TranslatedShader& translated = prepared.Translation();
    int expected = stage == ShaderStage::Vertex ? D3DX::STAGE_VERTEX : D3DX::STAGE_PIXEL;
    // The message names the stage found in the byte code, not the one asked for.
    if (translated.stage != expected)
        return Invalid(call, "byte code of a %s shader", translated.stage == D3DX::STAGE_VERTEX ? "vertex" : "pixel");
    core.eStage = stage;
    core.vCode = prepared.Code();
    core.sGLSL = translated.glsl;
    core.uFloatRegistersUsed = translated.floatRegistersUsed;
    // Units are numbered across both stages with vertex samplers from 16, so the first of those
    // sets bit 16. Units outside 0 to 19 are skipped, which also keeps the shift in range. A
    // shadow sampler sets its bit in both masks.
    for (const D3DX::SamplerBinding& sampler : translated.samplerBindings) {
        if (sampler.unit < 0 || sampler.unit >= int(SAMPLER_UNITS)) continue;
        core.uSamplerUnitMask |= 1u << sampler.unit;
        if (sampler.shadow) core.uShadowUnitMask |= 1u << sampler.unit;
    }
    // A location below 0 or above 31 has no bit in the mask and is left out. Bits stand for
    // attribute locations, as in m_uLocationMask of a declaration.
    for (const auto& attribute : translated.attributes)
        if (attribute.second >= 0 && attribute.second < 32) core.uAttributeMask |= 1u << attribute.second;
    HRESULT hr = m_pBackend->CreateShader(core);
    // Whatever the back end reported, the application gets the result of Invalid; the original
    // code is dropped.
    if (FAILED(hr)) return Invalid(call, "the translated shader did not compile");
    return D3D_OK;
}

// The common body of the four shader calls. The caller names Impl, and Interface is deduced from
// ppShader. A non-null prepared is used as it is; otherwise code and size are translated first.
template <class Impl, class Interface>
HRESULT Device::NewShader(D3D9Call call, ShaderStage stage, const D3DX::PreparedShader* prepared, const DWORD* code,
                          UINT size, Interface** ppShader) {
    // Counting here puts the prepared variants under the same call as the plain ones.
    CountCall(call);
    if (!ppShader) return Invalid(call, "null pointer");
    *ppShader = nullptr;
    auto* shader = new Impl(this);
    HRESULT hr = prepared ? FillShaderCore(call, stage, *prepared, shader->m_core)
                          : CreateShaderCore(call, stage, code, size, shader->m_core);
    if (FAILED(hr)) {
        delete shader;
        return hr;
    }
    *ppShader = shader;
    return D3D_OK;
}

HRESULT Device::CreateVertexShader(const DWORD* pFunction, UINT FunctionSize, IDirect3DVertexShader9** ppShader) {
    // The null prepared argument sends NewShader down the byte-code path.
    return NewShader<VertexShaderImpl>(D3D9Call::CreateVertexShader, ShaderStage::Vertex, nullptr, pFunction,
                                       FunctionSize, ppShader);
}

HRESULT Device::CreatePixelShader(const DWORD* pFunction, UINT FunctionSize, IDirect3DPixelShader9** ppShader) {
    return NewShader<PixelShaderImpl>(D3D9Call::CreatePixelShader, ShaderStage::Pixel, nullptr, pFunction,
                                      FunctionSize, ppShader);
}

// Skips PrepareShader, since the translation already exists, so the null code and size 0 are not
// looked at. The stage test still applies: a pixel shader passed here is refused.
HRESULT Device::CreateVertexShaderPrepared(const D3DX::PreparedShader& shader, IDirect3DVertexShader9** ppShader) {
    return NewShader<VertexShaderImpl>(D3D9Call::CreateVertexShader, ShaderStage::Vertex, &shader, nullptr, 0,
                                       ppShader);
}

HRESULT Device::CreatePixelShaderPrepared(const D3DX::PreparedShader& shader, IDirect3DPixelShader9** ppShader) {
    return NewShader<PixelShaderImpl>(D3D9Call::CreatePixelShader, ShaderStage::Pixel, &shader, nullptr, 0,
                                      ppShader);
}

}  // namespace Platform::D3D9
