/*
 * Tests the updater plugin end to end against a local update server and real files. Each test
 * publishes a release description and package into a temporary release folder. It then points the
 * plugin's endpoint at testing::UpdateServer or testing::HttpServer and drives "check",
 * "download", "install" and "download_and_install" through testing::call. The fixture gives every
 * test its own executable program file holding kOld and its own TMPDIR for downloads. It also
 * provides a FakeCore that records each channel message and the caller it went to. "check" answers
 * an offer object whose "rid" the other commands name. Tests that need to act mid-transfer start
 * the server with a hold file that stalls packages until it is written.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include "fixture.hpp"
#include "http_server.hpp"
#include "semver.hpp"
#include "signer.hpp"
#include "velto/context.hpp"
#include "velto/plugins/plugins.hpp"

namespace velto::plugins {
namespace {

namespace fs = std::filesystem;
using testing::Signer;

// The installed program before any update. expect_untouched compares the file against these exact
// bytes.
constexpr const char* kOld = "#!/bin/sh\necho old program\n";
// The published package. Its length is the contentLength and byte total the progress tests expect.
constexpr const char* kNew = "#!/bin/sh\necho new program 1.15.0\n";

class Updater : public ::testing::Test {
protected:
    // Proxy variables are cleared so requests to the local servers go straight to them.
    void SetUp() override {
        for (const char* v :
             {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            unsetenv(v);
        // The program sits alone in its own bin folder. expect_untouched counts that folder's
        // entries, so any backup or partial file left beside the program shows.
        program = dir.path() / "bin" / "kalmir";
        fs::create_directories(program.parent_path());
        testing::write_file(program, kOld);
        fs::permissions(program, fs::perms(0755));
        fs::create_directories(dir.path() / "release" / "packages");
        // Downloads wait in the system's temporary folder: this test's own.
        fs::create_directories(dir.path() / "tmp");
        // Held in the fixture so TMPDIR points at the test's own folder for the whole test.
        // temp_files counts waiting downloads there.
        tmpdir.emplace("TMPDIR", (dir.path() / "tmp").string());
        context.config.product_name = "kalmir";
        context.config.identifier = "com.anonymous.kalmir";
        // The running version the updater compares offers against and substitutes for
        // {{current_version}}.
        context.package.version = *parse_semver("1.14.3");
    }

    // settings is a fixture member, so the pointer handed to the plugin stays valid while the
    // fixture lives. Each call replaces its contents.
    std::unique_ptr<Plugin> make(const std::string& endpoint, const std::string& pubkey) {
        settings = Json{{"endpoints", Json::array({endpoint})}, {"pubkey", pubkey}};
        // "linux" and "x86_64" fill {{target}} and {{arch}} in the endpoint, and together they
        // select the "linux-x86_64" entry of a release's platforms.
        auto p = make_updater(UpdaterOptions{program, "linux", "x86_64"});
        p->initialize(PluginContext{AppHandle(core), &context, &settings});
        return p;
    }

    // An updater of a process that has installed nothing yet, the old program in place.
    std::unique_ptr<Plugin> fresh(const std::string& base) {
        testing::write_file(program, kOld);
        fs::permissions(program, fs::perms(0755));
        core = testing::make_core();
        return make(endpoint(base), signer.pubkey_setting());
    }

    // With the local server's base and version 1.14.3 this becomes
    // .../linux-x86_64?currentVersion=1.14.3, the target
    // FillsTheEndpointTemplateAndTreats204AsNoUpdate checks.
    std::string endpoint(const std::string& base) const {
        return base +
               "/updates/com.anonymous.kalmir/velto/"
               "{{target}}-{{arch}}?currentVersion={{current_version}}";
    }

    // Writes a release of version with package (served as stored) and signature.
    void publish(const std::string& version, const std::string& package,
                 const std::string& signature, const std::string& url_suffix = "") {
        // Every release uses the same package file name, so each publish overwrites the previous
        // package.
        testing::write_file(dir.path() / "release" / "packages" / "kalmir-new", package);
        // The release has one platform entry. url_suffix changes the package request: "-gone"
        // names a file that does not exist, which yields HTTP 404.
        Json info = {
            {"version", version},
            {"notes", "Faster connects"},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms",
             {{"linux-x86_64",
               {{"url", "{{base}}/packages/kalmir-new" + url_suffix}, {"signature", signature}}}}}};
        // Removing this file leaves the server nothing to offer, which "check" answers with null.
        testing::write_file(dir.path() / "release" / "linux-x86_64.json", info.dump());
    }

    // The program and its folder are as before: same bytes, same mode, no leftovers.
    void expect_untouched() const {
        EXPECT_EQ(testing::read_file(program), kOld);
        // The file mode must also survive, not only the bytes.
        EXPECT_EQ(fs::status(program).permissions(), fs::perms(0755));
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(program.parent_path()))
            ++entries;
        // Exactly one entry, the program itself.
        EXPECT_EQ(entries, 1u);
        EXPECT_EQ(temp_files(), 0u);
    }
    std::size_t temp_files() const {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path() / "tmp")) ++n;
        return n;
    }
    // Waits until channel has carried a message: the download it reports on has begun.
    bool began(std::uint64_t channel) const {
        // This polls for at most 3000 times 10 ms, 30 s in all, before giving up.
        for (int i = 0; i < 3000 && core->channel(channel).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return !core->channel(channel).empty();
    }

    // What channel carried to one document.
    std::vector<Json> events(std::uint64_t channel, std::uint64_t document) const {
        std::vector<Json> out;
        auto all = core->channel(channel);
        auto to = core->addressed(channel);
        for (std::size_t i = 0; i < all.size() && i < to.size(); ++i)
            if (to[i].second == document) out.push_back(all[i]);
        return out;
    }
    // The package's bytes a run of channel events announced and reported, and whether it
    // ended with Finished.
    struct Heard {
        Json size;
        std::size_t received = 0;
        bool finished = false;
    };
    // size comes from Started and received sums every Progress chunkLength. finished is true only
    // if the last event is exactly {"event":"Finished"}. For example, with a package held after
    // its first byte, the events Started(size) then Progress(1) give received 1 and finished
    // false.
    static Heard heard(const std::vector<Json>& events) {
        Heard h;
        for (const auto& e : events) {
            if (e["event"] == "Started") h.size = e["data"]["contentLength"];
            if (e["event"] == "Progress") h.received += e["data"]["chunkLength"].get<std::size_t>();
        }
        h.finished = !events.empty() && events.back() == Json{{"event", "Finished"}};
        return h;
    }

    testing::TempDir dir;
    std::optional<testing::EnvVar> tmpdir;
    fs::path program;
    AppContext context;
    Json settings;
    // fresh() swaps this for a new core, so every test reads channels through this member instead
    // of keeping a copy.
    std::shared_ptr<testing::FakeCore> core = testing::make_core();
    // Each test gets its own key. pubkey_setting is the matching value for the updater's "pubkey"
    // setting.
    Signer signer;
};

TEST_F(Updater, GoodSignatureInstallsWithProgressInOrder) {
    publish("1.15.0", kNew, signer.sign(kNew));
    testing::UpdateServer server(dir.path() / "release");
    auto updater = make(endpoint(server.base()), signer.pubkey_setting());

    // The offer carries the published notes as "body" and pub_date as "date", next to both
    // versions and its rid.
    auto offer = testing::call(*updater, "check");
    ASSERT_TRUE(offer.ok) << offer.value.dump();
    ASSERT_TRUE(offer.value.is_object()) << offer.value.dump();
    EXPECT_EQ(offer.value["version"], "1.15.0");
    EXPECT_EQ(offer.value["currentVersion"], "1.14.3");
    EXPECT_EQ(offer.value["body"], "Faster connects");
    EXPECT_EQ(offer.value["date"], "2026-12-01T10:00:00Z");

    auto done = testing::call({"main", 4}, *updater, "download_and_install",
                              {{"rid", offer.value["rid"]}, {"onEvent", "__CHANNEL__:7"}});
    ASSERT_TRUE(done.ok) << done.value.dump();
    EXPECT_EQ(testing::read_file(program), kNew);
    EXPECT_EQ(fs::status(program).permissions(), fs::perms(0755));

    auto events = core->channel(7);
    // Each to the document that asked, which the shell drops once that document has gone.
    for (const auto& to : core->addressed(7))
        EXPECT_EQ(to, (std::pair<std::string, std::uint64_t>{"main", 4}));
    // At least Started, one Progress and Finished.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front()["event"], "Started");
    EXPECT_EQ(events.front()["data"]["contentLength"], std::string(kNew).size());
    EXPECT_EQ(events.back(), (Json{{"event", "Finished"}}));
    std::size_t sum = 0;
    // Every event between the first and the last must be Progress, and their chunks must add up to
    // the package's length.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i]["event"], "Progress");
        sum += events[i]["data"]["chunkLength"].get<std::size_t>();
    }
    EXPECT_EQ(sum, std::string(kNew).size());
    // Installed, the offer says so instead of installing again.
    EXPECT_EQ(testing::call(*updater, "install", {{"rid", offer.value["rid"]}}).error(),
              "update already installed: version 1.15.0 runs from the next start of the program");
}

// "download" only fetches and verifies. "install" then replaces the program and consumes the
// waiting file.
TEST_F(Updater, DownloadThenInstallInTwoSteps) {
    publish("1.15.0", kNew, signer.sign(kNew));
    testing::UpdateServer server(dir.path() / "release");
    auto updater = make(endpoint(server.base()), signer.pubkey_setting());
    auto offer = testing::call(*updater, "check");
    ASSERT_TRUE(offer.ok && offer.value.is_object()) << offer.value.dump();
    EXPECT_FALSE(testing::call(*updater, "install", {{"rid", offer.value["rid"]}})
                     .ok);  // not downloaded yet
    ASSERT_TRUE(testing::call(*updater, "download", {{"rid", offer.value["rid"]}}).ok);
    EXPECT_EQ(testing::read_file(program), kOld);
    EXPECT_EQ(temp_files(), 1u);  // the verified package, waiting
    ASSERT_TRUE(testing::call(*updater, "install", {{"rid", offer.value["rid"]}}).ok);
    EXPECT_EQ(testing::read_file(program), kNew);
    EXPECT_EQ(temp_files(), 0u);
}

TEST_F(Updater, AWaitingDownloadChangedBeforeInstallIsRefused) {
    publish("1.15.0", kNew, signer.sign(kNew));
    testing::UpdateServer server(dir.path() / "release");
    auto updater = make(endpoint(server.base()), signer.pubkey_setting());
    auto offer = testing::call(*updater, "check");
    ASSERT_TRUE(offer.ok && offer.value.is_object()) << offer.value.dump();
    ASSERT_TRUE(testing::call(*updater, "download", {{"rid", offer.value["rid"]}}).ok);
    // Overwrites the waiting package after it was verified. The install must check it again
    // against the signature and refuse it.
    for (const auto& e : fs::directory_iterator(dir.path() / "tmp"))
        testing::write_file(e.path(), "#!/bin/sh\nevil\n");
    auto done = testing::call(*updater, "install", {{"rid", offer.value["rid"]}});
    EXPECT_NE(done.error().find("does not match the package"), std::string::npos)
        << done.value.dump();
    EXPECT_EQ(testing::read_file(program), kOld);
}

// One updater serves every case: each publish overwrites the release and the next "check" makes a
// fresh offer. Each case checks that the refusal names its reason and leaves no trace.
TEST_F(Updater, RefusesAndLeavesTheProgramUntouched) {
    Signer other;
    Signer forger;  // another key under the configured key's id
    forger.adopt_key_id(signer);
    // Signs with the given trusted comment in place of the default one. The default names version
    // 1.15.0, as the first case's error shows.
    auto signed_as = [&](const std::string& data, const std::string& comment) {
        return signer.sign(data, {.trusted_comment = comment});
    };
    struct Case {
        const char* name;
        std::string package;
        std::string signature;
        std::string url_suffix;
        std::string expected;
        std::string version = "1.15.0";
    } cases[] = {
        // 1.15.0 with its genuine signature, offered as a newer version.
        {"replayed older release", kNew, signer.sign(kNew), "",
         "signed as version 1.15.0, not the offered 9.9.9", "9.9.9"},
        {"signed for no version", kNew, signed_as(kNew, "timestamp:1700000000\tfile:kalmir"), "",
         "names no version"},
        {"signed for two versions", kNew, signed_as(kNew, "kalmir 1.15.0 9.9.9"), "",
         "more than one version"},
        {"empty package", "", signer.sign(""), "", "the package is empty"},
        {"tampered package", std::string(kNew) + "rm -rf ~\n", signer.sign(kNew), "",
         "does not match the package"},
        {"wrong key", kNew, forger.sign(kNew), "", "the trusted comment does not verify"},
        {"wrong key id", kNew, other.sign(kNew), "", "key id mismatch"},
        {"key id edited", kNew, signer.sign(kNew, {.wrong_key_id = true}), "", "key id mismatch"},
        {"legacy signature", kNew, signer.sign(kNew, {.prehashed = false}), "", "legacy"},
        {"trusted comment edited", kNew, signer.sign(kNew, {.tamper_comment = true}), "",
         "trusted comment"},
        {"not a signature", kNew, "bm90IGEgc2lnbmF0dXJl", "", "not a minisign signature"},
        {"broken download", kNew, signer.sign(kNew), "?truncate=10", "update download failed"},
        {"missing package", kNew, signer.sign(kNew), "-gone", "HTTP 404"},
    };
    // The server starts before any case publishes, because it reads the release folder on each
    // request.
    testing::UpdateServer server(dir.path() / "release");
    auto updater = make(endpoint(server.base()), signer.pubkey_setting());
    // Each case gets its own channel from 101 upwards, so events from an earlier case cannot
    // satisfy a later check.
    std::uint64_t channel = 100;
    for (const auto& c : cases) {
        publish(c.version, c.package, c.signature, c.url_suffix);
        auto offer = testing::call(*updater, "check");
        ASSERT_TRUE(offer.ok && offer.value.is_object()) << c.name << ": " << offer.value.dump();
        ++channel;
        auto done = testing::call(
            *updater, "download_and_install",
            {{"rid", offer.value["rid"]}, {"onEvent", "__CHANNEL__:" + std::to_string(channel)}});
        EXPECT_FALSE(done.ok) << c.name;
        EXPECT_NE(done.error().find(c.expected), std::string::npos)
            << c.name << ": " << done.error();
        // This also proves that a refused package leaves no file in the temporary folder.
        expect_untouched();
        // "Finished" means the install runs: never for a package that is then refused.
        for (const auto& e : core->channel(channel)) EXPECT_NE(e["event"], "Finished") << c.name;
    }
}

// The trusted comment vouches for one product, version and platform, exactly as the update
// server writes it.
TEST_F(Updater, InstallsOnlyWhatIsSignedForThisProductVersionAndPlatform) {
    // Only an exact match of product, version and platform, separated by single spaces and in the
    // same case, installs. Missing, extra, doubled or differently cased parts are all refused.
    struct Case {
        const char* comment;
        bool installs;
    } cases[] = {
        {"kalmir 1.15.0 linux-aarch64", false},
        {"kalmir 1.15.0 windows-x86_64", false},
        {"otherproduct 1.15.0", false},
        {"otherproduct 1.15.0 linux-x86_64", false},
        {"kalmir 1.15.0", false},
        {"kalmir 1.15.0 linux-x86_64 extra", false},
        {"kalmir 1.15.0 linux-x86_64 linux-aarch64", false},
        {"kalmir  1.15.0 linux-x86_64", false},
        {"Kalmir 1.15.0 linux-x86_64", false},
        {"kalmir 1.15.0 linux-x86_64", true},
    };
    testing::UpdateServer server(dir.path() / "release");
    auto updater = make(endpoint(server.base()), signer.pubkey_setting());
    for (const auto& c : cases) {
        // The program is reset before every case. The one case that installs is last, so
        // expect_untouched holds for all the cases before it.
        testing::write_file(program, kOld);
        publish("1.15.0", kNew, signer.sign(kNew, {.trusted_comment = c.comment}));
        auto offer = testing::call(*updater, "check");
        ASSERT_TRUE(offer.ok && offer.value.is_object()) << c.comment << ": " << offer.value.dump();
        auto done = testing::call(*updater, "download_and_install", {{"rid", offer.value["rid"]}});
        EXPECT_EQ(done.ok, c.installs) << c.comment << ": " << done.value.dump();
        if (c.installs) {
            EXPECT_EQ(testing::read_file(program), kNew) << c.comment;
        } else {
            // The error names the product, version and platform the updater expected, whatever the
            // comment held.
            EXPECT_NE(done.error().find("not for kalmir 1.15.0 linux-x86_64"), std::string::npos)
                << c.comment << ": " << done.error();
            expect_untouched();
        }
    }
}

// An offer lives until a check offers another release or none: an earlier one (and a package
// downloaded for it) is gone, whatever the page still holds. The same release again is the
// same offer.
TEST_F(Updater, KeepsOnlyTheLatestOffer) {
    publish("1.15.0", kNew, signer.sign(kNew));
    testing::UpdateServer server(dir.path() / "release");
    auto updater = make(endpoint(server.base()), signer.pubkey_setting());
    auto first = testing::call(*updater, "check");
    ASSERT_TRUE(first.ok && first.value.is_object()) << first.value.dump();
    ASSERT_TRUE(testing::call(*updater, "download", {{"rid", first.value["rid"]}}).ok);
    EXPECT_EQ(temp_files(), 1u);

    // Checking again while the same release is offered returns the same rid and keeps its waiting
    // download.
    auto again = testing::call(*updater, "check");
    ASSERT_TRUE(again.ok && again.value.is_object()) << again.value.dump();
    EXPECT_EQ(again.value["rid"], first.value["rid"]);
    EXPECT_EQ(temp_files(), 1u);  // the download waits on

    // The new version needs a trusted comment naming 1.15.1, because the default signature names
    // 1.15.0.
    publish("1.15.1", kNew, signer.sign(kNew, {.trusted_comment = "kalmir 1.15.1 linux-x86_64"}));
    auto second = testing::call(*updater, "check");
    ASSERT_TRUE(second.ok && second.value.is_object()) << second.value.dump();
    // Replacing the offer deletes the package downloaded for the earlier one.
    EXPECT_EQ(temp_files(), 0u);
    for (const char* command : {"install", "download", "download_and_install"})
        EXPECT_NE(testing::call(*updater, command, {{"rid", first.value["rid"]}})
                      .error()
                      .find("unknown update"),
                  std::string::npos)
            << command;

    // Nothing on offer any more: the last offer goes too.
    fs::remove(dir.path() / "release" / "linux-x86_64.json");
    auto none = testing::call(*updater, "check");
    // With no release file the check succeeds and answers null.
    ASSERT_TRUE(none.ok && none.value.is_null()) << none.value.dump();
    EXPECT_NE(testing::call(*updater, "download_and_install", {{"rid", second.value["rid"]}})
                  .error()
                  .find("unknown update"),
              std::string::npos);
    expect_untouched();
}

// A check while the package still arrives: the same release again keeps the download and
// what it brings; another release, or none, withdraws the offer, and the finished transfer
// is dropped with its file instead of being kept or installed.
TEST_F(Updater, ACheckDuringADownloadKeepsTheSameReleaseAndWithdrawsAnother) {
    struct Case {
        const char* name;
        const char* command;
        std::optional<std::string> then;  // the release the check in between finds
        bool keeps;
    } cases[] = {
        {"same release, download", "download", "1.15.0", true},
        {"same release, download and install", "download_and_install", "1.15.0", true},
        {"newer release, download", "download", "1.15.1", false},
        {"newer release, download and install", "download_and_install", "1.15.1", false},
        {"no release, download and install", "download_and_install", std::nullopt, false},
    };
    // Each package waits after its first byte until the check in between has answered.
    const fs::path hold = dir.path() / "hold";
    // The server keeps each package after its first byte until the hold file exists.
    testing::UpdateServer server(dir.path() / "release", {"--hold-packages", hold.string()});
    std::uint64_t channel = 200;
    for (const auto& c : cases) {
        // Removing the hold file stalls this case's package again, after the previous case
        // released it.
        fs::remove(hold);
        testing::write_file(program, kOld);
        // A process that has installed nothing yet.
        auto updater = make(endpoint(server.base()), signer.pubkey_setting());
        publish("1.15.0", kNew, signer.sign(kNew));
        auto offer = testing::call(*updater, "check");
        ASSERT_TRUE(offer.ok && offer.value.is_object()) << c.name << ": " << offer.value.dump();
        ++channel;
        auto pending = testing::call_async(
            *updater, c.command,
            {{"rid", offer.value["rid"]}, {"onEvent", "__CHANNEL__:" + std::to_string(channel)}});
        // The first event means the transfer has begun and is now held.
        ASSERT_TRUE(began(channel)) << c.name;

        if (c.then)
            publish(*c.then, kNew,
                    signer.sign(kNew, {.trusted_comment = "kalmir " + *c.then + " linux-x86_64"}));
        else
            fs::remove(dir.path() / "release" / "linux-x86_64.json");
        auto between = testing::call(*updater, "check");
        ASSERT_TRUE(between.ok) << c.name << ": " << between.value.dump();
        // The call must still be pending here. Otherwise the check did not fall during the
        // download, and the case would prove nothing.
        ASSERT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << c.name << ": the download was over before the check in between";
        // Releasing the hold lets the transfer finish after the check has already answered.
        testing::write_file(hold, "");
        if (c.keeps) {
            EXPECT_EQ(between.value["rid"], offer.value["rid"]) << c.name;
        }

        auto done = testing::wait(pending);
        if (!c.keeps) {
            // The withdrawn call must not send Finished, and must leave neither the new program
            // nor its downloaded file.
            EXPECT_EQ(done.error(), "update withdrawn: a later check no longer offers this release")
                << c.name << ": " << done.value.dump();
            for (const auto& e : core->channel(channel))
                EXPECT_NE(e["event"], "Finished") << c.name;
            expect_untouched();
            continue;
        }
        ASSERT_TRUE(done.ok) << c.name << ": " << done.value.dump();
        // A plain download leaves the install to a separate call on the same offer.
        if (std::string(c.command) == "download") {
            ASSERT_TRUE(testing::call(*updater, "install", {{"rid", offer.value["rid"]}}).ok)
                << c.name;
        }
        EXPECT_EQ(testing::read_file(program), kNew) << c.name;
        EXPECT_EQ(temp_files(), 0u) << c.name;
    }
}

// The page reloads while its transfer runs, and the new document asks for the same offer:
// its call joins the running one in one transfer of the package, hears on its own channel
// what came so far and what comes, and both get the same answer. Both documents open
// channel 7: each hears only its own calls.
TEST_F(Updater, ASecondDocumentsCallJoinsTheRunningTransfer) {
    struct Case {
        const char* name;
        const char* first;
        const char* second;
        bool install_fails = false;
    } cases[] = {
        {"download and install twice", "download_and_install", "download_and_install"},
        {"an install asked during a download", "download", "download_and_install"},
        {"a download asked while one with the install runs", "download_and_install", "download"},
        {"install without a channel", "download_and_install", "install"},
        {"download twice", "download", "download"},
        {"a failing install, then retried", "download_and_install", "download_and_install", true},
    };
    const fs::path hold = dir.path() / "hold";
    testing::UpdateServer server(dir.path() / "release", {"--hold-packages", hold.string()});
    publish("1.15.0", kNew, signer.sign(kNew));
    // Same label, two document numbers: the page before and after its reload.
    const testing::Caller first{"main", 1}, second{"main", 2};
    for (const auto& c : cases) {
        fs::remove(hold);
        auto updater = fresh(server.base());
        auto offer = testing::call(first, *updater, "check");
        ASSERT_TRUE(offer.ok && offer.value.is_object()) << c.name << ": " << offer.value.dump();
        Json args = {{"rid", offer.value["rid"]}, {"onEvent", "__CHANNEL__:7"}};
        // The first document starts the transfer, which the server holds after one byte.
        auto one = testing::call_async(*updater, c.first, args, nullptr, first);
        ASSERT_TRUE(began(7)) << c.name;

        // The new document's check keeps the offer.
        auto again = testing::call(second, *updater, "check");
        ASSERT_EQ(again.value["rid"], offer.value["rid"]) << c.name << ": " << again.value.dump();
        // "install" takes no channel. The second document then hears nothing, and the final loop
        // skips it.
        if (std::string(c.second) == "install") args.erase("onEvent");
        auto two = testing::call_async(*updater, c.second, args, nullptr, second);
        // Told at once what the first call heard so far: the size and the byte held back.
        if (args.contains("onEvent")) {
            for (int i = 0; i < 3000 && heard(events(7, second.document)).received == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            auto caught_up = heard(events(7, second.document));
            EXPECT_EQ(caught_up.size, std::string(kNew).size()) << c.name;
            EXPECT_EQ(caught_up.received, 1u) << c.name;
        }
        // A single file in the temporary folder means the second call joined the transfer instead
        // of fetching the package again.
        EXPECT_EQ(temp_files(), 1u) << c.name << ": the package is fetched once";
        // While the package is held, the second call must still be waiting after 200 ms rather
        // than answering early.
        ASSERT_EQ(two.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
            << c.name << ": " << testing::wait(two).value.dump();
        // With no program to replace, the install that follows the download fails, for both
        // callers.
        if (c.install_fails) fs::remove(program);
        testing::write_file(hold, "");

        auto a = testing::wait(one), b = testing::wait(two);
        // Both calls must get the same success and the same value.
        EXPECT_EQ(b.ok, a.ok) << c.name << ": " << a.value.dump() << " / " << b.value.dump();
        EXPECT_EQ(b.value, a.value) << c.name;
        for (std::uint64_t document : {first.document, second.document}) {
            if (document == second.document && !args.contains("onEvent")) continue;
            auto h = heard(events(7, document));
            EXPECT_EQ(h.size, std::string(kNew).size()) << c.name << ", document " << document;
            EXPECT_EQ(h.received, std::string(kNew).size()) << c.name << ", document " << document;
            EXPECT_TRUE(h.finished) << c.name << ", document " << document;
        }
        // An install happens unless both calls only download.
        const bool installs =
            std::string(c.first) != "download" || std::string(c.second) != "download";
        if (c.install_fails) {
            EXPECT_NE(a.error().find("cannot install update"), std::string::npos)
                << c.name << ": " << a.error();
            // Nothing runs any more: a retry starts afresh.
            testing::write_file(program, kOld);
            fs::permissions(program, fs::perms(0755));
            auto retried = testing::call(second, *updater, "download_and_install", args);
            EXPECT_TRUE(retried.ok) << c.name << ": " << retried.value.dump();
        } else {
            EXPECT_TRUE(a.ok) << c.name << ": " << a.value.dump();
            // After two downloads the program is still old, and an install from the second
            // document completes it.
            if (!installs) {
                EXPECT_EQ(testing::read_file(program), kOld) << c.name;
                EXPECT_TRUE(testing::call(second, *updater, "install", args).ok) << c.name;
            }
        }
        // Every case ends with the new program installed and no download left waiting.
        EXPECT_EQ(testing::read_file(program), kNew) << c.name;
        EXPECT_EQ(temp_files(), 0u) << c.name;
    }
}

// The same, one after the other: the first document's call ended before the new document
// asks. Installed, the offer says so to every later call instead of installing again;
// failed, it is free for a retry.
TEST_F(Updater, ASecondDocumentsCallAfterTheFirstEnded) {
    const std::string installed =
        "update already installed: version 1.15.0 runs from the next start of the program";
    struct Case {
        const char* name;
        bool first_fails;
        const char* second;
        std::string error;  // none: the second call installs
    } cases[] = {
        {"installed, then download and install", false, "download_and_install", installed},
        {"installed, then download", false, "download", installed},
        {"installed, then install", false, "install", installed},
        {"failed, then download and install", true, "download_and_install", ""},
    };
    testing::UpdateServer server(dir.path() / "release");
    publish("1.15.0", kNew, signer.sign(kNew));
    const testing::Caller first{"main", 1}, second{"main", 2};
    for (const auto& c : cases) {
        auto updater = fresh(server.base());
        auto offer = testing::call(first, *updater, "check");
        ASSERT_TRUE(offer.ok && offer.value.is_object()) << c.name << ": " << offer.value.dump();
        Json args = {{"rid", offer.value["rid"]}, {"onEvent", "__CHANNEL__:7"}};
        // Removing the program makes the first call's install fail after its download.
        if (c.first_fails) fs::remove(program);
        auto one = testing::call(first, *updater, "download_and_install", args);
        ASSERT_EQ(one.ok, !c.first_fails) << c.name << ": " << one.value.dump();

        // A second install would overwrite this, so the final program shows whether it happened.
        testing::write_file(program, kOld);  // so that a second install shows
        auto again = testing::call(second, *updater, "check");
        ASSERT_EQ(again.value["rid"], offer.value["rid"]) << c.name << ": " << again.value.dump();
        auto two = testing::call(second, *updater, c.second, args);
        EXPECT_EQ(two.error(), c.error) << c.name << ": " << two.value.dump();
        // An empty error means the second call installed.
        EXPECT_EQ(testing::read_file(program), c.error.empty() ? kNew : kOld) << c.name;
        if (!c.error.empty()) {
            // A call refused as already installed sends nothing on its channel.
            EXPECT_TRUE(events(7, second.document).empty()) << c.name;
        }
        EXPECT_EQ(temp_files(), 0u) << c.name;
    }

    // Another release after an install is another offer, installed over the first.
    auto updater = make(endpoint(server.base()), signer.pubkey_setting());
    auto offer = testing::call(first, *updater, "check");
    ASSERT_TRUE(
        testing::call(first, *updater, "download_and_install", {{"rid", offer.value["rid"]}}).ok);
    const std::string newer = "#!/bin/sh\necho new program 1.15.1\n";
    publish("1.15.1", newer, signer.sign(newer, {.trusted_comment = "kalmir 1.15.1 linux-x86_64"}));
    auto next = testing::call(second, *updater, "check");
    ASSERT_TRUE(next.ok && next.value.is_object()) << next.value.dump();
    EXPECT_NE(next.value["rid"], offer.value["rid"]);
    // Once a newer release is offered, the earlier offer's rid is unknown even after its install.
    EXPECT_NE(testing::call(second, *updater, "install", {{"rid", offer.value["rid"]}})
                  .error()
                  .find("unknown update"),
              std::string::npos);
    ASSERT_TRUE(
        testing::call(second, *updater, "download_and_install", {{"rid", next.value["rid"]}}).ok);
    EXPECT_EQ(testing::read_file(program), newer);
}

// A check that comes while an install is about to fail leaves the offer as it was: "Retry
// Download" with the update the page holds works without another check.
TEST_F(Updater, AFailedInstallIsRetriedAfterACheckInBetween) {
    publish("1.15.0", kNew, signer.sign(kNew));
    const fs::path hold = dir.path() / "hold";
    testing::UpdateServer server(dir.path() / "release", {"--hold-packages", hold.string()});
    auto updater = make(endpoint(server.base()), signer.pubkey_setting());
    auto offer = testing::call(*updater, "check");
    ASSERT_TRUE(offer.ok && offer.value.is_object()) << offer.value.dump();
    Json args = {{"rid", offer.value["rid"]}, {"onEvent", "__CHANNEL__:300"}};

    // Removing the program makes the install fail once the held download completes.
    fs::remove(program);  // nothing to replace: the install fails
    auto pending = testing::call_async(*updater, "download_and_install", args);
    ASSERT_TRUE(began(300));
    // This check finds the same release while the download is held, so the offer stays.
    ASSERT_TRUE(testing::call(*updater, "check").ok);
    testing::write_file(hold, "");
    auto failed = testing::wait(pending);
    EXPECT_NE(failed.error().find("cannot install update"), std::string::npos)
        << failed.value.dump();

    // With the program restored, the same arguments, and so the same rid, install without a new
    // check.
    testing::write_file(program, kOld);
    fs::permissions(program, fs::perms(0755));
    auto retried = testing::call(*updater, "download_and_install", args);
    ASSERT_TRUE(retried.ok) << retried.value.dump();
    EXPECT_EQ(testing::read_file(program), kNew);
}

// A package past the cap ends its transfer, announced or not, and nothing of it stays.
TEST_F(Updater, PackagesPastTheCapAreRefusedWhileDownloading) {
    testing::HttpServer packages;
    // Set by a handler when a write fails, which means the updater closed the connection before
    // the whole package was sent.
    std::atomic<bool> peer_gone{false};
    // Builds a handler that streams size bytes in 1 MiB chunks. With announce it sends a
    // Content-Length header first. A failed write marks the peer as gone and stops streaming.
    auto serve = [&](std::size_t size, bool announce) {
        return [&, size, announce](const testing::HttpRequest&) {
            testing::HttpResponse res;
            if (announce) res.headers = {{"Content-Length", std::to_string(size)}};
            res.stream = [&, size](int fd) {
                const std::string chunk(1 << 20, 'p');
                for (std::size_t sent = 0; sent < size; sent += chunk.size())
                    if (!testing::write_all(fd,
                                            chunk.substr(0, std::min(chunk.size(), size - sent)))) {
                        peer_gone = true;
                        return;
                    }
            };
            return res;
        };
    };
    // 1 GiB, four times the 256 MiB cap named in the expected error. The cap must stop the
    // transfer whether or not the size was announced.
    packages.route("/announced", serve(std::size_t{1} << 30, true));
    packages.route("/unannounced", serve(std::size_t{1} << 30, false));
    testing::UpdateServer server(dir.path() / "release");
    auto updater = make(endpoint(server.base()), signer.pubkey_setting());
    for (const char* path : {"/announced", "/unannounced"}) {
        peer_gone = false;
        publish("1.15.0", kNew, signer.sign(kNew));
        auto info = Json::parse(testing::read_file(dir.path() / "release" / "linux-x86_64.json"));
        // The release still comes from the update server, but its package URL points at the
        // streaming server.
        info["platforms"]["linux-x86_64"]["url"] = packages.url(path);
        testing::write_file(dir.path() / "release" / "linux-x86_64.json", info.dump());
        auto offer = testing::call(*updater, "check");
        ASSERT_TRUE(offer.ok && offer.value.is_object()) << offer.value.dump();
        auto done = testing::call(*updater, "download_and_install", {{"rid", offer.value["rid"]}});
        EXPECT_EQ(done.error(), "update download failed: the package is larger than 256 MiB")
            << path;
        // Polls for at most 200 times 50 ms, 10 s in all, for the server to see its write fail.
        for (int i = 0; i < 200 && !peer_gone; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(peer_gone) << path << ": the transfer went on";
        expect_untouched();
    }
}

TEST_F(Updater, OffersOnlyNewerVersions) {
    testing::HttpServer server;
    std::string version;
    // The release always points at an unserved package with signature "x". "check" only compares
    // versions, so neither is fetched or verified here.
    server.route("/u", [&](const testing::HttpRequest&) {
        Json info = {
            {"version", version},
            {"platforms", {{"linux-x86_64", {{"url", server.url("/p")}, {"signature", "x"}}}}}};
        return testing::HttpResponse{200, "OK", {}, info.dump(), nullptr};
    });
    auto updater = make(server.url("/u"), signer.pubkey_setting());
    struct Case {
        const char* version;
        bool offered;
    } cases[] = {{"1.14.3", false}, {"1.2.0", false},        {"1.14.3-rc.1", false},
                 {"0.99.0", false}, {"1.14.4-beta.1", true}, {"1.14.4", true},
                 {"v2.0.0", true}};
    for (const auto& c : cases) {
        version = c.version;
        auto offer = testing::call(*updater, "check");
        ASSERT_TRUE(offer.ok) << c.version << ": " << offer.value.dump();
        EXPECT_EQ(offer.value.is_object(), c.offered) << c.version;
    }
    version = "not-a-version";
    // A version that does not parse fails the whole check instead of answering null.
    EXPECT_FALSE(testing::call(*updater, "check").ok);
}

TEST_F(Updater, FillsTheEndpointTemplateAndTreats204AsNoUpdate) {
    testing::HttpServer server;
    server.route("/updates/com.anonymous.kalmir/velto/linux-x86_64",
                 [](const testing::HttpRequest&) {
                     return testing::HttpResponse{204, "No Content", {}, "", nullptr};
                 });
    auto updater = make(endpoint("http://127.0.0.1:" + std::to_string(server.port())),
                        signer.pubkey_setting());
    auto none = testing::call(*updater, "check");
    ASSERT_TRUE(none.ok) << none.value.dump();
    EXPECT_TRUE(none.value.is_null());
    ASSERT_EQ(server.requests().size(), 1u);
    // The target, arch and current version were all substituted, and the 204 answer became a null
    // offer.
    EXPECT_EQ(server.requests()[0].target,
              "/updates/com.anonymous.kalmir/velto/linux-x86_64?currentVersion=1.14.3");
}

TEST_F(Updater, FailsClearlyWhenItCannotCheck) {
    testing::HttpServer server;
    server.route("/500", [](const testing::HttpRequest&) {
        return testing::HttpResponse{500, "Oops", {}, "", nullptr};
    });
    server.route("/junk", [](const testing::HttpRequest&) {
        return testing::HttpResponse{200, "OK", {}, "<html>", nullptr};
    });
    // Before any signature check: nesting that used to take a runtime thread's stack.
    server.route("/deep", [](const testing::HttpRequest&) {
        return testing::HttpResponse{200,
                                     "OK",
                                     {},
                                     "{\"x\":" + std::string(100000, '[') +
                                         std::string(100000, ']') + ",\"version\":\"9.0.0\"}",
                                     nullptr};
    });
    server.route("/noplatform", [](const testing::HttpRequest&) {
        return testing::HttpResponse{
            200, "OK", {}, R"({"version":"9.0.0","platforms":{"windows-x86_64":{}}})", nullptr};
    });
    struct Case {
        std::string endpoint;
        std::string pubkey;
        std::string expected;
    } cases[] = {
        {server.url("/500"), signer.pubkey_setting(), "HTTP 500"},
        {server.url("/junk"), signer.pubkey_setting(), "not a JSON object"},
        {server.url("/deep"), signer.pubkey_setting(), "nested deeper than 32 levels"},
        {server.url("/noplatform"), signer.pubkey_setting(), "no package for linux-x86_64"},
        {"http://updates.example.com/u", signer.pubkey_setting(), "https is required"},
        {"ftp://127.0.0.1/u", signer.pubkey_setting(), "https is required"},
        {server.url("/500"), "bm90IGEga2V5", "public key"},
    };
    for (const auto& c : cases) {
        auto updater = make(c.endpoint, c.pubkey);
        auto a = testing::call(*updater, "check");
        EXPECT_FALSE(a.ok) << c.endpoint;
        EXPECT_NE(a.error().find(c.expected), std::string::npos) << c.endpoint << ": " << a.error();
    }
    auto unconfigured = make_updater(UpdaterOptions{program, "linux", "x86_64"});
    // Without settings the plugin initialises, but every check fails with this message.
    unconfigured->initialize(PluginContext{AppHandle(core), &context, nullptr});
    EXPECT_EQ(testing::call(*unconfigured, "check").error(), "the updater is not configured");
}

// Keys and signatures made by Debian's minisign, published with the update server's tool.
TEST_F(Updater, AcceptsMinisignToolSignaturesAndRefusesItsLegacyOnes) {
    auto keys = dir.path() / "keys";
    fs::create_directories(keys);
    auto pub = keys / "update.pub", sec = keys / "update.key";
    // Generates a key pair without a password (-W), so no prompt blocks the test.
    ASSERT_EQ(testing::wait_exit(
                  testing::spawn({"minisign", "-G", "-W", "-p", pub.string(), "-s", sec.string()})),
              0);
    auto pub_text = testing::read_file(pub);
    // The setting is the base64 of the whole public key file as the tool wrote it, not just the
    // key inside it.
    auto pubkey =
        base64_encode(reinterpret_cast<const std::uint8_t*>(pub_text.data()), pub_text.size());
    EXPECT_EQ(pubkey.size(), 152u);

    auto package = dir.path() / "kalmir";
    testing::write_file(package, kNew);
    auto release = dir.path() / "release";
    // Publishes with the repository's update server tool, which writes the release description,
    // the stored package and its signature.
    ASSERT_EQ(testing::wait_exit(testing::spawn(
                  {"python3", KALMIR_SOURCE_DIR "/tools/update-server/update_server.py", "publish",
                   "--dir", release.string(), "--package", package.string(), "--version", "1.15.0",
                   "--secret-key", sec.string(), "--notes", "From the tool"})),
              0);
    testing::UpdateServer server(release);
    auto updater = make(endpoint(server.base()), pubkey);
    auto offer = testing::call(*updater, "check");
    ASSERT_TRUE(offer.ok && offer.value.is_object()) << offer.value.dump();
    // rawJson carries the release description as fetched. The tool writes "mandatory": false into
    // it.
    EXPECT_EQ(offer.value["rawJson"]["mandatory"], false);
    ASSERT_TRUE(testing::call(*updater, "download_and_install", {{"rid", offer.value["rid"]}}).ok);
    EXPECT_EQ(testing::read_file(program), kNew);

    // Re-sign the stored package in the legacy format.
    testing::write_file(program, kOld);
    auto stored = release / "packages" / "1.15.0-kalmir";
    // -l signs in the legacy format, and -x writes the signature where the tool keeps it. The
    // stored package itself is unchanged.
    ASSERT_EQ(
        testing::wait_exit(testing::spawn({"minisign", "-S", "-l", "-s", sec.string(), "-m",
                                           stored.string(), "-x", (stored.string() + ".minisig")})),
        0);
    auto sig = testing::read_file(stored.string() + ".minisig");
    auto info = Json::parse(testing::read_file(release / "linux-x86_64.json"));
    // Replaces the published signature with the base64 of the legacy .minisig file, the same
    // encoding the tool's own signatures use.
    info["platforms"]["linux-x86_64"]["signature"] =
        base64_encode(reinterpret_cast<const std::uint8_t*>(sig.data()), sig.size());
    testing::write_file(release / "linux-x86_64.json", info.dump());
    offer = testing::call(*updater, "check");
    ASSERT_TRUE(offer.ok && offer.value.is_object());
    auto refused = testing::call(*updater, "download_and_install", {{"rid", offer.value["rid"]}});
    EXPECT_NE(refused.error().find("legacy"), std::string::npos) << refused.error();
    expect_untouched();
}

}  // namespace
}  // namespace velto::plugins
