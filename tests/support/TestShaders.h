// Shader texts of the tests and benchmarks: a common header in the engine's
// style (registers, sampler and semantic macros) with shaders written against
// it, the device tests' screen shaders and the benchmark scene's.
#pragma once
#include <string>
#include <vector>

#include "platform/d3dx/ShaderCompiler.h"

namespace Platform::D3DX::Test {

// HLSL sources and the macro arrays that choose one permutation of them. kBasicShader and
// kLitShader each hold both stages in a single text and lean on the common header for their vertex
// input, constants, samplers and fog, so WithHeader has to put that header in front of them.
// MacroList then decides by preprocessor defines which stage and which optional parts are left
// when the joined text is compiled. The screen and benchmark shaders further down declare their
// own inputs and registers and use nothing from the header. Every shader's entry point is main.
inline const char* const kCommonHeader = R"(// common header
#ifdef _VERTEX_SHADER
struct VS_INPUT
{
#ifdef _POSITION
    float3 Position : POSITION;
#endif
#ifdef _NORMAL
    float3 Normal : NORMAL;
#endif
#ifdef _TANGENT
    float4 Tangent : TANGENT;
#endif
#ifdef _COLOR
    float4 Color : COLOR;
#endif
#ifdef _COLOR2
    float4 Color2 : COLOR1;
#endif
#ifdef _UV0
    float2 uv0 : TEXCOORD0;
#endif
#ifdef _UV1
    float2 uv1 : TEXCOORD1;
#endif
#ifdef _SKIN
    float4 Indices : INDICES;
    float4 Weights : WEIGHTS;
#endif
#ifdef _SECONDARY_1XFLOAT4
    float4 Secondary1 : TEXCOORD3;
#endif
};
#endif

#ifdef _DX9
float4 rendererData : register(c0);
float4 fogOptions : register(c1);
float4 fogColor : register(c2);
float4 verticalFogColor : register(c3);
float4 camPos : register(c4);
#ifdef _VERTEX_SHADER
float4x4 camView : register(c5);
float4x4 camProjection : register(c9);
float4x4 objWorld : register(c13);
float4 SkinningMatrix[144] : register(c111);
#endif
#endif

#define gTime rendererData.x
#define gFarPlane rendererData.y
#ifdef _DX9
#define gHalfTexelOffset rendererData.zw
#else
#define gHalfTexelOffset float2(0, 0)
#endif
#define OUTPOSITION POSITION
#define OUTCOLOR COLOR0

#define SAMPLER_2D(n, i) sampler2D n : register(s##i)
#define SAMPLER_3D(n, i) sampler3D n : register(s##i)
#define SAMPLER_CUBE(n, i) samplerCUBE n : register(s##i)
#define SAMPLER_CUBE_SHADOW(n, i) samplerCUBE n : register(s##i)
#ifdef _NO_HW_SHADOWMAPS
#define SAMPLER_2D_SHADOW(n, i) sampler2D n : register(s##i)
#define Sample2DShadow(s, c) (tex2Dproj(s, c).r >= (c).z / (c).w ? 1.0 : 0.0)
#else
#define SAMPLER_2D_SHADOW(n, i) Texture2D n##_tex : register(t##i); SamplerComparisonState n : register(s##i)
#define Sample2DShadow(s, c) s##_tex.SampleCmpLevelZero(s, (c).xy / (c).w, (c).z / (c).w)
#endif
#define Sample2D(s, uv) tex2D(s, uv)
#define Sample2DProj(s, uv) tex2Dproj(s, uv)
#define Sample3D(s, uv) tex3D(s, uv)
#define SampleCube(s, v) texCUBE(s, v)
#define SampleCubeShadow(s, v, r) (texCUBE(s, v).r >= length((v) / (r)) - 0.0001 ? 1.0 : 0.0)

#ifdef _VERTEX_SHADER
#define SkinMat(bone, p, w) (float3(dot(p, SkinningMatrix[3 * (bone) + 0]), dot(p, SkinningMatrix[3 * (bone) + 1]), dot(p, SkinningMatrix[3 * (bone) + 2])) * (w))
#endif

#define transform(m, v) mul(m, v)

struct s_light { float4 Pos; float4 Dir; float4 Color; };
struct s_pointFill { float4 Pos; float4 Color; };

float3 ApplyFog(float3 worldPos, float3 color)
{
#ifdef _VERTICAL_FOG
    color = lerp(color, verticalFogColor.xyz, saturate((fogOptions.w - worldPos.y) / (fogOptions.w - fogOptions.z)));
#endif
#ifdef _FOG
    float d = length(worldPos - camPos.xyz);
    color = lerp(color, fogColor.xyz, saturate(1 - (fogOptions.y - d) / (fogOptions.y - fogOptions.x)));
#endif
    return color;
}

void DirectionalLight(float3 N, float3 E, float power, s_light light, inout float3 diffuse, inout float3 specular)
{
    diffuse += max(0, dot(N, -light.Dir.xyz)) * light.Color.xyz;
    specular += pow(max(0, dot(N, normalize(E - light.Dir.xyz))), power) * light.Color.xyz;
}
#line 0
)";

