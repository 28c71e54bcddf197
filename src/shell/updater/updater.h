// The self-updater: reads the update manifest over HTTPS, offers a newer
// version, downloads its package over HTTPS, verifies the minisign signature
// over the exact bytes received against the built-in key, and only then
// installs it by atomically replacing the executable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app_config.h"
#include "json.h"
#include "result.h"
#include "shell/semver.h"

namespace zv {

struct UpdateOffer {
    std::string version;
    std::string current_version;
    std::optional<std::string> date;
    std::string body;
    Json raw_json;  // the manifest as received
    std::string url;
    std::string signature;  // Base64 of the .minisig file
};

// Package bytes whose signature verified; only verification makes one.
class VerifiedPackage {
public:
    const std::string& bytes() const { return bytes_; }

private:
    friend Result<VerifiedPackage> verify_package(const UpdaterConfig&, const UpdateOffer&, std::string);
    explicit VerifiedPackage(std::string b) : bytes_(std::move(b)) {}
    std::string bytes_;
};

struct HttpOptions {
    // Extra trusted certificate (PEM) for the update host; tests only.
    std::string ca_file;
    std::uint64_t max_bytes = 512ull << 20;
};

// "linux-x86_64" and the like: the manifest's key for this system.
std::string current_update_target();

// The offer of a manifest for `target`, or nothing when its version is not
// newer than `current`. A manifest without a usable entry is an error.
Result<std::optional<UpdateOffer>> offer_from_manifest(const Json& manifest, const SemVer& current,
                                                       const std::string& target);

// GET over HTTPS only (also after redirects). `on_start` gets the announced
// length (if any) once, `on_chunk` each received chunk's size.
Result<std::string> https_get(const std::string& url, const HttpOptions& options,
                              std::function<void(std::optional<std::uint64_t>)> on_start = {},
                              std::function<void(std::uint64_t)> on_chunk = {});

Result<VerifiedPackage> verify_package(const UpdaterConfig& config, const UpdateOffer& offer, std::string bytes);

// Replaces `exe` with the package: written beside it, made executable, synced
// and renamed over it, so the old program stays whole until the last step.
Status install_package(const std::filesystem::path& exe, const VerifiedPackage& package);

class Updater {
public:
    Updater(UpdaterConfig config, SemVer current, std::filesystem::path exe, HttpOptions http = {})
        : config_(std::move(config)), current_(std::move(current)), exe_(std::move(exe)), http_(std::move(http)) {}

    Result<std::optional<UpdateOffer>> check() const;
    Result<VerifiedPackage> download(const UpdateOffer& offer, std::function<void(std::optional<std::uint64_t>)> on_start,
                                     std::function<void(std::uint64_t)> on_chunk) const;
    Status install(const VerifiedPackage& package) const { return install_package(exe_, package); }

    const UpdaterConfig& config() const { return config_; }

private:
    UpdaterConfig config_;
    SemVer current_;
    std::filesystem::path exe_;
    HttpOptions http_;
};

}  // namespace zv
