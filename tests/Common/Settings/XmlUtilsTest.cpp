/*
 * Checks XmlUtils::ValidateNodeName against a table of names, each paired with the verdict it must
 * get, with one expectation per name.
 */
#include "Common/Settings/XmlUtils.h"

#include <gtest/gtest.h>

namespace {

TEST(XmlUtils, ValidateNodeName)
{
    struct Case {
        std::string name;
        bool valid;
    };
    // Accepted names start with a letter, an underscore or a multibyte UTF-8 letter. Rejected
    // names include the empty name, whitespace anywhere, a leading digit, hyphen or dot, and
    // markup characters. An embedded NUL is built with an explicit length of 3 so the string keeps
    // it, and a lone 0xFF byte is not valid UTF-8.
    const Case cases[] = {
        {"root", true},          {"ArrayElement", true},  {"_x", true},
        {"a-b.c", true},         {"a1", true},            {"ns:name", true},
        {"\xC3\xA9t\xC3\xA9", true},                      // été
        {"", false},             {"two words", false},    {" lead", false},
        {"trail ", false},       {"1abc", false},         {"-a", false},
        {".a", false},           {"a/b", false},          {"a<b", false},
        {"a&b", false},          {"a\tb", false},         {std::string("a\0b", 3), false},
        {"\xFF", false},
    };
    for (const Case& c : cases) {
        // The name is printed in quotes so that a failing case with leading or trailing spaces
        // shows them.
        EXPECT_EQ(XmlUtils::ValidateNodeName(c.name), c.valid) << '"' << c.name << '"';
    }
}

} // namespace
