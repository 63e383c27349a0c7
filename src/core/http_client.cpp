/*
 * Runs page-requested HTTP transfers over libcurl, one detached thread per sent request, and hands
 * results back through callbacks. A request is checked and stored under a number first; sending it
 * starts the worker, which answers with the response head and, where a body is allowed, a second
 * number for reading it in chunks. Worker and callers meet in the per-transfer state, guarded by
 * its own mutex, while the shared state holds the two handle maps, the cookie share and the count
 * of running workers. Body bytes wait in a bounded buffer, so a slow reader holds the download
 * back. Cancelling sets a flag that the libcurl callbacks check.
 */
#include "core/http_client.hpp"

#include "core/files.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <sstream>
#include <thread>

namespace brenso::host {
namespace {

// Applies just when the request names no limit: value_or keeps an explicit 0, which turns redirect
// following off.
constexpr long kDefaultRedirects = 10;
constexpr long kDefaultConnectTimeoutMs = 30'000;

// The characters HTTP allows in a method or header name. The parameter is unsigned because
// std::isalnum is undefined for negative char values, which bytes above 0x7f could otherwise give.
bool is_token_char(unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Headers that the worker drops from a request because the host or libcurl sets them itself. The
// name is lowercased first, so "Content-Length" matches "content-length"; new entries in the table
// must be lowercase.
bool host_computed(const std::string& name) {
    static const char* names[] = {"host",    "content-length", "connection",      "transfer-encoding",
                                  "cookie",  "expect",         "accept-encoding", "te",
                                  "upgrade", "keep-alive",     "trailer"};
    auto l = lower(name);
    return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return l == n; });
}

// Statuses whose response carries no body for the caller: reply_head registers no body handle for
// them, so there is nothing to read or cancel afterwards.
bool null_body_status(long status) {
    return status == 101 || status == 103 || status == 204 || status == 205 || status == 304;
}

// Builds one PEM text from the system's certificates and the extra file, because a CA blob given
// to libcurl takes the place of its default CA file. If neither can be read the result is empty,
// and the worker then leaves libcurl's defaults alone.
std::string combined_ca_bundle(const std::filesystem::path& extra) {
    std::string bundle;
    for (const char* system : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt"}) {
        if (auto text = read_file(system)) {
            bundle = *text;
            // The first readable system file wins; the paths are alternatives for different
            // distributions, not parts to be joined.
            break;
        }
    }
    if (auto text = read_file(extra)) {
        // Without the line break, the last END line of the system bundle and the first BEGIN line
        // of the extra file would run together on one line.
        if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
        bundle += *text;
    }
    return bundle;
}

}  // namespace

bool valid_header(const std::string& name, const std::string& value) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return is_token_char(c); }))
        return false;
    // CR or LF would end the header line early and let the value add headers of its own. The
    // explicit length 3 is needed to get the NUL into the search set, since a view made from the
    // plain literal would stop before it.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// State of one request from open until its body is used up. The request is filled in before the
// transfer is shared and not changed later, so the worker reads it without the lock; the fields
// below the mutex are guarded by it.
struct HttpClient::Transfer {
    std::uint64_t owner = 0;
    std::uint64_t rid = 0;
    std::uint64_t body_rid = 0;
    OpenRequest request;

    std::mutex m;
    // Signalled when the buffer shrinks or the transfer is cancelled; the worker waits on it in
    // write_cb.
    std::condition_variable cv;
    bool started = false;
    // Set once and not cleared. The worker notices it in its next libcurl callback, or at once if
    // it is waiting for buffer space.
    bool cancelled = false;
    bool headers_replied = false;
    bool finished = false;   // the transfer ended (success or failure)
    std::string error;       // failure text when finished with an error
    bool following = false;  // the current response is a redirect being followed
    long status = 0;
    std::string status_text;
    HeaderList headers;
    std::string buffer;
    // Holds the waiting caller's callback. Whoever answers moves it out and empties it under the
    // mutex, so the worker and a cancellation cannot both answer the same call.
    std::function<void(Outcome<SendResult>)> on_send;
    std::function<void(Outcome<BodyChunk>)> on_read;
};

