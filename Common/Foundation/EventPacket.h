#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Common/Foundation/AddressingModes.h"
#include "Common/Foundation/EventIdentifiers.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/PacketCommands.h"

// Origin of a packet; carried unchanged, read by nobody.
enum ESourceOfRequest : int32_t {
    eSourceUnknown = 0,
};

class CSettingsObject;
class CSettingsMap;
class CSettingsArray;
class CSettingsInteger;
class CSettingsBool;
class CSettingsDouble;
class CSettingsString;
class CSettingsKEString;
class CSettingsBytes;
class CSettingsNULL;
struct FixupEntry;

// The largest valid key index, and the number of keys a packet holds.
constexpr int MAX_KEY = 10;
constexpr int kObjectKeyCount = MAX_KEY + 1;
// Keys 0..8 can be filled; the list always ends with an empty key.
constexpr int kMaxUsedObjectKeys = 9;

constexpr uint16_t kEventPacketVersion = 0x100;
constexpr uint16_t kEventPacketSignature = 0x5A51;

// A packet that should carry data but has no buffer at all.
constexpr uint16_t ORVSTATUS_PACKET_NO_DATA = 0x0210;

// ---------------------------------------------------------------------------
// Thrown only when a packet's key list is full.
class COrvException : public std::exception {
public:
    COrvException(const char* file, int line, std::string message, uint16_t status);

    const char* what() const noexcept override { return mWhat.c_str(); }

    const char* File() const { return mFile; }
    int Line() const { return mLine; }
    const std::string& Message() const { return mMessage; }
    uint16_t Status() const { return mStatus; }

private:
    const char* mFile;
    int mLine;
    std::string mMessage;
    uint16_t mStatus;
    std::string mWhat;
};

// ---------------------------------------------------------------------------
// One step of an address. In string mode the key keeps its own copy of the
// text and the reference points at that copy.
class OBJECT_KEY {
public:
    OBJECT_KEY();
    OBJECT_KEY(EEventIdentifier identifier, const void* reference, EAddressingMode mode);
    OBJECT_KEY(const OBJECT_KEY& other);
    OBJECT_KEY& operator=(const OBJECT_KEY& other);
    ~OBJECT_KEY();

    // Inline for keys without text: routing and decoding set many of them.
    void Set(EEventIdentifier identifier, const void* reference, EAddressingMode mode)
    {
        if (mode == EAddrModeByString && reference) {
            SetText(identifier, static_cast<const char*>(reference));
            return;
        }
        mIdentifier = identifier;
        mAddressingMode = mode;
        if (mString) {
            FreeString();
        }
        mReference = const_cast<void*>(reference);
    }
    void ResetObjectKey()
    {
        // A key that already is what Set would make it is left alone. Both
        // "nothing" values are zero, so one test covers all four fields.
        static_assert(EObjectIDNothing == 0 && EAddrModeByIndex == 0);
        const uint32_t numbers = static_cast<uint32_t>(mIdentifier) | static_cast<uint32_t>(mAddressingMode);
        const uintptr_t pointers = reinterpret_cast<uintptr_t>(mReference) | reinterpret_cast<uintptr_t>(mString);
        if ((numbers | pointers) != 0) {
            ResetSlow();
        }
    }
    void SetToAllSubordinate();

    EEventIdentifier Identifier() const { return mIdentifier; }
    EAddressingMode AddressMode() const { return mAddressingMode; }
    void* Reference() const { return mReference; }
    uint32_t ReferenceInt() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(mReference)); }
    const char* ReferenceString() const { return mString ? mString : &mEmptyString; }
    // strlen of ReferenceString(), kept since the text was set.
    size_t ReferenceStringLength() const
    {
        if (!mString) {
            return 0;
        }
        return mStringLength != kLongText ? mStringLength : std::strlen(mString);
    }
    bool IsEmpty() const { return mIdentifier == EObjectIDNothing; }

    uint16_t IsValid() const
    {
        // One test of all four conditions: packets check every key at each
        // boundary they cross. A mode is a number from the wire: one with
        // the top bit set is out of range, not below it.
        const bool valid = (static_cast<uint32_t>(mAddressingMode) < uint32_t{MAX_ADDRESSING_MODE}) &
                           (static_cast<int32_t>(mIdentifier) < MAX_KEY_ID) &
                           ((mString != nullptr) == (mStringCapacity != 0)) & (mEmptyString == 0);
        return valid ? ORVSTATUS_SUCCESS : ORVSTATUS_RESOURCE_BAD;
    }

