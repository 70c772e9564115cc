#pragma once

class CEventPacket;
class OBJECT_KEY;

// Anything that can receive an event packet and route it towards a node by
// the packet's object keys.
class CEventPacketRouter {
public:
    CEventPacketRouter() = default;
    CEventPacketRouter(const CEventPacketRouter&) = delete;
    CEventPacketRouter& operator=(const CEventPacketRouter&) = delete;

    // Walks the keys from node to node and lets the last node perform the
    // command. The packet's current key is restored afterwards, also when an
    // exception passes, so the same packet can be routed again.
    virtual void ProcessEvent(CEventPacket& event_IO);

    virtual ~CEventPacketRouter();

    // The child that one key names, or null. Must be null for an empty key.
    virtual CEventPacketRouter* GetChild(const OBJECT_KEY& key_I) = 0;

    // Carries out the packet's command on this node; the current key is on
    // this node's key or on an unresolved last key (a parameter).
    virtual void PerformEventCommand(CEventPacket& event_IO) = 0;
};
