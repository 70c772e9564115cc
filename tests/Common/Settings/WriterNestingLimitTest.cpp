/*
 * Tests that each stored form of a settings tree refuses to write a tree nested deeper than its
 * own reader accepts. Nest builds the trees and Forms lists, for each form, its checked writer, an
 * optional writer without the check, and its reader. WriteOrNothing turns a refusal by
 * std::invalid_argument into an empty string, so an empty result means refused. The first test
 * writes one tree at each form's limit and one a level beyond it. The second covers an empty
 * container at the bottom of the XML form, and the third checks that a refused save leaves the
 * earlier file unchanged.
 */
#include "Common/Settings/ASN1Coding.h"
#include "Common/Settings/SettingsArray.h"
#include "Common/Settings/SettingsInteger.h"
#include "Common/Settings/SettingsMap.h"
#include "Common/Settings/XmlUtils.h"
#include "Platform/Files.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// `containers` maps and arrays nested in turn, with an integer at the
// bottom when `leaf`.
CSettingsObjectPtr Nest(int containers, bool leaf)
{
    // Builds from the bottom up: level counts down, odd levels wrap the node in a map under "k"
    // and even levels in an array, so the outermost container is always a map; Nest(3, true) gives
    // map{k: array[map{k: 7}]}. With no leaf and no containers the result is nullptr.
    CSettingsObjectPtr node = leaf ? CSettingsObjectPtr(CSettingsInteger::New(7)) : nullptr;
    for (int level = containers; level > 0; --level) {
        if (level % 2) {
            const CSettingsMapPtr map = CSettingsMap::New();
            // Without a leaf the innermost container stays empty.
            if (node) {
                map->SetKeyAndObject("k", node);
            }
            node = map;
        } else {
            const CSettingsArrayPtr array = CSettingsArray::New();
            if (node) {
                array->AddObject(node);
            }
            node = array;
        }
    }
    return node;
}

// One stored form: its writer (nothing, or a throw, when it refuses), the
// same encoding made without the writer's check, and its reader.
struct Form {
    const char* name;
    int limit;   // containers over an integer that still read back
    std::function<std::string(const CSettingsObjectPtr&)> write;
    // Left nullptr for forms that have no way to bypass the check; the test then skips the
    // reader-side half.
    std::function<std::string(const CSettingsObjectPtr&)> writeUnchecked;
    std::function<CSettingsObjectPtr(const std::string&)> read;
};

