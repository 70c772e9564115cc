#pragma once

#include "Common/Foundation/TouchData.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Report decoders of the display-integrated sensors that see more than one
// contact. Contact states follow CAbsoluteTD::GenerateState; a contact with
// no state stays out of the frame.
namespace HVXReport {
constexpr size_t k2FingerSize = 14;
constexpr size_t kK4Size = 40;
constexpr size_t kK4DemoShortSize = 58;
constexpr size_t kK4DemoLongSize = 62;
constexpr int32_t kK4ContactSize = 42;
// Contacts in one multi-contact report, and in one scan.
constexpr uint8_t kK4RecordsPerReport = 5;
constexpr uint8_t kK4MaxContacts = 20;
} // namespace HVXReport

// Two slots in a fixed 14-byte report; the plus variant also carries a
// count of synthetic fingers (0 to 3) for its advanced gestures.
class CHVX2FingerDecoder {
public:
    explicit CHVX2FingerDecoder(bool plus_I);

    // True when the report made a frame (also an empty one), copied into
    // frame_O; a report of another length changes nothing.
    bool ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O);
    // Both slots are read as untouched before.
    void ForgetContacts() { mPrevStates.fill(0); }

    const std::array<uint32_t, 2>& PrevStates() const { return mPrevStates; }

private:
    TouchData mFrame;
    std::array<uint32_t, 2> mPrevStates{};
    bool mPlus;
};

// The serial sensor's 14 bytes; every coordinate is two 7-bit bytes, the
// first holding the upper seven bits.
struct SERIALHVX_2FT_FORMAT {
    uint8_t unread0;
    uint8_t status; // bit 0 slot 0 touching, bit 1 slot 1
    uint8_t x0[2];
    uint8_t y0[2];
    uint8_t unused6[2];
    uint8_t x1[2];
    uint8_t y1[2];
    uint8_t unused12[2];
};
static_assert(sizeof(SERIALHVX_2FT_FORMAT) == 14);
static_assert(offsetof(SERIALHVX_2FT_FORMAT, x1) == 8);

// The same two slots behind a serial link. A lifted slot is reported once,
// as its last contact with eUp, then forgotten.
class CHVXSerial2FingerDecoder {
public:
    static constexpr uint32_t kSlots = 2;

    CHVXSerial2FingerDecoder();

    bool ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O);
    // True (and the record filled) for a report of exactly 14 bytes.
    static bool ChunkInputReport(const std::vector<uint8_t>& report_I, SERIALHVX_2FT_FORMAT& format_O);
    static int32_t Coordinate(const uint8_t (&bytes_I)[2]);
    // Both slots are read as untouched before, no lift left to send.
    void ForgetContacts();
    // Keeps a copy of the finger as the slot's last contact, state eUp;
    // null clears the slot. Slots other than 0 and 1 are refused.
    void SetLastFingerData(uint32_t index_I, const Finger* finger_I);

    const Finger& LastFinger(uint32_t index_I) const { return mLastFingerData.at(index_I); }
    const std::array<uint32_t, kSlots>& PrevStates() const { return mPrevStates; }

private:
    // Adds the slot's last contact when it holds one, and clears the slot.
    void FlushLast(uint32_t index_I);

    TouchData mTouchData;
    std::array<Finger, kSlots> mLastFingerData;
    std::array<uint32_t, kSlots> mPrevStates{};
};

// Multi-contact reports: up to five contact records each, the scan's count
// in its first report and the rest in continuation reports (count 0).
class CHVXK4Decoder {
public:
    // The demonstration variant reads longer records from 58- or 62-byte
    // reports and delivers every complete scan, also an empty one.
    explicit CHVXK4Decoder(bool demo_I);

    // Forgets the scan in progress.
    void Init();
    // The scan in progress, and every contact key's state.
    void ForgetContacts();
    // True when a scan completed with this report (see the constructor).
    bool ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O);

    uint8_t PendingContacts() const { return mPendingContacts; }
    // State of the contact key (low byte of the contact id); 0 when unseen.
    uint32_t ContactState(uint8_t key_I) const { return mContactStates[key_I]; }

private:
    bool Accepts(size_t size_I) const;
    void AbandonScan();

    TouchData mContactFrame;
    std::array<uint32_t, 256> mContactStates{};
    uint8_t mPendingContacts = 0;
    bool mDemo;
};
