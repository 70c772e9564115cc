/*
 * Builds the overlay's view tree from a fixed table of twenty content views and answers which
 * outlets each of the 22 display modes uses. ContentSpecs gives each content view's class, size,
 * mode and layout kind. Builder turns one spec into a content view and its labels and pictures,
 * taking the names from OutletsForMode, and records every view it makes in the Built outlet map by
 * name. BuildBezelContent runs Builder over the table in order, so content-view index i always
 * matches ContentSpecs()[i] and ContentViewNames()[i]. ModeInfoFor maps each mode to indices in
 * that same order and an outlet name.
 */
#include "Mac/Common/BezelWindowLayout.h"

#include "Mac/Common/ArtisticUnderscore.h"

#include <algorithm>

namespace BezelWindowLayout {

namespace {

// Chooses the background class a content view is made with.
enum Kind { kPlain, kFadeRight, kFadeLeft };
// Chooses how Builder::Content lays out a content view. Left and Right both go through Columns and
// differ only in which side the picture column takes.
enum class Side { Left, Right, Pairs, Title, Image, Single };

// Names counted from 1, e.g. ("mX", "Field", 3) gives mX1Field, mX2Field, mX3Field. A count of
// zero or less gives an empty list.
std::vector<std::string> Numbered(const std::string& prefix, const std::string& suffix, int count)
{
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) {
        names.push_back(prefix + std::to_string(i) + suffix);
    }
    return names;
}

// One content view: its class, size, the mode whose outlets it holds and
// how they are laid out.
struct ContentSpec {
    // The outlet name of the content view itself, also the key stored in Built::outlets.
    const char* name;
    Kind kind;
    plat::Size size;
    // The mode whose OutletsForMode names this view's labels and pictures. Several modes can share
    // one view (modes 2 and 4 both use index 2).
    int mode;
    Side side;
    // Width of the picture column in Columns, or of each button picture in Pairs; 0 where the
    // layout draws no column.
    double pictureWidth;
    std::vector<std::string> others;   // pictures besides the per-function ones
    // Labels get an artistic-underscore field with a hidden leader line instead of a plain text
    // field.
    bool underscored;
};

// Built once on first use; the order of entries fixes every content-view index used by ModeInfoFor
// and ContentViewNames.
const std::vector<ContentSpec>& ContentSpecs()
{
    static const std::vector<ContentSpec> specs = [] {
        // The eight numbered horizontal lines plus one vertical and one toggle line; Columns
        // places each by its name.
        auto lines = [](const std::string& side) {
            std::vector<std::string> names = Numbered("mQLVSidebuttonView" + side + "HorizontalLine", "", 8);
            names.push_back("mQLVSidebuttonView" + side + "VerticalLine");
            names.push_back("mQLVSidebuttonView" + side + "TouchStripToggleLine");
            return names;
        };
        return std::vector<ContentSpec>{
            {"mBezelContentView_BasicString", kPlain, {400, 120}, 0, Side::Title, 0, {}, false},
            {"mBezelContentView_BasicImage", kPlain, {52, 52}, 1, Side::Image, 0, {}, false},
            {"mBezelContentView_TouchRingLeft", kPlain, {360, 200}, 2, Side::Left, 120, {"mTouchRingLeftImageView"}, false},
            {"mBezelContentView_TouchRingRight", kPlain, {360, 200}, 3, Side::Right, 120, {"mTouchRingRightImageView"}, false},
            {"mBezelContentView_YVTouchRingLeft", kPlain, {360, 170}, 6, Side::Left, 110, {"mYVTouchRingLeftImageView"}, false},
            {"mBezelContentView_YVTouchRingRight", kPlain, {360, 170}, 7, Side::Right, 110, {"mYVTouchRingRightImageView"}, false},
            {"mBezelContentView_QRMSidebuttonView6Left", kPlain, {300, 260}, 12, Side::Left, 80, {"mQRMSidebuttonView6LeftImageView"}, true},
            {"mBezelContentView_QRMSidebuttonView6Right", kPlain, {300, 260}, 13, Side::Right, 80, {"mQRMSidebuttonView6RightImageView"}, true},
            {"mBezelContentView_QRMSidebuttonView8Left", kPlain, {300, 320}, 14, Side::Left, 80, {"mQRMSidebuttonView8LeftImageView"}, true},
            {"mBezelContentView_QRMSidebuttonView8Right", kPlain, {300, 320}, 15, Side::Right, 80, {"mQRMSidebuttonView8RightImageView"}, true},
            {"mBezelContentView_QRMTouchRingLeft", kPlain, {300, 200}, 16, Side::Left, 120, {"mQRMTouchRingLeftImageView"}, true},
            {"mBezelContentView_QRMTouchRingRight", kPlain, {300, 200}, 17, Side::Right, 120, {"mQRMTouchRingRightImageView"}, true},
            {"mBezelContentView_QLV5100SidebuttonViewLeft", kPlain, {260, 320}, 10, Side::Left, 40, lines("Left"), false},
            {"mBezelContentView_QLV5100SidebuttonViewRight", kPlain, {260, 320}, 11, Side::Right, 40, lines("Right"), false},
            {"mBezelContentView_QLV5100TouchStripLeft", kFadeRight, {240, 200}, 8, Side::Left, 40,
             {"mQLVTouchStripLeftHorizontalLine", "mQLVTouchStripLeftVerticalLine"}, false},
            {"mBezelContentView_QLV5100TouchStripRight", kFadeLeft, {240, 200}, 9, Side::Right, 40,
             {"mQLVTouchStripRightHorizontalLine", "mQLVTouchStripRightVerticalLine"}, false},
            {"mBezelContentView_QLV4700SidebuttonView", kPlain, {300, 60}, 18, Side::Single, 0, {}, false},
            {"mBezelContentView_XQ_Sidebuttons4", kPlain, {520, 120}, 19, Side::Pairs, 32, {}, true},
            {"mBezelContentView_SBRemoteRing", kPlain, {300, 180}, 20, Side::Left, 100, {"mSBRemoteTouchRingImageView"}, true},
            {"mBezelContentView_XQ_Sorrel_Sidebuttons4", kPlain, {520, 140}, 21, Side::Pairs, 32,
             {"mXQ_Sorrel_SidebuttonLeftButtonImageView", "mXQ_Sorrel_SidebuttonRightButtonImageView"}, true},
        };
    }();
    return specs;
}

// Creates views under a parent and registers each one in the Built it was given, which must
// outlive the Builder.
class Builder {
public:
    explicit Builder(Built& built) : mBuilt(built) {}

