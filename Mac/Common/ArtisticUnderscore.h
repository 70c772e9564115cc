#pragma once

#include "Platform/Windows.h"

#include <memory>
#include <optional>

// The boolean text attribute that keeps the leader line from being drawn
// under a label (YES: no line).
inline constexpr const char* ZTKNoArtisticUnderscoreAttribute = "com.orvel.noArtisticUnderscore";

// A thin line in the text's colour under a label: the line view laid out
// under the field keeps its start and height and grows to the end of the
// text.
class OArtisticUnderscoreLeaderLine : public plat::View {
public:
    explicit OArtisticUnderscoreLeaderLine(plat::Rect frame, std::string identifier = {});

    plat::Rect OriginalRect() const { return mOriginalRect; }
    const std::optional<plat::Color>& GetColor() const { return mColor; }
    void SetColor(std::optional<plat::Color> color) { mColor = std::move(color); }
    // The frame becomes the union of the laid-out rectangle and u, at the
    // laid-out height.
    void SetUnderscoreRect(const plat::Rect& u);
    void Draw(plat::Canvas& canvas) override;
    // Both the laid-out rectangle and the present frame follow the
    // superview's autoresizing.
    void ResizeWithOldSuperviewSize(plat::Size oldSize) override;

private:
    plat::Rect mOriginalRect;
    std::optional<plat::Color> mColor;
};

class OArtisticUnderscoreTextField : public plat::TextField {
public:
    using TextField::TextField;

    const std::shared_ptr<OArtisticUnderscoreLeaderLine>& LeaderLine() const { return mLeaderLine; }
    void SetLeaderLine(std::shared_ptr<OArtisticUnderscoreLeaderLine> line) { mLeaderLine = std::move(line); }
    void AwakeFromNib() { UpdateUnderscore(); }
    void SetAttributedStringValue(const plat::AttributedString& value) override;
    void UpdateUnderscore();

private:
    std::shared_ptr<OArtisticUnderscoreLeaderLine> mLeaderLine;
};
