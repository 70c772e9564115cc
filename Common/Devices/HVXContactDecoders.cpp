/*
 * Turns raw reports from the integrated sensor into touch frames, using three decoders. The
 * two-slot decoder reads a fixed report made of a status byte and two positions. The serial
 * decoder reads a packed two-slot record with 7-bit coordinate bytes and sends each lift once,
 * taken from the last touching copy of the finger. The multi-contact decoder gathers a scan that
 * may span several reports and emits a frame only when the scan is complete. Each decoder keeps
 * the previous state per slot or contact ID to derive down, hover and up, so reports must arrive
 * in order; ForgetContacts drops that state.
 */
#include "Common/Devices/HVXContactDecoders.h"

#include "Common/Devices/AbsoluteTD.h"
#include "Common/Foundation/OrvAssert.h"

#include <cstring>

namespace {

// Little-endian 16-bit read: bytes 0x34, 0x12 give 0x1234. The caller keeps at_I + 1 inside the
// report.
uint16_t Word(const std::vector<uint8_t>& report_I, size_t at_I)
{
    return static_cast<uint16_t>(report_I[at_I] | (report_I[at_I + 1] << 8));
}

// The position goes into both the processed and the raw data, and both get the no-pressure marker.
Finger SlotFinger(uint32_t index_I, uint32_t id_I, const SPoint& position_I, uint32_t state_I)
{
    Finger finger;
    finger.SetFirmwareIndex(index_I);
    finger.SetID(id_I);
    finger.SetPosition(position_I);
    finger.RawData().SetPosition(position_I);
    finger.SetPressure(CAbsoluteTD::kNoPressureReading);
    finger.RawData().SetPressure(CAbsoluteTD::kNoPressureReading);
    finger.SetState(state_I);
    return finger;
}

} // namespace

// ---- Two slots --------------------------------------------------------------------

CHVX2FingerDecoder::CHVX2FingerDecoder(bool plus_I) : mPlus(plus_I)
{
    // Room for the two slots plus up to three synthetic fingers.
    mFrame.reserve(5, 0, 0);
}

bool CHVX2FingerDecoder::ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O)
{
    if (report_I.size() != HVXReport::k2FingerSize) {
        return false;
    }
    mFrame.clear();
    // Bit i of the status byte is slot i's touch flag; in plus mode, bits 2 and 3 hold the
    // synthetic count.
    const uint8_t status = report_I[1];
    for (uint32_t i = 0; i < 2; ++i) {
        const uint32_t state = CAbsoluteTD::GenerateState(((status >> i) & 1u) != 0, mPrevStates[i]);
        if (state != eNone) {
            // Slot i's x is the word at byte 2 + 2i and its y the word at 6 + 2i; the firmware
            // index and the ID are both the slot number.
            mFrame.addFinger(SlotFinger(i, i, SPoint(Word(report_I, 2 + 2 * i), Word(report_I, 6 + 2 * i)), state));
        }
        mPrevStates[i] = state;
    }
    if (mPlus) {
        const uint32_t synthetic = (status >> 2) & 0x03u;
        for (uint32_t n = 0; n < synthetic; ++n) {
            // Synthetic fingers take IDs 2, 3 and 4, after the two real slots.
            mFrame.addFakeFinger(2 + n, 2 + n);
        }
    }
    // Any report of the right size yields a frame, even one with no fingers.
    frame_O = mFrame;
    return true;
}

// ---- Two slots over a serial link -----------------------------------------------

CHVXSerial2FingerDecoder::CHVXSerial2FingerDecoder()
{
    mTouchData.reserve(kSlots * 2, 0, 0);
}

bool CHVXSerial2FingerDecoder::ChunkInputReport(const std::vector<uint8_t>& report_I, SERIALHVX_2FT_FORMAT& format_O)
{
    if (report_I.size() != sizeof(SERIALHVX_2FT_FORMAT)) {
        return false;
    }
    std::memcpy(&format_O, report_I.data(), sizeof(format_O));
    return true;
}

