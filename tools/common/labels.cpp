/*
 * Reads and writes tab-separated label tables, with the text and folder helpers that takes.
 * Reading splits each line with SplitTabs, trims the cells and gathers the rows in a local set,
 * which reaches the caller only once the whole table has proved good. Writing goes the other way:
 * the full text is checked and built in memory, then passed to WriteTextFile, which fills a
 * temporary file and has it renamed over the target. Failures come back as false with a message in
 * error, and nothing is remembered between calls.
 */
#include "common/labels.h"

#include "common/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace {

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A tab or line break inside a cell would shift the columns or start a new row when the table is
// read back, so such a cell is refused rather than escaped.
bool CellWritable(const std::string& cell) {
    return cell.find_first_of("\t\r\n") == std::string::npos;
}

}  // namespace

// Empty cells are kept so that positions still match the header: "a", two tabs and "b" give three
// cells, and an empty line gives one empty cell. After a trailing tab, start equals the line's
// length, where substr still yields an empty string.
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> cells;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        cells.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return cells;
}

// Carriage returns go too because the tables are opened in binary mode, where a CRLF line keeps
// its "\r". Tabs stay, so a line of tabs alone does not count as blank.
std::string TrimCell(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\r')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\r')) --b;
    return s.substr(a, b - a);
}

