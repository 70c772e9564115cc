/*
 * Converts versions between text, packed 32-bit numbers and the five byte fields, and orders them.
 * Text is parsed by turning the first two dots and any kind letter into spaces, then reading the
 * numbers with NumberReader. Numbers are split by shifts or by tens, depending on the style.
 * Comparison goes major, minor and variation, then kind or build.
 */
#include "Common/Foundation/FileVersion.h"

#include "Common/Foundation/OrvAssert.h"

#include <locale>
#include <sstream>

namespace {

// The same set isspace accepts in the C locale, so parsing never depends on the current locale.
bool IsCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads whitespace-separated decimal numbers the way "%d %d ..." would.
// The first unreadable number stops the reading; it and all after it are 0.
class NumberReader {
public:
    // Keeps only a reference, so the text must outlive the reader; both constructors pass their
    // local copy.
    explicit NumberReader(const std::string& text) : mText(text) {}

    // The low byte of the result is the low byte of the decimal number,
    // however long it is.
    int Next()
    {
        // After one failure every later call gives 0, as scanf stops at its first mismatch.
        if (mFailed) {
            return 0;
        }
        size_t pos = mPos;
        while (pos < mText.size() && IsCSpace(mText[pos])) {
            ++pos;
        }
        bool negative = false;
        if (pos < mText.size() && (mText[pos] == '+' || mText[pos] == '-')) {
            negative = mText[pos] == '-';
            ++pos;
        }
        const size_t digits = pos;
        uint32_t value = 0;  // wraps like a 32-bit int for absurdly long digit runs
        while (pos < mText.size() && mText[pos] >= '0' && mText[pos] <= '9') {
            value = value * 10u + static_cast<uint32_t>(mText[pos] - '0');
            ++pos;
        }
        // No digit after the optional sign means no number. For example, "4 x" reads 4, then fails
        // on 'x'.
        if (pos == digits) {
            mFailed = true;
            return 0;
        }
        mPos = pos;
        // Negating in unsigned arithmetic avoids signed overflow. For example, "-1" gives
        // 0xFFFFFFFF, whose low byte 255 is what the uint8_t fields keep.
        return static_cast<int>(negative ? 0u - value : value);
    }

private:
    const std::string& mText;
    size_t mPos = 0;
    bool mFailed = false;
};

// Inverse of ReleaseFromLetter for the letters written; a final version shows as '-', as in
// 4.2.6-12.
char ReleaseLetter(FileVersion::ERELEASE release)
{
    switch (release) {
    case FileVersion::EUnknownVersion: return '?';
    case FileVersion::EAlphaVersion: return 'a';
    case FileVersion::EBetaVersion: return 'b';
    case FileVersion::EWebVersion: return 'w';
    case FileVersion::EDevelopmentVersion: return 'd';
    case FileVersion::EFinalVersion: return '-';
    }
    return '?';
}

FileVersion::ERELEASE ReleaseFromLetter(char c)
{
    switch (c) {
    case 'A': case 'a': return FileVersion::EAlphaVersion;
    case 'B': case 'b': return FileVersion::EBetaVersion;
    case 'W': case 'w': return FileVersion::EWebVersion;
    case 'D': case 'd': return FileVersion::EDevelopmentVersion;
    case '?': return FileVersion::EUnknownVersion;
    default: return FileVersion::EFinalVersion;  // '-', '.', 'F', 'f'
    }
}

} // namespace

FileVersion::FileVersion(const std::string& text, bool isWeb)
{
    // A copy, because the dots and the kind letter are overwritten with spaces.
    std::string work = text;
    const size_t firstDot = work.find('.');
    if (firstDot == std::string::npos) {
        return;
    }
    work[firstDot] = ' ';
    const size_t secondDot = work.find('.', firstDot + 1);

    if (secondDot == std::string::npos) {
        // Short form: the second number holds minor and variation together.
        const bool bIsWeb_I = isWeb;
        ORV_ASSERT(!bIsWeb_I);
        NumberReader reader(work);
        mMajor = static_cast<uint8_t>(reader.Next());
        const int combined = reader.Next();
        // For example, "6.21" reads as 6 and 21, giving minor 2 and variation 1; the kind stays
        // unknown and the build 0.
        mMinor = static_cast<uint8_t>(combined / 10);
        mVariation = static_cast<uint8_t>(combined % 10);
        return;
    }

    work[secondDot] = ' ';
    const size_t kindAt = work.find_first_of("AaBbWwFfDd-.?", secondDot);
    if (kindAt == std::string::npos) {
        mRelease = EFinalVersion;
        work += " 0";
    } else {
        mRelease = ReleaseFromLetter(work[kindAt]);
        work[kindAt] = ' ';
    }

    NumberReader reader(work);
    mMajor = static_cast<uint8_t>(reader.Next());
    mMinor = static_cast<uint8_t>(reader.Next());
    mVariation = static_cast<uint8_t>(reader.Next());
    mBuild = static_cast<uint8_t>(reader.Next());

    // The flag overrides any parsed kind letter.
    if (isWeb) {
        mRelease = EWebVersion;
    }
}

