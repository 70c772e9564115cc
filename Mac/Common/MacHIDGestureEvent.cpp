/*
 * Posts synthetic gesture events in two ways. Swipe and smart zoom replay recorded serialized
 * events, patched where needed and placed at the pointer. Rotate, scroll and magnify events start
 * blank, and their sub-type, amount and state bytes are written into the record at offsets that
 * differ between OS X generations. Every poster shares one record, mHolders, of the kinds each
 * owner has begun and the phases it joined; RecordBegin and RecordEnd use it to open a kind's
 * gesture with its first owner and close it with its last. New picks the OSX108 poster, which
 * tracks no phases, or the OSX1010 poster, which runs a began/changed/ended phase per kind in
 * mPhase.
 */
#include "Mac/Common/MacHIDGestureEvent.h"

#include "Common/Driver/SystemState.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvNotice.h"
#include "Common/Foundation/OSTypes.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Recorded gesture events without touch data, in the window server's
// serialized form (see plat::SystemEvent::CreateFromData): a swipe-type
// gesture and a double-tap smart magnify.
constexpr std::array<uint8_t, 136> kGestureEventWithoutTouchBytes = {
    0x00, 0x01, 0x40, 0x01, 0x00, 0x00, 0x00, 0x1D, 0x00, 0x02, 0xD0, 0x02, 0x40, 0x89, 0x60, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x40, 0x79, 0x38, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x80, 0x03,
    0x00, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0x00, 0x01, 0x80, 0x04, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x40, 0x65, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x40, 0x66,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x40, 0x67, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x40, 0x68,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xD0, 0x69, 0xBF, 0xD0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x40, 0x6E, 0x00, 0x00, 0x00, 0x17,
    0x00, 0x01, 0x40, 0x6F, 0x00, 0x00, 0x00, 0x04, 0x00, 0x01, 0x40, 0x70, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x01, 0x40, 0x74, 0x00, 0x00, 0x00, 0x00,
};
constexpr std::array<uint8_t, 468> kDoubleTapEventWithoutTouchBytes = {
    0x00, 0x01, 0x40, 0x01, 0x00, 0x00, 0x00, 0x1D, 0x00, 0x02, 0xD0, 0x02, 0x40, 0x89, 0x60, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x40, 0x79, 0x38, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x80, 0x03,
    0x00, 0x00, 0x00, 0x12, 0x34, 0x56, 0x79, 0xF0, 0x00, 0x01, 0x80, 0x04, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x40, 0x6E, 0x00, 0x00, 0x00, 0x16, 0x01, 0x40, 0x10, 0x78,
    0x0B, 0x30, 0x55, 0x7A, 0x9F, 0xC4, 0xE9, 0x0E, 0x33, 0x58, 0x7D, 0xA2, 0xC7, 0xEC, 0x11, 0x36,
    0x5B, 0x80, 0xA5, 0xCA, 0xEF, 0x14, 0x39, 0x5E, 0x83, 0xA8, 0xCD, 0xF2, 0x17, 0x3C, 0x61, 0x86,
    0xAB, 0xD0, 0xF5, 0x1A, 0x3F, 0x64, 0x89, 0xAE, 0xD3, 0xF8, 0x1D, 0x42, 0x67, 0x8C, 0xB1, 0xD6,
    0xFB, 0x20, 0x45, 0x6A, 0x8F, 0xB4, 0xD9, 0xFE, 0x23, 0x48, 0x6D, 0x92, 0xB7, 0xDC, 0x01, 0x26,
    0x4B, 0x70, 0x95, 0xBA, 0xDF, 0x04, 0x29, 0x4E, 0x73, 0x98, 0xBD, 0xE2, 0x07, 0x2C, 0x51, 0x76,
    0x9B, 0xC0, 0xE5, 0x0A, 0x2F, 0x54, 0x79, 0x9E, 0xC3, 0xE8, 0x0D, 0x32, 0x57, 0x7C, 0xA1, 0xC6,
    0xEB, 0x10, 0x35, 0x5A, 0x7F, 0xA4, 0xC9, 0xEE, 0x13, 0x38, 0x5D, 0x82, 0xA7, 0xCC, 0xF1, 0x16,
    0x3B, 0x60, 0x85, 0xAA, 0xCF, 0xF4, 0x19, 0x3E, 0x63, 0x88, 0xAD, 0xD2, 0xF7, 0x1C, 0x41, 0x66,
    0x8B, 0xB0, 0xD5, 0xFA, 0x1F, 0x44, 0x69, 0x8E, 0xB3, 0xD8, 0xFD, 0x22, 0x47, 0x6C, 0x91, 0xB6,
    0xDB, 0x00, 0x25, 0x4A, 0x6F, 0x94, 0xB9, 0xDE, 0x03, 0x28, 0x4D, 0x72, 0x97, 0xBC, 0xE1, 0x06,
    0x2B, 0x50, 0x75, 0x9A, 0xBF, 0xE4, 0x09, 0x2E, 0x53, 0x78, 0x9D, 0xC2, 0xE7, 0x0C, 0x31, 0x56,
    0x7B, 0xA0, 0xC5, 0xEA, 0x0F, 0x34, 0x59, 0x7E, 0xA3, 0xC8, 0xED, 0x12, 0x37, 0x5C, 0x81, 0xA6,
    0xCB, 0xF0, 0x15, 0x3A, 0x5F, 0x84, 0xA9, 0xCE, 0xF3, 0x18, 0x3D, 0x62, 0x87, 0xAC, 0xD1, 0xF6,
    0x1B, 0x40, 0x65, 0x8A, 0xAF, 0xD4, 0xF9, 0x1E, 0x43, 0x68, 0x8D, 0xB2, 0xD7, 0xFC, 0x21, 0x46,
    0x6B, 0x90, 0xB5, 0xDA, 0xFF, 0x24, 0x49, 0x6E, 0x93, 0xB8, 0xDD, 0x02, 0x27, 0x4C, 0x71, 0x96,
    0xBB, 0xE0, 0x05, 0x2A, 0x4F, 0x74, 0x99, 0xBE, 0xE3, 0x08, 0x2D, 0x52, 0x77, 0x9C, 0xC1, 0xE6,
    0x0B, 0x30, 0x55, 0x7A, 0x9F, 0xC4, 0xE9, 0x0E, 0x33, 0x58, 0x7D, 0xA2, 0xC7, 0xEC, 0x11, 0x36,
    0x5B, 0x80, 0xA5, 0xCA, 0xEF, 0x14, 0x39, 0x5E, 0x83, 0xA8, 0xCD, 0xF2, 0x17, 0x3C, 0x61, 0x86,
    0xAB, 0xD0, 0xF5, 0x1A, 0x3F, 0x64, 0x89, 0xAE, 0xD3, 0xF8, 0x1D, 0x42, 0x67, 0x8C, 0xB1, 0xD6,
    0xFB, 0x20, 0x45, 0x6A, 0x8F, 0xB4, 0xD9, 0xFE, 0x23, 0x48, 0x6D, 0x92, 0xB7, 0xDC, 0x01, 0x26,
    0x00, 0x01, 0x40, 0x65, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x40, 0x66, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x01, 0x40, 0x67, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x40, 0x68, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x02, 0xD0, 0x69, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x40, 0x6F, 0x00, 0x00, 0x00, 0x04, 0x00, 0x01, 0x40, 0x70,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x40, 0x71, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x40, 0x72,
    0x00, 0x00, 0x00, 0x00,
};

