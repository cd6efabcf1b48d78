// GL storage of textures, surfaces, buffers and vertex declarations.
#include <algorithm>
#include <atomic>

#include "platform/d3d9/BlockDecode.h"
#include "platform/d3d9/Device.h"
#include "platform/d3d9/GLBackend.h"
#include "platform/d3d9/GLContext.h"
#include "platform/d3d9/Log.h"

// The macro has to be defined before glcorearb.h is read, since the header declares the function
// prototypes only when it is set.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

namespace Platform::D3D9 {

namespace {

// Makes colour channels that a format lacks sample as one: red storage holding 0.25 reads as
// (0.25, 1, 1, 1). The cases set just the channels that differ from GL's identity mapping and the
// default resets nothing, so this expects a newly created texture.
void SetSwizzle(GLuint texture, FormatSwizzle swizzle) {
    switch (swizzle) {
    case SWIZZLE_ALPHA_ONE: glTextureParameteri(texture, GL_TEXTURE_SWIZZLE_A, GL_ONE); break;
    case SWIZZLE_R:
        glTextureParameteri(texture, GL_TEXTURE_SWIZZLE_G, GL_ONE);
        glTextureParameteri(texture, GL_TEXTURE_SWIZZLE_B, GL_ONE);
        break;
    case SWIZZLE_RG: glTextureParameteri(texture, GL_TEXTURE_SWIZZLE_B, GL_ONE); break;
    default: break;
    }
}

// CreateTexture reads this once and keeps the outcome in the texture's bGLDecoded, so a later
// change leaves existing textures as they are.
std::atomic<GLBackend::CompressedStorage> s_eCompressedStorage{GLBackend::CompressedStorage::Automatic};
std::atomic<uint64_t> s_uDecodedUploads{0};
std::atomic<uint64_t> s_uOpaqueCopies{0};
std::atomic<bool> s_bOpaqueCopiesAllowed{true};
// Read when a back buffer is created and again in MatchBackBufferStorage, which converts an
// existing back buffer after the setting has changed.
std::atomic<GLBackend::BackBufferStorage> s_eBackBufferStorage{GLBackend::BackBufferStorage::WindowOrder};

}  // namespace

void GLBackend::SetCompressedStorage(CompressedStorage storage) { s_eCompressedStorage.store(storage); }
uint64_t GLBackend::GetDecodedUploads() { return s_uDecodedUploads.load(); }
uint64_t GLBackend::GetOpaqueCopies() { return s_uOpaqueCopies.load(); }
void GLBackend::CountOpaqueCopy() { s_uOpaqueCopies.fetch_add(1); }
void GLBackend::SetOpaqueCopiesAllowed(bool allowed) { s_bOpaqueCopiesAllowed.store(allowed); }
bool GLBackend::OpaqueCopiesAllowed() { return s_bOpaqueCopiesAllowed.load(); }
void GLBackend::SetBackBufferStorage(BackBufferStorage storage) { s_eBackBufferStorage.store(storage); }

// The GL name and target are stored in the texture only on success. After a failure uGLName keeps
// its earlier value, and a zero there makes the reading, writing and destroying methods return at
// once.
HRESULT GLBackend::CreateTexture(TextureCore& texture) {
    if (!Activate()) return D3DERR_DRIVERINTERNALERROR;
    const FormatInfo& format = *texture.pFormat;
    const CompressedStorage storage = s_eCompressedStorage.load();
    // The choice is fixed here for the texture's lifetime, because WriteSubresource must upload in
    // the form the storage was made for. With Automatic, a DXT5 texture on a software rasterizer
    // gets GL_RGBA8 and its blocks are decoded at upload; on other renderers it keeps its
    // compressed format.
    texture.bGLDecoded = format.compressed && (storage == CompressedStorage::Decoded ||
                                               (storage == CompressedStorage::Automatic && m_bSoftwareRasterizer));
    const GLenum internal = texture.bGLDecoded ? GL_RGBA8 : format.glInternal;
    GLenum target = texture.eType == D3DRTYPE_CUBETEXTURE     ? GL_TEXTURE_CUBE_MAP
                    : texture.eType == D3DRTYPE_VOLUMETEXTURE ? GL_TEXTURE_3D
                                                              : GL_TEXTURE_2D;
    GLuint name = 0;
    glCreateTextures(target, 1, &name);
    // Immutable storage: one call allocates every level, and for a cube map the 2D form allocates
    // all six faces. Size and format can't change afterwards, which is why SetOpaqueStorage has to
    // make a new texture.
    if (target == GL_TEXTURE_3D)
        glTextureStorage3D(name, GLsizei(texture.uLevels), internal, GLsizei(texture.uWidth),
                           GLsizei(texture.uHeight), GLsizei(texture.uDepth));
    else
        glTextureStorage2D(name, GLsizei(texture.uLevels), internal, GLsizei(texture.uWidth),
                           GLsizei(texture.uHeight));
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &name);
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    SetSwizzle(name, format.swizzle);
    // Levels count from zero, so a texture with 4 levels gets 3 as its last one.
    glTextureParameteri(name, GL_TEXTURE_MAX_LEVEL, GLint(texture.uLevels - 1));
    texture.uGLName = name;
    texture.uGLTarget = target;
    return D3D_OK;
}

