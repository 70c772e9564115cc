// Several pads at once, one of them cut off in the middle of its gesture:
// what each pad plays, and what the event log must show of the gestures of
// the pads that stay. Shared by the tests of the driver in this process and
// of the driver program.

#pragma once

#include "Common/Foundation/EventPacket.h"
#include "Mac/Common/DeviceInfo.h"
#include "Mac/Common/IOUtils.h"
#include "Platform/EventSink.h"
#include "Platform/Recording.h"
#include "Platform/RunLoop.h"
#include "Platform/Users.h"
#include "Platform/VirtualSensor.h"
#include "tests/Common/Devices/PadScript.h"
#include "tests/Mac/DerazIrovud/Source/PostedHolds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace padsapart {

// What one pad does: a two-finger scroll (ending in a throw), zoom or
// rotation, a tap and then a drag on the finger down again (the left button
// held), one finger moving the pointer, or taps.
enum class EPlay { Scroll, Zoom, Rotation, Drag, Move, Taps };

inline const char* Name(EPlay play_I)
{
    switch (play_I) {
    case EPlay::Scroll: return "scroll";
    case EPlay::Zoom: return "zoom";
    case EPlay::Rotation: return "rotation";
    case EPlay::Drag: return "drag";
    case EPlay::Move: return "move";
    case EPlay::Taps: return "taps";
    }
    return "?";
}

// The pad's gesture, its first report 0.3 s into the recording and its
// fingers down for 3 s; `cutAt` > 0 keeps only that many reports, the
// fingers still down at the last. Pad `index` has a place of its own.
inline plat::Recording Play(EPlay play_I, size_t index_I, size_t cutAt_I = 0)
{
    auto family = [](const char* name_I) {
        for (const PadScript::Family& each : PadScript::Families()) {
            if (std::string(each.name) == name_I) {
                return each.fingers;
            }
        }
        return std::vector<PadScript::Finger>{};
    };
    PadScript::Script script(PadScript::kQuarrin);
    switch (play_I) {
    case EPlay::Scroll: script.Gesture(family("scroll with its throw"), 300.0); break;
    case EPlay::Zoom: script.Gesture(family("zoom with its cue"), 300.0); break;
    case EPlay::Rotation: script.Gesture(family("rotation"), 300.0); break;
    case EPlay::Drag: script.Gesture({{1000, 1000, 0, 0, 0, 4}, {1000, 1000, 2000, 1500, 12, 300}}, 300.0); break;
    case EPlay::Move: script.Gesture({{1000, 1000, 2000, 1500, 0, 300}}, 300.0); break;
    case EPlay::Taps:
        for (int tap = 0; tap < 5; ++tap) {
            script.Gesture({{2000, 2000, 0, 0, 0, 5}}, tap == 0 ? 600.0 : 400.0);
        }
        break;
    }
    plat::Recording recording = script.Take();
    recording.locationID = 0x14100000 + static_cast<uint32_t>(index_I) * 0x100000;
    if (cutAt_I > 0 && cutAt_I < recording.reports.size()) {
        recording.reports.resize(cutAt_I);
    }
    return recording;
}

// The device path of the pad that plays the recording.
inline std::string PathOf(const plat::Recording& recording_I)
{
    return IOUtils::DevicePathFromInfo(DeviceInfo{recording_I.vendorID, recording_I.productID,
                                                  recording_I.locationID, recording_I.usage, recording_I.usagePage});
}

// A peer's Set of the pad's "Enabled" over the port, the pad addressed by
// its path; answers the status.
inline uint16_t SwitchPad(CEventPacketRouter* driver_I, const std::string& path_I, bool on_I)
{
    CEventPacket set;
    set.SetCommand(ECommandSet)
        .AddKey(EObjectIDDriver)
        .AddKey(EObjectIDTDMgr)
        .AddKeyString(EObjectIDTD, path_I)
        .AddKey(EParameterIDEnabled);
    set.PackData_(on_I);
    set.SetRemote(true);
    driver_I->ProcessEvent(set);
    return set.Status();
}

