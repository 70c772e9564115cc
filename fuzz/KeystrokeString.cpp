// Keystroke strings come from preference files, the per-application gesture
// file and peers: any text must decode without failing, its canonical form
// must be stable and decode to the same key strokes, and the preference
// string must read and write it back.
#include "Common/Commands/CString.h"
#include "fuzz/FuzzSupport.h"
#include "Mac/Common/MacKeystrokeManager.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orvelfuzz::RefuseAssertions("KeystrokeString");
    // A fresh keystroke manager for each input, so a failure reproduces from
    // its one input.
    struct SFreshKeystrokes {
        ~SFreshKeystrokes() { CKeystrokeManager::DisposeInstance(); }
    } fresh;
    CKeystrokeManager* manager = CKeystrokeManager::SharedInstance();
    const std::string text(reinterpret_cast<const char*>(data), size);

    const SKeystrokeList keystrokes = manager->DecodeKeystrokeString(text, 0);
    const std::string neutral = manager->EncodeKeystrokes(keystrokes);
    if (manager->DecodeKeystrokeString(neutral, 0) != keystrokes || manager->NeutralKeystrokes(neutral, 0) != neutral) {
        std::abort();
    }
    for (const SKeystroke& k : keystrokes) {
        if (k.mCharacter > 0x10FFFF || (k.mCharacter >= 0xD800 && k.mCharacter <= 0xDFFF)) {
            std::abort();
        }
    }

    CString pref;
    pref.DecodePrefString(text);
    const std::string written = pref.EncodePrefString();
    if (pref.GetFlatString().size() > CString::kMaxFlatLength) {
        std::abort();
    }
    if (!pref.flat()) {
        CString again;
        again.DecodePrefString(written);
        if (again.GetToKEString() != pref.GetToKEString()) {
            std::abort();
        }
    }
    (void)pref.GetToKeystrokes();
    return 0;
}
