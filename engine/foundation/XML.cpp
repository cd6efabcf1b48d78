/*
 * Wraps TinyXML nodes in objects of the program's own and keeps two lists: open documents and
 * free-standing elements. Loading reads the whole text, screens and parses it in ParseText, and
 * swaps the new tree in only after that succeeded; saving prints the tree to text and then writes
 * it. Navigation makes a new wrapper per call and stores it in the wrapper asked, so deleting a
 * document takes its wrappers down with it. An element from CreateElement sits in the plug-in's
 * set until AppendChild moves its node and wrapper to a parent or DestroyElement frees it. The
 * mutex covers the two lists, not the trees or the wrappers.
 */
#include "engine/foundation/XML.h"

#include <tinyxml.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/foundation/FileAccess.h"
#include "engine/foundation/FileReplace.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/foundation/XMLDepth.h"

namespace Corvane {

namespace {

// Raised in the ITiXMLElement constructor and lowered in its destructor, so documents count too.
std::atomic<int64_t> s_iLiveWrappers{0};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Parses text into doc. A parse error, text left over after the last node, an
// embedded NUL or a document without any element or declaration is an error.
bool ParseText(const std::string& name, const std::string& text, TiXmlDocument& doc) {
  if (text.empty()) {
    CV_LOG(LOG_ERROR, "Corvane::ITiXMLDoc::LoadFile(29)->ERROR: %s", "XML document %s is empty", name.c_str());
    return false;
  }
  // The parser reads a C string and would end at the first NUL: "<a/>", a NUL and "<b/>" would
  // load as a alone, with the rest dropped silently.
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) {
    CV_LOG(LOG_ERROR, "Corvane::ITiXMLDoc::LoadFile(34)->ERROR: %s", "XML document %s holds a NUL byte at offset %zu",
           name.c_str(), nul);
    return false;
  }
  // TinyXML recurses once per nesting level: a deep file would overflow the stack.
  if (!CheckXMLDepth(name.c_str(), text)) return false;
  // Zeros past the end catch the parser where it steps over the terminator.
  std::string padded(text);
  // A lead byte 0xE2 as the last byte, at offset n-1, makes the parser step three bytes to n+2,
  // past the terminator at n.
  padded.append(XML_PARSE_PADDING, '\0');
  // Parse answers where it stopped, as a pointer into padded, so padded has to outlive every use
  // of end. A null end without an error means nothing is left over.
  const char* end = doc.Parse(padded.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
  if (doc.Error()) {
    CV_LOG(LOG_ERROR, "Corvane::ITiXMLDoc::LoadFile(40)->ERROR: %s", "XML document %s: %s at row %d, column %d",
           name.c_str(), doc.ErrorDesc(), doc.ErrorRow(), doc.ErrorCol());
    return false;
  }
  // TinyXML ends quietly at top-level text that does not start with '<'. For "<a/> junk" it
  // reports no error and end points at the 'j', so the offset logged is 5.
  if (end) {
    while (*end && IsBlank(*end)) ++end;
    if (*end) {
      CV_LOG(LOG_ERROR, "Corvane::ITiXMLDoc::LoadFile(47)->ERROR: %s",
             "XML document %s: text that is not XML at offset %zu", name.c_str(),
             static_cast<size_t>(end - padded.c_str()));
      return false;
    }
  }
  // A document of comments alone parses without error but is refused here. A lone declaration is
  // accepted, because that is what ToText writes for an empty document, and such a file has to
  // load again.
  bool hasContent = false;
  for (const TiXmlNode* node = doc.FirstChild(); node && !hasContent; node = node->NextSibling())
    hasContent = node->ToElement() || node->ToDeclaration();
  if (!hasContent) {
    CV_LOG(LOG_ERROR, "Corvane::ITiXMLDoc::LoadFile(57)->ERROR: %s", "XML document %s holds no element",
           name.c_str());
    return false;
  }
  return true;
}

// Reads in blocks of 16384 bytes: a file of 40000 bytes arrives as 16384, 16384 and 7232. After a
// read error out may hold the part read so far, so callers must go by the result.
bool ReadDiskFile(const std::string& path, std::string& out) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    CV_LOG(LOG_ERROR, "Corvane::ITiXMLDoc::LoadFile(67)->ERROR: %s", "Could not open %s: %s", path.c_str(),
           std::strerror(errno));
    return false;
  }
  out.clear();
  char buffer[16384];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) out.append(buffer, n);
  // fread answers 0 both at the end and on an error; only ferror tells them apart, and it has to
  // be asked before fclose ends the stream.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    CV_LOG(LOG_ERROR, "Corvane::ITiXMLDoc::LoadFile(78)->ERROR: %s", "Could not read %s", path.c_str());
    return false;
  }
  return true;
}

