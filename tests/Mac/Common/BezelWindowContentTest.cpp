/*
 * Tests how the bezel window controller fills the view of each display mode: the labels' text and
 * style, the pictures, the leader lines, and the width the view ends up with. SetUp adds the
 * picture stems these modes use to the fixture's bundle, but not "QRMTouchRingNW_Left", so one
 * case shows that a missing picture clears its view. Load sets mode, list, selection and title,
 * and only then calls LoadDataIntoUI, which builds the views from them. A view that resizes ends
 * up as wide as it was without its label field, plus the widest label at 10 points a character,
 * plus 15.
 */
#include "Mac/Common/ArtisticUnderscore.h"
#include "Mac/Common/BezelWindowController.h"
#include "tests/Mac/Common/OverlayFixture.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <cmath>

using plat::Color;
using plat::TextAlignment;

namespace {

// Orange marks selected labels in the small views; grey marks unselected or disabled labels in the
// larger ones.
const Color kOrange{235.0 / 255.0, 128.0 / 255.0, 40.0 / 255.0, 1.0};
const Color kGrey = Color::Gray(0.66);

class BezelContentTest : public orveltest::OverlayFixture {
protected:
    void SetUp() override
    {
        OverlayFixture::SetUp();
        for (const char* stem :
             {"TouchRingToggleLeft", "OneDToggleLeft", "TouchRingToggleLEDOn", "TouchRingToggleLEDOff",
              "QRMSidebuttonSelected", "QRMSidebuttonSelectedOval", "QRMSidebuttonSelectedCircle",
              "QRMSidebuttonUnselected", "QRMSidebuttonView6Left", "QRMTouchRingSE_Left", "SBHUDTouchRingLeft",
              "Help_XQ_Sorrel_Sidebutton_Selected", "Help_XQ_Sorrel_Sidebutton_Left",
              "Help_XQ_Sorrel_Sidebutton_Right"}) {
            // Every stem gets the same grey picture, so the tests check pictures by name only.
            AddImage(stem, {0.5, 0.5, 0.5, 1});
        }
    }

    // Selects the mode, gives its view the data and fills it.
    void Load(int mode, std::vector<std::string> list, std::set<size_t> selected, std::string title = {})
    {
        c.SetDisplayMode(mode);
        c.SetStringList(std::move(list));
        c.SetSelectedFunctions(std::move(selected));
        c.SetTitleString(title);
        c.LoadDataIntoUI();
    }
    const plat::AttributedString& Label(const std::string& field) const
    {
        return c.Field(field)->AttributedStringValue();
    }
    std::string PictureName(const std::string& view) const
    {
        const auto& picture = c.Picture(view)->GetPicture();
        // Gives "" for a view with no picture, which is how the tests recognise a cleared view.
        return picture ? picture->Name() : "";
    }
    double Width() const { return c.GetViewForMode()->Frame().width; }
    double FieldWidth(const std::string& field) const { return c.Outlet(field)->Frame().width; }

    // Font size, bold, colour, standard shadow, underscore allowed, alignment.
    struct Style {
        double size;
        bool bold;
        Color color;
        bool standardShadow;
        bool underscore;
        TextAlignment alignment;
    };
    // Checks the attributes every label shares: no font family, a (-1, -1) shadow that is
    // half-black or clear, and no underline; 'underscore' is the inverse of the no-underscore
    // flag. The ASSERT leaves only this helper, not the test.
    static void ExpectStyle(const plat::AttributedString& s, const Style& want, const std::string& what)
    {
        const plat::TextAttributes& a = s.attributes;
        ASSERT_TRUE(a.font && a.foreground && a.shadow && a.paragraph) << what;
        EXPECT_EQ(a.font->size, want.size) << what;
        EXPECT_EQ(a.font->bold, want.bold) << what;
        EXPECT_EQ(a.font->family, "") << what;
        EXPECT_EQ(*a.foreground, want.color) << what;
        EXPECT_EQ(a.shadow->color, want.standardShadow ? Color::Black(0.5) : Color::Clear()) << what;
        EXPECT_EQ(a.shadow->offset, (plat::Size{-1, -1})) << what;
        EXPECT_EQ(a.flags.at(ZTKNoArtisticUnderscoreAttribute), !want.underscore) << what;
        EXPECT_EQ(a.underline, 0) << what;
        EXPECT_EQ(a.paragraph->alignment, want.alignment) << what;
    }

