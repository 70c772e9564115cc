#pragma once

#include "Common/Settings/SettingsMap.h"

#include <cstdint>

// The kind of settings a value reads or writes; only the first is read here.
enum ESettingsType : int32_t {
    ESettingsTypeStandard = 0,
};

// A pen, eraser, puck or other transducer of the pen tablet: its 16-bit type
// identifier (bits 15-14 the base type, bit 3 its other end), serial number
// and design identifier, compared at several levels of detail.
class CTransducerID {
public:
    static constexpr uint16_t kBaseTypeMask = 0xC000;
    static constexpr uint16_t kTypeWithoutBaseMask = 0x3FFF;
    static constexpr uint16_t kDeviceIDMask = 0x3FF7;
    static constexpr uint16_t kSpecificIDMask = 0x0F06;
    static constexpr uint16_t kInvertBit = 0x0008;

    CTransducerID(uint16_t typeID = 0, uint32_t serialNumber = 0, uint8_t designID = 0);

    void SetTypeID(uint16_t type);
    void SetBaseType(uint16_t value);
    void SetInvertBit(bool invert);
    void SetSerialNumber(uint32_t serial) { mSerialNumber = serial; }
    void SetDesignID(uint8_t design) { mDesignID = design; }
    void SetIgnoreSNBit(bool ignore) { mIgnoreSerialNumber = ignore; }
    void SetUniqueSerialNumber(uint64_t unique) { mUniqueSerialNumber = unique; }

    uint16_t GetTypeID(bool stripBase = false) const;
    uint16_t GetBaseType() const { return mTypeID & kBaseTypeMask; }
    uint16_t GetDeviceID() const { return mTypeID & kDeviceIDMask; }
    uint16_t GetSpecificID() const { return mTypeID & kSpecificIDMask; }
    bool GetInvertBit() const { return mInvert; }
    bool GetIgnoreSNBit() const { return mIgnoreSerialNumber; }
    uint32_t GetSerialNumber() const { return mSerialNumber; }
    uint8_t GetDesignID() const { return mDesignID; }

    uint32_t GetExtendedTypeID(bool stripBase = false) const;
    uint32_t GetExtendedDeviceID() const;
    // The stored one, or one made of the design, type and serial number.
    uint64_t GetUniqueSerialNumber() const;
    bool IsValid() const { return true; }

    bool SameGeneralType(const CTransducerID& other) const;
    bool SameBaseType(const CTransducerID& other) const;
    bool SameSpecificType(const CTransducerID& other) const;
    bool SameDeviceID(const CTransducerID& other) const;
    bool SameSerialNumber(const CTransducerID& other) const;

    // {"Type", "SerialNumber", "Design"}; each missing one keeps its value.
    void ReadSettings(const CSettingsMapPtr& settings, ESettingsType kind);
    CSettingsMapPtr SaveSettings(ESettingsType kind) const;

private:
    uint16_t mTypeID;
    uint32_t mSerialNumber;
    uint8_t mDesignID;
    uint64_t mUniqueSerialNumber = 0;
    bool mIgnoreSerialNumber = false;
    bool mInvert;
};
