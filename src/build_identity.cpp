// Only these three functions live here: a program that links an identity of
// its own replaces this whole file (CMake: ZV_UPDATER_ENDPOINT, ZV_UPDATER_PUBKEY).
#include "build_identity.h"

#include "lib.h"

#ifndef ZV_BUILD_VERSION
#define ZV_BUILD_VERSION kAppVersion
#endif
#ifndef ZV_UPDATER_ENDPOINT
#define ZV_UPDATER_ENDPOINT "https://updates.zelvora.invalid/gui3/latest.json"
#endif
#ifndef ZV_UPDATER_PUBKEY
#define ZV_UPDATER_PUBKEY ""
#endif

namespace zv::build {

const char* version() { return ZV_BUILD_VERSION; }
const char* updater_endpoint() { return ZV_UPDATER_ENDPOINT; }
const char* updater_pubkey() { return ZV_UPDATER_PUBKEY; }

}  // namespace zv::build
