#pragma once
// The entry of the window program.

// Sets the title, makes the main window and runs until it closes. Needs the application object;
// returns 0.
int RunWindowProgram();
