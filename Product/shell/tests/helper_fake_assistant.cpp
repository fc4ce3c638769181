// The fake companion assistant and its installer, for the real program to run (see
// testing/fake_assistant.h).
#include "sys/cmdline.h"
#include "testing/fake_assistant.h"

int main(int argc, char** argv) {
    sys::InitCommandLine(argc, argv);
    return corvalo_testing::FakeAssistantMain();
}