private:
    // A length that does not fit is counted again when asked for.
    static constexpr uint32_t kLongText = UINT32_MAX;

    void SetText(EEventIdentifier identifier, const char* text);
    void FreeString();
    void ResetSlow();

    EAddressingMode mAddressingMode;
    EEventIdentifier mIdentifier;
    void* mReference = nullptr;
    char mEmptyString = 0;
    uint32_t mStringLength = 0;
    char* mString = nullptr;
    size_t mStringCapacity = 0;
};

// Key lists: arrays of kObjectKeyCount keys ending at the first empty key.
uint16_t IsObjectKeyValid(const OBJECT_KEY* keys);
void ResetObjectKey(OBJECT_KEY* keys, int count);
void CopyObjectKey(OBJECT_KEY* destination, const OBJECT_KEY* source);

// ---------------------------------------------------------------------------
// How a value of type T travels in a packet.
//   Bytes:     its plain byte image (numbers, fixed-size records)
//   Text:      characters and a NUL
//   ByteList:  the bytes of a vector of unsigned char
//   Settings:  the binary archive of a settings object
//   InProcess: an independent copy of the object, handed over only inside
//              this process; it has no byte form and never goes on the wire
enum class EPacketForm { Bytes, Text, ByteList, Settings, InProcess };

template <class T>
struct OrvIsSettingsPointer : std::false_type {};
template <> struct OrvIsSettingsPointer<std::shared_ptr<CSettingsObject>> : std::true_type {};
template <> struct OrvIsSettingsPointer<std::shared_ptr<CSettingsMap>> : std::true_type {};
template <> struct OrvIsSettingsPointer<std::shared_ptr<CSettingsArray>> : std::true_type {};
template <> struct OrvIsSettingsPointer<std::shared_ptr<CSettingsInteger>> : std::true_type {};
template <> struct OrvIsSettingsPointer<std::shared_ptr<CSettingsBool>> : std::true_type {};
template <> struct OrvIsSettingsPointer<std::shared_ptr<CSettingsDouble>> : std::true_type {};
template <> struct OrvIsSettingsPointer<std::shared_ptr<CSettingsString>> : std::true_type {};
template <> struct OrvIsSettingsPointer<std::shared_ptr<CSettingsKEString>> : std::true_type {};
template <> struct OrvIsSettingsPointer<std::shared_ptr<CSettingsBytes>> : std::true_type {};
template <> struct OrvIsSettingsPointer<std::shared_ptr<CSettingsNULL>> : std::true_type {};

// Specialise to force a type to be handed over in process only (for example
// a record of plain bytes that still must not leave the process).
template <class T>
struct OrvPacketInProcessOnly
    : std::bool_constant<!std::is_trivially_copyable_v<T> || std::is_pointer_v<T> ||
                         std::is_member_pointer_v<T> || std::is_null_pointer_v<T>> {};

template <class T>
constexpr EPacketForm OrvPacketForm()
{
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, std::string>) {
        return EPacketForm::Text;
    } else if constexpr (std::is_same_v<U, std::vector<unsigned char>>) {
        return EPacketForm::ByteList;
    } else if constexpr (OrvIsSettingsPointer<U>::value) {
        return EPacketForm::Settings;
    } else if constexpr (OrvPacketInProcessOnly<U>::value) {
        return EPacketForm::InProcess;
    } else {
        return EPacketForm::Bytes;
    }
}

// True for values that a packet from another process must never yield.
template <class T>
inline constexpr bool kOrvInProcessOnly = OrvPacketForm<T>() == EPacketForm::InProcess;

// ---------------------------------------------------------------------------
// Handlers of the optional special block of the serialized form.
using QueueEventSizeHandler = std::function<uint32_t(const void* data, uint32_t dataSize)>;
// Called twice: first with offset 0 and no destination to fill in the entry,
// then with the entry's length set to the room left and the destination.
using QueueEventWriteHandler =
    std::function<bool(const void* data, FixupEntry& entry, uint32_t offset, uint8_t* destination)>;
using QueueEventCopyHandler =
    std::function<bool(void* packetData, const FixupEntry& entry, const uint8_t* item)>;

// ---------------------------------------------------------------------------
// One command addressed to one node of the object tree. A plain value
// object: copyable, used by one thread at a time.
class CEventPacket {
public:
    CEventPacket();
    // Works in the caller's buffer without owning it.
    CEventPacket(uint32_t sizeOfBuffer, void* buffer);
    CEventPacket(const CEventPacket& other);
    CEventPacket& operator=(const CEventPacket& other);
    ~CEventPacket();

    void Init();
    void ClearEvent();
    uint16_t IsValid() const;

