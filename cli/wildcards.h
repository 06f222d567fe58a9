// The wildcards of a Windows command line: cmd and PowerShell hand "*.txt"
// to the program as it is, and it is the program that expands it, as the
// GNU tools' Windows ports do. On other systems the shell has expanded them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::filter {

// Which of the arguments after the program's name `commandLine` quotes, read
// by the rules CommandLineToArgvW reads it with (backslashes before a quote
// halved, "" inside quotes a quote): true for one that held a quote.
//   quotedArguments("prog a \"b*\" c") == {false, true, false}
std::vector<bool> quotedArguments(std::string_view commandLine);

// The arguments with each one that `quoted` does not mark and that holds *
// or ? in its last component replaced by the names in its folder that it
// matches, in any case, sorted. One that
// matches nothing stays as it is, so the program says that there is no such
// file. `quoted` shorter than `args` marks nothing beyond its end.
//   expandWildcards({"-o", "x", "*.txt"}, {}) == {"-o", "x", "a.txt", "b.txt"}
std::vector<std::string> expandWildcards(const std::vector<std::string>& args,
                                         const std::vector<bool>& quoted);

// The program's own command line, as UTF-8 (Windows only; empty elsewhere).
std::string rawCommandLine();

}  // namespace velmora::filter
