// The transfer of one task over libcurl.
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine_log.h"
#include "file_name.h"
#include "sys/file.h"
#include "sys/path.h"
#include "task.h"

namespace tolvar {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kProgressInterval = std::chrono::milliseconds(250);
constexpr long kMaxRedirects = 10;
constexpr long kReceiveBuffer = 256 * 1024;

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string TrimLine(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return std::string(s);
}

std::int64_t ParseCount(const std::string& s) {
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 18) return -1;
    return std::stoll(s);
}

std::int32_t ErrorForStatus(long status) {
    if (status == 404 || status == 410) return kErrHttpNotFound;
    if (status == 401 || status == 403) return kErrHttpForbidden;
    if (status >= 400 && status < 500) return kErrHttpClient;
    if (status >= 500 && status < 600) return kErrHttpServer;
    return kErrNetwork;
}

std::int32_t ErrorForCurl(CURLcode code, bool lengthKnown) {
    switch (code) {
        case CURLE_COULDNT_CONNECT:
            return kErrConnectionRefused;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return kErrNameNotFound;
        case CURLE_OPERATION_TIMEDOUT:
            return kErrTimeout;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED:
            return kErrTls;
        case CURLE_TOO_MANY_REDIRECTS:
            return kErrTooManyRedirects;
        case CURLE_UNSUPPORTED_PROTOCOL:
            return kErrScheme;
        case CURLE_PARTIAL_FILE:
            return lengthKnown ? kErrShortBody : kErrConnectionLost;
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            return kErrConnectionLost;
        case CURLE_WRITE_ERROR:
            return kErrWrite;
        default:
            return kErrNetwork;
    }
}

// The MD5 of a file as its blocks arrive, taken on a thread of its own: hashing runs
// beside the network instead of after each block of it. The network's small blocks are
// gathered into large ones (kept and used again), so the hashing thread wakes once a
// megabyte, not once for every few kilobytes.
class Digester {
public:
    ~Digester() { Abandon(); }

    // Starts a new digest (any earlier one is dropped); false when none can be made.
    bool Start() {
        Abandon();
        ctx_.reset(EVP_MD_CTX_new());
        if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr) != 1) {
            ctx_.reset();
            return false;
        }
        closing_ = abandoned_ = false;
        thread_ = std::thread([this] { Loop(); });
        return true;
    }

    bool Active() const { return ctx_ != nullptr; }

    void Feed(const char* data, std::size_t n) {
        if (!ctx_ || n == 0) return;
        while (n > 0) {
            if (gathering_.capacity() == 0) gathering_ = TakeSpare();
            const std::size_t take = std::min(n, kBlock - gathering_.size());
            gathering_.insert(gathering_.end(), data, data + take);
            data += take;
            n -= take;
            if (gathering_.size() == kBlock) Hand();
        }
    }

    // Waits for the blocks fed so far; the digest as 32 hexadecimal digits.
    std::string Finish() {
        if (!ctx_) return {};
        if (!gathering_.empty()) Hand();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        ready_.notify_one();
        thread_.join();
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        const bool ok = EVP_DigestFinal_ex(ctx_.get(), md, &size) == 1;
        ctx_.reset();
        Clear();
        if (!ok) return {};
        static const char* kHex = "0123456789abcdef";
        std::string hex;
        for (unsigned int i = 0; i < size; ++i) {
            hex += kHex[md[i] >> 4];
            hex += kHex[md[i] & 15];
        }
        return hex;
    }

    // Drops the digest without waiting for the blocks still queued.
    void Abandon() {
        if (thread_.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                abandoned_ = true;
            }
            ready_.notify_one();
            thread_.join();
        }
        ctx_.reset();
        Clear();
    }

