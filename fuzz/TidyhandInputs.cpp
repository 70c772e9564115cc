#include "Common/Settings/SettingsMap.h"
#include "Mac/Tidyhand/Source/ExpertSettingsDocument.h"
#include "Mac/Tidyhand/Source/PrefsArchiveDocument.h"
#include "Mac/Tidyhand/Source/ScriptOutput.h"
#include "Platform/Bundle.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/VersionRecord.h"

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

void CheckPackageVersion(const std::string& text, const SPackageVersion& read)
{
    const orvelfuzz::SVersionRecord record = orvelfuzz::ReadVersionRecord(text);
    if (!record.dictionary) {
        orvelfuzz::Fail("TidyhandInputs", "a version read from a text that is no dictionary");
    }
    // Each field the record gives: a whole number of 0 to 255, else none;
    // one it does not give is none too, and named.
    if (record.Whole() != read.version.has_value()) {
        orvelfuzz::Fail("TidyhandInputs", std::string("a version record ") +
                                              (record.Whole() ? "refused whose every number is" : "taken with a number not") +
                                              " a whole one of 0 to 255: " + read.written);
    }
    if (record.missing != read.missing) {
        orvelfuzz::Fail("TidyhandInputs", "a version record's missing numbers not named as missing: " + read.written);
    }
    if (const std::optional<std::string> due = record.Written(); due && read.written != *due) {
        orvelfuzz::Fail("TidyhandInputs", "a version record said as " + read.written + ", written " + *due);
    }
    if (!read.version) {
        return;
    }
    const FileVersion& version = *read.version;
    const FileVersion due(*record.numbers[0], *record.numbers[1], *record.numbers[2],
                          static_cast<FileVersion::ERELEASE>(*record.numbers[3]), *record.numbers[4]);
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
