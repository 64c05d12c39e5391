/*
 * Passes the command line on and returns the program's exit code.
 */
#include "app/Main.h"

int main(int argc, char** argv) {
    return mdlGeneral::Main(argc, argv);
}
