#include "Common/Settings/SettingsMap.h"
#include "Mac/Tidyhand/Source/ExpertSettingsDocument.h"
#include "Mac/Tidyhand/Source/PrefsArchiveDocument.h"
#include "Mac/Tidyhand/Source/ScriptOutput.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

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

} // namespace

// What the utility reads from outside: a package's "version.plist", an
// expert-settings file and the output of a bundle script.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orvelfuzz::SilenceDiagnostics();
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)ReadPackageVersion(text);
    (void)ExpertApplicationNames(CSettingsMap::ReadFromXMLBuffer(text), "All");

    {
        CScriptStream stream(StreamOf(data, size));
        size_t logged = 0;
        (void)ScriptOutput::LogDataFromStream(
            &stream, [](const std::string& key) { return key; },
            [&logged](const std::string& line) { logged += line.size(); });
    }
    {
        CScriptStream stream(StreamOf(data, size));
        int32_t code = 0;
        (void)ScriptOutput::CheckForScriptErrors(&stream, &code);
    }
    return 0;
}
