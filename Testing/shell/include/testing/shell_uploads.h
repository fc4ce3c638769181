// What the main window does with files and web resources, for tests of the task
// centre without the shell: a dropped or opened file becomes a task of the module of
// its resource type (or a waiting task when there is no device or module), a finished
// download of a resource other than an app comes back as such a file, deep links and
// "fromweb" lists become download requests, and the device libraries' device events
// make a device current or disconnect it.
#pragma once
#include <string>

#include "messages/Messages.h"
#include "testing/shell_fixture.h"

namespace corvalo_testing {

// The resource type the window gives a dropped file or folder (by its extension).
int32_t ResTypeOfDroppedFile(const std::wstring& path);

class ShellUploads : public BaseHandler<RequestUploadResource>,
                     public BaseHandler<DeviceActivatedMsg>,
                     public BaseHandler<DeviceDisconnectMsg> {
public:
    explicit ShellUploads(ShellWindow& window);
    ~ShellUploads() override;

    // A file or folder dropped on the window; runs on the user-interface thread.
    // deviceId and platform are the device binding of the task (empty and -1: none).
    void DropFile(const std::wstring& path, const std::wstring& deviceId = L"", int32_t platform = -1);
    // A launch text beginning with "mobiletesk:" (quoted or not).
    void LaunchPath(const std::wstring& text);
    // The resource list of a "fromweb" command line: URL-encoded JSON.
    void AddWebResources(const std::wstring& encodedList);

    bool Handle(const RequestUploadResource* msg) override;
    bool Handle(const DeviceActivatedMsg* msg) override;
    bool Handle(const DeviceDisconnectMsg* msg) override;

private:
    void CreateUploadTask(const std::wstring& path, const std::wstring& deviceId, int32_t platform);

    ShellWindow& m_window;
};

}  // namespace corvalo_testing
