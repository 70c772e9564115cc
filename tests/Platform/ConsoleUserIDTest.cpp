/*
 * Checks that ConsoleUserID, which answers only a uid, agrees with QueryConsoleUser in each
 * scripted console state. The states are the process's own user, another user, nobody (uid 0), and
 * an unavailable session store, where the uid is empty and storeAvailable is false.
 */
#include "Platform/Users.h"

#include <gtest/gtest.h>

#include <optional>
#include <unistd.h>

// The uid-only question answers what the full one does, in every state of
// the stand-in.
TEST(ConsoleUserID, AgreesWithTheFullAnswer)
{
    struct SCase {
        const char* name;
        void (*script)();
        std::optional<uid_t> uid;
    };
    const SCase cases[] = {
        {"this process's user", [] { plat::ResetConsoleUser(); }, ::getuid()},
        {"someone else", [] { plat::SetConsoleUser({"someone", 4321, 20}); }, 4321},
        {"nobody", [] { plat::SetNoConsoleUser(); }, 0},
        {"no session store", [] { plat::SetConsoleStoreAvailable(false); }, std::nullopt},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the reset state, so no script leaks into the next.
        plat::ResetConsoleUser();
        c.script();
        EXPECT_EQ(plat::ConsoleUserID(), c.uid);
        const plat::ConsoleUserAnswer full = plat::QueryConsoleUser("test");
        EXPECT_EQ(full.storeAvailable, c.uid.has_value());
        if (full.storeAvailable) {
            EXPECT_EQ(full.user.uid, *c.uid);
        }
    }
    plat::ResetConsoleUser();
}
