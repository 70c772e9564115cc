/*
 * Parses one JSON text into a tree of JsonValue. JsonReader::Read is the only way in: a recursive
 * descent in which Value looks at the first character and hands off to Object, Array, String,
 * Literal or Number. Each of these moves the shared cursor mAt through the shared view mText and
 * returns false at the first error. Any false makes Read return none, so a half-filled value never
 * reaches the caller. A number is stored as the text it matched, and JsonValue's Int, UInt and
 * Double convert that text only when asked.
 */
#pragma once

// A strict reader of one JSON text, for oracles that hold a formatter's
// output to what it formatted: objects keep their members by name (a name
// given twice is refused), numbers keep their text so that a 64-bit integer
// or a double is read back exactly. Nothing but white space may follow.

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvelfuzz {

// Only the fields that match kind are filled; the rest keep their defaults. Members sit in a
// std::map, so they come back sorted by name, not in the order the text gave them.
struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::string text;   // a string's value, a number's text
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    const JsonValue* Member(const std::string& name) const
    {
        const auto found = members.find(name);
        return found != members.end() ? &found->second : nullptr;
    }
    // A whole number that T holds.
    template <class T>
    std::optional<T> Whole() const
    {
        T value = 0;
        if (kind != Kind::Number) {
            return std::nullopt;
        }
        // A value is returned only when from_chars reads the whole text. "1e3" stops at 'e' and
        // gives none. A value outside T's range gives result_out_of_range and none. For an
        // unsigned T, "-1" is refused at its sign.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        return ec == std::errc() && end == text.data() + text.size() ? std::optional(value) : std::nullopt;
    }
    std::optional<int64_t> Int() const { return Whole<int64_t>(); }
    std::optional<uint64_t> UInt() const { return Whole<uint64_t>(); }
    std::optional<double> Double() const
    {
        if (kind != Kind::Number) {
            return std::nullopt;
        }
        char* end = nullptr;
        // Number's grammar is a subset of what strtod reads, so the end check passes for any
        // Number text. errno is not looked at, so "1e999" gives infinity rather than none.
        const double value = std::strtod(text.c_str(), &end);
        return end == text.c_str() + text.size() ? std::optional(value) : std::nullopt;
    }
};

class JsonReader {
public:
    // The value the whole text holds; none when it is not one JSON text.
    static std::optional<JsonValue> Read(std::string_view text)
    {
        JsonReader reader(text);
        JsonValue value;
        // Value skips leading white space itself.
        if (!reader.Value(value, 0)) {
            return std::nullopt;
        }
        reader.Space();
        // Trailing white space is allowed, but nothing else: "1 2" reads the 1 and then fails
        // here.
        if (reader.mAt != text.size()) {
            return std::nullopt;
        }
        return value;
    }

private:
    explicit JsonReader(std::string_view text) : mText(text) {}

