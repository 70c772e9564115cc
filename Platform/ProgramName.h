#pragma once

namespace plat {

// The name a program goes by on every line it writes to standard error
// ("glidewell: ..."), whatever its executable is called (the driver's is
// "Glidewell" in its bundle). Until a program sets it, the executable's.
// `name` must outlive the program: a literal.
void SetProgramName(const char* name);
const char* ProgramName();

} // namespace plat
