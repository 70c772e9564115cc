// The one holder of process-wide instances: made once, ended by dispose, or
// by the instance's own destructor for a class that allows it.

#include "Common/Foundation/SingleInstance.h"

#include <gtest/gtest.h>

namespace {

// Ends itself the way the driver root may: its destructor has the holder
// let go of it.
struct SSelfEnding {
    static inline int sAlive = 0;
    SSelfEnding() { ++sAlive; }
    ~SSelfEnding()
    {
        CSingleInstance<SSelfEnding>::Holder().Forget(this);
        --sAlive;
    }
    SSelfEnding(const SSelfEnding&) = delete;
    SSelfEnding& operator=(const SSelfEnding&) = delete;
};

SSelfEnding* Shared(int* makes)
{
    return CSingleInstance<SSelfEnding>::Holder().Get([makes] {
        ++*makes;
        return std::make_unique<SSelfEnding>();
    });
}

} // namespace

TEST(SingleInstanceTest, MadeOnceEndedByDisposeOrByItsOwnDestructor)
{
    CSingleInstance<SSelfEnding>& holder = CSingleInstance<SSelfEnding>::Holder();
    int makes = 0;
    SSelfEnding* const first = Shared(&makes);
    EXPECT_EQ(Shared(&makes), first);
    EXPECT_EQ(makes, 1);

    SSelfEnding stranger;
    holder.Forget(&stranger);   // not the held one: nothing changes
    EXPECT_EQ(holder.Peek(), first);

    delete first;
    EXPECT_EQ(holder.Peek(), nullptr);
    EXPECT_EQ(SSelfEnding::sAlive, 1);   // only the stranger; the holder did not delete it again

    SSelfEnding* const second = Shared(&makes);
    EXPECT_EQ(makes, 2);
    holder.Dispose();
    EXPECT_EQ(holder.Peek(), nullptr);
    EXPECT_EQ(SSelfEnding::sAlive, 1);
    static_cast<void>(second);
}
