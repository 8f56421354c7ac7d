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
//       Downloads and verifies the package and keeps it for install. Channel messages:
//       {event: "Started", data: {contentLength: n | null}},
//       {event: "Progress", data: {chunkLength: n}}, {event: "Finished"}.
//   install {rid} -> null: installs a package that download verified.
//   download_and_install {rid, onEvent, headers, timeout} -> null: both in one step.
// Nothing is installed unless its minisign signature (prehashed Ed25519, key id of the
// configured key, verified trusted comment) checks out; the program file is replaced
// atomically (written beside it, synced, renamed) and keeps its mode bits.
// Plain http is accepted only for loopback hosts; https anywhere.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "common.hpp"
#include "minisign.hpp"
#include "semver.hpp"
#include "velto/context.hpp"
#include "velto/json_reader.hpp"
#include "velto/plugins/plugins.hpp"

namespace velto::plugins {
namespace {

// The update information is a small record; anything deeper or larger is not one.
constexpr std::size_t kUpdateInfoMaxDepth = 32;
constexpr std::size_t kUpdateInfoMaxBytes = std::size_t{1} << 20;

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
    return s;
}

// Only https, or http to the loopback host (development and tests).
bool transport_allowed(const std::string& url, std::string& error) {
    CURLU* u = curl_url();
    bool ok = false;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        error = "invalid URL: " + url;
    } else {
        char* scheme = nullptr;
        char* host = nullptr;
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
        curl_url_get(u, CURLUPART_HOST, &host, 0);
        std::string s = scheme ? scheme : "", h = host ? host : "";
        if (s == "https") ok = true;
        else if (s == "http" && (h == "127.0.0.1" || h == "localhost" || h == "[::1]")) ok = true;
        else error = "refused insecure update URL (https is required): " + url;
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(u);
    return ok;
}

struct HttpResult {
    long status = 0;
    Bytes body;
    std::string error;  // transport failure
};

struct Transfer {
    std::function<void(std::optional<std::uint64_t>)> on_start;
    std::function<void(std::size_t)> on_chunk;
    CURL* easy = nullptr;
    Bytes* body = nullptr;
    bool started = false;
};

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    if (!t->started) {
        t->started = true;
        curl_off_t len = -1;
        curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
        long code = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
        if (code == 200 && t->on_start)
            t->on_start(len >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(len)) : std::nullopt);
    }
    t->body->insert(t->body->end(), data, data + n);
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code == 200 && t->on_chunk) t->on_chunk(n);
    return n;
}

HttpResult http_get(const std::string& url, const std::vector<std::string>& headers, long timeout_ms,
                    Transfer transfer = {}) {
    HttpResult r;
    if (!transport_allowed(url, r.error)) return r;
    CURL* e = curl_easy_init();
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    char errbuf[CURL_ERROR_SIZE] = {};
    transfer.easy = e;
    transfer.body = &r.body;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 30L);
    // A stalled server ends the transfer instead of hanging it for ever.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, 60L);
    if (timeout_ms > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeout_ms);
    if (list) curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    CURLcode rc = curl_easy_perform(e);
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &r.status);
    if (rc != CURLE_OK) r.error = errbuf[0] ? std::string(errbuf) : curl_easy_strerror(rc);
    curl_slist_free_all(list);
    curl_easy_cleanup(e);
    return r;
}

struct Update {
    SemVer version;
    std::string version_text;
    std::string url;
    std::string signature;
    std::optional<Bytes> package;  // verified, after download
    std::vector<std::string> headers;
    long timeout_ms = 0;
};

std::string errno_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