// The pads' play is over: each has played all it had, and the driver in
// this process goes with what it left on the main loop.
template <class Driver>
void EndPlay(const std::vector<std::unique_ptr<plat::VirtualSensor>>& pads_I, Driver& driver_I)
{
    for (const auto& pad : pads_I) {
        EXPECT_FALSE(pad->IsReplaying()) << "played " << pad->ReportsSent();
        pad->Stop();
    }
    driver_I.reset();
    plat::ResetEventSink();
    plat::ResetConsoleUser();
    plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
}

// Runs the main loop for `slices_I` tenths of a second, and answers the
// event log's lines of what it posted meanwhile. The recorder keeps the
// latest posts: they are taken as they come.
inline std::vector<std::string> ServeAndLog(int slices_I)
{
    std::vector<std::string> lines;
    uint64_t taken = 0;
    for (int slice = 0; slice < slices_I; ++slice) {
        plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0.1, false);
        for (const plat::PostedEvent& posted : plat::PostedEvents()) {
            if (posted.sequence > taken) {
                taken = posted.sequence;
                lines.push_back(plat::EventLogLine(posted));
            }
        }
    }
    return lines;
}

// An event log line, said shortly: "wheel change" for a scroll with its
// phase ("wheel" alone without one), "zoom! begin" for a gesture's begin or
// end, "zoom. change" for an amount with its phase; other events by name.
inline std::string Token(const std::string& line_I)
{
    const std::string event = orveltest::LogText(line_I, "event");
    const std::string phase = orveltest::LogText(line_I, "phase");
    if (event == "scroll") {
        return phase.empty() ? "wheel" : "wheel " + phase;
    }
    if (event == "gesture") {
        return orveltest::LogText(line_I, "gesture") + (orveltest::LogHasAmount(line_I) ? ". " : "! ") + phase;
    }
    return event;
}

// The native gesture kind of a play, as the log names it; "" for none.
inline std::string Kind(EPlay play_I)
{
    switch (play_I) {
    case EPlay::Scroll: return "scroll";
    case EPlay::Zoom: return "zoom";
    case EPlay::Rotation: return "rotate";
    default: return "";
    }
}

