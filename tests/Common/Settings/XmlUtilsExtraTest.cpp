/*
 * Exercises the XmlUtils free functions beyond their basic paths: null inputs, building a document
 * node by node, refusing bad names and comments, reading a parsed fixture, XPath queries and
 * merging one tree into another. Tests parse inline text or the devices fixture into a DocHolder,
 * act through XmlUtils, and mostly judge the outcome by TextOf, the serialized document. Several
 * getters hand back copies rather than nodes inside the document, so those results go into a
 * NodeHolder or XPathObjectHolder. Pointers from GetRootElement, GetChildNode or ChildMatchingNode
 * stay owned by their tree. Merge tests also recheck the source text to show that a merge only
 * reads it.
 */
#include "Common/Settings/XmlUtils.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>

namespace {

using XmlUtils::DocHolder;
using XmlUtils::NodeHolder;
using XmlUtils::XPathContextHolder;
using XmlUtils::XPathObjectHolder;

// Joins the compile-time ORVEL_TEST_FIXTURES root with the xml fixture folder; the name is
// appended exactly as given.
std::string ExtraFixturePath(const std::string& name)
{
    return std::string(ORVEL_TEST_FIXTURES) + "/fixtures/xml/" + name;
}

// The holder takes ownership of whatever the memory parse returns, so callers check it with
// ASSERT_TRUE before use.
DocHolder Parse(const std::string& text)
{
    return DocHolder(XmlUtils::LoadXmlDocumentFromMemory(text));
}

// The document without declaration or formatting, its last line break cut.
std::string TextOf(XmlUtils::_xmlDoc* document)
{
    std::string text = XmlUtils::GetDocumentStringAndFormat(document, false, false);
    // The emptiness check keeps back() off an empty string; only one trailing newline is removed,
    // so expected strings are written without it.
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

DocHolder LoadDevices()
{
    DocHolder document(XmlUtils::LoadXmlDocument(ExtraFixturePath("xpath-devices.xml")));
    // EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions returning
    // void; after a failed load the empty holder is still returned, and the caller's later checks
    // fail.
    EXPECT_TRUE(document);
    return document;
}

TEST(XmlUtilsExtra, NullDocumentOrNodeGivesTheFailureResult)
{
    // Typed null pointers select the intended overloads; each call must return its failure value
    // without dereferencing: -1 for a line, empty strings, null pointers, false, a zero count or
    // 0.0.
    XmlUtils::_xmlDoc* noDoc = nullptr;
    XmlUtils::_xmlNode* noNode = nullptr;
    XmlUtils::_xmlXPathContext* noContext = nullptr;
    XmlUtils::_xmlXPathObject* noObject = nullptr;

    EXPECT_EQ(XmlUtils::GetNodeLineNumber(noNode), -1);
    EXPECT_EQ(XmlUtils::NodeToString(noNode), "");
    EXPECT_EQ(XmlUtils::CopyNode(noNode), nullptr);
    EXPECT_EQ(XmlUtils::GetChildNode(noNode, std::string("a")), nullptr);
    EXPECT_EQ(XmlUtils::CreateNamespace(noNode, "urn:a", "a"), nullptr);
    EXPECT_EQ(XmlUtils::CreateRootNode(noDoc, nullptr, "root", ""), nullptr);
    EXPECT_EQ(XmlUtils::CreateChildNode(noNode, nullptr, "a", "x", true), nullptr);
    EXPECT_EQ(XmlUtils::CreateRootComment(noDoc, "c"), nullptr);
    EXPECT_EQ(XmlUtils::CreateComment(noNode, "c"), nullptr);
    EXPECT_FALSE(XmlUtils::SetNodeName(noNode, "a"));
    EXPECT_FALSE(XmlUtils::RemoveNodeAttrib(noNode, "a"));
    EXPECT_FALSE(XmlUtils::AddNodeContent(noNode, "a"));

    EXPECT_EQ(XmlUtils::GetContext(noDoc), nullptr);
    EXPECT_EQ(XmlUtils::GetXPathObject(noContext, "/root"), nullptr);
    EXPECT_EQ(XmlUtils::GetXPathObject(noDoc, "/root"), nullptr);
    EXPECT_EQ(XmlUtils::NodeCount(noObject), 0u);
    EXPECT_EQ(XmlUtils::GetNodeByXPath(noNode, "a"), nullptr);
    EXPECT_EQ(XmlUtils::GetNodeByIndex(noObject, 0), nullptr);
    EXPECT_EQ(XmlUtils::GetNodeByAttrib(noObject, "id", ""), nullptr);
    EXPECT_FALSE(XmlUtils::XPathExists(noContext, "true()"));
    EXPECT_EQ(XmlUtils::GetXPathAsNumber(noContext, "1"), 0.0);
    EXPECT_EQ(XmlUtils::GetXPathAsString(noContext, "'a'"), "");
    EXPECT_EQ(XmlUtils::GetXPathAsNode(noContext, "/root"), nullptr);
    // Freeing a null object or context must do nothing; the test only needs these calls not to
    // crash.
    XmlUtils::FreeXPathObject(noObject);
    XmlUtils::FreeXPathContext(noContext);

    // A real document on the other side shows that a single null argument is enough for
    // MergeDocuments to refuse.
    DocHolder document = Parse("<r/>");
    EXPECT_FALSE(XmlUtils::MergeDocuments(noDoc, document.get()));
    EXPECT_FALSE(XmlUtils::MergeDocuments(document.get(), noDoc));
    EXPECT_FALSE(XmlUtils::MergeNodes(noNode, noNode));
    EXPECT_EQ(XmlUtils::ChildMatchingNode(noNode, noNode), nullptr);
    EXPECT_FALSE(XmlUtils::NodesMatch(noNode, noNode));
}

TEST(XmlUtilsExtra, BuildsADocumentByteForByte)
{
    DocHolder document(XmlUtils::NewXmlDocument());
    XmlUtils::_xmlNode* root = XmlUtils::CreateRootNode(document.get(), nullptr, "root", "");
    ASSERT_NE(root, nullptr);
    XmlUtils::_xmlNs* ns = XmlUtils::CreateNamespace(root, "urn:x", "x");
    ASSERT_NE(ns, nullptr);
    // kNoneText as the prefix makes this the default namespace, which serializes as xmlns="urn:d".
    ASSERT_NE(XmlUtils::CreateNamespace(root, "urn:d", XmlUtils::kNoneText), nullptr);

    // escape stores the text literally; without it entity references stay.
    EXPECT_NE(XmlUtils::CreateChildNode(root, ns, "a", "1 < 2 &amp;", true), nullptr);
    // Unescaped, "&amp;" stays an entity reference and prints as &amp;, whereas the escaped
    // "&amp;" of child a prints as &amp;amp;.
    XmlUtils::_xmlNode* b = XmlUtils::CreateChildNode(root, nullptr, "b", "&amp;", false);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(XmlUtils::SetNodeName(b, "bee"));
    // kNoneText as content creates c with no text, so its text comes only from the two
    // AddNodeContent calls, which append and escape: x<y then &z serialize as x&lt;y&amp;z.
    XmlUtils::_xmlNode* c = XmlUtils::CreateChildNode(root, nullptr, "c", XmlUtils::kNoneText, true);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(XmlUtils::SetNodeAttribValue(c, "k", "v"));
    EXPECT_TRUE(XmlUtils::SetNodeAttribValue(c, "keep", "1"));
    EXPECT_TRUE(XmlUtils::RemoveNodeAttrib(c, "k"));
    // Removal reports whether the attribute was there: this second call finds no k and returns
    // false, leaving only keep.
    EXPECT_FALSE(XmlUtils::RemoveNodeAttrib(c, "k"));
    EXPECT_TRUE(XmlUtils::AddNodeContent(c, "x<y"));
    EXPECT_TRUE(XmlUtils::AddNodeContent(c, "&z"));
    // Empty content gives an element with no children, printed self-closing as <d/>.
    EXPECT_NE(XmlUtils::CreateChildNode(root, nullptr, "d", "", false), nullptr);
    XmlUtils::_xmlNode* comment = XmlUtils::CreateComment(root, " note ");
    ASSERT_NE(comment, nullptr);
    // NodeToString of a comment gives its raw text, surrounding spaces included.
    EXPECT_EQ(XmlUtils::NodeToString(comment), " note ");

    EXPECT_EQ(TextOf(document.get()),
              "<root xmlns:x=\"urn:x\" xmlns=\"urn:d\"><x:a>1 &lt; 2 &amp;amp;</x:a><bee>&amp;</bee>"
              "<c keep=\"1\">x&lt;y&amp;z</c><d/><!-- note --></root>");
    // Lookup matches the current name exactly, so the renamed b is found only as bee, and a
    // comment's text is never taken as a name.
    EXPECT_EQ(XmlUtils::GetChildNode(root, std::string("bee")), b);
    EXPECT_EQ(XmlUtils::GetChildNode(root, std::string("b")), nullptr);
    EXPECT_EQ(XmlUtils::GetChildNode(root, std::string("note")), nullptr);

    // A root-level comment is created detached: the holder owns and frees it, and it never shows
    // up in the serialized document.
    NodeHolder loose(XmlUtils::CreateRootComment(document.get(), "loose"));
    ASSERT_TRUE(loose);
    EXPECT_EQ(XmlUtils::NodeToString(loose.get()), "loose");
    EXPECT_EQ(TextOf(document.get()).find("loose"), std::string::npos);
}

TEST(XmlUtilsExtra, RefusesNamesAndCommentsThatWouldBreakTheDocument)
{
    DocHolder document(XmlUtils::NewXmlDocument());
    XmlUtils::_xmlNode* root = XmlUtils::CreateRootNode(document.get(), nullptr, "root", "");
    ASSERT_NE(root, nullptr);
    const std::string before = TextOf(document.get());

    // Each name is invalid for an element: empty, starting with a digit, holding a space or angle
    // brackets, or carrying an embedded NUL, which the three-byte constructor keeps.
    for (const std::string& name : std::initializer_list<std::string>{"", "1a", "a b", "a><b", std::string("a\0b", 3)}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(XmlUtils::CreateChildNode(root, nullptr, name, "x", true), nullptr);
        EXPECT_FALSE(XmlUtils::SetNodeName(root, name));
    }
    // Comment text may not contain --, end with -, or hold a NUL, since each would break the
    // comment delimiters; the child and the root-level creators must both refuse.
    for (const std::string& text : std::initializer_list<std::string>{"a--b", "--><evil/><!--", "ends-", "-", std::string("a\0b", 3)}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(XmlUtils::CreateComment(root, text), nullptr);
        EXPECT_EQ(XmlUtils::CreateRootComment(document.get(), text), nullptr);
    }
    // Prefixes that are empty, contain a space or colon, or start with a digit are refused; the
    // default namespace is requested with kNoneText instead.
    for (const char* prefix : {"", "a b", "a:b", "1a"}) {
        SCOPED_TRACE(prefix);
        EXPECT_EQ(XmlUtils::CreateNamespace(root, "urn:y", prefix), nullptr);
    }
    EXPECT_EQ(XmlUtils::CreateRootNode(document.get(), nullptr, "no good", ""), nullptr);
    // Every refused call must leave the document exactly as it was.
    EXPECT_EQ(TextOf(document.get()), before);

    // A second root replaces the first after the assertion, as SetRootNode does.
    orveltest::DiagCapture diag;
    // The root's content is stored unescaped, so t &amp; u keeps its entity and serializes as
    // written.
    EXPECT_NE(XmlUtils::CreateRootNode(document.get(), nullptr, "other", "t &amp; u"), nullptr);
    EXPECT_TRUE(diag.HasAssertion("!xmlDocGetRootElement(xmlDoc_I)"));
    EXPECT_EQ(TextOf(document.get()), "<other>t &amp; u</other>");
}

TEST(XmlUtilsExtra, ReadsNodesOfAParsedFile)
{
    DocHolder document = LoadDevices();
    NodeHolder root(XmlUtils::GetRootNode(document.get()));
    ASSERT_TRUE(root);
    EXPECT_EQ(XmlUtils::GetNodeLineNumber(root.get()), 2);

    XmlUtils::_xmlNode* greeting = XmlUtils::GetChildNode(root.get(), std::string("Greeting"));
    ASSERT_NE(greeting, nullptr);
    EXPECT_EQ(XmlUtils::GetNodeLineNumber(greeting), 13);
    // Text comes back with entities resolved, and name lookup is case-sensitive, so greeting is
    // not found.
    EXPECT_EQ(XmlUtils::NodeToString(greeting), "Hallo & willkommen");
    EXPECT_EQ(XmlUtils::GetChildNode(root.get(), std::string("greeting")), nullptr);

    // CopyNode gives a separate node: changing the copy's content leaves the original's text
    // alone, while attributes such as lang come along.
    NodeHolder copy(XmlUtils::CopyNode(greeting));
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), greeting);
    EXPECT_TRUE(XmlUtils::SetNodeContent(copy.get(), "changed", true));
    EXPECT_EQ(XmlUtils::NodeToString(greeting), "Hallo & willkommen");
    EXPECT_EQ(XmlUtils::GetNodeAttribValue(copy.get(), "lang"), "de");

