/*
 * Carries out Direct3D 9 device work with OpenGL: drawing, clearing, copying, reading back and
 * presenting. Draw makes the context current, then ApplyState sends the groups of device state
 * whose dirty bits are set, comparing many values with the m_gl cache first. Code that changes GL
 * behind that cache must mark the value unknown or the group dirty, or later draws keep a stale
 * setting. Clears and copies work on framebuffer objects by name and leave dirty bits for the next
 * draw. Fences track read-backs, early flushes and finished frames. Init must succeed first;
 * Shutdown deletes the GL objects before the context goes.
 */
#include "platform/d3d9/GLBackend.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/d3d9/Device.h"
#include "platform/d3d9/GLContext.h"
#include "platform/d3d9/Log.h"
#include "platform/d3dx/ShaderCompiler.h"
#include "platform/os/Os.h"

namespace Platform::D3D9 {

namespace {

// Passes on errors and drops the driver's other chatter, such as performance hints. Init does not
// ask for synchronous debug output, so the driver may call this late or from a thread of its own.
void APIENTRY DebugMessage(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                             const GLchar* message, const void* user) {
    if (type == GL_DEBUG_TYPE_ERROR) LogMessage(D3D9LogLevel::Error, "OpenGL: %s", message);
}

GLenum CompareFunction(DWORD func) {
    // Indexed by the D3DCMP value, 1 to 8: D3DCMP_LESSEQUAL is 4 and gives GL_LEQUAL. Slot 0 and
    // values above 8 fall back to a test that passes.
    static const GLenum kFuncs[] = {GL_ALWAYS, GL_NEVER,  GL_LESS,     GL_EQUAL, GL_LEQUAL,
                                    GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    return func <= 8 ? kFuncs[func] : GL_ALWAYS;
}

GLenum StencilOperation(DWORD op) {
    // The names cross over: Direct3D's INCRSAT (4) clamps and is GL_INCR, while its INCR (7) wraps
    // and is GL_INCR_WRAP. The same holds for the decrements.
    static const GLenum kOps[] = {GL_KEEP,     GL_KEEP,   GL_ZERO,      GL_REPLACE, GL_INCR,
                                  GL_DECR,     GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
    return op <= 8 ? kOps[op] : GL_KEEP;
}

GLenum BlendFactor(DWORD blend) {
    switch (blend) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    case D3DBLEND_BLENDFACTOR: return GL_CONSTANT_COLOR;
    case D3DBLEND_INVBLENDFACTOR: return GL_ONE_MINUS_CONSTANT_COLOR;
    // Factors 16 and 17 read the pixel shader's second colour output.
    case 16: return GL_SRC1_COLOR;
    case 17: return GL_ONE_MINUS_SRC1_COLOR;
    default: return GL_ZERO;
    }
}

// Works out the factors that read destination alpha for an alpha of 1, so stray alpha in the
// storage cannot reach the blended colour. GL_ONE_MINUS_DST_ALPHA, for example, becomes 1 - 1 = 0.
GLenum WithDestinationAlphaOne(GLenum factor) {
    switch (factor) {
    case GL_DST_ALPHA: return GL_ONE;
    case GL_ONE_MINUS_DST_ALPHA: return GL_ZERO;
    case GL_SRC_ALPHA_SATURATE: return GL_ZERO;  // min(source alpha, 1 - 1)
    default: return factor;
    }
}

GLenum BlendEquation(DWORD op) {
    switch (op) {
    case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN: return GL_MIN;
    case D3DBLENDOP_MAX: return GL_MAX;
    default: return GL_FUNC_ADD;
    }
}

// D3DBLEND_BOTHSRCALPHA and BOTHINVSRCALPHA set both factors from the source one.
void ResolveBlendPair(DWORD& source, DWORD& dest) {
    // The destination factor passed in is overwritten: a source of 12 with a destination of
    // D3DBLEND_ONE still ends as SRCALPHA and INVSRCALPHA.
    if (source == 12) {
        source = D3DBLEND_SRCALPHA;
        dest = D3DBLEND_INVSRCALPHA;
    } else if (source == 13) {
        source = D3DBLEND_INVSRCALPHA;
        dest = D3DBLEND_SRCALPHA;
    }
}

GLint AddressMode(DWORD mode) {
    switch (mode) {
    case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    case D3DTADDRESS_MIRRORONCE: return GL_MIRROR_CLAMP_TO_EDGE;
    // D3DTADDRESS_WRAP and unknown modes both repeat.
    default: return GL_REPEAT;
    }
}

// A D3DCOLOR holds alpha in its top byte, then red, green and blue; the output order is red,
// green, blue, alpha. 0x80FF0000 becomes 1, 0, 0, 0.502.
void ColorToFloats(D3DCOLOR color, float out[4]) {
    out[0] = float((color >> 16) & 0xFF) / 255.0f;
    out[1] = float((color >> 8) & 0xFF) / 255.0f;
    out[2] = float(color & 0xFF) / 255.0f;
    out[3] = float((color >> 24) & 0xFF) / 255.0f;
}

// Puts two 32-bit values into one cache word, so that a single Update compares both.
uint64_t Pack(uint32_t high, uint32_t low) { return uint64_t(high) << 32 | low; }

uint32_t FloatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

// 256 registers of four floats, 16 bytes each.
constexpr GLsizeiptr VS_FLOAT_BYTES = 4096;
// 224 registers of 16 bytes, fewer than the vertex shader has; ApplyConstants cuts its upload to
// fit.
constexpr GLsizeiptr PS_FLOAT_BYTES = 3584;
// Integer registers first, then the booleans, each in a 16-byte slot of its own.
constexpr GLsizeiptr INT_BOOL_BYTES = 512;

}  // namespace

std::unique_ptr<Backend> CreateGLBackend(Device* device) { return std::make_unique<GLBackend>(device); }

// Makes no GL call; the context and the GL objects come from Init.
GLBackend::GLBackend(Device* device) : Backend(device), m_state(device->State()) {}

GLBackend::~GLBackend() { Shutdown(); }

// Outside a scene the remembered current context is forgotten at each call; inside one that
// happens once, in BeginScene. Returns false without a context or when it cannot be made current,
// and callers must then make no GL call.
bool GLBackend::Activate() {
    if (!m_pDevice->InScene()) GLContext::ForgetCurrent();
    return m_pContext && m_pContext->MakeCurrent();
}

void GLBackend::BeginScene() { GLContext::ForgetCurrent(); }

// Creates the context, sets the GL state that stays fixed for the device's life, and makes the
// buffers, samplers and helper framebuffers that the other methods take for granted. A device
// without a window gets a surfaceless context.
HRESULT GLBackend::Init(const D3DPRESENT_PARAMETERS& params) {
    std::string error;
    if (params.hDeviceWindow)
        m_pContext = GLContext::CreateForWindow(static_cast<SDL_Window*>(params.hDeviceWindow), error);
    else
        m_pContext = GLContext::CreateSurfaceless(error);
    // Nothing has been created yet, so m_bInitialized stays false and Shutdown has no GL objects
    // to delete.
    if (!m_pContext) {
        LogMessage(D3D9LogLevel::Error, "IDirect3D9::CreateDevice: no OpenGL context: %s", error.c_str());
        return D3DERR_NOTAVAILABLE;
    }
    glEnable(GL_DEBUG_OUTPUT);
    glDebugMessageCallback(DebugMessage, nullptr);
    // Direct3D's conventions: row 0 at the top and depth from 0 to 1. Render targets therefore
    // hold their rows in Direct3D order, and only Present has to flip them.
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    glFrontFace(GL_CW);
    glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    // Rows in memory follow each other without padding. An R16F row 3 pixels wide is 6 bytes,
    // which GL's default alignment of 4 would round up to 8.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    GLint subpixelBits = 8;
    glGetIntegerv(GL_SUBPIXEL_BITS, &subpixelBits);
    // Keeps an odd driver answer from giving a useless shift in the next line.
    subpixelBits = std::clamp(subpixelBits, 4, 8);
    // With 8 bits this is 1 - 2/256 = 0.9921875, or 127/256 of a pixel; with 4 bits it is 0.875,
    // or 7/16 of a pixel. ApplyViewport divides it by the viewport size.
    m_fPixelShift = 1.0f - 2.0f / float(1 << subpixelBits);
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    // Decides what the automatic modes of shadow filtering and early flushing do.
    m_bSoftwareRasterizer = IsSoftwareRasterizer(renderer);

    const GLsizeiptr sizes[6] = {VS_FLOAT_BYTES, PS_FLOAT_BYTES, INT_BOOL_BYTES, INT_BOOL_BYTES, 16, 0};
    uint32_t* buffers[5] = {&m_uVSFloatBuffer, &m_uPSFloatBuffer, &m_uVSIntBoolBuffer, &m_uPSIntBoolBuffer,
                            &m_uFixupBuffer};
    const GLuint bindings[5] = {D3DX::BINDING_VS_FLOAT, D3DX::BINDING_PS_FLOAT, D3DX::BINDING_VS_INT_BOOL,
                                D3DX::BINDING_PS_INT_BOOL, D3DX::BINDING_POSITION_FIXUP};
    // Initial contents for the buffers below, sized for the largest of them; the smaller ones read
    // just the front part.
    std::vector<uint8_t> zeros(VS_FLOAT_BYTES, 0);
    for (int i = 0; i < 5; ++i) {
        glCreateBuffers(1, buffers[i]);
        // The storage cannot be resized, and GL_DYNAMIC_STORAGE_BIT is what allows the later
        // glNamedBufferSubData calls.
        glNamedBufferStorage(*buffers[i], sizes[i], zeros.data(), GL_DYNAMIC_STORAGE_BIT);
        glBindBufferBase(GL_UNIFORM_BUFFER, bindings[i], *buffers[i]);
    }
    glCreateSamplers(SAMPLER_UNITS, m_aSamplers);
    // Each unit keeps its own sampler object for good, so ApplySamplers changes parameters and
    // never has to bind again.
    for (GLuint unit = 0; unit < SAMPLER_UNITS; ++unit) glBindSampler(unit, m_aSamplers[unit]);
    glCreateFramebuffers(1, &m_uReadFramebuffer);
    glCreateFramebuffers(1, &m_uBlitFramebuffer);
    m_bInitialized = true;
    return D3D_OK;
}

// Gives the size in pixels, which on a scaled display can differ from the window's size. Width and
// height are left untouched when the result is false, as for a window without a drawable area.
bool GLBackend::WindowSize(HANDLE window, UINT& width, UINT& height) {
    if (!window) return false;
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(static_cast<SDL_Window*>(window), &w, &h);
    if (w <= 0 || h <= 0) return false;
    width = UINT(w);
    height = UINT(h);
    return true;
}

// May run twice, as the destructor calls it as well: the second call finds m_bInitialized false
// and an empty context pointer.
void GLBackend::Shutdown() {
    if (!m_bInitialized) {
        m_pContext.reset();
        return;
    }
    m_bInitialized = false;
    // Names can be deleted only while their context is current. If it cannot be made current, the
    // single deletions are skipped and the context is just released.
    if (Activate()) {
        for (auto& entry : m_programs)
            if (entry.second) glDeleteProgram(entry.second);
        m_programs.clear();
        if (m_uFixedVertexShader) glDeleteShader(m_uFixedVertexShader);
        if (m_uFixedPixelShader) glDeleteShader(m_uFixedPixelShader);
        for (auto& entry : m_framebuffers) glDeleteFramebuffers(1, &entry.second);
        m_framebuffers.clear();
        glDeleteFramebuffers(1, &m_uReadFramebuffer);
        glDeleteFramebuffers(1, &m_uBlitFramebuffer);
        if (m_uScratchRenderbuffer) glDeleteRenderbuffers(1, &m_uScratchRenderbuffer);
        GLuint buffers[6] = {m_uVSFloatBuffer,   m_uPSFloatBuffer, m_uVSIntBoolBuffer,
                             m_uPSIntBoolBuffer, m_uFixupBuffer,   m_uFixedFunctionBuffer};
        // GL ignores the name 0, so a buffer that was never created needs no test.
        glDeleteBuffers(6, buffers);
        glDeleteSamplers(SAMPLER_UNITS, m_aSamplers);
        if (m_pFlushFence) glDeleteSync(static_cast<GLsync>(m_pFlushFence));
        m_pFlushFence = nullptr;
        for (auto& fence : m_frameFences) glDeleteSync(static_cast<GLsync>(fence.first));
        m_frameFences.clear();
        glDisable(GL_DEBUG_OUTPUT);
        // Waits until GL has finished with everything before the context is destroyed.
        glFinish();
    }
    m_pContext.reset();
}

void GLBackend::OnStateReset() {
    // Everything is re-applied at the next draw; GL objects stay as they are.
    m_bFixedFunctionDirty = true;
    // The m_gl cache is kept on purpose, since GL still holds the values it records.
    m_uCurrentProgramKey = ~0ull;
}

// ---- framebuffers ----

uint32_t GLBackend::DepthAttachmentPoint(const SurfaceImpl& surface) const {
    // A packed format must be attached at the combined point, or its stencil half would be missing
    // from the framebuffer.
    return surface.m_sub.pFormat->stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
}

// Puts a surface on an attachment point according to its storage: a level of a texture, a texture
// of its own, or a renderbuffer. A null surface empties the point, whichever kind was there.
void GLBackend::AttachSurface(uint32_t framebuffer, uint32_t attachment, SurfaceImpl* surface) {
    if (!surface) {
        glNamedFramebufferRenderbuffer(framebuffer, attachment, GL_RENDERBUFFER, 0);
        return;
    }
    if (TextureCore* texture = surface->m_pTexture) {
        // A cube's faces are layers to GL; attaching the plain level would attach all six faces as
        // a layered image.
        if (texture->eType == D3DRTYPE_CUBETEXTURE)
            glNamedFramebufferTextureLayer(framebuffer, attachment, texture->uGLName, GLint(surface->m_sub.uLevel),
                                           GLint(surface->m_sub.uFace));
        else
            glNamedFramebufferTexture(framebuffer, attachment, texture->uGLName, GLint(surface->m_sub.uLevel));
        return;
    }
    if (surface->m_uGLTexture) glNamedFramebufferTexture(framebuffer, attachment, surface->m_uGLTexture, 0);
    else glNamedFramebufferRenderbuffer(framebuffer, attachment, GL_RENDERBUFFER, surface->m_uGLRenderbuffer);
}

// Tells whether the storage has an alpha channel that the Direct3D format does not show. Such
// alpha may hold leftovers, so blending must not read it and copies out of it need RestorePadding
// first.
bool GLBackend::AlphaIsPadding(const SurfaceImpl* surface) {
    if (!surface) return false;
    if (surface->m_pTexture) return surface->m_pTexture->bGLWindowOrder;
    return surface->m_uGLTexture && surface->m_sub.pFormat->format == D3DFMT_X8R8G8B8;
}

// Returns the framebuffer cached for a set of surfaces or builds it. The attachments are taken
// from m_state and not from the key, so the key must describe the targets that are set right now.
uint32_t GLBackend::FramebufferFor(const FramebufferKey& key) {
    auto it = m_framebuffers.find(key);
    if (it != m_framebuffers.end()) return it->second;
    GLuint framebuffer = 0;
    glCreateFramebuffers(1, &framebuffer);
    GLenum drawBuffers[MAX_RENDER_TARGETS];
    for (UINT i = 0; i < MAX_RENDER_TARGETS; ++i) {
        SurfaceImpl* target = m_state.apRenderTargets[i];
        if (target) AttachSurface(framebuffer, GL_COLOR_ATTACHMENT0 + i, target);
        // Empty slots get GL_NONE, so shader outputs keep their index: with targets 0 and 2 set,
        // output 2 still goes to attachment 2.
        drawBuffers[i] = target ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
    }
    glNamedFramebufferDrawBuffers(framebuffer, MAX_RENDER_TARGETS, drawBuffers);
    if (SurfaceImpl* depth = m_state.pDepthStencil) AttachSurface(framebuffer, DepthAttachmentPoint(*depth), depth);
    GLenum status = glCheckNamedFramebufferStatus(framebuffer, GL_DRAW_FRAMEBUFFER);
    // Only logged. The framebuffer is cached all the same, so the message appears once for a
    // combination and not at each draw.
    if (status != GL_FRAMEBUFFER_COMPLETE)
        LogMessage(D3D9LogLevel::Error, "OpenGL: render targets form an incomplete framebuffer (0x%X)", status);
    m_framebuffers.emplace(key, framebuffer);
    return framebuffer;
}

// Drops the framebuffers that contain a surface, so that none keeps pointing at storage that is
// gone. Serial 0 marks an empty slot in a key and would match framebuffers that merely lack a
// target.
void GLBackend::ForgetSurface(uint64_t serial) {
    for (auto it = m_framebuffers.begin(); it != m_framebuffers.end();) {
        if (std::find(it->first.begin(), it->first.end(), serial) != it->first.end()) {
            glDeleteFramebuffers(1, &it->second);
            // Deleting the bound framebuffer makes GL fall back to the default one. Clearing the
            // name here forces ApplyTargets to bind again.
            if (it->second == m_uDrawFramebuffer) {
                m_uDrawFramebuffer = 0;
                m_currentKey = FramebufferKey{};
            }
            it = m_framebuffers.erase(it);
        } else {
            ++it;
        }
    }
}

// Binds the framebuffer for the current targets, keyed by surface serials with the depth surface
// last. The loop over the targets runs even if the key has not changed, because a target's alpha
// handling can change while it stays bound.
void GLBackend::ApplyTargets() {
    for (SurfaceImpl* target : m_state.apRenderTargets) {
        StoreAlphaFor(target);
        // Marked before the draw or clear that follows, so a later copy out of this target knows
        // its padding may no longer be 1.
        if (AlphaIsPadding(target)) target->m_bGLPaddingWritten = true;
    }
    FramebufferKey key{};
    for (UINT i = 0; i < MAX_RENDER_TARGETS; ++i)
        key[i] = m_state.apRenderTargets[i] ? m_state.apRenderTargets[i]->m_uSerial : 0;
    key[MAX_RENDER_TARGETS] = m_state.pDepthStencil ? m_state.pDepthStencil->m_uSerial : 0;
    // The second test matters when no target is set: the key is then all zero and equals the one
    // ForgetSurface leaves behind.
    if (key == m_currentKey && m_uDrawFramebuffer) return;
    m_uDrawFramebuffer = FramebufferFor(key);
    m_currentKey = key;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_uDrawFramebuffer);
}

// ---- GL state: only what differs from what GL holds is sent ----

bool GLBackend::Update(uint64_t& cached, uint64_t value) {
    // Returns true when the value is new and the caller has to send it. The cache is written at
    // once, so a caller that gets true must make the GL call.
    if (cached == value) return false;
    cached = value;
    return true;
}

void GLBackend::Enable(uint32_t cap, uint64_t& cached, bool on) {
    // The cache holds 0 or 1 for a known state, so the first call after an unknown one goes
    // through.
    if (!Update(cached, on ? 1 : 0)) return;
    if (on) glEnable(cap);
    else glDisable(cap);
}

void GLBackend::SetScissor(LONG x, LONG y, LONG width, LONG height) {
    // The single | is deliberate: both cache words must be updated, and || would skip the second
    // when the first has changed.
    if (Update(m_gl.scissorOrigin, Pack(uint32_t(x), uint32_t(y))) |
        Update(m_gl.scissorSize, Pack(uint32_t(width), uint32_t(height))))
        glScissor(x, y, width, height);
}

void GLBackend::SetColorMask(UINT target, DWORD mask) {
    // Only the four channel bits are compared, in the order red, green, blue, alpha.
    if (Update(m_gl.colorMask[target], mask & 0xF))
        glColorMaski(target, (mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0);
}

void GLBackend::SetDepthMask(bool write) {
    if (Update(m_gl.depthMask, write ? 1 : 0)) glDepthMask(write ? GL_TRUE : GL_FALSE);
}

void GLBackend::SetStencilMask(DWORD mask) {
    if (Update(m_gl.stencilMask, mask)) glStencilMask(mask);
}

// ---- state ----

void GLBackend::ApplyViewport() {
    const D3DVIEWPORT9& vp = m_state.viewport;
    // A single | again, so that origin and size are both recorded.
    if (Update(m_gl.viewportOrigin, Pack(vp.X, vp.Y)) | Update(m_gl.viewportSize, Pack(vp.Width, vp.Height)))
        glViewport(GLint(vp.X), GLint(vp.Y), GLsizei(vp.Width), GLsizei(vp.Height));
    if (Update(m_gl.depthRange, Pack(FloatBits(vp.MinZ), FloatBits(vp.MaxZ)))) glDepthRangef(vp.MinZ, vp.MaxZ);
    if (vp.Width != m_uFixupWidth || vp.Height != m_uFixupHeight) {
        m_uFixupWidth = vp.Width;
        m_uFixupHeight = vp.Height;
        // Direct3D 9 pixel centres sit on integers, GL's on half-integers: shift
        // by half a pixel less one sub-pixel step (m_fPixelShift, in units of
        // two pixels per clip-space unit), so that Direct3D's integer edges
        // never land on a GL pixel centre, where the flipped origin would turn
        // GL's tie rule against Direct3D's top-left rule.
        float fixup[4] = {m_fPixelShift / float(vp.Width), -m_fPixelShift / float(vp.Height), 0.0f, 0.0f};
        // The shift goes to the vertex shaders as a uniform. It depends on the viewport's size
        // alone, so moving the viewport does not upload it again.
        glNamedBufferSubData(m_uFixupBuffer, 0, sizeof(fixup), fixup);
    }
}

void GLBackend::ApplyScissor() {
    bool enabled = m_state.aRenderStates[D3DRS_SCISSORTESTENABLE] != 0;
    Enable(GL_SCISSOR_TEST, m_gl.scissorTest, enabled);
    if (enabled) {
        const RECT& r = m_state.scissor;
        // Direct3D gives edges and GL wants a size: left 100 and right 300 become x 100, width
        // 200. While the test is off the rectangle is not sent.
        SetScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
    }
}

namespace {
// Process-wide and atomic, so the switch may be set from another thread; ApplyDepthStencil reads
// it the next time it runs.
std::atomic<bool> s_bStencilAsAsked{false};
}  // namespace

void GLBackend::SetStencilAsAsked(bool asked) { s_bStencilAsAsked.store(asked); }

// Finds out whether the stencil test could reject a pixel or change a stencil value. A test of
// ALWAYS with KEEP operations does neither, nor does ALWAYS with REPLACE when the write mask is 0.
bool GLBackend::StencilHasEffect(const DWORD* rs) {
    if (!rs[D3DRS_STENCILENABLE]) return false;
    const bool twoSided = rs[D3DRS_TWOSIDEDSTENCILMODE] != 0;
    const bool writes = (rs[D3DRS_STENCILWRITEMASK] & 0xFF) != 0;
    // With an always-passing test the fail operation never runs.
    auto faceHasEffect = [&](D3DRENDERSTATETYPE func, D3DRENDERSTATETYPE depthFail, D3DRENDERSTATETYPE pass) {
        // A test other than ALWAYS may reject pixels, so it counts even when nothing is written.
        return rs[func] != D3DCMP_ALWAYS ||
               (writes && (rs[depthFail] != D3DSTENCILOP_KEEP || rs[pass] != D3DSTENCILOP_KEEP));
    };
    // The counter-clockwise states count only in two-sided mode; otherwise both faces use the
    // first set.
    return faceHasEffect(D3DRS_STENCILFUNC, D3DRS_STENCILZFAIL, D3DRS_STENCILPASS) ||
           (twoSided && faceHasEffect(D3DRS_CCW_STENCILFUNC, D3DRS_CCW_STENCILZFAIL, D3DRS_CCW_STENCILPASS));
}

void GLBackend::ApplyDepthStencil() {
    const DWORD* rs = m_state.aRenderStates;
    Enable(GL_DEPTH_TEST, m_gl.depthTest, rs[D3DRS_ZENABLE] != 0);
    GLenum depthFunc = CompareFunction(rs[D3DRS_ZFUNC]);
    if (Update(m_gl.depthFunc, depthFunc)) glDepthFunc(depthFunc);
    SetDepthMask(rs[D3DRS_ZWRITEENABLE] != 0);
    // The software rasteriser's pixels cost more with the stencil test on, even one that changes nothing.
    const bool stencil = s_bStencilAsAsked.load() ? rs[D3DRS_STENCILENABLE] != 0 : StencilHasEffect(rs);
    Enable(GL_STENCIL_TEST, m_gl.stencilTest, stencil);
    // The functions and operations below are not cached. They are sent in full whenever this runs
    // with the test on, so leaving them out here loses nothing.
    if (!stencil) return;
    GLint ref = GLint(rs[D3DRS_STENCILREF] & 0xFF);
    glStencilFuncSeparate(GL_FRONT, CompareFunction(rs[D3DRS_STENCILFUNC]), ref, rs[D3DRS_STENCILMASK]);
    glStencilOpSeparate(GL_FRONT, StencilOperation(rs[D3DRS_STENCILFAIL]), StencilOperation(rs[D3DRS_STENCILZFAIL]),
                        StencilOperation(rs[D3DRS_STENCILPASS]));
    // GL keeps separate state for back faces, which are the counter-clockwise ones here. In
    // one-sided mode they must be given the front's values, or they would keep those of an earlier
    // two-sided draw.
    bool twoSided = rs[D3DRS_TWOSIDEDSTENCILMODE] != 0;
    glStencilFuncSeparate(GL_BACK, CompareFunction(rs[twoSided ? D3DRS_CCW_STENCILFUNC : D3DRS_STENCILFUNC]), ref,
                          rs[D3DRS_STENCILMASK]);
    glStencilOpSeparate(GL_BACK, StencilOperation(rs[twoSided ? D3DRS_CCW_STENCILFAIL : D3DRS_STENCILFAIL]),
                        StencilOperation(rs[twoSided ? D3DRS_CCW_STENCILZFAIL : D3DRS_STENCILZFAIL]),
                        StencilOperation(rs[twoSided ? D3DRS_CCW_STENCILPASS : D3DRS_STENCILPASS]));
    SetStencilMask(rs[D3DRS_STENCILWRITEMASK]);
}

// Sends the blend state and the colour masks. The masks come last and outside the blend test,
// because they apply to unblended draws too.
void GLBackend::ApplyBlend() {
    const DWORD* rs = m_state.aRenderStates;
    bool blend = rs[D3DRS_ALPHABLENDENABLE] != 0;
    Enable(GL_BLEND, m_gl.blend, blend);
    if (blend) {
        DWORD source = rs[D3DRS_SRCBLEND], dest = rs[D3DRS_DESTBLEND];
        ResolveBlendPair(source, dest);
        // Without separate alpha blending, alpha follows the colour factors after the pair has
        // been resolved, and uses the colour operation.
        DWORD sourceAlpha = source, destAlpha = dest, opAlpha = rs[D3DRS_BLENDOP];
        if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
            sourceAlpha = rs[D3DRS_SRCBLENDALPHA];
            destAlpha = rs[D3DRS_DESTBLENDALPHA];
            opAlpha = rs[D3DRS_BLENDOPALPHA];
            ResolveBlendPair(sourceAlpha, destAlpha);
        }
        GLenum factors[4] = {BlendFactor(source), BlendFactor(dest), BlendFactor(sourceAlpha), BlendFactor(destAlpha)};
        // A target without alpha has alpha 1 whatever its storage holds.
        if (AlphaIsPadding(m_state.apRenderTargets[0]))
            for (GLenum& factor : factors) factor = WithDestinationAlphaOne(factor);
        // The GL factor values fit in 16 bits, so two share each half of the word: colour factors
        // in the high half, alpha factors in the low one.
        if (Update(m_gl.blendFunc, Pack(factors[0] << 16 | factors[1], factors[2] << 16 | factors[3])))
            glBlendFuncSeparate(factors[0], factors[1], factors[2], factors[3]);
        GLenum colorOp = BlendEquation(rs[D3DRS_BLENDOP]), alphaOp = BlendEquation(opAlpha);
        if (Update(m_gl.blendEquation, Pack(colorOp, alphaOp))) glBlendEquationSeparate(colorOp, alphaOp);
        if (Update(m_gl.blendColor, rs[D3DRS_BLENDFACTOR])) {
            float factor[4];
            ColorToFloats(rs[D3DRS_BLENDFACTOR], factor);
            glBlendColor(factor[0], factor[1], factor[2], factor[3]);
        }
    }
    const DWORD masks[MAX_RENDER_TARGETS] = {rs[D3DRS_COLORWRITEENABLE], rs[D3DRS_COLORWRITEENABLE1],
                                             rs[D3DRS_COLORWRITEENABLE2], rs[D3DRS_COLORWRITEENABLE3]};
    for (UINT i = 0; i < MAX_RENDER_TARGETS; ++i) SetColorMask(i, masks[i]);
}

void GLBackend::ApplyRaster() {
    const DWORD* rs = m_state.aRenderStates;
    // Clockwise triangles are front faces (glFrontFace(GL_CW) at start).
    DWORD cull = rs[D3DRS_CULLMODE];
    Enable(GL_CULL_FACE, m_gl.cullFace, cull != D3DCULL_NONE);
    if (cull != D3DCULL_NONE) {
        // D3DCULL_CW removes the clockwise triangles, which are the front faces.
        GLenum face = cull == D3DCULL_CW ? GL_FRONT : GL_BACK;
        if (Update(m_gl.cullMode, face)) glCullFace(face);
    }
    GLenum fill = rs[D3DRS_FILLMODE] == D3DFILL_POINT ? GL_POINT
                  : rs[D3DRS_FILLMODE] == D3DFILL_WIREFRAME ? GL_LINE
                                                            : GL_FILL;
    if (Update(m_gl.polygonMode, fill)) glPolygonMode(GL_FRONT_AND_BACK, fill);
    // Both states carry the bits of a float in a DWORD, so they are reinterpreted and not
    // converted.
    float bias = DwordToFloat(rs[D3DRS_DEPTHBIAS]);
    float slope = DwordToFloat(rs[D3DRS_SLOPESCALEDEPTHBIAS]);
    bool offset = bias != 0.0f || slope != 0.0f;
    // GL has one offset switch for each polygon mode. The three are switched together under one
    // cache word, so a change of fill mode needs nothing more.
    if (Update(m_gl.polygonOffset, offset ? 1 : 0)) {
        for (GLenum cap : {GL_POLYGON_OFFSET_FILL, GL_POLYGON_OFFSET_LINE, GL_POLYGON_OFFSET_POINT}) {
            if (offset) glEnable(cap);
            else glDisable(cap);
        }
    }
    if (offset) {
        // Direct3D's bias is in depth units; GL's counts steps of the depth format.
        const SurfaceImpl* depth = m_state.pDepthStencil;
        // A bias of 0.001 is about 65.5 steps on D16 and about 16777 on D24S8. The slope factor
        // means the same in both interfaces and passes unchanged.
        const float units = bias * DepthBiasSteps(depth ? depth->m_sub.pFormat->glInternal : 0);
        if (Update(m_gl.polygonOffsetValues, Pack(FloatBits(slope), FloatBits(units)))) glPolygonOffset(slope, units);
    }
    Enable(GL_MULTISAMPLE, m_gl.multisample, rs[D3DRS_MULTISAMPLEANTIALIAS] != 0);
}

// Walks the dirty-unit bits, lowest first: a mask of binary 101 visits units 0 and 2. The mask is
// cleared up front, as the whole of it is dealt with here.
void GLBackend::ApplyTextures() {
    uint32_t units = m_state.uDirtyTextureUnits;
    m_state.uDirtyTextureUnits = 0;
    for (GLuint unit = 0; units; ++unit, units >>= 1) {
        if (!(units & 1)) continue;
        TextureCore* core = m_state.apTextureCores[unit];
        GLuint name = core ? core->uGLName : 0;
        // A unit may be marked dirty and still end up with the texture it had; the bind is then
        // skipped. Name 0 unbinds.
        if (m_aBoundTextures[unit] != name) {
            glBindTextureUnit(unit, name);
            m_aBoundTextures[unit] = name;
        }
    }
}

// Translates the sampler states of the dirty units into a SamplerParams and sends the fields that
// differ from the last set. m_aSamplerParams must therefore mirror what the GL sampler objects
// really hold.
void GLBackend::ApplySamplers() {
    const bool nearestShadows = m_bNearestShadows;
    uint32_t units = m_state.uDirtySamplerUnits;
    m_state.uDirtySamplerUnits = 0;
    // Units that either shader samples as a shadow map; these compare against a reference instead
    // of returning the stored depth.
    uint32_t shadowUnits = (m_state.pPixelShader ? m_state.pPixelShader->m_core.uShadowUnitMask : 0) |
                           (m_state.pVertexShader ? m_state.pVertexShader->m_core.uShadowUnitMask : 0);
    float maxAnisotropy = float(m_pDevice->Caps().MaxAnisotropy);
    for (GLuint unit = 0; units; ++unit, units >>= 1) {
        if (!(units & 1)) continue;
        const DWORD* s = m_state.aSamplerStates[unit];
        SamplerParams p;
        // Anisotropic filtering lies above D3DTEXF_LINEAR, so it counts as linear here and the
        // degree is set separately below.
        bool linearMin = s[D3DSAMP_MINFILTER] >= D3DTEXF_LINEAR;
        // GL folds the mip filter into the minification filter. NONE picks a filter that reads no
        // mips, which also lets a texture with a single level work.
        switch (s[D3DSAMP_MIPFILTER]) {
        case D3DTEXF_NONE: p.minFilter = linearMin ? GL_LINEAR : GL_NEAREST; break;
        case D3DTEXF_POINT: p.minFilter = linearMin ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST; break;
        default: p.minFilter = linearMin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR; break;
        }
        p.magFilter = s[D3DSAMP_MAGFILTER] >= D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST;
        p.wrapS = AddressMode(s[D3DSAMP_ADDRESSU]);
        p.wrapT = AddressMode(s[D3DSAMP_ADDRESSV]);
        p.wrapR = AddressMode(s[D3DSAMP_ADDRESSW]);
        bool anisotropic = s[D3DSAMP_MINFILTER] == D3DTEXF_ANISOTROPIC || s[D3DSAMP_MAGFILTER] == D3DTEXF_ANISOTROPIC;
        // A request for 16 on an adapter limited to 8 gives 8. Without anisotropic filtering the
        // degree is 1, which turns it off.
        p.anisotropy = anisotropic ? std::min(float(s[D3DSAMP_MAXANISOTROPY]), maxAnisotropy) : 1.0f;
        p.lodBias = DwordToFloat(s[D3DSAMP_MIPMAPLODBIAS]);
        // D3DSAMP_MAXMIPLEVEL names the most detailed level allowed: 2 keeps levels 0 and 1 from
        // being used.
        p.minLod = float(s[D3DSAMP_MAXMIPLEVEL]);
        p.border = s[D3DSAMP_BORDERCOLOR];
        p.compare = (shadowUnits & (1u << unit)) ? GL_COMPARE_REF_TO_TEXTURE : GL_NONE;
        // One depth comparison a sample instead of a blend of several, which costs a software
        // rasteriser less. It also takes the mip filter out.
        if (p.compare != GL_NONE && nearestShadows) {
            p.minFilter = GL_NEAREST;
            p.magFilter = GL_NEAREST;
        }
        SamplerParams& old = m_aSamplerParams[unit];
        if (p == old) continue;
        GLuint sampler = m_aSamplers[unit];
        if (p.minFilter != old.minFilter) glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, p.minFilter);
        if (p.magFilter != old.magFilter) glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, p.magFilter);
        if (p.wrapS != old.wrapS) glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, p.wrapS);
        if (p.wrapT != old.wrapT) glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, p.wrapT);
        if (p.wrapR != old.wrapR) glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, p.wrapR);
        if (p.anisotropy != old.anisotropy) glSamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY, p.anisotropy);
        if (p.lodBias != old.lodBias) glSamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, p.lodBias);
        if (p.minLod != old.minLod) glSamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, p.minLod);
        if (p.border != old.border) {
            float border[4];
            ColorToFloats(p.border, border);
            glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, border);
        }
        if (p.compare != old.compare) {
            glSamplerParameteri(sampler, GL_TEXTURE_COMPARE_MODE, p.compare);
            // A sample passes when the reference depth is at or in front of the stored one.
            glSamplerParameteri(sampler, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
        }
        old = p;
    }
}

