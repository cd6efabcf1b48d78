// Shader compiler of the Direct3D 9 layer: HLSL (shader model 2 and 3) to
// SPIR-V "byte code" with glslang, and byte code to GLSL 4.50 core with
// SPIRV-Cross. All functions are thread-safe.
//
// What the device binds for a program made of a translated vertex shader and
// a translated pixel shader (all fixed, so nothing is looked up by name):
//
//   Uniform blocks (std140; the device keeps one buffer per block):
//     binding 0  "VSConstantsF"  vec4 vs_c[256]   float registers c0..c255 of
//                                                 the vertex shader, register N
//                                                 at byte 16*N
//     binding 1  "PSConstantsF"  vec4 ps_c[224]   float registers c0..c223 of
//                                                 the pixel shader
//     binding 2  "VSConstantsIB" 512 bytes        integer and bool registers of
//     binding 3  "PSConstantsIB" 512 bytes        the vertex / pixel shader:
//                  integer register iN (int4) at byte 16*N (N 0..15),
//                  bool register bN (32-bit BOOL, 0 = false) at byte 256+16*N
//                  (N 0..15), the other 12 bytes of that slot unused
//     binding 4  "VSPositionFixup" vec4 vs_posFixup
//                  pixel-centre fix-up added to every vertex shader's output:
//                    gl_Position.xy += vs_posFixup.xy * gl_Position.w
//                  With glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE) the device
//                  sets (1/viewportWidth, -1/viewportHeight, 0, 0) whenever the
//                  viewport changes, which moves Direct3D 9 pixel centres
//                  (integers) onto GL's (half-integers). Zeros disable it.
//   The block sizes are fixed (4096, 3584, 512, 512, 16 bytes): bind buffers
//   of these sizes. A block a shader does not use is simply absent from it.
//   The blocks of the two stages have different names, so any vertex shader
//   links with any pixel shader.
//
//   Sampler units (layout(binding) in the GLSL, no glUniform needed):
//     pixel shader sampler register sN  -> texture unit N        (0..15)
//     vertex shader sampler register sN -> texture unit 16 + N   (16..19),
//       i.e. SetTexture(D3DVERTEXTEXTURESAMPLER0 + N) binds unit 16 + N
//     (VertexSamplerUnit / PixelSamplerUnit below). Sampler uniforms are named
//     "vs_" / "ps_" followed by the HLSL name. A shadow sampler
//     (Texture2D + SamplerComparisonState) is a sampler2DShadow: the device
//     sets GL_TEXTURE_COMPARE_MODE on that unit.
//
//   Vertex attribute locations, fixed per semantic (AttributeLocation below):
//     POSITION 0, BLENDWEIGHT 1, BLENDINDICES 2, NORMAL 3, COLOR0 4, COLOR1 5,
//     TANGENT 6, BINORMAL 7, TEXCOORD0..7 8..15; any other semantic or usage
//     index is refused. A vertex declaration therefore maps to a VAO format
//     without knowing the shader.
//
//   Varyings (between the stages, matched by semantic): COLORn -> n (n 0..1),
//   TEXCOORDn -> 2 + n (n 0..15), NORMALn -> 18 + n (n 0..3), TANGENT 22,
//   BINORMAL 23, POSITIONn 24 + n (n 0..3, other than the position), FOG 28. Every varying is a vec4
//   (narrower HLSL types are widened, missing components read (0, 0, 0, 1))
//   and every vertex shader writes all 29 locations (unwritten ones as
//   (0, 0, 0, 1)), so any vertex shader links with any pixel shader, as on
//   Direct3D 9; the GL linker drops what the pixel shader does not read.
//   A "_centroid" suffix on a semantic gives centroid interpolation.
//   Pixel outputs COLORn / SV_TargetN -> location n (n 0..3).
//   A vertex-shader output with the semantic POSITION (or SV_Position) becomes
//   gl_Position.
//
// Uploads: Set*ShaderConstantF(start, data, count) copies 16*count bytes to
// byte 16*start of the stage's float block; Set*ShaderConstantI copies int4s
// to byte 16*start of the stage's integer/bool block; Set*ShaderConstantB
// writes BOOL k to byte 256 + 16*(start+k) of that block. Matrices are
// uploaded as Direct3D 9 does (register c+j = column j of a column_major
// matrix); nothing is transposed.
//
// Constants declared without a register get the lowest free registers (as the
// Direct3D compiler places them); TranslatedShader reports where. Integer
// constants need an i register, bools a b register.
//
// Byte code is SPIR-V 1.0 words as produced by CompileShader. Byte code read
// back from a cache must pass ValidateByteCode before TranslateToGLSL;
// TranslateToGLSL validates again and refuses anything it cannot map.
// PrepareShader does both once and hands back a PreparedShader, which the
// device takes without checking the same words again.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Platform::D3DX {

