// The generated GLSL in a real GL 4.5 core context (EGL surfaceless, Mesa).
#include <gtest/gtest.h>

#ifndef GL_GLEXT_PROTOTYPES
// Has to be defined before the GL headers: glext.h declares the newer entry points as plain
// functions only when it sees this macro.
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/gl.h>
#include <GL/glext.h>

#include <array>
#include <cstring>
#include <set>

#include "GlTestContext.h"
#include "support/TestShaders.h"
#include "platform/d3dx/ShaderCompiler.h"

namespace Platform::D3DX::Test {
namespace {

// Runs both translation steps, HLSL to Direct3D byte code and byte code to GLSL, with the entry
// point fixed as "main". Whichever step fails returns false and leaves its message in why, so
// callers stop there before they use shader.
bool Translate(const std::string& text, const ShaderMacro* macros, const char* profile, TranslatedShader& shader,
               std::string& why) {
    std::vector<uint32_t> code;
    if (!CompileShader(text.c_str(), text.size(), macros, "main", profile, code, why)) return false;
    return TranslateToGLSL(code.data(), code.size(), shader, why);
}

// One context for the whole test program: terminating EGL unloads the driver,
// whose JIT keeps allocations the leak checker would then report.
class GlShaders : public ::testing::Test {
protected:
    // googletest calls this once for each suite and GlDraw calls it again, so the function-local
    // statics limit the whole process to one attempt. A failed attempt is remembered too: later
    // suites get a null context at once, and s_sUnavailable still holds the first reason. A
    // successful context is never deleted, which keeps EGL up until the process ends.
    static void SetUpTestSuite() {
        static GlTestContext* s_pShared = nullptr;
        static bool s_bTried = false;
        if (!s_bTried) {
            s_bTried = true;
            s_pShared = new GlTestContext();
            if (!s_pShared->Create(s_sUnavailable)) {
                delete s_pShared;
                s_pShared = nullptr;
            }
        }
        s_pContext = s_pShared;
    }
    // A machine without a usable display skips these tests instead of failing them. GTEST_SKIP
    // returns from this function only, so a derived SetUp has to check for the skip itself.
    void SetUp() override {
        if (!s_pContext) GTEST_SKIP() << "no EGL display: " << s_sUnavailable;
    }

