// The Windows console for the length of a run: its output code page is 865, as the
// tool's texts and the files' bytes are, and is put back at every end.
#pragma once

// Sets the output code page to 865, keeping the one it had; nothing without a console.
void TakeConsoleForRun();
// Puts the kept code page back. Safe from the console's control handler.
void PutConsoleBack();