// One macro of a null-terminated macro list (the list ends with {nullptr, nullptr}).
struct ShaderMacro {
    const char* Name;
    const char* Definition;
};

// Shader stages of TranslatedShader::stage.
enum ShaderStage : int { STAGE_VERTEX = 0, STAGE_PIXEL = 1 };

// Register-file geometry (see the comment at the top).
constexpr int VS_FLOAT_REGISTERS = 256;
constexpr int PS_FLOAT_REGISTERS = 224;
constexpr int INT_REGISTERS = 16;
constexpr int BOOL_REGISTERS = 16;
constexpr int INT_BOOL_BLOCK_BYTES = 512;
constexpr int BOOL_REGISTER_BYTE_OFFSET = 256;

constexpr int BINDING_VS_FLOAT = 0;
constexpr int BINDING_PS_FLOAT = 1;
constexpr int BINDING_VS_INT_BOOL = 2;
constexpr int BINDING_PS_INT_BOOL = 3;
constexpr int BINDING_POSITION_FIXUP = 4;

constexpr int PIXEL_SAMPLER_UNITS = 16;
constexpr int VERTEX_SAMPLER_UNITS = 4;
constexpr int VERTEX_SAMPLER_FIRST_UNIT = 16;

constexpr int MAX_VERTEX_ATTRIBUTES = 16;

inline int PixelSamplerUnit(int samplerRegister) { return samplerRegister; }
inline int VertexSamplerUnit(int samplerRegister) { return VERTEX_SAMPLER_FIRST_UNIT + samplerRegister; }

// Fixed attribute location of a vertex-input semantic ("TEXCOORD3", "COLOR",
// "POSITION0", case-insensitive), or -1 when it has none.
int AttributeLocation(const char* semantic);
// The same from a Direct3D 9 usage (D3DDECLUSAGE_* value) and usage index;
// -1 when it has no location.
int AttributeLocation(int d3dDeclUsage, int usageIndex);

// Compiles HLSL text with the macro list (may be null), the entry point
// (normally "main") and a profile "vs_2_0", "vs_3_0", "ps_2_0" or "ps_3_0".
// The text ends at length or at its first zero byte. On success returns true
// and fills byteCode; messages then holds any warnings. On failure returns
// false, leaves byteCode empty and messages holds the errors. Each message is
// one line:
//   memory(LINE,COLUMN): error: text
//   memory(LINE,COLUMN): warning: text
// LINE counts the lines of the given text from 1, or as a #line directive in
// it sets them ("#line 0" makes the next line 0). Messages that belong to no
// line of the text (a missing entry point, the macro list, an unknown
// profile) read "error: text". Float registers: vs c0..c255, ps c0..c223
// (ps_2_0 is not held to c31).
bool CompileShader(const char* source, size_t length, const ShaderMacro* macros, const char* entry,
                   const char* profile, std::vector<uint32_t>& byteCode, std::string& messages);

// The layer's own handling of the text around the compiler (for the fuzz
// target): the #line map and the register rewrite of text, changed in place,
// then compilerLog (the compiler's messages, may be null) converted against
// that map into messages. False, with messages saying why, when the text is
// refused before it would reach the compiler.
bool PrepareSourceText(std::string& text, const char* compilerLog, std::string& messages);

