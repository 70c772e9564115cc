// The per-application gesture file ships in the bundle but can be edited:
// any XML text must load into a table or into nothing, and lookups must
// answer from the file alone, never changing the table, with commands that
// belong to the gesture asked for and amounts that make step counts.
#include "Common/Settings/SettingsArray.h"
#include "Common/Settings/SettingsObject.h"
#include "Mac/Common/MacApplicationGestures.h"
#include "Mac/Common/MacKeystrokeManager.h"
#include "fuzz/FuzzSupport.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Keys and set counts: what a lookup must leave as it was.
std::vector<std::pair<std::string, size_t>> Shape(const CApplicationGestures& table)
{
    std::vector<std::pair<std::string, size_t>> shape;
    for (const auto& [key, sets] : table.GetTable()) {
        shape.emplace_back(key, sets.size());
    }
    return shape;
}

void CheckSet(const CApplicationGestures::SAppCommands& set)
{
    for (const auto* commands : {&set.mCommands, &set.mAltCommands}) {
        for (const auto& [gesture, command] : *commands) {
            if (command.IsValid() && command.Gesture() != gesture) {
                std::abort();
            }
            if (!std::isfinite(command.Amount()) || command.Amount() < 0.0 || !std::isfinite(command.Multiplier()) ||
                !std::isfinite(command.Granularity())) {
                std::abort();
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orvelfuzz::RefuseAssertions("AppGestures");
    // A fresh table and keystroke manager for each input, so a failure
    // reproduces from its one input.
    CMacApplicationGestures table;
    struct SFreshKeystrokes {
        ~SFreshKeystrokes() { CKeystrokeManager::DisposeInstance(); }
    } fresh;

    const std::string text(reinterpret_cast<const char*>(data), size);
    table.LoadFromSettings(CSettingsArray::CastToArray(CSettingsObject::ReadFromXMLBuffer(text)));
    const auto shape = Shape(table);

    std::vector<std::string> identifiers{"", "others", "com.example.app"};
    for (const auto& [key, count] : shape) {
        identifiers.push_back(key);
        identifiers.push_back(key + ".sub");
    }
    for (const std::string& identifier : identifiers) {
        for (const char* version : {"0.0.0", "1.9", "2.0", "3.1.0b2", "255.255.255"}) {
            const auto& first = table.GetAppCommands(identifier, "", false, version);
            CheckSet(first);
            if (&table.GetAppCommands(identifier, "", false, version) != &first) {
                std::abort();
            }
        }
    }
    if (Shape(table) != shape) {
        std::abort();
    }
    return 0;
}
