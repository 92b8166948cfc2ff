// --save-samples DIR and --save-lpr DIR for the verbs that read frames: the
// engine's own sample saver, pointed at folders of the user's choosing.
#pragma once

#include <cstdint>
#include <string>

// Help lines for the two options, to be placed among a verb's options.
#define QORIM_SAMPLE_SAVING_HELP                                                      \
    "  --save-samples DIR\n"                                                           \
    "                    save the characters of every plate reading with a mean\n"    \
    "                    score of 0.3 or more, letters and a dash: each character\n"  \
    "                    scoring 0.3 to below 1 as a 24 x 24 BMP file in\n"           \
    "                    DIR/<char>/ named <char>-<score>-<plate>-x=<place>_\n"       \
    "                    d=<division>_gh=<plate height>_ch=<glyph height>_\n"        \
    "                    f=<fussy>.bmp, the layout 'qorim train --samples DIR'\n"    \
    "                    teaches from (a character read under several divisions\n"   \
    "                    is saved for each)\n"                                        \
    "  --save-lpr DIR    save the plate image of each such reading as\n"              \
    "                    DIR/lpr_<plate>.bmp and the frame it was read in as\n"       \
    "                    DIR/photo_<plate>.bmp; a plate read again replaces them.\n"  \
    "                    In file names, characters other than 0-9, A-Z and '-' are\n" \
    "                    written as '_'. A file is written whole (through a\n"        \
    "                    temporary file) or not at all; the count of images saved\n"  \
    "                    goes to stderr\n"

struct SampleSavingOptions {
    std::string samplesDir;  // character samples (the engine's charbits_path)
    std::string lprDir;      // plate and frame images (its lpr_temp_path)
    int64_t writtenAtStart = 0;
    int64_t failedAtStart = 0;

    bool Any() const { return !samplesDir.empty() || !lprDir.empty(); }
};

// Creates the folders and hands them to the engine before the first frame;
// false with a message.
bool StartSampleSaving(SampleSavingOptions& options, std::string& error);

// After the last frame: saving stops; "saved N sample images" and, when any
// image could not be written (the engine's log says why), how many; false
// then.
bool FinishSampleSaving(const SampleSavingOptions& options, std::string& summary);