    static GlTestContext* s_pContext;
    static std::string s_sUnavailable;
};

GlTestContext* GlShaders::s_pContext = nullptr;
std::string GlShaders::s_sUnavailable;

// Returns -1 when the linked program has no active block of that name, so a test can expect a
// missing block with the same comparison it uses for a binding point.
GLint BlockBinding(GLuint program, const char* name) {
    GLuint index = glGetUniformBlockIndex(program, name);
    if (index == GL_INVALID_INDEX) return -1;
    GLint binding = -1;
    glGetActiveUniformBlockiv(program, index, GL_UNIFORM_BLOCK_BINDING, &binding);
    return binding;
}

// The size is in bytes, with -1 again for a missing block. Under std140 each vec4 of an array
// takes 16 bytes, so 256 registers give 4096.
GLint BlockSize(GLuint program, const char* name) {
    GLuint index = glGetUniformBlockIndex(program, name);
    if (index == GL_INVALID_INDEX) return -1;
    GLint size = -1;
    glGetActiveUniformBlockiv(program, index, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
    return size;
}

// Built-in inputs have no location and report -1, so they are dropped. The result is a set because
// the driver may list inputs in any order.
std::set<GLint> AttributeLocations(GLuint program) {
    std::set<GLint> locations;
    GLint count = 0;
    glGetProgramInterfaceiv(program, GL_PROGRAM_INPUT, GL_ACTIVE_RESOURCES, &count);
    for (GLint i = 0; i < count; ++i) {
        const GLenum property = GL_LOCATION;
        GLint location = -1;
        glGetProgramResourceiv(program, GL_PROGRAM_INPUT, i, 1, &property, 1, nullptr, &location);
        if (location >= 0) locations.insert(location);
    }
    return locations;
}

// One vertex and pixel pair built from the same source text. The shader model picks both profiles,
// and the two switch lists become the macros of their own stage only.
struct Permutation {
    const char* body;
    int shaderModel;
    std::vector<std::string> vertexSwitches;
    std::vector<std::string> pixelSwitches;
};

TEST_F(GlShaders, HeaderShaderPairsCompileAndLinkWithTheDocumentedBindings) {
    const Permutation permutations[] = {
        {kBasicShader, 2, {"POSITION"}, {}},
        {kBasicShader, 2, {"POSITION", "COLOR", "UV0", "SKIN"}, {"TEXTURE", "ALPHA_TEST"}},
        {kBasicShader, 3, {"POSITION", "UV0", "PRETRANSFORMED"}, {"TEXTURE", "FOG", "VERTICAL_FOG"}},
        {kLitShader, 3, {"POSITION", "NORMAL", "UV0"}, {"FOG"}},
        {kLitShader, 3, {"POSITION", "NORMAL", "UV0"}, {"NO_HW_SHADOWMAPS"}},
    };
    for (const Permutation& p : permutations) {
        // This compares the addresses of the two source texts, which is enough to label the trace.
        SCOPED_TRACE(std::string(p.body == kBasicShader ? "basic" : "lit") + " sm" + std::to_string(p.shaderModel));
        MacroList vertexMacros(true, p.shaderModel, p.vertexSwitches);
        MacroList pixelMacros(false, p.shaderModel, p.pixelSwitches);
        TranslatedShader vertex, pixel;
        std::string why;
        ASSERT_TRUE(Translate(WithHeader(p.body), vertexMacros.Get(), p.shaderModel == 2 ? "vs_2_0" : "vs_3_0",
                              vertex, why))
            << why;
        ASSERT_TRUE(Translate(WithHeader(p.body), pixelMacros.Get(), p.shaderModel == 2 ? "ps_2_0" : "ps_3_0",
                              pixel, why))
            << why;
        std::string log;
        GLuint program = GlTestContext::LinkProgram(vertex.glsl, pixel.glsl, log);
        ASSERT_NE(program, 0u) << log << "\n" << vertex.glsl << "\n" << pixel.glsl;

        // A block is present when the stage reads a register of its kind.
        ASSERT_GT(vertex.floatRegistersUsed, 0u);
        // The vertex float block has to be there because the assertion above proved that a float
        // register is read. Its size is that of the full register file, however few registers the
        // shader uses.
        EXPECT_EQ(BlockBinding(program, "VSConstantsF"), BINDING_VS_FLOAT);
        EXPECT_EQ(BlockSize(program, "VSConstantsF"), VS_FLOAT_REGISTERS * 16);
        // A pixel shader that reads no float register has no such block at all, and then both
        // queries have to give -1.
        EXPECT_EQ(BlockBinding(program, "PSConstantsF"), pixel.floatRegistersUsed ? BINDING_PS_FLOAT : -1);
        EXPECT_EQ(BlockSize(program, "PSConstantsF"), pixel.floatRegistersUsed ? PS_FLOAT_REGISTERS * 16 : -1);
        EXPECT_EQ(BlockBinding(program, "VSPositionFixup"), BINDING_POSITION_FIXUP);
        EXPECT_EQ(BlockBinding(program, "PSConstantsIB"), pixel.intConstants.empty() ? -1 : BINDING_PS_INT_BOOL);
        for (const SamplerBinding& sampler : pixel.samplerBindings) {
            GLint unit = -1;
            // No code here calls glUniform, so the value read back is the one the layout(binding)
            // qualifier gave the sampler at link time.
            glGetUniformiv(program, glGetUniformLocation(program, sampler.name.c_str()), &unit);
            EXPECT_EQ(unit, sampler.unit) << sampler.name;
        }
        std::set<GLint> expected;
        for (const auto& attribute : vertex.attributes) expected.insert(attribute.second);
        // The sets must be equal: an attribute the translator reports but the linked program lacks
        // fails here, and so does one the translator left out.
        EXPECT_EQ(AttributeLocations(program), expected);
        glDeleteProgram(program);
    }
    // GL keeps an error flag until it is read, so one check after the loop covers the calls made
    // for every permutation.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlShaders, PairsLinkWhateverVaryingsTheVertexShaderWrites) {
    // The pixel shader reads TEXCOORD3, which the vertex shader does not write,
    // and TEXCOORD5 wider than written; Direct3D 9 accepts both.
    TranslatedShader vertex, pixel;
    std::string why;
    ASSERT_TRUE(Translate("struct O { float4 p : POSITION; float4 c : COLOR0; float2 t : TEXCOORD5; };\n"
                          "O main(float4 p : POSITION) { O o; o.p = p; o.c = p; o.t = p.xy; return o; }\n",
                          nullptr, "vs_3_0", vertex, why))
        << why;
    ASSERT_TRUE(Translate("float4 main(float4 c : COLOR0, float3 t : TEXCOORD3, float4 u : TEXCOORD5) : COLOR0\n"
                          "{\n    return c + t.xyzz + u;\n}\n",
                          nullptr, "ps_3_0", pixel, why))
        << why;
    std::string log;
    GLuint program = GlTestContext::LinkProgram(vertex.glsl, pixel.glsl, log);
    // A failed link needs no early exit, since glDeleteProgram ignores the name 0.
    EXPECT_NE(program, 0u) << log;
    glDeleteProgram(program);
}

// One program that reads registers of every kind, drawn into a 4x4 target.
const char* const kProbeVertex = R"(
float4 toClip : register(c200);   // (2/W, -2/H, -1, 1): Direct3D pixel coordinates to clip space
float4 tint : register(c7);
struct VS_OUTPUT { float4 Position : POSITION; float4 Color : COLOR0; float2 uv : TEXCOORD0; };
VS_OUTPUT main(float2 p : POSITION)
{
    VS_OUTPUT Out;
    Out.Position = float4(p * toClip.xy + toClip.zw, 0.5, 1);
    Out.Color = tint;
    Out.uv = float2(0.5, 0.5);
    return Out;
}
)";

// The register indices are all non-zero, so a value written to the wrong offset does not reach the
// shader by luck. The final multiply by the texture leaves the colour alone for a white texel and
// turns red, green and blue to 0 for a black one.
const char* const kProbePixel = R"(
float4 scale : register(c3);
float4 bias : register(c223);
int4 select : register(i2);
bool invertBlue : register(b5);
sampler2D tex : register(s3);
float4 main(float4 c : COLOR0, float2 uv : TEXCOORD0) : COLOR0
{
    float4 r = c * scale + bias;
    if (select.y == 7)
        r.g = 1;
    if (invertBlue)
        r.b = 1 - r.b;
    return r * tex2D(tex, uv);
}
)";

// Builds the probe program, target, textures and buffers once, and all tests of the suite share
// them. Register contents survive from one test to the next, so each test has to write every
// register the probes read before it calls Draw; Draw itself sets only c200 and the fix-up.
class GlDraw : public GlShaders {
protected:
    static constexpr int SIZE = 4;