// Where the swipe template is patched: the sub-type entry's value, then the
// last entry's header and value.
constexpr size_t kSwipeSubTypeValueOffset = 108;
// The header at 128 and the value at 132 are the last 8 bytes of the 136-byte swipe template, so
// the four-byte writes end exactly at its end.
constexpr size_t kSwipeLastEntryHeaderOffset = 128;
constexpr size_t kSwipeLastEntryValueOffset = 132;
// Written over the template's last entry header, so that entry carries the swipe mask.
constexpr uint32_t kSwipeMaskEntryHeader = 0x00014073;

// Most significant byte first. For example, eIOHIDEventTypeSwipe (16) becomes 00 00 00 10.
void WriteBE32(uint8_t* p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

// If the bytes don't parse into an event, the call returns quietly and nothing is posted.
// Otherwise the event is moved to the current pointer, wrapped to 16 bits, before it is posted.
void PostTemplate(std::span<const uint8_t> bytes)
{
    auto event = plat::SystemEvent::CreateFromData(bytes);
    if (!event) {
        return;
    }
    int16_t x = 0;
    int16_t y = 0;
    CMacHIDGestureEvent::GetMouseLocationInScreenCoordinates(&x, &y);
    event->SetLocation(x, y);
    plat::PostEvent(*event);
}

} // namespace

