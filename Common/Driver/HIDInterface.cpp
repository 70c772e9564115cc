/*
 * Switches this vendor's sensors between touch, HID, both or neither by sending fixed 64-byte
 * reports whenever one of two flags changes. Each setter stores its flag and calls
 * SendConfigCommand, which picks by product id between one output report and three feature
 * reports.
 */
#include "Common/Driver/HIDInterface.h"

#include "Common/Foundation/VendorID.h"

#include <algorithm>
#include <array>

namespace {

constexpr size_t kModeReportSize = 64;

// Sensors switched by one output report.
constexpr std::array<uint16_t, 3> kOutputReportProducts = {0x32A, 0x32B, 0x32C};
// Sensors switched by three feature reports.
constexpr std::array<uint16_t, 10> kFeatureReportProducts = {0x34A, 0x34B, 0x34D, 0x34E, 0x34F,
                                                              0x350, 0x351, 0x352, 0x353, 0x354};

template <size_t N>
bool Contains(const std::array<uint16_t, N>& products, uint16_t product)
{
    return std::find(products.begin(), products.end(), product) != products.end();
}

std::vector<uint8_t> ModeReport(uint8_t id, std::initializer_list<uint8_t> rest)
{
    // Zero-filled to 64 bytes, with the id at byte 0 and the rest from byte 1; the rest must fit
    // in 63 bytes.
    std::vector<uint8_t> report(kModeReportSize, 0);
    report[0] = id;
    std::copy(rest.begin(), rest.end(), report.begin() + 1);
    return report;
}

} // namespace

void CHIDInterface::SetTouchEnableDisable(bool enable_I)
{
    if (enable_I == mTouchEnabled) {
        return;
    }
    mTouchEnabled = enable_I;
    SendConfigCommand();
}

void CHIDInterface::SetHidEnableDisable(bool enable_I)
{
    if (enable_I == mHidEnabled) {
        return;
    }
    mHidEnabled = enable_I;
    SendConfigCommand();
}

void CHIDInterface::SendConfigCommand()
{
    const uint32_t sensorID = GetSensorID();
    // Sensors of other vendors get no report at all.
    if ((sensorID >> 16) != ORVEL_VENDOR_ID) {
        return;
    }
    const uint16_t product = static_cast<uint16_t>(sensorID & 0xFFFF);
    const uint8_t touch = mTouchEnabled ? 1 : 0;
    const uint8_t hid = mHidEnabled ? 1 : 0;
    // The last byte is 3 with both flags on, 1 with touch only, and 0 whenever touch is off,
    // whatever the HID flag says.
    if (Contains(kOutputReportProducts, product)) {
        Write(ModeReport(0x06, {0x06, 0x00, 0x01, static_cast<uint8_t>(touch ? (hid << 1) | 1 : 0)}));
    } else if (Contains(kFeatureReportProducts, product)) {
        SetFeature(ModeReport(0x03, {0x00}));
        // This sends 1 with touch off and 2 with touch on; the next report sends 3 or 2 by the HID
        // flag when touch is on, else 0.
        SetFeature(ModeReport(0x0E, {static_cast<uint8_t>(touch + 1)}));
        SetFeature(ModeReport(0x21, {static_cast<uint8_t>(touch ? hid | 0x02 : 0)}));
    }
}
