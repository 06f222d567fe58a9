// The filter's command line.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "charsets.h"
#include "conversion.h"

namespace velmora::filter {

// The character set of the input (--from, automatic by default) or of
// --decode's output (--to: Windows-1251 or UTF-8).
using velmora::Charset;

struct Arguments {
    ConversionOptions options;
    Charset from = Charset::automatic;
    bool report = false;
    // --markup: the escapes leave WML markup alone. --check: the input is
    // checked as a deck instead of converted.
    bool markup = false;
    bool check = false;
    // --decode: the references and "$$" of a converted text become
    // characters again, written in `to` (absent: the input's charset).
    bool decode = false;
    std::optional<Charset> to;
    // --compile: each FILE converted, then compiled to WBXML as a WAP
    // gateway compiles it. --deck-limit: with --check --markup, each deck
    // whose compiled size is over this many bytes is a finding; the name
    // given for it, when a phone's.
    bool compile = false;
    std::optional<std::size_t> deckLimit;
    std::string deckLimitName;
    bool help = false;
    bool version = false;
    // -o FILE: written whole or not at all. Absent (or "-"): standard output.
    std::optional<std::string> output;
    // The inputs in the order given, "-" for standard input; never empty.
    std::vector<std::string> files;
};

// A command line that cannot be run, worded for the user:
// "option '--mode' requires an argument".
struct UsageError : std::runtime_error {
    using runtime_error::runtime_error;
};

// Reads the arguments after the program's name the way getopt_long does:
// short options alone or grouped (-h, -hV), a short option's value joined
// or next (-oFILE, -o FILE), long options with "=VALUE" or the value next
// (--mode=nul, --mode nul), any unambiguous abbreviation of a long option
// (--mod=nul), options and FILEs in any order, "--" ending the options and
// a lone "-" naming standard input. A repeated option takes its last value.
// Throws UsageError.
//   parseArguments({"--mod", "nul", "a.txt"}).options.mode == EncodingMode::nul
Arguments parseArguments(const std::vector<std::string>& args);

// The text of --help.
std::string usage();

}  // namespace velmora::filter
