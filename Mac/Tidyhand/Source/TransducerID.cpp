/*
 * Holds a transducer's 16-bit type, 32-bit serial number and 8-bit design value. mInvert mirrors
 * the invert bit of the type: the constructor, SetTypeID and SetInvertBit keep it in step.
 * Comparisons use masked or combined forms of these fields. Settings go to and from a map with the
 * keys "Type", "SerialNumber" and "Design".
 */
#include "Mac/Tidyhand/Source/TransducerID.h"

CTransducerID::CTransducerID(uint16_t typeID, uint32_t serialNumber, uint8_t designID)
    : mTypeID(typeID), mSerialNumber(serialNumber), mDesignID(designID), mInvert((typeID & kInvertBit) != 0)
{
}

void CTransducerID::SetTypeID(uint16_t type)
{
    mTypeID = type;
    mInvert = (type & kInvertBit) != 0;
}

void CTransducerID::SetBaseType(uint16_t value)
{
    // Only the bits in kBaseTypeMask are replaced; all other bits of the type keep their values.
    mTypeID = static_cast<uint16_t>((mTypeID & ~kBaseTypeMask) | (value & kBaseTypeMask));
}

void CTransducerID::SetInvertBit(bool invert)
{
    mTypeID = static_cast<uint16_t>(invert ? (mTypeID | kInvertBit) : (mTypeID & ~kInvertBit));
    mInvert = invert;
}

uint16_t CTransducerID::GetTypeID(bool stripBase) const
{
    return stripBase ? static_cast<uint16_t>(mTypeID & kTypeWithoutBaseMask) : mTypeID;
}

uint32_t CTransducerID::GetExtendedTypeID(bool stripBase) const
{
    return GetTypeID(stripBase) | (uint32_t{mDesignID} << 16);
}

uint32_t CTransducerID::GetExtendedDeviceID() const
{
    // The design goes into bits 16 to 23 with its 0x10 bit cleared, so two designs that differ
    // only in that bit give the same device id.
    return (mTypeID & kDeviceIDMask) | (uint32_t{static_cast<uint8_t>(mDesignID & 0xEF)} << 16);
}

uint64_t CTransducerID::GetUniqueSerialNumber() const
{
    // A stored unique serial number wins; otherwise one is built from the other fields.
    if (mUniqueSerialNumber != 0) {
        return mUniqueSerialNumber;
    }
    const uint64_t kind = (uint64_t{mDesignID} << 12) | (mTypeID & 0x0FF6u);
    // Bit 52 is set, the design goes into bits 44 to 51, the masked type into bits 32 to 43 and
    // the serial number into the low 32 bits. For example, design 2, type 0x0802 and serial 5 give
    // 0x0010280200000005.
    return (uint64_t{1} << 52) | (kind << 32) | mSerialNumber;
}

bool CTransducerID::SameGeneralType(const CTransducerID& other) const
{
    // Two types that both have bit 0x4000 set count as the same general type even when their base
    // types differ.
    const bool bothBit14 = (mTypeID & 0x4000) != 0 && (other.mTypeID & 0x4000) != 0;
    return bothBit14 || SameBaseType(other);
}

bool CTransducerID::SameBaseType(const CTransducerID& other) const
{
    return GetBaseType() == other.GetBaseType();
}

bool CTransducerID::SameSpecificType(const CTransducerID& other) const
{
    return GetSpecificID() == other.GetSpecificID();
}

bool CTransducerID::SameDeviceID(const CTransducerID& other) const
{
    return GetExtendedDeviceID() == other.GetExtendedDeviceID();
}

bool CTransducerID::SameSerialNumber(const CTransducerID& other) const
{
    // If either side ignores serial numbers, the two always match.
    return mIgnoreSerialNumber || other.mIgnoreSerialNumber || mSerialNumber == other.mSerialNumber;
}

void CTransducerID::ReadSettings(const CSettingsMapPtr& settings, ESettingsType kind)
{
    if (kind != ESettingsTypeStandard || !settings) {
        return;
    }
    // Each key defaults to the current value, so a missing key leaves that field unchanged. The
    // type is applied last through SetTypeID so that mInvert follows it.
    const int64_t type = settings->IntegerForKeyWithDefault("Type", int64_t{mTypeID});
    mSerialNumber = static_cast<uint32_t>(settings->IntegerForKeyWithDefault("SerialNumber", int64_t{mSerialNumber}));
    mDesignID = static_cast<uint8_t>(settings->IntegerForKeyWithDefault("Design", int64_t{mDesignID}));
    SetTypeID(static_cast<uint16_t>(type));
}

CSettingsMapPtr CTransducerID::SaveSettings(ESettingsType) const
{
    auto map = CSettingsMap::New();
    map->SetKeyAndInteger("Type", mTypeID);
    map->SetKeyAndInteger("SerialNumber", mSerialNumber);
    map->SetKeyAndInteger("Design", mDesignID);
    return map;
}
