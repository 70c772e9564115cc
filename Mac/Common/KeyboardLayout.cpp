/*
 * Reads a keyboard layout's Unicode data to turn a key code and modifiers into text, and searches
 * the other way for the key and modifiers that type a given text. SetUnicodeKeyboardResource
 * checks the header, picks the keyboard-type record for the current reduced keyboard type, and
 * caches the offsets of the modifier map, key tables, dead-key state records, terminators and
 * sequences. Every later lookup goes through those offsets and the bounds-checked little-endian
 * Read8/16/32, so any offset past the data yields no output. CurrentKeyboardLayout shares one
 * instance under a mutex, and the Print functions dump the same structures.
 */
#include "Mac/Common/KeyboardLayout.h"

#include "Common/Foundation/StringUtilities.h"

#include <cstdio>
#include <mutex>

namespace {

// The key-translation modifier combinations tried, in this order, to find
// a key for a text.
constexpr unsigned kSearchModifiers[] = {
    0,
    CKeyboardLayout::kOptionKey,
    CKeyboardLayout::kShiftKey,
    CKeyboardLayout::kOptionKey | CKeyboardLayout::kShiftKey,
    CKeyboardLayout::kControlKey,
    CKeyboardLayout::kControlKey | CKeyboardLayout::kShiftKey,
    CKeyboardLayout::kControlKey | CKeyboardLayout::kOptionKey,
    CKeyboardLayout::kControlKey | CKeyboardLayout::kOptionKey | CKeyboardLayout::kShiftKey,
};

// Types 31 to 193 stand for one of the three generic keyboards.
uint32_t ReducedKeyboardType(uint8_t type)
{
    // Worked: type 31 gives (31-30)%3 = 1 and so 204, 32 gives 205, 33 gives 206 and 34 gives 204
    // again; types outside 31..193 pass through unchanged.
    if (type >= 31 && type <= 193) {
        switch ((type - 30) % 3) {
        case 1:
            return 204;
        case 2:
            return 205;
        default:
            return 206;
        }
    }
    return type;
}

std::string UTF8(uint32_t codePoint)
{
    return StringUtilities::EncodeUnicodePointToUTF8(static_cast<int32_t>(codePoint));
}

// Outcome of one search over modifier combinations; keyCode -1 means no key typed the text.
struct SSearchResult {
    int keyCode = -1;
    unsigned modifiers = 0;
};

} // namespace

// Unicode data is preferred. GetCurrentLegacyKeyboardResource always returns null, so without
// Unicode data the layout stays empty and TranslateKeystroke yields empty strings.
std::unique_ptr<CKeyboardLayout> CKeyboardLayout::NewCurrentKeyboardLayout()
{
    auto layout = std::make_unique<CKeyboardLayout>();
    if (plat::KeyboardLayoutData data = GetCurrentUnicodeKeyboardResource()) {
        layout->SetUnicodeKeyboardResource(std::move(data));
    } else if (const void* legacy = GetCurrentLegacyKeyboardResource()) {
        layout->SetLegacyKeyboardResource(legacy, 0);
    }
    return layout;
}

// The layout bytes and keyboard type are fetched before the lock is taken. The kept instance is
// rebuilt when nothing is kept yet or either value differs. Callers hold a shared_ptr, so a
// rebuild does not free a layout another caller still uses.
std::shared_ptr<const CKeyboardLayout> CKeyboardLayout::CurrentKeyboardLayout()
{
    static std::mutex mutex;
    static plat::KeyboardLayoutData keptData;
    static uint8_t keptType = 0;
    static std::shared_ptr<const CKeyboardLayout> kept;
    plat::KeyboardLayoutData data = plat::CurrentKeyboardLayout();
    const uint8_t type = plat::KeyboardType();
    std::lock_guard<std::mutex> lock(mutex);
    if (!kept || data != keptData || type != keptType) {
        kept = NewCurrentKeyboardLayout();
        keptData = std::move(data);
        keptType = type;
    }
    return kept;
}

