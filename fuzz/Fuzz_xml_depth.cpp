// Reads arbitrary bytes as an XML document. The nesting scan runs with a low
// limit, so that refused input is common; text it lets through is parsed by
// TinyXML as the XML interface hands it over, and the tree TinyXML builds must
// be no deeper than the scan found. The same bytes then open (or fail, with
// the reason logged) through the XML interface.
#include <tinyxml.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/FileAccess.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/XML.h"
#include "engine/foundation/XMLDepth.h"
#include "support/MemoryFileAccess.h"

namespace {

constexpr uint32_t kLimit = 64;

Corvane::Test::MemoryFileAccess s_Files;

Corvane::IXML* Prepare() {
  static Corvane::IXML* xml = nullptr;
  if (xml) return xml;
  Corvane::SetLogThreshold(1000);
  Corvane::Plugins* root = new Corvane::Plugins();
  xml = Corvane::RegisterPlugin<Corvane::IXML>(root);
  xml->Init();
  Corvane::SetFileAccess(&s_Files);
  return xml;
}

// Elements nested below node, without recursion.
uint32_t TreeDepth(const TiXmlNode* node) {
  uint32_t deepest = 0;
  std::vector<std::pair<const TiXmlNode*, uint32_t>> pending{{node, 0}};
  while (!pending.empty()) {
    const auto [at, depth] = pending.back();
    pending.pop_back();
    for (const TiXmlNode* child = at->FirstChild(); child; child = child->NextSibling()) {
      if (!child->ToElement()) continue;
      deepest = std::max(deepest, depth + 1);
      pending.push_back({child, depth + 1});
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Corvane::IXML* xml = Prepare();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const Corvane::XMLDepthScan scan = Corvane::ScanXMLDepth(text, kLimit);
  if (scan.bTooDeep) {
    if (scan.uDepth != kLimit + 1) std::abort();
  } else {
    std::string padded(text.c_str());  // the parser stops at a NUL byte
    padded.append(Corvane::XML_PARSE_PADDING, '\0');
    TiXmlDocument doc;
    doc.Parse(padded.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    if (TreeDepth(&doc) > scan.uDepth) std::abort();
  }
  s_Files.Put("fuzz.xml", text);
  if (Corvane::ITiXMLDoc* doc = xml->OpenDocument("fuzz.xml")) xml->CloseDocument(doc);
  return 0;
}