// Uploads the changed float registers as one range for each stage, and the integer and boolean
// registers as whole blocks. The float ranges are emptied here; the DIRTY bits are cleared by
// ApplyState.
void GLBackend::ApplyConstants() {
    FloatRegisters& vs = m_state.vsFloat;
    if (vs.uDirtyBegin < vs.uDirtyEnd) {
        // The range is in registers and leaves out its end. Registers 4 and 5 are begin 4, end 6:
        // byte offset 64, 32 bytes, read from float 16 on.
        glNamedBufferSubData(m_uVSFloatBuffer, GLintptr(vs.uDirtyBegin) * 16,
                             GLsizeiptr(vs.uDirtyEnd - vs.uDirtyBegin) * 16, &vs.af[vs.uDirtyBegin * 4]);
        vs.uDirtyBegin = vs.uDirtyEnd = 0;
    }
    FloatRegisters& ps = m_state.psFloat;
    if (ps.uDirtyBegin < ps.uDirtyEnd) {
        // The marked range may run past the pixel shader's registers; without the cut the upload
        // would exceed the smaller buffer.
        UINT end = std::min(ps.uDirtyEnd, PS_FLOAT_REGISTERS);
        if (ps.uDirtyBegin < end)
            glNamedBufferSubData(m_uPSFloatBuffer, GLintptr(ps.uDirtyBegin) * 16, GLsizeiptr(end - ps.uDirtyBegin) * 16,
                                 &ps.af[ps.uDirtyBegin * 4]);
        ps.uDirtyBegin = ps.uDirtyEnd = 0;
    }
    auto uploadIntBool = [](GLuint buffer, const int* ints, const BOOL* bools) {
        uint8_t block[INT_BOOL_BYTES] = {};
        std::memcpy(block, ints, INT_REGISTERS * 16);
        for (UINT i = 0; i < BOOL_REGISTERS; ++i) {
            // Written as a full 32-bit 0 or 1, because a BOOL may hold other non-zero values. Each
            // one begins a 16-byte slot, the array stride of a uniform block.
            uint32_t value = bools[i] ? 1u : 0u;
            std::memcpy(block + D3DX::BOOL_REGISTER_BYTE_OFFSET + 16 * i, &value, 4);
        }
        glNamedBufferSubData(buffer, 0, INT_BOOL_BYTES, block);
    };
    if (m_state.uDirty & DIRTY_VS_INT_BOOL) uploadIntBool(m_uVSIntBoolBuffer, m_state.aVSInt, m_state.aVSBool);
    if (m_state.uDirty & DIRTY_PS_INT_BOOL) uploadIntBool(m_uPSIntBoolBuffer, m_state.aPSInt, m_state.aPSBool);
}

