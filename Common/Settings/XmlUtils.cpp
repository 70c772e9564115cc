/*
 * Wraps libxml2 for settings documents: it parses them from a file or from memory, serialises
 * them, walks and builds trees, runs XPath queries and merges one tree into another. Each loader
 * skips the system catalog and silences the library's error handlers with a scoped QuietLibrary.
 * It clears the library's last error before and after the parse, so a report describes only that
 * parse. Getters such as GetRootNode, GetNodeByXPath and GetNodeByIndex return detached deep
 * copies that the caller frees, while GetRootElement and the GetChildNode overloads return
 * pointers into the live tree. MergeNodes first refuses overlapping trees, then MergeInto walks
 * the source recursively and pairs children through NodesMatch.
 */
#include "Common/Settings/XmlUtils.h"

#include "Common/Foundation/OrvAssert.h"
#include "Common/Settings/SettingsFileWriter.h"
#include "Platform/Diagnostics.h"

#include <libxml/catalog.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <libxml/xmlversion.h>
#include <libxml/xpath.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <stdexcept>

namespace XmlUtils {

namespace {

// No network, pedantic; entities stay unexpanded (no XML_PARSE_NOENT) and no
// external DTD is loaded. The library prints nothing itself (it would print
// each error with the input bytes around it): a text that does not parse is
// said in one line of our own.
constexpr int kFileParseOptions = XML_PARSE_NONET | XML_PARSE_PEDANTIC | XML_PARSE_NOWARNING | XML_PARSE_NOERROR;
// Memory parsing uses exactly the file options, so both paths accept and refuse the same texts.
constexpr int kMemoryParseOptions = kFileParseOptions;

// Nothing here resolves an external identifier (no DTD is loaded, no
// network is used): the system's XML catalog need not be read at the first
// parse, which costs a start-up file read and its parse.
void SkipSystemCatalog()
{
#ifdef LIBXML_CATALOG_ENABLED
    // The function-local static runs its initialiser once per process, and C++ makes that
    // thread-safe, so the catalog defaults are set before the first parse and never again.
    static const bool skipped = [] {
        xmlCatalogSetDefaults(XML_CATA_ALLOW_NONE);
        return true;
    }();
    (void)skipped;
#endif
}

// Some of the library's errors bypass the parser's NOERROR option (an input
// whose declared encoding does not convert, an encoder that fails while a
// text is written) and go to its generic or structured handler, which print
// on standard error. Both handlers are the calling thread's own: while this
// is alive, the thread's say nothing; the last error is still kept, for the
// one line of ours a caller writes.
class QuietLibrary {
public:
    // The current handlers and their contexts are saved before they are replaced, so the
    // destructor can put back exactly what it found. Nested instances therefore restore correctly
    // as long as they are destroyed in reverse order, which scoped const locals guarantee.
    QuietLibrary()
        : mGeneric(xmlGenericError), mGenericContext(xmlGenericErrorContext), mStructured(xmlStructuredError),
          mStructuredContext(xmlStructuredErrorContext)
    {
        // Both handlers get a null context and functions that do nothing, so reports are dropped
        // but the library still records the last error.
        xmlSetGenericErrorFunc(nullptr, &IgnoreText);
        xmlSetStructuredErrorFunc(nullptr, &IgnoreError);
    }
    ~QuietLibrary()
    {
        xmlSetGenericErrorFunc(mGenericContext, mGeneric);
        xmlSetStructuredErrorFunc(mStructuredContext, mStructured);
    }
    // A copy would restore the same saved handlers a second time, possibly after an inner instance
    // had already restored others.
    QuietLibrary(const QuietLibrary&) = delete;
    QuietLibrary& operator=(const QuietLibrary&) = delete;

private:
    static void IgnoreText(void*, const char*, ...) {}
#if LIBXML_VERSION >= 21200
    static void IgnoreError(void*, const xmlError*) {}
#else
    static void IgnoreError(void*, xmlErrorPtr) {}
#endif

