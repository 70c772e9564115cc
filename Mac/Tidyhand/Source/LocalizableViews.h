#pragma once

#include "Platform/Controls.h"

#include <vector>

// Views that fix a window's layout once its texts are translated: a column
// of labels widened to its longest label, and a row of buttons each sized to
// its title, keeping the row's groups, alignment and spacing and widening the
// window when the row no longer fits.

// A label whose column (this label and its chain of next labels) is
// widened to the longest label; the controls beside the labels move right.
class OLocalizableLabel : public plat::TextField {
public:
    using plat::TextField::TextField;

    // The room a text field's text takes beside the text itself.
    static constexpr double kTextPadding = 4;

    void awakeFromNib();

    plat::View* associatedControl() const { return mAssociatedControl; }
    void setAssociatedControl(plat::View* control) { mAssociatedControl = control; }
    OLocalizableLabel* nextLabel() const { return mNextLabel; }
    void setNextLabel(OLocalizableLabel* label) { mNextLabel = label; }

    std::vector<OLocalizableLabel*> allLabelsInColumn();
    void resizeLabelColumn();

private:
    plat::View* mAssociatedControl = nullptr;
    OLocalizableLabel* mNextLabel = nullptr;
};

using ButtonGroup = std::vector<plat::View*>;   // right to left

// A row of buttons, its subviews.
class OLocalizableButtonCorral : public plat::View {
public:
    using plat::View::View;

    static constexpr double kGroupGap = 24;       // views this close form a group
    static constexpr double kAlignmentGap = 48;   // groups this close share an alignment
    static constexpr double kMinimumRegularWidth = 78;

    void awakeFromNib();

    // The rectangle a button visibly covers, and its inverse.
    static plat::Rect layoutRectOfView(const plat::View& view);
    static void setLayoutRect(const plat::Rect& rect, plat::View& view);
    // The width a view needs in layout-rect terms, rounded up.
    static double layoutWidthNeededForView(const plat::View& view);

    std::vector<ButtonGroup> findRowGroups() const;
    std::vector<ButtonGroup> findLeftAlignedGroupsInRowGroups(const std::vector<ButtonGroup>& groups) const;
    std::vector<ButtonGroup> findRightAlignedGroupsInRowGroups(const std::vector<ButtonGroup>& groups) const;
    void positionLeftAlignedGroup(const ButtonGroup& group, double leftEdge);
    void positionRightAlignedGroup(const ButtonGroup& group, double rightEdge);
    void positionCenterGroups(const std::vector<ButtonGroup>& groups, const plat::Rect& from, const plat::Rect& to);
    double finalLayoutWidthOfButtonGroup(const ButtonGroup& group) const;
    plat::Rect layoutFrameOfButtons(const ButtonGroup& group) const;
    plat::Rect layoutFrameOfButtonGroups(const std::vector<ButtonGroup>& groups) const;
    plat::Rect layoutFrameForCenterButtonsBetweenLeftGroups(const std::vector<ButtonGroup>& left,
                                                           const std::vector<ButtonGroup>& right) const;
    void resizeWindowForRowGroups(const std::vector<ButtonGroup>& groups);
    void snuggleCorralMargins();
    void resizeRowButtons();
};

// The horizontal gap between two views' layout rects (negative when they
// overlap).
double LayoutDistanceBetweenViews(const plat::View& a, const plat::View& b);
// The gap between two groups, each ordered right to left.
double LayoutDistanceBetweenButtonGroups(const ButtonGroup& a, const ButtonGroup& b);
// Right edges of the frames, greater first.
bool SortViewsRightToLeft(const plat::View* a, const plat::View* b);