// Binds the declaration's vertex array and brings its stream and index bindings up to date.
// Bindings belong to the vertex array, so the record of them is kept in the declaration and
// survives a switch to another one. A declaration must be set.
void GLBackend::ApplyVertexInput(bool instanced) {
    VertexDeclImpl* decl = m_state.pDecl;
    GLuint vertexArray = decl->m_uGLVertexArray;
    if (m_uBoundVertexArray != vertexArray) {
        glBindVertexArray(vertexArray);
        m_uBoundVertexArray = vertexArray;
    }
    // mask & (mask - 1) drops the lowest set bit: binary 1010 visits stream 1, then stream 3.
    for (uint32_t mask = decl->m_uStreamMask; mask; mask &= mask - 1) {
        UINT s = UINT(__builtin_ctz(mask));
        const StreamSource& stream = m_state.aStreams[s];
        VertexDeclImpl::StreamBinding wanted;
        wanted.uBuffer = stream.pBuffer ? stream.pBuffer->m_uSerial : 0;
        wanted.uOffset = stream.uOffset;
        wanted.uStride = stream.uStride;
        // The two top bits of the frequency are flags and are cut off, leaving the number of
        // instances that share one element. A divisor of 0 steps once a vertex.
        wanted.uDivisor = instanced && (stream.uFrequency & D3DSTREAMSOURCE_INSTANCEDATA)
                              ? (stream.uFrequency & 0x3FFFFFFFu)
                              : 0;
        wanted.uName = stream.pBuffer ? stream.pBuffer->m_core.uGLName : 0;
        VertexDeclImpl::StreamBinding& bound = decl->m_aBound[s];
        // Both serial and name are compared: GL may reuse the name of a deleted buffer, and the
        // same buffer object may come to have another name.
        if (bound.uBuffer != wanted.uBuffer || bound.uName != wanted.uName || bound.uOffset != wanted.uOffset ||
            bound.uStride != wanted.uStride)
            glVertexArrayVertexBuffer(vertexArray, s, wanted.uName, GLintptr(wanted.uOffset), GLsizei(wanted.uStride));
        if (bound.uDivisor != wanted.uDivisor) glVertexArrayBindingDivisor(vertexArray, s, wanted.uDivisor);
        bound = wanted;
    }
    uint64_t indices = m_state.pIndices ? m_state.pIndices->m_uSerial : 0;
    uint32_t indexName = m_state.pIndices ? m_state.pIndices->m_core.uGLName : 0;
    // The element buffer is part of the vertex array too, hence the record in the declaration.
    if (decl->m_uBoundIndexBuffer != indices || decl->m_uBoundIndexName != indexName) {
        glVertexArrayElementBuffer(vertexArray, indexName);
        decl->m_uBoundIndexBuffer = indices;
        decl->m_uBoundIndexName = indexName;
    }
    m_bLastInstanced = instanced;
}

