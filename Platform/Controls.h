#pragma once

#include "Platform/Windows.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plat {

// Controls of the utility's windows, on the headless view toolkit. Their
// state can be read back and their actions fired by tests.

// The system font's size; scaled layout minimums are measured against it.
constexpr double kSystemFontSize = 13;

// Bezel styles and control sizes of buttons.
enum ButtonBezel : int { kBezelRoundedPush = 1, kBezelRegularSquare = 2, kBezelSmallSquare = 10 };
enum ControlSize : int { kControlRegular = 0, kControlSmall = 1, kControlMini = 2 };

// A push button draws a bezel with its title centred on it; a radio button
// draws its round mark (filled with a dot while on) and its title beside.
enum class ButtonType { Push, Radio };

class Button : public View {
public:
    using View::View;

    ButtonType Type() const { return mType; }
    void SetButtonType(ButtonType type) { mType = type; }

    const AttributedString& AttributedTitle() const { return mTitle; }
    void SetAttributedTitle(AttributedString title) { mTitle = std::move(title); }
    void SetTitle(const std::string& title) { mTitle.text = title; }
    std::string Title() const { return mTitle.text; }

    int BezelStyle() const { return mBezel; }
    void SetBezelStyle(int bezel) { mBezel = bezel; }
    int GetControlSize() const { return mControlSize; }
    void SetControlSize(int size) { mControlSize = size; }
    int Tag() const { return mTag; }
    void SetTag(int tag) { mTag = tag; }
    bool IsEnabled() const { return mEnabled; }
    void SetEnabled(bool enabled) { mEnabled = enabled; }
    bool State() const { return mState; }
    void SetState(bool on) { mState = on; }

    void SetAction(std::function<void(Button&)> action) { mAction = std::move(action); }
    // What a click does: nothing on a disabled button.
    void PerformClick();

    // Where the parts are drawn, in the button's bounds: the bezel of a
    // push button, the mark of a radio button, and the title's text box
    // (centred on the bezel; beside the mark, centred in height).
    Rect BezelRect() const;
    Rect MarkRect() const;
    Rect TitleBox() const;
    // The title as drawn: the system font unless it has its own, grey
    // while disabled.
    AttributedString DrawnTitle() const;
    void Draw(Canvas& canvas) override;

private:
    AttributedString mTitle;
    ButtonType mType = ButtonType::Push;
    int mBezel = kBezelRoundedPush;
    int mControlSize = kControlRegular;
    int mTag = 0;
    bool mEnabled = true;
    bool mState = false;
    std::function<void(Button&)> mAction;
};

// Radio cells of which one is selected.
class RadioGroup : public View {
public:
    using View::View;
    // A cell with a title and a tag; the first becomes selected.
    std::shared_ptr<Button> AddCell(const std::string& title, int tag);
    const std::vector<std::shared_ptr<Button>>& Cells() const { return mCells; }
    Button* SelectedCell() const;
    // Selects the cell with the tag and fires the group's action.
    void SelectCellWithTag(int tag);
    void SetAction(std::function<void(RadioGroup&)> action) { mAction = std::move(action); }

private:
    std::vector<std::shared_ptr<Button>> mCells;
    size_t mSelected = 0;
    std::function<void(RadioGroup&)> mAction;
};

// A titled box: a frame line with its caption above it, grouping the
// views laid out in its content rectangle.
class Box : public View {
public:
    using View::View;
    const std::string& Title() const { return mTitle; }
    void SetTitle(std::string title) { mTitle = std::move(title); }
    // The caption's text box, the line's rectangle, and the room inside it.
    Rect TitleBox() const;
    Rect BorderRect() const;
    Rect ContentRect() const;
    AttributedString DrawnTitle() const;
    void Draw(Canvas& canvas) override;

private:
    std::string mTitle;
};

class ProgressIndicator : public View {
public:
    using View::View;
    void StartAnimation() { mAnimating = true; }
    void StopAnimation() { mAnimating = false; }
    bool IsAnimating() const { return mAnimating; }
    void Draw(Canvas& canvas) override;

private:
    bool mAnimating = false;
};

// A scrolling text view's storage: runs of text, each with its attributes.
class TextView : public View {
public:
    using View::View;
    struct Run {
        std::string text;
        TextAttributes attributes;
        bool operator==(const Run&) const = default;
    };
    const std::vector<Run>& Storage() const { return mRuns; }
    std::string String() const;
    // The attributes of the last character; none while empty.
    std::optional<TextAttributes> LastAttributes() const;
    void Append(const std::string& text, const TextAttributes& attributes);
    void Draw(Canvas& canvas) override;

private:
    std::vector<Run> mRuns;
};

// A menu item that may be taken out of its menu.
struct MenuItem {
    std::string title;
    bool inMenu = true;
    std::function<void()> action;
};

// A window with a minimum size and a frame name to keep it by.
class PanelWindow : public Window {
public:
    using Window::Window;
    Size MinSize() const { return mMinSize; }
    void SetMinSize(Size size) { mMinSize = size; }
    const std::string& FrameAutosaveName() const { return mAutosaveName; }
    void SetFrameAutosaveName(std::string name) { mAutosaveName = std::move(name); }
    // Centres the window on the main display.
    void Center();

private:
    Size mMinSize;
    std::string mAutosaveName;
};

// Whether a font family is installed: a font file of its name lies in one
// of the font folders (no drawing library is loaded for it).
bool FontFamilyInstalled(const std::string& family);
// Tests decide which families exist; none goes back to the real answer.
void SetInstalledFontFamiliesOverride(std::optional<std::vector<std::string>> families);

} // namespace plat
