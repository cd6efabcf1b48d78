// Byte code -> GLSL: register files, samplers, semantics, fix-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "support/TestShaders.h"
#include "platform/d3dx/ShaderCompiler.h"

namespace Platform::D3DX::Test {
namespace {

// Compiles and translates; on failure returns false with the messages/error in why.
bool Translate(const std::string& text, const char* profile, TranslatedShader& shader, std::string& why,
               const ShaderMacro* macros = nullptr) {
    std::vector<uint32_t> code;
    if (!CompileShader(text.c_str(), text.size(), macros, "main", profile, code, why)) return false;
    // The length passed on is a count of 32-bit words, not bytes.
    return TranslateToGLSL(code.data(), code.size(), shader, why);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Returns the first entry with exactly this name, or null. The pointer refers into the list, so it
// is valid only as long as the list is left unchanged.
const RegisterRange* Find(const std::vector<RegisterRange>& list, const std::string& name) {
    for (const RegisterRange& range : list)
        if (range.name == name) return &range;
    return nullptr;
}

// Both numbers count whole registers: a float4x4 spans four and a float4[3] spans three. The null
// check returns from this helper only, so the calling test carries on after a missing name.
void ExpectRange(const std::vector<RegisterRange>& list, const std::string& name, int first, int count) {
    const RegisterRange* range = Find(list, name);
    ASSERT_NE(range, nullptr) << name;
    EXPECT_EQ(range->first, first) << name;
    EXPECT_EQ(range->count, count) << name;
}

// Declares constants at both ends of the vertex register file, plus a matrix and an array indexed
// at run time. All of them have to become elements of one vec4 array whose index is the register
// number, so that an upload by register needs no table of names.
TEST(TranslateToGLSL, FloatRegistersAreOneArrayIndexedByRegister) {
    const std::string text =
        "float4 first : register(c0);\n"
        "float4x4 world : register(c13);\n"
        "float4 table[3] : register(c20);\n"
        "float4 last : register(c255);\n"
        "float4 main(float4 p : POSITION, float4 i : TEXCOORD0) : POSITION\n"
        "{\n"
        "    return mul(world, p) + first + table[(int)i.x] + last;\n"
        "}\n";
    TranslatedShader shader;
    std::string why;
    ASSERT_TRUE(Translate(text, "vs_3_0", shader, why)) << why;
    ExpectRange(shader.floatConstants, "first", 0, 1);
    ExpectRange(shader.floatConstants, "world", 13, 4);
    ExpectRange(shader.floatConstants, "table", 20, 3);
    ExpectRange(shader.floatConstants, "last", 255, 1);
    // This is one past the highest register in use, gaps included: the four constants fill only
    // nine registers, but c255 makes it 256.
    EXPECT_EQ(shader.floatRegistersUsed, 256u);
    const std::string& glsl = shader.glsl;
    // The array has the size of the whole register file, so the buffer bound at point 0 can have a
    // fixed size for every vertex shader.
    EXPECT_TRUE(Contains(glsl, "layout(binding = 0, std140) uniform VSConstantsF\n{\n    vec4 vs_c[256];\n};")) << glsl;
    // Register c13 + j is column j, as Direct3D 9 uploads it.
    EXPECT_TRUE(Contains(glsl, "mat4(vs_c[13], vs_c[14], vs_c[15], vs_c[16])")) << glsl;
    EXPECT_TRUE(Contains(glsl, "vs_c[0]")) << glsl;
    EXPECT_TRUE(Contains(glsl, "vs_c[255]")) << glsl;
    EXPECT_TRUE(Contains(glsl, "+ 20]")) << glsl;  // dynamic index into the table
}

// The pixel stage has a smaller register file and its own binding point, so c3 of a pixel shader
// and c3 of a vertex shader are separate storage.
TEST(TranslateToGLSL, PixelShaderRegistersUseTheirOwnBlockOf224) {
    const std::string text =
        "float4 a : register(c3);\n"
        "float4 b : register(c223);\n"
        "float4 main() : COLOR0 { return a + b; }\n";
    TranslatedShader shader;
    std::string why;
    ASSERT_TRUE(Translate(text, "ps_3_0", shader, why)) << why;
    EXPECT_EQ(shader.floatRegistersUsed, 224u);
    EXPECT_TRUE(Contains(shader.glsl, "layout(binding = 1, std140) uniform PSConstantsF\n{\n    vec4 ps_c[224];\n};"));
    EXPECT_TRUE(Contains(shader.glsl, "ps_c[3]"));
    EXPECT_TRUE(Contains(shader.glsl, "ps_c[223]"));
    // The position fix-up belongs to the vertex stage and must not leak into pixel shaders.
    EXPECT_FALSE(Contains(shader.glsl, "vs_posFixup"));
}

TEST(TranslateToGLSL, OverlappingRegisterDeclarationsAlias) {
    // Light matrices declared over the camera block, as the lit vertex shader does.
    MacroList macros(true, 3, {"POSITION", "NORMAL", "UV0"});
    TranslatedShader shader;
    std::string why;
    ASSERT_TRUE(Translate(WithHeader(kLitShader), "vs_3_0", shader, why, macros.Get())) << why;
    // The 16 registers are four matrices, c4 to c19, and camView lies inside them at c5 to c8.
    // That is legal for floats because a name is just a range of the shared array, so both names
    // read the same elements.
    ExpectRange(shader.floatConstants, "m_lightMatrix", 4, 16);
    ExpectRange(shader.floatConstants, "camView", 5, 4);
    // m_lightMatrix[1] is c8..c11, the last column of camView and the first three of camProjection.
    EXPECT_TRUE(Contains(shader.glsl, "mat4(vs_c[8], vs_c[9], vs_c[10], vs_c[11])")) << shader.glsl;
}

TEST(TranslateToGLSL, IntegerAndBoolRegistersGoToTheirOwnBlock) {
    const std::string text =
        "float4 color : register(c2);\n"
        "int4 loops : register(i3);\n"
        "bool flip : register(b5);\n"
        "int count : register(i0);\n"
        "float4 main() : COLOR0\n"
        "{\n"
        "    float4 c = color;\n"
        "    for (int i = 0; i < count; i++) c += 0.1;\n"
        "    if (flip) c = -c;\n"
        "    return c * loops.y;\n"
        "}\n";
    // The same constants have to come out alike in both stages; only the binding point of the
    // block differs, 2 for vertex and 3 for pixel shaders.
    for (const char* profile : {"ps_3_0", "vs_3_0"}) {
        SCOPED_TRACE(profile);
        const bool vertex = profile[0] == 'v';
        std::string source = text;
        if (vertex) {
            // 22 is the length of the text searched for, so the whole signature is replaced. A
            // vertex shader has to return a position instead of a colour.
            source.replace(source.find("float4 main() : COLOR0"), 22, "float4 main() : POSITION");
        }
        TranslatedShader shader;
        std::string why;
        ASSERT_TRUE(Translate(source, profile, shader, why)) << why;
        ExpectRange(shader.floatConstants, "color", 2, 1);
        ExpectRange(shader.intConstants, "loops", 3, 1);
        ExpectRange(shader.intConstants, "count", 0, 1);
        ExpectRange(shader.boolConstants, "flip", 5, 1);
        // An integer constant must be listed with the integers only, or a caller would also look
        // for it among the float registers.
        EXPECT_EQ(Find(shader.floatConstants, "loops"), nullptr);
        const std::string block = vertex ? "layout(binding = 2, std140) uniform VSConstantsIB"
                                         : "layout(binding = 3, std140) uniform PSConstantsIB";
        EXPECT_TRUE(Contains(shader.glsl, block)) << shader.glsl;
        // Integer register N at byte 16 N, bool register N at 256 + 16 N; members in offset order.
        size_t count = shader.glsl.find("int count;");
        size_t loops = shader.glsl.find("layout(offset = 48) ivec4 loops;");
        size_t flip = shader.glsl.find("layout(offset = 336) uint flip;");
        ASSERT_NE(count, std::string::npos) << shader.glsl;
        ASSERT_NE(loops, std::string::npos) << shader.glsl;
        ASSERT_NE(flip, std::string::npos) << shader.glsl;
        // The source declares loops, flip and count in that order, yet the block has to list them
        // by offset: GLSL rejects a member whose explicit offset is smaller than that of the one
        // before it.
        EXPECT_LT(count, loops);
        EXPECT_LT(loops, flip);
    }
}

// A shader without float constants must get no float block at all. The integer block keeps its
// layout in that case: i1 at byte 16, and b0 at byte 256, behind the room for 16 integer
// registers.
TEST(TranslateToGLSL, IntegerRegistersWithoutFloatRegisters) {
    const std::string text =
        "int count : register(i1);\n"
        "bool on : register(b0);\n"
        "float4 main() : COLOR0\n"
        "{\n"
        "    float4 c = 0;\n"
        "    for (int i = 0; i < count; i++) c += 0.25;\n"
        "    return on ? c : 1 - c;\n"
        "}\n";
    TranslatedShader shader;
    std::string why;
    ASSERT_TRUE(Translate(text, "ps_3_0", shader, why)) << why;
    EXPECT_TRUE(shader.floatConstants.empty());
    EXPECT_EQ(shader.floatRegistersUsed, 0u);
    ExpectRange(shader.intConstants, "count", 1, 1);
    ExpectRange(shader.boolConstants, "on", 0, 1);
    EXPECT_FALSE(Contains(shader.glsl, "PSConstantsF"));
    EXPECT_TRUE(Contains(shader.glsl, "layout(offset = 16) int count;")) << shader.glsl;
    EXPECT_TRUE(Contains(shader.glsl, "layout(offset = 256) uint on;")) << shader.glsl;
}

TEST(TranslateToGLSL, ConstantsOutsideTheRegisterFilesAreRefused) {
    struct Case {
        const char* name;
        const char* text;
        const char* profile;
    };
    // The offending constant is called x in every case, so one check on the message serves them
    // all. The array case would take c254 to c257 and is refused for its whole range, although
    // main reads only x[0]. The last case has x on i0 and i1 with y on i1: integers are separate
    // block members, so they cannot share a register the way floats do.
    const Case cases[] = {
        {"vertex float beyond c255", "float4 x : register(c256);\nfloat4 main() : POSITION { return x; }\n",
         "vs_3_0"},
        {"pixel float beyond c223", "float4 x : register(c224);\nfloat4 main() : COLOR0 { return x; }\n", "ps_3_0"},
        {"array running past c255", "float4 x[4] : register(c254);\nfloat4 main() : POSITION { return x[0]; }\n",
         "vs_3_0"},
        {"integer in a float register", "int x : register(c3);\nfloat4 main() : COLOR0 { return x; }\n", "ps_3_0"},
        {"overlapping integer registers",
         "int4 x[2] : register(i0);\nint y : register(i1);\nfloat4 main() : COLOR0 { return x[1] + y; }\n",
         "ps_3_0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TranslatedShader shader;
        std::string why;
        EXPECT_FALSE(Translate(c.text, c.profile, shader, why));
        EXPECT_TRUE(Contains(why, "'x'")) << why;
        // The shader object is new for each case, so an empty text shows that a refused
        // translation hands out no partial GLSL.
        EXPECT_TRUE(shader.glsl.empty());
    }
}

// Constants with an explicit register are placed first, even those declared later, and the others
// then fill the gaps. With c1 and c6 taken, b gets c0, m needs four registers in a row and fits
// exactly into c2 to c5, and d gets c7 and c8.
TEST(TranslateToGLSL, ConstantsWithoutARegisterTakeTheFirstFreeRegisters) {
    const std::string text =
        "float4 a : register(c1);\n"
        "float4 b;\n"
        "float4x4 m;\n"
        "float4 c : register(c6);\n"
        "float4 d[2];\n"
        "float4 main() : COLOR0 { return a + b + mul(m, c) + d[1]; }\n";
    TranslatedShader shader;
    std::string why;
    ASSERT_TRUE(Translate(text, "ps_3_0", shader, why)) << why;
    ExpectRange(shader.floatConstants, "a", 1, 1);
    ExpectRange(shader.floatConstants, "b", 0, 1);
    ExpectRange(shader.floatConstants, "m", 2, 4);
    ExpectRange(shader.floatConstants, "c", 6, 1);
    ExpectRange(shader.floatConstants, "d", 7, 2);
    EXPECT_TRUE(Contains(shader.glsl, "ps_c[8]")) << shader.glsl;  // d[1]

    // The array takes all 224 pixel registers, so nothing is left for the second constant, and the
    // message has to name the one that found no place.
    const std::string full = "float4 all[224] : register(c0);\nfloat4 extra;\n"
                             "float4 main() : COLOR0 { return all[5] + extra; }\n";
    EXPECT_FALSE(Translate(full, "ps_3_0", shader, why));
    EXPECT_TRUE(Contains(why, "'extra'")) << why;
}

TEST(TranslateToGLSL, SamplersBindToTheUnitOfTheirRegister) {
    MacroList macros(false, 3, {});
    TranslatedShader shader;
    std::string why;
    ASSERT_TRUE(Translate(WithHeader(kLitShader), "ps_3_0", shader, why, macros.Get())) << why;
    // The list is ordered by unit, and samplerBindings follows the same order, which is why the
    // checks below can use fixed indices.
    std::vector<std::pair<int, std::string>> expected = {
        {0, "ps_sAlbedo"}, {4, "ps_sEnvironmentMap"}, {9, "ps_sShadow0"}};
    EXPECT_EQ(shader.samplers, expected);
    ASSERT_EQ(shader.samplerBindings.size(), 3u);
    EXPECT_EQ(shader.samplerBindings[0].dimension, 2);
    EXPECT_FALSE(shader.samplerBindings[0].shadow);
    // The value 6 goes with the samplerCube declaration checked below, and 2 with the sampler2D
    // ones.
    EXPECT_EQ(shader.samplerBindings[1].dimension, 6);
    EXPECT_EQ(shader.samplerBindings[2].dimension, 2);
    EXPECT_TRUE(shader.samplerBindings[2].shadow);
    // In the pixel stage the texture unit is simply the sampler register number. Vertex samplers
    // are moved, as the next test shows.
    for (const SamplerBinding& binding : shader.samplerBindings) EXPECT_EQ(binding.unit, binding.registerIndex);
    EXPECT_TRUE(Contains(shader.glsl, "layout(binding = 0) uniform sampler2D ps_sAlbedo;")) << shader.glsl;
    EXPECT_TRUE(Contains(shader.glsl, "layout(binding = 4) uniform samplerCube ps_sEnvironmentMap;"));
    EXPECT_TRUE(Contains(shader.glsl, "layout(binding = 9) uniform sampler2DShadow ps_sShadow0;"));
    // The header's constants have to keep their registers in the translated shader: 12 from c61 on
    // for the lights and 16 from c74 on for the point fills.
    ExpectRange(shader.floatConstants, "Lights", 61, 12);
    ExpectRange(shader.floatConstants, "PointFills", 74, 16);
    ExpectRange(shader.intConstants, "numPointFills", 0, 1);
}

// Both stages of a GL program draw on one set of texture units, whereas each Direct3D 9 stage
// numbers its samplers from s0. Vertex samplers therefore start after the 16 pixel units, and s1
// becomes unit 17.
TEST(TranslateToGLSL, VertexSamplersUseUnitsAfterThePixelUnits) {
    const std::string text =
        "sampler2D heights : register(s1);\n"
        "float4 main(float4 p : POSITION, float2 uv : TEXCOORD0) : POSITION\n"
        "{\n"
        "    return p + tex2Dlod(heights, float4(uv, 0, 0));\n"
        "}\n";
    TranslatedShader shader;
    std::string why;
    ASSERT_TRUE(Translate(text, "vs_3_0", shader, why)) << why;
    ASSERT_EQ(shader.samplerBindings.size(), 1u);
    EXPECT_EQ(shader.samplerBindings[0].registerIndex, 1);
    EXPECT_EQ(shader.samplerBindings[0].unit, VertexSamplerUnit(1));
    EXPECT_EQ(shader.samplerBindings[0].unit, 17);
    EXPECT_EQ(shader.samplers[0].second, "vs_heights");
    EXPECT_TRUE(Contains(shader.glsl, "layout(binding = 17) uniform sampler2D vs_heights;")) << shader.glsl;

    std::string beyond = text;
    // The first match of s1 is the register in the declaration, so this changes the sampler's
    // register and nothing else.
    beyond.replace(beyond.find("s1"), 2, "s4");  // vertex shaders have s0..s3
    EXPECT_FALSE(Translate(beyond, "vs_3_0", shader, why));
}

// The structure lists its members out of order on purpose of the check: locations must come from
// the semantic, not from the position in the declaration. A vertex array set up by semantic then
// fits any vertex shader.
TEST(TranslateToGLSL, VertexInputsTakeTheFixedLocationOfTheirSemantic) {
    const std::string text =
        "struct VS_INPUT\n"
        "{\n"
        "    float4 uv5 : TEXCOORD5;\n"
        "    float3 n : NORMAL;\n"
        "    float4 c1 : COLOR1;\n"
        "    float4 w : BLENDWEIGHT;\n"
        "    float4 t : TANGENT;\n"
        "    float4 c0 : COLOR;\n"
        "    float3 b : BINORMAL;\n"
        "    float4 i : BLENDINDICES;\n"
        "    float2 uv0 : TEXCOORD0;\n"
        "    float3 p : POSITION;\n"
        "    float2 uv7 : TEXCOORD7;\n"
        "};\n"
        "float4 main(VS_INPUT v) : POSITION\n"
        "{\n"
        "    return float4(v.p + v.n + v.b, 1) + v.uv5 + v.c1 + v.w + v.t + v.c0 + v.i + v.uv0.xyxy + v.uv7.xyxy;\n"
        "}\n";
    TranslatedShader shader;
    std::string why;
    ASSERT_TRUE(Translate(text, "vs_3_0", shader, why)) << why;
    // Sorted by location, with TEXCOORDn at 8 + n, so 5 gives 13 and 7 gives 15. The semantic
    // keeps the spelling of the source: COLOR has no index here, TEXCOORD0 does.
    std::vector<std::pair<std::string, int>> expected = {
        {"POSITION", 0}, {"BLENDWEIGHT", 1}, {"BLENDINDICES", 2}, {"NORMAL", 3},     {"COLOR", 4},
        {"COLOR1", 5},   {"TANGENT", 6},     {"BINORMAL", 7},     {"TEXCOORD0", 8}, {"TEXCOORD5", 13},
        {"TEXCOORD7", 15}};
    EXPECT_EQ(shader.attributes, expected);
    // Looking the name up again has to give the location written into the GLSL, because code that
    // sets up vertex arrays relies on that lookup.
    for (const auto& [semantic, location] : shader.attributes) EXPECT_EQ(AttributeLocation(semantic.c_str()), location);
}

TEST(AttributeLocation, MatchesTheDeclarationUsageTable) {
    // D3DDECLUSAGE: POSITION 0, BLENDWEIGHT 1, BLENDINDICES 2, NORMAL 3, PSIZE 4, TEXCOORD 5,
    // TANGENT 6, BINORMAL 7, POSITIONT 9, COLOR 10, FOG 11.
    struct Case {
        int usage, index, location;
        const char* semantic;
    };
    // Each row is checked through both overloads, by usage number and by name, which have to
    // agree. The names also show that a missing index means 0 and that case is ignored. The -1
    // rows have no location: TEXCOORD8 would need 8 + 8 = 16, one past the last.
    const Case cases[] = {{0, 0, 0, "POSITION"},   {1, 0, 1, "BLENDWEIGHT"}, {2, 0, 2, "BLENDINDICES"},
                          {3, 0, 3, "NORMAL"},     {10, 0, 4, "COLOR0"},     {10, 1, 5, "color1"},
                          {6, 0, 6, "TANGENT"},    {7, 0, 7, "BINORMAL"},    {5, 0, 8, "TEXCOORD"},
                          {5, 7, 15, "TEXCOORD7"}, {5, 8, -1, "TEXCOORD8"},  {10, 2, -1, "COLOR2"},
                          {4, 0, -1, "PSIZE"},     {11, 0, -1, "FOG"},       {0, 1, -1, "POSITION1"}};
    for (const Case& c : cases) {
        EXPECT_EQ(AttributeLocation(c.usage, c.index), c.location) << c.semantic;
        EXPECT_EQ(AttributeLocation(c.semantic), c.location) << c.semantic;
    }
    EXPECT_EQ(AttributeLocation(""), -1);
    // A null name is a permitted argument and yields -1 like an unknown semantic.
    EXPECT_EQ(AttributeLocation(static_cast<const char*>(nullptr)), -1);
}

// The vertex shader writes colour, TEXCOORD1, TEXCOORD0, and the pixel shader reads them in
// reverse. Both have to use location 0 for COLOR0, 2 for TEXCOORD0 and 3 for TEXCOORD1, since GL
// joins the stages by location. The _centroid suffix is no part of the name matched; it turns into
// the qualifier, which has to appear in both stages.
TEST(TranslateToGLSL, VaryingsMatchBySemanticWhateverTheDeclarationOrder) {
    const std::string vs =
        "struct O { float4 p : POSITION; float4 c : COLOR0; float2 a : TEXCOORD1; float3 b : TEXCOORD0_centroid; };\n"
        "O main(float4 p : POSITION) { O o; o.p = p; o.c = p; o.a = p.xy; o.b = p.xyz; return o; }\n";
    const std::string ps =
        "float4 main(float3 b : TEXCOORD0_centroid, float2 a : TEXCOORD1, float4 c : COLOR0) : COLOR0\n"
        "{\n    return c + a.xyxy + b.xyzz;\n}\n";
    TranslatedShader vertex, pixel;
    std::string why;
    ASSERT_TRUE(Translate(vs, "vs_3_0", vertex, why)) << why;
    ASSERT_TRUE(Translate(ps, "ps_3_0", pixel, why)) << why;
    for (const std::string* glsl : {&vertex.glsl, &pixel.glsl}) {
        // The loop visits the addresses of the two texts, so comparing pointers tells which stage
        // this is.
        const char* direction = glsl == &vertex.glsl ? "out" : "in";
        // Varyings are float4 whatever their declared width, so the stages always match.
        EXPECT_TRUE(Contains(*glsl, std::string("layout(location = 0) ") + direction + " vec4")) << *glsl;
        EXPECT_TRUE(Contains(*glsl, std::string("layout(location = 3) ") + direction + " vec4")) << *glsl;
        EXPECT_TRUE(Contains(*glsl, std::string("layout(location = 2) centroid ") + direction + " vec4")) << *glsl;
    }
    // POSITION on a structure member is the position output.
    EXPECT_TRUE(Contains(vertex.glsl, "gl_Position = ")) << vertex.glsl;
}

// The second shader returns from two places, so the fix-up cannot simply follow one return
// statement. The translated code is put into cv_main instead, and a small main calls it and then
// adjusts gl_Position. The offset is multiplied by w because the later division by w would
// otherwise shrink it with distance.
TEST(TranslateToGLSL, EveryVertexShaderGetsThePixelCentreFixUp) {
    for (const char* text : {"float4 main(float4 p : POSITION) : POSITION { return p; }\n",
                             "float4 main(float4 p : POSITION) : SV_Position { if (p.x > 0) return p; return -p; }\n"}) {
        TranslatedShader shader;
        std::string why;
        ASSERT_TRUE(Translate(text, "vs_2_0", shader, why)) << why;
        EXPECT_TRUE(Contains(shader.glsl,
                             "layout(binding = 4, std140) uniform VSPositionFixup { vec4 vs_posFixup; };"));
        // Applied once, after the shader's own code has returned.
        const std::string tail = "    gl_Position.xy += vs_posFixup.xy * gl_Position.w;\n}\n";
        EXPECT_TRUE(Contains(shader.glsl, "void main()\n{\n    cv_main();\n")) << shader.glsl;
        // Guards the subtraction below, which would wrap around for a text shorter than the tail.
        ASSERT_GT(shader.glsl.size(), tail.size());
        EXPECT_EQ(shader.glsl.substr(shader.glsl.size() - tail.size()), tail);
        // The first and the last match are the same place, so main is defined exactly once.
        EXPECT_EQ(shader.glsl.find("void main()"), shader.glsl.rfind("void main()"));
    }
}

TEST(TranslateToGLSL, UnsupportedSemanticsAreRefused) {
    // PSIZE is refused as an input. BLENDWEIGHT is accepted as a vertex input elsewhere, but here
    // it is an output, and as a varying it has no place.
    const char* const texts[] = {
        "float4 main(float4 p : POSITION, float s : PSIZE) : POSITION { return p * s; }\n",
        "struct O { float4 p : POSITION; float4 x : BLENDWEIGHT; };\n"
        "O main(float4 p : POSITION) { O o; o.p = p; o.x = p; return o; }\n",
    };
    for (const char* text : texts) {
        TranslatedShader shader;
        std::string why;
        EXPECT_FALSE(Translate(text, "vs_3_0", shader, why));
        EXPECT_TRUE(Contains(why, "semantic")) << why;
    }
}

// With this switch the shadow map keeps register s9 and unit 9 but is declared as a plain
// sampler2D. That sampler type returns the stored value, while sampler2DShadow returns the result
// of a depth comparison, so whoever binds the texture has to go by the shadow flag.
TEST(TranslateToGLSL, NoHardwareShadowMapsUsesAnOrdinarySampler) {
    MacroList macros(false, 3, {"NO_HW_SHADOWMAPS"});
    TranslatedShader shader;
    std::string why;
    ASSERT_TRUE(Translate(WithHeader(kLitShader), "ps_3_0", shader, why, macros.Get())) << why;
    ASSERT_EQ(shader.samplerBindings.size(), 3u);
    // Index 2 is the shadow map, the highest of the three units, as in the test with the switch
    // off.
    EXPECT_FALSE(shader.samplerBindings[2].shadow);
    EXPECT_TRUE(Contains(shader.glsl, "layout(binding = 9) uniform sampler2D ps_sShadow0;")) << shader.glsl;
}

}  // namespace
}  // namespace Platform::D3DX::Test
