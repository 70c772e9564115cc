/*
 * Lays out, draws and tracks the state of the toolkit's controls, and answers whether a font
 * family is installed. Each control works out its part rectangles from Bounds() in const methods.
 * Draw paints through the Canvas using those same methods, so the rectangles a test reads are the
 * ones that get drawn. Buttons and radio groups keep their state in plain fields that their
 * actions read back. The text view keeps runs of text, merging neighbours that share attributes,
 * and draws only the lines that fit. Font queries use a test override when one is set, otherwise
 * they scan font folders for a matching file name.
 */
#include "Platform/Controls.h"

#include "Platform/Displays.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace plat {

namespace {

std::mutex sFontLock;
// When set, FontFamilyInstalled reports exactly these families, so an empty vector means no family
// is installed. Nullopt means the font folders are scanned.
std::optional<std::vector<std::string>> sFontOverride;

} // namespace

void Button::PerformClick()
{
    // The action receives the button itself, so one handler can read its Tag or State.
    if (mEnabled && mAction) {
        mAction(*this);
    }
}

namespace {

// With these sizes a radio title starts 1 + 14 + 5 = 20 points right of the button's left edge.
constexpr double kMarkSize = 14;
constexpr double kMarkGap = 5;
constexpr double kCaptionFontSize = 11;
const Color kAccent{0.18, 0.45, 0.92, 1};

// A label in the system font unless it has a font of its own.
AttributedString InSystemFont(AttributedString string, double size)
{
    if (!string.attributes.font) {
        string.attributes.font = Font{"", size, false};
    }
    return string;
}

} // namespace

Rect Button::BezelRect() const
{
    // Toolkits draw a push button's bezel a little inside its frame.
    const Rect bounds = Bounds();
    // A 100×30 rounded push button gets a 96×26 bezel at (2, 2). A frame narrower than 4 points
    // clamps to zero rather than going negative.
    const double inset = mBezel == kBezelRoundedPush ? 2 : 0;
    return Rect(bounds.x + inset, bounds.y + inset, std::max(0.0, bounds.width - 2 * inset),
                std::max(0.0, bounds.height - 2 * inset));
}

Rect Button::MarkRect() const
{
    const Rect bounds = Bounds();
    // A 20-high button at y 0 gets its mark from y 3 to 17.
    return Rect(bounds.x + 1, bounds.MidY() - kMarkSize / 2, kMarkSize, kMarkSize);
}

AttributedString Button::DrawnTitle() const
{
    // Works on a copy, so the stored title keeps its own font. While disabled, the grey replaces
    // any colour the title carried.
    AttributedString title = InSystemFont(mTitle, kSystemFontSize);
    if (!mEnabled) {
        title.attributes.foreground = Color::Gray(0.6);
    }
    return title;
}

Rect Button::TitleBox() const
{
    // A radio title fills the space from the mark to the right edge. A push title is centred in
    // the bezel, so it follows the bezel's inset.
    if (mType == ButtonType::Radio) {
        const Rect mark = MarkRect();
        const Rect bounds = Bounds();
        const double left = mark.MaxX() + kMarkGap;
        return TextBox(DrawnTitle(), Rect(left, bounds.y, std::max(0.0, bounds.MaxX() - left), bounds.height),
                       TextAlignment::Left);
    }
    return TextBox(DrawnTitle(), BezelRect(), TextAlignment::Center);
}

void Button::Draw(Canvas& canvas)
{
    if (mType == ButtonType::Radio) {
        const Rect mark = MarkRect();
        Path ring;
        // Shapes are pulled in half a point on each side so a one-point stroke stays inside the
        // mark's square.
        ring.AppendOval(Rect(mark.x + 0.5, mark.y + 0.5, mark.width - 1, mark.height - 1));
        if (mState) {
            canvas.Fill(ring, mEnabled ? kAccent : Color::Gray(0.7));
            canvas.FillOval(Rect(mark.MidX() - 3, mark.MidY() - 3, 6, 6), Color::White());
        } else {
            canvas.Fill(ring, Color::White());
            canvas.Stroke(ring, Color::Gray(mEnabled ? 0.55 : 0.75), 1.0);
        }
    } else {
        const Rect bezel = BezelRect();
        Path outline;
        outline.AppendRoundedRect(Rect(bezel.x + 0.5, bezel.y + 0.5, bezel.width - 1, bezel.height - 1),
                                  mBezel == kBezelRoundedPush ? 5 : 2);
        canvas.Fill(outline, mEnabled ? Color::White() : Color::Gray(0.96));
        canvas.Stroke(outline, Color::Gray(mEnabled ? 0.6 : 0.78), 1.0);
    }
    if (!mTitle.Empty()) {
        canvas.DrawText(DrawnTitle(), TitleBox());
    }
}