    // Fields
    uint16_t Status() const { return mStatus; }
    CEventPacket& SetStatus(uint16_t status) { mStatus = status; return *this; }
    ECommand Command() const { return mCommand; }
    CEventPacket& SetCommand(ECommand command) { mCommand = command; return *this; }
    ESourceOfRequest Source() const { return mSource; }
    CEventPacket& SetSource(ESourceOfRequest source) { mSource = source; return *this; }
    uint32_t SourceReference() const { return mSourceReference; }
    CEventPacket& SetSourceReference(uint32_t reference) { mSourceReference = reference; return *this; }
    uint16_t Version() const { return mVersion; }
    uint16_t Signature() const { return mSignature; }
    uint32_t BufferSize() const { return mSizeOfBuffer; }
    void* Buffer() const { return mpBuffer; }
    uint32_t DataSize() const { return mSizeOfData; }
    bool OwnsBuffer() const { return mOwnsBuffer; }

    // A packet rebuilt from bytes received from another process. Not on the
    // wire; kept through routing and copies so that handlers can refuse what
    // must stay inside the process.
    bool IsRemote() const { return mRemote; }
    CEventPacket& SetRemote(bool remote) { mRemote = remote; return *this; }

    // Keys
    OBJECT_KEY* ObjectKey(int keyIndex);
    const OBJECT_KEY* ObjectKey(int keyIndex) const;
    CEventPacket& AddKey(EEventIdentifier identifier, const void* reference = nullptr,
                         EAddressingMode mode = EAddrModeByIndex, bool allSubordinate = false);
    CEventPacket& AddKeyInt(EEventIdentifier identifier, uint32_t value,
                            EAddressingMode mode = EAddrModeByIndex);
    // A string key keeps its mode: the all-subordinate flag leaves it alone.
    CEventPacket& AddKeyString(EEventIdentifier identifier, const char* text, bool allSubordinate = false);
    CEventPacket& AddKeyString(EEventIdentifier identifier, const std::string& text,
                               bool allSubordinate = false);
    CEventPacket& RemoveKey();
    void SetObjectKeys(const OBJECT_KEY* keys);
    const OBJECT_KEY* ObjectKeys() const { return mObjectKey; }

    OBJECT_KEY* CurrentKey() const { return mpCurrentKey; }
    void SetCurrentKey(OBJECT_KEY* key);
    // Inline: routing moves the cursor once per level.
    void AdvanceCurrentKey()
    {
        if (mpCurrentKey && !mpCurrentKey->IsEmpty() && mpCurrentKey < &mObjectKey[MAX_KEY]) {
            ++mpCurrentKey;
        }
    }
    void RetreatCurrentKey()
    {
        if (mpCurrentKey && mpCurrentKey > &mObjectKey[0]) {
            --mpCurrentKey;
        }
    }
    void ResetCurrentKey() { mpCurrentKey = &mObjectKey[0]; }
    uint16_t NextObjectKey();
    // The key before the first empty one; the first key when all are empty.
    OBJECT_KEY* LastObjectKey()
    {
        int last = 0;
        for (int i = 0; i < kObjectKeyCount && !mObjectKey[i].IsEmpty(); ++i) {
            last = i;
        }
        return &mObjectKey[last];
    }
    const OBJECT_KEY* LastObjectKey() const { return const_cast<CEventPacket*>(this)->LastObjectKey(); }
    int CurrentKeyIndex() const { return static_cast<int>(mpCurrentKey - mObjectKey); }

    void PackEvent(ECommand command, const OBJECT_KEY* keys, uint32_t size, const void* data,
                   ESourceOfRequest source);

    // Untyped data
    void SetNewBuffer(uint32_t sizeOfBuffer, void* buffer);
    void PackData(uint32_t size, const void* data);
    void SetDataSize(uint32_t size);
    void UnPackData(uint32_t& size, void* destination);

    // Typed data
    template <class T>
    CEventPacket& PackData_(const T& value);
    // A C string packs as text, never as its pointer.
    CEventPacket& PackData_(const char* text) { return PackData_(std::string(text ? text : "")); }
    // Rebuilds a T from the data into value; false leaves value alone (status
    // 0x0210 when there is no buffer at all, otherwise unchanged).
    template <class T>
    bool TryUnPackData_(T& value);
    template <class T>
    T UnPackData_(const T& fallback);
    // Get, Set and GetDefault of a plain member value. A Set whose data is
    // missing or has the wrong size leaves the value as it was; a remote
    // packet gets ORVSTATUS_RESOURCE_ACCESS_DENIED for in-process values.
    template <class T>
    void MapToData_(T& value, const T& defaultValue);

