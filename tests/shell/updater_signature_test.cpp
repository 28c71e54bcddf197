// Update packages verify against the built-in key and nothing else: keys and
// signatures made at test time, cross-checked with Debian's minisign.
#include <sodium.h>

#include "shell/updater/minisign.h"
#include "shell/updater/updater.h"
#include "shell_test_util.h"

namespace zv {
namespace {

using test::run_command;
using test::shell_quote;

// A key pair made by libsodium in minisign's file formats, to check the other
// direction: what this signs, minisign must accept.
struct OwnKey {
    // Public key, secret key and an 8-byte random key id as minisign files carry it.
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    unsigned char id[8];

    OwnKey() {
        // Fresh Ed25519 key pair from libsodium; the id is random, as minisign's is.
        crypto_sign_keypair(pk, sk);
        randombytes_buf(id, sizeof id);
    }
    // Public key file: comment line, then base64 of "Ed", the key id and the raw public key.
    std::string pub_file() const {
        std::string raw = "Ed" + std::string(reinterpret_cast<const char*>(id), 8) +
                          std::string(reinterpret_cast<const char*>(pk), sizeof pk);
        return "untrusted comment: throw-away test key\n" + base64_encode(raw) + "\n";
    }
    // Makes a prehashed minisign signature: the data is hashed with crypto_generichash to 64 bytes
    // and the hash is signed; the trusted comment defaults to a fixed text.
    std::string sign(const std::string& data, const std::string& trusted = "timestamp:0\tfile:package") const {
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, hash, sizeof hash, sk);
        std::string sig_s(reinterpret_cast<char*>(sig), sizeof sig);
        // The global signature covers the package signature followed by the trusted comment text,
        // so changing either breaks it.
        std::string global_msg = sig_s + trusted;
        unsigned char global[crypto_sign_BYTES];
        crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()),
                             global_msg.size(), sk);
        // Four lines: untrusted comment, base64 of "ED", key id and signature, the trusted
        // comment, and base64 of the global signature.
        return "untrusted comment: signature from throw-away test key\n" +
               base64_encode("ED" + std::string(reinterpret_cast<const char*>(id), 8) + sig_s) +
               "\ntrusted comment: " + trusted + "\n" +
               base64_encode(std::string(reinterpret_cast<char*>(global), sizeof global)) + "\n";
    }
};

// Each test gets a fresh directory, a package file on disk, and two minisign key pairs, release
// and other.
class MinisignCrossCheck : public ::testing::Test {
protected:
    void SetUp() override {
        // Skips when no minisign path was configured or it does not exist.
        if (std::string(ZV_MINISIGN).empty() || !std::filesystem::exists(ZV_MINISIGN))
            GTEST_SKIP() << "minisign is not installed";
        // sodium_init returns 0 or 1 on success and -1 on failure.
        ASSERT_GE(sodium_init(), 0);
        dir_ = test::fresh_dir("keys");
        package_ = dir_ / "zelvora-gui.pkg";
        package_bytes_ = std::string("\x7f" "ELF", 4) + std::string(100000, 'x') + "tail";
        test::write_file(package_, package_bytes_);
        // Two key pairs: release signs the good cases, other supplies a valid signature under the
        // wrong key.
        for (const char* name : {"release", "other"}) {
            auto r = run_command(std::string(ZV_MINISIGN) + " -G -W -p " + shell_quote((dir_ / name).string() + ".pub") +
                                 " -s " + shell_quote((dir_ / name).string() + ".key"));
            ASSERT_EQ(r.status, 0) << r.output;
        }
    }

    // Signs the package with minisign; legacy = signature over the bytes themselves.
    std::string minisign_sign(const std::string& key, bool legacy) {
        // The name differs for legacy so both signature files can exist side by side.
        auto sig = dir_ / (key + (legacy ? ".legacy" : "") + ".minisig");
        // -l makes a legacy signature, -x names the output file, -t sets the trusted comment.
        auto r = run_command(std::string(ZV_MINISIGN) + " -S -W" + (legacy ? " -l" : "") + " -s " +
                             shell_quote((dir_ / key).string() + ".key") + " -x " + shell_quote(sig.string()) +
                             " -t " + shell_quote("zelvora-gui 3.2.0") + " -m " + shell_quote(package_.string()));
        EXPECT_EQ(r.status, 0) << r.output;
        return test::read_file(sig);
    }

    // Parses a .pub file from the test directory; a parse failure is reported and then
    // dereferenced.
    MinisignPublicKey key(const std::string& name) {
        auto k = parse_minisign_public_key(test::read_file(dir_ / (name + ".pub")));
        EXPECT_TRUE(k);
        return *k;
    }

    std::filesystem::path dir_, package_;
    std::string package_bytes_;
};