    // A second view added under the same name replaces the earlier entry in the outlet map, though
    // both stay in the tree.
    template <class V>
    std::shared_ptr<V> Add(plat::View& parent, const std::string& name, plat::Rect frame, uint32_t mask)
    {
        auto view = std::make_shared<V>(frame, name);
        view->SetAutoresizingMask(mask);
        parent.AddSubview(view);
        mBuilt.outlets[name] = view;
        return view;
    }

    // For underscored labels the field and its leader line are both registered, the line under
    // name + "LeaderLine".
    void AddField(plat::View& parent, const std::string& name, plat::Rect frame, uint32_t mask, bool underscored,
                  bool lineOnRight)
    {
        if (!underscored) {
            Add<plat::TextField>(parent, name, frame, mask);
            return;
        }
        // The leader line is laid out under the label, a little outside it.
        const plat::Rect lineFrame{lineOnRight ? frame.MaxX() + 7 : frame.x - 12, frame.y + 2, 5, 1};
        // A line on the right keeps a flexible left margin so it can follow the label's right edge
        // when the view is resized; on the left it stays fixed.
        auto line = Add<OArtisticUnderscoreLeaderLine>(parent, name + "LeaderLine", lineFrame,
                                                       lineOnRight ? plat::kViewMinXMargin : plat::kViewNotSizable);
        // Hidden until the field shows it; the line must be attached before AwakeFromNib runs on
        // the field.
        line->SetHidden(true);
        auto field = Add<OArtisticUnderscoreTextField>(parent, name, frame, mask);
        field->SetLeaderLine(line);
        field->AwakeFromNib();
    }

