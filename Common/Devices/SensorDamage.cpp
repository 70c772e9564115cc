/*
 * Keeps one said-once notice for each kind of sensor damage, together with its plain line. Say and
 * Line index both tables by the kind's numeric value, so kLines must follow EKind's order.
 */
#include "Common/Devices/SensorDamage.h"

#include "Common/Foundation/OrvNotice.h"

#include <array>
#include <cstddef>

namespace SensorDamage {

namespace {

constexpr std::array kLines = {
    "A touch sensor report was not of its sensor's length; it is read as far as it goes.",
    "A touch sensor report counted more contacts than it can carry; such reports are dropped.",
    "A touch sensor report gave a contact no size; the size is kept as given.",
    "A touch sensor report gave a contact a state that contradicts itself or says nothing; the contact is read as "
    "far as the state allows.",
    "A touch sensor report was cut short or held a record out of shape; what could not be read is dropped.",
    "A touch sensor sent a report of a kind this driver does not read; it is dropped.",
};

// One said-once flag a kind, made before any report comes.
constinit OrvNotice::Kind sKinds[] = {
    OrvNotice::Kind(kLines[0]), OrvNotice::Kind(kLines[1]), OrvNotice::Kind(kLines[2]),
    OrvNotice::Kind(kLines[3]), OrvNotice::Kind(kLines[4]), OrvNotice::Kind(kLines[5]),
};
// Ties the two tables' lengths to each other; it does not check them against the number of EKind
// values.
static_assert(std::size(sKinds) == kLines.size());

} // namespace

void Say(EKind kind_I)
{
    // The kind must be one of EKind's listed values; nothing bounds the index.
    sKinds[static_cast<size_t>(kind_I)].Say();
}

const char* Line(EKind kind_I)
{
    return kLines[static_cast<size_t>(kind_I)];
}

} // namespace SensorDamage
