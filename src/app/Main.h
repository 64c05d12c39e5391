#pragma once

// The program: refuses a second running copy, then shows the main window.
int Main(int argc, char** argv);