// Basic shader in the engine's style: both stages in one text.
inline const char* const kBasicShader = R"(
#ifdef _VERTEX_SHADER
float4 matUV : register(c44);
float4 matDiffuse : register(c45);
struct VS_OUTPUT
{
    float4 Position : OUTPOSITION;
    float4 Color : COLOR0;
    float2 uv : TEXCOORD0;
    float3 World : TEXCOORD1;
};
VS_OUTPUT main(VS_INPUT In)
{
    VS_OUTPUT Out;
    float4 pos = float4(In.Position, 1);
#ifdef _SKIN
    float3 skinned = SkinMat(In.Indices.x, pos, In.Weights.x) + SkinMat(In.Indices.y, pos, In.Weights.y);
    pos = float4(skinned, 1);
#endif
    float4 world = transform(objWorld, pos);
    Out.World = world.xyz;
#ifdef _PRETRANSFORMED
    Out.Position = pos;
#else
    Out.Position = transform(camProjection, transform(camView, world));
#endif
    Out.Color = matDiffuse;
#ifdef _COLOR
    Out.Color *= In.Color;
#endif
#ifdef _UV0
    Out.uv = (In.uv0 + matUV.xy) * matUV.zw;
#else
    Out.uv = float2(0, 0);
#endif
    return Out;
}
#else
SAMPLER_2D(TexDiffuse, 0);
struct PS_INPUT
{
    float3 World : TEXCOORD1;
    float2 uv : TEXCOORD0;
    float4 Color : COLOR0;
};
float4 main(PS_INPUT In) : OUTCOLOR
{
    float4 color = In.Color;
#ifdef _TEXTURE
    color *= Sample2D(TexDiffuse, In.uv);
#endif
#ifdef _ALPHA_TEST
    if (color.a < 0.8)
        discard;
#endif
    color.rgb = ApplyFog(In.World, color.rgb);
    return color;
}
#endif
)";

// A Blinn-style pair: light matrices over the camera block (VS), light records
// and point fills counted by i0 (PS), 2D, cube and shadow samplers.
inline const char* const kLitShader = R"(
#ifdef _VERTEX_SHADER
float4 matUV : register(c49);
float4x4 m_lightMatrix[4] : register(c4);
struct VS_OUTPUT
{
    float4 Position : OUTPOSITION;
    float2 uv : TEXCOORD0;
    float3 Normal : TEXCOORD1;
    float3 World : TEXCOORD2;
    float4 LightUV : TEXCOORD3;
};
VS_OUTPUT main(VS_INPUT In)
{
    VS_OUTPUT Out;
    float4 world = transform(objWorld, float4(In.Position, 1));
    Out.Position = transform(camProjection, transform(camView, world));
    Out.Normal = normalize(mul((float3x3)objWorld, In.Normal));
    Out.World = world.xyz;
    Out.uv = (In.uv0 + matUV.xy) * matUV.zw;
    Out.LightUV = transform(m_lightMatrix[1], world);
    return Out;
}
#else
float4 matDiffuse : register(c45);
float4 matSpecular : register(c46);
float4 lightAmbient : register(c60);
s_light Lights[4] : register(c61);
s_pointFill PointFills[8] : register(c74);
int numPointFills : register(i0);
SAMPLER_2D(sAlbedo, 0);
SAMPLER_CUBE(sEnvironmentMap, 4);
SAMPLER_2D_SHADOW(sShadow0, 9);
struct PS_INPUT
{
    float2 uv : TEXCOORD0;
    float3 Normal : TEXCOORD1;
    float3 World : TEXCOORD2;
    float4 LightUV : TEXCOORD3;
};
float4 main(PS_INPUT In) : OUTCOLOR
{
    float3 N = normalize(In.Normal);
    float3 E = normalize(camPos.xyz - In.World);
    float3 diffuse = lightAmbient.xyz;
    float3 specular = 0;
    DirectionalLight(N, E, matSpecular.w, Lights[0], diffuse, specular);
    specular *= Sample2DShadow(sShadow0, In.LightUV);
    for (int i = 0; i < numPointFills; i++)
    {
        float3 L = PointFills[i].Pos.xyz - In.World;
        diffuse += max(0, dot(N, normalize(L))) * PointFills[i].Color.xyz;
    }
    float4 albedo = Sample2D(sAlbedo, In.uv);
    float3 env = SampleCube(sEnvironmentMap, reflect(-E, N)).xyz;
    float3 color = albedo.xyz * diffuse * matDiffuse.xyz + specular * matSpecular.xyz + env * 0.1;
    return float4(ApplyFog(In.World, color), albedo.a * matDiffuse.a);
}
#endif
)";