// Replaces the disk file, so a failed or killed save never leaves a
// half-written file behind.
bool WriteDiskFileReplacing(const std::string& path, const std::string& data) {
  if (ReplaceFile(path, data.data(), data.size())) return true;
  CV_LOG(LOG_ERROR, "Corvane::ITiXMLDoc::SaveFile(106)->ERROR: %s", "Could not write %s: %s", path.c_str(),
         std::strerror(errno));
  return false;
}

}  // namespace

// ---------------------------------------------------------------- elements

ITiXMLElement::ITiXMLElement(TiXmlNode* node, bool ownsNode) : m_pNode(node), m_bOwnsNode(ownsNode) {
  // Documents and elements from CreateElement come with ownsNode true. Wrappers made by Adopt pass
  // false, since their node belongs to the tree it hangs in.
  s_iLiveWrappers.fetch_add(1);
}

// Deleting an owned wrapper runs this destructor again, so the whole wrapper tree goes. Owned
// wrappers have m_bOwnsNode false, so only the top one deletes its node, and TinyXML frees the
// nodes below that one.
ITiXMLElement::~ITiXMLElement() {
  for (ITiXMLElement* owned : m_aOwned) delete owned;
  m_aOwned.clear();
  if (m_bOwnsNode) delete m_pNode;
  m_pNode = nullptr;
  s_iLiveWrappers.fetch_sub(1);
}

int64_t ITiXMLElement::GetLiveCount() { return s_iLiveWrappers.load(); }

// Nothing looks for an existing wrapper: asking twice for the same child gives two wrappers on one
// node, both kept until this wrapper is destroyed.
ITiXMLElement* ITiXMLElement::Adopt(TiXmlNode* node) {
  ITiXMLElement* wrapper = new ITiXMLElement(node, false);
  m_aOwned.push_back(wrapper);
  return wrapper;
}

// The wrappers stay allocated and listed because callers may still hold pointers to them; only
// their nodes are cleared, at every level. This wrapper's own node is left for the caller to
// replace.
void ITiXMLElement::DetachOwned() {
  for (ITiXMLElement* owned : m_aOwned) {
    owned->DetachOwned();
    owned->m_pNode = nullptr;
  }
}

std::string ITiXMLElement::GetTag() const { return m_pNode ? std::string(m_pNode->Value()) : std::string(); }

// A detached wrapper has no node and a document's node is not an element; in both cases, as with a
// null name, the call does nothing. The other attribute methods make the same test, and the
// getters then answer def.
void ITiXMLElement::SetAttributeInt(const char* name, const int32_t& value) {
  TiXmlElement* element = m_pNode ? m_pNode->ToElement() : nullptr;
  if (element && name) element->SetAttribute(name, static_cast<int>(value));
}

void ITiXMLElement::SetAttributeFloat(const char* name, const float& value) {
  TiXmlElement* element = m_pNode ? m_pNode->ToElement() : nullptr;
  if (element && name) element->SetDoubleAttribute(name, static_cast<double>(value));
}

// A null value is stored as empty text. The attribute then exists, so GetAttributeString answers
// the empty text and not its default.
void ITiXMLElement::SetAttributeString(const char* name, const char* value) {
  TiXmlElement* element = m_pNode ? m_pNode->ToElement() : nullptr;
  if (element && name) element->SetAttribute(name, value ? value : "");
}

