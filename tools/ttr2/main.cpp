// ttr2: the menus' sprite tool.
//   ttr2 build <sprite.json> <out>       writes <out>.ttr2 and its packed atlas
//   ttr2 dump <file.ttr2>                the file as JSON on the standard output
//   ttr2 render <file.ttr2> <atlas.png> <out.png> [item [x y scale [width height]]]
//                                        the item drawn as the menus draw it
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/ttr2/Ttr2.h"

int main(int argc, char** argv) {
  std::string error;
  if (argc == 4 && std::strcmp(argv[1], "build") == 0) {
    if (Ttr2::BuildSprite(argv[2], argv[3], error)) return 0;
  } else if (argc == 3 && std::strcmp(argv[1], "dump") == 0) {
    std::ifstream in(argv[2], std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    nlohmann::json out;
    if (in && Ttr2::DumpSprite(bytes.str(), out, error)) {
      std::cout << out.dump(2) << "\n";
      return 0;
    }
    error = std::string(argv[2]) + (in ? ": " + error : ": cannot open");
  } else if (argc >= 5 && std::strcmp(argv[1], "render") == 0) {
    Ttr2::RenderOptions options;
    if (argc > 5) options.item = std::atoi(argv[5]);
    if (argc > 8) {
      options.x = float(std::atof(argv[6]));
      options.y = float(std::atof(argv[7]));
      options.scale = float(std::atof(argv[8]));
    }
    if (argc > 10) {
      options.width = uint32_t(std::atoi(argv[9]));
      options.height = uint32_t(std::atoi(argv[10]));
    }
    Ttr2::Picture picture;
    if (Ttr2::RenderItem(argv[2], argv[3], options, picture, error) && Ttr2::WritePicture(argv[4], picture)) return 0;
    if (error.empty()) error = std::string(argv[4]) + ": cannot write";
  } else {
    std::fprintf(stderr,
                 "usage: ttr2 build <sprite.json> <out> | ttr2 dump <file.ttr2> |\n"
                 "       ttr2 render <file.ttr2> <atlas.png> <out.png> [item [x y scale [width height]]]\n");
    return 2;
  }
  std::fprintf(stderr, "ttr2: %s\n", error.c_str());
  return 1;
}
