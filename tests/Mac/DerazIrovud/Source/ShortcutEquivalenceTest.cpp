// The frame path's shortcuts and kept answers (plat::ShortcutsOn) change
// nothing but speed: every script played with them on and again with them
// off gives the same events, value for value, frame for frame. Scripts: the
// seeded generated touch scripts through both pad families' recogniser
// pipelines and behaviour machines, the same scripts through every
// recogniser over one coordinator, and the demonstration through the
// driver program, a run of it each way. A failure names the script, its
// seed and the first event that differs. That the switch turns them off is
// seen in the turns a machine takes, in this program started again with
// and without ORVEL_NO_SHORTCUTS. On its own:
//   build/ci/tests/glidewell_process_tests --gtest_filter='ShortcutEquivalence.*'
// and ORVEL_SEEDS (tests/Support/RotatingSeeds.h) reruns a seed or runs more.

#include "Common/Commands/Command.h"
#include "Common/Filters/ThrowData.h"
#include "Common/Gestures/StateMachineImpl.h"
#include "Platform/Shortcuts.h"
#include "tests/Common/DerazIrovud/ButtonInvariant.h"
#include "tests/Common/DerazIrovud/QuarrinRig.h"
#include "tests/Common/DerazIrovud/TesselRig.h"
#include "tests/Common/Gestures/MiniPipeline.h"
#include "tests/Mac/DerazIrovud/Source/VirtualDemo.h"
#include "tests/Support/ChildEnvironment.h"
#include "tests/Support/ChildExit.h"
#include "tests/Support/DiagCapture.h"
#include "tests/Support/TestEnvironment.h"
#include "tests/Support/FileText.h"
#include "tests/Support/UnaskedAssertions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <span>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

