// Shader objects, programs linked per (vertex, pixel) pair, and the
// fixed-function pipeline as one GLSL program driven by a uniform block.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

#include "platform/d3d9/Device.h"
#include "platform/d3d9/GLBackend.h"
#include "platform/d3d9/Log.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

namespace Platform::D3D9 {

namespace {

// Must equal the binding written in the GLSL block below; BuildFixedFunction attaches the buffer
// to this point.
constexpr GLuint BINDING_FIXED_FUNCTION = 5;

// std140 mirror of the FixedFunction block below.
struct FixedFunctionBlock {
    // Each member is a 4x4 matrix, a group of four 32-bit values, or an array of these, so std140
    // adds no padding and the C++ offsets match: view is at 128, textureTransforms at 192,
    // materialDiffuse at 704. A new member must keep to multiples of 16 bytes and take the same
    // place in the GLSL text.
    float worldViewProj[16];
    float world[16];
    float view[16];
    float textureTransforms[8][16];
    float materialDiffuse[4], materialAmbient[4], materialSpecular[4], materialEmissive[4];
    float ambient[4];
    float fogColor[4];
    float fog[4];     // start, end, enabled, range fog
    float camera[4];  // world position, specular power
    float textureFactor[4];
    int32_t flags[4];    // lighting, light count, specular enable, unused
    int32_t sources[4];  // diffuse, ambient, specular, emissive: 0 material, 1 colour 0, 2 colour 1
    // Enabled, Direct3D comparison function, reference from 0 to 255.
    int32_t alphaTest[4];
    int32_t inputs[4];  // normal, colour 0, colour 1 present
    int32_t stageOps[8][4];     // colour op, alpha op, texture-coordinate set, transform count
    int32_t colorArgs[8][4];    // arg1, arg2, arg0, a 2D texture is bound
    int32_t alphaArgs[8][4];    // arg1, arg2, arg0
    // In the light arrays only the first flags[1] entries are read; enabled lights are packed from
    // entry 0.
    float lightDiffuse[8][4];
    float lightSpecular[8][4];
    float lightAmbient[8][4];
    float lightPosition[8][4];   // w: type
    float lightDirection[8][4];  // w: range
    float lightAttenuation[8][4];  // a0, a1, a2, falloff
    float lightSpot[8][4];         // cos(theta / 2), cos(phi / 2)
};

// Put in front of both fixed shaders, so the vertex and pixel halves declare the same block. The
// order of members has to follow FixedFunctionBlock.
const char* const kFixedFunctionBlock = R"(
layout(std140, binding = 5) uniform FixedFunction {
    mat4 ffWorldViewProj;
    mat4 ffWorld;
    mat4 ffView;
    mat4 ffTexture[8];
    vec4 ffMaterialDiffuse, ffMaterialAmbient, ffMaterialSpecular, ffMaterialEmissive;
    vec4 ffAmbient;
    vec4 ffFogColor;
    vec4 ffFog;
    vec4 ffCamera;
    vec4 ffTextureFactor;
    ivec4 ffFlags;
    ivec4 ffSources;
    ivec4 ffAlphaTest;
    ivec4 ffInputs;
    ivec4 ffStageOps[8];
    ivec4 ffColorArgs[8];
    ivec4 ffAlphaArgs[8];
    vec4 ffLightDiffuse[8];
    vec4 ffLightSpecular[8];
    vec4 ffLightAmbient[8];
    vec4 ffLightPosition[8];
    vec4 ffLightDirection[8];
    vec4 ffLightAttenuation[8];
    vec4 ffLightSpot[8];
};
)";

// Matrices arrive as Direct3D stores them (rows); a GLSL mat4 reads rows as
// columns, so M * v here is Direct3D's v * M.
const char* const kFixedVertexShader = R"(
layout(location = 0) in vec4 inPosition;
layout(location = 3) in vec3 inNormal;
layout(location = 4) in vec4 inColor0;
layout(location = 5) in vec4 inColor1;
layout(location = 8) in vec4 inTex0;
layout(location = 9) in vec4 inTex1;
layout(location = 10) in vec4 inTex2;
layout(location = 11) in vec4 inTex3;
layout(location = 12) in vec4 inTex4;
layout(location = 13) in vec4 inTex5;
layout(location = 14) in vec4 inTex6;
layout(location = 15) in vec4 inTex7;
// Every varying location a translated pixel shader may read is written, as vec4.
layout(location = 0) out vec4 outColor0;
layout(location = 1) out vec4 outColor1;
layout(location = 2) out vec4 outTex0;
layout(location = 3) out vec4 outTex1;
layout(location = 4) out vec4 outTex2;
layout(location = 5) out vec4 outTex3;
layout(location = 6) out vec4 outTex4;
layout(location = 7) out vec4 outTex5;
layout(location = 8) out vec4 outTex6;
layout(location = 9) out vec4 outTex7;
layout(location = 10) out vec4 outUnused[18];
layout(location = 28) out vec4 outFog;
layout(std140, binding = 4) uniform VSPositionFixup { vec4 vs_posFixup; };

vec4 TexCoordSet(int i) {
    if (i == 0) return inTex0;
    if (i == 1) return inTex1;
    if (i == 2) return inTex2;
    if (i == 3) return inTex3;
    if (i == 4) return inTex4;
    if (i == 5) return inTex5;
    if (i == 6) return inTex6;
    return inTex7;
}

vec4 Source(int source, vec4 material, vec4 c0, vec4 c1) {
    return source == 1 ? c0 : (source == 2 ? c1 : material);
}

void main() {
    vec4 position = vec4(inPosition.xyz, 1.0);
    gl_Position = ffWorldViewProj * position;
    vec4 worldPosition = ffWorld * position;
    vec4 viewPosition = ffView * worldPosition;
    vec4 c0 = ffInputs.y != 0 ? inColor0 : vec4(1.0);
    vec4 c1 = ffInputs.z != 0 ? inColor1 : vec4(0.0);
    vec4 diffuse = c0;
    vec4 specular = c1;
    if (ffFlags.x != 0) {
        vec3 normal = ffInputs.x != 0 ? normalize(mat3(ffWorld) * inNormal) : vec3(0.0);
        vec4 materialDiffuse = Source(ffSources.x, ffMaterialDiffuse, c0, c1);
        vec4 materialAmbient = Source(ffSources.y, ffMaterialAmbient, c0, c1);
        vec4 materialSpecular = Source(ffSources.z, ffMaterialSpecular, c0, c1);
        vec4 materialEmissive = Source(ffSources.w, ffMaterialEmissive, c0, c1);
        vec3 ambient = ffAmbient.rgb;
        vec3 lit = vec3(0.0);
        vec3 shine = vec3(0.0);
        for (int i = 0; i < ffFlags.y; ++i) {
            int type = int(ffLightPosition[i].w);
            vec3 toLight;
            float attenuation = 1.0;
            if (type == 3) {
                toLight = -ffLightDirection[i].xyz;
            } else {
                vec3 delta = ffLightPosition[i].xyz - worldPosition.xyz;
                float distance = length(delta);
                if (distance > ffLightDirection[i].w) continue;
                toLight = delta / max(distance, 1e-6);
                vec4 a = ffLightAttenuation[i];
                attenuation = 1.0 / max(a.x + a.y * distance + a.z * distance * distance, 1e-6);
                if (type == 2) {
                    float rho = dot(-toLight, ffLightDirection[i].xyz);
                    vec4 spot = ffLightSpot[i];
                    if (rho <= spot.y) attenuation = 0.0;
                    else if (rho < spot.x) attenuation *= pow((rho - spot.y) / (spot.x - spot.y), a.w);
                }
            }
            ambient += ffLightAmbient[i].rgb * attenuation;
            float lambert = max(dot(normal, toLight), 0.0);
            lit += ffLightDiffuse[i].rgb * lambert * attenuation;
            if (ffFlags.z != 0 && lambert > 0.0) {
                vec3 halfway = normalize(toLight + normalize(ffCamera.xyz - worldPosition.xyz));
                shine += ffLightSpecular[i].rgb * pow(max(dot(normal, halfway), 0.0), ffCamera.w) * attenuation;
            }
        }
        diffuse = vec4(materialEmissive.rgb + materialAmbient.rgb * ambient + materialDiffuse.rgb * lit,
                       materialDiffuse.a);
        specular = vec4(materialSpecular.rgb * shine, 0.0);
    }
    outColor0 = clamp(diffuse, 0.0, 1.0);
    outColor1 = clamp(specular, 0.0, 1.0);
    vec4 tex[8];
    for (int s = 0; s < 8; ++s) {
        vec4 coords = TexCoordSet(ffStageOps[s].z);
        tex[s] = ffStageOps[s].w > 0 ? ffTexture[s] * vec4(coords.xy, 1.0, 0.0) : coords;
    }
    outTex0 = tex[0];
    outTex1 = tex[1];
    outTex2 = tex[2];
    outTex3 = tex[3];
    outTex4 = tex[4];
    outTex5 = tex[5];
    outTex6 = tex[6];
    outTex7 = tex[7];
    for (int u = 0; u < 18; ++u) outUnused[u] = vec4(0.0, 0.0, 0.0, 1.0);
    float fog = 1.0;
    if (ffFog.z != 0.0) {
        float distance = ffFog.w != 0.0 ? length(viewPosition.xyz) : abs(viewPosition.z);
        fog = clamp((ffFog.y - distance) / max(ffFog.y - ffFog.x, 1e-6), 0.0, 1.0);
    }
    outFog = vec4(fog, 0.0, 0.0, 1.0);
    gl_Position.xy += vs_posFixup.xy * gl_Position.w;
}
)";

