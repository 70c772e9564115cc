/*
 * Checks that a frame carries a side button's CCommand by value: a copied frame keeps the original
 * after the first frame's command is edited in place, and extracting the event as another type
 * throws std::bad_any_cast.
 */
#include "Common/Commands/Command.h"
#include "Common/Foundation/TouchData.h"

#include <gtest/gtest.h>

#include <any>

using namespace TouchEvents;

// A frame holds a side button's command by value, out of line.
TEST(TouchDataTest, SideButtonCommandsTravelByValue) {
    CCommand command;
    command.SetKeystrokeString("cmd+c");
    TouchData frame;
    frame.addEvent<sidebuttonDown_publish>(command);
    TouchData copy = frame;
    TouchData::Extract<sidebuttonDown_publish>(frame.firstEvent()).SetKeystrokeString("cmd+v");
    EXPECT_EQ(copy.peekEvent<sidebuttonDown_publish>(), command);
    EXPECT_NE(frame.peekEvent<sidebuttonDown_publish>(), command);
    EXPECT_THROW(TouchData::Extract<tap>(frame.firstEvent()), std::bad_any_cast);
}