    // Paths from a loose element: relative ones work, absolute ones find no
    // document.
    NodeHolder rate(XmlUtils::GetNodeByXPath(root.get(), "Devices/ArrayElement[@id='pad2']/Rate"));
    ASSERT_TRUE(rate);
    EXPECT_EQ(XmlUtils::NodeToString(rate.get()), "fast");
    XmlUtils::_xmlNode* devices = XmlUtils::GetChildNode(root.get(), std::string("Devices"));
    // Index 0 selects the first child of devices; ".." from it climbs back to Devices within the
    // copied tree.
    NodeHolder parent(XmlUtils::GetNodeByXPath(XmlUtils::GetChildNode(devices, 0), ".."));
    EXPECT_EQ(XmlUtils::GetNodeName(parent.get()), "Devices");
    EXPECT_EQ(XmlUtils::GetNodeByXPath(root.get(), "Nothing"), nullptr);
    // Fails even though the copy is itself named root, because a loose element has no document to
    // start an absolute path from.
    EXPECT_EQ(XmlUtils::GetNodeByXPath(root.get(), "/root"), nullptr);
}

// Walks the document's own elements and those of its deep copy side by side.
void ExpectDetachedReadsMatchTheCopy(XmlUtils::_xmlNode* original, XmlUtils::_xmlNode* copy, const std::string& text)
{
    // The names cover attributes that some documents carry and one that none of them has.
    const char* const names[] = {"lang", "plat", "type", "missing"};
    std::string values[4];
    // One call fills values[i] for names[i], reading the original in place; the count 4 must match
    // both arrays.
    XmlUtils::GetDetachedAttribValues(original, names, values, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(values[i], XmlUtils::GetNodeAttribValue(copy, names[i])) << text << " @" << names[i];
    }
    EXPECT_EQ(XmlUtils::GetDetachedNodeValue(original), XmlUtils::GetNodeValue(copy)) << text;
    XmlUtils::_xmlNode* a = XmlUtils::GetChildNode(original, 0);
    XmlUtils::_xmlNode* b = XmlUtils::GetChildNode(copy, 0);
    // Children are paired by position through GetNextNode, recursing into each pair so the whole
    // tree is compared.
    for (; a != nullptr && b != nullptr; a = XmlUtils::GetNextNode(a), b = XmlUtils::GetNextNode(b)) {
        ExpectDetachedReadsMatchTheCopy(a, b, text);
    }
    // After the loop both sibling lists must end together, so an extra node on either side fails
    // the check.
    EXPECT_EQ(a == nullptr, b == nullptr) << text;
}

