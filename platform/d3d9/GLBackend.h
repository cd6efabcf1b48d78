// The OpenGL 4.5 core back end: Direct3D 9 conventions through
// glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE) (rows in Direct3D order,
// flipped only when presenting to a window), the shader register files as
// uniform buffers, samplers by unit, declarations as vertex arrays.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/d3d9/Backend.h"
#include "platform/d3d9/DeviceState.h"

namespace Platform::D3D9 {

class GLContext;

// A way of working that tests and benchmarks switch for the whole process,
// with the times it acted since the process started.
template <class Mode>
struct SwitchedMode {
    std::atomic<Mode> mode;
    std::atomic<uint64_t> count{0};
    Mode Get() const { return mode.load(std::memory_order_relaxed); }
    void Count() { count.fetch_add(1, std::memory_order_relaxed); }
};

std::unique_ptr<Backend> CreateGLBackend(Device* device);

class GLBackend final : public Backend {
public:
    explicit GLBackend(Device* device);
    ~GLBackend() override;

    D3D9Backend Kind() const override { return D3D9Backend::OpenGL; }
    // Levels stored decoded keep their blocks for reading back.
    bool KeepsCpuCopy(const TextureCore* texture) const override { return texture && texture->bGLDecoded; }

    // How block-compressed textures are stored: as blocks, or decoded to
    // 8-bit RGBA, which a software rasteriser samples without decoding a
    // block at every fetch (Automatic: decoded on Mesa's software rasterisers).
    // Read when a texture is made.
    enum class CompressedStorage { Automatic, Blocks, Decoded };
    static void SetCompressedStorage(CompressedStorage storage);
    // Block-compressed texture levels uploaded decoded since the process started.
    static uint64_t GetDecodedUploads();
    // A stencil state that can change nothing (the test always passes and
    // nothing is written) leaves GL's stencil test off; true keeps it on as
    // asked (tests and benchmarks compare).
    static void SetStencilAsAsked(bool asked);
    // Whether the render states' stencil test can reject a pixel or write the buffer.
    static bool StencilHasEffect(const DWORD* renderStates);
    // Copies into a whole texture from a surface without alpha made as copies
    // of one storage to the same (no shader pass converts them) since the
    // process started.
    static uint64_t GetOpaqueCopies();
    // Off, every copy into a texture keeps its alpha storage (to compare).
    static void SetOpaqueCopiesAllowed(bool allowed);
    // How shadow maps read with comparison and linear filtering are filtered:
    // four texels compared and blended, or the nearest one compared, which a
    // software rasteriser does at a quarter of the fetches (Automatic: the
    // nearest on Mesa's software rasterisers). Read at every draw.
    enum class ShadowFiltering { Automatic, Linear, Nearest };
    static void SetShadowFiltering(ShadowFiltering filtering);
    // Mesa's software rasteriser starts on the draws only when they are
    // flushed (a change of render targets, a copy, the end of the frame). With
    // early flushes, a dozen draws or more waiting are flushed as soon as the
    // rasteriser has done the draws of the last early flush, so that its
    // threads do not wait idle while this thread prepares the rest (after a
    // copy, say, which waits for them). Automatic: on Mesa's software
    // rasterisers. Read at every draw.
    enum class EarlyFlush { Automatic, Off, On };
    static void SetEarlyFlush(EarlyFlush mode);
    // Early flushes made since the process started.
    static uint64_t GetEarlyFlushes();
    // A back buffer without multisampling is a texture in the window's byte
    // order (WindowOrder: the present is a plain copy on a software
    // rasteriser) or a renderbuffer of its own format. Read at creation and
    // at every present, which moves the pixels into the storage asked for.
    enum class BackBufferStorage { WindowOrder, OwnFormat };
    static void SetBackBufferStorage(BackBufferStorage storage);
    // A discarding lock of a dynamic buffer takes a storage that no draw
    // still reads: one the buffer gave up frames ago when there is one
    // (Reuse), else a new one, which a software rasteriser allocates and
    // zeroes. Orphan gives the buffer new storage at every discard (to
    // compare). Read at every discard.
    enum class DiscardStorage { Reuse, Orphan };
    static void SetDiscardStorage(DiscardStorage mode);
    // Storages made for discarding locks (new or orphaned) since the process started.
    static uint64_t GetDiscardAllocations();

    HRESULT Init(const D3DPRESENT_PARAMETERS& params) override;
    bool WindowSize(HANDLE window, UINT& width, UINT& height) override;
    void Shutdown() override;
    void OnStateReset() override;