    OBezelWindowController c;
};

} // namespace

TEST_F(BezelContentTest, TitleModeSizesToTheListAndShowsOnlyTheTitle)
{
    // The widest list entry, "Hello" at 50 points, sets the width even though only the title is
    // shown: 400 − 360 + 50 + 15 = 105.
    Load(0, {"Hello", "Hi"}, {}, "Title");
    EXPECT_EQ(Width(), 400 - 360 + 50 + 15);
    const plat::AttributedString& title = Label("mTitleField");
    EXPECT_EQ(title.text, "Title");
    ExpectStyle(title, {72, true, Color::White(), true, false, TextAlignment::Center}, "title");
    EXPECT_EQ(title.attributes.paragraph->lineBreakMode, plat::LineBreakMode::Clip);
    EXPECT_EQ(title.attributes.paragraph->tighteningFactor, 0);

    OBezelWindowController fresh;
    fresh.SetDisplayMode(0);
    fresh.LoadDataIntoUI();   // an empty list: the widest label counts 0
    EXPECT_EQ(fresh.GetViewForMode()->Frame().width, 400 - 360 + 15);
}

TEST_F(BezelContentTest, TouchRingModesMarkTheSelectionAndPickTheirRing)
{
    // The mode is set first so that 'before' is measured on mode 2's view before it is loaded: its
    // width without the first function field.
    c.SetDisplayMode(2);
    const double before = Width() - FieldWidth("mTouchRingLeftFunction2Field");
    Load(2, {"Zoom", "Scroll", "Rotate", "Brush Size"}, {0});
    // "Brush Size" has 10 characters, so 100 points, plus 15.
    EXPECT_EQ(Width(), before + 100 + 15);
    const char* names[] = {"Zoom", "Scroll", "Rotate", "Brush Size"};
    for (int i = 0; i < 4; ++i) {
        const std::string n = std::to_string(i + 1);
        const plat::AttributedString& l = Label("mTouchRingLeftFunction" + n + "Field");
        EXPECT_EQ(l.text, names[i]);
        // Only selected index 0 is white and has the LED-on picture; the others are grey with the
        // LED off.
        ExpectStyle(l, {24, true, i == 0 ? Color::White() : kGrey, true, false, TextAlignment::Left}, n);
        EXPECT_EQ(PictureName("mTouchRingLeftFunction" + n + "ImageView"),
                  i == 0 ? "TouchRingToggleLEDOn.pdf" : "TouchRingToggleLEDOff.pdf");
    }
    EXPECT_EQ(PictureName("mTouchRingLeftImageView"), "TouchRingToggleLeft.pdf");
    Load(4, {"Zoom", "Scroll"}, {0});   // a short list: empty labels
    // Mode 4 shows a different ring picture in the same view.
    EXPECT_EQ(PictureName("mTouchRingLeftImageView"), "OneDToggleLeft.pdf");
    EXPECT_EQ(Label("mTouchRingLeftFunction2Field").text, "Scroll");
    EXPECT_EQ(Label("mTouchRingLeftFunction3Field").text, "");
    EXPECT_EQ(Label("mTouchRingLeftFunction4Field").text, "");
}

