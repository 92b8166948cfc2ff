// The input side of qorim read: what its operands expand to, --rect, photos
// turned by their EXIF orientation, and output that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/exif_orientation.h"
#include "common/image_io.h"
#include "common/image_operands.h"
#include "common/rect_option.h"
#include "exif_test_block.h"
#include "readable_frame.h"
#include "synth/synth.h"
#include "tool_test_files.h"

namespace {

// (path, "" or a part of its error) for each entry.
std::vector<std::pair<std::string, std::string>> Expand(const std::vector<std::string>& operands,
                                                        const std::string& standardInput) {
    // The stream takes the place of standard input, so lists of paths can be tested without a
    // pipe.
    std::istringstream in(standardInput);
    std::vector<std::pair<std::string, std::string>> out;
    for (const ImageOperand& o : ExpandImageOperands(operands, in)) out.emplace_back(o.path, o.error);
    return out;
}

}  // namespace

TEST(ImageOperands, FilesFoldersAndListsKeepTheirOrder) {
    const std::string dir = MakeTempDir("qorim_operands");
    ASSERT_FALSE(dir.empty());
    // Besides four images the folder gets names that a listing must pass over: a text file, a
    // hidden image, a name that is only "jpg" without a dot, and an image one level down.
    for (const char* name : {"b.JPG", "a.png", "c.jpeg", "C.Bmp", "notes.txt", ".hidden.jpg", "jpg", "sub/x.jpg"}) {
        // Repeated on each pass, where the later calls simply fail because the folder exists. It
        // has to come before the last name, which lies inside it.
        mkdir((dir + "/sub").c_str(), 0755);
        WriteFile(dir + "/" + name, "x");
    }
    // A folder with the name of an image; it must not appear among the images of its parent.
    mkdir((dir + "/folder.jpg").c_str(), 0755);
    mkdir((dir + "/empty").c_str(), 0755);
    // In the list given as standard input below, some lines end in CR LF and some in LF, and two
    // are empty. The line ends must not become part of a path, and the empty lines must give no
    // entry.
    const std::string a = dir + "/a.png", b = dir + "/b.JPG", c = dir + "/c.jpeg", C = dir + "/C.Bmp";
    // A folder's images by name, not its subfolders; errors in their place.
    const auto got = Expand({dir + "/notes.txt", "-", dir + "/missing.jpg", dir + "/", dir + "/empty", "-"},
                            c + "\r\n\n\r\n" + dir + "/sub\n" + dir + "/nope\n");
    // The list stands where the first "-" was, before the operands that follow it. The folder's
    // images come in byte order, where capitals precede small letters, so C.Bmp is ahead of a.png.
    // The file c.jpeg appears twice, once from the list and once from the folder: duplicates are
    // kept. The second "-" finds the input used up and becomes an error entry.
    const std::vector<std::pair<std::string, std::string>> want = {
        {dir + "/notes.txt", ""},  // a named file is read whatever its name
        {c, ""},
        {dir + "/sub/x.jpg", ""},
        {dir + "/nope", dir + "/nope: cannot open: No such file or directory"},
        {dir + "/missing.jpg", dir + "/missing.jpg: cannot open: No such file or directory"},
        {C, ""},
        {a, ""},
        {b, ""},
        {c, ""},
        {dir + "/empty", dir + "/empty: no .jpg, .jpeg, .png or .bmp files in the folder"},
        {"-", "-: standard input was read already"},
    };
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].first, want[i].first) << i;
        // An expected error is compared only as a beginning, since the text may go on. An empty
        // one needs its own branch, because each string begins with the empty string and an
        // unexpected error would pass.
        if (want[i].second.empty())
            EXPECT_EQ(got[i].second, "") << i;
        else
            EXPECT_EQ(got[i].second.rfind(want[i].second, 0), 0u) << i << ": " << got[i].second;
    }
    // An empty list is no silent "nothing found".
    EXPECT_EQ(Expand({"-"}, "\n\r\n"), (std::vector<std::pair<std::string, std::string>>{
                                           {"-", "-: no image paths on standard input"}}));
    if (geteuid() != 0) {  // permissions do not stop root
        chmod((dir + "/sub").c_str(), 0);
        // The folder that cannot be opened yields one error entry, and the operand after it is
        // still expanded.
        const auto locked = Expand({dir + "/sub", a}, "");
        ASSERT_EQ(locked.size(), 2u);
        EXPECT_NE(locked[0].second.find("cannot open folder"), std::string::npos) << locked[0].second;
        EXPECT_EQ(locked[1], std::make_pair(a, std::string()));
        // The permissions come back before the clean-up, because rm has to enter the folder to
        // empty it.
        chmod((dir + "/sub").c_str(), 0755);
    }
    EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}

