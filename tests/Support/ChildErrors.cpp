/*
 * Points a child's standard error at a file in a temporary folder of the object's own, either
 * through spawn file actions built at construction or by redirecting descriptor 2 in a forked
 * child, then reads that file back to check its assertion lines.
 */
#include "tests/Support/ChildErrors.h"

#include "tests/Support/FileText.h"
#include "tests/Support/UnaskedAssertions.h"

#include <fcntl.h>
#include <unistd.h>

namespace orveltest {

ChildErrors::ChildErrors() : mPath((mDir.Path() / "stderr").string())
{
    posix_spawn_file_actions_init(&mActions);
    posix_spawn_file_actions_addopen(&mActions, STDERR_FILENO, mPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
}

ChildErrors::~ChildErrors()
{
    posix_spawn_file_actions_destroy(&mActions);
}

void ChildErrors::IntoFile() const
{
    const int fd = ::open(mPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Standard error stays as it was when the open fails.
    if (fd >= 0 && fd != STDERR_FILENO) {
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
}

std::string ChildErrors::Text() const
{
    return ReadFile(mPath);
}

void ChildErrors::Expect(const std::string& program_I, std::initializer_list<const char*> asked_I) const
{
    ExpectNoAssertionLines(program_I, Text(), asked_I);
}

} // namespace orveltest
