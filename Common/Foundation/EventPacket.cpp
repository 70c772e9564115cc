/*
 * Implements the event packet: an address of up to eleven object keys walked by a cursor, a
 * command, and a data buffer that is either the caller's or owned by the packet. In string mode an
 * OBJECT_KEY keeps its own heap copy of the text, so copied keys and packets never share text.
 * Keys are added into the first empty slot and removed from the end of the list, and the cursor is
 * pulled back so it never lies past the first empty key. PackData reuses the current buffer when
 * it has room and otherwise allocates an owned one; settings objects travel as their binary
 * archive. Whole-packet checks run on assignment and new keys, smaller checks after single steps.
 */
#include "Common/Foundation/EventPacket.h"

#include "Common/Settings/SettingsObject.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {


std::string BuildExceptionText(const char* file, int line, const std::string& message, uint16_t status)
{
    std::string text;
    if (file) {
        text += "File: ";
        text += file;
        text += ", Line: ";
        text += std::to_string(line);
        text += ", ";
    }
    if (status != 0) {
        char hex[8];
        std::snprintf(hex, sizeof(hex), "%x", static_cast<unsigned>(status));
        text += "Status: ";
        text += hex;
        text += ", ";
    }
    text += " \"";
    text += message;
    text += "\"";
    return text;
}

} // namespace

// ---------------------------------------------------------------------------
// COrvException

COrvException::COrvException(const char* file, int line, std::string message, uint16_t status)
    : mFile(file), mLine(line), mMessage(std::move(message)), mStatus(status),
      mWhat(BuildExceptionText(file, line, mMessage, status))
{
}

// ---------------------------------------------------------------------------
// OBJECT_KEY

OBJECT_KEY::OBJECT_KEY() : mAddressingMode(EAddrModeByIndex), mIdentifier(EObjectIDNothing) {}

// Delegating to the default constructor first leaves mString null, so Set never frees or
// reallocates an uninitialised pointer.
OBJECT_KEY::OBJECT_KEY(EEventIdentifier identifier, const void* reference, EAddressingMode mode)
    : OBJECT_KEY()
{
    Set(identifier, reference, mode);
}

// Going through Set makes a string key copy the other key's text into a buffer of its own instead
// of pointing at it.
OBJECT_KEY::OBJECT_KEY(const OBJECT_KEY& other) : OBJECT_KEY()
{
    Set(other.mIdentifier, other.mReference, other.mAddressingMode);
}

OBJECT_KEY& OBJECT_KEY::operator=(const OBJECT_KEY& other)
{
    if (this != &other) {
        Set(other.mIdentifier, other.mReference, other.mAddressingMode);
    }
    return *this;
}

OBJECT_KEY::~OBJECT_KEY()
{
    FreeString();
}

// Length and capacity are zeroed with the pointer so that IsValid's rule (text present exactly
// when capacity is nonzero) keeps holding.
void OBJECT_KEY::FreeString()
{
    if (!mString) {
        return;
    }
    std::free(mString);
    mString = nullptr;
    mStringCapacity = 0;
    mStringLength = 0;
}

void OBJECT_KEY::SetText(EEventIdentifier identifier, const char* text)
{
    mIdentifier = identifier;
    mAddressingMode = EAddrModeByString;
    // Set may be handed this key's own Reference(); copying from it would read a buffer that
    // realloc could move.
    if (text == mString) {
        // Already our own copy.
        mReference = mString;
        return;
    }
    const size_t length = std::strlen(text);
    const size_t needed = length + 1;
    // The buffer only grows. Example: "abc" needs 4, then "abcdef" reallocates to 7, then "x"
    // reuses the 7-byte buffer.
    if (!mString || mStringCapacity < needed) {
        char* grown = static_cast<char*>(mString ? std::realloc(mString, needed) : std::calloc(needed, 1));
        // A failed realloc leaves the old mString allocated, so the key still holds valid text.
        if (!grown) {
            throw std::bad_alloc();
        }
        mString = grown;
        mStringCapacity = needed;
    }
    // memmove, since the text may lie inside this key's own buffer.
    std::memmove(mString, text, needed);
    // A length of UINT32_MAX or more is stored as kLongText, which makes ReferenceStringLength
    // count it again.
    mStringLength = static_cast<uint32_t>(std::min<size_t>(length, kLongText));
    mReference = mString;
}

