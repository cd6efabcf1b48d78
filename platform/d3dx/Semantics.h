// Fixed locations of HLSL semantics (vertex inputs, varyings, pixel outputs).
#pragma once
#include <string>

namespace Platform::D3DX {

// Splits "TEXCOORD3" into "TEXCOORD" and 3 (upper case, index 0 when absent);
// a "_centroid" suffix is ignored.
// false when the text is empty.
bool ParseSemantic(const char* semantic, std::string& base, int& index);

// True for semantics with the "_centroid" suffix (centroid sampling).
bool IsCentroidSemantic(const char* semantic);

// Varying locations are 0 .. VARYING_LOCATIONS-1.
constexpr int VARYING_LOCATIONS = 29;

// Location of a value passed from the vertex to the pixel shader, -1 if none.
int VaryingLocation(const char* semantic);

// Location of a pixel-shader output (COLORn, SV_TARGETn), -1 if none.
int PixelOutputLocation(const char* semantic);

}  // namespace Platform::D3DX
