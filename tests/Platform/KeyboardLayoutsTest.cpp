#include "Platform/Files.h"
#include "Platform/KeyboardLayouts.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Fixture(const std::string& name)
{
    return std::string(ORVEL_TEST_FIXTURES) + "/fixtures/keyboard-layouts/" + name;
}

std::vector<uint8_t> BytesOf(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

class KeyboardLayouts : public testing::Test {
protected:
    void TearDown() override
    {
        plat::SetCurrentKeyboardLayout(nullptr);
        plat::SetKeyboardType(40);
    }
};

} // namespace

// The format itself, byte for byte, on a layout with one of everything.
TEST(KeyboardLayoutBuilder, WritesThePublishedFormat)
{
    plat::KeyboardLayoutBuilder builder;
    plat::KeyboardLayoutBuilder::Keyboard& keyboard = builder.AddKeyboard(0, 255, 2);
    const uint16_t table = keyboard.AddTable();
    keyboard.SetModifierTable(0, table);
    keyboard.SetKey(table, 0, keyboard.AddSequence(u"xy"));
    const uint16_t state = keyboard.AddTerminator(u'`');
    keyboard.SetKey(table, 1, keyboard.AddStateRecord(0xFFFF, state, {{state, u'\u00E1'}}));

    const std::vector<uint8_t> expected = {
        0x02, 0x10, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, // header
        0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00,                         // types 0 to 255
        0x30, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x00, 0x00, 0x4C, 0x00, 0x00, 0x00, // map, tables, states
        0x60, 0x00, 0x00, 0x00, 0x68, 0x00, 0x00, 0x00,                         // terminators, sequences
        0x01, 0x20, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,                         // feature info
        0x01, 0x20, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // modifier map
        0x01, 0x30, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x48, 0x00, 0x00, 0x00, // table index
        0x00, 0x80, 0x00, 0x40,                                                 // table 0
        0x01, 0x40, 0x01, 0x00, 0x54, 0x00, 0x00, 0x00,                         // state index
        0xFF, 0xFF, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0xE1, 0x00, // state record
        0x01, 0x50, 0x01, 0x00, 0x60, 0x00, 0x00, 0x00,                         // terminators
        0x01, 0x60, 0x01, 0x00, 0x08, 0x00, 0x0C, 0x00, 0x78, 0x00, 0x79, 0x00, // sequences
    };
    EXPECT_EQ(builder.Build(), expected);
}

// The built-in layouts are kept as files too; set ORVEL_WRITE_FIXTURES=1 to
// write them again after a deliberate change.
TEST(KeyboardLayoutBuilder, BuiltInLayoutsMatchTheirFixtures)
{
    const struct {
        const char* file;
        std::vector<uint8_t> bytes;
    } layouts[] = {
        {"us.keylayout", plat::BuildUSKeyboardLayout()},
        {"dead-key.keylayout", plat::BuildDeadKeyKeyboardLayout()},
    };
    for (const auto& layout : layouts) {
        if (std::getenv("ORVEL_WRITE_FIXTURES") != nullptr) {
            ASSERT_TRUE(plat::CreateFile(Fixture(layout.file),
                                         std::string(layout.bytes.begin(), layout.bytes.end()), 0644));
        }
        const auto contents = plat::ReadFile(Fixture(layout.file));
        ASSERT_TRUE(contents) << layout.file;
        EXPECT_EQ(BytesOf(*contents), layout.bytes) << layout.file;
    }
}

TEST_F(KeyboardLayouts, CurrentLayoutIsUSUntilSetAndSharedByReaders)
{
    const plat::KeyboardLayoutData first = plat::CurrentKeyboardLayout();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, plat::BuildUSKeyboardLayout());
    EXPECT_EQ(plat::CurrentKeyboardLayout(), first);

    auto other = std::make_shared<const std::vector<uint8_t>>(plat::BuildDeadKeyKeyboardLayout());
    plat::SetCurrentKeyboardLayout(other);
    EXPECT_EQ(plat::CurrentKeyboardLayout(), other);
    // A reader keeps the bytes it took, whatever happens next.
    EXPECT_EQ(*first, plat::BuildUSKeyboardLayout());

    plat::SetCurrentKeyboardLayout(std::make_shared<const std::vector<uint8_t>>());
    EXPECT_TRUE(plat::CurrentKeyboardLayout()->empty());
    plat::SetCurrentKeyboardLayout(nullptr);
    EXPECT_EQ(*plat::CurrentKeyboardLayout(), plat::BuildUSKeyboardLayout());
}

TEST_F(KeyboardLayouts, LoadsTheCurrentLayoutFromAFile)
{
    std::string error;
    ASSERT_TRUE(plat::LoadCurrentKeyboardLayout(Fixture("dead-key.keylayout"), &error)) << error;
    EXPECT_EQ(*plat::CurrentKeyboardLayout(), plat::BuildDeadKeyKeyboardLayout());

    orveltest::TempDir dir;
    EXPECT_FALSE(plat::LoadCurrentKeyboardLayout(dir.Str() + "/missing", &error));
    EXPECT_NE(error.find("missing"), std::string::npos);
    ASSERT_TRUE(plat::CreateFile(dir.Str() + "/big", std::string((1u << 20) + 1, 'x'), 0644));
    EXPECT_FALSE(plat::LoadCurrentKeyboardLayout(dir.Str() + "/big", &error));
    EXPECT_NE(error.find("1 MiB"), std::string::npos);
    EXPECT_EQ(*plat::CurrentKeyboardLayout(), plat::BuildDeadKeyKeyboardLayout());
}

TEST_F(KeyboardLayouts, KeyboardType)
{
    EXPECT_EQ(plat::KeyboardType(), 40);
    plat::SetKeyboardType(2);
    EXPECT_EQ(plat::KeyboardType(), 2);
}

// The playback thread reads the layout while the main thread may change it.
TEST_F(KeyboardLayouts, ReadersAndWritersOnSeveralThreads)
{
    auto us = std::make_shared<const std::vector<uint8_t>>(plat::BuildUSKeyboardLayout());
    auto dead = std::make_shared<const std::vector<uint8_t>>(plat::BuildDeadKeyKeyboardLayout());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                if (t == 0) {
                    plat::SetCurrentKeyboardLayout(i % 2 ? us : dead);
                    plat::SetKeyboardType(static_cast<uint8_t>(i));
                } else {
                    const plat::KeyboardLayoutData data = plat::CurrentKeyboardLayout();
                    ASSERT_TRUE(*data == *us || *data == *dead);
                    (void)plat::KeyboardType();
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}
