#include "arguments.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>

#include "compile.h"

namespace velmora::filter {
namespace {

// The value must match exactly: "NUL" or a shortened "n" throws, although charset names ignore
// case and option names may be shortened. The empty value of "--mode=" throws too.
EncodingMode modeNamed(std::string_view value) {
    if (value == "nul") return EncodingMode::nul;
    if (value == "cif") return EncodingMode::cif;
    if (value == "uni") return EncodingMode::uni;
    throw UsageError("invalid value '" + std::string(value) + "' for --mode (nul, cif or uni)");
}

// The spellings iconv accepts, in any case, as the value of `option`: for
// --from every charset the filter reads and "auto", for --to those that
// --decode writes.
Charset charsetNamed(std::string_view value, std::string_view option) {
    const bool input = option == "--from";
    const std::optional<Charset> charset = velmora::charsetNamed(value);
    if (charset && (input || *charset == Charset::windows1251 || *charset == Charset::utf8))
        return *charset;
    throw UsageError("invalid value '" + std::string(value) + "' for " + std::string(option) +
                     (input ? " (auto, utf-8, utf-16, utf-16le, utf-16be, cp1251, koi8-r, "
                              "koi8-u, cp866, iso-8859-5 or mac-cyrillic)"
                            : " (cp1251, windows-1251, utf-8 or utf8)"));
}

struct Option {
    std::string_view name;  // the long name, without "--"
    char shortName;         // 0 when the option has none
    bool takesValue;
    void (*apply)(Arguments& args, std::string_view value);
    bool converts = false;  // sets what the conversion does, so --decode refuses it
    bool findsNothing =
        false;  // changes no finding of --check, even with --markup, so it refuses it
    // Taken only by its whole name, so that the abbreviations of the options
    // before it keep their meaning ("--dec" stays --decode).
    bool wholeNameOnly = false;
};

// Every option the filter knows; the long names and the short letters are
// looked up here only.
constexpr Option kOptions[] = {
    {"mode", 0, true, [](Arguments& a, std::string_view v) { a.options.mode = modeNamed(v); }, true,
     true},
    {"lat", 0, false, [](Arguments& a, std::string_view) { a.options.lat = true; }, true, true},
    {"amp", 0, false, [](Arguments& a, std::string_view) { a.options.amp = true; }, true},
    {"dollar", 0, false, [](Arguments& a, std::string_view) { a.options.dollar = true; }, true},
    {"quote", 0, false, [](Arguments& a, std::string_view) { a.options.quote = true; }, true},
    {"apostr", 0, false, [](Arguments& a, std::string_view) { a.options.apostr = true; }, true},
    {"bolmen", 0, false, [](Arguments& a, std::string_view) { a.options.bolmen = true; }, true},
    {"from", 0, true, [](Arguments& a, std::string_view v) { a.from = charsetNamed(v, "--from"); }},
    {"output", 'o', true,
     [](Arguments& a, std::string_view v) {
         if (v == "-")
             a.output.reset();
         else
             a.output = std::string(v);
     }},
    {"all-refs", 0, false, [](Arguments& a, std::string_view) { a.options.allRefs = true; }, true,
     true},
    {"report", 0, false, [](Arguments& a, std::string_view) { a.report = true; }},
    {"to", 0, true, [](Arguments& a, std::string_view v) { a.to = charsetNamed(v, "--to"); }},
    {"decode", 0, false, [](Arguments& a, std::string_view) { a.decode = true; }},
    {"markup", 0, false, [](Arguments& a, std::string_view) { a.markup = true; }},
    {"check", 0, false, [](Arguments& a, std::string_view) { a.check = true; }},
    {"compile", 0, false, [](Arguments& a, std::string_view) { a.compile = true; }},
    {"deck-limit", 0, true,
     [](Arguments& a, std::string_view v) {
         try {
             a.deckLimit = deckLimitNamed(v);
         } catch (const std::invalid_argument& e) {
             throw UsageError(e.what());
         }
         a.deckLimitName = v.find_first_not_of("0123456789") == std::string_view::npos
                               ? std::string()
                               : std::string(v);
     },
     false, false, true},
    {"help", 'h', false, [](Arguments& a, std::string_view) { a.help = true; }},
    {"version", 'V', false, [](Arguments& a, std::string_view) { a.version = true; }},
};

// The option `name` stands for: its full name or the one long name it
// begins.
const Option& longOption(std::string_view name, std::string_view argument) {
    std::vector<const Option*> matches;
    for (const Option& option : kOptions) {
        if (option.name == name) return option;
        if (!name.empty() && !option.wholeNameOnly && option.name.starts_with(name))
            matches.push_back(&option);
    }
    if (matches.size() == 1) return *matches.front();
    if (matches.empty()) throw UsageError("unrecognized option '" + std::string(argument) + "'");
    std::string message = "option '--" + std::string(name) + "' is ambiguous; possibilities:";
    for (const Option* option : matches) message += " '--" + std::string(option->name) + "'";
    throw UsageError(message);
}

const Option& shortOption(char letter) {
    // Letters are compared with their case, so -V is known and -v is not. The test against 0 keeps
    // rows without a letter from matching a NUL character.
    for (const Option& option : kOptions)
        if (option.shortName != 0 && option.shortName == letter) return option;
    throw UsageError(std::string("invalid option -- '") + letter + "'");
}

// --check writes findings, not a conversion, and without --markup it
// checks the input as it stands, so what concerns a conversion is refused
// rather than ignored.
void checkCheckOptions(const Arguments& args, const Option* findsNothing) {
    const ConversionOptions& o = args.options;
    if (args.output) throw UsageError("--check writes no converted text; -o is not for it");
    if (args.report) throw UsageError("--check writes no converted text; --report is not for it");
    if (findsNothing)
        throw UsageError("--check finds the same whatever --" + std::string(findsNothing->name) +
                         " says; it is not for it");
    if (!args.markup && (o.amp || o.dollar || o.quote || o.apostr || o.bolmen))
        throw UsageError("--check takes the escape options only with --markup");
    if (args.deckLimit && !args.markup)
        throw UsageError("--deck-limit measures the deck --markup converts; give --markup too");
}

// --compile writes the compiled deck: findings, a decoding and a limit are
// other runs' business.
void checkCompileOptions(const Arguments& args) {
    if (!args.compile) {
        if (args.deckLimit && !args.check) throw UsageError("--deck-limit is for --check --markup");
        return;
    }
    if (args.check) throw UsageError("--compile writes a compiled deck; --check is not for it");
    if (args.decode) throw UsageError("--compile converts, then compiles; --decode is not for it");
    if (args.deckLimit) throw UsageError("--deck-limit is for --check --markup");
}

// --decode undoes a conversion rather than doing one, and --to names only
// its output.
void checkDecodeOptions(const Arguments& args, const Option* converting) {
    if (!args.decode) {
        if (args.to)
            throw UsageError("--to names the output of --decode; it is not for a conversion");
        return;
    }
    // The pair --decode and --check is caught only here; checkCheckOptions does not look for it.
    if (args.check) throw UsageError("--decode writes text, not findings; --check is not for it");
    // The message names the conversion option given last: "--decode --amp --lat" complains of
    // --lat. The options --from, -o, --report and --markup do not set this pointer and pass.
    if (converting)
        throw UsageError("--decode converts nothing; --" + std::string(converting->name) +
                         " is not for it");
}

}  // namespace

Arguments parseArguments(const std::vector<std::string>& args) {
    Arguments result;
    const Option* converting = nullptr;    // the last conversion option given
    const Option* findsNothing = nullptr;  // the last option given that no finding depends on
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (optionsEnded || arg == "-" || !arg.starts_with('-')) {
            result.files.emplace_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg.starts_with("--")) {
            std::string_view body = arg.substr(2);
            std::size_t equals = body.find('=');
            const Option& option = longOption(body.substr(0, equals), arg);
            std::string fullName = "--" + std::string(option.name);
            std::string_view value;
            if (equals != std::string_view::npos) {
                if (!option.takesValue)
                    throw UsageError("option '" + fullName + "' doesn't allow an argument");
                value = body.substr(equals + 1);
            } else if (option.takesValue) {
                if (i + 1 == args.size())
                    throw UsageError("option '" + fullName + "' requires an argument");
                value = args[++i];
            }
            option.apply(result, value);
            if (option.converts) converting = &option;
            if (option.findsNothing) findsNothing = &option;
        } else {
            // A group of short options; one that takes a value ends it.
            for (std::size_t j = 1; j < arg.size(); ++j) {
                const Option& option = shortOption(arg[j]);
                if (!option.takesValue) {
                    option.apply(result, {});
                    continue;
                }
                if (j + 1 < arg.size()) {
                    option.apply(result, arg.substr(j + 1));
                } else if (i + 1 < args.size()) {
                    option.apply(result, args[++i]);
                } else {
                    throw UsageError(std::string("option requires an argument -- '") + arg[j] +
                                     "'");
                }
                break;
            }
        }
    }
    if (result.files.empty()) result.files.emplace_back("-");
    if (result.options.allRefs && result.options.mode == EncodingMode::uni && !result.decode &&
        !result.check)
        throw UsageError("--all-refs writes references, so it needs --mode=nul or --mode=cif");
    checkDecodeOptions(result, converting);
    checkCompileOptions(result);
    if (result.check) checkCheckOptions(result, findsNothing);
    return result;
}

