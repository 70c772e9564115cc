#pragma once

#include "Common/Settings/XmlUtils.h"

#include <memory>
#include <string>
#include <vector>

struct SPoint;
struct SRect;

class CSettingsObject;
using CSettingsObjectPtr = std::shared_ptr<CSettingsObject>;

// One node of a settings tree. Nodes are made only by their class's static
// New and live in shared pointers, so a node can always hand out a shared
// pointer to itself; a node may sit under several parents at once.
class CSettingsObject : public std::enable_shared_from_this<CSettingsObject> {
public:
    CSettingsObject(const CSettingsObject&) = delete;
    CSettingsObject& operator=(const CSettingsObject&) = delete;

    virtual CSettingsObjectPtr DeepCopy() const = 0;
    virtual ~CSettingsObject() = default;
    virtual std::string GetTypeName() const = 0;
    // Text form of a scalar; empty for maps, arrays and the null node.
    virtual std::string GetStringValue() const = 0;
    // Debug text of the subtree, e.g. map[a:integer[1], b:null[]].
    virtual std::string GetTraceString() const = 0;
    // Appends this node's binary archive encoding.
    virtual void AppendASN1Node(std::vector<unsigned char>& out) const = 0;
    // Same class and equal value; false for an empty pointer.
    virtual bool IsEqualTo(const CSettingsObjectPtr& other) const = 0;
    // Whether this subtree nests at most `levels` deep, counting maps and
    // arrays, and scalars too when `leavesCount` (as elements of a text
    // form do). Looks no deeper than that. The writers refuse a tree their
    // reader would refuse, so no save leaves a file the next start cannot
    // read.
    virtual bool NestsWithin(int levels, bool leavesCount) const { return levels >= (leavesCount ? 1 : 0); }

    // This node as T when it is of class T, else empty.
    template <class T>
    std::shared_ptr<T> CastTo()
    {
        return std::dynamic_pointer_cast<T>(shared_from_this());
    }

    // Language and platform filters of the text readers; empty lets
    // everything through.
    static void SetLanguageIDFilter(const std::string& languageID);
    static std::string LanguageIDFilter();
    static void SetPlatformIDFilter(const std::string& platformID);
    static std::string PlatformIDFilter();
    static bool ValidForCurrentLangAndPlat(const std::string& lang, const std::string& plat);

    // Frozen forms of geometry records as maps.
    template <class T>
    static CSettingsObjectPtr FromComplexType(const T& value);
    template <class T>
    static T ToComplexType(const CSettingsObjectPtr& node);

    // Binary archive: the magic INTEGER followed by this node; empty for a
    // tree nested deeper than the reader takes.
    std::vector<unsigned char> GetASN1Binary() const;
    // The top node of an archive; empty on any failure, never throws.
    static CSettingsObjectPtr ReadFromASN1Binary(const std::vector<unsigned char>& data);
    // Decodes the node at position by its identifier and moves past it;
    // throws std::out_of_range or std::runtime_error on a bad archive.
    static CSettingsObjectPtr ReadFromASN1Node(const std::vector<unsigned char>& data, size_t& position);

    // Compressed form: an archive of {"bytes": zlib(archive), "originalSize": n};
    // empty when the archive is.
    std::vector<unsigned char> GetCompressedBinary() const;
    // The top node of a compressed form; empty on any failure.
    static CSettingsObjectPtr ReadFromCompressedBinary(const std::vector<unsigned char>& data);
    template <class T>
    static std::shared_ptr<T> ReadFromCompressedBinary(const std::vector<unsigned char>& data)
    {
        const CSettingsObjectPtr node = ReadFromCompressedBinary(data);
        return node ? node->CastTo<T>() : nullptr;
    }

    // XML form. The readers never throw and give an empty pointer when
    // nothing could be read; errorText gets the parser's last error.
    static CSettingsObjectPtr ReadFromXMLFile(const std::string& path, std::string& errorText);
    static CSettingsObjectPtr ReadFromXMLBuffer(const std::string& text);
    // Does not free the document. A "plist" root goes to ReadFromPListNode.
    static CSettingsObjectPtr ReadFromXMLDocument(XmlUtils::_xmlDoc* document);
    // Reads an element by its "type" attribute, in place but as a copy of
    // it would read: attribute defaults and entities of the document's DTD
    // are not looked up. So do the classes' own element readers.
    static CSettingsObjectPtr ReadFromXMLNode(XmlUtils::_xmlNode* element);
    // A new element for this node, owned by the caller until it is attached.
    // Throws std::invalid_argument for a key that is no XML name or a text
    // that XML cannot hold.
    virtual XmlUtils::_xmlNode* CreateXMLNode(const std::string& name) const;
    // Stores the node's text in the element.
    virtual void AddContentToNode(XmlUtils::_xmlNode* element, const std::string& text) const;
    // The document text; root named name without declaration, or "root"
    // with the declaration when name is "". Throws as CreateXMLNode, and
    // std::invalid_argument for a tree nested deeper than the reader takes.
    std::string GetXMLString(const std::string& name) const;
    // False when the tree cannot be written; the old file is then unchanged.
    bool SaveXMLToFile(const std::string& path) const;

    // Property-list form. Readers give an empty pointer for an element they
    // do not know; the writer gives no element for a null node.
    static CSettingsObjectPtr ReadFromPListNode(XmlUtils::_xmlNode* element);
    virtual XmlUtils::_xmlNode* CreatePListNode() const;
    // Throws std::invalid_argument for a text that XML cannot hold or a tree
    // nested deeper than the reader takes.
    std::string GetPListString(bool declaration) const;

    // JSON form. The top level of a text is a map or an array; the readers
    // give an empty pointer on any syntax error.
    static CSettingsObjectPtr ReadFromJSONBuffer(const std::string& text);
    // The file's text up to its first byte 0x04.
    static CSettingsObjectPtr ReadFromJSONFile(const std::string& path);
    // The value at position, which moves past it.
    static CSettingsObjectPtr ReadFromJSONNode(const std::string& text, size_t& position);
    // The text of this node, nested at depth (TABs of indentation).
    virtual std::string CreateJSONNode(int depth) const;
    // The text of a map or an array; "" for any other node and for a tree
    // nested deeper than the reader takes.
    std::string GetJSONString() const;
    // False for a node that is neither map nor array, or when the file
    // cannot be written (the old file is then unchanged).
    bool SaveJSONToFile(const std::string& path) const;

    // Process-wide filters; set once during start-up, before any file is read.
    static std::string mLanguageID;
    static std::string mPlatformID;

protected:
    // Only the node classes construct, and only through New.
    struct PrivateTag {
        explicit PrivateTag() = default;
    };
    CSettingsObject() = default;
};

// SRect: a map of integers "Top", "Left", "Bottom", "Right" and "Epsilon"
// (the edge value); SPoint: a map of integers "x" and "y". Reading a node
// that is no map, or a map missing a key, is reported; missing values read 0.
template <>
CSettingsObjectPtr CSettingsObject::FromComplexType<SRect>(const SRect& value);
template <>
SRect CSettingsObject::ToComplexType<SRect>(const CSettingsObjectPtr& node);
template <>
CSettingsObjectPtr CSettingsObject::FromComplexType<SPoint>(const SPoint& value);
template <>
SPoint CSettingsObject::ToComplexType<SPoint>(const CSettingsObjectPtr& node);