private:
    static constexpr std::size_t kBlock = 1u << 20;
    static constexpr std::size_t kMaxQueued = 16;  // blocks waiting for the hash at most

    using Block = std::vector<char>;

    Block TakeSpare() {
        std::lock_guard<std::mutex> lock(mutex_);
        Block b;
        if (!spare_.empty()) {
            b = std::move(spare_.back());
            spare_.pop_back();
        }
        b.clear();
        b.reserve(kBlock);
        return b;
    }

    void Hand() {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [this] { return blocks_.size() < kMaxQueued; });
        blocks_.push_back(std::move(gathering_));
        gathering_ = Block();
        ready_.notify_one();
    }

    void Clear() {
        blocks_.clear();
        spare_.clear();
        gathering_ = Block();
    }

    void Loop() {
        for (;;) {
            Block block;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [this] { return abandoned_ || closing_ || !blocks_.empty(); });
                if (abandoned_ || blocks_.empty()) return;
                block = std::move(blocks_.front());
                blocks_.pop_front();
            }
            room_.notify_one();
            EVP_DigestUpdate(ctx_.get(), block.data(), block.size());
            std::lock_guard<std::mutex> lock(mutex_);
            spare_.push_back(std::move(block));
        }
    }

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_{nullptr, &EVP_MD_CTX_free};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<Block> blocks_;
    std::vector<Block> spare_;
    Block gathering_;  // the feeding thread's own
    bool closing_ = false;
    bool abandoned_ = false;
};

class Transfer {
public:
    explicit Transfer(Task& task) : task_(task) {}

    ~Transfer() { CloseFile(); }

    TransferOutcome Run() {
        TransferOutcome out;
        started_ = Clock::now();
        bool resume = PrepareResume();
        for (int attempt = 0; attempt < 2; ++attempt) {
            CURLcode code = Perform(resume);
            CloseFile();
            out.error = Classify(code);
            if (out.error == 0 && restart_ && resume) {
                // The server would not continue the partial file: start it over once.
                EngineLog(task_.folder, "task " + std::to_string(task_.id) + " cannot resume, starting over");
                DeletePartial(task_.partial);
                resume = false;
                continue;
            }
            break;
        }
        if (out.error == 0 && restart_) out.error = kErrNetwork;
        out.total = total_;
        out.done = offset_ + received_;
        out.seconds = std::chrono::duration<double>(Clock::now() - started_).count();
        out.name = meta_.name;
        if (out.error == 0) out.md5 = digest_.Finish();
        return out;
    }

private:
    // Looks for a partial file with a validator the server can check (If-Range).
    bool PrepareResume() {
        auto meta = ReadPartialMetadata(task_.partial.metadata, task_.url);
        auto size = sys::GetFileSize(task_.partial.data);
        if (!meta || !size || *size == 0) return false;
        if (meta->etag.empty() && meta->lastModified.empty()) return false;
        std::int64_t have = static_cast<std::int64_t>(*size);
        if (meta->size >= 0 && have > meta->size) return false;
        // A file that is already whole asks for its last byte, so the server still
        // confirms the validator before it is taken as done.
        if (meta->size > 0 && have == meta->size) have -= 1;
        meta_ = *meta;
        resumeFrom_ = have;
        return true;
    }