// State that the client and its detached workers own together; each worker keeps a shared_ptr, so
// this outlives the client if a transfer is slow to stop.
struct HttpClient::Shared {
    std::mutex m;
    // One counter numbers both requests and bodies, so a request and a body never have the same
    // number.
    std::uint64_t next_id = 1;
    std::map<std::uint64_t, std::shared_ptr<Transfer>> requests;  // by rid, until send answers
    std::map<std::uint64_t, std::shared_ptr<Transfer>> bodies;    // by body rid, until the body ends
    // Workers started and not yet finished; the destructor releases the cookie share only when
    // this is zero.
    std::atomic<std::size_t> active{0};

    CURLSH* share = nullptr;
    std::mutex share_locks[CURL_LOCK_DATA_LAST];
    // Guards last_saved_jar and the writing of the cookie file, as several workers may finish at
    // the same time.
    std::mutex jar_m;
    std::string last_saved_jar;
    std::filesystem::path cookie_file;
    std::string ca_bundle;
    std::size_t buffer_limit = 1 << 20;
    std::size_t chunk_size = 64 * 1024;
    std::string user_agent;
    UrlScope scope{""};

    void persist_cookies(CURL* easy);
};

namespace {

// libcurl calls this pair around each use of shared data. The kind of data picks the mutex, hence
// the array size; the access argument is ignored, so readers lock exclusively too.
void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<HttpClient::Shared*>(user)->share_locks[data].lock();
}
void unlock_cb(CURL*, curl_lock_data data, void* user) {
    static_cast<HttpClient::Shared*>(user)->share_locks[data].unlock();
}

std::vector<std::string> cookie_list(CURL* easy) {
    std::vector<std::string> lines;
    struct curl_slist* cookies = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &cookies) == CURLE_OK) {
        for (auto* c = cookies; c; c = c->next) lines.emplace_back(c->data);
        curl_slist_free_all(cookies);
    }
    return lines;
}

}  // namespace

// Writes the jar only if its text differs from the last saved one. After a failed write
// last_saved_jar stays as it was, so the next transfer tries again. Mode 0600 limits the file to
// its owner, as cookies can carry sessions.
void HttpClient::Shared::persist_cookies(CURL* easy) {
    if (cookie_file.empty()) return;
    std::string text = "# Brenso cookie jar\n";
    for (const auto& line : cookie_list(easy)) text += line + "\n";
    std::lock_guard lock(jar_m);
    if (text == last_saved_jar) return;
    if (write_file_atomically(cookie_file, text, 0600)) last_saved_jar = text;
}

HttpClient::HttpClient(Options options) : options_(std::move(options)), shared_(std::make_shared<Shared>()) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    auto& s = *shared_;
    s.cookie_file = options_.cookie_file;
    s.buffer_limit = options_.buffer_limit;
    s.chunk_size = options_.chunk_size;
    s.scope = options_.scope;
    s.user_agent = options_.user_agent;
    if (options_.extra_ca_file) s.ca_bundle = combined_ca_bundle(*options_.extra_ca_file);
    s.share = curl_share_init();
    // The share is fully set up before a handle attaches to it, because libcurl refuses to change
    // a share that is in use. The user pointer stays valid since the shared state is on the heap
    // and does not move.
    curl_share_setopt(s.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(s.share, CURLSHOPT_LOCKFUNC, lock_cb);
    curl_share_setopt(s.share, CURLSHOPT_UNLOCKFUNC, unlock_cb);
    curl_share_setopt(s.share, CURLSHOPT_USERDATA, &s);
    // Load the jar kept by an earlier run.
    if (!s.cookie_file.empty()) {
        if (auto text = read_file(s.cookie_file)) {
            CURL* easy = curl_easy_init();
            // The share must be attached before the cookies are added, so that they land in the
            // common store and not in this temporary handle, which is gone a few lines later.
            curl_easy_setopt(easy, CURLOPT_SHARE, s.share);
            curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
            std::istringstream in(*text);
            std::string line;
            while (std::getline(in, line)) {
                // In the Netscape cookie format HttpOnly cookies start with "#HttpOnly_", so
                // skipping every line with a leading "#" would lose them.
                if (line.empty() || (line[0] == '#' && !line.starts_with("#HttpOnly_"))) continue;
                curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str());
            }
            // Remembering the loaded text spares a rewrite when the first transfer leaves the jar
            // unchanged.
            s.last_saved_jar = *text;
            curl_easy_cleanup(easy);
        }
    }
}