TEST_F(BezelContentTest, SixButtonViewLowerCasesAndMarksSelectedButtonsWithShapedMarksAndLines)
{
    // As above, 'before' is mode 12's view width without its first label field.
    c.SetDisplayMode(12);
    const double before = Width() - FieldWidth("mQRMSidebuttonView6LeftFunction1Field");
    // The labels are lower-cased; selection {1, 2} gives index 1 the oval mark and index 2 the
    // plain selected mark.
    Load(12, {"Undo", "REDO", "Pan/Scroll", "Show Desktop", "Precision Mode", "Ctrl"}, {1, 2});
    const char* lower[] = {"undo", "redo", "pan/scroll", "show desktop", "precision mode", "ctrl"};
    const char* marks[] = {"QRMSidebuttonUnselected.pdf", "QRMSidebuttonSelectedOval.pdf",
                           "QRMSidebuttonSelected.pdf", "QRMSidebuttonUnselected.pdf",
                           "QRMSidebuttonUnselected.pdf", "QRMSidebuttonUnselected.pdf"};
    for (size_t i = 0; i < 6; ++i) {
        const std::string n = std::to_string(i + 1);
        const std::string field = "mQRMSidebuttonView6LeftFunction" + n + "Field";
        const bool selected = i == 1 || i == 2;
        EXPECT_EQ(Label(field).text, lower[i]);
        // Selected labels are 16 points, orange and may have the underscore; the others are 11
        // points and white, and no label in this view has the standard shadow.
        ExpectStyle(Label(field), {selected ? 16.0 : 11.0, false, selected ? kOrange : Color::White(), false, selected,
                                   TextAlignment::Left},
                    field);
        EXPECT_EQ(PictureName("mQRMSidebuttonView6LeftFunction" + n + "ImageView"), marks[i]) << n;
        // The leader line shows under the selected labels only.
        EXPECT_EQ(c.Outlet(field + "LeaderLine")->IsHidden(), !selected) << n;
    }
    EXPECT_EQ(PictureName("mQRMSidebuttonView6LeftImageView"), "QRMSidebuttonView6Left");
    EXPECT_EQ(Width(), before + 140 + 15);   // "precision mode", as if selected
}

TEST_F(BezelContentTest, RingViewsShowThePictureOfTheFirstSelectedPositionOrNone)
{
    struct Case {
        int mode;
        std::set<size_t> selected;
        const char* view;
        const char* picture;
    };
    // Mode 16 uses the first selected index, so {2, 0} picks index 0. In mode 20 index 3 shows no
    // picture, while index 0 does.
    const Case cases[] = {
        {16, {}, "mQRMTouchRingLeftImageView", ""},
        {16, {2, 0}, "mQRMTouchRingLeftImageView", "QRMTouchRingNW_Left"},   // first index: 0 (not shipped here)
        {16, {2}, "mQRMTouchRingLeftImageView", "QRMTouchRingSE_Left"},
        {20, {3}, "mSBRemoteTouchRingImageView", ""},
        {20, {0}, "mSBRemoteTouchRingImageView", "SBHUDTouchRingLeft"},
    };
    for (const Case& k : cases) {
        Load(k.mode, {"North West", "b", "c", "d", "extra"}, k.selected);
        // Pictures missing from the bundle clear the view.
        const std::string want = std::string(k.picture) == "QRMTouchRingNW_Left" ? "" : k.picture;
        EXPECT_EQ(PictureName(k.view), want) << k.mode;
    }
    // Labels keep their case; the extra entry is not shown.
    EXPECT_EQ(Label("mSBRemoteTouchRingFunction1Field").text, "North West");
    // Unlike mode 12, mode 20 keeps the case of its labels; selected index 0 gets the 16-point
    // orange style with the underscore.
    ExpectStyle(Label("mSBRemoteTouchRingFunction1Field"), {16, false, kOrange, false, true, TextAlignment::Left}, "20");
    EXPECT_EQ(Label("mSBRemoteTouchRingFunction3Field").text, "c");
    // The view has only three function fields, so Field gives null for a fourth one.
    EXPECT_EQ(c.Field("mSBRemoteTouchRingFunction4Field"), nullptr);
}

