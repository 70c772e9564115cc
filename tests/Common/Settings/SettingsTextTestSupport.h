#pragma once

#include "Common/Settings/SettingsObject.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace settingstest {

// The debug text of a tree, "(none)" for nothing read.
inline std::string TraceOf(const CSettingsObjectPtr& node)
{
    return node ? node->GetTraceString() : "(none)";
}

inline std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads a text and checks the tree it gives and the one assertion it
// reports ("" for none).
template <class Reader>
void ExpectRead(Reader read, const std::string& text, const std::string& trace, const std::string& assertion)
{
    SCOPED_TRACE(text);
    orveltest::DiagCapture diag;
    EXPECT_EQ(TraceOf(read(text)), trace);
    if (!assertion.empty()) {
        EXPECT_TRUE(diag.HasAssertion(assertion));
    } else {
        EXPECT_TRUE(diag.Assertions().empty());
    }
}

} // namespace settingstest
