/*
 * Turns the text of a skinned model's description into keyed lines, and splits the values of those
 * lines further. ParseSkinDescription keeps each value as raw text; the caller then passes file
 * values to SplitSkinFileSpec and callback values to ParseSkinCallback. The functions share no
 * state and open no files.
 */
#include "engine/models/SkinDescription.h"

#include <cstdlib>

namespace Corvane {

namespace {
struct KeyName {
  const char* text;
  SkinDescriptionLine::Key key;
};
// "animation_ret=" before "animation=" would not matter (the '=' differs), but
// the order is kept as the files were written against.
const KeyName kKeys[] = {
    {"include=", SkinDescriptionLine::INCLUDE},           {"scale=", SkinDescriptionLine::SCALE},
    {"mesh=", SkinDescriptionLine::MESH},                 {"animation=", SkinDescriptionLine::ANIMATION},
    {"animation_ret=", SkinDescriptionLine::ANIMATION_RET}, {"skeleton=", SkinDescriptionLine::SKELETON},
    {"anim_skeleton=", SkinDescriptionLine::ANIM_SKELETON}, {"onFrame=", SkinDescriptionLine::ON_FRAME},
    {"onTime=", SkinDescriptionLine::ON_TIME},             {"onEnd=", SkinDescriptionLine::ON_END},
    {"onLoop=", SkinDescriptionLine::ON_LOOP},
};

// The next token up to ':' or a line feed; empty tokens are skipped as strtok does.
bool NextToken(std::string_view text, size_t& pos, std::string& token, bool toLineEnd) {
  // To the line end, colons no longer separate, so a script may contain them; leading ones are
  // still skipped.
  const char* separators = toLineEnd ? "\n" : ":\n";
  while (pos < text.size() && std::string_view(separators).find(text[pos]) != std::string_view::npos) ++pos;
  if (pos >= text.size()) return false;
  size_t end = text.find_first_of(separators, pos);
  if (end == std::string_view::npos) end = text.size();
  token.assign(text.substr(pos, end - pos));
  pos = end < text.size() ? end + 1 : end;
  return true;
}
}  // namespace

std::vector<SkinDescriptionLine> ParseSkinDescription(std::string_view text) {
  std::vector<SkinDescriptionLine> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    // May land one past the text size when the last line has no line feed; the loop condition ends
    // there.
    pos = end + 1;
    if (line.empty() || line[0] == '#') continue;
    for (const KeyName& k : kKeys) {
      const std::string_view key(k.text);
      // The match is case-sensitive and starts at the first character, so an indented key is
      // dropped like an unknown one.
      if (line.substr(0, key.size()) == key) {
        lines.push_back({k.key, std::string(line.substr(key.size()))});
        break;
      }
    }
  }
  return lines;
}

std::string SkinDescriptionBase(std::string_view path) {
  // A path of models/hero/lod0.txt gives models/hero/, with the slash kept so that a name can be
  // appended directly.
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

void SplitSkinFileSpec(std::string_view spec, std::string& file, std::string& name) {
  spec = spec.substr(0, 255);
  const size_t colon = spec.find(':');
  file.assign(spec.substr(0, colon));
  name.clear();
  if (colon == std::string_view::npos) return;
  const std::string_view rest = spec.substr(colon + 1);
  name.assign(rest.substr(0, rest.find_first_of("\r\n")));
}

bool ParseSkinCallback(std::string_view value, int32_t lineKind, SkinCallbackSpec& out, int32_t& failedPart) {
  size_t pos = 0;
  // Reset first, so a failed parse leaves only the parts read before the failure. On success
  // failedPart is not written.
  out = SkinCallbackSpec();
  if (!NextToken(value, pos, out.sAnimation, false)) return failedPart = 0, false;
  if (lineKind == 0 || lineKind == 1) {
    std::string number;
    if (!NextToken(value, pos, number, false)) return failedPart = 1, false;
    const float f = static_cast<float>(std::atof(number.c_str()));
    // Frame numbers become seconds at 24 frames per second: onFrame with walk:12:step() gives 0.5.
    out.fTime = lineKind == 0 ? f / 24.0f : f;
    out.uKind = 1;
  } else {
    // End and loop callbacks have no number field, so fTime stays 0 and the script follows the
    // animation name.
    out.uKind = lineKind == 2 ? 2 : 3;
  }
  if (!NextToken(value, pos, out.sScript, true)) return failedPart = 2, false;
  return true;
}

}  // namespace Corvane
