/*
 * Measures how deeply a text nests elements without recursing itself, so that the recursive parser
 * can be kept from texts that go too deep. Scanner moves one position forward through the text,
 * handing it from routine to routine, and keeps the names of the open elements in a vector whose
 * size is the current depth. A routine that answers STOP ends the walk; that is no error here, and
 * the depth found so far stands. CheckXMLDepth starts a walk only when the text has more '<' than
 * the limit. The answer holds only while these routines step as the parser does, so the two must
 * change together.
 */
#include "engine/foundation/XMLDepth.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/foundation/Log.h"

namespace Corvane {

namespace {

// Where the parser would hold a null pointer: it stops there.
constexpr size_t STOP = std::string_view::npos;

// UNKNOWN lasts until a byte-order mark or the first top-level declaration settles it. Until then
// text is stepped byte by byte, as for LEGACY.
enum class Encoding { UNKNOWN, UTF8, LEGACY };
// NONE means that no markup starts here. UNKNOWN is markup such as "<!DOCTYPE" or "<?php", which
// is passed over.
enum class Kind { NONE, DECLARATION, COMMENT, CDATA, UNKNOWN, ELEMENT };

// Lead byte to sequence length, as the parser steps through UTF-8 text.
int Utf8Length(unsigned char c) {
  // Continuation bytes, 0xC0, 0xC1 and everything from 0xF5 up fall through to a length of 1.
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 1;
}

// The range '\t' to '\r' takes in vertical tab and form feed as well.
bool IsWhite(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// The parser takes every byte from 127 up as a letter.
bool IsAlpha(unsigned char c) { return c >= 127 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAlphaNum(unsigned char c) { return IsAlpha(c) || (c >= '0' && c <= '9'); }
unsigned char Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// Each step mirrors the parser's routine of the same purpose and answers the
// position the parser goes on from, or STOP where the parser fails. Bytes
// past the end read as zeros, as in the parser's padded buffer.
class Scanner {
 public:
  // The text is cut at its first NUL, so a zero from At means the end and nothing else. Without a
  // NUL, find answers npos and substr keeps the whole text.
  Scanner(std::string_view text, uint32_t limit) : m_Text(text.substr(0, text.find('\0'))), m_uLimit(limit) {}

  // For "<a><b/></a>", a is depth 1 and is pushed, b is depth 2 and closes itself, and the end tag
  // pops a: uDepth is 2.
  XMLDepthScan Run() {
    XMLDepthScan result;
    if (!At(0)) return result;
    // A mark at the start fixes UTF-8, and a declaration can no longer change it. SkipWhite then
    // steps over the mark as a blank.
    if (At(0) == 0xEF && At(1) == 0xBB && At(2) == 0xBF) m_Encoding = Encoding::UTF8;
    std::vector<std::pair<size_t, size_t>> open;  // names of the elements being read
    size_t p = SkipWhite(0);
    while (p != STOP) {
      Kind kind = Kind::NONE;
      if (open.empty()) {
        if (!At(p)) break;
        kind = Identify(p);
        if (kind == Kind::NONE) break;
      } else {
        if (!At(p)) break;  // the content ends without its end tag
        if (At(p) != '<') {
          p = SkipWhite(Text(p));
          continue;
        }
        if (At(p + 1) == '/') {
          // The name is popped only after EndTag has read it. On a mismatch p is STOP and the loop
          // ends, so the pop does no harm.
          p = EndTag(p, open.back());
          open.pop_back();
          p = SkipWhite(p);
          continue;
        }
        kind = Identify(p);
      }
      switch (kind) {
        case Kind::ELEMENT: {
          // The depth is tested before the tag is read, so an element without content counts too.
          // With a limit of 2, "<a><b><c/></b></a>" is refused at c: depth 3, offset 6.
          const uint32_t depth = static_cast<uint32_t>(open.size()) + 1;
          result.uDepth = std::max(result.uDepth, depth);
          if (depth > m_uLimit) {
            result.bTooDeep = true;
            result.uOffset = p;
            return result;
          }
          bool opened = false;
          std::pair<size_t, size_t> name;
          p = StartTag(p, opened, name);
          // Only a tag that leaves its element open adds a level; after "<c/>" the next sibling
          // has the same depth as c.
          if (p != STOP && opened) {
            open.push_back(name);
            p = SkipWhite(p);
            continue;
          }
          break;
        }
        case Kind::DECLARATION: {
          std::string encoding;
          p = Declaration(p, encoding);
          // EncodingOf never answers UNKNOWN, so the first top-level declaration decides and later
          // ones change nothing. Declarations inside an element are ignored.
          if (open.empty() && m_Encoding == Encoding::UNKNOWN) m_Encoding = EncodingOf(encoding);
          break;
        }
        case Kind::COMMENT:
          p = Comment(p);
          break;
        case Kind::CDATA:
          p = CData(p);
          break;
        case Kind::UNKNOWN:
        case Kind::NONE:
          p = Unknown(p);
          break;
      }
      p = SkipWhite(p);
    }
    return result;
  }

 private:
  // STOP is the largest size_t, so At(STOP) is zero as well.
  unsigned char At(size_t i) const { return i < m_Text.size() ? static_cast<unsigned char>(m_Text[i]) : 0; }

  // Starting at the end gives STOP, but blanks that run up to the end give the end position, where
  // At is zero. Callers therefore test for both.
  size_t SkipWhite(size_t p) const {
    if (p == STOP || !At(p)) return STOP;
    if (m_Encoding == Encoding::UTF8) {
      while (At(p)) {
        // Byte-order marks and the two UTF-8 non-characters count as blanks.
        if (At(p) == 0xEF && ((At(p + 1) == 0xBB && At(p + 2) == 0xBF) ||
                              (At(p + 1) == 0xBF && (At(p + 2) == 0xBE || At(p + 2) == 0xBF)))) {
          p += 3;
          continue;
        }
        if (!IsWhite(At(p))) break;
        ++p;
      }
    } else {
      while (IsWhite(At(p))) ++p;
    }
    return p;
  }

  bool Equal(size_t p, std::string_view tag, bool ignoreCase) const {
    if (p == STOP || !At(p)) return false;
    for (size_t i = 0; i < tag.size(); ++i) {
      const unsigned char c = At(p + i), t = static_cast<unsigned char>(tag[i]);
      if (!c || (ignoreCase ? Lower(c) != Lower(t) : c != t)) return false;
    }
    return true;
  }

  // Answers the position after the name. Digits, '-', '.' and ':' are accepted only after the
  // first character: "a-1" is a name, "-a" is not.
  size_t ReadName(size_t p) const {
    if (!At(p) || !(IsAlpha(At(p)) || At(p) == '_')) return STOP;
    while (At(p) && (IsAlphaNum(At(p)) || At(p) == '_' || At(p) == '-' || At(p) == '.' || At(p) == ':')) ++p;
    return p;
  }

  // "&#...;" runs to the first ';' however far, "&name;" is one of the five,
  // any other '&' is dropped. Decoded bytes go to out (8-bit form).
  size_t Entity(size_t p, std::string* out) const {
    if (At(p + 1) == '#' && At(p + 2)) {
      const bool hex = At(p + 2) == 'x';
      const size_t from = p + (hex ? 3 : 2);
      if (!At(from)) return STOP;
      const size_t semicolon = m_Text.find(';', from);
      if (semicolon == std::string_view::npos) return STOP;
      unsigned long code = 0, scale = 1;
      // Runs backwards from the ';' to the '#' or 'x' before the digits, lowest digit first. For
      // "&#65;" code becomes 5, then 5 + 10 * 6 = 65, an 'A'. Any other character on the way stops
      // the parser.
      for (size_t q = semicolon - 1; At(q) != (hex ? 'x' : '#'); --q) {
        const unsigned char c = At(q);
        unsigned long digit = 0;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return STOP;
        code += scale * digit;
        scale *= hex ? 16 : 10;
      }
      if (out) out->push_back(static_cast<char>(code));
      return semicolon + 1;
    }
    static const std::pair<std::string_view, char> kNamed[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (const auto& [name, value] : kNamed) {
      if (Equal(p, name, false)) {
        if (out) out->push_back(value);
        return p + name.size();
      }
    }
    return p + 1;
  }

  size_t GetChar(size_t p, std::string* out) const {
    const int length = m_Encoding == Encoding::UTF8 ? Utf8Length(At(p)) : 1;
    if (length == 1) {
      if (At(p) == '&') return Entity(p, out);
      if (out) out->push_back(static_cast<char>(At(p)));
      return p + 1;
    }
    // A cut sequence steps past the end, into the padding.
    if (out)
      for (int i = 0; i < length && At(p + i); ++i) out->push_back(static_cast<char>(At(p + i)));
    return p + length;
  }

  // The length of end is added even when the text ran out before it, which leaves a position past
  // the end that reads as zero. With trim set, out is not filled.
  size_t ReadText(size_t p, std::string_view end, bool trim, std::string* out) const {
    if (trim) {
      p = SkipWhite(p);
      while (p != STOP && At(p) && !Equal(p, end, false)) p = IsWhite(At(p)) ? p + 1 : GetChar(p, nullptr);
    } else {
      while (p != STOP && At(p) && !Equal(p, end, false)) p = GetChar(p, out);
    }
    return p == STOP ? STOP : p + end.size();
  }

  // Quoted values run to the same quote, so tags inside them are never counted: <a t="<b><b>"> is
  // one level. An unquoted value ends before a blank, '/' or '>', and a quote within it stops the
  // parser. The name is given as offset and length in m_Text.
  size_t Attribute(size_t p, std::pair<size_t, size_t>* name, std::string* value) const {
    p = SkipWhite(p);
    if (p == STOP || !At(p)) return STOP;
    const size_t begin = p;
    p = ReadName(p);
    if (p == STOP || !At(p)) return STOP;
    if (name) *name = {begin, p - begin};
    p = SkipWhite(p);
    if (p == STOP || At(p) != '=') return STOP;
    p = SkipWhite(p + 1);
    if (p == STOP || !At(p)) return STOP;
    if (At(p) == '\'') return ReadText(p + 1, "'", false, value);
    if (At(p) == '"') return ReadText(p + 1, "\"", false, value);
    while (At(p) && !IsWhite(At(p)) && At(p) != '/' && At(p) != '>') {
      if (At(p) == '\'' || At(p) == '"') return STOP;
      if (value) value->push_back(static_cast<char>(At(p)));
      ++p;
    }
    return p;
  }

  // The comment and CDATA tests must come before the one for "<!", which both begin with. Only
  // five characters are compared for a declaration, so "<?xml-stylesheet" counts as one.
  Kind Identify(size_t p) const {
    p = SkipWhite(p);
    if (p == STOP || At(p) != '<') return Kind::NONE;
    if (Equal(p, "<?xml", true)) return Kind::DECLARATION;
    if (Equal(p, "<!--", false)) return Kind::COMMENT;
    if (Equal(p, "<![CDATA[", false)) return Kind::CDATA;
    if (Equal(p, "<!", false)) return Kind::UNKNOWN;
    if (IsAlpha(At(p + 1)) || At(p + 1) == '_') return Kind::ELEMENT;
    return Kind::UNKNOWN;
  }

  // The '>' alone ends a declaration. Words other than the three known ones, and the closing '?',
  // are stepped over up to a blank or '>'.
  size_t Declaration(size_t p, std::string& encoding) const {
    p = SkipWhite(p);
    if (!Equal(p, "<?xml", true)) return STOP;
    p += 5;
    while (p != STOP && At(p)) {
      if (At(p) == '>') return p + 1;
      p = SkipWhite(p);
      if (Equal(p, "version", true) || Equal(p, "standalone", true)) {
        p = Attribute(p, nullptr, nullptr);
      } else if (Equal(p, "encoding", true)) {
        encoding.clear();
        p = Attribute(p, nullptr, &encoding);
      } else {
        while (At(p) && At(p) != '>' && !IsWhite(At(p))) ++p;
      }
    }
    return STOP;
  }

  // A declaration that names no encoding means UTF-8. Only the start is compared, in any case of
  // letters: "UTF-8" and "utf8" match, "ISO-8859-1" is LEGACY. A "&#0;" in the value ends it
  // there, hence the cut.
  Encoding EncodingOf(std::string encoding) const {
    encoding = encoding.c_str();  // the parser reads the value as a C string
    if (encoding.empty()) return Encoding::UTF8;
    std::string lowered;
    for (char c : encoding) lowered.push_back(static_cast<char>(Lower(static_cast<unsigned char>(c))));
    return lowered.rfind("utf-8", 0) == 0 || lowered.rfind("utf8", 0) == 0 ? Encoding::UTF8 : Encoding::LEGACY;
  }

  // Byte by byte: neither entities nor UTF-8 sequences inside a comment.
  size_t Comment(size_t p) const {
    p = SkipWhite(p);
    if (!Equal(p, "<!--", false)) return STOP;
    // The opening is passed first, so its own hyphens cannot close the comment: "<!-->" is still
    // open.
    p += 4;
    while (At(p) && !Equal(p, "-->", false)) ++p;
    return At(p) ? p + 3 : p;
  }

  size_t CData(size_t p) const {
    // The loop stops at the "]]>", which ReadText then matches at once and steps over. Tags inside
    // the section add no depth.
    p += 9;  // "<![CDATA["
    while (At(p) && !Equal(p, "]]>", false)) ++p;
    return ReadText(p, "]]>", false, nullptr);
  }

  // Ends at the first '>', even a nested one: after "<!DOCTYPE a [<!ELEMENT a ANY>]>" the walk
  // goes on at "]>", which ends it at top level.
  size_t Unknown(size_t p) const {
    p = SkipWhite(p);
    if (p == STOP || At(p) != '<') return STOP;
    ++p;
    while (At(p) && At(p) != '>') ++p;
    return At(p) == '>' ? p + 1 : p;
  }

  // Text runs to a '<' that something follows.
  size_t Text(size_t p) const {
    // ReadText answers the position after the '<', so one step back gives the '<' itself for Run
    // to look at.
    p = ReadText(p, "<", true, nullptr);
    return p != STOP && At(p) ? p - 1 : STOP;
  }

  // An element's start tag and attributes; opened tells whether content follows.
  size_t StartTag(size_t p, bool& opened, std::pair<size_t, size_t>& name) const {
    opened = false;
    p = SkipWhite(p);
    if (p == STOP || At(p) != '<') return STOP;
    p = SkipWhite(p + 1);
    if (p == STOP) return STOP;
    const size_t begin = p;
    p = ReadName(p);
    if (p == STOP || !At(p)) return STOP;
    name = {begin, p - begin};
    std::unordered_set<std::string_view> attributes;  // a second one of a name stops the parser
    while (p != STOP && At(p)) {
      p = SkipWhite(p);
      if (p == STOP || !At(p)) return STOP;
      if (At(p) == '/') return At(p + 1) == '>' ? p + 2 : STOP;
      if (At(p) == '>') {
        opened = true;
        return p + 1;
      }
      std::pair<size_t, size_t> attribute;
      p = Attribute(p, &attribute, nullptr);
      if (p == STOP || !At(p)) return STOP;
      // The views point into m_Text, so no name is copied. <a b="1" b="2"> stops at the second b.
      if (!attributes.insert(m_Text.substr(attribute.first, attribute.second)).second) return STOP;
    }
    return p;
  }

  // "</" + the element's name, blanks, '>'.
  size_t EndTag(size_t p, const std::pair<size_t, size_t>& name) const {
    // The name must match byte for byte, so "</A>" does not close "<a>". For an open a, "</ab>"
    // fails because a 'b' stands where the '>' should be.
    if (At(p) != '<' || At(p + 1) != '/') return STOP;
    for (size_t i = 0; i < name.second; ++i)
      if (At(p + 2 + i) != static_cast<unsigned char>(m_Text[name.first + i])) return STOP;
    p = SkipWhite(p + 2 + name.second);
    return p != STOP && At(p) == '>' ? p + 1 : STOP;
  }

  // A view, not a copy: the caller's text must outlive the scanner.
  std::string_view m_Text;
  uint32_t m_uLimit;
  Encoding m_Encoding = Encoding::UNKNOWN;
};

}  // namespace

// Elements at exactly the limit pass; bTooDeep is set from the first one beyond it.
XMLDepthScan ScanXMLDepth(std::string_view text, uint32_t limit) { return Scanner(text, limit).Run(); }

bool CheckXMLDepth(const char* name, std::string_view text, uint32_t limit) {
  // Each level opens with a '<': a text with no more of them than the limit
  // cannot nest deeper, and the walk is left out.
  if (static_cast<size_t>(std::count(text.begin(), text.end(), '<')) <= limit) return true;
  const XMLDepthScan scan = ScanXMLDepth(text, limit);
  if (!scan.bTooDeep) return true;
  const size_t line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + scan.uOffset, '\n'));
  CV_LOG(LOG_ERROR, "Corvane::CheckXMLDepth(268)->ERROR: %s",
         "XML document %s nests elements deeper than %u levels (line %zu); refused", name ? name : "",
         limit, line);
  return false;
}

}  // namespace Corvane
