/*
 * Runs HTTP transfers for the plug-ins on one shared worker thread that drives a libcurl multi
 * handle, and checks URLs and headers before a request is built. start and stop only queue a
 * transfer under mutex_ and wake the multi handle. The worker's loop applies those queues,
 * performs, and calls each transfer's finished with its result. active_ holds a shared reference
 * to each running transfer, so it outlives its requester until done or stopped. HttpTransfer gives
 * every easy handle the process's connect and stall limits, which tighten_connect_limit can only
 * lower.
 */
#include "http_engine.hpp"

#include <algorithm>

#include "loopback_hosts.hpp"

namespace velto::plugins {
namespace {

// Cuts space, tab, CR and LF from both ends, so "  OK\r\n" gives "OK"; empty or all-blank input
// gives an empty string.
std::string trim(std::string_view s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

}  // namespace

// Accepts a nonempty run of visible ASCII without separator characters: "GET" and "X-Id" pass,
// while "a b", "x:y" and "" fail.
bool is_http_token(std::string_view s) {
    if (s.empty()) return false;
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        // Up to 32 rules out control characters and space; 127 and above rules out DEL and every
        // non-ASCII byte.
        if (c <= 32 || c >= 127) return false;
        if (std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(c)) !=
            std::string_view::npos)
            return false;
    }
    return true;
}

namespace {

// Only CR, LF and NUL are refused, so an empty value passes.
bool is_header_value(std::string_view s) {
    for (char c : s)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

}  // namespace

HttpTransfer::HttpTransfer() : easy_(curl_easy_init()) {
    // The error buffer is set before any transfer so error_text can prefer libcurl's own message;
    // NOSIGNAL keeps libcurl off signals, since transfers run on a worker thread.
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, kConnectLimitMs);
    // Under one byte a second for the whole period: nothing moves.
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, kStallLimitSeconds);
}

void HttpTransfer::tighten_connect_limit(long ms) {
    // Zero (not given), a negative value, or anything at or above kConnectLimitMs leaves the
    // constructor's limit in place.
    if (ms > 0 && ms < kConnectLimitMs) curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, ms);
}

HttpTransfer::~HttpTransfer() { curl_easy_cleanup(easy_); }

std::string HttpTransfer::error_text(CURLcode result) const {
    // libcurl fills errbuf_ only with a detailed message; without one the generic text for the
    // code is used.
    return errbuf_[0] != '\0' ? trim(errbuf_) : curl_easy_strerror(result);
}

std::shared_ptr<HttpEngine> HttpEngine::shared() {
    // Kept until the process ends: a transfer's completion may hold the last reference to
    // its owner, and the engine must never be destroyed on its own thread.
    static const auto one = std::make_shared<HttpEngine>();
    return one;
}

HttpEngine::HttpEngine() {
    static std::once_flag global;
    // Global libcurl setup runs once per process however many engines exist; the worker starts
    // last, so loop sees multi_ ready.
    std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi_ = curl_multi_init();
    worker_ = std::thread([this] { loop(); });
}

HttpEngine::~HttpEngine() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    // The wakeup ends the worker's poll so it sees stop_; handles are removed only after the join,
    // so two threads never use multi_ at once. Queued adds and removes are dropped without a
    // finished call.
    curl_multi_wakeup(multi_);
    worker_.join();
    for (auto& [easy, t] : active_) curl_multi_remove_handle(multi_, easy);
    active_.clear();
    adds_.clear();
    removes_.clear();
    curl_multi_cleanup(multi_);
}

void HttpEngine::start(std::shared_ptr<HttpTransfer> transfer) {
    {
        std::lock_guard lock(mutex_);
        adds_.push_back(std::move(transfer));
    }
    // Only the worker touches the multi handle; callers just queue and wake it.
    curl_multi_wakeup(multi_);
}

void HttpEngine::stop(const std::shared_ptr<HttpTransfer>& transfer) {
    {
        std::lock_guard lock(mutex_);
        removes_.push_back(transfer);
    }
    curl_multi_wakeup(multi_);
}

