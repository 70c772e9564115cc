#pragma once

#include <functional>
#include <string>
#include <vector>

namespace plat {

// Modal alerts, system notices and the beep of a headless system. An alert
// is answered by the installed responder (tests script it); without one,
// the default button answers, as a user pressing Return would.
enum class AlertStyle { Warning, Informational, Critical };

struct AlertRequest {
    AlertStyle style = AlertStyle::Warning;
    std::string message;
    std::string informativeText;
    std::vector<std::string> buttons;        // first to last, as laid out
    size_t defaultButton = 0;                // the button Return presses
    std::vector<std::string> keyEquivalents; // per button, "" for none
};

using AlertResponder = std::function<size_t(const AlertRequest&)>;

// The index of the pressed button (an answer out of range counts as the
// default button). Main thread only.
size_t RunModalAlert(const AlertRequest& request);
// Replaces the responder; returns the previous one.
AlertResponder SetAlertResponder(AlertResponder responder);

// A notice that stays until it is dismissed; kept for tests to read.
struct Notice {
    std::string header;
    std::string message;
};
void ShowNotice(const Notice& notice);
std::vector<Notice> ShownNotices();
void ClearShownNotices();

void Beep();
unsigned BeepCount();

} // namespace plat