HttpClient::~HttpClient() {
    // Owner 0 matches all owners, so pending sends and reads are answered with the cancellation
    // error here. The pass that follows catches a body that a worker registered in the meantime.
    cancel_owner(0);
    {
        std::lock_guard lock(shared_->m);
        for (auto& [id, t] : shared_->requests) {
            std::lock_guard tl(t->m);
            t->cancelled = true;
            t->cv.notify_all();
        }
        for (auto& [id, t] : shared_->bodies) {
            std::lock_guard tl(t->m);
            t->cancelled = true;
            t->cv.notify_all();
        }
    }
    // Workers hold the shared state; give them a moment to notice the cancellation.
    for (int i = 0; i < 200 && shared_->active.load() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A worker that is still running keeps using the share, so in that case it is left allocated.
    if (shared_->active.load() == 0) {
        curl_share_cleanup(shared_->share);
        shared_->share = nullptr;
    }
}

// Checks and registers a request without any network traffic; send starts it. The worker relies on
// the method, header and proxy checks made here and does not repeat them.
Outcome<std::uint64_t> HttpClient::open(std::uint64_t owner, OpenRequest request) {
    if (request.accept_invalid_certs) return HttpError{"acceptInvalidCerts is not allowed"};
    if (!options_.scope.allows(request.url)) return HttpError{"URL not allowed: " + request.url};
    if (request.method.empty() ||
        !std::all_of(request.method.begin(), request.method.end(), [](unsigned char c) { return is_token_char(c); }))
        return HttpError{"invalid method: " + request.method};
    for (const auto& [name, value] : request.headers) {
        if (!valid_header(name, value)) return HttpError{"invalid header: " + name};
    }
    if (request.proxy_url) {
        auto p = parse_url(*request.proxy_url);
        // Only these three schemes pass; plain "socks5", for example, is refused.
        if (!p || (p->scheme != "http" && p->scheme != "https" && p->scheme != "socks5h"))
            return HttpError{"proxy not allowed: " + *request.proxy_url};
    }
    // A negative limit becomes 0, so that later code needs to tell apart only "none" and "some".
    if (request.max_redirections && *request.max_redirections < 0) request.max_redirections = 0;
    auto t = std::make_shared<Transfer>();
    t->owner = owner;
    t->request = std::move(request);
    std::lock_guard lock(shared_->m);
    t->rid = shared_->next_id++;
    shared_->requests[t->rid] = t;
    return t->rid;
}

namespace {

// The user pointer of the libcurl callbacks. It lives on the stack of run, which outlasts each
// curl_easy_perform call.
struct WorkerContext {
    std::shared_ptr<HttpClient::Shared> shared;
    std::shared_ptr<HttpClient::Transfer> t;
    CURL* easy = nullptr;
};

}  // namespace

// Everything below runs on the worker thread of one transfer.
namespace worker {

using Transfer = HttpClient::Transfer;
using Shared = HttpClient::Shared;

// Takes up to one chunk from the buffer; the caller holds t.m.
static BodyChunk take_chunk(Transfer& t, std::size_t chunk_size) {
    BodyChunk c;
    auto n = std::min(chunk_size, t.buffer.size());
    c.bytes = t.buffer.substr(0, n);
    t.buffer.erase(0, n);
    // The last chunk is marked only once the transfer has ended without error. With 64 KiB chunks,
    // a finished body of 100,000 bytes comes as 65,536 bytes and then 34,464 with done set. If the
    // buffer runs empty before the end is known, a later empty chunk carries the mark.
    c.done = t.finished && t.buffer.empty() && t.error.empty();
    return c;
}

static void forget_body(Shared& s, std::uint64_t body_rid) {
    std::lock_guard lock(s.m);
    s.bodies.erase(body_rid);
}

// Answers send once the final response's head is known. Called with t.m held; returns the
// callback to run after unlocking.
static std::function<void()> reply_head(Shared& s, const std::shared_ptr<Transfer>& tp, CURL* easy) {
    auto& t = *tp;
    // Both write_cb and the end of run call this; the flag makes the second call do nothing.
    if (t.headers_replied || !t.on_send) return {};
    t.headers_replied = true;
    SendResult r;
    r.status = t.status;
    r.status_text = t.status_text;
    char* url = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    r.url = url ? url : t.request.url;
    r.headers = t.headers;
    if (!null_body_status(t.status)) {
        std::lock_guard lock(s.m);
        t.body_rid = s.next_id++;
        // The body is registered before the callback runs, so the caller can read from the handle
        // as soon as it learns the number.
        s.bodies[t.body_rid] = tp;
        r.body_rid = t.body_rid;
    }
    {
        std::lock_guard lock(s.m);
        s.requests.erase(t.rid);
    }
    auto cb = std::move(t.on_send);
    t.on_send = nullptr;
    // The callback is returned, not called, because it may come straight back into read_body,
    // which locks the same mutex.
    return [cb, r = std::move(r)]() mutable { cb(std::move(r)); };
}

// Receives one header line per call and collects the head of the current response. Returning
// anything but the line's size makes libcurl abort, which is how a cancelled transfer stops here.
static size_t header_cb(char* data, size_t size, size_t count, void* user) {
    auto& ctx = *static_cast<WorkerContext*>(user);
    auto& t = *ctx.t;
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::lock_guard lock(t.m);
    if (t.cancelled) return 0;
    if (line.starts_with("HTTP/")) {
        // A new response head (after a 1xx or a redirect): start over.
        t.headers.clear();
        t.status_text.clear();
        // For "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, giving status 404 and reason
        // "Not Found". HTTP/2 and HTTP/3 have no reason phrase, so the text stays empty for them.
        auto sp1 = line.find(' ');
        auto sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
        t.status = sp1 == std::string::npos ? 0 : std::atol(line.c_str() + sp1 + 1);
        bool http2 = line.starts_with("HTTP/2") || line.starts_with("HTTP/3");
        if (!http2 && sp2 != std::string::npos) {
            auto reason = line.substr(sp2 + 1);
            // A reason with control or non-ASCII bytes is dropped whole; the status number is
            // enough for the caller.
            bool visible =
                std::all_of(reason.begin(), reason.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7f; });
            t.status_text = visible ? reason : "";
        }
        t.following = false;
        return size * count;
    }
    if (line.empty()) {
        // End of a head. A redirect we follow, or an interim 1xx, does not answer send.
        long code = 0;
        curl_easy_getinfo(ctx.easy, CURLINFO_RESPONSE_CODE, &code);
        char* location = nullptr;
        curl_easy_getinfo(ctx.easy, CURLINFO_REDIRECT_URL, &location);
        // With a limit of 0 the flag below stays false, and a 3xx response is itself the answer to
        // send.
        long limit = t.request.max_redirections.value_or(kDefaultRedirects);
        t.following = code >= 300 && code < 400 && location && limit > 0;
        return size * count;
    }
    auto colon = line.find(':');
    if (colon == std::string::npos) return size * count;
    auto name = line.substr(0, colon);
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    auto lname = lower(name);
    // Cookies stay in the host's jar; the caller does not see them among the response headers.
    if (lname == "set-cookie" || lname == "set-cookie2") return size * count;
    t.headers.emplace_back(std::move(name), std::move(value));
    return size * count;
}

// Stores body bytes and answers whoever is waiting. The head goes out with the first bytes of the
// body; a response without any is answered at the end of run.
static size_t write_cb(char* data, size_t size, size_t count, void* user) {
    auto& ctx = *static_cast<WorkerContext*>(user);
    auto& t = *ctx.t;
    auto& s = *ctx.shared;
    std::function<void()> head_reply;
    std::function<void()> read_reply;
    {
        std::unique_lock lock(t.m);
        if (t.cancelled) return 0;
        if (t.following || t.status < 200) return size * count;  // body of a redirect we follow
        head_reply = reply_head(s, ctx.t, ctx.easy);
        t.buffer.append(data, size * count);
        // A read is pending only while the buffer is empty, so this chunk starts with the bytes
        // just added.
        if (t.on_read) {
            auto cb = std::move(t.on_read);
            t.on_read = nullptr;
            auto chunk = take_chunk(t, s.chunk_size);
            read_reply = [cb, chunk = std::move(chunk)]() mutable { cb(std::move(chunk)); };
        }
    }
    if (head_reply) head_reply();
    if (read_reply) read_reply();
    // Hold the transfer while the page has not read what is buffered.
    std::unique_lock lock(t.m);
    // Blocking here stops libcurl from reading the socket, which bounds memory to about
    // buffer_limit plus one delivery. libcurl makes no progress calls meanwhile, so a cancellation
    // has to wake this wait through cv.
    t.cv.wait(lock, [&] { return t.cancelled || t.buffer.size() < s.buffer_limit; });
    return t.cancelled ? 0 : size * count;
}

// libcurl also calls this about once a second on an idle connection, so a cancellation is noticed
// when no data arrives. A non-zero result aborts the transfer.
static int progress_cb(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<WorkerContext*>(user)->t;
    std::lock_guard lock(t.m);
    return t.cancelled ? 1 : 0;
}

// Performs the transfer on its own thread, one loop pass per request sent, then settles the
// callbacks still waiting. The local url, method and body can change between passes while the
// stored request stays as given.
static void run(std::shared_ptr<Shared> sp, std::shared_ptr<Transfer> tp) {
    auto& s = *sp;
    auto& t = *tp;
    WorkerContext ctx{sp, tp, curl_easy_init()};
    CURL* easy = ctx.easy;
    std::string url = t.request.url;
    std::string method = t.request.method;
    std::optional<std::string> body = t.request.body;
    long redirects_left = t.request.max_redirections.value_or(kDefaultRedirects);
    std::string failure;

    while (true) {
        // Clears the previous pass's options, such as a custom method or a body pointer; open
        // connections are kept for reuse.
        curl_easy_reset(easy);
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_SHARE, s.share);
        curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
        // libcurl's own redirect following stays off, because the next address has to pass the
        // scope check below before it is contacted.
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         t.request.connect_timeout_ms.value_or(kDefaultConnectTimeoutMs));
        if (!s.ca_bundle.empty()) {
            // NOCOPY means libcurl reads the bundle in place. It is filled in the constructor and
            // not changed after that, and sp keeps it alive.
            curl_blob blob{s.ca_bundle.data(), s.ca_bundle.size(), CURL_BLOB_NOCOPY};
            curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
        }
        if (t.request.proxy_url)
            curl_easy_setopt(easy, CURLOPT_PROXY, t.request.proxy_url->c_str());
        else
            curl_easy_setopt(easy, CURLOPT_PROXY, "");
        if (t.request.no_proxy) curl_easy_setopt(easy, CURLOPT_NOPROXY, t.request.no_proxy->c_str());
        if (!s.user_agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, s.user_agent.c_str());
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, header_cb);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &ctx);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write_cb);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &ctx);
        // Progress reporting is off by default, and without it progress_cb would not be called.
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, progress_cb);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &ctx);
        if (method == "HEAD") {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else if (body) {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
            // libcurl does not copy this data, so body must stay untouched until curl_easy_perform
            // returns. The size is set separately, so zero bytes inside the body are sent as well.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        } else if (method != "GET") {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
        struct curl_slist* headers = nullptr;
        bool has_content_type = false;
        for (const auto& [name, value] : t.request.headers) {
            if (host_computed(name)) continue;
            if (lower(name) == "content-type") has_content_type = true;
            // libcurl takes "Name:" as an order to remove a header; the form "Name;" is what sends
            // one with an empty value.
            auto line = value.empty() ? name + ";" : name + ": " + value;
            headers = curl_slist_append(headers, line.c_str());
        }
        // Removes the header with which libcurl may ask for a 100 response first and then wait
        // before sending a larger body.
        headers = curl_slist_append(headers, "Expect:");
        // Stops libcurl from labelling the body as form data when the request names no type.
        if (body && !has_content_type) headers = curl_slist_append(headers, "Content-Type:");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

        CURLcode rc = curl_easy_perform(easy);
        curl_slist_free_all(headers);
        s.persist_cookies(easy);

        std::unique_lock lock(t.m);
        // Tested before rc, since a cancelled transfer also ends with a libcurl error and would
        // otherwise be reported as that.
        if (t.cancelled) {
            failure = kCancelled;
            break;
        }
        if (rc != CURLE_OK) {
            failure = curl_easy_strerror(rc);
            break;
        }
        if (t.following) {
            char* location = nullptr;
            curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
            std::string next = location ? location : "";
            if (!s.scope.allows(next)) {
                failure = "URL not allowed: " + next;
                break;
            }
            // With a limit of 2 the counter goes to 1 and 0 for two redirects, and the third takes
            // it to -1 and fails.
            if (--redirects_left < 0) {
                failure = "too many redirects";
                break;
            }
            long code = t.status;
            // 303 turns any method but HEAD into GET, while 301 and 302 do so just for POST. Other
            // codes, such as 307, repeat the method and body unchanged.
            if (code == 303 || ((code == 301 || code == 302) && method == "POST")) {
                if (method != "HEAD") method = "GET";
                body.reset();
            }
            url = next;
            t.following = false;
            lock.unlock();
            continue;
        }
        break;
    }

    // The transfer has ended: answer whatever is still waiting.
    std::function<void()> head_reply;
    std::function<void()> read_reply;
    std::function<void()> send_failure;
    {
        std::lock_guard lock(t.m);
        t.finished = true;
        // If the head was already answered, the error waits here for read_body, which hands out
        // the remaining buffered bytes first.
        if (!failure.empty()) t.error = failure;
        if (failure.empty()) head_reply = reply_head(s, tp, easy);
        if (t.on_send) {
            auto cb = std::move(t.on_send);
            t.on_send = nullptr;
            auto text = t.error;
            send_failure = [cb, text] { cb(HttpError{text}); };
        }
        if (t.on_read) {
            auto cb = std::move(t.on_read);
            t.on_read = nullptr;
            if (!t.error.empty()) {
                auto text = t.error;
                read_reply = [cb, text] { cb(HttpError{text}); };
            } else {
                auto chunk = take_chunk(t, s.chunk_size);
                read_reply = [cb, chunk = std::move(chunk)]() mutable { cb(std::move(chunk)); };
            }
        }
    }
    {
        std::lock_guard lock(s.m);
        // reply_head has already removed an answered request; this covers the ones that failed.
        s.requests.erase(t.rid);
    }
    if (head_reply) head_reply();
    if (send_failure) send_failure();
    if (read_reply) read_reply();
    // The handle must let go of the share before the count drops, because the destructor may clean
    // up the share as soon as it sees zero.
    curl_easy_cleanup(easy);
    s.active.fetch_sub(1);
}

}  // namespace worker

