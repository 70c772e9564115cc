/*
 * Reads a child tool's output line by line and interprets it in two ways. CScriptStream fills a
 * 4096-byte buffer from the pipe and builds lines that can span several fills, capping how much of
 * each line it keeps. Finish, or destruction, closes the pipe and reaps the child.
 * LogDataFromStream and CheckForScriptErrors both pull lines through ReadLine until the end of the
 * stream, one for logging and one for reading an error number and its reason.
 */
#include "Mac/Tidyhand/Source/ScriptOutput.h"

#include "Platform/Tasks.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <unistd.h>

CScriptStream::CScriptStream(plat::UniqueFd output, pid_t tool) : mFd(std::move(output)), mTool(tool) {}

CScriptStream::~CScriptStream()
{
    Finish();
}

bool CScriptStream::Fill()
{
    // Once the end has been seen, or when there is no descriptor, later calls return false at once
    // and never read again.
    if (mEnd || !mFd) {
        mEnd = true;
        return false;
    }
    for (;;) {
        const ssize_t n = ::read(mFd.Get(), mBuffer, sizeof mBuffer);
        // A read cut short by a signal is retried; any other error ends the stream the same way
        // end of file does.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            mEnd = true;
            return false;
        }
        mPos = 0;
        mLen = static_cast<size_t>(n);
        return true;
    }
}

bool CScriptStream::ReadLine(std::string& line_O)
{
    line_O.clear();
    bool any = false;
    for (;;) {
        if (mPos == mLen && !Fill()) {
            // A final line with no line feed still counts as a line; false comes only when no byte
            // at all was read.
            return any;
        }
        any = true;
        const char* start = mBuffer + mPos;
        const size_t available = mLen - mPos;
        const void* feed = std::memchr(start, '\n', available);
        const size_t take = feed ? static_cast<size_t>(static_cast<const char*>(feed) - start) + 1 : available;
        // Bytes past the cap are consumed but dropped, including the line feed; for example, a
        // 1500-byte line keeps its first 1023 bytes and skips the remaining 477 until the feed.
        if (line_O.size() < kMaxLineBytes) {
            line_O.append(start, std::min(take, kMaxLineBytes - line_O.size()));
        }
        mPos += take;
        if (feed) {
            return true;
        }
    }
}

int CScriptStream::Finish()
{
    // The read end is closed before waiting, so a tool that is still writing meets a closed pipe
    // instead of blocking on a full one while we wait for it.
    mFd.Reset();
    mEnd = true;
    const pid_t tool = mTool;
    // Clearing the pid makes a second Finish, such as the one from the destructor, return -1
    // without waiting again.
    mTool = -1;
    return tool > 0 ? plat::WaitForChild(tool) : -1;
}

namespace ScriptOutput {

namespace {

bool IsBlank(char c)
{
    // Counts space and tab through carriage return (tab, line feed, vertical tab, form feed,
    // carriage return) as blank.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// ParseErrorCode's reading; `end_O` gets where the number ends.
int32_t ReadErrorCode(std::string_view line, size_t& end_O)
{
    size_t i = 0;
    while (i < line.size() && IsBlank(line[i])) {
        ++i;
    }
    bool negative = false;
    if (i < line.size() && (line[i] == '+' || line[i] == '-')) {
        negative = line[i] == '-';
        ++i;
    }
    int64_t value = 0;
    // The value is clamped at 2^31 so that a negative number reaches INT32_MIN exactly, for
    // example "-99999999999" gives -2147483648, while a positive one is held to INT32_MAX.
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        value = std::min(value * 10 + (line[i] - '0'), kLimit);
    }
    end_O = i;
    if (negative) {
        return static_cast<int32_t>(-value);
    }
    return static_cast<int32_t>(std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

} // namespace

std::pair<std::string, std::string> SplitKeyValue(const std::string& line)
{
    // The split is made at the first colon only, so "Path:/a:b\n" gives the key "Path" and the
    // value "/a:b\n".
    if (const auto colon = line.find(':'); colon != std::string::npos) {
        return {line.substr(0, colon), line.substr(colon + 1)};
    }
    if (const auto feed = line.find('\n'); feed != std::string::npos) {
        return {line.substr(0, feed), line.substr(feed)};
    }
    return {line, std::string()};
}

int32_t ParseErrorCode(std::string_view line)
{
    size_t end = 0;
    return ReadErrorCode(line, end);
}

bool LogDataFromStream(CScriptStream* stream, const Localizer& localize, const LogFunction& log)
{
    if (!stream) {
        return false;
    }
    bool succeeded = false;
    std::string line;
    while (stream->ReadLine(line)) {
        // "Done.:\n" marks success and then falls through, so it is still logged like any other
        // line.
        if (line == "Done.:\n") {
            succeeded = true;
        } else if (line == "done.\n") {
            continue;
        }
        auto [key, value] = SplitKeyValue(line);
        // Script text is only ever data here, never a format.
        log((localize ? localize(key) : key) + value);
    }
    return succeeded;
}

namespace {

// What an error line says after its number (`rest`), on one line of plain
// text.
std::string ReasonOf(std::string_view rest)
{
    // Control characters become spaces first, so that one next to the
    // number or at the end leaves no blank around the reason.
    std::string reason(rest);
    for (char& c : reason) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = ' ';
        }
    }
    // Only spaces are trimmed, which is enough because every control character has already become
    // a space above.
    const size_t first = reason.find_first_not_of(' ');
    if (first == std::string::npos) {
        return std::string();
    }
    return reason.substr(first, reason.find_last_not_of(' ') - first + 1);
}

} // namespace

bool CheckForScriptErrors(CScriptStream* stream, int32_t* code_IO, std::string* reason_O)
{
    if (!stream) {
        if (code_IO) {
            *code_IO = kNoScriptOutput;
        }
        return false;
    }
    bool clean = true;
    std::string line;
    while (stream->ReadLine(line)) {
        // Only the first line that is not "0\n" is read for a code. For example, "-43 File not
        // found\n" sets the code to -43 and the reason to "File not found". The loop keeps
        // draining later lines without looking at them.
        if (clean && line != "0\n") {
            clean = false;
            size_t end = 0;
            const int32_t code = ReadErrorCode(line, end);
            if (code_IO) {
                *code_IO = code;
            }
            if (reason_O) {
                *reason_O = ReasonOf(std::string_view(line).substr(end));
            }
        }
    }
    return clean;
}

} // namespace ScriptOutput
