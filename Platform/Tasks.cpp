/*
 * Starts helper programs as child processes with their standard output on a pipe, and waits for
 * them to end. It also answers three privilege questions: whether this process counts as root
 * (tests can override the answer), whether a tool can be changed only by root, and which named
 * rights are held. A caller of SpawnWithOutputPipe reads the returned end until end of file, then
 * passes the pid to WaitForChild. Authorization::Acquire asks ProcessIsPrivileged, so the override
 * also decides which rights are granted.
 */
#include "Platform/Tasks.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace plat {

namespace {

// 0: real answer, 1: privileged, 2: not privileged.
std::atomic<int> sPrivilegeOverride{0};

// For example, "/usr/bin/tool" gives "/usr/bin", "/usr" gives "/", and a path with no slash also
// gives "/".
std::string ParentFolder(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

bool Refuse(std::string* why_O, const std::string& text)
{
    if (why_O) {
        *why_O = text;
    }
    return false;
}

} // namespace

std::optional<ChildWithOutput> SpawnWithOutputPipe(const std::string& path, const std::vector<std::string>& arguments)
{
    if (path.empty()) {
        return std::nullopt;
    }
    int fds[2];
    // O_CLOEXEC keeps both ends out of any other program started meanwhile. The dup2 onto
    // descriptor 1 gives the child a copy without the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);

    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) {
        return std::nullopt;
    }
    // Input comes from /dev/null and the pipe's write end becomes standard output. Standard error
    // is not touched. If either action cannot be added, the spawn is skipped but the actions are
    // still destroyed.
    bool ready = ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
                 ::posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), 1) == 0;

    std::vector<std::string> argvStore;
    argvStore.reserve(arguments.size() + 1);
    argvStore.push_back(path);
    argvStore.insert(argvStore.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argvStore) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    pid_t pid = -1;
    if (ready) {
        ready = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    }
    ::posix_spawn_file_actions_destroy(&actions);
    if (!ready) {
        return std::nullopt;
    }
    // Only the child may hold the writing end, so that its exit ends the stream.
    writeEnd.Reset();
    return ChildWithOutput{pid, std::move(readEnd)};
}

int WaitForChild(pid_t pid)
{
    if (pid <= 0) {
        return -1;
    }
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    if (done != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ProcessIsPrivileged()
{
    switch (sPrivilegeOverride.load()) {
    case 1:
        return true;
    case 2:
        return false;
    default:
        return ::geteuid() == 0;
    }
}

void SetPrivilegeOverride(std::optional<bool> privileged)
{
    // None maps to 0, true to 1 and false to 2, the values the switch in ProcessIsPrivileged
    // reads.
    sPrivilegeOverride.store(!privileged ? 0 : (*privileged ? 1 : 2));
}

bool PrivilegedToolIsSafe(const std::string& path, std::string* why_O)
{
    if (path.empty() || path.front() != '/') {
        return Refuse(why_O, "not an absolute path");
    }
    // The folders that count are those the file really lies in.
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) {
        return Refuse(why_O, "cannot be resolved");
    }
    const std::string resolved(real);
    std::free(real);
    struct stat st {};
    if (::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return Refuse(why_O, "not a regular file");
    }
    if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return Refuse(why_O, "writable by others than root");
    }
    std::string folder = resolved;
    // Walks from the file's own folder up to "/", checking "/" as well: "/usr/bin/tool" checks
    // "/usr/bin", then "/usr", then "/".
    do {
        folder = ParentFolder(folder);
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return Refuse(why_O, "folder cannot be checked: " + folder);
        }
        const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        // Root must own every folder. A folder that group or others can write passes only when it
        // has the sticky bit.
        if (st.st_uid != 0 || (othersWrite && (st.st_mode & S_ISVTX) == 0)) {
            return Refuse(why_O, "folder writable by others than root: " + folder);
        }
    } while (folder != "/");
    return true;
}

bool Authorization::Acquire(const std::string& right)
{
    // A right already held returns true without asking about privilege again, and it is never
    // added twice.
    if (std::find(mRights.begin(), mRights.end(), right) != mRights.end()) {
        return true;
    }
    if (!ProcessIsPrivileged()) {
        return false;
    }
    mRights.push_back(right);
    return true;
}

void Authorization::Release()
{
    mRights.clear();
}

} // namespace plat
