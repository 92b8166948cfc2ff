/*
 * Turns a verb's command line into variables the verb owns, and settles the exit status it ends
 * with. Each registration call stores a closure holding a reference to the caller's variable.
 * Parse then walks argv, finds the option by spelling and hands the value to its closure, where a
 * non-empty return is the complaint Usage prints. Registration therefore has to come before Parse,
 * and the variables must still be alive while it runs. Around the verb, RunGuarded counts the
 * engine's out-of-memory lines in a shared atomic, and both it and FinishOutput can raise the
 * status.
 */
#include "common/cli.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "common/reader.h"
#include "platform/log.h"
#include "qorim/qorim.h"

namespace cli {

namespace {

std::vector<std::string> SplitNames(const char* names) {
    // Starts with one empty name so that back() is valid from the first character: "-o|--out"
    // fills it with "-o", then '|' opens a second one for "--out".
    std::vector<std::string> out(1);
    for (const char* c = names; *c != 0; ++c) {
        if (*c == '|')
            out.emplace_back();
        else
            out.back() += *c;
    }
    return out;
}

// "-x", "--name": an option, not a value. "-" alone and negative numbers
// ("-3", "-0.5") are values.
bool LooksLikeOption(const std::string& arg) {
    // The size test comes first: a lone "-" ends here as a value, and arg[1] below is a real
    // character.
    if (arg.size() < 2 || arg[0] != '-') return false;
    const char c = arg[1];
    return !((c >= '0' && c <= '9') || c == '.');
}

std::string Range(long long lo, long long hi) {
    // An upper bound of kMaxSeed means no practical limit, so the message leaves out the 19-digit
    // number.
    if (hi == kMaxSeed) return "a whole number from " + std::to_string(lo);
    return std::to_string(lo) + " ... " + std::to_string(hi);
}

std::string RealRange(double lo, double hi) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "a number from %g to %g", lo, hi);
    return buf;
}

}  // namespace

// Leaves `value` untouched on failure, so a caller's default survives a refused argument.
bool ParseWhole(const std::string& text, long long& value) {
    // Reading text[0] of an empty string is defined and gives '\0'. The size test below then
    // refuses both "" and a bare "-".
    size_t at = text[0] == '-' ? 1 : 0;
    if (text.size() <= at) return false;
    for (size_t i = at; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    // strtoll reports overflow through errno and returns a limit that is also a legal value, so
    // errno must be cleared before the call and tested after it.
    errno = 0;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE) return false;
    value = v;
    return true;
}

// Keeps the `help` pointer without copying the text, which must outlive the parser.
Parser::Parser(std::string verb, const char* help) : verb_(std::move(verb)), help_(help) {}

void Parser::Add(const char* names, bool takesValue, std::function<std::string(const std::string&)> take) {
    options_.push_back(Option{SplitNames(names), takesValue, std::move(take)});
}

void Parser::Flag(const char* names, bool& value) {
    Add(names, false, [&value](const std::string&) {
        value = true;
        return std::string();
    });
}

void Parser::Text(const char* names, std::string& value) {
    Add(names, true, [&value](const std::string& v) {
        value = v;
        return std::string();
    });
}

void Parser::Texts(const char* names, std::vector<std::string>& values) {
    Add(names, true, [&values](const std::string& v) {
        values.push_back(v);
        return std::string();
    });
}

void Parser::Number(const char* names, long long lo, long long hi, long long& value) {
    Add(names, true, [lo, hi, &value](const std::string& v) {
        long long n = 0;
        if (!ParseWhole(v, n) || n < lo || n > hi) return "takes " + Range(lo, hi) + ", not '" + v + "'";
        value = n;
        return std::string();
    });
}

void Parser::Number(const char* names, long long lo, long long hi, int& value) {
    Add(names, true, [lo, hi, &value](const std::string& v) {
        long long n = 0;
        if (!ParseWhole(v, n) || n < lo || n > hi) return "takes " + Range(lo, hi) + ", not '" + v + "'";
        // Loses nothing as long as the caller's lo and hi fit an int, since n was checked against
        // them as a long long.
        value = static_cast<int>(n);
        return std::string();
    });
}