// Starts an opened request. A number belonging to another owner gets the same error as one that
// does not exist, so an owner cannot probe for others' requests.
void HttpClient::send(std::uint64_t owner, std::uint64_t rid, std::function<void(Outcome<SendResult>)> done) {
    std::shared_ptr<Transfer> t;
    {
        std::lock_guard lock(shared_->m);
        auto it = shared_->requests.find(rid);
        if (it != shared_->requests.end() && it->second->owner == owner) t = it->second;
    }
    if (!t) return done(HttpError{"unknown request: " + std::to_string(rid)});
    {
        std::lock_guard lock(t->m);
        // The request stays in the map until its head is answered, so a second send can still find
        // it; this flag turns it away.
        if (t->started) return done(HttpError{"unknown request: " + std::to_string(rid)});
        t->started = true;
        t->on_send = std::move(done);
    }
    // Counted before the thread exists, so the destructor cannot see zero while a worker is about
    // to start.
    shared_->active.fetch_add(1);
    try {
        std::thread(worker::run, shared_, t).detach();
    } catch (const std::exception& e) {
        // No worker will run, so its closing steps are done here: the count, the callback and the
        // map entry.
        shared_->active.fetch_sub(1);
        std::function<void(Outcome<SendResult>)> cb;
        {
            std::lock_guard lock(t->m);
            cb = std::move(t->on_send);
            t->on_send = nullptr;
        }
        {
            std::lock_guard lock(shared_->m);
            shared_->requests.erase(rid);
        }
        if (cb) cb(HttpError{"cannot start the request: " + std::string(e.what())});
    }
}