void OBJECT_KEY::ResetSlow()
{
    // Through Set, so any owned text is freed.
    Set(EObjectIDNothing, nullptr, EAddrModeByIndex);
}

void OBJECT_KEY::SetToAllSubordinate()
{
    // Only the mode changes; reference and text stay as they were.
    mAddressingMode = EAddrModeAllSubordinate;
}

// ---------------------------------------------------------------------------
// Key lists

uint16_t IsObjectKeyValid(const OBJECT_KEY* keys)
{
    // Scans indices 0..9 and succeeds at the first empty key; keys after it are not checked. A bad
    // key before it returns its own status, and no empty key among the ten gives RESOURCE_BAD.
    if (!keys) {
        return ORVSTATUS_MEMORY_NULL_PTR;
    }
    for (int i = 0; i < MAX_KEY; ++i) {
        const uint16_t status = keys[i].IsValid();
        if (status != ORVSTATUS_SUCCESS) {
            return status;
        }
        if (keys[i].IsEmpty()) {
            return ORVSTATUS_SUCCESS;
        }
    }
    return ORVSTATUS_RESOURCE_BAD;
}

void ResetObjectKey(OBJECT_KEY* keys, int count)
{
    ORV_ASSERT_TEXT(keys, "pObjectKey_I");
    // The null test still runs after the assertion.
    if (!keys) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        keys[i].ResetObjectKey();
    }
}

