// Archives arrive from other processes: any bytes must decode to a tree or
// to nothing, never crash, and whatever decodes must encode back stably.
#include "Common/Settings/SettingsObject.h"
#include "fuzz/FuzzSupport.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void CheckStable(const CSettingsObjectPtr& node)
{
    if (!node) {
        return;
    }
    const std::vector<unsigned char> archive = node->GetASN1Binary();
    const CSettingsObjectPtr again = CSettingsObject::ReadFromASN1Binary(archive);
    if (!again || again->GetASN1Binary() != archive) {
        std::abort();
    }
    node->DeepCopy();
    node->GetTraceString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // What an archive holds is its writer's: nothing in it is asserted.
    orvelfuzz::RefuseAssertions("SettingsArchive");

    const std::vector<unsigned char> bytes(data, data + size);
    CheckStable(CSettingsObject::ReadFromASN1Binary(bytes));
    CheckStable(CSettingsObject::ReadFromCompressedBinary(bytes));
    return 0;
}
