// How deep a document's elements nest, found before TinyXML sees the text.
// TinyXML parses nested elements by recursion, so a file nested tens of
// thousands of levels deep overflows the stack. The scan walks the text the
// way TinyXML 2.6 does (comments, CDATA, declarations, unknown tags, quoted
// attribute values, entities and the UTF-8 mode a declaration or byte-order
// mark switches on), without recursion, and stops where TinyXML would stop.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Corvane {

// Deeper documents are refused: no data file of the program comes near it.
constexpr uint32_t XML_MAX_DEPTH = 256;

// Bytes of zeros the parser's input must carry after the text: TinyXML steps
// past the terminator of a cut comment, CDATA section, quoted value or UTF-8
// sequence (by up to six bytes) before it reads a zero and stops.
constexpr size_t XML_PARSE_PADDING = 16;

struct XMLDepthScan {
  uint32_t uDepth = 0;    // deepest element nesting reached (at most limit + 1)
  bool bTooDeep = false;  // the nesting passed the limit
  size_t uOffset = 0;     // where the first element past the limit starts
};

// Scans text up to the first element nested deeper than limit, or up to where
// the parser would stop (a NUL byte ends the text, as it ends the parser's).
XMLDepthScan ScanXMLDepth(std::string_view text, uint32_t limit = XML_MAX_DEPTH);

// The scan with its verdict logged as an error naming the document: false
// when the text nests deeper than limit.
bool CheckXMLDepth(const char* name, std::string_view text, uint32_t limit = XML_MAX_DEPTH);

}  // namespace Corvane
