// Each verb takes its own arguments (argv[0] is the verb) and returns the
// process exit code.
#pragma once

int RunRead(int argc, char** argv);
int RunWatch(int argc, char** argv);
int RunSynth(int argc, char** argv);
int RunSegment(int argc, char** argv);
int RunCandidates(int argc, char** argv);
int RunEval(int argc, char** argv);
// qorim eval --candidates, reached through RunEval.
int RunEvalCandidates(int argc, char** argv);
int RunTrain(int argc, char** argv);
int RunTrainReader(int argc, char** argv);
int RunChar(int argc, char** argv);
int RunGlyphs(int argc, char** argv);
int RunTeach(int argc, char** argv);