    xmlGenericErrorFunc mGeneric;
    void* mGenericContext;
    xmlStructuredErrorFunc mStructured;
    void* mStructuredContext;
};

// The pointer is valid only while text lives unchanged. When text is a temporary, such as
// Chars(EncodeSpecialChars(text)), it lasts to the end of the full statement, which covers the
// library call.
const xmlChar* Chars(const std::string& text)
{
    return reinterpret_cast<const xmlChar*>(text.c_str());
}

// Takes over a string the library allocated.
std::string TakeString(xmlChar* text)
{
    // A null from the library, such as an absent attribute, becomes an empty string, so callers of
    // TakeString cannot tell absent from empty; Attribute() below keeps that difference.
    if (text == nullptr) {
        return std::string();
    }
    std::string result(reinterpret_cast<const char*>(text));
    xmlFree(text);
    return result;
}

// Returns an empty string when there is no recorded error. Otherwise it strips one trailing
// newline and appends the line, for example "Start tag expected at line: 1".
std::string LastErrorText()
{
    const xmlError* error = xmlGetLastError();
    if (error == nullptr || error->code == XML_ERR_OK) {
        return std::string();
    }
    std::string message = error->message != nullptr ? error->message : "";
    if (!message.empty() && message.back() == '\n') {
        message.pop_back();
    }
    return message + " at line: " + std::to_string(error->line);
}

// One line for a document that did not parse: where, and the first thing
// wrong. A file that cannot be read is its reader's to report.
void ReportParseFailure(const char* where)
{
    const xmlError* error = xmlGetLastError();
    // Errors from the I/O domain (file missing or unreadable) are left to the reader, as the
    // comment above says, so they produce no log line here.
    if (error == nullptr || error->code == XML_ERR_OK || error->domain == XML_FROM_IO) {
        return;
    }
    std::string message = error->message != nullptr ? error->message : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
        message.pop_back();
    }
    plat::Syslog(plat::LogLevel::Warning, std::string(where) + " is not well-formed XML at line " +
                                              std::to_string(error->line) + ": " + message);
}

} // namespace

void Initialize()
{
    // The required version is written as major*10000 + minor*100 + micro, so 20901 means 2.9.1;
    // the library compares it with the version it was built as.
    xmlCheckVersion(20901);
}

void Cleanup()
{
    // Frees the library's global parser state; only call this once all XML use has finished.
    xmlCleanupParser();
}

_xmlDoc* NewXmlDocument()
{
    // The new document has no root; the caller owns it and frees it with FreeDoc or a DocHolder.
    return xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
}

_xmlDoc* LoadXmlDocument(const std::string& path)
{
    SkipSystemCatalog();
    const QuietLibrary quiet;
    // Clearing before the parse ensures that ReportParseFailure sees this parse's error and not a
    // stale one.
    xmlResetLastError();
    xmlDoc* document = xmlReadFile(path.c_str(), nullptr, kFileParseOptions);
    if (document == nullptr) {
        ReportParseFailure(path.c_str());
    }
    // Clearing again afterwards keeps this parse's error from being read by a later, unrelated
    // error check on this thread.
    xmlResetLastError();
    return document;
}

// Unlike LoadXmlDocument nothing is logged, and errorText is filled from the last error whether or
// not the parse succeeded. A returned document can therefore come with non-empty text, and an I/O
// failure also gets a message.
_xmlDoc* LoadXmlDocumentWithWarningsOnErr(const std::string& path, std::string& errorText)
{
    SkipSystemCatalog();
    const QuietLibrary quiet;
    xmlResetLastError();
    xmlDoc* document = xmlReadFile(path.c_str(), nullptr, kFileParseOptions);
    errorText = LastErrorText();
    xmlResetLastError();
    return document;
}

_xmlDoc* LoadXmlDocumentFromMemory(const std::string& text)
{
    // xmlReadMemory takes an int length, so a longer text is refused before the cast could wrap to
    // a negative or short size.
    if (text.size() > static_cast<size_t>(INT_MAX)) {
        return nullptr;
    }
    SkipSystemCatalog();
    const QuietLibrary quiet;
    xmlResetLastError();
    xmlDoc* document =
        xmlReadMemory(text.data(), static_cast<int>(text.size()), "untitled.xml", nullptr, kMemoryParseOptions);
    if (document == nullptr) {
        ReportParseFailure("A settings text");
    }
    xmlResetLastError();
    return document;
}

// On success both outputs stay cleared. On failure errorText is never empty ("not a document" is
// the fallback), and errorLine stays 0 when the library recorded no error.
_xmlDoc* LoadXmlDocumentFromMemoryWithErr(const std::string& text, std::string& errorText, long& errorLine)
{
    errorText.clear();
    errorLine = 0;
    if (text.size() > static_cast<size_t>(INT_MAX)) {
        errorText = "document too large";
        return nullptr;
    }
    SkipSystemCatalog();
    const QuietLibrary quiet;
    xmlResetLastError();
    xmlDoc* document = xmlReadMemory(text.data(), static_cast<int>(text.size()), "untitled.xml", nullptr,
                                     kFileParseOptions);
    if (document == nullptr) {
        const xmlError* error = xmlGetLastError();
        if (error != nullptr && error->code != XML_ERR_OK) {
            errorText = error->message != nullptr ? error->message : "";
            while (!errorText.empty() && (errorText.back() == '\n' || errorText.back() == ' ')) {
                errorText.pop_back();
            }
            errorLine = error->line;
        }
        if (errorText.empty()) {
            errorText = "not a document";
        }
    }
    xmlResetLastError();
    return document;
}

