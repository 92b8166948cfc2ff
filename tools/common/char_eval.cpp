/*
 * Collects labelled character images from a folder tree and tallies what a reader made of them.
 * ListCharSamples takes the label from the name of a one-character folder; the caller then passes
 * each result to CharConfusion::Add, which alone changes the counters and the table of true
 * against read characters. The text report, the JSON and the queries are derived from that state.
 * The two codes for unread samples are stored in the table as ordinary read values, so code that
 * walks it has to tell them from characters.
 */
#include "common/char_eval.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/image_operands.h"
#include "common/report.h"

namespace {

// Sorted names of a folder without hidden ones; false when it cannot be listed.
bool NamesIn(const std::string& dir, std::vector<std::string>& names) {
    // On failure errno is left as opendir set it, and ListCharSamples puts it into its message.
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return false;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    // readdir gives names in no fixed order; sorting makes the sample list repeatable.
    std::sort(names.begin(), names.end());
    return true;
}

// Capitals and digits alone, so a caller that accepts lower case has to raise it first.
bool IsLetterOrDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

std::string ReadName(char read) {
    if (read == CharConfusion::kNotRecognised) return "not recognised";
    if (read == CharConfusion::kNoGlyph) return "no glyph";
    return std::string(1, read);
}

// An empty whole gives 0.0% instead of a division by zero; 3 of 8 gives 37.5%.
std::string Percent(int part, int whole) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f%%", whole ? 100.0 * part / whole : 0.0);
    return buf;
}

}  // namespace

bool ListCharSamples(const std::string& dir, std::vector<CharSample>& out, std::string& error) {
    std::vector<std::string> subs;
    if (!NamesIn(dir, subs)) {
        error = dir + ": not a readable folder: " + std::strerror(errno);
        return false;
    }
    // The label goes with the folder's name as found, because the path still needs the original
    // case: folder "a" gives 'A' and "a".
    std::vector<std::pair<char, std::string>> folders;
    for (const std::string& sub : subs) {
        if (sub.size() != 1) continue;
        // The cast matters for bytes above 127: toupper is undefined for negative values, which a
        // signed char would pass.
        const char code = static_cast<char>(std::toupper(static_cast<unsigned char>(sub[0])));
        if (IsLetterOrDigit(code)) folders.emplace_back(code, sub);
    }
    // "a" and "A" side by side, whatever the sort of the names put between.
    std::stable_sort(folders.begin(), folders.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& folder : folders) {
        std::vector<std::string> files;
        // A character folder that cannot be listed or is a file holds no samples.
        if (!NamesIn(dir + "/" + folder.second, files)) continue;
        // Samples are appended, so entries already in `out` stay in front.
        for (const std::string& file : files)
            if (HasImageSuffix(file)) out.push_back(CharSample{folder.first, dir + "/" + folder.second + "/" + file});
    }
    return true;
}

// Indexing creates the row and cell on first use, so the table holds just the characters that
// occurred. Add('A', 'A', 0.25) raises samples, right and weak: a weak reading still counts as
// right.
void CharConfusion::Add(char truth, char read, float score) {
    ++samples_;
    ++read_[truth][read];
    if (read == truth) {
        ++right_;
        if (score < kReadingMinScore) ++weak_;
    }
    // A sample without a glyph raises both counters, which makes noGlyph_ a part of notRecognised_
    // and not a separate group to add to it.
    if (read == kNotRecognised || read == kNoGlyph) ++notRecognised_;
    if (read == kNoGlyph) ++noGlyph_;
}

int CharConfusion::SamplesOf(char truth) const {
    // find instead of indexing, so that asking about an unknown character gives 0 and adds no
    // empty row.
    const auto row = read_.find(truth);
    int n = 0;
    if (row != read_.end())
        for (const auto& cell : row->second) n += cell.second;
    return n;
}

int CharConfusion::RightOf(char truth) const {
    const auto row = read_.find(truth);
    if (row == read_.end()) return 0;
    const auto cell = row->second.find(truth);
    return cell == row->second.end() ? 0 : cell->second;
}

std::vector<CharConfusion::Confusion> CharConfusion::Confusions() const {
    std::vector<Confusion> out;
    // Cells off the diagonal, the unread codes included; Report filters those out where it lists
    // true misreadings.
    for (const auto& row : read_)
        for (const auto& cell : row.second)
            if (cell.first != row.first) out.push_back(Confusion{row.first, cell.first, cell.second});
    // The map order already sorts by true, then read character.
    std::stable_sort(out.begin(), out.end(), [](const Confusion& a, const Confusion& b) { return a.count > b.count; });
    return out;
}

