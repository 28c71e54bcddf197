// The program's start: the desktop shell with its stock features, the core's
// setup step and command table. Built only into the executable; the core
// library never sees the toolkit.
#pragma once

namespace zv {

// Configures the shell, builds the compiled-in configuration, runs the event
// loop until window "main" is closed, then ends the process. Never returns.
[[noreturn]] void run(int argc, char** argv);

// The executable's entry: calls run and nothing else.
[[noreturn]] void app_main(int argc, char** argv);

}  // namespace zv