// An empty buffer counts as no Unicode data, and null sends NewCurrentKeyboardLayout to the legacy
// branch.
plat::KeyboardLayoutData CKeyboardLayout::GetCurrentUnicodeKeyboardResource()
{
    plat::KeyboardLayoutData data = plat::CurrentKeyboardLayout();
    return data && !data->empty() ? data : nullptr;
}

const void* CKeyboardLayout::GetCurrentLegacyKeyboardResource()
{
    return nullptr;
}

void CKeyboardLayout::SetLegacyKeyboardResource(const void* resource, unsigned size)
{
    mLegacyResource = resource;
    mLegacyResourceSize = size;
}

bool CKeyboardLayout::Read8(uint64_t offset, uint8_t* value) const
{
    if (!mData || offset >= mData->size()) {
        return false;
    }
    *value = (*mData)[offset];
    return true;
}

// Little-endian: bytes 0x34 0x12 give 0x1234. The offset + 2 check keeps both bytes inside the
// data, and the 64-bit offset means 32-bit offsets plus small constants cannot wrap.
bool CKeyboardLayout::Read16(uint64_t offset, uint16_t* value) const
{
    if (!mData || offset + 2 > mData->size()) {
        return false;
    }
    *value = static_cast<uint16_t>((*mData)[offset] | ((*mData)[offset + 1] << 8));
    return true;
}

// Two 16-bit reads, low half first, so bytes 0x78 0x56 0x34 0x12 give 0x12345678; it fails if
// either half lies past the data.
bool CKeyboardLayout::Read32(uint64_t offset, uint32_t* value) const
{
    uint16_t low = 0;
    uint16_t high = 0;
    if (!Read16(offset, &low) || !Read16(offset + 2, &high)) {
        return false;
    }
    *value = static_cast<uint32_t>(low) | (static_cast<uint32_t>(high) << 16);
    return true;
}

void CKeyboardLayout::SetUnicodeKeyboardResource(plat::KeyboardLayoutData data)
{
    // Every cached offset is cleared first, so a failed attach leaves no offsets from an earlier
    // layout.
    mData = std::move(data);
    mModifierMap = 0;
    mTables.clear();
    mTableSize = 0;
    mStateRecordsIndex = 0;
    mStateTerminators = 0;
    mSequenceIndex = 0;
    mHeader = 0;

    uint16_t format = 0;
    uint32_t typeCount = 0;
    // Rejects a wrong format word, a zero type count, or type records that would run past the end.
    // The count is widened to 64 bits so that a huge count cannot wrap the size check.
    if (!Read16(0, &format) || format != plat::kLayoutHeaderFormat || !Read32(8, &typeCount) || typeCount == 0 ||
        plat::kLayoutHeaderSize + uint64_t{typeCount} * plat::kKeyboardTypeRecordSize > mData->size()) {
        mData.reset(); // no keyboard-type header at all: no Unicode data
        return;
    }

    // Each record covers an inclusive range first..last of reduced types. The last matching record
    // wins, and record 0 is used when none matches.
    const uint32_t type = ReducedKeyboardType(plat::KeyboardType());
    uint32_t chosen = 0;
    for (uint32_t i = 0; i < typeCount; ++i) {
        const uint32_t header = plat::kLayoutHeaderSize + i * plat::kKeyboardTypeRecordSize;
        uint32_t first = 0;
        uint32_t last = 0;
        Read32(header, &first);
        Read32(header + 4, &last);
        if (first <= type && type <= last) {
            chosen = i;
        }
    }
    mHeader = plat::kLayoutHeaderSize + chosen * plat::kKeyboardTypeRecordSize;

    uint32_t tableIndex = 0;
    uint32_t tableCount = 0;
    uint16_t tableSize = 0;
    // Within the chosen record, +8 holds the modifier map and +12 the key-table index; +16, +20
    // and +24 hold the state records, terminators and sequence index.
    Read32(mHeader + 8, &mModifierMap);
    Read32(mHeader + 12, &tableIndex);
    // Without a modifier map or key-table index nothing can be translated, so the data is dropped.
    // The index holds the table size at +2 and the table count at +4.
    if (mModifierMap == 0 || tableIndex == 0 || !Read16(tableIndex + 2, &tableSize) ||
        !Read32(tableIndex + 4, &tableCount)) {
        mData.reset();
        mModifierMap = 0;
        return;
    }
    mTableSize = tableSize;
    // Table offsets follow at +8, four bytes each. A count that runs past the data stops at the
    // last readable entry, so mTables holds only offsets that were actually read.
    for (uint32_t i = 0; i < tableCount; ++i) {
        uint32_t table = 0;
        if (!Read32(tableIndex + 8 + uint64_t{i} * 4, &table)) {
            break; // the count runs past the data
        }
        mTables.push_back(table);
    }
    // These may stay 0 when absent or unreadable, which the lookups take as no dead keys,
    // terminators or sequences.
    Read32(mHeader + 16, &mStateRecordsIndex);
    Read32(mHeader + 20, &mStateTerminators);
    Read32(mHeader + 24, &mSequenceIndex);
}