// Returns false for a null document, a serialisation that produced nothing, or a failed file
// replacement. The XML declaration is always written to files.
bool SaveXmlDocument(const std::string& path, _xmlDoc* document, bool format)
{
    if (document == nullptr) {
        return false;
    }
    // Serialised in memory first, so that the old file is replaced only by a
    // complete text.
    const std::string text = GetDocumentStringAndFormat(document, format, true);
    // Even an empty document serialises to at least its declaration here, so an empty text means
    // the save failed and the file is left untouched.
    if (text.empty()) {
        return false;
    }
    return SettingsFileWriter::ReplaceFileContents(path, text);
}

// Writes through a save context into a memory buffer as UTF-8. xmlSaveClose flushes pending output
// into the buffer, so the buffer is read only after it returns. The text is kept only when both
// the write and the close report no error; otherwise the result is empty.
std::string GetDocumentStringAndFormat(_xmlDoc* document, bool format, bool declaration)
{
    if (document == nullptr) {
        return std::string();
    }
    xmlBuffer* buffer = xmlBufferCreate();
    if (buffer == nullptr) {
        return std::string();
    }
    int options = 0;
    if (format) {
        options |= XML_SAVE_FORMAT;
    }
    if (!declaration) {
        options |= XML_SAVE_NO_DECL;
    }
    std::string text;
    // Encoder failures would otherwise print on standard error; the last error is cleared after
    // saving for the same reason as in the loaders.
    const QuietLibrary quiet;
    xmlSaveCtxt* save = xmlSaveToBuffer(buffer, "UTF-8", options);
    if (save != nullptr) {
        const long written = xmlSaveDoc(save, document);
        if (xmlSaveClose(save) >= 0 && written >= 0) {
            text.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                        static_cast<size_t>(xmlBufferLength(buffer)));
        }
    }
    xmlBufferFree(buffer);
    xmlResetLastError();
    return text;
}

// Returns a recursive copy that is detached from the document: the caller must free it, and edits
// to it never reach the document. Use GetRootElement for the live root.
_xmlNode* GetRootNode(_xmlDoc* document)
{
    if (document == nullptr) {
        return nullptr;
    }
    xmlNode* root = xmlDocGetRootElement(document);
    return root != nullptr ? xmlCopyNode(root, 1) : nullptr;
}

// Counts only element children, skipping text and comments. For children text, <a>, comment, <b>,
// n=1 gives <b>. The result points into the tree and is not a copy.
_xmlNode* GetChildNode(_xmlNode* element, size_t n)
{
    if (element == nullptr) {
        return nullptr;
    }
    for (xmlNode* child = element->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) {
            continue;
        }
        if (n == 0) {
            return child;
        }
        --n;
    }
    return nullptr;
}

// Text and comment siblings between elements are skipped, so this pairs with GetChildNode(element,
// 0) to walk the child elements.
_xmlNode* GetNextNode(_xmlNode* element)
{
    if (element == nullptr) {
        return nullptr;
    }
    for (xmlNode* next = element->next; next != nullptr; next = next->next) {
        if (next->type == XML_ELEMENT_NODE) {
            return next;
        }
    }
    return nullptr;
}

size_t GetChildCount(_xmlNode* element)
{
    // xmlChildElementCount also counts only element children, so indices 0 to count-1 are exactly
    // the ones GetChildNode accepts.
    return element != nullptr ? static_cast<size_t>(xmlChildElementCount(element)) : 0;
}

std::string GetNodeName(_xmlNode* element)
{
    if (element == nullptr || element->name == nullptr) {
        return std::string();
    }
    return reinterpret_cast<const char*>(element->name);
}

std::string GetNodeValue(_xmlNode* element)
{
    // For an element, xmlNodeGetContent concatenates the text of all its descendants, so
    // <a>x<b>y</b></a> reads "xy".
    return element != nullptr ? TakeString(xmlNodeGetContent(element)) : std::string();
}

std::string GetNodeAttribValue(_xmlNode* element, const std::string& name)
{
    // A missing attribute and an empty value both read as "".
    return element != nullptr ? TakeString(xmlGetProp(element, Chars(name))) : std::string();
}

// This reads the same value as GetNodeValue, but it avoids copying the subtree in the common leaf
// cases.
std::string GetDetachedNodeValue(_xmlNode* element)
{
    if (element == nullptr) {
        return std::string();
    }
    // The usual leaf: no content, or one text. Everything else is read from
    // a copy, which resolves entity references the way a copy does.
    const xmlNode* child = element->children;
    if (element->type == XML_ELEMENT_NODE) {
        if (child == nullptr) {
            return std::string();
        }
        // For example, <v>42</v> has a single text child and returns "42" straight from the tree.
        if (child->next == nullptr && (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE)) {
            return child->content != nullptr ? std::string(reinterpret_cast<const char*>(child->content))
                                             : std::string();
        }
    }
    // The NodeHolder frees the copy when the function returns. CopyNode gives null for document
    // and namespace nodes, and GetNodeValue turns that null into "".
    NodeHolder copy(CopyNode(element));
    return GetNodeValue(copy.get());
}