TEST(XmlUtilsExtra, ReadingInPlaceMatchesReadingACopy)
{
    const char* const documents[] = {
        "<root><a type='String'> text </a><b/><c lang='de' plat='mac'>x<!--note-->y</c></root>",
        "<root><a type='KEString'><![CDATA[[cmd]a]]></a><b>one<i>two</i>three</b></root>",
        // Entities the document declares, in text and in attributes, and an
        // attribute default: a copy sees none of them.
        ("<!DOCTYPE root [<!ENTITY e 'expanded'><!ATTLIST a type CDATA 'Integer'>]>"
         "<root><a>&e;</a><a lang='x&e;y'>1&amp;2&e;</a><b type='&lt;'>&#65;</b></root>"),
        // Two attributes of one name in different namespaces: the first counts.
        "<root xmlns:p='urn:p' xmlns:q='urn:q'><a p:type='first' q:type='second' type='third'/></root>",
    };
    for (const char* text : documents) {
        DocHolder document = Parse(text);
        ASSERT_TRUE(document) << text;
        // GetRootNode yields a copy, held here, while GetRootElement points into the document, so
        // each document is read both ways.
        NodeHolder copy(XmlUtils::GetRootNode(document.get()));
        ExpectDetachedReadsMatchTheCopy(XmlUtils::GetRootElement(document.get()), copy.get(), text);
    }
    // Null input gives null and an empty string rather than a crash.
    EXPECT_EQ(XmlUtils::GetRootElement(nullptr), nullptr);
    EXPECT_EQ(XmlUtils::GetDetachedNodeValue(nullptr), "");
}