// Runs the texture stages in order, each feeding its clamped result to the next as current, until
// a colour op of 1 (disable). An alpha op of 1 keeps the current alpha, and op 4 (modulate) has no
// branch of its own but reaches the product at the end of Combine. In an argument the low four
// bits select the source, 0x10 inverts it and 0x20 spreads its alpha, so 0x12 is one minus the
// texture. Specular is added after the stages, then come the alpha test and fog. Alpha 0.25 rounds
// to 64 and so passes "greater or equal" against reference 64.
const char* const kFixedPixelShader = R"(
layout(location = 0) in vec4 inColor0;
layout(location = 1) in vec4 inColor1;
layout(location = 2) in vec4 inTex0;
layout(location = 3) in vec4 inTex1;
layout(location = 4) in vec4 inTex2;
layout(location = 5) in vec4 inTex3;
layout(location = 6) in vec4 inTex4;
layout(location = 7) in vec4 inTex5;
layout(location = 8) in vec4 inTex6;
layout(location = 9) in vec4 inTex7;
layout(location = 28) in vec4 inFog;
layout(location = 0) out vec4 outColor;
layout(binding = 0) uniform sampler2D ffSampler[8];

vec4 Argument(int a, vec4 current, vec4 tex, vec4 temp) {
    int select = a & 15;
    vec4 v = select == 0 ? inColor0 : select == 1 ? current : select == 2 ? tex : select == 4 ? inColor1
           : select == 5 ? temp : ffTextureFactor;
    if ((a & 0x10) != 0) v = vec4(1.0) - v;
    if ((a & 0x20) != 0) v = v.aaaa;
    return v;
}