std::string AsText(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

Bytes AsBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

std::vector<Form> Forms()
{
    // The XML element limit counts every element from the root down, so both element forms derive
    // their limits from it.
    const int elements = XmlUtils::MaxElementDepth();
    return {
        {"archive", ASN1Coding::NestingGuard::kMaxNestingDepth,
         [](const CSettingsObjectPtr& tree) { return AsText(tree->GetASN1Binary()); },
         [](const CSettingsObjectPtr& tree) {
             // Writes an integer to the archive first, then the tree's own node, instead of going
             // through GetASN1Binary.
             Bytes out;
             ASN1Coding::EncodeIntegerToArchive(0x4F72766D, out);
             tree->AppendASN1Node(out);
             return AsText(out);
         },
         [](const std::string& text) { return CSettingsObject::ReadFromASN1Binary(AsBytes(text)); }},
        {"compressed", ASN1Coding::NestingGuard::kMaxNestingDepth,
         [](const CSettingsObjectPtr& tree) { return AsText(tree->GetCompressedBinary()); }, nullptr,
         [](const std::string& text) { return CSettingsObject::ReadFromCompressedBinary(AsBytes(text)); }},
        {"JSON", 128, [](const CSettingsObjectPtr& tree) { return tree->GetJSONString(); },
         [](const CSettingsObjectPtr& tree) { return tree->CreateJSONNode(0); },
         [](const std::string& text) { return CSettingsObject::ReadFromJSONBuffer(text); }},
        // Every node is an element, the integer too.
        {"XML", elements - 1, [](const CSettingsObjectPtr& tree) { return tree->GetXMLString(""); },
         [](const CSettingsObjectPtr& tree) {
             // Wraps the node in a document under a "root" element and formats it directly,
             // instead of going through GetXMLString.
             const auto document = XmlUtils::NewXmlDocumentWithRoot(tree->CreateXMLNode("root"));
             return XmlUtils::GetDocumentStringAndFormat(document.get(), true, true);
         },
         [](const std::string& text) { return CSettingsObject::ReadFromXMLBuffer(text); }},
        // Below the "plist" element.
        {"property list", elements - 2, [](const CSettingsObjectPtr& tree) { return tree->GetPListString(true); },
         nullptr, [](const std::string& text) { return CSettingsObject::ReadFromXMLBuffer(text); }},
    };
}

std::string WriteOrNothing(const Form& form, const CSettingsObjectPtr& tree)
{
    // Only std::invalid_argument is caught; any other exception escapes and fails the test. A
    // writer that returns an empty string also counts as refused.
    try {
        return form.write(tree);
    } catch (const std::invalid_argument&) {
        return std::string();
    }
}

TEST(WriterNestingLimit, EachFormWritesWhatItsReaderTakesAndRefusesOneLevelMore)
{
    for (const Form& form : Forms()) {
        const CSettingsObjectPtr atLimit = Nest(form.limit, true);
        const std::string written = WriteOrNothing(form, atLimit);
        ASSERT_FALSE(written.empty()) << form.name;
        // The read-back tree must equal the written one, not merely be non-null.
        const CSettingsObjectPtr back = form.read(written);
        ASSERT_NE(back, nullptr) << form.name;
        EXPECT_TRUE(back->IsEqualTo(atLimit)) << form.name;

        // One container more than the limit, still with the integer at the bottom.
        const CSettingsObjectPtr beyond = Nest(form.limit + 1, true);
        EXPECT_EQ(WriteOrNothing(form, beyond), "") << form.name;
        // What the writer now refuses is what the reader would have refused.
        if (form.writeUnchecked) {
            EXPECT_EQ(form.read(form.writeUnchecked(beyond)), nullptr) << form.name;
        }
    }
}

TEST(WriterNestingLimit, AnEmptyContainerAtTheBottomOfAnElementFormCountsOnce)
{
    // In the XML form the innermost empty map is the deepest element, so a
    // tree one container deeper than with a leaf still reads back.
    const CSettingsObjectPtr tree = Nest(XmlUtils::MaxElementDepth(), false);
    const std::string text = tree->GetXMLString("");
    const CSettingsObjectPtr back = CSettingsObject::ReadFromXMLBuffer(text);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->IsEqualTo(tree));
    EXPECT_THROW(Nest(XmlUtils::MaxElementDepth() + 1, false)->GetXMLString(""), std::invalid_argument);
}

// Each case saves a tree at its limit first, so a file exists for the refused save to leave alone.
TEST(WriterNestingLimit, TooDeepASaveFailsAndTheOldFileStays)
{
    orveltest::TempDir dir;
    struct Case {
        const char* name;
        int limit;
        std::function<bool(const CSettingsObjectPtr&, const std::string&)> save;
    };
    const Case cases[] = {
        {"XML", XmlUtils::MaxElementDepth() - 1,
         [](const CSettingsObjectPtr& tree, const std::string& path) { return tree->SaveXMLToFile(path); }},
        {"JSON", 128, [](const CSettingsObjectPtr& tree, const std::string& path) { return tree->SaveJSONToFile(path); }},
    };
    for (const auto& c : cases) {
        const std::string path = dir.Str() + "/" + c.name;
        ASSERT_TRUE(c.save(Nest(c.limit, true), path)) << c.name;
        const auto before = plat::ReadFile(path);
        ASSERT_TRUE(before) << c.name;
        // The refused save must report failure and keep the earlier file's bytes exactly.
        EXPECT_FALSE(c.save(Nest(c.limit + 1, true), path)) << c.name;
        const auto after = plat::ReadFile(path);
        ASSERT_TRUE(after) << c.name;
        EXPECT_EQ(*after, *before) << c.name;
    }
}

} // namespace
