// Makes instances in several slots and a function-local static, then ends normally and
// writes, as each instance ends, its letter: the test reads which ended and in which order.
#include <unistd.h>

#include <cstring>

#include "hesper/SingleInstance.h"

namespace {

template <char Letter>
struct Noisy {
    ~Noisy() {
        const char text[] = {Letter, '\n'};
        static_cast<void>(write(STDOUT_FILENO, text, sizeof text));
    }
};

constinit SingleInstance<Noisy<'W'>> g_withSlot;
constinit SingleInstance<Noisy<'A'>> g_first{SingleInstanceEnd::AtExitNewestFirst};
constinit SingleInstance<Noisy<'C'>> g_third{SingleInstanceEnd::AtExitNewestFirst};
constinit SingleInstance<Noisy<'N'>> g_never{SingleInstanceEnd::Never};
constinit SingleInstance<Noisy<'T'>> g_taken{SingleInstanceEnd::AtExitNewestFirst};

Noisy<'B'>* Second() {
    static Noisy<'B'> instance;
    return &instance;
}

}  // namespace

int main() {
    g_withSlot.Get([] { return new Noisy<'W'>(); });
    g_first.Get([] { return new Noisy<'A'>(); });
    Second();
    g_third.Get([] { return new Noisy<'C'>(); });
    g_never.Get([] { return new Noisy<'N'>(); });
    // Taken and ended before the exit, then made again: the new one ends at exit, once.
    g_taken.Get([] { return new Noisy<'T'>(); });
    g_taken.Take().reset();
    g_taken.Get([] { return new Noisy<'T'>(); });
    static_cast<void>(write(STDOUT_FILENO, "main\n", 5));
    return 0;
}
