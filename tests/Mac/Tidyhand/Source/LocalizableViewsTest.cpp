// Layout after translation, with text that is 1 point wide per character.

#include "Mac/Tidyhand/Source/LocalizableViews.h"

#include <gtest/gtest.h>

namespace {

// A title of `length` x characters in an unnamed font of the given size. Under this fixture's
// measurer, its measured width follows from its length.
plat::AttributedString Title(size_t length, double fontSize)
{
    plat::AttributedString title;
    title.text = std::string(length, 'x');
    title.attributes.font = plat::Font{"", fontSize, false};
    return title;
}

class Layout : public ::testing::Test {
protected:
    // SetUp installs the fixed-advance measurer and keeps the one it replaces. TearDown puts that
    // one back, so later tests measure text as before.
    void SetUp() override { mPrevious = plat::SetTextMeasurer(&mMeasurer); }
    void TearDown() override { plat::SetTextMeasurer(mPrevious); }

    // A regular rounded push button whose layout rect is `layout`.
    static std::shared_ptr<plat::Button> Push(const plat::Rect& layout, size_t titleLength,
                                              int size = plat::kControlRegular)
    {
        auto button = std::make_shared<plat::Button>();
        button->SetControlSize(size);
        button->SetAttributedTitle(Title(titleLength, plat::kSystemFontSize));
        // The control size is set before the layout rect because the inset between frame and
        // layout rect depends on it, as the first test's table shows.
        OLocalizableButtonCorral::setLayoutRect(layout, *button);
        return button;
    }

private:
    // Advance of 1.0 per character, so a title's width in points equals its length.
    plat::FixedAdvanceTextMeasurer mMeasurer{1.0};
    const plat::TextMeasurer* mPrevious = nullptr;
};

} // namespace

TEST_F(Layout, LayoutRectsAndNeededWidths)
{
    struct Case {
        int bezel;
        int size;
        plat::Rect layout;
    };
    const plat::Rect frame(10, 20, 100, 30);
    // Layout rects for the frame 10, 20, 100, 30. A small square button gives y + 1 and height −
    // 2. A mini rounded push gives x + 1, y + 2, width − 2, height − 2. A small one gives x + 5, y
    // + 7, width − 10, height − 11. A regular one gives x + 6, y + 8, width − 12, height − 12.
    // Control size 7, which matches no size, and a regular square bezel both leave the frame as it
    // is.
    const Case cases[] = {
        {plat::kBezelSmallSquare, plat::kControlSmall, {10, 21, 100, 28}},
        {plat::kBezelRoundedPush, plat::kControlMini, {11, 22, 98, 28}},
        {plat::kBezelRoundedPush, plat::kControlSmall, {15, 27, 90, 19}},
        {plat::kBezelRoundedPush, plat::kControlRegular, {16, 28, 88, 18}},
        {plat::kBezelRoundedPush, 7, frame},
        {plat::kBezelRegularSquare, plat::kControlRegular, frame},
    };
    for (const Case& c : cases) {
        plat::Button button(frame);
        button.SetBezelStyle(c.bezel);
        button.SetControlSize(c.size);
        EXPECT_EQ(OLocalizableButtonCorral::layoutRectOfView(button), c.layout) << c.bezel << " " << c.size;
        // setLayoutRect inverts layoutRectOfView: putting back the rect just computed restores the
        // original frame in every case.
        OLocalizableButtonCorral::setLayoutRect(c.layout, button);
        EXPECT_EQ(button.Frame(), frame) << "the inverse";
    }
    plat::View plain(frame);
    // A view that is not a button has no inset.
    EXPECT_EQ(OLocalizableButtonCorral::layoutRectOfView(plain), frame);

    // A regular push button needs 42 points beyond its title. So 60 characters need 102, while 30
    // would need only 72 and get the regular minimum of 78 instead.
    EXPECT_EQ(OLocalizableButtonCorral::layoutWidthNeededForView(*Push({0, 0, 50, 20}, 30)), 78);
    EXPECT_EQ(OLocalizableButtonCorral::layoutWidthNeededForView(*Push({0, 0, 50, 20}, 60)), 102);
    // Small and mini buttons have their own padding and minimum: 10 characters need 56 at small
    // size, and 30 need 54 at mini.
    EXPECT_EQ(OLocalizableButtonCorral::layoutWidthNeededForView(*Push({0, 0, 50, 20}, 10, plat::kControlSmall)), 56);
    EXPECT_EQ(OLocalizableButtonCorral::layoutWidthNeededForView(*Push({0, 0, 50, 20}, 30, plat::kControlMini)), 54);
    auto big = Push({0, 0, 50, 20}, 10);
    big->SetAttributedTitle(Title(10, 26));
    // Ten characters are far too few to need 156 points, so that width comes from the minimum,
    // grown for the larger font.
    EXPECT_EQ(OLocalizableButtonCorral::layoutWidthNeededForView(*big), 156) << "the minimum scales with the font";
    auto square = Push({0, 0, 50, 20}, 0.0 + 7);
    square->SetBezelStyle(plat::kBezelSmallSquare);
    // With a small square bezel, a 7-character title needs only 15 points, far under the rounded
    // push button's minimum.
    EXPECT_EQ(OLocalizableButtonCorral::layoutWidthNeededForView(*square), 15);
    square->SetTitle("");
    // With no title, the needed width is just the frame's current width.
    EXPECT_EQ(OLocalizableButtonCorral::layoutWidthNeededForView(*square), square->Frame().width);
}

