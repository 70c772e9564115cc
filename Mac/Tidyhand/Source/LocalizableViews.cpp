/*
 * Widens localized labels and rows of buttons after their nib loads, so that translated text fits.
 * Labels linked through mNextLabel share one column width, their controls shift right to make
 * room, and the text is right-aligned. A button corral first grows its frame around its subviews.
 * It then groups its buttons into a right-to-left row, splits the groups into right-aligned,
 * left-aligned and centre sets, widens itself and its window by any width the titles need, and
 * places each set again. Sizes and gaps are measured on layout rects, which Inset derives from
 * frames by bezel style and control size.
 */
#include "Mac/Tidyhand/Source/LocalizableViews.h"

#include <algorithm>
#include <cmath>

namespace {

const plat::Button* AsButton(const plat::View& view)
{
    return dynamic_cast<const plat::Button*>(&view);
}

// Frame to layout rect (sign 1) or back (sign -1), by bezel and size.
plat::Rect Inset(const plat::View& view, const plat::Rect& r, double sign)
{
    // Views that are not buttons use the frame itself.
    const plat::Button* button = AsButton(view);
    if (!button) {
        return r;
    }
    double dx = 0, dy = 0, dw = 0, dh = 0;
    if (button->BezelStyle() == plat::kBezelSmallSquare) {
        dy = 1, dh = -2;
    } else if (button->BezelStyle() == plat::kBezelRoundedPush) {
        switch (button->GetControlSize()) {
        case plat::kControlMini:
            dx = 1, dy = 2, dw = -2, dh = -2;
            break;
        case plat::kControlSmall:
            dx = 5, dy = 7, dw = -10, dh = -11;
            break;
        case plat::kControlRegular:
            dx = 6, dy = 8, dw = -12, dh = -12;
            break;
        default:
            break;
        }
    }
    // A regular rounded push button with frame (0, 0, 100, 32) gives the layout rect (6, 8, 88,
    // 20), and running that rect back gives the same frame.
    return plat::Rect(r.x + sign * dx, r.y + sign * dy, r.width + sign * dw, r.height + sign * dh);
}

} // namespace

// --- Labels -----------------------------------------------------------------------

void OLocalizableLabel::awakeFromNib()
{
    resizeLabelColumn();
    plat::AttributedString value = AttributedStringValue();
    // Any paragraph style the text already has is kept; only its alignment changes.
    plat::ParagraphStyle paragraph = value.attributes.paragraph.value_or(plat::ParagraphStyle{});
    paragraph.alignment = plat::TextAlignment::Right;
    value.attributes.paragraph = paragraph;
    SetAttributedStringValue(value);
}

std::vector<OLocalizableLabel*> OLocalizableLabel::allLabelsInColumn()
{
    std::vector<OLocalizableLabel*> labels{this};
    // The walk ends at a null link, on coming back to this label, or on reaching a label already
    // listed.
    for (OLocalizableLabel* next = mNextLabel; next && next != this; next = next->mNextLabel) {
        if (std::find(labels.begin(), labels.end(), next) != labels.end()) {
            break;   // a ring that does not come back here
        }
        labels.push_back(next);
    }
    return labels;
}

void OLocalizableLabel::resizeLabelColumn()
{
    const double width = Frame().width;
    const std::vector<OLocalizableLabel*> labels = allLabelsInColumn();
    double column = width;
    for (OLocalizableLabel* label : labels) {
        // The column takes the widest of this label's current width and each label's text plus
        // padding, rounded up. A width of 80 and a widest text plus padding of 97.4 give 98, a
        // growth of 18.
        column = std::max(column, std::ceil(plat::MeasureString(label->AttributedStringValue()).width + kTextPadding));
    }
    const double growth = column - width;
    // When this label has a control, every control in the column moves to the same x, which is
    // that control's x plus the growth. Otherwise each control moves right by the growth from
    // where it was.
    const double controlsX = mAssociatedControl ? mAssociatedControl->Frame().x + growth : 0;
    for (OLocalizableLabel* label : labels) {
        label->SetFrameSize({column, label->Frame().height});
        if (plat::View* control = label->mAssociatedControl) {
            const plat::Rect old = control->Frame();
            const double x = mAssociatedControl ? controlsX : old.x + growth;
            // The width shrinks by the move, so each control keeps its right edge.
            control->SetFrame(plat::Rect(x, old.y, old.MaxX() - x, old.height));
        }
    }
}

