// Who receives a touch device's frames and whether the chain stops, and the
// finger, blob and raw records they receive.

#include "tests/Common/DerazIrovud/MultiTouchAPITestSupport.h"
#include "tests/Common/Devices/TouchDeviceFixture.h"

#include "Common/Settings/SettingsArray.h"
#include "Platform/Applications.h"

#include <gtest/gtest.h>

using namespace mtapitest;
using namespace tdtest;
using Manager = CMultiTouchAPIClientManager;

namespace {

// Test device whose only addition is a setter for the logical output rectangle that reported
// counts map onto; the inherited constructors keep it creatable through CTouchDevice::Create.
class CApiTD : public CTestTD {
public:
    using CTestTD::CTestTD;
    // Writes straight into the base's mOutputRect, so a later call changes the mapping for every
    // frame posted after it.
    void SetOutputRect(const SDoubleRect& rect_I) { mOutputRect = rect_I; }
};

// Pid of the scripted application that the fixture makes frontmost. kFront is that application's
// bundle name followed by this pid, while kBack's application is never scripted, so its clients
// stand for an application behind.
constexpr pid_t kFrontPid = 4401;
const std::string kFront = "com.example.Front.4401";
const std::string kBack = "com.example.Back.12";

// One finger as a test writes it: id, touch state and position in device counts, not logical
// units.
struct DeliveredTouch {
    uint32_t id;
    uint32_t state;
    int x;
    int y;
    // Defaults to true so that scenarios need to spell out only the unconfident fingers.
    bool confident = true;
};

// Builds a frame numbered number_I holding one finger per entry, in the given order, each marked
// confident or not. With the default, every frame of a sequence carries number 1 unless a test
// passes its own.
TouchData Frame(const std::vector<DeliveredTouch>& touches_I, uint32_t number_I = 1)
{
    TouchData frame;
    frame.setFrameCount(number_I);
    for (const DeliveredTouch& t : touches_I) {
        Finger finger;
        finger.SetID(t.id);
        finger.SetState(t.state);
        finger.SetPosition(t.x, t.y);
        if (t.confident) {
            finger.SetConfidence();
        } else {
            finger.SetNoConfidence();
        }
        frame.addFinger(finger);
    }
    return frame;
}

// Device 7: 2000 x 1000 counts onto the logical rectangle (100, 50) 1000 x 500,
// so that logical = (100 + counts.x / 2, 50 + counts.y / 2).
class DeliveryTest : public ::testing::Test {
protected:
    // Scripts the front application and makes it frontmost before any client is registered, since
    // consumers of kBack are expected to get nothing; then creates device 7 with sensor id
    // Sid(0xD0).
    DeliveryTest()
    {
        plat::AddScriptedApplication({kFrontPid, "com.example.Front", "/Applications/Front.app", ""});
        plat::SetFrontmostApplication(kFrontPid, true);
        mDevice = MakeDevice(Sid(0xD0), 7);
    }
    // Undoes the constructor in reverse: it clears the frontmost application before removing its
    // script, so the next test starts with neither.
    ~DeliveryTest() override
    {
        plat::SetFrontmostApplication(0, false);
        plat::RemoveScriptedApplication(kFrontPid);
    }

    // Creates the device in the tree's list and hands it over with release, so the unique_ptr no
    // longer deletes it. It then initialises the device and sets TabletSystemID to id_I, which a
    // registration's device field selects and which comes back as MultiTouchDeviceID. Every device
    // made here maps 2000 x 1000 counts onto the logical rectangle (100, 50) 1000 x 500.
    CApiTD* MakeDevice(SENSOR_ID_ sid_I, int16_t id_I)
    {
        auto device = CTouchDevice::Create<CApiTD>(mTree.List(), sid_I, "TD_" + std::to_string(id_I), EObjectIDTD);
        CApiTD* raw = device.get();
        mTree.List()->AddChild(device.release());
        raw->Init();
        raw->Set<int16_t>("TabletSystemID", id_I);
        SetExtents(raw, SPoint(2000, 1000));
        raw->SetOutputRect(SDoubleRect(SDoublePoint(100, 50), 1000, 500, 0));
        return raw;
    }
    static void SetExtents(CTouchDevice* device_I, SPoint extents_I)
    {
        // Sets the device's LogicalExtents parameter, the count range that spans the output
        // rectangle, so the scale of every later mapping changes with it.
        device_I->FindChildT<COrvVariant<SPoint, ThreadPolicySemaphore>>(EParameterIDLogicalExtents)->SetVal(extents_I);
    }
    // Registers on the fixture's mManager. The scenario tests build their own managers instead, so
    // that no registration or touch carries over from one scenario to the next.
    void Register(const SRegistration& r) { Perform(mManager, ECommandCreate, RegistrationMap(r)); }

