#pragma once

// A package's version record ("version.plist") as the fuzz oracles read it,
// apart from the utility's reader: each of its five numbers as written and
// what it holds.
#include "Platform/Bundle.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace orvelfuzz {

// In the order of a version's fields.
inline constexpr const char* kVersionRecordKeys[] = {"VersionKeyMajor", "VersionKeyMinor", "VersionKeyVariation",
                                                     "VersionKeyRelease", "VersionKeyBuild"};

struct SVersionRecord {
    bool dictionary = false;               // a property list with a dictionary at its root
    std::optional<uint8_t> numbers[5];     // each a whole number of 0 to 255, else none
    std::optional<std::string> written[5];   // "?" where missing, a number element's text; none for anything else
    std::vector<std::string> missing;      // the keys it does not write

    bool Whole() const
    {
        return dictionary && std::all_of(std::begin(numbers), std::end(numbers), [](const auto& n) { return n.has_value(); });
    }
    // "M.m.v-b (release kind R)" as the record writes each; none where a
    // number is held by no number element.
    std::optional<std::string> Written() const
    {
        if (!std::all_of(std::begin(written), std::end(written), [](const auto& w) { return w.has_value(); })) {
            return std::nullopt;
        }
        return *written[0] + "." + *written[1] + "." + *written[2] + "-" + *written[4] + " (release kind " +
               *written[3] + ")";
    }
};

// A number element's text: an integer's decimal digits, or a real's decimal
// whole number, of 0 to 255; none for anything else.
inline std::optional<uint8_t> VersionRecordNumber(const plat::PlistValue::Written& written)
{
    std::string_view text = written.text;
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') {
        text.remove_prefix(1);
    }
    const char* end = text.data() + text.size();
    if (written.element == "integer") {
        int64_t number = 0;
        const auto [at, error] = std::from_chars(text.data(), end, number);
        return !text.empty() && error == std::errc() && at == end && number >= 0 && number <= 255
                   ? std::optional<uint8_t>(static_cast<uint8_t>(number))
                   : std::nullopt;
    }
    if (text.empty() || text.find_first_not_of("0123456789+-.eE") != std::string_view::npos) {
        return std::nullopt;
    }
    double number = 0;
    const auto [at, error] = std::from_chars(text.data(), end, number);
    return error == std::errc() && at == end && number >= 0 && number <= 255 && number == std::floor(number)
               ? std::optional<uint8_t>(static_cast<uint8_t>(number))
               : std::nullopt;
}

inline SVersionRecord ReadVersionRecord(const std::string& text)
{
    SVersionRecord record;
    const auto root = plat::ParsePropertyListXML(text, plat::PlistNumbers::AsWritten);
    const plat::PlistValue::Dict* dict = root ? root->AsDict() : nullptr;
    record.dictionary = dict != nullptr;
    for (size_t i = 0; dict != nullptr && i < 5; ++i) {
        const auto it = dict->find(kVersionRecordKeys[i]);
        if (it == dict->end()) {
            record.missing.push_back(kVersionRecordKeys[i]);
            record.written[i] = "?";
        } else if (const plat::PlistValue::Written* written = it->second.AsWritten()) {
            record.written[i] = written->text.empty() ? "\"\"" : written->text;
            record.numbers[i] = VersionRecordNumber(*written);
        }
    }
    return record;
}

} // namespace orvelfuzz