// The modifier bits shifted down by 8 index a byte array at +8 of the map; shift 0x200 gives index
// 2. An index at or past the count at +4 uses the default table at +2. UINT32_MAX marks an
// unreadable map, which TranslateKeystroke rejects with its table range check.
uint32_t CKeyboardLayout::GetKeytableIndexForModifiers(unsigned modifiers) const
{
    const uint32_t index = (modifiers >> 8) & 0xFF;
    uint32_t count = 0;
    if (!Read32(uint64_t{mModifierMap} + 4, &count)) {
        return UINT32_MAX;
    }
    if (index < count) {
        uint8_t table = 0;
        return Read8(uint64_t{mModifierMap} + 8 + index, &table) ? table : UINT32_MAX;
    }
    uint16_t defaultTable = 0;
    return Read16(uint64_t{mModifierMap} + 2, &defaultTable) ? defaultTable : UINT32_MAX;
}

// When the top two bits mark a sequence and sequences exist, an index below the count at +2
// expands to that sequence; a larger index encodes the raw value. In the other case, values above
// 0xFFFD give empty text.
std::string CKeyboardLayout::SequenceOrCharacter(uint16_t output) const
{
    if ((output & 0xC000) == plat::kKeyOutputSequenceIndex && mSequenceIndex != 0) {
        uint16_t count = 0;
        const uint32_t index = output & plat::kKeyOutputIndexMask;
        if (Read16(uint64_t{mSequenceIndex} + 2, &count) && index < count) {
            return GetStringSequenceAtIndex(index);
        }
        return UTF8(output);
    }
    return output > 0xFFFD ? std::string() : UTF8(output);
}

// State-index outputs go to the dead-key records only when the layout has them; otherwise the
// value is handled as a sequence or a character.
std::string CKeyboardLayout::GetStringForKeyOutput(uint16_t output) const
{
    if ((output & 0xC000) == plat::kKeyOutputStateIndex && mStateRecordsIndex != 0) {
        return GetDeadkeyStringAtIndex(output & plat::kKeyOutputIndexMask);
    }
    return SequenceOrCharacter(output);
}