    // Builds a registration with the defaults most tests want: the front application and type 2,
    // whose records carry MultiTouchFingers. In these tests type 3 records carry MultiTouchBlobs
    // and type 4 records carry MultiTouchRaw. The device field keeps its default unless a test
    // sets it.
    static SRegistration Client(int64_t userData_I, int64_t mode_I, const SDoubleRect& rect_I,
                                const std::string& app_I = kFront, int64_t type_I = 2)
    {
        SRegistration r;
        r.userData = userData_I;
        r.mode = mode_I;
        r.rect = rect_I;
        r.app = app_I;
        r.type = type_I;
        return r;
    }

    // Declared first, so the OS setting is in place before the tree and device are built and is
    // restored only after they are gone.
    ScopedOSType mOS{eOSX1012};
    CTreeStandIn mTree;
    CApiTD* mDevice = nullptr;
    CRecordingManager mManager;
};

const SDoubleRect kWhole;                                           // the whole device
const SDoubleRect kLeft(SDoublePoint(100, 50), 400, 250, 0);        // counts 0..800 x 0..500
const SDoubleRect kRight(SDoublePoint(600, 50), 500, 500, 0);       // counts 1000..2000
const SDoubleRect kMiddle(SDoublePoint(300, 50), 400, 500, 0);      // counts 400..1200

// Receivers are user data in delivery order, and consumed is what PostData returns. Worked
// mapping: counts (600, 200) land on logical (400, 150), inside both kLeft and kMiddle, while
// (200, 200) lands on (200, 150), inside kLeft only.
TEST_F(DeliveryTest, SelectionScenarios)
{
    struct Step {
        std::vector<DeliveredTouch> touches;
        std::vector<int64_t> receivers;   // user data, in delivery order
        bool consumed;
    };
    struct Scenario {
        const char* name;
        std::vector<SRegistration> clients;
        std::vector<Step> steps;
    };
    // Mode flag the scenarios use for a greedy observer.
    const int64_t greedy = 0x20000000;
    // In the greedy scenario the finger at logical (200, 150) is inside kLeft, so only 5 receives
    // it and the frame counts as consumed. At (1800, 800), logical (1000, 450) and outside kLeft,
    // 5 still receives it alone, as it does the lift. Only a new finger after the lift reaches
    // observer 1 and then consumer 2. In the pass-through scenario the mode-2 region keeps
    // consumer 2 from the frame while observer 1 still gets it, and nothing is consumed.
    const Scenario scenarios[] = {
        {"no client", {}, {{{{1, eDown, 600, 200}}, {}, false}, {{{1, eUp, 600, 200}}, {}, false}}},
        {"observer, then the consumer, in the overlap",
         {Client(1, 1, kLeft), Client(2, 0, kMiddle)},
         {{{{1, eDown, 600, 200}}, {1, 2}, true}, {{{1, eUp, 600, 200}}, {1, 2}, true}}},
        {"the same registered the other way round",
         {Client(2, 0, kMiddle), Client(1, 1, kLeft)},
         {{{{1, eDown, 600, 200}}, {1, 2}, true}}},
        {"a consumer of an application behind",
         {Client(2, 0, kWhole, kBack)},
         {{{{1, eDown, 600, 200}}, {}, false}}},
        {"a pass-through region of the front application",
         {Client(2, 0, kWhole), Client(3, 2, kWhole), Client(1, 1, kWhole)},
         {{{{1, eDown, 600, 200}}, {1}, false}, {{{1, eDown, 650, 200}}, {1}, false}}},
        {"a greedy observer captures the device until the fingers lift",
         {Client(2, 0, kWhole), Client(1, 1, kWhole), Client(5, greedy, kLeft)},
         {{{{1, eDown, 200, 200}}, {5}, true},
          {{{1, eDown, 1800, 800}}, {5}, true},
          {{{1, eUp, 1800, 800}}, {5}, true},
          {{{2, eDown, 1800, 800}}, {1, 2}, true}}},
        {"an unconfident finger does not start a capture",
         {Client(5, greedy, kLeft)},
         {{{{1, eDown, 200, 200, false}}, {}, false}}},
        {"a finger that slides into a rectangle is picked up there",
         {Client(2, 0, kRight)},
         {{{{1, eDown, 200, 200}}, {}, false}, {{{1, eDown, 1500, 200}}, {2}, true}}},
        {"a consumer that qualified first stays ahead of a later observer",
         {Client(2, 0, kLeft), Client(1, 1, kRight)},
         {{{{1, eDown, 200, 200}}, {2}, true}, {{{1, eDown, 1500, 200}}, {2}, true}}},
        {"the lift-off frame is delivered, then the list goes",
         {Client(1, 1, kWhole)},
         {{{{1, eDown, 200, 200}}, {1}, false}, {{{1, eUp, 200, 200}}, {1}, false}, {{{1, eHover, 200, 200}}, {}, false}}},
        {"a client of another device",
         {[] {
              // Differs from a whole-device consumer only in its device field; set to 8, it
              // receives nothing from device 7.
              SRegistration r = Client(2, 0, kWhole);
              r.device = 8;
              return r;
          }()},
         {{{{1, eDown, 200, 200}}, {}, false}}},
    };
    // A fresh manager per scenario, so registrations, delivery lists and captures never leak
    // between scenarios.
    for (const Scenario& s : scenarios) {
        CRecordingManager manager;
        for (const SRegistration& r : s.clients) {
            Perform(manager, ECommandCreate, RegistrationMap(r));
        }
        int index = 0;
        for (const Step& step : s.steps) {
            // Cleared before each frame, so Receivers reports only this frame's deliveries.
            manager.queued.clear();
            // The scenario name and step index identify which expectation failed.
            EXPECT_EQ(manager.PostData(Frame(step.touches), mDevice), step.consumed) << s.name << " step " << index;
            EXPECT_EQ(manager.Receivers(), step.receivers) << s.name << " step " << index;
            ++index;
        }
    }
}

// Each device's touch sequence is its own: one ending on a pad leaves the
// fingers still down on the other pads theirs (the same finger ids too), so
// that their later frames and their lifts reach those pads' clients; a
// greedy observer's hold on one device neither keeps another's from being
// captured nor ends it.
TEST_F(DeliveryTest, EachDevicesSequenceIsItsOwn)
{
    // All three pads share one sensor id but carry ids 7, 8 and 9, so each registration picks its
    // pad by id alone.
    CApiTD* const pads[] = {mDevice, MakeDevice(Sid(0xD0), 8), MakeDevice(Sid(0xD0), 9)};
    const int64_t greedy = 0x20000000;
    // An observer of the whole of each pad, its user data the pad's id; a
    // greedy observer of a pad, ten more.
    const auto onPad = [](int64_t pad, int64_t mode) {
        // A greedy observer's user data is the pad id plus 10, so 17 and 19 stay distinct from the
        // plain observers 7 and 9 in the sent strings.
        SRegistration r = Client(mode == greedy ? pad + 10 : pad, mode, kWhole);
        r.device = pad;
        return r;
    };
    struct Step {
        size_t pad;   // index in pads
        std::vector<DeliveredTouch> touches;
        std::vector<std::string> sent;   // "user data:the states of its fingers"
    };
    struct Scenario {
        const char* name;
        std::vector<SRegistration> clients;
        std::vector<Step> steps;
    };
    // The expectations show record state 1 for a down finger and 3 for a lift. Pad 7's lift ends
    // nothing on pad 8: pad 8's later two-finger frame goes out with both fingers, and the finger
    // lifted in "8:3,1" is gone from the next record. In the greedy scenario pad 9 stays with 19
    // after pad 7's lift, and pad 7's new finger 2 is captured by 17 again.
    const Scenario scenarios[] = {
        {"two pads whose touches overlap",
         {onPad(7, 1), onPad(8, 1)},
         {{0, {{1, eDown, 200, 200}}, {"7:1"}},
          {1, {{1, eDown, 300, 300}}, {"8:1"}},
          {0, {{1, eUp, 200, 200}}, {"7:3"}},
          {1, {{1, eDown, 310, 300}, {2, eDown, 900, 300}}, {"8:1,1"}},
          {1, {{1, eUp, 310, 300}, {2, eDown, 910, 300}}, {"8:3,1"}},
          {1, {{2, eUp, 910, 300}}, {"8:3"}}}},
        {"three pads, the first ending while the others are down",
         {onPad(7, 1), onPad(8, 1), onPad(9, 1)},
         {{0, {{1, eDown, 200, 200}}, {"7:1"}},
          {1, {{1, eDown, 300, 300}}, {"8:1"}},
          {2, {{4, eDown, 400, 400}}, {"9:1"}},
          {0, {{1, eUp, 200, 200}}, {"7:3"}},
          {2, {{4, eUp, 400, 400}}, {"9:3"}},
          {1, {{1, eUp, 300, 300}}, {"8:3"}}}},
        {"a greedy observer on each of two pads",
         {onPad(7, 1), onPad(9, 1), onPad(7, greedy), onPad(9, greedy)},
         {{0, {{1, eDown, 200, 200}}, {"17:1"}},
          {2, {{1, eDown, 200, 200}}, {"19:1"}},
          {0, {{1, eUp, 200, 200}}, {"17:3"}},
          {2, {{1, eDown, 1800, 800}}, {"19:1"}},
          {2, {{1, eUp, 1800, 800}}, {"19:3"}},
          {0, {{2, eDown, 1800, 800}}, {"17:1"}},
          {0, {{2, eUp, 1800, 800}}, {"17:3"}}}},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        CRecordingManager manager;
        for (const SRegistration& r : s.clients) {
            // Asserted, because a registration that failed would make every later expectation of
            // the scenario meaningless.
            ASSERT_EQ(Perform(manager, ECommandCreate, RegistrationMap(r)), 0);
        }
        int index = 0;
        for (const Step& step : s.steps) {
            manager.queued.clear();
            manager.PostData(Frame(step.touches), pads[step.pad]);
            std::vector<std::string> sent;
            for (const CRecordingManager::SQueued& item : manager.queued) {
                // A record without user data shows as -1, and one without fingers shows as just
                // "user data:".
                std::string entry = std::to_string(item.frame->IntegerForKeyWithDefault("MultiTouchUserData", int64_t{-1})) + ":";
                const auto fingers = item.frame->ObjectForKey<CSettingsArray>("MultiTouchFingers");
                for (size_t i = 0; fingers && i < fingers->ObjectCount(); ++i) {
                    entry += (i > 0 ? "," : "") +
                             std::to_string(fingers->ObjectForIndex<CSettingsMap>(i)->IntegerForKeyWithDefault(
                                 "FingerTouchState", int64_t{-1}));
                }
                sent.push_back(entry);
            }
            EXPECT_EQ(sent, step.sent) << "step " << index;
            ++index;
        }
        // Every sequence has ended: nothing is left of any.
        const CMultiTouchAPIClientManager::SRegistry left = manager.Snapshot();
        EXPECT_TRUE(left.deliveryLists.empty());
        EXPECT_TRUE(left.captured.empty());
    }
}

// A client removed during a touch is sent no more of it, whatever else
// its application has registered: a copy of it left in the touch's list
// would go on to the application beside its next registration, the
// application then sent each frame twice.
TEST_F(DeliveryTest, AClientRemovedDuringATouchIsSentNoMoreOfIt)
{
    // Three observers of the whole device for the same front application, differing only in their
    // user data.
    const SRegistration first = Client(1, 1, kWhole);
    const SRegistration again = Client(2, 1, kWhole);
    const SRegistration beside = Client(3, 1, kWhole);
    struct Scenario {
        const char* name;
        std::vector<SRegistration> before;   // registered before the touch
        std::vector<SRegistration> removed;  // destroyed after its first frame
        std::vector<SRegistration> added;    // registered then
        bool dropped;                        // the application dropped instead
        std::vector<int64_t> receivers;      // of the touch's second frame
    };
    // Receivers lists who gets the second and third frames. A removed client must not receive
    // them, and a client registered after the first frame is picked up alone, never beside the
    // removed one.
    const Scenario scenarios[] = {
        {"removed and registered again", {first}, {first}, {again}, false, {2}},
        {"one of two clients of the application removed", {first, beside}, {first}, {}, false, {3}},
        {"the application dropped and registered again", {first, beside}, {}, {again}, true, {2}},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        CRecordingManager manager;
        for (const SRegistration& r : s.before) {
            ASSERT_EQ(Perform(manager, ECommandCreate, RegistrationMap(r)), 0);
        }
        // The first frame, logical (200, 150), starts the touch; every client registered before it
        // receives the frame.
        manager.PostData(Frame({{1, eDown, 200, 200}}, 1), mDevice);
        EXPECT_EQ(manager.queued.size(), s.before.size());
        for (const SRegistration& r : s.removed) {
            ASSERT_EQ(Perform(manager, ECommandDestroy, RegistrationMap(r)), 0);
        }
        // Drops every kFront client in one call instead of destroying them one by one.
        if (s.dropped) {
            manager.RemoveAllClients(kFront);
        }
        for (const SRegistration& r : s.added) {
            ASSERT_EQ(Perform(manager, ECommandCreate, RegistrationMap(r)), 0);
        }
        manager.queued.clear();
        // The finger stays down at logical (205, 150), still inside the whole device, so a client
        // registered after the first frame can take up the touch here.
        manager.PostData(Frame({{1, eDown, 210, 200}}, 2), mDevice);
        EXPECT_EQ(manager.Receivers(), s.receivers);
        manager.queued.clear();
        // The lift must reach the same receivers, each only once.
        manager.PostData(Frame({{1, eUp, 210, 200}}, 3), mDevice);
        EXPECT_EQ(manager.Receivers(), s.receivers);
    }
}

TEST_F(DeliveryTest, ADeviceWithoutIdentifierIsNeverServed)
{
    // A consumer of the whole device is registered, so the device's identifier is the only thing
    // that can keep the frame from it.
    Register(Client(2, 0, kWhole));
    mDevice->Set<int16_t>("TabletSystemID", -1);
    EXPECT_FALSE(mManager.PostData(Frame({{1, eDown, 200, 200}}), mDevice));
    EXPECT_TRUE(mManager.queued.empty());
}

TEST_F(DeliveryTest, TheFingerRecordKeyByKey)
{
    // User data wider than 32 bits checks that the full 64-bit value comes back in
    // MultiTouchUserData.
    SRegistration r = Client(0x1234567890, 1, kWhole);
    // The hit rectangle is set to the device's own logical rectangle, so MultiTouchHitRect is
    // expected back unchanged.
    r.rect = SDoubleRect(SDoublePoint(100, 50), 1000, 500, 0);
    Register(r);
    TouchData frame = Frame({{1, eDown, 400, 200}, {2, eDown, 1000, 600}}, 77);
    // Size 40 x 20 counts is expected as 20 x 10: sizes are scaled by half without the origin,
    // while position (400, 200) becomes (100 + 200, 50 + 100) = (300, 150).
    frame.finger(0).SetSize(40, 20);
    frame.finger(0).SetPressure(1023);
    frame.finger(0).SetAngle(30);
    // The test expects pressure 1023 to be sent as FingerSensitivity 0 and pressure 1024 as 65535.
    frame.finger(1).SetPressure(1024);
    // Though unconfident, finger 2 is still in the record, with FingerConfidence false, at logical
    // (100 + 500, 50 + 300) = (600, 350).
    frame.finger(1).SetNoConfidence();
    // The client is an observer, so the frame is not consumed.
    EXPECT_FALSE(mManager.PostData(frame, mDevice));
    ASSERT_EQ(mManager.queued.size(), 1u);
    const auto map = mManager.queued[0].frame;
    EXPECT_EQ(mManager.queued[0].app, kFront);
    EXPECT_EQ(map->GetKeys(), (std::vector<std::string>{"MultiTouchAPIClientMode", "MultiTouchAPIClientRegistrationType",
                                                        "MultiTouchDeviceID", "MultiTouchFingers",
                                                        "MultiTouchFrameNumber", "MultiTouchHitRect",
                                                        "MultiTouchUserData"}));
    // Type 2 comes from Client's default.
    EXPECT_EQ(map->IntegerForKeyWithDefault("MultiTouchAPIClientRegistrationType", int64_t{0}), 2);
    EXPECT_EQ(map->IntegerForKeyWithDefault("MultiTouchDeviceID", int64_t{0}), 7);
    EXPECT_EQ(Manager::RectFromMap(map->ObjectForKey<CSettingsMap>("MultiTouchHitRect")), r.rect);
    EXPECT_EQ(map->IntegerForKeyWithDefault("MultiTouchAPIClientMode", int64_t{0}), 1);
    EXPECT_EQ(map->IntegerForKeyWithDefault("MultiTouchUserData", int64_t{0}), 0x1234567890);
    EXPECT_EQ(map->IntegerForKeyWithDefault("MultiTouchFrameNumber", int64_t{0}), 77);
    const auto fingers = map->ObjectForKey<CSettingsArray>("MultiTouchFingers");
    ASSERT_EQ(fingers->ObjectCount(), 2u);
    const auto first = fingers->ObjectForIndex<CSettingsMap>(0);
    EXPECT_EQ(first->GetKeys(), (std::vector<std::string>{"FingerConfidence", "FingerHeight", "FingerID",
                                                          "FingerOrientation", "FingerPositionX", "FingerPositionY",
                                                          "FingerSensitivity", "FingerTouchState", "FingerWidth"}));
    EXPECT_EQ(first->IntegerForKeyWithDefault("FingerID", int64_t{-1}), 1);
    EXPECT_DOUBLE_EQ(first->DoubleForKeyWithDefault("FingerPositionX", 0), 300.0);   // with the origin
    EXPECT_DOUBLE_EQ(first->DoubleForKeyWithDefault("FingerPositionY", 0), 150.0);
    EXPECT_DOUBLE_EQ(first->DoubleForKeyWithDefault("FingerWidth", 0), 20.0);         // without
    EXPECT_DOUBLE_EQ(first->DoubleForKeyWithDefault("FingerHeight", 0), 10.0);
    EXPECT_EQ(first->DoubleForKeyWithDefault("FingerOrientation", -1), 0.0);           // no sensor image
    EXPECT_EQ(first->IntegerForKeyWithDefault("FingerSensitivity", int64_t{-1}), 0);
    EXPECT_TRUE(first->BoolForKeyWithDefault("FingerConfidence", false));
    EXPECT_EQ(first->IntegerForKeyWithDefault("FingerTouchState", int64_t{-1}), 1);
    const auto second = fingers->ObjectForIndex<CSettingsMap>(1);
    EXPECT_EQ(second->IntegerForKeyWithDefault("FingerSensitivity", int64_t{-1}), 65535);
    EXPECT_FALSE(second->BoolForKeyWithDefault("FingerConfidence", true));
    EXPECT_DOUBLE_EQ(second->DoubleForKeyWithDefault("FingerPositionX", 0), 600.0);
}

TEST_F(DeliveryTest, TouchStatesAndOnlyFingersThatHitGoIntoTheRecord)
{
    // Observer of kLeft, logical (100..500) x (50..300), which is counts 0..800 x 0..500.
    Register(Client(1, 1, kLeft));
    // Finger 2 is down outside the rectangle: never in the record.
    mManager.PostData(Frame({{1, eDown, 200, 200}, {2, eDown, 1800, 800}}), mDevice);
    struct Case {
        uint32_t state;
        int64_t sent;
    };
    // Down-and-hover and hover alone are both expected as record state 2, the lift as 3. The lift
    // is the last case, so each earlier case still finds finger 1 down from the frame before it.
    for (const Case& c : {Case{eDown | eHover, 2}, Case{eHover, 2}, Case{eUp, 3}}) {
        mManager.queued.clear();
        // Another finger stays down so that the list lives on.
        mManager.PostData(Frame({{1, c.state, 200, 200}, {2, eDown, 1800, 800}, {3, eDown, 100, 100}}), mDevice);
        ASSERT_EQ(mManager.queued.size(), 1u) << c.state;
        const auto fingers = mManager.queued[0].frame->ObjectForKey<CSettingsArray>("MultiTouchFingers");
        // Finger 3 lands inside the rectangle of the client already in the
        // list: it joins the record, as the first finger did.
        ASSERT_EQ(fingers->ObjectCount(), 2u) << c.state;
        // Finger 1 comes first and finger 3 second; finger 2, at logical (1000, 450), never
        // appears.
        const auto entry = fingers->ObjectForIndex<CSettingsMap>(0);
        EXPECT_EQ(entry->IntegerForKeyWithDefault("FingerID", int64_t{-1}), 1);
        EXPECT_EQ(entry->IntegerForKeyWithDefault("FingerTouchState", int64_t{-1}), c.sent) << c.state;
        EXPECT_EQ(fingers->ObjectForIndex<CSettingsMap>(1)->IntegerForKeyWithDefault("FingerID", int64_t{-1}), 3);
    }
}

TEST_F(DeliveryTest, LogicalExtentsTurnOnIntegratedSensorsAndAZeroExtentGivesZero)
{
    // The device the test treats as integrated has sensor id Sid(0xEC). Orientation 2 swaps its
    // extents to 1000 x 2000 and orientation 3 leaves them as they are, while device 7 ignores
    // orientation.
    CApiTD* integrated = MakeDevice(Sid(0xEC), 11);
    SetExtents(integrated, SPoint(2000, 1000));
    integrated->Set<uint16_t>("TabletOrientation", 2);
    EXPECT_EQ(Manager::GetLogicalExtents(integrated), SPoint(1000, 2000));
    integrated->Set<uint16_t>("TabletOrientation", 3);
    EXPECT_EQ(Manager::GetLogicalExtents(integrated), SPoint(2000, 1000));
    mDevice->Set<uint16_t>("TabletOrientation", 2);   // not integrated: as it is
    EXPECT_EQ(Manager::GetLogicalExtents(mDevice), SPoint(2000, 1000));

    // With a zero x extent, counts (500, 500) give x = 0, not the origin 100, while y = 50 + 500 ×
    // 500 / 1000 = 300.
    SetExtents(mDevice, SPoint(0, 1000));
    const SDoublePoint p = Manager::MapReportedCountsToLogicalUnits(SDoublePoint(500, 500), mDevice, true);
    EXPECT_EQ(p.x, 0.0);
    EXPECT_DOUBLE_EQ(p.y, 300.0);
}

// Sensor images: 6 columns x 5 rows, pitch 100.
class ImageTest : public DeliveryTest {
protected:
    // One finger at counts (300, 300) whose region is region_I in image cells, plus the 5-row,
    // 6-column image of mCells at pitch 100; with the default id the blob id is expected to be 5.
    TouchData ImageFrame(const SRect& region_I, uint32_t id_I = 0x10005)
    {
        TouchData frame = Frame({{id_I, eDown, 300, 300}});
        frame.finger(0).SetRegion(region_I);
        frame.SetBitmapData(5, 6, 100, mCells.data());
        return frame;
    }
    void Fill(uint16_t value_I) { std::fill(mCells.begin(), mCells.end(), value_I); }
    // Row-major: x is the column (0..5) and y is the row (0..4), with no bounds check.
    uint16_t& Cell(int x, int y) { return mCells[static_cast<size_t>(y * 6 + x)]; }