// --- Button rows ------------------------------------------------------------------

void OLocalizableButtonCorral::awakeFromNib()
{
    // The margins are set before the buttons are measured, so the row groups and the alignment
    // tests see a corral that encloses every button.
    snuggleCorralMargins();
    resizeRowButtons();
}

plat::Rect OLocalizableButtonCorral::layoutRectOfView(const plat::View& view)
{
    return Inset(view, view.Frame(), 1);
}

void OLocalizableButtonCorral::setLayoutRect(const plat::Rect& rect, plat::View& view)
{
    view.SetFrame(Inset(view, rect, -1));
}

double OLocalizableButtonCorral::layoutWidthNeededForView(const plat::View& view)
{
    const plat::Button* button = AsButton(view);
    if (!button) {
        // A view that is not a button needs only its current width, rounded up.
        return std::ceil(view.Frame().width);
    }
    const double title = plat::MeasureString(button->AttributedTitle()).width;
    const int bezel = button->BezelStyle();
    double needed = view.Frame().width;
    if (bezel == plat::kBezelRoundedPush || bezel == plat::kBezelRegularSquare) {
        switch (button->GetControlSize()) {
        case plat::kControlMini:
            // Each control size has a floor and a title margin: a mini button with a title 30 wide
            // needs max(44, 54) = 54.
            needed = std::max(44.0, title + 24);
            break;
        case plat::kControlSmall:
            needed = std::max(56.0, title + 30);
            break;
        case plat::kControlRegular: {
            double minimum = kMinimumRegularWidth;
            const auto& font = button->AttributedTitle().attributes.font;
            if (!button->AttributedTitle().Empty() && font) {
                // The regular floor scales with the title font against the system font size, so a
                // font twice that size doubles it. A regular title 50 wide needs at least 92.
                minimum = kMinimumRegularWidth * (font->size / plat::kSystemFontSize);
            }
            needed = std::max(minimum, title + 42);
            break;
        }
        default:
            break;
        }
    } else if (bezel == plat::kBezelSmallSquare && !button->AttributedTitle().Empty()) {
        // A small square button with a title fits it plus 8; other bezels keep their frame width.
        needed = title + 8;
    }
    return std::ceil(needed);
}

std::vector<ButtonGroup> OLocalizableButtonCorral::findRowGroups() const
{
    std::vector<plat::View*> views;
    for (const auto& view : Subviews()) {
        views.push_back(view.get());
    }
    // Sorting by right edge, rightmost first, makes every group and the group list run right to
    // left. The stable sort keeps subview order among equal edges.
    std::stable_sort(views.begin(), views.end(), SortViewsRightToLeft);
    std::vector<ButtonGroup> groups;
    for (plat::View* view : views) {
        // A view starts a new group when its gap to the left end of the current group exceeds
        // kGroupGap. Overlapping views give a negative gap and join the group.
        if (groups.empty() || LayoutDistanceBetweenViews(*groups.back().back(), *view) > kGroupGap) {
            groups.push_back({view});
        } else {
            groups.back().push_back(view);
        }
    }
    return groups;
}

std::vector<ButtonGroup> OLocalizableButtonCorral::findRightAlignedGroupsInRowGroups(
    const std::vector<ButtonGroup>& groups) const
{
    std::vector<ButtonGroup> aligned;
    // Nothing is right-aligned unless the rightmost button reaches the corral's right bound.
    // Groups then join leftward while each gap stays within kAlignmentGap.
    if (groups.empty() || Bounds().MaxX() - groups.front().front()->Frame().MaxX() > 0) {
        return aligned;
    }
    aligned.push_back(groups.front());
    for (size_t i = 1; i < groups.size(); ++i) {
        if (LayoutDistanceBetweenButtonGroups(groups[i - 1], groups[i]) > kAlignmentGap) {
            break;
        }
        aligned.push_back(groups[i]);
    }
    return aligned;
}