    // This hides the base version, so it has to call it first to get a context. A failed step
    // records its message and returns with s_uProgram still 0, which SetUp then reports as a
    // failure of each test.
    static void SetUpTestSuite() {
        GlShaders::SetUpTestSuite();
        if (!s_pContext) return;
        TranslatedShader vertex, pixel;
        std::string why;
        if (!Translate(kProbeVertex, nullptr, "vs_3_0", vertex, why) ||
            !Translate(kProbePixel, nullptr, "ps_3_0", pixel, why)) {
            s_sSetupError = why;
            return;
        }
        s_uProgram = GlTestContext::LinkProgram(vertex.glsl, pixel.glsl, why);
        if (!s_uProgram) {
            s_sSetupError = why;
            return;
        }
        // Puts the window origin at the top left with depth from 0 to 1, as Direct3D has it. Clip
        // y = +1 then lands in row 0, which is also the first row glReadPixels returns.
        glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
        glCreateTextures(GL_TEXTURE_2D, 1, &s_uTarget);
        glTextureStorage2D(s_uTarget, 1, GL_RGBA8, SIZE, SIZE);
        glCreateFramebuffers(1, &s_uFramebuffer);
        glNamedFramebufferTexture(s_uFramebuffer, GL_COLOR_ATTACHMENT0, s_uTarget, 0);
        // White at unit 3 (register s3), black at unit 0: a wrong unit shows.
        const uint32_t white = 0xFFFFFFFFu, black = 0xFF000000u;
        GLuint textures[2];
        glCreateTextures(GL_TEXTURE_2D, 2, textures);
        for (int i = 0; i < 2; ++i) {
            // Immutable storage with a single level makes the texture complete even under the
            // default mipmapped filter, so no sampler state is needed.
            glTextureStorage2D(textures[i], 1, GL_RGBA8, 1, 1);
            glTextureSubImage2D(textures[i], 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, i ? &black : &white);
        }
        glBindTextureUnit(3, textures[0]);
        glBindTextureUnit(0, textures[1]);
        // The order follows the binding points: vertex floats, pixel floats, vertex integers and
        // bools, pixel integers and bools, position fix-up. Buffer i is bound at point i, which is
        // why the setters can index s_aBuffers with a BINDING_ constant.
        const int sizes[] = {VS_FLOAT_REGISTERS * 16, PS_FLOAT_REGISTERS * 16, INT_BOOL_BLOCK_BYTES,
                             INT_BOOL_BLOCK_BYTES, 16};
        glCreateBuffers(5, s_aBuffers.data());
        for (int i = 0; i < 5; ++i) {
            // A null pointer allocates the storage but leaves its contents undefined until a test
            // writes them.
            glNamedBufferData(s_aBuffers[i], sizes[i], nullptr, GL_DYNAMIC_DRAW);
            glBindBufferBase(GL_UNIFORM_BUFFER, static_cast<GLuint>(i), s_aBuffers[i]);
        }
        glCreateBuffers(1, &s_uVertices);
        glNamedBufferData(s_uVertices, 8 * sizeof(float), nullptr, GL_DYNAMIC_DRAW);
        glCreateVertexArrays(1, &s_uVertexArray);
        // Asks the same semantic table that the generated GLSL takes its input locations from, so
        // the vertex array and the shader agree.
        const int position = AttributeLocation("POSITION");
        glVertexArrayAttribFormat(s_uVertexArray, position, 2, GL_FLOAT, GL_FALSE, 0);
        glVertexArrayAttribBinding(s_uVertexArray, position, 0);
        glEnableVertexArrayAttrib(s_uVertexArray, position);
        glVertexArrayVertexBuffer(s_uVertexArray, 0, s_uVertices, 0, 2 * sizeof(float));
    }

