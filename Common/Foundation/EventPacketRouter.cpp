/*
 * Routes an event packet down a tree of routers. Starting at this node, each current key that
 * names a child moves to that child and advances the packet's cursor. The node where the walk
 * stops performs the command only if the cursor ended on the packet's last key; otherwise the
 * packet's status becomes object not found.
 */
#include "Common/Foundation/EventPacketRouter.h"

#include "Common/Foundation/EventIdentifiers.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvStatus.h"

CEventPacketRouter::~CEventPacketRouter() = default;

void CEventPacketRouter::ProcessEvent(CEventPacket& event_IO)
{
    StObjectKeyPlaceKeeper keeper(&event_IO);

    // The walk stops at the empty terminator whatever a GetChild answers,
    // since the cursor cannot move past it.
    auto resolve = [&event_IO](CEventPacketRouter* node) -> CEventPacketRouter* {
        const OBJECT_KEY* key = event_IO.CurrentKey();
        if (key == nullptr || key->Identifier() == EObjectIDNothing) {
            return nullptr;
        }
        return node->GetChild(*key);
    };

    CEventPacketRouter* node = this;
    CEventPacketRouter* child = resolve(node);
    while (child != nullptr) {
        event_IO.AdvanceCurrentKey();
        node = child;
        child = resolve(node);
    }

    // A walk that consumed every key stops on the empty terminator, so the cursor steps back onto
    // the last real key. For example, keys A, B, terminator with both resolving ends on B, which
    // equals the last key, so B's node performs. A walk that stops earlier on an unresolved key
    // only succeeds if that key is the last one.
    if (event_IO.CurrentKey()->Identifier() == EObjectIDNothing) {
        event_IO.RetreatCurrentKey();
    }

    if (event_IO.CurrentKey() == event_IO.LastObjectKey()) {
        node->PerformEventCommand(event_IO);
    } else {
        event_IO.SetStatus(ORVSTATUS_OBJECT_NOT_FOUND);
    }
}