AttributedString Box::DrawnTitle() const
{
    AttributedString title{mTitle, {}};
    title.attributes.font = Font{"", kCaptionFontSize, false};
    title.attributes.foreground = Color::Gray(0.25);
    return title;
}

Rect Box::TitleBox() const
{
    const Rect bounds = Bounds();
    // The caption row is 11 + 6 = 17 points at the MaxY edge, inset 4 points each side.
    const double row = kCaptionFontSize + 6;
    return TextBox(DrawnTitle(), Rect(bounds.x + 4, bounds.MaxY() - row, std::max(0.0, bounds.width - 8), row),
                   TextAlignment::Left);
}

Rect Box::BorderRect() const
{
    const Rect bounds = Bounds();
    // BorderRect gives up the same 17-point row as TitleBox, so the caption and the line never
    // overlap. An untitled box keeps its full height.
    const double row = mTitle.empty() ? 0 : kCaptionFontSize + 6;
    return Rect(bounds.x, bounds.y, bounds.width, std::max(0.0, bounds.height - row));
}

Rect Box::ContentRect() const
{
    const Rect border = BorderRect();
    // A 100×50 border leaves 88×38 for content.
    return Rect(border.x + 6, border.y + 6, std::max(0.0, border.width - 12), std::max(0.0, border.height - 12));
}

void Box::Draw(Canvas& canvas)
{
    const Rect border = BorderRect();
    Path line;
    line.AppendRoundedRect(Rect(border.x + 0.5, border.y + 0.5, border.width - 1, border.height - 1), 4);
    canvas.Fill(line, Color::Gray(0.9));
    canvas.Stroke(line, Color::Gray(0.7), 1.0);
    if (!mTitle.empty()) {
        canvas.DrawText(DrawnTitle(), TitleBox());
    }
}

std::shared_ptr<Button> RadioGroup::AddCell(const std::string& title, int tag)
{
    // Cells stack in 20-point steps, each 18 high and full width. In a 100-high group the first
    // cell sits at y 80 and the second at 60.
    auto cell = std::make_shared<Button>(Rect(0, Frame().height - 20.0 * static_cast<double>(mCells.size() + 1),
                                              Frame().width, 18));
    cell->SetButtonType(ButtonType::Radio);
    cell->SetTitle(title);
    cell->SetTag(tag);
    // Only the first cell starts on, which agrees with mSelected starting at 0.
    cell->SetState(mCells.empty());
    AddSubview(cell);
    mCells.push_back(cell);
    return cell;
}

Button* RadioGroup::SelectedCell() const
{
    return mSelected < mCells.size() ? mCells[mSelected].get() : nullptr;
}

void RadioGroup::SelectCellWithTag(int tag)
{
    // The selection first: a cell before the chosen one must go off too.
    for (size_t i = 0; i < mCells.size(); ++i) {
        // If several cells share the tag, the last one wins. If none has it, the old selection is
        // kept, re-applied and still reported.
        if (mCells[i]->Tag() == tag) {
            mSelected = i;
        }
    }
    for (size_t i = 0; i < mCells.size(); ++i) {
        mCells[i]->SetState(i == mSelected);
    }
    if (mAction) {
        mAction(*this);
    }
}

void ProgressIndicator::Draw(Canvas& canvas)
{
    if (!mAnimating) {
        return;
    }
    Path ring;
    ring.AppendOval(Bounds());
    canvas.Stroke(ring, Color::Gray(0.4), 2.0);
}