    CEventPacket& PackString(const std::string& text) { return PackData_(text); }
    std::string UnPackString(const std::string& fallback) { return UnPackData_(fallback); }
    void MapToString(std::string& value, const std::string& defaultValue) { MapToData_(value, defaultValue); }

    // In-process hand-over of an object (records that own storage,
    // polymorphic values, callbacks). Leaves the byte data empty.
    template <class T>
    CEventPacket& PackLocal_(const T& value);
    template <class T>
    bool TryUnPackLocal_(T& value);
    bool HasLocalValue() const { return mLocalValue.has_value(); }

    // Serialized form (see SerializedEventPacket.h).
    uint32_t GetSerializedSize(const QueueEventSizeHandler& sizeHandler = nullptr) const;
    bool SerializeToBuffer(void* buffer, uint32_t sizeOfBuffer,
                           const QueueEventWriteHandler& writeHandler = nullptr) const;
    // length: the bytes received. The block is checked in full before the
    // packet changes; a bad block gives ORVSTATUS_FAILURE and leaves the
    // packet as it was. A block in the other byte order is converted in place.
    uint16_t DeserializeFromBuffer(void* buffer, size_t length,
                                   const QueueEventCopyHandler& copyHandler = nullptr);

private:
    // The whole packet is checked where it crosses a boundary: received,
    // serialized, assigned, given new keys. A step that changes one part
    // (a key added, the cursor moved, data packed) checks that part only,
    // the rest being valid from the last full check. Both print
    // "IsValid() == ORVSTATUS_SUCCESS" and act all the same.
    void CheckValid() const;
    static void CheckStep(bool valid);
    bool BufferValid() const;
    bool CursorValid() const;
    // ClearEvent without touching the keys.
    void ClearFields();
    // PackData of a value of a few bytes, in place when the buffer has room;
    // the size is a constant where it is inlined.
    void PackFixed(uint32_t size, const void* data)
    {
        if (mpBuffer && mSizeOfBuffer >= size && !mLocalValue.has_value()) {
            std::memmove(mpBuffer, data, size);
            mSizeOfData = size;
            mStatus = ORVSTATUS_SUCCESS;
            return;
        }
        PackData(size, data);
    }
    void DropLocalValue() { mLocalValue.reset(); }
    // Settings objects travel as their binary archive.
    void PackSettings(const std::shared_ptr<CSettingsObject>& object);
    bool UnPackSettings(std::shared_ptr<CSettingsObject>& object);

    uint16_t mStatus = 0;
    uint16_t mVersion = kEventPacketVersion;
    uint16_t mSignature = kEventPacketSignature;
    ECommand mCommand = ECommandDoNothing;
    OBJECT_KEY* mpCurrentKey = nullptr;
    OBJECT_KEY mObjectKey[kObjectKeyCount];
    uint32_t mSizeOfBuffer = 0;
    uint32_t mSizeOfData = 0;
    void* mpBuffer = nullptr;
    bool mOwnsBuffer = false;
    ESourceOfRequest mSource = eSourceUnknown;
    uint32_t mSourceReference = 0;
    bool mRemote = false;
    std::any mLocalValue;
};

// ---------------------------------------------------------------------------
// Restores a packet's current key when routing leaves a scope, exceptions
// included, so that the same packet can be routed again.
class StObjectKeyPlaceKeeper {
public:
    explicit StObjectKeyPlaceKeeper(CEventPacket* event)
        : mpEvent(event), mpKey(event ? event->CurrentKey() : nullptr)
    {
        ORV_ASSERT_TEXT(event, "pEvent_I");
    }
    ~StObjectKeyPlaceKeeper()
    {
        if (mpEvent) {
            mpEvent->SetCurrentKey(mpKey);
        }
    }
    StObjectKeyPlaceKeeper(const StObjectKeyPlaceKeeper&) = delete;
    StObjectKeyPlaceKeeper& operator=(const StObjectKeyPlaceKeeper&) = delete;

private:
    CEventPacket* mpEvent;
    OBJECT_KEY* mpKey;
};

// ---------------------------------------------------------------------------
// Template members

template <class T>
CEventPacket& CEventPacket::PackLocal_(const T& value)
{
    mLocalValue = value;
    mSizeOfData = 0;
    mStatus = ORVSTATUS_SUCCESS;
    return *this;
}

