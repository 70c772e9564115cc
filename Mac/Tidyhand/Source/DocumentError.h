#pragma once

#include <cstdint>
#include <string>

// An error a document reports: a domain, a code and what the user is told.
struct SDocumentError {
    std::string domain;
    int64_t code = 0;
    std::string filePath;             // the file the error is about, or ""
    std::string recoverySuggestion;   // "" for none
    std::string reason;               // why, in a few words ("No space left on device"), or ""

    bool Is(const char* domain_I, int64_t code_I) const { return domain == domain_I && code == code_I; }
};

inline constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr const char* kUtilityErrorDomain = "OrvelUtilityError";

// Codes of the platform's domain that the utility uses.
enum : int64_t {
    kErrorEmptyPath = 0,
    // The place a package goes cannot be used; the suggestion says why.
    kErrorNoPlace = 4,
    kErrorRestoreCopyFailed = 256,
    kErrorNotWritable = 257,
    kErrorPackageStructure = 259,
    kErrorUnreadableFile = 260,
    kErrorNotFileLocation = 262,
    kErrorTargetInTheWay = 516,
    kErrorWriteFailed = 512,
    kErrorUserCancelled = 3072,
};
// The utility's own domain.
inline constexpr int64_t kErrorVersionRefused = 770;
// The version record cannot be read at all (refused as 770 is).
inline constexpr int64_t kErrorVersionUnreadable = 771;

// Fills *error_O when the caller asked for it.
inline void SetDocumentError(SDocumentError* error_O, const char* domain, int64_t code, std::string filePath = {},
                             std::string suggestion = {}, std::string reason = {})
{
    if (error_O) {
        *error_O = SDocumentError{domain, code, std::move(filePath), std::move(suggestion), std::move(reason)};
    }
}
