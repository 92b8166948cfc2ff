// The qorim command: one verb per job (read, ...).
#include <cstdio>
#include <cstring>
#include <string>

#include "common/cli.h"
#include "verbs.h"

#ifndef QORIM_VERSION
// Runs the command line by looking up its first word in one table and passing the remaining
// arguments to that verb's function through cli::RunGuarded, whose result becomes the exit status.
// The usage text is printed from the same table, so a new entry is both callable and listed.
// Asking for help on a verb becomes a call of that verb with `--help`, which keeps each help text
// with its verb.
#define QORIM_VERSION "unknown"
#endif

namespace {

// `run` takes arguments as main does, with the verb's name in place of the program's.
struct Verb {
    const char* name;
    int (*run)(int argc, char** argv);
    const char* summary;
};

const Verb kVerbs[] = {
    {"read", RunRead, "read the plates in image files"},
    {"watch", RunWatch, "report the plates of a stream of frames once each"},
    {"synth", RunSynth, "render labelled synthetic frames"},
    {"segment", RunSegment, "draw the glyphs segmentation finds in an image"},
    {"candidates", RunCandidates, "draw the plate candidates the search finds in an image"},
    {"eval", RunEval, "measure reading over a labelled folder"},
    {"train", RunTrain, "teach a pattern package from fonts and samples"},
    {"train-reader", RunTrainReader, "train the second reader from cut characters"},
    {"char", RunChar, "rank the characters one character image reads as"},
    {"glyphs", RunGlyphs, "list the glyphs of an image as the learning tool sees them"},
    {"teach", RunTeach, "teach one glyph of an image to a pattern package"},
};

void PrintUsage(FILE* out) {
    std::fprintf(out, "usage: qorim VERB [options]\n\nverbs:\n");
    for (const Verb& v : kVerbs) std::fprintf(out, "  %-10s %s\n", v.name, v.summary);
    std::fprintf(out, "\n'qorim help VERB' (or 'qorim VERB --help') describes one verb;\n"
                      "'qorim --version' prints the version.\n"
                      "\nEvery verb exits with 0 when done (read: a plate was read), 1 when it\n"
                      "looked and found nothing, 2 for a usage error or bad input (a file or\n"
                      "folder it was given that cannot be used), 3 when it could not look (the\n"
                      "default package missing or unreadable, out of memory, a failed write).\n"
                      "'--' ends the options; an existing file is only replaced with --force.\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        // Usage goes to stderr with status 2 when the call was wrong, but to stdout with 0 when it
        // was asked for.
        PrintUsage(stderr);
        return 2;
    }
    const std::string verb = argv[1];
    if (verb == "--version") {
        std::printf("qorim %s\n", QORIM_VERSION);
        return 0;
    }
    if ((verb == "help" || verb == "--help" || verb == "-h") && argc > 2) {
        // The verb's own help, as 'qorim VERB --help' prints it.
        for (const Verb& v : kVerbs)
            if (argv[2] == std::string(v.name)) {
                // argv entries are writable char pointers, so the option is an array and not a
                // literal. The closing nullptr is not counted in the 2.
                char help[] = "--help";
                char* args[] = {argv[2], help, nullptr};
                return cli::RunGuarded(v.name, v.run, 2, args);
            }
        std::fprintf(stderr, "qorim: unknown verb '%s'\n", argv[2]);
        PrintUsage(stderr);
        return 2;
    }
    if (verb == "--help" || verb == "-h" || verb == "help") {
        PrintUsage(stdout);
        return 0;
    }
    // Shifts by one: `qorim read a.jpg` arrives as two arguments, "read" and "a.jpg".
    for (const Verb& v : kVerbs)
        if (verb == v.name) return cli::RunGuarded(v.name, v.run, argc - 1, argv + 1);
    std::fprintf(stderr, "qorim: unknown verb '%s'\n", verb.c_str());
    PrintUsage(stderr);
    return 2;
}
