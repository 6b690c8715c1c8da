// Keyboard commands, control modes and navigation-mode policing.
#include "UpperStage.h"

int UpperStage::clbkConsumeDirectKey(char*) { return 0; }

int UpperStage::clbkConsumeBufferedKey(DWORD, bool, char*) { return 0; }

void UpperStage::clbkNavMode(int, bool) {}

void UpperStage::ToggleControlMode() {}

void UpperStage::EnterManualControl() {}

void UpperStage::EnterAutopilot() {}

