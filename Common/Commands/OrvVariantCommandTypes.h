#pragma once

// Value nodes that hold a side button's command or a vote table. Each keeps
// its own settings form; the node hands the entry to the class. Nodes of
// these types use ThreadPolicySemaphore.

#include "Common/Foundation/OrvVariant.h"

#include "Common/Commands/Command.h"
#include "Common/Commands/Votes.h"
#include "Common/Settings/SettingsMap.h"

#include <memory>
#include <string>

// The entry is the command's own map; an entry that is no map changes
// nothing.
template <>
struct OrvVariantTraits<CCommand> : OrvVariantTraitsDefaults<CCommand> {
    static void WriteEntry(CSettingsMap& map_IO, const std::string& key_I, const CCommand& value_I)
    {
        map_IO.SetKeyAndObject(key_I, value_I.SaveSettings());
    }
    static CCommand ReadEntry(const CSettingsMap& map_I, const std::string& key_I, const CCommand& current_I)
    {
        CCommand result = current_I;
        result.ReadSettings(map_I.ObjectForKey<CSettingsMap>(key_I));
        return result;
    }
};

// A command node serves the command's own parameters by packet and tells its
// subscribers only when a Set changed the command; it also answers its name.
template <>
void COrvVariant<CCommand, ThreadPolicySemaphore>::PerformEventCommand(CEventPacket& event_IO);
// The command read becomes the node's default and the command's own.
template <>
void COrvVariant<CCommand, ThreadPolicySemaphore>::DefaultFromSettings(std::shared_ptr<CSettingsMap> map_I);

// Vote tables are rebuilt by the device models, never stored: the entry is
// an empty map and reading it changes nothing.
template <>
struct OrvVariantTraits<CVotes> : OrvVariantTraitsDefaults<CVotes> {
    static void WriteEntry(CSettingsMap& map_IO, const std::string& key_I, const CVotes& value_I)
    {
        map_IO.SetKeyAndObject(key_I, value_I.ToSettings());
    }
    static CVotes ReadEntry(const CSettingsMap& map_I, const std::string& key_I, const CVotes& current_I)
    {
        CVotes result = current_I;
        result.FromSettings(map_I.ObjectForKey(key_I));
        return result;
    }
    static bool Modified(const CVotes&, const CVotes&) { return false; }
};

// A vote table travels as its 69 characters "0" and "1".
template <>
void COrvVariant<CVotes, ThreadPolicySemaphore>::PerformEventCommand(CEventPacket& event_IO);