std::string TextView::String() const
{
    std::string text;
    for (const Run& run : mRuns) {
        text += run.text;
    }
    return text;
}

std::optional<TextAttributes> TextView::LastAttributes() const
{
    // Append never stores an empty run, so in practice this returns the last run's attributes.
    for (auto it = mRuns.rbegin(); it != mRuns.rend(); ++it) {
        if (!it->text.empty()) {
            return it->attributes;
        }
    }
    return std::nullopt;
}

void TextView::Append(const std::string& text, const TextAttributes& attributes)
{
    if (text.empty()) {
        return;
    }
    // Merging means neighbouring runs stored by Append always differ in attributes.
    if (!mRuns.empty() && mRuns.back().attributes == attributes) {
        mRuns.back().text += text;
    } else {
        mRuns.push_back({text, attributes});
    }
    SetNeedsDisplay(true);
}

void TextView::Draw(Canvas& canvas)
{
    const Rect bounds = Bounds();
    Path page;
    page.AppendRect(bounds);
    canvas.Fill(page, Color::White());
    // The last lines that fit, from the top.
    const std::string text = String();
    std::vector<std::string> lines;
    size_t start = 0;
    // A trailing newline yields no empty last line, so "a\nb\n" gives two lines.
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    // Every line is drawn in the last character's attributes.
    const TextAttributes attributes = LastAttributes().value_or(TextAttributes{});
    const double lineHeight = attributes.font ? attributes.font->size * 1.3 : 13;
    const size_t fit = std::max<size_t>(1, static_cast<size_t>(bounds.height / lineHeight));
    const size_t first = lines.size() > fit ? lines.size() - fit : 0;
    for (size_t i = first; i < lines.size(); ++i) {
        const double top = bounds.MaxY() - lineHeight * static_cast<double>(i - first + 1);
        canvas.DrawText({lines[i], attributes}, Rect(bounds.x + 4, top, bounds.width - 8, lineHeight));
    }
}

void PanelWindow::Center()
{
    const DisplayBounds main = GetDisplayBounds(MainDisplay());
    // A display reporting zero width falls back to 1920×1080.
    const Rect screen = main.width > 0 ? Rect(0, 0, main.width, main.height) : Rect(0, 0, 1920, 1080);
    const Rect frame = Frame();
    // The window is centred across; its origin y sits two thirds of the way into the spare height.
    // A 300-high frame on a 1080-high screen gets y 520.
    SetFrameOrigin({screen.x + (screen.width - frame.width) / 2, screen.y + (screen.height - frame.height) * 2 / 3});
}

bool FontFamilyInstalled(const std::string& family)
{
    {
        std::lock_guard<std::mutex> hold(sFontLock);
        // While an override is set, it alone decides, by exact string match.
        if (sFontOverride) {
            return std::find(sFontOverride->begin(), sFontOverride->end(), family) != sFontOverride->end();
        }
    }
    // A family is installed when a font file of its name lies in one of
    // the font folders.
    std::string wanted;
    // Spaces are dropped and letters lowered, so "DejaVu Sans" matches a file named
    // "DejaVuSans-Bold.ttf".
    for (char c : family) {
        if (c != ' ') {
            wanted += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    if (wanted.empty()) {
        return true;
    }
    std::vector<std::string> folders = {"/usr/share/fonts", "/usr/local/share/fonts"};
    if (const char* home = std::getenv("HOME")) {
        folders.push_back(std::string(home) + "/.fonts");
        folders.push_back(std::string(home) + "/.local/share/fonts");
    }
    for (const std::string& folder : folders) {
        std::error_code ec;
        // The error_code form keeps a missing folder from throwing; an error ends that folder's
        // walk.
        for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            std::string name = it->path().filename().string();
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            // A prefix match in any subfolder counts, and the first hit ends the search.
            if (name.rfind(wanted, 0) == 0) {
                return true;
            }
        }
    }
    return false;
}

void SetInstalledFontFamiliesOverride(std::optional<std::vector<std::string>> families)
{
    std::lock_guard<std::mutex> hold(sFontLock);
    sFontOverride = std::move(families);
}

} // namespace plat
