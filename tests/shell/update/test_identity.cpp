// The identity of a test build of the program: its version and the throw-away
// public key come from CMake; the update address from the test that runs it
// (its loopback server takes whatever port is free). Only these test builds
// read it; the product's address is compiled in.
#include <cstdlib>
#include <string>

#include "build_identity.h"

namespace zv::build {

const char* version() { return ZV_BUILD_VERSION; }

const char* updater_endpoint() {
    static const std::string endpoint = [] {
        const char* e = std::getenv("ZV_TEST_UPDATE_ENDPOINT");
        return std::string(e && *e ? e : "https://127.0.0.1:1/gui3/latest.json");
    }();
    return endpoint.c_str();
}

const char* updater_pubkey() { return ZV_UPDATER_PUBKEY; }

}  // namespace zv::build