vec4 Combine(int op, vec4 a1, vec4 a2, vec4 a0) {
    if (op == 2) return a1;
    if (op == 3) return a2;
    if (op == 5) return 2.0 * a1 * a2;
    if (op == 6) return 4.0 * a1 * a2;
    if (op == 7) return a1 + a2;
    if (op == 8) return a1 + a2 - 0.5;
    if (op == 9) return 2.0 * (a1 + a2 - 0.5);
    if (op == 10) return a1 - a2;
    if (op == 25) return a0 + a1 * a2;
    if (op == 26) return a0 * a1 + (vec4(1.0) - a0) * a2;
    return a1 * a2;
}

bool Compare(int func, int value, int reference) {
    if (func == 1) return false;
    if (func == 2) return value < reference;
    if (func == 3) return value == reference;
    if (func == 4) return value <= reference;
    if (func == 5) return value > reference;
    if (func == 6) return value != reference;
    if (func == 7) return value >= reference;
    return true;
}

void main() {
    vec4 current = inColor0;
    vec4 temp = vec4(0.0);
    vec4 inTex[8] = vec4[8](inTex0, inTex1, inTex2, inTex3, inTex4, inTex5, inTex6, inTex7);
    for (int s = 0; s < 8; ++s) {
        ivec4 ops = ffStageOps[s];
        if (ops.x == 1) break;
        ivec4 ca = ffColorArgs[s];
        ivec4 aa = ffAlphaArgs[s];
        vec4 tex = ca.w != 0 ? texture(ffSampler[s], inTex[s].xy) : vec4(1.0);
        vec4 color = Combine(ops.x, Argument(ca.x, current, tex, temp), Argument(ca.y, current, tex, temp),
                             Argument(ca.z, current, tex, temp));
        float alpha = ops.y == 1 ? current.a
                    : Combine(ops.y, Argument(aa.x, current, tex, temp), Argument(aa.y, current, tex, temp),
                              Argument(aa.z, current, tex, temp)).a;
        current = clamp(vec4(color.rgb, alpha), 0.0, 1.0);
    }
    if (ffFlags.z != 0) current.rgb = clamp(current.rgb + inColor1.rgb, 0.0, 1.0);
    if (ffAlphaTest.x != 0 && !Compare(ffAlphaTest.y, int(round(current.a * 255.0)), ffAlphaTest.z)) discard;
    if (ffFog.z != 0.0) current.rgb = mix(ffFogColor.rgb, current.rgb, inFog.x);
    outColor = current;
}
)";