void Parser::Real(const char* names, double lo, double hi, double& value) {
    Add(names, true, [lo, hi, &value](const std::string& v) {
        char* end = nullptr;
        errno = 0;
        const double d = std::strtod(v.c_str(), &end);
        // strtod skips leading blanks and stops quietly at the first bad character; these tests
        // refuse " 1", "+1" and "1x". A non-zero errno also refuses values out of double's range.
        // "inf" and "nan" parse cleanly and fall to isfinite below.
        const bool plain = !v.empty() && v[0] != ' ' && v[0] != '+' && *end == 0 && errno == 0;
        if (!plain || !std::isfinite(d) || d < lo || d > hi) return "takes " + RealRange(lo, hi) + ", not '" + v + "'";
        value = d;
        return std::string();
    });
}

void Parser::Custom(const char* names, std::function<std::string(const std::string&)> take) {
    Add(names, true, std::move(take));
}

// `value` must be empty on entry: Parse takes a non-empty one to mean that the operand was already
// given. `what` is kept as a pointer and names the operand in messages.
void Parser::Operand(std::string& value, const char* what) {
    operand_ = &value;
    operandWhat_ = what;
}

void Parser::Operands(std::vector<std::string>& values) { operands_ = &values; }

Parser::Option* Parser::Find(const std::string& name) {
    for (Option& o : options_)
        for (const std::string& n : o.names)
            if (n == name) return &o;
    return nullptr;
}

bool Parser::Given(const char* name) const {
    for (const Option& o : options_)
        for (const std::string& n : o.names)
            if (n == name) return o.given;
    return false;
}

int Parser::Fail(int code, const std::string& message) const {
    std::fprintf(stderr, "qorim %s: %s\n", verb_.c_str(), message.c_str());
    return code;
}

int Parser::Usage(const std::string& message) const {
    // The help is filed under the first word: "synth --sequence" points to 'qorim help synth'.
    // Without a blank, find gives npos and the whole verb is kept.
    const std::string verb = verb_.substr(0, verb_.find(' '));
    std::fprintf(stderr, "qorim %s: %s (see 'qorim help %s')\n", verb_.c_str(), message.c_str(), verb.c_str());
    return kBadInput;
}

int Parser::Help() const {
    std::fputs(help_, stderr);
    return kBadInput;
}

int Parser::Parse(int argc, char** argv) {
    // Help first, whatever else is wrong with the line.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(help_, stdout);
            return kDone;
        }
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options && arg == "--") {
            options = false;
            continue;
        }
        if (!options || !LooksLikeOption(arg)) {
            // An empty operand would leave *operand_ looking unset, and a second operand would
            // then slip in unnoticed.
            if (arg.empty()) return Usage(std::string("an empty ") + operandWhat_ + " name");
            if (operands_ != nullptr) {
                operands_->push_back(arg);
            } else if (operand_ != nullptr && operand_->empty()) {
                *operand_ = arg;
            } else if (operand_ != nullptr) {
                return Usage(std::string("one ") + operandWhat_ + " at a time ('" + *operand_ + "' and '" + arg + "')");
            } else {
                return Usage("unexpected argument '" + arg + "'");
            }
            continue;
        }
        // '=' splits long options alone: "--out=-name" gives the name "--out" and the value
        // "-name", while "-o=x" is looked up whole. With npos, substr keeps the full argument.
        const size_t eq = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        const std::string name = arg.substr(0, eq);
        Option* option = Find(name);
        if (option == nullptr) return Usage("unknown option '" + name + "'");
        option->given = true;
        std::string value;
        if (!option->takesValue) {
            if (eq != std::string::npos) return Usage(name + " takes no value");
        } else if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
        } else if (i + 1 >= argc) {
            return Usage(name + " needs a value");
        } else if (LooksLikeOption(argv[i + 1]) || std::strcmp(argv[i + 1], "--") == 0) {
            return Usage(name + " needs a value, not the option '" + argv[i + 1] + "'");
        } else {
            // Advancing i here consumes the value, so the loop does not read it again as an
            // operand.
            value = argv[++i];
        }
        // Catches both "--out=" and a separate empty argument, so closures that take a value never
        // see an empty one.
        if (option->takesValue && value.empty()) return Usage(name + " needs a value, not an empty one");
        const std::string wrong = option->take(value);
        if (!wrong.empty()) return Usage(name + " " + wrong);
    }
    return -1;
}

