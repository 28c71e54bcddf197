#include "run.h"
#include "shell/process.h"

int main(int argc, char** argv) {
    // Before anything else: the program's path, in case an update replaces
    // the file later in this run, and the arguments for a restart.
    zv::remember_process_start(argc, argv);
    zv::app_main(argc, argv);
}
