#pragma once

// The part of the tree a stage lives in, without a touch device: a manager
// "TDManager" holding "TDList", which holds a device node "TD_0" with the
// values the test adds and its "FilterList". Stages are made in the list,
// adopted and initialised, in the order the test adds them; Run sends a
// frame through them like a device's chain.

#include "Common/Filters/DataFilter.h"
#include "Common/Foundation/OrvContainer.h"
#include "Common/Foundation/OrvVariant.h"
#include "tests/Common/Foundation/VariantValue.h"

#include <memory>
#include <utility>
#include <vector>

namespace stagetest {

using orveltest::Value;

class StageTree {
public:
    StageTree()
    {
        mList = Adopt(&mManager, std::make_unique<COrvContainer>(&mManager, "TDList", EObjectIDTDList));
        mDevice = Adopt(mList, std::make_unique<COrvContainer>(mList, "TD_0", EObjectIDTD));
        mFilterList = Adopt(mDevice, std::make_unique<COrvContainer>(mDevice, "FilterList", EObjectIDFilterList));
    }
    // The chain goes first, as a device lets its chain go before its values:
    // every stage leaves what it follows, then the stages go.
    ~StageTree()
    {
        for (int i = 0; i < mFilterList->GetChildCount(); ++i) {
            if (auto* stage = dynamic_cast<CDataFilter*>(mFilterList->GetChildX(static_cast<unsigned>(i)))) {
                stage->WithdrawSubscriptions();
            }
        }
        mDevice->DeleteChild(EObjectIDFilterList);
    }
    StageTree(const StageTree&) = delete;
    StageTree& operator=(const StageTree&) = delete;

    template <class T>
    Value<T>* AddDeviceValue(const char* name_I, EEventIdentifier id_I, T initial_I)
    {
        return Adopt(mDevice, std::make_unique<Value<T>>(initial_I, mDevice, name_I, id_I));
    }
    template <class T>
    Value<T>* AddManagerValue(const char* name_I, EEventIdentifier id_I, T initial_I)
    {
        return Adopt(&mManager, std::make_unique<Value<T>>(initial_I, &mManager, name_I, id_I));
    }

    // Made with the filter list as parent, adopted, then initialised.
    template <class Stage, class... Args>
    Stage* Add(Args&&... args_I)
    {
        Stage* stage = Adopt(mFilterList, std::make_unique<Stage>(mFilterList, std::forward<Args>(args_I)...));
        mStages.push_back(stage);
        stage->Init();
        return stage;
    }

    // True when every stage passed the frame on.
    bool Run(TouchData& frame_IO)
    {
        for (CDataFilter* stage : mStages) {
            if (!stage->ProcessData(frame_IO)) {
                return false;
            }
        }
        return true;
    }

    COrvContainer* Device() const { return mDevice; }
    COrvContainer* FilterList() const { return mFilterList; }

private:
    template <class Node>
    static Node* Adopt(COrvContainer* parent_I, std::unique_ptr<Node> node_I)
    {
        Node* raw = node_I.get();
        parent_I->AddChild(node_I.release());
        return raw;
    }

    COrvContainer mManager{nullptr, "TDManager", EObjectIDTDMgr};
    COrvContainer* mList = nullptr;
    COrvContainer* mDevice = nullptr;
    COrvContainer* mFilterList = nullptr;
    std::vector<CDataFilter*> mStages;
};

// A contact with the same filtered and raw position.
inline Finger Contact(uint32_t id_I, uint32_t state_I, int x_I, int y_I)
{
    Finger finger;
    finger.SetID(id_I);
    finger.SetFirmwareIndex(id_I);
    finger.SetState(state_I);
    finger.SetPosition(x_I, y_I);
    finger.RawData().SetPosition(x_I, y_I);
    return finger;
}

inline TouchData FrameOf(std::initializer_list<Finger> fingers_I, SDoublePoint countsPerMM_I = SDoublePoint(10, 10))
{
    TouchData frame;
    frame.SetCountsPerMM(countsPerMM_I);
    for (const Finger& finger : fingers_I) {
        frame.addFinger(finger);
    }
    return frame;
}

} // namespace stagetest