std::string CharConfusion::Report(size_t confusionsListed) const {
    const std::vector<Confusion> confusions = Confusions();
    std::string out = "per character: top-1 right of samples, then what the others were read as\n";
    for (const auto& row : read_) {
        char line[64];
        const int n = SamplesOf(row.first), right = RightOf(row.first);
        std::snprintf(line, sizeof line, "  %c %4d/%-4d %6s", row.first, right, n, Percent(right, n).c_str());
        out += line;
        // Lists all the wrong readings of this character; confusionsListed limits the summary
        // lines below and not this one.
        std::string wrong;
        for (const Confusion& c : confusions)
            if (c.truth == row.first) wrong += (wrong.empty() ? "  " : ", ") + ReadName(c.read) + " " + std::to_string(c.count);
        out += wrong + "\n";
    }
    // Misreadings apart from samples not read at all: they call for
    // different mending.
    std::string misread, unread;
    size_t listed = 0, unlisted = 0;
    for (const Confusion& c : confusions) {
        if (c.read == kNotRecognised || c.read == kNoGlyph) continue;
        // With a limit of 12 and 15 confusions, the first 12 are spelled out and the other 3 are
        // merely counted, giving ", ... 3 more".
        if (listed++ < confusionsListed)
            misread += (misread.empty() ? " " : ", ") + std::string(1, c.truth) + "→" + c.read + " " +
                       std::to_string(c.count);
        else
            ++unlisted;
    }
    if (unlisted) misread += ", ... " + std::to_string(unlisted) + " more";
    // Counts are stored negated, so a plain ascending sort puts the largest first and equal counts
    // in character order: (-5, B), (-5, K), (-2, A).
    std::vector<std::pair<int, char>> notRead;
    for (const auto& row : read_) {
        int n = 0;
        for (const auto& cell : row.second) n += cell.first == kNotRecognised || cell.first == kNoGlyph ? cell.second : 0;
        if (n) notRead.emplace_back(-n, row.first);
    }
    std::sort(notRead.begin(), notRead.end());
    for (size_t k = 0; k < notRead.size() && k < confusionsListed; ++k)
        unread += (k ? ", " : " ") + std::string(1, notRead[k].second) + " " + std::to_string(-notRead[k].first);
    out += "most frequent confusions (true→read):" + (misread.empty() ? std::string(" none") : misread) + "\n";
    out += "not recognised most often:" + (unread.empty() ? std::string(" none") : unread) + "\n";
    // The score in this text is written out, so a change of kReadingMinScore has to be made here
    // too.
    out += "top-1: " + std::to_string(right_) + " of " + std::to_string(samples_) + " right (" +
           Percent(right_, samples_) + "); not recognised " + std::to_string(notRecognised_) + " (" +
           Percent(notRecognised_, samples_) + ", " + std::to_string(noGlyph_) + " without a glyph); " +
           std::to_string(weak_) + " of the right ones score below 0.3 (a plate reading shows '%' for them)\n";
    return out;
}

std::string CharConfusion::Json() const {
    // The keys are fixed and just seven numbers vary, so the head fits the buffer; the rows, whose
    // number is open, go into the string.
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "{\"samples\":%d,\"right\":%d,\"top1\":%.2f,\"notRecognised\":%d,\"notRecognisedShare\":%.2f,"
                  "\"noGlyph\":%d,\"rightBelowReadingScore\":%d,\"perCharacter\":{",
                  samples_, right_, samples_ ? 100.0 * right_ / samples_ : 0.0, notRecognised_,
                  samples_ ? 100.0 * notRecognised_ / samples_ : 0.0, noGlyph_, weak_);
    std::string out = buf;
    bool firstRow = true;
    for (const auto& row : read_) {
        out += (firstRow ? "" : ",") + JsonString(std::string(1, row.first)) + ":{";
        firstRow = false;
        bool firstCell = true;
        // Right readings are included here, unlike in Confusions. Codes 0 and 1 sort before the
        // letters, so a row can read "A":{"notRecognised":1,"A":3}.
        for (const auto& cell : row.second) {
            const std::string name = cell.first == kNotRecognised ? "notRecognised"
                                     : cell.first == kNoGlyph     ? "noGlyph"
                                                                  : std::string(1, cell.first);
            out += (firstCell ? "" : ",") + JsonString(name) + ":" + std::to_string(cell.second);
            firstCell = false;
        }
        out += "}";
    }
    // Closes perCharacter and then the whole object.
    return out + "}}";
}