// Answers at once from the buffer or from the ended transfer, and otherwise leaves the callback
// for the worker. One read at a time may be pending per body.
void HttpClient::read_body(std::uint64_t owner, std::uint64_t body_rid, std::function<void(Outcome<BodyChunk>)> done) {
    std::shared_ptr<Transfer> t;
    {
        std::lock_guard lock(shared_->m);
        auto it = shared_->bodies.find(body_rid);
        if (it != shared_->bodies.end() && it->second->owner == owner) t = it->second;
    }
    if (!t) return done(HttpError{"unknown body: " + std::to_string(body_rid)});
    std::unique_lock lock(t->m);
    if (t->on_read) return done(HttpError{"a read of body " + std::to_string(body_rid) + " is already pending"});
    if (!t->buffer.empty() || t->finished) {
        if (t->buffer.empty() && !t->error.empty()) {
            auto text = t->error;
            lock.unlock();
            worker::forget_body(*shared_, body_rid);
            return done(HttpError{text});
        }
        auto chunk = worker::take_chunk(*t, shared_->chunk_size);
        // Taking a chunk may have brought the buffer below its limit, so a worker held in write_cb
        // can go on.
        t->cv.notify_all();
        lock.unlock();
        if (chunk.done) worker::forget_body(*shared_, body_rid);
        return done(std::move(chunk));
    }
    // Nothing yet: the worker answers when bytes arrive or the transfer ends. A read that ends the
    // body forgets the handle there.
    auto shared = shared_;
    // Captures the shared state and not the client, because it may run on a worker thread after
    // the client is gone.
    t->on_read = [shared, body_rid, done = std::move(done)](Outcome<BodyChunk> r) {
        bool finished = std::holds_alternative<HttpError>(r) || std::get<BodyChunk>(r).done;
        if (finished) worker::forget_body(*shared, body_rid);
        done(std::move(r));
    };
}