// The 10.10 check comes first, so any system from 10.10 on gets the OSX1010 poster and every other
// system gets the OSX108 one. Systems at or below 10.7 also log a one-time notice.
std::unique_ptr<CMacHIDGestureEvent> CMacHIDGestureEvent::New()
{
    const EOSType os = CSystemState::GetOSType();
    if (os >= eOSX1010) {
        return std::make_unique<CMacHIDGestureEventOSX1010>();
    }
    if (os <= eOSX107) {
        // Systems before OS X 10.8 are ones the driver serves (scroll
        // direction, swipes, application switches follow them), so this is
        // no broken expectation: their gestures go out in the 10.8 form.
        OrvNotice::Once("Gesture events are posted in the form of OS X 10.8, the earliest system that has it.");
    }
    return std::make_unique<CMacHIDGestureEventOSX108>();
}

std::span<const uint8_t> CMacHIDGestureEvent::SwipeTemplate()
{
    return kGestureEventWithoutTouchBytes;
}

std::span<const uint8_t> CMacHIDGestureEvent::SmartZoomTemplate()
{
    return kDoubleTapEventWithoutTouchBytes;
}

void CMacHIDGestureEvent::PostSwipe(IOHIDSwipeMask mask)
{
    // Each call patches a fresh copy, so the constexpr template is never changed and earlier
    // swipes leave nothing behind.
    std::vector<uint8_t> bytes(kGestureEventWithoutTouchBytes.begin(), kGestureEventWithoutTouchBytes.end());
    WriteBE32(bytes.data() + kSwipeSubTypeValueOffset, eIOHIDEventTypeSwipe);
    WriteBE32(bytes.data() + kSwipeLastEntryHeaderOffset, kSwipeMaskEntryHeader);
    // For example, kIOHIDSwipeLeft (4) writes 00 00 00 04 into bytes 132 to 135.
    WriteBE32(bytes.data() + kSwipeLastEntryValueOffset, mask);
    PostTemplate(bytes);
}

void CMacHIDGestureEvent::PostSmartZoom()
{
    PostTemplate(kDoubleTapEventWithoutTouchBytes);
}

// Rotation, scroll and zoom take slots 0 to 2. Any other kind gets kRecordedKinds (3), the spare
// last slot of a kKinds-sized table, and KindBit maps that slot to 0, so such a kind is never
// recorded.
size_t CMacHIDGestureEvent::KindIndex(EIOHIDEventType kind)
{
    switch (kind) {
    case eIOHIDEventTypeRotation: return 0;
    case eIOHIDEventTypeScroll: return 1;
    case eIOHIDEventTypeZoom: return 2;
    default: return kRecordedKinds;
    }
}

// index must be below kRecordedKinds; it is not checked.
EIOHIDEventType CMacHIDGestureEvent::KindAt(size_t index)
{
    static constexpr EIOHIDEventType kRecorded[kRecordedKinds] = {eIOHIDEventTypeRotation, eIOHIDEventTypeScroll,
                                                                  eIOHIDEventTypeZoom};
    return kRecorded[index];
}

namespace {

// Owners holding gestures at once that the record has room for from the
// start: more than that many devices gesturing at once grow it, once.
constexpr size_t kHoldersKept = 8;

// Only began (1) and changed (2) count as running. Ended (4) and 0, meaning no phase yet, do not.
bool PhaseRuns(uint8_t phase)
{
    return phase == CMacHIDGestureEvent::kPhaseBegan || phase == CMacHIDGestureEvent::kPhaseChanged;
}

} // namespace

CMacHIDGestureEvent::CMacHIDGestureEvent()
{
    // Holders are created only by push_back in RecordBegin, so up to eight owners at once cause no
    // reallocation.
    mHolders.reserve(kHoldersKept);
}

CMacHIDGestureEvent::SHolder* CMacHIDGestureEvent::HolderOf(uint32_t owner)
{
    // Forwards to the const lookup; the const_cast is sound because this overload is reached only
    // through a non-const object.
    return const_cast<SHolder*>(std::as_const(*this).HolderOf(owner));
}

const CMacHIDGestureEvent::SHolder* CMacHIDGestureEvent::HolderOf(uint32_t owner) const
{
    for (const SHolder& holder : mHolders) {
        if (holder.owner == owner) {
            return &holder;
        }
    }
    return nullptr;
}

