// The "http" plug-in: the page's HTTP requests, carried out by libcurl's multi interface on a
// worker thread of its own, so no call ever blocks the main thread or the runtime.
//
// Commands (arguments are one JSON object; every failure rejects with a plain text):
//   fetch {clientConfig: {method = "GET", url, headers = [[name, value], ...] (or an object),
//          data = null | string | [bytes...], connectTimeout (ms, optional; at most the
//          process's connect limit, which applies without it, as does its stall limit),
//          maxRedirections (optional, default 20; 0 = do not follow)}}
//       -> rid (number). The request starts at once. The URL must be http or https and
//          match an allow entry {url: "<pattern>"} of the grant's scope ("*" = anything).
//   fetch_send {rid} -> {status, statusText, url, headers: [[name, value], ...], rid}
//       once the final response's headers are in (redirects followed, http/https only).
//   fetch_read_body {rid} -> "<Base64>": the whole body once the transfer has finished; the
//       request is then forgotten. At most kMaxBody (64 MiB) of a body is kept: a longer one
//       ends the transfer and the request fails with a text saying so.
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
#include "http_engine.hpp"
#include "velto/plugins/plugins.hpp"

namespace velto::plugins {
namespace {

constexpr const char* kCancelled = "Request cancelled";
constexpr std::size_t kMaxBody = 64u * 1024 * 1024;
const std::string kTooLarge = "Request failed: the response body is larger than 64 MiB";

std::string trim(std::string_view s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

using Answers = std::vector<std::function<void()>>;

void run(Answers& answers) {
    for (auto& a : answers) a();
}

struct Request final : HttpTransfer {
    std::uint32_t rid = 0;
    curl_slist* headers = nullptr;
    std::string body;  // what is sent; libcurl reads it in place
    bool follow = true;
    std::function<void(std::uint32_t)> forget;  // drops the plug-in's entry
    std::shared_ptr<CURLSH> share;              // the session's cookies, kept while in use

    std::mutex mutex;
    long status = 0;
    std::string status_text;
    std::vector<std::pair<std::string, std::string>> response_headers;
    std::string url;
    Bytes response_body;
    bool headers_done = false;
    bool too_large = false;
    bool done = false;
    bool cancelled = false;
    std::optional<std::string> error;
    std::vector<InvokeResolver> send_waiters;
    std::vector<InvokeResolver> body_waiters;

    Request() = default;
    ~Request() override {
        curl_easy_setopt(easy(), CURLOPT_SHARE, nullptr);
        curl_slist_free_all(headers);
    }

    // Callers hold mutex.
    [[nodiscard]] Json response_json() const {
        Json h = Json::array();
        for (const auto& [k, v] : response_headers) h.push_back(Json::array({k, v}));
        return Json{{"status", status},
                    {"statusText", status_text},
                    {"url", url},
                    {"headers", std::move(h)},
                    {"rid", rid}};
    }

    // Callers hold mutex.
    void mark_headers_done(Answers& answers) {
        headers_done = true;
        char* u = nullptr;
        if (curl_easy_getinfo(easy(), CURLINFO_EFFECTIVE_URL, &u) == CURLE_OK && u)
            url = utf8_lossy(u);
        auto value = response_json();
        for (auto& w : send_waiters) answers.emplace_back([w, value] { w.resolve(value); });
        send_waiters.clear();
    }

    // Callers hold mutex.
    void reject_waiters(Answers& answers, const std::string& text) {
        for (auto* waiters : {&send_waiters, &body_waiters}) {
            for (auto& w : *waiters) answers.emplace_back([w, text] { w.reject_text(text); });
            waiters->clear();
        }
    }

    void fail(const std::string& text) {
        Answers answers;
        {
            std::lock_guard lock(mutex);
            if (done || cancelled) return;
            done = true;
            error = text;
            reject_waiters(answers, text);
        }
        run(answers);
    }

    void finished(CURLcode result) override {
        bool over = false;
        {
            std::lock_guard lock(mutex);
            over = too_large;
        }
        if (over) return fail(kTooLarge);
        if (result == CURLE_FAILED_INIT)
            return fail("Request failed: could not start the transfer");
        if (result != CURLE_OK) return fail("Request failed: " + error_text(result));
        Answers answers;
        bool forget_now = false;
        {
            std::lock_guard lock(mutex);
            if (cancelled) return;
            if (!headers_done) mark_headers_done(answers);
            done = true;
            if (!body_waiters.empty()) {
                Json b = base64_encode(response_body.data(), response_body.size());
                for (auto& w : body_waiters) answers.emplace_back([w, b] { w.resolve(b); });
                body_waiters.clear();
                forget_now = true;
            }
        }
        run(answers);
        if (forget_now && forget) forget(rid);
    }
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
            req->status_text = sp2 == std::string_view::npos
                                   ? std::string()
                                   : utf8_lossy(trim(line.substr(sp2 + 1)));
            req->headers_done = false;
        } else if (trim(line).empty()) {
            long code = 0;
            curl_easy_getinfo(req->easy(), CURLINFO_RESPONSE_CODE, &code);
            req->status = code;
            bool interim = code >= 100 && code < 200;
            bool redirect = false;
            if (req->follow &&
                (code == 301 || code == 302 || code == 303 || code == 307 || code == 308)) {
                for (const auto& [k, v] : req->response_headers)
                    if (curl_strequal(k.c_str(), "location") != 0) redirect = true;
            }
            if (!interim && !redirect && !req->headers_done) req->mark_headers_done(answers);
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
    if (size * count > kMaxBody - req->response_body.size()) {
        req->too_large = true;
        Bytes().swap(req->response_body);
        return 0;
    }
    req->response_body.insert(req->response_body.end(), data, data + size * count);
    return size * count;
}

class HttpPlugin final : public Plugin {
public:
    HttpPlugin() = default;
    ~HttpPlugin() override {
        std::lock_guard lock(table_->mutex);
        for (auto& [rid, req] : table_->requests) engine_->stop(req);
    }

    [[nodiscard]] std::string_view name() const override { return "http"; }

    void handle(PluginCall call) override {
        guarded(call, [&] {
            Args args(call);
            const auto& cmd = call.command;
            if (cmd == "fetch")
                fetch(call, args);
            else if (cmd == "fetch_send")
                send(call, args);
            else if (cmd == "fetch_read_body")
                read_body(call, args);
            else if (cmd == "fetch_cancel" || cmd == "fetch_cancel_body")
                cancel(call, args);
            else
                call.resolver.reject_text("Command " + cmd + " not found");
        });
    }

private:
    // The requests the page can name; requests reach it weakly, so it may go first.
    struct Table {
        std::mutex mutex;
        std::uint32_t next_rid = 1;
        std::map<std::uint32_t, std::shared_ptr<Request>> requests;
    };

    std::shared_ptr<Request> find(std::uint32_t rid) {
        std::lock_guard lock(table_->mutex);
        auto it = table_->requests.find(rid);
        return it == table_->requests.end() ? nullptr : it->second;
    }

    static void forget(const std::shared_ptr<Table>& table, HttpEngine& engine, std::uint32_t rid) {
        std::shared_ptr<Request> req;
        {
            std::lock_guard lock(table->mutex);
            auto it = table->requests.find(rid);
            if (it == table->requests.end()) return;
            req = it->second;
            table->requests.erase(it);
        }
        engine.stop(req);
    }
    void forget(std::uint32_t rid) { forget(table_, *engine_, rid); }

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
        auto parsed = parse_http_url(url_v->get<std::string>(), error);
        if (!parsed) {
            call.resolver.reject_text(error);
            return;
        }
        const std::string* url = &parsed->url;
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
            if (!m->is_string() || !is_http_token(m->get<std::string>()))
                throw ArgError{args.error("clientConfig", "method must be an HTTP method name")};
            method = m->get<std::string>();
            for (auto& c : method)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }

        auto req = std::make_shared<Request>();
        if (const auto* h = field("headers")) {
            std::string why;
            auto list = read_http_headers(*h, why);
            if (!list) throw ArgError{args.error("clientConfig", why)};
            req->headers = header_list(*list);
        }
        bool has_body = false;
        if (const auto* d = field("data")) {
            auto bytes = bytes_from_json(*d);
            if (!bytes)
                throw ArgError{
                    args.error("clientConfig", "data must be a string or an array of bytes")};
            req->body.assign(bytes->begin(), bytes->end());
            has_body = true;
        }
        long max_redirects = 20;
        if (const auto* r = field("maxRedirections")) {
            if (!r->is_number_integer() || r->get<long>() < 0)
                throw ArgError{
                    args.error("clientConfig", "maxRedirections must be a non-negative integer")};
            max_redirects = r->get<long>();
        }
        long connect_timeout = 0;
        if (const auto* t = field("connectTimeout")) {
            if (!t->is_number() || t->get<double>() < 0)
                throw ArgError{
                    args.error("clientConfig", "connectTimeout must be a number of milliseconds")};
            connect_timeout = static_cast<long>(t->get<double>());
        }

        CURL* e = req->easy();
        req->follow = max_redirects > 0;
        curl_easy_setopt(e, CURLOPT_URL, url->c_str());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, req->follow ? 1L : 0L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, max_redirects);
        req->share = share_;
        curl_easy_setopt(e, CURLOPT_SHARE, share_.get());
        curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");  // cookie engine on, nothing read from disk
        curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, req.get());
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, req.get());
        // Never past the process's own limit.
        req->tighten_connect_limit(connect_timeout);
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
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(req->body.size()));
        }
        std::uint32_t rid = 0;
        {
            std::lock_guard lock(table_->mutex);
            rid = table_->next_rid++;
            req->rid = rid;
            req->forget = [weak = std::weak_ptr<Table>(table_),
                           engine = std::weak_ptr<HttpEngine>(engine_)](std::uint32_t id) {
                auto t = weak.lock();
                auto eng = engine.lock();
                if (t && eng) forget(t, *eng, id);
            };
            table_->requests[rid] = req;
        }
        engine_->start(std::move(req));
        call.resolver.resolve(rid);
    }

    std::shared_ptr<Request> lookup(const PluginCall& call, const Args& args) {
        auto req = find(args.rid());
        if (!req) call.resolver.reject_text("invalid request id " + std::to_string(args.rid()));
        return req;
    }

    // What a waiting command finds in the request (under its lock): an answer, a failure, or
    // nothing yet.
    struct Found {
        std::optional<Json> value;
        std::optional<std::string> error;
    };

    // Answers call at once from what found() sees, or queues it in waiters until the transfer
    // gets there. A failure forgets the request, so does an answer when forget_answered.
    template <typename Find>
    void answer_or_wait(const PluginCall& call, const Args& args,
                        std::vector<InvokeResolver> Request::*waiters, bool forget_answered,
                        Find found) {
        auto req = lookup(call, args);
        if (!req) return;
        Found now;
        {
            std::lock_guard lock(req->mutex);
            if (req->cancelled)
                now.error = kCancelled;
            else
                now = found(*req);
            if (!now.value && !now.error) {
                ((*req).*waiters).push_back(call.resolver);
                return;
            }
        }
        if (now.error || forget_answered) forget(req->rid);
        if (now.error)
            call.resolver.reject_text(*now.error);
        else
            call.resolver.resolve(std::move(*now.value));
    }

    // The final response's headers; a failure after them does not take them back.
    void send(const PluginCall& call, const Args& args) {
        answer_or_wait(call, args, &Request::send_waiters, false, [](const Request& req) {
            if (req.headers_done) return Found{req.response_json(), std::nullopt};
            return Found{std::nullopt, req.error};
        });
    }

    // The whole body, once the transfer has finished; the request is then forgotten.
    void read_body(const PluginCall& call, const Args& args) {
        answer_or_wait(call, args, &Request::body_waiters, true, [](const Request& req) {
            if (req.error) return Found{std::nullopt, req.error};
            if (req.done)
                return Found{
                    Json(base64_encode(req.response_body.data(), req.response_body.size())),
                    std::nullopt};
            return Found{};
        });
    }

    void cancel(const PluginCall& call, const Args& args) {
        auto req = lookup(call, args);
        if (!req) return;
        Answers answers;
        {
            std::lock_guard lock(req->mutex);
            req->cancelled = true;
            req->reject_waiters(answers, kCancelled);
        }
        forget(req->rid);
        run(answers);
        call.resolver.resolve(nullptr);
    }

    std::shared_ptr<HttpEngine> engine_ = HttpEngine::shared();
    std::shared_ptr<Table> table_ = std::make_shared<Table>();
    // One session per plug-in: cookies and DNS answers (used on the engine's thread only).
    std::shared_ptr<CURLSH> share_{[] {
                                       CURLSH* sh = curl_share_init();
                                       curl_share_setopt(sh, CURLSHOPT_SHARE,
                                                         CURL_LOCK_DATA_COOKIE);
                                       curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
                                       return sh;
                                   }(),
                                   curl_share_cleanup};
};

}  // namespace

std::unique_ptr<Plugin> make_http() { return std::make_unique<HttpPlugin>(); }

}  // namespace velto::plugins
