// Everything a device has been told, with the dirty marks its back end reads
// before a draw or clear.
#pragma once
#include <map>

#include "platform/d3d9/Resources.h"

namespace Platform::D3D9 {

constexpr UINT MAX_RENDER_TARGETS = 4;
constexpr UINT MAX_STREAMS = 16;
constexpr UINT MAX_TEXTURE_STAGES = 8;
constexpr UINT MAX_ACTIVE_LIGHTS = 8;
// Samplers by texture unit: pixel samplers 0..15, vertex samplers at 16..19.
constexpr UINT SAMPLER_UNITS = 20;
constexpr UINT VS_FLOAT_REGISTERS = 256;
constexpr UINT PS_FLOAT_REGISTERS = 224;
constexpr UINT INT_REGISTERS = 16;
constexpr UINT BOOL_REGISTERS = 16;

enum DirtyBits : uint32_t {
    DIRTY_TARGETS = 1u << 0,
    DIRTY_VIEWPORT = 1u << 1,
    DIRTY_SCISSOR = 1u << 2,
    DIRTY_DEPTH_STENCIL = 1u << 3,
    DIRTY_BLEND = 1u << 4,
    DIRTY_RASTER = 1u << 5,
    DIRTY_PROGRAM = 1u << 6,
    DIRTY_VERTEX_INPUT = 1u << 7,
    DIRTY_FIXED_FUNCTION = 1u << 8,
    DIRTY_TEXTURES = 1u << 9,
    DIRTY_SAMPLERS = 1u << 10,
    DIRTY_VS_INT_BOOL = 1u << 11,
    DIRTY_PS_INT_BOOL = 1u << 12,
    DIRTY_FIXED_WORLD = 1u << 13,  // only the world matrix of the fixed-function state
    DIRTY_ALL = 0xFFFFFFFFu,
};

struct StreamSource {
    VertexBufferImpl* pBuffer = nullptr;
    UINT uOffset = 0;
    UINT uStride = 0;
    UINT uFrequency = 1;
};

struct LightSlot {
    D3DLIGHT9 light{};
    bool bEnabled = false;
};

// The float registers of a stage with the range changed since the back end last sent them.
struct FloatRegisters {
    float af[VS_FLOAT_REGISTERS * 4] = {};
    UINT uDirtyBegin = 0, uDirtyEnd = 0;  // in registers; empty when equal
    void MarkDirty(UINT first, UINT count) {
        if (uDirtyBegin == uDirtyEnd) {
            uDirtyBegin = first;
            uDirtyEnd = first + count;
            return;
        }
        if (first < uDirtyBegin) uDirtyBegin = first;
        if (first + count > uDirtyEnd) uDirtyEnd = first + count;
    }
};

struct DeviceState {
    DWORD aRenderStates[D3DRS_COUNT] = {};
    DWORD aSamplerStates[SAMPLER_UNITS][D3DSAMP_COUNT] = {};
    DWORD aStageStates[MAX_TEXTURE_STAGES][D3DTSS_COUNT] = {};
    IDirect3DBaseTexture9* apTextures[SAMPLER_UNITS] = {};
    TextureCore* apTextureCores[SAMPLER_UNITS] = {};

    SurfaceImpl* apRenderTargets[MAX_RENDER_TARGETS] = {};
    SurfaceImpl* pDepthStencil = nullptr;
    D3DVIEWPORT9 viewport{};
    RECT scissor{};

    VertexDeclImpl* pDecl = nullptr;
    DWORD uFVF = 0;
    StreamSource aStreams[MAX_STREAMS];
    IndexBufferImpl* pIndices = nullptr;
    VertexShaderImpl* pVertexShader = nullptr;
    PixelShaderImpl* pPixelShader = nullptr;

    FloatRegisters vsFloat;
    FloatRegisters psFloat;
    int aVSInt[INT_REGISTERS * 4] = {};
    int aPSInt[INT_REGISTERS * 4] = {};
    BOOL aVSBool[BOOL_REGISTERS] = {};
    BOOL aPSBool[BOOL_REGISTERS] = {};

    D3DMATRIX world{}, view{}, projection{};
    D3DMATRIX aTextureTransforms[MAX_TEXTURE_STAGES] = {};
    std::map<DWORD, D3DMATRIX> extraWorlds;  // D3DTS_WORLDMATRIX(1..255)
    D3DMATERIAL9 material{};
    std::map<DWORD, LightSlot> lights;

    uint32_t uDirty = DIRTY_ALL;
    uint32_t uDirtyTextureUnits = 0xFFFFF;
    uint32_t uDirtySamplerUnits = 0xFFFFF;

    void Invalidate() {
        uDirty = DIRTY_ALL;
        uDirtyTextureUnits = uDirtySamplerUnits = (1u << SAMPLER_UNITS) - 1;
        vsFloat.MarkDirty(0, VS_FLOAT_REGISTERS);
        psFloat.MarkDirty(0, PS_FLOAT_REGISTERS);
    }
};

// Default values of the render states, sampler states and stage states.
void SetDefaultStates(DeviceState& state);
// The dirty group a render state belongs to (0 for states without GL effect).
uint32_t RenderStateGroup(DWORD state);
bool IsValidRenderState(DWORD state);
// Checks the value of a render state with enumerated values; false with the state name.
bool IsValidRenderStateValue(DWORD state, DWORD value);
const char* RenderStateName(DWORD state);

}  // namespace Platform::D3D9
