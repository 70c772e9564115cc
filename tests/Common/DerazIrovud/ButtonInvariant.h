#pragma once

// Generated touch scripts through a whole recogniser pipeline: one to five
// fingers landing and lifting singly or together in any order, slow and
// fast moves, pauses, options switched mid-touch, pen arbitration. Once all
// fingers are up and the clock has run past every timeout, no button may
// be held, and no scroll, zoom or rotation may have been published beside
// a held drag outside a gesture. A failure prints the seed, the
// script and the path the behaviour machine took through it.

#include "tests/Common/DerazIrovud/PipelineRig.h"
#include "tests/Support/DiagCapture.h"
#include "tests/Support/RotatingSeeds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <span>
#include <sstream>

namespace pipelinetest {

constexpr double kDeadMan = 1.0; // s, shortened so that scripts stay quick

template <class Rig>
class CScriptRun {
public:
    // Options among switches_I on or off at random.
    CScriptRun(unsigned seed_I, std::span<const char* const> switches_I) : mRandom(seed_I), mSwitches(switches_I)
    {
        mScript << "on:";
        for (const char* key : mSwitches) {
            const std::string name(key);
            const bool on = Chance(name == "DragEnabled" || name == "DragLockEnabled" ? 0.75 : 0.5);
            mRig.Set(key, on);
            if (on) {
                mScript << " " << key;
            }
        }
        mScript << "; ";
        mRig.Rig().SetManagerValue("DeadManTimeout", kDeadMan);
        mRig.Init();
    }

    void Play(int steps_I)
    {
        for (int i = 0; i < steps_I; ++i) {
            Step();
        }
        // Everything up, then past DeadManTimeout, lock1's second and lock2.
        if (!mDown.empty()) {
            Note("lift all");
            CFrameScript s;
            LiftAll(s, mDown).Tick();
            mDown.clear();
            Run(s);
        }
        Note("wait");
        Run(CFrameScript().Wait(kDeadMan + 1.0 + 0.3 + 0.5));
    }

    // The first steps_I steps, then the device lets go at once, as a quit,
    // a signal, an unplug, a pause or a disable make it do; then time runs
    // past every timeout, when nothing more may come.
    void PlayCut(int steps_I)
    {
        for (int i = 0; i < steps_I; ++i) {
            Step();
        }
        Note("cut");
        const size_t before = mRig.Rig().Recorded().size();
        mRig.Rig().Device()->LetGo();
        const std::vector<SRecordedFrame>& recorded = mRig.Rig().Recorded();
        Record(std::vector<SRecordedFrame>(recorded.begin() + static_cast<std::ptrdiff_t>(before), recorded.end()));
        mPublishedAtCut = mPublishedDowns;
        Note("wait");
        Run(CFrameScript().Wait(kDeadMan + 1.0 + 0.3 + 0.5));
    }

    // Besides a held button: a drag, gesture or throw begun and not ended,
    // a machine not idle, a press published after the cut.
    std::vector<std::string> Open() const
    {
        std::vector<std::string> open = Held();
        for (const auto& [what, begun] : mBegun) {
            if (begun) {
                open.push_back(what + " begun and not ended");
            }
        }
        if (mRig.machine->DragOpen() || mRig.machine->GestureOpen() || mRig.machine->ThrowOpen()) {
            open.push_back("the machine has a drag, gesture or throw open");
        }
        if (mRig.machine->CurrentState() != 0) {
            open.push_back("the machine is in " + mRig.State());
        }
        if (mPublishedDowns != mPublishedAtCut) {
            open.push_back("a press published after the cut");
        }
        if (!mOutsideGesture.empty()) {
            open.push_back(mOutsideGesture);
        }
        return open;
    }

    // The first scroll, zoom or rotation published outside a gesture while
    // the left button is held (a drag or its lock): each gesture beside a
    // drag goes out between its own start and end, as without the drag.
    std::vector<std::string> OutsideGesture() const
    {
        return mOutsideGesture.empty() ? std::vector<std::string>{} : std::vector<std::string>{mOutsideGesture};
    }

    std::vector<std::string> Held() const
    {
        std::vector<std::string> held;
        for (const auto& [button, down] : mPublished) {
            if (down) {
                held.push_back(button == TouchEvents::eMouseButtonLeft ? "left published down" : "right published down");
            }
        }
        if (mRig.machine->HoldsAnyButton()) {
            held.push_back("the machine holds a button");
        }
        return held;
    }
    std::string Script() const { return mScript.str(); }
    void TraceMachine() { mRig.machine->SetTraceState(true); }
    // Every frame the stages appended to while the script ran, kept from
    // now on: for holding one run against another event for event.
    void KeepFrames() { mKeepFrames = true; }
    // Steps from now on may also move the fingers apart, together or round
    // each other (zooms, rotations, pinches), which the other steps never do.
    void AddOpposedMoves() { mOpposedMoves = true; }
    const std::vector<SRecordedFrame>& Frames() const { return mFrames; }
    Rig& RigUnderTest() { return mRig; }

private:
    bool Chance(double p_I) { return std::uniform_real_distribution<double>(0, 1)(mRandom) < p_I; }
    int Pick(int lo_I, int hi_I) { return std::uniform_int_distribution<int>(lo_I, hi_I)(mRandom); }
    void Note(const std::string& text_I) { mScript << text_I << "; "; }