namespace {

using namespace pipelinetest;

// Doubles to the last bit.
std::string Exact(double value_I)
{
    char text[40];
    std::snprintf(text, sizeof text, "%a", value_I);
    return text;
}

std::string Exact(const SDoublePoint& p_I) { return Exact(p_I.x) + "," + Exact(p_I.y); }
std::string Exact(const SPoint& p_I) { return std::to_string(p_I.x) + "," + std::to_string(p_I.y); }

struct SPayloadText {
    std::string operator()(const TouchEvents::NullType&) const { return ""; }
    std::string operator()(const TouchEvents::FingerIdxMask& m_I) const { return std::to_string(m_I.mask); }
    std::string operator()(const TouchEvents::MoveData& m_I) const
    {
        return std::to_string(m_I.id) + ":" + Exact(m_I.movement);
    }
    std::string operator()(const SDoublePoint& p_I) const { return Exact(p_I); }
    // Which machine started a timer differs from run to run by address.
    std::string operator()(const TouchEvents::TimerData& t_I) const { return "timer " + std::to_string(t_I.id); }
    std::string operator()(const TouchEvents::TrackData& t_I) const
    {
        return std::to_string(t_I.fingerCount) + ":" + Exact(t_I.movement);
    }
    std::string operator()(const SSpaceTime& s_I) const { return Exact(s_I.movement) + " in " + Exact(s_I.duration); }
    std::string operator()(const TouchEvents::PanData& p_I) const
    {
        return std::to_string(p_I.fingerCount) + ":" + (*this)(p_I.movement);
    }
    std::string operator()(const TouchEvents::SwipeData& s_I) const
    {
        return std::to_string(s_I.fingerCount) + ":" + std::to_string(static_cast<uint32_t>(s_I.direction));
    }
    std::string operator()(const TouchEvents::PinchData& p_I) const
    {
        return std::to_string(p_I.fingerCount) + ":" + Exact(p_I.amount);
    }
    std::string operator()(const TouchEvents::TapData& t_I) const
    {
        return std::to_string(t_I.fingerCount) + " at " + Exact(t_I.position);
    }
    std::string operator()(const TouchEvents::MouseButtonData& b_I) const
    {
        return std::to_string(b_I.button) + "/" + std::to_string(b_I.action);
    }
    std::string operator()(const TouchEvents::OutOfLine<CCommand>& c_I) const
    {
        return "command " + std::to_string(static_cast<int>(c_I.get().GetType()));
    }
    std::string operator()(const std::shared_ptr<CThrowData>& t_I) const
    {
        if (!t_I) {
            return "no throw";
        }
        return Exact(t_I->GetInitialSpeed()) + " for " + Exact(t_I->GetDuration()) + " every " +
               Exact(t_I->GetStepTimeInterval());
    }
    std::string operator()(double value_I) const { return Exact(value_I); }
    template <class T>
        requires std::is_integral_v<T> || std::is_enum_v<T>
    std::string operator()(T value_I) const
    {
        return std::to_string(static_cast<long long>(value_I));
    }
};

// "pan_publish(0x1p-1,0x0p+0 in 0x1.47ae147ae147bp-7)"
std::string ExactEvent(const TouchData::EventEntry& event_I)
{
    return gesturetest::EventName(event_I.first) + "(" + std::visit(SPayloadText(), event_I.second) + ")";
}

// One line an event: the frame's number and time, then the event.
std::vector<std::string> Lines(const std::vector<SRecordedFrame>& frames_I)
{
    std::vector<std::string> lines;
    for (size_t f = 0; f < frames_I.size(); ++f) {
        for (const auto& event : frames_I[f].events) {
            lines.push_back("frame " + std::to_string(f) + " at " + Exact(frames_I[f].time) + ": " +
                            ExactEvent(event));
        }
    }
    return lines;
}

// Empty when both say the same; otherwise where they part, with the lines
// before it for context.
std::string FirstDifferingRun(const std::vector<std::string>& on_I, const std::vector<std::string>& off_I)
{
    size_t at = 0;
    while (at < on_I.size() && at < off_I.size() && on_I[at] == off_I[at]) {
        ++at;
    }
    if (at == on_I.size() && at == off_I.size()) {
        return "";
    }
    std::ostringstream text;
    text << "event " << at << " of " << on_I.size() << " (on) and " << off_I.size() << " (off) differs\n";
    for (size_t i = at >= 3 ? at - 3 : 0; i < at; ++i) {
        text << "  both: " << on_I[i] << "\n";
    }
    text << "  on:   " << (at < on_I.size() ? on_I[at] : "(ended)") << "\n";
    text << "  off:  " << (at < off_I.size() ? off_I[at] : "(ended)") << "\n";
    return text.str();
}

// A script's frames with the shortcuts on or off.
template <class Rig>
std::vector<std::string> PlayedLines(bool shortcuts_I, unsigned seed_I, std::span<const char* const> switches_I,
                                     int steps_I, bool cut_I, std::string* script_O = nullptr)
{
    plat::ScopedShortcuts shortcuts(shortcuts_I);
    // The rig's device has no driver around it: what it misses is said, and
    // said alike both ways.
    const orveltest::DiagCapture quiet;
    CScriptRun<Rig> run(seed_I, switches_I);
    run.KeepFrames();
    run.AddOpposedMoves();
    if (cut_I) {
        run.PlayCut(1 + static_cast<int>(seed_I % static_cast<unsigned>(steps_I)));
    } else {
        run.Play(steps_I);
    }
    if (script_O != nullptr) {
        *script_O = run.Script();
    }
    return Lines(run.Frames());
}

// Today's seeds (orveltest::Seeds), each played whole and cut by a let-go
// on alternate seeds, both ways.
template <class Rig>
void ExpectSameBothWays(const char* family_I, std::span<const char* const> switches_I, unsigned seeds_I, int steps_I)
{
    const orveltest::SSeedRange seeds = orveltest::Seeds(seeds_I);
    size_t events = 0;
    for (unsigned seed = seeds.first; seed < seeds.first + seeds.count; ++seed) {
        const bool cut = seed % 2 == 1;
        std::string script;
        const std::vector<std::string> on = PlayedLines<Rig>(true, seed, switches_I, steps_I, cut, &script);
        const std::vector<std::string> off = PlayedLines<Rig>(false, seed, switches_I, steps_I, cut);
        events += on.size();
        const std::string difference = FirstDifferingRun(on, off);
        EXPECT_EQ(difference, "") << family_I << " seed " << seed << (cut ? " (cut by a let-go)" : "")
                                  << ", shortcuts on and off:\n"
                                  << difference << "script: " << script << "\nagain: ORVEL_SEEDS=" << seed
                                  << ":1 glidewell_process_tests --gtest_filter='ShortcutEquivalence.*'";
    }
    // A script cut early may append nothing; the seeds together must.
    EXPECT_GT(events, 20u * seeds.count) << family_I << ": the scripts appended too little to compare";
}

const char* const kQuarrinSwitches[] = {
    "TapToClickEnabled",       "Tap2ToRightClickEnabled",       "DragEnabled",
    "DragLockEnabled",         "GestureScrollEnabled",          "GestureSmartZoomEnabled",
    "Gesture3FDragEnabled",    "Gesture3FSwipeEnabled",         "GestureZoomEnabled",
    "AddAFingerToRightClickEnabled", "AddAFingerToLeftClickEnabled", "Gesture3FTapHoldEnabled",
    "Gesture3FDoubleTapHoldEnabled", "GestureSwipeEnabled",     "Gesture4FSwipeDownEnabled",
    "Gesture5FTapHoldEnabled", "GestureRotateEnabled",          "GestureEdgeSwipeEnabled"};

const char* const kTesselSwitches[] = {
    "TapToClickEnabled",       "Tap2ToRightClickEnabled",        "DragEnabled",
    "DragLockEnabled",         "GestureScrollEnabled",           "GestureSwipeEnabled",
    "GestureZoomEnabled",      "GestureRotateEnabled",           "AddAFingerToRightClickEnabled",
    "AddAFingerToLeftClickEnabled", "Gesture3FSwipeEnabled",     "Gesture4FSwipeLeftRightEnabled",
    "Gesture4FSwipeUpEnabled", "Gesture4FSwipeDownEnabled"};

// Every recogniser over one coordinator, fed the behaviour machines'
// scripts; its switches turn the recognisers' features on and off.
class CEveryRecognizerRig {
public:
    CEveryRecognizerRig()
    {
        auto* manager = dynamic_cast<COrvContainer*>(mRig.Device()->GetParent()->GetParent());
        manager->AddChild(new gesturetest::Value<double>(10.0, manager, "DeadManTimeout", EParameterIDNothing));
    }
    void Set(const char* key_I, bool on_I)
    {
        const std::string key(key_I);
        if (key == "TwoFingerPan") {
            mStages.pan2->EnableFeature(PanRecognizerSM::pan, on_I);
        } else if (key == "TwoFingerSwipe") {
            mStages.pan2->EnableFeature(PanRecognizerSM::swipe, on_I);
        } else if (key == "ThreeFingerPan") {
            mStages.pan3->EnableFeature(PanRecognizerSM::pan, on_I);
        } else if (key == "Pinch") {
            mStages.pinchSpread->EnableFeature(CPinchSpreadRecognizerSM::pinch, on_I);
        } else if (key == "Spread") {
            mStages.pinchSpread->EnableFeature(CPinchSpreadRecognizerSM::spread, on_I);
        }
    }
    // The stages were initialised as they were made.
    void Init() {}
    std::vector<SRecordedFrame> Run(const CFrameScript& script_I) { return mRig.Run(script_I); }
    gesturetest::CGestureRig& Rig() { return mRig; }