TEST(XmlUtilsExtra, XPathResultsOnTheFixture)
{
    // NaN marks cases whose result cannot convert to a number; because NaN never equals itself,
    // those are checked with isnan.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* xpath;
        bool object;      // GetXPathObject gives a result
        size_t count;     // nodes in it
        const char* text; // GetXPathAsString; null: not checked
        double number;    // GetXPathAsNumber
        bool exists;
        const char* node; // name of GetXPathAsNode's copy, "" for none
    };
    const Case cases[] = {
        {"//Rate", true, 2, "120", 120.0, true, "Rate"},
        {"/root/Devices/ArrayElement[@id='pad2']/Rate", true, 1, "fast", nan, true, "Rate"},
        {"//Greeting/@lang", true, 1, "de", nan, true, "lang"},
        {"//Missing", false, 0, "", 0.0, false, ""},
        {"count(//ArrayElement)", true, 0, "2", 2.0, true, ""},
        {"count(//Missing)", true, 0, "0", 0.0, false, ""},
        {"string(//Greeting)", true, 0, "Hallo & willkommen", nan, true, ""},
        {"1 = 2", true, 0, "false", 0.0, false, ""},
        {"//comment()", true, 1, " two devices, the second without a name ", nan, true, "comment"},
        {"/", true, 1, nullptr, nan, true, ""}, // the document itself is never handed out
        {"//*[", false, 0, "", 0.0, false, ""},
    };
    DocHolder document = LoadDevices();
    XPathContextHolder context(XmlUtils::GetContext(document.get()));
    ASSERT_TRUE(context);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xpath);
        XPathObjectHolder object(XmlUtils::GetXPathObject(context.get(), c.xpath));
        EXPECT_EQ(object != nullptr, c.object);
        EXPECT_EQ(XmlUtils::NodeCount(object.get()), c.count);
        // Evaluating from the document instead of a prepared context must select the same number
        // of nodes.
        XPathObjectHolder onDocument(XmlUtils::GetXPathObject(document.get(), c.xpath));
        EXPECT_EQ(XmlUtils::NodeCount(onDocument.get()), c.count);
        if (c.text != nullptr) {
            EXPECT_EQ(XmlUtils::GetXPathAsString(context.get(), c.xpath), c.text);
        }
        const double number = XmlUtils::GetXPathAsNumber(context.get(), c.xpath);
        if (std::isnan(c.number)) {
            EXPECT_TRUE(std::isnan(number)) << number;
        } else {
            EXPECT_EQ(number, c.number);
        }
        EXPECT_EQ(XmlUtils::XPathExists(context.get(), c.xpath), c.exists);
        NodeHolder node(XmlUtils::GetXPathAsNode(context.get(), c.xpath));
        // GetNodeName of a null holder gives the empty string, which the cases use to mean no
        // node.
        EXPECT_EQ(XmlUtils::GetNodeName(node.get()), c.node);
    }
}

