#include "Common/Settings/SettingsMap.h"
#include "Mac/Tidyhand/Source/ExpertSettingsDocument.h"
#include "Mac/Tidyhand/Source/PrefsArchiveDocument.h"
#include "Mac/Tidyhand/Source/ScriptOutput.h"
#include "Platform/Bundle.h"
#include "fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// The bytes as a stream, as a script's output arrives.
plat::UniqueFd StreamOf(const uint8_t* data, size_t size)
{
    plat::UniqueFd fd(::memfd_create("tidyhand-fuzz", MFD_CLOEXEC));
    size_t done = 0;
    while (fd && done < size) {
        const ssize_t n = ::write(fd.Get(), data + done, size - done);
        if (n <= 0) {
            return plat::UniqueFd();
        }
        done += static_cast<size_t>(n);
    }
    if (fd) {
        ::lseek(fd.Get(), 0, SEEK_SET);
    }
    return fd;
}

// The lines a script's output holds, as a reader of it must see them: each
// with its line feed, a longer one cut to the kept length (its feed and the
// rest dropped).
std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t feed = text.find('\n', at);
        const size_t end = feed == std::string::npos ? text.size() : feed + 1;
        lines.push_back(text.substr(at, std::min(end - at, CScriptStream::kMaxLineBytes)));
        at = end;
    }
    return lines;
}

// The version record's keys, in the order of a version's fields.
constexpr const char* kVersionKeys[] = {"VersionKeyMajor", "VersionKeyMinor", "VersionKeyVariation",
                                        "VersionKeyRelease", "VersionKeyBuild"};

void CheckPackageVersion(const std::string& text, const SPackageVersion& read)
{
    const auto root = plat::ParsePropertyListXML(text);
    const plat::PlistValue::Dict* dict = root ? root->AsDict() : nullptr;
    if (!dict) {
        orvelfuzz::Fail("TidyhandInputs", "a version read from a text that is no dictionary");
    }
    // Each field the record gives: a whole number of 0 to 255, else none;
    // and an integer's text as the record writes it.
    std::optional<uint8_t> fields[5] = {0, 0, 0, 0, 0};
    std::optional<std::string> written[5] = {"0", "0", "0", "0", "0"};
    for (size_t i = 0; i < 5; ++i) {
        const auto it = dict->find(kVersionKeys[i]);
        if (it == dict->end()) {
            continue;
        }
        const int64_t* integer = it->second.AsInteger();
        const double* real = it->second.AsReal();
        written[i] = integer ? std::optional(std::to_string(*integer)) : std::nullopt;
        if (integer && *integer >= 0 && *integer <= 255) {
            fields[i] = static_cast<uint8_t>(*integer);
        } else if (real && *real >= 0 && *real <= 255 && static_cast<double>(static_cast<int>(*real)) == *real) {
            fields[i] = static_cast<uint8_t>(*real);
        } else {
            fields[i] = std::nullopt;
        }
    }
    const bool whole = std::all_of(std::begin(fields), std::end(fields), [](const auto& field) { return field.has_value(); });
    if (whole != read.version.has_value()) {
        orvelfuzz::Fail("TidyhandInputs", std::string("a version record ") +
                                              (whole ? "refused whose every number is" : "taken with a number not") +
                                              " a whole one of 0 to 255: " + read.written);
    }
    if (std::all_of(std::begin(written), std::end(written), [](const auto& part) { return part.has_value(); })) {
        const std::string due = *written[0] + "." + *written[1] + "." + *written[2] + "-" + *written[4] +
                                (fields[3] ? "" : ", release kind " + *written[3]);
        if (read.written != due) {
            orvelfuzz::Fail("TidyhandInputs", "a version record said as " + read.written + ", written " + due);
        }
    }
    if (!read.version) {
        return;
    }
    const FileVersion& version = *read.version;
    // Read through value_or: every field is there by now.
    const FileVersion due(fields[0].value_or(0), fields[1].value_or(0), fields[2].value_or(0),
                          static_cast<FileVersion::ERELEASE>(fields[3].value_or(0)), fields[4].value_or(0));
    if (CompareVersions(version, due) != 0) {
        orvelfuzz::Fail("TidyhandInputs", "a version record read as " + PackageVersionText(version) +
                                              " where it writes " + PackageVersionText(due));
    }
    const std::optional<SPackageVersion> again = ReadPackageVersion(PackageVersionPlist(version));
    if (!again || !again->version || CompareVersions(*again->version, version) != 0) {
        orvelfuzz::Fail("TidyhandInputs", "a package version does not read back from the package's own version file");
    }
}

} // namespace

// What the utility reads from outside: a package's "version.plist", an
// expert-settings file and the output of a bundle script.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orvelfuzz::RefuseAssertions("TidyhandInputs");
    const std::string text(reinterpret_cast<const char*>(data), size);
    // A version read from a package is the one a package of it records, and
    // it is taken only as the record writes it: every number a whole one of
    // 0 to 255, each field that number, and quoted as the version it is.
    if (const std::optional<SPackageVersion> read = ReadPackageVersion(text)) {
        CheckPackageVersion(text, *read);
    }
    (void)ExpertApplicationNames(CSettingsMap::ReadFromXMLBuffer(text), "All");

    // The window logs every line but "done." without its first colon, and
    // succeeds on a "Done.:" line.
    const std::vector<std::string> lines = LinesOf(text);
    {
        CScriptStream stream(StreamOf(data, size));
        std::vector<std::string> logged;
        const bool done = ScriptOutput::LogDataFromStream(
            &stream, [](const std::string& key) { return key; },
            [&logged](const std::string& line) { logged.push_back(line); });
        std::vector<std::string> expected;
        for (std::string line : lines) {
            if (line == "done.\n") {
                continue;
            }
            if (const size_t colon = line.find(':'); colon != std::string::npos) {
                line.erase(colon, 1);
            }
            expected.push_back(line);
        }
        if (logged != expected) {
            orvelfuzz::Fail("TidyhandInputs", "the window's log is not the script's lines");
        }
        if (done != (std::find(lines.begin(), lines.end(), "Done.:\n") != lines.end())) {
            orvelfuzz::Fail("TidyhandInputs", "the window's success is not the script's \"Done.:\" line");
        }
    }
    // The command line is clean when every line is "0".
    {
        CScriptStream stream(StreamOf(data, size));
        int32_t code = 0;
        std::string reason;
        const bool clean = ScriptOutput::CheckForScriptErrors(&stream, &code, &reason);
        // The reason goes into the utility's one line on a terminal: plain
        // text, nothing blank around it.
        const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; };
        if (std::any_of(reason.begin(), reason.end(), control) ||
            (!reason.empty() && (reason.front() == ' ' || reason.back() == ' '))) {
            orvelfuzz::Fail("TidyhandInputs", "the script's reason is no plain line: " + reason);
        }
        const bool allZero = std::all_of(lines.begin(), lines.end(), [](const std::string& l) { return l == "0\n"; });
        if (clean != allZero || (!clean && code != ScriptOutput::ParseErrorCode(*std::find_if(
                                                         lines.begin(), lines.end(),
                                                         [](const std::string& l) { return l != "0\n"; })))) {
            orvelfuzz::Fail("TidyhandInputs", "the command line's verdict is not the script's first line that is not \"0\"");
        }
    }
    return 0;
}