    // Only the four JSON white-space characters are skipped.
    void Space()
    {
        while (mAt < mText.size() &&
               (mText[mAt] == ' ' || mText[mAt] == '\t' || mText[mAt] == '\n' || mText[mAt] == '\r')) {
            ++mAt;
        }
    }
    bool Literal(std::string_view word)
    {
        // substr stops at the end of the text, so a cut-off "tru" compares unequal and fails
        // without reading past the end.
        if (mText.substr(mAt, word.size()) != word) {
            return false;
        }
        mAt += word.size();
        return true;
    }
    bool Value(JsonValue& out, int depth)
    {
        // Object and Array give their members depth + 1, so a value at depth 64 is still read.
        // That allows 65 nested levels and keeps the recursion bounded.
        if (depth > 64) {
            return false;
        }
        Space();
        if (mAt >= mText.size()) {
            return false;
        }
        const char c = mText[mAt];
        if (c == '{') {
            return Object(out, depth);
        }
        if (c == '[') {
            return Array(out, depth);
        }
        if (c == '"') {
            out.kind = JsonValue::Kind::String;
            return String(out.text);
        }
        if (c == 't' || c == 'f') {
            out.kind = JsonValue::Kind::Bool;
            out.boolean = c == 't';
            return Literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            out.kind = JsonValue::Kind::Null;
            return Literal("null");
        }
        // Any other first character goes to Number, which refuses it because it finds no digits.
        return Number(out);
    }
    bool Object(JsonValue& out, int depth)
    {
        out.kind = JsonValue::Kind::Object;
        // Steps over the '{' that Value saw.
        ++mAt;
        Space();
        if (mAt < mText.size() && mText[mAt] == '}') {
            ++mAt;
            return true;
        }
        for (;;) {
            Space();
            std::string name;
            // A name must be a quoted string; a trailing comma, as in {"a":1,}, fails here when it
            // finds '}'.
            if (mAt >= mText.size() || mText[mAt] != '"' || !String(name)) {
                return false;
            }
            Space();
            if (mAt >= mText.size() || mText[mAt++] != ':') {
                return false;
            }
            JsonValue member;
            // emplace fails when the name is already a member, and the whole text is then refused.
            if (!Value(member, depth + 1) || !out.members.emplace(std::move(name), std::move(member)).second) {
                return false;
            }
            Space();
            if (mAt >= mText.size()) {
                return false;
            }
            // The separator is consumed before it is checked, so after a ',' the loop starts at
            // the next name.
            const char next = mText[mAt++];
            if (next == '}') {
                return true;
            }
            if (next != ',') {
                return false;
            }
        }
    }
    bool Array(JsonValue& out, int depth)
    {
        out.kind = JsonValue::Kind::Array;
        ++mAt;
        Space();
        if (mAt < mText.size() && mText[mAt] == ']') {
            ++mAt;
            return true;
        }
        for (;;) {
            JsonValue item;
            // After a trailing comma, as in [1,], Value gets ']' and Number refuses it.
            if (!Value(item, depth + 1)) {
                return false;
            }
            out.items.push_back(std::move(item));
            Space();
            if (mAt >= mText.size()) {
                return false;
            }
            const char next = mText[mAt++];
            if (next == ']') {
                return true;
            }
            if (next != ',') {
                return false;
            }
        }
    }
    // A string as UTF-8; a \u escape outside the basic plane's surrogates.
    bool String(std::string& out)
    {
        // Skips the opening quote.
        ++mAt;
        while (mAt < mText.size()) {
            const auto c = static_cast<unsigned char>(mText[mAt++]);
            if (c == '"') {
                return true;
            }
            // Control characters must be escaped. Bytes from 0x80 up are copied as they are and
            // are not checked as UTF-8.
            if (c < 0x20) {
                return false;
            }
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                continue;
            }
            if (mAt >= mText.size()) {
                return false;
            }
            const char e = mText[mAt++];
            switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                uint32_t code = 0;
                if (mAt + 4 > mText.size()) {
                    return false;
                }
                // The end check requires exactly four hex digits. Surrogate codes are refused, so
                // a character outside the basic plane cannot be written as an escaped pair.
                const auto [end, ec] = std::from_chars(mText.data() + mAt, mText.data() + mAt + 4, code, 16);
                if (ec != std::errc() || end != mText.data() + mAt + 4 || (code >= 0xD800 && code <= 0xDFFF)) {
                    return false;
                }
                mAt += 4;
                if (code < 0x80) {
                    out.push_back(static_cast<char>(code));
                } else if (code < 0x800) {
                    out.push_back(static_cast<char>(0xC0 | code >> 6));
                    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
                } else {
                    out.push_back(static_cast<char>(0xE0 | code >> 12));
                    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
                    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
                }
                break;
            }
            default:
                return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }
    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    bool Number(JsonValue& out)
    {
        out.kind = JsonValue::Kind::Number;
        const size_t start = mAt;
        const auto digits = [this] {
            const size_t from = mAt;
            while (mAt < mText.size() && mText[mAt] >= '0' && mText[mAt] <= '9') {
                ++mAt;
            }
            return mAt - from;
        };
        if (mAt < mText.size() && mText[mAt] == '-') {
            ++mAt;
        }
        const size_t whole = mAt;
        // The || test reads mText[whole] only after digits() has found at least one digit there.
        // "01" is refused for its leading zero, and a lone "-" for having no digits.
        if (digits() == 0 || (mText[whole] == '0' && mAt - whole > 1)) {
            return false;
        }
        if (mAt < mText.size() && mText[mAt] == '.') {
            ++mAt;
            if (digits() == 0) {
                return false;
            }
        }
        if (mAt < mText.size() && (mText[mAt] == 'e' || mText[mAt] == 'E')) {
            ++mAt;
            if (mAt < mText.size() && (mText[mAt] == '+' || mText[mAt] == '-')) {
                ++mAt;
            }
            if (digits() == 0) {
                return false;
            }
        }
        // The stored text keeps the sign and exponent as written, e.g. "-0.5e+3".
        out.text = std::string(mText.substr(start, mAt - start));
        return true;
    }

    // A view only: Read's caller must keep the text alive until Read returns.
    std::string_view mText;
    size_t mAt = 0;
};

} // namespace orvelfuzz