// Replaces target with data: a file beside it, synced, then renamed over it.
bool replace_file(const std::filesystem::path& target, const Bytes& data, std::string& error) {
    struct stat st {};
    if (stat(target.c_str(), &st) != 0) {
        error = "cannot install update: " + target.string() + ": " + errno_text(errno);
        return false;
    }
    auto dir = target.parent_path();
    std::string tmpl = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
    int fd = mkstemp(tmpl.data());
    if (fd < 0) {
        error = "cannot install update: " + errno_text(errno);
        return false;
    }
    auto fail = [&](const std::string& what) {
        int err = errno;
        close(fd);
        unlink(tmpl.c_str());
        error = "cannot install update: " + what + ": " + errno_text(err);
        return false;
    };
    std::size_t off = 0;
    while (off < data.size()) {
        auto n = write(fd, data.data() + off, data.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("write");
        }
        off += static_cast<std::size_t>(n);
    }
    if (fchmod(fd, st.st_mode & 07777) != 0) return fail("chmod");
    if (fsync(fd) != 0) return fail("fsync");
    if (close(fd) != 0) {
        int err = errno;
        unlink(tmpl.c_str());
        error = "cannot install update: close: " + errno_text(err);
        return false;
    }
    if (rename(tmpl.c_str(), target.c_str()) != 0) {
        int err = errno;
        unlink(tmpl.c_str());
        error = "cannot install update: rename: " + errno_text(err);
        return false;
    }
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

std::vector<std::string> header_lines(const Args& args) {
    std::vector<std::string> out;
    const auto* h = args.find("headers");
    if (h == nullptr || h->is_null()) return out;
    auto add = [&](const Json& k, const Json& v) {
        if (!k.is_string() || !v.is_string()) throw ArgError{args.error("headers", "expected [name, value] pairs")};
        auto name = k.get<std::string>(), value = v.get<std::string>();
        if (name.empty() || name.find_first_of(":\r\n") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos)
            throw ArgError{args.error("headers", "invalid header " + name)};
        out.push_back(name + ": " + value);
    };
    if (h->is_array()) {
        for (const auto& p : *h) {
            if (!p.is_array() || p.size() != 2) throw ArgError{args.error("headers", "expected [name, value] pairs")};
            add(p[0], p[1]);
        }
    } else if (h->is_object()) {
        for (const auto& [k, v] : h->items()) add(Json(k), v);
    } else {
        throw ArgError{args.error("headers", "expected [name, value] pairs")};
    }
    return out;
}

class UpdaterPlugin final : public Plugin {
public:
    explicit UpdaterPlugin(UpdaterOptions options) : options_(std::move(options)) {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        if (options_.target.empty()) options_.target = "linux";
        if (options_.arch.empty()) options_.arch = system_arch();
    }

    [[nodiscard]] std::string_view name() const override { return "updater"; }

    void initialize(const PluginContext& ctx) override {
        app_ = ctx.app;
        if (ctx.context != nullptr) current_ = ctx.context->package.version;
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

    void handle(PluginCall call) override {
        // Network and disk work happen on the runtime, never on the calling thread.
        auto run = [this, call]() mutable {
            guarded(call, [&] {
                Args args(call);
                if (call.command == "check") check(call, args);
                else if (call.command == "download") download(call, args, false);
                else if (call.command == "download_and_install") download(call, args, true);
                else if (call.command == "install") install(call, args);
                else call.resolver.reject_text("Command " + call.command + " not found");
            });
        };
        if (app_.core() != nullptr) asio::post(app_.executor(), std::move(run));
        else run();
    }

private:
    void check(const PluginCall& call, const Args& args) {
        if (!config_error_.empty()) {
            call.resolver.reject_text(config_error_);
            return;
        }
        auto headers = header_lines(args);
        long timeout = args.has("timeout") ? static_cast<long>(args.unsigned_int("timeout")) : 0;
        auto current = to_string(current_);
        std::string platform = options_.target + "-" + options_.arch;
        std::string last_error = "could not fetch update information";
        for (const auto& tmpl : endpoints_) {
            auto url = replace_all(replace_all(replace_all(tmpl, "{{target}}", options_.target), "{{arch}}",
                                               options_.arch),
                                   "{{current_version}}", current);
            auto r = http_get(url, headers, timeout);
            if (!r.error.empty()) {
                last_error = "update check failed: " + r.error;
                continue;
            }
            if (r.status == 204) {
                call.resolver.resolve(nullptr);
                return;
            }
            if (r.status != 200) {
                last_error = "update check failed: the server answered HTTP " + std::to_string(r.status);
                continue;
            }
            std::string why;
            auto info = read_json(std::string_view(reinterpret_cast<const char*>(r.body.data()), r.body.size()),
                                  &why, {kUpdateInfoMaxDepth, kUpdateInfoMaxBytes});
            if (!info) {
                last_error = "update check failed: the update information is not a JSON object: " + why;
                continue;
            }
            if (!info->is_object()) {
                last_error = "update check failed: the update information is not a JSON object";
                continue;
            }
            offer(call, *info, platform, headers, timeout);
            return;
        }
        call.resolver.reject_text(last_error);
    }

    void offer(const PluginCall& call, const Json& info, const std::string& platform,
               std::vector<std::string> headers, long timeout) {
        auto text = [&](const Json& o, const char* k) -> std::optional<std::string> {
            auto it = o.find(k);
            if (it == o.end() || !it->is_string()) return std::nullopt;
            return it->get<std::string>();
        };
        auto version_text = text(info, "version");
        auto version = version_text ? parse_version_tag(*version_text) : std::nullopt;
        if (!version) {
            call.resolver.reject_text("update check failed: the update information has no valid version");
            return;
        }
        if (compare_semver(*version, current_) <= 0) {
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
            call.resolver.reject_text("update check failed: the update information has no package for " +
                                      platform);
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
        update->url = *url;
        update->signature = *signature;
        update->headers = std::move(headers);
        update->timeout_ms = timeout;
        std::uint32_t rid = 0;
        {
            std::lock_guard lock(mutex_);
            rid = next_rid_++;
            updates_[rid] = update;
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
            call.resolver.reject_text("unknown update " + std::to_string(rid) + ": check for updates first");
            return nullptr;
        }
        return it->second;
    }

    void download(const PluginCall& call, const Args& args, bool and_install) {
        auto update = find(call, args);
        if (!update) return;
        std::optional<Channel> channel;
        if (args.has("onEvent")) {
            auto id = parse_channel(args.get("onEvent"));
            if (!id) throw ArgError{args.error("onEvent", "expected a channel")};
            channel = Channel{app_, call.window_label, *id};
        }
        auto headers = args.has("headers") ? header_lines(args) : update->headers;
        long timeout = args.has("timeout") ? static_cast<long>(args.unsigned_int("timeout")) : update->timeout_ms;
        Transfer t;
        if (channel) {
            t.on_start = [&](std::optional<std::uint64_t> len) {
                channel->send({{"event", "Started"},
                               {"data", {{"contentLength", len ? Json(*len) : Json(nullptr)}}}});
            };
            t.on_chunk = [&](std::size_t n) {
                channel->send({{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
            };
        }
        auto r = http_get(update->url, headers, timeout, std::move(t));
        if (!r.error.empty()) {
            call.resolver.reject_text("update download failed: " + r.error);
            return;
        }
        if (r.status != 200) {
            call.resolver.reject_text("update download failed: the server answered HTTP " +
                                      std::to_string(r.status));
            return;
        }
        if (channel) {
            if (r.body.empty())  // no chunk came, so no Started either
                channel->send({{"event", "Started"}, {"data", {{"contentLength", 0}}}});
            channel->send({{"event", "Finished"}});
        }
        std::string error;
        if (!key_ || !verify_minisign(*key_, update->signature, r.body, error)) {
            call.resolver.reject_text(error.empty() ? config_error_ : error);
            return;
        }
        if (!and_install) {
            std::lock_guard lock(mutex_);
            update->package = std::move(r.body);
            call.resolver.resolve(nullptr);
            return;
        }
        if (!replace_file(install_path(), r.body, error)) {
            call.resolver.reject_text(error);
            return;
        }
        forget(args.rid());
        call.resolver.resolve(nullptr);
    }

    void install(const PluginCall& call, const Args& args) {
        auto update = find(call, args);
        if (!update) return;
        std::optional<Bytes> package;
        {
            std::lock_guard lock(mutex_);
            package = update->package;
        }
        if (!package) {
            call.resolver.reject_text("the update has not been downloaded yet");
            return;
        }
        std::string error;
        if (!replace_file(install_path(), *package, error)) {
            call.resolver.reject_text(error);
            return;
        }
        forget(args.rid());
        call.resolver.resolve(nullptr);
    }

    void forget(std::uint32_t rid) {
        std::lock_guard lock(mutex_);
        updates_.erase(rid);
    }

    std::filesystem::path install_path() const {
        std::error_code ec;
        auto p = options_.install_path.empty() ? std::filesystem::read_symlink("/proc/self/exe", ec)
                                               : options_.install_path;
        // Replace the file itself, not a link to it.
        auto real = std::filesystem::canonical(p, ec);
        return ec ? p : real;
    }

    UpdaterOptions options_;
    AppHandle app_;
    SemVer current_;
    std::vector<std::string> endpoints_;
    std::optional<MinisignKey> key_;
    std::string config_error_ = "the updater is not configured";
    std::mutex mutex_;
    std::uint32_t next_rid_ = 1;
    std::map<std::uint32_t, std::shared_ptr<Update>> updates_;
};

}  // namespace

std::unique_ptr<Plugin> make_updater(UpdaterOptions options) {
    return std::make_unique<UpdaterPlugin>(std::move(options));
}

}  // namespace velto::plugins