int32_t CHVXSerial2FingerDecoder::Coordinate(const uint8_t (&bytes_I)[2])
{
    // Each byte carries seven bits, high part first: {0x01, 0x05} gives 1 * 128 + 5 = 133. The top
    // bit of each byte is ignored, so values run from 0 to 16383.
    return (bytes_I[0] & 0x7F) * 128 + (bytes_I[1] & 0x7F);
}

void CHVXSerial2FingerDecoder::SetLastFingerData(uint32_t index_I, const Finger* finger_I)
{
    if (index_I >= kSlots) {
        ORV_ASSERT_TEXT(false, "(fingerIdx_I >= 0) && (fingerIdx_I < TI_MAX_NUM_FINGERS)");
        return;
    }
    if (finger_I == nullptr) {
        mLastFingerData[index_I] = Finger();
        return;
    }
    mLastFingerData[index_I] = *finger_I;
    // Stored as a lift: FlushLast sends this copy, at the last touching position, when the slot
    // goes up.
    mLastFingerData[index_I].SetState(eUp);
}

void CHVXSerial2FingerDecoder::ForgetContacts()
{
    for (uint32_t i = 0; i < kSlots; ++i) {
        SetLastFingerData(i, nullptr);
    }
    mPrevStates.fill(0);
}

void CHVXSerial2FingerDecoder::FlushLast(uint32_t index_I)
{
    // The stored copy is replaced right after the add, so the same lift is not sent twice.
    if (mLastFingerData[index_I].HasState(eUp)) {
        mTouchData.addFinger(mLastFingerData[index_I]);
    }
    SetLastFingerData(index_I, nullptr);
}

bool CHVXSerial2FingerDecoder::ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O)
{
    SERIALHVX_2FT_FORMAT format{};
    if (!ChunkInputReport(report_I, format)) {
        return false;
    }
    const std::array<SPoint, kSlots> positions = {SPoint(Coordinate(format.x0), Coordinate(format.y0)),
                                                  SPoint(Coordinate(format.x1), Coordinate(format.y1))};
    std::array<Finger, kSlots> slots;
    std::array<bool, kSlots> present{};
    for (uint32_t i = 0; i < kSlots; ++i) {
        const bool touching = ((format.status >> i) & 1u) != 0;
        uint32_t state = eNone;
        const uint32_t previous = mPrevStates[i];
        // Touching after none or up is a touch-down; after that it stays down plus hover. Any
        // release gives up.
        if (previous == eNone || previous == eUp) {
            state = touching ? eDown : eUp;
        } else if (previous == eDown || previous == (eDown | eHover)) {
            state = touching ? (eDown | eHover) : eUp;
        } else {
            ORV_ASSERT_MSG("Unknown finger status while processing touch data!");
            // The slot is skipped with its previous state kept, and it counts as absent.
            continue;
        }
        mPrevStates[i] = state;
        slots[i] = SlotFinger(i, i, positions[i], state);
        // A state with up marks the slot absent, including an idle slot that keeps reporting up.
        present[i] = (state & eUp) == 0;
    }

    // Slot 0 always precedes slot 1 in the frame. A slot that stops touching contributes its
    // stored lift, not this report's up finger.
    mTouchData.clear();
    if (present[0]) {
        mTouchData.addFinger(slots[0]);
        SetLastFingerData(0, &slots[0]);
        if (present[1]) {
            mTouchData.addFinger(slots[1]);
            SetLastFingerData(1, &slots[1]);
        } else {
            FlushLast(1);
        }
    } else if (present[1]) {
        FlushLast(0);
        mTouchData.addFinger(slots[1]);
        SetLastFingerData(1, &slots[1]);
    } else {
        FlushLast(0);
        FlushLast(1);
        // With both slots idle and no lift pending, there is no frame to send.
        if (mTouchData.numFingers() == 0) {
            return false;
        }
    }
    frame_O = mTouchData;
    return true;
}

