#pragma once

#include <memory>
#include <string>

// libxml2's own records, named here so that callers need not include it.
struct _xmlDoc;
struct _xmlNode;
struct _xmlNs;
struct _xmlXPathContext;
struct _xmlXPathObject;

// Helpers over libxml2 for the XML form of settings trees. Every function
// accepts a null document or element and then does nothing and returns its
// failure result.
namespace XmlUtils {

using _xmlDoc = ::_xmlDoc;
using _xmlNode = ::_xmlNode;
using _xmlNs = ::_xmlNs;
using _xmlXPathContext = ::_xmlXPathContext;
using _xmlXPathObject = ::_xmlXPathObject;

// Passed as a namespace prefix or as a child's content, stands for none.
inline constexpr char kNoneText[] = "\xFF\xFF";

// Checks the linked library against the oldest version we work with.
void Initialize();
// Releases the library's global parser state; call once at exit.
void Cleanup();

// A new empty document, version "1.0".
_xmlDoc* NewXmlDocument();
// Parses a file without network access and without expanding entities;
// the library prints nothing. Null when the file does not parse, which is
// said in one warning naming the file and the line.
_xmlDoc* LoadXmlDocument(const std::string& path);
// As LoadXmlDocument; errorText gets the parse's last error as
// "<message> at line: <n>", or "" when there was none.
_xmlDoc* LoadXmlDocumentWithWarningsOnErr(const std::string& path, std::string& errorText);
// Parses a document held in memory, without network access; a text that
// does not parse is said in one warning with its line.
_xmlDoc* LoadXmlDocumentFromMemory(const std::string& text);
// As LoadXmlDocumentFromMemory, printing nothing; on failure errorText gets
// the parser's message and errorLine its line (0 when unknown).
_xmlDoc* LoadXmlDocumentFromMemoryWithErr(const std::string& text, std::string& errorText, long& errorLine);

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

// Readers of an element in place, giving what GetNodeValue and
// GetNodeAttribValue give on a deep copy of it (GetRootNode, CopyNode): such a
// copy belongs to no document, so neither attribute defaults nor entities
// that the document's DTD declares are looked up. Used to walk a parsed
// document without copying it.
std::string GetDetachedNodeValue(_xmlNode* element);
// Several attributes in one walk over the element's attributes: values[i]
// gets the value of names[i].
void GetDetachedAttribValues(_xmlNode* element, const char* const* names, std::string* values, size_t count);
// The document's root element, still owned by the document.
_xmlNode* GetRootElement(_xmlDoc* document);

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
// How deep elements may nest for the parser to read a document back: a
// writer refuses a deeper one.
int MaxElementDepth();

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

// --- Further document functions ---

// The line the node was read from; -1 when unknown.
long GetNodeLineNumber(_xmlNode* node);
// The node's text value as XPath sees it (all text inside an element).
std::string NodeToString(_xmlNode* node);
// Deep copy, owned by the caller (free with FreeNode). Null for a namespace
// declaration or a document, which FreeNode could not release.
_xmlNode* CopyNode(_xmlNode* node);
// The first child element with exactly that name.
_xmlNode* GetChildNode(_xmlNode* element, const std::string& name);

// A namespace declared on the element; prefix kNoneText declares the
// default namespace.
_xmlNs* CreateNamespace(_xmlNode* element, const std::string& href, const std::string& prefix);
// A new root element of the document holding content (entity references in
// it are read as such); replaces an existing root as SetRootNode does. Null
// when the name is no valid XML name.
_xmlNode* CreateRootNode(_xmlDoc* document, _xmlNs* ns, const std::string& name, const std::string& content);
// A new last child element of parent; content kNoneText gives none, escape
// stores the content literally. Null when the name is no valid XML name.
_xmlNode* CreateChildNode(_xmlNode* parent, _xmlNs* ns, const std::string& name, const std::string& content,
                          bool escape);
// A comment of the document, not attached anywhere (free with FreeNode until
// it is). Null for a text holding "--" or ending in "-", which no comment can.
_xmlNode* CreateRootComment(_xmlDoc* document, const std::string& text);
// A comment appended to the element; null for a text no comment can hold.
_xmlNode* CreateComment(_xmlNode* element, const std::string& text);
// False when the name is no valid XML name.
bool SetNodeName(_xmlNode* element, const std::string& name);
// False when the attribute is absent.
bool RemoveNodeAttrib(_xmlNode* element, const std::string& name);
// Appends the text literally to the element's content.
bool AddNodeContent(_xmlNode* element, const std::string& text);

// --- XPath ---
// Nodes taken from a result come back as deep copies owned by the caller.

_xmlXPathContext* GetContext(_xmlDoc* document);
// The result of the expression; null when it fails or is an empty node set.
// Free with FreeXPathObject.
_xmlXPathObject* GetXPathObject(_xmlXPathContext* context, const std::string& xpath);
// The same with a context made for this one evaluation.
_xmlXPathObject* GetXPathObject(_xmlDoc* document, const std::string& xpath);
void FreeXPathObject(_xmlXPathObject*& object);
void FreeXPathContext(_xmlXPathContext*& context);

struct XPathContextDeleter {
    void operator()(_xmlXPathContext* context) const { FreeXPathContext(context); }
};
struct XPathObjectDeleter {
    void operator()(_xmlXPathObject* object) const { FreeXPathObject(object); }
};
using XPathContextHolder = std::unique_ptr<_xmlXPathContext, XPathContextDeleter>;
using XPathObjectHolder = std::unique_ptr<_xmlXPathObject, XPathObjectDeleter>;

// Number of nodes in a node-set result.
size_t NodeCount(_xmlXPathObject* object);
// The first node that the expression selects from the element.
_xmlNode* GetNodeByXPath(_xmlNode* element, const std::string& xpath);
// The n-th node of the result, from 0.
_xmlNode* GetNodeByIndex(_xmlXPathObject* object, size_t n);
// The first node of the result whose attribute equals value.
_xmlNode* GetNodeByAttrib(_xmlXPathObject* object, const std::string& name, const std::string& value);
// The result's XPath boolean value: a non-empty node set, a true boolean, a
// non-zero number or a non-empty string.
bool XPathExists(_xmlXPathContext* context, const std::string& xpath);
// 0 when nothing is selected; NaN for text that is no number.
double GetXPathAsNumber(_xmlXPathContext* context, const std::string& xpath);
// "" when nothing is selected.
std::string GetXPathAsString(_xmlXPathContext* context, const std::string& xpath);
// The first node selected.
_xmlNode* GetXPathAsNode(_xmlXPathContext* context, const std::string& xpath);

// --- Merging ---
// A source element merges into a target element of the same name (letter
// case aside): its non-empty attributes are copied over, each child element
// merges into the first target child that matches it or is appended as a
// copy, and its text replaces the target's own text. Target and source must
// be separate trees.

// Merges the source's root into the target's root.
bool MergeDocuments(_xmlDoc* target, _xmlDoc* source);
bool MergeNodes(_xmlNode* target, _xmlNode* source);
// The first child element of parent that matches node.
_xmlNode* ChildMatchingNode(_xmlNode* parent, _xmlNode* node);
// True when the target element has the source element's name (letter case
// aside) and, unless the source's "matchUsingAttributes" is "0" or it is
// named "text", carries every attribute of the source with the same value
// (letter case aside); "matchUsingAttributes" itself need only be present.
bool NodesMatch(_xmlNode* target, _xmlNode* source);

} // namespace XmlUtils
