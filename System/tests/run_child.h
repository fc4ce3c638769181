// Starts a test helper program with a chosen environment and collects what it prints.
#pragma once
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace systest {

struct ChildResult {
    int status = -1;  // as waitpid gives it
    std::string out;
};

// env entries are "NAME=value" added to (or, as "NAME", removed from) this process's
// environment for the child only.
inline ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                            const std::vector<std::string>& env = {}) {
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
    for (const auto& change : env) {
        std::string name = change.substr(0, change.find('='));
        std::erase_if(envStore, [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
        if (change.find('=') != std::string::npos) envStore.push_back(change);
    }
    std::vector<char*> envp, argv;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    ChildResult r;
    if (::pipe2(fds, O_CLOEXEC) != 0) return r;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    ::waitpid(pid, &r.status, 0);
    return r;
}

}  // namespace systest
