/*
 * Tests the text field that sizes, colours and hides its leader line from the attributed string it
 * is given. The fixture installs a measurer that gives 10 points a character and restores the
 * previous one in TearDown, so every frame in the tests can be worked out by hand. The line keeps
 * its laid-out start at x 90 and ends three points past the text, with the text cut at the field's
 * right edge.
 */
#include "Mac/Common/ArtisticUnderscore.h"

#include <gtest/gtest.h>

using plat::Rect;

namespace {

// A field at {100, 20, 120, 17} with its line laid out at {90, 18, 5, 1},
// text measured at 10 points a character.
class ArtisticUnderscoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SetTextMeasurer returns the measurer it replaces; TearDown puts that one back so later
        // tests do not measure at 10 points a character.
        mPrevious = plat::SetTextMeasurer(&mMeasurer);
        mParent = std::make_shared<plat::View>(Rect{0, 0, 400, 100});
        mLine = std::make_shared<OArtisticUnderscoreLeaderLine>(Rect{90, 18, 5, 1});
        mField = std::make_shared<OArtisticUnderscoreTextField>(Rect{100, 20, 120, 17});
        mParent->AddSubview(mLine);
        mParent->AddSubview(mField);
        // After this the field updates the line each time its string is set.
        mField->SetLeaderLine(mLine);
    }
    void TearDown() override { plat::SetTextMeasurer(mPrevious); }

    static plat::AttributedString Label(const std::string& text, plat::TextAlignment alignment, bool noLine,
                                        plat::Color color = plat::Color{1, 0.5, 0, 1})
    {
        plat::AttributedString s{text, {}};
        s.attributes.paragraph = plat::ParagraphStyle{alignment, plat::LineBreakMode::TruncateTail, 0};
        s.attributes.foreground = color;
        // A true flag hides the line whatever the text is.
        s.attributes.flags[ZTKNoArtisticUnderscoreAttribute] = noLine;
        return s;
    }

    plat::FixedAdvanceTextMeasurer mMeasurer{10};
    const plat::TextMeasurer* mPrevious = nullptr;
    std::shared_ptr<plat::View> mParent;
    std::shared_ptr<OArtisticUnderscoreLeaderLine> mLine;
    std::shared_ptr<OArtisticUnderscoreTextField> mField;
};

} // namespace

TEST_F(ArtisticUnderscoreTest, TheLineRunsFromItsStartToThreePointsPastTheText)
{
    struct Case {
        const char* text;
        plat::TextAlignment alignment;
        Rect line;
    };
    const Case cases[] = {
        {"abcd", plat::TextAlignment::Left, {90, 18, 53, 1}},
        {"abcd", plat::TextAlignment::Right, {90, 18, 130, 1}},
        {"abcd", plat::TextAlignment::Center, {90, 18, 53, 1}},
        {"a label much wider than its field", plat::TextAlignment::Left, {90, 18, 133, 1}},
    };
    // Left "abcd" is 4 × 10 = 40 points from the field's x 100, so it ends at 140; adding 3 gives
    // 143, and from 90 that is a width of 53. The long label is cut at 220, which gives a width of
    // 133.
    for (const Case& k : cases) {
        mField->SetAttributedStringValue(Label(k.text, k.alignment, false));
        EXPECT_EQ(mLine->Frame(), k.line) << k.text;
        EXPECT_FALSE(mLine->IsHidden());
        EXPECT_EQ(mLine->GetColor(), (plat::Color{1, 0.5, 0, 1}));
    }
    mField->SetAttributedStringValue(Label("abcd", plat::TextAlignment::Left, true));
    EXPECT_TRUE(mLine->IsHidden());
    mField->SetAttributedStringValue(Label("abcd", plat::TextAlignment::Left, false));
    // An empty string hides the line even when the flag is off.
    mField->SetAttributedStringValue(Label("", plat::TextAlignment::Left, false));
    EXPECT_TRUE(mLine->IsHidden());
    // Without attributes: left, black, line shown.
    mField->SetAttributedStringValue({"ab", {}});
    EXPECT_EQ(mLine->Frame(), (Rect{90, 18, 33, 1}));
    EXPECT_EQ(mLine->GetColor(), plat::Color::Black());
    EXPECT_FALSE(mLine->IsHidden());
}

TEST_F(ArtisticUnderscoreTest, ResizingTheSuperviewMovesTheLaidOutStartAndTheLineTogether)
{
    // With this mask the line follows the superview's right edge, and its laid-out rectangle and
    // its frame both shift by 100.
    mLine->SetAutoresizingMask(plat::kViewMinXMargin);
    mField->SetAttributedStringValue(Label("abcd", plat::TextAlignment::Left, false));
    mParent->SetFrameSize({500, 100});   // 100 wider: both rectangles move by 100
    EXPECT_EQ(mLine->OriginalRect(), (Rect{190, 18, 5, 1}));
    EXPECT_EQ(mLine->Frame(), (Rect{190, 18, 53, 1}));

    // The line is drawn through its middle in its colour.
    plat::Canvas canvas(400, 100);
    mParent->DrawTree(canvas);
    // x 200 lies inside the moved line, which runs from 190 to 243.
    EXPECT_GT(canvas.PixelAt(200, 100 - 19).alpha, 0.3);
}
