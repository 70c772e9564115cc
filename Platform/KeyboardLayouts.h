#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat {

// Keyboard layouts in the Unicode keyboard-layout format the system's text
// input publishes: a header with keyboard-type ranges, and for each range a
// modifiers-to-table map, key-to-character tables, dead-key state records,
// state terminators and character sequences. All numbers little-endian.
//
// Linux has no source of this format, so the current layout is a stand-in:
// the built-in US layout unless a test or the platform file sets another.
// Thread-safe.

using KeyboardLayoutData = std::shared_ptr<const std::vector<uint8_t>>;

// Format words and key-output bits of the layout format.
inline constexpr uint16_t kLayoutHeaderFormat = 0x1002;
inline constexpr uint16_t kLayoutFeatureInfoFormat = 0x2001;
inline constexpr uint16_t kModifiersToTableFormat = 0x2001;
inline constexpr uint16_t kKeyToCharTableIndexFormat = 0x3001;
inline constexpr uint16_t kStateRecordsIndexFormat = 0x4001;
inline constexpr uint16_t kStateTerminatorsFormat = 0x5001;
inline constexpr uint16_t kSequenceDataIndexFormat = 0x6001;
inline constexpr uint16_t kStateEntryTerminalFormat = 0x0001;
inline constexpr uint16_t kKeyOutputStateIndex = 0x4000;
inline constexpr uint16_t kKeyOutputSequenceIndex = 0x8000;
inline constexpr uint16_t kKeyOutputIndexMask = 0x3FFF;
inline constexpr uint16_t kKeyOutputNone = 0xFFFF;

// Size of the fixed header and of one keyboard-type record.
inline constexpr uint32_t kLayoutHeaderSize = 12;
inline constexpr uint32_t kKeyboardTypeRecordSize = 28;

// Builds layout bytes. Every keyboard added covers a range of keyboard types
// and has its own tables.
class KeyboardLayoutBuilder {
public:
    class Keyboard {
    public:
        // A table whose keys all give no output; returns its number.
        uint16_t AddTable();
        // A copy of another table; returns its number.
        uint16_t CopyTable(uint16_t table);
        void SetKey(uint16_t table, uint16_t keyCode, uint16_t output);
        uint16_t Key(uint16_t table, uint16_t keyCode) const;
        // The table for a modifier index (the modifier bits >> 8); the map
        // grows to hold the index, new entries taking the default table.
        void SetModifierTable(uint8_t modifierIndex, uint16_t table);
        void SetDefaultTable(uint16_t table);
        // Returns the key output that types the sequence.
        uint16_t AddSequence(const std::u16string& text);
        // A dead-key state record: what the key gives in state 0 and the state
        // it moves to, and what it gives in other states. Returns its key output.
        struct StateEntry {
            uint16_t state;
            uint16_t output;
        };
        uint16_t AddStateRecord(uint16_t stateZeroOutput, uint16_t stateZeroNextState,
                                std::vector<StateEntry> entries = {});
        // What a dead key in state `number` (1 for the first) gives when the
        // next key types nothing. Returns the state number.
        uint16_t AddTerminator(uint16_t output);

    private:
        friend class KeyboardLayoutBuilder;
        struct StateRecord {
            uint16_t output;
            uint16_t nextState;
            std::vector<StateEntry> entries;
        };

        uint32_t mFirstType = 0;
        uint32_t mLastType = 0;
        uint16_t mTableSize = 0;
        uint16_t mDefaultTable = 0;
        std::vector<uint8_t> mModifierTables;
        std::vector<std::vector<uint16_t>> mTables;
        std::vector<StateRecord> mStateRecords;
        std::vector<uint16_t> mTerminators;
        std::vector<std::u16string> mSequences;
    };

    // tableSize is the number of key codes per table.
    Keyboard& AddKeyboard(uint32_t firstType, uint32_t lastType, uint16_t tableSize = 128);
    std::vector<uint8_t> Build() const;

private:
    std::vector<std::unique_ptr<Keyboard>> mKeyboards;
};

// A US layout: tables for no modifier, shift, caps lock, option,
// option-shift, control, command and control-option.
std::vector<uint8_t> BuildUSKeyboardLayout();
// The US layout with a dead key (option-e, the acute accent, which then
// types é on e), a character sequence (the section key types "ij", and with
// shift U+1F600), and c and i exchanged except under command.
std::vector<uint8_t> BuildDeadKeyKeyboardLayout();

// The current layout's bytes; empty bytes mean a layout without Unicode data.
KeyboardLayoutData CurrentKeyboardLayout();
// Null restores the built-in US layout.
void SetCurrentKeyboardLayout(KeyboardLayoutData data);
// Makes the file's bytes the current layout. Files above 1 MiB are refused;
// on failure the current layout stays and *error says why.
bool LoadCurrentKeyboardLayout(const std::string& path, std::string* error);

// The hardware keyboard type (default 40, a USB keyboard).
uint8_t KeyboardType();
void SetKeyboardType(uint8_t type);

} // namespace plat