namespace {
// Process-wide; ApplyState compares the outcome with m_bNearestShadows at each draw, so a change
// takes effect with the next one.
std::atomic<GLBackend::ShadowFiltering> s_eShadowFiltering{GLBackend::ShadowFiltering::Automatic};
}  // namespace

void GLBackend::SetShadowFiltering(ShadowFiltering filtering) { s_eShadowFiltering.store(filtering); }

namespace {
SwitchedMode<GLBackend::EarlyFlush> s_earlyFlush{GLBackend::EarlyFlush::Automatic};
// Draws and vertices gathered before an early flush: with fewer, the flush
// and its fence cost more than the rasteriser's time they win (a run of tiny
// draws waits for enough vertices to be worth a pass).
constexpr uint32_t kDrawsPerEarlyFlush = 12;
// Both limits must be reached: draws of 100 vertices flush at the 30th, and draws of 1000 at the
// 12th.
constexpr uint32_t kVerticesPerEarlyFlush = 3000;
}  // namespace

void GLBackend::SetEarlyFlush(EarlyFlush mode) { s_earlyFlush.mode.store(mode); }
uint64_t GLBackend::GetEarlyFlushes() { return s_earlyFlush.count.load(); }

// Hands the gathered draws to GL early, so that drawing proceeds while the program prepares more.
// In automatic mode this is done for a software rasteriser only.
void GLBackend::FlushWhenIdle(uint32_t vertices) {
    const EarlyFlush mode = s_earlyFlush.Get();
    if (mode == EarlyFlush::Off || (mode == EarlyFlush::Automatic && !m_bSoftwareRasterizer)) return;
    m_uVerticesSinceFlush += vertices;
    if (++m_uDrawsSinceFlush < kDrawsPerEarlyFlush || m_uVerticesSinceFlush < kVerticesPerEarlyFlush) return;
    if (m_pFlushFence) {
        GLsync fence = static_cast<GLsync>(m_pFlushFence);
        // The zero timeout only asks. While the last batch is still being drawn the counters stay
        // as they are, so the next draw asks again.
        if (glClientWaitSync(fence, 0, 0) == GL_TIMEOUT_EXPIRED) return;  // still drawing
        glDeleteSync(fence);
    }
    // The fence flushes the pending draws.
    m_pFlushFence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // Without it the commands could sit in the driver's queue until something else flushes them.
    glFlush();
    m_uDrawsSinceFlush = 0;
    m_uVerticesSinceFlush = 0;
    s_earlyFlush.Count();
}