// Returns a shader object the caller owns, or 0 after logging the compiler's message, cut to the
// buffer's size. The what text only names the shader in that message.
GLuint CompileShaderText(GLenum type, const std::string& text, const char* what) {
    GLuint shader = glCreateShader(type);
    const char* source = text.c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok) return shader;
    char log[2048] = {};
    glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
    LogMessage(D3D9LogLevel::Error, "OpenGL: the %s did not compile: %s", what, log);
    glDeleteShader(shader);
    return 0;
}

// Computes a times b for row vectors, so a's transform applies first. The output is written while
// the inputs are still being read, so out must not be a or b.
void Multiply(const D3DMATRIX& a, const D3DMATRIX& b, D3DMATRIX& out) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out.m[r][c] = a.m[r][0] * b.m[0][c] + a.m[r][1] * b.m[1][c] + a.m[r][2] * b.m[2][c] + a.m[r][3] * b.m[3][c];
}

// Unpacks 0xAARRGGBB into red, green, blue, alpha from 0 to 1: 0xFF804000 becomes about 0.502,
// 0.251, 0 and 1.
void ColorTo(D3DCOLOR color, float out[4]) {
    out[0] = float((color >> 16) & 0xFF) / 255.0f;
    out[1] = float((color >> 8) & 0xFF) / 255.0f;
    out[2] = float(color & 0xFF) / 255.0f;
    out[3] = float((color >> 24) & 0xFF) / 255.0f;
}

void ValueTo(const D3DCOLORVALUE& value, float out[4]) {
    out[0] = value.r;
    out[1] = value.g;
    out[2] = value.b;
    out[3] = value.a;
}

}  // namespace

// Compiles the shader's GLSL on its own; pairing it with the other stage waits until
// CurrentProgram first needs the pair. If compilation fails, uGLShader keeps its value and the
// caller gets D3DERR_INVALIDCALL.
HRESULT GLBackend::CreateShader(ShaderCore& shader) {
    if (!Activate()) return D3DERR_DRIVERINTERNALERROR;
    bool vertex = shader.eStage == ShaderStage::Vertex;
    GLuint name = CompileShaderText(vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER, shader.sGLSL,
                                    vertex ? "vertex shader" : "pixel shader");
    if (!name) return D3DERR_INVALIDCALL;
    shader.uGLShader = name;
    return D3D_OK;
}

void GLBackend::DestroyShader(ShaderCore& shader) {
    if (!shader.uGLShader || !Activate()) return;
    // The linked programs are found by the shader's serial, so they are dropped together with it;
    // otherwise m_programs would keep entries for a shader that is gone.
    DropPrograms(shader.pResource->m_uSerial);
    glDeleteShader(shader.uGLShader);
    shader.uGLShader = 0;
}

