// The transfer of one task over libcurl.
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine_log.h"
#include "file_name.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/thread.h"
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

// The MD5 of the file being written, taken on a thread of its own beside the writing:
// the writer only says how far the file is written, and the hashing thread reads those
// bytes back from the file (the page cache, where the write has just put them) into one
// small buffer that stays in the processor's cache. The network's blocks are written
// once and never copied for the hash, and the writer never waits for the hash.
class FileDigest {
public:
    ~FileDigest() { Abandon(); }

    // Starts a new digest of the file (any earlier one is dropped), whose first `have`
    // bytes are written already; false when none can be made.
    bool Start(const std::filesystem::path& file, std::int64_t have) {
        Abandon();
        ctx_.reset(EVP_MD_CTX_new());
        fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (!ctx_ || fd_ < 0 || EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr) != 1) {
            Abandon();
            return false;
        }
        written_ = have;
        hashed_ = 0;
        failed_ = false;
        closing_ = false;
        abandoned_ = false;
        if (!thread_.Start([this] { Loop(); }, sys::Thread::kSmallStackBytes)) {
            Abandon();
            return false;
        }
        return true;
    }

    // The file is written up to `end` (bytes from its start).
    void Wrote(std::int64_t end) {
        if (!thread_.Joinable()) return;
        written_.store(end);
        if (end >= wakeAt_.load()) {
            std::lock_guard<std::mutex> lock(mutex_);
            wake_.notify_one();
        }
    }

    // Waits until everything written is hashed; the digest as 32 hexadecimal digits,
    // empty when the file could not be read back whole.
    std::string Finish() {
        if (!thread_.Joinable()) return {};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        wake_.notify_one();
        thread_.Join();
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        const bool ok = !failed_ && hashed_ == written_.load() && EVP_DigestFinal_ex(ctx_.get(), md, &size) == 1;
        Abandon();
        if (!ok) return {};
        static const char* kHex = "0123456789abcdef";
        std::string hex;
        for (unsigned int i = 0; i < size; ++i) {
            hex += kHex[md[i] >> 4];
            hex += kHex[md[i] & 15];
        }
        return hex;
    }

    // Drops the digest without waiting for the bytes not hashed yet.
    void Abandon() {
        if (thread_.Joinable()) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                abandoned_ = true;
            }
            wake_.notify_one();
            thread_.Join();
        }
        ctx_.reset();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    static constexpr std::size_t kRead = 256u * 1024;  // one read back, kept in the cache
    static constexpr std::int64_t kWake = 1 << 20;     // a sleeping hasher wakes once a megabyte
    static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

    void Loop() {
        std::vector<unsigned char> buffer(kRead);
        for (;;) {
            const std::int64_t end = written_.load();
            if (hashed_ < end) {
                if (abandoned_.load()) return;
                const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(end - hashed_, kRead));
                const ssize_t n = ::pread(fd_, buffer.data(), want, hashed_);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0 || EVP_DigestUpdate(ctx_.get(), buffer.data(), static_cast<std::size_t>(n)) != 1) {
                    failed_ = true;  // the file was cut or cannot be read: no digest
                    return;
                }
                hashed_ += n;
                continue;
            }
            std::unique_lock<std::mutex> lock(mutex_);
            if (abandoned_ || (closing_ && written_.load() == hashed_)) return;
            if (closing_) continue;
            // Asks the writer for a wake once a megabyte more is written; the writer
            // looks at this after it has published its end, so no wake is lost.
            wakeAt_.store(hashed_ + kWake);
            wake_.wait(lock, [this] { return abandoned_ || closing_ || written_.load() >= wakeAt_.load(); });
            wakeAt_.store(kNever);
        }
    }

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_{nullptr, &EVP_MD_CTX_free};
    int fd_ = -1;  // the file, opened to read it back
    sys::Thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<std::int64_t> written_{0};      // set by the writer
    std::atomic<std::int64_t> wakeAt_{kNever};  // set by the hasher while it sleeps
    std::int64_t hashed_ = 0;                   // the hasher's own until it is joined
    bool failed_ = false;                       // likewise
    bool closing_ = false;                      // under mutex_
    std::atomic<bool> abandoned_{false};        // set under mutex_, read by the hasher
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
    // file again for it. A resumed file's hash starts with the part it already has.
    void StartDigest(const std::filesystem::path& host) {
        if (task_.wantMd5.load()) digest_.Start(host, offset_);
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
        t->received_ += static_cast<std::int64_t>(n);
        t->digest_.Wrote(t->offset_ + t->received_);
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
    FileDigest digest_;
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