// names and values must both hold count entries. Every value is cleared first, so absent
// attributes read empty. The found bitmask has 32 bits, so names past index 31 are never looked up
// and stay empty.
void GetDetachedAttribValues(_xmlNode* element, const char* const* names, std::string* values, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        values[i].clear();
    }
    if (element == nullptr || element->type != XML_ELEMENT_NODE) {
        return;
    }
    // Of several attributes of one name (in different namespaces), the
    // first counts, as with xmlGetProp.
    uint32_t found = 0;
    for (const xmlAttr* attribute = element->properties; attribute != nullptr; attribute = attribute->next) {
        for (size_t i = 0; i < count && i < 32; ++i) {
            // A name that has already been found is skipped, so a later attribute with the same
            // local name cannot overwrite the first value.
            if ((found & (1u << i)) != 0 || !xmlStrEqual(attribute->name, reinterpret_cast<const xmlChar*>(names[i]))) {
                continue;
            }
            found |= 1u << i;
            const xmlNode* text = attribute->children;
            if (text == nullptr) {
                // An attribute with no children leaves the value empty but still marks the name as
                // found.
                break;
            }
            if (text->next == nullptr && text->type == XML_TEXT_NODE) {
                if (text->content != nullptr) {
                    values[i] = reinterpret_cast<const char*>(text->content);
                }
            } else {
                // Entity references inside the value: read from a copy.
                NodeHolder copy(CopyNode(element));
                values[i] = GetNodeAttribValue(copy.get(), names[i]);
            }
            // One attribute fills at most one index, so if names lists a name twice, an attribute
            // fills only its first unfilled index.
            break;
        }
    }
}

_xmlNode* GetRootElement(_xmlDoc* document)
{
    return document != nullptr ? xmlDocGetRootElement(document) : nullptr;
}

// An invalid name makes this throw std::invalid_argument, while CreateRootNode and CreateChildNode
// return null instead. The new node is detached, and the caller owns it until it is added to a
// tree.
_xmlNode* CreateNode(_xmlNs* ns, const std::string& name)
{
    if (!ValidateNodeName(name)) {
        throw std::invalid_argument("XmlUtils::CreateNode passed invalid node name: \"" + name + "\"");
    }
    return xmlNewNode(ns, Chars(name));
}

bool ValidateNodeName(const std::string& name)
{
    // libxml2 reads a C string: a zero byte inside would hide the rest.
    if (name.empty() || name.find('\0') != std::string::npos) {
        return false;
    }
    // With space set to 0, leading or trailing spaces are refused; for example, "1abc" fails
    // because a name cannot start with a digit. xmlValidateName returns 0 for a valid name.
    return xmlValidateName(Chars(name), 0) == 0;
}

int MaxElementDepth()
{
    // The parser refuses an element with more open ancestors than its
    // limit (without the "huge" option, which the readers never give).
    return static_cast<int>(std::min<unsigned>(xmlParserMaxDepth, INT_MAX - 1)) + 1;
}

// Accepts only UTF-8 that decodes to characters allowed in XML 1.0 text. For example, C3 A9 gives
// c = (0x03 << 6) | 0x29 = 0xE9 ≥ 0x80, which is accepted; C0 AF decodes to 0x2F < 0x80 and is
// refused as overlong.
bool IsValidXmlText(const std::string& text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
        uint32_t c = *p++;
        int more = 0;
        uint32_t lowest = 0;
        if (c < 0x80) {
            // Control characters other than tab, LF and CR are refused, and that includes a zero
            // byte.
            if (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) {
                return false;
            }
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            c &= 0x1F, more = 1, lowest = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            c &= 0x0F, more = 2, lowest = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            c &= 0x07, more = 3, lowest = 0x10000;
        } else {
            // A stray continuation byte (80–BF) or a lead byte of F8 or above cannot start a
            // character.
            return false;
        }
        // A sequence cut off by the end of the text is refused before any byte past the end is
        // read.
        if (end - p < more) {
            return false;
        }
        for (int i = 0; i < more; ++i, ++p) {
            if ((*p & 0xC0) != 0x80) {
                return false;
            }
            c = (c << 6) | (*p & 0x3F);
        }
        // Overlong forms, surrogates, the two non-characters and values
        // past U+10FFFF are all refused by the parser.
        if (c < lowest || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF || c > 0x10FFFF) {
            return false;
        }
    }
    return true;
}

