#pragma once

#include <cstdint>

// What a touch sensor sends is its own: a report out of shape is read as
// far as it goes or dropped, and each kind of damage is said once per
// process, in plain words, to the system log (one "glidewell:" line on
// standard error without one). Never an assertion: those are for what the
// driver itself got wrong. Saying a kind again costs a load and allocates
// nothing, so a damaged stream may say one with every report.
namespace SensorDamage {

enum class EKind : uint8_t {
    kOtherLength,     // a report of another length than its sensor's; read as far as it goes
    kTooManyContacts, // a report counting more contacts than it carries; dropped
    kNoSize,          // a contact of no size; kept as given
    kContactState,    // a contact whose state flags contradict each other or say nothing
    kOutOfShape,      // a report cut short, or a record in it out of shape; the rest dropped
    kUnknownReport,   // a report of a kind the decoder does not read; dropped
};

void Say(EKind kind_I);
// The line a kind is said in.
const char* Line(EKind kind_I);

} // namespace SensorDamage