std::vector<ButtonGroup> OLocalizableButtonCorral::findLeftAlignedGroupsInRowGroups(
    const std::vector<ButtonGroup>& groups) const
{
    std::vector<ButtonGroup> aligned;
    // This mirrors the right-aligned test: the leftmost button must reach the left bound, and
    // groups join rightward, so the result runs left to right.
    if (groups.empty() || groups.back().back()->Frame().MinX() > Bounds().MinX()) {
        return aligned;
    }
    aligned.push_back(groups.back());
    // Counts i down from the second-to-last group to 0 without unsigned wrap.
    for (size_t i = groups.size() - 1; i-- > 0;) {
        if (LayoutDistanceBetweenButtonGroups(groups[i + 1], groups[i]) > kAlignmentGap) {
            break;
        }
        aligned.push_back(groups[i]);
    }
    return aligned;
}

double OLocalizableButtonCorral::finalLayoutWidthOfButtonGroup(const ButtonGroup& group) const
{
    double width = 0;
    for (size_t i = 0; i < group.size(); ++i) {
        width += layoutWidthNeededForView(*group[i]);
        if (i + 1 < group.size()) {
            // Gaps inside the group keep their current size: buttons needing 80 and 90 with a gap
            // of 12 give 182.
            width += LayoutDistanceBetweenViews(*group[i + 1], *group[i]);
        }
    }
    return width;
}

void OLocalizableButtonCorral::positionLeftAlignedGroup(const ButtonGroup& group, double leftEdge)
{
    // The gaps inside the group stay as they were.
    std::vector<double> gaps(group.size(), 0);
    for (size_t i = 1; i < group.size(); ++i) {
        gaps[i] = LayoutDistanceBetweenViews(*group[i], *group[i - 1]);   // view i to its right neighbour
    }
    double x = leftEdge;
    // Places views from the leftmost, which is the group's last, moving rightward at their needed
    // widths. With leftEdge 20, a leftmost view needing 80 and a gap of 12, the next view starts
    // at 112.
    for (size_t i = group.size(); i-- > 0;) {
        const plat::Rect layout = layoutRectOfView(*group[i]);
        const double needed = layoutWidthNeededForView(*group[i]);
        setLayoutRect(plat::Rect(x, layout.y, needed, layout.height), *group[i]);
        x += needed + gaps[i];
    }
}

void OLocalizableButtonCorral::positionRightAlignedGroup(const ButtonGroup& group, double rightEdge)
{
    std::vector<double> gaps(group.size(), 0);
    for (size_t i = 0; i + 1 < group.size(); ++i) {
        gaps[i] = LayoutDistanceBetweenViews(*group[i + 1], *group[i]);   // view i to its left neighbour
    }
    double x = rightEdge;
    // Starts from the rightmost view, the group's first, and ends each view at x. It then steps
    // left past that view's width and the gap to its left neighbour.
    for (size_t i = 0; i < group.size(); ++i) {
        const plat::Rect layout = layoutRectOfView(*group[i]);
        const double needed = layoutWidthNeededForView(*group[i]);
        setLayoutRect(plat::Rect(x - needed, layout.y, needed, layout.height), *group[i]);
        x -= needed + gaps[i];
    }
}

plat::Rect OLocalizableButtonCorral::layoutFrameOfButtons(const ButtonGroup& group) const
{
    plat::Rect frame;
    bool first = true;
    for (const plat::View* view : group) {
        const plat::Rect r = layoutRectOfView(*view);
        // The first rect seeds the union, so the default starting value never becomes part of it.
        frame = first ? r : plat::UnionRect(frame, r);
        first = false;
    }
    return frame;
}

plat::Rect OLocalizableButtonCorral::layoutFrameOfButtonGroups(const std::vector<ButtonGroup>& groups) const
{
    plat::Rect frame;
    bool first = true;
    for (const ButtonGroup& group : groups) {
        const plat::Rect r = layoutFrameOfButtons(group);
        frame = first ? r : plat::UnionRect(frame, r);
        first = false;
    }
    return frame;
}

plat::Rect OLocalizableButtonCorral::layoutFrameForCenterButtonsBetweenLeftGroups(
    const std::vector<ButtonGroup>& left, const std::vector<ButtonGroup>& right) const
{
    if (left.empty() && right.empty()) {
        return Bounds();
    }
    const plat::Rect l = layoutFrameOfButtonGroups(left);
    const plat::Rect r = layoutFrameOfButtonGroups(right);
    const plat::Rect u = left.empty() ? r : (right.empty() ? l : plat::UnionRect(l, r));
    // Gives the space between the left and right sets, less kGroupGap on each side. A left frame
    // at x 20 with width 100 and a right frame ending at 400 with width 150 make a union from 20
    // to 400. The centre then starts at 120 + kGroupGap and is 130 - 2 × kGroupGap wide.
    return plat::Rect(u.x + l.width + kGroupGap, u.y, u.width - l.width - r.width - 2 * kGroupGap, u.height);
}