TEST(RectOption, OnlyFourWholeNumbers) {
    // Leading zeros are plain decimal, so 0012 is 12. The largest value taken is 2147483647 and
    // one more is refused. Width and height must be at least 1, while x and y may be 0. Signs,
    // blanks, fractions, hexadecimal and surplus commas are refused.
    const struct {
        const char* text;
        bool taken;
        RectOption rect;
    } cases[] = {
        {"0,0,1,1", true, {0, 0, 1, 1}},
        {"10,20,300,40", true, {10, 20, 300, 40}},
        {"0012,0,2147483647,5", true, {12, 0, 2147483647, 5}},
        {"1,2,3", false, {}},
        {"1,2,3,4,5", false, {}},
        {"1,2,3,4,", false, {}},
        {",1,2,3", false, {}},
        {"1,,2,3", false, {}},
        {"-1,0,5,5", false, {}},
        {"0,0,0,5", false, {}},
        {"0,0,5,-5", false, {}},
        {"+1,2,3,4", false, {}},
        {" 1,2,3,4", false, {}},
        {"1,2,3,4 ", false, {}},
        {"1.5,2,3,4", false, {}},
        {"0x10,2,3,4", false, {}},
        {"1,2,3,2147483648", false, {}},
        {"1,2,3,99999999999999999999", false, {}},
    };
    for (const auto& c : cases) {
        // No accepted text can produce -7, so the check below notices any field written before a
        // refusal.
        RectOption rect{-7, -7, -7, -7};
        const std::string wrong = ParseRectOption(c.text, rect);
        EXPECT_EQ(wrong.empty(), c.taken) << c.text << ": " << wrong;
        if (c.taken) {
            EXPECT_EQ(RectText(rect), RectText(c.rect)) << c.text;
        } else {
            EXPECT_EQ(RectText(rect), "-7,-7,-7,-7") << c.text;  // untouched
            // The message has to quote the text as the user gave it.
            EXPECT_NE(wrong.find(std::string("not '") + c.text + "'"), std::string::npos) << wrong;
        }
    }
}

TEST(RectOption, ClippedToTheImage) {
    // In an image of 640x360 the last pixel is 639,359, so a rectangle starting at x 640 or y 360
    // lies outside. The one at 600,300 sized 100x100 keeps 40 columns and 60 rows. In the last
    // case x plus width does not fit an int, so the result may not rest on such a sum.
    const struct {
        RectOption rect;
        bool inside;
        const char* clipped;
    } cases[] = {
        {{10, 20, 30, 40}, true, "10,20,30,40"},
        {{0, 0, 640, 360}, true, "0,0,640,360"},
        {{600, 300, 100, 100}, true, "600,300,40,60"},
        {{0, 0, 2147483647, 2147483647}, true, "0,0,640,360"},
        {{639, 359, 1, 1}, true, "639,359,1,1"},
        {{640, 0, 10, 10}, false, ""},
        {{0, 360, 10, 10}, false, ""},
        {{2147483647, 2147483647, 2147483647, 2147483647}, false, ""},
    };
    for (const auto& c : cases) {
        RectOption clipped;
        EXPECT_EQ(ClipRect(c.rect, 640, 360, clipped), c.inside) << RectText(c.rect);
        if (c.inside) {
            EXPECT_EQ(RectText(clipped), c.clipped);
        }
    }
}

#ifdef QORIM_CMD
namespace {

struct ReadInputs : ::testing::Test {
    std::string dir, cmd = QORIM_CMD, car;
    SynthFrame frame;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the drawn plate's bounds