// What is wrong in the log of a run where the first pad of `plays_I` was
// cut off mid-gesture (unplugged), or none when `cut_I` is false. Each kind
// of gesture the pads that stay make must be whole: one begin and one end,
// its amounts one phase (a begin, changes, one end before the gesture's),
// its scrolls "change" up to its end, and where the cut pad made something
// else, the gesture goes on after the cut pad was let go (its gesture
// ended, its button up) and ends later. A drag of a pad that stays drags
// on after the cut and is released at its end. Nothing is left begun or
// held.
inline std::vector<std::string> Broken(const std::vector<std::string>& lines_I, const std::vector<EPlay>& plays_I,
                                       bool cut_I)
{
    std::vector<std::string> tokens;
    for (const std::string& line : lines_I) {
        tokens.push_back(Token(line));
    }
    auto first = [&tokens](const std::string& token_I) {
        const auto at = std::find(tokens.begin(), tokens.end(), token_I);
        return at == tokens.end() ? -1 : static_cast<long>(at - tokens.begin());
    };
    auto last = [&tokens](const std::string& token_I) {
        const auto at = std::find(tokens.rbegin(), tokens.rend(), token_I);
        return at == tokens.rend() ? -1 : static_cast<long>(tokens.rend() - at - 1);
    };
    auto count = [&tokens](const std::string& token_I) {
        return std::count(tokens.begin(), tokens.end(), token_I);
    };
    std::vector<std::string> broken = orveltest::GesturesOpenInLog(lines_I);
    for (const char* button : {"left", "right", "other"}) {
        if (last(std::string(button) + "Down") > last(std::string(button) + "Up")) {
            broken.push_back(std::string(button) + " down, never up");
        }
    }
    // Where the cut pad was let go: its gesture's end, or its button's up.
    long cutAt = -1;
    if (cut_I) {
        const std::string cutKind = Kind(plays_I.front());
        bool shared = false;
        for (size_t pad = 1; pad < plays_I.size(); ++pad) {
            shared = shared || Kind(plays_I[pad]) == cutKind || plays_I[pad] == plays_I.front();
        }
        if (!shared) {
            cutAt = plays_I.front() == EPlay::Drag ? last("leftUp") : first(cutKind + "! end");
            if (cutAt < 0) {
                broken.push_back(std::string("the cut ") + Name(plays_I.front()) + " never let go");
            }
        }
    }
    for (size_t pad = cut_I ? 1 : 0; pad < plays_I.size(); ++pad) {
        const EPlay play = plays_I[pad];
        const std::string kind = Kind(play);
        const std::string what = std::string(Name(play)) + ": ";
        if (play == EPlay::Drag) {
            const long lastDrag = last("leftDrag");
            if (lastDrag < cutAt + 1) {
                broken.push_back(what + "no drag after the cut");
            }
            if (last("leftUp") < lastDrag) {
                broken.push_back(what + "released before its last drag");
            }
            continue;
        }
        if (kind.empty()) {
            continue;
        }
        const long begin = first(kind + "! begin");
        const long end = last(kind + "! end");
        if (count(kind + "! begin") != 1 || count(kind + "! end") != 1 || begin > end) {
            broken.push_back(what + std::to_string(count(kind + "! begin")) + " begins, " +
                             std::to_string(count(kind + "! end")) + " ends");
        }
        if (end <= cutAt) {
            broken.push_back(what + "ended as the cut pad was let go");
        }
        if (play == EPlay::Scroll) {
            long changes = 0;
            for (long i = 0; i < static_cast<long>(tokens.size()); ++i) {
                const std::string& token = tokens[static_cast<size_t>(i)];
                if (token.rfind("wheel", 0) != 0) {
                    continue;
                }
                if (i < end && token != "wheel change") {
                    broken.push_back(what + "a scroll before its end as " + token);
                }
                if (i > end && token == "wheel change") {
                    broken.push_back(what + "a scroll after its end as " + token);
                }
                changes += i > cutAt && token == "wheel change" ? 1 : 0;
            }
            if (changes == 0) {
                broken.push_back(what + "no scroll after the cut");
            }
            continue;
        }
        // An amount kind: one phase, begun first and ended last.
        const long phaseBegin = first(kind + ". begin");
        const long phaseEnd = last(kind + ". end");
        if (count(kind + ". begin") != 1 || count(kind + ". end") != 1 || phaseBegin < begin ||
            phaseEnd > end) {
            broken.push_back(what + std::to_string(count(kind + ". begin")) + " phase begins, " +
                             std::to_string(count(kind + ". end")) + " phase ends");
        }
        if (last(kind + ". change") > phaseEnd || first(kind + ". change") < phaseBegin) {
            broken.push_back(what + "an amount outside its phase");
        }
        if (last(kind + ". change") <= cutAt) {
            broken.push_back(what + "no amount after the cut");
        }
    }
    return broken;
}

// The log said shortly, runs of one token counted: for a failure's message.
inline std::string Story(const std::vector<std::string>& lines_I)
{
    std::string story;
    std::string previous;
    size_t run = 0;
    auto flush = [&] {
        if (run > 0) {
            story += previous + (run > 1 ? " x" + std::to_string(run) : std::string()) + ", ";
        }
    };
    for (const std::string& line : lines_I) {
        const std::string token = Token(line);
        if (token == "move") {
            continue;
        }
        if (token != previous) {
            flush();
            previous = token;
            run = 0;
        }
        ++run;
    }
    flush();
    return story;
}

} // namespace padsapart
