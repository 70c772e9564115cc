/*
 * Keeps a leader line view under a text field, reaching from the line's laid-out start to just
 * past the end of the field's text. The field recomputes the line each time its attributed value
 * is set and on awakening from the nib: it measures the text, honours right alignment, takes the
 * text's foreground colour and hides the line when the no-underscore flag is set. The line view
 * keeps its laid-out rectangle apart from its frame, so each update starts from that rectangle,
 * and autoresizing moves both.
 */
#include "Mac/Common/ArtisticUnderscore.h"

#include "Mac/Common/HUDGeometry.h"

#include <algorithm>

OArtisticUnderscoreLeaderLine::OArtisticUnderscoreLeaderLine(plat::Rect frame, std::string identifier)
    : View(frame, std::move(identifier)), mOriginalRect(frame), mColor(plat::Color::Black())
{
}

void OArtisticUnderscoreLeaderLine::SetUnderscoreRect(const plat::Rect& u)
{
    // The union keeps the laid-out start, so the line only grows from it; the height is reset so
    // that a taller u cannot thicken the line. Example: laid out {10,0,50,2}, u {10,0,80,20}: the
    // union is {10,0,80,20}, which becomes {10,0,80,2}.
    plat::Rect frame = plat::UnionRect(mOriginalRect, u);
    frame.height = mOriginalRect.height;
    SetFrame(frame);
}

void OArtisticUnderscoreLeaderLine::Draw(plat::Canvas& canvas)
{
    // With no colour set, nothing is drawn.
    if (!mColor) {
        return;
    }
    const plat::Rect b = Bounds();
    plat::Path line;
    // The stroke runs across the full width, through the vertical middle of the bounds.
    line.MoveTo({b.x, b.y + 0.5 * b.height});
    line.LineTo({b.x + b.width, b.y + 0.5 * b.height});
    canvas.Stroke(line, *mColor);
}

void OArtisticUnderscoreLeaderLine::ResizeWithOldSuperviewSize(plat::Size oldSize)
{
    // The laid-out rectangle is autoresized by making it the frame for a moment. The saved frame
    // is then restored and autoresized in its own right, so both follow the superview.
    const plat::Rect current = Frame();
    SetFrame(mOriginalRect);
    View::ResizeWithOldSuperviewSize(oldSize);
    mOriginalRect = Frame();
    SetFrame(current);
    View::ResizeWithOldSuperviewSize(oldSize);
}

void OArtisticUnderscoreTextField::SetAttributedStringValue(const plat::AttributedString& value)
{
    TextField::SetAttributedStringValue(value);
    UpdateUnderscore();
}

void OArtisticUnderscoreTextField::UpdateUnderscore()
{
    if (!mLeaderLine) {
        return;
    }
    const plat::AttributedString& s = AttributedStringValue();
    const plat::Rect f = Frame();
    // Empty text only hides the line; its previous rectangle and colour stay as they were.
    if (s.Empty()) {
        mLeaderLine->SetHidden(true);
        return;
    }
    // The width is capped at the field's width, and 3 points are added. Example: text 120 wide in
    // a 100-wide field gives u.width 103.
    const double w = std::min(plat::MeasureString(s).width, f.width);
    const plat::TextAttributes& a = s.attributes;
    const plat::TextAlignment alignment = a.paragraph ? a.paragraph->alignment : plat::TextAlignment::Left;
    const plat::Color color = a.foreground.value_or(plat::Color::Black());
    // An absent flag, or a false one, leaves the line shown.
    const auto flag = a.flags.find(ZTKNoArtisticUnderscoreAttribute);
    const bool noUnderscore = flag != a.flags.end() && flag->second;

    plat::Rect u = f;
    u.width = w + 3;
    if (alignment == plat::TextAlignment::Right) {
        // Right-aligned text moves the rectangle to edge 2 of the field's frame, so the line ends
        // where the text ends.
        u = ZTKAlignRectToEdgeOfRect(u, 2, f);
    }
    mLeaderLine->SetUnderscoreRect(u);
    mLeaderLine->SetColor(color);
    mLeaderLine->SetHidden(noUnderscore);
}
