// Writes the seed corpus of the fuzz targets: valid compressed blocks (both
// byte orders), compressed files and small archives, encoded here with zlib
// and libzip directly, independently of the engine's encoders; the demo data's
// scene files, resource lists with their path file, and camera path; Cal3D
// files; a few HLSL texts with compiler logs; and XML for the nesting scan.
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/CalFiles.h"

namespace {

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v, bool bigEndian) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (bigEndian ? 3 - i : i)));
}

std::vector<uint8_t> Deflate(const std::string& text) {
  uLongf n = compressBound(text.size());
  std::vector<uint8_t> out(n);
  compress2(out.data(), &n, reinterpret_cast<const Bytef*>(text.data()), text.size(), 9);
  out.resize(n);
  return out;
}

std::vector<uint8_t> Block(const std::string& text, bool swapped) {
  const std::vector<uint8_t> z = Deflate(text);
  std::vector<uint8_t> b(16);
  b[0] = 'P';
  b[1] = swapped ? 'M' : 'C';
  b[2] = swapped ? 'C' : 'M';
  b[3] = 'P';
  Put32(b, 4, static_cast<uint32_t>(text.size()), swapped);
  Put32(b, 8, static_cast<uint32_t>(z.size()), swapped);
  Put32(b, 12, swapped ? 1 : 0, false);
  b.insert(b.end(), z.begin(), z.end());
  return b;
}

std::vector<uint8_t> CompressedFile(const std::string& text) {
  const std::vector<uint8_t> z = Deflate(text);
  std::vector<uint8_t> b(4);
  Put32(b, 0, static_cast<uint32_t>(text.size()), false);
  b.insert(b.end(), z.begin(), z.end());
  return b;
}

bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // An empty seed writes nothing: fwrite takes no null pointer, even for no bytes.
  const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