    void SetUp() override {
        dir = MakeTempDir("qorim_read_inputs");
        ASSERT_FALSE(dir.empty());
        std::string error;
        car = dir + "/car.png";
        ASSERT_TRUE(SaveReadableFrame(car, frame, error)) << error;
        // The tests compare with the bounds of one plate, so a second one would make their
        // expectations ambiguous.
        ASSERT_EQ(frame.plates.size(), 1u);
        float fx0 = 1e9, fx1 = -1e9, fy0 = 1e9, fy1 = -1e9;
        for (const SynthPoint& p : frame.plates[0].quad)
            fx0 = std::min(fx0, p.x), fx1 = std::max(fx1, p.x), fy0 = std::min(fy0, p.y), fy1 = std::max(fy1, p.y);
        // The start is cut to a whole pixel and the end is cut and raised by one, so the bounds
        // enclose the plate: 100.3 to 200.7 becomes 100 to 201.
        x0 = int(fx0), y0 = int(fy0), x1 = int(fx1) + 1, y1 = int(fy1) + 1;
    }
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }

    std::string Read(const std::string& args, int& code, bool withErrors = false) {
        // The arguments reach the shell unquoted, so a path passed here may not contain blanks.
        return RunForExitCode(cmd + " read " + args, code, withErrors);
    }
};

std::string Rect(int x, int y, int w, int h) { return RectText(RectOption{x, y, w, h}); }

}  // namespace

// Every input keeps its place in the output, an unusable one as an error
// record, and makes the status 2.
TEST_F(ReadInputs, InputsInOrderWithErrorRecords) {
    mkdir((dir + "/empty").c_str(), 0755);
    int code = -1;
    // Three operands: the folder by its full path, the list on standard input, and the empty
    // folder. The cd makes the relative names work, and the first line of the list ends in CR LF.
    const std::string out =
        RunForExitCode("cd " + dir + " && printf 'car.png\\r\\nmissing.png\\n' | " + cmd + " read --json " + dir +
                           " - empty",
                       code, false);
    EXPECT_EQ(code, 2) << out;
    // A dot does not match a line end in this kind of expression, so each ".*" stays within its
    // record. The whole output is matched, so an additional record or another order fails.
    const std::regex records(
        "\\{\"schema\":1,\"file\":\"" + dir + "/car.png\",\"width\":640,.*\"text\":\"LZT-306\".*\n"
        "\\{\"schema\":1,\"file\":\"car.png\",\"width\":640,.*\"text\":\"LZT-306\".*\n"
        "\\{\"schema\":1,\"file\":\"missing.png\",\"error\":\"missing.png: cannot open: [^\"]+\"\\}\n"
        "\\{\"schema\":1,\"file\":\"empty\",\"error\":\"empty: no .jpg[^\"]+\"\\}\n");
    EXPECT_TRUE(std::regex_match(out, records)) << out;
}

// The rectangle bounds where plates are looked for; boxes stay in image
// pixels, so the plate found inside it is the same plate.
TEST_F(ReadInputs, RectOfInterest) {
    int code = -1;
    const std::string whole = Read("--json " + car, code);
    ASSERT_EQ(code, 0) << whole;
    const std::regex box("\"box\":\\{[^}]+\\}");
    std::smatch wholeBox;
    ASSERT_TRUE(std::regex_search(whole, wholeBox, box)) << whole;

    // The first rectangle leaves 20 pixels around the plate, which requires the plate to lie that
    // far from the left and top edges, since a negative start is refused. The second runs far
    // beyond the image and must be clipped, not rejected.
    for (const std::string& rect : {Rect(x0 - 20, y0 - 20, x1 - x0 + 40, y1 - y0 + 40),
                                    Rect(std::max(0, x0 - 20), std::max(0, y0 - 20), 100000, 100000)}) {
        const std::string out = Read("--json --rect " + rect + " " + car, code);
        EXPECT_EQ(code, 0) << rect << "\n" << out;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(out, m, box)) << out;
        EXPECT_EQ(m.str(), wholeBox.str()) << rect;
        EXPECT_NE(out.find("\"text\":\"LZT-306\""), std::string::npos) << out;
    }
    // Beside the plate: nothing there.
    const std::string beside = y0 > 60 ? Rect(0, 0, 640, y0 - 10) : Rect(0, y1 + 10, 640, 360 - y1 - 10);
    EXPECT_EQ(Read("--rect " + beside + " " + car, code), car + ": no plate\n") << beside;
    // Status 1 means that the image was read and no plate was found, as opposed to 2 for unusable
    // input.
    EXPECT_EQ(code, 1);

    // Column 640 is the first one outside. The rectangle is well formed, so the refusal comes per
    // image, as an error record that names the image size.
    const std::string outside = Read("--json --rect 640,0,10,10 " + car + " " + car, code, true);
    EXPECT_EQ(code, 2) << outside;
    EXPECT_NE(outside.find("{\"schema\":1,\"file\":\"" + car + "\",\"error\":\"" + car +
                           ": --rect 640,0,10,10 lies outside the image (640x360)\"}"),
              std::string::npos)
        << outside;
    // The form with an equals sign keeps a value such as -1,0,9,9 in the same argument, where it
    // cannot be mistaken for an option.
    for (const char* bad : {"1,2,3", "0,0,0,9", "-1,0,9,9", "a,b,c,d"}) {
        const std::string out = Read(std::string("--rect=") + bad + " " + car, code, true);
        EXPECT_EQ(code, 2) << bad;
        EXPECT_NE(out.find("--rect needs X,Y,W,H"), std::string::npos) << out;
    }
}

