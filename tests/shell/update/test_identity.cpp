// The identity of a test build of the program: its version, the loopback
// update address and the throw-away public key come from CMake.
#include "build_identity.cpp"
