// The "http" plug-in: the page's HTTP requests, carried out by libcurl's multi interface on a
// worker thread of its own, so no call ever blocks the main thread or the runtime.
//
// Commands (arguments are one JSON object; every failure rejects with a plain text):
//   fetch {clientConfig: {method = "GET", url, headers = [[name, value], ...] (or an object),
//          data = null | string | [bytes...], connectTimeout (ms, optional),
//          maxRedirections (optional, default 20; 0 = do not follow)}}
//       -> rid (number). The request starts at once. The URL must be http or https and
//          match an allow entry {url: "<pattern>"} of the grant's scope ("*" = anything).
//   fetch_send {rid} -> {status, statusText, url, headers: [[name, value], ...], rid}
//       once the final response's headers are in (redirects followed, http/https only).
//   fetch_read_body {rid} -> [bytes...]: the whole body once the transfer has finished; the
//       request is then forgotten.
//   fetch_cancel {rid} -> null: stops the request; waiting calls reject with "Request cancelled".
//   fetch_cancel_body {rid} -> null: drops the rest of the body and forgets the request.
// Cookies set by responses are kept for the session and shared by all requests.
#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common.hpp"
#include "velto/plugins/plugins.hpp"

namespace velto::plugins {
namespace {

constexpr const char* kCancelled = "Request cancelled";

bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c <= 32 || c >= 127) return false;
        if (std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(c)) != std::string_view::npos)
            return false;
    }
    return true;
}