    gesturetest::CGestureRig mRig;
    gesturetest::SMiniPipeline mStages{mRig};
    // What the scripts hand a frame of their own to (the pen taking over).
    CDataFilter* machine = mRig.Pipeline();
};

const char* const kRecognizerSwitches[] = {"TwoFingerPan", "TwoFingerSwipe", "ThreeFingerPan", "Pinch", "Spread"};

using orveltest::ReadFile;

// The demonstration played by the driver program at virtual time, each run
// a process of its own (nothing a run keeps reaches the other), the
// shortcuts as ORVEL_NO_SHORTCUTS says at its start (that it turns them off
// in a program that starts is TheEnvironmentAndAScopeTurnTheShortcutsOff's
// to show): the posted events, one log line each, without their times (the
// virtual clock starts at the real time of the launch).
std::vector<std::string> DemonstrationLines(bool shortcuts_I)
{
    const CVirtualDemo demo;
    EXPECT_TRUE(demo.Virtual());
    orveltest::ChildEnvironment env({"ORVEL_"});
    env.Add(demo.Environment());
    if (!shortcuts_I) {
        env.Add("ORVEL_NO_SHORTCUTS=1");
    }
    const std::string out = (demo.Folder() / "out").string();
    const std::string err = (demo.Folder() / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = ORVEL_GLIDEWELL_PROGRAM;
    char* argv[] = {program.data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.Pointers());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    if (spawned != 0) {
        return {};
    }
    // At virtual time the run takes a second or two; the bound is only
    // against one that never ends.
    bool ended = false;
    const int code = orveltest::WaitForExit(pid, std::chrono::minutes(3), false, &ended);
    if (!ended) {
        ADD_FAILURE() << "the demonstration did not end by itself";
    }
    EXPECT_EQ(code, 0) << ReadFile(err);
    orveltest::ExpectNoAssertionLines("Glidewell", ReadFile(err));
    const std::string log = std::regex_replace(ReadFile(out), std::regex(R"re(,"(at|time)":-?[0-9]+)re"), "");
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace

TEST(ShortcutEquivalence, QuarrinScriptsPostTheSameEitherWay)
{
    ExpectSameBothWays<quarrintest::CQuarrinRig>("Quarrin", kQuarrinSwitches, 16, 40);
}

TEST(ShortcutEquivalence, TesselScriptsPostTheSameEitherWay)
{
    ExpectSameBothWays<tesseltest::CTesselRig>("Tessel", kTesselSwitches, 16, 40);
}

TEST(ShortcutEquivalence, EveryRecognizerSaysTheSameEitherWay)
{
    ExpectSameBothWays<CEveryRecognizerRig>("every recogniser", kRecognizerSwitches, 16, 40);
}

TEST(ShortcutEquivalence, TheDemonstrationPostsTheSameEitherWay)
{
    const std::vector<std::string> on = DemonstrationLines(true);
    const std::vector<std::string> off = DemonstrationLines(false);
    EXPECT_GT(on.size(), 100u) << "the demonstration's gestures reached the log";
    EXPECT_EQ(FirstDifferingRun(on, off), "") << "the demonstration, shortcuts on and off";
}

namespace {

// A machine that only ever tries rows, and whose one row takes downs: with
// the shortcuts a frame of moves takes no turn in it; without them every
// event of the frame takes one. What the switch does, seen in what a
// machine does.
class CRowsOnlyMachine : public CStateMachineImpl {
public:
    explicit CRowsOnlyMachine(COrvObservable* parent_I) : CStateMachineImpl(parent_I, "RowsOnly", EFilterIDJitter) {}
    void StateMachine(TouchData& frame_IO, EventPos& event_IO) override;
    ETurns TurnsIn(uint64_t) const override { return ETurns::eRowsOnly; }

    int turns = 0;

    static const STransition<CRowsOnlyMachine> kRows[];
};

const STransition<CRowsOnlyMachine> CRowsOnlyMachine::kRows[] = {
    {0, On(TouchEvents::down), nullptr, nullptr, 0},
};

void CRowsOnlyMachine::StateMachine(TouchData& frame_IO, EventPos& event_IO)
{
    ++turns;
    Transit(kRows, frame_IO, event_IO);
}

// The turns a frame of two moves takes, once a first frame has shown the
// machine its rows: 0 with the shortcuts on, 2 with them off.
int TurnsTakenByTwoMoves()
{
    gesturetest::CGestureRig rig;
    CRowsOnlyMachine* machine = rig.Add<CRowsOnlyMachine>();
    rig.Init();
    TouchData first;
    first.addEvent<TouchEvents::noMove>();
    machine->ProcessData(first);
    machine->turns = 0;
    TouchData moves;
    moves.addEvent<TouchEvents::stdMove>(TouchEvents::MoveData{});
    moves.addEvent<TouchEvents::stdMove>(TouchEvents::MoveData{});
    machine->ProcessData(moves);
    return machine->turns;
}

constexpr const char* kTurnsFileVariable = "ORVEL_TEST_SHORTCUT_TURNS";

// The turns, in this test program started again with the environment
// entry given (none: without the variable), as that run's switch was left
// by its start; -1 when it gave no answer.
int TurnsTakenInAProcessStartedWith(const char* entry_I)
{
    const std::string started = entry_I != nullptr ? entry_I : "without ORVEL_NO_SHORTCUTS";
    const orveltest::TempDir folder;
    const std::string answer = (folder.Path() / "turns").string();
    // The child runs its one test whatever slice of the suite this is.
    orveltest::ChildEnvironment env({"ORVEL_", "GTEST_"});
    env.Add(std::string(kTurnsFileVariable) + "=" + answer);
    if (entry_I != nullptr) {
        env.Add(entry_I);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=ShortcutsAsStarted.TurnsTakenByTwoMoves";
    char* argv[] = {program.data(), filter.data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.Pointers());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "this test program could not be started again";
        return -1;
    }
    EXPECT_EQ(orveltest::WaitForExit(pid, std::chrono::minutes(2)), 0) << "the run started " << started;
    int turns = -1;
    std::ifstream(answer) >> turns;
    return turns;
}

} // namespace

// Does nothing unless started by the test below: says the turns as the
// process started.
TEST(ShortcutsAsStarted, TurnsTakenByTwoMoves)
{
    if (const char* answer = std::getenv(kTurnsFileVariable)) {
        std::ofstream(answer) << TurnsTakenByTwoMoves();
    }
}

// ORVEL_NO_SHORTCUTS, as a program starts, turns the shortcuts off (any
// value but "" or "0": a run each, so a few); a scope turns them off or on and puts them back.
// Seen in the turns a machine takes, not in the switch itself.
TEST(ShortcutEquivalence, TheEnvironmentAndAScopeTurnTheShortcutsOff)
{
    const struct {
        const char* entry;
        int turns;
    } started[] = {
        {nullptr, 0},
        {"ORVEL_NO_SHORTCUTS=0", 0},
        {"ORVEL_NO_SHORTCUTS=1", 2},
    };
    for (const auto& c : started) {
        EXPECT_EQ(TurnsTakenInAProcessStartedWith(c.entry), c.turns)
            << "started " << (c.entry != nullptr ? c.entry : "without the variable");
    }

    // This process as it started (the test main has cleared the variable
    // since).
    const std::optional<std::string> env = orveltest::StartedWith("ORVEL_NO_SHORTCUTS");
    const int asStarted = !env || env->empty() || *env == "0" ? 0 : 2;
    EXPECT_EQ(TurnsTakenByTwoMoves(), asStarted);
    {
        plat::ScopedShortcuts off(false);
        EXPECT_EQ(TurnsTakenByTwoMoves(), 2);
        {
            plat::ScopedShortcuts on(true);
            EXPECT_EQ(TurnsTakenByTwoMoves(), 0);
        }
        EXPECT_EQ(TurnsTakenByTwoMoves(), 2);
    }
    EXPECT_EQ(TurnsTakenByTwoMoves(), asStarted);
}
