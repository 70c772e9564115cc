/*
 * Checks CVotes, a set of 69 command-type flags. The tests cover its text form (one '0' or '1' per
 * type, type 68 first), how types outside the set behave, how Deserialize fills and rejects,
 * merging, and the fact that settings neither store nor read it. They also check
 * FixupDisplayToggle, which withdraws the display-toggle vote below two monitors, using the
 * monitor count FakeDriverRoot answers with.
 */
#include "Common/Commands/Votes.h"
#include "Common/Settings/SettingsMap.h"
#include "tests/Common/Commands/CommandTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using orveltest::VoteText;

// VoteNay on EButtonTypeMax, a type outside the set, clears every vote; the listed types are then
// allowed one by one. Only({}) therefore serializes to all '0'.
CVotes Only(std::initializer_list<int> allowed)
{
    CVotes votes;
    votes.VoteNay(EButtonTypeMax);
    for (int type : allowed) {
        votes.VoteAye(static_cast<ECommandType>(type));
    }
    return votes;
}

} // namespace

TEST(VotesTest, TextIsSixtyNineCharactersHighestTypeFirst)
{
    // A default CVotes allows all 69 types.
    EXPECT_EQ(CVotes().Serialize(), std::string(69, '1'));
    EXPECT_EQ(Only({}).Serialize(), std::string(69, '0'));
    EXPECT_EQ(Only({0}).Serialize(), std::string(68, '0') + "1");
    EXPECT_EQ(Only({1}).Serialize(), std::string(67, '0') + "10");
    // Type 0 is the last character and type 68 the first; for example, Only({1}) gives 67 zeros
    // followed by "10".
    EXPECT_EQ(Only({68}).Serialize(), "1" + std::string(68, '0'));
    EXPECT_EQ(Only({1, 8, 31, 43}).Serialize(), VoteText({1, 8, 31, 43}));
}

TEST(VotesTest, TypesOutsideTheSetStandForAllOfThem)
{
    CVotes votes = Only({3});
    // EButtonDefault lies outside the set, so voting for it allows every type. GetVote on any type
    // outside the set still answers false.
    votes.VoteAye(EButtonDefault);
    EXPECT_EQ(votes.Serialize(), std::string(69, '1'));
    EXPECT_FALSE(votes.GetVote(EButtonDefault));
    EXPECT_FALSE(votes.GetVote(EButtonTypeMax));
    EXPECT_FALSE(votes.GetVote(static_cast<ECommandType>(-1)));
    EXPECT_TRUE(votes.GetVote(EMetroDesktopToggle));

    // A Nay for a type outside the set clears all 69 votes.
    votes.VoteNay(static_cast<ECommandType>(-1));
    EXPECT_EQ(votes.Serialize(), std::string(69, '0'));
}

TEST(VotesTest, DeserializeFillsFromTheLowestType)
{
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"short text", "10", VoteText({1})},
        {"full text", VoteText({0, 15, 68}), VoteText({0, 15, 68})},
        {"characters past the 69th are ignored", VoteText({2}) + "1x", VoteText({2})},
        {"empty text clears everything", "", VoteText({})},
    };
    for (const Case& c : cases) {
        CVotes votes;
        votes.Deserialize(c.text);
        EXPECT_EQ(votes.Serialize(), c.expected) << c.what;
    }
}

TEST(VotesTest, DeserializeRejectsOtherCharactersAndKeepsTheSet)
{
    // Any character other than '0' or '1' among those read throws invalid_argument and leaves the
    // set as it was; "1O" holds a capital letter O.
    for (const std::string text : {"102", " 1", "1O"}) {
        CVotes votes = Only({4, 5});
        EXPECT_THROW(votes.Deserialize(text), std::invalid_argument) << text;
        EXPECT_EQ(votes.Serialize(), VoteText({4, 5})) << text;
    }
}

TEST(VotesTest, MergeKeepsWhatBothAllow)
{
    CVotes votes = Only({1, 2, 3});
    // Merging keeps the intersection: {1,2,3} merged with {2,3,4} leaves {2,3}.
    votes.MergeVotes(Only({2, 3, 4}));
    EXPECT_EQ(votes, Only({2, 3}));
}

TEST(VotesTest, NeverStored)
{
    CVotes votes = Only({1});
    // ToSettings writes an empty map, and FromSettings ignores a "votes" entry, so the set keeps
    // only type 1.
    EXPECT_EQ(votes.ToSettings()->ObjectCount(), 0u);
    auto map = CSettingsMap::New();
    map->SetKeyAndString("votes", std::string(69, '1'));
    votes.FromSettings(map);
    EXPECT_EQ(votes, Only({1}));
}

TEST(VotesTest, DisplayToggleWithdrawnBelowTwoMonitors)
{
    struct Case {
        const char* what;
        std::optional<uint16_t> monitors;
        bool wideAnswer;
        bool legacy;
        std::string expected;
    };
    const std::string all(69, '1');
    // Each expected string clears index 68 minus the type: type 31 normally and type 15 in the
    // legacy case.
    std::string without31 = all;
    without31[68 - 31] = '0';
    std::string without15 = all;
    without15[68 - 15] = '0';
    const Case cases[] = {
        {"one monitor", 1, false, false, without31},
        {"no monitor", 0, false, false, without31},
        {"one monitor, legacy type", 1, false, true, without15},
        {"two monitors", 2, false, false, all},
        {"no answer counts as 100", std::nullopt, false, false, all},
        {"a malformed answer counts as 100", 1, true, false, all},
    };
    for (const Case& c : cases) {
        // The root registers itself for one iteration and unregisters when destroyed, so after the
        // loop no driver root is set. Each fixup queries it exactly once.
        orveltest::FakeDriverRoot root;
        root.monitors = c.monitors;
        root.wideAnswer = c.wideAnswer;
        CVotes votes;
        votes.FixupDisplayToggle(c.legacy);
        EXPECT_EQ(votes.Serialize(), c.expected) << c.what;
        EXPECT_EQ(root.queries, 1) << c.what;
    }

    // Without a driver root nothing is withdrawn.
    CVotes votes;
    // FixupDisplayToggle returns the set itself, which lets Serialize be chained.
    EXPECT_EQ(votes.FixupDisplayToggle(false).Serialize(), all);
}
