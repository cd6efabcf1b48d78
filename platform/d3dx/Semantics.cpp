/*
 * Turns HLSL semantic names and Direct3D 9 declaration usages into fixed location numbers, so
 * separately built shaders and vertex declarations agree without a shared table at run time.
 * ParseSemantic normalises the text to an upper-case base and an index, and the lookups that take
 * a name, except the centroid test, start from its result. A semantic with no slot, or an index
 * outside its range, gives -1.
 */
#include "platform/d3dx/Semantics.h"

#include <cctype>

#include "platform/d3dx/ShaderCompiler.h"

namespace Platform::D3DX {

namespace {

// Direct3D 9 D3DDECLUSAGE values.
enum DeclUsage {
    USAGE_POSITION = 0,
    USAGE_BLENDWEIGHT = 1,
    USAGE_BLENDINDICES = 2,
    USAGE_NORMAL = 3,
    USAGE_TEXCOORD = 5,
    USAGE_TANGENT = 6,
    USAGE_BINORMAL = 7,
    USAGE_POSITIONT = 9,
    USAGE_COLOR = 10,
};

struct UsageName {
    const char* name;
    int usage;
};

// Names are upper case because ParseSemantic upper-cases the base before it is compared with them.
constexpr UsageName kUsageNames[] = {
    {"POSITION", USAGE_POSITION},   {"POSITIONT", USAGE_POSITIONT}, {"BLENDWEIGHT", USAGE_BLENDWEIGHT},
    {"BLENDINDICES", USAGE_BLENDINDICES}, {"NORMAL", USAGE_NORMAL}, {"TEXCOORD", USAGE_TEXCOORD},
    {"TANGENT", USAGE_TANGENT},     {"BINORMAL", USAGE_BINORMAL},   {"COLOR", USAGE_COLOR},
};

}  // namespace

// Works from the end of the text: drop the suffix, then peel off trailing digits.
// "TEXCOORD3_centroid" has 18 characters, the suffix takes 9, and one digit leaves base "TEXCOORD"
// and index 3. Text with no base before the digits is refused too.
bool ParseSemantic(const char* semantic, std::string& base, int& index) {
    base.clear();
    index = 0;
    if (!semantic || !*semantic) return false;
    size_t length = 0;
    while (semantic[length]) ++length;
    // "TEXCOORD0_centroid" asks for centroid sampling; the semantic is TEXCOORD0.
    static const char kCentroid[] = "_CENTROID";
    const size_t suffix = sizeof(kCentroid) - 1;
    if (length > suffix) {
        bool match = true;
        for (size_t i = 0; i < suffix && match; ++i)
            match = std::toupper(static_cast<unsigned char>(semantic[length - suffix + i])) == kCentroid[i];
        if (match) length -= suffix;
    }
    size_t digits = length;
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(semantic[digits - 1]))) --digits;
    if (digits == 0) return false;
    for (size_t i = 0; i < digits; ++i) base += static_cast<char>(std::toupper(static_cast<unsigned char>(semantic[i])));
    if (digits < length) {
        // At most three digits, so index stays within 999 and cannot overflow.
        if (length - digits > 3) return false;
        for (size_t i = digits; i < length; ++i) index = index * 10 + (semantic[i] - '0');
    }
    return true;
}

int AttributeLocation(int d3dDeclUsage, int usageIndex) {
    if (usageIndex < 0) return -1;
    // The slots 0 to 15 must not overlap: COLOR takes 4 and 5, TEXCOORD 8 to 15. POSITION and
    // POSITIONT share slot 0, so one vertex layout cannot use both.
    switch (d3dDeclUsage) {
        case USAGE_POSITION:
        case USAGE_POSITIONT: return usageIndex == 0 ? 0 : -1;
        case USAGE_BLENDWEIGHT: return usageIndex == 0 ? 1 : -1;
        case USAGE_BLENDINDICES: return usageIndex == 0 ? 2 : -1;
        case USAGE_NORMAL: return usageIndex == 0 ? 3 : -1;
        case USAGE_COLOR: return usageIndex < 2 ? 4 + usageIndex : -1;
        case USAGE_TANGENT: return usageIndex == 0 ? 6 : -1;
        case USAGE_BINORMAL: return usageIndex == 0 ? 7 : -1;
        case USAGE_TEXCOORD: return usageIndex < 8 ? 8 + usageIndex : -1;
        default: return -1;
    }
}

int AttributeLocation(const char* semantic) {
    std::string base;
    int index = 0;
    if (!ParseSemantic(semantic, base, index)) return -1;
    for (const UsageName& entry : kUsageNames)
        if (base == entry.name) return AttributeLocation(entry.usage, index);
    return -1;
}

bool IsCentroidSemantic(const char* semantic) {
    std::string text = semantic ? semantic : "";
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The size must exceed 9, so the bare suffix does not count, matching ParseSemantic.
    return text.size() > 9 && text.compare(text.size() - 9, 9, "_CENTROID") == 0;
}

int VaryingLocation(const char* semantic) {
    std::string base;
    int index = 0;
    if (!ParseSemantic(semantic, base, index)) return -1;
    // The ranges follow one another without gaps up to FOG at 28. A new semantic must start at 29
    // and raise VARYING_LOCATIONS.
    if (base == "COLOR") return index < 2 ? index : -1;
    if (base == "TEXCOORD") return index < 16 ? 2 + index : -1;
    if (base == "NORMAL") return index < 4 ? 18 + index : -1;
    if (base == "TANGENT") return index == 0 ? 22 : -1;
    if (base == "BINORMAL") return index == 0 ? 23 : -1;
    if (base == "POSITION") return index < 4 ? 24 + index : -1;
    if (base == "FOG") return index == 0 ? 28 : -1;
    return -1;
}

int PixelOutputLocation(const char* semantic) {
    std::string base;
    int index = 0;
    if (!ParseSemantic(semantic, base, index)) return -1;
    // Both spellings give the same number, so COLOR1 and SV_TARGET1 are the same output.
    if ((base == "COLOR" || base == "SV_TARGET") && index < 4) return index;
    return -1;
}

}  // namespace Platform::D3DX