template <class T>
bool CEventPacket::TryUnPackLocal_(T& value)
{
    // Nothing that arrived from another process may become such a value.
    if (mRemote) {
        return false;
    }
    const T* stored = std::any_cast<T>(&mLocalValue);
    if (!stored) {
        if (!mLocalValue.has_value()) {
            mStatus = ORVSTATUS_PACKET_NO_DATA;
        }
        return false;
    }
    value = *stored;
    return true;
}

template <class T>
CEventPacket& CEventPacket::PackData_(const T& value)
{
    constexpr EPacketForm form = OrvPacketForm<T>();
    if constexpr (form == EPacketForm::InProcess) {
        return PackLocal_(value);
    } else if constexpr (std::is_same_v<std::remove_cv_t<T>, bool>) {
        const unsigned char byte = value ? 1 : 0;
        PackFixed(1, &byte);
    } else if constexpr (form == EPacketForm::Text) {
        PackData(static_cast<uint32_t>(value.size() + 1), value.c_str());
    } else if constexpr (form == EPacketForm::ByteList) {
        PackData(static_cast<uint32_t>(value.size()), value.empty() ? nullptr : value.data());
    } else if constexpr (form == EPacketForm::Settings) {
        PackSettings(value);
    } else {
        PackFixed(static_cast<uint32_t>(sizeof(T)), &value);
    }
    return *this;
}

template <class T>
bool CEventPacket::TryUnPackData_(T& value)
{
    constexpr EPacketForm form = OrvPacketForm<T>();
    if constexpr (form == EPacketForm::InProcess) {
        return TryUnPackLocal_(value);
    } else {
        if (!mpBuffer) {
            mStatus = ORVSTATUS_PACKET_NO_DATA;
            return false;
        }
        if constexpr (std::is_same_v<std::remove_cv_t<T>, bool>) {
            unsigned char byte = 0;
            if (!TryUnPackData_(byte)) {
                return false;
            }
            value = byte != 0;
            return true;
        } else if constexpr (form == EPacketForm::Text) {
            if (mSizeOfData == 0) {
                return false;
            }
            const char* text = static_cast<const char*>(mpBuffer);
            // A peer's text without its terminator is no text; one of this
            // process is our fault, read short of its last byte.
            if (mRemote && text[mSizeOfData - 1] != 0) {
                return false;
            }
            ORV_ASSERT_TEXT(text[mSizeOfData - 1] == 0, "((char*)mpBuffer)[mSizeOfData - 1] == 0");
            value.assign(text, mSizeOfData - 1);
            return true;
        } else if constexpr (form == EPacketForm::ByteList) {
            if (mSizeOfData == 0) {
                return false;
            }
            const auto* bytes = static_cast<const unsigned char*>(mpBuffer);
            value.assign(bytes, bytes + mSizeOfData);
            return true;
        } else if constexpr (form == EPacketForm::Settings) {
            std::shared_ptr<CSettingsObject> object;
            if (!UnPackSettings(object)) {
                return false;
            }
            // A node of another class gives an empty pointer, not the fallback.
            value = std::dynamic_pointer_cast<typename T::element_type>(object);
            return true;
        } else {
            if (mSizeOfData != sizeof(T)) {
                return false;
            }
            // The size is checked above: the bytes are the value's image.
            std::memcpy(static_cast<void*>(&value), mpBuffer, sizeof(T));
            mStatus = ORVSTATUS_SUCCESS;
            return true;
        }
    }
}

template <class T>
T CEventPacket::UnPackData_(const T& fallback)
{
    T value = fallback;
    if (!TryUnPackData_(value)) {
        return fallback;
    }
    return value;
}

template <class T>
void CEventPacket::MapToData_(T& value, const T& defaultValue)
{
    // A peer in another process may neither read nor set what lives only here.
    if constexpr (kOrvInProcessOnly<T>) {
        if (mRemote && (mCommand == ECommandGet || mCommand == ECommandSet || mCommand == ECommandGetDefault)) {
            mStatus = ORVSTATUS_RESOURCE_ACCESS_DENIED;
            return;
        }
    }
    switch (mCommand) {
    case ECommandGet:
        PackData_(value);
        break;
    case ECommandSet: {
        mStatus = ORVSTATUS_SUCCESS;
        T incoming = value;
        if (TryUnPackData_(incoming)) {
            value = std::move(incoming);
        } else if (mStatus != ORVSTATUS_PACKET_NO_DATA) {
            mStatus = ORVSTATUS_API_BAD_DATA_SIZE;
        }
        break;
    }
    case ECommandGetDefault:
        PackData_(defaultValue);
        break;
    default:
        mStatus = ORVSTATUS_METHOD_NOT_IMPLEMENTED;
        break;
    }
}