bool SetRootNode(_xmlDoc* xmlDoc_I, _xmlNode* element)
{
    if (xmlDoc_I == nullptr || element == nullptr) {
        return false;
    }
    ORV_ASSERT(!xmlDocGetRootElement(xmlDoc_I));
    // The old root, if any, is handed back by the library; it stays ours.
    xmlNode* old = xmlDocSetRootElement(xmlDoc_I, element);
    if (old != nullptr) {
        xmlFreeNode(old);
    }
    return true;
}

bool AddNodeData(_xmlNode* parent, _xmlNode* child)
{
    if (parent == nullptr || child == nullptr) {
        return false;
    }
    // false means the library refused the node, which then stays the caller's to free.
    return xmlAddChild(parent, child) != nullptr;
}

bool SetNodeAttribValue(_xmlNode* element, const std::string& name, const std::string& value)
{
    if (element == nullptr) {
        return false;
    }
    // xmlSetProp replaces an existing value of that name or adds a new attribute.
    return xmlSetProp(element, Chars(name), Chars(value)) != nullptr;
}

bool SetNodeContent(_xmlNode* element, const std::string& text, bool escape)
{
    if (element == nullptr) {
        return false;
    }
    if (escape) {
        // The library reads entity references in the content it is given.
        xmlNodeSetContent(element, Chars(EncodeSpecialChars(text)));
    } else {
        // Here the text is taken as markup-level content, so "&lt;" is stored as "<".
        xmlNodeSetContent(element, Chars(text));
    }
    return true;
}

// The CDATA block is appended after any existing content rather than replacing it; on failure the
// block is freed and nothing changes.
bool SetNodeContentCDATA(_xmlNode* element, const std::string& text)
{
    if (element == nullptr || text.size() > static_cast<size_t>(INT_MAX)) {
        return false;
    }
    xmlNode* cdata = xmlNewCDataBlock(element->doc, Chars(text), static_cast<int>(text.size()));
    if (cdata == nullptr) {
        return false;
    }
    if (xmlAddChild(element, cdata) == nullptr) {
        xmlFreeNode(cdata);
        return false;
    }
    return true;
}

std::string EncodeSpecialChars(const std::string& text)
{
    // With no document given, the library escapes markup characters; for example "a<b" becomes
    // "a&lt;b".
    return TakeString(xmlEncodeSpecialChars(nullptr, Chars(text)));
}

// The caller's pointer is set to null, so a repeated FreeNode on it is harmless.
void FreeNode(_xmlNode*& element)
{
    if (element != nullptr) {
        xmlFreeNode(element);
        element = nullptr;
    }
}

void FreeDoc(_xmlDoc*& document)
{
    if (document != nullptr) {
        xmlFreeDoc(document);
        document = nullptr;
    }
}

// Takes ownership of root even on failure: the NodeHolder frees it if the document cannot be
// created or the root cannot be set.
DocHolder NewXmlDocumentWithRoot(_xmlNode* root)
{
    NodeHolder held(root);
    DocHolder document(NewXmlDocument());
    if (!held || !document || !SetRootNode(document.get(), held.get())) {
        return DocHolder();
    }
    // Released only after SetRootNode succeeds, because from then on the document frees the root.
    held.release();
    return document;
}