// The record offset comes from the array at +4 of the state records, and the record holds an
// output at +0 and a next state at +2. When the output is above 0xFFFD the key only changes state,
// so next state n shows the terminator at +4 + (n-1)*2, for n from 1 up to the terminator count.
std::string CKeyboardLayout::GetDeadkeyStringAtIndex(uint32_t index) const
{
    uint16_t count = 0;
    uint32_t record = 0;
    uint16_t output = 0;
    uint16_t nextState = 0;
    if (!Read16(uint64_t{mStateRecordsIndex} + 2, &count) || index >= count ||
        !Read32(uint64_t{mStateRecordsIndex} + 4 + uint64_t{index} * 4, &record) || !Read16(record, &output) ||
        !Read16(uint64_t{record} + 2, &nextState)) {
        return std::string();
    }
    if (output > 0xFFFD && mStateTerminators != 0) {
        // A dead key typed on its own gives its state's terminator.
        uint16_t terminators = 0;
        if (Read16(uint64_t{mStateTerminators} + 2, &terminators) && nextState >= 1 && nextState <= terminators) {
            Read16(uint64_t{mStateTerminators} + 4 + uint64_t{nextState - 1u} * 2, &output);
        }
    }
    return SequenceOrCharacter(output);
}

// The entries at +4 are 16-bit offsets relative to the sequence index. Sequence i runs from entry
// i to entry i+1. The text is UTF-16 little-endian: a surrogate pair inside the span is joined, so
// D83D DE00 gives 0x1F600, and a lone surrogate becomes U+FFFD.
std::string CKeyboardLayout::GetStringSequenceAtIndex(uint32_t index) const
{
    uint16_t count = 0;
    uint16_t start = 0;
    uint16_t end = 0;
    const uint64_t offsets = uint64_t{mSequenceIndex} + 4;
    if (!Read16(uint64_t{mSequenceIndex} + 2, &count) || index >= count ||
        !Read16(offsets + uint64_t{index} * 2, &start) || !Read16(offsets + uint64_t{index} * 2 + 2, &end) ||
        end < start) {
        return std::string();
    }
    std::string text;
    // A trailing odd byte is ignored, because each step needs two bytes before the end.
    for (uint64_t at = uint64_t{mSequenceIndex} + start; at + 2 <= uint64_t{mSequenceIndex} + end; at += 2) {
        uint16_t unit = 0;
        if (!Read16(at, &unit)) {
            return std::string();
        }
        uint32_t codePoint = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            uint16_t low = 0;
            if (at + 4 <= uint64_t{mSequenceIndex} + end && Read16(at + 2, &low) && low >= 0xDC00 && low <= 0xDFFF) {
                codePoint = 0x10000 + ((unit - 0xD800u) << 10) + (low - 0xDC00u);
                at += 2;
            } else {
                codePoint = 0xFFFD;
            }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            codePoint = 0xFFFD;
        }
        text += UTF8(codePoint);
    }
    return text;
}

// Without Unicode data the legacy path returns empty text. Otherwise the modifier map picks a
// table and the key code indexes its 16-bit outputs; an out-of-range table or key code gives empty
// text.
std::string CKeyboardLayout::TranslateKeystroke(unsigned keyCode, unsigned modifiers) const
{
    if (!mData) {
        return LegacyTranslateKeystroke(keyCode, modifiers);
    }
    const uint32_t table = GetKeytableIndexForModifiers(modifiers);
    uint16_t output = 0;
    if (table >= mTables.size() || keyCode >= mTableSize ||
        !Read16(uint64_t{mTables[table]} + uint64_t{keyCode} * 2, &output)) {
        return std::string();
    }
    return GetStringForKeyOutput(output);
}

std::string CKeyboardLayout::LegacyTranslateKeystroke(unsigned keyCode, unsigned modifiers) const
{
    return std::string();
}

// Key codes are scanned in ascending order over the table size, or 0..127 without data, so the
// lowest matching key wins. Keypad keys are skipped. When data is present but the table size is
// zero, nothing can match.
int CKeyboardLayout::GetKeycodeForStringWithModifiers(const std::string& text, unsigned modifiers) const
{
    int last = 127;
    if (mData) {
        if (mTableSize == 0) {
            return -1;
        }
        last = static_cast<int>(mTableSize) - 1;
    }
    for (int keyCode = 0; keyCode <= last; ++keyCode) {
        if (!IsOnNumericKeypad(keyCode) && TranslateKeystroke(static_cast<unsigned>(keyCode), modifiers) == text) {
            return keyCode;
        }
    }
    return -1;
}

