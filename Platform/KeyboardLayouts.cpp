/*
 * Builds keyboard layout data in a binary format of little-endian 16- and 32-bit fields, and holds
 * the process's current layout and keyboard type. A KeyboardLayoutBuilder collects Keyboard
 * descriptions: key-to-output tables, a modifier-to-table map, dead-key state records, terminators
 * and character sequences. Build writes a header and one fixed record per keyboard with zeroed
 * offset slots. It then writes each structure at a four-byte boundary and patches its position
 * into the slot. The US and dead-key builders script the builder, and the current layout is a
 * shared read-only byte vector under a mutex that falls back to the built-in US layout.
 */
#include "Platform/KeyboardLayouts.h"

#include "Platform/Files.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace plat {

namespace {

// Appends little-endian values to a growing buffer. The Patch calls overwrite bytes already put,
// so an offset field can be written as zero first and filled in once its target's position is
// known. The patched bytes must already exist.
class LayoutWriter {
public:
    void Put8(uint8_t v) { mBytes.push_back(v); }
    void Put16(uint16_t v)
    {
        Put8(static_cast<uint8_t>(v & 0xFF));
        Put8(static_cast<uint8_t>(v >> 8));
    }
    void Put32(uint32_t v)
    {
        Put16(static_cast<uint16_t>(v & 0xFFFF));
        Put16(static_cast<uint16_t>(v >> 16));
    }
    void Patch16(uint32_t at, uint16_t v)
    {
        mBytes[at] = static_cast<uint8_t>(v & 0xFF);
        mBytes[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    void Patch32(uint32_t at, uint32_t v)
    {
        Patch16(at, static_cast<uint16_t>(v & 0xFFFF));
        Patch16(at + 2, static_cast<uint16_t>(v >> 16));
    }
    // Structures start on four-byte boundaries.
    uint32_t Align()
    {
        while (mBytes.size() % 4 != 0) {
            Put8(0);
        }
        // Returns the aligned position so the caller can record it as the offset of what it writes
        // next; at size 13, three zero bytes are put and 16 is returned.
        return Here();
    }
    uint32_t Here() const { return static_cast<uint32_t>(mBytes.size()); }
    // Moves the buffer out, leaving the writer empty; Build calls it once, at its end.
    std::vector<uint8_t> Take() { return std::move(mBytes); }

private:
    std::vector<uint8_t> mBytes;
};

} // namespace

uint16_t KeyboardLayoutBuilder::Keyboard::AddTable()
{
    // The new table has mTableSize entries, each kKeyOutputNone until SetKey fills it; the
    // returned index is what SetKey, Key and the modifier map take.
    mTables.emplace_back(mTableSize, kKeyOutputNone);
    return static_cast<uint16_t>(mTables.size() - 1);
}

uint16_t KeyboardLayoutBuilder::Keyboard::CopyTable(uint16_t table)
{
    // The copy is made before push_back because push_back may reallocate mTables, which would
    // leave a reference into it dangling. An unknown table throws std::out_of_range.
    std::vector<uint16_t> copy = mTables.at(table);
    mTables.push_back(std::move(copy));
    return static_cast<uint16_t>(mTables.size() - 1);
}

void KeyboardLayoutBuilder::Keyboard::SetKey(uint16_t table, uint16_t keyCode, uint16_t output)
{
    // Both lookups use at(), so an unknown table or a key code not below the table size throws
    // std::out_of_range.
    mTables.at(table).at(keyCode) = output;
}

uint16_t KeyboardLayoutBuilder::Keyboard::Key(uint16_t table, uint16_t keyCode) const
{
    return mTables.at(table).at(keyCode);
}

void KeyboardLayoutBuilder::Keyboard::SetModifierTable(uint8_t modifierIndex, uint16_t table)
{
    if (mModifierTables.size() <= modifierIndex) {
        // Growing the map fills the new slots with the default table as it is at that moment; a
        // later SetDefaultTable does not change them. For example, setting index 8 on an empty map
        // makes slots 0 to 7 the default table. Each entry is one byte, as Build writes it.
        mModifierTables.resize(modifierIndex + 1u, static_cast<uint8_t>(mDefaultTable));
    }
    mModifierTables[modifierIndex] = static_cast<uint8_t>(table);
}

void KeyboardLayoutBuilder::Keyboard::SetDefaultTable(uint16_t table)
{
    mDefaultTable = table;
}

uint16_t KeyboardLayoutBuilder::Keyboard::AddSequence(const std::u16string& text)
{
    mSequences.push_back(text);
    // The output marks the key as typing a sequence: the flag ORed with the sequence's index, so
    // the second sequence added gives kKeyOutputSequenceIndex | 1.
    return static_cast<uint16_t>(kKeyOutputSequenceIndex | (mSequences.size() - 1));
}

uint16_t KeyboardLayoutBuilder::Keyboard::AddStateRecord(uint16_t stateZeroOutput, uint16_t stateZeroNextState,
                                                         std::vector<StateEntry> entries)
{
    mStateRecords.push_back({stateZeroOutput, stateZeroNextState, std::move(entries)});
    // As with sequences, the flag is ORed with the record's index. A key with this output is
    // resolved through the record according to the current dead-key state.
    return static_cast<uint16_t>(kKeyOutputStateIndex | (mStateRecords.size() - 1));
}

uint16_t KeyboardLayoutBuilder::Keyboard::AddTerminator(uint16_t output)
{
    mTerminators.push_back(output);
    // Returns the count after adding, so the first terminator belongs to state 1 and state 0 stays
    // the state with no dead key pending.
    return static_cast<uint16_t>(mTerminators.size());
}

KeyboardLayoutBuilder::Keyboard& KeyboardLayoutBuilder::AddKeyboard(uint32_t firstType, uint32_t lastType,
                                                                    uint16_t tableSize)
{
    auto keyboard = std::make_unique<Keyboard>();
    keyboard->mFirstType = firstType;
    keyboard->mLastType = lastType;
    keyboard->mTableSize = tableSize;
    mKeyboards.push_back(std::move(keyboard));
    return *mKeyboards.back();
}

std::vector<uint8_t> KeyboardLayoutBuilder::Build() const
{
    LayoutWriter out;
    // The header holds format, data version, the offset of the feature info (patched below) and
    // the keyboard count. After it come seven 32-bit fields per keyboard: first type, last type,
    // then offsets of the modifier map, table index, state records, terminators and sequences. An
    // absent structure keeps offset 0.
    out.Put16(kLayoutHeaderFormat);
    out.Put16(0); // data version
    const uint32_t featureInfoAt = out.Here();
    out.Put32(0);
    out.Put32(static_cast<uint32_t>(mKeyboards.size()));
    const uint32_t recordsAt = out.Here();
    for (size_t i = 0; i < mKeyboards.size() * 7; ++i) {
        out.Put32(0);
    }

    // The longest sequence over all keyboards, counted in UTF-16 units and at least 1, goes into
    // the feature info; "ij" and a two-unit emoji give 2.
    size_t longest = 1;
    for (const auto& keyboard : mKeyboards) {
        for (const std::u16string& sequence : keyboard->mSequences) {
            longest = std::max(longest, sequence.size());
        }
    }
    // The aligned position where the feature info starts is written into the header slot reserved
    // for it.
    out.Patch32(featureInfoAt, out.Align());
    out.Put16(kLayoutFeatureInfoFormat);
    out.Put16(0);
    out.Put32(static_cast<uint32_t>(longest));

    for (size_t k = 0; k < mKeyboards.size(); ++k) {
        const Keyboard& keyboard = *mKeyboards[k];
        const uint32_t record = recordsAt + static_cast<uint32_t>(k) * kKeyboardTypeRecordSize;
        out.Patch32(record, keyboard.mFirstType);
        out.Patch32(record + 4, keyboard.mLastType);

        // The modifier map holds format, default table and entry count, then one table byte per
        // modifier index.
        out.Patch32(record + 8, out.Align());
        out.Put16(kModifiersToTableFormat);
        out.Put16(keyboard.mDefaultTable);
        out.Put32(static_cast<uint32_t>(keyboard.mModifierTables.size()));
        for (const uint8_t table : keyboard.mModifierTables) {
            out.Put8(table);
        }

        // The table index holds format, table size and table count, then one 32-bit offset per
        // table at tableIndex + 8 + 4t. Each offset is reserved as zero and patched as its table
        // is aligned and written. Offsets count from the start of the data.
        const uint32_t tableIndex = out.Align();
        out.Patch32(record + 12, tableIndex);
        out.Put16(kKeyToCharTableIndexFormat);
        out.Put16(keyboard.mTableSize);
        out.Put32(static_cast<uint32_t>(keyboard.mTables.size()));
        for (size_t t = 0; t < keyboard.mTables.size(); ++t) {
            out.Put32(0);
        }
        for (size_t t = 0; t < keyboard.mTables.size(); ++t) {
            out.Patch32(tableIndex + 8 + static_cast<uint32_t>(t) * 4, out.Align());
            for (const uint16_t output : keyboard.mTables[t]) {
                out.Put16(output);
            }
        }

        if (!keyboard.mStateRecords.empty()) {
            // The state records use format, a 16-bit count and one offset per record at stateIndex
            // + 4 + 4s. Each record has its state-zero output, its next state, its entry count and
            // the terminal entry format, then (state, output) pairs.
            const uint32_t stateIndex = out.Align();
            out.Patch32(record + 16, stateIndex);
            out.Put16(kStateRecordsIndexFormat);
            out.Put16(static_cast<uint16_t>(keyboard.mStateRecords.size()));
            for (size_t s = 0; s < keyboard.mStateRecords.size(); ++s) {
                out.Put32(0);
            }
            for (size_t s = 0; s < keyboard.mStateRecords.size(); ++s) {
                const Keyboard::StateRecord& state = keyboard.mStateRecords[s];
                out.Patch32(stateIndex + 4 + static_cast<uint32_t>(s) * 4, out.Align());
                out.Put16(state.output);
                out.Put16(state.nextState);
                out.Put16(static_cast<uint16_t>(state.entries.size()));
                out.Put16(kStateEntryTerminalFormat);
                for (const Keyboard::StateEntry& entry : state.entries) {
                    out.Put16(entry.state);
                    out.Put16(entry.output);
                }
            }
        }

        if (!keyboard.mTerminators.empty()) {
            // Entry i is the output for state i + 1, which is what a pending dead key types when
            // no record matches it.
            out.Patch32(record + 20, out.Align());
            out.Put16(kStateTerminatorsFormat);
            out.Put16(static_cast<uint16_t>(keyboard.mTerminators.size()));
            for (const uint16_t output : keyboard.mTerminators) {
                out.Put16(output);
            }
        }

        if (!keyboard.mSequences.empty()) {
            // Offsets count bytes from the start of the sequence index.
            const uint32_t sequenceIndex = out.Align();
            out.Patch32(record + 24, sequenceIndex);
            out.Put16(kSequenceDataIndexFormat);
            out.Put16(static_cast<uint16_t>(keyboard.mSequences.size()));
            // Four header bytes come first, then count + 1 16-bit offsets, the last of which marks
            // the end. For "ij" and a two-unit emoji, the first offset is 4 + 2 × 3 = 10, the
            // second 14 and the end 18.
            uint32_t offset = 4 + 2 * static_cast<uint32_t>(keyboard.mSequences.size() + 1);
            for (const std::u16string& sequence : keyboard.mSequences) {
                out.Put16(static_cast<uint16_t>(offset));
                offset += 2 * static_cast<uint32_t>(sequence.size());
            }
            out.Put16(static_cast<uint16_t>(offset));
            for (const std::u16string& sequence : keyboard.mSequences) {
                for (const char16_t unit : sequence) {
                    out.Put16(static_cast<uint16_t>(unit));
                }
            }
            // The check runs after the offsets were written cut to 16 bits; throwing discards the
            // whole build, so no layout with wrapped offsets is returned.
            if (offset > 0xFFFF) {
                throw std::length_error("character sequences too long for the layout format");
            }
        }
    }
    return out.Take();
}

namespace {

// Virtual key codes of the US keyboard with what they type alone and with
// shift.
struct KeyChars {
    uint16_t key;
    char16_t plain;
    char16_t shifted;
};

constexpr KeyChars kUSKeys[] = {
    {0, u'a', u'A'},  {1, u's', u'S'},  {2, u'd', u'D'},  {3, u'f', u'F'},  {4, u'h', u'H'},
    {5, u'g', u'G'},  {6, u'z', u'Z'},  {7, u'x', u'X'},  {8, u'c', u'C'},  {9, u'v', u'V'},
    {10, u'\u00A7', u'\u00B1'},         {11, u'b', u'B'}, {12, u'q', u'Q'}, {13, u'w', u'W'},
    {14, u'e', u'E'}, {15, u'r', u'R'}, {16, u'y', u'Y'}, {17, u't', u'T'}, {18, u'1', u'!'},
    {19, u'2', u'@'}, {20, u'3', u'#'}, {21, u'4', u'$'}, {22, u'6', u'^'}, {23, u'5', u'%'},
    {24, u'=', u'+'}, {25, u'9', u'('}, {26, u'7', u'&'}, {27, u'-', u'_'}, {28, u'8', u'*'},
    {29, u'0', u')'}, {30, u']', u'}'}, {31, u'o', u'O'}, {32, u'u', u'U'}, {33, u'[', u'{'},
    {34, u'i', u'I'}, {35, u'p', u'P'}, {36, u'\r', u'\r'}, {37, u'l', u'L'}, {38, u'j', u'J'},
    {39, u'\'', u'"'}, {40, u'k', u'K'}, {41, u';', u':'}, {42, u'\\', u'|'}, {43, u',', u'<'},
    {44, u'/', u'?'}, {45, u'n', u'N'}, {46, u'm', u'M'}, {47, u'.', u'>'}, {48, u'\t', u'\t'},
    {49, u' ', u' '}, {50, u'`', u'~'}, {51, u'\b', u'\b'}, {53, u'\x1B', u'\x1B'},
    // keypad
    {65, u'.', u'.'}, {67, u'*', u'*'}, {69, u'+', u'+'}, {71, u'\x1B', u'\x1B'}, {75, u'/', u'/'},
    {76, u'\x03', u'\x03'}, {78, u'-', u'-'}, {81, u'=', u'='}, {82, u'0', u'0'}, {83, u'1', u'1'},
    {84, u'2', u'2'}, {85, u'3', u'3'}, {86, u'4', u'4'}, {87, u'5', u'5'}, {88, u'6', u'6'},
    {89, u'7', u'7'}, {91, u'8', u'8'}, {92, u'9', u'9'},
    // navigation
    {114, u'\x05', u'\x05'}, {115, u'\x01', u'\x01'}, {116, u'\x0B', u'\x0B'}, {117, u'\x7F', u'\x7F'},
    {119, u'\x04', u'\x04'}, {121, u'\x0C', u'\x0C'}, {123, u'\x1C', u'\x1C'}, {124, u'\x1D', u'\x1D'},
    {125, u'\x1F', u'\x1F'}, {126, u'\x1E', u'\x1E'},
};

// Function keys all type the function-key character.
constexpr uint16_t kFunctionKeys[] = {64, 79, 80, 90, 96, 97, 98, 99, 100, 101, 103, 105,
                                      106, 107, 109, 111, 113, 118, 120, 122};

struct KeyOutput {
    uint16_t key;
    char16_t output;
};

constexpr KeyOutput kUSOption[] = {
    {0, u'\u00E5'}, {1, u'\u00DF'}, {5, u'\u00A9'}, {8, u'\u00E7'}, {31, u'\u00F8'},
    {19, u'\u2122'}, {28, u'\u2022'},
};
constexpr KeyOutput kUSOptionShift[] = {{0, u'\u00C5'}, {8, u'\u00C7'}, {31, u'\u00D8'}};
// Only control-option types the pilcrow.
constexpr KeyOutput kUSControlOption[] = {{35, u'\u00B6'}};

// Modifier indexes: the modifier bits >> 8 (command 1, shift 2, caps lock 4,
// option 8, control 16).
constexpr uint8_t kCommand = 1;
constexpr uint8_t kShift = 2;
constexpr uint8_t kCapsLock = 4;
constexpr uint8_t kOption = 8;
constexpr uint8_t kControl = 16;

constexpr uint16_t kKeyC = 8;
constexpr uint16_t kKeyE = 14;
constexpr uint16_t kKeyI = 34;
constexpr uint16_t kKeySection = 10;

struct USTables {
    uint16_t plain, shift, caps, option, optionShift, control, command, controlOption;
};

USTables AddUSTables(KeyboardLayoutBuilder::Keyboard& keyboard)
{
    // The plain table is built first and the others start as copies of it, so every key missing
    // from a list keeps its plain output.
    USTables t{};
    t.plain = keyboard.AddTable();
    for (const KeyChars& k : kUSKeys) {
        keyboard.SetKey(t.plain, k.key, k.plain);
    }
    for (const uint16_t key : kFunctionKeys) {
        keyboard.SetKey(t.plain, key, 0x10);
    }

    t.shift = keyboard.CopyTable(t.plain);
    for (const KeyChars& k : kUSKeys) {
        keyboard.SetKey(t.shift, k.key, k.shifted);
    }

    t.caps = keyboard.CopyTable(t.plain);
    for (const KeyChars& k : kUSKeys) {
        if (k.plain >= u'a' && k.plain <= u'z') {
            // Caps lock shifts letters only; digits and punctuation keep their plain output.
            keyboard.SetKey(t.caps, k.key, k.shifted);
        }
    }

    t.option = keyboard.CopyTable(t.plain);
    for (const KeyOutput& k : kUSOption) {
        keyboard.SetKey(t.option, k.key, k.output);
    }
    t.optionShift = keyboard.CopyTable(t.shift);
    for (const KeyOutput& k : kUSOptionShift) {
        keyboard.SetKey(t.optionShift, k.key, k.output);
    }

    t.control = keyboard.CopyTable(t.plain);
    for (const KeyChars& k : kUSKeys) {
        if (k.plain >= u'a' && k.plain <= u'z') {
            // Control turns each letter into its control character: a gives 1 and z gives 26.
            keyboard.SetKey(t.control, k.key, static_cast<uint16_t>(k.plain - u'a' + 1));
        }
    }
    t.command = keyboard.CopyTable(t.plain);
    t.controlOption = keyboard.CopyTable(t.control);
    for (const KeyOutput& k : kUSControlOption) {
        keyboard.SetKey(t.controlOption, k.key, k.output);
    }

    keyboard.SetDefaultTable(t.plain);
    // Maps modifier indexes to tables. For example, command with shift (3) uses the shift table,
    // and caps lock with shift (6) also uses the shift table. 31 is all five bits. An index below
    // 31 that is not listed, such as control with command (17), keeps the default plain table
    // because SetModifierTable fills the gap with it.
    const std::pair<uint8_t, uint16_t> map[] = {
        {0, t.plain},
        {kCommand, t.command},
        {kShift, t.shift},
        {kCommand | kShift, t.shift},
        {kCapsLock, t.caps},
        {kCapsLock | kCommand, t.command},
        {kCapsLock | kShift, t.shift},
        {kOption, t.option},
        {kOption | kCommand, t.option},
        {kOption | kShift, t.optionShift},
        {kOption | kCapsLock, t.option},
        {kControl, t.control},
        {kControl | kShift, t.control},
        {kControl | kOption, t.controlOption},
        {kControl | kOption | kShift, t.controlOption},
        {31, t.controlOption},
    };
    for (const auto& [index, table] : map) {
        keyboard.SetModifierTable(index, table);
    }
    return t;
}

constexpr uint32_t kAllKeyboardTypes = 255;

// Guards both the current layout and the keyboard type.
std::mutex sMutex;
KeyboardLayoutData sCurrent;
uint8_t sKeyboardType = 40;

KeyboardLayoutData BuiltInLayout()
{
    // Built on first use and shared by every caller; the function-local static is initialized
    // once, even with concurrent first calls.
    static const KeyboardLayoutData sUS = std::make_shared<const std::vector<uint8_t>>(BuildUSKeyboardLayout());
    return sUS;
}

constexpr uint64_t kMaxLayoutFileSize = 1u << 20;

} // namespace

std::vector<uint8_t> BuildUSKeyboardLayout()
{
    KeyboardLayoutBuilder builder;
    AddUSTables(builder.AddKeyboard(0, kAllKeyboardTypes));
    return builder.Build();
}

std::vector<uint8_t> BuildDeadKeyKeyboardLayout()
{
    KeyboardLayoutBuilder builder;
    KeyboardLayoutBuilder::Keyboard& keyboard = builder.AddKeyboard(0, kAllKeyboardTypes);
    const USTables t = AddUSTables(keyboard);

    // c and i change places, except under command, where the keys keep
    // their US letters for shortcuts.
    for (const uint16_t table : {t.plain, t.shift, t.caps, t.option, t.optionShift, t.control, t.controlOption}) {
        const uint16_t c = keyboard.Key(table, kKeyC);
        keyboard.SetKey(table, kKeyC, keyboard.Key(table, kKeyI));
        keyboard.SetKey(table, kKeyI, c);
    }

    // Option-e is the acute dead key: alone it gives nothing and enters
    // state 1, whose terminator is the accent itself; e then types é.
    const uint16_t acuteState = keyboard.AddTerminator(u'\u00B4');
    // Option-e's output is a state record that types nothing in state 0 and moves to the acute
    // state.
    keyboard.SetKey(t.option, kKeyE, keyboard.AddStateRecord(kKeyOutputNone, acuteState));
    // In state 0, e types e; in the acute state, it types é. It is set on the plain and command
    // tables only, so shifted or caps-locked e skips the dead key.
    const uint16_t e = keyboard.AddStateRecord(u'e', 0, {{acuteState, u'\u00E9'}});
    keyboard.SetKey(t.plain, kKeyE, e);
    keyboard.SetKey(t.command, kKeyE, e);

    // The section key types the two-unit sequence "ij" alone and, with shift, a character outside
    // the basic plane stored as a surrogate pair.
    keyboard.SetKey(t.plain, kKeySection, keyboard.AddSequence(u"ij"));
    keyboard.SetKey(t.shift, kKeySection, keyboard.AddSequence(u"\U0001F600"));
    return builder.Build();
}

KeyboardLayoutData CurrentKeyboardLayout()
{
    {
        std::lock_guard<std::mutex> lock(sMutex);
        // The lock is released before falling back, and the caller gets its own shared_ptr, so a
        // later Set does not affect data already handed out.
        if (sCurrent) {
            return sCurrent;
        }
    }
    return BuiltInLayout();
}

void SetCurrentKeyboardLayout(KeyboardLayoutData data)
{
    std::lock_guard<std::mutex> lock(sMutex);
    // Setting null brings back the built-in US layout for later readers.
    sCurrent = std::move(data);
}

bool LoadCurrentKeyboardLayout(const std::string& path, std::string* error)
{
    auto fail = [&](const std::string& why) {
        if (error) {
            *error = why;
        }
        return false;
    };
    // The size is checked before reading so an oversized file is never read in. It is checked
    // again after the read because the file can change in between. On any failure the current
    // layout is left unchanged.
    const std::optional<uint64_t> size = FileSize(path);
    if (!size) {
        return fail("cannot read the keyboard layout " + path);
    }
    if (*size > kMaxLayoutFileSize) {
        return fail("keyboard layout " + path + " is larger than 1 MiB");
    }
    const std::optional<std::string> contents = ReadFile(path);
    if (!contents || contents->size() > kMaxLayoutFileSize) {
        return fail("cannot read the keyboard layout " + path);
    }
    // The bytes are installed as they are; nothing checks that they form a valid layout.
    SetCurrentKeyboardLayout(std::make_shared<const std::vector<uint8_t>>(contents->begin(), contents->end()));
    return true;
}

uint8_t KeyboardType()
{
    std::lock_guard<std::mutex> lock(sMutex);
    return sKeyboardType;
}

void SetKeyboardType(uint8_t type)
{
    std::lock_guard<std::mutex> lock(sMutex);
    sKeyboardType = type;
}

} // namespace plat