namespace {

// Ends a transfer from outside the worker. Callers have already removed its handle; the waiting
// callbacks are answered right here, without waiting for the worker to stop.
void cancel_transfer(const std::shared_ptr<HttpClient::Transfer>& t) {
    std::function<void(Outcome<SendResult>)> on_send;
    std::function<void(Outcome<BodyChunk>)> on_read;
    {
        std::lock_guard lock(t->m);
        t->cancelled = true;
        on_send = std::move(t->on_send);
        on_read = std::move(t->on_read);
        t->on_send = nullptr;
        t->on_read = nullptr;
        t->buffer.clear();
        t->cv.notify_all();
    }
    // Called after the lock is released, since the wrapper around a read takes the shared mutex
    // and then runs the caller's code.
    if (on_send) on_send(HttpError{kCancelled});
    if (on_read) on_read(HttpError{kCancelled});
}

}  // namespace

// Works until the head is answered; from then on the number is gone and cancel_body is the way to
// stop the transfer. An unknown or foreign number is ignored.
void HttpClient::cancel(std::uint64_t owner, std::uint64_t rid) {
    std::shared_ptr<Transfer> t;
    {
        std::lock_guard lock(shared_->m);
        auto it = shared_->requests.find(rid);
        if (it == shared_->requests.end() || it->second->owner != owner) return;
        t = it->second;
        shared_->requests.erase(it);
    }
    cancel_transfer(t);
}