    CURLcode Perform(bool resume) {
        status_ = 0;
        headers_.clear();
        decided_ = false;
        restart_ = false;
        reason_ = 0;
        offset_ = 0;
        received_ = 0;
        total_ = -1;
        if (!resume) resumeFrom_ = 0;

        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
        if (!curl) return CURLE_OUT_OF_MEMORY;
        CURL* h = curl.get();
        NetworkTimeouts timeouts = GetNetworkTimeouts();
        curl_easy_setopt(h, CURLOPT_URL, task_.url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, timeouts.connectSeconds);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, timeouts.lowSpeedSeconds);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, timeouts.lowSpeedBytes);
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBuffer);
        curl_easy_setopt(h, CURLOPT_USERAGENT, task_.userAgent.c_str());
        curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
        if (!task_.cookies.empty()) curl_easy_setopt(h, CURLOPT_COOKIE, task_.cookies.c_str());

        curl_slist* list = nullptr;
        for (const std::string& line : task_.headerLines) list = curl_slist_append(list, line.c_str());
        std::string range;
        if (resume) {
            range = std::to_string(resumeFrom_) + "-";
            curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
            std::string validator = !meta_.etag.empty() ? meta_.etag : meta_.lastModified;
            list = curl_slist_append(list, ("If-Range: " + validator).c_str());
        }
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(list, &curl_slist_free_all);
        if (list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::OnXfer);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
        handle_ = h;
        CURLcode code = curl_easy_perform(h);
        if (code == CURLE_OK && !decided_ && reason_ == 0 && !restart_ && task_.abort.load() == 0) {
            // A body-less answer never reached the write callback.
            if (status_ >= 200 && status_ < 300) {
                Decide();
            } else {
                reason_ = ErrorForStatus(status_);
            }
        }
        handle_ = nullptr;
        EngineLog(task_.folder, "task " + std::to_string(task_.id) + " answer " + std::to_string(status_) + " curl " +
                                    std::to_string(code) + " bytes " + std::to_string(received_) +
                                    (resume ? " from " + std::to_string(resumeFrom_) : ""));
        return code;
    }

    std::int32_t Classify(CURLcode code) const {
        if (std::int32_t abort = task_.abort.load()) return abort;
        if (reason_ != 0) return reason_;
        if (restart_) return 0;
        if (code != CURLE_OK) return ErrorForCurl(code, total_ >= 0);
        if (total_ >= 0 && offset_ + received_ < total_) return kErrShortBody;
        if (total_ >= 0 && offset_ + received_ > total_) return kErrNetwork;
        return 0;
    }

    static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        std::string_view line(data, size * count);
        if (line.starts_with("HTTP/")) {
            t->headers_.clear();
            std::size_t sp = line.find(' ');
            t->status_ = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
            return line.size();
        }
        if (line == "\r\n" || line == "\n") {
            bool redirect = t->status_ >= 300 && t->status_ < 400 && t->status_ != 304 && t->headers_.count("location");
            if (t->status_ < 200 || redirect) return line.size();
            return t->Decide() ? line.size() : 0;
        }
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            t->headers_[Lower(std::string(line.substr(0, colon)))] = TrimLine(line.substr(colon + 1));
        }
        return line.size();
    }

    // The final answer's headers are in: decide between resuming, starting over and
    // failing, and open the partial file accordingly.
    bool Decide() {
        decided_ = true;
        bool resuming = resumeFrom_ > 0;
        if (status_ >= 400) {
            if (status_ == 416 && resuming) {
                restart_ = true;
            } else {
                reason_ = ErrorForStatus(status_);
            }
            return false;
        }
        if (status_ < 200 || status_ >= 300) {
            reason_ = kErrNetwork;
            return false;
        }
        std::int64_t length = ParseCount(Header("content-length"));
        if (status_ == 206) {
            // "bytes first-last/total"
            std::string range = Header("content-range");
            std::size_t dash = range.find('-');
            std::size_t slash = range.find('/');
            std::int64_t first = -1;
            if (range.starts_with("bytes ") && dash != std::string::npos && slash != std::string::npos) {
                first = ParseCount(range.substr(6, dash - 6));
                total_ = ParseCount(range.substr(slash + 1));
            }
            if (!resuming || first != resumeFrom_) {
                restart_ = true;
                return false;
            }
            offset_ = resumeFrom_;
            if (meta_.size >= 0 && total_ >= 0 && total_ != meta_.size) {
                restart_ = true;
                return false;
            }
            if (meta_.name.empty()) meta_.name = ChooseFileName(Header("content-disposition"), EffectiveUrl());
        } else {
            offset_ = 0;
            total_ = length;
            meta_ = PartialMetadata{};
            meta_.url = task_.url;
            meta_.name = ChooseFileName(Header("content-disposition"), EffectiveUrl());
        }
        std::string etag = Header("etag");
        meta_.etag = etag.starts_with("W/") ? "" : etag;  // weak tags cannot guard a range
        meta_.lastModified = Header("last-modified");
        meta_.size = total_;
        if (!WritePartialMetadata(task_.partial.metadata, meta_) || !OpenFile()) {
            reason_ = kErrPartialFile;
            return false;
        }
        lastNotify_ = Clock::now();
        lastNotifyBytes_ = offset_;
        return true;
    }

    bool OpenFile() {
        auto host = sys::ToHostPath(task_.partial.data);
        if (!host) return false;
        fd_ = ::open(host->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd_ < 0) return false;
        // Resuming keeps exactly the confirmed prefix; starting over empties the file.
        // A new file is left alone: truncating an empty file makes ext4 flush it on close.
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || (st.st_size != offset_ && ::ftruncate(fd_, offset_) != 0) ||
            ::lseek(fd_, offset_, SEEK_SET) != offset_) {
            CloseFile();
            return false;
        }
        StartDigest(*host);
        return true;
    }

    // The file's MD5 is taken as its bytes arrive, so nobody has to read the finished
    // file again for it. A resumed file first hashes the part it already has.
    void StartDigest(const std::filesystem::path& host) {
        if (!task_.wantMd5.load() || !digest_.Start() || offset_ == 0) return;
        const int in = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        std::vector<char> block(1 << 20);
        std::int64_t left = offset_;
        while (in >= 0 && left > 0) {
            const ssize_t n = ::read(in, block.data(), static_cast<std::size_t>(std::min<std::int64_t>(left, 1 << 20)));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            digest_.Feed(block.data(), static_cast<std::size_t>(n));
            left -= n;
        }
        if (in >= 0) ::close(in);
        if (left != 0) digest_.Abandon();  // the prefix could not be read: no digest
    }

    void CloseFile() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        size_t n = size * count;
        if (t->task_.abort.load() != 0 || !t->decided_ || t->fd_ < 0) return 0;
        size_t written = 0;
        while (written < n) {
            ssize_t w = ::write(t->fd_, data + written, n - written);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                t->reason_ = kErrWrite;
                return 0;
            }
            written += static_cast<size_t>(w);
        }
        t->digest_.Feed(data, n);
        t->received_ += static_cast<std::int64_t>(n);
        t->MaybeNotify();
        return n;
    }

    static int OnXfer(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<Transfer*>(self)->task_.abort.load() != 0 ? 1 : 0;
    }

    void MaybeNotify() {
        auto now = Clock::now();
        if (now - lastNotify_ < kProgressInterval) return;
        std::int64_t done = offset_ + received_;
        double seconds = std::chrono::duration<double>(now - lastNotify_).count();
        double speed = static_cast<double>(done - lastNotifyBytes_) / seconds;
        int percent = total_ > 0 ? static_cast<int>(std::min<std::int64_t>(100, done * 100 / total_)) : 0;
        Notify(task_, kStateProgress, percent, speed, total_ > 0 ? total_ : 0, done, 0);
        lastNotify_ = now;
        lastNotifyBytes_ = done;
    }

    std::string Header(const char* name) const {
        auto it = headers_.find(name);
        return it == headers_.end() ? std::string() : it->second;
    }

    std::string EffectiveUrl() const {
        char* url = nullptr;
        if (handle_ && curl_easy_getinfo(handle_, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) return url;
        return task_.url;
    }

    Task& task_;
    CURL* handle_ = nullptr;
    PartialMetadata meta_;
    std::int64_t resumeFrom_ = 0;
    long status_ = 0;
    std::map<std::string, std::string> headers_;
    bool decided_ = false;
    bool restart_ = false;
    std::int32_t reason_ = 0;
    int fd_ = -1;
    Digester digest_;
    std::int64_t offset_ = 0;
    std::int64_t received_ = 0;
    std::int64_t total_ = -1;
    Clock::time_point started_;
    Clock::time_point lastNotify_;
    std::int64_t lastNotifyBytes_ = 0;
};

}  // namespace

TransferOutcome RunTransfer(Task& task) { return Transfer(task).Run(); }

void Notify(const Task& task, std::int32_t state, std::int32_t progress, double speed, std::int64_t total,
            std::int64_t done, std::int32_t error) {
    if (!task.callback) return;
    DownloadNotifyInfo info{};
    info.taskId = task.id;
    info.progress = progress;
    info.speed = speed;
    info.totalSize = total;
    info.downloadedSize = done;
    info.IsDown = state;
    info.errorCode = error;
    task.callback(info);
}

}  // namespace tolvar