void OLocalizableButtonCorral::positionCenterGroups(const std::vector<ButtonGroup>& groups, const plat::Rect& from,
                                                    const plat::Rect& to)
{
    if (groups.empty()) {
        return;
    }
    double oldTotal = 0;
    double newTotal = 0;
    for (const ButtonGroup& group : groups) {
        oldTotal += layoutFrameOfButtons(group).width;
        newTotal += finalLayoutWidthOfButtonGroup(group);
    }
    const double oldFree = from.width - oldTotal;
    // Without free space before there is nothing to scale: keep the gaps.
    const double scale = oldFree != 0 ? (to.width - newTotal) / oldFree : 1.0;
    std::vector<double> gaps(groups.size(), 0);
    for (size_t i = 0; i + 1 < groups.size(); ++i) {
        gaps[i] = LayoutDistanceBetweenButtonGroups(groups[i], groups[i + 1]);
    }
    // The first group's right edge keeps its scaled distance from the area's right edge. Each
    // later group moves left by the previous group's final width and its scaled gap.
    double edge = to.MaxX() - (from.MaxX() - layoutRectOfView(*groups.front().front()).MaxX()) * scale;
    for (size_t i = 0; i < groups.size(); ++i) {
        const double width = finalLayoutWidthOfButtonGroup(groups[i]);
        positionRightAlignedGroup(groups[i], edge);
        edge -= width + scale * gaps[i];
    }
}

void OLocalizableButtonCorral::resizeWindowForRowGroups(const std::vector<ButtonGroup>& groups)
{
    if (groups.empty()) {
        return;
    }
    const plat::View& rightmost = *groups.front().front();
    const plat::View& leftmost = *groups.back().back();
    // The row needs each group's final width, kGroupGap between neighbouring groups, and the inset
    // between frame and layout rect at both outer ends.
    double needed = kGroupGap * static_cast<double>(groups.size() - 1);
    for (const ButtonGroup& group : groups) {
        needed += finalLayoutWidthOfButtonGroup(group);
    }
    needed += rightmost.Frame().MaxX() - layoutRectOfView(rightmost).MaxX();
    needed += layoutRectOfView(leftmost).MinX() - leftmost.Frame().MinX();

    const plat::Rect frame = Frame();
    // The corral only ever grows; a row that already fits gives a growth of 0.
    const double width = std::max(frame.width, needed);
    const double growth = width - frame.width;
    // Autoresizing is off while the window and corral widen, so their subviews do not shift with
    // them; resizeRowButtons places them afterwards. Autoresizing is left on at the end.
    SetAutoresizesSubviews(false);
    if (plat::Window* window = GetWindow()) {
        if (auto* panel = dynamic_cast<plat::PanelWindow*>(window)) {
            const plat::Size min = panel->MinSize();
            // A panel's minimum width grows by the same amount, so its minimum still leaves room
            // for the wider row.
            panel->SetMinSize({min.width + growth, min.height});
        }
        const plat::Rect windowFrame = window->Frame();
        window->SetFrame(plat::Rect(windowFrame.x, windowFrame.y, windowFrame.width + growth, windowFrame.height),
                         false);
    }
    SetFrame(plat::Rect(Frame().x, Frame().y, width, Frame().height));
    SetAutoresizesSubviews(true);
}

void OLocalizableButtonCorral::snuggleCorralMargins()
{
    const plat::Rect old = Frame();
    plat::Rect frame = old;
    for (const auto& view : Subviews()) {
        const plat::Rect f = view->Frame();
        // Subview frames are in corral coordinates, so they are offset by the old origin before
        // being compared with the frame. The frame only grows, never shrinks.
        frame = plat::UnionRect(frame, plat::Rect(old.x + f.x, old.y + f.y, f.width, f.height));
    }
    const bool autoresizes = AutoresizesSubviews();
    SetAutoresizesSubviews(false);
    SetFrame(frame);
    // Every button stays where it was on screen.
    for (const auto& view : Subviews()) {
        const plat::Rect f = view->Frame();
        // An old x of 100 and a subview at -4 give a frame at x 96, and the subview moves to 0.
        view->SetFrameOrigin({f.x + old.x - frame.x, f.y + old.y - frame.y});
    }
    // The earlier autoresizing setting is restored.
    SetAutoresizesSubviews(autoresizes);
}