// Brings GL in line with the device state before a draw. Returns false when there is no program to
// draw with. Targets come first, since binding them can set further dirty bits that the later
// steps must see.
bool GLBackend::ApplyState(bool instanced) {
    uint32_t dirty = m_state.uDirty;
    if (dirty & DIRTY_TARGETS) {
        ApplyTargets();
        dirty |= m_state.uDirty;  // a target given its alpha back is bound again wherever it was
    }
    if (dirty & DIRTY_VIEWPORT) ApplyViewport();
    if (dirty & DIRTY_SCISSOR) ApplyScissor();
    if (dirty & DIRTY_DEPTH_STENCIL) ApplyDepthStencil();
    if (dirty & DIRTY_BLEND) ApplyBlend();
    if (dirty & DIRTY_RASTER) ApplyRaster();
    // Leaves before uDirty is cleared, so the groups are applied again at the next draw and
    // nothing is lost.
    if (CurrentProgram() == 0) return false;
    if (dirty & DIRTY_TEXTURES) ApplyTextures();
    const ShadowFiltering shadowFiltering = s_eShadowFiltering.load(std::memory_order_relaxed);
    // Automatic means nearest on a software rasteriser and the filter the program asked for
    // elsewhere.
    const bool nearestShadows = shadowFiltering == ShadowFiltering::Nearest ||
                                (shadowFiltering == ShadowFiltering::Automatic && m_bSoftwareRasterizer);
    if (nearestShadows != m_bNearestShadows) {
        // Every unit takes the filtering again.
        m_bNearestShadows = nearestShadows;
        // Sets one bit for each unit, because the filtering is folded into every shadow unit's
        // parameters. ApplySamplers still sends only what changes.
        m_state.uDirtySamplerUnits = (1u << SAMPLER_UNITS) - 1;
        dirty |= DIRTY_SAMPLERS;
    }
    if (dirty & DIRTY_SAMPLERS) ApplySamplers();
    ApplyConstants();
    // A switch between instanced and plain drawing changes the divisors even if no stream has been
    // touched.
    if ((dirty & DIRTY_VERTEX_INPUT) || instanced != m_bLastInstanced) ApplyVertexInput(instanced);
    // One missing shader is enough: the fixed-function stage that replaces it needs its constants.
    bool fixedFunction = !m_state.pVertexShader || !m_state.pPixelShader;
    constexpr uint32_t FIXED_INPUTS = DIRTY_FIXED_FUNCTION | DIRTY_TEXTURES | DIRTY_VERTEX_INPUT;
    if (fixedFunction) {
        if ((dirty & FIXED_INPUTS) || m_bFixedFunctionDirty) UploadFixedFunction();
        else if (dirty & DIRTY_FIXED_WORLD) UploadFixedWorld();  // the common case: one object after another
    } else if (dirty & (DIRTY_FIXED_FUNCTION | DIRTY_FIXED_WORLD)) {
        // With both shaders set the fixed-function block is not uploaded, and uDirty is about to
        // be cleared. This flag carries the change over to the next fixed-function draw.
        m_bFixedFunctionDirty = true;
    }
    m_state.uDirty = 0;
    return true;
}

