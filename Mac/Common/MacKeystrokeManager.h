#pragma once

#include "Common/Commands/Keystroke.h"

#include <cstdint>
#include <memory>
#include <string>

// The keystroke manager of this platform: macOS virtual key codes and
// entity names, key strokes written in the raw-key form.
class CMacKeystrokeManager : public CKeystrokeManager {
public:
    struct EntityToKeycodeStruct {
        const char* entity;
        uint8_t keyCode;
    };

    CMacKeystrokeManager();
    // The maker behind CKeystrokeManager::SharedInstance.
    static std::unique_ptr<CKeystrokeManager> New();
    ~CMacKeystrokeManager() override;

    std::string EncodeKeystroke(const SKeystroke& keystroke) override;
    EModifier EModifierFromLegacyEModifiersType(EModifiersType legacy) override;
    std::string EncodeModifiers(unsigned modifiers) override;
    std::string EncodeKeyCode(unsigned keyCode, void* layout) override;
};