void HttpClient::cancel_body(std::uint64_t owner, std::uint64_t body_rid) {
    std::shared_ptr<Transfer> t;
    {
        std::lock_guard lock(shared_->m);
        auto it = shared_->bodies.find(body_rid);
        if (it == shared_->bodies.end() || it->second->owner != owner) return;
        t = it->second;
        shared_->bodies.erase(it);
    }
    cancel_transfer(t);
}

// Cancels everything of one owner; 0 stands for all owners, so it cannot serve as the number of a
// single one.
void HttpClient::cancel_owner(std::uint64_t owner) {
    std::vector<std::shared_ptr<Transfer>> doomed;
    {
        std::lock_guard lock(shared_->m);
        for (auto it = shared_->requests.begin(); it != shared_->requests.end();) {
            if (owner == 0 || it->second->owner == owner) {
                doomed.push_back(it->second);
                it = shared_->requests.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = shared_->bodies.begin(); it != shared_->bodies.end();) {
            if (owner == 0 || it->second->owner == owner) {
                doomed.push_back(it->second);
                it = shared_->bodies.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Done after the shared mutex is released, because the callbacks may lock it again. A transfer
    // caught between the two maps can be listed twice; the second call finds no callbacks left and
    // does no harm.
    for (auto& t : doomed) cancel_transfer(t);
}

}  // namespace brenso::host