TEST_F(Layout, ButtonsCloserThan24PointsFormAGroup)
{
    // Two buttons 80 wide: the first ends at 180 and the second starts `gap` later. Gaps of 20 and
    // 24 keep them one group and 30 splits them, so a gap of exactly 24 still joins.
    for (const auto& [gap, groups] : {std::pair<double, size_t>{20, 1}, {24, 1}, {30, 2}}) {
        OLocalizableButtonCorral corral(plat::Rect(0, 0, 400, 40));
        corral.AddSubview(Push({100, 10, 80, 20}, 5));
        corral.AddSubview(Push({180 + gap, 10, 80, 20}, 5));
        const auto found = corral.findRowGroups();
        EXPECT_EQ(found.size(), groups) << gap;
        // The first group found starts with the second button added, the rightmost one: groups and
        // their members are listed from the right.
        EXPECT_EQ(found.front().front(), corral.Subviews()[1].get()) << "right to left";
    }
}

TEST_F(Layout, LongerTranslationsWidenTheWindowOnlyByWhatTheRowNeeds)
{
    // The window's width and its minimum width are both 300, so any growth of the row must raise
    // both.
    plat::PanelWindow window(plat::Rect(0, 0, 300, 60), plat::kWindowTitled);
    window.SetMinSize({300, 60});
    auto content = std::make_shared<plat::View>(plat::Rect(0, 0, 300, 60));
    window.SetContentView(content);
    auto corral = std::make_shared<OLocalizableButtonCorral>(plat::Rect(0, 0, 300, 60));
    content->AddSubview(corral);
    // Help at the left edge; Cancel and OK at the right edge, 12 apart.
    auto help = Push({-6 + 6, 10, 78, 20}, 60);
    auto cancel = Push({122, 10, 78, 20}, 80);
    auto ok = Push({212 + 10, 10, 78, 20}, 20);
    for (const auto& button : {help, cancel, ok}) {
        corral->AddSubview(button);
    }
    // Make the frames reach the corral's edges as a nib would.
    OLocalizableButtonCorral::setLayoutRect({6, 10, 78, 20}, *help);
    OLocalizableButtonCorral::setLayoutRect({132, 10, 78, 20}, *cancel);
    OLocalizableButtonCorral::setLayoutRect({216, 10, 78, 20}, *ok);
    // With the regular inset of 6, OK's layout rect ending at 294 puts its frame's edge at 300,
    // and Help's rect starting at 6 puts its frame at 0.
    ASSERT_EQ(ok->Frame().MaxX(), 300);
    ASSERT_EQ(help->Frame().MinX(), 0);

    corral->awakeFromNib();
    // Needed: Help 102, Cancel 122, OK 78; row 6 + 102 + 24 + 122 + 6 + 78 + 6 = 344.
    EXPECT_EQ(corral->Frame().width, 344);
    EXPECT_EQ(window.Frame().width, 344);
    EXPECT_EQ(window.MinSize().width, 344);
    const auto layout = [](const std::shared_ptr<plat::Button>& b) { return OLocalizableButtonCorral::layoutRectOfView(*b); };
    // Help keeps its left edge at 6 and widens to 102. OK keeps its 6-point margin from the new
    // right edge: 344 − 6 − 78 = 260. Cancel keeps x 132, which is 24 past Help's end at 108, and
    // ends at 254, 6 before OK.
    EXPECT_EQ(layout(help), plat::Rect(6, 10, 102, 20));
    EXPECT_EQ(layout(ok), plat::Rect(260, 10, 78, 20));
    EXPECT_EQ(layout(cancel), plat::Rect(132, 10, 122, 20));

    // Everything fits now: laying out again changes nothing.
    corral->resizeRowButtons();
    EXPECT_EQ(window.Frame().width, 344);
    EXPECT_EQ(layout(cancel), plat::Rect(132, 10, 122, 20));
}

