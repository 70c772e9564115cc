// Settings files and texts come from disk and from other programs: any bytes
// must read as a tree or as nothing, never crash, and whatever reads must
// write a text that reads back to the same text.
#include "Common/Settings/SettingsObject.h"
#include "fuzz/FuzzSupport.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

void CheckXml(const std::string& text)
{
    const CSettingsObjectPtr node = CSettingsObject::ReadFromXMLBuffer(text);
    if (!node) {
        return;
    }
    node->GetTraceString();
    std::string written;
    try {
        written = node->GetXMLString("");
        node->GetPListString(true);
    } catch (const std::invalid_argument&) {
        return;   // a property-list key that is no element name
    }
    const CSettingsObjectPtr again = CSettingsObject::ReadFromXMLBuffer(written);
    if (!again || again->GetXMLString("") != written) {
        std::abort();
    }
}

void CheckJson(const std::string& text)
{
    const CSettingsObjectPtr node = CSettingsObject::ReadFromJSONBuffer(text);
    if (!node) {
        return;
    }
    // The first writing settles what reading may change ("SbyteS" texts).
    const CSettingsObjectPtr second = CSettingsObject::ReadFromJSONBuffer(node->GetJSONString());
    if (!second) {
        std::abort();
    }
    const std::string written = second->GetJSONString();
    const CSettingsObjectPtr third = CSettingsObject::ReadFromJSONBuffer(written);
    if (!third || third->GetJSONString() != written) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Keys that are no XML names, stray characters, unknown types: the
    // text's, read past and never asserted.
    orvelfuzz::RefuseAssertions("SettingsXml");

    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckXml(text);
    CheckJson(text);
    return 0;
}
