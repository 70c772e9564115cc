// The two ways the utility reads a bundle script's output, over real pipes.

#include "Mac/Tidyhand/Source/ScriptOutput.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A stream whose writer sends `bytes` and closes, from a thread so that
// output larger than the pipe's buffer works too.
class PipeOutput {
public:
    // The writer loops because write may take only part of the bytes, and it stops on an error or
    // zero. It closes its end when done, so the reader sees end of file after the last byte.
    explicit PipeOutput(std::string bytes)
    {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        mStream = std::make_unique<CScriptStream>(plat::UniqueFd(fds[0]));
        mWriter = std::thread([fd = fds[1], bytes = std::move(bytes)] {
            size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
                if (n <= 0) {
                    break;
                }
                done += static_cast<size_t>(n);
            }
            ::close(fd);
        });
    }
    // The stream goes before the join, because a writer blocked on a full pipe can never finish
    // while the reading side is kept but no longer read.
    ~PipeOutput()
    {
        mStream.reset();
        mWriter.join();
    }
    CScriptStream* Stream() { return mStream.get(); }

private:
    std::unique_ptr<CScriptStream> mStream;
    std::thread mWriter;
};

// The localizer maps "Done." to "Finished" and wraps any other key in angle brackets, so the log
// shows which part of each line was taken as a key.
std::vector<std::string> WindowLog(const std::string& output, bool* succeeded_O)
{
    PipeOutput pipe(output);
    std::vector<std::string> log;
    *succeeded_O = ScriptOutput::LogDataFromStream(
        pipe.Stream(), [](const std::string& key) { return key == "Done." ? "Finished" : "<" + key + ">"; },
        [&log](const std::string& text) { log.push_back(text); });
    return log;
}

} // namespace

TEST(ScriptOutput, LinesAreCutAt1023BytesAndTheRestOfTheLineIsLost)
{
    // 2000 'a's exceed the 1023-byte limit, so the first line holds 1023 of them and the other 977
    // and their line feed are dropped. 1022 'b's plus the line feed make exactly 1023 and are kept
    // whole. "tail" has no line feed and is returned at end of file.
    PipeOutput pipe(std::string(2000, 'a') + "\nnext\n" + std::string(1022, 'b') + "\n" + "tail");
    std::vector<std::string> lines;
    std::string line;
    while (pipe.Stream()->ReadLine(line)) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], std::string(1023, 'a'));
    EXPECT_EQ(lines[1], "next\n");
    EXPECT_EQ(lines[2], std::string(1022, 'b') + "\n") << "a line that fits keeps its line feed";
    EXPECT_EQ(lines[3], "tail");
}

TEST(ScriptOutput, WindowProtocolLogsLocalizedKeysAndMarksSuccessOnlyByDone)
{
    struct Case {
        const char* output;
        std::vector<std::string> log;
        bool succeeded;
    };
    // The cases show that text before the first colon is the key and the rest follows it. A line
    // with no colon is all key, and only an exact "Done.:" line with a line feed marks success.
    const Case cases[] = {
        {"Removed: /a/b\nDone.:\n", {"<Removed> /a/b\n", "Finished\n"}, true},
        {"done.\n", {}, false},
        {"Done.:\ndone.\n", {"Finished\n"}, true},
        {"Done.: trailing\n", {"Finished trailing\n"}, false},
        {"Done.:", {"Finished"}, false},
        {"a:b:c\n", {"<a>b:c\n"}, false},
        {"plain line\n", {"<plain line>\n"}, false},
        {"no line feed", {"<no line feed>"}, false},
        {"%s%n:%d\n", {"<%s%n>%d\n"}, false},
        {"", {}, false},
    };
    for (const Case& c : cases) {
        bool succeeded = false;
        EXPECT_EQ(WindowLog(c.output, &succeeded), c.log) << c.output;
        EXPECT_EQ(succeeded, c.succeeded) << c.output;
    }
    EXPECT_FALSE(ScriptOutput::LogDataFromStream(nullptr, nullptr, [](const std::string&) {}));
}

TEST(ScriptOutput, CommandLineProtocolTakesTheFirstLineOtherThanZero)
{
    struct Case {
        const char* output;
        bool clean;
        int32_t code;   // starts at -7 to show when it is left alone
        const char* reason = "";   // what the error line says after its number
    };
    // Lines of "0" are skipped, and the first other line gives a number with an optional sign
    // after blanks. Values past int32 saturate ("99999999999" gives 2147483647), and a line with
    // no number gives 0. Control characters become blanks (ESC in "a\x1b[2Jb" gives "a [2Jb"), and
    // the rest is trimmed into the reason. A "0" without a line feed counts as an error.
    const Case cases[] = {
        {"", true, -7},
        {"0\n0\n", true, -7},
        {"0\n5\n0\n", false, 5},
        {"0\n12 files\n7 later\n", false, 12, "files"},
        {"letters\n", false, 0, "letters"},
        {"256\n", false, 256},
        {"  -3\n", false, -3},
        {"+42x\n", false, 42, "x"},
        {"0", false, 0},
        {"99999999999\n", false, 2147483647},
        {"-99999999999\n", false, -2147483647 - 1},
        {"3 nobody is logged in at the console  \r\n", false, 3, "nobody is logged in at the console"},
        {"6 cannot remove a\x1b[2Jb\n", false, 6, "cannot remove a [2Jb"},
        {"-2147483\x16" "49\x7f\n", false, -2147483, "49"},
    };
    for (const Case& c : cases) {
        PipeOutput pipe(c.output);
        // Starting values show that a clean result writes neither code nor reason.
        int32_t code = -7;
        std::string reason = "untouched";
        EXPECT_EQ(ScriptOutput::CheckForScriptErrors(pipe.Stream(), &code, &reason), c.clean) << c.output;
        EXPECT_EQ(code, c.code) << c.output;
        EXPECT_EQ(reason, c.clean ? "untouched" : c.reason) << c.output;
    }
    int32_t code = 0;
    // A null stream counts as an error with code 790.
    EXPECT_FALSE(ScriptOutput::CheckForScriptErrors(nullptr, &code));
    EXPECT_EQ(code, 790);
}

TEST(ScriptOutput, ReadsOutputLargerThanThePipeToItsEnd)
{
    std::string output = "0\n3\n";
    // About 560 KB of filler is far past a pipe buffer, so the writer thread can finish only if
    // the reader keeps going past the first non-zero line to the end.
    for (int i = 0; i < 20000; ++i) {
        output += "filler line that is ignored\n";
    }
    PipeOutput pipe(output);
    int32_t code = 0;
    EXPECT_FALSE(ScriptOutput::CheckForScriptErrors(pipe.Stream(), &code));
    EXPECT_EQ(code, 3);
}