bool is_header_value(std::string_view s) {
    for (char c : s)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

std::string trim(std::string_view s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

struct Request {
    std::uint32_t rid = 0;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string body;  // what is sent; libcurl reads it in place
    bool follow = true;
    char errbuf[CURL_ERROR_SIZE] = {};

    std::mutex mutex;
    long status = 0;
    std::string status_text;
    std::vector<std::pair<std::string, std::string>> response_headers;
    std::string url;
    Bytes response_body;
    bool headers_done = false;
    bool done = false;
    bool cancelled = false;
    std::optional<std::string> error;
    std::vector<InvokeResolver> send_waiters;
    std::vector<InvokeResolver> body_waiters;

    Request() = default;
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    ~Request() {
        if (easy != nullptr) curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
    }

    // Callers hold mutex.
    [[nodiscard]] Json response_json() const {
        Json h = Json::array();
        for (const auto& [k, v] : response_headers) h.push_back(Json::array({k, v}));
        return Json{{"status", status}, {"statusText", status_text}, {"url", url},
                    {"headers", std::move(h)}, {"rid", rid}};
    }
};

using Answers = std::vector<std::function<void()>>;

void run(Answers& answers) {
    for (auto& a : answers) a();
}

class Engine {
public:
    Engine() {
        multi_ = curl_multi_init();
        share_ = curl_share_init();
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        worker_ = std::thread([this] { loop(); });
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine() {
        stop_ = true;
        curl_multi_wakeup(multi_);
        worker_.join();
        for (auto& [easy, req] : active_) curl_multi_remove_handle(multi_, easy);
        active_.clear();
        {
            std::lock_guard lock(mutex_);
            adds_.clear();
            requests_.clear();
        }
        curl_multi_cleanup(multi_);
        curl_share_cleanup(share_);
    }

    [[nodiscard]] CURLSH* share() const { return share_; }

    std::uint32_t start(std::shared_ptr<Request> req) {
        std::lock_guard lock(mutex_);
        req->rid = next_rid_++;
        requests_[req->rid] = req;
        adds_.push_back(req);
        curl_multi_wakeup(multi_);
        return req->rid;
    }

    std::shared_ptr<Request> find(std::uint32_t rid) {
        std::lock_guard lock(mutex_);
        auto it = requests_.find(rid);
        return it == requests_.end() ? nullptr : it->second;
    }

    void forget(std::uint32_t rid) {
        std::lock_guard lock(mutex_);
        auto it = requests_.find(rid);
        if (it == requests_.end()) return;
        removes_.push_back(it->second);
        requests_.erase(it);
        curl_multi_wakeup(multi_);
    }

private:
    void loop() {
        while (!stop_) {
            {
                std::lock_guard lock(mutex_);
                for (auto& r : adds_) {
                    if (curl_multi_add_handle(multi_, r->easy) == CURLM_OK) active_[r->easy] = r;
                    else fail(r, "Request failed: could not start the transfer");
                }
                adds_.clear();
                for (auto& r : removes_) {
                    if (active_.erase(r->easy) > 0) curl_multi_remove_handle(multi_, r->easy);
                }
                removes_.clear();
            }
            int running = 0;
            curl_multi_perform(multi_, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                auto it = active_.find(msg->easy_handle);
                if (it == active_.end()) continue;
                auto req = it->second;
                CURLcode result = msg->data.result;
                curl_multi_remove_handle(multi_, req->easy);
                active_.erase(it);
                finish(req, result);
            }
            curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
    }

    static void fail(const std::shared_ptr<Request>& req, std::string text) {
        Answers answers;
        {
            std::lock_guard lock(req->mutex);
            if (req->done || req->cancelled) return;
            req->done = true;
            req->error = text;
            for (auto& w : req->send_waiters) answers.emplace_back([w, text] { w.reject_text(text); });
            for (auto& w : req->body_waiters) answers.emplace_back([w, text] { w.reject_text(text); });
            req->send_waiters.clear();
            req->body_waiters.clear();
        }
        run(answers);
    }

    void finish(const std::shared_ptr<Request>& req, CURLcode result) {
        if (result != CURLE_OK) {
            std::string detail = req->errbuf[0] != '\0' ? trim(req->errbuf) : curl_easy_strerror(result);
            fail(req, "Request failed: " + detail);
            return;
        }
        Answers answers;
        bool forget_now = false;
        {
            std::lock_guard lock(req->mutex);
            if (req->cancelled) return;
            if (!req->headers_done) mark_headers_done(*req, answers);
            req->done = true;
            if (!req->body_waiters.empty()) {
                auto body = bytes_to_json(req->response_body);
                for (auto& w : req->body_waiters) answers.emplace_back([w, body] { w.resolve(body); });
                req->body_waiters.clear();
                forget_now = true;
            }
        }
        run(answers);
        if (forget_now) forget(req->rid);
    }

public:
    // Callers hold req.mutex.
    static void mark_headers_done(Request& req, Answers& answers) {
        req.headers_done = true;
        char* url = nullptr;
        if (curl_easy_getinfo(req.easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) req.url = utf8_lossy(url);
        auto value = req.response_json();
        for (auto& w : req.send_waiters) answers.emplace_back([w, value] { w.resolve(value); });
        req.send_waiters.clear();
    }

private:
    CURLM* multi_ = nullptr;
    CURLSH* share_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread worker_;
    std::mutex mutex_;
    std::uint32_t next_rid_ = 1;
    std::map<std::uint32_t, std::shared_ptr<Request>> requests_;
    std::vector<std::shared_ptr<Request>> adds_, removes_;
    std::map<CURL*, std::shared_ptr<Request>> active_;  // worker thread only
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* req = static_cast<Request*>(user);
    std::string_view line(data, size * count);
    Answers answers;
    {
        std::lock_guard lock(req->mutex);
        if (line.rfind("HTTP/", 0) == 0) {
            // A new response (after a redirect or an interim 1xx): start over.
            req->response_headers.clear();
            auto sp = line.find(' ');
            auto sp2 = sp == std::string_view::npos ? sp : line.find(' ', sp + 1);
            req->status_text = sp2 == std::string_view::npos ? std::string() : utf8_lossy(trim(line.substr(sp2 + 1)));
            req->headers_done = false;
        } else if (trim(line).empty()) {
            long code = 0;
            curl_easy_getinfo(req->easy, CURLINFO_RESPONSE_CODE, &code);
            req->status = code;
            bool interim = code >= 100 && code < 200;
            bool redirect = false;
            if (req->follow && (code == 301 || code == 302 || code == 303 || code == 307 || code == 308)) {
                for (const auto& [k, v] : req->response_headers)
                    if (curl_strequal(k.c_str(), "location") != 0) redirect = true;
            }
            if (!interim && !redirect && !req->headers_done) Engine::mark_headers_done(*req, answers);
        } else {
            auto colon = line.find(':');
            if (colon != std::string_view::npos)
                req->response_headers.emplace_back(utf8_lossy(trim(line.substr(0, colon))),
                                                   utf8_lossy(trim(line.substr(colon + 1))));
        }
    }
    run(answers);
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* req = static_cast<Request*>(user);
    std::lock_guard lock(req->mutex);
    if (req->cancelled) return 0;  // ends the transfer
    req->response_body.insert(req->response_body.end(), data, data + size * count);
    return size * count;
}

// The URL as libcurl will read it, or an error text.
std::optional<std::string> normalize_url(const std::string& raw, std::string& error) {
    CURLU* u = curl_url();
    std::optional<std::string> out;
    if (curl_url_set(u, CURLUPART_URL, raw.c_str(), 0) != CURLUE_OK) {
        error = "invalid URL: " + raw;
    } else {
        char* scheme = nullptr;
        char* full = nullptr;
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
        if (scheme == nullptr || (std::string_view(scheme) != "http" && std::string_view(scheme) != "https"))
            error = "scheme not allowed: only http and https URLs can be fetched";
        else if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK && full != nullptr)
            out = full;
        else
            error = "invalid URL: " + raw;
        curl_free(scheme);
        curl_free(full);
    }
    curl_url_cleanup(u);
    return out;
}

class HttpPlugin final : public Plugin {
public:
    HttpPlugin() { curl_global_init(CURL_GLOBAL_DEFAULT); }

    [[nodiscard]] std::string_view name() const override { return "http"; }

    void handle(PluginCall call) override {
        guarded(call, [&] {
            Args args(call);
            const auto& cmd = call.command;
            if (cmd == "fetch") fetch(call, args);
            else if (cmd == "fetch_send") send(call, args);
            else if (cmd == "fetch_read_body") read_body(call, args);
            else if (cmd == "fetch_cancel" || cmd == "fetch_cancel_body") cancel(call, args);
            else call.resolver.reject_text("Command " + cmd + " not found");
        });
    }

private:
    Engine& engine() {
        std::lock_guard lock(mutex_);
        if (!engine_) engine_ = std::make_unique<Engine>();
        return *engine_;
    }

    void fetch(const PluginCall& call, const Args& args) {
        const auto& cfg = args.get("clientConfig");
        if (!cfg.is_object()) throw ArgError{args.error("clientConfig", "expected an object")};
        auto field = [&](const char* k) -> const Json* {
            auto it = cfg.find(k);
            return it == cfg.end() || it->is_null() ? nullptr : &*it;
        };
        const Json* url_v = field("url");
        if (url_v == nullptr || !url_v->is_string())
            throw ArgError{args.error("clientConfig", "url must be a string")};
        std::string error;
        auto url = normalize_url(url_v->get<std::string>(), error);
        if (!url) {
            call.resolver.reject_text(error);
            return;
        }
        bool allowed = scope_allows(call.scope, [&](const Json& entry) {
            if (entry.is_string()) return glob_match(entry.get<std::string>(), *url);
            auto it = entry.find("url");
            return entry.is_object() && it != entry.end() && it->is_string() &&
                   glob_match(it->get<std::string>(), *url);
        });
        if (!allowed) {
            call.resolver.reject_text("url not allowed on the configured scope: " + *url);
            return;
        }

        std::string method = "GET";
        if (const auto* m = field("method")) {
            if (!m->is_string() || !is_token(m->get<std::string>()))
                throw ArgError{args.error("clientConfig", "method must be an HTTP method name")};
            method = m->get<std::string>();
            for (auto& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }

        auto req = std::make_shared<Request>();
        if (const auto* h = field("headers")) {
            std::vector<std::pair<std::string, std::string>> list;
            if (h->is_array()) {
                for (const auto& pair : *h) {
                    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
                        throw ArgError{args.error("clientConfig", "headers must be [name, value] pairs")};
                    list.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
                }
            } else if (h->is_object()) {
                for (const auto& [k, v] : h->items()) {
                    if (!v.is_string()) throw ArgError{args.error("clientConfig", "header values must be strings")};
                    list.emplace_back(k, v.get<std::string>());
                }
            } else {
                throw ArgError{args.error("clientConfig", "headers must be [name, value] pairs")};
            }
            for (const auto& [k, v] : list) {
                // A line break in a header would let the page write extra headers or requests.
                if (!is_token(k) || !is_header_value(v))
                    throw ArgError{args.error("clientConfig", "invalid header " + k)};
                std::string line = v.empty() ? k + ";" : k + ": " + v;
                req->headers = curl_slist_append(req->headers, line.c_str());
            }
        }
        bool has_body = false;
        if (const auto* d = field("data")) {
            auto bytes = bytes_from_json(*d);
            if (!bytes) throw ArgError{args.error("clientConfig", "data must be a string or an array of bytes")};
            req->body.assign(bytes->begin(), bytes->end());
            has_body = true;
        }
        long max_redirects = 20;
        if (const auto* r = field("maxRedirections")) {
            if (!r->is_number_integer() || r->get<long>() < 0)
                throw ArgError{args.error("clientConfig", "maxRedirections must be a non-negative integer")};
            max_redirects = r->get<long>();
        }
        long connect_timeout = 0;
        if (const auto* t = field("connectTimeout")) {
            if (!t->is_number() || t->get<double>() < 0)
                throw ArgError{args.error("clientConfig", "connectTimeout must be a number of milliseconds")};
            connect_timeout = static_cast<long>(t->get<double>());
        }

        auto& eng = engine();
        CURL* e = curl_easy_init();
        req->easy = e;
        req->follow = max_redirects > 0;
        curl_easy_setopt(e, CURLOPT_URL, url->c_str());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, req->follow ? 1L : 0L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, max_redirects);
        curl_easy_setopt(e, CURLOPT_SHARE, eng.share());
        curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");  // cookie engine on, nothing read from disk
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, req->errbuf);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, req.get());
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, req.get());
        if (connect_timeout > 0) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout);
        if (req->headers != nullptr) curl_easy_setopt(e, CURLOPT_HTTPHEADER, req->headers);
        if (method == "HEAD") {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else if (method == "POST") {
            curl_easy_setopt(e, CURLOPT_POST, 1L);
        } else if (method != "GET") {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
        if (has_body || method == "POST") {
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, req->body.data());
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req->body.size()));
        }
        call.resolver.resolve(eng.start(std::move(req)));
    }

    std::shared_ptr<Request> lookup(const PluginCall& call, const Args& args) {
        auto req = engine().find(args.rid());
        if (!req) call.resolver.reject_text("invalid request id " + std::to_string(args.rid()));
        return req;
    }

    void send(const PluginCall& call, const Args& args) {
        auto req = lookup(call, args);
        if (!req) return;
        std::optional<std::string> error;
        Json value;
        {
            std::lock_guard lock(req->mutex);
            if (req->cancelled) error = kCancelled;
            else if (req->headers_done) value = req->response_json();
            else if (req->error) error = req->error;
            else {
                req->send_waiters.push_back(call.resolver);
                return;
            }
        }
        if (error) {
            engine().forget(req->rid);
            call.resolver.reject_text(*error);
        } else {
            call.resolver.resolve(std::move(value));
        }
    }

    void read_body(const PluginCall& call, const Args& args) {
        auto req = lookup(call, args);
        if (!req) return;
        std::optional<std::string> error;
        Json value;
        {
            std::lock_guard lock(req->mutex);
            if (req->cancelled) error = kCancelled;
            else if (req->error) error = req->error;
            else if (req->done) value = bytes_to_json(req->response_body);
            else {
                req->body_waiters.push_back(call.resolver);
                return;
            }
        }
        engine().forget(req->rid);
        if (error) call.resolver.reject_text(*error);
        else call.resolver.resolve(std::move(value));
    }

    void cancel(const PluginCall& call, const Args& args) {
        auto req = lookup(call, args);
        if (!req) return;
        Answers answers;
        {
            std::lock_guard lock(req->mutex);
            req->cancelled = true;
            for (auto& w : req->send_waiters) answers.emplace_back([w] { w.reject_text(kCancelled); });
            for (auto& w : req->body_waiters) answers.emplace_back([w] { w.reject_text(kCancelled); });
            req->send_waiters.clear();
            req->body_waiters.clear();
        }
        engine().forget(req->rid);
        run(answers);
        call.resolver.resolve(nullptr);
    }

    std::mutex mutex_;
    std::unique_ptr<Engine> engine_;
};

}  // namespace

std::unique_ptr<Plugin> make_http() { return std::make_unique<HttpPlugin>(); }

}  // namespace velto::plugins
