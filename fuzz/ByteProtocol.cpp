#include "Common/Driver/APIInterface.h"
#include "Common/Driver/CPLInterface.h"
#include "Common/Foundation/OrvContainer.h"
#include "Common/Foundation/OrvVariant.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

template <class Base>
class Counting : public Base {
public:
    using Base::Base;
    void Init() override {}
    void Send(const uint8_t* bytes, uint32_t count) override
    {
        // Every answer is a whole message of its own.
        if (!bytes || count == 0) {
            std::abort();
        }
        ++sent;
    }
    int sent = 0;
};

} // namespace

// The first byte picks the protocol (control panel or API); the rest is one
// message as the other program may send it. A control-panel message always
// gets an answer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Not RefuseAssertions: this driver makes no control-panel or API
    // interface, and their path walks still assert on a path that names
    // nothing.
    orvelfuzz::SilenceDiagnostics();
    if (size < 2) {
        return 0;
    }
    COrvContainer root(nullptr, "Driver", EObjectIDDriver);
    root.AddChild(new COrvVariant<unsigned int, ThreadPolicyUnsafeAccess>(5, &root, "Level", EParameterIDCount));
    // A copy of exactly the message, so that any read past it is caught.
    const std::vector<uint8_t> message(data + 1, data + size);
    if (data[0] & 1) {
        Counting<CCPLInterface> cpl(&root);
        cpl.DecodeAndDispatch(message.data(), static_cast<uint32_t>(message.size()));
        if (cpl.sent == 0) {
            std::abort();
        }
    } else {
        Counting<CAPIInterface> api(&root);
        api.DecodeAndDispatch(message.data(), static_cast<uint32_t>(message.size()));
    }
    return 0;
}
