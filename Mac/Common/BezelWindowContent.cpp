// What each display mode of the overlay shows: labels, pictures and the
// width that fits them.

#include "Mac/Common/ArtisticUnderscore.h"
#include "Mac/Common/BezelWindowController.h"
#include "Mac/Common/BezelWindowLayout.h"
#include "Mac/Common/ZTKDrawing.h"

#include <algorithm>
#include <cctype>

using BezelWindowLayout::ModeOutlets;
using BezelWindowLayout::OutletsForMode;

namespace {

// Colour of enabled labels in the side-button and ring styles.
const plat::Color kOrange{235.0 / 255.0, 128.0 / 255.0, 40.0 / 255.0, 1.0};
const plat::Color kGrey = plat::Color::Gray(0.66);

// Locale-independent lower case of the whole string (ASCII letters; other
// bytes, UTF-8 sequences included, are kept).
std::string Lower(std::string s)
{
    // Only A–Z change, so UTF-8 multibyte sequences pass through untouched.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    return s;
}

bool InRange(int mode)
{
    // Casting to unsigned turns a negative mode into a huge value, so this one comparison rejects
    // both negative and too-large modes.
    return static_cast<unsigned>(mode) < static_cast<unsigned>(OBezelWindowController::kModeCount);
}

struct LabelStyle {
    plat::Font font;
    plat::Color color;
    bool standardShadow;
    bool underscore;
    plat::TextAlignment alignment;
    // The clipped styles use Clip instead of TruncateTail and a tightening factor of 0.
    bool clipped;   // centred and clipped, no tightening
};

plat::AttributedString MakeLabel(const std::string& text, const LabelStyle& s)
{
    plat::AttributedString out;
    out.text = text;
    plat::TextAttributes& a = out.attributes;
    a.font = s.font;
    a.foreground = s.color;
    // Tail truncation is the default; a clipped style overrides it.
    plat::ParagraphStyle paragraph;   // the default style, then ours
    paragraph.lineBreakMode = plat::LineBreakMode::TruncateTail;
    paragraph.alignment = s.alignment;
    if (s.clipped) {
        paragraph.lineBreakMode = plat::LineBreakMode::Clip;
        paragraph.tighteningFactor = 0;
    }
    a.paragraph = paragraph;
    plat::Shadow shadow = OBezelWindowController::MakeShadow();
    // Styles without the standard shadow still carry a shadow, with a clear colour.
    if (!s.standardShadow) {
        shadow.color = plat::Color::Clear();
    }
    a.shadow = shadow;
    // The text's own underline is off; only the leader line can mark the label.
    a.underline = 0;
    // The flag is true for styles without underscore, which makes the leader line hide itself;
    // only enabled labels in modes 12–17 and 20 get a line.
    a.flags[ZTKNoArtisticUnderscoreAttribute] = !s.underscore;
    return out;
}

// The empty family name is passed through as is; only the size and the bold flag differ.
plat::Font System(double size) { return {"", size, false}; }
plat::Font Bold(double size) { return {"", size, true}; }

} // namespace

std::string OBezelWindowController::Entry(const std::vector<std::string>& list, size_t i)
{
    // An index past the end gives "", which is how a short list yields empty labels.
    return i < list.size() ? list[i] : std::string();
}

plat::AttributedString OBezelWindowController::DisplayStringForString(const std::string& text, bool enabled) const
{
    using A = plat::TextAlignment;
    const int m = mDisplayMode;
    const plat::Color whiteOrGrey = enabled ? plat::Color::White() : kGrey;
    // The starting style is the one the default case keeps.
    LabelStyle s{Bold(24), whiteOrGrey, true, false, A::Natural, false};
    // Out-of-range modes are treated as 19, which falls to default.
    switch (InRange(m) ? m : 19) {
    // Mode 0 shows large white titles whatever the enabled flag says.
    case 0: s = {Bold(72), plat::Color::White(), true, false, A::Center, true}; break;
    case 1: s = {Bold(24), whiteOrGrey, true, false, A::Center, true}; break;
    case 2: case 4: case 6: s = {Bold(24), whiteOrGrey, true, false, A::Left, false}; break;
    case 3: case 5: case 7: s = {Bold(24), whiteOrGrey, true, false, A::Right, false}; break;
    case 8: case 9:
        // Enabled labels are bold and disabled ones plain, at the same 12 points; mode 8 aligns
        // left and mode 9 aligns right.
        s = {enabled ? Bold(12) : System(12), whiteOrGrey, false, false, m == 8 ? A::Left : A::Right, false};
        break;
    case 10: case 11: s = {System(12), plat::Color::White(), false, false, m == 10 ? A::Left : A::Right, false}; break;
    case 12: case 14: case 16: case 20:
        // Enabled labels are 16-point orange with a leader line; disabled ones are 11-point white
        // without one, so they differ in size as well as colour.
        s = {System(enabled ? 16 : 11), enabled ? kOrange : plat::Color::White(), false, enabled, A::Left, false};
        break;
    case 13: case 15: case 17:
        s = {System(enabled ? 16 : 11), enabled ? kOrange : plat::Color::White(), false, enabled, A::Right, false};
        break;
    case 18: s = {System(24), plat::Color::White(), true, false, A::Center, true}; break;
    default: break;   // 19, 21 and modes out of range
    }
    return MakeLabel(text, s);
}

