// qorim segment: what segmentation made of an image, drawn over it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "common/cli.h"
#include "common/draw.h"
#include "common/image_io.h"
#include "common/output_file.h"
#include "foundation/bitmap.h"
#include "interface/image_sel.h"
#include "segmentation/contours.h"
#include "segmentation/point_cluster.h"
#include "verbs.h"

namespace {

// The default division of 128 and the plane colours told here repeat what RunSegment's division
// and kPlaneColours hold, so a change to either belongs in both places.
const char kSegmentHelp[] =
    "usage: qorim segment IMAGE [--division D] [--lenient] -o OUT.png [--force]\n"
    "\n"
    "Segments the whole image as one level and draws every glyph's box over it:\n"
    "valid glyphs in the colour of their plane, rejected glyphs in grey with\n"
    "their status code. Glyphs of fewer than 15 pixels (code 254) are only\n"
    "counted. Prints the glyph counts per plane and per status.\n"
    "\n"
    "  --division D  0 or 1: colour-delta marking (mode 0 or 1); 2 ... 254:\n"
    "                grey threshold; 255: colour only (default 128)\n"
    "  -o, --out OUT.png\n"
    "                the picture to write: a new file, or with --force an\n"
    "                existing one other than IMAGE; its folder must exist\n"
    "  --lenient     read a damaged PNG or JPEG as far as it goes (a warning\n"
    "                on stderr) instead of refusing it\n"
    "\n"
    "Plane colours: 0 magenta (colour only), 1 yellow (bright), 2 red (dark),\n"
    "3 cyan (bright or ambiguous), 4 blue (dark or ambiguous).\n"
    "\n"
    "Exit status: 0 done, 1 no valid glyph (the picture is written all the same),\n"
    "2 usage error or bad input (an unreadable or damaged IMAGE; an OUT that\n"
    "exists without --force, is IMAGE or has no folder), 3 internal failure: the\n"
    "image could not be segmented (out of memory), or a write that failed after\n"
    "its checks.\n";

// Indexed by a glyph's pixelPlane. RunSegment skips a plane outside 0 to kPlaneCount - 1 before it
// looks a colour up.
const Colour kPlaneColours[kPlaneCount] = {
    {255, 0, 255}, {255, 220, 0}, {255, 0, 0}, {0, 220, 255}, {0, 60, 255}};
const Colour kRejected{150, 150, 150};

// Box of a glyph that kept none (an oversized one), from its pixel chain.
bool ChainBox(const PointCluster& c, const GLinkInfo& g, int& x0, int& y0, int& x1, int& y1) {
    // The chain runs through the buffer of the glyph's own plane. Links are pixel numbers counted
    // from 1 in row order, so 0 can end a chain and every lookup subtracts 1.
    const GLinkPoints* plane = c.bits5Buffer[g.pixelPlane];
    const int64_t area = static_cast<int64_t>(c.width) * c.height;
    // Start values that any real pixel replaces. If the chain yields no pixel, x1 stays -1 and the
    // function returns false.
    x0 = y0 = 1 << 30;
    x1 = y1 = -1;
    int n = 0;
    // Three limits stop the walk: a link of 0 or less, a link past the last pixel, and ptCounts
    // steps, which also ends a chain that loops back on itself.
    for (int32_t i = g.firstPoint; i > 0 && i <= area && n < g.ptCounts; ++n) {
        // With a width of 100, link 205 is offset 204, which gives x = 4 and y = 2.
        const int x = (i - 1) % c.width, y = (i - 1) / c.width;
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
        i = plane[i - 1].nextPoint;
    }
    return x1 >= 0;
}

}  // namespace

