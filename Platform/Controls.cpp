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
std::optional<std::vector<std::string>> sFontOverride;

} // namespace

void Button::PerformClick()
{
    if (mEnabled && mAction) {
        mAction(*this);
    }
}

void Button::Draw(Canvas& canvas)
{
    const Rect bounds = Bounds();
    Path outline;
    outline.AppendRect(Rect(bounds.x + 0.5, bounds.y + 0.5, bounds.width - 1, bounds.height - 1));
    canvas.Fill(outline, mEnabled ? Color::Gray(0.98) : Color::Gray(0.9));
    canvas.Stroke(outline, Color::Gray(0.55), 1.0);
    if (!mTitle.Empty()) {
        canvas.DrawText(mTitle, bounds);
    }
}

std::shared_ptr<Button> RadioGroup::AddCell(const std::string& title, int tag)
{
    auto cell = std::make_shared<Button>(Rect(0, Frame().height - 20.0 * static_cast<double>(mCells.size() + 1),
                                              Frame().width, 18));
    cell->SetTitle(title);
    cell->SetTag(tag);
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
    for (size_t i = 0; i < mCells.size(); ++i) {
        if (mCells[i]->Tag() == tag) {
            mSelected = i;
        }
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
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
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
    const Rect screen = main.width > 0 ? Rect(0, 0, main.width, main.height) : Rect(0, 0, 1920, 1080);
    const Rect frame = Frame();
    SetFrameOrigin({screen.x + (screen.width - frame.width) / 2, screen.y + (screen.height - frame.height) * 2 / 3});
}

bool FontFamilyInstalled(const std::string& family)
{
    {
        std::lock_guard<std::mutex> hold(sFontLock);
        if (sFontOverride) {
            return std::find(sFontOverride->begin(), sFontOverride->end(), family) != sFontOverride->end();
        }
    }
    // A family is installed when a font file of its name lies in one of
    // the font folders.
    std::string wanted;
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
        for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            std::string name = it->path().filename().string();
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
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
