#pragma once

// Touch-pad models made as the factory makes them, in a stand-in tree whose
// manager has what their chains look up.

#include "Common/Devices/TouchDevice.h"
#include "Common/Foundation/EventPacket.h"
#include "tests/Common/Devices/TouchDeviceFixture.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace padtest {

class PadModelTest : public ::testing::Test {
protected:
    PadModelTest() { mTree.AddGestureValues(); }

    template <class Model>
    Model* Make(uint16_t product_I)
    {
        // Each device is named from the list's child count before it is added, so the first is
        // TD_0, the next TD_1.
        auto device = CTouchDevice::Create<Model>(mTree.List(), tdtest::Sid(product_I),
                                                  "TD_" + std::to_string(mTree.List()->GetChildCount()), EObjectIDTD);
        Model* raw = device.get();
        // The list takes ownership through release; the returned pointer lives as long as mTree.
        mTree.List()->AddChild(device.release());
        return raw;
    }

    // The stage names of the chain, in order.
    static std::vector<std::string> Chain(const CTouchDevice* device_I)
    {
        std::vector<std::string> names;
        const COrvContainer* list = device_I->GetFilterList();
        for (unsigned i = 0; i < static_cast<unsigned>(list->GetChildCount()); ++i) {
            names.push_back(list->GetChildX(i)->GetName());
        }
        return names;
    }

    template <class T>
    static CTouchDevice::CValue<T>* Value(CTouchDevice* device_I, const char* name_I)
    {
        return device_I->FindChildT<CTouchDevice::CValue<T>>(std::string(name_I));
    }

    static CCommand Sidebutton(CTouchDevice* device_I, unsigned index_I)
    {
        auto* buttons = device_I->FindChildT<COrvContainer>(EObjectIDSidebuttons);
        auto* node = buttons != nullptr
                         ? buttons->FindChildT<CTouchDevice::CCommandNode>("K" + std::to_string(index_I))
                         : nullptr;
        // A missing side-button container or node "K<index>" yields a default CCommand.
        return node != nullptr ? node->GetVal() : CCommand();
    }

    // A packet for the device's own key, answered by the device.
    static CEventPacket Ask(CTouchDevice* device_I, EEventIdentifier key_I, ECommand command_I)
    {
        CEventPacket packet;
        packet.SetCommand(command_I);
        packet.AddKey(key_I);
        // The device answers in place; the returned copy carries its status and data.
        device_I->ProcessEvent(packet);
        return packet;
    }

    // Members are built in this order and destroyed in reverse, so the tree goes before the OS
    // type is restored and capture ends.
    orveltest::DiagCapture mDiag;
    tdtest::ScopedOSType mOS{eOSX1012};
    tdtest::CTreeStandIn mTree;
};

} // namespace padtest
