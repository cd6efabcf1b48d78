// The Blinn shaders ("internal/blinnVS", "internal/blinnPS"): Blinn lighting
// with up to four lights and eight point fills, per vertex with _SM2 and per
// pixel otherwise; albedo, normal (with parallax), specular, emissive and
// environment maps; projected light textures and shadow maps per light.

#ifdef _DX9
float4 lightAmbient : register(c60);
#ifdef _SM2
#ifdef _VERTEX_SHADER
#define BLINN_MATERIAL_HERE
#define BLINN_LIGHTS_HERE
#endif
#else
#ifdef _PIXEL_SHADER
#define BLINN_MATERIAL_HERE
#define BLINN_LIGHTS_HERE
#endif
#endif
#ifdef BLINN_MATERIAL_HERE
float4 matDiffuse : register(c45);
float4 matSpecular : register(c46);      // w: specular power
float4 matAmbient : register(c47);       // w: environment factor
float4 matEmissive : register(c48);      // w: parallax factor
#endif
#ifdef BLINN_LIGHTS_HERE
s_light Lights[4] : register(c61);
#endif
#if (defined(_VERTEX_SHADER) && !defined(_HQ)) || (defined(_PIXEL_SHADER) && defined(_HQ))
#define BLINN_FILLS_HERE
s_pointFill PointFills[8] : register(c74);
int numPointFills : register(i0);
#endif
#endif

#if !defined(_SM2) && defined(_NORMAL) && defined(_TANGENT) && !defined(_NO_LIGHTING) && defined(_NORMAL_MAP)
#define BLINN_NORMAL_MAPPING
#endif

float3 FillSum(float3 P, float3 N)
{
    float3 diffuse = 0;
#ifdef BLINN_FILLS_HERE
    for (int i = 0; i < numPointFills; i++)
        PointFillLight(P, N, PointFills[i], diffuse);
#endif
    return diffuse;
}

#ifdef _VERTEX_SHADER
float4 matUV : register(c49);
#ifndef _SM2
float4x4 m_lightMatrix[4] : register(c4);
#endif

struct BlinnVaryings
{
    float4 Position : POSITION;
    float4 Color0 : COLOR0;
    float4 Color1 : COLOR1;
    float2 uv : TEXCOORD0;
    float3 World : TEXCOORD1;
    float3 Normal : TEXCOORD2;
    float4 Tangent : TEXCOORD3;
    float3 View : TEXCOORD4;
    float4 LightUV0 : TEXCOORD5;
    float4 LightUV1 : TEXCOORD6;
    float4 LightUV2 : TEXCOORD7;
    float4 LightUV3 : TEXCOORD8;
};