TEST(XmlUtilsExtra, NodesOfAResultComeBackAsCopies)
{
    DocHolder document = LoadDevices();
    XPathObjectHolder pads(XmlUtils::GetXPathObject(document.get(), "//ArrayElement"));
    ASSERT_EQ(XmlUtils::NodeCount(pads.get()), 2u);

    // Indices are zero-based: 1 is the second match and 2 is already past the end.
    NodeHolder second(XmlUtils::GetNodeByIndex(pads.get(), 1));
    EXPECT_EQ(XmlUtils::GetNodeAttribValue(second.get(), "id"), "pad2");
    EXPECT_EQ(XmlUtils::GetNodeByIndex(pads.get(), 2), nullptr);

    NodeHolder byId(XmlUtils::GetNodeByAttrib(pads.get(), "id", "pad2"));
    ASSERT_TRUE(byId);
    EXPECT_EQ(XmlUtils::NodeToString(XmlUtils::GetChildNode(byId.get(), std::string("Rate"))), "fast");
    // byId is a copy, so renaming its id leaves the result set untouched and pad2 is still found.
    EXPECT_TRUE(XmlUtils::SetNodeAttribValue(byId.get(), "id", "changed"));
    NodeHolder again(XmlUtils::GetNodeByAttrib(pads.get(), "id", "pad2"));
    EXPECT_TRUE(again);

    // The value compares exactly, and an absent attribute equals nothing.
    EXPECT_EQ(XmlUtils::GetNodeByAttrib(pads.get(), "id", "PAD2"), nullptr);
    EXPECT_EQ(XmlUtils::GetNodeByAttrib(pads.get(), "missing", ""), nullptr);
}