FileVersion::FileVersion(uint32_t value, EVersionStyle style)
{
    switch (style) {
    case EStyleThreePart:
    case EStyleShortUnknown:
        mMajor = static_cast<uint8_t>(value >> 16);
        mMinor = static_cast<uint8_t>(value >> 8);
        mVariation = static_cast<uint8_t>(value);
        mRelease = style == EStyleThreePart ? EFinalVersion : EUnknownVersion;
        break;
    // For example, 0x000A002A gives major 10 and low part 42, so minor 4 and variation 2, with the
    // kind left unknown.
    case EStyleShort: {
        const uint32_t low = value & 0xFFFFu;
        mMajor = static_cast<uint8_t>(value >> 16);
        mMinor = static_cast<uint8_t>(low / 10);
        mVariation = static_cast<uint8_t>(low % 10);
        break;
    }
    // For example, 0x1005 gives major 0x10 (16) and minor 5, which AsString prints as "10.05".
    case EStyleHex:
        mMajor = static_cast<uint8_t>(value >> 8);
        mMinor = static_cast<uint8_t>(value);
        break;
    default:
        ORV_ASSERT_MSG("This style not supported from number");
        break;
    }
}

bool FileVersion::IsValid() const
{
    return !(mMajor == 0 && mMinor == 0 && mVariation == 0 && mRelease == EUnknownVersion && mBuild == 0);
}

bool FileVersion::operator==(const FileVersion& o) const
{
    return mMajor == o.mMajor && mMinor == o.mMinor && mVariation == o.mVariation &&
           mRelease == o.mRelease && mBuild == o.mBuild;
}

bool FileVersion::operator>(const FileVersion& o) const
{
    if (mMajor != o.mMajor) {
        return mMajor > o.mMajor;
    }
    if (mMinor != o.mMinor) {
        return mMinor > o.mMinor;
    }
    if (mVariation != o.mVariation) {
        return mVariation > o.mVariation;
    }
    // A beta must never look newer than its final because of a higher build.
    if ((!Released() || !o.Released()) && mRelease != o.mRelease) {
        return mRelease > o.mRelease;
    }
    if (mBuild != o.mBuild) {
        return mBuild > o.mBuild;
    }
    return mRelease > o.mRelease;
}

std::string FileVersion::AsString(EVersionStyle style) const
{
    std::ostringstream out;
    // The classic locale keeps digit grouping out of the numbers.
    out.imbue(std::locale::classic());
    // Widened so the bytes print as numbers rather than characters.
    const unsigned major = mMajor;
    const unsigned minor = mMinor;
    const unsigned variation = mVariation;
    const unsigned build = mBuild;
    switch (style) {
    case EStyleWithRelease:
        out << major << '.' << minor << '.' << variation << ReleaseLetter(mRelease) << build;
        break;
    case EStyleFourPart:
        ORV_ASSERT(mRelease == FileVersion::EFinalVersion);
        out << major << '.' << minor << '.' << variation << '.' << build;
        break;
    case EStyleThreePart:
        ORV_ASSERT(mRelease == FileVersion::EFinalVersion);
        ORV_ASSERT(mBuild == 0);
        out << major << '.' << minor << '.' << variation;
        break;
    case EStyleShort:
    case EStyleShortUnknown:
        ORV_ASSERT(mRelease == FileVersion::EUnknownVersion);
        // Minor and variation are printed without a dot, so 10.4.2 gives "10.42", which the short
        // parse reads back.
        out << major << '.' << minor << variation;
        break;
    case EStyleHex:
        ORV_ASSERT(mVariation == 0);
        ORV_ASSERT(mBuild == 0);
        ORV_ASSERT(mRelease == FileVersion::EUnknownVersion);
        out << std::hex << major << (minor < 10 ? ".0" : ".") << minor;
        break;
    default:
        break;
    }
    return out.str();
}

uint32_t FileVersion::AsLong(EVersionStyle style) const
{
    switch (style) {
    case EStyleThreePart:
        ORV_ASSERT(mRelease == FileVersion::EFinalVersion);
        // For example, 4.2.6 gives 0x040206.
        return uint32_t{mMajor} << 16 | uint32_t{mMinor} << 8 | mVariation;
    case EStyleShort:
        ORV_ASSERT(mMinor < 25);
        ORV_ASSERT(mVariation < 10);
        ORV_ASSERT(mRelease == FileVersion::EUnknownVersion);
        // For example, 10.4.2 gives 0xA0000 + 42 = 0xA002A, which the number constructor splits
        // back by tens.
        return uint32_t{mMajor} * 0x10000u + uint32_t{mMinor} * 10u + mVariation;
    case EStyleHex:
        return uint32_t{mMajor} << 8 | mMinor;
    case EStyleShortUnknown:
        ORV_ASSERT(mRelease == FileVersion::EUnknownVersion);
        return uint32_t{mMajor} << 16 | uint32_t{mMinor} << 8 | mVariation;
    default:
        ORV_ASSERT_MSG("This style not supported as number");
        return 0;
    }
}

FileVersion& FileVersion::OldStyleToSimpleShort()
{
    if (IsValid() && mBuild == 0 && mRelease == EUnknownVersion && mVariation <= 9) {
        // For example, 1.2.3 becomes minor 23; a variation above 9 could not be folded into one
        // decimal digit, so such versions stay.
        mMinor = static_cast<uint8_t>(mMinor * 10 + mVariation);
        mVariation = 0;
    }
    return *this;
}