    // Labels in equal rows beside a 16-point mark, with a picture column on the spec's side. For
    // TouchRingLeft (360 x 200, 4 fields, column 120): rowH 44, fieldH 30, fieldW 196, picture at
    // x 12, mark at 134, labels at 152; the first row's label sits at y 151.
    void Columns(plat::View& content, const ContentSpec& spec)
    {
        const ModeOutlets o = OutletsForMode(spec.mode);
        const double w = spec.size.width;
        const double h = spec.size.height;
        // At least one row, so a mode with no fields never divides by zero.
        const double rows = static_cast<double>(std::max<size_t>(1, o.fields.size()));
        const double rowH = (h - 24) / rows;
        // Labels are capped at 30 points high and kept 2 points shorter than their row.
        const double fieldH = std::min(rowH - 2, 30.0);
        // 24 is the two 12-point outer margins, 20 the mark and its gaps. On the right side the
        // same widths give label 12..208, mark 210..226, picture 228..348.
        const double fieldW = w - spec.pictureWidth - 24 - 20;
        const bool left = spec.side == Side::Left;
        const double picX = left ? 12 : w - 12 - spec.pictureWidth;
        const double markX = left ? 12 + spec.pictureWidth + 2 : 12 + fieldW + 2;
        const double fieldX = left ? markX + 18 : 12;
        const uint32_t pinned = left ? plat::kViewNotSizable : plat::kViewMinXMargin;
        // Rows count down from the top (12-point margin), since y grows upwards here.
        auto rowY = [&](size_t i) { return h - 12 - static_cast<double>(i + 1) * rowH; };
        for (size_t i = 0; i < o.fields.size(); ++i) {
            const plat::Rect frame{fieldX, rowY(i) + (rowH - fieldH) / 2, fieldW, fieldH};
            AddField(content, o.fields[i], frame, plat::kViewWidthSizable, spec.underscored, !left);
            // Modes with fields only (touch strips, the QLV side buttons) get no marks.
            if (i < o.pictures.size()) {
                Add<plat::ImageView>(content, o.pictures[i], {markX, frame.MidY() - 8, 16, 16}, pinned);
            }
        }
        for (const std::string& name : spec.others) {
            plat::Rect frame{picX, 12, spec.pictureWidth, h - 24};
            const char last = name.back();
            if (name.find("HorizontalLine") != std::string::npos) {
                // A digit 1 to 9 at the end picks that row (HorizontalLine3 is row 2); an
                // unnumbered line goes to the middle row, e.g. row 2 of 4.
                const size_t row = (last >= '1' && last <= '9') ? static_cast<size_t>(last - '1') : o.fields.size() / 2;
                frame = {picX, rowY(row) + rowH / 2 - 1, spec.pictureWidth, 2};
            } else if (name.find("ToggleLine") != std::string::npos) {
                // The toggle line marks the last row; for the QLV side buttons that is the ninth,
                // the ToggleButtonValue field.
                frame = {picX, rowY(o.fields.size() - 1) + rowH / 2 - 1, spec.pictureWidth, 2};
            } else if (name.find("VerticalLine") != std::string::npos) {
                // Names matching none of the line patterns keep the full-height picture column
                // frame set above.
                frame = {picX + spec.pictureWidth / 2 - 1, 12, 2, h - 24};
            }
            Add<plat::ImageView>(content, name, frame, pinned);
        }
    }

    // Four buttons in a two-by-two grid: fields 0 and 1 on the left, 2 and 3 on the right, even
    // indices on the top row. For XQ (520 x 120): left pictures at x 12 with labels at 52, right
    // pictures at 476 with labels at 298; top row y 72, bottom row y 16.
    void Pairs(plat::View& content, const ContentSpec& spec)
    {
        const ModeOutlets o = OutletsForMode(spec.mode);
        const double w = spec.size.width;
        const double h = spec.size.height;
        const double fieldW = 170;
        for (size_t i = 0; i < o.fields.size(); ++i) {
            // Reads o.pictures[i] below, so the mode must list a picture for every field, as modes
            // 19 and 21 do.
            const bool left = i < 2;
            const double y = (i % 2 == 0) ? h - 16 - 32 : 16;
            const double picX = left ? 12 : w - 12 - spec.pictureWidth;
            const double fieldX = left ? picX + spec.pictureWidth + 8 : picX - 8 - fieldW;
            AddField(content, o.fields[i], {fieldX, y + 2, fieldW, 28}, plat::kViewNotSizable, spec.underscored,
                     !left);
            Add<plat::ImageView>(content, o.pictures[i], {picX, y, spec.pictureWidth, 32}, plat::kViewNotSizable);
        }
        for (size_t i = 0; i < spec.others.size(); ++i) {
            // At most two extra pictures, straddling the centre: for width 520 the first sits at x
            // 212, any later one at 268.
            const double x = w / 2 + (i == 0 ? -48.0 : 8.0);
            Add<plat::ImageView>(content, spec.others[i], {x, 12, 40, h - 24}, plat::kViewNotSizable);
        }
    }

