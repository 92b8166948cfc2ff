// What a camera does to a scene: blur, contrast, sensor noise, compression.
#pragma once

#include <string>

#include "common/image_io.h"
#include "synth/synth_draw.h"

void GaussianBlur(FloatImage& image, float sigma);
void MotionBlur(FloatImage& image, float length, float angleDegrees);
// Phone-style sharpening: adds `amount` times the difference to a blurred
// copy, which leaves light and dark halos along edges.
void Sharpen(FloatImage& image, float sigma, float amount);
// Darker corners (strength 0..1 at the far corner) and a colour cast.
void Vignette(FloatImage& image, float strength, const Rgb& gains);
// Pulls every value towards the mean grey by factor k (1 keeps it).
void ReduceContrast(FloatImage& image, float k);

// Quantises to b,g,r,a bytes, adding Gaussian noise of `sigma` grey levels
// (mostly in brightness, a little per channel).
Image ToBytes(const FloatImage& image, float sigma, SynthRng& rng);

// Encodes and decodes in memory so the frame carries JPEG artefacts.
bool JpegArtefacts(Image& image, int quality, std::string& error);