    void Record(const std::vector<SRecordedFrame>& frames_I)
    {
        if (mKeepFrames) {
            // Copied one by one: an event's type is fixed, so a frame is
            // made anew, never assigned.
            for (const SRecordedFrame& frame : frames_I) {
                mFrames.push_back(frame);
            }
        }
        for (const SRecordedFrame& frame : frames_I) {
            for (const auto& event : frame.events) {
                Count(event);
            }
        }
    }
    void Count(const TouchData::EventEntry& event_I)
    {
        using namespace TouchEvents;
        switch (event_I.first) {
        case mousebutton_publish: {
            const auto& b = std::get<MouseButtonData>(event_I.second);
            mPublished[b.button] = b.action == eMouseActionDown;
            mPublishedDowns += b.action == eMouseActionUp ? 0 : 1;
            break;
        }
        case dragStart: mBegun["drag"] = true; break;
        case dragEnd: mBegun["drag"] = false; break;
        case gestureStart: mBegun["gesture"] = true; break;
        case gestureEnd: mBegun["gesture"] = false; break;
        case pan_publish:
        case zoom_publish:
        case rotate_publish:
            if (!mBegun["gesture"] && mPublished[eMouseButtonLeft] && mOutsideGesture.empty()) {
                mOutsideGesture = "a scroll, zoom or rotation published beside a held drag, outside a gesture";
            }
            break;
        case throw_publish: mBegun["throw"] = true; break;
        case throwStop_publish: mBegun["throw"] = false; break;
        default: break;
        }
    }
    void Run(const CFrameScript& script_I) { Record(mRig.Run(script_I)); }

    void Step()
    {
        switch (Pick(0, mOpposedMoves ? 13 : 11)) {
        case 0:
        case 1:
        case 2: { // land one or more
            const int free = 5 - static_cast<int>(mDown.size());
            if (free == 0) {
                break;
            }
            const int n = Chance(0.5) ? 1 : Pick(1, free);
            CFrameScript s;
            std::ostringstream note;
            note << "land";
            for (int i = 0; i < n; ++i) {
                const std::string name = "f" + std::to_string(mNext++);
                s.Land(name, Pick(100, 1900), Pick(100, 1400));
                mDown.push_back(name);
                note << " " << name;
            }
            Note(note.str());
            Run(s.Tick());
            break;
        }
        case 3:
        case 4: { // lift some, in any order
            if (mDown.empty()) {
                break;
            }
            CFrameScript s;
            std::ostringstream note;
            note << "lift";
            const int n = Chance(0.5) ? 1 : Pick(1, static_cast<int>(mDown.size()));
            for (int i = 0; i < n; ++i) {
                const size_t at = static_cast<size_t>(Pick(0, static_cast<int>(mDown.size()) - 1));
                s.Lift(mDown[at]);
                note << " " << mDown[at];
                mDown.erase(mDown.begin() + static_cast<std::ptrdiff_t>(at));
            }
            Note(note.str());
            Run(s.Tick());
            break;
        }
        case 5:
        case 6: { // move together, slow or fast
            if (mDown.empty()) {
                break;
            }
            const double speed = Chance(0.5) ? 0.1 : 2.0;
            const double angle = Pick(0, 7) * 3.14159265358979 / 4;
            const int frames = Pick(1, 30);
            std::ostringstream note;
            note << "move " << speed << " mm at " << angle << " rad x" << frames;
            Note(note.str());
            CFrameScript s;
            MoveAll(s, mDown, speed * std::cos(angle), speed * std::sin(angle), frames);
            Run(s);
            break;
        }
        case 7: { // pause, with frames while fingers rest
            const int ms = Pick(10, 1500);
            Note("pause " + std::to_string(ms) + " ms");
            CFrameScript s;
            if (mDown.empty()) {
                s.Wait(ms / 1000.0);
            } else {
                for (int t = 0; t < ms; t += 10) {
                    s.Tick();
                }
            }
            Run(s);
            break;
        }
        case 8: { // an option switched mid-touch
            const char* key = mSwitches[static_cast<size_t>(Pick(0, static_cast<int>(mSwitches.size()) - 1))];
            const bool on = Chance(0.5);
            Note(std::string(key) + (on ? " on" : " off"));
            mRig.Set(key, on);
            break;
        }
        case 10:
        case 11: { // a quick tap, often followed soon by the next touch
            const int free = 5 - static_cast<int>(mDown.size());
            if (free == 0) {
                break;
            }
            const int n = Pick(1, std::min(free, 3));
            const int frames = Pick(1, 5);
            const int gap = Pick(0, 120);
            std::ostringstream note;
            note << "tap " << n << " for " << frames << " frames, gap " << gap << " ms";
            Note(note.str());
            CFrameScript s;
            std::vector<std::string> names;
            for (int i = 0; i < n; ++i) {
                names.push_back("f" + std::to_string(mNext++));
                s.Land(names.back(), Pick(100, 1900), Pick(100, 1400));
            }
            s.Tick();
            for (int i = 1; i < frames; ++i) {
                s.Tick();
            }
            LiftAll(s, names).Tick().Wait(gap / 1000.0);
            Run(s);
            break;
        }
        case 12:
        case 13: { // fingers moving against each other: apart or together, or round
            if (mDown.size() < 2) {
                break;
            }
            const double speed = Chance(0.5) ? 0.3 : 1.5;
            const double angle = Pick(0, 7) * 3.14159265358979 / 4;
            const bool round = Chance(0.5);
            const int frames = Pick(2, 20);
            std::ostringstream note;
            note << (round ? "turn " : "spread ") << speed << " mm at " << angle << " rad x" << frames;
            Note(note.str());
            CFrameScript s;
            for (int k = 0; k < frames; ++k) {
                for (size_t i = 0; i < mDown.size(); ++i) {
                    // Every other finger the other way; round turns the
                    // direction a quarter.
                    const double sign = i % 2 == 0 ? -1.0 : 1.0;
                    const double a = round ? angle + 3.14159265358979 / 2 : angle;
                    s.MoveBy(mDown[i], sign * speed * std::cos(a), sign * speed * std::sin(a));
                }
                s.Tick();
            }
            Run(s);
            break;
        }
        case 9: { // the pen takes over
            if (!Chance(0.3)) {
                break;
            }
            Note("arbitration");
            TouchData frame;
            frame.addEvent<TouchEvents::arbitrationStarted>();
            mRig.machine->ProcessData(frame);
            SRecordedFrame record;
            for (auto pos : frame.allEvents()) {
                record.events.push_back(*pos);
            }
            Record({record});
            break;
        }
        }
    }