// For a kind with no bit (any unrecorded kind), the mask is 0 and the answer is always false.
bool CMacHIDGestureEvent::Begun(EIOHIDEventType kind) const
{
    const uint8_t bit = KindBit(kind);
    for (const SHolder& holder : mHolders) {
        if ((holder.begun & bit) != 0) {
            return true;
        }
    }
    return false;
}

bool CMacHIDGestureEvent::Begun(EIOHIDEventType kind, uint32_t owner) const
{
    const SHolder* holder = HolderOf(owner);
    return holder != nullptr && (holder->begun & KindBit(kind)) != 0;
}

// Unrecorded kinds are posted without touching the record. The owner's holder is looked up only
// after the possible end call, because that end goes through RecordEnd, which can erase the
// holder. For example, if owner 1 alone holds zoom and begins zoom again, its end goes out, the
// holder is erased and recreated, and the begin is posted. If owner 2 also holds zoom, owner 1
// only keeps its bit and nothing is posted.
bool CMacHIDGestureEvent::RecordBegin(EIOHIDEventType kind, uint32_t owner)
{
    const uint8_t bit = KindBit(kind);
    if (bit == 0) {
        return true;
    }
    bool others = false;
    for (const SHolder& holder : mHolders) {
        others = others || (holder.owner != owner && (holder.begun & bit) != 0);
    }
    if (!others && Begun(kind, owner)) {
        PostGesture(eIOHIDEventTypeEndGesture, kind, owner);
    }
    SHolder* holder = HolderOf(owner);
    if (holder == nullptr) {
        // Created with no bits, then given this kind's bit at once. Because of that, every stored
        // holder always holds at least one kind.
        mHolders.push_back(SHolder{owner, 0, 0});
        holder = &mHolders.back();
    }
    holder->begun |= bit;
    return !others;
}

// Unrecorded kinds post with no bookkeeping. An end from an owner that doesn't hold the kind
// returns post false, so nothing goes out. When the owner's last kind ends, leftPhases keeps only
// the phases no other holder joined. For example, if owner 1 has scroll and zoom phases and owner
// 2 has zoom, the result is the scroll bit (2).
CMacHIDGestureEvent::SEnd CMacHIDGestureEvent::RecordEnd(EIOHIDEventType kind, uint32_t owner)
{
    SEnd end;
    const uint8_t bit = KindBit(kind);
    if (bit == 0) {
        end.post = true;
        return end;
    }
    SHolder* holder = HolderOf(owner);
    if (holder == nullptr || (holder->begun & bit) == 0) {
        return end;
    }
    holder->begun &= static_cast<uint8_t>(~bit);
    if (holder->begun == 0) {
        // Its last gesture: it leaves every phase it took part in.
        uint8_t sharedPhases = 0;
        for (const SHolder& other : mHolders) {
            if (&other != holder) {
                sharedPhases |= other.phases;
            }
        }
        end.leftPhases = static_cast<uint8_t>(holder->phases & ~sharedPhases);
        // The erase position is computed from the holder's pointer. After this line holder
        // dangles, and nothing below reads it.
        mHolders.erase(mHolders.begin() + (holder - mHolders.data()));
    }
    // Posted only once no owner holds the kind, so the last owner's end closes the gesture.
    end.post = !Begun(kind);
    return end;
}

// An owner with no begun gesture has no holder, so its amounts join no phase.
void CMacHIDGestureEvent::JoinPhase(EIOHIDEventType kind, uint32_t owner)
{
    if (SHolder* holder = HolderOf(owner)) {
        holder->phases |= KindBit(kind);
    }
}

bool CMacHIDGestureEvent::PhaseHeldByOthers(EIOHIDEventType kind, uint32_t owner) const
{
    const uint8_t bit = KindBit(kind);
    for (const SHolder& holder : mHolders) {
        if (holder.owner != owner && (holder.phases & bit) != 0) {
            return true;
        }
    }
    return false;
}

// Clears the kind's phase bit from every holder once the phase has ended.
void CMacHIDGestureEvent::PhaseOver(EIOHIDEventType kind)
{
    const auto keep = static_cast<uint8_t>(~KindBit(kind));
    for (SHolder& holder : mHolders) {
        holder.phases &= keep;
    }
}

