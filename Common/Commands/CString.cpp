/*
 * Keeps a preference value as either flat text or a keystroke string, and converts it to and from
 * its stored preference form. DecodePrefString picks the form by the text's shape: packed
 * six-character groups ending in "!!!!!!", an empty text, a bracketed keystroke string, an
 * over-long text that is refused with a once-only notice, or flat text. Packed text is unpacked
 * into 32-bit values and then into META_CHAR keys, which become flat text when they read as plain
 * characters and keystrokes otherwise. Every method that needs the shared CKeystrokeManager checks
 * for a missing manager first.
 */
#include "Common/Commands/CString.h"

#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvNotice.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/StringUtilities.h"

#include <vector>

namespace {

// A packed text is a whole number of groups, at least two, because IsPacked needs more than one
// group and the last group must be kPackedEnd.
constexpr size_t kPackedGroup = 6;
constexpr const char* kPackedEnd = "!!!!!!";

// Six printable characters carry five 6-bit fields and one 2-bit field of a
// word stored with its bytes the other way round.
uint32_t UnpackGroup(const unsigned char* c)
{
    // Field i lands at bit 6*i, so characters 0 to 4 fill bits 0 to 29 and the sixth fills bits 30
    // and 31; the byte swap then reverses the four bytes. Example: '!' (33) gives (33+31)&0x3F = 0
    // and (33-1)&0x3 = 0, so the all-'!' end group unpacks to 0.
    uint32_t value = 0;
    for (int i = 0; i < 5; ++i) {
        value |= ((static_cast<uint32_t>(c[i]) + 31) & 0x3F) << (6 * i);
    }
    value |= ((static_cast<uint32_t>(c[5]) - 1) & 0x3) << 30;
    return __builtin_bswap32(value);
}

// A text shorter than two groups, one with a partial group, or one not ending in the marker is not
// packed and falls through to the other forms in DecodePrefString.
bool IsPacked(const std::string& text)
{
    return text.size() > kPackedGroup && text.size() % kPackedGroup == 0 &&
           text.compare(text.size() - kPackedGroup, kPackedGroup, kPackedEnd) == 0;
}

std::string Quoted(const std::string& text)
{
    // Text that already has a quote at each end is kept, so quoting twice adds nothing; a lone '"'
    // is only one character long and gets wrapped.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        return text;
    }
    return "\"" + text + "\"";
}

// Names the setting and the file where they are known, so that a person
// finds the text that was left out.
std::string TooLongLine(const CString::Origin& origin)
{
    // With neither the setting nor the file known, the line reads: A text in the preferences is
    // longer than 384 characters; it is left out.
    const std::string what = origin.setting.empty() ? "A text" : "The text of \"" + origin.setting + "\"";
    const std::string where = origin.file.empty() ? "in the preferences" : "in \"" + origin.file + "\"";
    return what + " " + where + " is longer than 384 characters; it is left out.";
}

} // namespace

uint16_t CString::Init()
{
    // With both texts cleared, empty() is true, so EncodePrefString then writes "[]".
    mKEString.clear();
    mFlatString.clear();
    return ORVSTATUS_SUCCESS;
}

uint16_t CString::SetFlatString(const std::string& text)
{
    if (text.size() > kMaxFlatLength) {
        ORV_ASSERT_MSG("Past end of string");
        return ORVSTATUS_INTERNAL_UNEXPECTED;
    }
    // The keystroke string is not cleared here, and flat() and EncodePrefString give the flat text
    // precedence whenever both are set.
    ORV_ASSERT(mKEString.empty());
    mFlatString = text;
    return ORVSTATUS_SUCCESS;
}

void CString::SetFromKEString(const std::string& text)
{
    // Taken as is, without decoding; mFlatString is untouched, so a flat text set earlier still
    // wins in EncodePrefString.
    mKEString = text;
}

void CString::SetFromKeystroke(const SKeystroke& keystroke)
{
    SetFromKeystrokes(SKeystrokeList{keystroke});
}

void CString::SetFromKeystrokes(const SKeystrokeList& keystrokes)
{
    CKeystrokeManager* manager = CKeystrokeManager::SharedInstance();
    // Without a manager, the keystroke string becomes empty instead of keeping its old value.
    mKEString = manager ? manager->EncodeKeystrokes(keystrokes) : std::string();
}

SKeystrokeList CString::GetToKeystrokes() const
{
    CKeystrokeManager* manager = CKeystrokeManager::SharedInstance();
    // With no manager the list is empty, as if no keystrokes were stored.
    if (!manager) {
        return SKeystrokeList();
    }
    return manager->DecodeKeystrokeString(mKEString, CKeystrokeManager::GetInputLocaleForForegroundApp());
}