    // The index is the content view's slot in Built::contentViews and must be below
    // kContentViewCount.
    void Content(size_t index, const ContentSpec& spec)
    {
        const plat::Rect frame{{0, 0}, spec.size};
        std::shared_ptr<OBezelWindowBackground> content;
        switch (spec.kind) {
        case kFadeRight: content = std::make_shared<OBezelWindowGradientBackgroundFadeRight>(frame, spec.name); break;
        case kFadeLeft: content = std::make_shared<OBezelWindowGradientBackgroundFadeLeft>(frame, spec.name); break;
        case kPlain: content = std::make_shared<OBezelWindowBackground>(frame, spec.name); break;
        }
        // Registered both by slot and by its spec name, so a lookup by either reaches the same
        // view.
        mBuilt.contentViews[index] = content;
        mBuilt.outlets[spec.name] = content;
        switch (spec.side) {
        case Side::Title:
            Add<plat::TextField>(*content, "mTitleField", {20, 20, spec.size.width - 40, spec.size.height - 40},
                                 plat::kViewWidthSizable);
            break;
        case Side::Image:
            Add<plat::ImageView>(*content, "mImageView", {10, 10, 32, 32}, plat::kViewNotSizable);
            break;
        case Side::Single:
            // Uses the mode's only field name as the label, filling the box inside a 16 by 12
            // margin.
            Add<plat::TextField>(*content, OutletsForMode(spec.mode).fields.front(),
                                 {16, 12, spec.size.width - 32, spec.size.height - 24}, plat::kViewWidthSizable);
            break;
        case Side::Pairs: Pairs(*content, spec); break;
        case Side::Left:
        case Side::Right: Columns(*content, spec); break;
        }
    }

private:
    Built& mBuilt;
};

} // namespace

// The mode must lie in 0..21; there is no range check before indexing. The first number is a
// content-view index in ContentSpecs order (mode 8 gives 14, the touch strip whose spec mode is
// 8), the list holds further indices in that order, and the name is an outlet or null.
const ModeInfo& ModeInfoFor(int mode)
{
    static const std::array<ModeInfo, OBezelWindowController::kModeCount> modes{{
        {0, {}, "mTitleField"},
        {1, {}, "mTitleField"},
        {2, {}, "mTouchRingLeftFunction2Field"},
        {3, {}, "mTouchRingRightFunction2Field"},
        {2, {}, "mTouchRingLeftFunction2Field"},
        {3, {}, "mTouchRingRightFunction2Field"},
        {4, {}, "mYVTouchRingLeftFunction1Field"},
        {5, {}, "mYVTouchRingRightFunction1Field"},
        {14, {12}, nullptr},
        {15, {13}, nullptr},
        {12, {}, "mQLVSidebuttonViewLeftFunction8Field"},
        {13, {}, "mQLVSidebuttonViewRightFunction8Field"},
        {6, {10}, "mQRMSidebuttonView6LeftFunction1Field"},
        {7, {11}, "mQRMSidebuttonView6RightFunction1Field"},
        {8, {10}, "mQRMSidebuttonView8LeftFunction1Field"},
        {9, {11}, "mQRMSidebuttonView8RightFunction1Field"},
        {10, {6, 8}, "mQRMTouchRingLeftFunction1Field"},
        {11, {7, 9}, "mQRMTouchRingRightFunction1Field"},
        {16, {}, "mQVL4700SidebuttonViewFunctionField"},
        {17, {}, nullptr},
        {18, {}, "mSBRemoteTouchRingFunction1Field"},
        {19, {}, nullptr},
    }};
    return modes[static_cast<size_t>(mode)];
}