// The macro list the engine passes for one permutation: fixed defines, stage,
// then "_" + each switch.
struct MacroList {
    // Owns the text that macros points into, names and values alternating: name at an even index,
    // its value right after it. It must not change once macros is filled, since a string that
    // moves or is reassigned can leave a dangling pointer there.
    std::vector<std::string> storage;
    // One name and value pointer pair per define, in the order they were listed, closed by a null
    // pair.
    std::vector<ShaderMacro> macros;

    // Switches come without the leading underscore: "UV0" defines _UV0. The shaders read some
    // inputs without a guard, so certain switches are required: the vertex stage of kBasicShader
    // needs POSITION, and that of kLitShader needs POSITION, NORMAL and UV0, or VS_INPUT lacks the
    // member they use. Names are not checked and repeats are not removed.
    MacroList(bool vertex, int shaderModel, const std::vector<std::string>& switches) {
        // A shaderModel of 2 gives _SM2 and any other value gives _SM3. _DX9 has to be there for
        // the header to declare its constant registers, such as camPos and objWorld. INDICES and
        // WEIGHTS are not flags: they rewrite the semantics the header gives the skinning inputs
        // into BLENDINDICES and BLENDWEIGHT. The shader texts test only _VERTEX_SHADER; the pixel
        // stage is their #else branch.
        std::vector<std::pair<std::string, std::string>> pairs = {
            {"_PC", "1"}, {"_D3D", "1"}, {shaderModel == 2 ? "_SM2" : "_SM3", "1"}, {"_LQ", "1"},
            {"_DX9", "1"}, {"INDICES", "BLENDINDICES"}, {"WEIGHTS", "BLENDWEIGHT"},
            {vertex ? "_VERTEX_SHADER" : "_PIXEL_SHADER", "1"}};
        // Each value is "1", though the shader texts only ask whether a name is defined, so a
        // switch is turned off by leaving it out, not by giving it another value.
        for (const std::string& name : switches) pairs.push_back({"_" + name, "1"});
        // Two strings per define: the 8 fixed pairs and, say, 2 switches make 10 pairs and 20
        // strings.
        storage.reserve(pairs.size() * 2);
        // Copies the text out of pairs, which is gone when the constructor returns, into the
        // member that lives as long as the object.
        for (const auto& [name, value] : pairs) {
            storage.push_back(name);
            storage.push_back(value);
        }
        // Pointers are taken only now that storage has its final size. Doing it in the loop above
        // would make them depend on the reserve, because a growing vector moves its strings, and
        // short ones keep their characters inside the string object.
        for (size_t i = 0; i < storage.size(); i += 2) macros.push_back({storage[i].c_str(), storage[i + 1].c_str()});
        // The array carries no length, so this null pair marks its end; 10 defines give 11
        // entries.
        macros.push_back({nullptr, nullptr});
    }
    // The array and the strings behind it belong to this object, which must outlive any use of the
    // pointer.
    const ShaderMacro* Get() const { return macros.data(); }
};

inline std::string WithHeader(const char* body) { return std::string(kCommonHeader) + body; }

// Pixel positions through the projection in c0, the vertex colour, and a
// texture in s0 for kTexturePS.
inline const char* const kScreenVS = R"(
float4x4 projection : register(c0);
struct VertexIn { float3 position : POSITION; float4 color : COLOR0; float2 uv : TEXCOORD0; };
struct VertexOut { float4 position : POSITION; float4 color : COLOR0; float2 uv : TEXCOORD0; };
VertexOut main(VertexIn input) {
    VertexOut output;
    output.position = mul(projection, float4(input.position, 1.0));
    output.color = input.color;
    output.uv = input.uv;
    return output;
}
)";

// Goes with kScreenVS and passes on its interpolated colour; the uv that shader also writes is not
// read here.
inline const char* const kColorPS = R"(
float4 main(float4 color : COLOR0) : COLOR0 { return color; }
)";

// The texel is multiplied by the vertex colour, so white vertices show the texture unchanged and
// an alpha of 0.5 halves the texture's alpha.
inline const char* const kTexturePS = R"(
sampler2D image : register(s0);
float4 main(float4 color : COLOR0, float2 uv : TEXCOORD0) : COLOR0 { return tex2D(image, uv) * color; }
)";

// The draw benchmark's scene: a world matrix in c13 before the projection in
// c0, one colour in c0 for the pixels.
inline const char* const kWorldVS = R"(
float4x4 projection : register(c0);
float4x4 world : register(c13);
float4 main(float3 position : POSITION) : POSITION {
    return mul(projection, mul(world, float4(position, 1.0)));
}
)";

// This c0 does not clash with the projection in kWorldVS: Direct3D 9 keeps separate constant
// registers for the vertex and pixel stages, so each has to be set through its own stage.
inline const char* const kConstantColorPS = R"(
float4 color : register(c0);
float4 main() : COLOR0 { return color; }
)";

}  // namespace Platform::D3DX::Test