    void SetUp() override {
        GlShaders::SetUp();
        // The skip in the base SetUp does not end this function. Without this check the assertion
        // below would turn a skipped test into a failed one, as no program was built.
        if (IsSkipped()) return;
        ASSERT_NE(s_uProgram, 0u) << s_sSetupError;
    }

    // Register reg starts at byte 16 * reg, so c223 is written at byte 3568, the last 16 bytes of
    // a 224-register block.
    static void SetFloat(int binding, int reg, std::array<float, 4> value) {
        glNamedBufferSubData(s_aBuffers[binding], reg * 16, 16, value.data());
    }
    // Takes a byte offset instead of a register number because integer and bool registers share
    // one block, the bools starting at BOOL_REGISTER_BYTE_OFFSET.
    static void SetInt(int binding, int byteOffset, std::array<int32_t, 4> value) {
        glNamedBufferSubData(s_aBuffers[binding], byteOffset, 16, value.data());
    }

    // Draws the Direct3D pixel rectangle (x0,y0)-(x1,y1) and reads the target back (row 0 = top).
    static std::vector<uint32_t> Draw(float x0, float y0, float x1, float y1, std::array<float, 4> fixup) {
        // The corners go top left, top right, bottom left, bottom right, the order in which a
        // four-vertex strip forms two triangles that fill the rectangle.
        const float quad[8] = {x0, y0, x1, y0, x0, y1, x1, y1};
        glNamedBufferSubData(s_uVertices, 0, sizeof(quad), quad);
        // With SIZE 4 this maps pixel x 0 to -1 and x 4 to 1, and pixel y 0 to 1 and y 4 to -1.
        SetFloat(BINDING_VS_FLOAT, 200, {2.0f / SIZE, -2.0f / SIZE, -1, 1});
        glNamedBufferSubData(s_aBuffers[BINDING_POSITION_FIXUP], 0, 16, fixup.data());
        glBindFramebuffer(GL_FRAMEBUFFER, s_uFramebuffer);
        glViewport(0, 0, SIZE, SIZE);
        // Clearing alpha to 0 lets a test tell untouched pixels from drawn ones.
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glUseProgram(s_uProgram);
        glBindVertexArray(s_uVertexArray);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        std::vector<uint32_t> pixels(SIZE * SIZE);
        glReadPixels(0, 0, SIZE, SIZE, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

    // Half a pixel in clip units: a pixel is 2/SIZE wide, so the shift is 0.25 to the right and,
    // as clip y points up, 0.25 down.
    static std::array<float, 4> Fixup() { return {1.0f / SIZE, -1.0f / SIZE, 0, 0}; }

    static GLuint s_uProgram, s_uTarget, s_uFramebuffer, s_uVertices, s_uVertexArray;
    static std::array<GLuint, 5> s_aBuffers;
    static std::string s_sSetupError;
};

GLuint GlDraw::s_uProgram, GlDraw::s_uTarget, GlDraw::s_uFramebuffer, GlDraw::s_uVertices, GlDraw::s_uVertexArray;
std::array<GLuint, 5> GlDraw::s_aBuffers;
std::string GlDraw::s_sSetupError;

// Channel 0 is red and 3 is alpha, which matches GL_RGBA bytes read into a uint32_t on a
// little-endian machine.
int Channel(uint32_t pixel, int c) { return static_cast<int>((pixel >> (8 * c)) & 0xFF); }

TEST_F(GlDraw, RegistersOfEveryKindReachTheShaders) {
    SetFloat(BINDING_VS_FLOAT, 7, {0.25f, 0.5f, 0.0f, 1.0f});
    SetFloat(BINDING_PS_FLOAT, 3, {2.0f, 1.0f, 1.0f, 1.0f});
    SetFloat(BINDING_PS_FLOAT, 223, {0.0f, 0.0f, 0.25f, 0.0f});
    struct Case {
        int select;
        int invert;
        std::array<int, 4> rgba;
    };
    const Case cases[] = {
        {0, 0, {128, 128, 64, 255}},   // (0.25*2, 0.5, 0.25, 1)
        {7, 0, {128, 255, 64, 255}},   // i2.y == 7: green 1
        {7, 1, {128, 255, 191, 255}},  // b5: blue inverted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("select " + std::to_string(c.select) + " invert " + std::to_string(c.invert));
        // i2 starts at byte 32. The case value goes into the y component because the shader
        // compares select.y with 7.
        SetInt(BINDING_PS_INT_BOOL, 2 * 16, {0, c.select, 0, 0});
        SetInt(BINDING_PS_INT_BOOL, BOOL_REGISTER_BYTE_OFFSET + 5 * 16, {c.invert, 0, 0, 0});
        // The fix-up moves -0.5..3.5 to 0..4, so the rectangle covers the whole target and all 16
        // pixels can be checked.
        std::vector<uint32_t> pixels = Draw(-0.5f, -0.5f, SIZE - 0.5f, SIZE - 0.5f, Fixup());
        for (uint32_t pixel : pixels)
            for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(Channel(pixel, ch), c.rgba[ch], 2) << "channel " << ch;
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlDraw, PixelCentresFollowDirect3D9WithTheFixUp) {
    // White input, scale 1, bias 0 and both switches off make each drawn pixel opaque white, so
    // alpha shows the coverage.
    SetFloat(BINDING_VS_FLOAT, 7, {1, 1, 1, 1});
    SetFloat(BINDING_PS_FLOAT, 3, {1, 1, 1, 1});
    SetFloat(BINDING_PS_FLOAT, 223, {0, 0, 0, 0});
    SetInt(BINDING_PS_INT_BOOL, 2 * 16, {0, 0, 0, 0});
    SetInt(BINDING_PS_INT_BOOL, BOOL_REGISTER_BYTE_OFFSET + 5 * 16, {0, 0, 0, 0});
    // Direct3D 9 pixel centres are integers: (-0.25..1.25) covers pixels 0 and 1 in x and y.
    auto covered = [](const std::vector<uint32_t>& pixels) {
        std::set<std::pair<int, int>> set;
        for (int y = 0; y < SIZE; ++y)
            for (int x = 0; x < SIZE; ++x)
                if (Channel(pixels[y * SIZE + x], 3) != 0) set.insert({x, y});
        return set;
    };
    std::set<std::pair<int, int>> expected = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    // The fix-up moves the rectangle to 0.25..1.75, which contains the GL centres 0.5 and 1.5 on
    // both axes.
    EXPECT_EQ(covered(Draw(-0.25f, -0.25f, 1.25f, 1.25f, Fixup())), expected);
    // Without the fix-up GL's half-integer centres leave only pixel (0,0).
    std::set<std::pair<int, int>> unfixed = {{0, 0}};
    EXPECT_EQ(covered(Draw(-0.25f, -0.25f, 1.25f, 1.25f, {0, 0, 0, 0})), unfixed);
    // A rectangle lower right lands there (rows counted from the top).
    std::set<std::pair<int, int>> lowerRight = {{3, 2}, {3, 3}};
    // After the shift x runs from 3.25 to 3.75 and holds only centre 3.5, while y runs from 2.25
    // to 3.75 and holds 2.5 and 3.5. The uneven shape would expose swapped axes or flipped rows.
    EXPECT_EQ(covered(Draw(2.75f, 1.75f, 3.25f, 3.25f, Fixup())), lowerRight);
}

}  // namespace
}  // namespace Platform::D3DX::Test
