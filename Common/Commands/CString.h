#pragma once

#include "Common/Commands/Keystroke.h"

#include <cstdint>
#include <string>

// A preference string that holds either plain text (the flat text) or key
// strokes (a keystroke string). Its preference form is the flat text, or the
// keystroke string in square brackets, or "[]" when it holds neither.
class CString {
public:
    // Longest flat text accepted, in bytes.
    static constexpr size_t kMaxFlatLength = 384;

    CString() = default;
    virtual ~CString() = default;
    // Clears both texts; returns 0.
    virtual uint16_t Init();

    // A text longer than kMaxFlatLength is refused with
    // ORVSTATUS_INTERNAL_UNEXPECTED and nothing changes.
    uint16_t SetFlatString(const std::string& text);
    void SetFromKEString(const std::string& text);
    void SetFromKeystroke(const SKeystroke& keystroke);
    void SetFromKeystrokes(const SKeystrokeList& keystrokes);

    const std::string& GetFlatString() const { return mFlatString; }
    const std::string& GetToKEString() const { return mKEString; }
    // Decoded for the foreground application's keyboard layout.
    SKeystrokeList GetToKeystrokes() const;
    void FixupWindowsVKeys();

    bool flat() const { return !mFlatString.empty(); }
    bool empty() const { return mKEString.empty() && mFlatString.empty(); }

    // Where a stored text was read: its setting's key and its file, named
    // by the line that says a text past kMaxFlatLength is left out (once
    // for each setting and file). Either may be empty when not known.
    struct Origin {
        std::string setting;
        std::string file;
    };

    std::string EncodePrefString() const;
    // Also reads the packed form of old preferences (groups of six
    // characters ending with "!!!!!!").
    void DecodePrefString(const std::string& text, const Origin& origin = {});

private:
    void DecodePackedPrefString(const std::string& text);

    std::string mKEString;
    std::string mFlatString;
};
