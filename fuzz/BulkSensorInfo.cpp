// A bulk sensor's answers to the configuration and description requests
// are outside bytes: whatever it answers, the open must size nothing from
// a grid a frame cannot carry, keep the frame size of its product and
// leave nothing held when it fails.
//
// Input: a byte choosing the product (bits 0-2) and whether its firmware is
// new (bit 3), then one record per control request as the interface sends
// it: a byte (bit 7: the request fails, bits 0-2: answer length) and that
// many answer bytes.
#include "Common/Foundation/VendorID.h"
#include "Mac/DerazIrovud/Source/MacBulkInterface.h"
#include "Platform/DeviceRegistry.h"
#include "Platform/UsbDevice.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr uint16_t kProducts[] = {0xF6, 0x5E, 0x5D, 0x309, 0x335, 0x326, 0xF4, 0x5F};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orvelfuzz::RefuseAssertions("BulkSensorInfo");
    if (size == 0) {
        return 0;
    }
    const uint16_t product = kProducts[data[0] & 7];
    const uint16_t firmware = (data[0] & 8) != 0 ? 39 : 38;

    plat::ScopedDeviceRegistry registry;
    auto device = plat::UsbDevice::Create(ORVEL_VENDOR_ID, product, 0x14100000, firmware);
    plat::UsbInterfaceDescription description;
    description.pipes = {{plat::kUsbIn, 1, plat::kUsbInterrupt, 8, 1}, {plat::kUsbIn, 2, plat::kUsbBulk, 512, 0}};
    device->AddInterface(description);
    plat::RegisterUsbDevice(device);

    size_t at = 1;
    device->SetControlHandler([&](const plat::UsbControlRequest&, std::vector<uint8_t>* answer) {
        if (at >= size) {
            return plat::kIOUSBPipeStalled;
        }
        const uint8_t record = data[at++];
        const size_t length = record & 7;
        for (size_t i = 0; i < length && at < size; ++i) {
            answer->push_back(data[at++]);
        }
        return (record & 0x80) != 0 ? plat::kIOUSBPipeStalled : plat::kIOSuccess;
    });

    CMacBulkInterface::Grid table;
    const bool known = CMacBulkInterface::GridForProduct(product, &table);
    {
        CMacBulkInterface bulk;
        const bool opened = bulk.OpenDevice(DeviceInfo{ORVEL_VENDOR_ID, product, 0x14100000, 0, 0});
        orvelfuzz::Check(!opened || known);
        if (opened) {
            const int64_t cells = int64_t{bulk.GetNumberOfRows()} * bulk.GetNumberOfColumns();
            orvelfuzz::Check(cells > 0 && cells * 2 <= CMacBulkInterface::kMaxFrameBytes);
            orvelfuzz::Check(bulk.GetNumberDataBufferSize() == table.frameBytes);
            orvelfuzz::Check(bulk.RawFrames().GetFrameSize() == static_cast<int32_t>(table.frameBytes));
            orvelfuzz::Check(bulk.GetPitch() > 0);
        }
        bulk.CloseDevice();
    }
    orvelfuzz::Check(device->LiveInterfaceHandles() == 0 && device->OpenInterfaces() == 0);
    return 0;
}