bool Archive(const std::string& path, bool encrypted) {
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!za) return false;
  static const std::string texts[] = {"scene text <a/>", "Textures\\Wall.DDS", std::string(300, 'x')};
  zip_dir_add(za, "maps", 0);
  const char* names[] = {"scenes/demo.scene", "Textures\\Wall.DDS", "maps/big.bin"};
  for (int i = 0; i < 3; ++i) {
    zip_source_t* src = zip_source_buffer(za, texts[i].data(), texts[i].size(), 0);
    const zip_int64_t index = zip_file_add(za, names[i], src, 0);
    if (index < 0) return zip_discard(za), false;
    if (i == 2) zip_set_file_compression(za, index, ZIP_CM_STORE, 0);
    if (encrypted && i == 0) zip_file_set_encryption(za, index, ZIP_EM_TRAD_PKWARE, "pw");
  }
  return zip_close(za) == 0;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WriteText(const std::string& path, const std::string& text) {
  return Write(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Seeds from the demo data under data (the folder holding "base").
bool DemoSeeds(const std::string& root, const std::string& data) {
  namespace fs = std::filesystem;
  const std::string base = data + "/base";
  bool ok = true;
  int count = 0;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(base + "/scenes", error))
    ok = ok && WriteText(root + "/scene/" + entry.path().filename().string(), ReadText(entry.path().string()));
  ok = ok && !error;
  // A scene whose actor takes the demo template through the template manager.
  ok = ok && WriteText(root + "/scene/template.scene",
                       "<Actor><Att Name=\"TypeName\" Val=\"Actor\"/><Att Name=\"Name\" Val=\"a\"/>"
                       "<Att Name=\"Resource\" Index=\"0\"><Att Name=\"TypeName\" Val=\"ActorTemplateInstance\"/>"
                       "<Att Name=\"Name\" Val=\"Demo/TorchBearer\"/>"
                       "<Att Name=\"InstanceManager\" Val=\"EntityTemplateManager\"/></Att></Actor>\n");
  // Characters: creature types by name and number (one out of range), a
  // template from the Characters list, equipment slots and odd values.
  ok = ok && WriteText(root + "/scene/characters.scene",
                       "<Character><Att Name=\"TypeName\" Val=\"Character\"/><Att Name=\"Name\" Val=\"c1\"/>"
                       "<Att Name=\"CreatureType\" Val=\"Zombie_Bayonet\"/><Att Name=\"Pos\" Val=\"(1,0,2)\"/>"
                       "<Att Name=\"ModelVariation\" Val=\"12\"/><Att Name=\"CharSize\" Val=\"(0.7,2)\"/>"
                       "<Att Name=\"DamageTypeFactors\" Index=\"7\" Val=\"0.5\"/>"
                       "<Att Name=\"AIType\" Val=\"Kamikaze\"/></Character>\n"
                       "<Character><Att Name=\"TypeName\" Val=\"Character\"/><Att Name=\"Name\" Val=\"c2\"/>"
                       "<Att Name=\"CreatureType\" Val=\"40\"/><Att Name=\"ShowHealth\" Val=\"1\"/>"
                       "<Att Name=\"Health\" Val=\"-5\"/><Att Name=\"WeaponBone\" Val=\"no bone\"/></Character>\n"
                       "<Character><Att Name=\"TypeName\" Val=\"Character\"/><Att Name=\"Name\" Val=\"c3\"/>"
                       "<Att Name=\"Pos\" Val=\"(-3,0,4)\"/><Att Name=\"CharacterTemplate\">"
                       "<Att Name=\"InstanceManager\" Val=\"CharacterManager\"/>"
                       "<Att Name=\"Name\" Val=\"Zombie_Base\"/>"
                       "<Att Name=\"TypeName\" Val=\"CharacterResourceInstance\"/></Att>"
                       "<Att Name=\"MiscRes\" Index=\"3\"><Att Name=\"TypeName\" Val=\"ActorTemplateInstance\"/>"
                       "<Att Name=\"Name\" Val=\"Demo/TorchBearer\"/>"
                       "<Att Name=\"InstanceManager\" Val=\"EntityTemplateManager\"/></Att></Character>\n");
  const std::string path = ReadText(base + "/resources/paths/demo.path");
  for (const char* list : {"path", "entitytemplate", "light", "userdata", "weapons", "sound", "characters", "texture",
                           "material", "mesh", "model", "particlesystem", "physic", "script", "skinmodel", "shader",
                           "font", "heightmap"}) {
    const std::string text = ReadText(base + "/resources/" + list + ".xml");
    ok = ok && !text.empty() && WriteText(root + "/resource_list/" + list, text + "\n#PATH#\n" + path);
    ++count;
  }
  // Colour-correction presets with extreme, not-a-number and missing values.
  ok = ok && WriteText(root + "/resource_list/presets",
                       "<ColorCorrection><Att Name=\"Name\" Val=\"Fuzz/Extreme\"/>"
                       "<Att Name=\"TypeName\" Val=\"ColorCorrection\"/><Att Name=\"BloomIntensity\" Val=\"1e38\"/>"
                       "<Att Name=\"BloomThreshold\" Val=\"-7\"/><Att Name=\"Enabled_0\" Val=\"1\"/>"
                       "<Att Name=\"Gamma_0\" Val=\"-1e30\"/><Att Name=\"Hue_0\" Val=\"1e20\"/>"
                       "<Att Name=\"Contrast_0\" Val=\"nan\"/><Att Name=\"Opacity_0\" Val=\"inf\"/></ColorCorrection>\n"
                       "<ColorCorrection><Att Name=\"Name\" Val=\"Fuzz/Missing\"/>"
                       "<Att Name=\"TypeName\" Val=\"ColorCorrection\"/><Att Name=\"Enabled_3\" Val=\"1\"/>"
                       "<Att Name=\"Sat_3\"/><Att Name=\"Lum_9\" Val=\"1\"/></ColorCorrection>\n");
  // A map naming a preset that is there and one naming one that is not.
  ok = ok && WriteText(root + "/scene/preset.scene",
                       "<Map><Att Name=\"TypeName\" Val=\"Map\"/><Att Name=\"Name\" Val=\"Map\"/>"
                       "<Att Name=\"ColorCorrectionPreset\"><Att Name=\"InstanceManager\" Val=\"UserDataManager\"/>"
                       "<Att Name=\"Name\" Val=\"Demo/MissionGrade\"/>"
                       "<Att Name=\"TypeName\" Val=\"ColorCorrectionInstance\"/></Att></Map>\n"
                       "<Map><Att Name=\"TypeName\" Val=\"Map\"/><Att Name=\"Name\" Val=\"Map2\"/>"
                       "<Att Name=\"ColorCorrectionPreset\" Val=\"nan\"/></Map>\n");
  ok = ok && WriteText(root + "/resource_list/named",
                       "<Path><Att Name=\"Name\" Val=\"fuzz\"/><Att Name=\"TypeName\" Val=\"Path\"/></Path>"
                       "\n#PATH#\n" + path);
  // Map paths: the demo mission's path file (from makedemo) and Curve texts;
  // map actor template data.
  const std::string road = ReadText(base + "/scenes/demo/road.path");
  ok = ok && !road.empty() && WriteText(root + "/map_path_file/road.path", road) &&
       WriteText(root + "/map_path_file/demo.path", path);
  ok = ok && WriteText(root + "/curve_text/three", "3,(0, 0, 0),(10, 0, 0),(10,0,10)") &&
       WriteText(root + "/curve_text/closed", "4,(0,0,0),(5,0,0),(5,0,5),(0,0,0)") &&
       WriteText(root + "/curve_text/bad", "2,(1,x,3) junk,(4,5,6),");
  ok = ok && WriteText(root + "/template_data/barrel",
                       "Destroyable = true; Explodable = true;; Name = 'a;b'; Find('x'); Template = 1") &&
       WriteText(root + "/template_data/nested", "Pos = Vector3(1,[2],(3)); ShowHealth = true\n");
  const std::string cam = ReadText(base + "/cam/demo.cam");
  ok = ok && !cam.empty() && WriteText(root + "/camera_path/demo.cam", cam);
  // The demo models with their MTL after the separator.
  for (const char* model : {"cube", "twomat"}) {
    const std::string obj = ReadText(base + "/models/" + model + ".obj");
    const std::string mtl = ReadText(base + "/models/" + model + ".mtl");
    ok = ok && !obj.empty() && WriteText(root + "/mesh_obj/" + model, obj + "\n#MTL#\n" + mtl);
  }
  // A modder's MTL: statements before its first material, after blanks and odd line ends.
  ok = ok && WriteText(root + "/mesh_obj/mtl_before_material",
                       "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nusemtl Wood\nf 1/1 2/1 3/1\n"
                       "\n#MTL#\nmap_Kd -clamp on a.png\r  bump b.png\fKd 1 1 1\n newmtl Wood\nmap_Kd wood.png\n"
                       "Ns 10\nillum 2\n");
  const std::string rig = ReadText(base + "/models/rig/rig.txt");
  ok = ok && !rig.empty() && WriteText(root + "/skin_description/rig.txt", rig);
  // The rig's Cal3D files, each behind the byte that chooses its place.
  const char* const cal[3] = {"rig.csf", "rig.cmf", "walk.caf"};
  for (char which = 0; which < 3; ++which) {
    const std::string bytes = ReadText(base + "/models/rig/" + cal[int(which)]);
    ok = ok && !bytes.empty() && WriteText(root + "/skin_cal/" + cal[int(which)], std::string(1, which) + bytes);
  }
  // A mesh with springs, two texture maps and a LOD step on the rig's bones.
  using namespace Corvane::Test;
  ok = ok && WriteText(root + "/skin_cal/springs.cmf", std::string(1, 1) + Mesh({RichSubmesh(), SubmeshSpec()}));
  return ok && count > 0;
}

bool HlslSeeds(const std::string& root) {
  const std::string pixel =
      "float4 tint : register(c2);\nint n : register(i1);\nbool b : register(b3);\n"
      "sampler2D s0 : register(s0);\n"
      "float4 main(float2 uv : TEXCOORD0) : COLOR0\n{\n    return tex2D(s0, uv) * tint + n + b;\n}\n";
  const std::string vertex =
      "float4x4 wvp : register(c0);\n#line 40\n"
      "float4 main(float4 p : POSITION) : POSITION\n{\n    return mul(p, wvp) + undefinedThing;\n}\n";
  const std::string log =
      "ERROR: memory:42: 'undefinedThing' : unknown variable\n"
      "ERROR: memory(42): error at column 28, HLSL parsing failed.\n"
      "ERROR: 1 compilation errors.  No code generated.\n";
  return WriteText(root + "/hlsl/pixel", pixel) && WriteText(root + "/hlsl/vertex", vertex + "\n#LOG#\n" + log) &&
         WriteText(root + "/hlsl/line", "#line 2147483646\n\n" + pixel);
}

}  // namespace