// A missing attribute and one that does not start with a number both give def: "12px" reads as 12,
// "px12" as def.
int32_t ITiXMLElement::GetAttributeInt(const char* name, const int32_t& def) const {
  const TiXmlElement* element = m_pNode ? m_pNode->ToElement() : nullptr;
  int value = 0;
  if (element && name && element->QueryIntAttribute(name, &value) == TIXML_SUCCESS) return value;
  return def;
}

float ITiXMLElement::GetAttributeFloat(const char* name, const float& def) const {
  const TiXmlElement* element = m_pNode ? m_pNode->ToElement() : nullptr;
  double value = 0.0;
  if (element && name && element->QueryDoubleAttribute(name, &value) == TIXML_SUCCESS)
    return static_cast<float>(value);
  return def;
}

// The text is copied out of the node, so the result stays valid after the attribute changes or the
// document closes.
std::string ITiXMLElement::GetAttributeString(const char* name, const char* def) const {
  const TiXmlElement* element = m_pNode ? m_pNode->ToElement() : nullptr;
  const char* value = (element && name) ? element->Attribute(name) : nullptr;
  if (value) return value;
  return def ? def : "";
}

ITiXMLElement* ITiXMLElement::FirstChildElement(const char* name) {
  if (!m_pNode) return nullptr;
  TiXmlElement* child = name ? m_pNode->FirstChildElement(name) : m_pNode->FirstChildElement();
  return child ? Adopt(child) : nullptr;
}

// The sibling's wrapper belongs to this one, not to the parent's: in a loop over three siblings
// the third wrapper is owned by the second and the second by the first.
ITiXMLElement* ITiXMLElement::NextSiblingElement() {
  if (!m_pNode) return nullptr;
  TiXmlElement* sibling = m_pNode->NextSiblingElement();
  return sibling ? Adopt(sibling) : nullptr;
}

bool ITiXMLElement::AppendChild(IXMLElement* child) {
  ITiXMLElement* element = dynamic_cast<ITiXMLElement*>(child);
  if (!element || !element->m_pNode || !m_pNode) {
    CV_LOG(LOG_ERROR, "Corvane::ITiXMLElement::AppendChild(198)->ERROR: %s", "%s", "Invalid element");
    return false;
  }
  // This turns documents away as well, since their m_pCreator is never set.
  if (!element->IsFreeStanding()) {
    CV_LOG(LOG_ERROR, "Corvane::ITiXMLElement::AppendChild(202)->ERROR: %s",
           "Element %s is already part of a tree", element->GetTag().c_str());
    return false;
  }
  // Walks from this node up to the root. If b was appended to the free-standing a, then
  // b.AppendChild(a) starts at b, reaches a and is refused; appending an element to itself fails
  // on the first step.
  for (const TiXmlNode* node = m_pNode; node; node = node->Parent()) {
    if (node == element->m_pNode) {
      CV_LOG(LOG_ERROR, "Corvane::ITiXMLElement::AppendChild(208)->ERROR: %s",
             "Element %s cannot be appended below itself", element->GetTag().c_str());
      return false;
    }
  }
  if (!m_pNode->LinkEndChild(element->m_pNode)) {
    CV_LOG(LOG_ERROR, "Corvane::ITiXMLElement::AppendChild(214)->ERROR: %s", "Could not append %s",
           element->GetTag().c_str());
    return false;
  }
  // The node now belongs to the parent's tree and the wrapper to m_aOwned, so the plug-in must
  // drop it and m_bOwnsNode must go false, or both would be freed twice. The creator is cleared
  // after the call that goes through it. The caller's pointer to the child stays usable.
  element->m_pCreator->ForgetFreeElement(element);
  element->m_pCreator = nullptr;
  element->m_bOwnsNode = false;
  m_aOwned.push_back(element);
  return true;
}

// ---------------------------------------------------------------- documents

ITiXMLDoc::ITiXMLDoc(const char* fileName, bool outsideRoot)
    : ITiXMLElement(new TiXmlDocument(fileName), true), m_sFileName(fileName), m_bOutsideRoot(outsideRoot) {}