void CopyObjectKey(OBJECT_KEY* destination, const OBJECT_KEY* source)
{
    ORV_ASSERT_TEXT(destination, "pDest_O");
    ORV_ASSERT_TEXT(IsObjectKeyValid(source) == ORVSTATUS_SUCCESS,
                    "IsObjectKeyValid(pSource_I) == ORVSTATUS_SUCCESS");
    if (!destination || !source) {
        return;
    }
    // Copies up to and including the first empty key, so the destination list ends where the
    // source's does; later destination keys keep their old contents.
    for (int i = 0; i < kObjectKeyCount; ++i) {
        destination[i] = source[i];
        if (source[i].IsEmpty()) {
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// CEventPacket: life and fields

CEventPacket::CEventPacket()
{
    Init();
}

CEventPacket::CEventPacket(uint32_t sizeOfBuffer, void* buffer)
{
    Init();
    SetNewBuffer(sizeOfBuffer, buffer);
}

// Init gives the members a known state that operator= reads, such as mOwnsBuffer, before it frees
// anything.
CEventPacket::CEventPacket(const CEventPacket& other)
{
    Init();
    *this = other;
}

CEventPacket& CEventPacket::operator=(const CEventPacket& other)
{
    if (this == &other) {
        return *this;
    }
    ClearEvent();
    // Drops the current buffer, so PackData below always allocates a fresh owned copy; the copy
    // never shares the other packet's buffer, even one the other only borrowed.
    SetNewBuffer(0, nullptr);
    mVersion = other.mVersion;
    mCommand = other.mCommand;
    mSource = other.mSource;
    mSourceReference = other.mSourceReference;
    mRemote = other.mRemote;
    CopyObjectKey(mObjectKey, other.mObjectKey);
    // The cursor restarts at the first key rather than copying the other's position.
    mpCurrentKey = &mObjectKey[0];
    // The whole buffer travels, not only the data.
    PackData(other.mSizeOfBuffer, other.mpBuffer);
    // Set after PackData because PackData sets the data size to the whole buffer, drops any local
    // value and sets the status.
    mSizeOfData = other.mSizeOfData;
    mLocalValue = other.mLocalValue;
    mStatus = other.mStatus;
    // A packet handed over is checked whole.
    CheckValid();
    return *this;
}

CEventPacket::~CEventPacket()
{
    if (mOwnsBuffer) {
        std::free(mpBuffer);
    }
}

void CEventPacket::Init()
{
    // Frees only a buffer this packet allocated; a caller's buffer is merely let go.
    if (mOwnsBuffer) {
        std::free(mpBuffer);
    }
    mpBuffer = nullptr;
    mSizeOfBuffer = 0;
    mOwnsBuffer = false;
    mVersion = kEventPacketVersion;
    mSignature = kEventPacketSignature;
    mRemote = false;
    ClearEvent();
}

void CEventPacket::ClearEvent()
{
    ClearFields();
    // The buffer is kept; only its data size becomes zero.
    ResetObjectKey(mObjectKey, kObjectKeyCount);
}

void CEventPacket::ClearFields()
{
    mStatus = ORVSTATUS_SUCCESS;
    mCommand = ECommandDoNothing;
    mpCurrentKey = &mObjectKey[0];
    mSizeOfData = 0;
    mSource = eSourceUnknown;
    mSourceReference = 0;
    DropLocalValue();
}

uint16_t CEventPacket::IsValid() const
{
    if (mSignature != kEventPacketSignature) {
        return ORVSTATUS_RESOURCE_BAD;
    }
    if (!mpCurrentKey) {
        return ORVSTATUS_MEMORY_NULL_PTR;
    }
    // The key list's own check, noting where it ends on the way.
    const OBJECT_KEY* firstEmpty = nullptr;
    // Stops right after the first empty key, which marks the end of the list.
    for (int i = 0; i < MAX_KEY && !firstEmpty; ++i) {
        const uint16_t status = mObjectKey[i].IsValid();
        if (status != ORVSTATUS_SUCCESS) {
            return status;
        }
        if (mObjectKey[i].IsEmpty()) {
            firstEmpty = &mObjectKey[i];
        }
    }
    if (!firstEmpty) {
        return ORVSTATUS_RESOURCE_BAD;
    }
    // Example: keys 0 and 1 filled, key 2 empty: the cursor may point at key 0, 1 or 2.
    if (mpCurrentKey < &mObjectKey[0] || mpCurrentKey > firstEmpty) {
        return ORVSTATUS_RESOURCE_BAD;
    }
    // Unsigned, as it came over the wire: a negative command is no command.
    if (static_cast<uint32_t>(mCommand) > uint32_t{MAX_COMMAND}) {
        return ORVSTATUS_RESOURCE_BAD;
    }
    if (!BufferValid()) {
        return ORVSTATUS_RESOURCE_BAD;
    }
    return ORVSTATUS_SUCCESS;
}

bool CEventPacket::BufferValid() const
{
    // Buffer pointer and size are both zero or both nonzero, and the data fits in the buffer.
    return (mSizeOfBuffer == 0) == (mpBuffer == nullptr) && mSizeOfData <= mSizeOfBuffer;
}

bool CEventPacket::CursorValid() const
{
    // At or before the first empty key: no key before the cursor is empty.
    if (!mpCurrentKey || mpCurrentKey < &mObjectKey[0] || mpCurrentKey > &mObjectKey[MAX_KEY]) {
        return false;
    }
    for (const OBJECT_KEY* key = &mObjectKey[0]; key < mpCurrentKey; ++key) {
        if (key->IsEmpty()) {
            return false;
        }
    }
    return true;
}

void CEventPacket::CheckValid() const
{
    // A packet read from a peer carries the peer's faults: whoever takes it
    // judges it by IsValid and answers with the status, and its answer goes
    // back as it came.
    if (!mRemote) {
        ORV_ASSERT(IsValid() == ORVSTATUS_SUCCESS);
    }
}

void CEventPacket::CheckStep(bool valid)
{
    ORV_ASSERT_TEXT(valid, "IsValid() == ORVSTATUS_SUCCESS");
}

// ---------------------------------------------------------------------------
// CEventPacket: keys

OBJECT_KEY* CEventPacket::ObjectKey(int keyIndex)
{
    ORV_ASSERT_TEXT(keyIndex >= 0 && keyIndex <= MAX_KEY, "keyIndex_I <= MAX_KEY");
    // An out-of-range index is clamped to MAX_KEY, so the returned pointer stays inside the eleven
    // keys.
    if (keyIndex < 0 || keyIndex > MAX_KEY) {
        keyIndex = MAX_KEY;
    }
    return &mObjectKey[keyIndex];
}

const OBJECT_KEY* CEventPacket::ObjectKey(int keyIndex) const
{
    return const_cast<CEventPacket*>(this)->ObjectKey(keyIndex);
}

CEventPacket& CEventPacket::AddKey(EEventIdentifier identifier, const void* reference, EAddressingMode mode,
                                   bool allSubordinate)
{
    ORV_ASSERT_TEXT(identifier != EObjectIDNothing, "nIdentifier_I");
    // Only indices 0..8 are filled, so keys 9 and 10 stay empty and the list always ends. Example:
    // keys 0 and 1 filled puts the new key at index 2.
    for (int i = 0; i < kMaxUsedObjectKeys; ++i) {
        if (mObjectKey[i].IsEmpty()) {
            mObjectKey[i].Set(identifier, reference, mode);
            // A key that addresses by name stays one: in another mode its
            // text would be lost to routing and the wire, and a copy of the
            // key would point at this key's text.
            if (allSubordinate && mode != EAddrModeByString) {
                mObjectKey[i].SetToAllSubordinate();
            }
            // Only the new key changed; the cursor cannot lie past it.
            CheckStep(mObjectKey[i].IsValid() == ORVSTATUS_SUCCESS);
            return *this;
        }
    }
    // The status is set before the throw so a caller that catches it can still read it from the
    // packet.
    mStatus = ORVSTATUS_MEMORY_BAD;
    throw COrvException(nullptr, 0, "AddKey full", ORVSTATUS_MEMORY_BAD);
}

CEventPacket& CEventPacket::AddKeyInt(EEventIdentifier identifier, uint32_t value, EAddressingMode mode)
{
    // The integer travels in the reference pointer; ReferenceInt reads it back.
    return AddKey(identifier, reinterpret_cast<const void*>(static_cast<uintptr_t>(value)), mode, false);
}

CEventPacket& CEventPacket::AddKeyString(EEventIdentifier identifier, const char* text, bool allSubordinate)
{
    // Set copies the text into the key, so the caller's string need not outlive the packet; this
    // is why the std::string overload may pass c_str().
    return AddKey(identifier, text, EAddrModeByString, allSubordinate);
}

CEventPacket& CEventPacket::AddKeyString(EEventIdentifier identifier, const std::string& text, bool allSubordinate)
{
    return AddKeyString(identifier, text.c_str(), allSubordinate);
}

CEventPacket& CEventPacket::RemoveKey()
{
    // Example: keys 0..2 filled, key 3 empty: key 2 is reset and a cursor at 3 moves to 2. With no
    // empty key in 1..9 the packet throws.
    for (int i = 1; i < MAX_KEY; ++i) {
        if (mObjectKey[i].IsEmpty()) {
            ORV_ASSERT_TEXT(!mObjectKey[i - 1].IsEmpty(), "mObjectKey[index].Identifier() != EObjectIDNothing");
            mObjectKey[i - 1].ResetObjectKey();
            // The cursor never lies past the first empty key.
            if (mpCurrentKey > &mObjectKey[i - 1]) {
                mpCurrentKey = &mObjectKey[i - 1];
            }
            CheckValid();
            return *this;
        }
    }
    mStatus = ORVSTATUS_MEMORY_BAD;
    throw COrvException(nullptr, 0, "RemoveKey full", ORVSTATUS_MEMORY_BAD);
}

void CEventPacket::SetObjectKeys(const OBJECT_KEY* keys)
{
    CopyObjectKey(mObjectKey, keys);
    // Later keys may keep older contents, but they lie past the first empty key and out of the
    // list.
    mpCurrentKey = &mObjectKey[0];
    CheckValid();
}

void CEventPacket::SetCurrentKey(OBJECT_KEY* key)
{
    ORV_ASSERT_TEXT(key, "pObjectKey_I");
    ORV_ASSERT_TEXT(!key || key >= &mObjectKey[0], "pObjectKey_I >= &mObjectKey[0]");
    ORV_ASSERT_TEXT(!key || key <= &mObjectKey[MAX_KEY], "pObjectKey_I <= &mObjectKey[MAX_KEY]");
    // Any pointer is stored; only CursorValid judges it afterwards.
    mpCurrentKey = key;
    CheckStep(CursorValid());
}

uint16_t CEventPacket::NextObjectKey()
{
    // A cursor on an empty key is at the end of the list, so there is no next key.
    if (!mpCurrentKey || mpCurrentKey->IsEmpty()) {
        return ORVSTATUS_OBJECT_NOT_FOUND;
    }
    AdvanceCurrentKey();
    return ORVSTATUS_SUCCESS;
}

void CEventPacket::PackEvent(ECommand command, const OBJECT_KEY* keys, uint32_t size, const void* data,
                             ESourceOfRequest source)
{
    // Checks the packet as it was, before ClearEvent wipes fields and keys.
    CheckValid();
    ORV_ASSERT(IsObjectKeyValid(keys) == ORVSTATUS_SUCCESS);
    ClearEvent();
    mCommand = command;
    mSource = source;
    SetObjectKeys(keys);
    // Last, after the keys; it reuses the existing buffer, possibly the caller's, when that buffer
    // is large enough.
    PackData(size, data);
}

// ---------------------------------------------------------------------------
// CEventPacket: untyped data

void CEventPacket::SetNewBuffer(uint32_t sizeOfBuffer, void* buffer)
{
    ORV_ASSERT_TEXT((sizeOfBuffer && buffer) || (!sizeOfBuffer && !buffer),
                    "(sizeOfBuffer_I && pBuffer_I) || (!sizeOfBuffer_I && !pBuffer_I)");
    if (mOwnsBuffer) {
        std::free(mpBuffer);
    }
    mpBuffer = buffer;
    // Without a buffer the size is taken as zero, keeping BufferValid's pairing.
    mSizeOfBuffer = buffer ? sizeOfBuffer : 0;
    mOwnsBuffer = false;
    mSizeOfData = 0;
    mStatus = ORVSTATUS_SUCCESS;
    DropLocalValue();
}

void CEventPacket::PackData(uint32_t size, const void* data)
{
    DropLocalValue();
    // Example: on a caller's 16-byte buffer, 8 bytes are copied in place and the buffer stays
    // unowned; 32 bytes make an owned 32-byte buffer. Zero size or null data releases the buffer
    // altogether.
    if (size && data) {
        if (!mpBuffer || mSizeOfBuffer < size) {
            void* grown = std::malloc(size);
            if (!grown) {
                throw std::bad_alloc();
            }
            // Copy before the old buffer goes: the data may live in it.
            std::memcpy(grown, data, size);
            if (mOwnsBuffer) {
                std::free(mpBuffer);
            }
            mpBuffer = grown;
            mSizeOfBuffer = size;
            mOwnsBuffer = true;
        } else if (data != mpBuffer) {
            // memmove, since the data may be part of the buffer itself.
            std::memmove(mpBuffer, data, size);
        }
        mSizeOfData = size;
    } else {
        SetNewBuffer(0, nullptr);
    }
    mStatus = ORVSTATUS_SUCCESS;
    CheckStep(BufferValid());
}

void CEventPacket::SetDataSize(uint32_t size)
{
    ORV_ASSERT_TEXT(size <= mSizeOfBuffer, "size_I <= mSizeOfBuffer");
    // Clamped: with a 16-byte buffer, a request of 20 gives 16.
    mSizeOfData = size <= mSizeOfBuffer ? size : mSizeOfBuffer;
}

void CEventPacket::UnPackData(uint32_t& size, void* destination)
{
    // size is in and out. Example: 12 bytes of data and size 8 gives OVERRUN, copies nothing and
    // returns 12 as the room needed. A null destination or zero size just reports the size.
    if (destination && size != 0 && mpBuffer && mSizeOfData != 0) {
        if (size < mSizeOfData) {
            mStatus = ORVSTATUS_MEMORY_OVERRUN;
        } else {
            if (destination != mpBuffer) {
                std::memmove(destination, mpBuffer, mSizeOfData);
            }
            mStatus = ORVSTATUS_SUCCESS;
        }
    } else {
        mStatus = ORVSTATUS_SUCCESS;
    }
    size = mSizeOfData;
}

// ---------------------------------------------------------------------------
// CEventPacket: settings objects

void CEventPacket::PackSettings(const std::shared_ptr<CSettingsObject>& object)
{
    if (!object) {
        PackData(0, nullptr);
        return;
    }
    // The archive is a local vector; PackData copies it into the packet's buffer before it goes
    // away.
    const std::vector<unsigned char> archive = object->GetASN1Binary();
    PackData(static_cast<uint32_t>(archive.size()), archive.data());
}

bool CEventPacket::UnPackSettings(std::shared_ptr<CSettingsObject>& object)
{
    // On every false return the caller's object is left unchanged.
    if (!mpBuffer || mSizeOfData == 0) {
        return false;
    }
    const auto* bytes = static_cast<const unsigned char*>(mpBuffer);
    // The reader never throws; a bad archive gives nothing.
    std::shared_ptr<CSettingsObject> decoded =
        CSettingsObject::ReadFromASN1Binary(std::vector<unsigned char>(bytes, bytes + mSizeOfData));
    if (!decoded) {
        return false;
    }
    object = std::move(decoded);
    return true;
}