// Each end goes through the virtual PostGesture and so through RecordEnd. The holder disappears
// with the last kind it held.
void CMacHIDGestureEvent::EndBegunGestures(uint32_t owner)
{
    for (size_t index = 0; index < kRecordedKinds; ++index) {
        const EIOHIDEventType kind = KindAt(index);
        if (Begun(kind, owner)) {
            PostGesture(eIOHIDEventTypeEndGesture, kind, owner);
        }
    }
}

void CMacHIDGestureEvent::EndBegunGestures()
{
    // Each round ends the first holder's gestures, and with them the holder.
    while (!mHolders.empty()) {
        // This loop terminates because every stored holder holds some kind, and ending all of them
        // erases the front holder.
        EndBegunGestures(mHolders.front().owner);
    }
}

// Any fraction is dropped first, then the value wraps into 16 bits. For example, 70000 becomes
// 4464.
void CMacHIDGestureEvent::GetMouseLocationInScreenCoordinates(int16_t* x, int16_t* y)
{
    const plat::PointerLocation at = plat::MouseLocation();
    // Cut to 16 bits as the system's own answer is.
    *x = static_cast<int16_t>(static_cast<int32_t>(at.x));
    *y = static_cast<int16_t>(static_cast<int32_t>(at.y));
}

void CMacHIDGestureEvent::Post(plat::SystemEvent& event, const char* caller) const
{
    // mDebug starts false, so tracing is printed only when a subclass sets it.
    if (mDebug) {
        std::printf("Caller Method %s\n", caller);
        std::printf("type %u sub-type %u at (%g, %g)\n", event.Type(), event.MutableRecord()[kSubTypeOffset],
                    event.X(), event.Y());
    }
    plat::PostEvent(event);
}

namespace {

// Its record is zeroed as the caller first asks for it.
plat::SystemEvent BlankGestureEvent()
{
    // The type is set after creation, so the blank record carries the gesture event type before
    // any bytes are written into it.
    plat::SystemEvent event = plat::SystemEvent::Create(nullptr);
    event.SetType(CMacHIDGestureEvent::kGestureEventType);
    return event;
}

// At the pointer the blank event was made at, cut to 16 bits as the
// system's own answer is (see GetMouseLocationInScreenCoordinates).
void SetAtPointer(plat::SystemEvent& event)
{
    // Moves the event onto its own location, wrapped to 16 bits the same way as the pointer read.
    event.SetLocation(static_cast<int16_t>(static_cast<int32_t>(event.X())),
                      static_cast<int16_t>(static_cast<int32_t>(event.Y())));
}

void WriteAmount(uint8_t* record, size_t offset, float amount)
{
    // memcpy writes the float's four native bytes at any offset, with no alignment or aliasing
    // concerns.
    std::memcpy(record + offset, &amount, sizeof amount);
}

} // namespace

// Begins and ends are gated by the shared record: a begin another owner already holds, or an end
// that isn't the last, posts nothing. The kind goes into the amount byte as a single byte, for
// example 8 for zoom.
void CMacHIDGestureEventOSX108::PostGesture(EIOHIDEventType type, EIOHIDEventType kind, uint32_t owner)
{
    if (type == eIOHIDEventTypeBeginGesture) {
        if (!RecordBegin(kind, owner)) {
            return;
        }
    } else if (!RecordEnd(kind, owner).post) {
        return;
    }
    plat::SystemEvent event = BlankGestureEvent();
    uint8_t* record = event.MutableRecord();
    record[kSubTypeOffset] = static_cast<uint8_t>(type);
    record[kAmountOffset] = static_cast<uint8_t>(kind);
    Post(event, "CMacHIDGestureEventOSX108::PostGesture(EIOHIDEventType, EIOHIDEventType)");
}

// The owner is ignored and no phase is tracked. Every amount goes out with the ended state (4).
void CMacHIDGestureEventOSX108::PostGesture(EIOHIDEventType kind, float amount, uint32_t)
{
    plat::SystemEvent event = BlankGestureEvent();
    uint8_t* record = event.MutableRecord();
    record[kSubTypeOffset] = static_cast<uint8_t>(kind);
    WriteAmount(record, kAmountOffset, amount);
    record[kStateOffset] = kPhaseEnded;
    SetAtPointer(event);
    Post(event, "CMacHIDGestureEventOSX108::PostGesture(EIOHIDEventType, float)");
}

