// serve-files: a small local web server for trying the main program by hand and for the
// product's main job. Serves the files of one folder on 127.0.0.1 and writes the port
// it listens on into a file. With a rate, each file is sent at about that many bytes per
// second, so that a download takes long enough to be watched.
//
//   serve-files <folder> <port file> [bytes per second]
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Serves the regular files directly inside `folder` (names without folders), paced.
void ServePaced(httplib::Server& server, const std::filesystem::path& folder, unsigned long long rate) {
    server.Get(R"(/([^/]+))", [folder, rate](const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.matches[1];
        const std::filesystem::path file = folder / name;
        std::error_code ec;
        if (name == "." || name == ".." || !std::filesystem::is_regular_file(file, ec)) {
            res.status = 404;
            return;
        }
        auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
        const auto size = static_cast<std::size_t>(std::filesystem::file_size(file, ec));
        const auto start = std::chrono::steady_clock::now();
        res.set_content_provider(size, "application/octet-stream",
                                 [in, rate, start](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     std::vector<char> chunk(std::min<std::size_t>(length, 64 * 1024));
                                     in->seekg(static_cast<std::streamoff>(offset));
                                     in->read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                                     if (in->gcount() <= 0) return false;
                                     // Ahead of the rate: wait until the bytes sent so far are due.
                                     const auto due =
                                         start + std::chrono::microseconds((offset + in->gcount()) * 1000000ULL / rate);
                                     std::this_thread::sleep_until(due);
                                     return sink.write(chunk.data(), static_cast<std::size_t>(in->gcount()));
                                 });
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fputs("usage: serve-files <folder> <port file> [bytes per second]\n", stderr);
        return 2;
    }
    httplib::Server server;
    unsigned long long rate = 0;
    if (argc == 4) {
        char* end = nullptr;
        rate = std::strtoull(argv[3], &end, 10);
        if (!end || *end != '\0' || rate == 0) {
            std::fprintf(stderr, "serve-files: not a rate in bytes per second: %s\n", argv[3]);
            return 2;
        }
    }
    if (!std::filesystem::is_directory(argv[1])) {
        std::fprintf(stderr, "serve-files: no such folder: %s\n", argv[1]);
        return 1;
    }
    if (rate > 0) {
        ServePaced(server, argv[1], rate);
    } else if (!server.set_mount_point("/", argv[1])) {
        std::fprintf(stderr, "serve-files: no such folder: %s\n", argv[1]);
        return 1;
    }
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::fputs("serve-files: cannot listen on 127.0.0.1\n", stderr);
        return 1;
    }
    {
        std::ofstream out(argv[2]);
        out << port << "\n";
    }
    return server.listen_after_bind() ? 0 : 1;
}