ITiXMLDoc::~ITiXMLDoc() = default;

TiXmlDocument* ITiXMLDoc::Document() const { return static_cast<TiXmlDocument*>(m_pNode); }

bool ITiXMLDoc::ReadText(std::string& text) const {
  if (m_bOutsideRoot) return ReadDiskFile(m_sFileName, text);
  IFileAccess* access = GetFileAccess();
  if (!access) {
    CV_LOG(LOG_ERROR, "Corvane::ITiXMLDoc::LoadFile(238)->ERROR: %s", "No file system to read %s",
           m_sFileName.c_str());
    return false;
  }
  if (!access->ReadWholeFile(m_sFileName.c_str(), text)) {
    CV_LOG(LOG_ERROR, "Corvane::ITiXMLDoc::LoadFile(243)->ERROR: %s", "Could not read XML document %s",
           m_sFileName.c_str());
    return false;
  }
  return true;
}

bool ITiXMLDoc::LoadFile() {
  std::string text;
  if (!ReadText(text)) return false;
  // Parsing goes into a second tree, so a failed parse deletes just that one and wrappers into the
  // current tree keep working.
  TiXmlDocument* fresh = new TiXmlDocument(m_sFileName.c_str());
  if (!ParseText(m_sFileName, text, *fresh)) {
    delete fresh;
    return false;
  }
  // The old tree goes; wrappers into it must not reach it any more.
  DetachOwned();
  // m_bOwnsNode stays true and now covers the fresh tree. Detached wrappers remain in m_aOwned, so
  // they are freed with the document and not by a reload.
  delete m_pNode;
  m_pNode = fresh;
  return true;
}

std::string ITiXMLDoc::ToText() const {
  // TinyXML's own layout: one element a line, children indented by four
  // spaces, and no declaration the document does not hold.
  if (!m_pNode->FirstChild()) return "<?xml version=\"1.0\" ?>\n";  // keeps an empty document readable
  TiXmlPrinter printer;
  printer.SetIndent("    ");
  m_pNode->Accept(&printer);
  return printer.Str();
}

// The full text is built before any file is touched. Documents outside the root replace their file
// directly; the others go through the file service.
bool ITiXMLDoc::SaveFile() {
  const std::string text = ToText();
  if (m_bOutsideRoot) return WriteDiskFileReplacing(m_sFileName, text);
  IFileAccess* access = GetFileAccess();
  if (!access) {
    CV_LOG(LOG_ERROR, "Corvane::ITiXMLDoc::SaveFile(281)->ERROR: %s", "No file system to write %s",
           m_sFileName.c_str());
    return false;
  }
  if (!access->WriteWholeFile(m_sFileName.c_str(), text)) {
    CV_LOG(LOG_ERROR, "Corvane::ITiXMLDoc::SaveFile(286)->ERROR: %s", "Could not write XML document %s",
           m_sFileName.c_str());
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- plug-in

IXML::IXML() { ServiceSlot<IXML>::Set(this); }

// After an Uninit both lists are normally empty; this call frees what was made without one or
// since.
IXML::~IXML() {
  DestroyAll();
  ServiceSlot<IXML>::Clear(this);
}

IXML* IXML::Get() { return ServiceSlot<IXML>::Get(); }

void IXML::Init() {
  PluginNode::Init();
  m_bShutDown = false;
}

void IXML::Uninit() {
  DestroyAll();
  // Read only by CloseDocument, to keep late closes out of the log. Create, Open and CreateElement
  // do not check it, and Init resets it.
  m_bShutDown = true;
  m_bInitialised = false;
}

// Both lists are emptied under the lock and the objects deleted after it is released, so no
// destructor runs while the mutex, which is not recursive, is held. An appended element has left
// the set already, so its document alone frees it.
void IXML::DestroyAll() {
  std::vector<ITiXMLDoc*> documents;
  std::unordered_set<ITiXMLElement*> elements;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    documents.swap(m_aDocuments);
    elements.swap(m_aFreeElements);
  }
  for (ITiXMLDoc* doc : documents) delete doc;
  for (ITiXMLElement* element : elements) delete element;
}

ITiXMLDoc* IXML::Create(const char* name, bool outsideRoot) {
  if (!name || !*name) {
    CV_LOG(LOG_ERROR, "Corvane::IXML::CreateDocument(326)->ERROR: %s", "%s", "Empty document name");
    return nullptr;
  }
  ITiXMLDoc* doc = new ITiXMLDoc(name, outsideRoot);
  AddDocument(doc);
  return doc;
}

ITiXMLDoc* IXML::Open(const char* name, bool outsideRoot) {
  if (!name || !*name) {
    CV_LOG(LOG_ERROR, "Corvane::IXML::OpenDocument(336)->ERROR: %s", "%s", "Empty document name");
    return nullptr;
  }
  // The document is listed only once it has loaded, so a failed one can simply be deleted. Opening
  // one name twice gives two independent trees, and the later save overwrites the earlier.
  ITiXMLDoc* doc = new ITiXMLDoc(name, outsideRoot);
  if (!doc->LoadFile()) {
    delete doc;
    return nullptr;
  }
  AddDocument(doc);
  return doc;
}

ITiXMLDoc* IXML::CreateDocument(const char* name) { return Create(name, false); }
ITiXMLDoc* IXML::OpenDocument(const char* name) { return Open(name, false); }
ITiXMLDoc* IXML::CreateDocumentOutsideRoot(const char* path) { return Create(path, true); }
ITiXMLDoc* IXML::OpenDocumentOutsideRoot(const char* path) { return Open(path, true); }

void IXML::AddDocument(ITiXMLDoc* doc) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_aDocuments.push_back(doc);
}