// ---- drawing ----

void GLBackend::Draw(const DrawCall& call) {
    // After a quit signal the frame under way is never shown: its other draws
    // are dropped, each of which may first compile its pipeline.
    if (QuitRequested()) return;
    if (!Activate()) return;
    bool instanced = call.bIndexed && call.uInstances > 1;
    if (!ApplyState(instanced)) return;
    static const GLenum kModes[] = {GL_POINTS,         GL_POINTS,         GL_LINES,       GL_LINE_STRIP,
                                    GL_TRIANGLES,      GL_TRIANGLE_STRIP, GL_TRIANGLE_FAN};
    // Indexed by the D3DPRIMITIVETYPE value, 1 to 6; slot 0 only fills the gap. The value is not
    // checked here.
    GLenum mode = kModes[call.eType];
    if (!call.bIndexed) {
        glDrawArrays(mode, GLint(call.uStartVertex), GLsizei(call.uVertices));
        FlushWhenIdle(call.uVertices);
        return;
    }
    bool wide = m_state.pIndices->m_core.eFormat == D3DFMT_INDEX32;
    GLenum type = wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
    // With an index buffer bound, GL takes this pointer as a byte offset: start index 10 is byte
    // 20 with 16-bit indices and byte 40 with 32-bit ones.
    const void* offset = reinterpret_cast<const void*>(uintptr_t(call.uStartIndex) * (wide ? 4 : 2));
    if (instanced)
        glDrawElementsInstancedBaseVertex(mode, GLsizei(call.uVertices), type, offset, GLsizei(call.uInstances),
                                          call.iBaseVertex);
    else
        glDrawElementsBaseVertex(mode, GLsizei(call.uVertices), type, offset, call.iBaseVertex);
    // Instances multiply the work: 36 indices drawn 100 times count as 3600 and reach the vertex
    // limit at once.
    FlushWhenIdle(instanced ? call.uVertices * call.uInstances : call.uVertices);
}

// Clears the bound targets through the scissor test, one rectangle at a time. GL clears obey the
// scissor and the write masks, so both are set up for the clear and marked dirty for the next draw
// to put back.
void GLBackend::Clear(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
    if (!Activate()) return;
    ApplyTargets();
    m_state.uDirty &= ~DIRTY_TARGETS;
    // Clears write every channel and bit, inside the viewport and the scissor rectangle.
    for (UINT i = 0; i < MAX_RENDER_TARGETS; ++i) SetColorMask(i, 0xF);
    SetDepthMask(true);
    SetStencilMask(0xFFFFFFFFu);
    Enable(GL_SCISSOR_TEST, m_gl.scissorTest, true);
    m_state.uDirty |= DIRTY_BLEND | DIRTY_DEPTH_STENCIL | DIRTY_SCISSOR;
    const D3DVIEWPORT9& vp = m_state.viewport;
    // The area is the viewport cut by the scissor rectangle. A 640x480 viewport with scissor
    // 100,50 to 200,150 leaves the latter; a clear rectangle 150,0 to 300,100 then leaves 150,50
    // to 200,100.
    RECT area{LONG(vp.X), LONG(vp.Y), LONG(vp.X + vp.Width), LONG(vp.Y + vp.Height)};
    if (m_state.aRenderStates[D3DRS_SCISSORTESTENABLE]) {
        area.left = std::max(area.left, m_state.scissor.left);
        area.top = std::max(area.top, m_state.scissor.top);
        area.right = std::min(area.right, m_state.scissor.right);
        area.bottom = std::min(area.bottom, m_state.scissor.bottom);
    }
    float rgba[4];
    ColorToFloats(color, rgba);
    bool stencilFormat = m_state.pDepthStencil && m_state.pDepthStencil->m_sub.pFormat->stencil;
    GLint stencilValue = GLint(stencil & 0xFF);
    // A count of 0 clears the whole area once, and rects is not read.
    UINT pieces = count > 0 ? count : 1;
    for (UINT i = 0; i < pieces; ++i) {
        RECT r = area;
        if (count > 0) {
            r.left = std::max(r.left, rects[i].left);
            r.top = std::max(r.top, rects[i].top);
            r.right = std::min(r.right, rects[i].right);
            r.bottom = std::min(r.bottom, rects[i].bottom);
        }
        // Rectangles that miss the area are skipped; they would give the scissor a negative size,
        // which GL refuses.
        if (r.left >= r.right || r.top >= r.bottom) continue;
        SetScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
        if (flags & D3DCLEAR_TARGET)
            for (GLint target = 0; target < GLint(MAX_RENDER_TARGETS); ++target)
                if (m_state.apRenderTargets[target]) glClearNamedFramebufferfv(m_uDrawFramebuffer, GL_COLOR, target, rgba);
        bool depth = (flags & D3DCLEAR_ZBUFFER) != 0;
        // A stencil clear on a depth format without stencil is ignored, and the depth part still
        // runs.
        bool stencilBits = (flags & D3DCLEAR_STENCIL) != 0 && stencilFormat;
        if (depth && stencilBits)
            glClearNamedFramebufferfi(m_uDrawFramebuffer, GL_DEPTH_STENCIL, 0, z, stencilValue);
        else if (depth)
            glClearNamedFramebufferfv(m_uDrawFramebuffer, GL_DEPTH, 0, &z);
        else if (stencilBits)
            glClearNamedFramebufferiv(m_uDrawFramebuffer, GL_STENCIL, 0, &stencilValue);
    }
}

