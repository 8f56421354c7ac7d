#pragma once
// The process's one HTTP client: a libcurl multi engine on a thread of its own, shared by the
// HTTP and updater plug-ins, so no transfer ever holds the main thread or a runtime worker.
// Also the URL and header checks both plug-ins apply to what they are asked to fetch.
#include <curl/curl.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "velto/json.hpp"

namespace velto::plugins {

// Every transfer of the process, the page's and the updater's alike, ends in a failure
// instead of hanging: the connection (name lookup and TLS included) must be up within the
// connect limit, and a transfer that moves no data for the stall limit is given up. A slow
// but moving transfer is never cut.
inline constexpr long kConnectLimitMs = 30'000;
inline constexpr long kStallLimitSeconds = 30;

// One transfer: its owner sets the easy handle's options (callbacks run on the engine thread)
// and hands it to HttpEngine::start. The two limits are set from the start.
class HttpTransfer {
public:
    HttpTransfer();
    virtual ~HttpTransfer();
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    [[nodiscard]] CURL* easy() const { return easy_; }
    // A connect limit below kConnectLimitMs (ms; 0 keeps that one).
    void tighten_connect_limit(long ms);
    // libcurl's words for a failed result.
    [[nodiscard]] std::string error_text(CURLcode result) const;
    // Called once, on the engine thread, when the transfer has ended; never after stop.
    virtual void finished(CURLcode result) = 0;

private:
    CURL* easy_ = nullptr;
    char errbuf_[CURL_ERROR_SIZE] = {};
};

class HttpEngine {
public:
    // The process's engine, made on first use and kept until the process ends.
    static std::shared_ptr<HttpEngine> shared();

    HttpEngine();
    ~HttpEngine();
    HttpEngine(const HttpEngine&) = delete;
    HttpEngine& operator=(const HttpEngine&) = delete;

    // Starts transfer; the engine keeps it alive until it has finished or is stopped.
    void start(std::shared_ptr<HttpTransfer> transfer);
    // Ends transfer without a call to finished.
    void stop(const std::shared_ptr<HttpTransfer>& transfer);

private:
    void loop();

    CURLM* multi_ = nullptr;
    bool stop_ = false;  // under mutex_
    std::mutex mutex_;
    std::vector<std::shared_ptr<HttpTransfer>> adds_, removes_;
    std::map<CURL*, std::shared_ptr<HttpTransfer>> active_;  // engine thread only
    std::thread worker_;
};

struct HttpUrl {
    std::string url;  // as libcurl reads it
    std::string scheme, host;
};
// raw as a URL of any scheme; none with error set when it is none.
std::optional<HttpUrl> parse_url(const std::string& raw, std::string& error);
// raw when it is an http or https URL; none with error set otherwise.
std::optional<HttpUrl> parse_http_url(const std::string& raw, std::string& error);
// host, as parse_url gives it, is one of the loopback hosts (kLoopbackHosts), to which
// plain http is allowed (development and tests).
bool is_loopback_host(std::string_view host);

// An HTTP token (a header name, a method name).
bool is_http_token(std::string_view text);

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;
// Headers as the page passes them, [[name, value], ...] or {name: value}: names are HTTP
// tokens and values hold no line break or NUL, so no header can write another. None with
// why set otherwise.
std::optional<HttpHeaders> read_http_headers(const Json& value, std::string& why);
// The list libcurl sends (an empty value too); free it with curl_slist_free_all.
curl_slist* header_list(const HttpHeaders& headers);

}  // namespace velto::plugins
