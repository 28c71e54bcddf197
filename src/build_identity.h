// What one build of these sources says about itself: the version it runs as
// and where its updater looks. The product build takes the defaults below; a
// test build links an identity of its own, so the same sources can be built
// as an older and a newer program signed for a throw-away key.
#pragma once

namespace zv::build {

const char* version();
const char* updater_endpoint();
const char* updater_pubkey();

}  // namespace zv::build
