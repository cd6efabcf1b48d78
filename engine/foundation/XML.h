// The XML interface: one plug-in that creates, opens and closes documents, and
// the element wrappers over TinyXML. Nothing else in the program sees TinyXML.
//
// Ownership: the plug-in owns its open documents and the free-standing elements
// made by CreateElement; a document owns its TinyXML tree and every wrapper
// handed out while walking it (a wrapper from FirstChildElement or
// NextSiblingElement belongs to the wrapper it was asked from). An element
// appended with AppendChild belongs to its new parent. Wrappers are never freed
// one by one: they live until their document is closed or, for free-standing
// elements, until DestroyElement or the plug-in's Uninit.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/foundation/PluginNode.h"

class TiXmlNode;
class TiXmlDocument;

namespace Corvane {

class IXML;

class IXMLElement {
 public:
  virtual ~IXMLElement() = default;
  virtual void SetAttributeInt(const char* name, const int32_t& value) = 0;
  // Written as "%g" (6 significant digits).
  virtual void SetAttributeFloat(const char* name, const float& value) = 0;
  virtual void SetAttributeString(const char* name, const char* value) = 0;
  // A leading decimal number of the attribute's text, else def.
  virtual int32_t GetAttributeInt(const char* name, const int32_t& def) const = 0;
  virtual float GetAttributeFloat(const char* name, const float& def) const = 0;
  // The attribute's text, else def (null def gives the empty text).
  virtual std::string GetAttributeString(const char* name, const char* def) const = 0;
  // First child element whose tag equals name byte for byte (any element when
  // name is null); null when there is none.
  virtual IXMLElement* FirstChildElement(const char* name = nullptr) = 0;
  virtual IXMLElement* NextSiblingElement() = 0;
  // Makes a free-standing element (from IXML::CreateElement) the last child of
  // this one. False, logged, for any other element or when it would make a cycle.
  virtual bool AppendChild(IXMLElement* child) = 0;
};

class ITiXMLElement : public IXMLElement {
 public:
  ~ITiXMLElement() override;
  ITiXMLElement(const ITiXMLElement&) = delete;
  ITiXMLElement& operator=(const ITiXMLElement&) = delete;

  void SetAttributeInt(const char* name, const int32_t& value) override;
  void SetAttributeFloat(const char* name, const float& value) override;
  void SetAttributeString(const char* name, const char* value) override;
  int32_t GetAttributeInt(const char* name, const int32_t& def) const override;
  float GetAttributeFloat(const char* name, const float& def) const override;
  std::string GetAttributeString(const char* name, const char* def) const override;
  ITiXMLElement* FirstChildElement(const char* name = nullptr) override;
  ITiXMLElement* NextSiblingElement() override;
  bool AppendChild(IXMLElement* child) override;

  // The element's tag (the file name for a document); empty when detached.
  std::string GetTag() const;
  // Not yet appended anywhere: owned by the plug-in that made it.
  bool IsFreeStanding() const { return m_pCreator != nullptr; }
  // Wrappers alive in the process (diagnostics and tests).
  static int64_t GetLiveCount();

 protected:
  ITiXMLElement(TiXmlNode* node, bool ownsNode);
  // A wrapper for node, owned by this one.
  ITiXMLElement* Adopt(TiXmlNode* node);
  // Every wrapper below this one lets go of its node (its tree is gone).
  void DetachOwned();

  TiXmlNode* m_pNode = nullptr;
  std::vector<ITiXMLElement*> m_aOwned;
  bool m_bOwnsNode = false;
  IXML* m_pCreator = nullptr;  // set while free-standing

  friend class IXML;
};

class ITiXMLDoc : public ITiXMLElement {
 public:
  ~ITiXMLDoc() override;

  // Re-reads the document; on failure (logged) the content stays as it was.
  // On success every wrapper handed out before is detached from the old tree
  // and answers only defaults and nulls.
  virtual bool LoadFile();
  // Writes the document, replacing the file. False, logged, on failure.
  virtual bool SaveFile();

  const std::string& GetFileName() const { return m_sFileName; }
  // A document the program placed outside the data folder by a fixed path.
  bool IsOutsideDataRoot() const { return m_bOutsideRoot; }
  // The document as written by SaveFile.
  std::string ToText() const;

 private:
  ITiXMLDoc(const char* fileName, bool outsideRoot);
  TiXmlDocument* Document() const;
  bool ReadText(std::string& text) const;

  std::string m_sFileName;
  bool m_bOutsideRoot = false;

  friend class IXML;
};

class IXML : public PluginNode {
  CV_CLASS(IXML, PluginNode)
  CV_TYPE_NAME("IXML")
  CV_SINGLETON()

 public:
  IXML();
  ~IXML() override;

  // The plug-in, from its construction on.
  static IXML* Get();

  const char* GetClassName() const override { return "XML Interface"; }
  void Init() override;
  // Destroys every open document and free-standing element.
  void Uninit() override;

  // A new empty document bound to a data-folder name; no file is touched.
  virtual ITiXMLDoc* CreateDocument(const char* name);
  // A document parsed from a data-folder file (disk, then archives). Null, with
  // the reason logged, when the file is missing, empty or not well-formed XML.
  virtual ITiXMLDoc* OpenDocument(const char* name);
  // Removes the document from the open ones and destroys it with its wrappers.
  // False, logged, for a document that is not open (closed already).
  virtual bool CloseDocument(ITiXMLDoc* doc);
  // A free-standing element; see AppendChild and DestroyElement.
  virtual ITiXMLElement* CreateElement(const char* name);

  // Documents at a fixed path the program chooses outside the data folder (the
  // per-user configuration): read and written directly on disk, written
  // through a temporary file and a rename. Never pass names from data, scripts
  // or the network here.
  virtual ITiXMLDoc* CreateDocumentOutsideRoot(const char* path);
  virtual ITiXMLDoc* OpenDocumentOutsideRoot(const char* path);

  // Frees a free-standing element that was never appended. False, logged, for
  // any other wrapper.
  virtual bool DestroyElement(ITiXMLElement* element);

  size_t GetOpenDocumentCount() const;
  size_t GetFreeElementCount() const;

 private:
  ITiXMLDoc* Open(const char* name, bool outsideRoot);
  ITiXMLDoc* Create(const char* name, bool outsideRoot);
  void AddDocument(ITiXMLDoc* doc);
  void ForgetFreeElement(ITiXMLElement* element);
  void DestroyAll();

  mutable std::mutex m_Mutex;  // guards both lists
  std::vector<ITiXMLDoc*> m_aDocuments;
  std::atomic<bool> m_bShutDown{false};  // Uninit freed every document
  std::unordered_set<ITiXMLElement*> m_aFreeElements;

  friend class ITiXMLElement;
};

}  // namespace Corvane