namespace {

// Unlike IsElement, this expects a non-null node.
bool IsText(const xmlNode* node)
{
    return node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE;
}

bool IsElement(const xmlNode* node)
{
    return node != nullptr && node->type == XML_ELEMENT_NODE;
}

// The library stops a comment at the first "--", so a text holding one
// (or ending in "-") would let the rest of it be read as markup.
bool IsCommentText(const std::string& text)
{
    // "a--b" is refused. "ab-" is refused because the closing "-->" would make it "ab--->". Zero
    // bytes are refused because the library reads a C string.
    return text.find("--") == std::string::npos && (text.empty() || text.back() != '-') &&
           text.find('\0') == std::string::npos;
}

const xmlChar* ContentOrNone(const std::string& content)
{
    // Content equal to kNoneText means no content at all (null); any other string, even an empty
    // one, becomes content.
    return content == kNoneText ? nullptr : Chars(content);
}

// An attribute's value; nothing when the element does not carry it.
std::optional<std::string> Attribute(xmlNode* element, const xmlChar* name)
{
    // Keeps absent (nullopt) apart from empty. Comparing the result with a string is false for
    // nullopt, so an element without the attribute never matches even an empty wanted value.
    xmlChar* value = xmlGetProp(element, name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return TakeString(value);
}

// The index-th node of a node-set result, still inside its document.
xmlNode* NodeAt(xmlXPathObject* object, size_t index)
{
    // NodeCount is 0 for a null or non-node-set object, so an out-of-range index gives null. The
    // node pointer lives only as long as the object's document.
    return index < NodeCount(object) ? object->nodesetval->nodeTab[index] : nullptr;
}

// True when one of the two nodes lies inside the other (or they are one).
bool Overlap(const xmlNode* a, const xmlNode* b)
{
    // Each side climbs its own ancestors, so the check holds whichever node is the outer one; for
    // example, it is true when b is a's grandparent.
    for (const xmlNode* n = a; n != nullptr; n = n->parent) {
        if (n == b) {
            return true;
        }
    }
    for (const xmlNode* n = b; n != nullptr; n = n->parent) {
        if (n == a) {
            return true;
        }
    }
    return false;
}

// The source text replaces the target's first text child, or is appended
// when the target has none. Its elements stay as they are.
void ReplaceText(xmlNode* target, xmlNode* source)
{
    // Only the first text or CDATA child is overwritten; any later text children are left as they
    // are.
    for (xmlNode* child = target->children; child != nullptr; child = child->next) {
        if (IsText(child)) {
            const std::string text = TakeString(xmlNodeGetContent(source));
            xmlNodeSetContent(child, Chars(text));
            return;
        }
    }
    // With no text child, a deep copy of the source text node is made for the target's document
    // and appended.
    xmlNode* copy = xmlDocCopyNode(source, target->doc, 1);
    if (copy != nullptr && xmlAddChild(target, copy) == nullptr) {
        xmlFreeNode(copy);
    }
}

// Names are compared without regard to case. Source attributes with non-empty values overwrite or
// add, so an empty source attribute never clears the target's value. Text children replace the
// target's text. Element children merge into the first matching target child or are appended as
// copies. Comments and other node kinds in the source are ignored.
bool MergeInto(xmlNode* target, xmlNode* source)
{
    if (xmlStrcasecmp(target->name, source->name) != 0) {
        return false;
    }
    for (xmlAttr* attribute = source->properties; attribute != nullptr; attribute = attribute->next) {
        const std::string value = TakeString(xmlNodeGetContent(reinterpret_cast<xmlNode*>(attribute)));
        if (!value.empty()) {
            xmlSetProp(target, attribute->name, Chars(value));
        }
    }
    for (xmlNode* child = source->children; child != nullptr; child = child->next) {
        if (IsText(child)) {
            ReplaceText(target, child);
        } else if (IsElement(child)) {
            // The match may be a copy appended earlier in this same loop. With two attribute-less
            // source <item/> elements, the first is copied, and the second matches that copy and
            // merges into it.
            if (xmlNode* match = ChildMatchingNode(target, child)) {
                MergeInto(match, child);
            } else {
                xmlNode* copy = xmlDocCopyNode(child, target->doc, 1);
                if (copy != nullptr && xmlAddChild(target, copy) == nullptr) {
                    xmlFreeNode(copy);
                }
            }
        }
    }
    return true;
}

} // namespace

long GetNodeLineNumber(_xmlNode* node)
{
    // -1 marks a null node.
    return node != nullptr ? xmlGetLineNo(node) : -1;
}

std::string NodeToString(_xmlNode* node)
{
    // This is the XPath string value, which for an element is the concatenated text of its
    // descendants.
    return node != nullptr ? TakeString(xmlXPathCastNodeToString(node)) : std::string();
}

_xmlNode* CopyNode(_xmlNode* node)
{
    // Namespace declarations and document nodes are refused; every other node is deep-copied
    // detached, and the caller frees the copy.
    if (node == nullptr || node->type == XML_NAMESPACE_DECL || node->type == XML_DOCUMENT_NODE ||
        node->type == XML_HTML_DOCUMENT_NODE) {
        return nullptr;
    }
    return xmlCopyNode(node, 1);
}

// The name must match exactly and is case-sensitive, unlike merge matching. The result points into
// the tree.
_xmlNode* GetChildNode(_xmlNode* element, const std::string& name)
{
    if (element == nullptr) {
        return nullptr;
    }
    for (xmlNode* child = element->children; child != nullptr; child = child->next) {
        if (IsElement(child) && xmlStrEqual(child->name, Chars(name))) {
            return child;
        }
    }
    return nullptr;
}

_xmlNs* CreateNamespace(_xmlNode* element, const std::string& href, const std::string& prefix)
{
    if (element == nullptr) {
        return nullptr;
    }
    // kNoneText asks for a default namespace, declared without a prefix.
    if (prefix == kNoneText) {
        return xmlNewNs(element, Chars(href), nullptr);
    }
    // A prefix is written unquoted: anything but a plain name would break
    // the element's tag.
    if (prefix.find('\0') != std::string::npos || xmlValidateNCName(Chars(prefix), 0) != 0) {
        return nullptr;
    }
    return xmlNewNs(element, Chars(href), Chars(prefix));
}

_xmlNode* CreateRootNode(_xmlDoc* document, _xmlNs* ns, const std::string& name, const std::string& content)
{
    if (document == nullptr || !ValidateNodeName(name)) {
        return nullptr;
    }
    // Empty content creates the element without a text child.
    xmlNode* element = xmlNewDocNode(document, ns, Chars(name), content.empty() ? nullptr : Chars(content));
    if (element == nullptr || !SetRootNode(document, element)) {
        // FreeNode accepts null, so this one path covers both a failed create and a failed set.
        FreeNode(element);
        return nullptr;
    }
    return element;
}

_xmlNode* CreateChildNode(_xmlNode* parent, _xmlNs* ns, const std::string& name, const std::string& content,
                          bool escape)
{
    if (parent == nullptr || !ValidateNodeName(name)) {
        return nullptr;
    }
    // xmlNewTextChild escapes the content, while xmlNewChild reads entity references in it. Both
    // append under parent and return a pointer into the tree.
    return escape ? xmlNewTextChild(parent, ns, Chars(name), ContentOrNone(content))
                  : xmlNewChild(parent, ns, Chars(name), ContentOrNone(content));
}

_xmlNode* CreateRootComment(_xmlDoc* document, const std::string& text)
{
    if (document == nullptr || !IsCommentText(text)) {
        return nullptr;
    }
    // The comment belongs to the document but is not linked into it here; the caller must place or
    // free it.
    return xmlNewDocComment(document, Chars(text));
}

_xmlNode* CreateComment(_xmlNode* element, const std::string& text)
{
    if (element == nullptr || !IsCommentText(text)) {
        return nullptr;
    }
    xmlNode* comment = xmlNewDocComment(element->doc, Chars(text));
    if (comment != nullptr && xmlAddChild(element, comment) == nullptr) {
        // FreeNode also sets comment to null, so a failed add returns null rather than a freed
        // pointer.
        FreeNode(comment);
    }
    return comment;
}

bool SetNodeName(_xmlNode* element, const std::string& name)
{
    if (!IsElement(element) || !ValidateNodeName(name)) {
        return false;
    }
    // Only the local name changes; the element's namespace stays.
    xmlNodeSetName(element, Chars(name));
    return true;
}

bool RemoveNodeAttrib(_xmlNode* element, const std::string& name)
{
    // xmlUnsetProp returns 0 only when it removed the attribute, so an absent attribute also gives
    // false.
    return element != nullptr && xmlUnsetProp(element, Chars(name)) == 0;
}

bool AddNodeContent(_xmlNode* element, const std::string& text)
{
    if (element == nullptr || text.size() > static_cast<size_t>(INT_MAX)) {
        return false;
    }
    // Appends to the element's existing content instead of replacing it.
    xmlNodeAddContentLen(element, Chars(text), static_cast<int>(text.size()));
    return true;
}

_xmlXPathContext* GetContext(_xmlDoc* document)
{
    // The caller frees the context with FreeXPathContext or an XPathContextHolder, and must do so
    // before freeing the document it refers to.
    return document != nullptr ? xmlXPathNewContext(document) : nullptr;
}

// Returns null for a null context, an embedded zero byte, an expression that does not evaluate, or
// an empty node-set. Number, string and boolean results are returned even when they are 0, empty
// or false. The caller owns the object.
_xmlXPathObject* GetXPathObject(_xmlXPathContext* context, const std::string& xpath)
{
    // The library reads a C string: a zero byte would cut the expression.
    if (context == nullptr || xpath.find('\0') != std::string::npos) {
        return nullptr;
    }
    xmlXPathObject* object = nullptr;
    {
        const QuietLibrary quiet;   // an expression that does not parse is no object
        object = xmlXPathEvalExpression(Chars(xpath), context);
    }
    xmlResetLastError();
    // Mapping an empty node-set to null lets callers test a single condition for "no match".
    if (object != nullptr && object->type == XPATH_NODESET && xmlXPathNodeSetIsEmpty(object->nodesetval)) {
        xmlXPathFreeObject(object);
        return nullptr;
    }
    return object;
}

_xmlXPathObject* GetXPathObject(_xmlDoc* document, const std::string& xpath)
{
    // The temporary context is freed on return; the object it produced still refers to the
    // document's nodes and must not outlive the document.
    XPathContextHolder context(GetContext(document));
    return GetXPathObject(context.get(), xpath);
}

void FreeXPathObject(_xmlXPathObject*& object)
{
    if (object != nullptr) {
        xmlXPathFreeObject(object);
        object = nullptr;
    }
}

void FreeXPathContext(_xmlXPathContext*& context)
{
    if (context != nullptr) {
        xmlXPathFreeContext(context);
        context = nullptr;
    }
}

size_t NodeCount(_xmlXPathObject* object)
{
    if (object == nullptr || object->type != XPATH_NODESET || object->nodesetval == nullptr) {
        return 0;
    }
    // A negative node count is clamped to 0.
    return static_cast<size_t>(std::max(object->nodesetval->nodeNr, 0));
}

_xmlNode* GetNodeByXPath(_xmlNode* element, const std::string& xpath)
{
    if (element == nullptr) {
        return nullptr;
    }
    XPathContextHolder context(xmlXPathNewContext(element->doc));
    if (!context) {
        return nullptr;
    }
    // Setting the context node makes relative paths start at element, so "item" finds element's
    // own <item> children. The first match is returned as a copy.
    context->node = element;
    XPathObjectHolder object(GetXPathObject(context.get(), xpath));
    return CopyNode(NodeAt(object.get(), 0));
}

_xmlNode* GetNodeByIndex(_xmlXPathObject* object, size_t n)
{
    return CopyNode(NodeAt(object, n));
}

// Returns a copy of the first element, in node-set order, whose attribute exactly equals value
// (case-sensitive).
_xmlNode* GetNodeByAttrib(_xmlXPathObject* object, const std::string& name, const std::string& value)
{
    for (size_t i = 0; i < NodeCount(object); ++i) {
        xmlNode* node = NodeAt(object, i);
        if (IsElement(node) && Attribute(node, Chars(name)) == value) {
            return CopyNode(node);
        }
    }
    return nullptr;
}

bool XPathExists(_xmlXPathContext* context, const std::string& xpath)
{
    XPathObjectHolder object(GetXPathObject(context, xpath));
    // A path with no match already yields null and so gives false; other results follow XPath
    // boolean rules, so a number 0 is false.
    return object && xmlXPathCastToBoolean(object.get()) != 0;
}

double GetXPathAsNumber(_xmlXPathContext* context, const std::string& xpath)
{
    XPathObjectHolder object(GetXPathObject(context, xpath));
    // A failed query gives 0.0, which cannot be told apart from a real 0. A non-numeric string
    // result casts to NaN.
    return object ? xmlXPathCastToNumber(object.get()) : 0.0;
}

std::string GetXPathAsString(_xmlXPathContext* context, const std::string& xpath)
{
    XPathObjectHolder object(GetXPathObject(context, xpath));
    return object ? TakeString(xmlXPathCastToString(object.get())) : std::string();
}

_xmlNode* GetXPathAsNode(_xmlXPathContext* context, const std::string& xpath)
{
    XPathObjectHolder object(GetXPathObject(context, xpath));
    return CopyNode(NodeAt(object.get(), 0));
}

bool MergeDocuments(_xmlDoc* target, _xmlDoc* source)
{
    if (target == nullptr || source == nullptr) {
        return false;
    }
    // A document without a root element makes MergeNodes refuse, so the result is false.
    return MergeNodes(xmlDocGetRootElement(target), xmlDocGetRootElement(source));
}

bool MergeNodes(_xmlNode* target, _xmlNode* source)
{
    // Merging a tree into itself or into part of itself would walk what it
    // is still changing.
    if (!IsElement(target) || !IsElement(source) || Overlap(target, source)) {
        return false;
    }
    return MergeInto(target, source);
}

// Returns the first child, in document order, for which NodesMatch holds.
_xmlNode* ChildMatchingNode(_xmlNode* parent, _xmlNode* node)
{
    if (parent == nullptr || node == nullptr) {
        return nullptr;
    }
    for (xmlNode* child = parent->children; child != nullptr; child = child->next) {
        if (NodesMatch(child, node)) {
            return child;
        }
    }
    return nullptr;
}

bool NodesMatch(_xmlNode* target, _xmlNode* source)
{
    if (!IsElement(target) || !IsElement(source) || xmlStrcasecmp(target->name, source->name) != 0) {
        return false;
    }
    static const xmlChar* const kMatchUsingAttributes = reinterpret_cast<const xmlChar*>("matchUsingAttributes");
    // Elements named "text", and sources with matchUsingAttributes="0", match on their name alone.
    if (xmlStrEqual(source->name, reinterpret_cast<const xmlChar*>("text")) ||
        Attribute(source, kMatchUsingAttributes) == "0") {
        return true;
    }
    // Every source attribute must be present on the target with a value equal except for case;
    // extra target attributes are ignored. matchUsingAttributes must be present on both elements,
    // but its value is not compared. For example, <key id="A"/> matches <Key id="a" x="1"/>.
    for (xmlAttr* attribute = source->properties; attribute != nullptr; attribute = attribute->next) {
        const std::optional<std::string> present = Attribute(target, attribute->name);
        if (!present) {
            return false;
        }
        if (xmlStrEqual(attribute->name, kMatchUsingAttributes)) {
            continue;
        }
        const std::string wanted = TakeString(xmlNodeGetContent(reinterpret_cast<xmlNode*>(attribute)));
        if (xmlStrcasecmp(Chars(*present), Chars(wanted)) != 0) {
            return false;
        }
    }
    return true;
}

} // namespace XmlUtils