TEST_F(Layout, CentreGroupsKeepTheirShareOfTheFreeSpace)
{
    OLocalizableButtonCorral corral(plat::Rect(0, 0, 400, 40));
    auto left = Push({6, 10, 78, 20}, 10);
    auto middle = Push({160, 10, 78, 20}, 60);
    auto right = Push({316, 10, 78, 20}, 10);
    for (const auto& b : {left, middle, right}) {
        corral.AddSubview(b);
    }
    OLocalizableButtonCorral::setLayoutRect({0, 10, 78, 20}, *left);
    OLocalizableButtonCorral::setLayoutRect({161, 10, 78, 20}, *middle);
    OLocalizableButtonCorral::setLayoutRect({322, 10, 78, 20}, *right);
    corral.SetFrame(plat::Rect(0, 0, 406, 40));   // the right button's frame ends at the edge
    // Three groups form because the gaps, 83 points on each side of the middle button, exceed 24.
    const auto groups = corral.findRowGroups();
    ASSERT_EQ(groups.size(), 3u);
    // Only the right group counts as right-aligned and only the left as left-aligned; the middle
    // group is neither.
    EXPECT_EQ(corral.findRightAlignedGroupsInRowGroups(groups).size(), 1u);
    EXPECT_EQ(corral.findLeftAlignedGroupsInRowGroups(groups).size(), 1u) << "its frame reaches past 0";
    corral.resizeRowButtons();
    EXPECT_EQ(corral.Frame().width, 406) << "all fit: no growth";
    // Free space between the side groups: 196 - 78 before, 196 - 102 after;
    // the middle's distance from the right side shrinks in that ratio.
    EXPECT_EQ(OLocalizableButtonCorral::layoutRectOfView(*middle), plat::Rect(149, 10, 102, 20));
    // The side groups keep their places because their buttons already fit.
    EXPECT_EQ(OLocalizableButtonCorral::layoutRectOfView(*left), plat::Rect(0, 10, 78, 20));
    EXPECT_EQ(OLocalizableButtonCorral::layoutRectOfView(*right), plat::Rect(322, 10, 78, 20));
}

TEST_F(Layout, LabelColumnWidensToItsLongestLabel)
{
    auto view = std::make_shared<plat::View>(plat::Rect(0, 0, 400, 200));
    std::vector<std::shared_ptr<OLocalizableLabel>> labels;
    std::vector<std::shared_ptr<plat::View>> controls;
    const size_t lengths[] = {60, 100, 30};
    for (size_t i = 0; i < 3; ++i) {
        // Three labels 64 wide, at x 10 and 40 points apart vertically. Each is paired with a
        // 200-wide control at x 80, 6 points past the label's end.
        auto label = std::make_shared<OLocalizableLabel>(plat::Rect(10, 150 - 40.0 * i, 64, 20));
        label->SetStringValue(std::string(lengths[i], 'a'));
        auto control = std::make_shared<plat::View>(plat::Rect(80, 150 - 40.0 * i, 200, 20));
        label->setAssociatedControl(control.get());
        view->AddSubview(label);
        view->AddSubview(control);
        labels.push_back(label);
        controls.push_back(control);
    }
    labels[0]->setNextLabel(labels[1].get());
    labels[1]->setNextLabel(labels[2].get());
    // The chain closes back on the first label, so allLabelsInColumn from any member finds all
    // three and stops there.
    labels[2]->setNextLabel(labels[0].get());
    EXPECT_EQ(labels[1]->allLabelsInColumn().size(), 3u);

    for (const auto& label : labels) {
        // awakeFromNib runs for each label, as a nib load would call it.
        label->awakeFromNib();
    }
    // The longest label needs 104 points: 40 more than the 64 it had.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(labels[i]->Frame(), plat::Rect(10, 150 - 40.0 * i, 104, 20)) << i;
        // Every control moves right by the 40 points the labels grew and narrows by 40, keeping
        // its right edge at 280. Every label ends up right-aligned.
        EXPECT_EQ(controls[i]->Frame(), plat::Rect(120, 150 - 40.0 * i, 160, 20)) << i;
        EXPECT_EQ(labels[i]->AttributedStringValue().attributes.paragraph->alignment, plat::TextAlignment::Right);
    }
}