// Relies on ContentSpecs holding at least kContentViewCount entries; it holds exactly that many.
const std::array<const char*, OBezelWindowController::kContentViewCount>& ContentViewNames()
{
    static const auto names = [] {
        std::array<const char*, OBezelWindowController::kContentViewCount> out{};
        for (size_t i = 0; i < out.size(); ++i) {
            out[i] = ContentSpecs()[i].name;
        }
        return out;
    }();
    return names;
}

// Field names and picture names of one mode, listed in display order. Modes 0 and 1 and any mode
// out of range fall to the default and get empty lists.
ModeOutlets OutletsForMode(int mode)
{
    auto withPictures = [](const std::string& stem, int n) {
        return ModeOutlets{Numbered(stem + "Function", "Field", n), Numbered(stem + "Function", "ImageView", n)};
    };
    auto fieldsOnly = [](const std::string& stem, int n) { return ModeOutlets{Numbered(stem + "Function", "Field", n), {}}; };
    switch (mode) {
    // Modes 2 and 4, and 3 and 5, share one set of names, matching their shared content views.
    case 2: case 4: return withPictures("mTouchRingLeft", 4);
    case 3: case 5: return withPictures("mTouchRingRight", 4);
    case 6: return withPictures("mYVTouchRingLeft", 3);
    case 7: return withPictures("mYVTouchRingRight", 3);
    case 8: return fieldsOnly("mQLVTouchStripLeft", 4);
    case 9: return fieldsOnly("mQLVTouchStripRight", 4);
    case 10:
    case 11: {
        const std::string stem = mode == 10 ? "mQLVSidebuttonViewLeft" : "mQLVSidebuttonViewRight";
        ModeOutlets o = fieldsOnly(stem, 8);
        // The toggle value comes after the eight function fields, so it is the last row in
        // Columns.
        o.fields.push_back(stem + "ToggleButtonValue");
        return o;
    }
    case 12: return withPictures("mQRMSidebuttonView6Left", 6);
    case 13: return withPictures("mQRMSidebuttonView6Right", 6);
    case 14: return withPictures("mQRMSidebuttonView8Left", 8);
    case 15: return withPictures("mQRMSidebuttonView8Right", 8);
    case 16: return fieldsOnly("mQRMTouchRingLeft", 4);
    case 17: return fieldsOnly("mQRMTouchRingRight", 4);
    case 18: return {{"mQVL4700SidebuttonViewFunctionField"}, {}};
    case 19:
    case 21: {
        const std::string stem = mode == 19 ? "mXQ_Sidebutton" : "mXQ_Sorrel_Sidebutton";
        return {{stem + "LeftFunction1Field", stem + "LeftFunction2Field", stem + "RightFunction1Field",
                 stem + "RightFunction2Field"},
                {stem + "LeftImageView1", stem + "LeftImageView2", stem + "RightImageView1", stem + "RightImageView2"}};
    }
    case 20: return fieldsOnly("mSBRemoteTouchRing", 3);
    default: return {};
    }
}

// Nineteen names: the single-image picture, then for each of the four rings its own picture
// followed by its numbered function pictures.
std::vector<std::string> ShadowedImageViews()
{
    std::vector<std::string> names{"mImageView"};
    for (const char* side : {"mTouchRingLeft", "mTouchRingRight"}) {
        names.push_back(std::string(side) + "ImageView");
        for (const std::string& n : Numbered(std::string(side) + "Function", "ImageView", 4)) {
            names.push_back(n);
        }
    }
    for (const char* side : {"mYVTouchRingLeft", "mYVTouchRingRight"}) {
        names.push_back(std::string(side) + "ImageView");
        for (const std::string& n : Numbered(std::string(side) + "Function", "ImageView", 3)) {
            names.push_back(n);
        }
    }
    return names;
}

Built BuildBezelContent()
{
    Built built;
    // The content views are made and registered under this view's outlet map entry but are not
    // added as its subviews here.
    built.mainView = std::make_shared<plat::View>(plat::Rect{0, 0, 100, 100}, "mBezelMainView");
    built.outlets["mBezelMainView"] = built.mainView;
    Builder builder(built);
    const auto& specs = ContentSpecs();
    for (size_t i = 0; i < specs.size(); ++i) {
        builder.Content(i, specs[i]);
    }
    return built;
}

} // namespace BezelWindowLayout
