// The conventions every qorim verb keeps: exit statuses, options and their
// values, and where a verb's package comes from.
//
//   cli::Parser args("segment", kSegmentHelp);
//   args.Text("-o|--out", output);
//   args.Flag("--force", force);
//   args.Number("--division", 0, 255, division);
//   args.Operand(input, "image");
//   if (const int rc = args.Parse(argc, argv); rc >= 0) return rc;
//
// Parse takes "--name value" and "--name=value"; "--" ends the options (what
// follows is an operand even when it starts with '-'); --help or -h before
// it prints the help on stdout. A value may not look like an option: in
// "--out --force" --out has no value (a usage error naming --out), so a file
// whose name starts with '-' is given as --out=-name or ./-name. Negative
// numbers are values, refused by the option's range like any other.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace cli {

// Exit statuses. When several apply, the highest wins.
constexpr int kDone = 0;          // the work is done (qorim read: a plate was read)
constexpr int kNothingFound = 1;  // looked and found nothing
constexpr int kBadInput = 2;      // usage error, or a file or folder the user named cannot be used
constexpr int kFailure = 3;       // could not look: the default package missing or unreadable, out of
                                  // memory, a write that failed after every check passed

// The last line of a verb's exit statuses in its help.
#define QORIM_EXIT_FAILURE                                                             \
    "3 internal failure: the default package (or $QORIM_PATTERNS) missing or\n"      \
    "unreadable, out of memory, or a write that failed after its checks.\n"

constexpr long long kMaxSeed = std::numeric_limits<long long>::max();

class Parser {
public:
    // `verb` as messages name it ("segment", "synth --sequence").
    Parser(std::string verb, const char* help);

    // Options. `names` lists spellings separated by '|' ("-o|--out"). A
    // repeated option takes its last value, except Texts.
    void Flag(const char* names, bool& value);
    void Text(const char* names, std::string& value);                // any value but an empty one
    void Texts(const char* names, std::vector<std::string>& values);  // repeatable
    void Number(const char* names, long long lo, long long hi, long long& value);
    void Number(const char* names, long long lo, long long hi, int& value);
    void Real(const char* names, double lo, double hi, double& value);
    // A value checked by `take`: "" to accept it, else what is wrong with it
    // (the message then reads "--NAME: <that>").
    void Custom(const char* names, std::function<std::string(const std::string&)> take);
    // Operands: Operand takes one ("one image at a time" for a second),
    // Operands any number.
    void Operand(std::string& value, const char* what);
    void Operands(std::vector<std::string>& values);

    // -1 to go on; else the status to exit with: 0 after --help, kBadInput
    // after a usage error (already said on stderr).
    int Parse(int argc, char** argv);
    // Whether the option (any spelling of it) was on the command line.
    bool Given(const char* name) const;

    // "qorim VERB: message" on stderr; returns `code`.
    int Fail(int code, const std::string& message) const;
    // A usage error: the message and where the help is; kBadInput.
    int Usage(const std::string& message) const;
    // The whole help on stderr; kBadInput (a call missing what it needs).
    int Help() const;
    const std::string& Verb() const { return verb_; }

private:
    struct Option {
        std::vector<std::string> names;
        bool takesValue;
        std::function<std::string(const std::string&)> take;
        bool given = false;
    };
    Option* Find(const std::string& name);
    void Add(const char* names, bool takesValue, std::function<std::string(const std::string&)> take);

    std::string verb_;
    const char* help_;
    std::vector<Option> options_;
    std::string* operand_ = nullptr;
    const char* operandWhat_ = "argument";
    std::vector<std::string>* operands_ = nullptr;
};

// Flushes standard output at a verb's end: when any of it could not be
// written (a full disk, a closed stream) says so and returns kFailure, so a
// lost result never passes for `status`; else returns `status`.
int FinishOutput(const Parser& verb, int status);

// Whether `name` (or "name=...") is among argv[1...] before any "--": for a
// verb that hands its arguments to another mode (synth --sequence).
bool HasOption(int argc, char** argv, const char* name);

// "--division"'s whole numbers: "-3", "12"; false for "", "+3", "1e3", "3 ".
bool ParseWhole(const std::string& text, long long& value);

// The pattern package: `given` (from --patterns) when not empty, a failure
// to load it being bad input (2); else the default package or
// $QORIM_PATTERNS, a failure being the tool's (3): no verb reports "nothing
// found" without one. 0 when loaded, else the status after saying why.
int LoadPackage(const Parser& verb, const std::string& given);

// --second-reader on|off: the engine's second reader, switched as soon as
// the option is parsed (the engine keeps it off unless told).
void SecondReaderOption(Parser& verb);
#define QORIM_SECOND_READER_HELP                                                   \
    "  --second-reader on|off\n"                                                   \
    "                   the classifier beside the package (.reader) that reads\n"  \
    "                   characters the matcher leaves unread (default off)\n"

// Runs a verb, turning an exhausted memory into kFailure with a message
// instead of an abort: memory that ran out in the command (an exception)
// or inside the engine (its log says so, and it goes on without that
// level). The verb runs with the engine's log watched; QORIM_LOG=1 still
// prints it.
int RunGuarded(const char* verb, int (*run)(int, char**), int argc, char** argv);

// Whether an engine log line says memory ran out.
bool SaysOutOfMemory(const char* line);

}  // namespace cli