int FinishOutput(const Parser& verb, int status) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    // Saved at once, because later library calls may change errno.
    const int why = errno;
    // ferror catches a write that failed earlier, when the buffer was flushed midway and this last
    // flush had nothing left to lose.
    if (flushed && !std::ferror(stdout)) return status;
    std::string message = "cannot write the output";
    if (!flushed && why != 0) message += std::string(": ") + std::strerror(why);
    return verb.Fail(std::max(status, kFailure), message);
}

bool HasOption(int argc, char** argv, const char* name) {
    const size_t n = std::strlen(name);
    // Equal over n characters means argv[i] has at least n, so argv[i][n] is at worst its
    // terminator. That next character keeps "--seq" from matching "--sequence".
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strncmp(argv[i], name, n) == 0 && (argv[i][n] == 0 || argv[i][n] == '=')) return true;
    return false;
}

// Success is kDone (0) here, not the -1 of Parse, so a caller stops on any non-zero result.
int LoadPackage(const Parser& verb, const std::string& given) {
    std::string error;
    if (!given.empty()) return LoadPatterns(given, error) ? kDone : verb.Fail(kBadInput, error);
    const char* env = std::getenv("QORIM_PATTERNS");
    if (LoadPatterns(DefaultPatternPath(), error)) return kDone;
    return verb.Fail(kFailure, error + (env != nullptr && *env != 0 ? " (named by $QORIM_PATTERNS)" : " (the default package)") +
                                   "; no plate can be read without it");
}

void SecondReaderOption(Parser& verb) {
    verb.Custom("--second-reader", [](const std::string& value) -> std::string {
        if (value != "on" && value != "off") return "on or off, not '" + value + "'";
        qorim_set_second_reader(value == "on" ? 1 : 0);
        return "";
    });
}

// The leading :: is essential: without it the name would resolve to this very function and recurse
// without end.
bool SaysOutOfMemory(const char* line) { return ::SaysOutOfMemory(line); }

namespace {

// The engine reports memory that ran out inside a call only in its log and
// carries on without that level: a command must not call that "no plate".
std::atomic<int> outOfMemoryLines{0};

void WatchEngineLog(void*, int priority, const char* tag, const char* line) {
    // Counted before the QORIM_LOG test, so RunGuarded learns of it even when nothing is printed.
    if (SaysOutOfMemory(line)) ++outOfMemoryLines;
    // The sink takes over from the engine's own QORIM_LOG=1 output.
    const char* env = std::getenv("QORIM_LOG");
    if (env == nullptr || std::strcmp(env, "1") != 0) return;
    static const char kLetters[] = "??VDIWEF";
    // The letter is indexed by priority, 2 giving 'V' and 7 giving 'F'; anything outside that
    // range prints as 'D'.
    std::string out = std::string(1, priority >= 2 && priority <= 7 ? kLetters[priority] : 'D') + "/" +
                      (tag != nullptr ? tag : "") + ": " + (line != nullptr ? line : "");
    if (out.back() != '\n') out += '\n';
    std::fwrite(out.data(), 1, out.size(), stderr);  // one write keeps threads' lines whole
}

}  // namespace

int RunGuarded(const char* verb, int (*run)(int, char**), int argc, char** argv) {
    // Reset before the sink is installed, so lines counted in an earlier run do not fail this one.
    outOfMemoryLines = 0;
    qorim_set_log_sink(WatchEngineLog, nullptr);
    // Stays kFailure when an exception cuts the assignment below short, so the handlers need only
    // print.
    int status = kFailure;
    try {
        status = run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "qorim %s: out of memory\n", verb);
    } catch (const std::length_error&) {
        std::fprintf(stderr, "qorim %s: out of memory\n", verb);
    }
    qorim_set_log_sink(nullptr, nullptr);
    // Overrides even success: a verb that returned 1 (nothing found) after two such lines ends
    // with 3 and "(2 times)". A status already at kFailure is left alone, without a second
    // message.
    if (const int lines = outOfMemoryLines.load(); lines > 0 && status < kFailure) {
        std::fprintf(stderr, "qorim %s: the engine ran out of memory (%d time%s); what it found is incomplete\n", verb,
                     lines, lines == 1 ? "" : "s");
        status = kFailure;
    }
    return status;
}

}  // namespace cli