// Long as the help text is, which reads best as the one literal it prints.
std::string usage() {
    std::string text =
        "Usage: velmora-convert [OPTION]... [FILE]...\n"
        "  or:  velmora-convert --decode [--to=CHARSET] [--markup] [FILE]...\n"
        "  or:  velmora-convert --check [--markup [ESCAPE]...] [FILE]...\n"
        "Converts Cyrillic text for WML pages. Reads each FILE in turn as one text\n"
        "(standard input when there is none, or for \"-\") and writes the converted\n"
        "text to standard output.\n"
        "\n"
        "  --mode=nul          Cyrillic as references with four hex digits (&#x041F;)\n"
        "  --mode=cif          Cyrillic as references without leading zeros (&#x41F;)\n"
        "  --mode=uni          Cyrillic as UTF-8 (the default)\n"
        "  --lat               Cyrillic letters with a Latin twin become that letter\n"
        "                      (which --decode cannot tell from a Latin letter)\n"
        "  --amp               & becomes &amp;\n"
        "  --dollar            $ becomes $$\n"
        "  --quote             \" becomes &quot;\n"
        "  --apostr            ' becomes &#x27;\n"
        "  --bolmen            < and > become &lt; and &gt;\n"
        "  --from=CHARSET      the input's character set, in any case, with the\n"
        "                      names iconv knows: auto (the default), utf-8,\n"
        "                      utf-16 (by its byte-order mark), utf-16le,\n"
        "                      utf-16be, cp1251 (windows-1251), koi8-r, koi8-u,\n"
        "                      cp866 (ibm866), iso-8859-5 or mac-cyrillic; each\n"
        "                      FILE stands on its own, its byte-order mark dropped\n"
        "  --all-refs          with --mode=nul or cif, every character beyond ASCII\n"
        "                      as a reference (&#x0404; &#x1F600;), none as \"_\":\n"
        "                      for Ukrainian and Belarusian text\n"
        "  -o, --output=FILE   write to FILE, replacing it only when the whole\n"
        "                      conversion succeeds (FILE may be an input: it is\n"
        "                      converted in place); \"-\" is standard output\n"
        "  --report            after the output, write the input and output lengths,\n"
        "                      the growth and how many characters became \"_\" to\n"
        "                      standard error\n"
        "  --markup            read the text as WML: tags, declarations, comments,\n"
        "                      CDATA delimiters, references (&amp; &#x41F;) and\n"
        "                      variables ($x $(x) $(x:e) $$) pass; the escapes apply\n"
        "                      in text and attribute values, to a & or $ that starts\n"
        "                      no reference, to quotes (never a value's own), to a <\n"
        "                      that starts no markup and to >; a tag never closed\n"
        "                      is text; letters, control characters and the mode\n"
        "                      are converted everywhere but in template code:\n"
        "                      PHP's <?php ?> <?= ?> <? ?> and ASP's <% %> pass\n"
        "                      byte for byte (in uni a Windows-1251 file's code\n"
        "                      becomes UTF-8), in text, tags and values; what the\n"
        "                      code writes is not converted (convert the page it\n"
        "                      writes: php page.php | velmora-convert --markup);\n"
        "                      an entity the DOCTYPE declares becomes its text\n"
        "  --check             convert nothing: write FILE:LINE:COLUMN: message for\n"
        "                      each place that would break a WML deck (a bare & or $,\n"
        "                      an entity WML lacks, a reference to no character, an\n"
        "                      unclosed $(, a stray <, a value without quotes, a tag,\n"
        "                      comment, CDATA or element left open, an end tag that\n"
        "                      closes none, text outside the root, no root, an\n"
        "                      encoding declared wrongly, a control character);\n"
        "                      exit 1 if any, else 0; with --markup and escapes,\n"
        "                      what converting would leave; template code is left\n"
        "                      out, and in a file with code what it could write\n"
        "                      (the root, the declaration, a tag) is not asked\n"
        "  --decode            the other way: numeric references (&#x41F; &#1055;),\n"
        "                      &quot; &amp; &apos; &lt; &gt; &nbsp; &shy; and $$\n"
        "                      become the characters they stand for; a malformed\n"
        "                      reference or an unknown entity passes unchanged; with\n"
        "                      --markup only in text and attribute values, keeping\n"
        "                      the references the deck needs; --from reads the input\n"
        "                      as for a conversion\n"
        "  --to=CHARSET        --decode's output: cp1251 (or windows-1251), where a\n"
        "                      character the code page lacks stays a reference, or\n"
        "                      utf-8 (or utf8); by default Windows-1251 for input\n"
        "                      named cp1251, under --from=auto the input's as its\n"
        "                      bytes or declaration show it, and UTF-8 otherwise\n"
        "                      (and until the input shows one), whatever the locale\n"
        "  --compile           convert each FILE as --markup does, then compile it to\n"
        "                      WBXML as a WAP gateway does, to the byte (WBXML 1.1,\n"
        "                      UTF-8 strings, the DOCTYPE's public identifier, the\n"
        "                      gateway's string table); FILEs one after another,\n"
        "                      each whole, up to 4 MiB; a deck the gateway refuses\n"
        "                      (not well-formed, an element or attribute WML lacks)\n"
        "                      or template code (<?php <% ) is refused with\n"
        "                      FILE:LINE:COLUMN: reason on standard error; with\n"
        "                      --report, each deck's compiled size and its largest\n"
        "                      card's on standard error (so too with --markup)\n"
        "  --deck-limit=BYTES  with --check --markup, a finding for each deck whose\n"
        "                      compiled size is over BYTES, with its three largest\n"
        "                      cards; BYTES may name a phone (see below); the option\n"
        "                      is not abbreviated\n"
        "  -h, --help          show this help\n"
        "  -V, --version       show the version\n"
        "\n"
        "Long options may be abbreviated while unambiguous (--mod=nul) and take\n"
        "their value after \"=\" or as the next argument (--mode nul).\n"
        "With --from=auto, whatever the locale, each FILE tells its own charset: a\n"
        "byte-order mark says UTF-8, UTF-16LE or UTF-16BE; with --markup an XML\n"
        "declaration's encoding decides (one it cannot read is an error); otherwise\n"
        "the 4 KiB from the first byte beyond ASCII decide: UTF-8 when they are\n"
        "well-formed UTF-8 of characters a page holds, else Windows-1251, KOI8-R or\n"
        "CP866, whichever reads as Russian (its letter pairs and their case; one\n"
        "byte beyond ASCII alone stays Windows-1251). What contradicts the choice\n"
        "later (UTF-8 turning malformed, UTF-8 Cyrillic in a text taken for an\n"
        "8-bit charset) is an error at its byte offset, the output up to it written.\n"
        "Characters beyond Windows-1251 are written as they are in uni and as \"_\"\n"
        "in nul and cif (or as references with --all-refs).\n"
        "\n"
        "Named limits for --deck-limit, the compiled deck's largest size:\n" +
        deviceLimitsHelp() +
        "\n"
        "Exit status: 0 on success, 1 when an input cannot be read or decoded or the\n"
        "output cannot be written (or --check found something), 2 on a wrong option.\n";
    return text;
}

}  // namespace velmora::filter