// Resolves a multisampled surface into a single-sampled renderbuffer of the same size and format,
// because a GL blit cannot resolve and stretch at once. Returns the read framebuffer with the
// result attached, ready for the caller's own blit. The scissor test must be off.
uint32_t GLBackend::ResolveScratch(SurfaceImpl& source) {
    const D3DSURFACE_DESC& desc = source.m_desc;
    // The scratch buffer is kept between calls and replaced when size or format changes, so two
    // sources that alternate in size recreate it each time.
    if (!m_uScratchRenderbuffer || m_uScratchWidth != desc.Width || m_uScratchHeight != desc.Height ||
        m_eScratchFormat != desc.Format) {
        if (m_uScratchRenderbuffer) glDeleteRenderbuffers(1, &m_uScratchRenderbuffer);
        glCreateRenderbuffers(1, &m_uScratchRenderbuffer);
        glNamedRenderbufferStorage(m_uScratchRenderbuffer, source.m_sub.pFormat->glInternal, GLsizei(desc.Width),
                                   GLsizei(desc.Height));
        m_uScratchWidth = desc.Width;
        m_uScratchHeight = desc.Height;
        m_eScratchFormat = desc.Format;
    }
    AttachSurface(m_uReadFramebuffer, GL_COLOR_ATTACHMENT0, &source);
    glNamedFramebufferRenderbuffer(m_uBlitFramebuffer, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_uScratchRenderbuffer);
    glBlitNamedFramebuffer(m_uReadFramebuffer, m_uBlitFramebuffer, 0, 0, GLint(desc.Width), GLint(desc.Height), 0, 0,
                           GLint(desc.Width), GLint(desc.Height), GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // The read framebuffer now shows the resolved copy in place of the source.
    glNamedFramebufferRenderbuffer(m_uReadFramebuffer, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_uScratchRenderbuffer);
    return m_uReadFramebuffer;
}

// Blits obey GL's scissor test; copies and presents ignore Direct3D's scissor.
void GLBackend::DisableScissorForBlit() {
    Enable(GL_SCISSOR_TEST, m_gl.scissorTest, false);
    m_state.uDirty |= DIRTY_SCISSOR;
}

// Before the stored alpha of a target without alpha is read out: 1 again.
// Outside the scissor test, which the caller has switched off.
void GLBackend::RestorePadding(SurfaceImpl& surface) {
    // Padding that has not been written since the last restore still holds 1, so the clear is
    // skipped.
    if (!AlphaIsPadding(&surface) || !surface.m_bGLPaddingWritten) return;
    AttachSurface(m_uBlitFramebuffer, GL_COLOR_ATTACHMENT0, &surface);
    glNamedFramebufferDrawBuffer(m_uBlitFramebuffer, GL_COLOR_ATTACHMENT0);
    // Clears obey the colour mask: with only alpha enabled the colours stay as they are.
    glColorMaski(0, GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
    const float opaque[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    glClearNamedFramebufferfv(m_uBlitFramebuffer, GL_COLOR, 0, opaque);
    AttachSurface(m_uBlitFramebuffer, GL_COLOR_ATTACHMENT0, nullptr);
    // glColorMaski went past the cache. An unknown value makes the next SetColorMask send its
    // mask.
    m_gl.colorMask[0] = GLStateCache::UNKNOWN;
    // The next draw into it writes the padding again.
    m_state.uDirty |= DIRTY_BLEND | DIRTY_TARGETS;
    surface.m_bGLPaddingWritten = false;
}

HRESULT GLBackend::StretchRect(SurfaceImpl& source, const RECT& sourceRect, SurfaceImpl& dest, const RECT& destRect,
                               D3DTEXTUREFILTERTYPE filter) {
    if (!Activate()) return D3DERR_DRIVERINTERNALERROR;
    // Also needed for the alpha clear in RestorePadding, which obeys the scissor as well.
    DisableScissorForBlit();
    // Depth surfaces are copied whole and the rectangles are not used. GL allows only nearest
    // filtering for depth and stencil.
    if (source.IsDepthStencil()) {
        GLenum point = DepthAttachmentPoint(source);
        AttachSurface(m_uReadFramebuffer, GL_COLOR_ATTACHMENT0, nullptr);
        AttachSurface(m_uReadFramebuffer, point, &source);
        AttachSurface(m_uBlitFramebuffer, GL_COLOR_ATTACHMENT0, nullptr);
        AttachSurface(m_uBlitFramebuffer, point, &dest);
        GLbitfield mask = GL_DEPTH_BUFFER_BIT | (source.m_sub.pFormat->stencil ? GL_STENCIL_BUFFER_BIT : 0);
        glBlitNamedFramebuffer(m_uReadFramebuffer, m_uBlitFramebuffer, 0, 0, GLint(source.m_desc.Width),
                               GLint(source.m_desc.Height), 0, 0, GLint(dest.m_desc.Width), GLint(dest.m_desc.Height),
                               mask, GL_NEAREST);
        // Emptied again, so the helper framebuffers are plain for the next colour copy and hold on
        // to no surface.
        AttachSurface(m_uReadFramebuffer, point, nullptr);
        AttachSurface(m_uBlitFramebuffer, point, nullptr);
        return D3D_OK;
    }
    // A depth attachment left over with another sample count would make the framebuffer incomplete
    // and the blit fail.
    glNamedFramebufferRenderbuffer(m_uReadFramebuffer, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    glNamedFramebufferRenderbuffer(m_uBlitFramebuffer, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    bool sameSize = sourceRect.right - sourceRect.left == destRect.right - destRect.left &&
                    sourceRect.bottom - sourceRect.top == destRect.bottom - destRect.top;
    // A whole texture filled from a surface without alpha holds alpha 1 in
    // every texel: stored without alpha, the copy is one of the same storage
    // (a software rasteriser copies the rows instead of running a shader).
    TextureCore* destTexture = dest.m_pTexture;
    // Opaque means that the source's alpha reads as 1, through its format or because its texture
    // is stored without alpha.
    const bool sourceOpaque = source.m_sub.pFormat->format == D3DFMT_X8R8G8B8 ||
                              (source.m_pTexture && source.m_pTexture->bGLOpaque);
    const bool wholeDest = destRect.left == 0 && destRect.top == 0 && UINT(destRect.right) == dest.m_desc.Width &&
                           UINT(destRect.bottom) == dest.m_desc.Height;
    if (OpaqueCopiesAllowed() && destTexture && sourceOpaque && sameSize && wholeDest && dest.m_sub.pFormat->format == D3DFMT_A8R8G8B8 &&
        destTexture->eType == D3DRTYPE_TEXTURE && destTexture->uLevels == 1) {
        SetOpaqueStorage(*destTexture, true, AlphaIsPadding(&source));
        // Asked again after the call, so a copy is counted only if the texture really has opaque
        // storage now.
        if (destTexture->bGLOpaque) CountOpaqueCopy();
    } else {
        StoreAlphaFor(&dest);
    }
    // Padding copied into padding stays unread: sampling takes alpha 1.
    if (AlphaIsPadding(&source) && AlphaIsPadding(&dest)) dest.m_bGLPaddingWritten |= source.m_bGLPaddingWritten;
    else RestorePadding(source);
    // A multisampled source resolves at its own size first when the copy stretches.
    if (source.m_desc.MultiSampleType != D3DMULTISAMPLE_NONE && !sameSize) ResolveScratch(source);
    else AttachSurface(m_uReadFramebuffer, GL_COLOR_ATTACHMENT0, &source);
    AttachSurface(m_uBlitFramebuffer, GL_COLOR_ATTACHMENT0, &dest);
    glNamedFramebufferReadBuffer(m_uReadFramebuffer, GL_COLOR_ATTACHMENT0);
    glNamedFramebufferDrawBuffer(m_uBlitFramebuffer, GL_COLOR_ATTACHMENT0);
    // Linear filtering applies only when the size changes; a copy of equal size keeps its texels
    // exactly.
    glBlitNamedFramebuffer(m_uReadFramebuffer, m_uBlitFramebuffer, sourceRect.left, sourceRect.top, sourceRect.right,
                           sourceRect.bottom, destRect.left, destRect.top, destRect.right, destRect.bottom,
                           GL_COLOR_BUFFER_BIT, filter == D3DTEXF_LINEAR && !sameSize ? GL_LINEAR : GL_NEAREST);
    // A source with real alpha has just put it into the padding, so a later copy out must restore
    // the 1 first.
    if (AlphaIsPadding(&dest) && !sourceOpaque) dest.m_bGLPaddingWritten = true;
    AttachSurface(m_uReadFramebuffer, GL_COLOR_ATTACHMENT0, nullptr);
    AttachSurface(m_uBlitFramebuffer, GL_COLOR_ATTACHMENT0, nullptr);
    return D3D_OK;
}

// Starts a read-back without waiting for it: the pixels go to a GL buffer, and the destination
// keeps that buffer and a fence. The bytes reach vData only in FinishReadback.
HRESULT GLBackend::GetRenderTargetData(SurfaceImpl& source, SurfaceImpl& dest) {
    if (!Activate()) return D3DERR_DRIVERINTERNALERROR;
    Subresource& sub = dest.m_sub;
    // The destination has room for one buffer and one fence, so an earlier read-back into it is
    // finished first.
    if (sub.uReadBuffer || sub.pReadFence) FinishReadback(sub, true);
    const FormatInfo& format = *source.m_sub.pFormat;
    if (AlphaIsPadding(&source)) {
        // RestorePadding clears through a framebuffer and needs the scissor test off.
        DisableScissorForBlit();
        RestorePadding(source);
    }
    AttachSurface(m_uReadFramebuffer, GL_COLOR_ATTACHMENT0, &source);
    glNamedFramebufferReadBuffer(m_uReadFramebuffer, GL_COLOR_ATTACHMENT0);
    GLuint pixelBuffer = 0;
    glCreateBuffers(1, &pixelBuffer);
    glNamedBufferStorage(pixelBuffer, GLsizeiptr(sub.TotalBytes()), nullptr, GL_MAP_READ_BIT);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, pixelBuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_uReadFramebuffer);
    // With a pack buffer bound, the null pointer means offset 0 in that buffer, so the call can
    // return before the GPU has drawn the pixels.
    glReadPixels(0, 0, GLsizei(source.m_desc.Width), GLsizei(source.m_desc.Height), format.glFormat, format.glType,
                 nullptr);
    // Left bound, it would make a later read into ordinary memory take its pointer for an offset.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    AttachSurface(m_uReadFramebuffer, GL_COLOR_ATTACHMENT0, nullptr);
    sub.uReadBuffer = pixelBuffer;
    sub.pReadFence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    sub.bWritten = true;
    return D3D_OK;
}

// Completes what GetRenderTargetData began: checks the fence, then copies the buffer into vData
// and deletes it. With nothing pending it succeeds and does nothing.
HRESULT GLBackend::FinishReadback(Subresource& sub, bool wait) {
    if (!Activate()) return D3DERR_DRIVERINTERNALERROR;
    if (sub.pReadFence) {
        GLsync fence = static_cast<GLsync>(sub.pReadFence);
        // The flush flag sends the fence to the GPU, or repeated polling might never see it
        // signalled. The timeout is in nanoseconds: 10000000000 is ten seconds, 0 only polls.
        GLenum status = glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, wait ? 10000000000ull : 0);
        // Fence and buffer are kept, so the caller can try again.
        if (status == GL_TIMEOUT_EXPIRED) return D3DERR_WASSTILLDRAWING;
        glDeleteSync(fence);
        sub.pReadFence = nullptr;
    }
    if (sub.uReadBuffer) {
        sub.vData.resize(sub.TotalBytes());
        const void* mapped =
            glMapNamedBufferRange(sub.uReadBuffer, 0, GLsizeiptr(sub.TotalBytes()), GL_MAP_READ_BIT);
        if (mapped) std::memcpy(sub.vData.data(), mapped, sub.TotalBytes());
        glUnmapNamedBuffer(sub.uReadBuffer);
        glDeleteBuffers(1, &sub.uReadBuffer);
        sub.uReadBuffer = 0;
    }
    return D3D_OK;
}

// Numbers the frame and sets a fence at its end; PollFrameFences later turns the signalled fences
// into m_uFramesDone.
void GLBackend::EndFrame() {
    ++m_uFrame;
    PollFrameFences();
    // Frames are seldom more than two apart: a device that never finishes
    // keeps a few fences, and its buffers' discards orphan.
    if (m_frameFences.size() >= 8) return;
    // Frames skipped by the limit above are not lost: a later fence signals only after the earlier
    // commands are done, so its number covers them.
    if (GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0)) m_frameFences.emplace_back(fence, m_uFrame);
}

// Fences signal in the order they were made, so the walk stops at the first unfinished one. With
// frames 5, 6 and 7 waiting and the first two done, m_uFramesDone becomes 6 and only 7 stays.
void GLBackend::PollFrameFences() {
    size_t done = 0;
    for (; done < m_frameFences.size(); ++done) {
        GLsync fence = static_cast<GLsync>(m_frameFences[done].first);
        if (glClientWaitSync(fence, 0, 0) == GL_TIMEOUT_EXPIRED) break;
        glDeleteSync(fence);
        m_uFramesDone = m_frameFences[done].second;
    }
    // Removes exactly the fences deleted above; with none done the range is empty.
    m_frameFences.erase(m_frameFences.begin(), m_frameFences.begin() + std::ptrdiff_t(done));
}

// Copies the back buffer to the window and swaps. The frame is counted first, so frames without a
// window also advance the frame numbers.
HRESULT GLBackend::Present(SwapChainImpl& swapChain) {
    if (!Activate()) return D3DERR_DRIVERINTERNALERROR;
    EndFrame();
    SDL_Window* window = m_pContext->Window();
    SurfaceImpl* backBuffer = swapChain.m_pBackBuffer;
    if (!window || !backBuffer) {
        // Nothing to show, but the frame's commands are still sent on their way.
        glFlush();
        return D3D_OK;
    }
    int width = 0, height = 0;
    // Without a drawable area, nothing is copied or swapped, and the call still succeeds.
    if (!m_pContext->DrawableSize(width, height)) return D3D_OK;
    UINT w = backBuffer->m_desc.Width, h = backBuffer->m_desc.Height;
    DisableScissorForBlit();
    MatchBackBufferStorage(*backBuffer);
    // The blit below may stretch, which GL does not allow from a multisampled source.
    if (backBuffer->m_desc.MultiSampleType != D3DMULTISAMPLE_NONE) ResolveScratch(*backBuffer);
    else AttachSurface(m_uReadFramebuffer, GL_COLOR_ATTACHMENT0, backBuffer);
    glNamedFramebufferReadBuffer(m_uReadFramebuffer, GL_COLOR_ATTACHMENT0);
    // The window's row 0 is its bottom row: present upside down.
    bool stretch = int(w) != width || int(h) != height;
    // The destination runs from height down to 0, which turns the picture over. Filtering is
    // linear only if the window's size differs from the back buffer's.
    glBlitNamedFramebuffer(m_uReadFramebuffer, 0, 0, 0, GLint(w), GLint(h), 0, height, width, 0, GL_COLOR_BUFFER_BIT,
                           stretch ? GL_LINEAR : GL_NEAREST);
    AttachSurface(m_uReadFramebuffer, GL_COLOR_ATTACHMENT0, nullptr);
    m_pContext->SwapWindow();
    return D3D_OK;
}

}  // namespace Platform::D3D9