bool CKeyboardLayout::ConvertCharKeystroke(unsigned keyCode, char32_t character, unsigned modifiers,
                                           unsigned* outKeyCode, unsigned* outModifiers) const
{
    if (character > 0xFFFF) {
        return false; // no key types it on its own
    }
    return ConvertKeystroke(keyCode, UTF8(character), modifiers, outKeyCode, outModifiers);
}

bool CKeyboardLayout::ConvertKeystroke(unsigned keyCode, const std::string& text, unsigned modifiers,
                                       unsigned* outKeyCode, unsigned* outModifiers) const
{
    // Key codes above INT_MAX become -1, which neither test accepts, so they go through the
    // search. Keypad and layout-independent keys keep the caller's key and modifiers.
    const int asKeyCode = keyCode > 0x7FFFFFFF ? -1 : static_cast<int>(keyCode);
    if (IsOnNumericKeypad(asKeyCode) || IsLayoutIndependentKey(asKeyCode)) {
        *outKeyCode = keyCode;
        *outModifiers = modifiers;
        return true;
    }

    // Each combination of kSearchModifiers, with extra added, is tried in order and the search
    // stops at the first that some key types. So unmodified keys win over option, then shift, and
    // so on.
    auto search = [&](unsigned extra) {
        SSearchResult found;
        for (const unsigned combination : kSearchModifiers) {
            const int key = GetKeycodeForStringWithModifiers(text, combination | extra);
            if (key >= 0) {
                found.keyCode = key;
                found.modifiers = combination | extra;
                break;
            }
        }
        return found;
    };

    // The caller's modifiers are ORed onto the ones found: text found with shift under a caller's
    // command gives shift|command.
    const SSearchResult plain = search(0);
    if ((modifiers & kCommandKey) != 0) {
        // A key whose output command changes (a layout that switches to
        // another arrangement for shortcuts) is taken as command finds it.
        const SSearchResult withCommand = search(kCommandKey);
        const unsigned plainKey = static_cast<unsigned>(plain.keyCode);
        // Both searches have already run. The plain key wins when holding command does not change
        // what it types; otherwise the key found with command is used, and when neither exists the
        // conversion fails.
        if (plain.keyCode >= 0 && TranslateKeystroke(plainKey, 0) == TranslateKeystroke(plainKey, kCommandKey)) {
            *outKeyCode = plainKey;
            *outModifiers = plain.modifiers | modifiers;
        } else if (withCommand.keyCode >= 0) {
            *outKeyCode = static_cast<unsigned>(withCommand.keyCode);
            *outModifiers = withCommand.modifiers | modifiers;
        } else {
            return false;
        }
        return true;
    }
    if (plain.keyCode < 0) {
        return false;
    }
    *outKeyCode = static_cast<unsigned>(plain.keyCode);
    *outModifiers = plain.modifiers | modifiers;
    return true;
}

// A fixed set of codes plus the run 0x51..0x59; negative codes never match.
bool CKeyboardLayout::IsOnNumericKeypad(int keyCode)
{
    switch (keyCode) {
    case 0x41:
    case 0x43:
    case 0x45:
    case 0x47:
    case 0x4B:
    case 0x4C:
    case 0x4E:
    case 0x5B:
    case 0x5C:
        return true;
    default:
        return keyCode >= 0x51 && keyCode <= 0x59;
    }
}

// Codes outside 36..126, and those in the listed ranges and cases, count as layout-dependent.
// Every other code passes through ConvertKeystroke unchanged.
bool CKeyboardLayout::IsLayoutIndependentKey(int keyCode)
{
    if (keyCode < 36 || keyCode > 126) {
        return false;
    }
    if ((keyCode >= 37 && keyCode <= 47) || (keyCode >= 65 && keyCode <= 71) || (keyCode >= 75 && keyCode <= 78) ||
        (keyCode >= 81 && keyCode <= 89) || (keyCode >= 91 && keyCode <= 95)) {
        return false;
    }
    switch (keyCode) {
    case 50:
    case 52:
    case 54:
    case 102:
    case 104:
    case 108:
    case 110:
    case 112:
        return false;
    default:
        return true;
    }
}