// Longer byte code is refused unread.
constexpr size_t MAX_BYTE_CODE_WORDS = 4u << 20;

// Checks that the words are SPIR-V this layer can use: size, magic, version,
// id bound, then the SPIRV-Tools validator. false with a reason otherwise.
bool ValidateByteCode(const uint32_t* words, size_t count, std::string& error);

// A float constant found in the byte code: HLSL name, first register, number
// of registers it covers.
struct RegisterRange {
    std::string name;
    int first = 0;
    int count = 0;
};

// A sampler of the translated shader.
struct SamplerBinding {
    int registerIndex = 0;  // the HLSL sN
    int unit = 0;           // texture unit (binding) in the GLSL
    std::string name;       // uniform name ("ps_TexDiffuse")
    int dimension = 2;      // 1, 2, 3, or 6 for a cube
    bool shadow = false;    // sampler2DShadow: compare mode expected
};

struct TranslatedShader {
    std::string glsl;  // GLSL 4.50 core text, ready for glShaderSource
    int stage = STAGE_VERTEX;
    // Vertex inputs (vertex shaders): semantic ("TEXCOORD0") -> location.
    std::vector<std::pair<std::string, int>> attributes;
    // Samplers: register -> uniform name (details in samplerBindings).
    std::vector<std::pair<int, std::string>> samplers;
    std::vector<SamplerBinding> samplerBindings;
    // Float registers c0..c(floatRegistersUsed-1) span the constants the code
    // declares (uploading that prefix is enough).
    uint32_t floatRegistersUsed = 0;
    std::vector<RegisterRange> floatConstants;
    std::vector<RegisterRange> intConstants;   // registers iN
    std::vector<RegisterRange> boolConstants;  // registers bN
};

// Turns validated byte code into GLSL 4.50 core with the bindings described
// at the top. false with a reason for byte code that is not valid SPIR-V or
// cannot be mapped (unknown semantic, constants outside the register files).
bool TranslateToGLSL(const uint32_t* words, size_t count, TranslatedShader& out, std::string& error);

// Byte code that passed ValidateByteCode, with its translation. Only
// PrepareShader makes one and nothing changes it afterwards, so whoever holds
// one knows that exactly these words were checked in this process. Can be made
// on any thread.
class PreparedShader {
public:
    const std::vector<uint32_t>& Code() const { return m_vCode; }
    const TranslatedShader& Translation() const { return m_translated; }

private:
    PreparedShader() = default;
    friend bool PrepareShader(const uint32_t* words, size_t count, std::shared_ptr<const PreparedShader>& out,
                              std::string& error);
    friend bool RestorePreparedShader(const uint32_t* words, size_t count, const uint8_t* translation,
                                      size_t translationSize, std::shared_ptr<const PreparedShader>& out);

    std::vector<uint32_t> m_vCode;
    TranslatedShader m_translated;
};

// ValidateByteCode, then TranslateToGLSL without validating a second time.
// false with the reason (and out empty) when either refuses the words.
bool PrepareShader(const uint32_t* words, size_t count, std::shared_ptr<const PreparedShader>& out,
                   std::string& error);

// A prepared shader kept between runs: its translation as bytes.
void WriteTranslation(const TranslatedShader& shader, std::string& out);
// A prepared shader taken back from what this program wrote in an earlier run
// (code and WriteTranslation's bytes), without checking and translating the
// words again. For a store the caller trusts as it trusts the program itself
// and has checked against damage and staleness (the shader cache: its entries
// carry a checksum and the compiler's and driver's identities). false (and
// out empty) when the bytes do not read back as a translation.
bool RestorePreparedShader(const uint32_t* words, size_t count, const uint8_t* translation, size_t translationSize,
                           std::shared_ptr<const PreparedShader>& out);

}  // namespace Platform::D3DX
