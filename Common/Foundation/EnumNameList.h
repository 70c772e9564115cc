#pragma once

// Enumerations whose numbers are shared with peers or files are written once,
// as a list X(name, value). The enumeration and its name table both expand
// that list, so a name can never print for the wrong number.
#define ORV_ENUMERATOR(name, value) name = value,