void HttpEngine::loop() {
    for (;;) {
        std::vector<std::shared_ptr<HttpTransfer>> adds, removes;
        {
            std::lock_guard lock(mutex_);
            if (stop_) return;
            // Swapping keeps the lock short. Adds run before removes, so a transfer started and
            // stopped in the same round is added and then removed at once.
            adds.swap(adds_);
            removes.swap(removes_);
        }
        for (auto& t : adds) {
            if (curl_multi_add_handle(multi_, t->easy()) == CURLM_OK)
                active_[t->easy()] = t;
            else
                t->finished(CURLE_FAILED_INIT);
        }
        for (auto& t : removes)
            if (active_.erase(t->easy()) > 0) curl_multi_remove_handle(multi_, t->easy());
        int running = 0;
        curl_multi_perform(multi_, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            auto it = active_.find(msg->easy_handle);
            if (it == active_.end()) continue;
            auto t = it->second;
            CURLcode result = msg->data.result;
            // Removal comes before finished, so a stop issued from inside finished finds nothing
            // left; t keeps the transfer alive through the call.
            curl_multi_remove_handle(multi_, t->easy());
            active_.erase(it);
            t->finished(result);
        }
        // Waits up to 1000 ms, or less when start or stop calls wakeup.
        curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
}

std::optional<HttpUrl> parse_url(const std::string& raw, std::string& error) {
    CURLU* u = curl_url();
    std::optional<HttpUrl> out;
    char* scheme = nullptr;
    char* host = nullptr;
    char* full = nullptr;
    // libcurl's URL parser normalizes the text; a missing host is kept as an empty string.
    if (curl_url_set(u, CURLUPART_URL, raw.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK && scheme != nullptr &&
        full != nullptr) {
        curl_url_get(u, CURLUPART_HOST, &host, 0);
        out = HttpUrl{full, scheme, host != nullptr ? host : ""};
    } else {
        error = "invalid URL: " + raw;
    }
    // All three strings are freed on every path; curl_free ignores null.
    curl_free(scheme);
    curl_free(host);
    curl_free(full);
    curl_url_cleanup(u);
    return out;
}

std::optional<HttpUrl> parse_http_url(const std::string& raw, std::string& error) {
    auto u = parse_url(raw, error);
    // A parse failure keeps parse_url's error text.
    if (u && u->scheme != "http" && u->scheme != "https") {
        error = "scheme not allowed: only http and https URLs can be fetched";
        return std::nullopt;
    }
    return u;
}

bool is_loopback_host(std::string_view host) {
    // Exact, case-sensitive comparison against kLoopbackHosts.
    return std::ranges::find(kLoopbackHosts, host) != kLoopbackHosts.end();
}

std::optional<HttpHeaders> read_http_headers(const Json& value, std::string& why) {
    HttpHeaders out;
    // Accepts null (no headers), [name, value] pairs (order and duplicates kept), or an object of
    // string values.
    if (value.is_null()) return out;
    if (value.is_array()) {
        for (const auto& pair : value) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() ||
                !pair[1].is_string()) {
                why = "headers must be [name, value] pairs";
                return std::nullopt;
            }
            out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
        }
    } else if (value.is_object()) {
        for (const auto& [k, v] : value.items()) {
            if (!v.is_string()) {
                why = "header values must be strings";
                return std::nullopt;
            }
            out.emplace_back(k, v.get<std::string>());
        }
    } else {
        why = "headers must be [name, value] pairs";
        return std::nullopt;
    }
    for (const auto& [k, v] : out) {
        // A line break in a header would let the caller write extra headers or requests.
        if (!is_http_token(k) || !is_header_value(v)) {
            why = "invalid header " + k;
            return std::nullopt;
        }
    }
    return out;
}

curl_slist* header_list(const HttpHeaders& headers) {
    curl_slist* list = nullptr;
    for (const auto& [k, v] : headers) {
        // libcurl sends "Name;" as a header with an empty value, whereas "Name: " with nothing
        // after it would drop that header.
        std::string line = v.empty() ? k + ";" : k + ": " + v;
        list = curl_slist_append(list, line.c_str());
    }
    return list;
}

}  // namespace velto::plugins
