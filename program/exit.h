// The program's orderly end. Every run ends here: after a start-up failure,
// when the start-mode loop ends the program, after a failed load, and when the
// window is closed.
#pragma once

// Frees every module in order, writes the benchmark report after a benchmark
// run (reason 36), closes audio, input and video, shows the reason's message,
// logs "EXIT(reason)!!!" and ends the process. The process status is the
// reason (36, the end of a benchmark run, is a success: 0), so a failure never
// reads as success. A second call ends the process at once.
[[noreturn]] void P_Exit(int reason);

// The end asked from outside the frame loop: the window's close (the path a
// stop signal takes, also when it ended an error box), a window destroyed
// from outside, a quit while the window is inactive. The story that runs ends
// as at its last frame, so its "Stop" may end what it left waiting, before
// P_Exit(0).
[[noreturn]] void P_ExitAtClose();

// Everything P_Exit does before the general state ends: the settings saved
// (reason 0), every module freed in order, the benchmark report (36), audio,
// input and video closed, the reason's message shown.
void P_Shutdown(int reason);

// What failed, in one line for the player: a failure's box shows it in place
// of its reason's own text (which only names a kind of failure). Null or ""
// forgets it.
void P_SetExitText(const char* text);
// The story that could not be loaded and why, for the box, when the loader
// said why (SB_LoadFailure).
void P_SetStoryLoadFailure(const char* story);

// The message of an exit reason; null above 37.
const char* P_ExitReasonText(int reason);
// The process status of an exit reason.
int P_ExitStatus(int reason);

// Writes "qelperf.txt" from the benchmark table; answers the overall average
// frame rate (0 without rows), or a negative value when the file cannot be
// written.
double P_WriteBenchmarkReport();