void CString::FixupWindowsVKeys()
{
    CKeystrokeManager* manager = CKeystrokeManager::SharedInstance();
    if (!manager) {
        return;
    }
    SKeystrokeList keystrokes = GetToKeystrokes();
    // The list is re-encoded only when the manager reports a change, so an unchanged value keeps
    // its exact stored text instead of a decode-and-encode round trip.
    if (manager->FixupWindowsVKeys(keystrokes)) {
        SetFromKeystrokes(keystrokes);
    }
}

std::string CString::EncodePrefString() const
{
    // Checked first, so an empty value writes "[]"; DecodePrefString reads that back as a
    // bracketed string with nothing inside, which leaves the keystroke string empty.
    if (empty()) {
        return "[]";
    }
    if (flat()) {
        return mFlatString;
    }
    return "[" + mKEString + "]";
}

static_assert(CString::kMaxFlatLength == 384, "the line that refuses a longer text names the limit");

void CString::DecodePrefString(const std::string& text, const Origin& origin)
{
    // The order matters. The packed test comes first because a packed text can be any multiple of
    // six long and would otherwise be taken as flat text or refused. A bracketed text past the
    // limit is still read as a keystroke string, because the length test comes after the bracket
    // test.
    if (IsPacked(text)) {
        DecodePackedPrefString(text);
    } else if (text.empty()) {
        Init();
    } else if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        // Example: "[abc]" gives the keystroke string "abc".
        mKEString = text.substr(1, text.size() - 2);
    } else if (text.size() > kMaxFlatLength) {
        // A stored text past the limit is the file's, not ours: refused
        // as SetFlatString refuses it, and said once for each setting.
        OrvNotice::Once(TooLongLine(origin), plat::LogLevel::Error);
    } else {
        // A text of exactly 384 bytes gets here; one of 385 bytes was refused above.
        SetFlatString(text);
    }
}

void CString::DecodePackedPrefString(const std::string& text)
{
    // Every whole group is unpacked, and zero values are dropped; the all-'!' end group is one of
    // them.
    std::vector<uint32_t> values;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t at = 0; at + kPackedGroup <= text.size(); at += kPackedGroup) {
        if (const uint32_t value = UnpackGroup(bytes + at)) {
            values.push_back(value);
        }
    }
    // A text whose groups all unpack to zero changes nothing.
    if (values.empty()) {
        return;
    }

    std::vector<META_CHAR> keys;
    for (const uint32_t value : values) {
        META_CHAR key;
        key.FromUINT32(value);
        // The two modifier bytes are swapped after FromUINT32, so a value read as 0x0100 becomes
        // 0x0001.
        key.mModifiers = static_cast<uint16_t>((key.mModifiers << 8) | (key.mModifiers >> 8));
        keys.push_back(key);
    }

    std::string flatText;
    const META_CHAR& first = keys.front();
    // The first key decides. If its modifiers exceed 0xFF after the swap, or it has neither a key
    // code nor a character, the values are read as raw text bytes rather than as keys.
    if (first.mModifiers > 0xFF || (first.mKeyCode == 0 && first.mCharacter == 0)) {
        // Plain text: the values' bytes in memory order up to the first zero
        // byte, and never past the last value.
        for (const uint32_t value : values) {
            bool ended = false;
            for (int shift = 0; shift < 32; shift += 8) {
                const char c = static_cast<char>((value >> shift) & 0xFF);
                if (c == '\0') {
                    ended = true;
                    break;
                }
                flatText.push_back(c);
            }
            if (ended) {
                break;
            }
        }
        flatText = Quoted(flatText);
    }
    // This runs after either branch. When every key has no modifiers and no key code, the keys'
    // characters, one char each, replace any raw-byte text.
    if (const std::string extracted = CKeystrokeManager::ExtractFlatStringFromMetaChars(keys); !extracted.empty()) {
        flatText = Quoted(extracted);
    }

    if (!flatText.empty()) {
        mKEString.clear();
        // Text that is not valid UTF-8 leaves the flat text empty and the keystroke string
        // cleared, so the whole value ends up empty.
        mFlatString = StringUtilities::IsValidUTF8(flatText) ? flatText : std::string();
        return;
    }

    CKeystrokeManager* manager = CKeystrokeManager::SharedInstance();
    if (!manager) {
        return;
    }
    SKeystrokeList keystrokes;
    for (const META_CHAR& key : keys) {
        keystrokes.push_back(manager->MetaCharToSKeystroke(key));
    }
    // The keys become keystrokes in the current process's input locale, get the Windows fixup and
    // are encoded; the flat text is cleared so that the keystroke string is the one that counts.
    manager->FixupWindowsVKeys(keystrokes);
    mKEString = manager->EncodeKeystrokes(keystrokes);
    mFlatString.clear();
}
