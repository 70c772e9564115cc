#include "Common/Settings/XmlUtils.h"

#include "Common/Foundation/OrvAssert.h"
#include "Common/Settings/SettingsFileWriter.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <libxml/xmlversion.h>

#include <climits>
#include <cstdint>
#include <stdexcept>

namespace XmlUtils {

namespace {

// No network, pedantic; entities stay unexpanded (no XML_PARSE_NOENT) and no
// external DTD is loaded.
constexpr int kFileParseOptions = XML_PARSE_NONET | XML_PARSE_PEDANTIC | XML_PARSE_NOWARNING;
constexpr int kMemoryParseOptions = XML_PARSE_NONET | XML_PARSE_PEDANTIC;

const xmlChar* Chars(const std::string& text)
{
    return reinterpret_cast<const xmlChar*>(text.c_str());
}

// Takes over a string the library allocated.
std::string TakeString(xmlChar* text)
{
    if (text == nullptr) {
        return std::string();
    }
    std::string result(reinterpret_cast<const char*>(text));
    xmlFree(text);
    return result;
}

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

} // namespace

void Initialize()
{
    xmlCheckVersion(20901);
}

void Cleanup()
{
    xmlCleanupParser();
}

_xmlDoc* NewXmlDocument()
{
    return xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
}

_xmlDoc* LoadXmlDocument(const std::string& path)
{
    xmlDoc* document = xmlReadFile(path.c_str(), nullptr, kFileParseOptions);
    xmlResetLastError();
    return document;
}

_xmlDoc* LoadXmlDocumentWithWarningsOnErr(const std::string& path, std::string& errorText)
{
    xmlResetLastError();
    xmlDoc* document = xmlReadFile(path.c_str(), nullptr, kFileParseOptions);
    errorText = LastErrorText();
    xmlResetLastError();
    return document;
}

_xmlDoc* LoadXmlDocumentFromMemory(const std::string& text)
{
    if (text.size() > static_cast<size_t>(INT_MAX)) {
        return nullptr;
    }
    xmlDoc* document =
        xmlReadMemory(text.data(), static_cast<int>(text.size()), "untitled.xml", nullptr, kMemoryParseOptions);
    xmlResetLastError();
    return document;
}

bool SaveXmlDocument(const std::string& path, _xmlDoc* document, bool format)
{
    if (document == nullptr) {
        return false;
    }
    // Serialised in memory first, so that the old file is replaced only by a
    // complete text.
    const std::string text = GetDocumentStringAndFormat(document, format, true);
    if (text.empty()) {
        return false;
    }
    return SettingsFileWriter::ReplaceFileContents(path, text);
}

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

_xmlNode* GetRootNode(_xmlDoc* document)
{
    if (document == nullptr) {
        return nullptr;
    }
    xmlNode* root = xmlDocGetRootElement(document);
    return root != nullptr ? xmlCopyNode(root, 1) : nullptr;
}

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
    return element != nullptr ? TakeString(xmlNodeGetContent(element)) : std::string();
}

std::string GetNodeAttribValue(_xmlNode* element, const std::string& name)
{
    return element != nullptr ? TakeString(xmlGetProp(element, Chars(name))) : std::string();
}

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
    return xmlValidateName(Chars(name), 0) == 0;
}

bool IsValidXmlText(const std::string& text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
        uint32_t c = *p++;
        int more = 0;
        uint32_t lowest = 0;
        if (c < 0x80) {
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
            return false;
        }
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
    return xmlAddChild(parent, child) != nullptr;
}

bool SetNodeAttribValue(_xmlNode* element, const std::string& name, const std::string& value)
{
    if (element == nullptr) {
        return false;
    }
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
        xmlNodeSetContent(element, Chars(text));
    }
    return true;
}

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
    return TakeString(xmlEncodeSpecialChars(nullptr, Chars(text)));
}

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

DocHolder NewXmlDocumentWithRoot(_xmlNode* root)
{
    NodeHolder held(root);
    DocHolder document(NewXmlDocument());
    if (!held || !document || !SetRootNode(document.get(), held.get())) {
        return DocHolder();
    }
    held.release();
    return document;
}

} // namespace XmlUtils