// Eight bits a channel in blue-green-red-alpha order, as windows hold their
// pixels: GL picks that order only for an unsized format given such texels.
uint32_t GLBackend::CreateWindowOrderTexture(UINT width, UINT height) {
    GLint active = 0, previous = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    // glTexImage2D works on the bound texture, unlike the named calls used elsewhere. The current
    // unit's binding is kept and put back afterwards, so that m_aBoundTextures still tells the
    // truth.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, GLsizei(width), GLsizei(height), 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, GLuint(previous));
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &name);
        return 0;
    }
    // Only level 0 exists. With GL's defaults, a mipmapped minification filter and a high last
    // level, the texture would count as incomplete.
    glTextureParameteri(name, GL_TEXTURE_MAX_LEVEL, 0);
    glTextureParameteri(name, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTextureParameteri(name, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return name;
}

// Swaps the texture's GL storage for one with or without a meaningful alpha channel. Going opaque
// doesn't copy the old texels, so the caller has to fill the new storage; going back copies them.
// When allocation fails, the old storage and flags stay as they were. The context must already be
// current, as this method doesn't activate it.
void GLBackend::SetOpaqueStorage(TextureCore& texture, bool opaque, bool windowOrder) {
    // Window order counts only together with opaque: a request of (false, true) is handled as
    // (false, false).
    windowOrder = opaque && windowOrder;
    if ((texture.bGLOpaque == opaque && texture.bGLWindowOrder == windowOrder) || !texture.uGLName ||
        texture.eType != D3DRTYPE_TEXTURE || texture.uLevels != 1)
        return;
    GLuint name = 0;
    if (windowOrder) {
        // Filled by copies from a back buffer: the same storage, its alpha padding.
        name = CreateWindowOrderTexture(texture.uWidth, texture.uHeight);
        if (!name) return;
    } else {
        glCreateTextures(GL_TEXTURE_2D, 1, &name);
        // GL_RGB8 has no alpha channel, so GL returns 1 for it when sampling and no alpha swizzle
        // is needed on this path.
        glTextureStorage2D(name, 1, opaque ? GL_RGB8 : texture.pFormat->glInternal, GLsizei(texture.uWidth),
                           GLsizei(texture.uHeight));
        if (glGetError() != GL_NO_ERROR) {
            glDeleteTextures(1, &name);
            return;
        }
    }
    // Swizzles belong to the texture object, so the new name needs the format's own again.
    SetSwizzle(name, texture.pFormat->swizzle);
    // This storage does hold an alpha byte, but only as padding. The swizzle makes shaders read 1
    // whatever was copied into it.
    if (windowOrder) glTextureParameteri(name, GL_TEXTURE_SWIZZLE_A, GL_ONE);
    glTextureParameteri(name, GL_TEXTURE_MAX_LEVEL, 0);
    if (!opaque) {
        // The texels as they are, with alpha 1.
        GLuint from = 0, to = 0;
        glCreateFramebuffers(1, &from);
        glCreateFramebuffers(1, &to);
        glNamedFramebufferTexture(from, GL_COLOR_ATTACHMENT0, texture.uGLName, 0);
        glNamedFramebufferTexture(to, GL_COLOR_ATTACHMENT0, name, 0);
        glNamedFramebufferReadBuffer(from, GL_COLOR_ATTACHMENT0);
        glNamedFramebufferDrawBuffer(to, GL_COLOR_ATTACHMENT0);
        // Also inside a draw's state: the scissor test is put back as it was.
        if (m_gl.scissorTest != 0) glDisable(GL_SCISSOR_TEST);
        // From GL_RGB8 storage the blit already delivers alpha 1, because the source has no such
        // channel.
        glBlitNamedFramebuffer(from, to, 0, 0, GLint(texture.uWidth), GLint(texture.uHeight), 0, 0,
                               GLint(texture.uWidth), GLint(texture.uHeight), GL_COLOR_BUFFER_BIT, GL_NEAREST);
        // Window-order storage hands over its padding as alpha. A clear with only alpha writable
        // then sets it to 1 and leaves the colours just copied.
        if (texture.bGLWindowOrder) {
            glColorMaski(0, GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
            const float opaqueAlpha[4] = {0.0f, 0.0f, 0.0f, 1.0f};
            glClearNamedFramebufferfv(to, GL_COLOR, 0, opaqueAlpha);
            // The mask was changed behind the state cache. Marking it unknown and the blend state
            // dirty keeps a later draw from taking the old cached mask as still in force.
            m_gl.colorMask[0] = GLStateCache::UNKNOWN;
            m_state.uDirty |= DIRTY_BLEND;
        }
        // Restored only after the clear, which the scissor affects too. When the cached value was
        // unknown there is nothing to restore, so the state is marked dirty instead.
        if (m_gl.scissorTest == 1) glEnable(GL_SCISSOR_TEST);
        if (m_gl.scissorTest == GLStateCache::UNKNOWN) m_state.uDirty |= DIRTY_SCISSOR;
        glDeleteFramebuffers(1, &from);
        glDeleteFramebuffers(1, &to);
    }
    // The surfaces stay while the GL name beneath them goes, so what is remembered under their
    // serials has to be dropped before the old texture is deleted.
    for (SurfaceImpl* surface : texture.vSurfaces) ForgetSurface(surface->m_uSerial);
    m_state.uDirty |= DIRTY_TARGETS;
    // GL unbinds a deleted texture and may give its name out again, so a stale entry could pass
    // for a later texture. The entry is cleared and the unit marked for rebinding: unit 3 sets bit
    // value 8.
    for (GLuint unit = 0; unit < SAMPLER_UNITS; ++unit)
        if (m_aBoundTextures[unit] == texture.uGLName) {
            m_aBoundTextures[unit] = 0;
            m_state.uDirtyTextureUnits |= 1u << unit;
            m_state.uDirty |= DIRTY_TEXTURES;
        }
    glDeleteTextures(1, &texture.uGLName);
    // The name changes here, so code that calls this method must read uGLName after the call and
    // not keep an earlier copy.
    texture.uGLName = name;
    texture.bGLOpaque = opaque;
    texture.bGLWindowOrder = windowOrder;
    for (SurfaceImpl* surface : texture.vSurfaces) surface->m_bGLPaddingWritten = false;
}

// Accepts null and surfaces that don't belong to a texture, and does nothing for them. Opaque
// storage is turned back into the format's own, with the present texels and alpha 1.
void GLBackend::StoreAlphaFor(const SurfaceImpl* surface) {
    if (surface && surface->m_pTexture && surface->m_pTexture->bGLOpaque) SetOpaqueStorage(*surface->m_pTexture, false);
}

// The name is zeroed at the end, so a second call returns at once. Bound units are cleared in the
// cache because GL drops the bindings itself and may reuse the name.
void GLBackend::DestroyTexture(TextureCore& texture) {
    if (!texture.uGLName || !Activate()) return;
    for (SurfaceImpl* surface : texture.vSurfaces) ForgetSurface(surface->m_uSerial);
    for (GLuint unit = 0; unit < SAMPLER_UNITS; ++unit)
        if (m_aBoundTextures[unit] == texture.uGLName) m_aBoundTextures[unit] = 0;
    glDeleteTextures(1, &texture.uGLName);
    texture.uGLName = 0;
}

// An offscreen plain surface gets no GL object and succeeds without a context. A single-sampled
// back buffer in window order becomes a texture, and the rest become renderbuffers, so a surface
// owns one or the other and not both.
HRESULT GLBackend::CreateSurface(SurfaceImpl& surface) {
    if (surface.m_eKind == SurfaceKind::OffscreenPlain) return D3D_OK;
    if (!Activate()) return D3DERR_DRIVERINTERNALERROR;
    const D3DSURFACE_DESC& desc = surface.m_desc;
    if (surface.m_eKind == SurfaceKind::BackBuffer) {
        UINT interval = m_pDevice->GetSwapChainImpl()->m_params.PresentationInterval;
        // Only the immediate interval gives 0; the others, D3DPRESENT_INTERVAL_TWO included, give
        // 1.
        m_pContext->SetSwapInterval(interval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1);
    }
    // From 2 samples on, the enum's value is the sample count, so D3DMULTISAMPLE_4_SAMPLES gives
    // 4. None (0) and nonmaskable (1) both give 0, which GL takes as single-sampled storage.
    GLsizei samples = desc.MultiSampleType >= D3DMULTISAMPLE_2_SAMPLES ? GLsizei(desc.MultiSampleType) : 0;
    if (surface.m_eKind == SurfaceKind::BackBuffer && samples == 0 &&
        s_eBackBufferStorage.load() == BackBufferStorage::WindowOrder) {
        // Stored as the window stores its pixels, the present is a plain copy.
        surface.m_uGLTexture = CreateWindowOrderTexture(desc.Width, desc.Height);
        if (!surface.m_uGLTexture) return D3DERR_OUTOFVIDEOMEMORY;
        // Without alpha in its format, the stored alpha stays 1.
        const uint8_t opaqueBlack[4] = {0, 0, 0, 255};
        glClearTexImage(surface.m_uGLTexture, 0, GL_BGRA, GL_UNSIGNED_BYTE, opaqueBlack);
        return D3D_OK;
    }
    GLuint renderbuffer = 0;
    glCreateRenderbuffers(1, &renderbuffer);
    glNamedRenderbufferStorageMultisample(renderbuffer, samples, surface.m_sub.pFormat->glInternal, GLsizei(desc.Width),
                                          GLsizei(desc.Height));
    if (glGetError() != GL_NO_ERROR) {
        glDeleteRenderbuffers(1, &renderbuffer);
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    surface.m_uGLRenderbuffer = renderbuffer;
    return D3D_OK;
}

// Rebuilds a back buffer whose storage no longer agrees with the setting and carries its pixels
// over. A non-zero m_uGLTexture is what marks window order. Multisampled back buffers are left
// alone, and if allocation fails the old storage stays in use.
void GLBackend::MatchBackBufferStorage(SurfaceImpl& backBuffer) {
    const bool windowOrder = s_eBackBufferStorage.load() == BackBufferStorage::WindowOrder;
    if (backBuffer.m_desc.MultiSampleType != D3DMULTISAMPLE_NONE || windowOrder == (backBuffer.m_uGLTexture != 0))
        return;
    const D3DSURFACE_DESC& desc = backBuffer.m_desc;
    // Has to run while the old storage is still in place and before its pixels are copied; the new
    // storage starts with m_bGLPaddingWritten false.
    RestorePadding(backBuffer);
    GLuint texture = 0, renderbuffer = 0;
    if (windowOrder) {
        texture = CreateWindowOrderTexture(desc.Width, desc.Height);
    } else {
        glCreateRenderbuffers(1, &renderbuffer);
        glNamedRenderbufferStorage(renderbuffer, backBuffer.m_sub.pFormat->glInternal, GLsizei(desc.Width),
                                   GLsizei(desc.Height));
    }
    // CreateWindowOrderTexture consumes its own GL error and returns 0, so the names are tested as
    // well. GL ignores a delete of name 0, so both deletes can run whichever kind was asked for.
    if (glGetError() != GL_NO_ERROR || (!texture && !renderbuffer)) {
        glDeleteRenderbuffers(1, &renderbuffer);
        glDeleteTextures(1, &texture);
        return;
    }
    AttachSurface(m_uReadFramebuffer, GL_COLOR_ATTACHMENT0, &backBuffer);
    if (texture) glNamedFramebufferTexture(m_uBlitFramebuffer, GL_COLOR_ATTACHMENT0, texture, 0);
    else glNamedFramebufferRenderbuffer(m_uBlitFramebuffer, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    glNamedFramebufferReadBuffer(m_uReadFramebuffer, GL_COLOR_ATTACHMENT0);
    glNamedFramebufferDrawBuffer(m_uBlitFramebuffer, GL_COLOR_ATTACHMENT0);
    glBlitNamedFramebuffer(m_uReadFramebuffer, m_uBlitFramebuffer, 0, 0, GLint(desc.Width), GLint(desc.Height), 0, 0,
                           GLint(desc.Width), GLint(desc.Height), GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Both framebuffers are shared by the backend. Left attached, the old object would live on
    // after its delete below, since GL detaches deleted objects only from bound framebuffers.
    AttachSurface(m_uReadFramebuffer, GL_COLOR_ATTACHMENT0, nullptr);
    AttachSurface(m_uBlitFramebuffer, GL_COLOR_ATTACHMENT0, nullptr);
    ForgetSurface(backBuffer.m_uSerial);
    if (backBuffer.m_uGLTexture) glDeleteTextures(1, &backBuffer.m_uGLTexture);
    if (backBuffer.m_uGLRenderbuffer) glDeleteRenderbuffers(1, &backBuffer.m_uGLRenderbuffer);
    backBuffer.m_uGLTexture = texture;
    backBuffer.m_uGLRenderbuffer = renderbuffer;
    backBuffer.m_bGLPaddingWritten = false;
    m_state.uDirty |= DIRTY_TARGETS | DIRTY_BLEND;
}

// The read buffer and fence are released first, because a surface may have them without owning a
// texture or renderbuffer. Names and pointers are cleared as they go, so a repeated call finds
// nothing to free.
void GLBackend::DestroySurface(SurfaceImpl& surface) {
    if (!Activate()) return;
    if (surface.m_sub.uReadBuffer) glDeleteBuffers(1, &surface.m_sub.uReadBuffer);
    if (surface.m_sub.pReadFence) glDeleteSync(static_cast<GLsync>(surface.m_sub.pReadFence));
    surface.m_sub.uReadBuffer = 0;
    surface.m_sub.pReadFence = nullptr;
    if (surface.m_uGLTexture) {
        ForgetSurface(surface.m_uSerial);
        glDeleteTextures(1, &surface.m_uGLTexture);
        surface.m_uGLTexture = 0;
    }
    if (!surface.m_uGLRenderbuffer) return;
    ForgetSurface(surface.m_uSerial);
    glDeleteRenderbuffers(1, &surface.m_uGLRenderbuffer);
    surface.m_uGLRenderbuffer = 0;
}

// Copies one whole level from GL into sub.vData, which must already hold TotalBytes. Without a
// texture or GL name the staging data stays untouched.
void GLBackend::ReadSubresource(TextureCore* texture, SurfaceImpl* surface, Subresource& sub) {
    if (!texture || !texture->uGLName || !Activate()) return;
    // Window-order alpha is padding and would reach the caller as data, so the storage is
    // converted first. Plain GL_RGB8 storage can stay, as GL returns 1 for its missing alpha.
    if (texture->bGLWindowOrder) SetOpaqueStorage(*texture, false);
    const FormatInfo& format = *sub.pFormat;
    // The direct state calls address a cube map as six layers, so the face number takes the place
    // of the z offset.
    GLint zOffset = texture->eType == D3DRTYPE_CUBETEXTURE ? GLint(sub.uFace) : 0;
    GLsizei bytes = GLsizei(sub.TotalBytes());
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_IMAGE_HEIGHT, 0);
    if (format.compressed)
        glGetCompressedTextureSubImage(texture->uGLName, GLint(sub.uLevel), 0, 0, zOffset, GLsizei(sub.uWidth),
                                       GLsizei(sub.uHeight), GLsizei(sub.uDepth), bytes, sub.vData.data());
    else
        glGetTextureSubImage(texture->uGLName, GLint(sub.uLevel), 0, 0, zOffset, GLsizei(sub.uWidth),
                             GLsizei(sub.uHeight), GLsizei(sub.uDepth), format.glFormat, format.glType, bytes,
                             sub.vData.data());
}

// Uploads only the locked box from the staging copy, whose rows span the whole level. The box's
// right, bottom and back edges are exclusive. Decoded, compressed and plain texels each take their
// own path, with a cube face addressed as a layer.
void GLBackend::WriteSubresource(TextureCore* texture, Subresource& sub) {
    if (!texture || !texture->uGLName || !Activate()) return;
    // The new texels may carry alpha, and a box may cover only part of the level, so the storage
    // is converted with its present contents before the write.
    if (texture->bGLOpaque) SetOpaqueStorage(*texture, false);
    const FormatInfo& format = *sub.pFormat;
    const D3DBOX& box = sub.lockBox;
    // Read only now, since the call above may have replaced the texture's name.
    GLuint name = texture->uGLName;
    GLint level = GLint(sub.uLevel);
    bool cube = texture->eType == D3DRTYPE_CUBETEXTURE;
    bool volume = texture->eType == D3DRTYPE_VOLUMETEXTURE;
    GLsizei width = GLsizei(box.Right - box.Left), height = GLsizei(box.Bottom - box.Top);
    GLsizei depth = GLsizei(box.Back - box.Front);
    if (format.compressed && texture->bGLDecoded) {
        // The locked blocks decoded, the box's rows (cut to the level) as RGBA.
        const UINT right = std::min(box.Right, sub.uWidth), bottom = std::min(box.Bottom, sub.uHeight);
        width = GLsizei(right - box.Left);
        height = GLsizei(bottom - box.Top);
        std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
        // Counted in whole blocks, so the box must start on a multiple of 4. Left 8 and Top 4 lead
        // to the second block row, two blocks in.
        const uint8_t* source = sub.vData.data() + size_t(box.Top / 4) * sub.uRowPitch +
                                size_t(box.Left / 4) * format.blockBytes;
        DecodeBlocks(source, sub.uRowPitch, format.format == D3DFMT_DXT5, uint32_t(width), uint32_t(height),
                     rgba.data());
        // The decoded rows lie close together, so GL must take the row length from the upload's
        // width.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
        if (cube)
            glTextureSubImage3D(name, level, GLint(box.Left), GLint(box.Top), GLint(sub.uFace), width, height, 1,
                                GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        else
            glTextureSubImage2D(name, level, GLint(box.Left), GLint(box.Top), width, height, GL_RGBA,
                                GL_UNSIGNED_BYTE, rgba.data());
        s_uDecodedUploads.fetch_add(1);
        return;
    }
    if (format.compressed) {
        // Row by row of 4x4 blocks: the staging rows are a whole level wide.
        UINT rowBytes = ((box.Right - box.Left + 3) / 4) * format.blockBytes;
        for (UINT y = box.Top; y < box.Bottom; y += 4) {
            const uint8_t* source = sub.vData.data() + size_t(y / 4) * sub.uRowPitch + size_t(box.Left / 4) * format.blockBytes;
            // The last strip may be shorter: a box 10 high goes up as 4, 4 and 2 rows. GL accepts
            // a partial block only where it ends at the level's edge.
            GLsizei rows = GLsizei(std::min(4u, box.Bottom - y));
            if (cube)
                glCompressedTextureSubImage3D(name, level, GLint(box.Left), GLint(y), GLint(sub.uFace), width, rows, 1,
                                              format.glInternal, GLsizei(rowBytes), source);
            else
                glCompressedTextureSubImage2D(name, level, GLint(box.Left), GLint(y), width, rows, format.glInternal,
                                              GLsizei(rowBytes), source);
        }
        return;
    }
    // For uncompressed formats blockBytes serves as the size of one texel.
    const uint8_t* source = sub.vData.data() + size_t(box.Front) * sub.uSlicePitch + size_t(box.Top) * sub.uRowPitch +
                            size_t(box.Left) * format.blockBytes;
    // Lengths are in texels and rows. They tell GL to step over the part of each staging row and
    // slice that lies outside the box.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(sub.uWidth));
    glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, GLint(sub.uHeight));
    if (volume)
        glTextureSubImage3D(name, level, GLint(box.Left), GLint(box.Top), GLint(box.Front), width, height, depth,
                            format.glFormat, format.glType, source);
    else if (cube)
        glTextureSubImage3D(name, level, GLint(box.Left), GLint(box.Top), GLint(sub.uFace), width, height, 1,
                            format.glFormat, format.glType, source);
    else
        glTextureSubImage2D(name, level, GLint(box.Left), GLint(box.Top), width, height, format.glFormat,
                            format.glType, source);
    // Unpack settings belong to the context and not to the texture, so they go back to 0 for later
    // uploads.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
}

// ---- buffers ----
// Dynamic buffers are mapped directly: D3DLOCK_DISCARD orphans the storage,
// D3DLOCK_NOOVERWRITE maps unsynchronised. Static buffers are immutable
// storage written with glNamedBufferSubData from a staging copy.

HRESULT GLBackend::CreateBuffer(BufferCore& buffer) {
    if (!Activate()) return D3DERR_DRIVERINTERNALERROR;
    GLuint name = 0;
    glCreateBuffers(1, &name);
    // Dynamic buffers need mutable storage, because a discard specifies it anew with
    // glNamedBufferData, which GL refuses on immutable storage. The flag on the static kind
    // permits the glNamedBufferSubData in UnlockBuffer.
    if (buffer.uUsage & D3DUSAGE_DYNAMIC)
        glNamedBufferData(name, GLsizeiptr(buffer.uLength), nullptr, GL_DYNAMIC_DRAW);
    else
        glNamedBufferStorage(name, GLsizeiptr(buffer.uLength), nullptr, GL_DYNAMIC_STORAGE_BIT);
    if (glGetError() != GL_NO_ERROR) {
        glDeleteBuffers(1, &name);
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    buffer.uGLName = name;
    return D3D_OK;
}

void GLBackend::DestroyBuffer(BufferCore& buffer) {
    if (!buffer.uGLName || !Activate()) return;
    if (buffer.pMapped) glUnmapNamedBuffer(buffer.uGLName);
    glDeleteBuffers(1, &buffer.uGLName);
    // Spares are owned by the buffer as much as its current storage, so they are deleted with it.
    for (const BufferCore::SpareStorage& spare : buffer.vSpareStorages) glDeleteBuffers(1, &spare.uGLName);
    buffer.vSpareStorages.clear();
    buffer.uGLName = 0;
    buffer.pMapped = nullptr;
}

namespace {
SwitchedMode<GLBackend::DiscardStorage> s_discard{GLBackend::DiscardStorage::Reuse};
// Storages a buffer keeps besides its own: one frame's discards and the
// next one's, for a buffer discarded once or twice a frame.
constexpr size_t kMaxSpareStorages = 3;
}  // namespace

void GLBackend::SetDiscardStorage(DiscardStorage mode) { s_discard.mode.store(mode); }
// Counts fresh allocations made by discards, both new storages in RenewStorage and orphaned ones
// in LockBuffer. A discard served from a spare adds nothing.
uint64_t GLBackend::GetDiscardAllocations() { return s_discard.count.load(); }

// Gives a discarded buffer another storage under a new name, preferring a spare the GPU has
// finished with. False means the buffer is unchanged and the caller has to orphan its storage
// instead.
bool GLBackend::RenewStorage(BufferCore& buffer) {
    if (s_discard.Get() == DiscardStorage::Orphan) return false;
    PollFrameFences();
    std::vector<BufferCore::SpareStorage>& spares = buffer.vSpareStorages;
    GLuint fresh = 0;
    for (size_t i = 0; i < spares.size(); ++i) {
        // A spare given up in frame 7 becomes usable once m_uFramesDone reaches 8. New spares are
        // appended, so the search meets the oldest first.
        if (spares[i].uFrame >= m_uFramesDone) continue;
        fresh = spares[i].uGLName;
        spares.erase(spares.begin() + std::ptrdiff_t(i));
        break;
    }
    if (!fresh) {
        // With three spares still in use no fourth is added, which bounds the memory one buffer
        // can hold to four storages.
        if (spares.size() >= kMaxSpareStorages) return false;
        glCreateBuffers(1, &fresh);
        glNamedBufferData(fresh, GLsizeiptr(buffer.uLength), nullptr, GL_DYNAMIC_DRAW);
        if (glGetError() != GL_NO_ERROR) {
            glDeleteBuffers(1, &fresh);
            return false;
        }
        s_discard.Count();
    }
    // The frame under way may still draw from the storage given up.
    spares.push_back({buffer.uGLName, m_uFrame});
    buffer.uGLName = fresh;
    // The vertex input may still refer to the old name, so it has to be set up again before the
    // next draw.
    m_state.uDirty |= DIRTY_VERTEX_INPUT;
    return true;
}

// Dynamic buffers return a pointer into GL memory, static ones a staging copy. Either pointer is
// good only until UnlockBuffer. The lock offset, size and flags must be set in the buffer before
// the call.
HRESULT GLBackend::LockBuffer(BufferCore& buffer, void** ppData) {
    if (!Activate()) return D3DERR_DRIVERINTERNALERROR;
    DWORD flags = buffer.uLockFlags;
    if (buffer.uUsage & D3DUSAGE_DYNAMIC) {
        GLbitfield access = GL_MAP_WRITE_BIT;
        // The order of the tests matters: read-only wins over discard, and discard over
        // no-overwrite.
        if (flags & D3DLOCK_READONLY) {
            access = GL_MAP_READ_BIT;
        } else if (flags & D3DLOCK_DISCARD) {
            if (!RenewStorage(buffer)) {
                glNamedBufferData(buffer.uGLName, GLsizeiptr(buffer.uLength), nullptr, GL_DYNAMIC_DRAW);
                s_discard.Count();
            }
            // No wait is needed, because the storage is now either new, finished with by the GPU,
            // or orphaned.
            access |= GL_MAP_UNSYNCHRONIZED_BIT;
        } else if (flags & D3DLOCK_NOOVERWRITE) {
            access |= GL_MAP_UNSYNCHRONIZED_BIT;
        } else if (!(buffer.uUsage & D3DUSAGE_WRITEONLY)) {
            // A plain lock may read what the buffer holds, so read access is added unless the
            // buffer was declared write-only. GL doesn't allow reading together with an
            // unsynchronised map.
            access |= GL_MAP_READ_BIT;
        }
        void* mapped = glMapNamedBufferRange(buffer.uGLName, GLintptr(buffer.uLockOffset),
                                             GLsizeiptr(buffer.uLockSize), access);
        if (!mapped) return D3DERR_DRIVERINTERNALERROR;
        buffer.pMapped = mapped;
        *ppData = mapped;
        return D3D_OK;
    }
    // Holds only the locked range, so its first byte belongs to uLockOffset in the buffer. The old
    // contents are fetched only if bWritten says there are some; otherwise the caller sees zeros.
    buffer.vData.resize(buffer.uLockSize);
    if (buffer.bWritten)
        glGetNamedBufferSubData(buffer.uGLName, GLintptr(buffer.uLockOffset), GLsizeiptr(buffer.uLockSize),
                                buffer.vData.data());
    *ppData = buffer.vData.data();
    return D3D_OK;
}

void GLBackend::UnlockBuffer(BufferCore& buffer) {
    if (!Activate()) return;
    // pMapped tells the two kinds of lock apart: set for a mapped dynamic buffer, null for a
    // staging copy.
    if (buffer.pMapped) {
        glUnmapNamedBuffer(buffer.uGLName);
        buffer.pMapped = nullptr;
        return;
    }
    // Sends back the whole locked range, so uLockOffset and uLockSize must still be those of the
    // lock. A read-only lock has nothing to send.
    if (!(buffer.uLockFlags & D3DLOCK_READONLY))
        glNamedBufferSubData(buffer.uGLName, GLintptr(buffer.uLockOffset), GLsizeiptr(buffer.uLockSize),
                             buffer.vData.data());
    buffer.vData.clear();
    // Clearing alone would keep the memory reserved; a static buffer holds a staging copy only
    // while locked.
    buffer.vData.shrink_to_fit();
}

// ---- vertex declarations ----

HRESULT GLBackend::CreateVertexDeclaration(VertexDeclImpl& decl) {
    if (!Activate()) return D3DERR_DRIVERINTERNALERROR;
    GLuint vertexArray = 0;
    glCreateVertexArrays(1, &vertexArray);
    for (const VertexAttribute& attribute : decl.m_vAttributes) {
        GLuint location = attribute.uLocation;
        glEnableVertexArrayAttrib(vertexArray, location);
        switch (attribute.uType) {
        case D3DDECLTYPE_D3DCOLOR:
            // Bytes B, G, R, A in memory read as (R, G, B, A).
            glVertexArrayAttribFormat(vertexArray, location, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, attribute.uOffset);
            break;
        case D3DDECLTYPE_UBYTE4:
            // Not normalised: a byte of 255 reaches the shader as 255.0, while in a D3DCOLOR it
            // becomes 1.0.
            glVertexArrayAttribFormat(vertexArray, location, 4, GL_UNSIGNED_BYTE, GL_FALSE, attribute.uOffset);
            break;
        default:
            // D3DDECLTYPE_FLOAT1 to FLOAT4 have the values 0 to 3, so FLOAT3, with value 2, gives
            // 3 components. The sum fits these four types only.
            glVertexArrayAttribFormat(vertexArray, location, GLint(attribute.uType) + 1, GL_FLOAT, GL_FALSE,
                                      attribute.uOffset);
            break;
        }
        glVertexArrayAttribBinding(vertexArray, location, attribute.uStream);
    }
    decl.m_uGLVertexArray = vertexArray;
    return D3D_OK;
}

void GLBackend::DestroyVertexDeclaration(VertexDeclImpl& decl) {
    if (!decl.m_uGLVertexArray || !Activate()) return;
    // The cached binding must not outlive the name, since GL may hand it to a later vertex array
    // that would then wrongly seem bound.
    if (m_uBoundVertexArray == decl.m_uGLVertexArray) {
        glBindVertexArray(0);
        m_uBoundVertexArray = 0;
    }
    glDeleteVertexArrays(1, &decl.m_uGLVertexArray);
    decl.m_uGLVertexArray = 0;
}

}  // namespace Platform::D3D9