// Deletes every program that has the serial in either half of its key. The program of vertex
// shader 5 and pixel shader 9 has key 0x0000000500000009 and goes when either is destroyed.
void GLBackend::DropPrograms(uint64_t serial) {
    for (auto it = m_programs.begin(); it != m_programs.end();) {
        if ((it->first >> 32) == serial || (it->first & 0xFFFFFFFFull) == serial) {
            // The current program is unbound and forgotten first. Otherwise CurrentProgram could
            // match the old key and return a deleted name.
            if (it->first == m_uCurrentProgramKey) {
                m_uCurrentProgramKey = ~0ull;
                m_uCurrentProgram = 0;
                glUseProgram(0);
            }
            // Pairs that failed to link are stored as 0 and have nothing to delete.
            if (it->second) glDeleteProgram(it->second);
            it = m_programs.erase(it);
        } else {
            ++it;
        }
    }
}

// Returns the linked program, or 0 after logging the linker's message. The caller keeps ownership
// of both shader objects, which may take part in other programs too.
uint32_t GLBackend::LinkProgram(uint32_t vertexShader, uint32_t pixelShader) {
    GLuint program = glCreateProgram();
    glAttachShader(program, vertexShader);
    glAttachShader(program, pixelShader);
    glLinkProgram(program);
    // A linked program keeps its own executable. Detaching lets glDeleteShader free a shader
    // object at once, where an attached one would live on until the program is deleted.
    glDetachShader(program, vertexShader);
    glDetachShader(program, pixelShader);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok) return program;
    char log[2048] = {};
    glGetProgramInfoLog(program, sizeof(log), nullptr, log);
    LogMessage(D3D9LogLevel::Error, "OpenGL: the shader pair did not link: %s", log);
    glDeleteProgram(program);
    return 0;
}

// Compiles the two fixed shaders and creates their uniform buffer on first need; later calls
// return at once. A failure is remembered, so a driver that rejects the text is not asked again at
// every draw.
bool GLBackend::BuildFixedFunction() {
    if (m_uFixedVertexShader && m_uFixedPixelShader) return true;
    if (m_bFixedFunctionFailed) return false;
    // GLSL requires the version directive ahead of any declaration, so it leads the header and the
    // shader texts carry none.
    std::string header = std::string("#version 450 core\n") + kFixedFunctionBlock;
    m_uFixedVertexShader = CompileShaderText(GL_VERTEX_SHADER, header + kFixedVertexShader, "fixed-function vertex shader");
    m_uFixedPixelShader = CompileShaderText(GL_FRAGMENT_SHADER, header + kFixedPixelShader, "fixed-function pixel shader");
    if (!m_uFixedVertexShader || !m_uFixedPixelShader) {
        m_bFixedFunctionFailed = true;
        return false;
    }
    glCreateBuffers(1, &m_uFixedFunctionBuffer);
    // The storage cannot be resized. The dynamic flag is what permits the glNamedBufferSubData
    // updates in UploadFixedFunction and UploadFixedWorld.
    glNamedBufferStorage(m_uFixedFunctionBuffer, sizeof(FixedFunctionBlock), nullptr, GL_DYNAMIC_STORAGE_BIT);
    glBindBufferBase(GL_UNIFORM_BUFFER, BINDING_FIXED_FUNCTION, m_uFixedFunctionBuffer);
    return true;
}

