/*
 * Serves Get, GetDefault and Set packets for text-valued nodes, and reads tilt angles from
 * settings. PerformTextCommand handles those three commands and passes every other command to the
 * node's template handler. Its Set path relies on UnpackSetText, which either yields the text or
 * leaves a failing status on the packet. Both thread-policy specializations of the text node call
 * the same routine. Orientation is read from a nested map, and the semaphore node gives no
 * settings map at all.
 */
#include "Common/Foundation/OrvVariantScalarTypes.h"

#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/PacketCommands.h"

bool OrvVariantDetail::UnpackSetText(CEventPacket& event_IO, std::string& text_O)
{
    // The status is reset first so that, after a failed unpack, a status still at success shows
    // the unpack set none of its own.
    event_IO.SetStatus(ORVSTATUS_SUCCESS);
    if (event_IO.TryUnPackData_(text_O)) {
        return true;
    }
    // A failed unpack that set no status gets a bad-size one, so the caller always finds a failing
    // status on a false return.
    if (event_IO.Status() == ORVSTATUS_SUCCESS) {
        event_IO.SetStatus(ORVSTATUS_API_BAD_DATA_SIZE);
    }
    // A peer learns it from the status; a packet of ours is our fault.
    if (!event_IO.IsRemote()) {
        // The status is never success by this point, so for a local packet this assertion always
        // reports the failed unpack.
        ORV_ASSERT(event_IO.Status() == ORVSTATUS_SUCCESS);
    }
    return false;
}

namespace {

// Get, GetDefault and Set of a text node; the other commands as every node.
template <class Node>
void PerformTextCommand(Node& node_IO, CEventPacket& event_IO)
{
    // Create, Destroy, Flush, Subscribe and the like go to the template's handler untouched.
    if (!OrvVariantDetail::IsValueCommand(event_IO.Command())) {
        node_IO.PerformTemplateCommand(event_IO);
        return;
    }

    // When the node does not take the packet's key, nothing is packed and the value is left alone.
    if (!node_IO.TakesCurrentKey(event_IO)) {
        return;
    }
    if (event_IO.Command() == ECommandGetDefault) {
        event_IO.PackString(node_IO.GetDefault());
        return;
    }
    if (event_IO.Command() == ECommandGet) {
        event_IO.PackString(node_IO.GetVal());
        return;
    }

    std::string text;
    // On failure the status is already set and the node keeps its text.
    if (!OrvVariantDetail::UnpackSetText(event_IO, text)) {
        return;
    }
    // Comparing first skips SetVal for equal text; for example, Set "abc" on a node holding "abc"
    // changes nothing.
    if (text != node_IO.GetVal()) {
        node_IO.SetVal(std::move(text));
    }
}

} // namespace

template <>
void COrvVariant<std::string, ThreadPolicyUnsafeAccess>::PerformEventCommand(CEventPacket& event_IO)
{
    // Only the thread policy differs between the two specializations; their command handling is
    // the same.
    PerformTextCommand(*this, event_IO);
}

template <>
void COrvVariant<std::string, ThreadPolicySemaphore>::PerformEventCommand(CEventPacket& event_IO)
{
    PerformTextCommand(*this, event_IO);
}

SDeviceOrientation OrvVariantTraits<SDeviceOrientation>::ReadEntry(const CSettingsMap& map_I, const std::string& key_I,
                                                                   const SDeviceOrientation& current_I)
{
    // The three angles live in a map nested under the key; with no such map, the whole current
    // orientation is kept.
    const auto angles = map_I.ObjectForKey<CSettingsMap>(key_I);
    if (!angles) {
        return current_I;
    }
    using Angle = OrvVariantTraits<int32_t>;
    // Each angle is an int32 field that falls back to its own current component. For example, a
    // map holding only tiltXDegrees=15 gives (15, current tiltY, current tiltZ).
    return SDeviceOrientation(Angle::ReadEntry(*angles, "tiltXDegrees", current_I.tiltX),
                              Angle::ReadEntry(*angles, "tiltYDegrees", current_I.tiltY),
                              Angle::ReadEntry(*angles, "tiltZDegrees", current_I.tiltZ));
}

template <>
std::shared_ptr<CSettingsMap> COrvVariant<SDeviceOrientation, ThreadPolicySemaphore>::ToSettings(bool) const
{
    // The verbose flag makes no difference; the result is always empty.
    return nullptr;
}