TEST_F(BezelContentTest, FourButtonViewWithoutSelectionClearsItsButtonPicturesButKeepsTheButtons)
{
    // The width is read before loading, to show that loading leaves it unchanged.
    c.SetDisplayMode(21);
    const double width = Width();
    Load(21, {"Copy", "Paste", "Undo", "Redo"}, {});
    const char* fields[] = {"mXQ_Sorrel_SidebuttonLeftFunction1Field", "mXQ_Sorrel_SidebuttonLeftFunction2Field",
                            "mXQ_Sorrel_SidebuttonRightFunction1Field", "mXQ_Sorrel_SidebuttonRightFunction2Field"};
    const char* pictures[] = {"mXQ_Sorrel_SidebuttonLeftImageView1", "mXQ_Sorrel_SidebuttonLeftImageView2",
                              "mXQ_Sorrel_SidebuttonRightImageView1", "mXQ_Sorrel_SidebuttonRightImageView2"};
    for (size_t i = 0; i < 4; ++i) {
        // Left fields are left-aligned and right fields right-aligned; with no selection every
        // function picture is cleared, while the two button pictures stay.
        ExpectStyle(Label(fields[i]), {11, false, Color::White(), false, false,
                                       i < 2 ? TextAlignment::Left : TextAlignment::Right},
                    fields[i]);
        EXPECT_EQ(PictureName(pictures[i]), "");
    }
    EXPECT_EQ(Label(fields[0]).text, "copy");
    EXPECT_EQ(PictureName("mXQ_Sorrel_SidebuttonLeftButtonImageView"), "Help_XQ_Sorrel_Sidebutton_Left");
    EXPECT_EQ(PictureName("mXQ_Sorrel_SidebuttonRightButtonImageView"), "Help_XQ_Sorrel_Sidebutton_Right");
    EXPECT_EQ(Width(), width);   // the four-button views keep their width

    // Selecting index 3 gives the second right picture the selected mark and its label the
    // selected style.
    Load(21, {"Copy", "Paste", "Undo", "Redo"}, {3});
    EXPECT_EQ(PictureName(pictures[3]), "Help_XQ_Sorrel_Sidebutton_Selected");
    ExpectStyle(Label(fields[3]), {16, false, kOrange, false, true, TextAlignment::Right}, "selected");
}

TEST_F(BezelContentTest, SingleLabelViewShowsTheLastSelectedEntryOrNothing)
{
    // From {0, 2} the single label shows the last selected entry, "Three".
    Load(18, {"One", "Two", "Three"}, {0, 2});
    EXPECT_EQ(Label("mQVL4700SidebuttonViewFunctionField").text, "Three");
    ExpectStyle(Label("mQVL4700SidebuttonViewFunctionField"),
                {24, false, Color::White(), true, false, TextAlignment::Center}, "18");
    Load(18, {"One", "Two", "Three"}, {});
    EXPECT_EQ(Label("mQVL4700SidebuttonViewFunctionField").text, "");
    Load(18, {"One"}, {5});   // an index past the list selects nothing
    EXPECT_EQ(Label("mQVL4700SidebuttonViewFunctionField").text, "");
}

TEST_F(BezelContentTest, LabelBuildersFollowTheCurrentMode)
{
    struct Case {
        int mode;
        bool enabled;
        Style style;
    };
    // Enabled strings are white and disabled ones grey, except in mode 11, where they stay white;
    // modes 19 and 30 use natural alignment.
    const Case cases[] = {
        {1, false, {24, true, kGrey, true, false, TextAlignment::Center}},
        {7, true, {24, true, Color::White(), true, false, TextAlignment::Right}},
        {8, true, {12, true, Color::White(), false, false, TextAlignment::Left}},
        {9, false, {12, false, kGrey, false, false, TextAlignment::Right}},
        {11, false, {12, false, Color::White(), false, false, TextAlignment::Right}},
        {17, true, {16, false, kOrange, false, true, TextAlignment::Right}},
        {19, false, {24, true, kGrey, true, false, TextAlignment::Natural}},
        {30, true, {24, true, Color::White(), true, false, TextAlignment::Natural}},
    };
    // Collects the assertion that mode 30 raises, so the check after the loop can find it.
    orveltest::DiagCapture quiet;
    for (const Case& k : cases) {
        c.SetDisplayMode(k.mode);
        ExpectStyle(c.DisplayStringForString("x", k.enabled), k.style, std::to_string(k.mode));
    }
    EXPECT_TRUE(quiet.HasAssertion("\"Case Not Handled!\"")) << "mode 30 is none the window shows";
    // An alignment passed as the third argument replaces the mode's own alignment; the rest of the
    // style is unchanged.
    c.SetDisplayMode(3);
    ExpectStyle(c.DisplayStringForString("x", true, TextAlignment::Center),
                {24, true, Color::White(), true, false, TextAlignment::Center}, "aligned");
}