// A phone's photo, stored on its side with an EXIF tag to turn it upright,
// is read as displayed: the size and box of the upright frame.
TEST_F(ReadInputs, ExifTurnedPhotoReadsAsDisplayed) {
    Image stored = frame.image;
    ApplyOrientation(stored, 8);  // the inverse of 6: a quarter turn back
    std::string error;
    const std::string sideways = dir + "/sideways.jpg";
    ASSERT_TRUE(SaveJPEG(sideways, stored, 95, error)) << error;
    const std::string bytes = Slurp(sideways);
    // Writes the tag in big-endian order with the value 6, so the stored picture and the tag
    // cancel each other out.
    const std::vector<uint8_t> tagged = exif_test::WithSegments(
        std::vector<uint8_t>(bytes.begin(), bytes.end()), exif_test::App1(exif_test::ExifBlock(false, 6)));
    const std::string upright = dir + "/upright.jpg";
    WriteFile(upright, std::string(tagged.begin(), tagged.end()));

    int code = -1;
    // The same pixels without the tag keep their stored size of 360x640, which shows that the turn
    // below comes from the tag alone.
    const std::string untagged = Read("--json " + sideways, code);
    EXPECT_NE(untagged.find("\"width\":360,\"height\":640"), std::string::npos) << untagged;
    const std::string out = Read("--json " + upright, code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("\"width\":640,\"height\":360"), std::string::npos) << out;
    EXPECT_NE(out.find("\"text\":\"LZT-306\""), std::string::npos) << out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("\"box\":\\{\"x\":([0-9]+),\"y\":([0-9]+)"))) << out;
    // The expected corner comes from the drawn plate and not from an earlier reading, so the box
    // found may differ from it by up to 12 pixels.
    EXPECT_NEAR(std::stoi(m[1]), x0, 12);
    EXPECT_NEAR(std::stoi(m[2]), y0, 12);
}

// Results that were never written are no success and no "nothing found".
TEST_F(ReadInputs, FullDiskIsAFailure) {
    // This device accepts being opened but fails each write with "No space left on device", which
    // stands for a full disk.
    if (!Exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    WriteFile(dir + "/labels.tsv", "file\tplates\ncar.png\tLZT-306\n");
    // The second field is the status with a working output. The small corner rectangle misses the
    // plate and gives 1, so the failure is also tested against a status other than success.
    const struct {
        std::string command;
        int normally;
    } cases[] = {
        {cmd + " read " + car, 0},
        {cmd + " read --json " + car, 0},
        {cmd + " read --rect " + Rect(0, 0, 20, 20) + " " + car, 1},
        {cmd + " eval " + dir, 0},
    };
    for (const auto& c : cases) {
        int code = -1;
        // The run with a working output comes first, so that the status 3 below can only be due to
        // the failed write.
        RunForExitCode(c.command + " > /dev/null", code);
        EXPECT_EQ(code, c.normally) << c.command;
        std::string errors;
        int status = 0;
        // The order of the redirections matters: errors go to the captured output first, and only
        // then is standard output sent to the full device. The other way round the message would
        // be lost there too.
        ASSERT_TRUE(ReadCommand(c.command + " 2>&1 >/dev/full", errors, status));
        EXPECT_EQ(ExitCode(status), 3) << c.command;
        EXPECT_NE(errors.find("cannot write the output: No space left on device"), std::string::npos) << errors;
    }
}
#endif
