#include "Common/Settings/XmlUtils.h"

#include <libxml/tree.h>

namespace XmlUtils {

bool ValidateNodeName(const std::string& name)
{
    // libxml2 reads a C string: a zero byte inside would hide the rest.
    if (name.empty() || name.find('\0') != std::string::npos) {
        return false;
    }
    return xmlValidateName(reinterpret_cast<const xmlChar*>(name.c_str()), 0) == 0;
}

} // namespace XmlUtils