BlinnVaryings main(VertexInput In)
{
    BlinnVaryings Out;
    float4 pos = float4(In.Position, 1);
#ifdef _NORMAL
    float3 normal = In.Normal;
#else
    float3 normal = float3(0, 0, 1);
#endif
#ifdef _TANGENT
    float4 tangent = In.Tangent;
#else
    float4 tangent = float4(1, 0, 0, 1);
#endif
#ifdef _SKIN
    float3 skinned = 0, skinnedN = 0, skinnedT = 0;
    float4 n4 = float4(normal, 0), t4 = float4(tangent.xyz, 0);
    skinned += SkinMat(In.Indices.x, pos, In.Weights.x); skinnedN += SkinMat(In.Indices.x, n4, In.Weights.x); skinnedT += SkinMat(In.Indices.x, t4, In.Weights.x);
    skinned += SkinMat(In.Indices.y, pos, In.Weights.y); skinnedN += SkinMat(In.Indices.y, n4, In.Weights.y); skinnedT += SkinMat(In.Indices.y, t4, In.Weights.y);
    skinned += SkinMat(In.Indices.z, pos, In.Weights.z); skinnedN += SkinMat(In.Indices.z, n4, In.Weights.z); skinnedT += SkinMat(In.Indices.z, t4, In.Weights.z);
    skinned += SkinMat(In.Indices.w, pos, In.Weights.w); skinnedN += SkinMat(In.Indices.w, n4, In.Weights.w); skinnedT += SkinMat(In.Indices.w, t4, In.Weights.w);
    pos = float4(skinned, 1);
    normal = skinnedN;
    tangent.xyz = skinnedT;
#endif
    float4 world = transform(objWorld, pos);
    float4 view = transform(camView, world);
#ifdef _PRETRANSFORMED
    Out.Position = pos;
#else
    Out.Position = transform(camProjection, view);
#endif
    float3 N = normalize(mul((float3x3)objWorld, normal));
    Out.Normal = N;
    Out.Tangent = float4(normalize(mul((float3x3)objWorld, tangent.xyz)), tangent.w);
    Out.World = world.xyz;
    Out.View = view.xyz;
#ifdef _UV0
    Out.uv = (In.uv0 + matUV.xy) * matUV.zw;
#else
    Out.uv = float2(0, 0);
#endif
    Out.Color0 = float4(1, 1, 1, 1);
#ifdef _COLOR
    Out.Color0 *= In.Color;
#endif
    Out.Color1 = float4(0, 0, 0, 0);
    Out.LightUV0 = Out.LightUV1 = Out.LightUV2 = Out.LightUV3 = float4(0, 0, 0, 1);
#ifndef _NO_LIGHTING
#ifdef _SM2
    float3 P = world.xyz;
    float3 E = normalize(camPos.xyz - P);
    float power = matSpecular.w;
    float3 diffuse = 0, specular = 0;
#define LIGHT_TERMS(n) diffuse += d; specular += s;
#if defined(_LIGHT0_DIRECTIONAL)
    { float3 d = 0, s = 0; DirectionalLight(N, E, power, Lights[0], d, s); LIGHT_TERMS(0) }
#elif defined(_LIGHT0_POINT)
    { float3 d = 0, s = 0; PointLight(P, N, E, power, Lights[0], d, s); LIGHT_TERMS(0) }
#elif defined(_LIGHT0_SPOT)
    { float3 d = 0, s = 0; SpotLight(P, N, Lights[0], d); LIGHT_TERMS(0) }
#endif
#if defined(_LIGHT1_DIRECTIONAL)
    { float3 d = 0, s = 0; DirectionalLight(N, E, power, Lights[1], d, s); LIGHT_TERMS(1) }
#elif defined(_LIGHT1_POINT)
    { float3 d = 0, s = 0; PointLight(P, N, E, power, Lights[1], d, s); LIGHT_TERMS(1) }
#elif defined(_LIGHT1_SPOT)
    { float3 d = 0, s = 0; SpotLight(P, N, Lights[1], d); LIGHT_TERMS(1) }
#endif
#if defined(_LIGHT2_DIRECTIONAL)
    { float3 d = 0, s = 0; DirectionalLight(N, E, power, Lights[2], d, s); LIGHT_TERMS(2) }
#elif defined(_LIGHT2_POINT)
    { float3 d = 0, s = 0; PointLight(P, N, E, power, Lights[2], d, s); LIGHT_TERMS(2) }
#elif defined(_LIGHT2_SPOT)
    { float3 d = 0, s = 0; SpotLight(P, N, Lights[2], d); LIGHT_TERMS(2) }
#endif
#if defined(_LIGHT3_DIRECTIONAL)
    { float3 d = 0, s = 0; DirectionalLight(N, E, power, Lights[3], d, s); LIGHT_TERMS(3) }
#elif defined(_LIGHT3_POINT)
    { float3 d = 0, s = 0; PointLight(P, N, E, power, Lights[3], d, s); LIGHT_TERMS(3) }
#elif defined(_LIGHT3_SPOT)
    { float3 d = 0, s = 0; SpotLight(P, N, Lights[3], d); LIGHT_TERMS(3) }
#endif
#undef LIGHT_TERMS
    diffuse += FillSum(P, N);
    diffuse = diffuse * matDiffuse.xyz + matAmbient.xyz * lightAmbient.xyz;
    Out.Color0.rgb *= diffuse + matEmissive.xyz;
    Out.Color0.a *= matDiffuse.a;
    Out.Color1 = float4(specular * matSpecular.xyz, 0);
#else
#ifndef _HQ
    Out.Color1 = float4(FillSum(world.xyz, N), 0);
#endif
#if (defined(_LIGHT0_SPOT) || defined(_LIGHT0_DIRECTIONAL)) && (defined(_LIGHT0_TEXTURE) || defined(_LIGHT0_SHADOWMAP))
    LightSpotTexCoords(m_lightMatrix[0], world.xyz, Out.LightUV0);
#endif
#if (defined(_LIGHT1_SPOT) || defined(_LIGHT1_DIRECTIONAL)) && (defined(_LIGHT1_TEXTURE) || defined(_LIGHT1_SHADOWMAP))
    LightSpotTexCoords(m_lightMatrix[1], world.xyz, Out.LightUV1);
#endif
#if (defined(_LIGHT2_SPOT) || defined(_LIGHT2_DIRECTIONAL)) && (defined(_LIGHT2_TEXTURE) || defined(_LIGHT2_SHADOWMAP))
    LightSpotTexCoords(m_lightMatrix[2], world.xyz, Out.LightUV2);
#endif
#if (defined(_LIGHT3_SPOT) || defined(_LIGHT3_DIRECTIONAL)) && (defined(_LIGHT3_TEXTURE) || defined(_LIGHT3_SHADOWMAP))
    LightSpotTexCoords(m_lightMatrix[3], world.xyz, Out.LightUV3);
#endif
#endif
#endif
    return Out;
}
#endif