// Returns the program for the bound shaders and makes it current, linking the pair on first use; a
// null shader is replaced by its fixed-function counterpart. On 0 the caller has to skip the draw,
// and the program bound earlier stays bound.
uint32_t GLBackend::CurrentProgram() {
    VertexShaderImpl* vs = m_state.pVertexShader;
    PixelShaderImpl* ps = m_state.pPixelShader;
    // Vertex serial in the high half, pixel serial in the low half, 0 for fixed function: vertex
    // shader 3 with no pixel shader gives 0x0000000300000000.
    uint64_t key = (uint64_t(vs ? vs->m_uSerial : 0) << 32) | (ps ? ps->m_uSerial : 0);
    if (key == m_uCurrentProgramKey) return m_uCurrentProgram;
    GLuint program = 0;
    auto it = m_programs.find(key);
    if (it != m_programs.end()) {
        program = it->second;
    } else {
        bool fixed = !vs || !ps;
        if (fixed && !BuildFixedFunction()) return 0;
        GLuint vertexShader = vs ? vs->m_core.uGLShader : m_uFixedVertexShader;
        GLuint pixelShader = ps ? ps->m_core.uGLShader : m_uFixedPixelShader;
        program = LinkProgram(vertexShader, pixelShader);
        // A failed link is stored as 0 too, so a bad pair is not linked again at each draw.
        m_programs.emplace(key, program);
    }
    if (!program) {
        // Only the last failing key is remembered, which keeps a run of draws with one bad pair to
        // a single message.
        if (m_uWarnedProgramKey != key)
            LogMessage(D3D9LogLevel::Error, "OpenGL: draws with this shader pair are skipped");
        m_uWarnedProgramKey = key;
        return 0;
    }
    glUseProgram(program);
    m_uCurrentProgram = program;
    m_uCurrentProgramKey = key;
    // A program with either fixed half reads the uniform block, so switching to one asks for a
    // full upload.
    if (!vs || !ps) m_bFixedFunctionDirty = true;
    return program;
}

namespace {

// The block's first two matrices, the ones a new world matrix changes.
struct WorldMatrices {
    // Has to match the start of FixedFunctionBlock byte for byte, because UploadFixedWorld copies
    // it over offset 0.
    float worldViewProj[16];
    float world[16];
};
// Guards that partial upload: moving either matrix in the block stops the build here, before it
// can overwrite other fields.
static_assert(offsetof(FixedFunctionBlock, worldViewProj) == 0 && offsetof(FixedFunctionBlock, world) == 64);

// World, then view, then projection, in Direct3D's row-vector order. Each matrix is 16 floats, 64
// bytes, copied without transposing because the GLSL side reads the rows as columns.
void FillWorldMatrices(const DeviceState& s, float* worldViewProjOut, float* worldOut) {
    D3DMATRIX worldView, worldViewProj;
    Multiply(s.world, s.view, worldView);
    Multiply(worldView, s.projection, worldViewProj);
    std::memcpy(worldViewProjOut, worldViewProj.m, 64);
    std::memcpy(worldOut, s.world.m, 64);
}

}  // namespace

// Replaces just the first 128 bytes of the block. It leaves m_bFixedFunctionDirty alone, since the
// remaining fields may still be waiting for UploadFixedFunction. Does nothing until
// BuildFixedFunction has made the buffer.
void GLBackend::UploadFixedWorld() {
    if (!m_uFixedFunctionBuffer) return;
    WorldMatrices matrices;
    FillWorldMatrices(m_state, matrices.worldViewProj, matrices.world);
    glNamedBufferSubData(m_uFixedFunctionBuffer, 0, sizeof(matrices), &matrices);
}

