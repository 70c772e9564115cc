#pragma once

#include "Common/Foundation/StringUtilities.h"
#include "Common/Settings/XmlUtils.h"

#include <string>

// Text rules the XML and property-list readers share.
namespace SettingsXmlText {

// The "]" of a keystroke string as written inside its CDATA section.
inline constexpr const char* kRightBracketMarkup = "&rsqbracket;";

// All text inside the element, white space removed at both ends.
inline std::string TrimmedValue(XmlUtils::_xmlNode* element)
{
    return StringUtilities::Trim_Copy(XmlUtils::GetNodeValue(element));
}

// The trimmed text of a keystroke-string element, brackets restored (the
// markup is matched in any letter case).
inline std::string KEStringValue(XmlUtils::_xmlNode* element)
{
    std::string text = TrimmedValue(element);
    StringUtilities::IReplaceAll(text, kRightBracketMarkup, "]");
    return text;
}

} // namespace SettingsXmlText
