#pragma once

// The version value of the system: the driver's own version, bundle versions
// and the version of the per-application gesture file. Five bytes, in the
// order event packets carry them: major, minor, variation, release kind,
// build.

#include <cstdint>
#include <string>
#include <type_traits>

class FileVersion {
public:
    enum ERELEASE : uint8_t {
        EUnknownVersion = 0,
        EAlphaVersion = 1,
        EBetaVersion = 2,
        EWebVersion = 3,
        EDevelopmentVersion = 4,
        EFinalVersion = 5,
    };

    // Layouts of the text and number forms.
    enum EVersionStyle : int {
        EStyleWithRelease = 0,   // 4.2.6-12, 2.1.0b3
        EStyleFourPart = 1,      // 4.2.6.12
        EStyleThreePart = 2,     // 4.2.6     number: major << 16 | minor << 8 | variation
        EStyleShort = 3,         // 10.42     number: major * 0x10000 + minor * 10 + variation
        EStyleHex = 4,           // 10.05     number: major << 8 | minor (hex digits)
        EStyleShortUnknown = 5,  // text as 3, number as 2, kind unknown
    };

    FileVersion() = default;
    FileVersion(uint8_t major, uint8_t minor, uint8_t variation, ERELEASE release, uint8_t build)
        : mMajor(major), mMinor(minor), mVariation(variation), mRelease(release), mBuild(build) {}
    // Parses "4.2.6", "4.2.6-12", "2.1.0b3", "4.2.6.12" or the short "6.21"
    // (6.2.1). Unreadable parts are 0; a set web flag makes the kind web.
    explicit FileVersion(const std::string& text, bool isWeb = false);
    FileVersion(uint32_t value, EVersionStyle style);

    uint8_t Major() const { return mMajor; }
    uint8_t Minor() const { return mMinor; }
    uint8_t Variation() const { return mVariation; }
    ERELEASE Release() const { return mRelease; }
    uint8_t Build() const { return mBuild; }

    // Final and web versions are released.
    bool Released() const { return mRelease == EFinalVersion || mRelease == EWebVersion; }
    // Everything but the all-zero (empty) version.
    bool IsValid() const;

    bool operator==(const FileVersion& o) const;
    bool operator!=(const FileVersion& o) const { return !(*this == o); }
    // Newer than. While either side is unreleased the kind decides before
    // the build does.
    bool operator>(const FileVersion& o) const;
    bool operator>=(const FileVersion& o) const { return *this == o || *this > o; }
    bool operator<(const FileVersion& o) const { return !(*this == o) && !(*this > o); }
    bool operator<=(const FileVersion& o) const { return !(*this > o); }

    // Unsupported styles give "" (text) or 0 (number).
    std::string AsString(EVersionStyle style) const;
    uint32_t AsLong(EVersionStyle style) const;

    // 1.2.3 (no kind, no build) becomes 1.23.0; anything else stays.
    FileVersion& OldStyleToSimpleShort();

private:
    uint8_t mMajor = 0;
    uint8_t mMinor = 0;
    uint8_t mVariation = 0;
    ERELEASE mRelease = EUnknownVersion;
    uint8_t mBuild = 0;
};

// Event packets carry the five bytes as they lie in memory.
static_assert(sizeof(FileVersion) == 5 && std::is_trivially_copyable_v<FileVersion> &&
              std::is_standard_layout_v<FileVersion>);
