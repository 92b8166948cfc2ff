/* A host program that embeds the qorim engine: loads a pattern package,
 * reads one frame (a 24-bit BMP, or a blank frame when none is given) a few
 * times as a camera feed does, then once as a still photo, prints every
 * plate read and frees the package.
 *
 *   qorim_consumer PACKAGE [FRAME.bmp] [CALLS]
 *
 * Exit status: 0 on success, 1 on bad input or a package that fails to load. */
#include <qorim/qorim.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* What the callback keeps: the record and the plate image are the engine's
 * and vanish when the callback returns, so the text is copied. */
typedef struct Readings {
    int count;
    char best[16];
    int bestWidth, bestHeight;
} Readings;

static void OnResult(intptr_t userData, const QorimResult* result, float averageScore, float charHeight,
                     intptr_t plateImage) {
    Readings* readings = (Readings*)userData;
    const QorimPhotoBits* plate = (const QorimPhotoBits*)plateImage;
    if (readings->count == 0) {
        /* Results come best first. */
        memcpy(readings->best, result->text, sizeof readings->best);
        readings->best[sizeof readings->best - 1] = '\0';
        readings->bestWidth = plate != NULL ? plate->width : 0;
        readings->bestHeight = plate != NULL ? plate->height : 0;
    }
    readings->count++;
    printf("  %s score %.4f height %.0f division %d\n", result->text, averageScore, charHeight,
           result->division);
}

static unsigned ReadLE(const unsigned char* p, int bytes) {
    unsigned v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

/* An uncompressed 24- or 32-bit BMP as a b, g, r, a frame; NULL on failure. */
static unsigned char* LoadBmp(const char* path, int* width, int* height) {
    FILE* f = fopen(path, "rb");
    if (f == NULL) return NULL;
    unsigned char head[54];
    unsigned char* frame = NULL;
    unsigned char* row = NULL;
    if (fread(head, 1, sizeof head, f) != sizeof head || head[0] != 'B' || head[1] != 'M') goto done;
    unsigned offset = ReadLE(head + 10, 4);
    int w = (int)ReadLE(head + 18, 4);
    int h = (int)ReadLE(head + 22, 4);
    int bpp = (int)ReadLE(head + 28, 2);
    unsigned compression = ReadLE(head + 30, 4);
    int bottomUp = h > 0;
    if (h < 0) h = -h;
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384 || (bpp != 24 && bpp != 32) || compression != 0) goto done;
    size_t srcRow = ((size_t)w * (size_t)(bpp / 8) + 3) & ~(size_t)3;
    frame = malloc((size_t)w * 4 * (size_t)h);
    row = malloc(srcRow);
    if (frame == NULL || row == NULL || fseek(f, (long)offset, SEEK_SET) != 0) goto fail;
    for (int y = 0; y < h; ++y) {
        if (fread(row, 1, srcRow, f) != srcRow) goto fail;
        unsigned char* out = frame + (size_t)(bottomUp ? h - 1 - y : y) * (size_t)w * 4;
        for (int x = 0; x < w; ++x) {
            const unsigned char* in = row + (size_t)x * (size_t)(bpp / 8);
            out[4 * x] = in[0];
            out[4 * x + 1] = in[1];
            out[4 * x + 2] = in[2];
            out[4 * x + 3] = 255;
        }
    }
    *width = w;
    *height = h;
    goto done;
fail:
    free(frame);
    frame = NULL;
done:
    free(row);
    fclose(f);
    return frame;
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        fprintf(stderr, "usage: %s PACKAGE [FRAME.bmp] [CALLS]\n", argv[0]);
        return 1;
    }
    int calls = argc > 3 ? atoi(argv[3]) : 4;
    if (calls < 1 || calls > 256) {
        fprintf(stderr, "CALLS must be 1 to 256\n");
        return 1;
    }

    /* Once, before the first frame. */
    const char* status = apii_init_ocr_pattern(argv[1]);
    if (status == NULL) {
        fprintf(stderr, "%s: cannot load the pattern package\n", argv[1]);
        return 1;
    }
    printf("package: %s\n", status);

    int width = 640, height = 480;
    unsigned char* frame;
    if (argc > 2) {
        frame = LoadBmp(argv[2], &width, &height);
        if (frame == NULL) {
            fprintf(stderr, "%s: not an uncompressed 24- or 32-bit BMP\n", argv[2]);
            apii_dispose_ocr_pattern();
            return 1;
        }
    } else {
        frame = malloc((size_t)width * 4 * (size_t)height);
        if (frame == NULL) return 1;
        memset(frame, 128, (size_t)width * 4 * (size_t)height);
    }

    /* Each call reads the frame under the next grey-level division of the
     * rotation, so a still is worth a few calls; a camera feed simply sends
     * its next frame. 9 is the engine's own smallest glyph size. */
    int total = 0;
    char best[16] = "";
    for (int i = 0; i < calls; ++i) {
        Readings readings = {0};
        printf("call %d:\n", i + 1);
        apii_DoOCRImage(frame, width * 4, width, height, 0, 0, width, height, 9, OnResult,
                        (intptr_t)&readings);
        if (readings.count > 0 && best[0] == '\0') {
            memcpy(best, readings.best, sizeof best);
            printf("  plate image %dx%d\n", readings.bestWidth, readings.bestHeight);
        }
        total += readings.count;
    }
    printf("results: %d\n", total);
    printf("first plate: %s\n", best[0] != '\0' ? best : "none");

    /* A photo has no next frame: the still export reads every division at
     * once and gives one answer per plate, with its place in the frame. */
    QorimStill* still = NULL;
    const int32_t looked = qorim_read_still(frame, width * 4, width, height, 0, 0, width, height, NULL, &still);
    if (looked != QORIM_OK) {
        fprintf(stderr, "the still could not be read (status %d)\n", (int)looked);
        free(frame);
        apii_dispose_ocr_pattern();
        return 1;
    }
    const int32_t plates = qorim_still_plate_count(still);
    for (int32_t k = 0; k < plates; ++k) {
        const QorimPlate* p = qorim_still_plate(still, k);
        printf("still plate: %s confidence %d corners (%.0f,%.0f) (%.0f,%.0f) (%.0f,%.0f) (%.0f,%.0f)\n", p->text,
               (int)p->confidence, p->corners[0].x, p->corners[0].y, p->corners[1].x, p->corners[1].y,
               p->corners[2].x, p->corners[2].y, p->corners[3].x, p->corners[3].y);
        for (int32_t c = 1; c < p->candidateCount; ++c)
            printf("  or %s confidence %d\n", p->candidates[c].text, (int)p->candidates[c].confidence);
    }
    printf("still plates: %d\n", (int)plates);
    qorim_free_still(still);

    free(frame);
    apii_dispose_ocr_pattern();
    return 0;
}