    std::vector<uint16_t> mCells = std::vector<uint16_t>(30, 0);
};

// Drops the values, so outlines compare by position alone.
std::vector<SPoint> Positions(const Manager::RegionOutline& outline)
{
    std::vector<SPoint> points;
    for (const auto& p : outline.points) {
        points.push_back(p.position);
    }
    return points;
}

// The region is cell (2, 1) alone. Its corners, (200, 100), (300, 100), (300, 200) and (200, 200),
// are each pushed outward by their own cell, 100 per 1500 of value: the top one up 50 to (200,
// 50), the right one 100 to (400, 100), the bottom one only the full 100 to (300, 300), and the
// left one by 1 to (199, 200).
TEST_F(ImageTest, AOneCellRegionWalksItsFourCornersClockwise)
{
    // Each visited cell a different value: 750 pushes half a pitch.
    Cell(2, 1) = 750;
    Cell(3, 1) = 1500;
    Cell(3, 2) = 3000;   // clipped to a whole pitch
    Cell(2, 2) = 15;
    Cell(1, 1) = 999;    // not visited
    const auto outlines = Manager::ConstructBlobData(ImageFrame(SRect(SPoint(2, 1), 1, 1, 0)), 0);
    ASSERT_EQ(outlines.size(), 1u);
    EXPECT_EQ(outlines[0].blobID, 5);
    EXPECT_EQ(Positions(outlines[0]),
              (std::vector<SPoint>{SPoint(200, 50), SPoint(400, 100), SPoint(300, 300), SPoint(199, 200)}));
    // Clipping limits only the push; the point keeps the raw value 3000.
    EXPECT_EQ(outlines[0].points[2].value, 3000);

    // Zero cells on the border: the inward cell, unpushed, where there is one.
    Fill(0);
    Cell(1, 1) = 300;   // inward of the top side's first cell
    Cell(3, 3) = 1500;  // the region's own last row and column: inward of right and bottom
    // The region covers columns 1..3 and rows 0..3. The top side's first cell (1, 0) is zero, so
    // it takes the inward cell (1, 1) unpushed, at (100, 100). The right and bottom sides both
    // take (3, 3), at (300, 300). The left side reaches lit cell (1, 1) itself and pushes it left
    // by 300 × 100 / 1500 = 20, to (80, 100).
    const auto inner = Manager::ConstructBlobData(ImageFrame(SRect(SPoint(1, 0), 3, 4, 0)), 0);
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(Positions(inner[0]),
              (std::vector<SPoint>{SPoint(100, 100), SPoint(300, 300), SPoint(300, 300), SPoint(80, 100)}));
}

TEST_F(ImageTest, EmptyRegionsAndRegionsOnTheImageEdge)
{
    // No region: no outline. A region of no size away from the origin: an
    // outline without points, still sent.
    EXPECT_TRUE(Manager::ConstructBlobData(ImageFrame(SRect()), 0).empty());
    // A region of no size at (3, 3) still yields one outline, with no points.
    const auto empty = Manager::ConstructBlobData(ImageFrame(SRect(SPoint(3, 3), 0, 0, 0)), 0);
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_TRUE(empty[0].points.empty());

    // Whole image lit; a region up to the right and bottom edge reads nothing
    // past them, with or without the border of 3.
    Fill(100);
    // Columns 4..5 and rows 3..4 are the image's last, with every cell at 100; no point may lie
    // beyond a pitch past the right or bottom edge.
    const auto edge = Manager::ConstructBlobData(ImageFrame(SRect(SPoint(4, 3), 2, 2, 0)), 0);
    ASSERT_EQ(edge.size(), 1u);
    for (const auto& p : edge[0].points) {
        EXPECT_LT(p.position.x, 600 + 100);
        EXPECT_LT(p.position.y, 500 + 100);
    }
    // Top two; right two and bottom one by their inward cells; left one.
    EXPECT_EQ(edge[0].points.size(), 6u);
    // The whole image as the region, with a border of 3 lying past every edge, still gives points.
    const auto bordered = Manager::ConstructBlobData(ImageFrame(SRect(SPoint(0, 0), 6, 5, 0)), 3);
    ASSERT_EQ(bordered.size(), 1u);
    EXPECT_FALSE(bordered[0].points.empty());
    // x plus width is 0, so the region ends at the image's left edge. Whatever it spans, the point
    // count is expected to stay within the image's 30 cells.
    const auto far = Manager::ConstructBlobData(ImageFrame(SRect(SPoint(-2000000000, 1), 2000000000, 1, 0)), 3);
    ASSERT_EQ(far.size(), 1u);   // walked only where the image is
    EXPECT_LE(far[0].points.size(), 30u);

    // Through a blob client: the record with its empty point list.
    Register(Client(4, 0, kWhole, kFront, 3));
    mManager.PostData(ImageFrame(SRect(SPoint(3, 3), 0, 0, 0)), mDevice);
    ASSERT_EQ(mManager.queued.size(), 1u);
    const auto blobs = mManager.queued[0].frame->ObjectForKey<CSettingsArray>("MultiTouchBlobs");
    ASSERT_EQ(blobs->ObjectCount(), 1u);
    const auto blob = blobs->ObjectForIndex<CSettingsMap>(0);
    EXPECT_EQ(blob->GetKeys(), (std::vector<std::string>{"BlobConfidence", "BlobID", "BlobParentID", "BlobPoints",
                                                         "BlobPositionX", "BlobPositionY", "BlobType"}));
    EXPECT_EQ(blob->ObjectForKey<CSettingsArray>("BlobPoints")->ObjectCount(), 0u);
    EXPECT_EQ(blob->IntegerForKeyWithDefault("BlobID", int64_t{-1}), 5);
    // The blob's x comes from the finger at 300 counts: 100 + 300 / 2 = 250.
    EXPECT_DOUBLE_EQ(blob->DoubleForKeyWithDefault("BlobPositionX", 0), 250.0);
}

TEST_F(ImageTest, RawValuesThroughTheirWindow)
{
    struct Case {
        uint16_t product;
        std::vector<uint16_t> cells;
        std::vector<int64_t> sent;
    };
    // Each expected entry packs a number in its upper 16 bits and a value in its lower 16 bits.
    // The two products turn their cells into different lists, so the window depends on the sensor
    // id passed to MakeDevice.
    const Case cases[] = {
        {0xD0, {50, 51, 290, 2000, 0, 49}, {(1 << 16) | 7, (2 << 16) | 1800, (3 << 16) | 1800}},
        {0x0307, {900, 901, 2700, 2701, 60000, 0}, {(1 << 16) | 1, (2 << 16) | 1800, (3 << 16) | 1800, (4 << 16) | 1800}},
    };
    // ++id makes the devices 21 and 22, apart from device 7, and each registration's device field
    // follows it.
    int16_t id = 20;
    for (const Case& c : cases) {
        CRecordingManager manager;
        CApiTD* device = MakeDevice(Sid(c.product), ++id);
        SRegistration r = Client(9, 1, kWhole, kFront, 4);
        r.device = id;
        Perform(manager, ECommandCreate, RegistrationMap(r));
        // The cells are copied into a local that stays alive while PostData reads the image
        // through its pointer.
        std::vector<uint16_t> cells = c.cells;
        TouchData frame = Frame({{1, eDown, 10, 10}});
        // 2 rows of 3 columns, pitch 100.
        frame.SetBitmapData(2, 3, 100, cells.data());
        // A type 4 observer: the frame is recorded but not consumed.
        EXPECT_FALSE(manager.PostData(frame, device));
        ASSERT_EQ(manager.queued.size(), 1u) << c.product;
        const auto raw = manager.queued[0].frame->ObjectForKey<CSettingsArray>("MultiTouchRaw");
        std::vector<int64_t> values;
        for (size_t i = 0; i < raw->ObjectCount(); ++i) {
            values.push_back(raw->IntegerForIndexWithDefault(i, int64_t{-1}));
        }
        EXPECT_EQ(values, c.sent) << c.product;
    }
}

} // namespace
