// Replays a fuzz target's corpus: `fuzz_replay <Name> <folder>...` sends
// every regular file below the folders through that target's
// LLVMFuzzerTestOneInput once.
#include "fuzz/ReplayMain.h"

#include "fuzz/FuzzFile.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv)
{
    // Walks the table, which ends with a null-named entry, to the target named by the first
    // argument; with no argument the walk runs to that end entry, so the usage is printed.
    const orvelfuzz::ReplayTarget* target = orvelfuzz::kReplayTargets;
    while (target->name != nullptr && (argc < 2 || std::strcmp(target->name, argv[1]) != 0)) {
        ++target;
    }
    if (target->name == nullptr) {
        std::fprintf(stderr, "usage: %s <target> <corpus folder>...\ntargets:", argv[0]);
        for (const auto* t = orvelfuzz::kReplayTargets; t->name != nullptr; ++t) {
            std::fprintf(stderr, " %s", t->name);
        }
        std::fprintf(stderr, "\n");
        // Status 2 for an unknown or missing target name, set apart from the 1 of a missing folder
        // or an empty corpus.
        return 2;
    }
    orvelfuzz::UseOwnFolders();
    size_t count = 0;
    for (int i = 2; i < argc; ++i) {
        std::error_code ec;
        // A path that is not a directory stops the run with status 1, after the folders before it
        // have already been replayed.
        if (!std::filesystem::is_directory(argv[i], ec)) {
            std::fprintf(stderr, "no corpus folder %s\n", argv[i]);
            return 1;
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i])) {
            if (!entry.is_regular_file()) {
                continue;
            }
            std::ifstream in(entry.path(), std::ios::binary);
            // Reads the whole file as bytes; an empty file gives an empty vector, passed on with
            // size 0.
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The target's return value is not looked at.
            target->testOneInput(bytes.data(), bytes.size());
            ++count;
        }
    }
    std::printf("replayed %zu inputs\n", count);
    // Exits 1 when no file was replayed, also when no folder was given at all.
    return count > 0 ? 0 : 1;
}