#ifdef _PIXEL_SHADER
SAMPLER_2D(sAlbedo, 0);
SAMPLER_2D(sNormalMap, 1);
SAMPLER_2D(sSpecularMap, 2);
SAMPLER_2D(sEmissiveMap, 3);
#ifdef _ENVIRONMENT_CUBE_MAP
SAMPLER_CUBE(sEnvironmentMap, 4);
#else
SAMPLER_2D(sEnvironmentMap, 4);
#endif
struct BlinnPixelInput
{
    float4 Color0 : COLOR0;
    float4 Color1 : COLOR1;
    float2 uv : TEXCOORD0;
    float3 World : TEXCOORD1;
    float3 Normal : TEXCOORD2;
    float4 Tangent : TEXCOORD3;
    float3 View : TEXCOORD4;
    float4 LightUV0 : TEXCOORD5;
    float4 LightUV1 : TEXCOORD6;
    float4 LightUV2 : TEXCOORD7;
    float4 LightUV3 : TEXCOORD8;
};

#if defined(_LIGHT0_POINT)
#ifdef _LIGHT0_TEXTURE
SAMPLER_CUBE(sLightTexture0, 8);
#endif
#ifdef _LIGHT0_SHADOWMAP
SAMPLER_CUBE_SHADOW(sLightShadow0, 9);
#endif
#else
#ifdef _LIGHT0_TEXTURE
SAMPLER_2D(sLightTexture0, 8);
#endif
#ifdef _LIGHT0_SHADOWMAP
SAMPLER_2D_SHADOW(sLightShadow0, 9);
#endif
#endif
float3 LightTexture0(BlinnPixelInput In)
{
#if defined(_LIGHT0_TEXTURE) && defined(_LIGHT0_POINT)
    return SampleCube(sLightTexture0, In.World - Lights[0].Pos.xyz).rgb;
#elif defined(_LIGHT0_TEXTURE)
    return Sample2DProj(sLightTexture0, In.LightUV0).rgb;
#else
    return float3(1, 1, 1);
#endif
}
float LightShadow0(BlinnPixelInput In)
{
#if defined(_LIGHT0_SHADOWMAP) && defined(_LIGHT0_POINT)
    return SampleCubeShadow(sLightShadow0, In.World - Lights[0].Pos.xyz, Lights[0].Color.w);
#elif defined(_LIGHT0_SHADOWMAP)
    return Sample2DShadow(sLightShadow0, In.LightUV0);
#else
    return 1;
#endif
}
#if defined(_LIGHT1_POINT)
#ifdef _LIGHT1_TEXTURE
SAMPLER_CUBE(sLightTexture1, 10);
#endif
#ifdef _LIGHT1_SHADOWMAP
SAMPLER_CUBE_SHADOW(sLightShadow1, 11);
#endif
#else
#ifdef _LIGHT1_TEXTURE
SAMPLER_2D(sLightTexture1, 10);
#endif
#ifdef _LIGHT1_SHADOWMAP
SAMPLER_2D_SHADOW(sLightShadow1, 11);
#endif
#endif
float3 LightTexture1(BlinnPixelInput In)
{
#if defined(_LIGHT1_TEXTURE) && defined(_LIGHT1_POINT)
    return SampleCube(sLightTexture1, In.World - Lights[1].Pos.xyz).rgb;
#elif defined(_LIGHT1_TEXTURE)
    return Sample2DProj(sLightTexture1, In.LightUV1).rgb;
#else
    return float3(1, 1, 1);
#endif
}
float LightShadow1(BlinnPixelInput In)
{
#if defined(_LIGHT1_SHADOWMAP) && defined(_LIGHT1_POINT)
    return SampleCubeShadow(sLightShadow1, In.World - Lights[1].Pos.xyz, Lights[1].Color.w);
#elif defined(_LIGHT1_SHADOWMAP)
    return Sample2DShadow(sLightShadow1, In.LightUV1);
#else
    return 1;
#endif
}
#if defined(_LIGHT2_POINT)
#ifdef _LIGHT2_TEXTURE
SAMPLER_CUBE(sLightTexture2, 12);
#endif
#ifdef _LIGHT2_SHADOWMAP
SAMPLER_CUBE_SHADOW(sLightShadow2, 13);
#endif
#else
#ifdef _LIGHT2_TEXTURE
SAMPLER_2D(sLightTexture2, 12);
#endif
#ifdef _LIGHT2_SHADOWMAP
SAMPLER_2D_SHADOW(sLightShadow2, 13);
#endif
#endif
float3 LightTexture2(BlinnPixelInput In)
{
#if defined(_LIGHT2_TEXTURE) && defined(_LIGHT2_POINT)
    return SampleCube(sLightTexture2, In.World - Lights[2].Pos.xyz).rgb;
#elif defined(_LIGHT2_TEXTURE)
    return Sample2DProj(sLightTexture2, In.LightUV2).rgb;
#else
    return float3(1, 1, 1);
#endif
}
float LightShadow2(BlinnPixelInput In)
{
#if defined(_LIGHT2_SHADOWMAP) && defined(_LIGHT2_POINT)
    return SampleCubeShadow(sLightShadow2, In.World - Lights[2].Pos.xyz, Lights[2].Color.w);
#elif defined(_LIGHT2_SHADOWMAP)
    return Sample2DShadow(sLightShadow2, In.LightUV2);
#else
    return 1;
#endif
}
#if defined(_LIGHT3_POINT)
#ifdef _LIGHT3_TEXTURE
SAMPLER_CUBE(sLightTexture3, 14);
#endif
#ifdef _LIGHT3_SHADOWMAP
SAMPLER_CUBE_SHADOW(sLightShadow3, 15);
#endif
#else
#ifdef _LIGHT3_TEXTURE
SAMPLER_2D(sLightTexture3, 14);
#endif
#ifdef _LIGHT3_SHADOWMAP
SAMPLER_2D_SHADOW(sLightShadow3, 15);
#endif
#endif
float3 LightTexture3(BlinnPixelInput In)
{
#if defined(_LIGHT3_TEXTURE) && defined(_LIGHT3_POINT)
    return SampleCube(sLightTexture3, In.World - Lights[3].Pos.xyz).rgb;
#elif defined(_LIGHT3_TEXTURE)
    return Sample2DProj(sLightTexture3, In.LightUV3).rgb;
#else
    return float3(1, 1, 1);
#endif
}
float LightShadow3(BlinnPixelInput In)
{
#if defined(_LIGHT3_SHADOWMAP) && defined(_LIGHT3_POINT)
    return SampleCubeShadow(sLightShadow3, In.World - Lights[3].Pos.xyz, Lights[3].Color.w);
#elif defined(_LIGHT3_SHADOWMAP)
    return Sample2DShadow(sLightShadow3, In.LightUV3);
#else
    return 1;
#endif
}