    HRESULT CreateTexture(TextureCore& texture) override;
    void DestroyTexture(TextureCore& texture) override;
    HRESULT CreateSurface(SurfaceImpl& surface) override;
    void DestroySurface(SurfaceImpl& surface) override;
    void ReadSubresource(TextureCore* texture, SurfaceImpl* surface, Subresource& sub) override;
    void WriteSubresource(TextureCore* texture, Subresource& sub) override;
    HRESULT FinishReadback(Subresource& sub, bool wait) override;

    HRESULT CreateBuffer(BufferCore& buffer) override;
    void DestroyBuffer(BufferCore& buffer) override;
    HRESULT LockBuffer(BufferCore& buffer, void** ppData) override;
    void UnlockBuffer(BufferCore& buffer) override;

    HRESULT CreateVertexDeclaration(VertexDeclImpl& decl) override;
    void DestroyVertexDeclaration(VertexDeclImpl& decl) override;
    HRESULT CreateShader(ShaderCore& shader) override;
    void DestroyShader(ShaderCore& shader) override;

    void BeginScene() override;
    void Clear(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override;
    void Draw(const DrawCall& call) override;
    HRESULT StretchRect(SurfaceImpl& source, const RECT& sourceRect, SurfaceImpl& dest, const RECT& destRect,
                        D3DTEXTUREFILTERTYPE filter) override;
    HRESULT GetRenderTargetData(SurfaceImpl& source, SurfaceImpl& dest) override;
    HRESULT Present(SwapChainImpl& swapChain) override;

private:
    // Framebuffers by the serials of their colour surfaces and depth surface (0 = none).
    using FramebufferKey = std::array<uint64_t, MAX_RENDER_TARGETS + 1>;

    struct SamplerParams {
        int32_t minFilter = -1, magFilter = -1, wrapS = -1, wrapT = -1, wrapR = -1, compare = -1;
        float anisotropy = -1.0f, lodBias = -1.0f, minLod = -1.0f;
        DWORD border = 0;  // a new sampler object's border: transparent black
        bool operator==(const SamplerParams& o) const {
            return minFilter == o.minFilter && magFilter == o.magFilter && wrapS == o.wrapS && wrapT == o.wrapT &&
                   wrapR == o.wrapR && compare == o.compare && anisotropy == o.anisotropy && lodBias == o.lodBias &&
                   minLod == o.minLod && border == o.border;
        }
    };

    // Makes the context current. Inside a scene the thread's record of the
    // current context is trusted (other code may switch contexts between
    // scenes, not within one); outside, the driver is asked.
    bool Activate();
    // GL state as this back end last set it, so that only changes reach GL.
    struct GLStateCache {
        static constexpr uint64_t UNKNOWN = ~0ull;
        uint64_t blend = UNKNOWN, depthTest = UNKNOWN, stencilTest = UNKNOWN, cullFace = UNKNOWN;
        uint64_t scissorTest = UNKNOWN, polygonOffset = UNKNOWN, multisample = UNKNOWN;
        uint64_t depthFunc = UNKNOWN, depthMask = UNKNOWN, stencilMask = UNKNOWN;
        uint64_t blendFunc = UNKNOWN, blendEquation = UNKNOWN, blendColor = UNKNOWN;
        uint64_t colorMask[MAX_RENDER_TARGETS] = {UNKNOWN, UNKNOWN, UNKNOWN, UNKNOWN};
        uint64_t cullMode = UNKNOWN, polygonMode = UNKNOWN, polygonOffsetValues = UNKNOWN;
        uint64_t scissorOrigin = UNKNOWN, scissorSize = UNKNOWN;
        uint64_t viewportOrigin = UNKNOWN, viewportSize = UNKNOWN, depthRange = UNKNOWN;
    };
    // Stores value; true when it differs from what was stored.
    static bool Update(uint64_t& cached, uint64_t value);
    void Enable(uint32_t cap, uint64_t& cached, bool on);
    void SetScissor(LONG x, LONG y, LONG width, LONG height);
    void SetColorMask(UINT target, DWORD mask);
    void SetDepthMask(bool write);
    void SetStencilMask(DWORD mask);
    // Framebuffers.
    void AttachSurface(uint32_t framebuffer, uint32_t attachment, SurfaceImpl* surface);
    uint32_t DepthAttachmentPoint(const SurfaceImpl& surface) const;
    uint32_t FramebufferFor(const FramebufferKey& key);
    void ForgetSurface(uint64_t serial);
    void ApplyTargets();
    // Draw state.
    bool ApplyState(bool instanced);
    void ApplyViewport();
    void ApplyScissor();
    void ApplyDepthStencil();
    void ApplyBlend();
    void ApplyRaster();
    void ApplyTextures();
    void ApplySamplers();
    void ApplyConstants();
    void ApplyVertexInput(bool instanced);
    uint32_t CurrentProgram();
    uint32_t LinkProgram(uint32_t vertexShader, uint32_t pixelShader);
    void DropPrograms(uint64_t serial);
    bool BuildFixedFunction();
    void UploadFixedFunction();
    // Only the matrices that follow the world matrix.
    void UploadFixedWorld();
    uint32_t ResolveScratch(SurfaceImpl& source);
    void DisableScissorForBlit();
    // Stores the texture without alpha (its texels then read alpha 1) or with
    // it again, the texels kept; surfaces and units that held the old storage
    // are bound again at the next draw.
    void SetOpaqueStorage(TextureCore& texture, bool opaque, bool windowOrder = false);
    static uint32_t CreateWindowOrderTexture(UINT width, UINT height);
    // A surface without alpha in its format whose storage holds alpha (read as 1).
    static bool AlphaIsPadding(const SurfaceImpl* surface);
    void RestorePadding(SurfaceImpl& surface);
    void MatchBackBufferStorage(SurfaceImpl& backBuffer);
    // Puts the alpha back into a texture about to be written other than by a
    // whole copy from a surface without alpha.
    void StoreAlphaFor(const SurfaceImpl* surface);
    static void CountOpaqueCopy();
    static bool OpaqueCopiesAllowed();

    std::unique_ptr<GLContext> m_pContext;
    DeviceState& m_state;
    GLStateCache m_gl;
    bool m_bInitialized = false;

    uint32_t m_uVSFloatBuffer = 0, m_uPSFloatBuffer = 0;
    uint32_t m_uVSIntBoolBuffer = 0, m_uPSIntBoolBuffer = 0;
    uint32_t m_uFixupBuffer = 0;
    uint32_t m_uFixedFunctionBuffer = 0;
    uint32_t m_aSamplers[SAMPLER_UNITS] = {};
    SamplerParams m_aSamplerParams[SAMPLER_UNITS];
    uint32_t m_aBoundTextures[SAMPLER_UNITS] = {};

    std::map<FramebufferKey, uint32_t> m_framebuffers;
    FramebufferKey m_currentKey{};
    uint32_t m_uDrawFramebuffer = 0;
    uint32_t m_uReadFramebuffer = 0;
    uint32_t m_uBlitFramebuffer = 0;
    uint32_t m_uScratchRenderbuffer = 0;
    UINT m_uScratchWidth = 0, m_uScratchHeight = 0;
    D3DFORMAT m_eScratchFormat = D3DFMT_UNKNOWN;

    std::unordered_map<uint64_t, uint32_t> m_programs;  // (vertex serial << 32 | pixel serial) -> program
    uint32_t m_uCurrentProgram = 0;
    uint64_t m_uCurrentProgramKey = ~0ull;
    uint32_t m_uFixedVertexShader = 0, m_uFixedPixelShader = 0;
    bool m_bFixedFunctionFailed = false;
    bool m_bFixedFunctionDirty = true;
    uint32_t m_uBoundVertexArray = 0;
    bool m_bLastInstanced = false;
    uint32_t m_uFixupWidth = 0, m_uFixupHeight = 0;
    float m_fPixelShift = 127.0f / 128.0f;
    // The context draws through Mesa's software rasteriser (llvmpipe, softpipe).
    bool m_bSoftwareRasterizer = false;
    bool m_bNearestShadows = false;  // shadow maps read with comparison take the nearest texel
    uint64_t m_uWarnedProgramKey = ~0ull;
    // Signalled when the work flushed by the last early flush is done.
    void* m_pFlushFence = nullptr;
    uint32_t m_uDrawsSinceFlush = 0;
    uint32_t m_uVerticesSinceFlush = 0;
    // Flushes the pending draws when the work flushed before them is done.
    void FlushWhenIdle(uint32_t vertices);
    // Frames presented, and the frames known done (those before it): a fence
    // per presented frame tells.
    uint64_t m_uFrame = 0;
    uint64_t m_uFramesDone = 0;
    std::vector<std::pair<void*, uint64_t>> m_frameFences;  // fence, frames presented after it
    void EndFrame();
    void PollFrameFences();
    // Gives a dynamic buffer storage that no pending draw reads; false leaves
    // it to the caller to orphan the storage it has.
    bool RenewStorage(BufferCore& buffer);
};

}  // namespace Platform::D3D9
