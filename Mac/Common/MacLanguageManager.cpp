/*
 * Serves localized texts through a string source that defaults to the main bundle's resource
 * loader, trying the default table, then "Devices", then falling back to the key itself.
 * GetCurrentLanguage reads its language number from the "Language" text through the same lookup.
 * Two C entry points expose lookups to C callers: one hands out a malloc'd copy, and the other
 * stores one copy of each text in a set for the life of the process.
 */
#include "Mac/Common/MacLanguageManager.h"

#include "Common/Foundation/OrvNotice.h"
#include "Common/Foundation/ResourceObfuscation.h"
#include "Platform/Bundle.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace {

// What a table gives for a key it does not hold.
const char* const kMissing = "????";
const char* const kDevicesTable = "Devices";
const char* const kLanguageKey = "Language";

std::string MainBundleString(const std::string& key_I, const std::string& defaultText_I, const std::string& table_I);

} // namespace

std::unique_ptr<CLanguageManager> CMacLanguageManager::New()
{
    return std::make_unique<CMacLanguageManager>();
}

// Delegates so that the default manager and an injected test source share one constructor path.
CMacLanguageManager::CMacLanguageManager() : CMacLanguageManager(&MainBundleString) {}

CMacLanguageManager::CMacLanguageManager(StringSource source_I) : mSource(std::move(source_I)) {}

int32_t CMacLanguageManager::LeadingInteger(const std::string& text_I)
{
    size_t i = 0;
    while (i < text_I.size() && std::isspace(static_cast<unsigned char>(text_I[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text_I.size() && (text_I[i] == '-' || text_I[i] == '+')) {
        negative = text_I[i] == '-';
        ++i;
    }
    int64_t value = 0;
    // One past INT32_MAX, so "-2147483648" negates to INT32_MIN exactly. Clamping after each digit
    // also stops a long run such as "99999999999" from overflowing int64; that run stops at
    // 2147483648 and then saturates to INT32_MAX below.
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    for (; i < text_I.size() && std::isdigit(static_cast<unsigned char>(text_I[i])); ++i) {
        value = std::min(value * 10 + (text_I[i] - '0'), kLimit);
    }
    value = negative ? -value : value;
    if (value > std::numeric_limits<int32_t>::max()) {
        return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(value);
}

ELanguage CMacLanguageManager::GetCurrentLanguage()
{
    const int32_t languageCode = LeadingInteger(GetLocalizedString(kLanguageKey));
    // Only the upper bound is checked, so a negative number is cast through unchanged.
    if (languageCode >= LAST_ELANGUAGE) {
        // The bundle's string table is a file that can be edited: its
        // fault, said once.
        ORV_SAY_ONCE("The localized strings give a language number that names no language; American English is "
                     "used.");
        return EAmericanEnglish;
    }
    return static_cast<ELanguage>(languageCode);
}

std::string CMacLanguageManager::CopyLocalizedCFString(const std::string& key_I)
{
    if (mSource) {
        std::string text = mSource(key_I, kMissing, std::string());
        if (text != kMissing) {
            return text;
        }
        text = mSource(key_I, kMissing, kDevicesTable);
        if (text != kMissing) {
            return text;
        }
    }
    // With no source, or a key absent from both tables, the key itself is returned, e.g. "Foo"
    // gives "Foo".
    return key_I;
}

std::string CMacLanguageManager::GetLocalizedString(const std::string& key_I)
{
    return CopyLocalizedCFString(key_I);
}

std::string CMacLanguageManager::GetLocalizedString(const std::string& key_I, uint16_t index_I)
{
    // Key "Color" with index 3 looks up "Color:3".
    return CopyLocalizedCFString(key_I + ":" + std::to_string(index_I));
}

namespace {

CMacLanguageManager* SharedMacLanguageManager()
{
    // Null when the shared instance is some other manager type, which makes both C entry points
    // return null.
    return dynamic_cast<CMacLanguageManager*>(CLanguageManager::SharedInstance());
}

} // namespace

extern "C" char* ZTKCopyLocalizedCFString(const char* key)
{
    CMacLanguageManager* manager = SharedMacLanguageManager();
    if (!key || !manager) {
        return nullptr;
    }
    const std::string text = manager->CopyLocalizedCFString(key);
    // Allocated with malloc so the C caller can release it with free(); the size includes the
    // terminator, and a failed allocation yields null.
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy) {
        std::memcpy(copy, text.c_str(), text.size() + 1);
    }
    return copy;
}

// Texts are kept once each for the life of the process, so callers may hold
// the pointer as long as they like; a driver has only so many texts.
extern "C" const char* ZTKLocalizedString(const char* key)
{
    char* copy = ZTKCopyLocalizedCFString(key);
    if (!copy) {
        return nullptr;
    }
    static std::mutex sLock;
    static std::set<std::string> sTexts;
    std::lock_guard<std::mutex> guard(sLock);
    // A std::set never moves its nodes, so the returned c_str() stays valid. Inserting a duplicate
    // returns the stored copy.
    const char* text = sTexts.insert(copy).first->c_str();
    std::free(copy);
    return text;
}

namespace {

// A stored text that does not decode to UTF-8 reads as empty.
std::string MainBundleString(const std::string& key_I, const std::string& defaultText_I, const std::string& table_I)
{
    const std::shared_ptr<const plat::Bundle> bundle = plat::Bundle::Main();
    const PlatformString table = table_I.empty() ? PlatformString() : PlatformString(table_I);
    return ResourceObfuscation::CopyLocalizedString(bundle.get(), key_I, defaultText_I, table).value_or(std::string());
}

} // namespace
