#pragma once

#include "Platform/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

// The standard output of a bundle script or a privileged tool, read line by
// line until the tool closes it. When it goes, the stream closes its end and
// waits for the tool.
class CScriptStream {
public:
    // The longest line kept; the rest of a longer line is read and dropped.
    static constexpr size_t kMaxLineBytes = 1023;

    explicit CScriptStream(plat::UniqueFd output, pid_t tool = -1);
    ~CScriptStream();
    CScriptStream(const CScriptStream&) = delete;
    CScriptStream& operator=(const CScriptStream&) = delete;

    // The next line with its line feed (when it fits), cut to kMaxLineBytes;
    // false at the end of the stream.
    bool ReadLine(std::string& line_O);

    // Closes the stream and waits for the tool: its exit status, -1 when it
    // was killed or there is none.
    int Finish();

private:
    bool Fill();

    plat::UniqueFd mFd;
    pid_t mTool;
    char mBuffer[4096];
    size_t mPos = 0;
    size_t mLen = 0;
    bool mEnd = false;
};

// The two ways the utility reads a script's output.
namespace ScriptOutput {

// A line split at its first ':' into key and value (the value keeps the line
// feed); a line without ':' is its text before the line feed as key and the
// line feed as value, or all key when it has neither.
std::pair<std::string, std::string> SplitKeyValue(const std::string& line);

// The number an error line starts with: white space, an optional sign and
// decimal digits; 0 without digits, held to 32 bits.
int32_t ParseErrorCode(std::string_view line);

using Localizer = std::function<std::string(const std::string& key)>;
using LogFunction = std::function<void(const std::string& text)>;

// The window's protocol: every line logs its localized key and its value;
// "Done.:" marks success, "done." logs nothing. True when success was
// marked; false without a stream.
bool LogDataFromStream(CScriptStream* stream, const Localizer& localize, const LogFunction& log);

// The command line's protocol: the first line that is not "0" carries the
// error number, read into *code_IO, and after it the reason, into *reason_O
// (white space around it dropped; "" for none); the rest is read and
// ignored. True without an error line (code untouched); no stream sets 790
// and is false.
bool CheckForScriptErrors(CScriptStream* stream, int32_t* code_IO, std::string* reason_O = nullptr);

// The code reported when there is no script output to read.
constexpr int32_t kNoScriptOutput = 790;

} // namespace ScriptOutput
