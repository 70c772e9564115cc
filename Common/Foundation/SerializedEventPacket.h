#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>

// The flat byte block in which event packets cross process boundaries.
// Numbers are in the writer's byte order; a reader takes either order.
// Fields are packed without padding, so every access goes through memcpy.
//
//   0x00 magic        u32     0x0E command      u32
//   0x04 version      u32     0x12 key records  11 x 10 bytes
//   0x08 total size   u32     0x80 data size    u32
//   0x0C status       u16     0x84 source       u32
//                             0x88 source ref   u32
//                             0x8C fixup count  u32
//                             0x90 string size  u32
//   0x94 fixup entries (16 bytes each), then key strings, data, special block
//
// Key record: mode u32, identifier u16, reference u32 (0 for a string key).

constexpr uint32_t kSerializedPacketMagic = 0x52514B4C; // "LKQR" in memory on little-endian hosts
constexpr uint32_t kSerializedPacketVersion = 1;

constexpr uint32_t kSerializedOffsetMagic = 0x00;
constexpr uint32_t kSerializedOffsetVersion = 0x04;
constexpr uint32_t kSerializedOffsetTotalSize = 0x08;
constexpr uint32_t kSerializedOffsetStatus = 0x0C;
constexpr uint32_t kSerializedOffsetCommand = 0x0E;
constexpr uint32_t kSerializedOffsetKeys = 0x12;
constexpr uint32_t kSerializedOffsetDataSize = 0x80;
constexpr uint32_t kSerializedOffsetSource = 0x84;
constexpr uint32_t kSerializedOffsetSourceReference = 0x88;
constexpr uint32_t kSerializedOffsetFixupCount = 0x8C;
constexpr uint32_t kSerializedOffsetStringSize = 0x90;
constexpr uint32_t kSerializedHeaderSize = 0x94;

constexpr uint32_t kSerializedKeyRecordSize = 10;
constexpr uint32_t kSerializedKeyRecordCount = 11;
constexpr uint32_t kSerializedKeyOffsetMode = 0;
constexpr uint32_t kSerializedKeyOffsetIdentifier = 4;
constexpr uint32_t kSerializedKeyOffsetReference = 6;

static_assert(kSerializedOffsetKeys + kSerializedKeyRecordSize * kSerializedKeyRecordCount ==
              kSerializedOffsetDataSize);

enum EFixupEntryIDs : uint32_t {
    eFixupKeyString = 0,
    eFixupEventBuffer = 1,
    eFixupSpecial = 2,
};

// One item of the block after the fixup table. Stored as four u32 fields.
struct FixupEntry {
    uint32_t mFixupType = 0;
    uint32_t mKeyIndex = 0;
    uint32_t mLength = 0;
    uint32_t mOffset = 0;
};
constexpr uint32_t kFixupEntrySize = 16;
static_assert(sizeof(FixupEntry) == kFixupEntrySize);

// Byte-order converters. A peer of the other byte order gets a CFlipper, a
// peer of ours a CNotFlipper.
class CFlipper {
public:
    virtual ~CFlipper() = default;
    virtual unsigned short FlipPrivate(unsigned short value) const;
    virtual unsigned int FlipPrivate(unsigned int value) const;
    virtual unsigned long long FlipPrivate(unsigned long long value) const;
    virtual float FlipPrivate(float value) const;
    virtual double FlipPrivate(double value) const;

    template <class T>
    T Flip(T value) const
    {
        if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
            static_assert(sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
            using U = std::conditional_t<sizeof(T) == 2, unsigned short,
                                         std::conditional_t<sizeof(T) == 4, unsigned int, unsigned long long>>;
            return static_cast<T>(FlipPrivate(static_cast<U>(value)));
        } else {
            static_assert(std::is_same_v<T, float> || std::is_same_v<T, double>);
            return FlipPrivate(value);
        }
    }
};

class CNotFlipper : public CFlipper {
public:
    unsigned short FlipPrivate(unsigned short value) const override { return value; }
    unsigned int FlipPrivate(unsigned int value) const override { return value; }
    unsigned long long FlipPrivate(unsigned long long value) const override { return value; }
    float FlipPrivate(float value) const override { return value; }
    double FlipPrivate(double value) const override { return value; }
};

// Every query takes the number of bytes present: blocks come from other
// processes and nothing may be read past them.

// True when the block starts with the magic in either byte order and its
// version, read in that order, equals version.
bool ValidSerializedBuffer(const void* buffer, size_t length, uint32_t version);
// Version and total-size fields read in the block's byte order; 0 for a null
// or invalid block.
uint32_t SerializedBufferVersion(const void* buffer, size_t length);
uint32_t SerializedBufferSize(const void* buffer, size_t length);

// The first fixup entry of that type and key index, read in host order, or
// nothing (also when the table does not fit in length).
std::optional<FixupEntry> GetFixup(EFixupEntryIDs type, uint32_t keyIndex, const void* block, size_t length);

// Reverses the bytes of every header field, key record and fixup entry.
// Refuses (false, block untouched) when the header or the fixup table does
// not fit in length.
bool FlipToHost(void* block, size_t length);