void OLocalizableButtonCorral::resizeRowButtons()
{
    const std::vector<ButtonGroup> groups = findRowGroups();
    if (groups.empty()) {
        return;
    }
    // Both edges are taken before any resize, as layout rects: the right edge from the rightmost
    // button and the left edge from the leftmost.
    const double rightEdge = layoutRectOfView(*groups.front().front()).MaxX();
    const double leftEdge = layoutRectOfView(*groups.back().back()).MinX();
    const std::vector<ButtonGroup> right = findRightAlignedGroupsInRowGroups(groups);
    const std::vector<ButtonGroup> left = findLeftAlignedGroupsInRowGroups(groups);
    std::vector<ButtonGroup> centre;
    // Groups in neither set form the centre. When the right and left sets together cover every
    // group, the centre is empty.
    for (size_t i = right.size(); i + left.size() < groups.size(); ++i) {
        centre.push_back(groups[i]);
    }
    // The centre area is measured before anything moves, so its gaps can be scaled against the
    // area measured after.
    const plat::Rect centreBefore = layoutFrameForCenterButtonsBetweenLeftGroups(left, right);
    const plat::Rect boundsBefore = Bounds();
    resizeWindowForRowGroups(groups);
    const plat::Rect boundsAfter = Bounds();

    double x = leftEdge;
    for (const ButtonGroup& group : left) {
        positionLeftAlignedGroup(group, x);
        x += finalLayoutWidthOfButtonGroup(group) + kGroupGap;
    }
    // When every group is left-aligned, all of them are already placed and the right set is not
    // placed again.
    if (left.size() == groups.size()) {
        return;
    }
    // Right-aligned groups follow the corral's right bound by however far it moved.
    x = rightEdge + (boundsAfter.MaxX() - boundsBefore.MaxX());
    for (const ButtonGroup& group : right) {
        positionRightAlignedGroup(group, x);
        x -= finalLayoutWidthOfButtonGroup(group) + kGroupGap;
    }
    if (!centre.empty()) {
        positionCenterGroups(centre, centreBefore, layoutFrameForCenterButtonsBetweenLeftGroups(left, right));
    }
}

double LayoutDistanceBetweenViews(const plat::View& a, const plat::View& b)
{
    const plat::Rect ra = OLocalizableButtonCorral::layoutRectOfView(a);
    const plat::Rect rb = OLocalizableButtonCorral::layoutRectOfView(b);
    // Gives the gap between two rects along x. Spans 0–50 and 62–100 give 100 − 50 − 38 = 12,
    // overlapping spans give a negative value, and the order of the arguments does not matter.
    const double unionWidth = std::max(ra.MaxX(), rb.MaxX()) - std::min(ra.MinX(), rb.MinX());
    return unionWidth - ra.width - rb.width;
}

double LayoutDistanceBetweenButtonGroups(const ButtonGroup& a, const ButtonGroup& b)
{
    if (a.empty() || b.empty()) {
        return 0;
    }
    const plat::Rect aLeft = OLocalizableButtonCorral::layoutRectOfView(*a.back());
    const plat::Rect aRight = OLocalizableButtonCorral::layoutRectOfView(*a.front());
    const plat::Rect bLeft = OLocalizableButtonCorral::layoutRectOfView(*b.back());
    const plat::Rect bRight = OLocalizableButtonCorral::layoutRectOfView(*b.front());
    // When b lies wholly right of a, the gap runs from a's right end to b's left end. Otherwise it
    // runs from b's right end to a's left end, which is negative if they overlap.
    if (bLeft.MinX() > aRight.MaxX()) {
        return bLeft.MinX() - aRight.MaxX();
    }
    return aLeft.MinX() - bRight.MaxX();
}

bool SortViewsRightToLeft(const plat::View* a, const plat::View* b)
{
    // Views are ordered by frame right edge, not layout rect. Equal edges compare false, so the
    // stable sort keeps their order.
    return a->Frame().MaxX() > b->Frame().MaxX();
}