// The pointer is only compared until it is found in the list, so an unlisted one is not read
// through. Erasing under the lock means that of two closes at the same time just one finds the
// document and deletes it.
bool IXML::CloseDocument(ITiXMLDoc* doc) {
  bool listed = false;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto at = std::find(m_aDocuments.begin(), m_aDocuments.end(), doc);
    if (doc && at != m_aDocuments.end()) {
      m_aDocuments.erase(at);
      listed = true;
    }
  }
  if (!listed) {
    // After shut-down every document was freed with the rest; late closes find nothing.
    if (m_bShutDown) return false;
    CV_LOG(LOG_ERROR, "Corvane::IXML::CloseDocument(369)->ERROR: %s", "%s", "Not an open document");
    return false;
  }
  delete doc;
  return true;
}

ITiXMLElement* IXML::CreateElement(const char* name) {
  if (!name || !*name) {
    CV_LOG(LOG_ERROR, "Corvane::IXML::CreateElement(378)->ERROR: %s", "%s", "Empty element name");
    return nullptr;
  }
  ITiXMLElement* element = new ITiXMLElement(new TiXmlElement(name), true);
  // Being in m_aFreeElements and having m_pCreator set go together: AppendChild ends both, and
  // IsFreeStanding looks at the pointer alone.
  element->m_pCreator = this;
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_aFreeElements.insert(element);
  return element;
}

// Takes the lock itself, so it must not be called with m_Mutex held.
void IXML::ForgetFreeElement(ITiXMLElement* element) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_aFreeElements.erase(element);
}

// Appended elements have left the set and are refused, as their parent's wrapper frees them.
// Unlike CloseDocument, this logs after shut-down too.
bool IXML::DestroyElement(ITiXMLElement* element) {
  bool listed = false;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    listed = element && m_aFreeElements.erase(element) > 0;
  }
  if (!listed) {
    CV_LOG(LOG_ERROR, "Corvane::IXML::DestroyElement(400)->ERROR: %s", "%s", "Not a free-standing element");
    return false;
  }
  delete element;
  return true;
}

size_t IXML::GetOpenDocumentCount() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_aDocuments.size();
}

// Falls by one when an element is appended, though nothing is freed then.
size_t IXML::GetFreeElementCount() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_aFreeElements.size();
}

}  // namespace Corvane