// The begin gate is the same as in the 10.8 poster. A posted begin also sets the kind's phase to
// began, so that kind's first amount carries state 1.
void CMacHIDGestureEventOSX1010::PostGesture(EIOHIDEventType type, EIOHIDEventType kind, uint32_t owner)
{
    if (type == eIOHIDEventTypeBeginGesture) {
        if (!RecordBegin(kind, owner)) {
            return;
        }
        mPhase[KindIndex(kind)] = kPhaseBegan;
    } else {
        ORV_ASSERT_TEXT(type == eIOHIDEventTypeEndGesture, "gestureType_I == eIOHIDEventTypeEndGesture");
        // Ended amounts go out before the end event. For example, if owner 1 alone holds rotation
        // and zoom amounts are running, ending rotation erases the holder with post true and no
        // holders left. Zoom then gets an amount of 0.0 with state 4 first, and the rotation end
        // follows.
        const SEnd end = RecordEnd(kind, owner);
        // The phases other kinds began within the gesture end with it:
        // those the owner alone took part in as its last gesture ends, and
        // every one once no gesture runs any more.
        for (size_t index = 0; index < kRecordedKinds; ++index) {
            const EIOHIDEventType other = KindAt(index);
            const bool left = (end.leftPhases & KindBit(other)) != 0;
            if (other != kind && (left || (end.post && !AnyBegun())) && PhaseRuns(mPhase[index])) {
                PostEndedAmount(other);
            }
        }
        // No end event goes out here; only the kind's own phase may close, if this owner alone
        // took part in it.
        if (!end.post) {
            // The gesture runs on for its other owners; its phase too,
            // unless the owner alone took part in it.
            if ((end.leftPhases & KindBit(kind)) != 0 && PhaseRuns(mPhase[KindIndex(kind)])) {
                PostEndedAmount(kind);
            }
            return;
        }
        // Its own phase ends with it, unless another owner's amounts of
        // the kind still run in another gesture.
        if (!PhaseHeldByOthers(kind, owner)) {
            PostEndedAmount(kind);
        }
    }
    // Reached by a posted begin or by the last owner's end. In both cases the type goes in the
    // sub-type byte and the kind in the amount byte.
    plat::SystemEvent event = BlankGestureEvent();
    uint8_t* record = event.MutableRecord();
    record[kSubTypeOffset] = static_cast<uint8_t>(type);
    record[kAmountOffset] = static_cast<uint8_t>(kind);
    Post(event, "CMacHIDGestureEventOSX1010::PostGesture(EIOHIDEventType, EIOHIDEventType)");
}

// For example, after a zoom begin the phase is 1. The first amount joins the owner, goes out with
// state 1, and moves the phase to 2, so later amounts carry 2. After an ended phase, with some
// gesture still begun, the next amount starts again at 1. With no gesture begun, amounts carry 0
// or 4 and join nothing.
void CMacHIDGestureEventOSX1010::PostGesture(EIOHIDEventType kind, float amount, uint32_t owner)
{
    uint8_t& phase = mPhase[KindIndex(kind)];
    // A kind's first amount within a gesture begins its own phase.
    if (!PhaseRuns(phase) && AnyBegun()) {
        phase = kPhaseBegan;
    }
    if (PhaseRuns(phase)) {
        JoinPhase(kind, owner);
    }
    // The state is captured before began is promoted to changed, so only the first amount carries
    // began.
    const uint8_t state = phase;
    if (phase == kPhaseBegan) {
        phase = kPhaseChanged;
    }
    PostAmount(kind, amount, state);
}

void CMacHIDGestureEventOSX1010::PostEndedAmount(EIOHIDEventType kind)
{
    // The local phase and every owner's phase bit are cleared before posting, so later ends don't
    // close this phase twice.
    mPhase[KindIndex(kind)] = kPhaseEnded;
    PhaseOver(kind);
    PostAmount(kind, 0.0f, kPhaseEnded);
}

// Writes the kind, the float amount at 188 and the state at 174, then moves the event to the
// pointer.
void CMacHIDGestureEventOSX1010::PostAmount(EIOHIDEventType kind, float amount, uint8_t state)
{
    plat::SystemEvent event = BlankGestureEvent();
    uint8_t* record = event.MutableRecord();
    record[kSubTypeOffset] = static_cast<uint8_t>(kind);
    WriteAmount(record, kAmountOffset, amount);
    record[kStateOffset] = state;
    SetAtPointer(event);
    Post(event, "CMacHIDGestureEventOSX1010::PostGesture(EIOHIDEventType, float)");
}
