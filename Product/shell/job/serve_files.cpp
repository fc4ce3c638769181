// serve-files: a small local web server for trying the main program by hand and for the
// product's main job. Serves the files of one folder on 127.0.0.1 and writes the port
// it listens on into a file.
//
//   serve-files <folder> <port file>
#include <httplib.h>

#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: serve-files <folder> <port file>\n", stderr);
        return 2;
    }
    httplib::Server server;
    if (!server.set_mount_point("/", argv[1])) {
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
