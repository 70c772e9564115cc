#pragma once

// A child's standard error, into a file of its own, read once the child
// has ended: each assertion line in it is a failure of the running test,
// as for the driver and the utility. For a program the test starts
// (Actions()) and for a forked child that runs the program's code
// (IntoFile(), in the child).
#include "tests/Support/TestEnvironment.h"

#include <initializer_list>
#include <spawn.h>
#include <string>

namespace orveltest {

class ChildErrors {
public:
    ChildErrors();
    ~ChildErrors();
    ChildErrors(const ChildErrors&) = delete;
    ChildErrors& operator=(const ChildErrors&) = delete;

    // For posix_spawn: standard error to the file.
    const posix_spawn_file_actions_t* Actions() const { return &mActions; }
    // In a forked child, first: its standard error to the file.
    void IntoFile() const;

    // What the child printed so far.
    std::string Text() const;
    // Once the child ended: its assertion lines fail the running test,
    // naming `program_I`, unless the line holds one of `asked_I`.
    void Expect(const std::string& program_I, std::initializer_list<const char*> asked_I = {}) const;

private:
    TempDir mDir;
    std::string mPath;
    posix_spawn_file_actions_t mActions;
};

} // namespace orveltest
