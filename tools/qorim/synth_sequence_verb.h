// qorim synth --sequence, reached through RunSynth.
#pragma once

int RunSynthSequence(int argc, char** argv);
