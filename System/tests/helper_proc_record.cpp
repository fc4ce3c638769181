// Records how it was started: appends its arguments, one a line, and a closing
// "--end--" line to $CORVALO_TEST_RECORD. Stands in for the URL opener and for
// programs that the shell starts.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* path = std::getenv("CORVALO_TEST_RECORD");
    if (!path) return 1;
    std::string text;
    for (int i = 1; i < argc; ++i) text += std::string(argv[i]) + "\n";
    text += "--end--\n";
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return 1;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok ? 0 : 1;
}