float4 PassOutput(BlinnPixelInput In, float4 color)
{
#ifdef NO_COLOUR_PASS
    return NoColourPassOutput(In.View.z, In.World);
#else
    return color;
#endif
}

float4 main(BlinnPixelInput In) : OUTCOLOR
{
    float2 uv = In.uv;
#ifdef _SM2
    float4 color = In.Color0;
#if defined(_ALBEDO_MAP) && defined(_UV0)
    color *= Sample2D(sAlbedo, uv);
#endif
    float3 specular = In.Color1.rgb;
#ifdef _SPECULAR_MAP
    specular *= Sample2D(sSpecularMap, uv).rgb;
#endif
#ifdef _ALPHA_TEST
    if (color.a < 0.8)
        discard;
#endif
    color.rgb += specular;
    color.rgb = ApplyFog(In.World, color.rgb);
    return PassOutput(In, color);
#else
    float3 N = normalize(In.Normal);
    float3 E = normalize(camPos.xyz - In.World);
#ifdef BLINN_NORMAL_MAPPING
    float3 T = normalize(In.Tangent.xyz);
    float3 B = cross(T, N) * In.Tangent.w;
#ifdef _PARALLAX
    float height = Sample2D(sNormalMap, uv).a * matEmissive.w - matEmissive.w * 0.5;
    float3 eyeTangent = float3(dot(E, T), dot(E, B), dot(E, N));
    uv += height * eyeTangent.xy;
#endif
    float3 mapped = Sample2D(sNormalMap, uv).xyz * 2 - 1;
    N = normalize(mapped.x * T + mapped.y * B + mapped.z * N);
#endif
    float4 color = In.Color0;
#ifdef _ALBEDO_MAP
    color *= Sample2D(sAlbedo, uv);
#endif
    color.a *= matDiffuse.a;
#ifdef _ALPHA_TEST
    if (color.a < 0.8)
        discard;
#endif
#if defined(NO_COLOUR_PASS)
    return PassOutput(In, color);
#elif defined(_NO_LIGHTING)
    return float4(ApplyFog(In.World, color.rgb), color.a);
#else
    float3 P = In.World;
    float power = matSpecular.w;
    float3 diffuse = 0, specular = 0;
#define LIGHT_TERMS(n) d *= LightTexture##n(In); float shadow = LightShadow##n(In); diffuse += d * shadow; specular += s * shadow;
#if defined(_LIGHT0_DIRECTIONAL)
    { float3 d = 0, s = 0; DirectionalLight(N, E, power, Lights[0], d, s); LIGHT_TERMS(0) }
#elif defined(_LIGHT0_POINT)
    { float3 d = 0, s = 0; PointLight(P, N, E, power, Lights[0], d, s); LIGHT_TERMS(0) }
#elif defined(_LIGHT0_SPOT)
    { float3 d = 0, s = 0; SpotLight(P, N, Lights[0], d); LIGHT_TERMS(0) }
#endif
#if defined(_LIGHT1_DIRECTIONAL)
    { float3 d = 0, s = 0; DirectionalLight(N, E, power, Lights[1], d, s); LIGHT_TERMS(1) }
#elif defined(_LIGHT1_POINT)
    { float3 d = 0, s = 0; PointLight(P, N, E, power, Lights[1], d, s); LIGHT_TERMS(1) }
#elif defined(_LIGHT1_SPOT)
    { float3 d = 0, s = 0; SpotLight(P, N, Lights[1], d); LIGHT_TERMS(1) }
#endif
#if defined(_LIGHT2_DIRECTIONAL)
    { float3 d = 0, s = 0; DirectionalLight(N, E, power, Lights[2], d, s); LIGHT_TERMS(2) }
#elif defined(_LIGHT2_POINT)
    { float3 d = 0, s = 0; PointLight(P, N, E, power, Lights[2], d, s); LIGHT_TERMS(2) }
#elif defined(_LIGHT2_SPOT)
    { float3 d = 0, s = 0; SpotLight(P, N, Lights[2], d); LIGHT_TERMS(2) }
#endif
#if defined(_LIGHT3_DIRECTIONAL)
    { float3 d = 0, s = 0; DirectionalLight(N, E, power, Lights[3], d, s); LIGHT_TERMS(3) }
#elif defined(_LIGHT3_POINT)
    { float3 d = 0, s = 0; PointLight(P, N, E, power, Lights[3], d, s); LIGHT_TERMS(3) }
#elif defined(_LIGHT3_SPOT)
    { float3 d = 0, s = 0; SpotLight(P, N, Lights[3], d); LIGHT_TERMS(3) }
#endif
#undef LIGHT_TERMS
#ifdef _HQ
    diffuse += FillSum(P, N);
#endif
    diffuse = (diffuse + In.Color1.rgb) * matDiffuse.xyz + matAmbient.xyz * lightAmbient.xyz;
    specular *= matSpecular.xyz;
#ifdef _SPECULAR_MAP
    specular *= Sample2D(sSpecularMap, uv).rgb;
#endif
    float3 emissive = matEmissive.xyz;
#ifdef _EMISSIVE_MAP
    emissive *= Sample2D(sEmissiveMap, uv).rgb;
#endif
#ifdef _ENVIRONMENT_MAP
    float3 R = 2 * N * dot(N, E) - E;
#ifdef _ENVIRONMENT_CUBE_MAP
    emissive += matAmbient.w * SampleCube(sEnvironmentMap, R).rgb;
#else
    emissive += matAmbient.w * Sample2D(sEnvironmentMap, R.xy * 0.5 + 0.5).rgb;
#endif
#endif
    return float4(ApplyFog(In.World, diffuse * color.rgb + specular + emissive), color.a);
#endif
#endif
}
#endif