TEST_F(MinisignCrossCheck, AcceptsMinisignSignaturesOfTheExactBytesOnly) {
    // Both signature modes must accept the exact bytes and refuse any change.
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        auto sig = minisign_sign("release", legacy);
        EXPECT_TRUE(minisign_verify(key("release"), sig, package_bytes_).ok());

        std::string flipped = package_bytes_;
        // One bit flipped, length unchanged.
        flipped[flipped.size() / 2] ^= 0x01;
        auto r = minisign_verify(key("release"), sig, flipped);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), "update signature: the package does not match its signature");
        // An extra byte at the end and a missing first byte must also fail.
        EXPECT_FALSE(minisign_verify(key("release"), sig, package_bytes_ + "x").ok());
        EXPECT_FALSE(minisign_verify(key("release"), sig, package_bytes_.substr(1)).ok());

        // A signature checked under a key whose id it does not carry gives its own message.
        auto other = minisign_verify(key("other"), sig, package_bytes_);
        ASSERT_FALSE(other.ok());
        EXPECT_EQ(other.error().message(), "update signature: signed with another key");
    }
}

TEST_F(MinisignCrossCheck, RefusesAForgedKeyIdAndAnAlteredTrustedComment) {
    auto sig = minisign_sign("other", false);
    // Put the release key's id on the other key's signature.
    auto lines = sig;
    auto release = key("release");
    // The second line of a signature file is base64 of the algorithm tag, the key id and the
    // signature.
    auto first_nl = lines.find('\n'), second_nl = lines.find('\n', first_nl + 1);
    auto raw = *base64_decode(lines.substr(first_nl + 1, second_nl - first_nl - 1));
    // Bytes 2 through 9 are the key id; writing the release id there passes the id check, so only
    // the cryptographic check can reject it.
    raw.replace(2, 8, std::string(reinterpret_cast<const char*>(release.key_id.data()), 8));
    std::string forged = lines.substr(0, first_nl + 1) + base64_encode(raw) + lines.substr(second_nl);
    EXPECT_FALSE(minisign_verify(release, forged, package_bytes_).ok());

    auto good = minisign_sign("release", false);
    // Inserts one character at the start of the trusted comment text; the global signature then no
    // longer matches.
    auto at = good.find("\ntrusted comment: ") + std::string("\ntrusted comment: ").size();
    std::string altered = good;
    altered.insert(at, "x");
    auto r = minisign_verify(key("release"), altered, package_bytes_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "update signature: the trusted comment does not match its signature");
}

// The other direction: what OwnKey writes must pass both minisign and minisign_verify.
TEST_F(MinisignCrossCheck, MinisignAcceptsWhatOurSignerMakesSoBothReadOneFormat) {
    OwnKey own;
    test::write_file(dir_ / "own.pub", own.pub_file());
    test::write_file(dir_ / "own.minisig", own.sign(package_bytes_));
    auto verify = [&] {
        return run_command(std::string(ZV_MINISIGN) + " -V -q -p " + shell_quote((dir_ / "own.pub").string()) + " -x " +
                           shell_quote((dir_ / "own.minisig").string()) + " -m " + shell_quote(package_.string()));
    };
    // verify is called a second time only to print minisign's output when it failed.
    EXPECT_EQ(verify().status, 0) << verify().output;
    EXPECT_TRUE(minisign_verify(*parse_minisign_public_key(own.pub_file()), own.sign(package_bytes_), package_bytes_).ok());

    std::string flipped = package_bytes_;
    // The changed package is written to disk, since minisign reads the file, not package_bytes_.
    flipped[10] ^= 0x40;
    test::write_file(package_, flipped);
    EXPECT_NE(verify().status, 0);
    EXPECT_FALSE(minisign_verify(*parse_minisign_public_key(own.pub_file()), own.sign(package_bytes_), flipped).ok());
}

// verify_package takes the base64 of the .pub text from config and the base64 of the .minisig text
// from the offer.
TEST_F(MinisignCrossCheck, PackageVerificationUsesTheConfiguredKeyAndTheManifestSignature) {
    UpdaterConfig config;
    config.endpoints = {"https://updates.example/gui3/latest.json"};
    config.pubkey = base64_encode(test::read_file(dir_ / "release.pub"));
    UpdateOffer offer;
    offer.signature = base64_encode(minisign_sign("release", false));
    EXPECT_TRUE(verify_package(config, offer, package_bytes_).ok());

    std::string flipped = package_bytes_;
    flipped.back() ^= 1;
    EXPECT_FALSE(verify_package(config, offer, flipped).ok());
    offer.signature = base64_encode(minisign_sign("other", false));
    EXPECT_FALSE(verify_package(config, offer, package_bytes_).ok());

    // An empty key gives a distinct error rather than a failed check.
    config.pubkey = "";
    auto none = verify_package(config, offer, package_bytes_);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message(), "update signature: no public key is configured");
    // A base64 value that is not a valid key is refused.
    config.pubkey = "bm90IGEga2V5";
    EXPECT_FALSE(verify_package(config, offer, package_bytes_).ok());
}

// Empty text, a comment with no key line, a too-short key and non-base64 text are all refused.
TEST(MinisignParsing, RefusesMalformedInput) {
    for (const char* bad : {"", "untrusted comment: x\n", "untrusted comment: x\nRWQ=\n", "not base64 !!"})
        EXPECT_FALSE(parse_minisign_public_key(bad).ok()) << bad;
    // A signature file whose base64 lines are too short is refused, as is text with no lines.
    EXPECT_FALSE(parse_minisign_signature("untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n").ok());
    EXPECT_FALSE(parse_minisign_signature("garbage").ok());
}

}  // namespace
}  // namespace zv