TEST(XmlUtilsExtra, MergeMatchingRules)
{
    struct Case {
        const char* what;
        const char* target;
        const char* source;
        bool merged;
        const char* result;
    };
    // In the first case roots r and R match; a is overwritten with 2, the empty b is skipped, c is
    // added and z is kept.
    const Case cases[] = {
        {"non-empty attributes copied, names compared without case", "<r a=\"1\" z=\"9\"/>",
         "<R a=\"2\" b=\"\" c=\"3\"/>", true, "<r a=\"2\" z=\"9\" c=\"3\"/>"},
        {"other root name", "<r/>", "<s x=\"1\"/>", false, "<r/>"},
        {"attribute values compared without case", "<r><k id=\"A\">1</k></r>", "<r><K id=\"a\">2</K></r>", true,
         "<r><k id=\"a\">2</k></r>"},
        {"other attribute value appends", "<r><k id=\"x\">1</k></r>", "<r><k id=\"y\">2</k></r>", true,
         "<r><k id=\"x\">1</k><k id=\"y\">2</k></r>"},
        {"attribute missing on target appends", "<r><k/></r>", "<r><k id=\"y\"/></r>", true,
         "<r><k/><k id=\"y\"/></r>"},
        {"extra target attributes do not matter", "<r><k id=\"x\" e=\"1\"/></r>", "<r><k id=\"X\"/></r>", true,
         "<r><k id=\"X\" e=\"1\"/></r>"},
        {"matchUsingAttributes 0 matches by name", "<r><k id=\"x\"/></r>",
         "<r><k id=\"y\" matchUsingAttributes=\"0\"/></r>", true, "<r><k id=\"y\" matchUsingAttributes=\"0\"/></r>"},
        {"matchUsingAttributes must be present", "<r><k id=\"x\"/></r>",
         "<r><k id=\"x\" matchUsingAttributes=\"1\"/></r>", true,
         "<r><k id=\"x\"/><k id=\"x\" matchUsingAttributes=\"1\"/></r>"},
        {"matchUsingAttributes present with any value", "<r><k id=\"x\" matchUsingAttributes=\"yes\"/></r>",
         "<r><k id=\"x\" matchUsingAttributes=\"1\"/></r>", true, "<r><k id=\"x\" matchUsingAttributes=\"1\"/></r>"},
        {"text elements match by name", "<r><text lang=\"en\">Hi</text></r>",
         "<r><text lang=\"de\">Hallo</text></r>", true, "<r><text lang=\"de\">Hallo</text></r>"},
        {"first matching child takes the merge", "<r><k>1</k><k>2</k></r>", "<r><k>3</k></r>", true,
         "<r><k>3</k><k>2</k></r>"},
        {"nested merge and subtree append", "<r><a><b/></a></r>", "<r><a><c n=\"1\"><d/></c></a></r>", true,
         "<r><a><b/><c n=\"1\"><d/></c></a></r>"},
        {"text replaces text and keeps elements", "<r>old<a/>tail</r>", "<r>new</r>", true, "<r>new<a/>tail</r>"},
        {"text appended when the target has none", "<r><a/></r>", "<r>t</r>", true, "<r><a/>t</r>"},
        {"comments of the source are left out", "<r/>", "<r><!--c--><a/></r>", true, "<r><a/></r>"},
    };
    // Each case parses fresh documents so that no merge leaks into the next one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DocHolder target = Parse(c.target);
        DocHolder source = Parse(c.source);
        ASSERT_TRUE(target && source);
        EXPECT_EQ(XmlUtils::MergeDocuments(target.get(), source.get()), c.merged);
        EXPECT_EQ(TextOf(target.get()), c.result);
        // The source must serialize exactly as it was parsed, proving the merge only read from it.
        EXPECT_EQ(TextOf(source.get()), c.source);
    }
}