    std::mt19937 mRandom;
    std::span<const char* const> mSwitches;
    Rig mRig;
    std::vector<std::string> mDown;
    int mNext = 0;
    std::map<TouchEvents::MouseButton, bool> mPublished;
    std::map<std::string, bool> mBegun;
    size_t mPublishedDowns = 0;
    size_t mPublishedAtCut = 0;
    std::string mOutsideGesture;
    std::ostringstream mScript;
    bool mKeepFrames = false;
    bool mOpposedMoves = false;
    std::vector<SRecordedFrame> mFrames;
};


// The behaviour machine's trace of a seed's script, played again.
template <class Rig, class Play>
std::string PathOf(unsigned seed_I, std::span<const char* const> switches_I, Play play_I)
{
    orveltest::DiagCapture capture;
    CScriptRun<Rig> run(seed_I, switches_I);
    run.TraceMachine();
    play_I(run);
    // A line repeated frame after frame (a pointer moving) is said once with
    // its count.
    std::string path;
    const std::vector<std::string> lines = capture.SyslogMessages();
    for (size_t i = 0; i < lines.size();) {
        size_t same = i + 1;
        while (same < lines.size() && lines[same] == lines[i]) {
            ++same;
        }
        path += lines[i] + (same - i > 1 ? " (x" + std::to_string(same - i) + ")\n" : "\n");
        i = same;
    }
    return path;
}

// Today's seeds_I seeds (orveltest::Seeds), each a script of steps_I steps.
template <class Rig>
void ExpectNoButtonHeld(std::span<const char* const> switches_I, unsigned seeds_I, int steps_I)
{
    const orveltest::SSeedRange seeds = orveltest::Seeds(seeds_I);
    for (unsigned seed = seeds.first; seed < seeds.first + seeds.count; ++seed) {
        CScriptRun<Rig> run(seed, switches_I);
        run.Play(steps_I);
        std::vector<std::string> held = run.Held();
        for (const std::string& fault : run.OutsideGesture()) {
            held.push_back(fault);
        }
        EXPECT_TRUE(held.empty()) << "seed " << seed << ": " << testing::PrintToString(held) << "\nscript: "
                                  << run.Script() << "\npath:\n"
                                  << PathOf<Rig>(seed, switches_I, [&](CScriptRun<Rig>& again) { again.Play(steps_I); });
    }
}

// Scripts of up to steps_I steps cut at a random step by the device letting
// go: nothing held, nothing begun left open, nothing pressed after.
template <class Rig>
void ExpectNothingHeldAfterCut(std::span<const char* const> switches_I, unsigned seeds_I, int steps_I)
{
    const orveltest::SSeedRange seeds = orveltest::Seeds(seeds_I);
    for (unsigned seed = seeds.first; seed < seeds.first + seeds.count; ++seed) {
        CScriptRun<Rig> run(seed, switches_I);
        const int steps = 1 + static_cast<int>(seed % static_cast<unsigned>(steps_I));
        run.PlayCut(steps);
        const std::vector<std::string> open = run.Open();
        EXPECT_TRUE(open.empty()) << "seed " << seed << ": " << testing::PrintToString(open) << "\nscript: "
                                  << run.Script() << "\npath:\n"
                                  << PathOf<Rig>(seed, switches_I, [&](CScriptRun<Rig>& again) { again.PlayCut(steps); });
    }
}

} // namespace pipelinetest
