/*
 * Brackets a run in which the engine saves sample images: the start call makes the folders and
 * points the engine at them, the finish call clears those settings and sums up the result. Both
 * work on one options struct, which carries the counters read at the start, so the same struct
 * must go to both.
 */
#include "common/sample_saving.h"

#include "common/labels.h"
#include "foundation/bitmap_file.h"
#include "qorim/qorim.h"

bool StartSampleSaving(SampleSavingOptions& options, std::string& error) {
    for (const std::string* dir : {&options.samplesDir, &options.lprDir}) {
        if (dir->empty()) continue;
        // The engine holds a folder in 300 characters, terminator included.
        if (dir->size() >= kSamplePathCapacity) {
            error = *dir + ": folder path of 300 characters or more";
            return false;
        }
        if (!MakeFolders(*dir, error)) return false;
    }
    // The engine saves nothing without a character folder; with plates and
    // frames only, their folder stands in and no character goes into it.
    const std::string& chars = options.samplesDir.empty() ? options.lprDir : options.samplesDir;
    // Reached only when both folders have passed, so a failed start hands the engine nothing.
    init_charbits_path(chars.c_str());
    init_lpr_temp_path(options.lprDir.c_str());
    qorim_set_learn_flag(options.samplesDir.empty() ? 0 : 1);
    const BitmapFileCounts counts = GetBitmapFileCounts();
    options.writtenAtStart = counts.written;
    options.failedAtStart = counts.failed;
    return true;
}

bool FinishSampleSaving(const SampleSavingOptions& options, std::string& summary) {
    summary.clear();
    if (!options.Any()) return true;
    init_charbits_path("");
    init_lpr_temp_path("");
    qorim_set_learn_flag(0);
    const BitmapFileCounts counts = GetBitmapFileCounts();
    // Only the growth since the start is reported: 12 files then and 20 now make 8 saved.
    const int64_t written = counts.written - options.writtenAtStart;
    const int64_t failed = counts.failed - options.failedAtStart;
    summary = "saved " + std::to_string(written) + " sample images";
    if (failed > 0)
        summary += "; " + std::to_string(failed) +
                   " could not be written (QORIM_LOG=1 shows which and why)";
    return failed == 0;
}