// This overload lets the caller choose the alignment. Modes 19 and 21 get the side-button style;
// every other mode gets bold 24-point white, or grey when disabled.
plat::AttributedString OBezelWindowController::DisplayStringForString(const std::string& text, bool enabled,
                                                                      plat::TextAlignment alignment) const
{
    if (mDisplayMode == 19 || mDisplayMode == 21) {
        return MakeLabel(text, {System(enabled ? 16 : 11), enabled ? kOrange : plat::Color::White(), false, enabled,
                                alignment, false});
    }
    return MakeLabel(text, {Bold(24), enabled ? plat::Color::White() : kGrey, true, false, alignment, false});
}

// A missing outlet, or one that is not a text field, is skipped without error.
void OBezelWindowController::SetField(const std::string& name, const plat::AttributedString& label) const
{
    if (plat::TextField* field = Field(name)) {
        field->SetAttributedStringValue(label);
    }
}

void OBezelWindowController::SetPicture(const std::string& name, const std::shared_ptr<plat::Picture>& picture) const
{
    if (plat::ImageView* view = Picture(name)) {
        view->SetPicture(picture);
    }
}

// Sets only the fixed background pictures of each mode; modes with none, and modes out of range,
// leave the pictures untouched.
void OBezelWindowController::SetTouchRingImage()
{
    switch (mDisplayMode) {
    case 2: SetPicture("mTouchRingLeftImageView", ZTKImageNamed("TouchRingToggleLeft.pdf")); break;
    case 3: SetPicture("mTouchRingRightImageView", ZTKImageNamed("TouchRingToggleRight.pdf")); break;
    case 4: SetPicture("mTouchRingLeftImageView", ZTKImageNamed("OneDToggleLeft.pdf")); break;
    case 5: SetPicture("mTouchRingRightImageView", ZTKImageNamed("OneDToggleRight.pdf")); break;
    case 6: SetPicture("mYVTouchRingLeftImageView", ZTKImageNamed("YVTouchRingToggleLeft")); break;
    case 7: SetPicture("mYVTouchRingRightImageView", ZTKImageNamed("YVTouchRingToggleRight")); break;
    case 8:
    case 9: {
        const std::string side = mDisplayMode == 8 ? "Left" : "Right";
        SetPicture("mQLVTouchStrip" + side + "HorizontalLine", ZTKImageNamed("QLV51TouchToggleHorizontalLine"));
        SetPicture("mQLVTouchStrip" + side + "VerticalLine", ZTKImageNamed("QLV51TouchToggleVerticalLine"));
        break;
    }
    case 10:
    case 11: {
        const std::string stem = mDisplayMode == 10 ? "mQLVSidebuttonViewLeft" : "mQLVSidebuttonViewRight";
        const auto horizontal = ZTKImageNamed("QLV51TouchToggleHorizontalLine");
        for (int i = 1; i <= 8; ++i) {
            SetPicture(stem + "HorizontalLine" + std::to_string(i), horizontal);
        }
        SetPicture(stem + "TouchStripToggleLine", horizontal);
        SetPicture(stem + "VerticalLine", ZTKImageNamed("QLV51TouchToggleVerticalLine"));
        break;
    }
    case 12: SetPicture("mQRMSidebuttonView6LeftImageView", ZTKImageNamed("QRMSidebuttonView6Left")); break;
    case 13: SetPicture("mQRMSidebuttonView6RightImageView", ZTKImageNamed("QRMSidebuttonView6Left")); break;
    case 14: SetPicture("mQRMSidebuttonView8LeftImageView", ZTKImageNamed("QRMSidebuttonView8Left")); break;
    case 15: SetPicture("mQRMSidebuttonView8RightImageView", ZTKImageNamed("QRMSidebuttonView8Left")); break;
    case 19: {
        const auto notSelected = ZTKImageNamed("Help_XQ_Sidebutton_NotSelected");
        // Every picture of the mode 19 layout starts as not selected; LoadDataIntoUI then marks
        // the selected ones.
        for (const std::string& name : OutletsForMode(19).pictures) {
            SetPicture(name, notSelected);
        }
        break;
    }
    case 21:
        SetPicture("mXQ_Sorrel_SidebuttonLeftButtonImageView", ZTKImageNamed("Help_XQ_Sorrel_Sidebutton_Left"));
        SetPicture("mXQ_Sorrel_SidebuttonRightButtonImageView", ZTKImageNamed("Help_XQ_Sorrel_Sidebutton_Right"));
        break;
    default: break;
    }
}