// Rebuilds the whole block from the device state and sends it in one call. Without a buffer it
// returns with the dirty flag still set, so the upload remains due.
void GLBackend::UploadFixedFunction() {
    if (!m_uFixedFunctionBuffer) return;
    const DeviceState& s = m_state;
    const DWORD* rs = s.aRenderStates;
    FixedFunctionBlock block;
    // Unused light entries and fields not written below reach the shader as zero.
    std::memset(&block, 0, sizeof(block));
    FillWorldMatrices(s, block.worldViewProj, block.world);
    std::memcpy(block.view, s.view.m, 64);
    for (int t = 0; t < 8; ++t) std::memcpy(block.textureTransforms[t], s.aTextureTransforms[t].m, 64);
    ValueTo(s.material.Diffuse, block.materialDiffuse);
    ValueTo(s.material.Ambient, block.materialAmbient);
    ValueTo(s.material.Specular, block.materialSpecular);
    ValueTo(s.material.Emissive, block.materialEmissive);
    ColorTo(rs[D3DRS_AMBIENT], block.ambient);
    ColorTo(rs[D3DRS_FOGCOLOR], block.fogColor);
    ColorTo(rs[D3DRS_TEXTUREFACTOR], block.textureFactor);
    // Fog needs the enable state and at least one of the table and vertex modes.
    bool fog = rs[D3DRS_FOGENABLE] && (rs[D3DRS_FOGTABLEMODE] != D3DFOG_NONE || rs[D3DRS_FOGVERTEXMODE] != D3DFOG_NONE);
    // These render states hold floats in DWORDs. The vertex shader turns them into the share of
    // the pixel's own colour that is kept: start 10, end 50 and distance 20 give (50 - 20) / 40 =
    // 0.75.
    block.fog[0] = DwordToFloat(rs[D3DRS_FOGSTART]);
    block.fog[1] = DwordToFloat(rs[D3DRS_FOGEND]);
    block.fog[2] = fog ? 1.0f : 0.0f;
    block.fog[3] = rs[D3DRS_RANGEFOGENABLE] ? 1.0f : 0.0f;
    // The camera sits at minus the view translation, turned back by the view rotation.
    const D3DMATRIX& v = s.view;
    // Multiplying by the transposed rotation undoes it, which holds only while the view's upper
    // 3x3 part is a pure rotation. With no rotation and a translation of (0, 0, 5), the camera is
    // at (0, 0, -5).
    for (int j = 0; j < 3; ++j)
        block.camera[j] = -(v.m[3][0] * v.m[j][0] + v.m[3][1] * v.m[j][1] + v.m[3][2] * v.m[j][2]);
    // The shader uses this as the exponent of the specular highlight.
    block.camera[3] = s.material.Power;

    // Bit n is set when the declaration feeds attribute location n; 3, 4 and 5 are the normal and
    // the two colours in the vertex shader. Without a declaration all three count as absent, and
    // the shader then takes white for colour 0 and zero for colour 1.
    uint32_t locations = s.pDecl ? s.pDecl->m_uLocationMask : 0;
    bool hasColor0 = (locations & (1u << 4)) != 0, hasColor1 = (locations & (1u << 5)) != 0;
    block.inputs[0] = (locations & (1u << 3)) ? 1 : 0;
    block.inputs[1] = hasColor0 ? 1 : 0;
    block.inputs[2] = hasColor1 ? 1 : 0;
    // Chooses where a material colour comes from. A vertex colour is taken only if
    // D3DRS_COLORVERTEX is on and the declaration supplies it; D3DMCS_COLOR1 without a colour 0
    // falls back to the material, so the shader does not use the stand-by white in its place.
    auto source = [&](DWORD state) {
        DWORD value = rs[state];
        if (!rs[D3DRS_COLORVERTEX]) return 0;
        if (value == D3DMCS_COLOR1 && hasColor0) return 1;
        if (value == D3DMCS_COLOR2 && hasColor1) return 2;
        return 0;
    };
    block.sources[0] = source(D3DRS_DIFFUSEMATERIALSOURCE);
    block.sources[1] = source(D3DRS_AMBIENTMATERIALSOURCE);
    block.sources[2] = source(D3DRS_SPECULARMATERIALSOURCE);
    block.sources[3] = source(D3DRS_EMISSIVEMATERIALSOURCE);
    block.flags[0] = rs[D3DRS_LIGHTING] ? 1 : 0;
    block.flags[2] = rs[D3DRS_SPECULARENABLE] ? 1 : 0;
    // Counts the entries filled so far. Disabled lights leave no gaps: three enabled lights among
    // ten take entries 0 to 2. Enabled lights beyond the eighth are left out, as the arrays end
    // there.
    int lights = 0;
    for (const auto& entry : s.lights) {
        if (!entry.second.bEnabled || lights >= 8) continue;
        const D3DLIGHT9& l = entry.second.light;
        ValueTo(l.Diffuse, block.lightDiffuse[lights]);
        ValueTo(l.Specular, block.lightSpecular[lights]);
        ValueTo(l.Ambient, block.lightAmbient[lights]);
        block.lightPosition[lights][0] = l.Position.x;
        block.lightPosition[lights][1] = l.Position.y;
        block.lightPosition[lights][2] = l.Position.z;
        // The shader converts this back to an integer: 1 point, 2 spot, 3 directional. A
        // directional light ignores position, range and attenuation.
        block.lightPosition[lights][3] = float(l.Type);
        float length = std::sqrt(l.Direction.x * l.Direction.x + l.Direction.y * l.Direction.y +
                                 l.Direction.z * l.Direction.z);
        // The shader takes the direction as a unit vector. A zero vector would divide by zero, so
        // it stays at the zeros set by memset.
        if (length > 0.0f) {
            block.lightDirection[lights][0] = l.Direction.x / length;
            block.lightDirection[lights][1] = l.Direction.y / length;
            block.lightDirection[lights][2] = l.Direction.z / length;
        }
        // The shader skips a point or spot light for vertices farther away than this.
        block.lightDirection[lights][3] = l.Range;
        block.lightAttenuation[lights][0] = l.Attenuation0;
        block.lightAttenuation[lights][1] = l.Attenuation1;
        block.lightAttenuation[lights][2] = l.Attenuation2;
        block.lightAttenuation[lights][3] = l.Falloff;
        // Theta and Phi are full cone angles, while the shader compares the cosine of the angle
        // from the axis, hence the halves. Theta of 60 degrees and Phi of 90 give 0.866 and 0.707;
        // a vertex at cosine 0.8 gets about 0.58 raised to the falloff, one at or below 0.707 gets
        // nothing.
        block.lightSpot[lights][0] = std::cos(l.Theta * 0.5f);
        block.lightSpot[lights][1] = std::cos(l.Phi * 0.5f);
        ++lights;
    }
    // Set after the loop, because it bounds the shader's light loop and must count only the
    // entries filled.
    block.flags[1] = lights;
    block.alphaTest[0] = rs[D3DRS_ALPHATESTENABLE] ? 1 : 0;
    block.alphaTest[1] = int32_t(rs[D3DRS_ALPHAFUNC]);
    // Only the low eight bits count, matching the 0 to 255 scale to which the pixel shader rounds
    // alpha: 0x180 is compared as 0x80.
    block.alphaTest[2] = int32_t(rs[D3DRS_ALPHAREF] & 0xFF);
    for (int stage = 0; stage < 8; ++stage) {
        const DWORD* ts = s.aStageStates[stage];
        block.stageOps[stage][0] = int32_t(ts[D3DTSS_COLOROP]);
        block.stageOps[stage][1] = int32_t(ts[D3DTSS_ALPHAOP]);
        // Three bits keep the index within the eight coordinate sets the vertex shader takes in.
        block.stageOps[stage][2] = int32_t(ts[D3DTSS_TEXCOORDINDEX] & 7);
        // The shader only asks whether this is above zero: if so the stage's matrix is applied,
        // otherwise the coordinates pass through unchanged.
        block.stageOps[stage][3] = int32_t(ts[D3DTSS_TEXTURETRANSFORMFLAGS] & 0xFF);
        block.colorArgs[stage][0] = int32_t(ts[D3DTSS_COLORARG1]);
        block.colorArgs[stage][1] = int32_t(ts[D3DTSS_COLORARG2]);
        block.colorArgs[stage][2] = int32_t(ts[D3DTSS_COLORARG0]);
        const TextureCore* texture = s.apTextureCores[stage];
        // The fixed pixel shader declares only 2D samplers, so a cube or volume texture counts as
        // none, and the stage reads white without sampling.
        block.colorArgs[stage][3] = texture && texture->eType == D3DRTYPE_TEXTURE ? 1 : 0;
        block.alphaArgs[stage][0] = int32_t(ts[D3DTSS_ALPHAARG1]);
        block.alphaArgs[stage][1] = int32_t(ts[D3DTSS_ALPHAARG2]);
        block.alphaArgs[stage][2] = int32_t(ts[D3DTSS_ALPHAARG0]);
    }
    glNamedBufferSubData(m_uFixedFunctionBuffer, 0, sizeof(block), &block);
    // From here a new world matrix alone can go through the smaller UploadFixedWorld, since the
    // rest of the buffer is up to date.
    m_bFixedFunctionDirty = false;
}

}  // namespace Platform::D3D9