// XML for the nesting scan: the demo's configuration and a scene, a text with
// every construct the parser skips over (comments, CDATA, declarations,
// unknown tags, quoted values, entities, UTF-8 sequences), and a nest just
// past the scan's limit.
bool XmlDepthSeeds(const std::string& root, const std::string& data) {
  const std::string config = ReadText(data + "/base/config.xml");
  const std::string scene = ReadText(data + "/base/scenes/demo.scene");
  const std::string constructs =
      "<?xml version='1>' encoding=\"UTF-8\"?><!DOCTYPE a><a t='<b>' u=\"&quot;</a>\"><!-- <c><d> -->"
      "<![CDATA[<e>]]><b>&#x</b>x;<c>&#</c>#9;<d>\xE0</d><e x=1 /></d></c></b></a >\n";
  std::string nest;
  for (int i = 0; i < 65; ++i) nest += "<n>";
  for (int i = 0; i < 65; ++i) nest += "</n>";
  return !config.empty() && !scene.empty() && WriteText(root + "/xml_depth/config.xml", config) &&
         WriteText(root + "/xml_depth/demo.scene", scene) && WriteText(root + "/xml_depth/constructs", constructs) &&
         WriteText(root + "/xml_depth/nest", nest);
}

// The demo terrain's compressed file and a small raw one.
bool HeightFileSeeds(const std::string& root, const std::string& data) {
  const std::string demo = ReadText(data + "/base/scenes/terrain.hmap");
  std::vector<uint8_t> raw = {'F', 'H', '0', '1', 2, 0, 0, 0, 2, 0, 0, 0};
  raw.resize(raw.size() + 4 * 4 * 5, 0);
  return !demo.empty() && Write(root + "/height_file/demo", std::vector<uint8_t>(demo.begin(), demo.end())) &&
         Write(root + "/height_file/raw", raw);
}