// Pictures are set before the range check, so an invalid mode still goes through
// SetTouchRingImage's default case. Labels are built first, then the mode view is fitted to them,
// and only then are they assigned to the fields.
void OBezelWindowController::LoadDataIntoUI()
{
    SetTouchRingImage();
    const int m = mDisplayMode;
    if (!InRange(m)) {
        return;
    }
    const OBezelWindowBackground* v = GetViewForMode();
    if (!v) {
        return;
    }
    // The data is copied: fitting below may not disturb it.
    const std::vector<std::string> s = v->GetStringList();
    const std::set<size_t> f = v->GetSelectedFunctions();
    auto sel = [&](size_t i) { return f.count(i) != 0; };
    // These cases index pictures by field index, so for them the layout's picture list must be at
    // least as long as its field list.
    const ModeOutlets o = OutletsForMode(m);
    // A list shorter than the layout leaves empty labels; entries past the
    // layout's fields are not shown.
    const size_t n = o.fields.size();

    switch (m) {
    case 0: {
        std::vector<plat::AttributedString> labels;
        // Mode 0 fits the window to every entry in the list, not to a fixed number of fields, yet
        // shows only the title.
        for (const std::string& entry : s) {
            labels.push_back(DisplayStringForString(entry, true));
        }
        FitWindowToAttributedStrings(labels);
        SetField("mTitleField", DisplayStringForString(v->GetTitleString().value_or(""), true));
        break;
    }
    case 1:
        SetPicture("mImageView", v->GetImage());
        FitWindowToImage(v->GetImage().get());
        break;
    case 2: case 3: case 4: case 5: case 6: case 7: {
        // Modes 6 and 7 use the slit LED images.
        const bool slit = m >= 6;
        const auto on = ZTKImageNamed(slit ? "TouchRingToggleLEDSlitOn.pdf" : "TouchRingToggleLEDOn.pdf");
        const auto off = ZTKImageNamed(slit ? "TouchRingToggleLEDSlitOff.pdf" : "TouchRingToggleLEDOff.pdf");
        std::vector<plat::AttributedString> labels;
        // Disabled labels here share the enabled size, so the labels as shown also serve for
        // fitting.
        for (size_t i = 0; i < n; ++i) {
            labels.push_back(DisplayStringForString(Entry(s, i), sel(i)));
        }
        FitWindowToAttributedStrings(labels);
        for (size_t i = 0; i < n; ++i) {
            SetField(o.fields[i], labels[i]);
            SetPicture(o.pictures[i], sel(i) ? on : off);
        }
        break;
    }
    case 8: case 9: {
        std::vector<plat::AttributedString> labels;
        for (size_t i = 0; i < n; ++i) {
            // Lower case is applied before measuring, so the fitted width matches the text shown.
            labels.push_back(DisplayStringForString(Lower(Entry(s, i)), sel(i)));
        }
        FitWindowToAttributedStrings(labels);
        for (size_t i = 0; i < n; ++i) {
            SetField(o.fields[i], labels[i]);
        }
        break;
    }
    case 10: case 11:
        // No fitting is done here: the mode view keeps its laid-out width.
        for (size_t i = 0; i < n; ++i) {
            SetField(o.fields[i], DisplayStringForString(Lower(Entry(s, i)), true));
        }
        break;
    case 12: case 13: case 14: case 15: {
        const auto plain = ZTKImageNamed("QRMSidebuttonSelected.pdf");
        const auto circle = ZTKImageNamed("QRMSidebuttonSelectedCircle.pdf");
        const auto oval = ZTKImageNamed("QRMSidebuttonSelectedOval.pdf");
        const auto unselected = ZTKImageNamed("QRMSidebuttonUnselected.pdf");
        std::vector<plat::AttributedString> labels;
        // Fitting uses the enabled style for every entry, because disabled labels are smaller.
        // This keeps the width from depending on what is selected.
        std::vector<plat::AttributedString> fitting;
        for (size_t i = 0; i < n; ++i) {
            labels.push_back(DisplayStringForString(Lower(Entry(s, i)), sel(i)));
            fitting.push_back(DisplayStringForString(Lower(Entry(s, i)), true));
        }
        FitWindowToAttributedStrings(fitting);
        const bool six = m <= 13;
        for (size_t i = 0; i < n; ++i) {
            SetField(o.fields[i], labels[i]);
            std::shared_ptr<plat::Picture> mark = unselected;
            if (sel(i)) {
                mark = plain;
                // Six-button layouts (12, 13) mark selected indices 1 and 4 with the oval.
                // Eight-button layouts (14, 15) use the oval for 1 and 6 and the circle for 2 and
                // 5. Any other selected index gets the plain mark.
                if (six ? (i == 1 || i == 4) : (i == 1 || i == 6)) {
                    mark = oval;
                } else if (!six && (i == 2 || i == 5)) {
                    mark = circle;
                }
            }
            SetPicture(o.pictures[i], mark);
        }
        break;
    }
    case 16: case 17: case 20: {
        static const char* const kRings[3][4] = {
            {"QRMTouchRingNW_Left", "QRMTouchRingNE_Left", "QRMTouchRingSE_Left", "QRMTouchRingSW_Left"},
            {"QRMTouchRingNE_Right", "QRMTouchRingNW_Right", "QRMTouchRingSW_Right", "QRMTouchRingSE_Right"},
            {"SBHUDTouchRingLeft", "SBHUDTouchRingMiddle", "SBHUDTouchRingRight", nullptr},
        };
        // Row 0 for mode 16, row 1 for 17, row 2 for 20.
        const size_t layout = m == 16 ? 0 : (m == 17 ? 1 : 2);
        std::shared_ptr<plat::Picture> ring;
        // The ring follows the lowest selected index, since std::set is ordered. It must be below
        // 4 and name an image; row 2 has only three. Example: mode 20 with {2,5} picks
        // SBHUDTouchRingRight, while {3} leaves ring empty.
        if (!f.empty() && *f.begin() < 4 && kRings[layout][*f.begin()]) {
            ring = ZTKImageNamed(kRings[layout][*f.begin()]);
        }
        std::vector<plat::AttributedString> labels;
        std::vector<plat::AttributedString> fitting;
        for (size_t i = 0; i < n; ++i) {
            labels.push_back(DisplayStringForString(Entry(s, i), sel(i)));
            fitting.push_back(DisplayStringForString(Entry(s, i), true));
        }
        FitWindowToAttributedStrings(fitting);
        for (size_t i = 0; i < n; ++i) {
            SetField(o.fields[i], labels[i]);
        }
        // The ring picture is set even when no ring was chosen, in which case ring is an empty
        // pointer.
        SetPicture(m == 16 ? "mQRMTouchRingLeftImageView"
                           : (m == 17 ? "mQRMTouchRingRightImageView" : "mSBRemoteTouchRingImageView"),
                   ring);
        break;
    }
    case 18: {
        std::vector<plat::AttributedString> labels;
        // Labels are made for every selected entry in the list, so the fit covers all of them, but
        // the field shows only the last one, the highest index. Example: {1,3} fits to s[1] and
        // s[3] and shows s[3]; indices past the list are skipped.
        std::string last;   // nothing selected: an empty label
        for (size_t i : f) {
            if (i < s.size()) {
                labels.push_back(DisplayStringForString(s[i], true));
                last = s[i];
            }
        }
        FitWindowToAttributedStrings(labels);
        // front() requires the mode 18 layout to have at least one field.
        SetField(o.fields.front(), DisplayStringForString(last, true));
        break;
    }
    case 19: case 21: {
        const auto selected = ZTKImageNamed(m == 19 ? "Help_XQ_Sidebutton_Selected" : "Help_XQ_Sorrel_Sidebutton_Selected");
        // In mode 21 unselected buttons get an empty picture pointer.
        const auto notSelected = m == 19 ? ZTKImageNamed("Help_XQ_Sidebutton_NotSelected") : nullptr;
        std::vector<plat::AttributedString> labels;
        std::vector<plat::AttributedString> fitting;
        for (size_t i = 0; i < n; ++i) {
            // The first two fields align left; the rest align right.
            const plat::TextAlignment alignment = i < 2 ? plat::TextAlignment::Left : plat::TextAlignment::Right;
            labels.push_back(DisplayStringForString(Lower(Entry(s, i)), sel(i), alignment));
            fitting.push_back(DisplayStringForString(Lower(Entry(s, i)), true, alignment));
        }
        FitWindowToAttributedStrings(fitting);
        for (size_t i = 0; i < n; ++i) {
            SetField(o.fields[i], labels[i]);
            SetPicture(o.pictures[i], sel(i) ? selected : notSelected);
        }
        break;
    }
    default: break;
    }
}
