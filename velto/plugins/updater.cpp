// The "updater" plug-in: finds, downloads, verifies and installs program updates.
// Settings (the context's plug-in settings "updater"): {endpoints: [url template, ...],
// pubkey: Base64 of a minisign public-key file}. Templates may hold {{target}} ("linux",
// "windows"), {{arch}} ("x86_64", "aarch64", ...) and {{current_version}}.
//
// Commands:
//   check {headers = [[name, value], ...], timeout (ms, optional)}
//       -> null when no newer version is offered, else
//          {rid, currentVersion, version, date, body, rawJson}
//       The endpoints are asked in order; 204 means no update. The reply is
//       {version, notes, pub_date, platforms: {"<target>-<arch>": {url, signature}}}.
//   download {rid, onEvent: "__CHANNEL__:<id>", headers, timeout} -> null
//       Downloads and verifies the package and keeps it for install. Channel messages (to
//       the calling document; dropped once it has gone):
//       {event: "Started", data: {contentLength: n | null}},
//       {event: "Progress", data: {chunkLength: n}}, {event: "Finished"} (sent once the
//       package has passed its checks).
//   install {rid} -> null: installs a package that download verified.
//   download_and_install {rid, onEvent, headers, timeout} -> null: both in one step.
// Only the latest check's offer can be downloaded or installed. A check that offers the same
// release again (version, package URL and signature) answers with the same rid and keeps a
// download that is running or done, and an install that is done; one that offers another
// release, or none, withdraws the offer and a package downloaded for it. A transfer or install
// of a withdrawn offer ends in the call's failure ("update withdrawn: ..."), and its package
// is dropped. A call for an offer whose transfer or install runs joins it: its channel gets
// what the others' got so far, in one Started and one Progress, then what comes, and it gets
// the same answer. A call for an installed offer fails with "update already installed: ...".
// Nothing is installed unless its minisign signature (prehashed Ed25519, key id of the
// configured key, verified trusted comment) checks out and the trusted comment is exactly
// "<product> <offered version> <target>-<arch>", as the update server signs, so an older
// release served under a newer version's information, or a package signed for another
// platform or product, is refused. An empty package is refused, and so is one past
// kMaxPackage, as soon as it is announced or received. The package streams to a private
// temporary file; the program file is replaced atomically from it (written beside it while
// hashed and checked once more, synced, renamed) and keeps its mode bits. Transfers run on
// the process's HTTP engine; plain http is accepted only for loopback hosts, https anywhere.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <asio/post.hpp>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "common.hpp"
#include "http_engine.hpp"
#include "minisign.hpp"
#include "semver.hpp"
#include "velto/context.hpp"
#include "velto/json_reader.hpp"
#include "velto/plugins/plugins.hpp"

namespace velto::plugins {
namespace {

// The update information is a small record; anything deeper or larger is not one.
constexpr std::size_t kUpdateInfoMaxDepth = 32;
constexpr std::size_t kMaxInfo = 1024 * 1024;
// Several times the program's own size; a larger download is no package of it.
constexpr std::uint64_t kMaxPackage = 256ull * 1024 * 1024;
constexpr const char* kWithdrawn = "update withdrawn: a later check no longer offers this release";

std::string installed_text(const std::string& version) {
    return "update already installed: version " + version +
           " runs from the next start of the program";
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
    return s;
}

std::string errno_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// Only https, or http to the loopback host (development and tests).
std::optional<std::string> update_url(const std::string& url, std::string& error) {
    auto u = parse_url(url, error);
    if (!u) return std::nullopt;
    if (u->scheme == "https" || (u->scheme == "http" && is_loopback_host(u->host))) return u->url;
    error = "refused insecure update URL (https is required): " + url;
    return std::nullopt;
}

// The options every update transfer shares.
void set_get(CURL* e, const std::string& url, curl_slist* headers, long timeout_ms) {
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    // The connect and stall limits are every transfer's own (HttpTransfer).
    if (timeout_ms > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeout_ms);
    if (headers != nullptr) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
}

long status_of(CURL* e) {
    long code = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

// The update information: a small body kept in memory.
struct InfoFetch final : HttpTransfer {
    curl_slist* headers = nullptr;
    std::string body;
    bool too_large = false;
    std::function<void(long status, std::string body, std::string error)> done;

    ~InfoFetch() override { curl_slist_free_all(headers); }

    static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
        auto* f = static_cast<InfoFetch*>(user);
        if (size * count > kMaxInfo - f->body.size()) {
            f->too_large = true;
            return 0;
        }
        f->body.append(data, size * count);
        return size * count;
    }
    void finished(CURLcode result) override {
        std::string error;
        if (too_large)
            error = "the update information is larger than 1 MiB";
        else if (result != CURLE_OK)
            error = error_text(result);
        done(status_of(easy()), std::move(body), std::move(error));
    }
};

// A private temporary file, removed with this.
struct TempFile {
    std::string path;
    int fd = -1;
    std::uint64_t size = 0;

    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (fd >= 0) close(fd);
        if (!path.empty()) unlink(path.c_str());
    }
    // A new file named after pattern (ending in XXXXXX); false with errno set.
    bool create(std::string pattern) {
        mode_t old = umask(077);
        fd = mkostemp(pattern.data(), O_CLOEXEC);
        umask(old);
        if (fd < 0) return false;
        path = std::move(pattern);
        return true;
    }
};

// One offer's transfer, then perhaps its install, and every call that waits for its end.
struct Job {
    struct Waiter {
        InvokeResolver resolver;
        std::optional<Channel> channel;
    };