// Names are added in the table's fixed order, each with a trailing space, so 0x900 gives "command
// option ". A mask with none of the five bits gives "(none)".
std::string CKeyboardLayout::GetModifierStringForMask(unsigned mask)
{
    struct SName {
        unsigned bit;
        const char* word;
    };
    static constexpr SName kNames[] = {
        {kCommandKey, "command "}, {kShiftKey, "shift "},     {kCapsLockKey, "caps-lock "},
        {kOptionKey, "option "},   {kControlKey, "control "},
    };
    std::string text;
    for (const SName& name : kNames) {
        if ((mask & name.bit) != 0) {
            text += name.word;
        }
    }
    return text.empty() ? "(none)" : text;
}

void CKeyboardLayout::PrintAllKeytables(std::ostream& out) const
{
    for (uint32_t table = 0; table < mTables.size(); ++table) {
        PrintKeytable(table, out);
    }
}

// The table range check sits in the loop condition, so a table out of range prints only the
// banners. An unreadable output ends the dump, and char[0] is the first UTF-8 byte, or 0 for empty
// text.
void CKeyboardLayout::PrintKeytable(uint32_t table, std::ostream& out) const
{
    out << "==================== Key to Char Table " << table << " ====================\n";
    for (uint32_t keyCode = 0; table < mTables.size() && keyCode < mTableSize; ++keyCode) {
        uint16_t output = 0;
        if (!Read16(uint64_t{mTables[table]} + uint64_t{keyCode} * 2, &output)) {
            break;
        }
        const std::string text = GetStringForKeyOutput(output);
        char line[80];
        std::snprintf(line, sizeof(line), "keycode = %3u / 0x%02X; char[0] = 0x%02X; chars = ", keyCode, keyCode,
                      text.empty() ? 0u : static_cast<unsigned char>(text[0]));
        out << line << '"' << text << "\"\n";
    }
    out << "==========================================================\n";
}

// The type count is trusted here without the size check used on attach; printing stops at the
// first record that cannot be read.
void CKeyboardLayout::PrintKeyboardTypeRanges(std::ostream& out) const
{
    out << "Current keyboard type: " << static_cast<unsigned>(plat::KeyboardType()) << "\n";
    uint32_t typeCount = 0;
    if (!mData || !Read32(8, &typeCount)) {
        return;
    }
    for (uint32_t i = 0; i < typeCount; ++i) {
        uint32_t first = 0;
        uint32_t last = 0;
        const uint64_t header = plat::kLayoutHeaderSize + uint64_t{i} * plat::kKeyboardTypeRecordSize;
        if (!Read32(header, &first) || !Read32(header + 4, &last)) {
            break;
        }
        out << "First = " << first << " Last = " << last << "\n";
    }
}

// For each table, prints the modifier combinations whose map byte names that table, shifting each
// index back up by 8 bits. Combinations at or past the count fall to the default table and are not
// listed.
void CKeyboardLayout::PrintTableToModifiersMap(std::ostream& out) const
{
    out << "Modifier keys associated with key-to-character tables:\n";
    uint32_t count = 0;
    if (!mData || !Read32(uint64_t{mModifierMap} + 4, &count)) {
        return;
    }
    for (uint32_t table = 0; table < mTables.size(); ++table) {
        out << "Table " << table << "\n-------\n";
        for (uint32_t index = 0; index < count; ++index) {
            uint8_t mapped = 0;
            if (!Read8(uint64_t{mModifierMap} + 8 + index, &mapped)) {
                break;
            }
            if (mapped == table) {
                out << GetModifierStringForMask(index << 8) << "\n";
            }
        }
    }
}