TEST(XmlUtilsExtra, MatchingOfSingleNodes)
{
    // The children are x at index 0 and the two k elements at indices 1 and 2.
    DocHolder document = Parse("<r><x/><k id=\"1\"/><k id=\"2\"/></r>");
    DocHolder probe = Parse("<K ID=\"2\" id=\"2\"/>");
    NodeHolder target(XmlUtils::GetRootNode(document.get()));
    NodeHolder source(XmlUtils::GetRootNode(probe.get()));
    // Attribute names are compared exactly: "ID" is not on the target.
    EXPECT_EQ(XmlUtils::ChildMatchingNode(target.get(), source.get()), nullptr);
    EXPECT_TRUE(XmlUtils::RemoveNodeAttrib(source.get(), "ID"));
    // With ID gone, K matches k by name despite case, and id 2 selects index 2; the returned
    // pointer is the child inside target, not a copy.
    EXPECT_EQ(XmlUtils::ChildMatchingNode(target.get(), source.get()), XmlUtils::GetChildNode(target.get(), 2));
    EXPECT_TRUE(XmlUtils::NodesMatch(XmlUtils::GetChildNode(target.get(), 2), source.get()));
    // The k at index 1 has the right name but id 1, so the value check fails.
    EXPECT_FALSE(XmlUtils::NodesMatch(XmlUtils::GetChildNode(target.get(), 1), source.get()));
}

TEST(XmlUtilsExtra, MergeRefusesOverlappingTrees)
{
    DocHolder document(XmlUtils::NewXmlDocument());
    XmlUtils::_xmlNode* outer = XmlUtils::CreateRootNode(document.get(), nullptr, "a", "");
    // The names a and A match without case, so only the overlap of the two trees can explain each
    // refusal below.
    XmlUtils::_xmlNode* inner = XmlUtils::CreateChildNode(outer, nullptr, "A", "t", true);
    ASSERT_NE(inner, nullptr);
    EXPECT_FALSE(XmlUtils::MergeNodes(outer, inner));
    EXPECT_FALSE(XmlUtils::MergeNodes(inner, outer));
    EXPECT_FALSE(XmlUtils::MergeNodes(outer, outer));
    EXPECT_FALSE(XmlUtils::MergeDocuments(document.get(), document.get()));
    // Refused merges must leave the tree untouched.
    EXPECT_EQ(TextOf(document.get()), "<a><A>t</A></a>");
}

TEST(XmlUtilsExtra, MergeIntoABuiltDocumentKeepsItsOwnStrings)
{
    // The target has no name dictionary while the parsed source has one: the
    // copies must be owned by the target alone.
    DocHolder target(XmlUtils::NewXmlDocument());
    XmlUtils::CreateRootNode(target.get(), nullptr, "root", "");
    {
        DocHolder source = LoadDevices();
        EXPECT_TRUE(XmlUtils::MergeDocuments(target.get(), source.get()));
    }
    XPathContextHolder context(XmlUtils::GetContext(target.get()));
    EXPECT_EQ(XmlUtils::GetXPathAsString(context.get(), "//ArrayElement[@id='pad1']/Name"), "Desk pad");
    // The fixture root's type attribute was copied onto the built root because the two roots match
    // by name.
    EXPECT_EQ(XmlUtils::GetXPathAsString(context.get(), "/root/@type"), "map");
}

TEST(XmlUtilsExtra, MemoryParseWithErrorNamesTheLineAndKeepsLinesOfCopies)
{
    std::string error;
    long line = -1;
    // The bare & on the third line is malformed, so the parse returns null with a message and that
    // line number.
    EXPECT_EQ(XmlUtils::LoadXmlDocumentFromMemoryWithErr("<a>\n\nx & y\n</a>\n", error, line), nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(line, 3);

    DocHolder document(XmlUtils::LoadXmlDocumentFromMemoryWithErr("<a>\n\n<b/></a>", error, line));
    ASSERT_TRUE(document);
    // A successful parse clears error and sets line to 0, overwriting what the failed call left in
    // them.
    EXPECT_EQ(error, "");
    EXPECT_EQ(line, 0);
    // The root comes back as a copy; its elements keep the lines they were read from.
    NodeHolder root(XmlUtils::GetRootNode(document.get()));
    EXPECT_EQ(XmlUtils::GetNodeLineNumber(root.get()), 1);
    EXPECT_EQ(XmlUtils::GetNodeLineNumber(XmlUtils::GetChildNode(root.get(), 0)), 3);
}

} // namespace
