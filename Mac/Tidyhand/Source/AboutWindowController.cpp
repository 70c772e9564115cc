#include "Mac/Tidyhand/Source/AboutWindowController.h"

#include "Common/Foundation/ResourceObfuscation.h"
#include "Mac/Tidyhand/Source/TidyhandStrings.h"
#include "Platform/Bundle.h"

namespace {

// Returns empty text when there is no bundle, the key is absent or its value is not a string, so
// the fields are blanked instead of failing.
std::string InfoText(const plat::Bundle* bundle, const char* key)
{
    const plat::PlistValue* value = bundle ? bundle->InfoValue(key) : nullptr;
    return value && value->AsString() ? *value->AsString() : std::string();
}

} // namespace

OAboutWindowController::OAboutWindowController()
    : mWindow(std::make_unique<plat::PanelWindow>(plat::Rect(0, 0, 300, 200), plat::kWindowTitled | plat::kWindowClosable)),
      mAppName(std::make_shared<plat::TextField>(plat::Rect(20, 120, 260, 22), "appName")),
      mAppVersion(std::make_shared<plat::TextField>(plat::Rect(20, 90, 260, 18), "appVersion")),
      mCopyRight(std::make_shared<plat::TextField>(plat::Rect(20, 20, 260, 36), "copyRight")),
      mAppIcon(std::make_shared<plat::ImageView>(plat::Rect(118, 146, 64, 48), "appIcon"))
{
    auto content = std::make_shared<plat::View>(plat::Rect(0, 0, 300, 200));
    for (const auto& view : std::initializer_list<std::shared_ptr<plat::View>>{mAppName, mAppVersion, mCopyRight, mAppIcon}) {
        content->AddSubview(view);
    }
    mWindow->SetContentView(content);
}

std::string OAboutWindowController::getVersion(const std::string& version, bool hasOrvelVersion)
{
    std::string text = version;
    // Only the first 'f' is replaced: "1.2f3" becomes "1.2w3" with the flag and "1.2-3" without;
    // text with no 'f' comes back unchanged.
    if (const auto f = text.find('f'); f != std::string::npos) {
        text.replace(f, 1, hasOrvelVersion ? "w" : "-");
    }
    return text;
}

void OAboutWindowController::displayWithRect(const plat::Rect& mainFrame, const std::string& imageName)
{
    // A panel already on screen keeps its contents and place.
    if (mWindow->IsVisible()) {
        return;
    }
    const auto bundle = plat::Bundle::Main();
    mAppName->SetStringValue(TidyhandLocalized(InfoText(bundle.get(), "CFBundleDisplayName")));
    mCopyRight->SetStringValue(InfoText(bundle.get(), "NSHumanReadableCopyright"));
    mAppVersion->SetStringValue(getVersion(InfoText(bundle.get(), "CFBundleVersion"),
                                           bundle && bundle->InfoValue("OrvelVersion") != nullptr));
    mAppIcon->SetPicture(plat::Picture::FromImage(ResourceObfuscation::ImageForClearName(bundle.get(), imageName),
                                                  imageName));
    const plat::Rect frame = mWindow->Frame();
    // With a frame at y 100 and height 400 and a panel 200 high, y = 100 + 400 - 200 - 40 = 260;
    // width and height stay as they were.
    mWindow->SetFrame(plat::Rect(mainFrame.x + 20, mainFrame.y + mainFrame.height - frame.height - 40, frame.width,
                                 frame.height),
                      true);
    mWindow->MakeKeyAndOrderFront();
}