// The demo's two small fonts at 14 and 40 pixels, the second super-sampled.
bool FontSeeds(const std::string& root, const std::string& data) {
  const std::string small = ReadText(data + "/base/fonts/lcd2n___.ttf");
  const std::string numbers = ReadText(data + "/base/fonts/cartoon_numbers.ttf");
  return !small.empty() && !numbers.empty() && WriteText(root + "/font_file/lcd", std::string("\x0d\x00", 2) + small) &&
         WriteText(root + "/font_file/numbers", std::string("\x27\x02", 2) + numbers);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_make_seeds <corpus folder> <data folder>\n");
    return 2;
  }
  const std::string root = argv[1];
  for (const char* sub : {"", "/compressed_block", "/compressed_file", "/archive", "/scene", "/resource_list",
                          "/camera_path", "/hlsl", "/mesh_obj", "/skin_description", "/height_file", "/skin_cal",
                          "/xml_depth", "/map_path_file", "/curve_text", "/template_data", "/font_file"})
    ::mkdir((root + sub).c_str(), 0755);
  const std::string text = std::string("local t = {1, 2, 3} -- built-in text\n") + '\0';
  bool ok = Write(root + "/compressed_block/le", Block(text, false)) &&
            Write(root + "/compressed_block/be", Block(text, true)) &&
            Write(root + "/compressed_file/text", CompressedFile(text)) &&
            Write(root + "/compressed_file/empty", CompressedFile("")) &&
            Archive(root + "/archive/plain.zip", false) && Archive(root + "/archive/encrypted.zip", true) &&
            DemoSeeds(root, argv[2]) && HlslSeeds(root) && HeightFileSeeds(root, argv[2]) &&
            XmlDepthSeeds(root, argv[2]) && FontSeeds(root, argv[2]);
  if (!ok) std::fprintf(stderr, "fuzz_make_seeds: cannot write the corpus under %s\n", root.c_str());
  return ok ? 0 : 1;
}