std::vector<std::string> SplitPlates(const std::string& cell) {
    std::vector<std::string> plates;
    size_t start = 0;
    for (;;) {
        const size_t bar = cell.find('|', start);
        const std::string text = TrimCell(cell.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (!text.empty()) plates.push_back(text);
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return plates;
}

// An empty list gives an empty cell, which SplitPlates turns back into an empty list.
std::string JoinPlates(const std::vector<std::string>& plates) {
    std::string out;
    for (size_t i = 0; i < plates.size(); ++i) out += (i ? "|" : "") + plates[i];
    return out;
}

bool ReadLabels(const std::string& path, LabelSet& set, std::string& error) {
    const std::string table = IsFolder(path) ? path + "/labels.tsv" : path;
    std::ifstream in(table, std::ios::binary);
    if (!in) {
        error = table + ": cannot open label table: " + std::strerror(errno);
        return false;
    }
    const size_t slash = table.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : table.substr(0, slash);

    LabelSet result;
    result.tablePath = table;
    std::string line;
    if (!std::getline(in, line)) {
        error = table + ": empty label table (a header line with file and plates is required)";
        return false;
    }
    // Left in place, the mark would become part of the first column's name and "file" would not
    // match.
    if (line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);  // byte-order mark
    if (line.find('\t') == std::string::npos) {
        error = table + ": line 1: no tab: the header is file and plates (and tag columns) separated by tabs";
        return false;
    }
    std::vector<std::string> header = SplitTabs(line);
    int fileColumn = -1, platesColumn = -1;
    // Runs parallel to result.tagColumns, so tags picked in this order line up with their column
    // names.
    std::vector<int> tagIndex;
    for (size_t i = 0; i < header.size(); ++i) {
        header[i] = TrimCell(header[i]);
        // The names before i are already trimmed, so "file" and "file " count as the same column.
        for (size_t j = 0; j < i; ++j)
            if (header[j] == header[i]) {
                error = table + ": line 1: column '" + header[i] + "' appears twice";
                return false;
            }
        if (header[i] == "file") fileColumn = int(i);
        else if (header[i] == "plates") platesColumn = int(i);
        else {
            tagIndex.push_back(int(i));
            result.tagColumns.push_back(header[i]);
        }
    }
    if (fileColumn < 0 || platesColumn < 0) {
        error = table + ": line 1: the header needs the columns file and plates";
        return false;
    }

    for (int lineNo = 2; std::getline(in, line); ++lineNo) {
        if (TrimCell(line).empty()) continue;
        // Spaces in place of tabs would make the whole line a file name.
        if (line.find('\t') == std::string::npos) {
            error = table + ": line " + std::to_string(lineNo) + ": no tab in '" + TrimCell(line).substr(0, 60) +
                    "': the cells of a line are separated by tabs";
            return false;
        }
        std::vector<std::string> cells = SplitTabs(line);
        if (cells.size() > header.size()) {
            error = table + ": line " + std::to_string(lineNo) + ": " + std::to_string(cells.size()) +
                    " fields but the header has " + std::to_string(header.size());
            return false;
        }
        // Longer rows were refused above, so this can only add cells, and it puts the column
        // indexes used below in range. With four columns, a row of two gets two empty cells.
        cells.resize(header.size());  // trailing empty cells may be cut off
        LabelledFrame frame;
        frame.file = TrimCell(cells[size_t(fileColumn)]);
        if (frame.file.empty()) {
            error = table + ": line " + std::to_string(lineNo) + ": empty file";
            return false;
        }
        if (frame.file[0] == '/') {
            error = table + ": line " + std::to_string(lineNo) + ": file '" + frame.file +
                    "' must be relative to the table";
            return false;
        }
        frame.path = folder + "/" + frame.file;
        frame.plates = SplitPlates(cells[size_t(platesColumn)]);
        for (int index : tagIndex) frame.tags.push_back(TrimCell(cells[size_t(index)]));
        result.frames.push_back(std::move(frame));
    }
    // getline ends the loop both at the end of the file and on a read failure; only the latter
    // sets bad, so a table cut short is not taken for a whole one.
    if (in.bad()) {
        error = table + ": read error";
        return false;
    }
    set = std::move(result);
    return true;
}

bool WriteLabels(const std::string& tablePath, const LabelSet& set, std::string& error) {
    std::string text = "file\tplates";
    for (const std::string& column : set.tagColumns) {
        // "file" and "plates" are refused as tag names because the header would then hold them
        // twice, which ReadLabels rejects.
        if (!CellWritable(column) || column == "file" || column == "plates" || column.empty()) {
            error = tablePath + ": bad tag column name '" + column + "'";
            return false;
        }
        text += "\t" + column;
    }
    text += "\n";
    for (const LabelledFrame& frame : set.frames) {
        const std::string plates = JoinPlates(frame.plates);
        // The tags must match the columns in number, or cells would land under the wrong heading.
        // A frame without plates is fine: its row still has the tab after the file name, which
        // ReadLabels insists on.
        bool ok = CellWritable(frame.file) && !frame.file.empty() && CellWritable(plates) &&
                  frame.tags.size() == set.tagColumns.size();
        for (const std::string& tag : frame.tags) ok = ok && CellWritable(tag);
        if (!ok) {
            error = tablePath + ": cannot write the row for '" + frame.file + "'";
            return false;
        }
        text += frame.file + "\t" + plates;
        for (const std::string& tag : frame.tags) text += "\t" + tag;
        text += "\n";
    }
    return WriteTextFile(tablePath, text, error);
}

bool WriteTextFile(const std::string& path, const std::string& text, std::string& error) {
    std::string temp;
    FILE* f = CreateTemporary(path, temp, error);
    if (!f) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Closing flushes what the stream still buffers, so a full disk may show only here. It runs
    // even after a short write, so the stream is released before the file is removed.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        error = path + ": cannot write: " + std::strerror(errno);
        std::remove(temp.c_str());
        return false;
    }
    return CommitTemporary(temp, path, true, error);
}

bool MakeFolders(const std::string& path, std::string& error) {
    // "a/b/c" tries "a", "a/b" and "a/b/c" in turn. Starting at 1 keeps a leading slash from
    // giving an empty name.
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            error = part + ": cannot create folder: " + std::strerror(errno);
            return false;
        }
    }
    // EEXIST above is also what mkdir reports for a plain file of that name, so the full path is
    // checked once more. An empty path skips the loop and fails here.
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = path + ": not a folder";
        return false;
    }
    return true;
}