    // Joins call, under the updater's mutex. A late channel hears the progress so far as if
    // it had been there: the size, then all bytes received in one Progress.
    void join(const PluginCall& call, std::optional<Channel> channel, bool and_install) {
        std::lock_guard lock(mutex_);
        install = install || and_install;
        if (channel) {
            if (started_) channel->send(*started_);
            if (received_ > 0)
                channel->send({{"event", "Progress"}, {"data", {{"chunkLength", received_}}}});
            if (finished_) channel->send({{"event", "Finished"}});
        }
        waiters_.push_back({call.resolver, std::move(channel)});
    }
    void started(const Json& content_length) {
        std::lock_guard lock(mutex_);
        started_ = Json{{"event", "Started"}, {"data", {{"contentLength", content_length}}}};
        send(*started_);
    }
    void progress(std::uint64_t n) {
        std::lock_guard lock(mutex_);
        received_ += n;
        send({{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
    }
    // The package passed its checks.
    void finished() {
        std::lock_guard lock(mutex_);
        finished_ = true;
        send({{"event", "Finished"}});
    }
    // Once the job has left its offer: every waiting call fails with error, or succeeds
    // without one.
    void answer(const std::optional<std::string>& error) {
        std::vector<Waiter> all;
        {
            std::lock_guard lock(mutex_);
            all.swap(waiters_);
        }
        for (const auto& w : all) {
            if (error)
                w.resolver.reject_text(*error);
            else
                w.resolver.resolve(nullptr);
        }
    }

    // Asked by a waiter; read and set under the updater's mutex.
    bool install = false;

private:
    // Each channel to its own document: the shell drops what goes to one that has gone.
    void send(const Json& message) const {
        for (const auto& w : waiters_)
            if (w.channel) w.channel->send(message);
    }

    std::mutex mutex_;
    std::vector<Waiter> waiters_;
    std::optional<Json> started_;
    std::uint64_t received_ = 0;
    bool finished_ = false;
};

// The package: streamed to a temporary file and hashed as it arrives.
struct PackageFetch final : HttpTransfer {
    curl_slist* headers = nullptr;
    std::shared_ptr<TempFile> file;
    MinisignHash hash;
    std::shared_ptr<Job> job;
    bool started = false;
    bool too_large = false;
    int write_errno = 0;
    std::function<void(CURLcode)> done;

    ~PackageFetch() override { curl_slist_free_all(headers); }

    static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
        auto* f = static_cast<PackageFetch*>(user);
        std::size_t n = size * count;
        if (status_of(f->easy()) != 200) return 0;  // an error page is no package
        if (n > kMaxPackage - f->file->size) {
            f->too_large = true;
            return 0;
        }
        if (!f->started) {
            f->started = true;
            curl_off_t len = -1;
            curl_easy_getinfo(f->easy(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
            if (len > 0 && static_cast<std::uint64_t>(len) > kMaxPackage) {
                f->too_large = true;
                return 0;
            }
            f->job->started(len >= 0 ? Json(len) : Json(nullptr));
        }
        for (std::size_t off = 0; off < n;) {
            auto w = write(f->file->fd, data + off, n - off);
            if (w < 0) {
                if (errno == EINTR) continue;
                f->write_errno = errno;
                return 0;
            }
            off += static_cast<std::size_t>(w);
        }
        f->hash.update(reinterpret_cast<const std::uint8_t*>(data), n);
        f->file->size += n;
        f->job->progress(n);
        return n;
    }
    void finished(CURLcode result) override { done(result); }
};

// Copies the verified package file over target: a file beside it, hashed while written and
// checked against signature once more, synced, then renamed over it.
bool install_file(const TempFile& package, const MinisignKey& key,
                  const MinisignSignature& signature, const std::filesystem::path& target,
                  std::string& error) {
    struct stat st {};
    if (stat(target.c_str(), &st) != 0) {
        error = "cannot install update: " + target.string() + ": " + errno_text(errno);
        return false;
    }
    auto dir = target.parent_path();
    TempFile out;
    if (!out.create((dir / ("." + target.filename().string() + ".update-XXXXXX")).string())) {
        error = "cannot install update: " + errno_text(errno);
        return false;
    }
    auto fail = [&](const std::string& what, int err) {
        error = "cannot install update: " + what + ": " + errno_text(err);
        return false;
    };
    MinisignHash hash;
    std::vector<std::uint8_t> buf(1 << 20);
    for (off_t at = 0;;) {
        auto n = pread(package.fd, buf.data(), buf.size(), at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("read", errno);
        }
        if (n == 0) break;
        at += n;
        hash.update(buf.data(), static_cast<std::size_t>(n));
        for (ssize_t off = 0; off < n;) {
            auto w = write(out.fd, buf.data() + off, static_cast<std::size_t>(n - off));
            if (w < 0) {
                if (errno == EINTR) continue;
                return fail("write", errno);
            }
            off += w;
        }
    }
    if (!verify_minisign_hash(key, signature, hash.final(), error)) return false;
    if (fchmod(out.fd, st.st_mode & 07777) != 0) return fail("chmod", errno);
    if (fsync(out.fd) != 0) return fail("fsync", errno);
    int fd = out.fd;
    out.fd = -1;
    if (close(fd) != 0) return fail("close", errno);
    if (rename(out.path.c_str(), target.c_str()) != 0) return fail("rename", errno);
    out.path.clear();  // it is the program now
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

// The versions the words of a trusted comment name ("kalmir 1.15.0 linux-x86_64").
std::vector<SemVer> named_versions(std::string_view comment) {
    std::vector<SemVer> out;
    while (!comment.empty()) {
        auto b = comment.find_first_not_of(" \t");
        if (b == std::string_view::npos) break;
        comment.remove_prefix(b);
        auto e = comment.find_first_of(" \t");
        auto word = comment.substr(0, e);
        if (auto v = parse_semver(word)) {
            bool seen = false;
            for (const auto& o : out) seen = seen || compare_semver(o, *v) == 0;
            if (!seen) out.push_back(*v);
        }
        comment.remove_prefix(word.size());
    }
    return out;
}

// Whether signature was made for this release, with the reason when not. The update server
// signs "<product> <version> <platform>", the version as the update information names it.
bool signed_for(const MinisignSignature& signature, const std::string& product,
                const std::string& version_text, const SemVer& version, const std::string& platform,
                std::string& error) {
    const std::string expected = product + " " + version_text + " " + platform;
    if (signature.trusted_comment == expected) return true;
    auto named = named_versions(signature.trusted_comment);
    if (named.size() == 1 && compare_semver(named[0], version) == 0)
        error =
            "update signature refused: the package is signed for another product or platform, "
            "not for " +
            expected;
    else if (named.empty())
        error =
            "update signature refused: its trusted comment names no version, so it cannot vouch "
            "for " +
            to_string(version);
    else if (named.size() > 1)
        error = "update signature refused: its trusted comment names more than one version";
    else
        error = "update signature refused: the package is signed as version " +
                to_string(named[0]) + ", not the offered " + to_string(version);
    return false;
}

struct Update {
    SemVer version;
    std::string version_text;
    std::string offered_text;  // as the update information names it
    std::string url;
    std::string signature;
    HttpHeaders headers;
    long timeout_ms = 0;
    // The rest changes under the updater's mutex.
    // After a download: the verified package and what it was verified against.
    std::shared_ptr<TempFile> package;
    std::optional<MinisignSignature> verified;
    // The transfer or install that runs, which a further call joins.
    std::shared_ptr<Job> job;
    bool installed = false;
    // Set once the offer has left its record.
    std::atomic<bool> withdrawn{false};
};

HttpHeaders headers_arg(const Args& args) {
    const auto* h = args.find("headers");
    if (h == nullptr) return {};
    std::string why;
    auto list = read_http_headers(*h, why);
    if (!list) throw ArgError{args.error("headers", why)};
    return *list;
}

// Everything a transfer's completion reaches: alive until the last transfer has ended.
class Updater final : public std::enable_shared_from_this<Updater> {
public:
    explicit Updater(UpdaterOptions options) : options_(std::move(options)) {
        if (options_.target.empty()) options_.target = "linux";
        if (options_.arch.empty()) options_.arch = system_arch();
    }

    void initialize(const PluginContext& ctx) {
        app_ = ctx.app;
        if (ctx.context != nullptr) {
            current_ = ctx.context->package.version;
            product_ = ctx.context->config.product_name;
        }
        if (ctx.config == nullptr || !ctx.config->is_object()) {
            config_error_ = "the updater is not configured";
            return;
        }
        const auto& cfg = *ctx.config;
        config_error_.clear();
        endpoints_.clear();
        if (auto it = cfg.find("endpoints"); it != cfg.end() && it->is_array())
            for (const auto& e : *it)
                if (e.is_string()) endpoints_.push_back(e.get<std::string>());
        if (endpoints_.empty()) config_error_ = "the updater has no endpoints configured";
        auto pk = cfg.find("pubkey");
        if (pk == cfg.end() || !pk->is_string()) {
            config_error_ = "the updater has no public key configured";
        } else {
            std::string error;
            key_ = parse_minisign_key(pk->get<std::string>(), error);
            if (!key_) config_error_ = error;
        }
    }

    void handle(const PluginCall& call) {
        guarded(call, [&] {
            Args args(call);
            if (call.command == "check")
                check(call, args);
            else if (call.command == "download")
                download(call, args, false);
            else if (call.command == "download_and_install")
                download(call, args, true);
            else if (call.command == "install")
                install(call, args);
            else
                call.resolver.reject_text("Command " + call.command + " not found");
        });
    }

private:
    // Disk work goes to the runtime, never to the engine's thread or the caller's.
    void on_runtime(std::function<void()> fn) {
        if (app_.core() != nullptr)
            asio::post(app_.executor(), std::move(fn));
        else
            fn();
    }

    struct CheckRun {
        explicit CheckRun(PluginCall c) : call(std::move(c)) {}
        PluginCall call;
        HttpHeaders headers;
        long timeout = 0;
        std::size_t next = 0;
        std::string last_error = "could not fetch update information";
    };

    void check(const PluginCall& call, const Args& args) {
        if (!config_error_.empty()) {
            call.resolver.reject_text(config_error_);
            return;
        }
        auto run = std::make_shared<CheckRun>(call);
        run->headers = headers_arg(args);
        run->timeout = args.has("timeout") ? static_cast<long>(args.unsigned_int("timeout")) : 0;
        ask_next(std::move(run));
    }

    // Asks the endpoints in order until one answers.
    void ask_next(std::shared_ptr<CheckRun> run) {
        if (run->next >= endpoints_.size()) {
            run->call.resolver.reject_text(run->last_error);
            return;
        }
        const auto& tmpl = endpoints_[run->next++];
        auto filled = replace_all(replace_all(replace_all(tmpl, "{{target}}", options_.target),
                                              "{{arch}}", options_.arch),
                                  "{{current_version}}", to_string(current_));
        std::string error;
        auto url = update_url(filled, error);
        if (!url) {
            run->last_error = "update check failed: " + error;
            ask_next(std::move(run));
            return;
        }
        auto fetch = std::make_shared<InfoFetch>();
        fetch->headers = header_list(run->headers);
        set_get(fetch->easy(), *url, fetch->headers, run->timeout);
        curl_easy_setopt(fetch->easy(), CURLOPT_WRITEFUNCTION, InfoFetch::on_write);
        curl_easy_setopt(fetch->easy(), CURLOPT_WRITEDATA, fetch.get());
        fetch->done = [self = shared_from_this(), run](long status, std::string body,
                                                       std::string failure) {
            if (!failure.empty()) {
                run->last_error = "update check failed: " + failure;
            } else if (status == 204) {
                self->withdraw_offer();
                run->call.resolver.resolve(nullptr);
                return;
            } else if (status != 200) {
                run->last_error =
                    "update check failed: the server answered HTTP " + std::to_string(status);
            } else {
                std::string why;
                auto info = read_json(body, &why, {kUpdateInfoMaxDepth, kMaxInfo});
                if (info && info->is_object()) {
                    self->offer(*run, *info);
                    return;
                }
                run->last_error =
                    "update check failed: the update information is not a JSON object";
                if (!info) run->last_error += " (" + why + ")";
            }
            self->ask_next(run);
        };
        engine_->start(std::move(fetch));
    }

    void offer(const CheckRun& run, const Json& info) {
        const auto& call = run.call;
        const std::string platform = this->platform();
        auto text = [&](const Json& o, const char* k) -> std::optional<std::string> {
            auto it = o.find(k);
            if (it == o.end() || !it->is_string()) return std::nullopt;
            return it->get<std::string>();
        };
        auto version_text = text(info, "version");
        auto version = version_text ? parse_version_tag(*version_text) : std::nullopt;
        if (!version) {
            call.resolver.reject_text(
                "update check failed: the update information has no valid version");
            return;
        }
        if (compare_semver(*version, current_) <= 0) {
            withdraw_offer();
            call.resolver.resolve(nullptr);  // not newer: nothing on offer
            return;
        }
        auto platforms = info.find("platforms");
        const Json* entry = nullptr;
        if (platforms != info.end() && platforms->is_object()) {
            auto it = platforms->find(platform);
            if (it != platforms->end() && it->is_object()) entry = &*it;
        }
        if (entry == nullptr) {
            call.resolver.reject_text(
                "update check failed: the update information has no package for " + platform);
            return;
        }
        auto url = text(*entry, "url");
        auto signature = text(*entry, "signature");
        if (!url || !signature) {
            call.resolver.reject_text("update check failed: the package for " + platform +
                                      " has no url or signature");
            return;
        }
        auto update = std::make_shared<Update>();
        update->version = *version;
        update->version_text = to_string(*version);
        update->offered_text = *version_text;
        update->url = *url;
        update->signature = *signature;
        update->headers = run.headers;
        update->timeout_ms = run.timeout;
        std::uint32_t rid = 0;
        {
            std::lock_guard lock(mutex_);
            auto same = std::find_if(updates_.begin(), updates_.end(), [&](const auto& e) {
                const Update& u = *e.second;
                return u.offered_text == update->offered_text && u.url == update->url &&
                       u.signature == update->signature;
            });
            if (same != updates_.end()) {
                // The page may still hold the rid, or be downloading or installing it.
                rid = same->first;
            } else {
                // The page holds on to the latest offer only; what an earlier one downloaded goes.
                rid = next_rid_++;
                clear_offers();
                updates_[rid] = update;
            }
        }
        auto notes = text(info, "notes");
        auto date = text(info, "pub_date");
        call.resolver.resolve(Json{{"rid", rid},
                                   {"currentVersion", to_string(current_)},
                                   {"version", update->version_text},
                                   {"date", date ? Json(*date) : Json(nullptr)},
                                   {"body", notes ? Json(*notes) : Json(nullptr)},
                                   {"rawJson", info}});
    }

    std::shared_ptr<Update> find(const PluginCall& call, const Args& args) {
        auto rid = args.rid();
        std::lock_guard lock(mutex_);
        auto it = updates_.find(rid);
        if (it == updates_.end()) {
            call.resolver.reject_text("unknown update " + std::to_string(rid) +
                                      ": check for updates first");
            return nullptr;
        }
        return it->second;
    }

    void download(const PluginCall& call, const Args& args, bool and_install) {
        auto update = find(call, args);
        if (!update) return;
        std::optional<Channel> channel;
        if (args.has("onEvent")) {
            channel = Channel::of(app_, call, args.get("onEvent"));
            if (!channel) throw ArgError{args.error("onEvent", "expected a channel")};
        }
        auto headers = args.has("headers") ? headers_arg(args) : update->headers;
        long timeout = args.has("timeout") ? static_cast<long>(args.unsigned_int("timeout"))
                                           : update->timeout_ms;
        auto job = std::make_shared<Job>();
        {
            std::lock_guard lock(mutex_);
            if (auto running = update->job) {
                running->join(call, std::move(channel), and_install);
                return;
            }
            if (update->installed) {
                call.resolver.reject_text(installed_text(update->version_text));
                return;
            }
            job->join(call, std::move(channel), and_install);
            update->job = job;
        }
        std::string error;
        // What the signature vouches for is known before a byte is fetched.
        if (!key_) return end(update, job, config_error_);
        auto signature = read_minisign_signature(*key_, update->signature, error);
        if (!signature || !signed_for(*signature, product_, update->offered_text, update->version,
                                      platform(), error))
            return end(update, job, error);
        auto url = update_url(update->url, error);
        if (!url) return end(update, job, "update download failed: " + error);
        auto fetch = std::make_shared<PackageFetch>();
        fetch->job = job;
        fetch->file = std::make_shared<TempFile>();
        std::error_code ec;
        auto tmp = std::filesystem::temp_directory_path(ec);
        if (ec) tmp = "/tmp";
        if (!fetch->file->create((tmp / "velto-update-XXXXXX").string()))
            return end(
                update, job,
                "update download failed: cannot make a temporary file: " + errno_text(errno));
        fetch->headers = header_list(headers);
        set_get(fetch->easy(), *url, fetch->headers, timeout);
        curl_easy_setopt(fetch->easy(), CURLOPT_WRITEFUNCTION, PackageFetch::on_write);
        curl_easy_setopt(fetch->easy(), CURLOPT_WRITEDATA, fetch.get());
        std::weak_ptr<PackageFetch> weak = fetch;
        fetch->done = [self = shared_from_this(), update, job, signature = *signature,
                       weak](CURLcode result) {
            auto f = weak.lock();
            if (!f) return;
            // A refused package is gone before the answer goes out.
            auto file = std::move(f->file);
            auto refuse = [&](const std::string& text) {
                file.reset();
                self->end(update, job, text);
            };
            if (update->withdrawn) return refuse(kWithdrawn);
            long status = status_of(f->easy());
            if (status != 200 && (result == CURLE_OK || result == CURLE_WRITE_ERROR))
                return refuse("update download failed: the server answered HTTP " +
                              std::to_string(status));
            if (f->too_large)
                return refuse("update download failed: the package is larger than " +
                              std::to_string(kMaxPackage >> 20) + " MiB");
            if (f->write_errno != 0)
                return refuse("update download failed: cannot write the package: " +
                              errno_text(f->write_errno));
            if (result != CURLE_OK)
                return refuse("update download failed: " + f->error_text(result));
            if (file->size == 0) return refuse("update download failed: the package is empty");
            std::string mismatch;
            if (!verify_minisign_hash(*self->key_, signature, f->hash.final(), mismatch))
                return refuse(mismatch);
            bool withdrawn = false, install = false;
            {
                // In one step with the joins: a call that asks for the install comes either
                // before this decides or after the package is kept.
                std::lock_guard lock(self->mutex_);
                withdrawn = update->withdrawn;  // the package would go with its offer unseen
                install = job->install;
                if (!withdrawn && !install) {
                    update->package = std::move(file);
                    update->verified = signature;
                    update->job.reset();
                }
            }
            if (withdrawn) return refuse(kWithdrawn);
            // The page shows "installing" from here: only for a package that passed.
            job->finished();
            if (!install) return job->answer(std::nullopt);
            self->install_later(update, job, std::move(file), signature);
        };
        engine_->start(std::move(fetch));
    }

    void install(const PluginCall& call, const Args& args) {
        auto update = find(call, args);
        if (!update) return;
        auto job = std::make_shared<Job>();
        std::shared_ptr<TempFile> package;
        std::optional<MinisignSignature> signature;
        {
            std::lock_guard lock(mutex_);
            if (auto running = update->job) {
                running->join(call, std::nullopt, true);
                return;
            }
            if (update->installed) {
                call.resolver.reject_text(installed_text(update->version_text));
                return;
            }
            package = update->package;
            signature = update->verified;
            if (!package || !signature || !key_) {
                call.resolver.reject_text("the update has not been downloaded yet");
                return;
            }
            job->finished();  // a later call with a channel hears that the install runs
            job->join(call, std::nullopt, true);
            update->job = job;
        }
        install_later(update, job, std::move(package), *signature);
    }

    // Installs on the runtime. The task holds no reference to this, so the last one (and the
    // runtime it reaches) is never let go on a runtime thread.
    void install_later(std::shared_ptr<Update> update, std::shared_ptr<Job> job,
                       std::shared_ptr<TempFile> package, const MinisignSignature& signature) {
        std::string why;
        auto target = install_path(why);
        if (!target) return end(update, job, "cannot install update: " + why);
        on_runtime([weak = weak_from_this(), update = std::move(update), job = std::move(job),
                    package = std::move(package), signature, key = *key_,
                    target = *target]() mutable {
            std::string error = kWithdrawn;
            bool ok = !update->withdrawn && install_file(*package, key, signature, target, error);
            package.reset();  // it goes before the answer
            if (auto self = weak.lock())
                self->end(update, job, ok ? std::nullopt : std::optional(error));
            else
                job->answer(ok ? std::nullopt : std::optional(error));
        });
    }

    // job is over: the offer is free for the next call, and everyone waiting gets the answer.
    // An install that went through leaves the offer installed.
    void end(const std::shared_ptr<Update>& update, const std::shared_ptr<Job>& job,
             const std::optional<std::string>& error) {
        {
            std::lock_guard lock(mutex_);
            if (update->job == job) update->job.reset();
            if (!error && job->install) {
                update->installed = true;
                update->package.reset();  // a package downloaded first goes now
                update->verified.reset();
            }
        }
        job->answer(error);
    }

    // With mutex_ held: no offer stands any more.
    void clear_offers() {
        for (auto& [rid, update] : updates_) {
            update->withdrawn = true;
            update->package.reset();  // a running install keeps its own reference
            update->verified.reset();
        }
        updates_.clear();
    }

    // A check found nothing newer: no earlier offer stands.
    void withdraw_offer() {
        std::lock_guard lock(mutex_);
        clear_offers();
    }

    [[nodiscard]] std::string platform() const { return options_.target + "-" + options_.arch; }

    // The file to replace: the program's own, which an earlier install may have replaced.
    std::optional<std::filesystem::path> install_path(std::string& error) const {
        auto p = options_.install_path.empty() ? program_path(error) : options_.install_path;
        if (!p) return std::nullopt;
        // Replace the file itself, not a link to it.
        std::error_code ec;
        auto real = std::filesystem::canonical(*p, ec);
        return ec ? *p : real;
    }

    UpdaterOptions options_;
    std::shared_ptr<HttpEngine> engine_ = HttpEngine::shared();
    AppHandle app_;
    SemVer current_;
    std::string product_;
    std::vector<std::string> endpoints_;
    std::optional<MinisignKey> key_;
    std::string config_error_ = "the updater is not configured";
    std::mutex mutex_;
    std::uint32_t next_rid_ = 1;
    std::map<std::uint32_t, std::shared_ptr<Update>> updates_;
};

class UpdaterPlugin final : public Plugin {
public:
    explicit UpdaterPlugin(UpdaterOptions options)
        : updater_(std::make_shared<Updater>(std::move(options))) {}

    [[nodiscard]] std::string_view name() const override { return "updater"; }
    void initialize(const PluginContext& ctx) override {
        app_ = ctx.app;
        updater_->initialize(ctx);
    }
    void handle(PluginCall call) override {
        // Off the calling thread; the transfers themselves run on the HTTP engine.
        if (app_.core() != nullptr)
            asio::post(app_.executor(), [u = updater_, call] { u->handle(call); });
        else
            updater_->handle(call);
    }

private:
    std::shared_ptr<Updater> updater_;
    AppHandle app_;
};

}  // namespace

std::unique_ptr<Plugin> make_updater(UpdaterOptions options) {
    return std::make_unique<UpdaterPlugin>(std::move(options));
}

}  // namespace velto::plugins
