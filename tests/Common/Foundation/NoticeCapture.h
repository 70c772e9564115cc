#pragma once

#include "Common/Foundation/OrvNotice.h"
#include "tests/Support/DiagCapture.h"

namespace orveltest {

// What damaged input made the program say: assertion lines (there must be
// none) and the lines said once, every kind afresh (what earlier tests
// made the process say is forgotten first).
class NoticeCapture : public DiagCapture {
public:
    NoticeCapture() { OrvNotice::ForgetSaid(); }
};

} // namespace orveltest
