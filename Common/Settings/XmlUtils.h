#pragma once

#include <string>

// Helpers over libxml2 for the XML form of settings trees.
namespace XmlUtils {

// True when the text is a valid XML element name by libxml2's rule, with no
// surrounding spaces; the empty text and text holding a zero byte are not.
bool ValidateNodeName(const std::string& name);

} // namespace XmlUtils