// Checks the paths, loads and segments the image, draws the glyph boxes on a copy in two passes,
// then saves it and prints the counts gathered while drawing. The exit code depends on whether a
// valid glyph was counted, and is settled only after the picture is written.
int RunSegment(int argc, char** argv) {
    std::string input, output;
    int division = 128;
    bool force = false, lenient = false;
    cli::Parser args("segment", kSegmentHelp);
    args.Text("-o|--out", output);
    args.Flag("--force", force);
    args.Flag("--lenient", lenient);
    args.Number("--division", 0, 255, division);
    args.Operand(input, "image");
    // A result of 0 or more is a final exit code; a negative one means carry on.
    if (const int rc = args.Parse(argc, argv); rc >= 0) return rc;
    if (input.empty() || output.empty()) return args.Help();
    std::string error, warning;
    // Checked before the image is loaded, so a bad OUT costs no segmentation. The input is passed
    // along because OUT must not be IMAGE.
    if (!CheckOutputFile(output, {input}, force, error)) return args.Fail(cli::kBadInput, error);

    Image image;
    if (!LoadImage(input, image, error, lenient, warning)) return args.Fail(cli::kBadInput, error);
    // The returned code is dropped here: the call only prints the warning, and the run goes on
    // with what could be read.
    if (!warning.empty()) args.Fail(0, "warning: " + warning);
    MyBitMapClass frame(image.data(), image.rowBytes(), image.width, image.height, 0);
    IntRect rect{0, 0, image.width, image.height};
    ImageSelClass sel(nullptr, nullptr, nullptr, static_cast<uint16_t>(division));
    Contours level(nullptr, "qorim segment", &frame, rect, static_cast<char*>(nullptr), 1);
    // A null cluster counts as failure too, because the drawing below dereferences it.
    if (!level.ProcessByLayer(nullptr, &sel, &level.bitmap, 1, 0) || level.cluster == nullptr)
        return args.Fail(cli::kFailure, input + " could not be segmented");

    const PointCluster& c = *level.cluster;
    const ClusterBanner& bank = c.banks[0];
    // Boxes go onto a copy, so the pixels that were segmented stay as they were loaded.
    Image out = image;
    int perPlane[kPlaneCount] = {0, 0, 0, 0, 0};
    std::map<int, int> perStatus;
    // Rejected glyphs first, so valid boxes are drawn over them.
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < bank.count; ++i) {
            const GLinkInfo& g = *bank.ptGroups[i];
            // Glyphs with status 0 or a plane out of range are neither drawn nor counted. The
            // plane test also guards the indexing of perPlane, kPlaneColours and the buffers in
            // ChainBox.
            if (g.status == 0 || g.pixelPlane < 0 || g.pixelPlane >= kPlaneCount) continue;
            const bool valid = g.status > 0;
            // Pass 0 takes the negative statuses and pass 1 the positive ones, so each glyph is
            // handled once.
            if (valid != (pass == 1)) continue;
            // Counted before the box is looked for, so a rejected glyph that cannot be drawn still
            // shows in the totals.
            if (pass == 0) ++perStatus[g.StatusCode()];
            if (valid) {
                // Every positive status is gathered under key 1, which the exit code reads at the
                // end.
                ++perStatus[1];
                ++perPlane[g.pixelPlane];
            }
            int x = static_cast<int>(g.rect.x), y = static_cast<int>(g.rect.y);
            int w = static_cast<int>(g.rect.width), h = static_cast<int>(g.rect.height);
            // Only an oversized glyph has its box rebuilt from its pixels; others without a box
            // are counted but not drawn.
            if (w <= 0 || h <= 0) {
                if (g.StatusCode() != kStatusOversized) continue;
                int x1, y1;
                if (!ChainBox(c, g, x, y, x1, y1)) continue;
                // ChainBox returns inclusive corners, hence the 1: columns 4 to 9 are 6 wide.
                w = x1 - x + 1;
                h = y1 - y + 1;
            }
            if (valid) {
                Box(out, x, y, w, h, kPlaneColours[g.pixelPlane]);
            } else {
                Box(out, x, y, w, h, kRejected);
                // The code goes 6 rows above the box if that is inside the picture, else just
                // inside its top edge: y = 6 puts it at 0, y = 5 at 6.
                Number(out, x + 1, y - 6 >= 0 ? y - 6 : y + 1, g.StatusCode(), kRejected);
            }
        }
    }
    const NewFile written = SaveImage(output, out, 0, force, error);
    // Reached when the file was not there at the first check but is by the time of saving.
    if (written == NewFile::kExists) return args.Fail(cli::kBadInput, output + " exists; --force replaces it");
    if (written != NewFile::kWritten) return args.Fail(cli::kFailure, error);
    // bank.count includes the glyphs skipped above, so it can exceed the sum of the status counts.
    std::printf("%s: division %d, %d x %d, %d glyphs listed\n", input.c_str(), division,
                image.width, image.height, bank.count);
    std::printf("valid per plane: 0:%d 1:%d 2:%d 3:%d 4:%d\n", perPlane[0], perPlane[1],
                perPlane[2], perPlane[3], perPlane[4]);
    std::printf("by status:");
    for (const auto& s : perStatus) std::printf(" %d:%d", s.first, s.second);
    std::printf("\nwrote %s\n", output.c_str());
    // Indexing the map adds a zero entry for key 1 when no glyph was valid. Done after the loop
    // that prints the statuses, it cannot add a 1:0 there.
    return perStatus[1] > 0 ? cli::kDone : cli::kNothingFound;
}
