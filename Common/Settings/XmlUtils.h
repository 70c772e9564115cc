#pragma once

#include <memory>
#include <string>

// libxml2's own records, named here so that callers need not include it.
struct _xmlDoc;
struct _xmlNode;
struct _xmlNs;

// Helpers over libxml2 for the XML form of settings trees. Every function
// accepts a null document or element and then does nothing and returns its
// failure result.
namespace XmlUtils {

using _xmlDoc = ::_xmlDoc;
using _xmlNode = ::_xmlNode;
using _xmlNs = ::_xmlNs;

// Checks the linked library against the oldest version we work with.
void Initialize();
// Releases the library's global parser state; call once at exit.
void Cleanup();

// A new empty document, version "1.0".
_xmlDoc* NewXmlDocument();
// Parses a file without network access and without expanding entities;
// warnings are not printed. Null when the file does not parse.
_xmlDoc* LoadXmlDocument(const std::string& path);
// As LoadXmlDocument; errorText gets the parse's last error as
// "<message> at line: <n>", or "" when there was none.
_xmlDoc* LoadXmlDocumentWithWarningsOnErr(const std::string& path, std::string& errorText);
// Parses a document held in memory, without network access.
_xmlDoc* LoadXmlDocumentFromMemory(const std::string& text);

// Writes the document in UTF-8 with its declaration. The file is replaced
// only once the whole text is written: a failed save leaves the old file as
// it was and returns false.
bool SaveXmlDocument(const std::string& path, _xmlDoc* document, bool format);
// The document's text in UTF-8; "" on failure.
std::string GetDocumentStringAndFormat(_xmlDoc* document, bool format, bool declaration);

// Deep copy of the root element, owned by the caller (free with FreeNode).
_xmlNode* GetRootNode(_xmlDoc* document);
// The n-th child element, counting elements only, from 0.
_xmlNode* GetChildNode(_xmlNode* element, size_t n);
// The next sibling that is an element.
_xmlNode* GetNextNode(_xmlNode* element);
size_t GetChildCount(_xmlNode* element);
std::string GetNodeName(_xmlNode* element);
// All text inside the element and its descendants.
std::string GetNodeValue(_xmlNode* element);
// "" when the attribute is absent.
std::string GetNodeAttribValue(_xmlNode* element, const std::string& name);

// A new element that belongs to no document yet. Throws
// std::invalid_argument when the name is no valid XML name.
_xmlNode* CreateNode(_xmlNs* ns, const std::string& name);

// True when the text is a valid XML element name by libxml2's rule, with no
// surrounding spaces; the empty text and text holding a zero byte are not.
bool ValidateNodeName(const std::string& name);
// True when the text is well-formed UTF-8 made only of characters an XML
// document can hold (no zero byte, no control character but TAB, line feed
// and carriage return, no surrogate or non-character U+FFFE/U+FFFF).
bool IsValidXmlText(const std::string& text);

// Makes the element the document's root; the document then owns it.
bool SetRootNode(_xmlDoc* xmlDoc_I, _xmlNode* element);
// Appends the child; the parent then owns it.
bool AddNodeData(_xmlNode* parent, _xmlNode* child);
bool SetNodeAttribValue(_xmlNode* element, const std::string& name, const std::string& value);
// Replaces the element's content; with escape the text is stored literally.
bool SetNodeContent(_xmlNode* element, const std::string& text, bool escape);
// Appends the text as one CDATA section.
bool SetNodeContentCDATA(_xmlNode* element, const std::string& text);
// The text with the XML special characters replaced by entities.
std::string EncodeSpecialChars(const std::string& text);

// Free, and clear the caller's pointer.
void FreeNode(_xmlNode*& element);
void FreeDoc(_xmlDoc*& document);

// Owners for a document, or for an element not yet attached anywhere.
struct NodeDeleter {
    void operator()(_xmlNode* element) const { FreeNode(element); }
};
struct DocDeleter {
    void operator()(_xmlDoc* document) const { FreeDoc(document); }
};
using NodeHolder = std::unique_ptr<_xmlNode, NodeDeleter>;
using DocHolder = std::unique_ptr<_xmlDoc, DocDeleter>;

// A new document owning root; empty (and root freed) when none could be made.
DocHolder NewXmlDocumentWithRoot(_xmlNode* root);

} // namespace XmlUtils
