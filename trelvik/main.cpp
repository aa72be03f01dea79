#include "trelvik/SetupRun.h"

int main(int argc, char** argv) { return rizeze::trelvikMain(argc, argv); }