// ---- Multi-contact scans ------------------------------------------------------------

CHVXK4Decoder::CHVXK4Decoder(bool demo_I) : mDemo(demo_I)
{
    mContactFrame.reserve(HVXReport::kK4MaxContacts, 0, 0);
}

void CHVXK4Decoder::Init()
{
    AbandonScan();
}

void CHVXK4Decoder::ForgetContacts()
{
    AbandonScan();
    mContactStates.fill(0);
}

void CHVXK4Decoder::AbandonScan()
{
    mContactFrame.clear();
    mPendingContacts = 0;
}

bool CHVXK4Decoder::Accepts(size_t size_I) const
{
    if (mDemo) {
        return size_I == HVXReport::kK4DemoShortSize || size_I == HVXReport::kK4DemoLongSize;
    }
    return size_I == HVXReport::kK4Size;
}

bool CHVXK4Decoder::ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O)
{
    if (!Accepts(report_I.size())) {
        return false;
    }
    const uint8_t announced = report_I[2];
    // A count above the maximum is rejected, and the partial scan is dropped with it.
    if (announced > HVXReport::kK4MaxContacts) {
        AbandonScan();
        return false;
    }
    // A count opens a new scan: when the rest of the previous one was lost,
    // its contacts must not join this one's.
    if (announced != 0 && mPendingContacts != 0) {
        AbandonScan();
    }
    // With R records per report and 2R + 1 contacts announced, the first report reads R and leaves
    // R + 1 pending. A continuation with count 0 then reads R and leaves 1, and the next report
    // reads the last record and completes the scan.
    uint8_t records = HVXReport::kK4RecordsPerReport;
    if (announced > HVXReport::kK4RecordsPerReport) {
        mPendingContacts = static_cast<uint8_t>(announced - HVXReport::kK4RecordsPerReport);
    } else if (announced == 0 && mPendingContacts > HVXReport::kK4RecordsPerReport) {
        mPendingContacts = static_cast<uint8_t>(mPendingContacts - HVXReport::kK4RecordsPerReport);
    } else {
        // A count of 0 with nothing pending reads no records and completes an empty scan.
        records = announced != 0 ? announced : mPendingContacts;
        mPendingContacts = 0;
    }

    // Records start at byte 3 and are 7 bytes long, or 11 in demo reports. Each begins with a flag
    // byte and a two-byte ID; x and y sit at xAt and xAt + 2.
    const size_t stride = mDemo ? 11 : 7;
    const size_t xAt = mDemo ? 7 : 3;
    for (uint32_t i = 0; i < records; ++i) {
        const size_t at = 3 + stride * i;
        const uint16_t id = Word(report_I, at + 1);
        // Touch state is kept per low byte of the contact ID.
        const auto key = static_cast<uint8_t>(id & 0xFF);
        const uint32_t state = CAbsoluteTD::GenerateState((report_I[at] & 0x01) != 0, mContactStates[key]);
        mContactStates[key] = state;
        if (state == eNone) {
            continue;
        }
        // The firmware index is the record's place within this report, so it restarts at 0 in a
        // continuation report.
        Finger finger = SlotFinger(i, id, SPoint(Word(report_I, at + xAt), Word(report_I, at + xAt + 2)), state);
        finger.SetSize(HVXReport::kK4ContactSize, HVXReport::kK4ContactSize);
        finger.RawData().SetSize(HVXReport::kK4ContactSize, HVXReport::kK4ContactSize);
        mContactFrame.addFinger(finger);
    }
    if (mPendingContacts != 0) {
        // While the scan is still open, the contacts gathered so far stay in mContactFrame for the
        // next report.
        return false;
    }
    // Demo streams emit even an empty completed scan; other streams emit only a frame that has
    // contacts.
    const bool produced = mDemo || mContactFrame.numFingers() != 0;
    if (produced) {
        frame_O = mContactFrame;
    }
    mContactFrame.clear();
    return produced;
}
