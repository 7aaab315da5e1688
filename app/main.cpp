// The entry point; everything it runs lives in netsize_core (program.h).
#include "cli/program.h"

int main(int argc, char** argv) { return netsize::runProgram({argv + 1, argv + argc}); }
