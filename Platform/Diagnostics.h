#pragma once

#include <functional>
#include <string>

namespace plat {

// Where broken expectations and fixed log messages go. By default the
// assertion line goes to standard error and log messages to syslog(3);
// tests install a hook to capture both.
enum class LogLevel { Critical, Error, Warning, Notice, Info, Debug };

enum class DiagKind { Assertion, Syslog };

struct DiagRecord {
    DiagKind kind;
    LogLevel level;     // Syslog only
    std::string text;   // the full assertion line, or the syslog message
    std::string expr;   // Assertion only: the expression or quoted message
};

using DiagHook = std::function<void(const DiagRecord&)>;

// Replaces the hook (empty restores the defaults); returns the previous one.
DiagHook SetDiagHook(DiagHook hook);

// What becomes of a record when no hook is installed; a hook that keeps only
// some records hands the others on here.
void DeliverByDefault(const DiagRecord& rec);

// Writes "<program>: Assert:(<expr>) in <file> at <line>" to standard error
// and returns; execution goes on. The record a hook gets holds the line
// without the program's name, ended by a newline. A file named from the
// root (a build's __FILE__) is named by its last component only: where the
// program was built is nobody's business. An assertion is for what the
// program itself got wrong, never for what a peer or a sensor sent.
void ReportAssertion(const char* expr, const char* file, int line);

} // namespace plat

// The source file's name without its folders, fixed when it is compiled:
// what an assertion names (no build folder lands in the program).
#if defined(__FILE_NAME__)
#define PLAT_SOURCE_FILE __FILE_NAME__
#else
#define PLAT_SOURCE_FILE __FILE__
#endif

namespace plat {

// One fixed message to the system log. When no system log can take it now,
// errors and worse go to standard error instead, one line each, so that a
// failure is never silent; notices and chatter are dropped there, so that a
// normal run prints nothing. Never waits on a reader: the log's socket is
// connected once, without blocking, and kept (a log that is not there is
// looked for again every 10 s), and standard error is given a quarter of a
// second at most.
void Syslog(LogLevel level, const std::string& message);

// The socket the system log listens on (datagram or stream):
// $ORVEL_SYSLOG_SOCKET, else "/dev/log"; tests point it elsewhere. Anything
// else at that path, or nothing, sends the lines to standard error. Returns
// the previous path.
std::string SetSystemLogSocket(std::string path);

} // namespace plat
